// crikey's classic window: its controls and its editing on the compositor
// through the window grab.  The compositor window holds its canvas at
// (5, 7); the canvas shows the 100x80 output at zoom 2 with the picture's
// corner at canvas (10, 20): output (x, y) is window (15 + 2x, 27 + 2y).
#include "crikeywindow.h"

#include "mainerror.h"
#include "mwindow.h"
#include "nativegrab.h"
#include "pluginserver.h"
#include "testhost.h"
#include "windowgrab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Declared here because the tests hand this factory to the host, which calls it to make the plugin
// under test.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Each test gets a fresh host, track and plugin. The window is not opened by SetUp, so a test can
// first put keyframes, a selection or the dragging flag in place and see how building the window
// reacts to them.
class CriKeyWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    host.set_output_size(100, 80);
    plugin = static_cast<CriKey*>(host.create(new_plugin));
    track = mwindow.edl->tracks->add_track(1);
    track->track_w = 100, track->track_h = 80;
    mwindow.attach_plugin(host.get_server(), track, 0, 100);
    c = mwindow.cwindow_gui;
    // These offsets and the canvas position below fix the mapping that event() inverts. A change
    // to the zoom or to an offset has to be made in both places.
    c->output_w = 100, c->output_h = 80, c->zoom = 2, c->x_offset = 10, c->y_offset = 20;
    c->canvas_x = 5, c->canvas_y = 7, c->canvas_w = 400, c->canvas_h = 300;
    MainError::clear();
  }
  // Two points: tag 0 off at (20, 20), tag 1 on at (60, 40).
  void two_points() {
    host.add_keyframe(0,
                      "<CRIKEY THRESHOLD=0.5 DRAW_MODE=0></CRIKEY>\n"
                      "<POINT_0 E=0 X=20 Y=20 T=0.5></POINT_0>\n"
                      "<POINT_1 E=1 X=60 Y=40 T=0.5></POINT_1>\n");
  }
  CriKeyWindow* open() {
    window = static_cast<CriKeyWindow*>(host.open_window());
    return window;
  }
  // Takes output coordinates and gives window pixels, so (21, 22) becomes (57, 71). The cast
  // truncates, so only whole and half output pixels survive the round trip exactly.
  XEvent event(int type, float ox, float oy, int button = 0, int state = 0) {
    XEvent e;
    e.type = type;
    e.x = (int)(15 + 2 * ox);
    e.y = (int)(27 + 2 * oy);
    e.button = button;
    e.state = state;
    return e;
  }
  // Queues one event and delivers it at once, so it cannot be merged with a later one. The result
  // counts the events the window took: 0 means the press was left to the compositor.
  int send(const XEvent& e) {
    kt_queue_grab_event(c, e);
    return kt_deliver_grab_events(c);
  }
  // A running total on the server. Tests take it before an action and compare the difference, so
  // that earlier changes do not matter.
  int changes() { return host.get_server()->configure_changes; }
  std::vector<int> enabled() {
    std::vector<int> e;
    for (CriKeyPoint* p : plugin->config.points) e.push_back(p->e);
    return e;
  }

  // Members are destroyed in reverse order, so mwindow, which SetUp gives the host's server, goes
  // before host.
  TestHost host;
  MWindow mwindow;
  Track* track = nullptr;
  CWindowGUI* c = nullptr;
  CriKey* plugin = nullptr;
  // Null until open() has run.
  CriKeyWindow* window = nullptr;
};

TEST_F(CriKeyWindowTest, BuildsTheListAndTheControlsFromTheConfiguration) {
  two_points();
  // Set before open(), because the window takes its selected row, and the values in its text
  // boxes, from the plugin while it is built.
  plugin->selected = 1;
  ASSERT_NE(open(), nullptr);
  CriKeyPointList* list = window->point_list;
  ASSERT_EQ(list->rows(), 2);
  const std::vector<std::string> row1 = {"*", "60.0000", "40.0000", "0.5000", "1"};
  for (int col = 0; col < 5; col++) EXPECT_EQ(list->text(1, col), row1[col]) << col;
  EXPECT_EQ(list->text(0, 0), "");
  EXPECT_EQ(window->selected_row(), 1);
  EXPECT_STREQ(window->point_x->get_text(), "60.0000");
  EXPECT_STREQ(window->draw_mode->get_text(), "Alpha");
  EXPECT_EQ(window->get_resizable(), 0);
  // The column titles, and a width the user sets survives a rebuild.
  EXPECT_STREQ(list->get_column_title(4), "Tag");
  // The rebuild by update() must not put back the default widths; the 120 set here has to be read
  // again afterwards.
  list->user_resize_column(1, 120);
  list->update(0);
  EXPECT_EQ(list->get_column_width(1), 120);
}

