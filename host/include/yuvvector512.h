// The 8-bit forms of YUVVector (yuvvector.h) sixteen pixels at a time in
// 512-bit registers, for processors with AVX-512: the same single-precision
// products with the same rounding, so wherever YUVVector is exact this is
// too.  Functions marked NRV_AVX512 may only be called after
// yuv_vector512_usable() said yes; callers mark their own loops NRV_AVX512 so
// that these inline into them, and compile without fused multiply-adds
// (-ffp-contract=off), which would round otherwise.
//
// Pixels of 8-bit RGB (3 bytes) or RGBA (4 bytes) are loaded into and
// stored from one 32-bit lane each by load_rgb8 and store_rgb8.
#pragma once

#include "yuvvector.h"

#include <immintrin.h>

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#define NRV_HAVE_AVX512_PATHS 1
#define NRV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi")))

// Whether this processor runs the NRV_AVX512 functions.
inline bool yuv_vector512_usable() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                          __builtin_cpu_supports("avx512vbmi");
  return yes;
}

// Byte moves between 3-byte pixels and 32-bit lanes.
struct YUVVector512Indices {
  alignas(64) uint8_t spread[64], pack[64];
  constexpr YUVVector512Indices() : spread(), pack() {
    for (int i = 0; i < 64; i++) {
      spread[i] = (uint8_t)((i / 4) * 3 + (i % 4 < 3 ? i % 4 : 0));
      pack[i] = (uint8_t)(i < 48 ? (i / 3) * 4 + i % 3 : 0);
    }
  }
};
inline constexpr YUVVector512Indices yuv_vector512_indices{};

class YUVVector512 {
 public:
  // The 8-bit conversions of yuv; exact as YUVVector(yuv, 8) is.
  explicit YUVVector512(const YUV& yuv) {
    const YUVVector check(yuv, 8);
    exact = check.exact;
    const float c[13] = {yuv.r_to_y_f, yuv.g_to_y_f, yuv.b_to_y_f, yuv.r_to_u_f, yuv.g_to_u_f,
                         yuv.b_to_u_f, yuv.r_to_v_f, yuv.g_to_v_f, yuv.b_to_v_f, yuv.v_to_r_f,
                         yuv.u_to_g_f, yuv.v_to_g_f, yuv.u_to_b_f};
    for (int i = 0; i < 13; i++) factor[i] = c[i] * 65536.0f;
    y_round = yuv.y_round8, uv_round = yuv.uv_round8;
    y_min = yuv.y_min8, y_max = yuv.y_max8, uv_min = yuv.uv_min8, uv_max = yuv.uv_max8;
  }

  NRV_AVX512 void rgb_to_yuv(__m512i r, __m512i g, __m512i b, __m512i& y, __m512i& u, __m512i& v) const {
    const __m512 rf = _mm512_cvtepi32_ps(r), gf = _mm512_cvtepi32_ps(g), bf = _mm512_cvtepi32_ps(b);
    y = sum3(rf, gf, bf, 0, y_round, y_min, y_max);
    u = sum3(rf, gf, bf, 3, uv_round, uv_min, uv_max);
    v = sum3(rf, gf, bf, 6, uv_round, uv_min, uv_max);
  }

  NRV_AVX512 void yuv_to_rgb(__m512i y, __m512i u, __m512i v, __m512i& r, __m512i& g, __m512i& b) const {
    const __m512i base = _mm512_add_epi32(_mm512_slli_epi32(y, 16), _mm512_set1_epi32(1 << 15));
    const __m512i c = _mm512_set1_epi32(0x80);
    const __m512 uf = _mm512_cvtepi32_ps(_mm512_sub_epi32(u, c)), vf = _mm512_cvtepi32_ps(_mm512_sub_epi32(v, c));
    r = clamp(_mm512_srai_epi32(_mm512_add_epi32(base, term(vf, 9)), 16), 0, 255);
    g = clamp(_mm512_srai_epi32(_mm512_add_epi32(_mm512_add_epi32(base, term(uf, 10)), term(vf, 11)), 16), 0, 255);
    b = clamp(_mm512_srai_epi32(_mm512_add_epi32(base, term(uf, 12)), 16), 0, 255);
  }

