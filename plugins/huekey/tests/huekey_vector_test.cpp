// huekey: the sixteen-pixel form of the key against the per-pixel form, bit
// for bit, over byte triples of the 8-bit models and random float pixels at
// widths around the vector width, under settings that take each stage of the
// opacity and the spill correction.
#include "huekey.h"

#include "colorkeytestframes.h"
#include "colormodels.h"
#include "testhost.h"
#include "vectorforms.h"
#include "vframe.h"
#include "yuvvector512.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct Setting {
  const char* name;
  void (*apply)(ColorKeyConfig&);
};

const Setting kSettings[] = {
    {"defaults", [](ColorKeyConfig&) {}},
    {"spill, wide tolerance, mask",
     [](ColorKeyConfig& c) {
       c.spill_threshold = 30;
       c.spill_amount = 60;
       c.tolerance = 40;
       c.show_mask = true;
     }},
    {"no slopes, brightness window",
     [](ColorKeyConfig& c) {
       c.in_slope = 0, c.out_slope = 0;
       c.min_brightness = 20, c.max_brightness = 70;
       c.saturation = 10, c.min_saturation = 30;
       c.alpha_offset = -15;
     }},
    {"red key, no limits",
     [](ColorKeyConfig& c) {
       c.red = 1, c.green = 0.1f, c.blue = 0;
       c.min_brightness = 0, c.max_brightness = 0, c.min_saturation = 0;
       c.tolerance = 0;
       c.spill_threshold = 80;
     }},
    {"out slope below zero",
     [](ColorKeyConfig& c) {
       c.tolerance = 30;
       c.out_slope = -8;
       c.min_brightness = 30;
     }},
    {"settings past the controls",
     [](ColorKeyConfig& c) {
       c.tolerance = 1e30f;
       c.in_slope = -400;
       c.min_saturation = std::numeric_limits<float>::quiet_NaN();
       c.spill_threshold = std::numeric_limits<float>::infinity();
       c.max_brightness = 300;
     }},
    // Without a spill correction 8-bit pixels take the opacity from a table
    // past the hue test: with tolerance 0 for every pixel.
    {"tolerance 0, no spill",
     [](ColorKeyConfig& c) {
       c.tolerance = 0;
       c.min_saturation = 20, c.saturation = 5;
       c.min_brightness = 10, c.max_brightness = 90;
       c.alpha_offset = 10;
     }},
    {"past the controls, no spill",
     [](ColorKeyConfig& c) {
       c.red = 0.1f, c.green = 0.2f, c.blue = 1;
       c.tolerance = 60;
       c.in_slope = -400;
       c.min_saturation = std::numeric_limits<float>::quiet_NaN();
       c.max_brightness = 300;
       c.out_slope = std::numeric_limits<float>::infinity();
     }},
    // Keys whose hue window is not even about the middle of a sector, one
    // across the wrap at 0: without a spill the hue test of 8-bit pixels
    // tells the two sides of each sector apart.
    {"orange key, no spill",
     [](ColorKeyConfig& c) {
       c.red = 1, c.green = 0.8f, c.blue = 0.1f;
       c.tolerance = 20;
       c.in_slope = 3, c.out_slope = 5;
       c.min_brightness = 30;
     }},
    {"key beside red, no spill",
     [](ColorKeyConfig& c) {
       c.red = 1, c.green = 0, c.blue = 0.05f;
       c.tolerance = 12;
       c.min_saturation = 20;
     }},
    // 8-bit pixels that are surely out of the hue window by the ratio of
    // their components, or surely opaque by their saturation or value, take
    // no entry from the tables: a window across the border of two sectors,
    // and a narrow one with a value window and no saturation stage.
    {"wide key across a sector border, no spill",
     [](ColorKeyConfig& c) {
       c.red = 1, c.green = 0.95f, c.blue = 0;
       c.tolerance = 45;
       c.in_slope = 6, c.out_slope = 9;
       c.min_saturation = 10, c.saturation = 3;
     }},
    {"narrow key, value window, no spill",
     [](ColorKeyConfig& c) {
       c.red = 0.2f, c.green = 0.3f, c.blue = 1;
       c.tolerance = 3;
       c.in_slope = 1, c.out_slope = 1;
       c.min_saturation = 0;
       c.min_brightness = 35, c.max_brightness = 80;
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

std::string compare_forms(VFrame& source, const ColorKeyConfig& config, int form = 1) {
  VFrame scalar(source.get_w(), source.get_h(), source.get_color_model());
  VFrame vector(source.get_w(), source.get_h(), source.get_color_model());
  scalar.copy_from(&source);
  vector.copy_from(&source);
  HueKey::process_rows(&scalar, 0, source.get_h(), config, 0);
  HueKey::process_rows(&vector, 0, source.get_h(), config, form);
  return first_difference(scalar, vector);
}

// Byte triples: with step 1 every triple once (4096 x 4096 pixels), with a
// larger step a lattice of them that still holds 0 and 255; a fourth
// component varies with them.
std::unique_ptr<VFrame> byte_triples(int model, int step) {
  std::vector<int> levels;
  for (int v = 0; v < 255; v += step) levels.push_back(v);
  levels.push_back(255);
  const long l = (long)levels.size(), count = l * l * l;
  const int w = 4096, h = (int)((count + w - 1) / w);
  auto made = std::make_unique<VFrame>(w, h, model);
  const int n = KT_CModels::components(model);
  for (long i = 0; i < (long)w * h; i++) {
    uint8_t* p = made->get_rows()[i / w] + (i % w) * n;
    const long j = i % count;
    p[0] = (uint8_t)levels[j % l], p[1] = (uint8_t)levels[j / l % l], p[2] = (uint8_t)levels[j / l / l];
    if (n == 4) p[3] = (uint8_t)(i * 7 + 3);
  }
  return made;
}

TEST(HueKeyVectorTest, ByteTriplesAsPerPixel) {
  struct Case {
    int model, step;
    std::vector<int> settings;
  };
  // Every triple under the defaults, with spill and under keys off the
  // middle of a sector, a lattice under the rest.
  const Case cases[] = {{BC_RGBA8888, 1, {0, 1, 8, 9, 10, 11}}, {BC_YUV888, 1, {0, 1, 8, 9}},
                        {BC_RGB888, 5, {2, 3, 4, 5, 6, 7, 8, 9}}, {BC_YUVA8888, 5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
  for (const Case& c : cases) {
    const auto source = byte_triples(c.model, c.step);
    for (int which : c.settings) {
      ColorKeyConfig config;
      kSettings[which].apply(config);
      EXPECT_EQ(compare_forms(*source, config), "") << KT_CModels::name(c.model) << ", " << kSettings[which].name;
    }
  }
}

// The eight-pixel form of the tables (8-bit RGB without a spill or a mask,
// use_vector 2) where the sixteen-pixel form runs too; elsewhere the tests
// above run it as the fastest form.  Every triple under the defaults and
// keys off the middle of a sector, a lattice under the rest (tolerance 0,
// settings whose steps go back to the per-pixel form), random pixels at
// widths around the step of eight.
TEST(HueKeyVectorTest, EightPixelTablesAsPerPixel) {
  if (!yuv_vector512_usable() || !avx2_usable()) GTEST_SKIP() << "the fastest form runs these";
  struct Case {
    int model, step;
    std::vector<int> settings;
  };
  const Case cases[] = {{BC_RGBA8888, 1, {0, 8, 10}}, {BC_RGB888, 5, {2, 4, 6, 7, 9, 11}}};
  for (const Case& c : cases) {
    const auto source = byte_triples(c.model, c.step);
    for (int which : c.settings) {
      ColorKeyConfig config;
      kSettings[which].apply(config);
      EXPECT_EQ(compare_forms(*source, config, 2), "") << KT_CModels::name(c.model) << ", " << kSettings[which].name;
    }
  }
  std::mt19937 random(53);
  for (int model : {BC_RGB888, BC_RGBA8888})
    for (int w : {1, 7, 8, 9, 10, 11, 12, 15, 16, 17, 40}) {
      VFrame source(w, 5, model);
      for (int y = 0; y < 5; y++)
        for (int i = 0; i < w * KT_CModels::components(model); i++) source.get_rows()[y][i] = (uint8_t)random();
      for (int which : {0, 6, 7, 9}) {
        ColorKeyConfig config;
        kSettings[which].apply(config);
        EXPECT_EQ(compare_forms(source, config, 2), "") << KT_CModels::name(model) << ", " << kSettings[which].name;
      }
    }
}

// Keys that differ from the defaults in one setting the 8-bit table hangs
// on, each after the defaults and more of them than are kept, in RGB and
// YUV frames: each frame is keyed as by the per-pixel form.
TEST(HueKeyVectorTest, TablesOfSeveralKeysInTurn) {
  const std::vector<void (*)(ColorKeyConfig&)> changes = {
      [](ColorKeyConfig& c) { c.saturation = 20; },     [](ColorKeyConfig& c) { c.min_saturation = 80; },
      [](ColorKeyConfig& c) { c.min_brightness = 75; }, [](ColorKeyConfig& c) { c.max_brightness = 70; },
      [](ColorKeyConfig& c) { c.out_slope = 12; },      [](ColorKeyConfig& c) { c.in_slope = 12; },
      [](ColorKeyConfig& c) { c.tolerance = 0; },       [](ColorKeyConfig& c) { c.min_saturation = 0; }};
  const auto rgb = byte_triples(BC_RGBA8888, 7), yuv = byte_triples(BC_YUV888, 7);
  for (size_t i = 0; i < changes.size(); i++) {
    ColorKeyConfig changed;
    changes[i](changed);
    for (const ColorKeyConfig& key : {ColorKeyConfig(), changed})
      for (VFrame* source : {rgb.get(), yuv.get()})
        EXPECT_EQ(compare_forms(*source, key), "") << KT_CModels::name(source->get_color_model()) << ", change " << i;
  }
}

// Through the plug-in's pool on 1, 3 and 7 processors, with a key whose
// table the row bands ask for at once on the first frame: the frame the
// per-pixel form gives.
TEST(HueKeyVectorTest, ThroughThePoolAsPerPixel) {
  std::mt19937 random(19);
  for (int model : {BC_RGBA8888, BC_YUV888})
    for (int processors : {1, 3, 7}) {
      ColorKeyConfig config;
      config.min_saturation = 37.5f + processors;
      config.tolerance = 40;
      VFrame source(83, 37, model);
      const int n = KT_CModels::components(model);
      for (int y = 0; y < source.get_h(); y++)
        for (int i = 0; i < source.get_w() * n; i++) source.get_rows()[y][i] = (uint8_t)random();
      VFrame expected(83, 37, model), keyed(83, 37, model);
      expected.copy_from(&source);
      HueKey::process_rows(&expected, 0, expected.get_h(), config, 0);
      TestHost host;
      auto* client = static_cast<HueKey*>(host.create(new_plugin));
      client->config = config;
      client->save_data(host.get_server()->get_default_keyframe());
      host.set_processors(processors);
      host.set_input(&source);
      host.process(&keyed, 0);
      EXPECT_EQ(first_difference(expected, keyed), "") << KT_CModels::name(model) << ", " << processors;
    }
}

TEST(HueKeyVectorTest, RandomPixelsAtWidthsAroundTheVectorWidth) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(-0.25f, 1.25f);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), -0.0f, 1e30f, 0.5f};
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    const int n = KT_CModels::components(model);
    const bool is_float = KT_CModels::is_float(model);
    for (const Setting& setting : kSettings) {
      ColorKeyConfig config;
      setting.apply(config);
      for (int w = 1; w <= 70; w++) {
        VFrame source(w, 3, model);
        for (int y = 0; y < 3; y++) {
          if (is_float) {
            float* p = (float*)source.get_rows()[y];
            for (int i = 0; i < w * n; i++)
              p[i] = random() % 40 == 0 ? specials[random() % 6]
                                        : (random() % 8 == 0 ? unit(random) : unit(random) * 0.6f + 0.2f);
          } else {
            for (int i = 0; i < w * n; i++) source.get_rows()[y][i] = (uint8_t)random();
          }
        }
        for (int form : {1, 2})
          EXPECT_EQ(compare_forms(source, config, form), "") << KT_CModels::name(model) << ", " << setting.name
                                                             << ", form " << form;
      }
    }
  }
}

// Float frames converted from 8 bits hold 8-bit codes, whose sixteens (or
// eights, use_vector 2 with AVX2) the key takes by the tables of the 8-bit
// models: every triple of a lattice, in rows
// where a sixteen now and then has one component a float off its code, -0 or
// no number (which takes that sixteen the float way).
TEST(HueKeyVectorTest, FloatCodesAsPerPixel) {
  const auto triples = byte_triples(BC_RGBA8888, 3);
  std::mt19937 random(11);
  const float specials[] = {-0.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f + 0x1p-23f, 0x1p-126f};
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    VFrame source(triples->get_w(), triples->get_h(), model);
    source.transfer_from(triples.get());
    const int n = KT_CModels::components(model);
    for (int y = 0; y < source.get_h(); y++) {
      float* row = (float*)source.get_rows()[y];
      for (int x = 0; x < source.get_w(); x += 16) {
        if (random() % 4) continue;
        float& c = row[(x + random() % 16) * n + random() % 3];
        c = random() % 2 ? std::nextafter(c, 2.0f) : specials[random() % 4];
      }
    }
    for (const Setting& setting : kSettings) {
      ColorKeyConfig config;
      setting.apply(config);
      for (int form : {1, 2})
        EXPECT_EQ(compare_forms(source, config, form), "") << KT_CModels::name(model) << ", " << setting.name
                                                           << ", form " << form;
    }
  }
}

