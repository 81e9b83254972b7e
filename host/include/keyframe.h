// Keyframes: a position on the timeline and the XML text of the plug-in's
// settings at that position.
#pragma once

#include "filexml.h"
#include "nrv_api.h"

class NRV_API KeyFrame {
 public:
  KeyFrame();
  KeyFrame(int64 position, const char* text);
  ~KeyFrame();

  const char* get_data() const { return xbuf->cstr(); }
  void set_data(const char* text) { xbuf->set(text); }
  int64 get_position() const { return position; }
  void copy_from(const KeyFrame* that);

  int64 position = 0;
  // The XML text; FileXML reads and writes it through set_shared_input and
  // set_shared_output.
  XMLBuffer* xbuf;

 private:
  XMLBuffer buffer;
};
