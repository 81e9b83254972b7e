/*
 * Draws a channel's tone curve over its luminance or colour histogram and turns mouse, spin box,
 * slider and button input into changes of the client's configuration. An edit changes
 * client->config directly, in most places runs boundaries(), and then goes through the panel's
 * commit(), which hands it to commit_edit() and rewrites the widgets from the configuration. The
 * client's hooks work the other way: playhead moves and frame histograms reach the panel on the
 * GUI thread through a guarded pointer or a mailbox. The selected channel and point live in the
 * client and are mirrored in a memory record, so a panel built later can take them up. Once
 * detached is set or the client pointer is null, the handlers return without editing.
 */
#include "bistogrampanel.h"

#include "handlerail.h"
#include "language.h"
#include "pk.h"
#include "pluginserver.h"
#include "qtapplication.h"
#include "vframe.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace {

// Environment variable that turns the test log on. Its mere presence counts, so even an empty
// value enables the log.
const char kLogEnv[] = "NRV_TEST_BEZIER_LOG";

QString tr_text(const char* text) { return QString::fromUtf8(_(text)); }

const char kHint[] =
    "<b>Click</b> for a new point &middot; <b>drag</b> a point or a round handle &middot; "
    "<b>right click</b> deletes a point";

const char kHelp[] =
    "<table cellspacing=4><tr><td><b>Click</b></td><td>a new point under the mouse,<br>keep the "
    "button down to place it</td></tr><tr><td><b>Drag a point</b></td><td>it follows the mouse, "
    "its neighbours stop it</td></tr><tr><td><b>Drag a round handle</b></td><td>the slope at the "
    "point,<br>with Polynominal and Bezier</td></tr><tr><td><b>Right click on a "
    "point</b></td><td>deletes it, as does the button</td></tr><tr><td><b>Clear</b></td><td>this "
    "channel back to the straight line</td></tr><tr><td><b>Automatic</b></td><td>finds the input "
    "levels of the colours in each frame,<br>the points are its own then</td></tr><tr><td><b>Split "
    "picture</b></td><td>one half of the picture stays as it was</td></tr></table>";

// Key of the panel memory and number in the log prefix; 0 stands for a missing client or a client
// without a server.
int identifier_of(HistogramMain* client) {
  return client && client->server ? client->server->plugin_id : 0;
}

// Nearest scroll area above the widget, or null. The search climbs the whole parent chain because
// a QScrollArea holds its content inside a viewport widget, so it is not the direct parent.
QScrollArea* enclosing_scroll_area(const QWidget* widget) {
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(w)) return area;
  return nullptr;
}

// Gives digits equal width so that a number does not shift sideways while its value changes.
// Before Qt 6.7 there is no QFont::setFeature with tags, and the font stays as it is.
void set_tabular_figures(QWidget* widget) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
  QFont figures = widget->font();
  figures.setFeature(QFont::Tag("tnum"), 1);
  widget->setFont(figures);
#else
  (void)widget;
#endif
}

// Halves away from zero.
int nearest(double v) { return (int)std::lround(v); }

// Distance in widget pixels, used by the hit tests of the curve area.
double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

}  // namespace

// -- panel memory --------------------------------------------------------------------------

BezierCurvesMemory& bezier_panel_memory(int identifier, HistogramMain* client) {
  // The record made by the lambda starts with the client's current mode, so the panel constructor,
  // which copies the remembered mode back into the client, then changes nothing.
  return pk::panel_memory<BezierCurvesMemory>(identifier, [client] {
    BezierCurvesMemory record;
    if (client) record.mode = client->mode;
    return record;
  });
}

// -- the client's hooks ----------------------------------------------------------------------

QWidget* HistogramMain::create_native_panel(QWidget*) {
  // The parent argument is not used: the panel starts without a parent and is put into a dialog
  // later. BezierCurvesPanel::event() relies on this, since a change of parent counts as removal
  // only when there was a parent before.
  auto* made = new BezierCurvesPanel(this);
  panel = made;
  return made;
}

// Loads the configuration first, because refresh() merely copies client->config into the widgets.
void HistogramMain::refresh_native_panel() {
  if (!panel) return;
  load_configuration();
  if (BezierCurvesPanel* live = panel.data()) live->refresh();
}

// May be called from a thread other than the GUI thread. Widgets must not be touched there, so in
// that case the work is queued to the application object.
void HistogramMain::update_panel_from_playhead() {
  if (!panel) return;
  if (QtApplication::is_gui_thread()) {
    if (BezierCurvesPanel* live = panel.data()) live->follow_playhead();
  } else if (QObject* app = QtApplication::get()) {
    // The queued call runs later, when the panel may be gone. The QPointer copy turns null on
    // deletion, so the lambda tests it again instead of holding a raw pointer.
    QPointer<BezierCurvesPanel> guard = panel;
    QMetaObject::invokeMethod(
        app,
        [guard] {
          if (BezierCurvesPanel* live = guard.data()) live->follow_playhead();
        },
        Qt::QueuedConnection);
  }
}

// Cuts the ties between client and panel before deleting. The order matters because off the GUI
// thread the panel lives on until its event loop handles deleteLater(), and may still get paint
// and mouse events in between.
void HistogramMain::drop_native_panel() {
  BezierCurvesPanel* live = panel.data();
  if (!live) return;
  panel = nullptr;
  // The panel may still be in the host's dialog; from now on it neither
  // edits nor paints what belongs to this client.
  live->detached = 1;
  // The curve area and the keyframe row hold client pointers of their own, so clearing the panel's
  // pointer alone would leave them pointing at the departing client.
  live->client = nullptr;
  live->edit_client = nullptr;
  if (live->area) live->area->client = nullptr;
  if (live->keyframe_row) live->keyframe_row->client = nullptr;
  // A widget may be destroyed only in the GUI thread; elsewhere deleteLater() passes the deletion
  // to it.
  if (QtApplication::is_gui_thread()) delete live;
  else live->deleteLater();
}

