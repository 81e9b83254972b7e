// The host's Qt side: the GUI thread and its queue, the colour dialog, the
// picture pick, and the plug-in dialog that embeds a native panel.
#include "mwindow.h"
#include "nativecanvas.h"
#include "nativecolor.h"
#include "nativegrab.h"
#include "nativepanel.h"
#include "pluginclient.h"
#include "pluginserver.h"
#include "qtapplication.h"

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QEvent>
#include <QPointer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Runs the tests on the thread that calls start(), which thereby becomes Qt's GUI thread. Later
// calls to start() return the same QApplication, so the tests share it.
class QtHostTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { QtApplication::start(); }
  // The pick and its refused flag live outside the fixture, so a test that stops early or ends
  // with them set would otherwise pass them on to the next one.
  void TearDown() override {
    native_color_cancel_pick();
    native_color_set_pick_refused(false);
  }
};

TEST_F(QtHostTest, GuiThreadAndQueuedCalls) {
  EXPECT_TRUE(QtApplication::is_gui_thread());
  // -1 means the thread never stored an answer, which keeps that case apart from a stored 0.
  std::atomic<int> seen_gui{-1};
  std::atomic<bool> ran_on_gui{false};
  std::thread other([&] {
    seen_gui = QtApplication::is_gui_thread() ? 1 : 0;
    QMetaObject::invokeMethod(
        QtApplication::get(), [&] { ran_on_gui = QtApplication::is_gui_thread(); },
        Qt::QueuedConnection);
  });
  // After the join the call is certain to be queued, yet it has not run: a queued call waits until
  // the GUI thread handles its events.
  other.join();
  EXPECT_EQ(seen_gui, 0);
  EXPECT_FALSE(ran_on_gui);
  QtApplication::process_events();
  EXPECT_TRUE(ran_on_gui);
}

TEST_F(QtHostTest, ColorDialogReportsUserChangesOnly) {
  NativeColorPicker picker("Color", false, nullptr);
  std::vector<double> greens;
  int finished = -1;
  picker.on_color = [&](double, double g, double, double) { greens.push_back(g); };
  picker.on_finished = [&](bool ok) { finished = ok; };
  picker.start(0, 1, 0, 1);
  picker.set_default_color(1, 0, 0, 1);
  // Replaces the green of 1 given to start() with 0.5, which get_color must return although
  // on_color stays silent.
  picker.rebase(0, 0.5, 0, 1);
  EXPECT_TRUE(greens.empty());
  double r, g, b, a;
  picker.get_color(r, g, b, a);
  EXPECT_DOUBLE_EQ(g, 0.5);
  picker.user_set_color(0.25, 0.75, 0, 1);
  ASSERT_EQ(greens.size(), 1u);
  EXPECT_DOUBLE_EQ(greens[0], 0.75);
  picker.show();
  picker.accept();
  EXPECT_EQ(finished, 1);
}

TEST_F(QtHostTest, PickDeliversTheColourThenEnds) {
  double picked = -1;
  int ends = 0;
  ASSERT_TRUE(native_color_start_pick(nullptr, [&](double r, double, double) { picked = r; },
                                      [&] { ends++; }));
  EXPECT_TRUE(native_color_pick_running());
  EXPECT_TRUE(native_color_pick_at(0.5, 0, 0));
  EXPECT_DOUBLE_EQ(picked, 0.5);
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(native_color_pick_running());
  // With no pick running the colour is turned down, so picked keeps 0.5 through the checks below.
  EXPECT_FALSE(native_color_pick_at(1, 1, 1));

  // Escape ends without a colour; a cancelled pick calls nothing.
  native_color_start_pick(nullptr, [&](double r, double, double) { picked = r; }, [&] { ends++; });
  EXPECT_TRUE(native_color_pick_escape());
  EXPECT_EQ(ends, 2);
  native_color_start_pick(nullptr, [&](double r, double, double) { picked = r; }, [&] { ends++; });
  native_color_cancel_pick();
  EXPECT_FALSE(native_color_pick_running());
  EXPECT_EQ(ends, 2);
  EXPECT_DOUBLE_EQ(picked, 0.5);

  // A new pick ends the running one; a refused pick does not start.
  int first_ends = 0;
  native_color_start_pick(nullptr, nullptr, [&] { first_ends++; });
  // Starting while the first pick still runs must call that pick's end callback, hence first_ends
  // goes from 0 to 1. Null callbacks are accepted.
  native_color_start_pick(nullptr, nullptr, nullptr);
  EXPECT_EQ(first_ends, 1);
  native_color_set_pick_refused(true);
  EXPECT_FALSE(native_color_start_pick(nullptr, nullptr, nullptr));
}

