#include "level.h"

#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

class LevelHost : public ::testing::Test {
 protected:
  void SetUp() override {
    client = static_cast<SoundLevelEffect*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = 48000;
  }
  void set_track(const std::vector<double>& track) { server->audio.set_channel(0, track); }
  // Runs one buffer; returns how many frames it made.
  int run(int64 position, int64 size) {
    Samples buffer(size);
    Samples* buffers[] = {&buffer};
    int before = server->gui_frames.size();
    EXPECT_EQ(server->process_audio(buffers, 1, size, position), 0);
    return server->gui_frames.size() - before;
  }
  std::unique_ptr<SoundLevelClientFrame> take() {
    return std::unique_ptr<SoundLevelClientFrame>(
        static_cast<SoundLevelClientFrame*>(client->get_gui_frame(-1, 0)));
  }

  TestHost host;
  SoundLevelEffect* client = nullptr;
  PluginServer* server = nullptr;
};

TEST_F(LevelHost, OneFrameEvery48000SamplesAcrossBuffers) {
  set_track(std::vector<double>(200000, 0.5));
  std::vector<int> buffers_with_frames;
  for (int b = 0; b < 36; b++)
    if (run(b * 4096, 4096)) buffers_with_frames.push_back(b);
  // 48000 = 11 buffers and 2944 samples of the 12th.
  EXPECT_EQ(buffers_with_frames, (std::vector<int>{11, 23, 35}));
  auto frame = take();
  EXPECT_DOUBLE_EQ(frame->position, 47999.0 / 48000);
  EXPECT_DOUBLE_EQ(frame->max, 0.5);
  EXPECT_DOUBLE_EQ(frame->rms, 0.5);
  EXPECT_DOUBLE_EQ(take()->position, 95999.0 / 48000);
}

TEST_F(LevelHost, PeakAndRmsOfKnownSignals) {
  struct Case {
    const char* what;
    double (*signal)(int);
    double max, rms;
  } cases[] = {
      {"square", [](int i) { return i % 2 ? 1.0 : -1.0; }, 1.0, 1.0},
      {"sine", [](int i) { return std::sin(2 * M_PI * i / 480.0); }, 1.0, std::sqrt(0.5)},
      {"silence", [](int) { return 0.0; }, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    std::vector<double> track(48000);
    for (int i = 0; i < 48000; i++) track[i] = c.signal(i);
    set_track(track);
    ASSERT_EQ(run(0, 48000), 1) << c.what;
    auto frame = take();
    EXPECT_NEAR(frame->max, c.max, 1e-9) << c.what;
    EXPECT_NEAR(frame->rms, c.rms, 1e-9) << c.what;
  }
}

TEST_F(LevelHost, ShortDurationsAreBounded) {
  set_track(std::vector<double>(4800, 0.1));
  struct Case {
    const char* duration;
    int frames;  // in 4800 samples
  } cases[] = {{"0", 100}, {"-5", 100}, {"0.0001", 100}, {"0.01", 10}, {"1e30", 0}};
  for (const auto& c : cases) {
    client->render_stop();
    host.set_default_keyframe((std::string("<SOUNDLEVEL DURATION=\"") + c.duration + "\"/>").c_str());
    EXPECT_EQ(run(0, 4800), c.frames) << c.duration;
    server->gui_frames.clear();
  }
}

TEST_F(LevelHost, DurationIsNeverInterpolated) {
  host.add_keyframe(0, "<SOUNDLEVEL DURATION=\"1\"/>");
  host.add_keyframe(1000, "<SOUNDLEVEL DURATION=\"3\"/>");
  server->source_position = 999;
  client->load_configuration();
  EXPECT_EQ(client->config.duration, 1.0f);
  server->source_position = 1000;
  client->load_configuration();
  EXPECT_EQ(client->config.duration, 3.0f);
}

TEST_F(LevelHost, WindowShowsTheFrameOfThePlaybackPosition) {
  auto* window = static_cast<SoundLevelWindow*>(host.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), 350);
  auto add = [&](double position, double max, double rms) {
    auto* f = new SoundLevelClientFrame(max, rms);
    f->position = position;
    client->add_gui_frame(f);
  };
  add(1.0, 1.0, 0.5);
  add(2.0, 0.5, 0.25);
  server->audio.tracking_position = 0.5;
  client->update_gui();  // nothing due yet
  EXPECT_STREQ(window->soundlevel_max->get_text(), "0.0");
  server->audio.tracking_position = 2.5;
  client->update_gui();
  EXPECT_STREQ(window->soundlevel_max->get_text(), "-6.02");
  EXPECT_STREQ(window->soundlevel_rms->get_text(), "-12.04");
  EXPECT_STREQ(window->get_last_lock_title(), "SoundLevelEffect::update_gui");
  EXPECT_EQ(server->gui_frames.size(), 0);

  window->duration->user_move(2.5f);
  EXPECT_EQ(client->config.duration, 2.5f);
  EXPECT_NE(std::string(server->get_default_keyframe()->get_data()).find("DURATION=\"2.5"),
            std::string::npos);
}

}  // namespace