void HistogramMain::post_panel_analysis(VFrame* frame) {
  // Nothing is counted while no panel could take it.
  if (!frame || !panel) return;
  // Fills accum, which the lambda below copies, so it has to come first.
  calculate_histogram(frame);
  // The histogram spans -0.1 to 1.1, which is 120 percent of the slots for 0 to 1. With 65536
  // slots that gives 7864320 / 100 = 78643 bins.
  const int bins = slots * 120 / 100;
  // The product is formed in 64 bits, since width times height could overflow an int; the record's
  // int field then gets at most INT32_MAX.
  const int64 pixels = (int64)frame->get_w() * frame->get_h();
  // The lambda copies the counters into the record, so the panel does not read accum while a later
  // frame is being counted. It captures locals by reference and is valid only during this call.
  BezierCurvesMailbox::post(mailbox, panel, [&](BezierCurvesAnalysis& a) {
    for (int k = 0; k < HISTOGRAM_MODES; k++) a.histograms[k].assign(accum[k], accum[k] + bins);
    a.bins = bins;
    a.pixels = (int)std::min<int64>(pixels, INT32_MAX);
  });
}

// -- the curve area ----------------------------------------------------------------------------

BezierCurveArea::BezierCurveArea(BezierCurvesPanel* owner, HistogramMain* client, QWidget* parent)
    : QWidget(parent), owner(owner), client(client) {
  setCursor(Qt::CrossCursor);
}

BezierCurveArea::~BezierCurveArea() {}

// The plot rectangle: 12 pixels free at the left, right and top, and 28 below for the percent
// labels. The minimum of 1 keeps the divisions in to_x() and to_y() away from zero in a tiny
// widget.
QRect BezierCurveArea::canvas() const {
  return QRect(12, 12, std::max(width() - 24, 1), std::max(height() - 40, 1));
}

// Maps curve coordinates to widget pixels. The width covers -0.1 to 1.1, the height 0 to 1 with 1
// at the top. On a canvas 376 wide starting at 12, u = 0 lands at 12 + 0.1 * 376 / 1.2 = 43.3 and
// u = 1 at 356.7.
QPointF BezierCurveArea::to_screen(double u, double v) const {
  const QRect c = canvas();
  return QPointF(c.left() + (u + 0.1) * c.width() / 1.2, c.top() + c.height() - v * c.height());
}

// Inverse of to_screen() for the horizontal axis. The result is not clamped: the left edge gives
// -0.1 and a position outside the canvas goes further, so callers limit it themselves.
double BezierCurveArea::to_x(double sx) const {
  const QRect c = canvas();
  return (sx - c.left()) * 1.2 / c.width() - 0.1;
}

// Inverse of to_screen() for the vertical axis: the top edge gives 1, one canvas height below it
// 0, and positions beyond give values outside that range.
double BezierCurveArea::to_y(double sy) const {
  const QRect c = canvas();
  return (c.top() - sy) / c.height() + 1;
}

// Inserts a point at a widget position into the current channel and selects it. The caller still
// has to run boundaries() and commit(). Clicks in the margins below 0% or above 100% are pulled
// onto the 0 to 1 range.
void BezierCurveArea::add_point(QPointF position) {
  if (!client) return;
  const float x = (float)std::clamp(to_x(position.x()), 0.0, 1.0);
  const float y = (float)std::clamp(to_y(position.y()), 0.0, 1.0);
  HistogramPoints& points = client->config.points[client->mode];
  HistogramPoint* n = points.insert(x, y);
  // The starting slope is that of the line between the neighbours, with the ends (0, 0) and (1, 1)
  // standing in for a missing one. Between (0.2, 0.1) and (0.6, 0.9) a new point gets 0.8 / 0.4 =
  // 2.
  float next_x = 1, next_y = 1, prev_x = 0, prev_y = 0;
  bool have_next = false;
  for (HistogramPoint* p = points.first; p; p = p->next) {
    if (p == n) continue;
    if (!have_next && p->x > x) {
      next_x = p->x;
      next_y = p->y;
      have_next = true;
    }
    // A point with the same x counts as the left neighbour. The last match wins, which is the
    // nearest one as the list is ordered by x.
    if (!(p->x > x)) {
      prev_x = p->x;
      prev_y = p->y;
    }
  }
  // Both sides can meet, for example when a point is added at x = 1 where one already sits: next_x
  // keeps its default 1 and prev_x is 1 too. The slope given by insert() then stays, avoiding a
  // division by zero.
  if (next_x != prev_x) n->gradient = (next_y - prev_y) / (next_x - prev_x);
  // Holds the new point 0.001 away from its neighbours, the same gap that dragging and the X box
  // use.
  if (n->previous && n->previous->x + 0.001f > n->x) n->x = n->previous->x + 0.001f;
  if (n->next && n->x > n->next->x - 0.001f) n->x = n->next->x - 0.001f;
  client->current_point = points.number_of(n);
}

// Finds what lies under the mouse, then selects, deletes, starts a drag or adds a point. The
// kinds, also kept in drag_kind, are 0 nothing, 1 a point, 2 a right handle and 3 a left handle. A
// press during a running drag is ignored, so a second button cannot change the selection under it.
void BezierCurveArea::mousePressEvent(QMouseEvent* event) {
  if (!client || owner->detached || drag_kind != 0) return;
  const Qt::MouseButton button = event->button();
  if (button != Qt::LeftButton && button != Qt::RightButton) return;
  const QPointF p = event->position();
  HistogramPoints& points = client->config.points[client->mode];
  int kind = 0, index = -1;
  QPointF item;
  // Pick radius in pixels. It shrinks to the distance of the best hit so far, so the nearest point
  // wins, and the earlier one on a tie.
  double best = 13;
  int i = 0;
  for (HistogramPoint* q = points.first; q; q = q->next, i++) {
    const QPointF s = to_screen(q->x, q->y);
    const double d = distance(p, s);
    if (d < best) {
      best = d;
      kind = 1;
      index = i;
      item = s;
    }
  }
  // Handles are looked at only when no point was hit, so a point wins where the two overlap. The
  // smoothMode test is the one paintEvent() uses, so handles that are not drawn cannot be grabbed.
  if (!kind && client->config.smoothMode > 0) {
    best = 11;
    i = 0;
    for (HistogramPoint* q = points.first; q; q = q->next, i++) {
      // A handle lies on the tangent through its point. For a point at (0.5, 0.5) with gradient 2
      // and a right offset of 0.1 it is at (0.6, 0.7); left offsets are negative.
      const QPointF r = to_screen(q->x + q->xoffset_right, q->y + q->gradient * q->xoffset_right);
      const QPointF l = to_screen(q->x + q->xoffset_left, q->y + q->gradient * q->xoffset_left);
      const double dr = distance(p, r), dl = distance(p, l);
      // When both handles of a point are in reach the nearer one is taken, and the right one if
      // they are equally far.
      if (dr < best) {
        kind = 2, index = i, item = r, best = dr;
        if (dl < dr) kind = 3, item = l, best = dl;
      } else if (dl < best) {
        kind = 3, index = i, item = l, best = dl;
      }
    }
  }
  // While locked, a left click still selects a point but starts no drag, and a right click does
  // nothing. A right click on a handle also ends here without effect.
  if (kind) {
    if (button == Qt::RightButton) {
      if (!locked && kind == 1) {
        owner->select_point(index);
        owner->delete_selected();
      }
      return;
    }
    owner->select_point(index);
    if (locked) return;
    drag_kind = kind;
    // Remembers where inside the item the mouse took hold. Grabbed 5 pixels right of its centre, a
    // point keeps that offset while dragged instead of jumping under the pointer.
    press_offset[0] = p.x() - item.x();
    press_offset[1] = p.y() - item.y();
    owner->drag_begin();
    return;
  }
  // Nothing was hit: a left click adds a point and goes straight into dragging it, with no offset
  // since the point was made under the mouse. drag_begin() comes before the change so that the
  // insertion already belongs to the drag.
  if (button == Qt::RightButton || locked) return;
  drag_kind = 1;
  press_offset[0] = press_offset[1] = 0;
  owner->drag_begin();
  add_point(p);
  client->config.boundaries();
  owner->commit(false);
  // Called after the insertion, because the memory stores the number of points along with the
  // index.
  owner->remember_selection();
}

