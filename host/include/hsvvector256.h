// The HSV conversions of hsvvector.h eight values at a time in 256-bit
// registers, for processors with AVX2 (NRV_AVX2, where avx2_usable()): the
// results of HSV::rgb_to_hsv and HSV::hsv_to_rgb bit for bit.  The
// operations are the scalar ones in the same order, except for two
// divisions by constants: unit_from_component by 255, formed from the byte
// spread over three (a sum of two exact products), and sixtieth, a product
// mended once by its remainder; both exact for the values they meet, as
// hsvvector256_test checks for every one of them.  Callers
// compile without fused multiply-adds (-ffp-contract=off).
#pragma once

#include "hsv.h"
#include "vectorforms.h"
#include "yuvvector256.h"

#ifdef NRV_HAVE_AVX2_PATHS

namespace hsvvector256 {

// mask ? a : b, by the sign bit of each lane of mask.
NRV_AVX2 inline __m256 select(__m256 mask, __m256 a, __m256 b) { return _mm256_blendv_ps(b, a, mask); }

// a / d for a constant d of at most eight significant bits, as the product
// q with the float nearest 1 / d mended once by the remainder a - d q,
// formed exactly with no fused step: q split into its upper twelve bits qh
// and the rest ql, both products with d are exact (twenty bits at most),
// and a - qh d and then less ql d are multiples of q's unit small enough to
// be floats.  The remainder over d (as a product with 1 / d, off by a
// 2^-23 part of half a unit) added to q rounds as the quotient does, since
// that lies at least a thirtieth of a unit from any halfway point for the
// d of 60 and 255.  Exact for every integer a in -255 .. 255 with d = 255,
// and for 0 and every a from 2^-100 up to 360 with d = 60 (both checked
// whole in hsvvector256_test); below 2^-100 the remainder's product leaves
// the normal floats.
NRV_AVX2 inline __m256 divide_by(__m256 a, float d, float reciprocal) {
  const __m256 c = _mm256_set1_ps(reciprocal), dv = _mm256_set1_ps(d);
  const __m256 q = _mm256_mul_ps(a, c);
  const __m256 qh = _mm256_and_ps(q, _mm256_castsi256_ps(_mm256_set1_epi32((int)0xfffff000u)));
  const __m256 ql = _mm256_sub_ps(q, qh);
  const __m256 remainder = _mm256_sub_ps(_mm256_sub_ps(a, _mm256_mul_ps(qh, dv)), _mm256_mul_ps(ql, dv));
  return _mm256_add_ps(q, _mm256_mul_ps(remainder, c));
}

// (float)k / 255 from h = k (1 + 2^8 + 2^16), which is exact as a float:
// k / 255 = h 2^-24 (1 + 2^-24 + 2^-48 ...), and h 2^-24 + h 2^-48 (both
// products exact) rounds as the quotient does for every k in 0 .. 255
// (hsvvector256_test checks each).
NRV_AVX2 inline __m256 unit_from_spread_byte(__m256i h) {
  const __m256 x = _mm256_cvtepi32_ps(h);
  return _mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(0x1p-24f)), _mm256_mul_ps(x, _mm256_set1_ps(0x1p-48f)));
}

// Integer components 0 .. max (255 or 65535) over max: (float)k / max.  By
// the spread byte for 255 (five steps where the mended product takes ten),
// by the division for 65535.
NRV_AVX2 inline __m256 unit_from_component(__m256i k, int max) {
  if (max == 255) return unit_from_spread_byte(_mm256_mullo_epi32(k, _mm256_set1_epi32(0x010101)));
  return _mm256_div_ps(_mm256_cvtepi32_ps(k), _mm256_set1_ps((float)max));
}

// (float)k / 255 of byte C (0 .. 3) of each 32-bit lane of raw (pixels as
// load_bytes8 gives them), from the byte spread by one shuffle into h as
// above: for k of 1 up, the first 24 bits of k / 255 from its leading one
// are those of h (k's own bits from its leading one, k, k, then the zeros
// that lead k), and the bit after them is k's leading one again, with ones
// after it, so the quotient is the float next above h 2^-24: the bits of
// the float h less 24 in the exponent, plus one.  Zero's bits come out
// below 0 and are held to 0.
template <int C>
NRV_AVX2 inline __m256 unit_from_byte(__m256i raw) {
  const __m256i spread = _mm256_setr_epi8(C, C, C, -1, 4 + C, 4 + C, 4 + C, -1, 8 + C, 8 + C, 8 + C, -1, 12 + C, 12 + C,
                                          12 + C, -1, C, C, C, -1, 4 + C, 4 + C, 4 + C, -1, 8 + C, 8 + C, 8 + C, -1,
                                          12 + C, 12 + C, 12 + C, -1);
  const __m256i bits = _mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(raw, spread)));
  return _mm256_castsi256_ps(
      _mm256_max_epi32(_mm256_add_epi32(bits, _mm256_set1_epi32(1 - (24 << 23))), _mm256_setzero_si256()));
}

