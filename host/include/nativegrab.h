// The compositor canvas as the host lends it to plug-ins that edit on the
// picture: the canvas event record, the compositor window's coordinate
// helpers and the grab a native panel takes.
//
// The compositor shows the output picture (output_w x output_h) at `zoom`
// with the picture's top-left corner at canvas pixel (x_offset, y_offset).
#pragma once

#include "nrv_api.h"
#include "toolkit.h"
#include <functional>
#include <string>

class MWindow;
class NativeGrab;
class QCursor;
class QPainter;

// One pointer event of the canvas.  The host's own record: nothing of the
// windowing system is included.
enum {
  XEV_BUTTON_PRESS = 4,
  XEV_BUTTON_RELEASE = 5,
  XEV_MOTION = 6,
};
enum { XEV_SHIFT_MASK = 1, XEV_BUTTON1_MASK = 0x100 };  // 0x100: the first button is held
enum {
  XEV_LEFT_BUTTON = 1,
  XEV_MIDDLE_BUTTON = 2,
  XEV_RIGHT_BUTTON = 3,
  XEV_WHEEL_UP = 4,
  XEV_WHEEL_DOWN = 5,
};

struct NRV_API XEvent {
  int type = 0;             // XEV_BUTTON_PRESS, XEV_BUTTON_RELEASE, XEV_MOTION
  // Pointer position in pixels: on the canvas for a NativeGrab, in the
  // compositor window for a window grab (windowgrab.h).
  int x = 0, y = 0;
  unsigned int state = 0;   // modifier and button bits (XEV_SHIFT_MASK, XEV_BUTTON1_MASK)
  unsigned int button = 0;  // XEV_LEFT_BUTTON ... XEV_WHEEL_DOWN; 0 for motion
};

// The compositor window (a window of the toolkit).
class NRV_API CWindowGUI : public KT_Window {
 public:
  explicit CWindowGUI(MWindow* mwindow);
  ~CWindowGUI() override;

  // Non-zero when canvas pixel (x, y) lies on the picture.
  int grab_on_picture(float x, float y) const;
  // Canvas pixels to output coordinates and back.
  void grab_canvas_to_output(float& x, float& y) const;
  void grab_output_to_canvas(float& x, float& y) const;

  // A canvas event: goes to the active grab; 1 when the grab used it, 0 when
  // it is left to the compositor (also when nothing holds the canvas).
  int dispatch_event(XEvent* event);
  // The compositor's own switch of plug-in editing, as the user flips it in
  // the compositor window: on gives the canvas to grab (the previous holder
  // hears on_lost) and then tells grab through on_mode(1); off takes the
  // canvas from grab when it holds it and then calls on_mode(0).  A null
  // grab does nothing.
  void user_switch_editing(NativeGrab* grab, int on);
  // The grab holding the canvas, or null.
  NativeGrab* get_grab() const { return grab; }

  // The pointer relative to the window, as of the last event delivered to a
  // window grab (windowgrab.h).
  void get_relative_cursor(int& x, int& y) const { x = cursor_x, y = cursor_y; }

  MWindow* mwindow;
  // The canvas lies at (canvas_x, canvas_y) in the window.
  int canvas_x = 0, canvas_y = 0;
  int cursor_x = 0, cursor_y = 0;
  int canvas_w = 640, canvas_h = 480;
  int output_w = 640, output_h = 480;
  double zoom = 1.0;
  double x_offset = 0.0, y_offset = 0.0;
  // While set, NativeGrab::start is refused (the compositor is busy with a
  // tool of its own).
  int grab_refused = 0;

 private:
  friend class NativeGrab;
  NativeGrab* grab = nullptr;
};

// A panel's hold on the compositor canvas.  Taking the canvas from another
// grab tells that grab's owner (on_lost with the new owner's name).
class NRV_API NativeGrab {
 public:
  explicit NativeGrab(MWindow* mwindow);
  ~NativeGrab();  // releases the canvas
  NativeGrab(const NativeGrab&) = delete;
  NativeGrab& operator=(const NativeGrab&) = delete;

  // Non-zero when the canvas is now grabbed, 0 when refused (no compositor,
  // or the compositor refuses).
  int start();
  void stop();
  int is_active() const;

  // 1 = the event was used, 0 = left to the compositor.
  std::function<int(XEvent*)> on_event;
  // The canvas was taken away; receives the taker's name (possibly empty).
  std::function<void(const std::string&)> on_lost;
  // Shown to other panels when they lose the canvas to this one.
  std::string owner_name;
  // Paints the holder's overlay over the canvas (libnrvhostqt's
  // native_canvas_image calls it for the holder only).
  std::function<void(QPainter&)> on_paint;
  // The compositor switched editing on (1) or off (0) from its side
  // (CWindowGUI::user_switch_editing).
  std::function<void(int)> on_mode;

  // Asks for the overlay to be painted again; counted (repaints).
  void request_repaint();
  // The pointer shape over the canvas while the grab is held: set_cursor
  // (defined in libnrvhostqt, as it reads a QCursor) keeps the shape's
  // number (Qt::CursorShape) in cursor_shape, unset_cursor puts -1 back.
  void set_cursor(const QCursor& cursor);
  void unset_cursor();
  // A short text the compositor shows for the holder (kept in hint).
  void set_hint(const std::string& text);

  // What the holder asked for, for tests.
  int repaints = 0;
  int cursor_shape = -1;
  int cursor_sets = 0, cursor_unsets = 0;
  std::string hint;
  int hints = 0;

 private:
  friend class CWindowGUI;
  MWindow* mwindow;
};
