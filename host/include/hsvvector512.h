// The HSV conversions of hsvvector.h sixteen values at a time in 512-bit
// registers, for processors with AVX-512 (see yuvvector512.h for
// NRV_AVX512 and yuv_vector512_usable()): the results of HSV::rgb_to_hsv
// and HSV::hsv_to_rgb bit for bit.  The operations are the scalar ones in
// the same order, except for two divisions by constants, which are formed as
// a product mended by one fused step (unit_from_component, sixtieth): exact
// for the values they meet, as hsvvector_test checks for every one of them.
// Callers compile without fused multiply-adds of the compiler's own making
// (-ffp-contract=off).
#pragma once

#include "hsv.h"
#include "yuvvector512.h"

#ifdef NRV_HAVE_AVX512_PATHS

namespace hsvvector512 {

// mask ? a : b
NRV_AVX512 inline __m512 select(__mmask16 mask, __m512 a, __m512 b) { return _mm512_mask_blend_ps(mask, b, a); }

// a / d for a constant d, as the product with the float nearest 1 / d
// mended once by the remainder a - d q (exact in a fused step).  This is the
// correctly rounded quotient wherever the quotient is a normal float: for
// every integer a in -d .. d with d = 255 or 65535, and for every a from
// 2^-120 up to 360 with d = 60 (both checked whole in hsvvector_test).
NRV_AVX512 inline __m512 divide_by(__m512 a, float d, float reciprocal) {
  const __m512 c = _mm512_set1_ps(reciprocal);
  const __m512 q = _mm512_mul_ps(a, c);
  const __m512 remainder = _mm512_fnmadd_ps(q, _mm512_set1_ps(d), a);
  return _mm512_fmadd_ps(remainder, c, q);
}

// The reciprocal of a constant d in two floats: hi the one nearest 1 / d,
// lo the one nearest the rest 1 / d - hi.
struct SplitReciprocal {
  float hi, lo;
};
constexpr SplitReciprocal split_reciprocal(double d) {
  return {(float)(1.0 / d), (float)(1.0 / d - (double)(float)(1.0 / d))};
}

// a / d in two steps: a hi plus the product a lo, rounded once (one fused
// step).  Their sum is a / d within about 2^-47 of it, and a quotient of a
// whole number up to 65535 in size by 255 or 65535, or of a float by 60,
// lies at least 2^-41 of its size from any halfway point between floats, so this
// is the correctly rounded quotient wherever it and a lo are normal
// floats: for every integer a in -d .. d with d = 255 or 65535, and for
// every a from 2^-100 up to 360 with d = 60 (both checked whole in
// hsvvector512_test).  One step shorter than divide_by.
NRV_AVX512 inline __m512 divide_by_split(__m512 a, SplitReciprocal c) {
  return _mm512_fmadd_ps(a, _mm512_set1_ps(c.hi), _mm512_mul_ps(a, _mm512_set1_ps(c.lo)));
}

// Integer components 0 .. max (255 or 65535) over max: (float)k / max.
NRV_AVX512 inline __m512 unit_from_component(__m512i k, int max) {
  const float m = (float)max;
  return divide_by(_mm512_cvtepi32_ps(k), m, 1.0f / m);
}

// The lanes of x that are 8-bit codes, k / 255 for a k of 0 .. 255 bit for
// bit as unit_from_component gives them (the floats of a frame converted
// from 8 bits): their k in codes (others hold some k that is not theirs).
// -0, no number and values outside 0 .. 1 are none.  For kernels that take
// such lanes' results from tables of 256 made by their own arithmetic.
NRV_AVX512 inline __mmask16 unit8_codes(__m512 x, __m512i& codes) {
  // The nearest whole number of 255 x, held to 255 as unsigned: no number,
  // negatives and the too large (and their integer indefinite) come to 255,
  // whose unit is 1 and not them.
  codes = _mm512_min_epu32(_mm512_cvtps_epi32(_mm512_mul_ps(x, _mm512_set1_ps(255.0f))), _mm512_set1_epi32(255));
  return _mm512_cmpeq_epi32_mask(_mm512_castps_si512(x), _mm512_castps_si512(unit_from_component(codes, 255)));
}

// h / 60 for h from 0 up to 360.  Below 2^-120 the quotient leaves the
// normal floats, where the mended product may be off: then the sixteen are
// divided.  -0 gives +0 (the colour it leads to is the same).
NRV_AVX512 inline __m512 sixtieth(__m512 h) {
  const __mmask16 tiny = _mm512_cmp_ps_mask(h, _mm512_set1_ps(0x1p-120f), _CMP_LT_OQ) &
                         _mm512_cmp_ps_mask(h, _mm512_setzero_ps(), _CMP_NEQ_OQ);
  if (tiny) return _mm512_div_ps(h, _mm512_set1_ps(60.0f));
  return divide_by(h, 60.0f, 1.0f / 60.0f);
}

NRV_AVX512 inline void rgb_to_hsv(__m512 r, __m512 g, __m512 b, __m512& h, __m512& s, __m512& v) {
  const __m512 zero = _mm512_setzero_ps();
  // vmaxps a, b is a > b ? a : b (and vminps a < b ? a : b), NaN and signed
  // zeros alike: mx = r > g ? (r > b ? r : b) : (g > b ? g : b), mn likewise.
  const __m512 mx = _mm512_max_ps(_mm512_max_ps(r, g), b);
  const __m512 mn = _mm512_min_ps(_mm512_min_ps(r, g), b);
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

// Whether the sector bit of each lane is among sectors.
NRV_AVX512 inline __mmask16 in_sectors(__m512i sector, int sectors) {
  return _mm512_test_epi32_mask(sector, _mm512_set1_epi32(sectors));
}

// The lanes whose hue is 0 (of either sign) or from 2^-100 up to 360, 360
// included, where divide_by_split gives h / 60 (hsv_to_rgb_within<true>):
// as integers, the bits of those above 0 less those of 2^-100 lie below the
// span's, and zeros have no bits but the sign.
NRV_AVX512 inline __mmask16 normal_hues(__m512 h) {
  const __m512i bits = _mm512_castps_si512(h);
  const __m512i least = _mm512_castps_si512(_mm512_set1_ps(0x1p-100f));
  const __m512i span = _mm512_sub_epi32(_mm512_castps_si512(_mm512_set1_ps(360.0f)), least);
  return _mm512_cmple_epu32_mask(_mm512_sub_epi32(bits, least), span) |
         _mm512_testn_epi32_mask(bits, _mm512_set1_epi32(0x7fffffff));
}

// hsv_to_rgb with fewer steps for hues within 0 up to 360, 360 included
// (as a hue rotated by less than 360 and wrapped once is): no wrap, and no
// selection for grey, whose saturation of 0 makes p and x equal v already
// (for a value that is a number).  The sector formula gives 360 the colour
// hsv_to_rgb gives it (that of 0).  Hues outside give other colours.
// Normal: every hue is one of normal_hues, so that h / 60 is the split
// product with no test for tiny ones.
template <bool Normal = false>
NRV_AVX512 inline void hsv_to_rgb_within(__m512& r, __m512& g, __m512& b, __m512 h, __m512 s, __m512 v) {
  if constexpr (Normal) h = divide_by_split(h, split_reciprocal(60.0));
  else h = sixtieth(h);
  const __m512i i = _mm512_min_epi32(_mm512_cvttps_epi32(h), _mm512_set1_epi32(5));
  const __m512 f = _mm512_sub_ps(h, _mm512_cvtepi32_ps(i));
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512i sector = _mm512_sllv_epi32(_mm512_set1_epi32(1), i);
  const __mmask16 odd = in_sectors(sector, 0b101010);
  const __m512 p = _mm512_mul_ps(v, _mm512_sub_ps(one, s));
  const __m512 x = _mm512_mul_ps(v, _mm512_sub_ps(one, _mm512_mul_ps(s, select(odd, f, _mm512_sub_ps(one, f)))));
  r = select(in_sectors(sector, 0b100001), v, select(in_sectors(sector, 0b010010), x, p));
  g = select(in_sectors(sector, 0b000110), v, select(in_sectors(sector, 0b001001), x, p));
  b = select(in_sectors(sector, 0b011000), v, select(in_sectors(sector, 0b100100), x, p));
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
  hsv_to_rgb_within(r, g, b, h, s, v);
  // Grey takes v in all three.
  r = _mm512_mask_mov_ps(r, grey, v), g = _mm512_mask_mov_ps(g, grey, v), b = _mm512_mask_mov_ps(b, grey, v);
}

// The same for any hue: sixteen values with one outside 0 .. 360 (or no
// number) go through hsv_to_rgb.
NRV_AVX512 inline void hsv_to_rgb_wrapped(__m512& r, __m512& g, __m512& b, __m512 h, __m512 s, __m512 v) {
  const __mmask16 inside = _mm512_cmp_ps_mask(h, _mm512_setzero_ps(), _CMP_GE_OQ) &
                           _mm512_cmp_ps_mask(h, _mm512_set1_ps(360.0f), _CMP_LE_OQ);
  if (inside != 0xffff) hsv_to_rgb(r, g, b, h, s, v);
  else hsv_to_rgb_within(r, g, b, h, s, v);
}

// HSV::yuv_to_hsv with max 255 of sixteen 8-bit pixels (Y, U and V one lane
// each), through the 8-bit conversions of vec, which must be exact
// (vec.exact): the results of the scalar form bit for bit.
NRV_AVX512 inline void yuv8_to_hsv(const YUVVector512& vec, __m512i y, __m512i u, __m512i v, __m512& h, __m512& s,
                                   __m512& va) {
  __m512i r, g, b;
  vec.yuv_to_rgb(y, u, v, r, g, b);
  rgb_to_hsv(unit_from_component(r, 255), unit_from_component(g, 255), unit_from_component(b, 255), h, s, va);
}

// unit_to_component(x, 255) of sixteen values: held to 0 .. 1 (no number
// to 0), times 255, plus one half, truncated.
NRV_AVX512 inline __m512i component_from_unit8(__m512 x) {
  // vmaxps and vminps give their second operand unless the first is greater
  // (less): NaN becomes 0.
  x = _mm512_min_ps(_mm512_max_ps(x, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
  return _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(x, _mm512_set1_ps(255.0f)), _mm512_set1_ps(0.5f)));
}

// HSV::hsv_to_yuv with max 255 of sixteen pixels, through vec (exact).
NRV_AVX512 inline void hsv_to_yuv8(const YUVVector512& vec, __m512i& y, __m512i& u, __m512i& v, __m512 h, __m512 s,
                                   __m512 va) {
  __m512 r, g, b;
  hsv_to_rgb(r, g, b, h, s, va);
  vec.rgb_to_yuv(component_from_unit8(r), component_from_unit8(g), component_from_unit8(b), y, u, v);
}

// Sixteen 8-bit pixels of N (3 or 4) bytes, RGB or (YUV) YUV through vec,
// as unit floats in lanes, and back: the conversion of KT_CModels::
// transfer_row to and from RGB(A) float bit for bit.  a is 1 for 3-byte
// pixels, and left out when storing them.
template <int N, bool YUV>
NRV_AVX512 inline void load_unit8(const uint8_t* p, const YUVVector512& vec, __m512& r, __m512& g, __m512& b,
                                  __m512& a) {
  const __m512i x = YUVVector512::load_bytes8<N>(p);
  __m512i c0, c1, c2;
  YUVVector512::split_rgb8<N>(x, c0, c1, c2);
  if constexpr (YUV) vec.yuv_to_rgb(c0, c1, c2, c0, c1, c2);
  r = unit_from_component(c0, 255);
  g = unit_from_component(c1, 255);
  b = unit_from_component(c2, 255);
  if constexpr (N == 4) a = unit_from_component(_mm512_srli_epi32(x, 24), 255);
  else a = _mm512_set1_ps(1.0f);
}

template <int N, bool YUV>
NRV_AVX512 inline void store_unit8(uint8_t* p, const YUVVector512& vec, __m512 r, __m512 g, __m512 b, __m512 a) {
  __m512i c0 = component_from_unit8(r), c1 = component_from_unit8(g), c2 = component_from_unit8(b);
  if constexpr (YUV) vec.rgb_to_yuv(c0, c1, c2, c0, c1, c2);
  if constexpr (N == 4) {
    const __m512i x = _mm512_ternarylogic_epi32(c0, _mm512_slli_epi32(c1, 8), _mm512_slli_epi32(c2, 16), 0xfe);
    _mm512_storeu_si512(p, _mm512_or_si512(x, _mm512_slli_epi32(component_from_unit8(a), 24)));
  } else {
    (void)a;
    YUVVector512::store_rgb8<3>(p, nullptr, c0, c1, c2);
  }
}

}  // namespace hsvvector512

#endif
