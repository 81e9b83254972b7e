// The host's widget toolkit, as a headless model.
//
// Nothing is drawn on a screen: every widget keeps its state (position, size,
// value, text, range, visibility, enabled, colour, images) and its parent, and
// a test (or a command-line host) acts on it through the user_* operations,
// which change the state as the user would and then run the widget's handler.
#pragma once

#include "nrv_api.h"
#include "threads.h"
#include <atomic>
#include <string>
#include <vector>

class VFrame;
class KT_Theme;
class KT_SubWindow;
struct XEvent;

enum { LARGEFONT = 1, MEDIUMFONT = 2, SMALLFONT = 3, MEDIUMFONT_3D = 4 };

// Pointer shapes (KT_SubWindow::set_cursor): the arrow, the hand over
// something that can be dragged, the cross hair of a drawing area.
enum { KT_ARROW_CURSOR = 0, KT_HAND_CURSOR = 7, KT_CROSS_CURSOR = 12 };

// Modifier keys held during a key or pointer event (the user_* operations
// take them as a mask; ctrl_down, shift_down and alt_down ask during the
// handler).
enum { KT_CTRL_MASK = 1, KT_SHIFT_MASK = 2, KT_ALT_MASK = 4 };

// Key codes of keys that are no characters (KT_Window::get_keypress).
enum {
  KT_KEY_UP = 0x100,
  KT_KEY_DOWN = 0x101,
  KT_KEY_LEFT = 0x102,
  KT_KEY_RIGHT = 0x103,
  KT_KEY_BACKSPACE = 0x106,
  KT_KEY_DELETE = 0x11c,
  KT_KEY_HELP = 0x130,
  // Abandons the text typed into a box (text boxes that keep the value of
  // their activation put it back).
  KT_KEY_ABANDON = 263
};

// One recorded drawing operation of a sub-window or of a window's own area.
// Lines keep their two end points; boxes, rectangles and clears keep x, y, w
// and h in x1, y1, x2, y2; a pixel and a text keep their position in x1, y1
// (a text its baseline's left end).
struct NRV_API KT_DrawOp {
  enum Kind { LINE, BOX, RECTANGLE, PIXEL, CLEAR, TEXT, PIXMAP, CIRCLE, DISC, VFRAME };
  Kind kind;
  int x1, y1, x2, y2;
  int color;  // RGB 0xrrggbb: the drawing colour, or the background for CLEAR
  int line_width = 1;
  int dashes = 0;  // dash length of a dashed line, 0 solid
  std::string text;
};

class NRV_API KT_Resources {
 public:
  // Design sizes are multiplied by these.
  double x_scale = 1.0;
  double y_scale = 1.0;
  // Processors of the machine; get() sets it from the system.
  int machine_cpus = 1;
  // Theme colours the toolkit draws with.
  int bg_color = 0x333333;
  int default_text_color = 0xdddddd;
  int border_light = 0x606060, border_dark = 0x101010;
  static KT_Resources* get();
  // The theme's background colour (bg_color).
  int get_bg_color() const { return bg_color; }
  // Text of widgets that are disabled.
  int disabled_text_color = 0x808080;

