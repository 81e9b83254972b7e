// Spike remover: a sample that is too loud, or that rises too steeply from
// the last good sample, is replaced by that last good sample.
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "toolkit.h"

class SpikeRemoverConfig {
 public:
  SpikeRemoverConfig();
  void copy_from(SpikeRemoverConfig& that);
  int equivalent(SpikeRemoverConfig& that);
  void interpolate(SpikeRemoverConfig& prev, SpikeRemoverConfig& next, int64 prev_frame,
                   int64 next_frame, int64 current_frame);
  // Largest magnitude a sample may have, dB.
  double level;
  // Largest rise in magnitude from the last good sample, dB.
  double slope;
};

class SpikeRemover : public PluginAClient {
 public:
  explicit SpikeRemover(PluginServer* server);
  ~SpikeRemover() override;
  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_realtime(int64 size, Samples* input_ptr, Samples* output_ptr) override;

  SpikeRemoverConfig config;
  double last_good;
};

class SpikeRemoverLevel : public KT_FSlider {
 public:
  SpikeRemoverLevel(SpikeRemover* client, int x, int y);
  int handle_event() override;
  SpikeRemover* client;
};

class SpikeRemoverSlope : public KT_FSlider {
 public:
  SpikeRemoverSlope(SpikeRemover* client, int x, int y);
  int handle_event() override;
  SpikeRemover* client;
};

class SpikeRemoverWindow : public PluginClientWindow {
 public:
  explicit SpikeRemoverWindow(SpikeRemover* client);
  ~SpikeRemoverWindow() override;
  int create_objects() override;

  SpikeRemover* client;
  SpikeRemoverLevel* level = nullptr;
  SpikeRemoverSlope* slope = nullptr;
};
