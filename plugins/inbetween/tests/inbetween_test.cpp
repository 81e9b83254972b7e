// Inbetween: keyframes, timing, the cross-fade, the grid and its search, the
// overlay, the engines and the window.
#include "inbetween.h"
#include "interpolatewindow.h"
#include "keyframe.h"
#include "opticflow.h"
#include "testhost.h"
#include "testsupport.h"
#include "theme.h"
#include "units.h"
#include "vframe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

// The plugin's factory, which TestHost calls to make the instance under test.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// The input frames of a test: frame i a solid grey 10 × i + 5 (alpha
// 200; from frame 25 on, 10 × (i − 25) + 5), so that every output names
// the frames it came from.
std::unique_ptr<VFrame> grey(int i, int model = BC_RGBA8888, int w = 32, int h = 24) {
  // The level starts again after 25 frames, so it stays within 5..245 and fits 8 bits. Frames 25
  // apart look alike: frame 3 and frame 28 are both 35.
  const double level = 10.0 * (i % 25) + 5;
  const double v = KT_CModels::is_float(model) ? level / 255 : level;
  const double a = KT_CModels::is_float(model) ? 200.0 / 255 : 200;
  const double values[4] = {v, v, v, a};
  return solid_frame(w, h, model, values);
}

// A host with the plugin and a row of grey inputs, input i at position i. The host is handed plain
// pointers to the frames, so inputs has to keep them alive as long as anything is rendered.
struct Fixture {
  TestHost host;
  Inbetween* plugin;
  std::vector<std::unique_ptr<VFrame>> inputs;
  explicit Fixture(double project_rate, const char* keyframe = nullptr, int frames = 40,
                   int model = BC_RGBA8888) {
    plugin = static_cast<Inbetween*>(host.create(new_plugin));
    host.set_frame_rate(project_rate);
    host.set_processors(1);
    for (int i = 0; i < frames; i++) {
      // The vector holds pointers, so growing it does not move the frames the host already knows.
      inputs.push_back(grey(i, model));
      host.set_input_at(i, inputs.back().get());
    }
    // Without a keyframe text the test adds its own keyframes afterwards.
    if (keyframe) host.set_default_keyframe(keyframe);
  }
  // The output has the size that grey uses by default, 32 x 24.
  std::unique_ptr<VFrame> render(int64 position, int model = BC_RGBA8888) {
    auto out = std::make_unique<VFrame>(32, 24, model);
    host.process(out.get(), position);
    return out;
  }
  // The positions the plugin has read from the source so far; clear it to see what a single render
  // reads.
  std::vector<int64>& reads() { return host.get_server()->frames_read; }
};

double pixel(const VFrame* f, int x = 0, int y = 0, int component = 0) {
  double v[4];
  get_pixel(f, x, y, v);
  return v[component];
}

// The cross-fade of two solid greys as the 8-bit rule has it.
int fade8(int prev, int next, float w) {
  // The weight is truncated to a whole number of 255ths before it is used. For 25 and 35 at 0.5, c
  // is 127 and the result (25 * 127 + 35 * 128) / 255 = 30.
  const int c = (int)(255 * w);
  return (prev * c + next * (255 - c)) / 255;
}

// The plain cross-fade without overlay, so that output pixels can be compared with exact greys.
const char* flat = "<INBETWEEN INPUT_RATE=\"25\" OPTIC_FLOW=\"0\" DRAW_VECTORS=\"0\"></INBETWEEN>";

}  // namespace

// -- frame rates -----------------------------------------------------------------------------

TEST(FrameRates, StandardRatesAreSnappedExactly) {
  struct Case {
    double in, out;
  } cases[] = {
      {29.97, 30000.0 / 1001}, {29.9705, 30000.0 / 1001}, {23.976, 24000.0 / 1001}, {59.94, 60000.0 / 1001},
      {25.0004, 25},           {24.9991, 25},             {25.002, 25.002},         {17.5, 17.5},
  };
  // Compared exactly: a snapped rate has to be the very quotient, not something near it. 24.9991
  // is 0.0009 from 25 and snaps, while 25.002 is 0.002 away and stays.
  for (const Case& c : cases) EXPECT_EQ(Units::fix_framerate(c.in), c.out) << c.in;
  // NaN is unequal to itself, so it needs isnan instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(Units::fix_framerate(NAN)));
  EXPECT_EQ(Units::fix_framerate(INFINITY), INFINITY);

  struct Text {
    const char* text;
    double rate;
  } texts[] = {{"29.97", 30000.0 / 1001}, {" 25", 25}, {"12.5fps", 12.5}, {"abc", 0}, {"", 0}, {"-3", -3}};
  // Leading blanks and trailing text are ignored, and text without a number gives 0. A negative
  // rate passes through here; turning it down is left to usable_rate.
  for (const Text& t : texts) EXPECT_EQ(Units::atoframerate(t.text), t.rate) << t.text;
  EXPECT_EQ(Units::atoframerate(nullptr), 0);
}

