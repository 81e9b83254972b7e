// The host's widget toolkit, as a headless model.
//
// Nothing is drawn on a screen: every widget keeps its state (position, size,
// value, text, range, visibility, enabled, colour, images) and its parent, and
// a test (or a command-line host) acts on it through the user_* operations,
// which change the state as the user would and then run the widget's handler.
#pragma once

#include "nrv_api.h"
#include "threads.h"
#include <string>
#include <vector>

class VFrame;
class KT_Theme;
class KT_SubWindow;

enum { LARGEFONT = 1, MEDIUMFONT = 2, SMALLFONT = 3, MEDIUMFONT_3D = 4 };

// Pointer shapes (KT_SubWindow::set_cursor): the arrow, the hand over
// something that can be dragged, the cross hair of a drawing area.
enum { KT_ARROW_CURSOR = 0, KT_HAND_CURSOR = 7, KT_CROSS_CURSOR = 12 };

// Key codes of keys that are no characters (KT_Window::get_keypress).
enum {
  KT_KEY_UP = 0x100,
  KT_KEY_DOWN = 0x101,
  KT_KEY_LEFT = 0x102,
  KT_KEY_RIGHT = 0x103,
  KT_KEY_BACKSPACE = 0x106,
  KT_KEY_DELETE = 0x11c,
  KT_KEY_HELP = 0x130
};

// One recorded drawing operation of a sub-window or of a window's own area.
// Lines keep their two end points; boxes, rectangles and clears keep x, y, w
// and h in x1, y1, x2, y2; a pixel and a text keep their position in x1, y1
// (a text its baseline's left end).
struct NRV_API KT_DrawOp {
  enum Kind { LINE, BOX, RECTANGLE, PIXEL, CLEAR, TEXT, PIXMAP, CIRCLE };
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
  // Text of widgets that are disabled.
  int disabled_text_color = 0x808080;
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
  Mutex* window_lock = nullptr;
  std::string last_lock_title;
  int lock_count = 0;

 public:
  // A sunken (is_down 1) or raised frame of w x h at (x, y), in the theme's
  // border colours.  Headless: the window records it (get_3d_borders).
  struct Border3D {
    int x, y, w, h, is_down;
  };
  void draw_3d_border(int x, int y, int w, int h, int is_down);
  const std::vector<Border3D>& get_3d_borders() const { return borders_3d; }

 private:
  std::vector<Border3D> borders_3d;
};

// A top-level window.
class NRV_API KT_Window : public KT_WindowBase {
 public:
  KT_Window(const char* title, int x, int y, int w, int h, int min_w = -1, int min_h = -1,
            int allow_resize = 1, int private_color = 0, int hide = 0, int bg_color = -1);
  ~KT_Window() override;
  const char* get_title() const { return title.c_str(); }
  void set_title(const char* t) { title = t ? t : ""; }
  int get_min_w() const { return min_w; }
  int get_min_h() const { return min_h; }
  int get_resizable() const { return allow_resize; }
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
  const std::vector<KT_DrawOp>& get_drawing() const { return drawing; }
  void forget_drawing() { drawing.clear(); }

  // -- keys ----------------------------------------------------------------------
  // Runs for a key pressed while the window has the focus; the key is
  // get_keypress().  Default: the context help's check.
  virtual int keypress_event();
  int get_keypress() const { return keypress; }
  // The user presses a key, with Ctrl and Shift held or not: the active
  // drawing area's keypress_event, then (when that returned 0) the window's
  // runs, and the result is returned.
  int user_key(int key, int ctrl = 0, int shift = 0);
  // Shows the window's help when the key is the help key; 1 when shown.
  // Every call is counted (get_context_help_checks).
  int context_help_check_and_show();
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
  // Whether Ctrl or Shift is held with the key being handled.
  int ctrl_down() const { return key_ctrl; }
  int shift_down() const { return key_shift; }
  // The window's background colour (0xRRGGBB): the one it was made with,
  // else the theme's.
  int get_bg_color() const { return bg_color; }

