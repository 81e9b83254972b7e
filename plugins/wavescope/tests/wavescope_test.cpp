/*
 * Drives the scope plug-in through a test host and checks both halves of its work: cutting audio
 * into windows, and showing those windows. One fixture feeds sample buffers in and decodes the
 * message that each buffer sends, a 16-byte header followed by floats. The derived fixture opens
 * the window and hands it messages built by hand, so the display is tested without the audio side.
 * Time there is a plain counter which the tests advance, so the pacing gives the same result on
 * each run. State carries over from call to call within a test, so the order of the deliver,
 * update and stop calls is part of what is checked.
 */
#include "wavescope.h"

#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

std::string keyframe(const std::string& attributes) { return "<WAVESCOPE " + attributes + "/>"; }

// One message taken apart. The floats run window by window, with the whole of channel 0 before
// channel 1; bytes keeps the raw length, so a test can also check that nothing trails the data.
struct Message {
  WaveScopeHeader header;
  std::vector<float> floats;
  size_t bytes;
};

class WaveScopeHost : public ::testing::Test {
 protected:
  void SetUp() override {
    client = static_cast<WaveScope*>(host.create(new_plugin));
    server = host.get_server();
    // At 1000 Hz one sample lasts one millisecond, so sample counts and times can be compared
    // directly.
    server->project.sample_rate = 1000;
  }
  void set_tracks(const std::vector<std::vector<double>>& tracks) {
    // Cleared first, so that going from two tracks to one leaves no old channel 1 behind.
    server->audio.clear();
    for (size_t c = 0; c < tracks.size(); c++) server->audio.set_channel((int)c, tracks[c]);
  }
  // Runs a buffer over `channels` tracks; returns the message it sent.
  Message run(int64 position, int64 size, int channels = 2) {
    std::vector<std::unique_ptr<Samples>> owned;
    // Plain pointers into owned, which has to outlive the process_audio call.
    std::vector<Samples*> buffers;
    for (int c = 0; c < channels; c++) {
      owned.push_back(std::make_unique<Samples>(size));
      buffers.push_back(owned.back().get());
    }
    // Earlier records are dropped so that the count below covers this buffer alone; a buffer that
    // completes no window must still send one message.
    server->render_gui_records.clear();
    EXPECT_EQ(server->process_audio(buffers.data(), channels, size, position), 0);
    EXPECT_EQ(server->render_gui_records.size(), 1u);
    const auto& r = server->render_gui_records.back();
    Message m;
    m.bytes = r.size();
    memcpy(&m.header, r.data(), sizeof(m.header));
    m.floats.assign((const float*)(r.data() + 16), (const float*)(r.data() + r.size()));
    return m;
  }

  TestHost host;
  WaveScope* client = nullptr;
  PluginServer* server = nullptr;
};

// Each value tells its sample's position, so the first float of a window shows where it was cut:
// with scale 0.5, a 5 means sample 10.
std::vector<double> ramp(int n, double scale) {
  std::vector<double> v(n);
  for (int i = 0; i < n; i++) v[i] = i * scale;
  return v;
}

TEST_F(WaveScopeHost, MessageLayout) {
  host.set_default_keyframe(keyframe("WINDOW_SIZE=\"4\" MODE=\"1\"").c_str());
  set_tracks({ramp(100, 1), ramp(100, -1)});
  Message m = run(0, 3);
  // Three samples do not fill a window of 4, so only the header is sent and the samples wait.
  EXPECT_EQ(m.header.frames, 0);
  EXPECT_EQ(m.bytes, 16u);
  m = run(3, 7);
  EXPECT_EQ(m.header.window_size, 4);
  // The 3 waiting samples and 7 new ones make 10: two windows of 4, with 2 left over. Each window
  // takes 8 bytes per sample, one float for each of two channels, hence 16 + 64 bytes.
  EXPECT_EQ(m.header.frames, 2);
  EXPECT_EQ(m.header.sample_rate, 1000);
  EXPECT_EQ(m.header.channels, 2);
  EXPECT_EQ(m.bytes, 16u + 8 * 4 * 2);
  EXPECT_EQ(m.floats, (std::vector<float>{0, 1, 2, 3, -0.f, -1, -2, -3, 4, 5, 6, 7, -4, -5, -6, -7}));
  EXPECT_EQ(client->accum_fill, 2);
  // Mono: channel 1 repeats channel 0.
  set_tracks({ramp(100, 0.5)});
  // Drops the 2 samples still waiting. Position 10 follows on from the last buffer, so otherwise
  // they would open the next window in place of sample 10.
  client->render_stop();
  m = run(10, 4, 1);
  EXPECT_EQ(m.header.channels, 1);
  ASSERT_EQ(m.header.frames, 1);
  EXPECT_EQ(m.floats, (std::vector<float>{5, 5.5, 6, 6.5, 5, 5.5, 6, 6.5}));
}

