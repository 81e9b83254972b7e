// spillkey: the sixteen-pixel form of the key against the per-pixel form,
// bit for bit, over every 8-bit colour and over random float pixels at
// widths around the vector width, under settings that take each of its
// paths (the spill table, per-lane angles, desaturation, collapsed windows,
// settings far past the controls).
#include "spillkey.h"

#include "colorkeytestframes.h"
#include "colormodels.h"
#include "hsv.h"
#include "vectorforms.h"
#include "vframe.h"
#include "yuvvector512.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct Setting {
  const char* name;
  void (*apply)(ColorKeyValues&);
};

const Setting kSettings[] = {
    {"defaults", [](ColorKeyValues&) {}},
    {"desaturate",
     [](ColorKeyValues& c) {
       c.desaturate_only = true;
       c.spill_angle = 40;
     }},
    {"spill and saturation offsets",
     [](ColorKeyValues& c) {
       c.spill_angle = 60;
       c.spill_saturation = 30;
       c.saturation_start = 20;
     }},
    {"blue key, open top, wide spill",
     [](ColorKeyValues& c) {
       c.red = 0.2f, c.green = 0.3f, c.blue = 0.9f;
       c.tolerance = 30;
       c.in_slope = 5, c.out_slope = 10;
       c.saturation_line = 20;
       c.spill_angle = 20;
       c.spill_saturation = 100;
       c.saturation_start = 0.05f;
     }},
    {"mask, offset, brightness window",
     [](ColorKeyValues& c) {
       c.show_mask = true;
       c.tolerance = 40;
       c.min_brightness = 0;
       c.max_brightness = 80;
       c.alpha_offset = -20;
     }},
    {"nothing keyed, no spill",
     [](ColorKeyValues& c) {
       c.tolerance = 0;
       c.in_slope = 0, c.out_slope = 0;
       c.spill_angle = 0;
     }},
    {"collapsed brightness window",
     [](ColorKeyValues& c) {
       c.min_brightness = 80;
       c.max_brightness = 20;
       c.in_slope = 0;
       c.out_slope = 0;
     }},
    // The spill limit (the spill angle's share plus the tolerance) falls
    // between two floats here, so the limit the byte path compares in floats
    // must be the next float up.
    {"spill limit between floats",
     [](ColorKeyValues& c) {
       c.tolerance = 21.7f;
       c.spill_angle = 33.3f;
     }},
    {"no spill, brightness floor, negative offset",
     [](ColorKeyValues& c) {
       c.tolerance = 25;
       c.spill_angle = 0;
       c.min_brightness = 10;
       c.alpha_offset = -30;
     }},
    {"settings past the controls",
     [](ColorKeyValues& c) {
       c.tolerance = 1e30f;
       c.in_slope = -1e30f;
       c.saturation_line = std::numeric_limits<float>::quiet_NaN();
       c.spill_angle = std::numeric_limits<float>::infinity();
       c.alpha_offset = 35;
     }},
    // With the saturation line at 0 no saturation is pale enough to be kept
    // by it alone: bright greys are kept only by their hue (0, far from the
    // green key).
    {"saturation line at 0",
     [](ColorKeyValues& c) {
       c.saturation_line = 0;
       c.out_slope = 10;
     }},
    // Saturation offsets too small to count, the spill's pushed a little
    // past the edge: fully saturated pixels come out of the spill with a
    // saturation just past 1 (and a component just below 0).
    {"spill colours past full saturation",
     [](ColorKeyValues& c) {
       c.saturation_start = 0.0009f;
       c.spill_saturation = -10000;
     }},
};

// The first difference of two frames of the same size and model, or "".
std::string first_difference(VFrame& a, VFrame& b) {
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

// Keys source pixel by pixel and by each vector form and reports the first
// form and place where they differ.
std::string compare_forms(VFrame& source, const ColorKeyValues& config) {
  VFrame scalar(source.get_w(), source.get_h(), source.get_color_model());
  scalar.copy_from(&source);
  spillkey_process_rows(&scalar, 0, source.get_h(), config, 0);
  for (int form : vector_forms()) {
    VFrame vector(source.get_w(), source.get_h(), source.get_color_model());
    vector.copy_from(&source);
    spillkey_process_rows(&vector, 0, source.get_h(), config, form);
    const std::string apart = first_difference(scalar, vector);
    if (!apart.empty()) return "form " + std::to_string(form) + ", " + apart;
  }
  return "";
}

// compare_forms of source under the settings numbered in `which`.
void compare_under(VFrame& source, const std::vector<int>& which) {
  for (int k : which) {
    ColorKeyValues config;
    kSettings[k].apply(config);
    EXPECT_EQ(compare_forms(source, config), "") << KT_CModels::name(source.get_color_model()) << ", "
                                                 << kSettings[k].name;
  }
}

// A w x h frame of each float model, every pixel's colour set by
// colour(pixel) and its alpha 1, compared under settings 0, 3, 7 and 11.
template <typename Colour>
void compare_float_frames(int w, int h, Colour colour) {
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    const int n = KT_CModels::components(model);
    VFrame source(w, h, model);
    for (int y = 0; y < h; y++) {
      float* p = (float*)source.get_rows()[y];
      for (int x = 0; x < w; x++, p += n) {
        colour(p);
        if (n == 4) p[3] = 1;
      }
    }
    compare_under(source, {0, 3, 7, 11});
  }
}

