// The integer conversions of a YUV object (yuv.h), four pixels at a time in
// 128-bit registers, with the results of its tables bit for bit.
//
// Each table entry of the host is lround(c * scale * i) with the product
// formed in single precision (c a float coefficient, scale 65536 for 8-bit
// samples and 256 for 16-bit).  The vector form forms the same product with
// the same rounding and rounds it half away from zero as lround does, so no
// lookup is needed.  `exact` says whether that reproduces every entry of the
// object's tables (checked once when made); callers use the vector form only
// then, and the object's own conversions otherwise.
//
// Lanes hold one pixel each as 32-bit integers: R, G and B (or Y, U and V)
// in separate registers.
#pragma once

#include "yuv.h"

#include <emmintrin.h>

// The constants of the fused forms' rounding (yuvvector256.h, yuvvector512.h,
// the byte tables): a product p of a forward term, added to a whole number M
// of 2^23 .. 2^24 by one fused multiply-add, rounds to the nearest whole
// number, and with M + 2^-13 (or M - 2^-13 for products below 0) in place
// of M halves go away from zero, as lround takes them; the sum's bits less
// M's are then lround (p).  M + 2^-13 = 8193 * up_c / 8192 serves products
// up to 2^24 - up, M - 2^-13 = 8193 * down_c / 8192 those down to
// 2^23 - down.
struct FusedRounding {
  static constexpr int up = 8389633, up_c = 8388609;
  static constexpr int down = 16771070, down_c = 16769023;
};
static_assert((long long)FusedRounding::up * 8192 + 1 == 8193LL * FusedRounding::up_c, "magic constant");
static_assert((long long)FusedRounding::down * 8192 - 1 == 8193LL * FusedRounding::down_c, "magic constant");

class YUVVector {
 public:
  // bits: 8 or 16.
  YUVVector(const YUV& yuv, int bits) : bits(bits) {
    const float scale = bits == 8 ? 65536.0f : 256.0f;
    const float coefficients[14] = {yuv.r_to_y_f, yuv.g_to_y_f, yuv.b_to_y_f, yuv.r_to_u_f, yuv.g_to_u_f,
                                    yuv.b_to_u_f, yuv.r_to_v_f, yuv.g_to_v_f, yuv.b_to_v_f, yuv.v_to_r_f,
                                    yuv.u_to_g_f, yuv.v_to_g_f, yuv.u_to_b_f, 1.0f};
    for (int i = 0; i < 13; i++) factor[i] = _mm_set1_ps(coefficients[i] * scale);
    shift = bits == 8 ? 16 : 8;
    const int top = bits == 8 ? 255 : 65535;
    centre = bits == 8 ? 0x80 : 0x8000;
    y_round = _mm_set1_epi32(bits == 8 ? yuv.y_round8 : yuv.y_round16);
    uv_round = _mm_set1_epi32(bits == 8 ? yuv.uv_round8 : yuv.uv_round16);
    y_min = bits == 8 ? yuv.y_min8 : yuv.y_min16;
    y_max = bits == 8 ? yuv.y_max8 : yuv.y_max16;
    uv_min = bits == 8 ? yuv.uv_min8 : yuv.uv_min16;
    uv_max = bits == 8 ? yuv.uv_max8 : yuv.uv_max16;
    max = top;
    exact = check(yuv, top);
  }

  // Y, U and V of four pixels, held to the object's limits.
  void rgb_to_yuv(__m128i r, __m128i g, __m128i b, __m128i& y, __m128i& u, __m128i& v) const {
    const __m128 rf = _mm_cvtepi32_ps(r), gf = _mm_cvtepi32_ps(g), bf = _mm_cvtepi32_ps(b);
    y = sum3(rf, gf, bf, 0, y_round, y_min, y_max);
    u = sum3(rf, gf, bf, 3, uv_round, uv_min, uv_max);
    v = sum3(rf, gf, bf, 6, uv_round, uv_min, uv_max);
  }

  // R, G and B of four pixels (U and V the stored, offset values), held to
  // the sample range.
  void yuv_to_rgb(__m128i y, __m128i u, __m128i v, __m128i& r, __m128i& g, __m128i& b) const {
    const __m128i half = _mm_set1_epi32(1 << (shift - 1));
    // y_to_rgb[Y] is Y << shift plus half a step.
    const __m128i base = _mm_add_epi32(_mm_slli_epi32(y, shift), half);
    const __m128i c = _mm_set1_epi32(centre);
    const __m128 uf = _mm_cvtepi32_ps(_mm_sub_epi32(u, c)), vf = _mm_cvtepi32_ps(_mm_sub_epi32(v, c));
    r = clamp(shift_right(_mm_add_epi32(base, term(vf, 9))), 0, max);
    g = clamp(shift_right(_mm_add_epi32(_mm_add_epi32(base, term(uf, 10)), term(vf, 11))), 0, max);
    b = clamp(shift_right(_mm_add_epi32(base, term(uf, 12))), 0, max);
  }

