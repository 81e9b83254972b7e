/*
 * Checks the streak blur at three levels: the offset arithmetic by itself, whole frames rendered
 * through a test host, and the settings as they pass through keyframes, named parameters and the
 * window. Most frame tests go through blurred(), which builds a new host and plugin for one
 * render, so nothing carries over between two results that are compared. Expected integer pixels
 * follow fixed-point arithmetic, a sum times 65536 / steps shifted down by 16, which is why those
 * checks ask for equality and not closeness.
 */
#include "streakblur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"

// Defined by the plugin that is linked in. Plugins export their factory under this same name, so
// one test program can hold just one of them.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Integer RGB and YUV at 8 and 16 bits, each with and without alpha, and float RGB likewise. A
// model added here is picked up by the pass-through and the worker tests.
const int kModels[] = {BC_RGB888,   BC_RGBA8888,  BC_RGB161616,    BC_RGBA16161616, BC_YUV888,
                       BC_YUVA8888, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT,    BC_RGBA_FLOAT};

// The attributes go in as they stand, so callers write the quotes themselves. A setting left out
// keeps the value the plugin already has, which in a new plugin is its default.
std::string keyframe(const std::string& attributes) {
  return "<STREAKBLUR " + attributes + "></STREAKBLUR>";
}

// The output takes its size and color model from the input. Host and plugin die on return and the
// caller owns the frame, so two calls with the same arguments are independent renders.
std::unique_ptr<VFrame> blurred(const VFrame* input, const std::string& attributes,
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

// c must lie in 0..3. The zeroes make a component that get_pixel does not write read as 0 instead
// of as stack garbage.
double component(const VFrame* frame, int x, int y, int c) {
  double p[4] = {0, 0, 0, 0};
  get_pixel(frame, x, y, p);
  return p[c];
}

// The channel switches keep what the constructor gives them; the offset arithmetic is tested
// through radius, angle and steps alone.
StreakBlurConfig config_of(int radius, int angle, int steps) {
  StreakBlurConfig c;
  c.radius = radius;
  c.angle = angle;
  c.steps = steps;
  return c;
}

// The length is a percentage of the shorter side: 480 * 10 / 100 = 48. Step i of n sits at (i / n
// - 1/2) of the offset, truncated toward zero: step 1 of 10 gives -0.4 * 48 = -19.2, so -19, and
// step 9 gives 19. The steps therefore run from -24 to just short of +24.
TEST(StreakBlurTables, LengthAndShiftsOfTheWorkedExample) {
  const StreakBlurOffsets o = streakblur_offsets(config_of(10, 0, 10), 640, 480);
  EXPECT_EQ(o.length, 48);
  EXPECT_EQ(o.dx, 48);
  EXPECT_EQ(o.dy, 0);
  const int expected[10] = {-24, -19, -14, -9, -4, 0, 4, 9, 14, 19};
  for (int i = 0; i < 10; i++) EXPECT_EQ(streakblur_step_shift(i, 10, o.dx), expected[i]) << i;
  const StreakBlurOffsets a30 = streakblur_offsets(config_of(10, 30, 10), 640, 480);
  // 48 * cos 30 = 41.57 is truncated to 41, not rounded to 42; 48 * sin 30 is 24.
  EXPECT_EQ(a30.dx, 41);
  EXPECT_EQ(a30.dy, 24);
}

// A half turn must give +48, not -48: the steps are not symmetric about 0, so a negated offset
// would sample other pixels. The zero components must be exact as well, with no residue from a
// sine or cosine that is merely close to 0.
TEST(StreakBlurTables, HalfTurnsAndQuarterTurnsAreExact) {
  struct Case {
    int angle, dx, dy;
  } cases[] = {{0, 48, 0}, {180, 48, 0}, {-180, 48, 0}, {90, 0, 48}, {270, 0, 48}, {-90, 0, 48}};
  for (const Case& c : cases) {
    const StreakBlurOffsets o = streakblur_offsets(config_of(10, c.angle, 10), 640, 480);
    EXPECT_EQ(o.dx, c.dx) << c.angle;
    EXPECT_EQ(o.dy, c.dy) << c.angle;
  }
  // Four steps: -1/2, -1/4, 0, 1/4 of the offset.
  const int quarter[4] = {-50, -25, 0, 25};
  for (int i = 0; i < 4; i++) EXPECT_EQ(streakblur_step_shift(i, 4, 100), quarter[i]);
}

// The bound, 1080 * 1000000 / 100 = 10800000, is the length a radius of 1000000 would give, and it
// fits an int with room to spare. Values are widened to long long before abs, because the absolute
// value of INT_MIN does not fit an int.
TEST(StreakBlurTables, FarKeyframeValuesGiveFiniteOffsets) {
  for (int radius : {INT_MAX, INT_MIN, 2000000000}) {
    for (int angle : {INT_MIN, INT_MAX, 45}) {
      const StreakBlurOffsets o = streakblur_offsets(config_of(radius, angle, 10), 1920, 1080);
      EXPECT_LE(std::abs((long long)o.length), 1080LL * 1000000 / 100);
      EXPECT_LE(std::abs((long long)o.dx), std::abs((long long)o.length));
    }
  }
}

// The reciprocal of 10 steps is 65536 / 10 = 6553, cut down from 6553.6, so ten equal samples do
// not quite add up to themselves: 255 * 10 * 6553 >> 16 is 254, and 65535 becomes 65529. These
// losses are part of the expected output; a rounded or true division would fail here.
TEST(StreakBlurFrames, FlatAreasDarkenByTheFixedPointReciprocal) {
  struct Case {
    int model;
    double value, expected;
  } cases[] = {{BC_RGB888, 255, 254}, {BC_RGBA16161616, 65535, 65529}};
  for (const Case& c : cases) {
    const double v[4] = {c.value, c.value, c.value, c.value};
    auto input = solid_frame(32, 16, c.model, v);
    auto out = blurred(input.get(), "RADIUS=\"10\" STEPS=\"10\"");
    for (int k = 0; k < KT_CModels::components(c.model); k++)
      EXPECT_EQ(component(out.get(), 5, 5, k), c.expected) << c.model;
  }
  const double one[4] = {1, 1, 1, 1};
  auto input = solid_frame(32, 16, BC_RGB_FLOAT, one);
  auto out = blurred(input.get(), "RADIUS=\"10\" STEPS=\"10\"");
  // Float frames use the same cut reciprocal, 65530 / 65536 = 0.999908, but no final shift, so the
  // result is not truncated to a whole step.
  EXPECT_FLOAT_EQ((float)component(out.get(), 3, 3, 0), 6553.0f / 65536.0f * 10);
  EXPECT_NEAR(component(out.get(), 3, 3, 0), 0.99991, 0.00001);
}

// The average of a row along x, edge pixels repeated, reckoned directly.
TEST(StreakBlurFrames, RowsAverageTheClampedShiftsOfTheirOwnRow) {
  // The height is the shorter side and sets the length even though the blur runs along x.
  const int w = 40, h = 10;
  VFrame input(w, h, BC_RGBA8888);
  fill_pattern(&input, 7);
  auto out = blurred(&input, "RADIUS=\"50\" ANGLE=\"0\" STEPS=\"4\"");
  // Length min(40, 10) x 50 / 100 = 5; shifts trunc(f x 5): -2, -1, 0, 1.
  const int shifts[4] = {-2, -1, 0, 1};
  for (int y = 0; y < h; y += 3)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 4; c++) {
        // Each shifted column is clamped to the row on its own, so at x = 0 the shifts -2, -1 and
        // 0 all read pixel 0 and it counts three times. 16384 is 65536 / 4, applied once to the
        // sum: dividing each sample first would lose more low bits.
        long sum = 0;
        for (int s : shifts) sum += (long)component(&input, std::clamp(x + s, 0, w - 1), y, c);
        EXPECT_EQ(component(out.get(), x, y, c), (double)((sum * 16384) >> 16)) << x << "," << y;
      }
}

