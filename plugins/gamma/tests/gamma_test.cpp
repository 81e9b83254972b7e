#include "gamma.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "colormodels.h"
#include "testhost.h"
#include "testsupport.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

std::string keyframe(float max, float gamma, int automatic, int plot) {
  char text[200];
  snprintf(text, sizeof(text), "<GAMMA MAX=\"%g\" GAMMA=\"%g\" AUTOMATIC=\"%d\" PLOT=\"%d\"></GAMMA>",
           max, gamma, automatic, plot);
  return text;
}

class GammaHost : public ::testing::Test {
 protected:
  GammaMain* make(int processors = 1) {
    th.set_processors(processors);
    return client = static_cast<GammaMain*>(th.create(new_plugin));
  }
  void SetUp() override { make(); }
  void settings(float max, float gamma, int automatic, int plot) {
    th.set_default_keyframe(keyframe(max, gamma, automatic, plot).c_str());
  }
  // Runs a copy of input through the plug-in and returns the result.
  std::unique_ptr<VFrame> run(const VFrame* input) {
    th.set_input(input);
    auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
    EXPECT_EQ(th.process(out.get()), 0);
    return out;
  }
  TestHost th;
  GammaMain* client = nullptr;
};

// -- configuration and keyframes --------------------------------------------------------

TEST_F(GammaHost, NewClientDefaultsAndKeyframeTextOrder) {
  EXPECT_EQ(client->is_realtime(), 1);
  EXPECT_STREQ(client->plugin_title(), "Gamma");
  EXPECT_EQ(client->config.max, 1.0f);
  EXPECT_EQ(client->config.gamma, 0.6f);
  EXPECT_EQ(client->config.automatic, 1);
  EXPECT_EQ(client->config.plot, 1);
  KeyFrame keyframe;
  client->save_data(&keyframe);
  std::string text = keyframe.get_data();
  size_t tag = text.find("<GAMMA "), max = text.find("MAX="), gamma = text.find(" GAMMA="),
         automatic = text.find("AUTOMATIC="), plot = text.find("PLOT="), end = text.find("</GAMMA>");
  ASSERT_NE(end, std::string::npos) << text;
  EXPECT_LT(tag, max);
  EXPECT_LT(max, gamma);
  EXPECT_LT(gamma, automatic);
  EXPECT_LT(automatic, plot);
  EXPECT_LT(plot, end);
  EXPECT_EQ(text.back(), '\n');

  client->config.max = 0.25f;
  client->config.gamma = 0.8f;
  client->config.automatic = 0;
  client->config.plot = 0;
  client->save_data(&keyframe);
  GammaMain other(th.get_server());
  other.read_data(&keyframe);
  EXPECT_EQ(other.config.max, 0.25f);
  EXPECT_EQ(other.config.gamma, 0.8f);
  EXPECT_EQ(other.config.automatic, 0);
  EXPECT_EQ(other.config.plot, 0);
}

TEST_F(GammaHost, InterpolatesMaxAndGammaAndTakesFlagsFromThePrevious) {
  th.add_keyframe(0, keyframe(0.2f, 0.4f, 0, 1).c_str());
  th.add_keyframe(100, keyframe(0.6f, 0.8f, 1, 0).c_str());
  th.get_server()->source_position = 50;
  EXPECT_EQ(client->load_configuration(), 1);
  EXPECT_NEAR(client->config.max, 0.4f, 1e-6);
  EXPECT_NEAR(client->config.gamma, 0.6f, 1e-6);
  EXPECT_EQ(client->config.automatic, 0);
  EXPECT_EQ(client->config.plot, 1);
  EXPECT_EQ(client->load_configuration(), 0);
}

TEST(GammaConfig, EquivalentWithinATolerance) {
  GammaConfig a, b;
  b.gamma = a.gamma + 0.0005f;
  EXPECT_TRUE(a.equivalent(b));
  b.gamma = a.gamma + 0.002f;
  EXPECT_FALSE(a.equivalent(b));
  b.copy_from(a);
  b.max = a.max - 0.0005f;
  EXPECT_TRUE(a.equivalent(b));
  b.plot = !a.plot;
  EXPECT_FALSE(a.equivalent(b));
  b.copy_from(a);
  b.automatic = 0;
  EXPECT_FALSE(a.equivalent(b));
}

// -- the curve -------------------------------------------------------------------------

TEST_F(GammaHost, CurveOfEightBitComponents) {
  settings(1.0f, 0.6f, 0, 0);
  const int in[] = {0, 1, 128, 242, 243, 250, 255};
  const int expected[] = {0, 9, 173, 254, 255, 255, 255};
  for (int model : {BC_RGB888, BC_RGBA8888}) {
    SCOPED_TRACE(model);
    VFrame input(7, 1, model);
    for (int i = 0; i < 7; i++) {
      double px[4] = {(double)in[i], (double)in[i], (double)in[i], 77};
      set_pixel(&input, i, 0, px);
    }
    auto out = run(&input);
    for (int i = 0; i < 7; i++) {
      double px[4];
      get_pixel(out.get(), i, 0, px);
      EXPECT_EQ(px[0], expected[i]) << "component " << in[i];
      EXPECT_EQ(px[1], expected[i]);
      EXPECT_EQ(px[2], expected[i]);
      if (model == BC_RGBA8888) {
        EXPECT_EQ(px[3], 77);
      }
    }
  }
}

TEST_F(GammaHost, CurveOfFloatComponentsIsNotLimited) {
  settings(1.0f, 0.6f, 0, 0);
  VFrame input(3, 1, BC_RGBA_FLOAT);
  const double a[4] = {0.3, 0.0, -0.5, 0.25}, b[4] = {1.0, 2.0, 0.3, 1.0};
  set_pixel(&input, 0, 0, a);
  set_pixel(&input, 1, 0, b);
  auto out = run(&input);
  double p[4];
  get_pixel(out.get(), 0, 0, p);
  EXPECT_NEAR(p[0], 0.5, 1e-6);  // S / 2 becomes one half
  EXPECT_EQ(p[1], 0.0);
  EXPECT_EQ(p[2], 0.0);  // nothing at or below 0
  EXPECT_EQ(p[3], 0.25);
  get_pixel(out.get(), 1, 0, p);
  EXPECT_GT(p[0], 1.0);
  EXPECT_GT(p[1], p[0]);
  EXPECT_NEAR(p[2], 0.5, 1e-6);
}

TEST_F(GammaHost, YuvGoesThroughRgbAndBack) {
  settings(1.0f, 0.6f, 0, 0);
  VFrame input(1, 1, BC_YUVA8888);
  const double grey[4] = {128, 128, 128, 200};
  set_pixel(&input, 0, 0, grey);
  auto out = run(&input);
  double p[4];
  get_pixel(out.get(), 0, 0, p);
  EXPECT_NEAR(p[0], 173, 1);
  EXPECT_NEAR(p[1], 128, 1);
  EXPECT_NEAR(p[2], 128, 1);
  EXPECT_EQ(p[3], 200);
}

