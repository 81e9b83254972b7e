// The translation and rotation searches of the motion tracker.
#include "motionscan.h"

#include "affine.h"
#include "blockdiff256.h"
#include "colormodels.h"
#include "motion.h"
#include "saturate.h"
#include "vframe.h"
#include "yuvvector512.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The nearest integer, ties to even, held to the range of int (no number: 0).
int nearest_int(double v) {
  if (v != v) return 0;
  // Ties go to the even neighbour under the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
  // The range tests come after the rounding, so a value that rounds up to the limit is caught as
  // well.
  v = std::nearbyint(v);
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return (int)v;
}

// Positions and ranges are worked out in 64 bits and come back to int through here, so a far-off
// setting ends at the limit of int instead of wrapping to the other side of the frame.
int hold_int(int64_t v) {
  return v > 2147483647 ? 2147483647 : v < -2147483647 - 1 ? -2147483647 - 1 : (int)v;
}

// Models compared: the ten RGB and YUV models (11 and 12 as 15 and 16, their
// layout being the same).
constexpr ModelSet kCompared = ModelSet::Standard;

// The tiers vector_paths lets the sums take, as the processor runs them.
bool wide512() { return MotionScan::vector_paths == 1 && yuv_vector512_usable(); }
// vector_paths 1 admits both tiers, 0 neither, and another value this one alone. Callers ask
// wide512 first, so with 1 this tier serves processors that lack the wider one.
bool wide256() { return MotionScan::vector_paths != 0 && avx2_usable(); }

#ifdef NRV_HAVE_AVX512_PATHS
// The lanes of a run of N-component samples that hold colour (every one for
// three components, all but the fourth for four), for `lanes` lanes.
template <int N, int lanes>
constexpr uint64_t colour_lanes() {
  // Bit j stands for lane j. For four components and 8 lanes the mask is 0x77: lanes 3 and 7 are
  // alpha. The lane counts used are multiples of 4, so a four-component step starts on a pixel and
  // one mask fits each step of a row.
  uint64_t m = 0;
  for (int j = 0; j < lanes; j++)
    if (N == 3 || j % 4 != 3) m |= 1ull << j;
  return m;
}

// The first `left` of `lanes` lanes.
template <int lanes>
inline uint64_t first_lanes(size_t left) {
  // A shift by 64 is undefined, hence the separate all-ones case for 64 lanes. With 5 samples left
  // the mask is 0x1f. Used on the last step of a row, it keeps the loads from reading beyond the
  // samples that belong to the block.
  return left >= (size_t)lanes ? (lanes == 64 ? ~0ull : (1ull << lanes) - 1) : (1ull << left) - 1;
}

// Sixteen 32-bit lane sums added to eight 64-bit ones.
NRV_AVX512 inline __m512i widen_add(__m512i sum, __m512i lanes32) {
  // The lower and the upper eight lanes are widened as unsigned numbers and added to the same
  // eight totals. Which total a lane lands in does not matter, because the callers reduce all
  // eight to one number at the end.
  sum = _mm512_add_epi64(sum, _mm512_cvtepu32_epi64(_mm512_castsi512_si256(lanes32)));
  return _mm512_add_epi64(sum, _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(lanes32, 1)));
}

// The samples of the lanes of m, zero-extended to lanes twice as wide.
NRV_AVX512 inline __m512i load_lanes(__mmask32 m, const uint8_t* p) {
  // A masked load does not touch the memory of lanes whose bit is clear, so the tail of the last
  // row can end right at the edge of the picture's memory. The cleared lanes read as 0.
  return _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(m, p));
}
NRV_AVX512 inline __m512i load_lanes(__mmask16 m, const uint16_t* p) {
  return _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(m, p));
}

// abs_diff of 8-bit samples, 64 a step: each step's byte differences summed
// by the processor's sum of absolute byte differences; alpha bytes are
// loaded as 0 in both rows.  The sum of integers in any order is the same.
template <int N>
NRV_AVX512 int64_t diff_wide8(const uint8_t* search, long search_bytes, const uint8_t* block, long block_bytes,
                              int w, int h) {
  constexpr uint64_t colour = colour_lanes<N, 64>();
  const size_t n = (size_t)w * N;
  __m512i sum = _mm512_setzero_si512();
  for (int y = 0; y < h; y++) {
    const uint8_t* a = search + y * search_bytes;
    const uint8_t* b = block + y * block_bytes;
    // A row of 100 four-component pixels has 400 samples and takes seven steps, the last with 16
    // lanes. The sums of absolute differences come out as 64-bit lanes, so this loop needs no
    // carry into wider totals.
    for (size_t i = 0; i < n; i += 64) {
      const __mmask64 m = colour & first_lanes<64>(n - i);
      sum = _mm512_add_epi64(sum, _mm512_sad_epu8(_mm512_maskz_loadu_epi8(m, a + i), _mm512_maskz_loadu_epi8(m, b + i)));
    }
  }
  return _mm512_reduce_add_epi64(sum);
}

// diff_wide8 at four positions in search against one block, the block's
// bytes loaded once for the four.
template <int N>
NRV_AVX512 void diff_wide8_4(const uint8_t* const* search, long search_bytes, const uint8_t* block,
                             long block_bytes, int w, int h, int64_t* out) {
  constexpr uint64_t colour = colour_lanes<N, 64>();
  const size_t n = (size_t)w * N;
  __m512i sum0 = _mm512_setzero_si512(), sum1 = sum0, sum2 = sum0, sum3 = sum0;
  for (int y = 0; y < h; y++) {
    const long row = y * search_bytes;
    const uint8_t *a0 = search[0] + row, *a1 = search[1] + row, *a2 = search[2] + row, *a3 = search[3] + row;
    const uint8_t* b = block + y * block_bytes;
    for (size_t i = 0; i < n; i += 64) {
      const __mmask64 m = colour & first_lanes<64>(n - i);
      // The block's samples are under the same mask as those of the four positions, so alpha and
      // the lanes beyond the row are 0 on both sides and add nothing to any of the four sums.
      const __m512i z = _mm512_maskz_loadu_epi8(m, b + i);
      sum0 = _mm512_add_epi64(sum0, _mm512_sad_epu8(_mm512_maskz_loadu_epi8(m, a0 + i), z));
      sum1 = _mm512_add_epi64(sum1, _mm512_sad_epu8(_mm512_maskz_loadu_epi8(m, a1 + i), z));
      sum2 = _mm512_add_epi64(sum2, _mm512_sad_epu8(_mm512_maskz_loadu_epi8(m, a2 + i), z));
      sum3 = _mm512_add_epi64(sum3, _mm512_sad_epu8(_mm512_maskz_loadu_epi8(m, a3 + i), z));
    }
  }
  out[0] = _mm512_reduce_add_epi64(sum0);
  out[1] = _mm512_reduce_add_epi64(sum1);
  out[2] = _mm512_reduce_add_epi64(sum2);
  out[3] = _mm512_reduce_add_epi64(sum3);
}

// abs_diff of 16-bit samples, 32 a step; each row's 32-bit lane sums (at
// most 2 x 65535 a step) are added to 64-bit ones every 4096 steps and at
// the end of the row.
template <int N>
NRV_AVX512 int64_t diff_wide16(const uint8_t* search, long search_bytes, const uint8_t* block, long block_bytes,
                               int w, int h) {
  constexpr uint64_t colour = colour_lanes<N, 32>();
  const size_t n = (size_t)w * N;
  const __m512i low = _mm512_set1_epi32(0xffff);
  __m512i sum = _mm512_setzero_si512();
  for (int y = 0; y < h; y++) {
    const uint16_t* a = (const uint16_t*)(search + y * search_bytes);
    const uint16_t* b = (const uint16_t*)(block + y * block_bytes);
    __m512i row = _mm512_setzero_si512();
    int steps = 0;
    for (size_t i = 0; i < n; i += 32) {
      const __mmask32 m = (__mmask32)(colour & first_lanes<32>(n - i));
      const __m512i x = _mm512_maskz_loadu_epi16(m, a + i), z = _mm512_maskz_loadu_epi16(m, b + i);
      // Larger minus smaller gives the absolute difference of unsigned samples within 16 bits; a
      // plain signed subtraction would wrap, for example for 65535 against 0.
      const __m512i d = _mm512_sub_epi16(_mm512_max_epu16(x, z), _mm512_min_epu16(x, z));
      // Each 32-bit lane holds two 16-bit differences: the mask takes the lower one and the shift
      // the upper one.
      row = _mm512_add_epi32(row, _mm512_add_epi32(_mm512_and_si512(d, low), _mm512_srli_epi32(d, 16)));
      // 4096 steps of at most 131070 come to 536862720, well inside an unsigned 32-bit lane.
      // Without the carry a very wide row could overflow it.
      if (++steps == 4096) sum = widen_add(sum, row), row = _mm512_setzero_si512(), steps = 0;
    }
    sum = widen_add(sum, row);
  }
  return _mm512_reduce_add_epi64(sum);
}

// abs_diff of float samples: each pixel's three differences, in double and
// added as the pixel-by-pixel form adds them, eight pixels a step; the
// pixels' sums then go into the one running sum in their order, so the
// result is that form's to the bit.
template <int N>
NRV_AVX512 int64_t diff_wide_float(const uint8_t* search, long search_bytes, const uint8_t* block,
                                   long block_bytes, int w, int h) {
  // Component c of eight pixels: lanes c, c + N, ... of 2 x 16 floats.
  __m512i pick[3];
  for (int c = 0; c < 3; c++) {
    alignas(64) int32_t at[16] = {};
    // Indices 0 to 15 pick from the first register and 16 to 31 from the second. For component 1
    // of four-component pixels they are 1, 5, 9 up to 29. The other eight entries stay 0 and are
    // dropped by the cast to 256 bits.
    for (int k = 0; k < 8; k++) at[k] = c + N * k;
    pick[c] = _mm512_load_si512(at);
  }
  // Eight pixels of three components are 24 floats, so just 8 of the second 16 are loaded; a full
  // load would read past the end of the row on its last step.
  constexpr __mmask16 second = N == 4 ? 0xffff : 0x00ff;
  double sum = 0;
  alignas(64) double t[8];
  for (int y = 0; y < h; y++) {
    const float* a = (const float*)(search + y * search_bytes);
    const float* b = (const float*)(block + y * block_bytes);
    int x = 0;
    for (; x + 8 <= w; x += 8, a += 8 * N, b += 8 * N) {
      const __m512 a0 = _mm512_loadu_ps(a), a1 = _mm512_maskz_loadu_ps(second, a + 16);
      const __m512 b0 = _mm512_loadu_ps(b), b1 = _mm512_maskz_loadu_ps(second, b + 16);
      __m512d f[3];
      for (int c = 0; c < 3; c++) {
        const __m512d da = _mm512_cvtps_pd(_mm512_castps512_ps256(_mm512_permutex2var_ps(a0, pick[c], a1)));
        const __m512d db = _mm512_cvtps_pd(_mm512_castps512_ps256(_mm512_permutex2var_ps(b0, pick[c], b1)));
        f[c] = _mm512_abs_pd(_mm512_sub_pd(da, db));
      }
      _mm512_store_pd(t, _mm512_add_pd(_mm512_add_pd(f[0], f[1]), f[2]));
      // Floating-point addition depends on its order, so the eight pixel sums are added one after
      // the other. Adding them as a vector would be faster but could change the last bits, and
      // with them which position wins a close comparison between tiers.
      for (int k = 0; k < 8; k++) sum += t[k];
    }
    for (; x < w; x++, a += N, b += N)
      sum += std::fabs((double)a[0] - b[0]) + std::fabs((double)a[1] - b[1]) + std::fabs((double)a[2] - b[2]);
  }
  // Float differences become integers on a scale where 1.0 is 65536: a total of 0.5 gives 32768.
  // The searches can then compare and cache them like the sums of the integer models.
  return truncate_to_int64(sum * 65536);
}

