#include "edge.h"

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "theme.h"
#include "vframe.h"
#include "yuvvector512.h"
#include "yuvvector256.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>

// -- configuration --------------------------------------------------------------

EdgeConfig::EdgeConfig() : amount(8) {}

void EdgeConfig::limits() { amount = amount < 0 ? 0 : (amount > 10 ? 10 : amount); }

void EdgeConfig::copy_from(EdgeConfig& that) { amount = that.amount; }

int EdgeConfig::equivalent(EdgeConfig& that) { return amount == that.amount; }

void EdgeConfig::interpolate(EdgeConfig&, EdgeConfig& next, int64, int64, int64) {
  amount = next.amount;
}

// -- the operator ---------------------------------------------------------------------

namespace {

// The six models of the operator: 8-bit and float, RGB and YUV 8-bit.
constexpr ModelSet kEdgeModels = ModelSet::Rgb8 | ModelSet::Yuv8 | ModelSet::RgbFloat;

// Pixel (x, y) of output as an edge of value e, alpha from the input pixel.
template <class M>
inline void put_edge(typename M::type* out, const typename M::type* in, float e) {
  using T = typename M::type;
  if constexpr (M::is_float) {
    out[0] = out[1] = out[2] = e;
  } else {
    const T v = (T)e;
    out[0] = v;
    if constexpr (M::is_yuv) out[1] = out[2] = (T)M::chroma_offset;
    else out[1] = out[2] = v;
  }
  if constexpr (M::components == 4) out[3] = in[3];
}

#ifdef NRV_HAVE_AVX512_PATHS
// Sixteen 8-bit pixels of model M from p, their three components as floats.
template <class M>
NRV_AVX512 __attribute__((always_inline)) inline void load16(const uint8_t* p, __m512& c0, __m512& c1, __m512& c2) {
  __m512i k0, k1, k2;
  YUVVector512::load_rgb8<M::components>(p, k0, k1, k2);
  c0 = _mm512_cvtepi32_ps(k0), c1 = _mm512_cvtepi32_ps(k1), c2 = _mm512_cvtepi32_ps(k2);
}

// One component's squared differences of the 2 x 2 squares taken into the
// largest ones so far (a no-number loses to what came before, as in
// std::max; vmaxps x, m is x > m ? x : m).
NRV_AVX512 __attribute__((always_inline)) inline void integer_squares(__m512 a, __m512 b, __m512 c, __m512 d,
                                                                       __m512& vmax, __m512& hmax) {
  const __m512 v = _mm512_sub_ps(_mm512_add_ps(c, d), _mm512_add_ps(a, b));
  const __m512 hd = _mm512_sub_ps(_mm512_add_ps(a, c), _mm512_add_ps(b, d));
  vmax = _mm512_max_ps(_mm512_mul_ps(v, v), vmax);
  hmax = _mm512_max_ps(_mm512_mul_ps(hd, hd), hmax);
}

// 8-bit rows, columns x .. x + 15, x + 16 < w: the same sums, squares,
// largest squares, product and limit as the pixel form below, in the same
// order.  Integer components are exact as floats, and so are their sums and
// squares.
template <class M>
NRV_AVX512 __attribute__((always_inline)) inline void edges512(const uint8_t* upper, const uint8_t* lower,
                                                                uint8_t* out, int x, __m512 scale) {
  constexpr int N = M::components;
  __m512 a0, a1, a2, b0, b1, b2, c0, c1, c2, d0, d1, d2;
  load16<M>(upper + x * N, a0, a1, a2);
  load16<M>(upper + (x + 1) * N, b0, b1, b2);
  load16<M>(lower + x * N, c0, c1, c2);
  load16<M>(lower + (x + 1) * N, d0, d1, d2);
  __m512 vmax = _mm512_setzero_ps(), hmax = _mm512_setzero_ps();
  integer_squares(a0, b0, c0, d0, vmax, hmax);
  integer_squares(a1, b1, c1, d1, vmax, hmax);
  integer_squares(a2, b2, c2, d2, vmax, hmax);
  __m512 e = _mm512_mul_ps(_mm512_add_ps(vmax, hmax), scale);
  const __m512 top = _mm512_set1_ps(255.0f);
  e = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(e, top, _CMP_GT_OQ), e, top);
  const __m512i v = _mm512_cvttps_epi32(e);
  __m512i chroma = v;
  if constexpr (M::is_yuv) chroma = _mm512_set1_epi32(M::chroma_offset);
  YUVVector512::store_rgb8<N>(out + x * N, upper + x * N, v, chroma, chroma);
}

