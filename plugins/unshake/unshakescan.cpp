// The ring search of unshake: the ring pattern, the samplers and the
// candidate grid that shrinks by half around the best candidate until its
// step is a quarter pixel (unshake.h).
//
// The result never depends on the number of workers: candidates are handed
// out nearest first with ties in grid order, and each pass is one round of
// the pool.  The workers test every candidate's resemblance and correlate
// its rings; a candidate that no candidate before it in package order is
// seen to beat in peak then compares its twists at once.  After the pass, in
// package order, a candidate whose peak falls below the best peak before it
// is dropped (those left are among the ones that compared their twists), and
// the best score of those left is chosen in order again.  The workers write
// only their packages' own findings: nothing is locked while a pass runs.
#include "unshake.h"

#include "colormodels.h"
#include "fft.h"
#include "threads.h"
#include "vectorforms.h"
#include "yuvvector512.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <type_traits>

// -- ring pattern ----------------------------------------------------------------------

void UnshakeMain::reset_sample(int count, double radius) {
  if (count == sample_count && radius == ring_radius) return;
  if (count != sample_count) {
    delete[] sample_x;
    delete[] sample_y;
    sample_count = count > 0 ? count : 0;
    sample_x = new double[sample_count > 0 ? sample_count : 1]();
    sample_y = new double[sample_count > 0 ? sample_count : 1]();
  }
  ring_radius = radius;
  const int per_ring = sample_count / rings;
  if (per_ring < 1) return;
  for (int f = 0; f < per_ring; f++) {
    const double theta = f * 2 * M_PI / per_ring;
    for (int j = 1; j <= rings; j++) {
      const int i = (j - 1) * per_ring + f;
      sample_x[i] = j * (radius / rings) * cos(theta);
      sample_y[i] = j * (radius / rings) * sin(theta);
    }
  }
}

// -- samplers -----------------------------------------------------------------------------

namespace {

template <class T>
void corner(double** out, double x, double y, unsigned char** rows, int pixelsize, int max_x,
            int max_y) {
  int x0, x1, y0, y1;
  double fx = 0, fy = 0;
  if (!(x >= 0)) x0 = x1 = 0;  // no number counts as the first column
  else if (x > max_x) x0 = x1 = max_x;
  else {
    x0 = (int)x;
    fx = x - x0;
    x1 = x0 == max_x ? x0 : x0 + 1;
  }
  if (!(y >= 0)) y0 = y1 = 0;
  else if (y > max_y) y0 = y1 = max_y;
  else {
    y0 = (int)y;
    fy = y - y0;
    y1 = y0 == max_y ? y0 : y0 + 1;
  }
  if (y1 == y0) fy = 0;
  const unsigned char* r0 = rows[y0];
  const unsigned char* r1 = rows[y1];
  const T* p00 = (const T*)(r0 + (long)x0 * pixelsize);
  const T* p10 = (const T*)(r0 + (long)x1 * pixelsize);
  const T* p01 = (const T*)(r1 + (long)x0 * pixelsize);
  const T* p11 = (const T*)(r1 + (long)x1 * pixelsize);
  const double a = (1 - fx) * (1 - fy), b = fx * (1 - fy), c = (1 - fx) * fy, d = fx * fy;
  for (int ch = 0; ch < 3; ch++) {
    *out[ch]++ = a * (double)p00[ch] + b * (double)p10[ch] + c * (double)p01[ch] + d * (double)p11[ch];
  }
}

}  // namespace

void corner_uint8(double** out, double x, double y, unsigned char** rows, int pixelsize, int max_x,
                  int max_y) {
  corner<uint8_t>(out, x, y, rows, pixelsize, max_x, max_y);
}

void corner_uint16(double** out, double x, double y, unsigned char** rows, int pixelsize, int max_x,
                   int max_y) {
  corner<uint16_t>(out, x, y, rows, pixelsize, max_x, max_y);
}

void corner_float(double** out, double x, double y, unsigned char** rows, int pixelsize, int max_x,
                  int max_y) {
  corner<float>(out, x, y, rows, pixelsize, max_x, max_y);
}

UnshakeSampler unshake_sampler(int color_model) {
  if (KT_CModels::is_float(color_model)) return corner_float;
  if (KT_CModels::calculate_max(color_model) == 65535) return corner_uint16;
  return corner_uint8;
}

// -- ring samplers ------------------------------------------------------------------------

namespace {

template <class T>
void ring(double** out, const double* px, const double* py, int count, double x, double y,
          unsigned char** rows, int pixelsize, int max_x, int max_y) {
  double* cursor[3] = {out[0], out[1], out[2]};
  for (int i = 0; i < count; i++)
    corner<T>(cursor, x + px[i], y + py[i], rows, pixelsize, max_x, max_y);
}

#ifdef NRV_HAVE_AVX512_PATHS

// One axis of eight positions, as corner() clamps it: no number or below 0
// takes index 0, beyond the last index the last one, both with no fraction;
// inside, the truncated index, its fraction and the next index (the same at
// the last one).
NRV_AVX512 inline void axis8(__m512d v, int last, __m256i& i0, __m256i& i1, __m512d& f) {
  const __mmask8 ge = _mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_GE_OQ);
  const __mmask8 beyond = _mm512_cmp_pd_mask(v, _mm512_set1_pd((double)last), _CMP_GT_OQ);
  const __mmask8 inside = ge & (__mmask8)~beyond;
  const __m256i vlast = _mm256_set1_epi32(last);
  const __m256i t = _mm512_cvttpd_epi32(v);
  i0 = _mm256_mask_blend_epi32(inside, _mm256_maskz_mov_epi32(beyond, vlast), t);
  f = _mm512_maskz_sub_pd(inside, v, _mm512_cvtepi32_pd(t));
  const __mmask8 at_last = _mm256_cmpeq_epi32_mask(i0, vlast);
  i1 = _mm256_mask_add_epi32(i0, inside & (__mmask8)~at_last, i0, _mm256_set1_epi32(1));
}

