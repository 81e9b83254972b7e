/*
 * Plays a track whose samples equal their own positions, so each output value shows which source
 * position the loop plugin read. The expected positions are computed with a modulo that stays in
 * range below the loop's start. Loop takes the track length and the effect length separately,
 * because reverse loops are anchored at the effect's end and not at the track's.
 */
#include "soundrepeat.h"

#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Sample i of the track is i, so the output names the positions played.
struct Loop {
  TestHost host;
  SoundRepeat* plugin;
  PluginServer* server;
  Loop(int64 track_length, int64 effect_length, const char* keyframe = nullptr) {
    plugin = static_cast<SoundRepeat*>(host.create(new_plugin));
    server = host.get_server();
    server->total_len = effect_length;
    if (keyframe) host.set_default_keyframe(keyframe);
    std::vector<double> x(track_length);
    for (int64 i = 0; i < track_length; i++) x[i] = (double)i;
    server->audio.set_channel(0, x);
  }
  std::vector<int64> run(int64 position, int64 size, int direction = 0) {
    Samples s(size);
    Samples* b = &s;
    EXPECT_EQ(server->process_audio(&b, 1, size, position, direction), 0);
    std::vector<int64> out;
    for (int64 k = 0; k < size; k++) out.push_back((int64)s.get_data()[k]);
    return out;
  }
};

// Plain % would give a negative result for positions below the loop's start, as in the reverse
// test.
int64 mod(int64 a, int64 m) { return ((a % m) + m) % m; }

TEST(SoundRepeat, ForwardLoopsTheFirstSamplesAndSplitsAtTheLoopEnd) {
  Loop loop(200000, 1000000);
  for (int64 at : {int64(0), int64(100000), int64(47000)}) {
    // The log is cleared for every position, so the count covers a single run.
    loop.server->audio.log_reads = 1;
    loop.server->audio.reads.clear();
    const auto out = loop.run(at, 4096);
    for (int64 k = 0; k < 4096; k++) ASSERT_EQ(out[k], mod(at + k, 48000)) << at << " " << k;
    // 47000 .. 51095 crosses the loop's end once: two reads.
    const size_t reads = at == 47000 ? 2 : (at == 100000 ? 1 : 1);
    EXPECT_EQ(loop.server->audio.reads.size(), reads) << at;
  }
}

TEST(SoundRepeat, KeyframeStartsANewLoopOfItsOwnLength) {
  Loop loop(5000, 4000, "<SOUNDREPEAT SAMPLES=\"500\"></SOUNDREPEAT>");
  loop.host.add_keyframe(1000, "<SOUNDREPEAT SAMPLES=\"300\"></SOUNDREPEAT>");
  // At 900 the first loop is at 900 mod 500 = 400 and reaches 499 at position 999; from 1000 on
  // the second loop plays 1000 .. 1299 once.
  const auto out = loop.run(900, 400);
  for (int64 k = 0; k < 400; k++) {
    const int64 p = 900 + k;
    ASSERT_EQ(out[k], p < 1000 ? mod(p, 500) : 1000 + mod(p - 1000, 300)) << p;
  }
}

TEST(SoundRepeat, ReversePlaysTheLastSamplesBeforeTheEnd) {
  Loop loop(2000, 1000, "<SOUNDREPEAT SAMPLES=\"300\"></SOUNDREPEAT>");
  // Reverse from 1000 plays position 999 first. The loop 700 .. 999 runs backwards twice, and the
  // last 100 samples are 999 down to 900.
  const auto out = loop.run(1000, 700, 1);
  for (int64 k = 0; k < 700; k++) {
    const int64 y = 999 - k;  // the position this sample plays
    ASSERT_EQ(out[k], 700 + mod(y - 700, 300)) << y;
  }
}

TEST(SoundRepeat, BoxStoresAtLeastOne) {
  Loop loop(10, 10);
  auto* window = static_cast<SoundRepeatWindow*>(loop.host.open_window());
  ASSERT_TRUE(window);
  for (const char* text : {"0", "-5"}) {
    window->samples->user_type(text);
    EXPECT_EQ(loop.plugin->config.samples, 1) << text;
  }
  window->samples->user_type("1234");
  EXPECT_EQ(loop.plugin->config.samples, 1234);
  KeyFrame k;
  // A keyframe does not pass through the text box, so read_data has to raise the length itself.
  k.set_data("<SOUNDREPEAT SAMPLES=\"-7\"></SOUNDREPEAT>");
  loop.plugin->read_data(&k);
  EXPECT_EQ(loop.plugin->config.samples, 1);
  loop.host.close_window();
}

}  // namespace
