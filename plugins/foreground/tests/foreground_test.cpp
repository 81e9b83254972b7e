/*
 * Checks the plugin in two ways: through a test host that supplies keyframes and a track, and by
 * calling foreground_fill directly on frames with known bytes. The host tests share a fixture
 * whose run helper processes one small frame and returns a pixel as doubles, so integer and float
 * models can be compared alike. Expected values are written out by hand or recomputed with the
 * fill's integer formulas, truncation included. The last test follows the config through keyframe
 * text, interpolation and the window.
 */
#include "foreground.h"

#include "colormodels.h"
#include "dialog.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "yuv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

// The plugin's header does not declare this entry point, so it is declared here to hand to the
// host.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

class ForegroundHost : public ::testing::Test {
 protected:
  // The cast holds because new_plugin creates a ForegroundMain. GoogleTest builds a new fixture
  // for each test, so configuration does not leak from one to the next.
  void SetUp() override { client = static_cast<ForegroundMain*>(host.create(new_plugin)); }
  // Runs one frame over a track showing `track` and returns pixel (1, 1).
  std::vector<double> run(int model, std::vector<double> track, int64 position = 0) {
    // Cases for models without alpha give three components; the fourth is padded with 0 so that
    // the array has a fixed length.
    track.resize(4);
    auto input = solid_frame(3, 2, model, track.data());
    host.set_input(input.get());
    VFrame frame(3, 2, model);
    EXPECT_EQ(host.process(&frame, position), 0);
    std::vector<double> px(4);
    // Pixel (1, 1) is off both the first row and the first column, so a fill that stopped after
    // the first pixel or row would show up.
    get_pixel(&frame, 1, 1, px.data());
    return px;
  }
  TestHost host;
  ForegroundMain* client = nullptr;
};

// White in YUV is full Y with both chroma components at the neutral 128; in float models it is 1.
TEST_F(ForegroundHost, DefaultIsOpaqueWhiteWithoutReadingTheTrack) {
  struct Case {
    int model;
    std::vector<double> white;
  } cases[] = {{BC_RGB888, {255, 255, 255}},        {BC_RGBA8888, {255, 255, 255, 255}},
               {BC_YUV888, {255, 128, 128}},        {BC_YUVA8888, {255, 128, 128, 255}},
               {BC_RGB_FLOAT, {1, 1, 1}},           {BC_RGBA_FLOAT, {1, 1, 1, 1}}};
  for (const auto& c : cases) {
    auto px = run(c.model, {0, 0, 0, 0});
    for (size_t i = 0; i < c.white.size(); i++) EXPECT_EQ(px[i], c.white[i]) << c.model << " " << i;
  }
  // No read was recorded over the six runs, which shows that opacity 255 bypasses read_frame.
  EXPECT_TRUE(host.get_server()->frames_read.empty());
}

