/*
 * Runs the oil painting plug-in inside a TestHost and compares its frames with two slow, plain
 * models of the filter kept here. The usual path is that make() creates the plug-in,
 * oil_keyframe() supplies the settings as text, a fill function paints a repeatable input, the
 * host processes it, and reference() or scan_reference() computes the frame to expect. Both models
 * visit a window row by row and let the first pixel to reach the highest count win, so visiting
 * order is part of the result. Other tests work on the plug-in object itself: its config,
 * parameters, keyframe text and window. The derived half width n is read after a frame has been
 * processed.
 */
#include "oil.h"

#include "colormodels.h"
#include "pluginparams.h"
#include "testhost.h"
#include "testsupport.h"
#include "toolkit.h"
#include "vframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Without a keyframe the host gets no default one, and the test adds its own or leaves the
// settings as created. The returned pointer is not deleted by the tests, which use it while the
// host is in scope. The cast is unchecked and relies on new_plugin making an OilEffect.
OilEffect* make(TestHost& host, const char* keyframe = nullptr) {
  auto* plugin = static_cast<OilEffect*>(host.create(new_plugin));
  if (keyframe) host.set_default_keyframe(keyframe);
  return plugin;
}

// The radius is text, not a number, so that "nan", "-inf", "1e30" or a thousand digits reach the
// plug-in's own parser unchanged. The layout, with its final newline, is the one KeyframeText
// expects save_data to write.
std::string oil_keyframe(const char* radius, int intensity) {
  return std::string("<OIL_PAINTING RADIUS=\"") + radius + "\" USE_INTENSITY=\"" +
         std::to_string(intensity) + "\"></OIL_PAINTING>\n";
}

// The filter as first written: every pixel clears the whole histograms.
template <class T>
void reference(const VFrame& in, VFrame& out, int n, bool intensity) {
  const int model = in.get_color_model();
  const int C = KT_CModels::components(model);
  const bool is_float = KT_CModels::is_float(model);
  // One-byte components index 256 bins directly; words and floats share a 65536-bin scale.
  const int bins = sizeof(T) == 1 ? 256 : 65536;
  const int w = in.get_w(), h = in.get_h();
  // Floats are scaled and truncated: 0.25 gives 16383.75 and so bin 16383. The negated test sends
  // NaN as well as zero and negatives to bin 0, and the upper test catches infinity, both before
  // the cast to int, which is undefined for values that do not fit.
  auto bin = [&](T v) -> int {
    if (!is_float) return (int)v;
    const float f = (float)v * 65535.0f;
    if (!(f > 0)) return 0;
    return f > 65535 ? 65535 : (int)f;
  };
  auto clampi = [](int v, int lo, int hi) { return std::max(lo, std::min(hi, v)); };
  // Histograms 0 to 3 belong to the components; number 4 counts intensities.
  std::vector<std::vector<int>> hist(5, std::vector<int>((size_t)bins));
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      for (auto& hh : hist) std::fill(hh.begin(), hh.end(), 0);
      // These zeros are the answer when the window is empty, as with a negative n, because no
      // pixel then replaces them.
      T result[4] = {0, 0, 0, 0};
      int best[4] = {0, 0, 0, 0};
      // The start is clamped to the last row and the exclusive end to the height, so a window is
      // cut at the frame's sides instead of repeating edge pixels. With h = 9 and n = 2, row 0
      // visits rows 0 to 2 and row 8 visits rows 6 to 8.
      for (int yy = clampi(y - n, 0, h - 1); yy < clampi(y + n + 1, 0, h); yy++)
        for (int xx = clampi(x - n, 0, w - 1); xx < clampi(x + n + 1, 0, w); xx++) {
          const T* p = (const T*)in.get_row(yy) + xx * C;
          if (intensity) {
            // The weights add up to 256, so the shift brings the sum back to the scale of the
            // bins: three components of 255 give 255, and three of 65535 give 65535 without
            // overflowing an int.
            const int i = (77 * bin(p[0]) + 150 * bin(p[1]) + 29 * bin(p[2])) >> 8;
            // The comparison is strict, so a bin that merely equals the best count changes nothing
            // and the earlier one keeps its place. The whole pixel is taken, alpha included, and
            // best[0] alone keeps the score in this mode.
            if (++hist[4][(size_t)i] > best[0]) {
              best[0] = hist[4][(size_t)i];
              for (int c = 0; c < C; c++) result[c] = p[c];
            }
          } else {
            // Each component runs its own contest, so one output pixel may combine values of
            // several input pixels. What is stored is the component's own value, not its bin,
            // which matters for floats that share a bin.
            for (int c = 0; c < C; c++)
              if (++hist[(size_t)c][(size_t)bin(p[c])] > best[c]) best[c] = hist[(size_t)c][(size_t)bin(p[c])], result[c] = p[c];
          }
        }
      T* o = (T*)out.get_row(y) + x * C;
      for (int c = 0; c < C; c++) o[c] = result[c];
    }
}

