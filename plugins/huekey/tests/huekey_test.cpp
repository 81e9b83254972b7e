// huekey: the key through the host, its configuration and keyframes, and the
// classic window.
#include "huekey.h"

#include "colormodels.h"
#include "hsv.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "yuv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct Rgb {
  float r, g, b;
};
// Hue in degrees, saturation and value in 0..1; the tests describe colours this way because the
// key's limits are hue, saturation and brightness.
Rgb from_hsv(float h, float s, float v) {
  Rgb c;
  HSV::hsv_to_rgb(c.r, c.g, c.b, h, s, v);
  return c;
}

class HueKeyTest : public testing::Test {
 protected:
  void SetUp() override { client = static_cast<HueKey*>(host.create(new_plugin)); }
  // Keys one row of pixels (model units) with the client's configuration,
  // which goes through the default keyframe.
  std::unique_ptr<VFrame> key(int model, const std::vector<std::vector<double>>& pixels) {
    // The frame is one row high and serves as both input and output. The client's fields are saved
    // to the keyframe before processing, so a test only has to set client->config.
    auto frame = std::make_unique<VFrame>((int)pixels.size(), 1, model);
    for (size_t x = 0; x < pixels.size(); x++) set_pixel(frame.get(), (int)x, 0, pixels[x].data());
    client->save_data(host.get_server()->get_default_keyframe());
    host.set_input(frame.get());
    host.process(frame.get(), 0);
    return frame;
  }
  // The alpha that opaque RGBA float pixels of these colours get.
  std::vector<double> alphas(const std::vector<Rgb>& colours) {
    std::vector<std::vector<double>> pixels;
    // Alpha starts at 1, so whatever comes back is the key's own opacity.
    for (const Rgb& c : colours) pixels.push_back({c.r, c.g, c.b, 1.0});
    auto frame = key(BC_RGBA_FLOAT, pixels);
    std::vector<double> out;
    for (size_t x = 0; x < colours.size(); x++) out.push_back(pixel(frame.get(), (int)x)[3]);
    return out;
  }
  double alpha(Rgb c) { return alphas({c})[0]; }
  static std::vector<double> pixel(const VFrame* frame, int x) {
    // Four slots whatever the model, zeroed beforehand so that a channel the model lacks has a
    // defined start.
    double v[4] = {0, 0, 0, 0};
    get_pixel(frame, x, 0, v);
    return std::vector<double>(v, v + 4);
  }
  TestHost host;
  HueKey* client;
};

// Red fails the hue test, being 120 degrees from green. White, the grey and black have no
// saturation and fall short of the default minimum of 50.
TEST_F(HueKeyTest, DefaultsKeyGreenAndKeepOtherColours) {
  const auto a = alphas({{0, 1, 0}, {1, 0, 0}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {0, 0, 0}});
  EXPECT_EQ(a[0], 0);  // green
  for (int i = 1; i < 5; i++) EXPECT_EQ(a[i], 1) << i;
}

TEST_F(HueKeyTest, HueTestIsAHardEdgeAtTwentyThreePointFourDegrees) {
  // Green is 120 degrees; 180 * (0.15 - 0.02) = 23.4.
  EXPECT_EQ(alpha(from_hsv(143, 1, 1)), 0);
  // 143 and 97 lie 23 degrees from green, 144 and 96 lie 24, so the edge is bracketed within one
  // degree on both sides. The results are exactly 0 or 1, with no partial opacity between.
  EXPECT_EQ(alpha(from_hsv(97, 1, 1)), 0);
  EXPECT_EQ(alpha(from_hsv(144, 1, 1)), 1);
  EXPECT_EQ(alpha(from_hsv(96, 1, 1)), 1);
}