// The largest of three squares from 0 on, as the pixel form's std::max(m, x)
// (vmaxps x, m is x > m ? x : m).
NRV_AVX512 __attribute__((always_inline)) inline __m512 largest3(__m512 c0, __m512 c1, __m512 c2) {
  return _mm512_max_ps(c2, _mm512_max_ps(c1, _mm512_max_ps(c0, _mm512_setzero_ps())));
}

// (vmax + hmax) s, above 1 held to 1.
NRV_AVX512 __attribute__((always_inline)) inline __m512 float_edge(__m512 vmax, __m512 hmax, __m512 scale) {
  const __m512 e = _mm512_mul_ps(_mm512_add_ps(vmax, hmax), scale), one = _mm512_set1_ps(1.0f);
  return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(e, one, _CMP_GT_OQ), e, one);
}

// Float rows, columns x .. x + 15, x + 16 < w: the differences and squares
// taken on the components as stored, sixteen floats a step (b and d are the
// floats N on from a and c), and only the squares moved to one lane per pixel
// for the largest of the three.  The sums, squares, largest squares, product
// and limit are those of the pixel form, in the same order.
// The squared vertical and horizontal differences of sixteen floats of a
// row pair from a and c on (b and d are the floats N on from them).
template <int N>
NRV_AVX512 __attribute__((always_inline)) inline void float_squares(const float* a, const float* c, __m512& av,
                                                                     __m512& sv, __m512& sh) {
  av = _mm512_loadu_ps(a);
  const __m512 bv = _mm512_loadu_ps(a + N), cv = _mm512_loadu_ps(c), dv = _mm512_loadu_ps(c + N);
  const __m512 minus_a = _mm512_xor_ps(av, _mm512_set1_ps(-0.0f));
  const __m512 v = _mm512_add_ps(_mm512_add_ps(_mm512_sub_ps(minus_a, bv), cv), dv);
  const __m512 hd = _mm512_sub_ps(_mm512_add_ps(_mm512_sub_ps(av, bv), cv), dv);
  sv = _mm512_mul_ps(v, v);
  sh = _mm512_mul_ps(hd, hd);
}

// Float rows, columns x .. x + 15, x + 16 < w: the differences and squares
// taken on the components as stored, sixteen floats a step, and only the
// squares moved to one lane per pixel for the largest of the three.  The
// sums, squares, largest squares, product and limit are those of the pixel
// form, in the same order.
template <int N>
NRV_AVX512 __attribute__((always_inline)) inline void float_edges512(const float* upper, const float* lower,
                                                                      float* out, int x, __m512 scale) {
  const float* a = upper + x * N;
  const float* c = lower + x * N;
  float* o = out + x * N;
  if constexpr (N == 3) {
    __m512 a0, a1, a2, sv0, sv1, sv2, sh0, sh1, sh2;
    float_squares<3>(a, c, a0, sv0, sh0);
    float_squares<3>(a + 16, c + 16, a1, sv1, sh1);
    float_squares<3>(a + 32, c + 32, a2, sv2, sh2);
    __m512 v0, v1, v2, h0, h1, h2;
    YUVFloat512::split_rgbf(sv0, sv1, sv2, v0, v1, v2);
    YUVFloat512::split_rgbf(sh0, sh1, sh2, h0, h1, h2);
    const __m512 e = float_edge(largest3(v0, v1, v2), largest3(h0, h1, h2), scale);
    // Float 16 q + i of the 48 is pixel (16 q + i) / 3's edge.
    alignas(64) static constexpr int spread[3][16] = {{0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5},
                                                      {5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10},
                                                      {10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15}};
    _mm512_storeu_ps(o, _mm512_permutexvar_ps(_mm512_load_si512(spread[0]), e));
    _mm512_storeu_ps(o + 16, _mm512_permutexvar_ps(_mm512_load_si512(spread[1]), e));
    _mm512_storeu_ps(o + 32, _mm512_permutexvar_ps(_mm512_load_si512(spread[2]), e));
  } else {
    // Four pixels to a register, each in a 128-bit lane: the components
    // spread over their pixel's lane, the largest left in every lane of it,
    // the alpha lanes kept from the input.
    for (int q = 0; q < 4; q++) {
      __m512 av, sv, sh;
      float_squares<4>(a + 16 * q, c + 16 * q, av, sv, sh);
      const __m512 v0 = _mm512_permute_ps(sv, 0x00), v1 = _mm512_permute_ps(sv, 0x55),
                   v2 = _mm512_permute_ps(sv, 0xaa);
      const __m512 h0 = _mm512_permute_ps(sh, 0x00), h1 = _mm512_permute_ps(sh, 0x55),
                   h2 = _mm512_permute_ps(sh, 0xaa);
      const __m512 e = float_edge(largest3(v0, v1, v2), largest3(h0, h1, h2), scale);
      _mm512_storeu_ps(o + 16 * q, _mm512_mask_blend_ps((__mmask16)0x8888, e, av));
    }
  }
}

