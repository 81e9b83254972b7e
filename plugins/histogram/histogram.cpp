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
#include "floatpixels256.h"
#include "yuv.h"
#include "vectorforms.h"
#include "yuvvector256.h"
#include "yuvvector512.h"
#include "hsvvector256.h"
#include "hsvvector512.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new HistogramMain(server); }

// -- configuration -------------------------------------------------------------------------

HistogramConfig::HistogramConfig() {
  plot = 1;
  sum_frames = 0;
  split = 0;
  reset(1);
}

void HistogramConfig::reset(int all) {
  for (int i = 0; i < HISTOGRAM_MODES; i++) {
    low_input[i] = 0;
    high_input[i] = 1;
    gamma[i] = 1;
    low_output[i] = 0;
    high_output[i] = 1;
  }
  log_slider = 0.5;
  if (all) {
    automatic = 0;
    threshold = 0.97f;
  }
}

void HistogramConfig::reset_points(int keep_value) {
  for (int i = 0; i < HISTOGRAM_MODES; i++) {
    if (i == HISTOGRAM_VALUE && keep_value) continue;
    low_input[i] = 0;
    high_input[i] = 1;
  }
}

namespace {

// A level held to the histogram's span; the test is made in double.  A
// level that is no number takes if_nan.
float level_limit(float v, float if_nan) {
  if (v != v) return if_nan;
  if ((double)v < HISTOGRAM_MIN_INPUT) return (float)HISTOGRAM_MIN_INPUT;
  if ((double)v > HISTOGRAM_MAX_INPUT) return (float)HISTOGRAM_MAX_INPUT;
  return v;
}

}  // namespace

void HistogramConfig::boundaries() {
  for (int i = 0; i < HISTOGRAM_MODES; i++) {
    low_input[i] = level_limit(low_input[i], 0);
    high_input[i] = level_limit(high_input[i], 1);
    low_output[i] = level_limit(low_output[i], 0);
    high_output[i] = level_limit(high_output[i], 1);
    gamma[i] = keyframe_setting(gamma[i], 0.1f, 10.0f, 1.0f);
    low_output[i] = Units::quantize(low_output[i], 0.001f);
    high_output[i] = Units::quantize(high_output[i], 0.001f);
  }
  threshold = keyframe_setting(threshold, 0, 1, 0.97f);
  log_slider = keyframe_setting(log_slider, 0, 1, 0.5f);
}

int HistogramConfig::equivalent(HistogramConfig& that) {
  for (int i = 0; i < HISTOGRAM_MODES; i++) {
    if (low_input[i] != that.low_input[i] || high_input[i] != that.high_input[i] ||
        gamma[i] != that.gamma[i] || low_output[i] != that.low_output[i] ||
        high_output[i] != that.high_output[i])
      return 0;
  }
  return automatic == that.automatic && threshold == that.threshold && plot == that.plot &&
         split == that.split && sum_frames == that.sum_frames && log_slider == that.log_slider;
}

void HistogramConfig::copy_from(HistogramConfig& that) {
  for (int i = 0; i < HISTOGRAM_MODES; i++) {
    low_input[i] = that.low_input[i];
    high_input[i] = that.high_input[i];
    gamma[i] = that.gamma[i];
    low_output[i] = that.low_output[i];
    high_output[i] = that.high_output[i];
  }
  automatic = that.automatic;
  threshold = that.threshold;
  plot = that.plot;
  sum_frames = that.sum_frames;
  split = that.split;
  log_slider = that.log_slider;
}

void HistogramConfig::interpolate(HistogramConfig& prev, HistogramConfig& next, int64 prev_position,
                                  int64 next_position, int64 current_position) {
  const KeyframeWeights wt = keyframe_weights(prev_position, next_position, current_position);
  auto mix = [&](float a, float b) { return (float)(a * wt.prev + b * wt.next); };
  for (int i = 0; i < HISTOGRAM_MODES; i++) {
    low_input[i] = mix(prev.low_input[i], next.low_input[i]);
    high_input[i] = mix(prev.high_input[i], next.high_input[i]);
    gamma[i] = mix(prev.gamma[i], next.gamma[i]);
    low_output[i] = mix(prev.low_output[i], next.low_output[i]);
    high_output[i] = mix(prev.high_output[i], next.high_output[i]);
  }
  threshold = mix(prev.threshold, next.threshold);
  automatic = prev.automatic;
  plot = prev.plot;
  sum_frames = prev.sum_frames;
  split = prev.split;
  log_slider = prev.log_slider;
}

// -- the client --------------------------------------------------------------------------

HistogramMain::HistogramMain(PluginServer* server) : PluginVClient(server) {
  for (int i = 0; i < HISTOGRAM_MODES; i++) {
    lookup[i] = new int[HISTOGRAM_TABLE];
    preview_lookup[i] = new int[HISTOGRAM_TABLE];
    accum[i] = new int64_t[HISTOGRAM_SLOTS]();
  }
}

HistogramMain::~HistogramMain() {
  drop_native_panel();
  for (int i = 0; i < HISTOGRAM_MODES; i++) {
    delete[] lookup[i];
    delete[] preview_lookup[i];
    delete[] accum[i];
  }
  delete engine;
}

const char* HistogramMain::plugin_title() { return N_("Histogram"); }
int HistogramMain::is_realtime() { return 1; }
int HistogramMain::handle_opengl() { return 0; }
// The toolkit window instead of the panel while the switch is set (to any
// value, also empty).
int HistogramMain::has_native_panel() { return getenv("NRV_HISTOGRAM_LEGACY_WINDOW") ? 0 : 1; }

PluginClientWindow* HistogramMain::new_window() { return new HistogramWindow(this); }

HistogramWindow* HistogramMain::get_window() {
  return thread ? static_cast<HistogramWindow*>(thread->window) : nullptr;
}

void HistogramMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("HISTOGRAM");
  output.tag.set_property("AUTOMATIC", config.automatic);
  output.tag.set_property("THRESHOLD", config.threshold);
  output.tag.set_property("PLOT", config.plot);
  output.tag.set_property("SUM_FRAMES", config.sum_frames);
  output.tag.set_property("SPLIT", config.split);
  output.tag.set_property("LOG_SLIDER", config.log_slider);
  output.tag.set_property("W", w);
  output.tag.set_property("H", h);
  output.tag.set_property("PARADE", parade);
  output.tag.set_property("MODE", mode);
  char name[32];
  for (int i = 0; i < HISTOGRAM_MODES; i++) {
    snprintf(name, sizeof(name), "LOW_OUTPUT_%d", i);
    output.tag.set_property(name, config.low_output[i]);
    snprintf(name, sizeof(name), "HIGH_OUTPUT_%d", i);
    output.tag.set_property(name, config.high_output[i]);
    snprintf(name, sizeof(name), "LOW_INPUT_%d", i);
    output.tag.set_property(name, config.low_input[i]);
    snprintf(name, sizeof(name), "HIGH_INPUT_%d", i);
    output.tag.set_property(name, config.high_input[i]);
    snprintf(name, sizeof(name), "GAMMA_%d", i);
    output.tag.set_property(name, config.gamma[i]);
  }
  output.append_tag();
  output.tag.set_title("/HISTOGRAM");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void HistogramMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  char name[32];
  while (!input.read_tag()) {
    if (!input.tag.title_is("HISTOGRAM")) continue;
    config.automatic = input.tag.get_property("AUTOMATIC", config.automatic);
    config.threshold = input.tag.get_property("THRESHOLD", config.threshold);
    config.plot = input.tag.get_property("PLOT", config.plot);
    config.sum_frames = input.tag.get_property("SUM_FRAMES", config.sum_frames);
    config.split = input.tag.get_property("SPLIT", config.split);
    config.log_slider = input.tag.get_property("LOG_SLIDER", config.log_slider);
    if (is_defaults()) {
      w = input.tag.get_property("W", w);
      h = input.tag.get_property("H", h);
      parade = input.tag.get_property("PARADE", parade);
      mode = input.tag.get_property("MODE", mode);
      // mode indexes the per-channel arrays: any other number is the value
      // channel.
      if (mode < 0 || mode >= HISTOGRAM_MODES) mode = HISTOGRAM_VALUE;
    }
    for (int i = 0; i < HISTOGRAM_MODES; i++) {
      snprintf(name, sizeof(name), "LOW_OUTPUT_%d", i);
      config.low_output[i] = input.tag.get_property(name, config.low_output[i]);
      snprintf(name, sizeof(name), "HIGH_OUTPUT_%d", i);
      config.high_output[i] = input.tag.get_property(name, config.high_output[i]);
      snprintf(name, sizeof(name), "GAMMA_%d", i);
      config.gamma[i] = input.tag.get_property(name, config.gamma[i]);
      // Automatic levels recompute the colour input levels per frame.
      if (i == HISTOGRAM_VALUE || !config.automatic) {
        snprintf(name, sizeof(name), "LOW_INPUT_%d", i);
        config.low_input[i] = input.tag.get_property(name, config.low_input[i]);
        snprintf(name, sizeof(name), "HIGH_INPUT_%d", i);
        config.high_input[i] = input.tag.get_property(name, config.high_input[i]);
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
    if (next_position == prev_position) {
      prev_position = get_source_position();
      next_position = get_source_position() + 1;
    }
    config.interpolate(prev_config, next_config, prev_position, next_position,
                       get_source_position());
  } else {
    config.copy_from(prev_config);
  }
  return !config.equivalent(old_config);
}

// -- transfer function and tables -----------------------------------------------------------------

float HistogramMain::calculate_level(float input, int channel, int use_value) {
  float output = input;
  const float lo_in = config.low_input[channel], hi_in = config.high_input[channel];
  const float d = hi_in - lo_in;
  if (fabs((double)d) >= 0.001) {
    if (output < lo_in) output = 0;
    else output = (output - lo_in) / d;
  }
  const float gamma = config.gamma[channel];
  if (fabs((double)gamma) >= 0.001) {
    // pow has no real result below 0: such a level (a white point below
    // the black point, a float pixel below black) and no number give 0.
    if (!(output >= 0)) output = 0;
    else output = (float)pow((double)output, 1.0 / gamma);
    output = std::min(output, 100.0f);
  }
  if (use_value && channel != HISTOGRAM_VALUE) output = calculate_level(output, HISTOGRAM_VALUE, 0);
  const float lo_out = config.low_output[channel], hi_out = config.high_output[channel];
  if (fabs((double)(lo_out - hi_out)) >= 0.001) output = lo_out + (hi_out - lo_out) * output;
  if (!(output >= 0)) output = 0;
  if (output > 1) output = 1;
  return output;
}

void HistogramMain::tabulate_curve(int** tables, int channel, int use_value, int count) {
  int* table = tables[channel];
  if (tables == lookup) lookup_serial++;
  if (tables == preview_lookup) preview_serial++;
  const int last = count - 1;
  for (int i = 0; i < count; i++) {
    const float in = last > 0 ? (float)i / (float)last : 0;
    const int y = limit_to(calculate_level(in, channel, use_value) * last, last);
    table[i] = y;
  }
}

void HistogramMain::tabulate_curve(int** tables, int use_value, int count) {
  if (count < 0) {
    const int model = input ? input->get_color_model() : BC_RGBA8888;
    count = model == BC_RGB888 || model == BC_RGBA8888 ? 256 : HISTOGRAM_TABLE;
  }
  for (int c = 0; c < 3; c++) tabulate_curve(tables, c, use_value, count);
}

// -- histograms and automatic levels --------------------------------------------------------------

void HistogramMain::make_engine(VFrame* frame) {
  if (engine) return;
  // One client per 512 Ki pixels plus two at most, and at least one client
  // even when the host reports no processors.
  const int64 by_size = (int64)frame->get_w() * frame->get_h() / 524288 + 2;
  const int n = (int)std::max<int64>(1, std::min<int64>(get_project_smp(), by_size));
  engine = new HistogramEngine(this, n, n);
}

void HistogramMain::calculate_histogram(VFrame* frame, int do_value, int apply) {
  make_engine(frame);
  engine->process_packages(apply ? 3 : 0, frame, do_value);
  if (!sum_this_frame) frames_summed = 0;
  // The clients' counts added into the plug-in's, a stretch of bins each.
  engine->process_packages(2, frame, do_value);
  for (int i = 0; i < HISTOGRAM_MODES; i++) {
    accum[i][0] = 0;
    accum[i][HISTOGRAM_SLOTS - 1] = 0;
  }
  frames_summed++;
}

void HistogramMain::calculate_automatic(VFrame* frame) {
  calculate_histogram(frame, 0);
  config.reset_points(1);
  const double fraction = (config.threshold - 1) * 0.5 + 1;
  const int64 target = truncate_to_int64(
      (float)((double)frames_summed * frame->get_w() * frame->get_h()) * (float)fraction);
  auto level_of = [](int bin) {
    return (float)((double)((float)bin / (float)HISTOGRAM_SLOTS) * HISTOGRAM_RANGE +
                   HISTOGRAM_MIN_INPUT);
  };
  for (int c = 0; c < 3; c++) {
    const int64_t* h = accum[c];
    int64 sum = h[0];
    if (sum >= target) {
      config.high_input[c] = (float)HISTOGRAM_MIN_INPUT;
    } else {
      for (int k = 1;; k++) {
        if (k >= HISTOGRAM_SLOTS) {
          config.high_input[c] = 1.0f;
          break;
        }
        sum += h[k];
        if (sum >= target) {
          config.high_input[c] = level_of(k);
          break;
        }
      }
    }
    sum = 0;
    config.low_input[c] = 0;
    for (int k = HISTOGRAM_SLOTS - 1; k > 0; k--) {
      sum += h[k];
      if (sum >= target) {
        config.low_input[c] = level_of(k);
        break;
      }
    }
  }
}

int HistogramMain::calculate_use_opengl() {
  return get_use_opengl() && !config.automatic && (!config.plot || !gui_open());
}

int HistogramMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  config_changed = load_configuration();
  const int use_opengl = calculate_use_opengl();

  sum_this_frame = config.sum_frames && start_position == next_position;
  next_position = get_direction() == 0 ? start_position + 1 : start_position - 1;
  input = output = frame;

  make_engine(frame);
  read_frame(frame, 0, start_position, frame_rate, use_opengl);

  if (config.automatic) calculate_automatic(frame);
  // The tables follow from the configuration alone (the automatic levels
  // set above included): made again only when it differs from the one they
  // were made from.  The tables of the levels are also built when none of
  // this frame's size exist yet (the first frame, or another colour model),
  // so that no frame is ever mapped through tables that were never written.
  if (config.plot && (!preview_made || !preview_config.equivalent(config))) {
    tabulate_curve(preview_lookup, 0, HISTOGRAM_TABLE);
    preview_config.copy_from(config);
    preview_made = 1;
  }
  const int model = input->get_color_model();
  const int table_size = model == BC_RGB888 || model == BC_RGBA8888 ? 256 : HISTOGRAM_TABLE;
  if (lookup_size != table_size || !lookup_config.equivalent(config)) {
    tabulate_curve(lookup, 1, table_size);
    lookup_size = table_size;
    lookup_config.copy_from(config);
  }
  if (config.plot) {
    // The levels do not depend on this count: each share of rows is
    // levelled as soon as it is counted, in one pass over the frame.  The
    // window takes the histograms, which are those of the frame as read.
    calculate_histogram(input, 1, !use_opengl);
    send_render_gui(this);
    if (use_opengl) return run_opengl();
    return 0;
  }
  if (use_opengl) return run_opengl();
  engine->process_packages(1, input, 0);
  return 0;
}

// -- the window side -----------------------------------------------------------------------------

void HistogramMain::render_gui(void* data) {
  HistogramMain* src = static_cast<HistogramMain*>(data);
  if (!src) return;
  if (has_native_panel()) {
    post_panel_analysis(src);
    return;
  }
  HistogramWindow* window = get_window();
  if (!window) return;
  if (src != this) {
    for (int k = 0; k < HISTOGRAM_MODES; k++) {
      config.low_input[k] = src->config.low_input[k];
      config.high_input[k] = src->config.high_input[k];
      memcpy(accum[k], src->accum[k], sizeof(int64_t) * HISTOGRAM_SLOTS);
    }
  }
  window->lock_window("HistogramMain::render_gui 2");
  const int show = src->config_changed || (config.automatic && mode != HISTOGRAM_VALUE);
  window->update(1, show, show, src->config_changed);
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
  if (load_configuration()) window->update(1, 1, 1, 1);
  window->unlock_window();
}

// -- the pool: counting and applying -----------------------------------------------------------------

