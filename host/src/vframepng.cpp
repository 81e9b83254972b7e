/*
 * Decodes a PNG picture held in memory, behind a four-byte big-endian length, through libpng's
 * simplified API into an RGBA frame. Both constructors run decode, which sets valid only after the
 * last row is copied, so each early return leaves it untouched.
 */
#include "vframepng.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace {
const long kMaxBytes = 16L << 20;
const unsigned kMaxSide = 4096;
}  // namespace

// With -1 nothing is compared with a buffer size: the caller must supply four prefix bytes and as
// many bytes as they announce.
VFramePng::VFramePng(const unsigned char* data) { decode(data, -1); }

VFramePng::VFramePng(const unsigned char* data, long size) { decode(data, size); }

void VFramePng::decode(const unsigned char* data, long size) {
  if (!data || (size >= 0 && size < 4)) return;
  // Prefix bytes 0, 0, 1, 2 give 258.
  const long length = ((long)data[0] << 24) | ((long)data[1] << 16) | ((long)data[2] << 8) |
                      (long)data[3];
  if (length <= 0 || length > kMaxBytes || (size >= 0 && length > size - 4)) return;
  png_image image;
  memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data + 4, (size_t)length)) return;
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    return;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return;
  }
  const int w = (int)image.width, h = (int)image.height;
  reallocate(w, h, BC_RGBA8888);
  for (int y = 0; y < h; y++) memcpy(get_rows()[y], pixels.data() + (size_t)y * w * 4, (size_t)w * 4);
  valid = 1;
}
