// The nudge plug-ins' kernels sixteen (or more) pixels at a time where the
// processor has AVX-512, each giving exactly what the per-pixel form in
// nudge.h gives:
//   NudgeYUV512        the host's 8-bit RGB <-> YUV conversions; the forward
//                      one with fewer operations than YUVVector512's plain
//                      form (every term's rounding checked against the host's
//                      tables when made), or in YUVVector512's fused form
//                      where the host's conversion has it; the backward one
//                      the host's.
//   NudgeBack512       the host's 8-bit YUV to RGB sixty-four pixels at a
//                      time through byte tables (checked against the host's
//                      tables when made).
//   gather_own_row     planes of the frame's own model moved by whole pixels:
//                      three shifted loads blended by component, any of the
//                      8-bit, 16-bit and float models of 3 or 4 components.
//   float helpers      float RGB(A) to 8-bit components as the host's
//                      conversion rounds them, and 8-bit Y, U, V to float RGB
//                      as yuvnudge converts them.
// Functions marked NRV_AVX512 may only be called after
// yuv_vector512_usable() said yes.  Files including this build without fused
// multiply-adds (-ffp-contract=off).
#pragma once

#include "hsvvector512.h"
#include "yuv.h"
#include "yuvvector512.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef NRV_HAVE_AVX512_PATHS

namespace nudge {

class NudgeYUV512 {
 public:
  explicit NudgeYUV512(const YUV& yuv) : back(yuv) {
    fused = back.exact && back.fused && back.fused_form == YUVVector512::fused_form_host;
    const float c[9] = {yuv.r_to_y_f, yuv.g_to_y_f, yuv.b_to_y_f, yuv.r_to_u_f, yuv.g_to_u_f,
                        yuv.b_to_u_f, yuv.r_to_v_f, yuv.g_to_v_f, yuv.b_to_v_f};
    const int* tables[9] = {yuv.r_to_y8, yuv.g_to_y8, yuv.b_to_y8, yuv.r_to_u8, yuv.g_to_u8,
                            yuv.b_to_u8, yuv.r_to_v8, yuv.g_to_v8, yuv.b_to_v8};
    const int round[3] = {yuv.y_round8, yuv.uv_round8, yuv.uv_round8};
    const int lo[3] = {yuv.y_min8, yuv.uv_min8, yuv.uv_min8}, hi[3] = {yuv.y_max8, yuv.uv_max8, yuv.uv_max8};
    exact = back.exact;
    for (int k = 0; k < 9; k++) {
      factor[k] = c[k] * 65536.0f;
      // The vector form rounds the sum of product and half towards zero:
      // luma's and the positive chroma terms are those of positive
      // coefficients, the others of negative ones.
      const bool positive = k < 3 || k == 5 || k == 6;
      exact = exact && (positive ? factor[k] >= 0.0f : factor[k] <= 0.0f);
      half[k] = positive ? 0.5f : -0.5f;
    }
    // Luma's rounding carried in its first term where the half added to it
    // stays exact and the sum below 2^24, where rounding towards zero keeps
    // every whole number (checked with every term below).
    fold_y_round = round[0] >= 0 && round[0] < (1 << 22) && factor[0] * 255.0f + (float)round[0] < 16777216.0f;
    for (int k = 0; k < 9; k++)
      for (int i = 0; i < 256; i++)
        exact = exact && term_of(k, (float)i, k == 0 && fold_y_round ? round[0] : 0) ==
                             tables[k][i] + (k == 0 && fold_y_round ? round[0] : 0);
    for (int o = 0; o < 3; o++) {
      // The sums are separable: their least and greatest values over every
      // triple are the sums of each table's, so a limit no triple passes
      // needs no clamp.
      long least = round[o], most = round[o];
      for (int t = 3 * o; t < 3 * o + 3; t++) {
        least += *std::min_element(tables[t], tables[t] + 256);
        most += *std::max_element(tables[t], tables[t] + 256);
      }
      clamp_low[o] = (least >> 16) < lo[o];
      clamp_high[o] = (most >> 16) > hi[o];
      for (int l = 0; l < 16; l++) {
        lanes.round[o][l] = o == 0 && fold_y_round ? 0 : round[o];
        lanes.lo[o][l] = lo[o], lanes.hi[o][l] = hi[o];
      }
      // The saturating packs of store_rgb8_clamped hold to 0 and 255.
      clamp_low_bytes[o] = clamp_low[o] && lo[o] != 0;
      clamp_high_bytes[o] = clamp_high[o] && hi[o] != 255;
      clamp_low[3] = clamp_low[3] || clamp_low[o] || clamp_high[o];
      clamp_low_bytes[3] = clamp_low_bytes[3] || clamp_low_bytes[o] || clamp_high_bytes[o];
    }
    for (int k = 0; k < 9; k++)
      for (int l = 0; l < 16; l++) {
        lanes.factor[k][l] = factor[k];
        lanes.half[k][l] = half[k] + (k == 0 && fold_y_round ? (float)round[0] : 0.0f);
      }
  }

