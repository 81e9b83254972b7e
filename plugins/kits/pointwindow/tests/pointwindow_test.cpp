// The pieces of the point editors' legacy windows.
#include "pointwindow.h"

#include "language.h"
#include "mainerror.h"
#include "mwindow.h"
#include "nativegrab.h"
#include "pluginclient.h"
#include "pluginserver.h"
#include "windowgrab.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(PointWindow, CoordinateTexts) {
  struct Case {
    float v;
    const char* text;
  } cases[] = {{0, "0.0000"}, {60, "60.0000"}, {-0.5f, "-0.5000"}, {1.23456f, "1.2346"}};
  for (const Case& k : cases) EXPECT_EQ(pointwindow::coord_text(k.v), k.text) << k.v;
}

// Ids it doesn't know come back unchanged, which context_label has to take as "no translation":
// "tracer#Del" returns as itself, so the plain "Del" is looked up next and gives "Lösch".
const char* german(const char* id) {
  if (!strcmp(id, "crikey#Del")) return "Entf";
  if (!strcmp(id, "Del")) return "Lösch";
  return id;
}

TEST(PointWindow, LabelsWithAContext) {
  EXPECT_STREQ(pointwindow::context_label("crikey", "Del"), "Del");
  nrv_set_translator(german);
  EXPECT_STREQ(pointwindow::context_label("crikey", "Del"), "Entf");
  // No translation in the context: the text's own.
  EXPECT_STREQ(pointwindow::context_label("tracer", "Del"), "Lösch");
  // The translator outlives this test, so it is taken out again; otherwise labels in later tests
  // would come back translated.
  nrv_set_translator(nullptr);
}

TEST(PointWindow, NearestPointTakesTheLowerIndexOnTies) {
  const std::vector<std::pair<float, float>> pts = {{0, 0}, {10, 0}, {5, 5}, {10, 0}};
  auto at = [&](int i, float& x, float& y) { x = pts[i].first, y = pts[i].second; };
  // Points 1 and 3 are the same place, both at distance 1 from (9, 0), so the lower index is
  // expected.
  EXPECT_EQ(pointwindow::nearest_point(4, at, 9, 0), 1);
  EXPECT_EQ(pointwindow::nearest_point(4, at, 5, 0), 0);  // 0, 1 and 2 at 5: the first
  EXPECT_EQ(pointwindow::nearest_point(4, at, 5, 4), 2);
  // The count alone bounds the search: pts still holds four points here, yet n = 0 gives -1.
  EXPECT_EQ(pointwindow::nearest_point(0, at, 5, 4), -1);
}

TEST(PointWindow, FailedGrabReport) {
  // The messages are shared by the whole program; without the clear, one left by an earlier test
  // would break the count of 1.
  MainError::clear();
  pointwindow::report_failed_grab("virtual void TracerWindow::create_objects()");
  ASSERT_EQ(MainError::messages().size(), 1u);
  EXPECT_EQ(MainError::messages()[0],
            "virtual void TracerWindow::create_objects():\n"
            "drag enabled, but compositor already grabbed\n");
}

TEST(PointWindow, ListRowsAndSelection) {
  PointList list(0, 0, 360, 130, {"X", "Y"}, {90, 90});
  list.set_rows({{"1", "2"}, {"3", "4"}, {"5", "6"}});
  EXPECT_EQ(list.rows(), 3);
  list.set_text(1, 1, "44");
  // Row 9 is past the three rows: the write is dropped, and reading the same cell below gives an
  // empty text.
  list.set_text(9, 1, "no such row");
  EXPECT_EQ(list.text(1, 1), "44");
  EXPECT_EQ(list.text(9, 1), "");
  list.show_selection(2);
  EXPECT_EQ(list.get_selection_number(0, 0), 2);
  EXPECT_EQ(list.get_selection(1, 0)->get_text(), std::string("6"));
  list.show_selection(-1);
  EXPECT_EQ(list.get_selection_number(0, 0), -1);
  // Stands for the user dragging the first column from 90 to 120. The rebuild that follows must
  // keep 120 both in the list's own widths and in the toolkit's column.
  list.user_resize_column(0, 120);
  list.set_rows({{"7", "8"}});
  EXPECT_EQ(list.widths[0], 120);
  EXPECT_EQ(list.get_column_width(0), 120);
}

