/*
 * Tracks which NativeGrab, if any, receives the compositor window's X events, through the one grab
 * pointer in CWindowGUI. start and user_switch_editing point it at a new holder, then tell the
 * displaced one through on_lost. stop, which the destructor also runs, clears it, and
 * dispatch_event passes events to the current holder's on_event.
 */
#include "nativegrab.h"
#include "mwindow.h"
#include "windowgrab.h"

CWindowGUI::CWindowGUI(MWindow* mwindow)
    : KT_Window("Compositor", 0, 0, 640, 480), mwindow(mwindow) {}

CWindowGUI::~CWindowGUI() {
  // A grab that outlives the compositor holds nothing any more.
  if (grab) grab->mwindow = nullptr;
}

int CWindowGUI::grab_on_picture(float x, float y) const {
  float ox = x, oy = y;
  grab_canvas_to_output(ox, oy);
  return ox >= 0 && oy >= 0 && ox < output_w && oy < output_h;
}

// At zoom 2 and offset 10, canvas 50 becomes output 20; a zoom of 0 or less counts as 1.
void CWindowGUI::grab_canvas_to_output(float& x, float& y) const {
  double z = zoom > 0 ? zoom : 1;
  x = (float)((x - x_offset) / z);
  y = (float)((y - y_offset) / z);
}

void CWindowGUI::grab_output_to_canvas(float& x, float& y) const {
  double z = zoom > 0 ? zoom : 1;
  x = (float)(x * z + x_offset);
  y = (float)(y * z + y_offset);
}

int CWindowGUI::dispatch_event(XEvent* event) {
  if (!grab || !event || !grab->on_event) return 0;
  return grab->on_event(event) ? 1 : 0;
}

void CWindowGUI::user_switch_editing(NativeGrab* holder, int on) {
  if (!holder) return;
  if (on) {
    NativeGrab* previous = grab;
    grab = holder;
    // The pointer has already moved, so a stop() called from on_lost cannot clear the new holder.
    if (previous && previous != holder && previous->on_lost) previous->on_lost(holder->owner_name);
  } else if (grab == holder) {
    grab = nullptr;
  }
  if (holder->on_mode) holder->on_mode(on ? 1 : 0);
}

NativeGrab::NativeGrab(MWindow* mwindow) : mwindow(mwindow) {}

NativeGrab::~NativeGrab() { stop(); }

int NativeGrab::start() {
  CWindowGUI* gui = mwindow ? mwindow->cwindow_gui : nullptr;
  if (!gui || gui->grab_refused) return 0;
  if (gui->grab == this) return 1;
  // A legacy window holding the compositor gives it up.
  kt_take_grab(gui);
  NativeGrab* previous = gui->grab;
  gui->grab = this;
  if (previous && previous->on_lost) previous->on_lost(owner_name);
  return 1;
}

void NativeGrab::stop() {
  CWindowGUI* gui = mwindow ? mwindow->cwindow_gui : nullptr;
  // A grab displaced earlier must not clear its successor's hold when it is destroyed.
  if (gui && gui->grab == this) gui->grab = nullptr;
}

int NativeGrab::is_active() const {
  CWindowGUI* gui = mwindow ? mwindow->cwindow_gui : nullptr;
  return gui && gui->grab == this;
}

void NativeGrab::request_repaint() { repaints++; }

void NativeGrab::unset_cursor() {
  cursor_shape = -1;
  cursor_unsets++;
}

void NativeGrab::set_hint(const std::string& text) {
  hint = text;
  hints++;
}
