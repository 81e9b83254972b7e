// Editing the tracer's points from canvas events and from the panel's
// operations.  The canvas shows the 100x80 output at zoom 2 with the
// picture's corner at canvas (10, 20): output (x, y) is canvas
// (10 + 2x, 20 + 2y).
#include "traceredit.h"

#include "mwindow.h"
#include "nativegrab.h"
#include "pluginserver.h"
#include "testhost.h"
#include "tracer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct P {
  float x, y;
};

class TracerEditTest : public testing::Test {
 protected:
  void SetUp() override {
    host.set_output_size(100, 80);
    client = static_cast<Tracer*>(host.create(new_plugin));
    track = mwindow.edl->tracks->add_track(1);
    track->track_w = 100, track->track_h = 80;
    mwindow.attach_plugin(host.get_server(), track, 0, 100);
    CWindowGUI* c = mwindow.cwindow_gui;
    c->output_w = 100, c->output_h = 80, c->zoom = 2, c->x_offset = 10, c->y_offset = 20;
    c->canvas_w = 400, c->canvas_h = 300;
  }
  void points(std::vector<P> pts, int selected) {
    client->config.clear_points();
    for (auto& p : pts) client->config.add_point(p.x, p.y);
    client->selected = selected;
    edit = std::make_unique<TracerEdit>(client);
    edit->on_update = [this] { updates++; };
  }
  int event(int type, float ox, float oy, int button = 0, int state = 0) {
    XEvent e;
    e.type = type;
    e.x = (int)std::lround(10 + 2 * ox);
    e.y = (int)std::lround(20 + 2 * oy);
    e.button = button;
    e.state = state;
    return edit->grab_event(&e);
  }
  int stored() { return host.get_server()->configure_changes; }
  int syncs() { return host.get_server()->sync_parameters_calls; }
  P at(int i) { return {client->config.points[i]->x, client->config.points[i]->y}; }

  TestHost host;
  MWindow mwindow;
  Track* track = nullptr;
  Tracer* client = nullptr;
  std::unique_ptr<TracerEdit> edit;
  int updates = 0;
};

const std::vector<P> kFive = {{20, 20}, {60, 20}, {80, 50}, {50, 70}, {20, 50}};

TEST_F(TracerEditTest, RightPressInsertsOnTheNearestSegment) {
  struct Case {
    std::vector<P> pts;
    P press;
    int shift;
    int index;
  } cases[] = {
      {kFive, {67, 62}, 0, 3},  // beside the segment 2 -> 3
      {kFive, {18, 35}, 0, 5},  // beside the closing segment 4 -> 0
      {kFive, {5, 5}, 0, 0},    // every foot outside its segment
      {kFive, {40, 21}, 1, 5},  // Shift: at the end
      {{}, {30, 30}, 0, 0},
      {{}, {30, 30}, 1, 0},
      {{{40, 40}}, {30, 30}, 0, 0},  // one point: no segment of length
  };
  for (auto& c : cases) {
    points(c.pts, -1);
    const int before = stored();
    EXPECT_EQ(event(XEV_BUTTON_PRESS, c.press.x, c.press.y, XEV_RIGHT_BUTTON, c.shift), 1);
    ASSERT_EQ(client->config.points.size(), c.pts.size() + 1);
    EXPECT_EQ(client->selected, c.index);
    EXPECT_FLOAT_EQ(at(c.index).x, c.press.x);
    EXPECT_FLOAT_EQ(at(c.index).y, c.press.y);
    EXPECT_EQ(stored(), before + 1);
    // The others keep their order.
    for (int i = 0, j = 0; i < (int)c.pts.size(); i++, j++) {
      if (j == c.index) j++;
      EXPECT_FLOAT_EQ(at(j).x, c.pts[i].x);
    }
    event(XEV_BUTTON_RELEASE, c.press.x, c.press.y, XEV_RIGHT_BUTTON);
    EXPECT_EQ(edit->button, 0);
  }
}

