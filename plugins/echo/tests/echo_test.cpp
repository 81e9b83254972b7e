/*
 * Plays known signals through the echo in a TestHost and checks the samples against the feedback
 * equation or the powers of the gain that follow from it. The fixture sets the rate to 48000,
 * supplies keyframe and input, and offers run() for one call and play() for consecutive calls from
 * position 0. Because the plugin keeps its history between calls, the order and positions of the
 * calls are part of each test. The last tests also open the window and compare its titles with the
 * configuration.
 */
#include "echo.h"

#include "keyframe.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

constexpr int rate = 48000;
double from_db(double db) { return std::pow(10.0, db / 20.0); }

// A repeatable signal without a random generator: the remainder runs from 0 to 20000, so the
// values lie between -1 and 1 in steps of 0.0001. The channel enters the mix, so tracks differ.
// Unsigned arithmetic makes the overflow well defined.
double noise(int c, int64 i) {
  uint64_t x = (uint64_t)(i + 1) * 6364136223846793005ull + (uint64_t)c * 1442695040888963407ull;
  x ^= x >> 29;
  return (double)(x % 20001) / 10000.0 - 1.0;
}

class EchoHost : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin = static_cast<Echo*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = rate;
  }
  void keyframe(const std::string& attributes) {
    host.set_default_keyframe(("<ECHO " + attributes + "></ECHO>").c_str());
  }
  void input(int channels, int64 length, double (*f)(int, int64)) {
    for (int c = 0; c < channels; c++) {
      std::vector<double> x(length);
      for (int64 i = 0; i < length; i++) x[i] = f(c, i);
      server->audio.set_channel(c, x);
    }
  }
  std::vector<std::vector<double>> run(int channels, int64 position, int64 size, int direction = 0) {
    std::vector<std::unique_ptr<Samples>> owned;
    std::vector<Samples*> buffers;
    for (int c = 0; c < channels; c++) {
      // An empty call still gets a buffer of one sample, while the vector returned for it is
      // empty.
      owned.push_back(std::make_unique<Samples>(size > 0 ? size : 1));
      buffers.push_back(owned.back().get());
    }
    EXPECT_EQ(server->process_audio(buffers.data(), channels, size, position, direction), 0);
    std::vector<std::vector<double>> out;
    for (auto* b : buffers) out.emplace_back(b->get_data(), b->get_data() + size);
    return out;
  }
  // Consecutive calls from 0, channel `channel` joined.
  std::vector<double> play(int channels, int64 size, int calls, int channel = 0) {
    // Restarting at 0 is a jump for the plugin after earlier calls that ended elsewhere, so a
    // second play() begins without old echoes.
    std::vector<double> out;
    for (int k = 0; k < calls; k++) {
      auto block = run(channels, k * size, size);
      out.insert(out.end(), block[channel].begin(), block[channel].end());
    }
    return out;
  }
  TestHost host;
  Echo* plugin = nullptr;
  PluginServer* server = nullptr;
};

double impulse(int, int64 i) { return i == 0 ? 1.0 : 0.0; }

TEST_F(EchoHost, DefaultsRepeatAnImpulseEveryHundredMilliseconds) {
  input(1, 1, impulse);
  const auto out = play(1, 4096, 4);
  EXPECT_EQ(plugin->ring_size, 8192);
  // The plugin rounds its gains to single precision. Without the same rounding here the error
  // would be far above the tolerance of 1e-12.
  const double a = (double)(float)from_db(-6);
  for (int64 i = 0; i < (int64)out.size(); i++) {
    // Four calls cover 16384 samples, so repeats are due at 4800, 9600 and 14400, each a times the
    // one before. All other samples must be silent.
    const double expected = i % 4800 == 0 ? std::pow(a, (double)(i / 4800)) : 0.0;
    ASSERT_NEAR(out[i], expected, 1e-12) << i;
  }
  EXPECT_NEAR(out[4800], 0.501, 0.001);
  EXPECT_NEAR(out[9600], 0.251, 0.001);
}

