// Differences of two blocks of 8-bit pixels, sixty-four bytes a step, for the
// block searches of the trackers: sums over the first three bytes of every
// pixel (a fourth, alpha, is not counted) of the absolute or the squared
// difference.  The sums are integers, so they are the pixel-by-pixel sums
// exactly, in any order.
//
//   a, b:            the blocks' first pixels; a_bytes, b_bytes their row lengths
//   w, h:            the block in pixels; n: bytes a pixel (3 or 4)
//
// The forms "sub" sample a between its pixels first, as the trackers'
// quarter-pixel stages do: with weights (4 - fx)(4 - fy), fx (4 - fy),
// (4 - fx) fy and fx fy (fx, fy from 0 to 4) on a pixel, its right
// neighbour, the one below and the one below right, the sample is the
// weighted sum divided by 16 and truncated (the same as the weights 64 fx,
// 64 fy out of 256 with a quotient by 65536), over (w - 1) by (h - 1) pixels.
// Nothing outside those pixels and their neighbours is read.
//
// The functions are NRV_AVX512: call them only where yuv_vector512_usable().
#pragma once

#include "yuvvector512.h"

#include <cstdint>

#ifdef NRV_HAVE_AVX512_PATHS

namespace blockdiff512 {

// Bytes that count in a step of sixty-four, from a multiple of four for n 4.
inline constexpr uint64_t kColourBytes4 = 0x7777777777777777ull;

NRV_AVX512 inline __mmask64 step_mask(long left, int n) {
  const __mmask64 m = left >= 64 ? ~0ull : ((1ull << left) - 1);
  return n == 4 ? m & kColourBytes4 : m;
}

NRV_AVX512 inline int64_t abs_sum8(const uint8_t* a, long a_bytes, const uint8_t* b, long b_bytes, int w, int h,
                                   int n) {
  if (w <= 0 || h <= 0) return 0;
  const long count = (long)w * n;
  __m512i sum = _mm512_setzero_si512();
  for (int y = 0; y < h; y++) {
    const uint8_t* p = a + y * a_bytes;
    const uint8_t* q = b + y * b_bytes;
    for (long i = 0; i < count; i += 64) {
      const __mmask64 m = step_mask(count - i, n);
      const __m512i u = _mm512_maskz_loadu_epi8(m, p + i), v = _mm512_maskz_loadu_epi8(m, q + i);
      sum = _mm512_add_epi64(sum, _mm512_sad_epu8(u, v));
    }
  }
  return _mm512_reduce_add_epi64(sum);
}

// The sixteen-bit squares of a step, added in pairs into 32-bit lanes.
NRV_AVX512 inline __m512i square_pairs(__m256i u, __m256i v) {
  const __m512i d = _mm512_sub_epi16(_mm512_cvtepu8_epi16(u), _mm512_cvtepu8_epi16(v));
  return _mm512_madd_epi16(d, d);
}

NRV_AVX512 inline __m512i widen_add(__m512i sum, __m512i lanes) {
  sum = _mm512_add_epi64(sum, _mm512_cvtepu32_epi64(_mm512_castsi512_si256(lanes)));
  return _mm512_add_epi64(sum, _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(lanes, 1)));
}

NRV_AVX512 inline int64_t square_sum8(const uint8_t* a, long a_bytes, const uint8_t* b, long b_bytes, int w,
                                      int h, int n) {
  if (w <= 0 || h <= 0) return 0;
  const long count = (long)w * n;
  __m512i sum = _mm512_setzero_si512();
  for (int y = 0; y < h; y++) {
    const uint8_t* p = a + y * a_bytes;
    const uint8_t* q = b + y * b_bytes;
    // Each 32-bit lane gains at most 4 × 255² a step: 2048 steps stay
    // below 2^31.
    __m512i part = _mm512_setzero_si512();
    int steps = 0;
    for (long i = 0; i < count; i += 64) {
      const __mmask64 m = step_mask(count - i, n);
      const __m512i u = _mm512_maskz_loadu_epi8(m, p + i), v = _mm512_maskz_loadu_epi8(m, q + i);
      part = _mm512_add_epi32(part, square_pairs(_mm512_castsi512_si256(u), _mm512_castsi512_si256(v)));
      part = _mm512_add_epi32(part, square_pairs(_mm512_extracti64x4_epi64(u, 1), _mm512_extracti64x4_epi64(v, 1)));
      if (++steps == 2048) {
        sum = widen_add(sum, part);
        part = _mm512_setzero_si512();
        steps = 0;
      }
    }
    sum = widen_add(sum, part);
  }
  return _mm512_reduce_add_epi64(sum);
}

