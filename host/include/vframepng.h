// A frame decoded from PNG data kept in a program: the data begin with their
// length as a 4-byte big-endian integer, followed by that many bytes of PNG.
// The picture is RGBA 8-bit; data that do not decode (or claim more than
// 16 MB, or a side above 4096) give an empty 0 x 0 frame and is_valid() 0.
#pragma once

#include "nrv_api.h"
#include "vframe.h"

class NRV_API VFramePng : public VFrame {
 public:
  explicit VFramePng(const unsigned char* data);
  // The same with the size of the buffer known: the length prefix must fit.
  VFramePng(const unsigned char* data, long size);
  int is_valid() const { return valid; }

 private:
  void decode(const unsigned char* data, long size);
  int valid = 0;
};