TEST(FrameRates, TheThemeListsTheStandardRates) {
  const auto& rates = KT_Theme::get_default()->frame_rates;
  std::vector<std::string> texts;
  for (auto* item : rates) texts.push_back(item->get_text());
  // Looks for the standard rates by their text and allows the list to hold others too.
  for (const char* want : {"23.976", "24", "25", "29.97", "30", "50", "59.94", "60"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;
}

// -- keyframes ---------------------------------------------------------------------------------

TEST(InbetweenKeyframes, SavedTextReadsBackAndEndsWithANewline) {
  TestHost host;
  auto* plugin = static_cast<Inbetween*>(host.create(new_plugin));
  // All six values differ from the defaults, so a field that is not written or not read shows up
  // as its default in the copy.
  plugin->config.input_rate = 12.5;
  plugin->config.use_keyframes = 1;
  plugin->config.optic_flow = 0;
  plugin->config.draw_vectors = 0;
  plugin->config.search_radius = 40;
  plugin->config.macroblock_size = 24;
  KeyFrame keyframe;
  plugin->save_data(&keyframe);
  const std::string text = keyframe.get_data();
  // rfind with start 0 can match at the very beginning only, which makes this a test of how the
  // text starts.
  EXPECT_EQ(text.rfind("<INBETWEEN ", 0), 0u) << text;
  // The closing tag has 12 characters, the newline is the 13th.
  EXPECT_EQ(text.substr(text.size() - 13), "</INBETWEEN>\n") << text;

  // A second host gives a plugin with default settings, so what it holds afterwards came from the
  // keyframe.
  TestHost other;
  auto* copy = static_cast<Inbetween*>(other.create(new_plugin));
  copy->read_data(&keyframe);
  EXPECT_EQ(copy->config.input_rate, 12.5);
  EXPECT_EQ(copy->config.use_keyframes, 1);
  EXPECT_EQ(copy->config.optic_flow, 0);
  EXPECT_EQ(copy->config.draw_vectors, 0);
  EXPECT_EQ(copy->config.search_radius, 40);
  EXPECT_EQ(copy->config.macroblock_size, 24);
  EXPECT_TRUE(copy->config.equivalent(plugin->config));
}

TEST(InbetweenKeyframes, ValuesAreNormalisedAndHeldWhenRead) {
  struct Case {
    const char* attributes;
    double rate;
    int radius, size;
  } cases[] = {
      {"INPUT_RATE=\"29.97\"", 30000.0 / 1001, 16, 16},
      {"INPUT_RATE=\"0\"", 50, 16, 16},  // refused: the rate before stands
      {"INPUT_RATE=\"-25\"", 50, 16, 16},
      {"INPUT_RATE=\"inf\"", 50, 16, 16},
      {"INPUT_RATE=\"nan\"", 50, 16, 16},
      {"INPUT_RATE=\"1e400\"", 50, 16, 16},
      {"MACROBLOCK_SIZE=\"0\" SEARCH_RADIUS=\"0\"", 50, 4, 8},
      {"MACROBLOCK_SIZE=\"-16\" SEARCH_RADIUS=\"-3\"", 50, 4, 8},
      {"MACROBLOCK_SIZE=\"100000\" SEARCH_RADIUS=\"1e30\"", 50, 256, 256},
      {"MACROBLOCK_SIZE=\"32\" SEARCH_RADIUS=\"300\"", 50, 256, 32},
  };
  // A fresh plugin for each case: refused values leave the old ones standing, so one case would
  // otherwise colour the next.
  for (const Case& c : cases) {
    TestHost host;
    auto* plugin = static_cast<Inbetween*>(host.create(new_plugin));
    // 50 is not the default rate. A refused rate can thus be told from one reset to the default.
    plugin->config.input_rate = 50;
    KeyFrame keyframe;
    // Holds just the attributes under test; radius and size missing from it keep their default of
    // 16.
    keyframe.set_data((std::string("<INBETWEEN ") + c.attributes + "></INBETWEEN>").c_str());
    plugin->read_data(&keyframe);
    EXPECT_EQ(plugin->config.input_rate, c.rate) << c.attributes;
    EXPECT_EQ(plugin->config.search_radius, c.radius) << c.attributes;
    EXPECT_EQ(plugin->config.macroblock_size, c.size) << c.attributes;
  }
}

TEST(InbetweenKeyframes, RatesWithinAThousandthAreEquivalent) {
  InbetweenConfig a, b;
  // One value on either side of the tolerance of 0.001, both far enough from it that rounding in
  // the sum does not decide.
  b.input_rate = a.input_rate + 0.0009;
  EXPECT_TRUE(a.equivalent(b));
  b.input_rate = a.input_rate + 0.0011;
  EXPECT_FALSE(a.equivalent(b));
  // Makes the rates equal again, so that the block size alone accounts for the difference.
  b.copy_from(a);
  b.macroblock_size = 32;
  EXPECT_FALSE(a.equivalent(b));
}

// -- timing --------------------------------------------------------------------------------------

TEST(InbetweenTiming, TwentyFiveInFiftyCopiesAndHalves) {
  // Input i lies on output 2i. Output 4 is therefore input 2 itself, grey 25, and output 5 lies
  // midway between input 2 (output 4) and input 3 (output 6).
  Fixture f(50, flat);
  auto out4 = f.render(4);
  EXPECT_EQ(pixel(out4.get()), 25);  // input 2
  EXPECT_EQ(pixel(out4.get(), 0, 0, 3), 200);
  auto out5 = f.render(5);
  EXPECT_FLOAT_EQ(f.plugin->prev_weight, 0.5f);
  EXPECT_EQ(f.plugin->prev_position, 2);
  EXPECT_EQ(f.plugin->next_position, 3);
  // Greys 25 and 35 with c = 127 give 30.
  EXPECT_EQ(pixel(out5.get()), fade8(25, 35, 0.5f));
  EXPECT_EQ(pixel(out5.get(), 0, 0, 3), 200);  // alpha faded too: 200 both sides
}

TEST(InbetweenTiming, KeyframePositionsTruncateAfterTheProductAndQuotient) {
  // 9 × r / r is just below 9 at r = 30000/1001: the later frame lands on
  // output frame 8.
  const double r = 30000.0 / 1001;
  // Checks the premise first: should the arithmetic not fall below 9, the rest of the test would
  // prove nothing.
  ASSERT_EQ((int64_t)(9 * r / r), 8);
  Fixture f(r);
  f.host.add_keyframe(0, "<INBETWEEN USE_KEYFRAMES=\"1\" OPTIC_FLOW=\"0\" DRAW_VECTORS=\"0\"></INBETWEEN>");
  f.host.add_keyframe(9, "<INBETWEEN USE_KEYFRAMES=\"1\" OPTIC_FLOW=\"0\" DRAW_VECTORS=\"0\"></INBETWEEN>");
  // Output 8 is where the later keyframe lands after truncation, so the earlier frame has no
  // weight left.
  auto out = f.render(8);
  EXPECT_FLOAT_EQ(f.plugin->prev_weight, 0.0f);
  EXPECT_EQ(pixel(out.get()), 95);  // all of input 9
}

TEST(InbetweenTiming, KeyframesAsInputWeighByPlace) {
  Fixture f(25);
  const char* k = "<INBETWEEN USE_KEYFRAMES=\"1\" OPTIC_FLOW=\"0\" DRAW_VECTORS=\"0\"></INBETWEEN>";
  f.host.add_keyframe(0, k);
  f.host.add_keyframe(10, k);
  // Output 5 is halfway from 0 to 10. Output 3, rendered below, is 3/10 of the way, which leaves
  // the earlier frame 0.7.
  auto out = f.render(5);
  EXPECT_FLOAT_EQ(f.plugin->prev_weight, 0.5f);
  EXPECT_EQ(f.plugin->prev_position, 0);
  EXPECT_EQ(f.plugin->next_position, 10);
  EXPECT_EQ(pixel(out.get()), fade8(5, 105, 0.5f));
  auto out3 = f.render(3);
  EXPECT_FLOAT_EQ(f.plugin->prev_weight, 0.7f);
  // The weight 0.7 becomes c = 178, so the result is (5 * 178 + 105 * 77) / 255 = 35.
  EXPECT_EQ(pixel(out3.get()), fade8(5, 105, 0.7f));
}

TEST(InbetweenTiming, ASingleKeyframeSpansToTheStartOrTheEnd) {
  struct Case {
    int64 position;
    int64 first, second;
    float weight;
  } cases[] = {
      {5, 0, 10, 0.5f},                  // between the start and the keyframe
      {20, 10, 29, 1 - 10.0f / 19},      // between the keyframe and the end
  };
  // The length of 30 makes 29 the last frame. Position 20 has 9 of the 19 frames from 10 to 29
  // still ahead, so the earlier input weighs 9/19.
  for (const Case& c : cases) {
    Fixture f(25);
    f.host.set_source_start(0);
    f.host.set_total_len(30);
    const char* k = "<INBETWEEN USE_KEYFRAMES=\"1\" OPTIC_FLOW=\"0\" DRAW_VECTORS=\"0\"></INBETWEEN>";
    f.host.set_default_keyframe(k);  // the effect's start
    // The one keyframe in the timeline; the frame missing on the other side has to come from the
    // start or the end of the effect.
    f.host.add_keyframe(10, k);
    f.render(c.position);
    EXPECT_EQ(f.plugin->prev_position, c.first) << c.position;
    EXPECT_EQ(f.plugin->next_position, c.second) << c.position;
    EXPECT_FLOAT_EQ(f.plugin->prev_weight, c.weight) << c.position;
  }
}

TEST(InbetweenTiming, ReversePlaybackShiftsTheOutputDownAndTheInputsUp) {
  Fixture f(50, flat);
  f.host.set_direction(1);
  // Output 5 is taken as 4 (= a): the earlier input read one higher, 3.
  auto out = f.render(5);
  EXPECT_EQ(f.plugin->prev_position, 3);
  EXPECT_EQ(f.plugin->next_position, 4);
  // Grey 35 is input 3 at full weight, since output 4 coincides with the earlier input.
  EXPECT_EQ(pixel(out.get()), 35);
  // Output 6 taken as 5, before a = 6 of inputs 3 and 4: all of the
  // earlier input, read one higher (4).
  auto out6 = f.render(6);
  EXPECT_FLOAT_EQ(f.plugin->prev_weight, 1.0f);
  EXPECT_EQ(f.plugin->prev_position, 4);
  EXPECT_EQ(pixel(out6.get()), 45);
}

TEST(InbetweenTiming, BothInputsOnOneOutputFrameReadTheSource) {
  // 100 fps input in a 25 fps project: inputs 4p and 4p + 1 both land on
  // output p, which is input 4p read at 100 fps.
  Fixture f(25, "<INBETWEEN INPUT_RATE=\"100\" OPTIC_FLOW=\"0\" DRAW_VECTORS=\"0\"></INBETWEEN>");
  auto out = f.render(3);
  // Guards the call of back() below, which has no meaning on an empty list.
  ASSERT_FALSE(f.reads().empty());
  // Output 3 at 25 fps is position 3 * 4 = 12 at 100 fps, and input 12 has the grey 10 * 12 + 5 =
  // 125.
  EXPECT_EQ(f.reads().back(), 12);
  EXPECT_EQ(pixel(out.get()), 125);
}

TEST(InbetweenTiming, AFrameReadOnceIsKeptWhenThePairMovesOn) {
  Fixture f(50, flat);
  f.render(5);  // inputs 2 and 3
  // Drops what the first render read, so the list holds the reads of the next one alone.
  f.reads().clear();
  f.render(7);  // inputs 3 and 4: only 4 is read
  // Input 3 was the later frame of the first pair and is the earlier one of the second; it has to
  // change places without being read again.
  EXPECT_EQ(f.reads(), std::vector<int64>{4});
  f.reads().clear();
  f.render(7);
  // The same output again finds both inputs held.
  EXPECT_TRUE(f.reads().empty());
}

// -- cross-fade --------------------------------------------------------------------------------------

TEST(InbetweenCrossfade, EveryModelFadesEveryComponent) {
  // 10 fps input in a 100 fps project: output 3 lies 3/10 past input 0,
  // weight 0.7 of input 0.
  const float w = 0.7f;
  // Covers 8-bit, 16-bit and float, RGB and YUV, with and without alpha; the alpha component is
  // expected to fade like the colours.
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB161616, BC_RGBA16161616, BC_RGB_FLOAT,
                    BC_RGBA_FLOAT}) {
    TestHost host;
    host.create(new_plugin);
    host.set_frame_rate(100);
    host.set_default_keyframe("<INBETWEEN INPUT_RATE=\"10\" OPTIC_FLOW=\"0\" DRAW_VECTORS=\"0\"></INBETWEEN>");
    VFrame a(16, 8, model), b(16, 8, model), out(16, 8, model);
    // Two different patterns, so that swapped inputs or mixed-up components do not pass unnoticed.
    fill_pattern(&a, 3);
    fill_pattern(&b, 7);
    host.set_input_at(0, &a);
    host.set_input_at(1, &b);
    host.process(&out, 3);
    const int n = KT_CModels::components(model);
    const bool is_float = KT_CModels::is_float(model);
    const double max = is_float ? 1 : KT_CModels::calculate_max(model);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 16; x++) {
        double pa[4], pb[4], po[4];
        get_pixel(&a, x, y, pa);
        get_pixel(&b, x, y, pb);
        get_pixel(&out, x, y, po);
        for (int k = 0; k < n; k++) {
          if (is_float) {
            // Float models blend with the weight as it is, so a small tolerance for rounding is
            // enough.
            EXPECT_NEAR(po[k], pa[k] * w + pb[k] * (1 - w), 1e-6) << model;
          } else {
            // Integer models truncate the weight to whole steps of the maximum, then truncate the
            // result. In 8 bits c is 178, so 100 and 200 give (100 * 178 + 200 * 77) / 255 = 130.
            const int64_t c = (int64_t)(max * w);
            EXPECT_EQ(po[k], (int64_t)((pa[k] * c + pb[k] * (max - c)) / max))
                << KT_CModels::name(model) << " " << x << "," << y << " component " << k;
          }
        }
      }
  }
}

