// spillkey's native panel on the off-screen platform, embedded by the host's
// plug-in dialog, in a project with keyframes, undo and a playhead.
#include "spillkey.h"
#include "spillkeypanel.h"

#include "mwindow.h"
#include "nativecolor.h"
#include "nativepanel.h"
#include "pk.h"
#include "qtapplication.h"
#include "testhost.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

// Drives the panel through its real widgets and checks an edit in four places: the client's
// configuration, the host's count of configuration changes, the project's undo steps and the text
// the widgets show. The fixture creates the client in a test host and attaches it to a track; a
// test then calls open(), which builds the dialog that embeds the panel. State the panel must find
// at its start, such as the playhead or the log switch, is set before open(). Queued Qt work runs
// when process_events() is called, so a test can look at the panel before and after it.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// The sliders field repeats the ten row values in the same order as whole hundredths: a tolerance
// of 15.00 appears as 1500, a maximum brightness of 100.00 as 10000.
const char kDefaults[] =
    "color=#00FF00|show_mask=0|desaturate_only=0|tolerance=15.00|min_brightness=50.00|"
    "max_brightness=100.00|saturation_start=0.00|saturation_line=50.00|in_slope=2.00|"
    "out_slope=2.00|alpha_offset=0.00|spill_saturation=0.00|spill_angle=0.00|"
    "sliders=1500,5000,10000,0,5000,200,200,0,0,0|waiting=0";

// The dialog owns the panel, and the panel member is a plain pointer into it. After dialog.reset()
// that pointer dangles, so a test must then ask client->panel, which turns null.
class SpillKeyPanelTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { QtApplication::start(); }
  void SetUp() override {
    // The environment belongs to the whole process. A switch left set would make
    // has_native_panel() return 0 and leave open() without a panel.
    unsetenv("NRV_SPILLKEY_LEGACY_WINDOW");
    client = static_cast<SpillKey*>(host.create(new_plugin));
    track = mwindow.edl->tracks->add_track(1);
    mwindow.attach_plugin(host.get_server(), track, 0, 100);
  }
  // A failed ASSERT inside a helper returns from the helper alone, so with a null panel the
  // failure is recorded here and the calling test still goes on.
  void open() {
    dialog = std::make_unique<NativePanelDialog>(client);
    panel = static_cast<SpillKeyPanel*>(dialog->panel());
    ASSERT_NE(panel, nullptr);
    dialog->show();
    QtApplication::process_events();
  }
  void TearDown() override {
    // The dialog goes first, while the client, the host and the project it refers to still exist;
    // the events it leaves behind are then run before the next test starts.
    dialog.reset();
    QtApplication::process_events();
    native_color_cancel_pick();
    unsetenv("NRV_TEST_SPILLKEY_LOG");
  }
  // Compares the key as text. An unknown key gives null, which the callers dereference directly,
  // so the key must be one that panel->rows holds.
  pk::FloatRow* row(const char* key) {
    for (auto& r : panel->rows)
      if (std::string(r.key) == key) return r.row;
    return nullptr;
  }
  // Read together with steps(), this tells an edit that joined the open undo step (one more
  // change, same steps) from one that began a new step.
  int changes() { return host.get_server()->configure_changes; }
  int steps() { return mwindow.undo->total_steps(); }
  std::string prefix() { return "spillkey-panel#" + std::to_string(host.get_server()->plugin_id); }

  TestHost host;
  SpillKey* client = nullptr;
  MWindow mwindow;
  Track* track = nullptr;
  std::unique_ptr<NativePanelDialog> dialog;
  SpillKeyPanel* panel = nullptr;
};

