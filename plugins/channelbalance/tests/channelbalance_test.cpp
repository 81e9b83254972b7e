/*
 * Drives the colour balance plug-in through a TestHost that supplies keyframes, input frames,
 * picked colours and neighbouring effects. A typical test writes axis values into the host's
 * default keyframe, lets the host process a frame and compares the pixels, the gains left in the
 * frame's parameter table or the open window's widgets with numbers worked out beforehand. Values
 * set straight on the client's configuration serve the tests of saving, of the parameter calls and
 * of the window. The last tests compute their expected pixels from the plug-in's own gain tables
 * or transfer function, so they check the fast row code against a plain reckoning.
 */
#include "channelbalance.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "colormodels.h"
#include "hsv.h"
#include "yuv.h"
#include "testhost.h"
#include "testsupport.h"

// The plug-in's factory. The tests hand it to TestHost::create, and the cast of its result to
// ChannelBalanceMain is unchecked, so it has to make that class.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Builds keyframe text as a host would store it. %g keeps six significant digits and writes
// infinity as inf, which lets a test pass infinite axes through the plug-in's reader.
std::string keyframe(float cyan, float magenta, float yellow, int preserve = 0, int lock = 0) {
  char text[256];
  snprintf(text, sizeof(text),
           "<CHANNELBALANCE CYAN=\"%g\" MAGENTA=\"%g\" YELLOW=\"%g\" PRESERVELUMINOSITY=\"%d\" "
           "LOCKPARAMS=\"%d\"></CHANNELBALANCE>",
           cyan, magenta, yellow, preserve, lock);
  return text;
}

// The models whose pixels the effect changes. RGB with 16-bit integers is left out because those
// frames pass through untouched, which a test of its own checks.
const int kProcessedModels[] = {BC_RGB888,    BC_RGBA8888,     BC_YUV888,    BC_YUVA8888,
                                BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT};

// Holds one host and the instance made last. GoogleTest builds a new fixture for each test, so
// keyframes and settings do not leak from one test into the next. client is a plain pointer that
// make() overwrites, so a pointer kept from before a second make() should not be used after it.
class BalanceHost : public ::testing::Test {
 protected:
  ChannelBalanceMain* make(int processors = 1) {
    // The processor count is set before the instance is created. The tests below expect one engine
    // more than this number: 0 gives 1, 1 gives 2 and 7 gives 8.
    th.set_processors(processors);
    return client = static_cast<ChannelBalanceMain*>(th.create(new_plugin));
  }
  void SetUp() override { make(); }
  void settings(float c, float m, float y, int preserve = 0, int lock = 0) {
    // The values go to the host's default keyframe and not to client->config. The plug-in takes
    // them up when it loads its configuration, for instance while processing a frame, so a test
    // that reads config straight after this call would still see the old values.
    th.set_default_keyframe(keyframe(c, m, y, preserve, lock).c_str());
  }
  // Processes one frame into a new frame of the same size and model, which the caller owns. The
  // status is checked with EXPECT because an ASSERT can only return from a void function.
  std::unique_ptr<VFrame> run(const VFrame* input) {
    th.set_input(input);
    auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
    EXPECT_EQ(th.process(out.get()), 0);
    return out;
  }
  std::unique_ptr<VFrame> pattern(int w, int h, int model, uint32_t seed = 9) {
    auto f = std::make_unique<VFrame>(w, h, model);
    fill_pattern(f.get(), seed);
    return f;
  }
  ChannelBalanceWindow* window() { return static_cast<ChannelBalanceWindow*>(th.open_window()); }
  TestHost th;
  ChannelBalanceMain* client = nullptr;
};

// -- configuration and keyframes ------------------------------------------------------------

TEST_F(BalanceHost, DefaultsKeyframeTextAndUnboundedRead) {
  EXPECT_STREQ(client->plugin_title(), "Color Balance");
  EXPECT_EQ(client->is_realtime(), 1);
  // A new instance starts with its tables marked for building and with no engines; a later test
  // shows the engines appearing with the first frame.
  EXPECT_EQ(client->need_reconfigure, 1);
  EXPECT_EQ(client->total_engines, 0);
  client->config.cyan = 12.5f;
  client->config.preserve = 1;
  KeyFrame k;
  client->save_data(&k);
  std::string text = k.get_data();
  const char* order[] = {"<CHANNELBALANCE ", "CYAN=", "MAGENTA=", "YELLOW=", "PRESERVELUMINOSITY=",
                         "LOCKPARAMS=", "</CHANNELBALANCE>"};
  // Each part is searched from the start of the text, and its position must not lie before the one
  // found last. Equality has to be allowed, since the element opens at position 0, where last
  // begins.
  size_t last = 0;
  for (const char* part : order) {
    size_t at = text.find(part);
    ASSERT_NE(at, std::string::npos) << part << " in " << text;
    EXPECT_GE(at, last) << part;
    last = at;
  }
  EXPECT_EQ(text.back(), '\n');

  th.set_default_keyframe(keyframe(5000, -3000, 7, 1, 1).c_str());
  client->load_configuration();
  EXPECT_EQ(client->config.cyan, 5000.0f);  // keyframes are taken as they are
  EXPECT_EQ(client->config.magenta, -3000.0f);
  EXPECT_EQ(client->config.lockparams, 1);
}

TEST_F(BalanceHost, InterpolationAndExactEquivalence) {
  th.add_keyframe(0, keyframe(0, 100, -200, 1, 0).c_str());
  th.add_keyframe(100, keyframe(100, 300, 200, 0, 1).c_str());
  // A quarter of the way from 0 to 100: cyan 0 + 0.25 * 100 = 25, magenta 100 + 0.25 * 200 = 150,
  // yellow -200 + 0.25 * 400 = -100. The two flags are not blended but come from the earlier
  // keyframe.
  th.get_server()->source_position = 25;
  EXPECT_EQ(client->load_configuration(), 1);
  EXPECT_EQ(client->config.cyan, 25.0f);
  EXPECT_EQ(client->config.magenta, 150.0f);
  EXPECT_EQ(client->config.yellow, -100.0f);
  EXPECT_EQ(client->config.preserve, 1);
  EXPECT_EQ(client->config.lockparams, 0);
  // The return value tells whether the configuration changed. Loading again at the same position
  // finds equal values and gives 0.
  EXPECT_EQ(client->load_configuration(), 0);

  ChannelBalanceConfig a, b;
  b.cyan = 0.0001f;  // no tolerance
  EXPECT_FALSE(a.equivalent(b));
  // NaN is unequal even to itself, so two configurations with NaN on the same axis count as
  // different.
  a.cyan = b.cyan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(a.equivalent(b));
}

