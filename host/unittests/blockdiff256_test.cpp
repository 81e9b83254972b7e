#include "blockdiff256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#ifdef NRV_HAVE_AVX2_PATHS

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
  for (int y = 0; y < h - 1; y++)
    for (int x = 0; x < w - 1; x++)
      for (int c = 0; c < 3; c++) {
        const uint8_t* p = a + y * ab + x * n + c;
        const int64_t s = ((int64_t)p[0] * (256 - wx) * (256 - wy) + (int64_t)p[n] * wx * (256 - wy) +
                           (int64_t)p[ab] * (256 - wx) * wy + (int64_t)p[ab + n] * wx * wy) /
                          65536;
        const int64_t d = s - b[y * bb + x * n + c];
        sum += square ? d * d : std::llabs(d);
      }
  return sum;
}

// Blocks of h rows of w pixels, rows of their own odd lengths, every byte
// value in each channel and the rest at random.  Each buffer ends with the
// block's last pixel, so that a read past it shows under the sanitizers;
// the bytes between rows are 0xff and 0x11, which would show in the sums.
struct Blocks {
  int w, h, n;
  long ab, bb;
  std::vector<uint8_t> a, b;
  Blocks(int w, int h, int n, uint32_t seed) : w(w), h(h), n(n), ab((long)w * n + 5), bb((long)w * n + 9) {
    std::mt19937 random(seed);
    a.assign(ab * (h - 1) + (long)w * n, 0xff);
    b.assign(bb * (h - 1) + (long)w * n, 0x11);
    for (int y = 0; y < h; y++)
      for (long i = 0; i < (long)w * n; i++) {
        const long k = (long)y * w * n + i;
        a[y * ab + i] = (uint8_t)(k < 256 ? k * 7 : random());
        b[y * bb + i] = (uint8_t)(k < 256 ? 255 - k * 3 : random());
      }
  }
};

// Widths around the 32-byte step of 3- and 4-byte pixels and a 1080p row.
const std::vector<int> kWidths = [] {
  std::vector<int> w;
  for (int i = 1; i <= 40; i++) w.push_back(i);
  for (int i : {63, 64, 65, 100, 1920}) w.push_back(i);
  return w;
}();

TEST(BlockDiff256, WholePixelSumsAreThePixelSums) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2";
  for (int n : {3, 4})
    for (int w : kWidths)
      for (int h : {1, 3, 6}) {
        SCOPED_TRACE(testing::Message() << n << " bytes, " << w << " x " << h);
        Blocks k(w, h, n, w * 31 + h);
        EXPECT_EQ(blockdiff256::abs_sum8(k.a.data(), k.ab, k.b.data(), k.bb, w, h, n),
                  reference(k.a.data(), k.ab, k.b.data(), k.bb, w, h, n, false));
        EXPECT_EQ(blockdiff256::square_sum8(k.a.data(), k.ab, k.b.data(), k.bb, w, h, n),
                  reference(k.a.data(), k.ab, k.b.data(), k.bb, w, h, n, true));
      }
}

// Four blocks against one: each the one block's sum, the four taken from
// places of a larger picture as the searches take them.
TEST(BlockDiff256, FourBlocksAreEachTheirOwnSum) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2";
  for (int n : {3, 4})
    for (int w : kWidths) {
      SCOPED_TRACE(testing::Message() << n << " bytes, width " << w);
      const int h = 3;
      Blocks search(w + 7, h + 2, n, w + n), block(w, h, n, 3 * w + n);
      const uint8_t* at[4] = {search.a.data(), search.a.data() + 3 * n, search.a.data() + search.ab + 7 * n,
                              search.a.data() + 2 * search.ab + n};
      int64_t out[4] = {-7, -7, -7, -7};
      blockdiff256::abs_sum8_4(at, search.ab, block.b.data(), block.bb, w, h, n, out);
      for (int k = 0; k < 4; k++)
        EXPECT_EQ(out[k], reference(at[k], search.ab, block.b.data(), block.bb, w, h, n, false)) << k;
    }
}

