/*
 * Drives the plugin through a test host, first the analysis and the conversion to display values,
 * then the window with its controls, pixels and readouts. The fixtures build on each other: the
 * first loads a sine as the track, the next adds an open window and queued frames, the last adds
 * frames of even level whose colour can be predicted. Audio tests set a keyframe, run blocks and
 * take the frames that result. Picture tests open the window, queue frames, call update_gui and
 * then look at the canvas.
 */
#include "spectrogram.h"

#include "db.h"
#include "keyframe.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The plugin's factory, declared here so that SetUp can hand it to the host.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Callers pass c_str() of the returned temporary, which lives until the end of the full expression
// and so through the call that reads it.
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
    // 1000 Hz at 48000 samples a second is 48 samples a cycle, with the full-scale peak at sample
    // 12 of each. Even the smallest window of 1024 therefore holds a peak of 1.
    for (size_t i = 0; i < track.size(); i++) track[i] = std::sin(2 * M_PI * 1000 * i / 48000.0);
    server->audio.set_channel(0, track);
  }
  // Processes one block and returns how many frames it added for the window. On the way it checks
  // that the sound passes through bit for bit, so position + size has to stay within the 300000
  // samples of the track.
  int run(int64 position, int64 size) {
    Samples buffer(size);
    Samples* buffers[] = {&buffer};
    int before = server->gui_frames.size();
    EXPECT_EQ(server->process_audio(buffers, 1, size, position), 0);
    for (int64 i = 0; i < size; i++)
      EXPECT_EQ(buffer.get_data()[i], server->audio.get_channel(0)[position + i]);
    return server->gui_frames.size() - before;
  }
  // Removes the next frame from the queue, oldest first, and takes over its ownership, so a frame
  // that is taken and not kept is freed at once.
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
  // 600 samples are too few for a window; 1200 complete one of 1024 and leave 176 waiting in the
  // buffer.
  EXPECT_EQ(run(600, 600), 1);
  EXPECT_EQ(client->buffer_size, 176);
  auto frame = take();
  // 1024 / 2 bins and the peak in front of them make 513.
  EXPECT_EQ(frame->data_size, 513);
  EXPECT_EQ(frame->window_size, 1024);
  EXPECT_NEAR(frame->data[0], 1.0, 1e-3);
  // The time is that of the block in which the window filled up, 600, not that of the window's
  // first sample.
  EXPECT_DOUBLE_EQ(frame->position, 600.0 / 48000);
  // Two windows in one call: the second one's time is one window later.
  EXPECT_EQ(run(1200, 2048), 2);
  // The 176 waiting samples and 2048 new ones make 2224, which is two windows and 176 over. The
  // first frame is dropped here so that the next take returns the second.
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
    // Back to the defaults before each case, so that a value set by one keyframe cannot show up in
    // a case that leaves it out. Those defaults are what the table expects for omitted attributes:
    // window 65536, zoom 1, history 4.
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
  // An ordinary load leaves the window at its default width of 640; the same keyframe takes effect
  // once reading_defaults is set.
  EXPECT_EQ(client->w, 640);
  server->reading_defaults = 1;
  client->read_data(server->get_default_keyframe());
  EXPECT_EQ(client->w, 100);
  EXPECT_EQ(client->h, 50);
}

TEST_F(SpectrogramHost, LevelIsNotBlendedBetweenKeyframes) {
  host.add_keyframe(0, keyframe("LEVEL=\"-10\"").c_str());
  host.add_keyframe(1000, keyframe("LEVEL=\"10\"").c_str());
  // Half way between the keyframes a blend of -10 and 10 would give 0; the earlier keyframe's -10
  // has to hold.
  server->source_position = 500;
  EXPECT_EQ(client->load_configuration(), 1);
  EXPECT_EQ(client->config.level, -10);
}

