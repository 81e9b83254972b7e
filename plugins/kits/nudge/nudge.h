// What the nudge plug-ins share: each moves three planes of the picture by
// whole pixels, every plane by its own horizontal and vertical offset, and
// differs from the others only in its planes, names and texts.
//
// A plug-in describes itself in a traits struct P:
//   Config, Effect, Window, IText, ISlider, Reset, Clr  its own classes, made
//                                                        from the templates below
//   title                 the plug-in's title
//   tag, end_tag          the keyframe's tags
//   attributes[6]         the keyframe attributes of the six offsets
//   value_titles[6]       the window's labels of the six offsets (untranslated)
//   update_gui_lock       the window lock title of the effect's update_gui
// The shift itself takes a plane family F (nudge_shift).
#pragma once

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "saturate.h"
#include "theme.h"
#include "toolkit.h"
#include "vframe.h"
#include "yuv.h"
#include "nudgevector512.h"
#include "yuvvector512.h"
// After yuvvector512.h, which includes the intrinsics with its warnings
// held.
#include "nudgevector256.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <type_traits>

#include <unistd.h>

// -- configuration --------------------------------------------------------------

// The six offsets, reached through Config::value(index): plane 0 dx, dy,
// plane 1 dx, dy, plane 2 dx, dy.  Output pixel (x, y) takes plane P from the
// source pixel (x + P_dx, y + P_dy).
template <class Config>
class NudgeConfig {
 public:
  // 1 to 6: that one offset to 0; anything else: all six.
  void reset(int which) {
    if (which >= 1 && which <= 6) {
      *self().value(which - 1) = 0;
      return;
    }
    for (int i = 0; i < 6; i++) *self().value(i) = 0;
  }

  void copy_from(Config& that) {
    for (int i = 0; i < 6; i++) *self().value(i) = *that.value(i);
  }

  int equivalent(Config& that) {
    for (int i = 0; i < 6; i++)
      if (*self().value(i) != *that.value(i)) return 0;
    return 1;
  }

  void interpolate(Config& prev, Config& next, int64 prev_position, int64 next_position,
                   int64 current_position) {
    const KeyframeWeights weights =
        keyframe_weights(prev_position, next_position, current_position);
    const double prev_scale = weights.prev, next_scale = weights.next;
    for (int i = 0; i < 6; i++)
      *self().value(i) = truncate_to_int((double)*prev.value(i) * prev_scale +
                                         (double)*next.value(i) * next_scale);
  }

 private:
  Config& self() { return static_cast<Config&>(*this); }
};

// -- the shift ----------------------------------------------------------------------

namespace nudge {

// Offsets of the three planes, held to the frame so that x + dx and y + dy
// stay far from the limits of int.
struct PlaneOffsets {
  template <class Config>
  PlaneOffsets(Config& config, int w, int h) {
    for (int c = 0; c < 3; c++) {
      dx[c] = clamp(*config.value(2 * c), w);
      dy[c] = clamp(*config.value(2 * c + 1), h);
    }
  }
  static int clamp(int v, int limit) { return v < -limit ? -limit : (v > limit ? limit : v); }
  int dx[3], dy[3];
};

// An 8-bit component premultiplied by an 8-bit alpha as the host's
// conversion to a model without alpha does it (both to 0 .. 1, the product
// back to 8 bits), for every alpha and component: entry a * 256 + v.
inline const uint8_t* premultiplied8() {
  static const std::array<uint8_t, 65536> table = [] {
    std::array<uint8_t, 65536> t{};
    for (int a = 0; a < 256; a++)
      for (int v = 0; v < 256; v++)
        t[a * 256 + v] = (uint8_t)unit_to_component((float)v / 255.0f * ((float)a / 255.0f), 255);
    return t;
  }();
  return table.data();
}

// Whether round(v * a / 255) in whole numbers, as ((v * a + 128) * 257) >> 16
// reckons it, is that premultiplication for every alpha and component.
inline bool premultiplied8_by_integers() {
  static const bool yes = [] {
    const uint8_t* table = premultiplied8();
    for (int a = 0; a < 256; a++)
      for (int v = 0; v < 256; v++)
        if (((v * a + 128) * 257) >> 16 != table[a * 256 + v]) return false;
    return true;
  }();
  return yes;
}

// Whether premultiplying by an alpha of 255 gives every component back, so
// that a step of opaque pixels may skip it.
inline bool premultiplied8_opaque_is_identity() {
  static const bool yes = [] {
    const uint8_t* row = premultiplied8() + 255 * 256;
    for (int v = 0; v < 256; v++)
      if (row[v] != v) return false;
    return true;
  }();
  return yes;
}

// The conversion of 8-bit YUV working samples into float RGB pixels
// (yuvnudge's float conversion: Y / 255, chroma less its centre over 255,
// then the host's float YUV to RGB).
struct FloatBack {
  explicit FloatBack(const YUV& yuv)
      : black(yuv.luma_black), range(yuv.luma_range), vr(yuv.v_to_r_f), ug(yuv.u_to_g_f),
        vg(yuv.v_to_g_f), ub(yuv.u_to_b_f), plain_luma(black == 0.0f && range == 1.0f) {}
  float black, range, vr, ug, vg, ub;
  // (y - 0) / 1 is y itself.
  bool plain_luma;
};

#ifdef NRV_HAVE_AVX512_PATHS
// Sixteen pixels at a time, where the processor has AVX-512: the 8-bit
// conversions in 512-bit registers (nudgevector512.h), and the
// premultiplication by alpha in the same single-precision operations as the
// host's conversion, or in whole numbers where those give the same
// (premultiplied8_by_integers).  These files are compiled without fused
// multiply-adds.
NRV_AVX512 inline __m512i premultiply16(__m512i v, __m512 alpha, int div_form) {
  const __m512 max = _mm512_set1_ps(255.0f);
  const __m512 p = _mm512_mul_ps(div255(_mm512_cvtepi32_ps(v), div_form), alpha);
  return _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(p, max), _mm512_set1_ps(0.5f)));
}

// v and alpha 0 .. 255 in the low 16 bits of 32-bit lanes: the product and
// the rounding fit those 16 bits, the high ones stay 0.
NRV_AVX512 inline __m512i premultiply16_whole(__m512i v, __m512i alpha) {
  const __m512i m = _mm512_add_epi16(_mm512_mullo_epi16(v, alpha), _mm512_set1_epi32(128));
  return _mm512_mulhi_epu16(m, _mm512_set1_epi32(257));
}

// Whole steps of 16 pixels of work_rows8's row; returns the pixels done.
// FUSED: to YUV by rgb_to_yuv_fused (where vec.fused).
template <int N, bool TO_YUV, bool FUSED = false>
NRV_AVX512 int work_row8_x16(const NudgeYUV512& vec, const uint8_t* in, uint8_t* out, int w) {
  const int steps = w / 16;
  const int div_form = div255_form();
  const bool whole = premultiplied8_by_integers();
  const bool opaque_kept = premultiplied8_opaque_is_identity();
  const NudgeYUV512::Plan plan = vec.plan_for_bytes();
  // Runs of one colour: sixteen pixels whose bytes are those of the
  // sixteen before take their results again.
  __m512i last_in = _mm512_setzero_si512(), last_out = last_in;
  bool have_last = false;
  for (int s = 0; s < steps; s++, in += 16 * N, out += 48) {
    // The input is read 4 KiB ahead (into the next row at the end of one:
    // a fetch never faults), which the loop otherwise waits on.
    __builtin_prefetch(in + 4096, 0, 3);
    // Whole 64-byte moves of 3-byte pixels while they stay in the row.
    const bool wide = 16 * s + 22 <= w;
    const __m512i bytes = N == 3 && wide ? load_bytes3_wide(in) : YUVVector512::load_bytes8<N>(in);
    if (have_last && !_mm512_mask_cmpneq_epi64_mask(N == 4 ? 0xff : 0x3f, bytes, last_in)) {
      store_bytes48(out, last_out);
      continue;
    }
    __m512i a, b, c;
    YUVVector512::split_rgb8<N>(bytes, a, b, c);
    if constexpr (!TO_YUV) vec.yuv_to_rgb(a, b, c, a, b, c);
    if constexpr (N == 4) {
      const __m512i alpha8 = _mm512_srli_epi32(_mm512_loadu_si512(in), 24);
      if (opaque_kept && _mm512_cmpeq_epi32_mask(alpha8, _mm512_set1_epi32(255)) == 0xffff) {
        // Sixteen opaque pixels keep their components.
      } else if (whole) {
        a = premultiply16_whole(a, alpha8), b = premultiply16_whole(b, alpha8), c = premultiply16_whole(c, alpha8);
      } else {
        const __m512 alpha = div255(_mm512_cvtepi32_ps(alpha8), div_form);
        a = premultiply16(a, alpha, div_form), b = premultiply16(b, alpha, div_form),
        c = premultiply16(c, alpha, div_form);
      }
    }
    if constexpr (TO_YUV) {
      if constexpr (FUSED) vec.rgb_to_yuv_fused(a, b, c, a, b, c);
      else vec.rgb_to_yuv_for_bytes(a, b, c, a, b, c, plan);
      // The stored bytes kept from the register for the next step's run.
      last_out = pack_rgb8_clamped3(a, b, c);
      if (wide) _mm512_storeu_si512(out, last_out);
      else store_bytes48(out, last_out);
    } else {
      YUVVector512::store_rgb8<3>(out, nullptr, a, b, c);
      last_out = YUVVector512::load_bytes8<3>(out);
    }
    last_in = bytes;
    have_last = true;
  }
  return steps * 16;
}

