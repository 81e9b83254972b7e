// perspective's native panel on the off-screen platform, embedded by the
// host's plug-in dialog, in a project with a compositor, keyframes and a
// playhead.
#include "perspective.h"
#include "perspectiveedit.h"
#include "perspectivepanel.h"

#include "mwindow.h"
#include "nativecanvas.h"
#include "nativegrab.h"
#include "nativepanel.h"
#include "pk.h"
#include "qtapplication.h"
#include "testhost.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

// The fixture passes this factory to host.create(), which builds the client under test.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Corners run clockwise from the top left in percent of the picture, printed with two decimals.
// The corner number is printed counting from 1, while config.current_point counts from 0. The
// closing newline makes a match cover the line to its end.
const char kDefaultValues[] =
    "perspective-panel: values: x1=0.00|y1=0.00|x2=100.00|y2=0.00|x3=100.00|y3=100.00|"
    "x4=0.00|y4=100.00|mode=0|forward=1|smoothing=0|current=1\n";

// The search resumes one character after the last hit, so overlapping matches count too: "aa"
// occurs twice in "aaa".
int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// Host and project are declared before the dialog, and TearDown() closes the dialog first, so the
// panel goes while its client and compositor still exist.
class PerspectivePanelTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { QtApplication::start(); }
  // The variables are cleared before the client is created, so values from the calling shell can't
  // switch to the legacy window or add log lines.
  void SetUp() override {
    unsetenv("NRV_PERSPECTIVE_LEGACY_WINDOW");
    unsetenv("NRV_TEST_PERSPECTIVE_LOG");
    client = static_cast<PerspectiveMain*>(host.create(new_plugin));
    track = mwindow.edl->tracks->add_track(1);
    mwindow.attach_plugin(host.get_server(), track, 0, 100);
  }
  // The dialog owns the panel and the test only borrows the pointer. Events are run once so that
  // work queued by show() is done before a test looks at the widgets.
  void open() {
    dialog = std::make_unique<NativePanelDialog>(client);
    panel = static_cast<PerspectivePanel*>(dialog->panel());
    ASSERT_NE(panel, nullptr);
    dialog->show();
    QtApplication::process_events();
  }
  // Destroying the dialog takes the panel with it, so the borrowed pointer is cleared too. The
  // events run afterwards, which lets calls queued for the old panel come up while it is gone. A
  // second close() does no harm, as TearDown() relies on.
  void close() {
    dialog.reset();
    panel = nullptr;
    QtApplication::process_events();
  }
  void TearDown() override {
    close();
    unsetenv("NRV_TEST_PERSPECTIVE_LOG");
    unsetenv("NRV_PERSPECTIVE_LEGACY_WINDOW");
  }
  // Counts the configuration changes sent to the server. The tests use it to tell an edit, which
  // must send one, from a refresh or a selection, which must not.
  int changes() { return host.get_server()->configure_changes; }

  TestHost host;
  PerspectiveMain* client = nullptr;
  MWindow mwindow;
  Track* track = nullptr;
  std::unique_ptr<NativePanelDialog> dialog;
  PerspectivePanel* panel = nullptr;
};

TEST_F(PerspectivePanelTest, TheDefaultValuesLineIsPrintedOnceForEqualRefreshes) {
  setenv("NRV_TEST_PERSPECTIVE_LOG", "1", 1);
  // Capture begins before open() because the panel already logs while it is being created.
  testing::internal::CaptureStderr();
  open();
  panel->refresh();
  panel->refresh();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(occurrences(log, kDefaultValues), 1) << log;
  // Counting the bare prefix as well rules out a second values line with other numbers, which the
  // count of the full line would miss.
  EXPECT_EQ(occurrences(log, "perspective-panel: values: "), 1) << log;
  EXPECT_EQ(occurrences(log, "perspective-panel: created drag=0 grabbed=0\n"), 1) << log;
  EXPECT_EQ(occurrences(log, "perspective-panel: edit-toggle=0\n"), 1) << log;
  EXPECT_EQ(client->panel.data(), panel);
  EXPECT_EQ(panel->parentWidget(), dialog.get());
  EXPECT_EQ(changes(), 0);
}

