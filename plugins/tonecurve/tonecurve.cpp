#include "histogram.h"

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "saturate.h"
#include "units.h"
#include "vframe.h"
#include "bytetables.h"
#include "unitcodes.h"
#include "yuv.h"
#include "hsvvector512.h"
#include "yuvvector512.h"

#include <cstdlib>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new HistogramMain(server); }

// -- points -------------------------------------------------------------------------------

int HistogramPoint::equivalent(const HistogramPoint* that) const {
  auto near = [](float a, float b) { return fabs((double)a - (double)b) < 0.001; };
  return near(x, that->x) && near(y, that->y) && near(xoffset_left, that->xoffset_left) &&
         near(xoffset_right, that->xoffset_right) && near(gradient, that->gradient);
}

void HistogramPoint::copy_from(const HistogramPoint* that) {
  x = that->x;
  y = that->y;
  gradient = that->gradient;
  xoffset_left = that->xoffset_left;
  xoffset_right = that->xoffset_right;
}

HistogramPoints::HistogramPoints() { clear(); }

HistogramPoints::~HistogramPoints() = default;

HistogramPoint* HistogramPoints::insert(float x, float y) {
  HistogramPoint* here = first;
  while (here && !(here->x > x)) here = here->next;
  HistogramPoint* point = new HistogramPoint;
  point->x = x;
  point->y = y;
  return insert_before(here, point);
}

int HistogramPoints::cmprx(HistogramPoint* a, HistogramPoint* b) {
  return a->x < b->x ? -1 : (a->x == b->x ? 0 : 1);
}

void HistogramPoints::clear() {
  remove_all();
  HistogramPoint* point = insert(0, 0);
  point->gradient = 1.0f;
  point->xoffset_left = 0;
  point->xoffset_right = 0.05f;
  point = insert(1, 1);
  point->gradient = 1.0f;
  point->xoffset_left = -0.05f;
  point->xoffset_right = 0;
}

void HistogramPoints::boundaries() {
  for (HistogramPoint* p = first; p; p = p->next) {
    p->x = keyframe_setting(p->x, 0, 1, 0);
    p->y = keyframe_setting(p->y, 0, 1, 0);
  }
}

int HistogramPoints::equivalent(HistogramPoints* that) {
  HistogramPoint *a = first, *b = that->first;
  for (; a && b; a = a->next, b = b->next)
    if (!a->equivalent(b)) return 0;
  return !a && !b;
}

void HistogramPoints::copy_from(HistogramPoints* that) {
  if (that == this) return;
  remove_all();
  for (HistogramPoint* p = that->first; p; p = p->next) append(new HistogramPoint)->copy_from(p);
}

void HistogramPoints::interpolate(HistogramPoints* prev, HistogramPoints* next, double prev_scale,
                                  double next_scale) {
  HistogramPoint *a = prev->first, *b = next->first, *target = first;
  auto mix = [&](float p, float n) { return (float)(p * prev_scale + n * next_scale); };
  while (a || b) {
    HistogramPoint* out = target ? target : append(new HistogramPoint);
    if (a && b) {
      out->x = mix(a->x, b->x);
      out->y = mix(a->y, b->y);
      out->gradient = mix(a->gradient, b->gradient);
      out->xoffset_left = mix(a->xoffset_left, b->xoffset_left);
      out->xoffset_right = mix(a->xoffset_right, b->xoffset_right);
    } else {
      out->copy_from(a ? a : b);
    }
    if (a) a = a->next;
    if (b) b = b->next;
    target = out->next;
  }
  while (target) {
    HistogramPoint* gone = target;
    target = target->next;
    delete gone;
  }
  sort(cmprx);
}

// -- configuration ------------------------------------------------------------------------

HistogramConfig::HistogramConfig() { reset(1); }

void HistogramConfig::reset_points() {
  for (int i = 0; i < HISTOGRAM_MODES; i++) points[i].clear();
}

void HistogramConfig::reset(int do_mode) {
  reset_points();
  for (int i = 0; i < HISTOGRAM_MODES; i++) {
    output_min[i] = 0;
    output_max[i] = 1;
  }
  if (do_mode) {
    automatic = 0;
    threshold = 1.0f;
    split = 0;
    smoothMode = HISTOGRAM_LINEAR;
  }
}

void HistogramConfig::boundaries() {
  for (int i = 0; i < HISTOGRAM_MODES; i++) {
    points[i].boundaries();
    output_min[i] = keyframe_setting(output_min[i], HISTOGRAM_MIN_INPUT, HISTOGRAM_MAX_INPUT, 0);
    output_max[i] = keyframe_setting(output_max[i], HISTOGRAM_MIN_INPUT, HISTOGRAM_MAX_INPUT, 1);
    output_min[i] = Units::quantize(output_min[i], 0.001f);
    output_max[i] = Units::quantize(output_max[i], 0.001f);
  }
  threshold = keyframe_setting(threshold, 0, 1, 1.0f);
}

int HistogramConfig::equivalent(HistogramConfig& that) {
  auto near = [](float a, float b) { return fabs((double)a - (double)b) < 0.001; };
  for (int i = 0; i < HISTOGRAM_MODES; i++) {
    if (!points[i].equivalent(&that.points[i]) || !near(output_min[i], that.output_min[i]) ||
        !near(output_max[i], that.output_max[i]))
      return 0;
  }
  return automatic == that.automatic && split == that.split && smoothMode == that.smoothMode &&
         near(threshold, that.threshold);
}

void HistogramConfig::copy_from(HistogramConfig& that) {
  for (int i = 0; i < HISTOGRAM_MODES; i++) {
    points[i].copy_from(&that.points[i]);
    output_min[i] = that.output_min[i];
    output_max[i] = that.output_max[i];
  }
  automatic = that.automatic;
  threshold = that.threshold;
  split = that.split;
  smoothMode = that.smoothMode;
}

