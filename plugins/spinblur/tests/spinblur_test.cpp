#include "spinblur.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

const int kModels[] = {BC_RGB888,   BC_RGBA8888,  BC_RGB161616,    BC_RGBA16161616, BC_YUV888,
                       BC_YUVA8888, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT,    BC_RGBA_FLOAT};

// The vector forms' use_vector: the highest the processor runs, and no
// higher than the 256-bit form (the 256-bit form itself wherever the
// processor has AVX2, AVX-512 or not).
const int kVectorTiers[] = {1, 2};

std::string keyframe(const std::string& attributes) {
  return "<SPINBLUR " + attributes + "></SPINBLUR>";
}

std::unique_ptr<VFrame> blurred(const VFrame* input, const std::string& attributes,
                                int processors = 1, int opengl = 0) {
  TestHost host;
  host.set_processors(processors);
  host.set_opengl(opengl);
  host.create(new_plugin);
  host.add_keyframe(0, keyframe(attributes).c_str());
  host.set_input(input);
  auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
  host.process(out.get(), 0);
  return out;
}

double component(const VFrame* frame, int x, int y, int c) {
  double p[4] = {0, 0, 0, 0};
  get_pixel(frame, x, y, p);
  return p[c];
}

TEST(SpinBlurFrames, FlatAreasAndTheFixedPointReciprocal) {
  struct Case {
    int steps;
    double value, expected;
  } cases[] = {{3, 255, 254}, {10, 200, 199}, {16, 200, 200}};
  for (const Case& c : cases) {
    const double v[3] = {c.value, c.value, c.value};
    auto input = solid_frame(20, 20, BC_RGB888, v);
    // The centre pixel's samples are all the centre pixel itself.
    auto out = blurred(input.get(), "STEPS=\"" + std::to_string(c.steps) + "\" ANGLE=\"40\"");
    EXPECT_EQ(component(out.get(), 10, 10, 0), c.expected) << c.steps;
  }
}

TEST(SpinBlurFrames, ResetSamplesTruncatedPositions) {
  // Each row its own value: which row a sample came from shows in the output.
  const int w = 20, h = 20;
  VFrame input(w, h, BC_RGB888);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double v[3] = {(double)(10 * y), (double)x, 0};
      set_pixel(&input, x, y, v);
    }
  auto out = blurred(&input, "X=\"50\" Y=\"50\" STEPS=\"1\" ANGLE=\"0\"");
  // Centre (10, 10); at dx 4, dy 1 the row product comes out just below 1.
  EXPECT_EQ(component(out.get(), 14, 11, 0), 100);
  // On the axes the positions are exact.
  EXPECT_EQ(component(out.get(), 10, 15, 0), 150);
  EXPECT_EQ(component(out.get(), 16, 10, 1), 16);
}

TEST(SpinBlurFrames, HalfTurnTurnsThePictureAboutTheCentre) {
  // One step, angle 360: the sample lies half a turn behind, the point
  // mirrored through the centre.
  const int w = 21, h = 21;
  VFrame input(w, h, BC_RGB888);
  fill_pattern(&input, 4);
  auto out = blurred(&input, "X=\"50\" Y=\"50\" STEPS=\"1\" ANGLE=\"360\"");
  // Centre (10, 10): (10 + 3, 10 + 5) takes its sample near (10 - 3, 10 - 5).
  const int sx = 7, sy = 5;
  bool near = false;
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -1; dx <= 1; dx++)
      near |= component(out.get(), 13, 15, 0) == component(&input, sx + dx, sy + dy, 0) &&
              component(out.get(), 13, 15, 1) == component(&input, sx + dx, sy + dy, 1);
  EXPECT_TRUE(near);
}

