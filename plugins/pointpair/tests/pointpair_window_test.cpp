// The two-point tracker's parameter window: its vocabulary, the point
// columns and the shared controls, the refresh from another thread.
#include "motion.h"
#include "motionwindow.h"

#include "keyframe.h"
#include "pluginserver.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <cstdlib>
#include <thread>
#include <vector>

// Declared here so that TestHost::create can be handed the plugin's factory.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Sets the toolkit's global scales for one scope and puts the old ones back at its end, so later
// tests see them unchanged. It must be declared before the window is built, as sizes are scaled at
// that point.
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

// The keyframe text of the client's present configuration. The return value is a string of its
// own, so it outlives the local keyframe.
std::string config_text(MotionMain2* client) {
  KeyFrame keyframe;
  client->save_data(&keyframe);
  return keyframe.get_data();
}

struct Fixture {
  TestHost th;
  MotionMain2* client;
  explicit Fixture(void (*setup)(MotionConfig&) = nullptr) {
    setenv("NRV_POINTPAIR_LEGACY_WINDOW", "1", 1);  // the parameter window is the interface
    client = static_cast<MotionMain2*>(th.create(new_plugin));
    // The edited configuration also becomes the host's default keyframe, so that
    // load_configuration below reads the same values back.
    if (setup) {
      setup(client->config);
      th.set_default_keyframe(config_text(client).c_str());
    }
    client->load_configuration();
  }
  MotionWindow* open() { return static_cast<MotionWindow*>(th.open_window()); }
  int changes() { return th.get_server()->configure_changes; }
};

// Texts in menu order, for comparison with a whole list at once.
std::vector<std::string> items_of(KT_PopupMenu* menu) {
  std::vector<std::string> out;
  for (int i = 0; i < menu->total_items(); i++) out.push_back(menu->get_item(i)->get_text());
  return out;
}

