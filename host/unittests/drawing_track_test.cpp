// The drawing area's record, the worker pool's client access, and what a
// frame carries along the track: its parameter table across a read and the
// titles of the effects before the plug-in.
#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginserver.h"
#include "subwindow.h"
#include "testhost.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <climits>

TEST(KT_SubWindow, RecordsWhatIsDrawnWithItsColour) {
  KT_Window top("t", 0, 0, 200, 100);
  auto* view = top.add_subwindow(new KT_SubWindow(10, 10, 100, 50, 0xffffff));
  EXPECT_STREQ(view->kind(), "SubWindow");
  EXPECT_EQ(view->get_bg_color(), 0xffffff);
  view->set_color(0xafafaf);
  view->draw_line(1, 50, 1, 20);
  view->set_color(0x00ff00);
  view->draw_box(2, 3, 4, 5);
  view->draw_rectangle(0, 0, 10, 10);
  view->draw_pixel(7, 8);
  view->flash(1);
  const auto& ops = view->get_drawing();
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0].kind, KT_DrawOp::LINE);
  EXPECT_EQ(ops[0].color, 0xafafaf);
  EXPECT_EQ(ops[0].x1, 1);
  EXPECT_EQ(ops[0].y1, 50);
  EXPECT_EQ(ops[0].x2, 1);
  EXPECT_EQ(ops[0].y2, 20);
  EXPECT_EQ(ops[1].kind, KT_DrawOp::BOX);
  EXPECT_EQ(ops[1].color, 0x00ff00);
  EXPECT_EQ(ops[1].x2, 4);
  EXPECT_EQ(ops[2].kind, KT_DrawOp::RECTANGLE);
  EXPECT_EQ(ops[3].kind, KT_DrawOp::PIXEL);
  EXPECT_EQ(view->get_drawing(KT_DrawOp::LINE).size(), 1u);
  EXPECT_EQ(view->get_flashes(), 1);
}

TEST(KT_SubWindow, WholeAreaClearStartsTheRecordOver) {
  KT_SubWindow view(0, 0, 100, 50, 0x123456);
  view.draw_line(0, 0, 5, 5);
  view.clear_box(10, 10, 20, 20);  // part of the area: the line stays
  EXPECT_EQ(view.get_drawing().size(), 2u);
  view.clear_box(0, 0, 100, 50);
  ASSERT_EQ(view.get_drawing().size(), 1u);
  EXPECT_EQ(view.get_drawing()[0].kind, KT_DrawOp::CLEAR);
  EXPECT_EQ(view.get_drawing()[0].color, 0x123456);
  view.forget_drawing();
  EXPECT_TRUE(view.get_drawing().empty());
}

TEST(KT_SubWindow, DrawingWithoutClearsKeepsABoundedRecordOfTheLatest) {
  KT_SubWindow view(0, 0, 100, 50, 0);
  view.drawing_limit = 100;
  for (int i = 0; i < 1000; i++) view.draw_line(i, 0, i, 1);
  const auto& ops = view.get_drawing();
  EXPECT_GE(ops.size(), 100u);
  EXPECT_LE(ops.size(), 200u);
  // The newest operations, in order, end the record.
  for (size_t k = 0; k < ops.size(); k++) EXPECT_EQ(ops[k].x1, 1000 - (int)ops.size() + (int)k);
}

TEST(KT_SubWindow, EmptyBoxesDrawNothing) {
  KT_SubWindow view(0, 0, 20, 10, 0xffffff);
  view.set_color(0x0000ff);
  for (int w : {0, -3}) {
    view.draw_box(5, 0, w, 10);
    view.draw_box(5, 0, 4, w);
  }
  EXPECT_TRUE(view.get_drawing().empty());
  for (int x = 0; x < 20; x++) EXPECT_EQ(view.count_in_column(x, 0x0000ff), 0) << x;
  view.draw_box(5, 0, 1, 10);
  EXPECT_EQ(view.count_in_column(5, 0x0000ff), 10);
}

namespace {
// Records whether Shift was held in each pointer event.
struct ShiftView : KT_SubWindow {
  ShiftView() : KT_SubWindow(0, 0, 50, 50) {}
  int button_press_event() override { return seen.push_back(shift_down()), 1; }
  int cursor_motion_event() override { return seen.push_back(shift_down()), 1; }
  int button_release_event() override { return seen.push_back(shift_down()), 1; }
  std::vector<int> seen;
};
}  // namespace

// A filled ellipse covers the pixel centres inside it; an outline of the
// same box has no pixel outside the disc.
TEST(KT_SubWindow, DiscsFillTheEllipseOfTheirBox) {
  KT_SubWindow view(0, 0, 20, 20, 0);
  view.set_color(0xffffff);
  view.draw_disc(5, 5, 10, 10);
  int inside = 0, wrong = 0;
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 20; x++) {
      const double dx = x + 0.5 - 10, dy = y + 0.5 - 10;
      const bool in = dx * dx + dy * dy <= 25;
      inside += in;
      if ((view.get_pixel(x, y) == 0xffffff) != in) wrong++;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(inside, 70);
  ASSERT_EQ(view.get_drawing(KT_DrawOp::DISC).size(), 1u);
  EXPECT_EQ(view.get_drawing(KT_DrawOp::DISC)[0].x2, 10);
  // Off the area, or of no size: recorded, nothing drawn, no fault.
  view.draw_disc(INT_MAX - 5, -20, 10, 10);
  view.draw_disc(3, 3, 0, 10);
  EXPECT_EQ(view.get_drawing(KT_DrawOp::DISC).size(), 3u);
}

