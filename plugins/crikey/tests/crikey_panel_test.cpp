// crikey's native panel on the off-screen platform: a render-side client
// and the window-side client that owns the panel, in a project with a
// compositor whose canvas shows the 100x80 output unscaled.
#include "crikeypanel.h"

#include "crikeyedit.h"
#include "mwindow.h"
#include "nativegrab.h"
#include "nativepanel.h"
#include "pk.h"
#include "qtapplication.h"
#include "testhost.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Drives crikey's panel through its real widgets and checks what it shows, what it writes to the
// window-side client's config, and how it takes, loses and retakes the compositor. Both clients
// hang on one TestHost: gui holds the config, selection and dragging state that the panel edits,
// while render produces the frames that rendered() compares. panel and dialog are null until
// open() runs, so a test that needs them calls it first. Widget edits are counted through the
// server's configure_changes, and work queued for the Qt thread takes effect only when
// process_events runs.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

class CriKeyPanelTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { QtApplication::start(); }
  void SetUp() override {
    host.set_output_size(100, 80);
    render = static_cast<CriKey*>(host.create(new_plugin));
    gui = static_cast<CriKey*>(host.create_gui_client(new_plugin));
    track = mwindow.edl->tracks->add_track(1);
    track->track_w = 100, track->track_h = 80;
    mwindow.attach_plugin(host.get_server(), track, 0, 100);
    CWindowGUI* c = mwindow.cwindow_gui;
    c->output_w = 100, c->output_h = 80, c->zoom = 1, c->x_offset = 0, c->y_offset = 0;
    c->canvas_w = 100, c->canvas_h = 80;
  }
  // State the panel should find at creation, such as keyframes or environment variables, has to be
  // set before this call. A failed ASSERT here leaves only this helper, not the calling test. To
  // reopen, reset dialog first: the assignment builds the new panel before it destroys the old
  // one.
  void open() {
    dialog = std::make_unique<NativePanelDialog>(gui);
    panel = static_cast<CriKeyPanel*>(dialog->panel());
    ASSERT_NE(panel, nullptr);
    dialog->show();
    QtApplication::process_events();
  }
  // The dialog goes first, while the clients and mwindow it works on still exist, and the event
  // loop then runs whatever its destruction queued.
  void TearDown() override {
    dialog.reset();
    QtApplication::process_events();
    // Cleared here as well, so that the log test cannot leave logging on for later tests, however
    // it ends.
    unsetenv("NRV_TEST_CRIKEY_LOG");
  }
  // Columns are 0 the "On" check box (empty text), 1 the tag, 2 x, 3 y and 4 the threshold. The
  // item is used without a null check, so the row must exist.
  QString cell(int row, int column) { return panel->point_table->item(row, column)->text(); }
  int changes() { return host.get_server()->configure_changes; }
  // The rendered output of a grey frame with a dark square round (50, 40).
  std::unique_ptr<VFrame> rendered() {
    auto frame = std::make_unique<VFrame>(100, 80, BC_RGB888);
    for (int y = 0; y < 80; y++) {
      unsigned char* row = frame->get_row(y);
      for (int x = 0; x < 100; x++)
        for (int k = 0; k < 3; k++) row[x * 3 + k] = (x > 40 && x < 60 && y > 30 && y < 50) ? 20 : 200;
    }
    // The input frame is freed on return, so the processing is done here while it still exists.
    host.set_input(frame.get());
    auto out = std::make_unique<VFrame>(100, 80, BC_RGB888);
    host.process(out.get());
    return out;
  }
  static bool same(VFrame* a, VFrame* b) {
    // A row is 100 pixels of 3 bytes, hence 300. Both frames must be 100x80 BC_RGB888.
    for (int y = 0; y < 80; y++)
      if (memcmp(a->get_row(y), b->get_row(y), 300)) return false;
    return true;
  }

  TestHost host;
  CriKey* render = nullptr;
  CriKey* gui = nullptr;
  MWindow mwindow;
  Track* track = nullptr;
  std::unique_ptr<NativePanelDialog> dialog;
  // Belongs to dialog and dangles after dialog.reset() until open() sets it again.
  CriKeyPanel* panel = nullptr;
};

