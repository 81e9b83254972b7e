/*
 * Feeds the delay plugin a ramp of known samples and compares the output with the same ramp
 * shifted by the expected delay. Lag counts the samples pushed so far, which makes successive
 * calls one continuous stream and also sets the position at which the plugin looks up its
 * keyframe. Since the plugin just copies samples, comparisons are exact.
 */
#include "soundlag.h"

#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// The value is nonzero from the first sample on, so input cannot be mistaken for the silence
// before the delay.
double input_at(int64 i) { return 0.25 + 1e-6 * (double)i; }

struct Lag {
  TestHost host;
  SoundLag* plugin;
  PluginServer* server;
  int64 fed = 0;  // samples of the input pushed so far
  // Without a keyframe the plugin keeps its default length of one second.
  Lag(int rate, const char* keyframe) {
    plugin = static_cast<SoundLag*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = rate;
    if (keyframe) host.set_default_keyframe(keyframe);
  }
  std::vector<double> push(int64 size) {
    Samples in(size), out(size);
    for (int64 k = 0; k < size; k++) in.get_data()[k] = input_at(fed + k);
    // The position has to be set before the call, because process_realtime loads its configuration
    // first.
    server->source_position = fed;
    EXPECT_EQ(plugin->process_realtime(size, &in, &out), 0);
    fed += size;
    return std::vector<double>(out.get_data(), out.get_data() + size);
  }
  std::vector<double> play(int64 total, int64 size) {
    std::vector<double> out;
    // Whole calls are pushed until total is reached, so the result may be longer than total.
    while ((int64)out.size() < total) {
      const auto b = push(size);
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  }
};

// The input delayed by d samples, zeros before.
void expect_delayed(const std::vector<double>& out, int64 d, int64 from = 0) {
  for (int64 i = from; i < (int64)out.size(); i++)
    ASSERT_EQ(out[i], i < d ? 0.0 : input_at(i - d)) << "sample " << i << " delay " << d;
}

TEST(SoundLag, DelaysByTheLengthRoundedToWholeSamples) {
  struct Case {
    int rate;
    const char* keyframe;
    int64 delay;
  };
  const Case cases[] = {
      {48000, nullptr, 48000},
      {1000, "<SOUNDLAG LENGTH=\"0.0015\"></SOUNDLAG>", 2},   // 1.5 samples go up
      {1000, "<SOUNDLAG LENGTH=\"0.0014\"></SOUNDLAG>", 1},
      {1000, "<SOUNDLAG LENGTH=\"0\"></SOUNDLAG>", 0},
      {1000, "<SOUNDLAG LENGTH=\"-3\"></SOUNDLAG>", 0},
      {1000, "<SOUNDLAG LENGTH=\"nan\"></SOUNDLAG>", 0},
  };
  // A new plugin for each case starts with an empty line. The 10000 samples past the delay show
  // the change from silence to input and several calls after it.
  for (const Case& c : cases) {
    Lag lag(c.rate, c.keyframe);
    expect_delayed(lag.play(c.delay + 10000, 4096), c.delay);
  }
}

TEST(SoundLag, CallsLargerThanTheBufferSizeAndLengthChanges) {
  // The host's buffer size is 4096; a call of 10000 still delays exactly.
  Lag big(1000, "<SOUNDLAG LENGTH=\"0.5\"></SOUNDLAG>");
  // The capacity becomes 10000 here, so the line is 10500 samples long.
  auto out = big.play(30000, 10000);
  expect_delayed(out, 500);
  // A shorter length plays the oldest pending samples first: after 2000
  // samples at delay 500, the pending ones are inputs 1500 ..; at delay 100
  // the next output starts with input 1500.
  Lag lag(1000, "<SOUNDLAG LENGTH=\"0.5\"></SOUNDLAG>");
  lag.play(2000, 100);
  lag.host.set_default_keyframe("<SOUNDLAG LENGTH=\"0.1\"></SOUNDLAG>");
  // This call plays exactly the 100 samples that were kept, inputs 1500 .. 1599; its own input
  // waits behind them.
  const auto after = lag.push(100);
  for (int64 k = 0; k < 100; k++) ASSERT_EQ(after[k], input_at(1500 + k)) << k;
}

TEST(SoundLag, BoxStoresTheTypedLengthRaisedToZero) {
  Lag lag(48000, nullptr);
  auto* window = static_cast<SoundLagWindow*>(lag.host.open_window());
  ASSERT_TRUE(window);
  EXPECT_STREQ(window->length->get_text(), "1.0000");
  window->length->user_type("-3");
  EXPECT_EQ(lag.plugin->config.length, 0.0);
  window->length->user_type("2.5");
  EXPECT_EQ(lag.plugin->config.length, 2.5);
  KeyFrame k;
  lag.plugin->save_data(&k);
  // rfind with position 0 can match at the very start only, so this checks the beginning of the
  // saved text.
  EXPECT_EQ(std::string(k.get_data()).rfind("<SOUNDLAG LENGTH=\"2.5\">", 0), 0u) << k.get_data();
  lag.host.close_window();
}

}  // namespace
