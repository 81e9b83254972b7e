// colorkey: the key through the host, its configuration and keyframes, and
// the classic window.
#include "colorkey.h"

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "yuv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

class ColorKeyTest : public testing::Test {
 protected:
  void SetUp() override { client = static_cast<ColorKey*>(host.create(new_plugin)); }
  // Runs a one-row frame, one pixel per entry, through the host and returns its components
  // afterwards. The frame serves as both input and output.
  std::vector<std::vector<double>> key(int model, const std::vector<std::vector<double>>& pixels,
                                       int* result = nullptr) {
    VFrame frame((int)pixels.size(), 1, model);
    for (size_t x = 0; x < pixels.size(); x++) set_pixel(&frame, (int)x, 0, pixels[x].data());
    // Tests write straight into client->config. Saving that to the default keyframe lets a
    // configuration load during processing find the same settings instead of older ones.
    client->save_data(host.get_server()->get_default_keyframe());
    host.set_input(&frame);
    const int r = host.process(&frame, 0);
    if (result) *result = r;
    std::vector<std::vector<double>> out;
    for (size_t x = 0; x < pixels.size(); x++) {
      double v[4] = {0, 0, 0, 0};
      get_pixel(&frame, (int)x, 0, v);
      // The result has as many entries as the model has components, so index 3 exists only for
      // models with alpha.
      out.push_back(std::vector<double>(v, v + KT_CModels::components(model)));
    }
    return out;
  }
  TestHost host;
  ColorKey* client;
};

TEST_F(ColorKeyTest, NearZeroThresholdPassesTheFrameAndSuccessIsZero) {
  client->config.green = 1;
  client->config.slope = 50;
  // The pixel is exactly the key colour and the slope is wide, yet a threshold of 0.0009 still
  // counts as none and alpha stays 1.
  for (float threshold : {0.0f, 0.0009f}) {
    client->config.threshold = threshold;
    // Starting at -1 makes sure that the 0 checked below really came from the call.
    int result = -1;
    auto out = key(BC_RGBA_FLOAT, {{0, 1, 0, 1}}, &result);
    EXPECT_EQ(out[0][3], 1);
    EXPECT_EQ(result, 0);
  }
  client->config.threshold = 10;
  int result = -1;
  auto out = key(BC_RGBA_FLOAT, {{0, 1, 0, 1}}, &result);
  EXPECT_EQ(out[0][3], 0);
  EXPECT_EQ(result, 0);  // success is 0
}

TEST_F(ColorKeyTest, DistanceModeEdges) {
  client->config.green = 1;  // pure green, threshold 10
  // The threshold is in hundredths of the 0..1 scale, so 10 means a distance of 0.1. The pixel at
  // exactly 0.1 is already outside and keeps its alpha, while the one at 0.05 is keyed.
  auto hard = key(BC_RGBA_FLOAT, {{0, 1, 0, 1}, {0.1, 1, 0, 1}, {0.05, 1, 0, 1}});
  EXPECT_EQ(hard[0][3], 0);
  EXPECT_EQ(hard[1][3], 1);
  EXPECT_EQ(hard[2][3], 0);
  client->config.slope = 20;
  // Distances 0.2 and 0.3: (0.2 - 0.1) / 0.2 and the end of the edge.
  auto soft = key(BC_RGBA_FLOAT, {{0.2, 1, 0, 1}, {0, 0.7, 0, 1}, {0.5, 1, 0, 1}});
  EXPECT_NEAR(soft[0][3], 0.5, 1e-6);
  EXPECT_NEAR(soft[1][3], 1, 1e-6);
  EXPECT_EQ(soft[2][3], 1);
}

