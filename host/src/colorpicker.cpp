/*
 * Lets a user choose a colour in three ways, each ending in a handle_new_color() call. A
 * ColorButton owns a ColorPickerThread that takes queued actions and calls back into the button. A
 * ColorPicker keeps a window and a worker thread that runs its handler with the window locked,
 * while a ColorGUI has no thread and calls its handler directly. Both queues work alike: the
 * sender takes a ticket from posted and sleeps until handled reaches it. Shared values sit behind
 * a mutex that is released around handlers, so a handler can read or set colours.
 */
#include "colorpicker.h"

// -- the picker's thread --------------------------------------------------------

ColorPickerThread::ColorPickerThread(ColorButton* button, const char* title, int color,
                                     int alpha, int use_alpha)
    : Thread(1, 0, 0),
      button(button),
      title(title ? title : ""),
      use_alpha(use_alpha),
      color(color),
      alpha(alpha) {}

// If the loop has already ended, post_quit() returns -1 at once and join() just collects the
// thread. Otherwise a running handler finishes first, so the button must outlive this call.
ColorPickerThread::~ColorPickerThread() {
  post_quit();
  join();
}

int ColorPickerThread::get_color() {
  std::lock_guard<std::mutex> lock(m);
  return color;
}

int ColorPickerThread::get_alpha() {
  std::lock_guard<std::mutex> lock(m);
  return alpha;
}

void ColorPickerThread::update(int c, int a) {
  std::lock_guard<std::mutex> lock(m);
  color = c, alpha = a;
}

int ColorPickerThread::is_open() {
  std::lock_guard<std::mutex> lock(m);
  return open;
}

// Blocks until run() has dealt with the action: the third action gets ticket 3 and returns once
// handled is 3. A result of 0 also covers an action dropped by a close, and -1 means the loop was
// already closed. Calling it from a handler on the picker's thread would wait on itself.
int ColorPickerThread::post(Action action) {
  std::unique_lock<std::mutex> lock(m);
  if (!open) return -1;
  actions.push_back(action);
  long ticket = ++posted;
  cv.notify_all();
  cv.wait(lock, [&] { return handled >= ticket; });
  return 0;
}

int ColorPickerThread::post_pick(int c, int a) { return post({Action::pick, c, a}); }
int ColorPickerThread::post_done(int result) { return post({Action::done, result, 0}); }
int ColorPickerThread::post_quit() { return post({Action::quit, 0, 0}); }

void ColorPickerThread::run() {
  std::unique_lock<std::mutex> lock(m);
  while (open) {
    cv.wait(lock, [&] { return !actions.empty(); });
    Action action = actions.front();
    actions.pop_front();
    if (action.kind == Action::pick) {
      // Without use_alpha the posted alpha is ignored and the stored one is kept.
      int a = use_alpha ? action.b : alpha;
      color = action.a, alpha = a;
      // The mutex is not recursive, and a handler that calls the button's update_gui() comes back
      // to update(), which takes it.
      lock.unlock();
      button->show_color(action.a, a);
      button->handle_new_color(action.a, a);
      lock.lock();
    } else if (action.kind == Action::done) {
      lock.unlock();
      button->handle_done_event(action.a);
      lock.lock();
      // Cleared after the done handler, so is_open() still answers 1 while that handler runs.
      open = 0;
    } else {
      open = 0;
    }
    handled++;
    cv.notify_all();
  }
  // Actions that arrived while the last one ran are not run.
  handled = posted;
  actions.clear();
  // Senders of dropped actions wake here, because handled now covers their tickets.
  cv.notify_all();
}

// -- the buttons -----------------------------------------------------------------------

ColorButton::ColorButton(const char* title, int x, int y, int w, int h, int color, int alpha,
                         int use_alpha)
    : KT_Button(x, y, w, nullptr),
      orig_color(color),
      orig_alpha(alpha),
      title(title ? title : ""),
      use_alpha(use_alpha),
      color(color),
      alpha(alpha) {
  this->h = h;
}

ColorButton::~ColorButton() { close_picker(); }

int ColorButton::handle_new_color(int, int) { return 0; }
void ColorButton::handle_done_event(int) {}

int ColorButton::handle_event() {
  start_picker();
  return 1;
}

// Leaves an open picker alone. Otherwise the current colour becomes the new orig_color, so the
// originals date from this opening, not from construction.
void ColorButton::start_picker() {
  if (picker && picker->is_open()) return;
  delete picker;  // one that the user closed: its thread has ended
  {
    std::lock_guard<std::mutex> lock(m);
    orig_color = color;
    orig_alpha = alpha;
  }
  picker = new ColorPickerThread(this, title.c_str(), orig_color, orig_alpha, use_alpha);
  picker->start();
}

// Waits for the thread to end, so it must not be called from a handler running on that thread. The
// null pointer makes later posts answer -1.
void ColorButton::close_picker() {
  delete picker;
  picker = nullptr;
}

int ColorButton::picker_open() { return picker && picker->is_open(); }

void ColorButton::show_color(int c, int a) {
  std::lock_guard<std::mutex> lock(m);
  color = c, alpha = a;
}