  // lround of the single-precision product of a factor and four values.
  __m128i term(__m128 x, int which) const { return round_away(_mm_mul_ps(factor[which], x)); }

  static __m128i clamp(__m128i v, int lo, int hi) {
    const __m128i l = _mm_set1_epi32(lo), h = _mm_set1_epi32(hi);
    __m128i under = _mm_cmplt_epi32(v, l), over = _mm_cmpgt_epi32(v, h);
    v = _mm_or_si128(_mm_and_si128(under, l), _mm_andnot_si128(under, v));
    return _mm_or_si128(_mm_and_si128(over, h), _mm_andnot_si128(over, v));
  }

  int bits, shift, centre, max;
  int y_min, y_max, uv_min, uv_max;
  bool exact = false;

 private:
  // Half away from zero, as lround: below 2^23 the sum x ± 0.5 is exact in
  // single precision and truncates to the rounded value; from 2^23 on every
  // float is a whole number already.
  static __m128i round_away(__m128 x) {
    const __m128 sign = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32((int)0x80000000u)));
    const __m128 magnitude = _mm_andnot_ps(_mm_castsi128_ps(_mm_set1_epi32((int)0x80000000u)), x);
    const __m128 big = _mm_cmpge_ps(magnitude, _mm_set1_ps(8388608.0f));
    const __m128 nudged = _mm_add_ps(x, _mm_or_ps(sign, _mm_set1_ps(0.5f)));
    return _mm_cvttps_epi32(_mm_or_ps(_mm_and_ps(big, x), _mm_andnot_ps(big, nudged)));
  }

  __m128i shift_right(__m128i v) const { return _mm_sra_epi32(v, _mm_cvtsi32_si128(shift)); }

  __m128i sum3(__m128 r, __m128 g, __m128 b, int first, __m128i round, int lo, int hi) const {
    __m128i s = _mm_add_epi32(_mm_add_epi32(term(r, first), term(g, first + 1)), term(b, first + 2));
    return clamp(shift_right(_mm_add_epi32(s, round)), lo, hi);
  }

  // Every entry of the object's tables against the vector form.
  bool check(const YUV& yuv, int top) const {
    const int* tables[13];
    if (bits == 8) {
      const int* t[13] = {yuv.r_to_y8, yuv.g_to_y8, yuv.b_to_y8, yuv.r_to_u8, yuv.g_to_u8,
                          yuv.b_to_u8, yuv.r_to_v8, yuv.g_to_v8, yuv.b_to_v8, yuv.v_to_r8,
                          yuv.u_to_g8, yuv.v_to_g8, yuv.u_to_b8};
      for (int i = 0; i < 13; i++) tables[i] = t[i];
    } else {
      const int* t[13] = {yuv.r_to_y16, yuv.g_to_y16, yuv.b_to_y16, yuv.r_to_u16, yuv.g_to_u16,
                          yuv.b_to_u16, yuv.r_to_v16, yuv.g_to_v16, yuv.b_to_v16, yuv.v_to_r16,
                          yuv.u_to_g16, yuv.v_to_g16, yuv.u_to_b16};
      for (int i = 0; i < 13; i++) tables[i] = t[i];
    }
    const int* y_to_rgb = bits == 8 ? yuv.y_to_rgb8 : yuv.y_to_rgb16;
    for (int i = 0; i <= top; i += 4) {
      const __m128i index = _mm_setr_epi32(i, i + 1, i + 2, i + 3);
      alignas(16) int got[4];
      for (int t = 0; t < 13; t++) {
        // The back tables are indexed by the stored chroma value.
        const __m128i value = t >= 9 ? _mm_sub_epi32(index, _mm_set1_epi32(centre)) : index;
        _mm_store_si128((__m128i*)got, term(_mm_cvtepi32_ps(value), t));
        for (int k = 0; k < 4; k++)
          if (got[k] != tables[t][i + k]) return false;
      }
      for (int k = 0; k < 4; k++)
        if (y_to_rgb[i + k] != ((i + k) << shift) + (1 << (shift - 1))) return false;
    }
    return true;
  }

  __m128 factor[13];
  __m128i y_round, uv_round;
};
