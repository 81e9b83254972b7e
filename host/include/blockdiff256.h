// Differences of two blocks of 8-bit pixels, thirty-two bytes a step, for
// the block searches of the trackers on processors with AVX2: the same sums
// as blockdiff512.h, over the first three bytes of every pixel (a fourth,
// alpha, is not counted), of the absolute or the squared difference.  The
// sums are integers, so they are the pixel-by-pixel sums exactly, in any
// order.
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
// Nothing outside those pixels and their neighbours is read: a row that is
// not a whole number of steps ends on a step that overlaps the one before
// it, with the bytes already counted left out, and a row shorter than one
// step is copied first.
//
// abs_sum8_4 takes the sums of four blocks against one, the one's bytes
// loaded once for the four; abs_sum8_sub_row4 the quarter-pixel sums both
// ways (a sampled against b and b against a) for fx = 0 .. 3 and one fy,
// their loads shared.  abs_sum_float4 is abs_sum8_4 for float pixels, each
// sum in double in the order of a pixel-by-pixel loop, and
// abs_sum_float_sub_row4 abs_sum8_sub_row4 for float pixels, with the
// samples formed as either tracker forms them; abs_sum16 and abs_sum16_sub
// are abs_sum8 and abs_sum8_sub for 16-bit components.
//
// The functions are NRV_AVX2: call them only where avx2_usable().
#pragma once

#include "vectorforms.h"

#include <cstdint>
#include <cstring>

#ifdef NRV_HAVE_AVX2_PATHS

