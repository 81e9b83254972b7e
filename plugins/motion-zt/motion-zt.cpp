// MotionZT: the client, its configuration and keyframes, the frame road, the
// tracking file and the vectors.
#include "motion-zt.h"

#include "affine.h"
#include "colormodels.h"
#include "filexml.h"
#include "keyframestep.h"
#include "mainerror.h"
#include "motionwindow-zt.h"
#include "overlayframe.h"
#include "saturate.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Measures how a block of the picture moves and turns against a reference frame, adds the motion
// up over the frames and moves the target layer along with it or against it. process_buffer()
// picks the reference, reads what is needed, calls process_global() and then process_rotation(),
// and draws the vectors last. The two steps share the running totals, the working frames and the
// pointers moved and turned; the rotation takes the translation's result as its input, so their
// order is fixed. Translations are whole numbers of quarter pixels and angles are degrees. Motion
// can also come from a tracking file, in which case the pictures need not be compared.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new MotionZTMain(server); }

namespace {

// Sums are formed in 64 bits and narrowed here, so a value that is too large stops at the end of
// the int range instead of wrapping: 3000000000 becomes 2147483647.
int hold_int(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v; }

// A percentage of the frame as the arithmetic takes it: no number is 0, far
// values are held where nothing overflows.
double hold_percent(double v) { return std::clamp(number_or_zero(v), -1e6, 1e6); }

int64_t add_position(int64_t a, int64_t b) {
  int64_t r;
  // An addition can overflow only when both numbers have the same sign, so the sign of b alone
  // tells which end was passed. The last possible position plus 1 stays where it is.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// An accumulated angle held finite.
float hold_angle(float v) { return keyframe_setting(v, -1e6f, 1e6f, 0.0f); }

void copy_text(char* out, size_t size, const char* in) {
  // Text that is too long is cut at size - 1 characters and still terminated, and a null pointer
  // gives an empty text.
  snprintf(out, size, "%s", in ? in : "");
}

}  // namespace

// -- configuration --------------------------------------------------------------------

MotionZTConfig::MotionZTConfig() {
  block_count = 1;
  global_range_w = 25;
  global_range_h = 25;
  rotation_range = 8;
  magnitude = 100;
  return_speed = 5;
  draw_vectors = 1;
  global_block_w = 33;
  global_block_h = 33;
  rotation_block_w = 16;
  rotation_block_h = 16;
  global_positions = 256;
  rotate_positions = 8;
  block_x = 50;
  block_y = 50;
  horizontal_only = 0;
  vertical_only = 0;
  global = 1;
  rotate = 1;
  addtrackedframeoffset = 0;
  strcpy(tracking_file, "/tmp/motion-zt");
  mode1 = ZT_STABILIZE_SUBPIXEL;
  // Saving is the default, so a client whose first keyframe also saves sees no change of mode on
  // its first frame and does not set the file aside.
  mode2 = ZT_SAVE;
  mode3 = ZT_TRACK_PREVIOUS;
  track_frame = 0;
  bottom_is_master = 1;
}

// Holds the sizes and ranges that the scans and rectangles are built from. Magnitude, return
// speed, the block's position and the two position counts pass as they were read, so code that
// calculates with them has to hold them itself, as hold_percent() does.
void MotionZTConfig::boundaries() {
  auto hold = [](int& v, int lo, int hi) {
    // A value above the range is cut to hi and one below it is raised to lo, so a block size of 0
    // becomes 1 and no block is configured with an empty side.
    if (v > hi) v = hi;
    if (v < lo) v = lo;
  };
  hold(block_count, 1, 200);
  hold(global_range_w, 1, 50);
  hold(global_range_h, 1, 50);
  hold(rotation_range, 1, 25);
  hold(global_block_w, 1, 100);
  hold(global_block_h, 1, 100);
  hold(rotation_block_w, 1, 100);
  hold(rotation_block_h, 1, 100);
}

int MotionZTConfig::equivalent(const MotionZTConfig& that) const {
  // The block's position is compared with a tolerance, so 50 and 50.0005 percent count as the same
  // setting.
  return block_count == that.block_count && global_range_w == that.global_range_w &&
         global_range_h == that.global_range_h && rotation_range == that.rotation_range &&
         magnitude == that.magnitude && return_speed == that.return_speed &&
         draw_vectors == that.draw_vectors && global_block_w == that.global_block_w &&
         global_block_h == that.global_block_h && rotation_block_w == that.rotation_block_w &&
         rotation_block_h == that.rotation_block_h && global_positions == that.global_positions &&
         rotate_positions == that.rotate_positions && std::fabs(block_x - that.block_x) < 0.001 &&
         std::fabs(block_y - that.block_y) < 0.001 && horizontal_only == that.horizontal_only &&
         vertical_only == that.vertical_only && global == that.global && rotate == that.rotate &&
         addtrackedframeoffset == that.addtrackedframeoffset &&
         strcmp(tracking_file, that.tracking_file) == 0 && mode1 == that.mode1 && mode3 == that.mode3 &&
         track_frame == that.track_frame && bottom_is_master == that.bottom_is_master;
}

void MotionZTConfig::copy_from(const MotionZTConfig& that) { *this = that; }

// Settings are not blended between keyframes: those of the earlier keyframe hold until the next
// one is reached, and the positions play no part.
void MotionZTConfig::interpolate(const MotionZTConfig& prev, const MotionZTConfig&, int64_t, int64_t, int64_t) {
  copy_from(prev);
}

// -- the client ---------------------------------------------------------------------------

namespace {
TrackFileOptions zt_file_options() {
  TrackFileOptions o;
  o.default_path = "/tmp/motion-zt";
  o.empty_is_default = false;
  return o;
}
}  // namespace

MotionZTMain::MotionZTMain(PluginServer* server) : PluginVClient(server), cache(zt_file_options()) {
  // The offset remembered for a tracked frame belongs to the file it was read from, so closing
  // that file forgets it. The value -1 stands for no tracked frame.
  cache.on_close = [this] { tracked_frame = -1; };
}

MotionZTMain::~MotionZTMain() {
  // The engines are made on first use and the working frames when a mode needs them, so some of
  // these pointers may still be null, which delete accepts.
  delete engine;
  delete overlayer;
  delete rotater;
  delete rotate_engine;
  delete prev_global_ref;
  delete current_global_ref;
  delete global_target_src;
  delete global_target_dst;
  // A file being written is complete once the client is gone.
  reset_cache_file();
  // The cache is a member and is destroyed after this body has run. Without the callback its own
  // clean-up cannot reach into a client that is already being taken apart.
  cache.on_close = nullptr;
  delete prev_rotate_ref;
  delete current_rotate_ref;
  delete rotate_target_src;
  delete rotate_target_dst;
}

PluginClientWindow* MotionZTMain::new_window() { return new MotionZTWindow(this); }

void MotionZTMain::update_gui() {
  // Without an open window there is nothing to refresh, and the settings are not loaded either;
  // the next frame loads them for itself.
  if (!thread || !thread->window) return;
  if (!load_configuration()) return;
  auto* window = static_cast<MotionZTWindow*>(thread->window);
  // The lock is taken only after new settings have been found. Every line down to unlock_window()
  // runs under it, so a return added in between would leave the window locked.
  window->lock_window("MotionZTMain::update_gui");
  char text[32];
  snprintf(text, sizeof text, "%d", config.global_positions);
  window->global_search_positions->set_text(text);
  snprintf(text, sizeof text, "%d", config.rotate_positions);
  window->rotation_search_positions->set_text(text);
  window->global_block_w->update(config.global_block_w);
  window->global_block_h->update(config.global_block_h);
  window->rotation_block_w->update(config.rotation_block_w);
  window->rotation_block_h->update(config.rotation_block_h);
  window->block_x->update(trackwidgets::to_float(config.block_x));
  window->block_y->update(trackwidgets::to_float(config.block_y));
  window->block_x_text->update(trackwidgets::to_float(config.block_x));
  window->block_y_text->update(trackwidgets::to_float(config.block_y));
  window->magnitude->update(config.magnitude);
  window->return_speed->update(config.return_speed);
  // The three boxes act as one group: each compares mode3 with its own value, so at most one of
  // them comes out set.
  window->track_single->update(config.mode3 == ZT_TRACK_SINGLE, 1);
  window->track_previous->update(config.mode3 == ZT_TRACK_PREVIOUS, 1);
  window->previous_same_block->update(config.mode3 == ZT_PREVIOUS_SAME_BLOCK, 1);
  window->track_frame_number->update((int64)config.track_frame);
  if (config.mode3 == ZT_TRACK_SINGLE) window->track_frame_number->enable();
  else window->track_frame_number->disable();
  window->mode1->set_text(Mode1::to_text(config.mode1));
  window->mode2->set_text(Mode2::to_text(config.mode2));
  window->mode3->set_text(Mode3::to_text(config.horizontal_only, config.vertical_only));
  window->master_layer->set_text(MasterLayer::to_text(config.bottom_is_master));
  window->update_mode();
  window->unlock_window();
}

int MotionZTMain::load_configuration() { return load_interpolated_configuration(this, config); }

void MotionZTMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  // The text is written into the keyframe's own buffer, so nothing has to be handed over at the
  // end.
  output.set_shared_output(keyframe->xbuf);
  XMLTag& t = output.tag;
  t.set_title("MOTIONZT");
  t.set_property("BLOCK_COUNT", config.block_count);
  t.set_property("GLOBAL_POSITIONS", config.global_positions);
  t.set_property("ROTATE_POSITIONS", config.rotate_positions);
  t.set_property("GLOBAL_BLOCK_W", config.global_block_w);
  t.set_property("GLOBAL_BLOCK_H", config.global_block_h);
  t.set_property("ROTATION_BLOCK_W", config.rotation_block_w);
  t.set_property("ROTATION_BLOCK_H", config.rotation_block_h);
  t.set_property("BLOCK_X", config.block_x);
  t.set_property("BLOCK_Y", config.block_y);
  t.set_property("GLOBAL_RANGE_W", config.global_range_w);
  t.set_property("GLOBAL_RANGE_H", config.global_range_h);
  t.set_property("ROTATION_RANGE", config.rotation_range);
  t.set_property("MAGNITUDE", config.magnitude);
  t.set_property("RETURN_SPEED", config.return_speed);
  t.set_property("MODE1", config.mode1);
  t.set_property("GLOBAL", config.global);
  t.set_property("ROTATE", config.rotate);
  t.set_property("ADDTRACKEDFRAMEOFFSET", config.addtrackedframeoffset);
  t.set_property("TRACKING_FILE", config.tracking_file);
  t.set_property("MODE2", config.mode2);
  t.set_property("DRAW_VECTORS", config.draw_vectors);
  t.set_property("MODE3", config.mode3);
  t.set_property("TRACK_FRAME", (int64)config.track_frame);
  t.set_property("BOTTOM_IS_MASTER", config.bottom_is_master);
  t.set_property("HORIZONTAL_ONLY", config.horizontal_only);
  t.set_property("VERTICAL_ONLY", config.vertical_only);
  // This writes the opening tag with the properties collected so far, so a new property has to be
  // set above this line.
  output.append_tag();
  t.set_title("/MOTIONZT");
  output.append_tag();
  output.terminate_string();
}

void MotionZTMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    XMLTag& t = input.tag;
    // The closing tag is titled /MOTIONZT and does not match either, so it is passed over like a
    // foreign one.
    if (!t.title_is("MOTIONZT")) continue;
    // The present value is the fallback for each number, so an attribute that the keyframe lacks
    // leaves that setting as it was.
    config.block_count = t.get_property("BLOCK_COUNT", config.block_count);
    config.global_positions = t.get_property("GLOBAL_POSITIONS", config.global_positions);
    config.rotate_positions = t.get_property("ROTATE_POSITIONS", config.rotate_positions);
    config.global_block_w = t.get_property("GLOBAL_BLOCK_W", config.global_block_w);
    config.global_block_h = t.get_property("GLOBAL_BLOCK_H", config.global_block_h);
    config.rotation_block_w = t.get_property("ROTATION_BLOCK_W", config.rotation_block_w);
    config.rotation_block_h = t.get_property("ROTATION_BLOCK_H", config.rotation_block_h);
    config.block_x = t.get_property("BLOCK_X", config.block_x);
    config.block_y = t.get_property("BLOCK_Y", config.block_y);
    config.global_range_w = t.get_property("GLOBAL_RANGE_W", config.global_range_w);
    config.global_range_h = t.get_property("GLOBAL_RANGE_H", config.global_range_h);
    config.rotation_range = t.get_property("ROTATION_RANGE", config.rotation_range);
    config.magnitude = t.get_property("MAGNITUDE", config.magnitude);
    config.return_speed = t.get_property("RETURN_SPEED", config.return_speed);
    config.mode1 = t.get_property("MODE1", config.mode1);
    config.global = t.get_property("GLOBAL", config.global);
    config.rotate = t.get_property("ROTATE", config.rotate);
    config.addtrackedframeoffset = t.get_property("ADDTRACKEDFRAMEOFFSET", config.addtrackedframeoffset);
    t.get_property("TRACKING_FILE", config.tracking_file);
    config.mode2 = t.get_property("MODE2", config.mode2);
    config.draw_vectors = t.get_property("DRAW_VECTORS", config.draw_vectors);
    config.mode3 = t.get_property("MODE3", config.mode3);
    config.track_frame = t.get_property("TRACK_FRAME", (int64)config.track_frame);
    config.bottom_is_master = t.get_property("BOTTOM_IS_MASTER", config.bottom_is_master);
    config.horizontal_only = t.get_property("HORIZONTAL_ONLY", config.horizontal_only);
    config.vertical_only = t.get_property("VERTICAL_ONLY", config.vertical_only);
  }
  // Runs once after the whole text, and also when no matching tag was found, so the configuration
  // is within its limits whatever was read.
  config.boundaries();
}