// Byte triples: with step 1 every triple once (4096 x 4096 pixels), with a
// larger step a lattice of them that still holds 0 and 255; a fourth
// component varies with them.
std::unique_ptr<VFrame> byte_triples(int model, int step) {
  std::vector<int> levels;
  for (int v = 0; v < 255; v += step) levels.push_back(v);
  levels.push_back(255);
  const long count = (long)levels.size() * levels.size() * levels.size();
  const int w = 4096, h = (int)((count + w - 1) / w);
  auto made = std::make_unique<VFrame>(w, h, model);
  const int n = KT_CModels::components(model);
  const size_t l = levels.size();
  for (long i = 0; i < (long)w * h; i++) {
    uint8_t* p = made->get_rows()[i / w] + (i % w) * n;
    const long j = i % count;
    p[0] = (uint8_t)levels[j % l], p[1] = (uint8_t)levels[j / l % l], p[2] = (uint8_t)levels[j / l / l];
    if (n == 4) p[3] = (uint8_t)(i * 7 + 3);
  }
  return made;
}

// Setting 7 is meant to put the spill limit between two floats.
TEST(SpillKeyVectorTest, SpillLimitSettingFallsBetweenFloats) {
  ColorKeyValues c;
  kSettings[7].apply(c);
  const double limit = (double)c.spill_angle * 90 / 100 + c.tolerance * 180 / 100;
  EXPECT_NE((double)(float)limit, limit);
}

TEST(SpillKeyVectorTest, ByteTriplesAsPerPixel) {
  struct Case {
    int model, step;
    std::vector<int> settings;
  };
  // Every triple under the defaults and a spill limit between floats (the
  // spill table), a lattice under the other paths in every 8-bit model.
  const Case cases[] = {{BC_RGBA8888, 1, {0}},          {BC_YUV888, 1, {0}},
                        {BC_RGBA8888, 1, {7}},          {BC_YUV888, 1, {7}},
                        {BC_RGB888, 5, {1, 2, 3, 5, 8}}, {BC_RGBA8888, 5, {1, 2, 3, 4, 5, 8}},
                        {BC_YUV888, 5, {1, 2, 3, 5, 8}}, {BC_YUVA8888, 5, {0, 1, 2, 3, 4, 5, 7, 8}}};
  for (const Case& c : cases) {
    const auto source = byte_triples(c.model, c.step);
    compare_under(*source, c.settings);
  }
}

// A spill limit just above the hue distance of one pixel that rounds to that
// very distance as a float: the pixel lies inside the spill range (the
// per-pixel key compares in double) and its colour changes, in both forms,
// wherever it stands in rows of 1 to 70 pixels.
TEST(SpillKeyVectorTest, HueJustInsideASpillLimitBetweenFloats) {
  // Greenish pixels (green the largest) until one has an angle that fits.
  uint8_t pixel[3] = {0, 200, 0};
  ColorKeyValues config;
  config.tolerance = 0;
  bool found = false;
  for (int r = 0; r < 200 && !found; r++)
    for (int b = 0; b < 200 && !found; b++) {
      float h, s, v;
      HSV::rgb_to_hsv(r / 255.0f, 200 / 255.0f, b / 255.0f, h, s, v);
      const float distance = std::fabs(h - 120);  // the green key's hue is 120
      float angle = std::nextafter(std::nextafter(distance / 0.9f, 0.0f), 0.0f);
      for (int i = 0; i < 5 && !found; i++, angle = std::nextafter(angle, 1e9f)) {
        const double limit = (double)angle * 90 / 100;
        if (!(distance > 1 && limit > distance && (float)limit == distance)) continue;
        // Only a pixel whose colour the spill really changes tells inside
        // from outside (one at the edge mostly keeps its own colour); the
        // alpha shows the opacity apart.
        ColorKeyValues trial = config;
        trial.spill_angle = angle;
        VFrame one(1, 1, BC_RGBA8888);
        uint8_t* q = one.get_rows()[0];
        q[0] = (uint8_t)r, q[1] = 200, q[2] = (uint8_t)b, q[3] = 255;
        spillkey_process_rows(&one, 0, 1, trial, 0);
        if (q[0] == r && q[1] == 200 && q[2] == b) continue;
        config = trial, found = true;
        pixel[0] = (uint8_t)r, pixel[2] = (uint8_t)b;
      }
    }
  ASSERT_TRUE(found);
  std::mt19937 random(11);
  for (int model : {BC_RGB888, BC_RGBA8888}) {
    const int n = KT_CModels::components(model);
    for (int w = 1; w <= 70; w++) {
      VFrame source(w, 1, model);
      uint8_t* p = source.get_rows()[0];
      for (int i = 0; i < w * n; i++) p[i] = (uint8_t)random();
      const int at = (int)(random() % w);
      std::memcpy(p + at * n, pixel, 3);
      EXPECT_EQ(compare_forms(source, config), "") << KT_CModels::name(model);
    }
  }
}

// Float pixels of a few saturations at hues on both sides of the key hue,
// inside the spill range: the edge colour of one chroma length comes again
// on each side, and the two sides take different edges.
TEST(SpillKeyVectorTest, OneSaturationOnBothSidesOfTheKey) {
  std::mt19937 random(17);
  const float saturations[] = {1.0f, 0.75f, 0.5f, 0.3f};
  compare_float_frames(67, 24, [&](float* p) {
    const float side = random() % 2 ? 1.0f : -1.0f;
    const float hue = 120 + side * (float)(random() % 2600) / 100;
    HSV::hsv_to_rgb(p[0], p[1], p[2], hue, saturations[random() % 4], 0.9f);
  });
}

