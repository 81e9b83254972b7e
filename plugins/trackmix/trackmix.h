// Track mix: every track the effect is attached to is folded, sample by
// sample, into the top or the bottom track by adding or multiplying; the
// other tracks keep their own input.
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "popupmenu.h"
#include "toolkit.h"

class TrackMixConfig {
 public:
  TrackMixConfig();
  void copy_from(TrackMixConfig& that);
  int equivalent(TrackMixConfig& that);
  void interpolate(TrackMixConfig& prev, TrackMixConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);
  static const char* output_to_text(int output);
  static const char* mode_to_text(int mode);

  enum { TOP, BOTTOM };
  enum { ADD, MULTIPLY };
  int output;  // TOP or BOTTOM; anything else counts as TOP
  int mode;    // ADD or MULTIPLY; anything else combines nothing
};

class TrackMixWindow;

class TrackMix : public PluginAClient {
 public:
  explicit TrackMix(PluginServer* server);
  ~TrackMix() override;
  int is_realtime() override;
  int is_multichannel() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(int64 size, Samples** buffers, int64 start_position, int sample_rate) override;

  TrackMixConfig config;
};

class TrackMixOutput : public KT_PopupMenu {
 public:
  TrackMixOutput(TrackMix* plugin, int x, int y);
  int create_objects() override;
  int handle_event() override;
  TrackMix* plugin;
};

class TrackMixMode : public KT_PopupMenu {
 public:
  TrackMixMode(TrackMix* plugin, int x, int y);
  int create_objects() override;
  int handle_event() override;
  TrackMix* plugin;
};

class TrackMixWindow : public PluginClientWindow {
 public:
  explicit TrackMixWindow(TrackMix* plugin);
  int create_objects() override;
  TrackMix* plugin;
  TrackMixOutput* output = nullptr;
  TrackMixMode* mode = nullptr;
};
