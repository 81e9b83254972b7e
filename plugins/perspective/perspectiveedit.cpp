/*
 * Turns pointer events on the compositor canvas and calls from the panel's widgets into changes of
 * the four corners, and draws the handles that show them. A press stores the corners and picks the
 * kind of drag, motion recomputes the corners from that stored start, and grab_event commits once
 * per event if something was written. Writes to the configuration are made under config_lock.
 * commit and redraw must run with that lock released, because the changed callback leads to code
 * that takes it again.
 */
#include "perspectiveedit.h"

#include "mwindow.h"
#include "nativegrab.h"
#include "perspective.h"
#include "pluginserver.h"
#include "toolkit.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>

#include <algorithm>
#include <cmath>

namespace {
float scale() { return (float)KT_WindowBase::get_resources()->x_scale; }

// Null when the client has no server or the server has no main window; callers then leave out the
// canvas step and stay in output coordinates.
CWindowGUI* compositor(PerspectiveMain* client) {
  PluginServer* server = client->get_server();
  MWindow* mwindow = server ? server->get_mwindow() : nullptr;
  return mwindow ? mwindow->cwindow_gui : nullptr;
}
}  // namespace

PerspectiveEdit::PerspectiveEdit(PerspectiveMain* client) : client(client) {}

int PerspectiveEdit::current() {
  std::lock_guard<std::mutex> hold(client->config_lock);
  return std::clamp(client->config.current_point, 0, 3);
}

// Sheer slides whole edges, so only their left ends, corners 0 and 3, can be edited. This takes
// config_lock itself and the mutex is not recursive, so it must not be called with the lock held.
int PerspectiveEdit::editable(int corner) {
  if (corner < 0 || corner > 3) return 0;
  std::lock_guard<std::mutex> hold(client->config_lock);
  if (client->config.mode == 1) return corner == 0 || corner == 3;
  return 1;
}

// Takes no lock: the pointer leads into the live configuration, so values are read and written
// through it under config_lock. An index outside 0..3 falls to corner 3, which is why the setters
// check the index first.
float* PerspectiveEdit::coord(int corner, int is_y) {
  PerspectiveConfig& c = client->config;
  switch (corner) {
    case 0: return is_y ? &c.y1 : &c.x1;
    case 1: return is_y ? &c.y2 : &c.x2;
    case 2: return is_y ? &c.y3 : &c.x3;
    default: return is_y ? &c.y4 : &c.x4;
  }
}

void PerspectiveEdit::track_size(int& w, int& h) {
  PluginServer* server = client->get_server();
  MWindow* mwindow = server ? server->get_mwindow() : nullptr;
  Plugin* plugin = mwindow && mwindow->edl && mwindow->edl->tracks
                       ? mwindow->edl->tracks->plugin_exists(server->plugin_id)
                       : nullptr;
  if (plugin && plugin->track) {
    w = plugin->track->track_w, h = plugin->track->track_h;
  } else {
    EDL* edl = client->get_edl();
    w = edl->session->output_w, h = edl->session->output_h;
  }
  // motion divides by both sizes, so neither may be 0.
  w = std::max(w, 1), h = std::max(h, 1);
}

void PerspectiveEdit::corners(float xs[4], float ys[4]) {
  int w, h;
  track_size(w, h);
  std::lock_guard<std::mutex> hold(client->config_lock);
  const PerspectiveConfig& c = client->config;
  // In Sheer the stored Y values and the stored corners 1 and 2 play no part: the edges lie on the
  // top and bottom of the frame and are one frame wide. On a track 1920 wide, x1 = 10 puts corner
  // 0 at 192 and corner 1 at 2112.
  if (c.mode == 1) {
    xs[0] = c.x1 * w / 100, ys[0] = 0;
    xs[1] = xs[0] + w, ys[1] = 0;
    xs[3] = c.x4 * w / 100, ys[3] = (float)h;
    xs[2] = xs[3] + w, ys[2] = (float)h;
    return;
  }
  for (int i = 0; i < 4; i++) {
    xs[i] = *coord(i, 0) * w / 100;
    ys[i] = *coord(i, 1) * h / 100;
  }
}

void PerspectiveEdit::canvas_point(float x, float y, float& cx, float& cy) {
  client->track_to_output(x, y);
  if (CWindowGUI* gui = compositor(client)) gui->grab_output_to_canvas(x, y);
  cx = x, cy = y;
}