// -- the grid and its search ---------------------------------------------------------------------------

TEST(InbetweenGrid, SizesFollowTheFrameAndTheBlockSize) {
  TestHost host;
  auto* plugin = static_cast<Inbetween*>(host.create(new_plugin));
  // create_macroblocks takes the frame's size from prev_frame, so that frame is all the test has
  // to provide.
  VFrame::keep_frame(plugin->prev_frame, 1920, 1080, BC_RGB888);
  plugin->create_macroblocks();
  EXPECT_EQ(plugin->x_macroblocks, 120);
  // 1080 / 16 is 67.5: a block that is cut by the frame's edge still counts, which makes 68 rows.
  EXPECT_EQ(plugin->y_macroblocks, 68);
  EXPECT_EQ((int)plugin->macroblocks.size(), 120 * 68);
  const OpticFlowMacroblock* last = plugin->macroblocks.back();
  EXPECT_EQ(last->x, 8 + 16 * 119);
  // The cut last row keeps the centre of a full block, y = 1080, one row below the last row of the
  // frame (1079).
  EXPECT_EQ(last->y, 8 + 16 * 67);

  VFrame::keep_frame(plugin->prev_frame, 100, 50, BC_RGB888);
  plugin->config.macroblock_size = 32;
  plugin->create_macroblocks();
  // 100 / 32 and 50 / 32 round up to 4 and 2.
  EXPECT_EQ(plugin->x_macroblocks, 4);
  EXPECT_EQ(plugin->y_macroblocks, 2);
  EXPECT_EQ((int)plugin->macroblocks.size(), 8);
  // With 4 columns, block 5 is row 1, column 1; its centre lies one and a half blocks in, at 48.
  EXPECT_EQ(plugin->macroblocks[5]->x, 16 + 32);
  EXPECT_EQ(plugin->macroblocks[5]->y, 16 + 32);
}

