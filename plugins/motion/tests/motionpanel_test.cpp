// motion's native panel on the off-screen platform, embedded by the host's
// plug-in dialog, in a project with a compositor, keyframes and a playhead.
#include "motion.h"
#include "motionedit.h"
#include "motionpanel.h"

#include "mwindow.h"
#include "nativecanvas.h"
#include "nativegrab.h"
#include "nativepanel.h"
#include "pk.h"
#include "pluginserver.h"
#include "qtapplication.h"
#include "testhost.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// This is the plug-in's factory, declared here so that it can be passed to TestHost::create() as a
// function. The object it makes is a MotionMain, which the unchecked static_casts in these tests
// rely on.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// The values line of the defaults, field by field from the configuration's
// defaults: stabilise subpixel, bottom master, both directions, 256 and 8
// steps, save to the tracking file; vectors, translation and rotation on;
// block 33 %, range 25 %, offset 100, settling 5, rotation 8 / 0 / 30 / 5;
// centre 50 %, no noise; previous frame, frame 0 (disabled), play every
// frame off.
const char kDefaultValues[] =
    "motion-panel: values: action_type=1|bottom_is_master=1|direction=0|global_positions=256|"
    "rotate_positions=8|tracking_type=1|draw_vectors=1|twopass=0|global=1|rotate=1|"
    "addtrackedframeoffset=0|global_block_w=33/33|global_block_h=33/33|global_range_w=25/25|"
    "global_range_h=25/25|magnitude=100/100|return_speed=5/5|rotation_range=8/8|"
    "rotation_center=0/0|rotate_magnitude=30/30|rotate_return_speed=5/5|"
    "block_x=50.0000/500|block_y=50.0000/500|noise_level=0.0000/0|noise_rotation=0.0000/0|"
    "tracking_object=1|track_frame=0/0|every_frame=0|tracking_file=/tmp/motion\n";

// The search resumes one character after a hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// Where each part starts in text, in order; npos for a missing one.
bool in_order(const std::string& text, const std::vector<std::string>& parts) {
  // The search moves past the end of a match before it looks for the next part, so two parts
  // cannot share characters, and a part that appears only before its predecessor gives false.
  // Other text may stand between the parts.
  size_t from = 0;
  for (const std::string& part : parts) {
    const size_t at = text.find(part, from);
    if (at == std::string::npos) return false;
    from = at + part.size();
  }
  return true;
}

