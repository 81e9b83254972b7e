#include "huetone.h"

#include "colormodels.h"
#include "hsv.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "yuv.h"
#include "yuvvector512.h"

#include <gtest/gtest.h>

#include <limits>
#include <cstring>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

std::string keyframe(float hue, float saturation, float value) {
  char text[160];
  snprintf(text, sizeof(text), "<HUETONE HUE=\"%g\" SATURATION=\"%g\" VALUE=\"%g\"></HUETONE>",
           hue, saturation, value);
  return text;
}

class HueHost : public ::testing::Test {
 protected:
  void SetUp() override {
    th.set_processors(3);
    client = static_cast<HueEffect*>(th.create(new_plugin));
  }
  // One pixel through the frame step with the given settings.
  std::vector<double> run(int model, std::vector<double> pixel, float hue, float saturation,
                          float value) {
    th.add_keyframe(0, keyframe(hue, saturation, value).c_str());
    auto input = solid_frame(6, 5, model, pixel.data());
    th.set_input(input.get());
    VFrame frame(6, 5, model);
    EXPECT_EQ(th.process(&frame, 0), 0);
    std::vector<double> out(4);
    get_pixel(&frame, 5, 4, out.data());
    out.resize(KT_CModels::components(model));
    return out;
  }
  TestHost th;
  HueEffect* client = nullptr;
};

TEST(HueAdjust, HueWrapsOnceAndIntegerModelsClamp) {
  struct Case {
    float h, s, v, dh, fs, fv;
    bool clamp;
    float out_h, out_s, out_v;
  };
  const Case cases[] = {
      {90, 0.5f, 0.5f, -180, 1, 1, true, 270, 0.5f, 0.5f},
      {300, 0.5f, 0.5f, 180, 1, 1, true, 120, 0.5f, 0.5f},
      {359, 1, 1, 1, 1, 1, true, 0, 1, 1},
      {0, 1, 1, -0.5f, 1, 1, true, 359.5f, 1, 1},
      {10, 0.8f, 0.75f, 0, 2, 2, true, 10, 1, 1},
      {10, 0.8f, 0.75f, 0, 2, 2, false, 10, 1.6f, 1.5f},
      {10, 0.8f, 0.75f, 0, 0, 1, true, 10, 0, 0.75f},
  };
  for (const Case& c : cases) {
    float h = c.h, s = c.s, v = c.v;
    huetone_adjust(h, s, v, c.dh, c.fs, c.fv, c.clamp);
    EXPECT_FLOAT_EQ(h, c.out_h) << c.h << " + " << c.dh;
    EXPECT_FLOAT_EQ(s, c.out_s);
    EXPECT_FLOAT_EQ(v, c.out_v);
  }
}

TEST_F(HueHost, ClientDefaults) {
  EXPECT_EQ(client->is_realtime(), 1);
  EXPECT_STREQ(client->plugin_title(), "Hue saturation");
  EXPECT_EQ(client->config.hue, 0.0f);
  EXPECT_EQ(client->config.saturation, 0.0f);
  EXPECT_EQ(client->config.value, 0.0f);
}

struct PixelCase {
  const char* name;
  int model;
  std::vector<double> in;
  float hue, saturation, value;
  std::vector<double> out;
};

class HuePixels : public HueHost, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(HuePixels, GiveTheExpectedPixel) {
  const PixelCase& c = GetParam();
  std::vector<double> out = run(c.model, c.in, c.hue, c.saturation, c.value);
  const double tolerance = KT_CModels::is_float(c.model) ? 1e-5 : 0;
  for (size_t i = 0; i < out.size(); i++) EXPECT_NEAR(out[i], c.out[i], tolerance) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Models, HuePixels,
    ::testing::Values(
        PixelCase{"red to green", BC_RGB888, {255, 0, 0}, 120, 0, 0, {0, 255, 0}},
        PixelCase{"alpha kept", BC_RGBA8888, {255, 0, 0, 33}, -120, 0, 0, {0, 0, 255, 33}},
        // Products are truncated, not rounded: 140.7, 70.7, 35.7.
        PixelCase{"value truncates", BC_RGB888, {201, 101, 51}, 0, 0, -30, {140, 70, 35}},
        PixelCase{"no saturation", BC_RGB888, {200, 100, 50}, 0, -100, 0, {200, 200, 200}},
        PixelCase{"value clamps", BC_RGB161616, {40000, 20000, 0}, 0, 0, 100, {65535, 32767, 0}},
        PixelCase{"16-bit alpha kept", BC_RGBA16161616, {65535, 0, 0, 1234}, 120, 0, 0,
                  {0, 65535, 0, 1234}},
        PixelCase{"float value unclamped", BC_RGB_FLOAT, {0.8, 0.4, 0}, 0, 0, 100, {1.6, 0.8, 0}},
        PixelCase{"float alpha kept", BC_RGBA_FLOAT, {1, 0, 0, 0.25}, 120, 0, 0, {0, 1, 0, 0.25}},
        PixelCase{"grey YUV stays grey", BC_YUV888, {128, 128, 128}, 90, 0, 0, {128, 128, 128}},
        PixelCase{"one-channel model untouched", BC_A8, {77}, 90, 50, 50, {77}}),
    [](const ::testing::TestParamInfo<PixelCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; p++) name += isalnum((unsigned char)*p) ? *p : '_';
      return name;
    });

