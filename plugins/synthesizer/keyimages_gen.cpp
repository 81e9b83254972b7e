// Draws the keyboard's key images and writes them as PNG data into a C++
// header, run at build time:
//
//   synth_keyimages OUTPUT.h
//
// Five images per key colour, in the order a toggle takes them: up, hover,
// on, pressed, on and hover.  White keys are 38 x 164 RGB, black keys
// 29 x 89 RGBA (opaque).

#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rgb {
  int r, g, b;
};

const Rgb kOutline = {72, 72, 72};

// A key face: the fill colour shaded from `top` at the top to `bottom` at
// the foot, with a one-pixel outline.
std::vector<unsigned char> draw_key(int w, int h, int channels, Rgb top, Rgb bottom) {
  // Rows are packed without padding, w * channels bytes each, which is the layout encode() takes
  // its row pointers from.
  std::vector<unsigned char> pixels((size_t)w * h * channels);
  for (int y = 0; y < h; y++) {
    // Runs from 0 on the first row to 1 on the last, so the shading spans both end colours. A
    // single row would divide by zero and takes `top` instead.
    const double t = h > 1 ? (double)y / (h - 1) : 0;
    // The 0.5 rounds to the nearest value, where the cast alone would drop the fraction. For
    // white_hi, 214 down to 191 over 164 rows, row 82 has t = 0.503 and red 214 - 11.57 + 0.5 =
    // 202.93, stored as 202.
    const Rgb fill = {(int)(top.r + (bottom.r - top.r) * t + 0.5),
                      (int)(top.g + (bottom.g - top.g) * t + 0.5),
                      (int)(top.b + (bottom.b - top.b) * t + 0.5)};
    for (int x = 0; x < w; x++) {
      const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      const Rgb c = edge ? kOutline : fill;
      unsigned char* p = &pixels[((size_t)y * w + x) * channels];
      p[0] = (unsigned char)c.r, p[1] = (unsigned char)c.g, p[2] = (unsigned char)c.b;
      if (channels == 4) p[3] = 255;
    }
  }
  return pixels;
}

// libpng calls this with successive pieces of the encoded stream; they are appended in order to
// the vector that encode() hands to png_set_write_fn.
void append_png(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Memory needs no flushing, but with a null callback libpng would use its own, which takes the
// vector pointer for a FILE.
void flush_png(png_structp) {}

bool encode(int w, int h, int channels, const std::vector<unsigned char>& pixels,
            std::vector<unsigned char>& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Built before setjmp, so the error return reached by a jump finds the vector complete and frees
  // it normally.
  std::vector<png_bytep> rows(h);
  for (int y = 0; y < h; y++) rows[y] = (png_bytep)&pixels[(size_t)y * w * channels];
  // libpng reports an error in the calls below by jumping back here with a non-zero result, so
  // this has to stand ahead of them. `out` may then already hold part of a stream.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, append_png, flush_png);
  png_set_IHDR(png, info, w, h, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

struct Image {
  const char* name;
  int w, h, channels;
  Rgb top, bottom;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT.h\n", argv[0]);
    return 2;
  }
  const Image images[] = {
      {"white_up", 38, 164, 3, {191, 191, 191}, {191, 191, 191}},
      {"white_hi", 38, 164, 3, {214, 214, 214}, {191, 191, 191}},
      {"white_on", 38, 164, 3, {191, 118, 118}, {191, 118, 118}},
      {"white_dn", 38, 164, 3, {150, 150, 150}, {180, 180, 180}},
      {"white_onhi", 38, 164, 3, {212, 138, 138}, {191, 118, 118}},
      {"black_up", 29, 89, 4, {0, 0, 0}, {0, 0, 0}},
      {"black_hi", 29, 89, 4, {56, 56, 56}, {24, 24, 24}},
      {"black_on", 29, 89, 4, {147, 0, 0}, {147, 0, 0}},
      {"black_dn", 29, 89, 4, {0, 0, 0}, {0, 0, 0}},
      {"black_onhi", 29, 89, 4, {178, 24, 24}, {147, 0, 0}},
  };
  std::string text =
      "// Written by synth_keyimages at build time: the key images as PNG data.\n"
      "#pragma once\n\n";
  for (const Image& image : images) {
    std::vector<unsigned char> png;
    if (!encode(image.w, image.h, image.channels,
                draw_key(image.w, image.h, image.channels, image.top, image.bottom), png)) {
      fprintf(stderr, "%s: cannot encode %s\n", argv[0], image.name);
      return 1;
    }
    text += "static const unsigned char " + std::string(image.name) + "_png[] = {";
    for (size_t i = 0; i < png.size(); i++) {
      if (i % 16 == 0) text += "\n   ";
      text += " " + std::to_string(png[i]) + ",";
    }
    text += "\n};\n\n";
  }
  // Written under another name and renamed at the end, so a run that fails while writing leaves an
  // earlier header as it was.
  const std::string temporary = std::string(argv[1]) + ".part";
  FILE* file = fopen(temporary.c_str(), "wb");
  if (!file) {
    perror(temporary.c_str());
    return 1;
  }
  const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose stands first so that the file is closed even after a short write, and because buffered
  // data may fail only there. The rename is reached only when both went well.
  if (fclose(file) != 0 || !written || rename(temporary.c_str(), argv[1]) != 0) {
    perror(argv[1]);
    remove(temporary.c_str());
    return 1;
  }
  return 0;
}
