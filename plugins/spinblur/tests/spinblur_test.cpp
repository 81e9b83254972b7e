#include "spinblur.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

const int kModels[] = {BC_RGB888,   BC_RGBA8888,  BC_RGB161616,    BC_RGBA16161616, BC_YUV888,
                       BC_YUVA8888, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT,    BC_RGBA_FLOAT};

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
