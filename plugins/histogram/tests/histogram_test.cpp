/*
 * Drives the histogram plug-in through a test host and compares keyframes, level curves, counted
 * bins and the classic window with values worked out by hand or by a second, simpler run. Most
 * tests use a fixture that creates an instance before the test body. They set keyframes or write
 * the config directly, push a frame through, then read the output pixels, the config or the
 * accumulated bins. The pool tests build their own hosts or engines, because they compare
 * different numbers of clients and packages on the same input.
 */
#include "histogram.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "yuv.h"

// The factory that the hosts receive in create and create_gui_client. The tests cast the returned
// PluginClient to HistogramMain to reach its config, tables and bins.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// A keyframe of the value channel's levels (the colour channels default).
std::string value_levels(float low_in, float high_in, float gamma, const char* extra = "") {
  // The limit of 400 characters covers the fixed text plus extra; snprintf would cut a longer
  // keyframe short, losing its closing tag.
  char text[400];
  snprintf(text, sizeof(text),
           "<HISTOGRAM PLOT=\"0\" LOW_INPUT_3=\"%g\" HIGH_INPUT_3=\"%g\" GAMMA_3=\"%g\" %s>"
           "</HISTOGRAM>",
           low_in, high_in, gamma, extra);
  return text;
}

// The vector is as long as the model has components, so index 3 exists only for models with alpha.
// The array has four entries so that it fits the widest model.
std::vector<double> pixel(const VFrame* frame, int x, int y) {
  double v[4] = {0, 0, 0, 0};
  get_pixel(frame, x, y, v);
  return std::vector<double>(v, v + KT_CModels::components(frame->get_color_model()));
}

// A frame w x 1 of RGBA8 whose pixel x has red, green and blue values[x].
std::unique_ptr<VFrame> row_of(const std::vector<int>& values, int alpha = 77) {
  // The default alpha of 77 is neither 0 nor 255, so a test that compares whole pixels also
  // notices an alpha that was cleared or filled.
  auto frame = std::make_unique<VFrame>((int)values.size(), 1, BC_RGBA8888);
  for (int x = 0; x < (int)values.size(); x++) {
    const double v[4] = {(double)values[x], (double)values[x], (double)values[x], (double)alpha};
    set_pixel(frame.get(), x, 0, v);
  }
  return frame;
}

class HistogramTest : public ::testing::Test {
 protected:
  // Sets the processor count before creating the instance, so the new plug-in is created with that
  // count already in the host. A test may call this again to replace the instance from SetUp, as
  // the one for no processors does; the pointer is then overwritten and the old one must not be
  // used.
  HistogramMain* make(int processors = 1) {
    th.set_processors(processors);
    return plugin = static_cast<HistogramMain*>(th.create(new_plugin));
  }
  void SetUp() override { make(); }
  // Runs the frame through the plug-in at position and returns the output.
  std::unique_ptr<VFrame> run(const VFrame* input, int64 position = 0) {
    // The host is handed a bare pointer, so the input has to live through the process call. A
    // temporary such as row_of(...).get() does, because it is destroyed at the end of the full
    // expression that contains run.
    th.set_input(input);
    auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
    EXPECT_EQ(th.process(out.get(), position), 0);
    return out;
  }
  TestHost th;
  HistogramMain* plugin = nullptr;
};

// -- keyframes ------------------------------------------------------------------------

TEST_F(HistogramTest, WritesEveryAttributeInItsOrder) {
  // The order of the attributes is compared, not just their presence: ten general names, then five
  // level names for channel 0, five for channel 1 and so on, 30 in all. A new attribute in
  // save_data has to be added here in its exact place.
  KeyFrame keyframe;
  plugin->save_data(&keyframe);
  FileXML xml;
  xml.set_shared_input(keyframe.xbuf);
  ASSERT_EQ(xml.read_tag(), 0);
  EXPECT_TRUE(xml.tag.title_is("HISTOGRAM"));
  std::vector<std::string> expected = {"AUTOMATIC", "THRESHOLD", "PLOT", "SUM_FRAMES", "SPLIT",
                                       "LOG_SLIDER", "W", "H", "PARADE", "MODE"};
  for (int i = 0; i < 4; i++)
    for (const char* name : {"LOW_OUTPUT_", "HIGH_OUTPUT_", "LOW_INPUT_", "HIGH_INPUT_", "GAMMA_"})
      expected.push_back(name + std::to_string(i));
  std::vector<std::string> names;
  for (int i = 0; i < xml.tag.total_properties(); i++) names.push_back(xml.tag.get_property_name(i));
  EXPECT_EQ(names, expected);
  ASSERT_EQ(xml.read_tag(), 0);
  EXPECT_TRUE(xml.tag.title_is("/HISTOGRAM"));
}

TEST_F(HistogramTest, WindowSettingsAreReadOnlyFromTheDefaults) {
  // The same text is given twice, first as an ordinary keyframe and then as defaults. As a
  // keyframe it must leave the starting values of 440 x 500, no parade and channel 3, so moving
  // through the timeline does not resize the window or switch its channel.
  KeyFrame ordinary(0, "<HISTOGRAM W=\"900\" H=\"800\" PARADE=\"1\" MODE=\"1\"></HISTOGRAM>");
  plugin->read_data(&ordinary);
  EXPECT_EQ(plugin->w, 440);
  EXPECT_EQ(plugin->h, 500);
  EXPECT_EQ(plugin->parade, 0);
  EXPECT_EQ(plugin->mode, 3);

  th.read_defaults("<HISTOGRAM W=\"900\" H=\"800\" PARADE=\"1\" MODE=\"1\"></HISTOGRAM>");
  EXPECT_EQ(plugin->w, 900);
  EXPECT_EQ(plugin->h, 800);
  EXPECT_EQ(plugin->parade, 1);
  EXPECT_EQ(plugin->mode, 1);
  // MODE indexes four-entry arrays: anything else is the value channel.
  for (const char* mode : {"4", "-1", "2147483647", "99999999999"}) {
    // Mode is put back to 1 before each text, so that the 3 found afterwards comes from this text
    // and not from the round before. The texts cover one past the end, a negative number, the
    // largest int and a number too big for an int.
    plugin->mode = 1;
    th.read_defaults((std::string("<HISTOGRAM MODE=\"") + mode + "\"></HISTOGRAM>").c_str());
    EXPECT_EQ(plugin->mode, 3) << mode;
  }
}

TEST_F(HistogramTest, AutomaticKeyframesKeepTheColourInputLevels) {
  // These two levels stand in for results of an earlier automatic analysis. The keyframe carries
  // other numbers for them, 0.5 and 0.9, which must be passed over, while the value channel's
  // input levels and the gamma of channel 0 are still taken from it.
  plugin->config.low_input[0] = 0.3f;
  plugin->config.high_input[2] = 0.6f;
  KeyFrame keyframe(0,
                    "<HISTOGRAM AUTOMATIC=\"1\" LOW_INPUT_0=\"0.5\" HIGH_INPUT_2=\"0.9\" "
                    "LOW_INPUT_3=\"0.2\" HIGH_INPUT_3=\"0.7\" GAMMA_0=\"2\"></HISTOGRAM>");
  plugin->read_data(&keyframe);
  EXPECT_EQ(plugin->config.automatic, 1);
  EXPECT_FLOAT_EQ(plugin->config.low_input[0], 0.3f);
  EXPECT_FLOAT_EQ(plugin->config.high_input[2], 0.6f);
  EXPECT_FLOAT_EQ(plugin->config.low_input[3], 0.2f);
  EXPECT_FLOAT_EQ(plugin->config.high_input[3], 0.7f);
  EXPECT_FLOAT_EQ(plugin->config.gamma[0], 2.0f);
}