namespace {

// The rows a client counts or levels, a share at a time: those of its own
// package's band first, then those left in the other bands in turn (taken
// from the same cursors as their own clients take them), until none are
// left.  A client keeps to its band (whose colours are near each other)
// while it has rows, and helps where a band counts slower.
struct RowShares {
  HistogramEngine* server;
  int own;
  int visited = 0;
  // The share taken first and not yet handed out (first == last: none).
  int first = 0, last = 0;
  // Takes the first share; false when none is left.
  bool take_first() {
    int y0, y1;
    if (!next(y0, y1)) return false;
    first = y0, last = y1;
    return true;
  }
  // The next share, rows y0 .. y1 - 1; false when none is left.
  bool next(int& y0, int& y1) {
    if (first < last) {
      y0 = first, y1 = last, first = last;
      return true;
    }
    const int n = server->get_total_packages();
    for (; visited < n; visited++) {
      const int p = (own + visited) % n;
      const int end = static_cast<HistogramPackage*>(server->get_package(p))->end;
      const int at = server->next_row[p].fetch_add(server->share_rows, std::memory_order_relaxed);
      if (at < end) {
        y0 = at, y1 = std::min(end, at + server->share_rows);
        return true;
      }
    }
    return false;
  }
};

#ifdef NRV_HAVE_AVX512_PATHS
// Whether the 512-bit forms run: the processor has them and vector_paths
// does not hold the frame call to the forms below them.
bool wide_forms(const HistogramMain* plugin) { return plugin->vector_paths == 1 && yuv_vector512_usable(); }
#endif

inline int clamp_bin(int64 bin) {
  return bin < 0 ? 0 : (bin >= HISTOGRAM_SLOTS ? HISTOGRAM_SLOTS - 1 : (int)bin);
}

inline int clamp16(int64 v) { return v < 0 ? 0 : (v > 0xffff ? 0xffff : (int)v); }

inline uint32_t pixel_key(const uint8_t* p) { return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16; }

inline int max3(int a, int b, int c) {
  const int m = a > b ? a : b;
  return m > c ? m : c;
}

#ifdef NRV_HAVE_AVX512_PATHS
// The runs of equal pixels (by their first three bytes) in a row of 8-bit
// pixels of N bytes, sixteen pixels a step: add(key, first, length) for each
// run that ends, with the run's key, its first pixel and its length; the run
// going on at the end of the steps is left in last, first and run.  A step
// in which many runs start (grain, noise) counts its pixels one by one
// instead, by many(first pixel of the step, keys of the step, first lane),
// which counts the lanes from the first lane on, the run before it ended by add() and
// the run after it starting empty at its last pixel.  The state is kept in
// locals and the callbacks take values, so that no count written can be
// taken for it.  Returns the pixels looked at.
template <int N, class Add, class Many>
NRV_AVX512 int count_runs_x16(const uint8_t* p, int w, uint32_t& last_io, uint32_t& run_io, int& first_io,
                              const Add& add, const Many& many) {
  alignas(64) uint32_t keys[16];
  uint32_t last = last_io, run = run_io;
  int first = first_io;
  __m512i before = _mm512_set1_epi32((int)last);
  const __m512i spread = _mm512_load_si512(yuv_vector512_indices.spread), low = _mm512_set1_epi32(0xffffff);
  const int steps = w / 16;
  for (int s = 0; s < steps; s++, p += 16 * N) {
    __m512i key = YUVVector512::load_bytes8<N>(p);
    if constexpr (N == 3) key = _mm512_permutexvar_epi8(spread, key);
    key = _mm512_and_si512(key, low);
    unsigned starts = (unsigned)(__mmask16)~_mm512_cmpeq_epi32_mask(key, _mm512_alignr_epi32(key, before, 15));
    before = key;
    if (!starts) {
      run += 16;
      continue;
    }
    _mm512_store_si512(keys, key);
    int from = __builtin_ctz(starts);
    // After a step of many runs the next usually starts a run at its first
    // lane: the run before it is empty, and so is its count.
    if (run + from) add(last, first, run + from);
    if (__builtin_popcount(starts) > 4) {
      many(16 * s, key, from);
      last = keys[15], run = 0, first = 16 * s + 15;
      continue;
    }
    last = keys[from], first = 16 * s + from;
    starts &= starts - 1;
    while (starts) {
      const int l = __builtin_ctz(starts);
      add(last, first, (uint32_t)(l - from));
      last = keys[l], from = l, first = 16 * s + l;
      starts &= starts - 1;
    }
    run = 16 - from;
  }
  last_io = last, run_io = run, first_io = first;
  return steps * 16;
}
#endif

// The tables of a client's pair counts (HistogramUnit::pair_counts) lie
// this many entries apart: 65536 and a cache line, so that counts of the
// same place in two tables (such as Y and V's pair and Y and U's) are not
// 4 KiB apart, which would make a load of one wait for the store of the
// other.
constexpr int kPairStride = 65536 + 16;
// The most tables of pair counts a path takes (8-bit YUV's with the value).
constexpr int kPairTables = 6;

// Every path's pair counts: made so once per client, empty between counts.
uint32_t* client_pairs(HistogramUnit* unit) {
  std::vector<uint32_t>& pairs = unit->pair_counts;
  if (pairs.size() < (size_t)kPairTables * kPairStride) pairs.assign((size_t)kPairTables * kPairStride, 0);
  return pairs.data();
}

#ifdef NRV_HAVE_AVX512_PATHS
NRV_AVX512 void load_rank_bytes(const uint8_t (*bytes)[256], __m512i (*registers)[4]) {
  for (int c = 0; c < 3; c++)
    for (int k = 0; k < 4; k++) registers[c][k] = _mm512_load_si512(bytes[c] + 64 * k);
}

// The largest of the byte ranks of each lane's R, G and B (bytes 0, 1, 2
// of the key), from the registers of load_rank_bytes.
NRV_AVX512 inline __m512i largest_byte_rank(const __m512i (*rank_bytes)[4], __m512i key) {
  const __m512i low = _mm512_set1_epi32(0xff);
  const __m512i rank_r = _mm512_and_si512(YUVVector512::look_bytes(rank_bytes[0], key), low);
  const __m512i rank_g = _mm512_and_si512(_mm512_srli_epi32(YUVVector512::look_bytes(rank_bytes[1], key), 8), low);
  const __m512i rank_b = _mm512_srli_epi32(_mm512_slli_epi32(YUVVector512::look_bytes(rank_bytes[2], key), 8), 24);
  return _mm512_max_epi32(_mm512_max_epi32(rank_r, rank_g), rank_b);
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// The pairs of 8-bit RGB pixels of N bytes eight a step: R + 256 G in rg,
// and in br B + 256 times the largest component (by_code), the largest of
// the components' ranks (with the value) or 0.  The 3-byte loads read four
// bytes past their eight pixels: the steps stop two pixels short of n.
// Returns the pixels done.
template <int N>
NRV_AVX2 long pairs_x8(const uint8_t* p, int n, uint32_t* rg, uint32_t* br, bool by_code, bool value,
                       const int (*ranks)[256]) {
  const __m256i low = _mm256_set1_epi32(0xff), word = _mm256_set1_epi32(0xffff);
  const int steps = std::max(0, n - (N == 3 ? 2 : 0)) / 8;
  for (int s = 0; s < steps; s++, p += 8 * N) {
    const __m256i key = _mm256_and_si256(YUVVector256::load_bytes8<N>(p), _mm256_set1_epi32(0xffffff));
    const __m256i r = _mm256_and_si256(key, low), g = _mm256_and_si256(_mm256_srli_epi32(key, 8), low),
                  b = _mm256_srli_epi32(key, 16);
    __m256i most = _mm256_setzero_si256();
    if (by_code)
      most = _mm256_max_epi32(_mm256_max_epi32(r, g), b);
    else if (value)
      most = _mm256_max_epi32(_mm256_max_epi32(_mm256_i32gather_epi32(ranks[0], r, 4), _mm256_i32gather_epi32(ranks[1], g, 4)),
                              _mm256_i32gather_epi32(ranks[2], b, 4));
    _mm256_store_si256((__m256i*)(rg + 8 * s), _mm256_and_si256(key, word));
    _mm256_store_si256((__m256i*)(br + 8 * s), _mm256_or_si256(b, _mm256_slli_epi32(most, 8)));
  }
  return steps * 8;
}
#endif

// 8-bit RGB: counts of the 256 values of each component in small tables
// first, added to the bins of their 16-bit levels (value * 257) at the end.
// The value's level is the largest of the three components' preview levels;
// those take at most 768 distinct numbers, so each component's level is
// replaced by its rank among them (the largest rank is the rank of the
// largest level) and the ranks are counted.  With AVX-512 and at most 256
// ranks, pixels counted one by one count two pairs instead of four
// values: R with G, and B with the rank of the value, into the client's
// pair counts of 65536 entries each (unit->pair_counts, empty between
// counts), which are split into their components' counts at the end.
template <int N, class RowsDone>
void count_rows_8bit(HistogramMain* plugin, HistogramUnit* unit, VFrame* data, RowShares& rows, int do_value,
                     int64_t** accum, const RowsDone& rows_done) {
  const int w = data->get_w();
  int* const* preview = plugin->preview_lookup;
  int levels[768];
  uint16_t rank[3][256];
  // The same ranks in 32 bits, for gathers.
  int ranks32[3][256];
  int distinct = 0;
  if (do_value) {
    for (int c = 0; c < 3; c++)
      for (int i = 0; i < 256; i++) levels[distinct++] = preview[c][i * 257];
    std::sort(levels, levels + distinct);
    distinct = (int)(std::unique(levels, levels + distinct) - levels);
    for (int c = 0; c < 3; c++)
      for (int i = 0; i < 256; i++)
        ranks32[c][i] = rank[c][i] =
            (uint16_t)(std::lower_bound(levels, levels + distinct, preview[c][i * 257]) - levels);
  }
  // Four sets of counts, so that pixels counted one by one (grain) do not
  // wait on the increment of the same count by the pixel before.
  uint32_t counts[4][3][256], ranks[4][768];
  // The pair counts: R + 256 G, and B + 256 rank (0 without the value).
  uint32_t* red_green = nullptr;
  uint32_t* blue_rank = nullptr;
  // The three components' ranks are one table that never falls: the
  // largest component has the largest rank, and blue_rank counts B with
  // the largest component instead of the rank.
  bool by_code = false;
  auto flush = [&]() {
    if (red_green) {
      for (int g = 0; g < 256; g++) {
        uint32_t* row = red_green + 256 * g;
        uint64_t sum = 0;
        for (int r = 0; r < 256; r++) sum += row[r], counts[0][0][r] += row[r];
        counts[0][1][g] += (uint32_t)sum;
        std::fill(row, row + 256, 0);
        row = blue_rank + 256 * g;
        sum = 0;
        for (int b = 0; b < 256; b++) sum += row[b], counts[0][2][b] += row[b];
        ranks[0][by_code ? rank[0][g] : g] += (uint32_t)sum;
        std::fill(row, row + 256, 0);
      }
    }
    for (int c = 0; c < 3; c++)
      for (int i = 0; i < 256; i++)
        if (const int64 n = (int64)counts[0][c][i] + counts[1][c][i] + counts[2][c][i] + counts[3][c][i]) {
          accum[c][i * 257 + HISTOGRAM_SLOTS_OFFSET] += n;
          unit->blocks[c].mark(i * 257 + HISTOGRAM_SLOTS_OFFSET);
        }
    for (int k = 0; k < distinct; k++)
      if (const int64 n = (int64)ranks[0][k] + ranks[1][k] + ranks[2][k] + ranks[3][k]) {
        const int bin = clamp_bin((int64)levels[k] + HISTOGRAM_SLOTS_OFFSET);
        accum[3][bin] += n;
        unit->blocks[3].mark(bin);
      }
    memset(counts, 0, sizeof(counts));
    memset(ranks, 0, sizeof(ranks));
  };
  memset(counts, 0, sizeof(counts));
  memset(ranks, 0, sizeof(ranks));
  const bool value = do_value != 0;
  // The 32-bit counts are emptied before they could overflow.
  int64 pending = 0;
  bool wide = false;
#ifdef NRV_HAVE_AVX512_PATHS
  wide = wide_forms(plugin);
#endif
  (void)wide;
  // Without the 512-bit forms, pixels counted one by one count the same
  // two pairs where the ranks are bytes.
  const bool narrow_pairs = !wide && (distinct <= 256 || !value) && avx2_usable();
  (void)narrow_pairs;
  if (!wide && (distinct <= 256 || !value)) {
    red_green = client_pairs(unit), blue_rank = red_green + kPairStride;
    by_code = value;
    for (int k = 0; k < 256 && by_code; k++)
      by_code = rank[1][k] == rank[0][k] && rank[2][k] == rank[0][k] && (k == 0 || rank[0][k] >= rank[0][k - 1]);
  }
#ifdef NRV_HAVE_AVX512_PATHS
  // With at most 256 distinct levels (the three preview tables alike, as
  // when only the value channel is set) the ranks are bytes, looked up in
  // registers.
  const bool byte_ranks = wide && value && distinct <= 256;
  __m512i rank_bytes[3][4];
  if (byte_ranks) {
    alignas(64) uint8_t bytes[3][256];
    for (int c = 0; c < 3; c++)
      for (int i = 0; i < 256; i++) bytes[c][i] = (uint8_t)rank[c][i];
    load_rank_bytes(bytes, rank_bytes);
  }
  if (wide && (byte_ranks || !value)) {
    red_green = client_pairs(unit), blue_rank = red_green + kPairStride;
    by_code = value;
    for (int k = 0; k < 256 && by_code; k++)
      by_code = rank[1][k] == rank[0][k] && rank[2][k] == rank[0][k] && (k == 0 || rank[0][k] >= rank[0][k - 1]);
  }
#endif
#ifdef NRV_HAVE_AVX512_PATHS
  // The pairs of a step of many runs are counted at the next such step (or
  // at the end of the row), from lane waiting_from on: the loads of the
  // pairs stored just now would wait for the stores.
  alignas(64) uint32_t pairs[2][2][16];
  int turn = 0, waiting_from = 16;
  auto count_waiting = [&pairs, &turn, &waiting_from, red_green, blue_rank]() {
    const uint32_t(*at)[16] = pairs[turn ^ 1];
    for (int l = waiting_from; l < 16; l++) red_green[at[0][l]]++, blue_rank[at[1][l]]++;
    waiting_from = 16;
  };
#endif
  for (int y0, y1; rows.next(y0, y1); rows_done(y0, y1))
  for (int y = y0; y < y1; y++) {
    if (pending + w > (int64)1 << 30) flush(), pending = 0;
    pending += w;
    const uint8_t* p = data->get_row(y);
    if (w <= 0) continue;
    // A run of equal pixels is counted at once (flat parts of a picture
    // would otherwise wait on the increments of one count, each on the one
    // before): the run's R, G and B (bytes 0, 1, 2 of a key) and length.
    uint32_t last = pixel_key(p), run = 0;
    int first = 0;
    auto add = [&counts, &ranks, &rank, value](uint32_t key, int, uint32_t n) {
      const int r = key & 0xff, g = (key >> 8) & 0xff, b = key >> 16;
      counts[0][0][r] += n, counts[0][1][g] += n, counts[0][2][b] += n;
      if (value) ranks[0][max3(rank[0][r], rank[1][g], rank[2][b])] += n;
    };
    int x = 0;
#ifdef NRV_HAVE_AVX512_PATHS
    // The lanes' counts (set lane mod 4, component, value) and ranks
    // reckoned sixteen at a time, counted one by one.
    auto many = [&counts, &ranks, &ranks32, &rank_bytes, &pairs, &turn, &waiting_from, &count_waiting, byte_ranks,
                 value, by_code, red_green](int, __m512i key, int from) NRV_AVX512 {
      alignas(64) uint32_t at[4][16];
      if (red_green) {
        // R + 256 G is the key's low half.
        __m512i most = _mm512_setzero_si512();
        if (by_code)
          most = _mm512_and_si512(_mm512_max_epu8(_mm512_max_epu8(key, _mm512_srli_epi32(key, 8)), _mm512_srli_epi32(key, 16)),
                                  _mm512_set1_epi32(0xff));
        else if (value)
          most = largest_byte_rank(rank_bytes, key);
        _mm512_store_si512(pairs[turn][0], _mm512_and_si512(key, _mm512_set1_epi32(0xffff)));
        _mm512_store_si512(pairs[turn][1], _mm512_or_si512(_mm512_srli_epi32(key, 16), _mm512_slli_epi32(most, 8)));
        count_waiting();
        waiting_from = from, turn ^= 1;
        return;
      }
      const __m512i low = _mm512_set1_epi32(0xff);
      const __m512i set = _mm512_set_epi32(3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0);
      const __m512i r = _mm512_and_si512(key, low), g = _mm512_and_si512(_mm512_srli_epi32(key, 8), low),
                    b = _mm512_srli_epi32(key, 16);
      const __m512i base = _mm512_mullo_epi32(set, _mm512_set1_epi32(768));
      _mm512_store_si512(at[0], _mm512_add_epi32(base, r));
      _mm512_store_si512(at[1], _mm512_add_epi32(base, _mm512_add_epi32(g, _mm512_set1_epi32(256))));
      _mm512_store_si512(at[2], _mm512_add_epi32(base, _mm512_add_epi32(b, _mm512_set1_epi32(512))));
      uint32_t* const flat = &counts[0][0][0];
      if (value) {
        __m512i most;
        if (byte_ranks) {
          // Each component's rank in its own byte of the lane.
          most = largest_byte_rank(rank_bytes, key);
        } else {
          const __m512i rank_r = _mm512_i32gather_epi32(r, ranks32[0], 4),
                        rank_g = _mm512_i32gather_epi32(g, ranks32[1], 4), rank_b = _mm512_i32gather_epi32(b, ranks32[2], 4);
          most = _mm512_max_epi32(_mm512_max_epi32(rank_r, rank_g), rank_b);
        }
        _mm512_store_si512(at[3], _mm512_add_epi32(base, most));
        uint32_t* const flat_ranks = &ranks[0][0];
        for (int l = from; l < 16; l++) flat[at[0][l]]++, flat[at[1][l]]++, flat[at[2][l]]++, flat_ranks[at[3][l]]++;
      } else {
        for (int l = from; l < 16; l++) flat[at[0][l]]++, flat[at[1][l]]++, flat[at[2][l]]++;
      }
    };
    if (wide) x = count_runs_x16<N>(p, w, last, run, first, add, many);
    count_waiting();
#endif
    if (!wide && red_green) {
      // Pixel by pixel two pairs a run instead of four values.
      auto add_pair = [red_green, blue_rank, &rank, value, by_code](uint32_t key, uint32_t n) {
        const int r = key & 0xff, g = (key >> 8) & 0xff, b = key >> 16;
        const int most = by_code ? max3(r, g, b) : value ? max3(rank[0][r], rank[1][g], rank[2][b]) : 0;
        red_green[key & 0xffff] += n, blue_rank[b | most << 8] += n;
      };
#ifdef NRV_HAVE_AVX2_PATHS
      // With AVX2 the pairs of a stretch eight pixels a step, then counted.
      if (narrow_pairs) {
        constexpr int kStretch = 256;
        alignas(32) uint32_t rg[kStretch], br[kStretch];
        while (x + 8 <= w) {
          const int n = (int)pairs_x8<N>(p, std::min(kStretch, w - x), rg, br, by_code, value, ranks32);
          if (!n) break;
          for (int i = 0; i < n; i++) red_green[rg[i]]++, blue_rank[br[i]]++;
          x += n, p += (long)n * N;
        }
      }
#endif
      for (; x < w; x++, p += N) add_pair(pixel_key(p), 1);
      continue;
    }
    for (p += (long)x * N; x < w; x++, p += N) {
      const uint32_t key = pixel_key(p);
      if (key == last) {
        run++;
        continue;
      }
      add(last, first, run);
      last = key, run = 1;
    }
    add(last, first, run);
  }
  flush();
}

// The 16-bit R of 8-bit YUV depends on Y and V alone, B on Y and U alone:
// both by the host's conversion (yuv8_to_rgb16) for every pair, R at
// V * 256 + Y, B at U * 256 + Y.  The same in every frame.
struct Yuv8PairLevels {
  std::vector<uint16_t> red, blue;
  Yuv8PairLevels() : red(65536), blue(65536) {
    std::vector<uint8_t> pixels(3 * 65536);
    std::vector<uint16_t> rgb(3 * 65536);
    for (int c : {0, 2}) {
      for (int i = 0; i < 65536; i++) {
        uint8_t* p = &pixels[3 * i];
        p[0] = (uint8_t)(i & 0xff), p[1] = 128, p[2] = 128;
        p[c == 0 ? 2 : 1] = (uint8_t)(i >> 8);
      }
      yuv8_to_rgb16(pixels.data(), rgb.data(), 65536, 3);
      std::vector<uint16_t>& out = c == 0 ? red : blue;
      for (int i = 0; i < 65536; i++) out[i] = rgb[3 * i + c];
    }
  }
};

const Yuv8PairLevels& yuv8_pair_levels() {
  static const Yuv8PairLevels levels;
  return levels;
}

}  // namespace

void HistogramMain::prepare_yuv8_preview() {
  const Yuv8PairLevels& pairs = yuv8_pair_levels();
  // Two entries past the end, which the 32-bit gathers of the last entry read.
  yuv8_preview.resize(3 * 65536 + 2);
  uint16_t *red = yuv8_preview.data(), *green = red + 65536, *blue = green + 65536;
  // Levels of 0 .. 65535 (those the tables are made of) fit the 16-bit
  // entries and the counts of the value; others keep to the per-pixel form.
  int outside = 0;
  for (int i = 0; i < 65536; i++) {
    const int r = preview_lookup[0][pairs.red[i]], g = preview_lookup[1][i], b = preview_lookup[2][pairs.blue[i]];
    outside |= (r | g | b) & ~0xffff;
    red[i] = (uint16_t)r, green[i] = (uint16_t)g, blue[i] = (uint16_t)b;
  }
  yuv8_preview_ready = !outside;
  // One table for the three, never falling: the largest of the three
  // levels is the level of the largest component.
  int same = 1;
  for (int i = 0; i < 65536 && same; i++)
    same = preview_lookup[0][i] == preview_lookup[1][i] && preview_lookup[2][i] == preview_lookup[1][i] &&
           (i == 0 || preview_lookup[1][i] >= preview_lookup[1][i - 1]);
  yuv8_preview_rising = same;
}

namespace {

// 8-bit YUV's counts lie in a client's pair counts (unit->pair_counts),
// kPairStride entries apart: red by the pair of Y and V (V * 256 + Y),
// green by its 16-bit level, blue by the pair of Y and U; with the value
// three more of the same, which count a pixel in its component of the
// largest preview level and in the value at once (one count a component,
// not four a pixel): the value's level is that component's.
enum { kYuvRed, kYuvGreen, kYuvBlue, kYuvLargest };

// The entries of a stretch of 8-bit YUV pixels in the pair counts, a
// 32-bit entry a component: red, green (from the stretch's G words of the
// host's conversion, one a pixel) and blue, with the value each in the
// table of the component of the largest preview level (the first of
// equals) (prepare_yuv8_preview).  Returns the pixels done (with AVX-512
// sixteen a step; the rest is left to yuv8_entries).
#ifdef NRV_HAVE_AVX512_PATHS
// With rising, one preview table for all three components that never
// falls: the largest of R, G and B (the stretch's rows of them, a word a
// pixel) has the largest level.
template <int N>
NRV_AVX512 int yuv8_entries_x16(const uint8_t* q, const uint16_t* red, const uint16_t* green, const uint16_t* blue,
                                int n, bool do_value, bool rising, const uint16_t* preview, uint32_t* const* entries) {
  const __m512i low = _mm512_set1_epi32(0xffff);
  const __m512i to_green = _mm512_set1_epi32(kYuvGreen * kPairStride),
                to_blue = _mm512_set1_epi32(kYuvBlue * kPairStride),
                to_largest = _mm512_set1_epi32(kYuvLargest * kPairStride);
  const uint16_t *pr = preview, *pg = preview + 65536, *pb = preview + 2 * 65536;
  const int steps = n / 16;
  for (int s = 0; s < steps; s++, q += 16 * N) {
    __m512i y, u, v;
    YUVVector512::load_rgb8<N>(q, y, u, v);
    __m512i yv = _mm512_or_si512(_mm512_slli_epi32(v, 8), y), yu = _mm512_or_si512(_mm512_slli_epi32(u, 8), y);
    const __m512i g = _mm512_cvtepu16_epi32(_mm256_loadu_si256((const __m256i*)(green + 16 * s)));
    __m512i gi = _mm512_add_epi32(g, to_green);
    yu = _mm512_add_epi32(yu, to_blue);
    if (do_value) {
      __m512i lr, lg, lb;
      if (rising) {
        lr = _mm512_cvtepu16_epi32(_mm256_loadu_si256((const __m256i*)(red + 16 * s)));
        lg = g;
        lb = _mm512_cvtepu16_epi32(_mm256_loadu_si256((const __m256i*)(blue + 16 * s)));
      } else {
        // 16-bit entries by 32-bit gathers (the tables run two entries past
        // their end).
        lr = _mm512_and_si512(_mm512_i32gather_epi32(yv, (const void*)pr, 2), low);
        lg = _mm512_and_si512(_mm512_i32gather_epi32(g, (const void*)pg, 2), low);
        lb = _mm512_and_si512(_mm512_i32gather_epi32(_mm512_sub_epi32(yu, to_blue), (const void*)pb, 2), low);
      }
      const __m512i most = _mm512_max_epi32(_mm512_max_epi32(lr, lg), lb);
      const __mmask16 is_red = _mm512_cmpeq_epi32_mask(lr, most);
      const __mmask16 is_green = _mm512_cmpeq_epi32_mask(lg, most) & (__mmask16)~is_red;
      const __mmask16 is_blue = (__mmask16) ~(is_red | is_green);
      yv = _mm512_mask_add_epi32(yv, is_red, yv, to_largest);
      gi = _mm512_mask_add_epi32(gi, is_green, gi, to_largest);
      yu = _mm512_mask_add_epi32(yu, is_blue, yu, to_largest);
    }
    _mm512_storeu_si512(entries[0] + 16 * s, yv);
    _mm512_storeu_si512(entries[1] + 16 * s, gi);
    _mm512_storeu_si512(entries[2] + 16 * s, yu);
  }
  return steps * 16;
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// The same eight pixels a step with AVX2, the preview levels by 32-bit
// gathers of the 16-bit entries (the tables run two entries past their
// end).  The 3-byte loads read four bytes past their eight pixels: the
// steps stop two pixels short of n.
// keys: the pixels' first three bytes (pixel_key), a word a pixel.  With
// rising (as yuv8_entries_x16 takes it) the largest of the stretch's R, G
// and B words stands for the largest level, with no gathers.
template <int N>
NRV_AVX2 int yuv8_entries_x8(const uint8_t* q, const uint16_t* red, const uint16_t* green, const uint16_t* blue, int n,
                             bool do_value, bool rising, const uint16_t* preview, uint32_t* const* entries,
                             uint32_t* keys) {
  const __m256i low = _mm256_set1_epi32(0xffff);
  const __m256i to_green = _mm256_set1_epi32(kYuvGreen * kPairStride),
                to_blue = _mm256_set1_epi32(kYuvBlue * kPairStride),
                to_largest = _mm256_set1_epi32(kYuvLargest * kPairStride);
  const int *pr = (const int*)preview, *pg = (const int*)(preview + 65536), *pb = (const int*)(preview + 2 * 65536);
  const int steps = std::max(0, n - (N == 3 ? 2 : 0)) / 8;
  for (int s = 0; s < steps; s++, q += 8 * N) {
    __m256i y, u, v;
    YUVVector256::load_rgb8<N>(q, y, u, v);
    __m256i yv = _mm256_or_si256(_mm256_slli_epi32(v, 8), y), yu = _mm256_or_si256(_mm256_slli_epi32(u, 8), y);
    _mm256_storeu_si256((__m256i*)(keys + 8 * s), _mm256_or_si256(yu, _mm256_slli_epi32(v, 16)));
    const __m256i g = _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)(green + 8 * s)));
    __m256i gi = _mm256_add_epi32(g, to_green), yb = _mm256_add_epi32(yu, to_blue);
    if (do_value) {
      __m256i lr, lg, lb;
      if (rising) {
        lr = _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)(red + 8 * s)));
        lg = g;
        lb = _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)(blue + 8 * s)));
      } else {
        lr = _mm256_and_si256(_mm256_i32gather_epi32(pr, yv, 2), low);
        lg = _mm256_and_si256(_mm256_i32gather_epi32(pg, g, 2), low);
        lb = _mm256_and_si256(_mm256_i32gather_epi32(pb, yu, 2), low);
      }
      const __m256i most = _mm256_max_epi32(_mm256_max_epi32(lr, lg), lb);
      // The first of equals: red, then green, then blue.
      const __m256i is_red = _mm256_cmpeq_epi32(lr, most);
      const __m256i is_green = _mm256_andnot_si256(is_red, _mm256_cmpeq_epi32(lg, most));
      yv = _mm256_add_epi32(yv, _mm256_and_si256(is_red, to_largest));
      gi = _mm256_add_epi32(gi, _mm256_and_si256(is_green, to_largest));
      yb = _mm256_add_epi32(yb, _mm256_andnot_si256(_mm256_or_si256(is_red, is_green), to_largest));
    }
    _mm256_storeu_si256((__m256i*)(entries[0] + 8 * s), yv);
    _mm256_storeu_si256((__m256i*)(entries[1] + 8 * s), gi);
    _mm256_storeu_si256((__m256i*)(entries[2] + 8 * s), yb);
  }
  return steps * 8;
}

