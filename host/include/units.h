// Unit helpers of the host.
#pragma once

#include "nrv_api.h"

class NRV_API Units {
 public:
  // value to the nearest multiple of step (halves away from zero).  A value
  // or step that is no finite number, or a step of 0, gives value unchanged.
  static float quantize(float value, float step);
  static double quantize(double value, double step);
  // A frame rate as the editor keeps it: a rate within 0.001 of one of the
  // standard rates becomes that rate exactly (29.97 gives 30000 / 1001,
  // 25.0004 gives 25); any other rate, and one that is no finite number,
  // is returned as it is.
  static double fix_framerate(double rate);
  // A frame rate typed as text ("29.97", " 25 "), normalised by
  // fix_framerate.  Text that does not start with a number gives 0.
  static double atoframerate(const char* text);
};
