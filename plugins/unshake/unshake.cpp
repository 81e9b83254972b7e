// Unshake: the client, its keyframes, the frame road and the overlay
// (unshake.h).  The ring search is in unshakescan.cpp, the tracking file in
// unshakefile.cpp.
#include "unshake.h"

#include "affine.h"
#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "saturate.h"
#include "unshakewindow.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Measures how far each frame has moved against a reference frame, adds that to a fading running
// total, and shifts and turns the frame to cancel it. Each call of process_buffer reloads the
// keyframed settings, derives the pixel geometry from them, then takes the motion from the
// tracking cache or from match. The limited totals drive transform_target, and draw_vectors draws
// over the finished frame. The totals, the reference frame and its position carry over from call
// to call, so consecutive frames form a chain.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new UnshakeMain(server); }

// -- configuration -------------------------------------------------------------------

UnshakeConfig::UnshakeConfig() { init(); }

void UnshakeConfig::init() {
  block_x = block_y = 50;
  block_w = block_h = 50;
  // A percentage of half the shorter frame side: at 1920x1080 half the side is 540, so 50 gives a
  // radius of 270 pixels.
  sample_r = 50;
  sample_steps = 1024;
  horiz_limit = vert_limit = twist_limit = 50;
  shake_fade = twist_fade = 3;
  draw_vectors = 1;
  snprintf(tracking_file, sizeof tracking_file, "%s", "/tmp/unshake");
  tracking = 0;
}

// Nonzero means equal. The block centre is compared with a tolerance, the rest exactly. A
// difference in even draw_vectors counts as a change, and process_buffer then rereads the
// reference and restarts the totals when it measures.
int UnshakeConfig::equivalent(const UnshakeConfig& that) const {
  return std::fabs(block_x - that.block_x) < 0.001 && std::fabs(block_y - that.block_y) < 0.001 &&
         block_w == that.block_w && block_h == that.block_h && sample_r == that.sample_r &&
         sample_steps == that.sample_steps && horiz_limit == that.horiz_limit &&
         vert_limit == that.vert_limit && twist_limit == that.twist_limit &&
         shake_fade == that.shake_fade && twist_fade == that.twist_fade &&
         draw_vectors == that.draw_vectors && tracking == that.tracking &&
         !strcmp(tracking_file, that.tracking_file);
}

void UnshakeConfig::copy_from(const UnshakeConfig& that) { *this = that; }

// Nothing is blended: the settings of the previous keyframe hold unchanged until the next one
// takes over.
void UnshakeConfig::interpolate(const UnshakeConfig& prev, const UnshakeConfig&, int64_t, int64_t,
                                int64_t) {
  copy_from(prev);
}

// Rounds down to a power of two from 16 to 32768: 1000 gives 512, 1024 stays, 100000 gives 32768.
// The negated test also sends NaN to 16.
int unshake_sample_steps(double count) {
  if (!(count >= 16)) return 16;
  int steps = 16;
  while (steps < 32768 && steps * 2.0 <= count) steps *= 2;
  return steps;
}

// -- client ----------------------------------------------------------------------------

UnshakeMain::UnshakeMain(PluginServer* server)
    : PluginVClient(server), cache([this] {
        TrackFileOptions options;
        options.default_path = "/tmp/unshake";
        options.header = [this] { return tracking_header(); };
        options.accept_header = [this](const std::string& line) { return header_matches(line); };
        return options;
      }()) {}

UnshakeMain::~UnshakeMain() {
  update_cache_file();
  // The exchange takes the pending request and clears it in one step, so it is carried out once.
  // The path is shared, hence the lock.
  if (removal_wanted.exchange(false)) {
    std::lock_guard<std::mutex> l(removal_lock);
    cache.remove_file(removal_path.c_str());
  }
  delete temp;
  delete ref;
  delete cur;
  delete affine;
  delete scan;
  delete[] sample_x;
  delete[] sample_y;
}

PluginClientWindow* UnshakeMain::new_window() { return new UnshakeWindow(this); }