TEST_F(SpillKeyPanelTest, FreshPanelShowsTheDefaults) {
  open();
  EXPECT_EQ(panel->color_row->hex_label->text(), "#00FF00");
  EXPECT_FALSE(panel->show_mask_box->isChecked());
  EXPECT_FALSE(panel->desaturate_box->isChecked());
  EXPECT_DOUBLE_EQ(row("tolerance")->spin->value(), 15);
  // Sliders work in hundredths, so 100.00 is 10000 and the lower end of the offset, -100.00, is
  // -10000.
  EXPECT_EQ(row("max_brightness")->slider->value(), 10000);
  EXPECT_EQ(row("alpha_offset")->slider->minimum(), -10000);
  EXPECT_EQ(panel->keyframes->status->text(), "No keyframes");
  EXPECT_GE(panel->minimumWidth(), 360);
  EXPECT_EQ(client->panel.data(), panel);
  // Filling the widgets from the configuration must not come back as edits of the user.
  EXPECT_EQ(changes(), 0);
}

TEST_F(SpillKeyPanelTest, LegacySwitchSelectsTheClassicWindowEvenWhenEmpty) {
  setenv("NRV_SPILLKEY_LEGACY_WINDOW", "", 1);
  // The same client answers 0 here and 1 after unsetenv(), so the switch has to be read at the
  // call and not remembered from creation.
  EXPECT_EQ(client->has_native_panel(), 0);
  NativePanelDialog none(client);
  EXPECT_EQ(none.panel(), nullptr);
  unsetenv("NRV_SPILLKEY_LEGACY_WINDOW");
  EXPECT_EQ(client->has_native_panel(), 1);
}

TEST_F(SpillKeyPanelTest, RowsWriteTheConfigurationIntoOneUndoStep) {
  open();
  // One row is changed by its slider (2500 hundredths, so 25) and the other by its spin box, as
  // either widget must reach the configuration.
  row("tolerance")->slider->setValue(2500);
  row("spill_angle")->spin->setValue(12.5);
  EXPECT_FLOAT_EQ(client->config.tolerance, 25);
  EXPECT_FLOAT_EQ(client->config.spill_angle, 12.5);
  EXPECT_EQ(changes(), 2);
  EXPECT_EQ(steps(), 1);  // row changes join one step
  panel->show_mask_box->click();
  panel->desaturate_box->click();
  EXPECT_TRUE(client->config.show_mask);
  EXPECT_TRUE(client->config.desaturate_only);
  EXPECT_EQ(steps(), 1);

  // A row's reset button resets that value only.
  row("spill_angle")->reset_button->click();
  EXPECT_FLOAT_EQ(client->config.spill_angle, 0);
  EXPECT_FLOAT_EQ(client->config.tolerance, 25);
  EXPECT_DOUBLE_EQ(row("spill_angle")->spin->value(), 0);

  // Reset: the green key and the standard values, as a step of its own.
  client->config.red = 1;
  // Red was set directly in the configuration, so the packed colour 0x00FF00 afterwards shows that
  // Reset covers the colour as well as the rows. The step count goes from 1 to 2 because Reset
  // does not join the step of the row edits.
  panel->reset_button->click();
  EXPECT_FLOAT_EQ(client->config.tolerance, 15);
  EXPECT_FALSE(client->config.show_mask);
  EXPECT_FALSE(client->config.desaturate_only);
  EXPECT_EQ(client->config.get_color(), 0x00FF00);
  EXPECT_FALSE(panel->show_mask_box->isChecked());
  EXPECT_EQ(steps(), 2);
}

TEST_F(SpillKeyPanelTest, StoreSendsNothingAndTheOthersAreStepsOfTheirOwn) {
  open();
  row("tolerance")->spin->setValue(20);
  // Taken after the edit, whose own change and step would otherwise be counted against Store.
  int before_changes = changes(), before_steps = steps();
  panel->store_button->click();
  EXPECT_EQ(changes(), before_changes);
  EXPECT_EQ(steps(), before_steps);
  row("tolerance")->spin->setValue(40);
  before_changes = changes(), before_steps = steps();
  // Store kept 20 and the row was then set to 40, so a 20 in both the configuration and the spin
  // box can only come from the kept values.
  panel->recall_button->click();
  EXPECT_FLOAT_EQ(client->config.tolerance, 20);
  EXPECT_DOUBLE_EQ(row("tolerance")->spin->value(), 20);
  panel->exchange_button->click();
  panel->undo_button->click();
  EXPECT_EQ(changes(), before_changes + 3);
  EXPECT_EQ(steps(), before_steps + 3);
}

