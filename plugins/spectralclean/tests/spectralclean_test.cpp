/*
 * Checks the plug-in through a test host: how often and where it measures, what it subtracts, how
 * it reads and writes keyframes, and what its window shows. The fixture makes a plug-in and its
 * server for each test; track builds a signal and run plays a stretch of it. The measurement tests
 * read the counters the effect keeps, while one test drives the removal engine directly on a
 * made-up spectrum.
 */
#include "spectralclean.h"

#include "fft.h"
#include "keyframe.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

constexpr int kRate = 48000;

// Uniform white noise of an RMS level in dB.
double noise(int64 i, double db) {
  // The value depends on the index and level alone, so a sample is the same whenever it is asked
  // for.
  uint64_t x = (uint64_t)(i + 1) * 6364136223846793005ull + 1442695040888963407ull;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  // The upper 53 bits give a fraction in [0, 1), which is stretched to [-1, 1).
  const double u = (double)(x >> 11) / 9007199254740992.0 * 2 - 1;
  // Uniform values in that range have an RMS of 1 / sqrt(3), hence the factor sqrt(3). At -50 dB
  // the RMS is about 0.0032.
  return u * std::sqrt(3.0) * std::pow(10.0, db / 20);
}

class SpectralCleanHost : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin = static_cast<SpectralCleanEffect*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = kRate;
  }
  // Noise at -50 dB, with a 1000 Hz sine of about half amplitude added from tone_from on. A
  // tone_from past the length leaves plain noise.
  void track(int64 length, int64 tone_from) {
    x.resize(length);
    for (int64 i = 0; i < length; i++)
      x[i] = noise(i, -50) + (i >= tone_from ? std::pow(10.0, -6 / 20.0) * std::sin(2 * M_PI * 1000 * i / kRate) : 0);
    server->audio.set_channel(0, x);
  }
  std::vector<double> run(int64 position, int64 size, int direction = 0) {
    Samples b(size);
    Samples* buffers[] = {&b};
    EXPECT_EQ(server->process_audio(buffers, 1, size, position, direction), 0);
    return std::vector<double>(b.get_data(), b.get_data() + size);
  }
  TestHost host;
  SpectralCleanEffect* plugin = nullptr;
  PluginServer* server = nullptr;
  std::vector<double> x;
};

TEST_F(SpectralCleanHost, MeasurementCallsAndReference) {
  track(200000, 1 << 30);
  // A call covers 16384 samples, so 16385 needs a second one. Zero and negative lengths still take
  // one, and the huge value is held to 524288, which makes 32.
  const struct {
    const char* samples;
    int64 calls;
  } cases[] = {{"20000", 2}, {"16384", 1}, {"16385", 2}, {"0", 1}, {"-7", 1}, {"32768", 2}, {"1e30", 32}};
  for (const auto& c : cases) {
    TestHost h;
    auto* p = static_cast<SpectralCleanEffect*>(h.create(new_plugin));
    h.get_server()->audio.set_channel(0, x);
    h.set_default_keyframe((std::string("<SPECTRALCLEAN SAMPLES=\"") + c.samples + "\"></SPECTRALCLEAN>").c_str());
    Samples b(512);
    Samples* buffers[] = {&b};
    h.get_server()->process_audio(buffers, 1, 512, 0);
    EXPECT_EQ(p->collect_calls, c.calls) << c.samples;
    ASSERT_EQ((int64)p->collect_positions.size(), c.calls);
    // Forward from the source start, one window after another.
    for (int64 k = 0; k < c.calls; k++) EXPECT_EQ(p->collect_positions[k], k * 16384) << c.samples;
    for (int i = 0; i < 8192; i++) ASSERT_TRUE(std::isfinite(p->noise[i]));
  }
  // In reverse the reference ends SAMPLES after the keyframe.
  host.set_default_keyframe("<SPECTRALCLEAN SAMPLES=\"20000\"></SPECTRALCLEAN>");
  // The block played lies far from the reference, which still spans 0 to 20000: the keyframe
  // decides, not the playing position.
  run(100000, 512, 1);
  ASSERT_EQ(plugin->collect_positions.size(), 2u);
  EXPECT_EQ(plugin->collect_positions[0], 20000);
  EXPECT_EQ(plugin->collect_positions[1], 20000 - 16384);
}

