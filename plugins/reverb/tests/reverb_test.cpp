/*
 * Runs the plug-in inside a simulated host and compares its output, reflection tables, envelopes
 * and window with values reckoned here. The ReverbHost fixture supplies a plug-in and server; a
 * test sets the keyframe and the input, then renders with run and looks at the samples returned or
 * at the plug-in's public state. The reflections come from rand, so tests that depend on the
 * pattern call srand just before the render that draws it. Envelope tests call the static
 * calculation directly and need no host.
 */
#include "reverb.h"

#include "db.h"
#include "keyframe.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

constexpr int rate = 48000;

// A level of -96 dB or less counts as silence, a gain of exactly 0; -6 dB gives about 0.501.
double from_db(double db) { return db <= -96 ? 0.0 : std::pow(10.0, db / 20.0); }

// The framework builds a new fixture for each test, so no configuration or tail carries over from
// one to the next.
class ReverbHost : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin = static_cast<Reverb*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = rate;
  }
  // The signal is a function of channel and sample index, which lets a test evaluate the same
  // function again as its expected output. It is a plain function pointer, so a lambda with
  // captures will not fit.
  void set_input(int channels, int64 length, double (*f)(int c, int64 i)) {
    for (int c = 0; c < channels; c++) {
      std::vector<double> x(length);
      for (int64 i = 0; i < length; i++) x[i] = f(c, i);
      server->audio.set_channel(c, x);
    }
  }
  void keyframe(const std::string& attributes) {
    host.set_default_keyframe(("<REVERB " + attributes + ">").c_str());
  }
  // One call; returns every channel's output.
  std::vector<std::vector<double>> run(int channels, int64 position, int64 size) {
    // The owners keep the buffers alive while the server works on the raw pointers; the samples
    // are copied out before the owners go.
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
  Reverb* plugin = nullptr;
  PluginServer* server = nullptr;
};

// Channel 0 carries 1000 Hz and channel 1 carries 1500 Hz, so swapped channels would show.
double sine(int c, int64 i) { return 0.5 * std::sin(2 * M_PI * (1000.0 + 500 * c) * i / rate); }
double noise(int c, int64 i) {
  // A fixed pseudo-random sequence per channel.
  uint64_t x = (uint64_t)(i + 1) * 6364136223846793005ull + (uint64_t)c * 1442695040888963407ull;
  // Folds the high bits into the low ones that the remainder below depends on.
  x ^= x >> 29;
  // The remainder runs from 0 to 20000, so samples lie from -1 to 1 in steps of 0.0001.
  return (double)(x % 20001) / 10000.0 - 1.0;
}

// -- keyframes -----------------------------------------------------------------------------

TEST_F(ReverbHost, KeyframeValuesAreHeldToTheirRanges) {
  // Columns a case does not touch hold the defaults 0, 128, 600, 1 and 4096, so each row also
  // shows that the other fields stayed put. A level or steepness that is not a number ends at its
  // default, while numbers out of range end at the nearer limit.
  struct {
    const char* text;
    float level_init;
    int ref_total, ref_length;
    float q;
    int window_size;
  } cases[] = {
      {"REF_TOTAL=\"1000\"", 0, 255, 600, 1, 4096},
      {"REF_LENGTH=\"1\"", 0, 128, 3, 1, 4096},
      {"REF_LENGTH=\"9000\"", 0, 128, 5000, 1, 4096},
      {"Q=\"2\"", 0, 128, 600, 1, 4096},
      {"LEVELINIT=\"6\"", 0, 128, 600, 1, 4096},
      {"LEVELINIT=\"-200\"", -96, 128, 600, 1, 4096},
      {"LEVELINIT=\"nan\" Q=\"nan\"", 0, 128, 600, 1, 4096},
      {"WINDOW_SIZE=\"5000\"", 0, 128, 600, 1, 4096},
      {"WINDOW_SIZE=\"-8\"", 0, 128, 600, 1, 2048},
      {"WINDOW_SIZE=\"1000000000\"", 0, 128, 600, 1, 262144},
      {"REF_TOTAL=\"0\"", 0, 1, 600, 1, 4096},
  };
  for (const auto& c : cases) {
    KeyFrame keyframe;
    keyframe.set_data((std::string("<REVERB ") + c.text + ">").c_str());
    // Starting again from the defaults keeps a value left by the case before from passing as this
    // one's result.
    plugin->config = ReverbConfig();
    plugin->read_data(&keyframe);
    EXPECT_EQ(plugin->config.level_init, c.level_init) << c.text;
    EXPECT_EQ(plugin->config.ref_total, c.ref_total) << c.text;
    EXPECT_EQ(plugin->config.ref_length, c.ref_length) << c.text;
    EXPECT_EQ(plugin->config.q, c.q) << c.text;
    EXPECT_EQ(plugin->config.window_size, c.window_size) << c.text;
  }
}

