// MotionQX: the client, its configuration and keyframes, the frame road and
// the vectors.
#include "motion-qx.h"

#include "affine.h"
#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "motionscan-qx.h"
#include "motionwindow-qx.h"
#include "overlayframe.h"
#include "saturate.h"
#include "vframe.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new MotionQXMain(server); }

namespace {

// Keyframes store these numbers as ACTION_TYPE, so their order must not change. The SUBPIXEL kinds
// move in quarter pixels, the PIXEL kinds in whole ones; TRACK moves the target with the measured
// shift and STABILIZE against it.
enum { TRACK_SUBPIXEL, STABILIZE_SUBPIXEL, TRACK_PIXEL, STABILIZE_PIXEL, NOTHING };
// Stored as TRACKING_TYPE and passed to the scan engine as plain numbers, so reordering would
// change what saved keyframes mean.
enum { RECALCULATE, SAVE, LOAD, NO_CALCULATE };
// Stored as TRACKING_OBJECT. update_gui compares with 0, 1 and 2 directly, so the two have to stay
// in step.
enum { TRACK_SINGLE, TRACK_PREVIOUS, PREVIOUS_SAME_BLOCK };

// Holds a 64-bit result at the ends of int: 3000000000 becomes 2147483647. Callers widen one
// operand to int64_t first, both to keep the sum itself from overflowing and because a plain int
// would be ambiguous between this overload and the one for double.
int hold_int(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v; }
int hold_int(double v) { return truncate_to_int(v); }
// A percentage of the frame as the arithmetic takes it.
double hold_percent(double v) { return std::clamp(number_or_zero(v), -1e6, 1e6); }
// Both the engine's angle and the accumulated one pass through here, since the total is carried
// from frame to frame and a bad value would stay in it.
float hold_angle(float v) { return keyframe_setting(v, -1e6f, 1e6f, 0.0f); }
// Overflow needs both operands on the same side of zero, so the sign of b alone tells which end
// was passed.
int64_t add_position(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

}  // namespace

// -- configuration ----------------------------------------------------------------------

MotionQXConfig::MotionQXConfig() {
  block_count = 1;
  global_range_w = 5;
  global_range_h = 5;
  rotation_range = 5;
  rotation_center = 0;
  // At 100 and 90 the two limits are off: limit_translation returns at once and process_rotation
  // leaves out its clamp. Return speeds of 0 keep the whole accumulated motion.
  magnitude = 100;
  rotate_magnitude = 90;
  return_speed = 0;
  rotate_return_speed = 0;
  draw_vectors = 1;
  global_block_w = 1;
  global_block_h = 1;
  block_x = 50;
  block_y = 50;
  horizontal_only = 0;
  vertical_only = 0;
  rotate = 1;
  action_type = STABILIZE_SUBPIXEL;
  tracking_type = NO_CALCULATE;
  tracking_object = TRACK_SINGLE;
  track_frame = 0;
  bottom_is_master = 1;
}

// Called at the end of read_data, even when the text held no MOTIONQX tag. The block position,
// magnitudes, return speeds and type codes are not limited here: the arithmetic holds or widens
// its values where it uses them, and the switches on type codes have default cases.
void MotionQXConfig::boundaries() {
  auto cap = [](int& v, int hi) {
    if (v > hi) v = hi;
    if (v < 1) v = 1;
  };
  cap(block_count, 200);
  cap(global_range_w, 100);
  cap(global_range_h, 100);
  cap(rotation_range, 25);
  rotation_center = std::clamp(rotation_center, -25, 25);
  global_block_w = std::clamp(global_block_w, 1, 100);
  global_block_h = std::clamp(global_block_h, 1, 100);
}

// A 0 here makes load_configuration report a change, on which process_buffer drops the accumulated
// motion and reads its reference again. A field left out of this test could change without either
// happening. The block position may differ by less than 0.001 percent and still count as equal.
int MotionQXConfig::equivalent(const MotionQXConfig& t) const {
  return block_count == t.block_count && global_range_w == t.global_range_w && global_range_h == t.global_range_h &&
         rotation_range == t.rotation_range && rotation_center == t.rotation_center && magnitude == t.magnitude &&
         rotate_magnitude == t.rotate_magnitude && return_speed == t.return_speed &&
         rotate_return_speed == t.rotate_return_speed && draw_vectors == t.draw_vectors &&
         global_block_w == t.global_block_w && global_block_h == t.global_block_h &&
         std::fabs(block_x - t.block_x) < 0.001 && std::fabs(block_y - t.block_y) < 0.001 &&
         horizontal_only == t.horizontal_only && vertical_only == t.vertical_only && rotate == t.rotate &&
         action_type == t.action_type && tracking_type == t.tracking_type && tracking_object == t.tracking_object &&
         track_frame == t.track_frame && bottom_is_master == t.bottom_is_master;
}

void MotionQXConfig::copy_from(const MotionQXConfig& that) { *this = that; }

// Settings are not blended: the earlier keyframe's hold until the next one, and the positions are
// ignored.
void MotionQXConfig::interpolate(const MotionQXConfig& prev, const MotionQXConfig&, int64_t, int64_t, int64_t) {
  copy_from(prev);
}

// -- the client --------------------------------------------------------------------------

MotionQXMain::MotionQXMain(PluginServer* server) : PluginVClient(server) {}

MotionQXMain::~MotionQXMain() {
  delete engine;
  delete overlayer;
  delete rotater;
  delete prev_global_ref;
  delete current_global_ref;
  delete global_target_src;
  delete global_target_dst;
  delete rotate_target_src;
  delete rotate_target_dst;
}

PluginClientWindow* MotionQXMain::new_window() { return new MotionQXWindow(this); }

// Nothing is written unless load_configuration finds a change, and the lock is taken only after
// that. update_mode comes last, when the widgets already hold the new settings.
void MotionQXMain::update_gui() {
  if (!thread || !thread->window) return;
  if (!load_configuration()) return;
  MotionQXWindow* window = static_cast<MotionQXWindow*>(thread->window);
  window->lock_window("MotionQXMain::update_gui");
  window->global_block_w->update(config.global_block_w);
  window->global_block_h->update(config.global_block_h);
  window->block_x->update(trackwidgets::to_float(config.block_x));
  window->block_y->update(trackwidgets::to_float(config.block_y));
  window->block_x_text->update(trackwidgets::to_float(config.block_x));
  window->block_y_text->update(trackwidgets::to_float(config.block_y));
  window->magnitude->update(config.magnitude);
  window->return_speed->update(config.return_speed);
  window->rotate_magnitude->update(config.rotate_magnitude);
  window->rotate_return_speed->update(config.rotate_return_speed);
  window->rotation_range->update(config.rotation_range);
  window->rotation_center->update(config.rotation_center);
  window->track_single->update(config.tracking_object == 0, 1);
  window->track_previous->update(config.tracking_object == 1, 1);
  window->previous_same_block->update(config.tracking_object == 2, 1);
  window->track_frame_number->update((int64)config.track_frame);
  TrackSingleFrame::set_frame_widgets(window, config.tracking_object == 0);
  window->action_type->set_text(ActionType::to_text(config.action_type));
  window->tracking_type->set_text(TrackingType::to_text(config.tracking_type));
  window->track_direction->set_text(TrackDirection::to_text(config.horizontal_only, config.vertical_only));
  window->master_layer->set_text(MasterLayer::to_text(config.bottom_is_master));
  window->update_mode();
  window->unlock_window();
}

// Works through config itself. read_data starts from what config already holds, so a property
// missing from the previous keyframe keeps its present value, and one missing from the next
// keyframe takes the previous one's. The return value tells whether the settings in force at this
// position differ from those before the call.
int MotionQXMain::load_configuration() {
  const int64_t position = get_source_position();
  MotionQXConfig old;
  old.copy_from(config);
  KeyFrame* prev = get_prev_keyframe(position, 1);
  int64_t prev_position = edl_to_local(prev->get_position());
  read_data(prev);
  MotionQXConfig prev_config, next_config;
  prev_config.copy_from(config);
  next_config.copy_from(config);
  int64_t next_position = prev_position;
  if (KeyFrame* next = get_next_keyframe(position, 1)) {
    next_position = edl_to_local(next->get_position());
    read_data(next);
    next_config.copy_from(config);
  }
  // With no next keyframe, or one at the same place, the span would be zero; position to position
  // + 1 stands in for it.
  if (prev_position == next_position) {
    prev_position = position;
    next_position = add_position(position, 1);
  }
  config.interpolate(prev_config, next_config, prev_position, next_position, position);
  return !config.equivalent(old);
}

// The property names are the stored format: read_data looks for the same ones, so a name changed
// in one place alone would lose that setting.
void MotionQXMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  XMLTag& t = output.tag;
  t.set_title("MOTIONQX");
  t.set_property("BLOCK_COUNT", config.block_count);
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
  t.set_property("ACTION_TYPE", config.action_type);
  t.set_property("ROTATE", config.rotate);
  t.set_property("TRACKING_TYPE", config.tracking_type);
  t.set_property("DRAW_VECTORS", config.draw_vectors);
  t.set_property("TRACKING_OBJECT", config.tracking_object);
  t.set_property("TRACK_FRAME", (int64)config.track_frame);
  t.set_property("BOTTOM_IS_MASTER", config.bottom_is_master);
  t.set_property("HORIZONTAL_ONLY", config.horizontal_only);
  t.set_property("VERTICAL_ONLY", config.vertical_only);
  output.append_tag();
  t.set_title("/MOTIONQX");
  output.append_tag();
  output.terminate_string();
}

void MotionQXMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  // read_tag returns nonzero when no tag is left. Other tags are passed over, and of two MOTIONQX
  // tags the later one would win.
  while (!input.read_tag()) {
    XMLTag& t = input.tag;
    if (!t.title_is("MOTIONQX")) continue;
    config.block_count = t.get_property("BLOCK_COUNT", config.block_count);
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
    config.action_type = t.get_property("ACTION_TYPE", config.action_type);
    config.rotate = t.get_property("ROTATE", config.rotate);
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

// -- the frame road ------------------------------------------------------------------------

int MotionQXMain::keep(VFrame*& frame) { return VFrame::keep_frame(frame, frame_w, frame_h, color_model); }

// Measures the present reference against an earlier one, then moves and turns the target. r is the
// position of the earlier picture; skip means there is none to use and the target passes through;
// reload means it has to be read and the totals start from zero. process_global must run before
// process_rotation, which takes its input and angle from it, and the vectors are drawn last so
// that they lie on the finished picture.
int MotionQXMain::process_buffer(VFrame** frames, int64_t start_position, double frame_rate) {
  const int changed = load_configuration();
  frame_w = frames[0]->get_w();
  frame_h = frames[0]->get_h();
  color_model = frames[0]->get_color_model();
  const int n = std::max(1, get_total_buffers());
  if (config.bottom_is_master) {
    reference_layer = n - 1;
    target_layer = 0;
  } else {
    reference_layer = 0;
    target_layer = n - 1;
  }
  // Pictures the engines cannot compose pass unchanged.
  if (!cmodel_in<ModelSet::All>(color_model) || frame_w <= 0 || frame_h <= 0) {
    read_frame(frames[target_layer], target_layer, start_position, frame_rate, 0);
    return 0;
  }

  int64_t r;
  int skip = 0;
  if (config.tracking_object == TRACK_SINGLE) {
    r = get_direction() == 1 ? add_position(config.track_frame, 1) : config.track_frame;
    skip = r == start_position;
  } else if (get_direction() == 0) {
    r = add_position(start_position, -1);
    // A picture before the source's start cannot be used, nor one from the far side of a keyframe:
    // at position 10 with a keyframe at 10, r is 9 and the frame is skipped, so the motion starts
    // anew there. The max with 0 keeps a keyframe at 0 from counting.
    if (r < get_source_start()) skip = 1;
    else if (get_prev_keyframe(start_position, 1)->get_position() > std::max<int64_t>(r, 0)) skip = 1;
  } else {
    // In the other direction the earlier picture lies one position later, so the same two tests
    // are made against the source's end and the next keyframe.
    r = add_position(start_position, 1);
    if (r >= add_position(get_source_start(), get_total_len())) {
      skip = 1;
    } else {
      KeyFrame* next = get_next_keyframe(start_position, 1);
      if (next && next->get_position() > 0 && next->get_position() <= r) skip = 1;
    }
  }

  // Working frames of another size or model are made anew, and then the
  // reference is read anew too.
  const auto stale = [&](VFrame* f) {
    return f && (f->get_w() != frame_w || f->get_h() != frame_h || f->get_color_model() != color_model);
  };
  if (stale(prev_global_ref)) previous_frame_number = -1;

  bool reload = false;
  if (skip) {
    total_dx = total_dy = 0;
    total_angle = 0;
    current_dx = current_dy = 0;
  } else if (r != previous_frame_number || changed) {
    // When frames come in sequence, r equals the number the last call left, its reference is still
    // held and the totals run on. A jump or a changed setting comes here instead, because totals
    // from other frames or settings would not fit.
    previous_frame_number = r;
    total_dx = total_dy = 0;
    total_angle = 0;
    reload = true;
  }

  // The target is read into the output, which the moved target replaces, and
  // the rotation turns straight into it: no working copy of the target
  // before the move or before the turn, nor of the result after it.  An
  // output of another layout than the working frames goes through them.
  output = frames[target_layer];
  const bool direct = output->get_w() == frame_w && output->get_h() == frame_h &&
                      output->get_color_model() == color_model;
  keep(prev_global_ref);
  keep(current_global_ref);
  if (!direct) keep(global_target_src);
  keep(global_target_dst);
  target_in = direct ? output : global_target_src;
  // A skipped frame passes the target through: the working frames are read
  // only when the frame is measured.
  if (!skip) {
    if (reload) read_frame(prev_global_ref, reference_layer, previous_frame_number, frame_rate, 0);
    // The present reference is read for the search and to be kept as the
    // next previous one; a frame that does neither does without it.  When
    // the reference and the target are one layer and the present frame is
    // not kept (a single tracked frame), the target as read is searched: the
    // same picture, without a second read of it.
    search_in = current_global_ref;
    if (reference_layer == target_layer && config.tracking_object == TRACK_SINGLE) search_in = target_in;
    else if (config.tracking_type != NO_CALCULATE || config.tracking_object != TRACK_SINGLE)
      read_frame(current_global_ref, reference_layer, start_position, frame_rate, 0);
    read_frame(target_in, target_layer, start_position, frame_rate, 0);
  }
  if (config.rotate) keep(rotate_target_dst);

  if (skip) {
    read_frame(output, target_layer, start_position, frame_rate, 0);
  } else {
    keep_present = false;
    process_global();
    if (config.rotate) process_rotation();
    // The output's table of frame values is the result's, as a copy of the
    // result would leave it.
    VFrame* result = config.rotate ? turned : moved;
    VFrame* holder = config.rotate ? rotate_target_dst : global_target_dst;
    // The pixels are already in the output here; only the table is still with the holder.
    if (result == output) output->get_params()->copy_from(holder->get_params());
    else output->copy_from(result);
    // The present reference is read again before it is next used; its
    // table of frame values stays as a copy would leave it.
    if (keep_present) {
      std::swap(prev_global_ref, current_global_ref);
      current_global_ref->get_params()->copy_from(prev_global_ref->get_params());
    }
  }
  if (config.draw_vectors) draw_vectors(output);
  return 0;
}

// Totals are in quarter pixels, which is why the percentage is divided by 25 and not by 100. With
// w = 1000, block_x = 50 and magnitude 10, bx is 500 and dx is held to -200 to 200, which is 50
// pixels, a tenth of the way to either edge.
void MotionQXMain::limit_translation(int w, int h) {
  if (config.magnitude >= 100) return;
  const int64_t bx = hold_int(w * hold_percent(config.block_x) / 100);
  const int64_t by = hold_int(h * hold_percent(config.block_y) / 100);
  const int64_t m = config.magnitude;
  int64_t dx = total_dx, dy = total_dy;
  dx = std::max(dx, m * -bx / 25);
  dx = std::min(dx, m * ((int64_t)w - bx) / 25);
  dy = std::max(dy, m * -by / 25);
  dy = std::min(dy, m * ((int64_t)h - by) / 25);
  total_dx = hold_int(dx);
  total_dy = hold_int(dy);
}

void MotionQXMain::process_global() {
  const int w = search_in->get_w(), h = search_in->get_h();
  if (!engine) engine = new MotionQXScan(get_project_smp() + 1, get_project_smp() + 1);
  // The settings are percentages of the frame, so a range of 5 on 1920 columns is 96 pixels. The
  // products are formed in 64 bits before the division.
  engine->scan_frame(search_in, prev_global_ref, (int)((int64_t)config.global_range_w * w / 100),
                     (int)((int64_t)config.global_range_h * h / 100), (int)((int64_t)config.global_block_w * w / 100),
                     (int)((int64_t)config.global_block_h * h / 100), hold_int(w * hold_percent(config.block_x) / 100),
                     hold_int(h * hold_percent(config.block_y) / 100), config.tracking_object, config.tracking_type,
                     config.action_type, config.horizontal_only, config.vertical_only, hold_int(get_source_position()),
                     total_dx, total_dy, 0, 0, 1, config.rotate, config.rotation_center, config.rotation_range);
  current_dx = engine->result_dx;
  current_dy = engine->result_dy;
  result_angle = hold_angle(engine->result_angle);

  if (config.tracking_object == TRACK_SINGLE) {
    total_dx = current_dx;
    total_dy = current_dy;
  } else {
    // The return speed lets the total drift back to zero: at 10, a total of 200 and a new shift of
    // 12 give 200 * 90 / 100 + 12 = 192. A single tracked frame needs no sum, as its measured
    // shift is already the whole one.
    const int64_t keep = 100 - (int64_t)config.return_speed;
    total_dx = hold_int((int64_t)total_dx * keep / 100 + current_dx);
    total_dy = hold_int((int64_t)total_dy * keep / 100 + current_dy);
  }
  limit_translation(w, h);

  // process_rotation does the same when rotation is on. The number recorded lets the next frame in
  // sequence find its reference already held.
  if (config.tracking_object != TRACK_SINGLE && !config.rotate) {
    keep_present = true;
    previous_frame_number = get_source_position();
  }

  float ox = 0, oy = 0;
  int interpolation = INTERPOLATE_NEAREST;
  switch (config.action_type) {
    case TRACK_SUBPIXEL:
      // Totals count quarter pixels: 6 moves 1.5 pixels here, but 6 / 4 = 1 in the PIXEL cases,
      // where the fraction is dropped toward zero.
      ox = total_dx * 0.25f, oy = total_dy * 0.25f;
      interpolation = INTERPOLATE_CUBIC_LINEAR;
      break;
    case STABILIZE_SUBPIXEL:
      ox = -total_dx * 0.25f, oy = -total_dy * 0.25f;
      interpolation = INTERPOLATE_CUBIC_LINEAR;
      break;
    case TRACK_PIXEL:
      ox = (float)(total_dx / 4), oy = (float)(total_dy / 4);
      break;
    case STABILIZE_PIXEL:
      ox = (float)-(total_dx / 4), oy = (float)-(total_dy / 4);
      break;
    case NOTHING:
      // The target as read is the moved target; its table of frame values
      // goes with it.
      global_target_dst->get_params()->copy_from(target_in->get_params());
      moved = target_in;
      return;
    default:
      break;
  }
  if (!overlayer) overlayer = new OverlayFrame(get_project_smp() + 1);
  const int sw = target_in->get_w(), sh = target_in->get_h();
  // Source and destination rectangles have the same size, so this shifts without scaling.
  overlayer->replace_onto_cleared(global_target_dst, target_in, 0, 0, sw, sh, ox, oy, ox + sw, oy + sh, 1.0f,
                                  interpolation);
  moved = global_target_dst;
}

void MotionQXMain::process_rotation() {
  const int w = rotate_target_dst->get_w(), h = rotate_target_dst->get_h();
  // The moved target is the rotation's input as it stands.
  VFrame* source = moved;
  if (config.tracking_object != TRACK_SINGLE) {
    keep_present = true;
    previous_frame_number = get_source_position();
    // As with the shift: at a rotate return speed of 10, a total of 20 degrees and a new angle of
    // 1 give 19. A magnitude of 90 or more means no limit on the result.
    total_angle = hold_angle((float)(100 - (int64_t)config.rotate_return_speed) * total_angle / 100 + result_angle);
    if (config.rotate_magnitude < 90)
      total_angle = std::clamp(total_angle, -(float)config.rotate_magnitude, (float)config.rotate_magnitude);
  } else {
    total_angle = result_angle;
  }
  float angle = 0;
  switch (config.action_type) {
    case TRACK_SUBPIXEL:
    case TRACK_PIXEL:
      angle = total_angle;
      break;
    case STABILIZE_SUBPIXEL:
    case STABILIZE_PIXEL:
      angle = -total_angle;
      break;
    case NOTHING:
      // No turn is made and the moved target is the result as it stands. The table is still
      // copied, because process_buffer looks for it in rotate_target_dst whenever rotation is on.
      rotate_target_dst->get_params()->copy_from(global_target_dst->get_params());
      turned = source;
      return;
    default:
      break;
  }
  if (!rotater) {
    rotater = new AffineEngine(get_project_smp() + 1, get_project_smp() + 1);
    // The pixels without a source are cleared in the engine's bands: the
    // same as clearing the whole frame before the turn.
    rotater->set_clear_outside(1);
  }
  // The turn writes only where its source lies: the rest comes out cleared.
  // The output holds the target as read, which nothing reads after the
  // move.
  turned = target_in == output && source != output ? output : rotate_target_dst;
  const double bx = w * hold_percent(config.block_x) / 100, by = h * hold_percent(config.block_y) / 100;
  if (config.action_type == TRACK_SUBPIXEL || config.action_type == TRACK_PIXEL) {
    // Tracking has carried the block along with the shift, so the pivot follows it: with bx = 500
    // and total_dx = 40 the turn is about column 510. Stabilizing turns about the configured place
    // instead.
    const int px = hold_int(bx + total_dx * 0.25), py = hold_int(by + total_dy * 0.25);
    rotater->set_in_pivot(px, py);
    rotater->set_out_pivot(px, py);
  } else if (config.action_type == STABILIZE_SUBPIXEL || config.action_type == STABILIZE_PIXEL) {
    rotater->set_in_pivot(hold_int(bx), hold_int(by));
    rotater->set_out_pivot(hold_int(bx), hold_int(by));
  }
  // A line for the log, left to the stream's buffer: a flush every frame
  // would be a write of the render thread's own every frame.
  printf("MotionQXMain::process_rotation angle=%f\n", angle);
  rotater->rotate(turned, source, angle);
}

// -- the vectors --------------------------------------------------------------------------

MotionQxVVFrame::MotionQxVVFrame(VFrame* frame, int pen_width)
    : VFrame(frame->get_data(), -1, 0, 0, 0, frame->get_w(), frame->get_h(), frame->get_color_model(),
             frame->get_bytes_per_line()),
      pen_width(pen_width) {}

// The dash grows with the pen width p, in powers of two. A longer side up to 1599 gives p of at
// most 2 and a length of 4; 1920 gives p = 3 and 8; 4000 gives p = 6, power 8 and a length of 16.
int MotionQXMain::dash_length(int w, int h) {
  const int p = std::max(w, h) / 800 + 1;
  if (p <= 2) return 4;
  int power = 4;
  while (power < p) power *= 2;
  return power * 2;
}

void MotionQXMain::draw_line(VFrame* frame, int x1, int y1, int x2, int y2) {
  const int w = frame->get_w(), h = frame->get_h();
  // The pen is built over the frame's own data and row length, so its strokes land in the frame.
  // Its width grows by one pixel for every 800 of the longer side.
  MotionQxVVFrame pen(frame, std::max(w, h) / 800 + 1);
  pen.set_pixel_color(0xffffff, 255);
  pen.set_stiple(dash_length(w, h));
  pen.draw_line((float)x1, (float)y1, (float)x2, (float)y2);
}

void MotionQXMain::draw_arrow(VFrame* frame, int x1, int y1, int x2, int y2) {
  draw_line(frame, x1, y1, x2, y2);
  // With no length there is no direction to give the head, and the division below would be 0 / 0.
  if (x1 == x2 && y1 == y2) return;
  // Divided in floating point: a vertical arrow has the angle ±π/2.
  const float a = std::atan(((float)y2 - (float)y1) / ((float)x2 - (float)x1));
  // About 145 degrees, so each barb runs back from the tip at 35 degrees to the shaft. For an
  // arrow from 0,0 to 100,0 the angle a is 0 and the barbs end at 92,5 and 92,-5.
  const float h = 2.530727495723784f;
  const int c1 = (int)(10 * std::cos(a + h)), s1 = (int)(10 * std::sin(a + h));
  const int c2 = (int)(10 * std::cos(a - h)), s2 = (int)(10 * std::sin(a - h));
  // atan gives the same angle for a direction and its opposite, so for an arrow pointing left the
  // barb offsets are subtracted instead of added.
  if (x2 < x1) {
    draw_line(frame, x2, y2, hold_int((int64_t)x2 - c1), hold_int((int64_t)y2 - s1));
    draw_line(frame, x2, y2, hold_int((int64_t)x2 - c2), hold_int((int64_t)y2 - s2));
  } else {
    draw_line(frame, x2, y2, hold_int((int64_t)x2 + c1), hold_int((int64_t)y2 + s1));
    draw_line(frame, x2, y2, hold_int((int64_t)x2 + c2), hold_int((int64_t)y2 + s2));
  }
}

void MotionQXMain::draw_vectors(VFrame* frame) {
  if (!cmodel_in<ModelSet::All>(frame->get_color_model())) return;
  const int w = frame->get_w(), h = frame->get_h();
  const double cx = w * hold_percent(config.block_x) / 100, cy = h * hold_percent(config.block_y) / 100;
  int sx, sy, ex, ey;
  switch (config.tracking_object) {
    case TRACK_SINGLE:
      sx = hold_int(cx), sy = hold_int(cy);
      ex = hold_int((int64_t)sx + total_dx / 4), ey = hold_int((int64_t)sy + total_dy / 4);
      break;
    case PREVIOUS_SAME_BLOCK:
      // The block searched stays in its configured place in this mode, so the arrow shows the
      // present frame's shift and not the total.
      sx = hold_int(cx), sy = hold_int(cy);
      ex = hold_int((int64_t)sx + current_dx / 4), ey = hold_int((int64_t)sy + current_dy / 4);
      break;
    default:
      // Here the block travels with the accumulated motion, so the arrow starts where the earlier
      // frames left it and ends at the new total: total_dx = 48 with current_dx = 8 runs from 10
      // to 12 pixels right of the configured centre.
      sx = hold_int(((int64_t)total_dx - current_dx) / 4 + cx);
      sy = hold_int(((int64_t)total_dy - current_dy) / 4 + cy);
      ex = hold_int(total_dx / 4 + cx), ey = hold_int(total_dy / 4 + cy);
      break;
  }
  // Dividing by 200 gives half sizes: a block of 10 percent on 1000 columns reaches hw = 50 to
  // either side.
  const int64_t hw = (int64_t)config.global_block_w * w / 200, hh = (int64_t)config.global_block_h * h / 200;
  const int64_t rw = (int64_t)config.global_range_w * w / 200, rh = (int64_t)config.global_range_h * h / 200;
  int bx1 = hold_int(sx - hw), by1 = hold_int(sy - hh), bx2 = hold_int(sx + hw), by2 = hold_int(sy + hh);
  // The outer box adds half the search range on each side of the block.
  int ax1 = hold_int(sx - hw - rw), ay1 = hold_int(sy - hh - rh), ax2 = hold_int(sx + hw + rw),
      ay2 = hold_int(sy + hh + rh);
  MotionQXScan::clamp_scan(w, h, &bx1, &by1, &bx2, &by2, &ax1, &ay1, &ax2, &ay2, 1);
  draw_arrow(frame, sx, sy, ex, ey);
  auto box = [&](int x1, int y1, int x2, int y2) {
    draw_line(frame, x1, y1, x2, y1);
    draw_line(frame, x2, y1, x2, y2);
    draw_line(frame, x2, y2, x1, y2);
    draw_line(frame, x1, y2, x1, y1);
  };
  box(bx1, by1, bx2, by2);
  box(ax1, ay1, ax2, ay2);
  if (config.rotate) {
    const int bw = (int)((int64_t)config.global_block_w * w / 100), bh = (int)((int64_t)config.global_block_h * h / 100);
    // A block of less than one pixel has no outline to turn, and a zero side would be a divisor in
    // the angles below.
    if (bw <= 0 || bh <= 0) return;
    // The corners are found from the half diagonal rho and the angles it makes with the two sides.
    // For a block of 30 by 40, rho is 25, and without a turn c1 * rho = 15 and s1 * rho = 20, so
    // the four points are the block's plain corners about the arrow's end.
    const float a1 = std::atan((float)bh / (float)bw), a2 = std::atan((float)bw / (float)bh);
    const float t = (float)(hold_angle(total_angle) * 2 * M_PI / 360);
    const double rho = std::sqrt((double)bw * bw + (double)bh * bh) * 0.5;
    const float c1 = std::cos(a1 + t), s1 = std::sin(a1 + t), c2 = std::cos(a2 + t), s2 = std::sin(a2 + t);
    const int p1x = hold_int(ex - c1 * rho), p1y = hold_int(ey - s1 * rho);
    const int p2x = hold_int(ex + s2 * rho), p2y = hold_int(ey - c2 * rho);
    const int p3x = hold_int(ex + c1 * rho), p3y = hold_int(ey + s1 * rho);
    const int p4x = hold_int(ex - s2 * rho), p4y = hold_int(ey + c2 * rho);
    draw_line(frame, p1x, p1y, p2x, p2y);
    draw_line(frame, p2x, p2y, p3x, p3y);
    draw_line(frame, p3x, p3y, p4x, p4y);
    draw_line(frame, p4x, p4y, p1x, p1y);
  }
}
