// Frame-format conversion: the sizes of a source and a destination rectangle
// that map a picture of one format (width, height, display shape) onto a
// frame of another.
//
//   Rescale in(720, 480, 1.5), out(640, 480, 4.0 / 3);
//   in.rescale(out, Rescale::FIT, src_w, src_h, dst_w, dst_h);
//
// The aspect ratio is the display width over the display height of the whole
// frame; one that is not a finite number above 0 means square pixels (w / h,
// 1 when that is not finite either).  Sizes are in each frame's own pixels.
#pragma once

#include "nrv_api.h"

class NRV_API Rescale {
 public:
  enum {
    STRETCH = 0,     // the whole input onto the whole output
    FIT = 1,         // the whole input, as large as fits inside the output
    FILL = 2,        // the whole output, from as much of the input as has its shape
    FIT_WIDTH = 3,   // the whole input across the output's width
    FIT_HEIGHT = 4,  // the whole input down the output's height
    SAME_SIZE = 5,   // the whole input at the display size it has
    TYPE_COUNT = 6,
  };
  // Names of the types 0 … TYPE_COUNT − 1, for menus.
  static const char* const scale_types[TYPE_COUNT];

  Rescale(int w, int h, double aspect);

  // From this format (the input) onto `out`: writes the source rectangle's
  // size (input pixels) and the destination's (output pixels).  The display
  // shape of the picture is kept except by STRETCH and FILL's cut.  An
  // unknown type leaves the four sizes as they are.
  void rescale(const Rescale& out, int type, float& src_w, float& src_h, float& dst_w,
               float& dst_h) const;

  int w, h;
  double aspect;
};
