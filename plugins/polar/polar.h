// Polar: wraps the picture round the frame's centre.  An output pixel's
// bearing, clockwise from straight up and turned by the angle, picks the
// input column; its distance from the centre, against an outer bound that
// the depth moves from the frame's edge to the largest centred circle, picks
// the input row.
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "paramrows.h"
#include "pluginparams.h"
#include "pluginwindow.h"
#include "toolkit.h"
#include "vectorforms.h"

#include <vector>

class PolarEngine;
class PolarWindow;
class PolarFSlider;

class PolarConfig {
 public:
  PolarConfig();
  // 1: depth to 1; 2: angle to 1; otherwise both to 1.
  void reset(int which);
  void copy_from(PolarConfig& that);
  int equivalent(PolarConfig& that);
  void interpolate(PolarConfig& prev, PolarConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  float depth;  // percent
  float angle;  // degrees
};

// What of the mapping depends on the frame size alone, made once per size:
// for each column and each row at or below the centre, the bearing of the
// pixel there and of its mirror above the centre, its distance from the
// centre and its share of the outer bound.  render_rows then draws any
// depth and angle from it, bit for bit as polar_render_rows.
class PolarMap {
 public:
  // Makes the tables for frames of w x h (nothing when they are made).
  void prepare(int w, int h);
  // As polar_render_rows, for frames of the prepared size, in the widest
  // vector form up to tier the processor runs (Base: the pixel-by-pixel
  // form of the tables); use_vector false is Base, true Avx512.
  void render_rows(const VFrame* input, VFrame* output, const PolarConfig& config, int row1,
                   int row2, VectorTier tier) const;
  void render_rows(const VFrame* input, VFrame* output, const PolarConfig& config, int row1,
                   int row2, bool use_vector = true) const;

  int w = -1, h = -1;
  // (h + 1) / 2 rows of w: row q is frame row h / 2 + q and its mirror
  // h - 1 - (h / 2 + q).
  std::vector<double> above, below, radius, bound;
};

class PolarEffect : public PluginVClient {
 public:
  explicit PolarEffect(PluginServer* server);
  ~PolarEffect() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int describe_params(PluginParamSet& set) override;
  int set_param(const std::string& name, const std::string& value, std::string& error) override;
  int process_realtime(VFrame* input, VFrame* output) override;

  // Writes the open window's widgets from the configuration; takes no lock.
  void refresh_legacy_gui();

  PolarConfig config;
  PolarMap map;
  PolarEngine* engine;
  VFrame* temp_frame;
  VFrame* input;
  VFrame* output;
};

class PolarPackage : public LoadPackage {
 public:
  PolarPackage();
  int row1, row2;
};

class PolarEngine : public LoadServer {
 public:
  PolarEngine(PolarEffect* plugin, int count);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  PolarEffect* plugin;
};

class PolarUnit : public LoadClient {
 public:
  PolarUnit(PolarEffect* plugin, PolarEngine* server);
  void process_package(LoadPackage* package) override;
  PolarEffect* plugin;
};

// The kernel pixel by pixel (the reference of PolarMap): writes rows
// row1..row2 (end excluded) of output from input (never the same frame),
// both of one size.  Frames of a model other than the ten RGB/YUV models
// are left alone.
void polar_render_rows(const VFrame* input, VFrame* output, const PolarConfig& config, int row1,
                       int row2);

// Parameter surface.
const char* polar_gettext(const char* text);
PluginParamSet polar_describe(double depth, double angle, plugin_translator_t translator);

// -- the window ---------------------------------------------------------------

class PolarFText : public ParamRowText<PolarWindow, PolarEffect, PolarFSlider> {
 public:
  using ParamRowText::ParamRowText;
};

class PolarFSlider : public ParamRowSlider<PolarEffect, PolarFText> {
 public:
  using ParamRowSlider::ParamRowSlider;
};

class PolarClr : public ParamRowClear<PolarEffect, PolarWindow> {
 public:
  using ParamRowClear::ParamRowClear;
};

class PolarReset : public ParamRowReset<PolarEffect, PolarWindow> {
 public:
  using ParamRowReset::ParamRowReset;
};

class PolarWindow : public PluginClientWindow {
 public:
  explicit PolarWindow(PolarEffect* client);
  ~PolarWindow() override;
  int create_objects() override;
  // 1: depth; 2: angle; otherwise both.
  void update_gui(int which);

  PolarEffect* client;
  PolarFText* depth_text = nullptr;
  PolarFSlider* depth_slider = nullptr;
  PolarClr* depth_clr = nullptr;
  PolarFText* angle_text = nullptr;
  PolarFSlider* angle_slider = nullptr;
  PolarClr* angle_clr = nullptr;
  PolarReset* reset = nullptr;
};
