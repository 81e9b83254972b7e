// Pitch shift: multiplies every frequency of its track by a scale, keeping
// the length, by moving the bins of a short-time spectrum.
#pragma once

#include "fft.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "popupmenu.h"
#include "pot.h"
#include "toolkit.h"

class PitchEffect;

class PitchConfig {
 public:
  PitchConfig();
  int equivalent(PitchConfig& that);
  void copy_from(PitchConfig& that);
  void interpolate(PitchConfig& prev, PitchConfig& next, int64 prev_position, int64 next_position,
                   int64 current_position);
  // What a keyframe may hold made playable: the size the nearest of the
  // menu's powers of two, a scale below 0 the knob's lowest (no number: 1).
  void boundaries();

  static constexpr int min_size = 2048, max_size = 262144;
  static constexpr float min_scale = 0.5f, max_scale = 1.5f;
  double scale;
  int size;
};

class PitchFFT : public CrossfadeFFT {
 public:
  explicit PitchFFT(PitchEffect* plugin);
  int read_samples(int64 output_sample, int samples, Samples* buffer) override;
  int signal_process() override;
  PitchEffect* plugin;
};

class PitchEffect : public PluginAClient {
 public:
  explicit PitchEffect(PluginServer* server);
  ~PitchEffect() override;
  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) override;

  PitchConfig config;
  PitchFFT* fft = nullptr;
};

class PitchWindow;

class PitchScale : public KT_FPot {
 public:
  PitchScale(PitchEffect* plugin, int x, int y);
  int handle_event() override;
  PitchEffect* plugin;
};

class PitchSize : public KT_PopupMenu {
 public:
  PitchSize(PitchWindow* window, PitchEffect* plugin, int x, int y);
  int handle_event() override;
  int create_objects() override;
  PitchWindow* window;
  PitchEffect* plugin;
};

class PitchWindow : public PluginClientWindow {
 public:
  explicit PitchWindow(PitchEffect* plugin);
  int create_objects() override;
  void update();
  PitchEffect* plugin;
  PitchScale* scale = nullptr;
  PitchSize* size = nullptr;
};
