/*
 * Tests that run the sharpen plug-in inside a TestHost and compare whole frames, lookup tables,
 * settings and widgets with expected values. The frame tests pass settings as keyframe text,
 * process one frame and compare it with hand-worked kernel results, with the input itself or with
 * another run. The per-pixel filter (use_vector 0) is the reference that both vector filters must
 * match bit for bit, in place and with more engines too. The settings tests share one fixture and
 * change the same configuration step by step, so the order of their statements matters.
 */
#include "sharpen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"

// The plug-in's entry point, handed to host.create in each test. The tests cast what create
// returns to SharpenMain, which holds only while this function makes one.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

const int kIntegerModels[] = {BC_RGB888,   BC_RGBA8888,  BC_RGB161616,   BC_RGBA16161616,
                              BC_YUV888,   BC_YUVA8888,  BC_YUV161616,   BC_YUVA16161616};

// The attribute text goes in as it stands, so callers write the quotes themselves, and an empty
// string gives a tag without attributes.
std::string keyframe(const std::string& attributes) {
  return "<SHARPNESS " + attributes + "></SHARPNESS>";
}

std::unique_ptr<VFrame> pattern_frame(int w, int h, int model, uint32_t seed = 5) {
  auto frame = std::make_unique<VFrame>(w, h, model);
  fill_pattern(frame.get(), seed);
  return frame;
}

// Builds a new host and plug-in for each call, so no row ring, table or setting carries over and
// the result depends on the arguments alone. Tests about state kept between frames use one
// TestHost or Sharpener throughout instead.
std::unique_ptr<VFrame> sharpened(const VFrame* input, const std::string& attributes,
                                  int processors = 1) {
  TestHost host;
  host.set_processors(processors);
  host.create(new_plugin);
  host.add_keyframe(0, keyframe(attributes).c_str());
  host.set_input(input);
  auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
  host.process(out.get(), 0);
  return out;
}

double component(const VFrame* frame, int x, int y, int c) {
  // Zeroed so that asking for component 3 of a three-component model, as the interlace test does
  // for BC_RGB_FLOAT, still reads a defined value.
  double p[4] = {0, 0, 0, 0};
  get_pixel(frame, x, y, p);
  return p[c];
}

// A frame of one value with one pixel set apart.
std::unique_ptr<VFrame> spot_frame(int model, double around, double spot, int w = 3, int h = 3) {
  const double values[4] = {around, around, around, around};
  auto frame = solid_frame(w, h, model, values);
  // The fourth component stays at the surrounding value, so alpha is uniform where the model has
  // it. In the default 3 x 3 frame the spot is (1, 1), the one pixel with all eight neighbours.
  const double p[4] = {spot, spot, spot, around};
  set_pixel(frame.get(), w / 2, h / 2, p);
  return frame;
}

// The 213 for the horizontal switch is what comes out when the row itself stands in for the rows
// above and below. The three left and three right neighbours weigh 3 * 50 each, while the two
// pixels above and below count as the centre value, 3 * 100 each.
TEST(SharpenFrames, CentreAgainstItsNeighbours) {
  struct Case {
    int model;
    const char* attributes;
    double expected;
  } cases[] = {
      {BC_RGB888, "VALUE=\"50\"", 150},  // (1600 - 8 * 50 + 4) >> 3
      // Horizontal only, sharpness 50: 32 * 100 - (3 * 150 + 2 * 300 + 3 * 150), + 4, >> 3.
      {BC_RGB888, "VALUE=\"50\" HORIZONTAL=\"1\"", 213},
      {BC_RGB161616, "VALUE=\"50\"", 150},
  };
  for (const Case& c : cases) {
    auto out = sharpened(spot_frame(c.model, 50, 100).get(), c.attributes);
    for (int k = 0; k < 3; k++) EXPECT_EQ(component(out.get(), 1, 1, k), c.expected) << c.attributes;
  }
  // Float: 1.0 among zeros at sharpness 50 is 16 * 1 / 8, not clamped; a dark
  // pixel among bright ones goes below 0.
  auto bright = sharpened(spot_frame(BC_RGB_FLOAT, 0, 1).get(), "VALUE=\"50\"");
  EXPECT_FLOAT_EQ(component(bright.get(), 1, 1, 0), 2.0f);
  auto dark = sharpened(spot_frame(BC_RGBA_FLOAT, 1, 0).get(), "VALUE=\"50\"");
  // Component 1 is read here rather than 0; the spot value is the same in both.
  EXPECT_FLOAT_EQ(component(dark.get(), 1, 1, 1), -1.0f);  // (0 - 8 * (16 - 8) / 8) / 8
  // Integer results are clamped.
  auto clamped = sharpened(spot_frame(BC_RGBA8888, 255, 0).get(), "VALUE=\"50\"");
  // The black pixel among 255s gives (0 - 8 * 255 + 4) >> 3 = -255, held to 0. In the next case
  // the centre weight at sharpness 90 is 80, so 80 * 65535 / 8 is ten times the maximum and is
  // held to 65535.
  EXPECT_EQ(component(clamped.get(), 1, 1, 0), 0);
  auto top = sharpened(spot_frame(BC_YUV161616, 0, 65535).get(), "VALUE=\"90\"");
  EXPECT_EQ(component(top.get(), 1, 1, 0), 65535);
}