TEST(EchoSizes, DelayAndRing) {
  // Covers truncation (44055.9 becomes 44055), the lower limit of one sample for zero, negative
  // and tiny offsets, and the upper limit of 480000, which takes 118 calls of 4096. In the last
  // case the delay equals the call, and the ring needs no extra call.
  struct {
    int rate;
    double offset;
    int64 size;
    int delay;
    int64 ring;
  } cases[] = {
      {48000, 100, 4096, 4800, 8192}, {48000, 10, 4096, 480, 4096},   {44100, 999, 1000, 44055, 45000},
      {48000, 0, 4096, 1, 4096},      {48000, -50, 256, 1, 256},      {48000, 1e9, 4096, 480000, 483328},
      {48000, 0.01, 64, 1, 64},       {48000, 1000, 48000, 48000, 48000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Echo::delay_samples(c.rate, c.offset), c.delay) << c.offset;
    EXPECT_EQ(Echo::ring_samples(c.delay, c.size), c.ring) << c.offset;
  }
}

TEST_F(EchoHost, ShortDelayEchoesInsideOneCall) {
  keyframe("OFFSET=\"10\"");
  input(1, 1, impulse);
  // With a delay of 480 samples eight repeats fall inside the first call, the last at 3840, and
  // the ninth at 4320 lands in the second.
  const auto out = play(1, 4096, 2);
  EXPECT_EQ(plugin->ring_size, 4096);
  const double a = (double)(float)from_db(-6);
  for (int64 i = 0; i < 8192; i++) {
    const double expected = i % 480 == 0 ? std::pow(a, (double)(i / 480)) : 0.0;
    ASSERT_NEAR(out[i], expected, 1e-12) << i;
  }
}

TEST_F(EchoHost, EverySampleFollowsTheFeedbackEquation) {
  // The sizes place the delay differently in the ring: 480 in 4096, 4800 in 5000, 1 in 333 and
  // 1598 in 1600.
  struct {
    const char* keys;
    int64 size;
  } cases[] = {{"OFFSET=\"10\" LEVEL=\"-3\" ATTEN=\"-2\"", 4096},
               {"OFFSET=\"100\"", 1000},
               {"OFFSET=\"0.02\"", 333},
               {"OFFSET=\"33.3\" ATTEN=\"-20\"", 1600}};
  for (const auto& c : cases) {
    TestHost h;
    h.create(new_plugin);
    h.get_server()->project.sample_rate = rate;
    h.set_default_keyframe((std::string("<ECHO ") + c.keys + "></ECHO>").c_str());
    KeyFrame k;
    k.set_data((std::string("<ECHO ") + c.keys + ">").c_str());
    // Parses the same attributes with the plugin's own reader, so the expected gains and delay
    // start from the values and defaults the plugin uses.
    Echo probe(nullptr);
    probe.read_data(&k);
    const double L = (float)from_db(probe.config.level), A = (float)from_db(probe.config.atten);
    const int D = std::max(1, (int)(rate * probe.config.offset / 1000.0));
    std::vector<double> x(20000);
    for (int i = 0; i < 20000; i++) x[i] = noise(0, i);
    h.get_server()->audio.set_channel(0, x);
    std::vector<double> y;
    Samples buffer(c.size);
    Samples* buffers[] = {&buffer};
    // Only whole calls are played, so the tail of the input may stay unused. Calls of 4096 stop at
    // 16384.
    for (int64 p = 0; p + c.size <= 20000; p += c.size) {
      h.get_server()->process_audio(buffers, 1, c.size, p);
      y.insert(y.end(), buffer.get_data(), buffer.get_data() + c.size);
    }
    for (size_t n = 0; n < y.size(); n++) {
      // The delayed term comes from the plugin's own earlier output, so each sample is checked by
      // itself and rounding errors do not build up in the expectation.
      const double expected = L * x[n] + (n >= (size_t)D ? A * y[n - D] : 0.0);
      ASSERT_NEAR(y[n], expected, 1e-9) << c.keys << " " << n;
    }
  }
}