TEST_F(SpectrogramHost, WindowSizeChangeDiscardsCollectedSamples) {
  host.set_default_keyframe(keyframe("WINDOW_SIZE=\"2048\"").c_str());
  EXPECT_EQ(run(0, 1500), 0);
  host.set_default_keyframe(keyframe("WINDOW_SIZE=\"1024\"").c_str());
  // Had the 1500 samples been kept, 600 more would make 2100 and fill two windows of 1024 at once.
  // Starting from nothing, it takes both blocks: 1200 samples give one window and leave 176.
  EXPECT_EQ(run(1500, 600), 0);
  EXPECT_EQ(run(2100, 600), 1);
  EXPECT_EQ(client->buffer_size, 176);
}

// A frame with one bin lit, as the render side makes it.
std::unique_ptr<SpectrogramFrame> one_bin_frame(int window_size, int bin, float peak) {
  // Half the window in bins plus the slot for the peak, so 4096 gives 2049 values. The tests count
  // on the constructor to zero the unlit bins and to set a gain of 1.
  auto frame = std::make_unique<SpectrogramFrame>(window_size / 2 + 1);
  frame->window_size = window_size;
  frame->data[0] = peak;
  // The size of the magnitude is free: the display puts the strongest bin at the peak's level, as
  // the 0 dB expected for a peak of 1 shows.
  frame->data[1 + bin] = 100;
  return frame;
}

// Lights bin 40 and finds the brightest display value. Index 0 is the top of the frequency scale,
// so value k stands at count - k; turned back into bins, it has to lie within half a bin of 40.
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

// Without normalize the top is the peak in dB plus the level: a peak of 0.5 is 20 * log10(0.5), or
// -6.0206. With normalize the peak drops out, so 0.01 at level -6 still tops out at -6.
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
  // A peak of 0 has no logarithm, so the conversion has to give the floor of -96 instead of
  // infinity or NaN.
  client->fix_gui_frame(silent.get(), 50);
  for (int k = 0; k < 50; k++) EXPECT_EQ(silent->data[k], -96);
  // A full-scale sine as analysed.
  host.set_default_keyframe(keyframe("WINDOW_SIZE=\"4096\" LEVEL=\"-3\"").c_str());
  // One block fills the window exactly. 1000 Hz lies at bin 85.3, between two bins, yet the top
  // has to read the level of -3, since the scale comes from the peak sample.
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
  // release() gives each frame up to the client's queue; the tests never free them.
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
  // Each of the three frames enters the history once per column of zoom, 3 * 4 = 12.
  EXPECT_EQ(client->history.size(), 12u);
  EXPECT_EQ(server->gui_frames.size(), 0);
  // Columns W - 12 .. W - 1 are drawn, the rest is still black.
  for (int x : {cw - 12, cw - 8, cw - 4, cw - 1}) EXPECT_LT(window->canvas->count_in_column(x, 0), window->canvas->get_h()) << x;
  EXPECT_EQ(window->canvas->count_in_column(cw - 13, 0), window->canvas->get_h());
  // The title shows that update_gui held the window lock while it drew.
  EXPECT_STREQ(window->get_last_lock_title(), "Spectrogram::update_gui");
}

TEST_F(SpectrogramWindowHost, VerticalKeepsTheHistorySize) {
  open();
  queue(5);
  client->update_gui();
  // Five frames against the default history of 4, so the oldest is gone.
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
  // The press itself sends one change, whether or not there is a frame to read.
  EXPECT_EQ(server->configure_changes, 1);
  window->canvas->user_release(10, 10);

  // Eight steps are more than the range has. The size starts at 65536, so each step up stays
  // there; going down, six steps reach 1024 and the last two must hold it.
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
  // The mode switch leaves the received frames alone; only the picture and the probe are reset.
  EXPECT_EQ(client->history.size(), 2u);
  const int changes = server->configure_changes;
  // Choosing the mode already set must not send another change.
  window->mode->user_select("Horizontal");
  EXPECT_EQ(server->configure_changes, changes);

  window->resize_event(window->get_w(), window->get_h() + 100);
  // The same sum as in create_objects, with 30 for three margins of 10, so the controls keep their
  // room below the canvas after a resize.
  EXPECT_EQ(window->canvas->get_h(), window->get_h() - 2 * KT_Pot::calculate_h() - 30);
  EXPECT_TRUE(client->history.empty());
  EXPECT_EQ(client->h, window->get_h());
}

