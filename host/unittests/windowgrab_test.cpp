// The window grab of the toolkit, the compositor's side of it, and the list
// box the point windows show.
#include "listbox.h"
#include "mwindow.h"
#include "nativegrab.h"
#include "windowgrab.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A window that records, for every grabbed event, the events still waiting.
class Recorder : public KT_Window {
 public:
  Recorder() : KT_Window("recorder", 0, 0, 100, 100) {}
  int grab_event(XEvent* event) override {
    waiting.push_back(grab_event_count());
    xs.push_back(event->x);
    return event->type == XEV_MOTION;
  }
  int handle_ungrab() override {
    ungrabs++;
    return ungrab(taken_from);
  }
  std::vector<int> waiting, xs;
  int ungrabs = 0;
  KT_WindowBase* taken_from = nullptr;
};

XEvent motion(int x) {
  XEvent e;
  e.type = XEV_MOTION;
  e.x = x;
  return e;
}

TEST(WindowGrab, OneHolderAtATime) {
  MWindow mwindow;
  CWindowGUI* c = mwindow.cwindow_gui;
  Recorder a, b;
  EXPECT_TRUE(a.grab(c));
  EXPECT_TRUE(a.grab(c));  // again: still held
  EXPECT_FALSE(b.grab(c));
  EXPECT_FALSE(b.ungrab(c));
  EXPECT_EQ(kt_grab_holder(c), &a);
  EXPECT_TRUE(a.ungrab(c));
  EXPECT_TRUE(b.grab(c));
}

TEST(WindowGrab, BurstsCountWhatIsStillWaiting) {
  MWindow mwindow;
  CWindowGUI* c = mwindow.cwindow_gui;
  Recorder a;
  kt_queue_grab_event(c, motion(1));  // nobody holds it: dropped
  ASSERT_TRUE(a.grab(c));
  for (int x = 10; x < 14; x++) kt_queue_grab_event(c, motion(x));
  XEvent press = motion(14);
  press.type = XEV_BUTTON_PRESS;
  kt_queue_grab_event(c, press);
  EXPECT_EQ(kt_waiting_grab_events(c), 5);
  EXPECT_EQ(kt_deliver_grab_events(c), 4);  // the press was not used
  EXPECT_EQ(a.xs, (std::vector<int>{10, 11, 12, 13, 14}));
  EXPECT_EQ(a.waiting, (std::vector<int>{4, 3, 2, 1, 0}));
  int x, y;
  c->get_relative_cursor(x, y);
  EXPECT_EQ(x, 14);
}

TEST(WindowGrab, PanelsAndTheCompositorsRefusal) {
  MWindow mwindow;
  CWindowGUI* c = mwindow.cwindow_gui;
  Recorder a;
  a.taken_from = c;
  {
    NativeGrab panel(&mwindow);
    ASSERT_TRUE(panel.start());
    EXPECT_FALSE(a.grab(c));  // a panel holds the canvas
  }
  c->grab_refused = 1;
  EXPECT_FALSE(a.grab(c));
  c->grab_refused = 0;
  ASSERT_TRUE(a.grab(c));
  kt_queue_grab_event(c, motion(3));
  // A panel taking the canvas takes it from the window, waiting events too.
  NativeGrab panel(&mwindow);
  ASSERT_TRUE(panel.start());
  EXPECT_EQ(a.ungrabs, 1);
  EXPECT_EQ(kt_grab_holder(c), nullptr);
  EXPECT_EQ(kt_waiting_grab_events(c), 0);
}

TEST(WindowGrab, ADestroyedHolderLetsGo) {
  MWindow mwindow;
  CWindowGUI* c = mwindow.cwindow_gui;
  {
    Recorder a;
    ASSERT_TRUE(a.grab(c));
    kt_queue_grab_event(c, motion(3));
  }
  EXPECT_EQ(kt_grab_holder(c), nullptr);
  EXPECT_EQ(kt_deliver_grab_events(c), 0);
  Recorder b;
  EXPECT_TRUE(b.grab(c));
}

class Clicks : public KT_ListBox {
 public:
  using KT_ListBox::KT_ListBox;
  int selection_changed() override {
    seen.push_back(get_selection_number(0, 0));
    return 1;
  }
  int column_resize_event() override { return resized = get_column_width(1), 1; }
  std::vector<int> seen;
  int resized = 0;
};

TEST(ListBox, ClicksSelectOneRowAcrossColumns) {
  std::vector<KT_ListBoxItem*> cols[2];
  std::vector<std::unique_ptr<KT_ListBoxItem>> keep;
  for (int c = 0; c < 2; c++)
    for (int r = 0; r < 3; r++) {
      keep.emplace_back(new KT_ListBoxItem("x"));
      cols[c].push_back(keep.back().get());
    }
  const char* titles[] = {"A", "B"};
  const int widths[] = {40, 60};
  Clicks list(0, 0, 200, 100, LISTBOX_TEXT, cols, titles, widths, 2);
  EXPECT_EQ(list.total_rows(), 3);
  list.user_click(2, 12);
  list.user_click(1, 12);
  EXPECT_EQ(list.seen, (std::vector<int>{2, 1}));
  EXPECT_EQ(cols[1][1]->get_selected(), 1);
  EXPECT_EQ(cols[1][2]->get_selected(), 0);
  EXPECT_EQ(list.get_cursor_x(), 12);
  list.user_click(7);  // past the end: nothing selected
  EXPECT_EQ(list.get_selection_number(0, 0), -1);
  list.user_resize_column(1, 75);
  EXPECT_EQ(list.resized, 75);
  EXPECT_EQ(list.get_column_width(0), 40);
}

TEST(ListBox, CenteringKeepsTheSelectionInView) {
  std::vector<KT_ListBoxItem*> col;
  std::vector<std::unique_ptr<KT_ListBoxItem>> keep;
  for (int r = 0; r < 50; r++) {
    keep.emplace_back(new KT_ListBoxItem("r"));
    col.push_back(keep.back().get());
  }
  const char* titles[] = {"A"};
  const int rh = KT_ListBox::get_row_height();
  KT_ListBox list(0, 0, 100, 11 * rh, LISTBOX_TEXT, &col, titles, nullptr, 1);
  struct Case {
    int row, yposition;
  } cases[] = {
      {0, 0},                      // the top cannot scroll up
      {25, 25 * rh - 9 * rh / 2},  // ten rows show below the titles: 4.5 rows above it
      {49, 50 * rh - 10 * rh},     // nor the end past the last row
  };
  for (const Case& k : cases) {
    list.set_selected_row(k.row);
    list.center_selection();
    EXPECT_EQ(list.get_yposition(), k.yposition) << k.row;
  }
}

}  // namespace