TEST_F(ReverbHost, SavedTextHasTheAttributesInOrderAndNoClosingTag) {
  plugin->config.delay_init = 25;
  plugin->config.ref_total = 7;
  KeyFrame keyframe;
  plugin->save_data(&keyframe);
  const std::string text = keyframe.get_data();
  ASSERT_EQ(text.substr(0, 8), "<REVERB ");
  ASSERT_EQ(text.substr(text.size() - 2), ">\n");
  EXPECT_EQ(text.find("</REVERB>"), std::string::npos);
  // The first line break is also the last character, so the text is a single line.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  size_t at = 0;
  for (const char* name : {"LEVELINIT=", "DELAY_INIT=", "REF_LEVEL1=", "REF_LEVEL2=", "REF_TOTAL=",
                           "REF_LENGTH=", "HIGH=", "LOW=", "Q=", "WINDOW_SIZE="}) {
    // The leading space keeps a short name such as Q= from matching the end of a longer one. Each
    // search begins past the previous hit, so a name out of order is not found.
    const size_t found = text.find(std::string(" ") + name, at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found + 1;
  }
  EXPECT_NE(text.find("DELAY_INIT=\"25\""), std::string::npos);
  // Read back into defaults it gives the same configuration.
  ReverbConfig saved;
  saved.copy_from(plugin->config);
  // The fields are wiped first; equality below can then come from the saved text alone.
  plugin->config = ReverbConfig();
  plugin->read_data(&keyframe);
  EXPECT_TRUE(plugin->config.equivalent(saved));
}

// -- reflections -----------------------------------------------------------------------------

TEST_F(ReverbHost, OneReflectionIsTheChannelItselfAndDrawsNothing) {
  keyframe("REF_TOTAL=\"1\" DELAY_INIT=\"10\" REF_LEVEL1=\"-6\"");
  set_input(2, 10000, sine);
  srand(77);
  // The first number of seed 77 is noted and the generator seeded again. Had the render drawn
  // anything, the next rand would give a later number of the sequence.
  const int first = rand();
  srand(77);
  run(2, 0, 1024);
  EXPECT_EQ(rand(), first);  // no number drawn
  for (int c = 0; c < 2; c++) {
    ASSERT_EQ(plugin->reflection_channels[c].size(), 1u);
    EXPECT_EQ(plugin->reflection_channels[c][0], c);
    // 10 ms at 48 samples per millisecond.
    EXPECT_EQ(plugin->reflection_offsets[c][0], 480);
    EXPECT_NEAR(plugin->reflection_gains[c][0], from_db(-6), 1e-6);
  }
}

TEST_F(ReverbHost, OneTrackTakesEveryReflectionFromItself) {
  set_input(1, 10000, sine);
  run(1, 0, 1024);
  ASSERT_EQ(plugin->reflection_channels.size(), 1u);
  // 128 is the default number of reflections, as the keyframe is left unset.
  ASSERT_EQ(plugin->reflection_channels[0].size(), 128u);
  for (int source : plugin->reflection_channels[0]) EXPECT_EQ(source, 0);
}

// The tables a seeded generator gives, reckoned here from the settings.
void expect_tables(Reverb* plugin, unsigned seed, int channels, int delay_ms, int length_ms, int total,
                   double level1, double level2) {
  // Replays the draws the render made, so the caller must have seeded with the same value right
  // before the call that drew the tables.
  srand(seed);
  const int d0 = delay_ms * rate / 1000;
  // The length is divided into total + 1 whole-sample steps: 300 ms with 31 reflections is 14400 /
  // 32 = 450.
  const int s = (length_ms * rate / 1000) / (total + 1);
  for (int c = 0; c < channels; c++) {
    ASSERT_EQ((int)plugin->reflection_offsets[c].size(), total);
    EXPECT_EQ(plugin->reflection_channels[c][0], c);
    EXPECT_EQ(plugin->reflection_offsets[c][0], d0);
    EXPECT_NEAR(plugin->reflection_gains[c][0], from_db(level1), 1e-6);
    for (int j = 1; j < total; j++) {
      // The order of draws is part of what is compared: channel by channel, and for each
      // reflection the source before the jitter. With a spacing of 0 no jitter is drawn, which
      // also avoids a remainder by zero.
      const int source = rand() % channels;
      const int r = s > 0 ? rand() % s : 0;
      ASSERT_EQ(plugin->reflection_channels[c][j], source) << c << " " << j;
      // The jitter only brings a reflection forward, by less than half a step. At a spacing of 450
      // it is 0 to 224 samples, so the offsets keep rising with j.
      ASSERT_EQ(plugin->reflection_offsets[c][j], d0 + j * s - r / 2) << c << " " << j;
      // The division by total - 1 is reached with two or more reflections, since the loop does not
      // run for one.
      const double level = level1 + (j - 1) * (level2 - level1) / (total - 1);
      // The tolerance is relative because gains span many decades; the small constant covers gains
      // of 0.
      ASSERT_NEAR(plugin->reflection_gains[c][j], from_db(level), 1e-5 * from_db(level) + 1e-12) << j;
    }
  }
}

TEST_F(ReverbHost, SeededTablesMatchAnIndependentComputation) {
  keyframe("DELAY_INIT=\"20\" REF_LEVEL1=\"-10\" REF_LEVEL2=\"-40\" REF_TOTAL=\"31\" REF_LENGTH=\"300\"");
  set_input(2, 10000, noise);
  srand(1234);
  run(2, 0, 1024);
  expect_tables(plugin, 1234, 2, 20, 300, 31, -10, -40);
  // Reflection 1 at the first level, the last one step short of the second.
  EXPECT_NEAR(plugin->reflection_gains[0][1], from_db(-10), 1e-6);
  // 29 of 30 steps from -10 towards -40 give -39 dB.
  EXPECT_NEAR(plugin->reflection_gains[0][30], from_db(-40 + 30.0 / 30), 1e-6);
}

TEST_F(ReverbHost, ReflectionsCloserThanOneSampleHaveNoJitter) {
  // 3 ms and 255 reflections at 48 kHz: a spacing of 0 samples.
  keyframe("REF_TOTAL=\"255\" REF_LENGTH=\"3\" DELAY_INIT=\"5\"");
  set_input(2, 10000, noise);
  run(2, 0, 512);
  // 144 samples over 256 steps divide to 0, so each offset is the initial delay, 5 * 48 = 240.
  for (int c = 0; c < 2; c++)
    for (int offset : plugin->reflection_offsets[c]) EXPECT_EQ(offset, 240);
}

TEST_F(ReverbHost, DirectSignalAloneComesOutUnchanged) {
  // Both ends of the level slope are silent, so each reflection has gain 0 and the direct signal
  // at its default of 0 dB is all that is left.
  keyframe("REF_LEVEL1=\"-96\" REF_LEVEL2=\"-96\"");
  set_input(2, 20000, noise);
  std::vector<std::vector<double>> out(2);
  // Each call starts where the last one ended, so the output is one continuous render.
  for (int64 p = 0; p < 8192; p += 1024) {
    auto block = run(2, p, 1024);
    for (int c = 0; c < 2; c++) out[c].insert(out[c].end(), block[c].begin(), block[c].end());
  }
  for (int c = 0; c < 2; c++)
    for (int64 i = 0; i < 8192; i++) ASSERT_DOUBLE_EQ(out[c][i], noise(c, i)) << c << " " << i;
}

TEST_F(ReverbHost, WithoutTheDirectSignalOnlyTheReflectionsRemain) {
  // One reflection, 10 ms late at 0 dB, over the whole band: the input comes
  // back 480 samples later.
  keyframe("LEVELINIT=\"-96\" REF_LEVEL1=\"0\" REF_TOTAL=\"1\" DELAY_INIT=\"10\"");
  set_input(2, 20000, sine);
  std::vector<double> out;
  for (int64 p = 0; p < 8192; p += 2048) {
    auto block = run(2, p, 2048);
    out.insert(out.end(), block[1].begin(), block[1].end());
  }
  for (int i = 0; i < 480; i++) ASSERT_EQ(out[i], 0.0) << i;
  double worst = 0;
  // The comparison starts one window of 4096 samples after the delay, leaving out the stretch
  // where the spectral stream starts up.
  for (int i = 480 + 4096; i < 8192; i++) worst = std::max(worst, std::fabs(out[i] - sine(1, i - 480)));
  EXPECT_LT(worst, 0.01);
  // And the band-pass stops everything (but the bin at half the window)
  // when the band is empty.
  keyframe("LEVELINIT=\"-96\" REF_LEVEL1=\"0\" REF_TOTAL=\"1\" LOW=\"5000\" HIGH=\"1000\"");
  // The stop discards the tail of the earlier settings, which would otherwise sound in the block
  // measured below.
  plugin->render_stop();
  auto silent = run(2, 9000, 2048);
  for (double v : silent[0]) ASSERT_LT(std::fabs(v), 1e-4);
}

// Each render has its own host and plug-in, so two renders share nothing but the seed. The result
// holds, call after call, the block of channel 0 followed by that of channel 1.
std::vector<double> render_calls(int call_size, int processors, unsigned seed) {
  TestHost host;
  auto* plugin = static_cast<Reverb*>(host.create(new_plugin));
  auto* server = host.get_server();
  server->project.sample_rate = rate;
  host.set_processors(processors);
  host.set_default_keyframe("<REVERB REF_LENGTH=\"100\" DELAY_INIT=\"5\" REF_TOTAL=\"40\" LOW=\"200\" Q=\"0.5\">");
  for (int c = 0; c < 2; c++) {
    std::vector<double> x(40000);
    for (int i = 0; i < 40000; i++) x[i] = noise(c, i);
    server->audio.set_channel(c, x);
  }
  // Seeded after the setup and before the first call, which draws the tables.
  srand(seed);
  std::vector<double> out;
  Samples a(call_size), b(call_size);
  Samples* buffers[] = {&a, &b};
  // The call size must divide 16384, or the renders compared would differ in length.
  for (int64 p = 0; p < 16384; p += call_size) {
    server->process_audio(buffers, 2, call_size, p);
    out.insert(out.end(), a.get_data(), a.get_data() + call_size);
    out.insert(out.end(), b.get_data(), b.get_data() + call_size);
  }
  (void)plugin;
  return out;
}

// Channels interleaved per call: compare call by call.
std::vector<double> channel_of(const std::vector<double>& v, int call_size, int channel) {
  std::vector<double> out;
  // One step covers a call's two blocks. With a call size of 2048, channel 1 takes elements 2048
  // to 4095, then 6144 to 8191.
  for (size_t p = 0; p < v.size(); p += 2 * call_size)
    out.insert(out.end(), v.begin() + p + channel * call_size, v.begin() + p + (channel + 1) * call_size);
  return out;
}

TEST(ReverbCalls, TwoCallsContinueTheTailAsOneCallOfTwiceTheSize) {
  const auto halves = render_calls(2048, 1, 99);
  const auto whole = render_calls(4096, 1, 99);
  for (int c = 0; c < 2; c++) {
    const auto a = channel_of(halves, 2048, c), b = channel_of(whole, 4096, c);
    ASSERT_EQ(a.size(), b.size());
    double worst = 0, energy = 0;
    for (size_t i = 0; i < a.size(); i++) {
      worst = std::max(worst, std::fabs(a[i] - b[i]));
      energy += a[i] * a[i];
    }
    EXPECT_LT(worst, 1e-9) << c;
    // Two silent renders would agree as well, so the output must also carry some energy.
    EXPECT_GT(energy, 1.0);
  }
}

TEST(ReverbCalls, PoolSizeDoesNotChangeTheOutput) {
  // The vectors must be equal bit for bit, so neither the random draws nor the order in which
  // reflections are summed may depend on the number of processors.
  EXPECT_EQ(render_calls(1024, 0, 5), render_calls(1024, 8, 5));
}

TEST_F(ReverbHost, StopClearsTheTailAndDrawsANewPattern) {
  // With the direct signal off, the output is reflections alone. They are 24000 / 21 = 1142
  // samples apart, so the last can start more than 20000 samples late and reach well past a call
  // of 4096.
  keyframe("LEVELINIT=\"-96\" REF_LEVEL1=\"0\" REF_LEVEL2=\"0\" REF_LENGTH=\"500\" REF_TOTAL=\"20\"");
  set_input(2, 4096, noise);  // silence from 4096 on
  srand(3);
  run(2, 0, 4096);
  // The tail would sound in the next call ...
  plugin->render_stop();
  srand(4);
  // The input is silent at 30000, so a sample other than 0 could come only from the tail of the
  // first call.
  auto after = run(2, 30000, 4096);
  for (int c = 0; c < 2; c++)
    for (double v : after[c]) ASSERT_EQ(v, 0.0);
  // A match with seed 4 shows that the tables were drawn anew after the stop; the first call drew
  // them with seed 3.
  expect_tables(plugin, 4, 2, 0, 500, 20, 0, 0);
  // ... as it does without a stop.
  srand(3);
  plugin->render_stop();
  run(2, 0, 4096);
  auto tail = run(2, 4096, 4096);
  double energy = 0;
  for (double v : tail[0]) energy += v * v;
  EXPECT_GT(energy, 1.0);
}

// -- envelope ---------------------------------------------------------------------------------

std::vector<double> envelope_of(ReverbConfig config, int sample_rate = rate) {
  // The calculation fills window_size / 2 gains into storage the caller provides.
  std::vector<double> e(config.window_size / 2);
  Reverb::calculate_envelope(config, sample_rate, e.data());
  return e;
}

// Truncated to whole hertz, as the band edges are compared with whole hertz: bin 100 of 2048 at 48
// kHz is 1171, not 1171.875. The 64-bit product matters for the largest window, where 131071 *
// 24000 exceeds an int.
int64 bin_hz(int i, int sample_rate, int n) { return (int64)i * (sample_rate / 2) / n; }

TEST(ReverbEnvelope, FullSteepnessIsRectangular) {
  ReverbConfig config;
  config.low = 300;
  config.high = 5000;
  const auto e = envelope_of(config);
  for (int i = 0; i < 2048; i++) {
    const int64 f = bin_hz(i, rate, 2048);
    // The low edge belongs to the band and the high edge does not. Bin 25 at 292 Hz is out and bin
    // 26 at 304 Hz is in; bin 426 at 4992 Hz is the last one to pass.
    ASSERT_EQ(e[i], f >= 300 && f < 5000 ? 1.0 : 0.0) << i;
  }
}

TEST(ReverbEnvelope, ZeroSteepnessRollsOverHalfTheScale) {
  ReverbConfig config;
  config.q = 0;
  // A large window puts the bins close together, so some fall within 0.3 of a step of the halfway
  // points.
  config.window_size = 65536;
  config.low = Freq::tofreq(700);
  config.high = Freq::tofreq(800);
  const auto e = envelope_of(config);
  // The edges were rounded to whole hertz when set, so their true places on the scale are read
  // back rather than taken as 700 and 800.
  const double L = Freq::fromfreq_f(config.low), H = Freq::fromfreq_f(config.high);
  int checked = 0;
  // Bin 0 is 0 Hz, which has no place on a logarithmic scale.
  for (int i = 1; i < 32768; i++) {
    const double s = Freq::fromfreq_f((double)bin_hz(i, rate, 32768));
    // Halfway down each slope, 256 steps out; nothing 512 steps out.
    if (std::fabs(s - (L - 256)) < 0.3 || std::fabs(s - (H + 256)) < 0.3) {
      // Being 0.3 of a step off on a slope of 512 changes the gain by about 0.0006, inside the
      // tolerance.
      EXPECT_NEAR(e[i], 0.5, 0.001) << i;
      checked++;
    }
    if (s < L - 512 || s >= H + 512) {
      ASSERT_EQ(e[i], 0.0) << i;
    }
    if (s >= L && s < H) {
      ASSERT_EQ(e[i], 1.0) << i;
    }
  }
  // Guards against a loop that passes because no bin came near a halfway point.
  EXPECT_GT(checked, 1);
}

TEST(ReverbEnvelope, HighAtTheTopMeansTheNyquistEdge) {
  // At 32 kHz every bin lies inside the scale: nothing is cut at the top
  // (nor below 20 Hz, the bottom of the scale).
  ReverbConfig config;
  config.low = 20;
  // The last step of the scale and the frequency at its end must behave alike.
  for (int high : {(int)Freq::tofreq_f(1023.0), 20000}) {
    config.high = high;
    const auto e = envelope_of(config, 32000);
    for (int i = 0; i < 2048; i++) ASSERT_EQ(e[i], 1.0) << i;
  }
  // Anywhere below the top the edge does cut: the last bin, at 2047 * 16000 / 2048 = 15992 Hz,
  // lies above it.
  config.high = 15000;
  const auto e = envelope_of(config, 32000);
  EXPECT_EQ(e[2047], 0.0);
  EXPECT_EQ(e[1800], 1.0);  // 14062 Hz
}

TEST(ReverbEnvelope, LowAboveHighIsATriangleOrNothing) {
  ReverbConfig config;
  config.window_size = 16384;
  config.low = 8000;
  config.high = 1000;
  // At the default steepness of 1 the slopes have no width, so crossed edges leave nothing.
  auto e = envelope_of(config);
  for (double g : e) ASSERT_EQ(g, 0.0);
  config.q = 0.5;  // 256 steps each side
  e = envelope_of(config);
  const double H = Freq::fromfreq_f(1000);
  double peak = 0;
  for (int i = 1; i < 8192; i++) {
    const double s = Freq::fromfreq_f((double)bin_hz(i, rate, 8192));
    // The peak sits at the high edge, not midway between the two; a bin 128 steps to either side
    // of it has gain 0.5.
    const double expected = std::max(0.0, 1 - std::fabs(s - H) / 256);
    ASSERT_NEAR(e[i], expected, 1e-9) << i;
    peak = std::max(peak, e[i]);
  }
  // Shows that some bin really lands near the tip, so the triangle is not compared on its flanks
  // alone.
  EXPECT_GT(peak, 0.99);
}

TEST_F(ReverbHost, BinAtHalfTheWindowPassesUnscaled) {
  set_input(1, 10000, sine);
  // The render creates the transform and its buffers; the spectrum and gains are overwritten
  // afterwards so that the render cannot replace them.
  run(1, 0, 1024);
  ReverbFFT* fft = plugin->ffts[0];
  const int n = fft->window_size / 2;
  std::fill(plugin->envelope.begin(), plugin->envelope.end(), 0.25);
  for (int i = 0; i < fft->window_size; i++) fft->freq_real[i] = 2.0, fft->freq_imag[i] = 0.0;
  // A different imaginary part makes the bin at half the window recognisable if it were scaled or
  // mirrored.
  fft->freq_imag[n] = 3.0;
  fft->signal_process();
  EXPECT_EQ(fft->freq_real[n], 2.0);
  EXPECT_EQ(fft->freq_imag[n], 3.0);
  EXPECT_EQ(fft->freq_real[n - 1], 0.5);
  EXPECT_EQ(fft->freq_real[n + 1], 0.5);  // the mirror
  ASSERT_NE(fft->frame, nullptr);
  EXPECT_DOUBLE_EQ(fft->frame->data[5], 0.5);
  // The frame holds the magnitudes after the band-pass, 2.0 * 0.25. Bin n keeps a magnitude of
  // about 3.6 and is not counted in the maximum.
  EXPECT_DOUBLE_EQ(fft->frame->freq_max, 0.5);
}

TEST_F(ReverbHost, StereoFramesComeChannelByChannelWithTheSameTimes) {
  set_input(2, 40000, sine);
  run(2, 0, 4096);  // the first call primes the stream
  while (auto* f = plugin->get_gui_frame(-1, 0)) delete f;
  // The frames of the first call were drained and deleted above, so those collected next belong to
  // this call alone.
  run(2, 4096, 4096);
  std::vector<double> positions;
  while (auto* f = plugin->get_gui_frame(-1, 0)) {
    auto* frame = static_cast<ReverbClientFrame*>(f);
    EXPECT_EQ(frame->data_size, 2048);
    EXPECT_EQ(frame->nyquist, 24000);
    positions.push_back(frame->position);
    delete f;
  }
  ASSERT_GE(positions.size(), 2u);
  ASSERT_EQ(positions.size() % 2, 0u);
  const size_t half = positions.size() / 2;
  for (size_t k = 0; k < half; k++) {
    // The first half of the list is channel 0 and the second half channel 1. Windows advance by
    // 2048 samples, so the times are 4096 / 48000 = 0.0853 s, then 0.128 s.
    EXPECT_DOUBLE_EQ(positions[k], 4096.0 / rate + k * 2048.0 / rate) << k;
    EXPECT_DOUBLE_EQ(positions[half + k], positions[k]) << k;
  }
}

TEST_F(ReverbHost, KeyframeWindowSizeReachesTheEngineAsAnOfferedSize) {
  keyframe("WINDOW_SIZE=\"5000\"");
  set_input(1, 10000, sine);
  run(1, 0, 1024);
  EXPECT_EQ(plugin->ffts[0]->window_size, 4096);
  EXPECT_EQ(plugin->envelope.size(), 2048u);
  keyframe("WINDOW_SIZE=\"16384\"");
  // No stop in between: a new size in the keyframe takes effect in the very next call, for the
  // transform and the envelope alike.
  run(1, 1024, 1024);
  EXPECT_EQ(plugin->ffts[0]->window_size, 16384);
  EXPECT_EQ(plugin->envelope.size(), 8192u);
}

// -- window ---------------------------------------------------------------------------------------

TEST_F(ReverbHost, WindowRowsSitInTwoColumns) {
  auto* window = static_cast<ReverbWindow*>(host.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), 400);
  EXPECT_EQ(window->get_h(), 450);
  // The margin and the unscaled 230 and 400 below assume the host's theme and a display scale of
  // 1.
  const int b = 10, pw = KT_Pot::calculate_w(), ph = KT_Pot::calculate_h();
  const int th = KT_WindowBase::get_text_height(MEDIUMFONT) + 8;
  for (int k = 0; k < ReverbWindow::total_params; k++) {
    ReverbParam* p = window->params[k];
    // A row has one knob of three possible types; the casts give the branches the common base type
    // that the conditional needs.
    KT_WindowBase* pot = p->fpot ? (KT_WindowBase*)p->fpot : p->ipot ? (KT_WindowBase*)p->ipot : p->qpot;
    ASSERT_NE(pot, nullptr) << k;
    EXPECT_EQ(pot->get_x(), k % 2 ? 230 + pw : 230) << k;
    EXPECT_EQ(pot->get_y(), b + k * (th + b)) << k;
    EXPECT_EQ(p->text->get_x(), 230 + 2 * pw + b) << k;
    EXPECT_EQ(p->text->get_y(), b + k * (th + b) + (ph - th) / 2) << k;
    EXPECT_EQ(p->text->get_w(), 400 - b - (230 + 2 * pw + b)) << k;
  }
  // The column test above accepts any type of knob, so the types are pinned here: frequencies in
  // rows 6 and 7, a whole number in row 1, a fraction in row 8.
  EXPECT_NE(window->params[6]->qpot, nullptr);
  EXPECT_NE(window->params[7]->qpot, nullptr);
  EXPECT_NE(window->params[1]->ipot, nullptr);
  EXPECT_NE(window->params[8]->fpot, nullptr);
  EXPECT_FLOAT_EQ(window->params[8]->fpot->get_precision(), 0.01f);
  EXPECT_EQ(window->size->get_y(), 8 * th + ph + 10 * b);
  EXPECT_EQ(window->size->total_items(), 8);
  EXPECT_STREQ(window->size->get_text(), "4096");
  host.close_window();
}

