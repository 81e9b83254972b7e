/*
 * Writes panel values and canvas drags into the effect's configuration and passes them to the
 * host. A setter limits its value, stores it and commits at once. A drag starts in press, which
 * picks a handle and copies the box into cur_*, and goes on in motion, which changes that copy,
 * stores it and raises changed; grab_event then commits once for the event. A commit ends in
 * on_change, so a listener reads the values after they are stored.
 */
#include "regionbluredit.h"
#include "regionblur.h"

#include "keyframestep.h"
#include "mwindow.h"
#include "nativegrab.h"
#include "pluginserver.h"
#include "saturate.h"
#include "toolkit.h"

#include <algorithm>
#include <cmath>

namespace {

CWindowGUI* compositor(RegionBlurEffect* effect) {
  PluginServer* server = effect ? effect->get_server() : nullptr;
  MWindow* mwindow = server ? server->get_mwindow() : nullptr;
  return mwindow ? mwindow->cwindow_gui : nullptr;
}

// Truncated toward zero into an int (no number: 0), for a track position.
float whole(float v) { return (float)truncate_to_int(v); }

}  // namespace

RegionBlurEdit::RegionBlurEdit(RegionBlurEffect* effect) : effect(effect) {}

RegionBlurEdit::~RegionBlurEdit() = default;

void RegionBlurEdit::commit() {
  changed = 0;
  effect->send_configure_change();
  if (on_change) on_change();
}

// Sends no configuration change, as it serves a new outline state and not new values. Without a
// main window only on_change runs.
void RegionBlurEdit::redraw() {
  PluginServer* server = effect->get_server();
  if (server && server->get_mwindow()) server->sync_parameters();
  if (on_change) on_change();
}

void RegionBlurEdit::set_horz(int value) {
  effect->config.horz_radius = std::clamp(value, 0, 100);
  commit();
}

void RegionBlurEdit::set_vert(int value) {
  effect->config.vert_radius = std::clamp(value, 0, 100);
  commit();
}

void RegionBlurEdit::set_power(int value) {
  effect->config.power = std::clamp(value, 1, 10);
  commit();
}

void RegionBlurEdit::set_x(float value) {
  // Not std::clamp as for the integers, since that would let a NaN through.
  effect->config.box_x = keyframe_setting(value, -32767, 32767, 0);
  commit();
}

void RegionBlurEdit::set_y(float value) {
  effect->config.box_y = keyframe_setting(value, -32767, 32767, 0);
  commit();
}

void RegionBlurEdit::set_w(int value) {
  // 0 is let through because it stands for the frame's width.
  effect->config.box_w = std::clamp(value, 0, 32767);
  commit();
}

void RegionBlurEdit::set_h(int value) {
  effect->config.box_h = std::clamp(value, 0, 32767);
  commit();
}

void RegionBlurEdit::reset() {
  effect->config.reset();
  commit();
}

void RegionBlurEdit::preset() {
  effect->config.preset();
  commit();
}

void RegionBlurEdit::track_size(int& w, int& h) {
  PluginServer* server = effect->get_server();
  MWindow* mwindow = server ? server->get_mwindow() : nullptr;
  Plugin* plugin = mwindow && mwindow->edl && mwindow->edl->tracks
                       ? mwindow->edl->tracks->plugin_exists(server->plugin_id)
                       : nullptr;
  if (plugin && plugin->track) {
    w = plugin->track->track_w, h = plugin->track->track_h;
  } else {
    EDL* edl = effect->get_edl();
    w = edl->session->output_w, h = edl->session->output_h;
  }
}

// Without a compositor window the canvas step is skipped and the point counts as an output
// position. track_to_canvas takes the two steps in the opposite order.
void RegionBlurEdit::canvas_to_track(float cx, float cy, float& tx, float& ty) {
  if (CWindowGUI* gui = compositor(effect)) gui->grab_canvas_to_output(cx, cy);
  effect->output_to_track(cx, cy, tx, ty);
}

void RegionBlurEdit::track_to_canvas(float tx, float ty, float& cx, float& cy) {
  effect->track_to_output(tx, ty, cx, cy);
  if (CWindowGUI* gui = compositor(effect)) gui->grab_output_to_canvas(cx, cy);
}

void RegionBlurEdit::handle_point(int handle, float x, float y, float w, float h, float& px,
                                  float& py) {
  // motion computes the centre by the same formula, and the two must agree or a grabbed centre
  // would jump. With x 10 and w 99 it lies at 60.
  const float cx = x + (w + 1) * 0.5f, cy = y + (h + 1) * 0.5f;
  switch (handle) {
    case 1: px = x, py = y; break;
    case 2: px = cx, py = y; break;
    case 3: px = x + w, py = y; break;
    case 4: px = x + w, py = cy; break;
    case 5: px = x + w, py = y + h; break;
    case 6: px = cx, py = y + h; break;
    case 7: px = x, py = y + h; break;
    case 8: px = x, py = cy; break;
    default: px = cx, py = cy; break;
  }
}

int RegionBlurEdit::grab_event(XEvent* event) {
  const int result = do_grab_event(event);
  if (changed) commit();
  return result;
}

