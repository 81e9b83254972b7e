#include "spectrogram.h"

#include "db.h"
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

std::string keyframe(const std::string& attributes) {
  return "<SPECTROGRAM " + attributes + "></SPECTROGRAM>";
}

class SpectrogramHost : public ::testing::Test {
 protected:
  void SetUp() override {
    client = static_cast<Spectrogram*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = 48000;
    std::vector<double> track(300000);
    for (size_t i = 0; i < track.size(); i++) track[i] = std::sin(2 * M_PI * 1000 * i / 48000.0);
    server->audio.set_channel(0, track);
  }
  int run(int64 position, int64 size) {
    Samples buffer(size);
    Samples* buffers[] = {&buffer};
    int before = server->gui_frames.size();
    EXPECT_EQ(server->process_audio(buffers, 1, size, position), 0);
    for (int64 i = 0; i < size; i++)
      EXPECT_EQ(buffer.get_data()[i], server->audio.get_channel(0)[position + i]);
    return server->gui_frames.size() - before;
  }
  std::unique_ptr<SpectrogramFrame> take() {
    return std::unique_ptr<SpectrogramFrame>(static_cast<SpectrogramFrame*>(client->get_gui_frame(-1, 0)));
  }

  TestHost host;
  Spectrogram* client = nullptr;
  PluginServer* server = nullptr;
};

TEST_F(SpectrogramHost, WindowsStraddleBuffers) {
  host.set_default_keyframe(keyframe("WINDOW_SIZE=\"1024\"").c_str());
  EXPECT_EQ(run(0, 600), 0);
  EXPECT_EQ(run(600, 600), 1);
  EXPECT_EQ(client->buffer_size, 176);
  auto frame = take();
  EXPECT_EQ(frame->data_size, 513);
  EXPECT_EQ(frame->window_size, 1024);
  EXPECT_NEAR(frame->data[0], 1.0, 1e-3);
  EXPECT_DOUBLE_EQ(frame->position, 600.0 / 48000);
  // Two windows in one call: the second one's time is one window later.
  EXPECT_EQ(run(1200, 2048), 2);
  take();
  EXPECT_DOUBLE_EQ(take()->position, 1200.0 / 48000 + 1024.0 / 48000);
}

TEST_F(SpectrogramHost, KeyframeValuesAreClamped) {
  struct Case {
    const char* attributes;
    int window_size, xzoom, history_size;
  } cases[] = {
      {"XZOOM=\"0\" HISTORY_SIZE=\"50\"", 65536, 1, 32},
      {"XZOOM=\"1000\" HISTORY_SIZE=\"0\"", 65536, 256, 1},
      {"WINDOW_SIZE=\"100000\"", 65536, 1, 4},
      {"WINDOW_SIZE=\"3000\"", 2048, 1, 4},
      {"WINDOW_SIZE=\"0\"", 1024, 1, 4},
      {"WINDOW_SIZE=\"-7\"", 1024, 1, 4},
  };
  for (const auto& c : cases) {
    client->config = SpectrogramConfig();
    host.set_default_keyframe(keyframe(c.attributes).c_str());
    client->load_configuration();
    EXPECT_EQ(client->config.window_size, c.window_size) << c.attributes;
    EXPECT_EQ(client->config.xzoom, c.xzoom) << c.attributes;
    EXPECT_EQ(client->config.history_size, c.history_size) << c.attributes;
  }
  // W and H only from the defaults.
  host.set_default_keyframe(keyframe("W=\"100\" H=\"50\"").c_str());
  client->load_configuration();
  EXPECT_EQ(client->w, 640);
  server->reading_defaults = 1;
  client->read_data(server->get_default_keyframe());
  EXPECT_EQ(client->w, 100);
  EXPECT_EQ(client->h, 50);
}

TEST_F(SpectrogramHost, LevelIsNotBlendedBetweenKeyframes) {
  host.add_keyframe(0, keyframe("LEVEL=\"-10\"").c_str());
  host.add_keyframe(1000, keyframe("LEVEL=\"10\"").c_str());
  server->source_position = 500;
  EXPECT_EQ(client->load_configuration(), 1);
  EXPECT_EQ(client->config.level, -10);
}

TEST_F(SpectrogramHost, WindowSizeChangeDiscardsCollectedSamples) {
  host.set_default_keyframe(keyframe("WINDOW_SIZE=\"2048\"").c_str());
  EXPECT_EQ(run(0, 1500), 0);
  host.set_default_keyframe(keyframe("WINDOW_SIZE=\"1024\"").c_str());
  EXPECT_EQ(run(1500, 600), 0);
  EXPECT_EQ(run(2100, 600), 1);
  EXPECT_EQ(client->buffer_size, 176);
}

// A frame with one bin lit, as the render side makes it.
std::unique_ptr<SpectrogramFrame> one_bin_frame(int window_size, int bin, float peak) {
  auto frame = std::make_unique<SpectrogramFrame>(window_size / 2 + 1);
  frame->window_size = window_size;
  frame->data[0] = peak;
  frame->data[1 + bin] = 100;
  return frame;
}

TEST_F(SpectrogramHost, DisplayReadsTheBinItMeans) {
  const int count = 1024, window = 4096, bin = 40;
  auto frame = one_bin_frame(window, bin, 1.0f);
  client->fix_gui_frame(frame.get(), count);
  ASSERT_EQ(frame->data_size, count);
  int best = 0;
  for (int k = 0; k < count; k++)
    if (frame->data[k] > frame->data[best]) best = k;
  // The column's frequency in bins.
  const double x = Freq::tofreq(count - best) * (window / 2 - 1) / 24000.0;
  EXPECT_NEAR(x, bin, 0.5);
  EXPECT_NEAR(frame->data[best], 0.0, 1e-4);
}

