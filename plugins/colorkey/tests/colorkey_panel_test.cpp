// huekey's native panel on the off-screen platform, embedded by the host's
// plug-in dialog, in a project with keyframes, undo and a playhead.
#include "colorkey.h"
#include "colorkeypanel.h"

#include "mwindow.h"
#include "nativecolor.h"
#include "nativepanel.h"
#include "pk.h"
#include "qtapplication.h"
#include "testhost.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// The slider figures are hundredths of the setting: a threshold of 10.00 stands at 1000 and a
// slope of 0.00 at 0.
const char kDefaults[] = "color=#000000|threshold=10.00|slope=0.00|use_value=0|sliders=1000,0|waiting=0";

class ColorKeyPanelTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { QtApplication::start(); }
  void SetUp() override {
    // Cleared before the client exists, so that a value from the surrounding environment cannot
    // switch these tests to the classic window.
    unsetenv("NRV_COLORKEY_LEGACY_WINDOW");
    client = static_cast<ColorKey*>(host.create(new_plugin));
    track = mwindow.edl->tracks->add_track(1);
    mwindow.attach_plugin(host.get_server(), track, 0, 100);
  }
  // Kept apart from SetUp so that a test can set the log variable and start capturing stderr
  // before the panel is built.
  void open() {
    dialog = std::make_unique<NativePanelDialog>(client);
    panel = static_cast<ColorKeyPanel*>(dialog->panel());
    ASSERT_NE(panel, nullptr);
    dialog->show();
    QtApplication::process_events();
  }
  void TearDown() override {
    // The dialog goes first, while the client, the host and the project it was opened on still
    // exist.
    dialog.reset();
    QtApplication::process_events();
    native_color_cancel_pick();
    unsetenv("NRV_TEST_COLORKEY_LOG");
  }
  int changes() { return host.get_server()->configure_changes; }
  int steps() { return mwindow.undo->total_steps(); }
  std::string prefix() { return "colorkey-panel#" + std::to_string(host.get_server()->plugin_id); }

  TestHost host;
  ColorKey* client = nullptr;
  MWindow mwindow;
  Track* track = nullptr;
  std::unique_ptr<NativePanelDialog> dialog;
  ColorKeyPanel* panel = nullptr;
};

TEST_F(ColorKeyPanelTest, DefaultValueLineAndGeometryNames) {
  setenv("NRV_TEST_COLORKEY_LOG", "1", 1);
  testing::internal::CaptureStderr();
  open();
  panel->log_geometry();
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string p = prefix();
  EXPECT_NE(log.find(p + ": values: " + kDefaults + "\n"), std::string::npos) << log;
  const char* names[] = {"help", "swatch", "pipette", "threshold_slider", "threshold_spin",
                         "threshold_clear", "slope_slider", "slope_spin", "slope_clear",
                         "use_value", "reset", "default", "kf_prev", "kf_mark", "kf_next",
                         "kf_text", "panel"};
  // Each search starts just past the previous hit, so the names must turn up in the listed order,
  // not merely somewhere in the log.
  size_t at = 0;
  int found = 0;
  for (const char* name : names) {
    const size_t next = log.find(p + ": " + name + " ", at);
    ASSERT_NE(next, std::string::npos) << name;
    at = next + 1, found++;
  }
  EXPECT_EQ(found, 17);
}

TEST_F(ColorKeyPanelTest, ResetAndDefaultAreStepsOfTheirOwnAndClearsAreNot) {
  open();
  panel->threshold_row->spin->setValue(30);
  panel->slope_row->spin->setValue(5);
  panel->use_value_box->click();
  EXPECT_EQ(client->config.use_value, 1);
  // Two spin box changes and a click make a single undo step, and the slope clear below joins it,
  // so the count stays at 1.
  EXPECT_EQ(steps(), 1);
  panel->slope_row->reset_button->click();
  EXPECT_EQ(client->config.slope, 0);
  EXPECT_EQ(client->config.threshold, 30);
  EXPECT_EQ(steps(), 1);
  // Reset alters several settings at once but must send one change. A higher count would mean that
  // refreshing the controls sends changes of its own.
  int before = changes();
  panel->reset_button->click();
  EXPECT_EQ(changes(), before + 1);
  EXPECT_EQ(steps(), 2);
  // Reset puts the threshold at 0, where Default further down puts it at 10; the two buttons are
  // not interchangeable.
  EXPECT_EQ(client->config.threshold, 0);
  EXPECT_EQ(client->config.use_value, 0);
  EXPECT_FALSE(panel->use_value_box->isChecked());
  before = changes();
  panel->default_button->click();
  EXPECT_EQ(changes(), before + 1);
  EXPECT_EQ(steps(), 3);
  EXPECT_EQ(client->config.threshold, 10);
  EXPECT_EQ(panel->threshold_row->slider->value(), 1000);
}

// The variable is looked up again at each call: the same client answers 0 while it is set and 1
// once it is removed.
TEST_F(ColorKeyPanelTest, LegacySwitchEvenWhenEmpty) {
  setenv("NRV_COLORKEY_LEGACY_WINDOW", "", 1);
  EXPECT_EQ(client->has_native_panel(), 0);
  unsetenv("NRV_COLORKEY_LEGACY_WINDOW");
  EXPECT_EQ(client->has_native_panel(), 1);
}

}  // namespace
