// Decoding the PNG records of a theme's archive.
#include <png.h>

#include "themearchive.h"
#include "vframe.h"
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Reader {
  const unsigned char* data;
  size_t size, pos;
};

void read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* r = (Reader*)png_get_io_ptr(png);
  if (n > r->size - r->pos) png_error(png, "truncated");
  memcpy(out, r->data + r->pos, n);
  r->pos += n;
}

void quiet_warning(png_structp, png_const_charp) {}
void error_out(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Decodes into frame; null when done, else the reason.  No C++ object
// lives in this function's frame across the libpng calls that may jump.
const char* decode_png(VFrame& frame, const unsigned char* bytes, size_t size,
                       std::vector<png_bytep>& rows) {
  if (size < 8 || png_sig_cmp(bytes, 0, 8)) return "no PNG picture";
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, error_out, quiet_warning);
  if (!png) return "out of memory";
  png_infop info = png_create_info_struct(png);
  Reader reader{bytes, size, 0};
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return "a damaged PNG picture";
  }
  png_set_read_fn(png, &reader, read_bytes);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info);
  const int type = png_get_color_type(png, info);
  if (w == 0 || h == 0 || (long long)w * h > VFramePng::max_pixels) {
    png_destroy_read_struct(&png, &info, nullptr);
    return "a picture of no pixels or too many";
  }
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (depth < 8) png_set_packing(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_swap(png);  // host order (little-endian machines)
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  const int out_depth = png_get_bit_depth(png, info);
  const bool alpha = channels == 4;
  const int model = out_depth == 16 ? (alpha ? BC_RGBA16161616 : BC_RGB161616)
                                    : (alpha ? BC_RGBA8888 : BC_RGB888);
  frame.reallocate((int)w, (int)h, model);
  if ((size_t)frame.get_bytes_per_line() < png_get_rowbytes(png, info) || rows.size() < h) {
    png_destroy_read_struct(&png, &info, nullptr);
    return "rows longer than the frame's";
  }
  for (png_uint_32 y = 0; y < h; y++) rows[y] = frame.get_row((int)y);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return nullptr;
}

}  // namespace

VFramePng::VFramePng(unsigned char* record, double scale) { load(record, scale, nullptr); }

VFramePng::VFramePng(const unsigned char* record, double scale, const char* name) {
  load(record, scale, name);
}

void VFramePng::load(const unsigned char* record, double scale, const char* name) {
  const std::string what = name ? std::string("\"") + name + "\"" : std::string("a picture");
  if (!record) {
    fprintf(stderr, "theme: %s is not in the archive; a transparent pixel stands in\n", what.c_str());
    reallocate(1, 1, BC_RGBA8888);
    return;
  }
  load_bytes(record + 4, ThemeArchive::read_be32(record), scale, ("theme: " + what).c_str());
}

VFramePng::VFramePng(PngBytes png, const char* name) {
  const std::string what = name ? std::string("\"") + name + "\"" : std::string("a picture");
  if (!png.data || png.size <= 0) {
    fprintf(stderr, "image: %s has no bytes; a transparent pixel stands in\n", what.c_str());
    reallocate(1, 1, BC_RGBA8888);
    clear_frame();
    return;
  }
  load_bytes(png.data, (size_t)png.size, 0.0, ("image: " + what).c_str());
}

void VFramePng::load_bytes(const unsigned char* png, size_t length, double scale, const char* what) {
  // Row pointers for the largest picture accepted would be too many to
  // allocate up front: the height is read from the header first.
  std::vector<png_bytep> rows(length >= 24 ? std::min<uint32_t>(ThemeArchive::read_be32(png + 20), 1u << 16) : 0);
  const char* why = decode_png(*this, png, length, rows);
  if (why) {
    fprintf(stderr, "%s does not decode (%s); a transparent pixel stands in\n", what, why);
    reallocate(1, 1, BC_RGBA8888);
    clear_frame();
    return;
  }
  decoded = 1;
  if (scale > 0 && scale != 1 && scale < 64) {
    const int sw = std::max(1, (int)(get_w() * scale)), sh = std::max(1, (int)(get_h() * scale));
    VFrame scaled(sw, sh, get_color_model());
    scaled.transfer_from(this);
    VFrame copy(scaled);
    reallocate(sw, sh, get_color_model());
    copy_from(&copy);
  }
}
