/*
 * Runs the tone-spreading plugin inside a test host and checks its keyframes, tables, pixels and
 * window drawing. Tests of pixels put settings in as keyframe XML at position 0, process one
 * frame, then compare the output with the tables the plugin object still holds. Those tables
 * belong to the last frame processed, so they are read after the run. Window tests open the window
 * before processing, so that the plot has a canvas to land on, and then inspect the recorded line
 * drawing.
 */
#include "tonespread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// The vector has one entry for each component of the colour model, so RGB gives three values and
// RGBA four. Callers may index [3] only on four-component frames.
std::vector<double> pixel(const VFrame* frame, int x, int y) {
  double v[4] = {0, 0, 0, 0};
  get_pixel(frame, x, y, v);
  return std::vector<double>(v, v + KT_CModels::components(frame->get_color_model()));
}

// GoogleTest builds a new fixture for each test, so keyframes, configuration and tables do not
// carry over between tests. Within one test they do, since runs share the same plugin object.
class TonespreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    th.set_processors(2);
    plugin = static_cast<TonespreadMain*>(th.create(new_plugin));
  }
  // The output takes the input's size and colour model, which lets callers compare the two
  // directly. A failing process call is recorded but does not stop the test, and the frame is
  // still returned.
  std::unique_ptr<VFrame> run(const VFrame* input, int64 position = 0) {
    th.set_input(input);
    auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
    EXPECT_EQ(th.process(out.get(), position), 0);
    return out;
  }
  // Adds a keyframe at position 0 without removing any already there. %g keeps six significant
  // digits, enough for the short fractions used here.
  void keyframe(float blend, float gain, int split = 0, int plot = 0) {
    char text[200];
    snprintf(text, sizeof(text),
             "<TONESPREAD SPLIT=\"%d\" PLOT=\"%d\" BLEND=\"%g\" GAIN=\"%g\"></TONESPREAD>", split,
             plot, blend, gain);
    th.add_keyframe(0, text);
  }
  TestHost th;
  TonespreadMain* plugin = nullptr;
};

TEST_F(TonespreadTest, KeyframeAttributesAndDefaults) {
  KeyFrame saved;
  plugin->save_data(&saved);
  FileXML xml;
  xml.set_shared_input(saved.xbuf);
  ASSERT_EQ(xml.read_tag(), 0);
  EXPECT_TRUE(xml.tag.title_is("TONESPREAD"));
  std::vector<std::string> names;
  for (int i = 0; i < xml.tag.total_properties(); i++) names.push_back(xml.tag.get_property_name(i));
  // Comparing whole vectors checks the order of the attributes as well as their presence.
  EXPECT_EQ(names, (std::vector<std::string>{"W", "H", "SPLIT", "PLOT", "BLEND", "GAIN"}));
  EXPECT_FLOAT_EQ(plugin->config.blend, 0.5f);
  EXPECT_FLOAT_EQ(plugin->config.gain, 1.0f);

  // W and H in an ordinary keyframe are ignored, so the width stays at 300 while GAIN from the
  // same tag is taken. Only the defaults, read below, may set the window size.
  KeyFrame ordinary(0, "<TONESPREAD W=\"999\" H=\"888\" GAIN=\"0.25\"></TONESPREAD>");
  plugin->read_data(&ordinary);
  EXPECT_EQ(plugin->w, 300);
  EXPECT_FLOAT_EQ(plugin->config.gain, 0.25f);
  th.read_defaults("<TONESPREAD W=\"999\" H=\"888\"></TONESPREAD>");
  EXPECT_EQ(plugin->w, 999);
  EXPECT_EQ(plugin->h, 888);
}

TEST_F(TonespreadTest, KeyframesNeverReportAChange) {
  th.add_keyframe(0, "<TONESPREAD GAIN=\"0.2\"></TONESPREAD>");
  th.add_keyframe(10, "<TONESPREAD GAIN=\"0.8\"></TONESPREAD>");
  // Position 5 lies halfway between the keyframes: interpolation would give 0.5, but the earlier
  // value 0.2 holds until position 10.
  th.get_server()->source_position = 5;
  EXPECT_EQ(plugin->load_configuration(), 0);
  EXPECT_FLOAT_EQ(plugin->config.gain, 0.2f);  // the earlier keyframe's
  th.get_server()->source_position = 12;
  EXPECT_EQ(plugin->load_configuration(), 0);
  EXPECT_FLOAT_EQ(plugin->config.gain, 0.8f);
}

