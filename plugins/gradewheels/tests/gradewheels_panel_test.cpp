// The grade wheels panel on the off-screen platform, embedded by the host's
// plug-in dialog in a project with keyframes, undo and a playhead: the
// wheel and slider drags and their undo steps, copy to all, the panel
// memory, bounded hue numbers, the width fitting, the playhead routing,
// the panel's life beside its client and the test log.
#include "gradewheels.h"
#include "gradewheelspanel.h"

#include "mwindow.h"
#include "nativepanel.h"
#include "pk.h"
#include "qtapplication.h"
#include "testhost.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The plug-in's entry point is declared by hand, because the tests pass it to the host as the
// factory of the client.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Delivers a mouse event directly and synchronously, so its effects are complete on return and the
// event may live on the stack. Qt separates the button that caused the event from the buttons held
// after it, which is why a move has no button of its own and a release holds none.
void send(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button,
          Qt::MouseButtons held) {
  QMouseEvent event(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}
void press(QWidget* w, QPointF at) { send(w, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
void move_to(QWidget* w, QPointF at) { send(w, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
void release(QWidget* w, QPointF at) {
  send(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

// Turns a recorded undo call into a word, so that a whole sequence can be compared and printed as
// a list. Anything that is neither BEFORE nor AFTER counts as a reset.
std::string kind(const UndoCall& c) {
  switch (c.kind) {
    case UndoCall::BEFORE: return "before";
    case UndoCall::AFTER: return "after";
    default: return "reset";
  }
}

std::vector<std::string> kinds(const std::vector<UndoCall>& calls) {
  std::vector<std::string> out;
  for (const UndoCall& c : calls) out.push_back(kind(c));
  return out;
}

// Splits at newlines without adding an empty entry for a final one: "a\nb\n" gives two lines.
// Tests that count log lines depend on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> matching(const std::vector<std::string>& lines, const std::string& part) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) out.push_back(l);
  return out;
}

// The last field of a geometry line: 1 when some of the control shows.
int shown(const std::string& line) { return line.empty() ? -1 : line.back() - '0'; }

}  // namespace

// Gives each test a client attached to a track of a small project. The dialog and its panel are
// made only by open(), so a test can set the environment or add keyframes first.
class GradewheelsPanelTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { QtApplication::start(); }
  void SetUp() override {
    // Variables left in the surrounding environment would change the kind of window or add log
    // lines, so both are cleared before the client exists.
    unsetenv("NRV_GRADEWHEELS_LEGACY_WINDOW");
    unsetenv("NRV_TEST_GRADEWHEELS_LOG");
    client = static_cast<GradewheelsMain*>(host.create(new_plugin));
    track = mwindow.edl->tracks->add_track(1);
    // The plug-in covers 0 to 100, which includes the playhead position 50 used by the keyframe
    // tests.
    mwindow.attach_plugin(host.get_server(), track, 0, 100);
  }
  // Events are processed after show() so that layout and resize handling are finished before a
  // test computes widget positions. The height of 1400 leaves room for the stacked sections.
  void open(int width = 420) {
    dialog = std::make_unique<NativePanelDialog>(client);
    panel = static_cast<GradewheelsPanel*>(dialog->panel());
    ASSERT_NE(panel, nullptr);
    dialog->resize(width, 1400);
    dialog->show();
    QtApplication::process_events();
  }
  // The raw panel pointer is cleared along with the dialog that owned the panel. The event run
  // afterwards handles what is still queued, which some tests rely on.
  void close() {
    dialog.reset();
    panel = nullptr;
    QtApplication::process_events();
  }
  // The panel is closed while the host and the project still exist, rather than being left to the
  // order of member destruction.
  void TearDown() override {
    close();
    unsetenv("NRV_TEST_GRADEWHEELS_LOG");
  }
  PluginServer* server() { return host.get_server(); }
  std::vector<UndoCall>& calls() { return mwindow.undo->calls; }
  std::string prefix() { return "gradewheels-panel#" + std::to_string(server()->plugin_id); }
  GradewheelsWheel* wheel(int i) { return panel->sections[i].wheel; }
  // The point of wheel i that stands for the disc position (x, y).
  QPointF spot(int i, double x, double y) {
    // Scales by travel() and not by the radius, since the handle reaches position 1 at that
    // distance. With a diameter of 300 the travel is 138, so x = 0.5 lies 69 pixels right of the
    // centre.
    GradewheelsWheel* w = wheel(i);
    return QPointF(w->width() / 2.0 + w->travel() * x, w->height() / 2.0 + w->travel() * y);
  }
  GradewheelsConfig& config() { return client->config; }

  TestHost host;
  GradewheelsMain* client = nullptr;
  MWindow mwindow;
  Track* track = nullptr;
  std::unique_ptr<NativePanelDialog> dialog;
  GradewheelsPanel* panel = nullptr;
};

// -- hooks -----------------------------------------------------------------------------------

TEST_F(GradewheelsPanelTest, LegacySwitchEvenWhenEmptyGivesNoPanel) {
  // The same client answers 1 and then 0, so the switch is consulted at each call and not fixed
  // when the client is made.
  EXPECT_EQ(client->has_native_panel(), 1);
  setenv("NRV_GRADEWHEELS_LEGACY_WINDOW", "", 1);
  EXPECT_EQ(client->has_native_panel(), 0);
  NativePanelDialog none(client);
  EXPECT_EQ(none.panel(), nullptr);
  unsetenv("NRV_GRADEWHEELS_LEGACY_WINDOW");
  open();
  // Opening must not count as an edit: filling the widgets sends no configuration change and
  // records no undo call.
  EXPECT_EQ(client->panel.data(), panel);
  EXPECT_EQ(panel->log_timer, nullptr);
  EXPECT_EQ(server()->configure_changes, 0);
  EXPECT_TRUE(calls().empty());
}

// -- drags -------------------------------------------------------------------------------------

TEST_F(GradewheelsPanelTest, AWheelDragIsOneUndoStepOfKeyframes) {
  open();
  // Taken after opening, so that only the syncs caused by the drag are counted.
  const int syncs = server()->sync_parameters_calls;
  GradewheelsWheel* w = wheel(1);
  press(w, spot(1, 0, 0));  // on the handle: it stays
  EXPECT_EQ(panel->dragging, 1);
  move_to(w, spot(1, 0.2, 0));
  move_to(w, spot(1, 0.4, 0));
  move_to(w, spot(1, 0.4, -0.3));
  release(w, spot(1, 0.4, -0.3));
  // One reset opens the drag and one closes it, and each of the three moves adds a before and
  // after pair. With no reset between the pairs, the undo list merges them into the single step
  // checked below.
  const std::vector<std::string> expected = {"reset", "before", "after", "before", "after",
                                             "before", "after", "reset"};
  EXPECT_EQ(kinds(calls()), expected);
  for (const UndoCall& c : calls()) {
    if (c.kind == UndoCall::BEFORE) {
      EXPECT_EQ(c.description, "tweek");
      // Merging depends on the creator, so each pair must name the same client.
      EXPECT_EQ(c.creator, (void*)client);
      EXPECT_EQ(c.flags, INT64_MAX);
    } else if (c.kind == UndoCall::AFTER) {
      EXPECT_EQ(c.load_flags, 2);
      EXPECT_EQ(c.changes_made, 1);
    }
  }
  // Three moves apply three keyframes and sync three times. Configuration changes stay at zero
  // because a drag commits by its own path; taking both paths would record the edit twice.
  EXPECT_EQ(server()->applied_keyframes, 3);
  EXPECT_EQ(server()->sync_parameters_calls - syncs, 3);
  EXPECT_EQ(server()->configure_changes, 0);
  EXPECT_EQ(mwindow.undo->total_steps(), 1);
  EXPECT_NEAR(config().hue_x[1], 0.4, 1e-6);
  EXPECT_NEAR(config().hue_y[1], -0.3, 1e-6);
  EXPECT_EQ(config().hue_x[0], 0);  // no copy without the flag
  // The keyframe holds the last position.
  GradewheelsMain reader(server());
  // A second client reads the keyframe, which proves that the position was written out and not
  // merely held in the first client's config.
  reader.read_data(server()->get_default_keyframe());
  EXPECT_NEAR(reader.config.hue_x[1], 0.4, 1e-6);
  // The config stores floats and is compared within 1e-6; the box rounds to its own decimals and
  // so meets 0.4 far more closely.
  EXPECT_NEAR(panel->sections[1].x_spin->value(), 0.4, 1e-9);

  // A press on the handle and a release without a move write nothing and
  // call nothing at the end.
  calls().clear();
  // The handle now stands at (0.4, -0.3), so this press lands on it and causes no jump. Without a
  // change there must be no undo call at all, not even the closing reset.
  press(w, spot(1, 0.4, -0.3));
  release(w, spot(1, 0.4, -0.3));
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(server()->applied_keyframes, 3);
  EXPECT_EQ(panel->dragging, 0);
}

TEST_F(GradewheelsPanelTest, AJumpPressCommitsOnceInsideTheDrag) {
  open();
  GradewheelsWheel* w = wheel(0);
  press(w, spot(0, 0, -0.6));  // far from the handle at the centre
  // The handle jumps to the pressed point, and that edit is committed at once, after the opening
  // reset. The release then adds just the closing reset, so the jump remains one step.
  EXPECT_EQ(kinds(calls()), (std::vector<std::string>{"reset", "before", "after"}));
  EXPECT_EQ(server()->applied_keyframes, 1);
  EXPECT_NEAR(config().hue_y[0], -0.6, 1e-6);
  release(w, spot(0, 0, -0.6));
  EXPECT_EQ(kinds(calls()), (std::vector<std::string>{"reset", "before", "after", "reset"}));
  EXPECT_EQ(server()->configure_changes, 0);
}

TEST_F(GradewheelsPanelTest, ASliderDragIsOneUndoStep) {
  open();
  QSlider* slider = panel->sections[2].saturation_row->slider;
  // The pressed and released signals are emitted by hand, since setValue() alone does not look
  // like a drag. The slider counts in hundredths: -55 stands for -0.55, and the two settings give
  // two before and after pairs.
  Q_EMIT slider->sliderPressed();
  slider->setValue(-30);
  slider->setValue(-55);
  Q_EMIT slider->sliderReleased();
  EXPECT_EQ(kinds(calls()),
            (std::vector<std::string>{"reset", "before", "after", "before", "after", "reset"}));
  EXPECT_FLOAT_EQ(config().saturation[2], -0.55f);
  EXPECT_NEAR(panel->sections[2].saturation_row->spin->value(), -0.55, 1e-9);
  EXPECT_EQ(server()->configure_changes, 0);
}

// -- buttons, numbers, copy to all ----------------------------------------------------------------

TEST_F(GradewheelsPanelTest, ButtonsAreStepsOfTheirOwnNumbersAreNot) {
  open();
  // The host turns each configuration change into an undo step of the
  // client; edits of one creator in a row merge into one step unless a
  // reset_creators comes first.
  struct Case {
    const char* what;
    std::function<void()> act;
    int steps;  // undo steps after it
  };
  GradewheelsPanel::Section& s = panel->sections[1];
  // The step counts are running totals, so the order of the rows matters. Typing merges with the
  // edit before it, while a button resets the creators first and opens a new step: x and value
  // share step 1, the centre button makes step 2.
  const Case cases[] = {
      {"x typed", [&] { s.x_spin->setValue(0.25); }, 1},
      {"value typed", [&] { s.value_row->spin->setValue(0.5); }, 1},  // merges
      {"centre", [&] { s.centre_button->click(); }, 2},
      {"value reset", [&] { s.value_row->reset_button->click(); }, 3},
      {"y typed", [&] { s.y_spin->setValue(-0.5); }, 3},  // merges with the reset
      {"section reset", [&] { s.reset_button->click(); }, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls().clear();
    const int changes = server()->configure_changes;
    c.act();
    // One act makes exactly one configuration change, even when it alters several numbers. More
    // would mean that refreshing the widgets is mistaken for further edits.
    EXPECT_EQ(server()->configure_changes, changes + 1);
    EXPECT_EQ(mwindow.undo->total_steps(), c.steps);
  }
  EXPECT_EQ(config().hue_x[1], 0);
  EXPECT_EQ(config().hue_y[1], 0);
  EXPECT_EQ(config().value[1], 0);
  // Edits outside a drag go through configuration changes and apply no keyframe directly.
  EXPECT_EQ(server()->applied_keyframes, 0);
}

TEST_F(GradewheelsPanelTest, AHueTypedPastTheCircleShowsBounded) {
  open();
  GradewheelsPanel::Section& s = panel->sections[0];
  s.x_spin->setValue(0.9);
  s.y_spin->setValue(0.9);
  // (0.9, 0.9) lies 1.27 from the centre: back along its radius.
  const double k = std::sqrt(0.5);
  // Both coordinates are divided by the distance: 0.9 / 1.273 = 0.707. The x typed first stayed at
  // 0.9, because (0.9, 0) is still inside the circle.
  EXPECT_NEAR(config().hue_x[0], k, 1e-6);
  EXPECT_NEAR(config().hue_y[0], k, 1e-6);
  // The boxes show three decimals, while the config and the wheel keep the unrounded position.
  // Refreshing the boxes must not write the rounded number back.
  EXPECT_NEAR(s.x_spin->value(), 0.707, 1e-9);
  EXPECT_NEAR(s.y_spin->value(), 0.707, 1e-9);
  EXPECT_NEAR(wheel(0)->position_x, k, 1e-6);
}

TEST_F(GradewheelsPanelTest, CopyToAllFollowsOnlyTheTickedSection) {
  open();
  config().hue_x[1] = 0.1f;
  config().value[1] = 0.3f;
  config().saturation[0] = -0.2f;
  // The config was changed behind the panel's back, so the widgets are brought level before the
  // test acts on them.
  panel->refresh_view();
  calls().clear();
  panel->sections[1].copy_check->setChecked(true);  // copies at once, a step of its own
  ASSERT_FALSE(calls().empty());
  EXPECT_EQ(kind(calls()[0]), "reset");
  // The whole section is copied: the shadows' saturation of -0.2 gives way to the 0 of the
  // midtones.
  for (int i = 0; i < 3; i++) {
    EXPECT_FLOAT_EQ(config().hue_x[i], 0.1f) << i;
    EXPECT_FLOAT_EQ(config().value[i], 0.3f) << i;
    EXPECT_FLOAT_EQ(config().saturation[i], 0) << i;
  }
  EXPECT_EQ(client->copy_to_all_flag[1], 1);
  // The midtones wheel moves all three.
  press(wheel(1), spot(1, 0.1, 0));
  // The press before this was on the handle at (0.1, 0), so the change comes from this move alone.
  move_to(wheel(1), spot(1, 0.1, 0.5));
  release(wheel(1), spot(1, 0.1, 0.5));
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(config().hue_y[i], 0.5, 1e-6) << i;
    EXPECT_NEAR(wheel(i)->position_y, 0.5, 1e-6) << i;
  }
  // The shadows wheel afterwards moves only itself.
  press(wheel(0), spot(0, 0.1, 0.5));
  move_to(wheel(0), spot(0, -0.4, 0.5));
  release(wheel(0), spot(0, -0.4, 0.5));
  EXPECT_NEAR(config().hue_x[0], -0.4, 1e-6);
  EXPECT_NEAR(config().hue_x[1], 0.1, 1e-6);
  EXPECT_NEAR(config().hue_x[2], 0.1, 1e-6);
  // Unticking copies nothing.
  config().value[2] = 0.9f;
  // Ticking the highlights spreads 0.9 to all sections. The midtones are then set to -0.5 by hand,
  // so a copy made on unticking would show up as -0.5 in the shadows.
  panel->sections[2].copy_check->setChecked(true);
  panel->sections[2].copy_check->setChecked(false);
  config().value[1] = -0.5f;
  panel->refresh_view();
  panel->sections[1].copy_check->setChecked(false);
  EXPECT_FLOAT_EQ(config().value[1], -0.5f);
  EXPECT_FLOAT_EQ(config().value[0], 0.9f);
  EXPECT_EQ(client->copy_to_all_flag[1], 0);
}

TEST_F(GradewheelsPanelTest, WhiteBalanceTurnsThePickedColourGrey) {
  open();
  // A reddish colour: red exceeds the other two channels, which are equal, so the correction has
  // to point straight away from red.
  host.set_picked_color(0.8f, 0.5f, 0.5f);
  const int changes = server()->configure_changes;
  calls().clear();
  panel->sections[2].balance_button->click();
  EXPECT_EQ(server()->configure_changes, changes + 1);
  ASSERT_FALSE(calls().empty());
  EXPECT_EQ(kind(calls()[0]), "reset");
  // Away from red (the top), and the colour through that position is grey.
  EXPECT_GT(config().hue_y[2], 0.05f);
  float r, g, b;
  // Runs the picked colour through the new hue position and checks the effect itself: the largest
  // and smallest channel end less than 0.02 apart.
  client->process_pixel(&r, &g, &b, 0.8f, 0.5f, 0.5f, config().hue_x[2], config().hue_y[2]);
  EXPECT_LT(std::max({r, g, b}) - std::min({r, g, b}), 0.02f);
  EXPECT_NEAR(panel->sections[2].y_spin->value(), config().hue_y[2], 1e-6);
  EXPECT_EQ(config().hue_y[0], 0);
}

// -- memory ------------------------------------------------------------------------------------

TEST_F(GradewheelsPanelTest, ReopeningKeepsClosedGroupsAndCopyFlags) {
  open();
  GradewheelsPanel::Section& highlights = panel->sections[2];
  press(highlights.group->head, {30, 10});
  // isVisibleTo() asks whether the body would show inside the panel, so the answer does not depend
  // on the window being on the screen.
  EXPECT_FALSE(highlights.group->body->isVisibleTo(panel));
  panel->sections[0].copy_check->setChecked(true);
  close();
  // Both flags are set to the opposite of what the closed panel left, so the values found after
  // reopening can only come from the panel's record.
  client->copy_to_all_flag[0] = 0;  // the panel's record wins
  client->copy_to_all_flag[2] = 1;
  open();
  EXPECT_FALSE(panel->sections[2].group->head->expanded);
  EXPECT_FALSE(panel->sections[2].group->body->isVisibleTo(panel));
  EXPECT_TRUE(panel->sections[1].group->body->isVisibleTo(panel));
  EXPECT_EQ(client->copy_to_all_flag[0], 1);
  EXPECT_EQ(client->copy_to_all_flag[2], 0);
  EXPECT_TRUE(panel->sections[0].copy_check->isChecked());
  EXPECT_FALSE(panel->sections[2].copy_check->isChecked());
  // Another instance has a record of its own.
  TestHost other_host;
  auto* other = static_cast<GradewheelsMain*>(other_host.create(new_plugin));
  // Panel records are found by plug-in identifier, so the other instance needs a different one
  // before its panel is built. With an equal identifier it would take over the closed highlights.
  other_host.get_server()->plugin_id = server()->plugin_id + 1000;
  GradewheelsPanel fresh(other);
  EXPECT_TRUE(fresh.sections[2].group->head->expanded);
  EXPECT_EQ(other->copy_to_all_flag[0], 0);
}

// -- width fitting ---------------------------------------------------------------------------------

TEST_F(GradewheelsPanelTest, ExactlyTheNeededWidthPutsTheSectionsSideBySide) {
  open();
  const int need = panel->row_width();
  EXPECT_GT(need, 3 * 120);
  // fit_to_width() is called directly to hit the exact limit: the needed width gives a row, and
  // one pixel less gives the stack. Hue numbers take two lines in the row, where sections are
  // narrow.
  panel->fit_to_width(need);
  EXPECT_TRUE(panel->row_mode);
  EXPECT_TRUE(panel->two_line_hue);
  EXPECT_EQ(panel->row_layout->direction(), QBoxLayout::LeftToRight);
  panel->fit_to_width(need - 1);
  EXPECT_FALSE(panel->row_mode);
  EXPECT_FALSE(panel->two_line_hue);
  EXPECT_EQ(panel->row_layout->direction(), QBoxLayout::TopToBottom);
  // The need does not depend on the arrangement in force.
  EXPECT_EQ(panel->row_width(), need);

  // Laid out side by side at that width: three sections in one row, "Y"
  // under "X" and the y box under the x box.
  dialog->resize(need + 200, 1400);
  // The extra 200 pixels make up for what the dialog itself takes, so the panel surely gets the
  // needed width. Positions are valid only after the events have run.
  QtApplication::process_events();
  ASSERT_TRUE(panel->row_mode);
  const GradewheelsPanel::Section* s = panel->sections;
  EXPECT_EQ(s[0].group->y(), s[2].group->y());
  EXPECT_LT(s[0].group->x(), s[1].group->x());
  EXPECT_EQ(s[0].y_label->x(), s[0].x_label->x());
  EXPECT_EQ(s[0].y_spin->x(), s[0].x_spin->x());
  EXPECT_GT(s[0].y_spin->y(), s[0].x_spin->y());
}

TEST_F(GradewheelsPanelTest, WheelSizeFollowsTheWidthWithin120And420) {
  open();
  const int need = panel->row_width();
  const int frame = panel->sections[0].group->frameWidth();
  const int extra = 8 + 8 + 2 * frame;  // the group body's side margins and its frame
  struct Case {
    int width;
    int expected;
  };
  // Stacked, the wheel takes seven tenths of the inner width; side by side, a third of the row
  // less the section's own extra. With a frame of 1 pixel, extra is 18 and a width of 360 gives 7
  // * 334 / 10 = 233. Widths 100 and 5000 run into the two limits.
  const Case cases[] = {
      {360, std::clamp(7 * (352 - extra) / 10, 120, 420)},
      {100, 120},
      {need - 1, std::clamp(7 * (need - 9 - extra) / 10, 120, 420)},
      {need, std::max((need - 8 - 16) / 3 - extra, 120)},
      {need + 100, std::min((need + 100 - 8 - 16) / 3 - extra, 420)},
      {5000, 420},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    panel->fit_to_width(c.width);
    EXPECT_EQ(panel->wheel_size, c.expected);
    EXPECT_GE(panel->wheel_size, 120);
    EXPECT_LE(panel->wheel_size, 420);
    // Equal minimum and maximum heights fix the wheel's height, so the layout cannot stretch it.
    EXPECT_EQ(wheel(1)->minimumHeight(), c.expected);
    EXPECT_EQ(wheel(1)->maximumHeight(), c.expected);
  }
}

TEST_F(GradewheelsPanelTest, HelpOpensBelowItsButtonAndClosesOnTheNextClick) {
  open();
  panel->help_button->click();
  // help_popup is a guarded pointer and becomes null when the popup is deleted, which the end of
  // this test relies on.
  ASSERT_TRUE(panel->help_popup);
  QFrame* popup = panel->help_popup.data();
  EXPECT_TRUE(popup->isVisible());
  const QPoint corner = panel->help_button->mapToGlobal(
      QPoint(panel->help_button->width(), panel->help_button->height() + 2));
  // Its right edge at the button's, 2 px below it (the platform may place
  // a frame of a few pixels around it).
  EXPECT_NEAR(popup->pos().x() + popup->sizeHint().width(), corner.x(), 2);
  EXPECT_NEAR(popup->pos().y(), corner.y(), 2);
  const QLabel* text = popup->findChild<QLabel*>();
  ASSERT_NE(text, nullptr);
  // Each control's name must appear in bold in the help text, so renaming a row needs a change
  // here too.
  for (const char* row : {"Wheel", "X, Y", "Value", "Saturation", "Reset", "White balance", "Copy to all"})
    EXPECT_NE(text->text().indexOf(QStringLiteral("<b>%1</b>").arg(QString::fromUtf8(row))), -1) << row;
  panel->help_button->click();
  // The popup's deletion may be deferred, so the event loop runs before the pointer is checked.
  QtApplication::process_events();
  EXPECT_FALSE(panel->help_popup);  // closed and deleted
}

// -- playhead and threads -------------------------------------------------------------------------

TEST_F(GradewheelsPanelTest, PlayheadDuringADragRefreshesOnlyTheKeyframeRow) {
  // Two keyframes with different values show by the number alone which one was loaded.
  host.add_keyframe(0, "<GRADEWHEELS VALUE_0=\"0.25\"></GRADEWHEELS>");
  host.add_keyframe(50, "<GRADEWHEELS VALUE_0=\"-0.5\"></GRADEWHEELS>");
  open();
  client->load_configuration();
  panel->refresh();
  EXPECT_EQ(panel->keyframe_row->status->text(), "Keyframe 1 of 2");
  panel->drag_begin();
  // During the drag the row follows the playhead to the second keyframe, but the config keeps
  // 0.25. Loading here would replace the values the user is just dragging.
  mwindow.select_point(50);
  EXPECT_EQ(panel->keyframe_row->status->text(), "Keyframe 2 of 2");
  EXPECT_FLOAT_EQ(config().value[0], 0.25f);
  EXPECT_NEAR(panel->sections[0].value_row->spin->value(), 0.25, 1e-9);
  panel->drag_end();
  // Selecting the same point again after the drag takes the normal path and loads -0.5, which box
  // and slider both show.
  mwindow.select_point(50);
  EXPECT_FLOAT_EQ(config().value[0], -0.5f);
  EXPECT_NEAR(panel->sections[0].value_row->spin->value(), -0.5, 1e-9);
  EXPECT_EQ(panel->sections[0].value_row->slider->value(), -50);
}

TEST_F(GradewheelsPanelTest, UpdateRoutingByPanelAndSwitch) {
  host.add_keyframe(0, "<GRADEWHEELS SATURATION_1=\"0.4\"></GRADEWHEELS>");
  // Native panel in use but closed: nothing is loaded.
  client->update_gui();
  EXPECT_FLOAT_EQ(config().saturation[1], 0);
  // From another thread the update is queued to the GUI thread.
  open();
  // Cleared after opening, so that a value of 0.4 can come only from the update under test.
  config().saturation[1] = 0;
  // The thread has ended by the next line, yet the config is still 0: update_gui() only queued the
  // work, and process_events() carries it out on the GUI thread.
  std::thread([this] { client->update_gui(); }).join();
  EXPECT_FLOAT_EQ(config().saturation[1], 0);
  QtApplication::process_events();
  EXPECT_FLOAT_EQ(config().saturation[1], 0.4f);
  EXPECT_NEAR(panel->sections[1].saturation_row->spin->value(), 0.4, 1e-9);
  // A queued update whose panel went meanwhile does nothing.
  std::thread([this] { client->update_gui(); }).join();
  close();
  QtApplication::process_events();
  EXPECT_EQ(client->panel.data(), nullptr);
}

TEST_F(GradewheelsPanelTest, ADetachedPanelChangesNothing) {
  open();
  // Sent by hand to put the panel in the state it has when it is taken from its parent: it marks
  // itself detached. The controls are still alive and can be operated, so each one has to refrain
  // from editing.
  QEvent about_to_change(QEvent::ParentAboutToChange);
  QApplication::sendEvent(panel, &about_to_change);
  ASSERT_EQ(panel->detached, 1);
  GradewheelsPanel::Section& s = panel->sections[1];
  press(wheel(1), spot(1, 0.5, 0));
  move_to(wheel(1), spot(1, 0.6, 0));
  release(wheel(1), spot(1, 0.6, 0));
  s.x_spin->setValue(0.3);
  s.value_row->spin->setValue(0.3);
  s.copy_check->setChecked(true);
  s.reset_button->click();
  s.balance_button->click();
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(config().hue_x[i], 0);
    EXPECT_EQ(config().value[i], 0);
  }
  EXPECT_EQ(client->copy_to_all_flag[1], 0);
  // Neither commit path may be used, and not even a creators reset may reach the undo list.
  EXPECT_EQ(server()->configure_changes, 0);
  EXPECT_EQ(server()->applied_keyframes, 0);
  EXPECT_TRUE(calls().empty());
}

// -- life beside the client ------------------------------------------------------------------------

TEST(GradewheelsPanelLife, AClientDestroyedBeforeItsPanelTakesThePanelAlong) {
  // These tests run without the fixture, so they start the application themselves and choose the
  // order of destruction.
  QtApplication::start();
  auto owner = std::make_unique<TestHost>();
  auto* gui = static_cast<GradewheelsMain*>(owner->create_gui_client(new_plugin));
  NativePanelDialog d(gui);
  // The guarded pointer becomes null when the panel is deleted, whoever deletes it.
  QPointer<QWidget> p = d.panel();
  ASSERT_TRUE(p);
  d.show();
  QtApplication::process_events();
  std::thread([&] { gui->update_gui(); }).join();  // queued, then the client goes
  // Destroys the host with its client while an update is still queued. The panel must go with the
  // client, and the dialog must notice that it has none left.
  owner.reset();
  EXPECT_FALSE(p);
  EXPECT_EQ(d.panel(), nullptr);
  QtApplication::process_events();  // the queued update finds no panel
  d.close_panel();
}

TEST(GradewheelsPanelLife, APanelDestroyedBeforeItsClientLeavesTheClientWhole) {
  QtApplication::start();
  TestHost owner;
  auto* gui = static_cast<GradewheelsMain*>(owner.create_gui_client(new_plugin));
  {
    // The inner block destroys the dialog and its panel while the client lives on. The calls after
    // it must then cope with a client whose panel is gone.
    NativePanelDialog d(gui);
    ASSERT_NE(d.panel(), nullptr);
    d.show();
    QtApplication::process_events();
  }
  EXPECT_EQ(gui->panel.data(), nullptr);
  gui->update_gui();
  gui->refresh_native_panel();
}

// -- test log --------------------------------------------------------------------------------------

TEST_F(GradewheelsPanelTest, LogAtConstructionInItsOrder) {
  setenv("NRV_TEST_GRADEWHEELS_LOG", "", 1);
  testing::internal::CaptureStderr();
  // Built without a dialog and without running events, so the captured text holds the lines of the
  // constructor alone.
  auto made = std::make_unique<GradewheelsPanel>(client);
  const auto lines = lines_of(testing::internal::GetCapturedStderr());
  const std::string p = prefix();
  // Asserted, since the lines are indexed below.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], p + ": layout row=0 switch=" + std::to_string(made->row_width()) +
                          " width=400 wheel=" + std::to_string(made->wheel_size));
  EXPECT_EQ(lines[1], p + ": keyframe-row: No keyframes|mark=off|prev=0|next=0");
  std::string values;
  for (int i = 0; i < 3; i++) {
    const std::string n = std::to_string(i);
    // For each section come the x, y, value and saturation boxes, then the two slider positions
    // and the copy flag. Sections are joined by a bar, with none before the first.
    values += (i ? "|" : "") + ("x" + n + "=0.000|y" + n + "=0.000|v" + n + "=0.000|s" + n +
                                "=0.000|sv" + n + "=0|ss" + n + "=0|c" + n + "=0");
  }
  EXPECT_EQ(lines[2], p + ": values: " + values);
  EXPECT_EQ(lines[3], p + ": created");
  EXPECT_NE(made->log_timer, nullptr);
  EXPECT_EQ(made->log_timer->interval(), 100);
  testing::internal::CaptureStderr();
  made.reset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), p + ": destroyed\n");
}