  // -- what a theme sets (theme.h), in declaration order ----------------------
  int res_color_01 = 0, res_color_02 = 0, res_color_03 = 0;
  int text_color = 0xdddddd;  // the plug-ins' parameter windows draw text in it
  int res_color_04 = 0, res_color_05 = 0, res_color_06 = 0, res_color_07 = 0, res_color_08 = 0;
  VFrame* menu_popup_bg = nullptr;
  VFrame** menubar_images = nullptr;
  VFrame* menubar_bg = nullptr;
  VFrame* spare_image_1 = nullptr;
  int res_size_01 = 0;
  int res_color_09 = 0, res_color_10 = 0;
  int res_size_02 = 0, res_size_03 = 0;
  int res_color_11 = 0;
  VFrame** menuitem_images = nullptr;
  int res_color_12 = 0, res_color_13 = 0;
  int res_value_01 = 0, res_value_02 = 0;
  int res_color_14 = 0, res_color_15 = 0;
  int res_color_16 = 0, res_color_17 = 0, res_color_18 = 0;
  int res_color_19 = 0;
  int res_color_20 = 0, res_color_21 = 0, res_color_22 = 0;
  int res_color_23 = 0;
  int res_color_24 = 0;
  int res_color_25 = 0;
  int res_color_26 = 0;
  VFrame* toggle_highlight_image = nullptr;
  VFrame** ok_images = nullptr;
  VFrame** cancel_images = nullptr;
  VFrame** filebox_text_images = nullptr;
  VFrame** filebox_icons_images = nullptr;
  VFrame** filebox_updir_images = nullptr;
  VFrame** filebox_newfolder_images = nullptr;
  VFrame** filebox_rename_images = nullptr;
  VFrame** filebox_descend_images = nullptr;
  VFrame** filebox_delete_images = nullptr;
  VFrame** filebox_reload_images = nullptr;
  VFrame** file_size_images = nullptr;
  VFrame** generic_button_images = nullptr;
  int res_size_04 = 0;
  VFrame** ok_images_2 = nullptr;
  VFrame** checkbox_images = nullptr;
  VFrame** radial_images = nullptr;
  VFrame* check_image = nullptr;
  VFrame** tumble_images = nullptr;
  VFrame* bar_image = nullptr;
  VFrame* spare_image_2 = nullptr;
  VFrame** listbox_button_images = nullptr;
  VFrame** listbox_column_images = nullptr;
  VFrame* listbox_up_image = nullptr;
  VFrame* listbox_dn_image = nullptr;
  int res_size_05 = 0;
  int res_color_27 = 0;
  int res_size_06 = 0;
  int res_color_28 = 0, res_color_29 = 0, res_color_30 = 0, res_color_31 = 0;
  int res_color_32 = 0, res_color_33 = 0, res_color_34 = 0;
  int res_color_35 = 0, res_color_36 = 0, res_color_37 = 0;
  VFrame** hslider_images = nullptr;
  VFrame** vslider_images = nullptr;
  VFrame** hscroll_images = nullptr;
  VFrame** vscroll_images = nullptr;
  int res_size_07 = 0;
  VFrame** pan_images = nullptr;
  int res_color_38 = 0;
  VFrame** pot_images = nullptr;
  int res_value_03 = 0;
  int res_color_39 = 0;
  VFrame** xmeter_images = nullptr;
  VFrame** ymeter_images = nullptr;
  int res_color_40 = 0;
  int res_size_08 = 0;
  VFrame** progress_images = nullptr;
  int res_size_09 = 0;
  int res_color_41 = 0, res_color_42 = 0;
  VFrame** glyph_images = nullptr;
};

class KT_Pixmap;

// One painting of a window's background by a theme (KT_WindowBase::draw_box
// and the segment and frame painters), recorded with colour, geometry and
// image.  For draw_vframe, src_* hold the source rectangle as given.
struct NRV_API KT_PaintOp {
  enum Kind { BOX, SEGMENT3H, SEGMENT3V, SEGMENT9, VFRAME };
  Kind kind;
  int x, y, w, h;
  int color;
  VFrame* image = nullptr;
  int src_x = 0, src_y = 0, src_w = 0, src_h = 0;
};

// A design size in pixels at the resources' horizontal (kt_xs) or vertical
// (kt_ys) scale factor, truncated toward zero and held to the range of int
// (a product that is no number gives 0).  Window and widget sizes and
// positions go through these.
NRV_API int kt_xs(double design);
NRV_API int kt_ys(double design);

class NRV_API KT_WindowBase {
 public:
  KT_WindowBase(int x, int y, int w, int h);
  virtual ~KT_WindowBase();
  KT_WindowBase(const KT_WindowBase&) = delete;
  KT_WindowBase& operator=(const KT_WindowBase&) = delete;

  static KT_Resources* get_resources() { return KT_Resources::get(); }

  // The toolkit owns what is added: it deletes its children.
  template <typename T>
  T* add_subwindow(T* child) {
    add_child(child);
    return child;
  }
  template <typename T>
  T* add_tool(T* child) {
    add_child(child);
    return child;
  }
  void add_child(KT_WindowBase* child);
  // Removes (without deleting) a child.
  void remove_child(KT_WindowBase* child);
  KT_WindowBase* get_parent() const { return parent; }
  KT_WindowBase* get_top_level();
  const std::vector<KT_WindowBase*>& get_children() const { return children; }

  virtual int create_objects() { return 0; }
  virtual int handle_event() { return 0; }
  virtual int close_event() { return 0; }
  virtual int resize_event(int w, int h);
  virtual int translation_event() { return 0; }

  int get_x() const { return x; }
  int get_y() const { return y; }
  int get_w() const { return w; }
  int get_h() const { return h; }
  virtual int reposition_window(int x, int y, int w = -1, int h = -1);
  int resize_window(int w, int h) { return reposition_window(x, y, w, h); }