TEST(ChannelBalanceMath, TransferAndItsInverse) {
  // The gain is (axis + 1000) / 1000, so -500 gives 0.5 and 500 gives 1.5. These axes and gains
  // are exact in float, which is why both directions can be compared without a tolerance.
  struct {
    float axis, gain;
  } gains[] = {{-1000, 0}, {-500, 0.5f}, {0, 1}, {500, 1.5f}, {1000, 2}};
  for (auto g : gains) {
    EXPECT_EQ(ChannelBalanceMain::calculate_transfer(g.axis), g.gain) << g.axis;
    EXPECT_EQ(ChannelBalanceMain::calculate_slider(g.gain), (int64)g.axis) << g.gain;
  }
  // NaN is taken as neutral in both directions: gain 1 for an axis, axis 0 for a ratio. Without
  // that rule a NaN axis would spread to the samples multiplied by it.
  EXPECT_EQ(ChannelBalanceMain::calculate_transfer(std::nanf("")), 1.0f);
  EXPECT_EQ(ChannelBalanceMain::calculate_slider(std::nanf("")), 0);
  // Ratios of a tiny picked component stay defined.
  EXPECT_GT(ChannelBalanceMain::calculate_slider(std::numeric_limits<float>::infinity()), 1000);
  // test_boundary changes its argument in place, so each call needs a variable, and the result is
  // read back from it.
  float v = 1500;
  ChannelBalanceMain::test_boundary(v);
  EXPECT_EQ(v, 1000);
  v = -1500;
  ChannelBalanceMain::test_boundary(v);
  EXPECT_EQ(v, -1000);
}

// -- processing -------------------------------------------------------------------------------

struct GainCase {
  // The cyan axis, one red sample from 0 to 255 and the red sample expected after processing.
  float cyan;
  int in, out;
};

class BalanceGains : public BalanceHost, public ::testing::WithParamInterface<GainCase> {};

TEST_P(BalanceGains, RedComponentOfEightBitRgb) {
  settings(GetParam().cyan, 0, 0);
  VFrame input(1, 1, BC_RGBA8888);
  // Green, blue and alpha are non-zero and differ from one another, so a gain applied to the wrong
  // component or a swapped channel would show.
  const double px[4] = {(double)GetParam().in, 100, 50, 33};
  set_pixel(&input, 0, 0, px);
  auto out = run(&input);
  double p[4];
  get_pixel(out.get(), 0, 0, p);
  EXPECT_EQ(p[0], GetParam().out);
  EXPECT_EQ(p[1], 100);
  EXPECT_EQ(p[2], 50);
  EXPECT_EQ(p[3], 33);
}

// The 8-bit result is truncated and held to 0 .. 255. A gain of 0.5 on 255 gives 127.5 and so 127;
// a gain of 2 on 200 gives 400 and so 255. Axes beyond the slider range keep their slope: -3000 is
// a gain of -2, which ends at 0, and 5000 is a gain of 6, which turns 1 into 6.
INSTANTIATE_TEST_SUITE_P(Cases, BalanceGains,
                         ::testing::Values(GainCase{-1000, 255, 0}, GainCase{-1000, 17, 0},
                                           GainCase{1000, 100, 200}, GainCase{1000, 200, 255},
                                           GainCase{-500, 255, 127}, GainCase{-500, 100, 50},
                                           GainCase{-3000, 200, 0}, GainCase{5000, 1, 6}));

TEST_F(BalanceHost, FloatGainsAreNotClamped) {
  settings(1000, -500, -2000);  // the keyframe's -2000 gives a negative gain
  VFrame input(1, 1, BC_RGBA_FLOAT);
  const double px[4] = {0.75, 0.5, 0.5, 0.3};
  set_pixel(&input, 0, 0, px);
  auto out = run(&input);
  double p[4];
  get_pixel(out.get(), 0, 0, p);
  // The gains are 2, 0.5 and -1. Red 0.75 becomes 1.5, above the nominal range, and blue 0.5
  // becomes -0.5, below it; float models keep both. Alpha has no gain.
  EXPECT_FLOAT_EQ((float)p[0], 1.5f);
  EXPECT_FLOAT_EQ((float)p[1], 0.25f);
  EXPECT_FLOAT_EQ((float)p[2], -0.5f);
  EXPECT_FLOAT_EQ((float)p[3], 0.3f);
}

// Infinite axes from keyframe text (a 1,000-digit number reads as infinity)
// give finite samples in the float models, with and without preserve; past
// the sliders the line of the gain continues up to the largest float.
TEST_F(BalanceHost, InfiniteAxesGiveFiniteFloatSamples) {
  const std::string digits(1000, '9');
  const std::string axes[][3] = {
      {"inf", "0", "0"},  {"0", "-inf", "0"}, {"0", "0", digits},  {"-" + digits, "0", "0"},
      {"inf", "inf", "inf"}, {"-inf", "inf", "nan"}, {"3e38", "-3e38", "1e30"},
  };
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    for (int preserve : {0, 1}) {
      for (const auto& a : axes) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " preserve " + std::to_string(preserve) +
                     " " + a[0].substr(0, 6) + " " + a[1].substr(0, 6) + " " + a[2].substr(0, 6));
        // A host and instance of its own for each combination, so no configuration or table from
        // the previous axes can hide a failure. The keyframe text is put together by hand because
        // the helper takes floats and could not pass on the 1,000-digit number.
        TestHost host;
        host.create(new_plugin);
        host.set_default_keyframe(("<CHANNELBALANCE CYAN=\"" + a[0] + "\" MAGENTA=\"" + a[1] +
                                   "\" YELLOW=\"" + a[2] + "\" PRESERVELUMINOSITY=\"" +
                                   std::to_string(preserve) + "\"></CHANNELBALANCE>")
                                      .c_str());
        // A row of 13 pixels holds 39 samples in RGB and 52 in RGBA. Neither is a multiple of the
        // 16 floats in a 512-bit register, so the leftover samples at the end of a row are checked
        // as well.
        auto input = pattern(13, 3, model);
        host.set_input(input.get());
        VFrame out(13, 3, model);
        EXPECT_EQ(host.process(&out), 0);
        const int n = KT_CModels::components(model);
        for (int y = 0; y < 3; y++) {
          const float* p = (const float*)out.get_row(y);
          for (int i = 0; i < 13 * n; i++) ASSERT_TRUE(std::isfinite(p[i])) << "row " << y << " at " << i;
        }
      }
    }
  }
  // Red 0.5 with an infinite cyan axis: the gain of the largest float.
  settings(std::numeric_limits<float>::infinity(), 0, -std::numeric_limits<float>::infinity());
  VFrame input(1, 1, BC_RGB_FLOAT);
  const double px[3] = {0.5, 0.25, 0.5};
  set_pixel(&input, 0, 0, px);
  auto out = run(&input);
  double p[3];
  get_pixel(out.get(), 0, 0, p);
  // The expected gains are the ordinary formula with the axis held at plus or minus FLT_MAX. They
  // are worked in double and then narrowed, giving about 3.4e35 in size, so half of that is still
  // a finite sample.
  const float top = (float)((double)FLT_MAX / 1000.0 + 1.0);
  const float bottom = (float)(((double)-FLT_MAX + 1000.0) / 1000.0);
  EXPECT_FLOAT_EQ((float)p[0], 0.5f * top);
  EXPECT_FLOAT_EQ((float)p[1], 0.25f);
  EXPECT_FLOAT_EQ((float)p[2], 0.5f * bottom);
}

