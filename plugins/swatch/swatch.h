// Colour swatch: replaces the picture with a hue wheel, optionally with the
// colours of the input plotted onto it where the wheel shows them.
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "toolkit.h"

#include <vector>

class SwatchEngine;
class SwatchWindow;

class SwatchConfig {
 public:
  SwatchConfig();
  void reset();
  void copy_from(SwatchConfig& that);
  int equivalent(SwatchConfig& that);
  void interpolate(SwatchConfig& prev, SwatchConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  int brightness;
  int saturation;
  int fix_brightness;
  int draw_src;
  int angle;
};

class SwatchMain : public PluginVClient {
 public:
  explicit SwatchMain(PluginServer* server);
  ~SwatchMain() override;

  int is_realtime() override;
  int is_synthesis() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;
  int handle_opengl() override;

  SwatchConfig config;
  int pattern_dirty;
  // The configuration the pattern frame was last drawn from.
  SwatchConfig pattern_config;
  VFrame* pattern_frame;
  VFrame* source_frame;
  SwatchEngine* engine;
  // The frame the source is plotted onto.
  VFrame* output = nullptr;
  // For every source pixel, the output pixel it is plotted on (y * w + x),
  // or -1 when it falls outside.
  std::vector<int> plot_target;
};

class SwatchPackage : public LoadPackage {
 public:
  SwatchPackage();
  int row1, row2;
};

class SwatchEngine : public LoadServer {
 public:
  // 0: draw the wheel into the pattern frame; 1: find where each source pixel
  // goes (by source rows); 2: write the plotted pixels (by output rows).
  enum { DRAW_PATTERN = 0, FIND_TARGETS = 1, PLOT_SOURCE = 2 };

  SwatchEngine(SwatchMain* plugin, int total_clients, int total_packages);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  void draw_pattern();
  // Plots the source frame onto the output.  The targets are found in
  // parallel; then each unit writes only the output rows of its own band,
  // taking the source pixels in order, so no two units write one pixel and
  // the last source pixel of a place wins, whatever the number of units.
  void draw_src();

  SwatchMain* plugin;
  int mode;
};

class SwatchUnit : public LoadClient {
 public:
  SwatchUnit(SwatchEngine* server, SwatchMain* plugin);
  void process_package(LoadPackage* package) override;
  SwatchEngine* server;
  SwatchMain* plugin;
};

// -- the window ---------------------------------------------------------------

class SwatchSlider : public KT_ISlider {
 public:
  SwatchSlider(SwatchMain* client, int* output, int x, int y, int w, int min, int max);
  int handle_event() override;
  SwatchMain* client;
  int* output;
};

class SwatchRadial : public KT_Radial {
 public:
  SwatchRadial(SwatchMain* client, SwatchWindow* window, int x, int y, const char* text,
               int value);
  int handle_event() override;
  SwatchMain* client;
  SwatchWindow* window;
  int value;
};

class SwatchCheck : public KT_CheckBox {
 public:
  SwatchCheck(SwatchMain* client, int* output, int x, int y, const char* text);
  int handle_event() override;
  SwatchMain* client;
  int* output;
};

class SwatchWindow : public PluginClientWindow {
 public:
  explicit SwatchWindow(SwatchMain* client);
  int create_objects() override;
  // Shows which of brightness and saturation is constant.
  void update_fixed();

  SwatchMain* client;
  SwatchSlider* brightness = nullptr;
  SwatchSlider* saturation = nullptr;
  SwatchSlider* angle = nullptr;
  SwatchRadial* fix_brightness = nullptr;
  SwatchRadial* fix_saturation = nullptr;
  SwatchCheck* draw_src = nullptr;
  KT_Title* brightness_title = nullptr;
  KT_Title* saturation_title = nullptr;
};
