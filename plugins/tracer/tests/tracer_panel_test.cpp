// The tracer's native panel on the off-screen platform: a render-side
// client and the window-side client that owns the panel, in a project with
// a compositor whose canvas shows the 100x80 output unscaled.
#include "tracerpanel.h"

#include "mwindow.h"
#include "nativegrab.h"
#include "nativepanel.h"
#include "pk.h"
#include "qtapplication.h"
#include "testhost.h"
#include "traceredit.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// The points have distinct coordinates, so a test can tell from a single value which point a
// control shows. POINT_1 is index 0 in the configuration and row 0 of the table.
const char kThree[] =
    "<TRACER DRAW=1 FILL=0 FEATHER=0 RADIUS=1 INVERT=0></TRACER>\n"
    "<POINT_1 X=10 Y=10></POINT_1>\n<POINT_2 X=60 Y=15></POINT_2>\n"
    "<POINT_3 X=40 Y=50></POINT_3>\n";

// Members are destroyed in reverse order, so the dialog, declared after the host and the project,
// goes before the clients and the compositor its panel uses.
class TracerPanelTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { QtApplication::start(); }
  void SetUp() override {
    // A variable inherited from the environment would turn logging on in tests that expect none.
    unsetenv("NRV_TEST_TRACER_LOG");
    host.set_output_size(100, 80);
    render = static_cast<Tracer*>(host.create(new_plugin));
    gui = static_cast<Tracer*>(host.create_gui_client(new_plugin));
    track = mwindow.edl->tracks->add_track(1);
    track->track_w = 100, track->track_h = 80;
    mwindow.attach_plugin(host.get_server(), track, 0, 100);
    CWindowGUI* c = mwindow.cwindow_gui;
    c->output_w = 100, c->output_h = 80, c->zoom = 1, c->x_offset = 0, c->y_offset = 0;
    c->canvas_w = 100, c->canvas_h = 80;
  }
  // The assertion on the panel returns from open() alone; the calling test would run on after a
  // failure.
  void open() {
    dialog = std::make_unique<NativePanelDialog>(gui);
    panel = static_cast<TracerPanel*>(dialog->panel());
    ASSERT_NE(panel, nullptr);
    dialog->show();
    QtApplication::process_events();
  }
  void TearDown() override {
    dialog.reset();
    // Work queued while the dialog was deleted runs here, with the host and the project still
    // alive.
    QtApplication::process_events();
    unsetenv("NRV_TEST_TRACER_LOG");
  }
  int changes() { return host.get_server()->configure_changes; }
  int syncs() { return host.get_server()->sync_parameters_calls; }

  TestHost host;
  Tracer* render = nullptr;
  Tracer* gui = nullptr;
  MWindow mwindow;
  Track* track = nullptr;
  std::unique_ptr<NativePanelDialog> dialog;
  TracerPanel* panel = nullptr;
};

// A client whose drag flag is still set gets its grab back when a panel opens. If the compositor
// refuses, the edit box stays off and the flag is cleared, without naming a taker.
TEST_F(TracerPanelTest, AClientStillEditingRetakesTheCompositor) {
  struct Case {
    int refused, checked, drag;
  } cases[] = {{0, 1, 1}, {1, 0, 0}};
  for (auto& c : cases) {
    // Both the flag and the refusal must be set before open(), since opening is what tries the
    // grab.
    gui->drag = 1;
    mwindow.cwindow_gui->grab_refused = c.refused;
    open();
    EXPECT_EQ(panel->edit_box->isChecked(), c.checked == 1) << c.refused;
    EXPECT_EQ(gui->drag, c.drag) << c.refused;
    EXPECT_TRUE(panel->taken_label->isHidden());
    dialog.reset();
    QtApplication::process_events();
  }
  mwindow.cwindow_gui->grab_refused = 0;
}

