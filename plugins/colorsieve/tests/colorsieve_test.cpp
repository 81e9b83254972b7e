/*
 * Drives the colour selection and adjustment plug-in through a test host, from keyframe text down
 * to output pixels and histograms. The fixture tests set a keyframe or the client's config, let a
 * frame run or rebuild the lookup tables, and then read results from the output frame, the client
 * or its window. Order matters: window and keyframe must be in place before the frame is
 * processed, and render_gui() must follow it before the window's histograms are read. The pixel
 * maths is also checked against a second calculation in double precision built on the ref
 * functions, and the four-pixel HSV form against the scalar one.
 */
#include "colorsieve.h"
#include "colorsievehsv.h"
#include "colorsieve_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "vframe.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Wraps attributes in one complete tag with its trailing newline, so that several results can be
// joined into the text of a single keyframe.
std::string tag(const std::string& attributes) {
  return "<COLORSIEVE " + attributes + "></COLORSIEVE>\n";
}

// Gives each test a new host with one client. A test that loops over settings calls make() again,
// which replaces the host and with it the keyframes, input and window set so far. The client
// pointer is raw and belongs to the current host, so a copy kept from before make() must not be
// used.
class Sieve : public ::testing::Test {
 protected:
  // The processor count has to be set before the client is created. The return value is the same
  // pointer that is stored in client.
  ColorsieveMain* make(int processors = 1) {
    th = std::make_unique<TestHost>();
    th->set_processors(processors);
    return client = static_cast<ColorsieveMain*>(th->create(new_plugin));
  }
  void SetUp() override { make(); }
  // Processes one frame into a new one of the same size and colour model. The host gets only a
  // pointer to the input, so the input must outlive the call. The status is checked with EXPECT
  // because gtest's ASSERT macros need a function that returns void.
  std::unique_ptr<VFrame> run(const VFrame* input, int64 position = 0) {
    th->set_input(input);
    auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
    EXPECT_EQ(th->process(out.get(), position), 0);
    return out;
  }
  // Returns a copy, so the result stays valid after the frame is gone. Four slots are enough for
  // the models with alpha.
  std::vector<double> pixel(const VFrame* f, int x, int y) {
    std::vector<double> v(4);
    get_pixel(f, x, y, v.data());
    return v;
  }
  std::unique_ptr<TestHost> th;
  ColorsieveMain* client = nullptr;
};

// -- configuration and keyframes -------------------------------------------------------------

