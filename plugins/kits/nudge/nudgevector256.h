// The nudge plug-ins' kernels eight pixels at a time where the processor has
// AVX2 but not AVX-512 (nudgevector512.h there), each giving exactly what
// the per-pixel form in nudge.h gives:
//   nudge_yuv256       the host's 8-bit RGB <-> YUV conversions in 32-bit
//                      lanes (YUVVector256, yuvvector256.h), where exact.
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
#include "yuvvector256.h"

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

// Whether the 256-bit forms may take the conversions' fused forms where the
// processor has fused multiply-adds (tests set it false to run the others
// there too).
inline bool& fused256_allowed() {
  static bool allowed = true;
  return allowed;
}

}  // namespace nudge

#ifdef NRV_HAVE_AVX2_PATHS

namespace nudge {

// The host's conversions once per process, or null where the processor or
// the tables do not allow them.
inline const YUVVector256* nudge_yuv256() {
  if (!kernels256_usable()) return nullptr;
  static const YUVVector256 vector(YUV::yuv);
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