// `ahead`, when not null, is the row after `lower`, fetched into the cache on
// the way.
template <class M>
NRV_AVX512 int vector_columns(const typename M::type* upper, const typename M::type* lower, typename M::type* out,
                              int w, float s, const typename M::type* ahead) {
  int x = 0;
  if constexpr (M::is_float) {
    for (; x + 16 < w; x += 16) {
      if (ahead)
        for (int q = 0; q < M::components; q++) _mm_prefetch((const char*)(ahead + x * M::components + 16 * q), _MM_HINT_T0);
      float_edges512<M::components>(upper, lower, out, x, _mm512_set1_ps(s));
    }
  } else {
    for (; x + 16 < w; x += 16) edges512<M>(upper, lower, out, x, _mm512_set1_ps(s));
  }
  return x;
}
#endif

#if NRV_HAVE_AVX2_PATHS
// 8-bit rows, columns x .. x + 7 (x + 8 < w, and for 3-byte pixels room for
// the loads' four bytes past): the pixel form's sums in whole numbers, then
// as floats their squares, largest squares, product and limit in the same
// order (the squares of sums of 8-bit components are exact as floats, and a
// maximum of them is the same whichever way it is taken).
template <class M>
NRV_AVX2 inline void edges256(const uint8_t* upper, const uint8_t* lower, uint8_t* out, int x, __m256 scale) {
  constexpr int N = M::components;
  const __m256i pa = YUVVector256::load_bytes8<N>(upper + x * N), pb = YUVVector256::load_bytes8<N>(upper + (x + 1) * N);
  const __m256i pc = YUVVector256::load_bytes8<N>(lower + x * N), pd = YUVVector256::load_bytes8<N>(lower + (x + 1) * N);
  const __m256i low = _mm256_set1_epi32(0xff);
  __m256 vmax = _mm256_setzero_ps(), hmax = _mm256_setzero_ps();
  for (int k = 0; k < 3; k++) {
    const __m256i a = _mm256_and_si256(_mm256_srli_epi32(pa, 8 * k), low);
    const __m256i b = _mm256_and_si256(_mm256_srli_epi32(pb, 8 * k), low);
    const __m256i c = _mm256_and_si256(_mm256_srli_epi32(pc, 8 * k), low);
    const __m256i d = _mm256_and_si256(_mm256_srli_epi32(pd, 8 * k), low);
    const __m256 v = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_add_epi32(c, d), _mm256_add_epi32(a, b)));
    const __m256 hd = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_add_epi32(a, c), _mm256_add_epi32(b, d)));
    vmax = _mm256_max_ps(_mm256_mul_ps(v, v), vmax);
    hmax = _mm256_max_ps(_mm256_mul_ps(hd, hd), hmax);
  }
  const __m256 e = _mm256_min_ps(_mm256_mul_ps(_mm256_add_ps(vmax, hmax), scale), _mm256_set1_ps(255.0f));
  const __m256i v = _mm256_cvttps_epi32(e);
  const __m256i chroma = M::is_yuv ? _mm256_set1_epi32(M::chroma_offset) : v;
  __m256i pixel = _mm256_or_si256(v, _mm256_slli_epi32(_mm256_or_si256(chroma, _mm256_slli_epi32(chroma, 8)), 8));
  if constexpr (N == 4) {
    // Alpha from the input pixel.
    pixel = _mm256_or_si256(pixel, _mm256_and_si256(pa, _mm256_set1_epi32((int)0xff000000u)));
    _mm256_storeu_si256((__m256i*)(out + x * N), pixel);
  } else {
    YUVVector256::store_bytes8<3>(out + x * N, pixel);
  }
}

// Sixteen 3-byte pixels from p (48 bytes) as 16-bit words in three
// registers whose 128-bit lanes hold, one after the other, the 24
// components of pixels 0 .. 7 (lane 0) and of pixels 8 .. 15 (lane 1):
// r0 bytes 0-7 | 24-31, r1 bytes 8-15 | 32-39, r2 bytes 16-23 | 40-47.
NRV_AVX2 inline __attribute__((always_inline)) void load_words48(const uint8_t* p, __m256i& r0, __m256i& r1,
                                                                 __m256i& r2) {
  const __m128 x = _mm_loadu_ps((const float*)p), y = _mm_loadu_ps((const float*)(p + 16)),
               z = _mm_loadu_ps((const float*)(p + 32));
  r0 = _mm256_cvtepu8_epi16(_mm_castps_si128(_mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 2, 1, 0))));
  r1 = _mm256_cvtepu8_epi16(_mm_castps_si128(_mm_shuffle_ps(x, z, _MM_SHUFFLE(1, 0, 3, 2))));
  r2 = _mm256_cvtepu8_epi16(_mm_castps_si128(_mm_shuffle_ps(y, z, _MM_SHUFFLE(3, 2, 1, 0))));
}

