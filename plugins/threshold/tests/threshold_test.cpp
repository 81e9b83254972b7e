/*
 * Exercises the threshold plug-in from keyframe text through painted pixels and histogram counts
 * to the window's widgets. Fixture tests drive the client through a TestHost: they set a keyframe
 * and an input frame, call process and read pixels or counters back, while the plain tests use
 * ThresholdMain or HistogramEngine directly. Levels are compared on a 0..65535 scale, and
 * histogram bins are those levels shifted up by 6553, so that values down to -0.1 have a bin. The
 * window tests open the window in SetUp and simulate presses, typing and colour choices, then
 * check the configuration and the server's count of changes. The last two tests sweep whole frames
 * against a per-pixel rule and against the single-pixel painting form.
 */
#include "threshold.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"

// Declared here so that the tests can pass it to TestHost::create as the factory for the client.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Builds keyframe text with every attribute present, so a test that sets it leaves nothing to
// earlier values. The default colours match the plug-in's own defaults: black, white, black, all
// opaque.
std::string keyframe(double min, double max, int plot, RGBA low = RGBA(0, 0, 0, 255),
                     RGBA mid = RGBA(255, 255, 255, 255), RGBA high = RGBA(0, 0, 0, 255)) {
  char text[600];
  // %g writes six significant digits, so the text can be coarser than the arguments: 0.2500001 is
  // written as 0.25. Expected limits for such values have to come from the configuration after it
  // is read.
  snprintf(text, sizeof(text),
           "<THRESHOLD MIN=\"%g\" MAX=\"%g\" PLOT=\"%d\" LOW_COLOR_R=\"%d\" LOW_COLOR_G=\"%d\" "
           "LOW_COLOR_B=\"%d\" LOW_COLOR_A=\"%d\" MID_COLOR_R=\"%d\" MID_COLOR_G=\"%d\" "
           "MID_COLOR_B=\"%d\" MID_COLOR_A=\"%d\" HIGH_COLOR_R=\"%d\" HIGH_COLOR_G=\"%d\" "
           "HIGH_COLOR_B=\"%d\" HIGH_COLOR_A=\"%d\"></THRESHOLD>",
           min, max, plot, low.r, low.g, low.b, low.a, mid.r, mid.g, mid.b, mid.a, high.r, high.g,
           high.b, high.a);
  return text;
}

// Returns as many values as the model has components, three or four, so comparing two results also
// compares their sizes. The four-element buffer covers the largest case.
std::vector<double> pixel_of(const VFrame* frame, int x = 0, int y = 0) {
  double v[4] = {0, 0, 0, 0};
  get_pixel(frame, x, y, v);
  return std::vector<double>(v, v + KT_CModels::components(frame->get_color_model()));
}

// Gives each test its own host and client. The client pointer comes from the host's create call
// and is not deleted here.
class ThresholdHost : public ::testing::Test {
 protected:
  ThresholdMain* make(int processors = 1) {
    th.set_processors(processors);
    // Assigns the member and returns it in one step, so client points to the plug-in made last.
    return client = static_cast<ThresholdMain*>(th.create(new_plugin));
  }
  void SetUp() override { make(); }
  // One pixel of the model through the plug-in.
  std::vector<double> run_pixel(int model, std::vector<double> in) {
    // Cases for three-component models list three values; padding to four gives solid_frame a full
    // array to read, whatever the model.
    in.resize(4, 0);
    auto input = solid_frame(3, 2, model, in.data());
    th.set_input(input.get());
    VFrame out(3, 2, model);
    EXPECT_EQ(th.process(&out), 0);
    auto first = pixel_of(&out, 0, 0);
    // The input is one solid colour, so the last pixel of the 3 by 2 frame has to equal the first.
    // This catches rows or columns that were left unpainted.
    EXPECT_EQ(pixel_of(&out, 2, 1), first);
    return first;
  }
  TestHost th;
  ThresholdMain* client = nullptr;
};

// -- configuration and keyframes --------------------------------------------------------------

