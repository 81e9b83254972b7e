/*
 * Checks the echo remover's render side, from keyframe text through process_audio to the output
 * samples and the records made for the window. The fixture drives one plugin through a test host:
 * a test sets a keyframe and a track, then calls run with consecutive starts, because sample
 * history and averages carry over from buffer to buffer. Other tests call levinson and cepstrum
 * directly and compare them with plain sums or with a slower solve written out here.
 */
#include "echoremover.h"

#include "db.h"
#include "fft.h"
#include "keyframe.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

std::string keyframe(const std::string& attributes) {
  return "<ECHOREMOVER " + attributes + "></ECHOREMOVER>";
}

// Equal seeds give equal samples within one build, so runs repeat; a test that needs two unrelated
// signals passes two seeds.
std::vector<double> noise(size_t n, unsigned seed = 5) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-0.5, 0.5);
  std::vector<double> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

// The record's header fields.
struct Header {
  // Mirrors the first 20 bytes of a record: four 4-byte ints, then a 4-byte float, with no
  // padding. A field added here also changes the copy length in header() and the offset at which
  // the values start.
  int window_size, frames, reset, sample_rate;
  float level_gain;
};
Header header(const std::vector<unsigned char>& record) {
  Header h;
  // Copying the bytes avoids reading them through a cast pointer, which would depend on alignment.
  // The record must hold at least 20 bytes.
  memcpy(&h, record.data(), 20);
  return h;
}

class EchoHost : public ::testing::Test {
 protected:
  void SetUp() override {
    client = static_cast<EchoRemover*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = 48000;
  }
  void set(const std::string& attributes) { host.set_default_keyframe(keyframe(attributes).c_str()); }
  // One buffer at start; returns the output.
  std::vector<double> run(int64 start, int64 size) {
    Samples buffer(size);
    Samples* buffers[] = {&buffer};
    // The samples are replaced in place, so the result is copied out before the buffer goes out of
    // scope.
    EXPECT_EQ(server->process_audio(buffers, 1, size, start), 0);
    return std::vector<double>(buffer.get_data(), buffer.get_data() + size);
  }

  TestHost host;
  EchoRemover* client = nullptr;
  PluginServer* server = nullptr;
};

TEST_F(EchoHost, OffReturnsTheInputAndStillSendsRecords) {
  set("WINDOW_SIZE=\"1024\" MODE=\"0\"");
  auto track = noise(10000);
  server->audio.set_channel(0, track);
  for (int64 start = 0; start < 8000; start += 1000) {
    auto out = run(start, 1000);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(out[i], track[start + i]);
  }
  // Starts 0 to 7000 are eight buffers, and each adds one record even with the mode off.
  EXPECT_EQ(server->render_gui_records.size(), 8u);
}

TEST_F(EchoHost, FullHistoryGivesOneWindowPerHalfPlusOne) {
  set("WINDOW_SIZE=\"1024\" LEVEL=\"-6\"");
  server->audio.set_channel(0, noise(20000));
  // With N = 1024 a buffer of s samples gives s / 512 + 1 windows in whole numbers: 511 gives 0 +
  // 1 = 1, 1000 gives 1 + 1 = 2 and 1536 gives 3 + 1 = 4.
  struct Case {
    int size, windows;
  } cases[] = {{1000, 2}, {512, 2}, {511, 1}, {1536, 4}, {100, 1}};
  int64 start = 0;
  for (const auto& c : cases) {
    run(start, c.size);
    start += c.size;
    const auto& record = server->render_gui_records.back();
    const Header h = header(record);
    EXPECT_EQ(h.frames, c.windows) << c.size;
    // The header plus 512 floats a window: four windows make 20 + 8192 = 8212 bytes.
    EXPECT_EQ(record.size(), 20u + 4u * 512u * c.windows);
    EXPECT_EQ(h.window_size, 1024);
    EXPECT_EQ(h.sample_rate, 48000);
    EXPECT_EQ(h.level_gain, (float)std::pow(10.0, -6.0 / 20));
    // start has already moved on, so it equals the size after the first case only.
    EXPECT_EQ(h.reset, start == c.size ? 1 : 0) << "the first record follows the allocation";
  }
  // The last window's values are the average after it.
  const auto& record = server->render_gui_records.back();
  // The last case has a single window, so its values directly follow the header. If a case with
  // more windows came last, this pointer would show its first window, not the one the average ends
  // with.
  const float* values = (const float*)(record.data() + 20);
  for (int k = 0; k < 512; k++) ASSERT_EQ(values[k], client->product_average[k]);

  // After the end of playback nothing is analysed until N samples arrived.
  client->render_stop();
  // 600 samples are fewer than 1024, so the record is a bare header with the reset flag set. The
  // next 600 make 1200, enough for one window, where full history would give 600 / 512 + 1 = 2.
  run(start, 600);
  EXPECT_EQ(header(server->render_gui_records.back()).frames, 0);
  EXPECT_EQ(header(server->render_gui_records.back()).reset, 1);
  EXPECT_EQ(server->render_gui_records.back().size(), 20u);
  run(start + 600, 600);
  EXPECT_EQ(header(server->render_gui_records.back()).frames, 1);
  EXPECT_EQ(header(server->render_gui_records.back()).reset, 0);
}