TEST_F(HistogramTest, ReadingHoldsEveryLevelToItsRange) {
  struct Case {
    const char* attribute;
    const char* text;
    float HistogramConfig::*dummy;
  };
  // Each attribute breaks a different rule. Gamma is held to 0.1 to 10, input levels to -0.1 to
  // 1.1, and threshold and log slider to 0 to 1. Levels are kept in steps of 0.001, so 0.12345
  // becomes 0.123. An infinite gamma is clamped to 10 like any large number, but nan has no order
  // to clamp by and falls back to the default.
  KeyFrame keyframe(0,
                    "<HISTOGRAM GAMMA_0=\"0\" GAMMA_1=\"20\" LOW_OUTPUT_2=\"0.12345\" "
                    "HIGH_INPUT_3=\"1.5\" LOW_INPUT_0=\"-7\" HIGH_OUTPUT_1=\"nan\" GAMMA_2=\"inf\" "
                    "THRESHOLD=\"3\" LOG_SLIDER=\"-1\"></HISTOGRAM>");
  plugin->read_data(&keyframe);
  const HistogramConfig& c = plugin->config;
  EXPECT_FLOAT_EQ(c.gamma[0], 0.1f);
  EXPECT_FLOAT_EQ(c.gamma[1], 10.0f);
  EXPECT_FLOAT_EQ(c.gamma[2], 10.0f);
  EXPECT_FLOAT_EQ(c.low_output[2], 0.123f);
  EXPECT_FLOAT_EQ(c.high_input[3], 1.1f);
  EXPECT_FLOAT_EQ(c.low_input[0], -0.1f);
  EXPECT_FLOAT_EQ(c.high_output[1], 1.0f);  // no number: the default
  EXPECT_FLOAT_EQ(c.threshold, 1.0f);
  EXPECT_FLOAT_EQ(c.log_slider, 0.0f);
}

TEST_F(HistogramTest, InterpolatesLevelsAndThresholdOnly) {
  th.add_keyframe(0, "<HISTOGRAM THRESHOLD=\"0.9\" AUTOMATIC=\"0\" LOG_SLIDER=\"0.2\" "
                     "GAMMA_3=\"1\"></HISTOGRAM>");
  th.add_keyframe(10, "<HISTOGRAM THRESHOLD=\"1.0\" AUTOMATIC=\"1\" LOG_SLIDER=\"0.8\" "
                      "GAMMA_3=\"3\"></HISTOGRAM>");
  // Position 5 is half-way between the keyframes at 0 and 10, so threshold is (0.9 + 1.0) / 2 =
  // 0.95 and gamma (1 + 3) / 2 = 2. The switch and the log slider are not blended: they keep the
  // values of the earlier keyframe until the next one is reached.
  th.get_server()->source_position = 5;
  EXPECT_EQ(plugin->load_configuration(), 1);
  EXPECT_FLOAT_EQ(plugin->config.threshold, 0.95f);
  EXPECT_FLOAT_EQ(plugin->config.gamma[3], 2.0f);
  EXPECT_EQ(plugin->config.automatic, 0);
  EXPECT_FLOAT_EQ(plugin->config.log_slider, 0.2f);
  // The second load at the same position finds the same configuration and reports 0, which is how
  // callers learn that nothing has changed.
  EXPECT_EQ(plugin->load_configuration(), 0);
}

// -- the transfer function and processing ---------------------------------------------

TEST_F(HistogramTest, DefaultLevelsLeave8BitFramesAsTheyAre) {
  // The odd width and height keep the rows from being a round number of pixels. The difference
  // must be exactly 0, so the default curve may not lose even one code to truncation.
  VFrame input(37, 11, BC_RGBA8888);
  fill_pattern(&input, 3);
  auto out = run(&input);
  EXPECT_EQ(max_difference(out.get(), &input), 0);
}

TEST_F(HistogramTest, InputRangeStretchesAndClamps) {
  th.add_keyframe(0, "<HISTOGRAM PLOT=\"0\" LOW_INPUT_0=\"0.2\" HIGH_INPUT_0=\"0.8\" "
                     "LOW_INPUT_1=\"0.2\" HIGH_INPUT_1=\"0.8\" LOW_INPUT_2=\"0.2\" "
                     "HIGH_INPUT_2=\"0.8\"></HISTOGRAM>");
  // 51 / 255 is 0.2 and 204 / 255 is 0.8, so these two pixels lie exactly on the black and white
  // points and must reach 0 and 255. The value 230 lies above the white point and is clamped
  // instead of running past 255.
  auto out = run(row_of({0, 51, 204, 230, 255}).get());
  const int expected[5] = {0, 0, 255, 255, 255};
  for (int x = 0; x < 5; x++) {
    EXPECT_EQ(pixel(out.get(), x, 0), (std::vector<double>{(double)expected[x], (double)expected[x],
                                                            (double)expected[x], 77}))
        << x;
  }
}

TEST_F(HistogramTest, ValueGammaActsOnEveryColour) {
  th.add_keyframe(0, value_levels(0, 1, 2).c_str());
  const std::vector<int> in = {0, 16, 64, 100, 255};
  auto out = run(row_of(in).get());
  for (int x = 0; x < (int)in.size(); x++) {
    // Gamma is applied as the power 1 / gamma, so 2 means a square root, and the result is
    // truncated, not rounded: for 64, sqrt(64 / 255) * 255 is about 127.75 and gives 127. Other
    // tests here reuse this pair of 64 and 127.
    const int expected = (int)(std::sqrt(in[x] / 255.0) * 255);
    for (int c = 0; c < 3; c++) EXPECT_EQ(pixel(out.get(), x, 0)[c], expected) << in[x];
  }
}