// At sharpness 50 the kernel is (16 centre - sum of the eight neighbours + 4)
// >> 3: checked on every interior pixel of a pattern, edges and alpha kept.
TEST(SharpenFrames, KernelOverAPatternKeepsEdgesAndAlpha) {
  // The YUV model goes by the same formula as RGB, with no offset for the chroma components. None
  // is needed, because the weights add up to 16 - 8 = 8 and the shift by 3 divides that back to 1,
  // so a constant offset passes through unchanged.
  for (int model : {BC_RGBA8888, BC_YUV888}) {
    auto input = pattern_frame(13, 9, model);
    auto out = sharpened(input.get(), "VALUE=\"50\"");
    const int n = KT_CModels::components(model);
    for (int y = 0; y < 9; y++)
      for (int x = 0; x < 13; x++)
        for (int k = 0; k < n; k++) {
          const double in = component(input.get(), x, y, k);
          const double got = component(out.get(), x, y, k);
          // Border pixels lack some neighbours and must come out as they went in. The test on
          // component 3 only matters for BC_RGBA8888, as BC_YUV888 has three components.
          if (k == 3 || x == 0 || y == 0 || x == 12 || y == 8) {
            ASSERT_EQ(got, in) << x << "," << y << " " << k;
            continue;
          }
          double sum = 0;
          for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++)
              if (dx || dy) sum += component(input.get(), x + dx, y + dy, k);
          // floor stands for the filter's arithmetic shift, which rounds down below zero as well.
          // With a centre of 100 and a neighbour sum of 803 this is 801 / 8, so 100.
          const double v = std::floor((16 * in - sum + 4) / 8);
          ASSERT_EQ(got, v < 0 ? 0 : (v > 255 ? 255 : v)) << x << "," << y << " " << k;
        }
  }
}

// The expected factors fit 800 / c, where c is 100 - sharpness, halved for horizontal only and
// held to at least 1. Sharpness 50 gives 800 / 50 = 16, or 800 / 25 = 32 with the switch, and both
// 100 and 99.5 with the switch end at 800. The negative factor is (pos - 8) / 8, so 32 gives 3 and
// 800 gives 99. All four divide evenly, so entries are exact multiples of the index.
TEST(SharpenFrames, LookupTables) {
  TestHost host;
  SharpenMain* sharpen = static_cast<SharpenMain*>(host.create(new_plugin));
  struct Case {
    float sharpness;
    int horizontal;
    int pos, neg;
  } cases[] = {{50, 0, 16, 1}, {100, 0, 800, 99}, {50, 1, 32, 3}, {99.5f, 1, 800, 99}};
  for (const Case& c : cases)
    for (int model : {BC_RGB888, BC_RGBA16161616}) {
      sharpen->config.sharpness = c.sharpness;
      sharpen->config.horizontal = c.horizontal;
      sharpen->get_luts(sharpen->pos_lut, sharpen->neg_lut, model);
      const int max = KT_CModels::calculate_max(model);
      // Every entry is checked for 8-bit models. For 16-bit ones a step of 97 samples 676 entries,
      // the last at 65475.
      for (int i = 0; i <= max; i += max == 255 ? 1 : 97) {
        ASSERT_EQ(sharpen->pos_lut[i], c.pos * i) << c.sharpness << " " << i;
        ASSERT_EQ(sharpen->neg_lut[i], c.neg * i) << c.sharpness << " " << i;
      }
    }
}

