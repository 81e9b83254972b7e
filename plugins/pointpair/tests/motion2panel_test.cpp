// pointpair's native panel on the off-screen platform, and the canvas
// editing of its two points.  The effect sits on a 640 x 480 track of a
// 640 x 480 project shown at zoom 1 from the canvas origin: canvas, output
// and track pixels are the same, 1 % is 6.4 pixels across and 4.8 down.
#include "motion.h"
#include "motion2edit.h"
#include "motion2panel.h"

#include "keyframe.h"
#include "mwindow.h"
#include "nativegrab.h"
#include "nativepanel.h"
#include "pk.h"
#include "pluginserver.h"
#include "qtapplication.h"
#include "testhost.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The plugin's entry point, declared here so the tests can hand it to TestHost::create.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

using Hit = Motion2Edit::Hit;

// True when the parts occur in the text in this order, with anything between them. The search goes
// on behind the end of each match, so parts can't overlap: "ab" holds "ab" but not "ab" followed
// by "b".
bool in_order(const std::string& text, const std::vector<std::string>& parts) {
  size_t from = 0;
  for (const std::string& part : parts) {
    const size_t at = text.find(part, from);
    if (at == std::string::npos) return false;
    from = at + part.size();
  }
  return true;
}

// A plugin attached to a track, and a panel that each test opens when it is ready. Keyframe text
// and environment variables have to be set before open() for the panel to start with them.
class Motion2Test : public testing::Test {
 protected:
  static void SetUpTestSuite() { QtApplication::start(); }
  void SetUp() override {
    // Cleared first, so variables left in the shell that runs the tests can't change which window
    // comes up or what is logged.
    unsetenv("NRV_POINTPAIR_LEGACY_WINDOW");
    unsetenv("NRV_TEST_MOTION2_LOG");
    client = static_cast<MotionMain2*>(host.create(new_plugin));
    track = mwindow.edl->tracks->add_track(1);
    // Puts the effect on the timeline, where value_changed looks for it; without this a slider
    // drag writes no keyframe.
    mwindow.attach_plugin(host.get_server(), track, 0, 100);
  }
  void open() {
    dialog = std::make_unique<NativePanelDialog>(client);
    panel = static_cast<Motion2Panel*>(dialog->panel());
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_NE(panel, nullptr);
    dialog->show();
    QtApplication::process_events();
  }
  void close() {
    // The panel goes with its dialog, so the plain pointer is cleared right after and can't be
    // used by mistake.
    dialog.reset();
    panel = nullptr;
    QtApplication::process_events();
  }
  void TearDown() override {
    // The dialog is destroyed here, while the client and the main window it refers to still exist.
    close();
    unsetenv("NRV_TEST_MOTION2_LOG");
  }
  int changes() { return host.get_server()->configure_changes; }
  // An unknown name throws, which the test framework reports as a failure of that test, instead of
  // returning a row that doesn't exist.
  trackedit::IntRow& int_row(const char* name) {
    for (trackedit::IntRow& r : panel->int_rows)
      if (r.name == name) return r;
    throw std::runtime_error(name);
  }
  trackedit::DoubleRow& double_row(const char* name) {
    for (trackedit::DoubleRow& r : panel->double_rows)
      if (r.name == name) return r;
    throw std::runtime_error(name);
  }
  // A held slider moved through values, then let go.
  void slide(QSlider* slider, int from, int to) {
    slider->setSliderDown(true);
    // Starts one above from, because a slider set to the value it already has sends no signal.
    // From 10 to 20 makes ten changes, provided the slider stands at 10.
    for (int v = from + 1; v <= to; v++) slider->setValue(v);
    // Letting go sends sliderReleased, which ends the drag in the panel.
    slider->setSliderDown(false);
  }

  TestHost host;
  MotionMain2* client = nullptr;
  MWindow mwindow;
  Track* track = nullptr;
  std::unique_ptr<NativePanelDialog> dialog;
  Motion2Panel* panel = nullptr;
};

// -- the panel -------------------------------------------------------------------

TEST_F(Motion2Test, ARememberedStateTakesTheCanvasAndALossIsLoggedInOrder) {
  setenv("NRV_TEST_MOTION2_LOG", "1", 1);
  open();
  panel->edit_box->click();
  mwindow.undo->busy = 1;  // rebuilt by an undo: the state stays
  close();
  mwindow.undo->busy = 0;
  // Capturing starts only now, so the log holds the lines of the second panel and none from the
  // click in the first.
  testing::internal::CaptureStderr();
  open();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(in_order(log, {"motion2-panel: created grabbed=1\n",
                             "motion2-panel: edit-toggle=1\n", "motion2-panel: values: "}))
      << log;
  EXPECT_EQ(panel->grab->owner_name, "Motion 2 Point");

  // A second grab on the same main window takes the canvas away from the panel, which must log the
  // loss, switch its check box off and name the new owner, in that order.
  NativeGrab other(&mwindow);
  other.owner_name = "Motion";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(other.start());
  log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(in_order(log, {"motion2-panel: lost the compositor to \"Motion\"\n",
                             "motion2-panel: edit-toggle=0\n",
                             "motion2-panel: taken-label: Motion has it\n"}))
      << log;
  EXPECT_FALSE(panel->edit_box->isChecked());
}