// Checks on pixels what the table test checks on offsets. The last comparison guards the others:
// without it, a blur that ignored the angle would pass.
TEST(StreakBlurFrames, HalfAndQuarterTurnsRenderAlike) {
  VFrame input(36, 28, BC_RGBA8888);
  fill_pattern(&input, 12);
  auto zero = blurred(&input, "RADIUS=\"40\" ANGLE=\"0\" STEPS=\"6\"");
  auto half = blurred(&input, "RADIUS=\"40\" ANGLE=\"180\" STEPS=\"6\"");
  auto quarter = blurred(&input, "RADIUS=\"40\" ANGLE=\"90\" STEPS=\"6\"");
  EXPECT_EQ(max_difference(zero.get(), half.get()), 0);
  EXPECT_EQ(max_difference(quarter.get(), blurred(&input, "RADIUS=\"40\" ANGLE=\"270\" STEPS=\"6\"").get()), 0);
  EXPECT_EQ(max_difference(quarter.get(), blurred(&input, "RADIUS=\"40\" ANGLE=\"-90\" STEPS=\"6\"").get()), 0);
  EXPECT_GT(max_difference(zero.get(), quarter.get()), 0);
}

// By the step rule a lone step would sit at -1/2 of the offset and move the picture by about three
// pixels here, so a count of one has to mean a plain copy. Zero and negative counts read from a
// keyframe must end the same way, without a division by zero.
TEST(StreakBlurFrames, OneStepStepsZeroAndOtherModelsLeaveTheInput) {
  for (int model : kModels) {
    SCOPED_TRACE(model);
    VFrame input(33, 17, model);
    fill_pattern(&input, 3);
    EXPECT_EQ(max_difference(blurred(&input, "RADIUS=\"40\" STEPS=\"1\"").get(), &input), 0);
    EXPECT_EQ(max_difference(blurred(&input, "RADIUS=\"40\" STEPS=\"0\"").get(), &input), 0);
    EXPECT_EQ(max_difference(blurred(&input, "RADIUS=\"40\" STEPS=\"-5\"").get(), &input), 0);
  }
}

