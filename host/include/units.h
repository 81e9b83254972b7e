// Unit helpers of the host.
#pragma once

#include "nrv_api.h"

class NRV_API Units {
 public:
  // value to the nearest multiple of step (halves away from zero).  A value
  // or step that is no finite number, or a step of 0, gives value unchanged.
  static float quantize(float value, float step);
  static double quantize(double value, double step);
};
