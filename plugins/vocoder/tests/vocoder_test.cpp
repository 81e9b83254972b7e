#include "vocoder.h"

#include "keyframe.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// A plain vocoder written from the description, for one carrier and one
// modulator signal: the sum that process_buffer adds to track 0.
struct ReferenceBank {
  struct Stage {
    double low = 0, band = 0, high = 0;
    void run(double u, double c, double d) {
      high = u - d * band - low;
      band += c * high;
      low += band;
    }
  };
  std::vector<double> coef, damp, gain, decay, env;
  std::vector<Stage> c1, c2, m1, m2;
  ReferenceBank(int bands, double rate) {
    const double table[16] = {0.01, 0.01, 0.01, 0.01, 0.008, 0.008, 0.008, 1 / 166.0,
                              1 / 166.0, 1 / 166.0, 0.005, 0.005, 0.005, 0.004, 0.004, 0.004};
    for (int i = 0; i < bands; i++) {
      const double x = 16.0 * i / bands;
      const double f = x < 4 ? 150 + 105 * x : 600 * std::pow(1.23, x - 4);
      const double w = 2 * M_PI * f / rate;
      coef.push_back(w * w);
      damp.push_back(0.4 / w);
      gain.push_back(1 / (6 + 10 * (std::exp(f / rate) - 1)));
      decay.push_back(table[(int)x]);
    }
    env.assign(bands, 0);
    c1 = c2 = m1 = m2 = std::vector<Stage>(bands);
  }
  double step(double carrier, double modulator) {
    double sum = 0;
    for (size_t j = 0; j < coef.size(); j++) {
      c1[j].run(carrier, coef[j], damp[j]);
      c2[j].run(c1[j].low, coef[j], damp[j]);
      m1[j].run(modulator, coef[j], damp[j]);
      m2[j].run(m1[j].low, coef[j], damp[j]);
      const double cb = c2[j].high * gain[j], mb = m2[j].high * gain[j];
      env[j] += (std::fabs(mb) - env[j]) * decay[j];
      sum += env[j] * cb;
    }
    return sum;
  }
};

double signal(int c, int64 i) {
  return 0.5 * std::sin(i * (0.013 + 0.02 * c)) + 0.3 * std::sin(i * (0.21 + 0.05 * c)) +
         0.1 * std::sin(i * 1.1 * (c + 1));
}

class VocoderHost : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin = static_cast<Vocoder*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = 44100;
  }
  void keyframe(const std::string& attributes) {
    host.set_default_keyframe(("<VOCODER " + attributes + "></VOCODER>").c_str());
  }
  void input(int channels, int64 length) {
    for (int c = 0; c < channels; c++) {
      std::vector<double> x(length);
      for (int64 i = 0; i < length; i++) x[i] = signal(c, i);
      server->audio.set_channel(c, x);
    }
  }
  std::vector<std::vector<double>> run(int channels, int64 position, int64 size) {
    std::vector<std::unique_ptr<Samples>> owned;
    std::vector<Samples*> buffers;
    for (int c = 0; c < channels; c++) {
      owned.push_back(std::make_unique<Samples>(size));
      buffers.push_back(owned.back().get());
    }
    EXPECT_EQ(server->process_audio(buffers.data(), channels, size, position), 0);
    std::vector<std::vector<double>> out;
    for (auto* b : buffers) out.emplace_back(b->get_data(), b->get_data() + size);
    return out;
  }
  TestHost host;
  Vocoder* plugin = nullptr;
  PluginServer* server = nullptr;
};

TEST_F(VocoderHost, BandCentresAndDecays) {
  input(1, 16);
  run(1, 0, 16);
  ASSERT_EQ(plugin->current_bands, 32);
  for (int i = 0; i < 8; i++) EXPECT_NEAR(plugin->modulator_bands[i].frequency, 150 + 52.5 * i, 1e-9) << i;
  EXPECT_NEAR(plugin->modulator_bands[8].frequency, 600, 1e-9);
  EXPECT_NEAR(plugin->modulator_bands[16].frequency, 1373.32, 0.01);
  EXPECT_NEAR(plugin->modulator_bands[31].frequency, 6487, 1);
  // Coefficients of band 8 (600 Hz at 44100 Hz), and the carrier bank the same.
  const double w = 2 * M_PI * 600 / 44100;
  EXPECT_NEAR(plugin->modulator_bands[8].coef, w * w, 1e-15);
  EXPECT_NEAR(plugin->modulator_bands[8].damping, 0.4 / w, 1e-12);
  EXPECT_NEAR(plugin->modulator_bands[8].out_gain, 1 / (6 + 10 * (std::exp(600 / 44100.0) - 1)), 1e-15);
  EXPECT_EQ(plugin->carrier_bands[31].coef, plugin->modulator_bands[31].coef);

  const double table[16] = {0.01, 0.01, 0.01, 0.01, 0.008, 0.008, 0.008, 1 / 166.0,
                            1 / 166.0, 1 / 166.0, 0.005, 0.005, 0.005, 0.004, 0.004, 0.004};
  keyframe("BANDS=\"16\"");
  run(1, 16, 16);
  ASSERT_EQ(plugin->current_bands, 16);
  for (int i = 0; i < 16; i++) EXPECT_DOUBLE_EQ(plugin->outputs[i].decay, table[i]) << i;

  keyframe("BANDS=\"1\"");
  run(1, 32, 16);
  ASSERT_EQ(plugin->current_bands, 1);
  EXPECT_DOUBLE_EQ(plugin->modulator_bands[0].frequency, 150);
  EXPECT_DOUBLE_EQ(plugin->outputs[0].decay, 0.01);
}

