/*
 * Checks the chorus through a test host that supplies audio, keyframes and a window. Most tests
 * set a keyframe and an input signal, process one or more blocks, and compare the result with
 * values computed directly from the signal or with a second plugin instance. Several also look
 * into the plugin's table and voices, whose state lasts between calls, so the order and positions
 * of the calls matter. The rest cover the delay curve alone, keyframe parsing and the window.
 */
#include "chorus.h"

#include "keyframe.h"
#include "pluginparam.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// The first term's frequency depends on the channel, so a voice reading the wrong channel gives a
// different value.
double signal(int c, int64 i) { return std::sin(i * (0.05 + 0.03 * c)) + 0.25 * std::cos(i * 0.7); }

// At a sample rate of 1000 one millisecond is one sample, so offsets and depths in the keyframes
// can be read directly as sample counts.
class ChorusHost : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin = static_cast<Chorus*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = 1000;
  }
  void keyframe(const std::string& attributes) { host.set_default_keyframe(("<CHORUS " + attributes + ">").c_str()); }
  void input(int channels, int64 length) {
    for (int c = 0; c < channels; c++) {
      std::vector<double> x(length);
      for (int64 i = 0; i < length; i++) x[i] = signal(c, i);
      server->audio.set_channel(c, x);
    }
  }
  // Runs a single block. The Samples live only as long as this call, so the results are copied out
  // before returning.
  std::vector<std::vector<double>> run(int channels, int64 position, int64 size, int direction = 0) {
    std::vector<std::unique_ptr<Samples>> owned;
    std::vector<Samples*> buffers;
    for (int c = 0; c < channels; c++) {
      owned.push_back(std::make_unique<Samples>(size));
      buffers.push_back(owned.back().get());
    }
    EXPECT_EQ(server->process_audio(buffers.data(), channels, size, position, direction), 0);
    std::vector<std::vector<double>> out;
    for (auto* b : buffers) out.emplace_back(b->get_data(), b->get_data() + size);
    return out;
  }
  // Plays adjoining blocks, each starting where the last one ended, and joins the output of one
  // channel.
  std::vector<double> play(int channels, int64 from, int64 size, int calls, int channel = 0) {
    std::vector<double> out;
    for (int k = 0; k < calls; k++) {
      auto block = run(channels, from + k * size, size);
      out.insert(out.end(), block[channel].begin(), block[channel].end());
    }
    return out;
  }
  TestHost host;
  Chorus* plugin = nullptr;
  PluginServer* server = nullptr;
};

TEST(ChorusTable, PeriodAndCurve) {
  // 0.2f is slightly above 0.2, so the quotient falls just short of 220500 and the expected value
  // relies on rounding up to an even length.
  EXPECT_EQ(Chorus::table_length(44100, 0.2f), 220500);
  EXPECT_EQ(Chorus::table_length(44100, 3.0f), 14700);
  EXPECT_EQ(Chorus::table_length(44100, 0.05f), 256);
  EXPECT_EQ(Chorus::table_length(44100, 0.0f), 256);
  std::vector<double> t;
  const int N = 400;
  const double D = 20;
  Chorus::make_table(t, N, D);
  ASSERT_EQ((int)t.size(), N);
  // Two parabolas meeting at a quarter period, mirrored about the middle.
  const double m = 0.5 * D / (100.0 * 100.0);
  for (int i = 0; i <= 100; i++) EXPECT_NEAR(t[i], -i * i * m, 1e-12) << i;
  for (int i = 0; i <= 100; i++) EXPECT_NEAR(t[100 + i], (100 - i) * (100 - i) * m - D, 1e-12) << i;
  EXPECT_EQ(t[200], -D);
  for (int i = 1; i < 200; i++) EXPECT_EQ(t[200 + i], t[200 - i]) << i;
  EXPECT_NEAR(t[100], -D / 2, 1e-12);
}

