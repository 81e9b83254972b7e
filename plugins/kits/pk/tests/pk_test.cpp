// The native-panel kit on the off-screen platform: groups, float rows,
// symbols, the key-colour row with the host's dialog and pick, and the
// keyframe row against a project.
#include "mwindow.h"
#include "nativecolor.h"
#include "pk.h"
#include "pluginclient.h"
#include "pluginserver.h"
#include "qtapplication.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

class KitTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { QtApplication::start(); }
  void TearDown() override {
    native_color_cancel_pick();
    native_color_set_pick_refused(false);
    QtApplication::process_events();
  }
};

QImage picture_of(QWidget* w) { return w->grab().toImage(); }

// -- groups ---------------------------------------------------------------------------

TEST_F(KitTest, GroupTogglesOnLeftClickOnly) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* group = new pk::Group("Key parameters", false, &window);
  layout->addWidget(group);
  window.resize(300, 200);
  window.show();
  QtApplication::process_events();
  ASSERT_FALSE(group->head->expanded);
  EXPECT_TRUE(group->body->isHidden());
  EXPECT_EQ(group->head->height(), 24);

  // The triangle points right when collapsed and down when expanded: pixels
  // that only one of the two covers.
  auto painted = [&](int x, int y) {
    QImage image = picture_of(group->head);
    return image.pixelColor(x, y) != image.pixelColor(2, 2);
  };
  EXPECT_TRUE(painted(10, 15));
  EXPECT_FALSE(painted(15, 10));

  QTest::mouseClick(group->head, Qt::RightButton);
  EXPECT_FALSE(group->head->expanded);
  QTest::mouseClick(group->head, Qt::LeftButton);
  EXPECT_TRUE(group->head->expanded);
  EXPECT_FALSE(group->body->isHidden());
  EXPECT_FALSE(painted(10, 15));
  EXPECT_TRUE(painted(15, 10));
  QTest::mouseClick(group->head, Qt::LeftButton);
  EXPECT_TRUE(group->body->isHidden());
}

TEST_F(KitTest, LongTitleIsElidedAndTheNoteTakesItsRoom) {
  pk::GroupHead head;
  head.resize(160, 24);
  head.title = "A very long group title that cannot fit into the header at all";
  const QString plain = head.elided_title();
  EXPECT_TRUE(plain.endsWith(QChar(0x2026)));
  QFontMetrics fm(head.font());
  EXPECT_LE(fm.horizontalAdvance(plain), 160 - 32);
  head.note = "";
  EXPECT_EQ(head.elided_title(), plain);  // an empty note takes no room
  head.note = "Editing";
  const QString with_note = head.elided_title();
  EXPECT_LT(with_note.size(), plain.size());
  EXPECT_LE(fm.horizontalAdvance(with_note), 160 - 32 - fm.horizontalAdvance("Editing") - 12);
}

// The title takes the text colour of the header's current colour group (a
// disabled header draws it in the disabled colour, not the active one).
TEST_F(KitTest, HeaderTitleTakesTheCurrentColourGroup) {
  pk::GroupHead head;
  head.resize(200, 24);
  head.title = "Mask tweaking";
  QPalette palette = head.palette();
  palette.setColor(QPalette::Active, QPalette::WindowText, Qt::red);
  palette.setColor(QPalette::Inactive, QPalette::WindowText, Qt::red);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, Qt::blue);
  head.setPalette(palette);
  head.setEnabled(false);
  const QImage image = head.grab().toImage();
  int red = 0, blue = 0;
  for (int y = 0; y < image.height(); y++)
    for (int x = 24; x < image.width(); x++) {
      const QColor c = image.pixelColor(x, y);
      red += c.red() > c.blue() + 64 && c.red() > c.green() + 64;
      blue += c.blue() > c.red() + 64 && c.blue() > c.green() + 64;
    }
  EXPECT_EQ(red, 0);
  EXPECT_GT(blue, 0);
}

// -- float rows ------------------------------------------------------------------------

