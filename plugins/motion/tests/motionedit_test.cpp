// The block and its search area edited on the compositor canvas.  The
// effect sits on a 640 x 480 track of a 640 x 480 project shown at zoom 1
// from the canvas origin, so canvas, output and track pixels are the same.
// With the defaults (centre 50 %, block 33 %, range 25 %):
//   block  = 320 -+ (33 * 640 / 100 = 211) / 2, 240 -+ (158) / 2
//          = (214.5, 161) .. (425.5, 319)
//   area   = block grown by 160 / 2 and 120 / 2
//          = (134.5, 101) .. (505.5, 379)
#include "motion.h"
#include "motionedit.h"

#include "mwindow.h"
#include "nativegrab.h"
#include "pluginserver.h"
#include "qtapplication.h"
#include "testhost.h"

#include <QImage>
#include <QPainter>
#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

using Hit = MotionEdit::Hit;

class MotionEditTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { QtApplication::start(); }
  void SetUp() override {
    client = static_cast<MotionMain*>(host.create(new_plugin));
    Track* track = mwindow.edl->tracks->add_track(1);
    mwindow.attach_plugin(host.get_server(), track, 0, 100);
    edit = std::make_unique<MotionEdit>(client);
    edit->changed = [this] { changed++; };
  }
  int send(int type, int x, int y, unsigned button = 0, unsigned state = 0) {
    XEvent e;
    e.type = type, e.x = x, e.y = y, e.button = button, e.state = state;
    return edit->grab_event(&e);
  }
  int press(int x, int y, unsigned button = XEV_LEFT_BUTTON) {
    return send(XEV_BUTTON_PRESS, x, y, button);
  }
  int drag_to(int x, int y) { return send(XEV_MOTION, x, y, 0, XEV_BUTTON1_MASK); }
  int release(int x, int y) { return send(XEV_BUTTON_RELEASE, x, y, XEV_LEFT_BUTTON); }
  int commits() { return host.get_server()->configure_changes; }

  TestHost host;
  MWindow mwindow;
  MotionMain* client = nullptr;
  std::unique_ptr<MotionEdit> edit;
  int changed = 0;
};

TEST_F(MotionEditTest, TheBoxesFollowTheConfiguration) {
  MotionEdit::Box block, area;
  edit->track_boxes(0, block, area);
  EXPECT_FLOAT_EQ(block.x1, 214.5f);
  EXPECT_FLOAT_EQ(block.y1, 161);
  EXPECT_FLOAT_EQ(block.x2, 425.5f);
  EXPECT_FLOAT_EQ(block.y2, 319);
  EXPECT_FLOAT_EQ(area.x1, 134.5f);
  EXPECT_FLOAT_EQ(area.y1, 101);
  EXPECT_FLOAT_EQ(area.x2, 505.5f);
  EXPECT_FLOAT_EQ(area.y2, 379);
}

