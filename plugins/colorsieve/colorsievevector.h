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
      YUVFloat512::load_rgbaf<N>((const float*)pixels + (long)i * N, R, G, B, A);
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

// A component c (0 .. 255) blended towards nc by w, plus a half, held to a
// byte, for the lanes in play; the others keep c.
__attribute__((always_inline)) NRV_AVX512 inline __m512i blend_byte16(__m512i c, __m512 nc, __m512 w, __mmask16 in_play) {
  const __m512 c0 = _mm512_cvtepi32_ps(c);
  const __m512 x = _mm512_add_ps(_mm512_add_ps(c0, _mm512_mul_ps(w, _mm512_sub_ps(nc, c0))), _mm512_set1_ps(0.5f));
  return _mm512_mask_mov_epi32(c, in_play, clamp_byte16(x));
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
      YUVFloat512::load_rgbaf<N>(p, c[0], c[1], c[2], a);
      if (raw) {
        YUVFloat512::store_rgbaf<N>(p, nc[0], nc[1], nc[2], a);
        continue;
      }
      for (int k = 0; k < 3; k++)
        c[k] = _mm512_mask_add_ps(c[k], in_play, c[k], _mm512_mul_ps(w, _mm512_sub_ps(nc[k], c[k])));
      YUVFloat512::store_rgbaf<N>(p, c[0], c[1], c[2], a);
    } else {
      uint8_t* p = pixels + (long)i * N;
      if (raw) {
        YUVVector512::store_rgb8<N>(p, p, clamp_byte16(_mm512_add_ps(nc[0], half)),
                                    clamp_byte16(_mm512_add_ps(nc[1], half)),
                                    clamp_byte16(_mm512_add_ps(nc[2], half)));
        continue;
      }
      __m512i c0, c1, c2, c3;
      load_byte16<N>(p, c0, c1, c2, c3);
      YUVVector512::store_rgb8<N>(p, p, blend_byte16(c0, nc[0], w, in_play), blend_byte16(c1, nc[1], w, in_play),
                                  blend_byte16(c2, nc[2], w, in_play));
    }
  }
  return i;
}


// -- selection, curves and colour rebuild ---------------------------------------------------

// mask ? a : b
NRV_AVX512 inline __m512 pick(__mmask16 mask, __m512 a, __m512 b) { return _mm512_mask_blend_ps(mask, b, a); }

// The interpolation of table at a (0 .. 4096 or 0 .. 1024, no number
// excluded): (1 - f) t[i] + f t[i + 1] for i the integer part.
NRV_AVX512 inline __m512 between(__m512 a, const float* table) {
  const __m512i i = _mm512_cvttps_epi32(a);
  const __m512 f = _mm512_sub_ps(a, _mm512_cvtepi32_ps(i));
  const __m512 lo = _mm512_i32gather_ps(i, table, 4);
  const __m512 hi = _mm512_i32gather_ps(_mm512_add_epi32(i, _mm512_set1_epi32(1)), table, 4);
  return _mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(_mm512_set1_ps(1.0f), f), lo), _mm512_mul_ps(f, hi));
}

// sel_lookup of sixteen values: x held to 0 .. 1, no number as 0 (vmaxps
// gives its second operand for a NaN).
NRV_AVX512 inline __m512 sel_lookup16(__m512 x, const float* table) {
  x = _mm512_min_ps(_mm512_max_ps(x, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
  return between(_mm512_mul_ps(x, _mm512_set1_ps(1024.0f)), table);
}

// adj_lookup of sixteen values.
NRV_AVX512 inline __m512 adj_lookup16(__m512 x, const float* table, float slope) {
  const __mmask16 below = _mm512_cmp_ps_mask(x, _mm512_setzero_ps(), _CMP_LT_OQ);
  const __mmask16 nan = _mm512_cmp_ps_mask(x, x, _CMP_UNORD_Q);
  __m512 a = pick(_mm512_cmp_ps_mask(x, _mm512_set1_ps(4.0f), _CMP_GT_OQ), _mm512_set1_ps(4096.0f),
                  _mm512_mul_ps(x, _mm512_set1_ps(1024.0f)));
  // Lanes the table does not give read entry 0.
  a = _mm512_mask_mov_ps(a, below | nan, _mm512_setzero_ps());
  const __m512 t0 = _mm512_set1_ps(table[0]);
  __m512 t = between(a, table);
  t = _mm512_mask_mov_ps(t, nan, t0);
  return _mm512_mask_mov_ps(t, below, _mm512_add_ps(_mm512_mul_ps(x, _mm512_set1_ps(slope)), t0));
}

// q = the lookup (first) or q times the lookup, of arg times scale, for the
// first n - n % 16; returns the count done.
NRV_AVX512 inline int select16(float* q, const float* arg, float scale, const float* table, int n, bool first) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512 t = sel_lookup16(_mm512_mul_ps(_mm512_loadu_ps(arg + i), _mm512_set1_ps(scale)), table);
    _mm512_storeu_ps(q + i, first ? t : _mm512_mul_ps(_mm512_loadu_ps(q + i), t));
  }
  return i;
}