// A picture of few distinct values, so that windows have real majorities.
void fill_levels(VFrame& f, uint32_t seed, int levels) {
  // The seed makes the picture repeatable. levels must be at least 2, since levels - 1 is a
  // divisor below; four levels give the bytes 0, 85, 170 and 255.
  std::mt19937 random(seed);
  const int model = f.get_color_model();
  const int C = KT_CModels::components(model);
  for (int y = 0; y < f.get_h(); y++)
    for (int i = 0; i < f.get_w() * C; i++) {
      const int k = (int)(random() % (uint32_t)levels);
      // The float levels run from -0.05 to 1.05, so the lowest and highest lie outside 0 to 1 and
      // exercise the clamping of bins while the output must still carry the unclamped value.
      if (KT_CModels::is_float(model)) ((float*)f.get_row(y))[i] = (float)k / (float)(levels - 1) * 1.1f - 0.05f;
      else if (KT_CModels::calculate_max(model) == 255) f.get_row(y)[i] = (unsigned char)(k * 255 / (levels - 1));
      else ((uint16_t*)f.get_row(y))[i] = (uint16_t)(k * 65535 / (levels - 1));
    }
}

// Takes the radius as the plug-in reads it and, separately, the n the model uses, so a change in
// how one is derived from the other shows up as a different picture. It also checks that
// processing into a separate output leaves the input as it was.
void expect_reference(int model, const char* radius, int n, int intensity, int w, int h, int processors) {
  TestHost host;
  host.set_processors(processors);
  make(host, oil_keyframe(radius, intensity).c_str());
  VFrame in(w, h, model), out(w, h, model), want(w, h, model);
  fill_levels(in, (uint32_t)(w * 31 + h + model), 4);
  VFrame kept(w, h, model);
  kept.copy_from(&in);
  host.process_realtime(&in, &out);
  // Chooses the component type the model reads the rows as; floats have to be told apart before
  // the rest is taken for 16-bit words.
  if (KT_CModels::calculate_max(model) == 255) reference<uint8_t>(in, want, n, intensity);
  else if (KT_CModels::is_float(model)) reference<float>(in, want, n, intensity);
  else reference<uint16_t>(in, want, n, intensity);
  EXPECT_TRUE(out.equals(&want)) << KT_CModels::name(model) << " radius " << radius << " intensity "
                                 << intensity << " " << w << "x" << h;
  EXPECT_TRUE(in.equals(&kept));
}

// The pairs of radius and n show the rule: n is half the radius cut towards zero, so 5 gives 2, 3
// gives 1 and -3.9 gives -1.
TEST(Oilbrush, SameAsFullClearEverywhere) {
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_RGB161616, BC_YUVA16161616, BC_RGB_FLOAT,
                    BC_RGBA_FLOAT})
    for (int intensity : {0, 1}) {
      expect_reference(model, "5", 2, intensity, 13, 9, 1);
      expect_reference(model, "3", 1, intensity, 7, 5, 2);
    }
  // A window 31 pixels wide and high in a 40x33 frame: only columns 15 to 24 and rows 15 to 17
  // have windows that reach past no side, so nearly every window is cut.
  expect_reference(BC_RGBA8888, "30", 15, 0, 40, 33, 3);
  expect_reference(BC_RGB888, "-3.9", -1, 0, 6, 5, 1);  // empty windows: all zero
}

// Radius 7 gives n = 3, so a pixel's window takes in up to three rows above and below it. Dividing
// the frame among clients must not change what the windows at the divisions see, and comparing
// whole frames shows any seam.
TEST(Oilbrush, OneAndNineClientsAgree) {
  for (int intensity : {0, 1}) {
    VFrame in(31, 23, BC_RGBA16161616);
    fill_levels(in, 5, 3);
    VFrame a(31, 23, BC_RGBA16161616), b(31, 23, BC_RGBA16161616);
    TestHost one, nine;
    one.set_processors(0);
    nine.set_processors(8);
    make(one, oil_keyframe("7", intensity).c_str());
    make(nine, oil_keyframe("7", intensity).c_str());
    one.process_realtime(&in, &a);
    nine.process_realtime(&in, &b);
    EXPECT_TRUE(a.equals(&b));
  }
}

