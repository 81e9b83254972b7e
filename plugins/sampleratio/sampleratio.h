// SampleRatio: plays its track faster or slower by the ratio of input
// samples to output samples, pitch and length changing together, through
// the host's sample-rate converter.  It reads its input itself from the
// position that corresponds to the output being played.
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "resample.h"
#include "toolkit.h"

class SampleRatio;

class SampleRatioConfig {
 public:
  SampleRatioConfig();
  int equivalent(SampleRatioConfig& that);
  void copy_from(SampleRatioConfig& that);
  void interpolate(SampleRatioConfig& prev, SampleRatioConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);
  // Both counts held to the boxes' 0.0001 .. 1000; no number is 1.
  void boundaries();

  static constexpr double min_count = 0.0001, max_count = 1000;
  double num;
  double denom;
};

class SampleRatioResample : public Resample {
 public:
  explicit SampleRatioResample(SampleRatio* plugin);
  int read_samples(Samples* buffer, int64 start, int64 count, int direction) override;
  SampleRatio* plugin;
};

class SampleRatio : public PluginAClient {
 public:
  explicit SampleRatio(PluginServer* server);
  ~SampleRatio() override;
  int is_realtime() override;
  int is_synthesis() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  void render_stop() override;
  int process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) override;

  SampleRatioConfig config;
  int64 source_position = 0;
  int64 next_position = -1;
  int reconfigure = 1;
  SampleRatioResample* resample = nullptr;
};

class SampleRatioWindow;

class SampleRatioBox : public KT_TumbleTextBox {
 public:
  SampleRatioBox(SampleRatioWindow* window, double* value, int x, int y);
  int handle_event() override;
  SampleRatioWindow* window;
  double* value;
};

class SampleRatioWindow : public PluginClientWindow {
 public:
  explicit SampleRatioWindow(SampleRatio* plugin);
  int create_objects() override;
  void update();
  SampleRatio* plugin;
  SampleRatioBox* num = nullptr;
  SampleRatioBox* denom = nullptr;
};
