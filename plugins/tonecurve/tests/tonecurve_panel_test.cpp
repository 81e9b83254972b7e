// The tone-curve panel on the off-screen platform, embedded by the host's
// plug-in dialog in a project with keyframes, undo and a playhead: the
// controls and their undo steps, the panel memory, the area's hit tests and
// drags, the hand-off of histograms from the render side and the test log.
#include "histogram.h"
#include "bistogrampanel.h"

#include "handlerail.h"
#include "mwindow.h"
#include "nativepanel.h"
#include "pk.h"
#include "qtapplication.h"
#include "testhost.h"
#include "vframe.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Factory of the plug-in under test. It goes to host.create and host.create_gui_client, whose
// results are cast statically to HistogramMain, so it has to build exactly that class.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Delivers one mouse event synchronously: sendEvent returns after the widget's handler has run, so
// a test can check its effects on the next line. The button argument is the one that caused the
// event, while held is the state after it, as Qt reports them: a press includes the new button, a
// release leaves it out.
void send(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button,
          Qt::MouseButtons held) {
  QMouseEvent event(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

void press(QWidget* w, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
  send(w, QEvent::MouseButtonPress, at, button, button);
}
// Qt reports no causing button for a move, only the held ones. The left button is fixed here, so
// this helper plays left drags only.
void move_to(QWidget* w, QPointF at) {
  send(w, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
}
void release(QWidget* w, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
  send(w, QEvent::MouseButtonRelease, at, button, Qt::NoButton);
}

// Turns an undo call into a word so that a mismatch in an expected sequence prints readably. Any
// kind other than BEFORE and AFTER comes out as "reset".
std::string kind(const UndoCall& c) {
  switch (c.kind) {
    case UndoCall::BEFORE: return "before";
    case UndoCall::AFTER: return "after";
    default: return "reset";
  }
}

// Replaces a channel's points with the given (x, y) pairs.
void set_points(HistogramPoints& points, std::vector<std::pair<float, float>> xy) {
  // remove_all() leaves the list really empty, unlike clear(), which brings back the two end
  // points. A list given here may therefore hold a single point or lack points at 0 and 1.
  points.remove_all();
  for (auto [x, y] : xy) points.insert(x, y);
}

// An RGB frame of w x h with every component v (8 bits) or v * 257 (16 bits).
std::unique_ptr<VFrame> flat_frame(int w, int h, int model, int v) {
  auto frame = std::make_unique<VFrame>(w, h, model);
  for (int y = 0; y < h; y++) {
    unsigned char* row = frame->get_rows()[y];
    if (model == BC_RGB888) {
      memset(row, v, (size_t)w * 3);
    } else {
      auto* c = reinterpret_cast<uint16_t*>(row);
      // Multiplying by 257 repeats the byte in both halves of the word, so 255 becomes 65535 and
      // 100 becomes 25700. The same v thus means the same level in both colour models.
      for (int i = 0; i < w * 3; i++) c[i] = (uint16_t)(v * 257);
    }
  }
  return frame;
}

}  // namespace

class TonecurvePanelTest : public testing::Test {
 protected:
  // Widgets need a running application object, so it is started before the first fixture is built.
  // The tests outside this fixture call it themselves.
  static void SetUpTestSuite() { QtApplication::start(); }
  void SetUp() override {
    // Both variables change what a panel does, so values inherited from the shell or left by an
    // earlier test are dropped before the client exists.
    unsetenv("NRV_TONECURVE_LEGACY_WINDOW");
    unsetenv("NRV_TEST_BEZIER_LOG");
    client = static_cast<HistogramMain*>(host.create(new_plugin));
    track = mwindow.edl->tracks->add_track(1);
    mwindow.attach_plugin(host.get_server(), track, 0, 100);
  }
  // Shows the panel at a fixed dialog size and lets Qt settle the layout. Screen positions from
  // at() are meaningful only afterwards, since they depend on the area's final size. The ASSERT
  // leaves this function only, not the calling test.
  void open() {
    dialog = std::make_unique<NativePanelDialog>(client);
    panel = static_cast<BezierCurvesPanel*>(dialog->panel());
    ASSERT_NE(panel, nullptr);
    dialog->resize(420, 900);
    dialog->show();
    QtApplication::process_events();
  }
  // Destroys the dialog together with its panel, clears the raw pointer that would otherwise
  // dangle, then runs the event loop so that anything still queued for the panel is handled now.
  // Calling it with nothing open does no harm, which TearDown relies on.
  void close() {
    dialog.reset();
    panel = nullptr;
    QtApplication::process_events();
  }
  void TearDown() override {
    // The panel goes while the host, the client and the project are all still alive, because the
    // members are destroyed only after TearDown.
    close();
    unsetenv("NRV_TEST_BEZIER_LOG");
  }
  PluginServer* server() { return host.get_server(); }
  std::vector<UndoCall>& calls() { return mwindow.undo->calls; }
  // Start of the log lines of this fixture's client. The id comes from its server, so the text is
  // not the same for every instance.
  std::string prefix() { return "bezier-panel#" + std::to_string(server()->plugin_id); }
  HistogramPoints& points(int c) { return client->config.points[c]; }
  // The screen position of a level pair on the area.
  QPointF at(double u, double v) { return panel->area->to_screen(u, v); }

  // Members are destroyed in reverse order, so the dialog, declared last among the owners, goes
  // before the project and the host it refers to. client, track and panel are plain pointers that
  // this fixture does not delete.
  TestHost host;
  HistogramMain* client = nullptr;
  MWindow mwindow;
  Track* track = nullptr;
  std::unique_ptr<NativePanelDialog> dialog;
  BezierCurvesPanel* panel = nullptr;
};

// -- hooks, memory, controls ------------------------------------------------------------------

TEST_F(TonecurvePanelTest, LegacySwitchEvenWhenEmptyGivesNoPanel) {
  EXPECT_EQ(client->has_native_panel(), 1);
  setenv("NRV_TONECURVE_LEGACY_WINDOW", "", 1);
  // The same client answers 1 and then 0, so the variable is looked up at each call and not
  // remembered from construction.
  EXPECT_EQ(client->has_native_panel(), 0);
  NativePanelDialog none(client);
  EXPECT_EQ(none.panel(), nullptr);
  // The tests without the fixture do not run SetUp, so the variable must not stay set for them.
  unsetenv("NRV_TONECURVE_LEGACY_WINDOW");
}

TEST_F(TonecurvePanelTest, NewClientOpensOnValueWithoutSelection) {
  open();
  EXPECT_EQ(client->panel.data(), panel);
  EXPECT_EQ(client->mode, HISTOGRAM_VALUE);
  // An index of -1 stands for no selected point; the point controls are disabled in that state.
  EXPECT_EQ(client->current_point, -1);
  EXPECT_TRUE(panel->mode_buttons[HISTOGRAM_VALUE]->isChecked());
  EXPECT_FALSE(panel->x_spin->isEnabled());
  // The timer exists only when the log variable is set, and SetUp has removed it.
  EXPECT_EQ(panel->log_timer, nullptr);
  EXPECT_EQ(server()->configure_changes, 0);
}

TEST_F(TonecurvePanelTest, ReopeningKeepsChannelAndSelectionUnlessThePointCountChanged) {
  open();
  panel->set_mode(HISTOGRAM_GREEN);
  panel->select_point(1);
  close();
  // Overwriting the client's own fields shows that the remembered channel and selection are kept
  // somewhere else and are written back when a panel opens.
  client->mode = HISTOGRAM_VALUE;
  client->current_point = -1;
  open();
  EXPECT_EQ(client->mode, HISTOGRAM_GREEN);
  EXPECT_EQ(client->current_point, 1);
  EXPECT_TRUE(panel->mode_buttons[HISTOGRAM_GREEN]->isChecked());
  close();
  // The green list grows from two points to three while no panel is open. Index 1 would now mean a
  // different point, so the selection is dropped, while the channel is still restored.
  points(HISTOGRAM_GREEN).insert(0.5f, 0.5f);  // as through a keyframe
  open();
  EXPECT_EQ(client->mode, HISTOGRAM_GREEN);
  EXPECT_EQ(client->current_point, -1);
}

TEST_F(TonecurvePanelTest, ClickingTheActiveChannelChangesNothingAnotherClearsTheSelection) {
  open();
  panel->select_point(1);
  // The selection survives this click, so the handler must tell the active channel apart from a
  // real change. Switching to red clears the index, because it referred to a point of the value
  // channel.
  panel->mode_buttons[HISTOGRAM_VALUE]->click();
  EXPECT_EQ(client->current_point, 1);
  EXPECT_EQ(client->mode, HISTOGRAM_VALUE);
  panel->mode_buttons[HISTOGRAM_RED]->click();
  EXPECT_EQ(client->mode, HISTOGRAM_RED);
  EXPECT_EQ(client->current_point, -1);
  // Channel and selection are state of the view: changing them must not write a keyframe.
  EXPECT_EQ(server()->configure_changes, 0);
}

// A typed x is limited to 0.001 away from each neighbour. With the next point at 0.7 an entry of
// 0.95 becomes 0.699, and with the previous one at 0.2 an entry of 0.05 becomes 0.201. If the
// neighbours are less than 0.002 apart, no position satisfies both limits and the point keeps its
// x.
TEST_F(TonecurvePanelTest, TypedXStaysInsideItsNeighbours) {
  open();
  struct Case {
    std::vector<std::pair<float, float>> list;
    double typed;
    float expected;
  };
  const Case cases[] = {
      {{{0, 0}, {0.5f, 0.5f}, {1, 1}}, 0.95, 0.95f},
      {{{0, 0}, {0.5f, 0.5f}, {0.7f, 0.8f}, {1, 1}}, 0.95, 0.699f},  // beyond the next point
      {{{0.2f, 0}, {0.5f, 0.5f}, {1, 1}}, 0.05, 0.201f},            // beyond the previous point
      {{{0.5f, 0}, {0.5007f, 0.5f}, {0.5015f, 1}}, 0.9, 0.5007f},    // 0.0015 apart: stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    set_points(points(HISTOGRAM_VALUE), c.list);
    panel->select_point(1);
    // The counter runs on through all the cases, so each case compares against its own starting
    // value.
    const int changes = server()->configure_changes;
    panel->x_spin->setValue(c.typed);
    EXPECT_NEAR(points(HISTOGRAM_VALUE).get_item(1)->x, c.expected, 1e-6);
    EXPECT_EQ(server()->configure_changes, changes + 1);  // committed in every case
    // The box shows the limited value, not the typed one, rounded to three decimals: 0.5007 is
    // displayed as 0.501 while the point itself keeps 0.5007.
    EXPECT_NEAR(panel->x_spin->value(), std::round((double)c.expected * 1000) / 1000.0, 1e-9);
  }
}

// The two ways of setting the minimum follow different rules. Dragging on the rail is limited by
// the maximum, so a pull to 1.05 ends at 0.8. The spin box stores 0.9 even though that lies above
// the maximum, and it leaves the maximum alone.
TEST_F(TonecurvePanelTest, RailMinStopsAtMaxTypedMinIsStoredAsTyped) {
  open();
  client->config.output_max[HISTOGRAM_VALUE] = 0.8f;
  panel->refresh_view();
  pk::HandleRail* rail = panel->output_rail;
  const double y = rail->height() - 10;
  press(rail, {rail->value_to_x(0), y});
  // The target lies past the end of the 0 to 1 range, so it is the limit and not the mouse
  // position that decides the result.
  move_to(rail, {rail->value_to_x(1.05), y});
  release(rail, {rail->value_to_x(1.05), y});
  EXPECT_FLOAT_EQ(client->config.output_min[HISTOGRAM_VALUE], 0.8f);
  panel->min_spin->setValue(0.9);
  EXPECT_FLOAT_EQ(client->config.output_min[HISTOGRAM_VALUE], 0.9f);
  EXPECT_FLOAT_EQ(client->config.output_max[HISTOGRAM_VALUE], 0.8f);
}

TEST_F(TonecurvePanelTest, ClearTakesOnlyTheChannelResetEverythingButTheChannel) {
  open();
  panel->set_mode(HISTOGRAM_RED);
  HistogramConfig& config = client->config;
  // Every channel gets values that differ from the defaults; otherwise an untouched channel could
  // not be told from one that was reset by mistake.
  for (int c = 0; c < HISTOGRAM_MODES; c++) {
    set_points(points(c), {{0.1f, 0.2f}, {0.4f, 0.6f}, {0.9f, 0.7f}});
    config.output_min[c] = 0.1f;
    config.output_max[c] = 0.9f;
  }
  config.threshold = 0.5f;
  config.automatic = 1;
  config.split = 1;
  config.smoothMode = HISTOGRAM_BEZIER;
  panel->clear_button->click();
  // The clear button brings red back to the line from 0 to 1 and its output range to 0 and 1. The
  // other channels and the settings shared by all of them stay as they were.
  EXPECT_EQ(points(HISTOGRAM_RED).total(), 2);
  EXPECT_EQ(points(HISTOGRAM_RED).first->x, 0);
  EXPECT_EQ(points(HISTOGRAM_RED).last->x, 1);
  EXPECT_EQ(config.output_min[HISTOGRAM_RED], 0);
  EXPECT_EQ(config.output_max[HISTOGRAM_RED], 1);
  for (int c : {HISTOGRAM_GREEN, HISTOGRAM_BLUE, HISTOGRAM_VALUE}) {
    EXPECT_EQ(points(c).total(), 3);
    EXPECT_FLOAT_EQ(config.output_min[c], 0.1f);
  }
  EXPECT_FLOAT_EQ(config.threshold, 0.5f);
  EXPECT_EQ(config.automatic, 1);
  EXPECT_EQ(config.split, 1);
  EXPECT_EQ(config.smoothMode, HISTOGRAM_BEZIER);

  panel->reset_button->click();
  for (int c = 0; c < HISTOGRAM_MODES; c++) {
    EXPECT_EQ(points(c).total(), 2);
    EXPECT_EQ(config.output_min[c], 0);
    EXPECT_EQ(config.output_max[c], 1);
  }
  EXPECT_FLOAT_EQ(config.threshold, 1.0f);
  EXPECT_EQ(config.automatic, 0);
  EXPECT_EQ(config.split, 0);
  EXPECT_EQ(config.smoothMode, HISTOGRAM_LINEAR);
  // The reset covers the configuration only. The shown channel is not part of it, so the panel
  // stays on red.
  EXPECT_EQ(client->mode, HISTOGRAM_RED);
  // The widgets have to follow the reset as well, not just the stored settings.
  EXPECT_EQ(panel->smooth_box->currentText(), QStringLiteral("Linear"));
}

TEST_F(TonecurvePanelTest, AutomaticDisablesThePointControls) {
  open();
  // A point is selected first, so that the controls are enabled and their later disabling can only
  // come from the automatic mode.
  panel->select_point(0);
  EXPECT_TRUE(panel->x_spin->isEnabled());
  panel->automatic_check->setChecked(true);
  EXPECT_EQ(client->config.automatic, 1);
  for (QWidget* w : std::initializer_list<QWidget*>{panel->x_spin, panel->y_spin, panel->delete_button})
    EXPECT_FALSE(w->isEnabled());
  EXPECT_TRUE(panel->area->locked);
}

TEST_F(TonecurvePanelTest, DeletingBothEndPointsLeavesAnEmptyListAClickAddsAgain) {
  open();
  panel->select_point(0);
  panel->delete_button->click();
  // Once the first point is gone the former second one has index 0, so the same index is selected
  // again.
  panel->select_point(0);
  panel->delete_button->click();
  EXPECT_EQ(points(HISTOGRAM_VALUE).total(), 0);
  EXPECT_EQ(client->current_point, -1);
  // With no points left there is nothing to grab or to use as a neighbour, and the click still has
  // to insert a point and select it as index 0.
  press(panel->area, at(0.5, 0.25));
  release(panel->area, at(0.5, 0.25));
  ASSERT_EQ(points(HISTOGRAM_VALUE).total(), 1);
  EXPECT_NEAR(points(HISTOGRAM_VALUE).first->x, 0.5, 0.005);
  EXPECT_NEAR(points(HISTOGRAM_VALUE).first->y, 0.25, 0.005);
  EXPECT_EQ(client->current_point, 0);
}

// Each move writes a before/after pair and one keyframe, and the resets around the whole drag keep
// it apart from other edits. Two moves therefore give six undo calls and two keyframes but a
// single step for the user.
TEST_F(TonecurvePanelTest, APointDragIsOneUndoStepAStillDragWritesNothing) {
  open();
  set_points(points(HISTOGRAM_VALUE), {{0, 0}, {0.5f, 0.5f}, {1, 1}});
  panel->refresh_view();
  press(panel->area, at(0.5, 0.5));
  move_to(panel->area, at(0.5, 0.6));
  move_to(panel->area, at(0.5, 0.7));
  release(panel->area, at(0.5, 0.7));
  const char* expected[] = {"reset", "before", "after", "before", "after", "reset"};
  // Must be an ASSERT: the loop below indexes expected by the number of calls and would run past
  // its six entries.
  ASSERT_EQ(calls().size(), 6u);
  for (size_t i = 0; i < calls().size(); i++) {
    SCOPED_TRACE(i);
    const UndoCall& c = calls()[i];
    EXPECT_EQ(kind(c), expected[i]);
    if (c.kind != UndoCall::RESET) {
      EXPECT_EQ(c.description, "tweek");
    }
    if (c.kind == UndoCall::BEFORE) {
      EXPECT_EQ(c.creator, (void*)client);
      EXPECT_EQ(c.flags, INT64_MAX);
    }
  }
  EXPECT_EQ(server()->applied_keyframes, 2);
  EXPECT_EQ(mwindow.undo->total_steps(), 1);
  EXPECT_NEAR(points(HISTOGRAM_VALUE).get_item(1)->y, 0.7, 1e-3);
  // Pressed and let go without moving: nothing at all.
  calls().clear();
  // No undo call at all is recorded here, so the opening reset belongs to the first real change of
  // a drag and not to the press.
  press(panel->area, at(0.5, 0.7));
  release(panel->area, at(0.5, 0.7));
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(server()->applied_keyframes, 2);
}

TEST_F(TonecurvePanelTest, AreaHeightFollowsTheWidth) {
  open();
  struct Case {
    int width, height;
  };
  // Three fifths of the width, between 190 and 480.
  for (const Case& c : {Case{400, 240}, Case{318, 190}, Case{200, 190}, Case{319, 191},
                        Case{500, 300}, Case{801, 480}, Case{802, 480}, Case{1200, 480}}) {
    SCOPED_TRACE(c.width);
    panel->fit_to_width(c.width);
    EXPECT_EQ(panel->area_height, c.height);
    EXPECT_EQ(panel->area->height(), c.height);
  }
}

TEST_F(TonecurvePanelTest, AScrollBarShowingKeepsTheAreaHeight) {
  HistogramMain* other = static_cast<HistogramMain*>(host.create_gui_client(new_plugin));
  QScrollArea scroll;
  scroll.setWidgetResizable(true);
  // Forces the bar to be visible, so the test does not depend on whether the content happens to
  // overflow.
  scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* made = static_cast<BezierCurvesPanel*>(other->create_native_panel(nullptr));
  scroll.setWidget(made);
  scroll.resize(600, 300);
  scroll.show();
  QtApplication::process_events();
  ASSERT_TRUE(scroll.verticalScrollBar()->isVisible());
  const int bar = scroll.verticalScrollBar()->width();
  // The panel is given the width that remains beside the bar but answers with the height for the
  // full 500: 500 x 3 / 5 = 300. The height therefore does not change when the bar appears, which
  // could otherwise alter the need for the bar itself.
  made->fit_to_width(500 - bar);
  EXPECT_EQ(made->area_height, 300);
}

// -- the area -------------------------------------------------------------------------------

TEST_F(TonecurvePanelTest, ATinyAreaStillHasACanvas) {
  open();
  BezierCurveArea tiny(panel, client, nullptr);
  tiny.resize(24, 40);
  // The margins are 12 pixels left, right and above and 28 below, so 24 x 40 would leave a canvas
  // of 0 x 0. It is kept at 1 x 1 because the conversions from screen to level divide by its size.
  EXPECT_EQ(tiny.canvas(), QRect(12, 12, 1, 1));
  EXPECT_TRUE(std::isfinite(tiny.to_x(100)));
  EXPECT_TRUE(std::isfinite(tiny.to_y(100)));
  QImage picture(24, 40, QImage::Format_ARGB32);
  tiny.render(&picture);  // paints without dividing by zero
}

TEST_F(TonecurvePanelTest, PointGrabRadiusIsBelow13Pixels) {
  open();
  struct Case {
    double offset;
    int total_after;
  };
  for (const Case& c : {Case{12.9, 2}, Case{13.0, 3}}) {
    SCOPED_TRACE(c.offset);
    // clear() restores the two end points, so each case starts with two and a third one can only
    // come from the click.
    points(HISTOGRAM_VALUE).clear();
    panel->select_point(-1);
    // Directly above the point at (0, 0), so the offset is the whole distance. At 12.9 pixels the
    // press takes hold of the existing point; at 13.0 it counts as empty canvas and adds one.
    const QPointF p = at(0, 0) + QPointF(0, -c.offset);
    press(panel->area, p);
    release(panel->area, p);
    EXPECT_EQ(points(HISTOGRAM_VALUE).total(), c.total_after);
  }
}

TEST_F(TonecurvePanelTest, HandlesOnlyWithSmoothModes) {
  open();
  struct Case {
    int smooth;
    int kind;
  };
  for (const Case& c : {Case{HISTOGRAM_LINEAR, 1}, Case{HISTOGRAM_POLYNOMINAL, 2},
                        Case{HISTOGRAM_BEZIER, 2}}) {
    SCOPED_TRACE(c.smooth);
    set_points(points(HISTOGRAM_VALUE), {{0.5f, 0.5f}});
    HistogramPoint* q = points(HISTOGRAM_VALUE).first;
    q->gradient = 0;
    q->xoffset_right = 0.1f;
    client->config.smoothMode = c.smooth;
    panel->refresh_view();
    // On the right handle, 13 px or more from the point (a tenth is > 30 px).
    const QPointF h = at(0.6, 0.5);
    // Guards the setup: if the handle were within the grab radius of its point, the press would
    // take the point and the test would prove nothing about handles.
    ASSERT_GE(std::hypot(h.x() - at(0.5, 0.5).x(), 0.0), 13);
    press(panel->area, h);
    // Linear: an empty spot, a new point is the drag.
    EXPECT_EQ(points(HISTOGRAM_VALUE).total(), c.kind == 1 ? 2 : 1);
    // A drag_kind of 1 is a point, 2 a right handle and 3 a left handle.
    EXPECT_EQ(panel->area->drag_kind, 1 == c.kind ? 1 : 2);
    release(panel->area, h);
  }
}

// Every case has a handle exactly under (0.5, 0.5). In the first both offsets are 0.1 from 0.4. In
// the second 0.3 + 0.2 meets 0.7 - 0.2, and the right handle of point 0 wins. In the third point 0
// reaches only 0.35, so the left handle of point 1 is taken.
TEST_F(TonecurvePanelTest, HandleTiesGoToTheRightHandleAndTheEarlierPoint) {
  open();
  client->config.smoothMode = HISTOGRAM_BEZIER;
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> list;
    float left0, right0, left1, right1;
    int kind, point;
  };
  const Case cases[] = {
      // One point whose two handles lie on one spot.
      {"same point", {{0.4f, 0.5f}}, 0.1f, 0.1f, 0, 0, 2, 0},
      // The first point's right handle and the second's left one coincide.
      {"two points", {{0.3f, 0.5f}, {0.7f, 0.5f}}, -0.05f, 0.2f, -0.2f, 0.05f, 2, 0},
      // The second point's left handle alone is near.
      {"left alone", {{0.3f, 0.5f}, {0.7f, 0.5f}}, -0.05f, 0.05f, -0.2f, 0.05f, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_points(points(HISTOGRAM_VALUE), c.list);
    HistogramPoint* a = points(HISTOGRAM_VALUE).first;
    a->gradient = 0;
    a->xoffset_left = c.left0;
    a->xoffset_right = c.right0;
    if (HistogramPoint* b = a->next) {
      b->gradient = 0;
      b->xoffset_left = c.left1;
      b->xoffset_right = c.right1;
    }
    // Drops the selection left by the previous case, so the index checked below comes from this
    // press. Taking a handle also selects the point it belongs to.
    panel->select_point(-1);
    const QPointF spot = at(0.5, 0.5);
    press(panel->area, spot);
    EXPECT_EQ(panel->area->drag_kind, c.kind);
    EXPECT_EQ(client->current_point, c.point);
    release(panel->area, spot);
  }
}

// The right handle must stay right of its point and the left one left of it. A move across the
// point is ignored as a whole, so neither the gradient nor a keyframe is written.
TEST_F(TonecurvePanelTest, AHandleDraggedToTheWrongSideCommitsNothing) {
  open();
  client->config.smoothMode = HISTOGRAM_BEZIER;
  set_points(points(HISTOGRAM_VALUE), {{0.5f, 0.5f}});
  HistogramPoint* q = points(HISTOGRAM_VALUE).first;
  q->gradient = 0;
  q->xoffset_right = 0.1f;
  q->xoffset_left = -0.1f;
  struct Case {
    double grab, to;
  };
  for (const Case& c : {Case{0.6, 0.4}, Case{0.4, 0.6}}) {
    SCOPED_TRACE(c.grab);
    panel->refresh_view();
    press(panel->area, at(c.grab, 0.5));
    // The height changes along with the side, so a wrongly accepted move would show up: from (0.5,
    // 0.5) to (0.4, 0.8) is a slope of -3, not 0.
    move_to(panel->area, at(c.to, 0.8));
    release(panel->area, at(c.to, 0.8));
    EXPECT_EQ(q->gradient, 0);
    EXPECT_EQ(server()->applied_keyframes, 0);
  }
  // To the right side the slope follows the handle.
  press(panel->area, at(0.6, 0.5));
  move_to(panel->area, at(0.7, 0.7));
  release(panel->area, at(0.7, 0.7));
  EXPECT_NEAR(q->gradient, 1.0, 0.02);  // rise 0.2 over 0.2
  // Dragging one handle changes the shared gradient but leaves the offset of the opposite handle
  // alone.
  EXPECT_NEAR(q->xoffset_left, -0.1, 1e-6);
}

// Dragging obeys the same spacing as typing: 0.001 from each neighbour. In the last case the
// neighbours are 0.0016 apart, so x is frozen at 0.5008, yet the height still follows the mouse to
// 0.2.
TEST_F(TonecurvePanelTest, APointDraggedOntoItsNeighbourStops0001Short) {
  open();
  struct Case {
    std::vector<std::pair<float, float>> list;
    double to_x;
    float x;
  };
  const Case cases[] = {
      {{{0, 0}, {0.5f, 0.5f}, {0.7f, 0.7f}}, 0.9, 0.699f},
      {{{0.3f, 0}, {0.5f, 0.5f}, {1, 1}}, 0.1, 0.301f},
      {{{0.5f, 0}, {0.5008f, 0.5f}, {0.5016f, 1}}, 0.9, 0.5008f},  // under 0.002: only up and down
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to_x);
    set_points(points(HISTOGRAM_VALUE), c.list);
    HistogramPoint* q = points(HISTOGRAM_VALUE).get_item(1);
    panel->select_point(1);
    press(panel->area, at(q->x, q->y));
    move_to(panel->area, at(c.to_x, 0.2));
    release(panel->area, at(c.to_x, 0.2));
    EXPECT_NEAR(q->x, c.x, 1e-6);
    EXPECT_NEAR(q->y, 0.2, 0.01);
  }
}

// A new point's gradient is that of the straight line between its neighbours, whatever the height
// of the click. Between (0.5, 0.8) and (1, 1) this is 0.2 / 0.5 = 0.4. Where a side has no
// neighbour, the corner (0, 0) or (1, 1) stands in, so left of a lone (0.5, 0.8) it is 0.8 / 0.5 =
// 1.6.
TEST_F(TonecurvePanelTest, NewPointsTakeTheirSlopeAndKeepApart) {
  open();
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> list;
    double x, y;
    float expected_x, gradient;
  };
  const Case cases[] = {
      {"on an existing level", {{0, 0}, {0.5f, 0.8f}, {1, 1}}, 0.5, 0.2, 0.501f, 0.4f},
      {"left of all", {{0.5f, 0.8f}}, 0.25, 0.1, 0.25f, 1.6f},   // from (0, 0)
      {"right of all", {{0.5f, 0.8f}}, 0.75, 0.1, 0.75f, 0.4f},  // to (1, 1)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_points(points(HISTOGRAM_VALUE), c.list);
    panel->area->add_point(at(c.x, c.y));
    // add_point selects what it inserted, so the current index leads to the new point wherever it
    // landed in the list.
    HistogramPoint* n = points(HISTOGRAM_VALUE).get_item(client->current_point);
    ASSERT_NE(n, nullptr);
    EXPECT_NEAR(n->x, c.expected_x, 2e-3);
    EXPECT_NEAR(n->gradient, c.gradient, 1e-2);
  }
}