void MotionZTMain::eprint1(const char* format, ...) {
  char text[1024];
  int n = snprintf(text, sizeof text, "%s:\n", "virtual int MotionZTMain::process_buffer(VFrame**, int64_t, double)");
  if (n < 0) n = 0;
  // snprintf returns the length it wanted to write. The comparison makes sure that text + n still
  // lies in the buffer and that the room left is above zero; a long message is cut to that room.
  if (n < (int)sizeof text) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(text + n, sizeof text - n, format, ap);
    va_end(ap);
  }
  MainError::show_error(text);
}

void MotionZTMain::reset_cache_file() {
  cache.reset_cache_file(config.tracking_file);
  // The name is remembered after each reset; while it is empty, process_buffer() takes the file as
  // not yet set up and comes here.
  copy_text(cache_file, sizeof cache_file, config.tracking_file);
}

// -- the frame road ------------------------------------------------------------------------

int MotionZTMain::keep(VFrame*& frame) { return VFrame::keep_frame(frame, frame_w, frame_h, color_model); }

int MotionZTMain::process_buffer(VFrame** frames, int64_t start_position, double frame_rate) {
  // The old mode has to be read before the configuration is loaded over it, since the switch to
  // saving is recognised by comparing the two.
  const int old_mode2 = config.mode2;
  const int changed = load_configuration();
  color_model = frames[0]->get_color_model();
  frame_w = frames[0]->get_w();
  frame_h = frames[0]->get_h();
  // At least one buffer is assumed, so that buffers - 1 is a valid layer. With three buffers and
  // the bottom as master the reference is layer 2 and the target layer 0; with one buffer both are
  // layer 0.
  const int buffers = std::max(1, get_total_buffers());
  if (config.bottom_is_master) {
    reference_layer = buffers - 1;
    target_layer = 0;
  } else {
    reference_layer = 0;
    target_layer = buffers - 1;
  }
  // Pictures the engines cannot compose pass unchanged.
  if (!cmodel_in<ModelSet::Standard>(color_model) || frame_w <= 0 || frame_h <= 0) {
    read_frame(frames[target_layer], target_layer, start_position, frame_rate, 0);
    return 0;
  }

  int64_t ref;
  int restart = 0;
  if (config.mode3 == ZT_TRACK_SINGLE) {
    // A position names the frame between two edges, so when the direction is 1 the reference is
    // counted one higher, as it is for the running modes below.
    ref = get_direction() == 1 ? add_position(config.track_frame, 1) : config.track_frame;
    // The tracked frame has no motion against itself, so it is passed through instead of being
    // measured.
    restart = ref == start_position;
  } else if (get_direction()) {
    ref = add_position(start_position, 1);
    // The reference would lie at or past the end of the source, so there is no neighbour to
    // measure against.
    if (ref >= add_position(get_source_start(), get_total_len())) {
      restart = 1;
    } else {
      KeyFrame* next = get_next_keyframe(start_position, 1);
      // A keyframe between this frame and its reference starts the tracking anew. One exactly at
      // the reference counts as well; one at position 0 does not.
      restart = next && next->get_position() > 0 && next->get_position() <= ref;
    }
  } else {
    // Forwards the reference is the frame before, and at the first frame of the source there is
    // none.
    ref = add_position(start_position, -1);
    if (ref < get_source_start()) restart = 1;
    else restart = get_prev_keyframe(start_position, 1)->get_position() > std::max<int64_t>(ref, 0);
  }
  // With neither translation nor rotation there is nothing to measure, and the restart path passes
  // the target through.
  if (!config.global && !config.rotate) restart = 1;

  // The tracking file.  Saving anew sets the old file aside first.
  if (config.mode2 == ZT_SAVE && old_mode2 != ZT_SAVE) {
    cache.set_aside(config.tracking_file, ".sav");
    copy_text(cache_file, sizeof cache_file, config.tracking_file);
  } else if (!cache_file[0] || start_position < cache.cache_dst_key) {
    // Reached when no file name is remembered yet or when the position lies before the cache's
    // cache_dst_key, as after a jump back.
    reset_cache_file();
  }

  // Working frames of another size or model are made again; the previous
  // reference is then read anew.
  // The translation reads the target into the output, which the moved
  // target replaces, and the rotation turns straight into the output: no
  // working copy of the target before the move or the turn, nor of the
  // result after it.  An output of another layout than the working frames
  // goes through them.  The rotation scan compares the present reference of
  // the translation itself.
  output = frames[target_layer];
  // The working size comes from the first buffer, which need not be the target, so the output's
  // own size and colour model are compared with it.
  const bool direct = output->get_w() == frame_w && output->get_h() == frame_h &&
                      output->get_color_model() == color_model;
  // Set when a previous reference had to be made again: its picture is gone, and the reference
  // must be read even if the frame number still fits.
  bool remade = false;
  if (config.global) {
    remade |= keep(prev_global_ref) != 0;
    keep(current_global_ref);
    if (!direct) keep(global_target_src);
    keep(global_target_dst);
  }
  if (config.rotate) {
    // keep() stands first so that it runs in either case. With translation on, this frame is built
    // from the global reference whenever the pictures are compared, so remaking it calls for no
    // new reading.
    remade |= keep(prev_rotate_ref) != 0 && !config.global;
    if (!config.global) keep(current_rotate_ref);
    if (!config.global) keep(rotate_target_src);
    keep(rotate_target_dst);
  }
  // With both steps off this may be a frame that was never made, but then restart is set and
  // target_in is not used.
  target_in = config.global ? (direct ? output : global_target_src) : rotate_target_src;

  bool read_previous = false;
  if (restart) {
    // A restart forgets both the sum and the last step, so that the vectors drawn at the end show
    // no motion either.
    total_dx = total_dy = 0;
    total_angle = 0;
    current_dx = current_dy = 0;
    current_angle = 0;
  } else if (previous_frame_number != ref || changed || remade) {
    // The kept reference cannot be used, so the sum starts again too. After frame 12 the next
    // frame needs 12 and goes on adding; a jump to 20 needs 19, which is read while the totals
    // return to zero.
    read_previous = true;
    total_dx = total_dy = 0;
    total_angle = 0;
    previous_frame_number = ref;
  }

  // A restarted frame passes the target through: the working frames are
  // read only when the frame is measured.
  if (!restart && config.global) {
    if (read_previous) read_frame(prev_global_ref, reference_layer, previous_frame_number, frame_rate, 0);
    read_frame(target_in, target_layer, start_position, frame_rate, 0);
  } else if (!restart && config.rotate) {
    if (read_previous) read_frame(prev_rotate_ref, reference_layer, previous_frame_number, frame_rate, 0);
    // Without translation the present reference is read here at once; with translation it is read
    // further down, after it is known whether the file already has the motion.
    read_frame(current_rotate_ref, reference_layer, start_position, frame_rate, 0);
    read_frame(target_in, target_layer, start_position, frame_rate, 0);
  }

  dx_offset = dy_offset = 0;
  if (config.mode2 == ZT_LOAD) {
    if (!config.addtrackedframeoffset) {
      tracked_frame = -1;
    } else if (config.track_frame != tracked_frame) {
      tracked_frame = config.track_frame;
      int64_t frame;
      int dx, dy;
      float angle;
      if (get_cache_line(tracked_frame) == 0 && cache.line_values(&frame, &dx, &dy, &angle) == 0) {
        dx_offset = dx;
        dy_offset = dy;
      } else {
        eprint1("no offset data frame %jd\n", (intmax_t)tracked_frame);
      }
    }
  }

  if (restart) {
    read_frame(output, target_layer, start_position, frame_rate, 0);
  } else {
    // load_ok has to be settled anew for this frame before pictures_compared() is asked, since
    // that method relies on it.
    load_ok = 0;
    if (config.mode2 == ZT_SAVE || config.mode2 == ZT_LOAD) {
      int64_t frame;
      int dx, dy;
      float angle;
      // get_cache_line() fetches the line and line_values() takes it apart, so the order of the
      // two matters. When saving, a frame that already has a line takes its values from there and
      // is not measured again.
      if (get_cache_line(get_source_position()) == 0 && cache.line_values(&frame, &dx, &dy, &angle) == 0) {
        load_ok = 1;
        load_dx = dx;
        load_dy = dy;
        load_angle = angle;
      }
    }
    // The two steps set these flags when the present reference is to become the next previous one.
    // The exchange itself has to wait until both are done, because the rotation still reads both
    // global references.
    keep_global = keep_rotate = false;
    // The present reference is read for the scans and to be kept as the
    // next previous one; a frame that uses neither does without it.
    if (config.global && (pictures_compared() || config.mode3 != ZT_TRACK_SINGLE))
      read_frame(current_global_ref, reference_layer, start_position, frame_rate, 0);
    if (config.global) process_global();
    if (config.rotate) process_rotation();
    if (config.mode2 == ZT_SAVE) {
      char line[64];
      // The order is the one that line_values() reads back: frame, dx, dy, angle. A motion of -7
      // quarter pixels on frame 4 is written as "4 -7 0 0.000000".
      const int n = snprintf(line, sizeof line, "%jd %d %d %f\n", (intmax_t)get_source_position(), save_dx,
                             save_dy, save_angle);
      // A line that does not fit is not written.
      if (n > 0 && n < (int)sizeof line) put_cache_line(line);
    }
    // The output's table of frame values is the result's, as a copy of the
    // result would leave it.
    VFrame* result = config.rotate ? turned : moved;
    // holder is the working frame that the last step writes its table of frame values to, even
    // when the picture itself went straight to the output.
    VFrame* holder = config.rotate ? rotate_target_dst : global_target_dst;
    if (result == output) output->get_params()->copy_from(holder->get_params());
    else output->copy_from(result);
    // The present reference is read again before it is next used; its
    // table of frame values stays as a copy would leave it.
    auto change_places = [](VFrame*& previous, VFrame*& present) {
      // Exchanging the pointers makes the frame just measured the next reference without copying a
      // picture.
      std::swap(previous, present);
      present->get_params()->copy_from(previous->get_params());
    };
    if (keep_global) change_places(prev_global_ref, current_global_ref);
    if (keep_rotate) change_places(prev_rotate_ref, current_rotate_ref);
  }
  // The vectors come last so that they lie over the finished picture and are neither moved nor
  // turned with it; a restarted frame gets them too.
  if (config.draw_vectors) draw_vectors(output);
  return 0;
}