TEST_F(HistogramTest, NoRealPowerGivesBlackNeverNaN) {
  // A white point below the black point, and float pixels below black with
  // equal input levels: the gamma step gets negative levels.
  plugin->config.low_input[0] = 0.8f;
  // With these points an input of 0.9 scales to (0.9 - 0.8) / (0.2 - 0.8), about -0.17, and the
  // square root that gamma 2 asks for has no real result. It must come out as 0, since a NaN would
  // spread into the tables and pixels.
  plugin->config.high_input[0] = 0.2f;
  plugin->config.gamma[0] = 2;
  EXPECT_EQ(plugin->calculate_level(0.9f, 0, 0), 0.0f);
  plugin->config.low_input[1] = plugin->config.high_input[1] = 0.5f;
  plugin->config.gamma[1] = 2;
  EXPECT_EQ(plugin->calculate_level(-0.5f, 1, 1), 0.0f);
  EXPECT_EQ(plugin->calculate_level(NAN, 1, 1), 0.0f);
  EXPECT_EQ(plugin->calculate_level(INFINITY, 1, 1), 1.0f);
  // The table must agree with calculate_level over its whole length. Entry 230, for example, is
  // about 0.90, which lies above the black point of 0.8 and scales to a negative level as above,
  // so it too has to be 0.
  plugin->tabulate_curve(plugin->lookup, 0, 0, 256);
  for (int i = 0; i < 256; i++) EXPECT_EQ(plugin->lookup[0][i], 0) << i;

  // A new instance drops the levels written into the config above, so the keyframe alone decides
  // what the following run does.
  make();
  th.add_keyframe(0, "<HISTOGRAM PLOT=\"1\" LOW_INPUT_3=\"0.5\" HIGH_INPUT_3=\"0.5\" GAMMA_3=\"2\">"
                     "</HISTOGRAM>");
  VFrame input(3, 1, BC_RGB_FLOAT);
  const double pixels[3][3] = {{-0.5, NAN, INFINITY}, {-1e30, 0.25, 2}, {0, 1, -0.0001}};
  for (int x = 0; x < 3; x++) set_pixel(&input, x, 0, pixels[x]);
  auto out = run(&input);
  // A NaN fails both comparisons, so this range check also catches pixels that are not numbers.
  for (int x = 0; x < 3; x++)
    for (double v : pixel(out.get(), x, 0)) EXPECT_TRUE(v >= 0 && v <= 1) << x << " " << v;
  EXPECT_EQ(pixel(out.get(), 0, 0)[0], 0);
  // Equal input levels do not scale at all: 0.25 goes straight to the gamma step and comes out as
  // its square root, 0.5.
  EXPECT_FLOAT_EQ((float)pixel(out.get(), 1, 0)[1], 0.5f);
}

// Gamma 2 on the value channel through each integer model: RGB components
// go through the 16-bit curve, YUV pixels through the host's tables to RGB
// and back, held to the converter's ranges.
TEST_F(HistogramTest, YuvAndDeepModelsGoThroughTheCurve) {
  th.add_keyframe(0, value_levels(0, 1, 2).c_str());
  // The expected 16-bit curve is worked out in float, like the levels themselves, and truncated.
  // Using double here could shift a result by one code, and the comparison below allows no
  // difference.
  auto curve = [](int v16) { return (int)(std::sqrt((float)v16 / 65535.0f) * 65535.0f); };
  const YUV& yuv = YUV::yuv;
  const double pixels[3][3] = {{40, 128, 128}, {200, 90, 170}, {16, 240, 30}};
  for (int model : {BC_RGB161616, BC_YUV888, BC_YUVA16161616}) {
    const bool is_yuv = model != BC_RGB161616;
    // 8-bit YUV is widened by 257 before conversion, so that 255 becomes 65535 and the full range
    // is covered. Multiplying by 256 would stop at 65280.
    const int scale = model == BC_YUV888 ? 257 : 1;
    VFrame input(3, 1, model);
    for (int x = 0; x < 3; x++) {
      // The pixel values are written as 8-bit codes and widened by 257 for the 16-bit models, so
      // all three models carry the same picture.
      double p[4] = {pixels[x][0] * (model == BC_YUV888 ? 1 : 257),
                     pixels[x][1] * (model == BC_YUV888 ? 1 : 257),
                     pixels[x][2] * (model == BC_YUV888 ? 1 : 257), 1000};
      set_pixel(&input, x, 0, p);
    }
    auto out = run(&input);
    for (int x = 0; x < 3; x++) {
      const auto in = pixel(&input, x, 0);
      int expected[3];
      if (is_yuv) {
        int r, g, b;
        // The expected pixel takes the whole round trip: to 16-bit RGB, each component through the
        // curve, then back to YUV. Shifting right by 8 returns it to 8 bits, as 200 * 257 = 51400
        // gives 200 again.
        yuv.yuv_to_rgb_16(r, g, b, (int)in[0] * scale, (int)in[1] * scale, (int)in[2] * scale);
        yuv.rgb_to_yuv_16(curve(r), curve(g), curve(b), expected[0], expected[1], expected[2]);
        if (scale == 257)
          for (int& e : expected) e >>= 8;
      } else {
        for (int c = 0; c < 3; c++) expected[c] = curve((int)in[c]);
      }
      for (int c = 0; c < 3; c++) EXPECT_EQ(pixel(out.get(), x, 0)[c], expected[c]) << model << " " << x;
    }
  }
}

TEST_F(HistogramTest, SplitProcessesTheLowerLeftTriangle) {
  th.add_keyframe(0, value_levels(0, 1, 2, "SPLIT=\"1\"").c_str());
  const int w = 9, h = 4;
  const double grey[4] = {64, 64, 64, 255};
  auto input = solid_frame(w, h, BC_RGBA8888, grey);
  auto out = run(input.get());
  for (int y = 0; y < h; y++) {
    // The edge moves right by w / h per row in integer steps: 1 * 9 / 4 is 2 and 3 * 9 / 4 is 6.
    // The top row is left entirely alone, and processed pixels show 127 where the input had 64.
    const int processed = y * w / h;  // 0, 2, 4, 6
    for (int x = 0; x < w; x++)
      EXPECT_EQ(pixel(out.get(), x, y)[0], x < processed ? 127 : 64) << x << "," << y;
  }
}

TEST_F(HistogramTest, FloatLevelsCountIntoTheExtendedBins) {
  VFrame input(3, 1, BC_RGB_FLOAT);
  // One pixel lies below black, one above the range of the bins and one inside it. Green and blue
  // stay 0 because only the red bins are checked.
  const double pixels[3][3] = {{-0.05, 0, 0}, {1.2, 0, 0}, {0.5, 0, 0}};
  for (int x = 0; x < 3; x++) set_pixel(&input, x, 0, pixels[x]);
  run(&input);
  // The bins are offset by 6553, a tenth of 65535, so that levels down to -0.1 have a place. The
  // value 0.5 lands at 32767 + 6553 = 39320.
  const int64_t* red = plugin->accum[HISTOGRAM_RED];
  EXPECT_EQ(red[3277], 1);  // int(-0.05 * 65535) + 6553
  EXPECT_EQ(red[78642], 0);  // 1.2 lands in the last bin, which is cleared
  EXPECT_EQ(red[(int)(0.5f * 65535.0f) + 6553], 1);
  int64_t total = 0;
  for (int b = 0; b < HISTOGRAM_SLOTS; b++) total += red[b];
  // Three pixels went in, but the one in the cleared last bin is gone, so the sum over all the
  // bins is 2.
  EXPECT_EQ(total, 2);
}

