// Float to integer conversions that hold their result to the range of the
// integer type: a value that is no number (NaN) gives 0, a value past either
// end gives that end.  A plain cast of such values is undefined; keyframe
// text, typed values and arithmetic on them reach these conversions.
#pragma once

#include <cmath>
#include <cstdint>
#include <climits>

// Truncated toward zero.
inline int truncate_to_int(double value) {
  if (!(value > (double)INT_MIN)) return value != value ? 0 : INT_MIN;
  if (value >= (double)INT_MAX) return INT_MAX;
  return (int)value;
}

// Truncated toward zero, held to the range of int64_t.
inline int64_t truncate_to_int64(double value) {
  if (value != value) return 0;
  // 2^63: the first double past INT64_MAX; -2^63 is INT64_MIN itself.
  if (value >= 9223372036854775808.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  return (int64_t)value;
}

// Rounded to the nearest integer, halves away from zero.
inline int round_to_int(double value) {
  if (value != value) return 0;
  const double r = std::round(value);
  if (r <= (double)INT_MIN) return INT_MIN;
  if (r >= (double)INT_MAX) return INT_MAX;
  return (int)r;
}

// A float held to 0..1; NaN gives 0.  Written as one chain of comparisons:
// in the row conversions this form measured about three times as fast as
// separate tests for NaN and each end.
inline float clamp_unit(float value) {
  return value < 0.f ? 0.f : (value > 1.f ? 1.f : (value == value ? value : 0.f));
}

// A component value truncated toward zero and held to 0 .. max.
inline int limit_to(float value, int max) {
  const float m = (float)max;
  return (int)(value < 0.f ? 0.f : (value > m ? m : (value == value ? value : 0.f)));
}

// A component in 0..1 as an integer component of 0 .. max, rounded: outside
// 0..1 held to the ends, NaN gives 0.
inline int unit_to_component(float value, int max) {
  return (int)(clamp_unit(value) * (float)max + 0.5f);
}

// A float that is no number taken as 0; any other value kept.
inline float number_or_zero(float value) { return value != value ? 0.0f : value; }
inline double number_or_zero(double value) { return value != value ? 0.0 : value; }