TEST(Oilbrush, RadiusZeroCopiesAndSmallRadiiKeepThePicture) {
  VFrame in(9, 6, BC_RGB888);
  // With 200 levels neighbouring values mostly differ, so a window larger than one pixel would
  // visibly alter the picture. Radii of 1.9 and -1.9 both give n = 0, the one-pixel window, whose
  // winner is the pixel itself.
  fill_levels(in, 3, 200);
  for (const char* radius : {"0", "0.0009", "-0.0009", "1.9", "-1.9", "nan", "inf", "-inf"}) {
    TestHost host;
    make(host, oil_keyframe(radius, 0).c_str());
    VFrame out(9, 6, BC_RGB888);
    // The output starts with a value other than the input's, so that returning without writing it
    // cannot pass for a copy.
    memset(out.get_data(), 1, (size_t)out.get_data_size());
    host.process_realtime(&in, &out);
    EXPECT_TRUE(out.equals(&in)) << radius;
    // In place: untouched.
    VFrame frame(9, 6, BC_RGB888);
    frame.copy_from(&in);
    host.process_realtime(&frame, &frame);
    EXPECT_TRUE(frame.equals(&in)) << radius;
  }
}

// A keyframe radius of 1e30: the window is the whole frame for every pixel.
// A 1,000-digit number reads as infinite, which counts as 0: a copy.
TEST(Oilbrush, HugeRadiiAreTheWholeFrame) {
  for (std::string radius : {std::string("1e30"), std::string(1000, '9')}) {
    TestHost host;
    make(host, oil_keyframe(radius.c_str(), 1).c_str());
    VFrame in(9, 1, BC_RGB888), out(9, 1, BC_RGB888), want(9, 1, BC_RGB888);
    fill_levels(in, 11, 3);
    host.process_realtime(&in, &out);
    // An n of 9 is enough for the model: in a frame nine pixels wide and one high, x - 9 never
    // lies above 0 and x + 10 is always past the end, so each window is the whole frame.
    if (radius == "1e30") reference<uint8_t>(in, want, 9, true);
    else want.copy_from(&in);
    EXPECT_TRUE(out.equals(&want)) << radius.size();
  }
  TestHost host;
  // A huge negative radius must give empty windows, not whole-frame ones. The input holds 200 and
  // the output 9, so the expected 0 tells painting from both copying and leaving the output alone.
  make(host, oil_keyframe("-1e30", 0).c_str());
  VFrame in(1, 1, BC_RGB888), out(1, 1, BC_RGB888);
  memset(in.get_data(), 200, 3);
  memset(out.get_data(), 9, 3);
  host.process_realtime(&in, &out);
  EXPECT_EQ(out.get_row(0)[0], 0);
}

TEST(Oilbrush, CornerWindowsAndTies) {
  // Radius 2.5: n = 1, the corner window is 2 x 2, visited (0,0) (1,0)
  // (0,1) (1,1).
  struct Case {
    // The four reds in visiting order. For 20, 10, 10, 20 the first 20 leads with a count of 1,
    // the second 10 reaches 2 and takes over, and the last 20 only equals it, so 10 wins. With
    // four different values no count passes 1 and the first stays.
    int reds[4];
    int want;
  } cases[] = {{{20, 10, 10, 20}, 10}, {{10, 20, 20, 10}, 20}, {{5, 6, 7, 8}, 5}};
  for (const Case& c : cases) {
    TestHost host;
    make(host, oil_keyframe("2.5", 0).c_str());
    VFrame in(2, 2, BC_RGB888), out(2, 2, BC_RGB888);
    in.clear_frame();
    for (int i = 0; i < 4; i++) in.get_row(i / 2)[3 * (i % 2)] = (unsigned char)c.reds[i];
    host.process_realtime(&in, &out);
    EXPECT_EQ(out.get_row(0)[0], c.want);
  }
  // Per channel the result may mix pixels: red from one, green from another.
  TestHost host;
  make(host, oil_keyframe("2.5", 0).c_str());
  VFrame in(2, 2, BC_RGBA8888), out(2, 2, BC_RGBA8888);
  // Four RGBA pixels, two to a row. Red 1, green 8 and alpha 60 each occur twice, but in different
  // pixels, so the expected 1, 8, 0, 60 is a pixel the input does not contain.
  const unsigned char px[16] = {1, 9, 0, 50, 2, 8, 0, 60, 1, 7, 0, 60, 3, 8, 0, 70};
  memcpy(in.get_row(0), px, 8);
  memcpy(in.get_row(1), px + 8, 8);
  host.process_realtime(&in, &out);
  const unsigned char want[4] = {1, 8, 0, 60};
  EXPECT_EQ(memcmp(out.get_row(0), want, 4), 0);
}