TEST_F(GammaHost, ZeroScaleGivesTheFlatCurve) {
  // max x gamma = 0 would divide by zero: the curve is 0 everywhere.
  for (auto s : {std::pair<float, float>{0.0f, 0.6f}, {1.0f, 0.0f}}) {
    settings(s.first, s.second, 0, 0);
    for (int model : {BC_RGB888, BC_RGB_FLOAT, BC_YUV888}) {
      auto input = std::make_unique<VFrame>(8, 4, model);
      fill_pattern(input.get(), 3);
      auto out = run(input.get());
      for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++) {
          double p[3];
          get_pixel(out.get(), x, y, p);
          if (model == BC_YUV888) {
            EXPECT_EQ(p[0], 0);
            EXPECT_NEAR(p[1], 128, 1);
          } else {
            EXPECT_EQ(p[0], 0);
            EXPECT_EQ(p[1], 0);
            EXPECT_EQ(p[2], 0);
          }
        }
    }
  }
}

// Levels and exponents from keyframe text that are no number, negative,
// infinite or immense (a 1,000-digit number reads as infinity) give finite
// samples in the float models, also at every position between a negative
// exponent and the default one.
TEST(GammaExtremes, HostileKeyframeValuesGiveFiniteFloatSamples) {
  const std::string digits(1000, '9');
  const std::string values[] = {"nan", "inf", "-inf", "1e30", "-1e30", "-1", "-0.5", "1e-41", digits};
  auto text = [](const std::string& max, const std::string& gamma, const char* automatic) {
    return "<GAMMA MAX=\"" + max + "\" GAMMA=\"" + gamma + "\" AUTOMATIC=\"" + automatic +
           "\" PLOT=\"0\"></GAMMA>";
  };
  auto check = [](TestHost& th, int model, int64 position) {
    auto input = std::make_unique<VFrame>(17, 3, model);
    fill_pattern(input.get(), 5);
    th.set_input(input.get());
    VFrame out(17, 3, model);
    EXPECT_EQ(th.process(&out, position), 0);
    const int n = KT_CModels::components(model);
    for (int y = 0; y < 3; y++) {
      const float* p = (const float*)out.get_row(y);
      for (int i = 0; i < 17 * n; i++) ASSERT_TRUE(std::isfinite(p[i])) << "row " << y << " at " << i;
    }
  };
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    for (const std::string& v : values) {
      for (const char* automatic : {"0", "1"}) {
        for (int field = 0; field < 2; field++) {
          SCOPED_TRACE(std::string(KT_CModels::name(model)) + (field ? " GAMMA " : " MAX ") +
                       v.substr(0, 8) + " automatic " + automatic);
          TestHost th;
          th.create(new_plugin);
          th.set_default_keyframe(
              (field ? text("1", v, automatic) : text(v, "0.6", automatic)).c_str());
          check(th, model, 0);
        }
      }
    }
    // From an exponent of -1 to the default 0.6: the exponent passes 0.
    SCOPED_TRACE(std::string(KT_CModels::name(model)) + " from -1 to 0.6");
    TestHost th;
    th.create(new_plugin);
    th.add_keyframe(0, text("1", "-1", "0").c_str());
    th.add_keyframe(100, text("1", "0.6", "0").c_str());
    for (int64 position : {0, 10, 50, 62, 63, 99}) check(th, model, position);
  }
}

// An exponent or level that is no number or negative counts as 0: the flat
// curve, as an exponent of 0 gives it.
TEST_F(GammaHost, NoNumberOrNegativeSettingsGiveTheFlatCurve) {
  const char* texts[] = {
      "<GAMMA MAX=\"1\" GAMMA=\"nan\" AUTOMATIC=\"0\" PLOT=\"0\"></GAMMA>",
      "<GAMMA MAX=\"1\" GAMMA=\"-1\" AUTOMATIC=\"0\" PLOT=\"0\"></GAMMA>",
      "<GAMMA MAX=\"nan\" GAMMA=\"0.6\" AUTOMATIC=\"0\" PLOT=\"0\"></GAMMA>",
      "<GAMMA MAX=\"-0.5\" GAMMA=\"0.6\" AUTOMATIC=\"0\" PLOT=\"0\"></GAMMA>",
  };
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    th.set_default_keyframe(t);
    VFrame input(2, 1, BC_RGB_FLOAT);
    const double a[3] = {0.3, 0.9, 1.5}, b[3] = {0.01, 0.5, 2.0};
    set_pixel(&input, 0, 0, a);
    set_pixel(&input, 1, 0, b);
    auto out = run(&input);
    for (int x = 0; x < 2; x++) {
      double p[3];
      get_pixel(out.get(), x, 0, p);
      EXPECT_EQ(p[0], 0);
      EXPECT_EQ(p[1], 0);
      EXPECT_EQ(p[2], 0);
    }
  }
}

TEST_F(GammaHost, ThreadsGiveTheSameResultAsOne) {
  settings(0.8f, 0.45f, 0, 0);
  for (int model : {BC_RGBA8888, BC_YUV888, BC_RGB_FLOAT}) {
    auto input = std::make_unique<VFrame>(33, 17, model);
    fill_pattern(input.get(), 11);
    make(0);
    settings(0.8f, 0.45f, 0, 0);
    auto one = run(input.get());
    make(7);
    settings(0.8f, 0.45f, 0, 0);
    auto many = run(input.get());
    EXPECT_TRUE(one->equals(many.get())) << model;
    EXPECT_GT(max_difference(one.get(), input.get()), 0);
  }
}

// -- automatic maximum --------------------------------------------------------------------

struct MaxCase {
  int zero_components;  // of the 30000 in a 100 x 100 frame; the rest are 200
  float expected_max;
};

class GammaAutomatic : public GammaHost, public ::testing::WithParamInterface<MaxCase> {};

