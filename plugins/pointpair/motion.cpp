// Motion 2 Point: the client, its configuration and keyframes, the frame
// road, the move and the vectors.
#include "motion.h"

#include "affine.h"
#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "motion2edit.h"
#include "motion2panel.h"
#include "motionscan-qx.h"
#include "motionwindow.h"
#include "mwindow.h"
#include "pluginserver.h"
#include "qtapplication.h"
#include "saturate.h"
#include "vframe.h"

#include <QMetaObject>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// Measures how far one or two blocks move between a reference frame and the current frame, then
// shifts and turns the target layer to follow or cancel that motion. For a frame, process_buffer
// loads the keyframed configuration, chooses the reference frame, scans the enabled points,
// applies the motion and draws the vectors. The scans leave their results in total_dx/total_dy and
// current_dx/current_dy, which the later steps read, so scanning must come first. These offsets
// count quarter pixels. In the previous-frame modes, the totals, reference_image and
// previous_frame_number carry over from one call to the next.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new MotionMain2(server); }

namespace {

// The numeric values are written to keyframes as ACTION_TYPE, so reordering the names would change
// the meaning of saved projects.
enum { TRACK, STABILIZE, TRACK_PIXEL, STABILIZE_PIXEL, NOTHING };
// Saved as TRACKING_OBJECT, and update_gui compares the same field with the literals 0, 1 and 2,
// so these values must stay as they are.
enum { TRACK_SINGLE, TRACK_PREVIOUS, PREVIOUS_SAME_BLOCK };

int hold_int(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v; }
// Block positions are not limited by boundaries(), so they are bounded here before being scaled to
// pixels.
double hold_percent(double v) { return std::clamp(number_or_zero(v), -1e6, 1e6); }
int64_t add_position(int64_t a, int64_t b) {
  int64_t r;
  // A signed sum can overflow only when both operands have the same sign, so the sign of b alone
  // tells which end to saturate to: INT64_MAX + 1 stays INT64_MAX.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

}  // namespace

// -- configuration ----------------------------------------------------------------------

MotionConfig::MotionConfig() {
  for (int i = 0; i < 2; i++) {
    global[i] = 1;
    global_range_w[i] = global_range_h[i] = 5;
    global_origin_x[i] = global_origin_y[i] = 0;
    draw_vectors[i] = 1;
    global_block_w[i] = global_block_h[i] = 1;
    block_x[i] = block_y[i] = 50;
  }
  global_positions = 256;
  magnitude = 100;
  return_speed = 0;
  horizontal_only = 0;
  vertical_only = 0;
  track_frame = 0;
  bottom_is_master = 1;
  action_type = STABILIZE;
  tracking_type = 3;
  tracking_object = TRACK_SINGLE;
}

// Limits only the percentages for range, block size and origin. Block positions, magnitude, return
// speed and the mode values pass through unchanged, so code that uses them must cope with values
// outside the usual range.
void MotionConfig::boundaries() {
  for (int i = 0; i < 2; i++) {
    global_range_w[i] = std::clamp(global_range_w[i], 1, 50);
    global_range_h[i] = std::clamp(global_range_h[i], 1, 50);
    global_block_w[i] = std::clamp(global_block_w[i], 1, 100);
    global_block_h[i] = std::clamp(global_block_h[i], 1, 100);
    global_origin_x[i] = std::clamp(global_origin_x[i], -50, 50);
    global_origin_y[i] = std::clamp(global_origin_y[i], -50, 50);
  }
}

// Decides whether load_configuration reports a change, which in turn makes process_buffer drop the
// accumulated motion and read the reference again. A new field that affects the result has to be
// compared here too.
int MotionConfig::equivalent(const MotionConfig& t) const {
  for (int i = 0; i < 2; i++) {
    // The block positions are compared with a tolerance, so 50 and 50.0005 count as equal. The
    // negated "less than" makes a NaN count as different, since a comparison with NaN is false.
    if (global[i] != t.global[i] || global_range_w[i] != t.global_range_w[i] ||
        global_range_h[i] != t.global_range_h[i] || global_origin_x[i] != t.global_origin_x[i] ||
        global_origin_y[i] != t.global_origin_y[i] || draw_vectors[i] != t.draw_vectors[i] ||
        global_block_w[i] != t.global_block_w[i] || global_block_h[i] != t.global_block_h[i] ||
        !(std::fabs(block_x[i] - t.block_x[i]) < 0.001) || !(std::fabs(block_y[i] - t.block_y[i]) < 0.001))
      return 0;
  }
  return global_positions == t.global_positions && magnitude == t.magnitude && return_speed == t.return_speed &&
         horizontal_only == t.horizontal_only && vertical_only == t.vertical_only && track_frame == t.track_frame &&
         bottom_is_master == t.bottom_is_master && action_type == t.action_type &&
         tracking_type == t.tracking_type && tracking_object == t.tracking_object;
}

void MotionConfig::copy_from(const MotionConfig& that) { *this = that; }

// Settings hold their value from one keyframe to the next: the result is the previous keyframe's
// configuration, and the next keyframe and the positions have no influence.
void MotionConfig::interpolate(const MotionConfig& prev, const MotionConfig&, int64_t, int64_t, int64_t) {
  copy_from(prev);
}

// -- the client --------------------------------------------------------------------------

MotionMain2::MotionMain2(PluginServer* server) : PluginVClient(server) {}

// The engines and working frames are created on demand, so some may still be null, which delete
// accepts. The panel is left out because the host owns it.
MotionMain2::~MotionMain2() {
  delete engine;
  delete engine1;
  delete affine;
  delete reference_image;
  delete current_image;
  delete target_in;
  delete target_out;
}

// Finds the plugin in the session by its id and returns the track that holds it. The result is
// null when there is no server, session or track list, or when the id is not found.
Track* MotionMain2::get_plugin_track() {
  PluginServer* s = get_server();
  if (!s || !s->get_mwindow() || !s->get_mwindow()->edl || !s->get_mwindow()->edl->tracks) return nullptr;
  Plugin* plugin = s->get_mwindow()->edl->tracks->plugin_exists(s->plugin_id);
  return plugin ? plugin->track : nullptr;
}

PluginClientWindow* MotionMain2::new_window() { return new MotionWindow(this); }

// Only the presence of the variable counts, so setting it to 0 also selects the parameter window.
int MotionMain2::has_native_panel() { return getenv("NRV_POINTPAIR_LEGACY_WINDOW") ? 0 : 1; }

QWidget* MotionMain2::create_native_panel(QWidget*) {
  auto* made = new Motion2Panel(this);
  // Kept in a QPointer, which turns null by itself when the host destroys the widget. The other
  // methods therefore test it before use.
  panel = made;
  return made;
}

void MotionMain2::refresh_native_panel() {
  Motion2Panel* live = panel.data();
  // Loading the keyframe in the middle of a drag would overwrite the values that the user is
  // changing, so the refresh is dropped rather than postponed.
  if (!live || live->edit->drag.kind || live->slider_drag) return;
  load_configuration();
  live->refresh();
}

void MotionMain2::update_gui() {
  if (panel) {
    if (QtApplication::is_gui_thread()) {
      if (Motion2Panel* live = panel.data()) live->follow_playhead();
    } else if (QObject* app = QtApplication::get()) {
      // The queued call runs later on the GUI thread, and the panel may be destroyed before then.
      // The lambda holds a QPointer copy and tests it again when it runs, where a raw pointer
      // could dangle.
      QPointer<Motion2Panel> guard = panel;
      QMetaObject::invokeMethod(
          app,
          [guard] {
            if (Motion2Panel* live = guard.data()) live->follow_playhead();
          },
          Qt::QueuedConnection);
    }
    return;
  }
  // Reached only without a live panel. When the native panel is the chosen interface there is
  // nothing to update, and otherwise the parameter window must already exist.
  if (has_native_panel() || !thread || !thread->window) return;
  if (!load_configuration()) return;
  MotionWindow* window = static_cast<MotionWindow*>(thread->window);
  window->lock_window("MotionMain2::update_gui");
  for (int p = 0; p < 2; p++) {
    window->global[p]->update(config.global[p], 1);
    window->global_block_w[p]->update(config.global_block_w[p]);
    window->global_block_h[p]->update(config.global_block_h[p]);
    window->global_origin_x[p]->update(config.global_origin_x[p]);
    window->global_origin_y[p]->update(config.global_origin_y[p]);
    window->block_x[p]->update(trackwidgets::to_float(config.block_x[p]));
    window->block_y[p]->update(trackwidgets::to_float(config.block_y[p]));
    window->block_x_text[p]->update(trackwidgets::to_float(config.block_x[p]));
    window->block_y_text[p]->update(trackwidgets::to_float(config.block_y[p]));
    window->vectors[p]->update(config.draw_vectors[p], 1);
  }
  char text[32];
  snprintf(text, sizeof text, "%d", config.global_positions);
  window->global_search_positions->set_text(text);
  window->magnitude->update(config.magnitude);
  window->return_speed->update(config.return_speed);
  window->track_single->update(config.tracking_object == 0, 1);
  window->track_previous->update(config.tracking_object == 1, 1);
  window->previous_same_block->update(config.tracking_object == 2, 1);
  window->track_frame_number->update((int64)config.track_frame);
  TrackSingleFrame::set_frame_widgets(window, config.tracking_object == 0);
  window->action_type->set_text(Action::to_text(config.action_type));
  window->tracking_type->set_text(Calculation::to_text(config.tracking_type));
  window->track_direction->set_text(TrackingDirection::to_text(config.horizontal_only, config.vertical_only));
  window->master_layer->set_text(MasterLayer::to_text(config.bottom_is_master));
  window->update_mode();
  window->unlock_window();
}

// Uses config itself as the scratch area for both keyframes and returns nonzero when the outcome
// differs from what config held on entry. It relies on get_prev_keyframe giving a keyframe, as the
// pointer is used untested.
int MotionMain2::load_configuration() {
  const int64_t position = get_source_position();
  MotionConfig old;
  old.copy_from(config);
  KeyFrame* prev = get_prev_keyframe(position, 1);
  int64_t prev_position = edl_to_local(prev->get_position());
  // Properties missing from the keyframe keep the value config already has, because read_data
  // passes the current value as the default.
  read_data(prev);
  MotionConfig prev_config, next_config;
  prev_config.copy_from(config);
  if (KeyFrame* next = get_next_keyframe(position, 1)) {
    int64_t next_position = edl_to_local(next->get_position());
    // This overwrites config with the next keyframe. The previous one was saved in prev_config
    // just before, and interpolate puts it back below. Without a next keyframe, config simply
    // stays as read from the previous one.
    read_data(next);
    next_config.copy_from(config);
    // Two keyframes at the same position would give a span of zero, so the span becomes one frame
    // from the current position, for example 100 to 101.
    if (prev_position == next_position) {
      prev_position = position;
      next_position = add_position(position, 1);
    }
    config.interpolate(prev_config, next_config, prev_position, next_position, position);
  }
  return !config.equivalent(old);
}

// Writes one MOTION2 tag straight into the keyframe's buffer. The per-point properties carry the
// point index as a suffix, such as GLOBAL0 and GLOBAL1. Names and types must match those in
// read_data, or a setting is lost on reload.
void MotionMain2::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  XMLTag& t = output.tag;
  t.set_title("MOTION2");
  char name[64];
  for (int i = 0; i < 2; i++) {
    auto put = [&](const char* what, int value) {
      snprintf(name, sizeof name, "%s%d", what, i);
      t.set_property(name, value);
    };
    put("GLOBAL", config.global[i]);
    put("GLOBAL_BLOCK_W", config.global_block_w[i]);
    put("GLOBAL_BLOCK_H", config.global_block_h[i]);
    // The block positions are doubles and bypass the put helper, whose int parameter would cut off
    // their fraction.
    snprintf(name, sizeof name, "BLOCK_X%d", i);
    t.set_property(name, config.block_x[i]);
    snprintf(name, sizeof name, "BLOCK_Y%d", i);
    t.set_property(name, config.block_y[i]);
    put("GLOBAL_RANGE_W", config.global_range_w[i]);
    put("GLOBAL_RANGE_H", config.global_range_h[i]);
    put("GLOBAL_ORIGIN_X", config.global_origin_x[i]);
    put("GLOBAL_ORIGIN_Y", config.global_origin_y[i]);
    put("DRAW_VECTORS", config.draw_vectors[i]);
  }
  t.set_property("GLOBAL_POSITIONS", config.global_positions);
  t.set_property("MAGNITUDE", config.magnitude);
  t.set_property("RETURN_SPEED", config.return_speed);
  t.set_property("ACTION_TYPE", config.action_type);
  t.set_property("TRACKING_TYPE", config.tracking_type);
  t.set_property("TRACKING_OBJECT", config.tracking_object);
  t.set_property("TRACK_FRAME", (int64)config.track_frame);
  t.set_property("BOTTOM_IS_MASTER", config.bottom_is_master);
  t.set_property("HORIZONTAL_ONLY", config.horizontal_only);
  t.set_property("VERTICAL_ONLY", config.vertical_only);
  output.append_tag();
  t.set_title("/MOTION2");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

// Reads the tags until the buffer ends and takes values from MOTION2 tags only. A keyframe without
// that tag leaves the configuration as it was, apart from the limits applied at the end.
void MotionMain2::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  char name[64];
  while (!input.read_tag()) {
    XMLTag& t = input.tag;
    if (!t.title_is("MOTION2")) continue;
    for (int i = 0; i < 2; i++) {
      auto get = [&](const char* what, int& value) {
        snprintf(name, sizeof name, "%s%d", what, i);
        value = t.get_property(name, value);
      };
      get("GLOBAL", config.global[i]);
      get("GLOBAL_BLOCK_W", config.global_block_w[i]);
      get("GLOBAL_BLOCK_H", config.global_block_h[i]);
      snprintf(name, sizeof name, "BLOCK_X%d", i);
      config.block_x[i] = t.get_property(name, config.block_x[i]);
      snprintf(name, sizeof name, "BLOCK_Y%d", i);
      config.block_y[i] = t.get_property(name, config.block_y[i]);
      get("GLOBAL_RANGE_W", config.global_range_w[i]);
      get("GLOBAL_RANGE_H", config.global_range_h[i]);
      get("GLOBAL_ORIGIN_X", config.global_origin_x[i]);
      get("GLOBAL_ORIGIN_Y", config.global_origin_y[i]);
      get("DRAW_VECTORS", config.draw_vectors[i]);
    }
    config.global_positions = t.get_property("GLOBAL_POSITIONS", config.global_positions);
    config.magnitude = t.get_property("MAGNITUDE", config.magnitude);
    config.return_speed = t.get_property("RETURN_SPEED", config.return_speed);
    config.action_type = t.get_property("ACTION_TYPE", config.action_type);
    config.tracking_type = t.get_property("TRACKING_TYPE", config.tracking_type);
    config.tracking_object = t.get_property("TRACKING_OBJECT", config.tracking_object);
    config.track_frame = t.get_property("TRACK_FRAME", (int64)config.track_frame);
    config.bottom_is_master = t.get_property("BOTTOM_IS_MASTER", config.bottom_is_master);
    config.horizontal_only = t.get_property("HORIZONTAL_ONLY", config.horizontal_only);
    config.vertical_only = t.get_property("VERTICAL_ONLY", config.vertical_only);
  }
  config.boundaries();
}