TEST(PointpairWindowTest, ChoiceTexts) {
  struct Case {
    int value;
    const char* action;
    const char* calculation;
  } cases[] = {{0, "Track", "Recalculate"},           {1, "Stabilize", "Save coords to /tmp"},
               {2, "Track Pixel", "Load coords from /tmp"}, {3, "Stabilize Pixel", "Don't Calculate"},
               {4, "Do Nothing", "Unknown"},          {7, "Unknown", "Unknown"},
               {-2, "Unknown", "Unknown"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(Action::to_text(c.value), c.action) << c.value;
    EXPECT_STREQ(Calculation::to_text(c.value), c.calculation) << c.value;
  }
  // Rows 0 to 4 hold the value equal to their index, so cases[v] is the row of v. Calculation
  // stops at 3, because row 4 already expects "Unknown".
  for (int v = 0; v <= 4; v++) EXPECT_EQ(Action::from_text(cases[v].action), v);
  for (int v = 0; v <= 3; v++) EXPECT_EQ(Calculation::from_text(cases[v].calculation), v);
  // Texts without a match fall back to 0, which means Track for the action and Recalculate for the
  // calculation.
  EXPECT_EQ(Action::from_text("Unknown"), 0);
  EXPECT_EQ(Action::from_text("Stabilize Subpixel"), 0);
  EXPECT_EQ(Calculation::from_text("Save coords to tracking file"), 0);
  EXPECT_EQ(MasterLayer::from_text("Left"), 1);
  // With both flags set, the horizontal text wins.
  EXPECT_STREQ(TrackingDirection::to_text(1, 1), "Horizontal only");
}

TEST(PointpairWindowTest, MenusAndWidgets) {
  // 7 is no known action, so the closed menu has to show "Unknown" instead of a wrong choice.
  Fixture f([](MotionConfig& c) {
    c.global_positions = 100;
    c.action_type = 7;
  });
  MotionWindow* w = f.open();
  ASSERT_NE(w, nullptr);
  // Menu order differs from the stored numbers: Track Pixel is second but stored as 2, Stabilize
  // is third but stored as 1.
  EXPECT_EQ(items_of(w->action_type),
            (std::vector<std::string>{"Track", "Track Pixel", "Stabilize", "Stabilize Pixel", "Do Nothing"}));
  EXPECT_EQ(items_of(w->tracking_type), (std::vector<std::string>{"Don't Calculate", "Recalculate",
                                                                 "Save coords to /tmp", "Load coords from /tmp"}));
  EXPECT_STREQ(w->action_type->get_text(), "Unknown");
  EXPECT_STREQ(w->global_search_positions->get_text(), "100");
  EXPECT_STREQ(w->global[0]->label().c_str(), "Track Point 1");
  EXPECT_STREQ(w->global[1]->label().c_str(), "Track Point 2");

  // A reference into the live configuration, so each check below sees what the widget has just
  // written.
  MotionConfig& c = f.client->config;
  int before = f.changes();
  w->global_search_positions->user_select("4096");
  EXPECT_EQ(c.global_positions, 4096);
  w->tracking_type->user_select("Recalculate");
  EXPECT_EQ(c.tracking_type, 0);
  w->action_type->user_select("Stabilize");
  EXPECT_EQ(c.action_type, 1);
  // One change is reported for each of the three selections.
  EXPECT_EQ(f.changes(), before + 3);

  // Each point's widgets write that point's fields.
  struct Knob {
    KT_IPot* knob;
    int* field;
    int64 turn;
    int expected;
  } knobs[] = {
      {w->global_range_w[1], &c.global_range_w[1], 80, 50}, {w->global_range_h[0], &c.global_range_h[0], 7, 7},
      {w->global_origin_x[0], &c.global_origin_x[0], -60, -50}, {w->global_origin_y[1], &c.global_origin_y[1], 20, 20},
      {w->global_block_w[1], &c.global_block_w[1], 30, 30},  {w->global_block_h[0], &c.global_block_h[0], 0, 1},
      {w->magnitude, &c.magnitude, 60, 60},                  {w->return_speed, &c.return_speed, 101, 100},
  };
  // Turns past the end are held at the limit: 80 becomes 50, -60 becomes -50, 0 becomes 1 and 101
  // becomes 100. A limited turn still reports exactly one change.
  for (const Knob& k : knobs) {
    before = f.changes();
    k.knob->user_turn(k.turn);
    EXPECT_EQ(*k.field, k.expected);
    EXPECT_EQ(f.changes(), before + 1);
  }
  w->vectors[1]->user_toggle();
  EXPECT_EQ(c.draw_vectors[1], 0);
  EXPECT_EQ(c.draw_vectors[0], 1);
  w->global[1]->user_toggle();
  EXPECT_EQ(c.global[1], 0);
  EXPECT_EQ(c.global[0], 1);

  // Block positions may go beyond 100. The knob follows the typed text, and the other point keeps
  // its 50.
  w->block_x_text[1]->user_type("150");
  EXPECT_DOUBLE_EQ(c.block_x[1], 150);
  EXPECT_FLOAT_EQ(w->block_x[1]->get_value(), 150);
  EXPECT_DOUBLE_EQ(c.block_x[0], 50);
  // Text that is not a usable number leaves the field and the knob as they were and reports no
  // change.
  before = f.changes();
  w->block_y_text[0]->user_type("nan");
  EXPECT_DOUBLE_EQ(c.block_y[0], 50);
  EXPECT_FLOAT_EQ(w->block_y[0]->get_value(), 50);
  EXPECT_EQ(f.changes(), before);
  w->block_y[0]->user_turn(25.0f);
  EXPECT_DOUBLE_EQ(c.block_y[0], 25);
  // The expected text comes from a fresh box holding 25, so the test does not fix the toolkit's
  // number format.
  EXPECT_STREQ(w->block_y_text[0]->get_text(), KT_TextBox(0, 0, 10, 1, 25.0f).get_text());

  // The tracking choices exclude one another, and the frame number can be edited only while the
  // single frame is chosen.
  w->track_previous->user_toggle();
  EXPECT_EQ(c.tracking_object, 1);
  EXPECT_EQ(w->track_single->get_value(), 0);
  EXPECT_FALSE(w->track_frame_number->get_enabled());
  w->track_single->user_toggle();
  EXPECT_TRUE(w->track_frame_number->get_enabled());
  w->track_frame_number->user_type("x12");
  EXPECT_EQ(c.track_frame, 0);
}

// The case with scales 2 and 1 tells the axes apart: a height scaled by the horizontal factor
// would pass the other two.
TEST(PointpairWindowTest, LayoutAtTwoScales) {
  struct Case {
    double xs, ys;
  } cases[] = {{1, 1}, {2, 1}, {2, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.xs);
    SCOPED_TRACE(k.ys);
    Scale s(k.xs, k.ys);
    Fixture f;
    MotionWindow* w = f.open();
    const int m = (int)(10 * k.xs), n = (int)(10 * k.ys);
    EXPECT_EQ(w->get_w(), (int)(680 * k.xs));
    EXPECT_EQ(w->get_h(), (int)(660 * k.ys));
    EXPECT_EQ(w->get_resizable(), 0);
    // The first point's column stays at 10 whatever the scale, while the shared controls further
    // down start at the scaled margin m.
    EXPECT_EQ(w->global[0]->get_x(), 10);
    EXPECT_EQ(w->global[1]->get_x(), (int)(340 * k.xs));
    EXPECT_EQ(w->vectors[0]->get_x(), 10);
    // Both points' rows at the same heights.
    EXPECT_EQ(w->vectors[0]->get_y(), w->vectors[1]->get_y());
    EXPECT_EQ(w->block_y[0]->get_y(), w->block_y[1]->get_y());
    // Each step is cut to a whole number before it is multiplied. At scale 1 this is 10 + 150 +
    // 120 = 280.
    EXPECT_EQ(w->vectors[0]->get_y(), n + 3 * (int)(50 * k.ys) + 3 * (int)(40 * k.ys));
    // The bar 30 scaled below the "Draw vectors" boxes, across the window.
    EXPECT_EQ(w->bar->get_y(), w->vectors[0]->get_y() + (int)(30 * k.ys));
    EXPECT_EQ(w->bar->get_x(), m);
    EXPECT_EQ(w->bar->get_w(), w->get_w() - 2 * m);
    // The shared controls at the scaled margin.
    EXPECT_EQ(w->track_single->get_x(), m);
    EXPECT_EQ(w->master_layer->get_y(), w->track_single->get_y() + 2 * (int)(20 * k.ys) + (int)(40 * k.ys));
    EXPECT_EQ(w->track_frame_number->get_x(),
              m + w->track_single->get_w() +
                  static_cast<KT_Title*>(kt_find_widget(w, "Title", "Frame number:"))->get_w() + (int)(20 * k.xs));
    EXPECT_EQ(w->global_search_positions->get_w(), (int)(120 * k.xs));
    int widest = 0;
    for (const char* t : {"Track", "Track Pixel", "Stabilize", "Stabilize Pixel", "Do Nothing"})
      widest = std::max(widest, KT_WindowBase::get_text_width(MEDIUMFONT, t));
    // The menu is as wide as its longest text plus 80 scaled, with the sum cut to a whole number
    // once.
    EXPECT_EQ(w->action_type->get_w(), (int)(widest + 80 * k.xs));
  }
}

TEST(PointpairWindowTest, OpenedOnAnotherObjectDisablesTheFrameBox) {
  for (int object : {1, 2}) {
    Fixture f;
    f.client->config.tracking_object = object;
    EXPECT_FALSE(f.open()->track_frame_number->get_enabled()) << object;
  }
}

TEST(PointpairWindowTest, RefreshFromAnotherThread) {
  Fixture f;
  MotionWindow* w = f.open();
  const int locks = w->get_lock_count();
  // A planted maximum of 4: if it survives the refresh, the widgets were not touched, because the
  // configuration had not changed.
  w->global_range_w[1]->update(3, 0, 4);
  std::thread([&] { f.client->update_gui(); }).join();
  EXPECT_EQ(w->get_lock_count(), locks);
  EXPECT_EQ(w->global_range_w[1]->get_max(), 4);

  {
    // A second client serves only to write a changed keyframe text. It is gone before the refresh
    // starts.
    MotionMain2 other(f.th.get_server());
    other.config.copy_from(f.client->config);
    other.config.global_range_w[1] = 33;
    other.config.block_x[1] = 12.5;
    other.config.tracking_object = 2;
    other.config.tracking_type = 9;
    f.th.set_default_keyframe(config_text(&other).c_str());
  }
  std::thread([&] { f.client->update_gui(); }).join();
  // A real change takes the window lock exactly once, and the planted maximum gives way to 50.
  EXPECT_EQ(w->get_lock_count(), locks + 1);
  EXPECT_STREQ(w->get_last_lock_title(), "MotionMain2::update_gui");
  EXPECT_EQ(w->global_range_w[1]->get_value(), 33);
  EXPECT_EQ(w->global_range_w[1]->get_max(), 50);
  EXPECT_FLOAT_EQ(w->block_x[1]->get_value(), 12.5f);
  EXPECT_EQ(w->previous_same_block->get_value(), 1);
  EXPECT_FALSE(w->track_frame_number->get_enabled());
  EXPECT_STREQ(w->tracking_type->get_text(), "Unknown");
}

}  // namespace