// Whole steps of 64 pixels of 8-bit YUV into 8-bit RGB working samples
// through the byte tables; returns the pixels done.
NRV_AVX512 inline int work_row8_x64(const NudgeBack512& back, const uint8_t* in, uint8_t* out, int w) {
  const int steps = w / 64;
  // Runs of one colour, as in work_row8_x16.
  __m512i last_in[3] = {}, last_out[3] = {};
  bool have_last = false;
  for (int s = 0; s < steps; s++, in += 192, out += 192) {
    const __m512i x0 = _mm512_loadu_si512(in), x1 = _mm512_loadu_si512(in + 64), x2 = _mm512_loadu_si512(in + 128);
    if (have_last && !_mm512_cmpneq_epi64_mask(x0, last_in[0]) &&
        !(_mm512_cmpneq_epi64_mask(x1, last_in[1]) | _mm512_cmpneq_epi64_mask(x2, last_in[2]))) {
      for (int k = 0; k < 3; k++) _mm512_storeu_si512(out + 64 * k, last_out[k]);
      continue;
    }
    __m512i r, g, b;
    back.yuv_to_rgb(load_plane8(in, 0), load_plane8(in, 1), load_plane8(in, 2), r, g, b);
    store_planes8<3>(out, nullptr, r, g, b);
    last_in[0] = x0, last_in[1] = x1, last_in[2] = x2;
    for (int k = 0; k < 3; k++) last_out[k] = _mm512_loadu_si512(out + 64 * k);
    have_last = true;
  }
  return steps * 64;
}

// The same from float RGB(A): each component held to 0..1 (premultiplied by
// alpha first), rounded to 8 bits and converted to YUV.  FUSED: by
// rgb_to_yuv_fused (where vec.fused).
// ahead: when set, a row of as many floats as in's whose lines are fetched
// for writing step by step, so that the gathering's ordinary stores find
// them in the cache (this loop is bound by its arithmetic, the gathering by
// its writes).
// Rows of 16 pixels or more are done whole: a step at the start, then steps
// from the first pixel whose floats start a 64-byte line (a load across two
// lines costs about two, and frames' rows need not start on a line), the
// last step ending with the row; steps over pixels done before give their
// bytes again.  Returns the pixels done (0 for a shorter row).
// One step of work_rowf_x16: sixteen pixels at x.
template <int N, bool FUSED>
NRV_AVX512 inline __attribute__((always_inline)) void work_stepf_x16(const NudgeYUV512& vec,
                                                                     NudgeYUV512::Plan plan, const float* in,
                                                                     uint8_t* out, int w, const float* ahead,
                                                                     int x) {
  // The input is read 4 KiB ahead (into the next row at the end of one: a
  // fetch never faults).
  constexpr int kReadAhead = 1024;
  const float* p = in + x * N;
  if (ahead)
    for (int i = 0; i < N; i++) __builtin_prefetch(ahead + x * N + 16 * i, 1, 3);
  for (int i = 0; i < N; i++) __builtin_prefetch(p + kReadAhead + 16 * i, 0, 3);
  __m512 r, g, b, a;
  load_rgbf<N>(p, r, g, b, a);
  if constexpr (N == 4) r = _mm512_mul_ps(r, a), g = _mm512_mul_ps(g, a), b = _mm512_mul_ps(b, a);
  __m512i y, u, v;
  if constexpr (FUSED) vec.rgb_to_yuv_fused(unit_to_byte(r), unit_to_byte(g), unit_to_byte(b), y, u, v);
  else vec.rgb_to_yuv_for_bytes(unit_to_byte(r), unit_to_byte(g), unit_to_byte(b), y, u, v, plan);
  if (x + 22 <= w) store_rgb8_clamped3_wide(out + 3 * x, y, u, v);
  else YUVVector512::store_rgb8_clamped<3>(out + 3 * x, nullptr, y, u, v);
}

template <int N, bool FUSED = false>
NRV_AVX512 int work_rowf_x16(const NudgeYUV512& vec, const float* in, uint8_t* out, int w,
                             const float* ahead = nullptr) {
  if (w < 16) return 0;
  const NudgeYUV512::Plan plan = vec.plan_for_bytes();
  int first = 0;
  while (first < 16 && ((uintptr_t)(in + first * N) & 63) != 0) first++;
  int x = 0;
  if (first < 16 && first > 0 && first + 16 <= w) {
    work_stepf_x16<N, FUSED>(vec, plan, in, out, w, ahead, 0);
    x = first;
  }
  for (; x + 16 <= w; x += 16) work_stepf_x16<N, FUSED>(vec, plan, in, out, w, ahead, x);
  if (x < w) work_stepf_x16<N, FUSED>(vec, plan, in, out, w, ahead, w - 16);
  return w;
}

// Byte c of each of sixteen 3-byte pixels (as YUVVector512::load_bytes8<3>
// or load_bytes3_wide gives them) in the low byte of its lane, the rest 0:
// split_rgb8<3>'s lane c alone.
template <int c>
NRV_AVX512 inline __attribute__((always_inline)) __m512i plane_lanes8(__m512i bytes) {
  return _mm512_maskz_permutexvar_epi8(0x1111111111111111ull, _mm512_load_si512(yuv_vector512_indices.channel3[c]),
                                       bytes);
}

// One step of 16 pixels of gather_row8_x16 at x from the bytes of the three
// sources (s0 for plane 0 ...); WIDE: every 64 bytes from the three sources
// and (3-byte pixels) the output lie in their rows.  The three sources are
// separate arguments, not an array, so that they stay in registers.
template <int N, bool FROM_YUV, bool WIDE, bool FUSED>
NRV_AVX512 inline __attribute__((always_inline)) void gather_step8_x16(const NudgeYUV512& vec, __m512i s0,
                                                                       __m512i s1, __m512i s2, uint8_t* out,
                                                                       const uint8_t* alpha, int x,
                                                                       NudgeYUV512::Plan plan) {
  __m512i a = plane_lanes8<0>(s0), b = plane_lanes8<1>(s1), c = plane_lanes8<2>(s2);
  uint8_t* q = out + x * N;
  if constexpr (FROM_YUV) {
    vec.yuv_to_rgb(a, b, c, a, b, c);
    YUVVector512::store_rgb8<N>(q, alpha ? alpha + x * N : q, a, b, c);
  } else {
    if constexpr (FUSED) vec.rgb_to_yuv_fused(a, b, c, a, b, c);
    else vec.rgb_to_yuv_for_bytes(a, b, c, a, b, c, plan);
    if constexpr (N == 3 && WIDE) store_rgb8_clamped3_wide(q, a, b, c);
    else YUVVector512::store_rgb8_clamped<N>(q, alpha ? alpha + x * N : q, a, b, c);
  }
}

// Pixels from..to of a row whose three sources lie inside the frame, in
// whole steps of 16 from `from` on: plane c of pixel x from byte c of 8-bit
// working pixel x + dx[c] of row p[c], converted to the other family (to RGB
// from YUV working samples when FROM_YUV) and stored as 8-bit pixels of N
// bytes, whose alpha comes from alpha (or stays as it was).  Returns the
// first pixel not done.
// FUSED: to YUV by rgb_to_yuv_fused (where vec.fused).
template <int N, bool FROM_YUV, bool FUSED = false>
NRV_AVX512 int gather_row8_x16(const NudgeYUV512& vec, const uint8_t* const p[3], const int dx[3], uint8_t* out,
                               const uint8_t* alpha, int from, int to) {
  const NudgeYUV512::Plan plan = vec.plan_for_bytes();
  const uint8_t *q0 = p[0] + 3 * dx[0], *q1 = p[1] + 3 * dx[1], *q2 = p[2] + 3 * dx[2];
  // Runs of one colour, for 3-byte pixels into YUV: sixteen pixels whose
  // three sources hold the bytes of the sixteen before take their results
  // again.
  __m512i last0 = _mm512_setzero_si512(), last1 = last0, last2 = last0, last_out = last0;
  bool have_last = false;
  int x = from;
  for (; x + 22 <= to; x += 16) {
    // Bytes c of the sixteen sources of plane c.
    const __m512i s0 = load_bytes3_wide(q0 + 3 * x), s1 = load_bytes3_wide(q1 + 3 * x),
                  s2 = load_bytes3_wide(q2 + 3 * x);
    if constexpr (N == 3 && !FROM_YUV) {
      // The first plane alone decides most steps that are no run.
      if (have_last && !_mm512_mask_cmpneq_epi64_mask(0x3f, s0, last0) &&
          !(_mm512_mask_cmpneq_epi64_mask(0x3f, s1, last1) | _mm512_mask_cmpneq_epi64_mask(0x3f, s2, last2))) {
        _mm512_storeu_si512(out + x * N, last_out);
        continue;
      }
    }
    gather_step8_x16<N, FROM_YUV, true, FUSED>(vec, s0, s1, s2, out, alpha, x, plan);
    if constexpr (N == 3 && !FROM_YUV) {
      last0 = s0, last1 = s1, last2 = s2;
      last_out = _mm512_loadu_si512(out + x * N);
      have_last = true;
    }
  }
  for (; x + 16 <= to; x += 16)
    gather_step8_x16<N, FROM_YUV, false, FUSED>(vec, YUVVector512::load_bytes8<3>(q0 + 3 * x),
                                                YUVVector512::load_bytes8<3>(q1 + 3 * x),
                                                YUVVector512::load_bytes8<3>(q2 + 3 * x), out, alpha, x, plan);
  return x;
}

