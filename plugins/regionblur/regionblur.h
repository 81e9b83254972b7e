// Region blur: one rectangle of the picture (by default all of it) blurred
// by the host's box-blur engine, a horizontal and a vertical pass of their
// own radii and one power.  The box is edited in the classic window or in
// the native panel, whose on-canvas mode moves and sizes it on the
// compositor; while it is edited the rendered picture carries its outline.
#pragma once

#include "pluginclient.h"
#include "boxblur.h"

#include <QPointer>

class RegionBlurPanel;

class RegionBlurConfig {
 public:
  RegionBlurConfig();
  // Radii 2, power 2, the whole picture ("Default").
  void preset();
  // Radii 0, power 1, the whole picture ("Reset").
  void reset();
  void copy_from(RegionBlurConfig& that);
  int equivalent(RegionBlurConfig& that);
  void interpolate(RegionBlurConfig& prev, RegionBlurConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  int horz_radius, vert_radius, power;
  // Top-left corner of the box in track pixels; may be fractional or
  // negative.
  float box_x, box_y;
  // Size of the box; 0 is the frame's width (height).
  int box_w, box_h;
};

class RegionBlurEffect : public PluginVClient {
 public:
  explicit RegionBlurEffect(PluginServer* server);
  ~RegionBlurEffect() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int has_native_panel() override;
  QWidget* create_native_panel(QWidget* parent) override;
  void refresh_native_panel() override;
  void render_gui(void* data) override;
  int process_realtime(VFrame* input, VFrame* output) override;

  // Asks the window side whether the box is being edited.
  int is_dragging();
  // The box outline into the output, while the GUI is open.
  void draw_boundry();
  // The box as the engine takes it: corner held to +-32767 (no number: 0)
  // and truncated toward zero, a size of 0 replaced by the frame's.
  void engine_box(int frame_w, int frame_h, int& x, int& y, int& w, int& h);

  // The edit flag, read and written atomically: the panel or window (GUI
  // thread), the loss of the compositor (any thread) and render_gui (render
  // thread) all reach it.  A plain int so that the classic window's drag
  // box can hold its address.
  int get_drag() const;
  void set_drag(int value);

  RegionBlurConfig config;
  VFrame* input = nullptr;
  VFrame* output = nullptr;
  RegionBlur* engine = nullptr;
  alignas(int) int drag = 0;
  QPointer<RegionBlurPanel> panel;
};