void HistogramConfig::interpolate(HistogramConfig& prev, HistogramConfig& next, int64 prev_frame,
                                  int64 next_frame, int64 current_frame) {
  const KeyframeWeights wt = keyframe_weights(prev_frame, next_frame, current_frame);
  auto mix = [&](float a, float b) { return (float)(a * wt.prev + b * wt.next); };
  for (int i = 0; i < HISTOGRAM_MODES; i++) {
    points[i].interpolate(&prev.points[i], &next.points[i], wt.prev, wt.next);
    output_min[i] = mix(prev.output_min[i], next.output_min[i]);
    output_max[i] = mix(prev.output_max[i], next.output_max[i]);
  }
  threshold = mix(prev.threshold, next.threshold);
  automatic = prev.automatic;
  split = prev.split;
  smoothMode = prev.smoothMode;
}

// -- the client ---------------------------------------------------------------------------

HistogramTables::~HistogramTables() { release(); }

void HistogramTables::release() {
  for (int i = 0; i < HISTOGRAM_MODES; i++) {
    delete[] lookup[i];
    delete[] linear[i];
    delete[] smoothed[i];
    lookup[i] = nullptr;
    linear[i] = nullptr;
    smoothed[i] = nullptr;
  }
}

HistogramMain::HistogramMain(PluginServer* server) : PluginVClient(server) {}

HistogramMain::~HistogramMain() {
  drop_native_panel();
  reset();
}

void HistogramMain::reset() {
  tables.release();
  for (int i = 0; i < HISTOGRAM_MODES; i++) {
    delete[] accum[i];
    accum[i] = nullptr;
  }
  delete engine;
  engine = nullptr;
  slots = 0;
}

int HistogramMain::is_realtime() { return 1; }
const char* HistogramMain::plugin_title() { return N_("Histogram Bezier"); }
int HistogramMain::has_native_panel() { return getenv("NRV_TONECURVE_LEGACY_WINDOW") ? 0 : 1; }
PluginClientWindow* HistogramMain::new_window() { return new HistogramWindow(this); }

HistogramWindow* HistogramMain::get_window() {
  return thread && thread->window ? static_cast<HistogramWindow*>(thread->window) : nullptr;
}

int HistogramMain::slots_of(VFrame* frame) {
  const int model = frame->get_color_model();
  const int components = std::max(1, KT_CModels::components(model));
  return KT_CModels::calculate_pixelsize(model) / components < 2 ? 256 : 65536;
}

void HistogramMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("HISTOGRAM");
  char name[32];
  for (int i = 0; i < HISTOGRAM_MODES; i++) {
    snprintf(name, sizeof(name), "OUTPUT_MIN_%d", i);
    output.tag.set_property(name, config.output_min[i]);
    snprintf(name, sizeof(name), "OUTPUT_MAX_%d", i);
    output.tag.set_property(name, config.output_max[i]);
  }
  output.tag.set_property("AUTOMATIC", config.automatic);
  output.tag.set_property("THRESHOLD", config.threshold);
  output.tag.set_property("SPLIT", config.split);
  output.tag.set_property("INTERPOLATION", config.smoothMode);
  output.append_tag();
  output.tag.set_title("/HISTOGRAM");
  output.append_tag();
  output.append_newline();
  for (int j = 0; j < HISTOGRAM_MODES; j++) {
    output.tag.set_title("POINTS");
    output.append_tag();
    output.append_newline();
    for (HistogramPoint* p = config.points[j].first; p; p = p->next) {
      output.tag.set_title("POINT");
      output.tag.set_property("X", p->x);
      output.tag.set_property("Y", p->y);
      output.tag.set_property("GRADIENT", p->gradient);
      output.tag.set_property("XOFFSET_LEFT", p->xoffset_left);
      output.tag.set_property("XOFFSET_RIGHT", p->xoffset_right);
      output.append_tag();
      output.tag.set_title("/POINT");
      output.append_tag();
      output.append_newline();
    }
    output.tag.set_title("/POINTS");
    output.append_tag();
    output.append_newline();
  }
  output.terminate_string();
}

void HistogramMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  int current_input_mode = 0;
  char name[32];
  while (!input.read_tag()) {
    if (input.tag.title_is("HISTOGRAM")) {
      for (int i = 0; i < HISTOGRAM_MODES; i++) {
        snprintf(name, sizeof(name), "OUTPUT_MIN_%d", i);
        config.output_min[i] = input.tag.get_property(name, config.output_min[i]);
        snprintf(name, sizeof(name), "OUTPUT_MAX_%d", i);
        config.output_max[i] = input.tag.get_property(name, config.output_max[i]);
      }
      config.automatic = input.tag.get_property("AUTOMATIC", config.automatic);
      config.threshold = input.tag.get_property("THRESHOLD", config.threshold);
      config.split = input.tag.get_property("SPLIT", config.split);
      config.smoothMode = input.tag.get_property("INTERPOLATION", config.smoothMode);
    } else if (input.tag.title_is("POINTS")) {
      if (current_input_mode >= HISTOGRAM_MODES) continue;
      HistogramPoints* points = &config.points[current_input_mode++];
      points->remove_all();
      while (!input.read_tag()) {
        if (input.tag.title_is("/POINTS")) break;
        if (!input.tag.title_is("POINT")) continue;
        HistogramPoint* point =
            points->insert(input.tag.get_property("X", 0.0f), input.tag.get_property("Y", 0.0f));
        point->gradient = input.tag.get_property("GRADIENT", 1.0f);
        point->xoffset_left = input.tag.get_property("XOFFSET_LEFT", -0.02f);
        point->xoffset_right = input.tag.get_property("XOFFSET_RIGHT", 0.02f);
      }
    }
  }
  config.boundaries();
}

int HistogramMain::load_configuration() {
  HistogramConfig old_config;
  old_config.copy_from(config);

  KeyFrame* prev_keyframe = get_prev_keyframe(get_source_position(), 1);
  int64 prev_position = edl_to_local(prev_keyframe->position);
  read_data(prev_keyframe);
  HistogramConfig prev_config;
  prev_config.copy_from(config);

  KeyFrame* next_keyframe = get_next_keyframe(get_source_position(), 1);
  if (next_keyframe) {
    int64 next_position = edl_to_local(next_keyframe->position);
    read_data(next_keyframe);
    HistogramConfig next_config;
    next_config.copy_from(config);
    int64 current = get_source_position();
    if (next_position == prev_position) {
      prev_position = current;
      next_position = current + 1;
    }
    config.interpolate(prev_config, next_config, prev_position, next_position, current);
  }
  return !config.equivalent(old_config);
}