TEST_F(VocoderHost, BandCountIsHeldToOneToThirtyTwo) {
  input(1, 16);
  const struct {
    const char* text;
    int bands;
  } cases[] = {{"40", 32}, {"0", 1}, {"-5", 1}, {"1e30", 32}, {"7", 7}};
  for (const auto& c : cases) {
    keyframe(std::string("BANDS=\"") + c.text + "\"");
    run(1, 0, 16);
    EXPECT_EQ(plugin->config.bands, c.bands) << c.text;
    EXPECT_EQ(plugin->current_bands, c.bands) << c.text;
  }
  // Between two keyframes the earlier one's count, held.
  host.add_keyframe(0, "<VOCODER BANDS=\"99\" LEVEL=\"0\"></VOCODER>");
  host.add_keyframe(100, "<VOCODER BANDS=\"3\" LEVEL=\"10\"></VOCODER>");
  run(1, 50, 16);
  EXPECT_EQ(plugin->config.bands, 32);
  EXPECT_NEAR(plugin->config.level, 5, 1e-9);
}

TEST_F(VocoderHost, OneTrackIsVocodedWithItselfPlusWetInput) {
  keyframe("WETNESS=\"-6\" LEVEL=\"3\" BANDS=\"32\"");
  input(1, 3000);
  ReferenceBank ref(32, 44100);
  const double wet = (float)std::pow(10.0, -6 / 20.0), lev = (float)std::pow(10.0, 3 / 20.0);
  int64 at = 0;
  for (int64 size : {1000, 7, 1993}) {
    const auto out = run(1, at, size);
    for (int64 k = 0; k < size; k++) {
      const double x = signal(0, at + k);
      const double expected = wet * x + lev * ref.step(x, x);
      ASSERT_NEAR(out[0][k], expected, 1e-6 * (1 + std::fabs(expected))) << at + k;
    }
    at += size;
  }
}

TEST_F(VocoderHost, CarrierAndModulatorTracks) {
  const struct {
    int output, tracks, carrier, modulator;
  } cases[] = {{0, 1, 0, 0}, {0, 3, 0, 1}, {1, 3, 1, 0}, {2, 3, 2, 0}, {-1, 3, 0, 1},
               {9, 3, 2, 0}, {9, 1, 0, 0}, {-1, 1, 0, 0}, {1, 2, 1, 0}};
  for (const auto& c : cases) {
    int carrier = -1, modulator = -1;
    Vocoder::choose_tracks(c.output, c.tracks, carrier, modulator);
    EXPECT_EQ(carrier, c.carrier) << c.output << " of " << c.tracks;
    EXPECT_EQ(modulator, c.modulator) << c.output << " of " << c.tracks;
  }

  // OUTPUT 1 with three tracks: track 1 carries, track 0 modulates and
  // receives the result, tracks 1 and 2 pass.
  keyframe("OUTPUT=\"1\" WETNESS=\"-96\" LEVEL=\"0\"");
  input(3, 2000);
  ReferenceBank ref(32, 44100);
  const auto out = run(3, 0, 2000);
  for (int64 k = 0; k < 2000; k++) {
    ASSERT_NEAR(out[0][k], ref.step(signal(1, k), signal(0, k)), 1e-9) << k;
    ASSERT_EQ(out[1][k], signal(1, k));
    ASSERT_EQ(out[2][k], signal(2, k));
  }
}

TEST_F(VocoderHost, LevelKeepsFilterStatesAndBandsClearThemButNotEnvelopes) {
  input(2, 3000);
  keyframe("LEVEL=\"0\"");
  run(2, 0, 1000);
  const double low = plugin->carrier_bands[5].low_state1;
  const double envelope = plugin->outputs[5].envelope;
  ASSERT_NE(low, 0);
  ASSERT_NE(envelope, 0);
  // Another level: the states go on as if nothing had changed.
  keyframe("LEVEL=\"6\"");
  EXPECT_EQ(plugin->load_configuration(), 1);
  plugin->reconfigure();
  EXPECT_EQ(plugin->carrier_bands[5].low_state1, low);
  EXPECT_EQ(plugin->outputs[5].envelope, envelope);
  // Another band count: filters cleared, envelopes kept.
  keyframe("LEVEL=\"6\" BANDS=\"16\"");
  EXPECT_EQ(plugin->load_configuration(), 1);
  plugin->reconfigure();
  EXPECT_EQ(plugin->current_bands, 16);
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(plugin->carrier_bands[i].low_state1, 0);
    EXPECT_EQ(plugin->modulator_bands[i].band_state2, 0);
  }
  EXPECT_EQ(plugin->outputs[5].envelope, envelope);
}

