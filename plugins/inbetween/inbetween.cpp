// Inbetween: the configuration and keyframes, the timing, the held input
// frames, the cross-fade, the macroblock grid, the order of the engines and
// the overlay.
#include "inbetween.h"

#include "colormodels.h"
#include "filexml.h"
#include "interpolatewindow.h"
#include "keyframe.h"
#include "opticflow.h"
#include "saturate.h"
#include "units.h"
#include "vframe.h"

#include <algorithm>
#include <climits>
#include <cmath>

// Builds an output frame that lies between two held input frames. process_buffer drives the work:
// load_configuration picks the pair of input positions, fill_border reads them into prev_frame and
// next_frame, and the place of the output between them becomes prev_weight. The picture is then a
// copy of the first frame, a cross-fade, or a warp along searched macroblock vectors; the two
// optic flow paths can draw the overlay on top. Frames, their positions and the vectors are kept
// from call to call, so a change of size, colour model, pair, block size or radius has to
// invalidate what depends on it.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new Inbetween(server); }

namespace {

// A sum can overflow only when both operands have the same sign, so the sign of b tells which
// limit to return: INT64_MAX + 1 stays INT64_MAX.
int64_t add_saturated(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

}  // namespace

// -- configuration ----------------------------------------------------------------------

InbetweenConfig::InbetweenConfig()
    : input_rate(30000.0 / 1001), use_keyframes(0), optic_flow(1), draw_vectors(1), search_radius(16),
      macroblock_size(16) {}

// Rates closer than 0.001 count as equal. load_configuration uses this result to report whether
// the settings changed.
int InbetweenConfig::equivalent(const InbetweenConfig& t) const {
  return std::fabs(input_rate - t.input_rate) < 0.001 && use_keyframes == t.use_keyframes &&
         optic_flow == t.optic_flow && draw_vectors == t.draw_vectors && search_radius == t.search_radius &&
         macroblock_size == t.macroblock_size;
}

void InbetweenConfig::copy_from(const InbetweenConfig& t) { *this = t; }

// Guards the divisions by a rate: zero, negative, infinite and NaN values are refused.
bool InbetweenConfig::usable_rate(double rate) { return std::isfinite(rate) && rate > 0; }

OpticFlowMacroblock::OpticFlowMacroblock() : dx(0), dy(0), visible(0) {}

void OpticFlowMacroblock::copy_from(const OpticFlowMacroblock& that) { *this = that; }

// -- the client --------------------------------------------------------------------------

Inbetween::Inbetween(PluginServer* server) : PluginVClient(server) {}

// The engines are created on first use, so some pointers may still be null here, which delete
// accepts.
Inbetween::~Inbetween() {
  delete optic_flow_engine;
  delete warp;
  delete blend;
  delete prev_frame;
  delete next_frame;
  for (auto* mb : macroblocks) delete mb;
}

PluginClientWindow* Inbetween::new_window() { return new InbetweenWindow(this); }

// The property names must match those in read_data, or a saved setting would not be found again.
void Inbetween::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  XMLTag& t = output.tag;
  t.set_title("INBETWEEN");
  t.set_property("INPUT_RATE", config.input_rate);
  t.set_property("USE_KEYFRAMES", config.use_keyframes);
  t.set_property("OPTIC_FLOW", config.optic_flow);
  t.set_property("DRAW_VECTORS", config.draw_vectors);
  t.set_property("SEARCH_RADIUS", config.search_radius);
  t.set_property("MACROBLOCK_SIZE", config.macroblock_size);
  output.append_tag();
  t.set_title("/INBETWEEN");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

// The present values are passed along as fallbacks, and the clamps after the loop run even when no
// matching tag was found.
void Inbetween::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    XMLTag& t = input.tag;
    if (!t.title_is("INBETWEEN")) continue;
    // A rate the timing cannot divide by is refused: the one before stands.
    const double rate = Units::fix_framerate(t.get_property("INPUT_RATE", config.input_rate));
    if (InbetweenConfig::usable_rate(rate)) config.input_rate = rate;
    config.use_keyframes = t.get_property("USE_KEYFRAMES", config.use_keyframes);
    config.optic_flow = t.get_property("OPTIC_FLOW", config.optic_flow);
    config.draw_vectors = t.get_property("DRAW_VECTORS", config.draw_vectors);
    config.search_radius = t.get_property("SEARCH_RADIUS", config.search_radius);
    config.macroblock_size = t.get_property("MACROBLOCK_SIZE", config.macroblock_size);
  }
  // Held to the knobs' ranges: the grid and the warp divide by the size.
  config.search_radius = std::clamp(config.search_radius, InbetweenConfig::min_radius, InbetweenConfig::max_radius);
  config.macroblock_size = std::clamp(config.macroblock_size, InbetweenConfig::min_size, InbetweenConfig::max_size);
}