TEST_P(GammaAutomatic, NinetyNinePercentThreshold) {
  settings(1.0f, 0.6f, 1, 1);
  VFrame input(100, 100, BC_RGB888);
  for (int i = 0; i < 30000; i++) input.get_row(i / 300)[i % 300] = i < GetParam().zero_components ? 0 : 200;
  auto out = run(&input);
  EXPECT_EQ(client->config.max, GetParam().expected_max);
  // The table carries the keyframe's maximum, not the one found.
  EXPECT_EQ(out->get_params()->get("GAMMA_MAX", -1.0), 1.0);
  if (GetParam().expected_max == 0) {
    // A maximum of 0 flattens the curve.
    EXPECT_EQ(out->get_row(99)[299], 0);
  } else {
    // 200 is at the maximum 200/256: it maps to about full scale.
    GammaCurve f(0.78125f, 0.6f);
    EXPECT_EQ(out->get_row(99)[299], std::min(255, (int)(f(200 / 255.0f) * 255)));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GammaAutomatic,
                         ::testing::Values(MaxCase{29701, 0.0f}, MaxCase{29700, 0.78125f},
                                           MaxCase{0, 0.78125f}, MaxCase{30000, 0.0f}));

TEST_F(GammaHost, SixteenBitFramesPassUnchangedWithMaximumOne) {
  settings(0.5f, 0.6f, 1, 1);
  for (int model : {BC_RGB161616, BC_RGBA16161616, BC_YUV161616, BC_YUVA16161616}) {
    auto input = std::make_unique<VFrame>(9, 5, model);
    fill_pattern(input.get(), 5);
    auto out = run(input.get());
    EXPECT_TRUE(out->equals(input.get())) << model;
    EXPECT_EQ(client->config.max, 1.0f);
  }
}

TEST_F(GammaHost, FrameKeysAreWrittenBeforeTheFrameIsRead) {
  settings(0.7f, 0.55f, 1, 0);
  VFrame source(10, 10, BC_RGB888);
  double seen_gamma = -1, seen_max = -1;
  th.get_server()->frame_source = [&](VFrame* dst, int, int64) {
    seen_gamma = dst->get_params()->get("GAMMA_GAMMA", -1.0);
    seen_max = dst->get_params()->get("GAMMA_MAX", -1.0);
    dst->copy_from(&source);
    return 0;
  };
  VFrame out(10, 10, BC_RGB888);
  th.process(&out);
  EXPECT_FLOAT_EQ((float)seen_gamma, 0.55f);
  EXPECT_FLOAT_EQ((float)seen_max, 0.7f);
  EXPECT_FLOAT_EQ((float)out.get_params()->get("GAMMA_GAMMA", -1.0), 0.55f);
  EXPECT_FLOAT_EQ((float)out.get_params()->get("GAMMA_MAX", -1.0), 0.7f);
  EXPECT_EQ(client->config.max, 0.0f);  // black: the maximum found is 0
}

// -- OpenGL hand-off ---------------------------------------------------------------------------

struct GlCase {
  int automatic, plot, window_open;
  const char* next;
  int expect_gl_runs;    // run_opengl calls
  bool expect_as_read;   // the frame leaves as read
};

class GammaOpenGL : public GammaHost, public ::testing::WithParamInterface<GlCase> {};

TEST_P(GammaOpenGL, HandsOffOnlyWhenNothingNeedsTheCpu) {
  const GlCase& c = GetParam();
  settings(0.8f, 0.5f, c.automatic, c.plot);
  th.set_opengl(1);
  th.set_next_effects({c.next});
  if (c.window_open) th.open_window();
  auto input = std::make_unique<VFrame>(16, 8, BC_RGBA8888);
  fill_pattern(input.get(), 2);
  auto out = run(input.get());
  EXPECT_EQ(th.opengl_runs(), c.expect_gl_runs);
  EXPECT_EQ(out->equals(input.get()) != 0, c.expect_as_read);
  EXPECT_TRUE(out->get_params()->exists("GAMMA_GAMMA"));
  EXPECT_TRUE(out->get_params()->exists("GAMMA_MAX"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GammaOpenGL,
    ::testing::Values(GlCase{0, 0, 0, "Histogram", 0, true}, GlCase{0, 0, 0, "Color Balance", 0, true},
                      GlCase{0, 0, 0, "Blur", 1, true}, GlCase{0, 1, 0, "Blur", 1, true},
                      GlCase{0, 1, 1, "Histogram", 0, false}, GlCase{0, 0, 1, "Histogram", 0, true},
                      GlCase{1, 0, 0, "Histogram", 0, false}));

TEST_F(GammaHost, WithoutOpenGlTheCpuAlwaysRuns) {
  settings(0.8f, 0.5f, 0, 0);
  th.set_next_effects({"Histogram"});
  auto input = std::make_unique<VFrame>(16, 8, BC_RGBA8888);
  fill_pattern(input.get(), 2);
  auto out = run(input.get());
  EXPECT_EQ(th.opengl_runs(), 0);
  EXPECT_FALSE(out->equals(input.get()));
}

// -- window ---------------------------------------------------------------------------------------

TEST_F(GammaHost, WindowLayout) {
  settings(0.5f, 0.6f, 0, 1);
  auto* window = static_cast<GammaWindow*>(th.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), 400);
  EXPECT_EQ(window->get_h(), 380);
  EXPECT_EQ(window->get_resizable(), 0);
  EXPECT_EQ(window->view->get_w(), 380);
  EXPECT_EQ(window->view->get_h(), 200);
  EXPECT_EQ(window->view->get_bg_color(), 0xffffff);
  auto* title = kt_find_widget(window, "Title", "Maximum:");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->get_y(), 220);
  EXPECT_EQ(window->max_slider->get_x(), title->get_w() + 20);
  EXPECT_EQ(window->max_slider->get_value(), 0.5f);
  EXPECT_EQ(window->gamma_slider->get_x(), window->max_slider->get_x());
  EXPECT_EQ(window->reset->get_x(), 290);
  EXPECT_NE(kt_find_widget(window, "GenericButton", "Use Color Picker"), nullptr);
  EXPECT_EQ(window->automatic->get_value(), 0);
  EXPECT_EQ(window->plot->get_value(), 1);
}

TEST_F(GammaHost, MovingTheSliderRedrawsTypingDoesNot) {
  settings(0.5f, 0.6f, 0, 1);
  auto* window = static_cast<GammaWindow*>(th.open_window());
  int flashes = window->view->get_flashes();
  int changes = th.get_server()->configure_changes;
  window->max_text->user_type("0.25");
  EXPECT_EQ(client->config.max, 0.25f);
  EXPECT_EQ(window->max_slider->get_value(), 0.25f);
  EXPECT_EQ(window->view->get_flashes(), flashes);
  EXPECT_EQ(th.get_server()->configure_changes, changes + 1);

  window->max_text->user_type("3");  // typed values are not limited
  EXPECT_EQ(client->config.max, 3.0f);

  window->max_slider->user_move(0.75f);
  EXPECT_EQ(client->config.max, 0.75f);
  EXPECT_STREQ(window->max_text->get_text(), "0.7500");
  EXPECT_EQ(window->view->get_flashes(), flashes + 1);

  window->gamma_slider->user_move(0.3f);
  EXPECT_EQ(client->config.gamma, 0.3f);
  EXPECT_STREQ(window->gamma_text->get_text(), "0.3000");
  EXPECT_EQ(window->view->get_flashes(), flashes + 2);
  window->gamma_text->user_type("0.9");
  EXPECT_EQ(client->config.gamma, 0.9f);
  EXPECT_EQ(window->gamma_slider->get_value(), 0.9f);
  EXPECT_EQ(window->view->get_flashes(), flashes + 2);

  window->automatic->user_toggle();
  EXPECT_EQ(client->config.automatic, 1);
  window->plot->user_toggle();
  EXPECT_EQ(client->config.plot, 0);
  EXPECT_EQ(th.get_server()->configure_changes, changes + 7);
}

TEST_F(GammaHost, ColourPickerAndReset) {
  settings(0.5f, 0.3f, 0, 0);
  auto* window = static_cast<GammaWindow*>(th.open_window());
  th.set_picked_color(0.2f, 0.7f, 0.4f);
  static_cast<KT_Button*>(kt_find_widget(window, "GenericButton", "Use Color Picker"))->user_click();
  EXPECT_EQ(client->config.max, 0.7f);
  EXPECT_STREQ(window->max_text->get_text(), "0.7000");
  EXPECT_EQ(window->max_slider->get_value(), 0.7f);

  window->reset->user_click();
  EXPECT_EQ(client->config.max, 1.0f);
  EXPECT_EQ(client->config.gamma, 0.6f);
  EXPECT_EQ(client->config.automatic, 1);
  EXPECT_EQ(client->config.plot, 1);
  EXPECT_EQ(window->gamma_slider->get_value(), 0.6f);
  EXPECT_EQ(window->automatic->get_value(), 1);
}

TEST_F(GammaHost, UpdateGuiWritesTheWindowOnlyAfterAChange) {
  settings(0.5f, 0.6f, 0, 1);
  auto* window = static_cast<GammaWindow*>(th.open_window());
  int locks = window->get_lock_count();
  client->update_gui();
  EXPECT_EQ(window->get_lock_count(), locks);
  settings(0.4f, 0.6f, 0, 1);
  client->update_gui();
  EXPECT_EQ(window->get_lock_count(), locks + 1);
  EXPECT_STREQ(window->get_last_lock_title(), "GammaMain::update_gui");
  EXPECT_EQ(window->max_slider->get_value(), 0.4f);
}

// -- the window side: histogram and curve --------------------------------------------------------

class GammaWindowSide : public GammaHost {
 protected:
  void SetUp() override {
    GammaHost::SetUp();
    gui = static_cast<GammaMain*>(th.create_gui_client(new_plugin));
  }
  GammaMain* gui = nullptr;
};

TEST_F(GammaWindowSide, PlotsTheHistogramOfTheFrameAsRead) {
  settings(0.5f, 0.6f, 0, 1);
  auto* window = static_cast<GammaWindow*>(th.open_window());
  ASSERT_EQ(window->client, gui);
  VFrame input(20, 10, BC_RGB888);
  for (int y = 0; y < 10; y++) memset(input.get_row(y), 64, 60);
  auto out = run(&input);
  EXPECT_NE(out->get_row(0)[0], 64);  // the curve was applied after the plot
  ASSERT_NE(gui->engine, nullptr);
  EXPECT_EQ(gui->engine->accum[64], 600);  // 64/255*256 = 64.25
  EXPECT_STREQ(window->get_last_lock_title(), "GammaMain::render_gui");
  EXPECT_EQ(gui->config.max, 0.5f);

  const int w = window->view->get_w(), h = window->view->get_h();
  auto bars = window->view->get_drawing(KT_DrawOp::LINE);
  int grey = 0, green = 0;
  for (const auto& op : bars) {
    if (op.color == 0xafafaf) {
      grey++;
      // Every column with a count is the top count: full height.
      EXPECT_EQ(op.y1, h);
      EXPECT_EQ(op.y2, 0);
      EXPECT_LE((int64)op.x1 * 256 / w, 64);
      EXPECT_GE((int64)(op.x1 + 1) * 256 / w, 64);
    } else if (op.color == 0x00ff00) {
      green++;
    }
  }
  EXPECT_GE(grey, 1);
  EXPECT_EQ(green, w - 1);
  ASSERT_EQ(window->view->get_drawing()[0].kind, KT_DrawOp::CLEAR);
}

TEST_F(GammaWindowSide, AutomaticModeCopiesTheCountersAndShowsTheMaximumFound) {
  settings(1.0f, 0.6f, 1, 0);
  auto* window = static_cast<GammaWindow*>(th.open_window());
  VFrame input(100, 100, BC_RGB888);
  for (int y = 0; y < 100; y++) memset(input.get_row(y), 200, 300);
  run(&input);
  EXPECT_EQ(client->config.max, 0.78125f);
  EXPECT_EQ(gui->config.max, 0.78125f);
  // The counters as they were before the apply pass cleared the sender's.
  EXPECT_EQ(gui->engine->accum[200], 30000);
  EXPECT_EQ(client->engine->accum[200], 0);
  EXPECT_EQ(window->max_slider->get_value(), 0.78125f);
  EXPECT_STREQ(window->max_text->get_text(), "0.7812");
}

TEST_F(GammaWindowSide, RenderGuiWithoutAWindowDoesNothing) {
  settings(1.0f, 0.6f, 1, 1);
  VFrame input(4, 4, BC_RGB888);
  run(&input);  // no window open: nothing is delivered
  gui->render_gui(client);  // delivered anyway: there is no window to write
  EXPECT_EQ(gui->engine, nullptr);
  EXPECT_EQ(gui->config.max, 1.0f);
}

TEST_F(GammaWindowSide, LogScaleWithATopCountOfOneAndAFlatCurve) {
  settings(1.0f, 0.0f, 0, 1);  // gamma 0: the curve is flat
  auto* window = static_cast<GammaWindow*>(th.open_window());
  VFrame input(1, 1, BC_RGB888);
  const double px[3] = {10, 100, 200};
  set_pixel(&input, 0, 0, px);
  run(&input);
  const int h = window->view->get_h();
  int grey = 0;
  for (const auto& op : window->view->get_drawing(KT_DrawOp::LINE)) {
    if (op.color == 0xafafaf) {
      grey++;
      EXPECT_EQ(op.y2, 0);  // each count of 1 is the top
    } else {
      EXPECT_EQ(op.y1, h);
      EXPECT_EQ(op.y2, h);
    }
  }
  EXPECT_GE(grey, 3);
}

// The exact keyframe text, read back into a second instance and written again.
TEST(GammaKeyframeText, ExactTextAndRoundTrip) {
  TestHost host;
  auto* client = static_cast<GammaMain*>(host.create(new_plugin));
  client->config.max = 0.75f;
  client->config.gamma = 0.6f;
  client->config.automatic = 0;
  client->config.plot = 1;
  KeyFrame keyframe;
  client->save_data(&keyframe);
  EXPECT_STREQ(keyframe.get_data(),
               "<GAMMA MAX=\"0.75\" GAMMA=\"0.6\" AUTOMATIC=\"0\" PLOT=\"1\"></GAMMA>\n");
  TestHost other;
  auto* reader = static_cast<GammaMain*>(other.create(new_plugin));
  reader->read_data(&keyframe);
  KeyFrame again;
  reader->save_data(&again);
  EXPECT_STREQ(again.get_data(), keyframe.get_data());
}

}  // namespace