// Random pixels of every model the form takes, 1 to 70 pixels wide, under
// every setting; float pixels also outside 0..1 and a few that are no number
// or infinite.
TEST(SpillKeyVectorTest, RandomPixelsAtWidthsAroundTheVectorWidth) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(-0.25f, 1.25f);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), -0.0f, 1e30f, 0.5f};
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    const int n = KT_CModels::components(model);
    const bool is_float = KT_CModels::is_float(model);
    std::vector<std::unique_ptr<VFrame>> sources;
    for (int w = 1; w <= 70; w++) {
      auto source = std::make_unique<VFrame>(w, 3, model);
      for (int y = 0; y < 3; y++) {
        if (is_float) {
          float* p = (float*)source->get_rows()[y];
          for (int i = 0; i < w * n; i++)
            p[i] = random() % 40 == 0 ? specials[random() % 6]
                                      : (random() % 8 == 0 ? unit(random) : unit(random) * 0.6f + 0.2f);
        } else {
          uint8_t* p = source->get_rows()[y];
          for (int i = 0; i < w * n; i++) p[i] = (uint8_t)random();
        }
      }
      sources.push_back(std::move(source));
    }
    for (const Setting& setting : kSettings) {
      ColorKeyValues config;
      setting.apply(config);
      for (auto& source : sources)
        EXPECT_EQ(compare_forms(*source, config), "") << KT_CModels::name(model) << ", " << setting.name;
    }
  }
}

// Blocks the same as the one before them take its result; one that differs
// in a single bit of one component is keyed afresh.
TEST(SpillKeyVectorTest, RepeatedBlocksAsPerPixel) {
  std::mt19937 random(13);
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int w : {31, 64, 16 * 9 + 7}) {
      const auto source = colorkey_test::repeated_blocks(model, w, random);
      for (const Setting& setting : kSettings) {
        ColorKeyValues config;
        setting.apply(config);
        EXPECT_EQ(compare_forms(*source, config), "") << KT_CModels::name(model) << ", " << setting.name;
      }
    }
}

// Sixteen greys need no hue or saturation quotient; one pixel off grey
// among them does.
TEST(SpillKeyVectorTest, GreyBlocksAsPerPixel) {
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int w : {33, 16 * 6 + 5}) {
      const auto source = colorkey_test::grey_rows(model, w);
      for (const Setting& setting : kSettings) {
        ColorKeyValues config;
        setting.apply(config);
        EXPECT_EQ(compare_forms(*source, config), "") << KT_CModels::name(model) << ", " << setting.name;
      }
    }
}

// Float pixels of 8-bit codes near the key, as pictures from 8-bit sources
// have them: the same spill lengths come back again and again, thousands of
// them share the places of the kept edge colours, and the vector form looks
// them up sixteen at a time.  A few pixels are the no-number whose bits mark
// an empty place.
TEST(SpillKeyVectorTest, RecurringSpillLengthsAsPerPixel) {
  std::mt19937 random(19);
  uint32_t all_ones = 0xffffffffu;
  float marker;
  std::memcpy(&marker, &all_ones, sizeof marker);
  compare_float_frames(509, 96, [&](float* p) {
    // Greens with some red or blue: most lie inside the spill range.
    p[0] = (float)(random() % 160) / 255.0f;
    p[1] = (float)(96 + random() % 160) / 255.0f;
    p[2] = (float)(random() % 160) / 255.0f;
    if (random() % 997 == 0) p[random() % 3] = marker;
  });
}

// Float frames of 8-bit codes (each component some c / 255, as pictures
// from 8-bit sources have them), in which sixteen such pixels take the byte
// tables: every pair of largest and smallest code, and at widths around the
// vector width, with and without padding after each row, sixteens in which
// one component is a float next to a code, -0, below 0, above 1, no number
// (quiet or signalling) or infinite, which must take the whole key.
TEST(SpillKeyVectorTest, FloatPixelsOfByteCodesAsPerPixel) {
  const auto triples = byte_triples(BC_RGB888, 3);
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    const int n = KT_CModels::components(model);
    VFrame source(triples->get_w(), triples->get_h(), model);
    for (int y = 0; y < source.get_h(); y++) {
      const uint8_t* from = triples->get_rows()[y];
      float* to = (float*)source.get_rows()[y];
      for (int x = 0; x < source.get_w(); x++)
        for (int c = 0; c < n; c++) to[x * n + c] = c < 3 ? from[x * 3 + c] / 255.0f : 1.0f;
    }
    compare_under(source, {0, 5, 7, 11});
  }

  struct Case {
    int model, w;
    long pad;  // bytes after each row
  };
  const Case cases[] = {{BC_RGB_FLOAT, 1, 0},    {BC_RGB_FLOAT, 15, 0},   {BC_RGB_FLOAT, 16, 0},
                        {BC_RGB_FLOAT, 17, 64},  {BC_RGB_FLOAT, 31, 0},   {BC_RGB_FLOAT, 33, 52},
                        {BC_RGB_FLOAT, 509, 0},  {BC_RGBA_FLOAT, 1, 0},   {BC_RGBA_FLOAT, 16, 64},
                        {BC_RGBA_FLOAT, 17, 0},  {BC_RGBA_FLOAT, 33, 0},  {BC_RGBA_FLOAT, 509, 36}};
  const float odd[] = {-0.0f,
                       -1 / 255.0f,
                       256 / 255.0f,
                       std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::signaling_NaN(),
                       std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::denorm_min()};
  std::mt19937 random(23);
  for (const Case& c : cases) {
    const int n = KT_CModels::components(c.model), h = 24;
    const long line = (long)c.w * n * 4 + c.pad;
    VFrame source(c.w, h, c.model, line);
    for (int y = 0; y < h; y++) {
      float* p = (float*)source.get_rows()[y];
      for (int x = 0; x < c.w; x++, p += n) {
        // Half the pixels greens with some red or blue, most inside the
        // spill range.
        const bool green = random() % 2 == 0;
        p[0] = (float)(random() % (green ? 160 : 256)) / 255.0f;
        p[1] = (float)(green ? 96 + random() % 160 : random() % 256) / 255.0f;
        p[2] = (float)(random() % (green ? 160 : 256)) / 255.0f;
        if (n == 4) p[3] = (float)(random() % 256) / 255.0f;
        if (random() % 24 == 0) {
          float& at = p[random() % 3];
          at = random() % 2 ? odd[random() % 7] : std::nextafter(at, random() % 2 ? 2.0f : -1.0f);
        }
      }
    }
    for (int k : {0, 2, 4, 5, 7, 9, 11}) {
      ColorKeyValues config;
      kSettings[k].apply(config);
      VFrame a(c.w, h, c.model, line);
      a.copy_from(&source);
      spillkey_process_rows(&a, 0, h, config, 0);
      for (int form : vector_forms()) {
        VFrame b(c.w, h, c.model, line);
        b.copy_from(&source);
        spillkey_process_rows(&b, 0, h, config, form);
        EXPECT_EQ(first_difference(a, b), "") << KT_CModels::name(c.model) << " padded by " << c.pad << ", "
                                              << kSettings[k].name << ", form " << form;
      }
    }
  }
}

