// Scale Ratio: a source rectangle, centred in the input and moved by an
// offset, drawn scaled into a destination rectangle centred in the output
// and moved by an offset.  The window works the two sizes out from an input
// and an output format (size and aspect ratio) and a scale type.
#pragma once

#include "overlayframe.h"
#include "pluginclient.h"
#include "rectangle.h"

class AspectScaleConfig {
 public:
  AspectScaleConfig();
  void copy_from(AspectScaleConfig& that);
  // Compares the eight rectangle fields only.
  int equivalent(AspectScaleConfig& that);
  // Blends the eight rectangle fields; the type, sizes and ratios stay as
  // this configuration holds them.
  void interpolate(AspectScaleConfig& prev, AspectScaleConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  int type;  // the scale type of Rescale
  float in_w, in_h, in_aspect_ratio;
  float out_w, out_h, out_aspect_ratio;
  // Offsets of the rectangles' centres from the frames' centres, and sizes.
  float src_x, src_y, src_w, src_h;
  float dst_x, dst_y, dst_w, dst_h;
};

// The two rectangles for an input of in_w × in_h and an output of
// out_w × out_h: centred and moved by the offsets, then the source clipped to
// the input with the destination edges moved by the scaled amount, so that
// only what lies inside the input is drawn.
RectanglePair aspectscale_rectangles(const AspectScaleConfig& config, float in_w, float in_h,
                                     float out_w, float out_h);

class AspectScaleMain : public PluginVClient {
 public:
  explicit AspectScaleMain(PluginServer* server);
  ~AspectScaleMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_realtime(VFrame* input, VFrame* output) override;
  int handle_opengl() override;

  AspectScaleConfig config;
  OverlayFrame* overlayer = nullptr;
  VFrame* temp_frame = nullptr;
};