namespace blockdiff256 {

// Thirty-two bytes of 0, then thirty-two of 0xff: the thirty-two from
// kTail + k keep the last k.
alignas(64) inline constexpr uint8_t kTail[64] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

NRV_AVX2 inline __m256i load(const uint8_t* p) { return _mm256_loadu_si256((const __m256i*)p); }

// The bytes of a step that hold colour: all for n 3, three components of
// four for n 4 (a step starts on a pixel when n is 4), of Size bytes each.
template <int N, int Size = 1>
NRV_AVX2 inline __m256i colour_bytes() {
  if (N != 4) return _mm256_set1_epi8(-1);
  return Size == 1 ? _mm256_set1_epi32(0x00ffffff) : _mm256_set1_epi64x(0x0000ffffffffffffll);
}

NRV_AVX2 inline int64_t reduce(__m256i s) {
  const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  return _mm_cvtsi128_si64(t) + _mm_extract_epi64(t, 1);
}

// Eight 32-bit lane sums added to four 64-bit ones.
NRV_AVX2 inline __m256i widen_add(__m256i sum, __m256i lanes) {
  sum = _mm256_add_epi64(sum, _mm256_cvtepu32_epi64(_mm256_castsi256_si128(lanes)));
  return _mm256_add_epi64(sum, _mm256_cvtepu32_epi64(_mm256_extracti128_si256(lanes, 1)));
}

// The steps of one row of `count` bytes of R blocks (rows[r] their first
// bytes; `reach` bytes past count are read as well, the right neighbours of
// the quarter-pixel forms): step(rows, at, keep) for the 32 bytes from at on,
// keep holding 0xff in the bytes that count; Size bytes a component.  A row
// of fewer than 32 bytes is copied to zeroed room first, its step taken
// there.
template <int N, int Size = 1, int R, class Step>
NRV_AVX2 inline void row_steps(const uint8_t* const (&rows)[R], long count, int reach, Step&& step) {
  const __m256i colour = colour_bytes<N, Size>();
  if (count >= 32) {
    long i = 0;
    for (; i + 32 <= count; i += 32) step(rows, i, colour);
    if (i < count) step(rows, count - 32, _mm256_and_si256(colour, load(kTail + (count - i))));
    return;
  }
  alignas(32) uint8_t room[R][72];
  const uint8_t* at[R];
  for (int r = 0; r < R; r++) {
    std::memset(room[r], 0, sizeof room[r]);
    std::memcpy(room[r], rows[r], (size_t)(count + reach));
    at[r] = room[r];
  }
  step(at, 0, _mm256_andnot_si256(load(kTail + 32 - count), colour));
}

template <int N>
NRV_AVX2 inline int64_t abs_sum8_n(const uint8_t* a, long a_bytes, const uint8_t* b, long b_bytes, int w, int h) {
  const long count = (long)w * N;
  __m256i sum = _mm256_setzero_si256();
  for (int y = 0; y < h; y++) {
    const uint8_t* rows[2] = {a + y * a_bytes, b + y * b_bytes};
    row_steps<N>(rows, count, 0, [&](const uint8_t* const* r, long at, __m256i keep) NRV_AVX2 {
      const __m256i u = _mm256_and_si256(load(r[0] + at), keep), v = _mm256_and_si256(load(r[1] + at), keep);
      sum = _mm256_add_epi64(sum, _mm256_sad_epu8(u, v));
    });
  }
  return reduce(sum);
}

template <int N>
NRV_AVX2 inline void abs_sum8_4_n(const uint8_t* const* a, long a_bytes, const uint8_t* b, long b_bytes, int w,
                                  int h, int64_t* out) {
  const long count = (long)w * N;
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
  for (int y = 0; y < h; y++) {
    const long row = y * a_bytes;
    const uint8_t* rows[5] = {b + y * b_bytes, a[0] + row, a[1] + row, a[2] + row, a[3] + row};
    row_steps<N>(rows, count, 0, [&](const uint8_t* const* r, long at, __m256i keep) NRV_AVX2 {
      const __m256i v = _mm256_and_si256(load(r[0] + at), keep);
      s0 = _mm256_add_epi64(s0, _mm256_sad_epu8(_mm256_and_si256(load(r[1] + at), keep), v));
      s1 = _mm256_add_epi64(s1, _mm256_sad_epu8(_mm256_and_si256(load(r[2] + at), keep), v));
      s2 = _mm256_add_epi64(s2, _mm256_sad_epu8(_mm256_and_si256(load(r[3] + at), keep), v));
      s3 = _mm256_add_epi64(s3, _mm256_sad_epu8(_mm256_and_si256(load(r[4] + at), keep), v));
    });
  }
  out[0] = reduce(s0), out[1] = reduce(s1), out[2] = reduce(s2), out[3] = reduce(s3);
}

template <int N>
NRV_AVX2 inline int64_t square_sum8_n(const uint8_t* a, long a_bytes, const uint8_t* b, long b_bytes, int w,
                                      int h) {
  const long count = (long)w * N;
  const __m256i zero = _mm256_setzero_si256();
  __m256i sum = zero;
  for (int y = 0; y < h; y++) {
    const uint8_t* rows[2] = {a + y * a_bytes, b + y * b_bytes};
    // Each 32-bit lane gains at most 4 × 255² a step: 4096 steps stay
    // below 2^31.
    __m256i part = zero;
    int steps = 0;
    row_steps<N>(rows, count, 0, [&](const uint8_t* const* r, long at, __m256i keep) NRV_AVX2 {
      const __m256i u = _mm256_and_si256(load(r[0] + at), keep), v = _mm256_and_si256(load(r[1] + at), keep);
      const __m256i lo = _mm256_sub_epi16(_mm256_unpacklo_epi8(u, zero), _mm256_unpacklo_epi8(v, zero));
      const __m256i hi = _mm256_sub_epi16(_mm256_unpackhi_epi8(u, zero), _mm256_unpackhi_epi8(v, zero));
      part = _mm256_add_epi32(part, _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
      if (++steps == 4096) sum = widen_add(sum, part), part = zero, steps = 0;
    });
    sum = widen_add(sum, part);
  }
  return reduce(sum);
}

// The weights of two bytes side by side, for _mm256_maddubs_epi16 on the
// bytes of two rows interleaved.
NRV_AVX2 inline __m256i weight_pair(int first, int second) {
  return _mm256_set1_epi16((short)(first | (second << 8)));
}

// Thirty-two samples between the pixels of p (the bytes from p, their right
// neighbours n bytes on, and the same below), in the bytes' order: each
// pair of rows weighted as 16-bit lanes (at most 16 × 255), the sum shifted
// down by four and packed back to bytes (at most 255).
template <int N>
NRV_AVX2 inline __m256i sample32(const uint8_t* p, const uint8_t* below, __m256i top, __m256i bottom) {
  const __m256i tl = load(p), tr = load(p + N), bl = load(below), br = load(below + N);
  const __m256i lo = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(tl, tr), top),
                                      _mm256_maddubs_epi16(_mm256_unpacklo_epi8(bl, br), bottom));
  const __m256i hi = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(tl, tr), top),
                                      _mm256_maddubs_epi16(_mm256_unpackhi_epi8(bl, br), bottom));
  return _mm256_packus_epi16(_mm256_srli_epi16(lo, 4), _mm256_srli_epi16(hi, 4));
}

