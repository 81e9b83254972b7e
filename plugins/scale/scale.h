// Scale: the whole picture scaled about the frame's centre, by two factors
// (fixed scale) or to a width and height in pixels (fixed size), inside a
// frame of unchanged size; the rest of the frame is cleared.
#pragma once

#include "overlayframe.h"
#include "pluginclient.h"
#include "rectangle.h"

class ScaleConfig {
 public:
  ScaleConfig();
  // 1 x_factor, 2 y_factor, 3 width, 4 height; any other value: all defaults.
  void reset(int which);
  void copy_from(ScaleConfig& that);
  int equivalent(ScaleConfig& that);
  void interpolate(ScaleConfig& prev, ScaleConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  int type;  // 0 fixed scale; any other value fixed size
  float x_factor, y_factor;
  int width, height;
  int constrain;  // the window keeps y_factor equal to x_factor
};

// The two rectangles on a frame of w × h: the picture scaled about the
// centre, the destination clipped to the frame with the source edges moved
// by the scaled amount.
void calculate_transfer(const ScaleConfig& config, int w, int h, float& in_x1, float& in_x2,
                        float& in_y1, float& in_y2, float& out_x1, float& out_x2, float& out_y1,
                        float& out_y2);

class ScaleMain : public PluginVClient {
 public:
  explicit ScaleMain(PluginServer* server);
  ~ScaleMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;
  int handle_opengl() override;

  // Chooses fixed scale (0) or fixed size (other values) from the window.
  void set_type(int type);

  ScaleConfig config;
  // (The server it was made with is the base's `server`.)
  OverlayFrame* overlayer = nullptr;
};