// A right click acts on points alone: on a handle or on empty canvas it neither adds nor selects.
// In automatic mode the area is locked, and then a left press may still select a point, but
// dragging, adding and deleting are all off.
TEST_F(TonecurvePanelTest, RightClicksAndALockedArea) {
  open();
  client->config.smoothMode = HISTOGRAM_BEZIER;
  set_points(points(HISTOGRAM_VALUE), {{0.5f, 0.5f}});
  HistogramPoint* q = points(HISTOGRAM_VALUE).first;
  q->gradient = 0;
  q->xoffset_right = 0.1f;
  panel->refresh_view();
  for (QPointF p : {at(0.6, 0.5), at(0.2, 0.9)}) {  // a handle, empty canvas
    press(panel->area, p, Qt::RightButton);
    release(panel->area, p, Qt::RightButton);
    EXPECT_EQ(points(HISTOGRAM_VALUE).total(), 1);
    EXPECT_EQ(client->current_point, -1);
  }
  client->config.automatic = 1;
  // The setting was written straight into the configuration, so the view has to be refreshed for
  // the area to take over the lock.
  panel->refresh_view();
  press(panel->area, at(0.5, 0.5), Qt::RightButton);
  EXPECT_EQ(points(HISTOGRAM_VALUE).total(), 1);
  EXPECT_EQ(client->current_point, -1);  // not even selected
  press(panel->area, at(0.5, 0.5));
  move_to(panel->area, at(0.5, 0.9));
  release(panel->area, at(0.5, 0.9));
  EXPECT_EQ(client->current_point, 0);  // only selected
  EXPECT_FLOAT_EQ(q->y, 0.5f);
  press(panel->area, at(0.2, 0.9));
  release(panel->area, at(0.2, 0.9));
  EXPECT_EQ(points(HISTOGRAM_VALUE).total(), 1);
  EXPECT_EQ(server()->applied_keyframes, 0);
  // Unlocked, a right click on the point deletes it.
  client->config.automatic = 0;
  panel->refresh_view();
  // Here the press alone deletes the point; no release is needed.
  press(panel->area, at(0.5, 0.5), Qt::RightButton);
  EXPECT_EQ(points(HISTOGRAM_VALUE).total(), 0);
}

