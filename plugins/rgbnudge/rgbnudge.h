// RGB nudge: moves the red, green and blue planes of the picture by whole
// pixels, each plane by its own horizontal and vertical offset.
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "toolkit.h"

class RGBNudgeWindow;
class RGBNudgeISlider;

class RGBNudgeConfig {
 public:
  RGBNudgeConfig();
  // 1 to 6: that one offset (r_dx, r_dy, g_dx, g_dy, b_dx, b_dy) to 0;
  // anything else: all six.
  void reset(int which);
  void copy_from(RGBNudgeConfig& that);
  int equivalent(RGBNudgeConfig& that);
  void interpolate(RGBNudgeConfig& prev, RGBNudgeConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);
  // The offset of position index (0 to 5) in the order above.
  int* value(int index);

  // Output pixel (x, y) takes plane P from the source pixel
  // (x + P_dx, y + P_dy).
  int r_dx, r_dy;
  int g_dx, g_dy;
  int b_dx, b_dy;
};

class RGBNudgeEffect : public PluginVClient {
 public:
  explicit RGBNudgeEffect(PluginServer* server);
  ~RGBNudgeEffect() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_realtime(VFrame* input, VFrame* output) override;

  // The 8-bit working copy for frames of the other family (and the copy of
  // frames shifted in place); kept while model and size stay the same.
  VFrame* temp_frame;
  RGBNudgeConfig config;
};

class RGBNudgeIText : public KT_TumbleTextBox {
 public:
  RGBNudgeIText(RGBNudgeWindow* window, RGBNudgeEffect* client, int* output, int x, int y,
                int min, int max);
  int handle_event() override;
  RGBNudgeWindow* window;
  RGBNudgeEffect* client;
  RGBNudgeISlider* slider;
  int* output;
  int min, max;
};

class RGBNudgeISlider : public KT_ISlider {
 public:
  RGBNudgeISlider(RGBNudgeEffect* client, RGBNudgeIText* text, int* output, int x, int y, int w);
  int handle_event() override;
  RGBNudgeEffect* client;
  RGBNudgeIText* text;
  int* output;
};

class RGBNudgeReset : public KT_GenericButton {
 public:
  RGBNudgeReset(RGBNudgeEffect* client, RGBNudgeWindow* window, int x, int y);
  int handle_event() override;
  RGBNudgeEffect* client;
  RGBNudgeWindow* window;
};

class RGBNudgeClr : public KT_Button {
 public:
  RGBNudgeClr(RGBNudgeEffect* client, RGBNudgeWindow* window, int x, int y, int which);
  int handle_event() override;
  RGBNudgeEffect* client;
  RGBNudgeWindow* window;
  int which;
};

class RGBNudgeWindow : public PluginClientWindow {
 public:
  explicit RGBNudgeWindow(RGBNudgeEffect* client);
  int create_objects() override;
  // 1 to 6: the text box and slider of that value; otherwise all six.
  void update_gui(int which);

  RGBNudgeIText* r_dx_text = nullptr;
  RGBNudgeISlider* r_dx_slider = nullptr;
  RGBNudgeClr* r_dx_clr = nullptr;
  RGBNudgeIText* r_dy_text = nullptr;
  RGBNudgeISlider* r_dy_slider = nullptr;
  RGBNudgeClr* r_dy_clr = nullptr;
  RGBNudgeIText* g_dx_text = nullptr;
  RGBNudgeISlider* g_dx_slider = nullptr;
  RGBNudgeClr* g_dx_clr = nullptr;
  RGBNudgeIText* g_dy_text = nullptr;
  RGBNudgeISlider* g_dy_slider = nullptr;
  RGBNudgeClr* g_dy_clr = nullptr;
  RGBNudgeIText* b_dx_text = nullptr;
  RGBNudgeISlider* b_dx_slider = nullptr;
  RGBNudgeClr* b_dx_clr = nullptr;
  RGBNudgeIText* b_dy_text = nullptr;
  RGBNudgeISlider* b_dy_slider = nullptr;
  RGBNudgeClr* b_dy_clr = nullptr;
  RGBNudgeEffect* client;
  RGBNudgeReset* reset = nullptr;

 private:
  // The widgets of value index (0 to 5).
  RGBNudgeIText*& text_of(int index);
  RGBNudgeISlider*& slider_of(int index);
  RGBNudgeClr*& clr_of(int index);
};
