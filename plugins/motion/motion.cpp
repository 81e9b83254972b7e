// Motion: the client, its configuration and keyframes, the frame road, the
// tracking file and the vectors.
#include "motion.h"

#include "affine.h"
#include "colormodels.h"
#include "filexml.h"
#include "keyframestep.h"
#include "mainerror.h"
#include "motionedit.h"
#include "motionpanel.h"
#include "motionscan.h"
#include "motionwindow.h"
#include "mwindow.h"
#include "overlayframe.h"
#include "pluginserver.h"
#include "qtapplication.h"
#include "saturate.h"
#include "vframe.h"

#include <QMetaObject>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Measures how a reference layer moves between two frames and shifts and turns a target layer to
// follow or cancel that motion. The host enters at process_buffer, which loads the configuration
// from the keyframes, chooses layers and reference frame, reads the working frames and then runs
// the translation pass, the rotation pass and, with twopass, a refinement of each in the same
// order. The passes hand their results on through current_dx, current_dy, total_dx and total_dy,
// in quarter pixels, and through current_angle and total_angle, in degrees. The tracking file can
// supply these measurements or record them. A native panel or an older window shows the same
// configuration, and update_gui keeps it in step.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new MotionMain(server); }

namespace {

// Rounds with the current rounding mode, by default halves to even: 2.5 gives 2 and 3.5 gives 4.
// NaN gives 0, and the range is tested before the cast because converting a double that does not
// fit into int is undefined.
int nearest_int(double v) {
  if (v != v) return 0;
  v = std::nearbyint(v);
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return (int)v;
}

// Brings a sum formed in 64 bits back into int by saturating. Callers widen one operand first, so
// the sum itself does not overflow.
int hold_int(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v; }

// A percentage of the frame as the arithmetic takes it: no number is 0, far
// values are held where nothing overflows.
double hold_percent(double v) { return std::clamp(number_or_zero(v), -1e6, 1e6); }

// Positions one frame on, or the sum of two, without passing the int64 range.
int64_t add_position(int64_t a, int64_t b) {
  int64_t r;
  // A sum can overflow just when both operands have the same sign, so the sign of b alone tells
  // which end was passed: INT64_MAX plus 1 stays INT64_MAX.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// An accumulated angle held finite.
float hold_angle(float v) { return keyframe_setting(v, -1e6f, 1e6f, 0.0f); }

// A rectangle of a w x h frame turned by `degrees` about the pixel (px, py)
// into a frame of its size, every pixel of which takes its source at least
// a pixel inside the frame, so that the turn draws them all: a rectangle
// about the pivot whose corners, turned back, stay that far inside.  Empty
// when the pivot is not inside.
void drawn_by_turn(int w, int h, int px, int py, double degrees, int* x1, int* y1, int* x2, int* y2) {
  *x1 = *y1 = *x2 = *y2 = 0;
  // The room around the pivot, less one pixel: in a frame 100 wide with px 50 both sides give 49.
  // A pivot at 1 leaves 0, and the rectangle stays empty.
  const double lx = std::min<double>(px - 1, w - 1 - px), ly = std::min<double>(py - 1, h - 1 - py);
  if (!(lx > 0 && ly > 0) || !std::isfinite(degrees)) return;
  // The rectangle is symmetric about the pivot, so the quadrant of the angle does not matter and
  // absolute values are enough.
  const double a = degrees * M_PI / 180, c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
  // Half sides k lx, k ly: the corners turned back reach c k lx + s k ly
  // across and s k lx + c k ly down.
  const double k = std::min(lx / (c * lx + s * ly), ly / (s * lx + c * ly)) * (1 - 1e-9);
  // With lx and ly 49 and a turn of 45 degrees, k is about 0.707 and both half sides about 34.65.
  // The factor just under 1 keeps rounding from pushing a corner over the limit. About the pivot
  // 50 this gives x1 = 15 and x2 = 85, the end not included.
  const double hx = k * lx, hy = k * ly;
  // Pixels whose centres lie within the half sides.
  *x1 = (int)std::ceil(px - hx - 0.5), *x2 = (int)std::floor(px + hx - 0.5) + 1;
  *y1 = (int)std::ceil(py - hy - 0.5), *y2 = (int)std::floor(py + hy - 0.5) + 1;
}

}  // namespace

// -- configuration --------------------------------------------------------------------

MotionConfig::MotionConfig() {
  // These values matter beyond the first display: read_data keeps the present value for a property
  // that a keyframe lacks, so a fresh client falls back on them.
  block_count = 1;
  global_range_w = 25;
  global_range_h = 25;
  rotation_range = 8;
  rotation_center = 0;
  magnitude = 100;
  rotate_magnitude = 30;
  return_speed = 5;
  rotate_return_speed = 5;
  draw_vectors = 1;
  global_block_w = 33;
  global_block_h = 33;
  global_positions = 256;
  rotate_positions = 8;
  block_x = 50;
  block_y = 50;
  noise_level = 0;
  noise_rotation = 0;
  horizontal_only = 0;
  vertical_only = 0;
  global = 1;
  rotate = 1;
  addtrackedframeoffset = 0;
  strcpy(tracking_file, "/tmp/motion");
  action_type = STABILIZE_SUBPIXEL;
  tracking_type = SAVE;
  tracking_object = TRACK_PREVIOUS;
  twopass = 0;
  track_frame = 0;
  bottom_is_master = 1;
}

// Holds just the fields named here, and runs at the end of every read_data. The block centre is
// not among them; the arithmetic passes it through hold_percent where it is used.
void MotionConfig::boundaries() {
  auto hold = [](int& v, int lo, int hi) {
    if (v > hi) v = hi;
    if (v < lo) v = lo;
  };
  hold(block_count, 1, 200);
  hold(global_range_w, 1, 100);
  hold(global_range_h, 1, 100);
  hold(rotation_range, 1, 25);
  hold(rotation_center, -25, 25);
  hold(global_block_w, 1, 100);
  hold(global_block_h, 1, 100);
}

int MotionConfig::equivalent(const MotionConfig& that) const {
  return global_range_w == that.global_range_w && global_range_h == that.global_range_h &&
         rotation_range == that.rotation_range && rotation_center == that.rotation_center &&
         action_type == that.action_type && global == that.global && rotate == that.rotate &&
         twopass == that.twopass && addtrackedframeoffset == that.addtrackedframeoffset &&
         draw_vectors == that.draw_vectors && block_count == that.block_count &&
         global_block_w == that.global_block_w && global_block_h == that.global_block_h &&
         std::fabs(block_x - that.block_x) < 0.001 && std::fabs(block_y - that.block_y) < 0.001 &&
         noise_level == that.noise_level && noise_rotation == that.noise_rotation &&
         global_positions == that.global_positions && rotate_positions == that.rotate_positions &&
         magnitude == that.magnitude && return_speed == that.return_speed &&
         rotate_return_speed == that.rotate_return_speed && rotate_magnitude == that.rotate_magnitude &&
         tracking_object == that.tracking_object && track_frame == that.track_frame &&
         bottom_is_master == that.bottom_is_master && horizontal_only == that.horizontal_only &&
         vertical_only == that.vertical_only;
}

// Copies everything except the tracking file name. load_configuration passes settings through
// local configurations that still carry the default name; if the name were copied too, interpolate
// would replace the one just read from the keyframe.
void MotionConfig::copy_from(const MotionConfig& that) {
  char file[sizeof tracking_file];
  memcpy(file, tracking_file, sizeof file);
  *this = that;
  memcpy(tracking_file, file, sizeof file);
}

// Settings step rather than blend: the earlier keyframe holds until the next one, so the later
// configuration and the positions are not used.
void MotionConfig::interpolate(const MotionConfig& prev, const MotionConfig&, int64_t, int64_t, int64_t) {
  copy_from(prev);
}

// -- the client ---------------------------------------------------------------------------

MotionMain::MotionMain(PluginServer* server) : PluginVClient(server) {
  // Forgetting the frame whose offset was looked up makes process_buffer look it up again once the
  // tracking file has been closed.
  cache.on_close = [this] { tracked_frame = -1; };
}

MotionMain::~MotionMain() {
  // Engines and working frames are made on first need and may be null here, which delete accepts.
  delete engine;
  delete overlayer;
  delete temp_frame;
  delete rotater;
  delete rotate_engine;
  delete prev_global_ref;
  delete current_global_ref;
  delete global_target_src;
  delete global_target_dst;
  reset_cache_file();
  // The handler captures this. It is dropped after the last deliberate close, so that nothing the
  // cache does while members are destroyed can call back into the client.
  cache.on_close = nullptr;
  delete prev_rotate_ref;
  delete current_rotate_ref;
  delete rotate_target_src;
  delete rotate_target_dst;
}

// Follows the chain from server to edit list to plugin and gives null as soon as one link is
// missing, so callers have to test the result.
Track* MotionMain::get_plugin_track() {
  PluginServer* s = get_server();
  if (!s || !s->get_mwindow() || !s->get_mwindow()->edl || !s->get_mwindow()->edl->tracks) return nullptr;
  Plugin* plugin = s->get_mwindow()->edl->tracks->plugin_exists(s->plugin_id);
  return plugin ? plugin->track : nullptr;
}

PluginClientWindow* MotionMain::new_window() { return new MotionWindow(this); }

// The mere presence of the variable chooses the older window; its value is not looked at, so even
// "0" selects it.
int MotionMain::has_native_panel() { return getenv("NRV_MOTION_LEGACY_WINDOW") ? 0 : 1; }

QWidget* MotionMain::create_native_panel(QWidget*) {
  auto* made = new MotionPanel(this);
  // A watching pointer that turns null when Qt destroys the widget, which is why the other methods
  // fetch and test it on each use.
  panel = made;
  return made;
}

// Leaves the panel alone during a drag, since a reload from the keyframe would replace the values
// under the user's hand.
void MotionMain::refresh_native_panel() {
  MotionPanel* live = panel.data();
  if (!live || live->edit->drag.kind) return;
  load_configuration();
  live->refresh();
}

// Takes one of two roads. A panel is told to follow the playhead, on the GUI thread at once and
// from other threads by a queued call. Without one, the older window is rewritten under its lock,
// provided that it is open and the configuration has changed.
void MotionMain::update_gui() {
  if (panel) {
    if (QtApplication::is_gui_thread()) {
      if (MotionPanel* live = panel.data()) live->follow_playhead();
    } else if (QObject* app = QtApplication::get()) {
      // The queued call runs later, and the panel may be closed in between. The lambda carries its
      // own guard and tests it on the GUI thread instead of holding a bare pointer.
      QPointer<MotionPanel> guard = panel;
      QMetaObject::invokeMethod(
          app,
          [guard] {
            if (MotionPanel* live = guard.data()) live->follow_playhead();
          },
          Qt::QueuedConnection);
    }
    return;
  }
  if (has_native_panel() || !thread || !thread->window) return;
  // Loading also brings config up to date; the result just decides whether the widgets need
  // rewriting. It comes before the lock, so an unchanged configuration costs the window nothing.
  if (!load_configuration()) return;
  MotionWindow* window = static_cast<MotionWindow*>(thread->window);
  window->lock_window("MotionMain::update_gui");
  char text[32];
  // The number is set as text instead of picking a menu item, so a value the menu does not list is
  // still shown.
  snprintf(text, sizeof text, "%d", config.global_positions);
  window->global_search_positions->set_text(text);
  snprintf(text, sizeof text, "%d", config.rotate_positions);
  window->rotation_search_positions->set_text(text);
  window->global_block_w->update(config.global_block_w);
  window->global_block_h->update(config.global_block_h);
  window->block_x->update(trackwidgets::to_float(config.block_x));
  window->block_y->update(trackwidgets::to_float(config.block_y));
  window->block_x_text->update(trackwidgets::to_float(config.block_x));
  window->block_y_text->update(trackwidgets::to_float(config.block_y));
  window->noise_level->update(trackwidgets::to_float(config.noise_level));
  window->noise_level_text->update(trackwidgets::to_float(config.noise_level));
  window->noise_rotation->update(trackwidgets::to_float(config.noise_rotation));
  window->noise_rotation_text->update(trackwidgets::to_float(config.noise_rotation));
  window->magnitude->update(config.magnitude);
  window->rotate_magnitude->update(config.rotate_magnitude);
  window->return_speed->update(config.return_speed);
  window->rotate_return_speed->update(config.rotate_return_speed);
  window->rotation_range->update(config.rotation_range);
  window->rotation_center->update(config.rotation_center);
  window->track_single->update(config.tracking_object == TRACK_SINGLE, 1);
  window->track_previous->update(config.tracking_object == TRACK_PREVIOUS, 1);
  window->previous_same_block->update(config.tracking_object == PREVIOUS_SAME_BLOCK, 1);
  window->track_frame_number->update((int64)config.track_frame);
  TrackSingleFrame::set_frame_widgets(window, config.tracking_object == TRACK_SINGLE);
  window->action_type->set_text(ActionType::to_text(config.action_type));
  window->tracking_type->set_text(TrackingType::to_text(config.tracking_type));
  window->track_direction->set_text(TrackDirection::to_text(config.horizontal_only, config.vertical_only));
  window->master_layer->set_text(MasterLayer::to_text(config.bottom_is_master));
  window->update_mode();
  window->unlock_window();
}

// Reads the keyframes around the source position into config and returns 1 when the outcome
// differs from what was there before, as equivalent judges it. Without a following keyframe the
// earlier one's values stand as they were read.
int MotionMain::load_configuration() {
  const int64_t position = get_source_position();
  KeyFrame* prev = get_prev_keyframe(position, 1);
  int64_t prev_position = edl_to_local(prev->get_position());
  MotionConfig old;
  // Has to be taken first: read_data writes into config itself, which serves as scratch space for
  // both keyframes below.
  old.copy_from(config);
  read_data(prev);
  MotionConfig prev_config, next_config;
  prev_config.copy_from(config);
  if (KeyFrame* next = get_next_keyframe(position, 1)) {
    int64_t next_position = edl_to_local(next->get_position());
    // Read on top of the earlier keyframe's values, so a property missing in this one carries over
    // from there.
    read_data(next);
    next_config.copy_from(config);
    // Both searches can end at the same keyframe. The span is then taken as one frame from the
    // present position, for instance 40 to 41, instead of a length of zero.
    if (prev_position == next_position) {
      prev_position = position;
      next_position = add_position(position, 1);
    }
    config.interpolate(prev_config, next_config, prev_position, next_position, position);
  }
  return !config.equivalent(old);
}

// Writes straight into the keyframe's own buffer. The one tag object is reused: properties collect
// on it until append_tag writes them out, and only then may the title change to the closing tag.
// The property names have to match those in read_data.
void MotionMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  XMLTag& t = output.tag;
  t.set_title("MOTION");
  t.set_property("BLOCK_COUNT", config.block_count);
  t.set_property("GLOBAL_POSITIONS", config.global_positions);
  t.set_property("ROTATE_POSITIONS", config.rotate_positions);
  t.set_property("GLOBAL_BLOCK_W", config.global_block_w);
  t.set_property("GLOBAL_BLOCK_H", config.global_block_h);
  t.set_property("BLOCK_X", config.block_x);
  t.set_property("BLOCK_Y", config.block_y);
  t.set_property("GLOBAL_RANGE_W", config.global_range_w);
  t.set_property("GLOBAL_RANGE_H", config.global_range_h);
  t.set_property("ROTATION_RANGE", config.rotation_range);
  t.set_property("ROTATION_CENTER", config.rotation_center);
  t.set_property("MAGNITUDE", config.magnitude);
  t.set_property("RETURN_SPEED", config.return_speed);
  t.set_property("ROTATE_MAGNITUDE", config.rotate_magnitude);
  t.set_property("ROTATE_RETURN_SPEED", config.rotate_return_speed);
  t.set_property("NOISE_LEVEL", config.noise_level);
  t.set_property("NOISE_ROTATION", config.noise_rotation);
  t.set_property("ACTION_TYPE", config.action_type);
  t.set_property("GLOBAL", config.global);
  t.set_property("ROTATE", config.rotate);
  t.set_property("TWOPASS", config.twopass);
  t.set_property("ADDTRACKEDFRAMEOFFSET", config.addtrackedframeoffset);
  t.set_property("TRACKING_FILE", config.tracking_file);
  t.set_property("TRACKING_TYPE", config.tracking_type);
  t.set_property("DRAW_VECTORS", config.draw_vectors);
  t.set_property("TRACKING_OBJECT", config.tracking_object);
  t.set_property("TRACK_FRAME", (int64)config.track_frame);
  t.set_property("BOTTOM_IS_MASTER", config.bottom_is_master);
  t.set_property("HORIZONTAL_ONLY", config.horizontal_only);
  t.set_property("VERTICAL_ONLY", config.vertical_only);
  output.append_tag();
  t.set_title("/MOTION");
  output.append_tag();
  output.terminate_string();
}