class TonecurvePaintTest : public TonecurvePanelTest {
 protected:
  // Renders the area into a transparent image at an exact size. Only DrawChildren is passed, so Qt
  // does not fill in the window background and pixels the area does not paint keep an alpha of 0,
  // which the label test relies on.
  QImage picture(int w, int h) {
    panel->area->setFixedSize(w, h);
    QImage p(w, h, QImage::Format_ARGB32);
    p.fill(Qt::transparent);
    panel->area->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    return p;
  }
  // Puts a finished analysis straight into the panel, bypassing the client, with the same count in
  // two bins of the value histogram and zero everywhere else. The fullest bin therefore holds
  // exactly peak.
  void analysis_with_peak(int peak) {
    auto a = std::make_unique<BezierCurvesAnalysis>();
    a->bins = 307;
    for (auto& h : a->histograms) h.assign(307, 0);
    a->histograms[HISTOGRAM_VALUE][100] = peak;
    a->histograms[HISTOGRAM_VALUE][200] = peak;
    panel->analysis = std::move(a);
  }
};

TEST_F(TonecurvePaintTest, BackdropOnlyWhenTheFullestBinHoldsMoreThanOne) {
  open();
  const QColor grey(132, 132, 132);
  for (int peak : {0, 1, 2, 50}) {
    SCOPED_TRACE(peak);
    analysis_with_peak(peak);
    const QImage p = picture(320, 240);
    // The canvas is 296 columns wide; column 193 covers bin 200 alone
    // (193 x 307 / 296 = 200.2, 194 x 307 / 296 = 201.2).
    const int column = 12 + 193;
    bool bar = false;
    // Searches the canvas rows only, between the top margin of 12 and the bottom one of 28. A
    // single pixel in the backdrop's grey is enough, as other drawing may cover parts of the bar.
    for (int y = 12; y < 240 - 28; y++) bar = bar || p.pixelColor(column, y) == grey;
    EXPECT_EQ(bar, peak > 1);
  }
}

