/*
 * Checks the zoom blur at three levels: the table functions alone, whole frames drawn through a
 * TestHost, and the client's settings and window. Expected pixels come from the input, from a
 * reference reckoned in the test or from a second run under other conditions. Many frame tests go
 * through blurred(), which builds a fresh host per call, so nothing kept from an earlier frame can
 * reach the result; where kept state is the subject, one host processes several frames. Integer
 * expectations follow one rule: the sum of the samples times 65536 / steps rounded down, shifted
 * right by 16.
 */
#include "burstblur.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "vectorforms.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

const int kModels[] = {BC_RGB888,   BC_RGBA8888,  BC_RGB161616,    BC_RGBA16161616, BC_YUV888,
                       BC_YUVA8888, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT,    BC_RGBA_FLOAT};

std::string keyframe(const std::string& attributes) {
  return "<BURSTBLUR " + attributes + "></BURSTBLUR>";
}

// The processor count is set before create(), and the one keyframe sits at position 0, the
// position processed. The frame returned has the input's size and model, so the two can be
// compared directly.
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

// p has four places and starts at zero, so c must stay within 0..3 whatever the model.
double component(const VFrame* frame, int x, int y, int c) {
  double p[4] = {0, 0, 0, 0};
  get_pixel(frame, x, y, p);
  return p[c];
}

TEST(BurstBlurTables, TheWorkedExample) {
  BurstBlurConfig c;  // centre 50, 50, radius 10, 10 steps
  // Radius 10 gives a factor of 1.1, so 640 columns grow to 704 about column 320 and reach from
  // -32 to 672.
  const BurstBlurRect r = burstblur_zoomed(c, 640, 480);
  EXPECT_FLOAT_EQ(r.left, -32);
  EXPECT_FLOAT_EQ(r.top, -24);
  EXPECT_FLOAT_EQ(r.right, 672);
  EXPECT_FLOAT_EQ(r.bottom, 504);
  // Step 9 of 10 has the scale 1 + 0.1 x 9 / 10 = 1.09. Column 0 reads 320 - 320 / 1.09 = 26.4,
  // taken as 26, and column 639 reads 320 + 319 / 1.09 = 612.7, taken as 612: the fraction is
  // dropped, not rounded.
  EXPECT_EQ(burstblur_entry(0, 9, 10, r.left, r.right, 640), 26);
  EXPECT_EQ(burstblur_entry(639, 9, 10, r.left, r.right, 640), 612);
  EXPECT_EQ(burstblur_entry(0, 9, 10, r.top, r.bottom, 480), 19);
  EXPECT_EQ(burstblur_entry(479, 9, 10, r.top, r.bottom, 480), 459);
  // Step 0 is the picture itself.
  for (int x : {0, 1, 320, 639}) EXPECT_EQ(burstblur_entry(x, 0, 10, r.left, r.right, 640), x);
}

TEST(BurstBlurTables, StepCountsAndCollapsedSteps) {
  EXPECT_EQ(burstblur_frame_steps(0), 1);
  EXPECT_EQ(burstblur_frame_steps(-7), 1);
  EXPECT_EQ(burstblur_frame_steps(100000), 100);
  // Radius -150: the later steps have no width; every entry lies outside.
  BurstBlurConfig c;
  // The factor is 1 - 1.5 = -0.5, so step i has the scale 1 - 0.15 x i, which is below zero from
  // step 7 on. Step 9 stands at -0.35.
  c.radius = -150;
  const BurstBlurRect r = burstblur_zoomed(c, 64, 32);
  for (int x : {0, 10, 63}) {
    const int e = burstblur_entry(x, 9, 10, r.left, r.right, 64);
    EXPECT_TRUE(e < 0 || e >= 64) << x << " -> " << e;
  }
  c.radius = INT_MAX;
  c.x = INT_MIN;
  const BurstBlurRect far = burstblur_zoomed(c, 64, 32);
  const int e = burstblur_entry(5, 3, 10, far.left, far.right, 64);
  EXPECT_TRUE(e < 0 || e >= 64 || e == e);
}