// Reads over the present configuration: the old value is handed in as the default, so a property
// that is absent leaves its field alone. Tags with other titles are passed over, and the limits
// are applied once after the last tag.
void MotionMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    XMLTag& t = input.tag;
    if (!t.title_is("MOTION")) continue;
    config.block_count = t.get_property("BLOCK_COUNT", config.block_count);
    config.global_positions = t.get_property("GLOBAL_POSITIONS", config.global_positions);
    config.rotate_positions = t.get_property("ROTATE_POSITIONS", config.rotate_positions);
    config.global_block_w = t.get_property("GLOBAL_BLOCK_W", config.global_block_w);
    config.global_block_h = t.get_property("GLOBAL_BLOCK_H", config.global_block_h);
    config.block_x = t.get_property("BLOCK_X", config.block_x);
    config.block_y = t.get_property("BLOCK_Y", config.block_y);
    config.global_range_w = t.get_property("GLOBAL_RANGE_W", config.global_range_w);
    config.global_range_h = t.get_property("GLOBAL_RANGE_H", config.global_range_h);
    config.rotation_range = t.get_property("ROTATION_RANGE", config.rotation_range);
    config.rotation_center = t.get_property("ROTATION_CENTER", config.rotation_center);
    config.magnitude = t.get_property("MAGNITUDE", config.magnitude);
    config.return_speed = t.get_property("RETURN_SPEED", config.return_speed);
    config.rotate_magnitude = t.get_property("ROTATE_MAGNITUDE", config.rotate_magnitude);
    config.rotate_return_speed = t.get_property("ROTATE_RETURN_SPEED", config.rotate_return_speed);
    config.noise_level = t.get_property("NOISE_LEVEL", config.noise_level);
    config.noise_rotation = t.get_property("NOISE_ROTATION", config.noise_rotation);
    config.action_type = t.get_property("ACTION_TYPE", config.action_type);
    config.global = t.get_property("GLOBAL", config.global);
    config.rotate = t.get_property("ROTATE", config.rotate);
    config.twopass = t.get_property("TWOPASS", config.twopass);
    config.addtrackedframeoffset = t.get_property("ADDTRACKEDFRAMEOFFSET", config.addtrackedframeoffset);
    // Filled in place, unlike the others; a missing property is meant to leave the name as it
    // stands.
    t.get_property("TRACKING_FILE", config.tracking_file);
    config.tracking_type = t.get_property("TRACKING_TYPE", config.tracking_type);
    config.draw_vectors = t.get_property("DRAW_VECTORS", config.draw_vectors);
    config.tracking_object = t.get_property("TRACKING_OBJECT", config.tracking_object);
    config.track_frame = t.get_property("TRACK_FRAME", (int64)config.track_frame);
    config.bottom_is_master = t.get_property("BOTTOM_IS_MASTER", config.bottom_is_master);
    config.horizontal_only = t.get_property("HORIZONTAL_ONLY", config.horizontal_only);
    config.vertical_only = t.get_property("VERTICAL_ONLY", config.vertical_only);
  }
  config.boundaries();
}