TEST_F(HueKeyTest, SoftHueBandOnlyAcrossTheSeam) {
  // A key hue of 10 puts the 0/360 seam inside the tolerance, which is where partial opacities
  // appear; here about 0.463.
  const Rgb key = from_hsv(10, 1, 1);
  client->config.red = key.r, client->config.green = key.g, client->config.blue = key.b;
  // 345 wraps to -15, 25 degrees away: (25 / 0.15) / 360.
  EXPECT_NEAR(alpha(from_hsv(345, 1, 1)), 25 / 0.15 / 360, 1e-3);
  // 35 is also 25 degrees away but wraps to -325: not matched.
  EXPECT_EQ(alpha(from_hsv(35, 1, 1)), 1);
}

// Each case keys the same colour twice, with the defaults and with one field changed, so the
// difference can only come from that field.
TEST_F(HueKeyTest, SettingsThatSwitchTheKeyOrItsTestsOff) {
  // The grey has saturation 0, below the minimum of 50; the dark green has value 0.2, below the
  // minimum brightness of 50.
  const Rgb grey{0.8f, 0.8f, 0.8f}, dark_green{0, 0.2f, 0};
  struct Case {
    const char* what;
    float ColorKeyConfig::*field;
    float value;
    Rgb colour;
    double before, after;
  } cases[] = {
      {"tolerance 0 keys nothing", &ColorKeyConfig::tolerance, 0, {0, 1, 0}, 0, 1},
      {"max brightness 0 keys nothing", &ColorKeyConfig::max_brightness, 0, {0, 1, 0}, 0, 1},
      // A red key: grey has hue 0, the key's own hue.
      {"min saturation 0: no saturation test", &ColorKeyConfig::min_saturation, 0, grey, 1, 0},
      {"min brightness 0: no dark test", &ColorKeyConfig::min_brightness, 0, dark_green, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Any index outside 1..11 restores every field, so no case inherits the setting of the one
    // before.
    client->config.reset(20);
    // Only the grey case has a red component of 0.8, so this picks it out and gives it the red
    // key, whose hue of 0 it shares.
    if (c.colour.r == grey.r) client->config.red = 1, client->config.green = 0;
    EXPECT_EQ(alpha(c.colour), c.before);
    client->config.*c.field = c.value;
    EXPECT_EQ(alpha(c.colour), c.after);
  }
}

TEST_F(HueKeyTest, BrightPixelsAboveTheWindowStayOpaque) {
  client->config.max_brightness = 80;  // out slope 2: 0.82 and above are not matched
  // 0.83 and 0.95 are beyond 0.80 + 0.02; 0.81 falls in the slope band and 0.7 below it. All four
  // are fully saturated green, so brightness alone decides.
  const auto a = alphas({from_hsv(120, 1, 0.83f), from_hsv(120, 1, 0.95f),
                         from_hsv(120, 1, 0.81f), from_hsv(120, 1, 0.7f)});
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[1], 1);
  EXPECT_EQ(a[2], 0);  // inside the band the bright test never raises the opacity
  EXPECT_EQ(a[3], 0);
}

// With both at 0.02 their difference is zero, a case where a slope worked out from it could turn
// into 0/0. Saturation 0.01 must come out opaque; 0.05 is past 0.02 + 0.02 = 0.04 and is keyed.
TEST_F(HueKeyTest, MinimumSaturationEqualToTheOutSlopeGivesNoNotANumber) {
  client->config.min_saturation = 2;  // equal to the out slope
  // Saturation 0.01 lies in 0 < ds <= msat; 0.05 reaches msat + in.
  const auto a = alphas({from_hsv(120, 0.01f, 1), from_hsv(120, 0.05f, 1)});
  // Checked apart from the value so that a failure says plainly that the result was not a number.
  EXPECT_FALSE(std::isnan(a[0]));
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[1], 0);
}