// Channels 0..2 of the eight pixels at the addresses, as doubles.
template <class T>
NRV_AVX512 inline void load8(__m512i addr, __m256i column, int pixelsize, __m512d* v) {
  if constexpr (sizeof(T) == 1) {
    // A word from the pixel's first byte, or for 3-byte pixels from the
    // byte before it (not at the first column), so that no read leaves the
    // row.
    __m512i shift = _mm512_setzero_si512();
    if (pixelsize == 3) {
      const __mmask8 back = _mm256_cmpgt_epi32_mask(column, _mm256_setzero_si256());
      addr = _mm512_mask_sub_epi64(addr, back, addr, _mm512_set1_epi64(1));
      shift = _mm512_maskz_mov_epi64(back, _mm512_set1_epi64(8));
    }
    const __m512i w = _mm512_srlv_epi64(_mm512_cvtepu32_epi64(_mm512_i64gather_epi32(addr, nullptr, 1)), shift);
    const __m512i byte = _mm512_set1_epi64(0xff);
    v[0] = _mm512_cvtepi64_pd(_mm512_and_si512(w, byte));
    v[1] = _mm512_cvtepi64_pd(_mm512_and_si512(_mm512_srli_epi64(w, 8), byte));
    v[2] = _mm512_cvtepi64_pd(_mm512_and_si512(_mm512_srli_epi64(w, 16), byte));
  } else if constexpr (sizeof(T) == 2) {
    // Channels 0 and 1 from the pixel's first word, channel 2 from the
    // upper half of the word at its third byte.
    const __m512i w0 = _mm512_cvtepu32_epi64(_mm512_i64gather_epi32(addr, nullptr, 1));
    const __m512i w1 = _mm512_cvtepu32_epi64(
        _mm512_i64gather_epi32(_mm512_add_epi64(addr, _mm512_set1_epi64(2)), nullptr, 1));
    const __m512i half = _mm512_set1_epi64(0xffff);
    v[0] = _mm512_cvtepi64_pd(_mm512_and_si512(w0, half));
    v[1] = _mm512_cvtepi64_pd(_mm512_srli_epi64(w0, 16));
    v[2] = _mm512_cvtepi64_pd(_mm512_srli_epi64(w1, 16));
  } else {
    (void)column;
    (void)pixelsize;
    for (int ch = 0; ch < 3; ch++)
      v[ch] = _mm512_cvtps_pd(
          _mm512_i64gather_ps(_mm512_add_epi64(addr, _mm512_set1_epi64(4 * ch)), nullptr, 1));
  }
}

// Channels 0..2 of the two pixels x0 and x1 of eight rows (row addresses
// in row) from one word of eight bytes a lane, for 8-bit pixels of 3 or 4
// bytes in rows of 8 bytes or more: the word starts at pixel x0, or as far
// before it as keeps it inside the row; x1 is the pixel after x0 or x0
// itself.
NRV_AVX512 inline void pair8(__m512i row, __m256i x0, __m256i x1, int pixelsize, long row_bytes,
                             __m512d* p0, __m512d* p1) {
  const __m512i at = _mm512_mul_epi32(_mm512_cvtepi32_epi64(x0), _mm512_set1_epi64(pixelsize));
  const __m512i start = _mm512_min_epi64(at, _mm512_set1_epi64(row_bytes - 8));
  const __m512i word = _mm512_i64gather_epi64(_mm512_add_epi64(row, start), nullptr, 1);
  const __m512i w0 = _mm512_srlv_epi64(word, _mm512_slli_epi64(_mm512_sub_epi64(at, start), 3));
  const __mmask8 apart = _mm256_cmpneq_epi32_mask(x0, x1);
  const __m512i w1 = _mm512_mask_srlv_epi64(w0, apart, w0, _mm512_set1_epi64(8 * pixelsize));
  const __m512i byte = _mm512_set1_epi64(0xff);
  p0[0] = _mm512_cvtepi64_pd(_mm512_and_si512(w0, byte));
  p0[1] = _mm512_cvtepi64_pd(_mm512_and_si512(_mm512_srli_epi64(w0, 8), byte));
  p0[2] = _mm512_cvtepi64_pd(_mm512_and_si512(_mm512_srli_epi64(w0, 16), byte));
  p1[0] = _mm512_cvtepi64_pd(_mm512_and_si512(w1, byte));
  p1[1] = _mm512_cvtepi64_pd(_mm512_and_si512(_mm512_srli_epi64(w1, 8), byte));
  p1[2] = _mm512_cvtepi64_pd(_mm512_and_si512(_mm512_srli_epi64(w1, 16), byte));
}

// The distance of the rows when every row lies that far after the one
// before it (and it is below 2^31), else 0.
NRV_AVX512 inline long row_stride(unsigned char** rows, int max_y) {
  if (max_y < 1) return 0;
  const long stride = rows[1] - rows[0];
  if (stride <= 0 || stride > INT32_MAX) return 0;
  const __m512i base = _mm512_set1_epi64((long long)(intptr_t)rows[0]);
  const __m512i step = _mm512_set1_epi64(stride);
  __m512i y = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
  int i = 0;
  for (; i + 8 <= max_y + 1; i += 8, y = _mm512_add_epi64(y, _mm512_set1_epi64(8))) {
    const __m512i want = _mm512_add_epi64(base, _mm512_mullo_epi64(y, step));
    if (_mm512_cmpneq_epi64_mask(_mm512_loadu_si512(rows + i), want)) return 0;
  }
  for (; i <= max_y; i++)
    if (rows[i] != rows[0] + (long)i * stride) return 0;
  return stride;
}