// Puts a fixed heading line before the formatted message. What does not fit into the buffer is cut
// off, and the message part is left out altogether if the heading has already filled it.
void MotionMain::eprint1(const char* format, ...) {
  char text[1024];
  int n = snprintf(text, sizeof text, "%s:\n", "virtual int MotionMain::process_buffer(VFrame**, int64_t, double)");
  if (n < 0) n = 0;
  if (n < (int)sizeof text) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(text + n, sizeof text - n, format, ap);
    va_end(ap);
  }
  MainError::show_error(text);
}

// -- the tracking file --------------------------------------------------------------------

void MotionMain::reset_cache_file() { cache.reset_cache_file(config.tracking_file); }

// Derives the name from the last part of the source path: "/media/clip 01.mov" gives
// "/tmp/motion-clip_01_mov". Without a source path the plain stem is used.
void MotionMain::generate_tracking_file() {
  // The reset works on the name in config, so it has to run once before the name is replaced and
  // once more after it.
  reset_cache_file();
  char name[sizeof config.tracking_file];
  strcpy(name, "/tmp/motion");
  const char* source = get_source_path();
  size_t at = strlen(name);
  // Goes on just when the dash, at least one character and the closing zero fit.
  if (source && at + 2 < sizeof name - 1) {
    const char* slash = strrchr(source, '/');
    const char* last = slash ? slash + 1 : source;
    name[at++] = '-';
    for (; *last && at < sizeof name - 1; last++) {
      const char c = *last;
      // Spelled out as ranges so that the locale has no say. Each byte outside them becomes one
      // underscore, so a UTF-8 letter of two bytes gives two.
      const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      name[at++] = plain ? c : '_';
    }
    name[at] = 0;
  }
  strcpy(config.tracking_file, name);
  reset_cache_file();
  // With a new name, saving and loading are switched off until one of them is chosen again.
  if (config.tracking_type == SAVE || config.tracking_type == LOAD) config.tracking_type = NO_CALCULATE;
}