// Thirty-two samples of a between its pixels (bytes i of the rows p and
// below, and their right neighbours n bytes on), as 16-bit lanes: the
// weighted sums stay below 16 × 256.
NRV_AVX512 inline __m512i sample32(const uint8_t* p, const uint8_t* below, int n, __mmask32 m, __m512i k00,
                                   __m512i k01, __m512i k10, __m512i k11) {
  const __m512i tl = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(m, p));
  const __m512i tr = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(m, p + n));
  const __m512i bl = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(m, below));
  const __m512i br = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(m, below + n));
  __m512i s = _mm512_mullo_epi16(tl, k00);
  s = _mm512_add_epi16(s, _mm512_mullo_epi16(tr, k01));
  s = _mm512_add_epi16(s, _mm512_mullo_epi16(bl, k10));
  s = _mm512_add_epi16(s, _mm512_mullo_epi16(br, k11));
  return _mm512_srli_epi16(s, 4);
}

template <bool Square>
NRV_AVX512 inline int64_t sub_sum8(const uint8_t* a, long a_bytes, const uint8_t* b, long b_bytes, int w, int h,
                                   int n, int fx, int fy) {
  if (w < 2 || h < 2) return 0;
  const __m512i k00 = _mm512_set1_epi16((short)((4 - fx) * (4 - fy))), k01 = _mm512_set1_epi16((short)(fx * (4 - fy)));
  const __m512i k10 = _mm512_set1_epi16((short)((4 - fx) * fy)), k11 = _mm512_set1_epi16((short)(fx * fy));
  const __m512i ones = _mm512_set1_epi16(1);
  const long count = (long)(w - 1) * n;
  const __mmask32 colour = n == 4 ? (__mmask32)0x77777777u : (__mmask32)0xffffffffu;
  __m512i sum = _mm512_setzero_si512();
  for (int y = 0; y < h - 1; y++) {
    const uint8_t* p = a + y * a_bytes;
    const uint8_t* below = p + a_bytes;
    const uint8_t* q = b + y * b_bytes;
    // A 32-bit lane gains at most 2 × 255² a step: 4096 steps stay below
    // 2^31.
    __m512i part = _mm512_setzero_si512();
    int steps = 0;
    for (long i = 0; i < count; i += 32) {
      const long left = count - i;
      const __mmask32 m = (left >= 32 ? (__mmask32)0xffffffffu : (__mmask32)((1u << left) - 1)) & colour;
      const __m512i s = sample32(p + i, below + i, n, m, k00, k01, k10, k11);
      const __m512i d = _mm512_sub_epi16(s, _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(m, q + i)));
      part = _mm512_add_epi32(part, Square ? _mm512_madd_epi16(d, d) : _mm512_madd_epi16(_mm512_abs_epi16(d), ones));
      if (++steps == 4096) {
        sum = widen_add(sum, part);
        part = _mm512_setzero_si512();
        steps = 0;
      }
    }
    sum = widen_add(sum, part);
  }
  return _mm512_reduce_add_epi64(sum);
}

NRV_AVX512 inline int64_t abs_sum8_sub(const uint8_t* a, long a_bytes, const uint8_t* b, long b_bytes, int w,
                                       int h, int n, int fx, int fy) {
  return sub_sum8<false>(a, a_bytes, b, b_bytes, w, h, n, fx, fy);
}

NRV_AVX512 inline int64_t square_sum8_sub(const uint8_t* a, long a_bytes, const uint8_t* b, long b_bytes, int w,
                                          int h, int n, int fx, int fy) {
  return sub_sum8<true>(a, a_bytes, b, b_bytes, w, h, n, fx, fy);
}

}  // namespace blockdiff512

#endif