TEST_F(TonecurvePaintTest, OuterLabelsOnlyOnCanvasesWiderThan720) {
  open();
  // Tells whether anything was painted in the bottom 16 rows, where the labels are, between the
  // columns x0 and x1 (x1 excluded).
  auto ink_in = [](const QImage& p, int x0, int x1) {
    bool any = false;
    for (int y = p.height() - 16; y < p.height(); y++)
      for (int x = x0; x < x1; x++) any = any || p.pixelColor(x, y).alpha() > 0;
    return any;
  };
  struct Case {
    int w;
    bool outer;
  };
  // The side margins take 24 pixels, so a width of 744 leaves a canvas of exactly 720, which is
  // not yet wide enough, and 745 leaves 721.
  for (const Case& c : {Case{744, false}, Case{745, true}, Case{900, true}}) {
    SCOPED_TRACE(c.w);
    const QImage p = picture(c.w, 200);
    EXPECT_EQ(ink_in(p, 12, 30), c.outer);
    EXPECT_EQ(ink_in(p, c.w - 30, c.w - 12), c.outer);
    // The remaining labels must appear at every width; without this check a label row that
    // vanished altogether would pass the narrow case.
    EXPECT_TRUE(ink_in(p, 0, c.w));
  }
}

// -- hand-off ---------------------------------------------------------------------------------