// Float frames whose components are 8-bit codes as they are written (k /
// 255, as a frame converted from 8-bit RGB without alpha holds them): every
// triple of a lattice with a fourth code that varies, at widths 1 .. 40 and a
// whole row, now and then one component a float off its code, -0, no number
// or an alpha above 1 (which takes those pixels the float way, or is held
// to the opacity).  The fastest form and the 256-bit one, as the per-pixel form.
TEST(HueKeyVectorTest, FloatCodeFramesAsPerPixel) {
  const auto triples = byte_triples(BC_RGBA8888, 3);
  std::mt19937 random(19);
  const float specials[] = {-0.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f + 0x1p-23f, 0x1p-126f, 2.0f};
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    const int n = KT_CModels::components(model);
    auto fill = [&](VFrame& frame, auto code) {
      for (int y = 0; y < frame.get_h(); y++) {
        float* row = (float*)frame.get_rows()[y];
        for (int i = 0; i < frame.get_w() * n; i++) row[i] = (float)code(y, i) / 255.0f;
        for (int x = 0; x < frame.get_w(); x += 8) {
          if (random() % 3) continue;
          float& c = row[(x + random() % 8) % frame.get_w() * n + random() % n];
          c = random() % 2 ? std::nextafter(c, 2.0f) : specials[random() % 5];
        }
      }
    };
    VFrame lattice(triples->get_w(), triples->get_h(), model);
    fill(lattice, [&](int y, int i) { return triples->get_rows()[y][i / n * 4 + i % n]; });
    std::vector<std::unique_ptr<VFrame>> rows;
    for (int w = 1; w <= 40; w++) rows.push_back(std::make_unique<VFrame>(w, 4, model));
    rows.push_back(std::make_unique<VFrame>(1920, 2, model));
    for (auto& row : rows) fill(*row, [&](int, int) { return (int)(random() % 256); });
    for (const Setting& setting : kSettings) {
      ColorKeyConfig config;
      setting.apply(config);
      for (int form : {1, 2}) {
        EXPECT_EQ(compare_forms(lattice, config, form), "")
            << KT_CModels::name(model) << ", " << setting.name << ", form " << form;
        for (auto& row : rows)
          EXPECT_EQ(compare_forms(*row, config, form), "")
              << KT_CModels::name(model) << ", " << setting.name << ", form " << form;
      }
    }
  }
}

