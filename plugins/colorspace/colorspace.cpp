#include "colorspace.h"

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "language.h"
#include "vectorforms.h"
#include "vframe.h"
#include "floatpixels256.h"
#include "yuvvector256.h"
#include "yuvvector512.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#include <cstring>

// -- configuration ---------------------------------------------------------------

ColorSpaceConfig::ColorSpaceConfig()
    : inverse(0), inp_colorspace(0), inp_colorrange(0), out_colorspace(1), out_colorrange(0) {}

// -- conversion table ------------------------------------------------------------

namespace {

const double kUnit = 16777216.0;  // 1 << 24, the fixed-point 1.0

typedef double Matrix3[3][3];

// Luma coefficients Kr and Kb of a stored space value.
void space_coefficients(int space, double& kr, double& kb) {
  if (space == 2 || space == 4) kr = 0.2627, kb = 0.0593;  // BT.2020
  else if (space == 1) kr = 0.2126, kb = 0.0722;           // BT.709
  else kr = 0.299, kb = 0.114;                             // BT.601
}

// The full-range R'G'B' to Y'CbCr matrix of the coefficients.
void rgb_to_ycbcr(double kr, double kb, Matrix3 m) {
  const double kg = 1 - kr - kb;
  const double cb = 2 * (1 - kb), cr = 2 * (1 - kr);
  const double rows[3][3] = {{kr, kg, kb},
                             {-kr / cb, -kg / cb, (1 - kb) / cb},
                             {(1 - kr) / cr, -kg / cr, -kb / cr}};
  memcpy(m, rows, sizeof(rows));
}

void invert(const Matrix3 a, Matrix3 out) {
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  out[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
  out[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
  out[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
  out[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
  out[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
  out[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
  out[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
  out[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
  out[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
}

void multiply(const Matrix3 a, const Matrix3 b, float out[3][3]) {
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      out[r][c] = (float)(a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c]);
}

// Range constants of one side.  Limited range runs from 16 to 235 (luma, 219
// steps) and to 240 (chroma, 224 steps); full range spans the model's whole
// scale: 255 steps of 8 bits, 65535 of 16 bits, 1.0 as a float.  With the
// end points on both sides, black and white meet black and white in both
// directions.
void set_range(int range, int model, int* mn, int* mx, int* zero, int* span) {
  const int yuv = KT_CModels::is_yuv(model);
  int full_span = 0x1000000;
  if (!KT_CModels::is_float(model)) {
    const int components = KT_CModels::components(model);
    const int bytes = components ? KT_CModels::calculate_pixelsize(model) / components : 1;
    full_span = bytes == 2 ? 0xffff00 : 0xff0000;
  }
  for (int i = 0; i < 3; i++) {
    if (range == 1) {
      mn[i] = 0x100000;
      mx[i] = i == 0 ? 0xebffff : 0xf0ffff;
      span[i] = i == 0 ? 0xdb0000 : 0xe00000;
    } else {
      mn[i] = 0;
      mx[i] = 0xffffff;
      span[i] = full_span;
    }
    zero[i] = i > 0 && yuv ? 0x800000 : mn[i];
  }
}

template <class T>
void swap3(T* a, T* b) {
  for (int i = 0; i < 3; i++) {
    T t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

// The float models a pixel at a time in 128-bit registers, the three output
// components side by side: the same products and sums in the same order as
// the per-component form below, and its clamp (the lower limit first).
template <int N>
void convert_float_pixels(const XTable& t, const float* in, float* out, int w) {
  __m128 column[3];
  for (int c = 0; c < 3; c++) column[c] = _mm_setr_ps(t.matrix[0][c], t.matrix[1][c], t.matrix[2][c], 0);
  const __m128 zero = _mm_setr_ps(t.out_zero_f[0], t.out_zero_f[1], t.out_zero_f[2], 0);
  const __m128 lo = _mm_setr_ps(t.out_min_f[0], t.out_min_f[1], t.out_min_f[2], 0);
  const __m128 hi = _mm_setr_ps(t.out_max_f[0], t.out_max_f[1], t.out_max_f[2], 0);
  {
    for (int x = 0; x < w; x++, in += N, out += N) {
      const float c0 = in[0] - t.inp_zero_f[0], c1 = in[1] - t.inp_zero_f[1], c2 = in[2] - t.inp_zero_f[2];
      __m128 v = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(c0), column[0]), zero);
      v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(c1), column[1]));
      v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(c2), column[2]));
      const __m128 below = _mm_cmplt_ps(v, lo), above = _mm_cmpgt_ps(v, hi);
      v = _mm_or_ps(_mm_and_ps(above, hi), _mm_andnot_ps(above, v));
      v = _mm_or_ps(_mm_and_ps(below, lo), _mm_andnot_ps(below, v));
      alignas(16) float result[4];
      _mm_store_ps(result, v);
      const float a = N == 4 ? in[3] : 0;
      out[0] = result[0], out[1] = result[1], out[2] = result[2];
      if constexpr (N == 4) out[3] = a;
    }
  }
}

template <class M>
void convert_float_rows(const XTable& t, VFrame* input, VFrame* output, int row1, int row2) {
  for (int y = row1; y < row2; y++)
    convert_float_pixels<M::components>(t, (const float*)input->get_row(y), (float*)output->get_row(y),
                                        input->get_w());
}

// The 8-bit models a pixel at a time: the three tables of an input component
// side by side (XTable::rows8), summed in 32-bit lanes.  Clamping the sum to
// out_min .. out_max before the shift is clamping the shifted sum to the
// shifted limits (a shift keeps the order), which 0 <= limit <= 255 lets the
// byte packs and byte limits do.
template <int N>
void convert_byte_rows(const XTable& t, VFrame* input, VFrame* output, int row1, int row2, int x0 = 0) {
  const int w = input->get_w();
  const int32_t* rows = t.rows8.data();
  const __m128i zero = _mm_setr_epi32(t.out_zero[0], t.out_zero[1], t.out_zero[2], 0);
  const __m128i lo = _mm_setr_epi8((char)(t.out_min[0] >> 16), (char)(t.out_min[1] >> 16),
                                   (char)(t.out_min[2] >> 16), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i hi = _mm_setr_epi8((char)(t.out_max[0] >> 16), (char)(t.out_max[1] >> 16),
                                   (char)(t.out_max[2] >> 16), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  for (int y = row1; y < row2; y++) {
    const uint8_t* in = input->get_row(y) + (long)x0 * N;
    uint8_t* out = output->get_row(y) + (long)x0 * N;
    for (int x = x0; x < w; x++, in += N, out += N) {
      __m128i sum = _mm_add_epi32(_mm_loadu_si128((const __m128i*)(rows + 4 * in[0])),
                                  _mm_loadu_si128((const __m128i*)(rows + 4 * (256 + in[1]))));
      sum = _mm_add_epi32(sum, _mm_loadu_si128((const __m128i*)(rows + 4 * (512 + in[2]))));
      sum = _mm_srai_epi32(_mm_add_epi32(sum, zero), 16);
      sum = _mm_packs_epi32(sum, sum);
      sum = _mm_min_epu8(_mm_max_epu8(_mm_packus_epi16(sum, sum), lo), hi);
      const uint32_t v = (uint32_t)_mm_cvtsi128_si32(sum);
      const uint8_t a = N == 4 ? in[3] : 0;
      out[0] = (uint8_t)v, out[1] = (uint8_t)(v >> 8), out[2] = (uint8_t)(v >> 16);
      if constexpr (N == 4) out[3] = a;
    }
  }
}

#ifdef NRV_HAVE_AVX512_PATHS
// The 8-bit models sixteen pixels at a time in 512-bit registers.  Each term
// is reckoned as its table entry is made (XTable::create_table): the input
// value held to the input range, less the input zero, times the table's
// factor in double precision, truncated; the three terms and the output zero
// are summed, held to the output range and shifted, as in the
// per-component form.  The pixels past the last sixteen take the 128-bit
// form.
template <int N>
NRV_AVX512 void convert_byte_rows512(const XTable& t, VFrame* input, VFrame* output, int row1, int row2) {
  const int w = input->get_w(), w16 = w & ~15;
  __m512i in_lo[3], in_hi[3], in_zero[3];
  __m512d factor[3][3];
  __m256i out_zero[3], out_lo[3], out_hi[3];
  for (int c = 0; c < 3; c++) {
    in_lo[c] = _mm512_set1_epi32(t.inp_min[c]);
    in_hi[c] = _mm512_set1_epi32(t.inp_max[c]);
    in_zero[c] = _mm512_set1_epi32(t.inp_zero[c]);
    out_zero[c] = _mm256_set1_epi32(t.out_zero[c]);
    out_lo[c] = _mm256_set1_epi32(t.out_min[c]);
    out_hi[c] = _mm256_set1_epi32(t.out_max[c]);
    for (int r = 0; r < 3; r++) factor[r][c] = _mm512_set1_pd(t.table_factor[r][c]);
  }
  for (int y = row1; y < row2; y++) {
    const uint8_t* in = input->get_row(y);
    uint8_t* out = output->get_row(y);
    for (int x = 0; x < w16; x += 16, in += 16 * N, out += 16 * N) {
      __m512i k[3];
      YUVVector512::load_rgb8<N>(in, k[0], k[1], k[2]);
      __m512d lower[3], upper[3];
      for (int c = 0; c < 3; c++) {
        const __m512i v = _mm512_sub_epi32(
            _mm512_min_epi32(_mm512_max_epi32(_mm512_slli_epi32(k[c], 16), in_lo[c]), in_hi[c]), in_zero[c]);
        lower[c] = _mm512_cvtepi32_pd(_mm512_castsi512_si256(v));
        upper[c] = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1));
      }
      __m512i result[3];
      for (int r = 0; r < 3; r++) {
        __m256i half[2];
        for (int h = 0; h < 2; h++) {
          const __m512d* v = h ? upper : lower;
          __m256i sum = _mm256_add_epi32(out_zero[r], _mm512_cvttpd_epi32(_mm512_mul_pd(v[0], factor[r][0])));
          sum = _mm256_add_epi32(sum, _mm512_cvttpd_epi32(_mm512_mul_pd(v[1], factor[r][1])));
          sum = _mm256_add_epi32(sum, _mm512_cvttpd_epi32(_mm512_mul_pd(v[2], factor[r][2])));
          sum = _mm256_min_epi32(_mm256_max_epi32(sum, out_lo[r]), out_hi[r]);
          half[h] = _mm256_srai_epi32(sum, 16);
        }
        result[r] = _mm512_inserti64x4(_mm512_castsi256_si512(half[0]), half[1], 1);
      }
      YUVVector512::store_rgb8_clamped<N>(out, in, result[0], result[1], result[2]);
    }
  }
  if (w16 < w) convert_byte_rows<N>(t, input, output, row1, row2, w16);
}

#ifdef NRV_HAVE_AVX2_PATHS
// convert_byte_rows eight pixels at a time in 256-bit registers, where the
// 512-bit forms do not run: each pixel's three entries of XTable::rows8
// summed as there, two pixels a register, then the same shift, saturating
// packs and byte limits on all eight together (integer steps, so the same
// bytes).  The pixels past the last eight take the 128-bit form.
template <int N>
NRV_AVX2 void convert_byte_rows256(const XTable& t, VFrame* input, VFrame* output, int row1, int row2) {
  const int w = input->get_w(), w8 = w & ~7;
  const int32_t* rows = t.rows8.data();
  const __m256i zero = _mm256_setr_epi32(t.out_zero[0], t.out_zero[1], t.out_zero[2], 0, t.out_zero[0],
                                         t.out_zero[1], t.out_zero[2], 0);
  auto limits = [](const int* limit) NRV_AVX2 {
    const int v = (limit[0] >> 16 & 0xff) | (limit[1] >> 16 & 0xff) << 8 | (limit[2] >> 16 & 0xff) << 16;
    return _mm256_set1_epi32(v);
  };
  const __m256i lo = limits(t.out_min), hi = limits(t.out_max);
  // The dwords of the packed pixels 0, 2, 4, 6 | 1, 3, 5, 7 back in order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i alpha = _mm256_set1_epi32((int)0xff000000u);
  auto terms = [rows](const uint8_t* p) NRV_AVX2 {
    const __m128i sum = _mm_add_epi32(_mm_loadu_si128((const __m128i*)(rows + 4 * p[0])),
                                      _mm_loadu_si128((const __m128i*)(rows + 4 * (256 + p[1]))));
    return _mm_add_epi32(sum, _mm_loadu_si128((const __m128i*)(rows + 4 * (512 + p[2]))));
  };
  auto pair = [&](const uint8_t* p) NRV_AVX2 {
    const __m256i sum = _mm256_set_m128i(terms(p + N), terms(p));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, zero), 16);
  };
  for (int y = row1; y < row2; y++) {
    const uint8_t* in = input->get_row(y);
    uint8_t* out = output->get_row(y);
    for (int x = 0; x < w8; x += 8, in += 8 * N, out += 8 * N) {
      const __m256i low = _mm256_packs_epi32(pair(in), pair(in + 2 * N));
      const __m256i high = _mm256_packs_epi32(pair(in + 4 * N), pair(in + 6 * N));
      __m256i bytes = _mm256_min_epu8(_mm256_max_epu8(_mm256_packus_epi16(low, high), lo), hi);
      bytes = _mm256_permutevar8x32_epi32(bytes, order);
      if constexpr (N == 4) {
        // Alpha from the input as it is.
        const __m256i a = _mm256_and_si256(_mm256_loadu_si256((const __m256i*)in), alpha);
        _mm256_storeu_si256((__m256i*)out, _mm256_or_si256(bytes, a));
      } else {
        YUVVector256::store_bytes8<N>(out, bytes);
      }
    }
  }
  if (w8 < w) convert_byte_rows<N>(t, input, output, row1, row2, w8);
}
#endif

// Whether a conversion into another frame writes past the caches: from an
// output of 16 MB on (a 1080p float frame), which with its input outgrows
// the last-level cache of most processors, the output would only push the
// input out of it, and each written line would be read first.
bool streams_output(const VFrame* input, const VFrame* output) {
  const long bytes = (long)output->get_h() * output->get_bytes_per_line();
  return input != output && bytes >= (16L << 20);
}

// Byte moves between 64 interleaved pixels of N (3 or 4) bytes, held in N
// registers, and one register of each of their first three components.
struct PlaneIndices {
  // split[c]: component c of pixels 0 .. 63 from the pairs of registers
  // (0, 1) and, for N == 4, (2, 3) (the second pair's into the top half),
  // or for N == 3 from registers 0 and 1 where they hold it; split_last[c]
  // the rest from register 2, at the lanes of split_mask[c].
  alignas(64) uint8_t split[2][3][64], split_last[3][64];
  // join[q]: register q of the row from the planes of the first two
  // components; join_last[q] component 2 from its plane, at the lanes of
  // join_mask[q] (alpha, for N == 4, from the input as it was).
  alignas(64) uint8_t join[2][4][64], join_last[2][4][64];
  uint64_t split_mask[3] = {0, 0, 0}, join_mask[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}}, alpha_mask = 0;
  constexpr PlaneIndices() : split(), split_last(), join(), join_last() {
    for (int c = 0; c < 3; c++)
      for (int i = 0; i < 64; i++) {
        // Four bytes a pixel: pixel i % 32 of the pair, in register (i % 32) / 16.
        const int p = i % 32;
        split[1][c][i] = (uint8_t)((p / 16) * 64 + (p % 16) * 4 + c);
        const int at = 3 * i + c;
        split[0][c][i] = (uint8_t)(at & 127);
        split_last[c][i] = (uint8_t)(at & 63);
        if (at >= 128) split_mask[c] |= 1ull << i;
      }
    for (int n = 3; n <= 4; n++)
      for (int q = 0; q < n; q++)
        for (int j = 0; j < 64; j++) {
          const int b = 64 * q + j, p = b / n, c = b % n;
          join[n - 3][q][j] = (uint8_t)(c == 1 ? 64 + p : p);
          join_last[n - 3][q][j] = (uint8_t)p;
          if (c == 2) join_mask[n - 3][q] |= 1ull << j;
          if (n == 4 && c == 3) alpha_mask |= 1ull << j;
        }
  }
};
inline constexpr PlaneIndices plane_indices{};

// The 8-bit models 64 pixels at a time through the byte tables of
// XTable::split_planes, looked up by the byte permutes: per output, the H
// bytes are summed in 16-bit lanes with the bias, the L words of the three
// inputs added with their carries out of 16 bits, and the sum held to the
// output's limits.  The pixels past the last 64 of a row are taken through
// the same steps in a copy of them.  Into another frame where the two
// outgrow the cache (streams_output), the rows are written past the caches.
template <int N>
NRV_AVX512 void convert_byte_planes512(const XTable& t, VFrame* input, VFrame* output, int row1, int row2) {
  const PlaneIndices& ix = plane_indices;
  const int w = input->get_w(), w64 = w & ~63;
  const __m512i zero = _mm512_setzero_si512(), ones = _mm512_set1_epi16(-1);
  const bool large = streams_output(input, output);
  bool stream = false;
  auto convert = [&](const uint8_t* in, uint8_t* out) NRV_AVX512 {
    __m512i v[N];
    for (int q = 0; q < N; q++) v[q] = _mm512_loadu_si512(in + 64 * q);
    __m512i plane[3];
    for (int c = 0; c < 3; c++) {
      if constexpr (N == 4) {
        const __m512i index = _mm512_load_si512(ix.split[1][c]);
        const __m512i first = _mm512_permutex2var_epi8(v[0], index, v[1]);
        const __m512i second = _mm512_permutex2var_epi8(v[2], index, v[3]);
        plane[c] = _mm512_inserti64x4(first, _mm512_castsi512_si256(second), 1);
      } else {
        plane[c] = _mm512_permutex2var_epi8(v[0], _mm512_load_si512(ix.split[0][c]), v[1]);
        plane[c] = _mm512_mask_permutexvar_epi8(plane[c], ix.split_mask[c], _mm512_load_si512(ix.split_last[c]), v[2]);
      }
    }
    __m512i result[3];
    for (int r = 0; r < 3; r++) {
      __m512i high_lo = _mm512_set1_epi16(t.planes_bias[r]), high_hi = high_lo;
      __m512i low_lo = zero, low_hi = zero;
      bool low_started = false;
      for (int c = 0; c < 3; c++) {
        const int use = t.planes_use[r][c];
        const __m512i* tables = (const __m512i*)t.planes8[r][c][0];
        if (use & 5) {
          const __m512i h = use & 1 ? YUVVector512::look_bytes(tables, plane[c]) : zero;
          const __m512i top = use & 4 ? YUVVector512::look_bytes(tables + 12, plane[c]) : zero;
          high_lo = _mm512_add_epi16(high_lo, _mm512_unpacklo_epi8(h, top));
          high_hi = _mm512_add_epi16(high_hi, _mm512_unpackhi_epi8(h, top));
        }
        if (use & 2) {
          const __m512i a = YUVVector512::look_bytes(tables + 4, plane[c]);
          const __m512i b = YUVVector512::look_bytes(tables + 8, plane[c]);
          const __m512i word_lo = _mm512_unpacklo_epi8(a, b), word_hi = _mm512_unpackhi_epi8(a, b);
          if (!low_started) {
            low_lo = word_lo, low_hi = word_hi, low_started = true;
          } else {
            low_lo = _mm512_add_epi16(low_lo, word_lo);
            low_hi = _mm512_add_epi16(low_hi, word_hi);
            // A carry out of 16 bits adds one to the high sum.
            high_lo = _mm512_mask_sub_epi16(high_lo, _mm512_cmplt_epu16_mask(low_lo, word_lo), high_lo, ones);
            high_hi = _mm512_mask_sub_epi16(high_hi, _mm512_cmplt_epu16_mask(low_hi, word_hi), high_hi, ones);
          }
        }
      }
      const __m512i bytes = _mm512_packus_epi16(high_lo, high_hi);
      result[r] = _mm512_min_epu8(_mm512_max_epu8(bytes, _mm512_set1_epi8((char)t.planes_lo[r])),
                                  _mm512_set1_epi8((char)t.planes_hi[r]));
    }
    for (int q = 0; q < N; q++) {
      __m512i o = _mm512_permutex2var_epi8(result[0], _mm512_load_si512(ix.join[N - 3][q]), result[1]);
      o = _mm512_mask_permutexvar_epi8(o, ix.join_mask[N - 3][q], _mm512_load_si512(ix.join_last[N - 3][q]), result[2]);
      if constexpr (N == 4) o = _mm512_mask_blend_epi8(ix.alpha_mask, o, v[q]);
      if (stream) _mm512_stream_si512((__m512i*)(out + 64 * q), o);
      else _mm512_storeu_si512(out + 64 * q, o);
    }
  };
  for (int y = row1; y < row2; y++) {
    const uint8_t* in = input->get_row(y);
    uint8_t* out = output->get_row(y);
    stream = large && ((uintptr_t)out & 63) == 0;
    for (int x = 0; x < w64; x += 64) convert(in + (long)x * N, out + (long)x * N);
    if (w64 < w) {
      alignas(64) uint8_t rest[64 * N] = {};
      const size_t bytes = (size_t)(w - w64) * N;
      memcpy(rest, in + (long)w64 * N, bytes);
      stream = false;
      convert(rest, rest);
      memcpy(out + (long)w64 * N, rest, bytes);
    }
  }
  if (large) _mm_sfence();
}

// The float models sixteen pixels at a time: the products and sums of the
// per-component form in its order, and its clamp.  Into another frame where
// the two outgrow the cache (streams_output), the rows are written past
// the caches.
template <int N>
NRV_AVX512 void convert_float_rows512(const XTable& t, VFrame* input, VFrame* output, int row1, int row2) {
  const int w = input->get_w(), w16 = w & ~15;
  __m512 matrix[3][3], in_zero[3], out_zero[3], lo[3], hi[3];
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 3; c++) matrix[r][c] = _mm512_set1_ps(t.matrix[r][c]);
    in_zero[r] = _mm512_set1_ps(t.inp_zero_f[r]);
    out_zero[r] = _mm512_set1_ps(t.out_zero_f[r]);
    lo[r] = _mm512_set1_ps(t.out_min_f[r]);
    hi[r] = _mm512_set1_ps(t.out_max_f[r]);
  }
  const bool large = streams_output(input, output);
  for (int y = row1; y < row2; y++) {
    const float* in = (const float*)input->get_row(y);
    float* out = (float*)output->get_row(y);
    const bool stream = large && ((uintptr_t)out & 63) == 0;
    for (int x = 0; x < w16; x += 16, in += 16 * N, out += 16 * N) {
      __m512 c[3];
      YUVFloat512::load_rgbf<N>(in, c[0], c[1], c[2]);
      for (int i = 0; i < 3; i++) c[i] = _mm512_sub_ps(c[i], in_zero[i]);
      __m512 v[3];
      for (int r = 0; r < 3; r++) {
        __m512 sum = _mm512_add_ps(_mm512_mul_ps(c[0], matrix[r][0]), out_zero[r]);
        sum = _mm512_add_ps(sum, _mm512_mul_ps(c[1], matrix[r][1]));
        sum = _mm512_add_ps(sum, _mm512_mul_ps(c[2], matrix[r][2]));
        // sum < min ? min : (sum > max ? max : sum); no number stays itself.
        sum = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(sum, hi[r], _CMP_GT_OQ), sum, hi[r]);
        v[r] = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(sum, lo[r], _CMP_LT_OQ), sum, lo[r]);
      }
      if (stream) {
        alignas(64) float pixels[16 * N];
        YUVFloat512::store_rgbf<N>(pixels, in, v[0], v[1], v[2]);
        for (int q = 0; q < N; q++) _mm512_stream_ps(out + 16 * q, _mm512_load_ps(pixels + 16 * q));
      } else {
        YUVFloat512::store_rgbf<N>(out, in, v[0], v[1], v[2]);
      }
    }
  }
  if (large) _mm_sfence();
  if (w16 < w) {
    // The last pixels of each row, by the 128-bit form on a window of them.
    for (int y = row1; y < row2; y++) {
      const float* in = (const float*)input->get_row(y) + (long)w16 * N;
      float* out = (float*)output->get_row(y) + (long)w16 * N;
      convert_float_pixels<N>(t, in, out, w - w16);
    }
  }
}

