/*
 * Tests the band compressor at three levels: the envelope and window-size functions alone, the
 * effect running in a TestHost, and its window operated through simulated clicks and turns.
 * BandHost supplies two channels of known sines and helpers that process blocks; BandWindow adds
 * an open window and a private settings directory. Changes made to client->config by hand reach
 * processing through apply(), which saves them to the default keyframe, so a test calls it before
 * run(). Handlers and user actions in the window tests are checked directly against the config.
 */
#include "bandcompressor.h"

#include "db.h"
#include "keyframe.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

constexpr int rate = 48000;

// Each vector holds exactly window / 2 values, the length comprmulti_envelopes() is declared to
// fill.
std::vector<std::vector<double>> envelopes_of(ComprMultiConfig& config, int sample_rate, int window) {
  std::vector<std::vector<double>> e(3, std::vector<double>(window / 2));
  double* const out[3] = {e[0].data(), e[1].data(), e[2].data()};
  comprmulti_envelopes(config, sample_rate, window, out);
  return e;
}

// The frequency of the scale's last step in whole Hz. From there up no band has any gain, so the
// tests treat those bins separately.
const int top = (int)Freq::tofreq_f(Freq::total - 1);

// With q = 1 there is no transition, so the gains are exactly 0 or 1. Bin 25 stands for 292 Hz and
// belongs to band 0, bin 26 for 304 Hz and belongs to band 1. Bin 256 is exactly 3000 Hz and
// already falls in band 2.
TEST(ComprMultiEnvelope, HardEdgesPutEachBinInOneBand) {
  ComprMultiConfig config;  // q = 1, edges 300 and 3000 Hz
  ASSERT_EQ(config.q, 1.0);
  auto e = envelopes_of(config, rate, 4096);
  for (int i = 0; i < 2048; i++) {
    const int64 f = (int64)i * 24000 / 2048;
    // -1 matches no band, so all three gains are expected to be 0 there.
    const int expected = f < 300 ? 0 : f < 3000 ? 1 : f < top ? 2 : -1;
    for (int b = 0; b < 3; b++) ASSERT_EQ(e[b][i], b == expected ? 1.0 : 0.0) << i << " band " << b;
  }
}

TEST(ComprMultiEnvelope, SoftEdgesStillAddUpToOne) {
  ComprMultiConfig config;
  config.q = 0.6;
  config.bands[0].freq = 500;
  config.bands[1].freq = 5000;
  for (int window : {2048, 65536}) {
    auto e = envelopes_of(config, 44100, window);
    int fractional = 0;
    for (int i = 0; i < window / 2; i++) {
      const int64 f = ComprMultiConfig::bin_frequency(i, 44100, window / 2);
      if (f >= top) continue;
      ASSERT_NEAR(e[0][i] + e[1][i] + e[2][i], 1.0, 1e-12) << i;
      for (int b = 0; b < 3; b++) {
        ASSERT_GE(e[b][i], -1e-12);
        // Counts the bins that lie truly between 0 and 1. Without it, hard edges would pass this
        // test as well, since they also add up to 1.
        fractional += e[b][i] > 1e-6 && e[b][i] < 1 - 1e-6;
      }
    }
    EXPECT_GT(fractional, 0);
  }
  // The transition of band 0 is centred on its edge: half its gain there.
  // S = 0.4 * 512 = 204.8 steps; the edge step minus S / 2 starts it.
  auto e = envelopes_of(config, 44100, 65536);
  const double edge = Freq::fromfreq_f(500);
  for (int i = 0; i < 32768; i++) {
    const double x = Freq::fromfreq_f((double)ComprMultiConfig::bin_frequency(i, 44100, 32768));
    // Picks the bin on the edge. At this size bin 744 stands for 500 Hz: 744 * 22050 / 32768 =
    // 500.6, cut to whole Hz.
    if (std::fabs(x - edge) < 0.01) {
      EXPECT_NEAR(e[0][i], 0.5, 0.01) << i;
    }
  }
}

