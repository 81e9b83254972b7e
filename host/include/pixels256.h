// Four pixels of any interleaved RGB/YUV model as four doubles per
// component: the 256-bit counterpart of pixels512.h, for the geometric
// warps on processors that run AVX2 but not the 512-bit forms.  Every value
// is the one the pixel-by-pixel form reckons, bit for bit.
//
// Masks are vectors of four 64-bit lanes, each all ones (the lane is in) or
// all zeros, as the comparisons of doubles give them.
//
// pixels256::offsets(x, y, bytes_per_line, pixel_size) gives the byte
// offsets y * bytes_per_line + x * pixel_size of four pixels (64-bit lanes;
// x and y at least 0 and below 2^32, bytes_per_line and pixel_size too).
//
// pixels256::load_taps<M>(base, offsets, k, right0, right1, first, second)
// reads the two taps of a bilinear row: first[c] is component c of the
// pixel at the offset (from the frame's first row), or of the next one in
// its row where right0 has the lane, second[c] likewise by right1; lanes
// outside k read nothing and give 0.  The pixel at the offset and the next
// one must both lie in the frame (x at most w - 2).  3-component integer
// pixels are read with the bytes before them, so that nothing past the pair
// is read, except at offset 0: there the bytes after them, as pixels512.h
// reads them (the frame's allocation, whole 64-byte lines, holds them).
// Components convert to double exactly.
//
// pixels256::store<M, ViaFloat>(out, comps) writes four consecutive pixels:
// integer components as (T)(int)value, or (T)(int)(float)value with
// ViaFloat, float components as (float)value, each as the scalar cast
// rounds it.  Nothing past the fourth pixel is written.
//
// pixels256::prefetch<M>(base, offsets) asks for the lines of the four
// pixels at the offsets (every other one for pixels of up to four bytes,
// whose neighbours mostly share a line), ahead of the gathers that read
// them; pixels256::prefetch_ahead(p, bytes) the line bytes past p.
//
// NRV_AVX2 (vectorforms.h): callers check avx2_usable().
#pragma once

#include "colormodels.h"
#include "vectorforms.h"

#include <cstdint>
#include <cstring>

#ifdef NRV_HAVE_AVX2_PATHS

namespace pixels256 {

NRV_AVX2 inline __m256i offsets(__m256i x, __m256i y, long bytes_per_line, int pixel_size) {
  return _mm256_add_epi64(_mm256_mul_epu32(y, _mm256_set1_epi64x(bytes_per_line)),
                          _mm256_mul_epu32(x, _mm256_set1_epi64x(pixel_size)));
}

// Whole numbers 0 .. 2^52 - 1 in 64-bit lanes as doubles, exactly: the
// number set into the mantissa of 2^52, less 2^52.
NRV_AVX2 inline __m256d whole_to_double(__m256i v) {
  const __m256i magic = _mm256_set1_epi64x(0x4330000000000000ll);
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(v, magic)),
                       _mm256_castsi256_pd(magic));
}

// The lesser of each lane's offset and n (offsets are at least 0).
NRV_AVX2 inline __m256i at_most(__m256i offsets, long long n) {
  const __m256i limit = _mm256_set1_epi64x(n);
  return _mm256_blendv_epi8(limit, offsets, _mm256_cmpgt_epi64(limit, offsets));
}

