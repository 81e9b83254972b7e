#include "pixelreverse512.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#ifdef NRV_HAVE_AVX512_PATHS

namespace {

// Bytes that tell every pixel and every byte in it apart: byte j of pixel
// i is a hash of (i, j), so a pixel out of place, a byte moved within a
// pixel or a byte written twice all show.
uint8_t byte_of(int pixel, int byte) { return (uint8_t)((pixel * 131 + byte * 29 + (pixel >> 8) * 7 + 17) ^ (pixel >> 3)); }

// reverse_copy<P> of count pixels, written into the middle of a guarded
// buffer, against the pixel-by-pixel reversal; the guard bytes on both sides
// stay as they were.
template <size_t P>
void check_counts() {
  constexpr int k = pixelreverse512::Layout<P>::pixels;
  const int counts[] = {0, 1, 2, k - 1, k, k + 1, 2 * k - 1, 2 * k, 2 * k + 3, 5 * k + k / 2, 1920};
  constexpr int guard = 192;
  for (int count : counts) {
    std::vector<uint8_t> src((size_t)count * P);
    for (int i = 0; i < count; i++)
      for (size_t j = 0; j < P; j++) src[(size_t)i * P + j] = byte_of(i, (int)j);
    // The source one byte off its alignment, as a row of 3-byte pixels is.
    std::vector<uint8_t> src_odd(src.size() + 1);
    std::copy(src.begin(), src.end(), src_odd.begin() + 1);
    std::vector<uint8_t> dst((size_t)count * P + 2 * guard, 0xA5);
    pixelreverse512::reverse_copy<P>(src_odd.data() + 1, dst.data() + guard, count);
    for (int g = 0; g < guard; g++) {
      ASSERT_EQ(dst[(size_t)g], 0xA5) << P << "-byte pixels, count " << count << ", guard before";
      ASSERT_EQ(dst[dst.size() - 1 - (size_t)g], 0xA5) << P << "-byte pixels, count " << count << ", guard after";
    }
    for (int i = 0; i < count; i++)
      for (size_t j = 0; j < P; j++) {
        ASSERT_EQ(dst[guard + (size_t)(count - 1 - i) * P + j], byte_of(i, (int)j))
            << P << "-byte pixels, count " << count << ", pixel " << i << ", byte " << j;
      }
  }
}

// One block through load, reversed and store: pixel i lands at k - 1 - i.
template <size_t P>
NRV_AVX512 void check_block() {
  constexpr int k = pixelreverse512::Layout<P>::pixels;
  std::vector<uint8_t> in((size_t)k * P), out((size_t)k * P);
  for (int i = 0; i < k; i++)
    for (size_t j = 0; j < P; j++) in[(size_t)i * P + j] = byte_of(i, (int)j);
  pixelreverse512::store<P>(out.data(), pixelreverse512::reversed<P>(pixelreverse512::load<P>(in.data())));
  for (int i = 0; i < k; i++)
    for (size_t j = 0; j < P; j++) {
      ASSERT_EQ(out[(size_t)(k - 1 - i) * P + j], in[(size_t)i * P + j]) << P << "-byte pixels, pixel " << i;
    }
}

TEST(PixelReverse512, BlocksOfEveryPixelSizeComeOutReversed) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512";
  check_block<3>();
  check_block<4>();
  check_block<6>();
  check_block<8>();
  check_block<12>();
  check_block<16>();
}

TEST(PixelReverse512, ReverseCopyMatchesThePixelByPixelReversalAroundTheBlockWidth) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512";
  check_counts<3>();
  check_counts<4>();
  check_counts<6>();
  check_counts<8>();
  check_counts<12>();
  check_counts<16>();
}

}  // namespace

#endif