// -- the frame road ------------------------------------------------------------------------

int MotionMain2::process_buffer(VFrame** frame, int64_t start_position, double frame_rate) {
  // The result is needed further down: a changed configuration invalidates the totals and the
  // reference even when the reference frame number is the same.
  const int changed = load_configuration();
  frame_w = frame[0]->get_w();
  frame_h = frame[0]->get_h();
  const int model = frame[0]->get_color_model();
  printf("MotionMain2::process_buffer 1 start_position=%jd\n", (intmax_t)start_position);
  const int n = std::max(1, get_total_buffers());
  // With a single buffer both indexes are 0, so the layer is its own reference. With three buffers
  // and the bottom as master, layer 2 is scanned and layer 0 is moved.
  if (config.bottom_is_master) reference_layer = n - 1, target_layer = 0;
  else reference_layer = 0, target_layer = n - 1;
  // A colour model outside the set, or an empty frame, gets the plain target layer, before any
  // code that scans or divides by the size.
  if (!cmodel_in<ModelSet::All>(model) || frame_w <= 0 || frame_h <= 0) {
    read_frame(frame[target_layer], target_layer, start_position, frame_rate, 0);
    fflush(stdout);
    return 0;
  }

  // P is the number of the reference frame. skip is set when there is nothing to compare against,
  // and the target layer is then shown unmoved.
  int64_t P;
  int skip = 0;
  if (config.tracking_object == TRACK_SINGLE) {
    P = get_direction() == 1 ? add_position(config.track_frame, 1) : config.track_frame;
    skip = start_position == P;
  } else if (get_direction() == 0) {
    // In direction 0 the reference is the frame before. With a keyframe at 100, frame 100 would
    // need frame 99, which lies before the keyframe, so it is skipped and the totals restart.
    // Frame 101 compares with frame 100 again.
    P = add_position(start_position, -1);
    const int64_t key = get_prev_keyframe(start_position, 1)->get_position();
    skip = P < get_source_start() || (key > 0 && key > P);
  } else {
    // In the other direction the neighbour is the following frame, and the limits are the end of
    // the source and the next keyframe.
    P = add_position(start_position, 1);
    KeyFrame* next = get_next_keyframe(start_position, 1);
    skip = P >= add_position(get_source_start(), get_total_len()) ||
           (next && next->get_position() > 0 && next->get_position() <= P);
  }

  // The first point switches the whole effect: with it off, the layer is not moved even if the
  // second point is on. The offsets are zeroed first so that a second point's vector is drawn at
  // rest.
  if (!config.global[0]) {
    for (int i = 0; i < 2; i++) total_dx[i] = total_dy[i] = current_dx[i] = current_dy[i] = 0;
    read_frame(frame[target_layer], target_layer, start_position, frame_rate, 0);
    draw_vectors(frame[target_layer], 0);
    draw_vectors(frame[target_layer], 1);
    printf("MotionMain2::process_buffer 100 skip_current=%d\n", 1);
    fflush(stdout);
    return 0;
  }
  // With this pair of settings neither the scan nor the move runs, though the vectors are still
  // drawn.
  if (config.action_type == NOTHING && config.tracking_type == 3) skip = 1;

  // Working frames of another size or model are made anew; the reference
  // is then read anew.
  int remade = 0;
  // Joined with |= rather than ||, so that all four frames are checked. Short-circuiting would
  // leave later frames at the old size once an earlier one had been remade.
  remade |= VFrame::keep_frame(reference_image, frame_w, frame_h, model);
  remade |= VFrame::keep_frame(current_image, frame_w, frame_h, model);
  remade |= VFrame::keep_frame(target_in, frame_w, frame_h, model);
  remade |= VFrame::keep_frame(target_out, frame_w, frame_h, model);
  if (remade) previous_frame_number = -1;

  bool read_reference = false;
  if (skip) {
    // Skipping clears the motion but leaves previous_frame_number alone, so a reference that still
    // matches need not be read again on a later frame.
    for (int i = 0; i < 2; i++) total_dx[i] = total_dy[i] = current_dx[i] = current_dy[i] = 0;
  } else if (P != previous_frame_number || changed) {
    previous_frame_number = P;
    for (int i = 0; i < 2; i++) total_dx[i] = total_dy[i] = 0;
    read_reference = true;
  }
  if (read_reference) read_frame(reference_image, reference_layer, previous_frame_number, frame_rate, 0);
  read_frame(current_image, reference_layer, start_position, frame_rate, 0);
  read_frame(target_in, target_layer, start_position, frame_rate, 0);

  if (skip) {
    read_frame(frame[target_layer], target_layer, start_position, frame_rate, 0);
  } else {
    if (config.global[0]) scan_motion(0);
    if (config.global[1]) scan_motion(1);
    // Must follow both scans, since in the previous-frame modes it overwrites the reference image
    // they compare against.
    apply_motion();
    frame[target_layer]->copy_from(target_out);
  }
  draw_vectors(frame[target_layer], 0);
  draw_vectors(frame[target_layer], 1);
  printf("MotionMain2::process_buffer 100 skip_current=%d\n", skip ? 1 : 0);
  fflush(stdout);
  return 0;
}