// At this size the product of bin and rate outgrows 32 bits: 131071 * 48000 is about 6.3 thousand
// million. A wrapped product would make the sequence fall, which the check on rising values
// catches.
TEST(ComprMultiEnvelope, BinsRiseToHalfTheRateAtTheLargestWindow) {
  const int half = 262144 / 2;
  int64 last = -1;
  for (int i = 0; i < half; i++) {
    const int64 f = ComprMultiConfig::bin_frequency(i, 96000, half);
    ASSERT_GE(f, last) << i;
    last = f;
  }
  EXPECT_EQ(last, (int64)(half - 1) * 48000 / half);  // 47999
  ComprMultiConfig config;
  config.window_size = 262144;
  auto e = envelopes_of(config, 96000, 262144);
  EXPECT_EQ(e[2][half - 1], 0.0);     // above the top of the scale
  EXPECT_EQ(e[0][10], 1.0);           // 3.7 Hz: the lowest band
}

// Nearest is meant by difference, not by ratio. 3000 is 952 away from 2048 and 1096 from 4096, so
// it gives 2048, though by ratio 4096 would be closer. Values outside the range go to the nearest
// end.
TEST(ComprMultiConfig, WindowSizeFromKeyframeIsAnOfferedSize) {
  struct Case {
    int in, out;
  } cases[] = {{-5, 2048},    {100, 2048},    {2048, 2048},   {3000, 2048},     {3500, 4096},
               {6000, 4096},  {8192, 8192},   {262144, 262144}, {300000, 262144}, {1 << 30, 262144}};
  for (const auto& c : cases) EXPECT_EQ(ComprMultiConfig::valid_window_size(c.in), c.out) << c.in;
}

class BandHost : public ::testing::Test {
 protected:
  // The project rate is set before any audio runs, since the envelopes depend on it.
  void SetUp() override {
    client = static_cast<ComprMultiEffect*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = rate;
    // One sine in each band.
    std::vector<double> a(60000), b(60000);
    for (int i = 0; i < 60000; i++) {
      // With the default edges at 300 and 3000 Hz, the sines at 100, 1000 and 8000 Hz fall into
      // bands 0, 1 and 2. Together they stay within 0.9.
      a[i] = 0.3 * std::sin(2 * M_PI * 100 * i / rate) + 0.3 * std::sin(2 * M_PI * 1000 * i / rate) +
             0.3 * std::sin(2 * M_PI * 8000 * i / rate);
      b[i] = 0.5 * std::sin(2 * M_PI * 440 * i / rate);
    }
    server->audio.set_channel(0, a);
    server->audio.set_channel(1, b);
  }
  // Stores the client's configuration as the default keyframe.
  void apply() { client->save_data(server->get_default_keyframe()); }
  // Processes one block of both channels and returns the first. The check is an EXPECT because an
  // ASSERT cannot be used in a function that returns a value.
  std::vector<double> run(int64 position, int64 size) {
    Samples x(size), y(size);
    Samples* buffers[] = {&x, &y};
    EXPECT_EQ(server->process_audio(buffers, 2, size, position), 0);
    return std::vector<double>(x.get_data(), x.get_data() + size);
  }
  // Bit b of the mask solos band b, so 5 plays bands 0 and 2. With 0 no band is soloed and all
  // three are heard.
  std::vector<double> render(int solo_mask) {
    for (int b = 0; b < 3; b++) client->config.bands[b].solo = (solo_mask >> b) & 1;
    apply();
    std::vector<double> out;
    // A seek to 0 starts every run afresh.
    for (int64 p = 0; p < 16384; p += 1024) {
      auto block = run(p, 1024);
      out.insert(out.end(), block.begin(), block.end());
    }
    run(30000, 16);  // moves away, so the next run restarts
    return out;
  }

  TestHost host;
  ComprMultiEffect* client = nullptr;
  PluginServer* server = nullptr;
};

