// The region blur's native panel on the off-screen platform, embedded by the
// host's plug-in dialog, in a project with a compositor.
#include "regionblur.h"
#include "regionblurpanel.h"

#include "mwindow.h"
#include "nativegrab.h"
#include "nativepanel.h"
#include "pk.h"
#include "pluginserver.h"
#include "qtapplication.h"
#include "testhost.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The plug-in's entry point, which the fixture hands to the test host to create its instances.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Gives whole matching lines in log order, without their newlines. Comparing the result with a
// list therefore checks the text, the order and the number of lines at once.
std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(part) != std::string::npos) found.push_back(line);
  return found;
}

// The dialog is declared after the host and the main window, so it would be destroyed before them
// even without TearDown. The panel pointer is borrowed from the dialog and dangles once the dialog
// is reset.
class RegionBlurPanelTest : public testing::Test {
 protected:
  // Qt widgets need a running application object, so it is started once before the first test of
  // the suite.
  static void SetUpTestSuite() { QtApplication::start(); }
  void SetUp() override {
    // Both variables are cleared because a value inherited from the shell would change which
    // window is used or what is logged.
    unsetenv("NRV_REGIONBLUR_LEGACY_WINDOW");
    unsetenv("NRV_TEST_REGIONBLUR_LOG");
    effect = static_cast<RegionBlurEffect*>(host.create(new_plugin));
    track = mwindow.edl->tracks->add_track(30);
    mwindow.attach_plugin(host.get_server(), track, 0, 100);
  }
  // Opens the dialog on the given client, or on the fixture's effect when there is none. A failing
  // ASSERT in here leaves this helper only, not the test that called it.
  void open(PluginClient* client = nullptr) {
    dialog = std::make_unique<NativePanelDialog>(client ? client : effect);
    panel = static_cast<RegionBlurPanel*>(dialog->panel());
    ASSERT_NE(panel, nullptr);
    dialog->show();
    // Lets the events queued by showing the dialog run before the test looks at the widgets.
    QtApplication::process_events();
  }
  void TearDown() override {
    dialog.reset();
    // Work still queued by the closed panel runs here, while the host, the effect and the main
    // window exist.
    QtApplication::process_events();
    unsetenv("NRV_TEST_REGIONBLUR_LOG");
  }
  int changes() { return host.get_server()->configure_changes; }

  TestHost host;
  RegionBlurEffect* effect = nullptr;
  MWindow mwindow;
  Track* track = nullptr;
  std::unique_ptr<NativePanelDialog> dialog;
  RegionBlurPanel* panel = nullptr;
};

TEST_F(RegionBlurPanelTest, LogLinesInTheirFormats) {
  // Set before open, since the "created" line is written while the panel is being opened.
  setenv("NRV_TEST_REGIONBLUR_LOG", "1", 1);
  testing::internal::CaptureStderr();
  open();
  panel->edit_box->click();
  panel->log_geometry();
  panel->log_geometry();  // nothing moved: quiet
  // The dialog has to go before the capture ends, or the "destroyed" line would be missing from
  // the log.
  dialog.reset();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines_with(log, "created"),
            std::vector<std::string>{"regionblur-panel: created drag=0 grabbed=0"});
  // The first line, with 0, comes from opening the panel and the second from the click.
  EXPECT_EQ(lines_with(log, "edit-toggle"),
            (std::vector<std::string>{"regionblur-panel: edit-toggle=0",
                                      "regionblur-panel: edit-toggle=1"}));
  EXPECT_EQ(lines_with(log, "taken-label"),
            std::vector<std::string>{"regionblur-panel: taken-label: (none)"});
  EXPECT_EQ(lines_with(log, "values:"),
            std::vector<std::string>{"regionblur-panel: values: "
                                     "horz=2|vert=2|power=2|x=0.0|y=0.0|w=0|h=0|sliders=2,2,2"});
  // One geometry line per widget, once.
  for (const char* name : {"edit_box", "help", "x_spin", "power_clear", "default", "kf_text",
                           "taken_label", "panel"})
    EXPECT_EQ(lines_with(log, std::string("regionblur-panel: ") + name + " ").size(), 1u) << name;
  EXPECT_EQ(lines_with(log, "destroyed"),
            std::vector<std::string>{"regionblur-panel: destroyed"});
}