TEST_F(ThresholdHost, DefaultsAndKeyframeAttributeOrder) {
  EXPECT_EQ(client->is_realtime(), 1);
  EXPECT_STREQ(client->plugin_title(), "Threshold");
  EXPECT_EQ(client->config.min, 0.0f);
  EXPECT_EQ(client->config.max, 1.0f);
  EXPECT_EQ(client->config.plot, 1);
  EXPECT_TRUE(client->config.low_color == RGBA(0, 0, 0, 255));
  EXPECT_TRUE(client->config.mid_color == RGBA(255, 255, 255, 255));
  EXPECT_TRUE(client->config.high_color == RGBA(0, 0, 0, 255));

  // Every field gets a value unlike its default, so a field lost in saving or reading shows up in
  // the comparison with the second client.
  client->config.min = 0.25f;
  client->config.max = 0.75f;
  client->config.plot = 0;
  client->config.low_color.set(1, 2, 3, 4);
  // The two-argument form takes packed red, green and blue plus alpha: 0x102030 with 50 is checked
  // below as 0x10, 0x20, 0x30, 50.
  client->config.mid_color.set(0x102030, 50);
  client->config.high_color.set(7, 8, 9, 10);
  KeyFrame kf;
  client->save_data(&kf);
  const std::string text = kf.get_data();
  const char* names[] = {"<THRESHOLD ",   "MIN=",          "MAX=",          "PLOT=",
                         "LOW_COLOR_R=",  "LOW_COLOR_G=",  "LOW_COLOR_B=",  "LOW_COLOR_A=",
                         "MID_COLOR_R=",  "MID_COLOR_G=",  "MID_COLOR_B=",  "MID_COLOR_A=",
                         "HIGH_COLOR_R=", "HIGH_COLOR_G=", "HIGH_COLOR_B=", "HIGH_COLOR_A=",
                         "</THRESHOLD>"};
  size_t at = 0;
  for (const char* name : names) {
    size_t found = text.find(name, at);
    ASSERT_NE(found, std::string::npos) << name << " in " << text;
    // Each search starts just after the previous match, so the names must occur in exactly this
    // order and not merely be present.
    at = found + 1;
  }
  // The closing tag has 12 characters and the newline is the 13th, so the text must end with the
  // line break.
  EXPECT_EQ(text.substr(text.size() - 13), "</THRESHOLD>\n");

  ThresholdMain other(nullptr);
  other.read_data(&kf);
  EXPECT_TRUE(other.config.equivalent(client->config));
  EXPECT_TRUE(other.config.mid_color == RGBA(0x10, 0x20, 0x30, 50));
  EXPECT_EQ(other.config.plot, 0);
}

TEST(ThresholdConfig, KeyframesAreHeldToTheHeadroomWithMinNeverAboveMax) {
  struct Case {
    double min, max;
    float want_min, want_max;
  } cases[] = {
      {2.0, 0.5, 0.5f, 0.5f},    {-1, -2, -0.1f, -0.1f},   {1.5, 1.5, 1.1f, 1.1f},
      {0.2, 0.8, 0.2f, 0.8f},    {-1, 0.5, -0.1f, 0.5f},   {0.3, 9, 0.3f, 1.1f},
      {1.5, 0.2, 0.2f, 0.2f},    {-3, 3, -0.1f, 1.1f},
  };
  for (const Case& c : cases) {
    ThresholdMain client(nullptr);
    KeyFrame kf(0, keyframe(c.min, c.max, 1).c_str());
    client.read_data(&kf);
    EXPECT_FLOAT_EQ(client.config.min, c.want_min) << c.min << " " << c.max;
    EXPECT_FLOAT_EQ(client.config.max, c.want_max) << c.min << " " << c.max;
  }
}

TEST(ThresholdConfig, EveryTagIsReadAndMissingAttributesKeepTheirValues) {
  ThresholdMain client(nullptr);
  client.config.mid_color.set(1, 2, 3, 4);
  // The attributes sit on tags with other names and the second tag is never closed, yet the values
  // have to be picked up. MAX and the mid colour are absent, so they must keep what the client
  // held before the read.
  KeyFrame kf(0, "<OTHER MIN=\"0.3\"></OTHER><X LOW_COLOR_G=\"300\" PLOT=\"0\">");
  client.read_data(&kf);
  EXPECT_FLOAT_EQ(client.config.min, 0.3f);
  EXPECT_FLOAT_EQ(client.config.max, 1.0f);
  EXPECT_EQ(client.config.plot, 0);
  EXPECT_TRUE(client.config.low_color == RGBA(0, 300, 0, 255));  // colours are not clamped
  EXPECT_TRUE(client.config.mid_color == RGBA(1, 2, 3, 4));
}

TEST_F(ThresholdHost, ColoursAndRangeInterpolateBetweenKeyframes) {
  th.add_keyframe(0, keyframe(0.0, 0.4, 1, RGBA(0, 0, 0, 255), RGBA(0, 0, 0, 255),
                              RGBA(10, 20, 30, 40)).c_str());
  th.add_keyframe(100, keyframe(0.2, 1.0, 0, RGBA(255, 255, 255, 255), RGBA(255, 255, 255, 255),
                                RGBA(30, 21, 31, 0)).c_str());
  // Position 50 is half-way between the keyframes at 0 and 100, so each number is the mean of the
  // two. It has to be set before load_configuration, which reads it.
  th.get_server()->source_position = 50;
  EXPECT_EQ(client->load_configuration(), 1);
  EXPECT_NEAR(client->config.min, 0.1f, 1e-6);
  EXPECT_NEAR(client->config.max, 0.7f, 1e-6);
  EXPECT_EQ(client->config.plot, 1);  // from the earlier keyframe
  // Colour components are cut, not rounded: (0 + 255) / 2 = 127.5 gives 127, and in the high
  // colour (20 + 21) / 2 gives 20 and (30 + 31) / 2 gives 30.
  EXPECT_TRUE(client->config.low_color == RGBA(127, 127, 127, 255));
  EXPECT_TRUE(client->config.mid_color == RGBA(127, 127, 127, 255));
  EXPECT_TRUE(client->config.high_color == RGBA(20, 20, 30, 20));
  // With the position unchanged, a second load finds nothing new and reports 0.
  EXPECT_EQ(client->load_configuration(), 0);
}

// -- painting ------------------------------------------------------------------------------------