// gather_row8_x16 from YUV working samples in steps of 64 pixels through
// the byte tables.
template <int N>
NRV_AVX512 int gather_row8_x64(const NudgeBack512& back, const uint8_t* const p[3], const int dx[3], uint8_t* out,
                               const uint8_t* alpha, int from, int to) {
  // The sources in locals, which the stores cannot change.
  const uint8_t *q0 = p[0] + 3 * dx[0], *q1 = p[1] + 3 * dx[1], *q2 = p[2] + 3 * dx[2];
  int x = from;
  for (; x + 64 <= to; x += 64) {
    // The output fetched for writing and the alpha for reading 4 KiB ahead
    // (a fetch never faults), which the loop otherwise waits on.
    for (int k = 0; k < N; k++) {
      __builtin_prefetch(out + x * N + 64 * k + 4096, 1, 3);
      if (alpha) __builtin_prefetch(alpha + x * N + 64 * k + 4096, 0, 3);
    }
    __m512i r, g, b;
    back.yuv_to_rgb(load_plane8(q0 + 3 * x, 0), load_plane8(q1 + 3 * x, 1), load_plane8(q2 + 3 * x, 2), r, g, b);
    store_planes8<N>(out + x * N, alpha ? alpha + x * N : nullptr, r, g, b);
  }
  return x;
}

// FloatBack's constants in registers, and the byte moves of the three
// planes' sources, for the steps of gather_rowf_x16.
struct FloatBackLanes {
  __m512 black, range, vr, ug, vg, ub;
  __m512i index[3];
};

// The three planes' sources of pixel 0 (p[c] + 3 dx[c]), held by value so
// that they stay in registers across the steps' stores.
struct FloatSources {
  const uint8_t *q0, *q1, *q2;
  FloatSources(const uint8_t* const p[3], const int dx[3])
      : q0(p[0] + 3 * dx[0]), q1(p[1] + 3 * dx[1]), q2(p[2] + 3 * dx[2]) {}
  template <int c>
  const uint8_t* at(int x) const {
    return (c == 0 ? q0 : (c == 1 ? q1 : q2)) + 3 * x;
  }
};

// Plane c of sixteen pixels at x as a float: Y / 255, chroma less its centre
// over 255.
template <int c, int DIV, bool WIDE>
NRV_AVX512 inline __attribute__((always_inline)) __m512 gather_planef(const FloatBackLanes& k,
                                                                      FloatSources q, int x) {
  const uint8_t* at = q.at<c>(x);
  const __m512i bytes = WIDE ? _mm512_loadu_si512(at) : YUVVector512::load_bytes8<3>(at);
  __m512i s = _mm512_maskz_permutexvar_epi8(0x1111111111111111ull, k.index[c], bytes);
  if constexpr (c != 0) s = _mm512_sub_epi32(s, _mm512_set1_epi32(128));
  return div255(_mm512_cvtepi32_ps(s), DIV);
}

// One step of gather_rowf_x16: sixteen pixels at x, byte c of source c
// from q.at<c>(x).  PLAIN: FloatBack's plain_luma; DIV: div255_form();
// STREAM: the output by streaming stores (on a 64-byte
// boundary); WIDE: 64 bytes from every source lie in its row.
template <int N, bool PLAIN, int DIV, bool STREAM, bool WIDE>
NRV_AVX512 inline __attribute__((always_inline)) void gather_stepf_x16(const FloatBackLanes& k,
                                                                       FloatSources q, float* out,
                                                                       const float* alpha, int x) {
  const __m512 y = gather_planef<0, DIV, WIDE>(k, q, x);
  const __m512 u = gather_planef<1, DIV, WIDE>(k, q, x);
  const __m512 v = gather_planef<2, DIV, WIDE>(k, q, x);
  const __m512 l = PLAIN ? y : _mm512_div_ps(_mm512_sub_ps(y, k.black), k.range);
  const __m512 r = _mm512_add_ps(l, _mm512_mul_ps(k.vr, v));
  const __m512 g = _mm512_add_ps(_mm512_add_ps(l, _mm512_mul_ps(k.ug, u)), _mm512_mul_ps(k.vg, v));
  const __m512 b = _mm512_add_ps(l, _mm512_mul_ps(k.ub, u));
  store_rgbf<N, STREAM>(out + x * N, alpha ? alpha + x * N : nullptr, r, g, b);
}

template <int N, bool PLAIN, int DIV>
NRV_AVX512 int gather_rowf_x16_as(const FloatBack& back, const uint8_t* const p[3], const int dx[3], float* out,
                                  const float* alpha, int from, int to, bool stream) {
  if (to - from < 16) return from;
  FloatBackLanes k;
  k.black = _mm512_set1_ps(back.black), k.range = _mm512_set1_ps(back.range);
  k.vr = _mm512_set1_ps(back.vr), k.ug = _mm512_set1_ps(back.ug);
  k.vg = _mm512_set1_ps(back.vg), k.ub = _mm512_set1_ps(back.ub);
  for (int c = 0; c < 3; c++) k.index[c] = _mm512_load_si512(yuv_vector512_indices.channel3[c]);
  const FloatSources q(p, dx);
  int x = from;
  // An ordinary step at the start, then steps from the first pixel whose
  // output starts a 64-byte line: a store across two lines costs about
  // two, and frames' rows need not start on a line.  Streaming steps
  // (stream) need that start.
  int first = -1;
  for (int j = 0; j < 16 && first < 0; j++)
    if (((uintptr_t)(out + (from + j) * N) & 63) == 0) first = from + j;
  if (first > from) gather_stepf_x16<N, PLAIN, DIV, false, false>(k, q, out, alpha, from);
  if (first >= 0) x = first;
  if (stream && first >= 0) {
    for (; x + 22 <= to; x += 16) gather_stepf_x16<N, PLAIN, DIV, true, true>(k, q, out, alpha, x);
    for (; x + 16 <= to; x += 16) gather_stepf_x16<N, PLAIN, DIV, true, false>(k, q, out, alpha, x);
  }
  for (; x + 22 <= to; x += 16) gather_stepf_x16<N, PLAIN, DIV, false, true>(k, q, out, alpha, x);
  for (; x + 16 <= to; x += 16) gather_stepf_x16<N, PLAIN, DIV, false, false>(k, q, out, alpha, x);
  // The last pixels by a step that ends with the span, over some done
  // before (the sources are another frame's rows).
  if (x < to) gather_stepf_x16<N, PLAIN, DIV, false, false>(k, q, out, alpha, to - 16);
  return to;
}