template <class M>
NRV_AVX2 inline void load_taps(const unsigned char* base, __m256i offsets, __m256i k,
                               __m256i right0, __m256i right1, __m256d* first, __m256d* second) {
  using T = typename M::type;
  constexpr int N = M::components;
  const __m256i none = _mm256_setzero_si256();
  const long long* words_at = (const long long*)base;
  if constexpr (M::is_float) {
    // The 2N floats of the pair in N 64-bit gathers, two floats a word;
    // float e is the low or high half of word e / 2.
    __m256i v[N];
    #pragma GCC unroll 4
    for (int q = 0; q < N; q++)
      v[q] = _mm256_mask_i64gather_epi64(none, (const long long*)(base + 8 * q), offsets, k, 1);
    const __m256i low = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m256i high = _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7);
    __m256d e[2 * N];
    #pragma GCC unroll 8
    for (int i = 0; i < 2 * N; i++)
      e[i] = _mm256_cvtps_pd(_mm256_castps256_ps128(
          _mm256_permutevar8x32_ps(_mm256_castsi256_ps(v[i / 2]), i % 2 ? high : low)));
    #pragma GCC unroll 4
    for (int c = 0; c < N; c++) {
      first[c] = _mm256_blendv_pd(e[c], e[N + c], _mm256_castsi256_pd(right0));
      second[c] = _mm256_blendv_pd(e[c], e[N + c], _mm256_castsi256_pd(right1));
    }
  } else if constexpr (sizeof(T) == 1) {
    // The pair in one 64-bit word, a 3-byte pair read with the two bytes
    // before it (those after it at offsets 0 and 1).
    __m256i at = offsets, shift = none;
    if constexpr (N == 3) {
      const __m256i back = at_most(offsets, 2);
      at = _mm256_sub_epi64(offsets, back);
      shift = _mm256_slli_epi64(back, 3);
    }
    __m256i words = _mm256_mask_i64gather_epi64(none, words_at, at, k, 1);
    words = _mm256_srlv_epi64(words, shift);
    const __m256i side = _mm256_set1_epi64x(8 * N);
    const __m256i w0 = _mm256_srlv_epi64(words, _mm256_and_si256(right0, side));
    const __m256i w1 = _mm256_srlv_epi64(words, _mm256_and_si256(right1, side));
    const __m256i byte = _mm256_set1_epi64x(0xff);
    #pragma GCC unroll 4
    for (int c = 0; c < N; c++) {
      first[c] = whole_to_double(_mm256_and_si256(_mm256_srli_epi64(w0, 8 * c), byte));
      second[c] = whole_to_double(_mm256_and_si256(_mm256_srli_epi64(w1, 8 * c), byte));
    }
  } else {
    __m256i w0, w1;
    if constexpr (N == 4) {
      const __m256i lo = _mm256_mask_i64gather_epi64(none, words_at, offsets, k, 1);
      const __m256i hi = _mm256_mask_i64gather_epi64(none, words_at, _mm256_add_epi64(offsets, _mm256_set1_epi64x(8)), k, 1);
      w0 = _mm256_blendv_epi8(lo, hi, right0);
      w1 = _mm256_blendv_epi8(lo, hi, right1);
    } else {
      // Each tap's 6-byte pixel in a 64-bit word with the two bytes before
      // it (after it at offset 0).
      const __m256i step = _mm256_set1_epi64x(6);
      const __m256i at0 = _mm256_add_epi64(offsets, _mm256_and_si256(right0, step));
      const __m256i at1 = _mm256_add_epi64(offsets, _mm256_and_si256(right1, step));
      const __m256i back0 = at_most(at0, 2), back1 = at_most(at1, 2);
      w0 = _mm256_mask_i64gather_epi64(none, words_at, _mm256_sub_epi64(at0, back0), k, 1);
      w1 = _mm256_mask_i64gather_epi64(none, words_at, _mm256_sub_epi64(at1, back1), k, 1);
      w0 = _mm256_srlv_epi64(w0, _mm256_slli_epi64(back0, 3));
      w1 = _mm256_srlv_epi64(w1, _mm256_slli_epi64(back1, 3));
    }
    const __m256i word = _mm256_set1_epi64x(0xffff);
    #pragma GCC unroll 4
    for (int c = 0; c < N; c++) {
      first[c] = whole_to_double(_mm256_and_si256(_mm256_srli_epi64(w0, 16 * c), word));
      second[c] = whole_to_double(_mm256_and_si256(_mm256_srli_epi64(w1, 16 * c), word));
    }
  }
}

