// Band compressor: every channel is split into three frequency bands by one
// overlap-add transform; each band is compressed across all channels by its
// own engine of the host's compressor kit, and the bands are summed back.
#pragma once

#include "compressortools.h"
#include "compressorwidgets.h"
#include "fft.h"
#include "hash.h"
#include "meter.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "popupmenu.h"
#include "pot.h"
#include "toolkit.h"

#include <vector>

class Samples;
class ComprMultiEffect;

class ComprMultiConfig : public CompressorConfigBase {
 public:
  ComprMultiConfig();
  void copy_from(ComprMultiConfig& that);
  int equivalent(ComprMultiConfig& that);
  // Settings step from keyframe to keyframe: the earlier one holds.
  void interpolate(ComprMultiConfig& prev, ComprMultiConfig& next, int64 prev_frame,
                   int64 next_frame, int64 current_frame);

  static constexpr int total_bands = 3;
  static constexpr int min_window = 2048;
  static constexpr int max_window = 262144;
  static constexpr int default_window = 4096;
  // The offered window size nearest to any value.
  static int valid_window_size(int size);
  // The whole Hz that bin i of `half` bins stands for at sample_rate.
  static int64 bin_frequency(int i, int sample_rate, int half);

  // Steepness of the band edges, 0 .. 1 (1: no transition).
  double q = 1.0;
  int window_size = default_window;
};

// The gains of the three bands for every bin below window_size / 2 of a
// window_size transform at sample_rate; envelopes[b] holds window_size / 2
// values.  The three add up to 1 below the top of the frequency scale.
void comprmulti_envelopes(ComprMultiConfig& config, int sample_rate, int window_size,
                          double* const envelopes[3]);

class BandState {
 public:
  BandState(ComprMultiEffect* plugin, int band);
  ~BandState();
  BandState(const BandState&) = delete;
  BandState& operator=(const BandState&) = delete;

  // Makes the envelope as long as the window needs; the client then
  // computes it.
  void reconfigure();
  // Grows the filtered buffers to `size` samples per channel, keeping them.
  void allocate_filtered(int size);
  void delete_filtered();

  ComprMultiEffect* plugin;
  int band;
  std::vector<double> envelope;
  // The band's signal per channel.
  Samples** filtered = nullptr;
  int filtered_channels = 0;
  int filtered_size = 0;
  CompressorEngine* engine = nullptr;
};

class ComprMultiFFT : public CrossfadeFFT {
 public:
  ComprMultiFFT(ComprMultiEffect* plugin, int channel);
  ~ComprMultiFFT() override;
  int read_samples(int64 output_sample, int samples, Samples* buffer) override;
  int signal_process(int band) override;
  int post_process(int band) override;

  ComprMultiEffect* plugin;
  int channel;
  // The spectrum frame of the window in progress, per band.
  CompressorFreqFrame* frames[3] = {nullptr, nullptr, nullptr};
};

class ComprMultiWindow;

class ComprMultiEffect : public PluginAClient {
 public:
  explicit ComprMultiEffect(PluginServer* server);
  ~ComprMultiEffect() override;
  int is_realtime() override;
  int is_multichannel() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  void render_stop() override;
  int process_buffer(int64 size, Samples** buffer, int64 start_position, int sample_rate) override;

  // The processing envelopes of the three bands.
  void calculate_envelope();
  void delete_fft();

  ComprMultiConfig config;
  BandState* band_states[3];
  ComprMultiFFT** fft = nullptr;
  int total_fft = 0;
  // How many times the transforms were made (tests look at it).
  int fft_builds = 0;
  // The filtered span: filtered_start is the position of the first
  // filtered sample, filtered_size the samples per channel.
  int64 filtered_start = 0;
  int filtered_size = 0;
  int64 last_position = 0;
  int need_reconfigure = 1;
  // The settings and project rate the envelopes were made for.
  ComprMultiConfig envelope_config;
  int envelope_rate = 0;
  double start_pos = 0;
  int sign = 1;
  int64 frame_counters[3] = {0, 0, 0};
};

// -- the window ------------------------------------------------------------------

class ComprMultiBand : public KT_Radial {
 public:
  ComprMultiBand(ComprMultiWindow* window, ComprMultiEffect* plugin, int x, int y, int number,
                 const char* text);
  int handle_event() override;
  ComprMultiWindow* window;
  ComprMultiEffect* plugin;
  int number;
};

class ComprMultiCanvas : public CompressorCanvasBase {
 public:
  ComprMultiCanvas(ComprMultiEffect* plugin, ComprMultiWindow* window, int x, int y, int w, int h);
  void update_window() override;
  ComprMultiWindow* gui;
};

class ComprMultiReaction : public KT_TumbleTextBox {
 public:
  ComprMultiReaction(ComprMultiEffect* plugin, ComprMultiWindow* window, int x, int y);
  int handle_event() override;
  ComprMultiEffect* plugin;
};

class ComprMultiDecay : public KT_TumbleTextBox {
 public:
  ComprMultiDecay(ComprMultiEffect* plugin, ComprMultiWindow* window, int x, int y);
  int handle_event() override;
  ComprMultiEffect* plugin;
};

class ComprMultiSolo : public KT_CheckBox {
 public:
  ComprMultiSolo(ComprMultiEffect* plugin, int x, int y);
  int handle_event() override;
  ComprMultiEffect* plugin;
};