TEST_F(SpillKeyPanelTest, NegativeHalfOffsetShowsTheSliderAtMinusFifty) {
  // The slider position is -0.5 times 100. A value between -1 and 0 has a whole part of zero, so a
  // conversion that takes the sign from the whole part would lose the minus.
  host.set_default_keyframe("<COLORKEY_AVID ALPHA_OFFSET=\"-0.5\"></COLORKEY_AVID>");
  open();
  EXPECT_EQ(row("alpha_offset")->slider->value(), -50);
  EXPECT_DOUBLE_EQ(row("alpha_offset")->spin->value(), -0.5);
}

TEST_F(SpillKeyPanelTest, ColourDialogDragIsOneStepAndAPickStartsOne) {
  open();
  panel->color_row->open_picker();
  NativeColorPicker* picker = panel->color_row->picker;
  ASSERT_NE(picker, nullptr);
  // Three colours from one open picker stand for a drag: three changes reach the host, but they
  // share one undo step.
  picker->user_set_color(0, 0, 0.5, 1);
  picker->user_set_color(0, 0, 0.6, 1);
  picker->user_set_color(0, 0, 0.7, 1);
  EXPECT_FLOAT_EQ(client->config.blue, 0.7f);
  // 0.7 times 255 is 178.5, cut down to 178, which is B2 in hexadecimal.
  EXPECT_EQ(panel->color_row->hex_label->text(), "#0000B2");
  EXPECT_EQ(changes(), 3);
  EXPECT_EQ(steps(), 1);
  panel->color_row->pick_button->click();
  ASSERT_TRUE(native_color_pick_at(1, 0, 0));
  EXPECT_EQ(client->config.get_color(), 0xFF0000);
  EXPECT_EQ(steps(), 2);
  EXPECT_FALSE(panel->color_row->waiting);
}

TEST_F(SpillKeyPanelTest, PlayheadMoveRefreshesTheRowsOnlyWhenTheValuesChange) {
  host.add_keyframe(10, "<COLORKEY_AVID TOLERANCE=\"10\"></COLORKEY_AVID>");
  host.add_keyframe(20, "<COLORKEY_AVID TOLERANCE=\"10\"></COLORKEY_AVID>");
  host.add_keyframe(30, "<COLORKEY_AVID TOLERANCE=\"40\"></COLORKEY_AVID>");
  mwindow.select_point(10);
  open();
  EXPECT_EQ(panel->keyframes->status->text(), "Keyframe 1 of 3");
  // A stale value in a spin box shows whether the rows were refreshed.
  auto stale = [&] {
    // Without the blocker, setValue(77) would count as an edit, reach the configuration and spoil
    // the final check that no change was sent.
    QSignalBlocker quiet(row("tolerance")->spin);
    row("tolerance")->spin->setValue(77);
  };
  stale();
  // Halfway between two keyframes of tolerance 10 the result is still 10, so the rows are not
  // rewritten and the stale 77 survives.
  mwindow.select_point(15);  // same values: only the keyframe row follows
  EXPECT_EQ(panel->keyframes->status->text(), "Between keyframes 1 and 2");
  EXPECT_DOUBLE_EQ(row("tolerance")->spin->value(), 77);
  // Halfway between 10 and 40 the tolerance is 25, which differs from the last loaded value, so
  // the stale 77 is replaced.
  mwindow.select_point(25);  // another value: the whole panel follows
  EXPECT_DOUBLE_EQ(row("tolerance")->spin->value(), 25);
  EXPECT_EQ(changes(), 0);
}