// Holds one effect attached to a track of a project. A test calls open() itself, because several
// of them first set the environment, the default keyframe or a refusing compositor, which the
// panel meets while it is built.
class MotionPanelTest : public testing::Test {
 protected:
  // Runs once for the suite, before the first SetUp(), because the widgets need a running
  // application object.
  static void SetUpTestSuite() { QtApplication::start(); }
  void SetUp() override {
    // Values left in the environment by the caller or by a test that stopped early would change
    // the outcome: the first variable makes has_native_panel() return 0.
    unsetenv("NRV_MOTION_LEGACY_WINDOW");
    unsetenv("NRV_TEST_MOTION_LOG");
    client = static_cast<MotionMain*>(host.create(new_plugin));
    track = mwindow.edl->tracks->add_track(1);
    mwindow.attach_plugin(host.get_server(), track, 0, 100);
  }
  void open() {
    // The dialog builds the panel and keeps it. The panel pointer here is borrowed and is valid
    // until close().
    dialog = std::make_unique<NativePanelDialog>(client);
    panel = static_cast<MotionPanel*>(dialog->panel());
    // A failed assertion in a helper returns from the helper alone; the test that called open()
    // still goes on.
    ASSERT_NE(panel, nullptr);
    dialog->resize(420, 1400);
    // The dialog must really be shown, since isVisible() on a child is false while an ancestor is
    // hidden.
    dialog->show();
    QtApplication::process_events();
  }
  void close() {
    // The dialog goes before the events are processed, so that calls still queued for the panel
    // arrive when it no longer exists. A second close() finds an empty pointer and does no harm,
    // which lets TearDown() call it after a test that closed the panel itself.
    dialog.reset();
    panel = nullptr;
    QtApplication::process_events();
  }
  void TearDown() override {
    close();
    unsetenv("NRV_TEST_MOTION_LOG");
  }
  // Counts the configuration changes that reached the plug-in's server. Tests compare it to prove
  // that an action wrote once, or not at all.
  int changes() { return host.get_server()->configure_changes; }
  // The reference points into the panel's own list, so it must not be kept across close(). An
  // unknown name throws, which fails the test instead of handing back a wrong row.
  trackedit::ComboRow& combo(const char* name) {
    for (trackedit::ComboRow& r : panel->combo_rows)
      if (strcmp(r.name, name) == 0) return r;
    throw std::runtime_error(name);
  }
  trackedit::DoubleRow& double_row(const char* name) {
    for (trackedit::DoubleRow& r : panel->double_rows)
      if (r.name == name) return r;
    throw std::runtime_error(name);
  }
  pk::Group* group(const char* name) {
    for (trackedit::GroupRow& g : panel->groups)
      if (strcmp(g.name, name) == 0) return g.group;
    throw std::runtime_error(name);
  }
  // Chooses the item showing text, as the user does.
  void choose(const char* name, const char* text) {
    QComboBox* box = combo(name).combo;
    const int index = box->findText(text);
    ASSERT_GE(index, 0) << text;
    box->setCurrentIndex(index);
    // QComboBox does not emit activated() for a change made by code, so the signal that marks a
    // user's choice is sent by hand after the index is set.
    emit box->activated(index);
  }
  // Editing on for this instance, remembered past the panel: closed while
  // an undo runs.
  void close_during_undo() {
    // The undo counts as running just while the panel is destroyed. It is over again before the
    // test reopens the panel, so what is restored must have been remembered at the close.
    mwindow.undo->busy = 1;
    close();
    mwindow.undo->busy = 0;
  }

  // Members are destroyed in reverse order, so the dialog goes first, then the project, and the
  // host with its effect last. Moving mwindow above host would destroy the effect while a track
  // still refers to it.
  TestHost host;
  MotionMain* client = nullptr;
  MWindow mwindow;
  Track* track = nullptr;
  std::unique_ptr<NativePanelDialog> dialog;
  MotionPanel* panel = nullptr;
};

TEST_F(MotionPanelTest, TheDefaultValuesAreLoggedOnceAndRefreshesWriteNothing) {
  // Set before open(), because the first log lines are written while the panel is being built.
  setenv("NRV_TEST_MOTION_LOG", "1", 1);
  testing::internal::CaptureStderr();
  open();
  panel->refresh();
  panel->refresh();
  const std::string log = testing::internal::GetCapturedStderr();
  // The two counts work together: one values line in total, and that line is the default one. The
  // two extra refreshes found nothing new to report.
  EXPECT_EQ(occurrences(log, kDefaultValues), 1) << log;
  EXPECT_EQ(occurrences(log, "motion-panel: values: "), 1) << log;
  EXPECT_TRUE(in_order(log, {"motion-panel: created drag=0 grabbed=0\n",
                             "motion-panel: edit-toggle=0\n", "motion-panel: keyframe-row: ",
                             "motion-panel: values: "}))
      << log;
  EXPECT_EQ(client->panel.data(), panel);
  EXPECT_EQ(changes(), 0);
  EXPECT_EQ(client->has_native_panel(), 1);
  // The same client answered 1 a moment ago, so the variable is read at the call and not
  // remembered from the creation of the effect.
  setenv("NRV_MOTION_LEGACY_WINDOW", "", 1);
  EXPECT_EQ(client->has_native_panel(), 0);
  unsetenv("NRV_MOTION_LEGACY_WINDOW");
}

