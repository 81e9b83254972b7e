// YUV: scales the luma and the two chroma components of every pixel, each by
// its own factor; RGB frames go through the host's YUV conversion and back.
#pragma once

#include "pluginclient.h"
#include "pluginparams.h"
#include "pluginwindow.h"
#include "toolkit.h"

class YUVWindow;
class YUVFSlider;

class YUVConfig {
 public:
  YUVConfig();
  // 1 y, 2 u, 3 v to 0; any other value all three.
  void reset(int which);
  void copy_from(YUVConfig& that);
  int equivalent(YUVConfig& that);
  void interpolate(YUVConfig& prev, YUVConfig& next, int64 prev_position, int64 next_position,
                   int64 current_position);

  float y, u, v;  // percent, -100..100
};

class YUVEffect : public PluginVClient {
 public:
  explicit YUVEffect(PluginServer* server);
  ~YUVEffect() override;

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

  // Writes the open window's widgets from the configuration.
  void refresh_legacy_gui();

  YUVConfig config;
};

// The factors of a configuration: Y (y + 100) / 100; U and V the same, but
// above 1 they grow four times as fast.
void yuv_factors(const YUVConfig& config, float& fy, float& fu, float& fv);
// Scales input into output (same model and size; they may be one frame).
// Models other than the ten RGB/YUV models are left alone.  use_vector 0
// forces the per-pixel form, 2 at most the 256-bit forms where the 512-bit
// ones run (every form gives the same samples).
void yuv_process_frame(VFrame* input, VFrame* output, float fy, float fu, float fv,
                       int use_vector = 1);

const char* yuv_gettext(const char* text);
PluginParamSet yuv_describe(double y, double u, double v, plugin_translator_t translator);

// -- the window --------------------------------------------------------------------

class YUVFText : public KT_TumbleTextBox {
 public:
  YUVFText(YUVWindow* window, YUVEffect* client, YUVFSlider* slider, float* output, int x, int y,
           float min, float max);
  int handle_event() override;
  YUVWindow* window;
  YUVEffect* client;
  YUVFSlider* slider;
  float* output;
  float min, max;
};

class YUVFSlider : public KT_FSlider {
 public:
  YUVFSlider(YUVEffect* client, YUVFText* text, float* output, int x, int y);
  int handle_event() override;
  YUVEffect* client;
  YUVFText* text;
  float* output;
};

class YUVClr : public KT_Button {
 public:
  YUVClr(YUVEffect* client, YUVWindow* window, int x, int y, int which);
  int handle_event() override;
  YUVEffect* client;
  YUVWindow* window;
  int which;
};

class YUVReset : public KT_GenericButton {
 public:
  YUVReset(YUVEffect* client, YUVWindow* window, int x, int y);
  int handle_event() override;
  YUVEffect* client;
  YUVWindow* window;
};

class YUVWindow : public PluginClientWindow {
 public:
  explicit YUVWindow(YUVEffect* client);
  int create_objects() override;
  // 1 the Y row, 2 the U row, 3 the V row; any other value all three.
  void update_gui(int which);

  YUVFText* y_text = nullptr;
  YUVFSlider* y_slider = nullptr;
  YUVClr* y_clr = nullptr;
  YUVFText* u_text = nullptr;
  YUVFSlider* u_slider = nullptr;
  YUVClr* u_clr = nullptr;
  YUVFText* v_text = nullptr;
  YUVFSlider* v_slider = nullptr;
  YUVClr* v_clr = nullptr;
  YUVEffect* client;
  YUVReset* reset = nullptr;
};
