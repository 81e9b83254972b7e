// The built-in test picture of the command-line host.
#pragma once

#include "vframe.h"
#include <memory>

// Colour bars over the upper two thirds (white, yellow, cyan, green, magenta,
// red, blue at 75 %), a grey ramp from black to white below them and a ramp
// through the hues at the bottom.  RGB888, opaque.
std::unique_ptr<VFrame> make_test_picture(int w, int h);

// Frame index of the generated test clip: a textured square (a chequer with
// a bright corner) moving across and turning over a diagonal colour
// gradient, one full crossing and half a turn over `frames` frames.  out is
// RGB888 of any size.
void draw_clip_frame(VFrame* out, int64 index, int64 frames);
