#include "vframepng.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace {

struct Reader {
  const unsigned char* data;
  size_t size, offset;
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  Reader* reader = static_cast<Reader*>(png_get_io_ptr(png));
  if (length > reader->size - reader->offset) png_error(png, "PNG data ends early");
  memcpy(out, reader->data + reader->offset, length);
  reader->offset += length;
}

}  // namespace

VFramePng::VFramePng(const unsigned char* png_data, long png_size) : VFrame() {
  if (!png_data || png_size < 8 || png_sig_cmp(png_data, 0, 8)) return;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return;
  }
  Reader reader{png_data, (size_t)png_size, 0};
  std::vector<unsigned char> pixels;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    reallocate(0, 0, BC_RGB888);
    valid = 0;
    return;
  }
  png_set_read_fn(png, &reader, read_bytes);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int w = (int)png_get_image_width(png, info);
  const int h = (int)png_get_image_height(png, info);
  const int channels = png_get_channels(png, info);
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384 || (channels != 3 && channels != 4))
    png_error(png, "unsupported PNG picture");
  const size_t row_bytes = png_get_rowbytes(png, info);
  pixels.resize(row_bytes * h);
  rows.resize(h);
  for (int y = 0; y < h; y++) rows[y] = pixels.data() + row_bytes * y;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  reallocate(w, h, channels == 4 ? BC_RGBA8888 : BC_RGB888);
  for (int y = 0; y < h; y++) memcpy(get_row(y), rows[y], (size_t)w * channels);
  valid = 1;
}

VFramePng::~VFramePng() {}