TEST_F(ThresholdHost, DefaultsPaintByModel) {
  struct Case {
    int model;
    std::vector<double> in, want;
  } cases[] = {
      {BC_RGB888, {255, 255, 255}, {255, 255, 255}},  // Y 65279 stays below 65535
      {BC_RGB888, {0, 0, 0}, {255, 255, 255}},        // at the low threshold: mid
      {BC_RGBA8888, {255, 255, 255, 0}, {255, 255, 255, 255}},
      {BC_RGB_FLOAT, {1, 1, 1}, {1, 1, 1}},
      {BC_RGBA_FLOAT, {0.5, 0, 0.25, 0}, {1, 1, 1, 1}},
      {BC_YUV888, {255, 128, 128}, {0, 128, 128}},  // full luma reaches the high end
      {BC_YUV888, {254, 128, 128}, {255, 128, 128}},
      {BC_YUVA8888, {255, 128, 128, 9}, {0, 128, 128, 255}},
      {BC_YUV161616, {65535, 32768, 32768}, {0, 32768, 32768}},
      {BC_YUVA16161616, {65534, 32768, 32768, 0}, {65535, 32768, 32768, 65535}},
      // 16-bit RGB with the luminance the histogram uses: (255 * 65535) >> 8
      {BC_RGB161616, {65535, 65535, 65535}, {65535, 65535, 65535}},
  };
  for (const Case& c : cases) {
    auto got = run_pixel(c.model, c.in);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); i++)
      EXPECT_NEAR(got[i], c.want[i], KT_CModels::is_float(c.model) ? 1e-6 : 1.0)
          << KT_CModels::name(c.model) << " component " << i;
  }
}

TEST_F(ThresholdHost, ThresholdEdgesAndColours) {
  // Each colour has its own channel and its own alpha, so a wrong choice of band shows in several
  // components at once.
  const RGBA low(200, 0, 0, 10), mid(0, 200, 0, 20), high(0, 0, 200, 30);
  struct Case {
    double min, max;
    int model;
    // Components of -1 in the wanted list mean that the value is not compared in the general loop.
    // Factors of 257 widen an 8-bit colour to 16 bits, since 255 * 257 = 65535.
    std::vector<double> in, want;
  } cases[] = {
      // 0.5 * 65535 = 32767.5: the low threshold is 32767
      {0.5, 1.0, BC_YUVA16161616, {32767, 32768, 32768, 0}, {-1, -1, -1, 20 * 257}},
      // 16-bit RGB: (255 * 32896) >> 8 = 32767, (255 * 32895) >> 8 = 32766
      {0.5, 1.0, BC_RGBA16161616, {32896, 32896, 32896, 0}, {0, 200 * 257, 0, 20 * 257}},
      {0.5, 1.0, BC_RGBA16161616, {32895, 32895, 32895, 0}, {200 * 257, 0, 0, 10 * 257}},
      {0.5, 1.0, BC_RGB161616, {65535, 65535, 65535}, {0, 200 * 257, 0}},
      {0.5, 1.0, BC_RGBA8888, {128, 128, 128, 0}, {0, 200, 0, 20}},    // Y 32767
      {0.5, 1.0, BC_RGBA8888, {127, 127, 127, 0}, {200, 0, 0, 10}},    // Y 32511
      {-0.1, 1.0, BC_RGBA8888, {0, 0, 0, 0}, {0, 200, 0, 20}},         // no low colour
      {-0.1, 1.0, BC_RGBA_FLOAT, {-0.09f, -0.09f, -0.09f, 0}, {0, 200 / 255.0, 0, 20 / 255.0}},
      {0.0, 1.1, BC_RGBA8888, {255, 255, 255, 0}, {0, 200, 0, 20}},    // 8-bit stays below
      {0.0, 1.1, BC_YUVA8888, {255, 128, 128, 0}, {-1, -1, -1, 20}},
      // low = high: at the threshold the high colour, below it the low one
      {0.5, 0.5, BC_RGBA8888, {128, 128, 128, 0}, {0, 0, 200, 30}},
      {0.5, 0.5, BC_RGBA8888, {127, 127, 127, 0}, {200, 0, 0, 10}},
      {0.5, 1.0, BC_RGBA_FLOAT, {2, 2, 2, 0}, {0, 0, 200 / 255.0, 30 / 255.0}},
  };
  for (const Case& c : cases) {
    // The same client serves every case, so each pass also checks that a new keyframe replaces the
    // previous limits.
    th.set_default_keyframe(keyframe(c.min, c.max, 1, low, mid, high).c_str());
    auto got = run_pixel(c.model, c.in);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); i++) {
      if (c.want[i] < 0) continue;  // the YUV colour is checked apart
      EXPECT_NEAR(got[i], c.want[i], 1e-6) << KT_CModels::name(c.model) << " " << c.min << " "
                                           << c.max << " component " << i;
    }
    // The only 16-bit YUVA case wants the mid colour, green 200. Scaled to 200 * 257 = 51400, it
    // gives a luma of about 30172, and both chroma values fall below the neutral 32768.
    if (c.model == BC_YUVA16161616) {
      // mid green 200 on the 16-bit scale: Y = 0.587 * 51400
      EXPECT_NEAR(got[0], 0.587 * 51400, 2);
      EXPECT_NEAR(got[1], 32768 - 0.331264 * 51400, 2);
      EXPECT_NEAR(got[2], 32768 - 0.418688 * 51400, 2);
    } else if (c.model == BC_YUVA8888) {
      EXPECT_NEAR(got[0], 0.587 * 200, 1);
      EXPECT_NEAR(got[1], 128 - 0.331264 * 200, 1);
      EXPECT_NEAR(got[2], 128 - 0.418688 * 200, 1);
    }
  }
}