TEST_F(Motion2Test, TheValuesLineEndsWithTheSecondPointAndTheFrame) {
  setenv("NRV_TEST_MOTION2_LOG", "1", 1);
  testing::internal::CaptureStderr();
  open();
  const std::string log = testing::internal::GetCapturedStderr();
  // A number with a slider is logged as value/slider position. The centre's slider counts tenths
  // of a percent, so 50.0000 stands beside 500.
  const std::string tail = "block_y1=50.0000/500|tracking_object=0|track_frame=0/1\n";
  const size_t at = log.find("motion2-panel: values: ");
  ASSERT_NE(at, std::string::npos) << log;
  // The + 1 keeps the line break, which the expected tail ends with.
  const std::string line = log.substr(at, log.find('\n', at) + 1 - at);
  ASSERT_GE(line.size(), tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  // The defaults: stabilise, do not calculate, bottom master, 256 steps.
  EXPECT_EQ(line.find("motion2-panel: values: action_type=1|tracking_type=3|bottom_is_master=1|"
                      "global_positions=256|direction=0|global0=1|draw_vectors0=1|global1=1|"
                      "draw_vectors1=1|global_block_w0=1/1|"),
            0u)
      << line;
}

TEST_F(Motion2Test, TheActionItemsAreInTheirOwnOrder) {
  open();
  QComboBox* action = panel->combo_rows[0].combo;
  // The test reaches the combo by its position, so the name check makes a change in the order of
  // the rows show up here and not as odd item values.
  ASSERT_STREQ(panel->combo_rows[0].name, "action_type");
  std::vector<int> values;
  for (int i = 0; i < action->count(); i++) values.push_back(action->itemData(i).toInt());
  EXPECT_EQ(values, (std::vector<int>{0, 2, 1, 3, 4}));
  EXPECT_EQ(action->itemText(0), "Track");
  EXPECT_EQ(action->itemText(2), "Stabilize");
}

TEST_F(Motion2Test, ASliderDragIsOneTweekStepWithAKeyframePerValue) {
  // Gives the slider a known start of 10, on which the count of keyframes below depends.
  host.set_default_keyframe("<MOTION2 GLOBAL_BLOCK_W0=\"10\"></MOTION2>");
  open();
  QSlider* slider = int_row("global_block_w0").slider;
  ASSERT_EQ(slider->value(), 10);
  PluginServer* server = host.get_server();
  slide(slider, 10, 20);
  EXPECT_EQ(client->config.global_block_w[0], 20);
  // One keyframe per value from 11 to 20. The count of configuration changes stays 0, since a held
  // slider never gets to commit.
  EXPECT_EQ(server->applied_keyframes, 10);
  EXPECT_EQ(changes(), 0);
  ASSERT_EQ(mwindow.undo->total_steps(), 1);
  EXPECT_STREQ(mwindow.undo->last_description(), "tweek");
  EXPECT_EQ(panel->slider_drag, 0);
  // A second drag opens its own undo step, because the release before it reset the grouping. Two
  // more values bring the keyframes from 10 to 12.
  slide(slider, 20, 22);
  EXPECT_EQ(mwindow.undo->total_steps(), 2);
  EXPECT_EQ(server->applied_keyframes, 12);
  // The keyframe holds what the slider showed last.
  KeyFrame* stored = server->get_default_keyframe();
  EXPECT_NE(std::string(stored->get_data()).find("GLOBAL_BLOCK_W0=\"22\""), std::string::npos)
      << stored->get_data();
}

TEST_F(Motion2Test, TypedNumbersAndClicksGoThroughTheConfigurationChange) {
  open();
  // No slider is held, so the value goes through commit: one configuration change and no keyframe
  // written by the panel.
  int_row("magnitude").spin->setValue(37);
  EXPECT_EQ(client->config.magnitude, 37);
  EXPECT_EQ(changes(), 1);
  EXPECT_EQ(host.get_server()->applied_keyframes, 0);

  trackedit::DoubleRow& x = double_row("block_x0");
  x.slider->setValue(425);  // not held: a click on the groove
  EXPECT_DOUBLE_EQ(client->config.block_x[0], 42.5);
  EXPECT_DOUBLE_EQ(x.spin->value(), 42.5);
  // The slider can only show tenths: 12.3456 puts it at 123. Moving it to follow must not write
  // 12.3 back, so the configuration keeps all the decimals and the change count rises by one, to
  // 3.
  x.spin->setValue(12.3456);
  EXPECT_DOUBLE_EQ(client->config.block_x[0], 12.3456);
  EXPECT_EQ(x.slider->value(), 123);
  EXPECT_EQ(changes(), 3);
}

// Does without the fixture, whose SetUp would place the effect on a track. The value must still
// reach the configuration and the parameters must still be synced, and the drag is marked until
// the release.
TEST(Motion2Unplaced, ASliderDragWithoutTheEffectOnATrackWritesNoKeyframe) {
  QtApplication::start();
  unsetenv("NRV_POINTPAIR_LEGACY_WINDOW");
  TestHost host;
  auto* client = static_cast<MotionMain2*>(host.create(new_plugin));
  NativePanelDialog dialog(client);
  auto* panel = static_cast<Motion2Panel*>(dialog.panel());
  ASSERT_NE(panel, nullptr);
  QSlider* slider = nullptr;
  for (trackedit::IntRow& r : panel->int_rows)
    if (r.name == "global_range_w1") slider = r.slider;
  ASSERT_NE(slider, nullptr);
  // Read after the panel is built, so syncs made on the way don't count.
  const int syncs = host.get_server()->sync_parameters_calls;
  slider->setSliderDown(true);
  slider->setValue(9);
  EXPECT_EQ(client->config.global_range_w[1], 9);
  EXPECT_EQ(host.get_server()->applied_keyframes, 0);
  EXPECT_EQ(host.get_server()->sync_parameters_calls, syncs + 1);
  EXPECT_EQ(panel->slider_drag, 1);
  slider->setSliderDown(false);
  EXPECT_EQ(panel->slider_drag, 0);
}

// -- the canvas --------------------------------------------------------------------

class Motion2EditTest : public Motion2Test {
 protected:
  void SetUp() override {
    Motion2Test::SetUp();
    // The editor is tested alone, with no panel or dialog: events go straight into it and the
    // results are read from the configuration.
    edit = std::make_unique<Motion2Edit>(client);
  }
  // Returns what grab_event answers, which is 1 for the events the editor takes. A motion event
  // carries no button of its own; the held button is given in state.
  int send(int type, int x, int y, unsigned state = 0) {
    XEvent e;
    e.type = type, e.x = x, e.y = y, e.state = state;
    e.button = type == XEV_MOTION ? 0 : XEV_LEFT_BUTTON;
    return edit->grab_event(&e);
  }
  std::unique_ptr<Motion2Edit> edit;
};

// One point's fields in percent of the picture. Block and range have a single number for width and
// height, which still gives boxes wider than tall on a 640 x 480 track.
struct PointSetup {
  int global;
  double x, y;
  int block, range, origin_x, origin_y;
};

void set_point(MotionConfig& c, int p, const PointSetup& s) {
  c.global[p] = s.global;
  c.block_x[p] = s.x, c.block_y[p] = s.y;
  c.global_block_w[p] = c.global_block_h[p] = s.block;
  c.global_range_w[p] = c.global_range_h[p] = s.range;
  c.global_origin_x[p] = s.origin_x, c.global_origin_y[p] = s.origin_y;
}

TEST_F(Motion2EditTest, HitTestingGivesCentresFirstAndSmallBoxesNoHandles) {
  // Block 1 %: 6 x 4 px.  Range 5 %: an area of 38 x 28 px (large); range
  // 4 %: 31 x 23 px (small).  Centres at 50 % are (320, 240).
  const PointSetup centre{1, 50, 50, 1, 5, 0, 0};
  struct Case {
    const char* name;
    PointSetup p0, p1;
    float x, y;
    Hit hit;
  };
  // A box needs 28 pixels both ways to have handles, the style's min_handle_box. The 38 x 28 area
  // just reaches that and the 31 x 23 one doesn't. In the first two cases x = 332 is 12 pixels
  // from both centres and the tie goes to point 0, while 333 is 13 from one and 11 from the other.
  const Case cases[] = {
      // Point 1 at 53.75 %: (344, 240).
      {"equal distances: point 0", centre, {1, 53.75, 50, 1, 5, 0, 0}, 332, 240, {1, 0, 0, 0}},
      {"the nearer centre", centre, {1, 53.75, 50, 1, 5, 0, 0}, 333, 240, {1, 1, 0, 0}},
      {"point 0 off: point 1 first", {0, 50, 50, 1, 5, 0, 0}, centre, 321, 240, {1, 1, 0, 0}},
      // Offset 4 %, 2 %: point 0's area starts at (326.6, 235.6), 2.8 px
      // away, its centre 9.5 px away.
      {"a centre beats a nearer handle", {1, 50, 50, 1, 5, 4, 2}, {1, 10, 10, 1, 5, 0, 0}, 329,
       237, {1, 0, 0, 0}},
      // The area's top-left corner (301, 226), 1.4 px away.
      {"a large area's corner", centre, {1, 10, 10, 1, 5, 0, 0}, 300, 225, {3, 0, -1, -1}},
      // Range 4: the corner (304.5, 228.5) has no handle; outside the area.
      {"a small area's corner", {1, 50, 50, 1, 4, 0, 0}, {1, 10, 10, 1, 5, 0, 0}, 303, 227,
       {0, 0, 0, 0}},
      {"a small area's edge", {1, 50, 50, 1, 4, 0, 0}, {1, 10, 10, 1, 5, 0, 0}, 303, 240,
       {0, 0, 0, 0}},
      {"inside a small area", {1, 50, 50, 1, 4, 0, 0}, {1, 10, 10, 1, 5, 0, 0}, 306, 231,
       {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_point(client->config, 0, c.p0);
    set_point(client->config, 1, c.p1);
    const Hit hit = edit->hit_at(c.x, c.y);
    EXPECT_EQ(hit.kind, c.hit.kind);
    // The point is compared only for a hit, as it means nothing when kind is 0.
    if (hit.kind) { EXPECT_EQ(hit.point, c.hit.point); }
    EXPECT_EQ(hit.side_x, c.hit.side_x);
    EXPECT_EQ(hit.side_y, c.hit.side_y);
  }
}

TEST_F(Motion2EditTest, AnOffsetAreasRangeDragFollowsThePointerWithinOneToFifty) {
  // Point 0: block 10 % = (288, 216) .. (352, 264), range 10 %, offset 10 %
  // (64 px): area (320, 192) .. (448, 288), centre x 384.
  set_point(client->config, 0, {1, 50, 50, 10, 10, 10, 0});
  set_point(client->config, 1, {1, 10, 10, 1, 5, 0, 0});
  struct Step {
    int x;
    int range;
  };
  // Takes the middle of the area's right side, so the drag changes the width alone.
  ASSERT_EQ(send(XEV_BUTTON_PRESS, 448, 240), 1);
  ASSERT_EQ(edit->drag.kind, 3);
  // To 480: 2 * 96 px = 30 %, less the 10 % block: 20 %, whose area ends at
  // 352 + 64 + 64 = 480, under the pointer.
  for (const Step& s : {Step{480, 20}, Step{2000, 50}, Step{350, 1}}) {
    SCOPED_TRACE(s.x);
    EXPECT_EQ(send(XEV_MOTION, s.x, 240, XEV_BUTTON1_MASK), 1);
    // The far pointer at 2000 would ask for 2 * 1616 pixels, 505 %, and is held at 50. At 350 the
    // pointer has crossed the centre at 384, and the range stops at 1.
    EXPECT_EQ(client->config.global_range_w[0], s.range);
    EXPECT_EQ(client->config.global_range_h[0], 10);
  }
  Motion2Edit::Box block, area;
  // Goes back to 480, since the last step left the range at 1 and the box has to be measured at 20
  // %.
  send(XEV_MOTION, 480, 240, XEV_BUTTON1_MASK);
  edit->track_boxes(0, block, area);
  EXPECT_FLOAT_EQ(area.x2, 480);

  // The finished drag closes the undo grouping behind its step.
  ASSERT_EQ(send(XEV_BUTTON_RELEASE, 480, 240), 1);
  // Press, four moves and release make a single configuration change.
  EXPECT_EQ(changes(), 1);
  ASSERT_FALSE(mwindow.undo->calls.empty());
  EXPECT_EQ(mwindow.undo->calls.back().kind, UndoCall::RESET);
}

TEST_F(Motion2EditTest, TheOverlayDrawsPointZeroOnTopAndLogsBoth) {
  set_point(client->config, 0, {1, 50, 50, 10, 10, 10, 0});
  // Point 1 is switched off but must still be drawn and logged.
  set_point(client->config, 1, {0, 25, 25, 1, 5, 0, 0});
  QImage image(640, 480, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  QString log;
  {
    QPainter painter(&image);
    // The QPoint shifts every logged coordinate by (5, 7): the left top corner of point 0's block,
    // (288, 216), is logged as 293,223. The unequal offsets would expose swapped axes.
    edit->paint(painter, &log, QPoint(5, 7));
  }
  // Point 1 (off) is drawn first: (160, 120) -+ (3, 2) and its area grown by
  // (16, 12); point 0 as above.
  EXPECT_EQ(log.toStdString(),
            "block1=162,125,168,129|area1=146,113,184,141|"
            "block0=293,223,357,271|area0=325,199,453,295|hover=0:0:0:0");
}

}  // namespace