// 8-bit frames whose pixels come again and again, as in pictures with a few
// colours under a grain: the vector form keeps the results of pixels it
// keyed and takes them for sixteens of pixels it has seen.  A pixel that
// comes again with another alpha takes the kept colour and its own alpha
// held to the kept limit.
//
// Pixels from a palette of `colours` colours (each component taking every
// 8-bit value over a palette of 256 or more), a row of w, in runs: lanes of
// one colour, sixteens all seen, some new; alpha random.
std::unique_ptr<VFrame> palette_frame(int model, int w, int h, int colours, std::mt19937& random) {
  const int n = KT_CModels::components(model);
  std::vector<std::array<uint8_t, 3>> palette(colours);
  for (int i = 0; i < colours; i++)
    palette[i] = {(uint8_t)(i * 37 % 256), (uint8_t)((i * 101 + i / 256) % 256), (uint8_t)((i * 53 + i / 256 * 7) % 256)};
  auto made = std::make_unique<VFrame>(w, h, model);
  for (int y = 0; y < h; y++) {
    uint8_t* p = made->get_rows()[y];
    for (int x = 0; x < w; x++, p += n) {
      // Mostly the first few colours (they recur), now and then any.
      const int i = random() % 8 ? (int)(random() % std::min(colours, 64)) : (int)(random() % colours);
      std::memcpy(p, palette[i].data(), 3);
      if (n == 4) p[3] = (uint8_t)random();
    }
  }
  return made;
}

TEST(SpillKeyVectorTest, RecurringPixelsAsPerPixel) {
  std::mt19937 random(29);
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888}) {
    // Every 8-bit value of each component, many times over.
    const auto source = palette_frame(model, 1024, 48, 1024, random);
    compare_under(*source, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // Rows of 1 to 70 pixels: sixteens and the pixels after the last one.
    for (int w = 1; w <= 70; w++) {
      const auto narrow = palette_frame(model, w, 6, 300, random);
      compare_under(*narrow, {0, 1, 2, 4});
    }
  }
}

// More colours than the kept results have places for (which then take the
// newer of the pixels that share one), the same pixels again in later rows
// and frames.
TEST(SpillKeyVectorTest, ManyRecurringColoursAsPerPixel) {
  std::mt19937 random(31);
  for (int model : {BC_RGBA8888, BC_YUV888}) {
    const int n = KT_CModels::components(model);
    const auto palette = byte_triples(BC_RGB888, 2);  // 2 million colours
    VFrame source(2048, 256, model);
    for (int y = 0; y < source.get_h(); y++) {
      uint8_t* p = source.get_rows()[y];
      for (int x = 0; x < source.get_w(); x++, p += n) {
        // Rows repeat the ones 16 rows up but for a new pixel now and then.
        const long i = (long)(y % 16) * 2048 + x + (random() % 64 == 0 ? (long)(random() % 2000000) : 0);
        std::memcpy(p, palette->get_rows()[i / 4096] + i % 4096 * 3, 3);
        if (n == 4) p[3] = (uint8_t)random();
      }
    }
    for (int round = 0; round < 2; round++) compare_under(source, {0, 2});
  }
}

