// Pitch shift: what keyframes may hold, the engine's life, the window and
// what a tone becomes.
#include "pitch.h"

#include "keyframe.h"
#include "popupmenu.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

constexpr int rate = 44100;

class PitchHost : public ::testing::Test {
 protected:
  void SetUp() override {
    client = static_cast<PitchEffect*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = rate;
    std::vector<double> x(rate * 2);
    for (size_t i = 0; i < x.size(); i++) x[i] = 0.5 * std::sin(2 * M_PI * 1000 * (double)i / rate);
    server->audio.set_channel(0, x);
  }
  void keyframe(const std::string& attributes) {
    host.set_default_keyframe(("<PITCH " + attributes + "></PITCH>").c_str());
  }
  std::vector<double> play(int64 from, int64 size, int calls) {
    std::vector<double> out;
    Samples b(size);
    Samples* buffers[1] = {&b};
    for (int k = 0; k < calls; k++) {
      EXPECT_EQ(server->process_audio(buffers, 1, size, from + k * size), 0);
      out.insert(out.end(), b.get_data(), b.get_data() + size);
    }
    return out;
  }
  TestHost host;
  PitchEffect* client = nullptr;
  PluginServer* server = nullptr;
};

// A plain recursive radix-2 transform of the test's own, so that the check
// does not lean on the transform the plug-in uses.
void transform(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  if (n < 2) return;
  std::vector<std::complex<double>> even(n / 2), odd(n / 2);
  for (size_t i = 0; i < n / 2; i++) {
    even[i] = a[2 * i];
    odd[i] = a[2 * i + 1];
  }
  transform(even);
  transform(odd);
  for (size_t k = 0; k < n / 2; k++) {
    const std::complex<double> t = std::polar(1.0, -2 * M_PI * (double)k / (double)n) * odd[k];
    a[k] = even[k] + t;
    a[k + n / 2] = even[k] - t;
  }
}

// The largest bin of the power spectrum of y from `from` on, averaged over
// segments of n samples (n a power of two, Hann window) a quarter of n apart.
int peak_bin(const std::vector<double>& y, size_t from, int n) {
  std::vector<double> power(n / 2, 0.0);
  std::vector<std::complex<double>> segment((size_t)n);
  for (size_t at = from; at + n <= y.size(); at += n / 4) {
    for (int i = 0; i < n; i++) segment[i] = y[at + i] * (0.5 - 0.5 * std::cos(2 * M_PI * i / n));
    transform(segment);
    for (int k = 1; k < n / 2; k++) power[k] += std::norm(segment[k]);
  }
  int best = 1;
  for (int k = 1; k < n / 2; k++)
    if (power[k] > power[best]) best = k;
  return best;
}

TEST_F(PitchHost, ToneAtOneAndAHalfPeaksAtOneAndAHalfKilohertz) {
  // Bins keep the phase steps of their old frequency, which pulls a moved
  // tone off by up to half the rate over the hop (21.5 Hz at 2048): at 8192
  // it stays within a bin.
  keyframe("SCALE=\"1.5\" SIZE=\"8192\"");
  const auto out = play(0, 4096, 20);
  // 1500 Hz in 8192 bins: bin 278.6.
  EXPECT_NEAR(peak_bin(out, 16384, 8192), 1500.0 * 8192 / rate, 1.0);
  // At 2048 the tone still moves up by about half.
  keyframe("SCALE=\"1.5\" SIZE=\"2048\"");
  const auto small = play(0, 1024, 40);
  EXPECT_NEAR(peak_bin(small, 4096, 2048) * (double)rate / 2048, 1500, 2 * rate / 2048.0);
  // Scale 1 leaves the tone as it is.
  keyframe("SCALE=\"1\" SIZE=\"2048\"");
  const auto same = play(0, 1024, 20);
  for (size_t i = 0; i < same.size(); i++)
    ASSERT_NEAR(same[i], 0.5 * std::sin(2 * M_PI * 1000 * (double)i / rate), 1e-9) << i;
}

TEST_F(PitchHost, ASizeChangeRebuildsTheEngine) {
  keyframe("SCALE=\"1.2\" SIZE=\"2048\"");
  play(0, 1024, 1);
  ASSERT_NE(client->fft, nullptr);
  EXPECT_EQ(client->fft->window_size, 2048);
  PitchFFT* engine = client->fft;
  play(1024, 1024, 1);
  EXPECT_EQ(client->fft, engine);
  keyframe("SCALE=\"1.2\" SIZE=\"8192\"");
  play(2048, 1024, 1);
  EXPECT_EQ(client->fft->window_size, 8192);
}

TEST_F(PitchHost, KeyframeValuesArePlayable) {
  struct Case {
    const char* attributes;
    double scale;
    int size;
  };
  for (const Case& k : {Case{"SCALE=\"-1\" SIZE=\"2048\"", 0.5, 2048},
                        Case{"SCALE=\"nan\" SIZE=\"3000\"", 1, 2048},
                        Case{"SCALE=\"1e30\" SIZE=\"5000\"", 1e30, 4096},
                        Case{"SCALE=\"0.7\" SIZE=\"-5\"", 0.7, 2048},
                        Case{"SCALE=\"2\" SIZE=\"999999999\"", 2, 262144}}) {
    keyframe(k.attributes);
    client->load_configuration();
    EXPECT_EQ(client->config.scale, k.scale) << k.attributes;
    EXPECT_EQ(client->config.size, k.size) << k.attributes;
    // Plays with finite output (and clean under the sanitizers).
    for (double v : play(0, 1024, 2)) ASSERT_TRUE(std::isfinite(v)) << k.attributes;
  }
  // Scale is linear between keyframes, the size the earlier one's.
  host.add_keyframe(0, "<PITCH SCALE=\"0.6\" SIZE=\"4096\"></PITCH>");
  host.add_keyframe(1000, "<PITCH SCALE=\"1.4\" SIZE=\"8192\"></PITCH>");
  server->source_position = 250;
  client->load_configuration();
  EXPECT_NEAR(client->config.scale, 0.8, 1e-12);
  EXPECT_EQ(client->config.size, 4096);
}

TEST_F(PitchHost, Window) {
  keyframe("SCALE=\"1.25\" SIZE=\"16384\"");
  auto* window = static_cast<PitchWindow*>(host.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), kt_xs(150));
  EXPECT_EQ(window->get_h(), kt_ys(100));
  EXPECT_EQ(window->get_resizable(), 0);
  EXPECT_EQ(window->scale->get_min(), 0.5f);
  EXPECT_EQ(window->scale->get_max(), 1.5f);
  EXPECT_EQ(window->scale->get_value(), 1.25f);
  EXPECT_EQ(window->size->get_w(), kt_xs(110));
  EXPECT_STREQ(window->size->get_text(), "16384");
  auto* c = static_cast<PitchEffect*>(server->gui_client ? server->gui_client : server->client);
  window->size->user_select("65536");
  EXPECT_EQ(c->config.size, 65536);
  window->scale->user_turn(0.75f);
  EXPECT_EQ(c->config.scale, 0.75);
  const std::string text = server->get_default_keyframe()->get_data();
  EXPECT_NE(text.find("SIZE=\"65536\""), std::string::npos) << text;
  EXPECT_NE(text.find("SCALE=\"0.75\""), std::string::npos) << text;
  host.close_window();
}

}  // namespace