void MotionZTMain::process_global() {
  if (!engine) engine = new MotionZTScan(this, get_project_smp() + 1, get_project_smp() + 1);
  engine->scan_frame(current_global_ref, prev_global_ref);
  // The offset is added before the result is stored as the present motion, so the saved values and
  // the totals contain it.
  engine->dx_result = hold_int((int64_t)engine->dx_result + dx_offset);
  engine->dy_result = hold_int((int64_t)engine->dy_result + dy_offset);
  current_dx = engine->dx_result;
  current_dy = engine->dy_result;
  if (config.mode2 == ZT_SAVE) save_dx = current_dx, save_dy = current_dy;

  if (config.mode3 == ZT_TRACK_SINGLE) {
    // The reference stays the same frame, so each measurement is already the whole distance and
    // must not be added up.
    total_dx = current_dx;
    total_dy = current_dy;
  } else {
    // The share of the old total that is left, in percent. With a return speed of 5, a total of 40
    // and a new step of 8 give 40 × 95 / 100 + 8 = 46, so a picture at rest drifts back to its
    // place.
    const int64_t keep = 100 - (int64_t)config.return_speed;
    total_dx = hold_int((int64_t)total_dx * keep / 100 + current_dx);
    total_dy = hold_int((int64_t)total_dy * keep / 100 + current_dy);
  }

  const int w = current_global_ref->get_w(), h = current_global_ref->get_h();
  // From 100 upwards the total is left free.
  if (config.magnitude < 100) {
    // The held percentage keeps the product small enough for an int: even at the limit a width of
    // 2000 gives 20 million.
    const int64_t bx = truncate_to_int(w * hold_percent(config.block_x) / 100);
    const int64_t by = truncate_to_int(h * hold_percent(config.block_y) / 100);
    const int64_t m = config.magnitude;
    // The limits are in quarter pixels, hence 25 instead of 100. For a width of 400, a block at 25
    // percent and a magnitude of 50, bx is 100 and the total stays between -200 and 600, which is
    // 50 pixels to the left and 150 to the right.
    const int64_t x_lo = -bx * m / 25, x_hi = ((int64_t)w - bx) * m / 25;
    const int64_t y_lo = -by * m / 25, y_hi = ((int64_t)h - by) * m / 25;
    if (total_dx < x_lo) total_dx = hold_int(x_lo);
    if (total_dx > x_hi) total_dx = hold_int(x_hi);
    if (total_dy < y_lo) total_dy = hold_int(y_lo);
    if (total_dy > y_hi) total_dy = hold_int(y_hi);
  }

  // With rotation on, process_rotation() does this instead, as it still needs the old reference.
  if (config.mode3 != ZT_TRACK_SINGLE && !config.rotate) {
    keep_global = true;
    // This matches the reference that the next frame in order will ask for, so that frame neither
    // reads it again nor clears the totals.
    previous_frame_number = get_source_position();
  }

  float mx = 0, my = 0;
  int interpolation = INTERPOLATE_NEAREST;
  switch (config.mode1) {
    case ZT_TRACK_SUBPIXEL:
      // Quarter pixels become pixels, so a total of 7 moves the picture by 1.75, which needs
      // interpolation.
      mx = total_dx * 0.25f, my = total_dy * 0.25f;
      interpolation = INTERPOLATE_CUBIC_LINEAR;
      break;
    case ZT_STABILIZE_SUBPIXEL:
      mx = -total_dx * 0.25f, my = -total_dy * 0.25f;
      interpolation = INTERPOLATE_CUBIC_LINEAR;
      break;
    case ZT_TRACK_PIXEL:
      // The integer division drops the fraction towards zero: 7 and -7 give 1 and -1. Whole pixels
      // are copied with the nearest setting and stay sharp.
      mx = (float)(total_dx / 4), my = (float)(total_dy / 4);
      break;
    case ZT_STABILIZE_PIXEL:
      mx = (float)-(total_dx / 4), my = (float)-(total_dy / 4);
      break;
    case ZT_NOTHING:
      // The target as read is the moved target; its table of frame values
      // goes with it.
      global_target_dst->get_params()->copy_from(target_in->get_params());
      moved = target_in;
      return;
    // An unknown action moves by zero but still goes through the overlay, so moved is set below as
    // usual.
    default:
      break;
  }
  if (!overlayer) overlayer = new OverlayFrame(get_project_smp() + 1);
  const int tw = target_in->get_w(), th = target_in->get_h();
  // The target rectangle is the source rectangle shifted by mx and my with its size unchanged, so
  // nothing is scaled. Source and target are different frames even when the target was read into
  // the output.
  overlayer->replace_onto_cleared(global_target_dst, target_in, 0, 0, tw, th, mx, my, tw + mx, th + my, 1.0f,
                                  interpolation);
  moved = global_target_dst;
}

