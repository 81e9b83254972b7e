// YUV nudge: moves the luma and the two chroma planes of the picture by whole
// pixels, each plane by its own horizontal and vertical offset.
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "toolkit.h"

class YUVNudgeWindow;
class YUVNudgeISlider;

class YUVNudgeConfig {
 public:
  YUVNudgeConfig();
  // 1 to 6: that one offset (y_dx, y_dy, u_dx, u_dy, v_dx, v_dy) to 0;
  // anything else: all six.
  void reset(int which);
  void copy_from(YUVNudgeConfig& that);
  int equivalent(YUVNudgeConfig& that);
  void interpolate(YUVNudgeConfig& prev, YUVNudgeConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);
  // The offset of position index (0 to 5) in the order above.
  int* value(int index);

  // Output pixel (x, y) takes plane P from the source pixel
  // (x + P_dx, y + P_dy).
  int y_dx, y_dy;
  int u_dx, u_dy;
  int v_dx, v_dy;
};

class YUVNudgeEffect : public PluginVClient {
 public:
  explicit YUVNudgeEffect(PluginServer* server);
  ~YUVNudgeEffect() override;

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
  YUVNudgeConfig config;
};

class YUVNudgeIText : public KT_TumbleTextBox {
 public:
  YUVNudgeIText(YUVNudgeWindow* window, YUVNudgeEffect* client, int* output, int x, int y,
                int min, int max);
  int handle_event() override;
  YUVNudgeWindow* window;
  YUVNudgeEffect* client;
  YUVNudgeISlider* slider;
  int* output;
  int min, max;
};

class YUVNudgeISlider : public KT_ISlider {
 public:
  YUVNudgeISlider(YUVNudgeEffect* client, YUVNudgeIText* text, int* output, int x, int y, int w);
  int handle_event() override;
  YUVNudgeEffect* client;
  YUVNudgeIText* text;
  int* output;
};

class YUVNudgeReset : public KT_GenericButton {
 public:
  YUVNudgeReset(YUVNudgeEffect* client, YUVNudgeWindow* window, int x, int y);
  int handle_event() override;
  YUVNudgeEffect* client;
  YUVNudgeWindow* window;
};

class YUVNudgeClr : public KT_Button {
 public:
  YUVNudgeClr(YUVNudgeEffect* client, YUVNudgeWindow* window, int x, int y, int which);
  int handle_event() override;
  YUVNudgeEffect* client;
  YUVNudgeWindow* window;
  int which;
};

class YUVNudgeWindow : public PluginClientWindow {
 public:
  explicit YUVNudgeWindow(YUVNudgeEffect* client);
  int create_objects() override;
  // 1 to 6: the text box and slider of that value; otherwise all six.
  void update_gui(int which);

  YUVNudgeIText* y_dx_text = nullptr;
  YUVNudgeISlider* y_dx_slider = nullptr;
  YUVNudgeClr* y_dx_clr = nullptr;
  YUVNudgeIText* y_dy_text = nullptr;
  YUVNudgeISlider* y_dy_slider = nullptr;
  YUVNudgeClr* y_dy_clr = nullptr;
  YUVNudgeIText* u_dx_text = nullptr;
  YUVNudgeISlider* u_dx_slider = nullptr;
  YUVNudgeClr* u_dx_clr = nullptr;
  YUVNudgeIText* u_dy_text = nullptr;
  YUVNudgeISlider* u_dy_slider = nullptr;
  YUVNudgeClr* u_dy_clr = nullptr;
  YUVNudgeIText* v_dx_text = nullptr;
  YUVNudgeISlider* v_dx_slider = nullptr;
  YUVNudgeClr* v_dx_clr = nullptr;
  YUVNudgeIText* v_dy_text = nullptr;
  YUVNudgeISlider* v_dy_slider = nullptr;
  YUVNudgeClr* v_dy_clr = nullptr;
  YUVNudgeEffect* client;
  YUVNudgeReset* reset = nullptr;

 private:
  // The widgets of value index (0 to 5).
  YUVNudgeIText*& text_of(int index);
  YUVNudgeISlider*& slider_of(int index);
  YUVNudgeClr*& clr_of(int index);
};