// Scans one point and updates its offsets. Percentages become pixels through 64-bit products: on a
// 1920-wide frame a range of 5 is 96 pixels and a block of 1 is 19.
void MotionMain2::scan_motion(int p) {
  const int s = get_project_smp();
  MotionQXScan*& e = p ? engine1 : engine;
  if (!e) {
    e = new MotionQXScan(s + 1, s + 1);
    // The second engine gets its own file prefixes, so the two points do not share scan files.
    if (p) e->set_file_prefix("mb", "rb");
  }
  const int W = current_image->get_w(), H = current_image->get_h();
  const int bx = truncate_to_int(W * hold_percent(config.block_x[p]) / 100.0);
  const int by = truncate_to_int(H * hold_percent(config.block_y[p]) / 100.0);
  e->scan_frame(current_image, reference_image, (int)((int64_t)W * config.global_range_w[p] / 100),
                (int)((int64_t)H * config.global_range_h[p] / 100), (int)((int64_t)W * config.global_block_w[p] / 100),
                (int)((int64_t)H * config.global_block_h[p] / 100), bx, by, config.tracking_object,
                config.tracking_type, config.action_type, config.horizontal_only, config.vertical_only,
                hold_int(get_source_position()), total_dx[p], total_dy[p],
                (int)((int64_t)W * config.global_origin_x[p] / 100), (int)((int64_t)H * config.global_origin_y[p] / 100),
                1, 0, 0.0, 0.0);
  current_dx[p] = e->result_dx;
  current_dy[p] = e->result_dy;
  // A fixed reference frame makes each result the complete offset, so it replaces the total
  // instead of being added.
  if (config.tracking_object == TRACK_SINGLE) {
    total_dx[p] = e->result_dx;
    total_dy[p] = e->result_dy;
  } else {
    // Otherwise the old total shrinks by return_speed percent before the new step is added. A
    // total of 200 with a return speed of 10 and a step of 8 gives 200 * 90 / 100 + 8 = 188.
    const int64_t keep = 100 - (int64_t)config.return_speed;
    total_dx[p] = hold_int((int64_t)total_dx[p] * keep / 100 + e->result_dx);
    total_dy[p] = hold_int((int64_t)total_dy[p] * keep / 100 + e->result_dy);
  }
  // Limits the total to magnitude percent of the distance from the block centre to each frame
  // edge; 100 or more means no limit. Dividing by 25 instead of 100 yields quarter pixels: with W
  // = 1920, bx = 960 and m = 50 the limits are -1920 and 1920, which is 480 pixels either way.
  if (config.magnitude <= 99) {
    const int64_t m = config.magnitude;
    const int64_t lx = -(int64_t)bx * m / 25, hx = ((int64_t)W - bx) * m / 25;
    const int64_t ly = -(int64_t)by * m / 25, hy = ((int64_t)H - by) * m / 25;
    if (total_dx[p] < lx) total_dx[p] = hold_int(lx);
    else if (total_dx[p] > hx) total_dx[p] = hold_int(hx);
    if (total_dy[p] < ly) total_dy[p] = hold_int(ly);
    else if (total_dy[p] > hy) total_dy[p] = hold_int(hy);
  }
}