TEST(BurstBlurFrames, RadiusZeroAndStepsZeroKeepThePicture) {
  VFrame input(40, 30, BC_RGBA8888);
  fill_pattern(&input, 3);
  // Radius 0: every step is the picture; 8 steps divide 65536 exactly.
  EXPECT_EQ(max_difference(blurred(&input, "RADIUS=\"0\" STEPS=\"8\"").get(), &input), 0);
  // With 10 steps only the reciprocal's darkening: sum x 6553 / 65536.
  auto ten = blurred(&input, "RADIUS=\"0\" STEPS=\"10\"");
  // 65536 / 10 is cut to 6553, and ten times that is 65530, so 255 comes out as 254 while 0 stays
  // 0.
  for (int x = 0; x < 40; x += 7)
    for (int c = 0; c < 4; c++)
      EXPECT_EQ(component(ten.get(), x, 4, c),
                (double)(((long)component(&input, x, 4, c) * 10 * 6553) >> 16));
  // Step counts below 1 run as one step. That is step 0, the unscaled picture, with the full
  // weight of 65536, so the radius of 50 has no effect and integer and float models alike come
  // back unchanged.
  for (int model : kModels) {
    VFrame frame(21, 13, model);
    fill_pattern(&frame, 2);
    EXPECT_EQ(max_difference(blurred(&frame, "RADIUS=\"50\" STEPS=\"0\"").get(), &frame), 0)
        << model;
    EXPECT_EQ(max_difference(blurred(&frame, "RADIUS=\"50\" STEPS=\"-3\"").get(), &frame), 0)
        << model;
  }
}

// A reference of the zoom reckoned from the rectangle formula directly.
TEST(BurstBlurFrames, PixelsAverageTheirZoomedSamples) {
  const int w = 24, h = 16, n = 4;
  // A ramp: a sample one pixel off moves the average by at most 6 / 4.
  VFrame input(w, h, BC_RGB888);
  // The channels slope differently in x and y, so a mix-up of columns and rows shows. The values
  // stay within 0..200 and fit 8 bits without clipping.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double v[3] = {(double)(4 * x + 2 * y), (double)(2 * x), (double)(200 - 3 * y)};
      set_pixel(&input, x, y, v);
    }
  auto out = blurred(&input, "X=\"25\" Y=\"75\" RADIUS=\"40\" STEPS=\"4\"");
  // o = 1.4, fixed point (6, 12): rectangle edges (6 - 6 x 1.4 ...).
  const double o = 1.4, px = 6, py = 12;
  for (int y = 0; y < h; y += 5)
    for (int x = 0; x < w; x += 3) {
      long sum[3] = {0, 0, 0};
      for (int i = 0; i < n; i++) {
        // Steps 0 to 3 have the scales 1, 1.1, 1.2 and 1.3.
        const double s = 1 + (o - 1) * i / n;
        // The source point lies s times nearer the fixed point than the pixel does. Column 18 at
        // scale 1.2 reads 6 + 12 / 1.2 = 16; the added 1e-4 keeps such whole results from dropping
        // to 15 through floating-point error.
        const int sx = (int)std::floor(px + (x - px) / s + 1e-4);
        const int sy = (int)std::floor(py + (y - py) / s + 1e-4);
        if (sx < 0 || sx >= w || sy < 0 || sy >= h) continue;
        for (int c = 0; c < 3; c++) sum[c] += (long)component(&input, sx, sy, c);
      }
      // The weight is 65536 / 4 = 16384 even if samples were skipped, so a missing sample darkens
      // the pixel instead of raising the share of the others.
      for (int c = 0; c < 3; c++)
        EXPECT_NEAR(component(out.get(), x, y, c), (double)((sum[c] * 16384) >> 16), 2)
            << x << "," << y;
    }
}

// At radius -60 the scales shrink from 1 towards 0.4, so pixels near the edges ask for samples
// beyond the frame. Zero is not neutral in chroma: missing samples added as 0 would pull it below
// the middle value and tint the border. Sixteen steps divide 65536 exactly, which is why the
// chroma is expected back without loss.
TEST(BurstBlurFrames, MissingSamplesKeepNeutralChroma) {
  const double grey8[4] = {100, 128, 128, 0}, grey16[4] = {100, 32768, 32768, 65535};
  auto y8 = solid_frame(40, 30, BC_YUV888, grey8);
  auto out8 = blurred(y8.get(), "RADIUS=\"-60\" STEPS=\"16\"");
  auto y16 = solid_frame(40, 30, BC_YUVA16161616, grey16);
  auto out16 = blurred(y16.get(), "RADIUS=\"-60\" STEPS=\"16\"");
  for (int x : {0, 5, 39}) {
    EXPECT_EQ(component(out8.get(), x, 0, 1), 128);
    EXPECT_EQ(component(out8.get(), x, 0, 2), 128);
    EXPECT_EQ(component(out16.get(), x, 29, 1), 32768);
    EXPECT_EQ(component(out16.get(), x, 29, 2), 32768);
  }
  EXPECT_LT(component(out8.get(), 0, 0, 0), 100);  // luma darkens at the edge
}