// Bars of a few colours under a grain of up to four codes, as camera
// pictures of flat areas have them: most pixels come again but seldom
// sixteen in a row, so most sixteens are found but for a few lanes, which
// wait for others to be keyed with them, across sixteens and up to the end
// of the row.  Known pixels with new alphas among them; rows of 1 to 70
// pixels and wide ones; a second call finds what the first kept.
TEST(SpillKeyVectorTest, GrainyBarsAsPerPixel) {
  std::mt19937 random(41);
  const uint8_t bars[][3] = {{191, 191, 191}, {0, 191, 0}, {20, 200, 40}, {191, 0, 191}, {90, 160, 60}, {0, 0, 191}};
  auto grainy = [&](int model, int w, int h, int new_share) {
    const int n = KT_CModels::components(model);
    auto made = std::make_unique<VFrame>(w, h, model);
    for (int y = 0; y < h; y++) {
      uint8_t* p = made->get_rows()[y];
      for (int x = 0; x < w; x++, p += n) {
        const uint8_t* bar = bars[(long)x * 6 / w];
        for (int c = 0; c < 3; c++) p[c] = (uint8_t)std::clamp((int)bar[c] + (int)(random() % 9) - 4, 0, 255);
        // Now and then a colour seen nowhere else.
        if (new_share && random() % new_share == 0) p[random() % 3] = (uint8_t)random();
        if (n == 4) p[3] = (uint8_t)random();
      }
    }
    return made;
  };
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888}) {
    for (int new_share : {0, 5, 40}) {
      const auto wide = grainy(model, 1920, 12, new_share);
      for (int round = 0; round < 2; round++) compare_under(*wide, {0, 1, 4, 7});
      // In bands of a few rows, as many threads key a frame (each band
      // with fewer places of the memo, or without it).
      for (int k : {0, 1, 4}) {
        ColorKeyValues config;
        kSettings[k].apply(config);
        VFrame scalar(1920, 12, model), banded(1920, 12, model);
        scalar.copy_from(wide.get());
        banded.copy_from(wide.get());
        spillkey_process_rows(&scalar, 0, 12, config, 0);
        for (int y = 0; y < 12; y += 2) spillkey_process_rows(&banded, y, y + 2, config, 1);
        EXPECT_EQ(first_difference(scalar, banded), "") << KT_CModels::name(model) << " in bands, " << kSettings[k].name;
      }
    }
    for (int w = 1; w <= 70; w++) {
      const auto narrow = grainy(model, w, 4, 7);
      compare_under(*narrow, {0, 4});
    }
  }
}

// Keys whose hue window and spill range end just short of, at and just
// past the edge of a hue sector (the hues of pixels whose largest component
// is red, green or blue: 300..60, 60..180, 180..300 degrees), where the
// vector forms leave the pixels of a whole sector alone without keying
// them: pixels of every pair of components tied at the largest (whose hues
// lie on the edges) and a lattice of others, in 8-bit RGBA and in float
// codes, with offsets above and below 0, and with an inner edge past the
// outer one.
TEST(SpillKeyVectorTest, KeysEndingAtTheEdgeOfAHueSector) {
  auto frame_of = [](int model) {
    const auto lattice = byte_triples(BC_RGB888, 5);
    std::vector<std::array<int, 3>> pixels;
    for (int m = 0; m < 256; m++)
      for (int x = 0; x <= m; x++) pixels.push_back({m, m, x}), pixels.push_back({m, x, m}), pixels.push_back({x, m, m});
    const int w = lattice->get_w(), n = KT_CModels::components(model);
    const int rows = lattice->get_h() + (int)((pixels.size() + w - 1) / w);
    auto made = std::make_unique<VFrame>(w, rows, model);
    for (int y = 0; y < rows; y++)
      for (int x = 0; x < w; x++) {
        const long i = (long)(y - lattice->get_h()) * w + x;
        std::array<int, 3> c{};
        if (y < lattice->get_h()) {
          const uint8_t* q = lattice->get_rows()[y] + 3 * x;
          c = {q[0], q[1], q[2]};
        } else {
          c = pixels[i % pixels.size()];
        }
        if (KT_CModels::is_float(model)) {
          float* p = (float*)made->get_rows()[y] + (long)x * n;
          for (int k = 0; k < 3; k++) p[k] = c[k] / 255.0f;
          if (n == 4) p[3] = 1;
        } else {
          uint8_t* p = made->get_rows()[y] + (long)x * n;
          for (int k = 0; k < 3; k++) p[k] = (uint8_t)c[k];
          if (n == 4) p[3] = (uint8_t)(x * 5 + y);
        }
      }
    return made;
  };
  struct Key {
    float r, g, b;
  };
  const Key keys[] = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {1, 1, 0}};
  // Tolerances whose window (and spill limit) ends 0.02 and 0.005 degrees
  // short of 60, at 60 and just past it.
  const float tolerances[] = {59.98f / 1.8f, 59.995f / 1.8f, 60 / 1.8f, 60.01f / 1.8f};
  for (int model : {BC_RGBA8888, BC_RGB888, BC_RGB_FLOAT}) {
    const auto source = frame_of(model);
    for (const Key& key : keys)
      for (float tolerance : tolerances)
        for (float offset : {0.0f, 5.0f, -5.0f})
          for (float in_slope : {0.0f, -20.0f}) {
            ColorKeyValues config;
            config.red = key.r, config.green = key.g, config.blue = key.b;
            config.tolerance = tolerance;
            // Below 0 the inner edge lies past the outer one: hues between
            // them are keyed out.
            config.in_slope = in_slope;
            config.out_slope = 0;
            config.alpha_offset = offset;
            EXPECT_EQ(compare_forms(*source, config), "")
                << KT_CModels::name(model) << ", key " << key.r << " " << key.g << " " << key.b << ", tolerance "
                << tolerance << ", offset " << offset << ", in slope " << in_slope;
          }
  }
}

// Float pixels of 8-bit codes far from the key's hue, which the vector
// form leaves alone sixteen at a time, but for one whose middle component
// (neither the largest nor the smallest, which pass it by) is no number:
// its hue is none, and the key takes its opacity to 0.
TEST(SpillKeyVectorTest, ANoNumberAmongFloatPixelsFarFromTheKey) {
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    const int n = KT_CModels::components(model);
    for (int w : {16, 17, 33, 48})
      for (int at = 0; at < w; at += 5)
        for (int c = 0; c < 3; c++) {
          VFrame source(w, 1, model);
          float* p = (float*)source.get_rows()[0];
          for (int x = 0; x < w; x++, p += n) {
            // Magentas and reds: hues 300 and 0, far from the green key.
            p[0] = (200 - x % 3) / 255.0f, p[1] = 10 / 255.0f, p[2] = (x % 2 ? 190 : 5) / 255.0f;
            if (n == 4) p[3] = 1;
          }
          float* q = (float*)source.get_rows()[0] + (long)at * n;
          // The middle of the three: green of a magenta, blue of a red.
          q[c] = std::numeric_limits<float>::quiet_NaN();
          EXPECT_EQ(compare_forms(source, ColorKeyValues()), "")
              << KT_CModels::name(model) << ", no number in component " << c << " of pixel " << at;
        }
  }
}

