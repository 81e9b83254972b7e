// The built-in test picture of the command-line host.
#pragma once

#include "vframe.h"
#include <memory>

// Colour bars over the upper two thirds (white, yellow, cyan, green, magenta,
// red, blue at 75 %), a grey ramp from black to white below them and a ramp
// through the hues at the bottom.  RGB888, opaque.
std::unique_ptr<VFrame> make_test_picture(int w, int h);

// A light grain over an 8-bit RGB picture, every component moved by up to
// four codes from a fixed sequence: camera pictures have it, so no run of
// pixels repeats exactly, and a kernel that reuses the results of repeated
// pixels gains no more than it would on footage.  The bench table's picture
// is the test picture with this grain.
void add_grain(VFrame* picture);

// The bench table's picture, the test picture with its grain, converted to
// a frame of `model` (for kernel benchmarks that time the table's frame).
std::unique_ptr<VFrame> make_table_picture(int w, int h, int model);

// Frame index of the generated test clip: a textured square (a chequer with
// a bright corner) moving across and turning over a diagonal colour
// gradient, one full crossing and half a turn over `frames` frames.  out is
// RGB888 of any size.
void draw_clip_frame(VFrame* out, int64 index, int64 frames);