// The largest of each pixel's three words, of 24 words in a lane of r0, r1,
// r2 as load_words48 leaves them: word k of the result holds pixel
// kPixelAt[k] of the lane's eight (each word takes the words 1 and 2 on from
// its own and keeps the positions 3 p).
constexpr int kPixelAt[8] = {0, 3, 6, 1, 4, 7, 2, 5};
NRV_AVX2 inline __attribute__((always_inline)) __m256i largest_of_threes(__m256i r0, __m256i r1, __m256i r2) {
  const __m256i m0 = _mm256_max_epi16(r0, _mm256_max_epi16(_mm256_alignr_epi8(r1, r0, 2), _mm256_alignr_epi8(r1, r0, 4)));
  const __m256i m1 = _mm256_max_epi16(r1, _mm256_max_epi16(_mm256_alignr_epi8(r2, r1, 2), _mm256_alignr_epi8(r2, r1, 4)));
  const __m256i m2 = _mm256_max_epi16(r2, _mm256_max_epi16(_mm256_srli_si256(r2, 2), _mm256_srli_si256(r2, 4)));
  // Words 1, 4, 7 from m1 (pixels 3, 4, 5), 2 and 5 from m2 (pixels 6, 7).
  return _mm256_blend_epi16(_mm256_blend_epi16(m0, m1, 0x92), m2, 0x24);
}

// The pshufb tables and the chroma bytes that put sixteen edges back as 48
// bytes of 3-byte pixels: the edge of pixel p is the low byte of word
// position k with kPixelAt[k] = p (in its lane), written to all three bytes
// (RGB) or to the first with the chroma offset in the other two (YUV).
template <bool Yuv, int Chroma>
struct Spread48 {
  alignas(16) int8_t from[24];  // byte j of a lane's 24: the byte of the edges it takes, or -1
  alignas(16) uint8_t fixed[48];
  constexpr Spread48() : from(), fixed() {
    int at[8] = {};
    for (int k = 0; k < 8; k++) at[kPixelAt[k]] = 2 * k;
    for (int j = 0; j < 24; j++) from[j] = (int8_t)(Yuv && j % 3 ? -1 : at[j / 3]);
    for (int j = 0; j < 48; j++) fixed[j] = (uint8_t)(Yuv && j % 3 ? Chroma : 0);
  }
};