// Sets range_start, range_end and effective_rate as well as config, so process_buffer has to call
// it before using them. The settings come from the previous keyframe alone and are not
// interpolated. Returns nonzero when they differ from the ones held before.
int Inbetween::load_configuration() {
  InbetweenConfig old;
  old.copy_from(config);
  const int64_t position = get_source_position();
  KeyFrame* next = get_next_keyframe(position, 1);
  KeyFrame* prev = get_prev_keyframe(position, 1);
  read_data(prev);

  int64_t p = edl_to_local(prev->get_position());
  // Without a later keyframe the one before is the only one.
  int64_t n = next ? edl_to_local(next->get_position()) : p;
  if (p == 0 && n == 0) p = n = get_source_start();
  range_start = p;
  range_end = n;

  if (config.use_keyframes) {
    effective_rate = get_framerate();
    // With a single keyframe the other end of the range comes from the edge of the source. For a
    // source starting at 0 with length 100 and a keyframe at 40, position 10 gives 0 to 40 and
    // position 60 gives 40 to 99.
    if (range_start == range_end) {
      const int64_t start = get_source_start();
      const int64_t end = add_saturated(start, get_total_len());
      if (position >= start && position < range_start)
        range_start = start;
      else if (position >= range_start && position < end)
        range_end = add_saturated(end, -1);
    }
  } else {
    effective_rate = config.input_rate;
    const double project_rate = get_framerate();
    // Converts the position to input frames. At position 7 with a project rate of 30 and an input
    // rate of 15, 7 / 30 * 15 = 3.5 truncates to 3, so the pair is 3 and 4.
    range_start = InbetweenConfig::usable_rate(project_rate)
                      ? truncate_to_int64((double)position / project_rate * config.input_rate)
                      : position;
    range_end = add_saturated(range_start, 1);
  }
  return !config.equivalent(old);
}

void Inbetween::update_gui() {
  // Without a window there is nothing to refresh, and the configuration is then left unread. The
  // lock is taken only after a real change.
  if (!thread || !thread->window) return;
  if (!load_configuration()) return;
  auto* window = static_cast<InbetweenWindow*>(thread->window);
  window->lock_window("Inbetween::update_gui");
  window->rate->update((float)config.input_rate);
  window->keyframes->update(config.use_keyframes, 0);
  window->flow->update(config.optic_flow, 0);
  window->vectors->update(config.draw_vectors, 0);
  window->radius->update((int64)config.search_radius);
  window->size->update((int64)config.macroblock_size);
  window->update_enabled();
  window->unlock_window();
}

// The fallback current_frame is set only while process_buffer runs, which clears it before both
// returns.
VFrame* Inbetween::output_frame() {
  VFrame* out = get_output(0);
  return out ? out : current_frame;
}