// The reset button first turns editing on, then empties the point list and restores the defaults:
// outline on, fill and invert off, feather 0, radius 1.
TEST_F(TracerPanelTest, ResetWithEditingOffTakesTheCompositorAndResets) {
  host.add_keyframe(0, kThree);
  gui->load_configuration1();
  open();
  // These values differ from the defaults and are shown by refresh_view(), so the checks below can
  // tell a reset control from an untouched one.
  gui->config.fill = 1;
  gui->config.feather = 9;
  gui->selected = 1;
  panel->refresh_view();
  ASSERT_FALSE(panel->edit_box->isChecked());
  panel->points_reset->click();
  EXPECT_TRUE(panel->edit_box->isChecked());
  EXPECT_TRUE(panel->grab->is_active());
  EXPECT_EQ(gui->drag, 1);
  EXPECT_TRUE(gui->config.points.empty());
  EXPECT_EQ(panel->point_table->rowCount(), 0);
  EXPECT_TRUE(panel->show_edge->isChecked());
  EXPECT_FALSE(panel->show_fill->isChecked());
  EXPECT_FALSE(panel->show_invert->isChecked());
  EXPECT_EQ(panel->feather_spin->value(), 0);
  EXPECT_DOUBLE_EQ(panel->radius_spin->value(), 1.0);
  EXPECT_DOUBLE_EQ(panel->x_spin->value(), 0.0);
  // With no points left there is nothing to delete, move or position.
  for (QWidget* w : std::vector<QWidget*>{panel->point_del, panel->point_up, panel->point_dn,
                                          panel->x_spin, panel->y_spin})
    EXPECT_FALSE(w->isEnabled());
  EXPECT_EQ(panel->points_group->head->note, "0");
}

TEST_F(TracerPanelTest, TheControlsShowTheConfiguration) {
  host.add_keyframe(0, kThree);
  gui->load_configuration1();
  open();
  // The slider holds ten times the radius, halves rounded away from zero: 0.25 gives 2.5 and shows
  // 3, -0.25 shows -3.
  struct Case {
    float radius;
    int slider;
  } radii[] = {{0.25f, 3}, {-0.25f, -3}, {1.0f, 10}, {-5.0f, -50}};
  for (auto& c : radii) {
    gui->config.radius = c.radius;
    panel->refresh_view();
    EXPECT_EQ(panel->radius_slider->value(), c.slider) << c.radius;
  }
  // Of three points, index 2 has none after it, so it can move up but not down; index 0 is the
  // reverse. With -1 nothing is selected and all three buttons are off.
  struct Sel {
    int selected;
    bool up, dn, del;
  } sels[] = {{2, true, false, true}, {0, false, true, true}, {-1, false, false, false}};
  for (auto& s : sels) {
    gui->selected = s.selected;
    panel->refresh_view();
    EXPECT_EQ(panel->point_up->isEnabled(), s.up) << s.selected;
    EXPECT_EQ(panel->point_dn->isEnabled(), s.dn) << s.selected;
    EXPECT_EQ(panel->point_del->isEnabled(), s.del) << s.selected;
  }
  EXPECT_EQ(panel->points_group->head->note, "3");
  // Row 1 is the second point: the first column counts from 1, and coordinates have one decimal.
  EXPECT_EQ(panel->point_table->item(1, 0)->text(), "2");
  EXPECT_EQ(panel->point_table->item(1, 1)->text(), "60.0");
  EXPECT_EQ(panel->point_table->item(1, 2)->text(), "15.0");
}