// A channel that is off must equal the input, and green must equal the green of a render with all
// channels on, so switching one channel off does not disturb another.
TEST(StreakBlurFrames, SwitchedOffChannelsAreCopied) {
  VFrame input(30, 20, BC_RGBA8888);
  fill_pattern(&input, 5);
  auto out = blurred(&input, "RADIUS=\"30\" STEPS=\"7\" R=\"0\" A=\"0\"");
  auto all = blurred(&input, "RADIUS=\"30\" STEPS=\"7\"");
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 30; x++) {
      EXPECT_EQ(component(out.get(), x, y, 0), component(&input, x, y, 0));
      EXPECT_EQ(component(out.get(), x, y, 3), component(&input, x, y, 3));
      EXPECT_EQ(component(out.get(), x, y, 1), component(all.get(), x, y, 1));
    }
}

// The 31 rows do not divide evenly among nine workers, and at 37 degrees the offset has both an x
// and a y part, so pixels draw on rows above and below their own. Equality is exact for the float
// models too: the order of summing may not depend on how the work is shared out.
TEST(StreakBlurFrames, OneAndNineWorkersAgreeInEveryModel) {
  for (int model : kModels) {
    VFrame input(45, 31, model);
    fill_pattern(&input, 9);
    const std::string text = "RADIUS=\"20\" ANGLE=\"37\" STEPS=\"9\"";
    EXPECT_EQ(max_difference(blurred(&input, text, 0).get(), blurred(&input, text, 8).get()), 0)
        << model;
  }
}

