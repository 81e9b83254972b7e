// Sound level meter: the peak magnitude and the RMS level of the track over
// windows of a set duration, shown in decibels in the window as playback
// passes them.
#pragma once

#include "audio.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "toolkit.h"

class SoundLevelConfig {
 public:
  SoundLevelConfig();
  void copy_from(SoundLevelConfig& that);
  int equivalent(SoundLevelConfig& that);
  void interpolate(SoundLevelConfig& prev, SoundLevelConfig& next, int64 prev_frame,
                   int64 next_frame, int64 current_frame);
  // Seconds per measurement.
  float duration;
};

// One measurement; the position is the time of the window's end.
class SoundLevelClientFrame : public PluginClientFrame {
 public:
  SoundLevelClientFrame(double max, double rms);
  double max;
  double rms;
};

class SoundLevelEffect : public PluginAClient {
 public:
  // The shortest window, in seconds: a duration of 0 (or less) measures
  // over this, so that the meter never makes a frame for every sample.
  static constexpr double shortest_window = 0.001;

  explicit SoundLevelEffect(PluginServer* server);
  ~SoundLevelEffect() override;
  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  void render_stop() override;
  int process_realtime(int64 size, Samples* input_ptr, Samples* output_ptr) override;

  void reset();
  // Samples per window for the duration at the project's rate.
  int window_length();

  SoundLevelConfig config;
  double rms_accum;
  double max_accum;
  int accum_size;
};

class SoundLevelDuration : public KT_FSlider {
 public:
  SoundLevelDuration(SoundLevelEffect* client, int x, int y);
  int handle_event() override;
  SoundLevelEffect* client;
};

class SoundLevelWindow : public PluginClientWindow {
 public:
  explicit SoundLevelWindow(SoundLevelEffect* client);
  ~SoundLevelWindow() override;
  int create_objects() override;

  SoundLevelEffect* client;
  SoundLevelDuration* duration = nullptr;
  KT_Title* soundlevel_max = nullptr;
  KT_Title* soundlevel_rms = nullptr;
};