// Pixels from..to of a float RGB row of N components whose three sources
// lie inside the frame, from 8-bit YUV working samples (another frame's
// rows) as FloatBack converts them, sixteen at a time; returns the first
// pixel not done (from, when the span is shorter than a step, else to).
// stream: by streaming stores where the output starts a 64-byte line (for
// RGBA only with alpha given); the caller fences before the frame is
// handed on.
template <int N>
int gather_rowf_x16(const FloatBack& k, const uint8_t* const p[3], const int dx[3], float* out,
                    const float* alpha, int from, int to, bool stream) {
  const int form = div255_form();
  auto as = [&](auto plain) {
    constexpr bool PLAIN = decltype(plain)::value;
    if (form == kDiv255Split)
      return gather_rowf_x16_as<N, PLAIN, kDiv255Split>(k, p, dx, out, alpha, from, to, stream);
    if (form == kDiv255Mended)
      return gather_rowf_x16_as<N, PLAIN, kDiv255Mended>(k, p, dx, out, alpha, from, to, stream);
    return gather_rowf_x16_as<N, PLAIN, kDiv255Divide>(k, p, dx, out, alpha, from, to, stream);
  };
  return k.plain_luma ? as(std::true_type{}) : as(std::false_type{});
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// Eight pixels at a time where the processor has AVX2 but not AVX-512: the
// host's 8-bit conversions in 32-bit lanes of 256-bit registers
// (YUVVector256), the pixel moves of nudgevector256.h, the premultiplication
// by alpha as in the 512-bit forms above.  Each row function does whole steps of 8 pixels and, where
// the span has 8 or more, a last step that ends with it, over pixels done
// before (their sources are another frame's rows, so the step gives the
// same bytes again); it returns the first pixel not done.

// Eight pixels' components premultiplied by their alpha as work_step8_x8
// takes them.
NRV_AVX2 inline __attribute__((always_inline)) void premultiply_step8(__m256i& a, __m256i& b, __m256i& c,
                                                                      __m256i alpha8, bool whole, bool opaque_kept) {
  const __m256i opaque = _mm256_cmpeq_epi32(alpha8, _mm256_set1_epi32(255));
  if (opaque_kept && _mm256_movemask_ps(_mm256_castsi256_ps(opaque)) == 0xff) {
    // Eight opaque pixels keep their components.
  } else if (whole) {
    a = premultiply8_whole(a, alpha8), b = premultiply8_whole(b, alpha8), c = premultiply8_whole(c, alpha8);
  } else {
    const __m256 alpha = _mm256_div_ps(_mm256_cvtepi32_ps(alpha8), _mm256_set1_ps(255.0f));
    a = premultiply8_float(a, alpha), b = premultiply8_float(b, alpha), c = premultiply8_float(c, alpha);
  }
}

// G steps of work_row8_x8: eight pixels at x, the next eight after them and
// so on, each stage for all of them before the next (independent chains
// side by side, whose latencies the core overlaps).
template <int N, bool TO_YUV, bool WIDE, int G = 1>
NRV_AVX2 inline __attribute__((always_inline)) void work_step8_x8(const YUVVector256& vec, const uint8_t* in,
                                                                  uint8_t* out, int x, bool whole, bool opaque_kept) {
  __m256i a[G], b[G], c[G], alpha8[G];
#pragma GCC unroll 4
  for (int j = 0; j < G; j++) load_pixels8<N, WIDE>(in + (x + 8 * j) * N, a[j], b[j], c[j], alpha8[j]);
  // Held to 0..255 for the premultiplication; 3-byte pixels go straight to
  // the store's packs.
  if constexpr (!TO_YUV) {
#pragma GCC unroll 4
    for (int j = 0; j < G; j++) vec.yuv_to_rgb<N == 4>(a[j], b[j], c[j], a[j], b[j], c[j]);
  }
  if constexpr (N == 4) {
#pragma GCC unroll 4
    for (int j = 0; j < G; j++) premultiply_step8(a[j], b[j], c[j], alpha8[j], whole, opaque_kept);
  }
  if constexpr (TO_YUV) {
#pragma GCC unroll 4
    for (int j = 0; j < G; j++) vec.rgb_to_yuv(a[j], b[j], c[j], a[j], b[j], c[j]);
  }
#pragma GCC unroll 4
  for (int j = 0; j < G; j++) store_bytes3x8<WIDE>(out + 3 * (x + 8 * j), a[j], b[j], c[j]);
}

// Pixels of a row of w 8-bit pixels of N bytes into 8-bit working samples
// of the other family (work_rows8).
template <int N, bool TO_YUV>
NRV_AVX2 int work_row8_x8(const YUVVector256& conversion, const uint8_t* in, uint8_t* out, int w) {
  if (w < 8) return 0;
  // The conversion in a local, which the stores cannot change: its factors
  // and plan stay in registers.
  const YUVVector256 vec = conversion;
  const bool whole = premultiplied8_by_integers();
  const bool opaque_kept = premultiplied8_opaque_is_identity();
  int x = 0;
  // Loads of 3-byte pixels read 4 bytes past the step, and the stores
  // write 8 bytes past it (which the next step writes again), while those
  // lie in the rows.
  for (; x + 19 <= w; x += 16) work_step8_x8<N, TO_YUV, true, 2>(vec, in, out, x, whole, opaque_kept);
  for (; x + 11 <= w; x += 8) work_step8_x8<N, TO_YUV, true>(vec, in, out, x, whole, opaque_kept);
  for (; x + 8 <= w; x += 8) work_step8_x8<N, TO_YUV, false>(vec, in, out, x, whole, opaque_kept);
  if (x < w) work_step8_x8<N, TO_YUV, false>(vec, in, out, w - 8, whole, opaque_kept);
  return w;
}

// One step of work_rowf_x8: eight pixels at x.
template <int N, bool WIDE>
NRV_AVX2 inline __attribute__((always_inline)) void work_stepf_x8(const YUVVector256& vec, const float* in,
                                                                  uint8_t* out, int x) {
  // The input is read 4 KiB ahead (into the next row at the end of one: a
  // fetch never faults), as in work_stepf_x16.
  __builtin_prefetch(in + x * N + 1024, 0, 3);
  __m256 r, g, b, a;
  load_rgbf8<N>(in + x * N, r, g, b, a);
  if constexpr (N == 4) r = _mm256_mul_ps(r, a), g = _mm256_mul_ps(g, a), b = _mm256_mul_ps(b, a);
  __m256i y, u, v;
  vec.rgb_to_yuv(unit_to_whole8(r), unit_to_whole8(g), unit_to_whole8(b), y, u, v);
  store_bytes3x8<WIDE>(out + 3 * x, y, u, v);
}

// The same from float RGB(A) (work_rowsf_ahead).
template <int N>
NRV_AVX2 int work_rowf_x8(const YUVVector256& conversion, const float* in, uint8_t* out, int w) {
  if (w < 8) return 0;
  const YUVVector256 vec = conversion;
  int x = 0;
  // The wide stores while their 8 bytes past the step lie in the row.
  for (; x + 11 <= w; x += 8) work_stepf_x8<N, true>(vec, in, out, x);
  for (; x + 8 <= w; x += 8) work_stepf_x8<N, false>(vec, in, out, x);
  if (x < w) work_stepf_x8<N, false>(vec, in, out, w - 8);
  return w;
}

// The planes of G steps of gather_row8_x8 from x: plane c of pixel x from
// byte c of working pixel x of row qc (the sources already moved), a lane
// a pixel.
template <bool WIDE, int G>
NRV_AVX2 inline __attribute__((always_inline)) void gather_planes8(const uint8_t* q0, const uint8_t* q1,
                                                                   const uint8_t* q2, int x, __m256i* a,
                                                                   __m256i* b, __m256i* c) {
#pragma GCC unroll 4
  for (int j = 0; j < G; j++) {
    const int at = 3 * (x + 8 * j);
    a[j] = plane_lanes8<3, 0>(load_bytes3x8<WIDE>(q0 + at));
    b[j] = plane_lanes8<3, 1>(load_bytes3x8<WIDE>(q1 + at));
    c[j] = plane_lanes8<3, 2>(load_bytes3x8<WIDE>(q2 + at));
  }
}

// G steps' lanes of gather_planes8, converted, into their pixels of N bytes
// from x, whose alpha comes from alpha (or stays as it was).
template <int N, bool WIDE, int G>
NRV_AVX2 inline __attribute__((always_inline)) void store_gathered8(uint8_t* out, const uint8_t* alpha, int x,
                                                                    const __m256i* a, const __m256i* b,
                                                                    const __m256i* c) {
#pragma GCC unroll 4
  for (int j = 0; j < G; j++) {
    const int px = x + 8 * j;
    if constexpr (N == 3) store_bytes3x8<WIDE>(out + 3 * px, a[j], b[j], c[j]);
    else store_bytes4x8(out + 4 * px, alpha ? alpha + 4 * px : nullptr, a[j], b[j], c[j]);
  }
}

// G steps of gather_row8_x8 from x, stage by stage as in work_step8_x8.
template <int N, bool FROM_YUV, bool WIDE, int G = 1>
NRV_AVX2 inline __attribute__((always_inline)) void gather_step8_x8(const YUVVector256& vec, const uint8_t* q0,
                                                                    const uint8_t* q1, const uint8_t* q2,
                                                                    uint8_t* out, const uint8_t* alpha, int x) {
  __m256i a[G], b[G], c[G];
  gather_planes8<WIDE, G>(q0, q1, q2, x, a, b, c);
#pragma GCC unroll 4
  for (int j = 0; j < G; j++) {
    if constexpr (FROM_YUV) vec.yuv_to_rgb<false>(a[j], b[j], c[j], a[j], b[j], c[j]);
    else vec.rgb_to_yuv(a[j], b[j], c[j], a[j], b[j], c[j]);
  }
  store_gathered8<N, WIDE, G>(out, alpha, x, a, b, c);
}

// The same from RGB working samples to YUV pixels by the conversion's fused
// form (YUVVector256::rgb_to_yuv_fused).
template <int N, bool WIDE, int G = 1>
NRV_AVX2_FMA inline __attribute__((always_inline)) void gather_step8_fused_x8(const YUVVector256& vec,
                                                                              const uint8_t* q0, const uint8_t* q1,
                                                                              const uint8_t* q2, uint8_t* out,
                                                                              const uint8_t* alpha, int x) {
  __m256i a[G], b[G], c[G];
  gather_planes8<WIDE, G>(q0, q1, q2, x, a, b, c);
#pragma GCC unroll 4
  for (int j = 0; j < G; j++)
    vec.rgb_to_yuv_fused(_mm256_cvtepi32_ps(a[j]), _mm256_cvtepi32_ps(b[j]), _mm256_cvtepi32_ps(c[j]), a[j], c[j],
                         a[j], b[j], c[j]);
  store_gathered8<N, WIDE, G>(out, alpha, x, a, b, c);
}

// Pixels from..to of a row whose three sources lie inside the frame, as
// gather_row8_x16 does them: plane c of pixel x from byte c of 8-bit
// working pixel x + dx[c] of row p[c], converted to the other family and
// stored as 8-bit pixels of N bytes, whose alpha comes from alpha (or stays
// as it was).
template <int N, bool FROM_YUV>
NRV_AVX2 int gather_row8_x8(const YUVVector256& conversion, const uint8_t* const p[3], const int dx[3], uint8_t* out,
                            const uint8_t* alpha, int from, int to) {
  if (to - from < 8) return from;
  // The conversion and the sources in locals, which the stores cannot
  // change.
  const YUVVector256 vec = conversion;
  const uint8_t *q0 = p[0] + 3 * dx[0], *q1 = p[1] + 3 * dx[1], *q2 = p[2] + 3 * dx[2];
  int x = from;
  // Every source lies in its row up to pixel `to`: the wide loads' 4 bytes
  // past the step do while the step ends 2 pixels before, and the wide
  // stores' 8 bytes (3-byte pixels, written again by the next step) while
  // it ends 3 before.
  for (; x + 19 <= to; x += 16) gather_step8_x8<N, FROM_YUV, true, 2>(vec, q0, q1, q2, out, alpha, x);
  for (; x + 11 <= to; x += 8) gather_step8_x8<N, FROM_YUV, true>(vec, q0, q1, q2, out, alpha, x);
  for (; x + 8 <= to; x += 8) gather_step8_x8<N, FROM_YUV, false>(vec, q0, q1, q2, out, alpha, x);
  if (x < to) gather_step8_x8<N, FROM_YUV, false>(vec, q0, q1, q2, out, alpha, to - 8);
  return to;
}

// gather_row8_x8 from RGB working samples to YUV pixels by the fused form,
// where the conversion is fused and the processor has fused multiply-adds
// (fma_usable()).
template <int N>
NRV_AVX2_FMA int gather_row8_fused_x8(const YUVVector256& conversion, const uint8_t* const p[3], const int dx[3],
                                      uint8_t* out, const uint8_t* alpha, int from, int to) {
  if (to - from < 8) return from;
  const YUVVector256 vec = conversion;
  const uint8_t *q0 = p[0] + 3 * dx[0], *q1 = p[1] + 3 * dx[1], *q2 = p[2] + 3 * dx[2];
  int x = from;
  // The wide loads and stores as in gather_row8_x8.
  for (; x + 19 <= to; x += 16) gather_step8_fused_x8<N, true, 2>(vec, q0, q1, q2, out, alpha, x);
  for (; x + 11 <= to; x += 8) gather_step8_fused_x8<N, true>(vec, q0, q1, q2, out, alpha, x);
  for (; x + 8 <= to; x += 8) gather_step8_fused_x8<N, false>(vec, q0, q1, q2, out, alpha, x);
  if (x < to) gather_step8_fused_x8<N, false>(vec, q0, q1, q2, out, alpha, to - 8);
  return to;
}

// Plane c of eight pixels at x as a float: Y / 255, chroma less its centre
// over 255.
template <int c, bool WIDE>
NRV_AVX2 inline __attribute__((always_inline)) __m256 gather_planef8(const uint8_t* q, int x) {
  __m256i s = plane_lanes8<3, c>(load_bytes3x8<WIDE>(q + 3 * x));
  if constexpr (c != 0) s = _mm256_sub_epi32(s, _mm256_set1_epi32(128));
  return _mm256_div_ps(_mm256_cvtepi32_ps(s), _mm256_set1_ps(255.0f));
}

// One step of gather_rowf_x8 at x; PLAIN: FloatBack's plain_luma.
template <int N, bool PLAIN, bool WIDE>
NRV_AVX2 inline __attribute__((always_inline)) void gather_stepf_x8(const FloatBack& k, const uint8_t* q0,
                                                                    const uint8_t* q1, const uint8_t* q2,
                                                                    float* out, const float* alpha, int x) {
  const __m256 y = gather_planef8<0, WIDE>(q0, x), u = gather_planef8<1, WIDE>(q1, x),
               v = gather_planef8<2, WIDE>(q2, x);
  const __m256 l = PLAIN ? y : _mm256_div_ps(_mm256_sub_ps(y, _mm256_set1_ps(k.black)), _mm256_set1_ps(k.range));
  const __m256 r = _mm256_add_ps(l, _mm256_mul_ps(_mm256_set1_ps(k.vr), v));
  const __m256 g = _mm256_add_ps(_mm256_add_ps(l, _mm256_mul_ps(_mm256_set1_ps(k.ug), u)),
                                 _mm256_mul_ps(_mm256_set1_ps(k.vg), v));
  const __m256 b = _mm256_add_ps(l, _mm256_mul_ps(_mm256_set1_ps(k.ub), u));
  store_rgbf8<N>(out + x * N, alpha ? alpha + x * N : nullptr, r, g, b);
}

template <int N, bool PLAIN>
NRV_AVX2 int gather_rowf_x8_as(const FloatBack& k, const uint8_t* const p[3], const int dx[3], float* out,
                               const float* alpha, int from, int to) {
  if (to - from < 8) return from;
  const uint8_t *q0 = p[0] + 3 * dx[0], *q1 = p[1] + 3 * dx[1], *q2 = p[2] + 3 * dx[2];
  int x = from;
  for (; x + 10 <= to; x += 8) gather_stepf_x8<N, PLAIN, true>(k, q0, q1, q2, out, alpha, x);
  for (; x + 8 <= to; x += 8) gather_stepf_x8<N, PLAIN, false>(k, q0, q1, q2, out, alpha, x);
  if (x < to) gather_stepf_x8<N, PLAIN, false>(k, q0, q1, q2, out, alpha, to - 8);
  return to;
}

// Pixels from..to of a float RGB row of N components whose three sources
// lie inside the frame, from 8-bit YUV working samples as FloatBack
// converts them (gather_rowf_x16), eight at a time.
template <int N>
int gather_rowf_x8(const FloatBack& k, const uint8_t* const p[3], const int dx[3], float* out, const float* alpha,
                   int from, int to) {
  return k.plain_luma ? gather_rowf_x8_as<N, true>(k, p, dx, out, alpha, from, to)
                      : gather_rowf_x8_as<N, false>(k, p, dx, out, alpha, from, to);
}
#endif

// The rows of a frame, or a ring of `period` rows standing for them: row y
// of the frame is row y % period of the ring.  A frame's own rows have its
// height as period.
struct RowRing {
  unsigned char* const* rows;
  int period;
  explicit RowRing(VFrame* frame) : rows(frame->get_rows()), period(frame->get_h()) {}
  unsigned char* row(int y) const { return rows[y % period]; }
};

// Gathers the three planes from src (model S: the input's own model or the
// 8-bit working copy of family F, whole or as a ring of the rows the band
// needs) and writes every pixel of rows y_from ..
// y_to - 1 of output (model M) but its alpha; alpha_from, when set, is the
// frame whose alpha the output takes.  An absent source gives 0, and chroma
// planes their centre.  stream: float RGB rows by streaming stores where
// they can (gather_rowf_x16), the caller fencing before the frame is handed
// on.  blank, when set, is a row of w pixels of model S holding those
// absent values (blank_row), which stands for the source rows outside the
// frame, so that the rows that meet one go through the same loops as the
// others; the result is the same.
template <class F, class M, class S>
void shift_rows(const RowRing& src, VFrame* output, VFrame* alpha_from, const PlaneOffsets& o, int y_from, int y_to,
                bool stream = false, const typename S::type* blank = nullptr) {
  using T = typename M::type;
  using ST = typename S::type;
  constexpr int N = M::components;
  constexpr int SN = S::components;
  const ST absent[3] = {(ST)0, (ST)S::chroma_offset, (ST)S::chroma_offset};
  const int w = output->get_w(), h = output->get_h();
  static const FloatBack float_back(YUV::yuv);
  // Whether the 512-bit forms are taken (8-bit conversions; float and the
  // frame's own model); the 256-bit ones stand in where they are not.
  bool taken8 = false, takenf = false;
#ifdef NRV_HAVE_AVX512_PATHS
  const bool tier512 = kernel_tier_held() == VectorTier::Avx512;
  const NudgeYUV512* wide = tier512 ? nudge_yuv512() : nullptr;
  const bool wide_own = tier512 && yuv_vector512_usable();
  const NudgeBack512* back8 = tier512 ? nudge_back512() : nullptr;
  taken8 = wide != nullptr, takenf = wide_own;
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  const YUVVector256* narrow = taken8 ? nullptr : nudge_yuv256();
  // 8-bit YUV pixels from RGB working samples by the conversion's fused form.
  const bool fused8 = !F::Work::is_yuv && narrow && narrow->fused && fma_usable() && fused256_allowed();
  const bool narrowf = !takenf && kernels256_usable();
  (void)fused8;
#endif
  (void)taken8, (void)takenf;
  for (int y = y_from; y < y_to; y++) {
    const ST* plane_row[3];
    for (int c = 0; c < 3; c++) {
      int sy = y + o.dy[c];
      plane_row[c] = sy >= 0 && sy < h ? (const ST*)src.row(sy) : blank;
    }
    T* const row_out = (T*)output->get_row(y);
    const T* alpha_row = alpha_from ? (const T*)alpha_from->get_row(y) : nullptr;
    // The pixels whose three sources all lie inside the frame: there the
    // gathering needs no test.
    int inside_start = 0, inside_end = w;
    for (int c = 0; c < 3; c++) {
      if (!plane_row[c]) inside_end = 0;
      inside_start = std::max(inside_start, -o.dx[c]);
      inside_end = std::min(inside_end, w - o.dx[c]);
    }
    if (inside_end < inside_start) inside_end = inside_start = 0;
    auto put = [&](int x, const ST* v) {
      T* out = row_out + x * N;
      if constexpr (M::is_yuv == F::Work::is_yuv) {
        out[0] = v[0], out[1] = v[1], out[2] = v[2];
      } else {
        F::template store<M>(v, out);
      }
      if constexpr (M::has_alpha)
        if (alpha_row) out[3] = alpha_row[x * N + 3];
    };
    auto edge = [&](int from, int to) {
      for (int x = from; x < to; x++) {
        ST v[3];
        for (int c = 0; c < 3; c++) {
          int sx = x + o.dx[c];
          v[c] = plane_row[c] && sx >= 0 && sx < w ? plane_row[c][sx * SN + c] : absent[c];
        }
        put(x, v);
      }
    };
    edge(0, inside_start);
    if (inside_end > inside_start) {
      const ST *p0 = plane_row[0], *p1 = plane_row[1], *p2 = plane_row[2];
      const int k0 = o.dx[0] * SN, k1 = o.dx[1] * SN + 1, k2 = o.dx[2] * SN + 2;
      auto inside = [&](int from, int to) {
        for (int x = from; x < to; x++) {
          const int at = x * SN;
          const ST v[3] = {p0[at + k0], p1[at + k1], p2[at + k2]};
          put(x, v);
        }
      };
      int x = inside_start;
#ifdef NRV_HAVE_AVX512_PATHS
      if constexpr (M::is_yuv == F::Work::is_yuv && std::is_same_v<M, S> && (N == 3 || N == 4)) {
        // The frame's own model: components copied as they are.
        if (wide_own) {
          constexpr int E = 64 / (int)sizeof(T);
          x = gather_own_row<T, N>(plane_row, o.dx, row_out, alpha_row, x, inside_end);
          // The last pixels by a step that ends with the span, over some
          // done before (the sources are another frame's rows).
          if (x < inside_end && inside_end - inside_start >= E)
            x = gather_own_row<T, N>(plane_row, o.dx, row_out, alpha_row, inside_end - E, inside_end);
        }
      } else if constexpr (F::store8_is_host_conversion && M::is_yuv != F::Work::is_yuv && sizeof(T) == 1 &&
                           sizeof(ST) == 1 && SN == 3) {
        // The other family's 8-bit pixels from 8-bit working samples: F's
        // store is the host's 8-bit conversion there.
        if constexpr (F::Work::is_yuv)
          if (back8) x = gather_row8_x64<N>(*back8, plane_row, o.dx, row_out, (const uint8_t*)alpha_row, x, inside_end);
        if (wide) {
          if (!F::Work::is_yuv && wide->fused)
            x = gather_row8_x16<N, F::Work::is_yuv, true>(*wide, plane_row, o.dx, row_out,
                                                          (const uint8_t*)alpha_row, x, inside_end);
          else
            x = gather_row8_x16<N, F::Work::is_yuv>(*wide, plane_row, o.dx, row_out, (const uint8_t*)alpha_row,
                                                    x, inside_end);
          // The last pixels by a step that ends with the span, as above.
          if (x < inside_end && inside_end - inside_start >= 16) {
            if (!F::Work::is_yuv && wide->fused)
              x = gather_row8_x16<N, F::Work::is_yuv, true>(*wide, plane_row, o.dx, row_out,
                                                            (const uint8_t*)alpha_row, inside_end - 16, inside_end);
            else
              x = gather_row8_x16<N, F::Work::is_yuv>(*wide, plane_row, o.dx, row_out, (const uint8_t*)alpha_row,
                                                      inside_end - 16, inside_end);
          }
        }
      } else if constexpr (F::storef_is_yuv_float && M::is_float && !M::is_yuv && F::Work::is_yuv &&
                           sizeof(ST) == 1 && SN == 3 && (N == 3 || N == 4)) {
        // Float RGB from 8-bit YUV working samples: F's store is the float
        // conversion FloatBack makes.
        if (wide_own)
          x = gather_rowf_x16<N>(float_back, plane_row, o.dx, row_out, alpha_row, x, inside_end,
                                 stream && (N == 3 || alpha_row));
      }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
      if constexpr (M::is_yuv == F::Work::is_yuv && std::is_same_v<M, S> && (N == 3 || N == 4)) {
        if (narrowf) x = gather_own_row256<T, N>(plane_row, o.dx, row_out, alpha_row, x, inside_end);
      } else if constexpr (F::store8_is_host_conversion && M::is_yuv != F::Work::is_yuv && sizeof(T) == 1 &&
                           sizeof(ST) == 1 && SN == 3) {
        if constexpr (!F::Work::is_yuv) {
          if (fused8)
            x = gather_row8_fused_x8<N>(*narrow, plane_row, o.dx, row_out, (const uint8_t*)alpha_row, x, inside_end);
        }
        if (narrow)
          x = gather_row8_x8<N, F::Work::is_yuv>(*narrow, plane_row, o.dx, row_out, (const uint8_t*)alpha_row, x,
                                                 inside_end);
      } else if constexpr (F::storef_is_yuv_float && M::is_float && !M::is_yuv && F::Work::is_yuv &&
                           sizeof(ST) == 1 && SN == 3 && (N == 3 || N == 4)) {
        if (narrowf) x = gather_rowf_x8<N>(float_back, plane_row, o.dx, row_out, alpha_row, x, inside_end);
      }
#endif
      inside(x, inside_end);
    }
    edge(std::max(inside_start, inside_end), w);
  }
}

// Rows y_from .. y_to - 1 of an 8-bit frame of N components into 8-bit
// working samples of the other family (to YUV when TO_YUV, else to RGB),
// alpha premultiplied.
template <int N, bool TO_YUV>
void work_rows8(VFrame* input, const RowRing& work, int y_from, int y_to) {
  const uint8_t* premultiplied = premultiplied8();
  const YUV& yuv = YUV::yuv;
  const int w = input->get_w();
#ifdef NRV_HAVE_AVX512_PATHS
  const bool tier512 = kernel_tier_held() == VectorTier::Avx512;
  const NudgeYUV512* wide = tier512 ? nudge_yuv512() : nullptr;
  const NudgeBack512* back8 = tier512 ? nudge_back512() : nullptr;
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  const YUVVector256* narrow = nudge_yuv256();
#ifdef NRV_HAVE_AVX512_PATHS
  if (wide) narrow = nullptr;
#endif
#endif
  for (int y = y_from; y < y_to; y++) {
    const uint8_t* in = input->get_row(y);
    uint8_t* out = work.row(y);
    int x = 0;
#ifdef NRV_HAVE_AVX512_PATHS
    if constexpr (N == 3 && !TO_YUV)
      if (back8) {
        x = work_row8_x64(*back8, in, out, w);
        in += x * N, out += x * 3;
      }
    if (wide) {
      const int done = TO_YUV && wide->fused ? work_row8_x16<N, TO_YUV, true>(*wide, in, out, w - x)
                                             : work_row8_x16<N, TO_YUV>(*wide, in, out, w - x);
      x += done, in += done * N, out += done * 3;
    }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if (narrow) {
      const int done = work_row8_x8<N, TO_YUV>(*narrow, in, out, w - x);
      x += done, in += done * N, out += done * 3;
    }
#endif
    for (; x < w; x++, in += N, out += 3) {
      int a = in[0], b = in[1], c = in[2];
      if constexpr (!TO_YUV) yuv.yuv_to_rgb_8(a, b, c, in[0], in[1], in[2]);
      if constexpr (N == 4) {
        const uint8_t* row = premultiplied + in[3] * 256;
        a = row[a], b = row[b], c = row[c];
      }
      if constexpr (TO_YUV) yuv.rgb_to_yuv_8(a, b, c, a, b, c);
      out[0] = (uint8_t)a, out[1] = (uint8_t)b, out[2] = (uint8_t)c;
    }
  }
}

// Rows y_from .. y_to - 1 of a float RGB frame of N components into 8-bit
// YUV working samples, as the host's generic conversion makes them: alpha
// premultiplied, each component held to 0..1 and rounded to 8 bits, then
// the 8-bit conversion.
// work_rowsf_ahead: the same, fetching for writing the rows of ahead from
// ahead_from on (to its end) alongside rows y_from on, one for one.
template <int N>
void work_rowsf_ahead(VFrame* input, const RowRing& work, int y_from, int y_to, VFrame* ahead, int ahead_from) {
  const YUV& yuv = YUV::yuv;
  const int w = input->get_w();
#ifdef NRV_HAVE_AVX512_PATHS
  const NudgeYUV512* wide = kernel_tier_held() == VectorTier::Avx512 ? nudge_yuv512() : nullptr;
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  const YUVVector256* narrow = nudge_yuv256();
#ifdef NRV_HAVE_AVX512_PATHS
  if (wide) narrow = nullptr;
#endif
#endif
  for (int y = y_from; y < y_to; y++) {
    const float* in = (const float*)input->get_row(y);
    uint8_t* out = work.row(y);
    int x = 0;
#ifdef NRV_HAVE_AVX512_PATHS
    if (wide) {
      const int a = ahead_from + (y - y_from);
      const float* pre = ahead && a < ahead->get_h() ? (const float*)ahead->get_row(a) : nullptr;
      x = wide->fused ? work_rowf_x16<N, true>(*wide, in, out, w, pre) : work_rowf_x16<N>(*wide, in, out, w, pre);
      in += x * N, out += x * 3;
    }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if (narrow) {
      x = work_rowf_x8<N>(*narrow, in, out, w);
      in += x * N, out += x * 3;
    }
#endif
    for (; x < w; x++, in += N, out += 3) {
      float r = in[0], g = in[1], b = in[2];
      if constexpr (N == 4) r *= in[3], g *= in[3], b *= in[3];
      int yy, u, v;
      yuv.rgb_to_yuv_8(unit_to_component(r, 255), unit_to_component(g, 255), unit_to_component(b, 255), yy, u, v);
      out[0] = (uint8_t)yy, out[1] = (uint8_t)u, out[2] = (uint8_t)v;
    }
  }
}

template <int N>
void work_rowsf(VFrame* input, const RowRing& work, int y_from, int y_to) {
  work_rowsf_ahead<N>(input, work, y_from, y_to, nullptr, 0);
}

// The working copy of an 8-bit or float RGB frame of the other family, row
// by row through the host's 8-bit tables, with the results of its generic
// conversion: 8-bit RGB(A) and float RGB(A) to YUV-8 and 8-bit YUV(A) to
// RGB-8, alpha premultiplied onto black.  work_rows_for gives the rows'
// conversion of such a pair (input, work, first row, end row), null for any
// other pair, which the generic conversion takes; to_work8 converts every
// row, or returns false for such a pair.
using WorkRows = void (*)(VFrame*, const RowRing&, int, int);
inline WorkRows work_rows_for(int model, int work_model) {
  if (work_model == BC_YUV888 && model == BC_RGB888) return work_rows8<3, true>;
  if (work_model == BC_YUV888 && model == BC_RGBA8888) return work_rows8<4, true>;
  if (work_model == BC_RGB888 && model == BC_YUV888) return work_rows8<3, false>;
  if (work_model == BC_RGB888 && model == BC_YUVA8888) return work_rows8<4, false>;
  if (work_model == BC_YUV888 && model == BC_RGB_FLOAT) return work_rowsf<3>;
  if (work_model == BC_YUV888 && model == BC_RGBA_FLOAT) return work_rowsf<4>;
  return nullptr;
}

inline bool to_work8(VFrame* input, VFrame* work, int model, int work_model) {
  const WorkRows rows = work_rows_for(model, work_model);
  if (rows) rows(input, RowRing(work), 0, input->get_h());
  return rows != nullptr;
}

// Whether the float RGB rows the shift writes into output go by streaming
// stores, past the cache: for frames of a quarter of the last-level cache
// or more, whose ordinary stores would read every line from memory before
// writing it.  Frames well inside that cache (those lines still there from
// the frame before) are faster through it.
inline bool streams_output(VFrame* output) {
  static const long threshold = [] {
    const long cache = sysconf(_SC_LEVEL3_CACHE_SIZE);
    return (cache > 0 ? cache : 32l << 20) / 4;
  }();
  return (long)output->get_bytes_per_line() * output->get_h() >= threshold;
}

// Orders the streaming stores before the frame is handed on.
inline void stream_fence() {
#ifdef NRV_HAVE_AVX512_PATHS
  _mm_sfence();
#endif
}

// The row that stands for source rows outside the frame in shift_rows: w
// pixels of model S, kept in *row while model and width stay the same.  A
// frame made anew is cleared to black with centred chroma, which are the
// absent samples, and nothing writes into it afterwards.
template <class S>
const typename S::type* blank_row(VFrame*& row, int w) {
  VFrame::keep_frame(row, w, 1, S::model);
  return (const typename S::type*)row->get_row(0);
}

inline bool shares_rows(VFrame* a, VFrame* b) {
  return a == b || (a->get_h() > 0 && b->get_h() > 0 && a->get_row(0) == b->get_row(0));
}

inline bool is_shifted_model(int model) {
  return cmodel_in(model);
}

}  // namespace nudge