TEST(BlockDiff256, SubPixelSumsAreThePixelSums) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2";
  for (int n : {3, 4})
    for (int w : kWidths)
      for (int h : {1, 2, 4}) {
        Blocks k(w, h, n, w * 17 + h + n);
        for (int fy = 0; fy <= 4; fy++) {
          for (int fx = 0; fx <= 4; fx++) {
            SCOPED_TRACE(testing::Message() << n << " bytes, " << w << " x " << h << " at " << fx << ", " << fy);
            EXPECT_EQ(blockdiff256::abs_sum8_sub(k.a.data(), k.ab, k.b.data(), k.bb, w, h, n, fx, fy),
                      reference_sub(k.a.data(), k.ab, k.b.data(), k.bb, w, h, n, fx, fy, false));
            EXPECT_EQ(blockdiff256::square_sum8_sub(k.a.data(), k.ab, k.b.data(), k.bb, w, h, n, fx, fy),
                      reference_sub(k.a.data(), k.ab, k.b.data(), k.bb, w, h, n, fx, fy, true));
          }
          // The four offsets of a row of quarter pixels, both ways.
          SCOPED_TRACE(testing::Message() << n << " bytes, " << w << " x " << h << " row of four at " << fy);
          int64_t forward[4], reverse[4];
          blockdiff256::abs_sum8_sub_row4(k.a.data(), k.ab, k.b.data(), k.bb, w, h, n, fy, forward, reverse);
          for (int fx = 0; fx < 4; fx++) {
            EXPECT_EQ(forward[fx], reference_sub(k.a.data(), k.ab, k.b.data(), k.bb, w, h, n, fx, fy, false)) << fx;
            EXPECT_EQ(reverse[fx], reference_sub(k.b.data(), k.bb, k.a.data(), k.ab, w, h, n, fx, fy, false)) << fx;
          }
        }
      }
}

// The float sums of four places against one block: each the pixel-by-pixel
// loop's double to the bit, over random values of many sizes, signed zeros,
// an infinity and a value no number, 3- and 4-float pixels, rows of their
// own lengths, each buffer ending with the last pixel read.
TEST(BlockDiff256, FloatSumsOfFourPlacesAreThePixelLoops) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2";
  std::mt19937 random(9);
  auto value = [&] {
    const double u = (double)(random() >> 8) / 16777216.0;
    return (float)((u - 0.4) * std::pow(10.0, (int)(random() % 18) - 6));
  };
  for (int n : {3, 4})
    for (int w : kWidths)
      for (int special : {0, 1}) {
        SCOPED_TRACE(testing::Message() << n << " floats, width " << w << ", special " << special);
        const int h = 3, sw = w + 5;
        const long ab = (long)sw * n + 3, bb = (long)w * n + 1;
        std::vector<float> a(ab * h + (long)sw * n), b(bb * (h - 1) + (long)w * n);
        for (float& f : a) f = value();
        for (float& f : b) f = value();
        if (special) a[0] = -0.0f, b[0] = 0.0f, a[n + 1] = INFINITY, b[std::min<long>(4, b.size() - 1)] = NAN;
        // h + 1 rows of sw pixels to search: the last place ends on the
        // buffer's last pixel.
        const float* at[4] = {a.data(), a.data() + n, a.data() + ab + 2 * n, a.data() + ab + (long)(sw - w) * n};
        const uint8_t* bytes[4];
        for (int k = 0; k < 4; k++) bytes[k] = (const uint8_t*)at[k];
        double sums[4];
        blockdiff256::abs_sum_float4(bytes, ab * 4, (const uint8_t*)b.data(), bb * 4, w, h, n, sums);
        for (int k = 0; k < 4; k++) {
          double want = 0;
          for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
              const float* p = at[k] + y * ab + (long)x * n;
              const float* q = b.data() + y * bb + (long)x * n;
              want += std::fabs((double)p[0] - q[0]) + std::fabs((double)p[1] - q[1]) + std::fabs((double)p[2] - q[2]);
            }
          if (std::isnan(want)) EXPECT_TRUE(std::isnan(sums[k])) << k;
          else EXPECT_EQ(std::memcmp(&sums[k], &want, sizeof want), 0) << k << ": " << sums[k] << " " << want;
        }
      }
}