// Tells whether this frame's motion has to be found from the pictures. It is false when
// calculation is off or when a line of the tracking file supplied the motion, and process_buffer()
// and process_rotation() then save the work of preparing references.
bool MotionZTMain::pictures_compared() const {
  if (config.mode2 == ZT_NO_CALCULATE) return false;
  return !((config.mode2 == ZT_SAVE || config.mode2 == ZT_LOAD) && load_ok);
}

void MotionZTMain::process_rotation() {
  // The target as moved by the translation, or as read: the rotation's
  // input as it stands.
  VFrame* source = config.global ? moved : target_in;
  int pivot_x, pivot_y;
  // The pivot is worked out in the size of the rotation's reference, which has the common working
  // size.
  const int w = prev_rotate_ref->get_w(), h = prev_rotate_ref->get_h();
  const double cx = w * hold_percent(config.block_x) / 100, cy = h * hold_percent(config.block_y) / 100;
  if (config.global) {
    if (!overlayer) overlayer = new OverlayFrame(get_project_smp() + 1);
    const bool single = config.mode3 == ZT_TRACK_SINGLE;
    // Between neighbouring frames the two pictures differ by the present step alone, while the
    // total also holds older ones. With a fixed tracked frame the total is that frame's whole
    // distance.
    const float sx = (single ? total_dx : current_dx) * 0.25f, sy = (single ? total_dy : current_dy) * 0.25f;
    // The aligned previous reference is read by the rotation scan alone,
    // and made again on every frame: a frame whose angle is not measured
    // leaves it as it is.
    if (pictures_compared()) {
      const int gw = prev_global_ref->get_w(), gh = prev_global_ref->get_h();
      // Shifting the previous reference by the measured motion lays its block over the present
      // one, so what is left between the two pictures is the turn.
      overlayer->replace_onto_cleared(prev_rotate_ref, prev_global_ref, 0, 0, gw, gh, sx, sy, gw + sx, gh + sy,
                                      1.0f, INTERPOLATE_CUBIC_LINEAR);
    }
    // The pivot follows the block: a total of 10 quarter pixels puts it 2.5 pixels beyond the
    // block's configured centre, before the fraction is dropped.
    pivot_x = truncate_to_int(cx + total_dx * 0.25);
    pivot_y = truncate_to_int(cy + total_dy * 0.25);
    if (!single) {
      // The step that process_global() left undone while rotation is on.
      keep_global = true;
      previous_frame_number = get_source_position();
    }
  } else {
    pivot_x = truncate_to_int(cx);
    pivot_y = truncate_to_int(cy);
  }

  if (!rotate_engine) rotate_engine = new RotateZTScan(this, get_project_smp() + 1, get_project_smp() + 1);
  current_angle =
      rotate_engine->scan_frame(prev_rotate_ref, config.global ? current_global_ref : current_rotate_ref, pivot_x, pivot_y);

  if (config.mode3 == ZT_TRACK_SINGLE) {
    total_angle = current_angle;
  } else {
    // The same fading sum as for the translation, but with fractions: at a return speed of 5, a
    // total of 10 degrees and a step of 1 give 10.5.
    total_angle = hold_angle((float)(100 - (int64_t)config.return_speed) * total_angle / 100 + current_angle);
    if (!config.global) {
      // Without translation it is the rotation's own reference that changes places.
      keep_rotate = true;
      previous_frame_number = get_source_position();
    }
  }

  float angle = 0;
  bool pivot_set = true;
  switch (config.mode1) {
    case ZT_TRACK_SUBPIXEL:
    case ZT_TRACK_PIXEL:
      angle = total_angle;
      break;
    case ZT_STABILIZE_SUBPIXEL:
    case ZT_STABILIZE_PIXEL:
      // Stabilising turns the picture against the measured angle.
      angle = -total_angle;
      // The stabilised target is already moved back: it turns about the
      // block's own place.
      if (config.global) {
        // The centre is taken anew without the total that was added above.
        pivot_x = truncate_to_int(rotate_target_dst->get_w() * hold_percent(config.block_x) / 100);
        pivot_y = truncate_to_int(rotate_target_dst->get_h() * hold_percent(config.block_y) / 100);
      }
      break;
    case ZT_NOTHING:
      // global_target_dst carries the right table even when the picture was not moved, because
      // process_global() copied it there.
      rotate_target_dst->get_params()->copy_from((config.global ? global_target_dst : rotate_target_src)->get_params());
      turned = source;
      return;
    default:
      // An unknown action turns by zero degrees about the engine's own pivot.
      pivot_set = false;
      break;
  }
  if (!rotater) {
    rotater = new AffineEngine(get_project_smp() + 1, get_project_smp() + 1);
    // The pixels without a source are cleared in the engine's bands: the
    // same as clearing the whole frame before the turn.
    rotater->set_clear_outside(1);
  }
  // The turn writes only where its source lies: the rest comes out cleared.
  // The output holds at most the target as read, which nothing reads after
  // the move.
  turned = source != output && output->get_w() == frame_w && output->get_h() == frame_h &&
                   output->get_color_model() == color_model
               ? output
               : rotate_target_dst;
  // The engine lives on from frame to frame, so a pivot from an earlier frame has to be taken back
  // when this one sets none.
  if (pivot_set) rotater->set_pivot(pivot_x, pivot_y);
  else rotater->unset_pivot();
  // The source is still being read while the result is written, so the two must not be the same
  // frame; the choice of turned above sees to that.
  rotater->rotate(turned, source, angle);
}

