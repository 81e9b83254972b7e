// The QX tracker's parameter window: its calculation texts, the radio group
// without "Get current", the layout and the refresh from another thread.
#include "motion-qx.h"
#include "motionwindow-qx.h"

#include "keyframe.h"
#include "pluginserver.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

// Opens the real window in a test host, acts on its widgets as a user would, and checks the
// client's configuration, the number of changes reported to the server and the state of the other
// widgets. Fixture makes the client and loads its settings before the window is opened; a test
// that needs another starting state edits the configuration between those two steps. The last test
// goes the other way, from a changed keyframe to the widgets.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Sets the global interface scale for one scope and puts the old one back at its end. It has to be
// declared before the window's owner, so that the window is built under the new scale and gone
// before the old one returns.
struct Scale {
  Scale(double x, double y) {
    KT_Resources* r = KT_WindowBase::get_resources();
    old_x = r->x_scale, old_y = r->y_scale;
    r->x_scale = x, r->y_scale = y;
  }
  ~Scale() {
    KT_Resources* r = KT_WindowBase::get_resources();
    r->x_scale = old_x, r->y_scale = old_y;
  }
  double old_x, old_y;
};

std::string config_text(MotionQXMain* client) {
  KeyFrame keyframe;
  client->save_data(&keyframe);
  return keyframe.get_data();
}

struct Fixture {
  TestHost th;
  MotionQXMain* client;
  Fixture() {
    client = static_cast<MotionQXMain*>(th.create(new_plugin));
    // Loading here uses up the first change, so a later update_gui() with the same keyframe finds
    // nothing new.
    client->load_configuration();
  }
  MotionQXWindow* open() { return static_cast<MotionQXWindow*>(th.open_window()); }
  int changes() { return th.get_server()->configure_changes; }
};

TEST(MotionQXWindowTest, CalculationTexts) {
  struct Case {
    int value;
    const char* text;
  } cases[] = {{0, "Recalculate"}, {1, "Save coords to /tmp"}, {2, "Load coords from /tmp"},
               {3, "Don't Calculate"}, {7, "Don't Calculate"}, {-1, "Don't Calculate"}};
  for (const Case& c : cases) EXPECT_STREQ(TrackingType::to_text(c.value), c.text) << c.value;
  // The first four rows must stay in the order of their values, because v serves both as index and
  // as expected value.
  for (int v = 0; v <= 3; v++) EXPECT_EQ(TrackingType::from_text(cases[v].text), v);
  // A text that the menu does not know falls back to 3, just as an unknown number is shown as
  // "Don't Calculate".
  EXPECT_EQ(TrackingType::from_text("Save coords to tracking file"), 3);
  EXPECT_STREQ(ActionType::to_text(7), "Do Nothing");

  Fixture f;
  f.client->config.tracking_type = 7;
  MotionQXWindow* w = f.open();
  EXPECT_STREQ(w->tracking_type->get_text(), "Don't Calculate");
  std::vector<std::string> items;
  for (int i = 0; i < w->tracking_type->total_items(); i++) items.push_back(w->tracking_type->get_item(i)->get_text());
  // The menu's order is not the order of the values: the entry for 3 comes first.
  EXPECT_EQ(items, (std::vector<std::string>{"Don't Calculate", "Recalculate", "Save coords to /tmp",
                                            "Load coords from /tmp"}));
  const int before = f.changes();
  w->tracking_type->user_select("Recalculate");
  EXPECT_EQ(f.client->config.tracking_type, 0);
  EXPECT_EQ(f.changes(), before + 1);
  // Choosing "Both" has to clear a flag that was set, not merely leave the two alone.
  f.client->config.horizontal_only = 1;
  w->track_direction->user_select("Both");
  EXPECT_EQ(f.client->config.horizontal_only, 0);
  EXPECT_EQ(f.client->config.vertical_only, 0);
}