TEST_F(ColorKeyTest, OutputsByModel) {
  client->config.green = 1;
  // Without an alpha channel a keyed pixel turns black. In YUV that means zero luma with both
  // chroma components at their midpoint, 128 for 8 bits and 32768 for 16.
  EXPECT_EQ(key(BC_RGB888, {{0, 255, 0}})[0], (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(key(BC_RGB888, {{255, 0, 0}})[0], (std::vector<double>{255, 0, 0}));
  int y, u, v;
  YUV::yuv.rgb_to_yuv_8(0, 255, 0, y, u, v);
  EXPECT_EQ(key(BC_YUV888, {{(double)y, (double)u, (double)v}})[0],
            (std::vector<double>{0, 128, 128}));
  // Alpha is only ever lowered.
  auto rgba = key(BC_RGBA8888, {{255, 255, 255, 40}, {0, 255, 0, 255}});
  // White is far from the green key, and its alpha stays at 40 instead of being raised to 255.
  EXPECT_EQ(rgba[0][3], 40);
  // With alpha present, only alpha goes to 0 and the colour is left as it was.
  EXPECT_EQ(rgba[1], (std::vector<double>{0, 255, 0, 0}));
  // 16-bit YUV is keyed with the key on its own scale; 16-bit RGB is not.
  YUV::yuv.rgb_to_yuv_16(0, 65535, 0, y, u, v);
  EXPECT_EQ(key(BC_YUVA16161616, {{(double)y, (double)u, (double)v, 65535}})[0][3], 0);
  EXPECT_EQ(key(BC_YUV161616, {{(double)y, (double)u, (double)v}})[0],
            (std::vector<double>{0, 32768, 32768}));
  EXPECT_EQ(key(BC_RGBA16161616, {{0, 65535, 0, 65535}})[0][3], 65535);
  EXPECT_EQ(key(BC_RGB161616, {{0, 65535, 0}})[0], (std::vector<double>{0, 65535, 0}));
}

TEST_F(ColorKeyTest, ValueModeKeysABandOfBrightness) {
  client->config.red = 0.5f, client->config.green = 0.5f, client->config.blue = 0.5f;
  client->config.use_value = 1;
  // The weights add up to 1, so the luma of this grey key is 0.5.
  const double kl = 0.5 * (0.299 + 0.587 + 0.114);
  // A grey of the key's luma and a colour of about the same luma are keyed;
  // kl + 0.1 with slope 0 keeps its alpha, kl - 0.1 does not.
  const double r = (kl - 0.587 * 0.6 - 0.114 * 0.2) / 0.299;
  // Here r comes to about 0.418, which gives the second pixel a luma of 0.5 although it is not
  // grey. The offsets 0.1001 and 0.0999 lie just either side of the 0.1 threshold, so rounding
  // cannot decide the result.
  auto out = key(BC_RGBA_FLOAT, {{kl, kl, kl, 1},
                                 {r, 0.6, 0.2, 1},
                                 {kl + 0.1001, kl + 0.1001, kl + 0.1001, 1},
                                 {kl - 0.0999, kl - 0.0999, kl - 0.0999, 1}});
  EXPECT_EQ(out[0][3], 0);
  EXPECT_EQ(out[1][3], 0);
  EXPECT_EQ(out[2][3], 1);
  EXPECT_EQ(out[3][3], 0);
  client->config.slope = 20;
  out = key(BC_RGBA_FLOAT, {{kl + 0.2, kl + 0.2, kl + 0.2, 1}});
  // The luma distance is 0.2, so alpha is (0.2 - 0.1) / 0.2 = 0.5.
  EXPECT_NEAR(out[0][3], 0.5, 1e-4);
}

TEST_F(ColorKeyTest, KeyframesInterpolateNumbersAndTakeUseValueFromTheEarlier) {
  host.add_keyframe(0, "<COLORKEY THRESHOLD=\"10\" SLOPE=\"0\" USE_VALUE=\"1\"></COLORKEY>");
  host.add_keyframe(10, "<COLORKEY THRESHOLD=\"30\" SLOPE=\"40\" USE_VALUE=\"0\"></COLORKEY>");
  // Position 5 is halfway between the keyframes: the threshold becomes 10 + (30 - 10) / 2 = 20 and
  // the slope 20, while use_value is not blended.
  host.get_server()->source_position = 5;
  EXPECT_EQ(client->load_configuration(), 1);
  EXPECT_FLOAT_EQ(client->config.threshold, 20);
  EXPECT_FLOAT_EQ(client->config.slope, 20);
  EXPECT_EQ(client->config.use_value, 1);
  // A second load at the same position finds nothing changed and returns 0.
  EXPECT_EQ(client->load_configuration(), 0);
  // Missing attributes keep their values.
  KeyFrame partial;
  partial.set_data("<COLORKEY RED=\"0.5\"></COLORKEY>");
  client->read_data(&partial);
  EXPECT_EQ(client->config.red, 0.5f);
  EXPECT_EQ(client->config.use_value, 1);
  KeyFrame text;
  // A second client on the same server, whose configuration still holds the defaults, shows the
  // exact text that is saved for them.
  ColorKey fresh(host.get_server());
  fresh.save_data(&text);
  EXPECT_STREQ(text.get_data(),
               "<COLORKEY RED=\"0\" GREEN=\"0\" BLUE=\"0\" THRESHOLD=\"10\" SLOPE=\"0\" "
               "USE_VALUE=\"0\"></COLORKEY>\n");
}

// reset takes the same numbers as the window's controls: 3 zeroes the threshold, 2 the slope, 10
// brings back the defaults and 0 clears the threshold too instead of giving it 10.
TEST(ColorKeyConfigTest, ResetsAndEquivalence) {
  ColorKeyConfig c;
  c.red = 1, c.threshold = 40, c.slope = 30, c.use_value = 1;
  c.reset(3);
  EXPECT_EQ(c.threshold, 0);
  EXPECT_EQ(c.slope, 30);
  c.reset(2);
  EXPECT_EQ(c.slope, 0);
  EXPECT_EQ(c.use_value, 1);
  c.reset(10);
  EXPECT_EQ(c.threshold, 10);
  EXPECT_EQ(c.use_value, 0);
  c.reset(0);
  EXPECT_EQ(c.threshold, 0);
  ColorKeyConfig a, b;
  // The tolerance is 0.001: a difference of 0.0009 counts as equal, and 0.001 no longer does.
  b.slope = 0.0009f;
  EXPECT_TRUE(a.equivalent(b));
  b.slope = 0.001f;
  EXPECT_FALSE(a.equivalent(b));
  // Components are limited to 0..1 before packing: 1.5 gives FF, -0.2 gives 00, and 0.5 * 255 =
  // 127.5 is cut to 7F.
  a.red = 1.5f, a.green = -0.2f, a.blue = 0.5f;
  EXPECT_EQ(a.get_color(), 0xFF007F);
}

// -- the classic window ----------------------------------------------------------------

class ColorKeyWindowTest : public ColorKeyTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp and open_window, so that the host opens the classic window which
    // the cast below relies on.
    setenv("NRV_COLORKEY_LEGACY_WINDOW", "", 1);
    ColorKeyTest::SetUp();
    window = static_cast<ColorKeyWindow*>(host.open_window());
    ASSERT_NE(window, nullptr);
  }
  // The environment belongs to the whole process, so the variable must not stay set for the tests
  // that follow.
  void TearDown() override { unsetenv("NRV_COLORKEY_LEGACY_WINDOW"); }
  ColorKeyWindow* window;
};