// ring<T> eight samples a step: every lane does corner()'s operations in
// its order.  3-byte pixels need two columns, 16-bit ones all three
// channels in six bytes; smaller frames and pixels take the scalar form.
template <class T>
NRV_AVX512 void ring512(double** out, const double* px, const double* py, int count, double x,
                        double y, unsigned char** rows, int pixelsize, int max_x, int max_y) {
  const bool fits = sizeof(T) == 1 ? pixelsize >= 4 || (pixelsize == 3 && max_x >= 1)
                                   : pixelsize >= 3 * (int)sizeof(T);
  // 8-bit pixels of 3 or 4 bytes: both columns from one read.
  const long row_bytes = (long)pixelsize * ((long)max_x + 1);
  const bool pairs = sizeof(T) == 1 && (pixelsize == 3 || pixelsize == 4) && row_bytes >= 8;
  int i = 0;
  if (fits) {
    const __m512d vx = _mm512_set1_pd(x), vy = _mm512_set1_pd(y), one = _mm512_set1_pd(1);
    const __m512i size = _mm512_set1_epi64(pixelsize);
    // Rows evenly apart (as a frame's are) are reckoned, not looked up.
    const long stride = row_stride(rows, max_y);
    const __m512i base = _mm512_set1_epi64((long long)(intptr_t)rows[0]);
    const __m512i step = _mm512_set1_epi64(stride);
    for (; i + 8 <= count; i += 8) {
      __m256i x0, x1, y0, y1;
      __m512d fx, fy;
      axis8(_mm512_add_pd(vx, _mm512_loadu_pd(px + i)), max_x, x0, x1, fx);
      axis8(_mm512_add_pd(vy, _mm512_loadu_pd(py + i)), max_y, y0, y1, fy);
      fy = _mm512_mask_mov_pd(fy, _mm256_cmpeq_epi32_mask(y0, y1), _mm512_setzero_pd());
      __m512i r0, r1;
      if (stride) {
        r0 = _mm512_add_epi64(base, _mm512_mul_epi32(_mm512_cvtepi32_epi64(y0), step));
        r1 = _mm512_add_epi64(base, _mm512_mul_epi32(_mm512_cvtepi32_epi64(y1), step));
      } else {
        r0 = _mm512_i32gather_epi64(y0, (const void*)rows, 8);
        r1 = _mm512_i32gather_epi64(y1, (const void*)rows, 8);
      }
      __m512d p00[3], p10[3], p01[3], p11[3];
      if (pairs) {
        pair8(r0, x0, x1, pixelsize, row_bytes, p00, p10);
        pair8(r1, x0, x1, pixelsize, row_bytes, p01, p11);
      } else {
        const __m512i o0 = _mm512_mul_epi32(_mm512_cvtepi32_epi64(x0), size);
        const __m512i o1 = _mm512_mul_epi32(_mm512_cvtepi32_epi64(x1), size);
        load8<T>(_mm512_add_epi64(r0, o0), x0, pixelsize, p00);
        load8<T>(_mm512_add_epi64(r0, o1), x1, pixelsize, p10);
        load8<T>(_mm512_add_epi64(r1, o0), x0, pixelsize, p01);
        load8<T>(_mm512_add_epi64(r1, o1), x1, pixelsize, p11);
      }
      const __m512d gx = _mm512_sub_pd(one, fx), gy = _mm512_sub_pd(one, fy);
      const __m512d a = _mm512_mul_pd(gx, gy), b = _mm512_mul_pd(fx, gy);
      const __m512d c = _mm512_mul_pd(gx, fy), d = _mm512_mul_pd(fx, fy);
      for (int ch = 0; ch < 3; ch++) {
        __m512d s = _mm512_add_pd(_mm512_mul_pd(a, p00[ch]), _mm512_mul_pd(b, p10[ch]));
        s = _mm512_add_pd(s, _mm512_mul_pd(c, p01[ch]));
        s = _mm512_add_pd(s, _mm512_mul_pd(d, p11[ch]));
        _mm512_storeu_pd(out[ch] + i, s);
      }
    }
  }
  double* rest[3] = {out[0] + i, out[1] + i, out[2] + i};
  ring<T>(rest, px + i, py + i, count - i, x, y, rows, pixelsize, max_x, max_y);
}

#endif

#ifdef NRV_HAVE_AVX2_PATHS

// Small whole numbers in 64-bit lanes (below 2^52) as doubles, exactly.
NRV_AVX2 inline __m256d small_to_pd(__m256i v) {
  const __m256i magic = _mm256_set1_epi64x(0x4330000000000000LL);
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(v, magic)), _mm256_castsi256_pd(magic));
}