// The file is set aside under the suffix ".old" first and the cache reset after it; the caller
// gets the outcome of the first step.
int MotionMain::clear_tracking_file() {
  const int result = cache.set_aside(config.tracking_file, ".old");
  reset_cache_file();
  return result;
}

// -- the frame road ------------------------------------------------------------------------

int MotionMain::keep(VFrame*& frame) { return VFrame::keep_frame(frame, frame_w, frame_h, color_model); }

// A frame that already fits is handed back with its old picture in it, so each user has to clear
// it or draw over the whole of it.
void MotionMain::allocate_temp(int w, int h, int model) {
  if (temp_frame && temp_frame->get_w() == w && temp_frame->get_h() == h &&
      temp_frame->get_color_model() == model)
    return;
  delete temp_frame;
  temp_frame = new VFrame(w, h, model, 0);
}

// Produces one frame of the target layer; the other layers in frames are not written. The state
// kept from the last call, the totals and the previous reference, is just valid when this call
// continues it, and much of the first half decides whether it does.
int MotionMain::process_buffer(VFrame** frames, int64_t start_position, double frame_rate) {
  this->frame_rate = frame_rate;
  const int changed = load_configuration();
  color_model = frames[0]->get_color_model();
  frame_w = frames[0]->get_w();
  frame_h = frames[0]->get_h();
  const int buffers = std::max(1, get_total_buffers());
  // With the bottom layer as master the last buffer is the reference and the first one the target;
  // otherwise the other way round. With a single buffer both are layer 0, and the layer is
  // stabilised by its own motion.
  if (config.bottom_is_master) {
    reference_layer = buffers - 1;
    target_layer = 0;
  } else {
    reference_layer = 0;
    target_layer = buffers - 1;
  }
  // Pictures the engines cannot compose pass unchanged.
  if (!cmodel_in<ModelSet::All>(color_model) || frame_w <= 0 || frame_h <= 0) {
    read_frame(frames[target_layer], target_layer, start_position, frame_rate, 0);
    return 0;
  }

  int64_t ref;
  int skip = 0;
  if (config.tracking_object == TRACK_SINGLE) {
    // For track_frame 10 the reference is position 10, or 11 when get_direction() is 1. The frame
    // that is its own reference has no motion to measure and passes through.
    ref = get_direction() == 1 ? add_position(config.track_frame, 1) : config.track_frame;
    skip = start_position == ref;
  } else if (get_direction() == 0) {
    // The frame before is no reference if it lies before the source start or if a keyframe begins
    // after it: at position 100 with a keyframe at 100, 100 > 99 skips and tracking starts anew
    // there. The floor of 0 keeps a keyframe at 0 from counting as later than a negative
    // reference.
    ref = add_position(start_position, -1);
    if (ref < get_source_start()) skip = 1;
    else if (get_prev_keyframe(start_position, 1)->get_position() > std::max<int64_t>(ref, 0)) skip = 1;
  } else {
    // The mirrored case: the reference is the frame after. It is unusable past the end of the
    // source, or when another keyframe starts at or before it, as with a keyframe at 101 seen from
    // position 100.
    ref = add_position(start_position, 1);
    if (ref >= add_position(get_source_start(), get_total_len())) {
      skip = 1;
    } else {
      KeyFrame* next = get_next_keyframe(start_position, 1);
      if (next && next->get_position() > 0 && next->get_position() <= ref) skip = 1;
    }
  }
  if (!config.global && !config.rotate) skip = 1;

  // Tracking-file upkeep: a rewrite counts as the file being open.
  const bool file_mode = config.tracking_type == SAVE || config.tracking_type == LOAD;
  const bool file_open = cache.reading() || cache.writing();
  // Three reasons to start over: a file is wanted and none is open, one is open and no longer
  // wanted, or the file being written has already gone past this position, as after a jump from
  // 200 back to 50.
  if ((file_mode && !file_open) || (!file_mode && file_open) ||
      (cache.writing() && cache.cache_dst_key > start_position))
    reset_cache_file();

  // Working frames made for another size or model read their reference anew.
  const auto stale = [&](VFrame* f) {
    return f && (f->get_w() != frame_w || f->get_h() != frame_h || f->get_color_model() != color_model);
  };
  // Makes the comparison with ref below ask for a reload, so the new working frames do not go into
  // the search without a reference picture.
  if (stale(prev_global_ref) || stale(prev_rotate_ref)) previous_frame_number = -1;

  bool reload = false;
  // A skipped frame starts a new run: the accumulated motion returns to zero and the target is
  // shown unmoved.
  if (skip) {
    total_dx = total_dy = 0;
    total_angle = 0;
    current_dx = current_dy = 0;
    current_angle = 0;
  } else {
    // In steady forward playback keep_reference has left frame 20 as the previous one when frame
    // 21 asks for 20, so nothing is read. A jump to 50 asks for 49 and reloads. A changed setting
    // reloads too, since the old totals were measured under other rules.
    reload = ref != previous_frame_number || changed;
    if (reload) {
      total_dx = total_dy = 0;
      total_angle = 0;
      previous_frame_number = ref;
    }
  }

  // Makes just the frames the active passes need. The rotation needs its own set even with the
  // translation on, as it searches in a shifted copy of the reference.
  if (config.global) {
    keep(prev_global_ref);
    keep(current_global_ref);
    keep(global_target_src);
    keep(global_target_dst);
    if (config.rotate) {
      keep(prev_rotate_ref);
      keep(current_rotate_ref);
      keep(rotate_target_src);
      keep(rotate_target_dst);
    }
  } else if (config.rotate) {
    keep(prev_rotate_ref);
    keep(current_rotate_ref);
    keep(rotate_target_src);
    keep(rotate_target_dst);
  }
  // A skipped frame passes the target through: the working frames are read
  // only when the frame is measured.  The rotation pass draws its present
  // reference from the moved global one (process_rotation), so that is not
  // copied here.
  if (!skip) {
    if (config.global) {
      // Without a reload the previous reference is already in place, left there by the swap in
      // keep_reference, which saves one read per frame.
      if (reload) read_frame(prev_global_ref, reference_layer, previous_frame_number, frame_rate, 0);
      read_frame(current_global_ref, reference_layer, start_position, frame_rate, 0);
      read_frame(global_target_src, target_layer, start_position, frame_rate, 0);
    } else if (config.rotate) {
      if (reload) read_frame(prev_rotate_ref, reference_layer, previous_frame_number, frame_rate, 0);
      read_frame(current_rotate_ref, reference_layer, start_position, frame_rate, 0);
      read_frame(rotate_target_src, target_layer, start_position, frame_rate, 0);
    }
  }

  if (config.tracking_type == LOAD && config.addtrackedframeoffset) {
    if (config.track_frame != tracked_frame) {
      // Noted before the lookup, so a missing line is not searched for and reported again at the
      // next frame with the same setting.
      tracked_frame = config.track_frame;
      int64_t frame;
      int dx, dy;
      float angle;
      if (get_cache_line(tracked_frame) == 0 && cache.line_values(&frame, &dx, &dy, &angle) == 0) {
        dx_offset = hold_int((int64_t)dx_offset + dx);
        dy_offset = hold_int((int64_t)dy_offset + dy);
        angle_offset = hold_angle(angle_offset + angle);
      } else {
        eprint1("no offset data frame %jd\n", (intmax_t)tracked_frame);
      }
    }
  } else {
    // Clears the offsets whenever the option or the loading is off, so that switching it on later
    // begins at zero and looks the line up again.
    dx_offset = dy_offset = 0;
    angle_offset = 0;
    tracked_frame = -1;
  }

  if (skip) {
    read_frame(frames[target_layer], target_layer, start_position, frame_rate, 0);
  } else {
    VFrame* out = frames[target_layer];
    // The passes may draw straight into the host's frame only if its size and colour model match
    // the working frames. Otherwise output is null, they draw into their own frames, and the
    // result is copied at the end.
    output = out && out->get_w() == frame_w && out->get_h() == frame_h && out->get_color_model() == color_model
                 ? out
                 : nullptr;
    load_ok = 0;
    if (file_mode) {
      int64_t frame;
      int dx, dy;
      float angle;
      // Looked up when saving as well as when loading. A line found sets load_ok, which goes to
      // the translation scan along with the values and rules out the second pass.
      if (get_cache_line(get_source_position()) == 0 && cache.line_values(&frame, &dx, &dy, &angle) == 0) {
        load_ok = 1;
        load_dx = dx;
        load_dy = dy;
        load_angle = angle;
      }
    }
    // The order matters: the rotation search needs the translation already found, the second
    // translation search needs the rough angle, and the second rotation search needs the refined
    // translation.
    if (config.global) process_global();
    if (config.rotate) process_rotation();
    if (config.twopass && !load_ok) {
      if (config.global) refine_global();
      if (config.rotate) refine_rotation();
    }
    if (config.tracking_type == SAVE) {
      char line[64];
      // One line per frame, position, two shifts in quarter pixels and the angle, as in "120 6 -3
      // 0.500000". It is written after the refinements, which replace the values the first passes
      // had saved.
      const int n = snprintf(line, sizeof line, "%jd %d %d %f\n", (intmax_t)get_source_position(), save_dx,
                             save_dy, save_angle);
      // A line that does not fit is not written.
      if (n > 0 && n < (int)sizeof line) put_cache_line(line);
    }
    // The last pass drew into the output itself unless its frame differs
    // from the working frames.
    VFrame* result = config.rotate ? rotation_out() : translation_out();
    if (result != frames[target_layer]) frames[target_layer]->copy_from(result);
  }
  // Drawn last, so the marks lie on top and are neither moved nor turned. Skipped frames get them
  // too, with zero motion.
  if (config.draw_vectors) draw_vectors(frames[target_layer]);
  return 0;
}

