#include "platekey.h"

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "toolkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct Px {
  double c[4];
};

// Runs the key with the first track showing `top` and the second `plate`,
// one frame of the given model, and returns the output frame.
class PlateKeyHost : public ::testing::Test {
 protected:
  void SetUp() override { client = static_cast<PlateKey*>(host.create(new_plugin)); }
  std::unique_ptr<VFrame> key(const VFrame* top, const VFrame* plate, int tracks = 2) {
    host.set_input(top, 0);
    host.set_input(plate, 1);
    auto out = std::make_unique<VFrame>(top->get_w(), top->get_h(), top->get_color_model());
    VFrame second(plate->get_w(), plate->get_h(), plate->get_color_model());
    VFrame* frames[] = {out.get(), &second};
    EXPECT_EQ(host.process(frames, tracks, 0), 0);
    return out;
  }
  Px key_pixel(int model, Px top, Px plate) {
    auto a = solid_frame(4, 3, model, top.c);
    auto b = solid_frame(4, 3, model, plate.c);
    auto out = key(a.get(), b.get());
    Px result;
    get_pixel(out.get(), 3, 2, result.c);
    return result;
  }
  void settings(const char* text) { host.set_default_keyframe(text); }

  TestHost host;
  PlateKey* client = nullptr;
};

TEST_F(PlateKeyHost, IdenticalTracksWithTheDefaultsAreKeyedOut) {
  struct Case {
    int model;
    Px expected;  // components the key sets; alpha models keep the colour
    bool alpha;
  } cases[] = {
      {BC_RGB888, {{0, 0, 0}}, false},    {BC_YUV888, {{0, 128, 128}}, false},
      {BC_RGB_FLOAT, {{0, 0, 0}}, false}, {BC_RGBA8888, {{0, 0, 0, 0}}, true},
      {BC_YUVA8888, {{0, 0, 0, 0}}, true}, {BC_RGBA_FLOAT, {{0, 0, 0, 0}}, true},
  };
  for (const auto& c : cases) {
    VFrame top(16, 9, c.model);
    fill_pattern(&top, 7);
    auto out = key(&top, &top);
    for (int y = 0; y < 9; y++)
      for (int x = 0; x < 16; x++) {
        double in[4], got[4];
        get_pixel(&top, x, y, in);
        get_pixel(out.get(), x, y, got);
        if (c.alpha) {
          for (int i = 0; i < 3; i++) ASSERT_EQ(got[i], in[i]) << c.model;
          ASSERT_EQ(got[3], 0) << c.model;
        } else {
          for (int i = 0; i < 3; i++) ASSERT_EQ(got[i], c.expected.c[i]) << c.model;
        }
      }
  }
}

TEST_F(PlateKeyHost, ThresholdAndSlopeInColourMode) {
  // 51 / 255 is 0.2 of full scale, the threshold 20 percent.
  struct Case {
    const char* keyframe;
    int model;
    Px top, plate;
    double alpha;
  } cases[] = {
      // Exactly at the threshold: a hard key keeps the pixel, a ramp starts at 0.
      {"<PLATEKEY THRESHOLD=\"20\" SLOPE=\"0\" DO_VALUE=\"0\"/>", BC_RGBA8888, {{51, 0, 0, 255}},
       {{0, 0, 0, 255}}, 255},
      {"<PLATEKEY THRESHOLD=\"20\" SLOPE=\"5\" DO_VALUE=\"0\"/>", BC_RGBA8888, {{51, 0, 0, 255}},
       {{0, 0, 0, 255}}, 0},
      // Halfway up the ramp: trunc(0.5 * 255).
      {"<PLATEKEY THRESHOLD=\"10\" SLOPE=\"20\" DO_VALUE=\"0\"/>", BC_RGBA8888, {{0, 51, 0, 255}},
       {{0, 0, 0, 0}}, 127},
      // Threshold 10, slope 20, a distance of 0.2: alpha min(A, 0.5).
      {"<PLATEKEY THRESHOLD=\"10\" SLOPE=\"20\" DO_VALUE=\"0\"/>", BC_RGBA_FLOAT,
       {{0.2, 0, 0, 0.8}}, {{0, 0, 0, 1}}, 0.5},
      {"<PLATEKEY THRESHOLD=\"10\" SLOPE=\"20\" DO_VALUE=\"0\"/>", BC_RGBA_FLOAT,
       {{0.12, 0.16, 0, 0.3}}, {{0, 0, 0, 1}}, 0.3},
      // Above threshold plus slope the alpha is kept as it was.
      {"<PLATEKEY THRESHOLD=\"10\" SLOPE=\"20\" DO_VALUE=\"0\"/>", BC_RGBA_FLOAT,
       {{0.5, 0, 0, 0.7}}, {{0, 0, 0, 1}}, 0.7},
  };
  for (const auto& c : cases) {
    settings(c.keyframe);
    Px got = key_pixel(c.model, c.top, c.plate);
    EXPECT_NEAR(got.c[3], c.alpha, 1e-6) << c.keyframe << " model " << c.model;
    for (int i = 0; i < 3; i++) EXPECT_NEAR(got.c[i], c.top.c[i], 1e-6);
  }
}

