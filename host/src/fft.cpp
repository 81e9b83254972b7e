#include "fft.h"
#include "samples.h"
#include "vectorforms.h"
#include "yuvvector512.h"

#include <cmath>
#include <cstring>

// -- FFT ------------------------------------------------------------------------

FFT::FFT() {}
FFT::~FFT() {}

int FFT::update_progress(int) { return 0; }

void FFT::make_table(unsigned int samples) {
  if (table_size == samples) return;
  cos_table.resize(samples / 2);
  sin_table.resize(samples / 2);
  for (unsigned int k = 0; k < samples / 2; k++) {
    double a = 2.0 * M_PI * (double)k / (double)samples;
    cos_table[k] = std::cos(a);
    sin_table[k] = std::sin(a);
  }
  // The factors of each pass side by side: the pass over blocks of len
  // values takes factor k * (samples / len) for k below len / 2, and keeps
  // them from index len / 2 - 1 on.
  stage_cos.resize(samples - 1);
  stage_sin.resize(samples - 1);
  for (unsigned int len = 2; len <= samples; len <<= 1) {
    const unsigned int half = len >> 1, step = samples / len;
    for (unsigned int k = 0; k < half; k++) {
      stage_cos[half - 1 + k] = cos_table[k * step];
      stage_sin[half - 1 + k] = sin_table[k * step];
    }
  }
  // Where each place of the bit-reversed order takes its value from.
  reversed.assign(samples, 0);
  for (unsigned int i = 1, j = 0; i < samples; i++) {
    unsigned int bit = samples >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j |= bit;
    reversed[i] = j;
  }
  scratch_real.resize(samples);
  scratch_imag.resize(samples);
  table_size = samples;
}