TEST_F(BalanceHost, AllAxesZeroLeaveTheFrameAsReadAndStillWriteTheTable) {
  // Magenta at 0.0005 is near enough to zero for the frame to be left as read, even with preserve
  // on. The table is still given the gain computed from that axis and not a plain 1.
  settings(0, 0.0005f, 0, 1);
  for (int model : {BC_YUV888, BC_YUVA16161616, BC_RGBA8888, BC_RGB_FLOAT}) {
    // YUV would not survive a trip through RGB unchanged: equality shows
    // that the threads were not woken.
    auto input = pattern(13, 7, model);
    auto out = run(input.get());
    EXPECT_TRUE(out->equals(input.get())) << model;
    // The default of -1 is not a value expected here, so a missing entry fails instead of passing
    // as a gain.
    EXPECT_EQ(out->get_params()->get("CHANNELBALANCE_CYAN", -1.0), 1.0);
    EXPECT_FLOAT_EQ((float)out->get_params()->get("CHANNELBALANCE_MAGENTA", -1.0),
                    ChannelBalanceMain::calculate_transfer(0.0005f));
    EXPECT_EQ(out->get_params()->get("CHANNELBALANCE_YELLOW", -1.0), 1.0);
    EXPECT_EQ(out->get_params()->get("CHANNELBALANCE_PRESERVE", -1), 1);
  }
  // The early exit for neutral axes comes after the engines are made: one processor, two engines.
  EXPECT_EQ(client->total_engines, 2);  // made on the first frame even so
}

TEST_F(BalanceHost, TableHoldsTheGainsAndIsWrittenBeforeTheRead) {
  settings(500, -250, 0, 0);
  VFrame source(4, 4, BC_RGB888);
  double seen = -1;
  // The host calls this when the plug-in asks for its input. Reading the table before filling the
  // frame shows that the gains are already there at that moment, so effects further up can see
  // them. If the entry were missing or the source not called, seen would stay at -1.
  th.get_server()->frame_source = [&](VFrame* dst, int, int64) {
    seen = dst->get_params()->get("CHANNELBALANCE_CYAN", -1.0);
    dst->copy_from(&source);
    return 0;
  };
  VFrame out(4, 4, BC_RGB888);
  th.process(&out);
  EXPECT_FLOAT_EQ((float)seen, 1.5f);
  EXPECT_FLOAT_EQ((float)out.get_params()->get("CHANNELBALANCE_CYAN", -1.0), 1.5f);
  EXPECT_FLOAT_EQ((float)out.get_params()->get("CHANNELBALANCE_MAGENTA", -1.0), 0.75f);
  EXPECT_EQ(out.get_params()->get("CHANNELBALANCE_PRESERVE", -1), 0);
}

TEST_F(BalanceHost, SixteenBitRgbPassesUnchanged) {
  settings(800, -300, 200, 1);
  for (int model : {BC_RGB161616, BC_RGBA16161616}) {
    auto input = pattern(9, 5, model);
    auto out = run(input.get());
    EXPECT_TRUE(out->equals(input.get())) << model;
    // The gain is published although the pixels were not changed: 800 gives 1.8. A reader of the
    // table therefore cannot take its presence as a sign that the pixels were balanced.
    EXPECT_FLOAT_EQ((float)out->get_params()->get("CHANNELBALANCE_CYAN", -1.0), 1.8f);
  }
}

TEST_F(BalanceHost, ThreadsGiveTheSameResultAsOne) {
  for (int preserve : {0, 1}) {
    for (int model : kProcessedModels) {
      for (int h : {37, 3}) {  // 3 rows over 8 threads: empty bands
        SCOPED_TRACE(testing::Message() << "model " << model << " preserve " << preserve << " h " << h);
        auto input = pattern(29, h, model, 4);
        // One engine takes the whole frame here and gives the reference for the run with eight
        // engines below. Any row skipped, done twice or done with another band's state would make
        // the two frames differ.
        make(0);
        settings(350, -420, 610, preserve);
        auto one = run(input.get());
        EXPECT_EQ(client->total_engines, 1);
        make(7);
        settings(350, -420, 610, preserve);
        auto many = run(input.get());
        EXPECT_EQ(client->total_engines, 8);
        EXPECT_TRUE(one->equals(many.get()));
        // Guards against a hollow pass: two frames that were both left unprocessed would be equal
        // too.
        EXPECT_GT(max_difference(one.get(), input.get()), 0);
      }
    }
  }
}

TEST_F(BalanceHost, PreserveKeepsTheValueOfEachPixel) {
  settings(600, -400, 200, 1);
  for (int model : {BC_RGB888, BC_RGBA8888, BC_RGB_FLOAT}) {
    auto input = pattern(16, 8, model, 6);
    auto out = run(input.get());
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 16; x++) {
        double a[4], b[4];
        get_pixel(input.get(), x, y, a);
        get_pixel(out.get(), x, y, b);
        // The HSV value of a pixel is its largest component, so comparing the maxima of input and
        // output checks preserve without a conversion to HSV.
        double vin = std::max(a[0], std::max(a[1], a[2]));
        double vout = std::max(b[0], std::max(b[1], b[2]));
        // Integer samples must keep the maximum exactly. Float samples get a small tolerance for
        // rounding on the way through HSV and back.
        if (model == BC_RGB_FLOAT) EXPECT_NEAR(vout, vin, 1e-6);
        else EXPECT_EQ(vout, vin) << x << "," << y;
      }
  }
  // Without preserve the red gain of 1.6 brightens.
  settings(600, -400, 200, 0);
  VFrame input(1, 1, BC_RGB888);
  const double px[3] = {100, 100, 100};
  set_pixel(&input, 0, 0, px);
  auto out = run(&input);
  double p[3];
  get_pixel(out.get(), 0, 0, p);
  // Grey 100 under the gains 1.6, 0.6 and 1.2 gives 160, 60 and 120, so the largest component
  // moves once preserve is off.
  EXPECT_EQ(p[0], 160);
  EXPECT_EQ(p[1], 60);
  EXPECT_EQ(p[2], 120);
}

TEST_F(BalanceHost, YuvGoesThroughTheIntegerTables) {
  settings(-1000, 0, 0);  // red removed
  for (int model : {BC_YUV888, BC_YUVA16161616}) {
    // Top of the sample range, also used to scale the tolerance: max / 50 is 5 in 8 bits and 1310
    // in 16 bits. Some slack is needed because the colour is rounded on the way into YUV, inside
    // the effect and again on the way back.
    const int max = model == BC_YUV888 ? 255 : 65535;
    VFrame input(1, 1, model);
    int y, u, v;
    // The same colour at both depths. Multiplying by 257 maps 0 .. 255 onto 0 .. 65535 exactly,
    // since 255 * 257 = 65535.
    if (max == 255) YUV::yuv.rgb_to_yuv_8(200, 80, 40, y, u, v);
    else YUV::yuv.rgb_to_yuv_16(200 * 257, 80 * 257, 40 * 257, y, u, v);
    const double px[4] = {(double)y, (double)u, (double)v, 1234};
    set_pixel(&input, 0, 0, px);
    auto out = run(&input);
    double p[4];
    get_pixel(out.get(), 0, 0, p);
    int r, g, b;
    if (max == 255) YUV::yuv.yuv_to_rgb_8(r, g, b, (int)p[0], (int)p[1], (int)p[2]);
    else YUV::yuv.yuv_to_rgb_16(r, g, b, (int)p[0], (int)p[1], (int)p[2]);
    EXPECT_LE(r, max / 50) << model;
    EXPECT_NEAR(g, 80 * max / 255, max / 50);
    EXPECT_NEAR(b, 40 * max / 255, max / 50);
    // Only the model with a fourth component has an alpha to compare; get_pixel's fourth value is
    // not looked at for BC_YUV888.
    if (model == BC_YUVA16161616) {
      EXPECT_EQ(p[3], 1234);
    }
  }
}