TEST_F(RegionBlurPanelTest, EditingTakesTheCompositor) {
  open();
  panel->edit_box->click();
  EXPECT_EQ(effect->get_drag(), 1);
  EXPECT_EQ(mwindow.cwindow_gui->get_grab(), panel->grab.get());
  // Canvas events reach the edit: the full box's far corner (640 × 480).
  XEvent press;
  press.type = XEV_BUTTON_PRESS, press.button = 1, press.x = 640, press.y = 480;
  EXPECT_EQ(mwindow.cwindow_gui->dispatch_event(&press), 1);
  XEvent motion;
  // The box starts at 0,0, so pulling its far corner to x 300 makes it 300 wide. The state mask
  // says that button 1 is still held during the motion.
  motion.type = XEV_MOTION, motion.state = XEV_BUTTON1_MASK, motion.x = 300, motion.y = 200;
  EXPECT_EQ(mwindow.cwindow_gui->dispatch_event(&motion), 1);
  EXPECT_EQ(effect->config.box_w, 300);
  EXPECT_EQ(panel->w_spin->value(), 300);
  panel->edit_box->click();
  EXPECT_EQ(effect->get_drag(), 0);
  EXPECT_EQ(mwindow.cwindow_gui->get_grab(), nullptr);
}

TEST_F(RegionBlurPanelTest, RefusedStartUnchecksSilently) {
  // The refusal is set before the click, so the grab never starts. That is not a loss to another
  // holder, which is why the label stays hidden.
  mwindow.cwindow_gui->grab_refused = 1;
  open();
  panel->edit_box->click();
  EXPECT_FALSE(panel->edit_box->isChecked());
  EXPECT_EQ(effect->get_drag(), 0);
  EXPECT_TRUE(panel->taken_label->isHidden());
}

TEST_F(RegionBlurPanelTest, LossNamesTheNewHolder) {
  // After the first round the drag flag is off again and the dialog is gone, so the second round's
  // click switches editing on afresh.
  for (bool other_thread : {false, true}) {
    SCOPED_TRACE(other_thread ? "reported off the GUI thread" : "on the GUI thread");
    open();
    panel->edit_box->click();
    ASSERT_EQ(effect->get_drag(), 1);
    NativeGrab other(&mwindow);  // a holder without a name
    if (other_thread) {
      // Starting the grab on this thread makes the loss callback run here too, and the join
      // ensures that it has finished before the GUI thread goes on.
      std::thread taker([&] { other.start(); });
      taker.join();
    } else {
      other.start();
    }
    // Runs the GUI-thread part of the loss, which may only be queued at this point.
    QtApplication::process_events();
    EXPECT_EQ(effect->get_drag(), 0);
    EXPECT_FALSE(panel->edit_box->isChecked());
    EXPECT_FALSE(panel->taken_label->isHidden());
    EXPECT_EQ(panel->taken_label->text().toStdString(), "Another window has it");
    // Frees the compositor so that the next round's panel can take it.
    other.stop();
    dialog.reset();
  }
}

TEST_F(RegionBlurPanelTest, ResetWhileEditingEndsEditingFirst) {
  // Values other than 0, so that the checks for 0 after Reset prove a change.
  effect->config.box_x = 30, effect->config.box_w = 200;
  open();
  panel->edit_box->click();
  ASSERT_TRUE(panel->grab->is_active());
  panel->reset->click();
  EXPECT_FALSE(panel->edit_box->isChecked());
  EXPECT_FALSE(panel->grab->is_active());
  EXPECT_EQ(effect->get_drag(), 0);
  // A reference, so the checks after the Default click read the new values through it as well.
  const RegionBlurConfig& c = effect->config;
  EXPECT_EQ(c.horz_radius, 0);
  EXPECT_EQ(c.vert_radius, 0);
  EXPECT_EQ(c.power, 1);
  EXPECT_EQ(c.box_x, 0);
  EXPECT_EQ(c.box_w, 0);
  EXPECT_EQ(panel->power_slider->value(), 1);
  panel->default_button->click();
  EXPECT_EQ(c.horz_radius, 2);
  EXPECT_EQ(c.power, 2);
}

