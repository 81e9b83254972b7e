// Corner editing on the compositor canvas.  Without a compositor the canvas
// is the track itself: the project is 200 × 100, so 1 % is 2 canvas pixels
// across and 1 down.
#include "perspective.h"
#include "perspectiveedit.h"

#include "mwindow.h"
#include "nativegrab.h"
#include "pluginserver.h"
#include "qtapplication.h"
#include "testhost.h"

#include <QImage>
#include <QPainter>
#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// One pointer event: p press, m motion (first button held), f motion with no
// button, r release; button for presses.
struct Ev {
  char kind;
  int x, y;
  // Used for presses only; the event loop gives releases button 1 whatever stands here.
  int button = 1;
};

// One row of the event table. The results are looked up by event index, so both lists need the
// same length. The current corner counts from 0, while the row names count from 1. The final drag
// is 0 for none, 1 for a corner and 2 for the whole quad.
struct EditCase {
  const char* name;
  float corners[8];  // x1, y1 ... x4, y4 before
  int mode, current;
  std::vector<Ev> events;
  std::vector<int> results;  // grab_event's result per event
  float after[8];            // corners after
  int drag, current_after;
};

const float kDefault[8] = {0, 0, 100, 0, 100, 100, 0, 100};

// Motions count relative to the press: grabbing corner 3 at (202, 99), 2 px off, and moving by
// (-20, -10) px gives -10 % in both directions, so 90, 90 without a jump to the pointer. A corner
// loaded at 250 % stays there when pulled to 600 px, and at 300 px becomes 250 - 200 / 2 = 150.
// The quad keeps its shape at a limit: 300 px right asks for +150 %, but the corners at 100 %
// allow only +100, so all four move by 100.
const EditCase kCases[] = {
    // Corners 1 and 2 are 10 px apart; a press midway is 5 px from both.
    {"tie goes to the lower corner", {0, 0, 5, 0, 100, 100, 0, 100}, 0, 1,
     {{'p', 5, 0}}, {1}, {0, 0, 5, 0, 100, 100, 0, 100}, 1, 0},
    {"16 px away and outside does nothing", {0, 0, 100, 0, 100, 100, 0, 100}, 0, 2,
     {{'p', 100, -16}}, {0}, {0, 0, 100, 0, 100, 100, 0, 100}, 0, 2},
    {"15 px away grabs the corner", {0, 0, 100, 0, 100, 100, 0, 100}, 0, 2,
     {{'p', 200, -15}}, {1}, {0, 0, 100, 0, 100, 100, 0, 100}, 1, 1},
    {"inside starts the quad drag, current kept", {0, 0, 100, 0, 100, 100, 0, 100}, 0, 2,
     {{'p', 100, 50}, {'m', 110, 55}}, {1, 1}, {5, 5, 105, 5, 105, 105, 5, 105}, 2, 2},
    {"a corner drag moves X and Y", {0, 0, 100, 0, 100, 100, 0, 100}, 0, 0,
     {{'p', 202, 99}, {'m', 182, 89}, {'r', 182, 89}}, {1, 1, 1}, {0, 0, 100, 0, 90, 90, 0, 100}, 0, 2},
    {"sheer: corner 2 cannot be grabbed", {0, 0, 100, 0, 100, 100, 0, 100}, 1, 0,
     {{'p', 190, 10}}, {1}, {0, 0, 100, 0, 100, 100, 0, 100}, 2, 0},
    {"sheer: corner 4 moves only in X", {0, 0, 100, 0, 100, 100, 0, 100}, 1, 0,
     {{'p', 0, 100}, {'m', 20, 80}}, {1, 1}, {0, 0, 100, 0, 100, 100, 10, 100}, 1, 3},
    {"sheer: the quad drag moves X of corners 1 and 4", {0, 0, 100, 0, 100, 100, 0, 100}, 1, 0,
     {{'p', 100, 50}, {'m', 120, 70}}, {1, 1}, {10, 0, 100, 0, 100, 100, 10, 100}, 2, 0},
    {"a drag to 250 % stops at 200 %", {0, 0, 100, 0, 100, 100, 0, 100}, 0, 0,
     {{'p', 200, 0}, {'m', 500, 0}}, {1, 1}, {0, 0, 200, 0, 100, 100, 0, 100}, 1, 1},
    {"loaded at 250 %: back inside, not beyond", {0, 0, 250, 0, 100, 100, 0, 100}, 0, 1,
     {{'p', 500, 0}, {'m', 600, 0}, {'m', 300, 0}}, {1, 1, 1}, {0, 0, 150, 0, 100, 100, 0, 100}, 1, 1},
    {"the quad drag stops at 200 %", {0, 0, 100, 0, 100, 100, 0, 100}, 0, 0,
     {{'p', 100, 50}, {'m', 400, 250}}, {1, 1}, {100, 100, 200, 100, 200, 200, 100, 200}, 2, 0},
    {"the quad drag stops at -100 %", {0, 0, 100, 0, 100, 100, 0, 100}, 0, 0,
     {{'p', 100, 50}, {'m', -300, -250}}, {1, 1}, {-100, -100, 0, -100, 0, 0, -100, 0}, 2, 0},
    {"the wheel keeps a drag", {0, 0, 100, 0, 100, 100, 0, 100}, 0, 0,
     {{'p', 200, 0}, {'p', 200, 0, 4}, {'p', 200, 0, 5}, {'m', 180, 10}}, {1, 0, 0, 1},
     {0, 0, 90, 10, 100, 100, 0, 100}, 1, 1},
    {"another button ends it", {0, 0, 100, 0, 100, 100, 0, 100}, 0, 0,
     {{'p', 200, 0}, {'p', 200, 0, 3}, {'m', 180, 10}}, {1, 1, 0}, {0, 0, 100, 0, 100, 100, 0, 100}, 0, 1},
    {"a motion without the button ends it", {0, 0, 100, 0, 100, 100, 0, 100}, 0, 0,
     {{'p', 200, 0}, {'f', 180, 10}, {'m', 170, 10}}, {1, 0, 0}, {0, 0, 100, 0, 100, 100, 0, 100}, 0, 1},
    {"a right press alone is left alone", {0, 0, 100, 0, 100, 100, 0, 100}, 0, 0,
     {{'p', 200, 0, 3}, {'r', 200, 0}}, {0, 0}, {0, 0, 100, 0, 100, 100, 0, 100}, 0, 0},
};

class PerspectiveEditTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { QtApplication::start(); }
  void SetUp() override {
    th.set_output_size(200, 100);
    client = static_cast<PerspectiveMain*>(th.create(new_plugin));
  }
  // Writes the configuration directly, past the setters: values such as 250 % stay unclamped, and
  // no configuration change is counted.
  void set_corners(const float* c) {
    PerspectiveConfig& k = client->config;
    k.x1 = c[0], k.y1 = c[1], k.x2 = c[2], k.y2 = c[3], k.x3 = c[4], k.y3 = c[5], k.x4 = c[6], k.y4 = c[7];
  }
  // Same order as set_corners() and the table, so the vectors compare directly.
  std::vector<float> get_corners() {
    const PerspectiveConfig& k = client->config;
    return {k.x1, k.y1, k.x2, k.y2, k.x3, k.y3, k.x4, k.y4};
  }
  TestHost th;
  PerspectiveMain* client = nullptr;
};

// All rows share one client, so corners, mode and current corner are set anew for each. The
// PerspectiveEdit is built per row, which keeps a drag left open by one row out of the next.
TEST_F(PerspectiveEditTest, EventTable) {
  for (const EditCase& k : kCases) {
    SCOPED_TRACE(k.name);
    set_corners(k.corners);
    client->config.mode = k.mode;
    client->config.current_point = k.current;
    PerspectiveEdit edit(client);
    // The server's counter runs on across rows, so only the difference from here is compared.
    const int changes_before = th.get_server()->configure_changes;
    int changed_motions = 0;
    for (size_t i = 0; i < k.events.size(); i++) {
      const Ev& e = k.events[i];
      XEvent x;
      x.x = e.x, x.y = e.y;
      // The state follows the X convention of giving the buttons as they were before the event:
      // empty for the press, button 1 still held for the release. The two kinds of motion differ
      // in this mask alone, and an unheld motion must end the drag.
      if (e.kind == 'p') x.type = XEV_BUTTON_PRESS, x.button = e.button, x.state = 0;
      if (e.kind == 'r') x.type = XEV_BUTTON_RELEASE, x.button = 1, x.state = XEV_BUTTON1_MASK;
      if (e.kind == 'm') x.type = XEV_MOTION, x.state = XEV_BUTTON1_MASK;
      if (e.kind == 'f') x.type = XEV_MOTION, x.state = 0;
      // Taken before every event, since a motion that is stopped by a limit must not send a
      // configuration change. In the row loaded at 250 %, the first motion changes nothing and the
      // second does, so one change is expected.
      const std::vector<float> before = get_corners();
      EXPECT_EQ(edit.grab_event(&x), k.results[i]) << "event " << i;
      if (get_corners() != before) changed_motions++;
    }
    const std::vector<float> got = get_corners();
    for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(got[i], k.after[i]) << "value " << i;
    EXPECT_EQ(edit.drag, k.drag);
    EXPECT_EQ(client->config.current_point, k.current_after);
    // One configuration change per motion that changed something.
    EXPECT_EQ(th.get_server()->configure_changes - changes_before, changed_motions);
  }
}

