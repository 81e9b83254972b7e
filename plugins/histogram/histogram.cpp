#include "histogram.h"

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "saturate.h"
#include "units.h"
#include "vframe.h"
#include "yuv.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

void HistogramMain::calculate_histogram(VFrame* frame, int do_value) {
  make_engine(frame);
  engine->process_packages(0, frame, do_value);
  int first = 0;
  if (!sum_this_frame) {
    frames_summed = 0;
    HistogramUnit* unit = static_cast<HistogramUnit*>(engine->get_client(0));
    for (int i = 0; i < HISTOGRAM_MODES; i++)
      memcpy(accum[i], unit->accum[i], sizeof(int64_t) * HISTOGRAM_SLOTS);
    first = 1;
  }
  for (int c = first; c < engine->get_total_clients(); c++) {
    HistogramUnit* unit = static_cast<HistogramUnit*>(engine->get_client(c));
    for (int i = 0; i < HISTOGRAM_MODES; i++) {
      int64_t* out = accum[i];
      const int64_t* in = unit->accum[i];
      for (int j = 0; j < HISTOGRAM_SLOTS; j++) out[j] += in[j];
    }
  }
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
  if (config.plot) {
    tabulate_curve(preview_lookup, 0, HISTOGRAM_TABLE);
    calculate_histogram(input, 1);
    send_render_gui(this);
  }
  // The tables are also built when none of this frame's size exist yet
  // (the first frame, or another colour model), so that no frame is ever
  // mapped through tables that were never written.
  const int model = input->get_color_model();
  const int table_size = model == BC_RGB888 || model == BC_RGBA8888 ? 256 : HISTOGRAM_TABLE;
  if (config_changed || config.automatic || config.plot || lookup_size != table_size) {
    tabulate_curve(lookup, 1, table_size);
    lookup_size = table_size;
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

inline int clamp_bin(int64 bin) {
  return bin < 0 ? 0 : (bin >= HISTOGRAM_SLOTS ? HISTOGRAM_SLOTS - 1 : (int)bin);
}

inline int clamp16(int64 v) { return v < 0 ? 0 : (v > 0xffff ? 0xffff : (int)v); }

template <class M>
void count_rows(HistogramMain* plugin, VFrame* data, int start, int end, int do_value,
                int64_t** accum) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = data->get_w();
  const YUV& yuv = YUV::yuv;
  int* const* preview = plugin->preview_lookup;
  for (int y = start; y < end; y++) {
    const T* p = (const T*)data->get_row(y);
    for (int x = 0; x < w; x++, p += N) {
      int bins[3], index[3];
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
      if (do_value) {
        const int v = std::max(preview[0][index[0]],
                               std::max(preview[1][index[1]], preview[2][index[2]]));
        accum[3][clamp_bin((int64)v + HISTOGRAM_SLOTS_OFFSET)]++;
      }
    }
  }
}

template <class M>
void apply_rows(HistogramMain* plugin, VFrame* data, int start, int end) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = data->get_w(), h = data->get_h();
  const YUV& yuv = YUV::yuv;
  int* const* lookup = plugin->lookup;
  const int split = plugin->config.split;
  for (int y = start; y < end; y++) {
    T* p = (T*)data->get_row(y);
    const int row_w = split ? (int)((int64)y * w / h) : w;
    for (int x = 0; x < row_w; x++, p += N) {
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
  if (operation == 0 || operation == 1) total_size = data->get_h();
  const int n = get_total_packages();
  for (int i = 0; i < n; i++) {
    HistogramPackage* package = static_cast<HistogramPackage*>(get_package(i));
    package->start = (int)((int64)total_size * i / n);
    package->end = (int)((int64)total_size * (i + 1) / n);
  }
  for (int c = 0; c < get_total_clients(); c++) {
    HistogramUnit* unit = static_cast<HistogramUnit*>(get_client(c));
    for (int i = 0; i < HISTOGRAM_MODES; i++)
      memset(unit->accum[i], 0, sizeof(int64_t) * HISTOGRAM_SLOTS);
  }
}

LoadClient* HistogramEngine::new_client() { return new HistogramUnit(this, plugin); }

LoadPackage* HistogramEngine::new_package() { return new HistogramPackage; }

HistogramUnit::HistogramUnit(HistogramEngine* server, HistogramMain* plugin)
    : server(server), plugin(plugin) {
  for (int i = 0; i < HISTOGRAM_MODES; i++) accum[i] = new int64_t[HISTOGRAM_SLOTS]();
}

void HistogramUnit::process_package(LoadPackage* package) {
  HistogramPackage* pkg = static_cast<HistogramPackage*>(package);
  VFrame* data = server->data;
  if (server->operation == 0) {
    cmodel_dispatch(data->get_color_model(), [&](auto model) {
      count_rows<decltype(model)>(plugin, data, pkg->start, pkg->end, server->do_value, accum);
    });
  } else {
    cmodel_dispatch(data->get_color_model(), [&](auto model) {
      apply_rows<decltype(model)>(plugin, data, pkg->start, pkg->end);
    });
  }
}