// Neutral chroma in, a wide arc about the corner: most samples of the far
// pixels fall outside.  Outside samples count as chroma 128, so U and V come
// out as 128 x n x (65536 / n) / 65536 whatever falls where: 127 at 10
// steps, 128 at 16; luma darkens.
TEST(SpinBlurFrames, SamplesOutsideCountAsNeutralChroma) {
  struct Case {
    int model, steps;
    double centre, expected;
  } cases[] = {{BC_YUV888, 10, 128, 127},
               {BC_YUV888, 16, 128, 128},
               {BC_YUVA16161616, 10, 32768, 32765},
               {BC_YUVA16161616, 16, 32768, 32768}};
  for (const Case& c : cases) {
    const double v[4] = {c.model == BC_YUV888 ? 200.0 : 51400.0, c.centre, c.centre, 0};
    auto input = solid_frame(16, 16, c.model, v);
    auto out = blurred(input.get(),
                       "X=\"0\" Y=\"0\" ANGLE=\"360\" STEPS=\"" + std::to_string(c.steps) + "\"");
    SCOPED_TRACE(std::to_string(c.model) + " steps " + std::to_string(c.steps));
    EXPECT_EQ(component(out.get(), 15, 15, 1), c.expected);
    EXPECT_EQ(component(out.get(), 15, 15, 2), c.expected);
    EXPECT_LT(component(out.get(), 15, 15, 0), v[0] * 0.75);
  }
}

TEST(SpinBlurFrames, SwitchesOffOpenGlAndOtherFramesLeaveTheInput) {
  for (int model : kModels) {
    VFrame input(23, 17, model);
    fill_pattern(&input, 6);
    EXPECT_EQ(max_difference(blurred(&input, "R=\"0\" G=\"0\" B=\"0\" A=\"0\"").get(), &input), 0)
        << model;
    EXPECT_EQ(max_difference(blurred(&input, "ANGLE=\"90\"", 1, 1).get(), &input), 0) << model;
  }
}

TEST(SpinBlurFrames, StepsFromKeyframesAreHeld) {
  VFrame input(24, 18, BC_RGBA8888);
  fill_pattern(&input, 8);
  // Steps 0 and below render one step; far above renders 100.
  EXPECT_EQ(max_difference(blurred(&input, "STEPS=\"0\" ANGLE=\"50\"").get(),
                           blurred(&input, "STEPS=\"1\" ANGLE=\"50\"").get()),
            0);
  EXPECT_EQ(max_difference(blurred(&input, "STEPS=\"-9\" ANGLE=\"50\"").get(),
                           blurred(&input, "STEPS=\"1\" ANGLE=\"50\"").get()),
            0);
  EXPECT_EQ(max_difference(blurred(&input, "STEPS=\"2147483647\" ANGLE=\"50\"").get(),
                           blurred(&input, "STEPS=\"100\" ANGLE=\"50\"").get()),
            0);
  for (const char* text : {"X=\"2147483647\" Y=\"-2147483648\"", "ANGLE=\"-2147483648\"",
                           "X=\"-2147483648\" STEPS=\"2147483647\" ANGLE=\"2147483647\""}) {
    auto out = blurred(&input, text);
    EXPECT_GE(component(out.get(), 0, 0, 0), 0);
  }
}

TEST(SpinBlurFrames, OneAndNineWorkersAgree) {
  for (int model : kModels) {
    VFrame input(37, 29, model);
    fill_pattern(&input, 2);
    const std::string text = "X=\"30\" Y=\"70\" STEPS=\"7\" ANGLE=\"45\"";
    EXPECT_EQ(max_difference(blurred(&input, text, 0).get(), blurred(&input, text, 8).get()), 0)
        << model;
  }
}

// Float samples far from 0..1 as well: sums of them overflow, lose the
// small ones, turn to no number.
const float kFar[] = {0.0f, -0.0f, 1.0f, 0.1f, 1e-40f, 1e30f, -1e30f, 3.4e38f,
                      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN(), -0.05f};
constexpr int kFarCount = sizeof(kFar) / sizeof(kFar[0]);