  virtual int show_window(int flush = 1);
  virtual int hide_window(int flush = 1);
  int is_hidden() const { return hidden; }
  void flush() { flushes++; }
  void sync_display() { flushes++; }
  int get_flushes() const { return flushes; }
  virtual void enable();
  virtual void disable();
  int get_enabled() const { return enabled; }
  int is_enabled() const { return enabled; }

  void set_color(int c) { color = c; }
  int get_color() const { return color; }
  void set_font(int f) { font = f; }
  int get_font() const { return font; }

  // The window lock of the top-level window.  Any thread that writes the
  // widgets of a window from outside its handlers takes it first; the title
  // of the last lock is kept for tests.
  void lock_window(const char* location = nullptr);
  void unlock_window();
  const char* get_last_lock_title();
  int get_lock_count();
  // The window lock held while one user event's handler runs, as the
  // toolkit's event loop holds it: handlers never interleave with a
  // plug-in's update_gui or render_gui.  Neither counted nor titled.
  class NRV_API EventLock {
   public:
    explicit EventLock(KT_WindowBase* widget);
    ~EventLock();
    EventLock(const EventLock&) = delete;
    EventLock& operator=(const EventLock&) = delete;

   private:
    Mutex* lock;
  };

  // A short name of the widget's kind ("Title", "FSlider", ...), for tests
  // and for the command-line host's listing.
  virtual const char* kind() const { return "Window"; }
  // The widget's label or text, as shown.
  virtual std::string label() const { return std::string(); }

  // Size helpers of the toolkit.
  static int get_text_width(int font, const char* text);
  static int get_text_height(int font, const char* text = nullptr);
  // Height of the font above its baseline.
  static int get_text_ascent(int font);

  // Modifier keys held in the key or pointer event being handled (one state
  // for the toolkit: the keyboard's).  The user_* operations that take a
  // modifier mask set it for their event.
  static int ctrl_down();
  static int shift_down();
  static int alt_down();
  static int get_modifiers();
  static void set_modifiers(int mask);

  // -- the window grab (windowgrab.h) ------------------------------------------
  // This window takes another window's pointer events (the compositor's):
  // non-zero when it now gets them through grab_event, 0 when that window is
  // held already or refuses.  ungrab gives them back (non-zero when this
  // window held them).  handle_ungrab runs when the host takes them away;
  // grab_event_count() is the number of grabbed events still waiting.
  int grab(KT_WindowBase* window);
  int ungrab(KT_WindowBase* window);
  virtual int grab_event(XEvent* event) { return (void)event, 0; }
  virtual int handle_ungrab() { return 0; }
  int grab_event_count();

  // -- repeaters ------------------------------------------------------------------
  // A repeater of a period in milliseconds, the period also naming it: while
  // set, repeat_event(period) runs every period.  Setting a running one or
  // stopping a stopped one changes nothing.  Headless: nothing runs by
  // itself; user_tick(period) plays one tick of a running repeater (under the
  // window's event lock) and returns repeat_event's result, -1 when the
  // repeater is not set.
  int set_repeat(int64 period);
  int unset_repeat(int64 period);
  virtual int repeat_event(int64 period) { return (void)period, 0; }
  int is_repeating(int64 period) const;
  int user_tick(int64 period);

 protected:
  int x, y, w, h;
  int hidden = 0;
  int enabled = 1;
  int color = -1;
  int font = MEDIUMFONT;
  int flushes = 0;

 private:
  KT_WindowBase* parent = nullptr;
  std::vector<KT_WindowBase*> children;
  // Made by the first lock_window of any thread; two threads locking a new
  // window at once still share one.
  std::atomic<Mutex*> window_lock{nullptr};
  Mutex* top_window_lock();
  std::string last_lock_title;
  int lock_count = 0;
  std::vector<int64> repeaters;

 public:
  // A theme's painting of the window (recorded, get_paintings): a box in
  // the current colour; a strip of width w (h for the vertical one) or a box
  // of w x h built from an image's three or nine segments; an image, whole
  // at its own size when w and h are -1.
  void draw_box(int x, int y, int w, int h, KT_Pixmap* pixmap);
  void draw_3segmenth(int x, int y, int w, VFrame* image, KT_Pixmap* pixmap = nullptr);
  void draw_3segmentv(int x, int y, int h, VFrame* image, KT_Pixmap* pixmap = nullptr);
  void draw_9segment(int x, int y, int w, int h, VFrame* image, KT_Pixmap* pixmap = nullptr);
  void draw_vframe(VFrame* image, int dest_x, int dest_y, int dest_w = -1, int dest_h = -1,
                   int src_x = 0, int src_y = 0, int src_w = -1, int src_h = -1,
                   KT_Pixmap* pixmap = nullptr);
  const std::vector<KT_PaintOp>& get_paintings() const { return paintings; }

