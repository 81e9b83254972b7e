// The host's frame-size pull-down: a pop-up of common frame sizes beside a
// width and a height box.  Picking a size writes its width into the first
// box and its height into the second, then runs the width box's handler and
// the height box's, as if the user had typed them.
//
//   add_subwindow(new FrameSizePulldown(theme, width_box, height_box, x, y));
#pragma once

#include "nrv_api.h"
#include "popupmenu.h"

class KT_Theme;
class KT_TextBox;

class NRV_API FrameSizePulldown : public KT_PopupMenu {
 public:
  FrameSizePulldown(KT_Theme* theme, KT_TextBox* output_w, KT_TextBox* output_h, int x, int y);
  // The sizes offered, in menu order.
  struct Size {
    int w, h;
  };
  static const Size sizes[];
  static const int total_sizes;
  // The pop-up's width.
  static int calculate_w();
  KT_Theme* get_theme() const { return theme; }
  // Writes one size into the boxes and runs their handlers.
  void pick(int w, int h);
  const char* kind() const override { return "FrameSizePulldown"; }

 private:
  KT_Theme* theme;
  KT_TextBox *output_w, *output_h;
};
