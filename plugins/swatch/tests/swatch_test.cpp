#include "swatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "colormodels.h"
#include "testhost.h"
#include "testsupport.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

class SwatchTest : public ::testing::Test {
 protected:
  SwatchMain* make(int processors = 3) {
    th.set_processors(processors);
    return client = static_cast<SwatchMain*>(th.create(new_plugin));
  }
  void keyframe(const char* attributes) {
    th.set_default_keyframe((std::string("<SWATCH ") + attributes + "></SWATCH>").c_str());
  }
  std::unique_ptr<VFrame> render(int w, int h, int model = BC_RGB888) {
    auto frame = std::make_unique<VFrame>(w, h, model);
    th.process(frame.get(), 0);
    return frame;
  }
  std::vector<double> at(const VFrame* f, int x, int y) {
    double v[4];
    get_pixel(f, x, y, v);
    return std::vector<double>(v, v + KT_CModels::components(f->get_color_model()));
  }

  TestHost th;
  SwatchMain* client = nullptr;
};

using Pixel = std::vector<double>;

}  // namespace

TEST_F(SwatchTest, KeyframeTextAndInterpolation) {
  make();
  KeyFrame k;
  client->save_data(&k);
  EXPECT_STREQ(k.get_data(),
               "<SWATCH BRIGHTNESS=\"100\" SATURATION=\"100\" ANGLE=\"0\" FIX_BRIGHTNESS=\"0\" "
               "DRAW_SRC=\"0\"></SWATCH>\n");
  EXPECT_STREQ(client->plugin_title(), "Color Swatch");
  EXPECT_EQ(client->is_synthesis(), 1);

  th.add_keyframe(0, "<SWATCH ANGLE=\"-180\" FIX_BRIGHTNESS=\"1\" DRAW_SRC=\"0\" SATURATION=\"10\">");
  th.add_keyframe(10, "<SWATCH ANGLE=\"180\" FIX_BRIGHTNESS=\"0\" DRAW_SRC=\"1\" SATURATION=\"15\">");
  th.get_server()->source_position = 5;
  EXPECT_EQ(client->load_configuration(), 1);
  EXPECT_EQ(client->config.angle, 0);
  EXPECT_EQ(client->config.saturation, 12);
  EXPECT_EQ(client->config.fix_brightness, 1);
  EXPECT_EQ(client->config.draw_src, 0);
  EXPECT_EQ(client->load_configuration(), 0);
}

// Constant saturation 100 %: black centre, pure red straight below at R, hue
// 90 to the right, full value beyond the circle.
TEST_F(SwatchTest, WheelGeometry) {
  make();
  auto f = render(200, 101);  // centre (100, 50), R = 50
  EXPECT_EQ(at(f.get(), 100, 50), (Pixel{0, 0, 0}));
  EXPECT_EQ(at(f.get(), 100, 100), (Pixel{255, 0, 0}));
  EXPECT_EQ(at(f.get(), 150, 50), (Pixel{127, 255, 0}));
  EXPECT_EQ(at(f.get(), 100, 0), (Pixel{0, 255, 255}));   // hue 180 above
  EXPECT_EQ(at(f.get(), 199, 50), (Pixel{127, 255, 0}));  // beyond the circle
  EXPECT_EQ(at(f.get(), 0, 50)[2], 255);                  // hue 270 to the left

  // 1920 x 1080: R = 540, so half value 270 pixels to the right of (960, 540).
  auto hd = render(1920, 1080);
  EXPECT_EQ(at(hd.get(), 960, 540), (Pixel{0, 0, 0}));
  EXPECT_EQ(at(hd.get(), 960 + 270, 540), (Pixel{63, 127, 0}));
  EXPECT_EQ(at(hd.get(), 960 + 540, 540), (Pixel{127, 255, 0}));
  EXPECT_EQ(at(hd.get(), 960 - 540, 540), (Pixel{127, 0, 255}));

  // Constant value: a white centre, full saturation at the circle.
  keyframe("FIX_BRIGHTNESS=\"1\" BRIGHTNESS=\"100\"");
  f = render(200, 101);
  EXPECT_EQ(at(f.get(), 100, 50), (Pixel{255, 255, 255}));
  EXPECT_EQ(at(f.get(), 100, 100), (Pixel{255, 0, 0}));

  // Turned by 90: red lies to the left.
  keyframe("ANGLE=\"90\" FIX_BRIGHTNESS=\"0\"");
  f = render(200, 101);
  EXPECT_EQ(at(f.get(), 50, 50), (Pixel{255, 0, 0}));

  // YUV and float models are drawn too; alpha is opaque.
  keyframe("ANGLE=\"0\"");
  auto yuv = render(200, 101, BC_YUVA8888);
  EXPECT_EQ(at(yuv.get(), 100, 50), (Pixel{0, 128, 128, 255}));
  auto fl = render(200, 101, BC_RGBA_FLOAT);
  EXPECT_EQ(at(fl.get(), 100, 100), (Pixel{1, 0, 0, 1}));
  // 16-bit frames are left undrawn (black).
  auto wide = render(20, 10, BC_RGB161616);
  EXPECT_EQ(at(wide.get(), 10, 9), (Pixel{0, 0, 0}));
}

