#include "tremolo.h"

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

double signal(int64 i) { return 0.3 + std::sin(i * 0.05); }

class TremoloHost : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin = static_cast<Tremolo*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = 1000;
    std::vector<double> x(20000);
    for (int64 i = 0; i < 20000; i++) x[i] = signal(i);
    server->audio.set_channel(0, x);
  }
  void keyframe(const std::string& attributes) { host.set_default_keyframe(("<TREMOLO " + attributes + ">").c_str()); }
  std::vector<double> run(int64 position, int64 size) {
    Samples b(size);
    Samples* buffers[] = {&b};
    EXPECT_EQ(server->process_audio(buffers, 1, size, position), 0);
    return std::vector<double>(b.get_data(), b.get_data() + size);
  }
  TestHost host;
  Tremolo* plugin = nullptr;
  PluginServer* server = nullptr;
};

TEST(TremoloTable, Periods) {
  EXPECT_EQ(Tremolo::table_length(44100, 0.2f), 220499);
  EXPECT_EQ(Tremolo::table_length(44100, 0.05f), 256);
  EXPECT_EQ(Tremolo::table_length(44100, 0.0f), 256);
  EXPECT_EQ(Tremolo::table_length(48000, 2.0f), 24000);
}

TEST(TremoloTable, Waveforms) {
  const double g = 0.5;
  // Worked out by hand for eight entries.
  const struct {
    int waveform;
    double entries[8];
  } cases[] = {
      {TREMOLO_SAWTOOTH, {0.5, 0.5625, 0.625, 0.6875, 0.75, 0.8125, 0.875, 0.9375}},
      {TREMOLO_SAWTOOTH2, {1, 0.9375, 0.875, 0.8125, 0.75, 0.6875, 0.625, 0.5625}},
      {TREMOLO_SQUARE, {1, 1, 1, 1, 0.5, 0.5, 0.5, 0.5}},
      {TREMOLO_TRIANGLE, {1, 0.875, 0.75, 0.625, 0.5, 0.625, 0.75, 0.875}},
      {TREMOLO_SINE, {1, 0.9267766952966369, 0.75, 0.5732233047033631, 0.5, 0.5732233047033631, 0.75,
                      0.9267766952966369}},
  };
  for (const auto& c : cases) {
    std::vector<double> t;
    Tremolo::make_table(t, 8, c.waveform, g);
    ASSERT_EQ(t.size(), 8u);
    for (int i = 0; i < 8; i++) EXPECT_NEAR(t[i], c.entries[i], 1e-12) << c.waveform << " entry " << i;
  }
  std::vector<double> t;
  const double g20 = std::pow(10.0, -20 / 20.0);
  Tremolo::make_table(t, 256, TREMOLO_SQUARE, g20);
  for (int i = 0; i < 256; i++) ASSERT_EQ(t[i], i < 128 ? 1.0 : g20) << i;
}

TEST_F(TremoloHost, DepthZeroPassesEveryWaveform) {
  for (int w = 0; w < 5; w++) {
    keyframe("DEPTH=\"0\" RATE=\"3\" WAVEFORM=\"" + std::to_string(w) + "\"");
    const auto out = run(w * 700, 700);
    for (int j = 0; j < 700; j++) ASSERT_EQ(out[j], signal(w * 700 + j)) << w;
  }
}

TEST_F(TremoloHost, OffsetStartsFromTheKeyframe) {
  // A keyframe at 4000 in force: its own position is the start of the period.
  host.add_keyframe(4000, "<TREMOLO OFFSET=\"50\" DEPTH=\"20\" RATE=\"2\" WAVEFORM=\"0\">");
  const auto out = run(4000, 600);
  const double g = std::pow(10.0, -20 / 20.0);
  EXPECT_NEAR(out[0] / signal(4000), g, 1e-9);
  // 2 Hz at 1000 Hz: 500 entries; after a quarter period the gain is half way.
  EXPECT_NEAR(out[125] / signal(4125), (1 + g) / 2, 1e-9);
  EXPECT_NEAR(out[250] / signal(4250), 1, 1e-9);
  // Contiguous calls go on; a seek starts from the position again.
  const auto next = run(4600, 100);
  EXPECT_NEAR(next[0] / signal(4600), out[100] / signal(4100), 1e-9);
  const auto seek = run(4250, 10);
  EXPECT_NEAR(seek[0] / signal(4250), 1, 1e-9);
}