TEST_F(MotionPanelTest, RemembersEditingOnlyAcrossAPanelRebuiltDuringAnUndo) {
  setenv("NRV_TEST_MOTION_LOG", "1", 1);
  open();
  // The click takes the compositor's canvas as well as ticking the box; the grab must be active
  // here or there would be no editing state to remember.
  panel->edit_box->click();
  ASSERT_TRUE(panel->grab->is_active());
  close_during_undo();

  testing::internal::CaptureStderr();
  open();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("motion-panel: created drag=1 grabbed=1\n"), std::string::npos) << log;
  EXPECT_TRUE(panel->edit_box->isChecked());
  EXPECT_EQ(client->edit_active, 1);

  // Rebuilt again, but the compositor refuses now: the state is forgotten.
  close_during_undo();
  // The refusal has to be in place before open(), since a rebuilt panel tries to take the canvas
  // back during its construction.
  mwindow.cwindow_gui->grab_refused = 1;
  testing::internal::CaptureStderr();
  open();
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("motion-panel: created drag=0 grabbed=0\n"), std::string::npos) << log;
  EXPECT_FALSE(panel->edit_box->isChecked());
  EXPECT_EQ(client->edit_active, 0);
  // The compositor would grant the canvas again now. That the next panel still starts with drag=0
  // shows that the refusal erased the remembered state and did not merely postpone it.
  mwindow.cwindow_gui->grab_refused = 0;
  close_during_undo();
  testing::internal::CaptureStderr();
  open();
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("created drag=0 grabbed=0\n"), std::string::npos) << log;

  // A normal close forgets an editing state that was on.
  panel->edit_box->click();
  ASSERT_TRUE(panel->grab->is_active());
  // No undo is running at this close, which is the sole difference from the first rebuild above,
  // where editing came back.
  close();
  testing::internal::CaptureStderr();
  open();
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("created drag=0 grabbed=0\n"), std::string::npos) << log;
  EXPECT_FALSE(panel->grab->is_active());
}

TEST_F(MotionPanelTest, SwitchingOnAndLosingTheCanvasLogInOrder) {
  setenv("NRV_TEST_MOTION_LOG", "1", 1);
  open();
  // Capturing starts after open(), so the lines from the panel's creation, which include an
  // edit-toggle=0 of their own, cannot satisfy the checks.
  testing::internal::CaptureStderr();
  panel->edit_box->click();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(in_order(log, {"motion-panel: taken-label: (none)\n",
                             "motion-panel: edit-toggle=1\n"}))
      << log;
  ASSERT_TRUE(panel->grab->is_active());
  EXPECT_EQ(panel->grab->owner_name, "Motion");
  EXPECT_EQ(panel->grab->hint, panel->hint_label->text().toStdString());

  // A second grab on the same project competes for the one canvas. Starting it takes the canvas
  // from the panel, which must then log the loss, switch editing off and show the note, in that
  // order.
  NativeGrab other(&mwindow);  // no owner name
  testing::internal::CaptureStderr();
  ASSERT_TRUE(other.start());
  log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(in_order(log, {"motion-panel: lost the compositor to \"\"\n",
                             "motion-panel: edit-toggle=0\n",
                             "motion-panel: taken-label: Another window has it\n"}))
      << log;
  EXPECT_FALSE(panel->edit_box->isChecked());
  EXPECT_EQ(client->edit_active, 0);
  // isHidden() asks whether the label itself was hidden, whatever the state of its parents, so the
  // check does not depend on the layout.
  EXPECT_FALSE(panel->taken_label->isHidden());
  // The next switch hides the note again.
  panel->edit_box->click();
  EXPECT_TRUE(panel->taken_label->isHidden());
}

