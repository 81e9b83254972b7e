/*
 * Runs the equaliser in a test host on a repeatable noise track, and operates its window without a
 * user. The audio cases set keyframe text built by key and band_tag, push blocks through the host
 * and check the output, the client's envelope or its config. The window cases use the same fixture
 * with the window opened, change settings or controls, and read back the lines drawn on the
 * canvas. A block has to be processed before the client's envelope or fft can be read, since both
 * start as null.
 */
#include "parametric.h"

#include "db.h"
#include "keyframe.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

// The header does not declare this factory, so it is declared here for the host to call.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

constexpr int rate = 48000;

// %g keeps six significant digits, enough for the values used here to survive the trip through
// text.
std::string band_tag(int number, int freq, double quality, double magnitude, int mode) {
  char text[256];
  snprintf(text, sizeof(text),
           "<BAND NUMBER=\"%d\" FREQ=\"%d\" QUALITY=\"%g\" MAGNITUDE=\"%g\" MODE=\"%d\"></BAND>\n",
           number, freq, quality, magnitude, mode);
  return text;
}

std::string key(double wetness, int window, const std::string& bands = "") {
  char text[128];
  snprintf(text, sizeof(text), "<PARAMETRICEQ WETNESS=\"%g\" WINDOW_SIZE=\"%d\">\n", wetness, window);
  return text + bands + "</PARAMETRICEQ>\n";
}

class ParametricHost : public ::testing::Test {
 protected:
  // The alternating 0.1 and -0.1 adds a component at exactly half the sample rate, which exercises
  // the separate handling of that bin in signal_process. The fixed seed makes runs repeat.
  void SetUp() override {
    client = static_cast<ParametricEQ*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = rate;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> d(-0.8, 0.8);
    std::vector<double> track(40000);
    for (size_t i = 0; i < track.size(); i++) track[i] = d(rng) + (i % 2 ? 0.1 : -0.1);
    server->audio.set_channel(0, track);
  }
  std::vector<double> run(int64 position, int64 size) {
    Samples buffer(size);
    Samples* buffers[] = {&buffer};
    EXPECT_EQ(server->process_audio(buffers, 1, size, position), 0);
    return std::vector<double>(buffer.get_data(), buffer.get_data() + size);
  }
  // The processing envelope for a keyframe text.
  std::vector<double> envelope(const std::string& text) {
    host.set_default_keyframe(text.c_str());
    // A short block is enough: process_buffer loads the keyframe and rebuilds the envelope before
    // any audio is transformed.
    run(0, 64);
    return std::vector<double>(client->envelope, client->envelope + client->config.window_size / 2);
  }

  TestHost host;
  ParametricEQ* client = nullptr;
  PluginServer* server = nullptr;
};

// The default floor is a gain of exactly 0 and no band is active, so the samples are compared with
// 0.0 without a tolerance.
TEST_F(ParametricHost, DefaultsAreSilent) {
  // The track has a component at half the rate too.
  for (int64 p = 0; p < 20000; p += 1000) {
    auto out = run(p, 1000);
    for (double v : out) ASSERT_EQ(v, 0.0) << p;
  }
}

// With a gain of 1 in each bin the output must equal the input at the same position, so this also
// shows that the transform adds no delay. Blocks of 1000 do not line up with the window of 4096.
TEST_F(ParametricHost, FullWetnessWithoutBandsPassesTheInput) {
  host.set_default_keyframe(key(0, 4096).c_str());
  const auto& in = server->audio.get_channel(0);
  for (int64 p = 0; p < 20000; p += 1000) {
    auto out = run(p, 1000);
    for (int i = 0; i < 1000; i++) ASSERT_NEAR(out[i], in[p + i], 1e-9) << p + i;
  }
}

// Wetness from keyframe text past the knob's 0 dB acts as 0 dB: the input
// passes as at full wetness, never infinite or NaN samples.
TEST_F(ParametricHost, HugeWetnessActsAsTheKnobsEnd) {
  host.set_default_keyframe(key(1e30, 4096).c_str());
  const auto& in = server->audio.get_channel(0);
  for (int64 p = 0; p < 10000; p += 1000) {
    auto out = run(p, 1000);
    for (int i = 0; i < 1000; i++) ASSERT_NEAR(out[i], in[p + i], 1e-9) << p + i;
  }
}