namespace {

// A float attribute: kept as it was when missing, not a number, infinite or
// beyond the range of a float.
void read_float(const XMLTag& tag, const char* name, float& field) {
  const char* text = tag.get_property_text(name);
  if (!text) return;
  char* end;
  // strtod stops at the first character it can't use, so "12px" reads as 12. Only text with no
  // leading number leaves end at the start.
  const double v = strtod(text, &end);
  if (end == text || !std::isfinite(v) || std::fabs(v) > FLT_MAX) return;
  field = (float)v;
}

// Parsed as a double and then truncated, so "2.9" gives 2 and "1e3" gives 1000. Missing,
// non-numeric or non-finite text returns the value passed in.
int read_int(const XMLTag& tag, const char* name, int field) {
  const char* text = tag.get_property_text(name);
  if (!text) return field;
  char* end;
  const double v = strtod(text, &end);
  if (end == text || !std::isfinite(v)) return field;
  return truncate_to_int(v);
}

}  // namespace

// Writes one UNSHAKE tag straight into the keyframe's buffer. The property names must match those
// in read_data, or a setting silently keeps its old value on loading.
void UnshakeMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("UNSHAKE");
  output.tag.set_property("HORIZ_LIMIT", config.horiz_limit);
  output.tag.set_property("VERT_LIMIT", config.vert_limit);
  output.tag.set_property("TWIST_LIMIT", config.twist_limit);
  output.tag.set_property("SHAKE_FADE", config.shake_fade);
  output.tag.set_property("TWIST_FADE", config.twist_fade);
  output.tag.set_property("SAMPLE_R", config.sample_r);
  output.tag.set_property("SAMPLE_STEPS", config.sample_steps);
  output.tag.set_property("DRAW_VECTORS", config.draw_vectors);
  output.tag.set_property("BLOCK_W", config.block_w);
  output.tag.set_property("BLOCK_H", config.block_h);
  output.tag.set_property("BLOCK_X", config.block_x);
  output.tag.set_property("BLOCK_Y", config.block_y);
  output.tag.set_property("TRACKING_FILE", config.tracking_file);
  output.tag.set_property("TRACKING", config.tracking);
  output.append_tag();
  output.tag.set_title("/UNSHAKE");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

// Reads on top of the current config: an attribute that is absent leaves its field alone, so the
// result depends on what config held before the call.
void UnshakeMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("UNSHAKE")) continue;
    const XMLTag& tag = input.tag;
    read_float(tag, "HORIZ_LIMIT", config.horiz_limit);
    read_float(tag, "VERT_LIMIT", config.vert_limit);
    read_float(tag, "TWIST_LIMIT", config.twist_limit);
    read_float(tag, "SHAKE_FADE", config.shake_fade);
    read_float(tag, "TWIST_FADE", config.twist_fade);
    read_float(tag, "SAMPLE_R", config.sample_r);
    // Only the counts the ring pattern and the transforms take.
    config.sample_steps = unshake_sample_steps(read_int(tag, "SAMPLE_STEPS", config.sample_steps));
    config.draw_vectors = read_int(tag, "DRAW_VECTORS", config.draw_vectors);
    read_float(tag, "BLOCK_W", config.block_w);
    read_float(tag, "BLOCK_H", config.block_h);
    read_float(tag, "BLOCK_X", config.block_x);
    read_float(tag, "BLOCK_Y", config.block_y);
    // snprintf cuts a path that is too long to the size of the field and still terminates it.
    if (const char* path = tag.get_property_text("TRACKING_FILE"))
      snprintf(config.tracking_file, sizeof config.tracking_file, "%s", path);
    config.tracking = read_int(tag, "TRACKING", config.tracking);
  }
}

// config serves as scratch space here. The previous keyframe is read into it and copied, the next
// is read on top and copied, and interpolate then puts the final settings back. With no previous
// keyframe the current settings stay. Returns nonzero if anything changed.
int UnshakeMain::load_configuration() {
  UnshakeConfig old_config;
  old_config.copy_from(config);
  const int64_t at = get_source_position();
  KeyFrame* prev = get_prev_keyframe(at, 1);
  int64_t prev_position = 0, next_position = 0;
  if (prev) {
    read_data(prev);
    prev_position = prev->get_position();
  }
  UnshakeConfig prev_config;
  prev_config.copy_from(config);
  if (KeyFrame* next = get_next_keyframe(at, 1)) {
    read_data(next);
    next_position = next->get_position();
  }
  UnshakeConfig next_config;
  next_config.copy_from(config);
  config.interpolate(prev_config, next_config, prev_position, next_position, at);
  return !config.equivalent(old_config);
}

// Touches the window only when the settings at the current position differ from those last loaded,
// and holds the window lock while the widgets are updated.
void UnshakeMain::update_gui() {
  if (!thread || !thread->window) return;
  if (!load_configuration()) return;
  UnshakeWindow* window = static_cast<UnshakeWindow*>(thread->window);
  window->lock_window("UnshakeMain::update_gui");
  window->update_gui();
  window->unlock_window();
}

