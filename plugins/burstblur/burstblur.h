// Zoom blur: every pixel the average of a number of samples taken from copies
// of the picture scaled by growing factors about a centre point.
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginparams.h"
#include "pluginwindow.h"
#include "stepblur.h"
#include "toolkit.h"

#include <string>

class BurstBlurMain;
class BurstBlurWindow;
class BurstBlurEngine;

class BurstBlurConfig {
 public:
  BurstBlurConfig();
  // 0: centre 50, 50, radius 0, one step, switches on; 1: x 50; 2: y 50;
  // 3: radius 0; 4: one step; anything else: centre 50, 50, radius 10,
  // 10 steps, switches on.
  void reset(int which);
  void copy_from(BurstBlurConfig& that);
  int equivalent(BurstBlurConfig& that);
  void interpolate(BurstBlurConfig& prev, BurstBlurConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  int x, y;
  int radius;
  int steps;
  int r, g, b, a;
};

// The fully zoomed rectangle of a frame of w x h.
struct BurstBlurRect {
  float left, top, right, bottom;
};
BurstBlurRect burstblur_zoomed(const BurstBlurConfig& config, int w, int h);
// The step count as frames take it: 1..100 (0 and below as 1).
int burstblur_frame_steps(int steps);
// The source column (row) of step i of n for position v of a frame of size
// `size`, from the zoomed rectangle's near and far edges lo and hi; outside
// 0..size - 1 where the sample does not exist.
int burstblur_entry(int v, int i, int n, float lo, float hi, int size);

class BurstBlurPackage : public LoadPackage {
 public:
  int y1 = 0, y2 = 0;
};

class BurstBlurEngine : public LoadServer {
 public:
  BurstBlurEngine(BurstBlurMain* client, int total_clients, int total_packages);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  BurstBlurMain* client;
};

class BurstBlurUnit : public LoadClient {
 public:
  BurstBlurUnit(BurstBlurEngine* engine, BurstBlurMain* client);
  void process_package(LoadPackage* package) override;
  BurstBlurEngine* engine;
  BurstBlurMain* client;
};

class BurstBlurMain : public PluginVClient {
 public:
  explicit BurstBlurMain(PluginServer* server);
  ~BurstBlurMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int describe_params(PluginParamSet& set) override;
  int set_param(const std::string& name, const std::string& value, std::string& error) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;
  int handle_opengl() override;

  // Builds the tables for a frame of w x h from the configuration.
  void build_tables(int w, int h);
  void refresh_legacy_gui();

  BurstBlurConfig config;
  int need_reconfigure = 1;
  BurstBlurEngine* engine = nullptr;
  VFrame* temp = nullptr;
  VFrame* input = nullptr;
  VFrame* output = nullptr;
  StepBlurTables y_tables, x_tables;
  void* accum = nullptr;
  // What the tables and the accumulator were made for.
  int table_w = 0, table_h = 0;
  size_t accum_cells = 0;
  StepBlurPass pass;
};

const char* burstblur_gettext(const char* text);
PluginParamSet burstblur_describe(double x, double y, double radius, double steps, int r, int g,
                                  int b, int a, int channel_naming,
                                  const char* (*translate)(const char*));

// -- the window ---------------------------------------------------------------

class BurstBlurISlider;

class BurstBlurIText : public StepBlurIText<BurstBlurMain, BurstBlurWindow> {
 public:
  using StepBlurIText::StepBlurIText;
};
class BurstBlurISlider : public StepBlurISlider<BurstBlurMain, BurstBlurWindow> {
 public:
  using StepBlurISlider::StepBlurISlider;
};
class BurstBlurClr : public ParamRowClear<BurstBlurMain, BurstBlurWindow> {
 public:
  using ParamRowClear::ParamRowClear;
};
class BurstBlurToggle : public StepBlurToggle<BurstBlurMain> {
 public:
  using StepBlurToggle::StepBlurToggle;
};
class BurstBlurReset : public ParamRowReset<BurstBlurMain, BurstBlurWindow> {
 public:
  using ParamRowReset::ParamRowReset;
};
class BurstBlurDefaultSettings : public ParamRowDefault<BurstBlurMain, BurstBlurWindow> {
 public:
  using ParamRowDefault::ParamRowDefault;
};

class BurstBlurWindow : public PluginClientWindow {
 public:
  explicit BurstBlurWindow(BurstBlurMain* client);
  int create_objects() override;
  // 1 to 4 the row of x, y, radius or steps; anything else every row and the
  // check boxes.
  void update_gui(int which);

  BurstBlurMain* client;
  BurstBlurIText* texts[4] = {};
  BurstBlurISlider* sliders[4] = {};
  BurstBlurClr* clears[4] = {};
  BurstBlurToggle* toggles[4] = {};
  BurstBlurReset* reset = nullptr;
  BurstBlurDefaultSettings* defaults = nullptr;
};