namespace {

// One pass of butterflies over blocks of len values, with the pass's factors
// wc and ws (sin, times sign).
void butterflies(double* re, double* im, unsigned int samples, unsigned int len, const double* wc,
                 const double* ws, double sign) {
  const unsigned int half = len >> 1;
  for (unsigned int start = 0; start < samples; start += len) {
    for (unsigned int k = 0; k < half; k++) {
      const double wr = wc[k], wi = sign * ws[k];
      const unsigned int a = start + k, b = a + half;
      const double tr = re[b] * wr - im[b] * wi;
      const double ti = re[b] * wi + im[b] * wr;
      re[b] = re[a] - tr;
      im[b] = im[a] - ti;
      re[a] += tr;
      im[a] += ti;
    }
  }
}

#ifdef NRV_HAVE_AVX512_PATHS
// The same eight butterflies at a time, each with the same products and sums
// (this file is compiled without fused multiply-adds), for passes over blocks
// of at least sixteen values.
// x, or x times f when Scaled.
template <bool Scaled>
NRV_AVX512 inline __m512d scaled(__m512d x, __m512d f) {
  if constexpr (Scaled) return _mm512_mul_pd(x, f);
  else return x;
}

// Scaled: every result times scale as it is stored (the inverse transform's
// last pass).
template <bool Scaled = false>
NRV_AVX512 void butterflies512(double* re, double* im, unsigned int samples, unsigned int len,
                               const double* wc, const double* ws, double sign, double scale = 1.0) {
  const unsigned int half = len >> 1;
  const __m512d s = _mm512_set1_pd(sign), f = _mm512_set1_pd(scale);
  for (unsigned int start = 0; start < samples; start += len) {
    double *ra = re + start, *ia = im + start, *rb = ra + half, *ib = ia + half;
    for (unsigned int k = 0; k < half; k += 8) {
      const __m512d wr = _mm512_loadu_pd(wc + k), wi = _mm512_mul_pd(s, _mm512_loadu_pd(ws + k));
      const __m512d xr = _mm512_loadu_pd(rb + k), xi = _mm512_loadu_pd(ib + k);
      const __m512d tr = _mm512_sub_pd(_mm512_mul_pd(xr, wr), _mm512_mul_pd(xi, wi));
      const __m512d ti = _mm512_add_pd(_mm512_mul_pd(xr, wi), _mm512_mul_pd(xi, wr));
      const __m512d yr = _mm512_loadu_pd(ra + k), yi = _mm512_loadu_pd(ia + k);
      _mm512_storeu_pd(rb + k, scaled<Scaled>(_mm512_sub_pd(yr, tr), f));
      _mm512_storeu_pd(ib + k, scaled<Scaled>(_mm512_sub_pd(yi, ti), f));
      _mm512_storeu_pd(ra + k, scaled<Scaled>(_mm512_add_pd(yr, tr), f));
      _mm512_storeu_pd(ia + k, scaled<Scaled>(_mm512_add_pd(yi, ti), f));
    }
  }
}

// Eight butterflies: y and x become y + t and y - t, t = x w.
NRV_AVX512 inline void butterfly(__m512d& yr, __m512d& yi, __m512d& xr, __m512d& xi, __m512d wr, __m512d wi) {
  const __m512d tr = _mm512_sub_pd(_mm512_mul_pd(xr, wr), _mm512_mul_pd(xi, wi));
  const __m512d ti = _mm512_add_pd(_mm512_mul_pd(xr, wi), _mm512_mul_pd(xi, wr));
  xr = _mm512_sub_pd(yr, tr);
  xi = _mm512_sub_pd(yi, ti);
  yr = _mm512_add_pd(yr, tr);
  yi = _mm512_add_pd(yi, ti);
}

// Two passes in one, over blocks of len and then of 2 len values (len at
// least sixteen): each four values a quarter of a 2 len block apart meet
// only each other in the two passes, so they are loaded once, go through
// both passes' butterflies (the same ones, in the same order) and are
// stored once.
template <bool Scaled = false>
NRV_AVX512 void butterfly_pairs512(double* re, double* im, unsigned int samples, unsigned int len,
                                   const double* wc1, const double* ws1, const double* wc2,
                                   const double* ws2, double sign, double scale = 1.0) {
  const unsigned int half = len >> 1;
  const __m512d s = _mm512_set1_pd(sign), f = _mm512_set1_pd(scale);
  for (unsigned int start = 0; start < samples; start += 2 * len) {
    double *r = re + start, *i = im + start;
    for (unsigned int k = 0; k < half; k += 8) {
      __m512d r0 = _mm512_loadu_pd(r + k), r1 = _mm512_loadu_pd(r + k + half),
              r2 = _mm512_loadu_pd(r + k + 2 * half), r3 = _mm512_loadu_pd(r + k + 3 * half);
      __m512d i0 = _mm512_loadu_pd(i + k), i1 = _mm512_loadu_pd(i + k + half),
              i2 = _mm512_loadu_pd(i + k + 2 * half), i3 = _mm512_loadu_pd(i + k + 3 * half);
      const __m512d w1r = _mm512_loadu_pd(wc1 + k), w1i = _mm512_mul_pd(s, _mm512_loadu_pd(ws1 + k));
      butterfly(r0, i0, r1, i1, w1r, w1i);
      butterfly(r2, i2, r3, i3, w1r, w1i);
      butterfly(r0, i0, r2, i2, _mm512_loadu_pd(wc2 + k), _mm512_mul_pd(s, _mm512_loadu_pd(ws2 + k)));
      butterfly(r1, i1, r3, i3, _mm512_loadu_pd(wc2 + k + half),
                _mm512_mul_pd(s, _mm512_loadu_pd(ws2 + k + half)));
      if constexpr (Scaled) {
        r0 = _mm512_mul_pd(r0, f), r1 = _mm512_mul_pd(r1, f), r2 = _mm512_mul_pd(r2, f), r3 = _mm512_mul_pd(r3, f);
        i0 = _mm512_mul_pd(i0, f), i1 = _mm512_mul_pd(i1, f), i2 = _mm512_mul_pd(i2, f), i3 = _mm512_mul_pd(i3, f);
      }
      _mm512_storeu_pd(r + k, r0), _mm512_storeu_pd(r + k + half, r1);
      _mm512_storeu_pd(r + k + 2 * half, r2), _mm512_storeu_pd(r + k + 3 * half, r3);
      _mm512_storeu_pd(i + k, i0), _mm512_storeu_pd(i + k + half, i1);
      _mm512_storeu_pd(i + k + 2 * half, i2), _mm512_storeu_pd(i + k + 3 * half, i3);
    }
  }
}

// The passes over blocks of 2, 4 and 8 values, eight butterflies at a time
// as well: each sixteen values hold 16 / len blocks, whose first and second
// halves are gathered into one register each, worked as above and put back.
// The three passes are made on each sixteen values in turn, which stay in
// registers from the first to the last.
struct ShortPass {
  __m512i a_index, b_index, low_index, high_index;
  __m512d wr, wi;
};

NRV_AVX512 inline ShortPass short_pass(unsigned int len, const double* wc, const double* ws, double sign) {
  const unsigned int half = len >> 1;
  alignas(64) int64_t first[8], second[8], back_low[8], back_high[8];
  alignas(64) double wr_lanes[8], wi_lanes[8];
  for (unsigned int m = 0; m < 8; m++) {
    first[m] = (int64_t)((m / half) * len + m % half);
    second[m] = first[m] + half;
    wr_lanes[m] = wc[m % half];
    wi_lanes[m] = sign * ws[m % half];
  }
  // Value p of the sixteen comes back from lane m of the first halves
  // (index m) or of the second (index 8 + m).
  for (unsigned int m = 0; m < 8; m++) {
    for (int which = 0; which < 2; which++) {
      const int64_t p = which ? second[m] : first[m];
      (p < 8 ? back_low : back_high)[p & 7] = which * 8 + m;
    }
  }
  return ShortPass{_mm512_load_si512(first),    _mm512_load_si512(second), _mm512_load_si512(back_low),
                   _mm512_load_si512(back_high), _mm512_load_pd(wr_lanes), _mm512_load_pd(wi_lanes)};
}

// stage_cos and stage_sin: the factors of every pass, those of the pass
// over blocks of len from len / 2 - 1 on.
NRV_AVX512 void short_butterflies512(double* re, double* im, unsigned int samples, const double* stage_cos,
                                     const double* stage_sin, double sign) {
  constexpr int count = 3;
  ShortPass passes[count];
  for (int k = 0; k < count; k++) {
    const unsigned int l = 2u << k;
    passes[k] = short_pass(l, stage_cos + (l / 2 - 1), stage_sin + (l / 2 - 1), sign);
  }
  for (unsigned int o = 0; o < samples; o += 16) {
    __m512d r0 = _mm512_loadu_pd(re + o), r1 = _mm512_loadu_pd(re + o + 8);
    __m512d i0 = _mm512_loadu_pd(im + o), i1 = _mm512_loadu_pd(im + o + 8);
    for (int k = 0; k < count; k++) {
      const ShortPass& q = passes[k];
      const __m512d yr = _mm512_permutex2var_pd(r0, q.a_index, r1), yi = _mm512_permutex2var_pd(i0, q.a_index, i1);
      const __m512d xr = _mm512_permutex2var_pd(r0, q.b_index, r1), xi = _mm512_permutex2var_pd(i0, q.b_index, i1);
      const __m512d tr = _mm512_sub_pd(_mm512_mul_pd(xr, q.wr), _mm512_mul_pd(xi, q.wi));
      const __m512d ti = _mm512_add_pd(_mm512_mul_pd(xr, q.wi), _mm512_mul_pd(xi, q.wr));
      const __m512d ar = _mm512_add_pd(yr, tr), ai = _mm512_add_pd(yi, ti);
      const __m512d br = _mm512_sub_pd(yr, tr), bi = _mm512_sub_pd(yi, ti);
      r0 = _mm512_permutex2var_pd(ar, q.low_index, br), r1 = _mm512_permutex2var_pd(ar, q.high_index, br);
      i0 = _mm512_permutex2var_pd(ai, q.low_index, bi), i1 = _mm512_permutex2var_pd(ai, q.high_index, bi);
    }
    _mm512_storeu_pd(re + o, r0), _mm512_storeu_pd(re + o + 8, r1);
    _mm512_storeu_pd(im + o, i0), _mm512_storeu_pd(im + o + 8, i1);
  }
}

// out[i] = in[reversed[i]] for samples of at least 64: index bits a (the top
// three), b (the middle) and c (the low three) are reversed into rev c,
// rev b, rev a, so for each b the 8 x 8 values of rows a, columns c are
// read eight at a time, turned over (rows read in reversed order, then
// transposed) and written eight at a time to rows rev c, columns rev a.
NRV_AVX512 void reverse_order512(const double* in, double* out, unsigned int samples, const unsigned int* reversed) {
  static const int rev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const unsigned int row = samples >> 3;
  for (unsigned int b = 0; b < row; b += 8) {
    const unsigned int rb = reversed[b];  // rev b, times eight
    __m512d r[8];
    for (int i = 0; i < 8; i++) r[i] = _mm512_loadu_pd(in + rev3[i] * row + b);
    __m512d t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
      t[i] = _mm512_unpacklo_pd(r[i], r[i + 1]);
      t[i + 1] = _mm512_unpackhi_pd(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
      u[i] = _mm512_shuffle_f64x2(t[i], t[i + 2], 0x88);
      u[i + 1] = _mm512_shuffle_f64x2(t[i], t[i + 2], 0xdd);
      u[i + 2] = _mm512_shuffle_f64x2(t[i + 1], t[i + 3], 0x88);
      u[i + 3] = _mm512_shuffle_f64x2(t[i + 1], t[i + 3], 0xdd);
    }
    // Column j of the eight rows read, j = 0, 4, 2, 6, 1, 5, 3, 7 in turn.
    const __m512d column[8] = {_mm512_shuffle_f64x2(u[0], u[4], 0x88), _mm512_shuffle_f64x2(u[0], u[4], 0xdd),
                               _mm512_shuffle_f64x2(u[1], u[5], 0x88), _mm512_shuffle_f64x2(u[1], u[5], 0xdd),
                               _mm512_shuffle_f64x2(u[2], u[6], 0x88), _mm512_shuffle_f64x2(u[2], u[6], 0xdd),
                               _mm512_shuffle_f64x2(u[3], u[7], 0x88), _mm512_shuffle_f64x2(u[3], u[7], 0xdd)};
    // Row rc of the output takes column rev rc, which column[rc] holds.
    for (int rc = 0; rc < 8; rc++) _mm512_storeu_pd(out + rc * row + rb, column[rc]);
  }
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// The passes of blocks of eight values and more four butterflies at a time
// in 256-bit registers, for processors without the 512-bit forms: the same
// products and sums in the same order as one at a time (no fused
// multiply-adds here either).
template <bool Scaled>
NRV_AVX2 inline __m256d scaled256(__m256d x, __m256d f) {
  if constexpr (Scaled) return _mm256_mul_pd(x, f);
  else return x;
}

// Scaled: every result times scale as it is stored (the inverse transform's
// last pass).
template <bool Scaled = false>
NRV_AVX2 void butterflies256(double* re, double* im, unsigned int samples, unsigned int len,
                             const double* wc, const double* ws, double sign, double scale = 1.0) {
  const unsigned int half = len >> 1;
  const __m256d s = _mm256_set1_pd(sign), f = _mm256_set1_pd(scale);
  for (unsigned int start = 0; start < samples; start += len) {
    double *ra = re + start, *ia = im + start, *rb = ra + half, *ib = ia + half;
    for (unsigned int k = 0; k < half; k += 4) {
      const __m256d wr = _mm256_loadu_pd(wc + k), wi = _mm256_mul_pd(s, _mm256_loadu_pd(ws + k));
      const __m256d xr = _mm256_loadu_pd(rb + k), xi = _mm256_loadu_pd(ib + k);
      const __m256d tr = _mm256_sub_pd(_mm256_mul_pd(xr, wr), _mm256_mul_pd(xi, wi));
      const __m256d ti = _mm256_add_pd(_mm256_mul_pd(xr, wi), _mm256_mul_pd(xi, wr));
      const __m256d yr = _mm256_loadu_pd(ra + k), yi = _mm256_loadu_pd(ia + k);
      _mm256_storeu_pd(rb + k, scaled256<Scaled>(_mm256_sub_pd(yr, tr), f));
      _mm256_storeu_pd(ib + k, scaled256<Scaled>(_mm256_sub_pd(yi, ti), f));
      _mm256_storeu_pd(ra + k, scaled256<Scaled>(_mm256_add_pd(yr, tr), f));
      _mm256_storeu_pd(ia + k, scaled256<Scaled>(_mm256_add_pd(yi, ti), f));
    }
  }
}

// Four butterflies: y and x become y + t and y - t, t = x w.
NRV_AVX2 inline void butterfly256(__m256d& yr, __m256d& yi, __m256d& xr, __m256d& xi, __m256d wr, __m256d wi) {
  const __m256d tr = _mm256_sub_pd(_mm256_mul_pd(xr, wr), _mm256_mul_pd(xi, wi));
  const __m256d ti = _mm256_add_pd(_mm256_mul_pd(xr, wi), _mm256_mul_pd(xi, wr));
  xr = _mm256_sub_pd(yr, tr);
  xi = _mm256_sub_pd(yi, ti);
  yr = _mm256_add_pd(yr, tr);
  yi = _mm256_add_pd(yi, ti);
}

// Two passes in one, over blocks of len and then of 2 len values (len at
// least eight), each four values a quarter of a 2 len block apart loaded and
// stored once, as in the 512-bit form.
template <bool Scaled = false>
NRV_AVX2 void butterfly_pairs256(double* re, double* im, unsigned int samples, unsigned int len,
                                 const double* wc1, const double* ws1, const double* wc2,
                                 const double* ws2, double sign, double scale = 1.0) {
  const unsigned int half = len >> 1;
  const __m256d s = _mm256_set1_pd(sign), f = _mm256_set1_pd(scale);
  for (unsigned int start = 0; start < samples; start += 2 * len) {
    double *r = re + start, *i = im + start;
    for (unsigned int k = 0; k < half; k += 4) {
      __m256d r0 = _mm256_loadu_pd(r + k), r1 = _mm256_loadu_pd(r + k + half),
              r2 = _mm256_loadu_pd(r + k + 2 * half), r3 = _mm256_loadu_pd(r + k + 3 * half);
      __m256d i0 = _mm256_loadu_pd(i + k), i1 = _mm256_loadu_pd(i + k + half),
              i2 = _mm256_loadu_pd(i + k + 2 * half), i3 = _mm256_loadu_pd(i + k + 3 * half);
      const __m256d w1r = _mm256_loadu_pd(wc1 + k), w1i = _mm256_mul_pd(s, _mm256_loadu_pd(ws1 + k));
      butterfly256(r0, i0, r1, i1, w1r, w1i);
      butterfly256(r2, i2, r3, i3, w1r, w1i);
      butterfly256(r0, i0, r2, i2, _mm256_loadu_pd(wc2 + k), _mm256_mul_pd(s, _mm256_loadu_pd(ws2 + k)));
      butterfly256(r1, i1, r3, i3, _mm256_loadu_pd(wc2 + k + half),
                   _mm256_mul_pd(s, _mm256_loadu_pd(ws2 + k + half)));
      if constexpr (Scaled) {
        r0 = _mm256_mul_pd(r0, f), r1 = _mm256_mul_pd(r1, f), r2 = _mm256_mul_pd(r2, f), r3 = _mm256_mul_pd(r3, f);
        i0 = _mm256_mul_pd(i0, f), i1 = _mm256_mul_pd(i1, f), i2 = _mm256_mul_pd(i2, f), i3 = _mm256_mul_pd(i3, f);
      }
      _mm256_storeu_pd(r + k, r0), _mm256_storeu_pd(r + k + half, r1);
      _mm256_storeu_pd(r + k + 2 * half, r2), _mm256_storeu_pd(r + k + 3 * half, r3);
      _mm256_storeu_pd(i + k, i0), _mm256_storeu_pd(i + k + half, i1);
      _mm256_storeu_pd(i + k + 2 * half, i2), _mm256_storeu_pd(i + k + 3 * half, i3);
    }
  }
}

// The passes over blocks of 2 and 4 values in one sweep, four butterflies at
// a time as well: each eight values stay in registers through both passes,
// their first and second halves of each block put side by side by
// interleaving (blocks of 2) and by swapping 128-bit halves (blocks of 4).
NRV_AVX2 void short_butterflies256(double* re, double* im, unsigned int samples, const double* stage_cos,
                                   const double* stage_sin, double sign) {
  // Blocks of 2 take factor 0; blocks of 4 factors 0 and 1 (stage index 1, 2).
  const __m256d w2r = _mm256_set1_pd(stage_cos[0]), w2i = _mm256_set1_pd(sign * stage_sin[0]);
  const __m256d w4r = _mm256_setr_pd(stage_cos[1], stage_cos[2], stage_cos[1], stage_cos[2]);
  const __m256d w4i = _mm256_setr_pd(sign * stage_sin[1], sign * stage_sin[2], sign * stage_sin[1],
                                     sign * stage_sin[2]);
  for (unsigned int o = 0; o < samples; o += 8) {
    __m256d r0 = _mm256_loadu_pd(re + o), r1 = _mm256_loadu_pd(re + o + 4);
    __m256d i0 = _mm256_loadu_pd(im + o), i1 = _mm256_loadu_pd(im + o + 4);
    // Blocks of 2: values 0 4 2 6 meet 1 5 3 7.
    __m256d yr = _mm256_unpacklo_pd(r0, r1), xr = _mm256_unpackhi_pd(r0, r1);
    __m256d yi = _mm256_unpacklo_pd(i0, i1), xi = _mm256_unpackhi_pd(i0, i1);
    butterfly256(yr, yi, xr, xi, w2r, w2i);
    r0 = _mm256_unpacklo_pd(yr, xr), r1 = _mm256_unpackhi_pd(yr, xr);
    i0 = _mm256_unpacklo_pd(yi, xi), i1 = _mm256_unpackhi_pd(yi, xi);
    // Blocks of 4: values 0 1 4 5 meet 2 3 6 7.
    yr = _mm256_permute2f128_pd(r0, r1, 0x20), xr = _mm256_permute2f128_pd(r0, r1, 0x31);
    yi = _mm256_permute2f128_pd(i0, i1, 0x20), xi = _mm256_permute2f128_pd(i0, i1, 0x31);
    butterfly256(yr, yi, xr, xi, w4r, w4i);
    _mm256_storeu_pd(re + o, _mm256_permute2f128_pd(yr, xr, 0x20));
    _mm256_storeu_pd(re + o + 4, _mm256_permute2f128_pd(yr, xr, 0x31));
    _mm256_storeu_pd(im + o, _mm256_permute2f128_pd(yi, xi, 0x20));
    _mm256_storeu_pd(im + o + 4, _mm256_permute2f128_pd(yi, xi, 0x31));
  }
}
#endif

// out[i] = in[reversed[i]].
#ifdef NRV_HAVE_AVX2_PATHS
// The bit-reversed order four by four: with row a quarter of the samples,
// the four values from b of the rows 0, 2, 1 and 3 (the top two bits
// reversed) go, turned about the diagonal, to the four rows of the output at
// the reversal of b.  Needs at least 16 samples.
NRV_AVX2 void reverse_order256(const double* in, double* out, unsigned int samples, const unsigned int* reversed) {
  static const int rev2[4] = {0, 2, 1, 3};
  const unsigned int row = samples >> 2;
  for (unsigned int b = 0; b < row; b += 4) {
    const unsigned int rb = reversed[b];
    __m256d r[4];
    for (int i = 0; i < 4; i++) r[i] = _mm256_loadu_pd(in + rev2[i] * row + b);
    const __m256d t0 = _mm256_unpacklo_pd(r[0], r[1]), t1 = _mm256_unpackhi_pd(r[0], r[1]);
    const __m256d t2 = _mm256_unpacklo_pd(r[2], r[3]), t3 = _mm256_unpackhi_pd(r[2], r[3]);
    // Column k of the four rows read is column[k].
    const __m256d column[4] = {_mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
                               _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)};
    for (int rc = 0; rc < 4; rc++) _mm256_storeu_pd(out + rc * row + rb, column[rev2[rc]]);
  }
}
#endif

void reverse_order(const double* in, double* out, unsigned int samples, const unsigned int* reversed) {
  for (unsigned int i = 0; i < samples; i++) out[i] = in[reversed[i]];
}

}  // namespace