// The row bytes of two frames of one size and model that differ (no
// number equal to itself included), or -1.
int first_different_row(const VFrame* a, const VFrame* b) {
  const size_t bytes = (size_t)a->get_w() * KT_CModels::calculate_pixelsize(a->get_color_model());
  for (int y = 0; y < a->get_h(); y++)
    if (memcmp(const_cast<VFrame*>(a)->get_rows()[y], const_cast<VFrame*>(b)->get_rows()[y], bytes))
      return y;
  return -1;
}

// The eight-pixel form against the per-pixel one, byte for byte: widths
// about the block of eight, padded rows, centres inside and out, angles
// whose samples land on whole-number offsets (0, quarter and half turns,
// where the two sines must agree exactly), step counts from 1 to 100.
TEST(SpinBlurFrames, VectorFormGivesThePerPixelBytes) {
  struct Setting {
    int x, y, steps, angle;
  } settings[] = {{50, 50, 10, 33}, {50, 50, 1, 0},    {50, 50, 8, 0},     {0, 0, 16, 360},
                  {30, 70, 7, 45},  {-200, 50, 11, 90}, {120, -40, 100, 359}, {50, 50, 4, 180},
                  {100, 100, 2, -90}, {50, 0, 3, 720},  {50, 50, 9, 2147483647}};
  const int widths[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 33};
  for (int model : kModels) {
    const bool is_float = model == BC_RGB_FLOAT || model == BC_RGBA_FLOAT;
    for (int w : widths)
      for (int padding : {0, 20}) {
        const int h = 3 + w % 4;
        const long packed = (long)w * KT_CModels::calculate_pixelsize(model);
        VFrame input(w, h, model, padding ? packed + padding : -1);
        fill_noise(&input, (uint32_t)(w * 17 + model + padding), is_float ? kFar : nullptr,
                   kFarCount, 3);
        for (const Setting& s : settings) {
          SpinBlurConfig config;
          config.X = s.x, config.Y = s.y, config.STEPS = s.steps, config.ANGLE = s.angle;
          VFrame reference(w, h, model);
          spinblur_render(&input, &reference, config, 0, h, 0);
          for (int tier : kVectorTiers) {
            VFrame vector(w, h, model);
            spinblur_render(&input, &vector, config, 0, h, tier);
            EXPECT_EQ(first_different_row(&vector, &reference), -1)
                << "model " << model << " width " << w << " padding " << padding << " centre "
                << s.x << ", " << s.y << " steps " << s.steps << " angle " << s.angle << " tier "
                << tier;
          }
        }
      }
  }
}

// Rows of 1920 pixels and frames of some hundred rows, the frame's centre
// in them and beside them: every block of a long row, the memo learning
// and reading them; components switched off keep the input's.
TEST(SpinBlurFrames, WideRowsGiveThePerPixelBytes) {
  struct Setting {
    int x, y, steps, angle;
    int on = 15;  // a bit for each of R, G, B, A
  } settings[] = {{50, 50, 10, 33}, {30, 300, 7, 45}, {50, 50, 10, 33, 5}, {60, 40, 12, 20, 8}};
  // A long row, and rows past the vector form's groups of rows in a band.
  const int sizes[][2] = {{1920, 3}, {70, 260}};
  for (const auto& size : sizes)
    for (int model : kModels) {
      const bool is_float = model == BC_RGB_FLOAT || model == BC_RGBA_FLOAT;
      const int w = size[0], h = size[1];
      VFrame input(w, h, model);
      fill_noise(&input, (uint32_t)model, is_float ? kFar : nullptr, kFarCount, 3);
      for (const Setting& s : settings) {
        SpinBlurConfig config;
        config.X = s.x, config.Y = s.y, config.STEPS = s.steps, config.ANGLE = s.angle;
        config.R = s.on & 1, config.G = s.on >> 1 & 1, config.B = s.on >> 2 & 1, config.A = s.on >> 3 & 1;
        VFrame reference(w, h, model);
        spinblur_render(&input, &reference, config, 0, h, 0);
        for (int tier : kVectorTiers) {
          SpinBlurMemo memo;
          memo.keep(w, h, config);
          for (int pass = 0; pass < 2; pass++) {
            VFrame vector(w, h, model);
            spinblur_render(&input, &vector, config, 0, h, tier, &memo);
            EXPECT_EQ(first_different_row(&vector, &reference), -1)
                << "model " << model << " centre " << s.x << ", " << s.y << " switches " << s.on
                << " tier " << tier << " pass " << pass;
          }
        }
      }
    }
}