// Blocks the same as the one before them take its result; one that differs
// in a single bit of one component is keyed afresh.
TEST(HueKeyVectorTest, RepeatedBlocksAsPerPixel) {
  std::mt19937 random(13);
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int w : {31, 64, 16 * 9 + 7}) {
      const auto source = colorkey_test::repeated_blocks(model, w, random);
      for (const Setting& setting : kSettings) {
        ColorKeyConfig config;
        setting.apply(config);
        EXPECT_EQ(compare_forms(*source, config), "") << KT_CModels::name(model) << ", " << setting.name;
      }
    }
}

// Float blocks of fifteen pale pixels, which the saturation stage gives 1,
// and one of the key's hue whose saturation or value lies at or a little
// off a threshold of the saturation and value stages (a few ulps, a few
// parts in 2^12), with the largest component also far down and far up:
// such blocks go without a hue only where each pixel surely
// gives 1.
TEST(HueKeyVectorTest, FloatPixelsAtTheStageThresholds) {
  const std::vector<void (*)(ColorKeyConfig&)> settings = {
      kSettings[0].apply, kSettings[2].apply, kSettings[4].apply,
      [](ColorKeyConfig& c) { c.min_brightness = 0, c.max_brightness = 0, c.saturation = 10, c.min_saturation = 40; },
      [](ColorKeyConfig& c) { c.saturation = -20, c.min_saturation = 30, c.out_slope = 6; }};
  for (size_t which = 0; which < settings.size(); which++) {
    ColorKeyConfig config;
    settings[which](config);
    const double in = config.in_slope / 100, out = config.out_slope / 100, sat = config.saturation / 100;
    const double msat = config.min_saturation / 100, minv = config.min_brightness / 100;
    const double maxv = config.max_brightness / 100;
    // Probes as (largest component, saturation).
    std::vector<std::pair<float, float>> probes;
    const float levels[] = {0.75f, 0.9f, 0x1p-100f, 0x1p-101f, 0x1p-140f, 0x1p-147f, 0x1p100f, 3e38f};
    for (double c : {msat + in + sat, msat + sat, msat - out + sat})
      for (double part : {-0x1p-10, -0x1p-12, -0x1p-13, 0.0, 0x1p-13, 0x1p-12})
        for (int ulps = -2; ulps <= 2; ulps++) {
          float s = (float)(c * (1 + part));
          for (int i = 0; i < std::abs(ulps); i++) s = std::nextafter(s, ulps < 0 ? 0.0f : 2.0f);
          for (float v : levels) probes.push_back({v, s});
        }
    for (double t : {minv + in, minv, minv - out, maxv - in, maxv, maxv + out})
      for (int ulps = -2; ulps <= 2; ulps++) {
        float v = (float)t;
        for (int i = 0; i < std::abs(ulps); i++) v = std::nextafter(v, ulps < 0 ? -1.0f : 3.0f);
        probes.push_back({v, 0.9f});
      }
    for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
      const int n = KT_CModels::components(model);
      const int w = 16 * (int)probes.size() + 5;
      VFrame source(w, 2, model);
      for (int y = 0; y < 2; y++) {
        float* p = (float*)source.get_rows()[y];
        for (int x = 0; x < w; x++) {
          float v = 0.75f, s = 0.01f;
          const size_t probe = x / 16;
          // Row 1 holds each probe at the end of its block.
          if (probe < probes.size() && x % 16 == (y ? 15 : (int)(probe % 16))) v = probes[probe].first, s = probes[probe].second;
          const float low = v - v * s;
          p[x * n] = low, p[x * n + 1] = v, p[x * n + 2] = low;
          if (n == 4) p[x * n + 3] = 1;
        }
      }
      EXPECT_EQ(compare_forms(source, config), "") << KT_CModels::name(model) << ", setting " << which;
    }
  }
}

