/*
 * Turns canvas pointer events and panel commands into changes of the client's points and settings.
 * An event enters through grab_event; a press stores its button, the pointer is converted to track
 * coordinates, and later motions act according to that stored button until the drag ends. Handlers
 * of an event only raise changed, and grab_event then commits once, while the panel's operations
 * commit themselves. The selection is an index kept on the client, with -1 for none, so code that
 * reorders or removes points has to move it along.
 */
#include "traceredit.h"

#include "tracer.h"

#include "edl.h"
#include "mwindow.h"
#include "nativegrab.h"
#include "pluginserver.h"
#include "toolkit.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

TracerEdit::TracerEdit(Tracer* client) : client(client) { clamp_selection(); }

TracerPoint* TracerEdit::selected_point() {
  const int sel = client->selected;
  auto& pts = client->config.points;
  return sel >= 0 && sel < (int)pts.size() ? pts[sel] : nullptr;
}

// Only the upper end is corrected: index 5 with three points left becomes 2, and an emptied list
// gives -1, for which selected_point returns null.
void TracerEdit::clamp_selection() {
  const int count = (int)client->config.points.size();
  if (client->selected >= count) client->selected = count - 1;
}

void TracerEdit::commit() {
  changed = 0;
  client->send_configure_change();
  if (on_update) on_update();
}

void TracerEdit::redraw() {
  PluginServer* s = client->get_server();
  if (s && s->get_mwindow()) s->sync_parameters();
  if (on_update) on_update();
}

void TracerEdit::set_draw(int on) {
  client->config.draw = on;
  commit();
}

void TracerEdit::set_fill(int on) {
  client->config.fill = on;
  commit();
}

void TracerEdit::set_invert(int on) {
  client->config.invert = on;
  commit();
}

void TracerEdit::set_feather(int value) {
  client->config.feather = std::clamp(value, -50, 50);
  commit();
}

void TracerEdit::set_radius(float value) {
  // NaN is replaced first because std::clamp would pass it through: both of its comparisons are
  // false for NaN.
  client->config.radius = std::isnan(value) ? 1.0f : std::clamp(value, -5.0f, 5.0f);
  commit();
}

void TracerEdit::point_select(int i) {
  if (i < 0 || i >= (int)client->config.points.size()) return;
  client->selected = i;
  redraw();
}

void TracerEdit::point_new() {
  client->selected = client->new_point();
  commit();
}

void TracerEdit::point_del() {
  const int sel = client->selected;
  if (!selected_point()) return;
  client->config.del_point(sel);
  // The point before the deleted one becomes selected; after deleting index 0 the selection is -1,
  // none.
  client->selected = sel - 1;
  commit();
}

void TracerEdit::point_up() {
  auto& pts = client->config.points;
  const int sel = client->selected, count = (int)pts.size();
  if (count > 1 && sel > 0 && sel < count) {
    // The list holds pointers, so the swap changes only the order of the outline; the selection
    // then follows the moved point to its new index.
    std::swap(pts[sel - 1], pts[sel]);
    client->selected = sel - 1;
  }
  commit();
}

void TracerEdit::point_dn() {
  auto& pts = client->config.points;
  const int sel = client->selected, count = (int)pts.size();
  if (count > 1 && sel >= 0 && sel < count - 1) {
    std::swap(pts[sel], pts[sel + 1]);
    client->selected = sel + 1;
  }
  commit();
}

void TracerEdit::point_x(float value) {
  TracerPoint* p = selected_point();
  if (!p) return;
  p->x = value;
  commit();
}

void TracerEdit::point_y(float value) {
  TracerPoint* p = selected_point();
  if (!p) return;
  p->y = value;
  commit();
}

void TracerEdit::reset() {
  TracerConfig& c = client->config;
  c.draw = 1;
  c.fill = 0;
  c.invert = 0;
  c.feather = 0;
  c.radius = 1.0f;
  client->selected = -1;
  c.clear_points();
  commit();
}

CWindowGUI* TracerEdit::cwindow() {
  PluginServer* s = client->get_server();
  MWindow* m = s ? s->get_mwindow() : nullptr;
  return m ? m->cwindow_gui : nullptr;
}

float TracerEdit::hit_radius() { return 8.0f * (float)KT_Resources::get()->x_scale; }

// Measures in canvas pixels, after track to output to canvas, so the reach of a handle does not
// depend on the zoom. Without a compositor window the distance stays in output coordinates.
double TracerEdit::screen_distance(TracerPoint* point) {
  float ox, oy;
  client->track_to_output(point->x, point->y, ox, oy);
  if (CWindowGUI* c = cwindow()) c->grab_output_to_canvas(ox, oy);
  const float dx = ox - (float)cursor_x, dy = oy - (float)cursor_y;
  return (double)std::sqrt(dx * dx + dy * dy);
}

int TracerEdit::handle_at_pointer() {
  const double radius = hit_radius();
  for (TracerPoint* p : client->config.points)
    if (screen_distance(p) < radius) return 1;
  return 0;
}

// Keeps two track positions of the pointer. With an output 1920 wide, a pointer at output x 2000
// leaves pointer_x unlimited, while clamped_x comes from 1920. The limit is applied in output
// space, before the track conversion, because that is where the picture's borders are known.
void TracerEdit::convert() {
  float fx = (float)cursor_x, fy = (float)cursor_y;
  if (CWindowGUI* c = cwindow()) c->grab_canvas_to_output(fx, fy);
  client->output_to_track(fx, fy, pointer_x, pointer_y);
  EDL* edl = client->get_edl();
  const float ow = edl && edl->session ? (float)edl->session->output_w : 0.0f;
  const float oh = edl && edl->session ? (float)edl->session->output_h : 0.0f;
  fx = std::isnan(fx) ? 0.0f : std::clamp(fx, 0.0f, ow);
  fy = std::isnan(fy) ? 0.0f : std::clamp(fy, 0.0f, oh);
  client->output_to_track(fx, fy, clamped_x, clamped_y);
}