// The vector form with a memo: the frame that learns the corrections and
// the frames that read them back give the per-pixel bytes, through changes
// of setting and size (each forgets what was learnt) and bands of rows
// learnt apart; a memo kept for other frames is left alone.
TEST(SpinBlurFrames, MemoOfCorrectionsGivesThePerPixelBytes) {
  struct Setting {
    int x, y, steps, angle;
  } settings[] = {{50, 50, 10, 33}, {50, 50, 100, 0}, {0, 0, 16, 360}, {30, 70, 7, 45},
                  {50, 50, 1, 0},   {-200, 50, 12, 90}, {50, 50, 10, 34}, {50, 50, 10, 33}};
  struct Size {
    int w, h;
  } sizes[] = {{33, 7}, {17, 5}};
  for (int model : {BC_RGBA8888, BC_YUV888, BC_RGB_FLOAT, BC_RGBA16161616}) {
    SpinBlurMemo memo;
    for (const Size& size : sizes) {
      const int w = size.w, h = size.h;
      VFrame input(w, h, model);
      fill_noise(&input, (uint32_t)(model + w));
      for (const Setting& s : settings) {
        SpinBlurConfig config;
        config.X = s.x, config.Y = s.y, config.STEPS = s.steps, config.ANGLE = s.angle;
        VFrame reference(w, h, model);
        spinblur_render(&input, &reference, config, 0, h, 0);
        memo.keep(w, h, config);
        // Learnt in two bands, then read back whole, then once more; then
        // the same by the other tier over what the first learnt (a form
        // relearns the rows the other kept), and back.
        const int tiers[] = {1, 1, 1, 2, 2, 2, 1, 1};
        for (int pass = 0; pass < 8; pass++) {
          VFrame out(w, h, model);
          const int tier = tiers[pass];
          if (pass == 0 || pass == 3) {
            spinblur_render(&input, &out, config, 0, 2, tier, &memo);
            spinblur_render(&input, &out, config, 2, h, tier, &memo);
          } else {
            spinblur_render(&input, &out, config, 0, h, tier, &memo);
          }
          EXPECT_EQ(first_different_row(&out, &reference), -1)
              << "model " << model << " size " << w << "x" << h << " centre " << s.x << ", "
              << s.y << " steps " << s.steps << " angle " << s.angle << " pass " << pass;
        }
      }
    }
    // The memo holds the last setting's rows; another setting renders as
    // without one.
    SpinBlurConfig other;
    other.X = 20, other.Y = 80, other.STEPS = 9, other.ANGLE = 60;
    EXPECT_FALSE(memo.fits(sizes[1].w, sizes[1].h, other));
    VFrame input(sizes[1].w, sizes[1].h, model);
    fill_noise(&input, 5);
    VFrame out(sizes[1].w, sizes[1].h, model), reference(sizes[1].w, sizes[1].h, model);
    spinblur_render(&input, &out, other, 0, sizes[1].h, 1, &memo);
    spinblur_render(&input, &reference, other, 0, sizes[1].h, 0);
    EXPECT_EQ(first_different_row(&out, &reference), -1) << model;
  }
}