// Only the left button starts a drag, so releasing another one in the middle of it must not end
// it.
void BezierCurveArea::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || drag_kind == 0) return;
  drag_kind = 0;
  owner->drag_end();
}

void BezierCurveArea::mouseMoveEvent(QMouseEvent* event) {
  if (drag_kind == 0 || owner->detached || !client) return;
  // The point is looked up again by index on each move rather than kept as a pointer, since the
  // list can be rebuilt between two events.
  HistogramPoint* point = client->config.points[client->mode].get_item(client->current_point);
  if (!point) return;
  const double u = to_x(event->position().x() - press_offset[0]);
  const double v = to_y(event->position().y() - press_offset[1]);
  if (drag_kind == 1) {
    // A dragged point stays between its neighbours, so the order of the list holds. With
    // neighbours at 0.2 and 0.6 the range is 0.201 to 0.599; at the ends of the list it reaches 0
    // or 1.
    const double lo = point->previous ? point->previous->x + 0.001 : 0;
    const double hi = point->next ? point->next->x - 0.001 : 1;
    // With neighbours less than 0.002 apart hi falls below lo, for which std::clamp is undefined;
    // x then stays as it is and only y follows the mouse.
    const float x = hi >= lo ? (float)std::clamp(u, lo, hi) : point->x;
    const float y = (float)std::clamp(v, 0.0, 1.0);
    // Mouse movement that leaves the point where it is, such as pushing against a limit, causes no
    // commit.
    if (x == point->x && y == point->y) return;
    point->x = x;
    point->y = y;
  } else if (drag_kind == 2) {
    // The right handle has to stay right of its point; at dx = 0 the slope would divide by zero.
    // Dragged to (0.6, 0.7) from a point at (0.5, 0.5) it gives offset 0.1 and gradient 0.2 / 0.1
    // = 2. The gradient is shared, so the left handle turns along.
    const double dx = u - point->x;
    if (!(dx > 0)) return;
    point->xoffset_right = (float)dx;
    point->gradient = (float)((v - point->y) / dx);
  } else {
    // Mirror case with a negative dx. A handle at (0.4, 0.3) of a point at (0.5, 0.5) gives
    // gradient 0.2 / 0.1 = 2 and offset -0.1.
    const double dx = u - point->x;
    if (!(dx < 0)) return;
    point->gradient = (float)((point->y - v) / (point->x - u));
    point->xoffset_left = (float)dx;
  }
  client->config.boundaries();
  owner->commit(false);
}

