// Test pictures the chroma keyers' vector tests share: rows whose
// sixteen-pixel blocks repeat or nearly repeat, and rows of greys.
#pragma once

#include "colormodels.h"
#include "vframe.h"

#include <cmath>
#include <memory>
#include <random>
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

}  // namespace colorkey_test
