#include "gradient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "colormodels.h"
#include "overlayframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "yuv.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

class GradientTest : public ::testing::Test {
 protected:
  GradientMain* make(int processors = 2) {
    th.set_processors(processors);
    return client = static_cast<GradientMain*>(th.create(new_plugin));
  }
  // Sets parameters through set_param, failing the test on an error.
  void set(const char* name, const char* value) {
    std::string error;
    ASSERT_EQ(client->set_param(name, value, error), 0) << error;
  }
  // Processes a frame of the model filled with a pattern; the track holds
  // the same pattern.
  std::unique_ptr<VFrame> render(int w, int h, int model, int64 position = 0) {
    auto track = std::make_unique<VFrame>(w, h, model);
    fill_pattern(track.get(), 3);
    th.set_input(track.get());
    auto frame = std::make_unique<VFrame>(w, h, model);
    th.process(frame.get(), position);
    return frame;
  }
  // Puts the configuration in the default keyframe, where the keyframe
  // step finds it.
  void store() {
    client->save_data(th.get_server()->get_default_keyframe());
  }
  double pixel(const VFrame* f, int x, int y, int c) {
    double v[4];
    get_pixel(f, x, y, v);
    return v[c];
  }

  TestHost th;
  GradientMain* client = nullptr;
};

// The table entry the kernels use at distance i.
int entry(int inner, int outer, int rate, int i, int min, int max) {
  float o = gradient_opacity(rate, (float)i, (float)min, (float)max);
  return (int)(outer * o + inner * (1 - o));
}

}  // namespace

// -- configuration, keyframes and parameters ---------------------------------------

TEST_F(GradientTest, DefaultKeyframeTextAndItsAttributeOrder) {
  make();
  KeyFrame keyframe;
  client->save_data(&keyframe);
  EXPECT_STREQ(keyframe.get_data(),
               "<GRADIENT ANGLE=\"0\" IN_RADIUS=\"0\" OUT_RADIUS=\"100\" IN_R=\"255\" "
               "IN_G=\"255\" IN_B=\"255\" IN_A=\"255\" OUT_R=\"0\" OUT_G=\"0\" OUT_B=\"0\" "
               "OUT_A=\"0\" SHAPE=\"0\" RATE=\"0\" CENTER_X=\"50\" CENTER_Y=\"50\"></GRADIENT>\n");
  EXPECT_STREQ(client->plugin_title(), "Gradient");
  EXPECT_EQ(client->is_synthesis(), 1);
  EXPECT_EQ(client->table_dirty, 1);
  EXPECT_EQ(client->ramp_table_bytes, 0);
}

TEST_F(GradientTest, ReadingKeepsMissingFieldsAndHoldsColoursToAByte) {
  make();
  client->config.angle = 33;
  KeyFrame keyframe;
  keyframe.set_data("<GRADIENT IN_R=\"300\" OUT_A=\"-4\" CENTER_X=\"150\" SHAPE=\"1\"></GRADIENT>");
  client->read_data(&keyframe);
  EXPECT_EQ(client->config.angle, 33);
  EXPECT_EQ(client->config.in_r, 255);
  EXPECT_EQ(client->config.out_a, 0);
  EXPECT_EQ(client->config.center_x, 150);  // other values as they stand
  EXPECT_EQ(client->config.shape, 1);
}