// Float pixels of 8-bit codes far from the key's hue, sixteens the vector
// form leaves alone, with one component of one pixel made something that is
// no code: a float next to its code or between codes, or a value past the
// 0 .. 1 of codes (-0, below 0, past 1, infinite, immense), whose hue and
// value the tables of codes and the test of kept hue sectors do not cover.
// Under the defaults and under a negative offset, which keeps nothing.
TEST(SpillKeyVectorTest, OddComponentsAmongFloatPixelsFarFromTheKey) {
  const float odd[] = {std::nextafter(200 / 255.0f, 1.0f),
                       std::nextafter(10 / 255.0f, 0.0f),
                       0.5f,
                       0x1p-140f,
                       -0.0f,
                       -1 / 255.0f,
                       256 / 255.0f,
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(),
                       3e38f,
                       -3e38f};
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    const int n = KT_CModels::components(model);
    for (float value : odd)
      for (int at : {0, 7, 15, 16, 20})
        for (int c = 0; c < 3; c++)
          for (float offset : {0.0f, -10.0f}) {
            const int w = 33;
            VFrame source(w, 1, model);
            float* p = (float*)source.get_rows()[0];
            for (int x = 0; x < w; x++, p += n) {
              // Magentas and reds: hues 300 and 0, far from the green key.
              p[0] = (200 - x % 3) / 255.0f, p[1] = 10 / 255.0f, p[2] = (x % 2 ? 190 : 5) / 255.0f;
              if (n == 4) p[3] = 1;
            }
            ((float*)source.get_rows()[0])[(long)at * n + c] = value;
            ColorKeyValues config;
            config.alpha_offset = offset;
            EXPECT_EQ(compare_forms(source, config), "") << KT_CModels::name(model) << ", " << value
                                                         << " in component " << c << " of pixel " << at
                                                         << ", offset " << offset;
          }
  }
}

// 8-bit pixels keyed under the same settings call after call, as frames
// are: 3-byte pixels from the second call on go through a memo of the
// results made for those settings (every slot filled first), whose entries
// other pixels of the same slot then take over; 4-byte pixels through the
// thread's memo, or in narrow bands by the key itself.  Every call gives what the per-pixel form
// gives, for every setting, whether the pixels were met before or not (a
// second frame of other pixels under the same settings), whole or in bands
// with memos of their own.
TEST(SpillKeyVectorTest, SettledSettingsOf8BitPixelsAsPerPixel) {
  std::mt19937 random(43);
  for (int model : {BC_RGB888, BC_YUV888, BC_RGBA8888, BC_YUVA8888}) {
    std::vector<std::unique_ptr<VFrame>> sources;
    sources.push_back(byte_triples(model, 3));
    sources.push_back(palette_frame(model, 1021, 40, 4096, random));
    for (int k = 0; k < (int)std::size(kSettings); k++) {
      ColorKeyValues config;
      kSettings[k].apply(config);
      for (auto& source : sources) {
        VFrame scalar(source->get_w(), source->get_h(), model);
        scalar.copy_from(source.get());
        spillkey_process_rows(&scalar, 0, scalar.get_h(), config, 0);
        // Bands of a few rows, each with a memo of its own.
        const int band = 7;
        std::vector<ColorKeyBandMemo> memos((source->get_h() + band - 1) / band);
        for (int call = 0; call < 5; call++) {
          VFrame vector(source->get_w(), source->get_h(), model);
          vector.copy_from(source.get());
          // The first two calls whole (the thread's memo), the others in
          // bands (theirs).
          if (call < 2) {
            spillkey_process_rows(&vector, 0, vector.get_h(), config, 1);
          } else {
            for (int y = 0; y < vector.get_h(); y += band)
              spillkey_process_rows(&vector, y, std::min(y + band, vector.get_h()), config, 1, &memos[y / band]);
          }
          EXPECT_EQ(first_difference(scalar, vector), "")
              << KT_CModels::name(model) << ", " << kSettings[k].name << ", call " << call;
        }
      }
    }
  }
}

// Calls under settings that change from call to call, in several models, on
// the same thread, and far more of them than the kept results have
// generations: none takes a result kept under other settings or for
// another model.
TEST(SpillKeyVectorTest, KeptResultsFollowTheSettings) {
  std::mt19937 random(37);
  std::vector<std::unique_ptr<VFrame>> sources;
  for (int model : {BC_RGBA8888, BC_YUVA8888, BC_YUV888, BC_RGB888})
    sources.push_back(palette_frame(model, 80, 2, 40, random));
  for (int call = 0; call < 600; call++) {
    ColorKeyValues config;
    // The settings kept for some calls while the model changes at each.
    kSettings[call / 8 % 4].apply(config);
    // Settings that differ only in the bits of a zero, and ones that differ
    // in the result.
    if (call % 3 == 1) config.alpha_offset = -0.0f;
    if (call % 5 == 2) config.show_mask = !config.show_mask;
    if (call % 7 == 3) config.tolerance += 10;
    VFrame& source = *sources[call % 4];
    ASSERT_EQ(compare_forms(source, config), "") << "call " << call << ", " << KT_CModels::name(source.get_color_model());
  }
}

}  // namespace

