// The nudge plug-ins' kernels eight pixels at a time where the processor has
// AVX2 but not AVX-512 (nudgevector512.h there), each giving exactly what
// the per-pixel form in nudge.h gives:
//   NudgeYUV256        the host's 8-bit RGB <-> YUV conversions in 32-bit
//                      lanes, every table term reckoned from its coefficient
//                      as the host's tables round it (checked against those
//                      tables when made).
//   gather_own_row256  planes of the frame's own model moved by whole pixels:
//                      three shifted loads blended by component, any of the
//                      8-bit, 16-bit and float models of 3 or 4 components.
//   pixel moves        eight 3- or 4-byte pixels into one lane per pixel and
//                      back, the stores held to 0..255 by saturating packs;
//                      eight float RGB(A) pixels likewise.
//   float helpers      float RGB(A) to 8-bit components as the host's
//                      conversion rounds them, and 8-bit Y, U, V to float RGB
//                      as yuvnudge converts them.
// Functions marked NRV_AVX2 may only be called after avx2_usable() said yes.
// Files including this build without fused multiply-adds
// (-ffp-contract=off), and NRV_AVX2 names none.
#pragma once

#include "vectorforms.h"
#include "yuv.h"

#include <cmath>
#include <cstdint>

namespace nudge {

// The highest tier the kit's kernels take, below what the processor and
// NRV_VECTOR allow where a caller holds it lower (tests of the 256-bit forms
// on a processor that has AVX-512).
inline VectorTier& kernel_tier_held() {
  static VectorTier tier = VectorTier::Avx512;
  return tier;
}

// Holds the kit's kernels to a tier while it lives (tests and benchmarks,
// one thread).
struct HeldTier {
  explicit HeldTier(VectorTier tier) : was(kernel_tier_held()) { kernel_tier_held() = tier; }
  ~HeldTier() { kernel_tier_held() = was; }
  HeldTier(const HeldTier&) = delete;
  HeldTier& operator=(const HeldTier&) = delete;
  VectorTier was;
};

// Whether the kit's 256-bit forms may be taken: the processor has AVX2 and
// neither NRV_VECTOR nor kernel_tier_held holds them back.
inline bool kernels256_usable() { return avx2_usable() && kernel_tier_held() != VectorTier::Base; }

}  // namespace nudge

#ifdef NRV_HAVE_AVX2_PATHS

namespace nudge {

// The host's 8-bit tables hold lround(P) for the single-precision product
// P of the scaled coefficient and the (centred) component.  For P >= 0 that
// is floor(P + 1/2) = (floor(2 P) + 1) >> 1, and 2 P is the product by
// twice the coefficient, exact, which truncation gives whole below 2^31:
// four operations a term and no rounding of a sum.  Where P stays below
// 2^23 the single-precision sum P + 1/2 truncated is that term too (its
// rounding never reaches the next whole number), in three operations: the
// short form, taken for every forward term but green's to luma (the
// greatest) where each entry so reckoned is the host's (short_terms).
// Negative products are the negated terms of their sizes.  The signs of the
// coefficients are the host's (luma's all positive, the chroma's as in
// yuv.h); `exact` says whether every entry of every table is so reckoned.
class NudgeYUV256 {
 public:
  explicit NudgeYUV256(const YUV& yuv) {
    const float forward[9] = {yuv.r_to_y_f, yuv.g_to_y_f, yuv.b_to_y_f, yuv.r_to_u_f, yuv.g_to_u_f,
                              yuv.b_to_u_f, yuv.r_to_v_f, yuv.g_to_v_f, yuv.b_to_v_f};
    const int* forward_tables[9] = {yuv.r_to_y8, yuv.g_to_y8, yuv.b_to_y8, yuv.r_to_u8, yuv.g_to_u8,
                                    yuv.b_to_u8, yuv.r_to_v8, yuv.g_to_v8, yuv.b_to_v8};
    const float back[4] = {yuv.v_to_r_f, yuv.u_to_g_f, yuv.v_to_g_f, yuv.u_to_b_f};
    const int* back_tables[4] = {yuv.v_to_r8, yuv.u_to_g8, yuv.v_to_g8, yuv.u_to_b8};
    exact = true;
    for (int k = 0; k < 9; k++) {
      const bool positive = k < 3 || k == 5 || k == 6;
      once[k] = std::fabs(forward[k] * 65536.0f), twice[k] = 2.0f * once[k];
      for (int i = 0; i < 256; i++) {
        const int sign = positive ? 1 : -1;
        exact = exact && sign * half_up(twice[k], i) == forward_tables[k][i];
        if (k != kLongTerm) short_terms = short_terms && sign * (int)((float)i * once[k] + 0.5f) == forward_tables[k][i];
      }
    }
    for (int k = 0; k < 4; k++) {
      // Red from V and blue from U rise with the chroma, green falls.
      const bool positive = k == 0 || k == 3;
      twice_back[k] = 2.0f * std::fabs(back[k] * 65536.0f);
      for (int i = 0; i < 256; i++) {
        const int c = i - 128, size = half_up(twice_back[k], c < 0 ? -c : c);
        exact = exact && (positive == (c >= 0) ? size : -size) == back_tables[k][i];
      }
    }
    luma_bias = yuv.y_to_rgb8[0];
    for (int i = 0; i < 256; i++) exact = exact && yuv.y_to_rgb8[i] == (i << 16) + luma_bias;
    y_round = yuv.y_round8, uv_round = yuv.uv_round8;
    lo[0] = yuv.y_min8, hi[0] = yuv.y_max8;
    lo[1] = lo[2] = yuv.uv_min8, hi[1] = hi[2] = yuv.uv_max8;
    // The saturating packs of the stores hold to 0 and 255.
    limits = lo[0] != 0 || lo[1] != 0 || hi[0] != 255 || hi[1] != 255;
  }

