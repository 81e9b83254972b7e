// Radial blur: every pixel the average of samples on the arc of the circle
// about a centre point that passes through it.
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginparams.h"
#include "pluginwindow.h"
#include "stepblur.h"
#include "toolkit.h"

#include <cstdint>
#include <string>
#include <vector>

class SpinBlurMain;
class SpinBlurWindow;

class SpinBlurConfig {
 public:
  SpinBlurConfig();
  // 0: centre 50, 50, one step, angle 0, switches on; 1: X 50; 2: Y 50;
  // 3: angle 0; 4: one step; anything else: centre 50, 50, 10 steps,
  // angle 33, switches on.
  void reset(int which);
  int equivalent(SpinBlurConfig& that);
  void copy_from(SpinBlurConfig& that);
  void interpolate(SpinBlurConfig& prev, SpinBlurConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  int X, Y;
  int STEPS;
  int ANGLE;
  int R, G, B, A;
};

// The settings as a frame takes them: the centre in percent held to
// +-1000000, the step count to 1..100.
int spinblur_frame_steps(int steps);
int spinblur_frame_centre(int percent);

// What the vector form learns of the sample positions of frames of one
// size and setting, kept between such frames: for each row which positions
// its fast sines and cosines leave in doubt and their corrections, which
// otherwise take the library's arc tangent, sine and cosine every frame.
// A row is learnt by the band that renders it, so bands share nothing.
class SpinBlurMemo {
 public:
  // Makes the memo one of frames of w x h under config, forgetting all it
  // holds (its room kept) when any of them differs from the last.
  void keep(int w, int h, const SpinBlurConfig& config);
  // Whether it is the memo of frames of w x h under config.
  bool fits(int w, int h, const SpinBlurConfig& config) const;

  // kKnown: learnt by the 512-bit form, kKnown256 by the 256-bit one (the
  // two leave different lanes in doubt); a form relearns a row the other
  // learnt.
  enum RowState : uint8_t { kUnknown, kKnown, kNotKept, kKnown256 };
  // Per row: its state and, once known, one byte a correction in the order
  // the vector form meets them and the lanes in doubt, a byte for every
  // step of every block of eight pixels.
  std::vector<uint8_t> states;
  std::vector<std::vector<uint8_t>> rows, doubts;

 private:
  int w = -1, h = -1;
  int64 cx = 0, cy = 0;
  int steps = 0, angle = 0;
};

// Renders rows y1..y2 (end excluded) of output from input (not the same
// frame, both of one size and model); other models leave the rows alone.
// use_vector 0 keeps to the per-pixel form, 1 takes the highest vector form
// the processor runs, 2 no higher than the 256-bit form (every form gives
// the same bytes).  With a memo that fits the frame (SpinBlurMemo::keep) the vector
// form learns its rows or reads what it learnt; the bytes are the same.
void spinblur_render(const VFrame* input, VFrame* output, const SpinBlurConfig& config, int y1,
                     int y2, int use_vector = 1, SpinBlurMemo* memo = nullptr);

class SpinBlurPackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
};

class SpinBlurEngine : public LoadServer {
 public:
  SpinBlurEngine(SpinBlurMain* client, int total_clients, int total_packages);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  SpinBlurMain* client;
};

class SpinBlurUnit : public LoadClient {
 public:
  SpinBlurUnit(SpinBlurEngine* engine, SpinBlurMain* client);
  void process_package(LoadPackage* package) override;
  SpinBlurEngine* engine;
  SpinBlurMain* client;
};

class SpinBlurMain : public PluginVClient {
 public:
  explicit SpinBlurMain(PluginServer* server);
  ~SpinBlurMain() override;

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

  void refresh_legacy_gui();

  SpinBlurConfig config;
  SpinBlurEngine* engine = nullptr;
  VFrame* temp_frame = nullptr;
  SpinBlurMemo memo;
  VFrame* input = nullptr;
  VFrame* output = nullptr;
};

const char* spinblur_gettext(const char* text);
PluginParamSet spinblur_describe(double x, double y, double angle, double steps, int r, int g,
                                 int b, int a, int naming, const char* (*translate)(const char*));

// -- the window ---------------------------------------------------------------

class SpinBlurIText : public StepBlurIText<SpinBlurMain, SpinBlurWindow> {
 public:
  using StepBlurIText::StepBlurIText;
};
class SpinBlurISlider : public StepBlurISlider<SpinBlurMain, SpinBlurWindow> {
 public:
  using StepBlurISlider::StepBlurISlider;
};
class SpinBlurClr : public ParamRowClear<SpinBlurMain, SpinBlurWindow> {
 public:
  using ParamRowClear::ParamRowClear;
};
class SpinBlurToggle : public StepBlurToggle<SpinBlurMain> {
 public:
  using StepBlurToggle::StepBlurToggle;
};
class SpinBlurReset : public ParamRowReset<SpinBlurMain, SpinBlurWindow> {
 public:
  using ParamRowReset::ParamRowReset;
};
class SpinBlurDefaultSettings : public ParamRowDefault<SpinBlurMain, SpinBlurWindow> {
 public:
  using ParamRowDefault::ParamRowDefault;
};

class SpinBlurWindow : public PluginClientWindow {
 public:
  explicit SpinBlurWindow(SpinBlurMain* client);
  int create_objects() override;
  // 1 X, 2 Y, 3 angle, 4 steps; anything else every row and the check boxes.
  void update_gui(int which);

  SpinBlurMain* client;
  SpinBlurIText* texts[4] = {};
  SpinBlurISlider* sliders[4] = {};
  SpinBlurClr* clears[4] = {};
  SpinBlurToggle* toggles[4] = {};
  SpinBlurReset* reset = nullptr;
  SpinBlurDefaultSettings* defaults = nullptr;
};