TEST_F(CriKeyPanelTest, AnswersWithAPanelAlways) {
  EXPECT_EQ(gui->has_native_panel(), 1);
  setenv("NRV_CRIKEY_LEGACY_WINDOW", "", 1);
  EXPECT_EQ(gui->has_native_panel(), 1);
  // TearDown does not clear this variable, so the test has to.
  unsetenv("NRV_CRIKEY_LEGACY_WINDOW");
}

TEST_F(CriKeyPanelTest, TheDefaultRow) {
  open();
  ASSERT_EQ(panel->point_table->rowCount(), 1);
  EXPECT_EQ(panel->point_table->item(0, 0)->checkState(), Qt::Unchecked);
  EXPECT_EQ(cell(0, 0), "");
  EXPECT_EQ(cell(0, 1), "0");
  // With no keyframe the point sits in the middle of the output: 100 / 2 and 80 / 2.
  EXPECT_EQ(cell(0, 2), "50.0");
  EXPECT_EQ(cell(0, 3), "40.0");
  EXPECT_EQ(cell(0, 4), "0.50");
  EXPECT_TRUE(panel->point_del->isEnabled());
  EXPECT_FALSE(panel->point_up->isEnabled());
  EXPECT_FALSE(panel->point_dn->isEnabled());
  EXPECT_EQ(panel->points_group->head->note, "1");
  EXPECT_TRUE(panel->mode_buttons[0]->isChecked());
  EXPECT_DOUBLE_EQ(panel->x_spin->value(), 50.0);
  // The slider counts in steps of 1/200, so a threshold of 0.5 stands at 100.
  EXPECT_EQ(panel->threshold_slider->value(), 100);
}

TEST_F(CriKeyPanelTest, ThresholdTextsDropOneTrailingZero) {
  struct Case {
    float t;
    const char* shown;
  } cases[] = {{0.5f, "0.50"}, {0.125f, "0.125"}, {0.1f, "0.10"}, {1.0f, "1.00"}, {0.0f, "0.00"}};
  open();
  for (const Case& k : cases) {
    // Written straight into the config, so only refresh_view brings it to the table. 0.1 would be
    // "0.100" with three decimals and shows as "0.10", while 0.125 has no zero to drop.
    gui->config.points[0]->t = k.t;
    panel->refresh_view();
    EXPECT_EQ(cell(0, 4).toStdString(), k.shown) << k.t;
  }
}

TEST_F(CriKeyPanelTest, Slider37SetsThresholdAndSwitchesThePointOn) {
  open();
  const int before = changes();
  panel->threshold_slider->setValue(37);
  CriKeyPoint* p = gui->config.points[0];
  // 37 / 200 = 0.185.
  EXPECT_NEAR(p->t, 0.185f, 1e-6);
  EXPECT_EQ(p->e, 1);
  // The threshold and the switching on reach the server as one change, not two.
  EXPECT_EQ(changes(), before + 1);
  EXPECT_EQ(panel->threshold_spin->text(), "0.185");
  EXPECT_EQ(cell(0, 4), "0.185");
  EXPECT_EQ(panel->point_table->item(0, 0)->checkState(), Qt::Checked);
  // The value has gone to a float and back through the refresh without slipping a step.
  EXPECT_EQ(panel->threshold_slider->value(), 37);
}

TEST_F(CriKeyPanelTest, RefreshesProduceNoEdits) {
  open();
  const int before = changes();
  gui->config.points[0]->x = 12.5f;
  gui->config.threshold = 0.7f;
  gui->config.draw_mode = 2;
  // Qt value widgets signal programmatic changes too, so a refresh that let those signals through
  // would write the config back as an edit.
  panel->refresh();
  panel->refresh_view();
  EXPECT_EQ(changes(), before);
  EXPECT_DOUBLE_EQ(panel->x_spin->value(), 12.5);
  EXPECT_TRUE(panel->mode_buttons[2]->isChecked());
}