TEST_F(KitTest, FloatRowSliderRangeRoundsHalvesAwayFromZero) {
  struct Case {
    double min, max;
    int slider_min, slider_max;
  } cases[] = {
      {-1, 1, -100, 100},
      {-0.005, 1, -1, 100},
      {0.005, 0.995, 1, 100},
      {0, 100, 0, 10000},
      {-100, 100, -10000, 10000},
  };
  for (const Case& c : cases) {
    pk::FloatRow row(nullptr, "Row:", c.min, c.max, 72);
    EXPECT_EQ(row.slider->minimum(), c.slider_min) << c.min;
    EXPECT_EQ(row.slider->maximum(), c.slider_max) << c.max;
  }
  EXPECT_EQ(pk::hundredths(-0.5), -50);
  EXPECT_EQ(pk::hundredths(-0.005), -1);
  EXPECT_EQ(pk::hundredths(0.37), 37);
}

TEST_F(KitTest, FloatRowKeepsSliderAndSpinInStepAndReportsUserChanges) {
  pk::FloatRow row(nullptr, "Row:", -1, 1, 72);
  std::vector<double> reported;
  int resets = 0;
  row.on_change = [&](double v) { reported.push_back(v); };
  row.on_reset = [&] { resets++; };
  EXPECT_FALSE(row.spin->keyboardTracking());
  EXPECT_EQ(row.spin->decimals(), 2);
  EXPECT_EQ(row.spin->buttonSymbols(), QAbstractSpinBox::NoButtons);

  row.spin->setValue(-0.37);
  EXPECT_EQ(row.slider->value(), -37);
  row.slider->setValue(37);
  EXPECT_DOUBLE_EQ(row.spin->value(), 0.37);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_DOUBLE_EQ(reported[0], -0.37);
  EXPECT_DOUBLE_EQ(reported[1], 0.37);

  row.show_value(-0.5);
  EXPECT_EQ(row.slider->value(), -50);
  EXPECT_DOUBLE_EQ(row.spin->value(), -0.5);
  EXPECT_EQ(reported.size(), 2u);

  // A typed value is reported once, when it is committed.
  reported.clear();
  row.show();
  row.spin->selectAll();
  QTest::keyClicks(row.spin, "0.25");
  EXPECT_TRUE(reported.empty());
  QTest::keyClick(row.spin, Qt::Key_Return);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_DOUBLE_EQ(reported[0], 0.25);
  EXPECT_EQ(row.slider->value(), 25);

  row.reset_button->click();
  EXPECT_EQ(resets, 1);
  EXPECT_DOUBLE_EQ(row.spin->value(), 0.25);  // the owner writes the default
}

// -- symbols ----------------------------------------------------------------------------

TEST_F(KitTest, SymbolIcons) {
  auto image_of = [](int symbol) {
    return pk::symbol_icon(symbol, QColor(255, 0, 0)).pixmap(QSize(16, 16), 2.0).toImage();
  };
  for (int bad : {-1, 10, 99}) {
    QImage image = image_of(bad);
    ASSERT_EQ(image.size(), QSize(32, 32)) << bad;
    bool transparent = true;
    for (int y = 0; y < 32; y++)
      for (int x = 0; x < 32; x++) transparent = transparent && image.pixelColor(x, y).alpha() == 0;
    EXPECT_TRUE(transparent) << bad;
  }
  for (int symbol = 0; symbol <= 9; symbol++) {
    QImage image = image_of(symbol);
    int inked = 0;
    for (int y = 0; y < 32; y++)
      for (int x = 0; x < 32; x++) inked += image.pixelColor(x, y).alpha() > 0;
    EXPECT_GT(inked, 0) << symbol;
  }
  // The filled diamond is filled in the pen's colour; the outline is hollow.
  QColor filled = image_of(pk::SYMBOL_KEYFRAME_HERE).pixelColor(16, 16);
  EXPECT_EQ(filled.alpha(), 255);
  EXPECT_EQ(filled.red(), 255);
  EXPECT_EQ(image_of(pk::SYMBOL_KEYFRAME).pixelColor(16, 16).alpha(), 0);

  QWidget parent;
  QToolButton* button = pk::symbol_button(&parent, pk::SYMBOL_HELP, "Help", 30, 28);
  EXPECT_EQ(button->parentWidget(), &parent);
  EXPECT_EQ(button->size(), QSize(30, 28));
  EXPECT_EQ(button->toolTip(), "Help");
  EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
}