TEST_F(HistogramTest, AutomaticLevelsOfAUniformGreyMeetOnItsBin) {
  th.add_keyframe(0, "<HISTOGRAM AUTOMATIC=\"1\" PLOT=\"0\"></HISTOGRAM>");
  const double grey[4] = {128, 100, 200, 255};
  auto input = solid_frame(16, 8, BC_RGBA8888, grey);
  run(input.get());
  for (int c = 0; c < 3; c++) {
    // Traces the analysis by hand: red 128 falls into bin 128 * 257 + 6553 = 39449, and 39449 /
    // 78643 * 1.2 - 0.1 is about 0.502, which is 128 / 255 again. All the counts of a channel sit
    // in one bin, so searching from either end stops at the same level.
    const int bin = (int)grey[c] * 257 + 6553;
    const float level = (float)((double)((float)bin / 78643.0f) * 1.2 - 0.1);
    EXPECT_FLOAT_EQ(plugin->config.low_input[c], level) << c;
    EXPECT_FLOAT_EQ(plugin->config.high_input[c], level) << c;
  }
  // Automatic analysis sets the three colour channels only; the value channel keeps its full input
  // range of 0 to 1.
  EXPECT_FLOAT_EQ(plugin->config.low_input[3], 0);
  EXPECT_FLOAT_EQ(plugin->config.high_input[3], 1);
}

TEST_F(HistogramTest, SumFramesFollowsPlaybackAndRestartsOnAJump) {
  th.add_keyframe(0, "<HISTOGRAM SUM_FRAMES=\"1\" PLOT=\"1\"></HISTOGRAM>");
  const double grey[4] = {128, 128, 128, 255};
  auto input = solid_frame(4, 2, BC_RGBA8888, grey);
  const int bin = 128 * 257 + 6553;
  struct Step {
    int64 position;
    int direction;
    int summed;
  };
  // A frame is added when it directly follows the last one in the playing direction: position + 1
  // for direction 0 and position - 1 for direction 1. Going from 2 back to 1 while playing forward
  // starts again at 1, as does turning round on the same position or jumping from -1 to 5.
  const Step steps[] = {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {1, 0, 1}, {1, 1, 1}, {0, 1, 2},
                        {-1, 1, 3}, {5, 1, 1}};
  for (const Step& s : steps) {
    th.set_direction(s.direction);
    run(input.get(), s.position);
    EXPECT_EQ(plugin->frames_summed, s.summed) << s.position;
    // The frame has 4 x 2 equal pixels, so this bin grows by 8 per summed frame and stands at 24
    // after three. A restart that forgot to clear the bins would show up here even if
    // frames_summed were right.
    EXPECT_EQ(plugin->accum[HISTOGRAM_RED][bin], 8 * s.summed) << s.position;
  }
}

TEST_F(HistogramTest, OpenGLWithoutAnalysisReturnsTheFrameAsRead) {
  // Both the plot and the automatic levels are off, so nothing needs the pixels in memory. Gamma 2
  // is set on purpose: had the software curve run as well, the output would differ from the input.
  th.add_keyframe(0, value_levels(0, 1, 2, "AUTOMATIC=\"0\"").c_str());
  th.set_opengl(1);
  VFrame input(8, 4, BC_RGBA8888);
  fill_pattern(&input, 5);
  auto out = run(&input);
  EXPECT_EQ(th.opengl_runs(), 1);
  EXPECT_EQ(th.get_server()->frames_read_opengl.back(), 1);
  EXPECT_EQ(max_difference(out.get(), &input), 0);
  EXPECT_EQ(th.get_server()->render_gui_calls, 0);
}

TEST_F(HistogramTest, AlphaIsNeverChanged) {
  th.add_keyframe(0, "<HISTOGRAM PLOT=\"1\" AUTOMATIC=\"1\" GAMMA_3=\"3\" LOW_OUTPUT_0=\"0.5\">"
                     "</HISTOGRAM>");
  // Covers 8-bit, 16-bit and float models with alpha, in both RGB and YUV. Gamma, a raised output
  // level and the automatic analysis are all on, so the colours pass through counting and
  // levelling.
  for (int model : {BC_RGBA8888, BC_RGBA16161616, BC_YUVA8888, BC_YUVA16161616, BC_RGBA_FLOAT}) {
    VFrame input(13, 7, model);
    fill_pattern(&input, 9);
    auto out = run(&input);
    for (int y = 0; y < 7; y++)
      for (int x = 0; x < 13; x++) ASSERT_EQ(pixel(out.get(), x, y)[3], pixel(&input, x, y)[3]);
  }
}

// The same frames through one pool client and nine: the same pictures and
// the same histograms.  The frame is large enough for nine clients (one per
// 512 Ki pixels plus two at most).
TEST(HistogramClients, OneAndNineClientsAgree) {
  // 2048 * 1800 is 3686400 pixels, a little over seven times 524288, which gives 7 + 2 = 9
  // clients. A smaller frame would cap the pool below nine and fail the check on the client count.
  const int w = 2048, h = 1800;
  for (int model : {BC_RGBA8888, BC_YUV888, BC_RGB_FLOAT}) {
    VFrame input(w, h, model);
    fill_pattern(&input, 11);
    std::unique_ptr<VFrame> outs[2];
    std::vector<int64_t> hists[2];
    const int processors[2] = {1, 9};
    for (int i = 0; i < 2; i++) {
      TestHost th;
      th.set_processors(processors[i]);
      auto* plugin = static_cast<HistogramMain*>(th.create(new_plugin));
      th.add_keyframe(0, value_levels(0.1f, 0.9f, 1.7f, "AUTOMATIC=\"1\" PLOT=\"1\" SPLIT=\"1\"").c_str());
      th.set_input(&input);
      outs[i] = std::make_unique<VFrame>(w, h, model);
      ASSERT_EQ(th.process(outs[i].get(), 0), 0);
      ASSERT_EQ(plugin->engine->get_total_clients(), processors[i]);
      // The bins are copied out because the host and its plug-in are destroyed at the end of each
      // round, before the two results are compared.
      for (int c = 0; c < 4; c++)
        hists[i].insert(hists[i].end(), plugin->accum[c], plugin->accum[c] + HISTOGRAM_SLOTS);
    }
    EXPECT_EQ(max_difference(outs[0].get(), outs[1].get()), 0) << model;
    EXPECT_EQ(hists[0], hists[1]) << model;
  }
}