template <int N, bool Square>
NRV_AVX2 inline int64_t sub_sum8_n(const uint8_t* a, long a_bytes, const uint8_t* b, long b_bytes, int w, int h,
                                   int fx, int fy) {
  const __m256i top = weight_pair((4 - fx) * (4 - fy), fx * (4 - fy));
  const __m256i bottom = weight_pair((4 - fx) * fy, fx * fy);
  const __m256i zero = _mm256_setzero_si256();
  const long count = (long)(w - 1) * N;
  __m256i sum = zero;
  for (int y = 0; y < h - 1; y++) {
    const uint8_t* rows[3] = {a + y * a_bytes, a + (y + 1) * a_bytes, b + y * b_bytes};
    // A 32-bit lane of the squares gains at most 4 × 255² a step.
    __m256i part = zero;
    int steps = 0;
    row_steps<N>(rows, count, N, [&](const uint8_t* const* r, long at, __m256i keep) NRV_AVX2 {
      const __m256i s = _mm256_and_si256(sample32<N>(r[0] + at, r[1] + at, top, bottom), keep);
      const __m256i v = _mm256_and_si256(load(r[2] + at), keep);
      if constexpr (Square) {
        const __m256i lo = _mm256_sub_epi16(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(v, zero));
        const __m256i hi = _mm256_sub_epi16(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(v, zero));
        part = _mm256_add_epi32(part, _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
        if (++steps == 4096) sum = widen_add(sum, part), part = zero, steps = 0;
      } else {
        sum = _mm256_add_epi64(sum, _mm256_sad_epu8(s, v));
      }
    });
    if constexpr (Square) sum = widen_add(sum, part);
  }
  return reduce(sum);
}

// With R0 = (4 - fy) p00 + fy p10 and R1 = (4 - fy) p01 + fy p11, the
// weighted sum of a sample at fx is (4 - fx) R0 + fx R1 = 4 R0 + fx (R1 - R0),
// the same integer, so the four samples of a byte share R0 and R1.
template <int N>
NRV_AVX2 inline void sub_row4_n(const uint8_t* a, long a_bytes, const uint8_t* b, long b_bytes, int w, int h, int fy,
                                int64_t* forward, int64_t* reverse) {
  const __m256i pair = weight_pair(4 - fy, fy);
  const long count = (long)(w - 1) * N;
  __m256i sum[8];
  for (int k = 0; k < 8; k++) sum[k] = _mm256_setzero_si256();
  for (int y = 0; y < h - 1; y++) {
    const uint8_t* rows[4] = {a + y * a_bytes, a + (y + 1) * a_bytes, b + y * b_bytes, b + (y + 1) * b_bytes};
    row_steps<N>(rows, count, N, [&](const uint8_t* const* r, long at, __m256i keep) NRV_AVX2 {
      const __m256i a00 = load(r[0] + at), b00 = load(r[2] + at);
      for (int dir = 0; dir < 2; dir++) {
        const uint8_t* p = r[2 * dir] + at;
        const uint8_t* below = r[2 * dir + 1] + at;
        const __m256i other = _mm256_and_si256(dir ? a00 : b00, keep);
        const __m256i tl = dir ? b00 : a00, tr = load(p + N), bl = load(below), br = load(below + N);
        const __m256i r0lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(tl, bl), pair);
        const __m256i r0hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(tl, bl), pair);
        const __m256i r1lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(tr, br), pair);
        const __m256i r1hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(tr, br), pair);
        const __m256i dlo = _mm256_sub_epi16(r1lo, r0lo), dhi = _mm256_sub_epi16(r1hi, r0hi);
        __m256i vlo = _mm256_slli_epi16(r0lo, 2), vhi = _mm256_slli_epi16(r0hi, 2);
        for (int fx = 0; fx < 4; fx++) {
          if (fx) vlo = _mm256_add_epi16(vlo, dlo), vhi = _mm256_add_epi16(vhi, dhi);
          const __m256i s =
              _mm256_and_si256(_mm256_packus_epi16(_mm256_srli_epi16(vlo, 4), _mm256_srli_epi16(vhi, 4)), keep);
          sum[dir * 4 + fx] = _mm256_add_epi64(sum[dir * 4 + fx], _mm256_sad_epu8(s, other));
        }
      }
    });
  }
  for (int k = 0; k < 4; k++) forward[k] = reduce(sum[k]), reverse[k] = reduce(sum[4 + k]);
}