  // A sunken (is_down 1) or raised frame of w x h at (x, y), in the theme's
  // border colours.  Headless: the window records it (get_3d_borders).
  struct Border3D {
    int x, y, w, h, is_down;
  };
  void draw_3d_border(int x, int y, int w, int h, int is_down);
  const std::vector<Border3D>& get_3d_borders() const { return borders_3d; }

 private:
  std::vector<Border3D> borders_3d;
  std::vector<KT_PaintOp> paintings;
};

// A top-level window.
class NRV_API KT_Window : public KT_WindowBase {
 public:
  KT_Window(const char* title, int x, int y, int w, int h, int min_w = -1, int min_h = -1,
            int allow_resize = 1, int private_color = 0, int hide = 0, int bg_color = -1,
            VFrame* bg_pixmap = nullptr, int group_it = 1);
  ~KT_Window() override;
  const char* get_title() const { return title.c_str(); }
  void set_title(const char* t) { title = t ? t : ""; }
  int get_min_w() const { return min_w; }
  int get_min_h() const { return min_h; }
  int get_resizable() const { return allow_resize; }
  // The construction's other arguments, as given.
  int get_private_color() const { return private_color; }
  int get_hide_at_start() const { return hide_at_start; }
  int get_bg_color() const { return bg_color; }
  VFrame* get_bg_pixmap() const { return bg_pixmap; }
  int get_group_it() const { return group_it; }
  // The keyword of the window's context help (what the help key shows).
  void set_context_help(const char* keyword) { context_help = keyword ? keyword : ""; }
  const char* get_context_help() const { return context_help.c_str(); }
  const char* kind() const override { return "Window"; }
  // Ends the window's event loop with a result.  Headless: the result is
  // kept (-1 while the window runs).
  void set_done(int result) { done_result = result; }
  int get_done_result() const { return done_result; }

  // Modal dialogs (dialog.h): run_window waits for the user and returns the
  // result given to set_done (the OK button 0; Cancel or closing 1).
  int run_window();

  // -- the window's own area (scales and labels beside its widgets) ----------------
  // Recorded like a sub-window's drawing, in the widget's colour and font.
  void draw_line(int x1, int y1, int x2, int y2);
  void draw_text(int x, int y, const char* text);
  // A filled box in the widget's colour (nothing when w or h <= 0), recorded
  // as BOX.
  using KT_WindowBase::draw_box;
  void draw_box(int x, int y, int w, int h);
  const std::vector<KT_DrawOp>& get_drawing() const { return drawing; }
  void forget_drawing() { drawing.clear(); }
  // Shows a part of the window's own area; recorded (get_flashed).
  struct Flash {
    int x, y, w, h, flush;
  };
  void flash(int x, int y, int w, int h, int flush = 1);
  const std::vector<Flash>& get_flashed() const { return flashed; }

  // -- keys ----------------------------------------------------------------------
  // Runs for a key pressed while the window has the focus; the key is
  // get_keypress().  Default: the context help's check.
  virtual int keypress_event();
  int get_keypress() const { return keypress; }
  // Runs when a key is let go (get_keypress() is the key).  Default: 0.
  virtual int keyrelease_event() { return 0; }
  // The user presses a key, with the modifier keys of the mask held: the
  // active drawing area's keypress_event, then (when that returned 0) the
  // window's runs, and the result is returned.
  int user_key(int key, int modifiers = 0);
  // The user lets a key go: keyrelease_event runs.
  int user_key_release(int key, int modifiers = 0);
  // Shows the window's help when the key is the help key; 1 when shown.
  // Every call is counted (get_context_help_checks).
  int context_help_check_and_show();
  // Shows the window's help whatever the key (a shortcut of the window's own).
  int context_help_show() {
    context_help_shown++;
    return 1;
  }
  int get_context_help_shown() const { return context_help_shown; }
  int get_context_help_checks() const { return context_help_checks; }