// A line whose end lies at the end of the int range is drawn along its
// visible part and costs no more than the area.
TEST(KT_SubWindow, FarLinesAreDrawnAlongTheirVisiblePart) {
  KT_SubWindow view(0, 0, 40, 30, 0);
  view.set_color(0xff0000);
  view.draw_line(INT_MIN, 10, INT_MAX, 10);
  view.draw_line(5, INT_MIN, 5, INT_MAX);
  view.draw_line(INT_MIN, INT_MIN, INT_MAX, INT_MAX);  // the diagonal through (0, 0)
  for (int x = 0; x < 40; x++) EXPECT_EQ(view.get_pixel(x, 10), 0xff0000) << x;
  for (int y = 0; y < 30; y++) EXPECT_EQ(view.get_pixel(5, y), 0xff0000) << y;
  for (int i = 0; i < 30; i++) EXPECT_EQ(view.get_pixel(i, i), 0xff0000) << i;
  EXPECT_EQ(view.get_pixel(20, 25), 0);
  view.draw_line(INT_MIN, INT_MIN, INT_MIN + 1, INT_MAX);  // entirely outside
  EXPECT_EQ(view.get_pixel(0, 0), 0xff0000);
}

TEST(KT_SubWindow, ShiftIsHeldOnlyInTheEventsThatCarryIt) {
  ShiftView view;
  view.user_press(1, 1, 1, 1);
  view.user_motion(2, 2);
  view.user_release(2, 2, 1);
  view.user_press(3, 3);
  EXPECT_EQ(view.seen, (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(view.shift_down(), 0);  // outside an event
}

namespace {
struct CountPackage : LoadPackage {};
struct CountClient : LoadClient {
  void process_package(LoadPackage*) override { count++; }
  int count = 0;
};
struct CountServer : LoadServer {
  CountServer() : LoadServer(3, 5) {}
  void init_packages() override {
    for (int i = 0; i < get_total_clients(); i++) static_cast<CountClient*>(get_client(i))->count = 0;
  }
  LoadClient* new_client() override { return new CountClient; }
  LoadPackage* new_package() override { return new CountPackage; }
};
}  // namespace

TEST(LoadServer, ClientsAreReachableOnceMadeAndOutOfRangeIsNull) {
  CountServer server;
  EXPECT_EQ(server.get_client(0), nullptr);  // not made before the first call
  EXPECT_EQ(server.get_package(0), nullptr);
  for (int pass = 0; pass < 2; pass++) {
    server.process_packages();
    int total = 0;
    for (int i = 0; i < server.get_total_clients(); i++) {
      ASSERT_NE(server.get_client(i), nullptr);
      EXPECT_EQ(server.get_client(i)->get_server(), &server);
      total += static_cast<CountClient*>(server.get_client(i))->count;
    }
    EXPECT_EQ(total, 5);  // reset by init_packages, so per call
  }
  EXPECT_EQ(server.get_client(3), nullptr);
  EXPECT_EQ(server.get_client(-1), nullptr);
  EXPECT_EQ(server.get_package(5), nullptr);
}

namespace {
// Writes a key, reads the frame, and records the effect history it sees.
class TrackProbe : public PluginVClient {
 public:
  explicit TrackProbe(PluginServer* s) : PluginVClient(s) {}
  int process_buffer(VFrame* frame, int64 position, double rate) override {
    frame->get_params()->update("PROBE_WRITTEN", 7);
    read_frame(frame, 0, position, rate, 0);
    const char* d0 = get_output(0)->get_prev_effect(0);
    const char* d1 = get_output(0)->get_prev_effect(1);
    depth0 = d0 ? d0 : "(none)";
    depth1 = d1 ? d1 : "(none)";
    return 0;
  }
  std::string depth0, depth1;
};
PluginClient* new_track_probe(PluginServer* s) { return new TrackProbe(s); }
}  // namespace

TEST(PluginServer, ReadKeepsWhatThePluginWroteAndAddsTheSourceTable) {
  TestHost host;
  host.create(new_track_probe);
  VFrame source(4, 2, BC_RGB888);
  source.get_params()->update("UPSTREAM", 3);
  source.get_params()->update("PROBE_WRITTEN", 9);
  host.set_input(&source);
  VFrame out(4, 2, BC_RGB888);
  ASSERT_EQ(host.process(&out), 0);
  EXPECT_EQ(out.get_params()->get("UPSTREAM", 0), 3);
  // The source frame's entry of the same name replaces the plug-in's.
  EXPECT_EQ(out.get_params()->get("PROBE_WRITTEN", 0), 9);

  source.get_params()->clear();
  host.set_input(&source);
  out.get_params()->clear();
  host.process(&out);
  EXPECT_EQ(out.get_params()->get("PROBE_WRITTEN", 0), 7);
}

TEST(PluginServer, FramesCarryTheEffectsBeforeThePlugin) {
  TestHost host;
  auto* probe = static_cast<TrackProbe*>(host.create(new_track_probe));
  VFrame source(4, 2, BC_RGB888);
  host.set_input(&source);
  VFrame out(4, 2, BC_RGB888);
  host.set_prev_effects({"Gamma", "Interpolate Pixels"});  // nearest first
  host.process(&out);
  EXPECT_EQ(probe->depth0, "Gamma");
  EXPECT_EQ(probe->depth1, "Interpolate Pixels");
  host.set_prev_effects({});
  host.process(&out);
  EXPECT_EQ(probe->depth0, "(none)");
}
