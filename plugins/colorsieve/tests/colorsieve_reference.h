// Plain reckonings of the selection and the curves in double precision,
// written from the formulas rather than from the plug-in's code.
#pragma once

#include <cmath>

namespace ref {

// Hue comes back in sixths of a circle, not degrees. Grey input reaches the last branch, where
// 0.0001 avoids 0/0 and h is 4.
inline void hsv(double r, double g, double b, double& h, double& s, double& v) {
  double mx, mn;
  if (g > r && r > b) mx = g, mn = b, h = 2 + (b - r) / (g - b);
  else if (g > r && g > b) mx = g, mn = r, h = 2 + (b - r) / (g - r);
  else if (g > r) mx = b, mn = r, h = 4 + (r - g) / (b - r);
  else if (g > b) mx = r, mn = b, h = (g - b) / (r - b);
  else if (r > b) mx = r, mn = g, h = 6 + (g - b) / (r - g);
  else mx = b, mn = g, h = 4 + (r - g) / (b - g + 0.0001);
  v = mx;
  // The 32/255 term keeps black from dividing by zero; mx 1 with mn 0 gives exactly 1.
  s = (287.0 / 255) * (mx - mn) / (std::fabs(mx) + 32.0 / 255);
}

inline double rise(double a) { return a < -M_PI / 2 ? 0 : (a > M_PI / 2 ? 1 : 0.5 + 0.5 * std::sin(a)); }

// Each edge is centred on its bound, so a wide band weighs 0.5 at lo and hi; 1e-7 keeps k finite
// at zero overlap.
inline double band(double z, double lo, double hi, double overlap) {
  const double k = M_PI / (overlap + 1e-7);
  return rise(k * (z - lo)) * (1 - rise(k * (z - hi)));
}

inline double hue_weight(double degrees, double lo, double hi, double overlap) {
  double sum = 0;
  // Shifted copies handle wrapping: hue 30 lies inside 300..420 as 390.
  for (double d : {-360.0, 0.0, 360.0, 720.0}) sum += band(degrees + d, lo, hi, overlap);
  return sum;
}

inline double range_weight(double x, double lo, double hi, double overlap) {
  // Mirroring about 0 and 100 cancels the fade there: lo 0, x 0 gives 0.5 + 0.5.
  return band(-x, lo, hi, overlap) + band(x, lo, hi, overlap) + band(200 - x, lo, hi, overlap);
}

// lo/100 + span * x^(1/gamma), along the slope below 0.
inline double curve(double x, double lo, double gamma, double hi) {
  const double l = lo / 100, span = hi / 100 - l, g = 1 / gamma;
  // pow of a negative x is NaN for fractional g, so a line meeting the curve at l takes over.
  if (x < 0) return x * (1000 * std::pow(0.001, g) * span - l) + l;
  return std::pow(x, g) * span + l;
}

}  // namespace ref
