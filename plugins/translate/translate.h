// Translate: draws a rectangle of the input, in pixels, scaled into another
// rectangle of the output; the rest of the output is the cleared frame.
#pragma once

#include "overlayframe.h"
#include "pluginclient.h"
#include "rectangle.h"

class TranslateConfig {
 public:
  TranslateConfig();
  void reset();
  void copy_from(TranslateConfig& that);
  int equivalent(TranslateConfig& that);
  void interpolate(TranslateConfig& prev, TranslateConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  float in_x, in_y, in_w, in_h;      // source rectangle
  float out_x, out_y, out_w, out_h;  // destination rectangle
};

// The rectangles on an output of w × h pixels.  A negative source edge moves
// the destination by as many pixels (unscaled); the source is capped at the
// far edges; the destination is clipped to the frame with the source edges
// moved by the scaled amount.  Sizes below 0.001 give nothing to draw.
RectanglePair translate_rectangles(const TranslateConfig& config, float w, float h);

class TranslateMain : public PluginVClient {
 public:
  explicit TranslateMain(PluginServer* server);
  ~TranslateMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_realtime(VFrame* input, VFrame* output) override;

  TranslateConfig config;
  OverlayFrame* overlayer = nullptr;
  VFrame* temp_frame = nullptr;
};