void MotionMain2::get_current_vector(float* origin_x, float* origin_y, float* start_x, float* start_y, float* end_x,
                                     float* end_y, int p) {
  // A disabled point yields zeros in all outputs. Callers pass null for the values they do not
  // need.
  float v[6] = {0, 0, 0, 0, 0, 0};
  if (config.global[p]) {
    VFrame* out = get_output(0);
    const int W = out ? out->get_w() : frame_w, H = out ? out->get_h() : frame_h;
    const float ox = (float)hold_percent(config.block_x[p]) * W / 100, oy = (float)hold_percent(config.block_y[p]) * H / 100;
    v[0] = ox, v[1] = oy;
    switch (config.tracking_object) {
      case TRACK_SINGLE:
        v[2] = ox, v[3] = oy, v[4] = ox + total_dx[p] * 0.25f, v[5] = oy + total_dy[p] * 0.25f;
        break;
      case PREVIOUS_SAME_BLOCK:
        v[2] = ox, v[3] = oy, v[4] = ox + current_dx[p] * 0.25f, v[5] = oy + current_dy[p] * 0.25f;
        break;
      default:
        // In TRACK_PREVIOUS the vector shows only the latest step, placed where the block has got
        // to. With ox = 960, a total of 40 and a current step of 8, it runs from 968 to 970. The
        // subtraction is done in float because totals held at the int limits could overflow.
        v[2] = ox + ((float)total_dx[p] - current_dx[p]) * 0.25f;
        v[3] = oy + ((float)total_dy[p] - current_dy[p]) * 0.25f;
        v[4] = ox + total_dx[p] * 0.25f, v[5] = oy + total_dy[p] * 0.25f;
        break;
    }
  }
  float* outs[6] = {origin_x, origin_y, start_x, start_y, end_x, end_y};
  for (int i = 0; i < 6; i++)
    if (outs[i]) *outs[i] = v[i];
}