TEST_F(EchoHost, DefaultWindowIsTheTransformSizeOfTheRate) {
  set("");
  server->audio.set_channel(0, noise(3000));
  run(0, 1000);
  // Half of 65536 is 32768, so the 1000 samples above give 0 + 1 windows.
  EXPECT_EQ(client->window_size, 65536);
  EXPECT_EQ(header(server->render_gui_records.back()).frames, 1);
}

TEST_F(EchoHost, ManualTapSubtractsTheDelayedInput) {
  auto track = noise(12000, 9);
  server->audio.set_channel(0, track);
  // gain and offset are the tap expected to act, not the one asked for. A gain of 1 or -0.5 and an
  // offset of -1 or 512, which is half the window, must leave the input unchanged, written as gain
  // 0.
  struct Case {
    const char* attributes;
    double gain;
    int offset;
  } cases[] = {
      {"MODE=\"2\" GAIN=\"0.5\" OFFSET=\"100\"", 0.5, 100},
      {"MODE=\"2\" GAIN=\"0.25\" OFFSET=\"0\"", 0.25, 0},
      {"MODE=\"2\" GAIN=\"1\" OFFSET=\"100\"", 0, 0},
      {"MODE=\"2\" GAIN=\"0.5\" OFFSET=\"512\"", 0, 0},
      {"MODE=\"2\" GAIN=\"0.5\" OFFSET=\"-1\"", 0, 0},
      {"MODE=\"2\" GAIN=\"-0.5\" OFFSET=\"10\"", 0, 0},
  };
  for (const auto& c : cases) {
    // A new host for each case keeps samples of the case before out of the delay line.
    TestHost h;
    auto* echo = static_cast<EchoRemover*>(h.create(new_plugin));
    h.get_server()->audio.set_channel(0, track);
    h.set_default_keyframe(keyframe(std::string("WINDOW_SIZE=\"1024\" ") + c.attributes).c_str());
    Samples buffer(700);
    Samples* buffers[] = {&buffer};
    // 700 is no multiple of the half window, and the delay reaches across buffers: at n = 700 an
    // offset of 100 needs sample 600 of the buffer before.
    for (int64 start = 0; start + 700 <= 10000; start += 700) {
      h.get_server()->process_audio(buffers, 1, 700, start);
      for (int i = 0; i < 700; i++) {
        const int64 n = start + i;
        // Samples before the start of the track count as zero.
        const double delayed = n - c.offset >= 0 ? track[n - c.offset] : 0.0;
        ASSERT_NEAR(buffer.get_data()[i], track[n] - c.gain * delayed, 1e-9)
            << c.attributes << " at " << n;
      }
    }
    (void)echo;
  }
}

// A direct solve of the Toeplitz system, by elimination with pivoting.
std::vector<double> direct_solve(const std::vector<double>& r, const std::vector<double>& rhs) {
  const int v = (int)rhs.size();
  // Each row holds the coefficients and, in column v, its right side, so swapping rows moves both
  // together.
  std::vector<std::vector<double>> m(v, std::vector<double>(v + 1));
  for (int i = 0; i < v; i++) {
    for (int j = 0; j < v; j++) m[i][j] = r[std::abs(i - j)];
    m[i][v] = rhs[i];
  }
  for (int col = 0; col < v; col++) {
    int pivot = col;
    for (int i = col + 1; i < v; i++)
      if (std::fabs(m[i][col]) > std::fabs(m[pivot][col])) pivot = i;
    std::swap(m[col], m[pivot]);
    // Rows above the pivot are cleared as well as those below. That leaves a diagonal matrix, and
    // one division a row gives the result without back substitution.
    for (int i = 0; i < v; i++) {
      if (i == col) continue;
      // Taken before the inner loop, whose first step overwrites m[i][col].
      const double f = m[i][col] / m[col][col];
      for (int j = col; j <= v; j++) m[i][j] -= f * m[col][j];
    }
  }
  std::vector<double> t(v);
  for (int i = 0; i < v; i++) t[i] = m[i][v] / m[i][i];
  return t;
}

