// Motion 2 Point: follows up to two blocks ("points") with the QX scan
// engine and moves and turns one layer so that it tracks or stabilises the
// picture.  The first point gives the translation and the pivot; the second,
// when enabled, the angle: the change of direction of the line between them.
#pragma once

#include "pluginclient.h"

#include <QPointer>

#include <cstdint>

class AffineEngine;
class Motion2Panel;
class MotionQXScan;
class Track;

class MotionConfig {
 public:
  MotionConfig();
  void boundaries();
  int equivalent(const MotionConfig& that) const;
  void copy_from(const MotionConfig& that);
  void interpolate(const MotionConfig& prev, const MotionConfig& next, int64_t prev_frame, int64_t next_frame,
                   int64_t current_frame);

  int global[2];
  int global_range_w[2], global_range_h[2];
  int global_origin_x[2], global_origin_y[2];
  int draw_vectors[2];
  int global_block_w[2], global_block_h[2];
  double block_x[2], block_y[2];
  int global_positions;
  int magnitude;
  int return_speed;
  int horizontal_only;
  int vertical_only;
  int64_t track_frame;
  int bottom_is_master;
  int action_type;
  int tracking_type;
  int tracking_object;
};

class MotionMain2 : public PluginVClient {
 public:
  explicit MotionMain2(PluginServer* server);
  ~MotionMain2() override;

  int is_realtime() override { return 1; }
  int is_multichannel() override { return 1; }
  const char* plugin_title() override { return "Motion 2 Point"; }
  // The parameter window (motionwindow.h).
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  // The panel follows the playhead (on the GUI thread, queued from any
  // other); the parameter window's widgets are written from the
  // configuration when it changed.
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  // 1 unless NRV_POINTPAIR_LEGACY_WINDOW is set (then the parameter window).
  int has_native_panel() override;
  // A new panel without a parent; the host places and owns it.
  QWidget* create_native_panel(QWidget* parent) override;
  // Reloads and shows the configuration unless a canvas or slider drag runs.
  void refresh_native_panel() override;
  int process_buffer(VFrame** frame, int64_t start_position, double frame_rate) override;
  Track* get_plugin_track();

  void scan_motion(int point);
  void get_current_vector(float* origin_x, float* origin_y, float* start_x, float* start_y, float* end_x,
                          float* end_y, int point);
  void apply_motion();
  void draw_vectors(VFrame* frame, int point);
  void draw_arrow(VFrame* frame, int x1, int y1, int x2, int y2);
  void draw_line(VFrame* frame, int x1, int y1, int x2, int y2);
  static int dash_length(int w, int h);
  // The turn of the line from point 1 to point 0 between two positions, in
  // radians, wrapped into (−π, π].
  static double line_turn(float o0x, float o0y, float o1x, float o1y, float e0x, float e0y, float e1x, float e1y);

  MotionConfig config;
  QPointer<Motion2Panel> panel;
  int64_t previous_frame_number = -1;
  MotionQXScan* engine = nullptr;
  // The second point's engine: files of its own.
  MotionQXScan* engine1 = nullptr;
  AffineEngine* affine = nullptr;
  int total_dx[2] = {0, 0}, total_dy[2] = {0, 0};
  int current_dx[2] = {0, 0}, current_dy[2] = {0, 0};
  int reference_layer = 0, target_layer = 0;
  VFrame* reference_image = nullptr;
  VFrame* current_image = nullptr;
  VFrame* target_in = nullptr;
  VFrame* target_out = nullptr;
  int frame_w = 0, frame_h = 0;
  // The angle applied by the last apply_motion, degrees.
  double last_angle = 0;
};

class Motion2VVFrame : public VFrame {
 public:
  Motion2VVFrame(VFrame* frame, int pen_width);
  int pen_width;
};