TEST_F(CriKeyPanelTest, ClickingOnSwitchesThePointOnAndSelectsIt) {
  host.add_keyframe(0,
                    "<CRIKEY THRESHOLD=0.5 DRAW_MODE=0></CRIKEY>\n"
                    "<POINT_0 E=0 X=50 Y=40 T=0.5></POINT_0>\n"
                    "<POINT_1 E=0 X=10 Y=10 T=0.5></POINT_1>\n");
  open();
  QTableWidget* t = panel->point_table;
  // visualItemRect answers in viewport coordinates, which is why the click goes to the viewport
  // and not to the table.
  const QRect r = t->visualItemRect(t->item(1, 0));
  QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
  EXPECT_EQ(gui->config.points[1]->e, 1);
  EXPECT_EQ(gui->config.points[0]->e, 0);
  EXPECT_EQ(gui->selected, 1);
  EXPECT_EQ(t->currentRow(), 1);
  // A click on another column selects only.
  const QRect x0 = t->visualItemRect(t->item(0, 2));
  QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, x0.center());
  EXPECT_EQ(gui->selected, 0);
  EXPECT_EQ(gui->config.points[0]->e, 0);
  // Shift-click on "On" while a point is off: every point comes on.
  const QRect r0 = t->visualItemRect(t->item(0, 0));
  // Point 0 is off and point 1 on at this moment, so merely inverting each point would fail the
  // second check below.
  QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::ShiftModifier, r0.center());
  EXPECT_EQ(gui->config.points[0]->e, 1);
  EXPECT_EQ(gui->config.points[1]->e, 1);
}

TEST_F(CriKeyPanelTest, ARefusedGrabLeavesTheBoxOff) {
  open();
  mwindow.cwindow_gui->grab_refused = 1;
  // The toggle handler asks for the grab at once; on refusal the box is already unchecked again
  // when setChecked returns.
  panel->edit_toggle->setChecked(true);
  EXPECT_FALSE(panel->edit_toggle->isChecked());
  EXPECT_EQ(gui->dragging, 0);
  EXPECT_FALSE(panel->grab->is_active());
  EXPECT_TRUE(panel->taken_label->isHidden());
}

TEST_F(CriKeyPanelTest, ALostGrabNamesTheTakerAndTheMarkersGo) {
  // Taken before editing starts, with the default point off, as the reference for frames without
  // markers.
  std::unique_ptr<VFrame> plain = rendered();
  open();
  panel->edit_toggle->setChecked(true);
  ASSERT_TRUE(panel->grab->is_active());
  EXPECT_EQ(gui->dragging, 1);
  std::unique_ptr<VFrame> editing = rendered();
  EXPECT_FALSE(same(plain.get(), editing.get()));  // the markers are drawn

  struct Case {
    const char* taker;
    const char* shown;
  } cases[] = {{"Perspective", "Perspective has it"}, {"", "Another window has it"}};
  for (const Case& k : cases) {
    // In the first pass the box is still checked and this changes nothing; in the second it takes
    // the compositor back after the loss.
    panel->edit_toggle->setChecked(true);
    ASSERT_TRUE(panel->grab->is_active());
    EXPECT_TRUE(panel->taken_label->isHidden());  // checking again hides the label
    NativeGrab other(&mwindow);
    other.owner_name = k.taker;
    ASSERT_TRUE(other.start());
    QtApplication::process_events();
    EXPECT_FALSE(panel->edit_toggle->isChecked());
    EXPECT_EQ(gui->dragging, 0);
    EXPECT_FALSE(panel->taken_label->isHidden());
    EXPECT_EQ(panel->taken_label->text().toStdString(), k.shown);
    std::unique_ptr<VFrame> after = rendered();
    EXPECT_TRUE(same(plain.get(), after.get())) << k.taker;
  }
}

TEST_F(CriKeyPanelTest, ALostGrabFromAnotherThreadIsQueued) {
  open();
  panel->edit_toggle->setChecked(true);
  NativeGrab other(&mwindow);
  other.owner_name = "Tracer";
  std::thread taker([&] { other.start(); });
  // Joining first means dragging is read after the other thread has finished, without a race.
  taker.join();
  // The client's state drops inside start(), on the taker's thread. The widgets, which Qt allows
  // only on the GUI thread, follow in process_events.
  EXPECT_EQ(gui->dragging, 0);  // at once
  QtApplication::process_events();
  EXPECT_FALSE(panel->edit_toggle->isChecked());
  EXPECT_EQ(panel->taken_label->text(), "Tracer has it");
}

