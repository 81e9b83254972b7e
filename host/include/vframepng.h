// A frame decoded from PNG data held in memory (a plug-in's own images).
#pragma once

#include "vframe.h"

// RGB pictures decode into RGB888, pictures with alpha (or a transparent
// colour) into RGBA8888; palettes, grey and 16-bit samples are expanded to
// 8-bit RGB.  Data that is no PNG picture gives an empty frame (0 x 0,
// is_valid 0), never a read past the data.
class NRV_API VFramePng : public VFrame {
 public:
  VFramePng(const unsigned char* png_data, long png_size);
  ~VFramePng() override;
  int is_valid() const { return valid; }

 private:
  int valid = 0;
};