TEST_F(TonecurvePanelTest, NothingIsCountedWithoutAPanel) {
  auto frame = flat_frame(4, 4, BC_RGB888, 128);
  client->post_panel_analysis(frame.get());
  EXPECT_EQ(client->slots, 0);
  EXPECT_EQ(client->accum[0], nullptr);
}

TEST_F(TonecurvePanelTest, TwoFramesOneDeliveryWithTheSecond) {
  open();
  auto first = flat_frame(4, 4, BC_RGB888, 40);
  auto second = flat_frame(6, 5, BC_RGB888, 200);
  // Posting from another thread queues the delivery to the GUI thread. That thread is blocked in
  // join() and runs no events until later, so both posts are certain to be made before either can
  // be delivered.
  std::thread([&] {
    client->post_panel_analysis(first.get());
    client->post_panel_analysis(second.get());
  }).join();
  EXPECT_EQ(panel->analysis_count, 0);
  QtApplication::process_events();
  EXPECT_EQ(panel->analysis_count, 1);
  ASSERT_TRUE(panel->analysis);
  // The second frame has 6 x 5 = 30 pixels and the first 16, so 30 shows that the newer one
  // replaced the older and the two were not added up.
  EXPECT_EQ(panel->analysis->pixels, 30);
  // Every pixel counted in one bin of the value histogram: the one of 200.
  const std::vector<int>& v = panel->analysis->histograms[HISTOGRAM_VALUE];
  // The bins cover the levels from -0.1 to 1.1, a span of 1.2. For 200 this gives (0.784 + 0.1) /
  // 1.2 x 307 = 226.2, so bin 226; two bins on either side allow for a different rounding in the
  // counting.
  const int level_bin = (int)std::lround((200 / 255.0 + 0.1) / 1.2 * 307);
  int total = 0;
  for (int b = level_bin - 2; b <= level_bin + 2; b++) total += v[b];
  EXPECT_EQ(total, 30);
}