// Paints from back to front: background, histogram, the 0% and 100% lines, labels, curve, points
// with their handles, and the frame last so that nothing covers it.
void BezierCurveArea::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!painter.isActive()) return;
  const QRect c = canvas();
  const int left = c.left(), top = c.top(), w = c.width(), h = c.height();
  const int bottom = top + h - 1;
  painter.fillRect(c, QColor(51, 51, 51));
  // Reached without a client after drop_native_panel(); the empty background is then the whole
  // picture.
  if (!client) return;
  const int mode = client->mode;
  const BezierCurvesAnalysis* a = owner->analysis.get();
  // There is no record until the first analysis arrives, and one whose bin count does not match
  // its data is not drawn.
  if (a && a->bins > 0 && mode >= 0 && mode < HISTOGRAM_MODES &&
      (int)a->histograms[mode].size() == a->bins) {
    const std::vector<int>& bins = a->histograms[mode];
    const int maxv = *std::max_element(bins.begin(), bins.end());
    // The bars are scaled by the logarithm of the largest count. log(1) is 0, so a maximum of 1
    // would lead to a division by zero.
    if (maxv > 1) {
      painter.setPen(QColor(132, 132, 132));
      const double scale = std::log((double)maxv);
      for (int col = 0; col < w; col++) {
        // Range of bins behind one pixel column. With 78643 bins on 376 columns, column 0 covers
        // bins 0 to 208 and column 1 starts at 209. On a canvas with more columns than bins, b0 +
        // 1 still gives a column one bin to show.
        const int64_t b0 = (int64_t)col * a->bins / w;
        const int64_t b1 = std::min<int64_t>(std::max(b0 + 1, (int64_t)(col + 1) * a->bins / w), a->bins);
        // Takes the largest count of the range, not the sum or mean, so a narrow spike stays
        // visible.
        int m = 0;
        for (int64_t b = b0; b < b1; b++) m = std::max(m, bins[b]);
        if (m <= 0) continue;
        // With a maximum of 10000, a count of 100 reaches half the height, since log 100 / log
        // 10000 = 0.5. A count of 1 gives height 0 and no bar.
        const int bar = (int)std::trunc(std::log((double)m) / scale * h);
        if (bar > 0) painter.drawLine(left + col, bottom - bar + 1, left + col, bottom);
      }
    }
  }
  const double x0 = to_screen(0, 0).x(), x1 = to_screen(1, 0).x();
  painter.setPen(QPen(QColor(208, 48, 48), 1));
  painter.drawLine(QPointF(x0, top), QPointF(x0, bottom));
  painter.drawLine(QPointF(x1, top), QPointF(x1, bottom));

  QFont font = painter.font();
  font.setPixelSize(11);
  painter.setFont(font);
  painter.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
  const QRect strip(QPoint(left, height() - 16), QPoint(left + w - 1, height() - 1));
  // The outer labels need room beside "0%", which extends 30 pixels to either side of its line.
  // The margin is a twelfth of the canvas, so they appear on canvases wider than 720 pixels.
  if (x0 - left > 60) {
    painter.drawText(strip, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("-10%"));
    painter.drawText(strip, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("110%"));
  }
  painter.drawText(QRectF(x0 - 30, strip.top(), 60, 16), Qt::AlignCenter, QStringLiteral("0%"));
  painter.drawText(QRectF(x1 - 30, strip.top(), 60, 16), Qt::AlignCenter, QStringLiteral("100%"));

  painter.setRenderHint(QPainter::Antialiasing, true);
  std::vector<QPointF> curve(w);
  for (int i = 0; i < w; i++) {
    // One sample per pixel column, using the inverse of to_screen(): column 0 is -0.1, and the
    // middle column is 0.5. This keeps the curve aligned with points and histogram.
    const float u = (float)i / (float)w * 1.2f - 0.1f;
    // Clamped so that the line runs along the edge of the canvas instead of leaving it.
    const double value = std::clamp((double)client->calculate_linear(u, mode, 0), 0.0, 1.0);
    curve[i] = QPointF(left + i, top + h - h * value);
  }
  painter.setPen(QPen(QColor(255, 255, 0), 1.5));
  painter.drawPolyline(curve.data(), (int)curve.size());

  const QColor point_color = locked ? QColor(48, 144, 48) : QColor(0, 255, 0);
  const HistogramPoints& points = client->config.points[mode];
  QPointF before;
  int i = 0;
  for (HistogramPoint* q = points.first; q; q = q->next, i++) {
    const QPointF s = to_screen(q->x, q->y);
    // Straight lines join neighbouring points, in addition to the yellow curve.
    if (i > 0) {
      painter.setPen(QPen(point_color, 1));
      painter.drawLine(before, s);
    }
    before = s;
    if (client->config.smoothMode > 0) {
      const QPointF r = to_screen(q->x + q->xoffset_right, q->y + q->gradient * q->xoffset_right);
      const QPointF l = to_screen(q->x + q->xoffset_left, q->y + q->gradient * q->xoffset_left);
      // One line is enough for both handles: they share the point's gradient, so it passes through
      // the point.
      painter.setPen(QPen(QColor(255, 255, 255), 1));
      painter.drawLine(l, r);
      painter.setBrush(QColor(224, 224, 224));
      painter.drawEllipse(r, 5.0, 5.0);
      painter.drawEllipse(l, 5.0, 5.0);
      painter.setBrush(Qt::NoBrush);
    }
    // The selected point gets a thick white outline and an opaque fill; the others are
    // translucent, so the curve shows through.
    const bool chosen = i == client->current_point;
    QPen pen = chosen ? QPen(QColor(255, 255, 255), 2) : QPen(QColor(0, 0, 0, 200), 1);
    pen.setStyle(Qt::SolidLine);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::BevelJoin);
    painter.setPen(pen);
    QColor fill = point_color;
    if (!chosen) fill.setAlpha(110);
    painter.setBrush(fill);
    painter.drawRect(QRectF(s.x() - 7, s.y() - 7, 14, 14));
    painter.setBrush(Qt::NoBrush);
  }
  // Without antialiasing the one-pixel frame stays sharp. drawRect() with a one-pixel pen reaches
  // one pixel beyond the given size, hence w - 1 and h - 1.
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(QRect(left, top, w - 1, h - 1));
}

// -- construction ----------------------------------------------------------------------------

BezierCurvesPanel::BezierCurvesPanel(HistogramMain* client)
    : QWidget(nullptr), pk::PanelEdits(client), client(client) {
  // Has to be set before build(), which hands it to the keyframe row.
  log_prefix = QStringLiteral("bezier-panel#%1").arg(identifier_of(client)).toLatin1();
  setMinimumWidth(360);
  const BezierCurvesMemory& memory = bezier_panel_memory(identifier_of(client), client);
  // The mode serves as an array index, so a remembered one is taken over only when it is in range.
  if (memory.mode >= 0 && memory.mode < HISTOGRAM_MODES) client->mode = memory.mode;
  // The remembered selection is an index and means something only in the same list. The number of
  // points serves as the check: index 2 saved with four points is dropped when the channel now has
  // five.
  client->current_point =
      memory.point_count == client->config.points[client->mode].total() ? memory.current_point : -1;
  build();
  // Runs after build() and searches recursively, so it also covers the box inside the threshold
  // row. Without keyboard tracking a typed number takes effect on Enter or on leaving the box, not
  // digit by digit.
  for (QAbstractSpinBox* spin : findChildren<QAbstractSpinBox*>()) {
    spin->setKeyboardTracking(false);
    spin->setFocusPolicy(Qt::ClickFocus);
  }
  // Gives the curve area a height before the first resize event: 400 pixels of width make it 240
  // high.
  fit_to_width(400);
  refresh_view();
  if (logging()) {
    fprintf(stderr, "%s: created\n", log_prefix.constData());
    // Widgets can move without the panel being told, for instance when the dialog is moved, so the
    // positions are polled ten times a second. log_geometry() prints nothing while they stay the
    // same.
    log_timer = new QTimer(this);
    QObject::connect(log_timer, &QTimer::timeout, this, [this] { log_geometry(); });
    log_timer->start(100);
  }
}

BezierCurvesPanel::~BezierCurvesPanel() {
  if (logging()) fprintf(stderr, "%s: destroyed\n", log_prefix.constData());
}

bool BezierCurvesPanel::logging() { return getenv(kLogEnv) != nullptr; }

// Three decimals match the 0.001 gap kept between points.
QDoubleSpinBox* BezierCurvesPanel::number_box(double min, double max) {
  auto* box = new QDoubleSpinBox(this);
  box->setRange(min, max);
  box->setDecimals(3);
  box->setSingleStep(0.001);
  box->setButtonSymbols(QAbstractSpinBox::NoButtons);
  box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  box->setFixedWidth(70);
  box->setKeyboardTracking(false);
  set_tabular_figures(box);
  return box;
}

