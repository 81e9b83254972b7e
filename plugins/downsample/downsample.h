// Downsample: the picture as a mosaic of flat cells, each enabled channel of
// a cell its mean over the cell, on the block-average engine.
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "toolkit.h"

class DownSampleServer;
class DownSampleWindow;

class DownSampleConfig {
 public:
  DownSampleConfig();
  int equivalent(DownSampleConfig& that);
  void copy_from(DownSampleConfig& that);
  void interpolate(DownSampleConfig& prev, DownSampleConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  int horizontal_x;  // horizontal grid offset, pixels
  int vertical_y;    // vertical grid offset, pixels
  int horizontal;    // cell width, pixels
  int vertical;      // cell height, pixels
  int r, g, b, a;    // channel switches (Y, U, V in the YUV models)
};

// The grid as the engine takes it for a frame of w x h: cell sizes below 1
// as 1; an offset below 0 moved up by whole cells to 0 .. size - 1 (the same
// grid lines); one past the frame plus one cell held there (nothing
// averaged either way).
struct DownSampleGrid {
  int horizontal, vertical, horizontal_x, vertical_y;
};
DownSampleGrid downsample_grid(const DownSampleConfig& config, int w, int h);

class DownSampleMain : public PluginVClient {
 public:
  explicit DownSampleMain(PluginServer* server);
  ~DownSampleMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;
  int handle_opengl() override;

  DownSampleConfig config;
  VFrame* input;
  DownSampleServer* engine;
};

class DownSampleSize : public KT_ISlider {
 public:
  DownSampleSize(DownSampleMain* plugin, int x, int y, int* output, int min, int max);
  int handle_event() override;
  DownSampleMain* plugin;
  int* output;
};

class DownSampleToggle : public KT_CheckBox {
 public:
  DownSampleToggle(DownSampleMain* plugin, int x, int y, int* output, const char* text);
  int handle_event() override;
  DownSampleMain* plugin;
  int* output;
};

class DownSampleWindow : public PluginClientWindow {
 public:
  explicit DownSampleWindow(DownSampleMain* plugin);
  int create_objects() override;

  DownSampleMain* plugin;
  DownSampleSize *h = nullptr, *v = nullptr, *h_x = nullptr, *v_y = nullptr;
  DownSampleToggle *r = nullptr, *g = nullptr, *b = nullptr, *a = nullptr;
};