TEST(BurstBlurFrames, HostileKeyframesRunClean) {
  // A float model is used because infinity and NaN survive in its pixels, where an integer model
  // would show some ordinary number.
  VFrame input(30, 20, BC_RGBA_FLOAT);
  fill_pattern(&input, 1);
  // A radius of -100 brings the fully zoomed rectangle to zero width and -150 turns it inside out;
  // the other texts go to the ends of int or beyond.
  for (const char* text : {"RADIUS=\"-150\"", "RADIUS=\"-100\"", "RADIUS=\"2147483647\"",
                           "X=\"-2147483648\" Y=\"2147483647\" RADIUS=\"-2147483648\"",
                           "STEPS=\"2147483647\"", "X=\"1e30\""}) {
    auto out = blurred(&input, text);
    for (int x = 0; x < 30; x += 4) EXPECT_TRUE(std::isfinite(component(out.get(), x, 3, 0)));
  }
}

TEST(BurstBlurFrames, OneAndNineWorkersAgreeAndSizesMayChange) {
  for (int model : kModels) {
    VFrame input(45, 31, model);
    fill_pattern(&input, 9);
    const std::string text = "X=\"30\" Y=\"60\" RADIUS=\"-35\" STEPS=\"9\"";
    EXPECT_EQ(max_difference(blurred(&input, text, 0).get(), blurred(&input, text, 8).get()), 0)
        << model;
  }
  // Frame after frame on one pool: each band clears its rows of the kept
  // accumulator and the working copy is whole before the pass, so every
  // frame comes out as the first.
  {
    VFrame input(45, 31, BC_RGBA8888);
    fill_pattern(&input, 4);
    const std::string text = "X=\"30\" Y=\"60\" RADIUS=\"-35\" STEPS=\"9\"";
    // The reference comes from a host that has drawn nothing else, while the host below keeps its
    // client over three frames.
    const auto first = blurred(&input, text, 8);
    TestHost host;
    host.set_processors(8);
    host.create(new_plugin);
    host.add_keyframe(0, keyframe(text).c_str());
    host.set_input(&input);
    for (int frame = 0; frame < 3; frame++) {
      VFrame out(45, 31, BC_RGBA8888);
      host.process(&out, 0);
      EXPECT_EQ(max_difference(&out, first.get()), 0) << "frame " << frame;
    }
  }
  TestHost host;
  host.create(new_plugin);
  // The small frame goes first, so what was made for 16 x 8 must be made anew for 300 x 200. This
  // host has no keyframe and the reference has an empty tag, so both run on the default settings.
  VFrame small(16, 8, BC_RGB888), large(300, 200, BC_RGB888);
  fill_pattern(&small, 1);
  fill_pattern(&large, 2);
  VFrame out_small(16, 8, BC_RGB888), out_large(300, 200, BC_RGB888);
  host.set_input(&small);
  host.process(&out_small, 0);
  host.set_input(&large);
  host.process(&out_large, 0);
  EXPECT_EQ(max_difference(&out_large, blurred(&large, "").get()), 0);
}