namespace {

// A smooth texture shifted `shift` pixels right, with a flat patch (the
// same in every frame) where flat_x, flat_y is not negative.
std::unique_ptr<VFrame> texture(int w, int h, double shift, int flat_x = -1, int flat_y = -1,
                                int model = BC_RGB888) {
  auto f = std::make_unique<VFrame>(w, h, model);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // Sampling at x - shift moves the content to the right by shift, fractions of a pixel
      // included.
      const double u = x - shift;
      double v[4];
      // The amplitudes keep the value within 128 ± 90, so it does not clip in 8 bits.
      v[0] = 128 + 50 * std::sin(u * 0.31) + 40 * std::cos(y * 0.27 + u * 0.05);
      v[1] = 128 + 45 * std::cos(u * 0.23 + y * 0.11);
      v[2] = 128 + 45 * std::sin(y * 0.19 - u * 0.07);
      v[3] = 255;
      // The patch is placed by x and y and not by u, so it stays put while the texture around it
      // moves.
      if (flat_x >= 0 && x >= flat_x && x < flat_x + 16 && y >= flat_y && y < flat_y + 16) v[0] = v[1] = v[2] = 90;
      set_pixel(f.get(), x, y, v);
    }
  return f;
}

}  // namespace

TEST(InbetweenGrid, OneSearchServesEveryFrameBetweenTwoInputs) {
  TestHost host;
  auto* plugin = static_cast<Inbetween*>(host.create(new_plugin));
  host.set_frame_rate(50);
  host.set_processors(2);
  host.set_default_keyframe("<INBETWEEN INPUT_RATE=\"10\" DRAW_VECTORS=\"0\"></INBETWEEN>");
  std::vector<std::unique_ptr<VFrame>> frames;
  for (int i = 0; i < 4; i++) {
    // The content moves on by 2 pixels from one input to the next.
    frames.push_back(texture(64, 48, 2.0 * i));
    host.set_input_at(i, frames.back().get());
  }
  VFrame out(64, 48, BC_RGB888);
  // At 10 in 50, input i lies on output 5i, so outputs 6 to 9 fall strictly between 5 and 10 and
  // share the pair 1 and 2.
  for (int p = 6; p <= 9; p++) host.process(&out, p);  // between inputs 1 and 2
  EXPECT_EQ(plugin->flow_searches, 1);
  // Output 11 lies between 10 and 15, a new pair and therefore a new search.
  host.process(&out, 11);  // inputs 2 and 3
  EXPECT_EQ(plugin->flow_searches, 2);
  // Another block size searches again for the same pair.
  host.set_default_keyframe("<INBETWEEN INPUT_RATE=\"10\" DRAW_VECTORS=\"0\" MACROBLOCK_SIZE=\"8\"></INBETWEEN>");
  // Still the pair 2 and 3; the block size is all that has changed.
  host.process(&out, 12);
  EXPECT_EQ(plugin->flow_searches, 3);
  // A frame of another size remakes the held frames and the grid.
  VFrame small(32, 32, BC_RGB888);
  host.process(&small, 13);
  EXPECT_EQ(plugin->flow_searches, 4);
  EXPECT_EQ(plugin->prev_frame->get_w(), 32);
  // 32 pixels at the block size of 8 that is still set.
  EXPECT_EQ(plugin->x_macroblocks, 4);
  EXPECT_EQ(plugin->y_macroblocks, 4);
}

TEST(InbetweenGrid, AFlatBlockTakesItsVectorFromItsNeighbours) {
  // The texture moves 2 pixels right; the flat patch, where the search has
  // nothing to go by, is one macroblock.
  TestHost host;
  auto* plugin = static_cast<Inbetween*>(host.create(new_plugin));
  host.set_frame_rate(50);
  host.set_default_keyframe("<INBETWEEN INPUT_RATE=\"25\" DRAW_VECTORS=\"0\"></INBETWEEN>");
  // The patch starts at (32, 16) and is 16 pixels square, so it fills the block in column 2 of row
  // 1 exactly. Off the grid it would leave some texture in the block for the search to use.
  auto a = texture(96, 64, 0, 32, 16), b = texture(96, 64, 2, 32, 16);
  host.set_input_at(0, a.get());
  host.set_input_at(1, b.get());
  VFrame out(96, 64, BC_RGB888);
  // Output 1 lies halfway between inputs 0 and 1, so the vectors are needed; a copied frame would
  // not put them to the test.
  host.process(&out, 1);
  ASSERT_EQ(plugin->x_macroblocks, 6);
  const int flat_block = 1 * 6 + 2;
  // The list still names the block after the fill-in, and is_valid stays 0: the flag tells that
  // the search failed, not that the vector is unusable.
  EXPECT_EQ(plugin->invalid, std::vector<int>{flat_block});
  EXPECT_EQ(plugin->macroblocks[flat_block]->is_valid, 0);
  // The found vectors: the content of the later frame lay 2 pixels left
  // (blocks away from the frame's edge and the patch).
  for (int i : {7, 10, 13, 16}) {
    EXPECT_EQ(plugin->macroblocks[i]->is_valid, 1) << i;
    // 2 pixels are 8 quarter pixels, negative because the vector leads from the later frame back
    // to the earlier one. One quarter pixel of tolerance is allowed.
    EXPECT_NEAR(plugin->macroblocks[i]->dx, -8, 1) << i;
    EXPECT_NEAR(plugin->macroblocks[i]->dy, 0, 1) << i;
  }
  // A weighted mean of vectors near (-8, 0) has to come out near (-8, 0) itself.
  EXPECT_NEAR(plugin->macroblocks[flat_block]->dx, -8, 1);
  EXPECT_NEAR(plugin->macroblocks[flat_block]->dy, 0, 1);
}