TEST_F(CriKeyWindowTest, DelNeverEmptiesTheList) {
  open();
  ASSERT_EQ(plugin->config.points.size(), 1u);
  // An x of 200 lies to the right of the "E" column, so this click selects the row without
  // flipping the point.
  window->point_list->user_click(0, 200);
  const int before = changes();
  // The only point is removed and a default one takes its place, all as a single change sent to
  // the server.
  window->del_point->user_click();
  ASSERT_EQ(plugin->config.points.size(), 1u);
  CriKeyPoint* p = plugin->config.points[0];
  // The default point: off, at the centre of the output, threshold 0.5.
  EXPECT_EQ(p->e, 0);
  EXPECT_FLOAT_EQ(p->x, 50);
  EXPECT_FLOAT_EQ(p->y, 40);
  EXPECT_FLOAT_EQ(p->t, 0.5f);
  EXPECT_EQ(window->point_list->rows(), 1);
  EXPECT_EQ(changes(), before + 1);
  // Without a selected row "Del" does nothing.
  window->point_list->user_click(5, 200);
  // Row 5 does not exist in a list of one row, so the click above leaves nothing selected.
  window->del_point->user_click();
  EXPECT_EQ(plugin->config.points.size(), 1u);
}

TEST_F(CriKeyWindowTest, DelOfTheLastRowSelectsTheRowBefore) {
  two_points();
  open();
  window->point_list->user_click(1, 200);
  // Row 1 was the last, so after the removal index 1 would be past the end and the selection has
  // to step back to 0.
  window->del_point->user_click();
  ASSERT_EQ(plugin->config.points.size(), 1u);
  EXPECT_EQ(plugin->config.points[0]->tag, 0);
  EXPECT_EQ(window->selected_row(), 0);
}

// A click in the "E" column: without Shift the point flips; with Shift,
// all on turns the others off, any off turns every point on.
TEST_F(CriKeyWindowTest, ClicksInTheEnableColumn) {
  // With Shift, {1, 1, 1} clicked at row 1 goes all off and then row 1 comes back on, giving {0,
  // 1, 0}. {0, 1, 1} has one point off, so all three go on, whichever row was clicked.
  struct Case {
    std::vector<int> before;
    int row, shift;
    std::vector<int> after;
  } cases[] = {
      {{1, 1, 1}, 1, 1, {0, 1, 0}},
      {{0, 1, 1}, 2, 1, {1, 1, 1}},
      {{0, 0, 0}, 0, 1, {1, 1, 1}},
      {{0, 1, 0}, 1, 0, {0, 0, 0}},
      {{0, 1, 0}, 2, 0, {0, 1, 1}},
  };
  two_points();
  open();
  for (const Case& k : cases) {
    plugin->config.clear_points();
    for (int e : k.before) plugin->config.add_point(-1, e, 10, 10, 0.5f);
    // The points were replaced directly in the configuration, so the list has to be rebuilt before
    // a click can refer to its rows.
    window->point_list->update(-1);
    window->point_list->user_click(k.row, 10, k.shift ? KT_SHIFT_MASK : 0);
    EXPECT_EQ(enabled(), k.after) << "row " << k.row << " shift " << k.shift;
    EXPECT_EQ(window->point_list->text(k.row, 0), k.after[k.row] ? "*" : "");
  }
  // Past the "E" column the click only selects.
  window->point_list->user_click(0, 80);
  EXPECT_EQ(enabled(), cases[4].after);
  EXPECT_EQ(plugin->selected, 0);
}

TEST_F(CriKeyWindowTest, ThresholdSliderSetsTheSelectedPoint) {
  two_points();
  open();
  window->point_list->user_click(0, 200);
  // One move of the slider reaches three places: the configuration's threshold, the selected
  // point's own threshold and the text of its row. It also switches the point on, here from 0 to
  // 1, and leaves the other point alone.
  window->threshold->user_move(0.25f);
  EXPECT_FLOAT_EQ(plugin->config.threshold, 0.25f);
  EXPECT_FLOAT_EQ(plugin->config.points[0]->t, 0.25f);
  EXPECT_EQ(plugin->config.points[0]->e, 1);
  EXPECT_FLOAT_EQ(plugin->config.points[1]->t, 0.5f);
  EXPECT_EQ(window->point_list->text(0, 3), "0.2500");
}

