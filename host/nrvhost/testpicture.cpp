/*
 * Computes pictures pixel by pixel from formulas, with no input files, so equal arguments give
 * equal bytes. make_table_picture builds on the others: it draws the bars, adds grain while the
 * picture is still RGB888, and then converts it. draw_clip_frame stands apart and fills a frame
 * the caller supplies.
 */
#include "testpicture.h"

#include <algorithm>
#include <cmath>

namespace {

// Two components are fixed in each of the six sectors and x gives the third, rising or falling
// along it. Hue 1.5 gives x = 0.5 in case 1, so the pixel is 128, 255, 0.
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
  // Integer division lets bands vanish in tiny pictures: h = 6 ends them at rows 4 and 5, while h
  // = 1 gives 0 and 0, so only hues.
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

void add_grain(VFrame* picture) {
  // A fixed non-zero seed: xorshift would stay at zero for ever if it started there.
  uint32_t state = 0x9e3779b9u;
  const int w = picture->get_w(), h = picture->get_h();
  for (int y = 0; y < h; y++) {
    uint8_t* row = picture->get_row(y);
    for (int i = 0; i < 3 * w; i++) {
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      row[i] = (uint8_t)std::clamp((int)row[i] + (int)(state % 9) - 4, 0, 255);
    }
  }
}

std::unique_ptr<VFrame> make_table_picture(int w, int h, int model) {
  auto picture = make_test_picture(w, h);
  add_grain(picture.get());
  auto frame = std::make_unique<VFrame>(w, h, model);
  frame->transfer_from(picture.get());
  return frame;
}

void draw_clip_frame(VFrame* out, int64 index, int64 frames) {
  const int w = out->get_w(), h = out->get_h();
  const double t = frames > 1 ? (double)index / (double)(frames - 1) : 0;
  const double side = std::max(4.0, std::min(w, h) * 0.35);
  // The centre keeps 0.75 of a side from the left and right edges, more than the half diagonal of
  // 0.71, so the turning square stays inside unless the 4-pixel minimum applies. At 640x360 side
  // is 126 and cx runs from 94.5 to 545.5.
  const double cx = side * 0.75 + t * (w - side * 1.5), cy = h * 0.5 + std::sin(t * 6.2832) * h * 0.15;
  const double angle = t * 3.14159265;
  const double ca = std::cos(angle), sa = std::sin(angle);
  for (int y = 0; y < h; y++) {
    unsigned char* row = out->get_row(y);
    for (int x = 0; x < w; x++) {
      unsigned char* p = row + 3 * x;
      // The square's own coordinates, 0..1 inside it.
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      const double u = (dx * ca + dy * sa) / side + 0.5, v = (-dx * sa + dy * ca) / side + 0.5;
      if (u >= 0 && u < 1 && v >= 0 && v < 1) {
        const bool light = (((int)(u * 8)) + ((int)(v * 8))) % 2 == 0;
        const bool corner = u < 0.25 && v < 0.25;
        p[0] = corner ? 255 : light ? 230 : 40;
        p[1] = corner ? 220 : light ? 230 : 40;
        p[2] = corner ? 0 : light ? 230 : 60;
      } else {
        const double g = (double)(x + y) / std::max(1, w + h - 2);
        p[0] = (unsigned char)std::lround(30 + 120 * g);
        p[1] = (unsigned char)std::lround(60 + 100 * (1 - g));
        p[2] = (unsigned char)std::lround(120 + 100 * g);
      }
    }
  }
}