// The low 32 bits of each 64-bit lane (a lane mask narrowed to 32 bits).
NRV_AVX2 inline __m128i narrow(__m256d m) {
  return _mm256_castsi256_si128(
      _mm256_permutevar8x32_epi32(_mm256_castpd_si256(m), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// One axis of four positions, as axis8 takes eight (and corner() one).
NRV_AVX2 inline void axis4(__m256d v, int last, __m128i& i0, __m128i& i1, __m256d& f) {
  const __m256d ge = _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GE_OQ);
  const __m256d beyond = _mm256_cmp_pd(v, _mm256_set1_pd((double)last), _CMP_GT_OQ);
  const __m256d inside = _mm256_andnot_pd(beyond, ge);
  const __m128i in32 = narrow(inside), beyond32 = narrow(beyond);
  const __m128i vlast = _mm_set1_epi32(last);
  const __m128i t = _mm256_cvttpd_epi32(v);
  i0 = _mm_blendv_epi8(_mm_and_si128(beyond32, vlast), t, in32);
  f = _mm256_and_pd(inside, _mm256_sub_pd(v, _mm256_cvtepi32_pd(t)));
  const __m128i step = _mm_andnot_si128(_mm_cmpeq_epi32(i0, vlast), in32);  // -1 where the next is one on
  i1 = _mm_sub_epi32(i0, step);
}

// Channels 0..2 of the pixels x0 and x1 of four rows, as pair8 for eight.
NRV_AVX2 inline void pair4(__m256i row, __m128i x0, __m128i x1, int pixelsize, long row_bytes, __m256d* p0,
                           __m256d* p1) {
  const __m256i at = _mm256_mul_epi32(_mm256_cvtepi32_epi64(x0), _mm256_set1_epi64x(pixelsize));
  const __m256i limit = _mm256_set1_epi64x(row_bytes - 8);
  const __m256i start = _mm256_blendv_epi8(at, limit, _mm256_cmpgt_epi64(at, limit));
  const __m256i word = _mm256_i64gather_epi64((const long long*)nullptr, _mm256_add_epi64(row, start), 1);
  const __m256i w0 = _mm256_srlv_epi64(word, _mm256_slli_epi64(_mm256_sub_epi64(at, start), 3));
  const __m256i same = _mm256_cvtepi32_epi64(_mm_cmpeq_epi32(x0, x1));
  const __m256i w1 = _mm256_blendv_epi8(_mm256_srlv_epi64(w0, _mm256_set1_epi64x(8 * pixelsize)), w0, same);
  const __m256i byte = _mm256_set1_epi64x(0xff);
  p0[0] = small_to_pd(_mm256_and_si256(w0, byte));
  p0[1] = small_to_pd(_mm256_and_si256(_mm256_srli_epi64(w0, 8), byte));
  p0[2] = small_to_pd(_mm256_and_si256(_mm256_srli_epi64(w0, 16), byte));
  p1[0] = small_to_pd(_mm256_and_si256(w1, byte));
  p1[1] = small_to_pd(_mm256_and_si256(_mm256_srli_epi64(w1, 8), byte));
  p1[2] = small_to_pd(_mm256_and_si256(_mm256_srli_epi64(w1, 16), byte));
}

// Channels 0..2 of four float pixels at the addresses, as doubles.
NRV_AVX2 inline void floats4(__m256i addr, __m256d* v) {
  for (int ch = 0; ch < 3; ch++)
    v[ch] = _mm256_cvtps_pd(
        _mm256_i64gather_ps((const float*)nullptr, _mm256_add_epi64(addr, _mm256_set1_epi64x(4 * ch)), 1));
}

// ring<T> four samples a step for 8-bit pixels of 3 or 4 bytes and float
// pixels of three channels or more: every lane does corner()'s operations in
// its order.  Other pixels, and small rows of 8-bit ones, take the scalar
// form.
template <class T>
NRV_AVX2 void ring256(double** out, const double* px, const double* py, int count, double x, double y,
                      unsigned char** rows, int pixelsize, int max_x, int max_y) {
  const long row_bytes = (long)pixelsize * ((long)max_x + 1);
  bool fits = false;
  if constexpr (sizeof(T) == 1) fits = (pixelsize == 3 || pixelsize == 4) && row_bytes >= 8;
  else if constexpr (std::is_same_v<T, float>) fits = pixelsize >= 12;
  int i = 0;
  if (fits) {
    const __m256d vx = _mm256_set1_pd(x), vy = _mm256_set1_pd(y), one = _mm256_set1_pd(1);
    const __m256i size = _mm256_set1_epi64x(pixelsize);
    for (; i + 4 <= count; i += 4) {
      __m128i x0, x1, y0, y1;
      __m256d fx, fy;
      axis4(_mm256_add_pd(vx, _mm256_loadu_pd(px + i)), max_x, x0, x1, fx);
      axis4(_mm256_add_pd(vy, _mm256_loadu_pd(py + i)), max_y, y0, y1, fy);
      fy = _mm256_andnot_pd(_mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(y0, y1))), fy);
      const __m256i r0 = _mm256_i32gather_epi64((const long long*)rows, y0, 8);
      const __m256i r1 = _mm256_i32gather_epi64((const long long*)rows, y1, 8);
      __m256d p00[3], p10[3], p01[3], p11[3];
      if constexpr (sizeof(T) == 1) {
        pair4(r0, x0, x1, pixelsize, row_bytes, p00, p10);
        pair4(r1, x0, x1, pixelsize, row_bytes, p01, p11);
      } else {
        const __m256i o0 = _mm256_mul_epi32(_mm256_cvtepi32_epi64(x0), size);
        const __m256i o1 = _mm256_mul_epi32(_mm256_cvtepi32_epi64(x1), size);
        floats4(_mm256_add_epi64(r0, o0), p00);
        floats4(_mm256_add_epi64(r0, o1), p10);
        floats4(_mm256_add_epi64(r1, o0), p01);
        floats4(_mm256_add_epi64(r1, o1), p11);
      }
      const __m256d gx = _mm256_sub_pd(one, fx), gy = _mm256_sub_pd(one, fy);
      const __m256d a = _mm256_mul_pd(gx, gy), b = _mm256_mul_pd(fx, gy);
      const __m256d c = _mm256_mul_pd(gx, fy), d = _mm256_mul_pd(fx, fy);
      for (int ch = 0; ch < 3; ch++) {
        __m256d s = _mm256_add_pd(_mm256_mul_pd(a, p00[ch]), _mm256_mul_pd(b, p10[ch]));
        s = _mm256_add_pd(s, _mm256_mul_pd(c, p01[ch]));
        s = _mm256_add_pd(s, _mm256_mul_pd(d, p11[ch]));
        _mm256_storeu_pd(out[ch] + i, s);
      }
    }
  }
  double* rest[3] = {out[0] + i, out[1] + i, out[2] + i};
  ring<T>(rest, px + i, py + i, count - i, x, y, rows, pixelsize, max_x, max_y);
}

#endif

}  // namespace

UnshakeRingSampler unshake_ring_sampler(int color_model, bool vector, bool vector256) {
  const bool is_float = KT_CModels::is_float(color_model);
  const bool wide = !is_float && KT_CModels::calculate_max(color_model) == 65535;
#ifdef NRV_HAVE_AVX512_PATHS
  if (vector) return is_float ? ring512<float> : wide ? ring512<uint16_t> : ring512<uint8_t>;
#else
  (void)vector;
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (vector256 && !wide) return is_float ? ring256<float> : ring256<uint8_t>;
#else
  (void)vector256;
#endif
  return is_float ? ring<float> : wide ? ring<uint16_t> : ring<uint8_t>;
}

void UnshakeMain::get_samples(VFrame* frame, double** out, double x, double y) {
  const bool vector = yuv_vector512_usable();
  const UnshakeRingSampler sample =
      unshake_ring_sampler(frame->get_color_model(), vector, !vector && avx2_usable());
  sample(out, sample_x, sample_y, sample_count, x, y, frame->get_rows(),
         KT_CModels::calculate_pixelsize(frame->get_color_model()), frame->get_w() - 1, frame->get_h() - 1);
}

