// The integer forms of YUVVector (yuvvector.h) eight pixels at a time in
// 256-bit registers, for processors with AVX2 (NRV_AVX2, where
// avx2_usable()): the same single-precision products with the same
// rounding, so wherever YUVVector is exact this is too.  Callers mark their
// own loops NRV_AVX2, into which these are always inlined (a call per step
// would cost as much as the step), and compile without fused multiply-adds
// (-ffp-contract=off).  YUVVector256 is the 8-bit form, YUVLanes256<16> the
// 16-bit one (samples 0 .. 65535, the 16-bit tables).
//
// Lanes hold one pixel each as 32-bit integers: R, G and B (or Y, U and V)
// in separate registers.  load_rgb8 and store_rgb8 move eight 8-bit pixels
// of 3 or 4 bytes to and from such lanes.
#pragma once

#include "vectorforms.h"
#include "yuvvector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef NRV_HAVE_AVX2_PATHS

template <int Bits>
class YUVLanes256 {
 public:
  static_assert(Bits == 8 || Bits == 16, "8- or 16-bit conversions");
  static constexpr int shift = Bits == 8 ? 16 : 8, centre = Bits == 8 ? 0x80 : 0x8000;
  static constexpr int top = Bits == 8 ? 255 : 65535;

  // The Bits-bit conversions of yuv; exact as YUVVector(yuv, Bits) is.
  explicit YUVLanes256(const YUV& yuv) : exact(YUVVector(yuv, Bits).exact) {
    const float scale = Bits == 8 ? 65536.0f : 256.0f;
    const float c[13] = {yuv.r_to_y_f, yuv.g_to_y_f, yuv.b_to_y_f, yuv.r_to_u_f, yuv.g_to_u_f,
                         yuv.b_to_u_f, yuv.r_to_v_f, yuv.g_to_v_f, yuv.b_to_v_f, yuv.v_to_r_f,
                         yuv.u_to_g_f, yuv.v_to_g_f, yuv.u_to_b_f};
    for (int i = 0; i < 13; i++) {
      factor[i] = c[i] * scale;
      // The forward terms take 0 .. top, so their products keep the sign of
      // the factor; the back ones take -centre .. centre - 1.  The largest
      // product in size says whether any reaches 2^23, where floats are
      // whole numbers and a half added would round.
      half[i] = factor[i] < 0 ? -0.5f : 0.5f;
      big[i] = std::fabs(factor[i] * (i < 9 ? (float)top : (float)-centre)) >= 8388608.0f;
    }
    y_round = Bits == 8 ? yuv.y_round8 : yuv.y_round16;
    uv_round = Bits == 8 ? yuv.uv_round8 : yuv.uv_round16;
    y_min = Bits == 8 ? yuv.y_min8 : yuv.y_min16, y_max = Bits == 8 ? yuv.y_max8 : yuv.y_max16;
    uv_min = Bits == 8 ? yuv.uv_min8 : yuv.uv_min16, uv_max = Bits == 8 ? yuv.uv_max8 : yuv.uv_max16;
    // The forward sums are separable: their least and greatest values over
    // every triple are the sums of each table's (which the vector form
    // gives where exact), so a limit that no triple passes needs no clamp.
    const int* forward8[9] = {yuv.r_to_y8, yuv.g_to_y8, yuv.b_to_y8, yuv.r_to_u8, yuv.g_to_u8,
                              yuv.b_to_u8, yuv.r_to_v8, yuv.g_to_v8, yuv.b_to_v8};
    const int* forward16[9] = {yuv.r_to_y16, yuv.g_to_y16, yuv.b_to_y16, yuv.r_to_u16, yuv.g_to_u16,
                               yuv.b_to_u16, yuv.r_to_v16, yuv.g_to_v16, yuv.b_to_v16};
    const int* const* forward = Bits == 8 ? forward8 : forward16;
    // A forward product and the float just below a half (of the product's
    // sign), rounded once, truncate to lround of the product: a fraction of
    // a half rounds up to the next whole number, any other stays on its
    // side, and a whole product (from 2^23 on) stays itself, so that no
    // term needs the test for whole numbers.  Taken for each term whose
    // every entry it gives.
    const float below_half = std::nextafter(0.5f, 0.0f);
    for (int t = 0; t < 9; t++) {
      const float h = factor[t] < 0 ? -below_half : below_half;
      bool gives = true;
      for (int i = 0; i <= top && gives; i++) {
        const float sum = factor[t] * (float)i + h;
        gives = std::fabs(sum) < 2147483648.0f && (long)(int)sum == forward[t][i];
      }
      if (gives) half[t] = h, big[t] = false;
    }
    for (int o = 0; o < 3; o++) {
      long lo = o == 0 ? y_round : uv_round, hi = lo;
      for (int t = 3 * o; t < 3 * o + 3; t++) {
        int tlo = forward[t][0], thi = forward[t][0];
        for (int i = 1; i <= top; i++) tlo = std::min(tlo, forward[t][i]), thi = std::max(thi, forward[t][i]);
        lo += tlo, hi += thi;
      }
      clamp_low[o] = (lo >> shift) < (o == 0 ? y_min : uv_min);
      clamp_high[o] = (hi >> shift) > (o == 0 ? y_max : uv_max);
    }
    plan = 0;
    for (int i = 0; i < 13; i++) plan |= (unsigned)big[i] << i;
    for (int o = 0; o < 3; o++) plan |= (unsigned)clamp_low[o] << (13 + o) | (unsigned)clamp_high[o] << (16 + o);
    // A forward term of the factor 1/2 (B to U and R to V) whose every
    // entry is the value shifted left, as its product is, needs no rounding.
    for (int t = 0; t < 9; t++) {
      bool whole = factor[t] == (float)(1 << (shift - 1));
      for (int i = 0; i <= top && whole; i++) whole = forward[t][i] == i << (shift - 1);
      plan |= (unsigned)whole << (19 + t);
    }
    if constexpr (Bits == 8)
      if (exact) {
        floor_back = plan_floor_back(yuv), step_back = floor_back && plan_step_back(yuv);
        fused = plan_fused(yuv);
      }
    for (int i = 0; i < 7; i++) {
      alignas(32) int lanes[8];
      for (int& l : lanes) l = i < 4 ? step_k[i] : step_b[i - 4];
      memcpy(&step_lanes[i], lanes, sizeof lanes);
    }
  }