// Frames of one setting after another, then of a new setting, through the
// plug-in (whose memo is kept between them): each as a fresh instance
// renders it.
TEST(SpinBlurFrames, FramesAfterASettingChangeAsFreshOnes) {
  const int w = 41, h = 23;
  VFrame input(w, h, BC_RGBA8888);
  fill_noise(&input, 11);
  TestHost host;
  host.set_processors(2);
  host.create(new_plugin);
  host.set_input(&input);
  const std::string texts[] = {"X=\"40\" Y=\"55\" STEPS=\"10\" ANGLE=\"33\"",
                               "X=\"40\" Y=\"55\" STEPS=\"10\" ANGLE=\"33\"",
                               "X=\"60\" Y=\"55\" STEPS=\"10\" ANGLE=\"33\"",
                               "X=\"60\" Y=\"55\" STEPS=\"8\" ANGLE=\"20\""};
  int position = 0;
  for (const std::string& text : texts) {
    host.add_keyframe(position, keyframe(text).c_str());
    VFrame out(w, h, BC_RGBA8888);
    host.process(&out, position);
    EXPECT_EQ(max_difference(&out, blurred(&input, text, 2).get()), 0) << text;
    position += 10;
  }
}

// Two kinds of no number, the left half of the frame one and the right half
// the other; two steps of half a turn each: a pixel's first sample lies
// across the centre, its second on itself.  Floats of 3 components keep the
// first sample's bits, floats of 4 the second's.
TEST(SpinBlurFrames, WhichNoNumberASumKeeps) {
  const uint32_t left_bits = 0x7fc00001, right_bits = 0xffc00002;
  float left, right;
  memcpy(&left, &left_bits, 4);
  memcpy(&right, &right_bits, 4);
  struct Case {
    int model, x;
    uint32_t expected;
  } cases[] = {{BC_RGB_FLOAT, 15, left_bits},
               {BC_RGB_FLOAT, 4, right_bits},
               {BC_RGBA_FLOAT, 15, right_bits},
               {BC_RGBA_FLOAT, 4, left_bits}};
  for (const Case& c : cases) {
    const int w = 20, h = 20, n = KT_CModels::components(c.model);
    VFrame input(w, h, c.model);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        for (int k = 0; k < n; k++) ((float*)input.get_rows()[y])[x * n + k] = x < 10 ? left : right;
    SpinBlurConfig config;
    config.X = 50, config.Y = 50, config.STEPS = 2, config.ANGLE = 360;
    for (int use_vector : {0, 1, 2}) {
      VFrame out(w, h, c.model);
      spinblur_render(&input, &out, config, 0, h, use_vector);
      uint32_t bits[4];
      memcpy(bits, (const float*)out.get_rows()[12] + c.x * n, 4 * n);
      for (int k = 0; k < n; k++)
        EXPECT_EQ(bits[k], c.expected) << c.model << " x " << c.x << " vector " << use_vector;
    }
    auto out = blurred(&input, "X=\"50\" Y=\"50\" STEPS=\"2\" ANGLE=\"360\"");
    uint32_t bits;
    memcpy(&bits, (const float*)out->get_rows()[12] + c.x * n, 4);
    EXPECT_EQ(bits, c.expected) << c.model << " x " << c.x;
  }
}

// Rows not evenly spaced (here in reverse order) are found through the row
// table; the bytes are the same.
TEST(SpinBlurFrames, VectorFormReadsRowsInAnyOrder) {
  for (int model : {BC_RGBA8888, BC_YUV888, BC_RGB_FLOAT}) {
    const int w = 27, h = 9;
    VFrame input(w, h, model);
    fill_noise(&input, (uint32_t)model);
    unsigned char** rows = input.get_rows();
    for (int y = 0; y < h / 2; y++) std::swap(rows[y], rows[h - 1 - y]);
    SpinBlurConfig config;
    config.X = 40, config.Y = 60, config.STEPS = 12, config.ANGLE = 70;
    VFrame reference(w, h, model);
    spinblur_render(&input, &reference, config, 0, h, 0);
    for (int tier : kVectorTiers) {
      VFrame vector(w, h, model);
      spinblur_render(&input, &vector, config, 0, h, tier);
      EXPECT_EQ(first_different_row(&vector, &reference), -1) << model << " tier " << tier;
    }
    for (int y = 0; y < h / 2; y++) std::swap(rows[y], rows[h - 1 - y]);
  }
}

