// Rotate: turns every frame by an angle in degrees about a pivot placed in
// percent of the frame, on the host's affine engine, and can mark the pivot
// with a small cross.
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "toolkit.h"

class AffineEngine;
class RotateEffect;
class RotateWindow;

class RotateConfig {
 public:
  RotateConfig();
  // 1: the angle to 0; 2: the pivot's x to 50; 3: its y to 50; anything
  // else: every field to its default.
  void reset(int which);
  void copy_from(RotateConfig& that);
  int equivalent(RotateConfig& that);
  void interpolate(RotateConfig& prev, RotateConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  float angle;     // degrees
  float pivot_x;   // percent of the width
  float pivot_y;   // percent of the height
  int draw_pivot;  // 1 draws the cross
};

class RotateEffect : public PluginVClient {
 public:
  explicit RotateEffect(PluginServer* server);
  ~RotateEffect() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;
  int handle_opengl() override;

  RotateConfig config;
  AffineEngine* engine;
};

// A position in percent of a size, in pixels: trunc(float(size) * percent
// / 100) in single precision, no number as 0, held to +-2^24.
int rotate_pixel_position(int size, float percent);

// The pivot cross on a frame: white strokes up and to the left, black ones
// down and to the right, about the pivot placed by the two percentages.
void rotate_draw_pivot(VFrame* frame, float pivot_x, float pivot_y);

// -- the window ---------------------------------------------------------------

class RotateToggle : public KT_Radial {
 public:
  RotateToggle(RotateWindow* window, RotateEffect* plugin, int init_state, int x, int y,
               int preset, const char* text);
  int handle_event() override;
  RotateEffect* plugin;
  RotateWindow* window;
  int preset;
};

class RotateDrawPivot : public KT_CheckBox {
 public:
  RotateDrawPivot(RotateWindow* window, RotateEffect* plugin, int x, int y);
  int handle_event() override;
  RotateEffect* plugin;
  RotateWindow* window;
};

class RotateAngleText : public KT_TumbleTextBox {
 public:
  RotateAngleText(RotateWindow* window, RotateEffect* plugin, int x, int y);
  int handle_event() override;
  RotateEffect* plugin;
  RotateWindow* window;
};

class RotatePivotXText : public KT_TumbleTextBox {
 public:
  RotatePivotXText(RotateWindow* window, RotateEffect* plugin, int x, int y);
  int handle_event() override;
  RotateEffect* plugin;
  RotateWindow* window;
};

class RotatePivotYText : public KT_TumbleTextBox {
 public:
  RotatePivotYText(RotateWindow* window, RotateEffect* plugin, int x, int y);
  int handle_event() override;
  RotateEffect* plugin;
  RotateWindow* window;
};

class RotateAngleSlider : public KT_FSlider {
 public:
  RotateAngleSlider(RotateWindow* window, RotateEffect* plugin, int x, int y, int w);
  int handle_event() override;
  RotateEffect* plugin;
  RotateWindow* window;
};

class RotatePivotXSlider : public KT_FSlider {
 public:
  RotatePivotXSlider(RotateWindow* window, RotateEffect* plugin, int x, int y, int w);
  int handle_event() override;
  RotateEffect* plugin;
  RotateWindow* window;
};

class RotatePivotYSlider : public KT_FSlider {
 public:
  RotatePivotYSlider(RotateWindow* window, RotateEffect* plugin, int x, int y, int w);
  int handle_event() override;
  RotateEffect* plugin;
  RotateWindow* window;
};

class RotateClr : public KT_Button {
 public:
  RotateClr(RotateWindow* window, RotateEffect* plugin, int x, int y, int which);
  int handle_event() override;
  RotateEffect* plugin;
  RotateWindow* window;
  int which;  // 1 angle, 2 pivot x, 3 pivot y
};

class RotateReset : public KT_GenericButton {
 public:
  RotateReset(RotateEffect* plugin, RotateWindow* window, int x, int y);
  int handle_event() override;
  RotateEffect* plugin;
  RotateWindow* window;
};

class RotateWindow : public PluginClientWindow {
 public:
  explicit RotateWindow(RotateEffect* plugin);
  int create_objects() override;
  void update_sliders();
  void update_texts();
  void update_toggles();
  void update();

  RotateEffect* plugin;
  RotateToggle* toggles[5] = {};
  RotateAngleText* rotate_angle_text = nullptr;
  RotateAngleSlider* rotate_angle_slider = nullptr;
  RotateClr* rotate_angle_clr = nullptr;
  RotateDrawPivot* draw_pivot = nullptr;
  RotatePivotXText* rotate_pivot_x_text = nullptr;
  RotatePivotXSlider* rotate_pivot_x_slider = nullptr;
  RotateClr* rotate_pivot_x_clr = nullptr;
  RotatePivotYText* rotate_pivot_y_text = nullptr;
  RotatePivotYSlider* rotate_pivot_y_slider = nullptr;
  RotateClr* rotate_pivot_y_clr = nullptr;
  RotateReset* reset = nullptr;
};