TEST_F(WaveScopeHost, TriggersCutAtCrossingsOrGiveUp) {
  // Rising through 0.5 at sample 5 (and again at 15); sample 0 is above.
  std::vector<double> signal(40, 0.0);
  // High from the very first sample: with no lower sample before it, this is not a crossing and
  // must not trigger.
  signal[0] = 1;
  for (int i = 5; i < 10; i++) signal[i] = 1;
  for (int i = 15; i < 20; i++) signal[i] = 1;
  set_tracks({signal, signal});
  host.set_default_keyframe(keyframe("WINDOW_SIZE=\"4\" MODE=\"2\" TRIGGER_LEVEL=\"0.5\"").c_str());
  Message m = run(0, 12);
  ASSERT_EQ(m.header.frames, 1);
  EXPECT_EQ(std::vector<float>(m.floats.begin(), m.floats.begin() + 4), (std::vector<float>{1, 1, 1, 1}));
  // After the window (5..8) the rest, 9..11, waits.
  EXPECT_EQ(client->accum_fill, 3);
  // A constant signal never triggers; the wait stays one window long.
  set_tracks({std::vector<double>(100, 0.2)});
  client->render_stop();
  for (int i = 0; i < 5; i++) {
    // Ten samples arrive each time but only the last window's worth is kept, so a signal that
    // never crosses the level cannot make the store grow.
    m = run(i * 10, 10, 1);
    EXPECT_EQ(m.header.frames, 0);
    EXPECT_EQ(client->accum_fill, 4);
  }
  // Falling through 0.5.
  host.set_default_keyframe(keyframe("WINDOW_SIZE=\"4\" MODE=\"3\" TRIGGER_LEVEL=\"0.5\"").c_str());
  set_tracks({signal});
  client->render_stop();
  m = run(0, 16, 1);
  // Not an exact count, because the signal falls again at sample 10, within the same buffer.
  ASSERT_GE(m.header.frames, 1);
  EXPECT_EQ(m.floats[0], 0.0f);  // window starts at sample 1, just below the level
}

TEST_F(WaveScopeHost, WindowSizeChangeStartsAfresh) {
  set_tracks({ramp(100, 1)});
  host.set_default_keyframe(keyframe("WINDOW_SIZE=\"8\" MODE=\"1\"").c_str());
  run(0, 5, 1);
  host.set_default_keyframe(keyframe("WINDOW_SIZE=\"4\" MODE=\"1\"").c_str());
  // The 5 samples gathered for the old size are thrown away. Had they been kept, 9 samples would
  // give two windows of 4, the first starting at 0 instead of 5.
  Message m = run(5, 4, 1);
  ASSERT_EQ(m.header.frames, 1);
  EXPECT_EQ(m.floats[0], 5.0f);
  // Values a window cannot use are limited; the history size with a later
  // keyframe is at most 31.
  host.set_default_keyframe(keyframe("WINDOW_SIZE=\"0\" HISTORY_SIZE=\"32\"").c_str());
  client->load_configuration();
  EXPECT_EQ(client->config.window_size, 1);
  EXPECT_EQ(client->config.history_size, 32);
  host.add_keyframe(100, keyframe("HISTORY_SIZE=\"2\"").c_str());
  client->load_configuration();
  EXPECT_EQ(client->config.history_size, 31);
  // Without a later keyframe the text is still held to what the knob offers.
  host.get_server()->clear_keyframes();
  for (auto [text, expected] : {std::pair{"0", 1}, {"-5", 1}, {"1000000000", 32}}) {
    host.set_default_keyframe(keyframe(std::string("HISTORY_SIZE=\"") + text + "\"").c_str());
    client->load_configuration();
    EXPECT_EQ(client->config.history_size, expected) << text;
  }
}