  // R, G, B (each 0 .. 255, one per 32-bit lane) to Y, U, V, held to the
  // host's limits other than 0 and 255: for the stores below, whose
  // saturating packs hold to those.
  // SHORT: the short form of the terms, where short_terms.
  template <bool SHORT = false>
  NRV_AVX2 void rgb_to_yuv(__m256i r, __m256i g, __m256i b, __m256i& y, __m256i& u, __m256i& v) const {
    rgb_to_yuv_whole<SHORT>(_mm256_cvtepi32_ps(r), _mm256_cvtepi32_ps(g), _mm256_cvtepi32_ps(b), y, u, v);
  }

  // The same from R, G, B as whole numbers in floats.
  template <bool SHORT = false>
  NRV_AVX2 void rgb_to_yuv_whole(__m256 rf, __m256 gf, __m256 bf, __m256i& y, __m256i& u, __m256i& v) const {
    const __m256i yr = _mm256_set1_epi32(y_round), cr = _mm256_set1_epi32(uv_round);
    y = _mm256_add_epi32(_mm256_add_epi32(term<SHORT>(rf, 0), term<SHORT>(gf, 1)),
                         _mm256_add_epi32(term<SHORT>(bf, 2), yr));
    u = _mm256_sub_epi32(_mm256_add_epi32(term<SHORT>(bf, 5), cr),
                         _mm256_add_epi32(term<SHORT>(rf, 3), term<SHORT>(gf, 4)));
    v = _mm256_sub_epi32(_mm256_add_epi32(term<SHORT>(rf, 6), cr),
                         _mm256_add_epi32(term<SHORT>(gf, 7), term<SHORT>(bf, 8)));
    y = _mm256_srai_epi32(y, 16), u = _mm256_srai_epi32(u, 16), v = _mm256_srai_epi32(v, 16);
    if (limits) y = held(y, 0), u = held(u, 1), v = held(v, 2);
  }

  // Y, U, V (each 0 .. 255, one per 32-bit lane) to R, G, B held to 0..255;
  // HOLD false leaves that to the saturating packs of the stores (the sums
  // lie within -255 .. 510).
  template <bool HOLD = true>
  NRV_AVX2 void yuv_to_rgb(__m256i y, __m256i u, __m256i v, __m256i& r, __m256i& g, __m256i& b) const {
    const __m256i centre = _mm256_set1_epi32(128);
    const __m256i cu = _mm256_sub_epi32(u, centre), cv = _mm256_sub_epi32(v, centre);
    const __m256 su = _mm256_cvtepi32_ps(_mm256_abs_epi32(cu)), sv = _mm256_cvtepi32_ps(_mm256_abs_epi32(cv));
    // sign_epi32 gives each size the sign of its chroma (0 at the centre,
    // where the size is 0).
    const __m256i base = _mm256_add_epi32(_mm256_slli_epi32(y, 16), _mm256_set1_epi32(luma_bias));
    const __m256i tr = _mm256_sign_epi32(term_back(sv, 0), cv), tug = _mm256_sign_epi32(term_back(su, 1), cu);
    const __m256i tvg = _mm256_sign_epi32(term_back(sv, 2), cv), tb = _mm256_sign_epi32(term_back(su, 3), cu);
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255);
    r = _mm256_srai_epi32(_mm256_add_epi32(base, tr), 16);
    g = _mm256_srai_epi32(_mm256_sub_epi32(base, _mm256_add_epi32(tug, tvg)), 16);
    b = _mm256_srai_epi32(_mm256_add_epi32(base, tb), 16);
    if constexpr (HOLD) {
      r = _mm256_min_epi32(_mm256_max_epi32(r, zero), top);
      g = _mm256_min_epi32(_mm256_max_epi32(g, zero), top);
      b = _mm256_min_epi32(_mm256_max_epi32(b, zero), top);
    }
  }

