#include "denoise.h"

#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// -- configuration ----------------------------------------------------------------------

DenoiseConfig::DenoiseConfig() : level(1.0) {}

int DenoiseConfig::equivalent(DenoiseConfig& that) { return std::fabs(level - that.level) < 0.001; }

void DenoiseConfig::copy_from(DenoiseConfig& that) { level = that.level; }

void DenoiseConfig::interpolate(DenoiseConfig& prev, DenoiseConfig& next, int64 prev_position,
                                int64 next_position, int64 current_position) {
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  level = prev.level * w.prev + next.level * w.next;
}

// -- transform parts ----------------------------------------------------------------------

Tree::Tree(int input_length, int levels) : input_length(input_length), levels(levels) {
  values = new double*[2 * levels];
  for (int k = 0; k < levels; k++) {
    values[2 * k] = new double[band_length(k)]();
    values[2 * k + 1] = new double[band_length(k)]();
  }
}

Tree::~Tree() {
  for (int i = 0; i < 2 * levels; i++) delete[] values[i];
  delete[] values;
}

WaveletCoeffs::WaveletCoeffs(double alpha, double beta) {
  const double ca = std::cos(alpha), sa = std::sin(alpha), cb = std::cos(beta), sb = std::sin(beta);
  values[0] = ((1 + ca + sa) * (1 - cb - sb) + 2 * sb * ca) / 4;
  values[1] = ((1 - ca + sa) * (1 + cb - sb) - 2 * sb * ca) / 4;
  values[2] = (1 + std::cos(alpha - beta) + std::sin(alpha - beta)) / 2;
  values[3] = (1 + std::cos(alpha - beta) - std::sin(alpha - beta)) / 2;
  values[4] = 1 - values[0] - values[2];
  values[5] = 1 - values[1] - values[3];
  for (double& v : values)
    if (std::fabs(v) < 1e-15) v = 0;
}

WaveletFilters::WaveletFilters(WaveletCoeffs* wave_coeffs, int wavetype) {
  const double* c = wave_coeffs->values;
  int i = 0, j = 5;
  while (i < 6 && c[i] == 0) i++;
  while (j >= 0 && c[j] == 0) j--;
  length = i <= j ? j - i + 1 : 0;
  for (int k = 0; k < 6; k++) g[k] = h[k] = 0;
  for (int k = 0; k < length; k++) {
    const double sign_g = (i + k + 1) % 2 ? -1 : 1;
    const double sign_gr = (j - k + 1) % 2 ? -1 : 1;
    if (wavetype == 0) {
      h[k] = c[j - k] / 2;
      g[k] = sign_g * c[i + k] / 2;
    } else {
      g[k] = sign_gr * c[j - k];
      h[k] = c[i + k];
    }
  }
}

// -- the client ---------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new DenoiseEffect(server); }

DenoiseEffect::DenoiseEffect(PluginServer* server) : PluginAClient(server) { reset(); }
DenoiseEffect::~DenoiseEffect() { delete_dsp(); }

void DenoiseEffect::reset() {
  window_size = 4096;
  levels = 1;
  iterations = 1;
  alpha = 1.359803732;
  beta = -0.782106385;
  output_level = 1.0f;
  first_window = 1;
  initialized = 0;
  started = 0;
  input_size = output_size = 0;
}

void DenoiseEffect::delete_dsp() {
  delete ex_tree;
  delete decomp_tree;
  delete recon_tree;
  delete wave_coeff_d;
  delete wave_coeff_r;
  delete decomp_filter;
  delete recon_filter;
  delete[] input_buffer;
  delete[] output_buffer;
  delete[] dsp_in;
  delete[] dsp_out;
  delete[] dsp_iteration;
  ex_tree = decomp_tree = recon_tree = nullptr;
  wave_coeff_d = wave_coeff_r = nullptr;
  decomp_filter = recon_filter = nullptr;
  input_buffer = output_buffer = dsp_in = dsp_out = dsp_iteration = nullptr;
  input_size = input_allocation = output_size = output_allocation = 0;
  initialized = 0;
}

int DenoiseEffect::is_realtime() { return 1; }
const char* DenoiseEffect::plugin_title() { return "Denoise"; }
PluginClientWindow* DenoiseEffect::new_window() { return new DenoiseWindow(this); }

int DenoiseEffect::load_configuration() { return load_interpolated_configuration(this, config); }

