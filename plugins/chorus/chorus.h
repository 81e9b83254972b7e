// Chorus: every channel gets copies of the input read at a delay that swings
// smoothly between the offset and offset + depth, one period per 1 / rate
// seconds; the voices of all channels are spread over half a period and
// added to the input scaled by the wetness.
#pragma once

#include "pluginclient.h"
#include "pluginparam.h"
#include "pluginwindow.h"

#include <vector>

class ChorusConfig {
 public:
  ChorusConfig();
  int equivalent(ChorusConfig& that);
  void copy_from(ChorusConfig& that);
  void interpolate(ChorusConfig& prev, ChorusConfig& next, int64 prev_position, int64 next_position,
                   int64 current_position);
  // Holds every field to its range; a field that is no number takes its
  // default.
  void boundaries();

  int voices;
  float offset;
  float depth;
  float rate;
  float wetness;
};

struct ChorusVoice {
  int table_offset = 0;
  int src_channel = 0;
  int dst_channel = 0;
};

class Chorus : public PluginAClient {
 public:
  explicit Chorus(PluginServer* server);
  ~Chorus() override;
  int is_realtime() override;
  int is_multichannel() override;
  int is_synthesis() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(int64 size, Samples** buffers, int64 start_position, int sample_rate) override;

  void reallocate_dsp(int64 size);
  void reallocate_history(int64 length);
  int total_voices();
  // The period of the modulation in samples for a rate.
  static int table_length(int sample_rate, float rate);
  // Fills `table` with one period of the delay curve: 0 down to -depth at
  // mid-period and back.
  static void make_table(std::vector<double>& table, int length, double depth_samples);

  ChorusConfig config;
  int channels = 0;
  std::vector<std::vector<double>> history;
  int64 history_size = 0;
  std::vector<std::vector<double>> dsp_in;
  int64 dsp_allocated = 0;
  std::vector<double> table;
  std::vector<ChorusVoice> voices;
  int64 next_position = -1;
  int need_reconfigure = 1;
};

class ChorusWindow : public PluginClientWindow {
 public:
  explicit ChorusWindow(Chorus* plugin);
  ~ChorusWindow() override;
  int create_objects() override;
  void update();

  Chorus* plugin;
  PluginParam* voices = nullptr;
  PluginParam* offset = nullptr;
  PluginParam* depth = nullptr;
  PluginParam* rate = nullptr;
  PluginParam* wetness = nullptr;
};
