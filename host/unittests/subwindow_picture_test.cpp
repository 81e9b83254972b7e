// What a drawing area's picture takes from a frame, and the modifier keys
// and wheel buttons of its pointer events.
#include "colormodels.h"
#include "subwindow.h"
#include "testsupport.h"
#include "vframe.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// Draws a 3 by 2 frame into an 8 by 6 view and reads single pixels back, then sends pointer events
// to a view that records them. Each case clears the view first, so neither pixels nor logged
// operations carry over from the one before. The event test compares the whole record at the end,
// which also fixes the order of the events.
TEST(KT_SubWindow, FramesAreDrawnIntoThePicture) {
  KT_SubWindow view(0, 0, 8, 6, 0x000000);
  VFrame frame(3, 2, BC_RGBA8888);
  // The green pixel has alpha 0 and is still expected as full green: the picture takes the colour
  // and ignores alpha.
  const double pixels[2][3][4] = {{{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 255}},
                                  {{10, 20, 30, 255}, {40, 50, 60, 255}, {70, 80, 90, 255}}};
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) set_pixel(&frame, x, y, pixels[y][x]);
  struct Case {
    const char* name;
    int dx, dy, dw, dh, sx, sy, sw, sh;
    std::vector<std::pair<std::pair<int, int>, int>> expect;  // (x, y) -> colour
  };
  // A size of -1 takes the frame's own. "a part" starts at frame pixel 1, 1, whose 40, 50, 60 is
  // 0x28323c. "half outside" starts at x = -2, so only the third column shows, at x = 0; y = 5 is
  // the last row, which leaves the frame's second row outside.
  const Case cases[] = {
      {"whole at 2, 1", 2, 1, -1, -1, 0, 0, -1, -1,
       {{{2, 1}, 0xff0000}, {{3, 1}, 0x00ff00}, {{4, 1}, 0x0000ff}, {{4, 2}, 0x46505a}, {{5, 1}, 0}, {{1, 1}, 0}}},
      {"a part", 0, 0, -1, -1, 1, 1, 2, 1, {{{0, 0}, 0x28323c}, {{1, 0}, 0x46505a}, {{2, 0}, 0}, {{0, 1}, 0}}},
      {"doubled", 0, 0, 6, 4, 0, 0, -1, -1, {{{1, 1}, 0xff0000}, {{2, 0}, 0x00ff00}, {{5, 3}, 0x46505a}, {{6, 0}, 0}}},
      {"half outside", -2, 5, -1, -1, 0, 0, -1, -1, {{{0, 5}, 0x0000ff}, {{1, 5}, 0}}},
  };
  for (const Case& c : cases) {
    view.clear_box(0, 0, 8, 6);
    view.draw_vframe(&frame, c.dx, c.dy, c.dw, c.dh, c.sx, c.sy, c.sw, c.sh);
    for (auto [at, colour] : c.expect)
      EXPECT_EQ(view.get_pixel(at.first, at.second), colour) << c.name << " at " << at.first << "," << at.second;
    const auto ops = view.get_drawing(KT_DrawOp::VFRAME);
    ASSERT_EQ(ops.size(), 1u) << c.name;
    // The log keeps the position as asked for, even -2, not the clipped one.
    EXPECT_EQ(ops[0].x1, c.dx) << c.name;
  }
  // Far away or of no size: nothing drawn, nothing read outside.
  view.clear_box(0, 0, 8, 6);
  // Adding the frame's width of 3 to INT_MAX - 1 would overflow an int, so clipping must not
  // compute the right edge that way.
  view.draw_vframe(&frame, INT_MAX - 1, INT_MIN + 1);
  view.draw_vframe(&frame, 0, 0, 0, 5);
  view.draw_vframe(nullptr, 0, 0);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) EXPECT_EQ(view.get_pixel(x, y), 0);
  const int flashes = view.get_flashes();
  view.flash(1, 1, 2, 2, 1);
  EXPECT_EQ(view.get_flashes(), flashes + 1);
}

struct KeysView : KT_SubWindow {
  KeysView() : KT_SubWindow(0, 0, 10, 10) {}
  // Records the button and both modifiers as seen inside the handler, then returns 1.
  int button_press_event() override { return seen.push_back({get_buttonpress(), ctrl_down(), shift_down()}), 1; }
  int cursor_motion_event() override { return seen.push_back({0, ctrl_down(), shift_down()}), 1; }
  struct Seen {
    int button, ctrl, shift;
    bool operator==(const Seen& o) const { return button == o.button && ctrl == o.ctrl && shift == o.shift; }
  };
  std::vector<Seen> seen;
};

TEST(KT_SubWindow, ModifiersAndWheelButtonsReachTheHandler) {
  KeysView view;
  view.user_press(1, 1, KT_WHEEL_UP, 0, KT_CTRL_MASK);
  view.user_press(1, 1, KT_WHEEL_DOWN, 0, KT_SHIFT_MASK);
  view.user_motion(2, 2, 0, KT_CTRL_MASK | KT_SHIFT_MASK);
  view.user_motion(2, 2);
  view.user_press(1, 1, 1, 1);
  // Wheel up arrives as button 4 and wheel down as 5; motion is recorded with button 0. The last
  // press gives shift through the fourth argument instead of the mask.
  const std::vector<KeysView::Seen> expect = {{4, 1, 0}, {5, 0, 1}, {0, 1, 1}, {0, 0, 0}, {1, 0, 1}};
  EXPECT_EQ(view.seen, expect);
  EXPECT_EQ(KT_WindowBase::ctrl_down(), 0) << "the keys are let go after the event";
  EXPECT_EQ(KT_Resources::get()->get_bg_color(), KT_Resources::get()->bg_color);
}

}  // namespace
