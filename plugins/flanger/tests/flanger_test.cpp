/*
 * Runs the flanger in a test host and compares its output with values computed separately from the
 * same signal formula. At 1000 samples a second one millisecond is one sample, so delays in the
 * keyframes read directly as sample counts. Calls of run within a test share the plug-in's history
 * and table position; where a test needs an empty history or another buffer size to compare with,
 * it builds a second host.
 */
#include "flanger.h"

#include "keyframe.h"
#include "pluginparam.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Defined for any index, so the tests can compute the expected sample at a delay without keeping
// the input.
double signal(int64 i) { return std::sin(i * 0.05) + 0.25 * std::cos(i * 0.7); }

class FlangerHost : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin = static_cast<Flanger*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = 1000;
    std::vector<double> x(8000);
    for (int64 i = 0; i < 8000; i++) x[i] = signal(i);
    server->audio.set_channel(0, x);
  }
  void keyframe(const std::string& attributes) { host.set_default_keyframe(("<FLANGER " + attributes + ">").c_str()); }
  std::vector<double> run(int64 position, int64 size) {
    Samples b(size);
    Samples* buffers[] = {&b};
    EXPECT_EQ(server->process_audio(buffers, 1, size, position), 0);
    return std::vector<double>(b.get_data(), b.get_data() + size);
  }
  TestHost host;
  Flanger* plugin = nullptr;
  PluginServer* server = nullptr;
};

TEST(FlangerTable, PeriodAndTriangle) {
  EXPECT_EQ(Flanger::table_length(44100, 0.2f), 220500);
  EXPECT_EQ(Flanger::table_length(44100, 3.0f), 14700);
  std::vector<double> t;
  Flanger::make_table(t, 10, 5);
  const double expected[] = {0, -1, -2, -3, -4, -5, -4, -3, -2, -1};
  for (int i = 0; i < 10; i++) EXPECT_NEAR(t[i], expected[i], 1e-12) << i;
}

TEST_F(FlangerHost, SweepFollowsTheTriangleFromTheStartingPhase) {
  // 1 Hz at 1000 Hz: 1000 entries, depth 10 ms = 10 samples, offset 2 ms.
  keyframe("RATE=\"1\" DEPTH=\"10\" OFFSET=\"2\" STARTING_PHASE=\"25\" WETNESS=\"-96\"");
  // Fills the history, and by ending at 1000 lets the next run continue without a seek.
  run(0, 1000);
  const auto out = run(1000, 600);
  ASSERT_EQ(plugin->table.size(), 1000u);
  for (int n = 0; n < 600; n++) {
    // The entry for output sample 1000 + n: (250 + 1000 + n) mod 1000.
    const int p = (250 + n) % 1000;
    // The delay grows by 10 samples over 500 entries, 0.02 an entry. For n 0, p is 250 and d is 5,
    // so x is 1000 - 2 - 5 = 993.
    const double d = p <= 500 ? p * 0.02 : (1000 - p) * 0.02;
    const double x = 1000 + n - 2 - d;
    const double i = std::floor(x);
    const double expected = signal((int64)i) * (i + 1 - x) + signal((int64)i + 1) * (x - i);
    ASSERT_NEAR(out[n], expected, 1e-9) << n;
  }
}

TEST_F(FlangerHost, WetnessKeepsOrRemovesTheInput) {
  keyframe("OFFSET=\"5\" DEPTH=\"0\" WETNESS=\"0\"");
  auto out = run(0, 300);
  // Depth 0 makes the table all zeros, so the delay stays at 5 samples; the first five outputs
  // hold only the input, as the history is still silent.
  for (int n = 0; n < 300; n++) ASSERT_NEAR(out[n], signal(n) + (n < 5 ? 0.0 : signal(n - 5)), 1e-12) << n;
  // A fresh plug-in is needed because the first one's history already holds samples.
  TestHost h;
  h.create(new_plugin);
  h.get_server()->project.sample_rate = 1000;
  h.get_server()->audio.set_channel(0, server->audio.get_channel(0));
  h.set_default_keyframe("<FLANGER OFFSET=\"5\" DEPTH=\"0\" WETNESS=\"-96\">");
  Samples b(300);
  Samples* buffers[] = {&b};
  h.get_server()->process_audio(buffers, 1, 300, 0);
  // The first buffer reads silence before it.
  for (int n = 0; n < 300; n++) ASSERT_NEAR(b.get_data()[n], n < 5 ? 0.0 : signal(n - 5), 1e-12) << n;
}

TEST_F(FlangerHost, HistoryIsInterpolated) {
  keyframe("OFFSET=\"1\" DEPTH=\"0\" WETNESS=\"-96\"");
  run(0, 100);
  // The altered table survives the next run because that run follows on at 100 with unchanged
  // settings. Then x is 0 - 1 - 0.25 = -1.25, between samples 98 and 99 with weights 0.25 and
  // 0.75.
  for (double& v : plugin->table) v = -0.25;
  const auto out = run(100, 10);
  EXPECT_NEAR(out[0], 0.25 * signal(98) + 0.75 * signal(99), 1e-12);
}