// A frame whose display is the same level everywhere: every bin alike and
// the peak at that level.
std::unique_ptr<SpectrogramFrame> flat_frame(double db) {
  auto frame = std::make_unique<SpectrogramFrame>(513);
  frame->window_size = 1024;
  frame->data[0] = (float)DB::fromdb(db);
  // Starts at 1 because slot 0 holds the peak. With all bins equal, each display value comes out
  // at the peak's level, which fills a whole column with one colour.
  for (int i = 1; i < 513; i++) frame->data[i] = 1;
  return frame;
}

// The values sit on and beside the borders of the colour ranges. At -19.99 the hue is 239.88,
// whose trace of green is about half a step of 255 and still comes out as 0. NaN compares false
// with every bound and so has to end as black.
TEST(SpectrogramColours, LevelsOfThePicture) {
  struct Case {
    float db;
    int colour;
  } cases[] = {
      {-20.0f, 0xffffff},   // the top of the grey ramp
      {-19.99f, 0x0000ff},  // just above it: blue
      {-10.0f, 0x00ff00},   // half way: hue 120
      {0.0f, 0xff0000},     {25.0f, 0xff0000},
      {-58.0f, 0x7f7f7f},   // (38 / 76) of full grey, truncated
      {-96.0f, 0x000000},   {-200.0f, 0x000000},
      {NAN, 0x000000},
  };
  for (const auto& c : cases) EXPECT_EQ(Spectrogram::level_color(c.db), c.colour) << c.db;
}

class SpectrogramPicture : public SpectrogramWindowHost {
 protected:
  void queue_levels(std::initializer_list<double> levels) {
    for (double db : levels) client->add_gui_frame(flat_frame(db).release());
  }
  // Where each frame of a batch of n lands with zoom z on a canvas W wide:
  // frame j (1 .. n) from W - (n - j + 1) z over z + 1 columns, a later
  // frame drawn over an earlier one; -1 for a column none reaches.
  static int frame_at(int column, int n, int z, int W) {
    int found = -1;
    for (int j = 1; j <= n; j++) {
      const int x = W - (n - j + 1) * z;
      // Both ends count, giving z + 1 columns. With W 100, n 3 and z 4, frame 2 covers 92 to 96
      // and frame 3 covers 96 to 100; column 96 goes to frame 3, as the loop keeps the last match.
      if (column >= x && column <= x + z) found = j;
    }
    return found;
  }
};

TEST_F(SpectrogramPicture, HorizontalColumnsAndScroll) {
  host.set_default_keyframe(keyframe("MODE=\"1\" XZOOM=\"4\"").c_str());
  open();
  KT_SubWindow* canvas = window->canvas;
  const int W = canvas->get_w(), H = canvas->get_h();
  queue_levels({0});
  client->update_gui();
  // One frame at zoom 4 fills four entries; the three of the next batch add twelve and scroll the
  // first from W - 4 to W - 16.
  ASSERT_EQ(client->history.size(), 4u);
  queue_levels({-10, -58, 0});
  client->update_gui();
  ASSERT_EQ(client->history.size(), 16u);
  // Every entry is a copy of its own, released once (sanitizers).
  std::set<SpectrogramFrame*> distinct(client->history.begin(), client->history.end());
  EXPECT_EQ(distinct.size(), 16u);
  // First and last column of each frame's strip. A strip's extra column is covered by the next
  // frame, so W - 9 still has the second colour and W - 8 already the third.
  struct Column {
    int x, colour;
  } columns[] = {
      {W - 17, 0x000000},
      {W - 16, 0xff0000}, {W - 13, 0xff0000},  // the first frame, scrolled 12 to the left
      {W - 12, 0x00ff00}, {W - 9, 0x00ff00},
      {W - 8, 0x7f7f7f},  {W - 5, 0x7f7f7f},
      {W - 4, 0xff0000},  {W - 1, 0xff0000},
  };
  for (const auto& c : columns) EXPECT_EQ(canvas->count_in_column(c.x, c.colour), H) << c.x;
}

