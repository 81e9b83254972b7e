// Picture files of the command-line host: PNG through libpng.
#pragma once

#include "vframe.h"
#include <memory>
#include <string>

// The most pixels (width x height) read_png accepts: 2^27, for example
// 16384 x 8192.
constexpr long long png_max_pixels = 1LL << 27;

// Reads a PNG file into a new frame.  8-bit files (and files of fewer bits)
// give RGB888 or RGBA8888, 16-bit files RGB161616 or RGBA16161616; grey is
// expanded to RGB, palettes to RGB, a transparency chunk to alpha.  A
// picture of more than png_max_pixels, or larger than the file can hold, is
// refused before its frame is made.  Returns null with a message in error.
std::unique_ptr<VFrame> read_png(const std::string& path, std::string& error);

// Whether the file starts as a PNG file does.
bool is_png_file(const std::string& path);

// Writes a frame of model RGB888, RGBA8888, RGB161616 or RGBA16161616 as PNG
// of the same depth and channels.  The file is written beside path under a
// temporary name and renamed into place, so a failed write leaves nothing
// behind and never a half-written path.  Returns 0, or 1 with a message.
int write_png(const std::string& path, const VFrame* frame, std::string& error);

// The model a frame of color_model is written in: 16-bit when the model has
// more than 8 bits per component (16-bit and float), with alpha when the
// model has alpha.
int png_model_for(int color_model);