TEST_F(ChorusHost, VoicesTakeTheirChannels) {
  keyframe("VOICES=\"3\"");
  input(2, 100);
  run(2, 0, 100);
  ASSERT_EQ(plugin->voices.size(), 6u);
  const int src[] = {0, 0, 0, 1, 1, 1}, dst[] = {0, 1, 0, 1, 0, 1};
  // The default rate gives a period of 5000 and a half of 2500, so voice 1 starts at 416 and
  // stands at 516 after 100 samples.
  const int half = Chorus::table_length(1000, 0.2f) / 2;
  for (int k = 0; k < 6; k++) {
    EXPECT_EQ(plugin->voices[k].src_channel, src[k]) << k;
    EXPECT_EQ(plugin->voices[k].dst_channel, dst[k]) << k;
  }
  // Spread over half a period, then advanced by the buffer.
  EXPECT_EQ(plugin->voices[1].table_offset, half / 6 + 100);
}

TEST_F(ChorusHost, WetnessAndDelay) {
  // Offset 10 ms at 1000 Hz: 10 samples, no swing.
  input(1, 400);
  // The lowest wetness removes the direct input and leaves the delayed voice alone. The first 10
  // outputs read the still empty history and are zero.
  keyframe("OFFSET=\"10\" DEPTH=\"0\" WETNESS=\"-96\"");
  auto out = run(1, 0, 400)[0];
  for (int n = 0; n < 400; n++) ASSERT_NEAR(out[n], n < 10 ? 0.0 : signal(0, n - 10), 1e-12) << n;

  // A new instance is needed here: the first one's history now holds input, which a second run
  // from 0 would read in place of silence. At 0 db the input is added unchanged.
  TestHost h2;
  h2.create(new_plugin);
  h2.get_server()->project.sample_rate = 1000;
  h2.set_default_keyframe("<CHORUS OFFSET=\"10\" DEPTH=\"0\" WETNESS=\"0\">");
  std::vector<double> x(400);
  for (int i = 0; i < 400; i++) x[i] = signal(0, i);
  h2.get_server()->audio.set_channel(0, x);
  Samples b(400);
  Samples* buffers[] = {&b};
  h2.get_server()->process_audio(buffers, 1, 400, 0);
  for (int n = 0; n < 400; n++)
    ASSERT_NEAR(b.get_data()[n], x[n] + (n < 10 ? 0.0 : x[n - 10]), 1e-12) << n;
}

TEST_F(ChorusHost, ReadsBeforeTheBufferInterpolateTheHistory) {
  input(1, 400);
  keyframe("OFFSET=\"1\" DEPTH=\"0\" WETNESS=\"-96\"");
  // Fills the history with samples 0 to 199, of which the next block needs the last two.
  run(1, 0, 200);
  // The next, contiguous call reads 1.25 samples before each output sample.
  for (double& v : plugin->table) v = -0.25;
  const auto out = run(1, 200, 100)[0];
  EXPECT_NEAR(out[0], 0.25 * signal(0, 198) + 0.75 * signal(0, 199), 1e-12);
  // This read straddles the border: x is -0.25, so it takes the last history sample and the first
  // one of the buffer. The read for out[50] lies wholly inside the buffer.
  EXPECT_NEAR(out[1], 0.25 * signal(0, 199) + 0.75 * signal(0, 200), 1e-12);
  EXPECT_NEAR(out[50], 0.25 * signal(0, 248) + 0.75 * signal(0, 249), 1e-12);
}

TEST_F(ChorusHost, SlowRatesHoldEveryDelay) {
  input(2, 3000);
  // A rate under 0.1 selects the 256-entry table and stops the voices from moving along it.
  keyframe("VOICES=\"2\" RATE=\"0.05\" DEPTH=\"30\"");
  run(2, 0, 500);
  std::vector<int> offsets;
  for (auto& v : plugin->voices) offsets.push_back(v.table_offset);
  for (int k = 1; k < 4; k++) {
    run(2, k * 500, 500);
    for (size_t v = 0; v < offsets.size(); v++) EXPECT_EQ(plugin->voices[v].table_offset, offsets[v]);
  }
  // Each voice is a fixed delay: the output is the input plus the voices'
  // fixed reads.
  const auto out = run(2, 2000, 500);
  for (int n = 0; n < 500; n++) {
    double expected = signal(0, 2000 + n);
    for (auto& v : plugin->voices) {
      // Two of the four voices write to channel 0, one reading channel 0 and the other channel 1,
      // so the sum contains both signals.
      if (v.dst_channel != 0) continue;
      const double x = 2000 + n + plugin->table[v.table_offset];
      const double i = std::floor(x);
      expected += signal(v.src_channel, (int64)i) * (i + 1 - x) + signal(v.src_channel, (int64)i + 1) * (x - i);
    }
    ASSERT_NEAR(out[0][n], expected, 1e-9) << n;
  }
}