TEST_F(SpectrogramPicture, BatchWiderThanTheCanvasDrawsWhatFits) {
  host.set_default_keyframe(keyframe("MODE=\"1\" XZOOM=\"256\"").c_str());
  open();
  KT_SubWindow* canvas = window->canvas;
  const int W = canvas->get_w(), H = canvas->get_h();
  // Makes sure that the batch of 768 columns really is wider than the canvas, or the test would
  // prove nothing.
  ASSERT_LT(W, 3 * 256);
  queue_levels({-10, -58, 0});
  client->update_gui();
  // The history is held to one entry per canvas column.
  EXPECT_EQ(client->history.size(), (size_t)W);
  // Indexed by the frame number from frame_at, which starts at 1; the first entry only fills place
  // 0.
  const int colours[] = {0, 0x00ff00, 0x7f7f7f, 0xff0000};
  for (int x = 0; x < W; x += 7) {
    const int j = frame_at(x, 3, 256, W);
    ASSERT_GE(j, 1) << x;
    EXPECT_EQ(canvas->count_in_column(x, colours[j]), H) << x;
  }
}

TEST_F(SpectrogramPicture, VerticalCurvesOfTheHistory) {
  open();  // history 4
  KT_SubWindow* canvas = window->canvas;
  const int W = canvas->get_w(), H = canvas->get_h();
  queue_levels({-80, -60, -40, -20, -10});
  client->update_gui();
  ASSERT_EQ(client->history.size(), 4u);
  // The vertical scale, from -96 at the bottom to 0 at the top. With H 400, -48 dB gives 48 / 96 *
  // 400 = 200 and so row 199.
  auto row_of = [&](double v) { return (H - 1) - (int)((v + 96) / 96 * H); };
  const int x = W / 2;
  EXPECT_EQ(canvas->get_pixel(x, row_of(-80)), 0);  // dropped
  struct Curve {
    double db;
    int colour;
  } curves[] = {{-60, 0x202020}, {-40, 0x404040}, {-20, 0x606060}, {-10, 0xffffff}};
  for (const auto& c : curves) {
    // The level as the history holds it (the display conversion's float).
    int index = (int)(&c - curves);
    // Uses the same index as the probe, W - x. The stored float is read because the truncation in
    // row_of could put the rounded decimal value one row off.
    const int y = row_of(client->history[index]->data[W - x]);
    EXPECT_EQ(canvas->get_pixel(x, y), c.colour) << c.db;
    // Only the newest curve is 2 px wide.
    EXPECT_EQ(canvas->get_pixel(x, y + 1), c.colour == 0xffffff ? 0xffffff : 0) << c.db;
  }
  // A mode switch clears the picture and the probe but keeps the history.
  canvas->user_press(x, 10);
  canvas->user_release(x, 10);
  window->mode->user_select("Horizontal");
  EXPECT_EQ(window->probe_x, -1);
  EXPECT_EQ(window->probe_y, -1);
  EXPECT_EQ(client->history.size(), 4u);
  for (int cx = 0; cx < W; cx += 5) EXPECT_EQ(canvas->count_in_column(cx, 0), H) << cx;
}