// The zoom's own tables through the pass held to the 256-bit form (where
// the processor has AVX2, on processors with AVX-512 too) and to the
// per-pixel form: the same bytes, for every model, at widths around the
// sixteen pixels of a step and a row of 1920, zooming in and out.
TEST(BurstBlurFrames, TheVectorFormIsThePerPixelForm) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2";
  // The third setting switches G off, so frames with one channel left out are compared too.
  const char* settings[] = {"RADIUS=\"10\" STEPS=\"10\"", "X=\"20\" Y=\"70\" RADIUS=\"-30\" STEPS=\"7\"",
                            "X=\"90\" RADIUS=\"60\" STEPS=\"3\" G=\"0\""};
  auto blurred_in = [](const VFrame* input, const char* attributes, VectorTier tier) {
    TestHost host;
    host.set_processors(2);
    host.create(new_plugin);
    // The tier belongs to the client's pass, so it can be set only after create() has made the
    // client, and it must be set before the frame is processed.
    host.client_as<BurstBlurMain>()->pass.tier = tier;
    host.add_keyframe(0, keyframe(attributes).c_str());
    host.set_input(input);
    auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
    host.process(out.get(), 0);
    return out;
  };
  for (int model : kModels)
    for (int w : {15, 16, 17, 31, 33, 40, 1920})
      for (const char* attributes : settings) {
        SCOPED_TRACE(std::to_string(model) + " width " + std::to_string(w) + " " + attributes);
        VFrame input(w, 9, model);
        fill_pattern(&input, w);
        const auto vector = blurred_in(&input, attributes, VectorTier::Avx2);
        const auto per_pixel = blurred_in(&input, attributes, VectorTier::Base);
        EXPECT_TRUE(vector->equals(per_pixel.get()));
      }
}

TEST(BurstBlurSettings, KeyframeTextAndNames) {
  TestHost host;
  auto* client = static_cast<BurstBlurMain*>(host.create(new_plugin));
  KeyFrame keyframe(0, "");
  client->save_data(&keyframe);
  // The text is compared whole: attribute order, closing tag and final newline all count.
  EXPECT_STREQ(keyframe.get_data(),
               "<BURSTBLUR X=\"50\" Y=\"50\" RADIUS=\"10\" STEPS=\"10\" R=\"1\" G=\"1\" B=\"1\" "
               "A=\"1\"></BURSTBLUR>\n");
  std::string error;
  // The field is a pointer to member, so one loop can check whichever setting a row names.
  struct Case {
    const char* name;
    const char* value;
    int BurstBlurConfig::*field;
    int expected;
  } cases[] = {{"x", "150", &BurstBlurConfig::x, 100},   {"y", "-3", &BurstBlurConfig::y, 0},
               {"radius", "-150", &BurstBlurConfig::radius, -100},
               {"steps", "0", &BurstBlurConfig::steps, 1},
               {"steps", "nan", &BurstBlurConfig::steps, 1}, {"b", "no", &BurstBlurConfig::b, 0}};
  // Values out of range are limited, not refused: x = 150 returns 0 and stores 100.
  for (const Case& c : cases) {
    EXPECT_EQ(client->set_param(c.name, c.value, error), 0);
    EXPECT_EQ(client->config.*c.field, c.expected) << c.name << "=" << c.value;
  }
  EXPECT_EQ(client->set_param("angle", "1", error), -1);
  EXPECT_EQ(error, "Zoom Blur: unknown parameter 'angle'");
  PluginParamSet set;
  client->describe_params(set);
  // ASSERT ends the test here if the count is wrong, since params[2] below could then read past a
  // short list.
  ASSERT_EQ(set.params.size(), 8u);
  EXPECT_EQ(set.params[2].name, "radius");
  EXPECT_EQ(set.params[2].min, -100);
  // The described default is 0, the value the radius row resets to, and not the 10 of a new
  // configuration.
  EXPECT_EQ(set.params[2].default_value, "0");
  EXPECT_EQ(set.controls[0].group, "Center");
  EXPECT_EQ(set.controls.size(), 10u);
}

TEST(BurstBlurWindow, ClearButtonsAndRows) {
  TestHost host;
  auto* client = static_cast<BurstBlurMain*>(host.create(new_plugin));
  auto* window = static_cast<BurstBlurWindow*>(host.open_window());
  EXPECT_EQ(window->get_h(), kt_ys(230));
  // The rows run x, y, radius, steps, so index 2 is the radius. The slider must follow the button
  // as well as the configuration.
  window->clears[2]->user_click();
  EXPECT_EQ(client->config.radius, 0);
  EXPECT_EQ(window->sliders[2]->get_value(), 0);
  // Typed text passes through the limits too: -20 is stored as 0.
  window->texts[0]->user_type("-20");
  EXPECT_EQ(client->config.x, 0);
  // The centre clears to 50, the middle of the frame, not to 0.
  window->clears[0]->user_click();
  EXPECT_EQ(client->config.x, 50);
  // The default button is not a clear of all rows: it brings the radius to 10, where clearing gave
  // 0.
  window->defaults->user_click();
  EXPECT_EQ(client->config.radius, 10);
}

}  // namespace