// Limits the total to a percentage of the way from the block centre to the frame edges. Dividing
// by 25 does the percentage and the change to quarter pixels in one step: with W 1920, the block
// at 50 percent and magnitude 10 the bound is 960 * 10 / 25 = 384, or 96 pixels, each way. From
// 100 up there is no limit.
void MotionMain::limit_translation() {
  if (config.magnitude >= 100) return;
  const int W = prev_global_ref->get_w(), H = prev_global_ref->get_h();
  const int64_t bx = nearest_int(W * hold_percent(config.block_x) / 100);
  const int64_t by = nearest_int(H * hold_percent(config.block_y) / 100);
  const int64_t m = config.magnitude;
  const int64_t x_lo = -bx * m / 25, x_hi = ((int64_t)W - bx) * m / 25;
  const int64_t y_lo = -by * m / 25, y_hi = ((int64_t)H - by) * m / 25;
  if (total_dx < x_lo) total_dx = hold_int(x_lo);
  else if (total_dx > x_hi) total_dx = hold_int(x_hi);
  if (total_dy < y_lo) total_dy = hold_int(y_lo);
  else if (total_dy > y_hi) total_dy = hold_int(y_hi);
}

// Finds the shift of the present reference against the previous one and adds it to the running
// total. It also moves the target itself, unless a second pass or the rotation will do so later.
void MotionMain::process_global() {
  if (!engine) engine = new MotionScan(this, get_project_smp() + 1, get_project_smp() + 1);
  const int position = hold_int(get_source_position());
  engine->scan_frame(current_global_ref, prev_global_ref, config.global_range_w, config.global_range_h,
                     config.global_block_w, config.global_block_h, config.block_x, config.block_y,
                     config.tracking_object, config.tracking_type, config.action_type, config.horizontal_only,
                     config.vertical_only, position, config.global_positions, total_dx, total_dy, 0, 0,
                     config.twopass, load_ok, load_dx, load_dy);
  // The offset from the tracking file is added after the search and applies to measured and loaded
  // values alike.
  engine->dx_result = hold_int((int64_t)engine->dx_result + dx_offset);
  engine->dy_result = hold_int((int64_t)engine->dy_result + dy_offset);
  current_dx = engine->dx_result;
  current_dy = engine->dy_result;
  // Stores the motion of this step, before the accumulation and the limit below, so the file does
  // not depend on return_speed or magnitude.
  if (config.tracking_type == SAVE) save_dx = current_dx, save_dy = current_dy;

  // Measured against one fixed frame, the result is already the whole motion and nothing
  // accumulates.
  if (config.tracking_object == TRACK_SINGLE) {
    total_dx = current_dx;
    total_dy = current_dy;
  } else {
    // Each frame the old total first shrinks by return_speed percent, which lets the picture
    // settle back: a total of 200 with speed 5 and a step of 8 gives 200 * 95 / 100 + 8 = 198.
    const int64_t keep = 100 - (int64_t)config.return_speed;
    total_dx = hold_int((int64_t)total_dx * keep / 100 + current_dx);
    total_dy = hold_int((int64_t)total_dy * keep / 100 + current_dy);
  }
  limit_translation();
  // refine_global still needs both references as they are and will do the drawing, so nothing is
  // swapped or moved here.
  if (config.twopass && !load_ok) return;
  // With the rotation on, the swap has to wait as well, because process_rotation compares against
  // prev_global_ref.
  if (config.tracking_object != TRACK_SINGLE && !config.rotate) keep_reference(prev_global_ref, current_global_ref);
  // With the rotation on, the moved target is drawn once the turn is known
  // (apply_rotation): nothing of the rotation pass looks at it before.
  if (!config.rotate) apply_translation(translation_out());
}

void MotionMain::keep_reference(VFrame*& previous, VFrame*& current) {
  // The present reference is read anew for every measured frame and not
  // looked at again in this one: it becomes the previous one as it is.
  std::swap(previous, current);
  // Together with the swap this is what spares the next frame a read: it has to name the frame the
  // picture in previous came from.
  previous_frame_number = get_source_position();
}