int Inbetween::process_buffer(VFrame* frame, int64_t start_position, double frame_rate) {
  current_frame = frame;
  // For direction 1 the position steps back by one here, while fill_border moves the pair it reads
  // up by one.
  const int64_t q = get_direction() == 1 ? add_saturated(start_position, -1) : start_position;
  load_configuration();

  // The held frames follow the output's size and model.
  VFrame* out = output_frame();
  const int w = out->get_w(), h = out->get_h(), model = out->get_color_model();
  // Both frames must be checked, hence the separate |= rather than a short-circuiting ||. Remade
  // frames have lost their pictures, so the positions are reset to force new reads and the vectors
  // are marked stale.
  int remade = VFrame::keep_frame(prev_frame, w, h, model);
  remade |= VFrame::keep_frame(next_frame, w, h, model);
  if (remade) {
    prev_position = next_position = -1;
    last_position = -1;
    flow_current = 0;
  }

  double rate = effective_rate;
  // fill_border applies the same fallback, so the range is scaled and read at one and the same
  // rate.
  if (!InbetweenConfig::usable_rate(rate)) rate = frame_rate;
  // Maps the range back to output frames. Continuing with the pair 3 and 4, an input rate of 15
  // and a frame_rate of 30, a is 6 and b is 8.
  const int64_t a = truncate_to_int64((double)range_start * frame_rate / rate);
  const int64_t b = truncate_to_int64((double)range_end * frame_rate / rate);

  // Both ends fall on one output frame, so there is nothing to blend. Returning here also keeps
  // the division by b - a below from seeing equal integers.
  if (a == b) {
    read_frame(frame, 0, range_start, rate, 0);
    current_frame = nullptr;
    return 0;
  }

  fill_border(frame_rate, q);

  // The weight belongs to the first frame: a = 6, b = 8 and q = 7 give 0.5, and q = a gives 1. Two
  // different but huge integers can still round to the same double, and the NaN from 0 / 0 would
  // pass through std::clamp, so number_or_zero comes first.
  const double weight = 1 - ((double)q - (double)a) / ((double)b - (double)a);
  prev_weight = (float)std::clamp(number_or_zero(weight), 0.0, 1.0);

  // On the first frame of the pair no blending is needed. No search has run for this output, so
  // the overlay shows points instead of arrows.
  if (q == a) {
    if (out != prev_frame) out->copy_from(prev_frame);
    if (config.optic_flow) draw_vectors(0);
  } else if (config.optic_flow) {
    optic_flow();
  } else {
    average();
  }
  current_frame = nullptr;
  return 0;
}

// Makes prev_frame and next_frame hold the two ends of the range, reading as little as possible. A
// position of -1 marks a frame whose content cannot be relied on.
void Inbetween::fill_border(double frame_rate, int64_t position) {
  int64_t first = range_start, second = range_end;
  if (get_direction() == 1) {
    first = add_saturated(first, 1);
    second = add_saturated(second, 1);
  }
  // Both positions must be non-negative for the shortcut, so a failed read is retried even when
  // the same output frame is asked for again.
  if (position == last_position && std::fabs(frame_rate - last_rate) < 0.001 && prev_position >= 0 &&
      next_position >= 0 && prev_position == first && next_position == second)
    return;

  // A frame read once is kept when the pair moves on by one.
  if (first == next_position || second == prev_position) {
    // Pointers and positions must swap together. Going from the pair 3, 4 to 4, 5 makes the old
    // next frame the first one, and only 5 is read; going back to 2, 3 reuses frame 3 as the
    // second.
    std::swap(prev_frame, next_frame);
    std::swap(prev_position, next_position);
  }
  double rate = effective_rate;
  if (!InbetweenConfig::usable_rate(rate)) rate = frame_rate;
  if (prev_position != first) {
    // A frame the host could not give is read again next time.
    prev_position = read_frame(prev_frame, 0, first, rate, 0) == 1 ? -1 : first;
  }
  if (next_position != second) {
    next_position = read_frame(next_frame, 0, second, rate, 0) == 1 ? -1 : second;
  }
  last_position = position;
  last_rate = frame_rate;
}

namespace {

template <class M>
void crossfade(VFrame* out, VFrame* prev, VFrame* next, float w) {
  using T = typename M::type;
  // Counts components rather than pixels, so alpha is faded along with the colours.
  const int n = out->get_w() * M::components;
  const int h = out->get_h();
  if constexpr (M::is_float) {
    const float iw = 1 - w;
    for (int y = 0; y < h; y++) {
      const T* p = (const T*)prev->get_row(y);
      const T* q = (const T*)next->get_row(y);
      T* o = (T*)out->get_row(y);
      for (int i = 0; i < n; i++) o[i] = p[i] * w + q[i] * iw;
    }
  } else {
    const uint32_t max = M::max;
    // The two integer weights add up to exactly max, so equal inputs come out unchanged and the
    // result cannot exceed max. With max 255 and w 0.2, c is 51 and ic is 204; samples 200 and 100
    // give (200 * 51 + 100 * 204) / 255 = 120.
    const uint32_t c = (uint32_t)limit_to(w * (float)max, (int)max);
    const uint32_t ic = max - c;
    for (int y = 0; y < h; y++) {
      const T* p = (const T*)prev->get_row(y);
      const T* q = (const T*)next->get_row(y);
      T* o = (T*)out->get_row(y);
      // The products are widened to 64 bits because a large sample times a large weight, summed
      // twice, may not fit in 32.
      for (int i = 0; i < n; i++) o[i] = (T)(((uint64_t)p[i] * c + (uint64_t)q[i] * ic) / max);
    }
  }
}

}  // namespace