// The pixels in play of sixteen: all when whole, else those whose selection
// is above tiny.
NRV_AVX512 inline __mmask16 in_play16(const float* sel, bool whole, float tiny) {
  if (whole) return 0xffff;
  return _mm512_cmp_ps_mask(_mm512_loadu_ps(sel), _mm512_set1_ps(tiny), _CMP_GT_OQ);
}

// x = adj_lookup(x) for the pixels in play of the first n - n % 16.
NRV_AVX512 inline int curve16(float* x, const float* table, float slope, const float* sel, bool whole, float tiny,
                              int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __mmask16 m = in_play16(sel + i, whole, tiny);
    if (!m) continue;
    _mm512_mask_storeu_ps(x + i, m, adj_lookup16(_mm512_loadu_ps(x + i), table, slope));
  }
  return i;
}

// The value adjustment of the pixels in play: t = adj_lookup(v), then with
// gain each of v, r, g, b becomes mv + x t, else kv x + t.
NRV_AVX512 inline int value16(float* r, float* g, float* b, float* v, const float* table, float slope, bool gain,
                              float mv, float kv, const float* sel, bool whole, float tiny, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __mmask16 m = in_play16(sel + i, whole, tiny);
    if (!m) continue;
    const __m512 t = adj_lookup16(_mm512_loadu_ps(v + i), table, slope);
    for (float* x : {v, r, g, b}) {
      const __m512 X = _mm512_loadu_ps(x + i);
      const __m512 y = gain ? _mm512_add_ps(_mm512_set1_ps(mv), _mm512_mul_ps(X, t))
                            : _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(kv), X), t);
      _mm512_mask_storeu_ps(x + i, m, y);
    }
  }
  return i;
}

// The hue of the last case of colorsieve_hsv, 4 + n / (d + 0.0001) in
// double precision, of eight pixels.
NRV_AVX512 inline __m256 last_case8(__m256 n, __m256 d) {
  const __m512d q = _mm512_div_pd(_mm512_cvtps_pd(n), _mm512_add_pd(_mm512_cvtps_pd(d), _mm512_set1_pd(0.0001)));
  return _mm512_cvtpd_ps(_mm512_add_pd(_mm512_set1_pd(4.0), q));
}

// colorsieve_hsv of sixteen pixels: the six cases as masks in the order the
// scalar form tests them, the last case's quotient in double precision.
NRV_AVX512 inline void hsv16(__m512 r, __m512 g, __m512 b, __m512& h, __m512& s, __m512& v) {
  const __mmask16 g_r = _mm512_cmp_ps_mask(g, r, _CMP_GT_OQ), r_b = _mm512_cmp_ps_mask(r, b, _CMP_GT_OQ),
                  g_b = _mm512_cmp_ps_mask(g, b, _CMP_GT_OQ);
  const __mmask16 c1 = g_r & r_b, c2 = g_r & ~r_b & g_b, c3 = g_r & ~r_b & ~g_b;
  const __mmask16 c4 = ~g_r & g_b, c5 = ~g_r & ~g_b & r_b, c6 = ~g_r & ~g_b & ~r_b;
  const __m512 mx = pick(c1 | c2, g, pick(c4 | c5, r, b));
  const __m512 mn = pick(c1 | c4, b, pick(c2 | c3, r, g));
  const __m512 num = pick(c1 | c2, _mm512_sub_ps(b, r), pick(c3, _mm512_sub_ps(r, g), _mm512_sub_ps(g, b)));
  const __m512 den = pick(c1, _mm512_sub_ps(g, b),
                          pick(c2, _mm512_sub_ps(g, r),
                               pick(c3, _mm512_sub_ps(b, r), pick(c4, _mm512_sub_ps(r, b), _mm512_sub_ps(r, g)))));
  const __m512 q = _mm512_div_ps(num, den);
  // The fourth case adds nothing, not even 0.
  __m512 hue = pick(c4, q,
                    _mm512_add_ps(pick(c1 | c2, _mm512_set1_ps(2.0f), pick(c3, _mm512_set1_ps(4.0f), _mm512_set1_ps(6.0f))), q));
  if (c6) {
    const __m512 dn = _mm512_sub_ps(r, g), dd = _mm512_sub_ps(b, g);
    const __m256 lo = last_case8(_mm512_castps512_ps256(dn), _mm512_castps512_ps256(dd));
    const __m256 hi = last_case8(_mm512_extractf32x8_ps(dn, 1), _mm512_extractf32x8_ps(dd, 1));
    const __m512 last = _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1);
    hue = pick(c6, last, hue);
  }
  h = hue;
  v = mx;
  const __m512 magnitude = _mm512_abs_ps(mx);
  s = _mm512_mul_ps(_mm512_set1_ps(1.1254902f),
                    _mm512_div_ps(_mm512_sub_ps(mx, mn), _mm512_add_ps(magnitude, _mm512_set1_ps(0.1254902f))));
}

