// Whirl: turns the picture about its centre, most at the centre and not at
// all at the edge of an elliptical region with the frame's proportions, and
// pinches it towards the centre.
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "paramrows.h"
#include "pluginparams.h"
#include "pluginwindow.h"
#include "toolkit.h"
#include "vectorforms.h"

#include <vector>

class WhirlEngine;
class WhirlWindow;
class WhirlFSlider;

class WhirlConfig {
 public:
  WhirlConfig();
  // 0: all zero; 1: radius 0; 2: pinch 0; 3: angle 0; otherwise the
  // default settings (angle 180, pinch 10, radius 50).
  void reset(int which);
  void copy_from(WhirlConfig& that);
  int equivalent(WhirlConfig& that);
  void interpolate(WhirlConfig& prev, WhirlConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  float angle;   // degrees of turn at the centre
  float pinch;   // percent
  float radius;  // percent: size of the region
};

// The pinch factors and the cosines and sines of the turn of one frame size
// and setting, kept: alike for a pixel and its mirrors about the centre
// lines, so one of each serves four pixels.  prepare names the size and
// setting; render_pairs makes the rows of the pairs it draws that are not
// made yet (each package its own rows, so packages never share one) and
// draws them, bit for bit as whirl_render_pairs.
class WhirlTables {
 public:
  // The size and setting of the frames to come; the rows made for another
  // are made again.
  void prepare(int w, int h, const WhirlConfig& config);
  // As whirl_render_pairs with the configuration prepare last had, for
  // frames of the prepared size, in the widest vector form up to tier the
  // processor runs (Base: the pixel-by-pixel form of the tables);
  // use_vector false is Base, true Avx512.
  void render_pairs(const VFrame* input, VFrame* output, int first, int end, VectorTier tier);
  void render_pairs(const VFrame* input, VFrame* output, int first, int end,
                    bool use_vector = true);

  int w = -1, h = -1;
  WhirlConfig config;
  // (h + 1) / 2 rows of w (the upper rows of the pairs), and whether each
  // row is made.
  std::vector<double> pinch, cosine, sine;
  std::vector<char> made;
};

class WhirlEffect : public PluginVClient {
 public:
  explicit WhirlEffect(PluginServer* server);
  ~WhirlEffect() override;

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

  WhirlConfig config;
  WhirlTables tables;
  WhirlEngine* engine;
  VFrame* temp_frame;
  VFrame* input;
  VFrame* output;
};

class WhirlPackage : public LoadPackage {
 public:
  WhirlPackage();
  int row1, row2;
};

class WhirlEngine : public LoadServer {
 public:
  WhirlEngine(WhirlEffect* plugin, int count);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  WhirlEffect* plugin;
};

class WhirlUnit : public LoadClient {
 public:
  WhirlUnit(WhirlEffect* plugin, WhirlEngine* server);
  void process_package(LoadPackage* package) override;
  WhirlEffect* plugin;
};

// The upper rows of the row pairs (y, h - 1 - y) that the package with the
// band row1..row2 (end excluded) of a frame h rows high writes: y from
// *first up to but not including *end.  The package whose band ends at h
// also takes the middle row of an odd height.
void whirl_package_pairs(int row1, int row2, int h, int* first, int* end);

// The kernel pixel by pixel (the reference of WhirlTables): writes the row
// pairs whose upper rows are first..end (end excluded) of output from input
// (never the same frame), both of one size.
// Frames of a model other than the ten RGB/YUV models are left alone.
void whirl_render_pairs(const VFrame* input, VFrame* output, const WhirlConfig& config, int first,
                        int end);

// Parameter surface.
const char* whirl_gettext(const char* text);
PluginParamSet whirl_describe(double radius, double pinch, double angle,
                              plugin_translator_t translator);

// -- the window ---------------------------------------------------------------

class WhirlFText : public ParamRowText<WhirlWindow, WhirlEffect, WhirlFSlider> {
 public:
  using ParamRowText::ParamRowText;
};

class WhirlFSlider : public ParamRowSlider<WhirlEffect, WhirlFText> {
 public:
  using ParamRowSlider::ParamRowSlider;
};

class WhirlClr : public ParamRowClear<WhirlEffect, WhirlWindow> {
 public:
  using ParamRowClear::ParamRowClear;
};

class WhirlReset : public ParamRowReset<WhirlEffect, WhirlWindow> {
 public:
  using ParamRowReset::ParamRowReset;
};

class WhirlDefaultSettings : public KT_GenericButton {
 public:
  WhirlDefaultSettings(WhirlEffect* client, WhirlWindow* window, int x, int y, int w);
  int handle_event() override;
  WhirlEffect* client;
  WhirlWindow* window;
};

class WhirlWindow : public PluginClientWindow {
 public:
  explicit WhirlWindow(WhirlEffect* client);
  ~WhirlWindow() override;
  int create_objects() override;
  // 1: radius; 2: pinch; 3: angle; otherwise all three.
  void update_gui(int which);

  WhirlEffect* client;
  WhirlFText* radius_text = nullptr;
  WhirlFSlider* radius_slider = nullptr;
  WhirlClr* radius_clr = nullptr;
  WhirlFText* pinch_text = nullptr;
  WhirlFSlider* pinch_slider = nullptr;
  WhirlClr* pinch_clr = nullptr;
  WhirlFText* angle_text = nullptr;
  WhirlFSlider* angle_slider = nullptr;
  WhirlClr* angle_clr = nullptr;
  WhirlReset* reset = nullptr;
  WhirlDefaultSettings* default_settings = nullptr;
};