  // Takes the keyboard focus away from the window's text boxes and from its
  // active drawing area, whose deactivate runs (a press on a drawing area or
  // a marker does this first); counted.
  void deactivate();
  int get_deactivations() const { return deactivations; }
  // The drawing area that takes the keys (null: none).  user_key offers a
  // key to it first; the window's keypress_event runs when it returns 0.
  void set_active_subwindow(KT_SubWindow* subwindow) { active_subwindow = subwindow; }
  KT_SubWindow* get_active_subwindow() const { return active_subwindow; }
  // The window's background colour as shown (0xRRGGBB): the one it was made
  // with, else the theme's.
  int get_shown_bg_color() const;

  // The user resizes the window: resize_event runs with the new size while
  // get_w() and get_h() still give the old one (a window's handler moves its
  // widgets by the difference); the window then has the new size.
  int user_resize(int w, int h);

 private:
  std::vector<KT_DrawOp> drawing;
  std::vector<Flash> flashed;
  int keypress = 0;
  int context_help_shown = 0;
  int context_help_checks = 0;
  int deactivations = 0;
  KT_SubWindow* active_subwindow = nullptr;
  std::string title;
  int min_w, min_h, allow_resize;
  int private_color, hide_at_start, bg_color;
  VFrame* bg_pixmap;
  int group_it;
  std::string context_help;
  int done_result = -1;
};

class NRV_API KT_Title : public KT_WindowBase {
 public:
  KT_Title(int x, int y, const char* text, int font = MEDIUMFONT, int color = -1, int centered = 0,
           int fixed_w = 0);
  int update(const char* text, int flush = 1);
  int update(float value);
  // The width a title of this text takes in this font (the window's font
  // metrics; the window may be null).
  static int calculate_w(KT_WindowBase* window, const char* text, int font = MEDIUMFONT);
  const char* get_text() const { return text.c_str(); }
  const char* kind() const override { return "Title"; }
  std::string label() const override { return text; }

 private:
  std::string text;
};

class NRV_API KT_TextBox : public KT_WindowBase {
 public:
  KT_TextBox(int x, int y, int w, int rows, const char* text, int has_border = 1,
             int font = MEDIUMFONT);
  KT_TextBox(int x, int y, int w, int rows, int64 value, int has_border = 1,
             int font = MEDIUMFONT);
  KT_TextBox(int x, int y, int w, int rows, float value, int has_border = 1,
             int font = MEDIUMFONT, int precision = 4);
  int update(const char* text);
  int update(int64 value);
  int update(float value);
  using KT_WindowBase::disable;
  // Disables the box; a non-zero flush also flushes the window.
  void disable(int flush) {
    disable();
    if (flush) this->flush();
  }
  // Height of a box of `rows` rows in a font.
  static int calculate_h(int font, int rows = 1) { return rows * get_text_height(font) + 8; }
  const char* get_text() const { return text.c_str(); }
  void set_precision(int p) { precision = p; }
  int get_precision() const { return precision; }
  // The user types text (replacing what was there) and the handler runs.
  int user_type(const char* text);
  const char* kind() const override { return "TextBox"; }
  std::string label() const override { return text; }

  // -- editing ------------------------------------------------------------------
  // activate: the box takes the keys; deactivate: it gives them up.
  virtual int activate();
  virtual int deactivate();
  int is_active() const { return active_box; }
  // A key while the box is active (get_keypress()): a printable character
  // is added to the text, backspace takes the last one off; either changes
  // the text and runs handle_event.  Other keys are not taken (0).
  virtual int keypress_event();
  // A pointer press (get_buttonpress(); is_event_win() when it is for this
  // box): buttons 1 to 3 activate the box (1), other buttons are not taken.
  virtual int button_press_event();
  virtual int motion_event() { return 0; }
  int get_keypress() const { return keypress; }
  int get_buttonpress() const { return button; }
  int is_event_win() const { return event_win; }
  // The user's actions, each under the window's event lock: enters the box
  // (activate), types the characters one key each, presses one key, turns
  // the wheel over it (button 4 up, 5 down), leaves it (deactivate).
  int user_enter();
  int user_keys(const char* text);
  int user_key(int key);
  int user_wheel(int button);
  int user_leave();

 private:
  std::string text;
  int precision = 4;
  int active_box = 0;
  int keypress = 0, button = 0, event_win = 0;
};

