// Sixteen pixels a step of the strip kernel's conversions between pixels and
// its planes of red, green, blue and alpha, in 512-bit registers (see
// yuvvector512.h for NRV_AVX512 and yuv_vector512_usable()).  Each lane does
// the single-precision operations of the per-pixel form in the same order,
// so the results are bit for bit the same; the file compiles without fused
// multiply-adds (-ffp-contract=off).
#pragma once

#include "yuvvector512.h"

#ifdef NRV_HAVE_AVX512_PATHS

namespace colorsievevector {

// Lane indices of the moves between interleaved float pixels of N (3 or 4)
// components and one register per component.  Loading, for component c:
// N = 3 takes the lanes of the first 32 floats from registers x0 and x1
// (first3) and then the rest from x2 (then3); N = 4 takes pixels 0 .. 7 from
// x0 and x1 and pixels 8 .. 15 from x2 and x3 by the same index (quad).
// Storing register k of the row: red and green first (pair), then blue
// (blue); N = 4 takes alpha from the pixels as they were.
struct FloatLanes {
  alignas(64) int first3[3][16], then3[3][16], quad[4][16];
  alignas(64) int pair3[3][16], blue3[3][16], pair4[4][16], blue4[4][16];
  constexpr FloatLanes() : first3(), then3(), quad(), pair3(), blue3(), pair4(), blue4() {
    for (int c = 0; c < 3; c++)
      for (int j = 0; j < 16; j++) {
        const int f = 3 * j + c;
        first3[c][j] = f < 32 ? f : 0;
        then3[c][j] = f < 32 ? j : 16 + f - 32;
      }
    for (int c = 0; c < 4; c++)
      for (int j = 0; j < 16; j++) quad[c][j] = 4 * (j % 8) + c;
    for (int k = 0; k < 4; k++)
      for (int l = 0; l < 16; l++) {
        const int f = 16 * k + l;
        if (k < 3) {
          const int j = f / 3, c = f % 3;
          pair3[k][l] = c == 0 ? j : c == 1 ? 16 + j : 0;
          blue3[k][l] = c == 2 ? 16 + j : l;
        }
        const int j = f / 4, c = f % 4;
        pair4[k][l] = c == 0 ? j : c == 1 ? 16 + j : 0;
        blue4[k][l] = c == 2 ? 16 + j : l;
      }
  }
};
inline constexpr FloatLanes float_lanes{};

NRV_AVX512 inline __m512i lanes(const int* index) { return _mm512_load_si512(index); }

// Components 0 .. 2 (and 3 with N = 4) of sixteen float pixels at p.
template <int N>
NRV_AVX512 inline void load_float16(const float* p, __m512& r, __m512& g, __m512& b, __m512& a) {
  __m512* out[4] = {&r, &g, &b, &a};
  if constexpr (N == 3) {
    const __m512 x0 = _mm512_loadu_ps(p), x1 = _mm512_loadu_ps(p + 16), x2 = _mm512_loadu_ps(p + 32);
    for (int c = 0; c < 3; c++) {
      const __m512 t = _mm512_permutex2var_ps(x0, lanes(float_lanes.first3[c]), x1);
      *out[c] = _mm512_permutex2var_ps(t, lanes(float_lanes.then3[c]), x2);
    }
    a = _mm512_setzero_ps();
  } else {
    const __m512 x0 = _mm512_loadu_ps(p), x1 = _mm512_loadu_ps(p + 16);
    const __m512 x2 = _mm512_loadu_ps(p + 32), x3 = _mm512_loadu_ps(p + 48);
    for (int c = 0; c < 4; c++) {
      const __m512i index = lanes(float_lanes.quad[c]);
      *out[c] = _mm512_mask_blend_ps(0xff00, _mm512_permutex2var_ps(x0, index, x1),
                                     _mm512_permutex2var_ps(x2, index, x3));
    }
  }
}

// The reverse for components 0 .. 2; with N = 4 the fourth stays as it is.
template <int N>
NRV_AVX512 inline void store_float16(float* p, __m512 r, __m512 g, __m512 b) {
  for (int k = 0; k < N; k++) {
    const int* pair = N == 3 ? float_lanes.pair3[k] : float_lanes.pair4[k];
    const int* blue = N == 3 ? float_lanes.blue3[k] : float_lanes.blue4[k];
    __m512 x = _mm512_permutex2var_ps(_mm512_permutex2var_ps(r, lanes(pair), g), lanes(blue), b);
    if constexpr (N == 4) x = _mm512_mask_blend_ps(0x8888, x, _mm512_loadu_ps(p + 16 * k));
    _mm512_storeu_ps(p + 16 * k, x);
  }
}

// Components 0 .. 2 of sixteen 8-bit pixels as integers, and the fourth
// (0 with N = 3).
template <int N>
NRV_AVX512 inline void load_byte16(const uint8_t* p, __m512i& c0, __m512i& c1, __m512i& c2, __m512i& c3) {
  YUVVector512::load_rgb8<N>(p, c0, c1, c2);
  if constexpr (N == 4) c3 = _mm512_srli_epi32(_mm512_loadu_si512(p), 24);
  else c3 = _mm512_setzero_si512();
}

inline __attribute__((always_inline)) NRV_AVX512 __m512 mul(__m512 a, float b) {
  return _mm512_mul_ps(a, _mm512_set1_ps(b));
}

// Strip input: red, green, blue and alpha (alpha only where the model has
// it) of the first n - n % 16 pixels at pixels into the planes; returns the
// count done.
template <class M>
NRV_AVX512 int input16(const unsigned char* pixels, int n, float* r, float* g, float* b, float* a) {
  constexpr int N = M::components;
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m512 R, G, B, A;
    if constexpr (M::is_float) {
      load_float16<N>((const float*)pixels + (long)i * N, R, G, B, A);
    } else {
      __m512i c0, c1, c2, c3;
      load_byte16<N>(pixels + (long)i * N, c0, c1, c2, c3);
      if constexpr (M::is_yuv) {
        const __m512 y = mul(_mm512_cvtepi32_ps(c0), 0.003921569f);
        const __m512 u = _mm512_cvtepi32_ps(_mm512_sub_epi32(c1, _mm512_set1_epi32(128)));
        const __m512 v = _mm512_cvtepi32_ps(_mm512_sub_epi32(c2, _mm512_set1_epi32(128)));
        R = _mm512_add_ps(y, mul(v, 0.005498039f));
        G = _mm512_sub_ps(_mm512_sub_ps(y, mul(u, 0.0013495542f)), mul(v, 0.0028005345f));
        B = _mm512_add_ps(y, mul(u, 0.0069490196f));
        A = mul(_mm512_cvtepi32_ps(c3), 0.003921569f);
      } else {
        R = mul(_mm512_cvtepi32_ps(c0), 0.0039215684f);
        G = mul(_mm512_cvtepi32_ps(c1), 0.0039215684f);
        B = mul(_mm512_cvtepi32_ps(c2), 0.0039215684f);
        A = mul(_mm512_cvtepi32_ps(c3), 0.0039215684f);
      }
    }
    _mm512_storeu_ps(r + i, R);
    _mm512_storeu_ps(g + i, G);
    _mm512_storeu_ps(b + i, B);
    if constexpr (M::has_alpha) _mm512_storeu_ps(a + i, A);
  }
  return i;
}