// Stores the values without posting an action, so handle_new_color() is not triggered.
void ColorButton::update_gui(int c, int a) {
  show_color(c, a);
  if (picker && picker->is_open()) picker->update(c, a);
}

int ColorButton::get_color() {
  std::lock_guard<std::mutex> lock(m);
  return color;
}

int ColorButton::get_alpha() {
  std::lock_guard<std::mutex> lock(m);
  return alpha;
}

int ColorButton::picker_pick(int c, int a) { return picker ? picker->post_pick(c, a) : -1; }
int ColorButton::picker_done(int result) { return picker ? picker->post_done(result) : -1; }

ColorBoxButton::ColorBoxButton(const char* title, int x, int y, int w, int h, int color, int alpha,
                               int use_alpha)
    : ColorButton(title, x, y, w, h, color, alpha, use_alpha) {}

// -- ColorPicker ------------------------------------------------------------------

ColorWindow::ColorWindow(ColorPicker* thread, const char* title, int color, int alpha)
    : KT_Window(title, 0, 0, 410, 340, 410, 340, 0), thread(thread), color(color), alpha(alpha) {}

ColorPicker::ColorPicker(int do_alpha, const char* title)
    : do_alpha(do_alpha), title(title ? title : "Color") {}

ColorPicker::~ColorPicker() { close_window(); }

void ColorPicker::start_window(int color, int alpha, int) {
  if (window) {
    window->update(color, alpha);
    window->show_window(1);
    return;
  }
  window = new ColorWindow(this, title.c_str(), color, alpha);
  window->show_window(1);
  {
    // close_window() leaves quit at 1, and a new worker that saw it would stop at once.
    std::lock_guard<std::mutex> lock(m);
    quit = 0;
  }
  worker = std::thread([this] { run_picks(); });
}

int ColorPicker::handle_new_color(int, int) { return 0; }

void ColorPicker::update_gui(int color, int alpha) {
  if (window) window->update(color, alpha);
}

// The worker uses window while it runs a choice, so it is joined before the window is deleted. The
// worker cannot join itself, so this must run on another thread.
void ColorPicker::close_window() {
  if (worker.joinable()) {
    {
      std::lock_guard<std::mutex> lock(m);
      quit = 1;
    }
    cv.notify_all();
    worker.join();
  }
  delete window;
  window = nullptr;
}

int ColorPicker::on_picker_thread() {
  return worker.joinable() && worker.get_id() == std::this_thread::get_id();
}

void ColorPicker::run_picks() {
  std::unique_lock<std::mutex> lock(m);
  for (;;) {
    cv.wait(lock, [&] { return quit || !choices.empty(); });
    // Tested before the queue is read, so a close wins over waiting choices.
    if (quit) break;
    std::pair<int, int> choice = choices.front();
    choices.pop_front();
    lock.unlock();
    window->lock_window("ColorPicker::user_choose");
    // Without do_alpha the handler gets 255, whatever alpha was chosen.
    handle_new_color(choice.first, do_alpha ? choice.second : 255);
    // The handler may hand the lock over; it gives it back before returning.
    window->unlock_window();
    lock.lock();
    handled++;
    cv.notify_all();
  }
  // Choices that arrived after the close are dropped.
  handled = posted;
  choices.clear();
  cv.notify_all();
}

// Returns 1 once the choice was handled or dropped by a close, and 0 if it was never queued.
int ColorPicker::user_choose(int color, int alpha) {
  if (!window || !worker.joinable()) return 0;
  window->update(color, alpha);
  std::unique_lock<std::mutex> lock(m);
  // A close may have begun after the first test, so quit is read again under the lock.
  if (quit) return 0;
  choices.emplace_back(color, alpha);
  long ticket = ++posted;
  cv.notify_all();
  cv.wait(lock, [&] { return handled >= ticket; });
  return 1;
}

// -- ColorGUI -----------------------------------------------------------------------------

ColorGUI::ColorGUI(KT_WindowBase* window) : window(window) {}
ColorGUI::~ColorGUI() {}

void ColorGUI::start_selection(int c, int a, int with_ok_cancel) {
  // Keeps the low 24 bits, so 0xff112233 becomes 0x112233; alpha is held to 0..255, so 300 becomes
  // 255.
  color = c & 0xffffff;
  alpha = a < 0 ? 0 : (a > 255 ? 255 : a);
  ok_cancel = with_ok_cancel;
}

void ColorGUI::create_objects() {
  created = 1;
  closed = 0;
}

int ColorGUI::handle_new_color(int, int) { return 0; }

void ColorGUI::update_gui(int c, int a) {
  color = c & 0xffffff;
  alpha = a < 0 ? 0 : (a > 255 ? 255 : a);
}

void ColorGUI::close_gui() { closed = 1; }
int ColorGUI::button_press_gui() { return 0; }
int ColorGUI::button_release_gui() { return 0; }
int ColorGUI::cursor_motion_gui() { return 0; }

// Ignored before create_objects() and after close_gui(). The handler runs on the caller's thread
// and its result is passed back.
int ColorGUI::user_choose(int c, int a) {
  if (!created || closed) return 0;
  color = c & 0xffffff;
  alpha = a < 0 ? 0 : (a > 255 ? 255 : a);
  return handle_new_color(color, alpha);
}
