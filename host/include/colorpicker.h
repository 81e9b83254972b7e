// Colour buttons and the colour picker of the toolkit.
//
// A ColorButton shows a colour (0xrrggbb) and an alpha (0..255).  A click
// opens the picker, which runs on a thread of its own: the colour and alpha
// the button showed are kept in orig_color and orig_alpha, every colour the
// user picks is shown on the button and handed to handle_new_color on the
// picker's thread, and when the user closes the picker handle_done_event
// runs there with the result (0: accepted, any other value: cancelled) and
// the thread ends.
//
// Headless like the rest of the toolkit: the picker is a model on which a
// test (or the command-line host) acts as the user, with picker_pick and
// picker_done; each returns once the picker's thread has run the handler, so
// the effects can be checked at once.  close_picker ends an open picker
// without a done event (its window goes away with the button's) and waits
// for its thread.
#pragma once

#include "nrv_api.h"
#include "toolkit.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

class ColorButton;

// The picker of one button, on its own thread.
class NRV_API ColorPickerThread : public Thread {
 public:
  ColorPickerThread(ColorButton* button, const char* title, int color, int alpha, int use_alpha);
  ~ColorPickerThread() override;
  void run() override;

  const char* get_title() const { return title.c_str(); }
  int get_use_alpha() const { return use_alpha; }
  // The colour the picker shows.
  int get_color();
  int get_alpha();
  void update(int color, int alpha);
  // The picker is open until the user closes it or it is ended.
  int is_open();

  // Hands an action to the picker's thread and waits until it has run; -1
  // when the picker is no longer open.
  int post_pick(int color, int alpha);
  int post_done(int result);
  int post_quit();

 private:
  struct Action {
    enum Kind { pick, done, quit } kind;
    int a, b;
  };
  int post(Action action);
  ColorButton* button;
  std::string title;
  int use_alpha;
  std::mutex m;
  std::condition_variable cv;
  std::deque<Action> actions;
  long posted = 0, handled = 0;
  int open = 1;
  int color, alpha;
};

class NRV_API ColorButton : public KT_Button {
 public:
  // title: the picker's title; use_alpha: the picker edits the alpha too.
  ColorButton(const char* title, int x, int y, int w, int h, int color, int alpha,
              int use_alpha);
  ~ColorButton() override;

  // The user picked a colour (picker's thread).  Default: nothing.
  virtual int handle_new_color(int color, int alpha);
  // The user closed the picker (picker's thread).  Default: nothing.
  virtual void handle_done_event(int result);

  // A click opens the picker (or leaves an open one as it is).
  int handle_event() override;
  void start_picker();
  void close_picker();
  int picker_open();
  ColorPickerThread* get_picker() { return picker; }

  // Shows colour and alpha on the button and, when it is open, in the picker.
  void update_gui(int color, int alpha);
  int get_color();
  int get_alpha();
  const char* get_title() const { return title.c_str(); }
  int get_use_alpha() const { return use_alpha; }

  // The user's actions in the open picker; -1 when it is not open.
  int picker_pick(int color, int alpha);
  int picker_done(int result);

  const char* kind() const override { return "ColorButton"; }
  std::string label() const override { return title; }

  // The colour and alpha the button showed when the picker was opened.
  int orig_color, orig_alpha;

 private:
  friend class ColorPickerThread;
  void show_color(int color, int alpha);
  std::string title;
  int use_alpha;
  std::mutex m;
  int color, alpha;
  ColorPickerThread* picker = nullptr;
};

// A colour button drawn as a box filled with its colour.
class NRV_API ColorBoxButton : public ColorButton {
 public:
  ColorBoxButton(const char* title, int x, int y, int w, int h, int color, int alpha,
                 int use_alpha);
  const char* kind() const override { return "ColorBoxButton"; }
};

// -- the picker as a window of its own ---------------------------------------------
//
// A ColorPicker is not tied to a button: its owner opens the window with a
// colour (start_window) and gets the user's colours in handle_new_color,
// which runs on the picker's own thread (started with the window, ended by
// close_window) while the picker's window is locked.  Headless: user_choose
// acts as the user and returns once the handler has run.