// The 256-bit 8-bit filter reckons each byte's entries rather than gather
// them wherever its 16-bit sums hold: for every whole sharpness, both
// ways, the rule is found, and it gives every entry.  Tables that do not
// follow it (one entry moved) are not reckoned.
TEST(SharpenFrames, EightBitTablesAreReckonedWhereNarrow) {
  TestHost host;
  SharpenMain* sharpen = static_cast<SharpenMain*>(host.create(new_plugin));
  for (int horizontal : {0, 1})
    for (int sharpness = 0; sharpness <= 100; sharpness++) {
      sharpen->config.sharpness = (float)sharpness;
      sharpen->config.horizontal = horizontal;
      sharpen->get_luts(sharpen->pos_lut, sharpen->neg_lut, BC_RGBA8888);
      sharpen->make_vector_tables();
      // Checked in both directions: a narrow table must be reckoned, and a table too wide for
      // 16-bit sums must not be.
      ASSERT_EQ(sharpen->reckoned, sharpen->narrow_tables) << sharpness << " " << horizontal;
      if (!sharpen->reckoned) continue;
      for (int i = 0; i < 256; i++) {
        // Held in long because r can come near 2^16, and its product with reckon_m may then not
        // fit an int. Splitting off the whole quotient keeps r small: at sharpness 93, 800 i / 7
        // is 114 i + (2 i) / 7, so byte 200 gives 22800 + 57 = 22857.
        const long r = (long)sharpen->reckon_r * i;
        const long pos = (long)sharpen->reckon_q * i + (((r * sharpen->reckon_m) >> 16) >> sharpen->reckon_shift);
        ASSERT_EQ(pos, sharpen->pos_lut[i]) << sharpness << " " << horizontal << " " << i;
      }
    }
  sharpen->config.sharpness = 50;
  sharpen->config.horizontal = 0;
  sharpen->get_luts(sharpen->pos_lut, sharpen->neg_lut, BC_RGBA8888);
  // Both entries move together so that neg = (pos - 8 i + 4) >> 3 still holds: (3208 - 1600 + 4)
  // >> 3 = 201. The table therefore keeps the general vector form and its narrow sums, and only
  // the 800 i / c rule is broken, which is the one thing this case should detect.
  sharpen->pos_lut[200] += 8;
  sharpen->neg_lut[200] += 1;
  sharpen->make_vector_tables();
  EXPECT_TRUE(sharpen->narrow_tables);
  EXPECT_FALSE(sharpen->reckoned);
}

// A flat area must survive even where 800 i / c is rounded, because neg is derived from the
// rounded pos and takes up the error. For value 77 at sharpness 77, pos is 2678 and neg is 258,
// and (2678 - 8 * 258 + 4) >> 3 = 618 >> 3 = 77. Computing neg on its own from the sharpness could
// drift by one.
TEST(SharpenFrames, UniformIntegerFramesUnchanged) {
  const double values[4] = {77, 201, 3, 140};
  const double values16[4] = {40000, 123, 65535, 9};
  for (int model : kIntegerModels) {
    auto input = solid_frame(11, 7, model, KT_CModels::calculate_max(model) > 255 ? values16 : values);
    for (const char* value : {"1", "13.5", "50", "77", "99", "99.9", "100"})
      for (const char* switches : {"", "HORIZONTAL=\"1\"", "INTERLACE=\"1\"",
                                   "HORIZONTAL=\"1\" INTERLACE=\"1\""}) {
        auto out = sharpened(input.get(), std::string("VALUE=\"") + value + "\" " + switches);
        ASSERT_TRUE(out->equals(input.get())) << model << " " << value << " " << switches;
      }
  }
}

TEST(SharpenFrames, HorizontalOnlyLeavesHorizontalEdges) {
  VFrame input(8, 8, BC_RGB888);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      // Component 0 steps between rows 3 and 4, component 1 between columns 3 and 4, and component
      // 2 is flat.
      const double p[3] = {(double)(y < 4 ? 200 : 50), (double)(x < 4 ? 200 : 50), 100};
      set_pixel(&input, x, y, p);
    }
  auto out = sharpened(&input, "VALUE=\"50\" HORIZONTAL=\"1\"");
  int vertical_edge_changed = 0;
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      // Component 0 changes only along rows: a horizontal edge, kept.
      ASSERT_EQ(component(out.get(), x, y, 0), component(&input, x, y, 0));
      vertical_edge_changed += component(out.get(), x, y, 1) != component(&input, x, y, 1);
    }
  // At the step the row reads 200, 200, 50, 50. The pixel left of it becomes (6400 - 3450 + 4) >>
  // 3, held to 255, and the one right of it falls below 0 and is held to 0.
  EXPECT_GT(vertical_edge_changed, 0);
}

