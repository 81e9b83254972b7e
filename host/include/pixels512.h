// Eight pixels of any interleaved RGB/YUV model as eight doubles per
// component, for kernels that sample a frame at positions of their own
// (geometric warps) and reckon each output pixel in double precision.
//
// pixels512::load<M>(base, offsets, k, fill, comps) gathers the pixels at
// the byte offsets (64-bit lanes, from the frame's first row, as
// y * bytes_per_line + x * pixel size) into comps[0 .. N-1]; lanes outside
// the mask k read nothing and take fill[c].  Every component is converted to
// double exactly.  No byte outside the pixels asked for is read, except that
// the 3-component integer models read a few bytes before their pixel (or,
// at offset 0, after it): those need a frame of at least two pixels.
//
// pixels512::load_taps<M>(base, offsets, k, right0, right1, first, second)
// reads the same pairs and hands over one pixel of each pair for each side
// of a bilinear row, picked by the side's mask.
//
// pixels512::store<M, ViaFloat>(out, comps) writes eight consecutive pixels:
// integer components as (T)(int)value, or (T)(int)(float)value with
// ViaFloat, float components as (float)value, each with the rounding of
// the scalar conversion.
//
// pixels512::prefetch<M>(base, offsets) asks for the lines of eight pixels
// at the offsets ahead of the gathers that read them (every other one for
// pixels of up to four bytes, whose neighbours mostly share a line), for
// warps whose samples wander over a frame larger than the caches: made a
// stretch of pixels ahead, the gathers then mostly find their lines.
//
// pixels512::prefetch_ahead(p, bytes) asks for the line bytes past p, for
// the tables such kernels read in order.
//
// pixels512::run8(p, m) reads up to eight consecutive samples of one type
// (the lanes of mask m; the others read nothing and are 0) as doubles,
// exactly, for kernels that walk rows or columns of samples.
//
// NRV_AVX512 (yuvvector512.h): callers check yuv_vector512_usable().
#pragma once

#include "colormodels.h"
#include "yuvvector512.h"

#include <cstdint>

#ifdef NRV_HAVE_AVX512_PATHS

namespace pixels512 {

// Byte offsets of pixels (x, y): y * bytes_per_line + x * pixel_size.
NRV_AVX512 inline __m512i offsets(__m512i x, __m512i y, long bytes_per_line, int pixel_size) {
  return _mm512_add_epi64(_mm512_mullo_epi64(y, _mm512_set1_epi64(bytes_per_line)),
                          _mm512_mullo_epi64(x, _mm512_set1_epi64(pixel_size)));
}

template <class M>
NRV_AVX512 inline void load(const unsigned char* base, __m512i offsets, __mmask8 k,
                            const double* fill, __m512d* comps) {
  using T = typename M::type;
  constexpr int N = M::components;
  if constexpr (M::is_float) {
    #pragma GCC unroll 8
    for (int c = 0; c < N; c++) {
      const __m256 v = _mm512_mask_i64gather_ps(_mm256_setzero_ps(), k, offsets,
                                                (const float*)(base + c * sizeof(float)), 1);
      comps[c] = _mm512_mask_blend_pd(k, _mm512_set1_pd(fill[c]), _mm512_cvtps_pd(v));
    }
  } else if constexpr (sizeof(T) == 1) {
    // One 32-bit word a pixel; a 3-byte pixel is read with the byte before
    // it (the byte after it at offset 0) so that nothing past it is read.
    __m512i shift = _mm512_setzero_si512();
    __m512i at = offsets;
    if constexpr (N == 3) {
      const __m512i back = _mm512_min_epi64(offsets, _mm512_set1_epi64(1));
      at = _mm512_sub_epi64(offsets, back);
      shift = _mm512_slli_epi64(back, 3);
    }
    __m256i words = _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), k, at, base, 1);
    words = _mm256_srlv_epi32(words, _mm512_cvtepi64_epi32(shift));
    #pragma GCC unroll 8
    for (int c = 0; c < N; c++) {
      const __m256i v = _mm256_and_si256(_mm256_srli_epi32(words, 8 * c), _mm256_set1_epi32(0xff));
      comps[c] = _mm512_mask_blend_pd(k, _mm512_set1_pd(fill[c]), _mm512_cvtepi32_pd(v));
    }
  } else {
    // One 64-bit word a pixel, a 3-word pixel read with the word before it
    // (after it at offset 0).
    __m512i shift = _mm512_setzero_si512();
    __m512i at = offsets;
    if constexpr (N == 3) {
      const __m512i back = _mm512_min_epi64(offsets, _mm512_set1_epi64(2));
      at = _mm512_sub_epi64(offsets, back);
      shift = _mm512_slli_epi64(back, 3);
    }
    __m512i words = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), k, at, base, 1);
    words = _mm512_srlv_epi64(words, shift);
    #pragma GCC unroll 8
    for (int c = 0; c < N; c++) {
      const __m512i v =
          _mm512_and_si512(_mm512_srli_epi64(words, 16 * c), _mm512_set1_epi64(0xffff));
      comps[c] = _mm512_mask_blend_pd(k, _mm512_set1_pd(fill[c]), _mm512_cvtepi64_pd(v));
    }
  }
}