TEST_F(TracerEditTest, LeftPressSelectsWithinTheHitRadiusWithoutMoving) {
  struct Case {
    float canvas_dx;  // canvas pixels right of point 1
    int selected;
  } cases[] = {{10, -1}, {7, 1}, {8, -1}, {-7.5f, 1}};
  for (auto& c : cases) {
    points(kFive, -1);
    const int before = stored(), synced = syncs();
    event(XEV_BUTTON_PRESS, 60 + c.canvas_dx / 2, 20, XEV_LEFT_BUTTON);
    EXPECT_EQ(client->selected, c.selected) << c.canvas_dx;
    EXPECT_FLOAT_EQ(at(1).x, 60);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(syncs(), synced + (c.selected >= 0 ? 1 : 0));
  }
}

TEST_F(TracerEditTest, DragsMoveTheSelectedPointClampedOrAllPointsFree) {
  points(kFive, 2);
  // A press far from every point keeps the selection; the drag moves it.
  event(XEV_BUTTON_PRESS, 40, 40, XEV_LEFT_BUTTON);
  EXPECT_EQ(client->selected, 2);
  event(XEV_MOTION, 70, 30);
  EXPECT_FLOAT_EQ(at(2).x, 70);
  EXPECT_FLOAT_EQ(at(2).y, 30);
  // Past the picture: held to output x = W (not W - 1) and y = 0.
  event(XEV_MOTION, 130, -15);
  EXPECT_FLOAT_EQ(at(2).x, 100);
  EXPECT_FLOAT_EQ(at(2).y, 0);
  // A wheel step during the drag is not consumed; a middle press ends it.
  EXPECT_EQ(event(XEV_BUTTON_PRESS, 130, -15, XEV_WHEEL_UP), 0);
  EXPECT_EQ(edit->button, XEV_LEFT_BUTTON);
  EXPECT_EQ(event(XEV_BUTTON_PRESS, 130, -15, XEV_MIDDLE_BUTTON), 1);
  EXPECT_EQ(edit->button, 0);

  // Middle drag: every point by the pointer's move, unclamped.
  points(kFive, -1);
  event(XEV_BUTTON_PRESS, 50, 40, XEV_MIDDLE_BUTTON);
  event(XEV_MOTION, 110, 45);
  for (int i = 0; i < 5; i++) {
    EXPECT_FLOAT_EQ(at(i).x, kFive[i].x + 60) << i;
    EXPECT_FLOAT_EQ(at(i).y, kFive[i].y + 5) << i;
  }
  // Without a selection a left drag changes nothing.
  event(XEV_BUTTON_RELEASE, 110, 45, XEV_MIDDLE_BUTTON);
  const int before = stored();
  event(XEV_BUTTON_PRESS, 5, 75, XEV_LEFT_BUTTON);
  event(XEV_MOTION, 10, 70);
  EXPECT_EQ(stored(), before);
}

TEST_F(TracerEditTest, WheelTurnsAndScalesAboutThePointer) {
  const P c = {50, 40};
  points(kFive, -1);
  event(XEV_BUTTON_PRESS, c.x, c.y, XEV_WHEEL_UP);
  EXPECT_EQ(edit->button, 0);
  // Half a degree about the pointer (y down: counter-clockwise).
  const double a = 0.5 * M_PI / 180;
  for (int i = 0; i < 5; i++) {
    const double dx = kFive[i].x - c.x, dy = kFive[i].y - c.y;
    EXPECT_NEAR(at(i).x, c.x + dx * std::cos(a) + dy * std::sin(a), 1e-3);
    EXPECT_NEAR(at(i).y, c.y + dy * std::cos(a) - dx * std::sin(a), 1e-3);
  }
  event(XEV_BUTTON_PRESS, c.x, c.y, XEV_WHEEL_DOWN);
  for (int i = 0; i < 5; i++) {
    EXPECT_NEAR(at(i).x, kFive[i].x, 1e-3);
    EXPECT_NEAR(at(i).y, kFive[i].y, 1e-3);
  }
  points(kFive, -1);
  const int before = stored();
  event(XEV_BUTTON_PRESS, c.x, c.y, XEV_WHEEL_UP, XEV_SHIFT_MASK);
  event(XEV_BUTTON_PRESS, c.x, c.y, XEV_WHEEL_DOWN, XEV_SHIFT_MASK);
  EXPECT_EQ(stored(), before + 2);
  for (int i = 0; i < 5; i++) {
    EXPECT_NEAR(at(i).x, c.x + (kFive[i].x - c.x) * 0.9996, 1e-3);
    EXPECT_NEAR(at(i).y, c.y + (kFive[i].y - c.y) * 0.9996, 1e-3);
  }
}