TEST_F(HueKeyTest, SpillThresholdAndAmount) {
  // The hues are 10 and 80 degrees from green, one inside and one outside the 36-degree spill
  // range used below; saturation and value are the same.
  const Rgb near = from_hsv(130, 0.5f, 0.8f), far = from_hsv(200, 0.5f, 0.8f);
  // Captures by reference and saves the configuration anew on each call, so the settings changed
  // between runs take effect.
  auto run = [&] {
    auto frame = key(BC_RGBA_FLOAT, {{near.r, near.g, near.b, 1}, {far.r, far.g, far.b, 1}});
    return std::vector<std::vector<double>>{pixel(frame.get(), 0), pixel(frame.get(), 1)};
  };
  // Threshold 0: no colour changes.
  auto px = run();
  EXPECT_NEAR(px[0][0], near.r, 1e-6);
  EXPECT_NEAR(px[0][1], near.g, 1e-6);
  EXPECT_NEAR(px[0][2], near.b, 1e-6);
  // Threshold 20 (36 degrees), amount 100: the spill range loses all
  // saturation, the rest keeps its colour.
  client->config.spill_threshold = 20;
  client->config.spill_amount = 100;
  px = run();
  // With no saturation left, all three components equal the value, 0.8.
  for (int c = 0; c < 3; c++) EXPECT_NEAR(px[0][c], 0.8, 1e-5) << c;
  EXPECT_NEAR(px[1][0], far.r, 1e-6);
  EXPECT_NEAR(px[1][2], far.b, 1e-6);
  // Amount 0: saturation scaled by distance over range, 10/36 of 0.5.
  client->config.spill_amount = 0;
  px = run();
  float h, s, v;
  // Converted back to hue, saturation and value, because the correction is defined on saturation:
  // 0.5 * 10 / 36 is about 0.139, while the hue must stay at 130.
  HSV::rgb_to_hsv((float)px[0][0], (float)px[0][1], (float)px[0][2], h, s, v);
  EXPECT_NEAR(s, 0.5 * 10 / 36, 1e-3);
  EXPECT_NEAR(h, 130, 0.1);
}

// Keyframes may hold any spill amount: saturations outside 0..1 must still
// give components inside the model's range.
TEST_F(HueKeyTest, SpillAmountsOutsideTheRangeWriteInRangeComponents) {
  // 20 degrees from green, inside the hue wrap's 23.4; threshold 12 makes the
  // spill range 21.6 degrees.
  const Rgb colour = from_hsv(140, 1, 0.9f);
  // One amount below 0 and one above 100: the first raises the saturation above 1, the second
  // makes it negative.
  for (const char* amount : {"-50", "150"}) {
    for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUV161616}) {
      SCOPED_TRACE(std::string(amount) + " " + KT_CModels::name(model));
      // The setting goes in as keyframe text, not through key(), which would overwrite the
      // keyframe with the client's own fields.
      host.set_default_keyframe((std::string("<COLORKEY_HSV SPILL_THRESHOLD=\"12\" SPILL_AMOUNT=\"") +
                                (amount + std::string("\" ALPHA_OFFSET=\"100\"></COLORKEY_HSV>"))).c_str());
      const int max = KT_CModels::calculate_max(model);
      std::vector<double> in;
      // YUV input is made with the host's integer conversion, so the pixel holds codes that a real
      // frame could hold.
      if (KT_CModels::is_yuv(model)) {
        int y, u, w;
        if (max == 255) YUV::yuv.rgb_to_yuv_8((int)(colour.r * 255), (int)(colour.g * 255), (int)(colour.b * 255), y, u, w);
        else YUV::yuv.rgb_to_yuv_16((int)(colour.r * 65535), (int)(colour.g * 65535), (int)(colour.b * 65535), y, u, w);
        in = {(double)y, (double)u, (double)w};
      } else {
        in = {colour.r * max, colour.g * max, colour.b * max};
      }
      // The pixel gets a fourth number only where the model has an alpha channel.
      if (KT_CModels::has_alpha(model)) in.push_back(max);
      auto frame = std::make_unique<VFrame>(1, 1, model);
      set_pixel(frame.get(), 0, 0, in.data());
      host.set_input(frame.get());
      host.process(frame.get(), 0);
      double out[4];
      get_pixel(frame.get(), 0, 0, out);
      // Saturation 1.5 or -0.5 times 20/21.6: the corrected colour, held to
      // 0..1, worked out here from the host's conversions.
      const float keep = 1 - (float)atof(amount) / 100;
      float h, s, v;
      HSV::rgb_to_hsv(in[0] / max, in[1] / max, in[2] / max, h, s, v);
      // For YUV the numbers in the pixel are not red, green and blue, so the hue, saturation and
      // value just computed are replaced. Going back through the host's conversion also takes in
      // the rounding of the stored codes.
      if (KT_CModels::is_yuv(model)) {
        int r, g, b;
        if (max == 255) YUV::yuv.yuv_to_rgb_8(r, g, b, (int)in[0], (int)in[1], (int)in[2]);
        else YUV::yuv.yuv_to_rgb_16(r, g, b, (int)in[0], (int)in[1], (int)in[2]);
        HSV::rgb_to_hsv(r / (float)max, g / (float)max, b / (float)max, h, s, v);
      }
      // About 20 degrees, where 21.6 is 180 * 0.12. Amount -50 gives a saturation near 1.5 * 20 /
      // 21.6 = 1.39 and a lowest component of 0.9 * (1 - 1.39) = -0.35. Amount 150 gives about
      // -0.46 and a component of 0.9 * 1.46 = 1.32.
      const float a = std::fabs(h - 120);
      float r, g, b;
      HSV::hsv_to_rgb(r, g, b, h, keep * s * a / 21.6f, v);
      // If the unclamped colour were already in range, the checks below would pass without any
      // clamping and prove nothing.
      ASSERT_TRUE(r < 0 || r > 1 || g < 0 || g > 1 || b < 0 || b > 1);  // out of range
      auto held = [](float c) { return c < 0 ? 0.0 : (c > 1 ? 1.0 : (double)c); };
      for (int c = 0; c < 3; c++) {
        EXPECT_GE(out[c], 0);
        EXPECT_LE(out[c], max);
      }
      // The exact colour is compared for RGB only; for YUV just the range is checked. The margin
      // of 1.01 allows one code of rounding.
      if (!KT_CModels::is_yuv(model)) {
        EXPECT_NEAR(out[0], held(r) * max, 1.01);
        EXPECT_NEAR(out[1], held(g) * max, 1.01);
        EXPECT_NEAR(out[2], held(b) * max, 1.01);
      }
    }
  }
}