// Moves the planes of input into output by the configuration's offsets.
// F is the family of the planes moved:
//   F::Work           the 8-bit model of that family, the working copy that
//                     frames of the other family are shifted through
//   F::store<M>(v, p) writes the working samples v[3] as pixel p of model M
//                     of the other family
//   F::store8_is_host_conversion  true when store of 8-bit samples into 8-bit
//                     pixels is the host's 8-bit YUV conversion (then 16 pixels
//                     at a time where the processor allows)
//   F::storef_is_yuv_float  true when store of 8-bit samples into float RGB
//                     pixels is Y / 255, U and V less 128 over 255, through
//                     the host's float conversion (then 16 pixels at a time)
// temp_frame is the caller's working copy, kept while model and width stay
// the same (and, where it is a ring of rows, while it has rows enough);
// blank the caller's row of absent samples (nudge::blank_row), kept
// likewise.
template <class F, class Config>
void nudge_shift(Config& config, VFrame*& temp_frame, VFrame*& blank, VFrame* input, VFrame* output) {
  using Work = typename F::Work;
  if (!input || !output) return;
  const int model = input->get_color_model();
  const int w = input->get_w(), h = input->get_h();
  const bool in_place = nudge::shares_rows(input, output);
  if (!in_place &&
      (output->get_color_model() != model || output->get_w() != w || output->get_h() != h)) {
    // Not a frame pair the shift can write: pass the picture on.
    output->transfer_from(input);
    return;
  }

  bool all_zero = true;
  for (int i = 0; i < 6; i++) all_zero = all_zero && *config.value(i) == 0;
  if (all_zero || !nudge::is_shifted_model(model)) {
    if (!in_place) output->copy_from(input);
    return;
  }

  // The source of the gathering: the input itself when the output is another
  // frame of the same family, otherwise the working copy.
  const bool own_family = (bool)KT_CModels::is_yuv(model) == Work::is_yuv;
  const int work_model = own_family ? model : Work::model;
  nudge::PlaneOffsets offsets(config, w, h);
  // Output row y takes working rows y + the least dy up to y + the greatest
  // (each counted with 0); the rows of a band are converted before it is
  // written, which in place overwrites the input.
  int lead = 0, trail = 0;
  for (int c = 0; c < 3; c++) lead = std::max(lead, offsets.dy[c]), trail = std::min(trail, offsets.dy[c]);
  constexpr int kBand = 16;
  nudge::RowRing src(input);
  // The working copy made band by band just ahead of the gathering, where
  // the kit converts the pair, into a ring of the rows one band needs, so
  // that it stays in the cache: rows up to band + lead are converted
  // before a band is gathered, and the row that takes a ring row's place
  // lies a whole ring below, past every row the band and those after it
  // read.  The other pairs' copy is the whole frame.
  nudge::WorkRows work_rows = work_model != model ? nudge::work_rows_for(model, work_model) : nullptr;
  if (work_model != model || in_place) {
    const int rows = work_rows ? std::min(h, kBand + lead - trail) : h;
    if (temp_frame && (temp_frame->get_color_model() != work_model || temp_frame->get_w() != w ||
                       (work_rows ? temp_frame->get_h() < rows : temp_frame->get_h() != h))) {
      delete temp_frame;
      temp_frame = nullptr;
    }
    if (!temp_frame) temp_frame = new VFrame(w, rows, work_model, 0);
    if (work_model == model) {
      temp_frame->copy_from(input);
    } else if (!work_rows) {
      KT_CModels::transfer(temp_frame->get_rows(), input->get_rows(), temp_frame->get_y(),
                           temp_frame->get_u(), temp_frame->get_v(), input->get_y(),
                           input->get_u(), input->get_v(), 0, 0, w, h, 0, 0, temp_frame->get_w(),
                           temp_frame->get_h(), model, work_model, 0,
                           (int)input->get_bytes_per_line(), w);
    }
    src = nudge::RowRing(temp_frame);
  }

  VFrame* alpha_from = in_place ? nullptr : input;
  const bool stream = nudge::streams_output(output);
  cmodel_dispatch(model, [&](auto pixel_model) {
    using M = decltype(pixel_model);
    // The model of src.
    using S = std::conditional_t<M::is_yuv == Work::is_yuv, M, Work>;
    const typename S::type* blank_samples = nudge::blank_row<S>(blank, w);
    auto shift = [&](int y_from, int y_to) {
      if constexpr (M::is_yuv == Work::is_yuv)
        nudge::shift_rows<F, M, M>(src, output, alpha_from, offsets, y_from, y_to, false, blank_samples);
      else
        nudge::shift_rows<F, M, Work>(src, output, alpha_from, offsets, y_from, y_to, stream, blank_samples);
    };
    if (!work_rows) {
      shift(0, h);
      return;
    }
    int converted = 0;
    for (int y = 0; y < h; y += kBand) {
      const int end = std::min(h, y + kBand), needed = std::min(h, end + lead);
      if (needed > converted) {
        if constexpr (M::is_float && !M::is_yuv && (M::components == 3 || M::components == 4)) {
          // The conversion of float rows, compute-bound, fetches the
          // output rows of the band for writing meanwhile.
          if (!stream && !in_place && work_rows == &nudge::work_rowsf<M::components>)
            nudge::work_rowsf_ahead<M::components>(input, src, converted, needed, output, y);
          else work_rows(input, src, converted, needed);
        } else {
          work_rows(input, src, converted, needed);
        }
        converted = needed;
      }
      shift(y, end);
    }
  });
  if (stream) nudge::stream_fence();
}