// The default bands leave levels unchanged, so the effect is linear here and the parts can be
// compared with the whole.
TEST_F(BandHost, SoloedBandsAddUp) {
  auto none = render(0);
  auto b0 = render(1), b1 = render(2), b2 = render(4), b02 = render(5);
  const auto& in = server->audio.get_channel(0);
  for (size_t i = 0; i < none.size(); i++) {
    // The tolerance is tight because both sides come from the same windows and differ only by
    // rounding; the comparison with the input below needs a wider one.
    ASSERT_NEAR(b02[i], b0[i] + b2[i], 1e-9) << i;
    ASSERT_NEAR(none[i], b0[i] + b1[i] + b2[i], 1e-9) << i;
    // All three bands together give the input back (once the windows no
    // longer hold the start of the sound, whose edge reaches above the top
    // of the scale).
    if (i >= 4096) {
      ASSERT_NEAR(none[i], in[i], 2e-3) << i;
    }
  }
  // Band 0 alone holds the 100 Hz sine and not the others.
  double err = 0;
  for (size_t i = 4096; i < b0.size(); i++)
    err = std::max(err, std::fabs(b0[i] - 0.3 * std::sin(2 * M_PI * 100 * i / rate)));
  EXPECT_LT(err, 0.01);
}

// The blocks follow each other without a gap, so no seek comes in between and a rebuild can only
// be due to the settings.
TEST_F(BandHost, WindowSizeChangeRebuildsTheTransformsOthersOnlyTheEnvelopes) {
  run(0, 1024);
  // One build makes the transforms of both channels and counts once.
  EXPECT_EQ(client->fft_builds, 1);
  ASSERT_EQ(client->total_fft, 2);
  EXPECT_EQ(client->fft[0]->window_size, 4096);
  const double before = client->band_states[0]->envelope[30];  // 351 Hz, just above the edge
  EXPECT_EQ(before, 0.0);
  client->config.q = 0.5;
  apply();
  run(1024, 1024);
  EXPECT_EQ(client->fft_builds, 1);
  // The softer edge now reaches past 300 Hz, so bin 30 gets some of band 0. This shows that the
  // envelopes were recomputed while the transforms stayed.
  EXPECT_GT(client->band_states[0]->envelope[30], 0.0);
  client->config.window_size = 8192;
  apply();
  run(2048, 1024);
  EXPECT_EQ(client->fft_builds, 2);
  EXPECT_EQ(client->fft[0]->window_size, 8192);
  // A window of 8192 needs 4096 values. The envelope may be longer than that, hence no test for
  // equality.
  EXPECT_GE(client->band_states[0]->envelope.size(), 4096u);
}

// Drains the queue after one run and sorts the frames by band and kind. Frames taken from the
// client belong to the caller, which deletes them.
TEST_F(BandHost, FramesCarryTheirBand) {
  run(0, 4096);
  int gain[3] = {0, 0, 0}, spectrum[3] = {0, 0, 0};
  while (auto* f = static_cast<CompressorClientFrame*>(client->get_gui_frame(-1, 0))) {
    ASSERT_GE(f->band, 0);
    ASSERT_LT(f->band, 3);
    if (f->kind == CompressorClientFrame::GAIN_COMPRESSORFRAME) gain[f->band]++;
    else {
      auto* s = static_cast<CompressorFreqFrame*>(f);
      // Three spectra of 4096 / 2 bins each, the layout from which the window works out the
      // frame's size.
      EXPECT_EQ(s->data_size, 3 * 2048);
      EXPECT_EQ(s->nyquist, 24000);
      spectrum[f->band]++;
    }
    delete f;
  }
  for (int b = 0; b < 3; b++) {
    EXPECT_EQ(gain[b], 2) << b;  // 4096 samples, a point every 2001
    EXPECT_GT(spectrum[b], 0) << b;
    // The three bands are cut from the same windows, so each has to deliver equally many spectra.
    EXPECT_EQ(spectrum[b], spectrum[0]);
  }
}