// -- curves -------------------------------------------------------------------------------

namespace {

// The two points of a curve around an input: the first point in the list
// whose x is past the input, and the last one whose x is not (the ends of
// the unit square where there is none).  The search gives the same two
// points for every input from `from` up to but not including `until`, the
// nearest x of the list on either side, so a run of inputs that stays
// between them takes the points once.
struct CurveSpan {
  float next_x = 1, next_y = 1, next_gradient = 1, next_left = 0;
  float prev_x = 0, prev_y = 0, prev_gradient = 1, prev_right = 0;
  float from = 1, until = 0;  // empty: no input is inside yet

  bool holds(float input) const { return input >= from && input < until; }

  void find(const HistogramPoints& points, float input) {
    *this = CurveSpan();
    from = -std::numeric_limits<float>::infinity(), until = std::numeric_limits<float>::infinity();
    for (HistogramPoint* p = points.first; p; p = p->next)
      if (p->x > input) {
        next_x = p->x, next_y = p->y, next_gradient = p->gradient, next_left = p->xoffset_left;
        break;
      }
    for (HistogramPoint* p = points.last; p; p = p->previous)
      if (p->x <= input) {
        prev_x = p->x, prev_y = p->y, prev_gradient = p->gradient, prev_right = p->xoffset_right;
        break;
      }
    for (HistogramPoint* p = points.first; p; p = p->next) {
      if (p->x > input) until = std::min(until, p->x);
      else if (p->x <= input) from = std::max(from, p->x);
    }
  }

  // The curve at an input inside the span, in the given smoothing.
  float at(float input, int smooth_mode) const {
    const float d = next_x - prev_x;
    if (fabsf(d) < 0.001f) return input * next_y;
    const float u = input - prev_x;
    switch (smooth_mode) {
      case HISTOGRAM_LINEAR:
        return prev_y + u * (next_y - prev_y) / d;
      case HISTOGRAM_POLYNOMINAL: {
        const float dy = next_y - prev_y;
        const float a = (d * prev_gradient + d * next_gradient - 2 * dy) / (d * d * d);
        const float b = (3 * dy - 2 * d * prev_gradient - d * next_gradient) / (d * d);
        return a * u * u * u + b * u * u + prev_gradient * u + prev_y;
      }
      case HISTOGRAM_BEZIER: {
        const float t = u / d;
        const float p0 = prev_y, p1 = prev_y + prev_right * prev_gradient;
        const float p2 = next_y + next_left * next_gradient, p3 = next_y;
        auto lerp = [t](float a, float b) { return a + (b - a) * t; };
        const float q0 = lerp(p0, p1), q1 = lerp(p1, p2), q2 = lerp(p2, p3);
        const float r0 = lerp(q0, q1), r1 = lerp(q1, q2);
        return lerp(r0, r1);
      }
      default:
        return 0;
    }
  }
};

// A curve's value at an input: 0 below the unit range, 1 above it, else
// from the span, which is found again only where the input has left it.  No
// number finds the ends of the square (no point is on either side of it),
// and the span it leaves holds no input.
float curve_at(const HistogramPoints& points, int smooth_mode, float input, CurveSpan& span) {
  if (input < 0) return 0;
  if (input > 1) return 1;
  if (!span.holds(input)) {
    span.find(points, input);
    if (std::isnan(input)) span.from = 1, span.until = 0;
  }
  return span.at(input, smooth_mode);
}

// calculate_linear with the spans of the channel's curve and of the value
// curve kept by the caller.
float linear_through(const HistogramConfig& config, float input, int channel, int use_value, CurveSpan& span,
                     CurveSpan& value_span) {
  float output = curve_at(config.points[channel], config.smoothMode, input, span);
  if (use_value) {
    output = curve_at(config.points[HISTOGRAM_VALUE], config.smoothMode, output, value_span);
    output = config.output_min[HISTOGRAM_VALUE] +
             (config.output_max[HISTOGRAM_VALUE] - config.output_min[HISTOGRAM_VALUE]) * output;
  }
  return config.output_min[channel] + (config.output_max[channel] - config.output_min[channel]) * output;
}

}  // namespace

float HistogramMain::calculate_linear(float input, int channel, int use_value) {
  CurveSpan span, value_span;
  return linear_through(config, input, channel, use_value, span, value_span);
}

float HistogramMain::calculate_smooth(const float* table, int bins, float input) {
  const float pos = (float)(((double)input + 0.1) * bins / 1.2);
  const int last = bins - 1;
  float result;
  if (!(pos >= 0)) {  // below the range, or no number
    result = table[0];
  } else {
    // The neighbour is taken after holding the position to the table, so
    // that a far position (a float pixel of 1e30, infinity) reads the last
    // entry rather than one past INT_MAX.
    const int lo = std::min(truncate_to_int(pos), last), hi = std::min(lo + 1, last);
    result = table[lo] + (table[hi] - table[lo]) * (std::min(pos, (float)last) - lo);
  }
  if (!(result > 0)) return 0;
  return result > 1 ? 1 : result;
}

float HistogramMain::calculate_smooth(float input, int channel) {
  return calculate_smooth(smoothed[channel], get_bins(), input);
}

void HistogramMain::tabulate_curve(HistogramTables& t, int channel, int use_value,
                                   int lookup_slots) {
  const int bins = get_bins();
  if (!t.lookup[channel]) t.lookup[channel] = new int[bins];
  if (!t.smoothed[channel]) t.smoothed[channel] = new float[bins];
  if (!t.linear[channel]) t.linear[channel] = new float[bins];
  float* lin = t.linear[channel];
  // The inputs rise from bin to bin: the points around them are looked up
  // only where an input passes a point.
  CurveSpan span, value_span;
  for (int i = 0; i < bins; i++) {
    const float input = (float)i / bins;
    lin[i] = linear_through(config, (float)(input * HISTOGRAM_RANGE + HISTOGRAM_MIN_INPUT), channel, use_value,
                            span, value_span);
  }
  memcpy(t.smoothed[channel], lin, sizeof(float) * bins);
  if (lookup_slots > 0) {
    const int last = lookup_slots - 1;
    for (int i = 0; i < lookup_slots; i++)
      t.lookup[channel][i] =
          truncate_to_int(calculate_smooth(t.smoothed[channel], bins, (float)i / last) * last);
  }
}