// The quarter-pixel float sums of a row of four offsets, both ways and in
// either tracker's form of the sample, each the pixel-by-pixel loop's double
// to the bit: widths around the stretches turned to double at a time.
TEST(BlockDiff256, FloatSubPixelRowsAreThePixelLoops) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2";
  std::mt19937 random(13);
  auto value = [&] {
    const double u = (double)(random() >> 8) / 16777216.0;
    return (float)((u - 0.4) * std::pow(10.0, (int)(random() % 18) - 6));
  };
  auto loop = [](const float* a, long ab, const float* b, long bb, int w, int h, int n, int fx, int fy, bool scaled) {
    const int64_t sx = 64 * fx, sy = 64 * fy;
    const int64_t w00 = (256 - sx) * (256 - sy), w01 = sx * (256 - sy), w10 = (256 - sx) * sy, w11 = sx * sy;
    double sum = 0;
    for (int y = 0; y < h - 1; y++)
      for (int x = 0; x < w - 1; x++)
        for (int c = 0; c < 3; c++) {
          const float* p = a + y * ab + (long)x * n + c;
          const double s =
              scaled ? (double)p[0] * (w00 / 256.0 / 256.0) + (double)p[n] * (w01 / 256.0 / 256.0) +
                           (double)p[ab] * (w10 / 256.0 / 256.0) + (double)p[ab + n] * (w11 / 256.0 / 256.0)
                     : ((double)p[0] * w00 + (double)p[n] * w01 + (double)p[ab] * w10 + (double)p[ab + n] * w11) / 65536;
          sum += std::fabs(s - b[y * bb + (long)x * n + c]);
        }
    return sum;
  };
  for (int n : {3, 4})
    for (int w : {1, 2, 3, 5, 8, 9, 33, 63, 64, 65, 66, 67, 129, 130, 200})
      for (int scaled : {0, 1}) {
        const int h = 3;
        const long ab = (long)w * n + 2, bb = (long)w * n + 5;
        std::vector<float> a(ab * (h - 1) + (long)w * n), b(bb * (h - 1) + (long)w * n);
        for (float& f : a) f = value();
        for (float& f : b) f = value();
        for (int fy = 0; fy <= 4; fy++) {
          SCOPED_TRACE(testing::Message() << n << " floats, width " << w << ", scaled " << scaled << ", fy " << fy);
          double forward[4], reverse[4];
          const auto* pa = (const uint8_t*)a.data();
          const auto* pb = (const uint8_t*)b.data();
          if (scaled) blockdiff256::abs_sum_float_sub_row4<true>(pa, ab * 4, pb, bb * 4, w, h, n, fy, forward, reverse);
          else blockdiff256::abs_sum_float_sub_row4<false>(pa, ab * 4, pb, bb * 4, w, h, n, fy, forward, reverse);
          for (int fx = 0; fx < 4; fx++) {
            const double f = loop(a.data(), ab, b.data(), bb, w, h, n, fx, fy, scaled);
            const double r = loop(b.data(), bb, a.data(), ab, w, h, n, fx, fy, scaled);
            EXPECT_EQ(std::memcmp(&forward[fx], &f, sizeof f), 0) << fx << ": " << forward[fx] << " " << f;
            EXPECT_EQ(std::memcmp(&reverse[fx], &r, sizeof r), 0) << fx << ": " << reverse[fx] << " " << r;
          }
        }
      }
}