TEST(InbetweenGrid, ResultsDoNotDependOnTheWorkers) {
  std::unique_ptr<VFrame> outs[2];
  std::vector<int> vectors[2];
  const int processors[2] = {0, 8};
  for (int run = 0; run < 2; run++) {
    TestHost host;
    auto* plugin = static_cast<Inbetween*>(host.create(new_plugin));
    host.set_frame_rate(50);
    host.set_processors(processors[run]);
    // The overlay is left at its default, on, so the pixel comparison covers the drawn marks as
    // well as the warp.
    host.set_default_keyframe("<INBETWEEN INPUT_RATE=\"25\"></INBETWEEN>");
    // The patch covers block (1, 1), so the fill-in has work to do and its result is compared too.
    auto a = texture(80, 64, 0, 16, 16), b = texture(80, 64, 3, 16, 16);
    host.set_input_at(0, a.get());
    host.set_input_at(1, b.get());
    outs[run] = std::make_unique<VFrame>(80, 64, BC_RGB888);
    host.process(outs[run].get(), 1);
    // Vectors are kept as plain numbers because the plugin and its grid are gone at the end of the
    // run.
    for (auto* mb : plugin->macroblocks) vectors[run].insert(vectors[run].end(), {mb->dx, mb->dy, mb->is_valid});
  }
  EXPECT_EQ(vectors[0], vectors[1]);
  // No tolerance: how the blocks and rows are shared out must not change a single value.
  EXPECT_EQ(max_difference(outs[0].get(), outs[1].get()), 0);
}

// -- the overlay ---------------------------------------------------------------------------------------------

TEST(InbetweenOverlay, ALineInvertsItsStartButNotItsEnd) {
  auto f = grey(3, BC_RGB888, 16, 12);  // 35 everywhere
  // 35 inverted is 255 - 35 = 220. The end at x = 9 is left out, so four pixels change, x = 5 to
  // 8; the loops look at the whole frame to catch stray marks.
  Inbetween::draw_line(f.get(), 5, 5, 9, 5);
  for (int x = 0; x < 16; x++)
    for (int y = 0; y < 12; y++)
      EXPECT_EQ(pixel(f.get(), x, y), y == 5 && x >= 5 && x <= 8 ? 220 : 35) << x << "," << y;
}