class ComprMultiBypass : public KT_CheckBox {
 public:
  ComprMultiBypass(ComprMultiEffect* plugin, int x, int y);
  int handle_event() override;
  ComprMultiEffect* plugin;
};

// Output (is_x 0) or input (is_x 1) level of the current point.
class ComprMultiPointBox : public KT_TumbleTextBox {
 public:
  ComprMultiPointBox(ComprMultiEffect* plugin, ComprMultiWindow* window, int is_x, int x, int y);
  int handle_event() override;
  ComprMultiEffect* plugin;
  ComprMultiWindow* gui;
  int is_x;
};

class ComprMultiY : public ComprMultiPointBox {
 public:
  ComprMultiY(ComprMultiEffect* plugin, ComprMultiWindow* window, int x, int y)
      : ComprMultiPointBox(plugin, window, 0, x, y) {}
};

class ComprMultiX : public ComprMultiPointBox {
 public:
  ComprMultiX(ComprMultiEffect* plugin, ComprMultiWindow* window, int x, int y)
      : ComprMultiPointBox(plugin, window, 1, x, y) {}
};

class ComprMultiClear : public KT_GenericButton {
 public:
  ComprMultiClear(ComprMultiEffect* plugin, ComprMultiWindow* window, int x, int y);
  int handle_event() override;
  ComprMultiEffect* plugin;
  ComprMultiWindow* gui;
};

class ComprMultiMkupGain : public KT_FPot {
 public:
  ComprMultiMkupGain(ComprMultiEffect* plugin, ComprMultiWindow* window, int x, int y);
  int handle_event() override;
  ComprMultiEffect* plugin;
  ComprMultiWindow* gui;
  // The makeup gain the knob edits.
  double* output = nullptr;
};

class ComprMultiQPot : public KT_QPot {
 public:
  ComprMultiQPot(ComprMultiEffect* plugin, ComprMultiWindow* window, int x, int y);
  int handle_event() override;
  ComprMultiEffect* plugin;
  ComprMultiWindow* gui;
  // The band edge the knob edits; null: unbound (shows 0, ignores turns).
  int* output = nullptr;
};

class ComprMultiInput : public CompressorInputMenu<ComprMultiEffect, ComprMultiWindow> {
 public:
  using CompressorInputMenu::CompressorInputMenu;
};

class ComprMultiTrigger : public CompressorTriggerBox<ComprMultiEffect> {
 public:
  using CompressorTriggerBox::CompressorTriggerBox;
};

class ComprMultiSmooth : public KT_CheckBox {
 public:
  ComprMultiSmooth(ComprMultiEffect* plugin, int x, int y);
  int handle_event() override;
  ComprMultiEffect* plugin;
};

class ComprMultiFPot : public KT_FPot {
 public:
  ComprMultiFPot(ComprMultiEffect* plugin, ComprMultiWindow* window, int x, int y);
  int handle_event() override;
  ComprMultiEffect* plugin;
  ComprMultiWindow* gui;
};

class ComprMultiSize : public KT_PopupMenu {
 public:
  ComprMultiSize(ComprMultiEffect* plugin, ComprMultiWindow* window, int x, int y);
  int create_objects() override;
  int handle_event() override;
  ComprMultiEffect* plugin;
  ComprMultiWindow* gui;
};

class ComprMultiReset : public KT_GenericButton {
 public:
  ComprMultiReset(ComprMultiEffect* plugin, ComprMultiWindow* window, int x, int y);
  int handle_event() override;
  ComprMultiEffect* plugin;
  ComprMultiWindow* gui;
};

class ComprMultiWindow : public PluginClientWindow {
 public:
  explicit ComprMultiWindow(ComprMultiEffect* plugin);
  ~ComprMultiWindow() override;
  int create_objects() override;
  int resize_event(int w, int h) override;
  void update();
  void update_eqcanvas();
  // The envelopes the window draws: its own, never the ones processing
  // reads.
  void calculate_envelopes();

  ComprMultiEffect* plugin;
  ComprMultiCanvas* canvas = nullptr;
  EQCanvas* freq_canvas = nullptr;
  KT_Meter* in = nullptr;
  KT_Meter* gain_change = nullptr;
  ComprMultiBand* band[3] = {nullptr, nullptr, nullptr};
  ComprMultiReaction* reaction = nullptr;
  ComprMultiDecay* decay = nullptr;
  ComprMultiSolo* solo = nullptr;
  ComprMultiBypass* bypass = nullptr;
  ComprMultiY* y_text = nullptr;
  ComprMultiX* x_text = nullptr;
  ComprMultiClear* clear = nullptr;
  ComprMultiMkupGain* mkup_gain = nullptr;
  ComprMultiQPot* freq1 = nullptr;
  ComprMultiQPot* freq2 = nullptr;
  ComprMultiInput* input = nullptr;
  ComprMultiTrigger* trigger = nullptr;
  ComprMultiSmooth* smooth = nullptr;
  ComprMultiFPot* q = nullptr;
  ComprMultiSize* size = nullptr;
  ComprMultiReset* reset = nullptr;
  // The remembered window state ("CURRENT_BAND").
  KT_Hash* defaults = nullptr;
  CompressorGainFrame* last_gain_frame = nullptr;
  CompressorFreqFrame* last_freq_frame = nullptr;
  std::vector<double> envelopes[3];
};
