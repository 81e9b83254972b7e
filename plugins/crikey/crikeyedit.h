// CriKeyEdit: the editing behind crikey's panel.  Pointer events of the
// compositor canvas become edits of the window-side client's points
// (placing, selecting, switching, moving, thresholds); the same edits exist
// as plain operations for the panel's controls.  The selection is the
// client's `selected`, which the render side fetches with the edit state.
#pragma once

#include <functional>

class CriKey;
class CriKeyPoint;
class CWindowGUI;
struct XEvent;

class CriKeyEdit {
 public:
  explicit CriKeyEdit(CriKey* plugin);

  std::function<void()> on_change;
  CriKey* plugin;
  int drag = 0;  // 0 none, 1 the selected point, -1 every point (Shift)
  int dirty = 0;
  int cursor_x = 0, cursor_y = 0;
  float track_x = 0, track_y = 0;
  float clamp_x = 0, clamp_y = 0;
  float last_x = 0, last_y = 0;

  CriKeyPoint* selected_point();
  void clamp_selection();
  float shown_threshold();
  void commit();
  void redraw();
  float screen_distance(CriKeyPoint* point);
  int handle_at_pointer();

  void set_draw_mode(int mode);
  void point_select(int index);
  void point_toggle(int index, int solo);
  void point_new();
  void point_del();
  void point_up();
  void point_dn();
  void points_clear();
  void point_x(float value);
  void point_y(float value);
  void set_threshold(float value);
  void wheel(int step);

  // 1 when the event was used, 0 when it is left to the compositor.
  int grab_event(XEvent* event);

 private:
  int do_grab_event(XEvent* event);
  void press(XEvent* event, int on);
  void motion();
  CWindowGUI* cwindow();
  float pick_radius();
};