namespace {

// The sums of centroid(), s0 s1 s2, xs0 xs1 xs2, ys0 ys1 ys2 in sums, from
// sample from on, each added in sample order.
void centroid_sums(const double* const* v, const double* sx, const double* sy, int from, int n,
                   double cx, double cy, double* sums) {
  // (Named sums, so that they stay in registers.)
  double s0 = sums[0], s1 = sums[1], s2 = sums[2], xs0 = sums[3], xs1 = sums[4], xs2 = sums[5],
         ys0 = sums[6], ys1 = sums[7], ys2 = sums[8];
  const double* v0 = v[0];
  const double* v1 = v[1];
  const double* v2 = v[2];
  for (int i = from; i < n; i++) {
    const double px = cx + sx[i], py = cy + sy[i];
    const double a = v0[i], b = v1[i], c = v2[i];
    s0 += a;
    s1 += b;
    s2 += c;
    xs0 += px * a;
    xs1 += px * b;
    xs2 += px * c;
    ys0 += py * a;
    ys1 += py * b;
    ys2 += py * c;
  }
  sums[0] = s0, sums[1] = s1, sums[2] = s2, sums[3] = xs0, sums[4] = xs1, sums[5] = xs2;
  sums[6] = ys0, sums[7] = ys1, sums[8] = ys2;
}

#ifdef NRV_HAVE_AVX512_PATHS

// The first eight sums side by side in one vector, lane k taking the
// product 1, px or py times channel a, b or c of a sample (1 times a value
// is that value); ys2 beside it.  Every lane still adds in sample order.
NRV_AVX512 void centroid_sums512(const double* const* v, const double* sx, const double* sy, int n,
                                 double cx, double cy, double* sums) {
  const __mmask8 lanes_b = 0x92, lanes_c = 0x24, lanes_px = 0x38, lanes_py = 0xc0;
  const __m512d one = _mm512_set1_pd(1), vcx = _mm512_set1_pd(cx), vcy = _mm512_set1_pd(cy);
  __m512d acc = _mm512_setzero_pd();
  double ys2 = 0;
  alignas(64) double px[8], py[8];
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm512_store_pd(px, _mm512_add_pd(vcx, _mm512_loadu_pd(sx + i)));
    _mm512_store_pd(py, _mm512_add_pd(vcy, _mm512_loadu_pd(sy + i)));
    for (int j = 0; j < 8; j++) {
      const double c = v[2][i + j];
      __m512d m = _mm512_mask_blend_pd(lanes_px, one, _mm512_set1_pd(px[j]));
      m = _mm512_mask_blend_pd(lanes_py, m, _mm512_set1_pd(py[j]));
      __m512d val = _mm512_mask_blend_pd(lanes_b, _mm512_set1_pd(v[0][i + j]), _mm512_set1_pd(v[1][i + j]));
      val = _mm512_mask_blend_pd(lanes_c, val, _mm512_set1_pd(c));
      acc = _mm512_add_pd(acc, _mm512_mul_pd(m, val));
      ys2 += py[j] * c;
    }
  }
  _mm512_storeu_pd(sums, acc);
  sums[8] = ys2;
  centroid_sums(v, sx, sy, i, n, cx, cy, sums);
}

#endif

}  // namespace

void unshake_centroid_sums(const double* const* samples, const double* sx, const double* sy, int n,
                           double cx, double cy, double* sums, bool vector) {
#ifdef NRV_HAVE_AVX512_PATHS
  if (vector) return centroid_sums512(samples, sx, sy, n, cx, cy, sums);
#else
  (void)vector;
#endif
  for (int k = 0; k < 9; k++) sums[k] = 0;
  centroid_sums(samples, sx, sy, 0, n, cx, cy, sums);
}

void UnshakeMain::centroid(double** samples, double* mean, double* ccx, double* ccy) {
  // The three channels side by side; each channel's sums are added in
  // sample order.
  double sums[9];
  unshake_centroid_sums(samples, sample_x, sample_y, sample_count, cx, cy, sums, yuv_vector512_usable());
  const double* s = sums;
  const double* xs = sums + 3;
  const double* ys = sums + 6;
  for (int c = 0; c < 3; c++) {
    mean[c] = ccx[c] = ccy[c] = 0;
    if (s[c] != 0) {
      ccx[c] = xs[c] / s[c];
      ccy[c] = ys[c] / s[c];
      mean[c] = s[c] / sample_count;
    }
  }
}

// -- candidates -------------------------------------------------------------------------

int coord_cmpr(const void* a, const void* b) {
  const double da = static_cast<const UnshakeCandidate*>(a)->distance;
  const double db = static_cast<const UnshakeCandidate*>(b)->distance;
  if (da < db) return -1;
  if (da == db) return 0;
  return 1;
}

UnshakeScan::UnshakeScan(UnshakeMain* plugin, int clients, int grid_w, int grid_h)
    : LoadServer(clients, grid_w * grid_h),
      plugin(plugin),
      result_lock(new Mutex("UnshakeScan::result_lock")),
      fft(new FFT),
      grid_w(grid_w),
      grid_h(grid_h) {
  const size_t points = (size_t)(grid_w > 0 ? grid_w : 0) * (grid_h > 0 ? grid_h : 0);
  ref_grid.resize(points * 3);
}

UnshakeScan::~UnshakeScan() {
  delete result_lock;
  delete fft;
  for (int c = 0; c < 3; c++) {
    delete[] ref_samples[c];
    delete[] ref_re[c];
    delete[] ref_im[c];
  }
}

LoadClient* UnshakeScan::new_client() { return new UnshakeScanUnit(this, plugin); }
LoadPackage* UnshakeScan::new_package() { return new UnshakeScanPackage; }