// Runs the same frame with one client and with nine and requires identical pixels and identical
// counts. At 37 by 23 the rows can't be shared out evenly among nine clients, which brings the
// borders between their shares into the test.
TEST_F(ThresholdHost, PaintingAndCountingDoNotDependOnTheClientCount) {
  for (int model : {BC_RGBA8888, BC_YUV888, BC_RGB161616, BC_RGBA_FLOAT}) {
    VFrame input(37, 23, model);
    fill_pattern(&input, 7);
    std::unique_ptr<VFrame> outs[2];
    std::vector<uint64_t> counts[2];
    int i = 0;
    for (int processors : {0, 8}) {
      TestHost host;
      host.set_processors(processors);
      auto* c = static_cast<ThresholdMain*>(host.create(new_plugin));
      host.set_default_keyframe(keyframe(0.3, 0.6, 1, RGBA(1, 2, 3, 4), RGBA(90, 80, 70, 60),
                                         RGBA(250, 240, 230, 220)).c_str());
      host.set_input(&input);
      // The histogram is counted only when plotting is on and a window is open, so this must come
      // before process; the engine is checked for null afterwards.
      host.open_window();
      outs[i] = std::make_unique<VFrame>(37, 23, model);
      host.process(outs[i].get());
      ASSERT_NE(c->engine, nullptr);
      // The engine has one client more than the processor setting: 0 gives 1 and 8 gives 9.
      EXPECT_EQ(c->engine->get_total_clients(), processors + 1);
      for (int m = 0; m < HISTOGRAM_MODES; m++)
        counts[i].insert(counts[i].end(), c->engine->accum[m], c->engine->accum[m] + HISTOGRAM_SLOTS);
      i++;
    }
    EXPECT_EQ(max_difference(outs[0].get(), outs[1].get()), 0) << KT_CModels::name(model);
    EXPECT_TRUE(counts[0] == counts[1]) << KT_CModels::name(model);
    // Three colours in use, all three present in the pattern.
    std::vector<std::vector<double>> seen;
    for (int y = 0; y < 23; y++)
      for (int x = 0; x < 37; x++) {
        auto p = pixel_of(outs[0].get(), x, y);
        if (std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
      }
    // Guards the comparison above: if the pattern reached only one or two bands, equal outputs
    // would prove little.
    EXPECT_EQ(seen.size(), 3u) << KT_CModels::name(model);
  }
}

// -- OpenGL and the window side -------------------------------------------------------------------

TEST_F(ThresholdHost, OpenGLPaths) {
  double grey[4] = {128, 128, 128, 255};
  auto input = solid_frame(4, 4, BC_RGBA8888, grey);
  th.set_input(input.get());
  th.set_opengl(1);
  PluginServer* server = th.get_server();

  // plot 0: read for OpenGL, sent, handed over
  th.set_default_keyframe(keyframe(0, 1, 0).c_str());
  VFrame out(4, 4, BC_RGBA8888);
  EXPECT_EQ(th.process(&out), 0);
  EXPECT_EQ(server->frames_read_opengl.back(), 1);
  EXPECT_EQ(th.opengl_runs(), 1);
  ASSERT_EQ(server->render_gui_pointers.size(), 1u);
  EXPECT_EQ(server->render_gui_pointers[0], (void*)&out);
  EXPECT_EQ(pixel_of(&out)[0], 128);  // left as read

  // plot on, window closed: OpenGL
  th.set_default_keyframe(keyframe(0, 1, 1).c_str());
  th.process(&out);
  EXPECT_EQ(server->frames_read_opengl.back(), 1);
  EXPECT_EQ(th.opengl_runs(), 2);
  // The frame is handed to the window side even while no window is open, as long as plotting is
  // on.
  EXPECT_EQ(server->render_gui_pointers.size(), 2u);

  // plot on, window open: painted in memory, counted before painting
  th.open_window();
  th.process(&out);
  EXPECT_EQ(server->frames_read_opengl.back(), 0);
  EXPECT_EQ(th.opengl_runs(), 2);
  // The level 32767 lies between 0 and 65535, so the grey becomes the mid colour, white.
  EXPECT_EQ(pixel_of(&out), (std::vector<double>{255, 255, 255, 255}));
  ASSERT_NE(client->engine, nullptr);
  // grey 128: luminance (65535 * 128) >> 8 = 32767, bin 39320
  EXPECT_EQ(client->engine->accum[HISTOGRAM_VALUE][39320], 16u);
}

TEST(ThresholdHistogram, BinsOfBlackWhiteAndFloatExtremes) {
  struct Case {
    int model;
    std::vector<double> in;
    int rgb_bin, value_bin;
  } cases[] = {
      {BC_RGB888, {0, 0, 0}, 6553, 6553},
      {BC_RGBA8888, {255, 255, 255, 0}, 72088, 71832},
      {BC_RGB_FLOAT, {1.2, 1.2, 1.2}, 78642, 78642},
      {BC_RGBA_FLOAT, {-0.5, -0.5, -0.5, 1}, 0, 0},
      {BC_RGB161616, {65535, 65535, 65535}, 72088, 65279 + 6553},
      {BC_YUVA16161616, {65535, 32768, 32768, 0}, 72088, 65279 + 6553},
  };
  for (const Case& c : cases) {
    std::vector<double> in = c.in;
    in.resize(4, 0);
    auto frame = solid_frame(5, 7, c.model, in.data());
    HistogramEngine engine(3, 3);
    engine.process_packages(frame.get());
    for (int m = 0; m < HISTOGRAM_MODES; m++) {
      const int bin = m == HISTOGRAM_VALUE ? c.value_bin : c.rgb_bin;
      uint64_t total = 0;
      for (int j = 0; j < HISTOGRAM_SLOTS; j++) total += engine.accum[m][j];
      // The alpha histogram must stay empty even for models that carry alpha.
      if (m == HISTOGRAM_ALPHA) {
        EXPECT_EQ(total, 0u) << KT_CModels::name(c.model);
        continue;
      }
      EXPECT_EQ(engine.accum[m][bin], 35u) << KT_CModels::name(c.model) << " histogram " << m;
      EXPECT_EQ(total, 35u);
    }
    // Counting again starts from zero.
    engine.process_packages(frame.get());
    // The same engine is used twice on purpose; counts left over from the first pass would give 70
    // here.
    EXPECT_EQ(engine.accum[HISTOGRAM_RED][c.rgb_bin], 35u);
  }
}

TEST(ThresholdHistogram, EightBitYuvIsCountedOnTheSixteenBitTables) {
  // Full luma with chroma 128 * 257: red and blue clamp at 65535, green is
  // 65535 - (0.344136 + 0.714136) * 128, about 65400.
  double in[4] = {255, 128, 128, 0};
  auto frame = solid_frame(4, 4, BC_YUV888, in);
  HistogramEngine engine(1, 1);
  engine.process_packages(frame.get());
  EXPECT_EQ(engine.accum[HISTOGRAM_RED][72088], 16u);
  EXPECT_EQ(engine.accum[HISTOGRAM_BLUE][72088], 16u);
  uint64_t near_green = 0;
  // The exact green level depends on rounding in the tables, so five neighbouring bins are added
  // up. All 16 pixels still have to be among them.
  for (int b = 65400 - 2; b <= 65400 + 2; b++) near_green += engine.accum[HISTOGRAM_GREEN][b + 6553];
  EXPECT_EQ(near_green, 16u);
}

// Adds an open window to the fixture and keeps its canvas at hand. Changes are measured as
// differences of the server's counter, so whatever opening the window adds doesn't matter.
class ThresholdWindowTest : public ThresholdHost {
 protected:
  void SetUp() override {
    ThresholdHost::SetUp();
    window = static_cast<ThresholdWindow*>(th.open_window());
    ASSERT_NE(window, nullptr);
    canvas = window->canvas;
  }
  void TearDown() override {
    // Runs only while the host still has a window. The test that calls done_event itself closes
    // the window afterwards.
    if (th.window()) window->done_event(0);
  }
  int changes() { return th.get_server()->configure_changes; }
  ThresholdWindow* window = nullptr;
  ThresholdCanvas* canvas = nullptr;
};

TEST_F(ThresholdWindowTest, LayoutAtScaleOne) {
  EXPECT_EQ(window->get_w(), 450);
  EXPECT_EQ(window->get_h(), 450);
  EXPECT_EQ(window->get_min_w(), 450);
  EXPECT_EQ(canvas->get_x(), 10);
  EXPECT_EQ(canvas->get_w(), 430);
  EXPECT_EQ(canvas->get_h(), 290);
  EXPECT_EQ(window->plot->get_y(), 310);
  EXPECT_EQ(window->low_color->get_x(), 10);
  EXPECT_EQ(window->mid_color->get_x(), 20 + window->low_color->get_w());
  EXPECT_EQ(window->low_swatch->get_w(), 100);
  EXPECT_EQ(window->low_swatch->get_h(), 30);
  EXPECT_EQ(window->low_color_y, window->low_color->get_y() + window->low_color->get_h() + 10);
  EXPECT_STREQ(window->low_color_thread->get_title(), "Low color");
  EXPECT_STREQ(window->high_color_thread->get_title(), "High color");
  EXPECT_EQ(window->high_color_thread->get_do_alpha(), 1);
  EXPECT_EQ(window->mid_swatch->get_pixel(50, 15), 0xffffff);
  EXPECT_EQ(window->low_swatch->get_pixel(50, 15), 0x000000);
  // Before any frame: the range as a blue box, 0.0 and 1.0 in red.
  EXPECT_EQ(canvas->count_in_column(36, 0x0000ff), 290);   // x of 0.0 is 35
  EXPECT_EQ(canvas->count_in_column(35, 0xff0000), 290);
  EXPECT_EQ(canvas->count_in_column(394, 0xff0000), 290);
  EXPECT_EQ(canvas->count_in_column(393, 0x0000ff), 290);
  EXPECT_EQ(canvas->count_in_column(395, 0x0000ff), 0);
}

TEST_F(ThresholdWindowTest, ClickSetsAnEmptyRangeAndMotionSendsIt) {
  const int before = changes();
  // A press puts both ends at one value: column 215 gives 215 * 1.2 / 430 - 0.1 = 0.5. It doesn't
  // notify the server; the first motion does.
  EXPECT_EQ(canvas->user_press(215, 100), 1);
  EXPECT_FLOAT_EQ(client->config.min, (float)(215 * 1.2 / 430 - 0.1));
  EXPECT_FLOAT_EQ(client->config.max, client->config.min);
  EXPECT_EQ(changes(), before);
  // A range of zero width draws no box at all, not even one column.
  for (int x = 0; x < 430; x++) ASSERT_EQ(canvas->count_in_column(x, 0x0000ff), 0) << x;
  // The pressed column stays as the anchor. Moving left of it makes the new position the min and
  // the anchor the max, so the range never turns round.
  EXPECT_EQ(canvas->user_motion(100, 100), 1);
  EXPECT_EQ(changes(), before + 1);
  EXPECT_FLOAT_EQ(client->config.min, (float)(100 * 1.2 / 430 - 0.1));
  EXPECT_FLOAT_EQ(client->config.max, (float)(215 * 1.2 / 430 - 0.1));
  EXPECT_NEAR(window->min->get_value(), client->config.min, 1e-4);  // four digits shown
  EXPECT_EQ(canvas->user_release(100, 100), 1);
  // After the release the drag is over, so further motion and release events are not handled and
  // change nothing.
  EXPECT_EQ(canvas->user_motion(50, 100), 0);
  EXPECT_EQ(canvas->user_release(50, 100), 0);
  // Columns run from 0 to 429, so 430 is the first one outside.
  EXPECT_EQ(canvas->user_press(430, 10), 0);  // outside
  EXPECT_EQ(changes(), before + 1);
}

TEST_F(ThresholdWindowTest, ShiftClickHalfWayMovesTheHighEnd) {
  // min 0.2 and max 0.5 sit at x 107 and 215: half-way is 161.
  client->config.min = 0.2f;
  client->config.max = 0.5f;
  // At exactly half-way the high end moves. The end that stays is taken from its column and not
  // from the old number, so min becomes 107 * 1.2 / 430 - 0.1, about 0.1986, instead of 0.2.
  canvas->user_press(161, 5, 1, 1);
  EXPECT_FLOAT_EQ(client->config.min, (float)(107 * 1.2 / 430 - 0.1));
  EXPECT_FLOAT_EQ(client->config.max, (float)(161 * 1.2 / 430 - 0.1));
  canvas->user_motion(300, 5);  // anchored at the low end
  EXPECT_FLOAT_EQ(client->config.min, (float)(107 * 1.2 / 430 - 0.1));
  EXPECT_FLOAT_EQ(client->config.max, (float)(300 * 1.2 / 430 - 0.1));
  canvas->user_release(300, 5);
  // The ends are now at columns 107 and 300, with the middle near 203, so 120 moves the low end
  // and leaves the high one.
  canvas->user_press(120, 5, 1, 1);  // nearer the low end
  EXPECT_FLOAT_EQ(client->config.min, (float)(120 * 1.2 / 430 - 0.1));
  EXPECT_FLOAT_EQ(client->config.max, (float)(300 * 1.2 / 430 - 0.1));
}

TEST_F(ThresholdWindowTest, TypedValuesAndTheHistogram) {
  double grey[4] = {128, 128, 128, 255};
  auto input = solid_frame(6, 4, BC_RGBA8888, grey);
  th.set_input(input.get());
  VFrame out(6, 4, BC_RGBA8888);
  th.process(&out);
  ASSERT_NE(client->engine, nullptr);

  int before = changes();
  window->min->user_type("5");
  // A typed value is kept as it is, unlike one read from a keyframe, which is limited to
  // -0.1..1.1. With min above max no blue is drawn.
  EXPECT_EQ(client->config.min, 5.0f);
  EXPECT_EQ(changes(), before + 1);
  for (int x = 0; x < 430; x++) ASSERT_EQ(canvas->count_in_column(x, 0x0000ff), 0) << x;

  // Bin 39320 of grey 128 is in column 214 (bins 39138 .. 39320).
  window->max->user_type("1.1");
  th.process(&out);  // counted again and drawn by the window side
  for (int x = 0; x < 430; x++) {
    // Columns 35 and 394 carry the red lines for 0.0 and 1.0 and would hide any black there, so
    // they are left out.
    if (x == 35 || x == 394) continue;
    // All pixels are in one bin, so its column is drawn at the full height of 290 and every other
    // one stays without black.
    ASSERT_EQ(canvas->count_in_column(x, 0x000000), x == 214 ? 290 : 0) << x;
  }

  // Text that is not a finite number changes nothing.
  before = changes();
  // Covers text without a number, empty text, infinities and no-numbers by name, a number that
  // overflows to infinity, and a number followed by other characters. Each must leave the value
  // and the change count as they were.
  for (const char* text : {"abc", "", "inf", "nan", "1e999", "0.5x"}) window->max->user_type(text);
  EXPECT_FLOAT_EQ(client->config.max, 1.1f);
  EXPECT_EQ(changes(), before);
  // Huge finite values stay as typed and draw no blue.
  window->min->user_type("-3e38");
  window->max->user_type("3e38");
  EXPECT_EQ(client->config.min, -3e38f);
  for (int x = 0; x < 430; x++) {
    if (x == 35 || x == 394) continue;
    ASSERT_EQ(canvas->count_in_column(x, 0x000000), 0) << x;
  }
}

TEST_F(ThresholdWindowTest, ColourButtonsPickersAndClosing) {
  window->low_color->user_click();
  ColorWindow* picker = window->low_color_thread->get_gui();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->get_color(), 0x000000);
  EXPECT_EQ(picker->get_alpha(), 255);
  const int before = changes();
  // One choice in the picker has to reach the configuration, the swatch, the server's change count
  // and the stored keyframe. The two swatch pixels are opposite corners of its 100 by 30 area, so
  // a partly filled swatch is noticed.
  EXPECT_EQ(window->low_color_thread->user_choose(0x336699, 128), 1);
  EXPECT_TRUE(client->config.low_color == RGBA(0x33, 0x66, 0x99, 128));
  EXPECT_EQ(window->low_swatch->get_pixel(0, 0), 0x336699);
  EXPECT_EQ(window->low_swatch->get_pixel(99, 29), 0x336699);
  EXPECT_EQ(changes(), before + 1);
  EXPECT_STREQ(window->get_last_lock_title(), "ThresholdLowColorThread::handle_new_color");
  // The keyframe holds the new colour.
  KeyFrame* kf = th.get_server()->get_default_keyframe();
  // 102 is 0x66, the green part of the chosen colour, in the decimal form that keyframes use.
  EXPECT_NE(std::string(kf->get_data()).find("LOW_COLOR_G=\"102\""), std::string::npos);

  window->mid_color->user_click();
  window->high_color->user_click();
  window->high_color_thread->user_choose(0xff0000, 7);
  EXPECT_EQ(window->high_swatch->get_pixel(3, 3), 0xff0000);
  // The mid picker is open as well, but a choice in the high picker must not touch the mid swatch.
  EXPECT_EQ(window->mid_swatch->get_pixel(3, 3), 0xffffff);
  // Closing the window has to close all three pickers too, even though none of them was closed by
  // the user.
  window->done_event(0);
  EXPECT_EQ(window->low_color_thread->get_gui(), nullptr);
  EXPECT_EQ(window->mid_color_thread->get_gui(), nullptr);
  EXPECT_EQ(window->high_color_thread->get_gui(), nullptr);
  th.close_window();
}