TEST_F(TonespreadTest, TableSizesFollowTheColourModel) {
  struct Case {
    int model, hist, lut;
  };
  // 8-bit RGB is binned by the sum of its three components, 0 to 3 * 255 = 765, hence 766 bins.
  // The 16-bit sums reach 3 * 65535 = 196605, hence 196606. 8-bit YUV takes the 16-bit sizes, and
  // float has 65536 bins.
  for (Case c : {Case{BC_RGB888, 766, 256}, Case{BC_RGBA8888, 766, 256},
                 Case{BC_RGB_FLOAT, 65536, 65536}, Case{BC_RGBA_FLOAT, 65536, 65536},
                 Case{BC_RGB161616, 196606, 65536}, Case{BC_YUV888, 196606, 65536},
                 Case{BC_YUVA16161616, 196606, 65536}}) {
    VFrame input(5, 3, c.model);
    fill_pattern(&input, 2);
    run(&input);
    EXPECT_EQ(plugin->hist_size, c.hist) << c.model;
    EXPECT_EQ(plugin->lut_size, c.lut) << c.model;
  }
}

TEST_F(TonespreadTest, NoGainIsTheIdentity) {
  // With gain 0 the spread part has no weight and entry i stays i, so the blend of 0.3 must not
  // show.
  keyframe(0.3f, 0);
  for (int model : {BC_RGBA8888, BC_RGB161616}) {
    VFrame input(31, 17, model);
    fill_pattern(&input, 4);
    auto out = run(&input);
    EXPECT_EQ(max_difference(out.get(), &input), 0) << model;
  }
}

// Full gain and blend: the table is the distribution itself.  The
// distribution is counted here from the pixels.
TEST_F(TonespreadTest, FullGainAndBlendGiveTheDistribution) {
  keyframe(1, 1);
  VFrame input(40, 30, BC_RGBA8888);
  fill_pattern(&input, 7);
  run(&input);
  std::vector<int64_t> hist(766, 0);
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 40; x++) {
      const auto p = pixel(&input, x, y);
      hist[(int)(p[0] + p[1] + p[2])]++;
    }
  // The total has to be taken before the next line empties the two end bins. Pixels of pure black
  // and pure white are left out of the distribution.
  const int64_t total = 40 * 30 - hist[0] - hist[765];
  hist[0] = hist[765] = 0;
  std::vector<float> cdf(767);
  int64_t sum = 0;
  for (int i = 0; i < 766; i++) cdf[i] = (float)(sum += hist[i]) / (float)total;
  cdf[766] = 1;
  // Level i of 255 stands at bin 3 * i of 765, and the table reads the entry after it: level 10
  // takes cdf[31]. Level 255 would take cdf[766], the extra closing entry of 1, so it maps to 255.
  for (int i = 0; i < 255; i++) EXPECT_EQ(plugin->lut[i], (int)(cdf[3 * i + 1] * 255.0f)) << i;
  EXPECT_EQ(plugin->lut[255], 255);
}

TEST_F(TonespreadTest, FramesWithoutASpreadKeepTheirTones) {
  // Black: every pixel in the first bin, total 0.  A flat grey: one bin,
  // too few points for a line.
  keyframe(0.5f, 1);
  const double levels[3] = {0, 128, 255};
  // Grey 128 sums to 384, an inner bin, so all 6 * 4 = 24 pixels count. White sums to 765, the
  // last bin, which is emptied like the first.
  const int totals[3] = {0, 24, 0};
  for (int k = 0; k < 3; k++) {
    const double level = levels[k];
    const double v[4] = {level, level, level, 200};
    auto input = solid_frame(6, 4, BC_RGBA8888, v);
    auto out = run(input.get());
    EXPECT_EQ(max_difference(out.get(), input.get()), 0) << level;
    for (int i = 0; i < 256; i++) ASSERT_EQ(plugin->lut[i], i) << level;
    EXPECT_EQ(plugin->total, totals[k]);
  }
}