// Draws src moved by (dx, dy) pixels and leaves all the rest of dst cleared, whatever was in it
// before. A whole shift of 10 to the right uncovers columns 0 to 9, and just those are cleared. If
// the overlay reports a failure, the whole frame is cleared.
void MotionMain::overlay_cleared(VFrame* dst, VFrame* src, float dx, float dy, int interpolation) {
  if (!overlayer) overlayer = new OverlayFrame(get_project_smp() + 1);
  const int w = src->get_w(), h = src->get_h();
  // The source replaces every pixel it is drawn on: only the rest of the
  // cleared destination needs clearing.
  if (overlayer->overlay(dst, src, 0, 0, w, h, dx, dy, dx + w, dy + h, 1.0f, TRANSFER_REPLACE, interpolation)) {
    dst->clear_frame();
    return;
  }
  const OverlayAxis &x = overlayer->x_axis, &y = overlayer->y_axis;
  if (x.last > x.first && y.last > y.first) dst->clear_outside(x.first, y.first, x.last, y.last);
  else dst->clear_frame();
}

// With the rotation on, the moved target is an intermediate picture and stays in a working frame.
// process_buffer asks this same method where the result is, so the pass and the final copy cannot
// disagree.
VFrame* MotionMain::translation_out() {
  if (config.rotate || !output) return global_target_dst;
  return output;
}

// With the translation on, the turn starts from the moved target, so apply_translation has to have
// filled that frame first.
VFrame* MotionMain::rotation_in() { return config.global ? global_target_dst : rotate_target_src; }

VFrame* MotionMain::rotation_out() { return output ? output : rotate_target_dst; }

VFrame* MotionMain::rotation_reference() { return config.global ? prev_global_ref : prev_rotate_ref; }

// Turns the total into pixels: 6 is 1.5 pixels in the subpixel modes and 2 in the pixel modes,
// which round. Stabilising uses the opposite sign, so the picture moves against the measured
// motion. An action not listed draws the target unmoved.
void MotionMain::apply_translation(VFrame* dst) {
  float dx = 0, dy = 0;
  int interpolation = INTERPOLATE_NEAREST;
  switch (config.action_type) {
    case TRACK_SUBPIXEL:
      dx = (float)total_dx / 4, dy = (float)total_dy / 4;
      interpolation = INTERPOLATE_CUBIC_LINEAR;
      break;
    case STABILIZE_SUBPIXEL:
      dx = -(float)total_dx / 4, dy = -(float)total_dy / 4;
      interpolation = INTERPOLATE_CUBIC_LINEAR;
      break;
    case TRACK_PIXEL:
      dx = std::nearbyint((float)total_dx / 4), dy = std::nearbyint((float)total_dy / 4);
      break;
    case STABILIZE_PIXEL:
      dx = -std::nearbyint((float)total_dx / 4), dy = -std::nearbyint((float)total_dy / 4);
      break;
    case NOTHING:
      dst->copy_from(global_target_src);
      return;
    default:
      break;
  }
  overlay_cleared(dst, global_target_src, dx, dy, interpolation);
}

// The second translation pass. It undoes the rough motion in the present reference and searches
// again, so what the scan finds is just the remainder, which is then added to the first result.
void MotionMain::refine_global() {
  allocate_temp(frame_w, frame_h, current_global_ref->get_color_model());
  if (config.rotate) {
    temp_frame->clear_frame();
    if (!rotater) rotater = new AffineEngine(get_project_smp() + 1, get_project_smp() + 1);
    double px = current_rotate_ref->get_w() * hold_percent(config.block_x) / 100;
    double py = current_rotate_ref->get_h() * hold_percent(config.block_y) / 100;
    // Moves the pivot to where the block was in the previous frame: a total of 50 less a step of
    // 10 leaves 40 quarter pixels, so 10 pixels. The division is between integers and drops the
    // fraction.
    if (config.tracking_object == TRACK_PREVIOUS) {
      px += ((int64_t)total_dx - current_dx) / 4;
      py += ((int64_t)total_dy - current_dy) / 4;
    }
    // Equal pivots for input and output make this a pure turn. The shift is already out of
    // current_rotate_ref, where process_rotation drew the moved reference.
    rotater->set_in_pivot(nearest_int(px), nearest_int(py));
    rotater->set_out_pivot(nearest_int(px), nearest_int(py));
    rotater->rotate(temp_frame, current_rotate_ref,
                    -(config.tracking_object == TRACK_SINGLE ? total_angle : current_angle));
  } else {
    // Against a fixed frame the whole total separates the two pictures; against the previous frame
    // it is just the latest step.
    const bool single = config.tracking_object == TRACK_SINGLE;
    const float dx = (float)(single ? total_dx : current_dx) / 4, dy = (float)(single ? total_dy : current_dy) / 4;
    overlay_cleared(temp_frame, current_global_ref, -dx, -dy, INTERPOLATE_CUBIC_LINEAR);
  }
  engine->scan_frame(temp_frame, prev_global_ref, config.global_range_w, config.global_range_h,
                     config.global_block_w, config.global_block_h, config.block_x, config.block_y,
                     config.tracking_object, config.tracking_type, config.action_type, config.horizontal_only,
                     config.vertical_only, hold_int(get_source_position()), config.global_positions, total_dx,
                     total_dy, 0, 0, 2, load_ok, load_dx, load_dy);
  // The remainder goes into step and total alike: a rough 12 with 1 found becomes 13. The return
  // speed is not applied again, since this is still the same frame.
  current_dx = hold_int((int64_t)current_dx + engine->dx_result);
  current_dy = hold_int((int64_t)current_dy + engine->dy_result);
  total_dx = hold_int((int64_t)total_dx + engine->dx_result);
  total_dy = hold_int((int64_t)total_dy + engine->dy_result);
  if (config.tracking_type == SAVE) save_dx = current_dx, save_dy = current_dy;
  // Applied a second time because the added remainder can carry the total past the limit.
  limit_translation();
  if (config.tracking_object != TRACK_SINGLE && !config.rotate) keep_reference(prev_global_ref, current_global_ref);
  // With the rotation on, the moved target is drawn once the turn is known
  // (apply_rotation): nothing of the rotation pass looks at it before.
  if (!config.rotate) apply_translation(translation_out());
}

// Finds the turn between the two references. The shift comes first: with the translation on, the
// present reference is drawn back by the motion found, so the search sees the turn alone.
void MotionMain::process_rotation() {
  double px, py;
  // With the translation on, the rotation compares with the translation's
  // own reference and turns the moved target (rotation_reference,
  // rotation_in): no copies of either.
  VFrame* reference = rotation_reference();
  if (config.global) {
    const bool single = config.tracking_object == TRACK_SINGLE;
    const float dx = (float)(single ? total_dx : current_dx) / 4, dy = (float)(single ? total_dy : current_dy) / 4;
    // Moved by the opposite of the measured shift, and cleared around it, since current_rotate_ref
    // still holds an earlier frame's picture.
    overlay_cleared(current_rotate_ref, current_global_ref, -dx, -dy, INTERPOLATE_CUBIC_LINEAR);
    px = reference->get_w() * hold_percent(config.block_x) / 100;
    py = reference->get_h() * hold_percent(config.block_y) / 100;
    if (config.tracking_object == TRACK_PREVIOUS) {
      px += ((int64_t)total_dx - current_dx) / 4;
      py += ((int64_t)total_dy - current_dy) / 4;
    }
  } else {
    px = reference->get_w() * hold_percent(config.block_x) / 100;
    py = reference->get_h() * hold_percent(config.block_y) / 100;
  }
  if (!rotate_engine) rotate_engine = new RotateScan(this, get_project_smp() + 1, get_project_smp() + 1);
  const float angle =
      rotate_engine->scan_frame(current_rotate_ref, reference, nearest_int(px), nearest_int(py), config.twopass);
  // The present translation reference is kept once the search is done with
  // the previous one.
  if (config.global && config.tracking_object != TRACK_SINGLE && (!config.twopass || load_ok))
    keep_reference(prev_global_ref, current_global_ref);
  current_angle = hold_angle(angle + angle_offset);
  // As with the translation, the step is saved before the accumulation, the return and the limit.
  if (config.tracking_type == SAVE) save_angle = current_angle;
  if (config.tracking_object != TRACK_SINGLE) {
    // The same settling as for the shift: a total of 10 degrees with speed 5 and a step of 1 gives
    // 95 * 10 / 100 + 1 = 10.5. A rotate_magnitude of 90 or more means no limit.
    total_angle = hold_angle((float)(100 - (int64_t)config.rotate_return_speed) * total_angle / 100 + current_angle);
    if (config.rotate_magnitude < 90)
      total_angle = std::clamp(total_angle, -(float)config.rotate_magnitude, (float)config.rotate_magnitude);
    // Leaves before the references are swapped and the target is drawn, as refine_rotation needs
    // the first and does the second.
    if (config.twopass && !load_ok) return;
    if (!config.global) keep_reference(prev_rotate_ref, current_rotate_ref);
  } else {
    total_angle = current_angle;
    if (config.twopass && !load_ok) return;
  }
  apply_rotation();
}