// One instance on three clients through frames whose counts land on few
// bins (8-bit pictures, float pictures of 8-bit codes, 8-bit YUV) and on
// any bin (float noise), in turns: each frame's histograms are those of a
// one-client instance that sees that frame alone, so that nothing counted
// into a client's bins for an earlier frame is left in them.
TEST(HistogramClients, EarlierFramesLeaveNothingInTheCounts) {
  const int w = 1024, h = 512;  // three clients: one per 512 Ki pixels plus two
  // Fills an 8-bit picture and converts it to float, so the float frame holds at most 256
  // different values per component and its counts land on few bins, unlike those of noise.
  auto codes = [&](uint32_t seed) {
    VFrame bytes(w, h, BC_RGBA8888);
    fill_pattern(&bytes, seed);
    auto frame = std::make_unique<VFrame>(w, h, BC_RGBA_FLOAT);
    frame->transfer_from(&bytes);
    return frame;
  };
  auto made = [&](int model, uint32_t seed, bool noise) {
    auto frame = std::make_unique<VFrame>(w, h, model);
    if (noise) fill_noise(frame.get(), seed);
    else fill_pattern(frame.get(), seed);
    return frame;
  };
  std::vector<std::unique_ptr<VFrame>> frames;
  // The order matters: frames that touch many bins come before frames that touch few, so counts
  // left over from a noise frame would appear in bins that the next frame does not use.
  frames.push_back(made(BC_RGBA_FLOAT, 3, true));
  frames.push_back(made(BC_RGBA8888, 4, false));
  frames.push_back(codes(5));
  frames.push_back(made(BC_RGBA_FLOAT, 6, true));
  frames.push_back(codes(7));
  frames.push_back(made(BC_YUV888, 8, false));
  frames.push_back(made(BC_RGBA8888, 9, true));
  const char* levels = "<HISTOGRAM PLOT=\"1\" GAMMA_3=\"1.4\" HIGH_INPUT_0=\"0.8\"></HISTOGRAM>";
  TestHost many;
  many.set_processors(3);
  auto* plugin = static_cast<HistogramMain*>(many.create(new_plugin));
  many.add_keyframe(0, levels);
  for (size_t f = 0; f < frames.size(); f++) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const VFrame* input = frames[f].get();
    VFrame out(w, h, input->get_color_model());
    many.set_input(input);
    // Positions go up in steps of two, so no frame directly follows the one before and each one
    // starts its count anew.
    ASSERT_EQ(many.process(&out, (int64)(2 * f)), 0);
    ASSERT_EQ(plugin->engine->get_total_clients(), 3);
    TestHost one;
    one.set_processors(1);
    auto* alone = static_cast<HistogramMain*>(one.create(new_plugin));
    one.add_keyframe(0, levels);
    one.set_input(input);
    VFrame alone_out(w, h, input->get_color_model());
    ASSERT_EQ(one.process(&alone_out, 0), 0);
    for (int c = 0; c < 4; c++)
      ASSERT_EQ(std::vector<int64_t>(plugin->accum[c], plugin->accum[c] + HISTOGRAM_SLOTS),
                std::vector<int64_t>(alone->accum[c], alone->accum[c] + HISTOGRAM_SLOTS))
          << "channel " << c;
  }
}

// With the plot on, the frame is counted and levelled in one pass, a
// stretch of rows at a time: the histograms must still be those of the
// frame as read (the count alone, on a plug-in of its own) and the frame
// that of the levels alone (the plot off), on frames of many stretches a
// client, in every model the passes treat apart and with the split view.
TEST(HistogramClients, OnePassCountsTheFrameAsReadAndLevelsItAsAlone) {
  // 640 * 500 is 320000 pixels, less than one full share of 524288, so two clients run although
  // the hosts offer eight processors.
  const int w = 640, h = 500;  // two clients: one per 512 Ki pixels plus two
  const char* levels = "LOW_INPUT_3=\"0.1\" HIGH_INPUT_3=\"0.9\" GAMMA_3=\"1.7\" HIGH_INPUT_1=\"0.8\"";
  for (int model : {BC_RGB888, BC_RGBA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT, BC_YUV888, BC_YUVA8888, BC_RGB161616}) {
    for (int split : {0, 1}) {
      SCOPED_TRACE(std::string(KT_CModels::name(model)) + (split ? ", split" : ""));
      VFrame input(w, h, model);
      fill_noise(&input, 21);
      std::unique_ptr<VFrame> outs[2];
      HistogramMain* plugins[2] = {nullptr, nullptr};
      // The hosts are declared outside the loop over plot because the plug-ins they created are
      // still read after it.
      TestHost hosts[2];
      // The same number serves as the PLOT attribute and as the index: entry 0 is levelled without
      // a count, entry 1 is counted and levelled in one pass.
      for (int plot = 0; plot < 2; plot++) {
        hosts[plot].set_processors(8);
        plugins[plot] = static_cast<HistogramMain*>(hosts[plot].create(new_plugin));
        char text[300];
        snprintf(text, sizeof(text), "<HISTOGRAM PLOT=\"%d\" SPLIT=\"%d\" %s></HISTOGRAM>", plot, split, levels);
        hosts[plot].add_keyframe(0, text);
        hosts[plot].set_input(&input);
        outs[plot] = std::make_unique<VFrame>(w, h, model);
        ASSERT_EQ(hosts[plot].process(outs[plot].get(), 0), 0);
      }
      ASSERT_EQ(plugins[1]->engine->get_total_clients(), 2);
      EXPECT_EQ(max_difference(outs[0].get(), outs[1].get()), 0);
      // Guards the comparison above, which would also succeed if neither run had levelled
      // anything.
      EXPECT_GT(max_difference(outs[1].get(), &input), 0);
      // The count alone of the input, on a pool of its own.
      HistogramMain alone(nullptr);
      alone.config.copy_from(plugins[1]->config);
      alone.tabulate_curve(alone.preview_lookup, 0, HISTOGRAM_TABLE);
      alone.calculate_histogram(&input, 1);
      for (int c = 0; c < 4; c++)
        ASSERT_EQ(std::vector<int64_t>(plugins[1]->accum[c], plugins[1]->accum[c] + HISTOGRAM_SLOTS),
                  std::vector<int64_t>(alone.accum[c], alone.accum[c] + HISTOGRAM_SLOTS))
            << "channel " << c;
    }
  }
}