  // R, G, B (each 0 .. 255, one per 32-bit lane) to Y, U, V.
  NRV_AVX512 void rgb_to_yuv(__m512i r, __m512i g, __m512i b, __m512i& y, __m512i& u, __m512i& v) const {
    convert(r, g, b, y, u, v, clamp_low, clamp_high, Plan{fold_y_round, clamp_low[3]});
  }

  // The same, held only to those limits that are not 0 or 255: for
  // YUVVector512::store_rgb8_clamped, whose saturating packs hold to those.
  // Loops take the plan once (into a local, which their stores cannot
  // change) and give it to every step.
  struct Plan {
    bool fold_y_round, clamp;
  };
  Plan plan_for_bytes() const { return Plan{fold_y_round, clamp_low_bytes[3]}; }
  NRV_AVX512 void rgb_to_yuv_for_bytes(__m512i r, __m512i g, __m512i b, __m512i& y, __m512i& u, __m512i& v,
                                       Plan plan) const {
    convert(r, g, b, y, u, v, clamp_low_bytes, clamp_high_bytes, plan);
  }

  NRV_AVX512 void yuv_to_rgb(__m512i y, __m512i u, __m512i v, __m512i& r, __m512i& g, __m512i& b) const {
    back.yuv_to_rgb(y, u, v, r, g, b);
  }

  // rgb_to_yuv_for_bytes in YUVVector512's fused form (fewer operations),
  // where `fused` says that form is the host's: the same results once
  // stored by saturating packs, to which limits of 0 and 255 are left.
  NRV_AVX512 void rgb_to_yuv_fused(__m512i r, __m512i g, __m512i b, __m512i& y, __m512i& u, __m512i& v) const {
    back.rgb_to_yuv_fused<YUVVector512::fused_form_host, true>(r, g, b, y, u, v);
  }

  // Whether these give the host's tables' results for every component.
  bool exact = false;
  // Whether rgb_to_yuv_fused may be used.
  bool fused = false;

 private:
  // A term as the vector form reckons it: the single-precision product,
  // plus a half of the coefficient's sign and `plus`, that sum rounded
  // towards zero to single precision and truncated.  For a product p of
  // either sign that is lround(p) + plus (from 2^23 on p is whole and the
  // half is rounded away), which the host's tables hold.
  int term_of(int k, float x, int plus) const {
    const float p = factor[k] * x;
    const double sum = (double)p + (double)(half[k] + (float)plus);
    float q = (float)sum;
    if (half[k] > 0 ? (double)q > sum : (double)q < sum) q = std::nextafter(q, 0.0f);
    return (int)q;
  }

