// Repeaters, text-box editing, a window's own boxes and flashes, and the
// faces of generic buttons.
#include "toolkit.h"

#include <algorithm>

// -- repeaters ------------------------------------------------------------------------------------

int KT_WindowBase::set_repeat(int64 period) {
  // A period is listed once at most, so setting it twice still takes a single unset_repeat to stop
  // it.
  if (!is_repeating(period)) repeaters.push_back(period);
  return 0;
}

int KT_WindowBase::unset_repeat(int64 period) {
  repeaters.erase(std::remove(repeaters.begin(), repeaters.end(), period), repeaters.end());
  return 0;
}

int KT_WindowBase::is_repeating(int64 period) const {
  return std::find(repeaters.begin(), repeaters.end(), period) != repeaters.end();
}

int KT_WindowBase::user_tick(int64 period) {
  EventLock lock(this);
  // A tick that comes in after its period was unset gets -1 and does not reach repeat_event.
  if (!is_repeating(period)) return -1;
  return repeat_event(period);
}

// -- a window's own area --------------------------------------------------------------------------

void KT_Window::draw_box(int bx, int by, int bw, int bh) {
  if (bw <= 0 || bh <= 0) return;
  drawing.push_back(KT_DrawOp{KT_DrawOp::BOX, bx, by, bw, bh, color & 0xffffff, 1, 0, {}});
}

void KT_Window::flash(int fx, int fy, int fw, int fh, int flush) {
  flashed.push_back(Flash{fx, fy, fw, fh, flush});
  if (flush) flushes++;
}

// -- text boxes -----------------------------------------------------------------------------------

int KT_TextBox::activate() {
  active_box = 1;
  return 0;
}

int KT_TextBox::deactivate() {
  active_box = 0;
  return 0;
}

int KT_TextBox::keypress_event() {
  // A return of 0 means the key was not taken and handle_event did not run. Backspace in an empty
  // text still counts as taken.
  if (!active_box) return 0;
  const int key = keypress;
  if (key == KT_KEY_BACKSPACE) {
    if (!text.empty()) text.pop_back();
  } else if (key >= 0x20 && key < 0x7f) {
    text.push_back((char)key);
  } else {
    return 0;
  }
  handle_event();
  return 1;
}

int KT_TextBox::button_press_event() {
  if (!event_win) return 0;
  // Buttons 1 to 3 activate the box. Button 4, for instance, returns 0 and leaves the focus as it
  // was.
  if (button < 1 || button > 3) return 0;
  if (!active_box) activate();
  return 1;
}

int KT_TextBox::user_enter() {
  EventLock lock(this);
  return activate();
}

// One lock covers the whole string. The result is that of the last key alone, and null or empty
// keys give 0.
int KT_TextBox::user_keys(const char* keys) {
  EventLock lock(this);
  int result = 0;
  for (const char* k = keys ? keys : ""; *k; k++) {
    // The cast keeps bytes above 0x7f positive: 0xC3 arrives as 195, which is outside the
    // printable range and adds nothing to the text.
    keypress = (unsigned char)*k;
    result = keypress_event();
  }
  keypress = 0;
  return result;
}

int KT_TextBox::user_key(int key) {
  EventLock lock(this);
  keypress = key;
  const int result = keypress_event();
  keypress = 0;
  return result;
}

int KT_TextBox::user_wheel(int wheel_button) {
  EventLock lock(this);
  button = wheel_button;
  event_win = 1;
  // The handler reads button and event_win, so both are set for this one call and put back to 0
  // after it.
  const int result = button_press_event();
  button = 0;
  event_win = 0;
  return result;
}

int KT_TextBox::user_leave() {
  EventLock lock(this);
  return deactivate();
}

// -- buttons --------------------------------------------------------------------------------------

int KT_GenericButton::draw_face(int flash) {
  faces_drawn++;
  if (flash) flushes++;
  return 0;
}