TEST_F(CriKeyWindowTest, ResetKeepsThresholdModeAndDrag) {
  two_points();
  open();
  // Mode and threshold get values of their own before the reset, so that keeping them can be told
  // apart from restoring defaults.
  window->draw_mode->user_select(2);
  window->threshold->user_move(0.3f);
  window->reset->user_click();
  ASSERT_EQ(plugin->config.points.size(), 1u);
  EXPECT_EQ(plugin->config.points[0]->e, 0);
  EXPECT_EQ(plugin->config.draw_mode, 2);
  EXPECT_FLOAT_EQ(plugin->config.threshold, 0.3f);
  EXPECT_EQ(window->selected_row(), 0);
}

TEST_F(CriKeyWindowTest, FailedGrabWhileBuildingIsReported) {
  // This grab must be held before the window opens, since create_objects() is where the window
  // tries to take the compositor for a plugin that is already dragging.
  NativeGrab other(&mwindow);
  ASSERT_TRUE(other.start());
  plugin->dragging = 1;
  open();
  const std::vector<std::string> shown = MainError::messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0],
            "virtual void CriKeyWindow::create_objects():\n"
            "drag enabled, but compositor already grabbed\n");
  // dragging keeps its value.
  EXPECT_EQ(plugin->dragging, 1);
}

TEST_F(CriKeyWindowTest, RefusedDragFlickersAndStaysOff) {
  open();
  // Makes the compositor turn down the grab. The toggle then has to undo itself, flicker once and
  // leave dragging at 0; once the refusal is lifted, the same toggle succeeds.
  c->grab_refused = 1;
  window->drag->user_toggle();
  EXPECT_EQ(window->drag->get_value(), 0);
  EXPECT_EQ(window->drag->get_flickers(), 1);
  EXPECT_EQ(plugin->dragging, 0);
  c->grab_refused = 0;
  window->drag->user_toggle();
  EXPECT_EQ(plugin->dragging, 1);
  EXPECT_EQ(kt_grab_holder(c), window);
}

TEST_F(CriKeyWindowTest, APanelTakingTheCompositorClearsDrag) {
  open();
  window->drag->user_toggle();
  ASSERT_EQ(kt_grab_holder(c), window);
  // Starting the panel's grab pushes the window out. The holder becomes null because the panel
  // does not hold the compositor as a window, and both the checkbox and the plugin's flag must
  // follow.
  NativeGrab panel(&mwindow);
  ASSERT_TRUE(panel.start());
  EXPECT_EQ(kt_grab_holder(c), nullptr);
  EXPECT_EQ(window->drag->get_value(), 0);
  EXPECT_EQ(plugin->dragging, 0);
}

TEST_F(CriKeyWindowTest, BurstOfMotionsSendsOneChangeAfterTheLast) {
  two_points();
  plugin->selected = 1;
  open();
  window->drag->user_toggle();
  const int before = changes();
  // A press far from every point, then a burst of motions: the point
  // selected before follows the pointer.
  kt_queue_grab_event(c, event(XEV_BUTTON_PRESS, 90, 70, XEV_LEFT_BUTTON));
  // The motions run from (71, 51) to (74, 54). All five events are taken, but only the final
  // position is sent, so the count rises by one.
  for (int i = 1; i <= 4; i++) kt_queue_grab_event(c, event(XEV_MOTION, 70 + i, 50 + i));
  EXPECT_EQ(kt_deliver_grab_events(c), 5);
  EXPECT_EQ(changes(), before + 1);
  EXPECT_FLOAT_EQ(plugin->config.points[1]->x, 74);
  EXPECT_FLOAT_EQ(plugin->config.points[1]->y, 54);
  EXPECT_EQ(window->point_list->text(1, 1), "74.0000");
  // Events delivered one at a time send one change each.
  send(event(XEV_MOTION, 80, 60));
  send(event(XEV_MOTION, 81, 60));
  // One change from the burst and one from each of the two single motions make three.
  EXPECT_EQ(changes(), before + 3);
  send(event(XEV_BUTTON_RELEASE, 81, 60));
  EXPECT_EQ(window->grabber.button, 0);
}

// A left press near a point: it moves to the pointer, its E flips and
// every other point goes off.
TEST_F(CriKeyWindowTest, PressNearAPointMakesItTheOnlyOneOnOrTurnsItOff) {
  two_points();
  open();
  window->drag->user_toggle();
  // The pointer is 1 and 2 output pixels from point 0, which at zoom 2 is about 4.5 canvas pixels
  // and close enough to count as a hit.
  send(event(XEV_BUTTON_PRESS, 21, 22, XEV_LEFT_BUTTON));
  EXPECT_EQ(enabled(), (std::vector<int>{1, 0}));
  EXPECT_FLOAT_EQ(plugin->config.points[0]->x, 21);
  EXPECT_EQ(window->selected_row(), 0);
  // The release ends the drag, so the next press at the same place starts a new one and flips the
  // point again, this time to off.
  send(event(XEV_BUTTON_RELEASE, 21, 22));
  send(event(XEV_BUTTON_PRESS, 21, 22, XEV_LEFT_BUTTON));
  EXPECT_EQ(enabled(), (std::vector<int>{0, 0}));
}