// Pure green would be keyed out by the defaults in the other models, so an unchanged green and a
// full alpha show that the key did not touch the frame.
TEST_F(HueKeyTest, SixteenBitRgbAndOpenGlPassUnchanged) {
  for (int model : {BC_RGB161616, BC_RGBA16161616}) {
    // Four numbers serve both models; the last one matters only where there is an alpha channel.
    std::vector<double> green = {0, 65535, 0, 65535};
    auto frame = key(model, {green});
    double out[4] = {0, 0, 0, 0};
    get_pixel(frame.get(), 0, 0, out);
    EXPECT_EQ(out[1], 65535);
    if (model == BC_RGBA16161616) { EXPECT_EQ(out[3], 65535); }
  }
  host.set_opengl(1);
  auto frame = key(BC_RGBA8888, {{0, 255, 0, 255}});
  EXPECT_EQ(pixel(frame.get(), 0)[3], 255);
  // The run counter shows that the frame really went through the OpenGL path and was not just left
  // alone.
  EXPECT_EQ(host.opengl_runs(), 1);
}

TEST_F(HueKeyTest, ShowMask) {
  const Rgb k = from_hsv(10, 1, 1);
  client->config.red = k.r, client->config.green = k.g, client->config.blue = k.b;
  client->config.show_mask = true;
  // A key at hue 10 with a pixel at 345 gives a partial opacity of about 0.463, so the mask can be
  // told from its square, about 0.214. Fully opaque or keyed pixels could not show that
  // difference.
  const Rgb soft = from_hsv(345, 1, 1);
  const double a = 25 / 0.15 / 360;
  // Without alpha the mask is faded by itself: alpha squared.
  auto frame = key(BC_RGB_FLOAT, {{soft.r, soft.g, soft.b}});
  double out[4];
  get_pixel(frame.get(), 0, 0, out);
  for (int c = 0; c < 3; c++) EXPECT_NEAR(out[c], a * a, 1e-3);
  // With alpha: the mask in colour, alpha limited to it.
  frame = key(BC_RGBA_FLOAT, {{soft.r, soft.g, soft.b, 1}});
  get_pixel(frame.get(), 0, 0, out);
  EXPECT_NEAR(out[0], a, 1e-3);
  EXPECT_NEAR(out[3], a, 1e-3);
  // YUV: neutral chroma is 128, for opaque (blue) and keyed (the key) pixels.
  int y, u, v;
  // Blue is far from the key hue, so its mask is full: luma 255. The key colour itself gives luma
  // 0.
  YUV::yuv.rgb_to_yuv_8(0, 0, 255, y, u, v);
  int ky, ku, kv;
  YUV::yuv.rgb_to_yuv_8((int)(k.r * 255), (int)(k.g * 255), (int)(k.b * 255), ky, ku, kv);
  frame = key(BC_YUV888, {{(double)y, (double)u, (double)v}, {(double)ky, (double)ku, (double)kv}});
  get_pixel(frame.get(), 0, 0, out);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 128);
  EXPECT_EQ(out[2], 128);
  get_pixel(frame.get(), 1, 0, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 128);
  EXPECT_EQ(out[2], 128);
}