// h / 60 for 0 and every h from 2^-100 up to 360, no test for others.
NRV_AVX2 inline __m256 sixtieth_normal(__m256 h) { return divide_by(h, 60.0f, 1.0f / 60.0f); }

// h / 60 for h from 0 up to 360.  Eight with one below 2^-100 (other than
// zero) are divided.  -0 gives +0 (the colour it leads to is the same).
NRV_AVX2 inline __m256 sixtieth(__m256 h) {
  const __m256 tiny = _mm256_and_ps(_mm256_cmp_ps(h, _mm256_set1_ps(0x1p-100f), _CMP_LT_OQ),
                                    _mm256_cmp_ps(h, _mm256_setzero_ps(), _CMP_NEQ_OQ));
  if (_mm256_movemask_ps(tiny)) return _mm256_div_ps(h, _mm256_set1_ps(60.0f));
  return sixtieth_normal(h);
}

NRV_AVX2 inline void rgb_to_hsv(__m256 r, __m256 g, __m256 b, __m256& h, __m256& s, __m256& v) {
  const __m256 zero = _mm256_setzero_ps();
  // vmaxps a, b is a > b ? a : b (and vminps a < b ? a : b), NaN and signed
  // zeros alike: mx = r > g ? (r > b ? r : b) : (g > b ? g : b), mn likewise.
  const __m256 mx = _mm256_max_ps(_mm256_max_ps(r, g), b);
  const __m256 mn = _mm256_min_ps(_mm256_min_ps(r, g), b);
  v = mx;
  const __m256 delta = _mm256_sub_ps(mx, mn);
  const __m256 grey = _mm256_or_ps(_mm256_cmp_ps(mx, zero, _CMP_EQ_OQ), _mm256_cmp_ps(delta, zero, _CMP_EQ_OQ));
  s = _mm256_andnot_ps(grey, _mm256_div_ps(delta, mx));
  // One division for the three cases; the red case adds nothing (not even
  // 0, which would turn a quotient of -0 into +0).
  const __m256 red = _mm256_cmp_ps(r, mx, _CMP_EQ_OQ), green = _mm256_cmp_ps(g, mx, _CMP_EQ_OQ);
  const __m256 q = _mm256_div_ps(
      select(red, _mm256_sub_ps(g, b), select(green, _mm256_sub_ps(b, r), _mm256_sub_ps(r, g))), delta);
  __m256 hue = select(red, q, _mm256_add_ps(select(green, _mm256_set1_ps(2.0f), _mm256_set1_ps(4.0f)), q));
  hue = _mm256_mul_ps(hue, _mm256_set1_ps(60.0f));
  const __m256 full = _mm256_set1_ps(360.0f);
  hue = select(_mm256_cmp_ps(hue, zero, _CMP_LT_OQ), _mm256_add_ps(hue, full), hue);
  hue = select(_mm256_cmp_ps(hue, full, _CMP_GE_OQ), _mm256_sub_ps(hue, full), hue);
  h = _mm256_andnot_ps(grey, hue);
}

// A mask (by sign bit) of the lanes whose sector i (0 .. 5) is among the
// bits of sectors: bit i moved up to the sign.
NRV_AVX2 inline __m256 in_sectors(__m256i i, int sectors) {
  return _mm256_castsi256_ps(_mm256_sllv_epi32(_mm256_set1_epi32(sectors), _mm256_sub_epi32(_mm256_set1_epi32(31), i)));
}

// The lanes whose hue is 0 (of either sign) or from 2^-100 up to 360, 360
// included, where sixtieth_normal gives h / 60 (hsv_to_rgb_within<true>):
// as integers, the bits of those above 0 less those of 2^-100 lie below the
// span's (unsigned), and zeros have no bits but the sign.
NRV_AVX2 inline __m256 normal_hues(__m256 h) {
  const __m256i bits = _mm256_castps_si256(h);
  const __m256i least = _mm256_castps_si256(_mm256_set1_ps(0x1p-100f));
  const __m256i span = _mm256_sub_epi32(_mm256_castps_si256(_mm256_set1_ps(360.0f)), least);
  const __m256i above = _mm256_sub_epi32(bits, least);
  const __m256i inside = _mm256_cmpeq_epi32(_mm256_min_epu32(above, span), above);
  const __m256i zero = _mm256_cmpeq_epi32(_mm256_and_si256(bits, _mm256_set1_epi32(0x7fffffff)), _mm256_setzero_si256());
  return _mm256_castsi256_ps(_mm256_or_si256(inside, zero));
}