TEST_F(MotionPanelTest, ALossOnAnotherThreadReachesTheWidgetsOnTheGuiThread) {
  open();
  panel->edit_box->click();
  ASSERT_EQ(client->edit_active, 1);
  // The loss is reported from a foreign thread, which may not touch widgets. The join makes the
  // next two checks deterministic: the plain flag is already cleared, while the change to the
  // widgets is still queued.
  std::thread([this] { panel->grab->on_lost("Tracer"); }).join();
  EXPECT_EQ(client->edit_active, 0);          // at once
  EXPECT_TRUE(panel->edit_box->isChecked());  // the widgets wait
  // The queued notice is delivered here, on the thread that owns the widgets.
  QtApplication::process_events();
  EXPECT_FALSE(panel->edit_box->isChecked());
  EXPECT_EQ(panel->taken_label->text(), "Tracer has it");

  // Queued, then the panel goes first: the notice and an update reach nothing.
  std::thread([this] {
    panel->grab->on_lost("Tracer");
    client->update_gui();
  }).join();
  // Both calls are still pending when the panel is deleted. They must be dropped with it; a
  // delivery after this point would use freed widgets.
  close();
  QtApplication::process_events();
  EXPECT_EQ(client->panel.data(), nullptr);
}

TEST_F(MotionPanelTest, ThePlaceholderShowsAValueNoItemCarries) {
  setenv("NRV_TEST_MOTION_LOG", "1", 1);
  // The keyframe is set before open() so that the panel meets these values when it is built: 100
  // is not among the list's choices, and 5000000000 does not fit in an int.
  host.set_default_keyframe("<MOTION GLOBAL_POSITIONS=\"100\" TRACK_FRAME=\"5000000000\" "
                            "TRACKING_OBJECT=\"0\"></MOTION>");
  testing::internal::CaptureStderr();
  open();
  const std::string log = testing::internal::GetCapturedStderr();
  QComboBox* steps = combo("global_positions").combo;
  EXPECT_EQ(steps->currentIndex(), -1);
  EXPECT_EQ(steps->placeholderText(), "100");
  // With no current item the log reports 0 for the list, although the configuration holds 100. The
  // placeholder text is what tells the user the real value.
  EXPECT_NE(log.find("|global_positions=0|"), std::string::npos) << log;
  // The spin box holds an int, so 5000000000 is shown as the largest one, 2147483647.
  EXPECT_EQ(panel->frame_spin->value(), 2147483647);
  // The frame controls are enabled because TRACKING_OBJECT is 0 here; with the default of 1 the
  // frame is disabled.
  EXPECT_TRUE(panel->frame_spin->isEnabled());
  EXPECT_TRUE(panel->frame_button->isEnabled());
  EXPECT_EQ(client->config.global_positions, 100);  // kept until the user picks

  choose("global_positions", "512");
  EXPECT_EQ(client->config.global_positions, 512);
  EXPECT_EQ(changes(), 1);
}

TEST_F(MotionPanelTest, NumberRowsStoreHeldValues) {
  setenv("NRV_TEST_MOTION_LOG", "1", 1);
  open();
  trackedit::DoubleRow& x = double_row("block_x");
  testing::internal::CaptureStderr();
  // The slider counts tenths: 123 stands for 12.3, and the log shows both forms as 12.3000/123.
  // Moving it also sets the number box, yet one values line appears, so the box does not send the
  // value back as a second edit.
  x.slider->setValue(123);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_DOUBLE_EQ(client->config.block_x, 12.3);
  EXPECT_EQ(x.spin->value(), 12.3);
  EXPECT_EQ(occurrences(log, "motion-panel: values: "), 1) << log;
  EXPECT_NE(log.find("|block_x=12.3000/123|"), std::string::npos) << log;
  x.spin->setValue(250);  // as typed: the box holds it to 100
  EXPECT_DOUBLE_EQ(client->config.block_x, 100);
  // The held value 100 moves the slider to 100 * 10 = 1000.
  EXPECT_EQ(x.slider->value(), 1000);
  // One change for the slider and one for the box: the partner widget that follows along does not
  // count.
  EXPECT_EQ(changes(), 2);
}