TEST_F(ReverbHost, TypedFrequencyMovesItsPotAndSendsAChange) {
  auto* window = static_cast<ReverbWindow*>(host.open_window());
  ReverbParam* low = window->params[6];
  // Counted from here, so changes sent while the window opened do not matter.
  const int changes = server->configure_changes;
  low->text->user_type("1500");
  EXPECT_EQ(low->qpot->get_value(), 1500);
  EXPECT_EQ(plugin->config.low, 1500);
  EXPECT_EQ(server->configure_changes, changes + 1);
  // Turning the pot fills the text box.
  window->params[4]->ipot->user_turn(12);
  EXPECT_STREQ(window->params[4]->text->get_text(), "12");
  // One edit sends one change; refreshing the partner control must not send a second.
  EXPECT_EQ(server->configure_changes, changes + 2);
  host.close_window();
}

TEST_F(ReverbHost, CanvasDrawsSpectrumAndEnvelope) {
  auto* window = static_cast<ReverbWindow*>(host.open_window());
  set_input(1, 40000, sine);
  run(1, 0, 8192);
  // One second lies well past the 8192 samples rendered, about 0.17 s, so their spectra are due.
  server->audio.tracking_position = 1.0;
  KT_SubWindow* area = window->canvas->canvas;
  const int flashes = area->get_flashes();
  window->update_canvas();
  EXPECT_EQ(area->get_flashes(), flashes + 1);
  int spectrum = 0, envelope = 0;
  for (const auto& op : area->get_drawing(KT_DrawOp::LINE)) {
    // Both curves are drawn as lines on one area and are told apart by colour; each match adds 1.
    spectrum += op.color == EQCanvas::spectrum_color;
    envelope += op.color == EQCanvas::current_color;
  }
  EXPECT_GT(spectrum, 10);
  EXPECT_GT(envelope, 10);
  host.close_window();
}