  NRV_AVX512 static __m512i clamp(__m512i v, int lo, int hi) {
    return _mm512_min_epi32(_mm512_max_epi32(v, _mm512_set1_epi32(lo)), _mm512_set1_epi32(hi));
  }

  // Sixteen pixels of N (3 or 4) bytes from p: R, G and B in lanes.
  template <int N>
  NRV_AVX512 static void load_rgb8(const uint8_t* p, __m512i& r, __m512i& g, __m512i& b) {
    __m512i x;
    if constexpr (N == 4) {
      x = _mm512_loadu_si512(p);
    } else {
      // Byte 4 k + c of the register from byte 3 k + c of the row; the
      // fourth byte of each lane 0.
      const __m512i index = spread_index();
      x = _mm512_maskz_permutexvar_epi8(0x7777777777777777ull, index, _mm512_maskz_loadu_epi8((1ull << 48) - 1, p));
    }
    const __m512i low = _mm512_set1_epi32(0xff);
    r = _mm512_and_si512(x, low);
    g = _mm512_and_si512(_mm512_srli_epi32(x, 8), low);
    b = _mm512_and_si512(_mm512_srli_epi32(x, 16), low);
  }

  // The reverse: R, G and B (each 0 .. 255) of sixteen pixels into p; RGBA
  // pixels take their fourth byte from the pixels at alpha (p itself or
  // another row).
  template <int N>
  NRV_AVX512 static void store_rgb8(uint8_t* p, const uint8_t* alpha, __m512i r, __m512i g, __m512i b) {
    const __m512i x =
        _mm512_or_si512(_mm512_or_si512(r, _mm512_slli_epi32(g, 8)), _mm512_slli_epi32(b, 16));
    if constexpr (N == 4) {
      const __m512i a = _mm512_and_si512(_mm512_loadu_si512(alpha), _mm512_set1_epi32((int)0xff000000u));
      _mm512_storeu_si512(p, _mm512_or_si512(x, a));
    } else {
      (void)alpha;
      const __m512i packed = _mm512_permutexvar_epi8(pack_index(), x);
      _mm512_mask_storeu_epi8(p, (1ull << 48) - 1, packed);
    }
  }

  bool exact = false;

 private:
  NRV_AVX512 __m512i term(__m512 x, int which) const {
    return round_away(_mm512_mul_ps(_mm512_set1_ps(factor[which]), x));
  }

  // Half away from zero as lround, as YUVVector does it.
  NRV_AVX512 static __m512i round_away(__m512 x) {
    const __m512i bits = _mm512_castps_si512(x);
    const __m512i sign = _mm512_and_si512(bits, _mm512_set1_epi32((int)0x80000000u));
    const __m512 magnitude = _mm512_castsi512_ps(_mm512_andnot_si512(sign, bits));
    const __mmask16 big = _mm512_cmp_ps_mask(magnitude, _mm512_set1_ps(8388608.0f), _CMP_GE_OQ);
    const __m512 half = _mm512_castsi512_ps(_mm512_or_si512(sign, _mm512_castps_si512(_mm512_set1_ps(0.5f))));
    const __m512 nudged = _mm512_add_ps(x, half);
    return _mm512_cvttps_epi32(_mm512_mask_blend_ps(big, nudged, x));
  }

  NRV_AVX512 __m512i sum3(__m512 r, __m512 g, __m512 b, int first, int round, int lo, int hi) const {
    const __m512i s =
        _mm512_add_epi32(_mm512_add_epi32(term(r, first), term(g, first + 1)), term(b, first + 2));
    return clamp(_mm512_srai_epi32(_mm512_add_epi32(s, _mm512_set1_epi32(round)), 16), lo, hi);
  }

  NRV_AVX512 static __m512i spread_index() { return _mm512_load_si512(yuv_vector512_indices.spread); }
  NRV_AVX512 static __m512i pack_index() { return _mm512_load_si512(yuv_vector512_indices.pack); }

  float factor[13];
  int y_round, uv_round, y_min, y_max, uv_min, uv_max;
};
#endif