TEST_F(ParametricHost, BandpassCutsItsCentreOrDoesNothing) {
  // The centre is the bin whose scale step is that of 1000 Hz.
  const int half = 2048;
  int centre = -1;
  // A bandpass is placed by Freq scale steps, so the bell reaches its full factor only in a bin
  // that falls on the same step as 1000 Hz.
  for (int i = 0; i < half && centre < 0; i++)
    if (Freq::fromfreq((int)((int64)i * 24000 / half)) == Freq::fromfreq(1000)) centre = i;
  ASSERT_GT(centre, 0);
  auto cut = envelope(key(0, 4096, band_tag(0, 1000, 0.5, -15, 3)));
  EXPECT_NEAR(cut[centre], 0.0, 1e-12);
  EXPECT_NEAR(cut[half - 1], 1.0, 0.01);  // far from the centre
  // Any magnitude from -15 dB down is the same full cut, so -40 must not go below 0.
  auto cut_more = envelope(key(0, 4096, band_tag(0, 1000, 0.5, -40, 3)));
  EXPECT_NEAR(cut_more[centre], 0.0, 1e-12);
  auto flat = envelope(key(0, 4096, band_tag(0, 1000, 0.5, 0, 3)));
  for (int i = 0; i < half; i++) ASSERT_DOUBLE_EQ(flat[i], 1.0) << i;
  // A boost of 6 dB on the floor of silence: the centre passes at the boost.
  auto boost = envelope(key(-96, 4096, band_tag(1, 1000, 0.5, 6, 3)));
  // The floor is 0 here, so the centre holds just the factor that the band adds, fromdb(6) - 1,
  // and not fromdb(6).
  EXPECT_NEAR(boost[centre], DB::fromdb(6) - 1, 1e-9);
}

TEST_F(ParametricHost, LowpassAndHighpassLeaveTheCutoffBinAtTheFloor) {
  // Cutoff bin of 1000 Hz at 48 kHz with 4096: 1000 / 24000 * 2048 = 85.3.
  auto e = envelope(key(-96, 4096, band_tag(0, 1000, 1, 0, 1) + band_tag(2, 1000, 1, 0, 2)));
  // The lowpass adds 1 to bins 0 to 84 and the highpass adds 1 from bin 86, which leaves only bin
  // 85 at the floor of 0.
  for (int i = 0; i < 2048; i++) ASSERT_DOUBLE_EQ(e[i], i == 85 ? 0.0 : 1.0) << i;
  // With a floor the cutoff bin keeps it.
  e = envelope(key(-6, 4096, band_tag(0, 1000, 1, 0, 1) + band_tag(2, 1000, 1, 0, 2)));
  EXPECT_NEAR(e[85], DB::fromdb(-6), 1e-9);
  EXPECT_NEAR(e[84], DB::fromdb(-6) + 1, 1e-9);
}

// At position 333 the weights are 0.667 and 0.333: freq is 66.7 + 66.933 = 133.6, rounded to 134,
// and quality is 0.1334 + 0.2664 = 0.3998. Mode and window size keep the first keyframe's values
// up to position 999 and switch at 1000.
TEST_F(ParametricHost, FreqRoundsBetweenKeyframesAndModeSteps) {
  host.add_keyframe(0, key(0, 4096, band_tag(0, 100, 0.2, -10, 1)).c_str());
  host.add_keyframe(1000, key(-50, 8192, band_tag(0, 201, 0.8, 10, 2)).c_str());
  struct Case {
    int64 position;
    int freq, mode;
    double quality;
  } cases[] = {{0, 100, 1, 0.2}, {333, 134, 1, 0.3998}, {500, 151, 1, 0.5}, {999, 201, 1, 0.7994}, {1000, 201, 2, 0.8}};
  for (const auto& c : cases) {
    server->source_position = c.position;
    client->load_configuration();
    EXPECT_EQ(client->config.band[0].freq, c.freq) << c.position;
    EXPECT_EQ(client->config.band[0].mode, c.mode) << c.position;
    EXPECT_NEAR(client->config.band[0].quality, c.quality, 1e-4) << c.position;
    EXPECT_EQ(client->config.window_size, c.position < 1000 ? 4096 : 8192);
  }
}

// The nearest size wins: 3000 is 952 away from 2048 and 1096 away from 4096. Values beyond either
// end go to that end, and the transform has to be rebuilt at the same size.
TEST_F(ParametricHost, WindowSizeFromKeyframeIsAnOfferedSize) {
  struct Case {
    int in, out;
  } cases[] = {{0, 2048}, {1024, 2048}, {3000, 2048}, {5000, 4096}, {7000, 8192}, {262144, 262144}, {1000000, 262144}};
  for (const auto& c : cases) {
    host.set_default_keyframe(key(0, c.in).c_str());
    run(0, 256);
    EXPECT_EQ(client->config.window_size, c.out) << c.in;
    EXPECT_EQ(client->fft->window_size, c.out) << c.in;
  }
}

