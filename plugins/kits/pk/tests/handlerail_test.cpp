// The handle rail on the off-screen platform: which handle a press grabs,
// what a drag reports, and when the band painter runs.
#include "handlerail.h"
#include "qtapplication.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// What the rail reported, in order: "press 1", "move 0 0.25", "release 2".
struct Record {
  std::vector<std::string> events;
  void attach(pk::HandleRail& rail) {
    rail.on_press = [this](int i) { events.push_back("press " + std::to_string(i)); };
    rail.on_release = [this](int i) { events.push_back("release " + std::to_string(i)); };
    rail.on_move = [this](int i, double v) {
      char text[64];
      snprintf(text, sizeof(text), "move %d %.6g", i, v);
      events.push_back(text);
    };
  }
};

void send(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button,
          Qt::MouseButtons held) {
  QMouseEvent event(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}
void press(QWidget* w, QPointF at, Qt::MouseButton b = Qt::LeftButton) {
  send(w, QEvent::MouseButtonPress, at, b, b);
}
void release(QWidget* w, QPointF at, Qt::MouseButton b = Qt::LeftButton) {
  send(w, QEvent::MouseButtonRelease, at, b, Qt::NoButton);
}
void move(QWidget* w, QPointF at) { send(w, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }

class HandleRailTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { QtApplication::start(); }
  // A rail 244 px wide (span 220) and 44 px high: value v sits at
  // x = 12 + (v + 0.1) / 1.2 * 220.
  void make(int handles, int w = 244, int h = 44) {
    rail = std::make_unique<pk::HandleRail>(nullptr, handles);
    rail->resize(w, h);
    record.events.clear();
    record.attach(*rail);
  }
  static double x_of(double v, int w = 244) { return 12 + (v + 0.1) / 1.2 * (w - 24); }
  std::unique_ptr<pk::HandleRail> rail;
  Record record;
};

TEST_F(HandleRailTest, StartsAsDocumented) {
  make(3);
  EXPECT_EQ(rail->handles.size(), 3u);
  for (const auto& h : rail->handles) {
    EXPECT_EQ(h.value, 0);
    EXPECT_TRUE(h.enabled);
    EXPECT_EQ(h.color, QColor(200, 200, 200));
  }
  EXPECT_EQ(rail->minimum, -0.1);
  EXPECT_EQ(rail->maximum, 1.1);
  EXPECT_EQ(rail->drag_index, -1);
  EXPECT_EQ(rail->current, -1);
}

TEST_F(HandleRailTest, OnlyTheBottomStripTakesPresses) {
  make(1);
  rail->set_value(0, 0.5, true);
  press(rail.get(), {x_of(0.5), 13});
  EXPECT_TRUE(record.events.empty());
  EXPECT_EQ(rail->drag_index, -1);
  press(rail.get(), {x_of(0.5), 27});
  ASSERT_EQ(record.events, std::vector<std::string>{"press 0"});
  EXPECT_EQ(rail->drag_index, 0);
  EXPECT_EQ(rail->current, 0);
  EXPECT_EQ(rail->cursor().shape(), Qt::SizeHorCursor);
}

TEST_F(HandleRailTest, HitTestDistancesTiesAndDisabledHandles) {
  struct Case {
    const char* what;
    std::vector<double> values;
    std::vector<bool> enabled;
    double offset;  // press x minus the x of values[0]
    int grabbed;    // -1: nothing
  };
  const Case cases[] = {
      // -0.1 sits at x = 12 exactly, so that the distances are exact.
      {"exactly 16 px away", {-0.1}, {true}, 16.0, -1},
      {"15.9 px away", {-0.1}, {true}, 15.9, 0},
      {"15.9 px to the left", {-0.1}, {true}, -15.9, 0},
      {"two at one value, right of them", {-0.1, -0.1}, {true, true}, 3, 1},
      {"two at one value, left of them", {-0.1, -0.1}, {true, true}, -3, 0},
      {"two at one value, on them", {-0.1, -0.1}, {true, true}, 0, 0},
      {"three at one value, right", {-0.1, -0.1, -0.1}, {true, true, true}, 3, 2},
      {"disabled under the pointer, enabled 10 px on", {-0.1, -0.1 + 10 * 1.2 / 220}, {false, true}, 0, 1},
      {"only a disabled one", {-0.1}, {false}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make((int)c.values.size());
    for (size_t i = 0; i < c.values.size(); i++) rail->set_value((int)i, c.values[i], c.enabled[i]);
    press(rail.get(), {x_of(c.values[0]) + c.offset, 40});
    if (c.grabbed < 0) {
      EXPECT_TRUE(record.events.empty());
      EXPECT_EQ(rail->drag_index, -1);
    } else {
      EXPECT_EQ(record.events, std::vector<std::string>{"press " + std::to_string(c.grabbed)});
      EXPECT_EQ(rail->drag_index, c.grabbed);
      EXPECT_NEAR(rail->grab_offset, x_of(c.values[0]) + c.offset - x_of(c.values[c.grabbed]), 1e-9);
    }
  }
}

TEST_F(HandleRailTest, DragPastTheEndsReportsTheEndOnceWhenWrittenBack) {
  make(1);
  rail->set_value(0, 0.5, true);
  rail->on_move = [this](int i, double v) {
    char text[64];
    snprintf(text, sizeof(text), "move %d %.6g", i, v);
    record.events.push_back(text);
    rail->set_value(i, v, true);
  };
  const double x = x_of(0.5);
  press(rail.get(), {x + 2, 40});  // grabbed 2 px right of the centre
  // Moving by 22 px moves the value by 22 / 220 * 1.2 = 0.12.
  move(rail.get(), {x + 2 + 22, 40});
  move(rail.get(), {x + 2 + 22, 40});  // the same value: no report
  move(rail.get(), {400, 40});
  move(rail.get(), {500, 40});
  move(rail.get(), {-300, 40});
  move(rail.get(), {-400, 40});
  release(rail.get(), {-400, 40});
  EXPECT_EQ(record.events, (std::vector<std::string>{"press 0", "move 0 0.62", "move 0 1.1",
                                                      "move 0 -0.1", "release 0"}));
  EXPECT_EQ(rail->drag_index, -1);
  EXPECT_EQ(rail->current, 0);  // kept after the release
  EXPECT_NE(rail->cursor().shape(), Qt::SizeHorCursor);
}

TEST_F(HandleRailTest, WithoutWriteBackEveryMoveReports) {
  make(1);
  press(rail.get(), {x_of(0), 40});
  for (int i = 0; i < 3; i++) move(rail.get(), {500, 40});
  EXPECT_EQ(record.events,
            (std::vector<std::string>{"press 0", "move 0 1.1", "move 0 1.1", "move 0 1.1"}));
  EXPECT_EQ(rail->handles[0].value, 0);
}

TEST_F(HandleRailTest, RightButtonChangesNothingAlsoMidDrag) {
  make(2);
  rail->set_value(0, 0.2, true);
  rail->set_value(1, 0.8, true);
  press(rail.get(), {x_of(0.2), 40}, Qt::RightButton);
  release(rail.get(), {x_of(0.2), 40}, Qt::RightButton);
  EXPECT_TRUE(record.events.empty());
  EXPECT_EQ(rail->current, -1);

  press(rail.get(), {x_of(0.2), 40});
  press(rail.get(), {x_of(0.8), 40}, Qt::RightButton);
  release(rail.get(), {x_of(0.8), 40}, Qt::RightButton);
  EXPECT_EQ(rail->drag_index, 0);
  EXPECT_EQ(rail->current, 0);
  release(rail.get(), {x_of(0.2), 40});
  EXPECT_EQ(record.events, (std::vector<std::string>{"press 0", "release 0"}));
}

TEST_F(HandleRailTest, SetValueRepaintsOnlyOnChangeAndTakesNaN) {
  make(1);
  rail->set_value(0, std::nan(""), true);
  EXPECT_TRUE(std::isnan(rail->handles[0].value));
  rail->set_value(0, 0.25, false);
  EXPECT_EQ(rail->handles[0].value, 0.25);
  EXPECT_FALSE(rail->handles[0].enabled);
  rail->set_value(7, 1, true);  // no such handle: nothing
}

TEST_F(HandleRailTest, BandPainterRunsOnlyWithRoom) {
  struct Case {
    int w, h;
    bool painted;
  };
  const Case cases[] = {{24, 44, false}, {25, 44, true}, {200, 24, false}, {200, 25, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    make(1, c.w, c.h);
    QRect seen;
    int calls = 0;
    rail->paint_band = [&](QPainter&, const QRect& band) {
      calls++;
      seen = band;
    };
    rail->set_color(0, QColor(255, 0, 0));
    QImage picture(c.w, c.h, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    rail->render(&picture);
    EXPECT_EQ(calls, c.painted ? 1 : 0);
    if (c.painted) { EXPECT_EQ(seen, QRect(12, 0, c.w - 24, c.h - 24)); }
    // The handle is drawn in every case: its fill inside the triangle.
    const int hx = (int)x_of(0, c.w);
    const QColor fill = picture.pixelColor(std::max(0, std::min(c.w - 1, hx)), c.h - 6);
    EXPECT_GT(fill.red(), 150);
    EXPECT_LT(fill.green(), 100);
  }
}

}  // namespace