// Sixteen greys need no hue or saturation quotient; one pixel off grey
// among them does.
TEST(HueKeyVectorTest, GreyBlocksAsPerPixel) {
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int w : {33, 16 * 6 + 5}) {
      const auto source = colorkey_test::grey_rows(model, w);
      for (const Setting& setting : kSettings) {
        ColorKeyConfig config;
        setting.apply(config);
        EXPECT_EQ(compare_forms(*source, config), "") << KT_CModels::name(model) << ", " << setting.name;
      }
    }
}

// 3-byte frames keep each thread's results of a setting met in two calls in
// a row in a memo, pixel by pixel, and key the pixels it misses in lists.
// Every byte triple through it: rows of 1024 pixels, 512 triples met for the
// first time and then the same 512 in another order, so that the memo stays
// in use (it is dropped where most lookups miss) and rows mix pixels found,
// pixels missed and pixels that take each other's slots.  The setting is met
// first on a small frame, so that the big one makes the memo, and a second
// big frame meets it warm; the results are the per-pixel form's for each
// triple.
TEST(HueKeyVectorTest, MemoOnEveryByteTriple) {
  // Elsewhere value 1 takes the portable memo, which the tests below meet.
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no 512-bit forms here";
  const int w = 1024, h = (1 << 24) / 512;
  for (int model : {BC_YUV888, BC_RGB888}) {
    const auto plain = byte_triples(model, 1);
    VFrame input(w, h, model);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const int i = y * 512 + (x < 512 ? x : (x - 512) * 5 % 512);
        uint8_t* p = input.get_rows()[y] + x * 3;
        p[0] = (uint8_t)(i % 256), p[1] = (uint8_t)(i / 256 % 256), p[2] = (uint8_t)(i / 65536);
      }
    // The defaults (the table's form), a spill with the mask shown (every
    // hue formed) and a key off the middle of a sector.
    for (int which : {0, 1, 8}) {
      ColorKeyConfig config;
      kSettings[which].apply(config);
      SCOPED_TRACE(std::string(KT_CModels::name(model)) + ", " + kSettings[which].name);
      VFrame expected(4096, 4096, model);
      expected.copy_from(plain.get());
      HueKey::process_rows(&expected, 0, 4096, config, 0);
      VFrame small(16, 1, model);
      small.copy_from(&input);
      HueKey::process_rows(&small, 0, 1, config, 1);
      for (int pass = 0; pass < 2; pass++) {
        VFrame keyed(w, h, model);
        keyed.copy_from(&input);
        HueKey::process_rows(&keyed, 0, h, config, 1);
        std::string wrong;
        for (int y = 0; y < h && wrong.empty(); y++)
          for (int x = 0; x < w && wrong.empty(); x++) {
            const uint8_t* in = input.get_rows()[y] + x * 3;
            const int i = in[0] + 256 * in[1] + 65536 * in[2];
            if (memcmp(keyed.get_rows()[y] + x * 3, expected.get_rows()[i / 4096] + i % 4096 * 3, 3))
              wrong = std::to_string(x) + ", " + std::to_string(y);
          }
        ASSERT_EQ(wrong, "") << "pass " << pass;
      }
    }
  }
}

