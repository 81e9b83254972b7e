/*
 * Rounds values to a step and snaps frame rates to a table of standard ones; a rate read from text
 * goes through the same snapping.
 */
#include "units.h"

#include <cmath>
#include <cstdlib>

double Units::quantize(double value, double step) {
  if (!std::isfinite(value) || !std::isfinite(step) || step == 0) return value;
  // For value 5 and step 2 the quotient 2.5 rounds away from zero to 3, giving 6. If the division
  // or product overflows, value comes back unchanged.
  const double q = std::round(value / step) * step;
  return std::isfinite(q) ? q : value;
}

float Units::quantize(float value, float step) {
  return (float)quantize((double)value, (double)step);
}

namespace {
// The rates fix_framerate snaps to: whole rates and the NTSC family.
const double standard_rates[] = {1,  5,  10, 12, 15, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 48, 50,
                                 60000.0 / 1001, 60, 100, 120000.0 / 1001, 120};
}  // namespace

double Units::fix_framerate(double rate) {
  if (!std::isfinite(rate)) return rate;
  // 29.97 is within 0.001 of 30000/1001 and becomes exactly that; 29.9 matches nothing and is
  // kept.
  for (double standard : standard_rates)
    if (std::fabs(rate - standard) < 0.001) return standard;
  return rate;
}

double Units::atoframerate(const char* text) {
  if (!text) return 0;
  char* end = nullptr;
  const double rate = std::strtod(text, &end);
  if (end == text) return 0;
  return fix_framerate(rate);
}
