/*
 * Drives the colour buttons and the picker window without a user: simulated clicks, picks and
 * closes go in, and overridden handlers record what comes back and on which thread. A click must
 * open a picker before picks count. Each pick then runs the handler on another thread while the
 * test waits for its return value, so the recorded vectors can be read straight afterwards without
 * a lock. Pots and window borders of the toolkit are checked as well.
 */
#include "colorpicker.h"
#include "pot.h"
#include "toolkit.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Records what the picker hands to the button, and on which thread.
class RecordingButton : public ColorButton {
 public:
  RecordingButton(int use_alpha)
      : ColorButton("Pick:", 5, 6, 100, 30, 0x102030, 200, use_alpha) {}
  // Does not call the base handler, so the button's own colour and alpha must change outside this
  // method; the get_color and get_alpha checks rest on that.
  int handle_new_color(int color, int alpha) override {
    colors.push_back(color);
    alphas.push_back(alpha);
    thread = std::this_thread::get_id();
    return 1;
  }
  void handle_done_event(int result) override {
    results.push_back(result);
    done_thread = std::this_thread::get_id();
  }
  std::vector<int> colors, alphas, results;
  std::thread::id thread, done_thread;
};

}  // namespace

TEST(ColorPicker, PicksRunOnThePickersThreadAndDoneEndsIt) {
  RecordingButton button(1);
  EXPECT_EQ(button.get_h(), 30);
  EXPECT_EQ(button.get_w(), 100);
  EXPECT_FALSE(button.picker_open());
  // -1 tells that no picker is open; 0 below means the pick was delivered.
  EXPECT_EQ(button.picker_pick(1, 2), -1);

  button.user_click();
  ASSERT_TRUE(button.picker_open());
  EXPECT_STREQ(button.get_picker()->get_title(), "Pick:");
  EXPECT_EQ(button.orig_color, 0x102030);
  EXPECT_EQ(button.orig_alpha, 200);

  EXPECT_EQ(button.picker_pick(0xff8000, 64), 0);
  EXPECT_EQ(button.picker_pick(0x00ff00, 32), 0);
  ASSERT_EQ(button.colors, (std::vector<int>{0xff8000, 0x00ff00}));
  EXPECT_EQ(button.alphas, (std::vector<int>{64, 32}));
  EXPECT_NE(button.thread, std::this_thread::get_id());
  EXPECT_EQ(button.get_color(), 0x00ff00);
  EXPECT_EQ(button.get_alpha(), 32);
  EXPECT_EQ(button.get_picker()->get_color(), 0x00ff00);
  // The saved colour is what the button showed at the click.
  EXPECT_EQ(button.orig_color, 0x102030);

  // The result 1 travels through to handle_done_event, which also runs off the test's thread, and
  // the picker is closed by the time the call returns.
  EXPECT_EQ(button.picker_done(1), 0);
  EXPECT_EQ(button.results, (std::vector<int>{1}));
  EXPECT_NE(button.done_thread, std::this_thread::get_id());
  EXPECT_FALSE(button.picker_open());
  EXPECT_EQ(button.picker_pick(0, 0), -1);

  // A second click opens a new picker, saving the colour shown now.
  button.update_gui(0x445566, 10);
  button.user_click();
  EXPECT_TRUE(button.picker_open());
  EXPECT_EQ(button.orig_color, 0x445566);
  EXPECT_EQ(button.orig_alpha, 10);
  // With a picker open, update_gui must reach its window as well as the button.
  button.update_gui(0x000001, 11);
  EXPECT_EQ(button.get_picker()->get_color(), 0x000001);
  // Closing ends it without a done event.
  button.close_picker();
  EXPECT_FALSE(button.picker_open());
  // The one entry is from picker_done(1) above; a done event from closing would make it two.
  EXPECT_EQ(button.results.size(), 1u);
}

TEST(ColorPicker, WithoutAlphaThePickKeepsTheAlpha) {
  RecordingButton button(0);
  button.user_click();
  // The alpha 5 is dropped in favour of the 200 the button was built with.
  button.picker_pick(0x123456, 5);
  EXPECT_EQ(button.alphas, (std::vector<int>{200}));
  EXPECT_EQ(button.get_alpha(), 200);
  // The button's destructor ends the open picker.
}

TEST(ColorPicker, BoxButtonInAWindow) {
  KT_Window window("w", 0, 0, 200, 100);
  auto* box = window.add_subwindow(new ColorBoxButton("Inner color:", 2, 3, 100, 30, 0xff, 255, 1));
  EXPECT_EQ(kt_find_widget(&window, "ColorBoxButton"), box);
  box->user_click();
  EXPECT_TRUE(box->picker_open());
  // The window deletes the button, which ends its picker.
}