// The runs of equal keys among n (a word a pixel) eight a step: add(first,
// length) for each run, with its first pixel and its length; a step in
// which more than two runs start counts its pixels from the first start on
// one by one (by add(pixel, 1)).  The key before each lane is the one
// before it in keys.
template <class Add>
NRV_AVX2 void count_key_runs_x8(const uint32_t* keys, int n, const Add& add) {
  if (n <= 0) return;
  // keys[0] starts the first run; the steps from keys[1] on.
  int first = 0, s = 1;
  uint32_t run = 1;
  for (; s + 8 <= n; s += 8) {
    const __m256i key = _mm256_loadu_si256((const __m256i*)(keys + s));
    const __m256i before = _mm256_loadu_si256((const __m256i*)(keys + s - 1));
    unsigned starts = ~(unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(key, before))) & 0xff;
    if (!starts) {
      run += 8;
      continue;
    }
    int from = __builtin_ctz(starts);
    if (run + from) add(first, run + from);
    if (__builtin_popcount(starts) > 2) {
      // The pixels from the first start on one by one but the last, which
      // the run after them starts from.
      for (int l = from; l < 7; l++) add(s + l, 1);
      first = s + 7, run = 1;
      continue;
    }
    first = s + from;
    starts &= starts - 1;
    while (starts) {
      const int l = __builtin_ctz(starts);
      add(first, (uint32_t)(l - from));
      first = s + l, from = l;
      starts &= starts - 1;
    }
    run = 8 - from;
  }
  for (; s < n; s++) {
    if (keys[s] == keys[first]) {
      run++;
      continue;
    }
    add(first, run);
    first = s, run = 1;
  }
  add(first, run);
}
#endif

// The three entries of one pixel in the pair counts: by its pairs of Y with
// V and with U and its 16-bit G, with the value in the table of the
// component of the largest preview level (the first of equals).
inline void yuv8_pixel_entries(int yv, int g, int yu, bool do_value, const uint16_t* preview, uint32_t* e) {
  int largest = -1;
  if (do_value) {
    const int lr = preview[yv], lg = preview[65536 + g], lb = preview[2 * 65536 + yu];
    largest = lr >= lg && lr >= lb ? 0 : lg >= lb ? 1 : 2;
  }
  e[0] = (uint32_t)(yv + (largest == 0 ? kYuvLargest * kPairStride : 0));
  e[1] = (uint32_t)(g + (kYuvGreen + (largest == 1 ? kYuvLargest : 0)) * kPairStride);
  e[2] = (uint32_t)(yu + (kYuvBlue + (largest == 2 ? kYuvLargest : 0)) * kPairStride);
}

template <int N>
void yuv8_entries(const uint8_t* q, const uint16_t* green, int from, int n, bool do_value, const uint16_t* preview,
                  uint32_t* const* entries) {
  for (int i = from; i < n; i++) {
    const uint8_t* c = q + (long)i * N;
    uint32_t e[3];
    yuv8_pixel_entries(c[2] << 8 | c[0], green[i], c[1] << 8 | c[0], do_value, preview, e);
    entries[0][i] = e[0], entries[1][i] = e[1], entries[2][i] = e[2];
  }
}

