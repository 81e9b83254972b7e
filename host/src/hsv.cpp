/*
 * Converts colours between RGB, HSV and YUV, with hue in degrees from 0 to 360 and saturation and
 * value as fractions. The YUV conversions go by way of RGB and the shared YUV::yuv object, where a
 * max of 0xffff picks its 16-bit methods and any other max the 8-bit ones. Results come back
 * through the reference parameters.
 */
#include "hsv.h"
#include "saturate.h"
#include "yuv.h"

#include <cmath>

int HSV::rgb_to_hsv(float r, float g, float b, float& h, float& s, float& v) {
  float mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
  float mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
  v = mx;
  float delta = mx - mn;
  // Black and greys have no hue, and the divisions below would be by zero.
  if (mx == 0 || delta == 0) {
    s = 0;
    h = 0;
    return 0;
  }
  s = delta / mx;
  // The largest component sets the base of the hue, and the other two shift it by up to 60 degrees
  // either way. RGB 0, 0.5, 1 gives 4 + (0 - 0.5) / 1 = 3.5, so 210 degrees.
  if (r == mx) h = (g - b) / delta;
  else if (g == mx) h = 2 + (b - r) / delta;
  else h = 4 + (r - g) / delta;
  h *= 60;
  if (h < 0) h += 360;
  if (h >= 360) h -= 360;
  return 0;
}

int HSV::hsv_to_rgb(float& r, float& g, float& b, float h, float s, float v) {
  if (s == 0) {
    r = g = b = v;
    return 0;
  }
  // A hue that is no number (or infinite) is taken as 0.
  if (!std::isfinite(h)) h = 0;
  h = fmodf(h, 360.f);
  if (h < 0) h += 360;
  h /= 60;
  int i = (int)floorf(h);
  // Adding 360 to a tiny negative hue can round to 360 itself, which makes i 6. Held at 5, f
  // becomes 1 and q equals p, which is still pure red's hue.
  if (i > 5) i = 5;
  float f = h - i;
  float p = v * (1 - s);
  float q = v * (1 - s * f);
  float t = v * (1 - s * (1 - f));
  switch (i) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
  }
  return 0;
}

int HSV::hsv_to_yuv(int& y, int& u, int& v, float h, float s, float va, int max) {
  float r, g, b;
  hsv_to_rgb(r, g, b, h, s, va);
  // Held to 0..1 before the tables are indexed; NaN gives 0.
  if (max == 0xffff)
    YUV::yuv.rgb_to_yuv_16(unit_to_component(r, 0xffff), unit_to_component(g, 0xffff),
                           unit_to_component(b, 0xffff), y, u, v);
  else
    YUV::yuv.rgb_to_yuv_8(unit_to_component(r, 0xff), unit_to_component(g, 0xff),
                          unit_to_component(b, 0xff), y, u, v);
  return 0;
}

int HSV::yuv_to_hsv(int y, int u, int v, float& h, float& s, float& va, int max) {
  int r, g, b;
  if (max == 0xffff) YUV::yuv.yuv_to_rgb_16(r, g, b, y, u, v);
  else YUV::yuv.yuv_to_rgb_8(r, g, b, y, u, v);
  return rgb_to_hsv((float)r / max, (float)g / max, (float)b / max, h, s, va);
}
