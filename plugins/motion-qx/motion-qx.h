// MotionQX: a block tracker on the QX scan engine.  One engine call a frame
// measures where a block of the reference layer moved and, with rotation,
// how far it turned; the client accumulates, limits, and moves and turns the
// target layer so that it follows the block (track) or cancels its motion
// (stabilize).  The engine's per-frame files are used through
// TRACKING_TYPE.
#pragma once

#include "pluginclient.h"

#include <cstdint>

class AffineEngine;
class MotionQXScan;
class OverlayFrame;

class MotionQXConfig {
 public:
  MotionQXConfig();
  void boundaries();
  int equivalent(const MotionQXConfig& that) const;
  void copy_from(const MotionQXConfig& that);
  // The configuration steps at keyframes: the previous one's.
  void interpolate(const MotionQXConfig& prev, const MotionQXConfig& next, int64_t prev_position,
                   int64_t next_position, int64_t position);

  int block_count;
  int global_range_w;
  int global_range_h;
  int rotation_range;
  int rotation_center;
  int magnitude;
  int rotate_magnitude;
  int return_speed;
  int rotate_return_speed;
  int draw_vectors;
  int global_block_w;
  int global_block_h;
  double block_x;
  double block_y;
  int horizontal_only;
  int vertical_only;
  int rotate;
  int action_type;
  int tracking_type;
  int tracking_object;
  int64_t track_frame;
  int bottom_is_master;
};

class MotionQXMain : public PluginVClient {
 public:
  explicit MotionQXMain(PluginServer* server);
  ~MotionQXMain() override;

  int is_realtime() override { return 1; }
  int is_multichannel() override { return 1; }
  const char* plugin_title() override { return "MotionQX"; }
  // The parameter window (motionwindow-qx.h).
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  // Writes the open window's widgets from the configuration when it changed.
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(VFrame** frames, int64_t start_position, double frame_rate) override;

  void process_global();
  void process_rotation();
  void draw_vectors(VFrame* frame);
  void draw_arrow(VFrame* frame, int x1, int y1, int x2, int y2);
  void draw_line(VFrame* frame, int x1, int y1, int x2, int y2);
  // Holds the totals to magnitude percent of the distance to the edges.
  void limit_translation(int w, int h);
  // The dash length of the lines drawn on a frame of that size.
  static int dash_length(int w, int h);

  MotionQXConfig config;
  int64_t previous_frame_number = -1;
  MotionQXScan* engine = nullptr;
  OverlayFrame* overlayer = nullptr;
  AffineEngine* rotater = nullptr;
  int total_dx = 0, total_dy = 0;
  float total_angle = 0;
  int current_dx = 0, current_dy = 0;
  int reference_layer = 0, target_layer = 0;
  VFrame* prev_global_ref = nullptr;
  VFrame* current_global_ref = nullptr;
  VFrame* global_target_src = nullptr;
  VFrame* global_target_dst = nullptr;
  VFrame* rotate_target_src = nullptr;
  VFrame* rotate_target_dst = nullptr;

 private:
  int keep(VFrame*& frame);
  // The frames of this call: the output, the target as read (the output
  // itself when it has the working frames' layout, else global_target_src),
  // the moved target and the turned one (either may be the target as read,
  // for "Do Nothing", or the output).
  VFrame* output = nullptr;
  VFrame* target_in = nullptr;
  VFrame* moved = nullptr;
  VFrame* turned = nullptr;
  // The frame searched: the present reference, or the target as read when
  // the two are one picture.
  VFrame* search_in = nullptr;
  // Whether the present reference is kept as the next previous one: the two
  // frames change places when the frame is done, instead of a copy.
  bool keep_present = false;
  int frame_w = 0, frame_h = 0, color_model = 0;
  float result_angle = 0;
};

// The frame the lines are drawn through: shares a frame's pixels, so that
// the pen and dash settings stay off that frame.
class MotionQxVVFrame : public VFrame {
 public:
  MotionQxVVFrame(VFrame* frame, int pen_width);
  int pen_width;
};
