// A drawing area inside a window.  Headless like the rest of the toolkit:
// nothing reaches a screen, but every drawing operation is recorded with the
// colour it was drawn in, so that what a window shows can be checked.
#pragma once

#include "nrv_api.h"
#include "toolkit.h"
#include <vector>

// One recorded operation.  Lines keep their two end points; boxes,
// rectangles and clears keep x, y, w and h in x1, y1, x2, y2; a pixel keeps
// its position in x1, y1.
struct NRV_API KT_DrawOp {
  enum Kind { LINE, BOX, RECTANGLE, PIXEL, CLEAR };
  Kind kind;
  int x1, y1, x2, y2;
  int color;  // RGB 0xrrggbb: the drawing colour, or the background for CLEAR
};

class NRV_API KT_SubWindow : public KT_WindowBase {
 public:
  // bg_color -1: the theme's background colour.
  KT_SubWindow(int x, int y, int w, int h, int bg_color = -1);
  ~KT_SubWindow() override;

  // The drawing colour is the widget's colour (set_color); it starts as the
  // theme's text colour.
  void draw_line(int x1, int y1, int x2, int y2);
  void draw_box(int x, int y, int w, int h);        // filled
  void draw_rectangle(int x, int y, int w, int h);  // outline
  void draw_pixel(int x, int y);
  // Fills the area with the background colour.  A clear that covers the
  // whole drawing area drops what was recorded before it, since none of it
  // can be seen any more.
  void clear_box(int x, int y, int w, int h);
  // Shows what was drawn; counted.
  void flash(int flush = 1);

  int get_bg_color() const { return bg_color; }
  void set_bg_color(int color) { bg_color = color; }

  // What is on the area: the operations since the last whole-area clear (that
  // clear first), in drawing order.
  const std::vector<KT_DrawOp>& get_drawing() const { return drawing; }
  // The recorded operations of one kind, in order.
  std::vector<KT_DrawOp> get_drawing(KT_DrawOp::Kind kind) const;
  void forget_drawing() { drawing.clear(); }
  int get_flashes() const { return flashes_shown; }

  const char* kind() const override { return "SubWindow"; }

 private:
  void record(KT_DrawOp::Kind kind, int x1, int y1, int x2, int y2, int color);
  int bg_color;
  int flashes_shown = 0;
  std::vector<KT_DrawOp> drawing;
};