// -- GPU hand-off --------------------------------------------------------------------------------

struct AggregationCase {
  std::vector<std::string> prev;  // nearest first
  int interpolate, gamma;
};

TEST_F(BalanceHost, AggregationReadsTheTwoEffectsBefore) {
  // The nearest effect decides whether the second one counts. Gamma nearest lets an Interpolate
  // Pixels before it be seen as well, but Interpolate Pixels nearest ends the search, so a Gamma
  // behind it is not reported. Any other effect nearest, such as Blur, hides what comes before it.
  const AggregationCase cases[] = {
      {{}, 0, 0},
      {{"Gamma"}, 0, 1},
      {{"Interpolate Pixels"}, 1, 0},
      {{"Gamma", "Interpolate Pixels"}, 1, 1},
      {{"Interpolate Pixels", "Gamma"}, 1, 0},
      {{"Blur", "Interpolate Pixels"}, 0, 0},
  };
  for (const auto& c : cases) {
    th.set_prev_effects(c.prev);
    VFrame frame(2, 2, BC_RGB888);
    PluginServer* s = th.get_server();
    s->current_outputs = {&frame};
    frame.clear_prev_effects();
    // The list is nearest first, while a frame collects effects in the order it passes them.
    // Walking it backwards pushes the farthest first and the nearest last.
    for (auto it = c.prev.rbegin(); it != c.prev.rend(); ++it) frame.push_prev_effect(it->c_str());
    int interpolate = 0, gamma = 0;
    client->get_aggregation(&interpolate, &gamma);
    EXPECT_EQ(interpolate, c.interpolate) << c.prev.size();
    EXPECT_EQ(gamma, c.gamma) << c.prev.size();
    // current_outputs points at a frame local to this loop pass. It is emptied before the frame
    // goes away, and the check after the loop needs it empty as well.
    s->current_outputs.clear();
  }
  int interpolate = 1, gamma = 1;  // never cleared; no frame: nothing read
  client->get_aggregation(&interpolate, &gamma);
  EXPECT_EQ(interpolate, 1);
  EXPECT_EQ(gamma, 1);
}

// One hand-off case: the cyan axis, the effects before (nearest first), the effect after and how
// many GPU passes the host should count.
struct GpuCase {
  float cyan;
  std::vector<std::string> prev;
  const char* next;
  int runs;
};

class BalanceGpu : public BalanceHost, public ::testing::WithParamInterface<GpuCase> {};

TEST_P(BalanceGpu, LeavesTheWorkToTheGpuSideAsTheNeighboursSay) {
  settings(GetParam().cyan, 0, 0);
  th.set_opengl(1);
  th.set_prev_effects(GetParam().prev);
  th.set_next_effects({GetParam().next});
  auto input = pattern(8, 4, BC_RGBA8888);
  auto out = run(input.get());
  EXPECT_EQ(th.opengl_runs(), GetParam().runs);
  // With OpenGL on, the pixels in memory stay as read even at cyan 300; the work is left to the
  // GPU pass counted above. The engines and the gain table are still set up as in a software
  // frame.
  EXPECT_TRUE(out->equals(input.get()));
  EXPECT_EQ(client->total_engines, 2);
  EXPECT_TRUE(out->get_params()->exists("CHANNELBALANCE_CYAN"));
}

// With Histogram next no pass runs here, whatever the axes and the effects before. With Blur next
// a pass runs if the axes are not neutral, or if Gamma or Interpolate Pixels came before: their
// work still has to be done even when cyan is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BalanceGpu,
    ::testing::Values(GpuCase{300, {}, "Histogram", 0}, GpuCase{300, {}, "Blur", 1},
                      GpuCase{0, {}, "Blur", 0}, GpuCase{0, {"Gamma"}, "Blur", 1},
                      GpuCase{0, {"Interpolate Pixels"}, "Blur", 1},
                      GpuCase{0, {"Gamma", "Interpolate Pixels"}, "Blur", 1},
                      GpuCase{0, {"Gamma"}, "Histogram", 0}));

// -- window --------------------------------------------------------------------------------------

TEST_F(BalanceHost, WindowLayoutAndCaptions) {
  settings(500, -250, 0);
  auto* w = window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->get_w(), 400);
  EXPECT_EQ(w->get_h(), 210);
  EXPECT_EQ(w->get_resizable(), 0);
  EXPECT_EQ(w->cyan_slider->get_x(), 80);
  EXPECT_EQ(w->cyan_slider->get_y(), 35);
  EXPECT_EQ(w->magenta_slider->get_y(), 60);
  EXPECT_EQ(w->yellow_slider->get_y(), 85);
  EXPECT_EQ(w->cyan_slider->get_w(), 200);
  EXPECT_EQ(w->cyan_slider->get_min(), -1000);
  EXPECT_EQ(w->cyan_slider->get_max(), 1000);
  // The slider holds the axis as an integer, while its caption shows the gain with four decimals:
  // 500 reads 1.5000 and -250 reads 0.7500.
  EXPECT_EQ(w->cyan_slider->get_value(), 500);
  EXPECT_EQ(w->cyan_clr->get_x(), 340);
  EXPECT_EQ(w->cyan_clr->get_w(), 50);
  EXPECT_EQ(w->preserve_box->get_y(), 110);
  EXPECT_STREQ(w->cyan_slider->get_caption(), "1.5000");
  EXPECT_STREQ(w->magenta_slider->get_caption(), "0.7500");
  EXPECT_NE(kt_find_widget(w, "Title", "Red"), nullptr);
  auto* white = kt_find_widget(w, "GenericButton", "White balance");
  ASSERT_NE(white, nullptr);
  EXPECT_EQ(white->get_x(), 200);
  EXPECT_EQ(white->get_y(), kt_find_widget(w, "GenericButton", "Reset")->get_y());
}

TEST_F(BalanceHost, LockMovesTheOtherAxesByTheSameAmount) {
  settings(0, 900, 0, 0, 1);
  auto* w = window();
  int changes = th.get_server()->configure_changes;
  // With the lock on, the difference between the new and the old axis, here 300 - 0, is added to
  // the other two. Magenta would reach 900 + 300 = 1200 and is held at 1000, so the spacing
  // between the axes is lost at the ends of the range.
  w->cyan_slider->user_move(300);
  EXPECT_EQ(client->config.cyan, 300.0f);
  EXPECT_EQ(client->config.magenta, 1000.0f);  // clamped
  EXPECT_EQ(client->config.yellow, 300.0f);
  EXPECT_EQ(w->magenta_slider->get_value(), 1000);
  EXPECT_EQ(w->yellow_slider->get_value(), 300);
  // One move is reported to the host once, although it changed three axes and redrew two more
  // sliders.
  EXPECT_EQ(th.get_server()->configure_changes, changes + 1);

  w->cyan_slider->user_move(300);  // no change of its axis: nothing else moves
  EXPECT_EQ(client->config.magenta, 1000.0f);
  EXPECT_EQ(client->config.yellow, 300.0f);

  // Cleared directly in the configuration. The slider reads the flag from there at each move, so
  // yellow now goes to -200 alone.
  client->config.lockparams = 0;
  w->yellow_slider->user_move(-200);
  EXPECT_EQ(client->config.yellow, -200.0f);
  EXPECT_EQ(client->config.cyan, 300.0f);
  EXPECT_EQ(client->config.magenta, 1000.0f);
}