TEST_F(VocoderHost, LowRatesStayFinite) {
  for (int rate : {8000, 22050, 44100}) {
    TestHost h;
    auto* v = static_cast<Vocoder*>(h.create(new_plugin));
    h.get_server()->project.sample_rate = rate;
    h.set_default_keyframe("<VOCODER LEVEL=\"40\" WETNESS=\"0\"></VOCODER>");
    std::vector<double> x(rate * 2);
    for (size_t i = 0; i < x.size(); i++) x[i] = (i * 7919 % 2001) / 1000.0 - 1.0;
    h.get_server()->audio.set_channel(0, x);
    Samples b(4096);
    Samples* buffers[] = {&b};
    double peak = 0;
    for (int64 at = 0; at < (int64)x.size(); at += 4096) {
      h.get_server()->process_audio(buffers, 1, 4096, at);
      for (int k = 0; k < 4096; k++) {
        ASSERT_TRUE(std::isfinite(b.get_data()[k])) << rate << " at " << at + k;
        peak = std::max(peak, std::fabs(b.get_data()[k]));
      }
    }
    if (rate != 8000) { EXPECT_LT(peak, 1000) << rate; }
    // At 44.1 kHz every band runs; at 22050 Hz the top band is left silent.
    int silent = 0;
    for (int i = 0; i < 32; i++) silent += v->modulator_bands[i].silent;
    if (rate == 44100) { EXPECT_EQ(silent, 0); }
    if (rate == 22050) { EXPECT_GE(silent, 1); }
    for (int i = 0; i < 32; i++) {
      const double w = 2 * M_PI * v->modulator_bands[i].frequency / rate;
      EXPECT_EQ(v->modulator_bands[i].silent, w >= 1.6396 ? 1 : 0) << rate << " band " << i;
    }
  }
}

TEST_F(VocoderHost, NotANumberLevelsTakeTheDefaults) {
  keyframe("LEVEL=\"nan\" WETNESS=\"nan\"");
  input(1, 200);
  const auto out = run(1, 0, 100);
  EXPECT_EQ(plugin->config.level, 0);
  EXPECT_EQ(plugin->config.wetness, -96);
  for (double v : out[0]) ASSERT_TRUE(std::isfinite(v));
  // Levels too large for a factor are held where they are used.
  keyframe("LEVEL=\"1e30\" WETNESS=\"inf\"");
  const auto held = run(1, 100, 100);
  for (double v : held[0]) ASSERT_TRUE(std::isfinite(v));
  EXPECT_EQ(plugin->config.level, 1e30);
}

TEST_F(VocoderHost, Window) {
  keyframe("OUTPUT=\"2\" BANDS=\"12\" LEVEL=\"-3\" WETNESS=\"-20\"");
  plugin->load_configuration();
  auto* window = static_cast<VocoderWindow*>(host.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), 320);
  EXPECT_EQ(window->get_h(), 150);
  EXPECT_EQ(window->wetness->get_value(), -20);
  EXPECT_EQ(window->level->get_min(), -96);
  EXPECT_EQ(window->level->get_max(), 40);
  EXPECT_STREQ(window->output->get_text(), "2");
  EXPECT_STREQ(window->bands->get_text(), "12");
  // The layout: titles at the left, the pots beside the wider of the two
  // titles, the two boxes beside their own titles.
  const int b = plugin->get_theme()->widget_border, ph = KT_Pot::calculate_h();
  auto* wet_title = kt_find_widget(window, "Title", "Wetness:");
  auto* level_title = kt_find_widget(window, "Title", "Level:");
  auto* carrier_title = kt_find_widget(window, "Title", "Carrier Track:");
  auto* bands_title = kt_find_widget(window, "Title", "Bands:");
  ASSERT_TRUE(wet_title && level_title && carrier_title && bands_title);
  EXPECT_EQ(wet_title->get_y(), b);
  EXPECT_EQ(level_title->get_y(), b + ph + b);
  const int x = 2 * b + std::max(wet_title->get_w(), level_title->get_w());
  EXPECT_EQ(window->wetness->get_x(), x);
  EXPECT_EQ(window->level->get_x(), x);
  EXPECT_EQ(window->level->get_y(), b + ph + b);
  EXPECT_EQ(carrier_title->get_y(), b + 2 * (ph + b));
  EXPECT_EQ(window->output->get_x(), b + carrier_title->get_w() + b);
  EXPECT_EQ(bands_title->get_y(), carrier_title->get_y() + window->output->get_h() + b);
  EXPECT_EQ(window->bands->get_x(), b + bands_title->get_w() + b);
  EXPECT_LE(window->bands->get_y() + window->bands->get_h(), window->get_h());
  window->bands->user_type("40");
  EXPECT_EQ(plugin->config.bands, 40);
  input(1, 16);
  run(1, 0, 16);
  EXPECT_EQ(plugin->current_bands, 32);
  window->output->user_type("1");
  EXPECT_EQ(plugin->config.output, 1);
  window->level->user_turn(6);
  EXPECT_EQ(plugin->config.level, 6);
  host.close_window();
}

}  // namespace