// Reuses the frame if size and colour model match, otherwise frees it and makes a new one, so
// older copies of the pointer go stale. The contents are not carried over: callers must fill the
// frame afterwards.
VFrame* UnshakeMain::new_temp(VFrame*& frame, VFrame* like) {
  if (frame && frame->get_w() == like->get_w() && frame->get_h() == like->get_h() &&
      frame->get_color_model() == like->get_color_model())
    return frame;
  delete frame;
  frame = new VFrame(like->get_w(), like->get_h(), like->get_color_model(), 0);
  return frame;
}

// Picks the frame to measure the current one against. With position 10, a reference held at 9 and
// the last keyframe at 5, the answer is 9. With a keyframe on 10 itself, the last test raises 9 to
// 10, so the frame is matched against itself.
int64_t UnshakeMain::get_ref_position() {
  // Positions at the ends of the range saturate rather than wrap.
  int64_t p = position > INT64_MIN ? position - 1 : position;
  // The chained previous frame, unless a keyframe lies on this frame: then
  // the chain starts again there.
  KeyFrame* prev_key = get_prev_keyframe(position, 1);
  const int64_t prev_at = prev_key ? prev_key->get_position() : 0;
  // The held reference continues the chain, so it is returned before the limits below are applied.
  if (p >= 0 && p == ref_position && prev_at <= p) return p;
  const int64_t s = get_source_start();
  if (p < s) p = s;
  else {
    int64_t end;
    if (__builtin_add_overflow(s, get_total_len() - 1, &end)) end = INT64_MAX;
    p = std::min(p, end);
  }
  if (KeyFrame* next = get_next_keyframe(position, 1)) {
    const int64_t k = next->get_position();
    if (k > 0) p = std::min(p, k);
  }
  if (prev_key && std::max(p, (int64_t)0) < prev_at) p = prev_at;
  return p;
}

namespace {

bool same_shape(const VFrame* a, const VFrame* b) {
  return a && b && a->get_w() == b->get_w() && a->get_h() == b->get_h() &&
         a->get_color_model() == b->get_color_model();
}

}  // namespace

