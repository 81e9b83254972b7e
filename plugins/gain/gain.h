// Gain: multiplies every sample by a level given in decibels, keyframed and
// interpolated along the track.
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "toolkit.h"

// The one setting of the plugin, with the operations that keyframe handling needs: copy, compare
// and blend.
class GainConfig {
 public:
  GainConfig();
  void reset();
  void copy_from(GainConfig& that);
  int equivalent(GainConfig& that);
  void interpolate(GainConfig& prev, GainConfig& next, int64 prev_frame, int64 next_frame,
                   int64 current_frame);
  // In decibels. Keyframe text can put it outside -96..40; process_realtime clamps its own copy
  // and leaves this value alone.
  double level;
};

class GainMain : public PluginAClient {
 public:
  explicit GainMain(PluginServer* server);
  ~GainMain() override;
  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_realtime(int64 size, Samples* input_ptr, Samples* output_ptr) override;

  // Shared state: the window's controls write it directly, and processing reads it after
  // load_configuration.
  GainConfig config;
};

// Declared ahead because the controls point to the window, while the window in turn points to
// them.
class GainWindow;

class GainLevelText : public KT_TumbleTextBox {
 public:
  GainLevelText(GainWindow* window, GainMain* client, int x, int y);
  int handle_event() override;
  GainWindow* window;
  GainMain* client;
};

class GainLevelSlider : public KT_FSlider {
 public:
  GainLevelSlider(GainWindow* window, GainMain* client, int x, int y, int w);
  int handle_event() override;
  GainWindow* window;
  GainMain* client;
};

class GainLevelClr : public KT_Button {
 public:
  GainLevelClr(GainWindow* window, GainMain* client, int x, int y);
  int handle_event() override;
  GainWindow* window;
  GainMain* client;
};

class GainWindow : public PluginClientWindow {
 public:
  explicit GainWindow(GainMain* client);
  ~GainWindow() override;
  int create_objects() override;
  // The text box and the slider show the level.
  void update();

  // Borrowed from the plugin that opened the window; the destructor does not free it.
  GainMain* client;
  // The three controls are null until create_objects makes them, so update must not be called
  // earlier.
  GainLevelText* level_text = nullptr;
  GainLevelSlider* level_slider = nullptr;
  GainLevelClr* level_clr = nullptr;
};