TEST(SharpenFrames, InterlaceFiltersEachFieldOnItsOwn) {
  // Three rows: each field has at most two, so nothing changes.
  auto three = pattern_frame(9, 3, BC_RGBA8888);
  // Rows 0 and 2 make one field and row 1 the other, so no row has a neighbour on both sides
  // within its field.
  EXPECT_TRUE(sharpened(three.get(), "VALUE=\"80\" INTERLACE=\"1\"")->equals(three.get()));

  for (int model : {BC_RGBA8888, BC_RGB_FLOAT}) {
    auto input = pattern_frame(15, 12, model);
    // One processor has a single engine filter both fields in turn, while two give each field its
    // own engine. The results must be equal, so neither field may depend on when the other is
    // written.
    auto one = sharpened(input.get(), "VALUE=\"70\" INTERLACE=\"1\"", 1);
    auto two = sharpened(input.get(), "VALUE=\"70\" INTERLACE=\"1\"", 2);
    EXPECT_TRUE(one->equals(two.get())) << model;
    // Each field comes out as the field sharpened as a frame of its own.
    for (int field = 0; field < 2; field++) {
      // Row y of this frame is row 2 * y + field of the input, so twelve rows give two fields of
      // six. A filter that took its neighbours from the other field would differ here.
      VFrame alone(15, 6, model);
      for (int y = 0; y < 6; y++)
        for (int x = 0; x < 15; x++) {
          double p[4];
          get_pixel(input.get(), x, 2 * y + field, p);
          set_pixel(&alone, x, y, p);
        }
      auto expected = sharpened(&alone, "VALUE=\"70\"");
      for (int y = 0; y < 6; y++)
        for (int x = 0; x < 15; x++)
          for (int k = 0; k < 4; k++)
            ASSERT_EQ(component(two.get(), x, 2 * y + field, k), component(expected.get(), x, y, k));
    }
  }
}

TEST(SharpenFrames, LuminanceSwitchChangesNothingInThePicture) {
  for (int model : {BC_RGBA8888, BC_YUV161616, BC_RGB_FLOAT}) {
    auto input = pattern_frame(14, 10, model);
    auto plain = sharpened(input.get(), "VALUE=\"60\"");
    EXPECT_FALSE(plain->equals(input.get()));
    EXPECT_TRUE(sharpened(input.get(), "VALUE=\"60\" LUMINANCE=\"1\"")->equals(plain.get()));
  }
}

TEST(SharpenFrames, SharpnessZeroAndTinyFrames) {
  for (int model : {BC_RGBA8888, BC_YUVA16161616, BC_RGBA_FLOAT}) {
    auto input = pattern_frame(10, 6, model);
    // At sharpness 0 pos is 8 i and neg is 0, so the kernel reduces to (8 i + 4) >> 3 = i. Leaving
    // VALUE out must give the same unchanged picture.
    EXPECT_TRUE(sharpened(input.get(), "VALUE=\"0\"")->equals(input.get()));
    EXPECT_TRUE(sharpened(input.get(), "")->equals(input.get()));
    for (int w : {1, 2})
      for (int h : {1, 2, 5}) {
        // A frame one or two pixels wide has no pixel with a neighbour on both sides, so even full
        // sharpness leaves it as it was, whatever its height.
        auto tiny = pattern_frame(w, h, model);
        EXPECT_TRUE(sharpened(tiny.get(), "VALUE=\"100\"")->equals(tiny.get())) << w << "x" << h;
      }
  }
}

TEST(SharpenFrames, WiderFrameLater) {
  TestHost host;
  host.set_processors(3);
  host.create(new_plugin);
  host.add_keyframe(0, keyframe("VALUE=\"60\" INTERLACE=\"1\"").c_str());
  auto small = pattern_frame(64, 32, BC_RGBA_FLOAT);
  host.set_input(small.get());
  VFrame small_out(64, 32, BC_RGBA_FLOAT);
  host.process(&small_out, 0);
  auto wide = pattern_frame(1920, 40, BC_RGBA_FLOAT);
  // The same plug-in now gets rows thirty times as wide, so the row rings sized for 64 pixels have
  // to grow before the engines start. The closing check only asks that the picture changed;
  // overrunning a ring that was not grown would show as a crash or under a memory checker.
  host.set_input(wide.get());
  VFrame wide_out(1920, 40, BC_RGBA_FLOAT);
  host.process(&wide_out, 0);
  EXPECT_FALSE(wide_out.equals(wide.get()));
}