double MotionMain2::line_turn(float o0x, float o0y, float o1x, float o1y, float e0x, float e0y, float e1x,
                              float e1y) {
  // Each direction is taken from point 1 towards point 0. Both lines must use the same order, or
  // the turn would be off by half a circle.
  const double a0 = std::atan2((double)o0y - o1y, (double)o0x - o1x);
  const double a1 = std::atan2((double)e0y - e1y, (double)e0x - e1x);
  double t = a1 - a0;
  // Wrapping takes the short way round: from 170 to -170 degrees the difference is -340, which
  // becomes a turn of 20. A NaN input gives no turn.
  if (!std::isfinite(t)) return 0;
  while (t > M_PI) t -= 2 * M_PI;
  while (t <= -M_PI) t += 2 * M_PI;
  return t;
}

// Turns the scanned offsets into four corner positions and renders target_in through them into
// target_out. It expects both images to be loaded and the scans for this frame to be done.
void MotionMain2::apply_motion() {
  // The current frame becomes the reference for the next call, and its number lets process_buffer
  // recognise it. This happens before the action is chosen, so tracking continues even when the
  // action is NOTHING.
  if (config.tracking_object != TRACK_SINGLE) {
    reference_image->copy_from(current_image);
    previous_frame_number = get_source_position();
  }
  float o0x, o0y, e0x, e0y, o1x, o1y, e1x, e1y;
  get_current_vector(&o0x, &o0y, nullptr, nullptr, &e0x, &e0y, 0);
  get_current_vector(&o1x, &o1y, nullptr, nullptr, &e1x, &e1y, 1);
  // A disabled second point has all-zero coordinates, which would produce a meaningless angle, so
  // the turn is then set to 0.
  double theta = config.global[1] ? line_turn(o0x, o0y, o1x, o1y, e0x, e0y, e1x, e1y) : 0;
  printf("MotionMain2::apply_motion %d total_dx=%.02f total_dy=%.02f angle=%f zoom=%f\n", 644, total_dx[0] * 0.25,
         total_dy[0] * 0.25, theta * 360 * 0.5 / M_PI, 1.0);
  double dx = 0, dy = 0;
  switch (config.action_type) {
    case TRACK:
      dx = total_dx[0] * 0.25, dy = total_dy[0] * 0.25;
      break;
    case STABILIZE:
      dx = -total_dx[0] * 0.25, dy = -total_dy[0] * 0.25, theta = -theta;
      break;
    case TRACK_PIXEL:
      // The integer division drops the fraction towards zero, so the layer moves by whole pixels:
      // 7 quarter pixels become 1 and -7 become -1. The angle is not rounded.
      dx = total_dx[0] / 4, dy = total_dy[0] / 4;
      break;
    case STABILIZE_PIXEL:
      dx = -(total_dx[0] / 4), dy = -(total_dy[0] / 4), theta = -theta;
      break;
    case NOTHING:
      target_out->copy_from(target_in);
      last_angle = 0;
      return;
    // An unknown action leaves the shift at zero but still applies the measured angle.
    default:
      break;
  }
  last_angle = theta * 180 / M_PI;
  const int s = get_project_smp();
  if (!affine) affine = new AffineEngine(s + 1, s + 1);
  VFrame* out = get_output(0);
  const double W = out ? out->get_w() : frame_w, H = out ? out->get_h() : frame_h;
  // Every corner turned by θ about the pivot (point 0's end) and moved.
  const double px = e0x, py = e0y, c = std::cos(theta), sn = std::sin(theta);
  // The engine is given the corners as percentages of the frame. Without a turn, dx = 19.2 on a
  // width of 1920 puts the left corners at 1 and the right ones at 101. The pivot itself lands at
  // pivot plus (dx, dy), so STABILIZE with TRACK_SINGLE brings point 0 back to its origin.
  const double corner[4][2] = {{0, 0}, {W, 0}, {W, H}, {0, H}};
  float xy[8];
  for (int i = 0; i < 4; i++) {
    const double u = corner[i][0] - px, v = corner[i][1] - py;
    xy[2 * i] = (float)((px + dx + u * c - v * sn) * 100 / W);
    xy[2 * i + 1] = (float)((py + dy + u * sn + v * c) * 100 / H);
  }
  // The moved picture may not cover the whole frame, and the uncovered area would otherwise still
  // show the previous result.
  target_out->clear_frame();
  affine->process(target_out, target_in, nullptr, AffineEngine::PERSPECTIVE, xy[0], xy[1], xy[2], xy[3], xy[4], xy[5],
                  xy[6], xy[7], 1);
}