TEST_F(HueHost, YuvModelsGoThroughTheHostsConversions) {
  for (int model : {BC_YUV888, BC_YUVA8888, BC_YUV161616, BC_YUVA16161616}) {
    SCOPED_TRACE(KT_CModels::name(model));
    const int max = KT_CModels::calculate_max(model);
    int y, u, v, gy, gu, gv;
    HSV::hsv_to_yuv(y, u, v, 0, 1, 1, max);     // red
    HSV::hsv_to_yuv(gy, gu, gv, 120, 1, 1, max);  // green
    std::vector<double> out = run(model, {(double)y, (double)u, (double)v, 200}, 120, 0, 0);
    const double tolerance = max / 255.0 * 2;
    EXPECT_NEAR(out[0], gy, tolerance);
    EXPECT_NEAR(out[1], gu, tolerance);
    EXPECT_NEAR(out[2], gv, tolerance);
    if (KT_CModels::has_alpha(model)) {
      EXPECT_EQ(out[3], 200);
    }
  }
}

TEST_F(HueHost, NearlyZeroLeavesTheFrameExactlyAsReadAlsoWithOpenGL) {
  for (int model : {BC_RGBA8888, BC_YUV161616, BC_RGBA_FLOAT}) {
    VFrame input(13, 7, model), frame(13, 7, model);
    fill_pattern(&input, 21);
    th.set_input(&input);
    for (int opengl : {0, 1}) {
      th.set_opengl(opengl);
      th.add_keyframe(0, keyframe(0.0005f, -0.0009f, 0.0009f).c_str());
      th.process(&frame, 0);
      EXPECT_TRUE(frame.equals(&input));
    }
  }
  EXPECT_EQ(th.opengl_runs(), 0);
  EXPECT_EQ(client->engine, nullptr);
}

TEST_F(HueHost, OpenGLHandsTheFrameOnAsRead) {
  VFrame input(9, 4, BC_RGB888), frame(9, 4, BC_RGB888);
  fill_pattern(&input, 2);
  th.set_input(&input);
  th.set_opengl(1);
  th.add_keyframe(0, keyframe(45, 0, 0).c_str());
  th.process(&frame, 0);
  EXPECT_EQ(th.opengl_runs(), 1);
  EXPECT_TRUE(frame.equals(&input));
  EXPECT_EQ(client->engine, nullptr);
}

TEST_F(HueHost, PoolHasOneUnitPerProcessorPlusOne) {
  VFrame input(10, 11, BC_RGB888), frame(10, 11, BC_RGB888);
  fill_pattern(&input, 9);
  th.set_input(&input);
  th.add_keyframe(0, keyframe(30, 10, -10).c_str());
  th.process(&frame, 0);
  ASSERT_NE(client->engine, nullptr);
  EXPECT_EQ(client->engine->get_total_clients(), 4);
  // The bands together give what one pass over the whole frame gives.
  VFrame whole(10, 11, BC_RGB888);
  whole.copy_from(&input);
  huetone_process_rows(&whole, 0, 11, client->config);
  EXPECT_TRUE(frame.equals(&whole));
}

TEST_F(HueHost, InterpolatesAllThreeValues) {
  th.add_keyframe(0, keyframe(-100, 0, 50).c_str());
  th.add_keyframe(10, keyframe(100, 40, -50).c_str());
  th.get_server()->source_position = 5;
  EXPECT_EQ(client->load_configuration(), 1);
  EXPECT_FLOAT_EQ(client->config.hue, 0);
  EXPECT_FLOAT_EQ(client->config.saturation, 20);
  EXPECT_FLOAT_EQ(client->config.value, 0);
  EXPECT_EQ(client->load_configuration(), 0);
}