// A check that needs no model: each output pixel must equal, in all four bytes, some input pixel
// at most two columns and rows away. It does not tell whether the right one of them was chosen;
// the comparisons with the models do that.
TEST(Oilbrush, IntensityModeTakesWholePixelsOfTheWindow) {
  TestHost host;
  make(host, oil_keyframe("5", 1).c_str());
  VFrame in(12, 10, BC_RGBA8888), out(12, 10, BC_RGBA8888);
  fill_levels(in, 17, 3);
  host.process_realtime(&in, &out);
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 12; x++) {
      bool found = false;
      for (int yy = std::max(0, y - 2); yy <= std::min(9, y + 2) && !found; yy++)
        for (int xx = std::max(0, x - 2); xx <= std::min(11, x + 2) && !found; xx++)
          found = !memcmp(out.get_row(y) + 4 * x, in.get_row(yy) + 4 * xx, 4);
      EXPECT_TRUE(found) << x << "," << y;
    }
}

// The radius is interpolated, 0 to 10 giving 5 at the midpoint, while the switch cannot be and
// keeps the value of the earlier keyframe. The frame must be processed at position 50 before
// config and n are looked at.
TEST(Oilbrush, HalfwayBetweenKeyframes) {
  TestHost host;
  OilEffect* plugin = make(host);
  host.add_keyframe(0, oil_keyframe("0", 1).c_str());
  host.add_keyframe(100, oil_keyframe("10", 0).c_str());
  VFrame in(8, 8, BC_RGB888), out(8, 8, BC_RGB888);
  fill_levels(in, 2, 3);
  host.process_realtime(&in, &out, 50);
  EXPECT_FLOAT_EQ(plugin->config.radius, 5.0f);
  EXPECT_EQ(plugin->config.use_intensity, 1);
  EXPECT_EQ(plugin->n, 2);
}

TEST(Oilbrush, KeyframeText) {
  TestHost host;
  OilEffect* plugin = make(host);
  // Set beforehand because the text read below has no USE_INTENSITY: a missing attribute must
  // leave the current setting alone, and saving then writes both attributes.
  plugin->config.use_intensity = 1;
  KeyFrame k;
  k.set_data("<OIL_PAINTING RADIUS=\"7.5\"></OIL_PAINTING>");
  plugin->read_data(&k);
  EXPECT_FLOAT_EQ(plugin->config.radius, 7.5f);
  EXPECT_EQ(plugin->config.use_intensity, 1);
  plugin->save_data(&k);
  EXPECT_EQ(std::string(k.get_data()), "<OIL_PAINTING RADIUS=\"7.5\" USE_INTENSITY=\"1\"></OIL_PAINTING>\n");
}

// The cases run in order on one plug-in, and each row lists the whole config after its step, so
// 12.5 persists until the reset. Numbers are clamped to 0 to 30 and text that is no number counts
// as 0. Switch words are case-sensitive: "off" and "0" turn it off, whereas "False" turns it on.
// The reset ignores its value.
TEST(Oilbrush, SetParam) {
  TestHost host;
  OilEffect* plugin = make(host);
  struct Case {
    const char *name, *value;
    float radius;
    int intensity;
  } cases[] = {{"radius", "45", 30, 0},         {"radius", "-3", 0, 0},      {"radius", "abc", 0, 0},
               {"radius", "12.5", 12.5f, 0},    {"use_intensity", "off", 12.5f, 0},
               {"use_intensity", "False", 12.5f, 1}, {"use_intensity", "0", 12.5f, 0},
               {"use_intensity", "yes", 12.5f, 1},   {"reset", "whatever", 5, 0}};
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(plugin->set_param(c.name, c.value, error), 0) << c.name << " " << c.value;
    EXPECT_FLOAT_EQ(plugin->config.radius, c.radius) << c.name << " " << c.value;
    EXPECT_EQ(plugin->config.use_intensity, c.intensity) << c.name << " " << c.value;
  }
  std::string error;
  // A radius that is neither the 4 being refused nor the default 5, so that applying the value or
  // resetting would both be noticed. Parameter names are matched with their case.
  plugin->config.radius = 3;
  EXPECT_EQ(plugin->set_param("Radius", "4", error), -1);
  EXPECT_EQ(error, "no_such_param: 'Radius'");
  EXPECT_FLOAT_EQ(plugin->config.radius, 3);
}