// Adds the open window and a hand-driven clock. Tests call deliver to queue windows, move now if
// time should pass, then call update_gui to have them shown.
class WaveScopeDisplay : public WaveScopeHost {
 protected:
  void open() {
    window = static_cast<WaveScopeWindow*>(host.open_window());
    ASSERT_NE(window, nullptr);
    // The timer reads now through this function at each call, so adding to now is all it takes to
    // let time pass.
    client->pace_timer->set_clock([this] { return now; });
  }
  // A message of F windows of W samples at 1000 Hz.
  void deliver(int W, int F, float value = 0.5f) {
    // F may be 0: the message is then a bare header, which the tests use to make the windows sent
    // before it due without adding any.
    std::vector<unsigned char> m(16 + 8 * W * F);
    WaveScopeHeader h{W, F, 1000, 2};
    memcpy(m.data(), &h, 16);
    float* f = (float*)(m.data() + 16);
    for (int i = 0; i < 2 * W * F; i++) f[i] = value;
    client->render_gui(m.data(), (int)m.size());
  }
  int64 now = 0;
  WaveScopeWindow* window = nullptr;
};

TEST_F(WaveScopeDisplay, FramesAreReleasedAtThePaceOfTheAudio) {
  open();
  deliver(100, 3);  // 100 ms of audio each
  client->update_gui();
  // Nothing has followed this message and no time has passed, so its three windows stay queued and
  // no frame is current.
  EXPECT_EQ(client->pending.size(), 3u);
  EXPECT_EQ(client->current_frame, nullptr);
  // A further message makes the waiting ones due.
  deliver(100, 1);
  client->update_gui();
  EXPECT_EQ(client->history.size(), 3u);
  EXPECT_EQ(client->pending.size(), 1u);
  // Then one window per window of elapsed time, the remainder kept.
  now += 150;
  client->update_gui();
  // 150 ms pays for one window of 100 ms; the other 50 stay on the timer and count towards the
  // next window.
  EXPECT_EQ(client->pending.size(), 0u);
  EXPECT_EQ(client->history.size(), 4u);
  EXPECT_EQ(client->pace_timer->get_difference(), 50);
  EXPECT_EQ(client->current_frame, client->history.back());
  EXPECT_STREQ(window->get_last_lock_title(), "WaveScope::update_gui");
}

TEST_F(WaveScopeDisplay, HistoryAndPendingAreBounded) {
  host.set_default_keyframe(keyframe("HISTORY_SIZE=\"1\"").c_str());
  open();
  deliver(10, 1100);
  deliver(10, 0);
  now += 10;  // one window of time: one more than the due ones
  client->update_gui();
  // All 1100 due frames were shown at once; the next update trims them.
  EXPECT_EQ(client->history.size(), 1100u);
  deliver(10, 1100);
  deliver(10, 0);
  client->update_gui();
  EXPECT_EQ(client->pending.size(), 0u);
  deliver(10, 1100);
  client->update_gui();
  // No later message has made these due, so the limit on waiting windows applies: of 1100, 1024
  // still wait.
  EXPECT_EQ(client->pending.size(), 1024u);
  // A message that is shorter than its header claims is refused.
  const size_t before = client->pending.size();
  // Room for one sample of both channels, while the header claims 5 windows of 100 samples, which
  // would need 16 + 4000 bytes.
  std::vector<unsigned char> m(16 + 8);
  WaveScopeHeader h{100, 5, 1000, 2};
  memcpy(m.data(), &h, 16);
  client->render_gui(m.data(), (int)m.size());
  EXPECT_EQ(client->pending.size(), before);
}

TEST_F(WaveScopeDisplay, NewestFrameIsWhiteAndTheProbeReadsIt) {
  host.set_default_keyframe(keyframe("HISTORY_SIZE=\"1\" MODE=\"1\"").c_str());
  open();
  deliver(4, 2, 0.25f);
  deliver(4, 0);
  client->update_gui();
  // Both were due in the same update, so both are kept despite a history size of 1; the next
  // update trims down to the newest.
  EXPECT_EQ(client->history.size(), 2u);
  deliver(4, 1, 0.25f);
  deliver(4, 0);
  client->update_gui();
  EXPECT_EQ(client->history.size(), 1u);
  int white = 0;
  for (int x = 0; x < window->canvas->get_w(); x++) white += window->canvas->count_in_column(x, 0xffffff);
  EXPECT_GT(white, 0);
  window->canvas->user_press(window->canvas->get_w() - 1, 3);
  // The canvas width spans the 4 samples of the window, so its last column falls on sample 3. The
  // level comes from the newest frame, not from the height of the press.
  EXPECT_STREQ(window->sample_title->get_text(), "Sample: 3");
  EXPECT_STREQ(window->level0_title->get_text(), "Level 0: 0.25");
  EXPECT_EQ(server->configure_changes, 1);
}