TEST(EchoLevinson, TapsEqualADirectSolveOfTheToeplitzSystem) {
  // Correlations of a coloured noise: positive definite.
  auto x = noise(4096, 2);
  // Running downwards keeps x[i - 1] unfiltered when it is read; upwards, each sample would feed
  // into the next.
  for (size_t i = x.size() - 1; i > 0; i--) x[i] += 0.6 * x[i - 1];
  std::vector<double> r(40);
  for (int k = 0; k < 40; k++)
    for (size_t m = k; m < x.size(); m++) r[k] += x[m] * x[m - k];
  // The right side is the seven correlations from lag p on. The largest p reads r[30] to r[36],
  // within the 40 computed above.
  for (int p : {7, 13, 30}) {
    std::vector<double> rhs(r.begin() + p, r.begin() + p + 7);
    double t[7];
    ASSERT_EQ(EchoRemover::levinson(r.data(), rhs.data(), 7, t), 0);
    auto expect = direct_solve(std::vector<double>(r.begin(), r.begin() + 7), rhs);
    for (int i = 0; i < 7; i++) EXPECT_NEAR(t[i], expect[i], 1e-9 * (1 + std::fabs(expect[i]))) << p;
  }
  // A system with nothing in it falls back.
  double zero[14] = {0}, t[7];
  // A return of 1 marks the fallback, 0 a solved system. All-zero correlations give no pivot to
  // divide by, and a NaN must be caught too, as it fails ordinary comparisons.
  EXPECT_EQ(EchoRemover::levinson(zero, zero + 7, 7, t), 1);
  double nan_r[14] = {NAN};
  EXPECT_EQ(EchoRemover::levinson(nan_r, nan_r + 7, 7, t), 1);
}

TEST(EchoCepstrum, CorrelationIsOfTheRecentHalfAndDampOneKeepsTheLatest) {
  PluginServer server;
  EchoRemover a(&server), b(&server);
  // cepstrum is called without process_audio here, so the buffers, the transform and the damping
  // are set up by hand first.
  for (EchoRemover* e : {&a, &b}) {
    e->alloc_buffers(1024);
    e->fft = new FFT;
    e->config.damp = 1;
  }
  auto first = noise(1024, 1), second = noise(1024, 2);
  a.cepstrum(first.data());
  a.cepstrum(second.data());
  b.cepstrum(second.data());
  // With damp 1 the newest window has the full weight, so a must forget the first window exactly
  // and match b, which never saw it.
  for (int k = 0; k < 512; k++) ASSERT_EQ(a.product_average[k], b.product_average[k]) << k;
  for (int k = 0; k <= 512; k += 37) {
    double r = 0;
    // Only the newer 512 samples are summed, each against one k earlier. The largest lag tried,
    // 481, reads back to second[31], so the products stay inside the window.
    for (int m = 512; m < 1024; m++) r += second[m] * second[m - k];
    EXPECT_NEAR(a.correlation[k], r, 1e-9) << k;
  }
  // With damp 2 the second window is averaged with the first.
  EchoRemover c(&server);
  c.alloc_buffers(1024);
  c.fft = new FFT;
  c.config.damp = 2;
  c.cepstrum(first.data());
  std::vector<float> after_first(c.product_average, c.product_average + 512);
  c.cepstrum(second.data());
  for (int k = 1; k < 512; k += 51) {
    // b has seen the second window alone, so its correlation times its cepstrum is the undamped
    // product that c mixes in at weight 1/2.
    const float latest = (float)(b.correlation[k] * b.cepstrum_out[k]);
    EXPECT_NEAR(c.product_average[k], 0.5f * latest + 0.5f * after_first[k],
                1e-4 * (1 + std::fabs(latest)));
  }
}