// 8-bit rows of 3-byte pixels, columns x .. x + 15 (x + 16 < w): the sums of
// the pixel form in 16-bit words on the components as stored, sixteen
// pixels' worth at once.  A component's largest square is the square of its
// largest absolute sum (all are whole numbers, exact as floats), so the
// largest absolute sums are taken per pixel first and their squares added
// in whole numbers; the product and the limit are the pixel form's.
template <class M>
NRV_AVX2 inline __attribute__((always_inline)) void edges3x16(const uint8_t* upper, const uint8_t* lower, uint8_t* out,
                                                             int x, __m256 scale) {
  __m256i a0, a1, a2, b0, b1, b2, c0, c1, c2, d0, d1, d2;
  load_words48(upper + 3 * x, a0, a1, a2);
  load_words48(upper + 3 * x + 3, b0, b1, b2);
  load_words48(lower + 3 * x, c0, c1, c2);
  load_words48(lower + 3 * x + 3, d0, d1, d2);
  auto vertical = [](__m256i a, __m256i b, __m256i c, __m256i d) NRV_AVX2 {
    return _mm256_abs_epi16(_mm256_sub_epi16(_mm256_add_epi16(c, d), _mm256_add_epi16(a, b)));
  };
  auto horizontal = [](__m256i a, __m256i b, __m256i c, __m256i d) NRV_AVX2 {
    return _mm256_abs_epi16(_mm256_sub_epi16(_mm256_add_epi16(a, c), _mm256_add_epi16(b, d)));
  };
  const __m256i mv = largest_of_threes(vertical(a0, b0, c0, d0), vertical(a1, b1, c1, d1), vertical(a2, b2, c2, d2));
  const __m256i mh =
      largest_of_threes(horizontal(a0, b0, c0, d0), horizontal(a1, b1, c1, d1), horizontal(a2, b2, c2, d2));
  // Each pixel's vmax + hmax as a whole number (at most 2 * 510 * 510).
  const __m256i lo = _mm256_unpacklo_epi16(mv, mh), hi = _mm256_unpackhi_epi16(mv, mh);
  const __m256 top = _mm256_set1_ps(255.0f);
  auto edge = [&](__m256i pair) NRV_AVX2 {
    const __m256 sum = _mm256_cvtepi32_ps(_mm256_madd_epi16(pair, pair));
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_mul_ps(sum, scale), top));
  };
  // Words 0 .. 7 of each lane: the edges at the positions of kPixelAt.
  const __m256i e = _mm256_packus_epi32(edge(lo), edge(hi));
  static constexpr Spread48<M::is_yuv, M::chroma_offset> spread;
  const __m128i e0 = _mm256_castsi256_si128(e), e1 = _mm256_extracti128_si256(e, 1);
  const __m128i* from = (const __m128i*)spread.from;
  const __m128i first = _mm_load_si128(from);                            // bytes 0 .. 15 of a lane
  const __m128i last = _mm_loadu_si128((const __m128i*)(spread.from + 8));  // bytes 8 .. 23
  const __m128i none = _mm_set1_epi8(-1);
  uint8_t* o = out + 3 * x;
  // Bytes 16 .. 23 of lane 0, then 0 .. 7 of lane 1.
  const __m128i middle = _mm_or_si128(_mm_shuffle_epi8(e0, _mm_unpackhi_epi64(last, none)),
                                      _mm_shuffle_epi8(e1, _mm_unpacklo_epi64(none, first)));
  _mm_storeu_si128((__m128i*)o, _mm_or_si128(_mm_shuffle_epi8(e0, first), _mm_load_si128((const __m128i*)spread.fixed)));
  _mm_storeu_si128((__m128i*)(o + 16), _mm_or_si128(middle, _mm_load_si128((const __m128i*)(spread.fixed + 16))));
  _mm_storeu_si128((__m128i*)(o + 32),
                   _mm_or_si128(_mm_shuffle_epi8(e1, last), _mm_load_si128((const __m128i*)(spread.fixed + 32))));
}

// The squared vertical and horizontal differences of eight floats of a row
// pair from a and c on (b and d the floats N on), in the pixel form's order.
template <int N>
NRV_AVX2 inline void float_squares8(const float* a, const float* c, __m256& av, __m256& sv, __m256& sh) {
  av = _mm256_loadu_ps(a);
  const __m256 bv = _mm256_loadu_ps(a + N), cv = _mm256_loadu_ps(c), dv = _mm256_loadu_ps(c + N);
  const __m256 minus_a = _mm256_xor_ps(av, _mm256_set1_ps(-0.0f));
  const __m256 v = _mm256_add_ps(_mm256_add_ps(_mm256_sub_ps(minus_a, bv), cv), dv);
  const __m256 hd = _mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(av, bv), cv), dv);
  sv = _mm256_mul_ps(v, v);
  sh = _mm256_mul_ps(hd, hd);
}

// The largest of three squares from 0 on, as the pixel form's std::max(m, x)
// (vmaxps x, m is x > m ? x : m).
NRV_AVX2 inline __m256 largest3_8(__m256 c0, __m256 c1, __m256 c2) {
  return _mm256_max_ps(c2, _mm256_max_ps(c1, _mm256_max_ps(c0, _mm256_setzero_ps())));
}

// (vmax + hmax) s, above 1 held to 1.
NRV_AVX2 inline __m256 float_edge8(__m256 vmax, __m256 hmax, __m256 scale) {
  const __m256 e = _mm256_mul_ps(_mm256_add_ps(vmax, hmax), scale), one = _mm256_set1_ps(1.0f);
  return _mm256_blendv_ps(e, one, _mm256_cmp_ps(e, one, _CMP_GT_OQ));
}