// hsv16 over the first n - n % 16 of the planes; returns the count done.
NRV_AVX512 inline int hsv_planes16(const float* r, const float* g, const float* b, float* h, float* s, float* v, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m512 H, S, V;
    hsv16(_mm512_loadu_ps(r + i), _mm512_loadu_ps(g + i), _mm512_loadu_ps(b + i), H, S, V);
    _mm512_storeu_ps(h + i, H);
    _mm512_storeu_ps(s + i, S);
    _mm512_storeu_ps(v + i, V);
  }
  return i;
}

// The hue h + rotation wrapped into [0, 6) as fmodf and the two steps of
// the kernel's wrap give it, for the lanes where h + rotation lies in
// (-6, 12), where those are exact or one rounded sum; the other lanes are
// left out of the mask done.
NRV_AVX512 inline __m512 rotate16(__m512 h, float rotation, __mmask16& done) {
  const __m512 six = _mm512_set1_ps(6.0f);
  const __m512 x = _mm512_add_ps(h, _mm512_set1_ps(rotation));
  const __mmask16 within = _mm512_cmp_ps_mask(x, _mm512_setzero_ps(), _CMP_GE_OQ) &
                           _mm512_cmp_ps_mask(x, six, _CMP_LT_OQ);
  const __mmask16 above = _mm512_cmp_ps_mask(x, six, _CMP_GE_OQ) &
                          _mm512_cmp_ps_mask(x, _mm512_set1_ps(12.0f), _CMP_LT_OQ);
  const __mmask16 below = _mm512_cmp_ps_mask(x, _mm512_setzero_ps(), _CMP_LT_OQ) &
                          _mm512_cmp_ps_mask(x, _mm512_set1_ps(-6.0f), _CMP_GT_OQ);
  done = within | above | below;
  // Below: fmodf leaves x, the wrap adds 6 and takes 6 off a sum of 6.
  __m512 up = _mm512_add_ps(x, six);
  up = _mm512_mask_sub_ps(up, _mm512_cmp_ps_mask(up, six, _CMP_GE_OQ), up, six);
  return pick(within, x, pick(above, _mm512_sub_ps(x, six), up));
}

// rotate16 over the first n - n % 16 hues of h; the lanes it leaves out
// take wrap(h + rotation) of the caller's (per-pixel) form.  Returns the
// count done.
template <class Wrap>
NRV_AVX512 inline int rotate_plane16(float* h, float rotation, int n, Wrap&& wrap) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __mmask16 done;
    const __m512 x = rotate16(_mm512_loadu_ps(h + i), rotation, done);
    for (int k = 0; k < 16; k++)
      if (!(done >> k & 1)) h[i + k] = wrap(h[i + k]);
    _mm512_mask_storeu_ps(h + i, done, x);
  }
  return i;
}