TEST_F(EchoHost, AnEchoPeaksAtItsDelayAndModeOnReducesIt) {
  const int d = 300;
  const double g = 0.5;
  auto clean = noise(60000, 4);
  std::vector<double> track(clean.size());
  // The echo is built from clean, not from track, so there is one repeat at 300 samples and none
  // at 600.
  for (size_t n = 0; n < clean.size(); n++) track[n] = clean[n] + (n >= (size_t)d ? g * clean[n - d] : 0);
  server->audio.set_channel(0, track);
  set("WINDOW_SIZE=\"4096\" MODE=\"1\" PEAKS=\"1\" DAMP=\"4\"");
  // Set on the field because the keyframe text carries no cutoff. 48000 / 1000 = 48 samples is the
  // shortest delay searched.
  client->config.cutoff = 1000;  // search delays from 48 samples on
  double echo_in = 0, echo_out = 0;
  for (int64 start = 0; start + 2048 <= 60000; start += 2048) {
    auto out = run(start, 2048);
    // The first eight buffers are left out of the sums while the averages settle.
    if (start < 16384) continue;
    for (int i = 0; i < 2048; i++) {
      // The input error is the added echo itself. The output error holds the echo that remains and
      // any harm done to the clean signal, so removing too much fails as well.
      const double in_error = track[start + i] - clean[start + i];
      const double out_error = out[i] - clean[start + i];
      echo_in += in_error * in_error;
      echo_out += out_error * out_error;
    }
  }
  int peak = 48;
  for (int k = 48; k < 2048; k++)
    if (client->product_average[k] > client->product_average[peak]) peak = k;
  EXPECT_EQ(peak, d);
  double strongest = 0;
  int tap = 0;
  for (int k = 0; k < 2048; k++)
    if (std::fabs(client->envelope[k]) > strongest) strongest = std::fabs(client->envelope[k]), tap = k;
  EXPECT_EQ(tap, d);
  // These are sums of squares: half the energy is about 3 dB less echo.
  EXPECT_LT(echo_out, 0.5 * echo_in);
}

TEST_F(EchoHost, EditedKeyframeValuesAreHeldToTheirRanges) {
  // The rows run in order on one client, and the last two give no size, so they rely on the 1024
  // left by the row above them. Sizes go down to a power of two, 3000 to 2048, and 0 stays 0 for
  // the default.
  struct Case {
    const char* attributes;
    int window_size, damp, xzoom, history_size, peaks;
  } cases[] = {
      {"WINDOW_SIZE=\"0\"", 0, 1, 1, 4, 1},
      {"WINDOW_SIZE=\"3000\"", 2048, 1, 1, 4, 1},
      {"WINDOW_SIZE=\"1000000000\"", 262144, 1, 1, 4, 1},
      {"WINDOW_SIZE=\"-4\"", 1024, 1, 1, 4, 1},
      // The size of the keyframe before stays.
      {"DAMP=\"0\" XZOOM=\"0\" HISTORY_SIZE=\"0\" PEAKS=\"0\"", 1024, 1, 1, 1, 1},
      {"DAMP=\"99\" XZOOM=\"99\" HISTORY_SIZE=\"99\" PEAKS=\"99\"", 1024, 8, 6, 32, 8},
  };
  server->audio.set_channel(0, noise(5000));
  int64 start = 0;
  for (const auto& c : cases) {
    set(std::string("MODE=\"1\" ") + c.attributes);
    client->load_configuration();
    EXPECT_EQ(client->config.window_size, c.window_size) << c.attributes;
    EXPECT_EQ(client->config.damp, c.damp) << c.attributes;
    EXPECT_EQ(client->config.xzoom, c.xzoom) << c.attributes;
    EXPECT_EQ(client->config.history_size, c.history_size) << c.attributes;
    EXPECT_EQ(client->config.peaks, c.peaks) << c.attributes;
    // The sixth buffer starts at 5000, where the track ends, and its output must be finite too.
    for (double v : run(start, 1000)) ASSERT_TRUE(std::isfinite(v)) << c.attributes;
    start += 1000;
  }
}

