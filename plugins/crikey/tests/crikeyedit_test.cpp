// Editing crikey's points from canvas events and from the panel's
// operations.  The canvas shows the 100x80 output at zoom 2 with the
// picture's corner at canvas (10, 20): output (x, y) is canvas
// (10 + 2x, 20 + 2y).
#include "crikeyedit.h"

#include "crikey.h"
#include "mwindow.h"
#include "nativegrab.h"
#include "pluginserver.h"
#include "testhost.h"

#include <gtest/gtest.h>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

class CriKeyEditTest : public testing::Test {
 protected:
  void SetUp() override {
    host.set_output_size(100, 80);
    plugin = static_cast<CriKey*>(host.create(new_plugin));
    track = mwindow.edl->tracks->add_track(1);
    // The track's frames are of the output's size: track and output
    // coordinates agree.
    track->track_w = 100, track->track_h = 80;
    mwindow.attach_plugin(host.get_server(), track, 0, 100);
    CWindowGUI* c = mwindow.cwindow_gui;
    c->output_w = 100, c->output_h = 80, c->zoom = 2, c->x_offset = 10, c->y_offset = 20;
    c->canvas_w = 400, c->canvas_h = 300;
    plugin->config.clear_points();
    plugin->config.add_point(0, 0, 20, 20, 0.5f);
    plugin->config.add_point(1, 1, 60, 40, 0.5f);
    edit = std::make_unique<CriKeyEdit>(plugin);
    edit->on_change = [this] { changes++; };
  }
  int event(int type, float ox, float oy, int button = 0, int state = 0) {
    XEvent e;
    e.type = type;
    e.x = (int)(10 + 2 * ox);
    e.y = (int)(20 + 2 * oy);
    e.button = button;
    e.state = state;
    return edit->grab_event(&e);
  }
  int stored() { return host.get_server()->configure_changes; }

  TestHost host;
  MWindow mwindow;
  Track* track = nullptr;
  CriKey* plugin = nullptr;
  std::unique_ptr<CriKeyEdit> edit;
  int changes = 0;
};

TEST_F(CriKeyEditTest, ShiftRightClickDragsEveryPointAndAddsNone) {
  EXPECT_EQ(event(XEV_BUTTON_PRESS, 50, 50, XEV_RIGHT_BUTTON, XEV_SHIFT_MASK), 1);
  EXPECT_EQ(edit->drag, -1);
  EXPECT_EQ(plugin->config.points.size(), 2u);
  EXPECT_EQ(event(XEV_MOTION, 55, 47), 1);
  EXPECT_FLOAT_EQ(plugin->config.points[0]->x, 25);
  EXPECT_FLOAT_EQ(plugin->config.points[0]->y, 17);
  EXPECT_FLOAT_EQ(plugin->config.points[1]->x, 65);
  // Beyond the picture too: the points are not clamped in this drag.
  event(XEV_MOTION, 155, 47);
  EXPECT_FLOAT_EQ(plugin->config.points[1]->x, 165);
  EXPECT_EQ(event(XEV_BUTTON_RELEASE, 155, 47), 1);
  EXPECT_EQ(edit->drag, 0);
}

TEST_F(CriKeyEditTest, FarPressThenDragMovesTheSelectedPointClamped) {
  plugin->selected = 1;
  int before = stored();
  EXPECT_EQ(event(XEV_BUTTON_PRESS, 90, 75, XEV_LEFT_BUTTON), 1);
  EXPECT_EQ(stored(), before);  // nothing changed by the press
  EXPECT_EQ(plugin->config.points[1]->e, 1);
  event(XEV_MOTION, 80, 30);
  EXPECT_FLOAT_EQ(plugin->config.points[1]->x, 80);
  EXPECT_FLOAT_EQ(plugin->config.points[1]->y, 30);
  EXPECT_EQ(stored(), before + 1);
  // Dragged past the output's corner: held to 100 x 80.
  event(XEV_MOTION, 130, -15);
  EXPECT_FLOAT_EQ(plugin->config.points[1]->x, 100);
  EXPECT_FLOAT_EQ(plugin->config.points[1]->y, 0);
  EXPECT_FLOAT_EQ(plugin->config.points[0]->x, 20);
}

TEST_F(CriKeyEditTest, PressNearAnOffPointSwitchesItOnAndTheRestOff) {
  // 2 output pixels = 4 canvas pixels away: within 8.
  event(XEV_BUTTON_PRESS, 22, 20, XEV_LEFT_BUTTON);
  EXPECT_EQ(plugin->config.points[0]->e, 1);
  EXPECT_EQ(plugin->config.points[1]->e, 0);
  EXPECT_EQ(plugin->selected, 0);
  event(XEV_BUTTON_RELEASE, 22, 20, XEV_LEFT_BUTTON);
  event(XEV_BUTTON_PRESS, 22, 20, XEV_LEFT_BUTTON);
  EXPECT_EQ(plugin->config.points[0]->e, 0);
  // 5 output pixels = 10 canvas pixels: too far, nothing switches.
  event(XEV_BUTTON_RELEASE, 25, 20);
  event(XEV_BUTTON_PRESS, 25, 20, XEV_LEFT_BUTTON);
  EXPECT_EQ(plugin->config.points[0]->e, 0);
}

