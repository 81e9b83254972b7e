// Time Stretch RT: plays its track slower or faster by the ratio of input
// samples to output samples, keeping the pitch, through the time-stretch
// engine.  It reads its input itself from the position that corresponds to
// the output being played.
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "toolkit.h"

class LengthChangeEngine;

class StretchRatioConfig {
 public:
  StretchRatioConfig();
  int equivalent(StretchRatioConfig& that);
  void copy_from(StretchRatioConfig& that);
  void interpolate(StretchRatioConfig& prev, StretchRatioConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);
  // num and denom held to 0.0001 .. 1000 (no number: 1), size to 10 .. 1000.
  void boundaries();

  static constexpr double min_ratio = 0.0001, max_ratio = 1000;
  double num;
  double denom;
  int size;
};

class StretchRatio : public PluginAClient {
 public:
  explicit StretchRatio(PluginServer* server);
  ~StretchRatio() override;
  int is_realtime() override;
  int is_synthesis() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) override;

  StretchRatioConfig config;
  LengthChangeEngine* engine = nullptr;
  int64 source_position = 0;
  int64 next_position = -1;
  int reconfigure = 1;
};

class StretchRatioWindow;

class StretchRatioScale : public KT_TumbleTextBox {
 public:
  StretchRatioScale(StretchRatioWindow* window, double* value, int x, int y);
  int handle_event() override;
  StretchRatioWindow* window;
  double* value;
};

class StretchRatioSize : public KT_TumbleTextBox {
 public:
  StretchRatioSize(StretchRatioWindow* window, int x, int y);
  int handle_event() override;
  StretchRatioWindow* window;
};

class StretchRatioWindow : public PluginClientWindow {
 public:
  explicit StretchRatioWindow(StretchRatio* plugin);
  int create_objects() override;
  void update();
  StretchRatio* plugin;
  StretchRatioScale* num = nullptr;
  StretchRatioScale* denom = nullptr;
  StretchRatioSize* size = nullptr;
};
