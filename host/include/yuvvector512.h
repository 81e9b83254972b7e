// The 8-bit forms of YUVVector (yuvvector.h) sixteen pixels at a time in
// 512-bit registers, for processors with AVX-512: the same single-precision
// products with the same rounding, so wherever YUVVector is exact this is
// too.  Functions marked NRV_AVX512 may only be called after
// yuv_vector512_usable() said yes; callers mark their own loops NRV_AVX512 so
// that these inline into them, and compile without fused multiply-adds
// (-ffp-contract=off), which would round otherwise.
//
// Pixels of 8-bit RGB (3 bytes) or RGBA (4 bytes) are loaded into and
// stored from one 32-bit lane each by load_rgb8 and store_rgb8.
#pragma once

#include "vectorforms.h"
#include "yuvvector.h"

// GCC 12 takes the deliberately undefined registers of the 512-bit
// intrinsics' headers for uninitialised ones; the warnings are given where
// those headers' functions are defined, so they are left out there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#define NRV_HAVE_AVX512_PATHS 1
#define NRV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi")))

// Whether this processor runs the NRV_AVX512 functions (and NRV_VECTOR,
// vectorforms.h, allows them).
inline bool yuv_vector512_usable() {
  static const bool yes = avx512_allowed() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                          __builtin_cpu_supports("avx512vbmi");
  return yes;
}

// Byte moves between 3-byte pixels and 32-bit lanes.
// channel[c]: byte c of each 3-byte pixel (channel3) or 4-byte pixel
// (channel4) into the low byte of its lane.  unpack3/unpack4: after the two
// saturating packs of store_rgb8_clamped, each 128-bit quarter holds the
// bytes R R R R G G G G B B B B A A A A of its four pixels; byte n k + c of
// the row comes from byte 16 (k / 4) + 4 c + k % 4.
struct YUVVector512Indices {
  alignas(64) uint8_t spread[64], pack[64], channel3[3][64], unpack3[64], unpack4[64];
  constexpr YUVVector512Indices() : spread(), pack(), channel3(), unpack3(), unpack4() {
    for (int i = 0; i < 64; i++) {
      spread[i] = (uint8_t)((i / 4) * 3 + (i % 4 < 3 ? i % 4 : 0));
      pack[i] = (uint8_t)(i < 48 ? (i / 3) * 4 + i % 3 : 0);
      for (int c = 0; c < 3; c++) channel3[c][i] = (uint8_t)((i / 4) * 3 + c);
      const int k3 = i / 3, c3 = i % 3, k4 = i / 4, c4 = i % 4;
      unpack3[i] = (uint8_t)(i < 48 ? 16 * (k3 / 4) + 4 * c3 + k3 % 4 : 0);
      unpack4[i] = (uint8_t)(16 * (k4 / 4) + 4 * c4 + k4 % 4);
    }
  }
};
inline constexpr YUVVector512Indices yuv_vector512_indices{};

class YUVVector512 {
 public:
  // The 8-bit conversions of yuv; exact as YUVVector(yuv, 8) is.
  explicit YUVVector512(const YUV& yuv) {
    const YUVVector check(yuv, 8);
    const float c[13] = {yuv.r_to_y_f, yuv.g_to_y_f, yuv.b_to_y_f, yuv.r_to_u_f, yuv.g_to_u_f,
                         yuv.b_to_u_f, yuv.r_to_v_f, yuv.g_to_v_f, yuv.b_to_v_f, yuv.v_to_r_f,
                         yuv.u_to_g_f, yuv.v_to_g_f, yuv.u_to_b_f};
    for (int i = 0; i < 13; i++) {
      factor[i] = c[i] * 65536.0f;
      unit[i] = c[i];
      // The forward terms take 0 .. 255, so their products keep the sign of
      // the factor.
      half[i] = factor[i] < 0 ? -0.5f : 0.5f;
    }
    y_round = yuv.y_round8, uv_round = yuv.uv_round8;
    y_min = yuv.y_min8, y_max = yuv.y_max8, uv_min = yuv.uv_min8, uv_max = yuv.uv_max8;
    // The forward sums are separable: their least and greatest values over
    // every triple are the sums of each table's, so a limit that no triple
    // passes needs no clamp.
    const int* forward[9] = {yuv.r_to_y8, yuv.g_to_y8, yuv.b_to_y8, yuv.r_to_u8, yuv.g_to_u8,
                             yuv.b_to_u8, yuv.r_to_v8, yuv.g_to_v8, yuv.b_to_v8};
    for (int o = 0; o < 3; o++) {
      long lo = o == 0 ? y_round : uv_round, hi = lo;
      for (int t = 3 * o; t < 3 * o + 3; t++) {
        int tlo = forward[t][0], thi = forward[t][0];
        for (int i = 1; i < 256; i++) tlo = std::min(tlo, forward[t][i]), thi = std::max(thi, forward[t][i]);
        lo += tlo, hi += thi;
      }
      const long least = lo >> 16, most = hi >> 16;
      clamp_low[o] = least < (o == 0 ? y_min : uv_min);
      clamp_high[o] = most > (o == 0 ? y_max : uv_max);
    }
    exact = check.exact && (!yuv_vector512_usable() || check_terms(yuv));
    // The fused forms: the magic constants of either sign, the forward terms
    // whose products stay inside the constant's span, and the rounding terms
    // less the constants those terms carry.
    const float magic_float[2] = {(float)magic_up, (float)magic_down};
    for (int i = 0; i < 9; i++) {
      const int down = factor[i] < 0;
      const float largest = (factor[i] < 0 ? -factor[i] : factor[i]) * 255.0f;
      // A positive power of two below 2^23: the product is the value shifted.
      shift[i] = 0;
      for (int k = 0; k < 23; k++)
        if (factor[i] == (float)(1 << k)) shift[i] = k, by_shift[i] = true;
      magic[i] = !by_shift[i] &&
                 largest < (down ? (float)(magic_down - (1 << 23)) : (float)((1 << 24) - magic_up));
      magic_c[i] = (float)(down ? magic_down_c : magic_up_c) / 8192.0f;
      magic_bits[i] = magic[i] ? (int)float_bits(magic_float[down]) : 0;
    }
    for (int o = 0; o < 3; o++) {
      unsigned carried = 0;
      for (int i = 3 * o; i < 3 * o + 3; i++) carried += (unsigned)magic_bits[i];
      // U and V less their centre, as rgb_to_yuv_centred gives them.
      const int centre = o == 0 ? 0 : 0x80;
      fused_round[o] = (int)((unsigned)(o == 0 ? y_round : uv_round) - carried - ((unsigned)centre << 16));
      fused_low[o] = (o == 0 ? y_min : uv_min) - centre;
      fused_high[o] = (o == 0 ? y_max : uv_max) - centre;
      // The same with U and V at their centre, as rgb_to_yuv_fused gives them.
      plain_round[o] = (int)((unsigned)fused_round[o] + ((unsigned)centre << 16));
      plain_low[o] = fused_low[o] + centre, plain_high[o] = fused_high[o] + centre;
    }
    for (int i = 0; i < 9; i++) fused_form |= (magic[i] ? 1u << i : 0u) | (by_shift[i] ? 1u << (16 + i) : 0u);
    for (int o = 0; o < 3; o++) fused_form |= (clamp_low[o] ? 1u << (9 + o) : 0u) | (clamp_high[o] ? 1u << (12 + o) : 0u);
    fused = exact && yuv_vector512_usable() && check_fused(yuv);
  }