// -- the vectors --------------------------------------------------------------------------

Motion2VVFrame::Motion2VVFrame(VFrame* frame, int pen_width)
    : VFrame(frame->get_data(), -1, 0, 0, 0, frame->get_w(), frame->get_h(), frame->get_color_model(),
             frame->get_bytes_per_line()),
      pen_width(pen_width) {}

// Derives the dash length from the same width that draw_line gives its pen. Widths 1 and 2 give 4;
// beyond that it is twice the first power of two, from 4 up, that reaches the width. A 1920-pixel
// side has width 3 and gives 8, while 4096 has width 6 and gives 16.
int MotionMain2::dash_length(int w, int h) {
  const int p = std::max(w, h) / 800 + 1;
  if (p <= 2) return 4;
  int power = 4;
  while (power < p) power *= 2;
  return power * 2;
}

void MotionMain2::draw_line(VFrame* frame, int x1, int y1, int x2, int y2) {
  const int w = frame->get_w(), h = frame->get_h();
  // The pen is a second VFrame built on the frame's own data pointer, so what it draws appears in
  // the frame without a copy back.
  Motion2VVFrame pen(frame, std::max(w, h) / 800 + 1);
  pen.set_pixel_color(0xffffff, 255);
  pen.set_stiple(dash_length(w, h));
  pen.draw_line((float)x1, (float)y1, (float)x2, (float)y2);
}