TEST_F(EchoHost, LevelScalesTheDirectSoundAndEveryEcho) {
  keyframe("LEVEL=\"6\"");
  input(1, 1, impulse);
  const auto out = play(1, 4096, 3);
  const double l = (float)from_db(6), a = (float)from_db(-6);
  EXPECT_NEAR(out[0], l, 1e-12);
  // The level is applied once, to the input, so a second repeat is l * a * a and not a higher
  // power of l.
  EXPECT_NEAR(out[4800], l * a, 1e-12);
  EXPECT_NEAR(out[9600], l * a * a, 1e-12);
}

TEST_F(EchoHost, SeeksReverseAndNewSizesLoseTheEchoes) {
  input(1, 1, impulse);
  run(1, 0, 4096);
  // Had the history survived, the impulse would return at 4800 - 4096 = 704 in this block.
  auto after_seek = run(1, 100000, 4096);
  for (double v : after_seek[0]) ASSERT_EQ(v, 0.0);

  run(1, 0, 4096);
  // The position does follow on from the previous call here, so it is the new size alone that
  // drops the echo.
  auto other_size = run(1, 4096, 2048);
  for (double v : other_size[0]) ASSERT_EQ(v, 0.0);

  // Reverse: calls never start where the previous one ended.
  input(1, 20000, [](int, int64 i) { return i == 19999 ? 1.0 : 0.0; });
  // In reverse the block starts from its end position, so the impulse at 19999 comes out first.
  auto first = run(1, 20000, 4096, 1);
  EXPECT_EQ(first[0][0], 1.0);
  auto second = run(1, 20000 - 4096, 4096, 1);
  for (double v : second[0]) ASSERT_EQ(v, 0.0);
}

TEST_F(EchoHost, EachTrackEchoesOnlyItself) {
  input(2, 1, [](int c, int64 i) { return c == 0 && i == 0 ? 1.0 : 0.0; });
  const auto right = play(2, 4096, 3, 1);
  for (double v : right) ASSERT_EQ(v, 0.0);
  const auto left = play(2, 4096, 3, 0);
  EXPECT_NEAR(left[4800], 0.501, 0.001);
}

TEST_F(EchoHost, ZeroOffsetDelaysByOneSample) {
  keyframe("OFFSET=\"0\"");
  input(1, 1, impulse);
  const auto block = run(1, 0, 16);
  const auto& out = block[0];
  const double a = (float)from_db(-6);
  // One sample of delay makes each output a times the one before, all within a single call.
  for (int i = 0; i < 16; i++) ASSERT_NEAR(out[i], std::pow(a, i), 1e-12) << i;
}

TEST_F(EchoHost, LoudFeedbackFromAKeyframeStaysFinite) {
  // An attenuation of +6 dB is held to 0 dB, a gain of 1. The delay is 48 samples, so an output
  // sums at most 1000 inputs between -1 and 1 and stays bounded.
  keyframe("ATTEN=\"6\" OFFSET=\"1\"");
  input(1, 48000, noise);
  double largest = 0;
  for (int64 p = 0; p < 48000; p += 4800) {
    const auto block = run(1, p, 4800);
    for (double v : block[0]) {
      ASSERT_TRUE(std::isfinite(v));
      largest = std::max(largest, std::fabs(v));
    }
  }
  // One input sample cannot exceed 1, so a larger peak proves that repeats are adding up.
  EXPECT_GT(largest, 1.0);  // it still echoes, at 0 dB
}

TEST_F(EchoHost, NotANumberAndEmptyCalls) {
  keyframe("OFFSET=\"nan\" LEVEL=\"nan\" ATTEN=\"nan\"");
  input(1, 1, impulse);
  auto out = play(1, 4096, 2);
  // The loaded config already holds the default, so the NaN was replaced on reading and not just
  // during processing.
  EXPECT_EQ(plugin->config.offset, 100.0);
  EXPECT_NEAR(out[4800], 0.501, 0.001);
  auto nothing = run(1, 8192, 0);
  EXPECT_TRUE(nothing[0].empty());
}