// The clients take the rows of their own package's band first, then what
// is left of the others': a pool of fewer clients than packages (one
// client takes every band's rows while counting its first package) and
// one of many, on frames of several shares a band, must count and level
// as one client on one package does, counting apart, levelling apart and
// both in one pass.
TEST(HistogramClients, RowsTakenFromOtherBandsCountAndLevelAsOneBand) {
  // 257 is a prime number, so the rows cannot be divided evenly among 4, 6 or 7 packages, and the
  // bands differ in height.
  const int w = 300, h = 257;
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888, BC_RGB161616}) {
    SCOPED_TRACE(KT_CModels::name(model));
    VFrame input(w, h, model);
    fill_noise(&input, 5);
    HistogramMain plugin(nullptr);
    plugin.config.low_input[HISTOGRAM_VALUE] = 0.1f;
    plugin.config.gamma[HISTOGRAM_VALUE] = 1.6f;
    plugin.config.high_input[0] = 0.7f;
    // The engines below are driven directly instead of through the plug-in's own processing, so
    // the input pointer and both sets of tables must be in place before the first process_packages
    // call.
    plugin.input = &input;
    plugin.tabulate_curve(plugin.preview_lookup, 0, HISTOGRAM_TABLE);
    plugin.tabulate_curve(plugin.lookup, 1, -1);
    // Adds up the bins of the clients that counted in the last pass and skips the others. If no
    // client counted, the vector stays empty and cannot equal the reference, so a pass that did
    // nothing fails the test.
    auto histograms = [](HistogramEngine& engine) {
      std::vector<int64_t> all;
      for (int c = 0; c < engine.get_total_clients(); c++) {
        const HistogramUnit* unit = static_cast<HistogramUnit*>(engine.get_client(c));
        if (!unit->counted) continue;
        for (int i = 0; i < HISTOGRAM_MODES; i++) {
          if (all.empty()) all.assign((size_t)HISTOGRAM_MODES * HISTOGRAM_SLOTS, 0);
          for (int b = 0; b < HISTOGRAM_SLOTS; b++) all[(size_t)i * HISTOGRAM_SLOTS + b] += unit->accum[i][b];
        }
      }
      return all;
    };
    // One client on one package is the reference, since it has no other band to take rows from. As
    // the first argument of process_packages, 0 counts and leaves the frame alone, 1 levels the
    // frame in place, and 3 does both in one pass.
    HistogramEngine alone(&plugin, 1, 1);
    VFrame counted(w, h, model), levelled(w, h, model);
    counted.copy_from(&input);
    alone.process_packages(0, &counted, 1);
    // The counts are collected before the same engine is run again for levelling.
    const std::vector<int64_t> want = histograms(alone);
    levelled.copy_from(&input);
    alone.process_packages(1, &levelled, 0);
    ASSERT_GT(max_difference(&levelled, &input), 0);
    // One client on four packages has to finish every band itself, two on seven must each take
    // several, and six on six start with one band each.
    for (auto [clients, packages] : {std::pair{1, 4}, std::pair{2, 7}, std::pair{6, 6}}) {
      SCOPED_TRACE(std::to_string(clients) + " clients, " + std::to_string(packages) + " packages");
      HistogramEngine engine(&plugin, clients, packages);
      VFrame frame(w, h, model);
      frame.copy_from(&input);
      engine.process_packages(0, &frame, 1);
      EXPECT_EQ(histograms(engine), want);
      EXPECT_EQ(max_difference(&frame, &input), 0);
      // The frame still equals the input here, as the check above shows, so it can be levelled
      // without being copied again.
      engine.process_packages(1, &frame, 0);
      EXPECT_EQ(max_difference(&frame, &levelled), 0);
      // Levelling has changed the frame in place. Without a new copy the combined pass would count
      // levelled pixels and level them a second time.
      frame.copy_from(&input);
      engine.process_packages(3, &frame, 1);
      EXPECT_EQ(histograms(engine), want);
      EXPECT_EQ(max_difference(&frame, &levelled), 0);
    }
  }
}

TEST_F(HistogramTest, NoProcessorsStillGiveOneClient) {
  // Replaces the instance from SetUp with one created under a processor count of 0. The pool must
  // still have a client, or the frame would come out unlevelled instead of with 127 for 64.
  make(0);
  th.add_keyframe(0, value_levels(0, 1, 2).c_str());
  auto out = run(row_of({64}).get());
  EXPECT_EQ(plugin->engine->get_total_clients(), 1);
  EXPECT_EQ(pixel(out.get(), 0, 0)[0], 127);
}

TEST_F(HistogramTest, TablesFollowTheColourModel) {
  // The same configuration on an 8-bit and then a 16-bit frame: the second
  // frame needs tables of 65536 entries although nothing changed.
  th.add_keyframe(0, value_levels(0, 1, 2).c_str());
  run(row_of({64}).get());
  VFrame wide(1, 1, BC_RGB161616);
  // 16448 is 64 * 257, the same level as in the 8-bit frame, but as an index it lies far beyond a
  // table of 256 entries. The expected result is 32831.
  const double v[3] = {16448, 16448, 16448};
  set_pixel(&wide, 0, 0, v);
  auto out = run(&wide);
  EXPECT_EQ(pixel(out.get(), 0, 0)[0], (int)(std::sqrt((float)16448 / 65535) * 65535));
}

// -- the window --------------------------------------------------------------------------

// The classic window is the one shown while the legacy switch is set.
class HistogramWindowTest : public HistogramTest {
 protected:
  void SetUp() override {
    // The switch is set before the base SetUp creates the plug-in, and TearDown removes it again
    // so that it does not reach other tests in the same process.
    setenv("NRV_HISTOGRAM_LEGACY_WINDOW", "1", 1);
    HistogramTest::SetUp();
  }
  void TearDown() override { unsetenv("NRV_HISTOGRAM_LEGACY_WINDOW"); }
  HistogramWindow* open() { return window = static_cast<HistogramWindow*>(th.open_window()); }
  // Counts the configuration changes sent to the server. Tests use it to tell edits that belong in
  // a keyframe from changes of the view alone.
  int changes() { return th.get_server()->configure_changes; }
  HistogramWindow* window = nullptr;
};

TEST_F(HistogramWindowTest, MarkersStandAtTheirLevels) {
  open();
  const int x0 = window->canvas->get_x(), cw = window->canvas_w;
  HistogramCarrot* gamma = window->carrots[CARROT_GAMMA];
  const int mw = gamma->get_w();
  // The canvas spans levels -0.1 to 1.1, a width of 1.2, so level 0 stands a twelfth of the way
  // along. Half the marker's width is taken off because get_x is its left edge while its middle
  // marks the level.
  auto level_x = [&](double v) { return (int)((v + 0.1) * cw / 1.2 + x0 - mw / 2); };
  struct Case {
    float low, high, gamma;
    double gamma_level;  // where the gamma marker stands, as a level
  };
  // The gamma marker moves between the two input markers: gamma 1 stands half-way, 10 on the low
  // marker and 0.1 on the high one. In the last case half-way between 0.2 and 0.6 is 0.4.
  const Case cases[] = {{0, 1, 1, 0.5}, {0, 1, 10, 0}, {0, 1, 0.1f, 1}, {0.2f, 0.6f, 1, 0.4}};
  for (const Case& c : cases) {
    plugin->config.low_input[3] = c.low;
    plugin->config.high_input[3] = c.high;
    plugin->config.gamma[3] = c.gamma;
    // The levels were written straight into the config, so the markers do not move until update
    // places them.
    window->update(0, 1, 0, 0);
    EXPECT_EQ(window->carrots[CARROT_LOW_INPUT]->get_x(), level_x(c.low));
    EXPECT_EQ(window->carrots[CARROT_HIGH_INPUT]->get_x(), level_x(c.high));
    EXPECT_NEAR(gamma->get_x(), level_x(c.gamma_level), 1) << c.gamma;
  }
}

TEST_F(HistogramWindowTest, DraggingMarkersSetsLevels) {
  open();
  HistogramCarrot* low = window->carrots[CARROT_LOW_INPUT];
  // These are the marker's left-edge positions for the two ends of the canvas, levels -0.1 and
  // 1.1.
  const int lo = window->canvas->get_x() - low->get_w() / 2;
  const int hi = lo + window->canvas_w;
  ASSERT_EQ(low->user_press(3, 3), 1);
  EXPECT_EQ(window->get_deactivations(), 1);
  EXPECT_EQ(low->get_value(), &plugin->config.low_input[3]);
  // Dragged far left: held to the canvas's start, level -0.1.
  low->user_motion(3 - 10000, 3);
  EXPECT_NEAR(low->get_x(), lo, 1);  // placed again from the level, truncated
  EXPECT_FLOAT_EQ(plugin->config.low_input[3], -0.1f);
  // Half-way along the canvas: level 0.5.
  low->user_motion(3 + (hi - lo) / 2, 3);
  // One pixel is worth 1.2 / (hi - lo) in level, so the tolerance is two pixels.
  EXPECT_NEAR(plugin->config.low_input[3], 0.5, 2 * 1.2 / (hi - lo));
  low->user_release(0, 0);
  EXPECT_EQ(low->dragging, 0);
  // Each of the two motions sent a change; the press and the release sent none.
  EXPECT_EQ(changes(), 2);
}