// Counts of whole pixels handed to the pair counts a list at a time: add
// (pixel, n) counts n of the pixel Y | U << 8 | V << 16, spill makes the
// list's G (yuv8_to_g16) and adds its counts.  With places (the memo's, one
// entry a slot, 0 where not known), add(pixel, n, slot) also keeps the
// pixel's three places in the pair counts at its slot, which a pixel
// counted again from the same slot takes at once (add_at).
struct Yuv8Tally {
  uint32_t* counts;
  const uint16_t* preview;
  bool do_value;
  uint64_t* places = nullptr;
  static constexpr int kList = 256;
  static constexpr uint32_t kNoSlot = 0xffffffffu;
  uint32_t pixels[kList], n[kList], at_slot[kList];
  int listed = 0;
  Yuv8Tally(uint32_t* counts, const uint16_t* preview, bool do_value)
      : counts(counts), preview(preview), do_value(do_value) {}
  void add(uint32_t pixel, uint32_t count, uint32_t slot = kNoSlot) {
    pixels[listed] = pixel, n[listed] = count, at_slot[listed++] = slot;
    if (listed == kList) spill();
  }
  // The places of a pixel: its three entries of 21 bits (never all 0: the
  // green one is past the first table).
  static uint64_t pack(const uint32_t* e) { return e[0] | (uint64_t)e[1] << 21 | (uint64_t)e[2] << 42; }
  // n of a pixel whose places are known (not 0).
  void add_at(uint64_t at, uint32_t count) {
    counts[at & 0x1fffff] += count, counts[(at >> 21) & 0x1fffff] += count, counts[at >> 42] += count;
  }
  void spill() {
    uint8_t bytes[3 * kList];
    uint16_t g[kList];
    for (int i = 0; i < listed; i++)
      bytes[3 * i] = (uint8_t)pixels[i], bytes[3 * i + 1] = (uint8_t)(pixels[i] >> 8),
                bytes[3 * i + 2] = (uint8_t)(pixels[i] >> 16);
    yuv8_to_g16(bytes, g, listed, 3);
    for (int i = 0; i < listed; i++) {
      const int y = bytes[3 * i], u = bytes[3 * i + 1], v = bytes[3 * i + 2];
      uint32_t e[3];
      yuv8_pixel_entries(v << 8 | y, g[i], u << 8 | y, do_value, preview, e);
      counts[e[0]] += n[i], counts[e[1]] += n[i], counts[e[2]] += n[i];
      if (const uint32_t slot = at_slot[i]; slot != kNoSlot) places[slot] = pack(e);
    }
    listed = 0;
  }
};

#ifdef NRV_HAVE_AVX2_PATHS
// 8-bit YUV counted and levelled by one lookup a pixel, with AVX2 where the
// 512-bit forms do not run (HistogramUnit::level_memo).  The memo has 2^16
// entries of 64 bits at pixelmemo256's slots of the pixels, (Y | U << 8) ^
// mix(V): in the low word V << 24 and the pixel's levelled Y, U and V (the
// tables' result, Yuv8WordTables), in the high word the count of that pixel
// since the counts were last taken.  Made with the levels of each slot's
// own pixel of V 0 and counts of 0 (yuv8_memo_fill).
//
// A pixel found takes its levels and adds one to the count beside them:
// one load and one store a pixel, where counting by pairs takes three
// counts and the way to G, and levelling the way there and back.  The
// pixels missed are listed and worked out by the tables a list at a time;
// each then takes its slot, whose pixel before hands its count to the pair
// counts (Yuv8Tally), and counts one there.  A step of eight equal pixels
// found (a flat picture) adds its eight at once.
constexpr int kMemoSlots = 1 << 16;

inline uint32_t memo_slot(uint32_t pixel) { return (pixel & 0xffffu) ^ ((pixel >> 16) * 0x9E37u & 0xffffu); }
// The pixel an entry of a slot holds.
inline uint32_t memo_pixel(uint32_t slot, uint64_t entry) {
  const uint32_t v = (uint32_t)entry >> 24;
  return (slot ^ (v * 0x9E37u & 0xffffu)) | v << 16;
}

void yuv8_memo_fill(uint64_t* memo, const Yuv8WordTables& words) {
  constexpr int chunk = 1024;
  uint8_t pixels[3 * chunk];
  for (int first = 0; first < kMemoSlots; first += chunk) {
    for (int i = 0; i < chunk; i++)
      pixels[3 * i] = (uint8_t)(first + i), pixels[3 * i + 1] = (uint8_t)((first + i) >> 8), pixels[3 * i + 2] = 0;
    words.apply(pixels, pixels, chunk, 3);
    for (int i = 0; i < chunk; i++)
      memo[first + i] = (uint64_t)(pixels[3 * i] | pixels[3 * i + 1] << 8 | pixels[3 * i + 2] << 16);
  }
}

// Every count of the memo into the pair counts, and the memo's counts
// emptied.
NRV_AVX2 void yuv8_memo_take(uint64_t* memo, Yuv8Tally& tally) {
  const __m256i counts = _mm256_set1_epi64x((long long)0xffffffff00000000ull);
  for (uint32_t s = 0; s < (uint32_t)kMemoSlots; s += 4) {
    // Four entries of no count passed over at once.
    if (_mm256_testz_si256(_mm256_loadu_si256((const __m256i*)(memo + s)), counts)) continue;
    for (uint32_t t = s; t < s + 4; t++)
      if (const uint32_t n = (uint32_t)(memo[t] >> 32)) {
        // A slot whose pixel stayed since its places were kept adds its
        // count by them, with no way to its G again.
        if (const uint64_t at = tally.places ? tally.places[t] : 0) tally.add_at(at, n);
        else tally.add(memo_pixel(t, memo[t]), n, tally.places ? t : Yuv8Tally::kNoSlot);
        memo[t] = (uint32_t)memo[t];
      }
  }
  tally.spill();
}

// A row of w pixels of N bytes counted and levelled through the memo;
// returns the pixels found there.  The 3-byte loads read four bytes past
// their eight pixels: the steps stop short of that.
template <int N>
NRV_AVX2 long yuv8_memo_row(uint8_t* p, int w, uint64_t* memo, const Yuv8WordTables& words, Yuv8Tally& tally) {
  constexpr int chunk = 256;
  uint32_t keys[chunk];
  int at[chunk];
  uint8_t pixels[3 * chunk];
  int missed = 0;
  long lost = 0;
  constexpr uint64_t one = (uint64_t)1 << 32;
  auto work_out = [&] {
    for (int i = 0; i < missed; i++)
      pixels[3 * i] = (uint8_t)keys[i], pixels[3 * i + 1] = (uint8_t)(keys[i] >> 8),
                 pixels[3 * i + 2] = (uint8_t)(keys[i] >> 16);
    words.apply(pixels, pixels, missed, 3);
    for (int i = 0; i < missed; i++) {
      const uint8_t* q = pixels + 3 * i;
      uint8_t* to = p + (long)at[i] * N;
      to[0] = q[0], to[1] = q[1], to[2] = q[2];
      const uint32_t slot = memo_slot(keys[i]), tag = keys[i] >> 16;
      uint64_t& entry = memo[slot];
      // Taken by the same pixel earlier in the list.
      if ((uint32_t)entry >> 24 == tag) {
        entry += one;
        continue;
      }
      if (entry >> 32) {
        const uint64_t before = tally.places ? tally.places[slot] : 0;
        if (before) tally.add_at(before, (uint32_t)(entry >> 32));
        else tally.add(memo_pixel(slot, entry), (uint32_t)(entry >> 32));
      }
      // The slot's new pixel has no places yet.
      if (tally.places) tally.places[slot] = 0;
      entry = one | tag << 24 | (uint32_t)(q[0] | q[1] << 8 | q[2] << 16);
    }
    missed = 0;
  };
  const int steps = N == 4 ? w / 8 : (w > 9 ? (3 * w - 4) / 24 : 0);
  const __m256i low16 = _mm256_set1_epi32(0xffff), low24 = _mm256_set1_epi32(0xffffff);
  auto slots_of = [&](__m256i x) NRV_AVX2 {
    return _mm256_xor_si256(_mm256_and_si256(x, low16),
                            _mm256_and_si256(_mm256_mullo_epi32(_mm256_srli_epi32(x, 16), _mm256_set1_epi32(0x9E37)),
                                             low16));
  };
  for (int k = 0; k < steps; k++) {
    uint8_t* q = p + 8 * N * k;
    const __m256i raw = YUVVector256::load_bytes8<N>(q);
    const __m256i x = N == 4 ? _mm256_and_si256(raw, low24) : raw;
    const __m256i tag = _mm256_srli_epi32(x, 16);
    const __m256i slot = slots_of(x);
    alignas(32) uint32_t at8[8];
    _mm256_store_si256((__m256i*)at8, slot);
    const __m256i entry =
        _mm256_setr_epi32((int)memo[at8[0]], (int)memo[at8[1]], (int)memo[at8[2]], (int)memo[at8[3]],
                          (int)memo[at8[4]], (int)memo[at8[5]], (int)memo[at8[6]], (int)memo[at8[7]]);
    const __m256i hit = _mm256_cmpeq_epi32(_mm256_srli_epi32(entry, 24), tag);
    const unsigned found = (unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(hit));
    if (found == 0xff) {
      if constexpr (N == 4) _mm256_storeu_si256((__m256i*)q, _mm256_blendv_epi8(raw, entry, low24));
      else YUVVector256::store_bytes8<3>(q, entry);
      const __m256i same = _mm256_cmpeq_epi32(x, _mm256_broadcastd_epi32(_mm256_castsi256_si128(x)));
      if (_mm256_movemask_ps(_mm256_castsi256_ps(same)) == 0xff) {
        memo[at8[0]] += 8 * one;
      } else {
        for (int l = 0; l < 8; l++) memo[at8[l]] += one;
      }
      continue;
    }
    if (found) {
      // The lanes missed keep their bytes until worked out; a fourth byte
      // stays as it is.
      const __m256i out = _mm256_blendv_epi8(raw, _mm256_blendv_epi8(raw, entry, low24), hit);
      if constexpr (N == 4) _mm256_storeu_si256((__m256i*)q, out);
      else YUVVector256::store_bytes8<3>(q, out);
      for (int l = 0; l < 8; l++) memo[at8[l]] += (uint64_t)(found >> l & 1) << 32;
    }
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256((__m256i*)lanes, x);
    for (unsigned m = ~found & 0xffu; m; m &= m - 1) {
      const int lane = __builtin_ctz(m);
      keys[missed] = lanes[lane];
      at[missed++] = 8 * k + lane;
      lost++;
    }
    if (missed > chunk - 8) work_out();
  }
  uint8_t* q = p + 8 * N * steps;
  for (int x = 8 * steps; x < w; x++, q += N) {
    const uint32_t pixel = pixel_key(q);
    uint64_t& entry = memo[memo_slot(pixel)];
    if ((uint32_t)entry >> 24 == pixel >> 16) {
      q[0] = (uint8_t)entry, q[1] = (uint8_t)(entry >> 8), q[2] = (uint8_t)(entry >> 16);
      entry += one;
      continue;
    }
    keys[missed] = pixel;
    at[missed++] = x;
    lost++;
    if (missed == chunk) work_out();
  }
  if (missed) work_out();
  return w - lost;
}
#endif

// The memo of count_rows_yuv8 in one package (null entries: none), with
// the pixels looked up and found: dropped for the rest of the package once
// 16384 pixels found fewer than half of them there (pixelmemo::weigh).
struct Yuv8CountMemo {
  uint64_t* entries = nullptr;
  const Yuv8WordTables* words = nullptr;
  long tried = 0, found = 0;
};