TEST_F(ChorusHost, ContiguousCallsContinueAndSeeksRebuild) {
  input(2, 6000);
  keyframe("VOICES=\"3\" RATE=\"3\" DEPTH=\"12\" OFFSET=\"4\"");
  // One call of 3000 samples covers nearly nine periods of 334. That length is no multiple of 4,
  // so the curve's separately written middle is used too.
  const auto whole = play(2, 0, 3000, 1, 1);
  TestHost h2;
  h2.create(new_plugin);
  h2.get_server()->project.sample_rate = 1000;
  h2.set_default_keyframe("<CHORUS VOICES=\"3\" RATE=\"3\" DEPTH=\"12\" OFFSET=\"4\">");
  for (int c = 0; c < 2; c++) h2.get_server()->audio.set_channel(c, server->audio.get_channel(c));
  std::vector<double> joined;
  Samples a(7), b(7);
  Samples* buffers[] = {&a, &b};
  // Blocks of 7 are shorter than the longest delay of 16 samples, so voices reach back over
  // several calls and the history must be shifted correctly each time. The last block has only 4
  // samples.
  for (int64 at = 0; at < 3000; at += 7) {
    const int64 n = std::min<int64>(7, 3000 - at);
    h2.get_server()->process_audio(buffers, 2, n, at);
    // Only b is kept, since whole was taken from channel 1.
    joined.insert(joined.end(), b.get_data(), b.get_data() + n);
  }
  for (int n = 0; n < 3000; n++) ASSERT_NEAR(joined[n], whole[n], 1e-9) << n;

  // A jump to 2000 after playing 0..500: the modulation is rebuilt for the
  // new position, as in an instance whose first call is at 2000 (only the
  // reads before the buffer, at most 16 samples back, differ).
  run(2, 0, 500);
  const auto jumped = run(2, 2000, 500);
  TestHost h3;
  h3.create(new_plugin);
  h3.get_server()->project.sample_rate = 1000;
  h3.set_default_keyframe("<CHORUS VOICES=\"3\" RATE=\"3\" DEPTH=\"12\" OFFSET=\"4\">");
  for (int c = 0; c < 2; c++) h3.get_server()->audio.set_channel(c, server->audio.get_channel(c));
  Samples c0(500), c1(500);
  Samples* b3[] = {&c0, &c1};
  h3.get_server()->process_audio(b3, 2, 500, 2000);
  // With at most 16 samples of delay, outputs from here on depend on the current buffer alone,
  // whatever each history holds.
  for (int n = 17; n < 500; n++) ASSERT_NEAR(jumped[0][n], c0.get_data()[n], 1e-9) << n;
  auto* other = static_cast<Chorus*>(h3.client());
  ASSERT_EQ(other->voices.size(), plugin->voices.size());
  for (size_t v = 0; v < plugin->voices.size(); v++)
    EXPECT_EQ(other->voices[v].table_offset, plugin->voices[v].table_offset);
}