// diff_sub_both_float at one pixel for the four offsets sub_x = 0 .. 3 with
// one sub_y: the samples loaded once, each of the eight values formed as
// diff_sub_both_float forms it, and the eight running sums, each in its own
// order, added side by side.
template <int N>
NRV_AVX512 void diff_sub_float_row4(const uint8_t* search, long search_bytes, const uint8_t* block,
                                    long block_bytes, int w, int h, int sub_y, int64_t* forward,
                                    int64_t* reverse) {
  const double sy = 64.0 * sub_y;
  __m512d w00[4], w01[4], w10[4], w11[4];
  // The weights are products of distances in 1/256 pixel and add up to 65536. For k = 1 and sub_y
  // = 3 they are 192 x 64 = 12288, 64 x 64 = 4096, 192 x 192 = 36864 and 64 x 192 = 12288.
  for (int k = 0; k < 4; k++) {
    const double sx = 64.0 * k;
    w00[k] = _mm512_set1_pd((256 - sx) * (256 - sy)), w01[k] = _mm512_set1_pd(sx * (256 - sy));
    w10[k] = _mm512_set1_pd((256 - sx) * sy), w11[k] = _mm512_set1_pd(sx * sy);
  }
  const __m512d scale = _mm512_set1_pd(1.0 / 65536);
  // Sampling between pixels needs the neighbour to the right and the row below, so the last column
  // and the last row of the block are not compared. The other quarter-pixel forms leave them out
  // too, which keeps their sums comparable.
  const size_t n = (size_t)(w - 1) * N;
  double sum[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  alignas(64) double t[8][8];
  for (int y = 0; y < h - 1; y++) {
    const float* a = (const float*)(search + y * search_bytes);
    const float* a2 = (const float*)(search + (y + 1) * search_bytes);
    const float* b = (const float*)(block + y * block_bytes);
    const float* b2 = (const float*)(block + (y + 1) * block_bytes);
    for (size_t i = 0; i < n; i += 8) {
      const size_t left = std::min<size_t>(n - i, 8);
      const __mmask8 m = (__mmask8)first_lanes<8>(left);
      const __m512d p[2][4] = {{_mm512_cvtps_pd(_mm256_maskz_loadu_ps(m, a + i)),
                                _mm512_cvtps_pd(_mm256_maskz_loadu_ps(m, a + i + N)),
                                _mm512_cvtps_pd(_mm256_maskz_loadu_ps(m, a2 + i)),
                                _mm512_cvtps_pd(_mm256_maskz_loadu_ps(m, a2 + i + N))},
                               {_mm512_cvtps_pd(_mm256_maskz_loadu_ps(m, b + i)),
                                _mm512_cvtps_pd(_mm256_maskz_loadu_ps(m, b + i + N)),
                                _mm512_cvtps_pd(_mm256_maskz_loadu_ps(m, b2 + i)),
                                _mm512_cvtps_pd(_mm256_maskz_loadu_ps(m, b2 + i + N))}};
      // Direction 0 samples the search picture and compares it with the block's whole pixels;
      // direction 1 swaps the two. p[1 - dir][0] is the unshifted sample of the other picture.
      for (int dir = 0; dir < 2; dir++)
        for (int k = 0; k < 4; k++) {
          __m512d v = _mm512_mul_pd(p[dir][0], w00[k]);
          v = _mm512_add_pd(v, _mm512_mul_pd(p[dir][1], w01[k]));
          v = _mm512_add_pd(v, _mm512_mul_pd(p[dir][2], w10[k]));
          v = _mm512_add_pd(v, _mm512_mul_pd(p[dir][3], w11[k]));
          v = _mm512_mul_pd(v, scale);
          _mm512_store_pd(t[dir * 4 + k], _mm512_abs_pd(_mm512_sub_pd(v, p[1 - dir][0])));
        }
      // The eight lanes are walked outside and the eight sums inside, so each sum receives its
      // samples in the order of the row, as the one-offset form adds them. Alpha is told by the
      // sample's index in the row, since a step can be shorter than 8.
      for (size_t l = 0; l < left; l++)
        if (N == 3 || (i + l) % 4 != 3)
          for (int k = 0; k < 8; k++) sum[k] += t[k][l];
    }
  }
  for (int k = 0; k < 4; k++) {
    forward[k] = truncate_to_int64(sum[k] * 65536);
    reverse[k] = truncate_to_int64(sum[4 + k] * 65536);
  }
}

// abs_diff of float samples at four positions in search against one block:
// each position's sum is diff_wide_float's, in its order; the block's
// samples are loaded once for the four, and the four running sums, which
// depend on nothing of each other, are added side by side.
template <int N>
NRV_AVX512 void diff_wide_float4(const uint8_t* const* search, long search_bytes, const uint8_t* block,
                                 long block_bytes, int w, int h, int64_t* out) {
  constexpr int P = 4;
  __m512i pick[3];
  for (int c = 0; c < 3; c++) {
    alignas(64) int32_t at[16] = {};
    for (int k = 0; k < 8; k++) at[k] = c + N * k;
    pick[c] = _mm512_load_si512(at);
  }
  constexpr __mmask16 second = N == 4 ? 0xffff : 0x00ff;
  double sum[P] = {0, 0, 0, 0};
  alignas(64) double t[P][8];
  for (int y = 0; y < h; y++) {
    const float* a[P];
    // The four row pointers stay at the start of the row and are indexed with x, while b moves
    // along; both the loop in steps of eight and the one for the remaining pixels rely on that.
    for (int j = 0; j < P; j++) a[j] = (const float*)(search[j] + y * search_bytes);
    const float* b = (const float*)(block + y * block_bytes);
    int x = 0;
    for (; x + 8 <= w; x += 8, b += 8 * N) {
      const __m512 b0 = _mm512_loadu_ps(b), b1 = _mm512_maskz_loadu_ps(second, b + 16);
      __m512d db[3];
      for (int c = 0; c < 3; c++)
        db[c] = _mm512_cvtps_pd(_mm512_castps512_ps256(_mm512_permutex2var_ps(b0, pick[c], b1)));
      for (int j = 0; j < P; j++) {
        const float* q = a[j] + (size_t)x * N;
        const __m512 a0 = _mm512_loadu_ps(q), a1 = _mm512_maskz_loadu_ps(second, q + 16);
        __m512d f[3];
        for (int c = 0; c < 3; c++) {
          const __m512d da = _mm512_cvtps_pd(_mm512_castps512_ps256(_mm512_permutex2var_ps(a0, pick[c], a1)));
          f[c] = _mm512_abs_pd(_mm512_sub_pd(da, db[c]));
        }
        _mm512_store_pd(t[j], _mm512_add_pd(_mm512_add_pd(f[0], f[1]), f[2]));
      }
      // The pixel loop is the outer one, so each position's sum takes its pixels from left to
      // right. The result for a position is then the same whether it was measured in a group of
      // four or alone.
      for (int k = 0; k < 8; k++)
        for (int j = 0; j < P; j++) sum[j] += t[j][k];
    }
    for (; x < w; x++, b += N)
      for (int j = 0; j < P; j++) {
        const float* q = a[j] + (size_t)x * N;
        sum[j] += std::fabs((double)q[0] - b[0]) + std::fabs((double)q[1] - b[1]) + std::fabs((double)q[2] - b[2]);
      }
  }
  for (int j = 0; j < P; j++) out[j] = truncate_to_int64(sum[j] * 65536);
}

// abs_diff_sub of 8-bit samples, 32 a step in 16-bit lanes.  The weights
// (256 - 64 sub) products are 4096 times k = (4 - sub_x)(4 - sub_y) and the
// like, so the sample (sum of p × weight) / 65536 is (sum of p × k) / 16,
// at most 255 × 16 before the shift.
template <int N>
NRV_AVX512 int64_t diff_sub_wide8(const uint8_t* search, long search_bytes, const uint8_t* block,
                                  long block_bytes, int w, int h, int sub_x, int sub_y) {
  constexpr uint64_t colour = colour_lanes<N, 32>();
  const size_t n = (size_t)(w - 1) * N;
  // For sub_x = 1 and sub_y = 3 the four factors are 3, 1, 9 and 3, 16 in all. With 100 in the
  // left pixels and 200 in the right ones the sum is 2000, and the shift by 4 gives 125, a quarter
  // of the way from 100 to 200.
  const __m512i k00 = _mm512_set1_epi16((short)((4 - sub_x) * (4 - sub_y)));
  const __m512i k01 = _mm512_set1_epi16((short)(sub_x * (4 - sub_y)));
  const __m512i k10 = _mm512_set1_epi16((short)((4 - sub_x) * sub_y));
  const __m512i k11 = _mm512_set1_epi16((short)(sub_x * sub_y));
  const __m512i ones = _mm512_set1_epi16(1);
  __m512i sum = _mm512_setzero_si512();
  for (int y = 0; y < h - 1; y++) {
    const uint8_t* a = search + y * search_bytes;
    const uint8_t* a2 = a + search_bytes;
    const uint8_t* b = block + y * block_bytes;
    __m512i row = _mm512_setzero_si512();
    int steps = 0;
    for (size_t i = 0; i < n; i += 32) {
      const __mmask32 m = (__mmask32)(colour & first_lanes<32>(n - i));
      __m512i v = _mm512_mullo_epi16(load_lanes(m, a + i), k00);
      v = _mm512_add_epi16(v, _mm512_mullo_epi16(load_lanes(m, a + i + N), k01));
      v = _mm512_add_epi16(v, _mm512_mullo_epi16(load_lanes(m, a2 + i), k10));
      v = _mm512_add_epi16(v, _mm512_mullo_epi16(load_lanes(m, a2 + i + N), k11));
      v = _mm512_srli_epi16(v, 4);
      const __m512i d = _mm512_abs_epi16(_mm512_sub_epi16(v, load_lanes(m, b + i)));
      // Multiplying by ones and adding neighbours turns 32 differences of 16 bits into 16 sums of
      // 32 bits, each at most 510. 65536 such steps stay far below the limit of a lane.
      row = _mm512_add_epi32(row, _mm512_madd_epi16(d, ones));
      if (++steps == 65536) sum = widen_add(sum, row), row = _mm512_setzero_si512(), steps = 0;
    }
    sum = widen_add(sum, row);
  }
  return _mm512_reduce_add_epi64(sum);
}

// diff_sub_wide8 both ways at one pixel for the four offsets sub_x = 0 .. 3
// with one sub_y: forward[sx] samples search, reverse[sx] block.  With
// R0 = (4 - sub_y) p00 + sub_y p10 and R1 = (4 - sub_y) p01 + sub_y p11 the
// weighted sum of the four samples is (4 - sx) R0 + sx R1 = 4 R0 + sx (R1 -
// R0), the same integer, so the eight sums share their loads and R0, R1.
template <int N>
NRV_AVX512 void diff_sub_wide8_row4(const uint8_t* search, long search_bytes, const uint8_t* block,
                                    long block_bytes, int w, int h, int sub_y, int64_t* forward,
                                    int64_t* reverse) {
  constexpr uint64_t colour = colour_lanes<N, 32>();
  const size_t n = (size_t)(w - 1) * N;
  // Only the vertical factors are prepared: the horizontal offset is reached by repeated addition
  // further down, which spares a set of multiplications for each sub_x.
  const __m512i ky0 = _mm512_set1_epi16((short)(4 - sub_y)), ky1 = _mm512_set1_epi16((short)sub_y);
  const __m512i ones = _mm512_set1_epi16(1);
  __m512i sum[8];
  for (int k = 0; k < 8; k++) sum[k] = _mm512_setzero_si512();
  for (int y = 0; y < h - 1; y++) {
    const uint8_t* a = search + y * search_bytes;
    const uint8_t* a2 = a + search_bytes;
    const uint8_t* b = block + y * block_bytes;
    const uint8_t* b2 = b + block_bytes;
    __m512i row[8];
    for (int k = 0; k < 8; k++) row[k] = _mm512_setzero_si512();
    int steps = 0;
    for (size_t i = 0; i < n; i += 32) {
      const __mmask32 m = (__mmask32)(colour & first_lanes<32>(n - i));
      const __m512i a00 = load_lanes(m, a + i), a01 = load_lanes(m, a + i + N);
      const __m512i a10 = load_lanes(m, a2 + i), a11 = load_lanes(m, a2 + i + N);
      const __m512i b00 = load_lanes(m, b + i), b01 = load_lanes(m, b + i + N);
      const __m512i b10 = load_lanes(m, b2 + i), b11 = load_lanes(m, b2 + i + N);
      for (int dir = 0; dir < 2; dir++) {
        const __m512i p00 = dir ? b00 : a00, p01 = dir ? b01 : a01, p10 = dir ? b10 : a10, p11 = dir ? b11 : a11;
        const __m512i other = dir ? a00 : b00;
        const __m512i r0 = _mm512_add_epi16(_mm512_mullo_epi16(p00, ky0), _mm512_mullo_epi16(p10, ky1));
        const __m512i r1 = _mm512_add_epi16(_mm512_mullo_epi16(p01, ky0), _mm512_mullo_epi16(p11, ky1));
        const __m512i d = _mm512_sub_epi16(r1, r0);
        // v starts at 4 R0, the value for sub_x = 0, and gains R1 - R0 for each further quarter.
        // The step may be negative, but v is a weighted sum of samples at each stage and stays
        // between 0 and 4080, so the logical shift is right.
        __m512i v = _mm512_slli_epi16(r0, 2);
        for (int sx = 0; sx < 4; sx++) {
          if (sx) v = _mm512_add_epi16(v, d);
          const __m512i e = _mm512_abs_epi16(_mm512_sub_epi16(_mm512_srli_epi16(v, 4), other));
          row[dir * 4 + sx] = _mm512_add_epi32(row[dir * 4 + sx], _mm512_madd_epi16(e, ones));
        }
      }
      // The eight 32-bit rows advance together, so one step counter serves them all, and all eight
      // must be emptied at the same moment.
      if (++steps == 65536) {
        for (int k = 0; k < 8; k++) sum[k] = widen_add(sum[k], row[k]), row[k] = _mm512_setzero_si512();
        steps = 0;
      }
    }
    for (int k = 0; k < 8; k++) sum[k] = widen_add(sum[k], row[k]);
  }
  for (int k = 0; k < 4; k++) {
    forward[k] = _mm512_reduce_add_epi64(sum[k]);
    reverse[k] = _mm512_reduce_add_epi64(sum[4 + k]);
  }
}

// abs_diff_sub of 16-bit samples, 16 a step in 32-bit lanes (p × k at most
// 65535 × 16).
template <int N>
NRV_AVX512 int64_t diff_sub_wide16(const uint8_t* search, long search_bytes, const uint8_t* block,
                                   long block_bytes, int w, int h, int sub_x, int sub_y) {
  constexpr uint64_t colour = colour_lanes<N, 16>();
  const size_t n = (size_t)(w - 1) * N;
  // The same reduced factors as in the 8-bit form, but a product sum reaches 65535 x 16 = 1048560
  // and so needs 32-bit lanes.
  const __m512i k00 = _mm512_set1_epi32((4 - sub_x) * (4 - sub_y)), k01 = _mm512_set1_epi32(sub_x * (4 - sub_y));
  const __m512i k10 = _mm512_set1_epi32((4 - sub_x) * sub_y), k11 = _mm512_set1_epi32(sub_x * sub_y);
  __m512i sum = _mm512_setzero_si512();
  for (int y = 0; y < h - 1; y++) {
    const uint16_t* a = (const uint16_t*)(search + y * search_bytes);
    const uint16_t* a2 = (const uint16_t*)(search + (y + 1) * search_bytes);
    const uint16_t* b = (const uint16_t*)(block + y * block_bytes);
    __m512i row = _mm512_setzero_si512();
    int steps = 0;
    for (size_t i = 0; i < n; i += 16) {
      const __mmask16 m = (__mmask16)(colour & first_lanes<16>(n - i));
      __m512i v = _mm512_mullo_epi32(load_lanes(m, a + i), k00);
      v = _mm512_add_epi32(v, _mm512_mullo_epi32(load_lanes(m, a + i + N), k01));
      v = _mm512_add_epi32(v, _mm512_mullo_epi32(load_lanes(m, a2 + i), k10));
      v = _mm512_add_epi32(v, _mm512_mullo_epi32(load_lanes(m, a2 + i + N), k11));
      v = _mm512_srli_epi32(v, 4);
      row = _mm512_add_epi32(row, _mm512_abs_epi32(_mm512_sub_epi32(v, load_lanes(m, b + i))));
      // A lane gains at most 65535 a step here, so 4096 steps come to 268431360 before they are
      // carried into the 64-bit totals.
      if (++steps == 4096) sum = widen_add(sum, row), row = _mm512_setzero_si512(), steps = 0;
    }
    sum = widen_add(sum, row);
  }
  return _mm512_reduce_add_epi64(sum);
}

// Eight float samples from p on, in double, sampled bilinearly with the
// weights w00 .. w11 (the four products added in that order) and scaled.
template <int N>
NRV_AVX512 inline __m512d bilinear_float(const float* p, const float* p2, __mmask8 m, __m512d w00, __m512d w01,
                                         __m512d w10, __m512d w11, __m512d scale) {
  // p + N is the same component of the next pixel, and p2 is the row below. One mask covers the
  // four loads, so the caller's row must have one more pixel behind the last sample asked for.
  const __m512d v00 = _mm512_cvtps_pd(_mm256_maskz_loadu_ps(m, p));
  const __m512d v01 = _mm512_cvtps_pd(_mm256_maskz_loadu_ps(m, p + N));
  const __m512d v10 = _mm512_cvtps_pd(_mm256_maskz_loadu_ps(m, p2));
  const __m512d v11 = _mm512_cvtps_pd(_mm256_maskz_loadu_ps(m, p2 + N));
  __m512d v = _mm512_mul_pd(v00, w00);
  v = _mm512_add_pd(v, _mm512_mul_pd(v01, w01));
  v = _mm512_add_pd(v, _mm512_mul_pd(v10, w10));
  v = _mm512_add_pd(v, _mm512_mul_pd(v11, w11));
  return _mm512_mul_pd(v, scale);
}

// abs_diff_sub of float samples both ways at once: `forward` samples search
// and compares it with block, `reverse` samples block and compares it with
// search.  Each sample's value and difference is the pixel-by-pixel form's,
// eight samples a step (the products and sums in its order, no fused steps);
// the differences then go into the two running sums one by one in that
// form's order, alpha skipped.  The two sums depend on nothing of each
// other, so the processor adds them side by side.
template <int N>
NRV_AVX512 void diff_sub_both_float(const uint8_t* search, long search_bytes, const uint8_t* block,
                                    long block_bytes, int w, int h, int sub_x, int sub_y, int64_t* forward,
                                    int64_t* reverse) {
  // Unlike the four-offset form this takes any offset from 0 to 4. At 4 the distance is a whole
  // pixel: the weights on the near side become 0 and the sample is the neighbour itself.
  const double sx = 64.0 * sub_x, sy = 64.0 * sub_y;
  const __m512d w00 = _mm512_set1_pd((256 - sx) * (256 - sy)), w01 = _mm512_set1_pd(sx * (256 - sy));
  const __m512d w10 = _mm512_set1_pd((256 - sx) * sy), w11 = _mm512_set1_pd(sx * sy);
  // Division by 65536 is exact as a product with its reciprocal.
  const __m512d scale = _mm512_set1_pd(1.0 / 65536);
  const size_t n = (size_t)(w - 1) * N;
  double sum1 = 0, sum2 = 0;
  alignas(64) double t1[8], t2[8];
  for (int y = 0; y < h - 1; y++) {
    const float* a = (const float*)(search + y * search_bytes);
    const float* a2 = (const float*)(search + (y + 1) * search_bytes);
    const float* b = (const float*)(block + y * block_bytes);
    const float* b2 = (const float*)(block + (y + 1) * block_bytes);
    for (size_t i = 0; i < n; i += 8) {
      const size_t left = std::min<size_t>(n - i, 8);
      const __mmask8 m = (__mmask8)first_lanes<8>(left);
      const __m512d va = _mm512_cvtps_pd(_mm256_maskz_loadu_ps(m, a + i));
      const __m512d vb = _mm512_cvtps_pd(_mm256_maskz_loadu_ps(m, b + i));
      const __m512d s1 = bilinear_float<N>(a + i, a2 + i, m, w00, w01, w10, w11, scale);
      const __m512d s2 = bilinear_float<N>(b + i, b2 + i, m, w00, w01, w10, w11, scale);
      _mm512_store_pd(t1, _mm512_abs_pd(_mm512_sub_pd(s1, vb)));
      _mm512_store_pd(t2, _mm512_abs_pd(_mm512_sub_pd(s2, va)));
      // A full step of four-component samples is added without testing each lane for alpha. The
      // other branch gives the same order of additions and handles three components as well as the
      // half step of 4 samples that (w - 1) x 4 can leave.
      if (N == 4 && left == 8) {
        // Samples i .. i + 7 start on a pixel: lanes 3 and 7 are alpha.
        sum1 += t1[0], sum2 += t2[0];
        sum1 += t1[1], sum2 += t2[1];
        sum1 += t1[2], sum2 += t2[2];
        sum1 += t1[4], sum2 += t2[4];
        sum1 += t1[5], sum2 += t2[5];
        sum1 += t1[6], sum2 += t2[6];
      } else {
        for (size_t k = 0; k < left; k++)
          if (N == 3 || (i + k) % 4 != 3) sum1 += t1[k], sum2 += t2[k];
      }
    }
  }
  *forward = truncate_to_int64(sum1 * 65536);
  *reverse = truncate_to_int64(sum2 * 65536);
}
#endif

// The plain form, used where no vector tier applies, and the measure for the vector forms: they
// must give the same number, since the search's choice rests on comparing such sums. Just
// components 0 to 2 are read, so alpha has no influence. Floats are added pixel by pixel in
// double, integers row by row in 64 bits.
template <class M>
int64_t diff_kernel(const unsigned char* search, int search_bytes, const unsigned char* block, int block_bytes,
                    int w, int h) {
  using T = typename M::type;
  constexpr int N = M::components;
  if constexpr (M::is_float) {
    double sum = 0;
    for (int y = 0; y < h; y++) {
      const T* a = (const T*)(search + (long)y * search_bytes);
      const T* b = (const T*)(block + (long)y * block_bytes);
      for (int x = 0; x < w; x++, a += N, b += N)
        sum += std::fabs((double)a[0] - b[0]) + std::fabs((double)a[1] - b[1]) + std::fabs((double)a[2] - b[2]);
    }
    return truncate_to_int64(sum * 65536);
  } else {
    int64_t sum = 0;
    for (int y = 0; y < h; y++) {
      const T* a = (const T*)(search + (long)y * search_bytes);
      const T* b = (const T*)(block + (long)y * block_bytes);
      int64_t row = 0;
      for (int x = 0; x < w; x++, a += N, b += N)
        row += std::abs((int)a[0] - (int)b[0]) + std::abs((int)a[1] - (int)b[1]) + std::abs((int)a[2] - (int)b[2]);
      sum += row;
    }
    return sum;
  }
}

// Bilinear sampling of search at a quarter-pixel offset, compared with the whole pixels of block.
// abs_diff_sub uses it for float models on each tier, and for integer models where neither vector
// tier can run.
template <class M>
int64_t diff_sub_kernel(const unsigned char* search, int search_bytes, const unsigned char* block,
                        int block_bytes, int w, int h, int sub_x, int sub_y) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int64_t sx = 64 * sub_x, sy = 64 * sub_y;
  const int64_t w00 = (256 - sx) * (256 - sy), w01 = sx * (256 - sy), w10 = (256 - sx) * sy, w11 = sx * sy;
  double fsum = 0;
  int64_t sum = 0;
  for (int y = 0; y < h - 1; y++) {
    const T* a = (const T*)(search + (long)y * search_bytes);
    const T* a2 = (const T*)(search + (long)(y + 1) * search_bytes);
    const T* b = (const T*)(block + (long)y * block_bytes);
    for (int x = 0; x < w - 1; x++) {
      for (int c = 0; c < 3; c++) {
        const int i = x * N + c;
        if constexpr (M::is_float) {
          const double v = ((double)a[i] * w00 + (double)a[i + N] * w01 + (double)a2[i] * w10 +
                            (double)a2[i + N] * w11) /
                           65536;
          fsum += std::fabs(v - b[i]);
        } else {
          // 64 bits are needed: a 16-bit sample of 65535 under a weight of 65536 gives 4294901760,
          // more than an int holds. The division cuts the fraction off before the comparison,
          // which the vector forms match with their shift.
          const int64_t v = ((int64_t)a[i] * w00 + (int64_t)a[i + N] * w01 + (int64_t)a2[i] * w10 +
                             (int64_t)a2[i + N] * w11) /
                            65536;
          sum += std::llabs(v - (int64_t)b[i]);
        }
      }
    }
  }
  if constexpr (M::is_float) return truncate_to_int64(fsum * 65536);
  return sum;
}