TEST_F(HistogramWindowTest, GammaStaysWhenTheInputMarkersMeet) {
  plugin->config.low_input[3] = plugin->config.high_input[3] = 0.5f;
  open();
  HistogramCarrot* gamma = window->carrots[CARROT_GAMMA];
  ASSERT_EQ(gamma->user_press(2, 2), 1);
  gamma->user_motion(40, 2);
  // With both input markers at 0.5 there is no distance to measure gamma against, so the value
  // stays at 1. The marker itself still follows the pointer by 40 - 2 = 38 pixels.
  EXPECT_FLOAT_EQ(plugin->config.gamma[3], 1.0f);
  EXPECT_EQ(gamma->get_x(), gamma->start_x + 38);
  // With the markers apart, dragging right lowers gamma.
  gamma->user_release(40, 2);
  plugin->config.low_input[3] = 0;
  plugin->config.high_input[3] = 1;
  // Places the markers for the levels just written, so that the next drag starts with some
  // distance between them.
  window->update(0, 1, 0, 0);
  ASSERT_EQ(gamma->user_press(2, 2), 1);
  gamma->user_motion(12, 2);
  EXPECT_LT(plugin->config.gamma[3], 1.0f);
}

TEST_F(HistogramWindowTest, ArrowKeysStepOnlyThePressedMarkersValue) {
  open();
  // No marker pressed yet: the keys go to the context help.
  EXPECT_EQ(window->user_key(KT_KEY_UP), 0);
  EXPECT_EQ(window->get_context_help_checks(), 1);
  EXPECT_FLOAT_EQ(plugin->config.low_input[3], 0);
  // A right-button press takes nothing.
  EXPECT_EQ(window->carrots[CARROT_LOW_INPUT]->user_press(2, 2, 3), 0);
  EXPECT_EQ(window->active_value, nullptr);

  ASSERT_EQ(window->carrots[CARROT_LOW_INPUT]->user_press(2, 2), 1);
  // Releasing the button ends the drag but keeps the marker's value active, which is why the arrow
  // keys below still work on it.
  window->carrots[CARROT_LOW_INPUT]->user_release(2, 2);
  EXPECT_EQ(window->user_key(KT_KEY_UP), 1);
  EXPECT_EQ(window->user_key(KT_KEY_RIGHT), 1);
  EXPECT_EQ(window->user_key(KT_KEY_LEFT), 1);
  // Up and right each add 0.001 and left takes one step away, which leaves a single step.
  EXPECT_FLOAT_EQ(plugin->config.low_input[3], 0.001f);
  ASSERT_EQ(window->carrots[CARROT_GAMMA]->user_press(2, 2), 1);
  window->carrots[CARROT_GAMMA]->user_release(2, 2);
  EXPECT_EQ(window->user_key(KT_KEY_UP), 1);
  // For gamma the keys run the other way: up lowers the value and down raises it, from 0.999 to
  // 1.001 in two steps.
  EXPECT_FLOAT_EQ(plugin->config.gamma[3], 0.999f);
  EXPECT_EQ(window->user_key(KT_KEY_DOWN), 1);
  EXPECT_EQ(window->user_key(KT_KEY_DOWN), 1);
  EXPECT_FLOAT_EQ(plugin->config.gamma[3], 1.001f);
  // Choosing a channel lets go of the marker.
  static_cast<KT_Toggle*>(window->mode_r)->user_set(1);
  EXPECT_EQ(window->active_value, nullptr);
  EXPECT_EQ(window->user_key(KT_KEY_UP), 0);
}

TEST_F(HistogramWindowTest, EmptyHistogramDrawsBlackWithTheCurveAndTwoRedLines) {
  open();
  window->update_canvas();
  const int cw = window->canvas_w, ch = window->canvas_h;
  std::vector<KT_DrawOp> boxes = window->canvas->get_drawing(KT_DrawOp::BOX);
  ASSERT_FALSE(boxes.empty());
  int white = 0, red = 0, other = 0;
  for (const KT_DrawOp& op : window->canvas->get_drawing(KT_DrawOp::LINE)) {
    if (op.color == 0xffffff && op.line_width == 2) white++;
    else if (op.color == 0xff0000 && op.x1 == op.x2 && op.y1 == 0 && op.y2 == ch) red++;
    else other++;
  }
  // The curve is drawn as segments between neighbouring columns, one fewer than there are columns.
  EXPECT_EQ(white, cw - 1);
  EXPECT_EQ(red, 2);
  EXPECT_EQ(other, 0);
  for (const KT_DrawOp& op : boxes) EXPECT_EQ(op.color, 0x000000);
  EXPECT_EQ(window->canvas->get_pixel(1, 1), 0x000000);
  // This column is level 0, at 0.1 / 1.2 of the width. Half-way up, the red line is not hidden by
  // the curve, which is at the bottom there.
  EXPECT_EQ(window->canvas->get_pixel((int)(cw * 0.1 / 1.2), ch / 2), 0xff0000);
}

TEST_F(HistogramWindowTest, ASingleCountFillsItsColumnLinearly) {
  open();
  // The highest count is 1 and its logarithm is 0, so a purely logarithmic scale would divide by
  // zero. The column has to be drawn linearly and, being the highest, fills the full height.
  plugin->config.log_slider = 1;  // all logarithmic, which has no range here
  plugin->accum[3][40000] = 1;
  window->update_canvas();
  const int column = (int)((int64)40000 * window->canvas_w / HISTOGRAM_SLOTS);
  // The white curve crosses the grey column, so the pixels of both colours together make up the
  // full height.
  EXPECT_EQ(window->canvas->count_in_column(column, 0xafafaf) +
                window->canvas->count_in_column(column, 0xffffff),
            window->canvas_h);
  EXPECT_EQ(window->canvas->count_in_column(column + 2, 0xafafaf), 0);
}

TEST_F(HistogramWindowTest, TypedNumbersStayUntilTheNextBoundaries) {
  open();
  HistogramText* low = window->texts[CARROT_LOW_INPUT];
  low->user_type("5");
  // A typed number goes into the config as it is, even outside the range; boundaries brings it
  // back to 1.1 later. Text that is not a finite number changes nothing and sends nothing, so one
  // change is counted in all.
  EXPECT_FLOAT_EQ(plugin->config.low_input[3], 5);
  for (const char* text : {"nan", "inf", "-inf", "x"}) {
    low->user_type(text);
    EXPECT_FLOAT_EQ(plugin->config.low_input[3], 5) << text;
  }
  EXPECT_EQ(changes(), 1);
  plugin->config.boundaries();
  EXPECT_FLOAT_EQ(plugin->config.low_input[3], 1.1f);
}