TEST_F(ThresholdWindowTest, UpdateGuiAfterAKeyframeChange) {
  // Opened first so that update_gui has a live picker to refresh along with the widgets and
  // swatches.
  window->mid_color->user_click();
  th.set_default_keyframe(keyframe(0.25, 0.75, 0, RGBA(1, 2, 3, 4), RGBA(0x40, 0x50, 0x60, 70),
                                   RGBA(9, 9, 9, 9)).c_str());
  client->update_gui();
  EXPECT_STREQ(window->get_last_lock_title(), "ThresholdMain::update_gui");
  EXPECT_FLOAT_EQ(window->min->get_value(), 0.25f);
  EXPECT_FLOAT_EQ(window->max->get_value(), 0.75f);
  EXPECT_EQ(window->plot->get_value(), 0);
  EXPECT_EQ(window->low_swatch->get_pixel(1, 1), 0x010203);
  EXPECT_EQ(window->mid_swatch->get_pixel(1, 1), 0x405060);
  EXPECT_EQ(window->high_swatch->get_pixel(1, 1), 0x090909);
  ASSERT_NE(window->mid_color_thread->get_gui(), nullptr);
  EXPECT_EQ(window->mid_color_thread->get_gui()->get_color(), 0x405060);
  EXPECT_EQ(window->mid_color_thread->get_gui()->get_alpha(), 70);
}