#ifdef NRV_HAVE_AVX512_PATHS
template <class F>
NRV_AVX512 void take_counts_x16(uint32_t* counts, const F& f) {
  for (int i = 0; i < 65536; i += 16) {
    const __m512i v = _mm512_loadu_si512(counts + i);
    unsigned set = (unsigned)_mm512_test_epi32_mask(v, v);
    if (!set) continue;
    _mm512_storeu_si512(counts + i, _mm512_setzero_si512());
    alignas(64) uint32_t n[16];
    _mm512_store_si512(n, v);
    while (set) {
      const int l = __builtin_ctz(set);
      f(i + l, n[l]);
      set &= set - 1;
    }
  }
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// The same as take_counts_x16 eight entries a step with AVX2: a step of
// eight empty entries is passed over at once.
template <class F>
NRV_AVX2 void take_counts_x8(uint32_t* counts, const F& f) {
  for (int i = 0; i < 65536; i += 8) {
    const __m256i v = _mm256_loadu_si256((const __m256i*)(counts + i));
    if (_mm256_testz_si256(v, v)) continue;
    _mm256_storeu_si256((__m256i*)(counts + i), _mm256_setzero_si256());
    alignas(32) uint32_t n[8];
    _mm256_store_si256((__m256i*)n, v);
    for (int l = 0; l < 8; l++)
      if (n[l]) f(i + l, n[l]);
  }
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// Two tables of counts taken in one pass, eight entries of each a step:
// f(i, n, m) for each i where first[i] (n) or second[i] (m) is not 0, in
// order, and both emptied; a step of eight empty entries in both is passed
// over at once.
template <class F>
NRV_AVX2 void take_two_counts_x8(uint32_t* first, uint32_t* second, const F& f) {
  for (int i = 0; i < 65536; i += 8) {
    const __m256i a = _mm256_loadu_si256((const __m256i*)(first + i)),
                  b = _mm256_loadu_si256((const __m256i*)(second + i));
    const __m256i either = _mm256_or_si256(a, b);
    if (_mm256_testz_si256(either, either)) continue;
    _mm256_storeu_si256((__m256i*)(first + i), _mm256_setzero_si256());
    _mm256_storeu_si256((__m256i*)(second + i), _mm256_setzero_si256());
    alignas(32) uint32_t n[8], m[8];
    _mm256_store_si256((__m256i*)n, a);
    _mm256_store_si256((__m256i*)m, b);
    for (int l = 0; l < 8; l++)
      if (n[l] | m[l]) f(i + l, n[l], m[l]);
  }
}
#endif

// Calls f(i, n) for each entry i of counts[0 .. 65535] that is not 0 (n),
// in order, and empties counts.  With wide sixteen entries a step, else
// eight with AVX2.
template <class F>
void take_counts(uint32_t* counts, bool wide, const F& f) {
#ifdef NRV_HAVE_AVX512_PATHS
  if (wide) {
    take_counts_x16(counts, f);
    return;
  }
#endif
  (void)wide;
#ifdef NRV_HAVE_AVX2_PATHS
  if (avx2_usable()) {
    take_counts_x8(counts, f);
    return;
  }
#endif
  for (int i = 0; i < 65536; i++)
    if (const uint32_t n = counts[i]) f(i, n), counts[i] = 0;
}

// 8-bit YUV: red counted by the pair of Y and V, blue by Y and U, green by
// its 16-bit level (by the host's conversion, a stretch of a row at a
// time), into the pair counts (a quarter of the bins' bytes), which are
// added to the bins at the end; the value with the component of the
// largest of the preview levels of R (by its pair), G and B (by its pair),
// in 16 bits (prepare_yuv8_preview).
// After each stretch of a row, stretch_done(y, x, n, green): the row y's n
// pixels from x on are read no more, and green holds their 16-bit G
// (yuv8_to_g16's).
// With memo (entries not null) and the rows levelled whole (no split), the
// rows are counted and levelled through it (yuv8_memo_row) instead,
// stretch_done not called for them.
template <int N, class RowsDone, class StretchDone>
void count_rows_yuv8(HistogramMain* plugin, HistogramUnit* unit, VFrame* data, RowShares& rows, int do_value,
                     int64_t** accum, const RowsDone& rows_done, const StretchDone& stretch_done,
                     Yuv8CountMemo* memo = nullptr) {
  const int w = data->get_w();
  constexpr int kStretch = 512;
  // The R, G and B words of a stretch (R and B with a rising preview
  // table).
  uint16_t red_words[kStretch], green_words[kStretch], blue_words[kStretch];
  uint32_t stretch_entries[3][kStretch];
  // The stretch's pixels' first three bytes, a word a pixel (with AVX2).
  uint32_t stretch_keys[kStretch];
  (void)stretch_keys;
  uint32_t* const entries[3] = {stretch_entries[0], stretch_entries[1], stretch_entries[2]};
  bool wide = false;
#ifdef NRV_HAVE_AVX512_PATHS
  wide = wide_forms(plugin);
#endif
  (void)wide;
  // The 256-bit forms where the 512-bit ones do not run.
  const bool narrow = !wide && avx2_usable();
  (void)narrow;
  uint32_t* const counts = client_pairs(unit);
  const uint16_t* preview = plugin->yuv8_preview.data();
  const bool rising = plugin->yuv8_preview_rising != 0;
  const bool counts_value = do_value != 0;
  Yuv8Tally tally(counts, preview, counts_value);
  (void)tally;
  // The places of the memo's pixels, kept for these preview levels and
  // value (HistogramUnit::level_places).
  if (!unit->level_places.empty()) tally.places = unit->level_places.data();
  auto flush = [&]() {
#ifdef NRV_HAVE_AVX2_PATHS
    if (unit->level_memo_serial >= 0 && !unit->level_memo.empty()) yuv8_memo_take(unit->level_memo.data(), tally);
#endif
    // Red and blue land on bins apart from their pairs' order: only the
    // pairs that occurred are added (a picture has few of them), and
    // emptied.
    const Yuv8PairLevels& pairs = yuv8_pair_levels();
    CountBlocks* blocks = unit->blocks;
    int* const* levels = plugin->preview_lookup;
    auto add_value = [&](int level, uint32_t n) {
      const int bin = clamp_bin((int64)level + HISTOGRAM_SLOTS_OFFSET);
      accum[3][bin] += n;
      blocks[3].mark(bin);
    };
#ifdef NRV_HAVE_AVX2_PATHS
    if (narrow && counts_value) {
      // Each component's table and its table of the largest in one pass:
      // one addition to the component's bin of the two counts of an entry,
      // the second also the value's.
      uint32_t* const largest = counts + kYuvLargest * kPairStride;
      take_two_counts_x8(counts + kYuvRed * kPairStride, largest + kYuvRed * kPairStride,
                         [&](int i, uint32_t n, uint32_t m) {
                           const int bin = pairs.red[i] + HISTOGRAM_SLOTS_OFFSET;
                           accum[0][bin] += (int64)n + m;
                           blocks[0].mark(bin);
                           if (m) add_value(levels[0][pairs.red[i]], m);
                         });
      take_two_counts_x8(counts + kYuvGreen * kPairStride, largest + kYuvGreen * kPairStride,
                         [&](int i, uint32_t n, uint32_t m) {
                           accum[1][i + HISTOGRAM_SLOTS_OFFSET] += (int64)n + m;
                           blocks[1].mark(i + HISTOGRAM_SLOTS_OFFSET);
                           if (m) add_value(levels[1][i], m);
                         });
      take_two_counts_x8(counts + kYuvBlue * kPairStride, largest + kYuvBlue * kPairStride,
                         [&](int i, uint32_t n, uint32_t m) {
                           const int bin = pairs.blue[i] + HISTOGRAM_SLOTS_OFFSET;
                           accum[2][bin] += (int64)n + m;
                           blocks[2].mark(bin);
                           if (m) add_value(levels[2][pairs.blue[i]], m);
                         });
      return;
    }
#endif
    for (int largest = 0; largest < (counts_value ? 2 : 1); largest++) {
      uint32_t* const tables = counts + (largest ? kYuvLargest * kPairStride : 0);
      take_counts(tables + kYuvRed * kPairStride, wide, [&](int i, uint32_t n) {
        accum[0][pairs.red[i] + HISTOGRAM_SLOTS_OFFSET] += n;
        blocks[0].mark(pairs.red[i] + HISTOGRAM_SLOTS_OFFSET);
        if (largest) add_value(levels[0][pairs.red[i]], n);
      });
      take_counts(tables + kYuvGreen * kPairStride, wide, [&](int i, uint32_t n) {
        accum[1][i + HISTOGRAM_SLOTS_OFFSET] += n;
        blocks[1].mark(i + HISTOGRAM_SLOTS_OFFSET);
        if (largest) add_value(levels[1][i], n);
      });
      take_counts(tables + kYuvBlue * kPairStride, wide, [&](int i, uint32_t n) {
        accum[2][pairs.blue[i] + HISTOGRAM_SLOTS_OFFSET] += n;
        blocks[2].mark(pairs.blue[i] + HISTOGRAM_SLOTS_OFFSET);
        if (largest) add_value(levels[2][pairs.blue[i]], n);
      });
    }
  };
  // The 32-bit counts are emptied before they could overflow.
  int64 pending = 0;
  for (int y0, y1; rows.next(y0, y1); rows_done(y0, y1))
  for (int y = y0; y < y1; y++) {
    if (pending + w > (int64)1 << 30) flush(), pending = 0;
    pending += w;
    const uint8_t* p = data->get_row(y);
#ifdef NRV_HAVE_AVX2_PATHS
    if (memo && memo->entries && !plugin->config.split) {
      memo->found += yuv8_memo_row<N>(data->get_row(y), w, memo->entries, *memo->words, tally);
      memo->tried += w;
      if (memo->tried >= 16384 && memo->found * 2 < memo->tried) memo->entries = nullptr;
      continue;
    }
#endif
    for (int x = 0; x < w; x += kStretch) {
      const int n = std::min(kStretch, w - x);
      const uint8_t* q = p + (long)x * N;
      int done = 0;
#ifdef NRV_HAVE_AVX512_PATHS
      if ((wide || narrow) && counts_value && rising) yuv8_to_rgb16_planes(q, red_words, green_words, blue_words, n, N);
      else yuv8_to_g16(q, green_words, n, N);
      if (wide)
        done = yuv8_entries_x16<N>(q, red_words, green_words, blue_words, n, counts_value, rising, preview, entries);
#else
      if (narrow && counts_value && rising) yuv8_to_rgb16_planes(q, red_words, green_words, blue_words, n, N);
      else yuv8_to_g16(q, green_words, n, N);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
      if (narrow)
        done = yuv8_entries_x8<N>(q, red_words, green_words, blue_words, n, counts_value, rising, preview, entries,
                                  stretch_keys);
#endif
      yuv8_entries<N>(q, green_words, done, n, counts_value, preview, entries);
      // Equal Y, U and V give equal R, G and B: runs of equal pixels are
      // found in the YUV bytes and counted at once by their first pixel.
      uint32_t last = pixel_key(q), run = 0;
      int first = 0, i = 0;
      const uint32_t *er = entries[0], *eg = entries[1], *eb = entries[2];
      auto add = [=](uint32_t, int at, uint32_t length) {
        counts[er[at]] += length, counts[eg[at]] += length, counts[eb[at]] += length;
      };
#ifdef NRV_HAVE_AVX2_PATHS
      if (narrow) {
        // The runs of the stretch's keys eight pixels a step.
        for (int k = done; k < n; k++) stretch_keys[k] = pixel_key(q + (long)k * N);
        count_key_runs_x8(stretch_keys, n, [=](int at, uint32_t length) { add(0, at, length); });
        stretch_done(y, x, n, green_words);
        continue;
      }
#endif
#ifdef NRV_HAVE_AVX512_PATHS
      auto many = [=](int at, __m512i, int from) NRV_AVX512 {
        uint32_t* const c = counts;
        const uint32_t *const pr = er + at, *const pg = eg + at, *const pb = eb + at;
        for (int l = from; l < 16; l++) c[pr[l]]++, c[pg[l]]++, c[pb[l]]++;
      };
      if (wide) i = count_runs_x16<N>(q, n, last, run, first, add, many);
#endif
      for (const uint8_t* c = q + (long)i * N; i < n; i++, c += N) {
        const uint32_t key = pixel_key(c);
        if (key == last) {
          run++;
          continue;
        }
        add(last, first, run);
        last = key, first = i, run = 1;
      }
      add(last, first, run);
      stretch_done(y, x, n, green_words);
    }
  }
  flush();
}

// The floats k / 255 of the 8-bit codes k, as a frame converted from 8
// bits holds them.
struct Unit8Floats {
  float value[256];
  Unit8Floats() {
    for (int k = 0; k < 256; k++) value[k] = (float)k / 255.0f;
  }
};
const Unit8Floats unit8_floats;

// The 8-bit code k of x where x is k / 255 bit for bit, else -1: -0, no
// number and values outside 0 .. 1 are none.  For the forms without
// AVX-512, which take such values' results from tables of 256.
inline int unit8_code(float x) {
  if (!(x >= 0.0f && x <= 1.0f)) return -1;
  const int k = (int)(x * 255.0f + 0.5f);
  uint32_t a, b;
  memcpy(&a, &x, sizeof(a));
  memcpy(&b, &unit8_floats.value[k], sizeof(b));
  return a == b ? k : -1;
}

// Float pixels whose components are all 8-bit codes k / 255 (a frame
// converted from 8 bits) are counted by their codes, as 8-bit pixels are:
// each component's code into counts of 256 (four sets of them, so that
// pixels side by side do not wait on the increment of one count), and the
// value by the rank of its preview level among the codes' levels, added to
// the bins at the end.  The bins and levels of the codes are the per-pixel
// form's of the values k / 255.  With at most 256 ranks (and always
// without the value) and the client's pair counts given, two pairs are
// counted a pixel instead of four values, as 8-bit RGB counts them: R's
// code with G's, and B's with the rank of the value, the ranks looked up
// in registers by byte permutes.
struct FloatCodeCounts {
  int bin[3][256];
  alignas(64) int rank[3][256];
  int levels[768];
  int distinct = 0;
  uint32_t counts[4][3][256];
  uint32_t ranks[4][768];
  // The pair counts (R + 256 G and B + 256 rank, kPairStride entries apart;
  // empty between counts), or null.
  uint32_t* red_green = nullptr;
  uint32_t* blue_rank = nullptr;
#ifdef NRV_HAVE_AVX512_PATHS
  __m512i rank_bytes[3][4];
#endif
  // The three components' ranks are one table that never falls: the
  // largest code has the largest rank, and blue_rank counts B with the
  // largest code instead of the rank.
  bool by_code = false;
  // The float levels of the codes (code_levels) where pixels are levelled
  // as they are counted with AVX2, each component's row run on past its
  // 256 codes, so that sixteen levels from any code on are whole
  // (look_up_codes).
  static constexpr int kLevelRow = 256 + 16;
  alignas(32) float level_rows[3][kLevelRow];
  void take_levels(const float (*code_levels)[256]) {
    for (int c = 0; c < 3; c++) {
      memcpy(level_rows[c], code_levels[c], sizeof(code_levels[c]));
      std::fill(level_rows[c] + 256, level_rows[c] + kLevelRow, 0.0f);
    }
  }

  // With wide the ranks are loaded into registers for the 512-bit form.
  FloatCodeCounts(const int* const* preview, int do_value, uint32_t* pairs, bool wide) {
    int level[3][256];
    for (int c = 0; c < 3; c++)
      for (int k = 0; k < 256; k++) {
        const int64 v = truncate_to_int((float)k / 255.0f * 65535.0f);
        bin[c][k] = clamp_bin(v + HISTOGRAM_SLOTS_OFFSET);
        level[c][k] = do_value ? preview[c][clamp16(v)] : 0;
        levels[distinct++] = level[c][k];
      }
    std::sort(levels, levels + distinct);
    distinct = (int)(std::unique(levels, levels + distinct) - levels);
    for (int c = 0; c < 3; c++)
      for (int k = 0; k < 256; k++)
        rank[c][k] = (int)(std::lower_bound(levels, levels + distinct, level[c][k]) - levels);
    memset(counts, 0, sizeof(counts));
    memset(ranks, 0, sizeof(ranks));
    if (pairs && distinct <= 256) {
      red_green = pairs, blue_rank = red_green + kPairStride;
      by_code = do_value != 0;
      for (int k = 0; k < 256 && by_code; k++)
        by_code = rank[1][k] == rank[0][k] && rank[2][k] == rank[0][k] && (k == 0 || rank[0][k] >= rank[0][k - 1]);
#ifdef NRV_HAVE_AVX512_PATHS
      if (wide) {
        alignas(64) uint8_t bytes[3][256];
        for (int c = 0; c < 3; c++)
          for (int k = 0; k < 256; k++) bytes[c][k] = (uint8_t)rank[c][k];
        load_rank_bytes(bytes, rank_bytes);
      }
#endif
      (void)wide;
    }
  }
  // The counts added to the bins, and emptied.
  void flush(int do_value, int64_t** accum, CountBlocks* blocks) {
    if (red_green) {
      // The pairs split into their components' counts: R and G by the
      // columns and rows of red_green, B and the rank by those of
      // blue_rank, whose rows past the last rank are empty.
      for (int g = 0; g < 256; g++) {
        uint32_t* row = red_green + 256 * g;
        uint64_t sum = 0;
        for (int r = 0; r < 256; r++) sum += row[r], counts[0][0][r] += row[r];
        counts[0][1][g] += (uint32_t)sum;
        std::fill(row, row + 256, 0);
      }
      for (int k = 0; k < (by_code ? 256 : distinct); k++) {
        uint32_t* row = blue_rank + 256 * k;
        uint64_t sum = 0;
        for (int b = 0; b < 256; b++) sum += row[b], counts[0][2][b] += row[b];
        ranks[0][by_code ? rank[0][k] : k] += (uint32_t)sum;
        std::fill(row, row + 256, 0);
      }
    }
    for (int c = 0; c < 3; c++)
      for (int k = 0; k < 256; k++)
        if (const int64 n = (int64)counts[0][c][k] + counts[1][c][k] + counts[2][c][k] + counts[3][c][k])
          accum[c][bin[c][k]] += n, blocks[c].mark(bin[c][k]);
    if (do_value)
      for (int r = 0; r < distinct; r++)
        if (const int64 n = (int64)ranks[0][r] + ranks[1][r] + ranks[2][r] + ranks[3][r]) {
          const int at = clamp_bin((int64)levels[r] + HISTOGRAM_SLOTS_OFFSET);
          accum[3][at] += n;
          blocks[3].mark(at);
        }
    memset(counts, 0, sizeof(counts));
    memset(ranks, 0, sizeof(ranks));
  }
};

#ifdef NRV_HAVE_AVX512_PATHS
// Float pixels sixteen at a time: each component's bin and preview index
// as the per-pixel form reckons them (a product past 10^7 either way, or
// no number, lands on the same ends of both); sixteen pixels of 8-bit codes
// by their codes into codes' counts.
template <int N>
NRV_AVX512 void count_float_x16(const float* p, long steps, int do_value, const int* const* preview,
                                int64_t** accum, CountBlocks* blocks, FloatCodeCounts& codes) {
  alignas(64) int bins[4][16];
  const __m512 scale = _mm512_set1_ps(65535.0f), low = _mm512_set1_ps(-1e7f), high = _mm512_set1_ps(1e7f);
  const __m512i offset = _mm512_set1_epi32(HISTOGRAM_SLOTS_OFFSET), zero = _mm512_setzero_si512(),
                last_bin = _mm512_set1_epi32(HISTOGRAM_SLOTS - 1), last_index = _mm512_set1_epi32(0xffff);
  // A run of pixels of the same bins is counted at once (flat parts of a
  // picture would otherwise wait on the increments of one bin, each on the
  // one before): the bins of the run so far, its length, and the bins of
  // the pixel before each step.
  int last[4] = {0, 0, 0, 0};
  int64 run = 0;
  __m512i before[4];
  for (__m512i& b : before) b = _mm512_set1_epi32(-1);
  int64_t *const red = accum[0], *const green = accum[1], *const blue = accum[2], *const value = accum[3];
  const bool counts_value = do_value != 0;
  // An empty run (the one before a step of codes, when the step before it
  // was of codes too) counts nothing: its increments of zero are left out.
  auto add = [&]() {
    if (!run) return;
    red[last[0]] += run, green[last[1]] += run, blue[last[2]] += run;
    if (counts_value) value[last[3]] += run;
  };
  const __m512i set = _mm512_set_epi32(3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0);
  const __m512i code_base = _mm512_mullo_epi32(set, _mm512_set1_epi32(768));
  uint32_t* const code_flat = &codes.counts[0][0][0];
  uint32_t* const rank_flat = &codes.ranks[0][0];
  // The pairs of the last step of codes, not yet counted (when paired), in
  // pairs[turn ^ 1].
  alignas(64) uint32_t pairs[2][2][16];
  int turn = 0;
  bool paired = false;
  auto count_pairs = [&pairs, red_green = codes.red_green, blue_rank = codes.blue_rank](int t) {
    for (int l = 0; l < 16; l++) red_green[pairs[t][0][l]]++, blue_rank[pairs[t][1][l]]++;
  };
  for (long s = 0; s < steps; s++, p += 16 * N) {
    __m512 x[3];
    YUVFloat512::load_rgbf<N>(p, x[0], x[1], x[2]);
    __m512i k[3];
    if ((hsvvector512::unit8_codes(x[0], k[0]) & hsvvector512::unit8_codes(x[1], k[1]) &
         hsvvector512::unit8_codes(x[2], k[2])) == 0xffff) {
      // The run so far ends; the next step's first pixel starts one.
      add();
      run = 0;
      for (__m512i& b : before) b = _mm512_set1_epi32(-1);
      alignas(64) uint32_t at[4][16];
      if (codes.red_green) {
        const __m512i rg = _mm512_or_si512(k[0], _mm512_slli_epi32(k[1], 8));
        __m512i br = k[2];
        if (codes.by_code)
          br = _mm512_or_si512(br, _mm512_slli_epi32(_mm512_max_epi32(_mm512_max_epi32(k[0], k[1]), k[2]), 8));
        else if (counts_value)
          br = _mm512_or_si512(br, _mm512_slli_epi32(
                                       largest_byte_rank(codes.rank_bytes, _mm512_or_si512(rg, _mm512_slli_epi32(k[2], 16))), 8));
        // Sixteen equal pixels (a flat part of the picture) at once: one
        // by one they would each wait on the increment before.
        const __m512i rg0 = _mm512_broadcastd_epi32(_mm512_castsi512_si128(rg)),
                      br0 = _mm512_broadcastd_epi32(_mm512_castsi512_si128(br));
        if ((_mm512_cmpeq_epi32_mask(rg, rg0) & _mm512_cmpeq_epi32_mask(br, br0)) == 0xffff) {
          codes.red_green[_mm_cvtsi128_si32(_mm512_castsi512_si128(rg))] += 16;
          codes.blue_rank[_mm_cvtsi128_si32(_mm512_castsi512_si128(br))] += 16;
          continue;
        }
        // The pairs of this step are counted at the next (or at the end):
        // the loads of the ones stored just now would wait for the stores.
        _mm512_store_si512(pairs[turn][0], rg);
        _mm512_store_si512(pairs[turn][1], br);
        turn ^= 1;
        if (paired) count_pairs(turn);
        paired = true;
        continue;
      }
      for (int c = 0; c < 3; c++)
        _mm512_store_si512(at[c], _mm512_add_epi32(code_base, _mm512_add_epi32(k[c], _mm512_set1_epi32(256 * c))));
      if (counts_value) {
        const __m512i most = _mm512_max_epi32(
            _mm512_max_epi32(_mm512_i32gather_epi32(k[0], codes.rank[0], 4), _mm512_i32gather_epi32(k[1], codes.rank[1], 4)),
            _mm512_i32gather_epi32(k[2], codes.rank[2], 4));
        _mm512_store_si512(at[3], _mm512_add_epi32(code_base, most));
        for (int l = 0; l < 16; l++) code_flat[at[0][l]]++, code_flat[at[1][l]]++, code_flat[at[2][l]]++, rank_flat[at[3][l]]++;
      } else {
        for (int l = 0; l < 16; l++) code_flat[at[0][l]]++, code_flat[at[1][l]]++, code_flat[at[2][l]]++;
      }
      continue;
    }
    // Pixels counted into the bins themselves, anywhere.
    if (!blocks[0].everything())
      for (int c = 0; c < HISTOGRAM_MODES; c++) blocks[c].mark_all();
    __m512i level = zero, bin[4];
    for (int c = 0; c < 3; c++) {
      __m512 product = _mm512_mul_ps(x[c], scale);
      product = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(product, product, _CMP_ORD_Q), product);
      const __m512i v = _mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(product, low), high));
      bin[c] = _mm512_min_epi32(_mm512_max_epi32(_mm512_add_epi32(v, offset), zero), last_bin);
      if (do_value) {
        const __m512i index = _mm512_min_epi32(_mm512_max_epi32(v, zero), last_index);
        level = _mm512_max_epi32(level, _mm512_i32gather_epi32(index, preview[c], 4));
      }
    }
    bin[3] = _mm512_min_epi32(_mm512_max_epi32(_mm512_add_epi32(level, offset), zero), last_bin);
    // The lanes whose bins differ from the pixel's before them start runs.
    __mmask16 same = 0xffff;
    for (int c = 0; c < 4; c++) {
      same &= _mm512_cmpeq_epi32_mask(bin[c], _mm512_alignr_epi32(bin[c], before[c], 15));
      before[c] = bin[c];
    }
    unsigned starts = (unsigned)(__mmask16)~same;
    if (!starts) {
      run += 16;
      continue;
    }
    for (int c = 0; c < 4; c++) _mm512_store_si512(bins[c], bin[c]);
    int from = 0;
    if (__builtin_popcount(starts) > 4) {
      // Many runs start (grain, noise): the run before them ends, the
      // pixels from its end on are counted one by one, and the run after
      // them starts empty at the last.
      from = __builtin_ctz(starts);
      run += from;
      add();
      for (int l = from; l < 16; l++) {
        red[bins[0][l]]++, green[bins[1][l]]++, blue[bins[2][l]]++;
        if (counts_value) value[bins[3][l]]++;
      }
      last[0] = bins[0][15], last[1] = bins[1][15], last[2] = bins[2][15], last[3] = bins[3][15];
      run = 0;
      continue;
    }
    while (starts) {
      const int l = __builtin_ctz(starts);
      run += l - from;
      add();
      last[0] = bins[0][l], last[1] = bins[1][l], last[2] = bins[2][l], last[3] = bins[3][l];
      run = 0, from = l;
      starts &= starts - 1;
    }
    run += 16 - from;
  }
  add();
  if (paired) count_pairs(turn ^ 1);
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// The lanes of float components that each register of a step of eight
// pixels of N floats holds: component c of a lane at 256 c (an alpha's at
// 0), the place of its levels in the codes' tables (code_levels).
struct CodeLanes {
  alignas(32) int place[4][8];
  constexpr CodeLanes(int n) : place() {
    for (int j = 0; j < n; j++)
      for (int l = 0; l < 8; l++) {
        const int c = (8 * j + l) % n;
        place[j][l] = c < 3 ? 256 * c : 0;
      }
  }
};
constexpr CodeLanes code_lanes3{3}, code_lanes4{4};