TEST(InbetweenOverlay, InversionRulesPerModel) {
  // Colours and luma become maximum minus value (10 gives 245), alpha becomes the maximum. Chroma
  // becomes half the range minus value, wrapped round: in 8 bits 20 gives 128 - 20 = 108, and 200
  // gives 128 - 200 + 256 = 184. In 16 bits 40000 gives 32768 - 40000 + 65536 = 58304.
  struct Case {
    int model;
    double in[4], once[4];
  } cases[] = {
      {BC_RGB888, {10, 200, 255, 0}, {245, 55, 0, 0}},
      {BC_RGBA8888, {10, 200, 255, 7}, {245, 55, 0, 255}},
      {BC_RGB161616, {1000, 65535, 0, 0}, {64535, 0, 65535, 0}},
      {BC_RGBA16161616, {1000, 65535, 0, 9}, {64535, 0, 65535, 65535}},
      {BC_YUV888, {40, 128, 200, 0}, {215, 0, 184, 0}},
      {BC_YUVA8888, {40, 0, 20, 3}, {215, 128, 108, 255}},
      {BC_YUV161616, {100, 32768, 40000, 0}, {65435, 0, 58304, 0}},
      {BC_YUVA16161616, {100, 0, 1, 5}, {65435, 32768, 32767, 65535}},
      {BC_RGB_FLOAT, {0.25, 1, 0, 0}, {0.75, 0, 1, 0}},
      {BC_RGBA_FLOAT, {0.25, 1, 0, 0.5}, {0.75, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    auto f = solid_frame(4, 4, c.model, c.in);
    Inbetween::draw_pixel(f.get(), 1, 2);
    double v[4];
    get_pixel(f.get(), 1, 2, v);
    // Models without alpha have three components, so the fourth number of their cases is not
    // compared.
    const int n = KT_CModels::components(c.model);
    for (int k = 0; k < n; k++) EXPECT_DOUBLE_EQ(v[k], c.once[k]) << KT_CModels::name(c.model) << " " << k;
    get_pixel(f.get(), 0, 0, v);
    EXPECT_DOUBLE_EQ(v[0], c.in[0]) << "a pixel not drawn";
    // Twice: every colour value back, alpha at its maximum.
    Inbetween::draw_pixel(f.get(), 1, 2);
    get_pixel(f.get(), 1, 2, v);
    // Both rules undo themselves: 128 - 108 is 20 again. Alpha does not come back, as its old
    // value is overwritten and not inverted.
    for (int k = 0; k < 3; k++) EXPECT_DOUBLE_EQ(v[k], c.in[k]) << KT_CModels::name(c.model) << " " << k;
    if (n == 4) { EXPECT_DOUBLE_EQ(v[3], c.once[3]); }
  }
}

TEST(InbetweenOverlay, MarksPastTheEdgeAreSkippedPixelByPixel) {
  auto f = grey(0, BC_RGB888, 10, 10);  // 5 everywhere
  // Starts 5 pixels left of the frame; the part inside, x = 0 to 4, is drawn as if the rest were
  // there.
  Inbetween::draw_line(f.get(), -5, 2, 5, 2);
  // Runs far past both edges; the rows inside the frame, 0 to 9, must still be marked.
  Inbetween::draw_line(f.get(), 7, -100, 7, 100000000);
  Inbetween::draw_arrow(f.get(), 5, 5, 100, 5);
  // This pixel and the next lie one step outside the left and the right edge and must be ignored.
  Inbetween::draw_pixel(f.get(), -1, 0);
  Inbetween::draw_pixel(f.get(), 10, 0);
  for (int x = 0; x < 5; x++) EXPECT_EQ(pixel(f.get(), x, 2), 250) << x;
  // x = 5 is the end of the first line and stays as it was.
  EXPECT_EQ(pixel(f.get(), 5, 2), 5);
  EXPECT_EQ(pixel(f.get(), 7, 0), 250);
  EXPECT_EQ(pixel(f.get(), 7, 9), 250);
  // The arrow's shaft, cut at the edge (x = 7 crossed by the vertical line).
  for (int x : {5, 6, 8, 9}) EXPECT_EQ(pixel(f.get(), x, 5), 250) << x;
  // Inverted twice, by the vertical line and by the shaft, and so back at 5.
  EXPECT_EQ(pixel(f.get(), 7, 5), 5);

  // From one end of the int range to the other: the diagonal, no more.
  auto d = grey(0, BC_RGB888, 10, 10);
  // The distance between the ends is 2^32 - 1, which does not fit an int, so the line's arithmetic
  // has to be wider than its arguments.
  Inbetween::draw_line(d.get(), INT_MIN, INT_MIN, INT_MAX, INT_MAX);
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 10; x++) EXPECT_EQ(pixel(d.get(), x, y), x == y ? 250 : 5) << x << "," << y;
}

TEST(InbetweenOverlay, ArrowHeads) {
  {
    // A zero vector: one pixel, no head.
    auto f = grey(0, BC_RGB888, 20, 20);
    auto before = grey(0, BC_RGB888, 20, 20);
    Inbetween::draw_arrow(f.get(), 3, 3, 3, 3);
    EXPECT_EQ(pixel(f.get(), 3, 3), 250);
    // Inverting the one marked pixel again restores it. If the frame then equals an untouched one,
    // nothing else had been drawn.
    Inbetween::draw_pixel(f.get(), 3, 3);
    EXPECT_EQ(max_difference(f.get(), before.get()), 0);
  }
  {
    // Straight down from (10, 2) to (10, 12): the head strokes run from the
    // tip up to (10 − 5, 12 − 8) and (10 + 5, 12 − 8), the tip itself not
    // drawn (a = pi/2; cos and sin of a ± 145 degrees times 10, truncated).
    auto f = grey(0, BC_RGB888, 20, 20);
    // The angles are 90 ± 145 degrees. For 235 degrees, 10 times the cosine is -5.7 and 10 times
    // the sine is -8.2, truncated to -5 and -8, which leads from the tip (10, 12) to (5, 4).
    Inbetween::draw_arrow(f.get(), 10, 2, 10, 12);
    EXPECT_EQ(pixel(f.get(), 10, 2), 250);
    EXPECT_EQ(pixel(f.get(), 10, 11), 250);
    EXPECT_EQ(pixel(f.get(), 10, 12), 5);
    EXPECT_EQ(pixel(f.get(), 5, 4), 250);
    EXPECT_EQ(pixel(f.get(), 15, 4), 250);
  }
  {
    // Leftwards from (15, 10) to (5, 10): a = 0, strokes to (5 + 8, 10 ± 5).
    auto f = grey(0, BC_RGB888, 20, 20);
    Inbetween::draw_arrow(f.get(), 15, 10, 5, 10);
    EXPECT_EQ(pixel(f.get(), 5, 10), 250);
    // Here the pixel left out is the arrow's start and not its tip: the shaft lacks its right end
    // although it was drawn leftwards.
    EXPECT_EQ(pixel(f.get(), 15, 10), 5);
    // The strokes run from the tip to (13, 5) and (13, 15), ends excluded.
    EXPECT_EQ(pixel(f.get(), 12, 14), 250);
    EXPECT_EQ(pixel(f.get(), 12, 6), 250);
  }
}

TEST(InbetweenOverlay, CopiedFramesShowDotsAndTheSearchSquares) {
  // Output 4 of 25 fps in 50 is input 2 itself: a dot at every centre and
  // the two squares around the middle block (block 1 × 2 + 1 of 2 × 2).
  TestHost host;
  host.create(new_plugin);
  host.set_frame_rate(50);
  host.set_default_keyframe("<INBETWEEN INPUT_RATE=\"25\" SEARCH_RADIUS=\"4\"></INBETWEEN>");
  auto in = grey(0, BC_RGB888, 32, 32);
  // The same frame serves all positions, so the output before the overlay is grey 5 throughout and
  // a mark shows as 250.
  host.set_input(in.get());
  VFrame out(32, 32, BC_RGB888);
  host.process(&out, 4);
  EXPECT_EQ(pixel(&out, 8, 8), 250);
  EXPECT_EQ(pixel(&out, 24, 8), 250);
  EXPECT_EQ(pixel(&out, 8, 24), 250);
  // Middle block 3 at (24, 24): squares 16..32 and 12..36 (cut at the edge).
  EXPECT_EQ(pixel(&out, 20, 16), 250);
  EXPECT_EQ(pixel(&out, 16, 20), 250);
  EXPECT_EQ(pixel(&out, 20, 12), 250);
  EXPECT_EQ(pixel(&out, 12, 20), 250);
  // Neither a dot nor a square passes here, so the input must show through unchanged.
  EXPECT_EQ(pixel(&out, 4, 4), 5);
}

// -- the engines -----------------------------------------------------------------------------------------------

namespace {

// A grid without a plugin. keep owns the blocks, blocks holds the plain pointers that warp_rows
// takes. The tests that set no vectors count on new blocks having the vector 0, 0.
struct Grid {
  std::vector<OpticFlowMacroblock*> blocks;
  std::vector<std::unique_ptr<OpticFlowMacroblock>> keep;
  Grid(int columns, int rows) {
    for (int i = 0; i < columns * rows; i++) {
      keep.push_back(std::make_unique<OpticFlowMacroblock>());
      blocks.push_back(keep.back().get());
    }
  }
};

// A frame whose first component is value(x, y), the others 0.
template <class F>
std::unique_ptr<VFrame> ramp(int w, int h, int model, F value) {
  auto f = std::make_unique<VFrame>(w, h, model);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // value must return a double: the braces do not accept the narrowing from a computed int.
      double v[4] = {value(x, y), 0, 0, 0};
      set_pixel(f.get(), x, y, v);
    }
  return f;
}

}  // namespace

TEST(InbetweenWarp, ZeroVectorsGiveTheCrossFadeWithinOneStep) {
  for (float w : {0.0f, 0.3f, 0.5f, 0.77f, 1.0f}) {
    VFrame a(40, 20, BC_RGBA8888), b(40, 20, BC_RGBA8888), out(40, 20, BC_RGBA8888);
    fill_pattern(&a, 11);
    fill_pattern(&b, 12);
    // 40 x 20 pixels at size 16 need 3 columns and 2 rows, the last ones cut.
    Grid g(3, 2);
    warp_rows(&out, &a, &b, g.blocks, 3, 2, 16, w, 0, 20);
    for (int y = 0; y < 20; y++)
      for (int x = 0; x < 40; x++) {
        double pa[4], pb[4], po[4];
        get_pixel(&a, x, y, pa);
        get_pixel(&b, x, y, pb);
        get_pixel(&out, x, y, po);
        for (int k = 0; k < 4; k++) {
          // One step is allowed because the cross-fade truncates its weight and the warp does not:
          // 200 and 100 at 0.5 give 149 by fade8 and 150 by the warp.
          EXPECT_NEAR(po[k], fade8((int)pa[k], (int)pb[k], w), 1) << w;
          // At the end weights one input counts in full, so nothing is left to round.
          if (w == 1.0f) { EXPECT_EQ(po[k], pa[k]); }
          if (w == 0.0f) { EXPECT_EQ(po[k], pb[k]); }
        }
      }
  }
}