// One plugin renders both frames with the same keyframe and position, so the frame size is all
// that changes between the calls. The length goes from 32 * 10 / 100 = 3 to 108; tables kept from
// the small frame would give wrong shifts and be too short for 1920 columns. The reference comes
// from a plugin that never saw the small frame.
TEST(StreakBlurFrames, ALargerFrameAfterASmallOneGetsItsOwnTables) {
  TestHost host;
  host.set_processors(2);
  host.create(new_plugin);
  host.add_keyframe(0, keyframe("RADIUS=\"10\" STEPS=\"10\"").c_str());
  VFrame small(64, 32, BC_RGBA8888), large(1920, 1080, BC_RGBA8888);
  fill_pattern(&small, 1);
  fill_pattern(&large, 2);
  VFrame out_small(64, 32, BC_RGBA8888), out_large(1920, 1080, BC_RGBA8888);
  host.set_input(&small);
  host.process(&out_small, 0);
  host.set_input(&large);
  host.process(&out_large, 0);
  EXPECT_EQ(max_difference(&out_large, blurred(&large, "RADIUS=\"10\" STEPS=\"10\"").get()), 0);
}

// The run count shows that the OpenGL path was really taken; an untouched frame alone would not
// prove that.
TEST(StreakBlurFrames, OpenGlLeavesTheFrameAsRead) {
  TestHost host;
  host.create(new_plugin);
  host.set_opengl(1);
  host.add_keyframe(0, keyframe("RADIUS=\"30\"").c_str());
  VFrame input(20, 10, BC_RGB888), out(20, 10, BC_RGB888);
  fill_pattern(&input, 4);
  host.set_input(&input);
  host.process(&out, 0);
  EXPECT_EQ(host.opengl_runs(), 1);
  EXPECT_EQ(max_difference(&out, &input), 0);
}

// -- settings ----------------------------------------------------------------------

TEST(StreakBlurSettings, KeyframeTextInItsOrder) {
  // Text and attribute order are compared as a whole string, closing newline included, so a
  // reordered or renamed attribute fails here. The partial keyframe then shows that reading
  // changes the settings it names and leaves the others alone.
  TestHost host;
  auto* client = static_cast<StreakBlurMain*>(host.create(new_plugin));
  KeyFrame keyframe(0, "");
  client->save_data(&keyframe);
  EXPECT_STREQ(keyframe.get_data(),
               "<STREAKBLUR RADIUS=\"10\" ANGLE=\"0\" STEPS=\"10\" R=\"1\" G=\"1\" B=\"1\" "
               "A=\"1\"></STREAKBLUR>\n");
  KeyFrame partial(0, "<STREAKBLUR STEPS=\"3\"></STREAKBLUR>");
  client->read_data(&partial);
  EXPECT_EQ(client->config.steps, 3);
  EXPECT_EQ(client->config.radius, 10);
}