// Pixels of a few colours with grain, so that most are found in the memo
// (a green among them, keyed out), at widths around the sixteen pixels of
// a step and the lists' 256, in bands; the settings change between calls
// and come back, which makes the memo again for each.
TEST(HueKeyVectorTest, MemoOnFewColoursAtWidthsAroundTheStep) {
  std::mt19937 random(23);
  for (int model : {BC_YUV888, BC_RGB888})
    for (int w : {1, 15, 16, 17, 31, 33, 255, 257, 300}) {
      const int h = (4000 + w - 1) / w;
      VFrame source(w, h, model);
      const uint8_t colours[4][3] = {{191, 191, 191}, {0, 191, 0}, {200, 30, 90}, {12, 240, 40}};
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          uint8_t* p = source.get_rows()[y] + x * 3;
          const uint8_t* c = colours[random() % 4];
          for (int k = 0; k < 3; k++) p[k] = (uint8_t)std::clamp((int)c[k] + (int)(random() % 9) - 4, 0, 255);
        }
      for (int which : {0, 0, 0, 1, 1, 0, 0, 8, 8, 8}) {
        ColorKeyConfig config;
        kSettings[which].apply(config);
        VFrame scalar(w, h, model), vector(w, h, model);
        scalar.copy_from(&source);
        vector.copy_from(&source);
        HueKey::process_rows(&scalar, 0, h, config, 0);
        for (int y = 0; y < h; y += 7) HueKey::process_rows(&vector, y, std::min(y + 7, h), config, 1);
        EXPECT_EQ(first_difference(scalar, vector), "") << KT_CModels::name(model) << ", " << kSettings[which].name;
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
        HueKey::process_rows(&frame, row1, row2, config, form);
      });
  EXPECT_EQ(apart, "") << KT_CModels::name(source.get_color_model());
}

