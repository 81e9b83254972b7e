// Test pictures the chroma keyers' vector tests share: rows whose
// sixteen-pixel blocks repeat or nearly repeat, and rows of greys.
#pragma once

#include "colormodels.h"
#include "vframe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace colorkey_test {

// Rows of sixteen-pixel blocks that repeat the block before them or differ
// from it in one component of one pixel: row y changes pixel y % 16,
// component y / 16 % n, by one step in even rows (one float ulp) and in odd
// rows from 255 to 0 (from +0 to -0 for floats).  A row's first block is
// random, half its pixels near green; a tail past the last block repeats
// its first pixels.
inline std::unique_ptr<VFrame> repeated_blocks(int model, int w, std::mt19937& random) {
  const int n = KT_CModels::components(model);
  const bool is_float = KT_CModels::is_float(model);
  const int h = 32 * n;
  auto made = std::make_unique<VFrame>(w, h, model);
  for (int y = 0; y < h; y++) {
    const int at = (y / 2) % 16 * n + (y / 32) % n;
    const bool step = y % 2 == 0;
    std::vector<float> block(16 * n);
    for (int i = 0; i < 16 * n; i++) {
      const bool green = i / n % 2 == 0, g = i % n == 1;
      block[i] = green && i % n < 3 ? (g ? 150 + random() % 106 : random() % 100) : random() % 256;
    }
    if (!step) block[at] = is_float ? 0 : 255;
    std::vector<float> changed = block;
    if (is_float) {
      for (float& v : block) v /= 255;
      for (float& v : changed) v /= 255;
      changed[at] = step ? std::nextafter(block[at], 2.0f) : -0.0f;
    } else {
      changed[at] = step ? (float)(((int)block[at] + 1) % 256) : 0.0f;
    }
    for (int x = 0; x < w; x++) {
      const std::vector<float>& from = x / 16 % 4 == 2 ? changed : block;
      for (int c = 0; c < n; c++) {
        const float v = from[x % 16 * n + c];
        if (is_float) ((float*)made->get_rows()[y])[x * n + c] = v;
        else made->get_rows()[y][x * n + c] = (uint8_t)v;
      }
    }
  }
  return made;
}

// Rows of greys, a different level at each pixel, in which every third block
// of sixteen holds one pixel (a different one on each row) whose first
// component is one step off grey; float rows also take greys of 0, -0,
// below 0 and above 1.
inline std::unique_ptr<VFrame> grey_rows(int model, int w) {
  const int n = KT_CModels::components(model);
  const bool is_float = KT_CModels::is_float(model);
  auto made = std::make_unique<VFrame>(w, 32, model);
  const float odd[] = {0.0f, -0.0f, -0.5f, 2.0f};
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < w; x++) {
      const int level = (x * 7 + y * 3) % 256;
      const bool off = x / 16 % 3 == 1 && x % 16 == y % 16;
      for (int c = 0; c < n; c++) {
        if (is_float) {
          float v = y >= 24 && x % 5 == 0 ? odd[x % 4] : level / 255.0f;
          if (c == 0 && off) v = std::nextafter(v, 3.0f);
          if (c == 3) v = 1;
          ((float*)made->get_rows()[y])[x * n + c] = v;
        } else {
          const int v = c == 3 ? 255 : c == 0 && off ? (level + 1) % 256 : level;
          made->get_rows()[y][x * n + c] = (uint8_t)v;
        }
      }
    }
  return made;
}

// Every 8-bit triple once, as a 4096 x 4096 frame of an 8-bit model (a
// fourth component varying with them).
inline std::unique_ptr<VFrame> every_triple(int model) {
  const int n = KT_CModels::components(model);
  auto made = std::make_unique<VFrame>(4096, 4096, model);
  for (long i = 0; i < 4096L * 4096; i++) {
    uint8_t* p = made->get_rows()[i / 4096] + i % 4096 * n;
    p[0] = (uint8_t)i, p[1] = (uint8_t)(i >> 8), p[2] = (uint8_t)(i >> 16);
    if (n == 4) p[3] = (uint8_t)(i * 7 + 3);
  }
  return made;
}

// Bars of a few colours under a grain of up to four codes, now and then
// (one pixel in new_share; none for 0) a colour seen nowhere else, a random
// fourth component: the pictures a memo of 8-bit results finds most of.
inline std::unique_ptr<VFrame> grainy_bars(int model, int w, int h, int new_share, std::mt19937& random) {
  static const uint8_t bars[][3] = {{191, 191, 191}, {0, 191, 0}, {20, 200, 40}, {191, 0, 191}, {90, 160, 60}, {0, 0, 191}};
  const int n = KT_CModels::components(model);
  auto made = std::make_unique<VFrame>(w, h, model);
  for (int y = 0; y < h; y++) {
    uint8_t* p = made->get_rows()[y];
    for (int x = 0; x < w; x++, p += n) {
      const uint8_t* bar = bars[(long)x * 6 / w];
      for (int c = 0; c < 3; c++) p[c] = (uint8_t)std::clamp((int)bar[c] + (int)(random() % 9) - 4, 0, 255);
      if (new_share && random() % new_share == 0) p[random() % 3] = (uint8_t)random();
      if (n == 4) p[3] = (uint8_t)random();
    }
  }
  return made;
}

// The first pixel where two frames of the same size and model differ, or "".
inline std::string first_pixel_apart(VFrame& a, VFrame& b) {
  const int size = KT_CModels::calculate_pixelsize(a.get_color_model());
  for (int y = 0; y < a.get_h(); y++) {
    const uint8_t* p = a.get_rows()[y];
    const uint8_t* q = b.get_rows()[y];
    for (int x = 0; x < a.get_w(); x++)
      if (std::memcmp(p + x * size, q + x * size, size))
        return "width " + std::to_string(a.get_w()) + " pixel " + std::to_string(x) + "," + std::to_string(y);
  }
  return "";
}

// Calls of a keyer's form `form` on copies of source, in bands of band_rows
// rows, one call a setting of `order` in turn (the same setting twice or
// more: a memo made and then found warm; another between: made anew),
// against its per-pixel form (0).  key(frame, row1, row2, setting, form,
// band) keys the rows with the setting by the form, band the number of the
// band (for a keyer that keeps a memo by band).  The first call and
// setting that differ, or "".
template <class Key>
std::string compare_calls(VFrame& source, int form, int band_rows, const std::vector<int>& order, const Key& key) {
  const int h = source.get_h();
  for (size_t call = 0; call < order.size(); call++) {
    VFrame expected(source.get_w(), h, source.get_color_model()), keyed(source.get_w(), h, source.get_color_model());
    expected.copy_from(&source);
    keyed.copy_from(&source);
    key(expected, 0, h, order[call], 0, 0);
    for (int y = 0, band = 0; y < h; y += band_rows, band++) key(keyed, y, std::min(y + band_rows, h), order[call], form, band);
    const std::string apart = first_pixel_apart(expected, keyed);
    if (!apart.empty()) return "call " + std::to_string(call) + ", setting " + std::to_string(order[call]) + ", " + apart;
  }
  return "";
}

}  // namespace colorkey_test