// A window whose grab handler uses every event and counts the sends.
class Editor : public KT_Window {
 public:
  explicit Editor(PluginClient* client) : KT_Window("editor", 0, 0, 10, 10), grab(this, client) {}
  int grab_event(XEvent* e) override {
    return grab.event(
        e,
        [this](XEvent*) {
          // Marks a change as pending, which is what makes PointGrab::event call the send function
          // at the end of the burst.
          grab.used();
          return 1;
        },
        [this] {
          grab.pending = 0;
          sends++;
        });
  }
  PointGrab grab;
  int sends = 0;
};

TEST(PointWindow, OneSendPerBurst) {
  PluginServer server;
  PluginClient client(&server);
  MWindow mwindow;
  Track* track = mwindow.edl->tracks->add_track(1);
  mwindow.attach_plugin(&server, track, 0, 10);
  CWindowGUI* c = mwindow.cwindow_gui;
  Editor editor(&client);
  ASSERT_TRUE(editor.grab.start());
  EXPECT_TRUE(editor.grab.active());
  XEvent e;
  e.type = XEV_MOTION;
  // All five are queued before any is delivered, so the first four still find events waiting and
  // only the fifth leads to a send.
  for (int i = 0; i < 5; i++) kt_queue_grab_event(c, e);
  kt_deliver_grab_events(c);
  EXPECT_EQ(editor.sends, 1);
  kt_queue_grab_event(c, e);
  kt_deliver_grab_events(c);
  EXPECT_EQ(editor.sends, 2);
  EXPECT_TRUE(editor.grab.stop());
  // The first stop gave the grab back, so a second one finds nothing held and returns 0.
  EXPECT_FALSE(editor.grab.stop());
}

TEST(PointWindow, CanvasPositionAndTrackCoordinates) {
  PluginServer server;
  PluginClient client(&server);
  MWindow mwindow;
  Track* track = mwindow.edl->tracks->add_track(1);
  mwindow.attach_plugin(&server, track, 0, 10);
  // With the track as large as the output, one track pixel is one output pixel; the distance check
  // further down relies on this.
  track->track_w = client.get_edl()->session->output_w;
  track->track_h = client.get_edl()->session->output_h;
  CWindowGUI* c = mwindow.cwindow_gui;
  c->canvas_x = 5, c->canvas_y = 7, c->canvas_w = 200, c->canvas_h = 100;
  c->zoom = 2, c->x_offset = 10, c->y_offset = 20;
  KT_Window window("w", 0, 0, 10, 10);
  PointGrab grab(&window, &client);
  XEvent e;
  // Built backwards from output point (30, 12) as canvas position + offset + zoom x point: x = 5 +
  // 10 + 60 = 75, y = 7 + 20 + 24 = 51. Less the canvas position that is (70, 44), and (70 - 10) /
  // 2 = 30, (44 - 20) / 2 = 12 lead back.
  e.x = 5 + 10 + 2 * 30, e.y = 7 + 20 + 2 * 12;
  grab.canvas_position(&e);
  EXPECT_FLOAT_EQ(grab.cx, 70);
  EXPECT_FLOAT_EQ(grab.cy, 44);
  EXPECT_TRUE(grab.inside_canvas());
  // Works from the cx and cy that canvas_position stored, so that call has to come first.
  grab.to_track();
  float ox, oy;
  client.track_to_output(grab.px, grab.py, ox, oy);
  EXPECT_NEAR(ox, 30, 1e-4);
  EXPECT_NEAR(oy, 12, 1e-4);
  // Three track pixels right of the pointer: six canvas pixels at zoom 2
  // (the track has the output's size).
  EXPECT_NEAR(grab.canvas_distance(grab.px + 3, grab.py), 6, 1e-3);
  // One pixel left of the canvas, which starts at 5: cx becomes -1, while y is still inside.
  e.x = 4;
  grab.canvas_position(&e);
  EXPECT_FALSE(grab.inside_canvas());
}

}  // namespace