TEST_F(TonespreadTest, HostileBlendAndGainGiveFiniteTables) {
  for (const char* text : {"<TONESPREAD BLEND=\"nan\" GAIN=\"1e30\"></TONESPREAD>",
                           "<TONESPREAD BLEND=\"-1e30\" GAIN=\"inf\"></TONESPREAD>",
                           "<TONESPREAD BLEND=\"inf\" GAIN=\"nan\"></TONESPREAD>"}) {
    // Without clearing, the keyframes of earlier rounds would remain beside the new one at
    // position 0.
    th.get_server()->clear_keyframes();
    th.add_keyframe(0, text);
    VFrame input(20, 10, BC_RGB_FLOAT);
    fill_pattern(&input, 3);
    auto out = run(&input);
    for (int i = 0; i < plugin->lut_size; i++) ASSERT_TRUE(plugin->lut[i] >= 0 && plugin->lut[i] <= 65535);
    for (double v : pixel(out.get(), 3, 3)) EXPECT_TRUE(std::isfinite(v)) << text;
  }
}

TEST_F(TonespreadTest, SplitLeavesTheTopRightTriangle) {
  keyframe(1, 1, 1);
  const int w = 9, h = 4;
  VFrame input(w, h, BC_RGBA8888);
  fill_pattern(&input, 8);
  auto out = run(&input);
  // Reads the table at the time of the call, so it is valid only after the run above.
  auto mapped = [&](double v) { return (double)plugin->lut[(int)v]; };
  for (int y = 0; y < h; y++) {
    // The processed part widens downwards: with w 9 and h 4 the rows have 0, 2, 4 and 6 mapped
    // columns. The rest of each row must equal the input.
    const int processed = y * w / h;
    for (int x = 0; x < w; x++) {
      const auto in = pixel(&input, x, y), got = pixel(out.get(), x, y);
      for (int c = 0; c < 3; c++)
        EXPECT_EQ(got[c], x < processed ? mapped(in[c]) : in[c]) << x << "," << y;
      EXPECT_EQ(got[3], in[3]);
    }
  }
}

TEST_F(TonespreadTest, YuvGreysStayGreyAndFloatFollowsTheTable) {
  keyframe(0.5f, 1);
  VFrame input(16, 16, BC_YUV888);
  fill_pattern(&input, 6);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      // x * 16 + y gives each luma from 0 to 255 exactly once, and chroma 128 is neutral. The
      // tolerance of 1 below allows for rounding on the way through RGB.
      const double v[3] = {(double)(x * 16 + y), 128, 128};
      set_pixel(&input, x, y, v);
    }
  auto out = run(&input);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      const auto p = pixel(out.get(), x, y);
      EXPECT_NEAR(p[1], 128, 1);
      EXPECT_NEAR(p[2], 128, 1);
    }
  VFrame fin(8, 8, BC_RGB_FLOAT);
  fill_pattern(&fin, 1);
  auto fout = run(&fin);
  const auto in = pixel(&fin, 2, 5), got = pixel(fout.get(), 2, 5);
  // The table index is truncated, not rounded: 0.5 gives 32767.5 and reads entry 32767. The
  // arithmetic stays in float, because a double product could fall into a neighbouring entry.
  for (int c = 0; c < 3; c++)
    EXPECT_FLOAT_EQ((float)got[c], plugin->lut[(int)((float)in[c] * 65535.0f)] / 65535.0f);
}

// -- the window --------------------------------------------------------------------------