TEST_F(TracerPanelTest, EditsCommitAndSelectingARowOnlyRenders) {
  host.add_keyframe(0, kThree);
  gui->load_configuration1();
  open();
  int before = changes();
  const int synced = syncs();
  panel->point_table->selectRow(2);
  EXPECT_EQ(gui->selected, 2);
  EXPECT_EQ(changes(), before);
  // Choosing a row asks for one new render, as the selected point's marker differs, but stores no
  // configuration change.
  EXPECT_EQ(syncs(), synced + 1);
  EXPECT_DOUBLE_EQ(panel->x_spin->value(), 40.0);

  panel->feather_slider->setValue(12);
  EXPECT_EQ(gui->config.feather, 12);
  EXPECT_EQ(panel->feather_spin->value(), 12);  // written back by the commit
  panel->radius_slider->setValue(-7);
  // The slider's tenths become a radius again: -7 is -0.7.
  EXPECT_FLOAT_EQ(gui->config.radius, -0.7f);
  EXPECT_DOUBLE_EQ(panel->radius_spin->value(), -0.7);
  panel->show_fill->setChecked(true);
  EXPECT_EQ(gui->config.fill, 1);
  // Three edits give exactly three changes, so writing a value back into the paired spin box must
  // not commit a second time.
  EXPECT_EQ(changes(), before + 3);

  // While closing only the switches write.
  before = changes();
  QEvent about(QEvent::ParentAboutToChange);
  panel->setParent(dialog.get());
  // The panel takes this event as the start of closing and sets its closing flag.
  QCoreApplication::sendEvent(panel, &about);
  ASSERT_EQ(panel->closing, 1);
  panel->show_invert->setChecked(true);
  panel->feather_spin->setValue(30);
  EXPECT_EQ(gui->config.invert, 1);
  // The spin box moved to 30, but the configuration keeps the 12 set earlier; the single counted
  // change is the invert switch.
  EXPECT_EQ(gui->config.feather, 12);
  EXPECT_EQ(changes(), before + 1);
}

// Losing the grab turns editing off and shows who took it, with a general wording when the taker
// gives no name.
TEST_F(TracerPanelTest, ALostGrabNamesTheTaker) {
  open();
  struct Case {
    const char* taker;
    const char* shown;
  } cases[] = {{"Perspective", "Perspective has it"}, {"", "Another window has it"}};
  for (auto& c : cases) {
    // The loss in the previous round unchecked the box, so each round takes the grab afresh, which
    // also hides the old message.
    panel->edit_box->setChecked(true);
    ASSERT_TRUE(panel->grab->is_active());
    EXPECT_TRUE(panel->taken_label->isHidden());
    // Local to the round, so it is gone before the panel grabs again.
    NativeGrab other(&mwindow);
    other.owner_name = c.taker;
    ASSERT_TRUE(other.start());
    QtApplication::process_events();
    EXPECT_FALSE(panel->edit_box->isChecked());
    EXPECT_EQ(gui->drag, 0);
    EXPECT_EQ(panel->taken_label->text().toStdString(), c.shown);
    EXPECT_FALSE(panel->taken_label->isHidden());
  }
}

// The loss is reported on the taker's thread, where widgets must not be touched. The drag flag
// changes there at once; the check box and label wait for this thread's event loop.
TEST_F(TracerPanelTest, ALossOnAnotherThreadClearsDragAtOnceAndQueuesTheRest) {
  open();
  panel->edit_box->setChecked(true);
  ASSERT_EQ(gui->drag, 1);
  NativeGrab other(&mwindow);
  other.owner_name = "Perspective";
  std::thread taker([&] { other.start(); });
  // Joining first orders the other thread's write of drag before the reads below.
  taker.join();
  EXPECT_EQ(gui->drag, 0);
  EXPECT_TRUE(panel->edit_box->isChecked());  // not yet: queued to this thread
  QtApplication::process_events();
  EXPECT_FALSE(panel->edit_box->isChecked());
  EXPECT_EQ(panel->taken_label->text(), "Perspective has it");
}

// Log lines of the panel but the keyframe row's and the geometry.
struct Log {
  std::vector<std::string> lines, geometry;
};
// Keeps the lines that start with the panel's prefix and sorts them into events and widget
// geometry, dropping other output on stderr and the keyframe row.
Log split_log(const std::string& log) {
  Log out;
  size_t at = 0;
  const std::string prefix = "tracer-panel: ";
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    if (line.rfind(prefix, 0) != 0 || line.find("keyframe-row") != std::string::npos) continue;
    const std::string rest = line.substr(prefix.size());
    // Geometry lines have no colon after the prefix. Events such as "edit-toggle=0" have none
    // either, so those kinds are excluded by their first word.
    const bool geometry = rest.find(':') == std::string::npos && rest.rfind("created", 0) != 0 &&
                          rest.rfind("lost", 0) != 0 && rest.rfind("destroyed", 0) != 0 &&
                          rest.rfind("edit-toggle", 0) != 0;
    (geometry ? out.geometry : out.lines).push_back(line);
  }
  return out;
}

