// The levels panel on the off-screen platform, embedded by the host's plug-in
// dialog in a project with keyframes, undo and a playhead: drags and their
// undo steps, the handles' rules, the channel memory, the rail height, the
// hand-off of analyses from the render side, the two bands and the test log.
#include "histogram.h"
#include "histogrampanel.h"

#include "handlerail.h"
#include "mwindow.h"
#include "nativedock.h"
#include "nativepanel.h"
#include "pk.h"
#include "qtapplication.h"
#include "testhost.h"

#include <QApplication>
#include <QCheckBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The fixtures hand this factory to the host's create calls, which return the client as a base
// type. The casts to HistogramMain that follow are unchecked, so they rely on this factory making
// that class.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// The tail of a ": values: " log line for an untouched configuration. It is compared as a whole
// string, so field order and decimals count. mode=3 is the value channel, as in the keyframe name
// GAMMA_3, and free=1 turns to free=0 when Automatic locks the input levels.
const char kDefaultsLine[] =
    "mode=3|parade=0|li=0.000|g=1.000|hi=1.000|lo=0.000|ho=1.000|log=0.50|thr=0.970|auto=0|"
    "plot=1|sum=0|split=0|free=1";

// sendEvent runs the handler before it returns, so a test can check the panel straight after the
// call. button is the one that caused the event and held is the state after it: a press has the
// left button in both, a move only in held, a release only in button.
void send(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button,
          Qt::MouseButtons held) {
  QMouseEvent event(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

// Drags a handle of a rail from where it stands to each of the values in
// turn, then lets it go.
void drag(pk::HandleRail* rail, int handle, const std::vector<double>& values) {
  // Ten pixels above the lower edge lies inside the 24-pixel strip under the band, where the
  // handles are drawn.
  const double y = rail->height() - 10;
  // Read before the press, because the moves that follow change the handle's value and with it its
  // place.
  const double x0 = rail->value_to_x(rail->handles[handle].value);
  send(rail, QEvent::MouseButtonPress, {x0, y}, Qt::LeftButton, Qt::LeftButton);
  for (double v : values)
    send(rail, QEvent::MouseMove, {rail->value_to_x(v), y}, Qt::NoButton, Qt::LeftButton);
  // With no values the release lands at value 0, wherever the handle stands. For the output rail's
  // second handle, pressed at 1, an empty drag therefore also shows that the place of a release is
  // not committed by itself.
  send(rail, QEvent::MouseButtonRelease, {rail->value_to_x(values.empty() ? 0 : values.back()), y},
       Qt::LeftButton, Qt::NoButton);
}

std::string kind(const UndoCall& c) {
  switch (c.kind) {
    case UndoCall::BEFORE: return "before";
    case UndoCall::AFTER: return "after";
    default: return "reset";
  }
}

// A histogram with count n in every bin of one channel.
std::unique_ptr<HistogramLevelsAnalysis> flat_analysis(int64_t n, size_t bins = HISTOGRAM_SLOTS) {
  // Every channel gets the same count and length. A bins value other than HISTOGRAM_SLOTS makes a
  // histogram that the panel must decline to draw as bars.
  auto a = std::make_unique<HistogramLevelsAnalysis>();
  for (auto& h : a->histograms) h.assign(bins, n);
  return a;
}

// Holds a host, one client and a project with the plug-in attached to a track. No panel exists
// until a test calls open(), so environment variables and keyframes can be set up first. The
// dialog owns the panel; the panel member only borrows it and is cleared by close().
class HistogramPanelTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { QtApplication::start(); }
  void SetUp() override {
    // Variables inherited from the shell would pick the other window or add log output, so both
    // are removed before the client is made.
    unsetenv("NRV_HISTOGRAM_LEGACY_WINDOW");
    unsetenv("NRV_TEST_HISTOGRAM_LOG");
    client = static_cast<HistogramMain*>(host.create(new_plugin));
    track = mwindow.edl->tracks->add_track(1);
    mwindow.attach_plugin(host.get_server(), track, 0, 100);
  }
  void open() {
    dialog = std::make_unique<NativePanelDialog>(client);
    panel = static_cast<HistogramLevelsPanel*>(dialog->panel());
    ASSERT_NE(panel, nullptr);
    // A fixed size gives the rails a known layout, and running the event loop once lets the show
    // and resize events arrive before a test turns values into pixel positions.
    dialog->resize(420, 700);
    dialog->show();
    QtApplication::process_events();
  }
  void close() {
    // The panel dies with its dialog, so the borrowed pointer is cleared next. The event loop then
    // runs with no panel, which brings out deliveries still queued for it. A second call, as
    // TearDown makes after a test that closed the panel itself, does nothing harmful.
    dialog.reset();
    panel = nullptr;
    QtApplication::process_events();
  }
  void TearDown() override {
    close();
    unsetenv("NRV_TEST_HISTOGRAM_LOG");
  }
  PluginServer* server() { return host.get_server(); }
  std::vector<UndoCall>& calls() { return mwindow.undo->calls; }
  std::string prefix() { return "histogram-panel#" + std::to_string(server()->plugin_id); }

  TestHost host;
  HistogramMain* client = nullptr;
  MWindow mwindow;
  Track* track = nullptr;
  std::unique_ptr<NativePanelDialog> dialog;
  HistogramLevelsPanel* panel = nullptr;
};

// -- switches and hooks ----------------------------------------------------------------------

TEST_F(HistogramPanelTest, LegacySwitchSelectsTheClassicWindowEvenWhenEmpty) {
  EXPECT_EQ(client->has_native_panel(), 1);
  // The presence of the variable decides, not its value. The same client changes its answer
  // between the calls, so has_native_panel must look at the environment afresh and not remember an
  // earlier result.
  setenv("NRV_HISTOGRAM_LEGACY_WINDOW", "", 1);
  EXPECT_EQ(client->has_native_panel(), 0);
  NativePanelDialog none(client);
  EXPECT_EQ(none.panel(), nullptr);
  unsetenv("NRV_HISTOGRAM_LEGACY_WINDOW");
}

TEST_F(HistogramPanelTest, FreshPanelShowsTheDefaults) {
  open();
  EXPECT_EQ(client->panel.data(), panel);
  EXPECT_TRUE(panel->mode_buttons[HISTOGRAM_VALUE]->isChecked());
  // The input rail's handles are stored as midtones 0, black point 1, white point 2, which is not
  // their order from left to right. The tests below use these indexes for drag() and
  // input_moved().
  EXPECT_EQ(panel->input_rail->handles[1].value, 0);
  EXPECT_EQ(panel->input_rail->handles[2].value, 1);
  EXPECT_DOUBLE_EQ(panel->input_rail->handles[0].value, 0.5);  // gamma 1: the middle
  EXPECT_EQ(panel->output_rail->height(), 44);
  EXPECT_EQ(panel->input_rail->height(), panel->rail_height + 24);
  EXPECT_GE(panel->minimumWidth(), 360);
  EXPECT_EQ(panel->log_timer, nullptr);  // no log, no timer
  // Opening a panel fills its widgets from the configuration. Those programmatic changes must not
  // come back as edits, or merely looking at the panel would alter the project.
  EXPECT_EQ(server()->configure_changes, 0);
  EXPECT_TRUE(calls().empty());
}

// -- drags -------------------------------------------------------------------------------------

TEST_F(HistogramPanelTest, EveryDragPositionIsAKeyframeOfOneUndoStep) {
  open();
  // Opening may already have synchronised parameters, so the calls of the drag are counted from
  // here.
  const int syncs = server()->sync_parameters_calls;
  drag(panel->input_rail, 2, {0.9, 0.8, 0.7});
  ASSERT_EQ(calls().size(), 8u);
  // Three moves give three before/after pairs. The resets at both ends fence the drag off from
  // neighbouring edits, while the pairs between them share creator and description and so merge
  // into one step.
  const char* expected[] = {"reset", "before", "after", "before", "after", "before", "after", "reset"};
  for (size_t i = 0; i < calls().size(); i++) {
    SCOPED_TRACE(i);
    const UndoCall& c = calls()[i];
    EXPECT_EQ(kind(c), expected[i]);
    if (c.kind == UndoCall::BEFORE) {
      EXPECT_EQ(c.description, "tweek");
      EXPECT_EQ(c.creator, (void*)client);
      EXPECT_EQ(c.flags, INT64_MAX);
    } else if (c.kind == UndoCall::AFTER) {
      EXPECT_EQ(c.description, "tweek");
      EXPECT_EQ(c.load_flags, 2);
      EXPECT_EQ(c.changes_made, 1);
    }
  }
  EXPECT_EQ(server()->applied_keyframes, 3);
  EXPECT_EQ(server()->sync_parameters_calls - syncs, 3);
  // A drag writes through applied keyframes. The ordinary configuration-change count must stay at
  // 0, or a position would be reported twice.
  EXPECT_EQ(server()->configure_changes, 0);
  EXPECT_EQ(mwindow.undo->total_steps(), 1);
  EXPECT_EQ(std::string(mwindow.undo->last_description()), "tweek");
  EXPECT_NEAR(client->config.high_input[HISTOGRAM_VALUE], 0.7, 1e-6);
  // The keyframe holds the last position.
  HistogramMain reader(server());
  // A second client parses the stored keyframe text, which proves that the value was saved and
  // does not just sit in the dragged client's memory. With no keyframes on the timeline, the
  // default keyframe receives the writes.
  reader.read_data(server()->get_default_keyframe());
  EXPECT_NEAR(reader.config.high_input[HISTOGRAM_VALUE], 0.7, 1e-6);

  // A press and a release without a move write nothing at all.
  calls().clear();
  drag(panel->output_rail, 1, {});
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(server()->applied_keyframes, 3);
}

TEST_F(HistogramPanelTest, WithoutAProjectADragStillWritesItsKeyframes) {
  HistogramMain* lone = static_cast<HistogramMain*>(host.create_gui_client(new_plugin));
  // Cleared before the dialog is built, so the panel has no main window from its start. The
  // project's undo list still exists and is used below to show that nothing reached it.
  server()->mwindow = nullptr;  // no main window: no undo calls
  NativePanelDialog d(lone);
  auto* p = static_cast<HistogramLevelsPanel*>(d.panel());
  ASSERT_NE(p, nullptr);
  d.resize(420, 700);
  d.show();
  QtApplication::process_events();
  drag(p->output_rail, 0, {0.25});
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(server()->applied_keyframes, 1);
  HistogramMain reader(server());
  reader.read_data(server()->get_default_keyframe());
  EXPECT_NEAR(reader.config.low_output[HISTOGRAM_VALUE], 0.25, 1e-6);
}

TEST_F(HistogramPanelTest, InputHandlesKeepTheirOrderAndMidtonesMapToGamma) {
  open();
  HistogramConfig& c = client->config;
  const int v = HISTOGRAM_VALUE;
  // Calling the drag methods directly gives exact positions, including ones beyond 0 and 1, with
  // no rounding to pixels.
  panel->drag_begin();
  panel->input_moved(1, 1.05);  // black point onto and past the white point
  // The dragged handle stops 0.001 short of the other one and does not push it: with white at 1, a
  // black point sent to 1.05 ends at 0.999. The white point sent to -0.05 likewise stops at 0 +
  // 0.001.
  EXPECT_FLOAT_EQ(c.low_input[v], 0.999f);
  // Puts black back to 0 and white to 1, so the next limit is measured from the defaults and not
  // from the handle just moved.
  c.reset(0);
  panel->input_moved(2, -0.05);  // white point below the black point
  EXPECT_FLOAT_EQ(c.high_input[v], 0.001f);
  c.reset(0);

  struct Case {
    double x, gamma;
  };
  // With black 0 and white 1: gamma = 1 / 10^((x - 0.5) / 0.5), held to 0.1 .. 10.
  const Case cases[] = {{0.5, 1}, {0, 10}, {1, 0.1}, {-0.1, 10}, {0.75, 1 / std::sqrt(10.0)}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.x);
    panel->input_moved(0, k.x);
    EXPECT_NEAR(c.gamma[v], k.gamma, 1e-5);
    // gamma_place is the inverse of the mapping and works from the clamped gamma. The position
    // -0.1 therefore comes back as 0, the place of gamma 10.
    EXPECT_NEAR(panel->gamma_place(), std::max(0.0, std::min(1.0, k.x)), 1e-5);
  }
  panel->drag_end();

  // Black at or above white (typed into the boxes): the midtones stay.
  panel->low_input_spin->setValue(0.6);
  // The boxes accept black 0.6 with white 0.4, unlike the handles. The distance between the points
  // is then negative and the midtones formula has no usable place, so the move must be ignored.
  panel->high_input_spin->setValue(0.4);
  const float gamma = c.gamma[v];
  // The counts are taken after the two box edits, which write for themselves, so that only the
  // ignored drag is measured.
  const int applied = server()->applied_keyframes, changes = server()->configure_changes;
  calls().clear();
  panel->drag_begin();
  panel->input_moved(0, 0.1);
  panel->drag_end();
  EXPECT_EQ(c.gamma[v], gamma);
  EXPECT_EQ(server()->applied_keyframes, applied);
  EXPECT_EQ(server()->configure_changes, changes);
  // Not even a reset is recorded: the fence at the start of a drag is put up with its first real
  // write, not in drag_begin. A drag that changes nothing thus leaves the undo merging of earlier
  // edits alone.
  EXPECT_TRUE(calls().empty());
}