// Byte of x as the kernel's clamp gives it: below 0 (or no number) 0, above
// 255 255, else truncated.  vmaxps gives its second operand for a NaN.
NRV_AVX512 inline __m512i clamp_byte16(__m512 x) {
  return _mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(x, _mm512_setzero_ps()), _mm512_set1_ps(255.0f)));
}

// Strip output of the first n - n % 16 pixels: each pixel in play (every
// one when whole, else those whose selection is above tiny) takes the
// colour of the planes, as it is when raw, else blended by weight (opacity,
// times the selection unless whole); returns the count done.  raw only
// goes with whole.
template <class M>
NRV_AVX512 int output16(unsigned char* pixels, int n, const float* r, const float* g, const float* b,
                        const float* sel, bool whole, bool raw, bool full, float opacity, float tiny) {
  constexpr int N = M::components;
  int i = 0;
  const __m512 half = _mm512_set1_ps(0.5f);
  for (; i + 16 <= n; i += 16) {
    const __m512 R = _mm512_loadu_ps(r + i), G = _mm512_loadu_ps(g + i), B = _mm512_loadu_ps(b + i);
    __mmask16 in_play = 0xffff;
    __m512 w = _mm512_set1_ps(opacity);
    if (!whole) {
      const __m512 s = _mm512_loadu_ps(sel + i);
      in_play = _mm512_cmp_ps_mask(s, _mm512_set1_ps(tiny), _CMP_GT_OQ);
      if (!in_play) continue;
      w = full ? s : _mm512_mul_ps(w, s);
    }
    __m512 nc[3];
    if constexpr (M::is_float || !M::is_yuv) {
      nc[0] = R, nc[1] = G, nc[2] = B;
      if constexpr (!M::is_float) nc[0] = mul(R, 255.0f), nc[1] = mul(G, 255.0f), nc[2] = mul(B, 255.0f);
    } else {
      nc[0] = _mm512_add_ps(_mm512_add_ps(mul(R, 76.244995f), mul(G, 149.68498f)), mul(B, 29.07f));
      nc[1] = _mm512_add_ps(
          _mm512_sub_ps(_mm512_sub_ps(_mm512_set1_ps(128.0f), mul(R, 43.027653f)), mul(G, 84.47234f)),
          mul(B, 127.5f));
      nc[2] = _mm512_sub_ps(
          _mm512_sub_ps(_mm512_add_ps(_mm512_set1_ps(128.0f), mul(R, 127.5f)), mul(G, 106.76534f)),
          mul(B, 20.734665f));
    }
    if constexpr (M::is_float) {
      float* p = (float*)pixels + (long)i * N;
      __m512 c[3], a;
      if (raw) {
        store_float16<N>(p, nc[0], nc[1], nc[2]);
        continue;
      }
      load_float16<N>(p, c[0], c[1], c[2], a);
      for (int k = 0; k < 3; k++)
        c[k] = _mm512_mask_add_ps(c[k], in_play, c[k], _mm512_mul_ps(w, _mm512_sub_ps(nc[k], c[k])));
      store_float16<N>(p, c[0], c[1], c[2]);
    } else {
      uint8_t* p = pixels + (long)i * N;
      __m512i c[4];
      load_byte16<N>(p, c[0], c[1], c[2], c[3]);
      for (int k = 0; k < 3; k++) {
        __m512 x;
        if (raw) {
          x = _mm512_add_ps(nc[k], half);
        } else {
          const __m512 c0 = _mm512_cvtepi32_ps(c[k]);
          x = _mm512_add_ps(_mm512_add_ps(c0, _mm512_mul_ps(w, _mm512_sub_ps(nc[k], c0))), half);
        }
        c[k] = _mm512_mask_mov_epi32(c[k], in_play, clamp_byte16(x));
      }
      YUVVector512::store_rgb8<N>(p, p, c[0], c[1], c[2]);
    }
  }
  return i;
}

}  // namespace colorsievevector

#endif