TEST(Oilbrush, Describe) {
  TestHost host;
  OilEffect* plugin = make(host);
  PluginParamSet set;
  // A leftover entry, which describe_params must drop: exactly two parameters are expected
  // afterwards, with radius first.
  set.params.push_back(PluginParamDesc::number("old", "old", 1, 0, 1, 0));
  plugin->config.radius = 2.5f;
  EXPECT_EQ(plugin->describe_params(set), 1);
  ASSERT_EQ(set.params.size(), 2u);
  EXPECT_EQ(set.params[0].name, "radius");
  EXPECT_EQ(set.params[0].value, "2.5");
  EXPECT_EQ(set.params[0].default_value, "5");
  EXPECT_EQ(set.params[0].max, 30);
  EXPECT_EQ(set.params[1].type, "bool");
  EXPECT_EQ(set.params[1].value, "0");
  ASSERT_EQ(set.controls.size(), 3u);
  EXPECT_EQ(set.controls[0].kind, "slider");
  EXPECT_EQ(set.controls[0].group, "Oil painting");
  EXPECT_EQ(set.controls[0].hints, "decimals=1;step=0.1");
  EXPECT_EQ(set.controls[1].kind, "checkbox");
  EXPECT_EQ(set.controls[1].params, std::vector<std::string>{"use_intensity"});
  EXPECT_EQ(set.controls[2].kind, "action");
  EXPECT_EQ(set.controls[2].group, "");
  EXPECT_EQ(set.controls[2].params, std::vector<std::string>{"reset"});
  // The value is given with six significant digits, so 12.3456789 becomes 12.3457.
  PluginParamSet d = oil_describe(12.3456789, 1, nullptr);
  EXPECT_EQ(d.params[0].value, "12.3457");
  EXPECT_EQ(d.params[1].value, "1");
  EXPECT_EQ(d.params[0].label, "Radius");
}

// Distinct frames, shared frames, a larger second frame and a change of
// model: the copy for shared frames follows the frame.
TEST(Oilbrush, FramesOfAnySize) {
  // One host serves all the steps, so whatever the plug-in keeps between frames has to cope with a
  // larger frame, a bigger pixel, and then single pixels, rows and columns.
  TestHost host;
  make(host, oil_keyframe("5", 0).c_str());
  struct Step {
    int w, h, model;
  } steps[] = {{10, 8, BC_RGB888}, {40, 30, BC_RGB888}, {40, 30, BC_RGBA_FLOAT}, {1, 1, BC_RGB888},
               {9, 1, BC_RGB888},  {1, 9, BC_YUV161616}};
  for (const Step& s : steps) {
    VFrame in(s.w, s.h, s.model), out(s.w, s.h, s.model), want(s.w, s.h, s.model);
    fill_levels(in, (uint32_t)s.w, 3);
    host.process_realtime(&in, &out);
    VFrame frame(s.w, s.h, s.model);
    frame.copy_from(&in);
    // Input and output are the same frame here. Windows must still see the unpainted picture;
    // reading pixels already painted would make the result differ from that of separate frames.
    host.process_realtime(&frame, &frame);
    EXPECT_TRUE(frame.equals(&out)) << s.w << "x" << s.h;
  }
}

// A colour model the filter does not handle. The input is 100 and the output 3, so the surviving 3
// shows that it was neither painted nor copied.
TEST(Oilbrush, OtherModelsLeaveTheOutput) {
  TestHost host;
  make(host);
  VFrame in(5, 5, BC_A8), out(5, 5, BC_A8);
  memset(in.get_data(), 100, (size_t)in.get_data_size());
  memset(out.get_data(), 3, (size_t)out.get_data_size());
  host.process_realtime(&in, &out);
  EXPECT_EQ(out.get_row(2)[2], 3);
}

// An output of another size or model than the input is refused untouched.
TEST(Oilbrush, MismatchedFramesAreRefused) {
  TestHost host;
  make(host);
  VFrame in(8, 8, BC_RGB888), smaller(4, 8, BC_RGB888), other(8, 8, BC_RGBA8888);
  in.clear_frame();
  memset(smaller.get_data(), 9, (size_t)smaller.get_data_size());
  memset(other.get_data(), 9, (size_t)other.get_data_size());
  // A nonzero return is how the refusal is reported. The last row is then checked, since a filter
  // that had gone ahead would have reached it.
  EXPECT_NE(host.process_realtime(&in, &smaller), 0);
  EXPECT_NE(host.process_realtime(&in, &other), 0);
  EXPECT_EQ(smaller.get_row(7)[0], 9);
  EXPECT_EQ(other.get_row(7)[0], 9);
}

TEST(Oilbrush, Window) {
  TestHost host;
  OilEffect* plugin = make(host, oil_keyframe("12", 1).c_str());
  VFrame in(4, 4, BC_RGB888), out(4, 4, BC_RGB888);
  in.clear_frame();
  // A frame is processed before the window opens, and the controls are then expected to show the
  // keyframe's 12 and 1.
  host.process_realtime(&in, &out);
  auto* window = host.open_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), kt_xs(300));
  EXPECT_EQ(window->get_h(), kt_ys(120));
  auto* slider = (KT_FSlider*)kt_find_widget(window, "FSlider");
  auto* check = (KT_CheckBox*)kt_find_widget(window, "CheckBox", "Use intensity");
  auto* reset = (KT_GenericButton*)kt_find_widget(window, "GenericButton", "Reset");
  ASSERT_TRUE(slider && check && reset);
  EXPECT_FLOAT_EQ(slider->get_value(), 12);
  EXPECT_EQ(check->get_value(), 1);
  // From here settings travel both ways: moving, toggling and clicking the controls must change
  // config, while the reset and set_param must also move the slider.
  slider->user_move(20);
  EXPECT_FLOAT_EQ(plugin->config.radius, 20);
  check->user_toggle();
  EXPECT_EQ(plugin->config.use_intensity, 0);
  reset->user_click();
  EXPECT_FLOAT_EQ(plugin->config.radius, 5);
  EXPECT_FLOAT_EQ(slider->get_value(), 5);
  plugin->config.radius = 9;
  std::string error;
  plugin->set_param("radius", "17", error);
  EXPECT_FLOAT_EQ(slider->get_value(), 17);
  plugin->update_gui();
  EXPECT_STREQ(window->get_last_lock_title(), "OilEffect::update_gui");
}