// Order matters throughout: settings, geometry and sample points come before the measurement, the
// totals before the transform, and the reference is updated before the target is altered.
int UnshakeMain::process_buffer(VFrame** frames, int64_t start_position, double frame_rate) {
  const int changed = load_configuration();
  const int n = std::max(get_total_buffers(), 1);
  target = frames[0];
  VFrame* last = frames[n - 1];
  position = start_position;
  // Frame 0 has nothing before it, so the accumulated correction starts again.
  if (position == 0) total_dx = total_dy = total_angle = 0;
  sampler = unshake_sampler(target->get_color_model());
  const int use_opengl = get_use_opengl();
  read_frame(target, 0, position, frame_rate, 0);
  // Only the interleaved RGB and YUV models are measured and corrected;
  // other frames pass as read.
  if (!cmodel_in<ModelSet::Standard>(target->get_color_model()) ||
      !cmodel_in<ModelSet::Standard>(last->get_color_model()) || target->get_w() <= 0 ||
      target->get_h() <= 0 || last->get_w() <= 0 || last->get_h() <= 0)
    return 0;

  // Settings as the arithmetic takes them.
  const double bx = keyframe_setting(config.block_x, 0, 100, 50);
  const double by = keyframe_setting(config.block_y, 0, 100, 50);
  const double bw = keyframe_setting(config.block_w, 0, 100, 50);
  const double bh = keyframe_setting(config.block_h, 0, 100, 50);
  const double sr = keyframe_setting(config.sample_r, 0, 100, 50);
  const double hl = keyframe_setting(config.horiz_limit, 0, 100, 50);
  const double vl = keyframe_setting(config.vert_limit, 0, 100, 50);
  const double tl = keyframe_setting(config.twist_limit, 0, 100, 50);
  const double sf = keyframe_setting(config.shake_fade, 0, 100, 3);
  const double tf = keyframe_setting(config.twist_fade, 0, 100, 3);
  const int steps = unshake_sample_steps(config.sample_steps);

  frame_w = (float)target->get_w();
  frame_h = (float)target->get_h();
  const float W = frame_w, H = frame_h;
  half_side = std::min(W, H) * 0.5f;
  cx = (float)(W * (float)bx) / 100.0;
  cy = (float)(H * (float)by) / 100.0;
  sample_radius = (float)(half_side * (float)sr) / 100.0;
  search_w = (float)((float)bw * W) / 100.0;
  search_h = (float)((float)bh * H) / 100.0;
  // Needed even when the motion comes from the cache, since the overlay draws these points too.
  reset_sample(steps, sample_radius);
  // These still hold the corrected totals of the previous frame and must not pass for this frame's
  // motion.
  dx = dy = dangle = 0;

  update_tracking_cache();
  // A nonzero return means the motion has to be measured here. The result is then saved for this
  // position.
  if (load_tracking_cache(position)) {
    const int64_t p = get_ref_position();
    // The held reference serves only if it is the wanted frame, in the right shape, under
    // unchanged settings. A new one breaks the chain, so the totals go back to zero with it.
    if (!ref || p != ref_position || changed || !same_shape(ref, last)) {
      new_temp(ref, last);
      read_frame(ref, n - 1, p, frame_rate, 0);
      ref_position = p;
      total_dx = total_dy = total_angle = 0;
    }
    VFrame* current = target;
    // With several buffers the last one is measured while the first is corrected, so the current
    // frame is read from the last layer separately.
    if (n > 1) {
      new_temp(cur, last);
      read_frame(cur, n - 1, position, frame_rate, 0);
      current = cur;
    }
    match(ref, current);
    save_tracking_cache(position);
  }

  // Kept before the totals are added, because the overlay arrow shows the motion of this frame
  // alone.
  raw_dx = dx;
  raw_dy = dy;
  // The old total fades before the new motion is added: a total of 10, a fade of 3 and a measured
  // 2 give 10 * 0.97 + 2 = 11.7.
  dx = (float)(total_dx * (1 - sf / 100) + dx);
  dy = (float)(total_dy * (1 - sf / 100) + dy);
  dangle = (float)(total_angle * (1 - tf / 100) + dangle);
  // Brings the sum back into the half turn either way before the limit applies: 190 becomes -170.
  if (dangle < -180) dangle += 360;
  else if (dangle > 180) dangle -= 360;
  // Limits are percentages of the frame width, the frame height and 180 degrees: 50 at 1920 wide
  // allows 960 pixels, and 50 for the twist allows 90 degrees.
  const float lx = (float)(W * hl / 100), ly = (float)(H * vl / 100), la = (float)(tl * 180 / 100);
  dx = std::clamp(dx, -lx, lx);
  dy = std::clamp(dy, -ly, ly);
  dangle = std::clamp(dangle, -la, la);
  // The totals store the limited values, so excess beyond a limit does not pile up and motion the
  // other way takes effect at once.
  total_dx = dx;
  total_dy = dy;
  total_angle = dangle;

  // The frame as read, kept as the next reference, is the rotation's
  // input as well.
  VFrame* as_read = nullptr;
  // Holds only when the reference is the frame directly before this one. The first test keeps the
  // addition from overflowing.
  if (n == 1 && ref && ref_position < INT64_MAX && ref_position + 1 == position && same_shape(ref, target)) {
    // Must come before the transform and the overlay, so the next frame is matched against
    // uncorrected pixels without drawn lines.
    ref->copy_from(target);
    ref_position = position;
    as_read = ref;
  }
  transform_target(use_opengl, as_read);
  if (config.draw_vectors) draw_vectors(target);
  return 0;
}

void UnshakeMain::match(VFrame* ref, VFrame* cur) {
  if (!scan) scan = new UnshakeScan(this, get_project_smp() + 1, grid_w, grid_h);
  scan->scan(ref, cur, sample_count);
  // A weaker peak counts as no match: the motion and the totals are dropped, and the frame passes
  // unmoved. Otherwise the offset is the best position relative to the block centre, and the angle
  // goes from radians to degrees.
  if (scan->best_peak > 0.92) {
    dx = (float)(scan->best_x - cx);
    dy = (float)(scan->best_y - cy);
    dangle = (float)(scan->best_angle * 180 / M_PI);
  } else {
    total_dx = total_dy = total_angle = 0;
    dx = dy = dangle = 0;
  }
}