NRV_AVX2 inline int64_t abs_sum8(const uint8_t* a, long a_bytes, const uint8_t* b, long b_bytes, int w, int h,
                                 int n) {
  if (w <= 0 || h <= 0) return 0;
  return n == 4 ? abs_sum8_n<4>(a, a_bytes, b, b_bytes, w, h) : abs_sum8_n<3>(a, a_bytes, b, b_bytes, w, h);
}

NRV_AVX2 inline int64_t square_sum8(const uint8_t* a, long a_bytes, const uint8_t* b, long b_bytes, int w, int h,
                                    int n) {
  if (w <= 0 || h <= 0) return 0;
  return n == 4 ? square_sum8_n<4>(a, a_bytes, b, b_bytes, w, h) : square_sum8_n<3>(a, a_bytes, b, b_bytes, w, h);
}

// out[k] = abs_sum8(a[k], a_bytes, b, b_bytes, w, h, n) for k 0 .. 3.
NRV_AVX2 inline void abs_sum8_4(const uint8_t* const* a, long a_bytes, const uint8_t* b, long b_bytes, int w, int h,
                                int n, int64_t* out) {
  if (w <= 0 || h <= 0) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  if (n == 4) abs_sum8_4_n<4>(a, a_bytes, b, b_bytes, w, h, out);
  else abs_sum8_4_n<3>(a, a_bytes, b, b_bytes, w, h, out);
}

NRV_AVX2 inline int64_t abs_sum8_sub(const uint8_t* a, long a_bytes, const uint8_t* b, long b_bytes, int w, int h,
                                     int n, int fx, int fy) {
  if (w < 2 || h < 2) return 0;
  return n == 4 ? sub_sum8_n<4, false>(a, a_bytes, b, b_bytes, w, h, fx, fy)
                : sub_sum8_n<3, false>(a, a_bytes, b, b_bytes, w, h, fx, fy);
}

NRV_AVX2 inline int64_t square_sum8_sub(const uint8_t* a, long a_bytes, const uint8_t* b, long b_bytes, int w,
                                        int h, int n, int fx, int fy) {
  if (w < 2 || h < 2) return 0;
  return n == 4 ? sub_sum8_n<4, true>(a, a_bytes, b, b_bytes, w, h, fx, fy)
                : sub_sum8_n<3, true>(a, a_bytes, b, b_bytes, w, h, fx, fy);
}

// forward[fx] = abs_sum8_sub(a, .., b, .., fx, fy), reverse[fx] =
// abs_sum8_sub(b, .., a, .., fx, fy) for fx 0 .. 3.
NRV_AVX2 inline void abs_sum8_sub_row4(const uint8_t* a, long a_bytes, const uint8_t* b, long b_bytes, int w, int h,
                                       int n, int fy, int64_t* forward, int64_t* reverse) {
  if (w < 2 || h < 2) {
    for (int k = 0; k < 4; k++) forward[k] = reverse[k] = 0;
    return;
  }
  if (n == 4) sub_row4_n<4>(a, a_bytes, b, b_bytes, w, h, fy, forward, reverse);
  else sub_row4_n<3>(a, a_bytes, b, b_bytes, w, h, fy, forward, reverse);
}