// -- the vector filter against the per-pixel filter ------------------------------

// Random samples: every byte value as likely (8-bit models), every 16-bit
// value as likely (16-bit models), floats spread
// over -1 .. 2 with a few exact steps among them (float models).
std::unique_ptr<VFrame> random_frame(int w, int h, int model, uint32_t seed) {
  auto frame = std::make_unique<VFrame>(w, h, model);
  // The standard fixes the output of mt19937 for a given seed, so a failing size can be reproduced
  // from the seed alone.
  std::mt19937 random(seed);
  const int n = KT_CModels::components(model);
  for (int y = 0; y < h; y++) {
    unsigned char* row = frame->get_row(y);
    for (int i = 0; i < w * n; i++) {
      // Three samples in four are steps of 1/10000 from -1 to 2, and the rest are 0, 0.25, 0.5,
      // 0.75 or 1. Float models are sorted out first, and two bytes per component then marks the
      // 16-bit ones.
      if (KT_CModels::is_float(model))
        ((float*)row)[i] = random() % 4 ? (float)(random() % 30001) / 10000.0f - 1.0f
                                        : (float)(random() % 5) * 0.25f;
      else if (KT_CModels::calculate_pixelsize(model) / n == 2)
        ((uint16_t*)row)[i] = (uint16_t)random();
      else
        row[i] = (unsigned char)random();
    }
  }
  return frame;
}

// One plug-in instance at a setting, with the vector filter or without it.
struct Sharpener {
  // The filter choice and the keyframe are set once here, so a different setting needs another
  // Sharpener. Calls on one object share its engines and row rings, which lets the tests run
  // frames of changing size through the same instance.
  Sharpener(const std::string& attributes, int use_vector, int processors = 1) {
    host.set_processors(processors);
    SharpenMain* sharpen = static_cast<SharpenMain*>(host.create(new_plugin));
    sharpen->use_vector = use_vector;
    host.add_keyframe(0, keyframe(attributes).c_str());
  }
  std::unique_ptr<VFrame> operator()(const VFrame* input) {
    host.set_input(input);
    auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
    host.process(out.get(), 0);
    return out;
  }
  // Public because the in-place test calls process_realtime on it directly.
  TestHost host;
};

const int kVectorModels[] = {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT,
                             BC_RGBA_FLOAT, BC_RGB161616, BC_RGBA16161616};

// Every width from 1 to 70 pixels (the vector steps are 8 to 64
// components), fields of one to four rows, by the widest vector filter and
// the 256-bit one, at settings on both sides of the
// 16-bit limit of the 8-bit vector filter (sharpness 96 and 97) and the
// horizontal and interlace switches.
TEST(SharpenVector, SameAsPerPixelAtEveryWidth) {
  // At sharpness 96 the largest pos entry is 200 * 255 = 51000, which fits 16 bits; at 97 it is
  // 800 * 255 / 3 = 68000, which does not. Sharpness 92 with the horizontal switch halves 8 to 4
  // and so has the same factor of 200 as 96.
  const char* settings[] = {"VALUE=\"50\"",
                            "VALUE=\"13.5\" HORIZONTAL=\"1\"",
                            "VALUE=\"96\"",
                            "VALUE=\"97\"",
                            "VALUE=\"92\" HORIZONTAL=\"1\"",
                            "VALUE=\"100\"",
                            "VALUE=\"71\" INTERLACE=\"1\"",
                            "VALUE=\"33\" INTERLACE=\"1\" HORIZONTAL=\"1\""};
  for (int model : kVectorModels)
    for (const char* setting : settings) {
      // Made outside the size loops, so each instance meets widths from 1 up to 70 and has to grow
      // its rows along the way.
      Sharpener widest(setting, 1), lanes(setting, 2), pixel(setting, 0);
      for (int w = 1; w <= 70; w++)
        for (int h : {1, 3, 8}) {
          // The seed differs for every size, since h stays below 131.
          auto input = random_frame(w, h, model, (uint32_t)(w * 131 + h));
          auto expected = pixel(input.get());
          ASSERT_TRUE(widest(input.get())->equals(expected.get()))
              << KT_CModels::name(model) << " " << setting << " " << w << "x" << h;
          ASSERT_TRUE(lanes(input.get())->equals(expected.get()))
              << KT_CModels::name(model) << " " << setting << " " << w << "x" << h << " 256-bit";
        }
    }
}

