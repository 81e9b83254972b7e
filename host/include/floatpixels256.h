// Eight float pixels of 3 or 4 components (interleaved RGB(A) float rows)
// to and from one 256-bit register per component, for the 256-bit forms of
// float kernels (NRV_AVX2, where avx2_usable()).  Values move whole, bit for
// bit.
//
// floatpixels256::load8<N>(p, r, g, b, a) reads the eight pixels at p (8 N
// floats, nothing past them): r, g and b their first three components, a
// the fourth (for N = 3 some other float of the pixels, to be handed back
// to store8 as it came); store8<N>(p, r, g, b, a) writes them back.
#pragma once

#include "vectorforms.h"

#ifdef NRV_HAVE_AVX2_PATHS

namespace floatpixels256 {

// Four registers of four floats in each half, transposed half by half.
NRV_AVX2 inline void transpose4(__m256& x0, __m256& x1, __m256& x2, __m256& x3) {
  const __m256 t0 = _mm256_unpacklo_ps(x0, x1), t1 = _mm256_unpacklo_ps(x2, x3);
  const __m256 t2 = _mm256_unpackhi_ps(x0, x1), t3 = _mm256_unpackhi_ps(x2, x3);
  x0 = _mm256_shuffle_ps(t0, t1, 0x44), x1 = _mm256_shuffle_ps(t0, t1, 0xee);
  x2 = _mm256_shuffle_ps(t2, t3, 0x44), x3 = _mm256_shuffle_ps(t2, t3, 0xee);
}

// Eight float pixels of N (3 or 4) components at p into one register per
// component (a the fourth, or some other float of the pixels for N = 3),
// and back.  For N = 4 pixel k of four lies in the lower half of register
// k, pixel k + 4 in its upper half, before the transposition.
template <int N>
NRV_AVX2 inline void load8(const float* p, __m256& r, __m256& g, __m256& b, __m256& a) {
  if constexpr (N == 4) {
    const __m256 p01 = _mm256_loadu_ps(p), p23 = _mm256_loadu_ps(p + 8);
    const __m256 p45 = _mm256_loadu_ps(p + 16), p67 = _mm256_loadu_ps(p + 24);
    r = _mm256_permute2f128_ps(p01, p45, 0x20), g = _mm256_permute2f128_ps(p01, p45, 0x31);
    b = _mm256_permute2f128_ps(p23, p67, 0x20), a = _mm256_permute2f128_ps(p23, p67, 0x31);
    transpose4(r, g, b, a);
  } else {
    // Pixels 0 .. 3 in the lower halves and 4 .. 7 in the upper ones (each
    // half by its own load), so that five shuffles within the halves part
    // them: m03 holds r0 g0 b0 r1, m14 g1 b1 r2 g2, m25 b2 r3 g3 b3.
    const __m256 m03 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(p + 12), 1);
    const __m256 m14 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 4)), _mm_loadu_ps(p + 16), 1);
    const __m256 m25 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 8)), _mm_loadu_ps(p + 20), 1);
    const __m256 rg23 = _mm256_shuffle_ps(m14, m25, _MM_SHUFFLE(2, 1, 3, 2));  // r2 g2 r3 g3
    const __m256 gb01 = _mm256_shuffle_ps(m03, m14, _MM_SHUFFLE(1, 0, 2, 1));  // g0 b0 g1 b1
    r = _mm256_shuffle_ps(m03, rg23, _MM_SHUFFLE(2, 0, 3, 0));
    g = _mm256_shuffle_ps(gb01, rg23, _MM_SHUFFLE(3, 1, 2, 0));
    b = _mm256_shuffle_ps(gb01, m25, _MM_SHUFFLE(3, 0, 3, 1));
    a = m03;
  }
}

template <int N>
NRV_AVX2 inline void store8(float* p, __m256 r, __m256 g, __m256 b, __m256 a) {
  if constexpr (N == 4) {
    transpose4(r, g, b, a);
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(r, g, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(b, a, 0x20));
    _mm256_storeu_ps(p + 16, _mm256_permute2f128_ps(r, g, 0x31));
    _mm256_storeu_ps(p + 24, _mm256_permute2f128_ps(b, a, 0x31));
  } else {
    // load8's steps undone: pairs of components by three shuffles, the
    // halves of the pixels by three more, each half stored by itself.
    (void)a;
    const __m256 rg = _mm256_shuffle_ps(r, g, _MM_SHUFFLE(2, 0, 2, 0));  // r0 r2 g0 g2
    const __m256 gb = _mm256_shuffle_ps(g, b, _MM_SHUFFLE(3, 1, 3, 1));  // g1 g3 b1 b3
    const __m256 br = _mm256_shuffle_ps(b, r, _MM_SHUFFLE(3, 1, 2, 0));  // b0 b2 r1 r3
    const __m256 m03 = _mm256_shuffle_ps(rg, br, _MM_SHUFFLE(2, 0, 2, 0));  // r0 g0 b0 r1
    const __m256 m14 = _mm256_shuffle_ps(gb, rg, _MM_SHUFFLE(3, 1, 2, 0));  // g1 b1 r2 g2
    const __m256 m25 = _mm256_shuffle_ps(br, gb, _MM_SHUFFLE(3, 1, 3, 1));  // b2 r3 g3 b3
    _mm_storeu_ps(p, _mm256_castps256_ps128(m03));
    _mm_storeu_ps(p + 4, _mm256_castps256_ps128(m14));
    _mm_storeu_ps(p + 8, _mm256_castps256_ps128(m25));
    _mm_storeu_ps(p + 12, _mm256_extractf128_ps(m03, 1));
    _mm_storeu_ps(p + 16, _mm256_extractf128_ps(m14, 1));
    _mm_storeu_ps(p + 20, _mm256_extractf128_ps(m25, 1));
  }
}

}  // namespace floatpixels256

#endif