namespace {

// The fixed width of 84 lines up the rows; the threshold row gets the same number. Disabling the
// label merely gives it the muted text colour.
QLabel* row_caption(QWidget* parent, const char* text) {
  auto* label = new QLabel(tr_text(text), parent);
  label->setFixedWidth(84);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setEnabled(false);
  return label;
}

QLabel* muted(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setEnabled(false);
  return label;
}

// Made without a parent; the addLayout() call in build() passes ownership to the panel's layout.
QHBoxLayout* plain_row(int spacing) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(spacing);
  return row;
}

}  // namespace

// Creates the widgets from top to bottom and connects them, but fills in no configuration values;
// refresh_view() does that with signals blocked. The handlers read client and mode when they run,
// so switching the channel needs no new connections.
void BezierCurvesPanel::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(8);

  keyframe_row = new pk::KeyframeRow(client, this, kLogEnv, log_prefix.constData());
  layout->addWidget(keyframe_row);

  auto* help_row = plain_row(4);
  help_row->addStretch(1);
  help_button = pk::symbol_button(this, pk::SYMBOL_HELP, tr_text("Help"), 30, 28);
  QObject::connect(help_button, &QToolButton::clicked, this, [this] { toggle_help(); });
  help_row->addWidget(help_button);
  layout->addLayout(help_row);

  hint = new QLabel(this);
  hint->setTextFormat(Qt::RichText);
  hint->setWordWrap(true);
  hint->setFrameShape(QFrame::StyledPanel);
  hint->setMargin(3);
  hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Room for two lines of text plus 12 pixels, fixed so that wrapping at another width does not
  // move the rows below.
  hint->setFixedHeight(2 * hint->fontMetrics().lineSpacing() + 12);
  hint->setText(tr_text(kHint));
  layout->addWidget(hint);

  auto* channel_row = plain_row(4);
  // Screen order differs from channel numbers, so the buttons are stored in mode_buttons by
  // channel.
  const std::pair<int, const char*> channels[] = {
      {HISTOGRAM_VALUE, "Value"}, {HISTOGRAM_RED, "Red"}, {HISTOGRAM_GREEN, "Green"},
      {HISTOGRAM_BLUE, "Blue"}};
  for (const auto& [channel, name] : channels) {
    auto* button = new QToolButton(this);
    button->setText(tr_text(name));
    button->setCheckable(true);
    // Buttons of one parent exclude each other, so refresh_view() checks the current channel's
    // button and the previous one is released by Qt.
    button->setAutoExclusive(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedHeight(24);
    button->setMinimumWidth(56);
    // A plain copy for the lambda, since a structured binding cannot be captured before C++20.
    const int c = channel;
    // clicked, unlike toggled, is not sent by setChecked(), so refresh_view() does not come back
    // into set_mode().
    QObject::connect(button, &QToolButton::clicked, this, [this, c] { set_mode(c); });
    mode_buttons[channel] = button;
    channel_row->addWidget(button);
  }
  channel_row->addStretch(1);
  clear_button = new QToolButton(this);
  clear_button->setText(tr_text("Clear"));
  clear_button->setFocusPolicy(Qt::NoFocus);
  clear_button->setFixedHeight(24);
  clear_button->setToolTip(tr_text("This channel back to the straight line"));
  // Resets the points and the output range of the shown channel; the other channels keep theirs.
  // The selection is dropped before commit(), because its index named a point that no longer
  // exists.
  QObject::connect(clear_button, &QToolButton::clicked, this, [this] {
    if (detached || !client) return;
    const int c = client->mode;
    client->config.points[c].clear();
    client->config.output_min[c] = 0;
    client->config.output_max[c] = 1;
    client->current_point = -1;
    remember_selection();
    commit(true);
  });
  channel_row->addWidget(clear_button);
  layout->addLayout(channel_row);

  area = new BezierCurveArea(this, client, this);
  layout->addWidget(area);

  auto* point_row = plain_row(8);
  point_row->addWidget(row_caption(this, "Point:"));
  point_row->addWidget(muted(this, QStringLiteral("X")));
  x_spin = number_box(0, 1);
  point_row->addWidget(x_spin);
  point_row->addStretch(1);
  point_row->addWidget(muted(this, QStringLiteral("Y")));
  y_spin = number_box(0, 1);
  point_row->addWidget(y_spin);
  delete_button = pk::symbol_button(this, pk::SYMBOL_MINUS, tr_text("Delete point"), 30, 24);
  point_row->addWidget(delete_button);
  layout->addLayout(point_row);
  QObject::connect(x_spin, &QDoubleSpinBox::valueChanged, this,
                   [this](double v) { set_selected_x(v); });
  QObject::connect(y_spin, &QDoubleSpinBox::valueChanged, this,
                   [this](double v) { set_selected_y(v); });
  QObject::connect(delete_button, &QToolButton::clicked, this, [this] { delete_selected(); });

  output_rail = new pk::HandleRail(this, 2);
  output_rail->set_color(0, QColor(32, 32, 32));
  output_rail->set_color(1, QColor(240, 240, 240));
  output_rail->setFixedHeight(44);
  output_rail->setToolTip(tr_text("Drag the handles: darkest and brightest output"));
  // Picks the colour at paint time, which is why set_mode() has to call update() on the rail.
  // Without a client the ramp falls back to black to white.
  output_rail->paint_band = [this](QPainter& painter, const QRect& band) {
    QColor end(255, 255, 255);
    switch (client ? client->mode : HISTOGRAM_VALUE) {
      case HISTOGRAM_RED: end = QColor(255, 0, 0); break;
      case HISTOGRAM_GREEN: end = QColor(0, 255, 0); break;
      case HISTOGRAM_BLUE: end = QColor(0, 0, 255); break;
      default: break;
    }
    QLinearGradient ramp(band.left(), 0, band.right(), 0);
    ramp.setColorAt(0, Qt::black);
    ramp.setColorAt(1, end);
    painter.fillRect(band, ramp);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(band.left(), band.top(), band.width() - 1, band.height() - 1));
  };
  output_rail->on_press = [this](int) {
    if (detached) return;
    drag_begin();
  };
  output_rail->on_release = [this](int) { drag_end(); };
  // The two handles cannot pass each other. With the maximum at 0.6, dragging the minimum to 0.8
  // leaves it at 0.6.
  output_rail->on_move = [this](int handle, double v) {
    if (detached || !client) return;
    HistogramConfig& config = client->config;
    const int c = client->mode;
    if (handle == 0) config.output_min[c] = (float)std::min(v, (double)config.output_max[c]);
    else if (handle == 1) config.output_max[c] = (float)std::max(v, (double)config.output_min[c]);
    else return;
    config.boundaries();
    commit(false);
  };
  layout->addWidget(output_rail);

  auto* output_row = plain_row(8);
  output_row->addWidget(row_caption(this, "Output:"));
  output_row->addWidget(muted(this, tr_text("Min")));
  min_spin = number_box(HISTOGRAM_MIN_INPUT, HISTOGRAM_MAX_INPUT);
  output_row->addWidget(min_spin);
  output_row->addStretch(1);
  output_row->addWidget(muted(this, tr_text("Max")));
  max_spin = number_box(HISTOGRAM_MIN_INPUT, HISTOGRAM_MAX_INPUT);
  output_row->addWidget(max_spin);
  // 38 is the 30 of the delete button plus the row spacing of 8, so the Max box stands under the Y
  // box.
  output_row->addSpacing(38);
  layout->addLayout(output_row);
  QObject::connect(min_spin, &QDoubleSpinBox::valueChanged, this, [this](double v) {
    if (detached || !client) return;
    client->config.output_min[client->mode] = (float)v;
    client->config.boundaries();
    commit(false);
  });
  QObject::connect(max_spin, &QDoubleSpinBox::valueChanged, this, [this](double v) {
    if (detached || !client) return;
    client->config.output_max[client->mode] = (float)v;
    client->config.boundaries();
    commit(false);
  });

  auto* smooth_row = plain_row(8);
  smooth_row->addWidget(row_caption(this, "Interpolation:"));
  smooth_box = new QComboBox(this);
  smooth_box->setFocusPolicy(Qt::NoFocus);
  // The mode is stored as item data, so the order of the entries is free; reading uses itemData()
  // and refresh_view() uses findData().
  smooth_box->addItem(tr_text("Linear"), HISTOGRAM_LINEAR);
  smooth_box->addItem(tr_text("Polynominal"), HISTOGRAM_POLYNOMINAL);
  smooth_box->addItem(tr_text("Bezier"), HISTOGRAM_BEZIER);
  smooth_row->addWidget(smooth_box, 1);
  layout->addLayout(smooth_row);
  // activated comes from the user's choice only, not from setCurrentIndex().
  QObject::connect(smooth_box, &QComboBox::activated, this, [this](int index) {
    if (detached || !client) return;
    client->config.smoothMode = smooth_box->itemData(index).toInt();
    commit(true);
  });

  threshold_row = new pk::FloatRow(this, tr_text("Threshold:"), 0, 1, 84);
  threshold_row->spin->setDecimals(3);
  threshold_row->spin->setSingleStep(0.001);
  threshold_row->setToolTip(tr_text("With Automatic: the part of the pixels inside the input levels"));
  threshold_row->on_change = [this](double v) {
    if (detached || !client) return;
    client->config.threshold = (float)v;
    client->config.boundaries();
    commit(false);
  };
  threshold_row->on_reset = [this] {
    if (detached || !client) return;
    client->config.threshold = 1.0f;
    commit(true);
  };
  // Pressing and releasing the slider brackets a drag as on the curve area, so while it is held
  // follow_playhead() and take_analysis() leave the configuration alone.
  QObject::connect(threshold_row->slider, &QSlider::sliderPressed, this, [this] {
    if (detached) return;
    drag_begin();
  });
  QObject::connect(threshold_row->slider, &QSlider::sliderReleased, this, [this] { drag_end(); });
  layout->addWidget(threshold_row);

  auto* check_row = plain_row(8);
  automatic_check = new QCheckBox(tr_text("Automatic"), this);
  split_check = new QCheckBox(tr_text("Split picture"), this);
  check_row->addWidget(automatic_check);
  check_row->addWidget(split_check);
  check_row->addStretch(1);
  layout->addLayout(check_row);
  // Switching on does not compute points here: commit() locks the area through refresh_view(), and
  // the next analysis replaces the points.
  QObject::connect(automatic_check, &QCheckBox::toggled, this, [this](bool on) {
    if (detached || !client) return;
    client->config.automatic = on ? 1 : 0;
    commit(true);
  });
  QObject::connect(split_check, &QCheckBox::toggled, this, [this](bool on) {
    if (detached || !client) return;
    client->config.split = on ? 1 : 0;
    commit(true);
  });

  reset_button = new QPushButton(tr_text("Reset"), this);
  reset_button->setIcon(pk::symbol_icon(pk::SYMBOL_RESET, palette().color(QPalette::ButtonText)));
  reset_button->setIconSize(QSize(16, 16));
  reset_button->setFixedHeight(28);
  reset_button->setFocusPolicy(Qt::NoFocus);
  reset_button->setToolTip(tr_text("All channels and all settings back to the start"));
  QObject::connect(reset_button, &QPushButton::clicked, this, [this] {
    if (detached || !client) return;
    client->config.reset(1);
    // The old index would otherwise point into the lists that reset() has just changed.
    client->current_point = -1;
    remember_selection();
    commit(true);
  });
  layout->addWidget(reset_button);
  layout->addStretch(1);
}

