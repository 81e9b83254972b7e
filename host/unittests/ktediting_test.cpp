// Repeaters, text-box editing by the user, a window's own boxes and flashes.
#include "toolkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Answers 7, which differs from the -1 that user_tick gives when no repeater runs, so a returned 7
// can only be the handler's own result passed through.
class Ticking : public KT_Window {
 public:
  Ticking() : KT_Window("ticking", 0, 0, 100, 100) {}
  int repeat_event(int64 period) override {
    ticks.push_back(period);
    return 7;
  }
  std::vector<int64> ticks;
};

TEST(Repeaters, OneTickPerUserTickOfARunningRepeater) {
  Ticking w;
  EXPECT_EQ(w.user_tick(97), -1);
  w.set_repeat(97);
  w.set_repeat(97);  // still one repeater
  w.set_repeat(207);
  EXPECT_EQ(w.user_tick(97), 7);
  EXPECT_EQ(w.user_tick(207), 7);
  // One stop undoes both starts of 97, so starts are not counted; 207 keeps running.
  w.unset_repeat(97);
  EXPECT_EQ(w.is_repeating(97), 0);
  EXPECT_EQ(w.user_tick(97), -1);
  w.unset_repeat(97);  // stopping a stopped one changes nothing
  EXPECT_EQ(w.is_repeating(207), 1);
  // Two entries from four user_tick calls: the ticks before the start and after the stop never
  // reached the handler.
  EXPECT_EQ(w.ticks, (std::vector<int64>{97, 207}));
}

class Counting : public KT_TextBox {
 public:
  Counting() : KT_TextBox(0, 0, 80, 1, "") {}
  int handle_event() override {
    // Stored as a std::string, so each entry keeps the text as it stood during that event,
    // whatever is typed later.
    seen.push_back(get_text());
    return 1;
  }
  std::vector<std::string> seen;
};

TEST(TextBoxEditing, KeysChangeTheTextOnlyWhileActive) {
  KT_Window w("box", 0, 0, 100, 100);
  Counting* box = w.add_subwindow(new Counting);
  EXPECT_EQ(box->user_keys("1"), 0);  // not active: not taken
  EXPECT_STREQ(box->get_text(), "");
  box->user_enter();
  EXPECT_EQ(box->is_active(), 1);
  box->user_keys("12");
  box->user_key(KT_KEY_BACKSPACE);
  EXPECT_EQ(box->user_key(KT_KEY_UP), 0);  // no character
  // Typing 1, typing 2 and the backspace raise one event each, after the text has changed. The key
  // refused while inactive and KT_KEY_UP add no entry.
  EXPECT_EQ(box->seen, (std::vector<std::string>{"1", "12", "1"}));
  box->user_leave();
  EXPECT_EQ(box->is_active(), 0);
  // The wheel is no press that activates.
  EXPECT_EQ(box->user_wheel(4), 0);
  EXPECT_EQ(box->is_active(), 0);
}

TEST(WindowArea, BoxesAndFlashesAreRecorded) {
  KT_Window w("area", 0, 0, 100, 100);
  w.set_color(0x123456);
  w.draw_box(1, 2, 3, 4);
  w.draw_box(1, 2, 0, 4);  // empty: nothing
  w.flash(5, 6, 7, 8, 1);
  // One entry shows that the zero-width box left no record and that the flash is kept in its own
  // list.
  ASSERT_EQ(w.get_drawing().size(), 1u);
  EXPECT_EQ(w.get_drawing()[0].kind, KT_DrawOp::BOX);
  EXPECT_EQ(w.get_drawing()[0].color, 0x123456);
  // The width as passed, not the right edge 1 + 3 = 4.
  EXPECT_EQ(w.get_drawing()[0].x2, 3);
  ASSERT_EQ(w.get_flashed().size(), 1u);
  EXPECT_EQ(w.get_flashed()[0].h, 8);
}

}  // namespace
