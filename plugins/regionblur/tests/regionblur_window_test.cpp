// The region blur's classic window: its layout at scale 1, its handlers and
// its Drag box on the compositor.
#include "regionblur.h"
#include "regionblurwindow.h"

#include "mainerror.h"
#include "mwindow.h"
#include "nativegrab.h"
#include "pluginserver.h"
#include "testhost.h"
#include "titlebar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

class RegionBlurWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // The variable has to be set before open() makes the window: open() casts the result to
    // RegionBlurWindow without a check, and this setting is what selects that class.
    setenv("NRV_REGIONBLUR_LEGACY_WINDOW", "1", 1);
    MainError::clear();
    effect = static_cast<RegionBlurEffect*>(host.create(new_plugin));
    track = mwindow.edl->tracks->add_track(30);
    // Placing the effect on a track gives Drag a track to work on; DragOnTheCompositor compares
    // get_drag_track() with this one.
    mwindow.attach_plugin(host.get_server(), track, 0, 100);
  }
  void TearDown() override {
    // Members are destroyed in reverse order, mwindow before host. Closing the window here ends it
    // while the compositor it may have grabbed still exists.
    host.close_window();
    unsetenv("NRV_REGIONBLUR_LEGACY_WINDOW");
  }
  RegionBlurWindow* open() { return static_cast<RegionBlurWindow*>(host.open_window()); }
  // A running count of the configurations sent to the host. Tests take it before and after an
  // action and compare the difference, so what SetUp caused does not matter.
  int changes() { return host.get_server()->configure_changes; }

  TestHost host;
  MWindow mwindow;
  Track* track = nullptr;
  RegionBlurEffect* effect = nullptr;
};

TEST_F(RegionBlurWindowTest, LayoutAtScaleOne) {
  RegionBlurWindow* w = open();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->get_w(), 360);
  EXPECT_EQ(w->get_h(), 260);
  // The second column of boxes starts 124 pixels right of the first (158 - 34), and its title
  // stands 24 pixels left of its box (158 - 134).
  EXPECT_EQ(w->box_x->get_x(), 34);
  EXPECT_EQ(w->box_w->get_x(), 158);
  KT_WindowBase* w_title = kt_find_widget(w, "Title", "W:");
  ASSERT_NE(w_title, nullptr);
  EXPECT_EQ(w_title->get_x(), 134);
  // The right edge is held to 350, which is the width of 360 less the margin of 10 that the reset
  // button keeps on the left.
  EXPECT_EQ(w->preset->get_x() + w->preset->get_w(), 350);
  EXPECT_EQ(w->reset->get_x(), 10);
  EXPECT_EQ(kt_find_widgets(w, "TitleBar").size(), 2u);
  // The rows lie within the window's margins.
  EXPECT_LE(w->power->clear->get_x() + w->power->clear->get_w(), 350);
}

TEST_F(RegionBlurWindowTest, HandlersWriteTheConfiguration) {
  RegionBlurWindow* w = open();
  ASSERT_NE(w, nullptr);
  int before = changes();
  w->power->clear->user_click();
  // Clearing the power gives 1 and not 0, as 1 is the lowest power the effect uses.
  EXPECT_EQ(effect->config.power, 1);
  w->horz->text->user_type("500");
  EXPECT_EQ(effect->config.horz_radius, 500);  // as typed
  w->vert->slider->user_move(7);
  EXPECT_EQ(effect->config.vert_radius, 7);
  EXPECT_STREQ(w->vert->text->get_text(), "7");
  w->box_x->user_type("-12.25");
  EXPECT_FLOAT_EQ(effect->config.box_x, -12.25f);
  // Text without a number counts as 0 and is still committed, so it is the fifth change after the
  // clear button, 500, 7 and -12.25.
  w->box_h->user_type("abc");
  EXPECT_EQ(effect->config.box_h, 0);
  EXPECT_EQ(changes() - before, 5);
  // The drag box follows the box.
  EXPECT_FLOAT_EQ(w->drag->drag_x, -12.25f);
}