void HistogramMain::tabulate_curve(int channel, int use_value) {
  tabulate_curve(tables, channel, use_value, input ? slots : 0);
}

// -- histograms ---------------------------------------------------------------------------

void HistogramMain::make_engine(VFrame* frame) {
  if (engine) return;
  const int64 by_size =
      (int64)frame->get_w() * frame->get_h() *
          KT_CModels::calculate_pixelsize(frame->get_color_model()) / 524288 +
      2;
  // At least one client, also when the project leaves the processors at 0.
  const int n = (int)std::max<int64>(1, std::min<int64>(get_project_smp(), by_size));
  engine = new HistogramEngine(this, n, n);
}

void HistogramMain::calculate_histogram(VFrame* frame) {
  const int frame_slots = slots_of(frame);
  if (frame_slots != slots) {
    reset();
    slots = frame_slots;
  }
  const int bins = get_bins();
  for (int i = 0; i < HISTOGRAM_MODES; i++)
    if (!accum[i]) accum[i] = new int[bins]();
  make_engine(frame);
  engine->process_packages(0, frame);
  for (int c = 0; c < engine->get_total_clients(); c++) {
    HistogramUnit* unit = static_cast<HistogramUnit*>(engine->get_client(c));
    for (int i = 0; i < HISTOGRAM_MODES; i++) {
      if (c == 0) {
        memcpy(accum[i], unit->accum[i], sizeof(int) * bins);
      } else {
        for (int j = 0; j < bins; j++) accum[i][j] += unit->accum[i][j];
      }
    }
  }
  for (int i = 0; i < HISTOGRAM_MODES; i++) {
    accum[i][0] = 0;
    accum[i][bins - 1] = 0;
  }
}

void HistogramMain::calculate_automatic_levels(const int* values, int bins, int total_pixels,
                                               float* low, float* high) {
  const float factor = (float)((config.threshold - 1) * 0.5 + 1);
  const int64 count = truncate_to_int64((float)total_pixels * factor);
  auto level_of = [bins](int i) {
    return (float)((double)((float)i / bins) * HISTOGRAM_RANGE + HISTOGRAM_MIN_INPUT);
  };
  *high = 1.0f;
  int64 sum = 0;
  for (int i = 0; i < bins; i++) {
    sum += values[i];
    if (sum >= count) {
      *high = level_of(i);
      break;
    }
  }
  *low = 0;
  sum = 0;
  for (int i = bins - 1; i >= 0; i--) {
    sum += values[i];
    if (sum >= count) {
      *low = level_of(i);
      break;
    }
  }
}

void HistogramMain::calculate_automatic(VFrame* frame) {
  calculate_histogram(frame);
  config.reset_points();
  const int64 total = (int64)frame->get_w() * frame->get_h();
  const int total_pixels = (int)std::min<int64>(total, INT32_MAX);
  for (int c = 0; c < 3; c++) {
    float low, high;
    calculate_automatic_levels(accum[c], get_bins(), total_pixels, &low, &high);
    config.points[c].insert(high, 1.0f);
    config.points[c].insert(low, 0.0f);
  }
}

int HistogramMain::process_realtime(VFrame* input_ptr, VFrame* output_ptr) {
  input = input_ptr;
  output = output_ptr;
  int changed = load_configuration();
  const int frame_slots = slots_of(input);
  if (frame_slots != slots) {
    reset();
    slots = frame_slots;
    changed = 1;
  }
  send_render_gui(input);
  // A separate output of the input's size and model is written from the
  // input in the same pass (no copy first); any other goes through a copy.
  VFrame* source = output;
  if (input->get_rows()[0] != output->get_rows()[0]) {
    if (input->get_w() == output->get_w() && input->get_h() == output->get_h() &&
        input->get_color_model() == output->get_color_model() &&
        !KT_CModels::is_planar(input->get_color_model()) && input->get_color_model() != BC_COMPRESSED) {
      output->get_params()->copy_from(input->get_params());
      source = input;
    } else {
      output->copy_from(input);
    }
  }
  if (!lookup[0] || !smoothed[0] || !linear[0] || changed || config.automatic) {
    if (config.automatic) calculate_automatic(input);
    for (int c = 0; c < 3; c++) tabulate_curve(c, 1);
  }
  make_engine(input);
  engine->process_packages(1, output, source);
  return 0;
}

// -- editing side -------------------------------------------------------------------------

void HistogramMain::render_gui(void* data) {
  if (has_native_panel()) {
    post_panel_analysis(static_cast<VFrame*>(data));
    return;
  }
  HistogramWindow* window = get_window();
  if (!window || !data) return;
  VFrame* frame = static_cast<VFrame*>(data);
  calculate_histogram(frame);
  if (config.automatic) calculate_automatic(frame);
  window->lock_window("HistogramMain::render_gui");
  window->update_canvas();
  if (config.automatic) window->update_input();
  window->unlock_window();
}

void HistogramMain::update_gui() {
  if (has_native_panel()) {
    update_panel_from_playhead();
    return;
  }
  HistogramWindow* window = get_window();
  if (!window) return;
  window->lock_window("HistogramMain::update_gui");
  if (load_configuration()) {
    window->update(!config.automatic);
  }
  window->unlock_window();
}

// -- the pool -----------------------------------------------------------------------------

HistogramUnit::HistogramUnit(HistogramEngine* server, HistogramMain* plugin)
    : LoadClient(server), server(server), plugin(plugin), bins(plugin->get_bins()) {
  for (int i = 0; i < HISTOGRAM_MODES; i++) accum[i] = new int[bins]();
}