  // Whether these give the host's tables' results for every component.
  bool exact = false;
  // Whether the short form of the forward terms gives them too.
  bool short_terms = true;

 private:
  // (floor(x * t) + 1) >> 1 in whole numbers, as the lanes reckon it.
  static int half_up(float t, int x) { return ((int)((float)x * t) + 1) >> 1; }

  NRV_AVX2 inline __attribute__((always_inline)) static __m256i half_up(__m256 x, float t) {
    const __m256i twice = _mm256_cvttps_epi32(_mm256_mul_ps(x, _mm256_set1_ps(t)));
    return _mm256_srai_epi32(_mm256_add_epi32(twice, _mm256_set1_epi32(1)), 1);
  }
  template <bool SHORT>
  NRV_AVX2 inline __attribute__((always_inline)) __m256i term(__m256 x, int k) const {
    if (SHORT && k != kLongTerm)
      return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(once[k])), _mm256_set1_ps(0.5f)));
    return half_up(x, twice[k]);
  }
  NRV_AVX2 inline __attribute__((always_inline)) __m256i term_back(__m256 x, int k) const {
    return half_up(x, twice_back[k]);
  }
  NRV_AVX2 inline __attribute__((always_inline)) __m256i held(__m256i x, int o) const {
    return _mm256_min_epi32(_mm256_max_epi32(x, _mm256_set1_epi32(lo[o])), _mm256_set1_epi32(hi[o]));
  }

  // Green's term of luma, whose products pass 2^23.
  static constexpr int kLongTerm = 1;
  float once[9] = {}, twice[9] = {}, twice_back[4] = {};
  int luma_bias = 0, y_round = 0, uv_round = 0;
  int lo[3] = {}, hi[3] = {};
  bool limits = false;
};

// The host's conversions once per process, or null where the processor or
// the tables do not allow them.
inline const NudgeYUV256* nudge_yuv256() {
  if (!kernels256_usable()) return nullptr;
  static const NudgeYUV256 vector(YUV::yuv);
  return vector.exact ? &vector : nullptr;
}

// -- 8-bit pixels -------------------------------------------------------------------

// Eight 3-byte pixels at p as two 128-bit halves of four pixels (bytes 0..15
// and 12..27).  WIDE: 28 bytes from p may be read; otherwise only the 24 of
// the pixels.
template <bool WIDE>
NRV_AVX2 inline __attribute__((always_inline)) __m256i load_bytes3x8(const uint8_t* p) {
  if constexpr (WIDE) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)p)),
                                   _mm_loadu_si128((const __m128i*)(p + 12)), 1);
  } else {
    const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)p)),
                                                  _mm_loadl_epi64((const __m128i*)(p + 16)), 1);
    // Words 0..5 of the pixels: 0 1 2 3 in the low half, 3 4 5 in the high.
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 5));
  }
}

// Byte c of each of the eight pixels (as load_bytes3x8 or a 32-byte load of
// 4-byte pixels gives them, N bytes a pixel) in the low byte of its lane.
template <int N, int c>
NRV_AVX2 inline __attribute__((always_inline)) __m256i plane_lanes8(__m256i bytes) {
  if constexpr (N == 4) {
    if constexpr (c == 3) return _mm256_srli_epi32(bytes, 24);
    return _mm256_and_si256(_mm256_srli_epi32(bytes, 8 * c), _mm256_set1_epi32(0xff));
  } else {
    const __m256i index = _mm256_setr_epi8(c, -1, -1, -1, 3 + c, -1, -1, -1, 6 + c, -1, -1, -1, 9 + c, -1, -1, -1, c,
                                           -1, -1, -1, 3 + c, -1, -1, -1, 6 + c, -1, -1, -1, 9 + c, -1, -1, -1);
    return _mm256_shuffle_epi8(bytes, index);
  }
}