// -- refresh and edits ---------------------------------------------------------------------

void BezierCurvesPanel::refresh() { refresh_view(); }

// The point being edited, or null without a client, with a mode out of range or with no selection.
// The edit methods rely on this null instead of checking the index themselves.
HistogramPoint* BezierCurvesPanel::selected() const {
  if (!client || client->mode < 0 || client->mode >= HISTOGRAM_MODES) return nullptr;
  return client->config.points[client->mode].get_item(client->current_point);
}

// Copies the configuration into the widgets and never the other way round. It runs after each
// commit(), so a box shows the value after limiting, not the one typed.
void BezierCurvesPanel::refresh_view() {
  if (!client) return;
  const int c = client->mode;
  const HistogramConfig& config = client->config;
  mode_buttons[c]->setChecked(true);
  // Another keyframe can hold fewer points than before; an index past the end then becomes "no
  // selection".
  if (client->current_point < 0 || client->current_point >= config.points[c].total())
    client->current_point = -1;
  // With Automatic on, the points are replaced with each analysis, so editing them by hand is
  // locked.
  area->locked = config.automatic != 0;
  area->update();
  output_rail->set_value(0, config.output_min[c], true);
  output_rail->set_value(1, config.output_max[c], true);
  output_rail->update();
  const HistogramPoint* point = selected();
  {
    // setValue() and setChecked() send the same signals as the user. Unblocked, they would run the
    // edit handlers, which commit and come back here, and would write rounded values into the
    // configuration: a point at 0.33333 would become 0.333.
    QSignalBlocker b0(x_spin), b1(y_spin), b2(min_spin), b3(max_spin), b4(automatic_check),
        b5(split_check), b6(smooth_box);
    x_spin->setValue(point ? point->x : 0);
    y_spin->setValue(point ? point->y : 0);
    min_spin->setValue(config.output_min[c]);
    max_spin->setValue(config.output_max[c]);
    automatic_check->setChecked(config.automatic);
    split_check->setChecked(config.split);
    smooth_box->setCurrentIndex(smooth_box->findData(config.smoothMode));
  }
  const bool editable = point && !config.automatic;
  x_spin->setEnabled(editable);
  y_spin->setEnabled(editable);
  delete_button->setEnabled(editable);
  {
    // Same reason as above: the threshold row's change handler must not run for a value that is
    // only being shown.
    QSignalBlocker quiet_slider(threshold_row->slider), quiet_spin(threshold_row->spin);
    threshold_row->slider->setValue(pk::hundredths(config.threshold));
    threshold_row->spin->setValue(config.threshold);
  }
  keyframe_row->refresh();
  log_values();
}