// Two neighbouring pixels a lane: the pixel at each offset into lo and the
// next one in its row into hi, every component converted to double
// exactly; lanes outside k read nothing and give 0.  Both pixels must lie
// in the frame (x at most w - 2), and 3-component 8-bit pixels are read
// with the bytes before them as load reads them.  Fewer gathers than two
// loads for 8-bit and float pixels.
template <class M>
NRV_AVX512 inline void load_pairs(const unsigned char* base, __m512i offsets, __mmask8 k,
                                  __m512d* lo, __m512d* hi) {
  using T = typename M::type;
  constexpr int N = M::components;
  const __m512i none = _mm512_setzero_si512();
  if constexpr (M::is_float) {
    // The 2N floats of the pair in 64-bit steps, two floats a step.
    __m512d v[N];
    #pragma GCC unroll 8
    for (int q = 0; q < N; q++)
      v[q] = _mm512_castsi512_pd(_mm512_mask_i64gather_epi64(none, k, offsets, base + 8 * q, 1));
    #pragma GCC unroll 8
    for (int e = 0; e < 2 * N; e++) {
      const __m512i word = _mm512_castpd_si512(v[e / 2]);
      const __m256i f = _mm512_cvtepi64_epi32(e % 2 ? _mm512_srli_epi64(word, 32) : word);
      (e < N ? lo[e] : hi[e - N]) = _mm512_cvtps_pd(_mm256_castsi256_ps(f));
    }
  } else if constexpr (sizeof(T) == 1) {
    __m512i shift = none;
    __m512i at = offsets;
    if constexpr (N == 3) {
      const __m512i back = _mm512_min_epi64(offsets, _mm512_set1_epi64(2));
      at = _mm512_sub_epi64(offsets, back);
      shift = _mm512_slli_epi64(back, 3);
    }
    __m512i words = _mm512_mask_i64gather_epi64(none, k, at, base, 1);
    words = _mm512_srlv_epi64(words, shift);
    #pragma GCC unroll 8
    for (int e = 0; e < 2 * N; e++) {
      const __m512i v = _mm512_and_si512(_mm512_srli_epi64(words, 8 * e), _mm512_set1_epi64(0xff));
      (e < N ? lo[e] : hi[e - N]) = _mm512_cvtepi64_pd(v);
    }
  } else {
    const __m512i first = _mm512_mask_i64gather_epi64(none, k, offsets, base, 1);
    __m512i second;
    if constexpr (N == 4) second = _mm512_mask_i64gather_epi64(none, k, offsets, base + 8, 1);
    else second = _mm512_cvtepu32_epi64(_mm512_mask_i64gather_epi32(_mm256_setzero_si256(), k, offsets, base + 8, 1));
    #pragma GCC unroll 8
    for (int e = 0; e < 2 * N; e++) {
      const __m512i word = e < 4 ? first : second;
      const __m512i v = _mm512_and_si512(_mm512_srli_epi64(word, 16 * (e % 4)), _mm512_set1_epi64(0xffff));
      (e < N ? lo[e] : hi[e - N]) = _mm512_cvtepi64_pd(v);
    }
  }
}

