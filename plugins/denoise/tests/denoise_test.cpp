/*
 * Checks the denoiser against a separately written copy of its transform, and through a test host
 * that plays a synthetic signal. reference_stream builds the expected output window by window from
 * the printed filters; DenoiseHost gives each test a new plugin and a 40000-sample input. The
 * plugin queues input and output between calls, so the tests that compare sound ask for
 * consecutive positions from 0 and allow for the lag first.
 */
#include "denoise.h"

#include "keyframe.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

double signal(int64 i) { return 0.4 * std::sin(i * 0.031) + 0.2 * std::sin(i * 0.47) + 0.05 * std::cos(i * 2.1); }

// The transform written out with the filters as printed to 7 decimals.
const double kH[6] = {0.0249087, -0.0604161, -0.0954672, 0.3251825, 0.5705585, 0.2352336};
// kG is kH reversed with alternating signs, the first negative: kG[0] = -kH[5], kG[1] = kH[4].
const double kG[6] = {-0.2352336, 0.5705585, -0.3251825, -0.0954672, 0.0604161, 0.0249087};
// The reconstruction pair is the decomposition pair reversed and doubled, up to the last printed
// digit: kHr[0] = 2 * 0.2352336 = 0.4704672.
const double kHr[6] = {0.4704672, 1.1411169, 0.6503650, -0.1909344, -0.1208322, 0.0498175};
const double kGr[6] = {0.0498175, 0.1208322, -0.1909344, -0.6503650, 1.1411169, -0.4704672};

// The output stream at LEVEL 0 for an input stream, window by window.
std::vector<double> reference_stream(const std::vector<double>& x) {
  const double in_scale = 65535.0 / 64, out_scale = (1.0f / 65535.0f) * 64.0;
  std::vector<double> out;
  std::vector<double> tail(5, 0.0);
  for (int64 w = 0; 2048 * w + 4096 <= (int64)x.size(); w++) {
    // The first window gives 4096 zeros and leaves the tail at zero, so the second window fades in
    // from silence.
    if (w == 0) {
      out.assign(4096, 0.0);
      continue;
    }
    std::vector<double> b(4101);
    for (int i = 0; i < 4096; i++) b[i] = x[2048 * w + i] * in_scale;
    // Five values follow the 4096 samples: the end of the previous window's reconstruction from
    // the low band alone (r, not y). Windows therefore have to be computed in order.
    for (int i = 0; i < 5; i++) b[4096 + i] = tail[i];
    std::vector<double> lo(2053), hi(2053);
    // 2053 values cover the whole input: the last sample, n = 4100, is still used at p = 2052 with
    // k = 4, while p = 2053 would need n of at least 4101.
    for (int p = 0; p < 2053; p++)
      for (int k = 0; k < 6; k++) {
        const int n = 2 * p - k;
        if (n < 0 || n > 4100) continue;
        lo[p] += kH[k] * b[n];
        hi[p] += kG[k] * b[n];
      }
    std::vector<double> y(4101), r(4101);
    for (int t = 0; t < 4101; t++)
      for (int m = 0; m < 6; m++) {
        // The bands hold every second position, so odd q adds nothing. The shift of 5 undoes the
        // delay of the two six-tap filters and puts y[t] back in line with b[t].
        const int q = t + 5 - m;
        if (q % 2) continue;
        y[t] += kHr[m] * lo[q / 2] + kGr[m] * hi[q / 2];
        r[t] += kHr[m] * lo[q / 2];
      }
    for (int i = 0; i < 5; i++) tail[i] = r[4096 + i];
    const int64 at = 2048 * w;
    // Linear cross-fade over the last 2048 values of out: i = 0 keeps the old value, i = 1024
    // takes half of each. The half appended next waits for the following window to blend it.
    for (int i = 0; i < 2048; i++) out[at + i] = out_scale * y[i] * (i / 2048.0) + ((2048 - i) / 2048.0) * out[at + i];
    for (int j = 0; j < 2048; j++) out.push_back(out_scale * y[2048 + j]);
  }
  return out;
}

class DenoiseHost : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin = static_cast<DenoiseEffect*>(host.create(new_plugin));
    server = host.get_server();
    x.resize(40000);
    for (int64 i = 0; i < (int64)x.size(); i++) x[i] = signal(i);
    server->audio.set_channel(0, x);
  }
  std::vector<double> run(int64 position, int64 size) {
    // A size of 0 still gets a one-sample buffer; the returned vector is then empty.
    Samples b(size > 0 ? size : 1);
    Samples* buffers[] = {&b};
    EXPECT_EQ(server->process_audio(buffers, 1, size, position), 0);
    return std::vector<double>(b.get_data(), b.get_data() + size);
  }
  TestHost host;
  DenoiseEffect* plugin = nullptr;
  PluginServer* server = nullptr;
  std::vector<double> x;
};

