// The selection's hue, saturation and value (colorsieve_hsv) four pixels at
// a time in 128-bit registers, bit for bit the scalar form: the same
// single-precision operations in the same order, the six cases as
// selections, the last case's quotient in double precision.
#pragma once

#include <emmintrin.h>

namespace colorsievehsv {

inline __m128 pick(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

inline void hsv4(__m128 r, __m128 g, __m128 b, __m128& h, __m128& s, __m128& v) {
  const __m128 g_r = _mm_cmpgt_ps(g, r), r_b = _mm_cmpgt_ps(r, b), g_b = _mm_cmpgt_ps(g, b);
  // The cases in the order the scalar form tests them.
  const __m128 c1 = _mm_and_ps(g_r, r_b);
  const __m128 c2 = _mm_andnot_ps(r_b, _mm_and_ps(g_r, g_b));
  const __m128 c3 = _mm_andnot_ps(_mm_or_ps(r_b, g_b), g_r);
  const __m128 c4 = _mm_andnot_ps(g_r, g_b);
  const __m128 c5 = _mm_andnot_ps(_mm_or_ps(g_r, g_b), r_b);
  const __m128 c6 = _mm_andnot_ps(_mm_or_ps(_mm_or_ps(c1, c2), _mm_or_ps(_mm_or_ps(c3, c4), c5)),
                                  _mm_castsi128_ps(_mm_set1_epi32(-1)));
  const __m128 mx = pick(_mm_or_ps(c1, c2), g, pick(_mm_or_ps(c4, c5), r, b));
  const __m128 mn = pick(_mm_or_ps(c1, c4), b, pick(_mm_or_ps(c2, c3), r, g));
  const __m128 num = pick(_mm_or_ps(c1, c2), _mm_sub_ps(b, r),
                          pick(c3, _mm_sub_ps(r, g), _mm_sub_ps(g, b)));
  const __m128 den = pick(c1, _mm_sub_ps(g, b),
                          pick(c2, _mm_sub_ps(g, r),
                               pick(c3, _mm_sub_ps(b, r), pick(c4, _mm_sub_ps(r, b), _mm_sub_ps(r, g)))));
  const __m128 q = _mm_div_ps(num, den);
  const __m128 two = _mm_set1_ps(2.0f), four = _mm_set1_ps(4.0f), six = _mm_set1_ps(6.0f);
  // The fourth case adds nothing, not even 0.
  __m128 hue = pick(c4, q, _mm_add_ps(pick(_mm_or_ps(c1, c2), two, pick(c3, four, six)), q));
  if (_mm_movemask_ps(c6)) {
    const __m128 dn = _mm_sub_ps(r, g), dd = _mm_sub_ps(b, g);
    const __m128d small = _mm_set1_pd(0.0001), dfour = _mm_set1_pd(4.0);
    const __m128d lo = _mm_add_pd(dfour, _mm_div_pd(_mm_cvtps_pd(dn), _mm_add_pd(_mm_cvtps_pd(dd), small)));
    const __m128d hi = _mm_add_pd(
        dfour, _mm_div_pd(_mm_cvtps_pd(_mm_movehl_ps(dn, dn)),
                          _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(dd, dd)), small)));
    const __m128 last = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
    hue = pick(c6, last, hue);
  }
  h = hue;
  v = mx;
  const __m128 magnitude = _mm_andnot_ps(_mm_castsi128_ps(_mm_set1_epi32((int)0x80000000u)), mx);
  s = _mm_mul_ps(_mm_set1_ps(1.1254902f),
                 _mm_div_ps(_mm_sub_ps(mx, mn), _mm_add_ps(magnitude, _mm_set1_ps(0.1254902f))));
}

}  // namespace colorsievehsv