// -- the vector form and the sliding counts beside the scan of every window ------

// The winner of every window as the scan of the window finds it (the first
// pixel whose bin's running count passes the best so far), one pixel and one
// component (or the intensity) at a time, on frames whose rows may be
// padded.
template <class T>
void scan_reference(const VFrame& in, VFrame& out, int n, bool intensity) {
  const int model = in.get_color_model();
  const int C = KT_CModels::components(model);
  const bool is_float = KT_CModels::is_float(model);
  const int w = in.get_w(), h = in.get_h();
  auto bin = [&](T v) -> int {
    if (!is_float) return (int)v;
    const float f = (float)v * 65535.0f;
    if (!(f > 0)) return 0;
    return f > 65535 ? 65535 : (int)f;
  };
  // A component of -1 stands for the intensity, which lets one scan serve both modes. Going
  // through get_row() for each pixel is what makes padded rows work.
  auto bin_at = [&](int x, int y, int c) -> int {
    const T* p = (const T*)in.get_row(y) + (long)x * C;
    if (c < 0) return (77 * bin(p[0]) + 150 * bin(p[1]) + 29 * bin(p[2])) >> 8;
    return bin(p[c]);
  };
  // One histogram of the largest size serves every type. It has to be all zero whenever a new scan
  // starts.
  std::vector<int> hist(65536, 0);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int ya = std::max(0, y - n), yb = std::min(h, y + n + 1);
      const int xa = std::max(0, x - n), xb = std::min(w, x + n + 1);
      T* o = (T*)out.get_row(y) + (long)x * C;
      // Runs once with -1 in the intensity mode, otherwise once for each component.
      for (int c = intensity ? -1 : 0; c < (intensity ? 0 : C); c++) {
        int best = 0, wx = xa, wy = ya;
        for (int yy = ya; yy < yb; yy++)
          for (int xx = xa; xx < xb; xx++)
            if (++hist[(size_t)bin_at(xx, yy, c)] > best) best = hist[(size_t)bin_at(xx, yy, c)], wx = xx, wy = yy;
        // Visits the same window again and zeroes just the bins it touched, instead of clearing
        // all 65536. This depends on the input not changing in between, so in and out must be
        // different frames.
        for (int yy = ya; yy < yb; yy++)
          for (int xx = xa; xx < xb; xx++) hist[(size_t)bin_at(xx, yy, c)] = 0;
        const T* from = (const T*)in.get_row(wy) + (long)wx * C;
        if (c < 0) memcpy(o, from, sizeof(T) * (size_t)C);
        else o[c] = from[c];
      }
    }
}

// Noise (every byte or word; floats of -0.2 .. 1.3 with values far outside,
// no numbers and infinities among them), half the components replaced by
// one of three levels so that windows have ties and majorities: two of the
// float levels are different numbers of one bin.
void fill_mixed(VFrame& f, uint32_t seed) {
  // By the binning above, NaN and the negative values fall into bin 0, while infinity, 1e30, 2.0,
  // 1.0 and 1.0000001 all share bin 65535; 0.99999 lands just below, in 65534. The output must
  // still return the winner's exact value.
  static const float far[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 2.0f, -0.5f, 1.0f, 0.99999f, 1.0000001f};
  fill_noise(&f, seed, far, (int)(sizeof(far) / sizeof(far[0])), 5);
  std::mt19937 random(seed + 1);
  const int model = f.get_color_model();
  const long n = (long)f.get_w() * KT_CModels::components(model);
  // 0.25 and the next float above it both scale to about 16383.75 and share bin 16383, so taking
  // the wrong pixel of the winning bin shows in the output bits.
  const float float_levels[3] = {0.25f, std::nextafter(0.25f, 1.0f), 0.75f};
  for (int y = 0; y < f.get_h(); y++)
    for (long i = 0; i < n; i++) {
      if (random() % 2) continue;
      const int k = (int)(random() % 3);
      if (KT_CModels::is_float(model)) ((float*)f.get_row(y))[i] = float_levels[k];
      else if (KT_CModels::calculate_max(model) == 255) f.get_row(y)[i] = (unsigned char)(k == 2 ? 200 : 10 + k);
      else ((uint16_t*)f.get_row(y))[i] = (uint16_t)(k == 2 ? 60000 : 10 + k);
    }
}