void MotionMain2::draw_arrow(VFrame* frame, int x1, int y1, int x2, int y2) {
  draw_line(frame, x1, y1, x2, y2);
  // Without a length there is no direction, and the division below would be 0/0.
  if (x1 == x2 && y1 == y2) return;
  // Divided in floating point: a vertical arrow has the angle ±π/2.
  const float a = std::atan(((float)y2 - (float)y1) / ((float)x2 - (float)x1));
  // About 145 degrees, so each head stroke points backwards at 35 degrees from the shaft. For an
  // arrow to the right the strokes end at (x2 - 8, y2 + 5) and (x2 - 8, y2 - 5).
  const float h = 2.530727495723784f;
  const int c1 = (int)(10 * std::cos(a + h)), s1 = (int)(10 * std::sin(a + h));
  const int c2 = (int)(10 * std::cos(a - h)), s2 = (int)(10 * std::sin(a - h));
  // atan cannot tell left from right, so the head offsets are mirrored for arrows that run to the
  // left.
  const int sign = x2 < x1 ? -1 : 1;
  draw_line(frame, x2, y2, hold_int((int64_t)x2 + sign * c1), hold_int((int64_t)y2 + sign * s1));
  draw_line(frame, x2, y2, hold_int((int64_t)x2 + sign * c2), hold_int((int64_t)y2 + sign * s2));
}