  // Every term in three operations and no test, so that the loops around
  // stay short.
  NRV_AVX512 __m512i term(__m512 x, int k) const {
    const __m512 p = _mm512_mul_ps(_mm512_load_ps(lanes.factor[k]), x);
    const __m512 h = _mm512_load_ps(lanes.half[k]);
    if (k < 3 || k == 5 || k == 6)
      return _mm512_cvttps_epi32(_mm512_add_round_ps(p, h, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
    return _mm512_cvttps_epi32(_mm512_add_round_ps(p, h, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC));
  }

  // low[0..2], high[0..2]: the clamps of each output, looked at where
  // plan.clamp (any of them) holds.
  NRV_AVX512 void convert(__m512i r, __m512i g, __m512i b, __m512i& y, __m512i& u, __m512i& v, const bool* low,
                          const bool* high, Plan plan) const {
    const __m512 rf = _mm512_cvtepi32_ps(r), gf = _mm512_cvtepi32_ps(g), bf = _mm512_cvtepi32_ps(b);
    __m512i out[3];
    for (int o = 0; o < 3; o++) {
      __m512i s = _mm512_add_epi32(_mm512_add_epi32(term(rf, 3 * o), term(gf, 3 * o + 1)), term(bf, 3 * o + 2));
      if (o != 0 || !plan.fold_y_round) s = _mm512_add_epi32(s, _mm512_load_si512(lanes.round[o]));
      s = _mm512_srai_epi32(s, 16);
      if (plan.clamp) {
        if (low[o]) s = _mm512_max_epi32(s, _mm512_load_si512(lanes.lo[o]));
        if (high[o]) s = _mm512_min_epi32(s, _mm512_load_si512(lanes.hi[o]));
      }
      out[o] = s;
    }
    y = out[0], u = out[1], v = out[2];
  }

  struct Lanes {
    alignas(64) float factor[9][16];
    alignas(64) float half[9][16];
    alignas(64) int round[3][16];
    alignas(64) int lo[3][16];
    alignas(64) int hi[3][16];
  };
  Lanes lanes;
  YUVVector512 back;
  float factor[9], half[9];
  bool fold_y_round = false;
  // Per output, then (last) whether any of the six holds: one test where
  // none does.
  bool clamp_low[4] = {}, clamp_high[3] = {}, clamp_low_bytes[4] = {}, clamp_high_bytes[3] = {};
};

// The host's 8-bit YUV to RGB sixty-four pixels at a time in bytes.  With
// the luma table Y * 65536 + 0x8000, R = Y + ((0x8000 + v_to_r[V]) >> 16)
// held to 0..255 exactly, likewise B from U: byte tables of the positive and
// negative part of that step, added and taken away with saturation.  G's
// step is ((0x8000 + u_to_g[U]) + v_to_g[V]) >> 16: the sum of both terms'
// whole parts and the carry of their 16-bit fractions fu(U) + fv(V), in
// 16-bit lanes.  That carry is fu(U) > 65535 - fv(V), which holds exactly
// when the count of complements 65535 - fv below fu(U) is greater than the
// count below 65535 - fv(V): two byte tables and one comparison.  `exact`
// says whether the host's tables have that form; `split` whether the red
// and blue steps take the sign of the chroma less 128, so that each of
// their four tables is read in one half.
class NudgeBack512 {
 public:
  explicit NudgeBack512(const YUV& yuv) {
    exact = yuv_vector512_usable();
    alignas(64) uint8_t t[kTables][256];
    int ufrac[256], complement[256];
    for (int i = 0; i < 256; i++) {
      const int a = 0x8000 + yuv.u_to_g8[i];
      ufrac[i] = a & 0xffff, complement[i] = 65535 - (yuv.v_to_g8[i] & 0xffff);
    }
    for (int i = 0; i < 256; i++) {
      exact = exact && yuv.y_to_rgb8[i] == i * 65536 + 0x8000;
      const int r = (0x8000 + yuv.v_to_r8[i]) >> 16, b = (0x8000 + yuv.u_to_b8[i]) >> 16;
      const int uh = (0x8000 + yuv.u_to_g8[i]) >> 16, vh = yuv.v_to_g8[i] >> 16;
      int below_u = 0, below_v = 0;
      for (int j = 0; j < 256; j++) below_u += complement[j] < ufrac[i], below_v += complement[j] < complement[i];
      // The whole parts with 128 added, V's with room for the carry.
      exact = exact && r >= -255 && r <= 255 && b >= -255 && b <= 255 && uh >= -128 && uh <= 127 &&
              vh >= -128 && vh <= 126 && below_u <= 255;
      t[R_UP][i] = (uint8_t)(r > 0 ? r : 0), t[R_DOWN][i] = (uint8_t)(r < 0 ? -r : 0);
      t[B_UP][i] = (uint8_t)(b > 0 ? b : 0), t[B_DOWN][i] = (uint8_t)(b < 0 ? -b : 0);
      t[GU_WHOLE][i] = (uint8_t)(uh + 128), t[GV_WHOLE][i] = (uint8_t)(vh + 128);
      t[GU_RANK][i] = (uint8_t)below_u, t[GV_RANK][i] = (uint8_t)below_v;
    }
    for (int i = 0; i < 256; i++)
      split = split && (i < 128 ? t[R_UP][i] == 0 && t[B_UP][i] == 0 : t[R_DOWN][i] == 0 && t[B_DOWN][i] == 0);
    memcpy(tables, t, sizeof tables);
  }

  // Y, U, V of sixty-four pixels, one byte each, to R, G, B.
  NRV_AVX512 void yuv_to_rgb(__m512i y, __m512i u, __m512i v, __m512i& r, __m512i& g, __m512i& b) const {
    const __mmask64 u_high = _mm512_movepi8_mask(u), v_high = _mm512_movepi8_mask(v);
    if (split) {
      r = _mm512_subs_epu8(_mm512_adds_epu8(y, look_upper(R_UP, v, v_high)), look_lower(R_DOWN, v, v_high));
      b = _mm512_subs_epu8(_mm512_adds_epu8(y, look_upper(B_UP, u, u_high)), look_lower(B_DOWN, u, u_high));
    } else {
      r = _mm512_subs_epu8(_mm512_adds_epu8(y, look(R_UP, v, v_high)), look(R_DOWN, v, v_high));
      b = _mm512_subs_epu8(_mm512_adds_epu8(y, look(B_UP, u, u_high)), look(B_DOWN, u, u_high));
    }
    const __mmask64 carry = _mm512_cmpgt_epu8_mask(look(GU_RANK, u, u_high), look(GV_RANK, v, v_high));
    const __m512i gu = look(GU_WHOLE, u, u_high);
    const __m512i gv = _mm512_mask_sub_epi8(look(GV_WHOLE, v, v_high), carry, look(GV_WHOLE, v, v_high),
                                            _mm512_set1_epi32(-1));
    // Y + (uh + 128 - 256) + (vh + 128 + carry) in 16-bit lanes of the low
    // and the high eight bytes of every 128 bits, put back in order by the
    // saturating pack.
    const __m512i zero = _mm512_setzero_si512(), ones = _mm512_set1_epi32(-1);
    __m512i s[2];
    for (int half = 0; half < 2; half++)
      s[half] = _mm512_add_epi16(widen(half, y, zero), _mm512_add_epi16(widen(half, gu, ones), widen(half, gv, zero)));
    g = _mm512_packus_epi16(s[0], s[1]);
  }

  bool exact = false;
  // Whether the red and blue steps are 0 or less for chroma below 128 and 0
  // or more from 128 on, so that their positive parts are looked up in the
  // upper half of their tables alone and the negative ones in the lower
  // half (the other half holding 0).
  bool split = true;

 private:
  enum { R_UP, R_DOWN, B_UP, B_DOWN, GU_WHOLE, GV_WHOLE, GU_RANK, GV_RANK, kTables };

  // 16-bit lanes of lo's bytes with hi's above them: the low (half 0) or
  // the high eight bytes of every 128 bits.
  NRV_AVX512 static __m512i widen(int half, __m512i lo, __m512i hi) {
    return half ? _mm512_unpackhi_epi8(lo, hi) : _mm512_unpacklo_epi8(lo, hi);
  }

  // Entry index of table k, 256 bytes as four registers.
  NRV_AVX512 __m512i look(int k, __m512i index, __mmask64 high) const {
    const __m512i* t = (const __m512i*)tables[k];
    const __m512i lo = _mm512_permutex2var_epi8(_mm512_load_si512(t), index, _mm512_load_si512(t + 1));
    const __m512i hi = _mm512_permutex2var_epi8(_mm512_load_si512(t + 2), index, _mm512_load_si512(t + 3));
    return _mm512_mask_blend_epi8(high, lo, hi);
  }

  // look for a table whose lower (upper) half holds 0: only the other half.
  NRV_AVX512 __m512i look_upper(int k, __m512i index, __mmask64 high) const {
    const __m512i* t = (const __m512i*)tables[k];
    return _mm512_maskz_permutex2var_epi8(high, _mm512_load_si512(t + 2), index, _mm512_load_si512(t + 3));
  }
  NRV_AVX512 __m512i look_lower(int k, __m512i index, __mmask64 high) const {
    const __m512i* t = (const __m512i*)tables[k];
    return _mm512_maskz_permutex2var_epi8(~high, _mm512_load_si512(t), index, _mm512_load_si512(t + 1));
  }

  alignas(64) uint8_t tables[kTables][256];
};

inline const NudgeBack512* nudge_back512() {
  if (!yuv_vector512_usable()) return nullptr;
  static const NudgeBack512 vector(YUV::yuv);
  return vector.exact ? &vector : nullptr;
}

// Byte moves between sixty-four pixels of 3 or 4 bytes and one byte per
// pixel: plane c out of three vectors of 3-byte pixels in two steps, and the
// reverse, first R and G, then B.
struct ByteIndices {
  alignas(64) uint8_t split_a[3][64], split_b[3][64];
  alignas(64) uint8_t join3_a[3][64], join3_b[3][64];
  alignas(64) uint8_t join4_a[4][64], join4_b[4][64];
  constexpr ByteIndices() : split_a(), split_b(), join3_a(), join3_b(), join4_a(), join4_b() {
    for (int c = 0; c < 3; c++)
      for (int i = 0; i < 64; i++) {
        const int e = 3 * i + c;
        split_a[c][i] = (uint8_t)(e < 128 ? e : 0);
        split_b[c][i] = (uint8_t)(e < 128 ? i : 64 + (e - 128));
      }
    for (int k = 0; k < 3; k++)
      for (int l = 0; l < 64; l++) {
        const int e = 64 * k + l, pixel = e / 3, c = e % 3;
        join3_a[k][l] = (uint8_t)(c == 0 ? pixel : (c == 1 ? 64 + pixel : 0));
        join3_b[k][l] = (uint8_t)(c == 2 ? 64 + pixel : l);
      }
    for (int k = 0; k < 4; k++)
      for (int l = 0; l < 64; l++) {
        const int pixel = 16 * k + l / 4, c = l % 4;
        join4_a[k][l] = (uint8_t)(c == 0 ? pixel : (c == 1 ? 64 + pixel : 0));
        join4_b[k][l] = (uint8_t)(c == 2 ? 64 + pixel : l);
      }
  }
};
inline constexpr ByteIndices byte_indices{};

// Byte c of each of the sixty-four 3-byte pixels at p.
NRV_AVX512 inline __m512i load_plane8(const uint8_t* p, int c) {
  const __m512i t = _mm512_permutex2var_epi8(_mm512_loadu_si512(p), _mm512_load_si512(byte_indices.split_a[c]),
                                             _mm512_loadu_si512(p + 64));
  return _mm512_permutex2var_epi8(t, _mm512_load_si512(byte_indices.split_b[c]), _mm512_loadu_si512(p + 128));
}

// Sixty-four pixels of N bytes to p from planes a, b, c; 4-byte pixels take
// their fourth byte from alpha (another row), or keep the one p holds.
// Vector k of store_planes8's output, its colour bytes (the alpha bytes of
// 4-byte pixels aside).
template <int N>
NRV_AVX512 inline __attribute__((always_inline)) __m512i joined_planes8(int k, __m512i a, __m512i b, __m512i c) {
  const uint8_t* ia = N == 3 ? byte_indices.join3_a[k] : byte_indices.join4_a[k];
  const uint8_t* ib = N == 3 ? byte_indices.join3_b[k] : byte_indices.join4_b[k];
  const __m512i t = _mm512_permutex2var_epi8(a, _mm512_load_si512(ia), b);
  return _mm512_permutex2var_epi8(t, _mm512_load_si512(ib), c);
}

template <int N>
NRV_AVX512 inline void store_planes8(uint8_t* p, const uint8_t* alpha, __m512i a, __m512i b, __m512i c) {
  // One test of alpha, outside the unrolled stores.
  if constexpr (N == 3) {
#pragma GCC unroll 3
    for (int k = 0; k < 3; k++) _mm512_storeu_si512(p + 64 * k, joined_planes8<N>(k, a, b, c));
  } else if (alpha) {
    const __mmask64 colour = 0x7777777777777777ull;
#pragma GCC unroll 4
    for (int k = 0; k < 4; k++)
      _mm512_storeu_si512(p + 64 * k, _mm512_mask_blend_epi8(colour, _mm512_loadu_si512(alpha + 64 * k),
                                                             joined_planes8<N>(k, a, b, c)));
  } else {
    const __mmask64 colour = 0x7777777777777777ull;
#pragma GCC unroll 4
    for (int k = 0; k < 4; k++) _mm512_mask_storeu_epi8(p + 64 * k, colour, joined_planes8<N>(k, a, b, c));
  }
}

// Sixteen 3-byte pixels moved by whole 64-byte loads and stores, for loops
// that know 64 bytes from p lie in the row: the 48 bytes of the pixels (the
// rest of the register the following pixels) ...
NRV_AVX512 inline __m512i load_bytes3_wide(const uint8_t* p) { return _mm512_loadu_si512(p); }

// The 48 bytes YUVVector512::store_rgb8_clamped<3> writes, in the low 48
// bytes of a register (the rest 0), for callers that keep them ...
NRV_AVX512 inline __m512i pack_rgb8_clamped3(__m512i r, __m512i g, __m512i b) {
  const __m512i bytes =
      _mm512_packus_epi16(_mm512_packs_epi32(r, g), _mm512_packs_epi32(b, _mm512_setzero_si512()));
  return _mm512_permutexvar_epi8(_mm512_load_si512(yuv_vector512_indices.unpack3), bytes);
}

// ... and those bytes into the first 48 of 64 bytes at p, whose other 16
// the caller writes afterwards.
NRV_AVX512 inline void store_rgb8_clamped3_wide(uint8_t* p, __m512i r, __m512i g, __m512i b) {
  _mm512_storeu_si512(p, pack_rgb8_clamped3(r, g, b));
}

// The low 48 bytes of x into p (a 32- and a 16-byte store).
NRV_AVX512 inline void store_bytes48(uint8_t* p, __m512i x) {
  _mm256_storeu_si256((__m256i*)p, _mm512_castsi512_si256(x));
  _mm_storeu_si128((__m128i*)(p + 32), _mm512_extracti32x4_epi32(x, 2));
}

// The host's conversions once per process, or null where the processor or
// the tables do not allow them.
inline const NudgeYUV512* nudge_yuv512() {
  if (!yuv_vector512_usable()) return nullptr;
  static const NudgeYUV512 vector(YUV::yuv);
  return vector.exact ? &vector : nullptr;
}

// -- planes of the frame's own model ------------------------------------------------

// Which elements of the vectors of one step of gather_own_row hold
// component k: N vectors of 64 / size elements cover 64 / size pixels of N
// components.
template <int size, int N>
struct ComponentMasks {
  static constexpr int E = 64 / size;
  uint64_t mask[N][4] = {};
  constexpr ComponentMasks() {
    for (int i = 0; i < N; i++)
      for (int e = 0; e < E; e++) mask[i][(i * E + e) % N] |= 1ull << e;
  }
};

template <int size>
NRV_AVX512 inline __m512i mask_load(__m512i v, uint64_t m, const void* p) {
  if constexpr (size == 1) return _mm512_mask_loadu_epi8(v, (__mmask64)m, p);
  else if constexpr (size == 2) return _mm512_mask_loadu_epi16(v, (__mmask32)m, p);
  else return _mm512_mask_loadu_epi32(v, (__mmask16)m, p);
}

template <int size>
NRV_AVX512 inline void mask_store(void* p, uint64_t m, __m512i v) {
  if constexpr (size == 1) _mm512_mask_storeu_epi8(p, (__mmask64)m, v);
  else if constexpr (size == 2) _mm512_mask_storeu_epi16(p, (__mmask32)m, v);
  else _mm512_mask_storeu_epi32(p, (__mmask16)m, v);
}

// Pixels from..to of a row of N components of type T whose three sources lie
// inside the frame, in whole steps of 64 / sizeof(T) pixels: component c of
// pixel x from component c of pixel x + dx[c] of row p[c] (floats copied bit
// for bit); a fourth component from alpha when set, else left as it is.
// Returns the first pixel not done.
template <class T, int N>
NRV_AVX512 int gather_own_row(const T* const p[3], const int dx[3], T* out, const T* alpha, int from, int to) {
  constexpr int size = (int)sizeof(T);
  static constexpr ComponentMasks<size, N> masks{};
  constexpr int E = ComponentMasks<size, N>::E;
  const T* q0 = p[0] + N * dx[0];
  const T* q1 = p[1] + N * dx[1];
  const T* q2 = p[2] + N * dx[2];
  // The three sources are read 4 KiB ahead (into the next row at the end
  // of one: a fetch never faults): frames that do not stay in the cache
  // wait on memory about half as long.
  constexpr long kReadAhead = 4096 / size;
  int x = from;
  for (; x + E <= to; x += E) {
    for (int i = 0; i < N; i++) {
      const long j = (long)x * N + (long)i * E + kReadAhead;
      __builtin_prefetch(q0 + j, 0, 3);
      __builtin_prefetch(q1 + j, 0, 3);
      __builtin_prefetch(q2 + j, 0, 3);
    }
    for (int i = 0; i < N; i++) {
      const long j = (long)x * N + (long)i * E;
      __m512i v = _mm512_loadu_si512(q0 + j);
      v = mask_load<size>(v, masks.mask[i][1], q1 + j);
      v = mask_load<size>(v, masks.mask[i][2], q2 + j);
      if constexpr (N == 4) {
        if (alpha) {
          v = mask_load<size>(v, masks.mask[i][3], alpha + j);
        } else {
          mask_store<size>(out + j, ~masks.mask[i][3], v);
          continue;
        }
      }
      _mm512_storeu_si512(out + j, v);
    }
  }
  return x;
}

// -- float RGB ----------------------------------------------------------------------

// Element indices of the moves between N interleaved floats and one lane
// per pixel.
template <int N>
struct FloatIndices {
  // Sixteen pixels' component c out of the N vectors: first from vectors 0
  // and 1 (elements below 32), then (N == 3) from that and vector 2.
  alignas(64) int split_a[4][16], split_b[4][16];
  // The reverse for N == 3: output vector i from R and G, then from that
  // and B.
  alignas(64) int join_a[3][16], join_b[3][16];
  constexpr FloatIndices() : split_a(), split_b(), join_a(), join_b() {
    for (int c = 0; c < N; c++)
      for (int l = 0; l < 16; l++) {
        const int e = N * l + c;
        if constexpr (N == 3) {
          split_a[c][l] = e < 32 ? e : 0;
          split_b[c][l] = e < 32 ? l : 16 + (e - 32);
        } else {
          // Vectors 0 and 1 give pixels 0..7, vectors 2 and 3 pixels 8..15,
          // each into lanes 0..7.
          split_a[c][l] = (N * (l % 8) + c) % 32;
        }
      }
    if constexpr (N == 3)
      for (int i = 0; i < 3; i++)
        for (int l = 0; l < 16; l++) {
          const int e = 16 * i + l, pixel = e / 3, c = e % 3;
          // R lanes 0..15, G lanes 16..31 of the first move; B from the second.
          join_a[i][l] = c == 0 ? pixel : (c == 1 ? 16 + pixel : 0);
          join_b[i][l] = c == 2 ? 16 + pixel : l;
        }
  }
};

template <int N>
inline constexpr FloatIndices<N> float_indices{};

// Sixteen float pixels of N components from p: R, G, B (and A) in lanes.
template <int N>
NRV_AVX512 inline void load_rgbf(const float* p, __m512& r, __m512& g, __m512& b, __m512& a) {
  const FloatIndices<N>& ix = float_indices<N>;
  __m512 out[4];
  if constexpr (N == 3) {
    const __m512 v0 = _mm512_loadu_ps(p), v1 = _mm512_loadu_ps(p + 16), v2 = _mm512_loadu_ps(p + 32);
    for (int c = 0; c < 3; c++) {
      const __m512 t = _mm512_permutex2var_ps(v0, _mm512_load_si512(ix.split_a[c]), v1);
      out[c] = _mm512_permutex2var_ps(t, _mm512_load_si512(ix.split_b[c]), v2);
    }
    out[3] = _mm512_set1_ps(1.0f);
  } else {
    const __m512 v0 = _mm512_loadu_ps(p), v1 = _mm512_loadu_ps(p + 16), v2 = _mm512_loadu_ps(p + 32),
                 v3 = _mm512_loadu_ps(p + 48);
    for (int c = 0; c < 4; c++) {
      const __m512i index = _mm512_load_si512(ix.split_a[c]);
      const __m512 lo = _mm512_permutex2var_ps(v0, index, v1), hi = _mm512_permutex2var_ps(v2, index, v3);
      out[c] = _mm512_shuffle_f32x4(lo, hi, 0x44);
    }
  }
  r = out[0], g = out[1], b = out[2], a = out[3];
}

// 64 bytes to p, which STREAM stores past the cache (p on a 64-byte
// boundary; the writer fences before the frame is handed on).
template <bool STREAM>
NRV_AVX512 inline void store_floats16(float* p, __m512 v) {
  if constexpr (STREAM) _mm512_stream_ps(p, v);
  else _mm512_storeu_ps(p, v);
}

// The reverse: sixteen pixels of N floats into p; RGBA pixels take their
// fourth float from alpha (another row) or keep the one p holds.  STREAM:
// by store_floats16's streaming stores, p on a 64-byte boundary and (RGBA)
// alpha given.
template <int N, bool STREAM = false>
NRV_AVX512 inline void store_rgbf(float* p, const float* alpha, __m512 r, __m512 g, __m512 b) {
  if constexpr (N == 3) {
    const FloatIndices<3>& ix = float_indices<3>;
#pragma GCC unroll 3
    for (int i = 0; i < 3; i++) {
      const __m512 t = _mm512_permutex2var_ps(r, _mm512_load_si512(ix.join_a[i]), g);
      store_floats16<STREAM>(p + 16 * i, _mm512_permutex2var_ps(t, _mm512_load_si512(ix.join_b[i]), b));
    }
  } else {
    // Pairs R G and B A interleaved, then the pairs.
    const __m512 a = _mm512_setzero_ps();
    const __m512 rg_lo = _mm512_unpacklo_ps(r, g), rg_hi = _mm512_unpackhi_ps(r, g);
    const __m512 ba_lo = _mm512_unpacklo_ps(b, a), ba_hi = _mm512_unpackhi_ps(b, a);
    // Within each 128-bit block: pixels 4k, 4k+1 in *_lo and 4k+2, 4k+3 in
    // *_hi, as (R G)(R G) and (B A)(B A).
    const __m512 q0 = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(rg_lo), _mm512_castps_pd(ba_lo)));
    const __m512 q1 = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(rg_lo), _mm512_castps_pd(ba_lo)));
    const __m512 q2 = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(rg_hi), _mm512_castps_pd(ba_hi)));
    const __m512 q3 = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(rg_hi), _mm512_castps_pd(ba_hi)));
    // Block k of q0..q3 holds pixels 4k, 4k+1, 4k+2, 4k+3: gather blocks.
    const __m512 q01_lo = _mm512_shuffle_f32x4(q0, q1, 0x44), q01_hi = _mm512_shuffle_f32x4(q0, q1, 0xee);
    const __m512 q23_lo = _mm512_shuffle_f32x4(q2, q3, 0x44), q23_hi = _mm512_shuffle_f32x4(q2, q3, 0xee);
    // Pixels 0..3: block 0 of q0, q1, q2, q3 ... ordered q0 q1 q2 q3 per block.
    const __m512 o0 = _mm512_shuffle_f32x4(q01_lo, q23_lo, 0x88);
    const __m512 o1 = _mm512_shuffle_f32x4(q01_lo, q23_lo, 0xdd);
    const __m512 o2 = _mm512_shuffle_f32x4(q01_hi, q23_hi, 0x88);
    const __m512 o3 = _mm512_shuffle_f32x4(q01_hi, q23_hi, 0xdd);
    const __m512 o[4] = {o0, o1, o2, o3};
    const __mmask16 colour = 0x7777;
    for (int i = 0; i < 4; i++) {
      if (STREAM || alpha)
        store_floats16<STREAM>(p + 16 * i, _mm512_mask_blend_ps(colour, _mm512_loadu_ps(alpha + 16 * i), o[i]));
      else _mm512_mask_storeu_ps(p + 16 * i, colour, o[i]);
    }
  }
}

