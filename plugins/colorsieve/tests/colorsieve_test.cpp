#include "colorsieve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <atomic>
#include <cstring>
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

std::string tag(const std::string& attributes) {
  return "<COLORSIEVE " + attributes + "></COLORSIEVE>\n";
}

class Sieve : public ::testing::Test {
 protected:
  ColorsieveMain* make(int processors = 1) {
    th = std::make_unique<TestHost>();
    th->set_processors(processors);
    return client = static_cast<ColorsieveMain*>(th->create(new_plugin));
  }
  void SetUp() override { make(); }
  std::unique_ptr<VFrame> run(const VFrame* input, int64 position = 0) {
    th->set_input(input);
    auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
    EXPECT_EQ(th->process(out.get(), position), 0);
    return out;
  }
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
  for (const char* name : order) {
    const size_t found = text.find(std::string(" ") + name, at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
  EXPECT_NE(text.find("</COLORSIEVE>\n<COLORSIEVE_NONAUTO MARK=\"1\"></COLORSIEVE_NONAUTO>\n"),
            std::string::npos) << text;
  EXPECT_EQ(std::string(later.get_data()).find("NONAUTO"), std::string::npos);

  ColorsieveConfig defaults;
  client->config.mark = 0;
  th->add_keyframe(0, text.c_str());
  client->config.hue_lo = 77;
  client->read_data(&first);
  EXPECT_EQ(client->config.equivalent(defaults), 1);
  EXPECT_EQ(client->config.mark, 1);
}

TEST_F(Sieve, ReadingKeepsMissingFieldsAndTheSecondTagWins) {
  client->config.fill_feather = 9;
  KeyFrame k(5, (tag("HUE_LO=\"20\" FILL_LO=\"3\"") + tag("HUE_LO=\"40\"")).c_str());
  client->read_data(&k);
  EXPECT_EQ(client->config.fill_feather, 9.0f);
  EXPECT_EQ(client->config.fill_lo, 3.0f);
  EXPECT_EQ(client->config.hue_lo, 40.0f);
}

TEST_F(Sieve, SaveNonautoLeavesOneMarkTagAtTheEnd) {
  KeyFrame* first = th->add_keyframe(
      0, (tag("HUE_LO=\"20\"") + "<COLORSIEVE_NONAUTO MARK=\"0\"></COLORSIEVE_NONAUTO>\n" +
          "<COLORSIEVE_NONAUTO MARK=\"0\"></COLORSIEVE_NONAUTO>\n")
             .c_str());
  client->config.mark = 1;
  client->save_nonauto();
  const std::string text = first->get_data();
  EXPECT_EQ(text,
            "<COLORSIEVE HUE_LO=\"20\">\n</COLORSIEVE>\n"
            "<COLORSIEVE_NONAUTO MARK=\"1\"></COLORSIEVE_NONAUTO>\n");
}

TEST_F(Sieve, InterpolationBlendsFloatsAndHoldsFlags) {
  th->add_keyframe(0, (tag("HUE_LO=\"10\" FILL_ACTIVE=\"0\"") +
                       "<COLORSIEVE_NONAUTO MARK=\"1\"></COLORSIEVE_NONAUTO>\n").c_str());
  th->add_keyframe(100, tag("HUE_LO=\"350\" FILL_ACTIVE=\"1\"").c_str());
  VFrame in(4, 4, BC_RGB888), out(4, 4, BC_RGB888);
  th->set_input(&in);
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
  out.interpolate(prev, next, 7, 7, 7);
  EXPECT_EQ(out.hue_lo, 10.0f);
  EXPECT_EQ(out.mark, 1);

  th->add_keyframe(0, tag("HUE_LO=\"10\"").c_str());
  client->load_configuration();
  EXPECT_EQ(client->load_configuration(), 0);
  th->add_keyframe(0, (tag("HUE_LO=\"10\"") + "<COLORSIEVE_NONAUTO MARK=\"1\"></COLORSIEVE_NONAUTO>\n").c_str());
  EXPECT_EQ(client->load_configuration(), 0);
  EXPECT_EQ(client->config.mark, 1);
}

// -- lookups -----------------------------------------------------------------------------------

TEST_F(Sieve, SelectionTables) {
  client->update_lookups(1);
  for (int i = 0; i < COLORSIEVE_SELECT_SIZE; i++) ASSERT_NEAR(client->hue_select_table[i], 1.0, 1e-5) << i;

  client->config.hue_lo = 300, client->config.hue_hi = 420;
  client->config.saturation_lo = 0, client->config.saturation_hi = 50;
  client->config.saturation_overlap = 10;
  client->update_lookups(0);
  EXPECT_NEAR(client->hue_select_table[0], 1.0, 1e-5);
  EXPECT_NEAR(client->hue_select_table[1024], client->hue_select_table[0], 1e-5);
  EXPECT_NEAR(client->hue_select_table[512], 0.0, 1e-5);  // 180 degrees
  const float* s = client->saturation_select_table;
  EXPECT_NEAR(s[0], 1.0, 1e-6);
  EXPECT_NEAR(s[512], 0.5, 1e-6);                      // 50 percent
  EXPECT_NEAR(s[(int)(55 * 10.24 + 0.5)], 0.0, 1e-4);  // 55 percent
  EXPECT_EQ(sel_lookup(-0.2f, s), s[0]);
  EXPECT_EQ(sel_lookup(1.7f, s), s[1024]);
  EXPECT_EQ(sel_lookup(NAN, s), s[0]);
}

TEST_F(Sieve, AdjustmentTables) {
  client->update_lookups(1);
  const float* t = client->red_adjust_table;
  for (int i = 0; i < COLORSIEVE_ADJUST_SIZE; i += 97) ASSERT_NEAR(t[i], i / 1024.0, 1e-5) << i;
  EXPECT_NEAR(t[COLORSIEVE_ADJUST_SIZE], 1.0, 1e-4);
  EXPECT_EQ(adj_lookup(5.0f, t, 1.0f), t[4096]);
  EXPECT_EQ(adj_lookup(-0.5f, t, 3.0f), -1.5f + t[0]);
  EXPECT_EQ(adj_lookup(NAN, t, 3.0f), t[0]);
  for (int i = 0; i < COLORSIEVE_ADJUST_SIZE; i += 97) ASSERT_NEAR(client->value_adjust_table[i], 0, 1e-5);

  client->config.value_adjust_gamma = 0.5f;
  client->update_lookups(1);
  EXPECT_EQ(client->value_adjust_table[0], 0.0f);
  EXPECT_NEAR(client->value_adjust_table[1024], 1.0, 1e-6);
  EXPECT_NEAR(client->value_adjust_table[256], 0.25, 1e-6);
}

TEST_F(Sieve, ACallWithoutAdjustmentsHidesNoChange) {
  client->update_lookups(1);
  client->config.red_adjust_hi = 50;
  client->update_lookups(0);
  EXPECT_NEAR(client->red_adjust_table[1024], 1.0, 1e-6);
  client->update_lookups(1);
  EXPECT_NEAR(client->red_adjust_table[1024], 0.5, 1e-6);
}

TEST(ColorsievePatterns, DiscSteps) {
  char p[COLORSIEVE_PATTERN_SIZE];
  EXPECT_EQ(std::string(p, select_setup(p, 1)), "HV");
  EXPECT_EQ(std::string(p, select_setup(p, 5)), "HVHHVHVVHV");
  EXPECT_EQ(std::string(p, select_setup(p, -2)), "hvhv");
  testing::internal::CaptureStderr();
  EXPECT_EQ(select_setup(p, 31), 60);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Internal error; pattern array overflow\n");
}

TEST_F(Sieve, FillPatternsFromTheSettings) {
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
  std::vector<std::vector<int>> got(3);
  std::vector<std::thread> threads;
  std::atomic<int> started{0};
  engine.set_task(3, "test");
  for (int p = 0; p < 3; p++)
    threads.emplace_back([&, p] {
      started++;
      for (int t; (t = engine.next_task()) >= 0;) got[p].push_back(t);
      got[p].push_back(-1);
    });
  for (auto& t : threads) t.join();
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
    EXPECT_NEAR(s, c.s, 1e-5);
    EXPECT_EQ(v, c.v);
  }
}

// One float pixel through the plug-in with the given settings.
TEST_F(Sieve, FloatPixelsThroughTheStages) {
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
  for (const Case& c : cases) {
    make();
    th->set_default_keyframe(tag(c.attributes).c_str());
    const double values[3] = {c.in[0], c.in[1], c.in[2]};
    auto in = solid_frame(3, 2, BC_RGB_FLOAT, values);
    auto out = run(in.get());
    const auto p = pixel(out.get(), 1, 1);
    for (int k = 0; k < 3; k++) {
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
  const double rgb[3] = {100, 0, 0};
  auto in = solid_frame(3, 1, BC_RGB888, rgb);
  EXPECT_EQ(pixel(run(in.get()).get(), 0, 0)[0], 150);

  // Alpha 50 % from the mask without capture.
  make();
  th->set_default_keyframe(tag("USE_MASK=\"1\" CAPTURE_MASK=\"0\" ALPHA_ADJUST_ACTIVE=\"1\" "
                               "ALPHA_ADJUST=\"50\"").c_str());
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
  for (int model : {BC_RGB161616, BC_RGBA16161616, BC_GREY8}) {
    make();
    th->set_default_keyframe(tag("HUE_ADJUST_ACTIVE=\"1\" HUE_ADJUST=\"90\"").c_str());
    VFrame in(5, 3, model);
    fill_pattern(&in, 3);
    EXPECT_EQ(max_difference(run(&in).get(), &in), 0.0) << model;
  }
}

TEST_F(Sieve, PureRedHistogramsWithTheWindowOpen) {
  th->open_window();
  const double red[3] = {255, 0, 0};
  auto in = solid_frame(4, 2, BC_RGB888, red);
  run(in.get());
  auto* window = th->window_as<ColorsieveWindow>();
  ASSERT_NE(window, nullptr);
  // The host hands the histograms over with render_gui.
  client->render_gui(client);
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
  EXPECT_EQ(client->histograms.red_histogram[1024], 0);
  EXPECT_EQ(client->histograms.selection_total, 0);
}

TEST_F(Sieve, OneAndNineWorkersGiveTheSameBytes) {
  const std::string k = tag("HUE_LO=\"20\" HUE_HI=\"200\" SATURATION_LO=\"10\" SATURATION_HI=\"80\" "
                            "HUE_ADJUST_ACTIVE=\"1\" HUE_ADJUST=\"45\" RED_ADJUST_ACTIVE=\"1\" "
                            "RED_ADJUST_GAMMA=\"1.4\" OPACITY_ADJUST_ACTIVE=\"1\" OPACITY_ADJUST=\"70\"");
  VFrame in(301, 37, BC_RGBA8888);
  fill_pattern(&in, 5);
  std::unique_ptr<VFrame> outs[2];
  float totals[2];
  for (int i = 0; i < 2; i++) {
    make(i == 0 ? 0 : 8);
    th->open_window();
    th->set_default_keyframe(k.c_str());
    outs[i] = run(&in);
    totals[i] = client->histograms.selection_total;
  }
  EXPECT_EQ(max_difference(outs[0].get(), outs[1].get()), 0.0);
  EXPECT_NEAR(totals[0], totals[1], 1e-3 * (1 + totals[0]));
}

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

}  // namespace