#ifdef NRV_HAVE_AVX2_PATHS
// The float models eight pixels at a time in 256-bit registers, where the
// 512-bit forms do not run: the products and sums of the per-component form
// in its order (no fused steps), its clamp as the 512-bit form takes it.
// Into another frame where the two outgrow the cache (streams_output), rows
// that start on a 32-byte boundary are written past the caches.  The pixels
// past the last eight take the 128-bit form.
template <int N>
NRV_AVX2 void convert_float_rows256(const XTable& t, VFrame* input, VFrame* output, int row1, int row2) {
  const int w = input->get_w(), w8 = w & ~7;
  __m256 matrix[3][3], in_zero[3], out_zero[3], lo[3], hi[3];
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 3; c++) matrix[r][c] = _mm256_set1_ps(t.matrix[r][c]);
    in_zero[r] = _mm256_set1_ps(t.inp_zero_f[r]);
    out_zero[r] = _mm256_set1_ps(t.out_zero_f[r]);
    lo[r] = _mm256_set1_ps(t.out_min_f[r]);
    hi[r] = _mm256_set1_ps(t.out_max_f[r]);
  }
  const bool large = streams_output(input, output);
  for (int y = row1; y < row2; y++) {
    const float* in = (const float*)input->get_row(y);
    float* out = (float*)output->get_row(y);
    const bool stream = large && ((uintptr_t)out & 31) == 0;
    for (int x = 0; x < w8; x += 8, in += 8 * N, out += 8 * N) {
      __m256 c[3], a;
      floatpixels256::load8<N>(in, c[0], c[1], c[2], a);
      for (int i = 0; i < 3; i++) c[i] = _mm256_sub_ps(c[i], in_zero[i]);
      __m256 v[3];
      for (int r = 0; r < 3; r++) {
        __m256 sum = _mm256_add_ps(_mm256_mul_ps(c[0], matrix[r][0]), out_zero[r]);
        sum = _mm256_add_ps(sum, _mm256_mul_ps(c[1], matrix[r][1]));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(c[2], matrix[r][2]));
        // sum < min ? min : (sum > max ? max : sum); no number stays itself.
        sum = _mm256_blendv_ps(sum, hi[r], _mm256_cmp_ps(sum, hi[r], _CMP_GT_OQ));
        v[r] = _mm256_blendv_ps(sum, lo[r], _mm256_cmp_ps(sum, lo[r], _CMP_LT_OQ));
      }
      if (stream) {
        alignas(32) float pixels[8 * N];
        floatpixels256::store8<N>(pixels, v[0], v[1], v[2], a);
        for (int q = 0; q < N; q++) _mm256_stream_ps(out + 8 * q, _mm256_load_ps(pixels + 8 * q));
      } else {
        floatpixels256::store8<N>(out, v[0], v[1], v[2], a);
      }
    }
  }
  if (large) _mm_sfence();
  if (w8 < w)
    for (int y = row1; y < row2; y++) {
      const float* in = (const float*)input->get_row(y) + (long)w8 * N;
      float* out = (float*)output->get_row(y) + (long)w8 * N;
      convert_float_pixels<N>(t, in, out, w - w8);
    }
}
#endif
#endif