void UnshakeScan::init_packages() {
  const double ex = plugin->cx + plugin->total_dx, ey = plugin->cy + plugin->total_dy;
  const double left = centre_x - search_w / 2, top = centre_y - search_h / 2;
  std::vector<UnshakeCandidate>& list = candidates;
  list.resize((size_t)grid_w * grid_h);
  size_t n = 0;
  for (int r = 0; r < grid_h; r++) {
    for (int c = 0; c < grid_w; c++) {
      const double x = left + c * search_w / grid_w, y = top + r * search_h / grid_h;
      double d = std::hypot(x - ex, y - ey);
      if (d != d) d = INFINITY;
      list[n++] = {x, y, d};
    }
  }
  // Nearest first; equal distances stay in grid order (an insertion sort:
  // stable, and nothing to allocate).
  for (size_t i = 1; i < n; i++) {
    const UnshakeCandidate moving = list[i];
    size_t j = i;
    while (j > 0 && coord_cmpr(&list[j - 1], &moving) > 0) {
      list[j] = list[j - 1];
      j--;
    }
    list[j] = moving;
  }
  for (int i = 0; i < get_total_packages(); i++) {
    auto* pkg = static_cast<UnshakeScanPackage*>(get_package(i));
    pkg->x = list[(size_t)i].x;
    pkg->y = list[(size_t)i].y;
    pkg->survived = 0;
    pkg->peak = pkg->score = pkg->angle = 0;
    pkg->shift = 0;
    pkg->published.store(0, std::memory_order_relaxed);
  }
}

void UnshakeScan::scan(VFrame* ref, VFrame* cur, int count) {
  this->ref = ref;
  this->cur = cur;
  // Every scan starts with no measurement.
  best_peak = best_score = best_x = best_y = best_angle = 0;
  passes = 0;
  if (count != sample_count) {
    sample_count = count;
    for (int c = 0; c < 3; c++) {
      delete[] ref_samples[c];
      delete[] ref_re[c];
      delete[] ref_im[c];
      ref_samples[c] = new double[count > 0 ? count : 1]();
      ref_re[c] = new double[count > 0 ? count : 1]();
      ref_im[c] = new double[count > 0 ? count : 1]();
    }
  }
  // A count the pattern or the transforms cannot take measures nothing.
  if (count < 2 || (count & (count - 1)) || count != plugin->sample_count ||
      count / plugin->rings < 1 || count % plugin->rings)
    return;
  search_w = plugin->search_w;
  search_h = plugin->search_h;
  centre_x = plugin->cx;
  centre_y = plugin->cy;
  max_value = KT_CModels::calculate_max(ref->get_color_model());

  plugin->get_samples(ref, ref_samples, plugin->cx, plugin->cy);
  plugin->centroid(ref_samples, ref_mean, ref_cx, ref_cy);
  for (int c = 0; c < 3; c++) {
    fft->do_fft((unsigned)count, 0, ref_samples[c], nullptr, ref_re[c], ref_im[c]);
    double p = 0;
    for (int i = 0; i < count; i++) p += ref_samples[c][i] * ref_samples[c][i];
    ref_power[c] = p;
  }
  sample_grid();

  const int total = get_total_packages();
  while (search_w / grid_w > 0.25 || search_h / grid_h > 0.25) {
    best_peak = best_score = best_x = best_y = best_angle = 0;
    process_packages();
    // The best-peak pruning, in package order.
    int survivors = 0;
    double peak = 0;
    for (int i = 0; i < total; i++) {
      auto* pkg = static_cast<UnshakeScanPackage*>(get_package(i));
      if (!pkg->survived) continue;
      if (peak > pkg->peak) {
        pkg->survived = 0;
        continue;
      }
      peak = pkg->peak;
      survivors++;
    }
    if (!survivors) {
      // Nothing resembles the reference: no measurement.
      best_peak = best_score = best_x = best_y = best_angle = 0;
      passes++;
      return;
    }
    best_peak = peak;
    for (int i = 0; i < total; i++) {
      auto* pkg = static_cast<UnshakeScanPackage*>(get_package(i));
      if (!pkg->survived) continue;
      if (pkg->score > best_score) {
        best_score = pkg->score;
        best_x = pkg->x;
        best_y = pkg->y;
        best_angle = pkg->angle;
      }
    }
    passes++;
    if (!(best_score > 0)) {
      // No candidate compares at all: no measurement either.
      best_peak = best_score = best_x = best_y = best_angle = 0;
      return;
    }
    centre_x = best_x;
    centre_y = best_y;
    search_w /= 2;
    search_h /= 2;
  }
}

void UnshakeScan::sample_grid() {
  const int W = ref->get_w(), H = ref->get_h();
  const UnshakeSampler ref_sample = unshake_sampler(ref->get_color_model());
  const int ref_size = KT_CModels::calculate_pixelsize(ref->get_color_model());
  unsigned char** ref_rows = ref->get_rows();
  double* out[3] = {nullptr, nullptr, nullptr};
  double* a = ref_grid.data();
  for (int i = 0; i < grid_h; i++) {
    for (int j = 0; j < grid_w; j++, a += 3) {
      const double gx = (double)j * W / grid_w, gy = (double)i * H / grid_h;
      out[0] = a;
      out[1] = a + 1;
      out[2] = a + 2;
      ref_sample(out, gx, gy, ref_rows, ref_size, W - 1, H - 1);
    }
  }
}

double UnshakeScan::compare(double x, double y, double angle) {
  sample_grid();
  return compare(ref_grid.data(), x, y, angle);
}

double UnshakeScan::compare(const double* ref_values, double x, double y, double angle) {
  const int W = ref->get_w(), H = ref->get_h();
  const double pcx = plugin->cx, pcy = plugin->cy;
  const double c = cos(angle), s = sin(angle);
  const UnshakeSampler cur_sample = unshake_sampler(cur->get_color_model());
  const int cur_size = KT_CModels::calculate_pixelsize(cur->get_color_model());
  unsigned char** cur_rows = cur->get_rows();
  double d = 0;
  const double* a = ref_values;
  for (int i = 0; i < grid_h; i++) {
    for (int j = 0; j < grid_w; j++, a += 3) {
      const double gx = (double)j * W / grid_w, gy = (double)i * H / grid_h;
      double b[3];
      double* pb[3] = {&b[0], &b[1], &b[2]};
      const double ux = gx - pcx, uy = gy - pcy;
      cur_sample(pb, x + c * ux - s * uy, y + s * ux + c * uy, cur_rows, cur_size, cur->get_w() - 1,
                 cur->get_h() - 1);
      for (int k = 0; k < 3; k++) d += std::fabs(a[k] - b[k]);
    }
  }
  return 1 - d / (max_value * 3 * grid_w * grid_h);
}