// -- client -----------------------------------------------------------------------

// The plug-in's Effect derives from NudgeEffect<P> and adds process_realtime.
template <class P>
class NudgeEffect : public PluginVClient {
 public:
  explicit NudgeEffect(PluginServer* server) : PluginVClient(server), temp_frame(nullptr), blank_row(nullptr) {}
  ~NudgeEffect() override {
    delete temp_frame;
    delete blank_row;
  }

  int is_realtime() override { return 1; }
  const char* plugin_title() override { return P::title; }

  PluginClientWindow* new_window() override {
    return new typename P::Window(static_cast<typename P::Effect*>(this));
  }

  int load_configuration() override { return load_interpolated_configuration(this, config); }

  void update_gui() override {
    if (!thread || !thread->window) return;
    auto* window = static_cast<typename P::Window*>(thread->window);
    window->lock_window(P::update_gui_lock);
    load_configuration();
    window->update_gui(0);
    window->unlock_window();
  }

  void save_data(KeyFrame* keyframe) override {
    FileXML output(1);
    output.set_shared_output(keyframe->xbuf);
    output.tag.set_title(P::tag);
    for (int i = 0; i < 6; i++) output.tag.set_property(P::attributes[i], *config.value(i));
    output.append_tag();
    output.tag.set_title(P::end_tag);
    output.append_tag();
    output.append_newline();
    output.terminate_string();
  }