TEST_F(WaveScopeDisplay, ControlsOfTheWindow) {
  host.set_default_keyframe(keyframe("WINDOW_SIZE=\"48\"").c_str());
  open();
  // XY mode: the canvas centre reads 0, 0.
  window->canvas->user_press(window->canvas->get_w() / 2, window->canvas->get_h() / 2);
  EXPECT_STREQ(window->level0_title->get_text(), "Level 0: 0.00");
  EXPECT_STREQ(window->level1_title->get_text(), "Level 1: 0.00");
  window->canvas->user_release(0, 0);
  window->window_size_tumbler->user_up();
  EXPECT_EQ(client->config.window_size, 96);
  // Written straight to the configuration: the tumbler steps from there, not from the text shown.
  // Up doubles, 48 to 96; down halves, but 24 is below the smallest size and becomes 32.
  client->config.window_size = 48;
  window->window_size_tumbler->user_down();
  EXPECT_EQ(client->config.window_size, 32);
  window->window_size_tumbler->user_down();
  EXPECT_EQ(client->config.window_size, 32);
  client->config.window_size = 262144;
  window->window_size_tumbler->user_up();
  EXPECT_EQ(client->config.window_size, 262144);
  EXPECT_STREQ(window->window_size->get_text(), "262144");

  const int changes = server->configure_changes;
  window->mode->user_select("XY Mode");
  // XY is already the mode, so choosing it again must not report a change.
  EXPECT_EQ(server->configure_changes, changes);
  window->mode->user_select("Rising Trigger");
  EXPECT_EQ(client->config.mode, 2);
  // Changing the mode drops the probe set by the press above; -1 means there is none.
  EXPECT_EQ(window->probe_x, -1);
  // The trigger line moves without a trace.
  const int Hc = window->canvas->get_h();
  window->trigger_level->user_turn(0.5f);
  // Full scale is half the canvas height, so level 0.5 lies a quarter of the height above the
  // centre.
  const int row = Hc / 2 - Hc / 4;
  EXPECT_EQ(window->canvas->get_pixel(3, row), 0xff0000);
  window->trigger_level->user_turn(-0.5f);
  EXPECT_EQ(window->canvas->get_pixel(3, row), 0);

  const int old_h = window->canvas->get_h();
  window->resize_event(window->get_w(), window->get_h() + 100);
  EXPECT_EQ(window->canvas->get_h(), old_h + 100);
}

TEST_F(WaveScopeDisplay, ProbeReadsTheXYSquare) {
  open();  // XY mode
  KT_SubWindow* canvas = window->canvas;
  const int Wc = canvas->get_w(), Hc = canvas->get_h();
  // Levels are the distance from the centre over half the canvas size, with y pointing up. At a
  // width of 640 the last column gives 319 / 320, so +1 is never quite reached on the right, while
  // column 0 gives exactly -1.
  struct Case {
    int x, y;
    float level0, level1;
  } cases[] = {
      {Wc / 2, Hc / 2, 0.0f, 0.0f},
      {Wc - 1, Hc / 2, (float)(Wc - 1 - Wc / 2) / (float)(Wc / 2), 0.0f},
      {0, 0, -1.0f, 1.0f},
  };
  for (const auto& c : cases) {
    canvas->user_press(c.x, c.y);
    canvas->user_release(c.x, c.y);
    EXPECT_EQ(window->probe_sample, 0) << c.x;
    EXPECT_FLOAT_EQ(window->probe_level0, c.level0) << c.x;
    EXPECT_FLOAT_EQ(window->probe_level1, c.level1) << c.x;
  }
  // The right edge reads just below full scale.
  canvas->user_press(Wc - 1, 0);
  EXPECT_LT(window->probe_level0, 1.0f);
  EXPECT_GT(window->probe_level0, 0.99f);
}