TEST_F(MotionPanelTest, TheDirectionWritesBothFields) {
  open();
  struct Case {
    const char* text;
    int horizontal, vertical;
  };
  // "Both" is stored as 0 and 0, not as 1 and 1. The order matters: going from vertical to
  // horizontal must clear one field while setting the other, and the last case must clear the
  // field that is still set.
  for (const Case& c : {Case{"Vertical only", 0, 1}, Case{"Horizontal only", 1, 0},
                        Case{"Both", 0, 0}}) {
    SCOPED_TRACE(c.text);
    choose("direction", c.text);
    EXPECT_EQ(client->config.horizontal_only, c.horizontal);
    EXPECT_EQ(client->config.vertical_only, c.vertical);
  }
}

TEST_F(MotionPanelTest, TheTrackingFileNameIsWrittenOnlyWhenItChanged) {
  open();
  emit panel->file_edit->editingFinished();  // Enter, unchanged
  EXPECT_EQ(changes(), 0);

  panel->file_edit->setText("/tmp/renamed");
  // setText() does not emit editingFinished(), so the test sends the signal that Enter or a loss
  // of focus would cause.
  emit panel->file_edit->editingFinished();
  EXPECT_STREQ(client->config.tracking_file, "/tmp/renamed");
  EXPECT_EQ(changes(), 1);

  // A name longer than the field is cut before a character that would not
  // fit whole: 1022 bytes, then a two-byte letter.
  const QString long_name = QString(1022, QLatin1Char('a')) + QString::fromUtf8("\xc3\xa9") + "b";
  panel->file_edit->setText(long_name);
  emit panel->file_edit->editingFinished();
  // The text is 1022 + 2 + 1 = 1025 bytes in UTF-8. The accented letter is dropped whole instead
  // of being split, and the b after it goes too, although one byte would have fitted.
  EXPECT_EQ(strlen(client->config.tracking_file), 1022u);
  EXPECT_EQ(changes(), 2);
}

TEST_F(MotionPanelTest, ButtonsMakeStepsOfTheirOwnAndClearingChangesNoValue) {
  // TRACKING_OBJECT 0 enables the frame button; click() on a disabled button does nothing.
  host.set_default_keyframe("<MOTION TRACKING_OBJECT=\"0\"></MOTION>");
  open();
  // The button copies the position it finds when clicked, so the position is set first.
  host.get_server()->source_position = 42;
  double_row("block_y").spin->setValue(20);
  panel->frame_button->click();
  EXPECT_EQ(client->config.track_frame, 42);
  // The number row and the button follow each other directly but are not merged: one undo step for
  // block_y and one for the frame.
  EXPECT_EQ(mwindow.undo->total_steps(), 2);

  const int before = changes();
  // The settings are compared as saved keyframe text before and after, so one check covers the
  // whole saved configuration.
  KeyFrame was;
  client->save_data(&was);
  panel->clear_button->click();
  KeyFrame now;
  client->save_data(&now);
  EXPECT_EQ(changes(), before);
  EXPECT_STREQ(was.get_data(), now.get_data());
}