TEST_F(SwatchTest, RedrawnOnlyOnChange) {
  make();
  render(40, 30);
  EXPECT_EQ(client->pattern_dirty, 0);
  // A mark on the kept wheel shows until the configuration changes.
  client->pattern_frame->get_row(0)[0] = 77;
  auto f = render(40, 30);
  EXPECT_EQ(at(f.get(), 0, 0)[0], 77);
  keyframe("SATURATION=\"50\"");
  f = render(40, 30);
  EXPECT_NE(at(f.get(), 0, 0)[0], 77);

  // Another size or model makes the frames anew and draws the wheel again,
  // as a new instance does.
  for (int model : {BC_RGB888, BC_YUV888, BC_RGBA_FLOAT}) {
    auto other = render(64, 50, model);
    TestHost fresh;
    fresh.set_default_keyframe(th.get_server()->get_default_keyframe()->get_data());
    fresh.create(new_plugin);
    VFrame expect(64, 50, model);
    fresh.process(&expect, 0);
    EXPECT_EQ(max_difference(other.get(), &expect), 0) << model;
  }
}

// A flat input puts one dot of its colour where the wheel shows its hue and
// value; everything else is the wheel.
TEST_F(SwatchTest, FlatInputPlotsOneDot) {
  make();
  keyframe("DRAW_SRC=\"1\"");
  const double colour[3] = {200, 50, 50};  // hue 0, value 200 / 255
  auto input = solid_frame(200, 101, BC_RGB888, colour);
  th.set_input(input.get());
  auto f = render(200, 101);
  int dots = 0;
  for (int y = 0; y < 101; y++)
    for (int x = 0; x < 200; x++) {
      Pixel p = at(f.get(), x, y), w = at(client->pattern_frame, x, y);
      if (p == w) continue;
      dots++;
      EXPECT_EQ(p, (Pixel{200, 50, 50}));
      EXPECT_EQ(x, 100);
      EXPECT_EQ(y, 50 + (int)(200 / 255.0f * 50));
    }
  EXPECT_EQ(dots, 1);

  // Constant value: the distance is the saturation (0.75).
  keyframe("DRAW_SRC=\"1\" FIX_BRIGHTNESS=\"1\"");
  f = render(200, 101);
  EXPECT_EQ(at(f.get(), 100, 50 + 37), (Pixel{200, 50, 50}));
}

// The plot is the same whatever the number of units (no two write one pixel,
// and the last source pixel of a place wins).
TEST_F(SwatchTest, PlotDoesNotDependOnTheUnits) {
  VFrame input(97, 61, BC_RGBA8888);
  fill_pattern(&input, 5);
  std::unique_ptr<VFrame> results[2];
  for (int i = 0; i < 2; i++) {
    TestHost host;
    host.set_processors(i == 0 ? 0 : 7);
    host.set_default_keyframe("<SWATCH DRAW_SRC=\"1\" ANGLE=\"33\"></SWATCH>");
    host.set_input(&input);
    host.create(new_plugin);
    results[i] = std::make_unique<VFrame>(97, 61, BC_RGBA8888);
    host.process(results[i].get(), 0);
  }
  EXPECT_EQ(max_difference(results[0].get(), results[1].get()), 0);
}

TEST_F(SwatchTest, OpenGlWithoutSourceIsLeftToTheOtherSide) {
  make();
  th.set_opengl(1);
  render(20, 10);
  EXPECT_EQ(th.opengl_runs(), 1);
  EXPECT_FALSE(client->pattern_frame);
}