TEST(InbetweenWarp, EndWeightsGiveTheInputsUnchangedWhateverTheVectors) {
  for (int model : {BC_RGB888, BC_YUVA8888, BC_RGBA16161616, BC_RGBA_FLOAT}) {
    VFrame a(40, 20, model), b(40, 20, model), out(40, 20, model);
    fill_pattern(&a, 5);
    fill_pattern(&b, 6);
    Grid g(3, 2);
    // Different vectors of both signs, from -30 to 35 quarter pixels in x. They shift the sampling
    // of the input that has no weight, while the offset of the other one is multiplied by 0.
    for (int i = 0; i < 6; i++) g.blocks[i]->dx = 13 * i - 30, g.blocks[i]->dy = 7 - 5 * i;
    warp_rows(&out, &a, &b, g.blocks, 3, 2, 16, 1.0f, 0, 20);
    EXPECT_EQ(max_difference(&out, &a), 0) << KT_CModels::name(model);
    warp_rows(&out, &a, &b, g.blocks, 3, 2, 16, 0.0f, 0, 20);
    EXPECT_EQ(max_difference(&out, &b), 0) << KT_CModels::name(model);
  }
}

TEST(InbetweenWarp, VectorsAreInterpolatedAndClampedAtTheGridsEdge) {
  // 40 × 16 at size 16: three columns, the last (x 32..39) cut.  Only the
  // last column moves, 2 pixels (8 quarter pixels).  prev is the ramp 4x,
  // next black, w = 0.5: the output is half of prev sampled at x + vx / 2.
  auto prev = ramp(40, 16, BC_RGB888, [](int x, int) { return 4.0 * x; });
  auto next = ramp(40, 16, BC_RGB888, [](int, int) { return 0.0; });
  VFrame out(40, 16, BC_RGB888);
  Grid g(3, 1);
  // 8 quarter pixels are 2 pixels. The first two columns keep the vector 0.
  g.blocks[2]->dx = 8;
  warp_rows(&out, prev.get(), next.get(), g.blocks, 3, 1, 16, 0.5f, 0, 16);
  struct Case {
    int x;
    double want;
  } cases[] = {
      {35, 0.5 * 4 * 36},      // last column: its own vector, vx = 2
      {39, 0.5 * 4 * 39},      // at the edge, x + 1 is clamped to 39
      {24, 0.5 * 4 * 24.5},    // halfway to the last column: vx = 1
      {8, 0.5 * 4 * 8},        // first column: no motion
  };
  // Traced for x = 24: it lies in column 1 with fx = 0.5, so vx = 0.25 * 8 * 0.5 = 1, prev is
  // sampled at 24.5 and the output is 98 / 2 = 49. At x = 39 the sample at 40 falls back to column
  // 39, giving 156 / 2 = 78.
  for (const Case& c : cases) EXPECT_EQ(pixel(&out, c.x, 5), c.want) << c.x;
}

TEST(InbetweenWarp, VectorsOutOfTheFrameSampleItsEdge) {
  // The four corners of either ramp have different values, so the result tells which corner was
  // sampled.
  auto prev = ramp(40, 16, BC_RGB888, [](int x, int y) { return 3.0 * x + y; });
  auto next = ramp(40, 16, BC_RGB888, [](int x, int y) { return 100.0 + x + 2.0 * y; });
  VFrame out(40, 16, BC_RGB888);
  Grid g(3, 1);
  for (auto* mb : g.blocks) mb->dx = -4000, mb->dy = 4000;  // 1000 pixels left, down
  warp_rows(&out, prev.get(), next.get(), g.blocks, 3, 1, 16, 0.5f, 0, 16);
  // prev at (x − 500, y + 500): its bottom-left pixel; next at
  // (x + 500, y − 500): its top-right pixel.
  const double want = (int)(0.5 * (3 * 0 + 15) + 0.5 * (100 + 39 + 0));
  for (int y : {0, 7, 15})
    for (int x : {0, 20, 39}) EXPECT_EQ(pixel(&out, x, y), want) << x << "," << y;
}