// Every sharpness from 0 to 100 in whole steps, with and without the
// horizontal switch, over a frame whose middle row runs through every 8-bit
// value in every component, its neighbours random.
TEST(SharpenVector, EveryEightBitValueAtEverySharpness) {
  for (int model : {BC_RGBA8888, BC_YUV888}) {
    const int n = KT_CModels::components(model);
    auto input = random_frame(259, 3, model, 7);
    unsigned char* middle = input->get_row(1);
    // Each component starts a part of the range further on: 0, 64, 128 and 192 for four
    // components, 0, 85 and 170 for three. The cast wraps at 256. Pixels 1 to 257 are filtered,
    // 257 in a row, so every component meets all 256 values away from the kept borders.
    for (int i = 0; i < 259 * n; i++) middle[i] = (unsigned char)(i / n + 256 * (i % n) / n);
    for (int sharpness = 0; sharpness <= 100; sharpness++)
      for (int horizontal : {0, 1}) {
        const std::string setting = "VALUE=\"" + std::to_string(sharpness) + "\" HORIZONTAL=\"" +
                                    std::to_string(horizontal) + "\"";
        auto expected = Sharpener(setting, 0)(input.get());
        for (int use_vector : {1, 2})
          ASSERT_TRUE(Sharpener(setting, use_vector)(input.get())->equals(expected.get()))
              << KT_CModels::name(model) << " " << setting << " vector " << use_vector;
      }
  }
}

// Eight processors (two engines, one per field of an interlaced frame) give
// the one-processor result, in place and into another frame, on short frames
// and tall ones.
TEST(SharpenVector, ProcessorsAndFramesInPlace) {
  for (int model : {BC_RGBA8888, BC_YUV888, BC_RGB_FLOAT, BC_RGBA16161616})
    for (const char* setting : {"VALUE=\"60\"", "VALUE=\"45\" INTERLACE=\"1\""})
      for (int use_vector : {1, 2, 0}) {
        Sharpener one(setting, use_vector, 1), eight(setting, use_vector, 8);
        // Odd heights split into uneven fields: 5 gives three rows and two, so only one field has
        // a row to filter, and 17 gives nine and eight. At height 3 an interlaced frame has
        // nothing to filter at all.
        for (int h : {3, 5, 9, 12, 17, 100}) {
          auto input = random_frame(37, h, model, (uint32_t)h);
          auto expected = one(input.get());
          ASSERT_TRUE(eight(input.get())->equals(expected.get()))
              << KT_CModels::name(model) << " " << setting << " " << h;
          // In place: the frame is both the input and the output.
          for (Sharpener* sharpener : {&one, &eight}) {
            // A fresh copy for each run, because the filter overwrites it. In place, the row above
            // has already been replaced by its result when a row is filtered, so the engine must
            // use the values kept in its row ring; reading the frame again would give a different
            // picture.
            VFrame frame(37, h, model);
            frame.copy_from(input.get());
            sharpener->host.process_realtime(&frame, &frame);
            ASSERT_TRUE(frame.equals(expected.get()))
                << "in place " << KT_CModels::name(model) << " " << setting << " " << h
                << (sharpener == &one ? " one" : " eight");
          }
        }
      }
}

// -- settings ---------------------------------------------------------------------

class SharpenSettings : public ::testing::Test {
 protected:
  // Runs before each test, so every settings test starts from a newly made plug-in.
  void SetUp() override { sharpen = static_cast<SharpenMain*>(host.create(new_plugin)); }
  TestHost host;
  SharpenMain* sharpen = nullptr;
};

