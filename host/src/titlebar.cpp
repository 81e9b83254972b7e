/*
 * Builds a title bar widget, keeping a null text as an empty one.
 */
#include "titlebar.h"

KT_TitleBar::KT_TitleBar(int x, int y, int w, int h, int text_offset, const char* text, int font,
                         int color, VFrame*)
    : KT_WindowBase(x, y, w, h), text(text ? text : ""), text_offset(text_offset) {
  set_font(font);
  set_color(color);
}