TEST_F(HueHost, KeyframeTextReadsBackUnclamped) {
  client->config.hue = 500;
  client->config.saturation = -12.5f;
  client->config.value = 3.25f;
  KeyFrame saved;
  client->save_data(&saved);
  EXPECT_STREQ(saved.get_data(),
               "<HUETONE HUE=\"500\" SATURATION=\"-12.5\" VALUE=\"3.25\"></HUETONE>\n");
  client->config.reset(0);
  client->read_data(&saved);
  EXPECT_EQ(client->config.hue, 500.0f);
  EXPECT_EQ(client->config.saturation, -12.5f);
  KeyFrame partial(0, "<HUETONE VALUE=\"7\">");
  client->read_data(&partial);
  EXPECT_EQ(client->config.hue, 500.0f);
  EXPECT_EQ(client->config.value, 7.0f);
}

TEST_F(HueHost, DescribesThreeSlidersAndReset) {
  client->config.hue = 12.5f;
  PluginParamSet set;
  set.params.push_back(PluginParamDesc::number("stale", "", 0, 0, 1, 0));
  EXPECT_EQ(client->describe_params(set), 1);
  ASSERT_EQ(set.params.size(), 3u);
  struct P {
    const char *name, *label, *value;
    double min, max;
  };
  const P expected[] = {{"hue", "Hue", "12.5", -180, 180},
                        {"saturation", "Saturation", "0", -100, 100},
                        {"value", "Value", "0", -100, 100}};
  for (int i = 0; i < 3; i++) {
    const PluginParamDesc& p = set.params[i];
    EXPECT_EQ(p.name, expected[i].name);
    EXPECT_EQ(p.label, expected[i].label);
    EXPECT_EQ(p.type, "float");
    EXPECT_EQ(p.value, expected[i].value);
    EXPECT_EQ(p.default_value, "0");
    EXPECT_EQ(p.min, expected[i].min);
    EXPECT_EQ(p.max, expected[i].max);
    EXPECT_TRUE(p.has_range);
    const PluginControlDesc& c = set.controls[i];
    EXPECT_EQ(c.kind, "slider");
    EXPECT_EQ(c.label, expected[i].label);
    EXPECT_EQ(c.group, "Hue saturation");
    EXPECT_EQ(c.params, std::vector<std::string>{expected[i].name});
    EXPECT_EQ(c.hints, "decimals=2;step=0.01");
  }
  ASSERT_EQ(set.controls.size(), 4u);
  EXPECT_EQ(set.controls[3].kind, "action");
  EXPECT_EQ(set.controls[3].label, "Reset");
  EXPECT_EQ(set.controls[3].group, "");
  EXPECT_EQ(set.controls[3].params, std::vector<std::string>{"reset"});

  // Labels pass through the translator; the group does not.
  PluginParamSet shouted = huetone_describe(0, 0, 0, [](const char* t) -> const char* {
    return std::string(t) == "Hue" ? "HUE" : t;
  });
  EXPECT_EQ(shouted.params[0].label, "HUE");
  EXPECT_EQ(shouted.controls[0].group, "Hue saturation");
  EXPECT_EQ(huetone_describe(0, 0, 0, nullptr).params[1].label, "Saturation");
}

TEST_F(HueHost, SetParamClampsAndNamesItsErrors) {
  struct Case {
    const char *name, *value;
    float HueConfig::*field;
    float stored;
  };
  const Case cases[] = {{"hue", "500", &HueConfig::hue, 180},
                        {"hue", "-33.5", &HueConfig::hue, -33.5f},
                        {"saturation", "-250", &HueConfig::saturation, -100},
                        {"value", "abc", &HueConfig::value, 0},
                        {"value", "42", &HueConfig::value, 42}};
  std::string error;
  for (const Case& c : cases) {
    EXPECT_EQ(client->set_param(c.name, c.value, error), 0);
    EXPECT_EQ(client->config.*c.field, c.stored) << c.name << "=" << c.value;
  }
  EXPECT_EQ(client->set_param("Hue", "10", error), -1);
  EXPECT_EQ(error, "Hue saturation: unknown parameter 'Hue'");
  EXPECT_EQ(client->config.hue, -33.5f);
  EXPECT_EQ(client->set_param("reset", "anything", error), 0);
  EXPECT_EQ(client->config.hue, 0.0f);
  EXPECT_EQ(client->config.value, 0.0f);
}

