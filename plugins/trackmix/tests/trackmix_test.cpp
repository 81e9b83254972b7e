/*
 * Runs the track mixing effect inside a test host and compares its output with sums and products
 * worked out from known input. Mix creates the plugin and loads the server's channels with the
 * values of track(); run() then processes one block and returns a copy of each buffer. Settings
 * arrive as keyframe text, the way the plugin reads them, and the last test changes them through
 * the window's menus instead.
 */
#include "trackmix.h"

#include "popupmenu.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

constexpr int64 n = 64;
// Each track has its own level and its own pattern, so a swapped or missing track shows up. Sample
// 5 is 0.1 + 0.015 = 0.115 on track 0 and 0.2 + 0.003 = 0.203 on track 1.
double track(int c, int64 i) { return 0.1 * (c + 1) + 0.001 * (double)((i * (c + 3)) % 17); }

// Without a keyframe the plugin runs on its defaults. The 2000 samples per channel leave room for
// blocks that start near 1000.
struct Mix {
  TestHost host;
  TrackMix* plugin;
  PluginServer* server;
  explicit Mix(int tracks, const char* keyframe = nullptr) {
    plugin = static_cast<TrackMix*>(host.create(new_plugin));
    server = host.get_server();
    if (keyframe) host.set_default_keyframe(keyframe);
    for (int c = 0; c < tracks; c++) {
      std::vector<double> x(2000);
      for (int64 i = 0; i < 2000; i++) x[i] = track(c, i);
      server->audio.set_channel(c, x);
    }
  }
  // The buffers belong to this call, so the samples are copied out before they are freed.
  std::vector<std::vector<double>> run(int tracks, int64 position = 0) {
    std::vector<std::unique_ptr<Samples>> owned;
    std::vector<Samples*> b;
    for (int c = 0; c < tracks; c++) {
      owned.push_back(std::make_unique<Samples>(n));
      // What the host passed: never read by the effect.
      for (int64 i = 0; i < n; i++) owned.back()->get_data()[i] = 99;
      b.push_back(owned.back().get());
    }
    EXPECT_EQ(server->process_audio(b.data(), tracks, n, position), 0);
    std::vector<std::vector<double>> out;
    for (auto* s : b) out.emplace_back(s->get_data(), s->get_data() + n);
    return out;
  }
};

TEST(TrackMix, CombinesIntoTheChosenTrackAndLeavesTheOthers) {
  // output is the index of the track expected to hold the result; the other tracks must come back
  // as their own input.
  struct Case {
    const char* keyframe;
    int tracks;
    int output;
    double (*combine)(int64 i);
  };
  // OUTPUT 1 with three tracks means index 2, the last one.
  const Case cases[] = {
      {nullptr, 1, 0, [](int64 i) { return track(0, i); }},
      {"<OVERLAY OUTPUT=\"0\" MODE=\"0\"></OVERLAY>", 3, 0,
       [](int64 i) { return track(0, i) + track(1, i) + track(2, i); }},
      {"<OVERLAY OUTPUT=\"1\" MODE=\"1\"></OVERLAY>", 3, 2,
       [](int64 i) { return track(2, i) * track(0, i) * track(1, i); }},
      // Any other mode combines nothing; any other output is the top track.
      {"<OVERLAY OUTPUT=\"0\" MODE=\"2\"></OVERLAY>", 3, 0, [](int64 i) { return track(0, i); }},
      {"<OVERLAY OUTPUT=\"-1\" MODE=\"0\"></OVERLAY>", 2, 0,
       [](int64 i) { return track(0, i) + track(1, i); }},
  };
  for (const Case& c : cases) {
    Mix mix(c.tracks, c.keyframe);
    const auto out = mix.run(c.tracks);
    for (int t = 0; t < c.tracks; t++)
      for (int64 i = 0; i < n; i++) {
        const double expected = t == c.output ? c.combine(i) : track(t, i);
        // The comparison allows a few units in the last place, so the order of the factors need
        // not match the effect's.
        ASSERT_DOUBLE_EQ(out[t][i], expected) << (c.keyframe ? c.keyframe : "defaults") << " track " << t;
      }
  }
}

// Zeros and ones give exact results, so plain equality is enough. The sum runs on the defaults and
// must reach 2.0 without being limited to 1.0.
TEST(TrackMix, SilentTrackSilencesAProductAndAddingNeverClips) {
  Mix product(3, "<OVERLAY OUTPUT=\"1\" MODE=\"1\"></OVERLAY>");
  product.server->audio.set_channel(1, std::vector<double>(n, 0.0));
  const auto product_out = product.run(3);
  for (double v : product_out[2]) EXPECT_EQ(v, 0.0);
  Mix sum(2);
  sum.server->audio.set_channel(0, std::vector<double>(n, 1.0));
  sum.server->audio.set_channel(1, std::vector<double>(n, 1.0));
  const auto sum_out = sum.run(2);
  for (double v : sum_out[0]) EXPECT_EQ(v, 2.0);
}

TEST(TrackMix, KeyframesSwitchWithoutBlendAndMissingTagKeepsFields) {
  Mix mix(2);
  mix.host.add_keyframe(0, "<OVERLAY OUTPUT=\"0\" MODE=\"0\"></OVERLAY>");
  mix.host.add_keyframe(1000, "<OVERLAY OUTPUT=\"1\" MODE=\"1\"></OVERLAY>");
  // This block covers 999 to 1062 and so crosses the keyframe at 1000, yet its sample 5, at
  // position 1004, is still a sum: one block keeps the settings found at its start.
  const auto before = mix.run(2, 999);
  EXPECT_DOUBLE_EQ(before[0][5], track(0, 1004) + track(1, 1004));
  const auto after = mix.run(2, 1000);
  EXPECT_DOUBLE_EQ(after[1][5], track(1, 1005) * track(0, 1005));
  EXPECT_DOUBLE_EQ(after[0][5], track(0, 1005));
  KeyFrame other;
  other.set_data("<OTHER MODE=\"0\"></OTHER>");
  // The run at 1000 left mode and output at 1, and data without the expected tag must not reset
  // them.
  mix.plugin->read_data(&other);
  EXPECT_EQ(mix.plugin->config.mode, 1);
  EXPECT_EQ(mix.plugin->config.output, 1);
}

TEST(TrackMix, WindowMenusStoreAndShowTheSettings) {
  Mix mix(2, "<OVERLAY OUTPUT=\"2\" MODE=\"7\"></OVERLAY>");
  // The configuration is loaded before the window opens, so the menus are built from the
  // keyframe's values.
  mix.plugin->load_configuration();
  auto* window = static_cast<TrackMixWindow*>(mix.host.open_window());
  ASSERT_TRUE(window);
  EXPECT_STREQ(window->output->get_text(), "");
  EXPECT_STREQ(window->mode->get_text(), "");
  window->mode->user_select("Multiply");
  window->output->user_select("Bottom");
  EXPECT_EQ(mix.plugin->config.mode, 1);
  EXPECT_EQ(mix.plugin->config.output, 1);
  // Each of the two selections sends one configure change.
  EXPECT_EQ(mix.server->configure_changes, 2);
  KeyFrame saved;
  mix.plugin->save_data(&saved);
  EXPECT_NE(std::string(saved.get_data()).find("<OVERLAY OUTPUT=\"1\" MODE=\"1\">"), std::string::npos);
  mix.host.close_window();
}

}  // namespace