// Component K of eight 3-float pixels held in x0, x1, x2 (floats 0 .. 23),
// one pixel a lane: lanes 0 .. 3 pixels 0, 3, 2, 1 and lanes 4 .. 7 pixels
// 4, 7, 6, 5.  The floats are first regrouped so that each 128-bit lane
// holds four whole pixels (r0 floats 0-3 | 12-15, r1 4-7 | 16-19, r2 8-11 |
// 20-23), moved on by K, and the pixels' first floats taken.
template <int K>
NRV_AVX2 inline __attribute__((always_inline)) __m256 first_of_threes(__m256 x0, __m256 x1, __m256 x2) {
  const __m256i r0 = _mm256_castps_si256(_mm256_blend_ps(x0, x1, 0xf0));
  const __m256i r1 = _mm256_castps_si256(_mm256_permute2f128_ps(x0, x2, 0x21));
  const __m256i r2 = _mm256_castps_si256(_mm256_blend_ps(x1, x2, 0xf0));
  __m256i s0 = r0, s1 = r1, s2 = r2;
  if constexpr (K > 0) {
    s0 = _mm256_alignr_epi8(r1, r0, 4 * K);
    s1 = _mm256_alignr_epi8(r2, r1, 4 * K);
    s2 = _mm256_srli_si256(r2, 4 * K);
  }
  // Pixel 0 from s0's lane 0, pixel 3 from s2's lane 1, pixel 2 from s1's
  // lane 2, pixel 1 from s0's lane 3 (in each 128-bit half).
  return _mm256_blend_ps(_mm256_blend_ps(_mm256_castsi256_ps(s0), _mm256_castsi256_ps(s1), 0x44),
                         _mm256_castsi256_ps(s2), 0x22);
}

// Float rows, columns x .. x + 7, x + 8 < w: the differences and squares on
// the components as stored, then each pixel's largest three, as
// float_edges512 makes sixteen.
template <int N>
NRV_AVX2 inline void float_edges256(const float* upper, const float* lower, float* out, int x, __m256 scale) {
  const float* a = upper + x * N;
  const float* c = lower + x * N;
  float* o = out + x * N;
  if constexpr (N == 3) {
    __m256 av, v0, v1, v2, h0, h1, h2;
    float_squares8<3>(a, c, av, v0, h0);
    float_squares8<3>(a + 8, c + 8, av, v1, h1);
    float_squares8<3>(a + 16, c + 16, av, v2, h2);
    // Component k of pixel i is float 3 i + k: each pixel's three squares
    // in lanes of their own, in order, for four pixels a 128-bit lane.
    const __m256 e = float_edge8(largest3_8(first_of_threes<0>(v0, v1, v2), first_of_threes<1>(v0, v1, v2),
                                            first_of_threes<2>(v0, v1, v2)),
                                 largest3_8(first_of_threes<0>(h0, h1, h2), first_of_threes<1>(h0, h1, h2),
                                            first_of_threes<2>(h0, h1, h2)),
                                 scale);
    // Lanes 0 .. 7 of e: pixels 0, 3, 2, 1, 4, 7, 6, 5.
    _mm256_storeu_ps(o, _mm256_permutevar8x32_ps(e, _mm256_setr_epi32(0, 0, 0, 3, 3, 3, 2, 2)));
    _mm256_storeu_ps(o + 8, _mm256_permutevar8x32_ps(e, _mm256_setr_epi32(2, 1, 1, 1, 4, 4, 4, 7)));
    _mm256_storeu_ps(o + 16, _mm256_permutevar8x32_ps(e, _mm256_setr_epi32(7, 7, 6, 6, 6, 5, 5, 5)));
  } else {
    // Two pixels to a register, each in a 128-bit lane: the largest left in
    // every lane of it, the alpha lanes kept from the input.
    for (int q = 0; q < 4; q++) {
      __m256 av, sv, sh;
      float_squares8<4>(a + 8 * q, c + 8 * q, av, sv, sh);
      const __m256 e = float_edge8(
          largest3_8(_mm256_permute_ps(sv, 0x00), _mm256_permute_ps(sv, 0x55), _mm256_permute_ps(sv, 0xaa)),
          largest3_8(_mm256_permute_ps(sh, 0x00), _mm256_permute_ps(sh, 0x55), _mm256_permute_ps(sh, 0xaa)), scale);
      _mm256_storeu_ps(o + 8 * q, _mm256_blend_ps(e, av, 0x88));
    }
  }
}

template <class M>
NRV_AVX2 int vector_columns_avx2(const typename M::type* upper, const typename M::type* lower, typename M::type* out,
                                 int w, float s) {
  int x = 0;
  if constexpr (M::is_float) {
    for (; x + 8 < w; x += 8) float_edges256<M::components>(upper, lower, out, x, _mm256_set1_ps(s));
  } else {
    constexpr int past = M::components == 3 ? 3 : 0;
    if constexpr (M::components == 3)
      for (; x + 16 < w; x += 16) edges3x16<M>(upper, lower, out, x, _mm256_set1_ps(s));
    for (; x + 8 + past < w; x += 8) edges256<M>(upper, lower, out, x, _mm256_set1_ps(s));
  }
  return x;
}
#endif

