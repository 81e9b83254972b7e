// Reverse between keyframes: while ENABLED is set each region of the effect
// (from the keyframe in force, or the effect's start, to the next keyframe,
// or the effect's end) plays backwards: position x of [a, b) plays the
// track's sample a + b - 1 - x.
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "toolkit.h"

class SoundBackwardConfig {
 public:
  SoundBackwardConfig();
  int enabled;
};

class SoundBackward : public PluginAClient {
 public:
  explicit SoundBackward(PluginServer* server);
  ~SoundBackward() override;
  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) override;

  // The step at p with at most `length` samples still to write: sets
  // read_position, step_length (at least 1, unless length is 0) and
  // whether the step lies in a region (outside the effect it does not).
  void region_step(int64 p, int64 length);

  SoundBackwardConfig config;
  int64 read_position = 0;
  int64 step_length = 0;
  int in_region = 0;
};

class SoundBackwardEnabled : public KT_CheckBox {
 public:
  SoundBackwardEnabled(SoundBackward* plugin, int x, int y);
  int handle_event() override;
  SoundBackward* plugin;
};

class SoundBackwardWindow : public PluginClientWindow {
 public:
  explicit SoundBackwardWindow(SoundBackward* plugin);
  int create_objects() override;
  SoundBackward* plugin;
  SoundBackwardEnabled* enabled = nullptr;
};