TEST_F(HueKeyTest, RowBandsGiveTheSameFrameForAnyProcessorCount) {
  std::vector<std::vector<double>> pixels;
  // Hues step by 9 degrees round the whole circle, with saturations from 0.3 to 0.9 and values
  // from 0.4 to 1, so the rows hold a mixture of colours.
  for (int i = 0; i < 40; i++) {
    const Rgb c = from_hsv((float)(i * 9), 0.3f + i % 7 * 0.1f, 0.4f + i % 5 * 0.15f);
    pixels.push_back({c.r * 255, c.g * 255, c.b * 255, 255});
  }
  // Processing overwrites the frame, so each host gets its own copy built from the same pixels.
  auto make = [&] {
    auto frame = std::make_unique<VFrame>(5, 8, BC_RGBA8888);
    for (int i = 0; i < 40; i++) set_pixel(frame.get(), i % 5, i / 5, pixels[i].data());
    return frame;
  };
  // Turns the spill correction on, so the bands are compared in colour as well as in alpha.
  client->config.spill_threshold = 30;
  client->save_data(host.get_server()->get_default_keyframe());
  auto one = make();
  host.set_processors(1);
  host.set_input(one.get());
  host.process(one.get(), 0);
  TestHost other;
  auto* second = static_cast<HueKey*>(other.create(new_plugin));
  second->config = client->config;
  second->save_data(other.get_server()->get_default_keyframe());
  // Seven processors do not divide eight rows evenly, which tests bands of unequal height against
  // the single-processor frame.
  other.set_processors(7);
  auto many = make();
  other.set_input(many.get());
  other.process(many.get(), 0);
  // Not one code may differ, since a band's result must not depend on where the frame was cut.
  EXPECT_EQ(max_difference(one.get(), many.get()), 0);
}

// -- configuration ---------------------------------------------------------------------

TEST(HueKeyConfigTest, ResetsByIndex) {
  ColorKeyConfig c;
  // Gives every field a value other than its default, so a reset that misses one shows up.
  auto scramble = [&] {
    c.show_mask = true;
    c.red = 0.3f, c.green = 0.2f, c.blue = 0.1f;
    c.min_brightness = 1, c.max_brightness = 2, c.saturation = 3, c.min_saturation = 4;
    c.tolerance = 5, c.in_slope = 6, c.out_slope = 7, c.alpha_offset = 8;
    c.spill_threshold = 9, c.spill_amount = 10;
  };
  scramble();
  // One index touches one field: its neighbours keep the scrambled 3 and 5.
  c.reset(6);
  EXPECT_EQ(c.min_saturation, 50);
  EXPECT_EQ(c.saturation, 3);
  EXPECT_EQ(c.tolerance, 5);
  EXPECT_TRUE(c.show_mask);
  c.reset(11);
  EXPECT_EQ(c.spill_amount, 90);
  c.reset(1);
  // Index 1 restores all three colour components together and leaves the mask switch on.
  EXPECT_EQ(c.get_color(), 0x00FF00);
  EXPECT_TRUE(c.show_mask);
  // Both sides of 1..11, a negative number included, mean a full reset.
  for (int which : {0, 12, 20, -1}) {
    SCOPED_TRACE(which);
    scramble();
    c.reset(which);
    ColorKeyConfig defaults;
    EXPECT_TRUE(c.equivalent(defaults));
    EXPECT_FALSE(c.show_mask);
    EXPECT_EQ(c.spill_amount, 90);
    EXPECT_EQ(c.min_brightness, 50);
  }
}