// A text box with up/down arrows.  create_objects() adds the tumble box to
// the parent window given at construction (which then owns and deletes it,
// like any widget) and the text box inside it.
class NRV_API KT_TumbleTextBox : public KT_WindowBase {
 public:
  KT_TumbleTextBox(KT_WindowBase* parent_window, float default_value, float min, float max, int x,
                   int y, int text_w, int precision = 4);
  KT_TumbleTextBox(KT_WindowBase* parent_window, int64 default_value, int64 min, int64 max, int x,
                   int y, int text_w);
  ~KT_TumbleTextBox() override;
  int create_objects() override;
  int handle_event() override { return 1; }
  virtual int handle_up_event();
  virtual int handle_down_event();
  const char* get_text() const;
  float get_value() const;
  int64 get_value_int() const;
  int update(const char* text);
  int update(float value);
  int update(int64 value);
  void set_increment(float value) { increment = value; }
  float get_increment() const { return increment; }
  void set_precision(int p);
  void set_boundaries(float min, float max) { this->min = min, this->max = max; }
  int reposition_window(int x, int y, int w = -1, int h = -1) override;
  KT_TextBox* get_textbox() { return textbox; }
  void enable() override;
  void disable() override;
  // Disables the box and its text; a non-zero flush also flushes the window.
  void disable(int flush) {
    disable();
    if (flush) this->flush();
  }
  int show_window(int flush = 1) override;
  int hide_window(int flush = 1) override;
  // The user types into the box.
  int user_type(const char* text);
  // The user clicks an arrow.
  int user_up() { return handle_up_event(); }
  int user_down() { return handle_down_event(); }
  const char* kind() const override { return "TumbleTextBox"; }
  std::string label() const override { return get_text(); }

 private:
  KT_WindowBase* parent_window;
  KT_TextBox* textbox = nullptr;
  int text_w;
  float default_value, min, max;
  int is_int;
  int precision;
  float increment = 1;
};

class NRV_API KT_Slider : public KT_WindowBase {
 public:
  KT_Slider(int x, int y, int vertical, int pixels, int pointer_motion_range, int use_caption,
            VFrame** images);
  // Caption shown beside the slider; the default formats the value.
  virtual char* get_caption();
  void enable_show_value(int value) { show_value = value; }
  int get_show_value() const { return show_value; }
  int get_pixels() const { return pixels; }
  int get_pointer_motion_range() const { return pointer_motion_range; }
  int get_vertical() const { return vertical; }
  // Length of the track in pixels that the value spans.
  int get_span(int pixels) const;
  static int get_span(int vertical, int pixels);
  // The text shown when the pointer rests on the slider.
  void set_tooltip(const char* text) { tooltip = text ? text : ""; }
  const char* get_tooltip() const { return tooltip.c_str(); }

 protected:
  std::string tooltip;
  int vertical, pixels, pointer_motion_range, use_caption, show_value = 1;
  VFrame** images;
  char caption[64] = {0};
};

class NRV_API KT_FSlider : public KT_Slider {
 public:
  KT_FSlider(int x, int y, int vertical, int pixels, int pointer_motion_range, float minvalue,
             float maxvalue, float value, int use_caption = 0, VFrame** images = nullptr);
  float get_value() const { return value; }
  float get_length() const { return maxvalue - minvalue; }
  float get_min() const { return minvalue; }
  float get_max() const { return maxvalue; }
  int update(float value);
  int update(int pixels, float value, float minvalue, float maxvalue);
  void set_precision(float p) { precision = p; }
  float get_precision() const { return precision; }
  void set_pagination(float small_change, float big_change);
  float get_small_change() const { return small_change; }
  float get_big_change() const { return big_change; }
  // One small step up or down (the wheel, the arrow keys), held to the
  // range; the handler does not run.
  int increase_value();
  int decrease_value();
  // Pixels the pointer moves to cross the whole range.
  void set_pointer_motion_range(int value) { pointer_motion_range = value; }
  char* get_caption() override;
  // The user drags the slider to value (clamped to the range).
  int user_move(float value);
  const char* kind() const override { return "FSlider"; }

 protected:
  float minvalue, maxvalue, value;
  float precision = 0.1f;
  float small_change = 0, big_change = 0;  // 0: a hundredth and a tenth of the range
};

class NRV_API KT_ISlider : public KT_Slider {
 public:
  KT_ISlider(int x, int y, int vertical, int pixels, int pointer_motion_range, int64 minvalue,
             int64 maxvalue, int64 value, int use_caption = 0, VFrame** images = nullptr,
             int* output = nullptr);
  int64 get_value() const { return value; }
  int64 get_min() const { return minvalue; }
  int64 get_max() const { return maxvalue; }
  int update(int64 value);
  int update(int pixels, int64 value, int64 minvalue, int64 maxvalue);
  char* get_caption() override;
  int user_move(int64 value);
  const char* kind() const override { return "ISlider"; }