// The sums of the absolute differences of float pixels of 3 or 4 floats
// over their first three, at four places a[0 .. 3] against one block b, in
// double: sums[k] adds the pixels of a[k] in rows and in each row from left
// to right, each pixel's (|a0 - b0| + |a1 - b1|) + |a2 - b2| formed in
// double, as a pixel-by-pixel loop adds them (no fused steps), so each sum
// is that loop's to the bit.  The four running sums are the lanes of one
// vector; a pixel's four samples of a component, one of each place, are
// gathered into one vector by a transpose of the four pixels.
template <int N>
NRV_AVX2 inline void abs_sum_float4_n(const uint8_t* const* a, long a_bytes, const uint8_t* b, long b_bytes, int w,
                                      int h, double* sums) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  __m256d sum = _mm256_setzero_pd();
  // Four floats from a three-float pixel reach into the next one: the last
  // pixel of a row is read by its three.
  const int whole = N == 4 ? w : w - 1;
  auto pixel = [&](__m128 v0, __m128 v1, __m128 v2, __m128 v3, const float* q) NRV_AVX2 {
    const __m128 t0 = _mm_unpacklo_ps(v0, v1), t1 = _mm_unpacklo_ps(v2, v3);
    const __m128 t2 = _mm_unpackhi_ps(v0, v1), t3 = _mm_unpackhi_ps(v2, v3);
    const __m256d c0 = _mm256_cvtps_pd(_mm_movelh_ps(t0, t1));
    const __m256d c1 = _mm256_cvtps_pd(_mm_movehl_ps(t1, t0));
    const __m256d c2 = _mm256_cvtps_pd(_mm_movelh_ps(t2, t3));
    const __m256d f0 = _mm256_andnot_pd(sign, _mm256_sub_pd(c0, _mm256_cvtps_pd(_mm_broadcast_ss(q))));
    const __m256d f1 = _mm256_andnot_pd(sign, _mm256_sub_pd(c1, _mm256_cvtps_pd(_mm_broadcast_ss(q + 1))));
    const __m256d f2 = _mm256_andnot_pd(sign, _mm256_sub_pd(c2, _mm256_cvtps_pd(_mm_broadcast_ss(q + 2))));
    sum = _mm256_add_pd(sum, _mm256_add_pd(_mm256_add_pd(f0, f1), f2));
  };
  auto three = [](const float* f) NRV_AVX2 { return _mm_setr_ps(f[0], f[1], f[2], 0.0f); };
  for (int y = 0; y < h; y++) {
    const float* p0 = (const float*)(a[0] + y * a_bytes);
    const float* p1 = (const float*)(a[1] + y * a_bytes);
    const float* p2 = (const float*)(a[2] + y * a_bytes);
    const float* p3 = (const float*)(a[3] + y * a_bytes);
    const float* q = (const float*)(b + y * b_bytes);
    long at = 0;
    for (int x = 0; x < whole; x++, at += N)
      pixel(_mm_loadu_ps(p0 + at), _mm_loadu_ps(p1 + at), _mm_loadu_ps(p2 + at), _mm_loadu_ps(p3 + at), q + at);
    if (whole < w) pixel(three(p0 + at), three(p1 + at), three(p2 + at), three(p3 + at), q + at);
  }
  _mm256_storeu_pd(sums, sum);
}

NRV_AVX2 inline void abs_sum_float4(const uint8_t* const* a, long a_bytes, const uint8_t* b, long b_bytes, int w,
                                    int h, int n, double* sums) {
  if (n == 4) abs_sum_float4_n<4>(a, a_bytes, b, b_bytes, w, h, sums);
  else abs_sum_float4_n<3>(a, a_bytes, b, b_bytes, w, h, sums);
}