int FFT::vector_passes = 1;

int FFT::do_fft(unsigned int samples, int inverse, double* real_in, double* imag_in,
                double* real_out, double* imag_out) {
  if (samples < 2 || (samples & (samples - 1)) != 0 || !real_in || !real_out || !imag_out) return 1;
  make_table(samples);
#ifdef NRV_HAVE_AVX512_PATHS
  const bool wide = vector_passes == 1 && yuv_vector512_usable();
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  const bool wide256 = vector_passes && avx2_usable();
#endif
  // The input in bit-reversed order, read from a copy where an output is
  // its input.
  auto reorder = [&](const double* in, double* out, std::vector<double>& scratch) {
    if (in == out) {
      memcpy(scratch.data(), in, samples * sizeof(double));
      in = scratch.data();
    }
#ifdef NRV_HAVE_AVX512_PATHS
    if (wide && samples >= 64) return reverse_order512(in, out, samples, reversed.data());
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if (wide256 && samples >= 16) return reverse_order256(in, out, samples, reversed.data());
#endif
    reverse_order(in, out, samples, reversed.data());
  };
  // The real part first: imag_out may be real_in.
  reorder(real_in, real_out, scratch_real);
  if (imag_in) reorder(imag_in, imag_out, scratch_imag);
  else memset(imag_out, 0, samples * sizeof(double));
  const double sign = inverse ? 1.0 : -1.0;
  const double scale = 1.0 / samples;
  // Whether the inverse's scaling was made in the last pass.
  bool scaled = !inverse;
  for (unsigned int len = 2; len <= samples; len <<= 1) {
    const double* wc = stage_cos.data() + (len / 2 - 1);
    const double* ws = stage_sin.data() + (len / 2 - 1);
#ifdef NRV_HAVE_AVX512_PATHS
    if (wide && len >= 16 && 2 * len <= samples) {
      const double *wc2 = stage_cos.data() + (len - 1), *ws2 = stage_sin.data() + (len - 1);
      if (inverse && 2 * len == samples) {
        butterfly_pairs512<true>(real_out, imag_out, samples, len, wc, ws, wc2, ws2, sign, scale);
        scaled = true;
      } else {
        butterfly_pairs512(real_out, imag_out, samples, len, wc, ws, wc2, ws2, sign);
      }
      len <<= 1;
      continue;
    }
    if (wide && len >= 16) {
      if (inverse && len == samples) {
        butterflies512<true>(real_out, imag_out, samples, len, wc, ws, sign, scale);
        scaled = true;
      } else {
        butterflies512(real_out, imag_out, samples, len, wc, ws, sign);
      }
      continue;
    }
    if (wide && samples >= 16 && len == 2) {
      // The passes over blocks of 2, 4 and 8 in one.
      short_butterflies512(real_out, imag_out, samples, stage_cos.data(), stage_sin.data(), sign);
      len = 8;
      continue;
    }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if (wide256 && len >= 8 && 2 * len <= samples) {
      const double *wc2 = stage_cos.data() + (len - 1), *ws2 = stage_sin.data() + (len - 1);
      if (inverse && 2 * len == samples) {
        butterfly_pairs256<true>(real_out, imag_out, samples, len, wc, ws, wc2, ws2, sign, scale);
        scaled = true;
      } else {
        butterfly_pairs256(real_out, imag_out, samples, len, wc, ws, wc2, ws2, sign);
      }
      len <<= 1;
      continue;
    }
    if (wide256 && len >= 8) {
      if (inverse && len == samples) {
        butterflies256<true>(real_out, imag_out, samples, len, wc, ws, sign, scale);
        scaled = true;
      } else {
        butterflies256(real_out, imag_out, samples, len, wc, ws, sign);
      }
      continue;
    }
    if (wide256 && samples >= 8 && len == 2) {
      // The passes over blocks of 2 and 4 in one.
      short_butterflies256(real_out, imag_out, samples, stage_cos.data(), stage_sin.data(), sign);
      len = 4;
      continue;
    }
#endif
    butterflies(real_out, imag_out, samples, len, wc, ws, sign);
  }
  if (!scaled) {
    for (unsigned int i = 0; i < samples; i++) {
      real_out[i] *= scale;
      imag_out[i] *= scale;
    }
  }
  return 0;
}