TEST_F(MotionEditTest, HitTestingTakesHandlesThenEdgesThenTheInside) {
  struct Case {
    const char* name;
    int range;  // global_range_w and _h
    float x, y;
    Hit hit;
  };
  const Case cases[] = {
      {"13.9 px left of the top-left corner", 25, 200.6f, 161, {2, 0, -1, -1}},
      {"14 px left of it: inside the area", 25, 200.5f, 161, {1, 0, 0, 0}},
      {"the centre", 25, 318, 243, {1, 0, 0, 0}},
      {"the area's bottom-right corner", 25, 500, 375, {3, 0, 1, 1}},
      // Range 1: the area's corner (211.5, 159) is as far as the block's.
      {"equal distances: the block wins", 1, 213, 160, {2, 0, -1, -1}},
      {"5 px outside the left edge", 25, 209.5f, 200, {2, 0, -1, 0}},
      {"5 px below the bottom edge", 25, 300, 324, {2, 0, 0, 1}},
      {"beside the block, above its top: no edge", 25, 209.5f, 140, {1, 0, 0, 0}},
      {"5 px outside the area's right edge", 25, 510, 300, {3, 0, 1, 0}},
      {"outside everything", 25, 10, 10, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client->config.global_range_w = client->config.global_range_h = c.range;
    const Hit hit = edit->hit_at(c.x, c.y);
    EXPECT_EQ(hit.kind, c.hit.kind);
    EXPECT_EQ(hit.side_x, c.hit.side_x);
    EXPECT_EQ(hit.side_y, c.hit.side_y);
  }
}

TEST_F(MotionEditTest, DragsChangeTheirFieldsWithinTheLimits) {
  struct Case {
    const char* name;
    int px, py;  // press
    int mx, my;  // dragged to
    double block_x, block_y;
    int block_w, block_h, range_w, range_h;
  };
  const Case cases[] = {
      {"move by 64, 48", 320, 240, 384, 288, 60, 60, 33, 33, 25, 25},
      {"move far out", 320, 240, -1000, 2000, 0, 100, 33, 33, 25, 25},
      // Right edge to x 300, 20 px left of the centre: -6.25 % wide.
      {"right edge past the centre", 425, 240, 300, 240, 50, 50, 1, 33, 25, 25},
      {"right edge far out", 425, 240, 2000, 240, 50, 50, 100, 33, 25, 25},
      // Bottom-right corner (grip -0.5, 0) to (384, 288): 64.5 and 48 px
      // from the centre, 20.2 % and 20 %.
      {"a corner sizes both ways", 425, 319, 384, 288, 50, 50, 20, 20, 25, 25},
      // The area's right edge at 330: 3.1 % wide, less the 33 % block.
      {"a range drag inside the block", 505, 240, 330, 240, 50, 50, 33, 33, 1, 25},
      // The area's bottom edge at 400: 2 * 160 / 480 = 66.7 %, less 33.
      {"a range drag downwards", 320, 379, 320, 400, 50, 50, 33, 33, 25, 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client->config = MotionConfig();
    const int before = commits();
    ASSERT_EQ(press(c.px, c.py), 1);
    EXPECT_EQ(drag_to(c.mx, c.my), 1);
    EXPECT_EQ(commits(), before);  // nothing is sent during the drag
    EXPECT_EQ(release(c.mx, c.my), 1);
    EXPECT_EQ(edit->drag.kind, 0);
    const MotionConfig& k = client->config;
    EXPECT_DOUBLE_EQ(k.block_x, c.block_x);
    EXPECT_DOUBLE_EQ(k.block_y, c.block_y);
    EXPECT_EQ(k.global_block_w, c.block_w);
    EXPECT_EQ(k.global_block_h, c.block_h);
    EXPECT_EQ(k.global_range_w, c.range_w);
    EXPECT_EQ(k.global_range_h, c.range_h);
    EXPECT_EQ(commits(), before + 1);
  }
}

TEST_F(MotionEditTest, ADragThatChangesNothingSendsNothing) {
  EXPECT_EQ(press(320, 240), 1);
  EXPECT_EQ(release(320, 240), 1);
  EXPECT_EQ(press(320, 240), 1);
  EXPECT_EQ(drag_to(380, 240), 1);
  EXPECT_EQ(drag_to(320, 240), 1);  // back where it started
  EXPECT_EQ(release(320, 240), 1);
  EXPECT_EQ(commits(), 0);
  EXPECT_EQ(mwindow.undo->total_steps(), 0);
}

TEST_F(MotionEditTest, MotionWithoutTheButtonRestoresAndEndsUncommitted) {
  ASSERT_EQ(press(320, 240), 1);
  ASSERT_EQ(drag_to(384, 288), 1);
  EXPECT_DOUBLE_EQ(client->config.block_x, 60);
  // The button came up outside the canvas: the next motion has no button bit.
  EXPECT_EQ(send(XEV_MOTION, 10, 10), 0);
  EXPECT_EQ(edit->drag.kind, 0);
  EXPECT_DOUBLE_EQ(client->config.block_x, 50);
  EXPECT_DOUBLE_EQ(client->config.block_y, 50);
  EXPECT_EQ(edit->hover.kind, 0);  // hover follows the pointer again
  EXPECT_EQ(commits(), 0);
}

TEST_F(MotionEditTest, TheWheelIsIgnoredInADragAndAnotherButtonEndsIt) {
  ASSERT_EQ(press(320, 240), 1);
  ASSERT_EQ(drag_to(384, 240), 1);
  EXPECT_EQ(press(384, 240, XEV_WHEEL_UP), 0);
  EXPECT_EQ(press(384, 240, XEV_WHEEL_DOWN), 0);
  EXPECT_NE(edit->drag.kind, 0);
  EXPECT_EQ(press(384, 240, XEV_RIGHT_BUTTON), 1);
  EXPECT_EQ(edit->drag.kind, 0);
  EXPECT_DOUBLE_EQ(client->config.block_x, 60);
  EXPECT_EQ(commits(), 1);
  // The release that follows is no drag's.
  EXPECT_EQ(release(384, 240), 0);
}

TEST_F(MotionEditTest, APressOnNothingGetsTheCompositorsAnswer) {
  EXPECT_EQ(press(10, 10), 1);    // on the picture
  EXPECT_EQ(press(700, 10), 0);   // beside it
  EXPECT_EQ(press(10, 10, XEV_RIGHT_BUTTON), 0);
  EXPECT_EQ(edit->drag.kind, 0);
}

TEST_F(MotionEditTest, ACommitOfTheCanvasIsAnUndoStepOfItsOwn) {
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(press(320, 240), 1);
    ASSERT_EQ(drag_to(330 + 10 * i, 240), 1);
    ASSERT_EQ(release(330 + 10 * i, 240), 1);
  }
  EXPECT_EQ(mwindow.undo->total_steps(), 2);
}

TEST_F(MotionEditTest, HoverCallsBackOnlyOnAChange) {
  int hovers = 0, repaints = 0;
  edit->hover_changed = [&] { hovers++; };
  edit->repaint = [&] { repaints++; };
  EXPECT_EQ(send(XEV_MOTION, 318, 243), 0);
  EXPECT_EQ(send(XEV_MOTION, 319, 242), 0);
  EXPECT_EQ(hovers, 1);
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(edit->hover.kind, 1);
}

TEST_F(MotionEditTest, TheOverlayLogIsInCanvasPixelsShiftedByTheOrigin) {
  // Half size from (20, 10): the block is (127.25, 90.5) .. (232.75, 169.5).
  CWindowGUI* gui = mwindow.cwindow_gui;
  gui->zoom = 0.5, gui->x_offset = 20, gui->y_offset = 10;
  QImage image(360, 260, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  QString log;
  {
    QPainter painter(&image);
    edit->hover = Hit{3, 0, 1, -1};
    edit->paint(painter, &log, QPoint(100, 50));
  }
  EXPECT_EQ(log.toStdString(), "block=227,141,333,220|area=187,111,373,250|hover=3:1:-1");
  // The block's outline runs along its top edge.
  EXPECT_NE(image.pixel(180, 91), QColor(Qt::black).rgb());
  EXPECT_EQ(image.pixel(150, 130), QColor(Qt::black).rgb());  // no fill

  // A painter that is not active leaves the log alone.
  QPainter idle;
  QString untouched = "kept";
  edit->paint(idle, &untouched, QPoint());
  EXPECT_EQ(untouched, "kept");
}

TEST_F(MotionEditTest, HostileCentresAreDrawnAndMovedAsFiniteValues) {
  // A NaN centre is drawn at 0; a far one where the canvas still counts.
  client->config.block_x = std::nan("");
  client->config.block_y = 1e300;
  QImage image(64, 48, QImage::Format_ARGB32_Premultiplied);
  QString log;
  {
    QPainter painter(&image);
    edit->paint(painter, &log, QPoint());
  }
  EXPECT_EQ(log.indexOf("nan"), -1) << log.toStdString();
  EXPECT_EQ(log.indexOf("inf"), -1) << log.toStdString();
  EXPECT_TRUE(log.startsWith("block=-106,")) << log.toStdString();  // 0 - 211 / 2, rounded
  press(2, 20);  // the boxes lie far below: nothing to drag there
  EXPECT_EQ(edit->drag.kind, 0);
  // Back in view, the NaN centre (drawn at 0) is grabbed and moved 64 px.
  client->config.block_y = 50;
  ASSERT_EQ(press(2, 240), 1);
  ASSERT_EQ(drag_to(66, 240), 1);
  EXPECT_DOUBLE_EQ(client->config.block_x, 10);
  EXPECT_DOUBLE_EQ(client->config.block_y, 50);
}

TEST_F(MotionEditTest, ATrackOfNoSizeMakesADragChangeNothing) {
  ASSERT_EQ(press(320, 240), 1);
  Plugin* plugin = mwindow.edl->tracks->plugin_exists(host.get_server()->plugin_id);
  plugin->track->track_w = 0;
  EXPECT_EQ(drag_to(400, 300), 1);
  EXPECT_DOUBLE_EQ(client->config.block_x, 50);
  EXPECT_DOUBLE_EQ(client->config.block_y, 50);
  EXPECT_EQ(release(400, 300), 1);
  EXPECT_EQ(commits(), 0);
}

}  // namespace
