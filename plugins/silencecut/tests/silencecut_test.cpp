#include "silencecut.h"

#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// A low rate keeps the runs short: the default 0.1 s is M = 10 samples and
// five seconds 500.
constexpr int rate = 100;
constexpr int64 M = 10, five = 5 * rate;

struct Cut {
  TestHost host;
  SilenceCut* plugin;
  PluginServer* server;
  explicit Cut(const char* keyframe = nullptr) {
    plugin = static_cast<SilenceCut*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = rate;
    server->audio.fragment_size = 64;
    if (keyframe) host.set_default_keyframe(keyframe);
  }
  void input(const std::vector<double>& x) { server->audio.set_channel(0, x); }
  std::vector<double> run(int64 position, int64 size) {
    Samples s(size);
    Samples* b = &s;
    EXPECT_EQ(server->process_audio(&b, 1, size, position), 0);
    return std::vector<double>(s.get_data(), s.get_data() + size);
  }
  // Consecutive buffers of 37 from position 0.
  std::vector<double> play(int64 total) {
    std::vector<double> out;
    for (int64 p = 0; p < total; p += 37) {
      const auto b = run(p, 37);
      out.insert(out.end(), b.begin(), b.end());
    }
    out.resize(total);
    return out;
  }
};

// Loud samples numbered 1, 2, ... around runs of quiet ones (0.001).
struct Signal {
  std::vector<double> x;
  double next_loud = 0.5;
  void loud(int n) {
    for (int i = 0; i < n; i++) x.push_back(next_loud += 0.001);
  }
  void quiet(int64 n) { x.insert(x.end(), (size_t)n, 0.001); }
};

// What passes of a run of `length` quiet samples when counts from..to drop.
std::vector<double> run_kept(int64 length, int64 from, int64 to) {
  std::vector<double> kept;
  for (int64 c = 1; c <= length; c++)
    if (c < from || c > to) kept.push_back(0.001);
  return kept;
}

TEST(SilenceCut, QuietRunsAreCutToTheirDurationAndPassAfterFiveSeconds) {
  struct Case {
    const char* keyframe;
    int64 run;
    int64 from, to;  // the counts dropped
  };
  const Case cases[] = {
      {nullptr, M - 1, 1, 0},  // shorter than M: all pass
      {nullptr, M, M, M},      // exactly M: only the M-th drops
      {nullptr, 600, M, five},
      // DURATION 0 (no later keyframe: not raised to 0.01): every quiet
      // sample up to five seconds drops.
      {"<SILENCECUT DURATION=\"0\" THRESHOLD=\"-20\"></SILENCECUT>", 600, 1, five},
      // No number: the default duration.
      {"<SILENCECUT DURATION=\"nan\" THRESHOLD=\"-20\"></SILENCECUT>", 600, M, five},
      // Far too long: held, the same samples drop as with any duration
      // over five seconds.
      {"<SILENCECUT DURATION=\"1e30\" THRESHOLD=\"-20\"></SILENCECUT>", 600, 1, 0},
  };
  for (const Case& c : cases) {
    Signal s;
    s.loud(5);
    s.quiet(c.run);
    s.loud(5);
    std::vector<double> expected(s.x.begin(), s.x.begin() + 5);
    const auto kept = run_kept(c.run, c.from, c.to);
    expected.insert(expected.end(), kept.begin(), kept.end());
    expected.insert(expected.end(), s.x.end() - 5, s.x.end());
    Cut cut(c.keyframe);
    cut.input(s.x);
    const auto out = cut.play((int64)expected.size());
    EXPECT_EQ(out, expected) << (c.keyframe ? c.keyframe : "defaults") << " run " << c.run;
  }
}

TEST(SilenceCut, ThresholdZeroDecibelsMakesEverySampleUnderOneQuiet) {
  Cut cut("<SILENCECUT DURATION=\"0\" THRESHOLD=\"0\"></SILENCECUT>");
  cut.input({1.0, 0.999, -0.5, 1.0, -1.0, 0.25, 2.0});
  const auto out = cut.run(0, 4);
  EXPECT_EQ(out, (std::vector<double>{1.0, 1.0, -1.0, 2.0}));
}

TEST(SilenceCut, NothingToDropKeepsTheTimelineAndResyncSnapsBack) {
  Signal loud;
  loud.loud(400);
  Cut cut;
  cut.input(loud.x);
  EXPECT_EQ(cut.play(400), loud.x);

  Signal s;
  s.loud(5);
  s.quiet(100);
  s.loud(200);
  for (int how = 0; how < 2; how++) {
    Cut c;
    c.input(s.x);
    c.play(111);  // the source is now 91 samples ahead
    if (how == 0) c.plugin->render_stop();
    // A seek (or the call after render_stop) reads from its own position.
    const int64 at = how == 0 ? 111 : 150;
    const auto out = c.run(at, 20);
    EXPECT_EQ(out, std::vector<double>(s.x.begin() + at, s.x.begin() + at + 20)) << how;
  }
}

TEST(SilenceCut, KeyframeTextAndWindow) {
  Cut cut("<SILENCECUT DURATION=\"0.5\" THRESHOLD=\"-30\"></SILENCECUT>");
  cut.plugin->load_configuration();
  // With a later keyframe the earlier one is held to the knobs.
  cut.host.add_keyframe(0, "<SILENCECUT DURATION=\"5\" THRESHOLD=\"10\"></SILENCECUT>");
  cut.host.add_keyframe(100, "<SILENCECUT DURATION=\"0.2\" THRESHOLD=\"-10\"></SILENCECUT>");
  cut.plugin->load_configuration();
  EXPECT_EQ(cut.plugin->config.duration, 1.0);
  EXPECT_EQ(cut.plugin->config.threshold, 0.0);
  auto* window = static_cast<SilenceCutWindow*>(cut.host.open_window());
  ASSERT_TRUE(window);
  window->duration->user_turn(0.25f);
  EXPECT_FLOAT_EQ((float)cut.plugin->config.duration, 0.25f);
  KeyFrame k;
  cut.plugin->save_data(&k);
  EXPECT_EQ(std::string(k.get_data()).rfind("<SILENCECUT DURATION=\"0.25", 0), 0u) << k.get_data();
  cut.host.close_window();
}

}  // namespace