TEST_F(SwatchTest, Window) {
  make();
  auto* window = static_cast<SwatchWindow*>(th.open_window());
  EXPECT_EQ(window->get_w(), 350);
  EXPECT_EQ(window->brightness->get_x(), 10);
  EXPECT_EQ(window->brightness->get_w(), 350 - 10 - 10);
  EXPECT_EQ(window->saturation_title->get_y(),
            window->brightness->get_y() + window->brightness->get_h() + 10);
  EXPECT_FALSE(window->brightness->get_enabled());
  EXPECT_TRUE(window->saturation->get_enabled());
  EXPECT_EQ(window->fix_saturation->get_value(), 1);

  window->fix_brightness->user_toggle();
  EXPECT_EQ(client->config.fix_brightness, 1);
  EXPECT_EQ(window->fix_brightness->get_value(), 1);
  EXPECT_EQ(window->fix_saturation->get_value(), 0);
  EXPECT_TRUE(window->brightness->get_enabled());
  EXPECT_FALSE(window->saturation->get_enabled());
  EXPECT_EQ(window->saturation_title->get_color(),
            KT_WindowBase::get_resources()->disabled_text_color);

  window->angle->user_move(-45);
  EXPECT_EQ(client->config.angle, -45);
  window->draw_src->user_toggle();
  EXPECT_EQ(client->config.draw_src, 1);

  // The refresh writes the widgets only when the configuration changed.
  keyframe("SATURATION=\"30\" ANGLE=\"-45\" FIX_BRIGHTNESS=\"1\" DRAW_SRC=\"1\"");
  int locks = window->get_lock_count();
  client->update_gui();
  EXPECT_EQ(window->saturation->get_value(), 30);
  EXPECT_STREQ(window->get_last_lock_title(), "SwatchMain::update_gui");
  client->update_gui();
  EXPECT_EQ(window->get_lock_count(), locks + 1);
}

// A change made in the window of the instance that renders reaches the next
// frame, which is then the frame of those settings.
TEST_F(SwatchTest, AWindowChangeReachesTheNextFrame) {
  make();
  auto before = render(200, 101);
  auto* window = static_cast<SwatchWindow*>(th.open_window());
  window->angle->user_move(90);
  window->saturation->user_move(60);
  auto after = render(200, 101);

  TestHost fresh;
  fresh.set_processors(3);
  fresh.create(new_plugin);
  fresh.set_default_keyframe("<SWATCH ANGLE=\"90\" SATURATION=\"60\"></SWATCH>");
  VFrame expected(200, 101, BC_RGB888);
  fresh.process(&expected, 0);
  EXPECT_FALSE(after->equals(before.get()));
  EXPECT_TRUE(after->equals(&expected));
}

// Saturation and brightness beyond their sliders' 0..100 in keyframe text
// draw the wheel as the slider's end does.
TEST(SwatchKeyframes, ValuesPastTheSlidersAreHeldToTheirEnds) {
  struct Case {
    const char* far;
    const char* end;
  };
  const Case cases[] = {
      {"SATURATION=\"1000000000\"", "SATURATION=\"100\""},
      {"SATURATION=\"-1000000000\"", "SATURATION=\"0\""},
      {"FIX_BRIGHTNESS=\"1\" BRIGHTNESS=\"1000000000\"", "FIX_BRIGHTNESS=\"1\" BRIGHTNESS=\"100\""},
      {"FIX_BRIGHTNESS=\"1\" BRIGHTNESS=\"-50\"", "FIX_BRIGHTNESS=\"1\" BRIGHTNESS=\"0\""},
  };
  for (const Case& c : cases)
    for (int model : {BC_RGB888, BC_YUV888, BC_RGBA16161616, BC_RGB_FLOAT}) {
      std::unique_ptr<VFrame> frames[2];
      const char* texts[2] = {c.far, c.end};
      for (int i = 0; i < 2; i++) {
        TestHost host;
        host.create(new_plugin);
        host.set_default_keyframe((std::string("<SWATCH ") + texts[i] + "></SWATCH>").c_str());
        frames[i] = std::make_unique<VFrame>(24, 24, model);
        host.process(frames[i].get(), 0);
      }
      EXPECT_TRUE(frames[0]->equals(frames[1].get())) << c.far << " in model " << model;
    }
}