// The boxes normally span -100 to 200. A stored value beyond that moves only the limit it crosses,
// out to a whole number: 250 gives a maximum of 250, and -100.5 gives a minimum of -101.
TEST_F(PerspectivePanelTest, AValueOutsideTheRangeWidensTheBoxUntilItIsBackInside) {
  setenv("NRV_TEST_PERSPECTIVE_LOG", "1", 1);
  host.set_default_keyframe("<PERSPECTIVE X2=\"250\" Y4=\"-100.5\"></PERSPECTIVE>");
  testing::internal::CaptureStderr();
  open();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("|x2=250.00|"), std::string::npos) << log;
  EXPECT_NE(log.find("|y4=-100.50|"), std::string::npos) << log;
  EXPECT_DOUBLE_EQ(panel->x_spin[1]->value(), 250);
  EXPECT_DOUBLE_EQ(panel->x_spin[1]->minimum(), -100);
  EXPECT_DOUBLE_EQ(panel->x_spin[1]->maximum(), 250);
  EXPECT_DOUBLE_EQ(panel->y_spin[3]->minimum(), -101);
  EXPECT_DOUBLE_EQ(panel->y_spin[3]->maximum(), 200);
  EXPECT_EQ(changes(), 0);

  // Typed back inside: the next refresh narrows the range again; typing
  // beyond the old value is held there.
  panel->x_spin[1]->setValue(150);
  // setValue() emits the box's signal as typing would, so the value is committed and the range
  // narrowed before the call returns.
  EXPECT_FLOAT_EQ(client->config.x2, 150);
  EXPECT_DOUBLE_EQ(panel->x_spin[1]->maximum(), 200);
  EXPECT_EQ(changes(), 1);
  panel->y_spin[3]->setValue(50);
  EXPECT_DOUBLE_EQ(panel->y_spin[3]->minimum(), -100);
  // Editing a coordinate also makes its corner the current one, here index 3.
  EXPECT_EQ(client->config.current_point, 3);
  EXPECT_TRUE(panel->corner_radio[3]->isChecked());
}

TEST_F(PerspectivePanelTest, SheerDisablesTheYBoxesAndCornersTwoAndThree) {
  client->config.current_point = 1;
  open();
  // Emitting activated() stands for a choice by the user. It doesn't move the combo's own index,
  // so the handler has to take the mode from the argument.
  emit panel->mode_combo->activated(1);
  EXPECT_EQ(client->config.mode, 1);
  // Corner index 1 can't be moved in sheer mode, so the selection passes to index 0.
  EXPECT_EQ(client->config.current_point, 0);
  EXPECT_TRUE(panel->corner_radio[0]->isChecked());
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    const bool movable = i == 0 || i == 3;
    EXPECT_FALSE(panel->y_spin[i]->isEnabled());
    EXPECT_EQ(panel->x_spin[i]->isEnabled(), movable);
    EXPECT_EQ(panel->corner_radio[i]->isEnabled(), movable);
  }
  // The mode and the forced move of the selection go out as one change.
  EXPECT_EQ(changes(), 1);
  emit panel->mode_combo->activated(2);
  for (int i = 0; i < 4; i++) EXPECT_TRUE(panel->y_spin[i]->isEnabled());
}

TEST_F(PerspectivePanelTest, ControlsCommitThroughTheEditorAndRefreshesSendNothing) {
  open();
  panel->reverse_radio->click();
  EXPECT_EQ(client->config.forward, 0);
  emit panel->smoothing_combo->activated(3);
  EXPECT_EQ(client->config.smoothing, 3);
  panel->corner_radio[2]->click();  // a selection is no change
  EXPECT_EQ(client->config.current_point, 2);
  // The direction and the smoothing count, the corner selection doesn't.
  EXPECT_EQ(changes(), 2);
  panel->x_spin[0]->setValue(12.5);
  // Written straight into the configuration, so it isn't counted. It gives the reset a mode other
  // than the default to preserve.
  client->config.mode = 1;
  panel->reset_corners_button->click();
  EXPECT_FLOAT_EQ(client->config.x1, 0);
  EXPECT_EQ(client->config.mode, 1);
  EXPECT_EQ(client->config.forward, 0);
  EXPECT_EQ(client->config.smoothing, 3);
  // The typed 12.5 is the third change and the reset the fourth.
  EXPECT_EQ(changes(), 4);

  // Refreshes of every kind write the widgets and send nothing.
  client->refresh_native_panel();
  panel->refresh();
  panel->follow_playhead();
  mwindow.select_point(0.5);
  EXPECT_EQ(changes(), 4);

  // A stored smoothing the menu does not have leaves it without an item.
  client->config.smoothing = 9;
  panel->refresh();
  EXPECT_EQ(panel->smoothing_combo->currentIndex(), -1);
}