TEST_F(ColorKeyWindowTest, ResetDefaultAndClear) {
  EXPECT_EQ(window->get_w(), 420);
  EXPECT_EQ(window->get_h(), 250);
  window->threshold_slider->user_move(40);
  window->slope_text->user_type("150");
  // The stored value is limited to 100, while the text box keeps the 150 that was typed.
  EXPECT_EQ(client->config.slope, 100);
  EXPECT_STREQ(window->slope_text->get_text(), "150");
  window->use_value->user_toggle();
  EXPECT_EQ(client->config.use_value, 1);
  // The threshold clear touches only its row.
  client->config.slope = 7;  // not yet shown
  window->threshold_clr->user_click();
  EXPECT_EQ(client->config.threshold, 0);
  EXPECT_EQ(window->threshold_slider->get_value(), 0);
  // The slider still shows 100 although the configuration holds 7, which proves that the clear did
  // not redraw the slope line.
  EXPECT_EQ(window->slope_slider->get_value(), 100);
  EXPECT_EQ(client->config.use_value, 1);

  // Gives the key a colour other than black, so that the check after the reset can tell whether
  // the colour was cleared.
  client->config.green = 1;
  window->reset->user_click();
  EXPECT_EQ(client->config.get_color(), 0);
  EXPECT_EQ(client->config.threshold, 0);
  EXPECT_EQ(client->config.slope, 0);
  EXPECT_EQ(client->config.use_value, 0);
  EXPECT_EQ(window->use_value->get_value(), 0);
  // Frames then pass unchanged.
  auto out = key(BC_RGBA_FLOAT, {{0, 0, 0, 1}});
  // The pixel is black like the key, and still keeps its alpha because the threshold is 0.
  EXPECT_EQ(out[0][3], 1);

  window->default_settings->user_click();
  EXPECT_EQ(client->config.threshold, 10);
  EXPECT_EQ(window->threshold_slider->get_value(), 10);
  EXPECT_EQ(client->config.slope, 0);
  EXPECT_EQ(client->config.get_color(), 0);
}

TEST_F(ColorKeyWindowTest, ColourPickerHasAlphaAndItsTitle) {
  window->color->user_click();
  ColorPicker* picker = window->color_thread;
  ASSERT_NE(picker->get_gui(), nullptr);
  EXPECT_EQ(picker->get_do_alpha(), 1);
  EXPECT_STREQ(picker->get_title(), "Inner color");
  picker->user_choose(0x336699, 10);
  // Blue is the low byte of 0x336699, and 0x99 / 255 is 0.6.
  EXPECT_FLOAT_EQ(client->config.blue, 0x99 / 255.f);
  window->done_event(0);
}

}  // namespace
