// Wavelet denoiser: windows of 4096 samples, half a window apart, go through
// a one-level transform with six-tap Daubechies filters; the detail band is
// soft-thresholded by LEVEL and the windows are transformed back and
// cross-faded.  The output lags the input: it starts once enough windows are
// done.
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "pot.h"
#include "toolkit.h"

class DenoiseConfig {
 public:
  DenoiseConfig();
  int equivalent(DenoiseConfig& that);
  void copy_from(DenoiseConfig& that);
  void interpolate(DenoiseConfig& prev, DenoiseConfig& next, int64 prev_position, int64 next_position,
                   int64 current_position);
  double level;
};

// The bands of a transform: level k has a low and a high band of
// (input_length >> (k + 1)) + 5 values each.
class Tree {
 public:
  Tree(int input_length, int levels);
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  int input_length;
  int levels;
  double** values;
  int band_length(int level) const { return (input_length >> (level + 1)) + 5; }
  double* low(int level) { return values[2 * level]; }
  double* high(int level) { return values[2 * level + 1]; }
};

class WaveletCoeffs {
 public:
  WaveletCoeffs(double alpha, double beta);
  double values[6];
};

class WaveletFilters {
 public:
  // wavetype 0: the decomposition pair, 1: the reconstruction pair.
  WaveletFilters(WaveletCoeffs* wave_coeffs, int wavetype);
  double g[6], h[6];
  int length;
};

class DenoiseEffect : public PluginAClient {
 public:
  explicit DenoiseEffect(PluginServer* server);
  ~DenoiseEffect() override;
  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_realtime(int64 size, Samples* input, Samples* output) override;

  void reset();
  void delete_dsp();
  void process_window();
  void wavelet_decomposition(double* in_data, int64 in_length, Tree* tree);
  void tree_copy(Tree* output, Tree* input, int length, int levels);
  void threshold(int window_size, double gammas, int levels);
  void wavelet_reconstruction(Tree* tree, int64 in_length, double* output);
  // One level of each: x of length L into bands of (L + 8) / 2 + 1 values;
  // bands of length L back into 2 L + 5 values.
  static int64 decompose_branches(double* in_data, int64 length, WaveletFilters* filters, double* low,
                                  double* high);
  static int64 reconstruct_branches(double* low, double* high, int64 length, WaveletFilters* filters,
                                    double* output);

  DenoiseConfig config;
  // Processing constants.
  int64 window_size;
  int64 levels;
  int64 iterations;
  double alpha, beta;
  float output_level;
  // State.
  int first_window;
  int initialized;
  // Set once the output has started.
  int started;
  double* input_buffer = nullptr;
  int64 input_size = 0, input_allocation = 0;
  double* output_buffer = nullptr;
  int64 output_size = 0, output_allocation = 0;
  double* dsp_in = nullptr;
  double* dsp_out = nullptr;
  double* dsp_iteration = nullptr;
  Tree* ex_tree = nullptr;
  Tree* decomp_tree = nullptr;
  Tree* recon_tree = nullptr;
  WaveletCoeffs* wave_coeff_d = nullptr;
  WaveletCoeffs* wave_coeff_r = nullptr;
  WaveletFilters* decomp_filter = nullptr;
  WaveletFilters* recon_filter = nullptr;
  double in_scale = 0, out_scale = 0;
};

class DenoiseWindow;

class DenoiseLevel : public KT_FPot {
 public:
  DenoiseLevel(DenoiseEffect* plugin, int x, int y);
  int handle_event() override;
  DenoiseEffect* plugin;
};

class DenoiseWindow : public PluginClientWindow {
 public:
  explicit DenoiseWindow(DenoiseEffect* plugin);
  int create_objects() override;
  DenoiseEffect* plugin;
  DenoiseLevel* scale = nullptr;
};