TEST_F(TremoloHost, RateZeroHoldsOneGain) {
  keyframe("RATE=\"0\" DEPTH=\"12\" OFFSET=\"30\" WAVEFORM=\"3\"");
  double gain = 0;
  for (int k = 0; k < 4; k++) {
    const auto out = run(k * 300, 300);
    if (k == 0) gain = out[0] / signal(0);
    for (int j = 0; j < 300; j++) ASSERT_NEAR(out[j], gain * signal(k * 300 + j), 1e-12);
  }
  // Entry 76 of 256 (30 %): the square's first half.
  EXPECT_EQ(plugin->table.size(), 256u);
  EXPECT_EQ(plugin->table_offset, 76);
  EXPECT_EQ(gain, 1.0);
}

TEST_F(TremoloHost, KeyframeText) {
  KeyFrame k;
  k.set_data("<TREMOLO WAVEFORM=\"7\" RATE=\"3\"><TREMOLO RATE=\"5\">");
  plugin->read_data(&k);
  EXPECT_EQ(plugin->config.waveform, 4);
  EXPECT_EQ(plugin->config.rate, 3.0f);
  k.set_data("<TREMOLO WAVEFORM=\"-2\" RATE=\"nan\" DEPTH=\"200\" OFFSET=\"inf\">");
  plugin->read_data(&k);
  EXPECT_EQ(plugin->config.waveform, 0);
  EXPECT_EQ(plugin->config.rate, 0.2f);
  EXPECT_EQ(plugin->config.depth, 96.0f);
  EXPECT_EQ(plugin->config.offset, 100.0f);
  plugin->save_data(&k);
  EXPECT_EQ(std::string(k.get_data()).find("/TREMOLO"), std::string::npos);
}

TEST_F(TremoloHost, Window) {
  keyframe("OFFSET=\"10\" DEPTH=\"6\" RATE=\"1.5\" WAVEFORM=\"2\"");
  plugin->load_configuration();
  auto* w = static_cast<TremoloWindow*>(host.open_window());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->get_w(), 400);
  EXPECT_EQ(w->get_h(), 140);
  EXPECT_STREQ(w->offset->title->get_text(), "Phase offset (%):");
  EXPECT_STREQ(w->depth->title->get_text(), "Depth (dB):");
  EXPECT_STREQ(w->rate->title->get_text(), "Rate (Hz):");
  EXPECT_STREQ(w->rate->text->get_text(), "1.500");
  EXPECT_EQ(w->depth->fpot->get_max(), 96);
  EXPECT_STREQ(w->waveform->get_text(), "Rev Sawtooth");
  // Rows one text-box height and the spacing apart, knobs in two columns,
  // the menu a row below the last, lowered by half a knob.
  const int b = plugin->get_theme()->widget_border;
  const int step = KT_TextBox::calculate_h(MEDIUMFONT, 1) + b;
  EXPECT_EQ(w->offset->text->get_y(), b);
  EXPECT_EQ(w->depth->text->get_y(), b + step);
  EXPECT_EQ(w->rate->text->get_y(), b + 2 * step);
  EXPECT_EQ(w->rate->fpot->get_x(), w->offset->fpot->get_x());
  EXPECT_NE(w->depth->fpot->get_x(), w->offset->fpot->get_x());
  auto* title = kt_find_widget(w, "Title", "Waveform:");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->get_x(), b);
  EXPECT_EQ(title->get_y(), b + 3 * step + KT_Pot::calculate_h() / 2);
  EXPECT_EQ(w->waveform->get_y(), title->get_y());
  EXPECT_EQ(w->waveform->get_x(), 200);
  EXPECT_EQ(w->waveform->get_w(), 120);
  ASSERT_EQ(w->waveform->total_items(), 5);
  const char* names[] = {"Sine", "Sawtooth", "Rev Sawtooth", "Square", "Triangle"};
  for (int i = 0; i < 5; i++) EXPECT_STREQ(w->waveform->get_item(i)->get_text(), names[i]);
  w->waveform->user_select(3);
  EXPECT_EQ(plugin->config.waveform, 3);
  EXPECT_STREQ(w->waveform->get_text(), "Square");
  char buffer[64] = "kept";
  EXPECT_STREQ(TremoloWindow::waveform_to_text(buffer, 9), "kept");
  host.set_default_keyframe("<TREMOLO WAVEFORM=\"4\" RATE=\"2\">");
  plugin->update_gui();
  EXPECT_STREQ(w->waveform->get_text(), "Triangle");
  EXPECT_STREQ(w->rate->text->get_text(), "2.000");
  host.close_window();
}

}  // namespace
