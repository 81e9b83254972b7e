// Hue saturation: turns every pixel into hue, saturation and value, rotates
// the hue, scales saturation and value, and turns it back; alpha is kept.
#pragma once

#include "loadbalance.h"
#include "pixelmemo256.h"
#include "pixelmemo512.h"
#include "pluginclient.h"
#include "pluginparams.h"
#include "pluginwindow.h"
#include "toolkit.h"

#include <cstdint>
#include <vector>

class HueEngine;
class HueWindow;

// The setting a memo holds its results under: the hue's turn and the
// saturation's and value's factors.
struct HueMemoKey {
  float dh, fs, fv;
};

// A worker's memo of the 8-bit YUV results met before (pixelmemo512's
// Direct layout; pixelmemo256's where the eight-pixel forms run), for the
// setting it holds them under; empty until the kernel first uses it, which
// fills it anew whenever the setting changes.
struct HueMemo {
  pixelmemo512::Kept<HueMemoKey> kept;
  pixelmemo256::Kept<HueMemoKey> kept256;
  long found = 0;  // pixels that took their results from it, all told
};

class HueConfig {
 public:
  HueConfig();
  // 1 hue, 2 saturation, 3 value to 0; any other value all three.
  void reset(int which);
  void copy_from(HueConfig& that);
  int equivalent(HueConfig& that);
  void interpolate(HueConfig& prev, HueConfig& next, int64 prev_position, int64 next_position,
                   int64 current_position);

  float hue;         // degrees, -180..180
  float saturation;  // percent, -100..100
  float value;       // percent, -100..100
};

class HueEffect : public PluginVClient {
 public:
  explicit HueEffect(PluginServer* server);
  ~HueEffect() override;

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

  // Writes the open window's widgets from the configuration.
  void refresh_legacy_gui();

  HueConfig config;
  VFrame* input = nullptr;
  VFrame* output = nullptr;
  HueEngine* engine = nullptr;
};

class HuePackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
};

class HueEngine : public LoadServer {
 public:
  HueEngine(HueEffect* plugin, int cpus);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  HueEffect* plugin;
};

class HueUnit : public LoadClient {
 public:
  HueUnit(HueEffect* plugin, HueEngine* server);
  void process_package(LoadPackage* package) override;
  HueEffect* plugin;
  HueMemo memo;
};

// One pixel's change in HSV: the hue rotated by dh and wrapped once into
// 0..360, saturation and value scaled; clamp holds s and v to 0..1 (the
// integer models).
void huetone_adjust(float& h, float& s, float& v, float dh, float fs, float fv, bool clamp);
// Changes rows row1 up to row2 of frame in place.  Models other than the ten
// RGB/YUV models are left alone.
// use_vector 0 forces the per-pixel form, 2 the four-pixel form (with the
// per-pixel one for the last pixels of a row); 1 takes sixteen pixels a step
// where the processor has AVX-512, eight (8-bit and float models) where it
// has AVX2 only; 3 takes eight where it has AVX2, also with AVX-512.  All
// give the same samples.  memo: the
// caller's memo for 8-bit YUV in the sixteen- and eight-pixel forms (none:
// no memo); it changes no sample.
void huetone_process_rows(VFrame* frame, int row1, int row2, const HueConfig& config,
                          int use_vector = 1, HueMemo* memo = nullptr);

// Parameter surface.
const char* huetone_gettext(const char* text);
PluginParamSet huetone_describe(double hue, double saturation, double value,
                                plugin_translator_t translator);

// -- the window ----------------------------------------------------------------

class HueFSlider;

// The text box of one value, with its range and its paired slider.
class HueFText : public KT_TumbleTextBox {
 public:
  HueFText(HueEffect* client, HueWindow* window, float* output, int x, int y, float min,
           float max);
  int handle_event() override;
  HueEffect* client;
  HueWindow* window;
  HueFSlider* slider = nullptr;
  float* output;
  float min, max;
};

class HueText : public HueFText {
 public:
  HueText(HueEffect* client, HueWindow* window, int x, int y);
};

class SaturationText : public HueFText {
 public:
  SaturationText(HueEffect* client, HueWindow* window, int x, int y);
};

class ValueText : public HueFText {
 public:
  ValueText(HueEffect* client, HueWindow* window, int x, int y);
};

// The slider of one value, with its paired text box.
class HueFSlider : public KT_FSlider {
 public:
  HueFSlider(HueEffect* client, HueWindow* window, HueFText* text, float* output, int x, int y,
             float min, float max);
  int handle_event() override;
  HueEffect* client;
  HueWindow* window;
  HueFText* text;
  float* output;
};

class HueSlider : public HueFSlider {
 public:
  HueSlider(HueEffect* client, HueWindow* window, HueFText* text, int x, int y);
};

// Shows the factor (value + 100) / 100.
class SaturationSlider : public HueFSlider {
 public:
  SaturationSlider(HueEffect* client, HueWindow* window, HueFText* text, int x, int y);
  char* get_caption() override;
  char caption[64];
};

class ValueSlider : public HueFSlider {
 public:
  ValueSlider(HueEffect* client, HueWindow* window, HueFText* text, int x, int y);
  char* get_caption() override;
  char caption[64];
};

class HueClr : public KT_Button {
 public:
  HueClr(HueEffect* client, HueWindow* window, int x, int y, int which);
  int handle_event() override;
  HueEffect* client;
  HueWindow* window;
  int which;
};

class HueReset : public KT_GenericButton {
 public:
  HueReset(HueEffect* client, HueWindow* window, int x, int y);
  int handle_event() override;
  HueEffect* client;
  HueWindow* window;
};

class HueWindow : public PluginClientWindow {
 public:
  explicit HueWindow(HueEffect* client);
  int create_objects() override;
  // 1 hue, 2 saturation, 3 value; any other value all three.
  void update_gui(int which);

  HueEffect* client;
  HueText* hue_text = nullptr;
  HueSlider* hue_slider = nullptr;
  HueClr* hue_clr = nullptr;
  SaturationText* saturation_text = nullptr;
  SaturationSlider* saturation_slider = nullptr;
  HueClr* saturation_clr = nullptr;
  ValueText* value_text = nullptr;
  ValueSlider* value_slider = nullptr;
  HueClr* value_clr = nullptr;
  HueReset* reset = nullptr;
};