int TracerEdit::grab_event(XEvent* event) {
  const int used = do_grab_event(event);
  if (changed) commit();
  return used;
}

int TracerEdit::do_grab_event(XEvent* event) {
  if (event->type != XEV_BUTTON_PRESS && event->type != XEV_BUTTON_RELEASE &&
      event->type != XEV_MOTION)
    return 0;
  cursor_x = event->x;
  cursor_y = event->y;
  const bool press = event->type == XEV_BUTTON_PRESS;
  const int b = (int)event->button;
  // During a drag any release ends it, whichever button it names. A wheel step is left to the
  // compositor, and a press of another button ends the drag and is used up.
  if (button) {
    if (event->type == XEV_BUTTON_RELEASE) {
      button = 0;
      return 1;
    }
    if (event->type == XEV_MOTION) {
      convert();
      motion();
      last_x = pointer_x;
      last_y = pointer_y;
      return 1;
    }
    if (b == XEV_WHEEL_UP || b == XEV_WHEEL_DOWN) return 0;
    button = 0;
    return 1;
  }
  CWindowGUI* c = cwindow();
  const int on_picture = c ? c->grab_on_picture((float)cursor_x, (float)cursor_y) : 0;
  // A point may lie outside the picture, so a left press on its handle is accepted there too;
  // other events off the picture are not the tracer's.
  if (!on_picture && !(press && b == XEV_LEFT_BUTTON && handle_at_pointer())) return 0;
  if (!press) return 0;
  button = b;
  convert();
  const int shift = (event->state & XEV_SHIFT_MASK) ? 1 : 0;
  switch (b) {
    case XEV_LEFT_BUTTON: press_left(); break;
    case XEV_RIGHT_BUTTON:
      new_point_on_line(shift);
      changed = 1;
      break;
    case XEV_WHEEL_UP:
    case XEV_WHEEL_DOWN:
      wheel(b, shift);
      // A wheel step is complete in itself; keeping its button would make the following motions
      // count as a drag.
      button = 0;
      changed = 1;
      break;
    default: break;
  }
  // Gives the first motion of a middle drag its starting position.
  last_x = pointer_x;
  last_y = pointer_y;
  return 1;
}

// The nearest point is found in track units, the reach is then tested on the canvas. A press out
// of reach keeps the selection, so dragging from there still moves the selected point.
void TracerEdit::press_left() {
  auto& pts = client->config.points;
  if (pts.empty()) return;
  int nearest = 0;
  double best = DBL_MAX;
  for (int i = 0; i < (int)pts.size(); i++) {
    const float dx = pts[i]->x - pointer_x, dy = pts[i]->y - pointer_y;
    const double d = (double)std::sqrt(dx * dx + dy * dy);
    if (d < best) best = d, nearest = i;
  }
  if (screen_distance(pts[nearest]) < hit_radius() && client->selected != nearest) {
    client->selected = nearest;
    redraw();
  }
}

void TracerEdit::motion() {
  auto& pts = client->config.points;
  if (button == XEV_LEFT_BUTTON) {
    TracerPoint* p = selected_point();
    if (!p) return;
    if (p->x != clamped_x || p->y != clamped_y) {
      p->x = clamped_x;
      p->y = clamped_y;
      changed = 1;
    }
  } else if (button == XEV_MIDDLE_BUTTON) {
    // Moves by the unclamped difference, so the outline keeps its shape even when points leave the
    // picture.
    const float dx = pointer_x - last_x, dy = pointer_y - last_y;
    if (dx == 0 && dy == 0) return;
    for (TracerPoint* p : pts) {
      p->x += dx;
      p->y += dy;
    }
    changed = 1;
  }
}

void TracerEdit::wheel(int b, int shift) {
  const float cx = pointer_x, cy = pointer_y;
  // Cosine and sine of half a degree. On wheel up, a point 100 to the right of the pointer goes to
  // about 99.996, -0.873 relative to it.
  const float cosv = 0.9999619f, sinv = b == XEV_WHEEL_UP ? 0.0087265f : -0.0087265f;
  const float scale = b == XEV_WHEEL_UP ? 1.02f : 0.98f;
  for (TracerPoint* p : client->config.points) {
    const float dx = p->x - cx, dy = p->y - cy;
    if (shift) {
      p->x = cx + dx * scale;
      p->y = cy + dy * scale;
    } else {
      p->x = cx + dx * cosv + dy * sinv;
      p->y = cy + dy * cosv - dx * sinv;
    }
  }
}

void TracerEdit::new_point_on_line(int append) {
  auto& pts = client->config.points;
  const int count = (int)pts.size();
  // The index is found before new_point appends, as the new point would otherwise count as part of
  // the outline. With four points and a hit after the second, at is 2 and made is 4: the pointer
  // is taken from the end and put in at 2. The erase frees nothing, since the vector holds plain
  // pointers.
  const int at = append ? count : tracer_insert_index(pts, pointer_x, pointer_y);
  const int made = client->new_point();
  TracerPoint* p = pts[made];
  pts.erase(pts.begin() + made);
  pts.insert(pts.begin() + at, p);
  p->x = pointer_x;
  p->y = pointer_y;
  client->selected = at;
}