TEST_F(MotionPanelTest, ACanvasDragKeepsTheValuesFromRefreshesAndThePlayhead) {
  open();
  panel->edit_box->click();
  CWindowGUI* gui = mwindow.cwindow_gui;
  XEvent e;
  // The press lands on the middle of the 640 x 480 canvas, where the default centre of 50 % puts
  // the block.
  e.type = XEV_BUTTON_PRESS, e.button = 1, e.x = 320, e.y = 240;
  ASSERT_EQ(gui->dispatch_event(&e), 1);
  // A motion event has no button of its own; the held button is carried in the state mask. The
  // pointer moves 384 - 320 = 64 pixels, 64 / 640 = 10 %, so block_x goes from 50 to 60.
  e.type = XEV_MOTION, e.button = 0, e.state = XEV_BUTTON1_MASK, e.x = 384;
  ASSERT_EQ(gui->dispatch_event(&e), 1);
  EXPECT_DOUBLE_EQ(client->config.block_x, 60);
  EXPECT_DOUBLE_EQ(double_row("block_x").spin->value(), 60);

  // The stored keyframe still says 50: neither call reloads it.
  client->refresh_native_panel();
  panel->follow_playhead();
  EXPECT_DOUBLE_EQ(client->config.block_x, 60);
  EXPECT_DOUBLE_EQ(double_row("block_x").spin->value(), 60);
  e.type = XEV_BUTTON_RELEASE, e.button = 1;
  ASSERT_EQ(gui->dispatch_event(&e), 1);
  // The whole drag amounts to one configuration change, counted once the button is up.
  EXPECT_EQ(changes(), 1);
}

TEST_F(MotionPanelTest, ARenamedTrackingFileRefreshesThePanel) {
  open();
  // The name is changed in the configuration directly, without a keyframe or a widget, so
  // follow_playhead() has to notice the difference and update the panel. The tracking type below
  // is changed the same way.
  strcpy(client->config.tracking_file, "/tmp/elsewhere");
  panel->follow_playhead();
  EXPECT_EQ(panel->file_edit->text(), "/tmp/elsewhere");
  client->config.tracking_type = 2;
  panel->follow_playhead();
  EXPECT_EQ(combo("tracking_type").combo->currentData().toInt(), 2);
}

TEST_F(MotionPanelTest, GroupsOpenAsRememberedForTheirOwnInstance) {
  open();
  struct Open {
    const char* name;
    bool expanded;
  };
  const Open fresh[] = {{"tracking", true},     {"search", true}, {"translation", false},
                        {"rotation", false},    {"file", false}};
  for (const Open& g : fresh) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(group(g.name)->head->expanded, g.expanded);
    // The head's state and the visibility of the body are separate facts and must agree.
    EXPECT_EQ(group(g.name)->body->isVisible(), g.expanded);
  }
  // One group is opened and one closed, so that after the rebuild neither result can be mistaken
  // for a default. An ordinary close is enough here; the editing state needs an undo for that.
  group("rotation")->head->on_toggle();
  group("search")->head->on_toggle();
  close();
  open();
  EXPECT_TRUE(group("rotation")->head->expanded);
  EXPECT_FALSE(group("search")->head->expanded);
  close();

  // Another instance of the plug-in keeps its own states.
  TestHost second;
  auto* other = static_cast<MotionMain*>(second.create(new_plugin));
  MWindow second_window;  // goes before the effect it holds
  second_window.attach_plugin(second.get_server(), second_window.edl->tracks->add_track(1), 0, 100);
  NativePanelDialog other_dialog(other);
  auto* other_panel = static_cast<MotionPanel*>(other_dialog.panel());
  ASSERT_NE(other_panel, nullptr);
  // This dialog is not shown, so the test reads the state of the head and not the visibility of
  // the body.
  for (trackedit::GroupRow& g : other_panel->groups) {
    SCOPED_TRACE(g.name);
    const bool open_by_default = !strcmp(g.name, "tracking") || !strcmp(g.name, "search");
    EXPECT_EQ(g.group->head->expanded, open_by_default);
  }
}

