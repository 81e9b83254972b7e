// 720 to 480: a rendered effect that packs two consecutive progressive
// frames into the two fields of one interlaced frame, each output line the
// mean of three input lines, so the output has half the input's rate.  The
// field order is chosen in a dialog before the render and kept in the
// settings file "fieldpack.rc".
#pragma once

#include "pluginclient.h"
#include "toolkit.h"

class FieldPackMain;
class FieldPackWindow;
class MainProgressBar;

class FieldPackConfig {
 public:
  // 1: the first frame of a pair fills the odd lines; 0 the even lines.
  // Any non-zero value counts as 1.
  int first_field = 0;
  // The conversion: only 0, the packing, is defined; other values pack too.
  int direction = 0;
};

class FieldPackMain : public PluginVClient {
 public:
  explicit FieldPackMain(PluginServer* server);
  ~FieldPackMain() override;
  int is_realtime() override { return 0; }
  const char* plugin_title() override;
  double get_framerate() override;
  int load_defaults() override;
  int save_defaults() override;
  int get_parameters() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int start_loop() override;
  int process_loop(VFrame* output) override;
  int stop_loop() override;

  // Fills field s (0 even lines, 1 odd lines) of output: line s + 2k (k <
  // 240, inside the output) is the mean of input lines 2s + 3k .. + 2, each
  // held to the input's last line; only the narrower width is written.
  // Models other than the ten RGB and YUV ones are left alone.
  static void reduce_field(VFrame* output, VFrame* input, int s);

  FieldPackConfig config;
  MainProgressBar* progress = nullptr;
  // The next source frame to read.
  int64 current_position = 0;
  // The source frames are read into it: the output's size and model, made
  // on the first output frame and kept; remade when the output's model
  // changes.
  VFrame* frame = nullptr;
};

class FieldPackOrder : public KT_Radial {
 public:
  FieldPackOrder(FieldPackMain* plugin, FieldPackWindow* gui, int output, int x, int y, const char* text);
  int handle_event() override;
  FieldPackMain* plugin;
  FieldPackWindow* gui;
  int output;
};

class FieldPackWindow : public KT_Window {
 public:
  FieldPackWindow(FieldPackMain* plugin, int x, int y);
  int create_objects() override;
  // Closing the window renders as OK does.
  int close_event() override;
  FieldPackMain* plugin;
  FieldPackOrder* odd_first = nullptr;
  FieldPackOrder* even_first = nullptr;
};