TEST_F(ParametricHost, KeyframeTextAndIgnoredBands) {
  client->config.wetness = -12.5f;
  client->config.window_size = 16384;
  client->config.band[2].freq = 5000;
  client->config.band[2].mode = 3;
  client->config.band[2].quality = 0.25f;
  client->config.band[2].magnitude = 7.5f;
  KeyFrame keyframe;
  client->save_data(&keyframe);
  EXPECT_EQ(keyframe.xbuf->text.rfind("<PARAMETRICEQ WETNESS=\"-12.5\" WINDOW_SIZE=\"16384\">\n<BAND NUMBER=\"0\"", 0), 0u)
      << keyframe.xbuf->text;
  ParametricConfig saved;
  saved.copy_from(client->config);
  // Resetting to defaults first makes sure that the values compared below come from the keyframe
  // and are not left over.
  client->config = ParametricConfig();
  client->read_data(&keyframe);
  EXPECT_TRUE(client->config.equivalent(saved));
  KeyFrame odd;
  odd.set_data(key(0, 4096, band_tag(3, 9000, 0, 9, 1) + band_tag(-1, 9000, 0, 9, 1)).c_str());
  client->read_data(&odd);
  // Bands 3 and -1 are out of range and must be skipped without touching the others. Band 2 keeps
  // its 5000 because the text has no tag for it.
  for (int b = 0; b < 2; b++) EXPECT_EQ(client->config.band[b].freq, 440) << b;
  EXPECT_EQ(client->config.band[2].freq, 5000);
}

TEST_F(ParametricHost, FramesCarryTheWeightedSpectrum) {
  host.set_default_keyframe(key(0, 2048).c_str());
  run(0, 4096);
  ASSERT_GT(server->gui_frames.size(), 0);
  auto* frame = static_cast<ParametricGUIFrame*>(client->get_gui_frame(-1, 0));
  EXPECT_EQ(frame->data_size, 1024);
  EXPECT_EQ(frame->window_size, 2048);
  EXPECT_LT(frame->position, 0);  // no position: due at once
  double m = 0;
  for (int i = 0; i < 1024; i++) m = std::max(m, frame->data[i]);
  // freq_max must be the exact maximum of the stored bins, since the plot divides by it.
  EXPECT_EQ(frame->freq_max, m);
  EXPECT_GT(frame->time_max, 0);
  // get_gui_frame passes the frame to the caller, which has to free it.
  delete frame;
}

// -- the window --------------------------------------------------------------------------

class ParametricWindowTest : public ParametricHost {
 protected:
  // The base SetUp creates the client and the host's project, which opening the window depends on.
  void SetUp() override {
    ParametricHost::SetUp();
    window = static_cast<ParametricWindow*>(host.open_window());
  }
  // The gain curve's segments (white lines).
  std::vector<KT_DrawOp> curve() {
    std::vector<KT_DrawOp> lines;
    // The spectrum is drawn in another colour, so filtering by white leaves only the gain curve.
    for (const auto& op : window->canvas->get_drawing(KT_DrawOp::LINE))
      if (op.color == 0xffffff) lines.push_back(op);
    return lines;
  }
  ParametricWindow* window = nullptr;
};

// At scale 1 the canvas is 310 wide, from 350 - 30 - 10, and ends 30 above the bottom edge of the
// window.
TEST_F(ParametricWindowTest, SizeAndCanvas) {
  EXPECT_EQ(window->get_w(), 350);
  EXPECT_EQ(window->get_h(), 400);
  EXPECT_EQ(window->canvas->get_x(), 30);
  EXPECT_EQ(window->canvas->get_x() + window->canvas->get_w(), 340);
  EXPECT_EQ(window->canvas->get_y() + window->canvas->get_h(), 370);
}

TEST_F(ParametricWindowTest, ZeroDecibelsLiesAtThreeQuarters) {
  client->config.wetness = 0;
  window->update_canvas();
  const int h = window->canvas->get_h();
  auto lines = curve();
  // The first column has no predecessor to connect to, so a canvas of width w has w - 1 segments.
  ASSERT_EQ((int)lines.size(), window->canvas->get_w() - 1);
  for (const auto& op : lines) {
    ASSERT_EQ(op.y1, 3 * h / 4);
    ASSERT_EQ(op.y2, 3 * h / 4);
  }
}