namespace {

inline int bin_of(int value, int offset, int bins) {
  const int bin = value + offset;
  return bin < 0 ? 0 : (bin >= bins ? bins - 1 : bin);
}

template <typename M>
void count_rows(HistogramUnit* unit, VFrame* frame, int row1, int row2) {
  using T = typename M::type;
  const int w = frame->get_w();
  const int slots = unit->plugin->slots;
  const int offset = (slots - 1) / 10;
  const int bins = unit->bins;
  int *red = unit->accum[0], *green = unit->accum[1], *blue = unit->accum[2],
      *value = unit->accum[3];
  const YUV& yuv = YUV::yuv;
  for (int y = row1; y < row2; y++) {
    const T* p = reinterpret_cast<const T*>(frame->get_rows()[y]);
    for (int x = 0; x < w; x++, p += M::components) {
      int r, g, b;
      if constexpr (M::is_float) {
        r = truncate_to_int(p[0] * 65535.0f);
        g = truncate_to_int(p[1] * 65535.0f);
        b = truncate_to_int(p[2] * 65535.0f);
      } else if constexpr (M::is_yuv) {
        if constexpr (sizeof(T) == 1) yuv.yuv_to_rgb_8(r, g, b, p[0], p[1], p[2]);
        else yuv.yuv_to_rgb_16(r, g, b, p[0], p[1], p[2]);
      } else {
        r = p[0], g = p[1], b = p[2];
      }
      red[bin_of(r, offset, bins)]++;
      green[bin_of(g, offset, bins)]++;
      blue[bin_of(b, offset, bins)]++;
      value[bin_of(std::max(r, std::max(g, b)), offset, bins)]++;
    }
  }
}

#ifdef NRV_HAVE_AVX512_PATHS
// Float pixels through the smoothed tables sixteen at a time, each colour
// channel in a register of its own, by the operations of calculate_smooth:
// the position in double, rounded to float, the two neighbouring entries
// gathered as one pair and mixed in float.
//
// The quotient by 1.2 (the double nearest it) is the product with the
// double nearest its reciprocal, mended once by the remainder, which a fused
// step forms exactly: the correctly rounded quotient wherever it is a normal
// double (the quotient of the product is within an ulp, and one step with
// the nearest reciprocal then rounds it correctly), as the division gives.
// A position above 2^60 is taken as 2^60 first (it reads the last entry all
// the same), so that an infinity leaves no remainder that is no number.
NRV_AVX512 inline __attribute__((always_inline)) __m256 smooth_position(__m256 x, int bins) {
  __m512d a = _mm512_mul_pd(_mm512_add_pd(_mm512_cvtps_pd(x), _mm512_set1_pd(0.1)), _mm512_set1_pd((double)bins));
  // vminpd gives its second operand where one is no number: that stays.
  a = _mm512_min_pd(_mm512_set1_pd(0x1p60), a);
  const __m512d d = _mm512_set1_pd(1.2), reciprocal = _mm512_set1_pd(1 / 1.2);
  const __m512d q = _mm512_mul_pd(a, reciprocal);
  const __m512d remainder = _mm512_fnmadd_pd(q, d, a);
  return _mm512_cvtpd_ps(_mm512_fmadd_pd(remainder, reciprocal, q));
}

NRV_AVX512 inline __attribute__((always_inline)) __m512 smooth_channel(__m512 x, const float* table, int bins) {
  const __m256 low = smooth_position(_mm512_castps512_ps256(x), bins);
  const __m256 high = smooth_position(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(x), 1)), bins);
  const __m512 pos = _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(low)), _mm256_castps_pd(high), 1));
  const __m512 zero = _mm512_setzero_ps(), first = _mm512_set1_ps(table[0]);
  const int last = bins - 1;
  const __mmask16 inside = _mm512_cmp_ps_mask(pos, zero, _CMP_GE_OQ);
  const __m512 held = _mm512_min_ps(pos, _mm512_set1_ps((float)last));
  const __m512i lo = _mm512_maskz_cvttps_epi32(inside, held);
  // Entries lo and lo + 1 as one pair, the pair starting no later than at
  // last - 1; at last both neighbours are the pair's second.
  const __m512i start = _mm512_min_epi32(lo, _mm512_set1_epi32(last - 1));
  const __m512i pair_low = _mm512_i32gather_epi64(_mm512_castsi512_si256(start), table, 4);
  const __m512i pair_high = _mm512_i32gather_epi64(_mm512_extracti64x4_epi64(start, 1), table, 4);
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  const __m512 second = _mm512_castsi512_ps(_mm512_permutex2var_epi32(pair_low, odd, pair_high));
  const __mmask16 at_last = _mm512_cmpeq_epi32_mask(lo, _mm512_set1_epi32(last));
  const __m512 a = _mm512_mask_blend_ps(at_last, _mm512_castsi512_ps(_mm512_permutex2var_epi32(pair_low, even, pair_high)), second);
  const __m512 b = second;
  const __m512 mixed = _mm512_add_ps(a, _mm512_mul_ps(_mm512_sub_ps(b, a), _mm512_sub_ps(held, _mm512_cvtepi32_ps(lo))));
  __m512 result = _mm512_mask_blend_ps(inside, first, mixed);
  result = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(result, zero, _CMP_GT_OQ), result);
  return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(result, _mm512_set1_ps(1.0f), _CMP_GT_OQ), result, _mm512_set1_ps(1.0f));
}

// A channel's sixteen values: where every one is an 8-bit code, from the
// channel's curve of the 256 codes; else by smooth_channel.
NRV_AVX512 inline __attribute__((always_inline)) __m512 smooth_or_code(__m512 x, const float* table, int bins,
                                                                       const float* codes) {
  __m512i k;
  if (hsvvector512::unit8_codes(x, k) == 0xffff) return _mm512_i32gather_ps(k, codes, 4);
  return smooth_channel(x, table, bins);
}