TEST(InbetweenFill, AnglesOverlapAcrossZeroAndTwoPi) {
  // An interval may run below 0 or past a full turn, so the same direction can appear in two
  // forms. In the fourth case -0.05 to 0.05 is also 2 pi - 0.05 to 2 pi + 0.05, and that meets 2
  // pi - 0.1 to 2 pi - 0.02.
  const float pi2 = (float)(2 * M_PI);
  struct Case {
    float a1, a2, b1, b2;
    int overlap;
  } cases[] = {
      {1, 2, 1.5f, 3, 1},
      {1, 2, 2.5f, 3, 0},
      {-0.1f, 0.1f, pi2 - 0.08f, pi2 + 0.05f, 1},  // a across 0, b across 2 pi
      {pi2 - 0.1f, pi2 - 0.02f, -0.05f, 0.05f, 1}, // b across 0
      {0.1f, 0.2f, -0.3f, -0.05f, 0},
      {-0.3f, -0.1f, 3.0f, 3.2f, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Inbetween::angles_overlap(c.a1, c.a2, c.b1, c.b2), c.overlap) << c.a1 << " " << c.b1;
}

TEST(InbetweenFill, InvalidBlocksTakeTheWeightedMeanOfTheirVisibleNeighbours) {
  struct Block {
    int dx, dy, valid;
  };
  struct Case {
    const char* what;
    int columns, rows, number;
    std::vector<Block> blocks;
    int dx, dy;
  } cases[] = {
      // Two neighbours at one distance, opposite sides: the plain mean,
      // truncated towards zero.
      {"two sides", 3, 1, 1, {{10, -10, 1}, {0, 0, 0}, {3, -3, 1}}, 6, -6},
      // A row: the nearest block hides every block behind it.
      {"hidden behind", 5, 1, 0, {{0, 0, 0}, {20, 4, 1}, {-40, 0, 1}, {-40, 0, 1}, {-40, 0, 1}}, 20, 4},
      {"hidden behind an invalid one", 5, 1, 0, {{0, 0, 0}, {99, 99, 0}, {-12, 8, 1}, {40, 0, 1}, {40, 0, 1}},
       -12, 8},
      // No valid block: left as it was.
      {"alone", 2, 1, 0, {{5, 6, 0}, {7, 8, 0}}, 5, 6},
  };
  for (const Case& c : cases) {
    TestHost host;
    auto* plugin = static_cast<Inbetween*>(host.create(new_plugin));
    // A frame of 16 pixels per column and row gives exactly the grid of the case at the default
    // block size.
    VFrame::keep_frame(plugin->prev_frame, 16 * c.columns, 16 * c.rows, BC_RGB888);
    plugin->create_macroblocks();
    for (size_t i = 0; i < c.blocks.size(); i++) {
      plugin->macroblocks[i]->dx = c.blocks[i].dx;
      plugin->macroblocks[i]->dy = c.blocks[i].dy;
      plugin->macroblocks[i]->is_valid = c.blocks[i].valid;
    }
    // Called without a scratch vector here; the workers pass their own.
    plugin->blend_macroblock(c.number);
    // In the first case the mean of 10 and 3 is 6.5, kept as 6, and that of -10 and -3 is -6.5,
    // kept as -6.
    EXPECT_EQ(plugin->macroblocks[c.number]->dx, c.dx) << c.what;
    EXPECT_EQ(plugin->macroblocks[c.number]->dy, c.dy) << c.what;
    // Only its own vector changed; the scratch fields stay off the grid.
    for (size_t i = 0; i < c.blocks.size(); i++) {
      // The visible flags are set in the private copy, so the shared grid must still show 0.
      EXPECT_EQ(plugin->macroblocks[i]->visible, 0) << c.what;
      if ((int)i != c.number) { EXPECT_EQ(plugin->macroblocks[i]->dx, c.blocks[i].dx) << c.what; }
    }
  }

  // 2 × 2, block 0 invalid: its right and lower neighbours at 16 pixels and
  // the diagonal one at 16 √2, none hiding another.  Weights dmax − d + dmin:
  // 16 √2 for the near ones, 16 for the far one.
  TestHost host;
  auto* plugin = static_cast<Inbetween*>(host.create(new_plugin));
  VFrame::keep_frame(plugin->prev_frame, 32, 32, BC_RGB888);
  plugin->create_macroblocks();
  // Block 1 alone has an x part and block 3 alone a y part, so dx tests the weight of a near
  // neighbour and dy that of the far one.
  const int dx[4] = {0, 12, 0, 0}, dy[4] = {0, 0, 0, 20};
  for (int i = 0; i < 4; i++) {
    plugin->macroblocks[i]->dx = dx[i];
    plugin->macroblocks[i]->dy = dy[i];
    plugin->macroblocks[i]->is_valid = i != 0;
  }
  plugin->blend_macroblock(0);
  // Total weight 2 * 22.63 + 16 = 61.25, so dx is 12 * 22.63 / 61.25 = 4.4 and dy is 20 * 16 /
  // 61.25 = 5.2, both truncated.
  const double near = 16 * std::sqrt(2.0), far = 16, total = 2 * near + far;
  EXPECT_EQ(plugin->macroblocks[0]->dx, (int)(12 * near / total));  // 4
  EXPECT_EQ(plugin->macroblocks[0]->dy, (int)(20 * far / total));   // 5
}

// -- the window -------------------------------------------------------------------------------------------------

TEST(InbetweenWindowTest, ControlsWriteTheConfigurationAndGreyOut) {
  TestHost host;
  auto* plugin = static_cast<Inbetween*>(host.create(new_plugin));
  auto* window = static_cast<InbetweenWindow*>(host.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), kt_xs(250));
  EXPECT_EQ(window->get_h(), kt_ys(250));
  EXPECT_STREQ(window->rate->get_text(), "29.9700");

  EXPECT_TRUE(window->rate_menu->is_popup());
  EXPECT_EQ(window->rate_menu->get_popup_w(), kt_xs(100));
  EXPECT_EQ(window->rate_menu->get_popup_h(), kt_ys(200));
  // Counted from here, so changes announced while the window opened do not matter.
  const int changes = host.get_server()->configure_changes;
  EXPECT_EQ(window->rate_menu->user_select("25"), 1);
  EXPECT_STREQ(window->rate->get_text(), "25");
  EXPECT_EQ(plugin->config.input_rate, 25);
  // One choice announces one change: updating the text box from the list must not announce a
  // second.
  EXPECT_EQ(host.get_server()->configure_changes, changes + 1);

  window->rate->user_type("29.97");
  // The typed 29.97 is stored as the exact quotient, since the box reads its text with
  // atoframerate.
  EXPECT_EQ(plugin->config.input_rate, 30000.0 / 1001);
  window->rate->user_type("0");  // refused
  window->rate->user_type("nonsense");
  // "nonsense" reads as 0 and is refused like the typed 0, so the rate from before both is still
  // there.
  EXPECT_EQ(plugin->config.input_rate, 30000.0 / 1001);

  EXPECT_TRUE(window->rate->get_enabled());
  window->keyframes->user_toggle();
  EXPECT_EQ(plugin->config.use_keyframes, 1);
  EXPECT_FALSE(window->rate->get_enabled());

  KT_Resources* res = KT_Resources::get();
  EXPECT_TRUE(window->vectors->get_enabled());
  EXPECT_EQ(window->radius_title->get_color(), res->default_text_color);
  // Optic flow is on by default, so this first toggle switches it off.
  window->flow->user_toggle();
  EXPECT_EQ(plugin->config.optic_flow, 0);
  for (KT_WindowBase* w : {(KT_WindowBase*)window->vectors, (KT_WindowBase*)window->radius,
                           (KT_WindowBase*)window->size})
    EXPECT_FALSE(w->get_enabled());
  EXPECT_EQ(window->radius_title->get_color(), res->disabled_text_color);
  EXPECT_EQ(window->size_title->get_color(), res->disabled_text_color);

  // The knob stops at its end, so 300 arrives as 256 and the 3 below as 8. These widgets are
  // greyed at this point, yet the simulated input still reaches their handlers.
  window->radius->user_turn(300);
  EXPECT_EQ(plugin->config.search_radius, 256);
  window->size->user_turn(3);
  EXPECT_EQ(plugin->config.macroblock_size, 8);
  window->vectors->user_toggle();
  EXPECT_EQ(plugin->config.draw_vectors, 0);
}

TEST(InbetweenWindowTest, UpdateGuiShowsTheKeyframe) {
  TestHost host;
  auto* plugin = static_cast<Inbetween*>(host.create(new_plugin));
  auto* window = static_cast<InbetweenWindow*>(host.open_window());
  ASSERT_NE(window, nullptr);
  // Every value named here differs from its default, so a widget that is not refreshed would still
  // show the old one.
  host.set_default_keyframe(
      "<INBETWEEN INPUT_RATE=\"12.5\" USE_KEYFRAMES=\"1\" OPTIC_FLOW=\"0\" SEARCH_RADIUS=\"40\" "
      "MACROBLOCK_SIZE=\"24\"></INBETWEEN>");
  plugin->update_gui();
  // Shows that the window was locked under this title while its widgets were changed.
  EXPECT_STREQ(window->get_last_lock_title(), "Inbetween::update_gui");
  EXPECT_STREQ(window->rate->get_text(), "12.5000");
  EXPECT_EQ(window->keyframes->get_value(), 1);
  EXPECT_EQ(window->flow->get_value(), 0);
  EXPECT_EQ(window->radius->get_value(), 40);
  EXPECT_EQ(window->size->get_value(), 24);
  // The greying has to follow the keyframe as well: the rate box is off because keyframes are the
  // input, the size knob because optic flow is off.
  EXPECT_FALSE(window->rate->get_enabled());
  EXPECT_FALSE(window->size->get_enabled());
}
