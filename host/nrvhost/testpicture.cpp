#include "testpicture.h"

#include <cmath>

namespace {

void hue_to_rgb(double hue, unsigned char* out) {
  // hue in 0..6, full saturation and value
  const double x = 1 - std::fabs(std::fmod(hue, 2.0) - 1);
  double r = 0, g = 0, b = 0;
  switch ((int)hue % 6) {
    case 0: r = 1, g = x; break;
    case 1: r = x, g = 1; break;
    case 2: g = 1, b = x; break;
    case 3: g = x, b = 1; break;
    case 4: r = x, b = 1; break;
    default: r = 1, b = x; break;
  }
  out[0] = (unsigned char)std::lround(r * 255);
  out[1] = (unsigned char)std::lround(g * 255);
  out[2] = (unsigned char)std::lround(b * 255);
}

}  // namespace

std::unique_ptr<VFrame> make_test_picture(int w, int h) {
  static const unsigned char bars[7][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                           {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
  auto frame = std::make_unique<VFrame>(w, h, BC_RGB888);
  const int bars_end = h * 2 / 3, grey_end = h * 5 / 6;
  for (int y = 0; y < h; y++) {
    unsigned char* row = frame->get_row(y);
    for (int x = 0; x < w; x++) {
      unsigned char* p = row + 3 * x;
      const double t = w > 1 ? (double)x / (w - 1) : 0;
      if (y < bars_end) {
        const unsigned char* c = bars[(long)x * 7 / w];
        p[0] = c[0], p[1] = c[1], p[2] = c[2];
      } else if (y < grey_end) {
        p[0] = p[1] = p[2] = (unsigned char)std::lround(t * 255);
      } else {
        hue_to_rgb(t * 6 * 0.9999, p);
      }
    }
  }
  return frame;
}