// -- correlation ------------------------------------------------------------------------

namespace {

void cross_spectrum(const double* rr, const double* ri, double* re, double* im, int from, int n) {
  for (int i = from; i < n; i++) {
    const double a = rr[i], b = ri[i], cr = re[i], ci = im[i];
    re[i] = a * cr + b * ci;
    im[i] = b * cr - a * ci;
  }
}

// The first k whose u = 2 (w0 r0 + w1 r1 + w2 r2) / 3 beats peak.
void peak_from(const double* w, const double* const* r, int from, int n, double& peak, int& at) {
  for (int k = from; k < n; k++) {
    const double u = 2 * (w[0] * r[0][k] + w[1] * r[1][k] + w[2] * r[2][k]) / 3;
    if (u > peak) {
      peak = u;
      at = k;
    }
  }
}

#ifdef NRV_HAVE_AVX512_PATHS

NRV_AVX512 void cross_spectrum512(const double* rr, const double* ri, double* re, double* im, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512d a = _mm512_loadu_pd(rr + i), b = _mm512_loadu_pd(ri + i);
    const __m512d cr = _mm512_loadu_pd(re + i), ci = _mm512_loadu_pd(im + i);
    _mm512_storeu_pd(re + i, _mm512_add_pd(_mm512_mul_pd(a, cr), _mm512_mul_pd(b, ci)));
    _mm512_storeu_pd(im + i, _mm512_sub_pd(_mm512_mul_pd(b, cr), _mm512_mul_pd(a, ci)));
  }
  cross_spectrum(rr, ri, re, im, i, n);
}

// Eight values of u a step; a step with one above the peak so far is
// walked in order.
NRV_AVX512 void peak512(const double* w, const double* const* r, int n, double& peak, int& at) {
  const __m512d w0 = _mm512_set1_pd(w[0]), w1 = _mm512_set1_pd(w[1]), w2 = _mm512_set1_pd(w[2]);
  const __m512d two = _mm512_set1_pd(2), three = _mm512_set1_pd(3);
  alignas(64) double u[8];
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    __m512d s = _mm512_add_pd(_mm512_mul_pd(w0, _mm512_loadu_pd(r[0] + k)),
                              _mm512_mul_pd(w1, _mm512_loadu_pd(r[1] + k)));
    s = _mm512_add_pd(s, _mm512_mul_pd(w2, _mm512_loadu_pd(r[2] + k)));
    const __m512d v = _mm512_div_pd(_mm512_mul_pd(two, s), three);
    if (!_mm512_cmp_pd_mask(v, _mm512_set1_pd(peak), _CMP_GT_OQ)) continue;
    _mm512_store_pd(u, v);
    for (int j = 0; j < 8; j++)
      if (u[j] > peak) {
        peak = u[j];
        at = k + j;
      }
  }
  peak_from(w, r, k, n, peak, at);
}

#endif

#ifdef NRV_HAVE_AVX2_PATHS

NRV_AVX2 void cross_spectrum256(const double* rr, const double* ri, double* re, double* im, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d a = _mm256_loadu_pd(rr + i), b = _mm256_loadu_pd(ri + i);
    const __m256d cr = _mm256_loadu_pd(re + i), ci = _mm256_loadu_pd(im + i);
    _mm256_storeu_pd(re + i, _mm256_add_pd(_mm256_mul_pd(a, cr), _mm256_mul_pd(b, ci)));
    _mm256_storeu_pd(im + i, _mm256_sub_pd(_mm256_mul_pd(b, cr), _mm256_mul_pd(a, ci)));
  }
  cross_spectrum(rr, ri, re, im, i, n);
}

// Four values of u a step, as peak512 takes eight.
NRV_AVX2 void peak256(const double* w, const double* const* r, int n, double& peak, int& at) {
  const __m256d w0 = _mm256_set1_pd(w[0]), w1 = _mm256_set1_pd(w[1]), w2 = _mm256_set1_pd(w[2]);
  const __m256d two = _mm256_set1_pd(2), three = _mm256_set1_pd(3);
  alignas(32) double u[4];
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    __m256d s = _mm256_add_pd(_mm256_mul_pd(w0, _mm256_loadu_pd(r[0] + k)),
                              _mm256_mul_pd(w1, _mm256_loadu_pd(r[1] + k)));
    s = _mm256_add_pd(s, _mm256_mul_pd(w2, _mm256_loadu_pd(r[2] + k)));
    const __m256d v = _mm256_div_pd(_mm256_mul_pd(two, s), three);
    if (!_mm256_movemask_pd(_mm256_cmp_pd(v, _mm256_set1_pd(peak), _CMP_GT_OQ))) continue;
    _mm256_store_pd(u, v);
    for (int j = 0; j < 4; j++)
      if (u[j] > peak) {
        peak = u[j];
        at = k + j;
      }
  }
  peak_from(w, r, k, n, peak, at);
}

#endif

}  // namespace

void unshake_cross_spectrum(const double* rr, const double* ri, double* re, double* im, int n,
                            bool vector, bool vector256) {
#ifdef NRV_HAVE_AVX512_PATHS
  if (vector) return cross_spectrum512(rr, ri, re, im, n);
#else
  (void)vector;
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (vector256) return cross_spectrum256(rr, ri, re, im, n);
#else
  (void)vector256;
#endif
  cross_spectrum(rr, ri, re, im, 0, n);
}

void unshake_peak(const double* weight, const double* const* sums, int n, double& peak, int& at,
                  bool vector, bool vector256) {
  peak = 0;
  at = 0;
#ifdef NRV_HAVE_AVX512_PATHS
  if (vector) return peak512(weight, sums, n, peak, at);
#else
  (void)vector;
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (vector256) return peak256(weight, sums, n, peak, at);
#else
  (void)vector256;
#endif
  peak_from(weight, sums, 0, n, peak, at);
}

// -- worker -----------------------------------------------------------------------------

UnshakeScanUnit::UnshakeScanUnit(UnshakeScan* server, UnshakeMain* plugin)
    : LoadClient(server), server(server), plugin(plugin), fft(new FFT) {}

