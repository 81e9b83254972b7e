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

// The blends of three registers of 3-component pixels gather the first,
// second and third components in lanes in the order of the pixels 0 3 6 1
// 4 7 2 5, 5 0 3 6 1 4 7 2 and 2 5 0 3 6 1 4 7: the permutes that put each
// in the pixels' order (the first and third their own inverses), and the
// second's way back.
NRV_AVX2 inline __m256i order_r() { return _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5); }
NRV_AVX2 inline __m256i order_g() { return _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6); }
NRV_AVX2 inline __m256i order_b() { return _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7); }
NRV_AVX2 inline __m256i order_g_back() { return _mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2); }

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
    // Lane j of the three registers holds float j, 8 + j and 16 + j; a
    // component's eight lie in lanes j = 3k + c of each in turn, so two
    // blends gather them (in the order of the lanes they came from), and
    // one permute puts them in the pixels' order.
    const __m256 f0 = _mm256_loadu_ps(p), f8 = _mm256_loadu_ps(p + 8), f16 = _mm256_loadu_ps(p + 16);
    r = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(f0, f8, 0x92), f16, 0x24), order_r());
    g = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(f0, f8, 0x24), f16, 0x49), order_g());
    b = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(f0, f8, 0x49), f16, 0x92), order_b());
    a = f0;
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
    // load8's steps undone: each component back in the order of the lanes
    // it goes to, and blended into the three registers of floats.
    (void)a;
    const __m256 tr = _mm256_permutevar8x32_ps(r, order_r()), tg = _mm256_permutevar8x32_ps(g, order_g_back());
    const __m256 tb = _mm256_permutevar8x32_ps(b, order_b());
    _mm256_storeu_ps(p, _mm256_blend_ps(_mm256_blend_ps(tr, tg, 0x92), tb, 0x24));
    _mm256_storeu_ps(p + 8, _mm256_blend_ps(_mm256_blend_ps(tb, tr, 0x92), tg, 0x24));
    _mm256_storeu_ps(p + 16, _mm256_blend_ps(_mm256_blend_ps(tg, tb, 0x92), tr, 0x24));
  }
}

}  // namespace floatpixels256

#endif