TEST_F(SpectralCleanHost, ANewKeyframeMeasuresAgain) {
  track(200000, 1 << 30);
  host.add_keyframe(0, "<SPECTRALCLEAN SAMPLES=\"16384\" LEVEL=\"0\"></SPECTRALCLEAN>");
  host.add_keyframe(50000, "<SPECTRALCLEAN SAMPLES=\"32768\" LEVEL=\"0\"></SPECTRALCLEAN>");
  // reference_position already starts at 0, so it is the initial collect flag that brings about
  // this first measurement.
  run(0, 4096);
  EXPECT_EQ(plugin->measurements, 1);
  // SAMPLES and LEVEL changed within the span: no new measurement.
  server->keyframe_at(0)->set_data("<SPECTRALCLEAN SAMPLES=\"65536\" LEVEL=\"-10\"></SPECTRALCLEAN>");
  run(4096, 4096);
  EXPECT_EQ(plugin->measurements, 1);
  EXPECT_EQ(plugin->config.samples, 65536);
  // Playback enters the next keyframe's span.
  run(50000, 4096);
  EXPECT_EQ(plugin->measurements, 2);
  EXPECT_EQ(plugin->reference_position, 50000);
  EXPECT_EQ(plugin->collect_calls, 2);
  EXPECT_EQ(plugin->collect_positions[0], 50000);
  run(54096, 4096);
  EXPECT_EQ(plugin->measurements, 2);
  // And back into the first one.
  run(8192, 4096);
  // Just one profile is kept, so coming back to an earlier span measures it anew.
  EXPECT_EQ(plugin->measurements, 3);
  EXPECT_EQ(plugin->reference_position, 0);
}

TEST_F(SpectralCleanHost, SubtractionNeverGoesBelowZeroAndKeepsPhase) {
  SpectralCleanRemove engine(plugin);
  engine.initialize(16384, 1);
  // The effect's destructor frees this array.
  plugin->noise = new double[8192];
  std::vector<double> re(16384), im(16384);
  // Magnitudes run through 0 to 4 against a profile of 2.5, so 3 leaves 0.5, 4 leaves 1.5 and the
  // rest fall to zero.
  for (int i = 0; i < 8192; i++) {
    re[i] = std::cos(i * 0.7) * (i % 5);
    im[i] = std::sin(i * 0.7) * (i % 5);
    plugin->noise[i] = 2.5;
  }
  engine.freq_real = re.data();
  engine.freq_imag = im.data();
  plugin->config.level = 0;
  engine.signal_process();
  // Starts at 1 because the mirror of bin 0 would be index 16384, one past the end.
  for (int i = 1; i < 8192; i++) {
    const double expected = std::max(0.0, (double)(i % 5) - 2.5);
    ASSERT_NEAR(std::hypot(re[i], im[i]), expected, 1e-9) << i;
    if (expected > 0) { ASSERT_NEAR(std::atan2(im[i], re[i]), std::atan2(std::sin(i * 0.7), std::cos(i * 0.7)), 1e-9); }
    // The upper half mirrors the lower one.
    ASSERT_EQ(re[16384 - i], re[i]);
    ASSERT_EQ(im[16384 - i], -im[i]);
  }
  // +6 dB subtracts twice the profile.
  for (int i = 0; i < 8192; i++) {
    re[i] = 10;
    im[i] = 0;
  }
  // The factor is 2 here, so 10 - 2 * 2.5 = 5 remains.
  plugin->config.level = 20 * std::log10(2.0);
  engine.signal_process();
  EXPECT_NEAR(re[100], 5, 1e-6);
  // The vectors own these arrays and are destroyed before the engine, which must not keep pointing
  // at them.
  engine.freq_real = engine.freq_imag = nullptr;
}

// Power of a band of bins of a Hann-windowed stretch.
double band_power(const std::vector<double>& s, int64 from, double f1, double f2) {
  const int n = 16384;
  std::vector<double> re(n), im(n, 0.0);
  for (int i = 0; i < n; i++) re[i] = s[from + i] * (0.5 - 0.5 * std::cos(2 * M_PI * i / n));
  FFT fft;
  fft.do_fft(n, 0, re.data(), im.data(), re.data(), im.data());
  double p = 0;
  // Bins lie 48000 / 16384, about 2.93 Hz, apart, so 980 to 1020 Hz takes bins 334 to 348.
  for (int k = (int)(f1 * n / kRate); k <= (int)(f2 * n / kRate); k++) p += re[k] * re[k] + im[k] * im[k];
  return p;
}

