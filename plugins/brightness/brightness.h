// Brightness and contrast: adds a brightness offset and stretches the values
// about the middle of their range, on every colour channel or on luminance
// only.
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "paramrows.h"
#include "pluginparams.h"
#include "pluginwindow.h"
#include "toolkit.h"

class BrightnessEngine;
class BrightnessWindow;
class BrightnessFSlider;

class BrightnessConfig {
 public:
  BrightnessConfig();
  // 1: contrast to 0; 2: brightness to 0; otherwise everything to defaults.
  void reset(int which);
  int equivalent(BrightnessConfig& that);
  void copy_from(BrightnessConfig& that);
  void interpolate(BrightnessConfig& prev, BrightnessConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  float brightness;
  float contrast;
  int luma;
};

class BrightnessMain : public PluginVClient {
 public:
  explicit BrightnessMain(PluginServer* server);
  ~BrightnessMain() override;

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

  BrightnessConfig config;
  BrightnessEngine* engine;
  VFrame* input;
  VFrame* output;
};

class BrightnessPackage : public LoadPackage {
 public:
  BrightnessPackage();
  int row1, row2;
};

class BrightnessEngine : public LoadServer {
 public:
  BrightnessEngine(BrightnessMain* plugin, int cpus);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  BrightnessMain* plugin;
};

class BrightnessUnit : public LoadClient {
 public:
  BrightnessUnit(BrightnessEngine* server, BrightnessMain* plugin);
  void process_package(LoadPackage* package) override;
  BrightnessMain* plugin;
};

// The kernel: changes rows row1 up to row2 of output (read from input, which
// is normally the same frame) by the configuration.  use_vector 0 forces the
// per-pixel form everywhere; otherwise rows are done in steps of the widest
// vector form the processor runs (2: the 256-bit forms at most; 3: those
// without fused multiply-adds, as a processor without them runs), with the
// per-pixel form for the rest of each row.  All give identical results.
// Frames of a model other than the ten RGB/YUV models are left alone.
void brightness_process_rows(VFrame* input, VFrame* output, int row1, int row2,
                             const BrightnessConfig& config, int use_vector = 1);

// Parameter surface.
const char* brightness_gettext(const char* text);
PluginParamSet brightness_describe(double brightness, double contrast, int luma,
                                   plugin_translator_t translator);

// -- the window ---------------------------------------------------------------

class BrightnessFText : public ParamRowText<BrightnessWindow, BrightnessMain, BrightnessFSlider> {
 public:
  BrightnessFText(BrightnessWindow* window, BrightnessMain* client, BrightnessFSlider* slider,
                  float* output, int x, int y, float min, float max)
      : ParamRowText(window, client, slider, output, x, y, min, max, 0.01f) {}
};

class BrightnessFSlider : public KT_FSlider {
 public:
  BrightnessFSlider(BrightnessMain* client, BrightnessFText* text, float* output, int x, int y,
                    float min, float max, int w, int is_brightness);
  int handle_event() override;
  char* get_caption() override;
  BrightnessMain* client;
  BrightnessFText* text;
  float* output;
  int is_brightness;
  char caption[64];
};

class BrightnessLuma : public KT_CheckBox {
 public:
  BrightnessLuma(BrightnessMain* client, int x, int y);
  int handle_event() override;
  BrightnessMain* client;
};

class BrightnessReset : public ParamRowReset<BrightnessMain, BrightnessWindow> {
 public:
  using ParamRowReset::ParamRowReset;
};

class BrightnessClr : public ParamRowClear<BrightnessMain, BrightnessWindow> {
 public:
  using ParamRowClear::ParamRowClear;
};

class BrightnessWindow : public PluginClientWindow {
 public:
  explicit BrightnessWindow(BrightnessMain* client);
  ~BrightnessWindow() override;
  int create_objects() override;
  // 1: the contrast widgets; 2: the brightness widgets; otherwise all.
  void update_gui(int which);

  BrightnessMain* client;
  BrightnessFText* brightness_text = nullptr;
  BrightnessFSlider* brightness_slider = nullptr;
  BrightnessClr* brightness_clr = nullptr;
  BrightnessFText* contrast_text = nullptr;
  BrightnessFSlider* contrast_slider = nullptr;
  BrightnessClr* contrast_clr = nullptr;
  BrightnessLuma* luma = nullptr;
  BrightnessReset* reset = nullptr;
};