TEST_F(TonecurvePanelTest, BinsByColourModel) {
  open();
  struct Case {
    int model, bins;
  };
  // Both counts are 1.2 times the number of levels of a component, cut to a whole number: 256 x
  // 1.2 = 307.2 and 65536 x 1.2 = 78643.2.
  for (const Case& c : {Case{BC_RGB888, 307}, Case{BC_RGB161616, 78643}}) {
    SCOPED_TRACE(c.model);
    auto frame = flat_frame(3, 3, c.model, 100);
    client->post_panel_analysis(frame.get());  // GUI thread: delivered at once
    ASSERT_TRUE(panel->analysis);
    EXPECT_EQ(panel->analysis->bins, c.bins);
    EXPECT_EQ(panel->analysis->histograms[HISTOGRAM_RED].size(), (size_t)c.bins);
  }
  EXPECT_EQ(panel->analysis_count, 2);
}

TEST_F(TonecurvePanelTest, ADetachedPanelDeclinesAndChangesNothing) {
  open();
  auto frame = flat_frame(3, 3, BC_RGB888, 100);
  client->post_panel_analysis(frame.get());
  ASSERT_EQ(panel->analysis_count, 1);
  const BezierCurvesAnalysis* kept = panel->analysis.get();
  // Qt sends this event just before a widget gets a new parent. Sending it alone sets the panel's
  // detached flag while the widget stays in place, so its controls can still be operated below.
  QEvent about_to_change(QEvent::ParentAboutToChange);
  QApplication::sendEvent(panel, &about_to_change);
  ASSERT_EQ(panel->detached, 1);
  client->post_panel_analysis(frame.get());
  EXPECT_EQ(panel->analysis_count, 1);
  // The same object is still there, so the earlier analysis was neither replaced nor rebuilt.
  EXPECT_EQ(panel->analysis.get(), kept);
  // Button, spin box and mouse are each tried in turn; a detached panel must pass none of them on
  // to the configuration or to the undo stack.
  panel->clear_button->click();
  panel->x_spin->setValue(0.3);
  press(panel->area, at(0.3, 0.3));
  release(panel->area, at(0.3, 0.3));
  EXPECT_EQ(points(HISTOGRAM_VALUE).total(), 2);
  EXPECT_EQ(server()->configure_changes, 0);
  EXPECT_TRUE(calls().empty());
}

