// Flip: mirrors every frame top to bottom, left to right or both, in place
// in the frame the host hands over.
#pragma once

#include "pluginclient.h"

class FlipConfig {
 public:
  FlipConfig();
  void copy_from(FlipConfig& that);
  int equivalent(FlipConfig& that);
  // The switches never blend: the earlier keyframe rules until the next.
  void interpolate(FlipConfig& prev, FlipConfig& next, int64 prev_position, int64 next_position,
                   int64 current_position);

  int flip_horizontal;  // 1 mirrors left to right
  int flip_vertical;    // 1 mirrors top to bottom
};

class FlipMain : public PluginVClient {
 public:
  explicit FlipMain(PluginServer* server);
  ~FlipMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;
  int handle_opengl() override;

  FlipConfig config;
};

// The in-place exchange of whole pixels: rows r and h - 1 - r first (when
// vertical), then columns c and w - 1 - c in every row (when horizontal).
// Only the w pixels of a row are touched.  Models other than the ten RGB and
// YUV models are left as they are; returns whether the model was handled.
// use_vector 0 keeps to a pixel at a time, 2 to the 256-bit forms at most
// (for tests); every form moves the same bytes.
bool flip_frame(VFrame* frame, bool vertical, bool horizontal, int use_vector = 1);