// The curves of the codes of a step's N registers of code lanes at once,
// by 512-bit byte permutes in place of gathers: the codes packed as bytes
// (sample s of the step at byte t with s = 16 m + 4 L + e for t = 16 L +
// 4 m + e, so that unpacking the four planes of results hands out the
// samples in order), each plane of the curves' bytes looked up 128 entries
// at a time, channel by channel (one channel when the three curves are
// one), under masks that leave every other byte as it is; lanes that are no
// colour (alpha) keep x.
template <int N, bool Alike>
NRV_AVX512 inline __attribute__((always_inline)) void codes_by_planes(const __m512i* k, const __m512* x,
                                                                      const __mmask16* colour,
                                                                      const uint8_t (*planes)[4][256],
                                                                      const __m512i order, const __mmask64* channel,
                                                                      __m512* out) {
  __m512i packed = _mm512_zextsi128_si512(_mm512_cvtepi32_epi8(k[0]));
  packed = _mm512_inserti32x4(packed, _mm512_cvtepi32_epi8(k[1]), 1);
  packed = _mm512_inserti32x4(packed, _mm512_cvtepi32_epi8(k[2]), 2);
  if constexpr (N == 4) packed = _mm512_inserti32x4(packed, _mm512_cvtepi32_epi8(k[3]), 3);
  const __m512i idx = _mm512_permutexvar_epi8(order, packed);
  const __mmask64 upper = _mm512_movepi8_mask(idx);
  __m512i plane[4];
  #pragma GCC unroll 4
  for (int b = 0; b < 4; b++) {
    __m512i r = idx;
    #pragma GCC unroll 3
    for (int c = 0; c < (Alike ? 1 : 3); c++) {
      const uint8_t* t = planes[c][b];
      const __mmask64 lanes = Alike ? ~(__mmask64)0 : channel[c];
      r = _mm512_mask2_permutex2var_epi8(_mm512_load_si512(t), r, lanes & ~upper, _mm512_load_si512(t + 64));
      r = _mm512_mask2_permutex2var_epi8(_mm512_load_si512(t + 128), r, lanes & upper, _mm512_load_si512(t + 192));
    }
    plane[b] = r;
  }
  const __m512i w01lo = _mm512_unpacklo_epi8(plane[0], plane[1]), w01hi = _mm512_unpackhi_epi8(plane[0], plane[1]);
  const __m512i w23lo = _mm512_unpacklo_epi8(plane[2], plane[3]), w23hi = _mm512_unpackhi_epi8(plane[2], plane[3]);
  const __m512i words[4] = {_mm512_unpacklo_epi16(w01lo, w23lo), _mm512_unpackhi_epi16(w01lo, w23lo),
                            _mm512_unpacklo_epi16(w01hi, w23hi), _mm512_unpackhi_epi16(w01hi, w23hi)};
  #pragma GCC unroll 4
  for (int j = 0; j < N; j++) out[j] = _mm512_mask_blend_ps(colour[j], x[j], _mm512_castsi512_ps(words[j]));
}

// From in into p (the same row or another; with Stream another, 64-byte
// aligned, whose code steps are written past the cache, as nothing here
// reads them again); alpha from in.  Sixteen pixels
// whose components are all 8-bit codes (a frame converted from 8 bits) take
// their results from the channels' curves of the codes as they lie, each
// lane from its own channel's.  Where the first sixteen components are
// codes but others not, each channel takes the codes where its sixteen are
// all codes and the smoothing where not; where the first are not (footage
// of finer values) every channel is smoothed without looking for codes,
// and so are the next seven steps.
template <int N, bool Alike, bool Stream>
NRV_AVX512 void smooth_float_row(const float* in, float* p, long steps, float* const* tables, int bins,
                                 const float (*codes)[256], const uint8_t (*planes)[4][256]) {
  // Lane l of the step's register j holds component (16 j + l) % N; alpha
  // is no colour.
  __mmask16 colour[N];
  for (int j = 0; j < N; j++) {
    colour[j] = 0;
    for (int l = 0; l < 16; l++)
      if ((16 * j + l) % N < 3) colour[j] |= (__mmask16)(1u << l);
  }
  // The byte order of codes_by_planes and each byte's channel there.
  alignas(64) unsigned char order_bytes[64];
  __mmask64 channel[3] = {0, 0, 0};
  for (int t = 0; t < 64; t++) {
    const int s = 16 * ((t / 4) % 4) + 4 * (t / 16) + t % 4;
    order_bytes[t] = (unsigned char)s;
    const int c = s < 16 * N ? s % N : 3;
    if (c < 3) channel[c] |= (__mmask64)1 << t;
  }
  const __m512i order = _mm512_load_si512(order_bytes);
  // Steps left to smooth without looking for codes.
  int unlooked = 0;
  for (long s = 0; s < steps; s++, in += 16 * N, p += 16 * N) {
    __m512 x[N];
    __m512i k[N];
    bool first_codes = false;
    if (unlooked > 0) {
      unlooked--;
    } else {
      x[0] = _mm512_loadu_ps(in);
      first_codes = (hsvvector512::unit8_codes(x[0], k[0]) | (__mmask16)~colour[0]) == 0xffff;
      if (!first_codes) unlooked = 7;
    }
    if (first_codes) {
      __mmask16 found = 0xffff;
      for (int j = 1; j < N; j++) {
        x[j] = _mm512_loadu_ps(in + 16 * j);
        found &= hsvvector512::unit8_codes(x[j], k[j]) | (__mmask16)~colour[j];
      }
      if (found == 0xffff) {
        __m512 out[N];
        codes_by_planes<N, Alike>(k, x, colour, planes, order, channel, out);
        for (int j = 0; j < N; j++) {
          if constexpr (Stream) _mm512_stream_ps(p + 16 * j, out[j]);
          else _mm512_storeu_ps(p + 16 * j, out[j]);
        }
        continue;
      }
    }
    __m512 r, g, b;
    YUVFloat512::load_rgbf<N>(in, r, g, b);
    if (first_codes) {
      r = smooth_or_code(r, tables[0], bins, codes[0]);
      g = smooth_or_code(g, tables[1], bins, codes[1]);
      b = smooth_or_code(b, tables[2], bins, codes[2]);
    } else {
      r = smooth_channel(r, tables[0], bins);
      g = smooth_channel(g, tables[1], bins);
      b = smooth_channel(b, tables[2], bins);
    }
    YUVFloat512::store_rgbf<N>(p, in, r, g, b);
  }
  if constexpr (Stream) _mm_sfence();
}
#endif