TEST_F(TracerPanelTest, TestLogLines) {
  setenv("NRV_TEST_TRACER_LOG", "", 1);
  // Capture starts before the panel is made and ends after it is deleted, so the created and
  // destroyed lines are both caught.
  testing::internal::CaptureStderr();
  open();
  panel->refresh_view();  // the same values: no second point-list line
  panel->edit_box->setChecked(true);
  {
    NativeGrab other(&mwindow);
    other.start();
    QtApplication::process_events();
  }
  panel->log_geometry();
  panel->log_geometry();
  dialog.reset();
  QtApplication::process_events();
  const Log log = split_log(testing::internal::GetCapturedStderr());
  // The order matters. An unchanged text is left out, which is why "(none)" appears once although
  // editing is turned on in between.
  const std::vector<std::string> expected = {
      "tracer-panel: created drag=0 grabbed=0",
      "tracer-panel: edit-toggle=0",
      "tracer-panel: point-list: |sel=-1|show=100|feather=0|radius=1.0|pos=0.0,0.0",
      "tracer-panel: taken-label: (none)",
      "tracer-panel: edit-toggle=1",
      "tracer-panel: lost the compositor to \"\"",
      "tracer-panel: edit-toggle=0",
      "tracer-panel: taken-label: Another window has it",
      "tracer-panel: destroyed",
  };
  EXPECT_EQ(log.lines, expected);
  const char* names[] = {"edit_box",     "help",         "show_edge",     "show_fill",
                         "show_invert",  "feather_slider", "feather_spin", "radius_slider",
                         "radius_spin",  "head_points",  "point_rows",    "point_add",
                         "point_del",    "point_up",     "point_dn",      "points_reset",
                         "x_spin",       "y_spin",       "kf_prev",       "kf_mark",
                         "kf_next",      "kf_text",      "taken_label",   "panel"};
  // The timer may have written the lines before the calls above; an
  // unchanged text is not written again.
  ASSERT_GE(log.geometry.size(), 24u);
  // A pass over the widgets writes all 24 lines, so a different remainder would mean that a pass
  // wrote part of them.
  ASSERT_EQ(log.geometry.size() % 24, 0u);
  for (int i = 0; i < 24; i++)
    EXPECT_EQ(log.geometry[i].rfind(std::string("tracer-panel: ") + names[i] + " ", 0), 0u)
        << log.geometry[i];
}

// The geometry timer is made, or not, when the panel opens, while the other writers look at the
// variable at each write.
TEST_F(TracerPanelTest, WithoutTheVariableNothingIsWrittenAndNoTimerMade) {
  testing::internal::CaptureStderr();
  open();
  panel->edit_box->setChecked(true);
  panel->log_geometry();
  EXPECT_EQ(panel->geometry_timer, nullptr);
  // Set later, the writers but the geometry timer follow it.
  setenv("NRV_TEST_TRACER_LOG", "1", 1);
  panel->edit_box->setChecked(false);
  // Unset before the dialog is deleted, so no destroyed line is expected.
  unsetenv("NRV_TEST_TRACER_LOG");
  dialog.reset();
  const Log log = split_log(testing::internal::GetCapturedStderr());
  // Nothing was remembered as written while logging was off, so the first toggle with it on also
  // writes the label and the point list, though neither has changed.
  const std::vector<std::string> expected = {
      "tracer-panel: taken-label: (none)",
      "tracer-panel: edit-toggle=0",
      "tracer-panel: point-list: |sel=-1|show=100|feather=0|radius=1.0|pos=0.0,0.0",
  };
  EXPECT_EQ(log.lines, expected);
  EXPECT_TRUE(log.geometry.empty());
}

}  // namespace
