// The drag check box: when it may take the compositor, what takes it away,
// and the outline it draws.
#include "dragcheckbox.h"
#include "mwindow.h"
#include "nativegrab.h"
#include "testsupport.h"
#include "vframe.h"

#include <gtest/gtest.h>

namespace {

TEST(DragCheckBox, TakesTheCompositorOnlyWhenFree) {
  MWindow mwindow;
  int flag = 0;
  DragCheckBox box(&mwindow, 0, 0, "Drag", &flag, 1, 2, 3, 4);
  EXPECT_EQ(box.drag_x, 1);
  EXPECT_EQ(box.drag_h, 4);
  // Another holder: refused, nothing taken.
  NativeGrab other(&mwindow);
  other.start();
  box.user_toggle();
  EXPECT_EQ(box.get_value(), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(mwindow.cwindow_gui->get_grab(), &other);
  other.stop();
  // The compositor busy with a tool of its own: refused.
  mwindow.cwindow_gui->grab_refused = 1;
  EXPECT_NE(box.drag_activate(), 0);
  mwindow.cwindow_gui->grab_refused = 0;
  // Free: taken, and given back when unchecked.
  EXPECT_EQ(box.user_toggle(), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_TRUE(box.is_dragging());
  box.user_toggle();
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(mwindow.cwindow_gui->get_grab(), nullptr);
  // A panel taking the canvas unchecks the box.
  box.user_toggle();
  other.start();
  EXPECT_EQ(box.get_value(), 0);
  EXPECT_EQ(flag, 0);
  // No compositor at all.
  DragCheckBox alone(nullptr, 0, 0, "Drag", &flag, 0, 0, 0, 0);
  EXPECT_NE(alone.drag_activate(), 0);
}

TEST(DragCheckBox, UserDragReachesUpdateGui) {
  struct Box : DragCheckBox {
    using DragCheckBox::DragCheckBox;
    void update_gui() override { seen = drag_w; }
    float seen = -1;
  };
  int flag = 0;
  Box box(nullptr, 0, 0, "Drag", &flag, 0, 0, 0, 0);
  box.user_drag(5, 6, 99.5f, 8);
  EXPECT_EQ(box.seen, 99.5f);
  EXPECT_EQ(box.drag_y, 6);
}

// Which pixels turn white: the edge pixels of the box that lie in the frame.
TEST(DragCheckBox, OutlineIsClippedToTheFrame) {
  struct Case {
    const char* name;
    int x, y, w, h;
  } cases[] = {
      {"inside", 2, 1, 5, 4},         {"over the left and top edges", -2, -1, 6, 5},
      {"over the far edges", 7, 5, 9, 9}, {"one pixel", 3, 3, 1, 1},
      {"outside", 20, 0, 5, 5},       {"no width", 2, 2, 0, 3},
      {"far away", 2147483000, 2147483000, 2000, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VFrame frame(10, 8, BC_RGBA8888);
    frame.clear_frame();
    DragCheckBox::draw_boundary(&frame, c.x, c.y, c.w, c.h);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 10; x++) {
        const long long x2 = (long long)c.x + c.w - 1, y2 = (long long)c.y + c.h - 1;
        const bool in_x = x >= c.x && x <= x2, in_y = y >= c.y && y <= y2;
        const bool edge = c.w > 0 && c.h > 0 &&
                          ((in_x && (y == c.y || y == y2)) || (in_y && (x == c.x || x == x2)));
        double v[4];
        get_pixel(&frame, x, y, v);
        ASSERT_EQ(v[0], edge ? 255 : 0) << x << "," << y;
        ASSERT_EQ(v[3], edge ? 255 : 0) << x << "," << y;
      }
  }
}

}  // namespace