// Whole numbers from -128 to 255 over 255 without the division: the product
// by the reciprocal, corrected by its exact remainder.  Used only when that
// gives the quotient itself for every one of those numbers (checked once).
inline bool div255_by_product() {
  static const bool yes = [] {
    const float reciprocal = 1.0f / 255.0f;
    for (int i = -128; i <= 255; i++) {
      const float v = (float)i, q = v * reciprocal;
      if (std::fma(std::fma(-q, 255.0f, v), reciprocal, q) != v / 255.0f) return false;
    }
    return true;
  }();
  return yes;
}

// The same in two operations, the host's split product (1 / 255 as the sum
// of two floats, the products by both added in one rounding).  Used only
// where that gives the quotient itself for every one of those numbers
// (checked once).
constexpr hsvvector512::SplitReciprocal kSplit255 = hsvvector512::split_reciprocal(255.0);
inline bool div255_by_split() {
  static const bool yes = [] {
    for (int i = -128; i <= 255; i++) {
      const float v = (float)i;
      if (std::fma(v, kSplit255.hi, v * kSplit255.lo) != v / 255.0f) return false;
    }
    return true;
  }();
  return yes;
}

// The forms of div255: the division itself, the mended product
// (div255_by_product) and the split product (div255_by_split).  div255_form
// gives the one of fewest operations that is exact here.
enum Div255Form { kDiv255Divide = 0, kDiv255Mended = 1, kDiv255Split = 2 };
inline int div255_form() {
  static const int form = div255_by_split() ? kDiv255Split : (div255_by_product() ? kDiv255Mended : kDiv255Divide);
  return form;
}

// v (whole numbers from -128 to 255) over 255 in the given form.
NRV_AVX512 inline __m512 div255(__m512 v, int form) {
  const __m512 m = _mm512_set1_ps(255.0f);
  if (form == kDiv255Divide) return _mm512_div_ps(v, m);
  if (form == kDiv255Split) return hsvvector512::divide_by_split(v, kSplit255);
  const __m512 reciprocal = _mm512_set1_ps(1.0f / 255.0f);
  const __m512 q = _mm512_mul_ps(v, reciprocal);
  return _mm512_fmadd_ps(_mm512_fnmadd_ps(q, m, v), reciprocal, q);
}

// A float in 0..1 as an 8-bit component, as the host's conversion does it:
// held to 0..1 (no number gives 0), times 255, plus a half, truncated.
NRV_AVX512 inline __m512i unit_to_byte(__m512 x) {
  // max gives its second operand when the first is no number.
  const __m512 held = _mm512_min_ps(_mm512_max_ps(x, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
  return _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(held, _mm512_set1_ps(255.0f)), _mm512_set1_ps(0.5f)));
}

}  // namespace nudge

#endif