TEST_F(MotionPanelTest, TheGeometryReportKeepsItsOrderAndFlags) {
  setenv("NRV_TEST_MOTION_LOG", "1", 1);
  open();
  ASSERT_NE(panel->geometry_timer, nullptr);
  // If it kept running, the timer could write a report of its own into the captured text.
  panel->geometry_timer->stop();  // the reports below are the test's own
  group("rotation")->head->on_toggle();
  QtApplication::process_events();
  // A report is written when it differs from the last one. Clearing the stored one makes the next
  // call write in full.
  panel->last_geometry.clear();
  testing::internal::CaptureStderr();
  panel->log_geometry();
  panel->log_geometry();  // unchanged: nothing
  std::string log = testing::internal::GetCapturedStderr();
  // name -> flag, in report order.
  std::vector<std::pair<std::string, int>> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string prefix, name;
    int x, y, w, h, flag;
    // A line has the form "motion-panel: name x y w h flag". The position and size depend on the
    // fonts and the layout, so they are read past and just the name and flag are kept.
    fields >> prefix >> name >> x >> y >> w >> h >> flag;
    ASSERT_EQ(prefix, "motion-panel:") << line;
    lines.push_back({name, flag});
  }
  std::vector<std::string> expected = {
      "help", "kf_prev", "kf_mark", "kf_next", "kf_text", "edit_box", "taken_label",
      "single_radio", "previous_radio", "same_radio", "frame_spin", "frame_button",
      "every_frame", "file_edit", "generate_button", "clear_button"};
  for (const char* g : {"tracking", "search", "translation", "rotation", "file"})
    expected.push_back(std::string("head_") + g);
  for (const char* g : {"tracking", "search", "translation", "rotation", "file"})
    expected.push_back(std::string("shown_") + g);
  for (const char* c : {"action_type", "bottom_is_master", "direction", "global_positions",
                        "rotate_positions", "tracking_type"})
    expected.push_back(std::string(c) + "_combo");
  for (const char* c : {"draw_vectors", "twopass", "global", "rotate", "addtrackedframeoffset"})
    expected.push_back(std::string(c) + "_check");
  for (const char* r : {"global_block_w", "global_block_h", "global_range_w", "global_range_h",
                        "magnitude", "return_speed", "rotation_range", "rotation_center",
                        "rotate_magnitude", "rotate_return_speed", "block_x", "block_y",
                        "noise_level", "noise_rotation"}) {
    expected.push_back(std::string(r) + "_slider");
    expected.push_back(std::string(r) + "_spin");
  }
  expected.push_back("panel");
  // 16 single widgets, 5 heads, 5 shown lines, 6 lists, 5 check boxes, 14 rows of two and the
  // panel make 66 lines. A second report from the repeated call would double that and fail here.
  ASSERT_EQ(lines.size(), expected.size()) << log;
  auto flag = [&lines](const std::string& name) {
    for (const auto& [n, f] : lines)
      if (n == name) return f;
    // -1 cannot be confused with the real flags 0 and 1, so a missing name fails the comparison.
    return -1;
  };
  for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(lines[i].first, expected[i]);
  EXPECT_EQ(flag("head_rotation"), 1);
  EXPECT_EQ(flag("rotation_range_slider"), 1);
  EXPECT_EQ(flag("head_file"), 0);
  EXPECT_EQ(flag("panel"), 1);

  // Collapsed: its head and its rows report 0.
  group("rotation")->head->on_toggle();
  QtApplication::process_events();
  testing::internal::CaptureStderr();
  // last_geometry is not cleared this time: collapsing the group changed the report, which is
  // reason enough for it to be written.
  panel->log_geometry();
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("motion-panel: head_rotation "), std::string::npos);
  for (const char* name : {"head_rotation", "rotate_check", "rotation_range_slider",
                           "noise_rotation_spin"}) {
    SCOPED_TRACE(name);
    // The space after the name keeps a longer name with the same beginning from matching.
    const size_t at = log.find(std::string("motion-panel: ") + name + " ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_EQ(line.back(), '0') << line;
  }
  // Hidden panel: its line still has the flag 1.
  dialog->hide();
  testing::internal::CaptureStderr();
  panel->log_geometry();
  log = testing::internal::GetCapturedStderr();
  const size_t at = log.find("motion-panel: panel ");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.substr(log.find('\n', at) - 1, 1), "1");
}