// -- the vectors --------------------------------------------------------------------------

MotionZtVVFrame::MotionZtVVFrame(VFrame* frame, int pen)
    : VFrame(frame->get_data(), -1, 0, 0, 0, frame->get_w(), frame->get_h(), frame->get_color_model(),
             frame->get_bytes_per_line()),
      pen(pen) {}

void MotionZTMain::draw_line(VFrame* frame, int x1, int y1, int x2, int y2) {
  // The pen grows with the picture: a width of 1920 gives 3. The dash is then doubled from 2 until
  // it is not below the pen, here to 4, and the stipple is set to 8.
  const int pen = std::max(frame->get_w(), frame->get_h()) / 800 + 1;
  int dash = 2;
  while (dash < pen) dash *= 2;
  // The view is built on the frame's own data and row length, so what it draws lands directly in
  // the frame.
  MotionZtVVFrame view(frame, pen);
  view.set_pixel_color(0xffffff, 255);
  view.set_stiple(dash * 2);
  view.draw_line((float)x1, (float)y1, (float)x2, (float)y2);
}

void MotionZTMain::draw_arrow(VFrame* frame, int x1, int y1, int x2, int y2) {
  draw_line(frame, x1, y1, x2, y2);
  // An arrow without length has no direction for a head, so the point drawn above is all there is.
  if (x1 == x2 && y1 == y2) return;
  // In floating point: a vertical arrow is a quarter turn.
  const float dx = (float)((int64_t)x2 - x1), dy = (float)((int64_t)y2 - y1);
  // The arctangent of dy / dx cannot tell left from right, which is why the offsets are subtracted
  // further down when the arrow points left. A vertical arrow carries its direction in the sign of
  // the angle.
  const float angle = dx == 0 ? (dy > 0 ? (float)M_PI_2 : -(float)M_PI_2) : std::atan(dy / dx);
  // In radians; it equals 145 degrees, so each stroke of the head runs back from the tip at 35
  // degrees to the shaft.
  const double head = 2.530727495723784;
  // For an arrow pointing right the two strokes end at (-8, 5) and (-8, -5) from the tip.
  const int64_t h1x = (int)(10 * std::cos(angle + head)), h1y = (int)(10 * std::sin(angle + head));
  const int64_t h2x = (int)(10 * std::cos(angle - head)), h2y = (int)(10 * std::sin(angle - head));
  if (x2 < x1) {
    draw_line(frame, x2, y2, hold_int(x2 - h1x), hold_int(y2 - h1y));
    draw_line(frame, x2, y2, hold_int(x2 - h2x), hold_int(y2 - h2y));
  } else {
    draw_line(frame, x2, y2, hold_int(x2 + h1x), hold_int(y2 + h1y));
    draw_line(frame, x2, y2, hold_int(x2 + h2x), hold_int(y2 + h2y));
  }
}