// Sixteen pixels of the saturation and hue rebuild (see the kernel's
// adjust): the chroma from saturation and value, the luma of red, green and
// blue, the distances of the hue's sector, the new maximum.
NRV_AVX512 inline void rebuild16(float* r, float* g, float* b, float* v, const float* h, const float* s,
                                 __mmask16 m) {
  const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
  const __m512 S = _mm512_loadu_ps(s), V = _mm512_loadu_ps(v), H = _mm512_loadu_ps(h);
  const __m512 R = _mm512_loadu_ps(r), G = _mm512_loadu_ps(g), B = _mm512_loadu_ps(b);
  const __m512 c = _mm512_maskz_mul_ps(_mm512_cmp_ps_mask(S, zero, _CMP_GE_OQ), _mm512_mul_ps(_mm512_set1_ps(0.88850176f), S),
                                       _mm512_add_ps(_mm512_set1_ps(0.1254902f), _mm512_abs_ps(V)));
  const __m512 luma = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(0.299f), R),
                                                  _mm512_mul_ps(_mm512_set1_ps(0.58699995f), G)),
                                    _mm512_mul_ps(_mm512_set1_ps(0.114f), B));
  // sector_of: 0 .. 6 by its integer part, 6 .. 1e6 the fraction with
  // sector 0, the rest sector 0 and fraction 0.
  const __mmask16 inside = _mm512_cmp_ps_mask(H, zero, _CMP_GE_OQ) & _mm512_cmp_ps_mask(H, _mm512_set1_ps(6.0f), _CMP_LT_OQ);
  const __mmask16 far = _mm512_cmp_ps_mask(H, _mm512_set1_ps(6.0f), _CMP_GE_OQ) &
                        _mm512_cmp_ps_mask(H, _mm512_set1_ps(1e6f), _CMP_LT_OQ);
  const __m512i ki = _mm512_maskz_cvttps_epi32(inside | far, H);
  const __m512 f = _mm512_maskz_sub_ps(inside | far, H, _mm512_cvtepi32_ps(ki));
  const __m512i k = _mm512_maskz_mov_epi32(inside, ki);
  const __mmask16 k1 = _mm512_cmpeq_epi32_mask(k, _mm512_set1_epi32(1)),
                  k2 = _mm512_cmpeq_epi32_mask(k, _mm512_set1_epi32(2)),
                  k3 = _mm512_cmpeq_epi32_mask(k, _mm512_set1_epi32(3)),
                  k4 = _mm512_cmpeq_epi32_mask(k, _mm512_set1_epi32(4)),
                  k5 = _mm512_cmpeq_epi32_mask(k, _mm512_set1_epi32(5));
  const __mmask16 k0 = (__mmask16)~(k1 | k2 | k3 | k4 | k5);
  const __m512 cf = _mm512_mul_ps(c, f), cg = _mm512_mul_ps(c, _mm512_sub_ps(one, f));
  const __m512 dr = pick(k1, cf, pick(k2 | k3, c, pick(k4, cg, zero)));
  const __m512 dg = pick(k3, cf, pick(k4 | k5, c, pick(k0, cg, zero)));
  const __m512 db = pick(k1 | k0, c, pick(k2, cg, pick(k5, cf, zero)));
  const __m512 mm = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(luma, _mm512_mul_ps(_mm512_set1_ps(0.299f), dr)),
                                                _mm512_mul_ps(_mm512_set1_ps(0.58699995f), dg)),
                                  _mm512_mul_ps(_mm512_set1_ps(0.114f), db));
  _mm512_mask_storeu_ps(r, m, _mm512_sub_ps(mm, dr));
  _mm512_mask_storeu_ps(g, m, _mm512_sub_ps(mm, dg));
  _mm512_mask_storeu_ps(b, m, _mm512_sub_ps(mm, db));
  _mm512_mask_storeu_ps(v, m, mm);
}

// The sum of q[0 .. n) in some order and the sum of the magnitudes, for
// bounding how far the sum in pixel order can be from it.
NRV_AVX512 inline void sum16(const float* q, int n, float& sum, float& magnitude) {
  __m512 a = _mm512_setzero_ps(), m = _mm512_setzero_ps();
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512 x = _mm512_loadu_ps(q + i);
    a = _mm512_add_ps(a, x);
    m = _mm512_add_ps(m, _mm512_abs_ps(x));
  }
  if (i < n) {
    const __mmask16 tail = (__mmask16)((1u << (n - i)) - 1);
    const __m512 x = _mm512_maskz_loadu_ps(tail, q + i);
    a = _mm512_add_ps(a, x);
    m = _mm512_add_ps(m, _mm512_abs_ps(x));
  }
  sum = _mm512_reduce_add_ps(a);
  magnitude = _mm512_reduce_add_ps(m);
}

// -- histograms -----------------------------------------------------------------------------