TEST_F(ReverbHost, RefreshFollowsTheKeyframeAndTheSpectrum) {
  auto* window = static_cast<ReverbWindow*>(host.open_window());
  keyframe("REF_TOTAL=\"7\" Q=\"0.25\" HIGH=\"9000\" WINDOW_SIZE=\"8192\"");
  // The keyframe alone does not touch the widgets; this call loads it and carries the values to
  // the open window.
  plugin->update_gui();
  EXPECT_STREQ(window->get_last_lock_title(), "Reverb::update_gui 1");
  EXPECT_EQ(window->params[4]->ipot->get_value(), 7);
  EXPECT_STREQ(window->params[4]->text->get_text(), "7");
  EXPECT_FLOAT_EQ(window->params[8]->fpot->get_value(), 0.25f);
  EXPECT_EQ(window->params[7]->qpot->get_value(), 9000);
  EXPECT_STREQ(window->size->get_text(), "8192");
  // Nothing changed and no spectrum waiting: the window is left alone.
  const int flashes = window->canvas->canvas->get_flashes();
  plugin->update_gui();
  EXPECT_EQ(window->canvas->canvas->get_flashes(), flashes);
  // The menu sets the size.
  window->size->user_select("16384");
  EXPECT_EQ(plugin->config.window_size, 16384);
  host.close_window();
}

}  // namespace