TEST(DenoiseTransform, CoefficientsFiltersAndScales) {
  DenoiseEffect plugin(nullptr);
  WaveletCoeffs c(plugin.alpha, plugin.beta);
  const double expected[6] = {0.4704672, 1.1411169, 0.6503650, -0.1909344, -0.1208322, 0.0498175};
  for (int i = 0; i < 6; i++) EXPECT_NEAR(c.values[i], expected[i], 5e-8) << i;
  WaveletFilters d(&c, 0), r(&c, 1);
  EXPECT_EQ(d.length, 6);
  for (int i = 0; i < 6; i++) {
    EXPECT_NEAR(d.h[i], kH[i], 5e-8) << i;
    EXPECT_NEAR(d.g[i], kG[i], 5e-8) << i;
    EXPECT_NEAR(r.h[i], kHr[i], 5e-8) << i;
    EXPECT_NEAR(r.g[i], kGr[i], 5e-8) << i;
  }
  // in_scale and out_scale are 0 until process_realtime sets them; 16 samples are enough for that,
  // though far too few for a window.
  Samples in(16), out(16);
  plugin.process_realtime(16, &in, &out);
  EXPECT_DOUBLE_EQ(plugin.in_scale, 1023.984375);
  EXPECT_NEAR(plugin.out_scale, 0.000976577, 5e-10);
  Tree tree(4096, 1);
  EXPECT_EQ(tree.band_length(0), 2053);
}

TEST_F(DenoiseHost, NothingComesOutBefore4096Samples) {
  int64 at = 0;
  for (int64 size : {1000, 3000}) {
    const auto out = run(at, size);
    for (double v : out) ASSERT_EQ(v, 0.0);
    at += size;
    EXPECT_EQ(plugin->input_size, at);
    EXPECT_EQ(plugin->output_size, 0);
  }
  // A call of size 0 changes nothing.
  run(at, 0);
  EXPECT_EQ(plugin->input_size, 4000);
  EXPECT_EQ(plugin->output_size, 0);
  // The first window (silent) is done and queued; nothing comes out yet.
  const auto out = run(at, 96);
  for (double v : out) ASSERT_EQ(v, 0.0);
  // Windows advance by half their length, so 2048 of the 4096 samples stay queued for the next
  // one.
  EXPECT_EQ(plugin->input_size, 2048);
  EXPECT_EQ(plugin->output_size, 4096);
  run(at + 96, 0);
  EXPECT_EQ(plugin->input_size, 2048);
  EXPECT_EQ(plugin->output_size, 4096);
}

TEST_F(DenoiseHost, LevelZeroMatchesTheTransformOfEachWindow) {
  // At level 0 the soft threshold takes nothing off the detail band, so the plain transform is the
  // expected result.
  host.set_default_keyframe("<DENOISE LEVEL=\"0\"></DENOISE>");
  const auto stream = reference_stream(x);
  // 4096-sample buffers: one buffer of lag.
  std::vector<std::vector<double>> calls;
  for (int k = 0; k < 8; k++) calls.push_back(run(k * 4096, 4096));
  for (double v : calls[0]) ASSERT_EQ(v, 0.0);
  for (int k = 1; k < 8; k++)
    for (int i = 0; i < 4096; i++) ASSERT_NEAR(calls[k][i], stream[(k - 1) * 4096 + i], 1e-5) << k << " " << i;
  // The first 2048 samples of the stream are silent, the next 2048 fade in.
  for (int i = 0; i < 2048; i++) ASSERT_EQ(calls[1][i], 0.0) << i;
  // Stream index 3072 is halfway through the fade from silence, hence half the input.
  EXPECT_NEAR(calls[1][2048 + 1024], 0.5 * x[2048 + 1024], 0.02);
  // Further in, a window reconstructs what went in.
  for (int i = 0; i < 4096; i++) ASSERT_NEAR(calls[5][i], x[4 * 4096 + i], 0.01) << i;
}