TEST_F(HueHost, WindowEditsAndRefreshes) {
  auto* window = static_cast<HueWindow*>(th.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), 420);
  window->saturation_text->user_type("250");
  EXPECT_EQ(client->config.saturation, 100.0f);
  EXPECT_EQ(window->saturation_slider->get_value(), 100.0f);
  EXPECT_STREQ(window->saturation_slider->get_caption(), "2.0000");
  window->value_slider->user_move(-50);
  EXPECT_EQ(client->config.value, -50.0f);
  EXPECT_STREQ(window->value_text->get_text(), "-50.00");
  EXPECT_STREQ(window->value_slider->get_caption(), "0.5000");
  window->hue_text->user_type("-400");
  EXPECT_EQ(client->config.hue, -180.0f);
  EXPECT_EQ(th.get_server()->configure_changes, 3);

  window->saturation_clr->user_click();
  EXPECT_EQ(client->config.saturation, 0.0f);
  EXPECT_EQ(client->config.hue, -180.0f);
  EXPECT_EQ(window->saturation_slider->get_value(), 0.0f);
  window->reset->user_click();
  EXPECT_EQ(client->config.hue, 0.0f);
  EXPECT_EQ(client->config.value, 0.0f);
  EXPECT_STREQ(window->hue_text->get_text(), "0.00");

  // set_param writes the widgets; update_gui rewrites them on every call.
  std::string error;
  client->set_param("hue", "90", error);
  EXPECT_EQ(window->hue_slider->get_value(), 90.0f);
  th.add_keyframe(0, keyframe(10, 20, 30).c_str());
  int locks = window->get_lock_count();
  client->update_gui();
  window->hue_text->update("scribble");
  client->update_gui();
  EXPECT_EQ(window->get_lock_count(), locks + 2);
  EXPECT_STREQ(window->get_last_lock_title(), "HueEffect::update_gui");
  EXPECT_STREQ(window->hue_text->get_text(), "10.00");
  EXPECT_EQ(window->value_slider->get_value(), 30.0f);
}

// Text that is no number ("nan" too) is taken as 0 by set_param and by the
// keyframe reader, so that it is never stored or written back.
TEST_F(HueHost, ValuesThatAreNoNumberAreTakenAsZero) {
  std::string error;
  for (const char* name : {"hue", "saturation", "value"}) {
    client->config.hue = client->config.saturation = client->config.value = 9;
    EXPECT_EQ(client->set_param(name, "nan", error), 0);
    const float stored = name[0] == 'h' ? client->config.hue
                         : name[0] == 's' ? client->config.saturation
                                          : client->config.value;
    EXPECT_EQ(stored, 0.0f) << name;
  }
  KeyFrame hostile(0, "<HUETONE HUE=\"nan\" SATURATION=\"-nan\" VALUE=\"4\"></HUETONE>");
  client->read_data(&hostile);
  KeyFrame saved;
  client->save_data(&saved);
  EXPECT_STREQ(saved.get_data(), "<HUETONE HUE=\"0\" SATURATION=\"0\" VALUE=\"4\"></HUETONE>\n");
}

// Keyframe values that are no number or infinite, on YUV frames: a factor
// of inf on a grey pixel's saturation (or a black pixel's value) is 0 times
// inf, no number, held to 0; an infinite hue counts as 0.  Each pixel comes
// out as it went in, within the rounding of the conversions.
TEST_F(HueHost, HostileValuesOnYuvFramesKeepThePixel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float hue, saturation, value;
    const char* pixel;  // "grey", "red" or "black"
  } cases[] = {
      {0, inf, 0, "grey"},   {0, nan, 0, "grey"},  {nan, 0, 0, "red"},
      {inf, 0, 0, "red"},    {-inf, 0, 0, "red"},  {0, 0, inf, "black"},
      {0, 0, nan, "red"},    {nan, inf, 0, "grey"}, {0, inf, inf, "red"},
  };
  for (int model : {BC_YUV888, BC_YUVA8888, BC_YUV161616, BC_YUVA16161616}) {
    const int max = KT_CModels::calculate_max(model);
    const double centre = (max + 1) / 2;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(KT_CModels::name(model)) + " " + c.pixel + " " +
                   std::to_string(c.hue) + " " + std::to_string(c.saturation) + " " +
                   std::to_string(c.value));
      std::vector<double> in;
      if (!strcmp(c.pixel, "grey")) in = {(double)(max / 2), centre, centre, 77};
      else if (!strcmp(c.pixel, "black")) in = {0, centre, centre, 77};
      else {
        // Full-range BT.601 red: Y 0.299, U 0.5 - 0.168736, V 1 (held).
        in = {0.299 * max, (0.5 - 0.168736) * max, (double)max, 77};
      }
      std::vector<double> out = run(model, in, c.hue, c.saturation, c.value);
      const double tolerance = max / 255.0 * 2;
      for (int i = 0; i < 3; i++) EXPECT_NEAR(out[i], std::round(in[i]), tolerance) << i;
      if (KT_CModels::has_alpha(model)) {
        EXPECT_EQ(out[3], 77);
      }
    }
  }
}

