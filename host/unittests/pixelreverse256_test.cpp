#include "pixelreverse256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#ifdef NRV_HAVE_AVX2_PATHS

namespace {

// Bytes that tell every pixel and every byte in it apart: byte j of pixel i
// a hash of (i, j), so that a pixel out of place, a byte moved within a
// pixel or a byte written twice shows.
uint8_t byte_of(int pixel, int byte) { return (uint8_t)((pixel * 37 + byte * 101 + (pixel >> 7) * 13 + 5) ^ (pixel >> 2)); }

// reverse_copy<P> of count pixels from a source one byte off its alignment
// (as a row of 3-byte pixels is) into the middle of a guarded buffer: pixel
// i lands at count - 1 - i with its bytes in order, the guards stay.
template <size_t P>
void check_counts() {
  constexpr int k = pixelreverse256::Layout<P>::pixels;
  const int counts[] = {0, 1, 2, k - 1, k, k + 1, 2 * k - 1, 2 * k, 2 * k + 1, 7 * k + k / 2, 1920};
  constexpr int guard = 48;
  for (int count : counts) {
    std::vector<uint8_t> src((size_t)count * P + 1);
    for (int i = 0; i < count; i++)
      for (size_t j = 0; j < P; j++) src[1 + (size_t)i * P + j] = byte_of(i, (int)j);
    std::vector<uint8_t> dst((size_t)count * P + 2 * guard, 0x5A);
    pixelreverse256::reverse_copy<P>(src.data() + 1, dst.data() + guard, count);
    for (int g = 0; g < guard; g++) {
      ASSERT_EQ(dst[(size_t)g], 0x5A) << P << "-byte pixels, count " << count << ", guard before";
      ASSERT_EQ(dst[dst.size() - 1 - (size_t)g], 0x5A) << P << "-byte pixels, count " << count << ", guard after";
    }
    for (int i = 0; i < count; i++)
      for (size_t j = 0; j < P; j++)
        ASSERT_EQ(dst[guard + (size_t)(count - 1 - i) * P + j], byte_of(i, (int)j))
            << P << "-byte pixels, count " << count << ", pixel " << i << ", byte " << j;
  }
}

TEST(PixelReverse256, ReverseCopyOfEveryPixelSizeAroundTheBlockWidth) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2";
  check_counts<3>();
  check_counts<4>();
  check_counts<6>();
  check_counts<8>();
  check_counts<12>();
  check_counts<16>();
}

}  // namespace

#endif