// The worker of the translation search. It keeps nothing between packages except the pointer to
// its server: frames and mode are read from the server, and results go into the packages.
class MotionScanUnit : public LoadClient {
 public:
  explicit MotionScanUnit(MotionScan* server) : LoadClient(server), server(server) {}
  void process_package(LoadPackage* package) override;
  void process_run(LoadPackage* const* packages, int first, int count) override;
  MotionScan* server;
};

// The whole-pixel packages of a run: the positions not in the cache are
// compared side by side, each giving what process_package gives.
void MotionScanUnit::process_run(LoadPackage* const* packages, int first, int count) {
  constexpr int kMost = 8;
  // The arrays below have room for kMost positions, so a longer run is handed to the base class.
  if (count > kMost) {
    LoadClient::process_run(packages, first, count);
    return;
  }
  VFrame* search = server->previous_frame;
  VFrame* block = server->current_frame;
  const int model = block->get_color_model();
  const int pixel = KT_CModels::calculate_pixelsize(model);
  const int search_bytes = (int)search->get_bytes_per_line(), block_bytes = (int)block->get_bytes_per_line();
  // The packages of a call share the block.
  auto* p0 = static_cast<MotionScanPackage*>(packages[0]);
  const int w = p0->block_x2 - p0->block_x1, h = p0->block_y2 - p0->block_y1;
  const unsigned char* cut = block->get_row(p0->block_y1) + (long)p0->block_x1 * pixel;
  if (server->subpixel) {
    // Four offsets sub_x = 0 .. 3 of one pixel and sub_y, in order.
    bool row4 = count == 4;
    for (int i = 0; i < count && row4; i++) {
      auto* p = static_cast<MotionScanPackage*>(packages[i]);
      // The joint form measures sub_x = 0 to 3 of one pixel, so the run must be exactly that. With
      // 16 columns, packages 8 to 11 are pixel scan_x1 + 2 with offsets 0 to 3 and pass; a run
      // that crosses to another pixel or row fails and goes to the base class.
      row4 = p->pixel_x == p0->pixel_x && p->pixel_y == p0->pixel_y && p->sub_y == p0->sub_y && p->sub_x == i;
    }
    if (!row4) {
      LoadClient::process_run(packages, first, count);
      return;
    }
    int64_t forward[4], reverse[4];
    const unsigned char* at = search->get_row(p0->pixel_y) + (long)p0->pixel_x * pixel;
    MotionScan::abs_diff_sub_row4(at, search_bytes, cut, block_bytes, w, h, model, p0->sub_y, forward, reverse);
    for (int i = 0; i < 4; i++) {
      auto* p = static_cast<MotionScanPackage*>(packages[i]);
      p->difference1 = forward[i];
      p->difference2 = reverse[i];
    }
    return;
  }
  const unsigned char* at[kMost] = {};
  MotionScanPackage* wanted[kMost];
  int64_t found[kMost];
  int n = 0;
  for (int i = 0; i < count; i++) {
    auto* p = static_cast<MotionScanPackage*>(packages[i]);
    // A sum of absolute differences is never negative, so -1 can mean that the position is not in
    // the cache.
    const int64_t d = server->cached(p->pixel_x, p->pixel_y);
    if (d >= 0) {
      p->difference1 = d;
      continue;
    }
    // Just the missing positions are packed to the front of at and wanted; entry i of found then
    // belongs to wanted[i], not to packages[i]. If all were cached, n is 0 and abs_diff_many does
    // nothing.
    at[n] = search->get_row(p->pixel_y) + (long)p->pixel_x * pixel;
    wanted[n++] = p;
  }
  MotionScan::abs_diff_many(at, n, search_bytes, cut, block_bytes, w, h, model, found);
  for (int i = 0; i < n; i++) wanted[i]->difference1 = found[i];
}