 protected:
  int64 minvalue, maxvalue, value;
  int* output;
};

// A toggle.  Its images, when given, are five frames in the order of the
// states below (the toggle takes the size of the first); it shows the image
// of get_status(); without images it is a box with its caption.  A left
// click (press and release on it) flips the value, or sets it on with radio
// behaviour (set_radial), and runs the handler; a press of another button or
// a release outside does nothing.  Drag selection (set_select_drag) lets a
// drag that starts on one toggle go on over others: their motion events see
// it (get_drag_toggle) and act on it in their own handler.
class NRV_API KT_Toggle : public KT_WindowBase {
 public:
  enum { TOGGLE_UP, TOGGLE_UPHI, TOGGLE_CHECKED, TOGGLE_DOWN, TOGGLE_CHECKEDHI };
  KT_Toggle(int x, int y, VFrame** images, int value, const char* caption = "",
            int bottom_justify = 0, int font = MEDIUMFONT, int color = -1);
  void set_tooltip(const char* text) { tooltip = text ? text : ""; }
  const char* get_tooltip() const { return tooltip.c_str(); }
  // The image shown: one of the states above.
  int get_status() const;
  VFrame** get_images() const { return images; }
  void set_radial(int value) { radial = value; }
  int get_radial() const { return radial; }
  void set_select_drag(int value) { select_drag = value; }
  int get_select_drag() const { return select_drag; }
  // The toggle a drag started on, null without a drag.
  static KT_Toggle* get_drag_toggle();

  // Pointer events, in the toggle's own coordinates.  The defaults: a press
  // on the toggle holds it down (1: taken), motion shows the hover image, a
  // release on the toggle it was pressed on ends the click.
  virtual int button_press_event();
  virtual int button_release_event();
  virtual int cursor_motion_event();
  // Key events the toggle sees; the key is the top-level window's
  // get_keypress().  Defaults: 0.
  virtual int keypress_event() { return 0; }
  virtual int keyrelease_event() { return 0; }
  int get_keypress();
  int get_cursor_x() const { return cursor_x; }
  int get_cursor_y() const { return cursor_y; }
  // The cursor relative to the toggle's top-level window; the button of the
  // press being handled (0 outside a press).
  int get_window_cursor_x();
  int get_window_cursor_y();
  int get_buttonpress() const { return button; }
  // Whether the pointer lies on the toggle: 0 <= x < w, 0 <= y < h.
  int cursor_inside() const;
  // The user presses, moves or lets go the pointer at x, y of the toggle
  // with the modifier keys of the mask held; the event runs.
  // The button is 1 left, 2 middle, 3 right.
  int user_press(int x, int y, int button = 1, int modifiers = 0);
  int user_motion(int x, int y, int modifiers = 0);
  int user_release(int x, int y, int modifiers = 0);
  // The user presses or lets go a key while the toggle sees the keys.
  int user_keypress(int key, int modifiers = 0);
  int user_keyrelease(int key, int modifiers = 0);

  // The face: the image of the state and what the owner draws over it
  // (texts in the widget's colour and font), recorded for tests.
  virtual int draw_face(int flash = 1);
  void draw_text(int x, int y, const char* text);
  const std::vector<KT_DrawOp>& get_face_drawing() const { return face; }
  int get_face_status() const { return face_status; }

  int get_value() const { return value; }
  int set_value(int value, int draw = 1) { return update(value, draw); }
  virtual int update(int value, int draw = 1);
  // Blinks the toggle n times, ms milliseconds each, to draw the eye (a
  // refused switch).  Headless: counted (get_flickers).
  void flicker(int n = 3, int ms = 66);
  int get_flickers() const { return flickers; }
  // The user clicks: the value flips and the handler runs.
  int user_toggle();
  // The user sets the value (the handler runs when it changed or always
  // when force is set).
  int user_set(int value);
  std::string label() const override { return caption; }
  const char* get_caption_text() const { return caption.c_str(); }
  const char* kind() const override { return "Toggle"; }

 protected:
  int value;
  std::string caption;
  VFrame** images;
  std::string tooltip;
  int button = 0;
  int radial = 0, select_drag = 0;
  int cursor_x = -1, cursor_y = -1, pressed = 0, hover = 0;
  int face_status = TOGGLE_UP;
  std::vector<KT_DrawOp> face;
  int own_key = 0;
  int flickers = 0;
};