  // The user resizes the window: resize_event runs with the new size while
  // get_w() and get_h() still give the old one (a window's handler moves its
  // widgets by the difference); the window then has the new size.
  int user_resize(int w, int h);

 private:
  std::vector<KT_DrawOp> drawing;
  int keypress = 0;
  int context_help_shown = 0;
  int context_help_checks = 0;
  int deactivations = 0;
  KT_SubWindow* active_subwindow = nullptr;
  int key_ctrl = 0, key_shift = 0;
  int bg_color;
  std::string title;
  int min_w, min_h, allow_resize;
  int done_result = -1;
};

class NRV_API KT_Title : public KT_WindowBase {
 public:
  KT_Title(int x, int y, const char* text, int font = MEDIUMFONT, int color = -1, int centered = 0,
           int fixed_w = 0);
  int update(const char* text, int flush = 1);
  int update(float value);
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
  // Height of a box of `rows` rows in a font.
  static int calculate_h(int font, int rows = 1) { return rows * get_text_height(font) + 8; }
  const char* get_text() const { return text.c_str(); }
  void set_precision(int p) { precision = p; }
  int get_precision() const { return precision; }
  // The user types text (replacing what was there) and the handler runs.
  int user_type(const char* text);
  const char* kind() const override { return "TextBox"; }
  std::string label() const override { return text; }

 private:
  std::string text;
  int precision = 4;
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

 protected:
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
  // Pixels the pointer moves to cross the whole range.
  void set_pointer_motion_range(int value) { pointer_motion_range = value; }
  char* get_caption() override;
  // The user drags the slider to value (clamped to the range).
  int user_move(float value);
  const char* kind() const override { return "FSlider"; }

 protected:
  float minvalue, maxvalue, value;
  float precision = 0.1f;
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

// A switch.  With an image set (theme.h) it is as large as the set's first
// image, else a box with its caption.  Pointer events: user_press,
// user_motion and user_release take the cursor relative to the toggle and
// run the handlers below; the defaults flip the value on a left press and
// release inside the toggle and then run handle_event.
class NRV_API KT_Toggle : public KT_WindowBase {
 public:
  KT_Toggle(int x, int y, VFrame** images, int value, const char* caption = "",
            int bottom_justify = 0, int font = MEDIUMFONT, int color = -1);
  void set_tooltip(const char* text) { tooltip = text ? text : ""; }
  const char* get_tooltip() const { return tooltip.c_str(); }
  VFrame** get_images() const { return images; }
  virtual int button_press_event();
  virtual int cursor_motion_event();
  virtual int button_release_event();
  int user_press(int x, int y, int button = 1);
  int user_motion(int x, int y);
  int user_release(int x, int y);
  // The cursor of the event being handled, relative to the toggle and to its
  // top-level window; the button pressed (1 left, 2 middle, 3 right).
  int get_cursor_x() const { return cursor_x; }
  int get_cursor_y() const { return cursor_y; }
  int get_window_cursor_x();
  int get_window_cursor_y();
  int get_buttonpress() const { return button; }
  int cursor_inside() const { return cursor_x >= 0 && cursor_y >= 0 && cursor_x < w && cursor_y < h; }
  int get_value() const { return value; }
  int set_value(int value, int draw = 1) { return update(value, draw); }
  virtual int update(int value, int draw = 1);
  // The user clicks: the value flips and the handler runs.
  int user_toggle();
  // The user sets the value (the handler runs when it changed or always
  // when force is set).
  int user_set(int value);
  std::string label() const override { return caption; }
  const char* get_caption_text() const { return caption.c_str(); }

 protected:
  int value;
  std::string caption;
  VFrame** images;
  std::string tooltip;
  int cursor_x = -1, cursor_y = -1, button = 0;
  int pressed = 0;  // the default press handler took a press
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
  const char* kind() const override { return "GenericButton"; }
  std::string label() const override { return text; }

 private:
  std::string text;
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