TEST_F(SpectrogramHost, LevelsOfTheDisplay) {
  struct Case {
    int normalize;
    double level;
    float peak;
    double want;
  } cases[] = {{0, 0, 1.0f, 0}, {0, -6, 1.0f, -6}, {0, 0, 0.5f, -6.0206}, {1, -6, 0.01f, -6}};
  for (const auto& c : cases) {
    client->config.normalize = c.normalize;
    auto frame = one_bin_frame(4096, 300, c.peak);
    frame->gain = (float)DB::fromdb(c.level);
    client->fix_gui_frame(frame.get(), 200);
    float top = -1000;
    for (int k = 0; k < 200; k++) top = std::max(top, frame->data[k]);
    EXPECT_NEAR(top, c.want, 1e-3);
  }
  // Silence has no level: every value is silence.
  auto silent = std::make_unique<SpectrogramFrame>(2049);
  silent->window_size = 4096;
  client->fix_gui_frame(silent.get(), 50);
  for (int k = 0; k < 50; k++) EXPECT_EQ(silent->data[k], -96);
  // A full-scale sine as analysed.
  host.set_default_keyframe(keyframe("WINDOW_SIZE=\"4096\" LEVEL=\"-3\"").c_str());
  run(0, 4096);
  auto frame = take();
  client->fix_gui_frame(frame.get(), 300);
  float top = -1000;
  for (int k = 0; k < 300; k++) top = std::max(top, frame->data[k]);
  EXPECT_NEAR(top, -3, 1e-3);
}

class SpectrogramWindowHost : public SpectrogramHost {
 protected:
  void open() {
    window = static_cast<SpectrogramWindow*>(host.open_window());
    ASSERT_NE(window, nullptr);
  }
  void queue(int n) {
    for (int i = 0; i < n; i++) client->add_gui_frame(one_bin_frame(1024, 100, 1.0f).release());
  }
  SpectrogramWindow* window = nullptr;
};

TEST_F(SpectrogramWindowHost, HorizontalScrollsByZoomPerFrame) {
  host.set_default_keyframe(keyframe("MODE=\"1\" XZOOM=\"4\"").c_str());
  open();
  const int cw = window->canvas->get_w();
  queue(3);
  client->update_gui();
  EXPECT_EQ(client->history.size(), 12u);
  EXPECT_EQ(server->gui_frames.size(), 0);
  // Columns W - 12 .. W - 1 are drawn, the rest is still black.
  for (int x : {cw - 12, cw - 8, cw - 4, cw - 1}) EXPECT_LT(window->canvas->count_in_column(x, 0), window->canvas->get_h()) << x;
  EXPECT_EQ(window->canvas->count_in_column(cw - 13, 0), window->canvas->get_h());
  EXPECT_STREQ(window->get_last_lock_title(), "Spectrogram::update_gui");
}

TEST_F(SpectrogramWindowHost, VerticalKeepsTheHistorySize) {
  open();
  queue(5);
  client->update_gui();
  EXPECT_EQ(client->history.size(), 4u);
  // The newest curve is white; somewhere on the canvas.
  int white = 0;
  for (int x = 0; x < window->canvas->get_w(); x++) white += window->canvas->count_in_column(x, 0xffffff);
  EXPECT_GT(white, 0);
}

TEST_F(SpectrogramWindowHost, ControlsAndProbe) {
  open();
  // The second row: each control a margin below the one above it.
  const int m = client->get_theme()->widget_margin;
  struct Below {
    KT_WindowBase *upper, *lower;
  } rows[] = {{window->level, window->normalize},
              {window->window_size, window->mode},
              {window->history, window->xzoom},
              {window->freq_title, window->amplitude_title}};
  for (const auto& r : rows) EXPECT_EQ(r.lower->get_y(), r.upper->get_y() + r.upper->get_h() + m);
  // No frames yet: a probe click leaves both readouts.
  window->canvas->user_press(10, 10);
  EXPECT_STREQ(window->freq_title->get_text(), "Freq: 0 Hz");
  EXPECT_EQ(server->configure_changes, 1);
  window->canvas->user_release(10, 10);

  for (int i = 0; i < 8; i++) window->window_size_tumbler->user_up();
  EXPECT_EQ(client->config.window_size, 65536);
  for (int i = 0; i < 8; i++) window->window_size_tumbler->user_down();
  EXPECT_EQ(client->config.window_size, 1024);
  EXPECT_STREQ(window->window_size->get_text(), "1024");
  window->window_size->user_select("8192");
  EXPECT_EQ(client->config.window_size, 8192);

  queue(2);
  client->update_gui();
  window->canvas->user_press(window->canvas->get_w() / 2, 5);
  EXPECT_STRNE(window->amplitude_title->get_text(), "Amplitude: 0 dB");
  window->mode->user_select("Horizontal");
  EXPECT_EQ(client->config.mode, 1);
  EXPECT_EQ(window->probe_x, -1);
  EXPECT_EQ(client->history.size(), 2u);
  const int changes = server->configure_changes;
  window->mode->user_select("Horizontal");
  EXPECT_EQ(server->configure_changes, changes);

  window->resize_event(window->get_w(), window->get_h() + 100);
  EXPECT_EQ(window->canvas->get_h(), window->get_h() - 2 * KT_Pot::calculate_h() - 30);
  EXPECT_TRUE(client->history.empty());
  EXPECT_EQ(client->h, window->get_h());
}

}  // namespace