TEST_F(EchoHost, HostileLevelAndOffsetActAsTheEndOfTheirRange) {
  const std::string huge = std::string(1000, '9');
  struct {
    std::string hostile, equal;
    const char* title;
  } cases[] = {
      {"LEVEL=\"inf\"", "LEVEL=\"50\"", "Offset: 100"},
      {"LEVEL=\"-inf\"", "LEVEL=\"-96\"", "Offset: 100"},
      {"LEVEL=\"" + huge + "\"", "LEVEL=\"50\"", "Offset: 100"},
      {"OFFSET=\"inf\"", "OFFSET=\"10000\"", "Offset: 10000"},
      {"OFFSET=\"-1e30\"", "OFFSET=\"0\"", "Offset: 0"},
  };
  input(1, 1, impulse);
  for (const auto& c : cases) {
    auto fresh = [&](const std::string& keys) {
      // An attribute missing from a keyframe keeps its current value, so without this reset the
      // setting of the previous case would carry over.
      plugin->config = EchoConfig();
      keyframe(keys);
      return play(1, 4096, 3);
    };
    const auto expected = fresh(c.equal);
    // The hostile keys must run second, because the window opened below shows the configuration
    // loaded last.
    const auto got = fresh(c.hostile);
    // Offsets of 10000 ms delay by 480000 samples, far beyond the 12288 played here, so for them
    // the title is the sharper check of the limit.
    for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], expected[i]) << c.hostile << " " << i;
    auto* window = static_cast<EchoWindow*>(host.open_window());
    EXPECT_STREQ(window->offset_title->get_text(), c.title) << c.hostile;
    window->update_gui();
    // Checked twice because the text is set in two places, first when the window is built and then
    // by update_gui.
    EXPECT_STREQ(window->offset_title->get_text(), c.title) << c.hostile;
    host.close_window();
  }
}

TEST_F(EchoHost, KeyframeTextAndWindow) {
  plugin->config.offset = 250;
  KeyFrame keyframe;
  plugin->save_data(&keyframe);
  const std::string text = keyframe.get_data();
  EXPECT_EQ(text.substr(0, 6), "<ECHO ");
  EXPECT_LT(text.find("LEVEL="), text.find("ATTEN="));
  EXPECT_LT(text.find("ATTEN="), text.find("OFFSET="));
  EXPECT_NE(text.find("></ECHO>\n"), std::string::npos);
  // Hands the saved text back to the host, so the offset of 250 in the title below agrees with the
  // keyframe as well as the config.
  host.set_default_keyframe(text.c_str());

  auto* window = static_cast<EchoWindow*>(host.open_window());
  EXPECT_EQ(window->get_w(), 250);
  EXPECT_EQ(window->get_h(), 100);
  EXPECT_STREQ(window->level_title->get_text(), "Level: 1.000");
  EXPECT_STREQ(window->offset_title->get_text(), "Offset: 250");
  EXPECT_EQ(window->atten->get_x(), 205);
  EXPECT_EQ(window->atten->get_y(), 35);
  EXPECT_EQ(window->offset->get_x(), 170);
  EXPECT_EQ(window->offset->get_y(), 60);
  const int changes = server->configure_changes;
  // Turning a knob must update the config, announce exactly one change and show the linear gain,
  // here 0.100 for -20 dB.
  window->atten->user_turn(-20);
  EXPECT_EQ(plugin->config.atten, -20.0);
  EXPECT_EQ(server->configure_changes, changes + 1);
  char expected[64];
  snprintf(expected, sizeof expected, "Atten: %.3f", from_db(-20));
  EXPECT_STREQ(window->atten_title->get_text(), expected);
  window->offset->user_turn(2000);  // held to 999
  EXPECT_STREQ(window->offset_title->get_text(), "Offset: 999");
  host.close_window();
}

}  // namespace