template <class M>
void convert_rows(const XTable& t, VFrame* input, VFrame* output, int row1, int row2) {
  using T = typename M::type;
  constexpr int N = M::components;
  if constexpr (M::is_float) {
#ifdef NRV_HAVE_AVX512_PATHS
    if (XTable::vector_rows >= 2 && yuv_vector512_usable())
      return convert_float_rows512<N>(t, input, output, row1, row2);
#ifdef NRV_HAVE_AVX2_PATHS
    if ((XTable::vector_rows >= 2 || XTable::vector_rows == -2) && avx2_usable())
      return convert_float_rows256<N>(t, input, output, row1, row2);
#endif
#endif
    if (XTable::vector_rows) return convert_float_rows<M>(t, input, output, row1, row2);
  } else if constexpr (sizeof(T) == 1) {
#ifdef NRV_HAVE_AVX512_PATHS
    if (XTable::vector_rows >= 3 && t.planes_usable && !t.rows8.empty() && yuv_vector512_usable())
      return convert_byte_planes512<N>(t, input, output, row1, row2);
    if (XTable::vector_rows >= 2 && !t.rows8.empty() && yuv_vector512_usable())
      return convert_byte_rows512<N>(t, input, output, row1, row2);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if ((XTable::vector_rows >= 2 || XTable::vector_rows == -2) && !t.rows8.empty() && avx2_usable())
      return convert_byte_rows256<N>(t, input, output, row1, row2);
#endif
    if (XTable::vector_rows && !t.rows8.empty()) return convert_byte_rows<N>(t, input, output, row1, row2);
  }
  const int w = input->get_w();
  for (int y = row1; y < row2; y++) {
    const T* in = (const T*)input->get_row(y);
    T* out = (T*)output->get_row(y);
    for (int x = 0; x < w; x++, in += N, out += N) {
      if constexpr (M::is_float) {
        const float c0 = in[0] - t.inp_zero_f[0], c1 = in[1] - t.inp_zero_f[1],
                    c2 = in[2] - t.inp_zero_f[2];
        float v[3];
        for (int r = 0; r < 3; r++) {
          float sum = (c0 * t.matrix[r][0] + t.out_zero_f[r]) + c1 * t.matrix[r][1] +
                      c2 * t.matrix[r][2];
          v[r] = sum < t.out_min_f[r] ? t.out_min_f[r] : (sum > t.out_max_f[r] ? t.out_max_f[r] : sum);
        }
        out[0] = v[0], out[1] = v[1], out[2] = v[2];
        // Alpha is not converted; a separate output frame gets it from the
        // input rather than keeping what it held.
        if constexpr (M::has_alpha) out[3] = in[3];
      } else {
        constexpr int shift = sizeof(T) == 1 ? 16 : 8;
        const int c0 = in[0], c1 = in[1], c2 = in[2];
        int v[3];
        for (int r = 0; r < 3; r++) {
          int sum = t.out_zero[r] + t.lut[r][0][c0] + t.lut[r][1][c1] + t.lut[r][2][c2];
          sum = sum < t.out_min[r] ? t.out_min[r] : (sum > t.out_max[r] ? t.out_max[r] : sum);
          v[r] = sum >> shift;
        }
        out[0] = (T)v[0], out[1] = (T)v[1], out[2] = (T)v[2];
        if constexpr (M::has_alpha) out[3] = in[3];
      }
    }
  }
}

}  // namespace