// The two taps of a bilinear row from the pairs load_pairs reads: first[c]
// is component c of the pixel at the offset, or of the next one where
// right0 has the lane, and second[c] likewise by right1; lanes outside k
// give 0.  The same values as load_pairs with each side picked by its
// mask, with the pick made once a pixel rather than once a component for
// 8-bit and RGBA 16-bit pixels.
template <class M>
NRV_AVX512 inline void load_taps(const unsigned char* base, __m512i offsets, __mmask8 k,
                                 __mmask8 right0, __mmask8 right1, __m512d* first,
                                 __m512d* second) {
  using T = typename M::type;
  constexpr int N = M::components;
  const __m512i none = _mm512_setzero_si512();
  if constexpr (!M::is_float && sizeof(T) == 1) {
    __m512i shift = none;
    __m512i at = offsets;
    if constexpr (N == 3) {
      const __m512i back = _mm512_min_epi64(offsets, _mm512_set1_epi64(2));
      at = _mm512_sub_epi64(offsets, back);
      shift = _mm512_slli_epi64(back, 3);
    }
    __m512i words = _mm512_mask_i64gather_epi64(none, k, at, base, 1);
    words = _mm512_srlv_epi64(words, shift);
    // Each side's pixel in the low bytes of its lane.
    const __m512i w0 = _mm512_mask_srli_epi64(words, right0, words, 8 * N);
    const __m512i w1 = _mm512_mask_srli_epi64(words, right1, words, 8 * N);
    #pragma GCC unroll 8
    for (int c = 0; c < N; c++) {
      // Byte c of each 64-bit lane, the others cleared.
      const __m512i pick = _mm512_broadcast_i32x4(
          _mm_set_epi64x((long long)(0x8080808080808000ull | (8 + c)),
                         (long long)(0x8080808080808000ull | c)));
      first[c] = _mm512_cvtepi64_pd(_mm512_shuffle_epi8(w0, pick));
      second[c] = _mm512_cvtepi64_pd(_mm512_shuffle_epi8(w1, pick));
    }
  } else if constexpr (!M::is_float && N == 4) {
    const __m512i lo = _mm512_mask_i64gather_epi64(none, k, offsets, base, 1);
    const __m512i hi = _mm512_mask_i64gather_epi64(none, k, offsets, base + 8, 1);
    const __m512i w0 = _mm512_mask_mov_epi64(lo, right0, hi);
    const __m512i w1 = _mm512_mask_mov_epi64(lo, right1, hi);
    const __m512i word = _mm512_set1_epi64(0xffff);
    #pragma GCC unroll 8
    for (int c = 0; c < N; c++) {
      first[c] = _mm512_cvtepi64_pd(_mm512_and_si512(_mm512_srli_epi64(w0, 16 * c), word));
      second[c] = _mm512_cvtepi64_pd(_mm512_and_si512(_mm512_srli_epi64(w1, 16 * c), word));
    }
  } else {
    __m512d lo[N], hi[N];
    load_pairs<M>(base, offsets, k, lo, hi);
    #pragma GCC unroll 8
    for (int c = 0; c < N; c++) {
      first[c] = _mm512_mask_blend_pd(right0, lo[c], hi[c]);
      second[c] = _mm512_mask_blend_pd(right1, lo[c], hi[c]);
    }
  }
}