template <class M>
void rows_of_model(const VFrame* input, VFrame* output, int row1, int row2, int amount,
                   const unsigned char* below) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = input->get_w();
  const float s = M::is_float ? (float)(amount * amount) : (float)(amount * amount) / 255;
#ifdef NRV_HAVE_AVX512_PATHS
  const bool wide = edge_vector_rows == 1 && yuv_vector512_usable();
#else
  const bool wide = false;
#endif
#if NRV_HAVE_AVX2_PATHS
  const bool lanes = edge_vector_rows != 0 && !wide && avx2_usable();
#endif
  for (int y = row1; y < row2; y++) {
    const T* upper = (const T*)input->get_row(y);
    const T* lower = (const T*)(below && y + 1 == row2 ? below : input->get_row(y + 1));
    T* out = (T*)output->get_row(y);
    int x = 0;
#ifdef NRV_HAVE_AVX512_PATHS
    if (wide)
      x = vector_columns<M>(upper, lower, out, w, s, y + 2 <= row2 ? (const T*)input->get_row(y + 2) : nullptr);
#endif
#if NRV_HAVE_AVX2_PATHS
    if (lanes) x = vector_columns_avx2<M>(upper, lower, out, w, s);
#endif
    for (; x < w - 1; x++) {
      const T* a = upper + x * N;
      const T* b = a + N;
      const T* c = lower + x * N;
      const T* d = c + N;
      float vmax = 0, hmax = 0;
      for (int k = 0; k < 3; k++) {
        float v, hd;
        if constexpr (M::is_float) {
          v = -a[k] - b[k] + c[k] + d[k];
          hd = a[k] - b[k] + c[k] - d[k];
        } else {
          v = (float)(-(int)a[k] - (int)b[k] + (int)c[k] + (int)d[k]);
          hd = (float)((int)a[k] - (int)b[k] + (int)c[k] - (int)d[k]);
        }
        vmax = std::max(vmax, v * v);
        hmax = std::max(hmax, hd * hd);
      }
      float e = (vmax + hmax) * s;
      if constexpr (M::is_float) {
        if (e > 1) e = 1;
      } else {
        if (e > 255) e = 255;
      }
      put_edge<M>(out + x * N, a, e);
    }
    // The last column has no right neighbour: an edge of 0.
    if (w > 0) put_edge<M>(out + (w - 1) * N, upper + (w - 1) * N, 0);
  }
}

}  // namespace

int edge_vector_rows = 1;

int edge_handles(int color_model) { return cmodel_in<kEdgeModels>(color_model); }

void edge_rows(const VFrame* input, VFrame* output, int row1, int row2, int amount,
               const unsigned char* below) {
  row1 = std::max(row1, 0);
  if (row2 > input->get_h() - 1) {
    row2 = input->get_h() - 1;
    below = nullptr;
  }
  if (row1 >= row2) return;
  cmodel_dispatch<kEdgeModels>(input->get_color_model(), [&](auto model) {
    rows_of_model<decltype(model)>(input, output, row1, row2, amount, below);
  });
}

void edge_last_row(const VFrame* input, VFrame* output) {
  const int y = input->get_h() - 1;
  if (y < 0) return;
  cmodel_dispatch<kEdgeModels>(input->get_color_model(), [&](auto model) {
    using M = decltype(model);
    using T = typename M::type;
    const T* in = (const T*)input->get_row(y);
    T* out = (T*)output->get_row(y);
    for (int x = 0; x < input->get_w(); x++)
      put_edge<M>(out + x * M::components, in + x * M::components, 0);
  });
}

// -- worker pool ----------------------------------------------------------------------

EdgeEngine::EdgeEngine(Edge* plugin, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), plugin(plugin) {}

// Bands of the rows that have a row below them.
void EdgeEngine::init_packages() { split_rows<EdgePackage>(std::max(plugin->h - 1, 0)); }

LoadClient* EdgeEngine::new_client() { return new EdgeUnit(this); }

LoadPackage* EdgeEngine::new_package() { return new EdgePackage; }

EdgeUnit::EdgeUnit(EdgeEngine* server) : LoadClient(server), server(server) {}

void EdgeUnit::process_package(LoadPackage* package) {
  EdgePackage* pkg = static_cast<EdgePackage*>(package);
  Edge* plugin = server->plugin;
  // In place: a row is written once the edges of the row above it are, and
  // the row below the band's last one comes from the copy taken before the
  // pass, since the next band may have written it already.
  edge_rows(plugin->input, plugin->input, pkg->row1, pkg->row2, plugin->config.amount,
            plugin->temp->get_row(get_package_number()));
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new Edge(server); }

Edge::Edge(PluginServer* server) : PluginVClient(server) {}