TEST_F(EchoHost, LowCutoffWithASmallWindowSearchesNothing) {
  set("WINDOW_SIZE=\"1024\" MODE=\"1\" PEAKS=\"8\"");
  // 48000 / 10 = 4800 samples, while a window of 1024 covers delays below 512 only.
  client->config.cutoff = 10;  // delays from 4800 samples on: beyond the half window
  auto track = noise(8000, 3);
  // Running upwards repeats the echo: 0.5 at 100 samples, 0.25 at 200 and so on. A strong echo is
  // there to find, yet no tap may appear.
  for (size_t n = 100; n < track.size(); n++) track[n] += 0.5 * track[n - 100];
  server->audio.set_channel(0, track);
  for (int64 start = 0; start < 6000; start += 1000) {
    auto out = run(start, 1000);
    for (int i = 0; i < 1000; i++) ASSERT_NEAR(out[i], track[start + i], 1e-12);
  }
  for (int k = 0; k < 512; k++) ASSERT_EQ(client->envelope[k], 0.0);
}

TEST_F(EchoHost, SilenceLetsTheEnvelopeDecay) {
  set("WINDOW_SIZE=\"1024\" MODE=\"1\" DAMP=\"4\"");
  server->audio.set_channel(0, std::vector<double>(5000, 0.0));
  run(0, 100);
  // frames_seen 2 after the first window: m = 2, a = 1/2.
  client->envelope[300] = 1.0;
  run(100, 100);
  // One window, frames_seen 4 after it: m = 4, the tap times 3/4.
  EXPECT_NEAR(client->envelope[300], 0.75, 1e-7);
}

TEST_F(EchoHost, KeyframeTextRoundTripsAndLeavesTheCutoffAlone) {
  client->config.level = -12.5;
  client->config.normalize = 1;
  client->config.window_size = 8192;
  client->config.mode = 2;
  client->config.xzoom = 3;
  client->config.peaks = 5;
  client->config.damp = 6;
  client->config.history_size = 9;
  client->config.gain = 0.25;
  client->config.offset = 77;
  client->config.cutoff = 200;
  KeyFrame saved;
  client->save_data(&saved);
  const std::string text = saved.get_data();
  const char* order[] = {"LEVEL=", "NORMALIZE=", "WINDOW_SIZE=", "MODE=", "XZOOM=", "PEAKS=",
                         "DAMP=", "HISTORY_SIZE=", "GAIN=", "OFFSET=", "W=", "H="};
  size_t at = 0;
  for (const char* name : order) {
    // The leading space ties the match to the start of an attribute, and searching on from the
    // last match makes the order count.
    const size_t found = text.find(std::string(" ") + name, at);
    ASSERT_NE(found, std::string::npos) << name << " in " << text;
    at = found;
  }
  EXPECT_EQ(text.find("<ECHOREMOVER "), 0u);
  EXPECT_NE(text.find("></ECHOREMOVER>\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("CUTOFF"), std::string::npos);

  EchoRemover other(server);
  other.read_data(&saved);
  EXPECT_EQ(other.config.level, -12.5);
  EXPECT_EQ(other.config.normalize, 1);
  EXPECT_EQ(other.config.window_size, 8192);
  EXPECT_EQ(other.config.mode, 2);
  EXPECT_EQ(other.config.xzoom, 3);
  EXPECT_EQ(other.config.peaks, 5);
  EXPECT_EQ(other.config.damp, 6);
  EXPECT_EQ(other.config.history_size, 9);
  EXPECT_EQ(other.config.gain, 0.25);
  EXPECT_EQ(other.config.offset, 77);
  // 505 is the value a new plugin starts with; the 200 set above was never written, so reading
  // cannot bring it over.
  EXPECT_EQ(other.config.cutoff, 505);
}

TEST_F(EchoHost, PeaksGainAndOffsetAloneAreNoChangeOfConfiguration) {
  host.add_keyframe(0, keyframe("PEAKS=\"1\" GAIN=\"0\" OFFSET=\"0\"").c_str());
  host.add_keyframe(100, keyframe("PEAKS=\"4\" GAIN=\"0.5\" OFFSET=\"30\"").c_str());
  host.add_keyframe(200, keyframe("PEAKS=\"4\" GAIN=\"0.5\" OFFSET=\"30\" DAMP=\"3\"").c_str());
  server->source_position = 10;
  client->load_configuration();
  server->source_position = 150;
  // The new values are taken over although the return is 0. The third keyframe differs from the
  // second in DAMP alone, and that is enough for a 1.
  EXPECT_EQ(client->load_configuration(), 0);
  EXPECT_EQ(client->config.peaks, 4);
  EXPECT_EQ(client->config.offset, 30);
  server->source_position = 250;
  EXPECT_EQ(client->load_configuration(), 1);
}

}  // namespace
