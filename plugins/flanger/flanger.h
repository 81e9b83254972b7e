// Flanger: one copy of the input read at a delay that sweeps in a triangle
// between the offset and offset + depth, added to the input scaled by the
// wetness.
#pragma once

#include "pluginclient.h"
#include "pluginparam.h"
#include "pluginwindow.h"

#include <vector>

class FlangerConfig {
 public:
  FlangerConfig();
  int equivalent(FlangerConfig& that);
  void copy_from(FlangerConfig& that);
  void interpolate(FlangerConfig& prev, FlangerConfig& next, int64 prev_position, int64 next_position,
                   int64 current_position);
  // Holds every field to its range; a field that is no number takes its
  // default.
  void boundaries();

  float offset;
  float starting_phase;
  float depth;
  float rate;
  float wetness;
};

class Flanger : public PluginAClient {
 public:
  explicit Flanger(PluginServer* server);
  ~Flanger() override;
  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) override;

  void reallocate_dsp(int64 size);
  void reallocate_history(int64 length);
  // The period of the sweep in samples for a rate (made even).
  static int table_length(int sample_rate, float rate);
  // One period of the triangle from 0 down to -depth and back.
  static void make_table(std::vector<double>& table, int length, double depth_samples);

  FlangerConfig config;
  std::vector<double> history;
  int64 history_size = 0;
  std::vector<double> dsp_in;
  std::vector<double> table;
  int table_offset = 0;
  int64 next_position = -1;
  int need_reconfigure = 1;
};

class FlangerWindow : public PluginClientWindow {
 public:
  explicit FlangerWindow(Flanger* plugin);
  ~FlangerWindow() override;
  int create_objects() override;
  void update();

  Flanger* plugin;
  PluginParam* offset = nullptr;
  PluginParam* starting_phase = nullptr;
  PluginParam* depth = nullptr;
  PluginParam* rate = nullptr;
  PluginParam* wetness = nullptr;
};