// Draws the final target from the settled totals. When tracking, the pivot moves along with the
// block, because the target has been shifted with it. When stabilising it stays at the configured
// centre, and the angle changes sign.
void MotionMain::apply_rotation() {
  VFrame* src = rotation_in();
  VFrame* dst = rotation_out();
  const bool integer = !KT_CModels::is_float(src->get_color_model());
  double cx = src->get_w() * hold_percent(config.block_x) / 100;
  double cy = src->get_h() * hold_percent(config.block_y) / 100;
  float angle = 0;
  switch (config.action_type) {
    case TRACK_SUBPIXEL:
    case TRACK_PIXEL:
      if (config.global) cx += (float)total_dx / 4, cy += (float)total_dy / 4;
      angle = total_angle;
      break;
    case STABILIZE_SUBPIXEL:
    case STABILIZE_PIXEL:
      angle = -total_angle;
      break;
    default:  // NOTHING: the target as it is; others: no turn
      break;
  }
  // No turn about one pivot maps every pixel onto itself: each is drawn, so
  // there is nothing to clear, and in the integer models each comes out as
  // it was (a float sample also takes its neighbours' weight-0 terms, so
  // infinities and signed zeros go through the turn).  The moved target,
  // the rotation's input, then goes straight into the output.
  const bool still = angle == 0;
  // Decided before the translation is drawn, since it chooses where that goes: straight into the
  // result, or into the working frame that the turn reads from.
  const bool copy = config.action_type == NOTHING || (still && integer);
  if (config.global) {
    apply_translation(copy ? dst : src);
    if (copy) return;
  }
  if (copy) {
    dst->copy_from(src);
    return;
  }
  if (!rotater) rotater = new AffineEngine(get_project_smp() + 1, get_project_smp() + 1);
  const int px = nearest_int(cx), py = nearest_int(cy);
  if (!still) {
    // The turn leaves the pixels without a source as they were: those are
    // cleared, not the rectangle that it surely draws.
    int x1, y1, x2, y2;
    drawn_by_turn(src->get_w(), src->get_h(), px, py, angle, &x1, &y1, &x2, &y2);
    // The rectangle is a lower bound on what the turn draws. Everything outside is cleared
    // beforehand, and the turn then draws over whatever part of that it also reaches.
    dst->clear_outside(x1, y1, x2, y2);
  }
  rotater->set_in_pivot(px, py);
  rotater->set_out_pivot(px, py);
  rotater->rotate(dst, src, angle);
}

// The second rotation pass. The rough angle is taken out of the present reference, and the search
// for what is left is added to the result. It relies on process_rotation having run for this
// frame, which made rotate_engine and left the references unswapped.
void MotionMain::refine_rotation() {
  allocate_temp(frame_w, frame_h, current_rotate_ref->get_color_model());
  temp_frame->clear_frame();
  double px, py;
  if (config.global) {
    const bool single = config.tracking_object == TRACK_SINGLE;
    const float dx = (float)(single ? total_dx : current_dx) / 4, dy = (float)(single ? total_dy : current_dy) / 4;
    // Drawn again from the present reference because refine_global has changed the shift since
    // process_rotation drew it. Without the translation the frame is still as it was read.
    overlay_cleared(current_rotate_ref, current_global_ref, -dx, -dy, INTERPOLATE_CUBIC_LINEAR);
    px = current_rotate_ref->get_w() * hold_percent(config.block_x) / 100;
    py = current_rotate_ref->get_h() * hold_percent(config.block_y) / 100;
    if (config.tracking_object == TRACK_PREVIOUS) {
      px += ((int64_t)total_dx - current_dx) / 4;
      py += ((int64_t)total_dy - current_dy) / 4;
    }
  } else {
    px = current_rotate_ref->get_w() * hold_percent(config.block_x) / 100;
    py = current_rotate_ref->get_h() * hold_percent(config.block_y) / 100;
  }
  const int pivot_x = nearest_int(px), pivot_y = nearest_int(py);
  if (!rotater) rotater = new AffineEngine(get_project_smp() + 1, get_project_smp() + 1);
  rotater->set_in_pivot(pivot_x, pivot_y);
  rotater->set_out_pivot(pivot_x, pivot_y);
  rotater->rotate(temp_frame, current_rotate_ref,
                  -(config.tracking_object == TRACK_SINGLE ? total_angle : current_angle));
  const float refinement = rotate_engine->scan_frame(temp_frame, rotation_reference(), pivot_x, pivot_y, 2);
  total_angle = hold_angle(total_angle + refinement);
  current_angle = hold_angle(current_angle + refinement);
  if (config.tracking_type == SAVE) save_angle = current_angle;
  if (config.rotate_magnitude < 90)
    total_angle = std::clamp(total_angle, -(float)config.rotate_magnitude, (float)config.rotate_magnitude);
  // The first point at which no search needs the previous reference any more, so the swap for the
  // next frame happens here, in whichever pair was compared.
  if (config.tracking_object != TRACK_SINGLE) {
    if (config.global) keep_reference(prev_global_ref, current_global_ref);
    else keep_reference(prev_rotate_ref, current_rotate_ref);
  }
  // The target as the second translation pass moved it (rotation_in).
  apply_rotation();
}

// -- the vectors --------------------------------------------------------------------------

MotionVVFrame::MotionVVFrame(VFrame* frame, int pen_width)
    : VFrame(frame->get_data(), -1, 0, 0, 0, frame->get_w(), frame->get_h(), frame->get_color_model(),
             frame->get_bytes_per_line()),
      pen_width(pen_width) {}

// Grows with the picture: a longer side of 1920 gives a pen of 3, the dash doubles from 2 to 4 and
// the result is 8. For 3840 the pen is 5 and the result 16.
int MotionMain::dash_length(const VFrame* frame) {
  const int n = std::max(frame->get_w(), frame->get_h()) / 800 + 1;
  int dash = 2;
  while (dash < n) dash *= 2;
  return dash * 2;
}