int RegionBlurEdit::do_grab_event(XEvent* event) {
  if (!event) return 0;
  switch (event->type) {
    case XEV_BUTTON_RELEASE:
      if (!handle) return 0;
      handle = 0;
      return 1;
    case XEV_MOTION:
      if (!handle) return 0;
      // Button 1 is up although no release came through, so the drag ends and the motion is left
      // to the compositor.
      if (!(event->state & XEV_BUTTON1_MASK)) {
        handle = 0;
        return 0;
      }
      break;
    case XEV_BUTTON_PRESS:
      if (handle) {
        // The wheel goes on to the compositor without ending the drag.
        if (event->button == XEV_WHEEL_UP || event->button == XEV_WHEEL_DOWN) return 0;
        handle = 0;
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

int RegionBlurEdit::press(float canvas_x, float canvas_y, float track_x, float track_y) {
  int tw, th;
  track_size(tw, th);
  const RegionBlurConfig& c = effect->config;
  cur_x = c.box_x, cur_y = c.box_y;
  // A size of 0 becomes the track's, which puts the handles on the picture's edges. The first
  // effective step of a drag stores that real size, even if just the centre is moved.
  cur_w = c.box_w ? (float)c.box_w : (float)tw;
  cur_h = c.box_h ? (float)c.box_h : (float)th;
  // In track pixels, while reach is in canvas pixels; meeting either limit is a hit. A 1920x1080
  // track gives 1080 / 100 + 2 = 12.8.
  const float tolerance = (float)std::min(tw, th) / 100 + 2;
  const float reach = 8 * (float)KT_WindowBase::get_resources()->x_scale;
  int best = 0;
  float best_d = 0, best_px = 0, best_py = 0;
  for (int i = 1; i <= 9; i++) {
    float px, py, cx, cy;
    handle_point(i, cur_x, cur_y, cur_w, cur_h, px, py);
    track_to_canvas(px, py, cx, cy);
    const float d = std::hypot(canvas_x - cx, canvas_y - cy);
    const bool hit = d < reach ||
                     (std::fabs(track_x - px) < tolerance && std::fabs(track_y - py) < tolerance);
    if (!hit) continue;
    // In a small box several handles can be hit at once. The shortest canvas distance wins, and on
    // a tie the lower number stays.
    if (!best || d < best_d) best = i, best_d = d, best_px = px, best_py = py;
  }
  if (!best) return 0;
  handle = best;
  // Keeps the handle from jumping to the pointer: a corner at 100 pressed at 103 gives 3, and a
  // pointer at 153 then puts the corner at 150.
  grab_dx = track_x - best_px;
  grab_dy = track_y - best_py;
  return 1;
}

void RegionBlurEdit::motion(float track_x, float track_y) {
  if (handle <= 0 || handle > 9) return;
  const float X = whole(track_x - grab_dx), Y = whole(track_y - grab_dy);
  const float x = cur_x, y = cur_y, w = cur_w, h = cur_h;
  const float R = x + w, B = y + h;
  // A dragged size stops at 1, because a stored 0 would mean the whole frame.
  auto at_least_1 = [](float v) { return std::max(1.0f, v); };
  switch (handle) {
    case 1:
      if (X == x && Y == y) return;
      // With x 100, w 50 and X 120 the width becomes 30, so the right edge stays at 150.
      cur_x = X, cur_y = Y;
      cur_w = at_least_1(x - X + w), cur_h = at_least_1(y - Y + h);
      break;
    case 2:
      if (Y == y) return;
      cur_y = Y, cur_h = at_least_1(y - Y + h);
      break;
    case 3:
      cur_y = Y, cur_h = at_least_1(y - Y + h), cur_w = at_least_1(X - R + w);
      break;
    case 4:
      if (X == R) return;
      cur_w = at_least_1(X - R + w);
      break;
    case 5:
      cur_w = at_least_1(X - R + w), cur_h = at_least_1(Y - B + h);
      break;
    case 6:
      if (Y == B) return;
      cur_h = at_least_1(Y - B + h);
      break;
    case 7:
      cur_x = X, cur_w = at_least_1(x - X + w), cur_h = at_least_1(Y - B + h);
      break;
    case 8:
      if (X == x) return;
      cur_x = X, cur_w = at_least_1(x - X + w);
      break;
    case 9: {
      const float cx = x + (w + 1) * 0.5f, cy = y + (h + 1) * 0.5f;
      if (X == cx && Y == cy) return;
      // With x 10, w 99 and X 75 the centre goes from 60 to 75 and x to 25.
      cur_x = x + (X - cx), cur_y = y + (Y - cy);
      break;
    }
  }
  RegionBlurConfig& c = effect->config;
  c.box_x = cur_x, c.box_y = cur_y;
  // Rounds to the nearest pixel. With x 10.5 and w 100, a right edge dragged to 120 gives 109.5,
  // stored as 110, while cur_w keeps the fraction for the next step.
  c.box_w = truncate_to_int(cur_w + 0.5);
  c.box_h = truncate_to_int(cur_h + 0.5);
  changed = 1;
}