  // Y, U and V of eight pixels (R, G and B in 0 .. top), held to the
  // object's limits.
  NRV_AVX2 inline __attribute__((always_inline)) void rgb_to_yuv(__m256i r, __m256i g, __m256i b, __m256i& y,
                                                                 __m256i& u, __m256i& v) const {
    const __m256 rf = _mm256_cvtepi32_ps(r), gf = _mm256_cvtepi32_ps(g), bf = _mm256_cvtepi32_ps(b);
    if (plan == host_plan) rgb_to_yuv_as<host_plan, true>(rf, gf, bf, y, u, v, r, g, b);
    else rgb_to_yuv_as<any_plan, true>(rf, gf, bf, y, u, v, r, g, b);
  }

  // The same from R, G and B as whole numbers in floats.
  NRV_AVX2 inline __attribute__((always_inline)) void rgb_to_yuv(__m256 rf, __m256 gf, __m256 bf, __m256i& y,
                                                                 __m256i& u, __m256i& v) const {
    const __m256i none = _mm256_setzero_si256();
    if (plan == host_plan) rgb_to_yuv_as<host_plan, false>(rf, gf, bf, y, u, v, none, none, none);
    else rgb_to_yuv_as<any_plan, false>(rf, gf, bf, y, u, v, none, none, none);
  }