TEST_F(SpillKeyPanelTest, MarkButtonAddsAKeyframeAsOneUndoStep) {
  mwindow.select_point(42);
  open();
  row("tolerance")->spin->setValue(33);
  // The spin box edit has already made a step, so the count is taken here to measure the mark
  // button alone.
  int before = steps();
  panel->keyframes->mark_button->click();
  EXPECT_EQ(steps(), before + 1);
  EXPECT_STREQ(mwindow.undo->last_description(), "keyframe");
  ASSERT_NE(host.get_server()->keyframe_at(42), nullptr);
  // Going back to the defaults first, with tolerance 15, means that the 33 checked below can only
  // have been read from the keyframe at 42.
  client->config = ColorKeyConfig();
  client->read_data(host.get_server()->keyframe_at(42));
  EXPECT_FLOAT_EQ(client->config.tolerance, 33);
  EXPECT_EQ(panel->keyframes->status->text(), "Keyframe 1 of 1");
}

TEST_F(SpillKeyPanelTest, ClosingPanelWritesNothing) {
  open();
  // Qt sends this event to a widget before its parent changes. The panel takes it as the start of
  // closing, and from then on its edits must go nowhere.
  QEvent about_to_change(QEvent::ParentAboutToChange);
  QCoreApplication::sendEvent(panel, &about_to_change);
  EXPECT_EQ(panel->closing, 1);
  row("tolerance")->spin->setValue(60);
  panel->reset_button->click();
  panel->color_row->open_picker();
  panel->color_row->picker->user_set_color(1, 1, 1, 1);
  panel->commit(true);
  panel->help_button->click();
  EXPECT_TRUE(panel->help_popup.isNull());
  EXPECT_FLOAT_EQ(client->config.tolerance, 15);
  EXPECT_EQ(changes(), 0);
  // The keyframe now says 80, so a follow_playhead() that still loaded the configuration would
  // move the tolerance away from 15.
  host.set_default_keyframe("<COLORKEY_AVID TOLERANCE=\"80\"></COLORKEY_AVID>");
  panel->follow_playhead();
  EXPECT_FLOAT_EQ(client->config.tolerance, 15);
}

TEST_F(SpillKeyPanelTest, UpdateGuiFromAnotherThreadIsQueuedAndSafeAfterClose) {
  open();
  host.set_default_keyframe("<COLORKEY_AVID TOLERANCE=\"35\"></COLORKEY_AVID>");
  // join() returns when the call itself is over, yet the row still shows 15: widgets belong to the
  // GUI thread, so the refresh waits in its queue until process_events().
  std::thread([&] { client->update_gui(); }).join();
  EXPECT_DOUBLE_EQ(row("tolerance")->spin->value(), 15);  // not on this thread
  QtApplication::process_events();
  EXPECT_DOUBLE_EQ(row("tolerance")->spin->value(), 35);

  // Queued while the panel lives, run after it is gone; and called after.
  std::thread([&] { client->update_gui(); }).join();
  dialog.reset();
  EXPECT_TRUE(client->panel.isNull());
  QtApplication::process_events();
  std::thread([&] { client->update_gui(); }).join();
  QtApplication::process_events();
  client->update_gui();
  client->refresh_native_panel();
}

TEST_F(SpillKeyPanelTest, HelpButtonTogglesThePopUp) {
  open();
  panel->help_button->click();
  // A QPointer turns null when its object is deleted, so the last checks tell a deleted pop-up
  // from one that is merely hidden.
  QPointer<QFrame> popup = panel->help_popup;
  ASSERT_FALSE(popup.isNull());
  EXPECT_TRUE(popup->isVisible());
  auto* text = popup->findChild<QLabel*>();
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->text().startsWith("<table cellspacing=4>"));
  panel->help_button->click();
  QtApplication::process_events();
  EXPECT_TRUE(popup.isNull());
  EXPECT_TRUE(panel->help_popup.isNull());
}

