// Parametric equaliser: multiplies the spectrum of each overlap-add window
// by a gain per bin built from a floor level and three bands.
#pragma once

#include "audio.h"
#include "fft.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "popupmenu.h"
#include "pot.h"
#include "subwindow.h"
#include "toolkit.h"

class ParametricEQ;

class ParametricBand {
 public:
  ParametricBand();
  int equivalent(ParametricBand& that);
  void copy_from(ParametricBand& that);
  void interpolate(ParametricBand& prev, ParametricBand& next, double prev_scale, double next_scale);

  // Keyframes store these numbers as MODE, so renumbering them would change the meaning of saved
  // settings.
  enum { NONE = 0, LOWPASS = 1, HIGHPASS = 2, BANDPASS = 3 };
  int freq;
  // Sets the width of a bandpass; the other modes do not use it. The knob runs from 0 to 1.
  float quality;
  // In decibels. For a bandpass 0 means no change, whereas a lowpass or highpass at 0 adds a gain
  // of 1 to the bins it passes.
  float magnitude;
  int mode;
};

// The settings that a keyframe stores. They are plain values without pointers, so the envelope
// snapshot and the drawing code can keep full copies.
class ParametricConfig {
 public:
  ParametricConfig();
  int equivalent(ParametricConfig& that);
  void copy_from(ParametricConfig& that);
  void interpolate(ParametricConfig& prev, ParametricConfig& next, int64 prev_frame,
                   int64 next_frame, int64 current_frame);

  // The window's fixed height and its list of null band pointers are both written for three bands.
  static constexpr int bands = 3;
  static constexpr int min_window = 2048;
  static constexpr int max_window = 262144;
  ParametricBand band[bands];
  // In decibels from DB::silence to 0: the gain of a bin before any band adds to it.
  float wetness;
  int window_size;
};

// One window's weighted spectrum for the window side.
class ParametricGUIFrame : public PluginClientFrame {
 public:
  explicit ParametricGUIFrame(int window_size);
  ~ParametricGUIFrame() override;
  // Owned array of data_size magnitudes, one for each bin below half the sample rate, taken after
  // the envelope was applied.
  double* data;
  int data_size;
  double freq_max = 0;
  double time_max = 0;
  int window_size;
};

// Owns frame only from signal_process until post_process hands it on. The plugin is borrowed and
// has to outlive this object, which holds because ParametricEQ deletes its fft in its destructor.
class ParametricFFT : public CrossfadeFFT {
 public:
  explicit ParametricFFT(ParametricEQ* plugin);
  ~ParametricFFT() override;
  int read_samples(int64 output_sample, int samples, Samples* buffer) override;
  int signal_process() override;
  int post_process() override;
  ParametricEQ* plugin;
  ParametricGUIFrame* frame = nullptr;
};

class ParametricWindow;

class ParametricEQ : public PluginAClient {
 public:
  explicit ParametricEQ(PluginServer* server);
  ~ParametricEQ() override;
  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) override;

  // Creates or refreshes fft and envelope from config, and records the settings and rate they were
  // made for.
  void reconfigure();
  // The gains of a configuration for every bin below window_size / 2, at
  // the project's sample rate, into envelope (window_size / 2 values).
  // Negative gains are left for the caller.
  void calculate_envelope(ParametricConfig& config, double* envelope);

  static constexpr int envelope_size = ParametricConfig::max_window / 2;

  // Shared state: keyframe loading and the window's controls write it, processing and drawing read
  // it.
  ParametricConfig config;
  // The settings and rate the processing envelope was made for.
  ParametricConfig envelope_config;
  // Starts at 0, which matches no real sample rate, so the first block counts as out of date.
  int envelope_rate = 0;
  // Null until the first reconfigure, then kept at envelope_size gains, of which the first
  // window_size / 2 are in use.
  double* envelope = nullptr;
  int need_reconfigure = 1;
  ParametricFFT* fft = nullptr;
};

// -- the window ------------------------------------------------------------------

class ParametricFreq : public KT_QPot {
 public:
  ParametricFreq(ParametricEQ* plugin, ParametricWindow* window, int x, int y, int band);
  int handle_event() override;
  ParametricEQ* plugin;
  ParametricWindow* gui;
  int band;
};

class ParametricQuality : public KT_FPot {
 public:
  ParametricQuality(ParametricEQ* plugin, ParametricWindow* window, int x, int y, int band);
  int handle_event() override;
  ParametricEQ* plugin;
  ParametricWindow* gui;
  int band;
};

class ParametricMagnitude : public KT_FPot {
 public:
  ParametricMagnitude(ParametricEQ* plugin, ParametricWindow* window, int x, int y, int band);
  int handle_event() override;
  ParametricEQ* plugin;
  ParametricWindow* gui;
  int band;
};

class ParametricMode : public KT_PopupMenu {
 public:
  ParametricMode(ParametricEQ* plugin, ParametricWindow* window, int x, int y, int band);
  int create_objects() override;
  int handle_event() override;
  static int text_to_mode(const char* text);
  static const char* mode_to_text(int mode);
  ParametricEQ* plugin;
  ParametricWindow* gui;
  int band;
};

class ParametricWetness : public KT_FPot {
 public:
  ParametricWetness(ParametricEQ* plugin, ParametricWindow* window, int x, int y);
  int handle_event() override;
  ParametricEQ* plugin;
  ParametricWindow* gui;
};

class ParametricSize : public KT_PopupMenu {
 public:
  ParametricSize(ParametricEQ* plugin, ParametricWindow* window, int x, int y);
  int create_objects() override;
  int handle_event() override;
  ParametricEQ* plugin;
  ParametricWindow* gui;
};

// The four controls of one band (not a widget itself).
class ParametricBandGUI {
 public:
  ParametricBandGUI(ParametricWindow* window, ParametricEQ* plugin, int band, int x, int y);
  void create_objects();
  void update_gui();
  ParametricWindow* window;
  ParametricEQ* plugin;
  int band, x, y;
  // These four are null until create_objects and belong to the window's widgets; this class does
  // not delete them.
  ParametricFreq* freq = nullptr;
  ParametricQuality* quality = nullptr;
  ParametricMagnitude* magnitude = nullptr;
  ParametricMode* mode = nullptr;
};

// Edits the plugin's config and plots it. update_gui and update_canvas use the widgets without
// null checks, so create_objects has to come first.
class ParametricWindow : public PluginClientWindow {
 public:
  explicit ParametricWindow(ParametricEQ* plugin);
  ~ParametricWindow() override;
  int create_objects() override;
  void update_gui();
  void update_canvas();

  ParametricEQ* plugin;
  KT_SubWindow* canvas = nullptr;
  // Owned here and deleted in the destructor, unlike the widgets they point to.
  ParametricBandGUI* bands[ParametricConfig::bands] = {nullptr, nullptr, nullptr};
  ParametricWetness* wetness = nullptr;
  ParametricSize* size = nullptr;
  // The window's own envelope for drawing; processing has another.
  double* envelope;
};