TEST_F(CriKeyEditTest, OffThePictureSelectsWithinEightScaledPixels) {
  plugin->config.points[0]->x = 0;
  plugin->config.points[0]->y = 10;
  plugin->selected = 1;
  int before = stored();
  int syncs = host.get_server()->sync_parameters_calls;
  // Canvas 3 pixels left of the picture: 1.5 output pixels from the point.
  EXPECT_EQ(event(XEV_BUTTON_PRESS, -1.5f, 10, XEV_LEFT_BUTTON), 1);
  EXPECT_EQ(plugin->selected, 0);
  EXPECT_EQ(plugin->config.points[0]->e, 0);
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(host.get_server()->sync_parameters_calls, syncs + 1);
  event(XEV_BUTTON_RELEASE, -1.5f, 10);
  // Farther: left to the compositor.
  EXPECT_EQ(event(XEV_BUTTON_PRESS, -5, 10, XEV_LEFT_BUTTON), 0);
  EXPECT_EQ(event(XEV_BUTTON_PRESS, -1.5f, 10, XEV_WHEEL_UP), 0);
  EXPECT_EQ(edit->drag, 0);
}

TEST_F(CriKeyEditTest, WheelStepsTheThresholdAndSwitchesThePointOn) {
  plugin->selected = 0;
  EXPECT_EQ(event(XEV_BUTTON_PRESS, 50, 50, XEV_WHEEL_UP), 1);
  EXPECT_NEAR(plugin->config.points[0]->t, 0.51f, 1e-6);
  EXPECT_EQ(plugin->config.points[0]->e, 1);
  EXPECT_NEAR(plugin->config.threshold, 0.51f, 1e-6);
  plugin->config.points[0]->t = 0.995f;
  event(XEV_BUTTON_PRESS, 50, 50, XEV_WHEEL_UP);
  EXPECT_FLOAT_EQ(plugin->config.points[0]->t, 1.0f);
  plugin->config.points[0]->t = 0.004f;
  event(XEV_BUTTON_PRESS, 50, 50, XEV_WHEEL_DOWN);
  EXPECT_FLOAT_EQ(plugin->config.points[0]->t, 0.0f);
  // No selected point: only the configuration's threshold.
  plugin->selected = -1;
  plugin->config.threshold = 0.3f;
  event(XEV_BUTTON_PRESS, 50, 50, XEV_WHEEL_DOWN);
  EXPECT_NEAR(plugin->config.threshold, 0.29f, 1e-6);
  EXPECT_FLOAT_EQ(plugin->config.points[0]->t, 0.0f);
}

TEST_F(CriKeyEditTest, RightClickPlacesAtTheUnclampedPointer) {
  // On the picture a right press adds a point at the pointer...
  EXPECT_EQ(event(XEV_BUTTON_PRESS, 30.5f, 40, XEV_RIGHT_BUTTON), 1);
  ASSERT_EQ(plugin->config.points.size(), 3u);
  EXPECT_FLOAT_EQ(plugin->config.points[2]->x, 30.5f);
  EXPECT_EQ(plugin->config.points[2]->e, 0);
  EXPECT_EQ(plugin->config.points[2]->tag, 2);
  EXPECT_EQ(plugin->selected, 2);
  event(XEV_BUTTON_RELEASE, 30.5f, 40);
  // ...and during a drag that left the picture, a right press ends the
  // drag; a new drag begun near a point off the picture places unclamped.
  plugin->config.points[0]->x = 0;
  plugin->config.points[0]->y = 0;
  event(XEV_BUTTON_PRESS, -2, -1, XEV_LEFT_BUTTON);  // near point 0, off
  EXPECT_EQ(edit->drag, 1);
  event(XEV_BUTTON_PRESS, -2, -1, XEV_RIGHT_BUTTON);  // ends it
  EXPECT_EQ(edit->drag, 0);
}

TEST_F(CriKeyEditTest, ListOperations) {
  plugin->selected = 1;
  edit->point_dn();  // last point: nothing moves, still committed
  EXPECT_EQ(plugin->config.points[1]->tag, 1);
  int before = stored();
  edit->point_up();
  EXPECT_EQ(plugin->config.points[0]->tag, 1);
  EXPECT_EQ(plugin->selected, 0);
  edit->point_up();
  EXPECT_EQ(stored(), before + 2);
  edit->point_toggle(1, 1);  // solo: one is off, so all on, then 1 on
  EXPECT_EQ(plugin->config.points[0]->e, 1);
  EXPECT_EQ(plugin->config.points[1]->e, 1);
  edit->point_toggle(0, 1);  // all on: all off, then 0 on
  EXPECT_EQ(plugin->config.points[0]->e, 1);
  EXPECT_EQ(plugin->config.points[1]->e, 0);
  edit->point_toggle(7, 0);
  plugin->selected = 1;
  edit->point_del();
  EXPECT_EQ(plugin->selected, 0);
  edit->point_del();
  ASSERT_EQ(plugin->config.points.size(), 1u);  // the default point
  EXPECT_FLOAT_EQ(plugin->config.points[0]->x, 50);
  EXPECT_EQ(plugin->config.points[0]->e, 0);
  edit->set_draw_mode(9);
  EXPECT_EQ(plugin->config.draw_mode, 2);
  EXPECT_GT(changes, 0);
}

TEST(CriKeyRenderGui, RenderSideFetchesTheEditState) {
  TestHost host;
  host.set_output_size(16, 16);
  auto* render = static_cast<CriKey*>(host.create(new_plugin));
  EXPECT_EQ(render->is_dragging(), 0);  // nothing answers
  auto* gui = static_cast<CriKey*>(host.create_gui_client(new_plugin));
  gui->dragging = 1;
  gui->selected = 3;
  EXPECT_EQ(render->is_dragging(), 1);
  EXPECT_EQ(render->selected, 3);
  gui->dragging = 0;
  EXPECT_EQ(render->is_dragging(), 0);
}

}  // namespace