TEST_F(ParametricWindowTest, ModeChoiceRedrawsAtOnce) {
  const int h = window->canvas->get_h();
  const int changes = server->configure_changes;
  for (const auto& op : curve()) ASSERT_NE(op.y2, 3 * h / 4);  // silent: all at the bottom
  window->bands[0]->mode->user_select("Lowpass");
  EXPECT_EQ(client->config.band[0].mode, ParametricBand::LOWPASS);
  EXPECT_EQ(server->configure_changes, changes + 1);
  EXPECT_EQ(server->gui_frames.size(), 0);  // nothing was processed
  int at_unity = 0;
  // The default 440 Hz at 0 dB gives the bins under the edge a gain of 1 on a floor of 0, so the
  // left part of the curve must rise to the 0 dB line.
  for (const auto& op : curve()) at_unity += op.y2 == 3 * h / 4;
  EXPECT_GT(at_unity, 0);
}

// At a rate of 16000 the bins end at 8000 Hz while the canvas goes on above that. Those columns
// must hold the height of the last bin, which the highpass at 2000 Hz has boosted.
TEST_F(ParametricWindowTest, FlatAboveHalfTheRate) {
  server->project.sample_rate = 16000;
  client->config.wetness = 0;
  client->config.band[0].mode = ParametricBand::HIGHPASS;
  client->config.band[0].freq = 2000;
  client->config.band[0].magnitude = 6;
  window->update_canvas();
  const int w = window->canvas->get_w(), h = window->canvas->get_h();
  int first_above = -1;
  for (int x = 0; x < w && first_above < 0; x++)
    if (Freq::tofreq(x * Freq::total / w) >= 8000) first_above = x;
  ASSERT_GT(first_above, 0);
  auto lines = curve();
  // Boosted to 1 + 2: above 0 dB, so above three quarters.
  const int y = 3 * h / 4 - (int)(h * DB::todb(1 + DB::fromdb(6)) * 3 * 0.25 / 15);
  for (const auto& op : lines) {
    if (op.x2 < first_above) continue;
    ASSERT_EQ(op.y1, y) << op.x1;
    ASSERT_EQ(op.y2, y) << op.x1;
  }
}

// The refresh loads the keyframe into the shared config, so the next block may see no change on
// loading. It must still rebuild, by comparing config with the settings its envelope was made for.
// Bin 10 lies below the highpass edge at bin 256, so it shows the floor: 0 before, 1 after.
TEST_F(ParametricWindowTest, RefreshShowsTheKeyframeAndLeavesTheProcessingEnvelope) {
  run(0, 256);  // the processing envelope: silent defaults
  ASSERT_NE(client->envelope, nullptr);
  host.set_default_keyframe(key(0, 4096, band_tag(1, 3000, 0.5, 4, 2)).c_str());
  client->update_gui();
  EXPECT_STREQ(window->get_last_lock_title(), "ParametricEQ::update_gui");
  EXPECT_STREQ(window->bands[1]->mode->get_text(), "Highpass");
  EXPECT_EQ(window->bands[1]->freq->get_value(), 3000);
  EXPECT_FLOAT_EQ(window->wetness->get_value(), 0.0f);
  // The window drew from its own envelope; processing's is unchanged until
  // the next block, which takes the new settings.
  EXPECT_EQ(client->envelope[10], 0.0);
  EXPECT_EQ(window->envelope[10], 1.0);
  run(256, 256);
  EXPECT_EQ(client->envelope[10], 1.0);
}

// Each control has to write its own field of band 1 and no redraw or refresh may be needed for
// config to hold the value.
TEST_F(ParametricWindowTest, ControlsWriteTheBand) {
  window->bands[1]->freq->user_turn(2500);
  window->bands[1]->quality->user_turn(0.75f);
  window->bands[1]->magnitude->user_turn(-4.0f);
  window->wetness->user_turn(-20.0f);
  window->size->user_select("65536");
  EXPECT_EQ(client->config.band[1].freq, 2500);
  EXPECT_FLOAT_EQ(client->config.band[1].quality, 0.75f);
  EXPECT_FLOAT_EQ(client->config.band[1].magnitude, -4.0f);
  EXPECT_FLOAT_EQ(client->config.wetness, -20.0f);
  EXPECT_EQ(client->config.window_size, 65536);
  // An unknown mode text counts as bandpass; the texts of the modes.
  EXPECT_EQ(ParametricMode::text_to_mode("Peak"), ParametricBand::BANDPASS);
  EXPECT_STREQ(ParametricMode::mode_to_text(0), "None");
  EXPECT_STREQ(ParametricMode::mode_to_text(7), "");
  // Setting config directly and then refreshing checks the opposite direction, from config to the
  // control.
  client->config.band[2].mode = 2;
  window->update_gui();
  EXPECT_STREQ(window->bands[2]->mode->get_text(), "Highpass");
}

}  // namespace