XTable::XTable()
    : kind(-1), lut_size(0), inverse_flag(0), inp_model(0), inp_space(0), inp_range(0),
      out_model(0), out_space(0), out_range(0) {
  memset(lut, 0, sizeof(lut));
  memset(matrix, 0, sizeof(matrix));
  memset(table_factor, 0, sizeof(table_factor));
}

XTable::~XTable() { alloc_lut(0); }

int XTable::vector_rows = 3;

void XTable::alloc_lut(int size) {
  if (size == lut_size) return;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) {
      delete[] lut[r][c];
      lut[r][c] = size > 0 ? new int[size] : nullptr;
    }
  lut_size = size;
}

int XTable::init_yuv2yuv(double Kr_in, double Kb_in, double Kr_out, double Kb_out) {
  Matrix3 a_in, a_out, a_in_inverse;
  rgb_to_ycbcr(Kr_in, Kb_in, a_in);
  rgb_to_ycbcr(Kr_out, Kb_out, a_out);
  invert(a_in, a_in_inverse);
  multiply(a_out, a_in_inverse, matrix);
  return 0;
}

int XTable::init_rgb2rgb(double Kr_in, double Kb_in, double Kr_out, double Kb_out) {
  Matrix3 a_in, a_out, a_out_inverse;
  rgb_to_ycbcr(Kr_in, Kb_in, a_in);
  rgb_to_ycbcr(Kr_out, Kb_out, a_out);
  invert(a_out, a_out_inverse);
  multiply(a_out_inverse, a_in, matrix);
  return 3;
}

