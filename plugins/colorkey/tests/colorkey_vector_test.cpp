// colorkey: the sixteen-pixel form of the key against the per-pixel form, bit
// for bit, over every 8-bit triple of each 8-bit model and over random pixels
// at widths around the vector width (float pixels too, some outside 0..1,
// infinite or no number), by distance and by brightness.
#include "colorkey.h"

#include "colorkeytestframes.h"
#include "colormodels.h"
#include "vectorforms.h"
#include "vframe.h"
#include "yuvvector512.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

struct Setting {
  const char* name;
  void (*apply)(ColorKeyConfig&);
};

const Setting kSettings[] = {
    {"green, threshold 30, slope 10",
     [](ColorKeyConfig& c) {
       c.red = 0, c.green = 1, c.blue = 0;
       c.threshold = 30, c.slope = 10;
     }},
    {"by brightness",
     [](ColorKeyConfig& c) {
       c.red = 0.5f, c.green = 0.4f, c.blue = 0.3f;
       c.threshold = 20, c.slope = 15;
       c.use_value = 1;
     }},
    {"grey key, no slope",
     [](ColorKeyConfig& c) {
       c.red = c.green = c.blue = 0.5f;
       c.threshold = 45, c.slope = 0;
     }},
    {"key past 0..1, threshold past 100",
     [](ColorKeyConfig& c) {
       c.red = -3, c.green = 7, c.blue = std::numeric_limits<float>::quiet_NaN();
       c.threshold = 150, c.slope = std::numeric_limits<float>::infinity();
     }},
};

std::string first_difference(VFrame& a, VFrame& b) {
  const int size = KT_CModels::calculate_pixelsize(a.get_color_model());
  for (int y = 0; y < a.get_h(); y++)
    for (int x = 0; x < a.get_w(); x++)
      if (std::memcmp(a.get_rows()[y] + x * size, b.get_rows()[y] + x * size, size))
        return "width " + std::to_string(a.get_w()) + " pixel " + std::to_string(x) + "," + std::to_string(y);
  return "";
}

// The vector forms this processor runs, each once: the widest (1) where it
// has the 512-bit forms or no AVX2 (there the portable forms), the 256-bit
// forms (3) where it has AVX2, which the widest is where the 512-bit forms
// do not run.
std::vector<int> vector_forms() {
  std::vector<int> forms;
  if (yuv_vector512_usable() || !avx2_usable()) forms.push_back(1);
  if (avx2_usable()) forms.push_back(3);
  return forms;
}

// Keys source pixel by pixel and by each vector form; the first form and
// place where they differ, or "".
std::string compare_forms(VFrame& source, const ColorKeyConfig& config) {
  VFrame scalar(source.get_w(), source.get_h(), source.get_color_model());
  scalar.copy_from(&source);
  ColorKey::process_rows(&scalar, 0, source.get_h(), config, 0);
  for (int form : vector_forms()) {
    VFrame vector(source.get_w(), source.get_h(), source.get_color_model());
    vector.copy_from(&source);
    ColorKey::process_rows(&vector, 0, source.get_h(), config, form);
    const std::string apart = first_difference(scalar, vector);
    if (!apart.empty()) return "form " + std::to_string(form) + ", " + apart;
  }
  return "";
}

TEST(ColorKeyVectorTest, EveryByteTripleAsPerPixel) {
  // The three- and four-component forms of each share the arithmetic; the
  // random pixels below take the other two.
  for (int model : {BC_RGBA8888, BC_YUV888}) {
    // Every triple once in 4096 x 4096 pixels; a fourth component varies
    // with them.
    VFrame source(4096, 4096, model);
    const int n = KT_CModels::components(model);
    for (int y = 0; y < 4096; y++) {
      uint8_t* p = source.get_rows()[y];
      for (int x = 0; x < 4096; x++, p += n) {
        const uint32_t i = (uint32_t)y * 4096 + x;
        p[0] = i & 255, p[1] = (i >> 8) & 255, p[2] = i >> 16;
        if (n == 4) p[3] = (uint8_t)(i * 7 + 3);
      }
    }
    for (int which : {0, 1}) {
      ColorKeyConfig config;
      kSettings[which].apply(config);
      EXPECT_EQ(compare_forms(source, config), "") << KT_CModels::name(model) << ", " << kSettings[which].name;
    }
  }
}

// Each model under each setting at widths 1 to 70, three rows filled by fill(source).
template <typename Fill>
void compare_at_widths(std::initializer_list<int> models, Fill fill) {
  for (int model : models)
    for (const Setting& setting : kSettings) {
      ColorKeyConfig config;
      setting.apply(config);
      for (int w = 1; w <= 70; w++) {
        VFrame source(w, 3, model);
        fill(source);
        EXPECT_EQ(compare_forms(source, config), "") << KT_CModels::name(model) << ", " << setting.name;
      }
    }
}

TEST(ColorKeyVectorTest, RandomPixelsAtWidthsAroundTheVectorWidth) {
  std::mt19937 random(11);
  compare_at_widths({BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888}, [&](VFrame& source) {
    const int n = KT_CModels::components(source.get_color_model());
    for (int y = 0; y < source.get_h(); y++)
      for (int i = 0; i < source.get_w() * n; i++) source.get_rows()[y][i] = (uint8_t)random();
  });
}