// -- key-colour row -----------------------------------------------------------------------

struct Reported {
  double r, g, b;
  int origin;
};

class KeyColorRowTest : public KitTest {
 protected:
  void SetUp() override {
    row = new pk::KeyColorRow(nullptr, "Color:", "Color", 72);
    row->on_color = [this](double r, double g, double b, int origin) {
      reported.push_back({r, g, b, origin});
    };
  }
  void TearDown() override {
    delete row;
    KitTest::TearDown();
  }
  pk::KeyColorRow* row;
  std::vector<Reported> reported;
};

TEST_F(KeyColorRowTest, ShowsItsColourAsHexText) {
  EXPECT_EQ(row->hex_label->text(), "#000000");
  EXPECT_EQ(row->pick_button->text(), "Pick");
  EXPECT_FALSE(row->pick_button->isChecked());
  row->show_color(1, 0.5, 0);
  EXPECT_EQ(row->hex_label->text(), "#FF8000");
  EXPECT_EQ(row->swatch->color, QColor::fromRgbF(1, 0.5, 0));
  row->show_color(1.5, -0.2, 0);  // keyframes may hold any value
  EXPECT_EQ(row->hex_label->text(), "#FF0000");
}

TEST_F(KeyColorRowTest, DialogReportsFirstChangeThenLaterOnes) {
  row->show_color(0, 1, 0);
  row->open_picker();
  QPointer<NativeColorPicker> dialog = row->picker;
  ASSERT_FALSE(dialog.isNull());
  dialog->user_set_color(0.5, 0, 0, 1);
  row->open_picker();  // a second click only raises it
  EXPECT_EQ(row->picker, dialog);
  dialog->user_set_color(0.6, 0, 0, 1);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0].origin, 1);
  EXPECT_EQ(reported[1].origin, 2);
  EXPECT_DOUBLE_EQ(row->rgb[0], 0.6);
  EXPECT_EQ(row->hex_label->text(), "#00FF00");  // the owner answers with show_color

  // A colour within 1e-6 of the dialog's does not move it; another colour does.
  row->show_color(0.6 + 1e-7, 0, 0);
  double r, g, b, a;
  dialog->get_color(r, g, b, a);
  EXPECT_DOUBLE_EQ(r, 0.6);
  row->show_color(0, 0, 1);
  dialog->get_color(r, g, b, a);
  EXPECT_DOUBLE_EQ(b, 1);

  dialog->accept();
  QtApplication::process_events();
  EXPECT_TRUE(dialog.isNull());
  EXPECT_TRUE(row->picker.isNull());
  row->open_picker();
  row->picker->user_set_color(0, 0, 0.5, 1);
  EXPECT_EQ(reported.back().origin, 1);
}

TEST_F(KeyColorRowTest, PicturePickReportsOriginZeroAndEnds) {
  row->pick_button->click();
  EXPECT_TRUE(row->waiting);
  EXPECT_TRUE(row->pick_button->isChecked());
  EXPECT_EQ(row->pick_button->text(), "Click picture...");
  ASSERT_TRUE(native_color_pick_at(1, 0, 0));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].origin, 0);
  EXPECT_EQ(row->hex_label->text(), "#FF0000");  // at once, before the owner answers
  EXPECT_FALSE(row->waiting);
  EXPECT_EQ(row->pick_button->text(), "Pick");
}

TEST_F(KeyColorRowTest, SecondClickCancelsWithoutAColour) {
  row->pick_button->click();
  row->pick_button->click();
  EXPECT_FALSE(row->waiting);
  EXPECT_FALSE(row->pick_button->isChecked());
  EXPECT_FALSE(native_color_pick_running());
  EXPECT_TRUE(reported.empty());
}