void XTable::set_float_ranges() {
  for (int i = 0; i < 3; i++) {
    inp_zero_f[i] = (float)(inp_zero[i] / kUnit);
    out_zero_f[i] = (float)(out_zero[i] / kUnit);
    out_min_f[i] = (float)(out_min[i] / kUnit);
    out_max_f[i] = (float)((out_max[i] + 1.0) / kUnit);
  }
}

int XTable::inverse() {
  float (*m)[3] = matrix;
  const float c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const float c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const float c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const float det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  // A matrix whose determinant is close to zero either way has no usable
  // inverse.
  if (std::fabs(det) < 0.0001f) return 1;
  float adj[3][3] = {
      {c00, m[0][2] * m[2][1] - m[0][1] * m[2][2], m[0][1] * m[1][2] - m[0][2] * m[1][1]},
      {c01, m[0][0] * m[2][2] - m[0][2] * m[2][0], m[0][2] * m[1][0] - m[0][0] * m[1][2]},
      {c02, m[0][1] * m[2][0] - m[0][0] * m[2][1], m[0][0] * m[1][1] - m[0][1] * m[1][0]}};
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) m[r][c] = adj[r][c] / det;
  swap3(inp_min, out_min);
  swap3(inp_max, out_max);
  swap3(inp_zero, out_zero);
  swap3(inp_span, out_span);
  set_float_ranges();
  return 0;
}

