// The pixels of the hue keyers (colorkeyshared.h) sixteen at a time in
// 512-bit registers: the reading into r, g, b and HSV, the writing of a
// corrected colour and the opacity, with the results of colorkey_hsv_rows
// bit for bit (the same single-precision operations in the same order, the
// branches as selections).  The keyer's own step comes as key16 of its step:
//
//   __m512 key16(ColorKeyLanes16& lanes, __mmask16& recolour) const
//
// which converts the lanes' r, g, b to what it needs and returns the opacity
// before the offset of sixteen pixels and, in the lanes it sets in recolour,
// their new r, g, b (0..1) or, in lanes.packed_lanes, their new components
// as stored.
//
// For 8-bit RGB and RGBA, 8-bit YUV and YUVA (when the host's vector YUV
// conversions are exact) and float RGB and RGBA; every other model goes pixel
// by pixel.  Only after yuv_vector512_usable() said yes; files including this
// compile without fused multiply-adds.
#pragma once

#include "colorkeyshared.h"
#include "hsvvector512.h"
#include "yuvvector512.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

namespace colorkeyvector {

// The largest float not above x, and the smallest not below it: for a float
// f, f <= x in double is f <= float_at_most(x), and f >= x is
// f >= float_at_least(x) (no number stays no number, so both stay false).
inline float float_at_most(double x) {
  float f = (float)x;
  if ((double)f > x) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}
inline float float_at_least(double x) {
  float f = (float)x;
  if ((double)f < x) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

// A table made from a key's settings (a byte table of an 8-bit model, say),
// kept for every frame and row band after: the last four of each Table and
// Kind are kept, found by the settings they hang on (`key`, an array of
// numbers compared bit for bit), so that a few keyers with different keys do
// not make theirs for every frame.  make() makes a missing one, under the
// lock.
template <class Table, int Kind, class Key, class Make>
std::shared_ptr<const Table> kept_table(const Key& key, const Make& make) {
  struct Kept {
    Key key;
    std::shared_ptr<const Table> table;
  };
  static std::mutex lock;
  static Kept kept[4];
  static int next = 0;
  std::lock_guard<std::mutex> hold(lock);
  for (const Kept& k : kept)
    if (k.table && std::memcmp(k.key.data(), key.data(), sizeof(key)) == 0) return k.table;
  std::shared_ptr<const Table> made = make();
  kept[next] = {key, made};
  next = (next + 1) % 4;
  return made;
}

}  // namespace colorkeyvector

#ifdef NRV_HAVE_AVX512_PATHS

#include <cstdint>

// Where the r, g, b of the lanes came from.
enum class ColorKeySource { float_rgb, byte_rgb, byte_yuv };

struct ColorKeyLanes16 {
  // In: the colour in 0..1.  Out: the corrected colour of the lanes the step
  // recolours (but those in packed_lanes).
  __m512 r, g, b;
  // 8-bit models: the largest of the pixel's R, G, B (0..255, after the YUV
  // conversion) times 256 plus the smallest, which settle its saturation and
  // value.
  __m512i pair;
  // 8-bit models: the pixel's R, G and B themselves (0..255, after the YUV
  // conversion), for steps that sort the pixels by them.
  __m512i ri, gi, bi;
  ColorKeySource source;
  // Recoloured lanes whose new first three components the step gives as
  // they are stored, a byte each (8-bit models only).
  __mmask16 packed_lanes = 0;
  __m512i packed;
};

namespace colorkeyvector {

using hsvvector512::select;

NRV_AVX512 inline __mmask16 lt(__m512 a, __m512 b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
NRV_AVX512 inline __mmask16 le(__m512 a, __m512 b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
NRV_AVX512 inline __mmask16 gt(__m512 a, __m512 b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
NRV_AVX512 inline __mmask16 ge(__m512 a, __m512 b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
NRV_AVX512 inline __mmask16 same(__m512 a) { return _mm512_cmp_ps_mask(a, a, _CMP_EQ_OQ); }
NRV_AVX512 inline __m512 all(float x) { return _mm512_set1_ps(x); }

// std::max(a, b) and std::min(a, b) as the standard library has them
// (a < b ? b : a and b < a ? b : a), each one instruction: vmaxps x, y and
// vminps x, y give y unless x is greater (less), no number and equal zeros
// included.
NRV_AVX512 inline __m512 std_max(__m512 a, __m512 b) { return _mm512_max_ps(b, a); }
NRV_AVX512 inline __m512 std_min(__m512 a, __m512 b) { return _mm512_min_ps(b, a); }

// The hue of hsvvector512::rgb_to_hsv by the same operations, with its
// value v (the largest component), the largest less the smallest (delta) and
// the lanes it takes for grey (sixteen greys, hue 0, need no quotient): the
// saturation is then _mm512_maskz_div_ps(~grey, delta, v), for steps that
// want it only at times.  NonNegative: the smallest component is never below
// 0 (nor -0), so that a largest of 0 comes only with a delta of 0.
template <bool NonNegative = false>
NRV_AVX512 inline void hue_and_value(__m512 r, __m512 g, __m512 b, __m512& h, __m512& v, __m512& delta,
                                     __mmask16& grey) {
  const __m512 zero = _mm512_setzero_ps(), full = _mm512_set1_ps(360.0f);
  // vmaxps a, b is a > b ? a : b, so these are the scalar form's nested
  // choices, NaN and signed zeros alike (as in hsvvector512::rgb_to_hsv).
  const __m512 mx = _mm512_max_ps(_mm512_max_ps(r, g), b);
  const __m512 mn = _mm512_min_ps(_mm512_min_ps(r, g), b);
  v = mx;
  delta = _mm512_sub_ps(mx, mn);
  grey = _mm512_cmp_ps_mask(delta, zero, _CMP_EQ_OQ);
  if constexpr (!NonNegative) grey |= _mm512_cmp_ps_mask(mx, zero, _CMP_EQ_OQ);
  if (grey == 0xffff) {
    h = zero;
    return;
  }
  const __mmask16 red = _mm512_cmp_ps_mask(r, mx, _CMP_EQ_OQ), green = _mm512_cmp_ps_mask(g, mx, _CMP_EQ_OQ);
  const __m512 q = _mm512_div_ps(
      select(red, _mm512_sub_ps(g, b), select(green, _mm512_sub_ps(b, r), _mm512_sub_ps(r, g))), delta);
  __m512 hue = select(red, q, _mm512_add_ps(select(green, all(2.0f), all(4.0f)), q));
  hue = _mm512_mul_ps(hue, all(60.0f));
  hue = select(lt(hue, zero), _mm512_add_ps(hue, full), hue);
  hue = select(ge(hue, full), _mm512_sub_ps(hue, full), hue);
  h = _mm512_maskz_mov_ps((__mmask16)~grey, hue);
}

// The hue of components that are all numbers, none below 0 (8-bit
// components as 0..1, say), by the same operations: greys divide +0 by 1
// where the general form divides by 0 and then takes 0.
NRV_AVX512 inline __m512 hue_of_numbers(__m512 r, __m512 g, __m512 b) {
  const __m512 zero = _mm512_setzero_ps(), full = _mm512_set1_ps(360.0f);
  const __m512 mx = _mm512_max_ps(_mm512_max_ps(r, g), b);
  const __m512 mn = _mm512_min_ps(_mm512_min_ps(r, g), b);
  const __m512 delta = _mm512_sub_ps(mx, mn);
  const __mmask16 grey = _mm512_cmp_ps_mask(delta, zero, _CMP_EQ_OQ);
  // A grey's red is its largest, and g - b is +0.
  const __mmask16 red = _mm512_cmp_ps_mask(r, mx, _CMP_EQ_OQ), green = _mm512_cmp_ps_mask(g, mx, _CMP_EQ_OQ);
  const __m512 q = _mm512_div_ps(select(red, _mm512_sub_ps(g, b), select(green, _mm512_sub_ps(b, r), _mm512_sub_ps(r, g))),
                                 _mm512_mask_mov_ps(delta, grey, all(1.0f)));
  __m512 hue = select(red, q, _mm512_add_ps(select(green, all(2.0f), all(4.0f)), q));
  hue = _mm512_mul_ps(hue, all(60.0f));
  hue = select(lt(hue, zero), _mm512_add_ps(hue, full), hue);
  return select(ge(hue, full), _mm512_sub_ps(hue, full), hue);
}

// The hue alone, for steps that take the saturation and value from
// elsewhere.
template <bool NonNegative = false>
NRV_AVX512 inline __m512 hue_of(__m512 r, __m512 g, __m512 b) {
  __m512 h, v, delta;
  __mmask16 grey;
  hue_and_value<NonNegative>(r, g, b, h, v, delta, grey);
  return h;
}

// i / 255.0f for i in 0..255: the host's mended product, correctly rounded
// for each of them (the tests go over all 256).
NRV_AVX512 inline __m512 unit_of_byte(__m512i i) { return hsvvector512::unit_from_component(i, 255); }

// Sixteen pixels of N (3 or 4) bytes from p, a component a lane, as
// YUVVector512::load_rgb8 and store_rgb8 have them, but with whole-register
// moves where masked ones would be slow: a 3-byte row is read 64 bytes at a
// time while that stays inside the row (more is left than the 48 bytes used:
// `more`) and written as 32 and 16 bytes.
// The bytes of sixteen pixels as read: all 64 of 4-byte pixels; of 3-byte
// pixels the 48 in the low bytes (and what follows them, when `more`).
template <int N>
NRV_AVX512 inline __m512i read_bytes(const uint8_t* p, bool more) {
  if constexpr (N == 4) return _mm512_loadu_si512(p);
  else return more ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi8((1ull << 48) - 1, p);
}

// The components of sixteen pixels from the bytes read_bytes gave.
template <int N>
NRV_AVX512 inline void spread_bytes(__m512i raw, __m512i& c0, __m512i& c1, __m512i& c2) {
  __m512i x = raw;
  if constexpr (N == 3)
    x = _mm512_maskz_permutexvar_epi8(0x7777777777777777ull, _mm512_load_si512(yuv_vector512_indices.spread), raw);
  const __m512i low = _mm512_set1_epi32(0xff);
  c0 = _mm512_and_si512(x, low);
  c1 = _mm512_and_si512(_mm512_srli_epi32(x, 8), low);
  c2 = _mm512_and_si512(_mm512_srli_epi32(x, 16), low);
}

template <int N>
NRV_AVX512 inline void load_bytes(const uint8_t* p, bool more, __m512i& c0, __m512i& c1, __m512i& c2) {
  spread_bytes<N>(read_bytes<N>(p, more), c0, c1, c2);
}

// Sixteen 3-byte pixels, packed into the low 48 bytes, into p by a 32- and a
// 16-byte store (a byte-masked load that follows would wait for a
// byte-masked store).
NRV_AVX512 inline void store_bytes48(uint8_t* p, __m512i packed) {
  _mm256_storeu_si256((__m256i*)p, _mm512_castsi512_si256(packed));
  _mm_storeu_si128((__m128i*)(p + 32), _mm512_extracti32x4_epi32(packed, 2));
}

// The three components (each 0..255) of sixteen 3-byte pixels into p, as
// YUVVector512::store_rgb8<3> stores them; returns the 48 bytes written, in
// the low bytes.
NRV_AVX512 inline __m512i store_bytes3(uint8_t* p, __m512i c0, __m512i c1, __m512i c2) {
  const __m512i x = _mm512_or_si512(_mm512_or_si512(c0, _mm512_slli_epi32(c1, 8)), _mm512_slli_epi32(c2, 16));
  const __m512i packed = _mm512_permutexvar_epi8(_mm512_load_si512(yuv_vector512_indices.pack), x);
  store_bytes48(p, packed);
  return packed;
}

// colorkey_component<M> of an 8-bit model: truncated, held to 0..255 (a
// value that is no number gives 0).
NRV_AVX512 inline __m512i byte_component(__m512 x) {
  const __m512i t = _mm512_cvttps_epi32(x);
  const __m512i kept = _mm512_maskz_mov_epi32(gt(x, _mm512_setzero_ps()), t);
  return _mm512_mask_mov_epi32(kept, ge(x, all(255.0f)), _mm512_set1_epi32(255));
}

// The alpha of colorkey_hsv_rows: m + offset held to 0..1, no number 0.
NRV_AVX512 inline __m512 opacity_of(__m512 m, float offset) {
  const __m512 raw = _mm512_add_ps(m, all(offset));
  const __m512 low = std_max(raw, _mm512_setzero_ps());
  const __m512 held = std_min(low, all(1.0f));
  return _mm512_maskz_mov_ps(same(raw), held);
}

// The components of sixteen pixels of N (3 or 4) floats from the N
// registers read from them (the host's splits of the float conversions).
template <int N>
NRV_AVX512 inline void spread_float(const __m512* x, __m512* c) {
  if constexpr (N == 3) YUVFloat512::split_rgbf(x[0], x[1], x[2], c[0], c[1], c[2]);
  else YUVFloat512::split_rgbaf(x[0], x[1], x[2], x[3], c[0], c[1], c[2], c[3]);
}

// The N registers to store for sixteen pixels of components c.
template <int N>
NRV_AVX512 inline void pack_float(const __m512* c, __m512* x) {
  if constexpr (N == 3) YUVFloat512::join_rgbf(c[0], c[1], c[2], x);
  else YUVFloat512::join_rgbaf(c[0], c[1], c[2], c[3], x);
}

template <int N>
NRV_AVX512 inline void load_float(const float* p, __m512* c) {
  __m512 x[N];
  for (int k = 0; k < N; k++) x[k] = _mm512_loadu_ps(p + 16 * k);
  spread_float<N>(x, c);
}

template <int N>
NRV_AVX512 inline void store_float(float* p, const __m512* c) {
  __m512 x[N];
  pack_float<N>(c, x);
  for (int k = 0; k < N; k++) _mm512_storeu_ps(p + 16 * k, x[k]);
}

// Whether any of three registers of floats holds a signalling no-number.
NRV_AVX512 inline bool signalling3(const __m512* x) {
  constexpr int kSignalling = 0x80;
  return (_mm512_fpclass_ps_mask(x[0], kSignalling) | _mm512_fpclass_ps_mask(x[1], kSignalling) |
          _mm512_fpclass_ps_mask(x[2], kSignalling)) != 0;
}

}  // namespace colorkeyvector

// Sixteens of float pixels fetched ahead of the one keyed.
constexpr int kFloatReadAhead = 16;

// Keys the first pixels of a row of w pixels, sixteen at a time; returns how
// many it did.  yuv: the exact vector conversions for 8-bit YUV models.
// Each pixel's result hangs on that pixel alone, so sixteen pixels the same
// as the sixteen before them (flat areas, bars, borders) take their result;
// sixteen fully opaque pixels that keep their colour are not written.
template <class M, class Step>
NRV_AVX512 int colorkey_hsv_x16(typename M::type* p, int w, const Step& step, bool show_mask,
                               const YUVVector512* yuv) {
  using namespace colorkeyvector;
  using T = typename M::type;
  constexpr int N = M::components;
  const int steps = w / 16;
  bool held = false;
  if constexpr (M::is_float) {
    __m512 last_in[N], last_out[N];
    for (int k = 0; k < steps; k++, p += 16 * N) {
      __m512 x[N];
      // The keying takes long enough a sixteen that the processor's own
      // fetching falls behind the rows: ask for them some steps ahead.
      if (k + kFloatReadAhead < steps) {
        #pragma GCC unroll 4
        for (int i = 0; i < N; i++) __builtin_prefetch(p + 16 * N * kFloatReadAhead + 16 * i, 1, 3);
      }
      #pragma GCC unroll 4
      for (int i = 0; i < N; i++) x[i] = _mm512_loadu_ps(p + 16 * i);
      if (held) {
        // The first register alone tells most sixteens apart from the last
        // (grain, noise); the others are compared only when it is the same.
        __mmask16 differ = _mm512_cmpneq_epi32_mask(_mm512_castps_si512(x[0]), _mm512_castps_si512(last_in[0]));
        if (!differ) {
          #pragma GCC unroll 4
          for (int i = 1; i < N; i++)
            differ |= _mm512_cmpneq_epi32_mask(_mm512_castps_si512(x[i]), _mm512_castps_si512(last_in[i]));
        }
        if (!differ) {
          #pragma GCC unroll 4
          for (int i = 0; i < N; i++) _mm512_storeu_ps(p + 16 * i, last_out[i]);
          continue;
        }
      }
      __m512 c[4];
      spread_float<N>(x, c);
      ColorKeyLanes16 lanes;
      // x / 1.0f is x.
      lanes.r = c[0], lanes.g = c[1], lanes.b = c[2];
      lanes.pair = _mm512_setzero_si512();
      lanes.source = ColorKeySource::float_rgb;
      __mmask16 recolour = 0;
      const __m512 m = step.key16(lanes, recolour);
      const __m512 alpha = opacity_of(m, step.offset);
      // Sixteen opaque pixels the step leaves as they are stay as they are:
      // with alpha, held to 1, when none is above 1; without, times 1, when
      // none is a signalling no-number (which the product quiets).
      if (!show_mask && !recolour && _mm512_cmp_ps_mask(alpha, all(1.0f), _CMP_EQ_OQ) == 0xffff &&
          (N == 4 ? !gt(c[N - 1], alpha) : !signalling3(x))) {
        #pragma GCC unroll 4
        for (int i = 0; i < N; i++) last_in[i] = last_out[i] = x[i];
        held = true;
        continue;
      }
      c[0] = _mm512_mask_mov_ps(c[0], recolour, lanes.r);
      c[1] = _mm512_mask_mov_ps(c[1], recolour, lanes.g);
      c[2] = _mm512_mask_mov_ps(c[2], recolour, lanes.b);
      if (show_mask) c[0] = c[1] = c[2] = alpha;
      if constexpr (N == 4) {
        c[3] = select(gt(c[3], alpha), alpha, c[3]);
      } else {
        for (int i = 0; i < 3; i++) c[i] = _mm512_mul_ps(c[i], alpha);
      }
      __m512 out[N];
      pack_float<N>(c, out);
      #pragma GCC unroll 4
      for (int i = 0; i < N; i++) {
        _mm512_storeu_ps(p + 16 * i, out[i]);
        last_in[i] = x[i], last_out[i] = out[i];
      }
      held = true;
    }
  } else {
    static_assert(sizeof(T) == 1, "8-bit models only");
    uint8_t* q = (uint8_t*)p;
    // The bytes of a block: of 3-byte pixels the low 48.
    constexpr __mmask64 block = N == 4 ? ~0ull : (1ull << 48) - 1;
    __m512i last_in = _mm512_setzero_si512(), last_out = _mm512_setzero_si512();
    for (int k = 0; k < steps; k++, q += 16 * N) {
      const __m512i raw = read_bytes<N>(q, (k + 1) * 16 * N + 16 <= w * N);
      if (held && !_mm512_mask_cmpneq_epi8_mask(block, raw, last_in)) {
        if constexpr (N == 4) _mm512_storeu_si512(q, last_out);
        else store_bytes48(q, last_out);
        continue;
      }
      __m512i c0, c1, c2;
      spread_bytes<N>(raw, c0, c1, c2);
      ColorKeyLanes16 lanes;
      __m512i ir = c0, ig = c1, ib = c2;
      if constexpr (M::is_yuv) {
        if (yuv->fused) {
          const __m512i centre = _mm512_set1_epi32(0x80);
          yuv->yuv_to_rgb_centred_fused(c0, _mm512_cvtepi32_ps(_mm512_sub_epi32(c1, centre)),
                                        _mm512_cvtepi32_ps(_mm512_sub_epi32(c2, centre)), ir, ig, ib);
        } else {
          yuv->yuv_to_rgb(c0, c1, c2, ir, ig, ib);
        }
        const __m512 unit = all(1 / 255.0f);
        lanes.r = _mm512_mul_ps(_mm512_cvtepi32_ps(ir), unit);
        lanes.g = _mm512_mul_ps(_mm512_cvtepi32_ps(ig), unit);
        lanes.b = _mm512_mul_ps(_mm512_cvtepi32_ps(ib), unit);
        lanes.source = ColorKeySource::byte_yuv;
      } else {
        lanes.r = unit_of_byte(ir), lanes.g = unit_of_byte(ig), lanes.b = unit_of_byte(ib);
        lanes.source = ColorKeySource::byte_rgb;
      }
      const __m512i mx = _mm512_max_epi32(_mm512_max_epi32(ir, ig), ib);
      const __m512i mn = _mm512_min_epi32(_mm512_min_epi32(ir, ig), ib);
      lanes.pair = _mm512_or_si512(_mm512_slli_epi32(mx, 8), mn);
      lanes.ri = ir, lanes.gi = ig, lanes.bi = ib;
      __mmask16 recolour = 0;
      const __m512 m = step.key16(lanes, recolour);
      const __m512 alpha = opacity_of(m, step.offset);
      // Sixteen opaque pixels keep their components (times 1, alpha no
      // lower): those the step leaves as they are stay as they are.
      const bool opaque = _mm512_cmp_ps_mask(alpha, all(1.0f), _CMP_EQ_OQ) == 0xffff;
      if (opaque && !show_mask && !(recolour | lanes.packed_lanes)) {
        last_in = last_out = raw;
        held = true;
        continue;
      }
      if constexpr (N == 3) {
        // Sixteen transparent pixels without alpha come out as times 0:
        // black, whatever their colour.
        if (_mm512_cmp_ps_mask(alpha, _mm512_setzero_ps(), _CMP_EQ_OQ) == 0xffff) {
          const __m512i zero = _mm512_setzero_si512();
          const __m512i centre = _mm512_set1_epi32(M::is_yuv ? M::max / 2 + 1 : 0);
          last_out = store_bytes3(q, zero, centre, centre);
          last_in = raw;
          held = true;
          continue;
        }
      }
      if (lanes.packed_lanes) {
        const __m512i low = _mm512_set1_epi32(0xff);
        const __mmask16 at = lanes.packed_lanes;
        c0 = _mm512_mask_and_epi32(c0, at, lanes.packed, low);
        c1 = _mm512_mask_and_epi32(c1, at, _mm512_srli_epi32(lanes.packed, 8), low);
        c2 = _mm512_mask_and_epi32(c2, at, _mm512_srli_epi32(lanes.packed, 16), low);
        recolour &= (__mmask16)~at;
      }
      if (recolour) {
        if constexpr (M::is_yuv) {
          const __m512 scale = all(256.0f);
          __m512i ny, nu, nv;
          yuv->rgb_to_yuv(byte_component(_mm512_mul_ps(lanes.r, scale)),
                          byte_component(_mm512_mul_ps(lanes.g, scale)),
                          byte_component(_mm512_mul_ps(lanes.b, scale)), ny, nu, nv);
          c0 = _mm512_mask_mov_epi32(c0, recolour, ny);
          c1 = _mm512_mask_mov_epi32(c1, recolour, nu);
          c2 = _mm512_mask_mov_epi32(c2, recolour, nv);
        } else {
          const __m512 scale = all(255.0f);
          c0 = _mm512_mask_mov_epi32(c0, recolour, byte_component(_mm512_mul_ps(lanes.r, scale)));
          c1 = _mm512_mask_mov_epi32(c1, recolour, byte_component(_mm512_mul_ps(lanes.g, scale)));
          c2 = _mm512_mask_mov_epi32(c2, recolour, byte_component(_mm512_mul_ps(lanes.b, scale)));
        }
      }
      const __m512 level = _mm512_mul_ps(all(255.0f), alpha);
      if (show_mask) {
        c0 = byte_component(level);
        if constexpr (M::is_yuv) {
          c1 = c2 = _mm512_set1_epi32(M::chroma_offset);
        } else {
          c1 = c2 = c0;
        }
      }
      __m512i out;
      if constexpr (N == 4) {
        const __m512i colour = _mm512_or_si512(_mm512_or_si512(c0, _mm512_slli_epi32(c1, 8)), _mm512_slli_epi32(c2, 16));
        if (opaque) {
          out = _mm512_ternarylogic_epi32(colour, raw, _mm512_set1_epi32((int)0xff000000u), 0xf8);
        } else {
          const __m512i a = _mm512_min_epi32(_mm512_srli_epi32(raw, 24), byte_component(level));
          out = _mm512_or_si512(colour, _mm512_slli_epi32(a, 24));
        }
        _mm512_storeu_si512(q, out);
      } else if (opaque) {
        out = store_bytes3(q, c0, c1, c2);
      } else {
        if constexpr (M::is_yuv) {
          const __m512i centre = _mm512_set1_epi32(M::max / 2 + 1);
          const __m512 centre_f = all((float)(M::max / 2 + 1));
          c0 = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(c0), alpha));
          c1 = _mm512_cvttps_epi32(
              _mm512_add_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(c1, centre)), alpha), centre_f));
          c2 = _mm512_cvttps_epi32(
              _mm512_add_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(c2, centre)), alpha), centre_f));
        } else {
          c0 = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(c0), alpha));
          c1 = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(c1), alpha));
          c2 = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(c2), alpha));
        }
        out = store_bytes3(q, c0, c1, c2);
      }
      last_in = raw, last_out = out;
      held = true;
    }
  }
  return steps * 16;
}

#endif