// From the rows of `source` into those of `frame` (the same frame or one of
// its size and model); pixels right of a split's diagonal are copied.
template <typename M>
void apply_rows(HistogramMain* plugin, const HistogramEngine* engine, VFrame* source, VFrame* frame, int row1,
                int row2) {
  using T = typename M::type;
  const int w = frame->get_w(), h = frame->get_h();
  const int split = plugin->config.split;
  const YUV& yuv = YUV::yuv;
  const int *lr = plugin->lookup[0], *lg = plugin->lookup[1], *lb = plugin->lookup[2];
  const int bins = plugin->get_bins();
  constexpr int N = M::components;
  // The 8-bit tables as bytes (their entries are 0 .. 255), alpha as it was.
  uint8_t tables[4][256];
  if constexpr (sizeof(T) == 1 && !M::is_float) {
    for (int i = 0; i < 256; i++)
      tables[0][i] = (uint8_t)lr[i], tables[1][i] = (uint8_t)lg[i], tables[2][i] = (uint8_t)lb[i],
      tables[3][i] = (uint8_t)i;
  }
  if constexpr (!M::is_float && !M::is_yuv && sizeof(T) == 1) {
    for (int y = row1; y < row2; y++) {
      const uint8_t* in = source->get_rows()[y];
      uint8_t* p = frame->get_rows()[y];
      const int end = split ? (int)((int64)y * w / h) : w;
      apply_byte_tables(in, p, end, N, tables, plugin->vector_paths);
      if (in != p && end < w) memcpy(p + (long)end * N, in + (long)end * N, (size_t)(w - end) * N);
    }
    return;
  }
  if constexpr (sizeof(T) == 1 && M::is_yuv) {
    // The host's 8-bit conversion around the three tables.
    if (plugin->vector_paths) {
      for (int y = row1; y < row2; y++) {
        const uint8_t* in = source->get_rows()[y];
        uint8_t* p = frame->get_rows()[y];
        const int end = split ? (int)((int64)y * w / h) : w;
        apply_byte_tables_yuv8(in, p, end, N, tables);
        if (in != p && end < w) memcpy(p + (long)end * N, in + (long)end * N, (size_t)(w - end) * N);
      }
      return;
    }
  }
#ifdef NRV_HAVE_AVX512_PATHS
  bool smooth_wide = false;
  if constexpr (M::is_float && N >= 3) smooth_wide = plugin->vector_paths == 1 && yuv_vector512_usable();
#endif
  if constexpr (M::is_float && N >= 3) {
    bool tables = plugin->vector_paths != 0;
#ifdef NRV_HAVE_AVX512_PATHS
    tables = tables && !smooth_wide;
#endif
    if (tables) {
      // Values that are 8-bit codes (frames converted from 8 bits) from each
      // channel's smoothed results for the 256 codes, made once a call;
      // others through the smoothed table itself.
      struct Smooth {
        const float* table;
        int bins;
        float operator()(float x) const { return HistogramMain::calculate_smooth(table, bins, x); }
      };
      const Smooth smooth[3] = {{plugin->smoothed[0], bins}, {plugin->smoothed[1], bins}, {plugin->smoothed[2], bins}};
      const unitcodes::CodeTable<Smooth> red(smooth[0]), green(smooth[1]), blue(smooth[2]);
#ifdef NRV_HAVE_AVX2_PATHS
      if (avx2_usable()) {
        // Eight values a step, from the three tables side by side.
        float tables[3][256];
        memcpy(tables[0], red.result, sizeof tables[0]);
        memcpy(tables[1], green.result, sizeof tables[1]);
        memcpy(tables[2], blue.result, sizeof tables[2]);
        auto slow = [&](float x, int ch) { return smooth[ch](x); };
        // A step with a value that is no code: calculate_smooth eight values
        // at a time, with its steps in its order (the position in double
        // precision, the rest in single), each lane from its channel's
        // table; the fourth components as they were.
        const int last = bins - 1;
        auto eight = [&](float* q, long i) NRV_AVX2 {
          const __m256 x = _mm256_loadu_ps(q);
          auto place = [&](__m128 v) NRV_AVX2 {
            const __m256d d = _mm256_add_pd(_mm256_cvtps_pd(v), _mm256_set1_pd(0.1));
            return _mm256_cvtpd_ps(_mm256_div_pd(_mm256_mul_pd(d, _mm256_set1_pd((double)bins)), _mm256_set1_pd(1.2)));
          };
          const __m256 pos = _mm256_set_m128(place(_mm256_extractf128_ps(x, 1)), place(_mm256_castps256_ps128(x)));
          const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps((float)last);
          const __m256 below = _mm256_cmp_ps(pos, zero, _CMP_NGE_UQ);
          const __m256 held = _mm256_min_ps(_mm256_blendv_ps(pos, zero, below), top);
          const __m256i lo = _mm256_cvttps_epi32(held);
          const __m256i hi = _mm256_min_epi32(_mm256_add_epi32(lo, _mm256_set1_epi32(1)), _mm256_set1_epi32(last));
          const int phase = (int)(i % N);
          __m256 tlo = zero, thi = zero;
          for (int ch = 0; ch < 3; ch++) {
            alignas(32) int lanes[8];
            for (int l = 0; l < 8; l++) lanes[l] = (phase + l) % N == ch ? -1 : 0;
            const __m256 mask = _mm256_castsi256_ps(_mm256_load_si256((const __m256i*)lanes));
            tlo = _mm256_mask_i32gather_ps(tlo, smooth[ch].table, lo, mask, 4);
            thi = _mm256_mask_i32gather_ps(thi, smooth[ch].table, hi, mask, 4);
          }
          const __m256 frac = _mm256_sub_ps(held, _mm256_cvtepi32_ps(lo));
          __m256 result = _mm256_add_ps(tlo, _mm256_mul_ps(_mm256_sub_ps(thi, tlo), frac));
          result = _mm256_blendv_ps(result, tlo, below);
          result = _mm256_blendv_ps(result, zero, _mm256_cmp_ps(result, zero, _CMP_NGT_UQ));
          result = _mm256_blendv_ps(result, _mm256_set1_ps(1.0f), _mm256_cmp_ps(result, _mm256_set1_ps(1.0f), _CMP_GT_OQ));
          _mm256_storeu_ps(q, N == 4 ? _mm256_blend_ps(result, x, 0x88) : result);
        };
        for (int y = row1; y < row2; y++) {
          const T* in = reinterpret_cast<const T*>(source->get_rows()[y]);
          T* p = reinterpret_cast<T*>(frame->get_rows()[y]);
          const int end = split ? (int)((int64)y * w / h) : w;
          if (in != p && end < w)
            memcpy(p + (long)end * N, in + (long)end * N, (size_t)(w - end) * N * sizeof(T));
          unitcodes::apply_code_tables_x8(in, p, (long)end * N, N, tables[0], 256, slow, eight);
        }
        return;
      }
#endif
      for (int y = row1; y < row2; y++) {
        const T* in = reinterpret_cast<const T*>(source->get_rows()[y]);
        T* p = reinterpret_cast<T*>(frame->get_rows()[y]);
        const int end = split ? (int)((int64)y * w / h) : w;
        if (in != p && end < w)
          memcpy(p + (long)end * N, in + (long)end * N, (size_t)(w - end) * N * sizeof(T));
        for (int x = 0; x < end; x++, in += N, p += N) {
          p[0] = red(in[0]);
          p[1] = green(in[1]);
          p[2] = blue(in[2]);
          if constexpr (N == 4) p[3] = in[3];
        }
      }
      return;
    }
  }
  for (int y = row1; y < row2; y++) {
    const T* in = reinterpret_cast<const T*>(source->get_rows()[y]);
    T* p = reinterpret_cast<T*>(frame->get_rows()[y]);
    const int end = split ? (int)((int64)y * w / h) : w;
    if (in != p && end < w)
      memcpy(p + (long)end * N, in + (long)end * N, (size_t)(w - end) * N * sizeof(T));
    int x = 0;
#ifdef NRV_HAVE_AVX512_PATHS
    if constexpr (M::is_float && N >= 3) {
      if (smooth_wide) {
        const long steps = end / 16;
        const bool stream = in != p && ((uintptr_t)p & 63) == 0;
        if (engine->codes_alike && stream)
          smooth_float_row<N, true, true>(in, p, steps, plugin->smoothed, bins, engine->smooth_codes, engine->code_planes);
        else if (engine->codes_alike)
          smooth_float_row<N, true, false>(in, p, steps, plugin->smoothed, bins, engine->smooth_codes, engine->code_planes);
        else if (stream)
          smooth_float_row<N, false, true>(in, p, steps, plugin->smoothed, bins, engine->smooth_codes, engine->code_planes);
        else
          smooth_float_row<N, false, false>(in, p, steps, plugin->smoothed, bins, engine->smooth_codes, engine->code_planes);
        x = (int)(steps * 16);
        in += (long)x * N, p += (long)x * N;
      }
    }
#endif
    for (; x < end; x++, in += N, p += N) {
      if constexpr (M::is_float) {
        p[0] = HistogramMain::calculate_smooth(plugin->smoothed[0], bins, in[0]);
        p[1] = HistogramMain::calculate_smooth(plugin->smoothed[1], bins, in[1]);
        p[2] = HistogramMain::calculate_smooth(plugin->smoothed[2], bins, in[2]);
      } else if constexpr (M::is_yuv) {
        int r, g, b, yy, u, v;
        if constexpr (sizeof(T) == 1) {
          yuv.yuv_to_rgb_8(r, g, b, in[0], in[1], in[2]);
          yuv.rgb_to_yuv_8(lr[r], lg[g], lb[b], yy, u, v);
        } else {
          yuv.yuv_to_rgb_16(r, g, b, in[0], in[1], in[2]);
          yuv.rgb_to_yuv_16(lr[r], lg[g], lb[b], yy, u, v);
        }
        p[0] = (T)yy, p[1] = (T)u, p[2] = (T)v;
      } else {
        p[0] = (T)lr[in[0]], p[1] = (T)lg[in[1]], p[2] = (T)lb[in[2]];
      }
      if constexpr (N == 4) p[3] = in[3];
    }
  }
}

}  // namespace