// hsv_to_rgb with fewer steps for hues within 0 up to 360, 360 included
// (as a hue rotated by less than 360 and wrapped once is): no wrap, and no
// selection for grey, whose saturation of 0 makes p and x equal v already
// (for a value that is a number).  The sector formula gives 360 the colour
// hsv_to_rgb gives it (that of 0).  Hues outside give other colours.
// Normal: every hue is one of normal_hues, so that h / 60 needs no test
// for tiny ones.  Divide: h / 60 by the division instruction instead (exact
// for every hue, one step where the mended product takes nine), for kernels
// whose other steps leave the divider free more often than the multipliers.
template <bool Normal = false, bool Divide = false>
NRV_AVX2 inline void hsv_to_rgb_within(__m256& r, __m256& g, __m256& b, __m256 h, __m256 s, __m256 v) {
  if constexpr (Divide) h = _mm256_div_ps(h, _mm256_set1_ps(60.0f));
  else if constexpr (Normal) h = sixtieth_normal(h);
  else h = sixtieth(h);
  const __m256i i = _mm256_min_epi32(_mm256_cvttps_epi32(h), _mm256_set1_epi32(5));
  const __m256 f = _mm256_sub_ps(h, _mm256_cvtepi32_ps(i));
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 odd = in_sectors(i, 0b101010);
  const __m256 p = _mm256_mul_ps(v, _mm256_sub_ps(one, s));
  const __m256 x =
      _mm256_mul_ps(v, _mm256_sub_ps(one, _mm256_mul_ps(s, select(odd, f, _mm256_sub_ps(one, f)))));
  r = select(in_sectors(i, 0b100001), v, select(in_sectors(i, 0b010010), x, p));
  g = select(in_sectors(i, 0b000110), v, select(in_sectors(i, 0b001001), x, p));
  b = select(in_sectors(i, 0b011000), v, select(in_sectors(i, 0b100100), x, p));
}

// Hues within -360 .. 360 are converted here; eight values with any other
// hue (and colour) go through HSV::hsv_to_rgb one by one.
NRV_AVX2 inline void hsv_to_rgb(__m256& r, __m256& g, __m256& b, __m256 h, __m256 s, __m256 v) {
  const __m256 zero = _mm256_setzero_ps(), full = _mm256_set1_ps(360.0f);
  const __m256 grey = _mm256_cmp_ps(s, zero, _CMP_EQ_OQ);
  const __m256 magnitude = _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_set1_epi32((int)0x80000000u)), h);
  const __m256 near = _mm256_cmp_ps(magnitude, full, _CMP_LT_OQ);
  if (_mm256_movemask_ps(_mm256_or_ps(grey, near)) != 0xff) {
    alignas(32) float hs[8], ss[8], vs[8], rs[8], gs[8], bs[8];
    _mm256_store_ps(hs, h);
    _mm256_store_ps(ss, s);
    _mm256_store_ps(vs, v);
    for (int i = 0; i < 8; i++) HSV::hsv_to_rgb(rs[i], gs[i], bs[i], hs[i], ss[i], vs[i]);
    r = _mm256_load_ps(rs), g = _mm256_load_ps(gs), b = _mm256_load_ps(bs);
    return;
  }
  h = _mm256_andnot_ps(grey, h);
  h = select(_mm256_cmp_ps(h, zero, _CMP_LT_OQ), _mm256_add_ps(h, full), h);
  hsv_to_rgb_within(r, g, b, h, s, v);
  // Grey takes v in all three.
  r = select(grey, v, r), g = select(grey, v, g), b = select(grey, v, b);
}

// The same for any hue: eight values with one outside 0 .. 360 (or no
// number) go through hsv_to_rgb.
NRV_AVX2 inline void hsv_to_rgb_wrapped(__m256& r, __m256& g, __m256& b, __m256 h, __m256 s, __m256 v) {
  const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(h, _mm256_setzero_ps(), _CMP_GE_OQ),
                                      _mm256_cmp_ps(h, _mm256_set1_ps(360.0f), _CMP_LE_OQ));
  if (_mm256_movemask_ps(inside) != 0xff) hsv_to_rgb(r, g, b, h, s, v);
  else hsv_to_rgb_within(r, g, b, h, s, v);
}

// unit_to_component(x, 255) of eight values: held to 0 .. 1 (no number
// to 0), times 255, plus one half, truncated.
NRV_AVX2 inline __m256i component_from_unit8(__m256 x) {
  // vmaxps and vminps give their second operand unless the first is greater
  // (less): NaN becomes 0.
  x = _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

// HSV::yuv_to_hsv with max 255 of eight 8-bit pixels (Y, U and V one lane
// each), through the 8-bit conversions of vec, which must be exact
// (vec.exact): the results of the scalar form bit for bit.
NRV_AVX2 inline void yuv8_to_hsv(const YUVVector256& vec, __m256i y, __m256i u, __m256i v, __m256& h, __m256& s,
                                 __m256& va) {
  __m256i r, g, b;
  vec.yuv_to_rgb(y, u, v, r, g, b);
  rgb_to_hsv(unit_from_component(r, 255), unit_from_component(g, 255), unit_from_component(b, 255), h, s, va);
}

// HSV::hsv_to_yuv with max 255 of eight pixels, through vec (exact).
NRV_AVX2 inline void hsv_to_yuv8(const YUVVector256& vec, __m256i& y, __m256i& u, __m256i& v, __m256 h, __m256 s,
                                 __m256 va) {
  __m256 r, g, b;
  hsv_to_rgb(r, g, b, h, s, va);
  vec.rgb_to_yuv(component_from_unit8(r), component_from_unit8(g), component_from_unit8(b), y, u, v);
}

}  // namespace hsvvector256

#endif