TEST_F(KeyColorRowTest, RefusedPickLeavesTheRowIdle) {
  native_color_set_pick_refused(true);
  row->pick_button->click();
  EXPECT_FALSE(row->waiting);
  EXPECT_FALSE(row->pick_button->isChecked());
  EXPECT_EQ(row->pick_button->text(), "Pick");
}

TEST_F(KeyColorRowTest, DestructionDuringAPickCancelsIt) {
  row->pick_button->click();
  ASSERT_TRUE(native_color_pick_running());
  delete row;
  row = nullptr;
  EXPECT_FALSE(native_color_pick_running());
  EXPECT_FALSE(native_color_pick_at(1, 1, 1));
  EXPECT_TRUE(reported.empty());
}

TEST_F(KeyColorRowTest, DialogCallbacksAfterTheRowIsGoneDoNothing) {
  row->open_picker();
  // The dialog outlives its row when taken out of it.
  QPointer<NativeColorPicker> dialog = row->picker;
  dialog->setParent(nullptr);
  delete row;
  row = nullptr;
  dialog->user_set_color(1, 1, 1, 1);
  dialog->accept();
  EXPECT_TRUE(reported.empty());
  delete dialog.data();
}

// -- keyframe row ----------------------------------------------------------------------------

class Setting : public PluginVClient {
 public:
  explicit Setting(PluginServer* s) : PluginVClient(s) {}
  const char* plugin_title() override { return "Setting"; }
  void save_data(KeyFrame* k) override { k->set_data(std::to_string(value).c_str()); }
  void read_data(KeyFrame* k) override { value = atoi(k->get_data()); }
  int value = 7;
};

class KeyframeRowTest : public KitTest {
 protected:
  void SetUp() override {
    client = std::make_unique<Setting>(&server);
    server.client = client.get();
    track = mwindow.edl->tracks->add_track(1);  // one unit a second
    plugin = mwindow.attach_plugin(&server, track, 0, 40);
    row = std::make_unique<pk::KeyframeRow>(client.get(), nullptr, "NRV_TEST_PK_ROW_LOG", "pk#1");
    for (int64 p : {10, 20, 30}) server.add_keyframe(p, "0");
  }
  void TearDown() override {
    unsetenv("NRV_TEST_PK_ROW_LOG");
    row.reset();
    client.reset();
    KitTest::TearDown();
  }
  void at(double seconds) {
    mwindow.edl->local_session->set_selection(seconds, seconds);
    row->refresh();
  }
  PluginServer server;
  std::unique_ptr<Setting> client;
  MWindow mwindow;
  Track* track;
  Plugin* plugin;
  std::unique_ptr<pk::KeyframeRow> row;
};

TEST_F(KeyframeRowTest, StatusAndEnabledStatesAroundKeyframes) {
  struct Case {
    double playhead;
    const char* status;
    bool status_on, prev, mark, next;
    const char* mark_tip;
  } cases[] = {
      {20, "Keyframe 2 of 3", true, true, false, true, "There is a keyframe at the playhead"},
      {5, "Before keyframe 1 of 3", false, false, true, true, "Set a keyframe at the playhead"},
      {25, "Between keyframes 2 and 3", false, true, true, true, "Set a keyframe at the playhead"},
      {35, "After keyframe 3", false, true, true, false, "Set a keyframe at the playhead"},
      {40, "After keyframe 3", false, true, false, false, "The playhead is outside the effect"},
      {10.4, "Keyframe 1 of 3", true, false, false, true, "There is a keyframe at the playhead"},
  };
  for (const Case& c : cases) {
    at(c.playhead);
    SCOPED_TRACE(c.playhead);
    EXPECT_EQ(row->status->text(), c.status);
    EXPECT_EQ(row->status->isEnabled(), c.status_on);
    EXPECT_EQ(row->prev_button->isEnabled(), c.prev);
    EXPECT_EQ(row->mark_button->isEnabled(), c.mark);
    EXPECT_EQ(row->next_button->isEnabled(), c.next);
    EXPECT_EQ(row->mark_button->toolTip(), c.mark_tip);
  }
  // The filled amber diamond marks a keyframe at the playhead.
  at(20);
  QImage mark = row->mark_button->icon().pixmap(QSize(16, 16), 2.0).toImage();
  EXPECT_EQ(mark.pixelColor(16, 16), QColor(224, 176, 48));
}