// The portable memo of 8-bit results (use_vector 2, the form of processors
// without the 512-bit forms, run on any): cold, warm, after a change of
// settings and back, in bands with memos of their own, against the
// per-pixel form.
namespace memo_form {

void compare(VFrame& source, int band_rows, const std::vector<int>& order, std::vector<ColorKeyBandMemo>& memos) {
  const std::string apart = colorkey_test::compare_calls(
      source, 2, band_rows, order, [&](VFrame& frame, int row1, int row2, int which, int form, int band) {
        ColorKeyValues config;
        kSettings[which].apply(config);
        spillkey_process_rows(&frame, row1, row2, config, form, &memos[band]);
      });
  EXPECT_EQ(apart, "") << KT_CModels::name(source.get_color_model());
}

TEST(SpillKeyVectorTest, PortableMemoOnEveryByteTriple) {
  for (int model : {BC_RGBA8888, BC_YUV888}) {
    const auto source = colorkey_test::every_triple(model);
    std::vector<ColorKeyBandMemo> memos(1);
    compare(*source, 4096, {0, 0}, memos);
  }
}

TEST(SpillKeyVectorTest, PortableMemoOnGrainAtManyWidths) {
  std::mt19937 random(43);
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888}) {
    for (int w : {1, 2, 15, 16, 17, 31, 32, 33, 40, 1920}) {
      const int h = w < 100 ? 300 : 12;
      for (int new_share : {0, 9}) {
        const auto source = colorkey_test::grainy_bars(model, w, h, new_share, random);
        std::vector<ColorKeyBandMemo> memos(h);
        compare(*source, w < 100 ? h : 3, {0, 0, 0, 1, 1, 4, 4, 0, 0, 7, 7, 7}, memos);
      }
    }
  }
}

// The 256-bit forms (use_vector 3), which look 8-bit YUV pixels up in a
// memo of their results first (3-byte ones in the thread's memo of 2^16
// entries, 4-byte ones in the portable memo), and 4-byte RGB pixels in the
// thread's memo of the results of their colours, and key those they miss
// eight at a time: a lattice of byte triples (any alpha) and grainy bars at
// widths around the vector width, cold, warm, after a change of settings
// and back, in bands with memos of their own.
TEST(SpillKeyVectorTest, Avx2FormsThroughTheirMemos) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 here";
  auto compare_by = [](VFrame& source, int band_rows, const std::vector<int>& order) {
    std::vector<ColorKeyBandMemo> memos((source.get_h() + band_rows - 1) / band_rows);
    const std::string apart = colorkey_test::compare_calls(
        source, 3, band_rows, order, [&](VFrame& frame, int row1, int row2, int which, int form, int band) {
          ColorKeyValues config;
          kSettings[which].apply(config);
          spillkey_process_rows(&frame, row1, row2, config, form, &memos[band]);
        });
    EXPECT_EQ(apart, "") << KT_CModels::name(source.get_color_model()) << ", width " << source.get_w();
  };
  std::mt19937 random(53);
  for (int model : {BC_YUV888, BC_YUVA8888, BC_RGBA8888}) {
    compare_by(*byte_triples(model, 3), 4096, {0, 0, 7, 7, 4, 4});
    for (int w : {1, 7, 8, 9, 17, 40, 1920}) {
      const int h = w < 100 ? 60 : 12;
      compare_by(*colorkey_test::grainy_bars(model, w, h, 9, random), w < 100 ? h : 3, {0, 0, 0, 1, 1, 7, 7, 0});
    }
  }
}

// Float frames of 8-bit codes through the portable memo of their results
// (use_vector 2): every byte triple, then grainy bars at widths around the
// vector widths with some components other values (a float next to a code,
// -0, outside 0 .. 1, no number, infinite) and any alpha, under settings
// that change from call to call and back.
TEST(SpillKeyVectorTest, PortableFloatMemoOnCodes) {
  auto as_floats = [](VFrame& bytes, int model, std::mt19937* random) {
    const int n = KT_CModels::components(model);
    const int from_n = KT_CModels::components(bytes.get_color_model());
    const float odd[] = {std::nextafter(128 / 255.0f, 1.0f), -0.0f, -1 / 255.0f, 256 / 255.0f,
                         std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.3f};
    auto made = std::make_unique<VFrame>(bytes.get_w(), bytes.get_h(), model);
    for (int y = 0; y < bytes.get_h(); y++) {
      const uint8_t* from = bytes.get_rows()[y];
      float* to = (float*)made->get_rows()[y];
      for (int x = 0; x < bytes.get_w(); x++)
        for (int c = 0; c < n; c++) {
          float v = c < 3 ? from[x * from_n + c] / 255.0f : (float)((x * 37 + y) % 300) / 255.0f;
          if (random && (*random)() % 23 == 0) v = odd[(*random)() % std::size(odd)];
          to[x * n + c] = v;
        }
    }
    return made;
  };
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    const auto triples = colorkey_test::every_triple(BC_RGB888);
    const auto source = as_floats(*triples, model, nullptr);
    std::vector<ColorKeyBandMemo> memos(1);
    compare(*source, 4096, {0, 7}, memos);
  }
  std::mt19937 random(47);
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int w : {1, 2, 15, 16, 17, 31, 32, 33, 40, 1920}) {
      const int h = w < 100 ? 60 : 12;
      const auto bars = colorkey_test::grainy_bars(BC_RGB888, w, h, 9, random);
      const auto source = as_floats(*bars, model, &random);
      std::vector<ColorKeyBandMemo> memos(h);
      compare(*source, w < 100 ? h : 3, {0, 0, 1, 1, 4, 0, 0, 5, 11, 11}, memos);
    }
}

}  // namespace memo_form

