// Rounded means of 8-bit values, sixty-four in a 512-bit register, exactly
// as the whole-number forms give them: for kernels that average bytes
// (chroma and mosaic neighbours) in bytes instead of in wider lanes.
//
// The processor's byte average is (a + b + 1) >> 1 (_mm512_avg_epu8).
// bytemean512::mean4 gives (a + b + c + d + 2) >> 2: the byte average of the
// byte averages of a, b and of c, d, less one where either pair's sum is odd
// and the two averages differ in their lowest bit (host_test checks every
// four bytes).
//
// NRV_AVX512 (yuvvector512.h): callers check yuv_vector512_usable().
#pragma once

#include "yuvvector512.h"

#ifdef NRV_HAVE_AVX512_PATHS

namespace bytemean512 {

// From the pairs and their averages ab = avg(a, b) and cd = avg(c, d), for
// callers that have those already.
NRV_AVX512 inline __m512i mean4(__m512i a, __m512i b, __m512i ab, __m512i c, __m512i d, __m512i cd) {
  // (e1 | e2) & (ab ^ cd), e1 and e2 the lowest bits of the pairs' sums.
  const __m512i odd =
      _mm512_ternarylogic_epi32(_mm512_xor_si512(a, b), _mm512_xor_si512(c, d), _mm512_xor_si512(ab, cd), 0xa8);
  return _mm512_sub_epi8(_mm512_avg_epu8(ab, cd), _mm512_and_si512(odd, _mm512_set1_epi8(1)));
}

NRV_AVX512 inline __m512i mean4(__m512i a, __m512i b, __m512i c, __m512i d) {
  return mean4(a, b, _mm512_avg_epu8(a, b), c, d, _mm512_avg_epu8(c, d));
}

}  // namespace bytemean512

#endif