// Eight float pixels of N floats at p: true where every colour component
// is an 8-bit code (unit8_code), with the codes in k (the registers' lanes
// in the pixels' order; an alpha's lane some code).
template <int N>
NRV_AVX2 inline __attribute__((always_inline)) bool unit8_codes_x8(const float* p, __m256i* k) {
  constexpr int alpha = N == 4 ? 0x88 : 0;
  int all = 0xff;
  for (int j = 0; j < N; j++) {
    const __m256 x = _mm256_loadu_ps(p + 8 * j);
    // The nearest whole number of 255 x, held to 255 as unsigned: no
    // number, negatives and the too large come to 255, whose unit is 1 and
    // not them.
    k[j] = _mm256_min_epu32(_mm256_cvtps_epi32(_mm256_mul_ps(x, _mm256_set1_ps(255.0f))), _mm256_set1_epi32(255));
    const __m256i same =
        _mm256_cmpeq_epi32(_mm256_castps_si256(x), _mm256_castps_si256(hsvvector256::unit_from_component(k[j], 255)));
    all &= _mm256_movemask_ps(_mm256_castsi256_ps(same)) | alpha;
  }
  return all == 0xff;
}

// Steps of eight float pixels whose colour components are all 8-bit codes
// take their levels from the codes' tables (levels: code_levels, 768
// floats) by gathers, alpha kept; returns the pixels done, up to the first
// step with another value (or the end).
template <int N>
NRV_AVX2 long level_codes_x8(float* p, long steps, const float* levels) {
  const CodeLanes& lanes = N == 4 ? code_lanes4 : code_lanes3;
  for (long s = 0; s < steps; s++, p += 8 * N) {
    __m256i k[N];
    if (!unit8_codes_x8<N>(p, k)) return s * 8;
    for (int j = 0; j < N; j++) {
      const __m256i at = _mm256_add_epi32(k[j], _mm256_load_si256((const __m256i*)lanes.place[j]));
      __m256 out = _mm256_i32gather_ps(levels, at, 4);
      if constexpr (N == 4) out = _mm256_blend_ps(out, _mm256_loadu_ps(p + 8 * j), 0x88);
      _mm256_storeu_ps(p + 8 * j, out);
    }
  }
  return steps * 8;
}

// The levels of eight codes (0 .. 255) from a row of FloatCodeCounts'
// level_rows: where the codes lie among the sixteen from the least of them
// on, from those sixteen levels, in two registers, by a permute of each and
// a blend by the code's place among the sixteen; else by a gather.  The
// gather instruction is far slower on some processors than these few
// steps, and the codes of a step of eight pixels of a picture most often
// lie near each other.
NRV_AVX2 inline __m256 look_up_codes(const float* row, __m256i k) {
  __m256i least = _mm256_min_epu32(k, _mm256_permute2x128_si256(k, k, 1));
  least = _mm256_min_epu32(least, _mm256_shuffle_epi32(least, 0x4e));
  least = _mm256_min_epu32(least, _mm256_shuffle_epi32(least, 0xb1));
  const __m256i at = _mm256_sub_epi32(k, least);
  const __m256i inside = _mm256_cmpeq_epi32(_mm256_min_epu32(at, _mm256_set1_epi32(15)), at);
  if (_mm256_movemask_ps(_mm256_castsi256_ps(inside)) != 0xff) return _mm256_i32gather_ps(row, k, 4);
  const int from = _mm256_cvtsi256_si32(least);
  const __m256 low = _mm256_permutevar8x32_ps(_mm256_loadu_ps(row + from), at),
               high = _mm256_permutevar8x32_ps(_mm256_loadu_ps(row + from + 8), at);
  return _mm256_blendv_ps(low, high, _mm256_castsi256_ps(_mm256_slli_epi32(at, 28)));
}

// Steps of eight float pixels whose colour components are all 8-bit codes,
// counted into the codes' counts as the per-pixel code form counts them
// (the set by the pixel's place x); returns the pixels done, up to the
// first step with another value (or the end).
// With levels (code_levels, 768 floats) the steps counted are levelled too,
// as level_codes_x8 levels them (counted by pairs, from codes' own copy of
// them, codes.take_levels).
template <int N>
NRV_AVX2 long count_codes_x8(const float* p, long steps, int x, bool do_value, FloatCodeCounts& codes,
                             const float* levels = nullptr) {
  alignas(32) int k[8 * N];
  if (codes.red_green) {
    // Two pairs a pixel, as count_float_x16 counts them, made in registers
    // of a component each (floatpixels256): R + 256 G, and B + 256 times
    // the largest code or rank (0 without the value).
    alignas(32) uint32_t rg[8], br[8];
    for (long s = 0; s < steps; s++, p += 8 * N) {
      __m256 c[4];
      floatpixels256::load8<N>(p, c[0], c[1], c[2], c[3]);
      __m256i code[3];
      int all = 0xff;
      // Unrolled, so that the three components stay in registers rather
      // than going through memory each step.
#pragma GCC unroll 3
      for (int j = 0; j < 3; j++) {
        // As unit8_codes_x8 finds them.
        code[j] = _mm256_min_epu32(_mm256_cvtps_epi32(_mm256_mul_ps(c[j], _mm256_set1_ps(255.0f))), _mm256_set1_epi32(255));
        all &= _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(
            _mm256_castps_si256(c[j]), _mm256_castps_si256(hsvvector256::unit_from_component(code[j], 255)))));
      }
      if (all != 0xff) return s * 8;
      __m256i most = _mm256_setzero_si256();
      if (codes.by_code)
        most = _mm256_max_epi32(_mm256_max_epi32(code[0], code[1]), code[2]);
      else if (do_value)
        most = _mm256_max_epi32(_mm256_max_epi32(_mm256_i32gather_epi32(codes.rank[0], code[0], 4),
                                                 _mm256_i32gather_epi32(codes.rank[1], code[1], 4)),
                                _mm256_i32gather_epi32(codes.rank[2], code[2], 4));
      _mm256_store_si256((__m256i*)rg, _mm256_or_si256(code[0], _mm256_slli_epi32(code[1], 8)));
      _mm256_store_si256((__m256i*)br, _mm256_or_si256(code[2], _mm256_slli_epi32(most, 8)));
      for (int i = 0; i < 8; i++) codes.red_green[rg[i]]++, codes.blue_rank[br[i]]++;
      if (levels)
        floatpixels256::store8<N>((float*)p, look_up_codes(codes.level_rows[0], code[0]),
                                  look_up_codes(codes.level_rows[1], code[1]),
                                  look_up_codes(codes.level_rows[2], code[2]),
                                  c[3]);
    }
    return steps * 8;
  }
  const CodeLanes& lanes = N == 4 ? code_lanes4 : code_lanes3;
  (void)lanes;
  for (long s = 0; s < steps; s++, p += 8 * N, x += 8) {
    __m256i v[N];
    if (!unit8_codes_x8<N>(p, v)) return s * 8;
    for (int j = 0; j < N; j++) _mm256_store_si256((__m256i*)(k + 8 * j), v[j]);
    if (levels)
      for (int j = 0; j < N; j++) {
        const __m256i at = _mm256_add_epi32(v[j], _mm256_load_si256((const __m256i*)lanes.place[j]));
        __m256 out = _mm256_i32gather_ps(levels, at, 4);
        if constexpr (N == 4) out = _mm256_blend_ps(out, _mm256_loadu_ps(p + 8 * j), 0x88);
        _mm256_storeu_ps((float*)p + 8 * j, out);
      }
    for (int i = 0; i < 8; i++) {
      const int set = (x + i) & 3, k0 = k[N * i], k1 = k[N * i + 1], k2 = k[N * i + 2];
      codes.counts[set][0][k0]++, codes.counts[set][1][k1]++, codes.counts[set][2][k2]++;
      if (do_value) codes.ranks[set][max3(codes.rank[0][k0], codes.rank[1][k1], codes.rank[2][k2])]++;
    }
  }
  return steps * 8;
}
#endif

// Whether 8-bit YUV is counted by pairs of its components (count_rows_yuv8).
bool yuv8_counts_by_pairs(const HistogramMain* plugin, int do_value) {
  return plugin->vector_paths && (!do_value || plugin->yuv8_preview_ready);
}

// After each share of rows, rows_done(y0, y1): its rows y0 .. y1 - 1 are
// read no more, so that they may be changed.  With level (float pixels of
// three or four components, where the 512-bit forms do not run) each pixel
// is levelled as apply_rows levels it once it is counted, the steps of
// 8-bit codes in the same pass (count_codes_x8), so that those are loaded
// and found codes once.
template <class M, class RowsDone>
void count_rows(HistogramMain* plugin, HistogramUnit* unit, VFrame* data, RowShares& rows, int do_value,
                int64_t** accum, const RowsDone& rows_done, bool level = false) {
  using T = typename M::type;
  constexpr int N = M::components;
  if constexpr (!M::is_float && !M::is_yuv && sizeof(T) == 1) {
    if (plugin->vector_paths) {
      count_rows_8bit<N>(plugin, unit, data, rows, do_value, accum, rows_done);
      return;
    }
  }
  if constexpr (M::is_yuv && sizeof(T) == 1) {
    if (yuv8_counts_by_pairs(plugin, do_value)) {
      count_rows_yuv8<N>(plugin, unit, data, rows, do_value, accum, rows_done, [](int, int, int, const uint16_t*) {});
      return;
    }
  }
  int wide_steps = 0;
  (void)wide_steps;
#ifdef NRV_HAVE_AVX512_PATHS
  if constexpr (M::is_float && N >= 3)
    if (wide_forms(plugin)) wide_steps = data->get_w() / 16;
#endif
  const int w = data->get_w();
  const YUV& yuv = YUV::yuv;
  int* const* preview = plugin->preview_lookup;
  // Pixel by pixel over whole rows the counts may land anywhere; after the
  // vector steps each count of the rest of a row marks its block.
  CountBlocks* const blocks = unit->blocks;
  const bool mark_each = wide_steps > 0;
  // On the stack: no allocation per frame.  Without the 512-bit forms,
  // pixels of three 8-bit codes are counted one by one into the codes'
  // counts (by_codes), four sets of them by the pixel's place.
  std::optional<FloatCodeCounts> codes;
  bool by_codes = false;
  if constexpr (M::is_float && N >= 3) {
#ifdef NRV_HAVE_AVX512_PATHS
    if (wide_steps) codes.emplace(preview, do_value, client_pairs(unit), true);
#endif
    // With AVX2 the steps of codes count pairs (the rest of the codes one
    // by one the codes' counts).
    if (!wide_steps && plugin->vector_paths)
      codes.emplace(preview, do_value, avx2_usable() ? client_pairs(unit) : nullptr, false), by_codes = true;
  }
  // Counted by codes, a frame converted from 8 bits marks only the bins of
  // its codes (the codes' flush marks them), so that the clients' counts
  // are emptied and added up over those alone: the whole of every table is
  // marked at the first pixel that is not of codes.
  if (!mark_each && !by_codes && w > 0)
    for (int c = 0; c < HISTOGRAM_MODES; c++) blocks[c].mark_all();
  auto mark_everything = [blocks]() {
    if (!blocks[0].everything())
      for (int c = 0; c < HISTOGRAM_MODES; c++) blocks[c].mark_all();
  };
  (void)mark_everything;
  const bool by_codes_x8 = by_codes && avx2_usable();
  (void)by_codes_x8;
  (void)level;
  const float(*const code_levels)[256] = plugin->code_levels;
  (void)code_levels;
  if constexpr (M::is_float && N >= 3)
    if (by_codes_x8 && level && codes->red_green) codes->take_levels(code_levels);
  // A pixel counted one by one, levelled (with level).
  auto level_pixel = [plugin, code_levels](const T* q) {
    if constexpr (M::is_float && N >= 3) {
      float* f = (float*)q;
      for (int c = 0; c < 3; c++) {
        const int k = unit8_code(f[c]);
        f[c] = k >= 0 ? code_levels[c][k] : plugin->calculate_level(f[c], c, 1);
      }
    } else {
      (void)q;
    }
  };
  // The 32-bit counts are emptied before they could overflow.
  int64 pending = 0;
  for (int y0, y1; rows.next(y0, y1); rows_done(y0, y1))
  for (int y = y0; y < y1; y++) {
    const T* p = (const T*)data->get_row(y);
    int x = 0;
    if constexpr (M::is_float && N >= 3) {
      if (codes) {
        if (pending + w > (int64)1 << 30) codes->flush(do_value, accum, unit->blocks), pending = 0;
        pending += w;
      }
#ifdef NRV_HAVE_AVX512_PATHS
      if (wide_steps) {
        count_float_x16<N>((const float*)p, wide_steps, do_value, preview, accum, unit->blocks, *codes);
        x = wide_steps * 16;
        p += (long)x * N;
      }
#endif
    }
    for (; x < w; x++, p += N) {
      int bins[3], index[3];
      if constexpr (M::is_float && N >= 3) {
#ifdef NRV_HAVE_AVX2_PATHS
        // Eight pixels a step up to a step of other values, whose eight
        // pixels are then counted one by one.
        if (by_codes_x8 && x % 8 == 0 && x + 8 <= w) {
          const int done = (int)count_codes_x8<N>((const float*)p, (w - x) / 8, x, do_value, *codes,
                                                  level ? code_levels[0] : nullptr);
          x += done, p += (long)done * N;
          if (x == w) break;
        }
#endif
        if (by_codes) {
          const int k0 = unit8_code(p[0]), k1 = unit8_code(p[1]), k2 = unit8_code(p[2]);
          if ((k0 | k1 | k2) >= 0) {
            const int set = x & 3;
            codes->counts[set][0][k0]++, codes->counts[set][1][k1]++, codes->counts[set][2][k2]++;
            if (do_value) codes->ranks[set][max3(codes->rank[0][k0], codes->rank[1][k1], codes->rank[2][k2])]++;
            if (level) level_pixel(p);
            continue;
          }
          mark_everything();
        }
      }
      if constexpr (M::is_float) {
        for (int c = 0; c < 3; c++) {
          const int64 v = truncate_to_int(p[c] * 65535.0f);
          bins[c] = clamp_bin(v + HISTOGRAM_SLOTS_OFFSET);
          index[c] = clamp16(v);
        }
      } else {
        int r, g, b;
        if constexpr (M::is_yuv) {
          constexpr int scale = sizeof(T) == 1 ? 257 : 1;
          yuv.yuv_to_rgb_16(r, g, b, p[0] * scale, p[1] * scale, p[2] * scale);
        } else if constexpr (sizeof(T) == 1) {
          r = p[0] * 257, g = p[1] * 257, b = p[2] * 257;
        } else {
          r = p[0], g = p[1], b = p[2];
        }
        index[0] = r, index[1] = g, index[2] = b;
        for (int c = 0; c < 3; c++) bins[c] = index[c] + HISTOGRAM_SLOTS_OFFSET;
      }
      accum[0][bins[0]]++;
      accum[1][bins[1]]++;
      accum[2][bins[2]]++;
      if (mark_each)
        for (int c = 0; c < 3; c++) blocks[c].mark(bins[c]);
      if (do_value) {
        const int v = std::max(preview[0][index[0]],
                               std::max(preview[1][index[1]], preview[2][index[2]]));
        const int bin = clamp_bin((int64)v + HISTOGRAM_SLOTS_OFFSET);
        accum[3][bin]++;
        if (mark_each) blocks[3].mark(bin);
      }
      if (level) level_pixel(p);
    }
  }
  if (codes) codes->flush(do_value, accum, unit->blocks);
}