void PerspectiveEdit::canvas_to_track(float cx, float cy, float& x, float& y) {
  // The steps of canvas_point undone in reverse order: canvas to output first, then output to
  // track.
  if (CWindowGUI* gui = compositor(client)) gui->grab_canvas_to_output(cx, cy);
  client->output_to_track(cx, cy);
  x = cx, y = cy;
}

int PerspectiveEdit::corner_at(float cx, float cy) {
  float xs[4], ys[4];
  corners(xs, ys);
  // About twice the drawn radius, and measured in canvas pixels, so a handle is as easy to hit at
  // one canvas zoom as at another.
  const float radius = 2 * 8 * scale();
  int best = -1;
  float best_d = 0;
  for (int i = 0; i < 4; i++) {
    if (!editable(i)) continue;
    float px, py;
    canvas_point(xs[i], ys[i], px, py);
    const float d = std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy));
    // The negated test also drops a distance that is not a number. Where handles overlap the
    // nearest wins, and at equal distance the lower index.
    if (!(d < radius)) continue;
    if (best < 0 || d < best_d) best = i, best_d = d;
  }
  return best;
}

// Even-odd test: counts the edges that a ray to the right of the point crosses. For a square from
// 0 to 100 and the point (50, 50), the left edge crosses at 0 and does not count, the right edge
// at 100 does, so the result is 1. A quadrilateral that crosses itself works too.
int PerspectiveEdit::inside(float x, float y) {
  float xs[4], ys[4];
  corners(xs, ys);
  int result = 0;
  for (int i = 0, j = 3; i < 4; j = i++) {
    // Only an edge with its ends on different sides of y gets past this, so the division below
    // never has a zero divisor; horizontal edges are skipped.
    if ((ys[i] > y) != (ys[j] > y)) {
      const float cross = (y - ys[j]) * (xs[i] - xs[j]) / (ys[i] - ys[j]) + xs[j];
      if (cross > x) result = !result;
    }
  }
  return result;
}

// A corner already stored outside -100..200 may stay there but not go further out: with old = 250,
// a value of 300 gives 250 and 220 stays 220. A value that is not a number leaves the old one.
float PerspectiveEdit::keep_in_range(float value, float old) {
  const float lo = std::min(-100.0f, old), hi = std::max(200.0f, old);
  if (value != value) return old;
  return std::clamp(value, lo, hi);
}

void PerspectiveEdit::set_x(int corner, float value) {
  if (corner < 0 || corner > 3) return;
  float* v = coord(corner, 0);
  {
    std::lock_guard<std::mutex> hold(client->config_lock);
    *v = keep_in_range(value, *v);
    client->config.current_point = corner;
  }
  commit();
}

void PerspectiveEdit::set_y(int corner, float value) {
  if (corner < 0 || corner > 3) return;
  float* v = coord(corner, 1);
  {
    std::lock_guard<std::mutex> hold(client->config_lock);
    *v = keep_in_range(value, *v);
    client->config.current_point = corner;
  }
  commit();
}

void PerspectiveEdit::set_mode(int mode) {
  {
    std::lock_guard<std::mutex> hold(client->config_lock);
    PerspectiveConfig& c = client->config;
    c.mode = mode;
    // Corners 1 and 2 cannot be edited in Sheer, so the selection moves to the editable end of the
    // same edge: 1 to 0 at the top, 2 to 3 at the bottom.
    if (mode == 1 && c.current_point == 1) c.current_point = 0;
    if (mode == 1 && c.current_point == 2) c.current_point = 3;
  }
  commit();
}

void PerspectiveEdit::set_forward(int flag) {
  {
    std::lock_guard<std::mutex> hold(client->config_lock);
    client->config.forward = flag ? 1 : 0;
  }
  commit();
}

void PerspectiveEdit::set_smoothing(int value) {
  {
    std::lock_guard<std::mutex> hold(client->config_lock);
    client->config.smoothing = std::clamp(value, 0, 3);
  }
  commit();
}

// Mode, direction, smoothing and the selected corner are kept.
void PerspectiveEdit::reset() {
  {
    std::lock_guard<std::mutex> hold(client->config_lock);
    PerspectiveConfig& c = client->config;
    c.x1 = 0, c.y1 = 0, c.x2 = 100, c.y2 = 0, c.x3 = 100, c.y3 = 100, c.x4 = 0, c.y4 = 100;
    c.view_x = c.view_y = 0;
    c.view_zoom = 1;
  }
  commit();
}

// The selection is not part of the stored data, so this only redraws and sends no configure
// change.
void PerspectiveEdit::select(int corner) {
  if (corner < 0 || corner > 3) return;
  {
    std::lock_guard<std::mutex> hold(client->config_lock);
    client->config.current_point = corner;
  }
  redraw();
}