TEST_F(ChorusHost, KeyframeText) {
  KeyFrame k;
  // The second tag is ignored, so depth keeps its default of 10 instead of becoming 50.
  k.set_data("<CHORUS VOICES=\"4\" RATE=\"2\"><CHORUS VOICES=\"9\" DEPTH=\"50\">");
  plugin->read_data(&k);
  EXPECT_EQ(plugin->config.voices, 4);
  EXPECT_EQ(plugin->config.rate, 2.0f);
  EXPECT_EQ(plugin->config.depth, 10.0f);
  KeyFrame other;
  // A first tag with another title ends the search, although a matching one follows.
  other.set_data("<FLANGER DEPTH=\"3\"><CHORUS VOICES=\"9\">");
  ChorusConfig before = plugin->config;
  plugin->read_data(&other);
  EXPECT_EQ(plugin->config.voices, before.voices);
  // Bounds, and numbers that are none.
  k.set_data("<CHORUS VOICES=\"100\" OFFSET=\"-3\" DEPTH=\"nan\" RATE=\"inf\" WETNESS=\"-200\">");
  plugin->read_data(&k);
  EXPECT_EQ(plugin->config.voices, 64);
  EXPECT_EQ(plugin->config.offset, 0);
  EXPECT_EQ(plugin->config.depth, 10);
  EXPECT_EQ(plugin->config.rate, 10);
  EXPECT_EQ(plugin->config.wetness, -96);
  k.set_data("<CHORUS RATE=\"nan\">");
  plugin->read_data(&k);
  EXPECT_EQ(plugin->config.rate, 0.2f);
  // Written without a closing tag.
  plugin->config = ChorusConfig();
  plugin->save_data(&k);
  const std::string text = k.get_data();
  EXPECT_NE(text.find("<CHORUS VOICES=\"1\""), std::string::npos) << text;
  EXPECT_EQ(text.find("/CHORUS"), std::string::npos) << text;
}

TEST_F(ChorusHost, WindowRows) {
  keyframe("VOICES=\"3\" OFFSET=\"1.5\" DEPTH=\"20\" RATE=\"0.5\" WETNESS=\"-10\"");
  // Loaded before the window opens so that the widgets start with the keyframe's values.
  plugin->load_configuration();
  auto* w = static_cast<ChorusWindow*>(host.open_window());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->get_w(), 400);
  EXPECT_EQ(w->get_h(), 165);
  EXPECT_FALSE(w->get_resizable());
  const int b = plugin->get_theme()->widget_border;
  const int step = KT_TextBox::calculate_h(MEDIUMFONT, 1) + b;
  PluginParam* rows[] = {w->voices, w->offset, w->depth, w->rate, w->wetness};
  const char* titles[] = {"Voices per channel:", "Phase offset (ms):", "Depth (ms):", "Rate (Hz):", "Wetness (db):"};
  const char* texts[] = {"3", "1.500", "20.000", "0.500", "-10.00"};
  for (int i = 0; i < 5; i++) {
    EXPECT_STREQ(rows[i]->title->get_text(), titles[i]);
    EXPECT_EQ(rows[i]->title->get_y(), b + i * step);
    EXPECT_STREQ(rows[i]->text->get_text(), texts[i]) << i;
    // The voices row has an integer knob and the others a float one; the unused pointer is null.
    KT_WindowBase* knob = rows[i]->ipot ? (KT_WindowBase*)rows[i]->ipot : rows[i]->fpot;
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->get_x(), i % 2 ? rows[1]->x3 : rows[0]->x3);
  }
  EXPECT_NE(rows[0]->x3, rows[1]->x3);
  EXPECT_NE(w->voices->ipot, nullptr);
  EXPECT_EQ(w->voices->ipot->get_max(), 64);
  EXPECT_EQ(w->rate->fpot->get_max(), 10);
  // Typing and turning store the field and show it in the other widget.
  w->rate->text->user_type("2.25");
  EXPECT_EQ(plugin->config.rate, 2.25f);
  EXPECT_EQ(w->rate->fpot->get_value(), 2.25f);
  w->depth->fpot->user_turn(33);
  EXPECT_EQ(plugin->config.depth, 33);
  EXPECT_STREQ(w->depth->text->get_text(), "33.000");
  // Too large a number is limited to 64, and text that is no number leaves the field as it was.
  w->voices->text->user_type("500");
  EXPECT_EQ(plugin->config.voices, 64);
  w->offset->text->user_type("abc");
  EXPECT_EQ(plugin->config.offset, 1.5f);
  // Another keyframe shown on update_gui.
  host.set_default_keyframe("<CHORUS VOICES=\"2\" RATE=\"4\">");
  plugin->update_gui();
  EXPECT_STREQ(w->voices->text->get_text(), "2");
  EXPECT_EQ(w->rate->fpot->get_value(), 4.0f);
  EXPECT_EQ(std::string(w->get_last_lock_title()), "Chorus::update_gui 1");
  host.close_window();
}

}  // namespace