void XTable::init(int lut_size, int inverse, int inp_model, int inp_space, int inp_range,
                  int out_model, int out_space, int out_range) {
  if (kind >= 0 && lut_size == this->lut_size && inverse == inverse_flag &&
      inp_model == this->inp_model && inp_space == this->inp_space &&
      inp_range == this->inp_range && out_model == this->out_model &&
      out_space == this->out_space && out_range == this->out_range) {
    // The forms made from the tables are made again only when a table was
    // written since they were made.
    if (!side_by_side_current()) side_by_side();
    return;
  }
  alloc_lut(lut_size);
  inverse_flag = inverse;
  this->inp_model = inp_model;
  this->inp_space = inp_space;
  this->inp_range = inp_range;
  this->out_model = out_model;
  this->out_space = out_space;
  this->out_range = out_range;

  double kr_in, kb_in, kr_out, kb_out;
  space_coefficients(inp_space, kr_in, kb_in);
  space_coefficients(out_space, kr_out, kb_out);
  kind = KT_CModels::is_yuv(inp_model) ? init_yuv2yuv(kr_in, kb_in, kr_out, kb_out)
                                       : init_rgb2rgb(kr_in, kb_in, kr_out, kb_out);

  set_range(inp_range, inp_model, inp_min, inp_max, inp_zero, inp_span);
  set_range(out_range, out_model, out_min, out_max, out_zero, out_span);
  set_float_ranges();
  if (inverse) this->inverse();
  if (this->lut_size > 0) create_tables(this->lut_size);
  // Element (r, c) takes input component c, measured in its own span, to
  // output component r, measured in its own: the row's output span over the
  // column's input span.  With a limited range the luma and chroma spans
  // differ, so one span for the whole row would mis-scale the cross terms.
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) matrix[r][c] *= (float)out_span[r] / (float)inp_span[c];
}

void XTable::create_tables(int size) {
  for (int r = 0; r < 3; r++) create_table(lut[r], size, matrix[r]);
  side_by_side();
}

void XTable::side_by_side() {
  if (lut_size != 256 || !lut[0][0]) {
    rows8.clear();
    planes_usable = false;
    return;
  }
  // Entry (c, k) holds the three outputs' terms of value k of input
  // component c.  Made again on every frame from the nine tables (a few
  // thousand ints), so that the tables stay what the conversion uses.
  rows8.resize(3 * 256 * 4);
  for (int c = 0; c < 3; c++)
    for (int k = 0; k < 256; k++) {
      for (int r = 0; r < 3; r++) rows8[(c * 256 + k) * 4 + r] = lut[r][c][k];
      rows8[(c * 256 + k) * 4 + 3] = 0;
    }
  split_planes();
}

bool XTable::side_by_side_current() const {
  if (lut_size != 256 || !lut[0][0]) return rows8.empty() && !planes_usable;
  if (rows8.size() != (size_t)3 * 256 * 4) return false;
  const int32_t* rows = rows8.data();
  int differ = 0;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) {
      const int* table = lut[r][c];
      const int32_t* column = rows + c * 256 * 4 + r;
      for (int k = 0; k < 256; k++) differ |= table[k] ^ column[4 * k];
    }
  return differ == 0;
}