int FFT::symmetry(int size, double* freq_real, double* freq_imag) {
  const int h = size / 2;
  for (int i = h + 1; i < size; i++) {
    freq_real[i] = freq_real[size - i];
    freq_imag[i] = -freq_imag[size - i];
  }
  return 0;
}

int fft_nearest_window_size(int size, int min_size, int max_size) {
  if (size <= min_size) return min_size;
  if (size >= max_size) return max_size;
  int lower = min_size;
  while (lower <= max_size / 2 && lower * 2 <= size) lower *= 2;
  return size - lower <= lower * 2 - size ? lower : lower * 2;
}

// -- CrossfadeFFT -------------------------------------------------------------------

CrossfadeFFT::CrossfadeFFT() {}

CrossfadeFFT::~CrossfadeFFT() { delete input; }

int CrossfadeFFT::initialize(int size, int band_count) {
  if (size < 4 || (size & (size - 1)) != 0 || band_count < 1) return 1;
  window_size = size;
  half_window = size / 2;
  bands = band_count;
  shape.resize(size);
  for (int i = 0; i < size; i++) shape[i] = std::sin(M_PI * (i + 0.5) / size);
  spectrum_real.assign(size, 0);
  spectrum_imag.assign(size, 0);
  saved_real.assign(size, 0);
  saved_imag.assign(size, 0);
  time_real.assign(size, 0);
  time_imag.assign(size, 0);
  freq_real = spectrum_real.data();
  freq_imag = spectrum_imag.data();
  output_real = time_real.data();
  output_imag = time_imag.data();
  accum.assign(bands, std::vector<double>());
  delete input;
  input = new Samples(size);
  primed = 0;
  return 0;
}

