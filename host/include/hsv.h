// HSV conversions: hue in degrees 0 up to 360, saturation and value 0..1.
#pragma once

#include "nrv_api.h"

class NRV_API HSV {
 public:
  // r, g, b in 0..1 (values outside are taken as they are).  Grey (no
  // saturation) gives hue 0.
  static int rgb_to_hsv(float r, float g, float b, float& h, float& s, float& v);
  // Hue outside 0..360 wraps, a hue that is no number or infinite counts as
  // 0; s and v are used as they are.
  static int hsv_to_rgb(float& r, float& g, float& b, float h, float s, float v);
  // Integer Y, U, V for the maximum 255 or 65535 (U, V centred on 128 or
  // 0x8000), clamped to the range; a component that is no number gives 0.
  static int hsv_to_yuv(int& y, int& u, int& v, float h, float s, float va, int max);
  static int yuv_to_hsv(int y, int u, int v, float& h, float& s, float& va, int max);
};
