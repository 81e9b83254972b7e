/*
 * Applies edits to the client's configuration: the panel's controls call the operations directly,
 * while canvas events come in through grab_event. A change of the configuration ends in commit,
 * which sends it on and reports it through on_change; a mere change of selection goes through
 * redraw. One pointer event may touch several points, so its handlers set dirty and grab_event
 * commits once afterwards. Pointer positions arrive in canvas coordinates and are converted to
 * output and then to track coordinates, in which the points are stored.
 */
#include "crikeyedit.h"

#include "crikey.h"
#include "edl.h"
#include "mwindow.h"
#include "nativegrab.h"
#include "pluginserver.h"
#include "toolkit.h"

#include <algorithm>
#include <cmath>
#include <utility>

CriKeyEdit::CriKeyEdit(CriKey* plugin) : plugin(plugin) { clamp_selection(); }

CriKeyPoint* CriKeyEdit::selected_point() {
  const int sel = plugin->selected;
  auto& pts = plugin->config.points;
  return sel >= 0 && sel < (int)pts.size() ? pts[sel] : nullptr;
}

// An empty list gives -1, for which selected_point returns null.
void CriKeyEdit::clamp_selection() {
  const int count = (int)plugin->config.points.size();
  if (plugin->selected >= count) plugin->selected = count - 1;
}

float CriKeyEdit::shown_threshold() {
  CriKeyPoint* p = selected_point();
  return p ? p->t : plugin->config.threshold;
}

void CriKeyEdit::commit() {
  dirty = 0;
  plugin->send_configure_change();
  if (on_change) on_change();
}

void CriKeyEdit::redraw() {
  PluginServer* s = plugin->get_server();
  if (s && s->get_mwindow()) s->sync_parameters();
  if (on_change) on_change();
}

CWindowGUI* CriKeyEdit::cwindow() {
  PluginServer* s = plugin->get_server();
  MWindow* m = s ? s->get_mwindow() : nullptr;
  return m ? m->cwindow_gui : nullptr;
}

float CriKeyEdit::pick_radius() { return 8.0f * (float)KT_Resources::get()->x_scale; }

// Compares in canvas pixels, so that the pick radius stays the same on screen at whatever zoom.
// The point goes from track to output to canvas, the reverse of the pointer's way in
// do_grab_event.
float CriKeyEdit::screen_distance(CriKeyPoint* point) {
  float ox, oy;
  plugin->track_to_output(point->x, point->y, ox, oy);
  if (CWindowGUI* c = cwindow()) c->grab_output_to_canvas(ox, oy);
  const float dx = ox - (float)cursor_x, dy = oy - (float)cursor_y;
  return std::sqrt(dx * dx + dy * dy);
}

int CriKeyEdit::handle_at_pointer() {
  for (CriKeyPoint* p : plugin->config.points)
    if (screen_distance(p) < pick_radius()) return 1;
  return 0;
}

void CriKeyEdit::set_draw_mode(int mode) {
  plugin->config.draw_mode = std::clamp(mode, 0, 2);
  commit();
}

void CriKeyEdit::point_select(int index) {
  if (index < 0 || index >= (int)plugin->config.points.size()) return;
  plugin->selected = index;
  redraw();
}

void CriKeyEdit::point_toggle(int index, int solo) {
  auto& pts = plugin->config.points;
  if (index < 0 || index >= (int)pts.size()) return;
  if (!solo) {
    pts[index]->e = pts[index]->e ? 0 : 1;
  } else {
    // Must be read before the loop overwrites the switches. From 1,0,1 a solo toggle of the first
    // point gives 1,1,1, and a second one 1,0,0.
    bool any_off = std::any_of(pts.begin(), pts.end(), [](CriKeyPoint* p) { return !p->e; });
    for (CriKeyPoint* p : pts) p->e = any_off ? 1 : 0;
    pts[index]->e = 1;
  }
  plugin->selected = index;
  commit();
}

void CriKeyEdit::point_new() {
  plugin->selected = plugin->new_point();
  commit();
}

void CriKeyEdit::point_del() {
  const int sel = plugin->selected;
  if (!selected_point()) return;
  plugin->config.del_point(sel);
  // Deleting the last remaining point puts a new one in its place. Otherwise the selection keeps
  // its index and so passes to the following point, or to the new last one: deleting index 2 of 3
  // selects 1.
  if (plugin->config.points.empty()) plugin->new_point();
  const int count = (int)plugin->config.points.size();
  if (plugin->selected >= count) plugin->selected = std::max(count - 1, 0);
  commit();
}

void CriKeyEdit::point_up() {
  auto& pts = plugin->config.points;
  const int sel = plugin->selected, count = (int)pts.size();
  if (count >= 2 && sel > 0 && sel < count) {
    std::swap(pts[sel], pts[sel - 1]);
    plugin->selected = sel - 1;
  }
  commit();
}

void CriKeyEdit::point_dn() {
  auto& pts = plugin->config.points;
  const int sel = plugin->selected, count = (int)pts.size();
  if (count >= 2 && sel >= 0 && sel < count - 1) {
    std::swap(pts[sel], pts[sel + 1]);
    plugin->selected = sel + 1;
  }
  commit();
}

void CriKeyEdit::points_clear() {
  plugin->config.clear_points();
  plugin->new_point();
  plugin->selected = 0;
  commit();
}

void CriKeyEdit::point_x(float value) {
  CriKeyPoint* p = selected_point();
  if (!p) return;
  p->x = value;
  commit();
}

void CriKeyEdit::point_y(float value) {
  CriKeyPoint* p = selected_point();
  if (!p) return;
  p->y = value;
  commit();
}