int CrossfadeFFT::read_samples(int64, int samples, Samples* buffer) {
  memset(buffer->get_data(), 0, samples * sizeof(double));
  return 0;
}
int CrossfadeFFT::signal_process() { return 0; }
int CrossfadeFFT::post_process() { return 0; }
int CrossfadeFFT::signal_process(int) { return signal_process(); }
int CrossfadeFFT::post_process(int) { return post_process(); }

void CrossfadeFFT::delete_fft() { primed = 0; }

int CrossfadeFFT::process_buffer(int64 output_sample, int64 size, Samples* output, int direction) {
  Samples* outputs[1] = {output};
  return process_buffer(output_sample, size, output ? outputs : nullptr, direction);
}

void CrossfadeFFT::process_window(Samples** output) {
  const int64 sign = last_direction ? -1 : 1;
  double* in = input->get_data();
  read_samples(origin + sign * window_start, window_size, input);
  for (int i = 0; i < window_size; i++) time_real[i] = in[i] * shape[i];
  do_fft(window_size, 0, time_real.data(), nullptr, spectrum_real.data(), spectrum_imag.data());
  if (bands > 1) {
    saved_real = spectrum_real;
    saved_imag = spectrum_imag;
  }
  const int64 at = window_start - accum_start;
  for (int b = 0; b < bands; b++) {
    if (b > 0) {
      spectrum_real = saved_real;
      spectrum_imag = saved_imag;
    }
    signal_process(b);
    if (!output) continue;
    do_fft(window_size, 1, spectrum_real.data(), spectrum_imag.data(), time_real.data(),
           time_imag.data());
    for (int i = 0; i < window_size; i++) time_real[i] *= shape[i];
    post_process(b);
    double* acc = accum[b].data() + at;
    for (int i = 0; i < window_size; i++) acc[i] += time_real[i];
  }
}