// Relies on fill_border and prev_weight having been brought up to date by process_buffer.
void Inbetween::average() {
  VFrame* out = output_frame();
  if (!out || !prev_frame || !next_frame) return;
  cmodel_dispatch(out->get_color_model(), [&](auto m) { crossfade<decltype(m)>(out, prev_frame, next_frame, prev_weight); });
}

// Lays out the grid over the held frame and keeps existing blocks, with their vectors, as long as
// the count is unchanged. That lets draw_vectors call it again after optic_flow without losing
// anything.
void Inbetween::create_macroblocks() {
  const int s = std::max(config.macroblock_size, 1);
  const int W = prev_frame ? prev_frame->get_w() : 0, H = prev_frame ? prev_frame->get_h() : 0;
  // Partial blocks at the right and bottom count as whole ones: 1920 x 1080 with size 16 gives 120
  // x 68.
  x_macroblocks = W / s + (W % s ? 1 : 0);
  y_macroblocks = H / s + (H % s ? 1 : 0);
  const int total = x_macroblocks * y_macroblocks;
  if (total != (int)macroblocks.size()) {
    for (auto* mb : macroblocks) delete mb;
    macroblocks.clear();
    // New blocks hold no vector.
    flow_current = 0;
  }
  total_macroblocks = total;
  for (int i = 0; i < total; i++) {
    if (i >= (int)macroblocks.size()) macroblocks.push_back(new OpticFlowMacroblock);
    OpticFlowMacroblock* mb = macroblocks[i];
    // These are block centres, and the centre of a partial block can lie outside the frame: in row
    // 67 at size 16, y is 8 + 16 * 67 = 1080, one past the last line of a 1080-line frame.
    mb->x = s / 2 + s * (i % x_macroblocks);
    mb->y = s / 2 + s * (i / x_macroblocks);
  }
}

// Runs the stages in a fixed order: search, filling of blocks without a vector, warp, overlay. The
// filling needs the validity flags left by the search, and the warp needs the finished grid.
void Inbetween::optic_flow() {
  create_macroblocks();
  const int workers = std::max(get_project_smp(), 0) + 1;
  if (total_macroblocks > 0) {
    // The vectors depend on the pair, the block size and the radius, not on the place between the
    // two frames. Several outputs within one pair can therefore share a single search.
    const bool stays = optic_flow_engine && flow_current && prev_position == flow_position1 &&
                       next_position == flow_position2 && config.macroblock_size == flow_size &&
                       config.search_radius == flow_radius;
    if (!optic_flow_engine) optic_flow_engine = new OpticFlow(this, workers, workers);
    if (!stays) {
      // Up to sixteen packages per worker, but no more than there are blocks: 9 workers and 8160
      // blocks give 144.
      optic_flow_engine->set_package_count(std::min(total_macroblocks, workers * 16));
      optic_flow_engine->process_packages();
      flow_searches++;
      invalid.clear();
      for (int i = 0; i < total_macroblocks; i++)
        if (!macroblocks[i]->is_valid) invalid.push_back(i);
      if (!invalid.empty()) {
        if (!blend) blend = new BlendMacroblock(this, workers, workers);
        blend->set_package_count(std::min(workers, (int)invalid.size()));
        blend->process_packages();
      }
    }
    if (!warp) warp = new Warp(this, workers, workers);
    // Outside the reuse test, because a new picture is needed even when the vectors are kept.
    warp->process_packages();
  }
  // Records what the vectors were made for; the reuse test compares against these on the next
  // call.
  flow_position1 = prev_position;
  flow_position2 = next_position;
  flow_size = config.macroblock_size;
  flow_radius = config.search_radius;
  flow_current = 1;
  draw_vectors(1);
}