// The 16-bit sums against the pixel-by-pixel ones: random components with
// the largest differences among them, rows of their own lengths (the
// components between rows set to show if read), every quarter-pixel offset.
TEST(BlockDiff256, SixteenBitSumsAreThePixelSums) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2";
  std::mt19937 random(29);
  for (int n : {3, 4})
    for (int w : kWidths)
      for (int h : {1, 2, 4}) {
        const long ae = (long)w * n + 3, be = (long)w * n + 6;
        std::vector<uint16_t> a(ae * (h - 1) + (long)w * n, 0xffff), b(be * (h - 1) + (long)w * n, 0x1111);
        for (int y = 0; y < h; y++)
          for (long i = 0; i < (long)w * n; i++) {
            const bool far = (y * w * n + i) % 11 == 0;
            a[y * ae + i] = far ? 65535 : (uint16_t)random();
            b[y * be + i] = far ? 0 : (uint16_t)random();
          }
        auto sum = [&](const uint16_t* p, long pe, const uint16_t* q, long qe, int fx, int fy, bool sub) {
          const int64_t wx = 64 * fx, wy = 64 * fy;
          int64_t total = 0;
          for (int y = 0; y < h - (sub ? 1 : 0); y++)
            for (int x = 0; x < w - (sub ? 1 : 0); x++)
              for (int c = 0; c < 3; c++) {
                const uint16_t* t = p + y * pe + (long)x * n + c;
                const int64_t v = sub ? ((int64_t)t[0] * (256 - wx) * (256 - wy) + (int64_t)t[n] * wx * (256 - wy) +
                                         (int64_t)t[pe] * (256 - wx) * wy + (int64_t)t[pe + n] * wx * wy) /
                                            65536
                                      : t[0];
                total += std::llabs(v - q[y * qe + (long)x * n + c]);
              }
          return total;
        };
        const auto* pa = (const uint8_t*)a.data();
        const auto* pb = (const uint8_t*)b.data();
        SCOPED_TRACE(testing::Message() << n << " components, " << w << " x " << h);
        EXPECT_EQ(blockdiff256::abs_sum16(pa, ae * 2, pb, be * 2, w, h, n), sum(a.data(), ae, b.data(), be, 0, 0, false));
        for (int fy = 0; fy <= 4; fy++)
          for (int fx = 0; fx <= 4; fx++)
            EXPECT_EQ(blockdiff256::abs_sum16_sub(pa, ae * 2, pb, be * 2, w, h, n, fx, fy),
                      sum(a.data(), ae, b.data(), be, fx, fy, true))
                << "at " << fx << ", " << fy;
      }
}

// Rows long enough that the 32-bit part sums of the squares are handed on
// to the 64-bit ones on the way, at the largest differences.
TEST(BlockDiff256, LongRowsOfTheLargestDifferences) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2";
  const int w = 300000;
  std::vector<uint8_t> white((size_t)w * 4 * 2, 255), black((size_t)w * 4 * 2, 0);
  const long row = (long)w * 4;
  for (int n : {3, 4}) {
    const int pw = n == 4 ? w : w * 4 / 3;
    const int64_t per = 3LL * pw;
    EXPECT_EQ(blockdiff256::abs_sum8(white.data(), row, black.data(), row, pw, 2, n), 2 * per * 255);
    EXPECT_EQ(blockdiff256::square_sum8(white.data(), row, black.data(), row, pw, 2, n), 2 * per * 255 * 255);
    EXPECT_EQ(blockdiff256::square_sum8_sub(black.data(), row, white.data(), row, pw, 2, n, 1, 3),
              3LL * (pw - 1) * 255 * 255);
    EXPECT_EQ(blockdiff256::abs_sum8_sub(white.data(), row, black.data(), row, pw, 2, n, 2, 2),
              3LL * (pw - 1) * 255);
    // The same bytes as 16-bit components of 65535 and 0, half as many.
    EXPECT_EQ(blockdiff256::abs_sum16(white.data(), row, black.data(), row, pw / 2, 2, n), 2 * 3LL * (pw / 2) * 65535);
    EXPECT_EQ(blockdiff256::abs_sum16_sub(white.data(), row, black.data(), row, pw / 2, 2, n, 3, 1),
              3LL * (pw / 2 - 1) * 65535);
    int64_t forward[4], reverse[4];
    blockdiff256::abs_sum8_sub_row4(white.data(), row, black.data(), row, pw, 2, n, 1, forward, reverse);
    for (int fx = 0; fx < 4; fx++) {
      EXPECT_EQ(forward[fx], 3LL * (pw - 1) * 255);
      EXPECT_EQ(reverse[fx], 3LL * (pw - 1) * 255);
    }
  }
}

}  // namespace

#endif
