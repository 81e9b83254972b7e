// Float components that are exactly 8-bit codes: c / 255.0f bit for bit, the
// values a frame converted from an 8-bit one holds.  A kernel whose result
// for one component hangs on that component's value alone can take it from
// a table of 256 results for such values, and reckon the others as before.
#pragma once

#include "vectorforms.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace unitcodes {

// c / 255.0f for every code c.
struct Quotients {
  float of[256];
  constexpr Quotients() : of() {
    for (int c = 0; c < 256; c++) of[c] = c / 255.0f;
  }
};
inline constexpr Quotients kQuotients{};

// The code c of x when x is c / 255.0f bit for bit, else -1 (a no-number,
// -0, values between codes and outside 0 .. 1).
inline int code_of(float x) {
  if (!(x >= 0.0f && x <= 1.0f)) return -1;
  const int c = (int)(x * 255.0f + 0.5f);
  uint32_t a, b;
  std::memcpy(&a, &x, 4);
  std::memcpy(&b, &kQuotients.of[c], 4);
  return a == b ? c : -1;
}

// The results f gives for the 256 codes, and f(x) through them: from the
// table for a code, from f itself for any other value.
template <class F>
struct CodeTable {
  const F& f;
  float result[256];
  explicit CodeTable(const F& f) : f(f) {
    for (int c = 0; c < 256; c++) result[c] = f(kQuotients.of[c]);
  }
  float operator()(float x) const {
    const int c = code_of(x);
    return c >= 0 ? result[c] : f(x);
  }
};

#ifdef NRV_HAVE_AVX2_PATHS
// Components of a row of interleaved float pixels of N components (3, or 4
// whose fourth is kept), n floats from in into out (the same row or another
// of its size), each of the first three through its channel's table:
// component i of channel ch = i % N becomes table[stride * ch + code] where
// it is a code, slow(value, ch) where it is not (stride 0: one table for
// every channel).  Eight floats a step: the codes found and checked as
// code_of does, the results gathered; a step with a value that is no code
// goes value by value, or, where steps is given, to steps(out + i, i) with
// the eight floats of in copied there first, which is to work them out in
// place as value by value would (the fourth component of each pixel left as
// it is): kernels that reckon eight values at a time.  The rest of the row
// value by value.  Reading from one row and writing another spares a caller
// the copy of the row first.
template <class Slow, class Steps = std::nullptr_t>
NRV_AVX2 void apply_code_tables_x8(const float* in, float* out, long n, int N, const float* table, int stride,
                                   const Slow& slow, const Steps& steps = nullptr) {
  auto one_value = [&](long i) {
    const int ch = (int)(i % N);
    if (ch == 3) {
      out[i] = in[i];
      return;
    }
    const float x = in[i];
    const int c = code_of(x);
    out[i] = c >= 0 ? table[stride * ch + c] : slow(x, ch);
  };
  const __m256 scale = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f);
  const __m256i unit_above = _mm256_set1_epi32(0x3f800001);  // the bits of 1.0f, plus one
  // The table offsets of the lanes of a step by its place in the pattern of
  // channels (three steps for 3 components, one for 4), and the lanes that
  // are colour.
  const int phases = N == 3 ? 3 : 1;
  alignas(32) int offsets[3][8];
  int colour = 0;
  for (int p = 0; p < phases; p++)
    for (int l = 0; l < 8; l++) {
      const int ch = (8 * p + l) % N;
      offsets[p][l] = ch == 3 ? 0 : stride * ch;
      if (p == 0 && ch != 3) colour |= 1 << l;
    }
  const __m256 colour_lanes = _mm256_castsi256_ps(
      _mm256_cmpgt_epi32(_mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(colour),
                                                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)),
                                          _mm256_set1_epi32(1)),
                         _mm256_setzero_si256()));
  long i = 0;
  int phase = 0;
  for (; i + 8 <= n; i += 8, phase = phase + 1 == phases ? 0 : phase + 1) {
    const __m256 x = _mm256_loadu_ps(in + i);
    // +0 .. 1 by the bits (which leaves out -0, negatives and no-numbers);
    // there x is c / 255.0f exactly where its single-precision product by
    // 255 is a whole number (which every float of that span bears out), so
    // no quotient is needed.
    const __m256i bits = _mm256_castps_si256(x);
    const __m256 within = _mm256_castsi256_ps(_mm256_andnot_si256(
        _mm256_cmpgt_epi32(_mm256_setzero_si256(), bits), _mm256_cmpgt_epi32(unit_above, bits)));
    const __m256 product = _mm256_mul_ps(x, scale);
    const __m256i c = _mm256_cvttps_epi32(_mm256_add_ps(product, half));
    const __m256 same = _mm256_cmp_ps(_mm256_cvtepi32_ps(c), product, _CMP_EQ_OQ);
    const int exact = _mm256_movemask_ps(_mm256_and_ps(within, same));
    if ((exact & colour) != colour) {
      if constexpr (std::is_same_v<Steps, std::nullptr_t>) {
        for (int l = 0; l < 8; l++) one_value(i + l);
      } else {
        _mm256_storeu_ps(out + i, x);
        steps(out + i, i);
      }
      continue;
    }
    const __m256i at = _mm256_add_epi32(c, _mm256_load_si256((const __m256i*)offsets[phase]));
    _mm256_storeu_ps(out + i, _mm256_mask_i32gather_ps(x, table, at, colour_lanes, 4));
  }
  for (; i < n; i++) one_value(i);
}

// The same in place: n floats of row through the tables.
template <class Slow, class Steps = std::nullptr_t>
NRV_AVX2 void apply_code_tables_x8(float* row, long n, int N, const float* table, int stride, const Slow& slow,
                                   const Steps& steps = nullptr) {
  apply_code_tables_x8(row, row, n, N, table, stride, slow, steps);
}
#endif

}  // namespace unitcodes
