// Fixed delay: the track delayed by LENGTH seconds through a delay line
// kept across calls; the first LENGTH seconds are silent.
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "toolkit.h"

#include <vector>

class SoundLagConfig {
 public:
  SoundLagConfig();
  void copy_from(SoundLagConfig& that);
  int equivalent(SoundLagConfig& that);
  double length;  // seconds
};

class SoundLag : public PluginAClient {
 public:
  explicit SoundLag(PluginServer* server);
  ~SoundLag() override;
  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_realtime(int64 size, Samples* input, Samples* output) override;

  // The delay in samples: LENGTH (no number: 0; at most a thousand seconds)
  // at the rate, half a sample up.
  static int64 delay_samples(double length, int rate);
  static constexpr double max_length = 1000.0;

  SoundLagConfig config;
  // The pending delayed samples first, oldest first; delay + capacity long.
  std::vector<double> line;
  int64 line_length = 0;
  int64 delay = 0;
  int64 capacity = 0;

 private:
  void reconfigure(int64 size);
};

class SoundLagTextBox : public KT_TumbleTextBox {
 public:
  SoundLagTextBox(SoundLag* plugin, KT_WindowBase* window, int x, int y);
  int handle_event() override;
  SoundLag* plugin;
};

class SoundLagWindow : public PluginClientWindow {
 public:
  explicit SoundLagWindow(SoundLag* plugin);
  int create_objects() override;
  void update_gui();
  SoundLag* plugin;
  SoundLagTextBox* length = nullptr;
};