// The second case traced: red (128 * 255 + 127 * 100) / 255 = 177, green 127 * 40 / 255 = 19, blue
// 127 * 255 / 255 = 127, and alpha stays at 200 because it already exceeds 128. At opacity 51,
// green 100 without alpha becomes 5100 / 255 = 20.
TEST_F(ForegroundHost, OpacityLaysTheColourOverThePicture) {
  struct Case {
    const char* keyframe;
    int model;
    std::vector<double> track, expected;
  } cases[] = {
      // (128 * 255 + 127 * 0) / 255, alpha max(0, 128).
      {"<FOREGROUND R=\"255\" G=\"0\" B=\"0\" A=\"128\">", BC_RGBA8888, {0, 0, 0, 0},
       {128, 0, 0, 128}},
      {"<FOREGROUND R=\"255\" G=\"0\" B=\"0\" A=\"128\">", BC_RGBA8888, {100, 40, 255, 200},
       {177, 19, 127, 200}},
      // Opacity 0: RGBA as read, black without alpha.
      {"<FOREGROUND R=\"10\" G=\"20\" B=\"30\" A=\"0\">", BC_RGBA8888, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"<FOREGROUND R=\"10\" G=\"20\" B=\"30\" A=\"0\">", BC_RGB888, {90, 90, 90}, {0, 0, 0}},
      {"<FOREGROUND R=\"10\" G=\"20\" B=\"30\" A=\"0\">", BC_YUV888, {90, 30, 200}, {0, 128, 128}},
      {"<FOREGROUND R=\"10\" G=\"20\" B=\"30\" A=\"0\">", BC_RGBA_FLOAT, {0.1, 0.2, 0.3, 0.4},
       {0.1, 0.2, 0.3, 0.4}},
      // Without alpha the colour lies over black: a * c / 255.
      {"<FOREGROUND R=\"255\" G=\"100\" B=\"0\" A=\"51\">", BC_RGB888, {9, 9, 9}, {51, 20, 0}},
      {"<FOREGROUND R=\"255\" G=\"0\" B=\"51\" A=\"51\">", BC_RGB_FLOAT, {0.5, 0.5, 0.5},
       {0.2, 0, 0.04}},
      // Values far outside 0..255 are held to it: opaque red.
      {"<FOREGROUND R=\"1000\" G=\"-5\" B=\"0\" A=\"1000000000\">", BC_RGBA8888, {1, 2, 3, 4},
       {255, 0, 0, 255}},
      {"<FOREGROUND R=\"1000\" G=\"-5\" B=\"0\" A=\"1e30\">", BC_RGB888, {1, 2, 3}, {255, 0, 0}},
  };
  for (const auto& c : cases) {
    // Has to come before run, since process_buffer loads the configuration as it starts.
    host.set_default_keyframe(c.keyframe);
    auto px = run(c.model, c.track);
    // The tolerance is there for the float models; between whole numbers it amounts to equality.
    for (size_t i = 0; i < c.expected.size(); i++)
      EXPECT_NEAR(px[i], c.expected[i], 1e-6) << c.keyframe << " model " << c.model << " " << i;
  }
}

// The colour laid over every 8-bit value of every component, in rows as
// long as a vector step, longer and shorter: (a c + (255 - a) v) / 255 and
// alpha raised to the opacity.
TEST(ForegroundFill, EveryEightBitValueWithAlpha) {
  for (int model : {BC_RGBA8888, BC_YUVA8888})
    for (int a : {0, 1, 77, 128, 254, 255})
      for (int w : {1, 63, 64, 65, 256, 300}) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " opacity " + std::to_string(a) + " width " +
                     std::to_string(w));
        ForegroundConfig config;
        config.r = 200, config.g = 30, config.b = 90, config.a = a;
        int color[3] = {200, 30, 90};
        // The blend runs on YUV components, so the expected colour has to be converted first for
        // that model.
        if (model == BC_YUVA8888) YUV::yuv.rgb_to_yuv_8(200, 30, 90, color[0], color[1], color[2]);
        // Rounds 256 / w up and adds a row, so that the pixels run through all byte values: width
        // 63 gives 5 + 1 = 6 rows, or 378 pixels.
        const int h = (256 + w - 1) / w + 1;
        VFrame frame(w, h, model), input(w, h, model);
        // The offset of 61 gives the components of a pixel different values (0, 61, 122, 183 for
        // the first), so swapped components or tables would be noticed.
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++)
            for (int c = 0; c < 4; c++) input.get_row(y)[4 * x + c] = (uint8_t)(y * w + x + 61 * c);
        // The fill overwrites its frame, so the input is kept apart to compute the expected values
        // from.
        frame.copy_from(&input);
        foreground_fill(&frame, config, YUV::yuv);
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++)
            for (int c = 0; c < 4; c++) {
              const int v = input.get_row(y)[4 * x + c];
              const int expected = c < 3 ? (a * color[c] + (255 - a) * v) / 255 : std::max(v, a);
              ASSERT_EQ(frame.get_row(y)[4 * x + c], expected) << "pixel " << x << ", " << y << " component " << c;
            }
      }
}