UnshakeScanUnit::~UnshakeScanUnit() { delete fft; }

void UnshakeScanUnit::process_package(LoadPackage* package) {
  correlate(static_cast<UnshakeScanPackage*>(package));
}

void UnshakeScanUnit::correlate(UnshakeScanPackage* pkg) {
  const int n = server->sample_count;
  for (int c = 0; c < 3; c++) {
    // Grown once to the sample count, then kept.
    if ((int)samples[c].size() != n) {
      samples[c].assign((size_t)n, 0.0);
      re[c].assign((size_t)n, 0.0);
      im[c].assign((size_t)n, 0.0);
    }
  }
  double* out[3] = {samples[0].data(), samples[1].data(), samples[2].data()};
  const bool vector = yuv_vector512_usable(), vector256 = !vector && avx2_usable();
  plugin->get_samples(server->cur, out, pkg->x, pkg->y);
  double mean[3], mcx[3], mcy[3];
  plugin->centroid(out, mean, mcx, mcy);
  const double M = server->max_value;
  const double radius = plugin->ring_radius;
  for (int c = 0; c < 3; c++) {
    if (!(1 - std::fabs(server->ref_mean[c] - mean[c]) / M > 0.92)) return;
    const double dist = std::hypot(server->ref_cx[c] - mcx[c], server->ref_cy[c] - mcy[c]);
    // Rings of no size: the balance holds only where the centroids meet.
    const double balance = radius > 0 ? 1 - dist / radius : (dist == 0 ? 1 : 0);
    if (!(balance > 0.92)) return;
  }
  // The powers of the three channels side by side, each in sample order.
  double p0 = 0, p1 = 0, p2 = 0;
  for (int i = 0; i < n; i++) {
    p0 += out[0][i] * out[0][i];
    p1 += out[1][i] * out[1][i];
    p2 += out[2][i] * out[2][i];
  }
  const double power[3] = {p0, p1, p2};
  double weight[3];
  for (int c = 0; c < 3; c++) {
    const double p = power[c];
    double s = server->ref_power[c] + p;
    if (s == 0) s = 1;
    if (!(1 - std::fabs(server->ref_power[c] - p) / s > 0.92)) return;
    weight[c] = 1 / s;
  }
  for (int c = 0; c < 3; c++) {
    fft->do_fft((unsigned)n, 0, out[c], nullptr, re[c].data(), im[c].data());
    unshake_cross_spectrum(server->ref_re[c], server->ref_im[c], re[c].data(), im[c].data(), n, vector,
                           vector256);
    fft->do_fft((unsigned)n, 1, re[c].data(), im[c].data(), re[c].data(), im[c].data());
  }
  const double* sums[3] = {re[0].data(), re[1].data(), re[2].data()};
  double peak;
  int at;
  unshake_peak(weight, sums, n, peak, at, vector, vector256);
  // The package's own findings: the pass reads them in package order.
  pkg->survived = 1;
  pkg->peak = peak;
  pkg->shift = unshake_signed_shift(at, n);
  pkg->published.store(1, std::memory_order_release);
  // After the pass a candidate is dropped when one before it in package
  // order has a greater peak; one that no earlier candidate is seen to beat
  // yet compares its twists now, so every candidate left has.
  const int number = get_package_number();
  for (int j = 0; j < number; j++) {
    auto* earlier = static_cast<UnshakeScanPackage*>(server->get_package(j));
    if (earlier->published.load(std::memory_order_acquire) && earlier->peak > peak) return;
  }
  refine(pkg);
}

void UnshakeScanUnit::refine(UnshakeScanPackage* pkg) {
  const int n = server->sample_count;
  const int rings = plugin->rings;
  const double theta0 = pkg->shift * rings * 2 * M_PI / n;
  const double delta = 2 * M_PI / n;
  double best = 0, best_theta = theta0;
  for (int j = -rings; j <= rings; j++) {
    const double theta = theta0 + j * delta;
    const double score = compare(pkg->x, pkg->y, -theta);
    if (score > best) {
      best = score;
      best_theta = theta;
    }
  }
  pkg->score = best;
  pkg->angle = best_theta;
}

double UnshakeScanUnit::compare(double x, double y, double angle) {
  VFrame* ref = server->ref;
  VFrame* cur = server->cur;
  const int grid_w = server->grid_w, grid_h = server->grid_h;
  const size_t points = (size_t)grid_w * grid_h;
  // Grown once to the grid, then kept.
  if (points_x.size() != points) {
    points_x.assign(points, 0.0);
    points_y.assign(points, 0.0);
    for (auto& v : values) v.assign(points, 0.0);
  }
  const int W = ref->get_w(), H = ref->get_h();
  const double pcx = plugin->cx, pcy = plugin->cy;
  const double c = cos(angle), s = sin(angle);
  size_t k = 0;
  for (int i = 0; i < grid_h; i++) {
    for (int j = 0; j < grid_w; j++, k++) {
      const double gx = (double)j * W / grid_w, gy = (double)i * H / grid_h;
      const double ux = gx - pcx, uy = gy - pcy;
      points_x[k] = x + c * ux - s * uy;
      points_y[k] = y + s * ux + c * uy;
    }
  }
  // The points about (0, 0): 0 + p is p but for the sign of a zero, which
  // the absolute differences do not see.
  const int model = cur->get_color_model();
  double* out[3] = {values[0].data(), values[1].data(), values[2].data()};
  unshake_ring_sampler(model, yuv_vector512_usable(), !yuv_vector512_usable() && avx2_usable())(out, points_x.data(), points_y.data(), (int)points, 0, 0,
                                                      cur->get_rows(), KT_CModels::calculate_pixelsize(model),
                                                      cur->get_w() - 1, cur->get_h() - 1);
  const double* a = server->ref_grid.data();
  double d = 0;
  for (k = 0; k < points; k++, a += 3)
    for (int ch = 0; ch < 3; ch++) d += std::fabs(a[ch] - values[ch][k]);
  return 1 - d / (server->max_value * 3 * grid_w * grid_h);
}