// Histogram bins of the first n - n % 16 values of x: of 512 (1 + x) with
// shifted, else of 256 x; 0 below 0 (and for no number), 1536 above.
NRV_AVX512 inline int bins16(const float* x, bool shifted, int* bin, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512 X = _mm512_loadu_ps(x + i);
    const __m512 b = shifted ? _mm512_mul_ps(_mm512_set1_ps(512.0f), _mm512_add_ps(_mm512_set1_ps(1.0f), X))
                             : _mm512_mul_ps(_mm512_set1_ps(256.0f), X);
    const __m512 held = _mm512_min_ps(_mm512_max_ps(b, _mm512_setzero_ps()), _mm512_set1_ps(1536.0f));
    _mm512_storeu_si512(bin + i, _mm512_cvttps_epi32(held));
  }
  return i;
}

// -- the selection fill ---------------------------------------------------------------------

// vmaxps a, b is a > b ? a : b and vminps a < b ? a : b: the fill's "if
// (a > b) b = a" and "if (a < b) b = a" as they stand, NaN and zeros alike.
template <bool grow>
NRV_AVX512 inline __m512 toward(__m512 a, __m512 b) {
  return grow ? _mm512_max_ps(a, b) : _mm512_min_ps(a, b);
}

// select_grow_h (grow) or select_shrink_h of a row of width 2 or more: the
// forward sweep reads each neighbour before the sweep reaches it, the
// backward sweep likewise, so sixteen at a time give the same values.
template <bool grow>
NRV_AVX512 inline void sweep_h16(float* src, float* dst, int width) {
  int x = 0;
  for (; x + 16 <= width - 1; x += 16) {
    const __m512 s = toward<grow>(_mm512_loadu_ps(src + x + 1), _mm512_loadu_ps(src + x));
    _mm512_storeu_ps(src + x, s);
    _mm512_storeu_ps(dst + x, toward<grow>(s, _mm512_loadu_ps(dst + x)));
  }
  for (; x < width - 1; x++) {
    if (grow ? src[x + 1] > src[x] : src[x + 1] < src[x]) src[x] = src[x + 1];
    if (grow ? src[x] > dst[x] : src[x] < dst[x]) dst[x] = src[x];
  }
  x = width - 1;
  for (; x - 15 >= 1; x -= 16) {
    const int lo = x - 15;
    const __m512 s = toward<grow>(_mm512_loadu_ps(src + lo - 1), _mm512_loadu_ps(src + lo));
    _mm512_storeu_ps(src + lo, s);
    _mm512_storeu_ps(dst + lo, toward<grow>(s, _mm512_loadu_ps(dst + lo)));
  }
  for (; x > 0; x--) {
    if (grow ? src[x - 1] > src[x] : src[x - 1] < src[x]) src[x] = src[x - 1];
    if (grow ? src[x] > dst[x] : src[x] < dst[x]) dst[x] = src[x];
  }
}

// One horizontal feather pass (forward and backward means of neighbours).
NRV_AVX512 inline void feather_row16(float* p, int width) {
  const __m512 half = _mm512_set1_ps(0.5f);
  int x = 0;
  for (; x + 16 <= width - 1; x += 16)
    _mm512_storeu_ps(p + x, _mm512_mul_ps(_mm512_add_ps(_mm512_loadu_ps(p + x), _mm512_loadu_ps(p + x + 1)), half));
  for (; x < width - 1; x++) p[x] = (p[x] + p[x + 1]) * 0.5f;
  x = width - 1;
  for (; x - 15 >= 1; x -= 16) {
    const int lo = x - 15;
    _mm512_storeu_ps(p + lo, _mm512_mul_ps(_mm512_add_ps(_mm512_loadu_ps(p + lo), _mm512_loadu_ps(p + lo - 1)), half));
  }
  for (; x > 0; x--) p[x] = (p[x] + p[x - 1]) * 0.5f;
}

// A row with a neighbouring row: op 0 the larger, 1 the smaller, 2 the mean.
NRV_AVX512 inline void row_with16(int op, float* row, const float* other, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m512 r = _mm512_loadu_ps(row + x), o = _mm512_loadu_ps(other + x);
    const __m512 y = op == 0 ? _mm512_max_ps(o, r)
                     : op == 1 ? _mm512_min_ps(o, r)
                               : _mm512_mul_ps(_mm512_add_ps(r, o), _mm512_set1_ps(0.5f));
    _mm512_storeu_ps(row + x, y);
  }
  for (; x < width; x++) {
    if (op == 0) {
      if (other[x] > row[x]) row[x] = other[x];
    } else if (op == 1) {
      if (other[x] < row[x]) row[x] = other[x];
    } else {
      row[x] = (row[x] + other[x]) * 0.5f;
    }
  }
}

}  // namespace colorsievevector

#endif
