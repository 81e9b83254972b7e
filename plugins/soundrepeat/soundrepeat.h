// Sample loop: the track replaced by a loop of SAMPLES of its own samples:
// forward the first SAMPLES after the keyframe in force (or the effect's
// start), in reverse the last SAMPLES before the next keyframe (or the
// effect's end).
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "toolkit.h"

class SoundRepeatConfig {
 public:
  SoundRepeatConfig();
  int64 samples;  // at least 1
};

class SoundRepeat : public PluginAClient {
 public:
  explicit SoundRepeat(PluginServer* server);
  ~SoundRepeat() override;
  int is_realtime() override;
  int is_synthesis() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) override;

  SoundRepeatConfig config;
};

class SoundRepeatSamples : public KT_TextBox {
 public:
  SoundRepeatSamples(SoundRepeat* plugin, int x, int y);
  int handle_event() override;
  SoundRepeat* plugin;
};

class SoundRepeatWindow : public PluginClientWindow {
 public:
  explicit SoundRepeatWindow(SoundRepeat* plugin);
  int create_objects() override;
  SoundRepeat* plugin;
  SoundRepeatSamples* samples = nullptr;
};