TEST(HueKeyConfigTest, EquivalenceAndPackedColour) {
  ColorKeyConfig a, b;
  // The two tolerances sit on either side of the limit: a difference of 0.0009 counts as equal,
  // one of about 0.001 does not.
  b.tolerance = 15.0009f;
  EXPECT_TRUE(a.equivalent(b));
  b.tolerance = 15.001f;
  EXPECT_FALSE(a.equivalent(b));
  b = a;
  b.alpha_offset = 0.002f;
  EXPECT_FALSE(a.equivalent(b));
  b = a;
  b.show_mask = true;
  EXPECT_FALSE(a.equivalent(b));
  a.red = -0.2f, a.green = 1.5f, a.blue = 0.5f;
  // -0.2 is held to 00 and 1.5 to FF; 0.5 * 255 = 127.5 is cut to 127, which is 7F.
  EXPECT_EQ(a.get_color(), 0x00FF7F);
}

TEST_F(HueKeyTest, KeyframesInterpolateAndShowMaskComesFromTheNext) {
  host.add_keyframe(0, "<COLORKEY_HSV TOLERANCE=\"10\" SPILL_AMOUNT=\"0\" SHOW_MASK=\"0\"></COLORKEY_HSV>");
  host.add_keyframe(100, "<COLORKEY_HSV TOLERANCE=\"30\" SPILL_AMOUNT=\"40\" SHOW_MASK=\"1\"></COLORKEY_HSV>");
  host.get_server()->source_position = 50;
  // A return of 1 says that the loaded values differ from those held before, here the defaults.
  EXPECT_EQ(client->load_configuration(), 1);
  // Halfway between the keyframes: 10 + (30 - 10) * 0.5 = 20, and likewise 40 * 0.5 = 20 for the
  // spill amount.
  EXPECT_FLOAT_EQ(client->config.tolerance, 20);
  EXPECT_FLOAT_EQ(client->config.spill_amount, 20);
  EXPECT_TRUE(client->config.show_mask);
  host.get_server()->source_position = 10;
  client->load_configuration();
  EXPECT_TRUE(client->config.show_mask);  // from the earlier keyframe on
  // A tenth of the way: 10 + 20 * 0.1 = 12.
  EXPECT_FLOAT_EQ(client->config.tolerance, 12);
  // Loading again at the same position changes nothing and so returns 0.
  EXPECT_EQ(client->load_configuration(), 0);
}