void DenoiseEffect::update_gui() {
  if (!thread || !thread->window) return;
  auto* window = static_cast<DenoiseWindow*>(thread->window);
  window->lock_window("DenoiseEffect::update_gui");
  window->scale->update((float)config.level);
  window->unlock_window();
}

void DenoiseEffect::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("DENOISE");
  output.tag.set_property("LEVEL", config.level);
  output.append_tag();
  output.tag.set_title("/DENOISE");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void DenoiseEffect::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("DENOISE")) continue;
    const double level = input.tag.get_property("LEVEL", config.level);
    // A level that is no number takes the default.
    config.level = std::isnan(level) ? DenoiseConfig().level : level;
  }
}

// -- the transform ------------------------------------------------------------------------

int64 DenoiseEffect::decompose_branches(double* in_data, int64 length, WaveletFilters* filters, double* low,
                                        double* high) {
  const int64 count = (length + 8) / 2 + 1;
  const int n = filters->length;
  for (int64 p = 0; p < count; p++) {
    double lo = 0, hi = 0;
    for (int k = 0; k < n; k++) {
      const int64 i = 2 * p - k;
      if (i < 0 || i > length + 4) continue;
      lo += filters->h[k] * in_data[i];
      hi += filters->g[k] * in_data[i];
    }
    low[p] = lo;
    high[p] = hi;
  }
  return count;
}

void DenoiseEffect::wavelet_decomposition(double* in_data, int64 in_length, Tree* tree) {
  for (int k = 0; k < tree->levels; k++) {
    decompose_branches(in_data, in_length, decomp_filter, tree->low(k), tree->high(k));
    in_data = tree->low(k);
    in_length /= 2;
  }
}

void DenoiseEffect::tree_copy(Tree* output, Tree* input, int, int levels) {
  for (int k = 0; k < levels; k++) {
    const int n = input->band_length(k);
    if (k < levels - 1)
      std::fill(output->low(k), output->low(k) + n, 0.0);
    else
      std::copy(input->low(k), input->low(k) + n, output->low(k));
    std::copy(input->high(k), input->high(k) + n, output->high(k));
  }
}

void DenoiseEffect::threshold(int window_size, double gammas, int levels) {
  for (int k = 0; k < levels; k++) {
    const int64 n = (window_size >> (k + 1)) + 5;
    const double t = std::sqrt(2 * std::log((double)n) / std::log(2.0)) * gammas / std::sqrt((double)n);
    double* kept = recon_tree->high(k);
    double* rejected = ex_tree->high(k);
    for (int64 i = 0; i < n; i++) {
      const double c = kept[i];
      if (std::fabs(c) > t) {
        kept[i] = (c < 0 ? -1 : 1) * (std::fabs(c) - t);
        rejected[i] = 0;
      } else {
        kept[i] = 0;
        rejected[i] = c;
      }
    }
  }
}

int64 DenoiseEffect::reconstruct_branches(double* low, double* high, int64 length, WaveletFilters* filters,
                                          double* output) {
  // ua and ub: the bands upsampled by two (odd entries zero).
  const int64 count = 2 * length + 5;
  const int n = filters->length;
  for (int64 t = 0; t < count; t++) {
    double sum = 0;
    for (int m = 0; m < n; m++) {
      const int64 q = t + 5 - m;
      if (q % 2 || q / 2 > length + 4) continue;
      sum += filters->h[m] * low[q / 2] + filters->g[m] * high[q / 2];
    }
    output[t] = sum;
  }
  return count;
}

void DenoiseEffect::wavelet_reconstruction(Tree* tree, int64 in_length, double* output) {
  int64 length = in_length >> tree->levels;
  for (int k = tree->levels - 1; k >= 0; k--) {
    double* target = k > 0 ? tree->low(k - 1) : output;
    reconstruct_branches(tree->low(k), tree->high(k), length, recon_filter, target);
    length *= 2;
  }
}

void DenoiseEffect::process_window() {
  // A level read from a keyframe may be anything: beyond a million every
  // coefficient lies below the threshold, and an infinite one would make
  // the kept values infinite.
  const double level = keyframe_setting((float)config.level, -1e6f, 1e6f, (float)DenoiseConfig().level);
  for (int64 i = 0; i < iterations; i++) {
    wavelet_decomposition(dsp_in, window_size, decomp_tree);
    tree_copy(recon_tree, decomp_tree, (int)window_size, (int)levels);
    tree_copy(ex_tree, decomp_tree, (int)window_size, (int)levels);
    threshold((int)window_size, 10 * level, (int)levels);
    wavelet_reconstruction(recon_tree, window_size, dsp_iteration);
    wavelet_reconstruction(ex_tree, window_size, dsp_in);
    for (int64 j = 0; j < window_size; j++) dsp_out[j] += dsp_iteration[j];
  }
}