void MotionScanUnit::process_package(LoadPackage* package) {
  auto* p = static_cast<MotionScanPackage*>(package);
  VFrame* search = server->previous_frame;
  VFrame* block = server->current_frame;
  const int model = block->get_color_model();
  const int pixel = KT_CModels::calculate_pixelsize(model);
  const int w = p->block_x2 - p->block_x1, h = p->block_y2 - p->block_y1;
  const int search_bytes = (int)search->get_bytes_per_line(), block_bytes = (int)block->get_bytes_per_line();
  // The block is laid with its top left corner at this pixel of the search picture. clamp_scan has
  // cut the search area by the block's size, so the whole block fits inside the frame from here.
  const unsigned char* at = search->get_row(p->pixel_y) + (long)p->pixel_x * pixel;
  const unsigned char* cut = block->get_row(p->block_y1) + (long)p->block_x1 * pixel;
  if (!server->subpixel) {
    // The positions of the earlier iterations; this one's are added once
    // all its packages are done.
    int64_t d = server->cached(p->pixel_x, p->pixel_y);
    if (d < 0) d = MotionScan::abs_diff(at, search_bytes, cut, block_bytes, w, h, model);
    p->difference1 = d;
  } else {
    MotionScan::abs_diff_sub_both(at, search_bytes, cut, block_bytes, w, h, model, p->sub_x, p->sub_y,
                                  &p->difference1, &p->difference2);
  }
}

}  // namespace

MotionScan::MotionScan(MotionMain* plugin, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), plugin(plugin) {
  cache_lock = new Mutex("MotionScan::cache_lock");
}

MotionScan::~MotionScan() { delete cache_lock; }

LoadClient* MotionScan::new_client() { return new MotionScanUnit(this); }
LoadPackage* MotionScan::new_package() { return new MotionScanPackage; }