TEST_F(HistogramWindowTest, ChoosingAChannelShowsItWithoutAKeyframe) {
  plugin->config.low_output[2] = 0.25f;
  open();
  static_cast<KT_Toggle*>(window->mode_b)->user_set(1);
  EXPECT_EQ(plugin->mode, HISTOGRAM_BLUE);
  EXPECT_EQ(changes(), 0);
  EXPECT_EQ(window->mode_v->get_value(), 0);
  EXPECT_STREQ(window->texts[CARROT_LOW_OUTPUT]->get_text(), "0.250");
  const int last = window->output->get_w() - 1;
  // The strip runs from black to the chosen colour as x * 255 / width, so its last column stays
  // just below 255. Blue is the lowest byte of the colour, so the pixel equals that number
  // directly.
  EXPECT_EQ(window->output->get_pixel(last, 1), (int)((int64)last * 255 / (last + 1)));
  EXPECT_EQ(window->output->get_pixel(0, 1), 0);
  // The parade toggles change the view only.
  window->parade_on->user_set(1);
  EXPECT_EQ(plugin->parade, 1);
  EXPECT_EQ(window->parade_off->get_value(), 0);
  EXPECT_EQ(changes(), 0);
  EXPECT_STREQ(window->parade_on->get_tooltip(), "RGB Parade on");
}

TEST_F(HistogramWindowTest, KeyframeChangesReachTheWindow) {
  open();
  // Adding the keyframe does not touch the window. The new level appears when update_gui loads the
  // configuration and redraws under the window lock.
  th.add_keyframe(0, value_levels(0.25f, 1, 1).c_str());
  plugin->update_gui();
  EXPECT_STREQ(window->get_last_lock_title(), "HistogramMain::update_gui");
  EXPECT_STREQ(window->texts[CARROT_LOW_INPUT]->get_text(), "0.250");
  const int changes_before = changes();
  plugin->update_gui();  // no change: nothing sent
  EXPECT_EQ(changes(), changes_before);
}

TEST_F(HistogramWindowTest, ResetKeepsAutomaticAndThreshold) {
  plugin->config.automatic = 1;
  plugin->config.threshold = 0.5f;
  plugin->config.gamma[1] = 3;
  plugin->config.log_slider = 0.1f;
  open();
  // One click sends one change. Levels and the log slider return to their defaults, gamma 1 and
  // slider 0.5, while the automatic switch and its threshold are left alone.
  static_cast<KT_Button*>(window->reset)->user_click();
  EXPECT_EQ(plugin->config.automatic, 1);
  EXPECT_FLOAT_EQ(plugin->config.threshold, 0.5f);
  EXPECT_FLOAT_EQ(plugin->config.gamma[1], 1);
  EXPECT_FLOAT_EQ(plugin->config.log_slider, 0.5f);
  EXPECT_EQ(changes(), 1);
}

TEST_F(HistogramWindowTest, ResizingGrowsTheCanvasAndKeepsTheSize) {
  open();
  const int cw = window->canvas_w, ch = window->canvas_h;
  const int text_x = window->texts[CARROT_HIGH_INPUT]->get_x();
  const int split_y = window->split->get_y();
  // The canvas takes up all the extra room: widgets at its right edge move by the 100 pixels of
  // width and those below it by the 50 of height. The new size is also stored in the plug-in, from
  // 440 x 500 to 540 x 550.
  window->user_resize(window->get_w() + 100, window->get_h() + 50);
  EXPECT_EQ(window->canvas_w, cw + 100);
  EXPECT_EQ(window->canvas_h, ch + 50);
  EXPECT_EQ(window->canvas->get_w(), cw + 100);
  EXPECT_EQ(window->texts[CARROT_HIGH_INPUT]->get_x(), text_x + 100);
  EXPECT_EQ(window->split->get_y(), split_y + 50);
  EXPECT_EQ(plugin->w, 540);
  EXPECT_EQ(plugin->h, 550);
}

TEST_F(HistogramWindowTest, StoredSizesAreHeldToWhatAWindowCanBe) {
  struct Case {
    const char* w;
    const char* h;
    int expected_w, expected_h;
  };
  // Sizes of zero or less fall back to 440 x 500, and a huge width is cut to 16384 while the
  // usable 600 beside it is kept.
  for (Case c : {Case{"-5", "0", 440, 500}, Case{"2000000000", "600", 16384, 600}}) {
    th.read_defaults((std::string("<HISTOGRAM W=\"") + c.w + "\" H=\"" + c.h + "\"></HISTOGRAM>").c_str());
    open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->get_w(), c.expected_w) << c.w;
    EXPECT_EQ(window->get_h(), c.expected_h) << c.h;
    // The window is closed in each round so that the next open builds a new one from the sizes
    // just read.
    th.close_window();
  }
}

// The render side hands itself over; the window's own instance copies the
// levels and histograms and redraws under the window lock.
TEST(HistogramRenderGui, TheWindowInstanceTakesTheAnalysis) {
  setenv("NRV_HISTOGRAM_LEGACY_WINDOW", "1", 1);
  // A destructor removes the switch even when a failed ASSERT returns early. It is declared before
  // the host and so runs after the host is gone, leaving the switch set for the window's whole
  // life.
  struct Unset {
    ~Unset() { unsetenv("NRV_HISTOGRAM_LEGACY_WINDOW"); }
  } unset;
  TestHost th;
  auto* render = static_cast<HistogramMain*>(th.create(new_plugin));
  // A second instance that belongs to the window. It does not process the frame itself, so any
  // levels and counts found in it must have come from the rendering instance.
  auto* gui = static_cast<HistogramMain*>(th.create_gui_client(new_plugin));
  th.add_keyframe(0, "<HISTOGRAM AUTOMATIC=\"1\" PLOT=\"1\"></HISTOGRAM>");
  auto* window = static_cast<HistogramWindow*>(th.open_window());
  ASSERT_NE(window, nullptr);
  const double grey[4] = {128, 64, 32, 255};
  auto input = solid_frame(4, 4, BC_RGBA8888, grey);
  th.set_input(input.get());
  VFrame out(4, 4, BC_RGBA8888);
  th.process(&out, 0);
  ASSERT_EQ(th.get_server()->render_gui_pointers.back(), render);
  EXPECT_STREQ(window->get_last_lock_title(), "HistogramMain::render_gui 2");
  for (int c = 0; c < 4; c++) {
    EXPECT_EQ(gui->config.low_input[c], render->config.low_input[c]);
    EXPECT_EQ(std::vector<int64_t>(gui->accum[c], gui->accum[c] + HISTOGRAM_SLOTS),
              std::vector<int64_t>(render->accum[c], render->accum[c] + HISTOGRAM_SLOTS));
  }
  // All 16 pixels of the 4 x 4 frame have red 128, so they sit together in bin 39449. This shows
  // that the two equal histograms above are not just both empty.
  EXPECT_EQ(gui->accum[0][128 * 257 + 6553], 16);
}

}  // namespace