// Tests two angular ranges in radians. The comparisons are strict, so ranges that merely touch do
// not overlap.
int Inbetween::angles_overlap(float a1, float a2, float b1, float b2) {
  const float two_pi = (float)(2 * M_PI);
  // Both ends move by a full turn together, which keeps the width of the range. For -0.2 to 0.1
  // against -0.1 to 0.3 the comparison becomes 6.08 to 6.38 against 6.18 to 6.58, an overlap.
  if (a1 < 0 || a2 < 0) {
    a1 += two_pi;
    a2 += two_pi;
  }
  if (b1 < 0 || b2 < 0) return a2 > b1 + two_pi && b2 + two_pi > a1;
  return b1 < a2 && b2 > a1;
}

// Estimates the vector of one block from the valid blocks it can see, weighted by nearness. The
// work is done on a private copy of the grid, in scratch when the caller supplies one, so
// concurrent calls need separate scratch vectors. The validity flag is not changed, so estimated
// vectors do not become sources for other blocks.
void Inbetween::blend_macroblock(int number, std::vector<OpticFlowMacroblock>* scratch) {
  if (number < 0 || number >= (int)macroblocks.size()) return;
  std::vector<OpticFlowMacroblock> own;
  std::vector<OpticFlowMacroblock>& grid = scratch ? *scratch : own;
  const int total = (int)macroblocks.size();
  grid.resize(total);
  // The vectors of other blocks without one are being filled in by other
  // workers meanwhile: only their places are taken.
  for (int i = 0; i < total; i++) {
    const OpticFlowMacroblock& b = *macroblocks[i];
    if (b.is_valid) {
      grid[i].copy_from(b);
    } else {
      grid[i] = OpticFlowMacroblock();
      grid[i].x = b.x;
      grid[i].y = b.y;
    }
  }
  // This reference stays good because the grid is not resized after this point.
  OpticFlowMacroblock& m = grid[number];

  // Every other valid block covers the angles under which m sees it.
  for (int i = 0; i < total; i++) {
    OpticFlowMacroblock& b = grid[i];
    b.visible = 0;
    if (i == number || !b.is_valid) continue;
    const int dx = b.x - m.x, dy = b.y - m.y;
    const float angle = std::atan2((float)dy, (float)dx);
    b.dist = std::sqrt((float)dx * dx + (float)dy * dy);
    // The range narrows with distance: at size 16, a block 16 away gets sin(1) * 0.5, about 0.42
    // radians to each side, and one 160 away about 0.05. The distance cannot be zero, since
    // different blocks have different centres.
    const float half = std::sin(config.macroblock_size / b.dist) * 0.5f;
    b.angle1 = angle - half;
    b.angle2 = angle + half;
    b.visible = 1;
  }
  // A nearer valid block hides a farther one in the same direction.  Which
  // blocks stay visible does not depend on the order the pairs are tried
  // in, so the nearer ones are tried nearest first: the ring around m
  // usually hides everything behind it at once.
  std::vector<int> order;
  order.reserve(total);
  for (int i = 0; i < total; i++)
    if (i != number && grid[i].is_valid) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](int l, int r) { return grid[l].dist < grid[r].dist; });
  for (int r : order) {
    OpticFlowMacroblock& far = grid[r];
    for (int s : order) {
      const OpticFlowMacroblock& near = grid[s];
      // The list is sorted, so no later entry can be nearer. Blocks at equal distance do not hide
      // each other, and a block never gets to be tested against itself.
      if (!(far.dist > near.dist)) break;
      // The nearer block counts even if it has been hidden itself, which is why the outcome does
      // not depend on the order of testing.
      if (angles_overlap(near.angle1, near.angle2, far.angle1, far.angle2)) {
        far.visible = 0;
        break;
      }
    }
  }

  float dmax = 0, dmin = 0;
  bool any = false;
  for (int i : order) {
    if (!grid[i].visible) continue;
    if (!any || grid[i].dist > dmax) dmax = grid[i].dist;
    if (!any || grid[i].dist < dmin) dmin = grid[i].dist;
    any = true;
  }
  // With no valid block in sight, the vector is left as it was.
  if (!any) return;
  float total_weight = 0, sx = 0, sy = 0;
  for (int i : order) {
    if (!grid[i].visible) continue;
    // The nearest block gets weight dmax and the farthest dmin. Distances 16 and 32 give weights
    // 32 and 16, so dx values of 12 and 6 average to (32 * 12 + 16 * 6) / 48 = 10.
    const float weight = dmax - grid[i].dist + dmin;
    total_weight += weight;
    sx += weight * grid[i].dx;
    sy += weight * grid[i].dy;
  }
  if (total_weight > 0) {
    // Only the vector of its own block is written to the shared grid.
    macroblocks[number]->dx = truncate_to_int(sx / total_weight);
    macroblocks[number]->dy = truncate_to_int(sy / total_weight);
  }
}