// The canvas picture carries the holder's overlay, and only the holder's;
// the cursor a holder sets is kept as its shape.
TEST_F(QtHostTest, CanvasPictureShowsTheHoldersOverlay) {
  MWindow mwindow;
  CWindowGUI* gui = mwindow.cwindow_gui;
  gui->canvas_w = 30, gui->canvas_h = 20;
  NativeGrab holder(&mwindow), other(&mwindow);
  holder.on_paint = [](QPainter& p) { p.fillRect(2, 3, 4, 5, Qt::red); };
  // Never started, so its green, which would cover the whole canvas, must not show up in any
  // picture.
  other.on_paint = [](QPainter& p) { p.fillRect(0, 0, 30, 20, Qt::green); };
  QImage empty = native_canvas_image(gui);
  ASSERT_EQ(empty.size(), QSize(30, 20));
  EXPECT_EQ(empty.pixel(3, 4), QColor(Qt::black).rgb());
  ASSERT_NE(holder.start(), 0);
  QImage shown = native_canvas_image(gui, Qt::blue);
  // The red rectangle covers columns 2 to 5 and rows 3 to 7: (3, 4) lies inside it, and (6, 4) is
  // the first column to its right, where the background shows.
  EXPECT_EQ(shown.pixel(3, 4), QColor(Qt::red).rgb());
  EXPECT_EQ(shown.pixel(6, 4), QColor(Qt::blue).rgb());
  EXPECT_TRUE(native_canvas_image(nullptr).isNull());

  holder.set_cursor(QCursor(Qt::SizeAllCursor));
  EXPECT_EQ(holder.cursor_shape, (int)Qt::SizeAllCursor);
  EXPECT_EQ(holder.cursor_sets, 1);
  holder.unset_cursor();
  EXPECT_EQ(holder.cursor_shape, -1);
}

TEST_F(QtHostTest, DropperIconHasItsSize) {
  QIcon icon = native_color_dropper_icon(16, Qt::white);
  ASSERT_FALSE(icon.isNull());
  // 16 logical pixels at a device pixel ratio of 2.0 make an image 32 pixels wide.
  QImage image = icon.pixmap(QSize(16, 16), 2.0).toImage();
  EXPECT_EQ(image.width(), 32);
  EXPECT_TRUE(native_color_dropper_icon(0, Qt::white).isNull());
}

// A panel that records when it sees its parent about to change.
class RecordingPanel : public QWidget {
 public:
  explicit RecordingPanel(int* closing) : closing(closing) {}
  bool event(QEvent* e) override {
    // While this event is handled parentWidget() is still the old parent. It is null when the
    // panel is first embedded, so only leaving a parent is recorded.
    if (e->type() == QEvent::ParentAboutToChange && parentWidget()) *closing = 1;
    return QWidget::event(e);
  }
  // Points into the client, because the panel is already deleted when the test reads the flag. The
  // client must outlive the panel.
  int* closing;
};

class PanelClient : public PluginVClient {
 public:
  explicit PanelClient(PluginServer* s) : PluginVClient(s) {}
  const char* plugin_title() override { return "Panel client"; }
  int has_native_panel() override { return offer; }
  // Ignores the parent offered and returns a panel without one; the dialog's layout gives it its
  // parent.
  QWidget* create_native_panel(QWidget*) override {
    panel = new RecordingPanel(&closing);
    return panel;
  }
  void refresh_native_panel() override { refreshes++; }
  int offer = 1;
  int closing = 0, refreshes = 0;
  // Becomes null by itself when the panel is deleted, so the test can check the deletion without
  // touching freed memory.
  QPointer<QWidget> panel;
};

TEST_F(QtHostTest, DialogEmbedsThePanelAndTakesItAwayBeforeDestroyingIt) {
  PluginServer server;
  // Declared before the dialogs so that it outlives them: closing a dialog lowers panels_shown in
  // its client.
  PanelClient client(&server);
  {
    NativePanelDialog dialog(&client);
    ASSERT_NE(dialog.panel(), nullptr);
    EXPECT_EQ(dialog.panel()->parentWidget(), &dialog);
    EXPECT_EQ(client.refreshes, 1);
    EXPECT_EQ(client.closing, 0);  // embedding is not a change away from a parent
  }
  // This panel was never shown, so nrv_destroy_panel sent the event itself, before it cleared the
  // parent.
  EXPECT_EQ(client.closing, 1);
  EXPECT_TRUE(client.panel.isNull());

  // A panel that was shown hears it from Qt.
  client.closing = 0;
  {
    NativePanelDialog dialog(&client);
    dialog.show();
    QtApplication::process_events();
  }
  EXPECT_EQ(client.closing, 1);

  client.offer = 0;
  // With offer at 0 the constructor returns before it asks for a panel, so closing this dialog
  // leaves the client's count alone.
  NativePanelDialog none(&client);
  EXPECT_EQ(none.panel(), nullptr);
}

}  // namespace
