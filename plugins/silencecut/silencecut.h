// Gap removal: a run of samples quieter than THRESHOLD is cut down to
// DURATION seconds; from the fifth second of a run on, samples pass again.
// Dropping samples makes the source run ahead of the timeline; the two meet
// again at seeks, configuration changes and the end of a render.
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "pot.h"
#include "toolkit.h"

class SilenceCutConfig {
 public:
  SilenceCutConfig();
  void copy_from(SilenceCutConfig& that);
  int equivalent(SilenceCutConfig& that);
  void boundaries();
  void interpolate(SilenceCutConfig& prev, SilenceCutConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);
  double threshold;  // dB
  double duration;   // seconds
};

class SilenceCut : public PluginAClient {
 public:
  explicit SilenceCut(PluginServer* server);
  ~SilenceCut() override;
  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  void render_stop() override;
  int process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) override;

  // The quiet samples of a run that pass: the run's count below this.
  static int64 kept_run(double duration, int sample_rate);

  SilenceCutConfig config;
  Samples* read_buffer = nullptr;
  int64 read_size = 0;
  int64 read_index = 0;
  int64 source_position = 0;
  int64 expected_position = 0;
  int64 quiet_run = 0;
  int resync = 1;
};

class SilenceCutWindow;

class SilenceCutThreshold : public KT_FPot {
 public:
  SilenceCutThreshold(SilenceCut* plugin, int x, int y);
  int handle_event() override;
  SilenceCut* plugin;
};

class SilenceCutDuration : public KT_FPot {
 public:
  SilenceCutDuration(SilenceCut* plugin, int x, int y);
  int handle_event() override;
  SilenceCut* plugin;
};

class SilenceCutWindow : public PluginClientWindow {
 public:
  explicit SilenceCutWindow(SilenceCut* plugin);
  int create_objects() override;
  SilenceCut* plugin;
  SilenceCutThreshold* threshold = nullptr;
  SilenceCutDuration* duration = nullptr;
};