// Float frames keep every component a number, whatever the keyframe text.
TEST_F(HueHost, FloatFramesStayFiniteForHostileValues) {
  const float inf = std::numeric_limits<float>::infinity();
  for (float value : {inf, -inf, 1e30f, -1e30f})
    for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
      std::vector<double> in = {0.2, 0.5, 0.9, 1};
      in.resize(KT_CModels::components(model));
      for (int which = 0; which < 3; which++) {
        float f[3] = {0, 0, 0};
        f[which] = value;
        const std::vector<double> out = run(model, in, f[0], f[1], f[2]);
        for (double v : out) EXPECT_TRUE(std::isfinite(v)) << value << " " << model << " " << which;
      }
    }
}

}  // namespace

namespace {

// Whether the fastest form and the eight-pixel form give the per-pixel
// form's frame for a copy of input.
bool vector_form_agrees(const VFrame& input, const HueConfig& config) {
  const int w = input.get_w(), h = input.get_h(), model = input.get_color_model();
  VFrame scalar(w, h, model), vector(w, h, model), eight(w, h, model);
  scalar.copy_from(&input);
  vector.copy_from(&input);
  eight.copy_from(&input);
  huetone_process_rows(&scalar, 0, h, config, 0);
  huetone_process_rows(&vector, 0, h, config, 1);
  huetone_process_rows(&eight, 0, h, config, 3);
  return scalar.equals(&vector) && scalar.equals(&eight);
}

// The vector forms (sixteen pixels a step where the processor has AVX-512,
// eight where it has AVX2, and four) against the per-pixel form: every
// 8-bit value in every component, random 16-bit samples, float samples
// inside and outside 0..1 and far out (greys among them), every width from
// 1 to 70 pixels and three longer rows, and settings from the sliders' to hostile ones (hues far out,
// which the vector forms hand back to the per-pixel conversion).
TEST(HueKernel, VectorAndPerPixelFormsAgree) {
  // Besides: no rotation (and one of -0) with saturation and value changed,
  // a rotation too small for the 8-bit forms' steps, and rotations just
  // inside a whole turn either way.
  const float settings[][3] = {{30, 20, 0},        {-170, -60, 35},  {359.5f, 100, -100}, {1e30f, 5e5f, -3},
                               {-725, 0, 0},       {45, -100, 900},  {0, 60, -20},        {-0.0f, -40, 100},
                               {1e-35f, 30, 0},    {-1e-35f, 0, 10}, {-359.99f, 50, 50},  {359.99f, -20, -50}};
  const int models[] = {BC_RGB888,    BC_RGBA8888,  BC_RGB161616, BC_RGBA16161616, BC_YUV888,
                        BC_YUVA8888, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT};
  const double far[] = {-3.5, 7.25, 1e6, -1e-3, 1e30, -1e30};
  HueMemo memo;
  uint32_t seed = 11;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int model : models) {
    const int n = KT_CModels::components(model);
    const bool is_float = KT_CModels::is_float(model);
    const int max = (int)KT_CModels::calculate_max(model);
    std::vector<int> widths = {256, 259, 1920};
    for (int w = 1; w <= 70; w++) widths.push_back(w);
    for (int w : widths) {
      VFrame input(w, 3, model);
      for (int y = 0; y < 3; y++)
        for (int x = 0; x < w; x++) {
          double p[4];
          for (int c = 0; c < n; c++) {
            if (is_float) p[c] = next() % 16 ? (next() % 2400) / 2000.0 - 0.1 : far[next() % 6];
            else if (max == 255 && y == 0) p[c] = (x * (2 * c + 1)) % 256;
            else p[c] = next() % (max + 1);
          }
          // Greys now and then.
          if (y == 2 && x % 3 == 0) p[1] = p[2] = p[0];
          set_pixel(&input, x, y, p);
        }
      for (const auto& s : settings) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(w) + " hue " +
                     std::to_string(s[0]) + " saturation " + std::to_string(s[1]) + " value " +
                     std::to_string(s[2]));
        HueConfig config;
        config.hue = s[0], config.saturation = s[1], config.value = s[2];
        VFrame scalar(w, 3, model), vector(w, 3, model), four(w, 3, model), eight(w, 3, model), memoed(w, 3, model);
        scalar.copy_from(&input);
        vector.copy_from(&input);
        four.copy_from(&input);
        eight.copy_from(&input);
        memoed.copy_from(&input);
        huetone_process_rows(&scalar, 0, 3, config, 0);
        huetone_process_rows(&vector, 0, 3, config, 1);
        huetone_process_rows(&four, 0, 3, config, 2);
        huetone_process_rows(&eight, 0, 3, config, 3);
        // One memo through every width and setting: filled anew for each
        // setting, kept from one width to the next.
        huetone_process_rows(&memoed, 0, 3, config, 1, &memo);
        ASSERT_TRUE(scalar.equals(&vector));
        ASSERT_TRUE(scalar.equals(&four));
        ASSERT_TRUE(scalar.equals(&eight));
        ASSERT_TRUE(scalar.equals(&memoed));
      }
    }
  }
}

