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
// component (x3 the fourth, or some other float of the pixels for N = 3),
// and back.  Pixel k of four lies in the lower half of register k, pixel
// k + 4 in its upper half, before the transposition.
template <int N>
NRV_AVX2 inline void load8(const float* p, __m256& r, __m256& g, __m256& b, __m256& a) {
  if constexpr (N == 4) {
    const __m256 p01 = _mm256_loadu_ps(p), p23 = _mm256_loadu_ps(p + 8);
    const __m256 p45 = _mm256_loadu_ps(p + 16), p67 = _mm256_loadu_ps(p + 24);
    r = _mm256_permute2f128_ps(p01, p45, 0x20), g = _mm256_permute2f128_ps(p01, p45, 0x31);
    b = _mm256_permute2f128_ps(p23, p67, 0x20), a = _mm256_permute2f128_ps(p23, p67, 0x31);
  } else {
    const __m256 f0 = _mm256_loadu_ps(p), f8 = _mm256_loadu_ps(p + 8), f16 = _mm256_loadu_ps(p + 16);
    // Floats 0 .. 3 | 12 .. 15, 4 .. 7 | 16 .. 19, 8 .. 11 | 20 .. 23.
    const __m256 o0 = _mm256_permute2f128_ps(f0, f8, 0x30), o1 = _mm256_permute2f128_ps(f0, f16, 0x21);
    const __m256 o2 = _mm256_permute2f128_ps(f8, f16, 0x30);
    r = o0;
    g = _mm256_castsi256_ps(_mm256_alignr_epi8(_mm256_castps_si256(o1), _mm256_castps_si256(o0), 12));
    b = _mm256_shuffle_ps(o1, o2, _MM_SHUFFLE(1, 0, 3, 2));
    a = _mm256_castsi256_ps(_mm256_alignr_epi8(_mm256_castps_si256(o2), _mm256_castps_si256(o2), 4));
  }
  transpose4(r, g, b, a);
}

template <int N>
NRV_AVX2 inline void store8(float* p, __m256 r, __m256 g, __m256 b, __m256 a) {
  transpose4(r, g, b, a);
  if constexpr (N == 4) {
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(r, g, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(b, a, 0x20));
    _mm256_storeu_ps(p + 16, _mm256_permute2f128_ps(r, g, 0x31));
    _mm256_storeu_ps(p + 24, _mm256_permute2f128_ps(b, a, 0x31));
  } else {
    // Pixels k and k + 4 (three floats each) in r, g, b, a: floats 0 .. 3 |
    // 12 .. 15, 4 .. 7 | 16 .. 19 and 8 .. 11 | 20 .. 23 first.
    const __m256 o0 = _mm256_blend_ps(r, _mm256_shuffle_ps(g, g, 0), 0x88);
    const __m256 o1 = _mm256_shuffle_ps(g, b, _MM_SHUFFLE(1, 0, 2, 1));
    const __m256 o2 = _mm256_shuffle_ps(_mm256_shuffle_ps(b, a, _MM_SHUFFLE(0, 0, 2, 2)), a, _MM_SHUFFLE(2, 1, 2, 0));
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(o0, o1, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(o2, o0, 0x30));
    _mm256_storeu_ps(p + 16, _mm256_permute2f128_ps(o1, o2, 0x31));
  }
}

}  // namespace floatpixels256

#endif