  void read_data(KeyFrame* keyframe) override {
    FileXML input(1);
    input.set_shared_input(keyframe->xbuf);
    while (!input.read_tag()) {
      if (input.tag.title_is(P::tag)) {
        for (int i = 0; i < 6; i++)
          *config.value(i) = input.tag.get_property(P::attributes[i], *config.value(i));
      }
    }
  }

  // The 8-bit working copy for frames of the other family (a ring of rows
  // where the kit converts the pair), and the copy of frames shifted in
  // place; kept while model and width stay the same (see nudge_shift).
  VFrame* temp_frame;
  // The row of absent samples the shift takes for source rows outside the
  // frame; kept likewise.
  VFrame* blank_row;
  typename P::Config config;
};

// -- window -------------------------------------------------------------------------

template <class P>
class NudgeIText : public KT_TumbleTextBox {
 public:
  NudgeIText(typename P::Window* window, typename P::Effect* client, int* output, int x, int y,
             int min, int max)
      : KT_TumbleTextBox(window, (float)*output, (float)min, (float)max, x, y, kt_xs(60), 0),
        window(window),
        client(client),
        slider(nullptr),
        output(output),
        min(min),
        max(max) {
    set_increment(1);
  }

  int handle_event() override {
    long value = strtol(get_text(), nullptr, 10);
    if (value > max) value = max;
    if (value < min) value = min;
    *output = (int)value;
    if (slider) slider->update((int64)*output);
    client->send_configure_change();
    return 1;
  }