// Float pixels that are no number, infinite, negative or far out, one in a
// row otherwise inside 0 .. 1, at each place of the float form's four
// groups of sixteen (and the rows' last pixels): the group's hues leave
// 0 .. 360 or are no number, so the four groups take the conversion back
// that handles them while the rest of the row stays on the fast one.
TEST(HueKernel, FloatSpecialValuesInEveryPlaceOfTheGroups) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {nan, inf, -inf, -0.0f, -1.0f, 1e30f, -1e30f, 3.5f};
  const float settings[][3] = {{30, 20, 0}, {-170, -60, 35}, {359.99f, 100, -100}, {1e30f, 5e5f, -3}};
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    const int n = KT_CModels::components(model);
    for (int w : {1, 15, 16, 17, 31, 33, 63, 64, 65, 79, 128, 129, 131}) {
      // Row k of the frame: the special value in component k % 3 of pixel
      // k % w, and the rest smooth.
      const int h = 3 * w;
      VFrame input(w, h, model);
      uint32_t seed = 3;
      for (int y = 0; y < h; y++) {
        float* row = (float*)input.get_row(y);
        for (int x = 0; x < w; x++)
          for (int c = 0; c < n; c++) {
            seed = seed * 1664525u + 1013904223u;
            row[x * n + c] = (float)(seed >> 8) / (float)(1 << 24);
          }
        row[(y % w) * n + y % 3] = specials[y % 8];
      }
      for (const auto& s : settings) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(w) + " hue " +
                     std::to_string(s[0]));
        HueConfig config;
        config.hue = s[0], config.saturation = s[1], config.value = s[2];
        ASSERT_TRUE(vector_form_agrees(input, config));
      }
    }
  }
}

// Float pixels whose hue comes out as -0 (a difference of -0 and +0 over
// the delta) or on the edges of the sectors, among ordinary ones, at every
// width up to 40 and rotations either way and past a whole turn.
TEST(HueKernel, FloatHuesOfSignedZeroAndSectorEdgesAgree) {
  const float edges[][3] = {{0.5f, -0.0f, 0.0f}, {0.5f, 0.0f, -0.0f}, {-0.0f, 0.5f, 0.0f}, {0.0f, -0.0f, 0.5f},
                            {0.5f, 0.5f, 0.0f},  {0.0f, 0.5f, 0.5f},  {0.5f, 0.0f, 0.5f},  {-0.0f, -0.0f, -0.0f}};
  const float settings[][3] = {{30, 20, 0}, {-170, -60, 35}, {0, 10, 0}, {-0.0f, 0, 0}, {725, 0, 0}, {-359.99f, 5, 5}};
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    const int n = KT_CModels::components(model);
    for (int w = 1; w <= 40; w++) {
      VFrame input(w, 2, model);
      uint32_t seed = 9;
      for (int y = 0; y < 2; y++) {
        float* row = (float*)input.get_row(y);
        for (int x = 0; x < w; x++)
          for (int c = 0; c < n; c++) {
            seed = seed * 1664525u + 1013904223u;
            row[x * n + c] = c < 3 && (x + y) % 3 ? edges[(x + 4 * y) % 8][c] : (float)(seed >> 8) / (float)(1 << 24);
          }
      }
      for (const auto& s : settings) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(w) + " hue " +
                     std::to_string(s[0]));
        HueConfig config;
        config.hue = s[0], config.saturation = s[1], config.value = s[2];
        ASSERT_TRUE(vector_form_agrees(input, config));
      }
    }
  }
}

// Runs of one colour, which the 8-bit forms take sixty-four pixels at a
// time from the step before: runs of several lengths and starts, a pixel of
// another colour or only another alpha inside a run, in place, against the
// per-pixel form.
TEST(HueKernel, RunsOfOneColourAgreeWithThePerPixelForm) {
  const int w = 397, h = 8;
  const int lengths[h] = {64, 65, 128, 200, 397, 63, 130, 397};
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888}) {
    const int n = KT_CModels::components(model);
    VFrame input(w, h, model);
    uint32_t seed = 5;
    auto next = [&]() {
      seed = seed * 1664525u + 1013904223u;
      return (unsigned char)(seed >> 24);
    };
    for (int y = 0; y < h; y++) {
      unsigned char* row = input.get_row(y);
      unsigned char colour[4] = {};
      for (int x = 0; x < w; x++) {
        if (x % lengths[y] == 0)
          for (int c = 0; c < 4; c++) colour[c] = next();
        for (int c = 0; c < n; c++) row[x * n + c] = colour[c];
      }
      // Row 6: one pixel of another colour inside a run; row 7: of another
      // alpha only.
      if (y == 6) row[215 * n + 1] ^= 1;
      if (y == 7 && n == 4) row[300 * n + 3] ^= 0x40;
    }
    for (const float setting : {30.0f, -170.0f}) {
      SCOPED_TRACE(std::string(KT_CModels::name(model)) + " hue " + std::to_string(setting));
      HueConfig config;
      config.hue = setting, config.saturation = 20, config.value = -10;
      ASSERT_TRUE(vector_form_agrees(input, config));
    }
  }
}