void HistogramUnit::process_package(LoadPackage* package) {
  HistogramPackage* pkg = static_cast<HistogramPackage*>(package);
  VFrame* frame = server->data;
  if (!frame || frame->get_w() <= 0) return;
  if (server->operation == 0) {
    cmodel_dispatch(frame->get_color_model(),
                    [&](auto m) { count_rows<decltype(m)>(this, frame, pkg->start, pkg->end); });
    counted = true;
  } else {
    cmodel_dispatch(frame->get_color_model(),
                    [&](auto m) {
          apply_rows<decltype(m)>(plugin, server, server->source ? server->source : frame, frame,
                                  pkg->start, pkg->end);
        });
  }
}

void HistogramEngine::process_packages(int operation, VFrame* data, VFrame* source) {
  this->operation = operation;
  this->data = data;
  this->source = source;
  if (operation == 1 && data && KT_CModels::is_float(data->get_color_model())) {
    const int bins = plugin->get_bins();
    for (int c = 0; c < 3; c++)
      for (int k = 0; k < 256; k++)
        smooth_codes[c][k] = HistogramMain::calculate_smooth(plugin->smoothed[c], bins, (float)k / 255.0f);
    for (int c = 0; c < 3; c++)
      for (int k = 0; k < 256; k++) {
        uint32_t u;
        memcpy(&u, &smooth_codes[c][k], 4);
        for (int b = 0; b < 4; b++) code_planes[c][b][k] = (uint8_t)(u >> (8 * b));
      }
    codes_alike = !memcmp(smooth_codes[0], smooth_codes[1], sizeof(smooth_codes[0])) &&
                  !memcmp(smooth_codes[0], smooth_codes[2], sizeof(smooth_codes[0]));
  }
  LoadServer::process_packages();
}

void HistogramEngine::init_packages() {
  total_size = data->get_h();
  for (int i = 0; i < get_total_packages(); i++) {
    HistogramPackage* package = static_cast<HistogramPackage*>(get_package(i));
    const RowBand band = row_band(total_size, i, get_total_packages());
    package->start = band.row1;
    package->end = band.row2;
  }
  for (int i = 0; i < get_total_clients(); i++) {
    HistogramUnit* unit = static_cast<HistogramUnit*>(get_client(i));
    // Accumulators that hold no counts (zeroed when made or by the pass
    // before, which counted nothing) are zero already.
    if (!unit->counted) continue;
    for (int j = 0; j < HISTOGRAM_MODES; j++) memset(unit->accum[j], 0, sizeof(int) * unit->bins);
    unit->counted = false;
  }
}

LoadClient* HistogramEngine::new_client() { return new HistogramUnit(this, plugin); }
LoadPackage* HistogramEngine::new_package() { return new HistogramPackage; }
