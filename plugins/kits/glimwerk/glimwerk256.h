// Loads for the kit's and its plug-ins' 256-bit forms (NRV_AVX2, where
// avx2_usable()).
#pragma once

#include "vectorforms.h"

#if NRV_HAVE_AVX2_PATHS

namespace glimwerk256 {

// The first three components of eight float pixels of C (3 or 4) floats
// from p, one pixel a lane: lane k of r, g and b holds pixel k's.  Reads
// exactly the eight pixels.
template <int C>
NRV_AVX2 inline void load_rgbf(const float* p, __m256& r, __m256& g, __m256& b) {
  if constexpr (C == 4) {
    // Two pixels a register; the 4 x 4 blocks of each 128-bit half turned
    // round leave pixels 0, 2, 4, 6 in the low half and 1, 3, 5, 7 in the
    // high one.
    const __m256 q0 = _mm256_loadu_ps(p), q1 = _mm256_loadu_ps(p + 8);
    const __m256 q2 = _mm256_loadu_ps(p + 16), q3 = _mm256_loadu_ps(p + 24);
    const __m256 t0 = _mm256_unpacklo_ps(q0, q1), t1 = _mm256_unpackhi_ps(q0, q1);
    const __m256 t2 = _mm256_unpacklo_ps(q2, q3), t3 = _mm256_unpackhi_ps(q2, q3);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    r = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(t0, t2, 0x44), order);
    g = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(t0, t2, 0xee), order);
    b = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(t1, t3, 0x44), order);
  } else {
    // Component c of pixel k is float 3k + c of the 24: lane (3k + c) % 8
    // of register (3k + c) / 8.
    const __m256 v0 = _mm256_loadu_ps(p), v1 = _mm256_loadu_ps(p + 8), v2 = _mm256_loadu_ps(p + 16);
    const __m256 r0 = _mm256_permutevar8x32_ps(v0, _mm256_setr_epi32(0, 3, 6, 0, 0, 0, 0, 0));
    const __m256 r1 = _mm256_permutevar8x32_ps(v1, _mm256_setr_epi32(0, 0, 0, 1, 4, 7, 0, 0));
    const __m256 r2 = _mm256_permutevar8x32_ps(v2, _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 2, 5));
    r = _mm256_blend_ps(_mm256_blend_ps(r0, r1, 0x38), r2, 0xc0);
    const __m256 g0 = _mm256_permutevar8x32_ps(v0, _mm256_setr_epi32(1, 4, 7, 0, 0, 0, 0, 0));
    const __m256 g1 = _mm256_permutevar8x32_ps(v1, _mm256_setr_epi32(0, 0, 0, 2, 5, 0, 0, 0));
    const __m256 g2 = _mm256_permutevar8x32_ps(v2, _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 3, 6));
    g = _mm256_blend_ps(_mm256_blend_ps(g0, g1, 0x18), g2, 0xe0);
    const __m256 b0 = _mm256_permutevar8x32_ps(v0, _mm256_setr_epi32(2, 5, 0, 0, 0, 0, 0, 0));
    const __m256 b1 = _mm256_permutevar8x32_ps(v1, _mm256_setr_epi32(0, 0, 0, 3, 6, 0, 0, 0));
    const __m256 b2 = _mm256_permutevar8x32_ps(v2, _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 4, 7));
    b = _mm256_blend_ps(_mm256_blend_ps(b0, b1, 0x1c), b2, 0xe0);
  }
}

}  // namespace glimwerk256

#endif