// -- the overlay --------------------------------------------------------------------------

void Inbetween::draw_pixel(VFrame* frame, int x, int y) {
  // Callers pass points outside the frame, such as centres of partial blocks, and depend on this
  // test.
  if (!frame || x < 0 || y < 0 || x >= frame->get_w() || y >= frame->get_h()) return;
  // Inverting what is there keeps the mark tied to the picture beneath it; a second drawing of the
  // same pixel undoes the colour change, apart from float rounding. Alpha is set to full so that
  // marks also show over transparent areas.
  cmodel_dispatch(frame->get_color_model(), [&](auto m) {
    using M = decltype(m);
    using T = typename M::type;
    T* p = (T*)frame->get_row(y) + x * M::components;
    if constexpr (M::is_float) {
      for (int k = 0; k < 3; k++) p[k] = 1 - p[k];
      if constexpr (M::has_alpha) p[3] = 1;
    } else if constexpr (M::is_yuv) {
      constexpr int mod = M::max + 1, half = mod / 2;
      p[0] = (T)(M::max - p[0]);
      // Adding mod keeps the dividend positive, as % in C++ would otherwise give a negative
      // remainder. With max 255, a value of 200 becomes (128 - 200 + 256) % 256 = 184.
      p[1] = (T)((half - (int)p[1] + mod) % mod);
      p[2] = (T)((half - (int)p[2] + mod) % mod);
      if constexpr (M::has_alpha) p[3] = (T)M::max;
    } else {
      for (int k = 0; k < 3; k++) p[k] = (T)(M::max - p[k]);
      if constexpr (M::has_alpha) p[3] = (T)M::max;
    }
  });
}

void Inbetween::draw_line(VFrame* frame, int x1, int y1, int x2, int y2) {
  // Differences in 64 bits: any ints give a line without overflow.
  const int64_t dx = (int64_t)x2 - x1, dy = (int64_t)y2 - y1;
  if (!dx && !dy) {
    draw_pixel(frame, x1, y1);
    return;
  }
  if (!frame) return;
  // Only the steps that land on the frame are visited.
  const int64_t w = frame->get_w(), h = frame->get_h();
  // Steps along the longer axis so that the line has no gaps. The ends are swapped to run upwards,
  // and span is at least 1 in both branches, so the divisions below are defined.
  if (std::llabs(dx) > std::llabs(dy)) {
    int64_t xs = x1, ys = y1, xe = x2, ye = y2;
    if (x2 < x1) std::swap(xs, xe), std::swap(ys, ye);
    const int64_t span = xe - xs, rise = ye - ys;
    // The end with the larger coordinate is left out. Clipping bounds the loop by the frame's
    // width however long the line is.
    const int64_t from = std::max<int64_t>(xs, 0), to = std::min<int64_t>(xe, w);
    for (int64_t x = from; x < to; x++) {
      // Measured from the true start, not the clipped one, so clipping does not shift the line.
      // From (0, 0) to (10, 4), x = 9 gives y = 36 / 10 = 3. The product of two 33-bit differences
      // can exceed 64 bits, hence __int128.
      const int64_t y = ys + (__int128)rise * (x - xs) / span;
      if (y >= 0 && y < h) draw_pixel(frame, (int)x, (int)y);
    }
  } else {
    int64_t xs = x1, ys = y1, xe = x2, ye = y2;
    if (y2 < y1) std::swap(xs, xe), std::swap(ys, ye);
    const int64_t span = ye - ys, run = xe - xs;
    const int64_t from = std::max<int64_t>(ys, 0), to = std::min<int64_t>(ye, h);
    for (int64_t y = from; y < to; y++) {
      const int64_t x = xs + (__int128)run * (y - ys) / span;
      if (x >= 0 && x < w) draw_pixel(frame, (int)x, (int)y);
    }
  }
}