namespace avx2_form {

// A w-pixel-wide frame of model in which, over its pixels in order, each of
// the first three components takes every 8-bit value (the other two random
// codes), then random codes to fill the last row; `odd` replaces some
// components by other floats.  A fourth component is a random code.
template <typename Odd>
std::unique_ptr<VFrame> every_code_frame(int model, int w, std::mt19937& random, const Odd& odd) {
  const int n = KT_CModels::components(model);
  const int h = (3 * 256 + w - 1) / w + 1;
  auto made = std::make_unique<VFrame>(w, h, model);
  long i = 0;
  for (int y = 0; y < h; y++) {
    float* p = (float*)made->get_rows()[y];
    for (int x = 0; x < w; x++, p += n, i++) {
      for (int c = 0; c < n; c++) p[c] = (float)(random() % 256) / 255.0f;
      if (i < 3 * 256) p[i / 256] = (float)(i % 256) / 255.0f;
      odd(p, n);
    }
  }
  return made;
}

// Settings for the float steps: the defaults, a mask with a brightness
// window, no spill, a spill limit between floats, a saturation line of 0,
// spill colours past full saturation, and keys at other hues whose windows
// and spill reach into or across the sectors next to the key's.
const Setting kHueSettings[] = {
    {"yellow key at a sector's edge",
     [](ColorKeyValues& c) {
       c.red = 1, c.green = 1, c.blue = 0;
       c.tolerance = 20;
       c.spill_angle = 30;
     }},
    {"key of hue 100, spill across a sector",
     [](ColorKeyValues& c) {
       c.red = 0.6f, c.green = 1, c.blue = 0;
       c.tolerance = 40;
       c.spill_angle = 80;
     }},
    {"red key, narrow window",
     [](ColorKeyValues& c) {
       c.red = 1, c.green = 0, c.blue = 0;
       c.tolerance = 5;
       c.in_slope = 1, c.out_slope = 1;
     }},
};

// Each frame of sources under each setting, by the 256-bit steps and the
// per-pixel form (one setting after the other, so that the tables each
// takes are made once).
void compare_float_steps(const std::vector<std::unique_ptr<VFrame>>& sources) {
  auto check = [&](const Setting& setting) {
    ColorKeyValues config;
    setting.apply(config);
    for (const auto& source : sources) {
      const int w = source->get_w(), h = source->get_h(), model = source->get_color_model();
      VFrame expected(w, h, model), keyed(w, h, model);
      expected.copy_from(source.get());
      keyed.copy_from(source.get());
      spillkey_process_rows(&expected, 0, h, config, 0);
      spillkey_process_rows(&keyed, 0, h, config, 3);
      EXPECT_EQ(first_difference(expected, keyed), "") << KT_CModels::name(model) << ", " << setting.name;
    }
  };
  for (int k : {0, 4, 5, 7, 10, 11}) check(kSettings[k]);
  for (const Setting& setting : kHueSettings) check(setting);
}

// The 256-bit float steps (use_vector 3) against the per-pixel form, at
// widths 1 .. 40 and a whole row: every 8-bit code of each component, then
// the same with some components other floats (no number, quiet or
// signalling, infinities, -0, below 0, above 1, a float next to a code,
// the smallest one) and alphas past 1 or no number.
TEST(SpillKeyVectorTest, Avx2FloatStepsOnCodesAndOtherFloats) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 here";
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::signaling_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(),
                       -0.0f,
                       -1 / 255.0f,
                       256 / 255.0f,
                       1e30f,
                       std::numeric_limits<float>::denorm_min(),
                       std::nextafter(128 / 255.0f, 1.0f)};
  std::mt19937 random(59);
  std::vector<int> widths;
  for (int w = 1; w <= 40; w++) widths.push_back(w);
  widths.push_back(1920);
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    std::vector<std::unique_ptr<VFrame>> sources;
    for (int w : widths) {
      sources.push_back(every_code_frame(model, w, random, [](float*, int) {}));
      sources.push_back(every_code_frame(model, w, random, [&](float* p, int n) {
        if (random() % 16 == 0) p[random() % n] = odd[random() % std::size(odd)];
      }));
    }
    compare_float_steps(sources);
  }
}

// 3-byte YUV pixels through the 256-bit memo of their results, at widths
// 1 .. 40 and a whole row: every 8-bit value of each component and random
// triples, cold, warm, after a change of settings and back.
TEST(SpillKeyVectorTest, Avx2YuvMemoAtEveryWidth) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 here";
  std::mt19937 random(61);
  for (int w = 1; w <= 41; w++) {
    const int width = w <= 40 ? w : 1920;
    const int h = (3 * 256 + width - 1) / width + 1;
    VFrame source(width, h, BC_YUV888);
    long i = 0;
    for (int y = 0; y < h; y++) {
      uint8_t* p = source.get_rows()[y];
      for (int x = 0; x < width; x++, p += 3, i++) {
        for (int c = 0; c < 3; c++) p[c] = (uint8_t)random();
        if (i < 3 * 256) p[i / 256] = (uint8_t)i;
      }
    }
    const std::string apart = colorkey_test::compare_calls(
        source, 3, h, {0, 0, 0, 7, 7, 0}, [&](VFrame& frame, int row1, int row2, int which, int form, int) {
          ColorKeyValues config;
          kSettings[which].apply(config);
          spillkey_process_rows(&frame, row1, row2, config, form);
        });
    EXPECT_EQ(apart, "") << "width " << width;
  }
}

}  // namespace avx2_form