void BezierCurvesPanel::follow_playhead() {
  if (detached || !client) return;
  // The test of dragging comes first, so during a drag load_configuration() is not called and
  // cannot overwrite the value under the mouse. In that case, or when it returns 0, just the
  // keyframe row is brought up to date.
  if (!dragging && client->load_configuration()) {
    if (client->config.automatic) apply_automatic();
    refresh();
  } else {
    keyframe_row->refresh();
  }
}

// Selection is a matter of the view: it is remembered and shown, but not committed. An index of -1
// clears it.
void BezierCurvesPanel::select_point(int index) {
  if (detached || !client) return;
  client->current_point = index;
  remember_selection();
  refresh_view();
}

void BezierCurvesPanel::set_mode(int channel) {
  if (detached || !client || channel == client->mode) return;
  if (channel < 0 || channel >= HISTOGRAM_MODES) return;
  client->mode = channel;
  // The mode is changed before select_point(), because remember_selection() counts the points of
  // the channel that is current by then.
  bezier_panel_memory(identifier_of(client), client).mode = channel;
  output_rail->update();
  select_point(-1);
}

void BezierCurvesPanel::remember_selection() {
  if (!client) return;
  BezierCurvesMemory& memory = bezier_panel_memory(identifier_of(client), client);
  memory.current_point = client->current_point;
  // The count lets the constructor tell whether the index still fits the list.
  memory.point_count = client->config.points[client->mode].total();
}

void BezierCurvesPanel::delete_selected() {
  if (detached) return;
  HistogramPoint* point = selected();
  if (!point) return;
  delete point;  // unlinks itself
  // The points behind the deleted one move up by one index, so keeping the old index would
  // silently select a neighbour.
  client->current_point = -1;
  remember_selection();
  commit(true);
}

void BezierCurvesPanel::set_selected_x(double value) {
  if (detached) return;
  HistogramPoint* point = selected();
  if (!point) return;
  // Same limits as when dragging: 0.001 from the neighbours, or 0 and 1 at the ends. Without room
  // between them x is kept, and commit() puts the old value back into the box.
  const double lo = point->previous ? point->previous->x + 0.001 : 0;
  const double hi = point->next ? point->next->x - 0.001 : 1;
  if (hi >= lo) point->x = (float)std::clamp(value, lo, hi);
  client->config.boundaries();
  commit(false);
}

void BezierCurvesPanel::set_selected_y(double value) {
  if (detached) return;
  HistogramPoint* point = selected();
  if (!point) return;
  // Needs no clamp here, as the Y box itself is limited to 0 to 1.
  point->y = (float)value;
  client->config.boundaries();
  commit(false);
}

// Rebuilds the points from the last analysis. It ends without a commit, since the result can be
// derived again from the next record.
void BezierCurvesPanel::apply_automatic() {
  if (!analysis || !client) return;
  HistogramConfig& config = client->config;
  config.reset_points();
  for (int c = 0; c < 3; c++) {
    // Skips a channel with fewer counters than bins, because calculate_automatic_levels() is given
    // the bin count along with the bare pointer.
    if ((int)analysis->histograms[c].size() < analysis->bins) continue;
    float low = 0, high = 1;
    client->calculate_automatic_levels(analysis->histograms[c].data(), analysis->bins,
                                       analysis->pixels, &low, &high);
    // Two points stretch the found range to full output: levels 0.1 and 0.8 give (0.1, 0) and
    // (0.8, 1).
    config.points[c].insert(high, 1);
    config.points[c].insert(low, 0);
  }
  // The former selection named a point that has been replaced; this call also refreshes the view.
  select_point(-1);
}

// Commits first and refreshes afterwards, so the widgets and the keyframe row show the state after
// the edit. end_step is true for finished edits such as a button press and false for those that
// may continue, such as a drag.
void BezierCurvesPanel::commit(bool end_step) {
  if (detached) return;
  commit_edit(end_step);
  refresh_view();
}

// Adds the width of a visible scroll bar back in. Otherwise its appearance would narrow the panel,
// lower the area and so make the bar vanish again, back and forth.
void BezierCurvesPanel::fit_to_width(int width) {
  if (QScrollArea* scroll = enclosing_scroll_area(this))
    if (scroll->verticalScrollBar() && scroll->verticalScrollBar()->isVisible())
      width += scroll->verticalScrollBar()->width();
  const int t = 3 * width;
  // Three fifths of the width, held between 190 and 480: a width of 400 gives 1200 / 5 = 240, 300
  // gives 190 and 900 gives 480.
  const int height = t > 2404 ? 480 : (t > 954 ? t / 5 : 190);
  // Setting the height triggers a new layout and possibly another resize event; stopping at an
  // unchanged height ends that chain.
  if (height == area_height) return;
  area_height = height;
  area->setFixedHeight(height);
}

// Takes ownership of the record and frees the previous one. Without a live client the record is
// dropped.
void BezierCurvesPanel::take_analysis(std::unique_ptr<BezierCurvesAnalysis> record) {
  if (detached || !client || !record) return;
  analysis = std::move(record);
  analysis_count++;
  // During a drag the points are not rebuilt, even with Automatic on; the next record after the
  // release brings them up to date.
  if (client->config.automatic && !dragging) {
    apply_automatic();
    refresh_view();
  }
  area->update();
  if (logging()) {
    // The first bin with the highest count of the value channel, worked out for the log line
    // alone.
    int peak = 0;
    const std::vector<int>& value = analysis->histograms[HISTOGRAM_VALUE];
    for (int b = 1; b < (int)value.size(); b++)
      if (value[b] > value[peak]) peak = b;
    fprintf(stderr, "%s: analysis: n=%d peak=%d bins=%d\n", log_prefix.constData(),
            analysis_count, peak, analysis->bins);
  }
}