#ifdef NRV_HAVE_AVX512_PATHS
// The float transfer sixteen pixels at a time, by calculate_level's own
// single-precision operations, each colour channel in a register of its
// own.  The power is reckoned in double to well below a millionth of a
// float step and rounded to float; where that result lies too near the
// middle between two floats for the rounding to be sure (and for results
// below the smallest normal float), the lane takes pow itself.  So every
// lane is calculate_level's bit for bit.
struct LevelStage {
  float lo_in, d, lo_out, span_out;
  double exponent[8];  // the same in every lane
  bool use_d, use_gamma, use_out;
  bool plain_d;  // lo_in is +0 and d is 1
  bool powered;  // the exponent is not 1 (pow(x, 1) is x)
};

void fill_stage(const HistogramConfig& config, int channel, LevelStage& s) {
  const float lo_in = config.low_input[channel], hi_in = config.high_input[channel];
  const float d = hi_in - lo_in;
  s.lo_in = lo_in;
  s.d = d;
  s.use_d = fabs((double)d) >= 0.001;
  s.plain_d = lo_in == 0 && !std::signbit(lo_in) && d == 1.0f;
  const float gamma = config.gamma[channel];
  s.use_gamma = fabs((double)gamma) >= 0.001;
  const double exponent = s.use_gamma ? 1.0 / gamma : 1.0;
  for (double& e : s.exponent) e = exponent;
  s.powered = s.use_gamma && exponent != 1.0;
  const float lo_out = config.low_output[channel], hi_out = config.high_output[channel];
  s.lo_out = lo_out;
  s.span_out = hi_out - lo_out;
  s.use_out = fabs((double)(lo_out - hi_out)) >= 0.001;
}

// The tables of pow_positive: for the sixteen stretches of [1, 2) by the
// top four bits of a mantissa, the reciprocal of the stretch's middle and
// the logarithm of that reciprocal's own reciprocal; and 2^(j/16).
struct PowTables {
  alignas(64) double inverse[16], log_of[16], power[16];
  PowTables() {
    for (int j = 0; j < 16; j++) {
      inverse[j] = 1.0 / (1.0 + (j + 0.5) / 16.0);
      log_of[j] = -std::log(inverse[j]);
      power[j] = std::exp2(j / 16.0);
    }
  }
};
const PowTables pow_tables;

// pow(x, e) for x > 0 (a float's value) and 0 < e <= 16 to a relative
// error below 2^-39: x = 2^k m; ln m = ln(1 / inverse) + log1p(m inverse
// - 1), the inverse from the table by the top bits of m, so that the
// series' argument stays below 1/32; exp of e ln x by whole sixteenths of
// ln 2 (a table and a power of two) and the series of the remainder, below
// ln 2 / 32.
NRV_AVX512 inline __attribute__((always_inline)) __m512d pow_positive(__m512d x, __m512d e) {
  const PowTables& t = pow_tables;
  const __m512d k = _mm512_getexp_pd(x);
  const __m512d m = _mm512_getmant_pd(x, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_zero);
  const __m512i j = _mm512_srli_epi64(_mm512_castpd_si512(m), 48);
  const __m512d inverse = _mm512_permutex2var_pd(_mm512_load_pd(t.inverse), j, _mm512_load_pd(t.inverse + 8));
  const __m512d log_of = _mm512_permutex2var_pd(_mm512_load_pd(t.log_of), j, _mm512_load_pd(t.log_of + 8));
  const __m512d r = _mm512_fmsub_pd(m, inverse, _mm512_set1_pd(1.0));
  // log1p(r) to r^7.
  __m512d p = _mm512_set1_pd(1.0 / 7);
  p = _mm512_fmadd_pd(p, r, _mm512_set1_pd(-1.0 / 6));
  p = _mm512_fmadd_pd(p, r, _mm512_set1_pd(1.0 / 5));
  p = _mm512_fmadd_pd(p, r, _mm512_set1_pd(-1.0 / 4));
  p = _mm512_fmadd_pd(p, r, _mm512_set1_pd(1.0 / 3));
  p = _mm512_fmadd_pd(p, r, _mm512_set1_pd(-1.0 / 2));
  p = _mm512_fmadd_pd(_mm512_mul_pd(p, r), r, r);
  // ln 2 in a part of 32 bits (exact times any whole number below 2^20) and the rest.
  const double ln2_hi = 0.6931471803691238, ln2_lo = 1.9082149292705877e-10;
  const __m512d ln_x = _mm512_fmadd_pd(k, _mm512_set1_pd(ln2_hi),
                                       _mm512_fmadd_pd(k, _mm512_set1_pd(ln2_lo), _mm512_add_pd(log_of, p)));
  __m512d u = _mm512_mul_pd(e, ln_x);
  u = _mm512_min_pd(_mm512_max_pd(u, _mm512_set1_pd(-800.0)), _mm512_set1_pd(800.0));
  const __m512d n = _mm512_roundscale_pd(_mm512_mul_pd(u, _mm512_set1_pd(16 * 1.4426950408889634)),
                                         _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m512d rest = _mm512_fnmadd_pd(n, _mm512_set1_pd(ln2_hi / 16), u);
  rest = _mm512_fnmadd_pd(n, _mm512_set1_pd(ln2_lo / 16), rest);
  // exp(rest) to rest^6.
  __m512d q = _mm512_set1_pd(1.0 / 720);
  q = _mm512_fmadd_pd(q, rest, _mm512_set1_pd(1.0 / 120));
  q = _mm512_fmadd_pd(q, rest, _mm512_set1_pd(1.0 / 24));
  q = _mm512_fmadd_pd(q, rest, _mm512_set1_pd(1.0 / 6));
  q = _mm512_fmadd_pd(q, rest, _mm512_set1_pd(1.0 / 2));
  q = _mm512_fmadd_pd(q, rest, _mm512_set1_pd(1.0));
  q = _mm512_fmadd_pd(q, rest, _mm512_set1_pd(1.0));
  const __m512d whole = _mm512_roundscale_pd(_mm512_mul_pd(n, _mm512_set1_pd(1.0 / 16)),
                                             _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m512i part = _mm512_cvttpd_epi64(_mm512_fnmadd_pd(whole, _mm512_set1_pd(16.0), n));
  const __m512d power = _mm512_permutex2var_pd(_mm512_load_pd(t.power), part, _mm512_load_pd(t.power + 8));
  return _mm512_scalef_pd(_mm512_mul_pd(q, power), whole);
}

// (float)pow((double)o, e) of the lanes, o >= 0, e the same in every lane
// and not 1.
NRV_AVX512 inline __attribute__((always_inline)) __m256 pow_lanes(__m256 o, const double* exponent) {
  const __m512d x = _mm512_cvtps_pd(o), e = _mm512_loadu_pd(exponent);
  const __mmask8 positive = _mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_GT_OQ) &
                            _mm512_cmp_pd_mask(x, _mm512_set1_pd(INFINITY), _CMP_LT_OQ);
  const __mmask8 usual = exponent[0] > 0 && exponent[0] <= 16.0 ? 0xff : 0;
  const __mmask8 unit = 0;
  const __mmask8 zero = _mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_EQ_OQ) & usual;
  const __m512d y = pow_positive(_mm512_mask_blend_pd(positive, _mm512_set1_pd(1.0), x), e);
  // Sure when the result is a normal float (or far past the largest float,
  // where the result is held to 100 anyway) and the bits below the float's
  // last are at least 2^17 units from the middle.
  const __m512i bits = _mm512_castpd_si512(y);
  const __m512i below = _mm512_and_si512(bits, _mm512_set1_epi64((1ll << 29) - 1));
  const __m512i off = _mm512_abs_epi64(_mm512_sub_epi64(below, _mm512_set1_epi64(1ll << 28)));
  const __mmask8 clear = _mm512_cmp_epi64_mask(off, _mm512_set1_epi64(1ll << 17), _MM_CMPINT_NLT);
  const __mmask8 normal = _mm512_cmp_pd_mask(y, _mm512_set1_pd(1.1754943508222875e-38), _CMP_GE_OQ);
  const __mmask8 huge = _mm512_cmp_pd_mask(y, _mm512_set1_pd(1e30), _CMP_GE_OQ);
  const __mmask8 sure = positive & usual & normal & (clear | huge);
  __m256 result = _mm512_cvtpd_ps(y);
  result = _mm256_mask_blend_ps(unit, result, o);
  result = _mm256_mask_blend_ps(zero, result, _mm256_setzero_ps());
  const __mmask8 left = (__mmask8)~(sure | unit | zero);
  if (left) {
    alignas(32) float r[8], in[8];
    _mm256_store_ps(r, result);
    _mm256_store_ps(in, o);
    for (int l = 0; l < 8; l++)
      if (left & (1u << l)) r[l] = (float)pow((double)in[l], exponent[l]);
    result = _mm256_load_ps(r);
  }
  return result;
}

NRV_AVX512 inline __attribute__((always_inline)) __m512 level_stage(__m512 o, const LevelStage& s) {
  const __m512 zero = _mm512_setzero_ps();
  if (s.use_d) {
    const __m512 lo = _mm512_set1_ps(s.lo_in);
    const __mmask16 kept = (__mmask16)~_mm512_cmp_ps_mask(o, lo, _CMP_LT_OQ);
    // From +0 over 1 every value (-0, no number, infinities too) is itself.
    if (s.plain_d) o = _mm512_maskz_mov_ps(kept, o);
    else o = _mm512_maskz_div_ps(kept, _mm512_sub_ps(o, lo), _mm512_set1_ps(s.d));
  }
  if (s.use_gamma) {
    __m512 held = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(o, zero, _CMP_GE_OQ), o);
    if (s.powered) {
      const __m256 low = pow_lanes(_mm512_castps512_ps256(held), s.exponent);
      const __m256 high = pow_lanes(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(held), 1)), s.exponent);
      held = _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(low)), _mm256_castps_pd(high), 1));
    }
    o = _mm512_min_ps(held, _mm512_set1_ps(100.0f));
  }
  return o;
}

NRV_AVX512 inline __attribute__((always_inline)) __m512 level_output(__m512 o, const LevelStage& s) {
  // A span of 1 gives every value back.
  if (s.use_out)
    o = _mm512_add_ps(_mm512_set1_ps(s.lo_out), s.span_out == 1.0f ? o : _mm512_mul_ps(_mm512_set1_ps(s.span_out), o));
  o = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(o, _mm512_setzero_ps(), _CMP_GE_OQ), o);
  return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(o, _mm512_set1_ps(1.0f), _CMP_GT_OQ), o, _mm512_set1_ps(1.0f));
}

// The whole transfer of a colour channel (own) with the value channel's.
NRV_AVX512 inline __attribute__((always_inline)) __m512 level_channel(__m512 x, const LevelStage& own,
                                                                      const LevelStage& value) {
  __m512 o = level_stage(x, own);
  o = level_output(level_stage(o, value), value);
  return level_output(o, own);
}

// A colour channel's sixteen values: where every one is an 8-bit code (a
// frame converted from 8 bits), from the channel's levels of the 256 codes;
// else by the whole transfer.
NRV_AVX512 inline __attribute__((always_inline)) __m512 level_or_code(__m512 x, const LevelStage& own,
                                                                      const LevelStage& value, const float* codes) {
  __m512i k;
  if (hsvvector512::unit8_codes(x, k) == 0xffff) return _mm512_i32gather_ps(k, codes, 4);
  return level_channel(x, own, value);
}

// The byte permutes that join four rows of bytes (looked up for the N
// registers of a step of pixels, sixteen bytes a register) into floats:
// pair[j] puts bytes 16 j .. 16 j + 15 of the first two rows side by side
// (a word a float), quad the words of two such pairs (a float a lane).
struct CodePlaneJoins {
  alignas(64) uint8_t pair[4][64];
  alignas(64) uint16_t quad[32];
  constexpr CodePlaneJoins() : pair(), quad() {
    for (int j = 0; j < 4; j++)
      for (int i = 0; i < 16; i++) pair[j][2 * i] = (uint8_t)(16 * j + i), pair[j][2 * i + 1] = (uint8_t)(64 + 16 * j + i);
    for (int i = 0; i < 16; i++) quad[2 * i] = (uint16_t)i, quad[2 * i + 1] = (uint16_t)(32 + i);
  }
};
constexpr CodePlaneJoins code_plane_joins{};

// The levels of a step of sixteen pixels whose colour components are all
// 8-bit codes, when the three components' levels of the codes are one
// table: its floats' four bytes looked up by byte permutes from the rows of
// planes (in registers), in the floats' own order, alpha kept.  False (and
// nothing written) when a colour component is not a code.
template <int N>
NRV_AVX512 inline __attribute__((always_inline)) bool level_codes_by_planes(float* p, const __m512i (*planes)[4]) {
  constexpr __mmask16 alpha = N == 4 ? 0x8888 : 0;
  __m512 x[N];
  __m512i k[N];
  __mmask16 codes = 0xffff;
  for (int j = 0; j < N; j++) {
    x[j] = _mm512_loadu_ps(p + 16 * j);
    codes &= hsvvector512::unit8_codes(x[j], k[j]) | alpha;
  }
  if (codes != 0xffff) return false;
  // The codes as bytes, in the floats' order (an alpha's is some byte).
  __m512i bytes = _mm512_castsi128_si512(_mm512_cvtepi32_epi8(k[0]));
  bytes = _mm512_inserti32x4(bytes, _mm512_cvtepi32_epi8(k[1]), 1);
  bytes = _mm512_inserti32x4(bytes, _mm512_cvtepi32_epi8(k[2]), 2);
  if constexpr (N == 4) bytes = _mm512_inserti32x4(bytes, _mm512_cvtepi32_epi8(k[3]), 3);
  const __mmask64 upper = _mm512_movepi8_mask(bytes);
  __m512i row[4];
  for (int b = 0; b < 4; b++)
    row[b] = _mm512_mask_blend_epi8(upper, _mm512_permutex2var_epi8(planes[b][0], bytes, planes[b][1]),
                                    _mm512_permutex2var_epi8(planes[b][2], bytes, planes[b][3]));
  const __m512i quad = _mm512_load_si512(code_plane_joins.quad);
  for (int j = 0; j < N; j++) {
    const __m512i pair = _mm512_load_si512(code_plane_joins.pair[j]);
    const __m512i low = _mm512_permutex2var_epi8(row[0], pair, row[1]),
                  high = _mm512_permutex2var_epi8(row[2], pair, row[3]);
    const __m512 levels = _mm512_castsi512_ps(_mm512_permutex2var_epi16(low, quad, high));
    _mm512_storeu_ps(p + 16 * j, _mm512_mask_blend_ps(alpha, levels, x[j]));
  }
  return true;
}