TEST_F(SpectralCleanHost, NoiseFallsAndTheToneStays) {
  // The measurement's windows reach half a window past the reference: the
  // tone starts after that.
  const int64 tone_from = 65536 + 16384;
  track(65536 * 4, tone_from);
  host.add_keyframe(0, "<SPECTRALCLEAN SAMPLES=\"65536\" LEVEL=\"0\"></SPECTRALCLEAN>");
  std::vector<double> out;
  for (int64 at = 0; at < 65536 * 3; at += 4096) {
    const auto o = run(at, 4096);
    out.insert(out.end(), o.begin(), o.end());
  }
  // The stretch compared starts at 131072, well after the tone at 81920, and ends at 147456,
  // inside the 196608 samples of output.
  const int64 from = 2 * 65536;
  const double noise_in = band_power(x, from, 2000, 20000), noise_out = band_power(out, from, 2000, 20000);
  const double tone_in = band_power(x, from, 980, 1020), tone_out = band_power(out, from, 980, 1020);
  EXPECT_LT(10 * std::log10(noise_out / noise_in), -6);
  EXPECT_NEAR(10 * std::log10(tone_out / tone_in), 0, 1);
}

TEST_F(SpectralCleanHost, KeyframeTextAndLevels) {
  KeyFrame k;
  k.set_data("<SPECTRALCLEAN SAMPLES=\"32768\" LEVEL=\"-3\"></SPECTRALCLEAN>");
  plugin->read_data(&k);
  EXPECT_EQ(plugin->config.samples, 32768);
  EXPECT_EQ(plugin->config.level, -3);
  // SAMPLES is missing here, so 32768 must survive from the tag before, as the saved text below
  // confirms.
  k.set_data("<SPECTRALCLEAN LEVEL=\"nan\"></SPECTRALCLEAN>");
  plugin->read_data(&k);
  EXPECT_EQ(plugin->config.level, 0);
  // removal_factor holds this to 200 dB; taken as it is, the power of ten would overflow to
  // infinity.
  plugin->config.level = 1e30;
  EXPECT_TRUE(std::isfinite(plugin->removal_factor()));
  plugin->save_data(&k);
  const std::string text = k.get_data();
  EXPECT_NE(text.find("<SPECTRALCLEAN SAMPLES=\"32768\""), std::string::npos) << text;
  EXPECT_NE(text.find("</SPECTRALCLEAN>"), std::string::npos) << text;
}

TEST_F(SpectralCleanHost, Window) {
  host.set_default_keyframe("<SPECTRALCLEAN SAMPLES=\"65536\" LEVEL=\"-12\"></SPECTRALCLEAN>");
  // The knob and the menu take their first values from config as they are built, so the keyframe
  // is loaded before the window opens.
  plugin->load_configuration();
  auto* w = static_cast<SpectralCleanWindow*>(host.open_window());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->get_w(), 300);
  EXPECT_EQ(w->get_h(), 130);
  ASSERT_NE(kt_find_widget(w, "Title", "Denoise power:"), nullptr);
  auto* t1 = kt_find_widget(w, "Title", "Number of samples for reference:");
  auto* t2 = kt_find_widget(w, "Title", "The keyframe is the start of the reference");
  ASSERT_NE(t1, nullptr);
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(t1->get_y(), 20 + KT_Pot::calculate_h());
  EXPECT_EQ(t2->get_y(), t1->get_y() + 20);
  EXPECT_EQ(w->samples->get_y(), t2->get_y() + 20);
  EXPECT_EQ(w->samples->get_x(), 110);
  EXPECT_EQ(w->level->get_x(), 140);
  EXPECT_EQ(w->level->get_min(), -96);
  EXPECT_EQ(w->level->get_max(), 6);
  EXPECT_EQ(w->level->get_value(), -12);
  EXPECT_STREQ(w->samples->get_text(), "65536\n");
  ASSERT_EQ(w->samples->total_items(), 6);
  const char* sizes[] = {"16384", "32768", "65536", "131072", "262144", "524288"};
  for (int i = 0; i < 6; i++) EXPECT_STREQ(w->samples->get_item(i)->get_text(), sizes[i]);
  w->samples->user_select("131072");
  EXPECT_EQ(plugin->config.samples, 131072);
  w->level->user_turn(-20);
  EXPECT_EQ(plugin->config.level, -20);
  host.set_default_keyframe("<SPECTRALCLEAN SAMPLES=\"16384\" LEVEL=\"3\"></SPECTRALCLEAN>");
  // The other direction: update_gui loads the keyframe itself and sets the widgets from it.
  plugin->update_gui();
  EXPECT_STREQ(w->samples->get_text(), "16384");
  EXPECT_EQ(w->level->get_value(), 3);
  host.close_window();
}

}  // namespace
