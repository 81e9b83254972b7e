// The compositor drag check box of classic plug-in windows: a check box on
// the plug-in's drag flag that, while checked, holds the compositor canvas
// so that the user can move and size a box there.
//
// The box is kept as four floats (drag_x, drag_y, drag_w, drag_h, in track
// pixels).  When the host has moved or sized the box it writes the floats
// and calls update_gui, which the plug-in overrides to take them over.
// Tests play that part with user_drag.
#pragma once

#include "nativegrab.h"
#include "nrv_api.h"
#include "toolkit.h"

#include <memory>

class MWindow;
class Track;
class VFrame;

class NRV_API DragCheckBox : public KT_CheckBox {
 public:
  // Shows *drag (read once, here); the flag is written atomically, so a
  // render thread may read it at any time.
  DragCheckBox(MWindow* mwindow, int x, int y, const char* caption, int* drag, float drag_x,
               float drag_y, float drag_w, float drag_h);
  ~DragCheckBox() override;

  // Writes the state into the flag, then starts dragging when checked (a
  // refused start unchecks the box and clears the flag) or stops it when
  // unchecked.  Returns 1.
  int handle_event() override;
  // The track and the position of the plug-in whose box is dragged.
  // Defaults: null and 0.
  virtual Track* get_drag_track();
  virtual int64 get_drag_position();
  // The host moved or sized the box (the floats hold it).  Default: nothing.
  virtual void update_gui();

  // Takes the compositor canvas.  0 when it is held now; non-zero, taking
  // nothing, when another grab holds it, the compositor refuses grabs
  // (grab_refused) or there is no compositor.
  int drag_activate();
  // Gives the canvas back (nothing when it is not held).
  void drag_deactivate();
  // Whether the box holds the canvas now.
  int is_dragging() const;

  // Acts as the host after a drag: sets the four floats, then update_gui.
  void user_drag(float x, float y, float w, float h);

  // The outline of the box w x h at (x, y): one pixel wide, white, full
  // alpha, clipped to the frame (nothing for a box without width or height).
  static void draw_boundary(VFrame* frame, int x, int y, int w, int h);

  const char* kind() const override { return "CheckBox"; }

  MWindow* mwindow;
  int* drag;
  float drag_x, drag_y, drag_w, drag_h;

 private:
  void write_drag(int value);
  // Taken away by another holder of the canvas: unchecked, flag cleared.
  void lost();
  std::unique_ptr<NativeGrab> grab;
};