// Sixteen pixels whose components are all 8-bit codes take their levels
// one component at a time from the codes' tables (loads cheaper than three
// gathers), a step after their codes were stored, so that the loads of
// the codes do not wait for those stores; with planes (the three tables
// one, code_planes) by level_codes_by_planes instead.
template <int N>
NRV_AVX512 void level_float_row(float* p, long steps, const LevelStage* own, const LevelStage& value,
                                const float (*codes)[256], const uint8_t (*planes)[256]) {
  alignas(64) uint32_t waiting[2][3][16];
  float* waiting_at = nullptr;
  int turn = 0;
  auto write_codes = [&](int t) {
    float* q = waiting_at;
    const uint32_t *kr = waiting[t][0], *kg = waiting[t][1], *kb = waiting[t][2];
    for (int l = 0; l < 16; l++, q += N) q[0] = codes[0][kr[l]], q[1] = codes[1][kg[l]], q[2] = codes[2][kb[l]];
  };
  __m512i plane_registers[4][4];
  if (planes)
    for (int b = 0; b < 4; b++)
      for (int q = 0; q < 4; q++) plane_registers[b][q] = _mm512_loadu_si512(planes[b] + 64 * q);
  for (long s = 0; s < steps; s++, p += 16 * N) {
    if (planes && level_codes_by_planes<N>(p, plane_registers)) continue;
    __m512 r, g, b;
    YUVFloat512::load_rgbf<N>(p, r, g, b);
    __m512i k[3];
    if ((hsvvector512::unit8_codes(r, k[0]) & hsvvector512::unit8_codes(g, k[1]) &
         hsvvector512::unit8_codes(b, k[2])) == 0xffff) {
      for (int c = 0; c < 3; c++) _mm512_store_si512(waiting[turn][c], k[c]);
      turn ^= 1;
      if (waiting_at) write_codes(turn);
      waiting_at = p;
      continue;
    }
    r = level_or_code(r, own[0], value, codes[0]);
    g = level_or_code(g, own[1], value, codes[1]);
    b = level_or_code(b, own[2], value, codes[2]);
    YUVFloat512::store_rgbf<N>(p, p, r, g, b);
  }
  if (waiting_at) write_codes(turn ^ 1);
}
#endif

template <class M>
void apply_rows(HistogramMain* plugin, VFrame* data, int start, int end) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = data->get_w(), h = data->get_h();
  const YUV& yuv = YUV::yuv;
  int* const* lookup = plugin->lookup;
  const int split = plugin->config.split;
  if constexpr (!M::is_float && !M::is_yuv && sizeof(T) == 1) {
    // Each component by its own table (entries 0 .. 255), alpha as it was.
    uint8_t tables[4][256];
    for (int i = 0; i < 256; i++)
      tables[0][i] = (uint8_t)lookup[0][i], tables[1][i] = (uint8_t)lookup[1][i],
      tables[2][i] = (uint8_t)lookup[2][i], tables[3][i] = (uint8_t)i;
    for (int y = start; y < end; y++) {
      uint8_t* p = data->get_row(y);
      const int row_w = split ? (int)((int64)y * w / h) : w;
      apply_byte_tables(p, p, row_w, N, tables, plugin->vector_paths);
    }
    return;
  }
  if constexpr (M::is_yuv && sizeof(T) == 1) {
    if (plugin->vector_paths) {
      for (int y = start; y < end; y++) {
        uint8_t* p = data->get_row(y);
        const int row_w = split ? (int)((int64)y * w / h) : w;
        plugin->yuv8_words.apply(p, p, row_w, N);
      }
      return;
    }
  }
#ifdef NRV_HAVE_AVX512_PATHS
  LevelStage own[3] = {}, value = {};
  bool level_wide = false;
  if constexpr (M::is_float && N >= 3) {
    level_wide = wide_forms(plugin);
    for (int c = 0; c < 3; c++) fill_stage(plugin->config, c, own[c]);
    fill_stage(plugin->config, HISTOGRAM_VALUE, value);
  }
#endif
  const bool codes_x8 = avx2_usable();
  (void)codes_x8;
  for (int y = start; y < end; y++) {
    T* p = (T*)data->get_row(y);
    const int row_w = split ? (int)((int64)y * w / h) : w;
    int x = 0;
#ifdef NRV_HAVE_AVX512_PATHS
    if constexpr (M::is_float && N >= 3) {
      if (level_wide) {
        const long steps = row_w / 16;
        level_float_row<N>((float*)p, steps, own, value, plugin->code_levels,
                           plugin->code_levels_same ? plugin->code_planes : nullptr);
        x = (int)(steps * 16);
        p += (long)x * N;
      }
    }
#endif
    if constexpr (M::is_float && N >= 3) {
      // Without the 512-bit forms each 8-bit code takes its level from the
      // codes' table; other values take the transfer.
      if (plugin->vector_paths) {
        const float(*const codes)[256] = plugin->code_levels;
        for (; x < row_w; x++, p += N) {
#ifdef NRV_HAVE_AVX2_PATHS
          // Eight pixels a step up to a step of other values, whose eight
          // pixels are then levelled one by one.
          if (codes_x8 && x % 8 == 0 && x + 8 <= row_w) {
            const int done = (int)level_codes_x8<N>((float*)p, (row_w - x) / 8, codes[0]);
            x += done, p += (long)done * N;
            if (x == row_w) break;
          }
#endif
          for (int c = 0; c < 3; c++) {
            const int k = unit8_code(p[c]);
            p[c] = k >= 0 ? codes[c][k] : plugin->calculate_level(p[c], c, 1);
          }
        }
      }
    }
    for (; x < row_w; x++, p += N) {
      if constexpr (M::is_float) {
        for (int c = 0; c < 3; c++) p[c] = plugin->calculate_level(p[c], c, 1);
      } else if constexpr (M::is_yuv) {
        constexpr int scale = sizeof(T) == 1 ? 257 : 1;
        int r, g, b, yy, u, v;
        yuv.yuv_to_rgb_16(r, g, b, p[0] * scale, p[1] * scale, p[2] * scale);
        yuv.rgb_to_yuv_16(lookup[0][r], lookup[1][g], lookup[2][b], yy, u, v);
        if constexpr (sizeof(T) == 1) {
          p[0] = (T)(yy >> 8), p[1] = (T)(u >> 8), p[2] = (T)(v >> 8);
        } else {
          p[0] = (T)yy, p[1] = (T)u, p[2] = (T)v;
        }
      } else {
        p[0] = (T)lookup[0][p[0]];
        p[1] = (T)lookup[1][p[1]];
        p[2] = (T)lookup[2][p[2]];
      }
    }
  }
}

}  // namespace

void HistogramEngine::process_packages(int operation, VFrame* data, int do_value) {
  this->operation = operation;
  this->data = data;
  this->do_value = do_value;
  LoadServer::process_packages();
}

void HistogramEngine::init_packages() {
  if (operation != 2) total_size = data->get_h();
  else total_size = HISTOGRAM_SLOTS;
  const int n = get_total_packages();
  for (int i = 0; i < n; i++) {
    HistogramPackage* package = static_cast<HistogramPackage*>(get_package(i));
    package->start = (int)((int64)total_size * i / n);
    package->end = (int)((int64)total_size * (i + 1) / n);
  }
  // Each client empties its counts itself, at its first package of the
  // frame.
  // 8-bit YUV counts the value by the preview levels of pairs of
  // components, made here from the preview tables before the clients start
  // (again when the preview tables were made again).
  const int model = data->get_color_model();
  const bool counts = operation == 0 || operation == 3, applies = operation == 1 || operation == 3;
  if (counts && do_value && plugin->vector_paths && (model == BC_YUV888 || model == BC_YUVA8888) &&
      plugin->yuv8_preview_serial != plugin->preview_serial) {
    plugin->prepare_yuv8_preview();
    plugin->yuv8_preview_serial = plugin->preview_serial;
  }
  // The tables by pairs of 8-bit YUV's components, made again when the
  // tables were.
  if (applies && plugin->vector_paths && (model == BC_YUV888 || model == BC_YUVA8888) &&
      plugin->yuv8_words_serial != plugin->lookup_serial) {
    plugin->yuv8_words.prepare(plugin->lookup);
    plugin->yuv8_words_serial = plugin->lookup_serial;
  }
  // The float levels of the 8-bit codes, made again when the configuration
  // differs from theirs.
  if (applies && plugin->vector_paths && KT_CModels::is_float(model) &&
      (!plugin->code_levels_made || !plugin->code_levels_config.equivalent(plugin->config))) {
    for (int c = 0; c < 3; c++)
      for (int k = 0; k < 256; k++) plugin->code_levels[c][k] = plugin->calculate_level((float)k / 255.0f, c, 1);
    plugin->code_levels_config.copy_from(plugin->config);
    plugin->code_levels_made = 1;
    const float(*const levels)[256] = plugin->code_levels;
    plugin->code_levels_same = memcmp(levels[0], levels[1], sizeof(levels[0])) == 0 &&
                               memcmp(levels[0], levels[2], sizeof(levels[0])) == 0;
    for (int k = 0; k < 256; k++) {
      uint32_t bits;
      memcpy(&bits, &levels[0][k], sizeof(bits));
      for (int b = 0; b < 4; b++) plugin->code_planes[b][k] = (uint8_t)(bits >> (8 * b));
    }
  }
  if (counts)
    for (int c = 0; c < get_total_clients(); c++) static_cast<HistogramUnit*>(get_client(c))->counted = 0;
  if (operation != 2) {
    if ((int)next_row.size() != n) next_row = std::vector<std::atomic<int>>((size_t)n);
    for (int i = 0; i < n; i++)
      next_row[i].store(static_cast<HistogramPackage*>(get_package(i))->start, std::memory_order_relaxed);
    // Some 512 KB of rows a share (levelled while they are still in this
    // processor's cache), at least four shares a band, so that the clients
    // done first can take over the end of a slower band.
    const long by_size = 524288 / std::max<long>(1, data->get_bytes_per_line());
    const long by_band = (data->get_h() / std::max(1, n) + 3) / 4;
    share_rows = (int)std::max<long>(1, std::min(by_size, by_band));
  }
}

LoadClient* HistogramEngine::new_client() { return new HistogramUnit(this, plugin); }

LoadPackage* HistogramEngine::new_package() { return new HistogramPackage; }

HistogramUnit::HistogramUnit(HistogramEngine* server, HistogramMain* plugin)
    : server(server), plugin(plugin) {
  for (int i = 0; i < HISTOGRAM_MODES; i++) {
    accum[i] = new int64_t[HISTOGRAM_SLOTS]();
    blocks[i].size(HISTOGRAM_SLOTS);
  }
}

void HistogramUnit::process_package(LoadPackage* package) {
  HistogramPackage* pkg = static_cast<HistogramPackage*>(package);
  VFrame* data = server->data;
  if (server->operation == 2) {
    // Bins start .. end of every client that counted, over the plug-in's
    // (or in their place when frames are not summed): the blocks each
    // counted into.
    for (int i = 0; i < HISTOGRAM_MODES; i++)
      sum_client_count_blocks(server, plugin->accum[i], pkg->start, pkg->end, plugin->sum_this_frame,
                              [i](LoadClient* c) -> std::pair<const int64_t*, const CountBlocks*> {
                                const HistogramUnit* unit = static_cast<HistogramUnit*>(c);
                                if (!unit->counted) return {nullptr, nullptr};
                                return {unit->accum[i], &unit->blocks[i]};
                              });
    return;
  }
  // The rows are taken a share at a time, the package's band first, then
  // what is left of the others: a band of flat colour counts faster than
  // one of fine detail, and a client slow to wake would leave its whole
  // band to one other.  A client that finds no rows left does nothing.
  RowShares rows{server, get_package_number()};
  if (!rows.take_first()) return;
  if (server->operation == 0 || server->operation == 3) {
    if (!counted) {
      for (int i = 0; i < HISTOGRAM_MODES; i++) blocks[i].clear(accum[i]);
      counted = 1;
    }
    if (server->operation == 0) {
      cmodel_dispatch(data->get_color_model(), [&](auto model) {
        count_rows<decltype(model)>(plugin, this, data, rows, server->do_value, accum, [](int, int) {});
      });
      return;
    }
    // The levels applied to each share of rows once it is counted, while it
    // is still in this processor's cache.
    cmodel_dispatch(data->get_color_model(), [&](auto model) {
      using M = decltype(model);
      if constexpr (M::is_yuv && sizeof(typename M::type) == 1) {
        // 8-bit YUV levelled a stretch of a row at a time, by the G of the
        // stretch's count.
        if (yuv8_counts_by_pairs(plugin, server->do_value)) {
          constexpr int N = M::components;
          const int w = data->get_w(), h = data->get_h(), split = plugin->config.split;
          // Where the 512-bit forms do not run, by way of the client's memo
          // of the levels met before while it gains (pixelmemo::weigh).
          pixelmemo::Use use(nullptr);
          const Yuv8WordTables& words = plugin->yuv8_words;
          // With AVX2, counted and levelled through the client's memo of
          // both (made on the second frame of one set of tables).
          Yuv8CountMemo both;
          bool narrow = avx2_usable();
#ifdef NRV_HAVE_AVX512_PATHS
          narrow = narrow && !wide_forms(plugin);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
          if (narrow) {
            const int serial = plugin->lookup_serial;
            if (level_memo_serial != serial && level_memo_seen == serial) {
              level_memo.resize(kMemoSlots);
              yuv8_memo_fill(level_memo.data(), words);
              level_memo_serial = serial;
            }
            level_memo_seen = serial;
            if (level_memo_serial == serial) {
              both.entries = level_memo.data();
              // The places of the memo's pixels in the pair counts follow
              // the preview levels (and whether the value is counted):
              // forgotten when those or the memo differ from theirs.
              const int places_key = server->do_value ? plugin->yuv8_preview_serial : -2;
              if (level_places_key != places_key || level_places_memo != level_memo_serial) {
                level_places.assign(kMemoSlots, 0);
                level_places_key = places_key, level_places_memo = level_memo_serial;
              }
            }
            both.words = &words;
          }
#endif
#ifdef NRV_HAVE_AVX512_PATHS
          if (!wide_forms(plugin))
#endif
            if (!both.entries) use.memo = memo.memo_for(HistogramMemoKey{plugin->lookup_serial});
          auto work = [&words](uint8_t* pixels, int n) { words.apply(pixels, pixels, n, N); };
          count_rows_yuv8<N>(plugin, this, data, rows, server->do_value, accum, [](int, int) {},
                             [&](int y, int x, int n, const uint16_t* green) {
                               const int row_w = split ? (int)((int64)y * w / h) : w;
                               const int m = std::min(n, row_w - x);
                               uint8_t* p = data->get_row(y) + (long)x * N;
                               if (m <= 0) return;
                               if (use.memo) {
                                 pixelmemo::row<N>(p, m, use.memo, use, work);
                                 pixelmemo::weigh(use);
                               } else {
                                 words.apply(p, p, m, N, green);
                               }
                             },
                             &both);
          return;
        }
      }
      // Float pixels where the 512-bit forms do not run and AVX2 does,
      // levelled as they are counted (the whole of every row).
      if constexpr (M::is_float && M::components >= 3) {
        bool fused = plugin->vector_paths && avx2_usable() && !plugin->config.split;
#ifdef NRV_HAVE_AVX512_PATHS
        fused = fused && !wide_forms(plugin);
#endif
        if (fused) {
          count_rows<M>(plugin, this, data, rows, server->do_value, accum, [](int, int) {}, true);
          return;
        }
      }
      count_rows<M>(plugin, this, data, rows, server->do_value, accum,
                    [&](int y0, int y1) { apply_rows<M>(plugin, data, y0, y1); });
    });
    return;
  }
  cmodel_dispatch(data->get_color_model(), [&](auto model) {
    for (int y0, y1; rows.next(y0, y1);) apply_rows<decltype(model)>(plugin, data, y0, y1);
  });
}