// Eight pixels' a, b, c (32-bit lanes) as bytes, held to 0..255 by
// saturating packs: in each 128-bit half the four pixels' a, then b, then c.
NRV_AVX2 inline __attribute__((always_inline)) __m256i packed_planes8(__m256i a, __m256i b, __m256i c) {
  return _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, _mm256_setzero_si256()));
}

// Eight 3-byte pixels to p from a, b, c: the 24 bytes alone, or (WIDE) by
// one 32-byte store whose last 8 bytes the caller writes afterwards.
template <bool WIDE = false>
NRV_AVX2 inline __attribute__((always_inline)) void store_bytes3x8(uint8_t* p, __m256i a, __m256i b, __m256i c) {
  const __m256i index = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0, 4, 8, 1, 5, 9, 2,
                                         6, 10, 3, 7, 11, -1, -1, -1, -1);
  const __m256i halves = _mm256_shuffle_epi8(packed_planes8(a, b, c), index);
  const __m256i bytes = _mm256_permutevar8x32_epi32(halves, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
  if constexpr (WIDE) {
    _mm256_storeu_si256((__m256i*)p, bytes);
  } else {
    _mm_storeu_si128((__m128i*)p, _mm256_castsi256_si128(bytes));
    _mm_storel_epi64((__m128i*)(p + 16), _mm256_extracti128_si256(bytes, 1));
  }
}

// Eight 4-byte pixels to p from a, b, c, the fourth byte from alpha
// (another row) or kept as p holds it.
NRV_AVX2 inline __attribute__((always_inline)) void store_bytes4x8(uint8_t* p, const uint8_t* alpha, __m256i a,
                                                                   __m256i b, __m256i c) {
  const __m256i index = _mm256_setr_epi8(0, 4, 8, -1, 1, 5, 9, -1, 2, 6, 10, -1, 3, 7, 11, -1, 0, 4, 8, -1, 1, 5, 9,
                                         -1, 2, 6, 10, -1, 3, 7, 11, -1);
  const __m256i colour = _mm256_shuffle_epi8(packed_planes8(a, b, c), index);
  const __m256i fourth = _mm256_loadu_si256((const __m256i*)(alpha ? alpha : p));
  const __m256i top = _mm256_set1_epi32((int)0xff000000u);
  _mm256_storeu_si256((__m256i*)p, _mm256_or_si256(colour, _mm256_and_si256(fourth, top)));
}

// Eight 8-bit pixels of N bytes at p as one lane per pixel and component;
// WIDE as for load_bytes3x8.
template <int N, bool WIDE>
NRV_AVX2 inline __attribute__((always_inline)) void load_pixels8(const uint8_t* p, __m256i& a, __m256i& b,
                                                                 __m256i& c, __m256i& alpha) {
  const __m256i bytes = N == 4 ? _mm256_loadu_si256((const __m256i*)p) : load_bytes3x8<WIDE>(p);
  a = plane_lanes8<N, 0>(bytes), b = plane_lanes8<N, 1>(bytes), c = plane_lanes8<N, 2>(bytes);
  alpha = N == 4 ? plane_lanes8<4, 3>(bytes) : _mm256_set1_epi32(255);
}

// v and alpha 0 .. 255 in the low 16 bits of 32-bit lanes: round(v * a /
// 255) as ((v * a + 128) * 257) >> 16, which fits those 16 bits.
NRV_AVX2 inline __attribute__((always_inline)) __m256i premultiply8_whole(__m256i v, __m256i alpha) {
  const __m256i m = _mm256_add_epi16(_mm256_mullo_epi16(v, alpha), _mm256_set1_epi32(128));
  return _mm256_mulhi_epu16(m, _mm256_set1_epi32(257));
}

// The same as the host's conversion reckons it in single precision: both
// over 255, multiplied, back to 8 bits.
NRV_AVX2 inline __attribute__((always_inline)) __m256i premultiply8_float(__m256i v, __m256 alpha) {
  const __m256 m = _mm256_set1_ps(255.0f);
  const __m256 p = _mm256_mul_ps(_mm256_div_ps(_mm256_cvtepi32_ps(v), m), alpha);
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(p, m), _mm256_set1_ps(0.5f)));
}

// -- float pixels ---------------------------------------------------------------------