// Rows equal over their pixels, and the output's padding left as it was.
bool same_rows(const VFrame& a, const VFrame& b, int pad_byte) {
  // Compares bytes, not numbers, so a NaN equals itself and two floats of one bin do not pass for
  // each other. Only the padding of a is checked, so the plug-in's output has to be the first
  // argument.
  const long bytes = (long)a.get_w() * KT_CModels::calculate_pixelsize(a.get_color_model());
  for (int y = 0; y < a.get_h(); y++) {
    if (memcmp(a.get_row(y), b.get_row(y), (size_t)bytes)) return false;
    for (long i = bytes; i < a.get_bytes_per_line(); i++)
      if (a.get_row(y)[i] != pad_byte) return false;
  }
  return true;
}

// Widths about the vector steps (64 bytes, 32 words) beside the windows that
// reach a side, radii of the vector form (n 1 .. 7) and one past it, both
// modes, padded rows, one and several clients, heights of several strips of
// 32 rows; with the vector form and with the sliding counts only.
TEST(Oilbrush, VectorAndSlidingFormsAreTheScan) {
  struct Case {
    int model;
    const char* radius;
    int n;
    // The frame is 2 n columns wider than this, and at least one. With n = 2, 17 makes a width of
    // 21, and -4 makes 0, raised to 1, so zero and negative entries give frames in which every
    // window is cut at a side.
    std::vector<int> inner;  // columns whose windows reach no side
    int processors;
    // The default height leaves three rows whose windows are complete from top to bottom; 71 rows
    // make two full strips of 32 and one of 7.
    int h = 0;  // 0: 2 n + 3
  } cases[] = {
      {BC_RGBA8888, "5", 2, {17}, 0, 71},
      {BC_RGB_FLOAT, "7", 3, {33}, 2, 70},
      {BC_RGBA8888, "5", 2, {-4, -1, 0, 1, 15, 16, 17, 63, 64, 65, 129}, 0},
      {BC_RGB888, "3.9", 1, {1, 31, 33, 64, 127}, 3},
      {BC_YUV888, "7", 3, {-3, 1, 17, 63, 65}, 0},
      {BC_YUVA8888, "9.5", 4, {1, 16, 65}, 2},
      {BC_RGB888, "11", 5, {1, 64, 65}, 0},
      {BC_RGBA_FLOAT, "13.5", 6, {1, 33}, 1},
      {BC_YUV888, "15.9", 7, {65}, 0},
      {BC_RGB_FLOAT, "15", 7, {33}, 0},
      {BC_RGBA8888, "17", 8, {1}, 2},
      {BC_RGB_FLOAT, "5", 2, {-2, 1, 15, 16, 17, 31, 32, 33, 65}, 0},
      {BC_RGBA_FLOAT, "7.9", 3, {1, 31, 33}, 3},
      {BC_RGB161616, "5", 2, {1, 31, 32, 33, 64}, 0},
      {BC_RGBA16161616, "3", 1, {1, 33}, 1},
  };
  for (const Case& c : cases)
    for (int intensity : {0, 1}) {
      // One plug-in for the frames of the case, of every width.
      TestHost host;
      host.set_processors(c.processors);
      OilEffect* plugin = make(host, oil_keyframe(c.radius, intensity).c_str());
      for (int inner : c.inner) {
        const int w = std::max(1, inner + 2 * c.n), h = c.h ? c.h : 2 * c.n + 3;
        // Each row gets 24 bytes beyond its pixels, a multiple of every component size, so the
        // rows stay aligned for words and floats.
        const long line = (long)w * KT_CModels::calculate_pixelsize(c.model) + 24;
        VFrame in(w, h, c.model, line), want(w, h, c.model, line);
        fill_mixed(in, (uint32_t)(w * 7 + c.model + 100 * intensity));
        memset(want.get_data(), 0x5a, (size_t)want.get_data_size());
        if (KT_CModels::calculate_max(c.model) == 255) scan_reference<uint8_t>(in, want, c.n, intensity);
        else if (KT_CModels::is_float(c.model)) scan_reference<float>(in, want, c.n, intensity);
        else scan_reference<uint16_t>(in, want, c.n, intensity);
        // The highest vector form, the 256-bit one (where the processor has
        // AVX2), the sliding counts.
        for (int use_vector : {1, 2, 0}) {
          VFrame out(w, h, c.model, line);
          memset(out.get_data(), 0x5a, (size_t)out.get_data_size());
          plugin->use_vector = use_vector;
          host.process_realtime(&in, &out);
          // Separates a wrong half width from a wrong picture: if n differs, comparing with this
          // model would say nothing about the form under test.
          ASSERT_EQ(plugin->n, c.n);
          EXPECT_TRUE(same_rows(out, want, 0x5a))
              << KT_CModels::name(c.model) << " radius " << c.radius << " intensity " << intensity << " width "
              << w << " vector " << use_vector;
        }
      }
    }
}