void MotionZTMain::draw_vectors(VFrame* frame) {
  // The output may have another colour model than the first buffer, so it is checked here for
  // itself.
  if (!cmodel_in<ModelSet::Standard>(frame->get_color_model())) return;
  const int w = frame->get_w(), h = frame->get_h();
  const double cx = w * hold_percent(config.block_x) / 100, cy = h * hold_percent(config.block_y) / 100;
  // Without translation the rotation's box sits on the configured centre; with it, the arrow's end
  // replaces this point.
  int x2 = truncate_to_int(cx), y2 = truncate_to_int(cy);
  if (config.global) {
    int x1, y1;
    if (config.mode3 == ZT_TRACK_SINGLE || config.mode3 == ZT_PREVIOUS_SAME_BLOCK) {
      const int dx = config.mode3 == ZT_TRACK_SINGLE ? total_dx : current_dx;
      const int dy = config.mode3 == ZT_TRACK_SINGLE ? total_dy : current_dy;
      // In these two modes the block is searched from its configured place on every frame, so the
      // arrow starts there.
      x1 = truncate_to_int(cx), y1 = truncate_to_int(cy);
      x2 = hold_int((int64_t)x1 + dx / 4), y2 = hold_int((int64_t)y1 + dy / 4);
    } else {
      // When the block travels along, the arrow shows the last step only. A total of 40 with a
      // step of 8 is drawn from 8 to 10 pixels right of the centre.
      x1 = truncate_to_int(cx + (double)(((int64_t)total_dx - current_dx) / 4));
      y1 = truncate_to_int(cy + (double)(((int64_t)total_dy - current_dy) / 4));
      x2 = truncate_to_int(cx + (double)(total_dx / 4));
      y2 = truncate_to_int(cy + (double)(total_dy / 4));
    }
    // Half of a percentage, hence 200: a width of 1920 and a block of 33 percent give 316 pixels
    // to either side.
    const int64_t half_w = (int64_t)w * config.global_block_w / 200, half_h = (int64_t)h * config.global_block_h / 200;
    const int64_t range_w = (int64_t)w * config.global_range_w / 200, range_h = (int64_t)h * config.global_range_h / 200;
    // The rectangles lie around the arrow's start, where the search began, and not around its tip.
    int block_x1 = hold_int(x1 - half_w), block_x2 = hold_int(x1 + half_w);
    int block_y1 = hold_int(y1 - half_h), block_y2 = hold_int(y1 + half_h);
    int scan_x1 = hold_int(block_x1 - range_w), scan_x2 = hold_int(block_x2 + range_w);
    int scan_y1 = hold_int(block_y1 - range_h), scan_y2 = hold_int(block_y2 + range_h);
    // The last argument says that the scan rectangle is given as picture coordinates.
    clamp_scan(w, h, &block_x1, &block_y1, &block_x2, &block_y2, &scan_x1, &scan_y1, &scan_x2, &scan_y2, 1);
    draw_arrow(frame, x1, y1, x2, y2);
    auto box = [&](int a1, int b1, int a2, int b2) {
      draw_line(frame, a1, b1, a2, b1);
      draw_line(frame, a2, b1, a2, b2);
      draw_line(frame, a2, b2, a1, b2);
      draw_line(frame, a1, b2, a1, b1);
    };
    box(block_x1, block_y1, block_x2, block_y2);
    box(scan_x1, scan_y1, scan_x2, scan_y2);
  }
  if (config.rotate) {
    const int bw = hold_int((int64_t)w * config.rotation_block_w / 100);
    const int bh = hold_int((int64_t)h * config.rotation_block_h / 100);
    // An empty side has no corners to draw and would make the divisions below divide by zero.
    if (bw > 0 && bh > 0) {
      const float a1 = std::atan((float)bh / (float)bw), a2 = std::atan((float)bw / (float)bh);
      // From degrees to radians, so the box is drawn turned by the accumulated angle.
      const float t = (float)(hold_angle(total_angle) * 2 * M_PI / 360);
      const double r = std::sqrt((double)bw * bw + (double)bh * bh) / 2;
      // Corners lie half a diagonal from the centre. With sides of 40 and 30, r is 25 and the
      // unturned corners are 20 pixels across and 15 up or down, in the order top left, top right,
      // bottom right, bottom left.
      const int p1x = truncate_to_int(x2 - r * std::cos(a1 + t)), p1y = truncate_to_int(y2 - r * std::sin(a1 + t));
      const int p2x = truncate_to_int(x2 + r * std::sin(a2 + t)), p2y = truncate_to_int(y2 - r * std::cos(a2 + t));
      const int p3x = truncate_to_int(x2 + r * std::cos(a1 + t)), p3y = truncate_to_int(y2 + r * std::sin(a1 + t));
      const int p4x = truncate_to_int(x2 - r * std::sin(a2 + t)), p4y = truncate_to_int(y2 + r * std::cos(a2 + t));
      draw_line(frame, p1x, p1y, p2x, p2y);
      draw_line(frame, p2x, p2y, p3x, p3y);
      draw_line(frame, p3x, p3y, p4x, p4y);
      draw_line(frame, p4x, p4y, p1x, p1y);
    }
    if (!config.global) {
      // Without an arrow a small cross marks the centre of the turn.
      draw_line(frame, x2, hold_int((int64_t)y2 - 5), x2, hold_int((int64_t)y2 + 6));
      draw_line(frame, hold_int((int64_t)x2 - 5), y2, hold_int((int64_t)x2 + 6), y2);
    }
  }
}