// Eight float pixels of N components at p: R, G, B (and A) in lanes.
template <int N>
NRV_AVX2 inline __attribute__((always_inline)) void load_rgbf8(const float* p, __m256& r, __m256& g, __m256& b,
                                                               __m256& a) {
  if constexpr (N == 3) {
    // Element 3 i + c of the three vectors: every component's eight come
    // from distinct places of the vectors, so one blend of the three and
    // one move put them in order.
    const __m256 v0 = _mm256_loadu_ps(p), v1 = _mm256_loadu_ps(p + 8), v2 = _mm256_loadu_ps(p + 16);
    r = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x92), v2, 0x24),
                                 _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    g = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x24), v2, 0x49),
                                 _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
    b = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x49), v2, 0x92),
                                 _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
    a = _mm256_set1_ps(1.0f);
  } else {
    const __m256 v0 = _mm256_loadu_ps(p), v1 = _mm256_loadu_ps(p + 8), v2 = _mm256_loadu_ps(p + 16),
                 v3 = _mm256_loadu_ps(p + 24);
    // Pixels i and i + 4 in the halves of t_i, then four by four across.
    const __m256 t0 = _mm256_permute2f128_ps(v0, v2, 0x20), t1 = _mm256_permute2f128_ps(v0, v2, 0x31);
    const __m256 t2 = _mm256_permute2f128_ps(v1, v3, 0x20), t3 = _mm256_permute2f128_ps(v1, v3, 0x31);
    const __m256d lo01 = _mm256_castps_pd(_mm256_unpacklo_ps(t0, t1)), hi01 = _mm256_castps_pd(_mm256_unpackhi_ps(t0, t1));
    const __m256d lo23 = _mm256_castps_pd(_mm256_unpacklo_ps(t2, t3)), hi23 = _mm256_castps_pd(_mm256_unpackhi_ps(t2, t3));
    r = _mm256_castpd_ps(_mm256_unpacklo_pd(lo01, lo23)), g = _mm256_castpd_ps(_mm256_unpackhi_pd(lo01, lo23));
    b = _mm256_castpd_ps(_mm256_unpacklo_pd(hi01, hi23)), a = _mm256_castpd_ps(_mm256_unpackhi_pd(hi01, hi23));
  }
}

// The reverse: eight pixels of N floats to p; RGBA pixels take their fourth
// float from alpha (another row) or keep the one p holds.
template <int N>
NRV_AVX2 inline __attribute__((always_inline)) void store_rgbf8(float* p, const float* alpha, __m256 r, __m256 g,
                                                                __m256 b) {
  if constexpr (N == 3) {
    // Pixel i's component c to element (3 i + c) % 8, then each vector's
    // elements from the component they hold.
    const __m256 rp = _mm256_permutevar8x32_ps(r, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    const __m256 gp = _mm256_permutevar8x32_ps(g, _mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2));
    const __m256 bp = _mm256_permutevar8x32_ps(b, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
    _mm256_storeu_ps(p, _mm256_blend_ps(_mm256_blend_ps(rp, gp, 0x92), bp, 0x24));
    _mm256_storeu_ps(p + 8, _mm256_blend_ps(_mm256_blend_ps(rp, gp, 0x24), bp, 0x49));
    _mm256_storeu_ps(p + 16, _mm256_blend_ps(_mm256_blend_ps(rp, gp, 0x49), bp, 0x92));
  } else {
    const float* fourth = alpha ? alpha : p;
    const __m256 a = _mm256_setzero_ps();
    const __m256d rg_lo = _mm256_castps_pd(_mm256_unpacklo_ps(r, g)), rg_hi = _mm256_castps_pd(_mm256_unpackhi_ps(r, g));
    const __m256d ba_lo = _mm256_castps_pd(_mm256_unpacklo_ps(b, a)), ba_hi = _mm256_castps_pd(_mm256_unpackhi_ps(b, a));
    // Pixels i and i + 4 in the halves of q_i.
    const __m256 q0 = _mm256_castpd_ps(_mm256_unpacklo_pd(rg_lo, ba_lo));
    const __m256 q1 = _mm256_castpd_ps(_mm256_unpackhi_pd(rg_lo, ba_lo));
    const __m256 q2 = _mm256_castpd_ps(_mm256_unpacklo_pd(rg_hi, ba_hi));
    const __m256 q3 = _mm256_castpd_ps(_mm256_unpackhi_pd(rg_hi, ba_hi));
    const __m256 o[4] = {_mm256_permute2f128_ps(q0, q1, 0x20), _mm256_permute2f128_ps(q2, q3, 0x20),
                         _mm256_permute2f128_ps(q0, q1, 0x31), _mm256_permute2f128_ps(q2, q3, 0x31)};
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++)
      _mm256_storeu_ps(p + 8 * i, _mm256_blend_ps(o[i], _mm256_loadu_ps(fourth + 8 * i), 0x88));
  }
}

