// The tracer's classic window: its controls and its editing on the
// compositor through the window grab.  The compositor window holds its
// canvas at (5, 7); the canvas shows the 100x80 output at zoom 2 with the
// picture's corner at canvas (10, 20): output (x, y) is window
// (15 + 2x, 27 + 2y).
#include "tracerwindow.h"

#include "mainerror.h"
#include "mwindow.h"
#include "nativegrab.h"
#include "pluginserver.h"
#include "testhost.h"
#include "windowgrab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

class TracerWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    host.set_output_size(100, 80);
    plugin = static_cast<Tracer*>(host.create(new_plugin));
    track = mwindow.edl->tracks->add_track(1);
    track->track_w = 100, track->track_h = 80;
    mwindow.attach_plugin(host.get_server(), track, 0, 100);
    c = mwindow.cwindow_gui;
    c->output_w = 100, c->output_h = 80, c->zoom = 2, c->x_offset = 10, c->y_offset = 20;
    c->canvas_x = 5, c->canvas_y = 7, c->canvas_w = 400, c->canvas_h = 300;
    MainError::clear();
  }
  void three_points() {
    host.add_keyframe(0,
                      "<TRACER DRAW=1 FILL=0 FEATHER=0 RADIUS=1 INVERT=0></TRACER>\n"
                      "<POINT_1 X=20 Y=20></POINT_1>\n<POINT_2 X=60 Y=20></POINT_2>\n"
                      "<POINT_3 X=40 Y=60></POINT_3>\n");
    plugin->load_configuration1();
  }
  TracerWindow* open() {
    window = static_cast<TracerWindow*>(host.open_window());
    return window;
  }
  XEvent event(int type, float ox, float oy, int button = 0, int state = 0) {
    XEvent e;
    e.type = type;
    e.x = (int)(15 + 2 * ox);
    e.y = (int)(27 + 2 * oy);
    e.button = button;
    e.state = state;
    return e;
  }
  int send(const XEvent& e) {
    kt_queue_grab_event(c, e);
    return kt_deliver_grab_events(c);
  }
  int changes() { return host.get_server()->configure_changes; }
  float px(int i) { return plugin->config.points[i]->x; }

  TestHost host;
  MWindow mwindow;
  Track* track = nullptr;
  CWindowGUI* c = nullptr;
  Tracer* plugin = nullptr;
  TracerWindow* window = nullptr;
};

TEST_F(TracerWindowTest, BuildsTheListFromTheConfiguration) {
  three_points();
  plugin->selected = 1;
  ASSERT_NE(open(), nullptr);
  ASSERT_EQ(window->point_list->rows(), 3);
  EXPECT_EQ(window->point_list->text(1, 0), "60.0000");
  EXPECT_EQ(window->point_list->text(2, 1), "60.0000");
  EXPECT_EQ(window->selected_row(), 1);
  EXPECT_STREQ(window->point_x->get_text(), "60.0000");
  EXPECT_EQ(window->get_resizable(), 0);
  EXPECT_STREQ(window->del_point->get_text(), "Del");
}

TEST_F(TracerWindowTest, PointButtons) {
  three_points();
  open();
  // "Dn" without a selected row changes nothing and still sends.
  window->point_list->user_click(7, 10);
  ASSERT_EQ(window->selected_row(), -1);
  int before = changes();
  window->point_dn->user_click();
  EXPECT_EQ(changes(), before + 1);
  EXPECT_FLOAT_EQ(px(0), 20);
  // "Dn" on row 0 swaps and follows; "Del" on row 0 leaves no selection.
  window->point_list->user_click(0, 10);
  window->point_dn->user_click();
  EXPECT_FLOAT_EQ(px(0), 60);
  EXPECT_EQ(window->selected_row(), 1);
  window->point_list->user_click(0, 10);
  window->del_point->user_click();
  EXPECT_EQ(plugin->config.points.size(), 2u);
  EXPECT_EQ(plugin->selected, -1);
  window->new_point->user_click();
  EXPECT_EQ(plugin->selected, 2);
  EXPECT_FLOAT_EQ(px(2), 50);
}