TEST_F(ForegroundHost, YuvUsesTheConverter) {
  host.set_default_keyframe("<FOREGROUND R=\"200\" G=\"30\" B=\"90\" A=\"255\">");
  int y, u, v;
  YUV::yuv.rgb_to_yuv_8(200, 30, 90, y, u, v);
  auto px = run(BC_YUVA8888, {0, 0, 0, 0});
  EXPECT_EQ(px[0], y);
  EXPECT_EQ(px[1], u);
  EXPECT_EQ(px[2], v);
  EXPECT_EQ(px[3], 255);
  // Half opacity over a YUV frame without alpha: Y * a / 255, chroma towards 128.
  host.set_default_keyframe("<FOREGROUND R=\"200\" G=\"30\" B=\"90\" A=\"102\">");
  // An opacity of 102 is 0.4 of 255. The model has no alpha, so the track's values do not enter
  // the result.
  px = run(BC_YUV888, {0, 0, 0});
  EXPECT_EQ(px[0], y * 102 / 255);
  EXPECT_EQ(px[1], (102 * (u - 128) + 32640) / 255);
  EXPECT_EQ(px[2], (102 * (v - 128) + 32640) / 255);
}

// The steps build on one another: the config left by one is the starting point of the next.
TEST_F(ForegroundHost, KeyframesAndWindow) {
  KeyFrame keyframe;
  client->config.r = 1, client->config.g = 2, client->config.b = 3, client->config.a = 4;
  client->save_data(&keyframe);
  EXPECT_STREQ(keyframe.get_data(), "<FOREGROUND R=\"1\" G=\"2\" B=\"3\" A=\"4\">");
  // Back to opaque white, so that the values found after read_data must have come from the
  // keyframe text.
  client->config = ForegroundConfig();
  client->read_data(&keyframe);
  EXPECT_EQ(client->config.get_color(), 0x010203);
  EXPECT_EQ(client->config.a, 4);

  host.add_keyframe(0, "<FOREGROUND R=\"0\" G=\"10\" B=\"10\" A=\"255\">");
  host.add_keyframe(10, "<FOREGROUND R=\"255\" G=\"20\" B=\"10\" A=\"0\">");
  // Halfway between the keyframes: red and opacity come to 127.5 and are cut to 127, green comes
  // to 15, blue stays at 10.
  host.get_server()->source_position = 5;
  client->load_configuration();
  EXPECT_EQ(client->config.r, 127);
  EXPECT_EQ(client->config.g, 15);
  EXPECT_EQ(client->config.a, 127);

  auto* window = static_cast<ForegroundWindow*>(host.open_window());
  ASSERT_NE(window, nullptr);
  ASSERT_NE(window->colors, nullptr);
  EXPECT_EQ(window->get_w(), kt_xs(540));
  EXPECT_EQ(window->get_h(), kt_ys(330) + KT_OKButton::calculate_h());
  // The window opens on the interpolated config: 127, 15, 10 packed as 0x7f, 0x0f, 0x0a.
  EXPECT_EQ(window->colors->get_color(), 0x7f0f0a);
  EXPECT_EQ(window->colors->get_alpha(), 127);
  // A choice by the user goes through handle_new_color, which splits the packed colour back into
  // the config.
  EXPECT_EQ(window->colors->user_choose(0x123456, 200), 1);
  EXPECT_EQ(client->config.r, 0x12);
  EXPECT_EQ(client->config.g, 0x34);
  EXPECT_EQ(client->config.b, 0x56);
  EXPECT_EQ(client->config.a, 200);
  // A keyframe's colour does not move the chooser.
  client->config.r = 0;
  window->update();
  EXPECT_EQ(window->colors->get_color(), 0x123456);
  window->close_event();
  EXPECT_TRUE(window->colors->is_closed());
}

}  // namespace