TEST_F(HistogramPanelTest, AutomaticLocksTheColourInputLevelsOnly) {
  open();
  panel->automatic_check->click();
  EXPECT_EQ(client->config.automatic, 1);
  panel->mode_buttons[HISTOGRAM_RED]->click();
  EXPECT_EQ(client->mode, HISTOGRAM_RED);
  EXPECT_FALSE(panel->input_rail->handles[1].enabled);
  EXPECT_FALSE(panel->input_rail->handles[2].enabled);
  EXPECT_TRUE(panel->input_rail->handles[0].enabled);
  EXPECT_FALSE(panel->low_input_spin->isEnabled());
  EXPECT_FALSE(panel->high_input_spin->isEnabled());
  // The faded black point cannot be grabbed.
  const double y = panel->input_rail->height() - 10;
  // The black point stands at 0, so this press hits a disabled handle. A drag_index of -1 means
  // that no handle was taken, and the midtones at 0.5 must not be picked up in its stead.
  send(panel->input_rail, QEvent::MouseButtonPress, {panel->input_rail->value_to_x(0), y},
       Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(panel->input_rail->drag_index, -1);
  send(panel->input_rail, QEvent::MouseButtonRelease, {panel->input_rail->value_to_x(0), y},
       Qt::LeftButton, Qt::NoButton);

  // Automatic is still on here. The lock follows the channel shown, so switching back to the value
  // channel must enable the same handles and boxes again.
  panel->mode_buttons[HISTOGRAM_VALUE]->click();
  EXPECT_TRUE(panel->input_rail->handles[1].enabled);
  EXPECT_TRUE(panel->low_input_spin->isEnabled());
}

TEST_F(HistogramPanelTest, ChannelAndParadeWriteNothingAndSurviveReopening) {
  open();
  panel->mode_buttons[HISTOGRAM_GREEN]->click();
  panel->parade_button->click();
  EXPECT_EQ(client->mode, HISTOGRAM_GREEN);
  EXPECT_EQ(client->parade, 1);
  // The channel and parade are view state in the client, outside the keyframed configuration.
  // Changing them must produce neither a keyframe nor an undo step.
  EXPECT_EQ(server()->configure_changes, 0);
  EXPECT_EQ(server()->applied_keyframes, 0);
  EXPECT_TRUE(calls().empty());
  close();
  // The panel memory, not the client, brings them back.
  client->mode = HISTOGRAM_VALUE;
  client->parade = 0;
  open();
  EXPECT_EQ(client->mode, HISTOGRAM_GREEN);
  EXPECT_EQ(client->parade, 1);
  EXPECT_TRUE(panel->mode_buttons[HISTOGRAM_GREEN]->isChecked());
  EXPECT_TRUE(panel->parade_button->isChecked());
}

TEST_F(HistogramPanelTest, RowResetsAreUndoStepsOfTheirOwn) {
  open();
  panel->log_row->spin->setValue(0.2);
  panel->threshold_row->spin->setValue(0.5);
  EXPECT_EQ(mwindow.undo->total_steps(), 1);  // two edits of one creator merge
  // The edits before this click have the same creator and would swallow it if the reset button did
  // not start a new step. Undo can then bring back the value 0.2 by itself.
  panel->log_row->reset_button->click();
  EXPECT_FLOAT_EQ(client->config.log_slider, 0.5f);
  EXPECT_EQ(mwindow.undo->total_steps(), 2);
  panel->threshold_row->reset_button->click();
  EXPECT_FLOAT_EQ(client->config.threshold, 0.97f);
  EXPECT_EQ(mwindow.undo->total_steps(), 3);

  // Reset: every channel's levels and Log; Automatic, Threshold and the
  // switches stay.
  panel->automatic_check->click();
  panel->split_check->click();
  // Threshold and Log both get values away from their defaults, so that surviving and being reset
  // can be told apart: 0.8 must stay, while 0.9 must return to 0.5.
  panel->threshold_row->spin->setValue(0.8);
  panel->log_row->spin->setValue(0.9);
  // Written straight into a channel that is not shown, to prove that the button resets more than
  // the visible widgets.
  client->config.gamma[HISTOGRAM_RED] = 3;
  panel->reset_button->click();
  EXPECT_EQ(client->config.automatic, 1);
  EXPECT_EQ(client->config.split, 1);
  EXPECT_FLOAT_EQ(client->config.threshold, 0.8f);
  EXPECT_FLOAT_EQ(client->config.log_slider, 0.5f);
  EXPECT_FLOAT_EQ(client->config.gamma[HISTOGRAM_RED], 1);
}

TEST_F(HistogramPanelTest, SliderDragIsOneUndoStep) {
  open();
  QSlider* slider = panel->log_row->slider;
  // The signals are emitted by hand because no mouse is involved. They bracket the value changes
  // as a real drag would, and without them the two values would count as separate edits instead of
  // a drag with a reset at each end.
  emit slider->sliderPressed();
  slider->setValue(20);
  slider->setValue(30);
  emit slider->sliderReleased();
  EXPECT_EQ(server()->applied_keyframes, 2);
  EXPECT_EQ(mwindow.undo->total_steps(), 1);
  EXPECT_EQ(kind(calls().front()), "reset");
  EXPECT_EQ(kind(calls().back()), "reset");
  // Slider steps are hundredths, so position 30 is a Log value of 0.3.
  EXPECT_FLOAT_EQ(client->config.log_slider, 0.3f);
}

// -- rail height ----------------------------------------------------------------------------------

TEST_F(HistogramPanelTest, OutsideAScrollAreaTheBandFollowsTheWidth) {
  HistogramLevelsPanel alone(client);
  struct Case {
    int width, band;
  };
  // 11 x width / 20, held to 170 .. 460.
  const Case cases[] = {{300, 170}, {600, 330}, {1000, 460}, {311, 171}, {837, 460}, {836, 459}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    alone.fit_rail(c.width);
    EXPECT_EQ(alone.rail_height, c.band);
    EXPECT_EQ(alone.input_rail->height(), c.band + 24);
  }
}

TEST_F(HistogramPanelTest, FloatingInADockTheBandFillsTheView) {
  NativePanelDock dock(client, true);
  auto* p = static_cast<HistogramLevelsPanel*>(dock.panel());
  ASSERT_NE(p, nullptr);
  dock.show();
  dock.dock->resize(400, 1000);
  // One pass is not enough: a new view height changes the rail, which changes the panel's size
  // hint, which asks for another layout. Several passes let this settle.
  for (int i = 0; i < 5; i++) QtApplication::process_events();
  ASSERT_EQ(p->scroll_area.data(), dock.scroll);
  EXPECT_TRUE(dock.dock->isFloating());
  // The panel grows until it fills the view, no further than 460.
  const int spare = dock.scroll->viewport()->height() - p->sizeHint().height();
  if (p->rail_height < 460) { EXPECT_EQ(spare, 0) << p->rail_height; }
  EXPECT_GT(p->rail_height, 170);
  dock.dock->resize(400, 500);
  for (int i = 0; i < 5; i++) QtApplication::process_events();
  // The band must shrink as well as grow. At this height there is no room to spare, so it falls
  // back to its lower limit and the view scrolls.
  EXPECT_EQ(p->rail_height, 170);
}

// -- detached, playhead, destruction ----------------------------------------------------------

TEST_F(HistogramPanelTest, ADetachedPanelChangesNothing) {
  open();
  // Qt sends this event before a widget gets another parent. The panel takes it as the sign that
  // it is being removed from its host, so sending it by hand detaches the panel while it can still
  // be operated.
  QEvent about_to_change(QEvent::ParentAboutToChange);
  QApplication::sendEvent(panel, &about_to_change);
  ASSERT_EQ(panel->detached, 1);
  // The whole keyframe text is kept, so a write to a parameter not checked one by one below would
  // show too.
  const std::string before = server()->get_default_keyframe()->get_data();
  panel->automatic_check->click();
  panel->gamma_spin->setValue(2);
  panel->log_row->spin->setValue(0.1);
  panel->reset_button->click();
  panel->mode_buttons[HISTOGRAM_RED]->click();
  drag(panel->input_rail, 2, {0.6});
  panel->take_analysis(flat_analysis(5));
  EXPECT_EQ(client->config.automatic, 0);
  EXPECT_FLOAT_EQ(client->config.gamma[HISTOGRAM_VALUE], 1);
  EXPECT_FLOAT_EQ(client->config.high_input[HISTOGRAM_VALUE], 1);
  EXPECT_EQ(client->mode, HISTOGRAM_VALUE);
  EXPECT_EQ(panel->analysis_count, 0);
  EXPECT_EQ(server()->configure_changes, 0);
  EXPECT_EQ(server()->applied_keyframes, 0);
  EXPECT_EQ(server()->get_default_keyframe()->get_data(), before);
  EXPECT_TRUE(calls().empty());
}

TEST_F(HistogramPanelTest, PlayheadDuringADragRefreshesOnlyTheKeyframeRow) {
  host.add_keyframe(0, "<HISTOGRAM GAMMA_3=\"1\"></HISTOGRAM>");
  host.add_keyframe(50, "<HISTOGRAM GAMMA_3=\"4\"></HISTOGRAM>");
  open();
  client->load_configuration();
  panel->refresh();
  EXPECT_EQ(panel->keyframe_row->status->text(), "Keyframe 1 of 2");
  panel->drag_begin();
  // The playhead reaches a keyframe with gamma 4 in mid-drag. The row follows, but loading that
  // configuration now would replace the values under the user's hand, so gamma stays 1.
  mwindow.select_point(50);
  EXPECT_EQ(panel->keyframe_row->status->text(), "Keyframe 2 of 2");
  EXPECT_FLOAT_EQ(client->config.gamma[HISTOGRAM_VALUE], 1);
  EXPECT_DOUBLE_EQ(panel->gamma_spin->value(), 1);
  panel->drag_end();
  mwindow.select_point(50);  // the update after the drag takes the configuration
  EXPECT_FLOAT_EQ(client->config.gamma[HISTOGRAM_VALUE], 4);
  EXPECT_DOUBLE_EQ(panel->gamma_spin->value(), 4);
}

// update_gui from a render thread reaches the panel on the GUI thread only.
TEST_F(HistogramPanelTest, UpdateFromAnotherThreadIsQueued) {
  open();
  host.add_keyframe(0, "<HISTOGRAM GAMMA_3=\"2\"></HISTOGRAM>");
  // The thread has ended before the next check, so a gamma of still 1 proves that the call only
  // queued work. The new keyframe is read when the event loop runs.
  std::thread([this] { client->update_gui(); }).join();
  EXPECT_FLOAT_EQ(client->config.gamma[HISTOGRAM_VALUE], 1);
  QtApplication::process_events();
  EXPECT_FLOAT_EQ(client->config.gamma[HISTOGRAM_VALUE], 2);
  EXPECT_DOUBLE_EQ(panel->gamma_spin->value(), 2);
}

TEST(HistogramPanelLife, AClientDestroyedBeforeItsPanelTakesThePanelAlong) {
  // This test has no fixture, so nothing else has started the application.
  QtApplication::start();
  // Held by pointer so that the host and its clients can be destroyed while the dialog, a local
  // object, lives on.
  auto owner = std::make_unique<TestHost>();
  auto* render = static_cast<HistogramMain*>(owner->create(new_plugin));
  auto* gui = static_cast<HistogramMain*>(owner->create_gui_client(new_plugin));
  NativePanelDialog d(gui);
  // A QPointer turns null when its widget is deleted, which lets the test see the panel go without
  // touching freed memory.
  QPointer<QWidget> p = d.panel();
  ASSERT_TRUE(p);
  d.show();
  QtApplication::process_events();
  // A delivery is queued from a render thread, then the clients go.
  std::thread([&] { gui->post_panel_analysis(render); }).join();
  owner.reset();
  EXPECT_FALSE(p);
  EXPECT_EQ(d.panel(), nullptr);
  QtApplication::process_events();  // the delivery finds no panel
  // Closing a panel that went with its client must not delete it a second time.
  d.close_panel();
}

// -- hand-off --------------------------------------------------------------------------------------

class HistogramHandOffTest : public HistogramPanelTest {
 protected:
  void SetUp() override {
    HistogramPanelTest::SetUp();
    render = client;
    client = static_cast<HistogramMain*>(host.create_gui_client(new_plugin));
  }
  // The render side's histograms: count n in bin b of every channel.
  void fill(int b, int64_t n) {
    for (int k = 0; k < HISTOGRAM_MODES; k++) {
      // Clearing the bins first keeps counts of an earlier post out of the next one, so a leftover
      // seen in the panel can only come from the hand-off.
      std::fill(render->accum[k], render->accum[k] + HISTOGRAM_SLOTS, 0);
      render->accum[k][b] = n;
    }
  }
  HistogramMain* render = nullptr;
};

TEST_F(HistogramHandOffTest, TwoPostsGiveOneDeliveryWithTheNewestData) {
  open();
  std::thread([this] {
    fill(1000, 7);
    client->post_panel_analysis(render);
    fill(2000, 9);
    client->post_panel_analysis(render);
  }).join();
  // Both posts are complete, yet nothing has arrived: the render thread must not touch the panel.
  // The event loop then makes one delivery, since the second post replaces the waiting data. Bin
  // 1000 being 0 shows that the posts are not added up.
  EXPECT_EQ(panel->analysis_count, 0);
  QtApplication::process_events();
  ASSERT_EQ(panel->analysis_count, 1);
  ASSERT_EQ(panel->analysis->histograms[HISTOGRAM_VALUE].size(), (size_t)HISTOGRAM_SLOTS);
  EXPECT_EQ(panel->analysis->histograms[HISTOGRAM_VALUE][2000], 9);
  EXPECT_EQ(panel->analysis->histograms[HISTOGRAM_VALUE][1000], 0);
  // On the GUI thread a post is delivered at once.
  client->post_panel_analysis(render);
  EXPECT_EQ(panel->analysis_count, 2);
}

// A render thread posts while the GUI thread takes deliveries (the case the
// thread sanitizer build looks at): every delivery carries one whole post,
// and the last one the newest.
TEST_F(HistogramHandOffTest, PostsFromARenderThreadWhileTheGuiThreadTakesThem) {
  open();
  std::atomic<bool> done{false};
  const int posts = 200;
  std::thread render_thread([&] {
    for (int i = 1; i <= posts; i++) {
      for (int k = 0; k < HISTOGRAM_MODES; k++) {
        // Both bins carry the number of the post, so an analysis mixed from two posts would show
        // different counts. The loop overwrites these bins right after posting, so a post must
        // have finished with them when it returns.
        render->accum[k][10] = i;
        render->accum[k][20] = i;
      }
      client->post_panel_analysis(render);
    }
    done = true;
  });
  int inconsistent = 0;
  while (!done) {
    QtApplication::process_events();
    // Null until the first delivery arrives, which may take several rounds of this loop.
    if (panel->analysis) {
      const auto& v = panel->analysis->histograms[HISTOGRAM_VALUE];
      inconsistent += v[10] != v[20];
    }
  }
  render_thread.join();
  // The last post may have been queued after the final round of the loop above. With the thread
  // joined, this run must bring it in, or the panel could end on older data.
  QtApplication::process_events();
  EXPECT_EQ(inconsistent, 0);
  ASSERT_TRUE(panel->analysis);
  EXPECT_GE(panel->analysis_count, 1);
  // Posts that find a delivery waiting merge into it, so the count depends on timing and only its
  // bounds can be checked.
  EXPECT_LE(panel->analysis_count, posts);
  EXPECT_EQ(panel->analysis->histograms[HISTOGRAM_VALUE][10], posts);
}

TEST_F(HistogramHandOffTest, APanelClosedWhileADeliveryIsQueuedIsSafe) {
  open();
  std::thread([this] { client->post_panel_analysis(render); }).join();
  // The delivery is still queued here and has to find no receiver when the event loop runs.
  close();
  QtApplication::process_events();
  EXPECT_EQ(client->panel.data(), nullptr);
  // The mailbox is free for the next panel.
  open();
  client->post_panel_analysis(render);
  // A new panel counts from 0, so 1 means that the new post arrived and the lost delivery was not
  // made up for later.
  EXPECT_EQ(panel->analysis_count, 1);
}

TEST_F(HistogramHandOffTest, AutomaticAdoptsColourLevelsWithoutAKeyframeNeverDuringADrag) {
  open();
  panel->automatic_check->click();
  panel->mode_buttons[HISTOGRAM_RED]->click();
  // Switching Automatic on is itself a recorded change, so the counts for the adopted levels start
  // after it.
  const int changes = server()->configure_changes;
  calls().clear();
  render->config.low_input[HISTOGRAM_RED] = 0.25f;
  render->config.high_input[HISTOGRAM_RED] = 0.75f;
  render->config.low_input[HISTOGRAM_VALUE] = 0.5f;  // the value channel is never adopted
  client->post_panel_analysis(render);
  EXPECT_FLOAT_EQ(client->config.low_input[HISTOGRAM_RED], 0.25f);
  EXPECT_FLOAT_EQ(client->config.high_input[HISTOGRAM_RED], 0.75f);
  EXPECT_FLOAT_EQ(client->config.low_input[HISTOGRAM_VALUE], 0);
  EXPECT_DOUBLE_EQ(panel->input_rail->handles[1].value, 0.25f);
  EXPECT_DOUBLE_EQ(panel->low_input_spin->value(), 0.25);
  EXPECT_EQ(server()->configure_changes, changes);
  EXPECT_EQ(server()->applied_keyframes, 0);
  EXPECT_TRUE(calls().empty());

  panel->drag_begin();
  render->config.low_input[HISTOGRAM_RED] = 0.1f;
  client->post_panel_analysis(render);
  panel->drag_end();
  // The second analysis is taken for display, but its black point 0.1 is dropped because a drag is
  // under way. Ending the drag does not adopt it afterwards either.
  EXPECT_EQ(panel->analysis_count, 2);
  EXPECT_FLOAT_EQ(client->config.low_input[HISTOGRAM_RED], 0.25f);
}

// -- painting -------------------------------------------------------------------------------------------

class HistogramPaintTest : public HistogramPanelTest {
 protected:
  void SetUp() override {
    HistogramPanelTest::SetUp();
    alone = std::make_unique<HistogramLevelsPanel>(client);
  }
  // The input rail at w x (band + 24), rendered onto a transparent picture.
  QImage rail_picture(int w, int band) {
    alone->input_rail->setFixedSize(w, band + 24);
    QImage picture(w, band + 24, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    // DrawChildren without the window-background flag leaves unpainted pixels transparent. The
    // tests below count ink by alpha, so a filled background would make every pixel count.
    alone->input_rail->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
  }
  static bool is(const QImage& p, int x, int y, QColor c) { return p.pixelColor(x, y) == c; }
  std::unique_ptr<HistogramLevelsPanel> alone;
};

TEST_F(HistogramPaintTest, BarsOnlyFromAHistogramOfTheRightLength) {
  const QColor bar(224, 48, 48);
  struct Case {
    size_t bins;
    bool bars;
  };
  for (const Case& c : {Case{HISTOGRAM_SLOTS, true}, Case{100, false}, Case{0, false}}) {
    SCOPED_TRACE(c.bins);
    alone->analysis = flat_analysis(3, c.bins);
    QImage picture(120, 60, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    {
      QPainter painter(&picture);
      alone->paint_channel(painter, QRect(0, 0, 120, 60), HISTOGRAM_RED, bar);
    }
    int bar_pixels = 0, white = 0;
    for (int y = 0; y < 60; y++)
      for (int x = 0; x < 120; x++) {
        bar_pixels += picture.pixelColor(x, y) == bar;
        white += picture.pixelColor(x, y) == QColor(255, 255, 255);
      }
    // With equal counts all columns are as tall as the peak, so bars cover most of the picture.
    // The rest is left to the curve drawn over them.
    if (c.bars) EXPECT_GT(bar_pixels, 120 * 60 / 2);
    else EXPECT_EQ(bar_pixels, 0);
    EXPECT_GT(white, 60);  // the curve is always there
  }
}

TEST_F(HistogramPaintTest, APeakOfOneFillsEveryNonEmptyColumn) {
  // One count in one bin, Log halfway: the column is the tallest and reaches
  // the top.
  auto a = std::make_unique<HistogramLevelsAnalysis>();
  for (auto& h : a->histograms) h.assign(HISTOGRAM_SLOTS, 0);
  a->histograms[HISTOGRAM_VALUE][HISTOGRAM_SLOTS / 10] = 1;
  alone->analysis = std::move(a);
  const QColor bar(100, 200, 100);
  QImage picture(100, 80, QImage::Format_ARGB32);
  {
    QPainter painter(&picture);
    alone->paint_channel(painter, QRect(0, 0, 100, 80), HISTOGRAM_VALUE, bar);
  }
  const int column = 10;  // bin 7864 lies in column 10 of 100
  EXPECT_EQ(picture.pixelColor(column, 0), bar);
  EXPECT_EQ(picture.pixelColor(column, 40), bar);
  EXPECT_EQ(picture.pixelColor(column + 1, 0), QColor(0, 0, 0));
  // A taller histogram: with Log 0 a count of half the peak reaches half way.
  alone->analysis->histograms[HISTOGRAM_VALUE][HISTOGRAM_SLOTS / 10] = 4;
  alone->analysis->histograms[HISTOGRAM_VALUE][HISTOGRAM_SLOTS / 2] = 8;
  // Log 0 makes heights linear: 4 of a peak of 8 gives 40 of 80 rows, counted from the bottom.
  // Rows 41 and 38 are probed on either side of that edge, leaving a little room for rounding.
  client->config.log_slider = 0;
  {
    QPainter painter(&picture);
    alone->paint_channel(painter, QRect(0, 0, 100, 80), HISTOGRAM_VALUE, bar);
  }
  EXPECT_EQ(picture.pixelColor(column, 41), bar);
  // The same picture is painted again without being cleared, and this pixel was part of the
  // full-height bar before. paint_channel must therefore draw its own black background.
  EXPECT_EQ(picture.pixelColor(column, 38), QColor(0, 0, 0));
}

TEST_F(HistogramPaintTest, OuterLabelsOnlyOnRailsWiderThan744) {
  // Counts the painted pixels in the top 16 rows, the strip that holds the labels above the chart.
  auto ink_in = [](const QImage& p, int x0, int x1) {
    int n = 0;
    for (int y = 0; y < 16; y++)
      for (int x = x0; x < x1; x++) n += p.pixelColor(x, y).alpha() > 0;
    return n;
  };
  struct Case {
    int w;
    bool outer;
  };
  for (const Case& c : {Case{744, false}, Case{745, true}, Case{900, true}}) {
    SCOPED_TRACE(c.w);
    const QImage p = rail_picture(c.w, 100);
    // "-10%" at the band's left edge, "110%" at its right edge.
    EXPECT_EQ(ink_in(p, 12, 32) > 0, c.outer);
    EXPECT_EQ(ink_in(p, c.w - 32, c.w - 12) > 0, c.outer);
    EXPECT_GT(ink_in(p, 0, c.w), 0);  // "0%" and "100%" always
  }
}

TEST_F(HistogramPaintTest, ABandOf18PixelsOrLessShowsOnlyTheHandles) {
  for (int band : {17, 18, 19}) {
    SCOPED_TRACE(band);
    const QImage p = rail_picture(300, band);
    int painted = 0;
    for (int y = 0; y < band; y++)
      for (int x = 12; x < 288; x++) painted += p.pixelColor(x, y).alpha() > 0;
    if (band <= 18) EXPECT_EQ(painted, 0);
    else EXPECT_GT(painted, 0);
    // The handles are drawn in every case.
    EXPECT_GT(p.pixelColor(12 + 276 / 12, band + 18).alpha(), 0);
  }
}

TEST_F(HistogramPaintTest, AParadeOf100RowsGives33And33And34) {
  client->parade = 1;
  alone->analysis = flat_analysis(1);
  // A band of 116 rows: the chart is rows 16 .. 115.  Column at the input
  // 0.5, where the identity curve runs through the middle of each channel.
  const QImage p = rail_picture(300, 116);
  // Six steps of 23 pixels from the inset: x = 150. Since the curve crosses the middle of each
  // channel here, the probed rows near the channel borders show pure bar colour.
  const int x = 12 + 276 * 6 / 12;
  const QColor red(224, 48, 48), green(48, 192, 48), blue(64, 96, 240);
  struct Row {
    int y;
    QColor color;
  };
  // A third of 100 rows is 33, and the last channel takes the remainder: red has rows 16 to 48,
  // green 49 to 81, blue 82 to 115. The pairs 48/49 and 81/82 pin both borders.
  for (const Row& r : {Row{17, red}, Row{48, red}, Row{49, green}, Row{81, green}, Row{82, blue},
                       Row{113, blue}}) {
    SCOPED_TRACE(r.y);
    EXPECT_EQ(p.pixelColor(x, r.y), r.color);
  }
}

// -- test log ----------------------------------------------------------------------------------------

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

TEST_F(HistogramPanelTest, LogAtConstructionInItsOrder) {
  // Set before the panel is built, because the lines under test come from its constructor. As with
  // the window switch, an empty value is enough.
  setenv("NRV_TEST_HISTOGRAM_LOG", "", 1);
  testing::internal::CaptureStderr();
  auto made = std::make_unique<HistogramLevelsPanel>(client);
  const auto lines = lines_of(testing::internal::GetCapturedStderr());
  const std::string p = prefix();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], p + ": rail height=220 view=0");  // 11 x 400 / 20
  EXPECT_EQ(lines[1], p + ": keyframe-row: No keyframes|mark=off|prev=0|next=0");
  EXPECT_EQ(lines[2], p + ": values: " + kDefaultsLine);
  EXPECT_EQ(lines[3], p + ": created");
  testing::internal::CaptureStderr();
  made.reset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), p + ": destroyed\n");
}