// Grows a queue to exactly `needed` samples, keeping its content.
static void grow_queue(double*& buffer, int64 used, int64& allocation, int64 needed) {
  if (needed <= allocation) return;
  double* fresh = new double[needed];
  if (used > 0) std::memcpy(fresh, buffer, used * sizeof(double));
  delete[] buffer;
  buffer = fresh;
  allocation = needed;
}

int DenoiseEffect::process_realtime(int64 size, Samples* input, Samples* output) {
  load_configuration();
  if (!initialized) {
    const int64 buffer = (int64)(1 << levels) * window_size;
    dsp_in = new double[buffer]();
    dsp_out = new double[2 * window_size]();
    dsp_iteration = new double[2 * window_size]();
    ex_tree = new Tree((int)window_size, (int)levels);
    decomp_tree = new Tree((int)window_size, (int)levels);
    recon_tree = new Tree((int)window_size, (int)levels);
    wave_coeff_d = new WaveletCoeffs(alpha, beta);
    wave_coeff_r = new WaveletCoeffs(alpha, beta);
    decomp_filter = new WaveletFilters(wave_coeff_d, 0);
    recon_filter = new WaveletFilters(wave_coeff_r, 1);
    in_scale = 65535 / std::sqrt((double)window_size) / iterations;
    out_scale = (double)(output_level / 65535.0f) * std::sqrt((double)window_size);
    initialized = 1;
  }
  if (size < 0) size = 0;

  // The input joins the queue first: the output may be the same buffer.
  grow_queue(input_buffer, input_size, input_allocation, input_size + size);
  if (size > 0) std::memcpy(input_buffer + input_size, input->get_data(), size * sizeof(double));
  input_size += size;

  const int64 half = window_size / 2;
  while (input_size >= window_size) {
    for (int64 i = 0; i < window_size; i++) dsp_in[i] = input_buffer[i] * in_scale;
    std::fill(dsp_out, dsp_out + window_size, 0.0);
    if (!first_window) process_window();
    first_window = 0;
    grow_queue(output_buffer, output_size, output_allocation, output_size + window_size);
    if (output_size < half) {
      std::copy(dsp_out, dsp_out + window_size, output_buffer + output_size);
      output_size += window_size;
    } else {
      double* q = output_buffer + output_size - half;
      for (int64 i = 0; i < half; i++)
        q[i] = out_scale * dsp_out[i] * ((double)i / half) + ((double)(half - i) / half) * q[i];
      for (int64 j = 0; j < half; j++) output_buffer[output_size + j] = dsp_out[half + j] * out_scale;
      output_size += half;
    }
    std::memmove(input_buffer, input_buffer + half, (input_size - half) * sizeof(double));
    input_size -= half;
  }

  // The last half window waits for the next window's cross-fade.  The first
  // output waits for a whole further window: the queue then never runs short
  // again, whatever the buffer sizes, and playback has no silent gaps.
  double* out = output->get_data();
  if (output_size < size + (started ? half : window_size)) {
    if (size > 0) std::fill(out, out + size, 0.0);
  } else if (size > 0) {
    started = 1;
    std::memcpy(out, output_buffer, size * sizeof(double));
    std::memmove(output_buffer, output_buffer + size, (output_size - size) * sizeof(double));
    output_size -= size;
  }
  return 0;
}

// -- the window ---------------------------------------------------------------------------

DenoiseLevel::DenoiseLevel(DenoiseEffect* plugin, int x, int y)
    : KT_FPot(x, y, (float)plugin->config.level, 0, 1), plugin(plugin) {
  set_precision(0.01f);
}

int DenoiseLevel::handle_event() {
  plugin->config.level = get_value();
  plugin->send_configure_change();
  return 1;
}

DenoiseWindow::DenoiseWindow(DenoiseEffect* plugin)
    : PluginClientWindow(plugin, kt_xs(200), kt_ys(60), kt_xs(200), kt_ys(60), 0), plugin(plugin) {}

int DenoiseWindow::create_objects() {
  add_subwindow(new KT_Title(kt_xs(10), kt_ys(10), _("Level:")));
  scale = add_subwindow(new DenoiseLevel(plugin, kt_xs(10) + kt_xs(70), kt_ys(10)));
  show_window(1);
  return 0;
}