TEST_F(FlangerHost, BufferSizesAgreeAndSeeksRebuild) {
  keyframe("RATE=\"3\" DEPTH=\"7\" OFFSET=\"3\" STARTING_PHASE=\"40\"");
  const auto whole = run(0, 2000);
  TestHost h;
  h.create(new_plugin);
  h.get_server()->project.sample_rate = 1000;
  h.get_server()->audio.set_channel(0, server->audio.get_channel(0));
  h.set_default_keyframe("<FLANGER RATE=\"3\" DEPTH=\"7\" OFFSET=\"3\" STARTING_PHASE=\"40\">");
  Samples b(13);
  Samples* buffers[] = {&b};
  // 13 samples are fewer than the 201 of the history, so each call shifts the history rather than
  // replacing it; the last call has 11.
  for (int64 at = 0; at < 2000; at += 13) {
    const int64 n = std::min<int64>(13, 2000 - at);
    h.get_server()->process_audio(buffers, 1, n, at);
    for (int64 k = 0; k < n; k++) ASSERT_NEAR(b.get_data()[k], whole[at + k], 1e-9) << at + k;
  }
  // A seek: the phase is taken anew from the position.
  run(5000, 10);
  const int N = (int)plugin->table.size();
  // N is 334 here: the phase is 133, 133 + 5000 leaves 123 mod 334, and the ten samples of the run
  // move the index to 133.
  EXPECT_EQ(plugin->table_offset, (int)(((int64)(N * 0.4f) + 5000) % N + 10) % N);
}

TEST_F(FlangerHost, KeyframeText) {
  KeyFrame k;
  k.set_data("<FLANGER RATE=\"2\" STARTING_PHASE=\"30\"><FLANGER RATE=\"5\">");
  plugin->read_data(&k);
  EXPECT_EQ(plugin->config.rate, 2.0f);
  EXPECT_EQ(plugin->config.starting_phase, 30.0f);
  k.set_data("<FLANGER RATE=\"0\" STARTING_PHASE=\"nan\" DEPTH=\"1e30\" OFFSET=\"-inf\">");
  plugin->read_data(&k);
  EXPECT_EQ(plugin->config.rate, 0.1f);
  EXPECT_EQ(plugin->config.starting_phase, 0.0f);
  EXPECT_EQ(plugin->config.depth, 100.0f);
  EXPECT_EQ(plugin->config.offset, 0.0f);
  // Falls to the default 0.2, not to the 0.1 that the previous text left in config.
  k.set_data("<FLANGER RATE=\"nan\">");
  plugin->read_data(&k);
  EXPECT_EQ(plugin->config.rate, 0.2f);
  plugin->save_data(&k);
  const std::string text = k.get_data();
  EXPECT_NE(text.find("<FLANGER OFFSET="), std::string::npos) << text;
  EXPECT_EQ(text.find("/FLANGER"), std::string::npos) << text;
}

TEST_F(FlangerHost, WindowRows) {
  keyframe("OFFSET=\"1.5\" STARTING_PHASE=\"12\" DEPTH=\"20\" RATE=\"0.5\" WETNESS=\"-10\"");
  // Loaded before the window opens, so that the rows are built from the keyframe's values.
  plugin->load_configuration();
  auto* w = static_cast<FlangerWindow*>(host.open_window());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->get_w(), 400);
  EXPECT_EQ(w->get_h(), 165);
  const int b = plugin->get_theme()->widget_border;
  const int step = KT_TextBox::calculate_h(MEDIUMFONT, 1) + b;
  PluginParam* rows[] = {w->offset, w->starting_phase, w->depth, w->rate, w->wetness};
  const char* titles[] = {"Phase offset (ms):", "Starting phase (%):", "Depth (ms):", "Rate (Hz):", "Wetness (db):"};
  const char* texts[] = {"1.500", "12.000", "20.000", "0.500", "-10.000"};
  for (int i = 0; i < 5; i++) {
    EXPECT_STREQ(rows[i]->title->get_text(), titles[i]);
    EXPECT_EQ(rows[i]->text->get_y(), b + i * step);
    EXPECT_STREQ(rows[i]->text->get_text(), texts[i]) << i;
    ASSERT_NE(rows[i]->fpot, nullptr);
    EXPECT_EQ(rows[i]->fpot->get_x(), rows[i % 2]->x3);
  }
  EXPECT_NE(rows[0]->x3, rows[1]->x3);
  EXPECT_EQ(w->rate->fpot->get_min(), 0.1f);
  // Below the range: the typed 0.01 ends up in config as the minimum, 0.1.
  w->rate->text->user_type("0.01");
  EXPECT_EQ(plugin->config.rate, 0.1f);
  w->starting_phase->fpot->user_turn(50);
  EXPECT_EQ(plugin->config.starting_phase, 50);
  EXPECT_STREQ(w->starting_phase->text->get_text(), "50.000");
  host.close_window();
}

}  // namespace