TEST_F(SharpenSettings, KeyframesAreHeldToTheRange) {
  KeyFrame* k = host.add_keyframe(0, "");
  sharpen->config.sharpness = 12.5f;
  sharpen->config.horizontal = 1;
  // All four attributes are written, including the switches that are off, and the comparison
  // covers the exact text down to the closing newline.
  sharpen->save_data(k);
  EXPECT_STREQ(k->get_data(),
               "<SHARPNESS VALUE=\"12.5\" INTERLACE=\"0\" HORIZONTAL=\"1\" LUMINANCE=\"0\">"
               "</SHARPNESS>\n");
  // Out-of-range values go to the nearer end, infinity included, and a value that is no number
  // becomes 0.
  struct {
    const char* value;
    float sharpness;
  } cases[] = {{"150", 100}, {"-5", 0}, {"nan", 0}, {"inf", 100}, {"42.25", 42.25f}};
  for (const auto& c : cases) {
    k->set_data(keyframe(std::string("VALUE=\"") + c.value + "\"").c_str());
    sharpen->read_data(k);
    EXPECT_EQ(sharpen->config.sharpness, c.sharpness) << c.value;
  }
  // Between keyframes the sharpness is not rounded.
  host.add_keyframe(10, keyframe("VALUE=\"15\" INTERLACE=\"1\"").c_str());
  // The loop above left 42.25 in this keyframe, so it is set back to 10 before interpolating.
  // Frame 3 of 10 then gives 10 + 0.3 * 5 = 11.5. The interlace switch is not blended: it comes
  // from the earlier keyframe, where it is off.
  k->set_data(keyframe("VALUE=\"10\"").c_str());
  auto input = pattern_frame(4, 4, BC_RGB888);
  host.set_input(input.get());
  VFrame out(4, 4, BC_RGB888);
  host.process(&out, 3);
  EXPECT_FLOAT_EQ(sharpen->config.sharpness, 11.5f);
  EXPECT_EQ(sharpen->config.interlace, 0);
}

TEST_F(SharpenSettings, SetByNameAndDescribe) {
  std::string error;
  ASSERT_EQ(sharpen->set_param("sharpness", "37.5", error), 0);
  EXPECT_EQ(sharpen->config.sharpness, 37.5f);
  PluginParamSet set;
  sharpen->describe_params(set);
  // An assertion rather than an expectation, because the next line indexes the list.
  ASSERT_EQ(set.params.size(), 4u);
  EXPECT_EQ(set.params[0].value, "37.5");
  struct {
    const char* value;
    float sharpness;
  } values[] = {{"150", 100}, {"-5", 0}, {"nan", 0}, {"abc", 0}, {"99.99", 99.99f}};
  // The same limits hold when a value is set by name, text that is no number gives 0, and 99.99 is
  // kept without rounding up to 100.
  for (const auto& c : values) {
    sharpen->set_param("sharpness", c.value, error);
    EXPECT_EQ(sharpen->config.sharpness, c.sharpness) << c.value;
  }
  ASSERT_EQ(sharpen->set_param("luminance", "yes", error), 0);
  EXPECT_EQ(sharpen->config.luminance, 1);
  // The word False with a capital counts as on, while off in lower case turns a switch off below.
  ASSERT_EQ(sharpen->set_param("interlace", "False", error), 0);
  EXPECT_EQ(sharpen->config.interlace, 1);
  ASSERT_EQ(sharpen->set_param("horizontal", "off", error), 0);
  EXPECT_EQ(sharpen->config.horizontal, 0);
  // The two actions go through set_param like ordinary parameters, and their value is ignored.
  // This one gives sharpness 50 with the switches off; reset gives sharpness 0.
  ASSERT_EQ(sharpen->set_param("default_settings", "", error), 0);
  EXPECT_EQ(sharpen->config.sharpness, 50);
  EXPECT_EQ(sharpen->config.luminance, 0);
  EXPECT_EQ(sharpen->config.interlace, 0);
  ASSERT_EQ(sharpen->set_param("reset", "x", error), 0);
  EXPECT_EQ(sharpen->config.sharpness, 0);
  // Names are matched by case, so the capital makes this one unknown: it returns -1 and puts the
  // message in error.
  EXPECT_EQ(sharpen->set_param("Sharpness", "1", error), -1);
  EXPECT_EQ(error, "Sharpen: unknown parameter 'Sharpness'");

  // With a null translate function the labels come back as the untranslated English text.
  set = sharpen_describe(20, 1, 0, 1, nullptr);
  const char* names[] = {"sharpness", "interlace", "horizontal", "luminance"};
  const char* labels[] = {"Sharpness", "Interlace", "Horizontal only", "Luminance only"};
  const char* shown[] = {"20", "1", "0", "1"};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(set.params[i].name, names[i]);
    EXPECT_EQ(set.params[i].label, labels[i]);
    EXPECT_EQ(set.params[i].value, shown[i]);
    // The stated default of sharpness is 0, the value reset gives, not the 50 of the
    // default_settings action.
    EXPECT_EQ(set.params[i].default_value, "0");
  }
  const struct {
    const char *kind, *label, *group, *param, *hints;
  } controls[] = {
      {"slider", "Sharpness", "Sharpen", "sharpness", "decimals=0;step=1;low=Soft;high=Sharp"},
      {"checkbox", "Interlace", "Options", "interlace", ""},
      {"checkbox", "Horizontal only", "Options", "horizontal", ""},
      {"checkbox", "Luminance only", "Options", "luminance", ""},
      {"action", "Reset", "", "reset", ""},
      {"action", "Default", "", "default_settings", ""},
  };
  ASSERT_EQ(set.controls.size(), 6u);
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(set.controls[i].kind, controls[i].kind);
    EXPECT_EQ(set.controls[i].label, controls[i].label);
    EXPECT_EQ(set.controls[i].group, controls[i].group);
    // Each control drives exactly one name. For the two buttons it is the action name that
    // set_param accepts, not one of the four parameters.
    EXPECT_EQ(set.controls[i].params, std::vector<std::string>{controls[i].param});
    EXPECT_EQ(set.controls[i].hints, controls[i].hints);
  }
}