template <class M, bool ViaFloat>
NRV_AVX2 inline void store(typename M::type* out, const __m256d* comps) {
  using T = typename M::type;
  constexpr int N = M::components;
  if constexpr (M::is_float) {
    __m128 c[4];
    #pragma GCC unroll 4
    for (int i = 0; i < N; i++) c[i] = _mm256_cvtpd_ps(comps[i]);
    if constexpr (N == 3) c[3] = c[2];
    _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
    if constexpr (N == 4) {
      #pragma GCC unroll 4
      for (int p = 0; p < 4; p++) _mm_storeu_ps(out + 4 * p, c[p]);
    } else {
      // Each pixel's fourth float is the next pixel's first, written after.
      #pragma GCC unroll 4
      for (int p = 0; p < 3; p++) _mm_storeu_ps(out + 3 * p, c[p]);
      _mm_storel_pi((__m64*)(out + 9), c[3]);
      _mm_store_ss(out + 11, _mm_movehl_ps(c[3], c[3]));
    }
  } else {
    __m128i ints[N];
    #pragma GCC unroll 4
    for (int c = 0; c < N; c++)
      ints[c] = ViaFloat ? _mm_cvttps_epi32(_mm256_cvtpd_ps(comps[c])) : _mm256_cvttpd_epi32(comps[c]);
    if constexpr (sizeof(T) == 1) {
      const __m128i byte = _mm_set1_epi32(0xff);
      __m128i words = _mm_and_si128(ints[0], byte);
      #pragma GCC unroll 4
      for (int c = 1; c < N; c++)
        words = _mm_or_si128(words, _mm_slli_epi32(_mm_and_si128(ints[c], byte), 8 * c));
      if constexpr (N == 4) {
        _mm_storeu_si128((__m128i*)out, words);
      } else {
        const __m128i packed =
            _mm_shuffle_epi8(words, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
        _mm_storel_epi64((__m128i*)out, packed);
        const int last = _mm_extract_epi32(packed, 2);
        std::memcpy(out + 8, &last, 4);
      }
    } else {
      const __m128i word = _mm_set1_epi32(0xffff);
      __m128i c16[4];
      #pragma GCC unroll 4
      for (int c = 0; c < N; c++) c16[c] = _mm_and_si128(ints[c], word);
      if constexpr (N == 3) c16[3] = _mm_setzero_si128();
      // Components 0 and 2, 1 and 3 side by side, then interleaved.
      const __m128i a = _mm_packus_epi32(c16[0], c16[2]), b = _mm_packus_epi32(c16[1], c16[3]);
      const __m128i lo = _mm_unpacklo_epi16(a, b), hi = _mm_unpackhi_epi16(a, b);
      const __m128i p01 = _mm_unpacklo_epi32(lo, hi), p23 = _mm_unpackhi_epi32(lo, hi);
      if constexpr (N == 4) {
        _mm_storeu_si128((__m128i*)out, p01);
        _mm_storeu_si128((__m128i*)(out + 8), p23);
      } else {
        const __m128i three = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
        const __m128i q01 = _mm_shuffle_epi8(p01, three), q23 = _mm_shuffle_epi8(p23, three);
        _mm_storel_epi64((__m128i*)out, q01);
        const int mid = _mm_extract_epi32(q01, 2);
        std::memcpy(out + 4, &mid, 4);
        _mm_storel_epi64((__m128i*)(out + 6), q23);
        const int last = _mm_extract_epi32(q23, 2);
        std::memcpy(out + 10, &last, 4);
      }
    }
  }
}

template <class M>
NRV_AVX2 inline void prefetch(const unsigned char* base, const int64_t* offsets) {
  constexpr int step = M::components * sizeof(typename M::type) <= 4 ? 2 : 1;
  #pragma GCC unroll 4
  for (int l = 0; l < 4; l += step) _mm_prefetch((const char*)base + offsets[l], _MM_HINT_T0);
}

// Asks for the line `bytes` past p, for tables read in order; the address
// is never dereferenced.
inline void prefetch_ahead(const void* p, long bytes) {
  _mm_prefetch((const char*)((uintptr_t)p + bytes), _MM_HINT_T0);
}

}  // namespace pixels256

#endif