TEST_F(KeyframeRowTest, NoKeyframesOrNoPlacement) {
  server.clear_keyframes();
  at(5);
  EXPECT_EQ(row->status->text(), "No keyframes");
  EXPECT_FALSE(row->prev_button->isEnabled());
  EXPECT_FALSE(row->next_button->isEnabled());
  EXPECT_TRUE(row->mark_button->isEnabled());
  EXPECT_EQ(row->mark_button->toolTip(), "Set a keyframe at the playhead");

  // A client whose effect is in no project: nothing to do, nothing enabled.
  PluginServer loose;
  Setting orphan(&loose);
  pk::KeyframeRow lone(&orphan, nullptr, "NRV_TEST_PK_ROW_LOG", "pk#2");
  lone.refresh();
  EXPECT_EQ(lone.status->text(), "No keyframes");
  EXPECT_FALSE(lone.mark_button->isEnabled());
  EXPECT_EQ(lone.mark_button->toolTip(), "The playhead is outside the effect");
  lone.mark_clicked();
  lone.prev_clicked();
  EXPECT_EQ(loose.total_keyframes(), 0);
}

TEST_F(KeyframeRowTest, MarkInsertsOneKeyframeAsOneUndoStep) {
  at(25);
  client->value = 42;
  row->mark_button->click();
  ASSERT_EQ(server.total_keyframes(), 4);
  EXPECT_STREQ(server.keyframe_at(25)->get_data(), "42");
  ASSERT_EQ(mwindow.undo->total_steps(), 1);
  EXPECT_STREQ(mwindow.undo->last_description(), "keyframe");
  EXPECT_EQ(server.sync_parameters_calls, 1);
  EXPECT_EQ(row->status->text(), "Keyframe 3 of 4");
  // A second mark at the same place changes nothing, even when called
  // directly on a stale state.
  row->mark_clicked();
  EXPECT_EQ(server.total_keyframes(), 4);
  EXPECT_EQ(mwindow.undo->total_steps(), 1);
  at(26);
  row->mark_button->click();
  EXPECT_EQ(mwindow.undo->total_steps(), 2);  // one step per mark
  mwindow.undo->undo();
  EXPECT_EQ(server.total_keyframes(), 4);
  at(45);
  row->mark_clicked();
  EXPECT_EQ(server.total_keyframes(), 4);
}

TEST_F(KeyframeRowTest, PreviousAndNextMoveThePlayhead) {
  at(25);
  row->prev_button->click();
  EXPECT_DOUBLE_EQ(mwindow.edl->local_session->get_selectionstart(1), 20);
  EXPECT_EQ(row->status->text(), "Keyframe 2 of 3");
  row->next_button->click();
  EXPECT_DOUBLE_EQ(mwindow.edl->local_session->get_selectionstart(1), 30);
  row->next_clicked();  // none after: nothing happens
  EXPECT_DOUBLE_EQ(mwindow.edl->local_session->get_selectionstart(1), 30);
}

TEST_F(KeyframeRowTest, LogWritesEachStateOnceWhileTheVariableIsSet) {
  testing::internal::CaptureStderr();
  at(20);  // not set: nothing
  setenv("NRV_TEST_PK_ROW_LOG", "", 1);
  at(20);
  at(20);
  at(5);
  at(40);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "pk#1: keyframe-row: Keyframe 2 of 3|mark=on|prev=1|next=1\n"
            "pk#1: keyframe-row: Before keyframe 1 of 3|mark=off|prev=0|next=1\n"
            "pk#1: keyframe-row: After keyframe 3|mark=outside|prev=1|next=0\n");
}

}  // namespace
