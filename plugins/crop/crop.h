// Crop & Position: cuts a margin off each side of the frame (percent of its
// width or height) and moves what remains by an offset (also percent); the
// rest of the output is the cleared frame.
#pragma once

#include "overlayframe.h"
#include "pluginclient.h"
#include "rectangle.h"

class CropConfig {
 public:
  CropConfig();
  // 1 left, 2 top, 3 right, 4 bottom, 5 position_x, 6 position_y; any other
  // value clears all six.
  void reset(int which);
  void copy_from(CropConfig& that);
  int equivalent(CropConfig& that);
  void interpolate(CropConfig& prev, CropConfig& next, int64 prev_position, int64 next_position,
                   int64 current_position);

  float left, top, right, bottom;  // margins, percent
  float position_x, position_y;    // offset of the kept part, percent
};

// The source and destination rectangles on an output of w × h pixels: the
// kept part, of one size in both, the destination clipped to the frame with
// the source edges moved by the same amount.
RectanglePair crop_rectangles(const CropConfig& config, float w, float h);

class CropMain : public PluginVClient {
 public:
  explicit CropMain(PluginServer* server);
  ~CropMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_realtime(VFrame* input, VFrame* output) override;

  CropConfig config;
  OverlayFrame* overlayer = nullptr;
  // The copy of the input when the host hands one frame as both.
  VFrame* temp_frame = nullptr;
};