TEST(HueKeyVectorTest, PortableMemoOnEveryByteTriple) {
  for (int model : {BC_RGBA8888, BC_YUV888}) compare(*colorkey_test::every_triple(model), 4096, {0, 0});
}

TEST(HueKeyVectorTest, PortableMemoOnGrainAtManyWidths) {
  std::mt19937 random(43);
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888}) {
    for (int w : {1, 2, 15, 16, 17, 31, 32, 33, 40, 1920}) {
      const int h = w < 100 ? 300 : 12;
      for (int new_share : {0, 9}) {
        const auto source = colorkey_test::grainy_bars(model, w, h, new_share, random);
        compare(*source, w < 100 ? h : 3, {0, 0, 0, 1, 1, 2, 2, 0, 0, 4, 4, 4});
      }
    }
  }
}

// The 256-bit memo of 8-bit YUV results (use_vector 3: the fastest form of
// processors with AVX2 alone, run on any with AVX2), the pixels it misses
// by the tables eight pixels a step: every value of each component (with
// random others) and random pixels, at widths around the step and a whole
// row, in bands, settings in turn (twice in a row: the memo made, then
// warm; a spill and a mask, which keep to the portable memo, between).
TEST(HueKeyVectorTest, Memo256OnYuvBytes) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 random(53);
  const std::vector<int> order = {0, 0, 0, 6, 6, 8, 8, 10, 10, 11, 11, 1, 1, 4, 4, 0, 0};
  for (int w : {1, 2, 9, 10, 11, 17, 40, 1920}) {
    const int h = std::max(4, 2400 / w);
    VFrame source(w, h, BC_YUV888);
    for (int i = 0; i < w * h; i++) {
      uint8_t* p = source.get_rows()[i / w] + 3 * (i % w);
      for (int c = 0; c < 3; c++) p[c] = (uint8_t)(i < 768 && i / 256 == c ? i % 256 : random());
    }
    const std::string apart = colorkey_test::compare_calls(
        source, 3, w < 100 ? 7 : 2, order, [&](VFrame& frame, int row1, int row2, int which, int form, int) {
          ColorKeyConfig config;
          kSettings[which].apply(config);
          HueKey::process_rows(&frame, row1, row2, config, form);
        });
    EXPECT_EQ(apart, "") << "width " << w;
  }
}

