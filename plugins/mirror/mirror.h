// Mirror: one half of every frame copied, mirrored, onto the other half
// across the width, the height or both; in centre mode about a column and a
// row placed by percentages of the frame.  In place, in the host's frame.
#pragma once

#include "pluginclient.h"

class MirrorConfig {
 public:
  MirrorConfig();
  // 1: the X centre to 50, horizontal on, its swap off; 2: the same for Y
  // and vertical; anything else: every field to its default.
  void reset(int selector);
  void copy_from(MirrorConfig& that);
  int equivalent(MirrorConfig& that);
  void interpolate(MirrorConfig& prev, MirrorConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  int horizontal;                // mirror across the width
  int swap_horizontal;           // 1: the right half onto the left
  int vertical;                  // mirror across the height
  int swap_vertical;             // 1: the bottom half onto the top
  int reflection_center_enable;  // mirror about the two centres below
  float reflection_center_x;     // percent of the width
  float reflection_center_y;     // percent of the height
};

class MirrorMain : public PluginVClient {
 public:
  explicit MirrorMain(PluginServer* server);
  ~MirrorMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;
  int handle_opengl() override;

  MirrorConfig config;
};

// The mirroring of one frame in place, as the configuration says; only the
// w pixels of a row are touched.  Models other than the ten RGB and YUV
// models are left as they are; returns whether the model was handled.
// Rows are reversed by whole 512-bit registers where the processor has
// AVX-512, else by 16-byte registers where it has AVX2; use_vector 0 keeps
// to a pixel at a time, 2 to the AVX2 form at most (the tests compare them).
bool mirror_frame(VFrame* frame, const MirrorConfig& config, int use_vector = 1);

// The axis of a centre p (percent) over s elements: c, the nearest integer
// to (p / 100) * s (halves away from zero), and n = min(s - 1 - c, c), the
// elements copied on each side.  A centre that is no number or lies outside
// 0 .. 100 gives n = 0: that direction stays as read.
void mirror_axis(float p, int s, int* c, int* n);
