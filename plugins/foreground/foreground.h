// Foreground: fills the frame with one colour.  At full opacity the track is
// not read; below it the colour is laid over the track's picture in models
// with alpha, and over black in models without.
#pragma once

#include "colorpicker.h"
#include "pluginclient.h"
#include "pluginwindow.h"

class YUV;

class ForegroundConfig {
 public:
  ForegroundConfig();
  void copy_from(ForegroundConfig& that);
  int equivalent(ForegroundConfig& that);
  void interpolate(ForegroundConfig& prev, ForegroundConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);
  // 0xRRGGBB.
  int get_color();

  int r, g, b, a;  // 0..255
};

class ForegroundMain : public PluginVClient {
 public:
  explicit ForegroundMain(PluginServer* server);
  ~ForegroundMain() override;
  int is_realtime() override;
  int is_synthesis() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;

  ForegroundConfig config;
  YUV* yuv;
};

// Writes the fill into every pixel of frame (the models it knows; others
// are left alone).  Colour and opacity are held to 0..255.
void foreground_fill(VFrame* frame, const ForegroundConfig& config, const YUV& yuv);

class ForegroundWindow;

class ForegroundColors : public ColorGUI {
 public:
  ForegroundColors(ForegroundWindow* window, ForegroundMain* plugin);
  int handle_new_color(int color, int alpha) override;
  void update_gui(int color, int alpha) override;

  ForegroundMain* plugin;
};

class ForegroundWindow : public PluginClientWindow {
 public:
  explicit ForegroundWindow(ForegroundMain* plugin);
  ~ForegroundWindow() override;
  int create_objects() override;
  int close_event() override;
  void done_event(int result) override;
  int button_press_event();
  int button_release_event();
  int cursor_motion_event();
  void update();

  ForegroundMain* plugin;
  ForegroundColors* colors = nullptr;
};