// At the default zoom of 1 each frame is one entry. For x = W - 1 the entry is 3 - 1 - 1 = 1, the
// -20 frame; W - 2 gives entry 0, and columns further left are held to it.
TEST_F(SpectrogramPicture, HorizontalProbeReadsItsColumn) {
  host.set_default_keyframe(keyframe("MODE=\"1\"").c_str());
  open();
  KT_SubWindow* canvas = window->canvas;
  const int W = canvas->get_w(), H = canvas->get_h();
  queue_levels({-30, -20, -10});
  client->update_gui();
  // Column x is the entry W - x from the newest; past the oldest, the oldest.
  struct Case {
    int x, y;
    const char* amplitude;
  } cases[] = {
      {W - 1, H / 2, "Amplitude: -20.00 dB"},
      {W - 2, 10, "Amplitude: -30.00 dB"},
      {W - 3, H - 1, "Amplitude: -30.00 dB"},
      {0, 0, "Amplitude: -30.00 dB"},
  };
  for (const auto& c : cases) {
    canvas->user_press(c.x, c.y);
    canvas->user_release(c.x, c.y);
    EXPECT_STREQ(window->amplitude_title->get_text(), c.amplitude) << c.x;
    char freq[64];
    // Rebuilds the readout with the window's integer division: y 0 is the full 1024 steps, the
    // bottom row only 1024 / H.
    snprintf(freq, sizeof(freq), "Freq: %d Hz", Freq::tofreq((H - c.y) * 1024 / H));
    EXPECT_STREQ(window->freq_title->get_text(), freq) << c.y;
  }
}

TEST_F(SpectrogramPicture, HostileLevelStaysOnTheCanvas) {
  // A level of 1e30 dB overflows to an infinite gain, so the display values are infinite too and
  // must be limited before they become row numbers.
  host.set_default_keyframe(keyframe("LEVEL=\"1e30\" WINDOW_SIZE=\"1024\"").c_str());
  open();
  run(0, 2048);  // two windows of the sine, at an infinite gain
  client->update_gui();
  ASSERT_EQ(client->history.size(), 2u);
  // Infinitely loud: the newest curve reaches the top row, and nothing is
  // drawn outside the canvas (sanitizers).
  int top = 0;
  for (int x = 0; x < window->canvas->get_w(); x++) top += window->canvas->get_pixel(x, 0) == 0xffffff;
  EXPECT_GT(top, 0);
}

TEST_F(SpectrogramPicture, ProbeBeforeFramesAndResize) {
  open();
  window->canvas->user_press(30, 40);
  EXPECT_STREQ(window->freq_title->get_text(), "Freq: 0 Hz");
  EXPECT_STREQ(window->amplitude_title->get_text(), "Amplitude: 0 dB");
  // The probe is stored and drawn even without a frame; only the readouts wait for one.
  EXPECT_EQ(window->probe_x, 30);
  EXPECT_EQ(server->configure_changes, 1);
  window->canvas->user_release(30, 40);

  queue_levels({-10, -20});
  client->update_gui();
  ASSERT_FALSE(client->history.empty());
  std::vector<std::pair<KT_WindowBase*, int>> controls;
  for (KT_WindowBase* child : window->get_children())
    if (child != window->canvas) controls.push_back({child, child->get_y()});
  // create_objects puts seven controls and seven titles beside the canvas. The check keeps the
  // loop at the end from passing on an empty list.
  ASSERT_GE(controls.size(), 13u);
  const int old_canvas_h = window->canvas->get_h();
  // The canvas alone takes up the extra height, so every other child must move down by exactly
  // 100.
  window->user_resize(window->get_w() + 40, window->get_h() + 100);
  EXPECT_EQ(window->canvas->get_h(), old_canvas_h + 100);
  EXPECT_EQ(window->canvas->get_w(), window->get_w());
  EXPECT_TRUE(client->history.empty());
  EXPECT_EQ(window->probe_x, -1);
  EXPECT_EQ(window->probe_y, -1);
  for (const auto& c : controls) EXPECT_EQ(c.first->get_y(), c.second + 100) << c.first->kind();
  EXPECT_EQ(client->w, window->get_w());
  EXPECT_EQ(client->h, window->get_h());
}

}  // namespace