// The quarter-pixel float sums both ways for fx = 0 .. 3 and one fy, in
// double: forward[fx] samples a between its pixels and adds |sample - b|,
// reverse[fx] samples b and adds |sample - a|, over (w - 1) by (h - 1)
// pixels, the first three floats of each, in rows and in each row from
// left to right, as a pixel-by-pixel loop adds them (no fused steps), so
// each sum is that loop's to the bit.  With integer weights k00 =
// (256 - 64 fx)(256 - 64 fy), k01 = 64 fx (256 - 64 fy), k10 =
// (256 - 64 fx) 64 fy and k11 = 64 fx 64 fy on a pixel, its right
// neighbour, the one below and the one below right, the sample is
//   Scaled false: (((p00 k00 + p01 k01) + p10 k10) + p11 k11) / 65536,
//   Scaled true:  ((p00 (k00 / 65536) + p01 (k01 / 65536)) + p10 (k10 / 65536)) + p11 (k11 / 65536),
// each value in double (a quotient by 65536 is the exact product with its
// reciprocal).  The four offsets' running sums are the lanes of one vector
// a way; the rows are turned to double a stretch at a time first, so that
// a sample's four values are each one load.
template <bool Scaled, int N>
NRV_AVX2 inline void abs_sum_float_sub_row4_n(const uint8_t* a, long a_bytes, const uint8_t* b, long b_bytes, int w,
                                              int h, int fy, double* forward, double* reverse) {
  const double sy = 64.0 * fy;
  alignas(32) double k00[4], k01[4], k10[4], k11[4];
  for (int k = 0; k < 4; k++) {
    const double sx = 64.0 * k;
    k00[k] = (256 - sx) * (256 - sy), k01[k] = sx * (256 - sy), k10[k] = (256 - sx) * sy, k11[k] = sx * sy;
    if (Scaled) k00[k] /= 65536, k01[k] /= 65536, k10[k] /= 65536, k11[k] /= 65536;
  }
  const __m256d w00 = _mm256_load_pd(k00), w01 = _mm256_load_pd(k01), w10 = _mm256_load_pd(k10),
                w11 = _mm256_load_pd(k11);
  const __m256d scale = _mm256_set1_pd(1.0 / 65536), sign = _mm256_set1_pd(-0.0);
  __m256d fsum = _mm256_setzero_pd(), rsum = fsum;
  auto sample = [&](const double* p, const double* below) NRV_AVX2 {
    __m256d v = _mm256_mul_pd(_mm256_broadcast_sd(p), w00);
    v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_broadcast_sd(p + N), w01));
    v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_broadcast_sd(below), w10));
    v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_broadcast_sd(below + N), w11));
    return Scaled ? v : _mm256_mul_pd(v, scale);
  };
  // A stretch of up to kPixels pixels and their right neighbours, in
  // double, for the four rows.
  constexpr int kPixels = 64;
  double rows[4][(kPixels + 1) * N + 4];
  for (int y = 0; y < h - 1; y++) {
    const float* src[4] = {(const float*)(a + y * a_bytes), (const float*)(a + (y + 1) * a_bytes),
                           (const float*)(b + y * b_bytes), (const float*)(b + (y + 1) * b_bytes)};
    for (int x0 = 0; x0 < w - 1; x0 += kPixels) {
      const int count = w - 1 - x0 < kPixels ? w - 1 - x0 : kPixels;
      const long first = (long)x0 * N, values = (long)(count + 1) * N;
      for (int r = 0; r < 4; r++) {
        const float* f = src[r] + first;
        long i = 0;
        for (; i + 4 <= values; i += 4) _mm256_storeu_pd(rows[r] + i, _mm256_cvtps_pd(_mm_loadu_ps(f + i)));
        for (; i < values; i++) rows[r][i] = (double)f[i];
      }
      for (int x = 0; x < count; x++)
        for (int c = 0; c < 3; c++) {
          const long i = (long)x * N + c;
          const __m256d v = sample(rows[0] + i, rows[1] + i), u = sample(rows[2] + i, rows[3] + i);
          fsum = _mm256_add_pd(fsum, _mm256_andnot_pd(sign, _mm256_sub_pd(v, _mm256_broadcast_sd(rows[2] + i))));
          rsum = _mm256_add_pd(rsum, _mm256_andnot_pd(sign, _mm256_sub_pd(u, _mm256_broadcast_sd(rows[0] + i))));
        }
    }
  }
  _mm256_storeu_pd(forward, fsum);
  _mm256_storeu_pd(reverse, rsum);
}

template <bool Scaled>
NRV_AVX2 inline void abs_sum_float_sub_row4(const uint8_t* a, long a_bytes, const uint8_t* b, long b_bytes, int w,
                                            int h, int n, int fy, double* forward, double* reverse) {
  if (n == 4) abs_sum_float_sub_row4_n<Scaled, 4>(a, a_bytes, b, b_bytes, w, h, fy, forward, reverse);
  else abs_sum_float_sub_row4_n<Scaled, 3>(a, a_bytes, b, b_bytes, w, h, fy, forward, reverse);
}