TEST(ColorKeyVectorTest, RandomFloatPixelsAtWidthsAroundTheVectorWidth) {
  std::mt19937 random(13);
  std::uniform_real_distribution<float> unit(-0.25f, 1.25f);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), -0.0f, 1e30f, 0.3f};
  compare_at_widths({BC_RGB_FLOAT, BC_RGBA_FLOAT}, [&](VFrame& source) {
    const int n = KT_CModels::components(source.get_color_model());
    for (int y = 0; y < source.get_h(); y++) {
      float* p = (float*)source.get_rows()[y];
      for (int i = 0; i < source.get_w() * n; i++) p[i] = random() % 30 == 0 ? specials[random() % 6] : unit(random);
    }
  });
}

// Float frames of 8-bit codes (c / 255, a frame converted from 8 bits): every
// code of each component with random others, then random codes, alpha past
// 0 .. 1 too, at widths around the eight pixels of the 256-bit step and a
// whole row, under each setting.
TEST(ColorKeyVectorTest, FloatCodesAsPerPixel) {
  std::mt19937 random(17);
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int w : {1, 7, 8, 9, 16, 17, 40, 1920}) {
      const int n = KT_CModels::components(model), h = std::max(2, 1600 / w);
      VFrame source(w, h, model);
      for (int i = 0; i < w * h; i++) {
        float* p = (float*)source.get_rows()[i / w] + n * (i % w);
        for (int c = 0; c < 3; c++) p[c] = (float)(i < 768 && i / 256 == c ? i % 256 : random() % 256) / 255.0f;
        if (n == 4) p[3] = (float)(random() % 384) / 255.0f;
      }
      for (const Setting& setting : kSettings) {
        ColorKeyConfig config;
        setting.apply(config);
        EXPECT_EQ(compare_forms(source, config), "") << KT_CModels::name(model) << ", " << setting.name;
      }
    }
}

// 8-bit YUV pixels at every distance a few codes of brightness and one
// chroma component make from a black key (Y the column, V the row), under
// thresholds and slopes whose edges fall between those distances, slopes of
// 0 and below 0 among them: the vector forms settle the pixels outside the
// slope by their squared distance alone, and must agree with the distance
// of the per-pixel form at each edge.
TEST(ColorKeyVectorTest, EdgesOfTheSlopeBetweenDistancesOfYuvPixels) {
  for (int model : {BC_YUV888, BC_YUVA8888}) {
    const int n = KT_CModels::components(model);
    VFrame source(256, 160, model);
    for (int y = 0; y < source.get_h(); y++) {
      uint8_t* p = source.get_rows()[y];
      for (int x = 0; x < source.get_w(); x++, p += n) {
        p[0] = (uint8_t)x, p[1] = 128, p[2] = (uint8_t)(96 + y);
        if (n == 4) p[3] = (uint8_t)(x + 3 * y);
      }
    }
    for (float threshold : {0.4f, 10.0f, 33.33f, 70.71f, 99.99f, 110.0f})
      for (float slope : {0.0f, 0.013f, 5.0f, -3.0f}) {
        ColorKeyConfig config;
        config.red = config.green = config.blue = 0;
        config.threshold = threshold, config.slope = slope;
        EXPECT_EQ(compare_forms(source, config), "")
            << KT_CModels::name(model) << ", threshold " << threshold << ", slope " << slope;
      }
  }
}

}  // namespace

// The portable memo of 8-bit results (use_vector 2, the form of processors
// without the 512-bit forms, run on any): cold, warm, after a change of
// settings and back, in bands, against the per-pixel form.
namespace memo_form {

void compare(VFrame& source, int band_rows, const std::vector<int>& order) {
  const std::string apart = colorkey_test::compare_calls(
      source, 2, band_rows, order, [&](VFrame& frame, int row1, int row2, int which, int form, int) {
        ColorKeyConfig config;
        kSettings[which].apply(config);
        ColorKey::process_rows(&frame, row1, row2, config, form);
      });
  EXPECT_EQ(apart, "") << KT_CModels::name(source.get_color_model());
}

TEST(ColorKeyVectorTest, PortableMemoOnEveryByteTriple) {
  for (int model : {BC_RGBA8888, BC_YUV888}) compare(*colorkey_test::every_triple(model), 4096, {0, 0, 1, 1});
}

TEST(ColorKeyVectorTest, PortableMemoOnGrainAtManyWidths) {
  std::mt19937 random(43);
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888}) {
    for (int w : {1, 2, 15, 16, 17, 31, 32, 33, 40, 1920}) {
      const int h = w < 100 ? 300 : 12;
      for (int new_share : {0, 9}) {
        const auto source = colorkey_test::grainy_bars(model, w, h, new_share, random);
        compare(*source, w < 100 ? h : 3, {0, 0, 0, 1, 1, 2, 2, 0, 0, 3, 3, 3});
      }
    }
  }
}

}  // namespace memo_form
