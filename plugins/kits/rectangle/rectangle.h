// The frame work the rectangle plug-ins share.  Every frame:
//   VFrame* src = rectangle_prepare(client, input, output, temp_frame, overlayer);
//   ... compute the two rectangles from the output's size ...
//   rectangle_draw(client, overlayer, output, src, rectangles);
// rectangle_prepare copies the input aside when the host hands one picture as
// input and output (the copy is kept and remade only when the input's size or
// model changes), makes the compositor on the first frame (processors + 1
// workers) and clears the output.
#pragma once

#include "overlayframe.h"
#include "pluginclient.h"
#include "vframe.h"

struct RectanglePair {
  float in_x1, in_y1, in_x2, in_y2;
  float out_x1, out_y1, out_x2, out_y2;
  // Something to draw: both rectangles have a size.
  bool drawable() const {
    return in_x1 < in_x2 && in_y1 < in_y2 && out_x1 < out_x2 && out_y1 < out_y2;
  }
};

inline VFrame* rectangle_prepare(PluginVClient* client, VFrame* input, VFrame* output,
                                 VFrame*& temp_frame, OverlayFrame*& overlayer) {
  VFrame* source = input;
  if (input->get_h() > 0 && output->get_h() > 0 && input->get_row(0) == output->get_row(0)) {
    if (temp_frame && (temp_frame->get_w() != input->get_w() ||
                       temp_frame->get_h() != input->get_h() ||
                       temp_frame->get_color_model() != input->get_color_model())) {
      delete temp_frame;
      temp_frame = nullptr;
    }
    if (!temp_frame)
      temp_frame = new VFrame(input->get_w(), input->get_h(), input->get_color_model(), 0);
    temp_frame->copy_from(input);
    source = temp_frame;
  }
  if (!overlayer) overlayer = new OverlayFrame(client->get_project_smp() + 1);
  output->clear_frame();
  return source;
}

// Draws the source rectangle of `source` scaled into the destination one of
// `output`, replacing what is there.  Returns 0 when it drew, 1 when a
// rectangle is empty (the output stays cleared).
inline int rectangle_draw(PluginVClient* client, OverlayFrame* overlayer, VFrame* output,
                          VFrame* source, const RectanglePair& r) {
  if (!r.drawable()) return 1;
  overlayer->overlay(output, source, r.in_x1, r.in_y1, r.in_x2, r.in_y2, r.out_x1, r.out_y1,
                     r.out_x2, r.out_y2, 1.0f, TRANSFER_REPLACE, client->get_interpolation_type());
  return 0;
}

// rectangle_draw for an output that holds its own input, cleared outside the
// destination: the same result as copying it into `copy`, clearing it and
// rectangle_draw from the copy, with the copy and the clearing done in the
// compositor's worker bands.  Returns 0 when it drew, 1 when a rectangle is
// empty (the output is cleared).
inline int rectangle_draw_cleared(PluginVClient* client, OverlayFrame* overlayer, VFrame* output,
                                  VFrame* copy, const RectanglePair& r) {
  if (!r.drawable()) {
    output->clear_frame();
    return 1;
  }
  if (overlayer->overlay_cleared(output, copy, r.in_x1, r.in_y1, r.in_x2, r.in_y2, r.out_x1,
                                 r.out_y1, r.out_x2, r.out_y2, 1.0f, TRANSFER_REPLACE,
                                 client->get_interpolation_type()))
    output->clear_frame();
  return 0;
}