TEST_F(SpillKeyPanelTest, DestroyingThePanelDuringAPickCancelsIt) {
  open();
  panel->color_row->pick_button->click();
  ASSERT_TRUE(native_color_pick_running());
  // No colour was chosen, so the pick can end here only through the destruction of the panel.
  dialog.reset();
  EXPECT_FALSE(native_color_pick_running());
}

TEST_F(SpillKeyPanelTest, TestLogValuesAndGeometry) {
  // Set before open(), because the first log lines are written while the panel is being built.
  setenv("NRV_TEST_SPILLKEY_LOG", "1", 1);
  testing::internal::CaptureStderr();
  open();
  panel->refresh();  // unchanged: no second value line
  panel->log_geometry();
  panel->log_geometry();  // unchanged: nothing
  std::string log = testing::internal::GetCapturedStderr();
  const std::string p = prefix();

  QStringList lines = QString::fromStdString(log).split('\n', Qt::SkipEmptyParts);
  QStringList values, geometry;
  for (const QString& line : lines) {
    if (!line.startsWith(QString::fromStdString(p + ": "))) continue;  // Qt's own messages
    if (line.contains(": values: ")) values << line;
    else if (!line.contains("keyframe-row") && !line.endsWith(": created")) geometry << line;
  }
  // The first refresh writes the keyframe row's and the values' lines, then
  // the panel says it was created.
  EXPECT_TRUE(log.rfind(p + ": keyframe-row: No keyframes|mark=off|prev=0|next=0\n" + p +
                            ": values: " + kDefaults + "\n" + p + ": created\n",
                        0) == 0)
      << log;
  ASSERT_EQ(values.size(), 1) << log;
  EXPECT_EQ(values[0].toStdString(), p + ": values: " + kDefaults);

  // Nine single controls come first, then ten rows of slider, spin box and clear button, then six
  // more lines. The rows therefore take the indexes 9 to 38.
  ASSERT_EQ(geometry.size(), 9 + 30 + 6) << log;
  // A line holds a name, x, y, width, height and a visible flag. Only the position may be
  // negative, and the prefix is escaped so that its punctuation matches literally.
  const QRegularExpression format("^" + QRegularExpression::escape(QString::fromStdString(p)) +
                                  ": (\\w+) (-?\\d+) (-?\\d+) (\\d+) (\\d+) ([01])$");
  QStringList names;
  for (const QString& line : geometry) {
    auto m = format.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    names << m.captured(1);
  }
  EXPECT_EQ(names.mid(0, 9).join(' '),
            "help swatch pipette show_mask desaturate_only store recall exchange undo");
  EXPECT_EQ(names[9], "tolerance_slider");
  EXPECT_EQ(names[10], "tolerance_spin");
  EXPECT_EQ(names[11], "tolerance_clear");
  EXPECT_EQ(names[38], "spill_angle_clear");
  EXPECT_EQ(names.mid(39).join(' '), "reset kf_prev kf_mark kf_next kf_text panel");
  // The panel's own line: its screen position and size, visible.
  const QPoint at = panel->mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(geometry.last().toStdString(),
            QString("%1: panel %2 %3 %4 %5 1")
                .arg(QString::fromStdString(p))
                .arg(at.x())
                .arg(at.y())
                .arg(panel->width())
                .arg(panel->height())
                .toStdString());

  // A change writes one new value line; closing writes the last line.
  testing::internal::CaptureStderr();
  // The dialog is destroyed while the capture still runs; otherwise its last line would miss the
  // string that is searched below.
  row("tolerance")->spin->setValue(20);
  dialog.reset();
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("|tolerance=20.00|"), std::string::npos) << log;
  EXPECT_NE(log.find(p + ": destroyed\n"), std::string::npos) << log;
}

}  // namespace