TEST_F(TracerWindowTest, ResetWhileAnotherHoldsTheCompositorFlickersAndResets) {
  three_points();
  plugin->config.fill = 1;
  open();
  NativeGrab other(&mwindow);
  ASSERT_TRUE(other.start());
  const int before = changes();
  window->reset->user_click();
  EXPECT_EQ(window->drag->get_flickers(), 1);
  EXPECT_EQ(plugin->drag, 0);
  EXPECT_TRUE(plugin->config.points.empty());
  EXPECT_EQ(plugin->config.fill, 0);
  EXPECT_EQ(window->fill->get_value(), 0);
  EXPECT_EQ(window->point_list->rows(), 0);
  EXPECT_EQ(changes(), before + 1);
  // With the compositor free the reset takes it.
  other.stop();
  window->reset->user_click();
  EXPECT_EQ(plugin->drag, 1);
  EXPECT_EQ(kt_grab_holder(c), window);
}

TEST_F(TracerWindowTest, FailedGrabWhileBuildingIsReported) {
  NativeGrab other(&mwindow);
  ASSERT_TRUE(other.start());
  plugin->drag = 1;
  open();
  const std::vector<std::string> shown = MainError::messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0],
            "virtual void TracerWindow::create_objects():\n"
            "drag enabled, but compositor already grabbed\n");
  EXPECT_EQ(plugin->drag, 1);
}

TEST_F(TracerWindowTest, ABurstSendsOnceAfterItsLastEvent) {
  three_points();
  plugin->selected = 2;
  open();
  window->drag->user_toggle();
  ASSERT_EQ(plugin->drag, 1);
  const int before = changes();
  kt_queue_grab_event(c, event(XEV_BUTTON_PRESS, 90, 70, XEV_LEFT_BUTTON));
  for (int i = 1; i <= 4; i++) kt_queue_grab_event(c, event(XEV_MOTION, 70 + i, 50 + i));
  EXPECT_EQ(kt_deliver_grab_events(c), 5);
  EXPECT_EQ(changes(), before + 1);
  EXPECT_FLOAT_EQ(px(2), 74);
  EXPECT_EQ(window->point_list->text(2, 0), "74.0000");
  send(event(XEV_BUTTON_RELEASE, 74, 54));
  EXPECT_EQ(window->grabber.button, 0);
}

TEST_F(TracerWindowTest, CanvasEditing) {
  three_points();
  open();
  window->drag->user_toggle();
  // Right press beside the segment 0 -> 1: inserted at 1 and selected.
  send(event(XEV_BUTTON_PRESS, 40, 18, XEV_RIGHT_BUTTON));
  ASSERT_EQ(plugin->config.points.size(), 4u);
  EXPECT_FLOAT_EQ(px(1), 40);
  EXPECT_EQ(window->selected_row(), 1);
  send(event(XEV_BUTTON_RELEASE, 40, 18));
  // Shift: at the end.
  send(event(XEV_BUTTON_PRESS, 40, 18, XEV_RIGHT_BUTTON, XEV_SHIFT_MASK));
  EXPECT_EQ(window->selected_row(), 4);
  send(event(XEV_BUTTON_RELEASE, 40, 18));
  // A left press near point 0 moves it to the pointer and selects it.
  send(event(XEV_BUTTON_PRESS, 21, 22, XEV_LEFT_BUTTON));
  EXPECT_FLOAT_EQ(px(0), 21);
  EXPECT_EQ(window->selected_row(), 0);
  send(event(XEV_BUTTON_RELEASE, 21, 22));
  // The wheel with Shift scales about the pointer and clears the selection.
  send(event(XEV_BUTTON_PRESS, 21, 22, XEV_WHEEL_UP, XEV_SHIFT_MASK));
  EXPECT_NEAR(px(2), 21 + (60 - 21) * 1.02, 1e-3);
  EXPECT_EQ(window->selected_row(), -1);
  EXPECT_EQ(window->grabber.button, 0);
  // Outside the canvas: not the window's.
  EXPECT_EQ(send(event(XEV_BUTTON_PRESS, -20, 40, XEV_LEFT_BUTTON)), 0);
}

}  // namespace
