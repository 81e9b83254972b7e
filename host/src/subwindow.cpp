#include "subwindow.h"

KT_SubWindow::KT_SubWindow(int x, int y, int w, int h, int bg_color)
    : KT_WindowBase(x, y, w, h),
      bg_color(bg_color >= 0 ? bg_color : KT_Resources::get()->bg_color) {
  color = KT_Resources::get()->default_text_color;
}

KT_SubWindow::~KT_SubWindow() {}

void KT_SubWindow::record(KT_DrawOp::Kind kind, int x1, int y1, int x2, int y2, int c) {
  drawing.push_back(KT_DrawOp{kind, x1, y1, x2, y2, c});
}

void KT_SubWindow::draw_line(int x1, int y1, int x2, int y2) {
  record(KT_DrawOp::LINE, x1, y1, x2, y2, color);
}

void KT_SubWindow::draw_box(int bx, int by, int bw, int bh) {
  record(KT_DrawOp::BOX, bx, by, bw, bh, color);
}

void KT_SubWindow::draw_rectangle(int bx, int by, int bw, int bh) {
  record(KT_DrawOp::RECTANGLE, bx, by, bw, bh, color);
}

void KT_SubWindow::draw_pixel(int px, int py) { record(KT_DrawOp::PIXEL, px, py, 0, 0, color); }

void KT_SubWindow::clear_box(int bx, int by, int bw, int bh) {
  if (bx <= 0 && by <= 0 && bx + bw >= w && by + bh >= h) drawing.clear();
  record(KT_DrawOp::CLEAR, bx, by, bw, bh, bg_color);
}

void KT_SubWindow::flash(int flush) {
  flashes_shown++;
  if (flush) flushes++;
}

std::vector<KT_DrawOp> KT_SubWindow::get_drawing(KT_DrawOp::Kind which) const {
  std::vector<KT_DrawOp> out;
  for (const auto& op : drawing)
    if (op.kind == which) out.push_back(op);
  return out;
}