TEST(MotionQXWindowTest, WidgetsWriteTheirFields) {
  Fixture f;
  f.client->config.tracking_object = 1;
  MotionQXWindow* w = f.open();
  MotionQXConfig& c = f.client->config;
  EXPECT_FALSE(w->track_frame_number->get_enabled());
  EXPECT_EQ(kt_find_widget(w, "GenericButton", "Get current"), nullptr);
  w->track_single->user_toggle();
  // The tracked frame and the previous frame exclude each other, and the number box follows the
  // choice.
  EXPECT_EQ(c.tracking_object, 0);
  EXPECT_EQ(w->track_previous->get_value(), 0);
  EXPECT_TRUE(w->track_frame_number->get_enabled());

  int before = f.changes();
  w->block_x_text->user_type("150");
  EXPECT_DOUBLE_EQ(c.block_x, 150);
  EXPECT_FLOAT_EQ(w->block_x->get_value(), 150);
  w->block_y_text->user_type("inf");
  EXPECT_DOUBLE_EQ(c.block_y, 50);
  // Two entries but one change: 150 is taken although it exceeds 100 percent, while "inf" leaves
  // the default 50 and reports nothing.
  EXPECT_EQ(f.changes(), before + 1);

  struct Knob {
    KT_IPot* knob;
    int* field;
    int64 turn;
    // Turns beyond a knob's end stop there: 40 becomes 25 and 100 becomes 90.
    int expected;
  } knobs[] = {{w->rotation_range, &c.rotation_range, 40, 25}, {w->rotation_center, &c.rotation_center, 7, 7},
               {w->rotate_magnitude, &c.rotate_magnitude, 100, 90}, {w->global_block_h, &c.global_block_h, 20, 20}};
  for (const Knob& k : knobs) {
    before = f.changes();
    k.knob->user_turn(k.turn);
    EXPECT_EQ(*k.field, k.expected);
    EXPECT_EQ(f.changes(), before + 1);
  }
  w->rotate->user_toggle();
  EXPECT_EQ(c.rotate, 0);
}

TEST(MotionQXWindowTest, LayoutAtTwoScales) {
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    Scale s(scale, scale);
    Fixture f;
    MotionQXWindow* w = f.open();
    EXPECT_EQ(w->get_w(), (int)(600 * scale));
    EXPECT_EQ(w->get_h(), (int)(650 * scale));
    EXPECT_EQ(w->get_resizable(), 0);
    const int R = (int)(310 * scale);
    EXPECT_EQ(w->rotate->get_x(), R);
    EXPECT_EQ(static_cast<KT_Title*>(kt_find_widget(w, "Title", "Rotation center:"))->get_x(), R);
    int widest = 0;
    for (const char* t : {"Don't Calculate", "Recalculate", "Save coords to /tmp", "Load coords from /tmp"})
      widest = std::max(widest, KT_WindowBase::get_text_width(MEDIUMFONT, t));
    // The text is measured and only the margin of 50 is multiplied by the scale.
    EXPECT_EQ(w->tracking_type->get_w(), (int)(widest + 50 * scale));
  }
}

TEST(MotionQXWindowTest, RefreshFromAnotherThread) {
  Fixture f;
  MotionQXWindow* w = f.open();
  const int locks = w->get_lock_count();
  std::thread([&] { f.client->update_gui(); }).join();
  // With no new settings the window is not even locked.
  EXPECT_EQ(w->get_lock_count(), locks);
  {
    MotionQXMain other(f.th.get_server());
    other.config.copy_from(f.client->config);
    other.config.rotation_range = 12;
    other.config.tracking_object = 2;
    f.th.set_default_keyframe(config_text(&other).c_str());
  }
  // A wrong value and a wrong maximum are planted first, so the checks for 12 and 25 prove that
  // the refresh sets both.
  w->rotation_range->update(3, 0, 5);
  std::thread([&] { f.client->update_gui(); }).join();
  EXPECT_EQ(w->get_lock_count(), locks + 1);
  EXPECT_STREQ(w->get_last_lock_title(), "MotionQXMain::update_gui");
  EXPECT_EQ(w->rotation_range->get_value(), 12);
  EXPECT_EQ(w->rotation_range->get_max(), 25);
  EXPECT_FALSE(w->track_frame_number->get_enabled());
}

}  // namespace