void PerspectiveEdit::commit() {
  dirty = 0;
  client->send_configure_change();
  if (changed) changed();
}

void PerspectiveEdit::redraw() {
  if (changed) changed();
}

void PerspectiveEdit::set_hover(int corner) {
  if (corner == hover) return;
  hover = corner;
  if (hover_changed) hover_changed();
  if (repaint) repaint();
}

void PerspectiveEdit::cancel_drag() {
  if (!drag) return;
  drag = 0;
  if (repaint) repaint();
}

// motion only marks dirty, since it still holds config_lock when it writes. The commit waits until
// the lock is gone, and one event that moves four corners sends a single change.
int PerspectiveEdit::grab_event(XEvent* event) {
  const int result = do_grab_event(event);
  if (dirty) commit();
  return result;
}

int PerspectiveEdit::do_grab_event(XEvent* event) {
  if (!event) return 0;
  switch (event->type) {
    case XEV_BUTTON_RELEASE:
      // The release of any button ends a drag. The hover is looked up again because it was not
      // followed while dragging.
      if (!drag) return 0;
      drag = 0;
      set_hover(corner_at((float)event->x, (float)event->y));
      if (repaint) repaint();
      return 1;
    case XEV_MOTION:
      // A motion event without the left button held means the release never arrived here; the drag
      // ends instead of sticking to the pointer.
      if (drag && !(event->state & XEV_BUTTON1_MASK)) cancel_drag();
      if (!drag) {
        set_hover(corner_at((float)event->x, (float)event->y));
        return 0;
      }
      break;
    case XEV_BUTTON_PRESS:
      // The wheel is left to others and the drag goes on; a press of another button ends the drag,
      // and the corners stay where they are.
      if (drag) {
        if (event->button == XEV_WHEEL_UP || event->button == XEV_WHEEL_DOWN) return 0;
        drag = 0;
        if (repaint) repaint();
        return 1;
      }
      if (event->button != XEV_LEFT_BUTTON) return 0;
      break;
    default:
      return 0;
  }
  float tx, ty;
  canvas_to_track((float)event->x, (float)event->y, tx, ty);
  if (event->type == XEV_BUTTON_PRESS) return press((float)event->x, (float)event->y, tx, ty);
  motion(tx, ty);
  return 1;
}

int PerspectiveEdit::press(float cx, float cy, float x, float y) {
  float xs[4], ys[4];
  corners(xs, ys);
  {
    std::lock_guard<std::mutex> hold(client->config_lock);
    // Drags compute from these start values and not from the last position, so holding at a limit
    // does not add up: moving the pointer back restores the shape.
    for (int i = 0; i < 4; i++) saved_x[i] = *coord(i, 0), saved_y[i] = *coord(i, 1);
  }
  // Handles are tested before the inside, so a corner can be grabbed even where its handle
  // overlaps the area.
  const int c = corner_at(cx, cy);
  if (c >= 0) {
    drag = 1;
    drag_corner = c;
    // The distance from the corner to the press point is kept through the drag, so the corner does
    // not jump under the pointer.
    grab_dx = x - xs[c], grab_dy = y - ys[c];
    bool moved;
    {
      std::lock_guard<std::mutex> hold(client->config_lock);
      moved = client->config.current_point != c;
      client->config.current_point = c;
    }
    if (moved) redraw();
    return 1;
  }
  if (inside(x, y)) {
    drag = 2;
    drag_start_x = x, drag_start_y = y;
    return 1;
  }
  return 0;
}

