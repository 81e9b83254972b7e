// The colour wheel of the grade wheels: a hue/saturation disc with a handle
// on a point of the unit disc (x to the right, y downward, (0, -1) at the
// top).  It reports drags through three callbacks and is told its position
// by its owner; it knows nothing of the configuration.
#pragma once

#include <QImage>
#include <QPointF>
#include <QWidget>

#include <functional>

class GradewheelsWheel : public QWidget {
 public:
  explicit GradewheelsWheel(QWidget* parent);
  ~GradewheelsWheel() override;

  // Stores the position and repaints when it differs; no callback, no clamp.
  void set_position(double x, double y);
  double diameter() const;
  // The radius the handle centre can reach: max(diameter / 2 - 12, 1).
  double travel() const;
  QPointF handle_center() const;
  // The disc of size logical pixels at the device pixel ratio.
  void rebuild_disc(double size, double ratio);
  // How many times the disc was rendered (it is rebuilt only for a new
  // pixel size).
  int disc_builds = 0;

  std::function<void()> on_drag_begin;
  std::function<void()> on_drag_end;
  std::function<void(double, double)> on_moved;
  double position_x = 0, position_y = 0;
  bool drag_active = false;
  QPointF grab_offset;
  QImage disc;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void move_to(QPointF p);
};
