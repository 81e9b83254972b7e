// Colour balance along three axes: cyan against red, magenta against green
// and yellow against blue.  Each axis (-1000 .. 1000) is a gain on its
// component (0 .. 1 .. 2); the result can keep each pixel's HSV value, the
// axes can be locked to move together, and a colour picked in the compositor
// can be made neutral.  The frame is split over threads of the plug-in's own.
#pragma once

#include "pluginclient.h"
#include "pluginparams.h"
#include "pluginwindow.h"
#include "threads.h"
#include "toolkit.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class ChannelBalanceEngine;
class ChannelBalanceWindow;

class ChannelBalanceConfig {
 public:
  ChannelBalanceConfig();
  // 1: cyan to 0; 2: magenta to 0; 3: yellow to 0; otherwise all five fields.
  void reset(int which);
  void copy_from(ChannelBalanceConfig& that);
  int equivalent(ChannelBalanceConfig& that);
  void interpolate(ChannelBalanceConfig& prev, ChannelBalanceConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  float cyan;
  float magenta;
  float yellow;
  int preserve;
  int lockparams;
};

class ChannelBalanceMain : public PluginVClient {
 public:
  explicit ChannelBalanceMain(PluginServer* server);
  ~ChannelBalanceMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int describe_params(PluginParamSet& set) override;
  int set_param(const std::string& name, const std::string& value, std::string& error) override;
  int set_params(const PluginParamList& pairs, std::string& error) override;
  int get_param_curve(const std::string& name, std::vector<double>& out) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;
  int handle_opengl() override;

  // Gain of an axis value: 0 at -1000, 1 at 0, 2 at 1000.
  static float calculate_transfer(float value);
  // The axis value of a gain, truncated toward zero.
  static int64 calculate_slider(float ratio);
  // Holds the value to -1000 .. 1000.
  static int test_boundary(float& value);
  // Rebuilds the lookup tables from the configuration.
  int reconfigure();
  // Sets the axes so that the picked colour becomes neutral.
  void white_balance();
  // Sets interpolate_flag or gamma_flag when an effect before this one
  // continues on the GPU; never clears them.
  void get_aggregation(int* interpolate_flag, int* gamma_flag);
  // Writes the open window's widgets from the configuration.
  void refresh_legacy_gui();
  // The open window, or null.
  ChannelBalanceWindow* get_window();

  ChannelBalanceConfig config;
  ChannelBalanceEngine** engines;
  int total_engines;
  int r_lookup_8[0x100];
  int g_lookup_8[0x100];
  int b_lookup_8[0x100];
  int r_lookup_16[0x10000];
  int g_lookup_16[0x10000];
  int b_lookup_16[0x10000];
  int need_reconfigure;
  // Float frames without preserve through the 512-bit rows where the
  // processor has them (off: the plain loop, a reference for tests).
  bool vector_paths = true;
  // The configuration the lookup tables were last built from.
  ChannelBalanceConfig table_config;
};

// One worker thread: processes the band of rows it is handed.
class ChannelBalanceEngine : public Thread {
 public:
  explicit ChannelBalanceEngine(ChannelBalanceMain* plugin);
  ~ChannelBalanceEngine() override;
  int start_process_frame(VFrame* output, VFrame* input, int row1, int row2);
  int wait_process_frame();
  // The rows row1 .. row2 of the frame on the calling thread, as run() does
  // them on the engine's.
  void process_rows(VFrame* output, VFrame* input, int row1, int row2);
  void run() override;

  ChannelBalanceMain* plugin;
  int row1, row2;
  int done;
  Condition input_lock, output_lock;
  VFrame* input;
  VFrame* output;
  float r_scale, g_scale, b_scale;
};

// Parameter surface.
const char* channelbalance_no_translation(const char* text);
const char* channelbalance_gettext(const char* text);
PluginParamSet channelbalance_describe(double cyan, double magenta, double yellow, int preserve,
                                       int lockparams, const char* (*translate)(const char*));

// -- the window ---------------------------------------------------------------

class ChannelBalanceSlider : public KT_ISlider {
 public:
  ChannelBalanceSlider(ChannelBalanceMain* client, ChannelBalanceWindow* window, int channel,
                       int x, int y, int length, int second_size);
  int handle_event() override;
  char* get_caption() override;
  float* axis();
  ChannelBalanceMain* client;
  ChannelBalanceWindow* window;
  int channel;
  char caption[64];
};

class ChannelBalanceSliderClr : public KT_Button {
 public:
  ChannelBalanceSliderClr(ChannelBalanceMain* client, ChannelBalanceWindow* window, int x, int y,
                          int w, int which);
  int handle_event() override;
  ChannelBalanceMain* client;
  ChannelBalanceWindow* window;
  int which;
};

class ChannelBalancePreserve : public KT_CheckBox {
 public:
  ChannelBalancePreserve(ChannelBalanceMain* client, int x, int y);
  int handle_event() override;
  ChannelBalanceMain* client;
};

class ChannelBalanceLock : public KT_CheckBox {
 public:
  ChannelBalanceLock(ChannelBalanceMain* client, int x, int y);
  int handle_event() override;
  ChannelBalanceMain* client;
};

class ChannelBalanceReset : public KT_GenericButton {
 public:
  ChannelBalanceReset(ChannelBalanceMain* client, ChannelBalanceWindow* window, int x, int y);
  int handle_event() override;
  ChannelBalanceMain* client;
  ChannelBalanceWindow* window;
};

class ChannelBalanceWhite : public KT_GenericButton {
 public:
  ChannelBalanceWhite(ChannelBalanceMain* client, ChannelBalanceWindow* window, int x, int y);
  int handle_event() override;
  ChannelBalanceMain* client;
  ChannelBalanceWindow* window;
};

class ChannelBalanceWindow : public PluginClientWindow {
 public:
  explicit ChannelBalanceWindow(ChannelBalanceMain* client);
  int create_objects() override;
  // 1, 2, 3: the cyan, magenta or yellow slider; otherwise every widget.
  void update_gui(int which);
  // The two sliders other than channel (0 cyan, 1 magenta, 2 yellow).
  void update_sliders(int channel);

  ChannelBalanceMain* client;
  ChannelBalanceSlider* cyan_slider = nullptr;
  ChannelBalanceSlider* magenta_slider = nullptr;
  ChannelBalanceSlider* yellow_slider = nullptr;
  ChannelBalanceLock* lock_box = nullptr;
  ChannelBalancePreserve* preserve_box = nullptr;
  ChannelBalanceSliderClr* cyan_clr = nullptr;
  ChannelBalanceSliderClr* magenta_clr = nullptr;
  ChannelBalanceSliderClr* yellow_clr = nullptr;
};
