/*
 * Checks the AVX-512 block difference sums for exact equality with plain scalar loops, over pixels
 * of 3 and 4 bytes. The first two tests fill a pair of buffers from a seed made of the block's
 * shape, so a failing case repeats with the same bytes. The last test needs no scalar loop,
 * because its pictures are flat and the sums follow from the pixel count. Each test first asks
 * whether the processor can run these paths, which their being compiled in does not settle.
 */
#include "blockdiff512.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#ifdef NRV_HAVE_AVX512_PATHS

namespace {

// The sums as the trackers' pixel-by-pixel forms take them: the first three
// bytes of each pixel, the sub-pixel sample with the weights 64 fx and 64 fy
// out of 256 and a quotient by 65536.
int64_t reference(const uint8_t* a, long ab, const uint8_t* b, long bb, int w, int h, int n, bool square) {
  int64_t sum = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++) {
        const int64_t d = (int64_t)a[y * ab + x * n + c] - b[y * bb + x * n + c];
        sum += square ? d * d : std::llabs(d);
      }
  return sum;
}

int64_t reference_sub(const uint8_t* a, long ab, const uint8_t* b, long bb, int w, int h, int n, int fx, int fy,
                      bool square) {
  const int64_t wx = 64 * fx, wy = 64 * fy;
  int64_t sum = 0;
  // The sample also reads the pixels to the right and below, so the last column and row serve only
  // as neighbours, and a block of one row or one column sums to 0.
  for (int y = 0; y < h - 1; y++)
    for (int x = 0; x < w - 1; x++)
      for (int c = 0; c < 3; c++) {
        const uint8_t* p = a + y * ab + x * n + c;
        // The four weights add up to 65536: fx 1 and fy 3 give 12288, 4096, 36864 and 12288. At fx
        // 4 the left pixels weigh nothing. No term is negative, so the quotient rounds down.
        const int64_t s = ((int64_t)p[0] * (256 - wx) * (256 - wy) + (int64_t)p[n] * wx * (256 - wy) +
                           (int64_t)p[ab] * (256 - wx) * wy + (int64_t)p[ab + n] * wx * wy) /
                          65536;
        const int64_t d = s - b[y * bb + x * n + c];
        sum += square ? d * d : std::llabs(d);
      }
  return sum;
}

// Blocks of h rows of w pixels with room after each row; every byte value
// turns up in each channel, the rest at random.
struct Blocks {
  int w, h, n;
  long ab, bb;
  std::vector<uint8_t> a, b;
  Blocks(int w, int h, int n, uint32_t seed) : w(w), h(h), n(n), ab((long)w * n + 5), bb((long)w * n + 9) {
    std::mt19937 random(seed);
    a.resize(ab * h);
    b.resize(bb * h);
    // As 7 is odd, i * 7 passes through all 256 byte values before it repeats.
    for (size_t i = 0; i < a.size(); i++) a[i] = (uint8_t)(i < 256 ? i * 7 : random());
    for (size_t i = 0; i < b.size(); i++) b[i] = (uint8_t)(i < 256 ? 255 - i * 3 : random());
  }
};

// The widths fall on both sides of 64 bytes: 16 pixels of 4 bytes make 64, 21 of 3 bytes make 63
// and 22 make 66.
TEST(BlockDiff512, WholePixelSumsAreThePixelSums) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512";
  for (int n : {3, 4})
    for (int w : {1, 2, 5, 15, 16, 17, 21, 22, 31, 32, 33, 64, 65, 100})
      for (int h : {1, 3, 6}) {
        SCOPED_TRACE(testing::Message() << n << " bytes, " << w << " x " << h);
        Blocks k(w, h, n, w * 31 + h);
        EXPECT_EQ(blockdiff512::abs_sum8(k.a.data(), k.ab, k.b.data(), k.bb, w, h, n),
                  reference(k.a.data(), k.ab, k.b.data(), k.bb, w, h, n, false));
        EXPECT_EQ(blockdiff512::square_sum8(k.a.data(), k.ab, k.b.data(), k.bb, w, h, n),
                  reference(k.a.data(), k.ab, k.b.data(), k.bb, w, h, n, true));
      }
}

TEST(BlockDiff512, SubPixelSumsAreThePixelSums) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512";
  for (int n : {3, 4})
    for (int w : {1, 2, 3, 6, 16, 17, 18, 22, 23, 33})
      for (int h : {1, 2, 4}) {
        Blocks k(w, h, n, w * 17 + h + n);
        for (int fx = 0; fx <= 4; fx++)
          for (int fy = 0; fy <= 4; fy++) {
            SCOPED_TRACE(testing::Message() << n << " bytes, " << w << " x " << h << " at " << fx << ", " << fy);
            EXPECT_EQ(blockdiff512::abs_sum8_sub(k.a.data(), k.ab, k.b.data(), k.bb, w, h, n, fx, fy),
                      reference_sub(k.a.data(), k.ab, k.b.data(), k.bb, w, h, n, fx, fy, false));
            EXPECT_EQ(blockdiff512::square_sum8_sub(k.a.data(), k.ab, k.b.data(), k.bb, w, h, n, fx, fy),
                      reference_sub(k.a.data(), k.ab, k.b.data(), k.bb, w, h, n, fx, fy, true));
          }
      }
}

// Rows long enough that the 32-bit part sums are handed on to the 64-bit
// ones on the way, at the largest differences.
TEST(BlockDiff512, LongRowsOfTheLargestDifferences) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512";
  const int w = 300000;
  std::vector<uint8_t> white((size_t)w * 4 * 2, 255), black((size_t)w * 4 * 2, 0);
  const long row = (long)w * 4;
  for (int n : {3, 4}) {
    const int64_t per = 3LL * (n == 4 ? w : w * 4 / 3);
    // Both pixel sizes fill the same 1200000-byte row, as 300000 or 400000 pixels.
    const int pw = n == 4 ? w : w * 4 / 3;
    EXPECT_EQ(blockdiff512::abs_sum8(white.data(), row, black.data(), row, pw, 2, n), 2 * per * 255);
    // With 3-byte pixels one row adds 1200000 squares of 65025, about 78 billion, far beyond 32
    // bits.
    EXPECT_EQ(blockdiff512::square_sum8(white.data(), row, black.data(), row, pw, 2, n), 2 * per * 255 * 255);
    // Any weighting of a flat picture returns its value, and of two rows only one is sampled,
    // hence pw - 1 pixels.
    EXPECT_EQ(blockdiff512::square_sum8_sub(black.data(), row, white.data(), row, pw, 2, n, 1, 3),
              3LL * (pw - 1) * 255 * 255);
    EXPECT_EQ(blockdiff512::abs_sum8_sub(white.data(), row, black.data(), row, pw, 2, n, 2, 2),
              3LL * (pw - 1) * 255);
  }
}

}  // namespace

#endif
