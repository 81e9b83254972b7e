/*
 * Offers a fixed list of frame sizes as a popup menu and puts the chosen one into two text boxes.
 * Each item keeps its own width and height and passes them to the menu's pick when selected.
 */
#include "framesizepulldown.h"

#include "toolkit.h"

#include <cstdio>

const FrameSizePulldown::Size FrameSizePulldown::sizes[] = {
    {160, 120},  {240, 180},   {320, 240},   {360, 240},   {400, 300},   {640, 360},
    {640, 400},  {640, 480},   {720, 480},   {720, 576},   {768, 576},   {800, 600},
    {960, 540},  {1024, 768},  {1280, 720},  {1280, 1024}, {1440, 1080}, {1600, 900},
    {1920, 1080}, {2048, 1080}, {2560, 1440}, {3840, 2160}, {4096, 2160},
};
const int FrameSizePulldown::total_sizes = (int)(sizeof(sizes) / sizeof(sizes[0]));

namespace {
// Holds a plain pointer to its menu, which must therefore still exist when the item is selected.
class FrameSizeItem : public KT_MenuItem {
 public:
  FrameSizeItem(FrameSizePulldown* menu, const char* text, int w, int h)
      : KT_MenuItem(text), menu(menu), w(w), h(h) {}
  int handle_event() override {
    menu->pick(w, h);
    return 1;
  }
  FrameSizePulldown* menu;
  int w, h;
};
}  // namespace

int FrameSizePulldown::calculate_w() { return kt_xs(24); }

FrameSizePulldown::FrameSizePulldown(KT_Theme* theme, KT_TextBox* output_w, KT_TextBox* output_h,
                                     int x, int y)
    : KT_PopupMenu(x, y, calculate_w(), "", 0), theme(theme), output_w(output_w),
      output_h(output_h) {
  for (int i = 0; i < total_sizes; i++) {
    char text[32];
    snprintf(text, sizeof text, "%d x %d", sizes[i].w, sizes[i].h);
    add_item(new FrameSizeItem(this, text, sizes[i].w, sizes[i].h));
  }
}

// Both boxes are filled before either handler runs, so a handler that reads both sees the new
// pair. Either box may be null.
void FrameSizePulldown::pick(int w, int h) {
  if (output_w) output_w->update((int64)w);
  if (output_h) output_h->update((int64)h);
  if (output_w) output_w->handle_event();
  if (output_h) output_h->handle_event();
}