// The sixteen- and eight-pixel forms of 8-bit YUV frames against the curve
// one pixel at a time (use_vector 0), code for code: every YUV triple under one curve,
// random pixels at widths around the vector step under curves steep, flat,
// exponents far off and a scale near the smallest float, with and without
// alpha.
TEST(GammaYuvVector, MatchesThePixelForm) {
  // The vector form runs two frames: the first brackets every component,
  // the second takes red and blue from the tables the curve met again makes.
  // Each vector form (1 the highest the processor runs, 2 the 256-bit one)
  // against the pixel form.
  auto both = [](const char* text, const VFrame& input) {
    std::unique_ptr<VFrame> out[3];
    for (int use_vector : vector_forms_to_test()) {
      TestHost th;
      auto* client = static_cast<GammaMain*>(th.create(new_plugin));
      client->use_vector = use_vector;
      th.set_default_keyframe(text);
      th.set_input(&input);
      for (int frame = 0; frame <= (use_vector ? 1 : 0); frame++) {
        auto& o = out[use_vector ? 1 + frame : 0];
        o = std::make_unique<VFrame>(input.get_w(), input.get_h(), input.get_color_model());
        EXPECT_EQ(th.process(o.get()), 0);
      }
      if (!use_vector) continue;
      const long bytes = (long)input.get_w() * KT_CModels::calculate_pixelsize(input.get_color_model());
      for (int k : {1, 2})
        for (int y = 0; y < input.get_h(); y++) {
          if (!memcmp(out[0]->get_row(y), out[k]->get_row(y), bytes)) continue;
          for (long i = 0; i < bytes; i++)
            if (out[0]->get_row(y)[i] != out[k]->get_row(y)[i])
              return "use_vector " + std::to_string(use_vector) + (k == 1 ? " first frame" : " from the tables") +
                     ": row " + std::to_string(y) + " byte " + std::to_string(i) + ": " +
                     std::to_string(out[k]->get_row(y)[i]) + " for " + std::to_string(out[0]->get_row(y)[i]);
        }
    }
    return std::string();
  };
  {
    const char* text = "<GAMMA MAX=\"0.9\" GAMMA=\"0.6\" AUTOMATIC=\"0\" PLOT=\"0\"/>";
    const int w = 4096, h = 1024;
    VFrame input(w, h, BC_YUV888);
    for (int strip = 0; strip < 4; strip++) {
      SCOPED_TRACE(std::string(text) + " every triple, strip " + std::to_string(strip));
      for (int y = 0; y < h; y++) {
        uint8_t* p = input.get_row(y);
        for (int x = 0; x < w; x++) {
          const uint32_t triple = ((uint32_t)(strip * h + y) << 12) | (uint32_t)x;
          p[3 * x] = (uint8_t)(triple >> 16), p[3 * x + 1] = (uint8_t)(triple >> 8), p[3 * x + 2] = (uint8_t)triple;
        }
      }
      ASSERT_EQ(both(text, input), "");
    }
  }
  uint32_t seed = 21;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const char* text : {"<GAMMA MAX=\"1\" GAMMA=\"2.2\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                           "<GAMMA MAX=\"0.3\" GAMMA=\"0.15\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                           "<GAMMA MAX=\"2\" GAMMA=\"9\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                           "<GAMMA MAX=\"1\" GAMMA=\"1\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                           "<GAMMA MAX=\"1\" GAMMA=\"1e30\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                           "<GAMMA MAX=\"1e-30\" GAMMA=\"1e-8\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                           "<GAMMA MAX=\"1e30\" GAMMA=\"0.5\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                           "<GAMMA MAX=\"0\" GAMMA=\"0.6\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                           "<GAMMA MAX=\"0.5\" GAMMA=\"0.6\" AUTOMATIC=\"1\" PLOT=\"0\"/>"}) {
    for (int model : {BC_YUV888, BC_YUVA8888}) {
      const int n = KT_CModels::components(model);
      for (int w = 1; w <= 71; w++) {
        // The last width a long random row.
        const int width = w <= 70 ? w : 20000;
        SCOPED_TRACE(std::string(text) + " " + KT_CModels::name(model) + " width " + std::to_string(width));
        VFrame input(width, 3, model);
        for (int y = 0; y < 3; y++)
          for (int i = 0; i < width * n; i++) input.get_row(y)[i] = (uint8_t)next();
        ASSERT_EQ(both(text, input), "");
      }
    }
  }
}