TEST_F(PerspectivePanelTest, ARefusedStartUnchecksTheBox) {
  setenv("NRV_TEST_PERSPECTIVE_LOG", "1", 1);
  open();
  mwindow.cwindow_gui->grab_refused = 1;
  // Capture begins after open(), which prints the same edit-toggle=0 line itself; what is found
  // below must come from the click.
  testing::internal::CaptureStderr();
  // The click checks the box first; the refused grab then has to uncheck it and leave editing at
  // 0.
  panel->edit_box->click();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(panel->edit_box->isChecked());
  EXPECT_EQ(client->editing, 0);
  EXPECT_FALSE(panel->grab->is_active());
  EXPECT_NE(log.find("perspective-panel: edit-toggle=0\n"), std::string::npos) << log;
}

TEST_F(PerspectivePanelTest, EditingTakesTheCanvasAndALossNamesTheTaker) {
  setenv("NRV_TEST_PERSPECTIVE_LOG", "1", 1);
  open();
  panel->edit_box->click();
  ASSERT_TRUE(panel->grab->is_active());
  EXPECT_EQ(client->editing, 1);
  EXPECT_EQ(panel->grab->owner_name, "Perspective");
  EXPECT_EQ(panel->grab->hint, panel->hint_label->text().toStdString());

  struct Loss {
    const char* taker;
    const char* label;
  };
  for (const Loss& loss : {Loss{"", "Another window has it"}, Loss{"Tracer", "Tracer has it"}}) {
    SCOPED_TRACE(loss.taker);
    // On the first pass the box is still checked from the click, so this emits nothing. On the
    // second the loss has unchecked it, and this starts the grab anew.
    panel->edit_box->setChecked(true);  // the user checks it again
    ASSERT_TRUE(panel->grab->is_active());
    NativeGrab other(&mwindow);
    other.owner_name = loss.taker;
    testing::internal::CaptureStderr();
    // The panel's grab is told of the loss inside start(), on this thread, so the label and the
    // box are checked below without running events.
    ASSERT_TRUE(other.start());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(panel->taken_label->text().toStdString(), loss.label);
    EXPECT_FALSE(panel->taken_label->isHidden());
    EXPECT_FALSE(panel->edit_box->isChecked());
    EXPECT_EQ(client->editing, 0);
    EXPECT_NE(log.find(std::string("lost the compositor to \"") + loss.taker + "\"\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string("taken-label: ") + loss.label + "\n"), std::string::npos)
        << log;
  }
  // The next switch clears the label.
  panel->edit_box->setChecked(true);
  EXPECT_TRUE(panel->taken_label->isHidden());
  EXPECT_TRUE(panel->taken_label->text().isEmpty());
}

TEST_F(PerspectivePanelTest, ALossFromAnotherThreadIsQueuedAndSkippedOncePanelIsGone) {
  open();
  panel->edit_box->click();
  ASSERT_EQ(client->editing, 1);
  // The thread is joined at once, so nothing runs in parallel; what matters is only that the call
  // comes from outside the GUI thread.
  std::thread([this] { panel->grab->on_lost("Tracer"); }).join();
  EXPECT_EQ(client->editing, 0);             // at once, on the calling thread
  EXPECT_TRUE(panel->edit_box->isChecked());  // the widgets wait for the GUI thread
  QtApplication::process_events();
  EXPECT_FALSE(panel->edit_box->isChecked());
  EXPECT_EQ(panel->taken_label->text(), "Tracer has it");

  // Queued, then the panel goes before the call runs: nothing is reached.
  std::thread([this] { panel->grab->on_lost("Tracer"); }).join();
  // The panel is destroyed with the call still in the queue, and close() then runs the events,
  // which is when a stale call would reach it.
  close();
  QtApplication::process_events();
  EXPECT_EQ(client->panel.data(), nullptr);
}

TEST_F(PerspectivePanelTest, AReopenedPanelRetakesTheCanvasUnlessRefused) {
  setenv("NRV_TEST_PERSPECTIVE_LOG", "1", 1);
  open();
  panel->edit_box->click();
  close();
  // The editing flag lives in the client and outlasts the panel. The next panel reads it to decide
  // whether to take the canvas again.
  EXPECT_EQ(client->editing, 1);
  EXPECT_EQ(mwindow.cwindow_gui->get_grab(), nullptr);  // the old grab let go
  testing::internal::CaptureStderr();
  open();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(panel->grab->is_active());
  EXPECT_TRUE(panel->edit_box->isChecked());
  EXPECT_EQ(panel->grab->hints, 0);  // resumed without a hint
  EXPECT_NE(log.find("perspective-panel: created drag=1 grabbed=1\n"), std::string::npos) << log;

  close();
  // Editing is still 1 at this point, so the new panel tries to resume; the refusal must clear
  // both the flag and the box.
  mwindow.cwindow_gui->grab_refused = 1;
  testing::internal::CaptureStderr();
  open();
  log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(panel->edit_box->isChecked());
  EXPECT_EQ(client->editing, 0);
  EXPECT_NE(log.find("perspective-panel: created drag=0 grabbed=0\n"), std::string::npos) << log;
}

TEST_F(PerspectivePanelTest, TheCompositorSwitchesEditingFromItsSide) {
  open();
  CWindowGUI* gui = mwindow.cwindow_gui;
  // The switch comes from the compositor, yet it must end in the same state as a click on the box:
  // grab, check mark and editing flag agree. Unlike a resumed grab, it shows the hint once.
  gui->user_switch_editing(panel->grab, 1);
  EXPECT_TRUE(panel->grab->is_active());
  EXPECT_TRUE(panel->edit_box->isChecked());
  EXPECT_EQ(client->editing, 1);
  EXPECT_EQ(panel->grab->hints, 1);
  gui->user_switch_editing(panel->grab, 0);
  EXPECT_FALSE(panel->grab->is_active());
  EXPECT_FALSE(panel->edit_box->isChecked());
  EXPECT_EQ(client->editing, 0);
  // Editing is a state of the session, not a keyframe value, so switching it sends no change.
  EXPECT_EQ(changes(), 0);
}

TEST_F(PerspectivePanelTest, CanvasEventsMoveCornersAndTheOverlayIsPainted) {
  setenv("NRV_TEST_PERSPECTIVE_LOG", "1", 1);
  // The 640 x 480 track shown at half size from (20, 10).
  CWindowGUI* gui = mwindow.cwindow_gui;
  // A corner at x, y percent lies at 20 + 0.5 * 640 * x / 100 across and 10 + 0.5 * 480 * y / 100
  // down. Corner 3 at 100, 100 therefore falls on 340, 250.
  gui->zoom = 0.5, gui->x_offset = 20, gui->y_offset = 10;
  gui->canvas_w = 360, gui->canvas_h = 260;
  open();
  panel->edit_box->click();
  ASSERT_TRUE(panel->grab->is_active());

  // Hovering corner 3 (at canvas 340, 250) sets the size-all pointer.
  XEvent hover;
  // Two pixels off the corner each way still counts as a hit. The event returns 0, as hovering
  // doesn't consume it.
  hover.type = XEV_MOTION, hover.x = 338, hover.y = 248;
  EXPECT_EQ(gui->dispatch_event(&hover), 0);
  EXPECT_EQ(panel->edit->hover, 2);
  EXPECT_EQ(panel->grab->cursor_shape, (int)Qt::SizeAllCursor);
  // The middle of the picture is away from the handles, so the pointer shape goes back to -1.
  hover.x = 180, hover.y = 130;
  gui->dispatch_event(&hover);
  EXPECT_EQ(panel->grab->cursor_shape, -1);

  // A drag of corner 3 by (-32, -24) canvas pixels is -10 % each way.
  XEvent press;
  press.type = XEV_BUTTON_PRESS, press.button = 1, press.x = 340, press.y = 250;
  EXPECT_EQ(gui->dispatch_event(&press), 1);
  XEvent move;
  // The button mask in the state is what makes this motion a drag. At zoom 0.5, -32 pixels are -64
  // of 640 and -24 are -48 of 480, hence 90 for both coordinates.
  move.type = XEV_MOTION, move.state = XEV_BUTTON1_MASK, move.x = 308, move.y = 226;
  EXPECT_EQ(gui->dispatch_event(&move), 1);
  EXPECT_FLOAT_EQ(client->config.x3, 90);
  EXPECT_FLOAT_EQ(client->config.y3, 90);
  EXPECT_DOUBLE_EQ(panel->x_spin[2]->value(), 90);
  EXPECT_TRUE(panel->corner_radio[2]->isChecked());
  EXPECT_EQ(changes(), 1);

  testing::internal::CaptureStderr();
  QImage canvas = native_canvas_image(gui);
  // Painting the same state twice must log one line only.
  QImage again = native_canvas_image(gui);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(canvas.width(), 360);
  EXPECT_EQ(occurrences(log, "perspective-overlay: handles=20,10;340,10;308,226;20,250|"
                             "current=3|mode=0|forward=1\n"),
            1)
      << log;
  // The outline is drawn along the top edge, the background elsewhere.
  EXPECT_NE(canvas.pixel(180, 10), QColor(Qt::black).rgb());
  EXPECT_EQ(canvas.pixel(180, 130), QColor(Qt::black).rgb());

  // Once the panel is closing, the canvas is left to the compositor.
  close();
  EXPECT_EQ(gui->dispatch_event(&press), 0);
}

TEST_F(PerspectivePanelTest, FollowingThePlayheadRefreshesOnlyTheKeyframeRowWithoutAChange) {
  host.add_keyframe(0, "<PERSPECTIVE X1=\"10\"></PERSPECTIVE>");
  host.add_keyframe(10, "<PERSPECTIVE X1=\"10\"></PERSPECTIVE>");
  host.add_keyframe(20, "<PERSPECTIVE X1=\"30\"></PERSPECTIVE>");
  mwindow.select_point(0);
  open();
  EXPECT_DOUBLE_EQ(panel->x_spin[0]->value(), 10);
  const QString first = panel->keyframe_row->status->text();
  {
    // With its signals blocked, the box shows 77 while the configuration keeps 10 and no change is
    // sent.
    QSignalBlocker quiet(panel->x_spin[0]);
    panel->x_spin[0]->setValue(77);  // stale: shows whether the boxes were written
  }
  // Position 5 lies between two keyframes with the same X1, so the configuration stays equal and
  // only the row is updated.
  mwindow.select_point(5);
  EXPECT_NE(panel->keyframe_row->status->text(), first);
  EXPECT_DOUBLE_EQ(panel->x_spin[0]->value(), 77);
  // Halfway from 10 to 30 the value is 20. The configuration differs now, so the boxes are written
  // and 77 disappears.
  mwindow.select_point(15);
  EXPECT_DOUBLE_EQ(panel->x_spin[0]->value(), 20);
  EXPECT_EQ(changes(), 0);

  // From another thread the call is queued onto the GUI thread.
  host.get_server()->source_position = 18;
  std::thread([this] { client->update_gui(); }).join();
  EXPECT_DOUBLE_EQ(panel->x_spin[0]->value(), 20);
  QtApplication::process_events();
  EXPECT_NEAR(panel->x_spin[0]->value(), 26, 1e-4);
}

TEST_F(PerspectivePanelTest, TheLegacyVariableEvenEmptyGivesTheWindow) {
  setenv("NRV_PERSPECTIVE_LEGACY_WINDOW", "", 1);
  EXPECT_EQ(client->has_native_panel(), 0);
  // Without a native panel the dialog can still be built, and panel() returns null.
  NativePanelDialog none(client);
  EXPECT_EQ(none.panel(), nullptr);
  PluginClientWindow* window = host.open_window();
  EXPECT_NE(dynamic_cast<PerspectiveWindow*>(window), nullptr);
  host.close_window();
  unsetenv("NRV_PERSPECTIVE_LEGACY_WINDOW");
  // The variable is looked up at the call, so removing it takes effect on the same client.
  EXPECT_EQ(client->has_native_panel(), 1);
}

TEST_F(PerspectivePanelTest, TheMouseMapButtonOpensAndClosesOnePopup) {
  open();
  panel->help_button->click();
  ASSERT_NE(panel->help_popup.data(), nullptr);
  QFrame* first = panel->help_popup.data();
  panel->help_button->click();
  // Events run before the check so that a deferred deletion of the popup can finish and clear the
  // guarded pointer.
  QtApplication::process_events();
  EXPECT_EQ(panel->help_popup.data(), nullptr);
  (void)first;
}

}  // namespace