  // R, G and B each in 0 .. 255 (as load_rgb8 gives them).
  NRV_AVX512 void rgb_to_yuv(__m512i r, __m512i g, __m512i b, __m512i& y, __m512i& u, __m512i& v) const {
    const __m512 rf = _mm512_cvtepi32_ps(r), gf = _mm512_cvtepi32_ps(g), bf = _mm512_cvtepi32_ps(b);
    y = sum3(rf, gf, bf, 0, y_round, y_min, y_max);
    u = sum3(rf, gf, bf, 3, uv_round, uv_min, uv_max);
    v = sum3(rf, gf, bf, 6, uv_round, uv_min, uv_max);
  }

  // The same with U and V less their centre 128, as yuv_to_rgb_centred
  // takes them.
  NRV_AVX512 void rgb_to_yuv_centred(__m512i r, __m512i g, __m512i b, __m512i& y, __m512i& u, __m512i& v) const {
    const __m512 rf = _mm512_cvtepi32_ps(r), gf = _mm512_cvtepi32_ps(g), bf = _mm512_cvtepi32_ps(b);
    const int c = 0x80 << 16;
    y = sum3(rf, gf, bf, 0, y_round, y_min, y_max);
    u = sum3(rf, gf, bf, 3, uv_round - c, uv_min - 0x80, uv_max - 0x80);
    v = sum3(rf, gf, bf, 6, uv_round - c, uv_min - 0x80, uv_max - 0x80);
  }

  NRV_AVX512 void yuv_to_rgb(__m512i y, __m512i u, __m512i v, __m512i& r, __m512i& g, __m512i& b) const {
    const __m512i c = _mm512_set1_epi32(0x80);
    yuv_to_rgb_centred(y, _mm512_sub_epi32(u, c), _mm512_sub_epi32(v, c), r, g, b);
  }

  // The same with U and V given less their centre 128 (-128 .. 127);
  // Clamp false leaves R, G and B unheld (for store_rgb8_clamped).
  template <bool Clamp = true>
  NRV_AVX512 void yuv_to_rgb_centred(__m512i y, __m512i u, __m512i v, __m512i& r, __m512i& g, __m512i& b) const {
    yuv_to_rgb_centred<Clamp>(y, _mm512_cvtepi32_ps(u), _mm512_cvtepi32_ps(v), r, g, b);
  }

  // yuv_to_rgb_centred with U and V as floats (whole numbers -128 .. 127).
  template <bool Clamp = true>
  NRV_AVX512 void yuv_to_rgb_centred(__m512i y, __m512 uf, __m512 vf, __m512i& r, __m512i& g, __m512i& b) const {
    const __m512i base = _mm512_add_epi32(_mm512_slli_epi32(y, 16), _mm512_set1_epi32(1 << 15));
    r = _mm512_srai_epi32(_mm512_add_epi32(base, signed_term(vf, 9)), 16);
    g = _mm512_srai_epi32(_mm512_add_epi32(_mm512_add_epi32(base, signed_term(uf, 10)), signed_term(vf, 11)), 16);
    b = _mm512_srai_epi32(_mm512_add_epi32(base, signed_term(uf, 12)), 16);
    if constexpr (Clamp) r = clamp(r, 0, 255), g = clamp(g, 0, 255), b = clamp(b, 0, 255);
  }