// The setters take corner indexes from 0, clamp to the limits and make the corner they touch
// current. The order matters: set_y(2, ...) leaves corner 3 current, which the switch to mode 1
// then has to hand over.
TEST_F(PerspectiveEditTest, SettersClampAndResetKeepsTheChoices) {
  PerspectiveEdit edit(client);
  int changed = 0;
  edit.changed = [&] { changed++; };
  edit.set_x(1, 250);
  EXPECT_EQ(client->config.x2, 200);
  EXPECT_EQ(client->config.current_point, 1);
  edit.set_y(2, -300);
  EXPECT_EQ(client->config.y3, -100);
  // In mode 1 corners 2 and 3 cannot be grabbed, so the current corner goes to the one on the same
  // edge: index 2 to 3, and below index 1 to 0.
  edit.set_mode(1);
  EXPECT_EQ(client->config.current_point, 3);  // corner 3 hands over to corner 4
  client->config.current_point = 1;
  edit.set_mode(1);
  EXPECT_EQ(client->config.current_point, 0);
  edit.set_smoothing(7);
  EXPECT_EQ(client->config.smoothing, 3);
  edit.set_forward(5);
  EXPECT_EQ(client->config.forward, 1);
  edit.set_forward(0);
  // Written directly, so it adds nothing to the count; it gives reset() a view value to restore.
  client->config.view_zoom = 3;
  edit.reset();
  EXPECT_EQ(get_corners(), std::vector<float>(kDefault, kDefault + 8));
  EXPECT_EQ(client->config.view_zoom, 1);
  EXPECT_EQ(client->config.mode, 1);
  EXPECT_EQ(client->config.smoothing, 3);
  EXPECT_EQ(client->config.forward, 0);
  EXPECT_EQ(client->config.current_point, 0);
  // Two corner setters, two mode, one smoothing, two direction calls and the reset. The second
  // set_mode(1) counts although the mode was already 1.
  EXPECT_EQ(changed, 8);
  // Beyond the limits the result is neither 200 nor -100 but the argument nearer to the range.
  // This is what lets a corner loaded outside move back in without jumping to the limit, yet not
  // farther out.
  EXPECT_EQ(PerspectiveEdit::keep_in_range(250, 300), 250);
  EXPECT_EQ(PerspectiveEdit::keep_in_range(-150, -120), -120);
}