// Every 8-bit triple (one 4096 x 4096 frame), RGB with and without alpha
// and YUV: the vector forms against the per-pixel form, which decide
// by the order of the three components.
TEST(HueKernel, VectorFormsAgreeOnEveryEightBitTriple) {
  struct Case {
    int model;
    float hue, saturation, value;
  };
  // A rotation just past the hue of (255, 1, 0) back, so that the hue of
  // that pixel wraps to 360 itself, which the per-pixel form takes as 0;
  // and one of more than 360, which leaves hues outside 0 .. 360.  Value 0
  // (a factor of 1, which leaves every value as it is) in every 8-bit model
  // and either way round.
  float first_hue, s, v;
  HSV::rgb_to_hsv(1.0f, 1.0f / 255.0f, 0.0f, first_hue, s, v);
  const float past_first = -std::nextafter(first_hue, 1.0f);
  for (const Case& c : {Case{BC_RGB888, 30, 20, 0}, Case{BC_RGBA8888, -170, -60, 35},
                        Case{BC_YUV888, 100, -30, 60}, Case{BC_RGB888, past_first, 0, 0},
                        Case{BC_YUVA8888, 179.5f, 100, -100}, Case{BC_RGBA8888, -45, -100, 100},
                        Case{BC_RGB888, 400, 20, 0}, Case{BC_YUV888, 30, 20, 0},
                        Case{BC_YUV888, -170, -60, 0}, Case{BC_YUV888, past_first, 0, 0},
                        Case{BC_YUVA8888, 45, 50, 0}, Case{BC_RGBA8888, 30, 20, 0}}) {
    const int n = KT_CModels::components(c.model);
    VFrame all(4096, 4096, c.model);
    for (int y = 0; y < 4096; y++) {
      unsigned char* row = all.get_row(y);
      for (int x = 0; x < 4096; x++) {
        const int i = y * 4096 + x;
        row[x * n] = (unsigned char)(i >> 16), row[x * n + 1] = (unsigned char)(i >> 8),
                row[x * n + 2] = (unsigned char)i;
        if (n == 4) row[x * n + 3] = (unsigned char)(i * 7);
      }
    }
    SCOPED_TRACE(KT_CModels::name(c.model));
    HueConfig config;
    config.hue = c.hue, config.saturation = c.saturation, config.value = c.value;
    VFrame vector(4096, 4096, c.model), four(4096, 4096, c.model), eight(4096, 4096, c.model);
    vector.copy_from(&all);
    four.copy_from(&all);
    eight.copy_from(&all);
    huetone_process_rows(&all, 0, 4096, config, 0);
    // Without AVX-512, value 1 takes the eight-pixel form value 3 takes.
    if (yuv_vector512_usable()) {
      huetone_process_rows(&vector, 0, 4096, config, 1);
      ASSERT_TRUE(all.equals(&vector));
    }
    huetone_process_rows(&four, 0, 4096, config, 2);
    huetone_process_rows(&eight, 0, 4096, config, 3);
    ASSERT_TRUE(all.equals(&four));
    ASSERT_TRUE(all.equals(&eight));
  }
}