class ColorPicker;

// The picker's window.
class NRV_API ColorWindow : public KT_Window {
 public:
  ColorWindow(ColorPicker* thread, const char* title, int color, int alpha);
  int get_color() const { return color; }
  int get_alpha() const { return alpha; }
  void update(int color, int alpha) { this->color = color, this->alpha = alpha; }
  const char* kind() const override { return "ColorWindow"; }
  ColorPicker* thread;

 private:
  int color, alpha;
};

class NRV_API ColorPicker {
 public:
  // do_alpha: the picker also edits an alpha value; title: the window title
  // (null gives "Color").
  explicit ColorPicker(int do_alpha = 0, const char* title = nullptr);
  virtual ~ColorPicker();
  ColorPicker(const ColorPicker&) = delete;
  ColorPicker& operator=(const ColorPicker&) = delete;

  // Opens the window on color (0xRRGGBB) and alpha (0..255), or raises the
  // open one and shows the colour there.
  void start_window(int color, int alpha, int ok_cancel = 0);
  // The user's new colour; the picker's window is locked while it runs.
  virtual int handle_new_color(int color, int alpha);
  // Shows a colour in the open window without reporting it.
  void update_gui(int color, int alpha);
  // Closes the window (if open) and ends the picker's thread, after a
  // handler that is running has returned.  Not to be called from the
  // picker's own handler.
  void close_window();
  ColorWindow* get_gui() const { return window; }
  int get_do_alpha() const { return do_alpha; }
  const char* get_title() const { return title.c_str(); }

  // As the user choosing a colour in the open window: the window shows it and
  // handle_new_color runs on the picker's thread with the window locked;
  // returns 1 once it has run, 0 when no window is open.
  int user_choose(int color, int alpha);
  // Whether the calling thread is the picker's own.
  int on_picker_thread();

 private:
  void run_picks();
  ColorWindow* window = nullptr;
  int do_alpha;
  std::string title;
  // The picker's thread and the choices handed to it.
  std::thread worker;
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::pair<int, int>> choices;
  long posted = 0, handled = 0;
  int quit = 0;
};

// The toolkit's colour chooser as a panel inside a window of the plug-in's
// own (not a window of its own, unlike ColorPicker): the owner selects the
// colour it starts with (start_selection), builds it (create_objects) and
// passes the window's close, done and pointer events on.  Every colour the
// user chooses reaches handle_new_color(0xrrggbb, alpha) on the window's
// thread; update_gui(colour, alpha) is how the owner shows a colour without
// it being reported.  Headless: user_choose acts as the user.
class NRV_API ColorGUI {
 public:
  explicit ColorGUI(KT_WindowBase* window);
  virtual ~ColorGUI();
  ColorGUI(const ColorGUI&) = delete;
  ColorGUI& operator=(const ColorGUI&) = delete;

  // The colour and alpha shown first; ok_cancel: the panel has OK and
  // Cancel buttons.
  void start_selection(int color, int alpha, int ok_cancel);
  void create_objects();
  // The user has chosen a colour.  Default: nothing (0).
  virtual int handle_new_color(int color, int alpha);
  // Shows a colour without reporting it.  Default: the panel shows it.
  virtual void update_gui(int color, int alpha);
  // The window closes: the panel stops taking choices.
  void close_gui();
  // Pointer events of the window; 1 when the panel used them (headless:
  // never, the panel has no area under the pointer).
  int button_press_gui();
  int button_release_gui();
  int cursor_motion_gui();

  int get_color() const { return color; }
  int get_alpha() const { return alpha; }
  int get_ok_cancel() const { return ok_cancel; }
  int is_created() const { return created; }
  int is_closed() const { return closed; }
  KT_WindowBase* get_window() const { return window; }
  // As the user choosing a colour: the panel shows it and handle_new_color
  // runs; its result is returned, or 0 when the panel is not built or is
  // closed.  Colour and alpha are held to 0xffffff and 0..255.
  int user_choose(int color, int alpha);

 private:
  KT_WindowBase* window;
  int color = 0, alpha = 255, ok_cancel = 0;
  int created = 0, closed = 0;
};
