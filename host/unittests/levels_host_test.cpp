// What the host gives the levels windows: quantising, the video direction, the
// defaults read, marker toggles with their pointer events, window
// deactivation, resizing and keys, the theme's level images, and the
// delivery of send_render_gui one call at a time.
#include "pluginclient.h"
#include "pluginserver.h"
#include "testhost.h"
#include "theme.h"
#include "toolkit.h"
#include "units.h"
#include "vframe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

TEST(Units, QuantizeToTheNearestStep) {
  struct Case {
    float value, step, expected;
  };
  // The value is rounded in whole steps: 7.4 / 2 = 3.7 goes to 4 steps, so 8, and -0.0996 is 99.6
  // steps below zero, so -0.1. A step of 0 gives the value back unchanged.
  const Case cases[] = {{0.12345f, 0.001f, 0.123f}, {0.1236f, 0.001f, 0.124f}, {-0.0996f, 0.001f, -0.1f},
                        {1.1f, 0.001f, 1.1f},        {7.4f, 2.0f, 8.0f},        {3, 0, 3}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(Units::quantize(c.value, c.step), c.expected) << c.value;
  // NaN is unequal even to itself, so it needs isnan, while infinity can be compared directly.
  EXPECT_TRUE(std::isnan(Units::quantize(NAN, 0.001f)));
  EXPECT_EQ(Units::quantize(INFINITY, 0.001f), INFINITY);
}

// A toggle whose handler counts.
class CountingToggle : public KT_Toggle {
 public:
  CountingToggle(VFrame** images) : KT_Toggle(5, 7, images, 0) {}
  // Returns the running count, so the first event answers 1, which is nonzero.
  int handle_event() override { return ++events; }
  int events = 0;
};

TEST(Toggle, ImagesSizeItAndPointerEventsFlipIt) {
  VFrame** carrot = KT_Theme::get_default()->get_image_set("histogram_carrot", 0);
  // Must stop the test here, since carrot[0] is dereferenced below.
  ASSERT_NE(carrot, nullptr);
  for (const char* name : {"histogram_rgb_toggle", "histogram_toggle"})
    EXPECT_TRUE(KT_Theme::get_default()->has_image_set(name)) << name;
  KT_Window window("w", 0, 0, 200, 100);
  CountingToggle* toggle = window.add_subwindow(new CountingToggle(carrot));
  EXPECT_EQ(toggle->get_w(), carrot[0]->get_w());
  EXPECT_EQ(toggle->get_h(), carrot[0]->get_h());
  toggle->set_tooltip("tip");
  EXPECT_STREQ(toggle->get_tooltip(), "tip");

  // The third argument is the button. A press that is not taken also leaves the following release
  // without effect, so the value stays 0.
  EXPECT_EQ(toggle->user_press(2, 3, 3), 0);  // right button
  toggle->user_release(2, 3);
  EXPECT_EQ(toggle->get_value(), 0);
  EXPECT_EQ(toggle->user_press(2, 3), 1);
  // The cursor is given relative to the window: the toggle's position (5, 7) plus the press at (2,
  // 3) makes (7, 10).
  EXPECT_EQ(toggle->get_window_cursor_x(), 7);
  EXPECT_EQ(toggle->get_window_cursor_y(), 10);
  toggle->user_motion(4, 4);
  // A release inside flips the value and calls the handler once, although the pointer moved after
  // the press.
  EXPECT_EQ(toggle->user_release(4, 4), 1);
  EXPECT_EQ(toggle->get_value(), 1);
  EXPECT_EQ(toggle->events, 1);
  // Released outside: nothing.
  toggle->user_press(2, 3);
  EXPECT_EQ(toggle->user_release(100, 3), 0);
  // Still 1 from the first click; a flip on the press alone would have left 0.
  EXPECT_EQ(toggle->get_value(), 1);
}

class SizedWindow : public KT_Window {
 public:
  SizedWindow() : KT_Window("w", 0, 0, 300, 200) {}
  // Reads the size while handling the event, which must still be the old one, 300 x 200. It does
  // not store the new size itself, so the 350 x 260 seen afterwards is set outside this handler.
  int resize_event(int w, int h) override {
    seen_old = {get_w(), get_h()};
    seen_new = {w, h};
    return 1;
  }
  std::pair<int, int> seen_old, seen_new;
};

TEST(Window, ResizeKeysHelpAndDeactivate) {
  SizedWindow window;
  EXPECT_EQ(window.user_resize(350, 260), 1);
  EXPECT_EQ(window.seen_old, (std::pair<int, int>{300, 200}));
  EXPECT_EQ(window.seen_new, (std::pair<int, int>{350, 260}));
  EXPECT_EQ(window.get_w(), 350);
  EXPECT_EQ(window.get_h(), 260);

  EXPECT_EQ((int)KT_KEY_UP, 256);
  EXPECT_EQ((int)KT_KEY_DOWN, 257);
  EXPECT_EQ((int)KT_KEY_LEFT, 258);
  EXPECT_EQ((int)KT_KEY_RIGHT, 259);
  EXPECT_EQ(window.user_key(KT_KEY_UP), 0);
  EXPECT_EQ(window.user_key(KT_KEY_HELP), 1);
  // Both keys count as a help check, but only KT_KEY_HELP shows anything.
  EXPECT_EQ(window.get_context_help_checks(), 2);
  EXPECT_EQ(window.get_context_help_shown(), 1);
  window.deactivate();
  EXPECT_EQ(window.get_deactivations(), 1);
}

// A client that records how many render_gui calls run at once and on which
// instance.
class RecordingClient : public PluginVClient {
 public:
  explicit RecordingClient(PluginServer* server) : PluginVClient(server) {}
  PluginClientWindow* new_window() override { return new PluginClientWindow(this, 10, 10, 10, 10, 0); }
  void render_gui(void* data) override {
    const int now = ++running;
    int seen = most.load();
    // Raises most to the highest count seen. A failed exchange reloads seen with the current
    // value, so the loop ends once another thread has stored at least as much.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Holds the call open long enough for a second one to overlap it and show up in most.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    senders.push_back(data);  // one call at a time: no lock needed
    // Lowered last, so that the unlocked push_back lies inside the counted span.
    --running;
  }
  void read_data(KeyFrame*) override { defaults_seen.push_back(is_defaults()); }
  std::atomic<int> running{0}, most{0};
  std::vector<void*> senders;
  std::vector<int> defaults_seen;
};

PluginClient* new_recording(PluginServer* server) { return new RecordingClient(server); }

TEST(RenderGui, DeliveredToTheWindowInstanceOneAtATime) {
  TestHost host;
  auto* render = host.create(new_recording);
  auto* gui = static_cast<RecordingClient*>(host.create_gui_client(new_recording));
  ASSERT_NE(host.open_window(), nullptr);
  std::vector<std::thread> senders;
  // Only the addresses are used, as a distinct pointer for each sender; the values are never read.
  int tokens[4];
  // Each thread copies i, because the loop goes on changing it while the threads run.
  for (int i = 0; i < 4; i++)
    senders.emplace_back([&, i] {
      for (int k = 0; k < 20; k++) render->send_render_gui(&tokens[i]);
    });
  // Joined before the counts are read, so no sender is still running: 4 threads of 20 calls must
  // have left 80 entries.
  for (auto& t : senders) t.join();
  EXPECT_EQ(gui->senders.size(), 80u);
  EXPECT_EQ(gui->most.load(), 1);
  // The sending instance draws nothing itself; the calls go to the instance with the window.
  EXPECT_EQ(static_cast<RecordingClient*>(render)->senders.size(), 0u);
}

TEST(Client, VideoDirectionAndDefaults) {
  TestHost host;
  auto* client = static_cast<RecordingClient*>(host.create(new_recording));
  EXPECT_EQ(client->get_direction(), 0);
  host.set_direction(1);
  EXPECT_EQ(client->get_direction(), 1);
  host.read_defaults("<X></X>");
  KeyFrame ordinary(0, "<X></X>");
  client->read_data(&ordinary);
  // The same text is read both times, so the flag depends on how the read was started and not on
  // the content.
  EXPECT_EQ(client->defaults_seen, (std::vector<int>{1, 0}));
}

}  // namespace