TEST_F(TonespreadTest, WindowLayoutAndControls) {
  auto* window = static_cast<TonespreadWindow*>(th.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_resizable(), 0);
  EXPECT_EQ(window->get_min_w(), window->get_w());
  EXPECT_EQ(window->canvas->get_w(), 280);
  EXPECT_EQ(window->canvas->get_h(), 210);
  window->gain->user_move(0.25f);
  window->split->user_set(1);
  EXPECT_FLOAT_EQ(plugin->config.gain, 0.25f);
  EXPECT_EQ(plugin->config.split, 1);
  // One configuration change is sent for each of the two control edits.
  EXPECT_EQ(th.get_server()->configure_changes, 2);
  // Keyframes never refresh the controls.
  th.get_server()->clear_keyframes();
  th.add_keyframe(0, "<TONESPREAD GAIN=\"0.75\"></TONESPREAD>");
  plugin->update_gui();
  EXPECT_FLOAT_EQ(window->gain->get_value(), 0.25f);
}

TEST_F(TonespreadTest, StoredSizesAreHeldToWhatAWindowCanBe) {
  // The sizes must be read before the window opens, as it is built from them. The width is raised
  // to 1 and the height cut to 16384, which leaves the canvas no width at all.
  th.read_defaults("<TONESPREAD W=\"-40\" H=\"2000000000\"></TONESPREAD>");
  auto* window = static_cast<TonespreadWindow*>(th.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), 1);
  EXPECT_EQ(window->get_h(), 16384);
  EXPECT_EQ(window->canvas->get_w(), 0);
  keyframe(0.5f, 1, 0, 1);
  VFrame input(8, 8, BC_RGBA8888);
  fill_pattern(&input, 2);
  run(&input);  // draws into an empty canvas
}

TEST_F(TonespreadTest, PlotWithoutGainRunsAlongTheDiagonal) {
  keyframe(0.5f, 0, 0, 1);
  auto* window = static_cast<TonespreadWindow*>(th.open_window());
  VFrame input(30, 20, BC_RGBA8888);
  fill_pattern(&input, 12);
  run(&input);
  ASSERT_EQ(th.get_server()->render_gui_pointers.back(), plugin);
  EXPECT_STREQ(window->get_last_lock_title(), "TonespreadMain::render_gui 1");
  const int W1 = window->canvas->get_w() - 1, H1 = window->canvas->get_h() - 1;
  for (int color : {0x0000ff, 0xff0000}) {
    for (const KT_DrawOp& op : window->canvas->get_drawing(KT_DrawOp::LINE)) {
      if (op.color != color) continue;
      // The diagonal falls from H1 at the left to 0 at the right, since y grows downwards. On a
      // 280 by 210 canvas, x 140 should lie near y 104.
      EXPECT_NEAR(op.y2, H1 - (double)op.x2 * H1 / W1, 1.5) << color << " at " << op.x2;
    }
  }
  int white = 0;
  for (const KT_DrawOp& op : window->canvas->get_drawing(KT_DrawOp::LINE)) {
    if (op.color != 0xffffff) continue;
    white++;
    EXPECT_EQ(op.x1, 0);
    EXPECT_EQ(op.y1, H1);
    EXPECT_EQ(op.x2, W1);
    EXPECT_EQ(op.y2, 0);
  }
  EXPECT_EQ(white, 1);
}

TEST_F(TonespreadTest, SingleCountsDrawTheirColumnsFull) {
  keyframe(0.5f, 1, 0, 1);
  auto* window = static_cast<TonespreadWindow*>(th.open_window());
  // Four pixels of four different sums: every count is 1.
  VFrame input(4, 1, BC_RGB888);
  for (int x = 0; x < 4; x++) {
    // The sums are 10, 70, 130 and 190: none is in an emptied end bin, and they are far enough
    // apart to land in different canvas columns.
    const double v[3] = {(double)(60 * x + 10), 0, 0};
    set_pixel(&input, x, 0, v);
  }
  run(&input);
  int full = 0;
  for (const KT_DrawOp& op : window->canvas->get_drawing(KT_DrawOp::LINE)) {
    if (op.color != 0x00ff00) continue;
    // A green line ends either at the top, for a filled column, or at the canvas height, for an
    // empty one. A count of 1 is the largest here and must reach the top.
    EXPECT_TRUE(op.y2 == 0 || op.y2 == window->canvas->get_h()) << op.x1;
    if (op.y2 == 0) full++;
  }
  EXPECT_EQ(full, 4);
}

}  // namespace