bool BezierCurvesPanel::event(QEvent* e) {
  // The event arrives before the change, so parentWidget() is still the old parent. Being put into
  // a dialog for the first time passes, as there was no parent; being taken out of it ends
  // editing.
  if (e->type() == QEvent::ParentAboutToChange && parentWidget()) detached = 1;
  return QWidget::event(e);
}

void BezierCurvesPanel::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  fit_to_width(e->size().width());
}

// -- help ----------------------------------------------------------------------------------------

void BezierCurvesPanel::toggle_help() { pk::toggle_help_popup(this, help_popup, help_button, tr_text(kHelp)); }

// -- test log ------------------------------------------------------------------------------------

void BezierCurvesPanel::log_values() {
  // Reads most values back from the widgets rather than from the configuration, so the log shows
  // what the user sees. A line equal to the last one is not printed again.
  if (!logging() || !client) return;
  auto fixed = [](double v) { return QString::number(v, 'f', 3); };
  const QVariant smooth = smooth_box->currentData();
  const QString text =
      QStringLiteral("mode=%1|points=%2|selected=%3|x=%4|y=%5|omin=%6|omax=%7|thr=%8|smooth=%9")
          .arg(client->mode)
          .arg(client->config.points[client->mode].total())
          .arg(client->current_point)
          .arg(fixed(x_spin->value()), fixed(y_spin->value()), fixed(min_spin->value()),
               fixed(max_spin->value()), fixed(threshold_row->spin->value()))
          .arg(smooth.isValid() ? smooth.toInt() : 0) +
      QStringLiteral("|auto=%1|split=%2|edit=%3")
          .arg(automatic_check->isChecked() ? 1 : 0)
          .arg(split_check->isChecked() ? 1 : 0)
          .arg(area->locked ? 0 : 1);
  if (text == last_values) return;
  last_values = text;
  fprintf(stderr, "%s: values: %s\n", log_prefix.constData(), text.toUtf8().constData());
}

// Writes the screen positions of the widgets, points and handles, so that a test can aim mouse
// events at them. The block is printed only when something in it has changed.
void BezierCurvesPanel::log_geometry() {
  if (detached || !client || !logging()) return;
  const std::pair<const char*, QWidget*> widgets[] = {
      {"help", help_button},
      {"kf_prev", keyframe_row->prev_button},
      {"kf_mark", keyframe_row->mark_button},
      {"kf_next", keyframe_row->next_button},
      {"kf_text", keyframe_row->status},
      {"hint", hint},
      {"mode_v", mode_buttons[HISTOGRAM_VALUE]},
      {"mode_r", mode_buttons[HISTOGRAM_RED]},
      {"mode_g", mode_buttons[HISTOGRAM_GREEN]},
      {"mode_b", mode_buttons[HISTOGRAM_BLUE]},
      {"clear", clear_button},
      {"area", area},
      {"point_x", x_spin},
      {"point_y", y_spin},
      {"point_delete", delete_button},
      {"output_rail", output_rail},
      {"output_min", min_spin},
      {"output_max", max_spin},
      {"smooth", smooth_box},
      {"thr_slider", threshold_row->slider},
      {"thr_spin", threshold_row->spin},
      {"thr_clear", threshold_row->reset_button},
      {"automatic", automatic_check},
      {"split", split_check},
      {"reset", reset_button},
  };
  // Name, global x and y, width, height and a flag that is 0 when no part of the widget is
  // visible, for instance when it is scrolled out of view.
  auto widget_line = [](const char* name, QWidget* widget) {
    const QPoint at = widget->mapToGlobal(QPoint(0, 0));
    return QStringLiteral("%1 %2 %3 %4 %5 %6\n")
        .arg(QString::fromLatin1(name))
        .arg(at.x())
        .arg(at.y())
        .arg(widget->width())
        .arg(widget->height())
        .arg(widget->visibleRegion().isEmpty() ? 0 : 1);
  };
  // Same six fields for a single spot inside the area, with size 0 and the flag fixed at 1.
  auto spot_line = [this](const QString& name, QPointF s) {
    const QPoint at = area->mapToGlobal(QPoint(nearest(s.x()), nearest(s.y())));
    return QStringLiteral("%1 %2 %3 0 0 1\n").arg(name).arg(at.x()).arg(at.y());
  };
  QString text;
  for (const auto& [name, widget] : widgets) text += widget_line(name, widget);
  const QRect c = area->canvas();
  const QPoint corner = area->mapToGlobal(c.topLeft());
  text += QStringLiteral("canvas %1 %2 %3 %4 1\n")
              .arg(corner.x())
              .arg(corner.y())
              .arg(c.width())
              .arg(c.height());
  int i = 0;
  for (HistogramPoint* q = client->config.points[client->mode].first; q; q = q->next, i++) {
    text += spot_line(QStringLiteral("point%1").arg(i), area->to_screen(q->x, q->y));
    text += spot_line(QStringLiteral("grip%1_r").arg(i),
                      area->to_screen(q->x + q->xoffset_right, q->y + q->gradient * q->xoffset_right));
    text += spot_line(QStringLiteral("grip%1_l").arg(i),
                      area->to_screen(q->x + q->xoffset_left, q->y + q->gradient * q->xoffset_left));
  }
  const char* rail_names[] = {"h_min", "h_max"};
  for (int h = 0; h < 2; h++) {
    const int x = nearest(output_rail->value_to_x(output_rail->handles[h].value));
    const QPoint at = output_rail->mapToGlobal(QPoint(x, output_rail->height() - 12));
    text += QStringLiteral("%1 %2 %3 0 0 1\n").arg(QString::fromLatin1(rail_names[h])).arg(at.x()).arg(at.y());
  }
  text += widget_line("panel", this);
  if (text == last_geometry) return;
  last_geometry = text;
  // The text is split so that each line carries the panel's prefix, which keeps the output of
  // several panels apart.
  for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    fprintf(stderr, "%s: %s\n", log_prefix.constData(), line.toUtf8().constData());
  fflush(stderr);
}