// The 16-bit forms: the sums of abs_sum8 and abs_sum8_sub over 16-bit
// components (rows of w × n components of two bytes), sixteen a step.  The
// absolute differences go into 32-bit lanes, at most 2 × 65535 a step, and
// on into 64-bit ones every 4096 steps and at the end of each row.
template <int N>
NRV_AVX2 inline int64_t abs_sum16_n(const uint8_t* a, long a_bytes, const uint8_t* b, long b_bytes, int w, int h) {
  const long count = (long)w * N * 2;
  const __m256i zero = _mm256_setzero_si256(), low = _mm256_set1_epi32(0xffff);
  __m256i sum = zero;
  for (int y = 0; y < h; y++) {
    const uint8_t* rows[2] = {a + y * a_bytes, b + y * b_bytes};
    __m256i part = zero;
    int steps = 0;
    row_steps<N, 2>(rows, count, 0, [&](const uint8_t* const* r, long at, __m256i keep) NRV_AVX2 {
      const __m256i u = _mm256_and_si256(load(r[0] + at), keep), v = _mm256_and_si256(load(r[1] + at), keep);
      const __m256i d = _mm256_or_si256(_mm256_subs_epu16(u, v), _mm256_subs_epu16(v, u));
      part = _mm256_add_epi32(part, _mm256_add_epi32(_mm256_and_si256(d, low), _mm256_srli_epi32(d, 16)));
      if (++steps == 4096) sum = widen_add(sum, part), part = zero, steps = 0;
    });
    sum = widen_add(sum, part);
  }
  return reduce(sum);
}

// Eight 16-bit components from p on, as 32-bit lanes.
NRV_AVX2 inline __m256i lanes16(const uint8_t* p) { return _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)p)); }

// The samples in 32-bit lanes (p × k at most 65535 × 16), eight a half step.
template <int N>
NRV_AVX2 inline int64_t abs_sum16_sub_n(const uint8_t* a, long a_bytes, const uint8_t* b, long b_bytes, int w, int h,
                                        int fx, int fy) {
  const __m256i k00 = _mm256_set1_epi32((4 - fx) * (4 - fy)), k01 = _mm256_set1_epi32(fx * (4 - fy));
  const __m256i k10 = _mm256_set1_epi32((4 - fx) * fy), k11 = _mm256_set1_epi32(fx * fy);
  const __m256i zero = _mm256_setzero_si256();
  const long count = (long)(w - 1) * N * 2;
  constexpr int kRight = 2 * N;
  __m256i sum = zero;
  for (int y = 0; y < h - 1; y++) {
    const uint8_t* rows[3] = {a + y * a_bytes, a + (y + 1) * a_bytes, b + y * b_bytes};
    __m256i part = zero;
    int steps = 0;
    row_steps<N, 2>(rows, count, kRight, [&](const uint8_t* const* r, long at, __m256i keep) NRV_AVX2 {
      for (int half = 0; half < 2; half++) {
        const long o = at + 16 * half;
        __m256i v = _mm256_mullo_epi32(lanes16(r[0] + o), k00);
        v = _mm256_add_epi32(v, _mm256_mullo_epi32(lanes16(r[0] + o + kRight), k01));
        v = _mm256_add_epi32(v, _mm256_mullo_epi32(lanes16(r[1] + o), k10));
        v = _mm256_add_epi32(v, _mm256_mullo_epi32(lanes16(r[1] + o + kRight), k11));
        const __m256i d = _mm256_abs_epi32(_mm256_sub_epi32(_mm256_srli_epi32(v, 4), lanes16(r[2] + o)));
        const __m128i k = half ? _mm256_extracti128_si256(keep, 1) : _mm256_castsi256_si128(keep);
        part = _mm256_add_epi32(part, _mm256_and_si256(d, _mm256_cvtepi16_epi32(k)));
      }
      if (++steps == 4096) sum = widen_add(sum, part), part = zero, steps = 0;
    });
    sum = widen_add(sum, part);
  }
  return reduce(sum);
}

NRV_AVX2 inline int64_t abs_sum16(const uint8_t* a, long a_bytes, const uint8_t* b, long b_bytes, int w, int h,
                                  int n) {
  if (w <= 0 || h <= 0) return 0;
  return n == 4 ? abs_sum16_n<4>(a, a_bytes, b, b_bytes, w, h) : abs_sum16_n<3>(a, a_bytes, b, b_bytes, w, h);
}

NRV_AVX2 inline int64_t abs_sum16_sub(const uint8_t* a, long a_bytes, const uint8_t* b, long b_bytes, int w, int h,
                                      int n, int fx, int fy) {
  if (w < 2 || h < 2) return 0;
  return n == 4 ? abs_sum16_sub_n<4>(a, a_bytes, b, b_bytes, w, h, fx, fy)
                : abs_sum16_sub_n<3>(a, a_bytes, b, b_bytes, w, h, fx, fy);
}

}  // namespace blockdiff256

#endif