TEST_F(ThresholdWindowTest, PlotSwitch) {
  // Found by type and label instead of through the window's member, so the visible label is
  // checked too.
  auto* plot = static_cast<KT_CheckBox*>(kt_find_widget(window, "CheckBox", "Plot histogram"));
  ASSERT_NE(plot, nullptr);
  const int before = changes();
  plot->user_toggle();
  EXPECT_EQ(client->config.plot, 0);
  EXPECT_EQ(changes(), before + 1);
}

}  // namespace

// RGBA 8-bit frames are painted many pixels at a time: every red and green
// value against the others, at widths about the vector step, with limits
// inside and outside 0..1, against the rule worked out per pixel here
// (luma (19532 R + 38550 G + 7453 B) >> 8 against trunc(min × 65535) and
// trunc(max × 65535)).
TEST_F(ThresholdHost, EightBitRgbaFramesFollowTheLumaRule) {
  const RGBA low(200, 1, 2, 10), mid(3, 200, 4, 20), high(5, 6, 200, 30);
  // The pairs cover an ordinary range, an empty one where the mid colour can't occur, limits
  // beyond both ends, the full range, and two numbers that almost meet.
  const double limits[][2] = {{0.3, 0.7}, {0.5, 0.5}, {-0.1, 1.1}, {0.0, 1.0}, {0.25, 0.2500001}};
  for (const auto& limit : limits)
    for (int w : {1, 7, 8, 9, 16, 17, 31, 33, 256}) {
      SCOPED_TRACE(std::to_string(limit[0]) + " .. " + std::to_string(limit[1]) + " width " +
                   std::to_string(w));
      th.set_default_keyframe(keyframe(limit[0], limit[1], 1, low, mid, high).c_str());
      // Rounding up by one row gives at least 65536 pixels at any width: width 7 gives 9363 rows
      // and 65541 pixels. The running index then passes through every pair of red and green.
      const int h = 65536 / w + 1;
      VFrame input(w, h, BC_RGBA8888), out(w, h, BC_RGBA8888);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          const long i = (long)y * w + x;
          uint8_t* p = input.get_row(y) + 4 * x;
          // Red is the low byte of the index and green the next one, which produces every pair.
          // Blue and alpha vary at other rates; alpha must not influence the result, as it has no
          // term in the luma.
          p[0] = (uint8_t)i, p[1] = (uint8_t)(i >> 8), p[2] = (uint8_t)(i * 37 >> 4), p[3] = (uint8_t)(i * 11);
        }
      th.set_input(&input);
      ASSERT_EQ(th.process(&out), 0);
      // The limits as the configuration holds them after reading.
      const long lo = (long)(client->config.min * 65535.0f), hi = (long)(client->config.max * 65535.0f);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          const uint8_t* p = input.get_row(y) + 4 * x;
          const long luma = (19532L * p[0] + 38550L * p[1] + 7453L * p[2]) >> 8;
          // A level equal to the low limit is already mid, and one equal to the high limit is
          // high. With a limit of 0.3, grey 76 has luma 19455 and is low, while grey 77 has 19711
          // and is mid.
          const RGBA& c = luma < lo ? low : (luma < hi ? mid : high);
          const uint8_t* o = out.get_row(y) + 4 * x;
          ASSERT_TRUE(o[0] == c.r && o[1] == c.g && o[2] == c.b && o[3] == c.a)
              << x << "," << y << " luma " << luma;
        }
    }
}

