// Linear blur: every pixel the average of a number of samples taken at even
// offsets along a line through it.
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginparams.h"
#include "pluginwindow.h"
#include "stepblur.h"
#include "toolkit.h"

#include <string>

class StreakBlurMain;
class StreakBlurWindow;
class StreakBlurEngine;

class StreakBlurConfig {
 public:
  StreakBlurConfig();
  // 0: length 0, one step, angle 0, switches on; 1: length 0; 2: angle 0;
  // 3: one step; anything else: length 10, 10 steps, angle 0, switches on.
  void reset(int which);
  void copy_from(StreakBlurConfig& that);
  int equivalent(StreakBlurConfig& that);
  void interpolate(StreakBlurConfig& prev, StreakBlurConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  int radius;
  int steps;
  int angle;
  int r, g, b, a;
};

// The per-step offsets of a frame: full offset of the streak and, per step,
// the source row of each row and the source column of each column, clamped to
// the frame.
struct StreakBlurOffsets {
  int length, dx, dy;
};
// The streak length in pixels and its full offset for a frame of w x h.
StreakBlurOffsets streakblur_offsets(const StreakBlurConfig& config, int w, int h);
// The shift of step i of `steps` along an offset d.
int streakblur_step_shift(int i, int steps, int d);
// The step count as frames take it: the stored value, at most 200; 0 when
// below 1 (the frame then passes as read).
int streakblur_frame_steps(int steps);

class StreakBlurPackage : public LoadPackage {
 public:
  int y1 = 0, y2 = 0;
};

class StreakBlurEngine : public LoadServer {
 public:
  StreakBlurEngine(StreakBlurMain* client, int total_clients, int total_packages);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  StreakBlurMain* client;
};

class StreakBlurUnit : public LoadClient {
 public:
  StreakBlurUnit(StreakBlurEngine* engine, StreakBlurMain* client);
  void process_package(LoadPackage* package) override;
  StreakBlurEngine* engine;
  StreakBlurMain* client;
};

class StreakBlurMain : public PluginVClient {
 public:
  explicit StreakBlurMain(PluginServer* server);
  ~StreakBlurMain() override;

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

  StreakBlurConfig config;
  int need_reconfigure = 1;
  StreakBlurEngine* engine = nullptr;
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

const char* streakblur_gettext(const char* text);
PluginParamSet streakblur_describe(double radius, double angle, double steps, int r, int g, int b,
                                   int a, int channel_naming, const char* (*translate)(const char*));

// -- the window ---------------------------------------------------------------

class StreakBlurISlider;

class StreakBlurIText : public StepBlurIText<StreakBlurMain, StreakBlurWindow> {
 public:
  using StepBlurIText::StepBlurIText;
};
class StreakBlurISlider : public StepBlurISlider<StreakBlurMain, StreakBlurWindow> {
 public:
  using StepBlurISlider::StepBlurISlider;
};
class StreakBlurClr : public ParamRowClear<StreakBlurMain, StreakBlurWindow> {
 public:
  using ParamRowClear::ParamRowClear;
};
class StreakBlurToggle : public StepBlurToggle<StreakBlurMain> {
 public:
  using StepBlurToggle::StepBlurToggle;
};
class StreakBlurReset : public ParamRowReset<StreakBlurMain, StreakBlurWindow> {
 public:
  using ParamRowReset::ParamRowReset;
};
class StreakBlurDefaultSettings : public ParamRowDefault<StreakBlurMain, StreakBlurWindow> {
 public:
  using ParamRowDefault::ParamRowDefault;
};

class StreakBlurWindow : public PluginClientWindow {
 public:
  explicit StreakBlurWindow(StreakBlurMain* client);
  int create_objects() override;
  // 1 the length row, 2 the angle row, 3 the steps row; anything else every
  // row and the check boxes.
  void update_gui(int which);

  StreakBlurMain* client;
  StreakBlurIText* texts[3] = {};
  StreakBlurISlider* sliders[3] = {};
  StreakBlurClr* clears[3] = {};
  StreakBlurToggle* toggles[4] = {};
  StreakBlurReset* reset = nullptr;
  StreakBlurDefaultSettings* defaults = nullptr;
};