TEST_F(CriKeyWindowTest, RightClickAppendsAtThePointer) {
  two_points();
  open();
  window->drag->user_toggle();
  send(event(XEV_BUTTON_PRESS, 30, 35, XEV_RIGHT_BUTTON));
  ASSERT_EQ(plugin->config.points.size(), 3u);
  CriKeyPoint* p = plugin->config.points[2];
  // The tags in use are 0 and 1, so the new point gets 2.
  EXPECT_EQ(p->tag, 2);
  EXPECT_FLOAT_EQ(p->x, 30);
  EXPECT_FLOAT_EQ(p->y, 35);
  EXPECT_EQ(window->selected_row(), 2);
  // Outside the canvas a press is left to the compositor.
  send(event(XEV_BUTTON_RELEASE, 30, 35));
  XEvent outside = event(XEV_BUTTON_PRESS, 0, 0, XEV_RIGHT_BUTTON);
  // The canvas begins at window x 5, so 2 is left of it, while y stays within its height.
  outside.x = 2;
  EXPECT_EQ(send(outside), 0);
  EXPECT_EQ(plugin->config.points.size(), 3u);
}

TEST_F(CriKeyWindowTest, ShiftDragMovesEveryPoint) {
  two_points();
  open();
  window->drag->user_toggle();
  send(event(XEV_BUTTON_PRESS, 50, 50, XEV_LEFT_BUTTON, XEV_SHIFT_MASK));
  // -1 marks a drag of all points, as opposed to a button number for a single one.
  EXPECT_EQ(window->grabber.button, -1);
  // The pointer moves by (+5, -3) from the press, and each point moves by the same amount: (20,
  // 20) goes to (25, 17) and (60, 40) to (65, 37).
  send(event(XEV_MOTION, 55, 47));
  EXPECT_FLOAT_EQ(plugin->config.points[0]->x, 25);
  EXPECT_FLOAT_EQ(plugin->config.points[0]->y, 17);
  EXPECT_FLOAT_EQ(plugin->config.points[1]->x, 65);
  EXPECT_FLOAT_EQ(plugin->config.points[1]->y, 37);
}

TEST_F(CriKeyWindowTest, WheelChangesTheThresholdNeverPositions) {
  two_points();
  open();
  window->point_list->user_click(0, 200);
  window->drag->user_toggle();
  send(event(XEV_BUTTON_PRESS, 40, 40, XEV_WHEEL_UP));
  send(event(XEV_BUTTON_PRESS, 40, 40, XEV_WHEEL_UP));
  // Each wheel step is 0.01, so two steps up from 0.5 give 0.52. The steps add up in floating
  // point, hence the tolerance.
  EXPECT_NEAR(plugin->config.points[0]->t, 0.52f, 1e-5);
  EXPECT_EQ(plugin->config.points[0]->e, 1);
  send(event(XEV_BUTTON_PRESS, 40, 40, XEV_WHEEL_DOWN));
  EXPECT_NEAR(plugin->config.points[0]->t, 0.51f, 1e-5);
  EXPECT_FLOAT_EQ(plugin->config.points[0]->x, 20);
  EXPECT_FLOAT_EQ(plugin->config.points[1]->x, 60);
  // A wheel press starts no drag, so no release is needed after it.
  EXPECT_EQ(window->grabber.button, 0);
}

TEST_F(CriKeyWindowTest, PlayheadOntoAnotherDrawModeUpdatesTheMenuWithoutSending) {
  two_points();
  host.add_keyframe(10, "<CRIKEY THRESHOLD=0.5 DRAW_MODE=2></CRIKEY>\n"
                        "<POINT_0 E=0 X=20 Y=20 T=0.5></POINT_0>\n");
  open();
  EXPECT_STREQ(window->draw_mode->get_text(), "Alpha");
  const int before = changes();
  // Moving the playhead brings in the keyframe with mode 2. The menu must follow without acting as
  // if the user had chosen the entry, which would write a change back.
  mwindow.select_point(10.0);
  EXPECT_STREQ(window->draw_mode->get_text(), "Mask");
  EXPECT_EQ(window->draw_mode->mode, 2);
  EXPECT_EQ(changes(), before);
  // Shows that the refresh came through update_gui() and that it held the window's lock.
  EXPECT_STREQ(window->get_last_lock_title(), "CriKey::update_gui");
}

}  // namespace