// If wrong band numbers were clamped instead of skipped, the 5 would land in band 2 and the 6 in
// band 0, so both gains must still be 0. The window size of 3000 is rounded to 2048 on the way in.
TEST_F(BandHost, BandNumbersOutsideTheThreeAreIgnored) {
  host.set_default_keyframe(
      "<COMPRESSOR_MULTI TRIGGER=\"1\" Q=\"0.5\" WINDOW_SIZE=\"3000\">\n"
      "<COMPRESSORBAND NUMBER=\"3\" MKUP_GAIN=\"5\">\n</COMPRESSORBAND>\n"
      "<COMPRESSORBAND NUMBER=\"-1\" MKUP_GAIN=\"6\">\n</COMPRESSORBAND>\n"
      "<COMPRESSORBAND NUMBER=\"1\" MKUP_GAIN=\"2\">\n<LEVEL X=\"-20\" Y=\"-30\"></LEVEL>\n</COMPRESSORBAND>\n"
      "</COMPRESSOR_MULTI>\n");
  client->load_configuration();
  EXPECT_EQ(client->config.bands[0].mkup_gain, 0);
  EXPECT_EQ(client->config.bands[1].mkup_gain, 2);
  EXPECT_EQ(client->config.bands[2].mkup_gain, 0);
  ASSERT_EQ(client->config.bands[1].levels.size(), 1u);
  EXPECT_EQ(client->config.trigger, 1);
  EXPECT_EQ(client->config.q, 0.5);
  EXPECT_EQ(client->config.window_size, 2048);
}

// Saves settings that differ from the defaults, overwrites the config with a fresh one and reads
// the text back, so a value lost on either way shows up as a difference.
TEST_F(BandHost, KeyframeTextRoundTrip) {
  client->config.q = 0.25;
  client->config.window_size = 16384;
  client->config.input = 1;
  client->config.bands[2].bypass = 1;
  client->config.bands[1].freq = 2500;
  client->config.set_point(0, -30, -35);
  KeyFrame keyframe;
  client->save_data(&keyframe);
  ComprMultiConfig saved;
  saved.copy_from(client->config);
  ComprMultiConfig fresh;
  client->config.copy_from(fresh);
  // The saved text has no such point in band 2. If reading only added points, this one would
  // survive and the comparison would fail.
  client->config.set_point(2, -10, -10);  // emptied by the read
  client->read_data(&keyframe);
  EXPECT_TRUE(client->config.equivalent(saved)) << keyframe.xbuf->text;
  // rfind() with position 0 tests whether the text starts with this string.
  EXPECT_EQ(keyframe.xbuf->text.rfind("<COMPRESSOR_MULTI TRIGGER=", 0), 0u);
}

// -- the window ---------------------------------------------------------------------------

class BandWindow : public BandHost {
 protected:
  // The environment variable must be set before the window opens, because the window's constructor
  // loads its settings file. mkdtemp() writes the final name into the array, so it cannot be a
  // literal.
  void SetUp() override {
    char dir_template[] = "/tmp/bandcompressor_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir = dir_template;
    setenv("NRV_CONFIG", dir.c_str(), 1);
    BandHost::SetUp();
    window = static_cast<ComprMultiWindow*>(host.open_window());
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    // Closing comes first: the window writes its settings file on the way out. The file is then
    // removed, since rmdir() only takes an empty directory.
    host.close_window();
    unsetenv("NRV_CONFIG");
    remove((dir + "/bandcompressor.rc").c_str());
    rmdir(dir.c_str());
  }
  std::string dir;
  ComprMultiWindow* window = nullptr;
};

