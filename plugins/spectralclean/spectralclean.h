// Spectral noise subtraction: the average magnitude spectrum of SAMPLES
// samples from the keyframe in force on is the noise profile; every window
// of the audio loses that profile, scaled by LEVEL, from its magnitudes and
// keeps its phases.
#pragma once

#include "fft.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "popupmenu.h"
#include "pot.h"
#include "toolkit.h"

#include <vector>

class SpectralCleanEffect;

class SpectralCleanConfig {
 public:
  SpectralCleanConfig();
  int samples;
  double level;
};

// Adds the magnitudes of every window it sees to the plug-in's profile.
class SpectralCleanCollect : public CrossfadeFFT {
 public:
  explicit SpectralCleanCollect(SpectralCleanEffect* plugin);
  int read_samples(int64 output_sample, int samples, Samples* buffer) override;
  int signal_process() override;
  SpectralCleanEffect* plugin;
};

// Takes the scaled profile off the magnitudes of every window.
class SpectralCleanRemove : public CrossfadeFFT {
 public:
  explicit SpectralCleanRemove(SpectralCleanEffect* plugin);
  int read_samples(int64 output_sample, int samples, Samples* buffer) override;
  int signal_process() override;
  SpectralCleanEffect* plugin;
};

class SpectralCleanEffect : public PluginAClient {
 public:
  explicit SpectralCleanEffect(PluginServer* server);
  ~SpectralCleanEffect() override;
  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) override;

  // Measures the profile from the reference position on.
  void collect_noise();
  // The reference length a measurement takes: a keyframe's SAMPLES held to
  // the longest the window offers.
  int64 reference_samples() const;
  // The subtraction gain: LEVEL in dB as a linear factor.
  double removal_factor() const;

  static constexpr int window_size = 16384;
  static constexpr int64 longest_reference = 524288;

  SpectralCleanConfig config;
  int collect = 1;
  int64 reference_position = 0;
  double* noise = nullptr;
  SpectralCleanRemove* remove_engine = nullptr;
  SpectralCleanCollect* collect_engine = nullptr;
  // What the last measurement did: its engine calls and their positions,
  // and how many measurements were made.
  int64 collect_calls = 0;
  std::vector<int64> collect_positions;
  int64 measurements = 0;
};

class SpectralCleanLevel : public KT_FPot {
 public:
  SpectralCleanLevel(SpectralCleanEffect* plugin, int x, int y);
  int handle_event() override;
  SpectralCleanEffect* plugin;
};

class SpectralCleanSamples : public KT_PopupMenu {
 public:
  SpectralCleanSamples(SpectralCleanEffect* plugin, int x, int y, const char* text);
  int handle_event() override;
  SpectralCleanEffect* plugin;
};

class SpectralCleanWindow : public PluginClientWindow {
 public:
  explicit SpectralCleanWindow(SpectralCleanEffect* plugin);
  int create_objects() override;
  SpectralCleanEffect* plugin;
  SpectralCleanLevel* level = nullptr;
  SpectralCleanSamples* samples = nullptr;
};