TEST_F(GradewheelsPanelTest, LogValuesFollowTheWidgets) {
  setenv("NRV_TEST_GRADEWHEELS_LOG", "1", 1);
  open();
  // Capturing starts after opening, which has already logged the initial values. The first refresh
  // changes nothing and prints nothing, so the three edits together give one line.
  testing::internal::CaptureStderr();
  panel->refresh_view();  // nothing visible changed
  config().value[2] = -0.255f;
  config().hue_x[0] = 0.5f;
  client->copy_to_all_flag[1] = 1;
  panel->refresh_view();
  const auto lines = matching(lines_of(testing::internal::GetCapturedStderr()), ": values: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("x0=0.500|"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("|c1=1|"), std::string::npos) << lines[0];
  // The float nearest -0.255 lies just above it: -0.255 in the box, -25 on
  // the slider.
  EXPECT_NE(lines[0].find("|v2=-0.255|"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("|sv2=-25|"), std::string::npos) << lines[0];
}

TEST_F(GradewheelsPanelTest, LogGeometryWithHandlesAndCollapsedControls) {
  setenv("NRV_TEST_GRADEWHEELS_LOG", "1", 1);
  open();
  config().hue_x[1] = 0.5f;
  config().hue_y[1] = -0.25f;
  panel->refresh_view();
  press(panel->sections[2].group->head, {30, 10});  // collapse the highlights
  QtApplication::process_events();
  // The panel leaves out a block equal to the last one, so the memory is emptied to force a full
  // print.
  panel->last_geometry.clear();  // as if the timer had not printed yet
  testing::internal::CaptureStderr();
  panel->log_geometry();
  const auto lines = lines_of(testing::internal::GetCapturedStderr());
  const std::string p = prefix();
  const char* names[] = {"help", "kf_prev", "kf_mark", "kf_next", "kf_text", "hint", "panel"};
  for (const char* name : names) {
    EXPECT_EQ(matching(lines, ": " + std::string(name) + " ").size(), 1u) << name;
  }
  const char* per_section[] = {"head", "wheel", "x", "y", "hue_clear", "value_slider",
                               "value_spin", "value_clear", "sat_slider", "sat_spin",
                               "sat_clear", "reset", "balance", "copy", "handle"};
  for (int i = 0; i < 3; i++)
    for (const char* name : per_section) {
      // The space after the number completes the name, so x1 matches neither another control nor a
      // longer name.
      const auto found = matching(lines, ": " + std::string(name) + std::to_string(i) + " ");
      ASSERT_EQ(found.size(), 1u) << name << i;
      if (std::string(name) == "handle") continue;
      // With the highlights collapsed, their controls are still listed, but as not shown; the head
      // stays visible. Handle lines are checked separately below.
      const bool collapsed_body = i == 2 && std::string(name) != "head";
      EXPECT_EQ(shown(found[0]), collapsed_body ? 0 : 1) << name << i;
    }
  // The handle line: the handle centre on the screen and the diameter.
  GradewheelsWheel* w = wheel(1);
  const QPointF h = w->handle_center();
  // The log holds whole screen pixels, so the centre is rounded in the same way. The diameter
  // appears twice, as width and height.
  const QPoint g = w->mapToGlobal(QPoint((int)std::lround(h.x()), (int)std::lround(h.y())));
  const std::string d = std::to_string((int)w->diameter());
  EXPECT_EQ(matching(lines, ": handle1 ")[0], p + ": handle1 " + std::to_string(g.x()) + " " +
                                                  std::to_string(g.y()) + " " + d + " " + d + " 1");
  EXPECT_NEAR(h.x(), w->width() / 2.0 + 0.5 * w->travel(), 1e-9);
  // A still panel prints nothing more; a resized one a new block.
  testing::internal::CaptureStderr();
  panel->log_geometry();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  dialog->resize(dialog->width() + 40, dialog->height());
  QtApplication::process_events();
  panel->log_geometry();  // the timer may have printed the block already
  const auto wider = matching(lines_of(testing::internal::GetCapturedStderr()), ": panel ");
  // Either the timer or the direct call prints the new block, and the other finds it unchanged, so
  // there is one panel line in both cases.
  ASSERT_EQ(wider.size(), 1u);
  EXPECT_NE(wider[0].find(" " + std::to_string(panel->width()) + " " +
                          std::to_string(panel->height()) + " 1"),
            std::string::npos)
      << wider[0];
  // Detached: no geometry, but the destroyed line.
  QEvent about_to_change(QEvent::ParentAboutToChange);
  QApplication::sendEvent(panel, &about_to_change);
  testing::internal::CaptureStderr();
  panel->log_geometry();
  close();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), p + ": destroyed\n");
}

TEST_F(GradewheelsPanelTest, NothingLoggedWithoutTheVariable) {
  // Capturing starts before opening, so a line from the constructor would be noticed too. The
  // direct call to log_geometry() shows that the method itself stays silent, not just that its
  // timer is absent.
  testing::internal::CaptureStderr();
  open();
  press(wheel(0), spot(0, 0.3, 0.3));
  release(wheel(0), spot(0, 0.3, 0.3));
  panel->fit_to_width(2000);
  panel->log_geometry();
  EXPECT_EQ(panel->log_timer, nullptr);
  close();
  // The off-screen platform may warn on its own; the panel says nothing.
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("gradewheels-panel#"), std::string::npos);
}
