// Perspective: pulls the picture's four corners to new places, in percent of
// the frame, through the host's affine engine: Perspective (a projective
// map), Sheer (the top and bottom edges slid sideways) or Stretch (a
// bilinear map rendered at twice the size and averaged down).
#pragma once

#include "pluginclient.h"

#include <atomic>
#include <mutex>

class AffineEngine;

class PerspectiveConfig {
 public:
  PerspectiveConfig();
  void copy_from(const PerspectiveConfig& that);
  // The corners within 0.001, and mode, smoothing and forward alike.
  int equivalent(const PerspectiveConfig& that) const;
  // Corners linear; mode, smoothing, forward and the view from prev; the
  // window size and current_point are left as they are.
  void interpolate(PerspectiveConfig& prev, PerspectiveConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  float x1, y1, x2, y2, x3, y3, x4, y4;  // corners, percent of the frame
  float view_x, view_y, view_zoom;       // the legacy window's canvas view
  int mode;                              // 0 Perspective, 1 Sheer, 2 Stretch
  int smoothing;                         // the engine's interpolation
  int window_w, window_h;
  int current_point;                     // 0..3, not stored
  int forward;                           // 1 forward, 0 reverse
};

class PerspectiveMain : public PluginVClient {
 public:
  explicit PerspectiveMain(PluginServer* server);
  ~PerspectiveMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  int load_configuration() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;
  int handle_opengl() override;

  float get_current_x();
  float get_current_y();
  void set_current_x(float value);
  void set_current_y(float value);

  PerspectiveConfig config;
  // Held around every write of config from an editor and around the reload
  // from the keyframes; the render side works from a copy taken under it.
  std::mutex config_lock;
  VFrame* input = nullptr;
  VFrame* output = nullptr;
  VFrame* temp = nullptr;
  AffineEngine* engine = nullptr;
  std::atomic<int> editing{0};
};