TEST_F(PlateKeyHost, MaskScalesModelsWithoutAlpha) {
  settings("<PLATEKEY THRESHOLD=\"10\" SLOPE=\"20\" DO_VALUE=\"0\"/>");
  // Distance 0.2 of full scale: m = 0.5.
  Px rgb = key_pixel(BC_RGB888, {{51, 201, 33}}, {{0, 201, 33}});
  EXPECT_EQ(rgb.c[0], 25);  // trunc(51 * 0.5)
  EXPECT_EQ(rgb.c[1], 100);
  EXPECT_EQ(rgb.c[2], 16);
  Px yuv = key_pixel(BC_YUV888, {{51, 200, 30}}, {{0, 200, 30}});
  EXPECT_EQ(yuv.c[0], 25);
  EXPECT_EQ(yuv.c[1], 164);  // (200 - 128) * 0.5 + 128
  EXPECT_EQ(yuv.c[2], 79);   // trunc((30 - 128) * 0.5 + 128) = trunc(79)
  Px f = key_pixel(BC_RGB_FLOAT, {{0.2, 0.6, 0.4}}, {{0, 0.6, 0.4}});
  EXPECT_NEAR(f.c[0], 0.1, 1e-6);
  EXPECT_NEAR(f.c[1], 0.3, 1e-6);
  EXPECT_NEAR(f.c[2], 0.2, 1e-6);
}

TEST_F(PlateKeyHost, BrightnessModeKeysMinusThresholdAndPlusOnlyOnARamp) {
  // YUVA: the value is Y / 255; Y 51 against 0 is a difference of 0.2.
  struct Case {
    const char* keyframe;
    double top_y, plate_y, alpha;
  } cases[] = {
      {"<PLATEKEY THRESHOLD=\"20\" SLOPE=\"0\" DO_VALUE=\"1\"/>", 0, 51, 0},
      {"<PLATEKEY THRESHOLD=\"20\" SLOPE=\"0\" DO_VALUE=\"1\"/>", 51, 0, 255},
      {"<PLATEKEY THRESHOLD=\"20\" SLOPE=\"10\" DO_VALUE=\"1\"/>", 51, 0, 0},
      // The colour does not count, only Y.
      {"<PLATEKEY THRESHOLD=\"20\" SLOPE=\"0\" DO_VALUE=\"1\"/>", 30, 30, 0},
  };
  for (const auto& c : cases) {
    settings(c.keyframe);
    Px got = key_pixel(BC_YUVA8888, {{c.top_y, 128, 128, 255}}, {{c.plate_y, 20, 240, 255}});
    EXPECT_EQ(got.c[3], c.alpha) << c.keyframe << " " << c.top_y;
  }
  // RGB: the host's luma weights; a grey of 51 against black is 0.2 again.
  settings("<PLATEKEY THRESHOLD=\"20\" SLOPE=\"0\" DO_VALUE=\"1\"/>");
  EXPECT_EQ(key_pixel(BC_RGBA8888, {{0, 0, 0, 255}}, {{51, 51, 51, 255}}).c[3], 0);
  // Red and blue differ by 0.299 - 0.114 in value, less than the threshold;
  // red against black by 0.299, more.
  EXPECT_EQ(key_pixel(BC_RGBA8888, {{255, 0, 0, 255}}, {{0, 0, 255, 255}}).c[3], 0);
  EXPECT_EQ(key_pixel(BC_RGBA8888, {{255, 0, 0, 255}}, {{0, 0, 0, 255}}).c[3], 255);
}