// Walks through the three bands: the first has no lower edge knob, the last no upper one, and the
// middle one has both. The size check expects a display scale of 1.
TEST_F(BandWindow, SizeAndEdgeKnobsFollowTheBand) {
  EXPECT_EQ(window->get_w(), 650);
  EXPECT_EQ(window->get_h(), 560);
  EXPECT_EQ(window->resize_event(1, 1), 1);
  EXPECT_EQ(window->freq1->get_enabled(), 0);
  EXPECT_EQ(window->freq1->get_value(), 0);
  EXPECT_EQ(window->freq2->get_enabled(), 1);
  EXPECT_EQ(window->freq2->get_value(), 300);
  window->band[1]->user_toggle();
  EXPECT_EQ(client->config.current_band, 1);
  EXPECT_EQ(window->freq1->get_value(), 300);
  EXPECT_EQ(window->freq2->get_value(), 3000);
  // The lower knob of band 2 moves band 1's upper edge.
  window->freq1->user_turn(400);
  EXPECT_EQ(client->config.bands[0].freq, 400);
  window->band[2]->user_toggle();
  EXPECT_EQ(window->freq1->get_enabled(), 1);
  EXPECT_EQ(window->freq2->get_enabled(), 0);
  EXPECT_EQ(window->freq2->get_value(), 0);
  window->freq2->user_turn(5000);  // unbound: nothing changes
  // The last band has a stored frequency too, but no knob reaches it.
  EXPECT_EQ(client->config.bands[2].freq, 20000);
  EXPECT_EQ(window->freq2->get_value(), 0);
}

TEST_F(BandWindow, SoloIsOneBandAtATime) {
  window->solo->user_toggle();
  EXPECT_EQ(client->config.bands[0].solo, 1);
  window->band[1]->user_toggle();
  // The box shows band 1's own flag, although band 0 is still soloed at this point.
  EXPECT_EQ(window->solo->get_value(), 0);
  window->solo->user_toggle();
  EXPECT_EQ(client->config.bands[1].solo, 1);
  EXPECT_EQ(client->config.bands[0].solo, 0);
}

// Queues frames for all three bands and one for the future, then refreshes once with playback at
// 1.0. The three early frames are taken and only band 0's gain is kept.
TEST_F(BandWindow, OnlyTheCurrentBandsFramesReachTheDisplays) {
  auto gain_frame = [](int band, double gain, double position) {
    auto* f = new CompressorGainFrame;
    f->band = band;
    f->gain = gain;
    f->level = gain;
    f->position = position;
    return f;
  };
  auto* other = new CompressorFreqFrame;
  other->band = 2;
  other->allocate(3 * 2048);
  other->position = 0.01;
  client->add_gui_frame(gain_frame(0, 0.5, 0.01));
  client->add_gui_frame(gain_frame(1, 0.1, 0.02));
  client->add_gui_frame(other);
  client->add_gui_frame(gain_frame(0, 0.25, 5.0));  // not due yet
  server->audio.tracking_position = 1.0;
  window->update_eqcanvas();
  // Frames carry the gain as a factor and the meter shows decibels: 0.5 is about -6 dB. The 0.1 of
  // band 1 must not get here, though it comes later in the queue.
  EXPECT_NEAR(window->gain_change->get_level_db(), DB::todb(0.5), 1e-4);
  ASSERT_NE(window->last_gain_frame, nullptr);
  EXPECT_EQ(window->last_gain_frame->band, 0);
  EXPECT_EQ(window->last_freq_frame, nullptr);
  // Only the frame at 5.0 is left. Those of the other bands were taken out as well, not just
  // passed over.
  EXPECT_EQ(server->gui_frames.size(), 1);
  // render_stop lets go of the held frames and resets the meters.
  client->render_stop();
  EXPECT_EQ(window->last_gain_frame, nullptr);
  EXPECT_EQ(window->gain_change->get_level_db(), 0.0);
}