TEST_F(MotionPanelTest, TheCursorFollowsTheHoveredHandleWhileTheCanvasIsHeld) {
  open();
  struct Case {
    MotionEdit::Hit hover;
    int shape;
  };
  // The last two numbers of a hit choose the shape: the first of them alone gives a horizontal
  // arrow, the second alone a vertical one, equal signs the falling diagonal and opposite signs
  // the rising one. The entry of zeros expects -1.
  const Case cases[] = {
      {{1, 0, 0, 0}, Qt::SizeAllCursor},    {{2, 0, 1, 0}, Qt::SizeHorCursor},
      {{3, 0, 0, -1}, Qt::SizeVerCursor},   {{2, 0, 1, 1}, Qt::SizeFDiagCursor},
      {{3, 0, -1, 1}, Qt::SizeBDiagCursor}, {{0, 0, 0, 0}, -1},
  };
  // Not held: the compositor's pointer is left alone.
  panel->edit->hover = cases[0].hover;
  panel->edit->hover_changed();
  EXPECT_EQ(panel->grab->cursor_sets, 0);
  panel->edit_box->click();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    panel->edit->hover = c.hover;
    panel->edit->hover_changed();
    EXPECT_EQ(panel->grab->cursor_shape, c.shape);
  }
}

TEST_F(MotionPanelTest, TheCompositorSwitchesEditingAndPaintsTheOverlay) {
  setenv("NRV_TEST_MOTION_LOG", "1", 1);
  open();
  CWindowGUI* gui = mwindow.cwindow_gui;
  // Here the switch starts at the compositor and not at the check box, so the box and the client's
  // flag must follow the grab.
  gui->user_switch_editing(panel->grab, 1);
  EXPECT_TRUE(panel->grab->is_active());
  EXPECT_TRUE(panel->edit_box->isChecked());
  EXPECT_EQ(client->edit_active, 1);
  EXPECT_EQ(panel->grab->hints, 1);

  // The 640 x 480 track at zoom 1: the block (214.5, 161) .. (425.5, 319)
  // inside its area (134.5, 101) .. (505.5, 379), rounded half away.
  testing::internal::CaptureStderr();
  QImage canvas = native_canvas_image(gui);
  native_canvas_image(gui);
  const std::string log = testing::internal::GetCapturedStderr();
  // The block is 33 % of the track, 211 x 158 whole pixels around 320,240, hence 214.5 to 425.5
  // across. The area adds the 25 % range, 160 and 120, and is 371 x 278. The canvas is painted
  // twice but the line is logged once, since nothing changed in between.
  EXPECT_EQ(occurrences(log, "motion-overlay: block=215,161,426,319|area=135,101,506,379|"
                             "hover=0:0:0\n"),
            1)
      << log;
  // This pixel is on the top edge of the block, halfway along, so it shows that the overlay was
  // really painted.
  EXPECT_NE(canvas.pixel(320, 161), QColor(Qt::black).rgb());

  gui->user_switch_editing(panel->grab, 0);
  EXPECT_FALSE(panel->grab->is_active());
  EXPECT_FALSE(panel->edit_box->isChecked());
  EXPECT_EQ(client->edit_active, 0);
  // Switching editing on and off is not a change to the effect and must not write a keyframe.
  EXPECT_EQ(changes(), 0);
}

TEST_F(MotionPanelTest, TheMouseMapButtonOpensAndClosesOnePopup) {
  open();
  panel->help_button->click();
  // A guarded pointer becomes null when the popup is destroyed, so it can tell a deleted popup
  // from one that was merely hidden.
  QPointer<QFrame> first = panel->help_popup;
  ASSERT_TRUE(first);
  panel->help_button->click();
  QtApplication::process_events();
  EXPECT_FALSE(first);  // closed and deleted, no second one
  EXPECT_FALSE(panel->help_popup);
  // A third click opens a popup again, so the button does not stay stuck after closing one.
  panel->help_button->click();
  EXPECT_TRUE(panel->help_popup);
}

}  // namespace