// A float in 0..1 as an 8-bit component, as the host's conversion does it:
// held to 0..1 (no number gives 0: max gives its second operand then),
// times 255, plus a half, truncated.
// That component as a whole number in a float (rounded towards zero).
NRV_AVX2 inline __attribute__((always_inline)) __m256 unit_to_whole8(__m256 x) {
  const __m256 held = _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  return _mm256_round_ps(_mm256_add_ps(_mm256_mul_ps(held, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)),
                         _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// -- planes of the frame's own model ------------------------------------------------

// Which bytes of the vectors of one step of gather_own_row256 hold
// component k: N vectors of 32 / size elements cover 32 / size pixels of N
// components.
template <int size, int N>
struct ComponentBytes256 {
  static constexpr int E = 32 / size;
  alignas(32) uint8_t mask[N][4][32] = {};
  constexpr ComponentBytes256() {
    for (int i = 0; i < N; i++)
      for (int e = 0; e < E; e++)
        for (int b = 0; b < size; b++) mask[i][(i * E + e) % N][e * size + b] = 0xff;
  }
};

// Pixels from..to of a row of N components of type T whose three sources lie
// inside the frame, in whole steps of 32 / sizeof(T) pixels and, where the
// span has one or more, a last step that ends with it over pixels done
// before (the sources are another frame's rows): component c of pixel x
// from component c of pixel x + dx[c] of row p[c] (floats copied bit for
// bit); a fourth component from alpha when set, else left as it is.
// Returns the first pixel not done.
// One step of gather_own_row256 at pixel x; q[c] is p[c] + N dx[c].
template <class T, int N>
NRV_AVX2 inline __attribute__((always_inline)) void gather_own_step256(const T* q0, const T* q1, const T* q2,
                                                                       T* out, const T* alpha, int x) {
  constexpr int size = (int)sizeof(T);
  static constexpr ComponentBytes256<size, N> masks{};
  constexpr int E = ComponentBytes256<size, N>::E;
  // The sources read 4 KiB ahead, as in gather_own_row.
  constexpr long kReadAhead = 4096 / size;
  for (int i = 0; i < N; i++) {
    const long j = (long)x * N + (long)i * E + kReadAhead;
    __builtin_prefetch(q0 + j, 0, 3);
    __builtin_prefetch(q1 + j, 0, 3);
    __builtin_prefetch(q2 + j, 0, 3);
  }
  for (int i = 0; i < N; i++) {
    const long j = (long)x * N + (long)i * E;
    __m256i v = _mm256_loadu_si256((const __m256i*)(q0 + j));
    v = _mm256_blendv_epi8(v, _mm256_loadu_si256((const __m256i*)(q1 + j)),
                           _mm256_load_si256((const __m256i*)masks.mask[i][1]));
    v = _mm256_blendv_epi8(v, _mm256_loadu_si256((const __m256i*)(q2 + j)),
                           _mm256_load_si256((const __m256i*)masks.mask[i][2]));
    if constexpr (N == 4)
      v = _mm256_blendv_epi8(v, _mm256_loadu_si256((const __m256i*)((alpha ? alpha : out) + j)),
                             _mm256_load_si256((const __m256i*)masks.mask[i][3]));
    _mm256_storeu_si256((__m256i*)(out + j), v);
  }
}

template <class T, int N>
NRV_AVX2 int gather_own_row256(const T* const p[3], const int dx[3], T* out, const T* alpha, int from, int to) {
  constexpr int E = ComponentBytes256<(int)sizeof(T), N>::E;
  if (to - from < E) return from;
  const T* q0 = p[0] + N * dx[0];
  const T* q1 = p[1] + N * dx[1];
  const T* q2 = p[2] + N * dx[2];
  int x = from;
  for (; x + E <= to; x += E) gather_own_step256<T, N>(q0, q1, q2, out, alpha, x);
  if (x < to) gather_own_step256<T, N>(q0, q1, q2, out, alpha, to - E);
  return to;
}

}  // namespace nudge

#endif