// The 8-bit YUV memo against the per-pixel form on every triple: rows of
// 1024 pixels, 512 triples met for the first time and then the same 512 in
// another order, so that the memo stays in use (it is dropped where most
// lookups miss) and rows mix pixels found, pixels missed and pixels that
// collide in its slots, with every V.  The memo is kept from one setting
// to the next, and a second frame of the same pixels meets it warm.
TEST(HueKernel, YuvMemoAgreesOnEveryEightBitTriple) {
  struct Case {
    int model;
    float hue, saturation, value;
  };
  const int w = 1024, h = (1 << 24) / 512;
  HueMemo memo, memo8;
  const Case cases[] = {{BC_YUV888, 30, 20, 0}, {BC_YUVA8888, -170, -60, 35}, {BC_YUV888, 400, 5, -10},
                        {BC_YUVA8888, 1e-35f, 30, 0}};
  for (const Case& c : cases) {
    const int n = KT_CModels::components(c.model);
    VFrame input(w, h, c.model);
    for (int y = 0; y < h; y++) {
      unsigned char* row = input.get_row(y);
      for (int x = 0; x < w; x++) {
        // The second half: the first half's triples in a stride-5 order.
        const int i = y * 512 + (x < 512 ? x : (x - 512) * 5 % 512);
        row[x * n] = (unsigned char)(i >> 16), row[x * n + 1] = (unsigned char)(i >> 8),
                row[x * n + 2] = (unsigned char)i;
        if (n == 4) row[x * n + 3] = (unsigned char)(x * 7);
      }
    }
    SCOPED_TRACE(std::string(KT_CModels::name(c.model)) + " hue " + std::to_string(c.hue));
    HueConfig config;
    config.hue = c.hue, config.saturation = c.saturation, config.value = c.value;
    VFrame scalar(w, h, c.model), memoed(w, h, c.model), again(w, h, c.model);
    scalar.copy_from(&input);
    huetone_process_rows(&scalar, 0, h, config, 0);
    // The widest form's memo, and in the first two cases (3- and 4-byte
    // pixels) the eight-pixel form's where that is another (a processor
    // with AVX-512 and AVX2).
    std::vector<int> tiers = {1};
    if (&c < &cases[2] && yuv_vector512_usable() && avx2_usable()) tiers.push_back(3);
    for (int tier : tiers) {
      SCOPED_TRACE("tier " + std::to_string(tier));
      memoed.copy_from(&input);
      again.copy_from(&input);
      HueMemo& kept = tier == 1 ? memo : memo8;
      kept.found = 0;
      huetone_process_rows(&memoed, 0, h, config, tier, &kept);
      huetone_process_rows(&again, 0, h, config, tier, &kept);
      ASSERT_TRUE(scalar.equals(&memoed));
      ASSERT_TRUE(scalar.equals(&again));
      // Where the processor has the sixteen- or eight-pixel form, the memo
      // gave at least a third of the pixels of the two frames.
      if (yuv_vector512_usable() || avx2_usable()) { EXPECT_GT(kept.found, 2L * w * h / 3); }
    }
  }
}

// The eight-pixel form's 8-bit YUV memo (value 3, which takes it also where
// AVX-512 runs) against the per-pixel form at every width from 1 to 40 and a
// whole row, one memo kept through them all: pixels drawn from a few
// hundred triples (found once met), fresh triples (missed) and pairs that
// share a slot with another V (each throws the other out), rows that are
// all of one kind or mixed, so that the lists handed to the kernel are
// short and long, at the ends of rows and inside them; in a frame whose
// rows follow one another (taken as one run) and one whose rows do not.
TEST(HueKernel, EightPixelYuvMemoAgreesAtEveryWidth) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2";
  // One memo for each setting, so that neither is filled anew.
  HueMemo memos[2];
  const float hues[2] = {30.0f, -170.0f};
  uint32_t seed = 21;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<uint32_t> pool(300);
  for (uint32_t& t : pool) t = next() & 0xffffff;
  for (int model : {BC_YUV888, BC_YUVA8888}) {
    const int n = KT_CModels::components(model);
    std::vector<int> widths = {1920};
    for (int w = 1; w <= 40; w++) widths.push_back(w);
    for (int w : widths) {
      const int h = 4;
      VFrame input(w, h, model);
      for (int y = 0; y < h; y++) {
        unsigned char* row = input.get_row(y);
        for (int x = 0; x < w; x++) {
          uint32_t t;
          const uint32_t kind = y == 0 ? 0 : y == 1 ? 1 : next() % 4;
          if (kind == 0) t = pool[next() % pool.size()];
          else if (kind == 1) t = next() & 0xffffff;
          else if (kind == 2) t = (pool[x % pool.size()] & 0xffff) | (next() & 0xff) << 16;
          else t = pool[(x / 3) % pool.size()] ^ (x & 1) << 16;
          row[x * n] = (unsigned char)t, row[x * n + 1] = (unsigned char)(t >> 8),
                  row[x * n + 2] = (unsigned char)(t >> 16);
          if (n == 4) row[x * n + 3] = (unsigned char)(x * 5 + y);
        }
      }
      for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(w) + " hue " +
                     std::to_string(hues[k]));
        HueConfig config;
        config.hue = hues[k], config.saturation = 20, config.value = -10;
        VFrame scalar(w, h, model), memoed(w, h, model), apart(w, h, model, (long)w * n + 5);
        scalar.copy_from(&input);
        memoed.copy_from(&input);
        apart.copy_from(&input);
        huetone_process_rows(&scalar, 0, h, config, 0);
        huetone_process_rows(&memoed, 0, h, config, 3, &memos[k]);
        huetone_process_rows(&apart, 0, h, config, 3, &memos[k]);
        ASSERT_TRUE(scalar.equals(&memoed));
        ASSERT_TRUE(scalar.equals(&apart));
      }
    }
  }
}

}  // namespace