// Sixteen and eight pixels a step against a pixel at a time, in every 8-bit
// and float model, at widths around the steps, with limits inside and outside 0..1:
// 8-bit frames with every value of each component against the others, float
// frames of values in and past 0..1 with no-numbers and infinities.
TEST_F(ThresholdHost, VectorPaintingMatchesThePixelForm) {
  const RGBA low(200, 1, 2, 10), mid(3, 200, 4, 20), high(5, 6, 200, 30);
  const double limits[][2] = {{0.3, 0.7}, {0.5, 0.5}, {-0.1, 1.1}, {0.0, 1.0}, {0.25, 0.2500001}};
  uint32_t seed = 3;
  // A fixed seed gives the same float data in every run, so a failure can be repeated. The shift
  // drops the low bits, which repeat after short periods in this kind of generator.
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (const auto& limit : limits)
      for (int w : {1, 7, 8, 9, 15, 16, 17, 33, 1920}) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " " + std::to_string(limit[0]) + " .. " +
                     std::to_string(limit[1]) + " width " + std::to_string(w));
        th.set_default_keyframe(keyframe(limit[0], limit[1], 1, low, mid, high).c_str());
        const int n = KT_CModels::components(model), h = 65536 / w + 1;
        VFrame input(w, h, model);
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) {
            const long i = (long)y * w + x;
            if (KT_CModels::is_float(model)) {
              float* p = (float*)input.get_row(y) + n * x;
              for (int c = 0; c < n; c++) {
                // Gives values from -0.25 to just under 1.25, so all three bands and both outer
                // sides occur.
                p[c] = (float)(next() % 3000) / 2000.0f - 0.25f;
                // About one component in 101 becomes a no-number, an infinity or -3e9. Scaled by
                // 65535, the last is far outside the range of a 32-bit integer, so the forms also
                // have to agree where a conversion would overflow.
                if (next() % 101 == 0) p[c] = next() % 3 == 0 ? NAN : (next() % 2 ? INFINITY : -3e9f);
              }
            } else {
              uint8_t* p = input.get_row(y) + n * x;
              const uint8_t v[4] = {(uint8_t)i, (uint8_t)(i >> 8), (uint8_t)(i * 37 >> 4), (uint8_t)(i * 11)};
              for (int c = 0; c < n; c++) p[c] = v[c];
            }
          }
        VFrame want(w, h, model), got(w, h, model);
        th.set_input(&input);
        // 0 selects painting one pixel at a time. Its output is the reference for every other form
        // in this case.
        threshold_vector_rows = 0;
        ASSERT_EQ(th.process(&want), 0);
        for (int form : vector_forms_to_test()) {
          if (form == 0) continue;
          SCOPED_TRACE("form " + std::to_string(form));
          threshold_vector_rows = form;
          ASSERT_EQ(th.process(&got), 0);
          // Put back before the rows are compared, because a failing ASSERT leaves the test at
          // once and this global would otherwise keep its value for later tests.
          threshold_vector_rows = 1;
          for (int y = 0; y < h; y++)
            ASSERT_EQ(memcmp(want.get_row(y), got.get_row(y), (size_t)w * KT_CModels::calculate_pixelsize(model)), 0)
                << "row " << y;
        }
        // Needed when the list holds no form other than 0: the loop then never resets the global,
        // and it would stay at 0.
        threshold_vector_rows = 1;
      }
}