TEST(SpinBlurSettings, KeyframesNamesAndDescription) {
  TestHost host;
  auto* client = static_cast<SpinBlurMain*>(host.create(new_plugin));
  KeyFrame keyframe(0, "");
  client->save_data(&keyframe);
  EXPECT_STREQ(keyframe.get_data(),
               "<SPINBLUR X=\"50\" Y=\"50\" ANGLE=\"33\" STEPS=\"10\" R=\"1\" G=\"1\" B=\"1\" "
               "A=\"1\"></SPINBLUR>\n");
  std::string error;
  struct Case {
    const char* name;
    const char* value;
    int SpinBlurConfig::*field;
    int expected;
  } cases[] = {{"steps", "250", &SpinBlurConfig::STEPS, 100}, {"x", "-3", &SpinBlurConfig::X, 0},
               {"x", "abc", &SpinBlurConfig::X, 0},         {"angle", "12.9", &SpinBlurConfig::ANGLE, 12},
               {"angle", "nan", &SpinBlurConfig::ANGLE, 0},  {"r", "False", &SpinBlurConfig::R, 1},
               {"g", "", &SpinBlurConfig::G, 0},             {"b", "00", &SpinBlurConfig::B, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(client->set_param(c.name, c.value, error), 0);
    EXPECT_EQ(client->config.*c.field, c.expected) << c.name << "=" << c.value;
  }
  SpinBlurConfig before;
  before.copy_from(client->config);
  EXPECT_EQ(client->set_param("z", "1", error), -1);
  EXPECT_EQ(error, "Radial Blur: unknown parameter 'z'");
  EXPECT_TRUE(client->config.equivalent(before));
  EXPECT_EQ(client->set_param("reset", "9", error), 0);
  EXPECT_EQ(client->config.STEPS, 1);
  EXPECT_EQ(client->config.ANGLE, 0);
  EXPECT_EQ(client->set_param("default_settings", "", error), 0);
  EXPECT_EQ(client->config.STEPS, 10);
  EXPECT_EQ(client->config.ANGLE, 33);
  PluginParamSet set = spinblur_describe(1, 2, 3, 4, 1, 1, 1, 0, 1, nullptr);
  ASSERT_EQ(set.params.size(), 8u);
  EXPECT_EQ(set.params[2].name, "angle");
  EXPECT_EQ(set.params[2].default_value, "0");
  EXPECT_EQ(set.params[3].default_value, "1");
  EXPECT_EQ(set.params[4].label, "Luma");
  EXPECT_EQ(set.params[7].value, "0");
  EXPECT_EQ(set.controls[2].group, "Blur");
}

TEST(SpinBlurWindow, BoxesHoldTheirRanges) {
  TestHost host;
  auto* client = static_cast<SpinBlurMain*>(host.create(new_plugin));
  auto* window = static_cast<SpinBlurWindow*>(host.open_window());
  EXPECT_EQ(window->get_w(), kt_xs(420));
  EXPECT_EQ(window->get_h(), kt_ys(230));
  window->texts[2]->user_type("500");
  EXPECT_EQ(client->config.ANGLE, 360);
  EXPECT_EQ(window->sliders[2]->get_value(), 360);
  window->texts[3]->user_type("-5");
  EXPECT_EQ(client->config.STEPS, 1);
  window->clears[2]->user_click();
  EXPECT_EQ(client->config.ANGLE, 0);
  window->sliders[0]->user_move(20);
  EXPECT_EQ(client->config.X, 20);
  window->clears[0]->user_click();
  EXPECT_EQ(client->config.X, 50);
}

}  // namespace