TEST(Toolkit, PotsAndBorders) {
  KT_Window window("w", 0, 0, 200, 100);
  struct Pot : KT_FPot {
    Pot() : KT_FPot(3, 4, 10.0f, -180, 180) {}
    // Returns the running count, so one turn must leave events at 1.
    int handle_event() override { return ++events; }
    int events = 0;
  };
  Pot* pot = window.add_subwindow(new Pot);
  EXPECT_EQ(pot->get_h(), KT_Pot::calculate_h());
  EXPECT_EQ(pot->get_w(), KT_Pot::calculate_w());
  // 500 lies past the upper end of -180 .. 180, so the pot stops at 180 and still reports one
  // event.
  pot->user_turn(500);
  EXPECT_EQ(pot->get_value(), 180);
  EXPECT_EQ(pot->events, 1);
  pot->update(-20);
  EXPECT_EQ(pot->get_value(), -20);
  EXPECT_EQ(pot->label(), "-20.00");

  window.draw_3d_border(8, 9, 104, 34, 1);
  ASSERT_EQ(window.get_3d_borders().size(), 1u);
  EXPECT_EQ(window.get_3d_borders()[0].w, 104);
  EXPECT_EQ(window.get_3d_borders()[0].is_down, 1);
  EXPECT_GT(KT_Slider::get_span(0, 200), 0);
}

namespace {

// A picker window that records its choices, the thread and the lock state.
class RecordingPicker : public ColorPicker {
 public:
  RecordingPicker(int do_alpha) : ColorPicker(do_alpha, "Low color") {}
  int handle_new_color(int color, int alpha) override {
    colors.push_back(color);
    alphas.push_back(alpha);
    thread = std::this_thread::get_id();
    on_own = on_picker_thread();
    // Read inside the handler, while the window exists: it shows which lock was taken last before
    // the choice was reported.
    lock_title = get_gui()->get_last_lock_title();
    return 1;
  }
  std::vector<int> colors, alphas;
  std::thread::id thread;
  int on_own = 0;
  std::string lock_title;
};

}  // namespace

TEST(ColorPicker, WindowChoicesRunOnThePickersOwnThread) {
  RecordingPicker picker(1);
  // Returns 0 and records nothing: the first real choice below still finds a size of 1.
  EXPECT_EQ(picker.user_choose(0x112233, 10), 0);  // no window yet
  picker.start_window(0x445566, 77, 0);
  ASSERT_NE(picker.get_gui(), nullptr);
  EXPECT_EQ(picker.get_gui()->get_color(), 0x445566);
  EXPECT_EQ(picker.get_gui()->get_alpha(), 77);
  EXPECT_STREQ(picker.get_title(), "Low color");

  EXPECT_EQ(picker.user_choose(0xabcdef, 99), 1);
  ASSERT_EQ(picker.colors.size(), 1u);
  EXPECT_EQ(picker.colors[0], 0xabcdef);
  EXPECT_EQ(picker.alphas[0], 99);
  EXPECT_NE(picker.thread, std::this_thread::get_id());
  EXPECT_EQ(picker.on_own, 1);
  // The same query gives 0 here and 1 inside the handler, as the answer depends on the calling
  // thread.
  EXPECT_EQ(picker.on_picker_thread(), 0);
  EXPECT_EQ(picker.lock_title, "ColorPicker::user_choose");
  EXPECT_EQ(picker.get_gui()->get_color(), 0xabcdef);

  picker.update_gui(0x010203, 4);
  EXPECT_EQ(picker.get_gui()->get_color(), 0x010203);
  EXPECT_EQ(picker.colors.size(), 1u);  // shown, not reported

  picker.close_window();
  EXPECT_EQ(picker.get_gui(), nullptr);
  EXPECT_EQ(picker.user_choose(0x111111, 1), 0);
  EXPECT_EQ(picker.colors.size(), 1u);

  // Opened again: a new thread takes the choices.
  picker.start_window(0, 255, 0);
  EXPECT_EQ(picker.user_choose(0x222222, 5), 1);
  // The vectors belong to the picker object, not its window, so the choice made before closing is
  // still counted.
  EXPECT_EQ(picker.colors.size(), 2u);
}

TEST(ColorPicker, WithoutAlphaTheWindowReportsOpaque) {
  RecordingPicker picker(0);
  picker.start_window(0x445566, 77, 0);
  picker.user_choose(0x123456, 3);
  ASSERT_EQ(picker.alphas.size(), 1u);
  // Neither the 77 at opening nor the 3 chosen gets through. ColorButton differs here: it keeps
  // its own alpha.
  EXPECT_EQ(picker.alphas[0], 255);
}