void Inbetween::draw_arrow(VFrame* frame, int x1, int y1, int x2, int y2) {
  draw_line(frame, x1, y1, x2, y2);
  // A line without length has no direction, so it stays a single point without a head.
  if (x1 == x2 && y1 == y2) return;
  float a;
  if (x1 == x2)
    a = (float)(y2 > y1 ? M_PI / 2 : -M_PI / 2);
  else
    a = std::atan((float)((double)y2 - y1) / (float)((double)x2 - x1));
  const float spread = 2.530727495723784f;
  // Offsets of the two head strokes, scaled to a length of 10. For an arrow pointing right, a is 0
  // and the strokes end at about (-8, 5) and (-8, -5) from the tip.
  const int cx1 = truncate_to_int(std::cos(a + spread) * 10), sy1 = truncate_to_int(std::sin(a + spread) * 10);
  const int cx2 = truncate_to_int(std::cos(a - spread) * 10), sy2 = truncate_to_int(std::sin(a - spread) * 10);
  // Adds in 64 bits and clamps, so a tip near the int limits cannot overflow.
  auto end = [](int v, int d) { return (int)std::clamp<int64_t>((int64_t)v + d, INT_MIN, INT_MAX); };
  // atan yields the same angle for a line and its reverse, so arrows pointing left need their
  // offsets negated.
  if (x2 < x1) {
    draw_line(frame, x2, y2, end(x2, -cx1), end(y2, -sy1));
    draw_line(frame, x2, y2, end(x2, -cx2), end(y2, -sy2));
  } else {
    draw_line(frame, x2, y2, end(x2, cx1), end(y2, sy1));
    draw_line(frame, x2, y2, end(x2, cx2), end(y2, sy2));
  }
}

void Inbetween::draw_rect(VFrame* frame, int x1, int y1, int x2, int y2) {
  draw_line(frame, x1, y1, x2, y1);
  draw_line(frame, x2, y1, x2, y2);
  draw_line(frame, x2, y2, x1, y2);
  draw_line(frame, x1, y2, x1, y1);
}

// Draws over the finished picture, so it has to come after the copy or the warp.
void Inbetween::draw_vectors(int with_arrows) {
  if (!config.draw_vectors) return;
  VFrame* out = output_frame();
  if (!out) return;
  // Needed when the output is a plain copy of the first frame, as optic_flow has not laid out the
  // grid for that call.
  create_macroblocks();
  if (!total_macroblocks) return;
  for (int i = 0; i < total_macroblocks; i++) {
    const OpticFlowMacroblock* mb = macroblocks[i];
    // Integer division drops the remainder, so components below 4 in size vanish: a vector of (3,
    // -3) leaves just a point, and dx = 10 moves the tip 2 pixels left.
    if (with_arrows)
      draw_arrow(out, mb->x, mb->y, mb->x - mb->dx / 4, mb->y - mb->dy / 4);
    else
      draw_pixel(out, mb->x, mb->y);
  }
  // Index of the central block, in range because both counts are at least 1 here. A grid of 120 x
  // 68 gives 120 * 34 + 60 = 4140.
  const int middle = x_macroblocks * (y_macroblocks / 2) + x_macroblocks / 2;
  const OpticFlowMacroblock* mb = macroblocks[middle];
  const int s = config.macroblock_size, r = config.search_radius;
  draw_rect(out, mb->x - s / 2, mb->y - s / 2, mb->x + s / 2, mb->y + s / 2);
  // The outer rectangle adds the search radius on each side: size 16 and radius 16 reach 24 pixels
  // from the centre, against 8 for the block itself.
  draw_rect(out, mb->x - s / 2 - r, mb->y - s / 2 - r, mb->x + s / 2 + r, mb->y + s / 2 + r);
}