TEST_F(DenoiseHost, BufferSizesGiveTheSameStreamAfterTheLeadingZeros) {
  for (int64 size : {1000, 777, 5000, 4096, 1}) {
    TestHost h;
    h.create(new_plugin);
    h.set_default_keyframe("<DENOISE LEVEL=\"0.3\"></DENOISE>");
    h.get_server()->audio.set_channel(0, x);
    Samples b(size);
    Samples* buffers[] = {&b};
    std::vector<double> out;
    const int64 length = size == 1 ? 12000 : 36000;
    for (int64 at = 0; at + size <= length; at += size) {
      h.get_server()->process_audio(buffers, 1, size, at);
      out.insert(out.end(), b.get_data(), b.get_data() + size);
    }
    // Whole calls of zeros, then the stream without a gap: its 2048 silent
    // samples and the fade, whose first sample is zero too.
    size_t first = 0;
    while (first < out.size() && out[first] == 0.0) first++;
    // The first nonzero sample has stream index 2049; whatever comes before that is lead. The
    // check also keeps the unsigned subtraction below from wrapping.
    ASSERT_GT(first, 2049u);
    const size_t lead = first - 2049;
    EXPECT_EQ(lead % size, 0u) << size;
    if (size == 4096) { EXPECT_EQ(lead, 4096u); }
    out.erase(out.begin(), out.begin() + lead);
    // The same as a run of 4096-sample buffers.
    TestHost r;
    r.create(new_plugin);
    r.set_default_keyframe("<DENOISE LEVEL=\"0.3\"></DENOISE>");
    r.get_server()->audio.set_channel(0, x);
    Samples rb(4096);
    Samples* rbuffers[] = {&rb};
    std::vector<double> ref;
    for (int64 at = 0; at < 40000 - 4096; at += 4096) {
      r.get_server()->process_audio(rbuffers, 1, 4096, at);
      ref.insert(ref.end(), rb.get_data(), rb.get_data() + 4096);
    }
    ref.erase(ref.begin(), ref.begin() + 4096);
    const size_t n = std::min(out.size(), ref.size());
    ASSERT_GT(n, 5000u);
    // Equality is exact: where windows fall depends on the stream and not on the buffer size, so
    // the arithmetic is the same.
    for (size_t i = 0; i < n; i++) ASSERT_EQ(out[i], ref[i]) << size << " at " << i;
  }
}

TEST_F(DenoiseHost, ThresholdRemovesSmallDetail) {
  // Only the detail band is thresholded: a level high enough for every
  // detail coefficient leaves the low band alone, which still carries a slow
  // sine.
  std::vector<double> slow(40000);
  // The added noise is a repeatable pattern between -0.005 and 0.005: i = 1 gives 7919 % 101 = 41,
  // so (41 - 50) * 1e-4 = -0.0009.
  for (int64 i = 0; i < 40000; i++) slow[i] = 0.5 * std::sin(i * 0.01) + ((i * 7919) % 101 - 50) * 1e-4;
  server->audio.set_channel(0, slow);
  host.set_default_keyframe("<DENOISE LEVEL=\"1\"></DENOISE>");
  std::vector<double> out;
  for (int k = 0; k < 8; k++) {
    const auto o = run(k * 4096, 4096);
    out.insert(out.end(), o.begin(), o.end());
  }
  double noise_in = 0, noise_out = 0;
  // The output lags by one 4096-sample buffer, so out[i] belongs to the input at i - 4096. The
  // stretch lies well past the fade-in and within the 32768 samples produced.
  for (int64 i = 20000; i < 28000; i++) {
    const double clean = 0.5 * std::sin((i - 4096) * 0.01);
    noise_in += std::pow(slow[i - 4096] - clean, 2);
    noise_out += std::pow(out[i] - clean, 2);
  }
  EXPECT_LT(noise_out, noise_in);
}

TEST_F(DenoiseHost, KeyframesAndWindow) {
  KeyFrame k;
  k.set_data("<DENOISE LEVEL=\"0.25\"></DENOISE>");
  plugin->read_data(&k);
  EXPECT_EQ(plugin->config.level, 0.25);
  k.set_data("<DENOISE LEVEL=\"nan\"></DENOISE>");
  plugin->read_data(&k);
  EXPECT_EQ(plugin->config.level, 1.0);
  plugin->config.level = 0.5;
  plugin->save_data(&k);
  EXPECT_NE(std::string(k.get_data()).find("</DENOISE>"), std::string::npos);
  host.add_keyframe(0, "<DENOISE LEVEL=\"0\"></DENOISE>");
  host.add_keyframe(1000, "<DENOISE LEVEL=\"1\"></DENOISE>");
  // Position 250 is a quarter of the way between the two keyframes, so the level is interpolated
  // to 0.25, which the window opened next then shows.
  run(250, 10);
  EXPECT_NEAR(plugin->config.level, 0.25, 1e-12);

  auto* w = static_cast<DenoiseWindow*>(host.open_window());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->get_w(), 200);
  EXPECT_EQ(w->get_h(), 60);
  EXPECT_EQ(w->scale->get_x(), 80);
  EXPECT_EQ(w->scale->get_max(), 1);
  EXPECT_FLOAT_EQ(w->scale->get_value(), 0.25f);
  // The window shows what was last loaded; update_gui reloads nothing.
  plugin->config.level = 0.75;
  plugin->update_gui();
  EXPECT_FLOAT_EQ(w->scale->get_value(), 0.75f);
  w->scale->user_turn(0.5f);
  EXPECT_EQ(plugin->config.level, 0.5);
  host.close_window();
}

}  // namespace