// The window is refreshed from the stored keyframe, not from what the client's config held before.
TEST_F(BandWindow, RefreshShowsTheKeyframeInEffect) {
  host.set_default_keyframe(
      "<COMPRESSOR_MULTI INPUT=\"2\">\n<COMPRESSORBAND NUMBER=\"0\" ATTACK_LEN=\"0.5\">\n"
      "</COMPRESSORBAND>\n</COMPRESSOR_MULTI>\n");
  client->update_gui();
  EXPECT_STREQ(window->get_last_lock_title(), "ComprMultiEffect::update_gui 1");
  EXPECT_STREQ(window->reaction->get_text(), "0.50");
  EXPECT_STREQ(window->input->get_text(), "Total");
  // The input is the total of the channels, so there is no trigger channel to choose.
  EXPECT_EQ(window->trigger->get_enabled(), 0);
}

// Band 1 is changed while band 0 is current, which shows that the reset covers bands that are not
// on display.
TEST_F(BandWindow, ResetGivesTheDefaults) {
  client->config.q = 0.2;
  client->config.window_size = 65536;
  client->config.bands[1].mkup_gain = 3;
  window->reset->user_click();
  EXPECT_EQ(client->config.q, 1.0);
  EXPECT_EQ(client->config.window_size, 4096);
  EXPECT_EQ(client->config.bands[1].mkup_gain, 0);
  EXPECT_STREQ(window->size->get_text(), "4096");
  window->size->user_select("32768");
  EXPECT_EQ(client->config.window_size, 32768);
  window->q->user_turn(0.3f);
  // The knob delivers a float, so its 0.3 is not exactly the double 0.3.
  EXPECT_NEAR(client->config.q, 0.3, 1e-6);
}

TEST_F(BandWindow, TheBandSurvivesClosingAndANewRun) {
  window->band[2]->user_toggle();
  host.close_window();
  window = static_cast<ComprMultiWindow*>(host.open_window());
  EXPECT_EQ(window->band[2]->get_value(), 1);
  host.close_window();
  {
    // In the first host the config still held the band in memory. A new host with a new client can
    // know it only from the file.
    TestHost again;
    auto* c = static_cast<ComprMultiEffect*>(again.create(new_plugin));
    auto* w = static_cast<ComprMultiWindow*>(again.open_window());
    EXPECT_EQ(c->config.current_band, 2);
    EXPECT_EQ(w->band[2]->get_value(), 1);
    again.close_window();
  }
  // A band outside the three in the file is held to them.
  FILE* f = fopen((dir + "/bandcompressor.rc").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("CURRENT_BAND 9\n", f);
  fclose(f);
  TestHost third;
  auto* c = static_cast<ComprMultiEffect*>(third.create(new_plugin));
  third.open_window();
  // The stored 9 is held to the last band.
  EXPECT_EQ(c->config.current_band, 2);
  third.close_window();
  // Leaves a window open for TearDown(), as SetUp() did.
  window = static_cast<ComprMultiWindow*>(host.open_window());
}

// Runs in an empty working directory without the settings variable. If the window wrote its file
// under a bare name, it would turn up here.
TEST(BandWindowNoConfig, NothingIsRememberedOrWritten) {
  char dir_template[] = "/tmp/bandcompressor_cwd_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof(old_cwd)), nullptr);
  ASSERT_EQ(chdir(dir_template), 0);
  unsetenv("NRV_CONFIG");
  {
    TestHost host;
    host.create(new_plugin);
    auto* window = static_cast<ComprMultiWindow*>(host.open_window());
    window->band[1]->user_toggle();
    host.close_window();
  }
  {
    TestHost host;
    auto* c = static_cast<ComprMultiEffect*>(host.create(new_plugin));
    host.open_window();
    // The first host had switched to band 1; starting at 0 shows that nothing was carried over.
    EXPECT_EQ(c->config.current_band, 0);
    host.close_window();
  }
  DIR* d = opendir(".");
  int entries = 0;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") entries++;
  closedir(d);
  EXPECT_EQ(entries, 0);
  // Going back comes before the removal, so that later tests do not run in a deleted directory.
  ASSERT_EQ(chdir(old_cwd), 0);
  rmdir(dir_template);
}

}  // namespace