TEST_F(CriKeyPanelTest, ANewPanelRetakesTheCompositor) {
  open();
  panel->edit_toggle->setChecked(true);
  dialog.reset();
  QtApplication::process_events();
  // Destroying the panel releases the grab but leaves dragging set in the client; the next panel
  // sees that and grabs again.
  EXPECT_EQ(gui->dragging, 1);
  EXPECT_EQ(mwindow.cwindow_gui->get_grab(), nullptr);
  open();
  EXPECT_TRUE(panel->grab->is_active());
  EXPECT_TRUE(panel->edit_toggle->isChecked());
}

TEST_F(CriKeyPanelTest, ClosingStopsCanvasEvents) {
  open();
  panel->edit_toggle->setChecked(true);
  XEvent press;
  press.type = XEV_BUTTON_PRESS;
  press.x = 30, press.y = 30;
  press.button = XEV_RIGHT_BUTTON;
  QEvent about(QEvent::ParentAboutToChange);
  // sendEvent delivers before it returns, so closing is set by the time the press is dispatched.
  QCoreApplication::sendEvent(panel, &about);
  EXPECT_EQ(panel->closing, 1);
  // 0 means nobody handled the press, and the list keeps its single default point.
  EXPECT_EQ(mwindow.cwindow_gui->dispatch_event(&press), 0);
  EXPECT_EQ(gui->config.points.size(), 1u);
}

TEST_F(CriKeyPanelTest, TestLogLines) {
  // Set before open() so that the "created" line is written too.
  setenv("NRV_TEST_CRIKEY_LOG", "1", 1);
  testing::internal::CaptureStderr();
  open();
  mwindow.cwindow_gui->grab_refused = 1;
  panel->edit_toggle->setChecked(true);
  mwindow.cwindow_gui->grab_refused = 0;
  panel->edit_toggle->setChecked(true);
  {
    NativeGrab other(&mwindow);
    other.start();
    QtApplication::process_events();
  }
  panel->log_geometry();
  // The repeat should write nothing, which the multiple of 22 below depends on.
  panel->log_geometry();
  // The panel must be gone before the capture is read, or the "destroyed" line would be missing.
  dialog.reset();
  QtApplication::process_events();
  const std::string log = testing::internal::GetCapturedStderr();
  std::vector<std::string> lines, geometry;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    // A last line without a newline is still taken; at then passes the end and the loop stops.
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    at = end + 1;
    if (line.rfind("crikey-panel: ", 0) != 0 || line.find("keyframe-row") != std::string::npos)
      continue;
    // 14 is the length of "crikey-panel: ".
    const std::string rest = line.substr(14);
    // A geometry line is a name, a space and figures without a colon. "created" and "lost" lines
    // have the same form and are excluded by name; "destroyed" and "edit-toggle=0" have no space.
    const bool is_geometry = rest.find(' ') != std::string::npos &&
                             rest.find(':') == std::string::npos &&
                             rest.rfind("created", 0) != 0 && rest.rfind("lost", 0) != 0;
    (is_geometry ? geometry : lines).push_back(line);
  }
  const std::string row = "0,0,50.0,40.0,0.50|sel=0|mode=0|thr=0.500|pos=50.0,40.0";
  // Checking the box logs the cleared label before the toggle's outcome, so the refused try reads
  // (none) then 0 and the granted one (none) then 1.
  const std::vector<std::string> expected = {
      "crikey-panel: created drag=0 grabbed=0",
      "crikey-panel: edit-toggle=0",
      "crikey-panel: point-list: " + row,  // written once: later refreshes show the same
      "crikey-panel: taken-label: (none)",  // the refused grab
      "crikey-panel: edit-toggle=0",
      "crikey-panel: taken-label: (none)",  // the granted grab
      "crikey-panel: edit-toggle=1",
      "crikey-panel: lost the compositor to \"\"",
      "crikey-panel: edit-toggle=0",
      "crikey-panel: taken-label: Another window has it",
      "crikey-panel: destroyed",
  };
  EXPECT_EQ(lines, expected) << log;
  // Geometry texts of 22 widgets each (the timer may add one before the
  // calls above; an unchanged text is not written again).
  ASSERT_GE(geometry.size(), 22u) << log;
  // Only whole batches are accepted, for example 22 or 44 lines.
  EXPECT_EQ(geometry.size() % 22, 0u) << log;
  EXPECT_EQ(geometry[0].rfind("crikey-panel: edit_box ", 0), 0u);
  EXPECT_EQ(geometry[21].rfind("crikey-panel: panel ", 0), 0u);
}

}  // namespace
