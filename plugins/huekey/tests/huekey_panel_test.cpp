// huekey's native panel on the off-screen platform, embedded by the host's
// plug-in dialog, in a project with keyframes, undo and a playhead.
#include "huekey.h"
#include "huekeypanel.h"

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

// The sliders count in hundredths: tolerance 15.00 stands at 1500 and spill_amount 90.00 at 9000.
// They are listed in the order of the number fields before them.
const char kDefaults[] =
    "color=#00FF00|show_mask=0|tolerance=15.00|min_brightness=50.00|max_brightness=100.00|"
    "saturation=0.00|min_saturation=50.00|in_slope=2.00|out_slope=2.00|alpha_offset=0.00|"
    "spill_threshold=0.00|spill_amount=90.00|sliders=1500,5000,10000,0,5000,200,200,0,0,9000|"
    "waiting=0";

class HueKeyPanelTest : public testing::Test {
 protected:
  // Widgets need a running Qt application, so it is started once before the first test builds a
  // panel.
  static void SetUpTestSuite() { QtApplication::start(); }
  void SetUp() override {
    // The mere presence of this variable turns the native panel off, so one inherited from the
    // environment has to go first.
    unsetenv("NRV_HUEKEY_LEGACY_WINDOW");
    client = static_cast<HueKey*>(host.create(new_plugin));
    track = mwindow.edl->tracks->add_track(1);
    mwindow.attach_plugin(host.get_server(), track, 0, 100);
  }
  // Tests call this themselves, after setting the keyframes, playhead or log variable that the
  // panel should meet when it is built.
  void open() {
    dialog = std::make_unique<NativePanelDialog>(client);
    panel = static_cast<HueKeyPanel*>(dialog->panel());
    ASSERT_NE(panel, nullptr);
    dialog->show();
    QtApplication::process_events();
  }
  // The dialog goes first and its pending events are run, and only then is a colour pick still in
  // progress cancelled. The panel pointer must not be used after the reset.
  void TearDown() override {
    dialog.reset();
    QtApplication::process_events();
    native_color_cancel_pick();
    unsetenv("NRV_TEST_HUEKEY_LOG");
  }
  // An unknown key gives null, which the tests dereference directly, so keys must match the names
  // in the panel's rows.
  pk::FloatRow* row(const char* key) {
    for (auto& r : panel->rows)
      if (std::string(r.key) == key) return r.row;
    return nullptr;
  }
  int changes() { return host.get_server()->configure_changes; }
  int steps() { return mwindow.undo->total_steps(); }
  std::string prefix() { return "huekey-panel#" + std::to_string(host.get_server()->plugin_id); }

  TestHost host;
  HueKey* client = nullptr;
  MWindow mwindow;
  Track* track = nullptr;
  std::unique_ptr<NativePanelDialog> dialog;
  HueKeyPanel* panel = nullptr;
};