void CriKeyEdit::set_threshold(float value) {
  // std::clamp would let NaN through, because its comparisons are false for it.
  value = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
  plugin->config.threshold = value;
  if (CriKeyPoint* p = selected_point()) {
    p->t = value;
    p->e = 1;
  }
  commit();
}

void CriKeyEdit::wheel(int step) { set_threshold(shown_threshold() + step * 0.01f); }

int CriKeyEdit::grab_event(XEvent* event) {
  int used = do_grab_event(event);
  if (dirty) commit();
  return used;
}

int CriKeyEdit::do_grab_event(XEvent* event) {
  if (event->type != XEV_BUTTON_PRESS && event->type != XEV_BUTTON_RELEASE &&
      event->type != XEV_MOTION)
    return 0;
  // Stored first, because on_picture and handle_at_pointer read the position from here.
  cursor_x = event->x;
  cursor_y = event->y;
  CWindowGUI* c = cwindow();
  auto on_picture = [&] { return c ? c->grab_on_picture((float)cursor_x, (float)cursor_y) : 0; };
  const bool press_event = event->type == XEV_BUTTON_PRESS;
  const bool wheel_button = event->button == XEV_WHEEL_UP || event->button == XEV_WHEEL_DOWN;
  // A running drag takes motion outside the picture as well. A release ends it, and so does
  // another button press; wheel steps are left to the compositor meanwhile.
  if (drag) {
    if (event->type == XEV_BUTTON_RELEASE) {
      drag = 0;
      return 1;
    }
    if (press_event) {
      if (wheel_button) return 0;
      drag = 0;
      return 1;
    }
  } else {
    if (!on_picture()) {
      // Outside the picture a press counts only if it is the left button on a point's handle, so
      // that a point lying there can still be picked up.
      if (!(press_event && event->button == XEV_LEFT_BUTTON && handle_at_pointer())) return 0;
    }
    if (!press_event) return 0;
    if (event->button == XEV_WHEEL_UP) {
      if (!on_picture()) return 0;
      wheel(+1);
      return 1;
    }
    if (event->button == XEV_WHEEL_DOWN) {
      if (!on_picture()) return 0;
      wheel(-1);
      return 1;
    }
    drag = (event->state & XEV_SHIFT_MASK) ? -1 : 1;
  }

  float ox = (float)cursor_x, oy = (float)cursor_y;
  if (c) c->grab_canvas_to_output(ox, oy);
  plugin->output_to_track(ox, oy, track_x, track_y);
  const int on = on_picture();
  EDL* edl = plugin->get_edl();
  const float ow = edl && edl->session ? (float)edl->session->output_w : 0.0f;
  const float oh = edl && edl->session ? (float)edl->session->output_h : 0.0f;
  // track_x/y stays free, clamp_x/y is held inside the output frame: at an output width of 1920 a
  // pointer at 2000 becomes 1920. The limits are the output's, so the clamp has to precede the
  // conversion to track.
  ox = std::isnan(ox) ? 0.0f : std::clamp(ox, 0.0f, ow);
  oy = std::isnan(oy) ? 0.0f : std::clamp(oy, 0.0f, oh);
  plugin->output_to_track(ox, oy, clamp_x, clamp_y);

  if (drag == 1) {
    if (press_event) press(event, on);
    else if (event->type == XEV_MOTION) motion();
  } else if (drag == -1 && event->type == XEV_MOTION) {
    // The step since the previous event, the press included, is added to all points alike, so they
    // keep their arrangement and may leave the frame.
    const float dx = track_x - last_x, dy = track_y - last_y;
    for (CriKeyPoint* p : plugin->config.points) {
      p->x += dx;
      p->y += dy;
    }
    if (dx != 0 || dy != 0) dirty = 1;
  }
  last_x = track_x;
  last_y = track_y;
  return 1;
}

void CriKeyEdit::press(XEvent* event, int on) {
  auto& pts = plugin->config.points;
  if (event->button == XEV_RIGHT_BUTTON) {
    const int i = plugin->new_point();
    pts[i]->x = track_x;
    pts[i]->y = track_y;
    plugin->selected = i;
    dirty = 1;
    return;
  }
  if (pts.empty()) return;
  int nearest = 0;
  double best = INFINITY;
  for (int i = 0; i < (int)pts.size(); i++) {
    const double dx = (double)pts[i]->x - track_x, dy = (double)pts[i]->y - track_y;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d < best) best = d, nearest = i;
  }
  // The nearest point is found in track coordinates but must lie within the radius on screen. A
  // press that misses keeps the selection, and the drag it began then moves that selected point.
  if (!(screen_distance(pts[nearest]) < pick_radius())) return;
  if (!on) {
    if (plugin->selected != nearest) {
      plugin->selected = nearest;
      redraw();
    }
    return;
  }
  // From 1,0,1 a press on the first point gives 0,0,0, a press on the second 0,1,0.
  for (int i = 0; i < (int)pts.size(); i++)
    pts[i]->e = i == nearest ? (pts[i]->e ? 0 : 1) : 0;
  plugin->selected = nearest;
  dirty = 1;
}

void CriKeyEdit::motion() {
  CriKeyPoint* p = selected_point();
  if (!p) return;
  // The point takes the pointer's own position, not an offset from where it was grabbed. An
  // unchanged position leaves dirty alone and so causes no commit.
  if (clamp_x != p->x || clamp_y != p->y) {
    p->x = clamp_x;
    p->y = clamp_y;
    dirty = 1;
  }
}