void XTable::split_planes() {
  planes_usable = true;
  for (int r = 0; r < 3; r++) {
    // The low 16 bits of the zero, of the lower limit and of the upper limit
    // that let the sum be split at bit 16.
    if ((out_zero[r] & 0xffff) != 0 || (out_min[r] & 0xffff) != 0 || (out_max[r] & 0xffff) != 0xffff ||
        out_min[r] < 0 || (out_max[r] >> 16) > 255)
      planes_usable = false;
    int bias = out_zero[r] >> 16;
    for (int c = 0; c < 3; c++) {
      const int* table = lut[r][c];
      int least = table[0] >> 16, most = least;
      for (int k = 0; k < 256; k++) least = std::min(least, table[k] >> 16), most = std::max(most, table[k] >> 16);
      if (most - least > 0x7fff) planes_usable = false;
      bias += least;
      int any[4] = {0, 0, 0, 0};
      for (int k = 0; k < 256; k++) {
        const int high = (table[k] >> 16) - least;
        const uint8_t bytes[4] = {(uint8_t)high, (uint8_t)table[k], (uint8_t)(table[k] >> 8), (uint8_t)(high >> 8)};
        for (int i = 0; i < 4; i++) planes8[r][c][i][k] = bytes[i], any[i] |= bytes[i];
      }
      planes_use[r][c] = (uint8_t)((any[0] ? 1 : 0) | (any[1] | any[2] ? 2 : 0) | (any[3] ? 4 : 0));
    }
    planes_bias[r] = (int16_t)bias;
    planes_lo[r] = (int16_t)(out_min[r] >> 16);
    planes_hi[r] = (int16_t)(out_max[r] >> 16);
  }
}

void XTable::create_table(int** tables, int size, float* row) {
  const int s = size == 256 ? 16 : 8;
  // The output component the row makes: its span scales every column, as in
  // the float matrix.
  int r = 0;
  for (int i = 0; i < 3; i++)
    if (row == matrix[i]) r = i;
  for (int c = 0; c < 3; c++) {
    const double f = (double)out_span[r] * row[c] / inp_span[c];
    table_factor[r][c] = f;
    int* table = tables[c];
    for (int k = 0; k < size; k++) {
      int x = k << s;
      if (x < inp_min[c]) x = inp_min[c];
      else if (x > inp_max[c]) x = inp_max[c];
      table[k] = (int)((x - inp_zero[c]) * f);
    }
  }
}

void XTable::process(VFrame* input, VFrame* output, int row1, int row2) {
  if (lut_size < 0) return;
  if (!KT_CModels::is_float(input->get_color_model()) && lut_size <= 0) return;
  cmodel_dispatch(input->get_color_model(), [&](auto pixel_model) {
    convert_rows<decltype(pixel_model)>(*this, input, output, row1, row2);
  });
}

// -- client ------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new ColorSpaceMain(server);
}

ColorSpaceMain::ColorSpaceMain(PluginServer* server) : PluginVClient(server) {}

ColorSpaceMain::~ColorSpaceMain() {
  delete table;
  delete engine;
}

int ColorSpaceMain::is_realtime() { return 1; }

const char* ColorSpaceMain::plugin_title() { return "ColorSpace"; }

PluginClientWindow* ColorSpaceMain::new_window() { return new ColorSpaceWindow(this); }

// The settings of the keyframe at or before the position hold until the next
// keyframe; nothing is interpolated.
int ColorSpaceMain::load_configuration() {
  read_data(get_prev_keyframe(get_source_position(), 1));
  return 1;
}

void ColorSpaceMain::update_gui() {
  if (!thread || !thread->window) return;
  load_configuration();
  ColorSpaceWindow* window = static_cast<ColorSpaceWindow*>(thread->window);
  window->lock_window();
  window->update();
  window->unlock_window();
}

void ColorSpaceMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("COLORSPACE");
  output.tag.set_property("INVERSE", config.inverse);
  output.tag.set_property("INP_COLORSPACE", config.inp_colorspace);
  output.tag.set_property("INP_COLORRANGE", config.inp_colorrange);
  output.tag.set_property("OUT_COLORSPACE", config.out_colorspace);
  output.tag.set_property("OUT_COLORRANGE", config.out_colorrange);
  output.append_tag();
  output.tag.set_title("/COLORSPACE");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void ColorSpaceMain::read_data(KeyFrame* keyframe) {
  if (!keyframe) return;
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("COLORSPACE")) continue;
    config.inverse = input.tag.get_property("INVERSE", config.inverse);
    config.inp_colorspace = input.tag.get_property("INP_COLORSPACE", config.inp_colorspace);
    config.inp_colorrange = input.tag.get_property("INP_COLORRANGE", config.inp_colorrange);
    config.out_colorspace = input.tag.get_property("OUT_COLORSPACE", config.out_colorspace);
    config.out_colorrange = input.tag.get_property("OUT_COLORRANGE", config.out_colorrange);
  }
}

int colorspace_engine_size(int machine_cpus, int w, int h) {
  long by_size = (long)w * h / 524288 + 1;
  long n = machine_cpus / 2 < by_size ? machine_cpus / 2 : by_size;
  return n < 1 ? 1 : (int)n;
}

static bool convertible_model(int model) {
  return cmodel_in(model);
}

int ColorSpaceMain::process_realtime(VFrame* input, VFrame* output) {
  load_configuration();
  if (!input || !output) return 1;
  // The conversion works on one model and size.  An output of another shape
  // first gets the input in its own form and is then converted in place.
  if (output != input && (output->get_color_model() != input->get_color_model() ||
                          output->get_w() != input->get_w() || output->get_h() != input->get_h())) {
    output->transfer_from(input);
    input = output;
  }
  const int model = input->get_color_model();
  // Whatever is not converted below reaches the output as it came in.
  if ((config.inp_colorspace == config.out_colorspace &&
       config.inp_colorrange == config.out_colorrange) ||
      !convertible_model(model)) {
    if (output != input) output->copy_from(input);
    return 0;
  }

  int lut_size;
  if (get_use_opengl()) {
    lut_size = -1;
  } else {
    if (KT_CModels::is_float(model)) lut_size = 0;
    else lut_size = KT_CModels::calculate_pixelsize(model) / KT_CModels::components(model) == 2
                        ? 65536 : 256;
    if (!engine)
      engine = new ColorSpaceEngine(
          this, colorspace_engine_size(KT_Resources::get()->machine_cpus, output->get_w(),
                                       output->get_h()));
  }
  if (!table) table = new XTable;
  table->init(lut_size, config.inverse, model, config.inp_colorspace, config.inp_colorrange,
              model, config.out_colorspace, config.out_colorrange);
  this->input = input;
  this->output = output;
  if (get_use_opengl()) {
    if (output != input) output->copy_from(input);
    run_opengl();
  } else {
    engine->process_packages();
  }
  return 0;
}

