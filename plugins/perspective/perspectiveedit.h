// Editing perspective's four corners on the compositor canvas: hit tests on
// the corner handles, dragging one corner or the whole quadrilateral, the
// setters the panel's widgets use, and the overlay drawn on the canvas.
//
// Spaces: percent (the configuration), track pixels (percent × track size /
// 100), output coordinates (PluginClient::track_to_output) and canvas
// pixels (CWindowGUI::grab_output_to_canvas).  Handles are hit in canvas
// pixels; drags and the inside test work in track pixels.  Every change is
// written into the client's configuration and committed at once with
// send_configure_change.  Runs on the GUI thread.
#pragma once

#include <functional>

class PerspectiveMain;
class QPainter;
class QPoint;
class QString;
struct XEvent;

class PerspectiveEdit {
 public:
  explicit PerspectiveEdit(PerspectiveMain* client);

  // After every commit and when the current corner changes.
  std::function<void()> changed;
  // When only the overlay needs painting again.
  std::function<void()> repaint;
  // Whenever hover changed.
  std::function<void()> hover_changed;
  int hover = -1;  // the corner under the pointer, -1 none
  PerspectiveMain* client;
  int drag = 0;  // 0 none, 1 one corner, 2 the whole quadrilateral
  int drag_corner = 0;
  int dirty = 0;
  float grab_dx = 0, grab_dy = 0;           // press minus the grabbed corner
  float drag_start_x = 0, drag_start_y = 0;  // press point (drag 2)
  float saved_x[4] = {0, 0, 0, 0}, saved_y[4] = {0, 0, 0, 0};

  int current();
  int editable(int corner);
  float* coord(int corner, int is_y);
  void track_size(int& w, int& h);
  void corners(float xs[4], float ys[4]);
  void canvas_point(float x, float y, float& cx, float& cy);
  int corner_at(float cx, float cy);
  int inside(float x, float y);

  void set_x(int corner, float value);
  void set_y(int corner, float value);
  void set_mode(int mode);
  void set_forward(int flag);
  void set_smoothing(int value);
  void reset();
  void select(int corner);
  // value held to [min(-100, old), max(200, old)].
  static float keep_in_range(float value, float old);

  void commit();
  void redraw();
  void set_hover(int corner);
  void cancel_drag();

  int grab_event(XEvent* event);
  int do_grab_event(XEvent* event);
  int press(float cx, float cy, float x, float y);
  void motion(float x, float y);
  void paint(QPainter& painter, QString* report, const QPoint& origin);

 private:
  void canvas_to_track(float cx, float cy, float& x, float& y);
};