// The memo of 8-bit YUV results of use_vector 2 (the form of processors
// without the 512-bit forms, run on any: the 256-bit one with AVX2, the
// portable one without) against the curve one
// pixel at a time: frames of one curve in a row (the first without the
// memo, the second with it made, the third finding it warm), another curve
// between and the first again; every YUV triple, bars under a grain of a
// few codes, and random rows at widths around the vector steps, with and
// without alpha.
TEST(GammaYuvVector, PortableMemoMatchesThePixelForm) {
  const char* curves[] = {"<GAMMA MAX=\"0.9\" GAMMA=\"0.6\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                          "<GAMMA MAX=\"1\" GAMMA=\"2.2\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                          "<GAMMA MAX=\"0.5\" GAMMA=\"0.6\" AUTOMATIC=\"1\" PLOT=\"0\"/>"};
  auto first_apart = [&](const VFrame& input, const std::vector<int>& order) {
    const long bytes = (long)input.get_w() * KT_CModels::calculate_pixelsize(input.get_color_model());
    TestHost memo_host;
    auto* client = static_cast<GammaMain*>(memo_host.create(new_plugin));
    client->use_vector = 2;
    memo_host.set_input(&input);
    for (size_t frame = 0; frame < order.size(); frame++) {
      TestHost plain_host;
      static_cast<GammaMain*>(plain_host.create(new_plugin))->use_vector = 0;
      plain_host.set_default_keyframe(curves[order[frame]]);
      plain_host.set_input(&input);
      VFrame expected(input.get_w(), input.get_h(), input.get_color_model());
      VFrame out(input.get_w(), input.get_h(), input.get_color_model());
      EXPECT_EQ(plain_host.process(&expected), 0);
      memo_host.set_default_keyframe(curves[order[frame]]);
      EXPECT_EQ(memo_host.process(&out), 0);
      for (int y = 0; y < input.get_h(); y++)
        if (memcmp(expected.get_row(y), out.get_row(y), bytes))
          return "frame " + std::to_string(frame) + " (" + curves[order[frame]] + ") row " + std::to_string(y);
    }
    return std::string();
  };
  {
    VFrame every(4096, 4096, BC_YUV888);
    for (long i = 0; i < 4096L * 4096; i++) {
      uint8_t* p = every.get_row((int)(i / 4096)) + i % 4096 * 3;
      p[0] = (uint8_t)(i >> 16), p[1] = (uint8_t)(i >> 8), p[2] = (uint8_t)i;
    }
    EXPECT_EQ(first_apart(every, {0, 0, 0}), "") << "every triple";
  }
  uint32_t seed = 23;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const uint8_t bars[][3] = {{180, 128, 128}, {145, 54, 34}, {41, 240, 110}, {106, 202, 222}, {82, 90, 240}};
  for (int model : {BC_YUV888, BC_YUVA8888}) {
    const int n = KT_CModels::components(model);
    VFrame grain(1920, 24, model);
    for (int y = 0; y < 24; y++)
      for (int x = 0; x < 1920; x++) {
        uint8_t* p = grain.get_row(y) + x * n;
        for (int c = 0; c < 3; c++) p[c] = (uint8_t)std::clamp((int)bars[x * 5 / 1920][c] + (int)(next() % 9) - 4, 0, 255);
        if (n == 4) p[3] = (uint8_t)next();
      }
    EXPECT_EQ(first_apart(grain, {0, 0, 0, 1, 1, 0, 0, 2, 2, 2}), "") << KT_CModels::name(model) << " grain";
    {
      // The pixels the 256-bit form's memo starts with (each bucket's of
      // tag 0), all found there once it is made.
      VFrame starts(256, 256, model);
      for (uint32_t b = 0; b < 65536; b++) {
        const uint32_t pixel = pixelmemo512::Pairs::pixel_of(b, 0);
        uint8_t* p = starts.get_row((int)(b >> 8)) + (b & 255) * n;
        p[0] = (uint8_t)pixel, p[1] = (uint8_t)(pixel >> 8), p[2] = (uint8_t)(pixel >> 16);
        if (n == 4) p[3] = (uint8_t)next();
      }
      EXPECT_EQ(first_apart(starts, {0, 0, 0}), "") << KT_CModels::name(model) << " the memo's first pixels";
    }
    for (int w : {1, 2, 15, 16, 17, 31, 33, 40}) {
      VFrame input(w, 200, model);
      for (int y = 0; y < 200; y++)
        for (int i = 0; i < w * n; i++) input.get_row(y)[i] = (uint8_t)(next() % 4 + (i % n) * 60);
      EXPECT_EQ(first_apart(input, {0, 0, 0, 1, 1}), "") << KT_CModels::name(model) << " width " << w;
    }
  }
}