TEST_F(RegionBlurPanelTest, WidgetsWriteOnceAndRefreshWritesNothing) {
  open();
  // Later counts are compared with this one, so changes sent while the panel opened do not matter.
  const int before = changes();
  panel->w_spin->setFocus();
  // Selecting the old text first makes the typed digits replace it instead of being added to it.
  QTest::keyClick(panel->w_spin, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(panel->w_spin, "500");
  EXPECT_EQ(changes(), before);  // nothing while typing
  QTest::keyClick(panel->w_spin, Qt::Key_Return);
  EXPECT_EQ(changes(), before + 1);
  EXPECT_EQ(effect->config.box_w, 500);
  // The power row's clear button gives its minimum.
  panel->power_clear->click();
  EXPECT_EQ(effect->config.power, 1);
  // Setting the slider from code emits the same signal as a user's move, so it tests the path to
  // the configuration and to the spin box.
  panel->horz_slider->setValue(40);
  EXPECT_EQ(effect->config.horz_radius, 40);
  EXPECT_EQ(panel->horz_spin->value(), 40);
  // A configuration changed behind the panel's back is shown, not written.
  const int shown = changes();
  // -12.5 is exact in binary, so the float in the configuration and the spin box's double can be
  // compared directly.
  effect->config.vert_radius = 77, effect->config.box_y = -12.5f;
  panel->refresh_view();
  EXPECT_EQ(changes(), shown);
  EXPECT_EQ(panel->vert_slider->value(), 77);
  EXPECT_DOUBLE_EQ(panel->y_spin->value(), -12.5);
}

TEST_F(RegionBlurPanelTest, APanelBuiltWhileEditingResumes) {
  effect->set_drag(1);
  open();
  EXPECT_TRUE(panel->edit_box->isChecked());
  EXPECT_TRUE(panel->grab->is_active());
  dialog.reset();
  // Closing the panel leaves the flag as it was.
  EXPECT_EQ(effect->get_drag(), 1);
  // With the compositor refused, a new panel falls back.
  mwindow.cwindow_gui->grab_refused = 1;
  // The flag is still 1 from the panel before, so this one tries to resume; when refused it has to
  // clear both its check box and the flag.
  open();
  EXPECT_FALSE(panel->edit_box->isChecked());
  EXPECT_EQ(effect->get_drag(), 0);
}

// The host moves the playhead from a render thread: the panel follows once
// the GUI thread runs the queued call.
TEST_F(RegionBlurPanelTest, UpdateGuiOffTheGuiThreadIsQueued) {
  open();
  host.set_default_keyframe(
      "<REGIONBLUR HORZ_RADIUS=\"33\" VERT_RADIUS=\"2\" POWER=\"2\" BOX_X=\"0\" BOX_Y=\"0\" "
      "BOX_W=\"0\" BOX_H=\"0\"></REGIONBLUR>");
  std::thread render([&] { effect->update_gui(); });
  // After the join update_gui has returned, so the old value below shows that the call did not
  // touch the widgets from the render thread.
  render.join();
  EXPECT_EQ(panel->horz_spin->value(), 2);  // not yet
  QtApplication::process_events();
  EXPECT_EQ(panel->horz_spin->value(), 33);
  EXPECT_EQ(panel->horz_slider->value(), 33);
}

TEST_F(RegionBlurPanelTest, HelpOpensAndClosesThePopup) {
  open();
  panel->help->click();
  ASSERT_TRUE(panel->popup);
  // A QPointer turns null when its object is deleted, so the last check proves that the popup is
  // gone and not merely hidden.
  QPointer<QFrame> first = panel->popup;
  panel->help->click();
  QtApplication::process_events();
  EXPECT_FALSE(first);
}

// The rendering instance and the panel's: the outline only while the
// panel's instance edits and its panel is shown.
TEST_F(RegionBlurPanelTest, OutlineFollowsThePanelSide) {
  // From here on there are two instances: effect renders, and gui owns the panel and the drag flag
  // that counts.
  auto* gui = static_cast<RegionBlurEffect*>(host.create_gui_client(new_plugin));
  // Both radii are 0, so no blur runs and the output can differ from the input by the outline
  // alone.
  host.set_default_keyframe(
      "<REGIONBLUR HORZ_RADIUS=\"0\" VERT_RADIUS=\"0\" POWER=\"1\" BOX_X=\"2\" BOX_Y=\"3\" "
      "BOX_W=\"5\" BOX_H=\"4\"></REGIONBLUR>");
  VFrame input(12, 10, BC_RGBA8888), output(12, 10, BC_RGBA8888);
  fill_pattern(&input, 3);
  auto white_at = [&](int x, int y) {
    double v[4];
    get_pixel(&output, x, y, v);
    return v[0] == 255 && v[1] == 255 && v[2] == 255 && v[3] == 255;
  };
  gui->set_drag(1);  // no panel shown yet
  host.process_realtime(&input, &output);
  EXPECT_TRUE(output.equals(&input));
  open(gui);
  host.process_realtime(&input, &output);
  // The box at 2,3 with size 5 × 4 covers x 2 to 6 and y 3 to 6, so these two pixels are its
  // opposite corners and 4,4 lies inside.
  EXPECT_TRUE(white_at(2, 3));
  EXPECT_TRUE(white_at(6, 6));
  double inside[4], source[4];
  get_pixel(&output, 4, 4, inside);
  get_pixel(&input, 4, 4, source);
  EXPECT_EQ(inside[0], source[0]);
  // The check box came up checked because the flag was already 1, so a single click ends editing.
  panel->edit_box->click();  // editing off
  host.process_realtime(&input, &output);
  EXPECT_TRUE(output.equals(&input));
}

}  // namespace