void MotionMain::draw_line(VFrame* frame, int x1, int y1, int x2, int y2) {
  const int n = std::max(frame->get_w(), frame->get_h()) / 800 + 1;
  // A second frame object over the same pixel memory, so that lines land in the host's picture. It
  // lives for one line and must not outlive frame.
  MotionVVFrame pen(frame, n);
  pen.set_pixel_color(0xffffff, 255);
  pen.set_stiple(dash_length(frame));
  pen.draw_line((float)x1, (float)y1, (float)x2, (float)y2);
}

// The shaft, then two strokes of about 10 pixels from the tip, each turned by h, some 145 degrees,
// from the arrow's direction so that they point back. A zero length has no direction, and just a
// dot is drawn.
void MotionMain::draw_arrow(VFrame* frame, int x1, int y1, int x2, int y2) {
  draw_line(frame, x1, y1, x2, y2);
  if (x1 == x2 && y1 == y2) return;
  // One operand is widened before the subtraction, so that ends far apart do not overflow int.
  const double a = std::atan2((double)y2 - y1, (double)x2 - x1), h = 2.530727498615562;
  draw_line(frame, x2, y2, hold_int(x2 + (int64_t)std::trunc(10 * std::cos(a + h))),
            hold_int(y2 + (int64_t)std::trunc(10 * std::sin(a + h))));
  draw_line(frame, x2, y2, hold_int(x2 + (int64_t)std::trunc(10 * std::cos(a - h))),
            hold_int(y2 + (int64_t)std::trunc(10 * std::sin(a - h))));
}

// Shows what the passes found, in white dashed lines: the arrow of the motion, the block, the
// search area and, with the rotation on, the turned block. It reads just the configuration and the
// current results, so it has to run after them.
void MotionMain::draw_vectors(VFrame* frame) {
  if (!cmodel_in<ModelSet::All>(frame->get_color_model())) return;
  const int W = frame->get_w(), H = frame->get_h();
  const double bx = W * hold_percent(config.block_x) / 100, by = H * hold_percent(config.block_y) / 100;
  // Draws the block turned by the total angle, each corner at half the diagonal from the centre.
  // For a block of 80 by 60 and no turn r is 50, and the first corner lies at 40 left and 30 up.
  // An empty block returns early, which also avoids the division by zero below.
  auto outline = [&](int cx, int cy) {
    const int bw = (int)((int64_t)W * config.global_block_w / 100), bh = (int)((int64_t)H * config.global_block_h / 100);
    if (bw <= 0 || bh <= 0) return;
    const float a1 = std::atan((float)bh / (float)bw), a2 = std::atan((float)bw / (float)bh);
    const float t = (float)(hold_angle(total_angle) * 2 * M_PI / 360);
    const double r = std::sqrt((double)bw * bw + (double)bh * bh) / 2;
    const int p1x = nearest_int(cx - r * std::cos(a1 + t)), p1y = nearest_int(cy - r * std::sin(a1 + t));
    const int p2x = nearest_int(cx + r * std::sin(a2 + t)), p2y = nearest_int(cy - r * std::cos(a2 + t));
    const int p3x = nearest_int(cx + r * std::cos(a1 + t)), p3y = nearest_int(cy + r * std::sin(a1 + t));
    const int p4x = nearest_int(cx - r * std::sin(a2 + t)), p4y = nearest_int(cy + r * std::cos(a2 + t));
    draw_line(frame, p1x, p1y, p2x, p2y);
    draw_line(frame, p2x, p2y, p3x, p3y);
    draw_line(frame, p3x, p3y, p4x, p4y);
    draw_line(frame, p4x, p4y, p1x, p1y);
  };
  if (config.global) {
    double fx, fy, tx, ty;
    // Chooses the ends of the arrow. In the default case it starts where the block stood a frame
    // ago: a total of 40 with a step of 8 runs from 8 to 10 pixels off the centre.
    // PREVIOUS_SAME_BLOCK shows the single step from the fixed centre.
    switch (config.tracking_object) {
      case TRACK_SINGLE:
        fx = bx, fy = by, tx = bx + (double)total_dx / 4, ty = by + (double)total_dy / 4;
        break;
      case PREVIOUS_SAME_BLOCK:
        fx = bx, fy = by, tx = bx + (double)current_dx / 4, ty = by + (double)current_dy / 4;
        break;
      default:
        fx = bx + ((double)total_dx - current_dx) / 4, fy = by + ((double)total_dy - current_dy) / 4;
        tx = bx + (double)total_dx / 4, ty = by + (double)total_dy / 4;
        break;
    }
    const int from_x = nearest_int(fx), from_y = nearest_int(fy), to_x = nearest_int(tx), to_y = nearest_int(ty);
    // Says which end of the arrow the two boxes are centred on. With the rotation on they stay at
    // the start, and the turned outline marks the end.
    const bool on_to =
        (config.tracking_object == TRACK_SINGLE || config.tracking_object == TRACK_PREVIOUS) && !config.rotate;
    const int cx = on_to ? to_x : from_x, cy = on_to ? to_y : from_y;
    // 200 because a percentage of the frame is halved at once: 33 percent of 1920 gives 1920 * 33
    // / 200 = 316 to each side. The search area then extends the block by half its own range on
    // each side.
    const int64_t half_w = (int64_t)W * config.global_block_w / 200, half_h = (int64_t)H * config.global_block_h / 200;
    const int64_t range_w = (int64_t)W * config.global_range_w / 200, range_h = (int64_t)H * config.global_range_h / 200;
    int block_x1 = hold_int(cx - half_w), block_x2 = hold_int(cx + half_w);
    int block_y1 = hold_int(cy - half_h), block_y2 = hold_int(cy + half_h);
    int scan_x1 = hold_int((int64_t)block_x1 - range_w), scan_x2 = hold_int((int64_t)block_x2 + range_w);
    int scan_y1 = hold_int((int64_t)block_y1 - range_h), scan_y2 = hold_int((int64_t)block_y2 + range_h);
    // Takes all eight edges by address, so the boxes drawn below use the values as it leaves them.
    MotionScan::clamp_scan(W, H, &block_x1, &block_y1, &block_x2, &block_y2, &scan_x1, &scan_y1, &scan_x2, &scan_y2,
                           1);
    draw_arrow(frame, from_x, from_y, to_x, to_y);
    auto box = [&](int x1, int y1, int x2, int y2) {
      draw_line(frame, x1, y1, x2, y1);
      draw_line(frame, x2, y1, x2, y2);
      draw_line(frame, x2, y2, x1, y2);
      draw_line(frame, x1, y2, x1, y1);
    };
    box(block_x1, block_y1, block_x2, block_y2);
    box(scan_x1, scan_y1, scan_x2, scan_y2);
    if (config.rotate) outline(to_x, to_y);
  } else if (config.rotate) {
    const int cx = nearest_int(bx), cy = nearest_int(by);
    outline(cx, cy);
    // Without a translation there is no arrow, so a small cross marks the pivot. The ends are held
    // in int because the centre can lie far outside the frame.
    draw_line(frame, cx, hold_int((int64_t)cy - 5), cx, hold_int((int64_t)cy + 6));
    draw_line(frame, hold_int((int64_t)cx - 5), cy, hold_int((int64_t)cx + 6), cy);
  }
}
