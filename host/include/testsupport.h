// Helpers for tests: frames with known contents and comparisons.
#pragma once

#include "vframe.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Fills every component of every pixel with a reproducible pattern (integer
// models over the full range, float over 0..1).
void fill_pattern(VFrame* frame, uint32_t seed = 1);
// Fills a frame with noise from a seeded std::mt19937: 8-bit components
// with random bytes, 16-bit ones with random words, float ones with values
// of -0.2 .. 1.3; with far values given, one float in far_one_in (on
// average) is one of them instead (no numbers, infinities, huge values).
void fill_noise(VFrame* frame, uint32_t seed, const float* far = nullptr, int far_count = 0, int far_one_in = 4);
// Fills a 256 x 512 frame of an 8-bit model with every pair of component 0
// with component 1 (rows 0 .. 255: x with the row) and with component 2
// (rows 256 .. 511), the third component spread over its range and alpha
// varied; with run > 1 every third row stands in runs of `run` equal
// pixels.  Tables and vector forms that take a pixel's value from a pair of
// its components meet every pair.
void fill_every_pair(VFrame* frame, int run = 1);
// Sets one pixel's components (as many as the model has) from doubles in the
// model's own units (0..255, 0..65535 or float).
void set_pixel(VFrame* frame, int x, int y, const double* values);
void get_pixel(const VFrame* frame, int x, int y, double* values);
// A frame of the model filled with one pixel value everywhere.
std::unique_ptr<VFrame> solid_frame(int w, int h, int color_model, const double* values);
// Largest difference between two frames of the same size and model, in the
// model's units.
double max_difference(const VFrame* a, const VFrame* b);
// Whether two frames of the same size and model hold the same bytes in every
// pixel (padding aside), a float component that is no number in both
// counting as alike whatever its bits; where not, *where (when given) names
// the first pixel that differs as "x,y".
bool same_pixel_bits(const VFrame* a, const VFrame* b, std::string* where = nullptr);

// The values of a kernel's vector switch worth testing on this processor,
// for switches of the usual kind: 0 the per-pixel form, 1 the highest form
// the processor runs, 2 at most the 256-bit form.  Where the 512-bit forms
// do not run, 1 takes the form 2 takes, so it is left out rather than
// tested twice; highest_value 1 gives {0, 1} (switches without the 256-bit
// value).
std::vector<int> vector_forms_to_test(int highest_value = 2);
