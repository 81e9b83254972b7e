#include "units.h"

#include <cmath>

double Units::quantize(double value, double step) {
  if (!std::isfinite(value) || !std::isfinite(step) || step == 0) return value;
  const double q = std::round(value / step) * step;
  return std::isfinite(q) ? q : value;
}

float Units::quantize(float value, float step) {
  return (float)quantize((double)value, (double)step);
}