void PerspectiveEdit::motion(float x, float y) {
  int w, h;
  track_size(w, h);
  const bool sheer = client->config.mode == 1;
  std::lock_guard<std::mutex> hold(client->config_lock);
  auto write = [&](float* v, float value) {
    if (*v != value) *v = value, dirty = 1;
  };
  if (drag == 1) {
    const int c = drag_corner;
    // Track pixels back to percent: on a track 1920 wide, a corner at 480 becomes 25. The limits
    // come from the value at the press, so they stay the same during the drag.
    const float nx = keep_in_range((float)((double)(x - grab_dx) * 100 / w), saved_x[c]);
    const float ny = keep_in_range((float)((double)(y - grab_dy) * 100 / h), saved_y[c]);
    write(coord(c, 0), nx);
    if (!sheer) write(coord(c, 1), ny);
  } else if (drag == 2) {
    float dx = (float)((double)(x - drag_start_x) * 100 / w);
    float dy = (float)((double)(y - drag_start_y) * 100 / h);
    float min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    bool first = true;
    for (int i = 0; i < 4; i++) {
      if (sheer && i != 0 && i != 3) continue;
      if (first) {
        min_x = max_x = saved_x[i], min_y = max_y = saved_y[i];
        first = false;
      }
      min_x = std::min(min_x, saved_x[i]), max_x = std::max(max_x, saved_x[i]);
      min_y = std::min(min_y, saved_y[i]), max_y = std::max(max_y, saved_y[i]);
    }
    // The shift is limited as a whole, so the shape is kept when one corner reaches the end of the
    // range. With X from 0 to 100 the shift may run from -100 to 100. With a corner at 250 the
    // upper limit is 0, so the shape can move back but not further out.
    const float low_x = std::min(-100 - min_x, 0.0f), high_x = std::max(200 - max_x, 0.0f);
    const float low_y = std::min(-100 - min_y, 0.0f), high_y = std::max(200 - max_y, 0.0f);
    dx = dx < low_x ? low_x : std::min(dx, high_x);
    dy = dy < low_y ? low_y : std::min(dy, high_y);
    for (int i = 0; i < 4; i++) {
      if (sheer) {
        if (i == 0 || i == 3) write(coord(i, 0), saved_x[i] + dx);
        continue;
      }
      write(coord(i, 0), saved_x[i] + dx);
      write(coord(i, 1), saved_y[i] + dy);
    }
  }
}

void PerspectiveEdit::paint(QPainter& painter, QString* report, const QPoint& origin) {
  if (!painter.isActive()) return;
  float xs[4], ys[4];
  corners(xs, ys);
  QPointF p[4];
  for (int i = 0; i < 4; i++) {
    float cx, cy;
    canvas_point(xs[i], ys[i], cx, cy);
    p[i] = QPointF(cx, cy);
  }
  const float s = scale();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPolygonF outline;
  for (const QPointF& q : p) outline << q;
  painter.setBrush(Qt::NoBrush);
  // A wide dark line under a narrower white one keeps the outline visible on bright and dark
  // pictures.
  painter.setPen(QPen(QColor(0, 0, 0, 200), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPolygon(outline, Qt::OddEvenFill);
  painter.setPen(QPen(QColor(255, 255, 255), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPolygon(outline, Qt::OddEvenFill);
  QFont font = painter.font();
  font.setWeight(QFont::Bold);
  painter.setFont(font);
  // current and editable lock config_lock themselves, so painting holds no lock here.
  const int cur = current();
  for (int i = 0; i < 4; i++) {
    if (editable(i)) {
      const double r = 8 * s - 1 + (i == hover ? 2 : 0);
      const QRectF square(p[i].x() - r, p[i].y() - r, 2 * r, 2 * r);
      painter.setPen(QPen(QColor(0, 0, 0), 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(square);
      if (i == cur) {
        painter.setPen(QPen(QColor(0, 0, 0), 1));
        painter.setBrush(QColor(255, 200, 0));
      } else {
        painter.setPen(QPen(QColor(255, 255, 255), 1.5));
        painter.setBrush(i == hover ? QColor(255, 255, 255, 140) : QColor(40, 40, 40, 120));
      }
      painter.drawEllipse(square);
    } else {
      painter.setPen(QPen(QColor(0, 0, 0, 200), 1));
      painter.setBrush(QColor(200, 200, 200));
      painter.drawEllipse(QRectF(p[i].x() - 3, p[i].y() - 3, 6, 6));
    }
  }
  for (int i = 0; i < 4; i++) {
    const QPointF at = p[i] + QPointF(8 * s + 3, -(8 * s + 1));
    const QString number = QString::number(i + 1);
    painter.setPen(QColor(0, 0, 0));
    painter.drawText(at + QPointF(1, 1), number);
    painter.setPen(QColor(255, 255, 255));
    painter.drawText(at, number);
  }
  painter.restore();
  if (report) {
    // Rounded canvas positions moved by origin; the corner number in the report counts from 1.
    auto rx = [&](int i) { return (long long)std::llround(p[i].x()) + origin.x(); };
    auto ry = [&](int i) { return (long long)std::llround(p[i].y()) + origin.y(); };
    *report = QString("handles=%1,%2;%3,%4;%5,%6;%7,%8|current=%9|mode=%10|forward=%11")
                  .arg(rx(0)).arg(ry(0)).arg(rx(1)).arg(ry(1)).arg(rx(2)).arg(ry(2))
                  .arg(rx(3)).arg(ry(3)).arg(cur + 1).arg(client->config.mode)
                  .arg(client->config.forward);
  }
}