  // rgb_to_yuv where fused (8 bits), in fewer operations: each forward term
  // but green to Y and the two of the factor 1/2 rounded by one fused
  // multiply-add into FusedRounding's constant, its sum's bits less the
  // constant's taken as the term (the constants' bits come off with the
  // rounding term).  For loops marked NRV_AVX2_FMA, where fma_usable();
  // ri and bi hold R and B as whole numbers (the factor 1/2 shifts them).
  NRV_AVX2_FMA inline __attribute__((always_inline)) void rgb_to_yuv_fused(__m256 rf, __m256 gf, __m256 bf,
                                                                           __m256i ri, __m256i bi, __m256i& y,
                                                                           __m256i& u, __m256i& v) const {
    const __m256i gy = forward_term<host_plan, false>(gf, ri, 1);
    y = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(fused_term(rf, 0), gy),
                                           _mm256_add_epi32(fused_term(bf, 2), _mm256_set1_epi32(fused_round[0]))),
                          shift);
    u = _mm256_add_epi32(_mm256_add_epi32(fused_term(rf, 3), fused_term(gf, 4)),
                         _mm256_add_epi32(_mm256_slli_epi32(bi, shift - 1), _mm256_set1_epi32(fused_round[1])));
    v = _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(ri, shift - 1), fused_term(gf, 7)),
                         _mm256_add_epi32(fused_term(bf, 8), _mm256_set1_epi32(fused_round[2])));
    u = _mm256_min_epi32(_mm256_srai_epi32(u, shift), _mm256_set1_epi32(uv_max));
    v = _mm256_min_epi32(_mm256_srai_epi32(v, shift), _mm256_set1_epi32(uv_max));
  }

  // R, G and B of eight pixels (U and V the stored, offset values), held to
  // 0 .. top; Clamp false leaves them unheld, within -top .. 2 top (for
  // stores whose saturating packs hold them).
  template <bool Clamp = true>
  NRV_AVX2 inline __attribute__((always_inline)) void yuv_to_rgb(__m256i y, __m256i u, __m256i v, __m256i& r,
                                                                 __m256i& g, __m256i& b) const {
    if (floor_back && step_back) {
      // Y plus the whole step of each component, in integers.
      // (The constants from memory as whole registers, which the steps
      // take as operands.)
      const __m256i* k = step_lanes;
      const __m256i sr = _mm256_add_epi32(_mm256_mullo_epi32(v, k[0]), k[4]);
      const __m256i sg = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(u, k[1]), _mm256_mullo_epi32(v, k[2])), k[5]);
      const __m256i sb = _mm256_add_epi32(_mm256_mullo_epi32(u, k[3]), k[6]);
      r = _mm256_add_epi32(y, _mm256_srai_epi32(sr, step_shift));
      g = _mm256_add_epi32(y, _mm256_srai_epi32(sg, step_shift));
      b = _mm256_add_epi32(y, _mm256_srai_epi32(sb, step_shift));
    } else if (floor_back) {
      // Y plus the whole step of each component, as whole numbers in floats.
      const __m256 yf = _mm256_cvtepi32_ps(y), uf = centred(u), vf = centred(v);
      const __m256 sr = _mm256_add_ps(_mm256_mul_ps(vf, _mm256_set1_ps(step_factor[0])), _mm256_set1_ps(step_half[0]));
      const __m256 sg = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(uf, _mm256_set1_ps(step_factor[1])),
                                                    _mm256_mul_ps(vf, _mm256_set1_ps(step_factor[2]))),
                                      _mm256_set1_ps(step_half[1]));
      const __m256 sb = _mm256_add_ps(_mm256_mul_ps(uf, _mm256_set1_ps(step_factor[3])), _mm256_set1_ps(step_half[2]));
      constexpr int down = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
      r = _mm256_cvttps_epi32(_mm256_add_ps(yf, _mm256_round_ps(sr, down)));
      g = _mm256_cvttps_epi32(_mm256_add_ps(yf, _mm256_round_ps(sg, down)));
      b = _mm256_cvttps_epi32(_mm256_add_ps(yf, _mm256_round_ps(sb, down)));
    } else {
      yuv_to_rgb_by_terms(y, u, v, r, g, b);
    }
    if constexpr (Clamp) r = clamp(r, 0, top), g = clamp(g, 0, top), b = clamp(b, 0, top);
  }

  // yuv_to_rgb unheld by the host's integer terms, whatever floor_back says.
  NRV_AVX2 inline __attribute__((always_inline)) void yuv_to_rgb_by_terms(__m256i y, __m256i u, __m256i v,
                                                                          __m256i& r, __m256i& g,
                                                                          __m256i& b) const {
    if (plan == host_plan) yuv_to_rgb_by_terms_as<host_plan>(y, u, v, r, g, b);
    else yuv_to_rgb_by_terms_as<any_plan>(y, u, v, r, g, b);
  }

  // G alone, as yuv_to_rgb gives it.
  NRV_AVX2 inline __attribute__((always_inline)) __m256i to_g(__m256i y, __m256i u, __m256i v) const {
    if (plan == host_plan) return clamp(green<host_plan>(luma_base(y), centred(u), centred(v)), 0, top);
    return clamp(green<any_plan>(luma_base(y), centred(u), centred(v)), 0, top);
  }

  // lround of the single-precision product of a factor and eight values.
  NRV_AVX2 inline __attribute__((always_inline)) __m256i term(__m256 x, int which) const {
    return round_away(_mm256_mul_ps(_mm256_set1_ps(factor[which]), x));
  }

  NRV_AVX2 inline __attribute__((always_inline)) static __m256i clamp(__m256i v, int lo, int hi) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_set1_epi32(lo)), _mm256_set1_epi32(hi));
  }

  // Eight 8-bit pixels of N (3 or 4) bytes at p into one lane each: byte c
  // of each pixel in c, the rest of the lane 0.  The 3-byte form reads the
  // four bytes after the eight pixels too (left as they are).
  template <int N>
  NRV_AVX2 inline __attribute__((always_inline)) static void load_rgb8(const uint8_t* p, __m256i& c0, __m256i& c1,
                                                                       __m256i& c2) {
    const __m256i x = load_bytes8<N>(p);
    const __m256i low = _mm256_set1_epi32(0xff);
    c0 = _mm256_and_si256(x, low);
    c1 = _mm256_and_si256(_mm256_srli_epi32(x, 8), low);
    c2 = _mm256_and_si256(_mm256_srli_epi32(x, 16), low);
  }

  // The eight pixels' bytes, one pixel in each 32-bit lane (3-byte pixels
  // with a fourth byte of 0).
  template <int N>
  NRV_AVX2 inline __attribute__((always_inline)) static __m256i load_bytes8(const uint8_t* p) {
    if constexpr (N == 4) return _mm256_loadu_si256((const __m256i*)p);
    const __m256i x = _mm256_loadu2_m128i((const __m128i*)(p + 12), (const __m128i*)p);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5,
                                            -1, 6, 7, 8, -1, 9, 10, 11, -1);
    return _mm256_shuffle_epi8(x, spread);
  }

  // Eight pixels back from lanes of 0 .. 255: the 4-byte form keeps each
  // pixel's fourth byte at p; the 3-byte form writes 24 bytes.
  template <int N>
  NRV_AVX2 inline __attribute__((always_inline)) static void store_rgb8(uint8_t* p, __m256i c0, __m256i c1,
                                                                        __m256i c2) {
    const __m256i x = _mm256_or_si256(_mm256_or_si256(c0, _mm256_slli_epi32(c1, 8)), _mm256_slli_epi32(c2, 16));
    store_bytes8<N>(p, x);
  }

  // Eight pixels as load_bytes8 gives them (the 4-byte form's fourth bytes
  // are kept from p, the 3-byte form's are dropped).
  template <int N>
  NRV_AVX2 inline __attribute__((always_inline)) static void store_bytes8(uint8_t* p, __m256i x) {
    if constexpr (N == 4) {
      const __m256i top = _mm256_set1_epi32((int)0xff000000u);
      const __m256i old = _mm256_loadu_si256((const __m256i*)p);
      _mm256_storeu_si256((__m256i*)p, _mm256_or_si256(_mm256_andnot_si256(top, x), _mm256_and_si256(old, top)));
    } else {
      const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                            9, 10, 12, 13, 14, -1, -1, -1, -1);
      // Twelve bytes in the low part of each half; the halves joined.
      const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(x, pack),
                                                         _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
      _mm_storeu_si128((__m128i*)p, _mm256_castsi256_si128(packed));
      _mm_storel_epi64((__m128i*)(p + 16), _mm256_extracti128_si256(packed, 1));
    }
  }

  int y_min, y_max, uv_min, uv_max;
  bool exact = false;
  // Which terms test for whole numbers (bit i: term i's products can reach
  // 2^23), which forward limits are applied (bits 13 + o and 16 + o: the
  // low and high limit of Y, U or V) and which forward terms are of the
  // factor 1/2, the values shifted (bit 19 + i).  The conversions of the host's own
  // coefficients (host_plan, the same for both sizes) go by a form with
  // those fixed, without a test per term; any other plan by one that reads
  // the flags.
  unsigned plan = 0;
  static constexpr unsigned host_plan = 1u << 9 | 1u << 12 | 1u << 17 | 1u << 18 | 1u << (19 + 5) | 1u << (19 + 6);
  static constexpr unsigned any_plan = ~0u;
  // 8 bits: whether yuv_to_rgb takes the floor form.  With y_to_rgb8[Y] =
  // (Y << 16) + k, R = clamp(Y + ((k + v_to_r8[V]) >> 16)), and likewise B
  // from U and G from U and V: each whole step is a function of the chroma
  // alone, which the floor of the single-precision sum of the coefficients'
  // products and a half (`step_half`, that half nudged where a sum lies
  // within a rounding of a whole number) gives for every chroma value, or
  // every pair of them for G (checked when made: otherwise false, and
  // yuv_to_rgb goes by the terms).  Callers may set it false to take the
  // terms.
  bool floor_back = false;
  // 8 bits, with floor_back: whether the steps are taken in integers, each
  // (K V + B) >> 22 (from U, or K1 U + K2 V + B for G), the stored chroma
  // times a factor near the coefficient's 2^22 times, plus a bias: made
  // when the object is (K the nearest such factors or a few steps from
  // them, B the middle of the span that gives every step of the tables,
  // for every chroma value or pair, with every sum within 32 bits);
  // otherwise false and the floats' floor form goes.  Callers may set it
  // false to take the floats.
  bool step_back = false;
  // 8 bits: whether rgb_to_yuv_fused gives every table value: the host's
  // own plan (host_plan), every forward term it rounds by the constant
  // checked on every value when the object is made.
  bool fused = false;

 private:
  // A forward term by FusedRounding's constant of its sign, as its sum's
  // bits (fused_round takes the constant's off again).
  NRV_AVX2_FMA inline __attribute__((always_inline)) __m256i fused_term(__m256 x, int which) const {
    const __m256 p = _mm256_mul_ps(_mm256_set1_ps(factor[which]), x);
    return _mm256_castps_si256(_mm256_fmadd_ps(_mm256_set1_ps(8193.0f), _mm256_set1_ps(fused_c[which]), p));
  }

  static unsigned float_bits(float f) {
    unsigned u;
    std::memcpy(&u, &f, sizeof u);
    return u;
  }

  // The fused form's constants for the host's plan, each term by the
  // constant checked on every value (in single precision as the lanes take
  // it: the product, then one fused step).
  bool plan_fused(const YUV& yuv) {
    if (plan != host_plan) return false;
    const int* forward[9] = {yuv.r_to_y8, yuv.g_to_y8, yuv.b_to_y8, yuv.r_to_u8, yuv.g_to_u8,
                             yuv.b_to_u8, yuv.r_to_v8, yuv.g_to_v8, yuv.b_to_v8};
    unsigned carried[3] = {0, 0, 0};
    for (int t : {0, 2, 3, 4, 7, 8}) {
      const bool down = factor[t] < 0;
      fused_c[t] = (float)(down ? FusedRounding::down_c : FusedRounding::up_c) / 8192.0f;
      const unsigned m = float_bits((float)(down ? FusedRounding::down : FusedRounding::up));
      for (int i = 0; i <= top; i++) {
        const float sum = std::fmaf(8193.0f, fused_c[t], factor[t] * (float)i);
        if ((int)(float_bits(sum) - m) != forward[t][i]) return false;
      }
      carried[t / 3] += m;
    }
    fused_round[0] = (int)((unsigned)y_round - carried[0]);
    fused_round[1] = (int)((unsigned)uv_round - carried[1]);
    fused_round[2] = (int)((unsigned)uv_round - carried[2]);
    return true;
  }

  // Half away from zero, as lround: below 2^23 the sum x ± 0.5 is exact in
  // single precision and truncates to the rounded value; from 2^23 on every
  // float is a whole number already.
  NRV_AVX2 inline __attribute__((always_inline)) static __m256i round_away(__m256 x) {
    const __m256 sign_bit = _mm256_castsi256_ps(_mm256_set1_epi32((int)0x80000000u));
    const __m256 sign = _mm256_and_ps(x, sign_bit);
    const __m256 big = _mm256_cmp_ps(_mm256_andnot_ps(sign_bit, x), _mm256_set1_ps(8388608.0f), _CMP_GE_OQ);
    const __m256 nudged = _mm256_add_ps(x, _mm256_or_ps(sign, _mm256_set1_ps(0.5f)));
    return _mm256_cvttps_epi32(_mm256_blendv_ps(nudged, x, big));
  }

  // term for a forward factor (values 0 .. top): the product has the
  // factor's sign, so the half added (or the float below it) is of that
  // sign; the test for whole numbers only where a product may reach 2^23
  // and the float below a half does not serve.  (Ints: xi holds the values
  // as integers, which the factor 1/2 shifts.)
  template <unsigned Plan, bool Ints>
  NRV_AVX2 inline __attribute__((always_inline)) __m256i forward_term(__m256 x, __m256i xi, int which) const {
    // The factor 1/2's products are the values shifted, whole numbers.
    if (Plan == any_plan ? (plan >> (19 + which) & 1) : (Plan >> (19 + which) & 1)) {
      if constexpr (Ints) return _mm256_slli_epi32(xi, shift - 1);
      return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_set1_ps(factor[which]), x));
    }
    const __m256 product = _mm256_mul_ps(_mm256_set1_ps(factor[which]), x);
    __m256 nudged = _mm256_add_ps(product, _mm256_set1_ps(half[which]));
    if (Plan == any_plan ? big[which] : (Plan >> which & 1)) {
      // The product has the factor's sign (or is a zero).
      const __m256 whole = factor[which] < 0 ? _mm256_cmp_ps(product, _mm256_set1_ps(-8388608.0f), _CMP_LE_OQ)
                                             : _mm256_cmp_ps(product, _mm256_set1_ps(8388608.0f), _CMP_GE_OQ);
      nudged = _mm256_blendv_ps(nudged, product, whole);
    }
    return _mm256_cvttps_epi32(nudged);
  }

  // term for a back factor (values -centre .. centre - 1): the size rounded
  // half up (whole numbers from 2^23 on kept, where a product may reach
  // it), then given the product's sign (an integer of 0 for either zero).
  template <unsigned Plan>
  NRV_AVX2 inline __attribute__((always_inline)) __m256i back_term(__m256 x, int which) const {
    const __m256 product = _mm256_mul_ps(_mm256_set1_ps(factor[which]), x);
    const __m256 magnitude = _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_set1_epi32((int)0x80000000u)), product);
    __m256 nudged = _mm256_add_ps(magnitude, _mm256_set1_ps(0.5f));
    if (Plan == any_plan ? big[which] : (Plan >> which & 1))
      nudged = _mm256_blendv_ps(nudged, magnitude, _mm256_cmp_ps(magnitude, _mm256_set1_ps(8388608.0f), _CMP_GE_OQ));
    return _mm256_sign_epi32(_mm256_cvttps_epi32(nudged), _mm256_castps_si256(product));
  }

  // y_to_rgb[Y] is Y << shift plus half a step (exact says so).
  NRV_AVX2 inline __attribute__((always_inline)) static __m256i luma_base(__m256i y) {
    return _mm256_add_epi32(_mm256_slli_epi32(y, shift), _mm256_set1_epi32(1 << (shift - 1)));
  }

  // U or V less its centre, as a float.
  NRV_AVX2 inline __attribute__((always_inline)) static __m256 centred(__m256i c) {
    return _mm256_cvtepi32_ps(_mm256_sub_epi32(c, _mm256_set1_epi32(centre)));
  }

  // G before it is held to the sample range.
  template <unsigned Plan>
  NRV_AVX2 inline __attribute__((always_inline)) __m256i green(__m256i base, __m256 uf, __m256 vf) const {
    return _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(base, back_term<Plan>(uf, 10)), back_term<Plan>(vf, 11)), shift);
  }

  template <unsigned Plan>
  NRV_AVX2 inline __attribute__((always_inline)) void yuv_to_rgb_by_terms_as(__m256i y, __m256i u, __m256i v,
                                                                             __m256i& r, __m256i& g,
                                                                             __m256i& b) const {
    const __m256i base = luma_base(y);
    const __m256 uf = centred(u), vf = centred(v);
    r = _mm256_srai_epi32(_mm256_add_epi32(base, back_term<Plan>(vf, 9)), shift);
    g = green<Plan>(base, uf, vf);
    b = _mm256_srai_epi32(_mm256_add_epi32(base, back_term<Plan>(uf, 12)), shift);
  }

  template <unsigned Plan, bool Ints>
  NRV_AVX2 inline __attribute__((always_inline)) void rgb_to_yuv_as(__m256 rf, __m256 gf, __m256 bf, __m256i& y,
                                                                    __m256i& u, __m256i& v, __m256i ri, __m256i gi,
                                                                    __m256i bi) const {
    y = sum3<Plan, Ints>(rf, gf, bf, ri, gi, bi, 0, y_round, y_min, y_max);
    u = sum3<Plan, Ints>(rf, gf, bf, ri, gi, bi, 3, uv_round, uv_min, uv_max);
    v = sum3<Plan, Ints>(rf, gf, bf, ri, gi, bi, 6, uv_round, uv_min, uv_max);
  }

  template <unsigned Plan, bool Ints>
  NRV_AVX2 inline __attribute__((always_inline)) __m256i sum3(__m256 r, __m256 g, __m256 b, __m256i ri, __m256i gi,
                                                              __m256i bi, int first, int round, int lo,
                                                              int hi) const {
    const __m256i s = _mm256_add_epi32(
        _mm256_add_epi32(forward_term<Plan, Ints>(r, ri, first), forward_term<Plan, Ints>(g, gi, first + 1)),
        _mm256_add_epi32(forward_term<Plan, Ints>(b, bi, first + 2), _mm256_set1_epi32(round)));
    __m256i x = _mm256_srai_epi32(s, shift);
    const int o = first / 3;
    if (Plan == any_plan ? clamp_low[o] : (Plan >> (13 + o) & 1)) x = _mm256_max_epi32(x, _mm256_set1_epi32(lo));
    if (Plan == any_plan ? clamp_high[o] : (Plan >> (16 + o) & 1)) x = _mm256_min_epi32(x, _mm256_set1_epi32(hi));
    return x;
  }

  // The floor form's whole step of R, G or B (which: 0, 1, 2) for the
  // centred chroma cu and cv, in the vector form's operations.
  float step_of(int which, float cu, float cv, float h) const {
    if (which == 0) return std::floor(cv * step_factor[0] + h);
    if (which == 1) return std::floor((cu * step_factor[1] + cv * step_factor[2]) + h);
    return std::floor(cu * step_factor[3] + h);
  }

  // Each component's half for the floor form: every chroma's step grows
  // with the half, so the halves that give every step are a span, below
  // which some step falls short and above which some step passes; halving
  // the floats from 1/4 to 3/4 by the first step that misses finds one
  // where the span is not empty.  Whether there is one for every
  // component.
  bool plan_floor_back(const YUV& yuv) {
    step_factor[0] = yuv.v_to_r_f, step_factor[1] = yuv.u_to_g_f, step_factor[2] = yuv.v_to_g_f;
    step_factor[3] = yuv.u_to_b_f;
    const int k = yuv.y_to_rgb8[0];
    const int* tables[4] = {yuv.v_to_r8, yuv.u_to_g8, yuv.v_to_g8, yuv.u_to_b8};
    for (int which = 0; which < 3; which++) {
      // -1: the first chroma (pair) that misses needs a greater half, 1: a
      // smaller one, 0: none misses.
      auto judge = [&](float h) {
        const int pairs = which == 1 ? 256 : 1;
        for (int a = 0; a < 256; a++)
          for (int c = 0; c < pairs; c++) {
            const int want = which == 0   ? (k + tables[0][a]) >> 16
                             : which == 2 ? (k + tables[3][a]) >> 16
                                          : (k + tables[1][a] + tables[2][c]) >> 16;
            const float step = which == 0 ? step_of(0, 0.0f, (float)(a - 128), h)
                               : which == 2 ? step_of(2, (float)(a - 128), 0.0f, h)
                                            : step_of(1, (float)(a - 128), (float)(c - 128), h);
            if (step != (float)want) return step < (float)want ? -1 : 1;
          }
        return 0;
      };
      // Halves as the bits of positive floats, which keep their order.
      uint32_t lo = 0x3e800000u, hi = 0x3f400000u;  // 0.25 .. 0.75
      bool found = false;
      while (lo <= hi && !found) {
        const uint32_t mid = lo + (hi - lo) / 2;
        float h;
        memcpy(&h, &mid, sizeof h);
        const int says = judge(h);
        if (says == 0) step_half[which] = h, found = true;
        else if (says < 0) lo = mid + 1;
        else hi = mid - 1;
      }
      if (!found) return false;
    }
    return true;
  }

  // The integer steps: for each component the factors nearest the
  // coefficients' 2^22 times and then those a step or two away, the first
  // that has a bias giving every step of the tables (every chroma value, or
  // every pair for G), with no product or sum past 32 bits.
  bool plan_step_back(const YUV& yuv) {
    const int k = yuv.y_to_rgb8[0];
    const float coefficient[4] = {yuv.v_to_r_f, yuv.u_to_g_f, yuv.v_to_g_f, yuv.u_to_b_f};
    long nearest[4];
    for (int i = 0; i < 4; i++) nearest[i] = std::lround((double)coefficient[i] * (1 << step_shift));
    // The span of biases for the factors ku (of U) and kv (of V) over
    // every value (pairs: both), or false where it is empty or a sum leaves
    // 32 bits.
    auto bias = [&](long ku, long kv, bool pairs, const int* tu, const int* tv, int& b) {
      long lo = -(1L << 40), hi = 1L << 40, least = 0, most = 0;
      for (int u = 0; u < (pairs || tu ? 256 : 1); u++)
        for (int v = 0; v < (pairs || tv ? 256 : 1); v++) {
          const long step = (k + (tu ? tu[u] : 0) + (tv ? tv[v] : 0)) >> 16;
          const long sum = ku * u + kv * v;
          least = std::min({least, sum, ku * u, kv * v}), most = std::max({most, sum, ku * u, kv * v});
          lo = std::max(lo, (step << step_shift) - sum);
          hi = std::min(hi, ((step + 1) << step_shift) - 1 - sum);
        }
      const long mid = lo + (hi - lo) / 2;
      if (lo > hi || least + std::min(0L, mid) < INT32_MIN || most + std::max(0L, mid) > INT32_MAX) return false;
      b = (int)mid;
      return true;
    };
    const int near[] = {0, -1, 1, -2, 2};
    auto single = [&](int which, const int* tu, const int* tv, int& kk, int& b) {
      for (int d : near) {
        const long kx = nearest[which] + d;
        if (bias(tu ? kx : 0, tv ? kx : 0, false, tu, tv, b)) return kk = (int)kx, true;
      }
      return false;
    };
    if (!single(0, nullptr, yuv.v_to_r8, step_k[0], step_b[0])) return false;
    if (!single(3, yuv.u_to_b8, nullptr, step_k[3], step_b[2])) return false;
    for (int du : near)
      for (int dv : near)
        if (bias(nearest[1] + du, nearest[2] + dv, true, yuv.u_to_g8, yuv.v_to_g8, step_b[1])) {
          step_k[1] = (int)(nearest[1] + du), step_k[2] = (int)(nearest[2] + dv);
          return true;
        }
    return false;
  }

  static constexpr int step_shift = 22;
  int step_k[4] = {}, step_b[3] = {};
  // step_k and step_b in every lane.
  __m256i step_lanes[7] = {};
  float step_factor[4] = {}, step_half[3] = {};
  float factor[13], half[13];
  // The fused form's constants (plan_fused).
  float fused_c[9] = {};
  int fused_round[3] = {};
  bool big[13];
  bool clamp_low[3], clamp_high[3];
  int y_round, uv_round;
};

// The 8-bit conversions, which most callers take.
using YUVVector256 = YUVLanes256<8>;

#endif