void MotionZTMain::clamp_scan(int w, int h, int* block_x1, int* block_y1, int* block_x2, int* block_y2,
                              int* scan_x1, int* scan_y1, int* scan_x2, int* scan_y2, int use_absolute) {
  // In 64 bits: the rectangles come from settings that may be far off.
  int64_t bx1 = *block_x1, by1 = *block_y1, bx2 = *block_x2, by2 = *block_y2;
  int64_t sx1 = *scan_x1, sy1 = *scan_y1, sx2 = *scan_x2, sy2 = *scan_y2;
  if (use_absolute) {
    // What is cut off the scan area is cut off the same side of the block, so the search distance
    // stays. With a scan edge at -10 and a block edge at 30 they become 0 and 40, still 40 apart.
    if (sx1 < 0) bx1 -= sx1, sx1 = 0;
    if (sy1 < 0) by1 -= sy1, sy1 = 0;
    if (sx2 > w) bx2 -= sx2 - w, sx2 -= sx2 - w;
    if (sy2 > h) by2 -= sy2 - h, sy2 -= sy2 - h;
    // Catches a scan area that lies wholly outside the picture, which the steps above leave out of
    // range.
    sx1 = std::clamp<int64_t>(sx1, 0, w), sx2 = std::clamp<int64_t>(sx2, 0, w);
    sy1 = std::clamp<int64_t>(sy1, 0, h), sy2 = std::clamp<int64_t>(sy2, 0, h);
  } else {
    // Here the scan values are positions of the block's corner. A block from 30 to 70 scanned from
    // -10 to 50 becomes 40 to 70 scanned from 0 to 60; the farthest right edge is 90 before and
    // after.
    if (sx1 < 0) bx1 -= sx1, sx2 -= sx1, sx1 = 0;
    if (sy1 < 0) by1 -= sy1, sy2 -= sy1, sy1 = 0;
    const int64_t x_end = sx2 + bx2 - bx1, y_end = sy2 + by2 - by1;
    // The far edge is the last corner position plus the block's width. At 90 in a picture 80 wide,
    // the block loses 10 on its right and the positions remain.
    if (x_end > w) bx2 -= x_end - w;
    if (y_end > h) by2 -= y_end - h;
  }
  *block_x1 = (int)std::clamp<int64_t>(bx1, 0, w), *block_x2 = (int)std::clamp<int64_t>(bx2, 0, w);
  *block_y1 = (int)std::clamp<int64_t>(by1, 0, h), *block_y2 = (int)std::clamp<int64_t>(by2, 0, h);
  *scan_x1 = hold_int(sx1), *scan_x2 = hold_int(sx2), *scan_y1 = hold_int(sy1), *scan_y2 = hold_int(sy2);
}
