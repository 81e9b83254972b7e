// Row conversions between the 8-bit RGB and YUV models and the float RGB
// models, which go sixteen pixels at a time where the processor has
// AVX-512, against the same conversion one pixel at a time (a row of one
// pixel takes the per-pixel form), bit for bit: every 8-bit pair of
// components, noise with far float values, and widths around sixteen.
#include "colormodels.h"
#include "testsupport.h"
#include "vframe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace {

const int kModels[] = {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT};

// The first pixel at which `in` converted to `out_model` a row at a time
// differs from the same converted a pixel at a time, or "".
std::string first_difference(VFrame& in, int out_model) {
  const int w = in.get_w(), h = in.get_h();
  VFrame rows(w, h, out_model), pixels(w, h, out_model);
  const int in_size = KT_CModels::calculate_pixelsize(in.get_color_model());
  const int out_size = KT_CModels::calculate_pixelsize(out_model);
  for (int y = 0; y < h; y++) {
    if (KT_CModels::transfer_row(rows.get_row(y), out_model, in.get_row(y), in.get_color_model(), w)) return "refused";
    for (int x = 0; x < w; x++)
      KT_CModels::transfer_row(pixels.get_row(y) + (size_t)x * out_size, out_model,
                               in.get_row(y) + (size_t)x * in_size, in.get_color_model(), 1);
    for (int x = 0; x < w; x++)
      if (std::memcmp(rows.get_row(y) + (size_t)x * out_size, pixels.get_row(y) + (size_t)x * out_size, out_size))
        return std::string(KT_CModels::name(in.get_color_model())) + " to " + KT_CModels::name(out_model) +
               ", width " + std::to_string(w) + ", pixel " + std::to_string(x) + "," + std::to_string(y);
  }
  return "";
}

TEST(TransferRow, EveryEightBitPairAsPixelByPixel) {
  for (int in_model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888}) {
    VFrame in(256, 512, in_model);
    fill_every_pair(&in);
    for (int out_model : kModels)
      if (out_model != in_model) { EXPECT_EQ(first_difference(in, out_model), ""); }
  }
}

TEST(TransferRow, NoiseAtWidthsAroundSixteenAsPixelByPixel) {
  const float far[] = {std::numeric_limits<float>::quiet_NaN(),
                       -std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(),
                       -0.0f,
                       1e30f,
                       -1e30f,
                       std::nextafter(0.5f / 255, 1.0f),
                       0.5f / 255,
                       1.5f / 255,
                       std::nextafter(1.0f, 2.0f)};
  for (int in_model : kModels)
    for (int w : {1, 15, 16, 17, 31, 32, 33, 47, 64, 70, 1021}) {
      VFrame in(w, 3, in_model);
      fill_noise(&in, 1000u + (uint32_t)w, far, (int)(sizeof far / sizeof far[0]), 6);
      for (int out_model : kModels)
        if (out_model != in_model) { EXPECT_EQ(first_difference(in, out_model), ""); }
    }
}

// Floats near each 8-bit code's rounding edge: the code is the one a half
// up from code - 0.5, the edge itself and its neighbours either side.
TEST(TransferRow, FloatsAtTheEdgesOfTheCodes) {
  for (int in_model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    const int n = KT_CModels::components(in_model);
    VFrame in(256 * 3, 1, in_model);
    float* p = (float*)in.get_row(0);
    for (int k = 0; k < 256; k++)
      for (int side = 0; side < 3; side++) {
        const float edge = (k + 0.5f) / 255;
        const float v = side == 0 ? std::nextafter(edge, 0.0f) : side == 1 ? edge : std::nextafter(edge, 1.0f);
        for (int c = 0; c < n; c++) p[(3 * k + side) * n + c] = c == 3 ? 1.0f - v : v;
      }
    for (int out_model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888})
      EXPECT_EQ(first_difference(in, out_model), "");
  }
}

}  // namespace