class NRV_API KT_CheckBox : public KT_Toggle {
 public:
  KT_CheckBox(int x, int y, int value, const char* text = "", int font = MEDIUMFONT,
              int color = -1);
  // The address form: shows *value (read once, here) and keeps the address;
  // its handler writes the state there.
  KT_CheckBox(int x, int y, int* value, const char* text = "", int font = MEDIUMFONT,
              int color = -1);
  // Address form: writes the state into the field and returns 1; otherwise
  // the toggle's default.
  int handle_event() override;
  const char* kind() const override { return "CheckBox"; }
  static int calculate_w(const char* text, int font = MEDIUMFONT);
  // The size of a check box with this caption in this font: calculate_w
  // wide, as high as the box or the text, whichever is higher.  A null
  // pointer is skipped.
  static void calculate_extents(KT_WindowBase* gui, int* w, int* h, const char* caption = "",
                                int font = MEDIUMFONT);

 private:
  int* field = nullptr;
};

class NRV_API KT_Radial : public KT_Toggle {
 public:
  KT_Radial(int x, int y, int value, const char* text = "", int font = MEDIUMFONT, int color = -1);
  const char* kind() const override { return "Radial"; }
};

class NRV_API KT_Button : public KT_WindowBase {
 public:
  KT_Button(int x, int y, VFrame** images);
  KT_Button(int x, int y, int w, VFrame** images);
  // The user clicks: the handler runs.
  int user_click();
  VFrame** get_images() const { return images; }
  const char* kind() const override { return "Button"; }
  void set_tooltip(const char* text) { tooltip = text ? text : ""; }
  const char* get_tooltip() const { return tooltip.c_str(); }

 protected:
  VFrame** images;
  std::string tooltip;
};

class NRV_API KT_GenericButton : public KT_Button {
 public:
  KT_GenericButton(int x, int y, const char* text, VFrame** images = nullptr, int color = -1);
  KT_GenericButton(int x, int y, int w, const char* text, VFrame** images = nullptr);
  const char* get_text() const { return text.c_str(); }
  void set_text(const char* t) { text = t ? t : ""; }
  static int calculate_w(KT_WindowBase* gui, const char* text);
  static int calculate_h();
  // Draws the button's face again; counted (get_faces_drawn).
  virtual int draw_face(int flash = 1);
  int get_faces_drawn() const { return faces_drawn; }
  const char* kind() const override { return "GenericButton"; }
  std::string label() const override { return text; }

 private:
  std::string text;
  int faces_drawn = 0;
};

// A scroll bar over `length` units of which `handle_length` show, from
// `position` on; `pixels` long on the screen.
enum { SCROLL_HORIZ = 0, SCROLL_VERT = 1 };
class NRV_API KT_ScrollBar : public KT_WindowBase {
 public:
  KT_ScrollBar(int orientation, int x, int y, int pixels, int64 length, int64 position,
               int64 handle_length);
  int64 get_value() const { return position; }
  int64 get_position() const { return position; }
  int64 get_length() const { return length; }
  int64 get_handlelength() const { return handle_length; }
  int get_pixels() const { return pixels; }
  int get_orientation() const { return orientation; }
  // The thickness a horizontal (0) or vertical (1) scroll bar takes:
  // span[orientation], 17 until set.
  static int get_span(int orientation);
  static int span[2];
  int update_length(int64 length, int64 position, int64 handle_length, int flush = 1);
  int update_value(int64 position);
  // Moves the bar and sets its length on the screen.
  int reposition_window(int x, int y, int pixels);
  // The user drags the bar to a position (held to 0 .. length - handle
  // length); the handler runs.
  int user_scroll(int64 position);
  const char* kind() const override { return "ScrollBar"; }

 private:
  void set_pixels(int p);
  int orientation, pixels;
  int64 length, position, handle_length;
};

class NRV_API KT_Bar : public KT_WindowBase {
 public:
  KT_Bar(int x, int y, int w, VFrame* image = nullptr);
  const char* kind() const override { return "Bar"; }
};

// Finds the first widget below root (depth first) of the given kind whose
// label is text (any label when text is null).  For tests.
NRV_API KT_WindowBase* kt_find_widget(KT_WindowBase* root, const char* kind,
                                      const char* text = nullptr);
// Every widget below root of the given kind, in creation order.
NRV_API std::vector<KT_WindowBase*> kt_find_widgets(KT_WindowBase* root, const char* kind);