// The sixteen-float form of the float models (use_vector 1) and the form of
// processors without it (2: 8-bit codes from a table of the curve, other
// values by the curve eight at a time with AVX2) against
// the curve one value at a time (use_vector 0), bit for bit: a dense sweep of the floats from 2^-31
// to 2, then random rows at widths around the vector step (any bit pattern:
// negative, no number, infinite, tiny; values in 0..1.5; 8-bit levels) under
// curves steep, flat, exponents far off and scales near the ends of the
// floats, with alpha (left as it was) and without.
TEST(GammaFloatVector, MatchesThePixelForm) {
  auto both = [](const char* text, const VFrame& input) {
    std::unique_ptr<VFrame> out[3];
    const std::vector<int> forms = vector_forms_to_test();
    for (int use_vector : forms) {
      TestHost th;
      auto* client = static_cast<GammaMain*>(th.create(new_plugin));
      client->use_vector = use_vector;
      th.set_default_keyframe(text);
      th.set_input(&input);
      out[use_vector] = std::make_unique<VFrame>(input.get_w(), input.get_h(), input.get_color_model());
      EXPECT_EQ(th.process(out[use_vector].get()), 0);
    }
    const int n = input.get_w() * KT_CModels::components(input.get_color_model());
    for (int y = 0; y < input.get_h(); y++) {
      const uint32_t* a = (const uint32_t*)out[0]->get_row(y);
      const uint32_t* in = (const uint32_t*)input.get_row(y);
      for (int tier : forms) {
        if (!tier) continue;
        const uint32_t* b = (const uint32_t*)out[tier]->get_row(y);
        for (int i = 0; i < n; i++)
          if (a[i] != b[i]) {
            char text[160];
            snprintf(text, sizeof(text), "use_vector %d row %d at %d: %08x for %08x from %08x", tier, y, i, b[i],
                     a[i], in[i]);
            return std::string(text);
          }
      }
    }
    return std::string();
  };
  {
    const char* text = "<GAMMA MAX=\"0.9\" GAMMA=\"0.6\" AUTOMATIC=\"0\" PLOT=\"0\"/>";
    // Every 61st float from 2^-31 (0x30000000) to 2 (0x40000000).
    const int w = 4096, h = 1075;
    VFrame input(w, h, BC_RGB_FLOAT);
    uint32_t bits = 0x30000000;
    for (int y = 0; y < h; y++) {
      uint32_t* p = (uint32_t*)input.get_row(y);
      for (int i = 0; i < 3 * w; i++, bits += 61) p[i] = bits;
    }
    ASSERT_GE(bits, 0x40000000u);
    ASSERT_EQ(both(text, input), "") << text << " dense sweep";
  }
  uint32_t seed = 5;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  for (const char* text : {"<GAMMA MAX=\"0.9\" GAMMA=\"0.6\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                           "<GAMMA MAX=\"1\" GAMMA=\"2.2\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                           "<GAMMA MAX=\"0.3\" GAMMA=\"0.15\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                           "<GAMMA MAX=\"2\" GAMMA=\"9\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                           "<GAMMA MAX=\"1\" GAMMA=\"17.5\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                           "<GAMMA MAX=\"1\" GAMMA=\"1\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                           "<GAMMA MAX=\"1\" GAMMA=\"1e-6\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                           "<GAMMA MAX=\"1e-30\" GAMMA=\"1e-8\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                           "<GAMMA MAX=\"1e30\" GAMMA=\"0.5\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                           "<GAMMA MAX=\"inf\" GAMMA=\"0.6\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                           "<GAMMA MAX=\"0\" GAMMA=\"0.6\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                           "<GAMMA MAX=\"0.5\" GAMMA=\"0.6\" AUTOMATIC=\"1\" PLOT=\"0\"/>"}) {
    for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
      const int n = KT_CModels::components(model);
      for (int w = 1; w <= 71; w++) {
        // The last width a long row.
        const int width = w <= 70 ? w : 20000;
        SCOPED_TRACE(std::string(text) + " " + KT_CModels::name(model) + " width " + std::to_string(width));
        VFrame input(width, 3, model);
        for (int y = 0; y < 3; y++) {
          float* p = (float*)input.get_row(y);
          for (int i = 0; i < width * n; i++) {
            const uint32_t r = next();
            if (y == 0) {
              memcpy(&p[i], &r, 4);
            } else if (y == 1) {
              p[i] = (float)(r >> 8) * 0x1p-24f * 1.5f;
            } else {
              p[i] = (float)(r >> 24) / 255.0f;
            }
          }
        }
        ASSERT_EQ(both(text, input), "");
      }
    }
  }
}

