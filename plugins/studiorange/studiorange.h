// Studio range: compresses full range (0..255) onto the studio range
// (16..235) or expands the studio range back to full range; on YUV frames
// only Y changes.
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "toolkit.h"

class StudioRangeWindow;

class StudioRangeConfig {
 public:
  StudioRangeConfig();
  // 0 nothing, 1 compression to studio range, 2 expansion to full range;
  // any other value converts nothing.
  int direction;
};

class StudioRangeMain : public PluginVClient {
 public:
  explicit StudioRangeMain(PluginServer* server);
  ~StudioRangeMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;
  int handle_opengl() override;

  // Fills both tables for the frame's component size (8 or 16 bits).
  void create_table(VFrame* frame);
  // Converts input into output (the same size and model) in the configured
  // direction: integer models through table, float models by formula.
  void process(int* table, VFrame* input, VFrame* output);

  StudioRangeConfig config;
  // 1: float frames through the 512-bit path where the processor has one,
  // 8-bit frames through the host's byte tables or, where those have no
  // 64-byte form, by the tables' own arithmetic with AVX2; 2: the 256-bit
  // forms at most; 0: the plain loops, as a reference for tests.
  int vector_paths = 1;
  int compress_table[65536];
  int expand_table[65536];
};

class StudioRangeDirection : public KT_CheckBox {
 public:
  StudioRangeDirection(StudioRangeWindow* window, int x, int y, int* output, int value,
                       const char* text);
  int handle_event() override;
  StudioRangeWindow* window;
  int* output;
  int value;
};

class StudioRangeWindow : public PluginClientWindow {
 public:
  explicit StudioRangeWindow(StudioRangeMain* client);
  int create_objects() override;
  // Each box is on exactly when the direction is its value.
  void update();

  StudioRangeMain* client;
  StudioRangeDirection* compress = nullptr;
  StudioRangeDirection* expand = nullptr;
};
