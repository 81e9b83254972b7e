// TracerEdit: the editing behind the tracer's panel.  Pointer events of the
// compositor canvas become edits of the window-side client's control points
// (selecting, moving one or all, inserting on the nearest segment, turning
// and scaling with the wheel); the same edits exist as plain operations for
// the panel's controls.  Every change of the configuration ends in commit,
// a change of the selection alone in redraw.
#pragma once

#include <functional>

class CWindowGUI;
class Tracer;
class TracerPoint;
struct XEvent;

class TracerEdit {
 public:
  explicit TracerEdit(Tracer* client);

  std::function<void()> on_update;
  Tracer* client;
  int button = 0;  // the button whose press started the drag; 0 none
  int changed = 0;
  int cursor_x = 0, cursor_y = 0;
  float pointer_x = 0, pointer_y = 0;
  float clamped_x = 0, clamped_y = 0;
  float last_x = 0, last_y = 0;

  TracerPoint* selected_point();
  void clamp_selection();
  void commit();
  void redraw();

  void set_draw(int on);
  void set_fill(int on);
  void set_invert(int on);
  void set_feather(int value);
  void set_radius(float value);
  void point_select(int i);
  void point_new();
  void point_del();
  void point_up();
  void point_dn();
  void point_x(float value);
  void point_y(float value);
  void reset();

  // 1 when the event was the tracer's, 0 when it is left to the compositor.
  int grab_event(XEvent* event);
  int do_grab_event(XEvent* event);
  double screen_distance(TracerPoint* point);
  int handle_at_pointer();
  void press_left();
  void motion();
  void wheel(int button, int shift);
  void new_point_on_line(int append);

 private:
  CWindowGUI* cwindow();
  void convert();
  float hit_radius();
};
