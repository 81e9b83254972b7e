// The editor behind the region blur panel: the one place the panel writes
// the configuration (each setter holds its value to the panel's range and
// commits), and the box's nine handles on the compositor canvas (corners,
// side midpoints, centre) moved by first-button drags.
#pragma once

#include <functional>

class RegionBlurEffect;
struct XEvent;

class RegionBlurEdit {
 public:
  explicit RegionBlurEdit(RegionBlurEffect* effect);
  ~RegionBlurEdit();

  // Sends the configuration to the host, then on_change.
  void commit();
  // Renders the compositor again (with or without the outline), then
  // on_change.
  void redraw();

  void set_horz(int value);   // 0 .. 100
  void set_vert(int value);   // 0 .. 100
  void set_power(int value);  // 1 .. 10
  void set_x(float value);    // -32767 .. 32767 (no number: 0)
  void set_y(float value);
  void set_w(int value);      // 0 .. 32767
  void set_h(int value);
  void reset();
  void preset();

  // The size of the effect's track; the project's output size when the
  // effect is not placed.
  void track_size(int& w, int& h);

  // A grabbed canvas event.  Non-zero when it was used here; 0 leaves it
  // to the compositor.  Commits when the event changed the box.
  int grab_event(XEvent* event);
  int do_grab_event(XEvent* event);
  // A first-button press: grabs the nearest handle within reach (1), or
  // leaves the press to the compositor (0).
  int press(float canvas_x, float canvas_y, float track_x, float track_y);
  // A drag step to the pointer's track position.
  void motion(float track_x, float track_y);

  // The point of handle 1 .. 9 of the box (x, y, w, h), in track pixels.
  static void handle_point(int handle, float x, float y, float w, float h, float& px, float& py);

  std::function<void()> on_change;
  RegionBlurEffect* effect;
  int handle = 0;   // the handle being dragged, 0 for none
  int changed = 0;  // a motion wrote the box since the last commit
  float cur_x = 0, cur_y = 0, cur_w = 0, cur_h = 0;
  float grab_dx = 0, grab_dy = 0;

 private:
  void canvas_to_track(float cx, float cy, float& tx, float& ty);
  void track_to_canvas(float tx, float ty, float& cx, float& cy);
};