// In automatic mode a delivered analysis sets the points of the red channel, but not during a
// drag. Ending the drag does not make up for the one held back; the points move with the next
// delivery.
TEST_F(TonecurvePanelTest, AutomaticPointsChangeOnlyWithTheFirstRecordAfterADrag) {
  open();
  client->config.automatic = 1;
  panel->refresh_view();
  auto dark = flat_frame(4, 4, BC_RGB888, 60);
  auto light = flat_frame(4, 4, BC_RGB888, 180);
  client->post_panel_analysis(dark.get());
  ASSERT_EQ(points(HISTOGRAM_RED).total(), 4);
  // Taken as the reference for the dark frame. The light one is (180 - 60) / 255 = 0.47 higher, so
  // the margin of 0.3 used below is clearly exceeded once its analysis is applied.
  const float low_dark = points(HISTOGRAM_RED).get_item(1)->x;
  panel->drag_begin();
  client->post_panel_analysis(light.get());
  // The analysis itself is still accepted during the drag; only the points are held.
  EXPECT_EQ(panel->analysis_count, 2);
  EXPECT_EQ(points(HISTOGRAM_RED).get_item(1)->x, low_dark);
  panel->drag_end();
  EXPECT_EQ(points(HISTOGRAM_RED).get_item(1)->x, low_dark);
  client->post_panel_analysis(light.get());
  EXPECT_GT(points(HISTOGRAM_RED).get_item(1)->x, low_dark + 0.3f);
  EXPECT_EQ(points(HISTOGRAM_VALUE).total(), 2);
  EXPECT_EQ(server()->configure_changes, 0);  // shown, never committed
}

TEST_F(TonecurvePanelTest, APanelClosedWithADeliveryQueuedIsSafe) {
  open();
  auto frame = flat_frame(4, 4, BC_RGB888, 60);
  // Leaves a delivery waiting in the GUI thread's queue, as no events run between the join and the
  // closing of the panel.
  std::thread([&] { client->post_panel_analysis(frame.get()); }).join();
  close();
  QtApplication::process_events();
  // The client's guarded pointer becomes null when the widget is destroyed, which is how the
  // client learns that there is no panel any more.
  EXPECT_EQ(client->panel.data(), nullptr);
  client->post_panel_analysis(frame.get());
  EXPECT_FALSE(client->mailbox->pending);  // stopped before counting
}

// The host is held by a unique_ptr so that it and its client can be destroyed while the dialog
// still exists. The panel must go with the client, the dialog must notice, and a delivery still in
// the queue must not reach either of them.
TEST(TonecurvePanelLife, AClientDestroyedBeforeItsPanelTakesThePanelAlong) {
  QtApplication::start();
  auto owner = std::make_unique<TestHost>();
  auto* gui = static_cast<HistogramMain*>(owner->create_gui_client(new_plugin));
  NativePanelDialog d(gui);
  QPointer<QWidget> p = d.panel();
  ASSERT_TRUE(p);
  d.show();
  QtApplication::process_events();
  auto frame = flat_frame(4, 4, BC_RGB888, 60);
  std::thread([&] { gui->post_panel_analysis(frame.get()); }).join();
  owner.reset();
  EXPECT_FALSE(p);
  EXPECT_EQ(d.panel(), nullptr);
  QtApplication::process_events();  // the delivery finds no panel
  // Closing must also work when the panel is already gone.
  d.close_panel();
}

