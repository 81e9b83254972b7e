/*
 * Turns mouse events on the compositor canvas into changed block and search area values, and
 * paints the boxes those values describe. An event enters at grab_event. Hits are tested in canvas
 * pixels, so grips keep their size at every zoom, while a drag is reckoned in track pixels and
 * stored as percentages. Hit testing and painting both rebuild their boxes from the configuration
 * fields through track_boxes and canvas_box, so neither holds a copy that could go stale. press
 * records the start values and the grip, motion and the end of the drag rely on them, and
 * drag.kind tells whether a drag is running.
 */
#include "trackedit.h"

#include "edl.h"
#include "mwindow.h"
#include "nativegrab.h"
#include "pluginclient.h"
#include "pluginserver.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPen>
#include <QRectF>

#include <algorithm>
#include <cmath>

namespace trackedit {

namespace {

// Both limits are canvas pixels and are compared with a strict less-than.
const float kHandleRadius = 14;  // nearest handle within, exclusive
const float kEdgeReach = 6;      // edges within, exclusive

// The eight handles of a box in their fixed order.
const int kHandleSides[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                {1, 0},   {-1, 1}, {0, 1},  {1, 1}};

// A side of -1 picks the low edge, +1 the high edge and 0 the middle. For the box 10,20 to 30,60,
// handle 1 has sides {0, -1} and lies at 20,20.
void handle_at(const Box& b, int i, float& x, float& y) {
  const int sx = kHandleSides[i][0], sy = kHandleSides[i][1];
  x = sx < 0 ? b.x1 : sx > 0 ? b.x2 : (b.x1 + b.x2) / 2;
  y = sy < 0 ? b.y1 : sy > 0 ? b.y2 : (b.y1 + b.y2) / 2;
}

double distance(float x1, float y1, float x2, float y2) {
  return std::hypot((double)x1 - x2, (double)y1 - y2);
}

// The 6-pixel edge rule: vertical edges within the vertical extent first.
bool edge_of(const Box& b, float x, float y, int kind, int point, Hit& hit) {
  // A pointer slightly outside the box still counts: with x2 at 100, x = 105 is 5 pixels off and
  // hits the right edge. On a box narrower than the reach the left edge wins, being tested first.
  if (y > b.y1 && y < b.y2) {
    if (std::fabs(x - b.x1) < kEdgeReach) return hit = {kind, point, -1, 0}, true;
    if (std::fabs(x - b.x2) < kEdgeReach) return hit = {kind, point, 1, 0}, true;
  }
  // Also reached from within the vertical extent when neither vertical edge was near.
  if (x > b.x1 && x < b.x2) {
    if (std::fabs(y - b.y1) < kEdgeReach) return hit = {kind, point, 0, -1}, true;
    if (std::fabs(y - b.y2) < kEdgeReach) return hit = {kind, point, 0, 1}, true;
  }
  // hit is left untouched here, so callers may read it only after true.
  return false;
}

// The borders themselves are outside, so a box of no width or height contains nothing.
bool inside(const Box& b, float x, float y) { return x > b.x1 && x < b.x2 && y > b.y1 && y < b.y2; }

// lround takes halves away from zero whatever the rounding mode: 2.5 gives 3 and -2.5 gives -3.
int round_half_away(float v) { return (int)std::lround(v); }

// Nearest integer of a size in percent, held to lo .. hi (no overflow for
// far pointers).
int percent(double v, int lo, int hi) {
  // Only a NaN differs from itself. It has to leave here, since neither the clamp nor lround gives
  // a usable number for it.
  if (!(v == v)) return lo;
  // Clamping as a double first, to one beyond each bound, keeps lround within int. With bounds 1
  // and 100, 1e12 becomes 101 and then 100, and 0.4 rounds to 0 and then becomes 1.
  v = std::clamp(v, (double)lo - 1, (double)hi + 1);
  return std::clamp((int)std::lround(v), lo, hi);
}

// A stored position as the editor draws it: a NaN at 0, far values held
// where the float boxes stay finite.
double held(double percent) {
  if (!(percent == percent)) return 0;
  // At the limit a track 1920 wide gives a centre at 19,200,000 pixels, which a float still holds.
  return std::clamp(percent, -1e6, 1e6);
}

QRectF rect_of(const Box& b) { return QRectF(b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1); }

// Null as soon as one link of the chain is missing. Callers take that as an effect outside a
// project and skip the host's part.
MWindow* main_window(PluginClient* client) {
  PluginServer* server = client ? client->get_server() : nullptr;
  return server ? server->get_mwindow() : nullptr;
}

CWindowGUI* compositor(PluginClient* client) {
  MWindow* mwindow = main_window(client);
  return mwindow ? mwindow->cwindow_gui : nullptr;
}

// Outline of a box: a dark underlay, then the colour (dashed and faded for
// a point that is not tracked).
void draw_edges(QPainter& painter, const QRectF& rect, QColor colour, bool on) {
  // Handles leave their brush set on the painter. Without this reset the outlines of the second
  // point drawn would be filled with it.
  painter.setBrush(Qt::NoBrush);
  // The underlay is 4 wide and the colour 2, which leaves a dark rim of one pixel on both sides.
  QPen under(QColor(0, 0, 0, on ? 200 : 80), 4, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
  painter.setPen(under);
  painter.drawRect(rect);
  if (!on) colour.setAlpha(120);
  QPen over(colour, 2, on ? Qt::SolidLine : Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
  painter.setPen(over);
  painter.drawRect(rect);
}

}  // namespace

CanvasEdit::CanvasEdit(PluginClient* client, const Style& style, const PointFields* given)
    : client(client), style(style) {
  // fields has room for two points, so the count is held to 1 or 2 before the copy. given must
  // hold at least that many entries.
  this->style.points = std::clamp(style.points, 1, 2);
  // Only the pointers are copied. The values stay in the configuration, which must outlive the
  // editor.
  for (int p = 0; p < this->style.points; p++) fields[p] = given[p];
}

int CanvasEdit::tracked(int point) const {
  return fields[point].global ? *fields[point].global != 0 : 1;
}

void CanvasEdit::track_size(int& w, int& h) const {
  PluginServer* server = client ? client->get_server() : nullptr;
  MWindow* mwindow = main_window(client);
  // A main window was reached through this same server, so server is not null once mwindow is set.
  Plugin* plugin = mwindow && mwindow->edl && mwindow->edl->tracks
                       ? mwindow->edl->tracks->plugin_exists(server->plugin_id)
                       : nullptr;
  if (plugin && plugin->track) {
    w = plugin->track->track_w, h = plugin->track->track_h;
  } else if (client) {
    EDL* edl = client->get_edl();
    w = edl->session->output_w, h = edl->session->output_h;
  } else {
    // Without a client there is no size at all; motion checks for this before it divides.
    w = h = 0;
  }
}

// Boxes are centred on the stored position. The area is the block widened by half the range on
// each side, so its full width is block plus range. On a track 1000 wide, a block of 10 percent at
// 50 spans 450 to 550, and a range of 20 makes the area 350 to 650.
void CanvasEdit::track_boxes(int p, Box& block, Box& area) const {
  int w, h;
  track_size(w, h);
  const PointFields& f = fields[p];
  const float cx = (float)(w * held(*f.block_x) / 100), cy = (float)(h * held(*f.block_y) / 100);
  // The product is taken in long long so that it cannot overflow int, and the division drops the
  // fraction before halving: 25 percent of 1910 is 477, so the half width is 238.5.
  const float bw = (float)((long long)*f.block_w * w / 100) * 0.5f;
  const float bh = (float)((long long)*f.block_h * h / 100) * 0.5f;
  block = {cx - bw, cy - bh, cx + bw, cy + bh};
  float ox = 0, oy = 0;
  // Unlike the sizes, the offset is divided as a float and keeps its fraction.
  if (f.origin_x) ox = (float)((long long)*f.origin_x * w) / 100.0f;
  if (f.origin_y) oy = (float)((long long)*f.origin_y * h) / 100.0f;
  const float rw = (float)((long long)*f.range_w * w / 100) * 0.5f;
  const float rh = (float)((long long)*f.range_h * h / 100) * 0.5f;
  area = {block.x1 + ox - rw, block.y1 + oy - rh, block.x2 + ox + rw, block.y2 + oy + rh};
}

// Each stage is skipped when its object is missing, so without client and compositor the
// coordinates come back unchanged.
void CanvasEdit::track_to_canvas(float tx, float ty, float& cx, float& cy) const {
  cx = tx, cy = ty;
  if (client) client->track_to_output(tx, ty, cx, cy);
  if (CWindowGUI* gui = compositor(client)) gui->grab_output_to_canvas(cx, cy);
}

// The stages of track_to_canvas in reverse order. x and y are copies, so the first stage may
// overwrite them.
void CanvasEdit::canvas_to_track(float x, float y, float& tx, float& ty) const {
  if (CWindowGUI* gui = compositor(client)) gui->grab_canvas_to_output(x, y);
  tx = x, ty = y;
  if (client) client->output_to_track(x, y, tx, ty);
}

// Only two opposite corners are mapped, so the result always has sides parallel to the canvas.
Box CanvasEdit::canvas_box(const Box& b) const {
  Box c;
  track_to_canvas(b.x1, b.y1, c.x1, c.y1);
  track_to_canvas(b.x2, b.y2, c.x2, c.y2);
  return c;
}

// order must have room for two entries. They are swapped only when point 1 is tracked and point 0
// is not. hit_two walks the order forwards and paint_two backwards, so the point tested first is
// also painted on top.
void CanvasEdit::point_order(int* order) const {
  order[0] = 0, order[1] = 1;
  if (style.points > 1 && !tracked(0) && tracked(1)) order[0] = 1, order[1] = 0;
}

// One short side is enough to fail: with a minimum of 40, a box of 200 by 30 is not large.
bool CanvasEdit::large(const Box& c) const {
  return c.x2 - c.x1 >= style.min_handle_box && c.y2 - c.y1 >= style.min_handle_box;
}

Hit CanvasEdit::hit_at(float x, float y) const {
  return style.points > 1 ? hit_two(x, y) : hit_one(x, y);
}

// Tries the nearest handle, then the edges, then the inside of the area, so a precise target beats
// a broad one.
Hit CanvasEdit::hit_one(float x, float y) const {
  Box tb, ta;
  track_boxes(0, tb, ta);
  const Box block = canvas_box(tb), area = canvas_box(ta);
  Hit best;
  // Starting at the radius lets the single comparison in consider enforce both the reach and the
  // nearest handle. On a tie the candidate tested first stays.
  double best_d = kHandleRadius;
  auto consider = [&](float hx, float hy, const Hit& hit) {
    const double d = distance(x, y, hx, hy);
    if (d < best_d) best_d = d, best = hit;
  };
  for (int i = 0; i < 8; i++) {
    float hx, hy;
    // The centre takes its turn between the left and the right handle, which decides ties: on a
    // block of no size the top left handle, tested first, wins over the centre.
    if (i == 4)
      consider((block.x1 + block.x2) / 2, (block.y1 + block.y2) / 2, Hit{1, 0, 0, 0});
    handle_at(block, i, hx, hy);
    consider(hx, hy, Hit{2, 0, kHandleSides[i][0], kHandleSides[i][1]});
  }
  // Tested after the block, so the block wins where both boxes coincide. That happens on a track
  // under 100 pixels, where a range of 1 percent truncates to 0.
  for (int i = 0; i < 8; i++) {
    float hx, hy;
    handle_at(area, i, hx, hy);
    consider(hx, hy, Hit{3, 0, kHandleSides[i][0], kHandleSides[i][1]});
  }
  if (best.kind) return best;
  Hit edge;
  // The block's edges come first; the area's are tried only when none of them is near.
  if (edge_of(block, x, y, 2, 0, edge) || edge_of(area, x, y, 3, 0, edge)) return edge;
  if (inside(area, x, y)) return Hit{1, 0, 0, 0};
  return Hit{};
}

// Centres are tested before anything else, then handles, edges and insides. All arrays here are
// indexed by place in order, so a result must go through order[i] to name the point.
Hit CanvasEdit::hit_two(float x, float y) const {
  int order[2];
  point_order(order);
  Box block[2], area[2];
  for (int i = 0; i < 2; i++) {
    Box tb, ta;
    track_boxes(order[i], tb, ta);
    block[i] = canvas_box(tb), area[i] = canvas_box(ta);
  }
  double d[2];
  for (int i = 0; i < 2; i++)
    d[i] = distance(x, y, (block[i].x1 + block[i].x2) / 2, (block[i].y1 + block[i].y2) / 2);
  // Both centres may be in reach: distances of 10 and 6 pick the second point, equal ones the
  // first in order.
  if (d[0] < kHandleRadius) return Hit{1, d[1] < d[0] ? order[1] : order[0], 0, 0};
  if (d[1] < kHandleRadius) return Hit{1, order[1], 0, 0};

  Hit best;
  double best_d = kHandleRadius;
  for (int i = 0; i < 2; i++) {
    // Block then area, so that 2 + k below gives the kind: 2 for the block, 3 for the area.
    const Box* boxes[2] = {&block[i], &area[i]};
    for (int k = 0; k < 2; k++) {
      if (!large(*boxes[k])) continue;
      for (int j = 0; j < 8; j++) {
        float hx, hy;
        handle_at(*boxes[k], j, hx, hy);
        const double dist = distance(x, y, hx, hy);
        // Strictly nearer only, so a tie stays with the earlier point, and with its block before
        // its area.
        if (dist < best_d)
          best_d = dist, best = Hit{2 + k, order[i], kHandleSides[j][0], kHandleSides[j][1]};
      }
    }
  }
  if (best.kind) return best;
  // Here the first edge in reach wins, not the nearest one.
  for (int i = 0; i < 2; i++) {
    Hit edge;
    if (large(block[i]) && edge_of(block[i], x, y, 2, order[i], edge)) return edge;
    if (large(area[i]) && edge_of(area[i], x, y, 3, order[i], edge)) return edge;
  }
  // Where the areas overlap, the point with the nearer block centre is moved; at equal distance it
  // is the first in order.
  const bool in0 = inside(area[0], x, y), in1 = inside(area[1], x, y);
  if (in1 && (!in0 || d[1] < d[0])) return Hit{1, order[1], 0, 0};
  if (in0) return Hit{1, order[0], 0, 0};
  return Hit{};
}

void CanvasEdit::set_hover(const Hit& hit) {
  // Pointer motion calls this again and again, so an unchanged hit must not cause a repaint. hover
  // is set before the callbacks, which can then read the new value.
  if (hit == hover) return;
  hover = hit;
  if (hover_changed) hover_changed();
  if (repaint) repaint();
}

int CanvasEdit::grab_event(XEvent* event) {
  if (!event) return 0;
  const float x = (float)event->x, y = (float)event->y;
  switch (event->type) {
    case XEV_BUTTON_RELEASE:
      if (!drag.kind) return 0;
      end_drag();
      // The drag may have moved the boxes, so the handle under the pointer is looked up afresh.
      set_hover(hit_at(x, y));
      return 1;
    case XEV_MOTION:
      if (drag.kind) {
        if (event->state & XEV_BUTTON1_MASK) {
          float tx, ty;
          canvas_to_track(x, y, tx, ty);
          motion(tx, ty);
          return 1;
        }
        // The drag is still marked as running although button 1 is up, so it is undone instead of
        // stored.
        cancel_drag();
      }
      set_hover(hit_at(x, y));
      // Hovering is not claimed, so the compositor still gets the motion.
      return 0;
    case XEV_BUTTON_PRESS:
      if (drag.kind) {
        // The wheel passes through and leaves the drag running. A press of another button ends the
        // drag, keeps its values and is used up.
        if (event->button == XEV_WHEEL_UP || event->button == XEV_WHEEL_DOWN) return 0;
        end_drag();
        return 1;
      }
      if (event->button != XEV_LEFT_BUTTON) return 0;
      {
        float tx, ty;
        canvas_to_track(x, y, tx, ty);
        return press(tx, ty, x, y);
      }
    default:
      return 0;
  }
}

int CanvasEdit::press(float tx, float ty, float cx, float cy) {
  const Hit hit = hit_at(cx, cy);
  if (!hit.kind) {
    // A press that hits nothing is still claimed when grab_on_picture answers nonzero for the
    // point, cut to whole pixels.
    CWindowGUI* gui = compositor(client);
    return gui && gui->grab_on_picture((float)(int)cx, (float)(int)cy) ? 1 : 0;
  }
  const PointFields& f = fields[hit.point];
  // All six values are kept, even for a drag that can change only one, because differs_from_start
  // and restore_start go through all of them.
  start_block_x = *f.block_x, start_block_y = *f.block_y;
  start_block_w = *f.block_w, start_block_h = *f.block_h;
  start_range_w = *f.range_w, start_range_h = *f.range_h;
  press_x = tx, press_y = ty;
  Box block, area;
  track_boxes(hit.point, block, area);
  const Box& ref = hit.kind == 3 ? area : block;
  // The distance from the pointer to the grabbed side, which motion subtracts so that the side
  // does not jump. With the right side at 200 and a press at 204 the grip is 4, and a pointer at
  // 214 puts the side at 210. A side of 0 has no grip.
  grip_x = hit.side_x < 0 ? tx - ref.x1 : hit.side_x > 0 ? tx - ref.x2 : 0;
  grip_y = hit.side_y < 0 ? ty - ref.y1 : hit.side_y > 0 ? ty - ref.y2 : 0;
  drag = hit;
  set_hover(hit);
  if (repaint) repaint();
  return 1;
}

void CanvasEdit::motion(float tx, float ty) {
  if (!drag.kind) return;
  int w, h;
  track_size(w, h);
  // A track of no size gives no percentages: the drag changes nothing.
  if (w <= 0 || h <= 0) return;
  const PointFields& f = fields[drag.point];
  bool stored = false;
  if (drag.kind == 1) {
    // Reckoned from the start of the drag, not from the last event, so rounding does not add up
    // and a pointer returning from beyond the limit picks the block up where it left it. From 50
    // percent, 192 pixels on a track 1920 wide lead to 60.
    const double x = std::clamp(held(start_block_x) + (tx - press_x) * 100.0 / w, 0.0, 100.0);
    const double y = std::clamp(held(start_block_y) + (ty - press_y) * 100.0 / h, 0.0, 100.0);
    if (x == *f.block_x && y == *f.block_y) return;
    *f.block_x = x, *f.block_y = y;
    stored = true;
  } else {
    // Sizing keeps the centre fixed, so the full size is twice the distance from centre to side,
    // hence the 200. On a track 1000 wide with the centre at 500, a right side at 600 gives 20
    // percent, and so does a left side at 400, because side_x turns the sign.
    double cx = held(*f.block_x) * w / 100, cy = held(*f.block_y) * h / 100;
    // The search area is sized about its own centre, which lies off the block's by the origin.
    if (drag.kind == 3 && f.origin_x) cx += (double)((long long)*f.origin_x * w) / 100;
    if (drag.kind == 3 && f.origin_y) cy += (double)((long long)*f.origin_y * h) / 100;
    const double W = ((tx - grip_x) - cx) * drag.side_x * 200 / w;
    const double H = ((ty - grip_y) - cy) * drag.side_y * 200 / h;
    int* fw = drag.kind == 2 ? f.block_w : f.range_w;
    int* fh = drag.kind == 2 ? f.block_h : f.range_h;
    int nw, nh;
    // A side dragged across the centre gives a negative size, which percent holds at 1.
    if (drag.kind == 2) {
      nw = percent(W, 1, 100), nh = percent(H, 1, 100);
    } else {
      // W measures the whole area, which is block plus range, so the block's share comes off: an
      // area of 30 percent around a block of 10 stores a range of 20.
      nw = percent(W - *f.block_w, 1, style.range_max);
      nh = percent(H - *f.block_h, 1, style.range_max);
    }
    // An edge handle has one side at 0 and must leave that direction alone, where the computed
    // size is meaningless.
    if (drag.side_x && nw != *fw) *fw = nw, stored = true;
    if (drag.side_y && nh != *fh) *fh = nh, stored = true;
  }
  // Motion too small to alter a stored percentage calls nobody back.
  if (!stored) return;
  if (changed) changed();
  if (repaint) repaint();
}

// Compares with the values at the press, so a drag brought back to its exact start counts as no
// change.
bool CanvasEdit::differs_from_start() const {
  const PointFields& f = fields[drag.point];
  return *f.block_x != start_block_x || *f.block_y != start_block_y ||
         *f.block_w != start_block_w || *f.block_h != start_block_h ||
         *f.range_w != start_range_w || *f.range_h != start_range_h;
}

void CanvasEdit::restore_start() {
  const PointFields& f = fields[drag.point];
  *f.block_x = start_block_x, *f.block_y = start_block_y;
  *f.block_w = start_block_w, *f.block_h = start_block_h;
  *f.range_w = start_range_w, *f.range_h = start_range_h;
}

// Expects a running drag, since the start values mean nothing before a press.
void CanvasEdit::end_drag() {
  if (differs_from_start()) {
    // Cleared before commit, whose callbacks would otherwise find the drag still running.
    // drag.point stays as it was.
    drag.kind = 0;
    commit(1);
    // The next edit starts an undo step of its own.
    if (style.points > 1)
      if (MWindow* mwindow = main_window(client)) mwindow->undo->reset_creators();
  } else {
    drag.kind = 0;
  }
  if (repaint) repaint();
}

void CanvasEdit::cancel_drag() {
  if (!drag.kind) return;
  // Must come before the return to idle is announced, so that changed and repaint already see the
  // old values. The host is told nothing, as no change was sent to it during the drag.
  restore_start();
  drag.kind = 0;
  if (changed) changed();
  if (repaint) repaint();
}

void CanvasEdit::commit(int undo_break) {
  if (undo_break)
    if (MWindow* mwindow = main_window(client)) mwindow->undo->reset_creators();
  if (client) client->send_configure_change();
  if (changed) changed();
}

void CanvasEdit::redraw() {
  // A main window implies both a client and a server, so neither is tested again.
  if (main_window(client)) client->get_server()->sync_parameters();
  if (changed) changed();
}

void CanvasEdit::paint(QPainter& painter, QString* log, const QPoint& offset) {
  if (!painter.isActive()) return;
  if (style.points > 1) paint_two(painter, log, offset);
  else paint_one(painter, log, offset);
}

void CanvasEdit::paint_one(QPainter& painter, QString* log, const QPoint& offset) {
  Box tb, ta;
  track_boxes(0, tb, ta);
  const Box block = canvas_box(tb), area = canvas_box(ta);
  const QColor area_colour(0, 220, 255), block_colour(255, 255, 255), lit(255, 200, 0);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  draw_edges(painter, rect_of(area), area_colour, true);
  draw_edges(painter, rect_of(block), block_colour, true);
  // Area first, so that block handles lie on top where the two overlap, just as the block wins
  // ties in hit_one.
  for (int kind = 3; kind >= 2; kind--) {
    const Box& b = kind == 3 ? area : block;
    for (int i = 0; i < 8; i++) {
      const bool on = hover.kind == kind && hover.side_x == kHandleSides[i][0] &&
                      hover.side_y == kHandleSides[i][1];
      const float r = on ? 9 : 7;
      float x, y;
      handle_at(b, i, x, y);
      painter.setPen(QPen(QColor(0, 0, 0), 1.5));
      painter.setBrush(on ? lit : (kind == 3 ? area_colour : block_colour));
      // Area handles are squares inset by one pixel: with r = 7 the square is 12 wide and the
      // block's circle 14.
      if (kind == 3) painter.drawRect(QRectF(x - r + 1, y - r + 1, 2 * r - 2, 2 * r - 2));
      else painter.drawEllipse(QRectF(x - r, y - r, 2 * r, 2 * r));
    }
  }
  // The centre is drawn after all handles and therefore covers them on a small block.
  const float cx = (block.x1 + block.x2) / 2, cy = (block.y1 + block.y2) / 2;
  const bool on = hover.kind == 1;
  const float r = on ? 9 : 7;
  painter.setPen(QPen(QColor(0, 0, 0), 1.5));
  painter.setBrush(on ? lit : QColor(40, 40, 40, 160));
  painter.drawEllipse(QRectF(cx - r, cy - r, 2 * r, 2 * r));
  painter.setPen(QPen(QColor(255, 255, 255), 1.5));
  painter.drawLine(QPointF(cx - (r - 2), cy), QPointF(cx + (r - 2), cy));
  painter.drawLine(QPointF(cx, cy - (r - 2)), QPointF(cx, cy + (r - 2)));
  painter.restore();
  if (!log) return;
  // Rounding comes first and the whole-pixel offset after it, so shifting the text never changes
  // how a coordinate rounds.
  auto X = [&](float v) { return round_half_away(v) + offset.x(); };
  auto Y = [&](float v) { return round_half_away(v) + offset.y(); };
  *log = QStringLiteral("block=%1,%2,%3,%4|area=%5,%6,%7,%8|hover=%9")
             .arg(X(block.x1))
             .arg(Y(block.y1))
             .arg(X(block.x2))
             .arg(Y(block.y2))
             .arg(X(area.x1))
             .arg(Y(area.y1))
             .arg(X(area.x2))
             .arg(Y(area.y2))
             .arg(QStringLiteral("%1:%2:%3").arg(hover.kind).arg(hover.side_x).arg(hover.side_y));
}

void CanvasEdit::paint_two(QPainter& painter, QString* log, const QPoint& offset) {
  static const QColor area_colors[2] = {QColor(0, 220, 255), QColor(255, 90, 200)};
  static const QColor block_colors[2] = {QColor(255, 255, 255), QColor(255, 150, 40)};
  const QColor lit(255, 230, 0);
  int order[2];
  point_order(order);
  QString text;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  QFont font = painter.font();
  font.setWeight(QFont::Bold);
  font.setPixelSize(13);
  painter.setFont(font);
  // Backwards, so the first point in order ends up on top. The log follows the painting: with both
  // points tracked, block1 and area1 come before block0 and area0.
  for (int i = 1; i >= 0; i--) {
    const int p = order[i];
    const bool on = tracked(p) != 0;
    Box tb, ta;
    track_boxes(p, tb, ta);
    const Box block = canvas_box(tb), area = canvas_box(ta);
    draw_edges(painter, rect_of(area), area_colors[p], on);
    draw_edges(painter, rect_of(block), block_colors[p], on);
    for (int kind = 3; kind >= 2; kind--) {
      const Box& b = kind == 3 ? area : block;
      // The same test as in hit_two, so a handle is shown only where it can be grabbed.
      if (!large(b)) continue;
      QColor colour = kind == 3 ? area_colors[p] : block_colors[p];
      if (!on) colour.setAlpha(120);
      for (int j = 0; j < 8; j++) {
        const bool lit_here = hover.kind == kind && hover.point == p &&
                              hover.side_x == kHandleSides[j][0] &&
                              hover.side_y == kHandleSides[j][1];
        const float r = lit_here ? 10 : 8;
        float x, y;
        handle_at(b, j, x, y);
        painter.setPen(QPen(QColor(0, 0, 0), 1.5));
        painter.setBrush(lit_here ? lit : colour);
        if (kind == 3) painter.drawRect(QRectF(x - r + 1, y - r + 1, 2 * r - 2, 2 * r - 2));
        else painter.drawEllipse(QRectF(x - r, y - r, 2 * r, 2 * r));
      }
    }
    // Drawn whatever the size of the boxes, as it is the one handle a small block keeps.
    const float cx = (block.x1 + block.x2) / 2, cy = (block.y1 + block.y2) / 2;
    const bool centre_lit = hover.kind == 1 && hover.point == p;
    const float r = centre_lit ? 11 : 9;
    painter.setPen(QPen(block_colors[p], 2));
    painter.setBrush(centre_lit ? lit : QColor(30, 30, 30, on ? 220 : 120));
    const QRectF circle(cx - r, cy - r, 2 * r, 2 * r);
    painter.drawEllipse(circle);
    painter.setPen(centre_lit ? QColor(0, 0, 0) : block_colors[p]);
    // The label counts from 1, while the log below counts the points from 0.
    painter.drawText(circle, Qt::AlignCenter, QString::number(p + 1));
    if (log) {
      auto X = [&](float v) { return round_half_away(v) + offset.x(); };
      auto Y = [&](float v) { return round_half_away(v) + offset.y(); };
      text += QStringLiteral("block%1=%2,%3,%4,%5|")
                  .arg(p)
                  .arg(X(block.x1))
                  .arg(Y(block.y1))
                  .arg(X(block.x2))
                  .arg(Y(block.y2));
      text += QStringLiteral("area%1=%2,%3,%4,%5|")
                  .arg(p)
                  .arg(X(area.x1))
                  .arg(Y(area.y1))
                  .arg(X(area.x2))
                  .arg(Y(area.y2));
    }
  }
  painter.restore();
  if (log)
    *log = text + QStringLiteral("hover=%1:%2:%3:%4")
                      .arg(hover.kind)
                      .arg(hover.point)
                      .arg(hover.side_x)
                      .arg(hover.side_y);
}

}  // namespace trackedit