// A worker keeps the results of the 8-bit YUV pixels it met while the curve
// stays: a frame under a new curve after one under another, and the first
// again, give what a client that met only that curve gives, one pixel at a
// time.
TEST(GammaYuvVector, ResultsKeptOnlyWhileTheCurveStays) {
  const char* texts[] = {"<GAMMA MAX=\"0.9\" GAMMA=\"0.6\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                         "<GAMMA MAX=\"1\" GAMMA=\"2.2\" AUTOMATIC=\"0\" PLOT=\"0\"/>"};
  VFrame input(64, 8, BC_YUV888);
  uint32_t seed = 3;
  for (int y = 0; y < 8; y++)
    for (int i = 0; i < 64 * 3; i++) {
      seed = seed * 1664525u + 1013904223u;
      // Few values, so that pixels repeat.
      input.get_row(y)[i] = (uint8_t)((seed >> 24) & 0xf0);
    }
  auto run = [&](TestHost& th, const char* text) {
    th.set_default_keyframe(text);
    th.set_input(&input);
    auto out = std::make_unique<VFrame>(64, 8, BC_YUV888);
    EXPECT_EQ(th.process(out.get()), 0);
    return out;
  };
  std::unique_ptr<VFrame> alone[2];
  for (int i = 0; i < 2; i++) {
    TestHost th;
    static_cast<GammaMain*>(th.create(new_plugin))->use_vector = 0;
    alone[i] = run(th, texts[i]);
  }
  TestHost th;
  th.create(new_plugin);
  for (int i : {0, 0, 1, 1, 0}) {
    SCOPED_TRACE(texts[i]);
    auto out = run(th, texts[i]);
    for (int y = 0; y < 8; y++) ASSERT_EQ(memcmp(out->get_row(y), alone[i]->get_row(y), 64 * 3), 0) << "row " << y;
  }
}

// So are the curve values of the float models, also after 8-bit YUV frames
// under the same curve.
TEST(GammaFloatVector, ResultsKeptOnlyWhileTheCurveAndModelStay) {
  const char* texts[] = {"<GAMMA MAX=\"0.9\" GAMMA=\"0.6\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                         "<GAMMA MAX=\"1\" GAMMA=\"2.2\" AUTOMATIC=\"0\" PLOT=\"0\"/>"};
  VFrame yuv(64, 8, BC_YUV888), rgb(64, 8, BC_RGB_FLOAT);
  uint32_t seed = 7;
  for (int y = 0; y < 8; y++) {
    // Every row the same, so that each worker meets every pixel.
    uint8_t* p = yuv.get_row(y);
    seed = 7;
    for (int i = 0; i < 64 * 3; i++) {
      seed = seed * 1664525u + 1013904223u;
      // Few values, so that they repeat.
      p[i] = (uint8_t)((seed >> 24) & 0xf0);
    }
    // The float values have the bits of the tags by which the 8-bit YUV
    // pixels are kept (Y << 16 | U << 8 | V | 1 << 24).
    for (int i = 0; i < 64 * 3; i++) {
      const uint8_t* q = p + 3 * (i / 3);
      const uint32_t bits = 1u << 24 | (uint32_t)q[0] << 16 | q[1] << 8 | q[2];
      memcpy((float*)rgb.get_row(y) + i, &bits, 4);
    }
  }
  auto run = [](TestHost& th, const char* text, const VFrame& input) {
    th.set_default_keyframe(text);
    th.set_input(&input);
    auto out = std::make_unique<VFrame>(64, 8, input.get_color_model());
    EXPECT_EQ(th.process(out.get()), 0);
    return out;
  };
  std::unique_ptr<VFrame> alone[2];
  for (int i = 0; i < 2; i++) {
    TestHost th;
    static_cast<GammaMain*>(th.create(new_plugin))->use_vector = 0;
    alone[i] = run(th, texts[i], rgb);
  }
  TestHost th;
  th.create(new_plugin);
  for (int i : {0, 0, 1, 0}) {
    SCOPED_TRACE(texts[i]);
    run(th, texts[i], yuv);
    auto out = run(th, texts[i], rgb);
    for (int y = 0; y < 8; y++) ASSERT_EQ(memcmp(out->get_row(y), alone[i]->get_row(y), 64 * 12), 0) << "row " << y;
  }
}

// Runs of one colour (sixteen pixels the same as the sixteen before take
// their results again) of random lengths, at widths around the vector step,
// with and without alpha, in two frames: code for code the pixel form.
TEST(GammaYuvVector, RunsOfOneColourMatchThePixelForm) {
  const char* text = "<GAMMA MAX=\"0.9\" GAMMA=\"0.6\" AUTOMATIC=\"0\" PLOT=\"0\"/>";
  uint32_t seed = 11;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int model : {BC_YUV888, BC_YUVA8888}) {
    const int n = KT_CModels::components(model);
    for (int width : {15, 16, 17, 31, 32, 33, 47, 48, 49, 64, 70, 1920}) {
      SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(width));
      VFrame input(width, 6, model);
      for (int y = 0; y < 6; y++) {
        uint8_t* p = input.get_row(y);
        uint8_t colour[4] = {0, 0, 0, 0};
        for (int x = 0, left = 0; x < width; x++, left--) {
          if (left <= 0) {
            left = 1 + (int)(next() % 60);
            for (int i = 0; i < n; i++) colour[i] = (uint8_t)next();
          }
          for (int i = 0; i < n; i++) p[n * x + i] = colour[i];
        }
      }
      std::unique_ptr<VFrame> out[3];
      for (int use_vector : {0, 1}) {
        TestHost th;
        static_cast<GammaMain*>(th.create(new_plugin))->use_vector = use_vector;
        th.set_default_keyframe(text);
        th.set_input(&input);
        for (int frame = 0; frame <= use_vector; frame++) {
          auto& o = out[use_vector + frame];
          o = std::make_unique<VFrame>(width, 6, model);
          EXPECT_EQ(th.process(o.get()), 0);
        }
      }
      for (int k : {1, 2})
        for (int y = 0; y < 6; y++)
          ASSERT_EQ(memcmp(out[0]->get_row(y), out[k]->get_row(y), (size_t)width * n), 0) << "frame " << k << " row " << y;
    }
  }
}

// The single-precision bracket the 8-bit YUV form tries first holds powf
// between its ends: a dense sweep of q (every 463rd float from 2^-24 up to
// where |t| reaches 120) under exponents of both signs, small and large.
TEST(GammaYuvVector, PowerBracketHoldsPowf) {
  struct Case {
    float max, gamma;
  };
  const Case cases[] = {{0.9f, 0.6f}, {1, 2.2f}, {0.3f, 0.15f}, {2, 9}, {1, 1.0001f}, {1, 17}, {0.5f, 0.02f}};
  std::vector<float> q, low, high;
  for (uint32_t bits = 0x33800000u; bits < 0x4f000000u; bits += 463) {
    float v;
    memcpy(&v, &bits, sizeof v);
    q.push_back(v);
  }
  while (q.size() % 16) q.push_back(1.0f);
  low.resize(q.size()), high.resize(q.size());
  for (const Case& c : cases) {
    SCOPED_TRACE("max " + std::to_string(c.max) + " gamma " + std::to_string(c.gamma));
    if (!gamma_power_bracket(q.data(), (int)q.size(), c.max, c.gamma, low.data(), high.data())) GTEST_SKIP();
    const float p = c.gamma - 1;
    long bracketed = 0, failures = 0;
    for (size_t i = 0; i < q.size(); i++) {
      if (std::isnan(low[i])) {
        // Only where |t| = |p log2 q| is past 120 or so.
        EXPECT_GT(std::fabs(p * std::log2((double)q[i])), 119.0) << q[i];
        continue;
      }
      bracketed++;
      const float exact = powf(q[i], p);
      if (!(low[i] <= exact && exact <= high[i]) && failures++ < 5)
        ADD_FAILURE() << "q " << q[i] << ": " << exact << " outside " << low[i] << " .. " << high[i];
    }
    EXPECT_GT(bracketed, (long)q.size() / 4);
  }
}