TEST_F(TracerEditTest, PointCommandsAndSetters) {
  struct Case {
    int selected;
    void (TracerEdit::*op)();
    int after;
    size_t count;
    P first;
  } cases[] = {
      {0, &TracerEdit::point_del, -1, 4, {60, 20}},
      {3, &TracerEdit::point_del, 2, 4, {20, 20}},
      {-1, &TracerEdit::point_del, -1, 5, {20, 20}},
      {0, &TracerEdit::point_up, 0, 5, {20, 20}},
      {1, &TracerEdit::point_up, 0, 5, {60, 20}},
      {4, &TracerEdit::point_dn, 4, 5, {20, 20}},
      {0, &TracerEdit::point_dn, 1, 5, {60, 20}},
      {2, &TracerEdit::point_new, 5, 6, {20, 20}},
  };
  for (auto& c : cases) {
    points(kFive, c.selected);
    const int before = stored();
    (edit.get()->*c.op)();
    EXPECT_EQ(client->selected, c.after) << c.selected;
    EXPECT_EQ(client->config.points.size(), c.count);
    EXPECT_FLOAT_EQ(at(0).x, c.first.x);
    // Every command commits but a delete without a selection.
    EXPECT_EQ(stored(), before + (c.selected < 0 ? 0 : 1));
  }
  EXPECT_FLOAT_EQ(at(5).x, 50);  // the new point sits at the output's centre
  points(kFive, 1);
  edit->set_feather(80);
  EXPECT_EQ(client->config.feather, 50);
  edit->set_feather(-51);
  EXPECT_EQ(client->config.feather, -50);
  edit->set_radius(-7.5f);
  EXPECT_FLOAT_EQ(client->config.radius, -5.0f);
  edit->point_x(12.5f);
  EXPECT_FLOAT_EQ(at(1).x, 12.5f);
  edit->reset();
  EXPECT_TRUE(client->config.points.empty());
  EXPECT_EQ(client->selected, -1);
  EXPECT_EQ(client->config.draw, 1);
  EXPECT_FLOAT_EQ(client->config.radius, 1.0f);
  // A selection past the list is held to it by a new edit object.
  points({}, 0);
  EXPECT_EQ(client->selected, -1);
  points(kFive, 9);
  EXPECT_EQ(client->selected, 4);
}

TEST_F(TracerEditTest, EventsOffThePictureAreLeftToTheCompositor) {
  points(kFive, -1);
  EXPECT_EQ(event(XEV_BUTTON_PRESS, -20, 40, XEV_RIGHT_BUTTON), 0);
  EXPECT_EQ(event(XEV_MOTION, 40, 40), 0);
  EXPECT_EQ(event(XEV_BUTTON_RELEASE, 40, 40, XEV_LEFT_BUTTON), 0);
  // A handle just off the picture is picked up with the left button.
  points({{0, 10}}, -1);
  EXPECT_EQ(event(XEV_BUTTON_PRESS, -1.5f, 10, XEV_LEFT_BUTTON), 1);
  EXPECT_EQ(client->selected, 0);
  XEvent other;
  other.type = 7;
  EXPECT_EQ(edit->grab_event(&other), 0);
}

}  // namespace
