// The HSV conversions of hsv.h four values at a time in 128-bit registers,
// with the results of HSV::rgb_to_hsv and HSV::hsv_to_rgb bit for bit: the
// same single-precision operations in the same order, the branches as
// selections.  Header only, for the kernels of plug-ins that convert to HSV.
#pragma once

#include "hsv.h"

#include <emmintrin.h>

namespace hsvvector {

inline __m128 select(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// HSV::rgb_to_hsv of four pixels.
inline void rgb_to_hsv(__m128 r, __m128 g, __m128 b, __m128& h, __m128& s, __m128& v) {
  const __m128 zero = _mm_setzero_ps();
  // mx = r > g ? (r > b ? r : b) : (g > b ? g : b), mn likewise with <.
  const __m128 mx = select(_mm_cmpgt_ps(r, g), select(_mm_cmpgt_ps(r, b), r, b), select(_mm_cmpgt_ps(g, b), g, b));
  const __m128 mn = select(_mm_cmplt_ps(r, g), select(_mm_cmplt_ps(r, b), r, b), select(_mm_cmplt_ps(g, b), g, b));
  v = mx;
  const __m128 delta = _mm_sub_ps(mx, mn);
  const __m128 grey = _mm_or_ps(_mm_cmpeq_ps(mx, zero), _mm_cmpeq_ps(delta, zero));
  s = _mm_andnot_ps(grey, _mm_div_ps(delta, mx));
  // One division for the three cases: (g - b), 2 + (b - r) or 4 + (r - g)
  // over delta.  The red case adds nothing (not even 0, which would turn a
  // quotient of -0 into +0).
  const __m128 red = _mm_cmpeq_ps(r, mx), green = _mm_cmpeq_ps(g, mx);
  const __m128 q = _mm_div_ps(select(red, _mm_sub_ps(g, b), select(green, _mm_sub_ps(b, r), _mm_sub_ps(r, g))), delta);
  __m128 hue = select(red, q, _mm_add_ps(select(green, _mm_set1_ps(2.0f), _mm_set1_ps(4.0f)), q));
  hue = _mm_mul_ps(hue, _mm_set1_ps(60.0f));
  hue = select(_mm_cmplt_ps(hue, zero), _mm_add_ps(hue, _mm_set1_ps(360.0f)), hue);
  hue = select(_mm_cmpge_ps(hue, _mm_set1_ps(360.0f)), _mm_sub_ps(hue, _mm_set1_ps(360.0f)), hue);
  h = _mm_andnot_ps(grey, hue);
}

// HSV::hsv_to_rgb of four pixels.  Hues within -360 .. 360 (which fmodf
// leaves as they are) are converted here; a group with any other hue (far
// out, infinite or no number) and colour goes through HSV::hsv_to_rgb pixel by
// pixel.
inline void hsv_to_rgb(__m128& r, __m128& g, __m128& b, __m128 h, __m128 s, __m128 v) {
  const __m128 zero = _mm_setzero_ps(), full = _mm_set1_ps(360.0f);
  const __m128 grey = _mm_cmpeq_ps(s, zero);
  const __m128 magnitude = _mm_andnot_ps(_mm_castsi128_ps(_mm_set1_epi32((int)0x80000000u)), h);
  // NaN compares false: such a lane is not "near".
  const __m128 near = _mm_cmplt_ps(magnitude, full);
  if (_mm_movemask_ps(_mm_or_ps(grey, near)) != 15) {
    alignas(16) float hs[4], ss[4], vs[4], rs[4], gs[4], bs[4];
    _mm_store_ps(hs, h);
    _mm_store_ps(ss, s);
    _mm_store_ps(vs, v);
    for (int i = 0; i < 4; i++) HSV::hsv_to_rgb(rs[i], gs[i], bs[i], hs[i], ss[i], vs[i]);
    r = _mm_load_ps(rs), g = _mm_load_ps(gs), b = _mm_load_ps(bs);
    return;
  }
  // Grey lanes take v whatever their hue; give them hue 0 so that nothing
  // below sees a wild value.
  h = _mm_andnot_ps(grey, h);
  h = select(_mm_cmplt_ps(h, zero), _mm_add_ps(h, full), h);
  h = _mm_div_ps(h, _mm_set1_ps(60.0f));
  // h is not negative: floor is truncation.
  __m128i i = _mm_cvttps_epi32(h);
  i = _mm_min_epi16(i, _mm_set1_epi32(5));  // 0 .. 6 fit in the low half
  const __m128 f = _mm_sub_ps(h, _mm_cvtepi32_ps(i));
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 p = _mm_mul_ps(v, _mm_sub_ps(one, s));
  const __m128 q = _mm_mul_ps(v, _mm_sub_ps(one, _mm_mul_ps(s, f)));
  const __m128 t = _mm_mul_ps(v, _mm_sub_ps(one, _mm_mul_ps(s, _mm_sub_ps(one, f))));
  auto is = [&](int k) { return _mm_castsi128_ps(_mm_cmpeq_epi32(i, _mm_set1_epi32(k))); };
  const __m128 i0 = is(0), i1 = is(1), i2 = is(2), i3 = is(3), i4 = is(4);
  // case 0: v t p; 1: q v p; 2: p v t; 3: p q v; 4: t p v; 5: v p q.
  __m128 rr = select(i0, v, select(i1, q, select(i2, p, select(i3, p, select(i4, t, v)))));
  __m128 gg = select(i0, t, select(i1, v, select(i2, v, select(i3, q, select(i4, p, p)))));
  __m128 bb = select(i0, p, select(i1, p, select(i2, t, select(i3, v, select(i4, v, q)))));
  r = select(grey, v, rr);
  g = select(grey, v, gg);
  b = select(grey, v, bb);
}

}  // namespace hsvvector
