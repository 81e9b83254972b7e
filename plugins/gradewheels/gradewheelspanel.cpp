#include "gradewheelspanel.h"

#include "hsv.h"
#include "language.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstdint>

GradewheelsWheel::GradewheelsWheel(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::CrossCursor);
  setToolTip(QString::fromUtf8(_("Drag the handle, or click to put it there")));
  setMinimumWidth(120);
}

GradewheelsWheel::~GradewheelsWheel() {}

void GradewheelsWheel::set_position(double x, double y) {
  if (x == position_x && y == position_y) return;
  position_x = x;
  position_y = y;
  update();
}

double GradewheelsWheel::diameter() const { return std::min(width(), height()); }

double GradewheelsWheel::travel() const { return std::max(diameter() / 2 - 12, 1.0); }

QPointF GradewheelsWheel::handle_center() const {
  return QPointF(width() / 2.0 + travel() * position_x, height() / 2.0 + travel() * position_y);
}

void GradewheelsWheel::rebuild_disc(double size, double ratio) {
  const int n = std::max(0, (int)std::ceil(size * ratio));
  QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  const double c = n / 2.0;
  const double R = c - ratio;
  const double S = std::max(R - 11 * ratio, 1.0);
  for (int i = 0; i < n; i++) {
    auto* row = reinterpret_cast<uint32_t*>(image.scanLine(i));
    for (int j = 0; j < n; j++) {
      const double dx = j + 0.5 - c, dy = i + 0.5 - c;
      const double d = std::sqrt(dx * dx + dy * dy);
      double k = R - d + 0.5;
      if (k <= 0) {
        row[j] = 0;
        continue;
      }
      if (k > 1) k = 1;
      double hue = std::atan2(dx, dy) * 180 / M_PI - 180;
      while (hue < 0) hue += 360;
      const double saturation = std::min(d / S, 1.0);
      float r = 0, g = 0, b = 0;
      HSV::hsv_to_rgb(r, g, b, (float)hue, (float)saturation, 1.0f);
      auto byte = [k](double v) {
        return (uint32_t)std::clamp((int)std::floor(255 * v * k + 0.5), 0, 255);
      };
      row[j] = byte(1) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
    }
  }
  disc = image;
  disc_builds++;
}

void GradewheelsWheel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!painter.isActive() || diameter() <= 3) return;
  const double size = diameter();
  const double ratio = devicePixelRatioF();
  if (disc.isNull() || disc.width() != (int)std::ceil(size * ratio)) rebuild_disc(size, ratio);
  painter.drawImage(QPointF((width() - size) / 2, (height() - size) / 2), disc);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QPointF centre(width() / 2.0, height() / 2.0);
  painter.setPen(QPen(QColor(0, 0, 0, 110), 1));
  painter.drawLine(centre - QPointF(8, 0), centre + QPointF(8, 0));
  painter.drawLine(centre - QPointF(0, 8), centre + QPointF(0, 8));
  const QPointF h = handle_center();
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(0, 0, 0, 200), 4.5));
  painter.drawEllipse(QRectF(h.x() - 9, h.y() - 9, 18, 18));
  painter.setPen(QPen(QColor(255, 255, 255), 2));
  painter.drawEllipse(QRectF(h.x() - 9, h.y() - 9, 18, 18));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, 200));
  painter.drawEllipse(QRectF(h.x() - 1.5, h.y() - 1.5, 3, 3));
}

void GradewheelsWheel::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPointF p = event->position();
  const QPointF centre(width() / 2.0, height() / 2.0);
  const QPointF h = handle_center();
  const double to_centre = std::hypot(p.x() - centre.x(), p.y() - centre.y());
  const double to_handle = std::hypot(p.x() - h.x(), p.y() - h.y());
  if (!(to_centre <= diameter() / 2) && !(to_handle <= 18)) return;
  drag_active = true;
  setCursor(Qt::ClosedHandCursor);
  if (auto begin = on_drag_begin) begin();
  if (to_handle <= 18) {
    grab_offset = p - h;
  } else {
    grab_offset = QPointF(0, 0);
    move_to(p);
  }
}

void GradewheelsWheel::mouseMoveEvent(QMouseEvent* event) {
  if (drag_active) move_to(event->position());
}

void GradewheelsWheel::move_to(QPointF p) {
  const QPointF centre(width() / 2.0, height() / 2.0);
  double vx = (p.x() - grab_offset.x() - centre.x()) / travel();
  double vy = (p.y() - grab_offset.y() - centre.y()) / travel();
  const double length = std::hypot(vx, vy);
  if (length > 1) {
    vx /= length;
    vy /= length;
  }
  if (vx == position_x && vy == position_y) return;
  position_x = vx;
  position_y = vy;
  update();
  if (auto moved = on_moved) moved(vx, vy);
}

void GradewheelsWheel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !drag_active) return;
  drag_active = false;
  setCursor(Qt::CrossCursor);
  if (auto end = on_drag_end) end();
}