TEST_F(HueKeyTest, KeyframeTextRoundTripAndMissingAttributes) {
  KeyFrame keyframe;
  client->save_data(&keyframe);
  // Compared as a whole string, so attribute names, their order, the number format and the final
  // newline are all fixed.
  EXPECT_STREQ(keyframe.get_data(),
               "<COLORKEY_HSV RED=\"0\" GREEN=\"1\" BLUE=\"0\" MIN_BRIGHTNESS=\"50\" "
               "MAX_BRIGHTNESS=\"100\" SATURATION=\"0\" MIN_SATURATION=\"50\" TOLERANCE=\"15\" "
               "IN_SLOPE=\"2\" OUT_SLOPE=\"2\" ALPHA_OFFSET=\"0\" SPILL_THRESHOLD=\"0\" "
               "SPILL_AMOUNT=\"90\" SHOW_MASK=\"0\"></COLORKEY_HSV>\n");
  ColorKeyConfig& c = client->config;
  // 0.25 and 33.5 are exact in binary, so the text can carry them without rounding. The spill
  // amount of -50 is outside the window's range and must still survive.
  c.red = 0.25f, c.min_saturation = 33.5f, c.spill_amount = -50, c.show_mask = true;
  client->save_data(&keyframe);
  TestHost other;
  auto* reader = static_cast<HueKey*>(other.create(new_plugin));
  reader->read_data(&keyframe);
  EXPECT_TRUE(reader->config.equivalent(c));
  // Missing attributes and other tags keep the values.
  KeyFrame partial;
  partial.set_data("<OTHER TOLERANCE=\"1\"></OTHER><COLORKEY_HSV TOLERANCE=\"44\"></COLORKEY_HSV>");
  reader->read_data(&partial);
  // The tolerance of 1 belongs to the other tag and is passed over; only 44 from the key's own tag
  // counts.
  EXPECT_EQ(reader->config.tolerance, 44);
  EXPECT_EQ(reader->config.min_saturation, 33.5f);
  EXPECT_TRUE(reader->config.show_mask);
}

// -- the classic window ----------------------------------------------------------------

int sample_fill(KT_SubWindow* sample) {
  // The last box drawn is the one on top; -1 means nothing has been drawn, and no colour has that
  // value.
  auto boxes = sample->get_drawing(KT_DrawOp::BOX);
  return boxes.empty() ? -1 : boxes.back().color;
}

class HueKeyWindowTest : public HueKeyTest {
 protected:
  // The variable has to be set before the window is opened, because it selects the classic window
  // over the native panel. The base fixture comes next, as it creates the client in the host.
  void SetUp() override {
    setenv("NRV_HUEKEY_LEGACY_WINDOW", "", 1);
    HueKeyTest::SetUp();
    window = static_cast<ColorKeyWindow*>(host.open_window());
    ASSERT_NE(window, nullptr);
  }
  // The environment outlives the test, and the variable would switch off the native panel for
  // whatever runs later in this process.
  void TearDown() override { unsetenv("NRV_HUEKEY_LEGACY_WINDOW"); }
  int changes() { return host.get_server()->configure_changes; }
  ColorKeyWindow* window;
};

TEST_F(HueKeyWindowTest, Layout) {
  EXPECT_EQ(window->get_w(), 500);
  EXPECT_EQ(window->get_h(), 550);
  EXPECT_EQ(window->get_resizable(), 0);
  // One slider for each row that create_objects adds, and one title bar for each of its sections.
  EXPECT_EQ(kt_find_widgets(window, "FSlider").size(), 10u);
  EXPECT_EQ(kt_find_widgets(window, "TitleBar").size(), 4u);
  EXPECT_NE(kt_find_widget(window, "Title", "Spill Compensation:"), nullptr);
  EXPECT_EQ(kt_find_widget(window, "CheckBox", "Desaturate Only"), nullptr);
  EXPECT_EQ(window->sample->get_x(), 360);
  EXPECT_EQ(window->in_slope.slider->get_max(), 20);
  EXPECT_EQ(window->spill_amount.clr->get_x(), 260 + 200 + 10);
  EXPECT_EQ(window->reset->get_y(), 520);
  EXPECT_EQ(sample_fill(window->sample), 0x00FF00);
}

// The field and the slider are held to the row's range, but the text box keeps what was typed.
// Text that is no number reads as 0. Each of the three entries is sent to the host.
TEST_F(HueKeyWindowTest, TypedValuesAreClampedButTheTextStays) {
  window->in_slope.text->user_type("30");
  EXPECT_EQ(client->config.in_slope, 20);
  EXPECT_EQ(window->in_slope.slider->get_value(), 20);
  EXPECT_STREQ(window->in_slope.text->get_text(), "30");
  window->alpha_offset.text->user_type("-150");
  EXPECT_EQ(client->config.alpha_offset, -100);
  window->tolerance.text->user_type("text");
  EXPECT_EQ(client->config.tolerance, 0);
  EXPECT_EQ(changes(), 3);
  // A full refresh writes the text from the stored value, so the typed 30 becomes 20.00.
  window->update_gui(0);
  EXPECT_STREQ(window->in_slope.text->get_text(), "20.00");
}