struct WhiteCase {
  float r, g, b;
  float cyan, magenta, yellow;
};

TEST_F(BalanceHost, WhiteBalanceFromThePickedColour) {
  // Green is the reference: red gets the gain g / r, blue gets g / b, and magenta goes to 0. For
  // the first colour 0.25 / 0.5 = 0.5 gives cyan -500, and 0.25 / 0.125 = 2 gives yellow 1000. In
  // the third, 1 / 0.25 = 4 would be axis 3000 and is held at 1000.
  const WhiteCase cases[] = {
      {0.5f, 0.25f, 0.125f, -500, 0, 1000},
      {1, 1, 1, 0, 0, 0},
      {0.25f, 1, 1, 1000, 0, 0},  // clamped
      {0, 1, 1, 111, 222, 333},  // a component <= 0: unchanged
  };
  auto* w = window();
  for (const auto& c : cases) {
    // Three different non-zero starting values, so that an axis left alone can be told from one
    // set to 0.
    client->config.cyan = 111, client->config.magenta = 222, client->config.yellow = 333;
    th.set_picked_color(c.r, c.g, c.b);
    int changes = th.get_server()->configure_changes;
    static_cast<KT_Button*>(kt_find_widget(w, "GenericButton", "White balance"))->user_click();
    EXPECT_EQ(client->config.cyan, c.cyan) << c.r;
    EXPECT_EQ(client->config.magenta, c.magenta);
    EXPECT_EQ(client->config.yellow, c.yellow);
    EXPECT_EQ(w->cyan_slider->get_value(), (int64)c.cyan);
    // The button reports a change to the host even for the colour that leaves the axes as they
    // were.
    EXPECT_EQ(th.get_server()->configure_changes, changes + 1);
  }
}

TEST_F(BalanceHost, ResetClearsTheFlagsAndAClearButtonOnlyItsAxis) {
  settings(100, 200, 300, 1, 1);
  auto* w = window();
  // The lock is on at this point, yet clearing magenta does not carry the other axes along: cyan
  // stays at 100 and yellow at 300. Following the lock belongs to moving a slider and not to the
  // clear button.
  w->magenta_clr->user_click();
  EXPECT_EQ(client->config.magenta, 0.0f);
  EXPECT_EQ(client->config.cyan, 100.0f);
  EXPECT_EQ(client->config.yellow, 300.0f);
  EXPECT_EQ(client->config.lockparams, 1);
  EXPECT_EQ(w->magenta_slider->get_value(), 0);
  static_cast<KT_Button*>(kt_find_widget(w, "GenericButton", "Reset"))->user_click();
  EXPECT_EQ(client->config.cyan, 0.0f);
  EXPECT_EQ(client->config.yellow, 0.0f);
  EXPECT_EQ(client->config.preserve, 0);
  EXPECT_EQ(client->config.lockparams, 0);
  EXPECT_EQ(w->preserve_box->get_value(), 0);
  EXPECT_EQ(w->lock_box->get_value(), 0);
  w->preserve_box->user_toggle();
  EXPECT_EQ(client->config.preserve, 1);
  w->lock_box->user_toggle();
  EXPECT_EQ(client->config.lockparams, 1);
}

TEST_F(BalanceHost, UpdateGuiWritesTheWidgetsOnEveryCall) {
  settings(100, 0, 0);
  auto* w = window();
  int locks = w->get_lock_count();
  w->cyan_slider->update(7);  // stale widget, configuration unchanged
  // The configuration has not changed since the window opened, so an update made only on a change
  // would leave the slider at 7. The call has to write the widgets regardless, under one window
  // lock taken with its own title.
  client->update_gui();
  EXPECT_EQ(w->get_lock_count(), locks + 1);
  EXPECT_STREQ(w->get_last_lock_title(), "ChannelBalanceMain::update_gui");
  EXPECT_EQ(w->cyan_slider->get_value(), 100);
}

// -- parameter surface ---------------------------------------------------------------------------

TEST_F(BalanceHost, DescribedParametersAndControls) {
  client->config.cyan = 12.5f, client->config.magenta = -3, client->config.lockparams = 1;
  PluginParamSet set;
  // An entry left over in the set passed in. The count of five further down shows that the
  // description replaces the contents instead of adding to them.
  set.params.push_back(PluginParamDesc::number("old", "Old", 0, 0, 1, 0));
  EXPECT_EQ(client->describe_params(set), 1);
  // Values and defaults are text. The value column follows the live configuration set above, while
  // the default column stays at the neutral settings.
  struct {
    const char *name, *label, *type, *value, *def;
    double min, max;
  } params[] = {
      {"cyan", "Cyan / Red", "float", "12.5", "0", -1000, 1000},
      {"magenta", "Magenta / Green", "float", "-3", "0", -1000, 1000},
      {"yellow", "Yellow / Blue", "float", "0", "0", -1000, 1000},
      {"preserve", "Preserve luminosity", "bool", "0", "0", 0, 1},
      {"lock_params", "Lock parameters", "bool", "1", "0", 0, 1},
  };
  ASSERT_EQ(set.params.size(), 5u);
  for (size_t i = 0; i < 5; i++) {
    const auto& p = set.params[i];
    EXPECT_EQ(p.name, params[i].name);
    EXPECT_EQ(p.label, params[i].label);
    EXPECT_EQ(p.type, params[i].type);
    EXPECT_EQ(p.value, params[i].value);
    EXPECT_EQ(p.default_value, params[i].def);
    EXPECT_EQ(p.min, params[i].min);
    EXPECT_EQ(p.max, params[i].max);
    EXPECT_TRUE(p.has_range);
    EXPECT_TRUE(p.spare.empty() && p.options.empty() && p.option_labels.empty());
  }
  // The order of the controls is part of what is checked. The wheel and the graph each cover all
  // three axes, which also have sliders of their own. The name in the graph's hints is the one
  // get_param_curve answers to, and its 3 curves of 64 samples match the 192 values returned
  // there.
  struct {
    const char *kind, *label, *group;
    std::vector<std::string> params;
    const char* hints;
  } controls[] = {
      {"color_wheel", "Balance", "Balance", {"cyan", "magenta", "yellow"},
       "name=balance_wheel;master=1;range=1000"},
      {"slider", "Cyan / Red", "Balance", {"cyan"}, "low=Cyan;high=Red;decimals=0;step=1"},
      {"slider", "Magenta / Green", "Balance", {"magenta"}, "low=Magenta;high=Green;decimals=0;step=1"},
      {"slider", "Yellow / Blue", "Balance", {"yellow"}, "low=Yellow;high=Blue;decimals=0;step=1"},
      {"graph", "Response", "Response", {"cyan", "magenta", "yellow"},
       "name=response;curves=3;samples=64;colors=#e05555,#55c455,#5588e0"},
      {"checkbox", "Preserve luminosity", "Options", {"preserve"}, ""},
      {"checkbox", "Lock parameters", "Options", {"lock_params"}, ""},
      {"action", "Reset", "", {"reset"}, ""},
      {"action", "White balance", "", {"white_balance"}, ""},
  };
  ASSERT_EQ(set.controls.size(), 9u);
  for (size_t i = 0; i < 9; i++) {
    const auto& c = set.controls[i];
    EXPECT_EQ(c.kind, controls[i].kind) << i;
    EXPECT_EQ(c.label, controls[i].label) << i;
    EXPECT_EQ(c.group, controls[i].group) << i;
    EXPECT_EQ(c.params, controls[i].params) << i;
    EXPECT_EQ(c.hints, controls[i].hints) << i;
  }
}

