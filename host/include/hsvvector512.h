// The HSV conversions of hsvvector.h sixteen values at a time in 512-bit
// registers, for processors with AVX-512 (see yuvvector512.h for
// NRV_AVX512 and yuv_vector512_usable()): the same single-precision
// operations in the same order, so the results are those of
// HSV::rgb_to_hsv and HSV::hsv_to_rgb bit for bit.  Callers compile without
// fused multiply-adds.
#pragma once

#include "hsv.h"
#include "yuvvector512.h"

#ifdef NRV_HAVE_AVX512_PATHS

namespace hsvvector512 {

// mask ? a : b
NRV_AVX512 inline __m512 select(__mmask16 mask, __m512 a, __m512 b) { return _mm512_mask_blend_ps(mask, b, a); }

NRV_AVX512 inline void rgb_to_hsv(__m512 r, __m512 g, __m512 b, __m512& h, __m512& s, __m512& v) {
  const __m512 zero = _mm512_setzero_ps();
  const __m512 mx = select(_mm512_cmp_ps_mask(r, g, _CMP_GT_OQ), select(_mm512_cmp_ps_mask(r, b, _CMP_GT_OQ), r, b),
                           select(_mm512_cmp_ps_mask(g, b, _CMP_GT_OQ), g, b));
  const __m512 mn = select(_mm512_cmp_ps_mask(r, g, _CMP_LT_OQ), select(_mm512_cmp_ps_mask(r, b, _CMP_LT_OQ), r, b),
                           select(_mm512_cmp_ps_mask(g, b, _CMP_LT_OQ), g, b));
  v = mx;
  const __m512 delta = _mm512_sub_ps(mx, mn);
  const __mmask16 grey = _mm512_cmp_ps_mask(mx, zero, _CMP_EQ_OQ) | _mm512_cmp_ps_mask(delta, zero, _CMP_EQ_OQ);
  s = _mm512_maskz_div_ps((__mmask16)~grey, delta, mx);
  const __mmask16 red = _mm512_cmp_ps_mask(r, mx, _CMP_EQ_OQ), green = _mm512_cmp_ps_mask(g, mx, _CMP_EQ_OQ);
  const __m512 q = _mm512_div_ps(
      select(red, _mm512_sub_ps(g, b), select(green, _mm512_sub_ps(b, r), _mm512_sub_ps(r, g))), delta);
  __m512 hue = select(red, q, _mm512_add_ps(select(green, _mm512_set1_ps(2.0f), _mm512_set1_ps(4.0f)), q));
  hue = _mm512_mul_ps(hue, _mm512_set1_ps(60.0f));
  const __m512 full = _mm512_set1_ps(360.0f);
  hue = select(_mm512_cmp_ps_mask(hue, zero, _CMP_LT_OQ), _mm512_add_ps(hue, full), hue);
  hue = select(_mm512_cmp_ps_mask(hue, full, _CMP_GE_OQ), _mm512_sub_ps(hue, full), hue);
  h = _mm512_maskz_mov_ps((__mmask16)~grey, hue);
}

// Hues within -360 .. 360 are converted here; sixteen values with any other
// hue (and colour) go through HSV::hsv_to_rgb one by one.
NRV_AVX512 inline void hsv_to_rgb(__m512& r, __m512& g, __m512& b, __m512 h, __m512 s, __m512 v) {
  const __m512 zero = _mm512_setzero_ps(), full = _mm512_set1_ps(360.0f);
  const __mmask16 grey = _mm512_cmp_ps_mask(s, zero, _CMP_EQ_OQ);
  const __mmask16 near = _mm512_cmp_ps_mask(_mm512_abs_ps(h), full, _CMP_LT_OQ);
  if ((__mmask16)(grey | near) != 0xffff) {
    alignas(64) float hs[16], ss[16], vs[16], rs[16], gs[16], bs[16];
    _mm512_store_ps(hs, h);
    _mm512_store_ps(ss, s);
    _mm512_store_ps(vs, v);
    for (int i = 0; i < 16; i++) HSV::hsv_to_rgb(rs[i], gs[i], bs[i], hs[i], ss[i], vs[i]);
    r = _mm512_load_ps(rs), g = _mm512_load_ps(gs), b = _mm512_load_ps(bs);
    return;
  }
  h = _mm512_maskz_mov_ps((__mmask16)~grey, h);
  h = select(_mm512_cmp_ps_mask(h, zero, _CMP_LT_OQ), _mm512_add_ps(h, full), h);
  h = _mm512_div_ps(h, _mm512_set1_ps(60.0f));
  const __m512i i = _mm512_min_epi32(_mm512_cvttps_epi32(h), _mm512_set1_epi32(5));
  const __m512 f = _mm512_sub_ps(h, _mm512_cvtepi32_ps(i));
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512 p = _mm512_mul_ps(v, _mm512_sub_ps(one, s));
  const __m512 q = _mm512_mul_ps(v, _mm512_sub_ps(one, _mm512_mul_ps(s, f)));
  const __m512 t = _mm512_mul_ps(v, _mm512_sub_ps(one, _mm512_mul_ps(s, _mm512_sub_ps(one, f))));
  const __mmask16 i0 = _mm512_cmpeq_epi32_mask(i, _mm512_set1_epi32(0));
  const __mmask16 i1 = _mm512_cmpeq_epi32_mask(i, _mm512_set1_epi32(1));
  const __mmask16 i2 = _mm512_cmpeq_epi32_mask(i, _mm512_set1_epi32(2));
  const __mmask16 i3 = _mm512_cmpeq_epi32_mask(i, _mm512_set1_epi32(3));
  const __mmask16 i4 = _mm512_cmpeq_epi32_mask(i, _mm512_set1_epi32(4));
  // case 0: v t p; 1: q v p; 2: p v t; 3: p q v; 4: t p v; 5: v p q.
  const __m512 rr = select(i0, v, select(i1, q, select(i2, p, select(i3, p, select(i4, t, v)))));
  const __m512 gg = select(i0, t, select(i1, v, select(i2, v, select(i3, q, select(i4, p, p)))));
  const __m512 bb = select(i0, p, select(i1, p, select(i2, t, select(i3, v, select(i4, v, q)))));
  r = select(grey, v, rr);
  g = select(grey, v, gg);
  b = select(grey, v, bb);
}

}  // namespace hsvvector512

#endif