// Every 8-bit value in every place of the window: a frame of all values in
// each row, shifted from row to row, and the same frame with runs of equal
// values.
TEST(Oilbrush, EveryByteInEveryPlace) {
  for (int run : {1, 3})
    for (int intensity : {0, 1}) {
      const int w = 256 + 4, h = 7;
      VFrame in(w, h, BC_RGBA8888), out(w, h, BC_RGBA8888), want(w, h, BC_RGBA8888);
      // The multipliers 1, 3, 5 and 7 are odd, so with runs of 1 any 256 neighbouring columns hold
      // every byte value once. For x = 10, c = 1, y = 2 the value is 10 * 3 + 74 = 104. The
      // frame's four extra columns leave exactly 256 columns with windows of full width.
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
          for (int c = 0; c < 4; c++) in.get_row(y)[4 * x + c] = (unsigned char)((x / run) * (2 * c + 1) + 37 * y);
      scan_reference<uint8_t>(in, want, 2, intensity);
      for (int use_vector : {1, 2}) {
        memset(out.get_data(), 0x5a, (size_t)out.get_data_size());
        TestHost host;
        make(host, oil_keyframe("5", intensity).c_str())->use_vector = use_vector;
        host.process_realtime(&in, &out);
        EXPECT_TRUE(same_rows(out, want, 0x5a)) << run << " " << intensity << " vector " << use_vector;
      }
    }
}

// Flat areas: every window of a step of the vector form in one bin.  Float
// components of one bin may still differ, and the window's last pixel (where
// the count reaches the whole window) gives its own; in them a few pixels of
// another bin (first and last in some windows), beside them columns of
// noise.
TEST(Oilbrush, FlatAreasGiveTheLastPixel) {
  for (int model : {BC_RGBA8888, BC_YUV888, BC_RGB_FLOAT, BC_RGBA_FLOAT, BC_RGB161616})
    for (int intensity : {0, 1})
      for (int noisy_from : {1000, 70}) {
        const int w = 150, h = 8;
        VFrame in(w, h, model), out(w, h, model), want(w, h, model);
        fill_mixed(in, (uint32_t)model);
        std::mt19937 random((uint32_t)model + 7);
        const int C = KT_CModels::components(model);
        for (int y = 0; y < h; y++)
          for (int i = 0; i < std::min(w, noisy_from) * C; i++) {
            // Both values share bin 16383, so the window still counts as flat while its pixels can
            // be told apart.
            if (KT_CModels::is_float(model))
              ((float*)in.get_row(y))[i] = random() % 2 ? 0.25f : std::nextafter(0.25f, 1.0f);
            else if (KT_CModels::calculate_max(model) == 255) in.get_row(y)[i] = 90;
            else ((uint16_t*)in.get_row(y))[i] = 900;
          }
        // Column and row of the odd pixels, all within the flat part. The one at (10, 3) is the
        // last visited in the window of pixel (8, 1), which has 20 pixels: the flat bin reaches
        // only 19, so the winner is the pixel before it, at (9, 3). For pixel (12, 5) it comes
        // first, leads with 1 and is overtaken.
        const int odd[][2] = {{30, 0}, {45, 7}, {10, 3}};
        for (const auto& at : odd)
          for (int c = 0; c < C; c++) {
            if (KT_CModels::is_float(model)) ((float*)in.get_row(at[1]))[at[0] * C + c] = 0.5f;
            else if (KT_CModels::calculate_max(model) == 255) in.get_row(at[1])[at[0] * C + c] = 91;
            else ((uint16_t*)in.get_row(at[1]))[at[0] * C + c] = 901;
          }
        if (KT_CModels::calculate_max(model) == 255) scan_reference<uint8_t>(in, want, 2, intensity);
        else if (KT_CModels::is_float(model)) scan_reference<float>(in, want, 2, intensity);
        else scan_reference<uint16_t>(in, want, 2, intensity);
        for (int use_vector : {1, 2}) {
          memset(out.get_data(), 0x5a, (size_t)out.get_data_size());
          TestHost host;
          make(host, oil_keyframe("5", intensity).c_str())->use_vector = use_vector;
          host.process_realtime(&in, &out);
          EXPECT_TRUE(same_rows(out, want, 0x5a))
              << KT_CModels::name(model) << " " << intensity << " " << noisy_from << " vector " << use_vector;
        }
      }
}

}  // namespace