TEST_F(PlateKeyHost, FramesThatCannotBeKeyedPassUnchanged) {
  // A 16-bit model.
  VFrame deep(8, 4, BC_RGBA16161616);
  fill_pattern(&deep, 3);
  EXPECT_EQ(max_difference(key(&deep, &deep).get(), &deep), 0);
  // A single track.
  VFrame top(8, 4, BC_RGBA8888);
  fill_pattern(&top, 3);
  EXPECT_EQ(max_difference(key(&top, &top, 1).get(), &top), 0);
  // A plate of another size or model (its pixels are not beside the frame's).
  struct Plate {
    int w, h, model;
  } plates[] = {{4, 4, BC_RGBA8888}, {8, 2, BC_RGBA8888}, {16, 8, BC_RGBA8888},
                {8, 4, BC_RGB888},   {8, 4, BC_RGBA_FLOAT}};
  for (const auto& p : plates) {
    VFrame plate(p.w, p.h, p.model);
    VFrame out(8, 4, BC_RGBA8888), second(p.w, p.h, p.model);
    host.set_input(&top, 0);
    VFrame* frames[] = {&out, &second};
    host.set_input(&plate, 1);
    ASSERT_EQ(host.process(frames, 2, 0), 0);
    EXPECT_EQ(max_difference(&out, &top), 0) << p.w << "x" << p.h << " " << p.model;
  }
}

TEST(PlateKeyEngine, BandsOfAFifthPlusOneRow) {
  PlateKey plugin(nullptr);
  VFrame top(3, 5, BC_RGB888), bottom(3, 5, BC_RGB888);
  plugin.top_frame = &top;
  plugin.bottom_frame = &bottom;
  PlateKeyEngine engine(&plugin, 2, 4);
  engine.process_packages();
  const int expected[4][2] = {{0, 2}, {2, 4}, {4, 5}, {5, 5}};
  for (int i = 0; i < 4; i++) {
    auto* package = static_cast<PlateKeyPackage*>(engine.get_package(i));
    EXPECT_EQ(package->row_start, expected[i][0]) << i;
    EXPECT_EQ(package->row_end, expected[i][1]) << i;
  }
}

TEST_F(PlateKeyHost, KeyframesAndWindow) {
  client->config.threshold = 12.5f;
  client->config.slope = 3;
  client->config.do_value = 1;
  KeyFrame keyframe;
  client->save_data(&keyframe);
  EXPECT_STREQ(keyframe.get_data(),
               "<PLATEKEY THRESHOLD=\"12.5\" SLOPE=\"3\" DO_VALUE=\"1\"></PLATEKEY>\n");
  // Attributes missing from a tag keep what the configuration holds.
  keyframe.set_data("<PLATEKEY SLOPE=\"7\"/>");
  client->read_data(&keyframe);
  EXPECT_FLOAT_EQ(client->config.threshold, 12.5f);
  EXPECT_FLOAT_EQ(client->config.slope, 7);
  // Halfway between two keyframes: threshold and slope linear, the mode the earlier one's.
  host.add_keyframe(0, "<PLATEKEY THRESHOLD=\"10\" SLOPE=\"0\" DO_VALUE=\"1\"/>");
  host.add_keyframe(10, "<PLATEKEY THRESHOLD=\"20\" SLOPE=\"40\" DO_VALUE=\"0\"/>");
  host.get_server()->source_position = 5;
  client->load_configuration();
  EXPECT_FLOAT_EQ(client->config.threshold, 15);
  EXPECT_FLOAT_EQ(client->config.slope, 20);
  EXPECT_EQ(client->config.do_value, 1);

  auto* window = host.window_as<PlateKeyGUI>();
  ASSERT_EQ(window, nullptr);
  window = static_cast<PlateKeyGUI*>(host.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), kt_xs(320));
  EXPECT_EQ(window->get_h(), kt_ys(100));
  EXPECT_FALSE(window->get_resizable());
  ASSERT_NE(kt_find_widget(window, "Title", "Threshold:"), nullptr);
  ASSERT_NE(kt_find_widget(window, "Title", "Slope:"), nullptr);
  window->slope->user_move(42);
  window->threshold->user_move(30);
  static_cast<KT_Toggle*>(window->do_value)->user_set(0);
  EXPECT_FLOAT_EQ(client->config.slope, 42);
  EXPECT_FLOAT_EQ(client->config.threshold, 30);
  EXPECT_EQ(client->config.do_value, 0);
}

}  // namespace