TEST_F(HueKeyPanelTest, DefaultValueLine) {
  // Set before open, because the value line is expected from the panel's opening; log_geometry
  // then adds the control positions.
  setenv("NRV_TEST_HUEKEY_LOG", "1", 1);
  testing::internal::CaptureStderr();
  open();
  panel->log_geometry();
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string p = prefix();
  EXPECT_NE(log.find(p + ": values: " + kDefaults + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find(p + ": spill_amount_clear "), std::string::npos);
  // Neither of these controls belongs to this panel, so their names must not turn up in the
  // geometry lines.
  EXPECT_EQ(log.find(p + ": desaturate_only "), std::string::npos);
  EXPECT_EQ(log.find(p + ": store "), std::string::npos);
  // The slope rows come after show_mask and before reset.
  EXPECT_LT(log.find(p + ": show_mask "), log.find(p + ": in_slope_slider "));
  EXPECT_LT(log.find(p + ": in_slope_clear "), log.find(p + ": reset "));
  EXPECT_EQ(panel->color_row->hex_label->text(), "#00FF00");
}

// The row ends at 20 and the keyframe says 35. The spin box stops at 20 and the slider at 2000,
// but the configuration keeps 35 and no change is sent, so merely opening the panel does not alter
// the project.
TEST_F(HueKeyPanelTest, SlopeBeyondTheRowsRangeShowsItsEndAndTheFieldKeepsIt) {
  host.set_default_keyframe("<COLORKEY_HSV IN_SLOPE=\"35\"></COLORKEY_HSV>");
  setenv("NRV_TEST_HUEKEY_LOG", "1", 1);
  testing::internal::CaptureStderr();
  open();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_DOUBLE_EQ(row("in_slope")->spin->value(), 20);
  EXPECT_EQ(row("in_slope")->slider->value(), 2000);
  EXPECT_EQ(client->config.in_slope, 35);
  EXPECT_NE(log.find("|in_slope=20.00|"), std::string::npos) << log;
  EXPECT_NE(log.find("sliders=1500,5000,10000,0,5000,2000,"), std::string::npos) << log;
  EXPECT_EQ(changes(), 0);
}

TEST_F(HueKeyPanelTest, RowsResetAndReset) {
  open();
  // Slider position 3000 is 30.00.
  row("spill_amount")->slider->setValue(3000);
  row("tolerance")->spin->setValue(40);
  row("in_slope")->spin->setValue(7);
  panel->show_mask_box->click();
  EXPECT_FLOAT_EQ(client->config.spill_amount, 30);
  EXPECT_TRUE(client->config.show_mask);
  // Edits to four different controls still share a single undo step.
  EXPECT_EQ(steps(), 1);
  struct Case {
    const char* key;
    float ColorKeyConfig::*field;
    float expected;
  } cases[] = {{"spill_amount", &ColorKeyConfig::spill_amount, 90},
               {"tolerance", &ColorKeyConfig::tolerance, 15},
               {"in_slope", &ColorKeyConfig::in_slope, 2}};
  for (const Case& c : cases) {
    // Clicked after all the edits, so each click must restore its own field and leave show_mask
    // on.
    row(c.key)->reset_button->click();
    EXPECT_EQ(client->config.*c.field, c.expected) << c.key;
  }
  EXPECT_TRUE(client->config.show_mask);
  EXPECT_EQ(steps(), 1);  // row resets start no step
  const int before = changes();
  panel->reset_button->click();
  EXPECT_FALSE(client->config.show_mask);
  EXPECT_FALSE(panel->show_mask_box->isChecked());
  // The full reset sends all fields as one change and, unlike the row resets, opens a new undo
  // step.
  EXPECT_EQ(changes(), before + 1);
  EXPECT_EQ(steps(), 2);
}

TEST_F(HueKeyPanelTest, ColourDialogOffersGreenAndADragIsOneStep) {
  open();
  // Written straight into the configuration, so the panel has to be refreshed before the picker
  // opens on red.
  client->config.red = 1, client->config.green = 0;
  panel->refresh();
  panel->color_row->open_picker();
  NativeColorPicker* picker = panel->color_row->picker;
  ASSERT_NE(picker, nullptr);
  // The default offered is the green of a fresh configuration, not the current red.
  EXPECT_EQ(panel->color_row->default_rgb[1], 1);
  picker->user_set_color(0, 0, 0.5, 1);
  picker->user_set_color(0, 0, 0.7, 1);
  EXPECT_FLOAT_EQ(client->config.blue, 0.7f);
  EXPECT_EQ(steps(), 1);
  // Both moves of the drag reach the host, yet they make one undo step.
  EXPECT_EQ(changes(), 2);
}

TEST_F(HueKeyPanelTest, LegacySwitchEvenWhenEmptyAndClosingWritesNothing) {
  // An empty value counts as set: has_native_panel looks at presence, not content.
  setenv("NRV_HUEKEY_LEGACY_WINDOW", "", 1);
  EXPECT_EQ(client->has_native_panel(), 0);
  unsetenv("NRV_HUEKEY_LEGACY_WINDOW");
  EXPECT_EQ(client->has_native_panel(), 1);
  open();
  dialog.reset();  // the panel gets ParentAboutToChange first
  QtApplication::process_events();
  // The QPointer has cleared itself with the panel's destruction, which is what lets update_gui
  // below find nothing to refresh.
  EXPECT_EQ(client->panel.data(), nullptr);
  EXPECT_EQ(changes(), 0);
  client->update_gui();  // no panel any more: nothing to do
}

TEST_F(HueKeyPanelTest, PlayheadMoveRefreshesRowsOnlyOnAChange) {
  host.add_keyframe(10, "<COLORKEY_HSV TOLERANCE=\"10\"></COLORKEY_HSV>");
  host.add_keyframe(30, "<COLORKEY_HSV TOLERANCE=\"40\"></COLORKEY_HSV>");
  // The playhead is put on the second keyframe first, so the panel opens with 40 and the later
  // move to 10 is a real change.
  mwindow.select_point(30);
  open();
  EXPECT_DOUBLE_EQ(row("tolerance")->spin->value(), 40);
  mwindow.select_point(10);
  EXPECT_DOUBLE_EQ(row("tolerance")->spin->value(), 10);
}

}  // namespace