TEST_F(WaveScopeDisplay, TriggerLineGivesItsOldRowBack) {
  host.set_default_keyframe(keyframe("MODE=\"2\" TRIGGER_LEVEL=\"0\"").c_str());
  open();
  KT_SubWindow* canvas = window->canvas;
  const int Hc = canvas->get_h(), centre = Hc / 2;
  // At level 0 the red trigger line lies over the green centre line.
  EXPECT_EQ(canvas->get_pixel(5, centre), 0x00ff00 ^ 0xff0000);
  struct Step {
    float level;
    int row;
  } steps[] = {{0.5f, (int)std::floor(centre - Hc * 0.25)},
               {-0.5f, (int)std::floor(centre + Hc * 0.25)},
               {1.0f, 0}};
  int previous = centre;
  for (const auto& step : steps) {
    window->trigger_level->user_turn(step.level);
    EXPECT_EQ(canvas->get_pixel(5, step.row), 0xff0000) << step.level;
    // Only the first step leaves the centre row, where green must come back; the rows left later
    // were black.
    EXPECT_EQ(canvas->get_pixel(5, previous), previous == centre ? 0x00ff00 : 0) << step.level;
    previous = step.row;
  }
}

TEST_F(WaveScopeDisplay, ResizeKeepsTheControlsAtTheBottom) {
  open();
  deliver(100, 3);
  client->update_gui();
  ASSERT_EQ(client->pending.size(), 3u);
  // Distances from the bottom edge, taken before the resize, for each child but the canvas; they
  // must be the same afterwards.
  std::vector<std::pair<KT_WindowBase*, int>> below;
  for (KT_WindowBase* child : window->get_children())
    if (child != window->canvas) below.push_back({child, window->get_h() - child->get_y()});
  ASSERT_GE(below.size(), 12u);
  const int old_h = window->canvas->get_h();
  window->user_resize(window->get_w() + 20, window->get_h() + 100);
  EXPECT_EQ(window->canvas->get_h(), old_h + 100);
  EXPECT_EQ(window->canvas->get_w(), window->get_w());
  for (const auto& b : below) EXPECT_EQ(window->get_h() - b.first->get_y(), b.second) << b.first->kind();
  // The resize discards the windows still waiting; the check above made sure that there were three
  // to discard.
  EXPECT_TRUE(client->pending.empty());
  EXPECT_EQ(client->h, window->get_h());
  // The overlay is drawn again on the new canvas.
  EXPECT_EQ(window->canvas->get_pixel(3, window->canvas->get_h() / 2), 0x00ff00);
}

TEST_F(WaveScopeDisplay, RefreshShowsSizesOnly) {
  open();
  host.set_default_keyframe(
      keyframe("WINDOW_SIZE=\"1024\" HISTORY_SIZE=\"7\" MODE=\"1\" TRIGGER_LEVEL=\"0.5\"").c_str());
  client->update_gui();
  EXPECT_STREQ(window->window_size->get_text(), "1024");
  EXPECT_EQ(window->history_size->get_value(), 7);
  // The mode menu and the trigger knob keep what they showed.
  EXPECT_STREQ(window->mode->get_text(), "XY Mode");
  EXPECT_EQ(window->trigger_level->get_value(), 0.0f);
}

TEST_F(WaveScopeDisplay, CanvasUsesOnlyEventsItActsOn) {
  open();
  KT_SubWindow* canvas = window->canvas;
  const int Wc = canvas->get_w();
  // Without a press neither a release nor motion does anything.
  EXPECT_EQ(canvas->user_release(10, 10), 0);
  EXPECT_EQ(canvas->user_motion(10, 10), 0);
  // A press outside the canvas is not the canvas's.
  EXPECT_EQ(canvas->user_press(Wc + 5, 10), 0);
  EXPECT_EQ(window->probe_x, -1);
  EXPECT_EQ(server->configure_changes, 0);
  // Press, drag (held inside the canvas) and release.
  EXPECT_EQ(canvas->user_press(10, 10), 1);
  EXPECT_EQ(server->configure_changes, 1);
  EXPECT_EQ(canvas->user_motion(Wc + 50, 20), 1);
  // The drag goes on outside the canvas, with the position held to the last column.
  EXPECT_EQ(window->probe_x, Wc - 1);
  EXPECT_EQ(canvas->user_release(Wc + 50, 20), 1);
  // The first release ended the drag, so a second one, and the motion after it, are ignored and
  // the probe stays where it was.
  EXPECT_EQ(canvas->user_release(Wc + 50, 20), 0);
  EXPECT_EQ(canvas->user_motion(30, 20), 0);
  EXPECT_EQ(window->probe_x, Wc - 1);
}

}  // namespace
