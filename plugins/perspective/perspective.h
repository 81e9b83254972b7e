// Perspective: pulls the picture's four corners to new places, in percent of
// the frame, through the host's affine engine: Perspective (a projective
// map), Sheer (the top and bottom edges slid sideways) or Stretch (a
// bilinear map rendered at twice the size and averaged down).
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "popupmenu.h"
#include "subwindow.h"
#include "toolkit.h"

#include <QPointer>

#include <atomic>
#include <mutex>

class AffineEngine;
class PerspectivePanel;
class PerspectiveWindow;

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
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  // The panel follows the playhead (on the GUI thread, queued from any
  // other); else the legacy window is written under its lock.
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  // 1 unless NRV_PERSPECTIVE_LEGACY_WINDOW is set.
  int has_native_panel() override;
  // A new panel without a parent; the host places and owns it.
  QWidget* create_native_panel(QWidget* parent) override;
  void refresh_native_panel() override;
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
  // "Edit in Compositor" is on; written by the panel and by the grab's loss
  // callback, which may run on another thread.
  std::atomic<int> editing{0};
  QPointer<PerspectivePanel> panel;
};

// -- the legacy window ----------------------------------------------------------

class PerspectiveCanvas : public KT_SubWindow {
 public:
  PerspectiveCanvas(PerspectiveWindow* window, int x, int y, int w, int h);
  int button_press_event() override;
  int button_release_event() override;
  int cursor_motion_event() override;
  // The pointer taken back through the view.
  void unview(int mx, int my, int& qx, int& qy);

  PerspectiveWindow* window;
  int action = 0;  // 0 none, 1 one corner, 2 move image, 3 zoom image, 4 move view
  int press_x = 0, press_y = 0;
  float saved[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

class PerspectiveCoord : public KT_TumbleTextBox {
 public:
  PerspectiveCoord(PerspectiveWindow* window, int x, int y, float value, int is_x);
  int handle_event() override;
  PerspectiveWindow* window;
  int is_x;
};

class PerspectiveMode : public KT_Radial {
 public:
  PerspectiveMode(PerspectiveWindow* window, int x, int y, int value, const char* text);
  int handle_event() override;
  PerspectiveWindow* window;
  int value;
};

class PerspectiveDirection : public KT_Radial {
 public:
  PerspectiveDirection(PerspectiveWindow* window, int x, int y, int value, const char* text);
  int handle_event() override;
  PerspectiveWindow* window;
  int value;
};

class PerspectiveAffine;

class PerspectiveAffineItem : public KT_MenuItem {
 public:
  PerspectiveAffineItem(const char* text, int index);
  int handle_event() override;
  int index;
};

// The interpolation menu.  Its items belong to the menu (KT_PopupMenu
// deletes them), not to this object.
class PerspectiveAffine : public KT_PopupMenu {
 public:
  enum { AFFINE_DEFAULT, AFFINE_NEAREST, AFFINE_LINEAR, AFFINE_CUBIC, AFFINE_TOTAL };
  PerspectiveAffine(PerspectiveWindow* window, int x, int y);
  int create_objects() override;
  // Shows index (its item's text, its number outside 0..3) and stores it as
  // the smoothing; send: announce the change.
  void update(int index, int send = 1);
  void affine_item(int index);
  static const char* item_text(int index);

  PerspectiveWindow* window;
  PerspectiveAffineItem* items[AFFINE_TOTAL] = {nullptr, nullptr, nullptr, nullptr};
  int shown = -1;
};

class PerspectiveZoomView : public KT_FSlider {
 public:
  PerspectiveZoomView(PerspectiveWindow* window, int x, int y, int w);
  int handle_event() override;
  char* get_caption() override;
  void update(float zoom);
  PerspectiveWindow* window;
};

class PerspectiveReset : public KT_GenericButton {
 public:
  PerspectiveReset(PerspectiveWindow* window, int x, int y);
  int handle_event() override;
  PerspectiveWindow* window;
};

class PerspectiveWindow : public PluginClientWindow {
 public:
  explicit PerspectiveWindow(PerspectiveMain* client);
  int create_objects() override;
  int resize_event(int w, int h) override;

  void update_coord();
  void update_mode();
  void update_view_zoom();
  void update_canvas();
  // The corners in canvas pixels before the view.
  void calculate_canvas_coords(int& x1, int& y1, int& x2, int& y2, int& x3, int& y3, int& x4,
                               int& y4);
  void reset_view();
  // The view's zoom as the canvas arithmetic may take it: 0.01 for a zoom
  // that is no number or not above 0.
  float view_zoom();

  PerspectiveMain* client;
  PerspectiveCanvas* canvas = nullptr;
  KT_Title* point_title = nullptr;
  PerspectiveCoord* x_box = nullptr;
  PerspectiveCoord* y_box = nullptr;
  PerspectiveZoomView* zoom_view = nullptr;
  PerspectiveMode* mode_perspective = nullptr;
  PerspectiveMode* mode_sheer = nullptr;
  PerspectiveMode* mode_stretch = nullptr;
  PerspectiveAffine* affine = nullptr;
  PerspectiveDirection* forward = nullptr;
  PerspectiveDirection* reverse = nullptr;
  PerspectiveReset* reset = nullptr;
};