TEST_F(Sieve, DefaultsRoundTripWithTheMarkPairOnlyAtZero) {
  EXPECT_STREQ(client->plugin_title(), "Color Sieve");
  EXPECT_EQ(client->is_realtime(), 1);
  // The two positions differ on purpose: the same config is saved at 0 and at 10, and only the
  // text for 0 may carry the mark tag.
  KeyFrame first(0, ""), later(10, "");
  client->config.mark = 1;
  client->save_data(&first);
  client->save_data(&later);
  const std::string text = first.get_data();
  EXPECT_EQ(text.rfind("<COLORSIEVE ", 0), 0u) << text;
  // Attribute order of the table, GAMMA before LO and HI.
  const char* order[] = {"ACTIVE=", "OP=", "INVERT_SELECTION=", "USE_MASK=", "HUE_LO=", "HUE_HI=",
                         "FILL_FEATHER=", "HUE_ADJUST=", "SATURATION_ADJUST_GAMMA=",
                         "SATURATION_ADJUST_LO=", "SATURATION_ADJUST_HI=", "ALPHA_ADJUST="};
  size_t at = 0;
  // Each search starts where the previous name was found, so a name that comes too early fails,
  // while other attributes may stand in between. The leading space keeps "ACTIVE=" from matching
  // the end of a longer name such as HUE_ADJUST_ACTIVE.
  for (const char* name : order) {
    const size_t found = text.find(std::string(" ") + name, at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
  EXPECT_NE(text.find("</COLORSIEVE>\n<COLORSIEVE_NONAUTO MARK=\"1\"></COLORSIEVE_NONAUTO>\n"),
            std::string::npos) << text;
  EXPECT_EQ(std::string(later.get_data()).find("NONAUTO"), std::string::npos);

  ColorsieveConfig defaults;
  // The mark is cleared and hue_lo moved to 77, so that the checks below can pass only if
  // read_data() really writes both back from the text.
  client->config.mark = 0;
  th->add_keyframe(0, text.c_str());
  client->config.hue_lo = 77;
  client->read_data(&first);
  EXPECT_EQ(client->config.equivalent(defaults), 1);
  EXPECT_EQ(client->config.mark, 1);
}

TEST_F(Sieve, ReadingKeepsMissingFieldsAndTheSecondTagWins) {
  client->config.fill_feather = 9;
  // The first tag sets hue_lo to 20 and fill_lo to 3, the second only hue_lo to 40. So 40 replaces
  // 20, 3 survives the second tag, and the 9 set in the config is left because neither tag names
  // that field.
  KeyFrame k(5, (tag("HUE_LO=\"20\" FILL_LO=\"3\"") + tag("HUE_LO=\"40\"")).c_str());
  client->read_data(&k);
  EXPECT_EQ(client->config.fill_feather, 9.0f);
  EXPECT_EQ(client->config.fill_lo, 3.0f);
  EXPECT_EQ(client->config.hue_lo, 40.0f);
}

TEST_F(Sieve, SaveNonautoLeavesOneMarkTagAtTheEnd) {
  // Starts with two mark tags, both 0, to show that saving removes every old one before it appends
  // the new one, rather than changing the first it meets.
  KeyFrame* first = th->add_keyframe(
      0, (tag("HUE_LO=\"20\"") + "<COLORSIEVE_NONAUTO MARK=\"0\"></COLORSIEVE_NONAUTO>\n" +
          "<COLORSIEVE_NONAUTO MARK=\"0\"></COLORSIEVE_NONAUTO>\n")
             .c_str());
  client->config.mark = 1;
  client->save_nonauto();
  const std::string text = first->get_data();
  // The whole text is compared. The stored HUE_LO comes through without the other fields being
  // added, and the line break after the opening tag is part of the rewritten form.
  EXPECT_EQ(text,
            "<COLORSIEVE HUE_LO=\"20\">\n</COLORSIEVE>\n"
            "<COLORSIEVE_NONAUTO MARK=\"1\"></COLORSIEVE_NONAUTO>\n");
}

TEST_F(Sieve, InterpolationBlendsFloatsAndHoldsFlags) {
  // Halfway between the keys the hue is 10 + 0.5 * (350 - 10) = 180: a plain linear blend that
  // doesn't take the short way round the colour circle. FILL_ACTIVE can't be blended and stays at
  // the earlier key's 0. Only the key at 0 has a mark.
  th->add_keyframe(0, (tag("HUE_LO=\"10\" FILL_ACTIVE=\"0\"") +
                       "<COLORSIEVE_NONAUTO MARK=\"1\"></COLORSIEVE_NONAUTO>\n").c_str());
  th->add_keyframe(100, tag("HUE_LO=\"350\" FILL_ACTIVE=\"1\"").c_str());
  VFrame in(4, 4, BC_RGB888), out(4, 4, BC_RGB888);
  th->set_input(&in);
  // Processing is what loads the config for position 50; the pixels of this frame are not looked
  // at.
  th->process(&out, 50);
  EXPECT_FLOAT_EQ(client->config.hue_lo, 180.0f);
  EXPECT_EQ(client->config.fill_active, 0);
  EXPECT_EQ(client->config.mark, 1);
}

TEST_F(Sieve, EqualPositionsGiveTheEarlierAndAMarkChangeAloneIsNoChange) {
  ColorsieveConfig prev, next;
  prev.hue_lo = 10, next.hue_lo = 90;
  ColorsieveConfig out;
  out.mark = 1;
  // All three positions are 7, so the span between the keys is zero and no ratio can be formed
  // from it. The earlier config is taken as it is, and the mark already in the target is left
  // alone.
  out.interpolate(prev, next, 7, 7, 7);
  EXPECT_EQ(out.hue_lo, 10.0f);
  EXPECT_EQ(out.mark, 1);

  th->add_keyframe(0, tag("HUE_LO=\"10\"").c_str());
  client->load_configuration();
  // The first load takes in the keyframe, so this second one has nothing new to report.
  EXPECT_EQ(client->load_configuration(), 0);
  th->add_keyframe(0, (tag("HUE_LO=\"10\"") + "<COLORSIEVE_NONAUTO MARK=\"1\"></COLORSIEVE_NONAUTO>\n").c_str());
  // The return value stays 0 although the mark has been updated, so a caller can't use it to
  // notice a change of the mark.
  EXPECT_EQ(client->load_configuration(), 0);
  EXPECT_EQ(client->config.mark, 1);
}

// -- lookups -----------------------------------------------------------------------------------

TEST_F(Sieve, SelectionTables) {
  client->update_lookups(1);
  // With the default settings every hue has full weight, so nothing is excluded.
  for (int i = 0; i < COLORSIEVE_SELECT_SIZE; i++) ASSERT_NEAR(client->hue_select_table[i], 1.0, 1e-5) << i;

  // The band 300 to 420 runs across the end of the circle and covers 300 to 360 and 0 to 60
  // degrees. Entries 0 and 1024 both stand for red and must agree, or there would be a seam at
  // that hue.
  client->config.hue_lo = 300, client->config.hue_hi = 420;
  client->config.saturation_lo = 0, client->config.saturation_hi = 50;
  client->config.saturation_overlap = 10;
  client->update_lookups(0);
  EXPECT_NEAR(client->hue_select_table[0], 1.0, 1e-5);
  EXPECT_NEAR(client->hue_select_table[1024], client->hue_select_table[0], 1e-5);
  EXPECT_NEAR(client->hue_select_table[512], 0.0, 1e-5);  // 180 degrees
  // The overlap of 10 is centred on the limit of 50, so the weight falls from 1 to 0 between 45
  // and 55 percent and is one half at the limit itself. 55 percent maps to entry 563, which is
  // really 54.98 percent; a straight ramp would still give about 0.002 there, so the 1e-4
  // tolerance needs a curve that flattens out at its ends.
  const float* s = client->saturation_select_table;
  EXPECT_NEAR(s[0], 1.0, 1e-6);
  EXPECT_NEAR(s[512], 0.5, 1e-6);                      // 50 percent
  EXPECT_NEAR(s[(int)(55 * 10.24 + 0.5)], 0.0, 1e-4);  // 55 percent
  // Inputs outside 0 to 1 take the nearest end entry, and NaN takes entry 0, so no input leads to
  // an index outside the table.
  EXPECT_EQ(sel_lookup(-0.2f, s), s[0]);
  EXPECT_EQ(sel_lookup(1.7f, s), s[1024]);
  EXPECT_EQ(sel_lookup(NAN, s), s[0]);
}

TEST_F(Sieve, AdjustmentTables) {
  client->update_lookups(1);
  const float* t = client->red_adjust_table;
  for (int i = 0; i < COLORSIEVE_ADJUST_SIZE; i += 97) ASSERT_NEAR(t[i], i / 1024.0, 1e-5) << i;
  // This entry doesn't continue the i / 1024 ramp, which would be at 4 or more by this index. It
  // is a separate number, 1 for an unchanged curve.
  EXPECT_NEAR(t[COLORSIEVE_ADJUST_SIZE], 1.0, 1e-4);
  // Above the table the last value is held: 5.0 would be entry 5120, so entry 4096 is used. Below
  // zero the curve goes on as a line whose slope is the third argument, -0.5 * 3 + t[0]. NaN gives
  // t[0] whatever the slope.
  EXPECT_EQ(adj_lookup(5.0f, t, 1.0f), t[4096]);
  EXPECT_EQ(adj_lookup(-0.5f, t, 3.0f), -1.5f + t[0]);
  EXPECT_EQ(adj_lookup(NAN, t, 3.0f), t[0]);
  // With gamma 1 the value table holds an amount to add, so an unchanged curve is 0 throughout,
  // not a ramp.
  for (int i = 0; i < COLORSIEVE_ADJUST_SIZE; i += 97) ASSERT_NEAR(client->value_adjust_table[i], 0, 1e-5);

  // Below gamma 1 the table holds a factor instead of an offset: v^(1/g) / v, which for g = 0.5 is
  // v itself. So entry 256 is 0.25^2 / 0.25 = 0.25, and entry 0 has to be 0 with no division by
  // zero.
  client->config.value_adjust_gamma = 0.5f;
  client->update_lookups(1);
  EXPECT_EQ(client->value_adjust_table[0], 0.0f);
  EXPECT_NEAR(client->value_adjust_table[1024], 1.0, 1e-6);
  EXPECT_NEAR(client->value_adjust_table[256], 0.25, 1e-6);
}

TEST_F(Sieve, ACallWithoutAdjustmentsHidesNoChange) {
  client->update_lookups(1);
  client->config.red_adjust_hi = 50;
  // Argument 0 leaves the adjustment tables as they are. This call must not record the new red
  // limit as already handled, or the next call with 1 would find no change and keep the old curve.
  client->update_lookups(0);
  EXPECT_NEAR(client->red_adjust_table[1024], 1.0, 1e-6);
  client->update_lookups(1);
  EXPECT_NEAR(client->red_adjust_table[1024], 0.5, 1e-6);
}

TEST(ColorsievePatterns, DiscSteps) {
  char p[COLORSIEVE_PATTERN_SIZE];
  // The pattern has no terminating zero, so the returned length is needed to build the string.
  // Positive sizes give capitals and negative ones small letters, with two steps for each unit of
  // size.
  EXPECT_EQ(std::string(p, select_setup(p, 1)), "HV");
  EXPECT_EQ(std::string(p, select_setup(p, 5)), "HVHHVHVVHV");
  EXPECT_EQ(std::string(p, select_setup(p, -2)), "hvhv");
  testing::internal::CaptureStderr();
  // Size 31 would need 62 steps; the pattern stops at 60 and the message is written to stderr.
  EXPECT_EQ(select_setup(p, 31), 60);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Internal error; pattern array overflow\n");
}

TEST_F(Sieve, FillPatternsFromTheSettings) {
  // With mid at 0 the three patterns have sizes hi, lo - hi and -lo. The first row gives 2, -4 and
  // 2, the last 3, -3 and 0, so the sizes add up to zero. Erode reverses the sign of each, which
  // swaps capitals and small letters.
  struct Case {
    int erode;
    float lo, mid, hi;
    const char* p1;
    const char* p2;
    const char* p3;
  } cases[] = {
      {0, -2, 0, 2, "HVHV", "hvhvhvhv", "HVHV"},
      {1, -2, 0, 2, "hvhv", "HVHVHVHV", "hvhv"},
      {0, 0, 0, 3, "HVHVHV", "hvhvhv", ""},
  };
  for (const Case& c : cases) {
    client->config.fill_erode = c.erode;
    client->config.fill_lo = c.lo, client->config.fill_mid = c.mid, client->config.fill_hi = c.hi;
    client->update_lookups(0);
    EXPECT_EQ(std::string(client->fill_pattern[0], client->fill_pattern_length[0]), c.p1);
    EXPECT_EQ(std::string(client->fill_pattern[1], client->fill_pattern_length[1]), c.p2);
    EXPECT_EQ(std::string(client->fill_pattern[2], client->fill_pattern_length[2]), c.p3);
  }
  // Far settings are held: the pattern is cut with the message, nothing overflows.
  client->config.fill_hi = 1e30f, client->config.fill_lo = NAN;
  // Captured only to keep the overflow message out of the test output; its text is checked in the
  // pattern test above.
  testing::internal::CaptureStderr();
  client->update_lookups(0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(client->fill_pattern_length[0], 60);
}

// -- engine -------------------------------------------------------------------------------------

TEST_F(Sieve, EveryPackageGetsTheTasksThenMinusOne) {
  struct Probe : ColorsieveEngine {
    using ColorsieveEngine::ColorsieveEngine;
  };
  // Drive the barrier from three threads as three packages would.
  ColorsieveEngine engine(client, 3, 3);
  // Each thread writes only to its own vector, so no lock is needed. The vectors are read after
  // the joins.
  std::vector<std::vector<int>> got(3);
  std::vector<std::thread> threads;
  std::atomic<int> started{0};
  // The tasks are set before any thread starts, so each thread finds them when it first asks.
  engine.set_task(3, "test");
  for (int p = 0; p < 3; p++)
    threads.emplace_back([&, p] {
      started++;
      for (int t; (t = engine.next_task()) >= 0;) got[p].push_back(t);
      got[p].push_back(-1);
    });
  for (auto& t : threads) t.join();
  // Which thread gets which task depends on timing, so the lists are merged without their closing
  // -1 and sorted. The result 0, 1, 2 shows that each task was handed out exactly once.
  std::vector<int> all;
  for (auto& g : got) {
    EXPECT_EQ(g.back(), -1);
    all.insert(all.end(), g.begin(), g.end() - 1);
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(engine.task_armed, 0);
}

// -- kernel -------------------------------------------------------------------------------------

TEST(ColorsieveHsv, StatedCases) {
  // Hue counts sixths of a turn: green is 2, blue 4, and pure red comes out as 6, not 0. Grey has
  // no hue of its own and gets 4 with saturation 0.
  struct Case {
    float r, g, b, h, s, v;
  } cases[] = {
      {0.5f, 0.5f, 0.5f, 4.0f, 0.0f, 0.5f},
      {1, 0, 0, 6.0f, 1.0f, 1.0f},
      {0, 1, 0, 2.0f, 1.0f, 1.0f},
      {0, 0, 1, 4.0f, 1.0f, 1.0f},
      {2, 0, 0, 6.0f, 1.1254902f * 2 / 2.1254902f, 2.0f},
  };
  for (const Case& c : cases) {
    float h, s, v;
    colorsieve_hsv(c.r, c.g, c.b, h, s, v);
    EXPECT_NEAR(h, c.h, 1e-3) << c.r << " " << c.g << " " << c.b;
    // Saturation is chroma * (287/255) / (|v| + 32/255). For full red this is 1.1254902 /
    // 1.1254902 = 1; for red at 2.0 it is slightly above 1.
    EXPECT_NEAR(s, c.s, 1e-5);
    EXPECT_EQ(v, c.v);
  }
}

// One float pixel through the plug-in with the given settings.
TEST_F(Sieve, FloatPixelsThroughTheStages) {
  // In the first row luma is kept at red's 0.299 while blue alone accounts for 0.114, so all
  // channels rise by 0.185 and blue ends above 1. In the gamma row the largest channel is 0.5, its
  // factor is 0.5, and all three channels are halved, which keeps the hue.
  struct Case {
    const char* attributes;
    float in[3];
    float out[3];
  } cases[] = {
      // Red band, red turned by -120 degrees: blue of the same luma.
      {"HUE_LO=\"330\" HUE_HI=\"390\" HUE_ADJUST_ACTIVE=\"1\" HUE_ADJUST=\"-120\"",
       {1, 0, 0}, {0.186f, 0.186f, 1.186f}},
      // The same band leaves green alone.
      {"HUE_LO=\"330\" HUE_HI=\"390\" HUE_ADJUST_ACTIVE=\"1\" HUE_ADJUST=\"-120\"",
       {0, 1, 0}, {0, 1, 0}},
      {"VALUE_ADJUST_ACTIVE=\"1\" VALUE_ADJUST_HI=\"50\"", {0.8f, 0.4f, 0.2f}, {0.4f, 0.2f, 0.1f}},
      {"VALUE_ADJUST_ACTIVE=\"1\" VALUE_ADJUST_GAMMA=\"0.5\"", {0.5f, 0.25f, 0}, {0.25f, 0.125f, 0}},
      // 360 degrees: rebuilt, the colour comes back.
      {"HUE_ADJUST_ACTIVE=\"1\" HUE_ADJUST=\"360\"", {0.6f, 0.3f, 0.2f}, {0.6f, 0.3f, 0.2f}},
      // Far keyframe values stay in range and finite.
      {"HUE_ADJUST_ACTIVE=\"1\" HUE_ADJUST=\"5000\" HUE_LO=\"10\" HUE_HI=\"2000\"",
       {0.6f, 0.3f, 0.2f}, {NAN, NAN, NAN}},
  };
  // Each row gets a new client, so no setting carries over from the row before.
  for (const Case& c : cases) {
    make();
    th->set_default_keyframe(tag(c.attributes).c_str());
    const double values[3] = {c.in[0], c.in[1], c.in[2]};
    auto in = solid_frame(3, 2, BC_RGB_FLOAT, values);
    auto out = run(in.get());
    const auto p = pixel(out.get(), 1, 1);
    for (int k = 0; k < 3; k++) {
      // An expected NaN means that no exact value is stated, only that the result must be finite.
      if (std::isnan(c.out[k])) EXPECT_TRUE(std::isfinite(p[k])) << c.attributes;
      else EXPECT_NEAR(p[k], c.out[k], 2e-3) << c.attributes << " channel " << k;
    }
  }
}

TEST_F(Sieve, BytesOpacityAlphaAndYuv) {
  // Opacity 50 %: 100 towards 200 gives 150.
  th->set_default_keyframe(
      tag("RED_ADJUST_ACTIVE=\"1\" RED_ADJUST_LO=\"78.431373\" RED_ADJUST_HI=\"78.431373\" "
          "OPACITY_ADJUST_ACTIVE=\"1\" OPACITY_ADJUST=\"50\"").c_str());
  // 78.431373 percent of 255 is 200, and equal low and high limits make the curve flat, so any red
  // becomes 200. Half opacity gives 100 + 0.5 * (200 - 100) = 150.
  const double rgb[3] = {100, 0, 0};
  auto in = solid_frame(3, 1, BC_RGB888, rgb);
  // The frame returned by run() is a temporary that lives until the end of the full expression;
  // pixel() has copied the values by then.
  EXPECT_EQ(pixel(run(in.get()).get(), 0, 0)[0], 150);

  // Alpha 50 % from the mask without capture.
  make();
  th->set_default_keyframe(tag("USE_MASK=\"1\" CAPTURE_MASK=\"0\" ALPHA_ADJUST_ACTIVE=\"1\" "
                               "ALPHA_ADJUST=\"50\"").c_str());
  // Half of the full alpha of 255 is 127.5, which rounds up to 128.
  const double rgba[4] = {10, 20, 30, 255};
  auto in4 = solid_frame(3, 1, BC_RGBA8888, rgba);
  EXPECT_EQ(pixel(run(in4.get()).get(), 0, 0)[3], 128);

  // An unadjusted YUV pixel comes back as it was.
  make();
  const double yuv[3] = {100, 128, 128};
  auto iny = solid_frame(3, 1, BC_YUV888, yuv);
  const auto p = pixel(run(iny.get()).get(), 0, 0);
  EXPECT_EQ(p[0], 100);
  EXPECT_EQ(p[1], 128);
  EXPECT_EQ(p[2], 128);
}

TEST_F(Sieve, OtherModelsPassUnchanged) {
  // The hue turn of 90 degrees would show in the coloured models if these frames were processed,
  // so a difference of exactly 0 means that they were copied.
  for (int model : {BC_RGB161616, BC_RGBA16161616, BC_GREY8}) {
    make();
    th->set_default_keyframe(tag("HUE_ADJUST_ACTIVE=\"1\" HUE_ADJUST=\"90\"").c_str());
    VFrame in(5, 3, model);
    fill_pattern(&in, 3);
    EXPECT_EQ(max_difference(run(&in).get(), &in), 0.0) << model;
  }
}

TEST_F(Sieve, PureRedHistogramsWithTheWindowOpen) {
  // The window must be open before the frame runs, because histograms are gathered only for an
  // open window.
  th->open_window();
  const double red[3] = {255, 0, 0};
  auto in = solid_frame(4, 2, BC_RGB888, red);
  run(in.get());
  auto* window = th->window_as<ColorsieveWindow>();
  ASSERT_NE(window, nullptr);
  // The host hands the histograms over with render_gui.
  client->render_gui(client);
  // A channel value v falls into bin 512 * (v + 1): 0 is bin 512 and 1 is bin 1024, which leaves
  // room for values from -1 to 2. The frame has 4 * 2 = 8 pixels, each of weight 1.
  const ColorsieveHistograms& h = window->histograms;
  EXPECT_EQ(window->pixels, 8);
  EXPECT_EQ(h.red_histogram[1024], 8);
  EXPECT_EQ(h.green_histogram[512], 8);
  EXPECT_EQ(h.blue_histogram[512], 8);
  EXPECT_EQ(h.saturation_histogram[1024], 8);
  EXPECT_EQ(h.value_histogram[1024], 8);
  EXPECT_EQ(h.selection_total, 8);
  EXPECT_NEAR(h.hue_weight_total, 8, 1e-5);
  // Full-turn red is folded into bin 0 (and its copy at 1536).
  EXPECT_NEAR(h.hue_histogram[0], 8, 1e-4);
}

TEST_F(Sieve, HistogramsStayZeroWithTheWindowClosed) {
  const double red[3] = {255, 0, 0};
  auto in = solid_frame(4, 2, BC_RGB888, red);
  run(in.get());
  // No window exists to hold a copy, so the client's own histograms are read.
  EXPECT_EQ(client->histograms.red_histogram[1024], 0);
  EXPECT_EQ(client->histograms.selection_total, 0);
}

TEST_F(Sieve, OneAndNineWorkersGiveTheSameBytes) {
  const std::string k = tag("HUE_LO=\"20\" HUE_HI=\"200\" SATURATION_LO=\"10\" SATURATION_HI=\"80\" "
                            "HUE_ADJUST_ACTIVE=\"1\" HUE_ADJUST=\"45\" RED_ADJUST_ACTIVE=\"1\" "
                            "RED_ADJUST_GAMMA=\"1.4\" OPACITY_ADJUST_ACTIVE=\"1\" OPACITY_ADJUST=\"70\"");
  // 301 columns are no multiple of four, and 37 rows don't divide evenly among 9 workers, so
  // leftover pixels and uneven shares are both covered.
  VFrame in(301, 37, BC_RGBA8888);
  fill_pattern(&in, 5);
  std::unique_ptr<VFrame> outs[2];
  auto sets = std::make_unique<ColorsieveHistograms[]>(2);
  for (int i = 0; i < 2; i++) {
    make(i == 0 ? 0 : 8);  // 1 and 9 workers
    th->open_window();
    th->set_default_keyframe(k.c_str());
    outs[i] = run(&in);
    sets[i] = client->histograms;
  }
  EXPECT_EQ(max_difference(outs[0].get(), outs[1].get()), 0.0);
  // Pixels must match exactly, but the histogram sums may not: float additions give slightly
  // different totals when they are grouped differently by worker. The tolerance is 0.001 near zero
  // and grows with the value.
  const auto near = [](float a, float b) { return std::fabs(a - b) <= 1e-3f * (1 + std::fabs(a)); };
  EXPECT_TRUE(near(sets[0].selection_total, sets[1].selection_total));
  EXPECT_TRUE(near(sets[0].hue_weight_total, sets[1].hue_weight_total));
  // Guards against two empty histogram sets, which would agree with each other and prove nothing.
  EXPECT_GT(sets[0].selection_total, 1.0f);
  for (int i = 0; i < COLORSIEVE_BINS; i++) {
    ASSERT_TRUE(near(sets[0].red_histogram[i], sets[1].red_histogram[i])) << i;
    ASSERT_TRUE(near(sets[0].hue_histogram[i], sets[1].hue_histogram[i])) << i;
    ASSERT_TRUE(near(sets[0].value_histogram[i], sets[1].value_histogram[i])) << i;
  }
  for (int i = 0; i < COLORSIEVE_COLOR_BINS; i++)
    ASSERT_TRUE(near(sets[0].hue_red[i], sets[1].hue_red[i])) << i;
}

// Apart from the status check in run() no result is compared; the test passes if both frames get
// through the extreme settings, the second one with NaN and negative channels.
TEST_F(Sieve, HostileSettingsAndNanPixels) {
  th->open_window();
  th->set_default_keyframe(
      tag("HUE_LO=\"10\" HUE_HI=\"2000\" HUE_ADJUST_ACTIVE=\"1\" HUE_ADJUST=\"5000\" "
          "RED_ADJUST_ACTIVE=\"1\" RED_ADJUST_GAMMA=\"0\" GREEN_ADJUST_ACTIVE=\"1\" "
          "GREEN_ADJUST_GAMMA=\"-1\" BLUE_ADJUST_ACTIVE=\"1\" BLUE_ADJUST_GAMMA=\"nan\" "
          "SATURATION_OVERLAP=\"-0.0000001\" SATURATION_LO=\"5\" FILL_HI=\"1e30\" "
          "VALUE_ADJUST_ACTIVE=\"1\" VALUE_ADJUST_GAMMA=\"0\"").c_str());
  testing::internal::CaptureStderr();
  VFrame in(20, 3, BC_RGB888);
  fill_pattern(&in, 2);
  run(&in);
  const double nan3[3] = {NAN, 0.5, -1};
  auto inf = solid_frame(5, 2, BC_RGB_FLOAT, nan3);
  run(inf.get());
  testing::internal::GetCapturedStderr();
}

// -- independent reckoning --------------------------------------------------------------------


TEST_F(Sieve, RandomPixelsAgreeWithAnIndependentReckoning) {
  // Hue band 40..200 degrees, saturation 10..90, red curve, rotation by 50
  // degrees, saturation curve, value curve, opacity 80 %.
  const double hue_lo = 40, hue_hi = 200, hue_ov = 30, sat_lo = 10, sat_hi = 90, sat_ov = 10;
  // These numbers repeat the keyframe text below and must be changed together with it. The
  // saturation overlap of 10 is not in the text, so it has to equal the plug-in's default.
  const double red_gamma = 0.8, red_hi = 110, sat_adj_hi = 120, val_gamma = 1.2, val_hi = 90;
  const double rotation = 50.0 / 60, opacity = 0.8;
  const std::string keyframe = tag(
      "HUE_LO=\"40\" HUE_HI=\"200\" HUE_OVERLAP=\"30\" SATURATION_LO=\"10\" SATURATION_HI=\"90\" "
      "RED_ADJUST_ACTIVE=\"1\" RED_ADJUST_GAMMA=\"0.8\" RED_ADJUST_HI=\"110\" "
      "HUE_ADJUST_ACTIVE=\"1\" HUE_ADJUST=\"50\" SATURATION_ADJUST_ACTIVE=\"1\" "
      "SATURATION_ADJUST_HI=\"120\" VALUE_ADJUST_ACTIVE=\"1\" VALUE_ADJUST_GAMMA=\"1.2\" "
      "VALUE_ADJUST_HI=\"90\" OPACITY_ADJUST_ACTIVE=\"1\" OPACITY_ADJUST=\"80\"");
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    make(2);
    th->set_default_keyframe(keyframe.c_str());
    const bool is_float = KT_CModels::is_float(model), yuv = KT_CModels::is_yuv(model);
    const int n = KT_CModels::components(model);
    VFrame in(300, 4, model);
    // The seed is the model number, so a failing pixel can be reproduced by running the test
    // again.
    std::mt19937 random(model);
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 300; x++) {
        double c[4];
        for (int k = 0; k < n; k++) c[k] = is_float ? (random() % 10001) / 10000.0 : random() % 256;
        set_pixel(&in, x, y, c);
      }
    auto out = run(&in);
    double worst = 0;
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 300; x++) {
        double c0[4], got[4];
        get_pixel(&in, x, y, c0);
        get_pixel(out.get(), x, y, got);
        double r, g, b;
        if (is_float) {
          r = c0[0], g = c0[1], b = c0[2];
        } else if (yuv) {
          // Full-range YUV: luma is scaled by 255 and both colour differences are centred on 128.
          // Random bytes can decode to RGB outside 0 to 1, and such values are kept as they are.
          const double yy = c0[0] / 255, u = c0[1] - 128, v = c0[2] - 128;
          r = yy + 1.402 / 255 * v, g = yy - 0.344136 / 255 * u - 0.714136 / 255 * v;
          b = yy + 1.772 / 255 * u;
        } else {
          r = c0[0] / 255, g = c0[1] / 255, b = c0[2] / 255;
        }
        double h, s, v;
        // The selection weight comes from the colour before any adjustment. HSV is worked out a
        // second time after the red curve, because that curve shifts hue and value.
        ref::hsv(r, g, b, h, s, v);
        const double w = ref::hue_weight(h * 60, hue_lo, hue_hi, hue_ov) *
                         ref::range_weight(std::clamp(s, 0.0, 1.0) * 100, sat_lo, sat_hi, sat_ov);
        double expect[3] = {c0[0], c0[1], c0[2]};
        // Below this weight the pixel is expected unchanged. At 2e-5 the blend would move it by
        // far less than the tolerances, so it doesn't matter on which side of the limit the
        // plug-in puts a borderline pixel.
        if (w > 2e-5) {
          r = ref::curve(r, 0, red_gamma, red_hi);
          ref::hsv(r, g, b, h, s, v);
          // Keeps the hue in 0 to 6 after the turn by 50/60: 5.5 becomes 6.33 and then 0.33.
          h = std::fmod(h + rotation, 6.0);
          s = ref::curve(s, 0, 1, sat_adj_hi);
          // Rebuild from hue, chroma and luma.
          const double chroma = s >= 0 ? s * (32.0 / 255 + std::fabs(v)) * 255.0 / 287 : 0;
          const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
          // k is the sixth of the circle and f the position inside it. Each table row says how far
          // red, green and blue lie below the largest channel; at hue 2, pure green, that is
          // chroma, 0, chroma.
          const int k = (int)h;
          const double f = h - k;
          const double d[6][3] = {{0, chroma * (1 - f), chroma}, {chroma * f, 0, chroma},
                                  {chroma, 0, chroma * (1 - f)}, {chroma, chroma * f, 0},
                                  {chroma * (1 - f), chroma, 0}, {0, chroma, chroma * f}};
          const double* dk = d[k % 6];
          // The luma weights add up to 1, so luma equals m minus the weighted drops. Solving for m
          // gives the largest channel that keeps the luma unchanged, and it becomes the new value.
          const double m = luma + 0.299 * dk[0] + 0.587 * dk[1] + 0.114 * dk[2];
          r = m - dk[0], g = m - dk[1], b = m - dk[2], v = m;
          // Offset form of the value curve: v^(1/g) - v added, the rest scaled.
          const double t = (v < 0 ? ref::curve(v, 0, val_gamma, 100) : std::pow(v, 1 / val_gamma)) - v;
          // For v = 0.5 the power is about 0.561, so t is 0.061 and the largest channel becomes
          // 0.9 * 0.5 + 0.061 = 0.511. A negative v goes through ref::curve because std::pow gives
          // NaN for a negative base with this exponent.
          const double kv = val_hi / 100;
          r = kv * r + t, g = kv * g + t, b = kv * b + t;
          const double weight = opacity * w;
          double fresh[3];
          if (is_float) {
            // The result is converted back to the frame's own model first, because the blend with
            // the old pixel works on stored components, not on RGB.
            fresh[0] = r, fresh[1] = g, fresh[2] = b;
          } else if (yuv) {
            fresh[0] = 255 * (0.299 * r + 0.587 * g + 0.114 * b);
            fresh[1] = 128 + 255 * (-0.168736 * r - 0.331264 * g + 0.5 * b);
            fresh[2] = 128 + 255 * (0.5 * r - 0.418688 * g - 0.081312 * b);
          } else {
            fresh[0] = 255 * r, fresh[1] = 255 * g, fresh[2] = 255 * b;
          }
          for (int q = 0; q < 3; q++) {
            expect[q] = c0[q] + weight * (fresh[q] - c0[q]);
            // Bytes are rounded to the nearest level and held to 0 to 255, while floats keep
            // values outside their usual range.
            if (!is_float) expect[q] = std::clamp(std::floor(expect[q] + 0.5), 0.0, 255.0);
          }
        }
        for (int q = 0; q < 3; q++) {
          const double diff = std::fabs(got[q] - expect[q]);
          worst = std::max(worst, diff);
          ASSERT_LE(diff, is_float ? 1e-4 : 1.0)
              << KT_CModels::name(model) << " pixel " << x << "," << y << " channel " << q
              << " weight " << w;
        }
        // The keyframe sets no alpha adjustment, so alpha must come back exactly, without the
        // tolerance allowed for colour.
        if (n == 4) {
          ASSERT_EQ(got[3], c0[3]);
        }
      }
  }
}

// The stripes of the mark, moving one pixel per frame.
TEST_F(Sieve, MarkStripesMoveWithTheFrames) {
  th->open_window();
  // The mark is drawn although ACTIVE is 0. The grey of 100 is about 39 percent value, well inside
  // the selected range.
  th->set_default_keyframe((tag("ACTIVE=\"0\" VALUE_LO=\"0\" VALUE_HI=\"99.99\" VALUE_OVERLAP=\"0\"") +
                            "<COLORSIEVE_NONAUTO MARK=\"1\"></COLORSIEVE_NONAUTO>\n").c_str());
  const double grey[3] = {100, 100, 100};
  auto in = solid_frame(12, 1, BC_RGB888, grey);
  // frame_count is 1 on the first frame: p = 1 at row 0, the pattern of
  // p = 0 (0 green, 1 to 4 magenta, ...) moved by one pixel, then by two.
  const char* expected[] = {"GGMMMMGGGGMM", "GGGMMMMGGGGM"};
  // Both runs use the same client and the same position 0, so the shift by one pixel comes from
  // the count of processed frames. A call of make() in between would start the stripes again.
  for (const char* stripes : expected) {
    auto out = run(in.get());
    std::string got;
    for (int i = 0; i < 12; i++) {
      const auto p = pixel(out.get(), i, 0);
      // Any colour other than the two stripe colours becomes a question mark, so a failure shows
      // which pixels are wrong.
      got += p[0] == 255 && p[1] == 0 && p[2] == 255 ? 'M' : (p[0] == 0 && p[1] == 255 && p[2] == 0 ? 'G' : '?');
    }
    EXPECT_EQ(got, stripes);
  }
}

// Histograms of small float frames with the window open.
TEST_F(Sieve, HistogramCases) {
  struct Case {
    const char* what;
    const char* attributes;
    int model;
    std::vector<std::vector<double>> pixels;
    std::function<void(const ColorsieveHistograms&)> check;
  } cases[] = {
      {"grey counts only its weight", "", BC_RGB_FLOAT, {{0.5, 0.5, 0.5}},
       [](const ColorsieveHistograms& h) {
         // Grey has no hue, so it adds to the selection total and to value bin 512 * 1.5 = 768,
         // but not to the hue bins or their weight total.
         for (int i = 0; i < COLORSIEVE_BINS; i++) ASSERT_EQ(h.hue_histogram[i], 0) << i;
         EXPECT_EQ(h.selection_total, 1);
         EXPECT_EQ(h.hue_weight_total, 0);
         EXPECT_EQ(h.value_histogram[768], 1);
       }},
      {"far channels in the end bins", "", BC_RGB_FLOAT, {{-1.5, 2.5, 0}},
       [](const ColorsieveHistograms& h) {
         // By the bin formula -1.5 would be index -256 and 2.5 index 1792; they are counted in the
         // first and last bin instead.
         EXPECT_EQ(h.red_histogram[0], 1);
         EXPECT_EQ(h.green_histogram[1536], 1);
       }},
      {"a weight of 0.000005 is not counted", "USE_MASK=\"1\" CAPTURE_MASK=\"0\" OP=\"0\"",
       BC_RGBA_FLOAT, {{0.2, 0.4, 0.6, 1}, {0.2, 0.4, 0.6, 0.000005}},
       [](const ColorsieveHistograms& h) {
         // Both pixels have the same colour, so a count of 1 in bin 819 shows that the one with
         // almost no alpha was left out.
         EXPECT_EQ(h.blue_histogram[(int)(512 * 1.6f)], 1);
         EXPECT_EQ(h.selection_total, 1);
       }},
      {"90..150 puts hue 120 in the centre", "HUE_LO=\"90\" HUE_HI=\"150\"", BC_RGB_FLOAT,
       {{0, 1, 0}},
       [](const ColorsieveHistograms& h) {
         // The hue axis is shifted so that the middle of the band, (90 + 150) / 2 = 120, falls on
         // bin 768. Without the shift 120 degrees would be a third of the 1536 bins, bin 512,
         // which must stay empty. The colour sums have half as many bins, so the centre is 384
         // there.
         EXPECT_NEAR(h.hue_histogram[768], 1, 1e-5);
         EXPECT_NEAR(h.hue_histogram[512], 0, 1e-5);
         // The centre's colour sum: green of weight one.
         EXPECT_NEAR(h.hue_green[384], 1, 1e-4);
       }},
      {"nothing with active 0", "ACTIVE=\"0\"", BC_RGB_FLOAT, {{1, 0, 0}},
       [](const ColorsieveHistograms& h) {
         for (int i = 0; i < COLORSIEVE_BINS; i++) ASSERT_EQ(h.hue_histogram[i], 0) << i;
         EXPECT_EQ(h.red_histogram[1024], 0);
         EXPECT_EQ(h.selection_total, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make();
    th->open_window();
    th->set_default_keyframe(tag(c.attributes).c_str());
    VFrame in((int)c.pixels.size(), 1, c.model);
    for (size_t x = 0; x < c.pixels.size(); x++) set_pixel(&in, (int)x, 0, c.pixels[x].data());
    run(&in);
    // Hands the histograms to the window; the check below reads that copy.
    client->render_gui(client);
    c.check(th->window_as<ColorsieveWindow>()->histograms);
  }
}

// Stated outputs: clamping of bytes, floats unclamped, the one-pixel strip.
TEST_F(Sieve, OutputLimitsAndTheLastStrip) {
  // Red at 1 with a high limit of 120 percent gives 1.2, which a byte holds at 255 and a float
  // keeps. With both limits at -10 the curve is a constant -0.1, stored as 0 in a byte.
  struct Case {
    const char* attributes;
    int model;
    double in, out;
  } cases[] = {
      {"RED_ADJUST_ACTIVE=\"1\" RED_ADJUST_HI=\"120\"", BC_RGB888, 255, 255},
      {"RED_ADJUST_ACTIVE=\"1\" RED_ADJUST_LO=\"-10\" RED_ADJUST_HI=\"-10\"", BC_RGB888, 200, 0},
      {"RED_ADJUST_ACTIVE=\"1\" RED_ADJUST_HI=\"120\"", BC_RGB_FLOAT, 1, 1.2},
      {"RED_ADJUST_ACTIVE=\"1\" RED_ADJUST_LO=\"-10\" RED_ADJUST_HI=\"-10\"", BC_RGB_FLOAT, 0.8, -0.1},
  };
  for (const Case& c : cases) {
    make();
    th->set_default_keyframe(tag(c.attributes).c_str());
    const double v[3] = {c.in, 0, 0};
    auto in = solid_frame(257, 2, c.model, v);
    auto out = run(in.get());
    // Column 255 ends the first 256 pixels and column 256 is the single one left over.
    for (int x : {0, 255, 256}) EXPECT_NEAR(pixel(out.get(), x, 1)[0], c.out, 1e-6) << c.attributes << " " << x;
  }
}

// The four-pixel form gives the scalar form's bits, special values included.
TEST(ColorsieveHsv, FourAtATimeMatchesTheScalarForm) {
  std::vector<float> values = {0, 1, 0.5f, -0.25f, 2, 1e30f, -1e30f, INFINITY, -INFINITY, NAN, -0.0f,
                               0.0039215684f};
  std::mt19937 random(7);
  for (int i = 0; i < 400; i++) values.push_back((float)((int)(random() % 2001) - 500) / 1000.0f);
  // Compares bits, so 0 and -0 count as different. NaN is the exception, because its bits may
  // differ between the two forms.
  auto same = [](float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
  };
  const size_t n = values.size();
  for (size_t i = 0; i + 3 < n * 3; i += 4) {
    // The aligned SSE loads and stores used below need addresses that are multiples of 16.
    alignas(16) float r[4], g[4], b[4], h[4], s[4], v[4];
    for (int k = 0; k < 4; k++) {
      // Channels from three different walks through the values, equal
      // channels among them.
      r[k] = values[(i + k) % n], g[k] = values[(i * 7 + k * 3) % n];
      // The fourth lane always has equal green and blue, so ties between channels are tested in
      // every group, next to lanes that take other branches.
      b[k] = k == 3 ? g[k] : values[(i * 13 + k) % n];
    }
    __m128 vh, vs, vv;
    colorsievehsv::hsv4(_mm_load_ps(r), _mm_load_ps(g), _mm_load_ps(b), vh, vs, vv);
    _mm_store_ps(h, vh), _mm_store_ps(s, vs), _mm_store_ps(v, vv);
    for (int k = 0; k < 4; k++) {
      float eh, es, ev;
      colorsieve_hsv(r[k], g[k], b[k], eh, es, ev);
      ASSERT_TRUE(same(h[k], eh) && same(s[k], es) && same(v[k], ev))
          << r[k] << " " << g[k] << " " << b[k] << ": " << h[k] << " vs " << eh << ", " << s[k]
          << " vs " << es;
    }
  }
}

}  // namespace