int CrossfadeFFT::process_buffer(int64 output_sample, int64 size, Samples** output,
                                 int direction) {
  if (!window_size) return 1;
  if (size <= 0) return 0;
  direction = direction ? 1 : 0;
  const int64 sign = direction ? -1 : 1;
  if (!primed || direction != last_direction || output_sample != origin + sign * next_offset) {
    primed = 1;
    last_direction = direction;
    origin = output_sample;
    next_offset = 0;
    accum_start = window_start = -half_window;
    for (auto& a : accum) std::fill(a.begin(), a.end(), 0.0);
  }
  // Everything before the next window's start is complete.
  const size_t need = (size_t)(next_offset - accum_start + size + window_size + half_window);
  for (auto& a : accum)
    if (a.size() < need) a.resize(need, 0.0);
  while (window_start < next_offset + size) {
    process_window(output);
    window_start += half_window;
  }
  const int64 first = next_offset - accum_start;
  if (output) {
    for (int b = 0; b < bands; b++)
      if (output[b]) memcpy(output[b]->get_data(), accum[b].data() + first, size * sizeof(double));
  }
  const int64 shift = first + size;
  for (auto& a : accum) {
    memmove(a.data(), a.data() + shift, (a.size() - shift) * sizeof(double));
    std::fill(a.end() - shift, a.end(), 0.0);
  }
  accum_start += shift;
  next_offset += size;
  return 0;
}

unsigned int FFT::samples_to_bits(unsigned int samples) {
  unsigned int bits = 0;
  while (bits < 31 && (1u << bits) < samples) bits++;
  return bits;
}