// The same with a memo of each band's own (the pool's), and a mask shown
// where which is 100 or more (setting which - 100).
void compare_in_bands(VFrame& source, int band_rows, const std::vector<int>& order) {
  std::vector<ColorKeyBandMemo> memos((source.get_h() + band_rows - 1) / band_rows);
  const std::string apart = colorkey_test::compare_calls(
      source, 2, band_rows, order, [&](VFrame& frame, int row1, int row2, int which, int form, int band) {
        ColorKeyConfig config;
        kSettings[which % 100].apply(config);
        if (which >= 100) config.show_mask = true;
        HueKey::process_rows(&frame, row1, row2, config, form, form ? &memos[band] : nullptr);
      });
  EXPECT_EQ(apart, "") << KT_CModels::name(source.get_color_model()) << ", width " << source.get_w();
}

// Float frames made from 8-bit ones (every component c / 255), with now
// and then (one pixel in odd) a value that is no code: between two codes,
// -0, above 1, no number.  The alpha of RGBA goes beyond 0 .. 1 too.
std::unique_ptr<VFrame> float_bars(int model, int w, int h, int odd, std::mt19937& random) {
  const auto bytes = colorkey_test::grainy_bars(BC_RGBA8888, w, h, 9, random);
  const int n = KT_CModels::components(model);
  auto made = std::make_unique<VFrame>(w, h, model);
  const float odd_values[] = {0.5f / 255, -0.0f, 1.25f, std::numeric_limits<float>::quiet_NaN()};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const uint8_t* b = bytes->get_rows()[y] + 4 * x;
      float* p = (float*)made->get_rows()[y] + n * x;
      for (int c = 0; c < 3; c++) p[c] = b[c] / 255.0f;
      if (odd && random() % odd == 0) p[random() % 3] = odd_values[random() % 4];
      if (n == 4) p[3] = b[3] / 200.0f;
    }
  return made;
}

// Settings made and then met warm, a mask, a spill (the step that
// recolours, which keeps to the memos of whole results), back.
const std::vector<int> kBandOrder = {0, 0, 0, 100, 100, 6, 6, 1, 1, 0, 0, 8, 8};

// The portable memos by band on 8-bit frames, and float frames of 8-bit
// codes by the eight-pixel tables (and the thread's memo of results where
// the spill recolours), at widths around the eight pixels of a step; a
// float picture with values that are no codes all over.
TEST(HueKeyVectorTest, BandMemosOnGrainAtManyWidths) {
  std::mt19937 random(47);
  for (int model : {BC_RGBA8888, BC_YUV888, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int w : {1, 7, 8, 9, 15, 16, 17, 33, 1920}) {
      const int h = w < 100 ? 160 : 12;
      const bool is_float = KT_CModels::is_float(model);
      const auto source = is_float ? float_bars(model, w, h, 50, random)
                                   : colorkey_test::grainy_bars(model, w, h, 9, random);
      compare_in_bands(*source, w < 100 ? 40 : 4, kBandOrder);
    }
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) compare_in_bands(*float_bars(model, 1920, 12, 2, random), 12, {0, 0, 0});
}

}  // namespace memo_form
