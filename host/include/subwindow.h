// A drawing area inside a window.  Headless like the rest of the toolkit:
// nothing reaches a screen, but every drawing operation is recorded with the
// colour it was drawn in, and drawn into a picture of the area, so that what
// a window shows can be checked.  Pointer events come through the user_*
// operations.
#pragma once

#include "nrv_api.h"
#include "toolkit.h"
#include <vector>

class KT_Pixmap;

// Buttons of pointer presses beyond 1 left, 2 middle and 3 right: the
// wheel turned up (away from the user) and down, one press per step.
enum { KT_WHEEL_UP = 4, KT_WHEEL_DOWN = 5 };

class NRV_API KT_SubWindow : public KT_WindowBase {
 public:
  // bg_color -1: the theme's background colour.
  KT_SubWindow(int x, int y, int w, int h, int bg_color = -1);
  ~KT_SubWindow() override;

  // The drawing colour is the widget's colour (set_color); it starts as the
  // theme's text colour.
  void draw_line(int x1, int y1, int x2, int y2);
  void draw_box(int x, int y, int w, int h);        // filled; nothing when w or h <= 0
  void draw_rectangle(int x, int y, int w, int h);  // outline
  void draw_pixel(int x, int y);
  // Fills the area with the background colour.  A clear that covers the
  // whole drawing area drops what was recorded before it, since none of it
  // can be seen any more.
  void clear_box(int x, int y, int w, int h);
  // Text with its baseline at y, in the widget's font and colour; recorded
  // (TEXT), not drawn into the picture.
  void draw_text(int x, int y, const char* text);
  // Shows what was drawn; counted.  The second form shows only the w x h
  // box at (x, y); counted alike.
  void flash(int flush = 1);
  void flash(int x, int y, int w, int h, int flush = 1);

  int get_bg_color() const { return bg_color; }
  void set_bg_color(int color) { bg_color = color; }
  // Draws the pixmap with its top-left corner at (x, y): its opaque pixels
  // go into the picture (recorded as PIXMAP with the pixmap's size in x2, y2).
  void draw_pixmap(KT_Pixmap* pixmap, int x = 0, int y = 0);
  // The outline of the ellipse inside the w x h box at (x, y).
  void draw_circle(int x, int y, int w, int h);
  // The ellipse inside the w x h box at (x, y), filled (recorded as DISC).
  void draw_disc(int x, int y, int w, int h);
  // Draws the src_w x src_h part at (src_x, src_y) of the frame (all of it
  // for -1) into the picture with its top-left corner at (dest_x, dest_y),
  // scaled to dest_w x dest_h (-1: the part's size) by the nearest source
  // pixel; alpha is not looked at.  Recorded as VFRAME with the destination
  // box, and as the window's painting (KT_WindowBase::draw_vframe).
  void draw_vframe(VFrame* image, int dest_x, int dest_y, int dest_w = -1, int dest_h = -1,
                   int src_x = 0, int src_y = 0, int src_w = -1, int src_h = -1,
                   KT_Pixmap* pixmap = nullptr);

  // -- set-up, focus and keys ----------------------------------------------------
  // Runs once the area is in its window (add_subwindow).  Default: nothing.
  virtual int initialize() { return 0; }
  // The area becomes (activate) or stops being (deactivate) the one that
  // takes the keys; a subclass calls its window's set_active_subwindow.
  virtual int activate() { return 0; }
  virtual int deactivate() { return 0; }
  // A key while the area is its window's active sub-window; the key is
  // get_keypress().  0 passes it on to the window.
  virtual int keypress_event() { return 0; }
  int get_keypress() const;
  int ctrl_down() const;
  // The top-level window's context help check (KT_Window).
  int context_help_check_and_show();
  KT_Window* get_top_window() const;

  // What is on the area: the operations since the last whole-area clear (that
  // clear first), in drawing order.
  const std::vector<KT_DrawOp>& get_drawing() const { return drawing; }
  // The recorded operations of one kind, in order.
  std::vector<KT_DrawOp> get_drawing(KT_DrawOp::Kind kind) const;
  void forget_drawing() { drawing.clear(); }
  // A window that keeps drawing without clearing keeps at least the latest
  // drawing_limit operations; older ones are dropped in batches, so the
  // record stays bounded.
  size_t drawing_limit = 1u << 19;
  int get_flashes() const { return flashes_shown; }