void MotionMain2::draw_vectors(VFrame* frame, int p) {
  if (!config.draw_vectors[p] || !config.global[p] || !cmodel_in<ModelSet::All>(frame->get_color_model())) return;
  const int W = frame->get_w(), H = frame->get_h();
  float sx, sy, ex, ey;
  get_current_vector(nullptr, nullptr, &sx, &sy, &ex, &ey, p);
  // The boxes are centred on the vector's end for TRACK and NOTHING, and on its start for the
  // other actions.
  const bool at_end = config.action_type == TRACK || config.action_type == NOTHING;
  const int cx = truncate_to_int(at_end ? ex : sx), cy = truncate_to_int(at_end ? ey : sy);
  // Dividing by 200 gives half sizes: a block of 10 percent on a width of 1920 reaches 96 pixels
  // to each side of the centre.
  const int64_t hw = (int64_t)W * config.global_block_w[p] / 200, hh = (int64_t)H * config.global_block_h[p] / 200;
  const int64_t ox = (int64_t)W * config.global_origin_x[p] / 100, oy = (int64_t)H * config.global_origin_y[p] / 100;
  const int64_t rw = (int64_t)W * config.global_range_w[p] / 200, rh = (int64_t)H * config.global_range_h[p] / 200;
  int bx1 = hold_int(cx - hw), by1 = hold_int(cy - hh), bx2 = hold_int(cx + hw), by2 = hold_int(cy + hh);
  // The search box is the block box moved by the origin offset and widened on each side by half
  // the range. The sums are 64-bit and are held to int only at the end.
  int ax1 = hold_int(cx - hw + ox - rw), ay1 = hold_int(cy - hh + oy - rh);
  int ax2 = hold_int(cx + hw + ox + rw), ay2 = hold_int(cy + hh + oy + rh);
  // The coordinates are passed by address, so the boxes below show what this call leaves in them.
  // It has to come before the drawing.
  MotionQXScan::clamp_scan(W, H, &bx1, &by1, &bx2, &by2, &ax1, &ay1, &ax2, &ay2, 1);
  draw_arrow(frame, truncate_to_int(sx), truncate_to_int(sy), truncate_to_int(ex), truncate_to_int(ey));
  auto box = [&](int x1, int y1, int x2, int y2) {
    draw_line(frame, x1, y1, x2, y1);
    draw_line(frame, x2, y1, x2, y2);
    draw_line(frame, x2, y2, x1, y2);
    draw_line(frame, x1, y2, x1, y1);
  };
  box(bx1, by1, bx2, by2);
  box(ax1, ay1, ax2, ay2);
}