TEST(ChannelBalanceDescribe, LabelsPassThroughTheTranslator) {
  auto upper = [](const char* text) -> const char* {
    // The translator returns a bare pointer, so the text must outlive the call. A ring of 64
    // strings keeps that many results valid at once; the 65th call writes over the first.
    static thread_local std::string keep[64];
    static thread_local int next = 0;
    std::string& s = keep[next++ % 64];
    s = text;
    for (char& c : s) c = (char)toupper((unsigned char)c);
    return s.c_str();
  };
  PluginParamSet set = channelbalance_describe(0, 0, 0, 0, 0, upper);
  EXPECT_EQ(set.params[0].label, "CYAN / RED");
  EXPECT_EQ(set.controls[0].label, "BALANCE");
  EXPECT_EQ(set.controls[0].group, "Balance");  // groups are not translated
  // A null translator is allowed and leaves the labels as written.
  set = channelbalance_describe(0, 0, 0, 0, 0, nullptr);
  EXPECT_EQ(set.params[0].label, "Cyan / Red");
}

TEST_F(BalanceHost, SetParamFollowsTheLockWhenOneAxisIsGiven) {
  client->config.lockparams = 1;
  std::string error;
  EXPECT_EQ(client->set_param("cyan", "200", error), 0);
  EXPECT_EQ(client->config.cyan, 200.0f);
  EXPECT_EQ(client->config.magenta, 200.0f);
  EXPECT_EQ(client->config.yellow, 200.0f);

  // Each axis is cleared on its own because reset(0) would also turn the lock off, and the next
  // call has to show what happens with the lock still on.
  client->config.reset(1), client->config.reset(2), client->config.reset(3);
  // Two axes in one call are both taken literally, lock or no lock. Yellow is not mentioned and
  // stays at 0 instead of following either of them.
  EXPECT_EQ(client->set_params({{"cyan", "200"}, {"magenta", "-100"}}, error), 0);
  EXPECT_EQ(client->config.cyan, 200.0f);
  EXPECT_EQ(client->config.magenta, -100.0f);
  EXPECT_EQ(client->config.yellow, 0.0f);
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(th.get_server()->configure_changes, 0);  // only the window is refreshed
}

TEST_F(BalanceHost, SetParamValues) {
  // The member pointer lets one loop read whichever axis a row names.
  struct {
    const char *name, *value;
    float ChannelBalanceConfig::*axis;
    float expected;
  } axes[] = {{"yellow", "5000", &ChannelBalanceConfig::yellow, 1000},
              {"cyan", "-1e9", &ChannelBalanceConfig::cyan, -1000},
              {"magenta", "abc", &ChannelBalanceConfig::magenta, 0},
              {"magenta", "12.5xyz", &ChannelBalanceConfig::magenta, 12.5f}};
  std::string error;
  // Values arriving this way are held to -1000 .. 1000, unlike those read from a keyframe. Text
  // with no number at the start counts as 0, and anything after a leading number is ignored, so
  // 12.5xyz gives 12.5.
  for (const auto& a : axes) {
    EXPECT_EQ(client->set_param(a.name, a.value, error), 0);
    EXPECT_EQ(client->config.*a.axis, a.expected) << a.name << "=" << a.value;
  }
  // Off is spelled as an empty string, off, no or false, in lower case only: Off with a capital
  // turns the flag on, as the other texts tried here do.
  struct {
    const char* value;
    int expected;
  } flags[] = {{"off", 0}, {"Off", 1}, {"", 0}, {"1", 1}, {"no", 0}, {"false", 0}, {"yes", 1}};
  for (const auto& f : flags) {
    client->set_param("preserve", f.value, error);
    EXPECT_EQ(client->config.preserve, f.expected) << f.value;
    client->set_param("lock_params", f.value, error);
    EXPECT_EQ(client->config.lockparams, f.expected) << f.value;
  }
  client->config.preserve = 1;
  EXPECT_EQ(client->set_param("reset", "ignored", error), 0);
  EXPECT_EQ(client->config.preserve, 0);
  EXPECT_EQ(client->config.lockparams, 0);
  EXPECT_EQ(client->config.yellow, 0.0f);
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(client->set_param("Cyan", "1", error), -1);  // names are exact
  EXPECT_EQ(error, "Color Balance: unknown parameter 'Cyan'");
}

TEST_F(BalanceHost, UnknownNamesFailTheCallButTheRestApplies) {
  std::string error;
  // An unknown name does not stop the list or undo earlier pairs: cyan is applied, hue and gain
  // are not known, and the message names the first of the two.
  EXPECT_EQ(client->set_params({{"cyan", "50"}, {"hue", "1"}, {"gain", "2"}}, error), -1);
  EXPECT_EQ(client->config.cyan, 50.0f);
  EXPECT_EQ(error, "Color Balance: unknown parameter 'hue'");
  // Text left from an earlier call is replaced by this call's first failure.
  error = "Color Balance: unknown parameter 'hue'";
  EXPECT_EQ(client->set_params({{"gain", "2"}, {"yellow", "10"}, {"tint", ""}}, error), -1);
  EXPECT_EQ(error, "Color Balance: unknown parameter 'gain'");
  EXPECT_EQ(client->config.yellow, 10.0f);
  error = "something else";
  EXPECT_EQ(client->set_param("x", "", error), -1);
  EXPECT_EQ(error, "Color Balance: unknown parameter 'x'");
}

TEST_F(BalanceHost, WhiteBalanceRunsAfterThePairsWhateverTheOrder) {
  // From this colour white balance gives -500, 0 and 1000. In the first list the cyan pair comes
  // after it, so a strict left-to-right reading would end with cyan at 300; the expected -500
  // shows that the action is held back until the pairs are done.
  th.set_picked_color(0.5f, 0.25f, 0.125f);
  std::string error;
  for (const PluginParamList& pairs : {PluginParamList{{"white_balance", ""}, {"cyan", "300"}},
                                       PluginParamList{{"cyan", "300"}, {"white_balance", ""}}}) {
    client->config.reset(0);
    EXPECT_EQ(client->set_params(pairs, error), 0);
    EXPECT_EQ(client->config.cyan, -500.0f);
    EXPECT_EQ(client->config.magenta, 0.0f);
    EXPECT_EQ(client->config.yellow, 1000.0f);
  }
  th.set_picked_color(0, 0.25f, 0.125f);  // nothing happens
  EXPECT_EQ(client->set_params({{"cyan", "300"}, {"white_balance", ""}}, error), 0);
  EXPECT_EQ(client->config.cyan, 300.0f);
}

TEST_F(BalanceHost, SetParamsRefreshesAnOpenWindow) {
  auto* w = window();
  client->config.cyan = 250;
  client->config.preserve = 1;
  std::string error;
  // An empty list changes nothing, yet the window is still refreshed, which brings in the values
  // written directly to the configuration.
  EXPECT_EQ(client->set_params({}, error), 0);
  EXPECT_EQ(w->cyan_slider->get_value(), 250);
  EXPECT_EQ(w->preserve_box->get_value(), 1);
  client->set_param("magenta", "-40", error);
  EXPECT_EQ(w->magenta_slider->get_value(), -40);
}