  const char* kind() const override { return "SubWindow"; }

  // -- the picture -----------------------------------------------------------------
  // Resizing starts a fresh picture of the background colour.
  int reposition_window(int x, int y, int w = -1, int h = -1) override;
  // Lines wider than 1 add the pixels right of and below each point.
  void set_line_width(int width) { line_width = width < 1 ? 1 : width; }
  int get_line_width() const { return line_width; }
  // Dashed lines: `length` pixels drawn, `length` left out, along each line;
  // 0 draws solid lines again.
  void set_line_dashes(int length) { line_dashes = length < 0 ? 0 : length; }
  int get_line_dashes() const { return line_dashes; }
  // Inverse drawing: every pixel drawn is exclusive-or'ed with the colour,
  // so that drawing the same line twice removes it.  set_opaque returns to
  // normal drawing.
  void set_inverse() { inverse = 1; }
  void set_opaque() { inverse = 0; }
  int is_inverse() const { return inverse; }
  // Copies the picture's area at (x1, y1), w by h, to (x2, y2).
  void copy_area(int x1, int y1, int x2, int y2, int w, int h);
  // 0xRRGGBB of a pixel of the picture, -1 outside it.
  int get_pixel(int x, int y) const;
  // Pixels of the colour in a column.
  int count_in_column(int x, int color) const;
  void set_cursor(int cursor, int override = 0, int flush = 0);
  int get_cursor() const { return cursor; }

  // -- pointer events -------------------------------------------------------------------
  virtual int button_press_event() { return 0; }
  virtual int button_release_event() { return 0; }
  virtual int cursor_motion_event() { return 0; }
  // The pointer enters or leaves the area (user_enter, user_leave).
  virtual int cursor_enter_event() { return 0; }
  virtual int cursor_leave_event() { return 0; }
  int user_enter(int x, int y);
  int user_leave();
  int get_cursor_x() const { return cursor_x; }
  int get_cursor_y() const { return cursor_y; }
  int get_relative_cursor_x() const { return cursor_x; }
  int get_relative_cursor_y() const { return cursor_y; }
  int get_buttonpress() const { return button; }
  // Whether the event being handled happened in this window.
  int is_event_win() const { return event_win; }
  int cursor_inside() const;
  // The user presses (moves, releases) the pointer at x, y of this area;
  // shift: the Shift key is held during the event (or it is held down
  // throughout, user_set_shift); modifiers: the keys (KT_CTRL_MASK ...)
  // held during the event, read in the handler with ctrl_down, shift_down
  // and alt_down.  Buttons 4 and 5 are the wheel (KT_WHEEL_UP, _DOWN).
  int user_press(int x, int y, int button = 1, int shift = 0, int modifiers = 0);
  int user_motion(int x, int y, int shift = 0, int modifiers = 0);
  int user_release(int x, int y, int shift = 0, int modifiers = 0);
  // Whether Shift is held in the event being handled (a pointer event, or a
  // key of the window); the user holds it down or lets go for the events
  // that follow.
  int shift_down() const;
  void user_set_shift(int down) { shift = held_shift = down ? 1 : 0; }

 private:
  void record(KT_DrawOp::Kind kind, int x1, int y1, int x2, int y2, int color);
  void plot(int x, int y);
  void raster_line(int x1, int y1, int x2, int y2);
  int bg_color;
  int flashes_shown = 0;
  std::vector<KT_DrawOp> drawing;
  std::vector<int> pixels;
  int line_width = 1;
  int line_dashes = 0;
  int inverse = 0;
  int cursor = 0;
  int cursor_x = 0, cursor_y = 0, button = 0, event_win = 0;
  int shift = 0, held_shift = 0;
};

// A picture made for drawing into sub-windows (draw_pixmap): the frame's
// colours at the time it is made; pixels with alpha below one half are left
// out when drawn.  mode is kept for the callers that pass one.
class NRV_API KT_Pixmap {
 public:
  KT_Pixmap(KT_WindowBase* parent, VFrame* frame, int mode = 0);
  KT_Pixmap(const KT_Pixmap&) = delete;
  KT_Pixmap& operator=(const KT_Pixmap&) = delete;
  int get_w() const { return w; }
  int get_h() const { return h; }
  // 0xRRGGBB, or -1 for a left-out pixel or outside.
  int get_pixel(int x, int y) const;

 private:
  int w = 0, h = 0;
  std::vector<int> pixels;
};
