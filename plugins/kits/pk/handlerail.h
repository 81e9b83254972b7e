// pk::HandleRail: a strip whose upper part (the band) its owner paints and
// whose bottom carries one small upward triangle per handle; the user drags a
// triangle sideways to change one value.
//
// The rail never changes a value by itself: it reports a grab (on_press), a
// drag to a new value (on_move) and the release (on_release), and the owner
// writes the value it accepts back with set_value.  Everything is defined in
// this header and runs in the GUI thread.
//
// Geometry, W x H the widget's size: a margin of 12 px on each side, span
// S = W - 24; a handle's centre lies at 12 + (value - minimum) / (maximum -
// minimum) x S (drags divide by max(1, S)); the band is (12, 0, W - 24,
// H - 24); a handle is the triangle with apex (x, H - 22) and base corners
// (x +- 11, H - 2); only presses with y >= H - 30 count.
#pragma once

#include <QColor>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace pk {

class HandleRail : public QWidget {
 public:
  struct Handle {
    double value = 0;
    bool enabled = true;
    QColor color = QColor(200, 200, 200);
  };

  HandleRail(QWidget* parent, int count) : QWidget(parent), handles(count > 0 ? count : 0) {}
  ~HandleRail() override {}

  std::function<void(QPainter&, const QRect&)> paint_band;
  std::function<void(int)> on_press;
  std::function<void(int)> on_release;
  std::function<void(int, double)> on_move;
  // The value range; must not be empty (minimum < maximum).
  double minimum = -0.1, maximum = 1.1;
  int drag_index = -1;  // the handle being dragged, -1 when none
  int current = -1;     // the handle pressed last (drawn highlighted)
  double grab_offset = 0;
  std::vector<Handle> handles;

  // Stores value and enabled and repaints when either differs (a NaN on
  // either side counts as different).
  void set_value(int index, double value, bool enabled) {
    if (index < 0 || index >= (int)handles.size()) return;
    Handle& h = handles[index];
    if (!(h.value == value) || h.enabled != enabled) {
      h.value = value;
      h.enabled = enabled;
      update();
    }
  }
  void set_color(int index, const QColor& color) {
    if (index < 0 || index >= (int)handles.size()) return;
    handles[index].color = color;
    update();
  }

  // The x of a value on the rail (presses and painting: the span unchanged).
  double value_to_x(double value) const {
    return 12 + (value - minimum) / (maximum - minimum) * (width() - 24);
  }
  QRect band_rect() const { return QRect(12, 0, width() - 24, height() - 24); }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    const QPointF at = event->position();
    if (at.y() < height() - 30) return;
    double best = 16;
    int chosen = -1;
    for (int i = 0; i < (int)handles.size(); i++) {
      if (!handles[i].enabled) continue;
      const double x = value_to_x(handles[i].value);
      const double d = std::fabs(at.x() - x);
      if (d < best || (d == best && chosen >= 0 && at.x() > x)) {
        best = d;
        chosen = i;
      }
    }
    if (chosen < 0) return;
    drag_index = current = chosen;
    grab_offset = at.x() - value_to_x(handles[chosen].value);
    setCursor(Qt::SizeHorCursor);
    update();
    if (auto press = on_press) press(chosen);
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    if (drag_index < 0) return;
    const int index = drag_index;
    drag_index = -1;
    unsetCursor();
    if (auto release = on_release) release(index);
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    if (drag_index < 0 || drag_index >= (int)handles.size()) return;
    const double span = std::max(1, width() - 24);
    double v = minimum + (event->position().x() - grab_offset - 12) / span * (maximum - minimum);
    v = std::clamp(v, minimum, maximum);
    if (v == handles[drag_index].value) return;
    if (auto move = on_move) move(drag_index, v);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (!painter.isActive()) return;
    const int w = width(), h = height();
    if (paint_band && w > 24 && h >= 25) {
      painter.save();
      const QRect band = band_rect();
      paint_band(painter, band);
      painter.restore();
    }
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < (int)handles.size(); i++) {
      const Handle& handle = handles[i];
      const double x = value_to_x(handle.value);
      QPolygonF triangle;
      triangle << QPointF(x, h - 22) << QPointF(x + 11, h - 2) << QPointF(x - 11, h - 2);
      QColor fill = handle.color;
      if (!handle.enabled) fill.setAlpha(70);
      QPen pen = i == current ? QPen(QColor(255, 255, 255), 2) : QPen(QColor(0, 0, 0, 200), 1.2);
      pen.setStyle(Qt::SolidLine);
      pen.setCapStyle(Qt::SquareCap);
      pen.setJoinStyle(Qt::BevelJoin);
      painter.setPen(pen);
      painter.setBrush(fill);
      painter.drawPolygon(triangle, Qt::OddEvenFill);
    }
  }
};

}  // namespace pk
