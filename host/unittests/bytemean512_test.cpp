#include "bytemean512.h"

#include <gtest/gtest.h>

#include <cstdint>

#ifdef NRV_HAVE_AVX512_PATHS

namespace {

// Every four bytes: a, b and c in turn, d in the 64 lanes of four registers
// (all 256 values), against the whole-number mean; the form from the pairs'
// averages too.
NRV_AVX512 void check_every_four() {
  alignas(64) uint8_t lanes[256];
  for (int i = 0; i < 256; i++) lanes[i] = (uint8_t)i;
  __m512i d[4];
  for (int k = 0; k < 4; k++) d[k] = _mm512_load_si512(lanes + 64 * k);
  for (int a = 0; a < 256; a++)
    for (int b = 0; b < 256; b++) {
      const __m512i va = _mm512_set1_epi8((char)a), vb = _mm512_set1_epi8((char)b);
      const __m512i ab = _mm512_avg_epu8(va, vb);
      for (int c = 0; c < 256; c++) {
        const __m512i vc = _mm512_set1_epi8((char)c);
        for (int k = 0; k < 4; k++) {
          // (a + b + c + d + 2) >> 2 for d = 64 k + lane: the wanted bytes
          // from a 16-bit sum.
          const __m512i lo = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(d[k]));
          const __m512i hi = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(d[k], 1));
          const __m512i base = _mm512_set1_epi16((short)(a + b + c + 2));
          const __m512i want = _mm512_inserti64x4(
              _mm512_castsi256_si512(_mm512_cvtepi16_epi8(_mm512_srli_epi16(_mm512_add_epi16(base, lo), 2))),
              _mm512_cvtepi16_epi8(_mm512_srli_epi16(_mm512_add_epi16(base, hi), 2)), 1);
          const __m512i got = bytemean512::mean4(va, vb, vc, d[k]);
          const __m512i got_pairs = bytemean512::mean4(va, vb, ab, vc, d[k], _mm512_avg_epu8(vc, d[k]));
          const uint64_t wrong = _mm512_cmpneq_epi8_mask(got, want) | _mm512_cmpneq_epi8_mask(got_pairs, want);
          if (wrong) {
            const int lane = __builtin_ctzll(wrong);
            FAIL() << a << " + " << b << " + " << c << " + " << 64 * k + lane;
          }
        }
      }
    }
}

TEST(ByteMean512, Mean4IsTheRoundedMeanOfEveryFourBytes) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512";
  check_every_four();
}

}  // namespace

#endif