TEST_F(SharpenSettings, WindowLayoutAndButtons) {
  // The positions below are unscaled pixels, so they only hold where the toolkit's scale is 1.
  ASSERT_EQ(kt_xs(100), 100);
  SharpenWindow* window = static_cast<SharpenWindow*>(host.open_window());
  ASSERT_TRUE(window);
  // Set by name, the open window shows the whole part.
  std::string error;
  sharpen->set_param("sharpness", "37.5", error);
  EXPECT_EQ(window->get_w(), 420);
  EXPECT_EQ(window->get_h(), 190);
  // The text box and the slider work in whole numbers and drop the half; the configuration itself
  // keeps 37.5.
  EXPECT_STREQ(window->sharpen_text->get_text(), "37");
  EXPECT_EQ(window->sharpen_slider->get_value(), 37);
  EXPECT_EQ(window->sharpen_slider->get_y(), 20);
  EXPECT_EQ(window->sharpen_interlace->get_y(), 50);
  EXPECT_EQ(window->sharpen_horizontal->get_y(), 80);
  EXPECT_EQ(window->sharpen_luminance->get_y(), 110);
  EXPECT_EQ(window->bar->get_y(), 150);
  EXPECT_EQ(window->sharpen_reset->get_y(), 160);
  EXPECT_EQ(window->sharpen_default->get_y(), 160);
  // Placed from the right edge: the window width less a margin of 10 and a button width of 100.
  EXPECT_EQ(window->sharpen_default->get_x(), 420 - 10 - 100);
  EXPECT_EQ(window->sharpen_clr->get_x(), 180 + 200 + 10);

  window->sharpen_horizontal->user_toggle();
  EXPECT_EQ(sharpen->config.horizontal, 1);
  // Clear takes only the sharpness to 0 and leaves the switch just turned on. The default button
  // after it also turns the switches off.
  window->sharpen_clr->user_click();
  EXPECT_EQ(sharpen->config.sharpness, 0);
  EXPECT_EQ(sharpen->config.horizontal, 1);
  window->sharpen_default->user_click();
  EXPECT_EQ(sharpen->config.sharpness, 50);
  EXPECT_EQ(sharpen->config.horizontal, 0);
  EXPECT_EQ(window->sharpen_slider->get_value(), 50);
  // Typed text is held to 100 like any other value, and the slider follows it.
  window->sharpen_text->user_type("250");
  EXPECT_EQ(sharpen->config.sharpness, 100);
  EXPECT_EQ(window->sharpen_slider->get_value(), 100);
  window->sharpen_reset->user_click();
  EXPECT_EQ(sharpen->config.sharpness, 0);

  // update_gui writes the widgets even when the configuration did not change.
  host.add_keyframe(0, keyframe("VALUE=\"0\"").c_str());
  // Moves only the widget, not the configuration, which is still 0 from the reset and equal to the
  // keyframe. The 66 can go away only if update_gui writes without first looking for a change.
  window->sharpen_slider->update((int64)66);
  sharpen->update_gui();
  EXPECT_EQ(window->sharpen_slider->get_value(), 0);
}

}  // namespace