  // Whether the forward conversion's limits lie inside 0 .. 255, so that its
  // results need no further clamp to the sample range.
  bool limits_within_bytes() const { return y_min >= 0 && uv_min >= 0 && y_max <= 255 && uv_max <= 255; }

  NRV_AVX512 static __m512i clamp(__m512i v, int lo, int hi) {
    return _mm512_min_epi32(_mm512_max_epi32(v, _mm512_set1_epi32(lo)), _mm512_set1_epi32(hi));
  }

  // Sixteen pixels of N (3 or 4) bytes from p: R, G and B in lanes.
  template <int N>
  NRV_AVX512 static void load_rgb8(const uint8_t* p, __m512i& r, __m512i& g, __m512i& b) {
    split_rgb8<N>(load_bytes8<N>(p), r, g, b);
  }

  // Every byte of index replaced by its entry of a table of 256 bytes held
  // in four registers (entries 0 .. 63, 64 .. 127, 128 .. 191, 192 .. 255):
  // two-register byte permutes by the low seven bits, the top bit picking
  // the half.
  NRV_AVX512 static __m512i look_bytes(const __m512i* table, __m512i index) {
    const __m512i low = _mm512_permutex2var_epi8(table[0], index, table[1]);
    const __m512i high = _mm512_permutex2var_epi8(table[2], index, table[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
  }

  // The two halves of load_rgb8, for callers that change the bytes between:
  // the 64 bytes of sixteen 4-byte pixels, or the 48 of sixteen 3-byte
  // pixels (the rest of the register 0) ...
  template <int N>
  NRV_AVX512 static __m512i load_bytes8(const uint8_t* p) {
    if constexpr (N == 4) return _mm512_loadu_si512(p);
    // A 32- and a 16-byte load, not a byte-masked one: a masked load waits
    // for the masked store of the previous step to the same row.
    else
      return _mm512_inserti64x2(_mm512_zextsi256_si512(_mm256_loadu_si256((const __m256i*)p)),
                                _mm_loadu_si128((const __m128i*)(p + 32)), 2);
  }

  // ... and R, G and B of those bytes in lanes.
  template <int N>
  NRV_AVX512 static void split_rgb8(__m512i x, __m512i& r, __m512i& g, __m512i& b) {
    if constexpr (N == 4) {
      r = _mm512_and_si512(x, _mm512_set1_epi32(0xff));
      // Byte 1 (2) of each lane into its low byte, the rest 0.
      g = _mm512_shuffle_epi8(x, _mm512_set4_epi32((int)0x8080800du, (int)0x80808009u, (int)0x80808005u,
                                                   (int)0x80808001u));
      b = _mm512_shuffle_epi8(x, _mm512_set4_epi32((int)0x8080800eu, (int)0x8080800au, (int)0x80808006u,
                                                   (int)0x80808002u));
    } else {
      // Byte 4 k of the register from byte 3 k + c of the row, the other
      // three bytes of each lane 0.
      const __mmask64 low = 0x1111111111111111ull;
      r = _mm512_maskz_permutexvar_epi8(low, _mm512_load_si512(yuv_vector512_indices.channel3[0]), x);
      g = _mm512_maskz_permutexvar_epi8(low, _mm512_load_si512(yuv_vector512_indices.channel3[1]), x);
      b = _mm512_maskz_permutexvar_epi8(low, _mm512_load_si512(yuv_vector512_indices.channel3[2]), x);
    }
  }

  // The reverse: R, G and B (each 0 .. 255) of sixteen pixels into p; RGBA
  // pixels take their fourth byte from the pixels at alpha (p itself or
  // another row).
  template <int N>
  NRV_AVX512 static void store_rgb8(uint8_t* p, const uint8_t* alpha, __m512i r, __m512i g, __m512i b) {
    const __m512i x =
        _mm512_or_si512(_mm512_or_si512(r, _mm512_slli_epi32(g, 8)), _mm512_slli_epi32(b, 16));
    if constexpr (N == 4) {
      const __m512i a = _mm512_and_si512(_mm512_loadu_si512(alpha), _mm512_set1_epi32((int)0xff000000u));
      _mm512_storeu_si512(p, _mm512_or_si512(x, a));
    } else {
      (void)alpha;
      store48(p, _mm512_permutexvar_epi8(pack_index(), x));
    }
  }

  // store_rgb8 of R, G and B of any value, each first held to 0 .. 255 (by
  // two saturating packs: signed 32 to 16 bits, then 16 to unsigned 8).
  // RGBA pixels take the fourth bytes from alpha in the byte permute itself
  // (the lanes it leaves alone).
  template <int N>
  NRV_AVX512 static void store_rgb8_clamped(uint8_t* p, const uint8_t* alpha, __m512i r, __m512i g, __m512i b) {
    if constexpr (N == 4) {
      const __m512i bytes = _mm512_packus_epi16(_mm512_packs_epi32(r, g), _mm512_packs_epi32(b, b));
      _mm512_storeu_si512(p, _mm512_mask_permutexvar_epi8(_mm512_loadu_si512(alpha), 0x7777777777777777ull,
                                                          _mm512_load_si512(yuv_vector512_indices.unpack4), bytes));
    } else {
      (void)alpha;
      const __m512i bytes =
          _mm512_packus_epi16(_mm512_packs_epi32(r, g), _mm512_packs_epi32(b, _mm512_setzero_si512()));
      store48(p, _mm512_permutexvar_epi8(_mm512_load_si512(yuv_vector512_indices.unpack3), bytes));
    }
  }

  // The low 48 bytes of x into p, by a 32- and a 16-byte store (the
  // following byte-masked load would wait for a byte-masked store).
  NRV_AVX512 static void store48(uint8_t* p, __m512i x) {
    _mm256_storeu_si256((__m256i*)p, _mm512_castsi512_si256(x));
    _mm_storeu_si128((__m128i*)(p + 32), _mm512_extracti32x4_epi32(x, 2));
  }

  // The byte moves of 3-byte pixels for callers that keep whole pixels in
  // 32-bit lanes: spread_index takes the 48 bytes of sixteen pixels (as
  // load_bytes8<3> gives them) to one lane each, R G B and R again;
  // pack_index takes the low three bytes of each lane back to the 48 bytes
  // that store48 writes.
  NRV_AVX512 static __m512i spread_index() { return _mm512_load_si512(yuv_vector512_indices.spread); }
  NRV_AVX512 static __m512i pack_index() { return _mm512_load_si512(yuv_vector512_indices.pack); }

  bool exact = false;

  // Whether the *_fused forms below give every table value (checked on
  // every value they take once, when the object is made): the same results
  // as the forms above in fewer operations.  A forward product p below 2^23
  // is rounded as lround rounds it by one fused multiply-add, which adds p to
  // a whole-number constant M in [2^23, 2^24) plus or less 2^-13 (a product
  // of two floats, to break halves away from zero): the sum's bits less M's
  // are lround(p).  Other products add a half rounding toward zero, which
  // needs no test for large ones.  The whole red and blue steps
  // (v_to_r[V] + 2^15 >> 16, likewise u_to_b) are the coefficient times the
  // chroma plus a half, rounded down, and the green step (u_to_g[U] +
  // v_to_g[V] + 2^15 >> 16) the same of both products (checked on every
  // pair).
  bool fused = false;

  // Which forms the fused conversions take, fixed when the object is made:
  // bit i (0 .. 8) for forward term i by the constant, bit 16 + i for it
  // by a shift (its factor a power of two), bits 9 + o and 12 + o for output
  // o (Y, U, V) held to its lower and upper limit.  Callers pass
  // it to the fused forms as a template argument (so that the choices cost
  // nothing per step) when it is the form they were built for, such as
  // fused_form_host, and use the forms above otherwise.
  unsigned fused_form = 0;
  // The host's own conversion (full-range BT.601): every forward term but
  // green to Y (with a half) and blue to U and red to V (shifts) by the
  // constant, U and V held to their upper limit.
  static constexpr unsigned fused_form_host = 0x60619d;

  // rgb_to_yuv_centred where fused, Form being fused_form.
  template <unsigned Form>
  NRV_AVX512 void rgb_to_yuv_centred_fused(__m512i r, __m512i g, __m512i b, __m512i& y, __m512i& u,
                                           __m512i& v) const {
    const __m512 rf = _mm512_cvtepi32_ps(r), gf = _mm512_cvtepi32_ps(g), bf = _mm512_cvtepi32_ps(b);
    y = sum3_fused<Form, 0>(rf, gf, bf, r, g, b);
    u = sum3_fused<Form, 3>(rf, gf, bf, r, g, b);
    v = sum3_fused<Form, 6>(rf, gf, bf, r, g, b);
  }

  // rgb_to_yuv where fused (U and V at their centre), Form being
  // fused_form.  Bytes: for results stored through saturating packs to bytes
  // (store_rgb8_clamped), which hold every value to 0 .. 255: a limit of 0
  // or 255 is left to them.
  template <unsigned Form, bool Bytes = false>
  NRV_AVX512 void rgb_to_yuv_fused(__m512i r, __m512i g, __m512i b, __m512i& y, __m512i& u, __m512i& v) const {
    const __m512 rf = _mm512_cvtepi32_ps(r), gf = _mm512_cvtepi32_ps(g), bf = _mm512_cvtepi32_ps(b);
    y = sum3_fused<Form, 0, false, Bytes>(rf, gf, bf, r, g, b);
    u = sum3_fused<Form, 3, false, Bytes>(rf, gf, bf, r, g, b);
    v = sum3_fused<Form, 6, false, Bytes>(rf, gf, bf, r, g, b);
  }

  // The sums of rgb_to_yuv_fused before its shift and limits: Y, U and V
  // are each sum's upper word, for callers that hold those to 0 .. 255 by a
  // saturating pack of the words where the limits are those (byte_limits).
  template <unsigned Form>
  NRV_AVX512 void rgb_to_yuv_fused_sums(__m512i r, __m512i g, __m512i b, __m512i& y, __m512i& u,
                                        __m512i& v) const {
    const __m512 rf = _mm512_cvtepi32_ps(r), gf = _mm512_cvtepi32_ps(g), bf = _mm512_cvtepi32_ps(b);
    y = sum3_fused<Form, 0, false, true, false>(rf, gf, bf, r, g, b);
    u = sum3_fused<Form, 3, false, true, false>(rf, gf, bf, r, g, b);
    v = sum3_fused<Form, 6, false, true, false>(rf, gf, bf, r, g, b);
  }

  // Whether the forward conversion's limits are 0 and 255 for Y, U and V.
  bool byte_limits() const { return y_min == 0 && uv_min == 0 && y_max == 255 && uv_max == 255; }

  // yuv_to_rgb_centred (U and V as floats, whole numbers -128 .. 127) where
  // fused: (Y << 16) + 2^15 + t >> 16 is Y + (t + 2^15 >> 16), the whole
  // steps.
  template <bool Clamp = true>
  NRV_AVX512 void yuv_to_rgb_centred_fused(__m512i y, __m512 uf, __m512 vf, __m512i& r, __m512i& g,
                                           __m512i& b) const {
    r = _mm512_add_epi32(y, whole_step(vf, 9));
    b = _mm512_add_epi32(y, whole_step(uf, 12));
    g = _mm512_add_epi32(y, green_step(uf, vf));
    if constexpr (Clamp) r = clamp(r, 0, 255), g = clamp(g, 0, 255), b = clamp(b, 0, 255);
  }

 private:
  // The constants of the fused rounding (FusedRounding, yuvvector.h).
  static constexpr int magic_up = FusedRounding::up, magic_up_c = FusedRounding::up_c;
  static constexpr int magic_down = FusedRounding::down, magic_down_c = FusedRounding::down_c;

  static unsigned float_bits(float f) {
    unsigned u;
    std::memcpy(&u, &f, sizeof u);
    return u;
  }

  // lround of p: p plus a half of its sign (h), rounded toward zero.
  NRV_AVX512 static __m512i lround_rz(__m512 p, __m512 h) {
    return _mm512_cvttps_epi32(_mm512_add_round_ps(p, h, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
  }

  // A forward term of x (xi as a whole number); by the constant (plus
  // magic_bits[which]), by a shift or with a half.
  NRV_AVX512 __m512i term_fused(__m512 x, __m512i xi, int which, bool by_constant, bool shifted) const {
    if (shifted) return _mm512_sllv_epi32(xi, _mm512_set1_epi32(shift[which]));
    const __m512 p = _mm512_mul_ps(_mm512_set1_ps(factor[which]), x);
    if (by_constant)
      return _mm512_castps_si512(_mm512_fmadd_ps(_mm512_set1_ps(8193.0f), _mm512_set1_ps(magic_c[which]), p));
    return lround_rz(p, _mm512_set1_ps(half[which]));
  }

  NRV_AVX512 __m512i green_step(__m512 uf, __m512 vf) const {
    const __m512 t = _mm512_fmadd_ps(_mm512_set1_ps(unit[10]), uf, _mm512_set1_ps(0.5f));
    return _mm512_cvt_roundps_epi32(_mm512_fmadd_ps(_mm512_set1_ps(unit[11]), vf, t),
                                    _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  }

  NRV_AVX512 __m512i whole_step(__m512 x, int which) const {
    return _mm512_cvt_roundps_epi32(_mm512_fmadd_ps(_mm512_set1_ps(unit[which]), x, _mm512_set1_ps(0.5f)),
                                    _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  }

  // Centred: U and V less 128; Bytes: as rgb_to_yuv_fused; Shift false: the
  // sum with its rounding term, before the shift and the limits.
  template <unsigned Form, int First, bool Centred = true, bool Bytes = false, bool Shift = true>
  NRV_AVX512 __m512i sum3_fused(__m512 r, __m512 g, __m512 b, __m512i ri, __m512i gi, __m512i bi) const {
    const int o = First / 3;
    const int round = Centred ? fused_round[o] : plain_round[o];
    const int lo = Centred ? fused_low[o] : plain_low[o], hi = Centred ? fused_high[o] : plain_high[o];
    constexpr unsigned f = Form >> First, s16 = Form >> (16 + First);
    const __m512i s = _mm512_add_epi32(_mm512_add_epi32(term_fused(r, ri, First, f & 1, s16 & 1),
                                                        term_fused(g, gi, First + 1, (f >> 1) & 1, (s16 >> 1) & 1)),
                                       term_fused(b, bi, First + 2, (f >> 2) & 1, (s16 >> 2) & 1));
    if constexpr (!Shift) return _mm512_add_epi32(s, _mm512_set1_epi32(round));
    __m512i x = _mm512_srai_epi32(_mm512_add_epi32(s, _mm512_set1_epi32(round)), 16);
    if constexpr ((Form >> (9 + First / 3)) & 1)
      if (!Bytes || lo != 0) x = _mm512_max_epi32(x, _mm512_set1_epi32(lo));
    if constexpr ((Form >> (12 + First / 3)) & 1)
      if (!Bytes || hi != 255) x = _mm512_min_epi32(x, _mm512_set1_epi32(hi));
    return x;
  }

  // Every table value against the fused forms.
  NRV_AVX512 bool check_fused(const YUV& yuv) const {
    const int* t[13] = {yuv.r_to_y8, yuv.g_to_y8, yuv.b_to_y8, yuv.r_to_u8, yuv.g_to_u8,
                        yuv.b_to_u8, yuv.r_to_v8, yuv.g_to_v8, yuv.b_to_v8, yuv.v_to_r8,
                        yuv.u_to_g8, yuv.v_to_g8, yuv.u_to_b8};
    alignas(64) int got[16];
    for (int i = 0; i < 256; i += 16) {
      const __m512i index = _mm512_add_epi32(_mm512_set1_epi32(i), _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                                                                       10, 11, 12, 13, 14, 15));
      const __m512 forward = _mm512_cvtepi32_ps(index);
      const __m512 chroma = _mm512_cvtepi32_ps(_mm512_sub_epi32(index, _mm512_set1_epi32(0x80)));
      for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12}) {
        if (k < 9)
          _mm512_store_si512(got, _mm512_sub_epi32(term_fused(forward, index, k, magic[k], by_shift[k]),
                                                   _mm512_set1_epi32(magic_bits[k])));
        else _mm512_store_si512(got, whole_step(chroma, k));
        for (int l = 0; l < 16; l++) {
          const int want = k < 9 ? t[k][i + l] : (t[k][i + l] + (1 << 15)) >> 16;
          if (got[l] != want) return false;
        }
      }
      // Green: sixteen U against every V.
      for (int v = 0; v < 256; v++) {
        _mm512_store_si512(got, green_step(chroma, _mm512_set1_ps((float)(v - 0x80))));
        for (int l = 0; l < 16; l++)
          if (got[l] != (yuv.u_to_g8[i + l] + yuv.v_to_g8[v] + (1 << 15)) >> 16) return false;
      }
    }
    return true;
  }

  // lround of the single-precision product of a factor and sixteen values,
  // as YUVVector does it: below 2^23 the sum of the product and a half of
  // its sign is exact and truncates to the rounded value; from 2^23 on every
  // float is a whole number already, and the sum rounded toward zero gives
  // it back.  So the half is added rounding toward zero, with no test of the
  // size.  Products of the forward terms have the sign of their factor, so
  // the half is a constant there.
  NRV_AVX512 __m512i term(__m512 x, int which) const {
    const __m512 p = _mm512_mul_ps(_mm512_set1_ps(factor[which]), x);
    return lround_rz(p, _mm512_set1_ps(half[which]));
  }

  // The same for products of either sign: the half takes the sign of the
  // product ((sign bit of p) | 0.5 in one ternary logic step).
  NRV_AVX512 __m512i signed_term(__m512 x, int which) const {
    const __m512 p = _mm512_mul_ps(_mm512_set1_ps(factor[which]), x);
    const __m512 h = _mm512_castsi512_ps(_mm512_ternarylogic_epi32(
        _mm512_castps_si512(p), _mm512_set1_epi32((int)0x80000000u), _mm512_castps_si512(_mm512_set1_ps(0.5f)), 0xea));
    return lround_rz(p, h);
  }


  // Every entry of the object's 8-bit tables against the terms above.
  NRV_AVX512 bool check_terms(const YUV& yuv) const {
    const int* t[13] = {yuv.r_to_y8, yuv.g_to_y8, yuv.b_to_y8, yuv.r_to_u8, yuv.g_to_u8,
                        yuv.b_to_u8, yuv.r_to_v8, yuv.g_to_v8, yuv.b_to_v8, yuv.v_to_r8,
                        yuv.u_to_g8, yuv.v_to_g8, yuv.u_to_b8};
    alignas(64) int got[16];
    for (int i = 0; i < 256; i += 16) {
      const __m512i index = _mm512_add_epi32(_mm512_set1_epi32(i), _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                                                                       10, 11, 12, 13, 14, 15));
      for (int k = 0; k < 13; k++) {
        if (k < 9) _mm512_store_si512(got, term(_mm512_cvtepi32_ps(index), k));
        else _mm512_store_si512(got, signed_term(_mm512_cvtepi32_ps(_mm512_sub_epi32(index, _mm512_set1_epi32(0x80))), k));
        for (int l = 0; l < 16; l++)
          if (got[l] != t[k][i + l]) return false;
      }
    }
    return true;
  }

  // Clamped to lo .. hi on the sides that some triple passes.
  NRV_AVX512 __m512i sum3(__m512 r, __m512 g, __m512 b, int first, int round, int lo, int hi) const {
    const __m512i s =
        _mm512_add_epi32(_mm512_add_epi32(term(r, first), term(g, first + 1)), term(b, first + 2));
    __m512i x = _mm512_srai_epi32(_mm512_add_epi32(s, _mm512_set1_epi32(round)), 16);
    if (clamp_low[first / 3]) x = _mm512_max_epi32(x, _mm512_set1_epi32(lo));
    if (clamp_high[first / 3]) x = _mm512_min_epi32(x, _mm512_set1_epi32(hi));
    return x;
  }

  float factor[13], half[13], unit[13];
  // The fused forms' constants (see fused).
  float magic_c[9];
  int magic_bits[9], fused_round[3], fused_low[3], fused_high[3], shift[9];
  int plain_round[3], plain_low[3], plain_high[3];
  bool magic[9], by_shift[9] = {};
  int y_round, uv_round, y_min, y_max, uv_min, uv_max;
  bool clamp_low[3], clamp_high[3];
};

// Lane moves between 3-float pixels and one lane per pixel: gather[c] picks
// component c of sixteen pixels from three registers (indices into the first
// two, and below gather_upper from the third); spread[j] builds register j of
// the three from r, g (indices 0 .. 31 of the pair) and b (lanes in spread_b).
struct YUVFloat512Indices {
  alignas(64) int gather[3][16], spread[3][16];
  uint16_t gather_upper[3], spread_b[3];
  constexpr YUVFloat512Indices() : gather(), spread(), gather_upper(), spread_b() {
    for (int c = 0; c < 3; c++)
      for (int k = 0; k < 16; k++) {
        const int i = 3 * k + c;
        gather[c][k] = i & 31;
        if (i >= 32) gather_upper[c] = (uint16_t)(gather_upper[c] | (1u << k));
      }
    for (int j = 0; j < 3; j++)
      for (int l = 0; l < 16; l++) {
        const int i = 16 * j + l, k = i / 3, c = i % 3;
        spread[j][l] = c == 1 ? 16 + k : k;
        if (c == 2) spread_b[j] = (uint16_t)(spread_b[j] | (1u << l));
      }
  }
};
inline constexpr YUVFloat512Indices yuv_float512_indices{};

// The float conversions of a YUV object (rgb_to_yuv_f, yuv_to_rgb_f) on
// sixteen pixels at a time: the same single-precision operations in the same
// order, so the results are the object's bit for bit (with -ffp-contract=off
// in the caller).  load_rgbf and store_rgbf move 3- or 4-float pixels to and
// from one lane each; split_rgbf, split_rgbaf, join_rgbf and join_rgbaf do
// the same between lanes and registers read or to be written.
class YUVFloat512 {
 public:
  explicit YUVFloat512(const YUV& yuv)
      : black(yuv.luma_black),
        range(yuv.luma_range),
        c{yuv.r_to_y_f, yuv.g_to_y_f, yuv.b_to_y_f, yuv.r_to_u_f, yuv.g_to_u_f, yuv.b_to_u_f, yuv.r_to_v_f,
          yuv.g_to_v_f, yuv.b_to_v_f, yuv.v_to_r_f, yuv.u_to_g_f, yuv.v_to_g_f, yuv.u_to_b_f} {}

  // Whether Y has black +0 and range 1 (the host's own encoding).  Then
  // the product by the range and the division by it give their operand
  // back, and so does the subtraction of black, in every case (signed zeros
  // and NaN included): the forms with Unit true leave those steps out.  Only
  // the addition of black stays, which turns a Y of -0 into +0.
  bool unit_luma() const { return black == 0.0f && !std::signbit(black) && range == 1.0f; }

  template <bool Unit = false>
  NRV_AVX512 void rgb_to_yuv(__m512 r, __m512 g, __m512 b, __m512& y, __m512& u, __m512& v) const {
    if constexpr (Unit) y = _mm512_add_ps(_mm512_set1_ps(black), dot(r, g, b, 0));
    else y = _mm512_add_ps(_mm512_set1_ps(black), _mm512_mul_ps(_mm512_set1_ps(range), dot(r, g, b, 0)));
    u = dot(r, g, b, 3);
    v = dot(r, g, b, 6);
  }

  template <bool Unit = false>
  NRV_AVX512 void yuv_to_rgb(__m512 y, __m512 u, __m512 v, __m512& r, __m512& g, __m512& b) const {
    __m512 l = y;
    if constexpr (!Unit) l = _mm512_div_ps(_mm512_sub_ps(y, _mm512_set1_ps(black)), _mm512_set1_ps(range));
    r = _mm512_add_ps(l, _mm512_mul_ps(_mm512_set1_ps(c[9]), v));
    g = _mm512_add_ps(_mm512_add_ps(l, _mm512_mul_ps(_mm512_set1_ps(c[10]), u)),
                      _mm512_mul_ps(_mm512_set1_ps(c[11]), v));
    b = _mm512_add_ps(l, _mm512_mul_ps(_mm512_set1_ps(c[12]), u));
  }

  // Sixteen pixels of N (3 or 4) floats from p: the first three components
  // in r, g and b.
  template <int N>
  NRV_AVX512 static void load_rgbf(const float* p, __m512& r, __m512& g, __m512& b) {
    if constexpr (N == 4) {
      __m512 alpha;
      load4(p, r, g, b, alpha);
    } else {
      // Component c of pixel k is float 3 k + c of the 48: from a0 and a1
      // below 32, from a2 above.
      const __m512 a0 = _mm512_loadu_ps(p), a1 = _mm512_loadu_ps(p + 16), a2 = _mm512_loadu_ps(p + 32);
      r = gather3(a0, a1, a2, 0);
      g = gather3(a0, a1, a2, 1);
      b = gather3(a0, a1, a2, 2);
    }
  }

  // load_rgbf with the fourth component in a: 1 for 3-float pixels.
  template <int N>
  NRV_AVX512 static void load_rgbaf(const float* p, __m512& r, __m512& g, __m512& b, __m512& a) {
    if constexpr (N == 4) {
      load4(p, r, g, b, a);
    } else {
      load_rgbf<3>(p, r, g, b);
      a = _mm512_set1_ps(1.0f);
    }
  }

  // The reverse: r, g and b into the first three components of sixteen
  // pixels at p; 4-float pixels take their fourth from the pixels at alpha
  // (p itself or another row).
  template <int N>
  NRV_AVX512 static void store_rgbf(float* p, const float* alpha, __m512 r, __m512 g, __m512 b) {
    if constexpr (N == 4) {
      // Alpha of the sixteen pixels, gathered as load_rgbf gathers.
      __m512 ar, ag, ab, aa;
      load4(alpha, ar, ag, ab, aa);
      store_rgbaf<4>(p, r, g, b, aa);
    } else {
      (void)alpha;
      store_rgbaf<3>(p, r, g, b, r);
    }
  }

  // store_rgbf with the fourth component from a (left out of 3-float
  // pixels).
  template <int N>
  NRV_AVX512 static void store_rgbaf(float* p, __m512 r, __m512 g, __m512 b, __m512 aa) {
    if constexpr (N == 4) {
      __m512 x[4];
      join_rgbaf(r, g, b, aa, x);
      for (int k = 0; k < 4; k++) _mm512_storeu_ps(p + 16 * k, x[k]);
    } else {
      (void)aa;
      __m512 x[3];
      join_rgbf(r, g, b, x);
      for (int k = 0; k < 3; k++) _mm512_storeu_ps(p + 16 * k, x[k]);
    }
  }

  // The 64 floats of sixteen 4-float pixels (a0 .. a3, in order) split
  // into their components, as load_rgbaf<4> gives them from memory.
  NRV_AVX512 static void split_rgbaf(__m512 a0, __m512 a1, __m512 a2, __m512 a3, __m512& r, __m512& g, __m512& b,
                                     __m512& a) {
    const __m512i first = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
    const __m512i second = _mm512_setr_epi32(2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31);
    const __m512 rg01 = _mm512_permutex2var_ps(a0, first, a1), rg23 = _mm512_permutex2var_ps(a2, first, a3);
    const __m512 ba01 = _mm512_permutex2var_ps(a0, second, a1), ba23 = _mm512_permutex2var_ps(a2, second, a3);
    const __m512i low = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    const __m512i high = _mm512_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
    r = _mm512_permutex2var_ps(rg01, low, rg23);
    g = _mm512_permutex2var_ps(rg01, high, rg23);
    b = _mm512_permutex2var_ps(ba01, low, ba23);
    a = _mm512_permutex2var_ps(ba01, high, ba23);
  }

  // The reverse of split_rgbf: the 48 floats of sixteen 3-float pixels of
  // components r, g, b, in order, into x[0 .. 2].
  NRV_AVX512 static void join_rgbf(__m512 r, __m512 g, __m512 b, __m512* x) {
    x[0] = spread3(r, g, b, 0);
    x[1] = spread3(r, g, b, 1);
    x[2] = spread3(r, g, b, 2);
  }

  // The reverse of split_rgbaf: the 64 floats of sixteen 4-float pixels
  // into x[0 .. 3].
  NRV_AVX512 static void join_rgbaf(__m512 r, __m512 g, __m512 b, __m512 a, __m512* x) {
    // Pixels 0..7 and 8..15 of r and g interleaved, then with b and alpha.
    const __m512i lo2 = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i hi2 = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const __m512 rg_lo = _mm512_permutex2var_ps(r, lo2, g), rg_hi = _mm512_permutex2var_ps(r, hi2, g);
    const __m512 ba_lo = _mm512_permutex2var_ps(b, lo2, a), ba_hi = _mm512_permutex2var_ps(b, hi2, a);
    // Pixel k: rg pair k then ba pair k.
    const __m512i lo4 = _mm512_setr_epi32(0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23);
    const __m512i hi4 = _mm512_setr_epi32(8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31);
    x[0] = _mm512_permutex2var_ps(rg_lo, lo4, ba_lo);
    x[1] = _mm512_permutex2var_ps(rg_lo, hi4, ba_lo);
    x[2] = _mm512_permutex2var_ps(rg_hi, lo4, ba_hi);
    x[3] = _mm512_permutex2var_ps(rg_hi, hi4, ba_hi);
  }

  // The three components of the sixteen 3-float pixels held in a0, a1, a2
  // (the 48 floats in order), one lane per pixel, as load_rgbf<3> gives them
  // from memory: for sums taken on the components as stored.
  NRV_AVX512 static void split_rgbf(__m512 a0, __m512 a1, __m512 a2, __m512& r, __m512& g, __m512& b) {
    r = gather3(a0, a1, a2, 0);
    g = gather3(a0, a1, a2, 1);
    b = gather3(a0, a1, a2, 2);
  }

 private:
  NRV_AVX512 __m512 dot(__m512 r, __m512 g, __m512 b, int first) const {
    return _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(c[first]), r),
                                       _mm512_mul_ps(_mm512_set1_ps(c[first + 1]), g)),
                         _mm512_mul_ps(_mm512_set1_ps(c[first + 2]), b));
  }

  NRV_AVX512 static void load4(const float* p, __m512& r, __m512& g, __m512& b, __m512& a) {
    split_rgbaf(_mm512_loadu_ps(p), _mm512_loadu_ps(p + 16), _mm512_loadu_ps(p + 32), _mm512_loadu_ps(p + 48), r, g,
                b, a);
  }

  // Lane k: float 3 k + c of a0 a1 a2.
  NRV_AVX512 static __m512 gather3(__m512 a0, __m512 a1, __m512 a2, int c) {
    const __m512i x = _mm512_load_si512(yuv_float512_indices.gather[c]);
    const __m512 low = _mm512_permutex2var_ps(a0, x, a1);
    return _mm512_mask_permutexvar_ps(low, yuv_float512_indices.gather_upper[c], x, a2);
  }

  // Floats 16 j .. 16 j + 15 of the 48 that r, g and b interleave to.
  NRV_AVX512 static __m512 spread3(__m512 r, __m512 g, __m512 b, int j) {
    const __m512i x = _mm512_load_si512(yuv_float512_indices.spread[j]);
    const __m512 rg = _mm512_permutex2var_ps(r, x, g);
    return _mm512_mask_permutexvar_ps(rg, yuv_float512_indices.spread_b[j], x, b);
  }

  float black, range;
  float c[13];
};

// The host's own 8-bit conversion (YUV::yuv) in the form above, made once
// per process: null where the processor has no AVX-512 or the form does not
// reproduce the conversion's tables (`exact`).
NRV_API const YUVVector512* yuv_vector512_host();
#endif