TEST_F(RegionBlurWindowTest, ResetAndDefault) {
  RegionBlurWindow* w = open();
  ASSERT_NE(w, nullptr);
  w->drag->user_toggle();
  ASSERT_TRUE(w->drag->is_dragging());
  // These values go straight into the configuration, past the widgets, so the reset has to write
  // the fields themselves and not just refresh what is shown.
  effect->config.box_x = 40, effect->config.box_w = 90, effect->config.vert_radius = 9;
  w->reset->user_click();
  // A reference, not a copy: the same name shows the values after the reset and, further down,
  // after the preset.
  const RegionBlurConfig& c = effect->config;
  EXPECT_EQ(c.horz_radius, 0);
  EXPECT_EQ(c.vert_radius, 0);
  EXPECT_EQ(c.power, 1);
  EXPECT_EQ(c.box_x, 0);
  EXPECT_EQ(c.box_w, 0);
  // Reset has to undo Drag in three places: the checkbox, the grab on the compositor and the
  // effect's own flag.
  EXPECT_EQ(w->drag->get_value(), 0);
  EXPECT_FALSE(w->drag->is_dragging());
  EXPECT_EQ(effect->get_drag(), 0);
  EXPECT_STREQ(w->power->text->get_text(), "1");
  w->preset->user_click();
  EXPECT_EQ(c.horz_radius, 2);
  EXPECT_EQ(c.vert_radius, 2);
  EXPECT_EQ(c.power, 2);
}

TEST_F(RegionBlurWindowTest, DragOnTheCompositor) {
  RegionBlurWindow* w = open();
  ASSERT_NE(w, nullptr);
  w->drag->user_toggle();
  EXPECT_EQ(effect->get_drag(), 1);
  EXPECT_TRUE(w->drag->is_dragging());
  EXPECT_EQ(w->drag->get_drag_track(), track);
  // The box keeps its position as a fraction but its size in whole pixels, rounded to the nearest:
  // 99.5 becomes 100 and 99.4 becomes 99, 10.4 becomes 10 and 10.6 becomes 11.
  struct Case {
    float w, h;
    int box_w, box_h;
  } cases[] = {{99.5f, 10.4f, 100, 10}, {99.4f, 10.6f, 99, 11}};
  for (const Case& k : cases) {
    w->drag->user_drag(3.5f, -2, k.w, k.h);
    EXPECT_FLOAT_EQ(effect->config.box_x, 3.5f);
    EXPECT_EQ(effect->config.box_w, k.box_w);
    EXPECT_EQ(effect->config.box_h, k.box_h);
    EXPECT_EQ(w->box_w->get_value_int(), k.box_w);
  }
  // Another holder takes the compositor: Drag goes off.
  NativeGrab other(&mwindow);
  other.start();
  EXPECT_EQ(w->drag->get_value(), 0);
  EXPECT_EQ(effect->get_drag(), 0);
  // While it holds it, Drag cannot be switched on.
  w->drag->user_toggle();
  EXPECT_EQ(w->drag->get_value(), 0);
  EXPECT_EQ(effect->get_drag(), 0);
}

TEST_F(RegionBlurWindowTest, OpenedWhileDragging) {
  // The compositor held elsewhere: reported, flag cleared, Drag unchecked.
  {
    // The inner scope ends this grab, which leaves the compositor free for the second half of the
    // test.
    NativeGrab other(&mwindow);
    other.start();
    // The flag is set before the window opens because create_objects() is where it is acted on.
    effect->set_drag(1);
    RegionBlurWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(MainError::messages().size(), 1u);
    EXPECT_EQ(MainError::messages()[0],
              "virtual void RegionBlurWindow::create_objects():\n"
              "drag enabled, but compositor already grabbed\n");
    EXPECT_EQ(effect->get_drag(), 0);
    EXPECT_EQ(w->drag->get_value(), 0);
    // Without this the second open() would not go through create_objects() on a free compositor.
    host.close_window();
  }
  // Free: Drag checked and active.
  MainError::clear();
  effect->set_drag(1);
  RegionBlurWindow* w = open();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(MainError::messages().empty());
  EXPECT_EQ(w->drag->get_value(), 1);
  EXPECT_TRUE(w->drag->is_dragging());
  EXPECT_EQ(effect->get_drag(), 1);
}

TEST_F(RegionBlurWindowTest, UpdateGuiShowsTheKeyframeUnderTheLock) {
  RegionBlurWindow* w = open();
  ASSERT_NE(w, nullptr);
  host.set_default_keyframe(
      "<REGIONBLUR HORZ_RADIUS=\"9\" VERT_RADIUS=\"8\" POWER=\"3\" BOX_X=\"1.5\" BOX_Y=\"2\" "
      "BOX_W=\"30\" BOX_H=\"40\"></REGIONBLUR>");
  const int before = changes();
  effect->update_gui();
  EXPECT_STREQ(w->get_last_lock_title(), "RegionBlurEffect::update_gui");
  EXPECT_STREQ(w->horz->text->get_text(), "9");
  EXPECT_EQ(w->power->slider->get_value(), 3);
  EXPECT_EQ(w->box_h->get_value_int(), 40);
  EXPECT_FLOAT_EQ(w->drag->drag_w, 30);
  // Showing a keyframe must not count as an edit: filling the widgets leaves the number of
  // configuration changes as it was.
  EXPECT_EQ(changes(), before);
}

}  // namespace