Edge::~Edge() {
  delete engine;
  delete temp;
}

int Edge::is_realtime() { return 1; }

const char* Edge::plugin_title() { return "Edge"; }

PluginClientWindow* Edge::new_window() { return new EdgeWindow(this); }

int Edge::load_configuration() { return load_interpolated_configuration(this, config); }

void Edge::update_gui() {
  if (!load_configuration()) return;
  if (!thread || !thread->window) return;
  EdgeWindow* window = static_cast<EdgeWindow*>(thread->window);
  window->lock_window("Edge::update_gui");
  window->amount->update((int64)config.amount);
  window->flush();
  window->unlock_window();
}

void Edge::refresh_legacy_gui() {
  if (!thread || !thread->window) return;
  EdgeWindow* window = static_cast<EdgeWindow*>(thread->window);
  if (!window->amount) return;
  window->amount->update((int64)config.amount);
  window->flush();
}

void Edge::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("EDGE");
  output.tag.set_property("AMOUNT", config.amount);
  output.append_tag();
  output.append_newline();
  output.tag.set_title("/EDGE");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void Edge::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("EDGE")) continue;
    config.amount = input.tag.get_property("AMOUNT", config.amount);
    config.limits();
  }
}

const char* edge_gettext(const char* text) { return nrv_gettext(text); }

PluginParamSet edge_describe(double amount, plugin_translator_t translate) {
  if (!translate) translate = plugin_param_no_translation;
  PluginParamSet set;
  set.params.push_back(PluginParamDesc::number("amount", translate("Amount"), amount, 0, 10, 8));
  PluginControlDesc slider("slider", translate("Amount"), "Edge");
  slider.params.push_back("amount");
  slider.hints = "decimals=0;step=1";
  set.controls.push_back(slider);
  return set;
}

int Edge::describe_params(PluginParamSet& set) {
  PluginParamSet described = edge_describe(config.amount, edge_gettext);
  set.params = std::move(described.params);
  set.controls = std::move(described.controls);
  return 1;
}

int Edge::set_param(const std::string& name, const std::string& value, std::string& error) {
  if (name != "amount") {
    error = plugin_param_unknown("Edge", name);
    return -1;
  }
  config.amount = plugin_param_int_in_range(value, 0, 10);
  refresh_legacy_gui();
  return 0;
}

int Edge::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  input = frame;
  w = frame->get_w();
  h = frame->get_h();
  color_model = frame->get_color_model();
  bpp = KT_CModels::calculate_pixelsize(color_model);
  const int cpus = std::max(get_project_smp() + 1, 1);
  if (!engine) engine = new EdgeEngine(this, cpus, cpus);
  read_frame(frame, 0, start_position, frame_rate, 0);
  // Models the operator has no table for are passed on as read.
  if (!edge_handles(color_model)) return 0;
  // The frame is turned into its edges in place, band by band on the
  // engine; first the row below each band is kept as read.
  const int bands = engine->get_total_packages();
  VFrame::keep_frame(temp, w, bands, color_model);
  const size_t bytes = (size_t)w * bpp;
  for (int i = 0; i < bands; i++) {
    const int below = row_band(std::max(h - 1, 0), i, bands).row2;
    if (below < h) memcpy(temp->get_row(i), frame->get_row(below), bytes);
  }
  engine->process_packages();
  edge_last_row(frame, frame);
  // The parameters come out as the copy of a working frame without any left
  // them.
  frame->get_params()->clear();
  return 0;
}

// -- window ------------------------------------------------------------------------------

EdgeWindow::EdgeWindow(Edge* plugin)
    : PluginClientWindow(plugin, kt_xs(320), kt_ys(70), kt_xs(320), kt_ys(70), 0),
      plugin(plugin) {}

// The toolkit deletes the widgets.
EdgeWindow::~EdgeWindow() {}

int EdgeWindow::create_objects() {
  const int x = kt_xs(10);
  int y = kt_ys(10);
  KT_Title* title = add_subwindow(new KT_Title(x, y, _("Amount:"), MEDIUMFONT, -1));
  y = plugin->get_theme()->widget_border + title->get_h() + kt_ys(10);
  amount = add_subwindow(new EdgeAmount(this, x, y, get_w() - 2 * x));
  show_window(1);
  return 0;
}

EdgeAmount::EdgeAmount(EdgeWindow* window, int x, int y, int w)
    : KT_ISlider(x, y, 0, w, w, 0, 10, window->plugin->config.amount), window(window) {}

int EdgeAmount::handle_event() {
  window->plugin->config.amount = (int)get_value();
  window->plugin->send_configure_change();
  return 1;
}