TEST_F(HueKeyWindowTest, RowResetsResetOnlyTheirRow) {
  struct Case {
    ColorKeyWindow::Row ColorKeyWindow::*row;
    float ColorKeyConfig::*field;
    float expected;
  } cases[] = {{&ColorKeyWindow::spill_amount, &ColorKeyConfig::spill_amount, 90},
               {&ColorKeyWindow::min_saturation, &ColorKeyConfig::min_saturation, 50},
               {&ColorKeyWindow::tolerance, &ColorKeyConfig::tolerance, 15}};
  for (const Case& c : cases) {
    ColorKeyWindow::Row& row = window->*c.row;
    // 7 differs from all three defaults, so the reset has something to undo.
    row.slider->user_move(7);
    client->config.out_slope = 9;  // changed elsewhere, not yet shown
    row.clr->user_click();
    EXPECT_EQ(client->config.*c.field, c.expected);
    EXPECT_EQ(row.slider->get_value(), c.expected);
    // The slider still shows 2 although the field holds 9: the reset neither refreshed this row
    // nor touched its field.
    EXPECT_EQ(window->out_slope.slider->get_value(), 2);
    EXPECT_EQ(client->config.out_slope, 9);
  }
}

TEST_F(HueKeyWindowTest, ResetAndShowMask) {
  window->show_mask->user_toggle();
  EXPECT_TRUE(client->config.show_mask);
  window->tolerance.slider->user_move(60);
  // Red joins the default green, so the sample must turn yellow, while the tolerance slider keeps
  // its 60.
  client->config.red = 1;
  window->update_gui(1);  // the sample only
  EXPECT_EQ(sample_fill(window->sample), 0xFFFF00);
  EXPECT_EQ(window->tolerance.slider->get_value(), 60);
  const int before = changes();
  window->reset->user_click();
  EXPECT_EQ(client->config.tolerance, 15);
  EXPECT_FALSE(client->config.show_mask);
  EXPECT_EQ(window->show_mask->get_value(), 0);
  EXPECT_EQ(window->tolerance.slider->get_value(), 15);
  EXPECT_EQ(sample_fill(window->sample), 0x00FF00);
  // All fields return to their defaults in a single change sent to the host.
  EXPECT_EQ(changes(), before + 1);
}

TEST_F(HueKeyWindowTest, ColourPickerHasAlphaAndItsTitle) {
  window->color->user_click();
  ColorPicker* picker = window->color_thread;
  ASSERT_NE(picker->get_gui(), nullptr);
  EXPECT_EQ(picker->get_gui()->get_color(), 0x00FF00);
  EXPECT_STREQ(picker->get_gui()->get_title(), "Inner color");
  picker->user_choose(0x336699, 10);
  // The picked colour is split into components of 0..1: 0x33 is 51, and 51 / 255 = 0.2.
  EXPECT_FLOAT_EQ(client->config.red, 0x33 / 255.f);
  EXPECT_EQ(sample_fill(window->sample), 0x336699);
  // Closes the picker, which is still open from the click above.
  window->done_event(0);
}

TEST_F(HueKeyWindowTest, UpdateGuiRefreshesTheWindowOnlyWithoutAPanel) {
  host.set_default_keyframe("<COLORKEY_HSV MIN_SATURATION=\"44\"></COLORKEY_HSV>");
  client->update_gui();
  EXPECT_EQ(window->min_saturation.slider->get_value(), 44);
  // Without the variable the client reports a native panel, so update_gui no longer goes to the
  // classic window even though it is still open. The slider therefore stays at 44 when the
  // keyframe says 55.
  unsetenv("NRV_HUEKEY_LEGACY_WINDOW");
  host.set_default_keyframe("<COLORKEY_HSV MIN_SATURATION=\"55\"></COLORKEY_HSV>");
  client->update_gui();
  EXPECT_EQ(window->min_saturation.slider->get_value(), 44);
}

}  // namespace