// The cases run in order on one client, each starting from what the last one left. Numbers are
// truncated and held to their range, and text that is no number ends at the lower bound. For a
// switch, "0", "off" and an empty value turn it off, while upper-case "FALSE" counts as on.
TEST(StreakBlurSettings, ByName) {
  TestHost host;
  auto* client = static_cast<StreakBlurMain*>(host.create(new_plugin));
  std::string error;
  struct Case {
    const char* name;
    const char* value;
    int StreakBlurConfig::*field;
    int expected;
  } cases[] = {{"steps", "0", &StreakBlurConfig::steps, 1},
               {"steps", "abc", &StreakBlurConfig::steps, 1},
               {"steps", "nan", &StreakBlurConfig::steps, 1},
               {"steps", "250", &StreakBlurConfig::steps, 200},
               {"angle", "-200", &StreakBlurConfig::angle, -180},
               {"radius", "12.9", &StreakBlurConfig::radius, 12},
               {"radius", "nan", &StreakBlurConfig::radius, 0},
               {"r", "0", &StreakBlurConfig::r, 0},
               {"r", "FALSE", &StreakBlurConfig::r, 1},
               {"g", "", &StreakBlurConfig::g, 0},
               {"g", "off", &StreakBlurConfig::g, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(client->set_param(c.name, c.value, error), 0);
    EXPECT_EQ(client->config.*c.field, c.expected) << c.name << "=" << c.value;
  }
  // The two commands differ: reset goes to the neutral state, one step and radius 0, while
  // default_settings restores what a new plugin starts with, 10 and 10. Neither depends on the
  // value passed.
  EXPECT_EQ(client->set_param("reset", "x", error), 0);
  EXPECT_EQ(client->config.steps, 1);
  EXPECT_EQ(client->config.radius, 0);
  EXPECT_EQ(client->set_param("default_settings", "", error), 0);
  EXPECT_EQ(client->config.steps, 10);
  EXPECT_EQ(client->config.radius, 10);
  EXPECT_EQ(client->set_param("z", "1", error), -1);
  EXPECT_EQ(error, "Linear Blur: unknown parameter 'z'");
}

// Parameters 0 to 2 are the numbers and 3 to 6 the channels, so 3 + i is channel i. The default
// given for steps is 1, the reset value, not the 10 passed in as the current one. The nine
// controls are the seven parameters followed by two buttons.
TEST(StreakBlurSettings, DescribedParametersAndChannelLabels) {
  PluginParamSet set = streakblur_describe(10, 0, 10, 1, 0, 1, 1, 1, nullptr);
  ASSERT_EQ(set.params.size(), 7u);
  EXPECT_EQ(set.params[0].name, "radius");
  EXPECT_EQ(set.params[0].label, "Length");
  EXPECT_EQ(set.params[2].max, 200);
  EXPECT_EQ(set.params[2].default_value, "1");
  const char* labels[4] = {"Luma", "Cb", "Cr", "Alpha"};
  for (int i = 0; i < 4; i++) EXPECT_EQ(set.params[3 + i].label, labels[i]);
  EXPECT_EQ(set.params[4].value, "0");
  ASSERT_EQ(set.controls.size(), 9u);
  EXPECT_EQ(set.controls[3].label, "Luma");
  EXPECT_EQ(set.controls[8].params[0], "default_settings");
}

TEST(StreakBlurWindow, RowsBoxesAndButtons) {
  TestHost host;
  host.get_server()->project.channel_naming = 1;
  auto* client = static_cast<StreakBlurMain*>(host.create(new_plugin));
  auto* window = static_cast<StreakBlurWindow*>(host.open_window());
  EXPECT_EQ(window->get_w(), kt_xs(420));
  EXPECT_EQ(window->get_h(), kt_ys(200));
  EXPECT_EQ(window->toggles[0]->label(), "Red");
  EXPECT_EQ(window->toggles[3]->label(), "Alpha");
  // An out-of-range entry is held in the settings and on the slider, but the box keeps the text as
  // typed, so that correcting does not fight with the user in the middle of an entry.
  window->texts[2]->user_type("250");
  EXPECT_EQ(client->config.steps, 200);
  EXPECT_EQ(window->sliders[2]->get_value(), 200);
  EXPECT_STREQ(window->texts[2]->get_text(), "250");
  window->texts[2]->user_type("7.9");
  EXPECT_EQ(client->config.steps, 7);
  window->sliders[1]->user_move(-45);
  EXPECT_EQ(client->config.angle, -45);
  window->clears[1]->user_click();
  EXPECT_EQ(client->config.angle, 0);
  window->toggles[3]->user_toggle();
  EXPECT_EQ(client->config.a, 0);
  // Reset has to refresh the widgets as well as the settings. Defaults must also bring back the
  // alpha switch that was turned off above.
  window->reset->user_click();
  EXPECT_EQ(client->config.steps, 1);
  EXPECT_EQ(window->sliders[2]->get_value(), 1);
  window->defaults->user_click();
  EXPECT_EQ(client->config.steps, 10);
  EXPECT_EQ(client->config.a, 1);
}

}  // namespace