TEST_F(PerspectiveEditTest, ThePaintReportIsExact) {
  set_corners(kDefault);
  client->config.x3 = 90.3f;  // 180.6 px: rounds to 181
  client->config.current_point = 2;
  client->config.forward = 0;
  PerspectiveEdit edit(client);
  QImage image(220, 120, QImage::Format_ARGB32);
  // Fully transparent, so any nonzero pixel later on was drawn by paint().
  image.fill(0);
  QString report = "untouched";
  {
    // A painter without a device is not active; paint() has to leave the report alone then.
    QPainter idle;
    edit.paint(idle, &report, QPoint(0, 0));
  }
  EXPECT_EQ(report, "untouched");
  QPainter painter(&image);
  // The origin is added to the reported handles only: corner 3 is drawn at (181, 100) in the image
  // and reported as (191, 120). The report counts the current corner from 1, so index 2 appears as
  // 3.
  edit.paint(painter, &report, QPoint(10, 20));
  painter.end();
  EXPECT_EQ(report.toStdString(), "handles=10,20;210,20;191,120;10,120|current=3|mode=0|forward=0");
  // Something was drawn at the current corner.
  EXPECT_NE(image.pixel(181, 98), 0u);
}

// Placed on a 100 × 50 track of a 200 × 100 project, shown at zoom 0.5 from
// canvas pixel (10, 20): a track pixel is one canvas pixel, moved by the
// offset; percent goes by the track's size.
TEST_F(PerspectiveEditTest, TrackOutputAndCanvasSpaces) {
  MWindow mwindow;
  Track* track = mwindow.edl->tracks->add_track(1);
  // Half the project in both directions, so track, output and canvas pixels no longer coincide and
  // a mixed-up space shows in the numbers.
  track->track_w = 100, track->track_h = 50;
  mwindow.attach_plugin(th.get_server(), track, 0, 100);
  mwindow.cwindow_gui->zoom = 0.5;
  mwindow.cwindow_gui->x_offset = 10, mwindow.cwindow_gui->y_offset = 20;
  PerspectiveEdit edit(client);
  int w = 0, h = 0;
  edit.track_size(w, h);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 50);
  float x = 50, y = 25;
  client->track_to_output(x, y);
  EXPECT_FLOAT_EQ(x, 100);
  EXPECT_FLOAT_EQ(y, 50);
  client->output_to_track(x, y);
  EXPECT_FLOAT_EQ(x, 50);
  EXPECT_FLOAT_EQ(y, 25);
  float cx, cy;
  // Takes percent: (100, 0) is track pixel (100, 0), then output (200, 0), then 200 x 0.5 + 10 =
  // 110 and 0 x 0.5 + 20 = 20 on the canvas.
  edit.canvas_point(100, 0, cx, cy);  // corner 2
  EXPECT_FLOAT_EQ(cx, 110);
  EXPECT_FLOAT_EQ(cy, 20);
  XEvent press;
  press.type = XEV_BUTTON_PRESS, press.button = 1, press.x = 110, press.y = 20;
  // Asserted, because the motion below means nothing unless this press has grabbed corner 2.
  ASSERT_EQ(edit.grab_event(&press), 1);
  XEvent move;
  // Moves by (-10, 5) canvas pixels, the same in track pixels. Of a 100 x 50 track that is -10 %
  // across and +10 % down, so X goes from 100 to 90 and Y from 0 to 10.
  move.type = XEV_MOTION, move.state = XEV_BUTTON1_MASK, move.x = 100, move.y = 25;
  ASSERT_EQ(edit.grab_event(&move), 1);
  EXPECT_FLOAT_EQ(client->config.x2, 90);
  EXPECT_FLOAT_EQ(client->config.y2, 10);
}

}  // namespace