  typename P::Window* window;
  typename P::Effect* client;
  typename P::ISlider* slider;
  int* output;
  int min, max;
};

template <class P>
class NudgeISlider : public KT_ISlider {
 public:
  NudgeISlider(typename P::Effect* client, typename P::IText* text, int* output, int x, int y,
               int w)
      : KT_ISlider(x, y, 0, w, w, -100, 100, *output, 0, nullptr, nullptr),
        client(client),
        text(text),
        output(output) {
    enable_show_value(0);
  }

  int handle_event() override {
    *output = (int)get_value();
    text->update((int64)*output);
    client->send_configure_change();
    return 1;
  }

  typename P::Effect* client;
  typename P::IText* text;
  int* output;
};

template <class P>
class NudgeReset : public KT_GenericButton {
 public:
  NudgeReset(typename P::Effect* client, typename P::Window* window, int x, int y)
      : KT_GenericButton(x, y, _("Reset")), client(client), window(window) {}

  int handle_event() override {
    client->config.reset(0);
    window->update_gui(0);
    client->send_configure_change();
    return 1;
  }

  typename P::Effect* client;
  typename P::Window* window;
};

template <class P>
class NudgeClr : public KT_Button {
 public:
  NudgeClr(typename P::Effect* client, typename P::Window* window, int x, int y, int which)
      : KT_Button(x, y, client->get_theme()->get_image_set("reset_button", 1)),
        client(client),
        window(window),
        which(which) {}

  int handle_event() override {
    client->config.reset(which);
    window->update_gui(which);
    client->send_configure_change();
    return 1;
  }

  typename P::Effect* client;
  typename P::Window* window;
  int which;
};

// The plug-in's Window derives from NudgeWindow<P>, holds the widgets by name
// and gives them by value index (0 to 5) through text_of, slider_of and
// clr_of.
template <class P>
class NudgeWindow : public PluginClientWindow {
 public:
  explicit NudgeWindow(typename P::Effect* client)
      : PluginClientWindow(client, kt_xs(420), kt_ys(250), kt_xs(420), kt_ys(250), 0),
        client(client) {}

  int create_objects() override {
    using IText = typename P::IText;
    using ISlider = typename P::ISlider;
    using Clr = typename P::Clr;
    auto& window = static_cast<typename P::Window&>(*this);
    const int m = kt_xs(10);
    const int y0 = 2 * kt_ys(10);
    const int step = kt_ys(30);
    int y = y0;
    for (int k = 0; k < 6; k++) {
      y = y0 + k * step;
      int* value = client->config.value(k);
      add_subwindow(new KT_Title(m, y, _(P::value_titles[k]), MEDIUMFONT, -1, 0, 0));
      IText* text = new IText(&window, client, value, m + kt_xs(80), y, -100, 100);
      window.text_of(k) = text;
      text->create_objects();
      ISlider* slider = add_subwindow(new ISlider(client, text, value, kt_xs(180), y, kt_xs(200)));
      window.slider_of(k) = slider;
      text->slider = slider;
      window.clr_of(k) =
          add_subwindow(new Clr(client, &window, kt_xs(180) + slider->get_w() + m, y, k + 1));
    }
    const int y_bar = y + kt_ys(40);
    add_subwindow(new KT_Bar(m, y_bar, get_w() - 2 * m));
    reset = add_subwindow(new typename P::Reset(client, &window, m, y_bar + kt_ys(10)));
    show_window(1);
    flush();
    return 0;
  }

  // 1 to 6: the text box and slider of that value; otherwise all six.
  void update_gui(int which) {
    auto& window = static_cast<typename P::Window&>(*this);
    for (int k = 0; k < 6; k++) {
      if (which >= 1 && which <= 6 && which != k + 1) continue;
      int value = *client->config.value(k);
      if (window.text_of(k)) window.text_of(k)->update((int64)value);
      if (window.slider_of(k)) window.slider_of(k)->update((int64)value);
    }
  }

  typename P::Effect* client;
  typename P::Reset* reset = nullptr;
};