namespace {

// x fills the upper half of the key and y the lower. The casts to 32 bits unsigned keep a negative
// y from spreading its sign over x. The mask is the table size less one, which works because the
// size is a power of two.
inline size_t cache_slot(int x, int y, size_t mask) {
  const uint64_t key = ((uint64_t)(uint32_t)x << 32) | (uint32_t)y;
  return (size_t)((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

}  // namespace

// Open addressing: the probe starts at the hashed slot and walks on until it meets the position or
// a slot without the current stamp, which counts as empty. The walk ends because cache_insert
// keeps at least half of the slots empty. It takes no lock, so nothing may insert at the same
// time.
int64_t MotionScan::cached(int x, int y) const {
  if (cache.empty()) return -1;
  const size_t mask = cache.size() - 1;
  for (size_t i = cache_slot(x, y, mask);; i = (i + 1) & mask) {
    const CacheSlot& slot = cache[i];
    if (slot.stamp != cache_stamp) return -1;
    if (slot.x == x && slot.y == y) return slot.difference;
  }
}

// Emptying the table means moving to a new stamp: the old entries stay in memory but no longer
// match. When the counter wraps to 0 the slots really are reset, as old stamps could otherwise
// match again; it restarts at 1 because 0 marks a slot never used.
void MotionScan::cache_clear() {
  cache_used = 0;
  if (++cache_stamp == 0) {
    for (CacheSlot& slot : cache) slot.stamp = 0;
    cache_stamp = 1;
  }
}

// The first entry of a position stays.
void MotionScan::cache_insert(int x, int y, int64_t difference) {
  // The table grows when the new entry would fill more than half of it: with 4096 slots the 2049th
  // entry makes it 8192. An empty table starts at 4096, and doubling keeps the size a power of
  // two, as cache_slot needs.
  if (2 * (cache_used + 1) > cache.size()) {
    std::vector<CacheSlot> old;
    old.swap(cache);
    cache.assign(std::max<size_t>(4096, 2 * old.size()), CacheSlot{0, 0, 0, 0});
    // The new table starts with stamp 1, so the old stamp is saved to tell live entries from
    // leftovers of earlier scans. The nested calls cannot grow the table again, since it has twice
    // the room.
    const uint32_t stamp = cache_stamp;
    cache_stamp = 1;
    cache_used = 0;
    for (const CacheSlot& slot : old)
      if (slot.stamp == stamp) cache_insert(slot.x, slot.y, slot.difference);
  }
  const size_t mask = cache.size() - 1;
  for (size_t i = cache_slot(x, y, mask);; i = (i + 1) & mask) {
    CacheSlot& slot = cache[i];
    if (slot.stamp != cache_stamp) {
      slot = CacheSlot{x, y, difference, cache_stamp};
      cache_used++;
      return;
    }
    if (slot.x == x && slot.y == y) return;
  }
}

int64_t MotionScan::get_cache(int x, int y) {
  cache_lock->lock("MotionScan::get_cache");
  const int64_t result = cached(x, y);
  cache_lock->unlock();
  return result;
}

void MotionScan::put_cache(int x, int y, int64_t difference) {
  cache_lock->lock("MotionScan::put_cache");
  cache_insert(x, y, difference);
  cache_lock->unlock();
}

int64_t MotionScan::abs_diff(const unsigned char* search, const unsigned char* block, int row_bytes, int w,
                             int h, int color_model) {
  return abs_diff(search, row_bytes, block, row_bytes, w, h, color_model);
}

int64_t MotionScan::abs_diff_sub(const unsigned char* search, const unsigned char* block, int row_bytes,
                                 int w, int h, int color_model, int sub_x, int sub_y) {
  return abs_diff_sub(search, row_bytes, block, row_bytes, w, h, color_model, sub_x, sub_y);
}

int MotionScan::vector_paths = 1;

// Sum of the absolute differences of the three colour components over a w by h rectangle, with a
// separate row length for each picture. The widest usable tier is taken first. Callers may mix
// tiers and cached values, because the integer sums are exact and the wide float form adds in the
// order of the plain one.
int64_t MotionScan::abs_diff(const unsigned char* search, int search_bytes, const unsigned char* block,
                             int block_bytes, int w, int h, int color_model) {
  int64_t result = 0;
  if (w <= 0 || h <= 0) return 0;
  cmodel_dispatch<kCompared>(color_model, [&](auto m) {
    using M = decltype(m);
#ifdef NRV_HAVE_AVX512_PATHS
    if (wide512()) {
      if constexpr (M::is_float)
        result = diff_wide_float<M::components>(search, search_bytes, block, block_bytes, w, h);
      else if constexpr (sizeof(typename M::type) == 1)
        result = diff_wide8<M::components>(search, search_bytes, block, block_bytes, w, h);
      else
        result = diff_wide16<M::components>(search, search_bytes, block, block_bytes, w, h);
      return;
    }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    // This tier takes the integer models here; a single float position goes on to diff_kernel.
    // abs_diff_many has a form for floats that measures four positions at once.
    if constexpr (!M::is_float) {
      if (wide256()) {
        result = sizeof(typename M::type) == 1
                     ? blockdiff256::abs_sum8(search, search_bytes, block, block_bytes, w, h, M::components)
                     : blockdiff256::abs_sum16(search, search_bytes, block, block_bytes, w, h, M::components);
        return;
      }
    }
#endif
    result = diff_kernel<M>(search, search_bytes, block, block_bytes, w, h);
  });
  return result;
}

int64_t MotionScan::abs_diff_sub(const unsigned char* search, int search_bytes, const unsigned char* block,
                                 int block_bytes, int w, int h, int color_model, int sub_x, int sub_y) {
  int64_t result = 0;
  // With one column or one row there is no neighbour to sample between, and the compared area of
  // (w - 1) by (h - 1) is empty.
  if (w < 2 || h < 2) return 0;
  // Outside 0 to 4 a weight would turn negative and the sample would leave the range between its
  // neighbours.
  sub_x = std::clamp(sub_x, 0, 4);
  sub_y = std::clamp(sub_y, 0, 4);
  cmodel_dispatch<kCompared>(color_model, [&](auto m) {
    using M = decltype(m);
#ifdef NRV_HAVE_AVX512_PATHS
    // Float models pass both vector branches and end in diff_sub_kernel. Where the 512-bit tier
    // runs, their wide form is reached through abs_diff_sub_both, which works out both directions
    // at once.
    if constexpr (!M::is_float) {
      if (wide512()) {
        result = sizeof(typename M::type) == 1
                     ? diff_sub_wide8<M::components>(search, search_bytes, block, block_bytes, w, h, sub_x, sub_y)
                     : diff_sub_wide16<M::components>(search, search_bytes, block, block_bytes, w, h, sub_x, sub_y);
        return;
      }
    }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if constexpr (!M::is_float) {
      if (wide256()) {
        result = sizeof(typename M::type) == 1
                     ? blockdiff256::abs_sum8_sub(search, search_bytes, block, block_bytes, w, h, M::components,
                                                  sub_x, sub_y)
                     : blockdiff256::abs_sum16_sub(search, search_bytes, block, block_bytes, w, h, M::components,
                                                   sub_x, sub_y);
        return;
      }
    }
#endif
    result = diff_sub_kernel<M>(search, search_bytes, block, block_bytes, w, h, sub_x, sub_y);
  });
  return result;
}

// done counts the positions finished. The vector tiers advance it in groups, and the loop at the
// end measures what is left one at a time, so out is filled for any count, including those too
// small for a group and the 16-bit models, which have no form for four.
void MotionScan::abs_diff_many(const unsigned char* const* search, int count, int search_bytes,
                               const unsigned char* block, int block_bytes, int w, int h, int color_model,
                               int64_t* out) {
  int done = 0;
#ifdef NRV_HAVE_AVX512_PATHS
  if (w > 0 && h > 0 && wide512() && cmodel_in<kCompared>(color_model)) {
    cmodel_dispatch<kCompared>(color_model, [&](auto m) {
      using M = decltype(m);
      if constexpr (M::is_float)
        for (; done + 4 <= count; done += 4)
          diff_wide_float4<M::components>(search + done, search_bytes, block, block_bytes, w, h, out + done);
      else if constexpr (sizeof(typename M::type) == 1)
        for (; done + 4 <= count; done += 4)
          diff_wide8_4<M::components>(search + done, search_bytes, block, block_bytes, w, h, out + done);
    });
  }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  // wide512 is excluded because its block above has already taken the fours; its leftovers go
  // straight to the loop at the end.
  if (!wide512() && w > 0 && h > 0 && wide256() && cmodel_in<kCompared>(color_model)) {
    cmodel_dispatch<kCompared>(color_model, [&](auto m) {
      using M = decltype(m);
      if constexpr (!M::is_float && sizeof(typename M::type) == 1)
        for (; done + 4 <= count; done += 4)
          blockdiff256::abs_sum8_4(search + done, search_bytes, block, block_bytes, w, h, M::components, out + done);
      else if constexpr (M::is_float)
        // Two or three places left take a four of their own, the last
        // repeated: one four costs less than two places one by one.
        for (; count - done >= 2; done = std::min(done + 4, count)) {
          const unsigned char* four[4];
          // For six positions the second round gets 4, 5, 5, 5: the index stops at the last one,
          // so search is not read past its end. The two repeated sums are thrown away, and done is
          // held to count. A single position left goes to the loop at the end.
          for (int k = 0; k < 4; k++) four[k] = search[std::min(done + k, count - 1)];
          double sums[4];
          blockdiff256::abs_sum_float4(four, search_bytes, block, block_bytes, w, h, M::components, sums);
          for (int k = 0; k < 4 && done + k < count; k++) out[done + k] = truncate_to_int64(sums[k] * 65536);
        }
    });
  }
#endif
  for (; done < count; done++) out[done] = abs_diff(search[done], search_bytes, block, block_bytes, w, h, color_model);
}

void MotionScan::abs_diff_sub_row4(const unsigned char* search, int search_bytes, const unsigned char* block,
                                   int block_bytes, int w, int h, int color_model, int sub_y, int64_t* forward,
                                   int64_t* reverse) {
#ifdef NRV_HAVE_AVX512_PATHS
  // The joint forms exist for float and 8-bit samples; 16-bit models fall through to the loop at
  // the end, which measures the four offsets one by one.
  if (w >= 2 && h >= 2 && wide512() && cmodel_in<kCompared>(color_model) &&
      (KT_CModels::is_float(color_model) || KT_CModels::calculate_max(color_model) == 255)) {
    sub_y = std::clamp(sub_y, 0, 4);
    cmodel_dispatch<kCompared>(color_model, [&](auto m) {
      using M = decltype(m);
      if constexpr (M::is_float)
        diff_sub_float_row4<M::components>(search, search_bytes, block, block_bytes, w, h, sub_y, forward, reverse);
      else if constexpr (sizeof(typename M::type) == 1)
        diff_sub_wide8_row4<M::components>(search, search_bytes, block, block_bytes, w, h, sub_y, forward, reverse);
    });
    return;
  }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (w >= 2 && h >= 2 && wide256() && cmodel_in<kCompared>(color_model) &&
      (KT_CModels::is_float(color_model) || KT_CModels::calculate_max(color_model) == 255)) {
    sub_y = std::clamp(sub_y, 0, 4);
    cmodel_dispatch<kCompared>(color_model, [&](auto m) {
      using M = decltype(m);
      if constexpr (M::is_float) {
        double f[4], r[4];
        blockdiff256::abs_sum_float_sub_row4<false>(search, search_bytes, block, block_bytes, w, h, M::components,
                                                    sub_y, f, r);
        for (int k = 0; k < 4; k++)
          forward[k] = truncate_to_int64(f[k] * 65536), reverse[k] = truncate_to_int64(r[k] * 65536);
      } else if constexpr (sizeof(typename M::type) == 1) {
        blockdiff256::abs_sum8_sub_row4(search, search_bytes, block, block_bytes, w, h, M::components, sub_y,
                                        forward, reverse);
      }
    });
    return;
  }
#endif
  for (int sub_x = 0; sub_x < 4; sub_x++)
    abs_diff_sub_both(search, search_bytes, block, block_bytes, w, h, color_model, sub_x, sub_y, forward + sub_x,
                      reverse + sub_x);
}

void MotionScan::abs_diff_sub_both(const unsigned char* search, int search_bytes, const unsigned char* block,
                                   int block_bytes, int w, int h, int color_model, int sub_x, int sub_y,
                                   int64_t* forward, int64_t* reverse) {
#ifdef NRV_HAVE_AVX512_PATHS
  // Just the float form shares its loads between the two directions here. Other cases make two
  // calls of abs_diff_sub with the pictures swapped: reverse samples the block and compares it
  // with the whole pixels of search.
  if (w >= 2 && h >= 2 && wide512() && KT_CModels::is_float(color_model) &&
      cmodel_in<kCompared>(color_model)) {
    sub_x = std::clamp(sub_x, 0, 4);
    sub_y = std::clamp(sub_y, 0, 4);
    cmodel_dispatch<kCompared>(color_model, [&](auto m) {
      using M = decltype(m);
      if constexpr (M::is_float)
        diff_sub_both_float<M::components>(search, search_bytes, block, block_bytes, w, h, sub_x, sub_y, forward,
                                           reverse);
    });
    return;
  }
#endif
  *forward = abs_diff_sub(search, search_bytes, block, block_bytes, w, h, color_model, sub_x, sub_y);
  *reverse = abs_diff_sub(block, block_bytes, search, search_bytes, w, h, color_model, sub_x, sub_y);
}

// Holds block and search area to the frame. Without use_absolute the search area is a range of
// places for the block's top left corner, not an area of pixels, so its far end must leave room
// for the block. The result can be empty, with the second edge at or before the first, and
// scan_frame tests for that.
void MotionScan::clamp_scan(int w, int h, int* block_x1, int* block_y1, int* block_x2, int* block_y2,
                            int* scan_x1, int* scan_y1, int* scan_x2, int* scan_y2, int use_absolute) {
  if (use_absolute) {
    if (*scan_x1 < 0) *scan_x1 = 0;
    if (*scan_y1 < 0) *scan_y1 = 0;
    if (*scan_x2 > w) *scan_x2 = w;
    if (*scan_y2 > h) *scan_y2 = h;
    *scan_x1 = std::clamp(*scan_x1, 0, w);
    *scan_x2 = std::clamp(*scan_x2, 0, w);
    *scan_y1 = std::clamp(*scan_y1, 0, h);
    *scan_y2 = std::clamp(*scan_y2, 0, h);
  } else {
    // In 64 bits: the areas come from settings that may be far off.
    int64_t x1 = *scan_x1, x2 = *scan_x2, y1 = *scan_y1, y2 = *scan_y2;
    // An area that begins before the frame is moved in with its width kept: -10 to 30 becomes 0 to
    // 40. At the far side it is cut instead: with a frame of 1920 and a block of 640 it ends at
    // 1280.
    if (x1 < 0) x2 -= x1, x1 = 0;
    if (y1 < 0) y2 -= y1, y1 = 0;
    // The block's size is taken before the block itself is clamped below. Clamping can only shrink
    // it, so the room reserved here is enough.
    const int64_t bw = (int64_t)*block_x2 - *block_x1, bh = (int64_t)*block_y2 - *block_y1;
    if (x2 + bw > w) x2 = w - bw;
    if (y2 + bh > h) y2 = h - bh;
    *scan_x1 = hold_int(x1), *scan_x2 = hold_int(x2), *scan_y1 = hold_int(y1), *scan_y2 = hold_int(y2);
  }
  *block_x1 = std::clamp(*block_x1, 0, w);
  *block_x2 = std::clamp(*block_x2, 0, w);
  *block_y1 = std::clamp(*block_y1, 0, h);
  *block_y2 = std::clamp(*block_y2, 0, h);
}

// Spreads the current search area over the packages, either as a grid of whole pixels or as a grid
// of quarter pixels. scan_frame sets the area, the steps and the package count before it calls
// process_packages.
void MotionScan::init_packages() {
  const int n = get_total_packages();
  for (int i = 0; i < n; i++) {
    auto* p = static_cast<MotionScanPackage*>(get_package(i));
    p->block_x1 = block_x1, p->block_y1 = block_y1, p->block_x2 = block_x2, p->block_y2 = block_y2;
    p->scan_x1 = scan_x1, p->scan_y1 = scan_y1, p->scan_x2 = scan_x2, p->scan_y2 = scan_y2;
    p->index = i;
    p->difference1 = p->difference2 = 0;
    p->sub_x = p->sub_y = 0;
    const int64_t x_span = (int64_t)scan_x2 - scan_x1, y_span = (int64_t)scan_y2 - scan_y1;
    if (!subpixel) {
      if (i == 0) {
        // Package 0 repeats the best place so far, or the starting point in the first round. It
        // need not lie on the grid, and without it a finer round could end on something worse than
        // what was already found.
        p->pixel_x = std::clamp(x_result, scan_x1, scan_x2 - 1);
        p->pixel_y = std::clamp(y_result, scan_y1, scan_y2 - 1);
      } else {
        const int j = i - 1;
        // The other packages number the grid row by row from the second one on. With scan_x1 =
        // 100, a span of 480 and 16 steps, j = 17 is column 1 of row 1 and gives x = 130. The last
        // column lies one step before scan_x2, which is outside the area.
        p->pixel_x = (int)(scan_x1 + x_span * (j % x_steps) / x_steps);
        p->pixel_y = (int)(scan_y1 + y_span * (j / x_steps) / y_steps);
      }
    } else {
      // Columns and rows are quarter pixels here: column 6 is one whole pixel and an offset of 2.
      // Neighbouring packages thus share a pixel in fours, which process_run uses.
      const int col = i % x_steps, row = i / x_steps;
      p->pixel_x = scan_x1 + col / 4;
      p->sub_x = col % 4;
      p->pixel_y = scan_y1 + row / 4;
      p->sub_y = row % 4;
    }
  }
}

// Finds where the block of current_frame lies in previous_frame and leaves the move in dx_result
// and dy_result, in quarter pixels. Each round measures a coarse grid, moves to the best place and
// narrows the area around it, until a round covers each whole pixel of its area; a last round may
// then refine to quarter pixels. pass is 1 or 2 for the two passes of a two-pass search.
void MotionScan::scan_frame(VFrame* previous_frame, VFrame* current_frame, int global_range_w,
                            int global_range_h, int global_block_w, int global_block_h, double block_x,
                            double block_y, int tracking_object, int tracking_type, int action_type,
                            int horizontal_only, int vertical_only, int, int global_positions,
                            int total_dx, int total_dy, int global_origin_x, int global_origin_y, int pass,
                            int load_ok, int load_dx, int load_dy) {
  this->previous_frame = previous_frame;
  this->current_frame = current_frame;
  this->horizontal_only = horizontal_only;
  this->vertical_only = vertical_only;
  this->global_origin_x = global_origin_x;
  this->global_origin_y = global_origin_y;
  subpixel = 0;
  // Cached differences are tied to one pair of frames and one block, so none may survive from the
  // last call.
  cache_clear();
  iterations.clear();
  const int W = current_frame->get_w(), H = current_frame->get_h();
  int64_t range_h = (int64_t)global_range_h * H / 100;
  // On pass 2 the members still hold the result of pass 1; it has to be read before they are reset
  // further down.
  const int prev_dx = pass == 2 ? dx_result : 0, prev_dy = pass == 2 ? dy_result : 0;

  // Percent over 200 is half the size: 33 percent of 1920 gives 316, so the block reaches 316
  // pixels to each side of its centre and is 632 wide.
  const int64_t half_w = (int64_t)global_block_w * W / 200, half_h = (int64_t)global_block_h * H / 200;
  // Block positions far outside the frame are held where no arithmetic
  // overflows; the clamp below takes them to the edge.
  const double cx = W * std::clamp(number_or_zero(block_x), -1e6, 1e6) / 100;
  const double cy = H * std::clamp(number_or_zero(block_y), -1e6, 1e6) / 100;
  double x1 = cx - half_w, x2 = cx + half_w, y1 = cy - half_h, y2 = cy + half_h;
  // The block follows the object by the movement summed so far, which is in quarter pixels, hence
  // the division by 4. On pass 2 the move found by pass 1 is taken off again.
  if (tracking_object == TRACK_PREVIOUS) {
    x1 += total_dx / 4, x2 += total_dx / 4;
    y1 += total_dy / 4, y2 += total_dy / 4;
    if (pass == 2) {
      x1 -= prev_dx / 4, x2 -= prev_dx / 4;
      y1 -= prev_dy / 4, y2 -= prev_dy / 4;
    }
  }
  block_x1 = nearest_int(x1), block_x2 = nearest_int(x2);
  block_y1 = nearest_int(y1), block_y2 = nearest_int(y2);
  dx_result = dy_result = 0;
  skip = 0;

  // Pass 1 stops at whole pixels, as pass 2 searches again around its result.
  const bool want_subpixel =
      (action_type == TRACK_SUBPIXEL || action_type == STABILIZE_SUBPIXEL || action_type == NOTHING) &&
      pass != 1;
  const int positions = std::max(global_positions, 1);
  const double noise = std::clamp(number_or_zero(plugin ? plugin->config.noise_level : 0.0), -1e6, 1e6);

  if ((tracking_type == SAVE || tracking_type == LOAD) && load_ok) {
    // The stored move is reported outside pass 2 alone; pass 2 reports 0, so a loaded move does
    // not appear twice.
    dx_result = pass == 2 ? 0 : load_dx;
    dy_result = pass == 2 ? 0 : load_dy;
    skip = 1;
  } else if (tracking_type == NO_CALCULATE) {
    // The comparison of the whole frames comes last in this chain because it can read both
    // pictures to the end. Two equal frames mean no movement, so the search is skipped with the
    // results at 0.
    skip = 1;
  } else if (test_match && previous_frame->data_matches(current_frame)) {
    skip = 1;
  } else {
    x_result = hold_int(block_x1 + (int64_t)global_origin_x * W / 100);
    y_result = hold_int(block_y1 + (int64_t)global_origin_y * H / 100);
    int64_t range_w = (int64_t)global_range_w * W / 100;
    if (pass == 2) {
      // Pass 2 searches a smaller area. rw / 100 would be the full range in pixels: 25 percent of
      // 1920 gives 480 on pass 1, and 48000 / 400 = 120 here. From 1700 up to 6499, a full range
      // of 17 to 64 pixels, it is 16, and a smaller range stays as it is.
      const int64_t rw = (int64_t)global_range_w * W, rh = (int64_t)global_range_h * H;
      if (rw >= 6500) range_w = rw / 400;
      else if (rw >= 1700) range_w = 16;
      if (rh >= 6500) range_h = rh / 400;
      else if (rh >= 1700) range_h = 16;
    }
    while (true) {
      int64_t sx1 = (int64_t)x_result - range_w / 2, sx2 = (int64_t)x_result + range_w / 2;
      // The second edge is outside the area, so an area with equal edges would hold no place at
      // all; one is kept.
      if (sx2 <= sx1) sx2 = sx1 + 1;
      int64_t sy1 = (int64_t)y_result - range_h / 2, sy2 = (int64_t)y_result + range_h / 2;
      if (sy2 <= sy1) sy2 = sy1 + 1;
      scan_x1 = hold_int(sx1), scan_x2 = hold_int(sx2), scan_y1 = hold_int(sy1), scan_y2 = hold_int(sy2);
      // A search in one direction is an area one pixel high, or one pixel wide, at the block's own
      // row or column.
      if (horizontal_only) scan_y1 = block_y1, scan_y2 = hold_int((int64_t)block_y1 + 1);
      if (vertical_only) scan_x1 = block_x1, scan_x2 = hold_int((int64_t)block_x1 + 1);
      clamp_scan(W, H, &block_x1, &block_y1, &block_x2, &block_y2, &scan_x1, &scan_y1, &scan_x2, &scan_y2, 0);
      // Nothing to compare: the area or the block has been clamped away, and the move is 0.
      if (scan_y2 <= scan_y1 || scan_x2 <= scan_x1 || block_x2 <= block_x1 || block_y2 <= block_y1) {
        dx_result = dy_result = 0;
        break;
      }
      const int x_span = scan_x2 - scan_x1, y_span = scan_y2 - scan_y1;
      if (!subpixel) {
        total_pixels = (int64_t)x_span * y_span;
        if (total_pixels > positions) {
          // With more places than positions allowed, a square grid is spread over the area: 256
          // positions give 16 by 16 and 200 give 14 by 14. Otherwise each pixel of the area is
          // measured.
          const int steps = (int)std::sqrt((double)positions);
          x_steps = y_steps = steps;
        } else {
          x_steps = x_span, y_steps = y_span;
        }
        if (horizontal_only) y_steps = 1;
        if (vertical_only) x_steps = 1;
        x_steps = std::max(x_steps, 1), y_steps = std::max(y_steps, 1);
        total_steps = x_steps * y_steps;
        // One more package than grid places, for the best place so far in package 0.
        set_package_count(total_steps + 1);
        // Four positions side by side: the float sums, bound by their
        // additions in order, add four at once; the 8-bit ones read the
        // block once for four.
        const int model = current_frame->get_color_model();
        set_package_run(KT_CModels::is_float(model) || KT_CModels::calculate_max(model) == 255 ? 4 : 1);
        iterations.push_back(total_steps + 1);
        process_packages();

        const int n = get_total_packages();
        // The iteration's differences join the cache in package order, the
        // first of a position staying: the packages read it while they run
        // and nothing writes it then, so they need no lock.
        for (int i = 0; i < n; i++) {
          auto* p = static_cast<MotionScanPackage*>(get_package(i));
          cache_insert(p->pixel_x, p->pixel_y, p->difference1);
        }
        auto* best = static_cast<MotionScanPackage*>(get_package(0));
        int64_t min = best->difference1, max = best->difference1;
        for (int i = 1; i < n; i++) {
          auto* p = static_cast<MotionScanPackage*>(get_package(i));
          if (p->difference1 < min) min = p->difference1, best = p;
          max = std::max(max, p->difference1);
        }
        // Differences up to the threshold count as equally good, so noise does not make a still
        // picture jump. With a minimum of 1000, a maximum of 5000 and a noise level of 10 the
        // threshold is 1400. Pass 2 takes the minimum itself.
        const int64_t threshold =
            pass == 2 ? min : truncate_to_int64((double)(max - min) * noise / 100 + (double)min);
        auto distance = [&](const MotionScanPackage* p) {
          const int64_t dx = (int64_t)p->pixel_x - block_x1, dy = (int64_t)p->pixel_y - block_y1;
          return dx * dx + dy * dy;
        };
        for (int i = 0; i < n; i++) {
          auto* p = static_cast<MotionScanPackage*>(get_package(i));
          if ((p->pixel_x == best->pixel_x && p->pixel_y == best->pixel_y) || p->difference1 > threshold)
            continue;
          const int64_t d = distance(p), b = distance(best);
          // Among the places under the threshold the one nearest to the block's own position wins,
          // and at equal distance the smaller difference. min follows the chosen place, so it may
          // rise; the threshold was fixed before and does not move with it.
          if (d < b || (d == b && p->difference1 < min)) {
            best = p;
            min = p->difference1;
          }
        }
        x_result = best->pixel_x, y_result = best->pixel_y;
        // The spread is the greatest distance from the chosen place to another one under the
        // threshold. It tells how uncertain the choice is and widens the next round.
        int spread_x = 0, spread_y = 0;
        for (int i = 0; i < n; i++) {
          auto* p = static_cast<MotionScanPackage*>(get_package(i));
          if (p->difference1 > threshold) continue;
          spread_x = std::max(spread_x, std::abs(x_result - p->pixel_x));
          spread_y = std::max(spread_y, std::abs(y_result - p->pixel_y));
        }
        if (total_steps < total_pixels) {
          // The next area spans two grid steps, or four if other places were as good, and at least
          // twice the spread. For a span of 480 in 16 steps without spread that is 60 pixels.
          const int kx = spread_x > 0 ? 4 : 2, ky = spread_y > 0 ? 4 : 2;
          range_w = std::max<int64_t>(2 * (int64_t)spread_x, (int64_t)kx * x_span / x_steps);
          // At most half of the present span and at least 1: the halving makes the area shrink
          // from round to round, so the loop ends even if the whole picture looks alike.
          range_w = std::max<int64_t>(std::min<int64_t>(range_w, x_span / 2), 1);
          range_h = std::max<int64_t>(2 * (int64_t)spread_y, (int64_t)ky * y_span / y_steps);
          range_h = std::max<int64_t>(std::min<int64_t>(range_h, y_span / 2), 1);
          continue;
        }
        if (want_subpixel) {
          // The whole-pixel search is finished. The next turn of the loop takes an area of 2
          // pixels around the result, or 4 if the choice was uncertain, and measures it in quarter
          // pixels.
          range_w = spread_x > 0 ? 4 : 2;
          range_h = spread_y > 0 ? 4 : 2;
          subpixel = 1;
          continue;
        }
        // Whole pixels times 4, because the results are in quarter pixels on this path too.
        dx_result = hold_int(((int64_t)x_result - block_x1) * 4);
        dy_result = hold_int(((int64_t)y_result - block_y1) * 4);
        break;
      }

      // The quarter-pixel stage, once.
      y_steps = horizontal_only ? 1 : 4 * y_span;
      // An area of 2 by 2 pixels has 8 by 8 quarter-pixel places. A direction that is switched off
      // keeps a single step with offset 0.
      x_steps = vertical_only ? 1 : 4 * x_span;
      total_steps = x_steps * y_steps;
      total_pixels = total_steps;
      set_package_count(total_steps);
      // The four offsets of a pixel's row together in the float and 8-bit
      // models.
      const int model = current_frame->get_color_model();
      // A column count that is no multiple of 4, such as the single column of a vertical search,
      // would never form the run that process_run wants.
      set_package_run(x_steps % 4 == 0 && (KT_CModels::is_float(model) || KT_CModels::calculate_max(model) == 255)
                          ? 4
                          : 1);
      iterations.push_back(total_steps);
      process_packages();
      const int n = get_total_packages();
      struct Candidate {
        int64_t qx, qy, difference;
      };
      // Each package yields two places. Sampling the block at an offset is like moving the search
      // picture the other way: for pixel 50 with offset 1 the forward place is 201 quarters and
      // the reverse one 199.
      auto candidate = [&](const MotionScanPackage* p, int reverse) {
        const int64_t sx = reverse ? -p->sub_x : p->sub_x, sy = reverse ? -p->sub_y : p->sub_y;
        return Candidate{4 * (int64_t)p->pixel_x + sx, 4 * (int64_t)p->pixel_y + sy,
                         reverse ? p->difference2 : p->difference1};
      };
      auto length = [&](const Candidate& c) {
        const int64_t vx = 4 * (int64_t)block_x1 - c.qx, vy = 4 * (int64_t)block_y1 - c.qy;
        return vx * vx + vy * vy;
      };
      Candidate best = candidate(static_cast<MotionScanPackage*>(get_package(0)), 0);
      int64_t min = best.difference, max = best.difference;
      for (int i = 0; i < n; i++)
        for (int reverse = 0; reverse < 2; reverse++) {
          const Candidate c = candidate(static_cast<MotionScanPackage*>(get_package(i)), reverse);
          if (c.difference < best.difference) best = c;
          max = std::max(max, c.difference);
        }
      // As in the whole-pixel rounds, the best difference fixes the threshold first; then the
      // second loop looks for the shortest move among the candidates under it.
      min = best.difference;
      const int64_t threshold =
          pass == 2 ? min : truncate_to_int64((double)(max - min) * noise / 100 + (double)min);
      for (int i = 0; i < n; i++)
        for (int reverse = 0; reverse < 2; reverse++) {
          const Candidate c = candidate(static_cast<MotionScanPackage*>(get_package(i)), reverse);
          if (c.difference > threshold) continue;
          const int64_t l = length(c), b = length(best);
          if (l < b || (l == b && c.difference < min)) {
            best = c;
            min = c.difference;
          }
        }
      dx_result = hold_int(best.qx - 4 * (int64_t)block_x1);
      dy_result = hold_int(best.qy - 4 * (int64_t)block_y1);
      break;
    }
  }
  // Applied after the branches above, so a loaded move is also held to the allowed direction.
  if (vertical_only) dx_result = 0;
  if (horizontal_only) dy_result = 0;
}

// -- rotation --------------------------------------------------------------------------

namespace {

// Each worker owns an engine and a frame for the turned picture, made on first use and kept for
// later packages. Workers run side by side, so these cannot be shared through the server.
class RotateScanUnit : public LoadClient {
 public:
  explicit RotateScanUnit(RotateScan* server) : LoadClient(server), server(server) {}
  ~RotateScanUnit() override {
    delete rotater;
    delete temp;
  }
  void process_package(LoadPackage* package) override;
  RotateScan* server;
  AffineEngine* rotater = nullptr;
  VFrame* temp = nullptr;
};

void RotateScanUnit::process_package(LoadPackage* package) {
  auto* p = static_cast<RotateScanPackage*>(package);
  if (server->skip) return;
  const int64_t cached = server->get_cache(p->angle);
  // The angle was measured in an earlier round, or by another package; the turn, the costly part,
  // is spared.
  if (cached >= 0) {
    p->difference = cached;
    return;
  }
  float angle = p->angle;
  // An angle of practically 0 is turned as 0.0001, while the cache keeps the package's own angle.
  if (std::fabs(angle) < 0.0001f) angle = 0.0001f;
  VFrame* previous = server->previous_frame;
  VFrame* current = server->current_frame;
  if (!rotater) rotater = new AffineEngine(1, 1);
  // Remade when the frames change size or model.
  VFrame::keep_frame(temp, previous->get_w(), previous->get_h(), previous->get_color_model());
  const int bw = server->block_x2 - server->block_x1, bh = server->block_y2 - server->block_y1;
  const int x1 = std::max(server->scan_x, 0);
  // The rectangle is cut to both frames, and the sums are formed in 64 bits so a far-off position
  // cannot wrap.
  const int x2 = std::min({(int64_t)server->scan_x + server->scan_w, (int64_t)current->get_w(), (int64_t)temp->get_w()});
  const int y1 = std::max(server->scan_y, 0);
  const int y2 = std::min({(int64_t)server->scan_y + server->scan_h, (int64_t)current->get_h(), (int64_t)temp->get_h()});
  // Without a common area the package keeps the -1 from init_packages. The rectangle is the same
  // for each package of a search, so none of them is measured then.
  if (x2 <= x1 || y2 <= y1) return;
  // Only the compared rectangle is turned.  The turn leaves pixels whose
  // source lies outside the block as they were: they are cleared first, so
  // that no earlier turn of this unit shows through and the difference does
  // not depend on which unit ran which angle.
  temp->zero_rect(x1, y1, x2 - x1, y2 - y1);
  // The engine may read the whole block of the previous frame but writes just the compared
  // rectangle. Both pivots are the block's centre, so the picture turns in place and rows and
  // columns still match those of the current frame.
  rotater->set_in_viewport(server->block_x1, server->block_y1, bw, bh);
  rotater->set_out_viewport(x1, y1, x2 - x1, y2 - y1);
  rotater->set_in_pivot(server->block_x, server->block_y);
  rotater->set_out_pivot(server->block_x, server->block_y);
  rotater->rotate(temp, previous, angle);
  const int pixel = KT_CModels::calculate_pixelsize(previous->get_color_model());
  p->difference = MotionScan::abs_diff(temp->get_row(y1) + (long)x1 * pixel, (int)temp->get_bytes_per_line(),
                                       current->get_row(y1) + (long)x1 * pixel, (int)current->get_bytes_per_line(),
                                       x2 - x1, y2 - y1, previous->get_color_model());
  server->put_cache(p->angle, p->difference);
}

}  // namespace

RotateScan::RotateScan(MotionMain* plugin, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), plugin(plugin) {
  cache_lock = new Mutex("RotateScan::cache_lock");
}

RotateScan::~RotateScan() { delete cache_lock; }

LoadClient* RotateScan::new_client() { return new RotateScanUnit(this); }
LoadPackage* RotateScan::new_package() { return new RotateScanPackage; }

void RotateScan::init_packages() {
  const int n = get_total_packages();
  for (int i = 0; i < n; i++) {
    auto* p = static_cast<RotateScanPackage*>(get_package(i));
    // The angles run from scan_angle1 to scan_angle2 with both ends included, hence one package
    // more than steps. From -8 to 8 in 8 steps they are -8, -6 and so on up to 8.
    p->angle = total_steps > 0 ? scan_angle1 + (float)i * (scan_angle2 - scan_angle1) / (float)total_steps
                               : scan_angle1;
    p->difference = -1;
  }
}

// Angles from different rounds are computed along different ways and seldom match to the last bit,
// so a tolerance decides. It is half of the finest precision scan_frame works with, so two
// neighbouring angles of a search are not taken for one. The lock is needed because, unlike in the
// translation search, workers add entries while others read.
int64_t RotateScan::get_cache(float angle) {
  int64_t result = -1;
  cache_lock->lock("RotateScan::get_cache");
  for (const Entry& e : cache)
    if (std::fabs(e.angle - angle) <= 0.0028647889756541166) {
      result = e.difference;
      break;
    }
  cache_lock->unlock();
  return result;
}

void RotateScan::put_cache(float angle, int64_t difference) {
  cache_lock->lock("RotateScan::put_cache");
  cache.push_back({angle, difference});
  cache_lock->unlock();
}

// Searches for the angle by which the block has turned, in degrees. The block is first fitted to
// the frame, then a rectangle is found that stays covered by the turned block. The rounds that
// follow measure a fan of angles, keep the best and narrow the radius, until the next radius would
// fall below the precision.
float RotateScan::scan_frame(VFrame* previous_frame, VFrame* current_frame, int block_x, int block_y,
                             int pass) {
  skip = 0;
  this->previous_frame = previous_frame;
  this->current_frame = current_frame;
  this->block_x = block_x;
  this->block_y = block_y;
  iterations.clear();
  const MotionConfig& config = plugin->config;
  // Held where used: the range and centre as a keyframe holds them, at
  // least one position per iteration.
  const int range = std::clamp(config.rotation_range, 1, 25);
  const int center = std::clamp(config.rotation_center, -25, 25);
  const int positions = std::max(config.rotate_positions, 1);
  const double noise = std::clamp(number_or_zero(config.noise_rotation), -1e6, 1e6);
  const int tracking_type = config.tracking_type;

  // A skipped search still needs a result: the loaded angle or the configured centre here, and 0
  // on pass 2, so that it adds nothing to pass 1.
  if (pass != 2) {
    result = (float)center;
    if ((tracking_type == SAVE || tracking_type == LOAD) && plugin->load_ok) {
      result = plugin->load_angle;
      skip = 1;
    }
    if (tracking_type == NO_CALCULATE) skip = 1;
  } else {
    result = 0;
    if (((tracking_type == SAVE || tracking_type == LOAD) && plugin->load_ok) || tracking_type == NO_CALCULATE)
      skip = 1;
  }

  const int W = current_frame->get_w(), H = current_frame->get_h();
  const int gbw = std::clamp(config.global_block_w, 1, 100), gbh = std::clamp(config.global_block_h, 1, 100);
  int64_t block_w = (int64_t)gbw * W / 100, half_w = (int64_t)gbw * W / 200;
  int64_t block_h = (int64_t)gbh * H / 100, half_h = (int64_t)gbh * H / 200;
  // A block that sticks out of the frame is narrowed on both sides alike, so its centre stays the
  // pivot. With a frame of 1920, a centre at 200 and 33 percent, half the block is 316, so the
  // width becomes 400. The inner test picks the other edge if that one is nearer.
  if (block_x - half_w < 0) {
    block_w = 2 * (int64_t)block_x;
    if (W < 2 * (int64_t)block_x) block_w = 2 * ((int64_t)W - block_x);
  } else if (W < block_x + half_w) {
    block_w = 2 * ((int64_t)W - block_x);
  }
  if (block_y - half_h < 0) {
    block_h = 2 * (int64_t)block_y;
    if (H < 2 * (int64_t)block_y) block_h = 2 * ((int64_t)H - block_y);
  } else if (H < block_y + half_h) {
    block_h = 2 * ((int64_t)H - block_y);
  }
  block_x1 = hold_int(block_x - block_w / 2), block_x2 = hold_int(block_x + block_w / 2);
  block_y1 = hold_int(block_y - block_h / 2), block_y2 = hold_int(block_y + block_h / 2);

  // The largest rectangle about the centre that stays inside the block
  // under every turn within the range.
  scan_x = scan_y = scan_w = scan_h = 0;
  float precision = 0.005729577951308232f;
  if (block_w > 0 && block_h > 0) {
    const double rho = range * M_PI / 180;
    // a1 is the angle of the block's diagonal against the horizontal, a2 the one against the
    // vertical, and r half the diagonal. The block must have a size above 0 both ways, or these
    // quotients would divide by 0.
    const float a1 = std::atan((float)block_h / (float)block_w), a2 = std::atan((float)block_w / (float)block_h);
    const double r = std::sqrt((double)block_w * block_w + (double)block_h * block_h) / 2;
    const double bx = block_x, by = block_y;
    // The corners after a turn by the full range: ax, ay is the top left one, bxp, byp the top
    // right and cxp, cyp the bottom left. Without a turn they are the block's own corners.
    const double ax = bx - r * std::cos(a1 + rho), ay = by - r * std::sin(a1 + rho);
    const double bxp = bx + r * std::sin(a2 + rho), byp = by - r * std::cos(a2 + rho);
    const double cxp = bx - r * std::sin(a2 + rho), cyp = by + r * std::cos(a2 + rho);
    double best_area = 0, best_x = 0, best_y = 0;
    // Walks the turned top edge pixel by pixel and keeps the height of the point, right of the
    // centre, whose rectangle about the centre is largest. The walk down the left edge then gives
    // the width in the same way. The tests before the loops also keep the divisors above 0.
    if (bxp > ax)
      for (double x = ax; x < bxp; x += 1) {
        if (!(x >= bx && x < block_x2)) continue;
        const double y = ay + (byp - ay) * (x - ax) / (bxp - ax);
        if (!(y >= block_y1 && y < by)) continue;
        const double area = std::fabs(x - bx) * std::fabs(y - by);
        if (area > best_area) best_area = area, best_y = y;
      }
    best_area = 0;
    if (cyp > ay)
      for (double y = ay; y < cyp; y += 1) {
        if (!(y >= block_y1 && y < by)) continue;
        const double x = ax + (cxp - ax) * (y - ay) / (cyp - ay);
        if (!(x >= block_x1 && x < bx)) continue;
        const double area = std::fabs(x - bx) * std::fabs(y - by);
        if (area > best_area) best_area = area, best_x = x;
      }
    // best_x and best_y are a corner's coordinates, so their distances to the centre are half the
    // size.
    scan_w = truncate_to_int(2 * std::fabs(best_x - bx));
    scan_h = truncate_to_int(2 * std::fabs(best_y - by));
    scan_x = hold_int((int64_t)block_x - scan_w / 2);
    scan_y = hold_int((int64_t)block_y - scan_h / 2);
    // The precision is a quarter of the change in the diagonal's angle when the block becomes a
    // pixel lower and a pixel wider. A block of 633 by 356 gives about 0.027 degrees. Larger
    // blocks show smaller turns; the value set before is the floor.
    const double p = std::fabs(std::atan((double)(block_h - 1) / (double)(block_w + 1)) -
                               std::atan((double)block_h / (double)block_w)) /
                     4;
    if (p > 0.0001) precision = (float)(p * 57.29577951308232);
  }

  cache.clear();
  // The return comes after the geometry, so the block and the compared rectangle are set for this
  // frame even if no angle is measured.
  if (skip) return result;
  if (previous_frame->data_matches(current_frame)) {
    skip = 1;
    result = pass == 2 ? 0.0f : (float)center;
    return result;
  }

  float c, r, p = precision;
  const float R = (float)range;
  if (pass == 2) {
    c = 0;
    // Pass 2 looks around 0 with a smaller radius: a range of 20 gives 5, a range of 8 gives 4,
    // and up to 4 it is used whole. The next two lines keep it at four precisions or more, but
    // within the range.
    r = R > 16 ? R / 4 : R > 4 ? 4 : R;
    r = std::max(r, 4 * p);
    if (r > R) r = R;
  } else {
    // The search turns the previous frame against the sense of the reported angle: the centre goes
    // in negated, and the result is negated again at the end.
    c = (float)-center;
    r = R;
    // Pass 1 may stop at a coarser angle, as pass 2 refines it. With a range of 8 and a fine
    // precision the limit becomes 8 / 16 = 0.5 degrees, above 16 it becomes 1, and for small
    // ranges four times the precision.
    if (pass == 1) {
      if (R > 16 && p < 1) p = 1;
      else if (R > 4 && R <= 16 && p < 0.25f) p = R / 16;
      else if (R > 4 * p) p = 4 * p;
    }
  }
  start_center = c;
  start_radius = r;
  // The whole radius is finer than what can be told apart, so no angle is measured.
  if (r < p) {
    const float none = pass == 2 ? 0.0f : (float)center;
    return std::fabs(none) < 0.0001f ? 0.0f : none;
  }
  while (true) {
    scan_angle1 = c - r;
    scan_angle2 = c + r;
    // The steps needed to reach the precision at once, held to a million so that the conversion to
    // int cannot overflow, and then to the configured positions. An even number puts the middle
    // angle c on the grid.
    int steps = (int)std::min<double>(std::ceil(2 * r / p), 1e6);
    if (steps % 2) steps++;
    total_steps = std::max(std::min(steps, positions), 1);
    set_package_count(total_steps + 1);
    process_packages();
    const int n = get_total_packages();
    iterations.emplace_back();
    for (int i = 0; i < n; i++) iterations.back().push_back(static_cast<RotateScanPackage*>(get_package(i))->angle);

    auto* best = static_cast<RotateScanPackage*>(get_package(0));
    int64_t min = best->difference, max = best->difference;
    for (int i = 1; i < n; i++) {
      auto* q = static_cast<RotateScanPackage*>(get_package(i));
      if (q->difference < min) min = q->difference, best = q;
      max = std::max(max, q->difference);
    }
    result = best->angle;
    // As for translation, angles under the threshold count as equally good, and the minimum is the
    // limit on pass 2.
    const int64_t threshold =
        pass == 2 ? min : truncate_to_int64((double)(max - min) * noise / 100 + (double)min);
    for (int i = 0; i < n; i++) {
      auto* q = static_cast<RotateScanPackage*>(get_package(i));
      if (q->angle == result || q->difference > threshold) continue;
      const float d = std::fabs(q->angle - center), b = std::fabs(result - center);
      if (d < b || (d == b && q->difference < min)) {
        result = q->angle;
        min = q->difference;
      }
    }
    float spread = 0;
    for (int i = 0; i < n; i++) {
      auto* q = static_cast<RotateScanPackage*>(get_package(i));
      if (q->difference <= threshold) spread = std::max(spread, std::fabs(result - q->angle));
    }
    const float k = spread > 0 ? 4.0f : 2.0f;
    // The new radius covers the spread and two grid steps of r / total_steps, or four if several
    // angles were as good. From a radius of 8 in 8 steps without spread it goes to 2, so the step
    // falls from 2 degrees to 0.5. The limit of r / 2 makes the loop end.
    const float next = std::min(r / 2, std::max(spread, k * r / (float)total_steps));
    if (next >= p) {
      c = result;
      r = next;
      continue;
    }
    break;
  }
  // Tiny angles become a plain 0, which also keeps a negative zero out of the result.
  return std::fabs(result) < 0.0001f ? 0.0f : -result;
}