TEST_F(BalanceHost, ResponseCurve) {
  std::vector<double> out = {1, 2, 3};
  // The vector is emptied even when the name is refused, so a caller does not go on with old
  // samples after a -1.
  EXPECT_EQ(client->get_param_curve("balance_wheel", out), -1);
  EXPECT_TRUE(out.empty());

  client->config.cyan = 1000, client->config.magenta = -1000, client->config.yellow = 0;
  ASSERT_EQ(client->get_param_curve("response", out), 0);
  // The three curves lie one after another, 64 samples each: cyan at 0, magenta at 64, yellow at
  // 128.
  ASSERT_EQ(out.size(), 192u);
  for (int i = 0; i < 64; i++) {
    // Sample i stands for the input i / 63, multiplied by the gain and held to 1. At gain 2, i =
    // 31 gives 62 / 63, still below 1, and i = 32 gives 64 / 63, which is cut to 1. Gain 0 is flat
    // and gain 1 is the straight line.
    EXPECT_DOUBLE_EQ(out[i], i < 32 ? 2.0 * i / 63 : 1.0) << i;
    EXPECT_EQ(out[64 + i], 0.0);
    EXPECT_DOUBLE_EQ(out[128 + i], i / 63.0);
  }
  client->config.yellow = -500;
  client->get_param_curve("response", out);
  ASSERT_EQ(out.size(), 192u);
  // The last yellow sample, 128 + 63: input 1 at the gain 0.5. The size is unchanged from the
  // first call because the vector is refilled and not appended to.
  EXPECT_DOUBLE_EQ(out[191], 0.5);
}

// The exact keyframe text, read back into a second instance and written again.
TEST(ChannelBalanceKeyframeText, ExactTextAndRoundTrip) {
  TestHost host;
  auto* client = static_cast<ChannelBalanceMain*>(host.create(new_plugin));
  client->config.cyan = 10;
  client->config.magenta = -20.5f;
  // 0.1 has no exact float, so this checks that the writer uses a short form and not the digits of
  // the nearest float.
  client->config.yellow = 0.1f;
  client->config.preserve = 1;
  client->config.lockparams = 0;
  KeyFrame keyframe;
  client->save_data(&keyframe);
  EXPECT_STREQ(keyframe.get_data(),
               "<CHANNELBALANCE CYAN=\"10\" MAGENTA=\"-20.5\" YELLOW=\"0.1\" "
               "PRESERVELUMINOSITY=\"1\" LOCKPARAMS=\"0\"></CHANNELBALANCE>\n");
  TestHost other;
  auto* reader = static_cast<ChannelBalanceMain*>(other.create(new_plugin));
  // A separate instance starts from its own defaults, so any field the reader missed would come
  // out differently in the second text.
  reader->read_data(&keyframe);
  KeyFrame again;
  reader->save_data(&again);
  EXPECT_STREQ(again.get_data(), keyframe.get_data());
}

}  // namespace

namespace {

// A change made by set_param or in the window of the instance that renders
// reaches the next frame: a cyan axis of -1000 takes the red away.
TEST_F(BalanceHost, ChangesOutsideTheKeyframeStepReachTheNextFrame) {
  auto input = std::make_unique<VFrame>(9, 4, BC_RGB888);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 9; x++) {
      unsigned char* p = input->get_row(y) + 3 * x;
      // Red runs from 100 to 108, green is fixed and blue depends on the row, so the checks below
      // can tell the three components apart.
      p[0] = (unsigned char)(100 + x), p[1] = 80, p[2] = (unsigned char)(10 * y);
    }
  EXPECT_TRUE(run(input.get())->equals(input.get()));  // neutral

  std::string error;
  ASSERT_EQ(client->set_param("cyan", "-1000", error), 0) << error;
  // The next frame loads its configuration from this keyframe. As the instance already holds the
  // same values, that load finds no change, and the new gain must reach the lookup tables all the
  // same.
  client->save_data(th.get_server()->get_default_keyframe());  // the host records it
  auto out = run(input.get());
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 9; x++) {
      const unsigned char* p = out->get_row(y) + 3 * x;
      ASSERT_EQ(p[0], 0) << x << " " << y;
      ASSERT_EQ(p[1], 80);
      ASSERT_EQ(p[2], 10 * y);
    }

  // The window: the cyan slider back to 0 gives the picture back.
  ChannelBalanceWindow* w = window();
  // No save_data call follows this time: the slider's own event has to bring the new axis to the
  // next frame.
  w->cyan_slider->user_move(0);
  EXPECT_EQ(client->config.cyan, 0.0f);
  EXPECT_TRUE(run(input.get())->equals(input.get()));
}

}  // namespace

// 8-bit frames against the plug-in's own gain tables and the host's 8-bit
// conversions, pixel by pixel: every YUV triple (a 4096 x 4096 frame), every
// 8-bit RGB value in each component, alpha kept, at widths around the
// 16-pixel step of the vector forms.
TEST_F(BalanceHost, EightBitFramesFollowTheGainTablesExactly) {
  settings(30, -20, 10);
  struct Size {
    int w, h;
  };
  for (int model : {BC_YUV888, BC_YUVA8888, BC_RGB888, BC_RGBA8888})
    for (Size size : {Size{4096, 4096}, Size{256, 2}, Size{15, 2}, Size{17, 3}, Size{33, 2}}) {
      const bool yuv = KT_CModels::is_yuv(model);
      // The 4096-wide frame exists to cover every YUV triple, 4096 * 4096 = 2^24 of them, and is
      // made for one model only.
      if (size.w == 4096 && !(model == BC_YUV888)) continue;
      SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(size.w));
      const int n = KT_CModels::components(model);
      VFrame input(size.w, size.h, model);
      uint32_t seed = 17;
      for (int y = 0; y < size.h; y++) {
        uint8_t* row = input.get_row(y);
        for (int x = 0; x < size.w; x++) {
          const int i = y * size.w + x;
          for (int c = 0; c < n; c++) {
            // A small fixed generator, so a failure repeats exactly. The top byte is taken because
            // the low bits of such a generator repeat after short periods.
            seed = seed * 1664525u + 1013904223u;
            uint8_t v = (uint8_t)(seed >> 24);
            // In the large frame the pixel number itself is the colour, high byte first: pixel
            // 0x123456 becomes 0x12, 0x34, 0x56. In the first row of the 256-wide frame component
            // c is x * (2 * c + 1) modulo 256; an odd factor makes each component pass through all
            // 256 values once, in a different order.
            if (size.w == 4096) v = (uint8_t)(i >> (16 - 8 * c));
            else if (y == 0 && size.w == 256) v = (uint8_t)(x * (2 * c + 1));
            row[x * n + c] = v;
          }
        }
      }
      auto out = run(&input);
      for (int y = 0; y < size.h; y++) {
        const uint8_t* in = input.get_row(y);
        const uint8_t* got = out->get_row(y);
        for (int x = 0; x < size.w; x++) {
          const uint8_t* p = in + x * n;
          int e[3];
          if (yuv) {
            int r, g, b;
            // The expected pixel goes through the host's own conversion to RGB, one table lookup
            // per component and the conversion back. The tables are read after run(), once they
            // have been brought up to these settings.
            YUV::yuv.yuv_to_rgb_8(r, g, b, p[0], p[1], p[2]);
            YUV::yuv.rgb_to_yuv_8(client->r_lookup_8[r], client->g_lookup_8[g], client->b_lookup_8[b], e[0],
                                  e[1], e[2]);
          } else {
            e[0] = client->r_lookup_8[p[0]], e[1] = client->g_lookup_8[p[1]], e[2] = client->b_lookup_8[p[2]];
          }
          for (int c = 0; c < 3; c++) ASSERT_EQ(got[x * n + c], e[c]) << x << "," << y << " component " << c;
          if (n == 4) { ASSERT_EQ(got[x * n + 3], p[3]) << x << "," << y; }
        }
      }
    }
}