template <class M, bool ViaFloat>
NRV_AVX512 inline void store(typename M::type* out, const __m512d* comps) {
  using T = typename M::type;
  constexpr int N = M::components;
  if constexpr (M::is_float) {
    const __m512 a = _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(comps[0])),
                                        _mm512_cvtpd_ps(comps[1]), 1);
    const __m256 c2 = _mm512_cvtpd_ps(comps[2]);
    const __m256 c3 = N == 4 ? _mm512_cvtpd_ps(comps[N - 1]) : c2;
    const __m512 b = _mm512_insertf32x8(_mm512_castps256_ps512(c2), c3, 1);
    // Element e of the row: pixel e / N, component e % N, taken from
    // a (components 0 and 1) or b (2 and 3) of the pair.
    alignas(64) static constexpr struct Index {
      int32_t i[2][16];
      constexpr Index() : i() {
        #pragma GCC unroll 8
        for (int e = 0; e < 32; e++) {
          const int p = e / N, c = e % N;
          i[e / 16][e % 16] = p < 8 ? c * 8 + p : 0;
        }
      }
    } index{};
    const __m512 lo = _mm512_permutex2var_ps(a, _mm512_load_si512(index.i[0]), b);
    const __m512 hi = _mm512_permutex2var_ps(a, _mm512_load_si512(index.i[1]), b);
    _mm512_storeu_ps(out, lo);
    if constexpr (N == 4) _mm512_storeu_ps(out + 16, hi);
    else _mm256_storeu_ps(out + 16, _mm512_castps512_ps256(hi));
  } else {
    __m256i ints[N];
    #pragma GCC unroll 8
    for (int c = 0; c < N; c++)
      ints[c] = ViaFloat ? _mm256_cvttps_epi32(_mm512_cvtpd_ps(comps[c]))
                         : _mm512_cvttpd_epi32(comps[c]);
    if constexpr (sizeof(T) == 1) {
      const __m256i byte = _mm256_set1_epi32(0xff);
      __m256i words = _mm256_and_si256(ints[0], byte);
      #pragma GCC unroll 8
      for (int c = 1; c < N; c++)
        words = _mm256_or_si256(words, _mm256_slli_epi32(_mm256_and_si256(ints[c], byte), 8 * c));
      if constexpr (N == 4) {
        _mm256_storeu_si256((__m256i*)out, words);
      } else {
        alignas(32) static constexpr struct Pack {
          uint8_t i[32];
          constexpr Pack() : i() {
            #pragma GCC unroll 8
            for (int e = 0; e < 32; e++) i[e] = (uint8_t)(e < 24 ? (e / 3) * 4 + e % 3 : 0);
          }
        } pack{};
        const __m256i packed = _mm256_permutexvar_epi8(_mm256_load_si256((const __m256i*)pack.i), words);
        _mm256_mask_storeu_epi8(out, 0xffffff, packed);
      }
    } else {
      const __m512i word = _mm512_set1_epi64(0xffff);
      __m512i words = _mm512_and_si512(_mm512_cvtepu32_epi64(ints[0]), word);
      #pragma GCC unroll 8
      for (int c = 1; c < N; c++)
        words = _mm512_or_si512(
            words, _mm512_slli_epi64(_mm512_and_si512(_mm512_cvtepu32_epi64(ints[c]), word), 16 * c));
      if constexpr (N == 4) {
        _mm512_storeu_si512(out, words);
      } else {
        alignas(64) static constexpr struct Pack {
          uint16_t i[32];
          constexpr Pack() : i() {
            #pragma GCC unroll 8
            for (int e = 0; e < 32; e++) i[e] = (uint16_t)(e < 24 ? (e / 3) * 4 + e % 3 : 0);
          }
        } pack{};
        const __m512i packed = _mm512_permutexvar_epi16(_mm512_load_si512(pack.i), words);
        _mm512_mask_storeu_epi16(out, 0xffffff, packed);
      }
    }
  }
}

template <class M>
NRV_AVX512 inline void prefetch(const unsigned char* base, const int64_t* offsets) {
  constexpr int step = M::components * sizeof(typename M::type) <= 4 ? 2 : 1;
  #pragma GCC unroll 8
  for (int l = 0; l < 8; l += step) _mm_prefetch((const char*)base + offsets[l], _MM_HINT_T0);
}

// Asks for the line `bytes` past p, for tables read in order faster than
// the lines come on their own; the address is never dereferenced.
inline void prefetch_ahead(const void* p, long bytes) {
  _mm_prefetch((const char*)((uintptr_t)p + bytes), _MM_HINT_T0);
}

NRV_AVX512 inline __m512d run8(const uint8_t* p, __mmask8 m = 0xff) {
  return _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(_mm_maskz_loadu_epi8(m, p)));
}
NRV_AVX512 inline __m512d run8(const uint16_t* p, __mmask8 m = 0xff) {
  return _mm512_cvtepi32_pd(_mm256_cvtepu16_epi32(_mm_maskz_loadu_epi16(m, p)));
}
NRV_AVX512 inline __m512d run8(const float* p, __mmask8 m = 0xff) {
  return _mm512_cvtps_pd(_mm256_maskz_loadu_ps(m, p));
}

}  // namespace pixels512

#endif