void UnshakeMain::transform_target(int, VFrame* as_read) {
  if (dx == 0 && dy == 0 && dangle == 0) return;
  const int cpus = get_project_smp() + 1;
  if (!affine) affine = new AffineEngine(cpus, cpus);
  // The block centre in the input lands at the centre less the offset in the output, which undoes
  // the motion. Both pivots are cut to whole pixels.
  affine->set_in_pivot((float)truncate_to_int(cx), (float)truncate_to_int(cy));
  affine->set_out_pivot((float)truncate_to_int(cx - dx), (float)truncate_to_int(cy - dy));
  // The host has no graphics path for this: with OpenGL on, the frame is
  // corrected here as well.
  if (!as_read) {
    // The target is cleared below and then written, so the rotation needs its input in a separate
    // frame.
    new_temp(temp, target);
    temp->copy_from(target);
    as_read = temp;
  }
  target->clear_frame();
  affine->rotate(target, as_read, dangle);
}

// -- overlay ----------------------------------------------------------------------------

UnshakeVVFrame::UnshakeVVFrame(VFrame* frame, int pen_size)
    : VFrame(frame->get_data(), -1, 0, 0, 0, frame->get_w(), frame->get_h(), frame->get_color_model(),
             frame->get_bytes_per_line()),
      pen_size(pen_size) {}

// Thickens a point into a diagonal cross: a pen of 3 sets the centre and two pixels along each of
// four arms, nine in all.
void UnshakeVVFrame::draw_pixel(int x, int y) {
  VFrame::draw_pixel(x, y, 1.0);
  for (int k = 1; k < pen_size; k++) {
    VFrame::draw_pixel(x - k, y - k, 1.0);
    VFrame::draw_pixel(x - k, y + k, 1.0);
    VFrame::draw_pixel(x + k, y - k, 1.0);
    VFrame::draw_pixel(x + k, y + k, 1.0);
  }
}

void UnshakeMain::draw_vectors(VFrame* frame) {
  const int W = frame->get_w(), H = frame->get_h();
  // The pen grows with the longer side: 1280 gives 2, 1920 gives 3.
  const int pen = std::max(W, H) / 800 + 1;
  UnshakeVVFrame vv(frame, pen);
  int stiple = 4;
  // The stipple scales with the largest power of two below the pen size: pen 3 gives 8, pen 5
  // gives 16.
  if (pen > 2) {
    int p2 = 1;
    while (p2 * 2 < pen) p2 *= 2;
    stiple = 4 * p2;
  }
  last_pen = pen;
  last_stiple = stiple;
  vv.set_pixel_color(0xffffff, 255);
  vv.set_stiple(stiple);
  auto ti = [](double v) { return truncate_to_int(v); };
  vv.draw_arrow(ti(cx), ti(cy), ti(cx + raw_dx), ti(cy + raw_dy), 10);
  // The inner box is the search area around the block centre. The outline that follows is the same
  // box grown by the sample radius, with rounded corners: as far as the ring reaches when its
  // centre moves over the box.
  const double x0 = cx - search_w / 2, y0 = cy - search_h / 2;
  const double x1 = x0 + search_w, y1 = y0 + search_h;
  vv.draw_line((float)x0, (float)y0, (float)x1, (float)y0);
  vv.draw_line((float)x1, (float)y0, (float)x1, (float)y1);
  vv.draw_line((float)x1, (float)y1, (float)x0, (float)y1);
  vv.draw_line((float)x0, (float)y1, (float)x0, (float)y0);
  const double r = sample_radius;
  vv.draw_smooth(ti(x0 - r), ti(y0), ti(x0 - r), ti(y0 - r), ti(x0), ti(y0 - r));
  vv.draw_line((float)x0, (float)(y0 - r), (float)x1, (float)(y0 - r));
  vv.draw_smooth(ti(x1), ti(y0 - r), ti(x1 + r), ti(y0 - r), ti(x1 + r), ti(y0));
  vv.draw_line((float)(x1 + r), (float)y0, (float)(x1 + r), (float)y1);
  vv.draw_smooth(ti(x1 + r), ti(y1), ti(x1 + r), ti(y1 + r), ti(x1), ti(y1 + r));
  vv.draw_line((float)x1, (float)(y1 + r), (float)x0, (float)(y1 + r));
  vv.draw_smooth(ti(x0), ti(y1 + r), ti(x0 - r), ti(y1 + r), ti(x0 - r), ti(y1));
  vv.draw_line((float)(x0 - r), (float)y1, (float)(x0 - r), (float)y0);
  // The sample points are offsets from the block centre, drawn here at the unmoved position.
  for (int i = 0; i < sample_count; i++) vv.draw_pixel(ti(cx + sample_x[i]), ti(cy + sample_y[i]));
}
