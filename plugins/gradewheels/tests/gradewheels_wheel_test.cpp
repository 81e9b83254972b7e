// The colour wheel on the off-screen platform: which presses start a drag,
// where the handle goes, what the callbacks hear, when the disc is painted
// and rebuilt.
#include "gradewheelspanel.h"

#include "qtapplication.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

void send(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button,
          Qt::MouseButtons held) {
  QMouseEvent event(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

class WheelTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { QtApplication::start(); }
  void SetUp() override {
    wheel.resize(200, 200);  // diameter 200, travel 100 - 12 = 88
    wheel.on_drag_begin = [this] { heard.push_back("begin"); };
    wheel.on_drag_end = [this] { heard.push_back("end"); };
    wheel.on_moved = [this](double x, double y) {
      heard.push_back("moved");
      last_x = x;
      last_y = y;
    };
  }
  void press(QPointF p) { send(&wheel, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
  void move(QPointF p) { send(&wheel, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
  void release(QPointF p) {
    send(&wheel, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
  }
  QImage painted() {
    QImage picture(wheel.size(), QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    wheel.render(&picture);
    return picture;
  }

  GradewheelsWheel wheel{nullptr};
  std::vector<std::string> heard;
  double last_x = 0, last_y = 0;
};

}  // namespace

TEST_F(WheelTest, Geometry) {
  EXPECT_EQ(wheel.diameter(), 200);
  EXPECT_EQ(wheel.travel(), 88);
  wheel.set_position(0.5, -1);
  EXPECT_EQ(wheel.handle_center(), QPointF(144, 12));
  GradewheelsWheel small(nullptr);
  small.resize(120, 20);  // no narrower than 120; the height makes the diameter
  EXPECT_EQ(small.travel(), 1);  // 10 - 12 would be below 1
}

TEST_F(WheelTest, APressNearTheHandleOutsideTheDiscDragsWithoutMovingIt) {
  wheel.set_position(1, 0);  // handle at (188, 100)
  press({204, 100});         // 104 from the centre, 16 from the handle
  EXPECT_TRUE(wheel.drag_active);
  EXPECT_EQ(heard, std::vector<std::string>{"begin"});
  EXPECT_EQ(wheel.position_x, 1);
  EXPECT_EQ(wheel.grab_offset, QPointF(16, 0));
  // The grab offset stays with the pointer: 44 px to the left is half way.
  move({160, 100});
  EXPECT_DOUBLE_EQ(last_x, 0.5);
  release({160, 100});
  EXPECT_EQ(heard, (std::vector<std::string>{"begin", "moved", "end"}));
  EXPECT_FALSE(wheel.drag_active);
}

TEST_F(WheelTest, AFarPressJumpsClampedToTheCircle) {
  struct Case {
    QPointF at;
    double x, y;
  };
  for (const Case& c : {Case{{10, 100}, -1, 0},          // 90 px out, beyond 88
                        Case{{100, 56}, 0, -0.5},        // 44 px up
                        Case{{100 + 60, 100 + 80}, 0.6, 0.8}}) {  // 100 px out: on the circle
    SCOPED_TRACE(c.x);
    heard.clear();
    wheel.set_position(0, 0);
    press(c.at);
    ASSERT_EQ(heard, (std::vector<std::string>{"begin", "moved"}));
    EXPECT_NEAR(last_x, c.x, 1e-12);
    EXPECT_NEAR(last_y, c.y, 1e-12);
    EXPECT_EQ(wheel.grab_offset, QPointF(0, 0));
    release(c.at);
  }
}

TEST_F(WheelTest, DraggingBeyondTheCircleKeepsTheDirection) {
  press({100, 100});  // on the handle
  move({100 + 300, 100 + 400});
  EXPECT_NEAR(wheel.position_x, 0.6, 1e-12);
  EXPECT_NEAR(wheel.position_y, 0.8, 1e-12);
}

TEST_F(WheelTest, PressesThatDoNotCount) {
  press({2, 2});  // outside the disc, far from the handle
  send(&wheel, QEvent::MouseButtonPress, {100, 60}, Qt::RightButton, Qt::RightButton);
  EXPECT_FALSE(wheel.drag_active);
  EXPECT_TRUE(heard.empty());
  // A release of another button leaves a drag running.
  press({100, 100});
  send(&wheel, QEvent::MouseButtonRelease, {100, 100}, Qt::RightButton, Qt::NoButton);
  EXPECT_TRUE(wheel.drag_active);
}

TEST_F(WheelTest, SetPositionReportsNothing) {
  wheel.set_position(0.25, 0.5);
  EXPECT_EQ(wheel.position_x, 0.25);
  EXPECT_EQ(wheel.position_y, 0.5);
  EXPECT_TRUE(heard.empty());
}

TEST_F(WheelTest, BelowFourPixelsNothingIsPainted) {
  for (int side : {3, 4}) {
    SCOPED_TRACE(side);
    GradewheelsWheel w(nullptr);
    w.resize(120, side);
    QImage picture(w.size(), QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    w.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);  // without the window background
    bool ink = false;
    for (int y = 0; y < picture.height(); y++)
      for (int x = 0; x < picture.width(); x++) ink = ink || picture.pixelColor(x, y).alpha() > 0;
    EXPECT_EQ(ink, side >= 4);
    EXPECT_EQ(w.disc.isNull(), side < 4);
  }
}

TEST_F(WheelTest, TheDiscIsRebuiltOnlyForANewPixelSize) {
  painted();
  painted();
  wheel.set_position(0.3, 0.3);
  painted();
  EXPECT_EQ(wheel.disc_builds, 1);
  wheel.resize(240, 200);  // same diameter
  painted();
  EXPECT_EQ(wheel.disc_builds, 1);
  wheel.resize(160, 160);
  painted();
  EXPECT_EQ(wheel.disc_builds, 2);
  EXPECT_EQ(wheel.disc.width(), 160);
}

TEST_F(WheelTest, DiscHuesRunCounterClockwiseFromRedAtTheTop) {
  wheel.rebuild_disc(200, 1);
  // Just inside the edge (fully saturated): red at the top, cyan at the
  // bottom, hue 90 (half red, full green) to the left, hue 270 (half red,
  // full blue) to the right.
  struct Case {
    int x, y;
    QColor colour;
  };
  for (const Case& c : {Case{100, 4, QColor(255, 0, 0)}, Case{100, 195, QColor(0, 255, 255)},
                        Case{4, 100, QColor(128, 255, 0)}, Case{195, 100, QColor(128, 0, 255)}}) {
    SCOPED_TRACE(c.x * 1000 + c.y);
    const QColor got = wheel.disc.pixelColor(c.x, c.y);
    EXPECT_NEAR(got.red(), c.colour.red(), 8);
    EXPECT_NEAR(got.green(), c.colour.green(), 8);
    EXPECT_NEAR(got.blue(), c.colour.blue(), 8);
    EXPECT_EQ(got.alpha(), 255);
  }
  // White at the centre, nothing outside the disc.
  const QColor centre = wheel.disc.pixelColor(100, 100);  // half a pixel off: nearly white
  EXPECT_GE(std::min({centre.red(), centre.green(), centre.blue()}), 250);
  EXPECT_EQ(wheel.disc.pixelColor(1, 1).alpha(), 0);
}