// Runs of one colour of random lengths (sixteen pixels the same as the
// sixteen before take their results again) at widths around the vector
// step, with and without alpha, through the same independent reckoning.
TEST_F(BalanceHost, EightBitYuvRunsOfOneColourFollowTheGainTables) {
  settings(30, -20, 10);
  uint32_t seed = 23;
  // Drops the eight lowest bits of the state; the callers use the low end of what is left.
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int model : {BC_YUV888, BC_YUVA8888})
    for (int width : {15, 16, 17, 31, 32, 33, 47, 48, 49, 64, 70, 1920}) {
      SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(width));
      const int n = KT_CModels::components(model);
      VFrame input(width, 4, model);
      for (int y = 0; y < 4; y++) {
        uint8_t* row = input.get_row(y);
        uint8_t colour[4] = {0, 0, 0, 0};
        for (int x = 0, left = 0; x < width; x++, left--) {
          // left counts down once per pixel, so a new colour starts exactly when the current run
          // is used up. It begins at 0 in every row, which forces a colour for the first pixel.
          if (left <= 0) {
            // Runs last 1 to 60 pixels. Short ones change colour inside a group of sixteen, while
            // one of 47 or more covers two whole aligned groups wherever it starts, at worst 15
            // pixels lost before the first and 32 for the pair.
            left = 1 + (int)(next() % 60);
            for (int c = 0; c < n; c++) colour[c] = (uint8_t)next();
          }
          for (int c = 0; c < n; c++) row[x * n + c] = colour[c];
        }
      }
      auto out = run(&input);
      for (int y = 0; y < 4; y++) {
        const uint8_t* in = input.get_row(y);
        const uint8_t* got = out->get_row(y);
        for (int x = 0; x < width; x++) {
          const uint8_t* p = in + x * n;
          int r, g, b, e[3];
          // Each pixel is worked out by itself, without regard to its neighbours, so a result
          // carried over from an earlier group to a different colour would be caught.
          YUV::yuv.yuv_to_rgb_8(r, g, b, p[0], p[1], p[2]);
          YUV::yuv.rgb_to_yuv_8(client->r_lookup_8[r], client->g_lookup_8[g], client->b_lookup_8[b], e[0], e[1],
                                e[2]);
          for (int c = 0; c < 3; c++) ASSERT_EQ(got[x * n + c], e[c]) << x << "," << y << " component " << c;
          if (n == 4) { ASSERT_EQ(got[x * n + 3], p[3]) << x << "," << y; }
        }
      }
    }
}

// Float frames without preserve through the 512-bit rows against the plain
// loop (vector_paths off) bit for bit: signed zeros, infinities, no-numbers
// with payloads (quiet and signalling), subnormals, the largest floats,
// values just outside 0..1 and random ones, under gains below one, above
// one and negative, at every width from 1 to 40 pixels (the last samples
// of a row fall on every lane of the step), both float models.
TEST_F(BalanceHost, WideFloatRowsMatchThePlainLoopBitForBit) {
  const float inf = std::numeric_limits<float>::infinity();
  // memcpy moves the bit pattern without any arithmetic, which keeps the sign and payload of a
  // NaN.
  auto from_bits = [](uint32_t u) {
    float f;
    memcpy(&f, &u, 4);
    return f;
  };
  // Samples are compared as integers because float equality would accept 0 for -0 and would reject
  // two identical NaNs.
  auto bits = [](float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
  };
  const std::vector<float> special = {0.0f, -0.0f, inf, -inf, std::nanf(""), -std::nanf(""),
                                      from_bits(0x7fa00001u), from_bits(0xffc12345u), from_bits(1u),
                                      from_bits(0x807fffffu), FLT_MAX, -FLT_MAX, std::nextafter(1.0f, 2.0f),
                                      std::nextafter(0.0f, -1.0f), std::nextafter(1.0f, 0.0f), 1.0f, 1e-30f};
  // As gains these are 1.03, 0.98, 1.01, then 0, 1.5, 3, then -2, 1 and about 1e27. Gain 0 turns
  // an infinity into NaN, and the largest one overflows ordinary samples less easily than FLT_MAX,
  // which becomes infinite.
  const float axes[][3] = {{30, -20, 10}, {-1000, 500, 2000}, {-3000, 0, 1e30f}};
  uint32_t seed = 3;
  auto next = [&seed]() { return seed = seed * 1664525u + 1013904223u; };
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (const auto& a : axes)
      for (int w = 1; w <= 40; w++) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " axes " + std::to_string(a[0]) + " " +
                     std::to_string(a[1]) + " " + std::to_string(a[2]) + " width " + std::to_string(w));
        const int n = KT_CModels::components(model), h = 3;
        VFrame input(w, h, model);
        for (int y = 0; y < h; y++)
          for (int i = 0; i < w * n; i++) {
            // This draw decides the kind of sample: about one in three is a special value, picked
            // by the higher bits of the same draw. The others take a second draw, 24 bits scaled
            // to 0 .. 1 and stretched to -0.1 .. 1.1, so some fall just outside the nominal range.
            next();
            ((float*)input.get_row(y))[i] = seed % 3 == 0 ? special[(seed >> 8) % special.size()]
                                                          : (float)((next() >> 8) / 16777216.0 * 1.2 - 0.1);
          }
        settings(a[0], a[1], a[2]);
        // Allows the 512-bit rows; on a processor without them both runs take the plain loop and
        // this comparison is trivially equal. The flag has to be set before each run, since the
        // pass before left it off.
        client->vector_paths = true;
        auto wide = run(&input);
        client->vector_paths = false;
        auto plain = run(&input);
        for (int y = 0; y < h; y++)
          for (int i = 0; i < w * n; i++)
            ASSERT_EQ(bits(((const float*)wide->get_row(y))[i]), bits(((const float*)plain->get_row(y))[i]))
                << "sample " << i << " row " << y << " input " << ((const float*)input.get_row(y))[i];
        // The plain loop itself: each colour sample times its gain in float.
        const float gains[3] = {ChannelBalanceMain::calculate_transfer(a[0]),
                                ChannelBalanceMain::calculate_transfer(a[1]),
                                ChannelBalanceMain::calculate_transfer(a[2])};
        for (int i = 0; i < w * n; i++) {
          const float x = ((const float*)input.get_row(1))[i];
          // The remainder 3 occurs only with four components, so alpha is expected bit for bit as
          // it came in. The product is formed in float, since one rounded from double could carry
          // different bits for a NaN.
          const float want = i % n == 3 ? x : x * gains[i % n];
          ASSERT_EQ(bits(((const float*)plain->get_row(1))[i]), bits(want)) << "sample " << i;
        }
      }
}