TEST(TonecurvePanelLife, APanelDestroyedBeforeItsClientLeavesTheClientWhole) {
  QtApplication::start();
  TestHost owner;
  auto* gui = static_cast<HistogramMain*>(owner.create_gui_client(new_plugin));
  {
    NativePanelDialog d(gui);
    ASSERT_NE(d.panel(), nullptr);
    d.show();
    QtApplication::process_events();
  }
  EXPECT_EQ(gui->panel.data(), nullptr);
  // Both calls would normally reach the panel; with the pointer null they have to return without
  // touching it.
  gui->update_gui();
  gui->refresh_native_panel();
}

// -- test log -------------------------------------------------------------------------------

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

// Keeps the lines that contain part, in their order. Callers pass the name with its leading colon
// and trailing space, so that ": point1 " does not also match a point10.
std::vector<std::string> matching(const std::vector<std::string>& lines, const std::string& part) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) out.push_back(l);
  return out;
}

TEST_F(TonecurvePanelTest, LogAtConstructionInItsOrder) {
  setenv("NRV_TEST_BEZIER_LOG", "", 1);
  testing::internal::CaptureStderr();
  // Built directly and without a dialog, so the captured text holds what the constructor alone
  // prints.
  auto made = std::make_unique<BezierCurvesPanel>(client);
  const auto lines = lines_of(testing::internal::GetCapturedStderr());
  const std::string p = prefix();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], p + ": keyframe-row: No keyframes|mark=off|prev=0|next=0");
  // The fields show the state of a new client: two end points and none selected. With no selection
  // x and y are printed as 0.
  EXPECT_EQ(lines[1], p + ": values: mode=3|points=2|selected=-1|x=0.000|y=0.000|omin=0.000|"
                          "omax=1.000|thr=1.000|smooth=0|auto=0|split=0|edit=1");
  EXPECT_EQ(lines[2], p + ": created");
  EXPECT_NE(made->log_timer, nullptr);
  // Reading the captured text also ends the capture, so the destructor's output needs a new one.
  testing::internal::CaptureStderr();
  made.reset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), p + ": destroyed\n");
}

TEST_F(TonecurvePanelTest, LogAnalysisAndGeometry) {
  // Set before open(), because the log is already in use while the panel is being built.
  setenv("NRV_TEST_BEZIER_LOG", "1", 1);
  testing::internal::CaptureStderr();
  open();
  client->config.smoothMode = HISTOGRAM_LINEAR;
  auto frame = flat_frame(4, 4, BC_RGB888, 255);
  client->post_panel_analysis(frame.get());
  panel->log_geometry();
  const auto lines = lines_of(testing::internal::GetCapturedStderr());
  const std::string p = prefix();
  const auto analysis = matching(lines, ": analysis: ");
  ASSERT_EQ(analysis.size(), 1u);
  // 255 counts into bin 255 x 307 / 256 + 25 = 280 of the value histogram.
  const int peak = (int)std::distance(
      panel->analysis->histograms[HISTOGRAM_VALUE].begin(),
      std::max_element(panel->analysis->histograms[HISTOGRAM_VALUE].begin(),
                       panel->analysis->histograms[HISTOGRAM_VALUE].end()));
  EXPECT_EQ(analysis[0], p + ": analysis: n=1 peak=" + std::to_string(peak) + " bins=307");
  // By the span of the bins, level 1 falls at 1.1 / 1.2 x 307 = 281.4, so a peak from bin 280 to
  // 283 is accepted.
  EXPECT_NEAR(peak, (1.0 + 0.1) / 1.2 * 307, 2);
  // One point line and two grip lines per point, whatever the mode.
  EXPECT_EQ(matching(lines, ": point0 ").size(), 1u);
  EXPECT_EQ(matching(lines, ": grip1_r ").size(), 1u);
  EXPECT_EQ(matching(lines, ": grip1_l ").size(), 1u);
  EXPECT_TRUE(matching(lines, ": point2 ").empty());
  const QPointF s = panel->area->to_screen(1, 1);
  // The log gives global positions in whole pixels, so the point is rounded first and mapped
  // afterwards, to arrive at the same numbers.
  const QPoint g = panel->area->mapToGlobal(QPoint((int)std::lround(s.x()), (int)std::lround(s.y())));
  EXPECT_EQ(matching(lines, ": point1 ")[0],
            p + ": point1 " + std::to_string(g.x()) + " " + std::to_string(g.y()) + " 0 0 1");
  ASSERT_EQ(matching(lines, ": canvas ").size(), 1u);
  ASSERT_EQ(matching(lines, ": h_max ").size(), 1u);
  ASSERT_EQ(matching(lines, ": panel ").size(), 1u);
  // A still panel prints nothing more.
  testing::internal::CaptureStderr();
  // Geometry is printed only when it differs from what was last logged, so repeated calls do not
  // flood the output.
  panel->log_geometry();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Detached: no geometry, but the destroyed line.
  QEvent about_to_change(QEvent::ParentAboutToChange);
  QApplication::sendEvent(panel, &about_to_change);
  testing::internal::CaptureStderr();
  panel->log_geometry();
  close();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), p + ": destroyed\n");
}

TEST_F(TonecurvePanelTest, NothingLoggedWithoutTheVariable) {
  testing::internal::CaptureStderr();
  // Construction, an analysis, a selection, the geometry and the destruction all run inside the
  // capture, so each kind of log line would have had its chance to appear.
  open();
  auto frame = flat_frame(4, 4, BC_RGB888, 100);
  client->post_panel_analysis(frame.get());
  panel->select_point(0);
  panel->log_geometry();
  close();
  // The off-screen platform may warn on its own; the panel says nothing.
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("bezier-panel#"), std::string::npos);
}