TEST_F(HistogramPanelTest, LogValuesAnalysesAndGeometry) {
  setenv("NRV_TEST_HISTOGRAM_LOG", "1", 1);
  testing::internal::CaptureStderr();
  open();
  // Ends the capture and drops the lines of construction and opening, so the counts below start
  // clean.
  testing::internal::GetCapturedStderr();
  const std::string p = prefix();
  ASSERT_NE(panel->log_timer, nullptr);
  EXPECT_TRUE(panel->log_timer->isActive());
  EXPECT_EQ(panel->log_timer->interval(), 100);
  panel->log_timer->stop();  // the test calls the geometry log itself

  // One values line per committed white-point position.
  testing::internal::CaptureStderr();
  drag(panel->input_rail, 2, {0.9, 0.8});
  auto values = matching(lines_of(testing::internal::GetCapturedStderr()), ": values: ");
  // Two moves give two lines; the release repeats the last position and must not log it again.
  ASSERT_EQ(values.size(), 2u);
  EXPECT_NE(values[0].find("|hi=0.900|"), std::string::npos) << values[0];
  EXPECT_NE(values[1].find("|hi=0.800|"), std::string::npos) << values[1];

  // Automatic on Red: the input levels are locked.
  testing::internal::CaptureStderr();
  panel->automatic_check->click();
  panel->mode_buttons[HISTOGRAM_RED]->click();
  values = matching(lines_of(testing::internal::GetCapturedStderr()), ": values: ");
  ASSERT_FALSE(values.empty());
  EXPECT_NE(values.back().find("mode=0|"), std::string::npos) << values.back();
  // The last seven characters are exactly "|free=0", which also checks that this field closes the
  // line.
  EXPECT_EQ(values.back().substr(values.back().size() - 7), "|free=0");

  // Analyses count from 1; the peak is the first largest bin of the value
  // channel.
  testing::internal::CaptureStderr();
  auto a = flat_analysis(0);
  // Two equal peaks test the tie: bin 300 wins over 900. In the all-zero analysis that follows,
  // the first bin is already the largest, so its peak is 0.
  a->histograms[HISTOGRAM_VALUE][300] = 5;
  a->histograms[HISTOGRAM_VALUE][900] = 5;
  panel->take_analysis(std::move(a));
  panel->take_analysis(flat_analysis(0));
  auto analyses = matching(lines_of(testing::internal::GetCapturedStderr()), ": analysis: ");
  ASSERT_EQ(analyses.size(), 2u);
  EXPECT_EQ(analyses[0], p + ": analysis: n=1 peak=300");
  EXPECT_EQ(analyses[1], p + ": analysis: n=2 peak=0");

  // Geometry: a block once, nothing while unchanged, again after a change.
  testing::internal::CaptureStderr();
  panel->log_geometry();
  auto block = lines_of(testing::internal::GetCapturedStderr());
  // The five handles are the three of the input rail and the two of the output rail. A widget
  // added to or taken from the log changes this number.
  ASSERT_EQ(block.size(), 35u);  // 29 widgets, 5 handles, the panel
  EXPECT_EQ(block[0].rfind(p + ": help ", 0), 0u) << block[0];
  EXPECT_EQ(block[34].rfind(p + ": panel ", 0), 0u) << block[34];
  const auto gamma = matching(block, ": h_gamma ");
  ASSERT_EQ(gamma.size(), 1u);
  {
    const QPoint at = panel->input_rail->mapToGlobal(
        QPoint((int)std::lround(panel->input_rail->value_to_x(panel->input_rail->handles[0].value)),
               panel->input_rail->height() - 12));
    // A handle is no widget, so it is logged as a single point in screen coordinates: its value's
    // x on the rail, rounded to the nearest pixel, and 12 pixels above the rail's lower edge.
    EXPECT_EQ(gamma[0], p + ": h_gamma " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " 0 0 1");
  }
  testing::internal::CaptureStderr();
  panel->log_geometry();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  dialog->resize(600, 800);
  // The layout has to reach the children first, or the log would still find their old places and
  // stay silent.
  QtApplication::process_events();
  testing::internal::CaptureStderr();
  panel->log_geometry();
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());

  // A detached panel logs no analyses.
  QEvent about_to_change(QEvent::ParentAboutToChange);
  QApplication::sendEvent(panel, &about_to_change);
  testing::internal::CaptureStderr();
  panel->take_analysis(flat_analysis(1));
  EXPECT_TRUE(matching(lines_of(testing::internal::GetCapturedStderr()), ": analysis: ").empty());
}

}  // namespace