TEST_F(GradientTest, SetParamRoundsAndClamps) {
  make();
  struct Case {
    const char* name;
    const char* value;
    double expect;
  };
  const Case cases[] = {
      {"in_g", "127.5", 128}, {"in_g", "254.4", 254},    {"in_g", "300", 255},
      {"in_g", "-3", 0},      {"in_g", "abc", 0},        {"out_a", "12.49", 12},
      {"angle", "-200", -180}, {"angle", "33.3", 33.3},  {"center_x", "150", 100},
      {"center_y", "-1", 0},  {"out_radius", "-1", 0},   {"in_radius", "55.5", 55.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    set(c.name, c.value);
    GradientConfig& g = client->config;
    double got = !strcmp(c.name, "in_g") ? g.in_g
                 : !strcmp(c.name, "out_a") ? g.out_a
                 : !strcmp(c.name, "angle") ? g.angle
                 : !strcmp(c.name, "center_x") ? g.center_x
                 : !strcmp(c.name, "center_y") ? g.center_y
                 : !strcmp(c.name, "out_radius") ? g.out_radius
                                                 : g.in_radius;
    EXPECT_DOUBLE_EQ(got, c.expect);
  }
  set("shape", "radial");
  EXPECT_EQ(client->config.shape, 1);
  set("rate", "log");
  EXPECT_EQ(client->config.rate, 2);
  set("rate", "square");
  EXPECT_EQ(client->config.rate, 3);

  std::string error;
  EXPECT_EQ(client->set_param("rate", "Log", error), -1);
  EXPECT_EQ(error, "invalid_value: 'Log' for parameter 'rate'");
  EXPECT_EQ(client->config.rate, 3);
  EXPECT_EQ(client->set_param("Rate", "log", error), -1);
  EXPECT_EQ(error, "no_such_param: 'Rate'");
  EXPECT_EQ(client->set_param("in_", "1", error), -1);
  EXPECT_EQ(error, "no_such_param: 'in_'");

  set("reset", "");
  GradientConfig defaults;
  EXPECT_TRUE(client->config.equivalent(defaults));
}

TEST_F(GradientTest, InterpolationTruncatesAllButTheCentre) {
  make();
  th.add_keyframe(0, "<GRADIENT ANGLE=\"10\" IN_R=\"0\" CENTER_X=\"0\" SHAPE=\"1\" RATE=\"2\">");
  th.add_keyframe(100, "<GRADIENT ANGLE=\"15\" IN_R=\"255\" CENTER_X=\"45\" SHAPE=\"0\" RATE=\"0\">");
  th.get_server()->source_position = 50;
  EXPECT_EQ(client->load_configuration(), 1);
  EXPECT_EQ(client->config.angle, 12);
  EXPECT_EQ(client->config.in_r, 127);
  EXPECT_DOUBLE_EQ(client->config.center_x, 22.5);
  EXPECT_EQ(client->config.shape, 1);
  EXPECT_EQ(client->config.rate, 2);
  EXPECT_EQ(client->load_configuration(), 0);

  GradientConfig a, b;
  b.angle = 0.0005;
  EXPECT_TRUE(a.equivalent(b));
  b.angle = 0;
  b.in_a = 254;
  EXPECT_FALSE(a.equivalent(b));
}

TEST_F(GradientTest, Description) {
  make();
  client->config.rate = 1;  // only keyframe text brings it
  client->config.in_g = 7;
  PluginParamSet set;
  EXPECT_EQ(client->describe_params(set), 1);
  const char* names[] = {"shape",  "rate",  "angle", "center_x", "center_y", "in_radius",
                         "out_radius", "in_r", "in_g", "in_b", "in_a", "out_r",
                         "out_g", "out_b", "out_a"};
  ASSERT_EQ(set.params.size(), 15u);
  for (int i = 0; i < 15; i++) EXPECT_EQ(set.params[i].name, names[i]);
  EXPECT_EQ(set.params[1].value, "square");
  EXPECT_EQ(set.params[1].options, (std::vector<std::string>{"linear", "log", "square"}));
  EXPECT_FALSE(set.params[0].has_range);
  EXPECT_EQ(set.params[8].value, "7");
  EXPECT_EQ(set.params[8].label, "Inner");
  EXPECT_EQ(set.params[11].default_value, "0");
  EXPECT_EQ(set.params[2].min, -180);

  const char* kinds[] = {"choice", "choice", "slider", "slider", "slider",
                         "slider", "slider", "color",  "color",  "action"};
  ASSERT_EQ(set.controls.size(), 10u);
  for (int i = 0; i < 10; i++) EXPECT_EQ(set.controls[i].kind, kinds[i]);
  EXPECT_EQ(set.controls[2].hints, "decimals=0;step=1");
  EXPECT_EQ(set.controls[8].params, (std::vector<std::string>{"out_r", "out_g", "out_b", "out_a"}));
  EXPECT_EQ(set.controls[8].group, "Colors");
  EXPECT_EQ(set.controls[8].hints, "scale=255");
  EXPECT_EQ(set.controls[9].params, (std::vector<std::string>{"reset"}));

  // A null translator is the identity.
  GradientConfig config;
  EXPECT_EQ(gradient_describe(config, nullptr).params[0].option_labels[1], "Radial");
}

// -- the window ------------------------------------------------------------------------

TEST_F(GradientTest, ShapeMenuSwapsItsPots) {
  make();
  auto* window = static_cast<GradientWindow*>(th.open_window());
  ASSERT_TRUE(window->angle);
  EXPECT_FALSE(window->center_x);
  EXPECT_TRUE(kt_find_widget(window, "Title", "Angle:"));
  const int pot_y = window->angle->get_y();

  ASSERT_GE(window->shape->user_select("Radial"), 0);
  EXPECT_EQ(client->config.shape, 1);
  EXPECT_FALSE(window->angle);
  EXPECT_FALSE(kt_find_widget(window, "Title", "Angle:"));
  ASSERT_TRUE(window->center_x && window->center_y);
  EXPECT_EQ(window->center_x->get_y(), pot_y);
  EXPECT_EQ(window->center_y->get_y(), pot_y);
  EXPECT_GT(window->center_y->get_x(), window->center_x->get_x());
  EXPECT_EQ(kt_find_widgets(window, "FPot").size(), 2u);

  window->center_x->user_turn(30);
  EXPECT_EQ(client->config.center_x, 30);
  window->shape->user_select("Linear");
  EXPECT_EQ(client->config.shape, 0);
  EXPECT_TRUE(window->angle);
  EXPECT_EQ(kt_find_widgets(window, "FPot").size(), 1u);
  EXPECT_GE(th.get_server()->configure_changes, 2);
  // Pots are laid out as the border and pot height say.
  EXPECT_EQ(window->rate->get_y(), pot_y + KT_Pot::calculate_h() + client->get_theme()->widget_border);
  EXPECT_EQ(window->get_3d_borders().size(), 2u);
}

TEST_F(GradientTest, UpdateGuiWritesEveryWidgetAndRateTexts) {
  make();
  auto* window = static_cast<GradientWindow*>(th.open_window());
  th.set_default_keyframe("<GRADIENT RATE=\"1\" IN_RADIUS=\"40\" ANGLE=\"-30\"></GRADIENT>");
  client->update_gui();
  EXPECT_STREQ(window->rate->get_text(), "Square");
  EXPECT_EQ(window->in_radius->get_value(), 40);
  EXPECT_EQ(window->angle->get_value(), -30);
  EXPECT_STREQ(window->get_last_lock_title(), "GradientMain::update_gui");
  // Nothing changed, yet the widgets are written again.
  window->in_radius->update(3);
  client->update_gui();
  EXPECT_EQ(window->in_radius->get_value(), 40);

  window->rate->user_select("Log");
  EXPECT_EQ(client->config.rate, 2);
  window->in_radius->user_move(70);
  EXPECT_EQ(client->config.in_radius, 70);
  window->reset->user_click();
  EXPECT_EQ(client->config.in_radius, 0);
  EXPECT_STREQ(window->rate->get_text(), "Linear");
}

TEST_F(GradientTest, ColourPickerWritesTheColourAndCancelRestoresIt) {
  make();
  auto* window = static_cast<GradientWindow*>(th.open_window());
  GradientInColorButton* button = window->in_color;
  EXPECT_STREQ(button->get_title(), "Inner color:");
  button->user_click();
  int changes = th.get_server()->configure_changes;
  button->picker_pick(0x123456, 77);
  EXPECT_EQ(client->config.in_r, 0x12);
  EXPECT_EQ(client->config.in_g, 0x34);
  EXPECT_EQ(client->config.in_b, 0x56);
  EXPECT_EQ(client->config.in_a, 77);
  EXPECT_EQ(th.get_server()->configure_changes, changes + 1);

  // Accepted: nothing more.
  button->picker_done(0);
  EXPECT_EQ(client->config.in_a, 77);
  EXPECT_EQ(th.get_server()->configure_changes, changes + 1);

  // Cancelled: the colour from the click comes back, with one more change.
  button->user_click();
  button->picker_pick(0xffffff, 1);
  button->picker_done(1);
  EXPECT_EQ(client->config.get_in_color(), 0x123456);
  EXPECT_EQ(client->config.in_a, 77);
  EXPECT_EQ(button->get_color(), 0x123456);
  EXPECT_EQ(th.get_server()->configure_changes, changes + 3);
  EXPECT_STREQ(window->get_last_lock_title(), "GradientInColorButton::handle_done_event");

  window->out_color->user_click();
  window->out_color->picker_pick(0xff0000, 255);
  EXPECT_EQ(client->config.out_r, 255);
  EXPECT_EQ(client->config.out_a, 255);
  window->done_event(0);
  EXPECT_FALSE(window->out_color->picker_open());
}

// -- the renderer ------------------------------------------------------------------------

// 100 x 100 with the defaults and angle 0: 142 entries a plane; the top row is
// entry 21, the bottom row entry 120.
TEST_F(GradientTest, TableLengthAndTheRowsItCovers) {
  make();
  auto frame = render(100, 100, BC_RGBA8888);
  EXPECT_EQ(client->ramp_table_bytes, 142 * 4);
  const VFrame* g = client->gradient_frame;
  ASSERT_EQ(g->get_color_model(), BC_RGBA8888);
  for (int x : {0, 50, 99}) {
    EXPECT_EQ(pixel(g, x, 0, 0), entry(255, 0, 0, 21, 0, 141));
    EXPECT_EQ(pixel(g, x, 0, 3), entry(255, 0, 0, 21, 0, 141));
    EXPECT_EQ(pixel(g, x, 99, 1), entry(255, 0, 0, 120, 0, 141));
  }
  EXPECT_EQ(client->ramp_table[21], entry(255, 0, 0, 21, 0, 141));
  EXPECT_EQ(client->ramp_table[3 * 142 + 141], 0);
  EXPECT_EQ(client->table_dirty, 0);
}

TEST_F(GradientTest, RadiiAndRates) {
  make();
  // Equal radii: the outer colour everywhere.
  client->config.in_radius = client->config.out_radius = 50;
  client->config.out_r = 9, client->config.out_a = 255, client->config.in_a = 255;
  store();
  render(40, 30, BC_RGB888);
  for (int y : {0, 15, 29})
    for (int x : {0, 20, 39}) EXPECT_EQ(pixel(client->gradient_frame, x, y, 0), 9);

  // Swapped radii, radial: the inner colour still at the small distances.
  client->config.shape = 1;
  client->config.center_x = client->config.center_y = 0;
  client->config.in_radius = 80;
  client->config.out_radius = 20;
  store();
  auto frame = render(100, 100, BC_RGB888);
  EXPECT_EQ(pixel(frame.get(), 0, 0, 0), 255);
  EXPECT_EQ(pixel(frame.get(), 10, 10, 0), 255);  // 14 < 28, the smaller radius
  EXPECT_EQ(pixel(frame.get(), 99, 99, 0), 9);    // 140 >= 112, the larger

  // The log rate at its maximum is 1 - 1/e of the way.
  EXPECT_NEAR(gradient_opacity(GradientConfig::RATE_LOG, 141, 0, 141), 1 - exp(-1.0), 1e-6);
  client->config.reset();
  client->config.rate = 2;
  store();
  render(100, 100, BC_RGBA8888);
  EXPECT_EQ(client->ramp_table[141], (int)(255 * exp(-1.0)));
  EXPECT_NE(client->ramp_table[141], 0);
  // Radial pixels at (and beyond) the last distance take the table's last
  // entry, not the outer colour.
  client->config.shape = 1;
  for (double centre : {100.0, 1e9}) {
    client->config.center_x = client->config.center_y = centre;
    store();
    render(100, 100, BC_RGBA8888);
    EXPECT_EQ(pixel(client->gradient_frame, 0, 0, 0), (int)client->ramp_table[141]) << centre;
    EXPECT_EQ(pixel(client->gradient_frame, 0, 0, 3), (int)client->ramp_table[3 * 142 + 141]) << centre;
  }
  client->config.shape = 0;

  // Rate 1 (keyframe text only): the inner colour in every entry.
  client->config.rate = 1;
  store();
  render(100, 100, BC_RGBA8888);
  for (int i = 0; i <= 141; i += 20) EXPECT_EQ(client->ramp_table[i], 255);
}

// A translucent colour on a three-component frame: the unit blends
// (g * a + p * (255 - a)) / 255 and no compositor is made.
TEST_F(GradientTest, BlendFormulaOnThreeComponentFrames) {
  make();
  client->config.in_a = 128;
  store();
  VFrame track(60, 40, BC_RGB888);
  fill_pattern(&track, 3);
  auto frame = render(60, 40, BC_RGB888);
  ASSERT_EQ(client->gradient_frame->get_color_model(), BC_RGBA8888);
  EXPECT_FALSE(client->overlay_engine);
  for (int y : {0, 13, 39})
    for (int x : {0, 31, 59}) {
      double g[4], p[3], out[3];
      get_pixel(client->gradient_frame, x, y, g);
      get_pixel(&track, x, y, p);
      get_pixel(frame.get(), x, y, out);
      for (int c = 0; c < 3; c++)
        EXPECT_EQ(out[c], ((int)g[c] * (int)g[3] + (int)p[c] * (255 - (int)g[3])) / 255);
    }
}

// Both colours opaque: the input is not read and the gradient replaces the
// picture through the compositor.
TEST_F(GradientTest, OpaqueColoursGoThroughTheCompositor) {
  make(3);
  client->config.out_a = 255;
  client->config.out_g = 200;
  store();
  auto frame = render(64, 48, BC_RGBA8888);
  EXPECT_TRUE(th.get_server()->frames_read.empty());
  ASSERT_TRUE(client->overlay_engine);
  EXPECT_EQ(client->overlay_engine->get_cpus(), 4);
  EXPECT_EQ(max_difference(frame.get(), client->gradient_frame), 0);

  // Translucent on RGBA: the compositor lays the gradient over the input.
  client->config.out_a = 0;
  store();
  VFrame track(64, 48, BC_RGBA8888);
  fill_pattern(&track, 3);
  frame = render(64, 48, BC_RGBA8888);
  VFrame expect(64, 48, BC_RGBA8888);
  expect.copy_from(&track);
  OverlayFrame reference(1);
  reference.overlay(&expect, client->gradient_frame, 0, 0, 64, 48, 0, 0, 64, 48, 1, 0, 0);
  EXPECT_EQ(max_difference(frame.get(), &expect), 0);
}

// Every model is drawn; the 16-bit models like the 8-bit ones, float from the
// curve itself.
TEST_F(GradientTest, EveryModelIsDrawn) {
  make();
  client->config.out_a = 255;
  client->config.out_b = 255;
  store();
  auto rgba8 = render(50, 40, BC_RGBA8888);
  for (int model : {BC_RGB888, BC_RGB161616, BC_RGBA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    SCOPED_TRACE(KT_CModels::name(model));
    auto frame = render(50, 40, model);
    double scale = KT_CModels::calculate_max(model) / 255.0;
    for (int y : {0, 20, 39}) {
      double a[4], b[4];
      get_pixel(rgba8.get(), 7, y, a);
      get_pixel(frame.get(), 7, y, b);
      for (int c = 0; c < 3; c++) EXPECT_NEAR(b[c] / scale, a[c], 1.01);
    }
  }
  // YUV: the colours converted; white inside is Y 255 with centred chroma.
  client->config.reset();
  client->config.out_a = 255;
  store();
  for (int model : {BC_YUV888, BC_YUVA16161616}) {
    auto frame = render(50, 40, model);
    double max = KT_CModels::calculate_max(model);
    EXPECT_NEAR(pixel(frame.get(), 25, 0, 0), max * (1 - 12.0 / 64), max / 100);
    EXPECT_NEAR(pixel(frame.get(), 25, 0, 1), max == 255 ? 128 : 0x8000, max / 200);
  }
}

// Keyframe values and frame changes that the drawing must survive.
TEST_F(GradientTest, FrameChangesAndFarCentres) {
  make();
  client->config.shape = 1;
  client->config.center_x = -500;
  client->config.center_y = 1e9;
  client->config.out_a = 255;
  client->config.out_r = 77;
  store();
  auto far = render(30, 20, BC_RGBA8888);
  EXPECT_EQ(pixel(far.get(), 10, 10, 0), 77);

  // A new size and a new model with the same configuration match what a
  // fresh instance draws.
  client->config.center_x = 20;
  client->config.center_y = 70;
  store();
  render(30, 20, BC_RGBA8888);
  for (int step = 0; step < 3; step++) {
    int w = step == 1 ? 90 : 45, h = step == 1 ? 70 : 33;
    int model = step == 2 ? BC_YUVA8888 : BC_RGBA8888;
    auto frame = render(w, h, model);
    TestHost other;
    other.set_default_keyframe(th.get_server()->get_default_keyframe()->get_data());
    other.create(new_plugin);
    VFrame track(w, h, model);
    fill_pattern(&track, 3);
    other.set_input(&track);
    VFrame fresh(w, h, model);
    other.process(&fresh, 0);
    EXPECT_EQ(max_difference(frame.get(), &fresh), 0) << step;
  }

  // A shape outside 0 and 1 is drawn as the radial one.
  client->config.shape = 7;
  store();
  auto odd = render(30, 20, BC_RGBA8888);
  client->config.shape = 1;
  store();
  auto radial = render(30, 20, BC_RGBA8888);
  EXPECT_EQ(max_difference(odd.get(), radial.get()), 0);
}

// With OpenGL the frame is still read and drawn here.
TEST_F(GradientTest, OpenGlFramesAreDrawn) {
  make();
  auto cpu = render(40, 30, BC_RGBA8888);
  th.set_opengl(1);
  auto gl = render(40, 30, BC_RGBA8888);
  EXPECT_FALSE(th.get_server()->frames_read.empty());
  EXPECT_EQ(max_difference(cpu.get(), gl.get()), 0);
}

// Every pixel of the gradient frame and of a blended three-component output
// against the drawing rule worked out pixel by pixel here: the linear index
// trunc(size / 2 − (x sin θ + y cos θ) + 0.5) with the inner colour below 0
// and the outer one from size on (the table between), the radial index held
// to the last entry, the float colours from the curve; the blend
// (g a + p (255 − a)) / 255, or p (1 − a) + g a in float.  Angles near 0 and
// 180 draw rows a stretch of one index at a time, the others pixel by pixel;
// the widths lie about the stretch filler's block of sixteen pixels.
TEST_F(GradientTest, EveryPixelFollowsTheDrawingRule) {
  struct Case {
    int model, shape, rate, out_a;
    double angle;
  };
  const Case cases[] = {
      {BC_RGBA8888, 0, 0, 0, 0},     {BC_RGBA8888, 0, 0, 255, 1},   {BC_RGBA8888, 0, 2, 0, -2},
      {BC_RGBA8888, 0, 3, 0, 30},    {BC_RGBA8888, 1, 0, 0, 0},     {BC_RGB888, 0, 0, 100, 0},
      {BC_RGB888, 0, 2, 100, 179},   {BC_RGB888, 0, 0, 100, -135},  {BC_YUV888, 0, 0, 0, 0},
      {BC_YUV888, 0, 3, 60, 90},     {BC_YUV888, 1, 2, 0, 0},       {BC_RGB_FLOAT, 0, 0, 0, 0},
      {BC_RGB_FLOAT, 0, 2, 30, 1.5}, {BC_RGB_FLOAT, 0, 3, 0, 60},   {BC_RGB_FLOAT, 1, 0, 0, 0},
      {BC_RGBA_FLOAT, 0, 0, 0, 180}, {BC_RGB161616, 0, 0, 50, 0},   {BC_RGB161616, 0, 0, 50, 45},
  };
  // 100 x 5 puts the radial centre on a pixel (30, 3), some distances whole.
  const int sizes[][2] = {{1, 5}, {2, 3}, {15, 4}, {17, 6}, {33, 7}, {100, 5}, {200, 9}, {301, 5}};
  for (const Case& c : cases)
    for (const auto& size : sizes) {
      const int w = size[0], h = size[1];
      SCOPED_TRACE(std::string(KT_CModels::name(c.model)) + " shape " + std::to_string(c.shape) +
                   " rate " + std::to_string(c.rate) + " out_a " + std::to_string(c.out_a) +
                   " angle " + std::to_string(c.angle) + " " + std::to_string(w) + "x" +
                   std::to_string(h));
      TestHost host;
      host.set_processors(2);
      auto* plugin = static_cast<GradientMain*>(host.create(new_plugin));
      GradientConfig& config = plugin->config;
      config.shape = c.shape, config.rate = c.rate, config.angle = c.angle;
      config.in_radius = 10, config.out_radius = 90;
      config.center_x = 30, config.center_y = 60;
      config.in_r = 250, config.in_g = 40, config.in_b = 120, config.in_a = 255;
      config.out_r = 10, config.out_g = 200, config.out_b = 60, config.out_a = c.out_a;
      plugin->save_data(host.get_server()->get_default_keyframe());
      VFrame track(w, h, c.model), frame(w, h, c.model);
      fill_pattern(&track, 7);
      host.set_input(&track);
      host.process(&frame, 0);
      const VFrame* g = plugin->gradient_frame;
      ASSERT_TRUE(g);

      const int diag = (int)hypotf((float)w, (float)h);
      const int r1 = (int)(0.1 * diag), r2 = (int)(0.9 * diag);
      const bool is_float = KT_CModels::is_float(c.model);
      const bool yuv = KT_CModels::is_yuv(c.model);
      const double max = KT_CModels::calculate_max(c.model);
      double inner[4] = {250, 40, 120, 255}, outer[4] = {10, 200, 60, (double)c.out_a};
      if (yuv) {
        int y, u, v;
        YUV::yuv.rgb_to_yuv_8(250, 40, 120, y, u, v);
        inner[0] = y, inner[1] = u, inner[2] = v;
        YUV::yuv.rgb_to_yuv_8(10, 200, 60, y, u, v);
        outer[0] = y, outer[1] = u, outer[2] = v;
      }
      if (max > 255 && !is_float)
        for (int i = 0; i < 4; i++) inner[i] *= 257, outer[i] *= 257;
      const double th = c.angle * 0.017453292519943295;
      const bool blended = KT_CModels::components(c.model) == 3 && c.out_a != 255;
      for (int r = 0; r < h; r++)
        for (int j = 0; j < w; j++) {
          int k;
          if (c.shape == 0) {
            k = (int)(diag * 0.5 - ((double)(j - w / 2) * sin(th) + (double)(h / 2 - r) * cos(th)) + 0.5);
          } else {
            double d = hypot(j - w * 30.0 / 100, r - h * 60.0 / 100);
            k = d < diag ? (int)d : diag;
          }
          double expect[4];
          for (int i = 0; i < 4; i++) {
            const float o = gradient_opacity(c.rate, (float)k, (float)r1, (float)r2);
            if (is_float) {
              expect[i] = (float)inner[i] / 255.0f * (1 - o) + (float)outer[i] / 255.0f * o;
            } else if (c.shape == 0 && k < 0) {
              expect[i] = inner[i];
            } else if (c.shape == 0 && k >= diag) {
              expect[i] = outer[i];
            } else {
              expect[i] = entry((int)inner[i], (int)outer[i], c.rate, k, r1, r2);
            }
          }
          double got[4];
          get_pixel(g, j, r, got);
          for (int i = 0; i < KT_CModels::components(g->get_color_model()); i++)
            if (is_float) ASSERT_FLOAT_EQ((float)got[i], (float)expect[i]) << j << "," << r << " " << i;
            else ASSERT_EQ(got[i], expect[i]) << j << "," << r << " " << i;
          if (!blended) continue;
          double p[3], out[3];
          get_pixel(&track, j, r, p);
          get_pixel(&frame, j, r, out);
          for (int i = 0; i < 3; i++) {
            if (is_float) {
              const float a = (float)got[3];
              ASSERT_FLOAT_EQ((float)out[i], (float)p[i] * (1 - a) + (float)got[i] * a) << j << "," << r;
            } else {
              const int64_t a = (int64_t)got[3], m = (int64_t)max;
              ASSERT_EQ(out[i], ((int64_t)got[i] * a + (int64_t)p[i] * (m - a)) / m) << j << "," << r;
            }
          }
        }
    }
}

namespace {

// One frame call of a new instance of the configuration on the track, with
// the vector blends or without them.
std::unique_ptr<VFrame> render_fresh(const GradientConfig& config, const VFrame& track, int vector_paths = 1) {
  TestHost host;
  host.set_processors(3);
  auto* plugin = static_cast<GradientMain*>(host.create(new_plugin));
  plugin->config = config;
  plugin->vector_paths = vector_paths;
  plugin->save_data(host.get_server()->get_default_keyframe());
  host.set_input(&track);
  auto frame = std::make_unique<VFrame>(track.get_w(), track.get_h(), track.get_color_model());
  host.process(frame.get(), 0);
  return frame;
}

bool same_bytes(const VFrame& a, const VFrame& b) {
  if (a.get_w() != b.get_w() || a.get_h() != b.get_h() || a.get_color_model() != b.get_color_model()) return false;
  const size_t row = (size_t)a.get_w() * KT_CModels::calculate_pixelsize(a.get_color_model());
  for (int y = 0; y < a.get_h(); y++)
    if (memcmp(a.get_row(y), b.get_row(y), row)) return false;
  return true;
}

}  // namespace

// The vector forms against the per-pixel ones bit for bit: the indexes of
// rows of their own eight at a time (the frames with alpha show the drawing
// alone), and the blends into a three-component output of a stretch of one
// gradient colour 64 or 32 pixels (8 bits) or 16 or 8 (float) a step, and of
// a row of the gradient frame 32 or 8 (8 bits) or 16 or 8 (float) pixels a
// step, in 512- and 256-bit registers;
// every 8-bit value of every component under the alphas of 256 rows, float
// pixels of random and far values (-0, infinities, no numbers), widths
// around the steps; the linear shape at 0 and 180 degrees (one index a
// row), at 0.5 (a few indexes a row, as stretches), at 30 and -123 and the
// radial shape (rows of their own), its centre in the frame, on a pixel
// (whole distances, which hypot decides) and far outside.
TEST(GradientVector, BlendsAgreeWithThePerPixelForm) {
  const float far[] = {0.0f, -0.0f, 1.0f, 0.5f, 1e-40f, 1e30f, -1e30f, 3.4e38f, 800.0f, -800.0f,
                       INFINITY, -INFINITY, NAN, 1.5f, -0.05f, 2000.0f};
  const struct {
    int shape;
    double angle, centre_x, centre_y;
  } shapes[] = {{0, 0.0, 50, 50},  {0, 180.0, 50, 50}, {0, 0.5, 50, 50},  {0, 30.0, 50, 50},
                {0, -123.0, 50, 50}, {1, 0.0, 50, 50}, {1, 0.0, 0, 0},    {1, 0.0, 1e9, -3e8},
                {1, 0.0, 33.3, 71.9}};
  for (int model : {BC_RGB888, BC_YUV888, BC_RGB_FLOAT, BC_RGBA8888, BC_RGBA_FLOAT})
    for (const auto& shape : shapes)
      for (int w : {1, 15, 16, 17, 21, 22, 31, 32, 33, 63, 64, 65, 127, 128, 129, 256, 300}) {
        const double angle = shape.angle;
        const int h = KT_CModels::is_float(model) ? 40 : 256;
        VFrame track(w, h, model);
        if (KT_CModels::is_float(model)) {
          fill_noise(&track, (uint32_t)(w + 7), far, 16, 5);
        } else {
          // Component c of pixel x of row y: (x + 85 c + 3 y) % 256, so that
          // each row holds every value where it is 256 pixels wide or more.
          for (int y = 0; y < h; y++) {
            uint8_t* row = track.get_row(y);
            for (int x = 0; x < w; x++)
              for (int c = 0; c < 3; c++) row[x * 3 + c] = (uint8_t)((x + 85 * c + 3 * y) % 256);
          }
        }
        GradientConfig config;
        config.shape = shape.shape;
        config.angle = angle;
        config.center_x = shape.centre_x, config.center_y = shape.centre_y;
        config.in_r = 250, config.in_g = 40, config.in_b = 120, config.in_a = 230;
        config.out_r = 10, config.out_g = 200, config.out_b = 60, config.out_a = 3;
        const auto scalar = render_fresh(config, track, 0);
        // The widest forms, then at most the 256-bit ones.
        for (int paths : {1, 2}) {
          const auto vector = render_fresh(config, track, paths);
          EXPECT_TRUE(same_bytes(*scalar, *vector)) << KT_CModels::name(model) << " shape " << shape.shape << " angle "
                                                    << angle << " width " << w << " paths " << paths;
        }
      }
}

// A drawing kept from the call before is that call's only for the same
// size, model and configuration bit for bit: beside an instance that draws
// every call anew, a configuration that differs by less than the keyframes'
// comparison notices (which draws anew the float models, whose colours come
// from the radii, not the table), a new angle, a new size and a new model
// are drawn anew, and a three-component output is blended with the track of
// its own call while the drawing is kept.
TEST(GradientVector, KeptDrawingsAreThoseOfTheSameCall) {
  for (int model : {BC_RGBA_FLOAT, BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}) {
    SCOPED_TRACE(KT_CModels::name(model));
    TestHost kept_host, anew_host;
    GradientMain* kept = nullptr;
    GradientMain* anew = nullptr;
    for (TestHost* host : {&kept_host, &anew_host}) {
      host->set_processors(3);
      (host == &kept_host ? kept : anew) = static_cast<GradientMain*>(host->create(new_plugin));
    }
    struct Step {
      int w, h, model;
      double in_radius, angle;
      uint32_t track_seed;
    };
    // 100 x 100: size 141, an inner radius of 15 pixels from 10.6383 % on
    // and of 14 below.
    const int other = model == BC_RGBA8888 ? BC_RGBA_FLOAT : BC_RGBA8888;
    const Step steps[] = {{100, 100, model, 10.6382, 0, 1}, {100, 100, model, 10.6382, 0, 2},
                          {100, 100, model, 10.6390, 0, 2}, {100, 100, model, 10.6390, 30, 3},
                          {100, 100, model, 10.6390, 30, 3}, {90, 100, model, 10.6390, 30, 3},
                          {90, 100, other, 10.6390, 30, 4}, {90, 100, model, 10.6390, 30, 4},
                          {100, 100, model, 10.6382, 0, 1}};
    for (const Step& step : steps) {
      VFrame track(step.w, step.h, step.model);
      fill_noise(&track, step.track_seed);
      VFrame frames[2] = {VFrame(step.w, step.h, step.model), VFrame(step.w, step.h, step.model)};
      for (int i = 0; i < 2; i++) {
        TestHost& host = i ? anew_host : kept_host;
        GradientMain* plugin = i ? anew : kept;
        plugin->config.in_radius = step.in_radius;
        plugin->config.angle = step.angle;
        plugin->config.out_a = 0;
        plugin->save_data(host.get_server()->get_default_keyframe());
        if (i) plugin->drawing_kept = false;
        host.set_input(&track);
        host.process(&frames[i], 0);
      }
      const std::string what = std::to_string(step.w) + "x" + std::to_string(step.h) + " " +
                               KT_CModels::name(step.model) + " radius " + std::to_string(step.in_radius) +
                               " angle " + std::to_string(step.angle) + " track " + std::to_string(step.track_seed);
      EXPECT_TRUE(same_bytes(frames[0], frames[1])) << what;
      EXPECT_TRUE(same_bytes(*kept->gradient_frame, *anew->gradient_frame)) << what;
    }
  }
}

// The float colours of rows of their own are reckoned once a package for
// each index: frames of one instance whose colours, rate and radii change
// from frame to frame (so that every index's colour does) each match a new
// instance's frame.
TEST(GradientVector, FloatColoursOfOnePackageAreThatFramesOnly) {
  for (int model : {BC_RGBA_FLOAT, BC_RGB_FLOAT})
    for (int shape : {0, 1}) {
      TestHost host;
      host.set_processors(2);
      auto* plugin = static_cast<GradientMain*>(host.create(new_plugin));
      VFrame track(77, 45, model);
      fill_noise(&track, 12);
      host.set_input(&track);
      for (int step = 0; step < 5; step++) {
        GradientConfig& config = plugin->config;
        config.shape = shape;
        config.angle = 40 + step;
        config.rate = step % 2 ? GradientConfig::RATE_LOG : GradientConfig::RATE_SQUARE;
        config.in_radius = 5 * step, config.out_radius = 90 - step;
        config.in_r = 30 * step, config.out_g = 200 - 20 * step, config.out_a = 40 * step;
        plugin->save_data(host.get_server()->get_default_keyframe());
        VFrame frame(77, 45, model);
        host.process(&frame, 0);
        EXPECT_TRUE(same_bytes(frame, *render_fresh(config, track)))
            << KT_CModels::name(model) << " shape " << shape << " step " << step;
      }
    }
}