// The picture is left as it came.
int ColorSpaceMain::handle_opengl() { return 0; }

// -- worker pool ---------------------------------------------------------------------

ColorSpaceEngine::ColorSpaceEngine(ColorSpaceMain* plugin, int cpus)
    : LoadServer(cpus, cpus), plugin(plugin) {}

void ColorSpaceEngine::init_packages() {
  split_rows<ColorSpacePackage>(plugin->input->get_h());
}

LoadClient* ColorSpaceEngine::new_client() { return new ColorSpaceUnit(this, plugin); }

LoadPackage* ColorSpaceEngine::new_package() { return new ColorSpacePackage; }

ColorSpaceUnit::ColorSpaceUnit(ColorSpaceEngine* server, ColorSpaceMain* plugin)
    : LoadClient(server), plugin(plugin) {}

void ColorSpaceUnit::process_package(LoadPackage* package) {
  ColorSpacePackage* p = static_cast<ColorSpacePackage*>(package);
  plugin->table->process(plugin->input, plugin->output, p->row1, p->row2);
}

// -- window ---------------------------------------------------------------------------

const char* ColorSpaceSpace::color_space[3] = {N_("BT601"), N_("BT709"), N_("BT2020")};
const char* ColorSpaceRange::color_range[2] = {N_("JPEG"), N_("MPEG")};

// The name of a stored value; a value from keyframe text that no item
// stands for gets a text of its own.
static const char* value_name(const char* const* names, int count, int value) {
  if (value < 0 || value >= count) return _("Unknown");
  return _(names[value]);
}

static double x_scale() { return KT_WindowBase::get_resources()->x_scale; }
static double y_scale() { return KT_WindowBase::get_resources()->y_scale; }

ColorSpaceWindow::ColorSpaceWindow(ColorSpaceMain* client)
    : PluginClientWindow(client, kt_xs(360), kt_ys(130), kt_xs(360), kt_ys(130), 0),
      client(client) {}

int ColorSpaceWindow::create_objects() {
  const double xs = x_scale(), ys = y_scale();
  const int m = kt_xs(10), y0 = kt_ys(10);
  const int x1 = (int)(80 * xs + m), x2 = (int)(150 * xs + x1);
  ColorSpaceConfig& config = client->config;

  KT_Title* title = add_subwindow(new KT_Title(m, y0, _("Color Space/Range conversion"), MEDIUMFONT, -1));
  inverse = add_subwindow(new ColorSpaceInverse(this, x2, y0, &config.inverse));
  const int yr = (int)(15 * ys + title->get_h() + y0);
  add_subwindow(new KT_Title(x1, yr, _("Space"), MEDIUMFONT, -1));
  KT_Title* range_title = add_subwindow(new KT_Title(x2, yr, _("Range"), MEDIUMFONT, -1));
  const int yi = yr + y0 + range_title->get_h();
  KT_Title* input_title = add_subwindow(new KT_Title(m, yi, _("Input:"), MEDIUMFONT, -1));
  inp_space = add_subwindow(new ColorSpaceSpace(this, x1, yi, kt_xs(120), &config.inp_colorspace));
  inp_space->create_objects();
  inp_range = add_subwindow(new ColorSpaceRange(this, x2, yi, kt_xs(100), &config.inp_colorrange));
  inp_range->create_objects();
  const int yo = yi + y0 + input_title->get_h();
  add_subwindow(new KT_Title(m, yo, _("Output:"), MEDIUMFONT, -1));
  out_space = add_subwindow(new ColorSpaceSpace(this, x1, yo, kt_xs(120), &config.out_colorspace));
  out_space->create_objects();
  out_range = add_subwindow(new ColorSpaceRange(this, x2, yo, kt_xs(100), &config.out_colorrange));
  out_range->create_objects();
  show_window(1);
  flush();
  return 0;
}

void ColorSpaceWindow::update() {
  inverse->update();
  inp_space->update();
  inp_range->update();
  out_space->update();
  out_range->update();
}

ColorSpaceInverse::ColorSpaceInverse(ColorSpaceWindow* window, int x, int y, int* value)
    : KT_CheckBox(x, y, value, _("Inverse"), MEDIUMFONT, -1), value(value), window(window) {}

int ColorSpaceInverse::handle_event() {
  *value = get_value();
  window->client->send_configure_change();
  return 1;
}

void ColorSpaceInverse::update() { set_value(*value, 1); }

ColorSpaceSpace::ColorSpaceSpace(ColorSpaceWindow* window, int x, int y, int w, int* value)
    : KT_PopupMenu(x, y, w, value_name(color_space, 3, *value), 1, nullptr, -1),
      window(window),
      value(value) {}

int ColorSpaceSpace::create_objects() {
  for (int i = 0; i < 3; i++) add_item(new ColorSpaceSpaceItem(this, _(color_space[i]), i));
  update();
  return 0;
}

int ColorSpaceSpace::handle_event() {
  update();
  window->client->send_configure_change();
  return 1;
}

void ColorSpaceSpace::update() { set_text(value_name(color_space, 3, *value)); }

ColorSpaceSpaceItem::ColorSpaceSpaceItem(ColorSpaceSpace* popup, const char* text, int value)
    : KT_MenuItem(text, "", 0), popup(popup), value(value) {}

int ColorSpaceSpaceItem::handle_event() {
  *popup->value = value;
  popup->handle_event();
  return 1;
}

ColorSpaceRange::ColorSpaceRange(ColorSpaceWindow* window, int x, int y, int w, int* value)
    : KT_PopupMenu(x, y, w, value_name(color_range, 2, *value), 1, nullptr, -1),
      window(window),
      value(value) {}

int ColorSpaceRange::create_objects() {
  for (int i = 0; i < 2; i++) add_item(new ColorSpaceRangeItem(this, _(color_range[i]), i));
  update();
  return 0;
}

int ColorSpaceRange::handle_event() {
  update();
  window->client->send_configure_change();
  return 1;
}

void ColorSpaceRange::update() { set_text(value_name(color_range, 2, *value)); }

ColorSpaceRangeItem::ColorSpaceRangeItem(ColorSpaceRange* popup, const char* text, int value)
    : KT_MenuItem(text, "", 0), popup(popup), value(value) {}

int ColorSpaceRangeItem::handle_event() {
  *popup->value = value;
  popup->handle_event();
  return 1;
}