// Pixels missing from a worker's memo among pixels found there are put off
// and reckoned sixteen at a time at the end of a batch or of the row: a
// frame of few colours met before, with every n-th pixel new (one to a few
// in a step of sixteen, in runs that end mid-row), at widths around the
// step, gives the pixel form's codes, alpha as it was.
TEST(GammaYuvVector, PixelsMissingFromTheMemoAmongPixelsFound) {
  const char* text = "<GAMMA MAX=\"0.9\" GAMMA=\"0.6\" AUTOMATIC=\"0\" PLOT=\"0\"/>";
  for (int model : {BC_YUV888, BC_YUVA8888})
    for (int w : {15, 16, 17, 47, 64, 100, 257})
      for (int every : {3, 7, 29}) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(w) + " every " +
                     std::to_string(every));
        const int n = KT_CModels::components(model), h = 6;
        uint32_t seed = (uint32_t)(w * 31 + every);
        auto next = [&]() {
          seed = seed * 1664525u + 1013904223u;
          return seed >> 24;
        };
        // First frame: sixteen colours; second: the same with new pixels mixed in.
        VFrame few(w, h, model), mixed(w, h, model);
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) {
            const int colour = (x + y) % 16;
            uint8_t* p = few.get_row(y) + x * n;
            p[0] = (uint8_t)(16 + colour * 13), p[1] = (uint8_t)(60 + colour * 9), p[2] = (uint8_t)(200 - colour * 7);
            if (n == 4) p[3] = (uint8_t)next();
            uint8_t* q = mixed.get_row(y) + x * n;
            memcpy(q, p, n);
            if ((y * w + x) % every == 0)
              for (int c = 0; c < 3; c++) q[c] = (uint8_t)next();
          }
        std::unique_ptr<VFrame> plain, vector;
        for (int use_vector : {0, 1}) {
          TestHost th;
          static_cast<GammaMain*>(th.create(new_plugin))->use_vector = use_vector;
          th.set_default_keyframe(text);
          auto out = std::make_unique<VFrame>(w, h, model);
          th.set_input(&few);
          EXPECT_EQ(th.process(out.get()), 0);
          th.set_input(&mixed);
          EXPECT_EQ(th.process(out.get()), 0);
          (use_vector ? vector : plain) = std::move(out);
        }
        for (int y = 0; y < h; y++)
          ASSERT_EQ(memcmp(vector->get_row(y), plain->get_row(y), (size_t)w * n), 0) << "row " << y;
        // Alpha as it was.
        if (n == 4) {
          for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) ASSERT_EQ(vector->get_row(y)[x * n + 3], mixed.get_row(y)[x * n + 3]);
        }
      }
}

// Float frames of 8-bit levels k / 255 take the curve values of the levels,
// made once per frame, wherever sixty-four floats in a row are all levels;
// the rest go the sixteen-float way.  Bit for bit the pixel form's values:
// every level at several places in a row, rows with one value off a level
// (a step of one in its last bit, -0, a no-number, above 1, below 0) in
// each block of 64, alpha of any value (kept as it was) beside levels, at
// widths around the block, under curves steep and flat.
TEST(GammaFloatVector, EightBitLevelsMatchThePixelForm) {
  const uint32_t off[] = {0x80000000u /* -0 */, 0x7fc00000u /* NaN */, 0x3f800001u, 0xbc000000u};
  for (const char* text : {"<GAMMA MAX=\"0.9\" GAMMA=\"0.6\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                           "<GAMMA MAX=\"1\" GAMMA=\"2.2\" AUTOMATIC=\"0\" PLOT=\"0\"/>",
                           "<GAMMA MAX=\"0\" GAMMA=\"0.6\" AUTOMATIC=\"0\" PLOT=\"0\"/>"})
    for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
      for (int w : {5, 16, 21, 22, 64, 100, 257}) {
        SCOPED_TRACE(std::string(text) + " " + KT_CModels::name(model) + " width " + std::to_string(w));
        const int n = KT_CModels::components(model), h = 8, values = w * n;
        VFrame input(w, h, model);
        uint32_t seed = (uint32_t)(w * 3 + n);
        for (int y = 0; y < h; y++) {
          float* p = (float*)input.get_row(y);
          for (int i = 0; i < values; i++) {
            seed = seed * 1664525u + 1013904223u;
            // Rows 0 .. 3 every level in turn, the others random levels.
            const int level = y < 4 ? (y * values + i) % 256 : (int)(seed >> 24);
            p[i] = level / 255.0f;
            if (n == 4 && i % 4 == 3) p[i] = y % 2 ? 1.0f : (float)(seed >> 8) / 16777216.0f * 3.0f - 1.0f;
          }
          // Rows 5 and 7: one value off the levels in each block of 64.
          if (y == 5 || y == 7)
            for (int b = 0; b * 64 < values; b++) {
              const int i = std::min(values - 1, b * 64 + (b * 13 + y) % 64);
              uint32_t bits;
              memcpy(&bits, &p[i], sizeof(bits));
              bits = b % 5 == 4 ? bits + 1 : off[b % 5 < 4 ? b % 5 : 0];
              memcpy(&p[i], &bits, sizeof(bits));
            }
        }
        std::unique_ptr<VFrame> out[2];
        for (int use_vector : {0, 1}) {
          TestHost th;
          static_cast<GammaMain*>(th.create(new_plugin))->use_vector = use_vector;
          th.set_default_keyframe(text);
          th.set_input(&input);
          out[use_vector] = std::make_unique<VFrame>(w, h, model);
          EXPECT_EQ(th.process(out[use_vector].get()), 0);
        }
        for (int y = 0; y < h; y++) {
          ASSERT_EQ(memcmp(out[1]->get_row(y), out[0]->get_row(y), (size_t)values * 4), 0) << "row " << y;
          if (n == 4) {
            for (int x = 0; x < w; x++)
              ASSERT_EQ(memcmp((const float*)out[1]->get_row(y) + 4 * x + 3, (const float*)input.get_row(y) + 4 * x + 3, 4), 0);
          }
        }
      }
}
