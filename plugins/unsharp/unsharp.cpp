#include "unsharp.h"

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "pixels512.h"
#include "saturate.h"
#include "theme.h"
#include "vectorforms.h"
#include "vframe.h"
#include "yuvvector512.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

// -- configuration --------------------------------------------------------------

UnsharpConfig::UnsharpConfig() { reset(10); }

void UnsharpConfig::reset(int which) {
  switch (which) {
    case 0:
      radius = 0.1f;
      amount = 0;
      threshold = 0;
      break;
    case 1: radius = 0.1f; break;
    case 2: amount = 0; break;
    case 3: threshold = 0; break;
    default:
      radius = 5;
      amount = 0.5f;
      threshold = 0;
      break;
  }
}

void UnsharpConfig::copy_from(UnsharpConfig& that) {
  radius = that.radius;
  amount = that.amount;
  threshold = that.threshold;
}

int UnsharpConfig::equivalent(UnsharpConfig& that) {
  return std::fabs((double)radius - (double)that.radius) < 0.001 &&
         std::fabs((double)amount - (double)that.amount) < 0.001 && threshold == that.threshold;
}

void UnsharpConfig::interpolate(UnsharpConfig& prev, UnsharpConfig& next, int64 prev_position,
                                int64 next_position, int64 current_position) {
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  radius = (float)((double)prev.radius * w.prev + (double)next.radius * w.next);
  amount = (float)((double)prev.amount * w.prev + (double)next.amount * w.next);
  const double t = (double)prev.threshold * w.prev + (double)next.threshold * w.next;
  threshold = truncate_to_int(t);
}

// -- kernel and line blur -----------------------------------------------------------

namespace {

// The length of the kernel for a radius.
int kernel_length(double radius) {
  const double sigma = std::fabs(radius) + 1;
  const double reach = 2 * sigma;
  const int length = (int)(2 * std::ceil(reach - 0.5) + 1);
  return length < 1 ? 1 : length;
}

// Keyframes hold the radius unbounded: the kernel takes |radius| up to its
// limit, no number as 0.1.
float kernel_radius(float radius) {
  radius = std::fabs(radius);
  if (radius != radius) radius = 0.1f;
  return std::min(radius, UNSHARP_RADIUS_LIMIT);
}

}  // namespace

int unsharp_kernel(double radius, std::vector<double>& kernel) {
  const double sigma = std::fabs(radius) + 1;
  const double reach = 2 * sigma;
  const int length = kernel_length(radius);
  const int m = length / 2;
  if ((int)kernel.size() < length) kernel.resize(length);
  const double two_sigma2 = 2 * sigma * sigma;
  for (int i = m + 1; i < length; i++) {
    const double b = i - m - 0.5;
    double sum = 0;
    for (int j = 1; j <= 50; j++) {
      const double x = b + 0.02 * j;
      if (x <= reach) sum += std::exp(-x * x / two_sigma2);
    }
    kernel[i] = sum / 50;
  }
  for (int i = 0; i < m; i++) kernel[i] = kernel[length - 1 - i];
  double centre = 0;
  for (int j = 0; j <= 50; j++) {
    const double y = 0.5 + 0.02 * j;
    centre += std::exp(-y * y / two_sigma2);
  }
  kernel[m] = centre / 51;
  double total = 0;
  for (int i = 0; i < length; i++) total += kernel[i];
  for (int i = 0; i < length; i++) kernel[i] /= total;
  return length;
}

namespace {

// Sample `c` of pixel `p` of a line of `n` pixels: the weighted mean over the
// taps that fall on the line.
template <class S>
inline float edge_sample(const double* kernel, int m, const S* input, int n, int C, int p, int c) {
  const int j1 = std::max(0, p - m), j2 = std::min(n - 1, p + m);
  double sum = 0, weight = 0;
  for (int j = j1; j <= j2; j++) {
    const double w = kernel[j - p + m];
    sum += input[j * C + c] * w;
    weight += w;
  }
  return (float)(sum / weight);
}

// The samples [from, to) of a line (interleaved, `C` to a pixel) whose taps
// all fall on it: the kernel over the samples C apart around each.
template <class S>
inline void interior_samples(const double* kernel, int length, const S* input, float* output, int C,
                             int from, int to) {
  const int reach = length / 2 * C;
  for (int i = from; i < to; i++) {
    const S* in = input + i - reach;
    double sum = 0;
    for (int k = 0; k < length; k++) sum += in[k * C] * kernel[k];
    output[i] = (float)sum;
  }
}

// Whether pixel `p` of a line of `n` takes the edge form: every pixel does
// when the kernel is longer than the line.
inline bool on_edge(int length, int n, int p) {
  const int m = length / 2;
  return length > n || p < m || p >= n - m;
}

// Samples [from, to) of row `p` of the column blur over the `n` float rows
// `rows`, each sample down its own column: the sums of all samples of the
// row add the band's rows in turn, in `sums` (a row of doubles).
void blur_down(const double* kernel, int length, unsigned char* const* rows, int n, int p,
               float* out, int from, int to, double* sums) {
  const int m = length / 2;
  const bool edge = on_edge(length, n, p);
  const int j1 = edge ? std::max(0, p - m) : p - m, j2 = edge ? std::min(n - 1, p + m) : p + m;
  for (int i = from; i < to; i++) sums[i] = 0;
  double weight = 0;
  for (int j = j1; j <= j2; j++) {
    const double w = kernel[j - p + m];
    const float* row = (const float*)rows[j];
    for (int i = from; i < to; i++) sums[i] += row[i] * w;
    weight += w;
  }
  if (edge) {
    for (int i = from; i < to; i++) out[i] = (float)(sums[i] / weight);
  } else {
    for (int i = from; i < to; i++) out[i] = (float)sums[i];
  }
}

// Samples [from, count) of one row: each moves away from its blurred value by
// `amount` times the difference, which counts as 0 where twice it is under
// `limit`; integer models clamp.
template <class M>
void sharpen_samples(const typename M::type* in, const float* blurred, typename M::type* out,
                     int from, int count, float amount, float limit) {
  using T = typename M::type;
  for (int i = from; i < count; i++) {
    const float v = (float)in[i];
    float d = v - blurred[i];
    if (std::fabs(2 * d) < limit) d = 0;
    const float r = v + amount * d;
    if constexpr (M::is_float) {
      out[i] = r;
    } else {
      out[i] = r < 0 ? (T)0 : (r > (float)M::max ? (T)M::max : (T)r);
    }
  }
}

#ifdef NRV_HAVE_AVX512_PATHS
// The AVX-512 forms: each lane takes one sample through the per-sample
// form's operations in its order, so the results are the same bit for bit.

// The `count` samples of a row as doubles (exact, as the per-sample form's
// way through float).
template <class T>
NRV_AVX512 void widen_row512(const T* row, double* wide, int count) {
  int i = 0;
  for (; i + 8 <= count; i += 8) _mm512_storeu_pd(wide + i, pixels512::run8(row + i));
  for (; i < count; i++) wide[i] = (double)(float)row[i];
}

// Samples from `from` on of a line's part whose taps all fall on it, up to
// `to`, 8 V a step (V sums at once hide the latency of the additions).
// Returns the samples done.
template <int V>
NRV_AVX512 int line_block512(const double* kernel, int length, const double* in, float* out, int C,
                             int from, int to) {
  const int reach = length / 2 * C;
  int i = from;
  for (; i + 8 * V <= to; i += 8 * V) {
    const double* q = in + i - reach;
    __m512d a[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; v++) a[v] = _mm512_setzero_pd();
    for (int k = 0; k < length; k++, q += C) {
      const __m512d w = _mm512_set1_pd(kernel[k]);
#pragma GCC unroll 8
      for (int v = 0; v < V; v++) a[v] = _mm512_add_pd(a[v], _mm512_mul_pd(_mm512_loadu_pd(q + 8 * v), w));
    }
#pragma GCC unroll 8
    for (int v = 0; v < V; v++) _mm256_storeu_ps(out + i + 8 * v, _mm512_cvtpd_ps(a[v]));
  }
  return i;
}

// line_block512<8> for 4 samples to a pixel: the taps of a block, 4 samples
// apart, fall alternately on two sets of 8-sample runs, 8 apart; each set is
// held in registers and moved on by one run every second tap, so that a tap
// loads one run where it would load 8.  Every sum takes the same products in
// the same order.
NRV_AVX512 int line_block512_rgba(const double* kernel, int length, const double* in, float* out,
                                  int from, int to) {
  constexpr int V = 8;
  const int reach = length / 2 * 4;
  int i = from;
  for (; i + 8 * V <= to; i += 8 * V) {
    const double* q = in + i - reach;
    __m512d a[V], even[V], odd[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; v++) {
      a[v] = _mm512_setzero_pd();
      even[v] = _mm512_loadu_pd(q + 8 * v);
      odd[v] = _mm512_loadu_pd(q + 4 + 8 * v);
    }
    int k = 0;
    for (; k + 2 <= length; k += 2) {
      const __m512d w0 = _mm512_set1_pd(kernel[k]), w1 = _mm512_set1_pd(kernel[k + 1]);
#pragma GCC unroll 8
      for (int v = 0; v < V; v++) a[v] = _mm512_add_pd(a[v], _mm512_mul_pd(even[v], w0));
#pragma GCC unroll 8
      for (int v = 0; v < V; v++) a[v] = _mm512_add_pd(a[v], _mm512_mul_pd(odd[v], w1));
      if (k + 2 < length) {
        // Tap k + 2 starts 8 samples on: the runs of the next two taps.
        const double* next = q + 4 * (k + 2) + 8 * (V - 1);
#pragma GCC unroll 8
        for (int v = 0; v < V - 1; v++) {
          even[v] = even[v + 1];
          odd[v] = odd[v + 1];
        }
        even[V - 1] = _mm512_loadu_pd(next);
        odd[V - 1] = k + 3 < length ? _mm512_loadu_pd(next + 4) : even[V - 1];
      }
    }
    if (k < length) {
      const __m512d w = _mm512_set1_pd(kernel[k]);
#pragma GCC unroll 8
      for (int v = 0; v < V; v++) a[v] = _mm512_add_pd(a[v], _mm512_mul_pd(even[v], w));
    }
#pragma GCC unroll 8
    for (int v = 0; v < V; v++) _mm256_storeu_ps(out + i + 8 * v, _mm512_cvtpd_ps(a[v]));
  }
  return i;
}

// Tap J (0 .. 7) of eight taps of line_block512_rgb: the run of output v
// starts 3 J samples into window[v] (8 samples each, window[v + 1] next).
template <int J>
NRV_AVX512 __attribute__((always_inline)) inline void rgb_tap(__m512d (&a)[8], const __m512d (&window)[9],
                                                              double weight) {
  constexpr int r = 3 * J % 8;
  const __m512d w = _mm512_set1_pd(weight);
#pragma GCC unroll 8
  for (int v = 0; v < 8; v++) {
    __m512d run = window[v];
    if constexpr (r != 0)
      run = _mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(window[v + 1]),
                                                    _mm512_castpd_si512(window[v]), r));
    a[v] = _mm512_add_pd(a[v], _mm512_mul_pd(run, w));
  }
}

// line_block512<8> for 3 samples to a pixel: the runs of the taps, 3 samples
// apart, are put together from 9 runs on the block's own 8-sample steps held
// in registers, moved on by one run as the taps pass each step, instead of
// being loaded across the steps tap by tap; the taps after the last whole 8
// load their runs.  Every sum takes the same products in the same order.
// Reads up to 8 samples past the last one used.
NRV_AVX512 int line_block512_rgb(const double* kernel, int length, const double* in, float* out,
                                 int from, int to) {
  const int reach = length / 2 * 3;
  int i = from;
  for (; i + 64 <= to; i += 64) {
    const double* q = in + i - reach;
    __m512d a[8], window[9];
#pragma GCC unroll 9
    for (int v = 0; v < 9; v++) window[v] = _mm512_loadu_pd(q + 8 * v);
#pragma GCC unroll 8
    for (int v = 0; v < 8; v++) a[v] = _mm512_setzero_pd();
    int step = 0;
    auto move_on = [&]() NRV_AVX512 {
#pragma GCC unroll 8
      for (int v = 0; v < 8; v++) window[v] = window[v + 1];
      step++;
      window[8] = _mm512_loadu_pd(q + 8 * (step + 8));
    };
    int k = 0;
    for (; k + 8 <= length; k += 8) {
      if (k) move_on();
      rgb_tap<0>(a, window, kernel[k]);
      rgb_tap<1>(a, window, kernel[k + 1]);
      rgb_tap<2>(a, window, kernel[k + 2]);
      move_on();
      rgb_tap<3>(a, window, kernel[k + 3]);
      rgb_tap<4>(a, window, kernel[k + 4]);
      rgb_tap<5>(a, window, kernel[k + 5]);
      move_on();
      rgb_tap<6>(a, window, kernel[k + 6]);
      rgb_tap<7>(a, window, kernel[k + 7]);
    }
    for (; k < length; k++) {
      const __m512d w = _mm512_set1_pd(kernel[k]);
#pragma GCC unroll 8
      for (int v = 0; v < 8; v++) a[v] = _mm512_add_pd(a[v], _mm512_mul_pd(_mm512_loadu_pd(q + 3 * k + 8 * v), w));
    }
#pragma GCC unroll 8
    for (int v = 0; v < 8; v++) _mm256_storeu_ps(out + i + 8 * v, _mm512_cvtpd_ps(a[v]));
  }
  return i;
}

// The line blur of `n` pixels of `C` samples held as doubles.
template <int C>
NRV_AVX512 void blur_line512(const double* kernel, int length, const double* in, float* out, int n) {
  const int m = length / 2;
  if (length > n) {
    for (int p = 0; p < n; p++)
      for (int c = 0; c < C; c++) out[p * C + c] = edge_sample(kernel, m, in, n, C, p, c);
    return;
  }
  // Pixel p of the left edge and pixel n - 1 - p of the right take as many
  // taps, from the line's ends inwards: their samples add up side by side,
  // each in its own order, and the weights once for all samples of a pixel.
  // The left pixel's samples in the low four lanes, the right one's in the
  // high four (a pixel of 3 leaves a lane of each idle), each lane in the
  // per-sample form's order.
  static_assert(C >= 1 && C <= 4, "pixels of one to four samples");
  const __mmask8 lanes = (__mmask8)((1u << C) - 1);
  for (int p = 0; p < m; p++) {
    const int q = n - 1 - p, taps = p + m + 1;
    const double* right = in + (q - m) * C;
    __m512d sum = _mm512_setzero_pd();
    double left_weight = 0, right_weight = 0;
    for (int t = 0; t < taps; t++) {
      const double lw = kernel[t - p + m], rw = kernel[t];
      const __m512d x = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_maskz_loadu_pd(lanes, in + t * C)),
                                           _mm256_maskz_loadu_pd(lanes, right + t * C), 1);
      const __m512d w = _mm512_insertf64x4(_mm512_set1_pd(lw), _mm256_set1_pd(rw), 1);
      sum = _mm512_add_pd(sum, _mm512_mul_pd(x, w));
      left_weight += lw;
      right_weight += rw;
    }
    const __m512d weight = _mm512_insertf64x4(_mm512_set1_pd(left_weight), _mm256_set1_pd(right_weight), 1);
    const __m256 mean = _mm512_cvtpd_ps(_mm512_div_pd(sum, weight));
    _mm_mask_storeu_ps(out + p * C, lanes, _mm256_castps256_ps128(mean));
    _mm_mask_storeu_ps(out + q * C, lanes, _mm256_extractf128_ps(mean, 1));
  }
  const int from = m * C, to = (n - m) * C;
  int i = C == 4   ? line_block512_rgba(kernel, length, in, out, from, to)
          : C == 3 ? line_block512_rgb(kernel, length, in, out, from, to)
                   : line_block512<8>(kernel, length, in, out, C, from, to);
  i = line_block512<1>(kernel, length, in, out, C, i, to);
  interior_samples(kernel, length, in, out, C, i, to);
}

// Eight floats of a row as doubles.
NRV_AVX512 inline __m512d load8_down(unsigned char* const* rows, int j, int i) {
  return _mm512_cvtps_pd(_mm256_loadu_ps((const float*)rows[j] + i));
}

// Samples from `from` on of a row on an edge, 8 V a step: band rows
// j1 .. j2 by taps j + shift, over their sum `weight`.  Returns the samples
// done.
template <int V>
NRV_AVX512 int edge_block512(const double* kernel, int shift, unsigned char* const* rows, int j1,
                             int j2, double weight, float* out, int from, int count) {
  const __m512d total = _mm512_set1_pd(weight);
  int i = from;
  for (; i + 8 * V <= count; i += 8 * V) {
    __m512d a[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; v++) a[v] = _mm512_setzero_pd();
    for (int j = j1; j <= j2; j++) {
      const __m512d w = _mm512_set1_pd(kernel[j + shift]);
#pragma GCC unroll 8
      for (int v = 0; v < V; v++) a[v] = _mm512_add_pd(a[v], _mm512_mul_pd(load8_down(rows, j, i + 8 * v), w));
    }
#pragma GCC unroll 8
    for (int v = 0; v < V; v++) _mm256_storeu_ps(out + i + 8 * v, _mm512_cvtpd_ps(_mm512_div_pd(a[v], total)));
  }
  return i;
}

// blur_down over the `count` samples of the row.
NRV_AVX512 void blur_down512(const double* kernel, int length, unsigned char* const* rows, int n,
                             int p, float* out, int count, double* sums) {
  const int m = length / 2;
  int i = 0;
  if (on_edge(length, n, p)) {
    const int j1 = std::max(0, p - m), j2 = std::min(n - 1, p + m);
    double weight = 0;
    for (int j = j1; j <= j2; j++) weight += kernel[j - p + m];
    i = edge_block512<4>(kernel, m - p, rows, j1, j2, weight, out, i, count);
    i = edge_block512<1>(kernel, m - p, rows, j1, j2, weight, out, i, count);
  } else {
    unsigned char* const* top = rows + p - m;
    for (; i + 32 <= count; i += 32) {
      __m512d a0 = _mm512_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
      for (int k = 0; k < length; k++) {
        const __m512d w = _mm512_set1_pd(kernel[k]);
        a0 = _mm512_add_pd(a0, _mm512_mul_pd(load8_down(top, k, i), w));
        a1 = _mm512_add_pd(a1, _mm512_mul_pd(load8_down(top, k, i + 8), w));
        a2 = _mm512_add_pd(a2, _mm512_mul_pd(load8_down(top, k, i + 16), w));
        a3 = _mm512_add_pd(a3, _mm512_mul_pd(load8_down(top, k, i + 24), w));
      }
      _mm256_storeu_ps(out + i, _mm512_cvtpd_ps(a0));
      _mm256_storeu_ps(out + i + 8, _mm512_cvtpd_ps(a1));
      _mm256_storeu_ps(out + i + 16, _mm512_cvtpd_ps(a2));
      _mm256_storeu_ps(out + i + 24, _mm512_cvtpd_ps(a3));
    }
    for (; i + 8 <= count; i += 8) {
      __m512d a = _mm512_setzero_pd();
      for (int k = 0; k < length; k++)
        a = _mm512_add_pd(a, _mm512_mul_pd(load8_down(top, k, i), _mm512_set1_pd(kernel[k])));
      _mm256_storeu_ps(out + i, _mm512_cvtpd_ps(a));
    }
  }
  blur_down(kernel, length, rows, n, p, out, i, count, sums);
}

// Row j of the band as tap j - r of output rows R1 .. R2 - 1 of R (all
// known when compiled, so that the sums stay in registers).
template <int V, int R, int R1, int R2>
NRV_AVX512 inline void down_taps(__m512d (&a)[R][V], const double* spread, unsigned char* const* top,
                                 int j, int i) {
  __m512d x[V];
#pragma GCC unroll 8
  for (int v = 0; v < V; v++) x[v] = load8_down(top, j, i + 8 * v);
#pragma GCC unroll 8
  for (int r = 0; r < R; r++) {
    if (r < R1 || r >= R2) continue;
    const __m512d w = _mm512_loadu_pd(spread + 8 * (j - r));
#pragma GCC unroll 8
    for (int v = 0; v < V; v++) a[r][v] = _mm512_add_pd(a[r][v], _mm512_mul_pd(x[v], w));
  }
}

// The first R - 1 rows of the band, which not every output row takes yet,
// and the last R - 1 (from `length` on), which some no longer take.
template <int V, int R, int... J>
NRV_AVX512 inline void down_taps_first(__m512d (&a)[R][V], const double* spread, unsigned char* const* top,
                                       int i, std::integer_sequence<int, J...>) {
  (down_taps<V, R, 0, J + 1>(a, spread, top, J, i), ...);
}
template <int V, int R, int... J>
NRV_AVX512 inline void down_taps_last(__m512d (&a)[R][V], const double* spread, unsigned char* const* top,
                                      int length, int i, std::integer_sequence<int, J...>) {
  (down_taps<V, R, J + 1, R>(a, spread, top, length + J, i), ...);
}

// Columns of R rows p .. p + R - 1 of the column blur, none on an edge, of a
// kernel of at least R - 1 taps (`spread`: each tap 8 times), 8 V samples a
// step: each row of the band is loaded once for the R, and each of them
// still takes its taps in the kernel's order.  Returns the samples done.
template <int V, int R>
NRV_AVX512 int blur_rows512(const double* spread, int length, unsigned char* const* rows, int p,
                            float* const* out, int from, int count) {
  unsigned char* const* top = rows + p - length / 2;
  int i = from;
  for (; i + 8 * V <= count; i += 8 * V) {
    __m512d a[R][V];
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
#pragma GCC unroll 8
      for (int v = 0; v < V; v++) a[r][v] = _mm512_setzero_pd();
    down_taps_first<V, R>(a, spread, top, i, std::make_integer_sequence<int, R - 1>());
    for (int j = R - 1; j < length; j++) down_taps<V, R, 0, R>(a, spread, top, j, i);
    down_taps_last<V, R>(a, spread, top, length, i, std::make_integer_sequence<int, R - 1>());
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
#pragma GCC unroll 8
      for (int v = 0; v < V; v++) _mm256_storeu_ps(out[r] + i + 8 * v, _mm512_cvtpd_ps(a[r][v]));
  }
  return i;
}

// Sixteen samples as floats.
template <class T>
NRV_AVX512 inline __m512 load16_float(const T* p) {
  if constexpr (sizeof(T) == 1) {
    return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_loadu_si128((const __m128i*)p)));
  } else if constexpr (sizeof(T) == 2) {
    return _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm256_loadu_si256((const __m256i*)p)));
  } else {
    return _mm512_loadu_ps((const float*)p);
  }
}

// sharpen_samples over the `count` samples of the row.
template <class M>
NRV_AVX512 void sharpen512(const typename M::type* in, const float* blurred, typename M::type* out,
                           int count, float amount, float limit) {
  using T = typename M::type;
  const __m512 two = _mm512_set1_ps(2), by = _mm512_set1_ps(amount), under = _mm512_set1_ps(limit);
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m512 v = load16_float(in + i);
    __m512 d = _mm512_sub_ps(v, _mm512_loadu_ps(blurred + i));
    const __mmask16 small = _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_mul_ps(two, d)), under, _CMP_LT_OQ);
    d = _mm512_mask_mov_ps(d, small, _mm512_setzero_ps());
    const __m512 r = _mm512_add_ps(v, _mm512_mul_ps(by, d));
    if constexpr (M::is_float) {
      _mm512_storeu_ps((float*)out + i, r);
    } else {
      // Below 0 gives 0, above the largest value that value, between the
      // whole part.
      const __m512 held = _mm512_min_ps(_mm512_max_ps(r, _mm512_setzero_ps()), _mm512_set1_ps((float)M::max));
      const __m512i whole = _mm512_cvttps_epi32(held);
      if constexpr (sizeof(T) == 1) _mm_storeu_si128((__m128i*)(out + i), _mm512_cvtepi32_epi8(whole));
      else _mm256_storeu_si256((__m256i*)(out + i), _mm512_cvtepi32_epi16(whole));
    }
  }
  sharpen_samples<M>(in, blurred, out, i, count, amount, limit);
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// The AVX2 forms: as the AVX-512 ones, each lane takes one sample through
// the per-sample form's operations in its order, 4 doubles or 8 floats to a
// register.
namespace quad {

// Four samples as doubles, exactly.
NRV_AVX2 inline __m256d widen4(const uint8_t* p) {
  int32_t word;
  memcpy(&word, p, 4);
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word)));
}
NRV_AVX2 inline __m256d widen4(const uint16_t* p) {
  return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_loadl_epi64((const __m128i*)p)));
}
NRV_AVX2 inline __m256d widen4(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }

template <class T>
NRV_AVX2 void widen_row(const T* row, double* wide, int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4) _mm256_storeu_pd(wide + i, widen4(row + i));
  for (; i < count; i++) wide[i] = (double)(float)row[i];
}

NRV_AVX2 inline void store4(float* out, __m256d sum) { _mm_storeu_ps(out, _mm256_cvtpd_ps(sum)); }

// Samples from `from` on of a line's part whose taps all fall on it, up to
// `to`, 4 V a step.  Returns the samples done.
template <int V>
NRV_AVX2 int line_block(const double* kernel, int length, const double* in, float* out, int C,
                        int from, int to) {
  const int reach = length / 2 * C;
  int i = from;
  for (; i + 4 * V <= to; i += 4 * V) {
    const double* q = in + i - reach;
    __m256d a[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; v++) a[v] = _mm256_setzero_pd();
    for (int k = 0; k < length; k++, q += C) {
      const __m256d w = _mm256_broadcast_sd(kernel + k);
#pragma GCC unroll 8
      for (int v = 0; v < V; v++) a[v] = _mm256_add_pd(a[v], _mm256_mul_pd(_mm256_loadu_pd(q + 4 * v), w));
    }
#pragma GCC unroll 8
    for (int v = 0; v < V; v++) store4(out + i + 4 * v, a[v]);
  }
  return i;
}

// line_block for 4 samples to a pixel: tap k of run v reads the run that
// tap k + 1 of run v - 1 reads, so the V runs of a block are held in
// registers and moved on by one run a tap, one load a tap.  Every sum takes
// the same products in the same order.
template <int V>
NRV_AVX2 int line_block_rgba(const double* kernel, int length, const double* in, float* out, int from,
                             int to) {
  const int reach = length / 2 * 4;
  int i = from;
  for (; i + 4 * V <= to; i += 4 * V) {
    const double* q = in + i - reach;
    __m256d a[V], window[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; v++) {
      a[v] = _mm256_setzero_pd();
      window[v] = _mm256_loadu_pd(q + 4 * v);
    }
    for (int k = 0; k < length; k++) {
      const __m256d w = _mm256_broadcast_sd(kernel + k);
#pragma GCC unroll 8
      for (int v = 0; v < V; v++) a[v] = _mm256_add_pd(a[v], _mm256_mul_pd(window[v], w));
      if (k + 1 < length) {
#pragma GCC unroll 8
        for (int v = 0; v < V - 1; v++) window[v] = window[v + 1];
        window[V - 1] = _mm256_loadu_pd(q + 4 * (k + V));
      }
    }
#pragma GCC unroll 8
    for (int v = 0; v < V; v++) store4(out + i + 4 * v, a[v]);
  }
  return i;
}

// edge_sample for the C samples of pixel p side by side, each lane in its
// order (the weights summed once for the pixel).
template <int C>
NRV_AVX2 inline void edge_pixel(const double* kernel, int m, const double* in, int n, int p,
                                float* out) {
  static_assert(C >= 1 && C <= 4, "pixels of one to four samples");
  const __m256i lanes = _mm256_setr_epi64x(-1, C > 1 ? -1 : 0, C > 2 ? -1 : 0, C > 3 ? -1 : 0);
  const int j1 = std::max(0, p - m), j2 = std::min(n - 1, p + m);
  __m256d sum = _mm256_setzero_pd();
  double weight = 0;
  for (int j = j1; j <= j2; j++) {
    const double w = kernel[j - p + m];
    const __m256d x = _mm256_maskload_pd(in + j * C, lanes);
    sum = _mm256_add_pd(sum, _mm256_mul_pd(x, _mm256_set1_pd(w)));
    weight += w;
  }
  const __m128 mean = _mm256_cvtpd_ps(_mm256_div_pd(sum, _mm256_set1_pd(weight)));
  if constexpr (C == 4) _mm_storeu_ps(out, mean);
  else
    _mm_maskstore_ps(out,
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
                         lanes, _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0))),
                     mean);
}

// blur_pixels over a line of `n` pixels of `C` samples held as doubles.
template <int C>
NRV_AVX2 void blur_line(const double* kernel, int length, const double* in, float* out, int n) {
  const int m = length / 2;
  if (length > n) {
    for (int p = 0; p < n; p++)
      for (int c = 0; c < C; c++) out[p * C + c] = edge_sample(kernel, m, in, n, C, p, c);
    return;
  }
  for (int p = 0; p < m; p++) edge_pixel<C>(kernel, m, in, n, p, out + p * C);
  const int from = m * C, to = (n - m) * C;
  int i = from;
  // Eight sums at once (six for the moving runs of 4-sample pixels) keep
  // both of the processor's adders busy through the latency of each sum.
  if constexpr (C == 4) i = line_block_rgba<6>(kernel, length, in, out, i, to);
  else i = line_block<8>(kernel, length, in, out, C, i, to);
  i = line_block<1>(kernel, length, in, out, C, i, to);
  interior_samples(kernel, length, in, out, C, i, to);
  for (int p = std::max(n - m, m); p < n; p++) edge_pixel<C>(kernel, m, in, n, p, out + p * C);
}

// Four floats of a row as doubles.
NRV_AVX2 inline __m256d load4_down(unsigned char* const* rows, int j, int i) {
  return _mm256_cvtps_pd(_mm_loadu_ps((const float*)rows[j] + i));
}

// blur_down over the `count` samples of the row, 4 V a step.
template <int V>
NRV_AVX2 void blur_down(const double* kernel, int length, unsigned char* const* rows, int n, int p,
                        float* out, int count, double* sums) {
  const int m = length / 2;
  const bool edge = on_edge(length, n, p);
  const int j1 = edge ? std::max(0, p - m) : p - m, j2 = edge ? std::min(n - 1, p + m) : p + m;
  double weight = 0;
  for (int j = j1; j <= j2; j++) weight += kernel[j - p + m];
  const __m256d total = _mm256_set1_pd(weight);
  int i = 0;
  for (; i + 4 * V <= count; i += 4 * V) {
    __m256d a[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; v++) a[v] = _mm256_setzero_pd();
    for (int j = j1; j <= j2; j++) {
      const __m256d w = _mm256_broadcast_sd(kernel + j - p + m);
#pragma GCC unroll 8
      for (int v = 0; v < V; v++) a[v] = _mm256_add_pd(a[v], _mm256_mul_pd(load4_down(rows, j, i + 4 * v), w));
    }
#pragma GCC unroll 8
    for (int v = 0; v < V; v++) store4(out + i + 4 * v, edge ? _mm256_div_pd(a[v], total) : a[v]);
  }
  ::blur_down(kernel, length, rows, n, p, out, i, count, sums);
}

// Row j of the band as tap j - r of output rows R1 .. R2 - 1 of R.
template <int V, int R, int R1, int R2>
NRV_AVX2 __attribute__((always_inline)) inline void down_taps(__m256d (&a)[R][V], const double* kernel,
                                                              unsigned char* const* top, int j, int i) {
  __m256d x[V];
#pragma GCC unroll 8
  for (int v = 0; v < V; v++) x[v] = load4_down(top, j, i + 4 * v);
#pragma GCC unroll 8
  for (int r = 0; r < R; r++) {
    if (r < R1 || r >= R2) continue;
    const __m256d w = _mm256_broadcast_sd(kernel + j - r);
#pragma GCC unroll 8
    for (int v = 0; v < V; v++) a[r][v] = _mm256_add_pd(a[r][v], _mm256_mul_pd(x[v], w));
  }
}

template <int V, int R, int... J>
NRV_AVX2 __attribute__((always_inline)) inline void down_taps_first(__m256d (&a)[R][V], const double* kernel,
                                                                    unsigned char* const* top, int i,
                                                                    std::integer_sequence<int, J...>) {
  (down_taps<V, R, 0, J + 1>(a, kernel, top, J, i), ...);
}
template <int V, int R, int... J>
NRV_AVX2 __attribute__((always_inline)) inline void down_taps_last(__m256d (&a)[R][V], const double* kernel,
                                                                   unsigned char* const* top, int length, int i,
                                                                   std::integer_sequence<int, J...>) {
  (down_taps<V, R, J + 1, R>(a, kernel, top, length + J, i), ...);
}

// blur_rows512 in 4-lane registers: columns of R rows p .. p + R - 1 of the
// column blur, none on an edge, of a kernel of at least R - 1 taps, 4 V
// samples a step.  Returns the samples done.
template <int V, int R>
NRV_AVX2 int blur_rows(const double* kernel, int length, unsigned char* const* rows, int p,
                       float* const* out, int from, int count) {
  unsigned char* const* top = rows + p - length / 2;
  int i = from;
  for (; i + 4 * V <= count; i += 4 * V) {
    __m256d a[R][V];
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
#pragma GCC unroll 8
      for (int v = 0; v < V; v++) a[r][v] = _mm256_setzero_pd();
    down_taps_first<V, R>(a, kernel, top, i, std::make_integer_sequence<int, R - 1>());
    for (int j = R - 1; j < length; j++) down_taps<V, R, 0, R>(a, kernel, top, j, i);
    down_taps_last<V, R>(a, kernel, top, length, i, std::make_integer_sequence<int, R - 1>());
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
#pragma GCC unroll 8
      for (int v = 0; v < V; v++) store4(out[r] + i + 4 * v, a[r][v]);
  }
  return i;
}

// Eight samples as floats.
template <class T>
NRV_AVX2 inline __m256 load8_float(const T* p) {
  if constexpr (sizeof(T) == 1) {
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)p)));
  } else if constexpr (sizeof(T) == 2) {
    return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)p)));
  } else {
    return _mm256_loadu_ps((const float*)p);
  }
}

// sharpen_samples over the `count` samples of the row (sharpen512's
// operations).
template <class M>
NRV_AVX2 void sharpen(const typename M::type* in, const float* blurred, typename M::type* out, int count,
                      float amount, float limit) {
  using T = typename M::type;
  const __m256 two = _mm256_set1_ps(2), by = _mm256_set1_ps(amount), under = _mm256_set1_ps(limit);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 v = load8_float(in + i);
    __m256 d = _mm256_sub_ps(v, _mm256_loadu_ps(blurred + i));
    const __m256 small = _mm256_cmp_ps(_mm256_and_ps(_mm256_mul_ps(two, d), magnitude), under, _CMP_LT_OQ);
    d = _mm256_andnot_ps(small, d);
    const __m256 r = _mm256_add_ps(v, _mm256_mul_ps(by, d));
    if constexpr (M::is_float) {
      _mm256_storeu_ps((float*)out + i, r);
    } else {
      const __m256 held = _mm256_min_ps(_mm256_max_ps(r, _mm256_setzero_ps()), _mm256_set1_ps((float)M::max));
      const __m256i whole = _mm256_cvttps_epi32(held);
      // The values lie in 0 .. max: the packs change none.
      const __m128i words =
          _mm_packus_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1));
      if constexpr (sizeof(T) == 1) _mm_storel_epi64((__m128i*)(out + i), _mm_packus_epi16(words, words));
      else _mm_storeu_si128((__m128i*)(out + i), words);
    }
  }
  sharpen_samples<M>(in, blurred, out, i, count, amount, limit);
}

}  // namespace quad
#endif


// The vector forms a row takes.
enum class RowForm { Samples, Wide, Quad };

// One row sharpened in the given form.
template <class M>
void sharpen_row(const typename M::type* in, const float* blurred, typename M::type* out, int count,
                 float amount, float limit, RowForm form) {
#ifdef NRV_HAVE_AVX512_PATHS
  if (form == RowForm::Wide) {
    sharpen512<M>(in, blurred, out, count, amount, limit);
    return;
  }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (form == RowForm::Quad) {
    quad::sharpen<M>(in, blurred, out, count, amount, limit);
    return;
  }
#endif
  (void)form;
  sharpen_samples<M>(in, blurred, out, 0, count, amount, limit);
}

}  // namespace

int unsharp_vector_rows = 1;

namespace {

// The form unsharp_vector_rows and the processor give.
RowForm row_form() {
#ifdef NRV_HAVE_AVX512_PATHS
  if (unsharp_vector_rows == 1 && yuv_vector512_usable()) return RowForm::Wide;
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (unsharp_vector_rows && avx2_usable()) return RowForm::Quad;
#endif
  return RowForm::Samples;
}

}  // namespace

void unsharp_sharpen_row(int color_model, const void* in, const float* blurred, void* out, int count,
                         float amount, float limit) {
  const RowForm form = row_form();
  cmodel_dispatch(color_model, [&](auto model) {
    using M = decltype(model);
    using T = typename M::type;
    sharpen_row<M>((const T*)in, blurred, (T*)out, count, amount, limit, form);
  });
}

void blur_pixels(const double* kernel, int kernel_length, const float* input, float* output,
                 int pixels, int components) {
  const int m = kernel_length / 2;
  const int n = pixels, C = components;
  if (kernel_length > n) {
    for (int p = 0; p < n; p++)
      for (int c = 0; c < C; c++) output[p * C + c] = edge_sample(kernel, m, input, n, C, p, c);
    return;
  }
  for (int p = 0; p < m; p++)
    for (int c = 0; c < C; c++) output[p * C + c] = edge_sample(kernel, m, input, n, C, p, c);
  interior_samples(kernel, kernel_length, input, output, C, m * C, (n - m) * C);
  for (int p = std::max(n - m, m); p < n; p++)
    for (int c = 0; c < C; c++) output[p * C + c] = edge_sample(kernel, m, input, n, C, p, c);
}

// -- worker pool ----------------------------------------------------------------------

UnsharpEngine::UnsharpEngine(UnsharpMain* plugin, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), plugin(plugin) {}

void UnsharpEngine::do_unsharp(VFrame* src, VFrame* input) {
  this->src = src;
  this->input = input;
  process_packages();
}

void UnsharpEngine::init_packages() { split_rows<UnsharpPackage>(src->get_h()); }

LoadClient* UnsharpEngine::new_client() { return new UnsharpUnit(this, plugin); }

LoadPackage* UnsharpEngine::new_package() { return new UnsharpPackage; }

UnsharpUnit::UnsharpUnit(UnsharpEngine* server, UnsharpMain* plugin)
    : LoadClient(server), server(server), plugin(plugin) {}

UnsharpUnit::~UnsharpUnit() { delete temp; }

void UnsharpUnit::process_package(LoadPackage* package) {
  UnsharpPackage* pkg = static_cast<UnsharpPackage*>(package);
  // Models 11 and 12 are sharpened like the 16-bit YUV models.
  cmodel_dispatch(server->src->get_color_model(),
                  [&](auto model) { process_model<decltype(model)>(pkg); });
}

template <class M>
void UnsharpUnit::process_model(UnsharpPackage* pkg) {
  using T = typename M::type;
  constexpr int C = M::components;
  VFrame* frame = server->src;
  // The band's own rows are read from the frame, before they are written;
  // its neighbours' from the copy.
  VFrame* copy = server->input;
  const int w = frame->get_w(), h = frame->get_h();

  // Keyframes hold the settings unbounded: an amount that is no number or
  // infinite changes nothing.
  const float radius = kernel_radius(plugin->config.radius);
  float amount = plugin->config.amount;
  if (!std::isfinite(amount)) amount = 0;
  amount = keyframe_setting(amount, -1e15f, 1e15f);
  const int length = unsharp_kernel(radius, kernel);
  const int m = length / 2;

  const int start = pkg->row1 > 0 ? std::max(pkg->row1 - m, 0) : pkg->row1;
  const int end = pkg->row2 < h ? std::min(pkg->row2 + m, h) : pkg->row2;
  const int count = end - start;
  if (count <= 0 || w <= 0) return;

  // The band's rows blurred along are held in a ring of `ring` rows of
  // `temp`, band row j in row j % ring: the column blur of rows p .. p + 7
  // reads band rows p - m .. p + 7 + m, and the ring stays in the cache.
  // Units keep the tallest ring they have needed.
  const int ring = std::min(count, length + 7);
  const int temp_model = C == 4 ? BC_RGBA_FLOAT : BC_RGB_FLOAT;
  // The column blur reads the ring's rows side by side at one column: rows
  // an odd number of 64-byte lines apart fall on every set of lines of the
  // cache, where rows a multiple of many lines apart (of 4 samples a pixel,
  // 1920 pixels: 480 lines) would share a few and push each other out.
  const long lines = ((long)w * C * 4 + 63) / 64;
  const long stride = 64 * (lines % 2 ? lines : lines + 1);
  if (!temp || temp->get_w() != w || temp->get_color_model() != temp_model || temp->get_h() < ring ||
      temp->get_bytes_per_line() != stride) {
    const int rows = std::max(ring, temp && temp->get_w() == w ? temp->get_h() : 0);
    delete temp;
    temp = new VFrame(w, rows, temp_model, stride);
  }
  if ((int)band_rows.size() < count) band_rows.resize(count);
  for (int j = 0; j < count; j++) band_rows[j] = temp->get_row(j % ring);
  unsigned char* const* rows = band_rows.data();
  // line_out holds eight blurred rows for the vector form.
  const size_t line = (size_t)C * w;
  if (line_in.size() < line) {
    line_in.resize(line);
    line_out.resize(8 * line);
    line_sums.resize(line);
  }
  const RowForm form = row_form();
  const bool wide = form == RowForm::Wide;
  // The 4-lane forms read the row as doubles, as the 8-lane ones do.
  if (form == RowForm::Quad && line_wide.size() < line) line_wide.resize(line);
#ifdef NRV_HAVE_AVX512_PATHS
  // line_block512_rgb reads up to 8 samples past the row.
  if (wide && line_wide.size() < line + 8) line_wide.resize(line + 8);
  if (wide) {
    if ((int)spread.size() < 8 * length) spread.resize(8 * length);
    for (int k = 0; k < 8 * length; k++) spread[k] = kernel[k / 8];
  }
#endif

  // Blurs the band's rows along up to row `upto` (not included).
  int along = 0;
  auto blur_along = [&](int upto) {
    for (; along < upto; along++) {
      const int y = start + along;
      const T* row = (const T*)(y >= pkg->row1 && y < pkg->row2 ? frame : copy)->get_row(y);
      float* blurred = (float*)rows[along];
#ifdef NRV_HAVE_AVX512_PATHS
      if (wide) {
        widen_row512(row, line_wide.data(), w * C);
        blur_line512<C>(kernel.data(), length, line_wide.data(), blurred, w);
        continue;
      }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
      if (form == RowForm::Quad) {
        quad::widen_row(row, line_wide.data(), w * C);
        quad::blur_line<C>(kernel.data(), length, line_wide.data(), blurred, w);
        continue;
      }
#endif
      for (int i = 0; i < w * C; i++) line_in[i] = (float)row[i];
      blur_pixels(kernel.data(), length, line_in.data(), blurred, w, C);
    }
  };

  // Each row of the package down the columns, sharpened at once.
  const int threshold = plugin->config.threshold;
  float limit;
  if constexpr (M::is_float) limit = (float)threshold / 255;
  else limit = (float)threshold * M::max / 255;
  const int n = w * C;
  for (int y = pkg->row1; y < pkg->row2;) {
    const int p = y - start;
    float* blurred = line_out.data();
#ifdef NRV_HAVE_AVX512_PATHS
    // Eight or four rows at a time where none of them is on an edge.
    int group = 1;
    if (wide && length >= 7 && y + 8 <= pkg->row2 && !on_edge(length, count, p) &&
        !on_edge(length, count, p + 7))
      group = 8;
    else if (wide && length >= 3 && y + 4 <= pkg->row2 && !on_edge(length, count, p) &&
             !on_edge(length, count, p + 3))
      group = 4;
    if (group > 1) {
      blur_along(std::min(count, p + group + m));
      float* out_rows[8];
      for (int r = 0; r < group; r++) out_rows[r] = blurred + r * n;
      int i = 0;
      if (group == 8) {
        i = blur_rows512<2, 8>(spread.data(), length, rows, p, out_rows, 0, n);
        i = blur_rows512<1, 8>(spread.data(), length, rows, p, out_rows, i, n);
      } else {
        i = blur_rows512<4, 4>(spread.data(), length, rows, p, out_rows, 0, n);
        i = blur_rows512<1, 4>(spread.data(), length, rows, p, out_rows, i, n);
      }
      for (int r = 0; r < group; r++) {
        blur_down(kernel.data(), length, rows, count, p + r, out_rows[r], i, n, line_sums.data());
        sharpen_row<M>((const T*)frame->get_row(y + r), out_rows[r], (T*)frame->get_row(y + r), n, amount,
                       limit, RowForm::Wide);
      }
      y += group;
      continue;
    }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if (form == RowForm::Quad) {
      // Eight or four rows at a time where none of them is on an edge, each
      // row of the band loaded once for all of them; the kernel has at least
      // 5 taps.
      int group = 1;
      if (length >= 7 && y + 8 <= pkg->row2 && !on_edge(length, count, p) && !on_edge(length, count, p + 7))
        group = 8;
      else if (length >= 3 && y + 4 <= pkg->row2 && !on_edge(length, count, p) &&
               !on_edge(length, count, p + 3))
        group = 4;
      blur_along(std::min(count, p + group + m));
      if (group > 1) {
        float* out_rows[8];
        for (int r = 0; r < group; r++) out_rows[r] = blurred + r * n;
        int i = group == 8 ? quad::blur_rows<1, 8>(kernel.data(), length, rows, p, out_rows, 0, n)
                           : quad::blur_rows<2, 4>(kernel.data(), length, rows, p, out_rows, 0, n);
        if (group == 4) i = quad::blur_rows<1, 4>(kernel.data(), length, rows, p, out_rows, i, n);
        for (int r = 0; r < group; r++) {
          blur_down(kernel.data(), length, rows, count, p + r, out_rows[r], i, n, line_sums.data());
          quad::sharpen<M>((const T*)frame->get_row(y + r), out_rows[r], (T*)frame->get_row(y + r), n, amount,
                           limit);
        }
      } else {
        quad::blur_down<4>(kernel.data(), length, rows, count, p, blurred, n, line_sums.data());
        quad::sharpen<M>((const T*)frame->get_row(y), blurred, (T*)frame->get_row(y), n, amount, limit);
      }
      y += group;
      continue;
    }
#endif
    blur_along(std::min(count, p + 1 + m));
    const T* in = (const T*)frame->get_row(y);
    T* out = (T*)frame->get_row(y);
#ifdef NRV_HAVE_AVX512_PATHS
    if (wide) blur_down512(kernel.data(), length, rows, count, p, blurred, n, line_sums.data());
    else
#endif
      blur_down(kernel.data(), length, rows, count, p, blurred, 0, n, line_sums.data());
    sharpen_row<M>(in, blurred, out, n, amount, limit, form);
    y++;
  }
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new UnsharpMain(server); }

UnsharpMain::UnsharpMain(PluginServer* server) : PluginVClient(server) {}

UnsharpMain::~UnsharpMain() {
  delete engine;
  delete source;
}

int UnsharpMain::is_realtime() { return 1; }

const char* UnsharpMain::plugin_title() { return "Unsharp"; }

PluginClientWindow* UnsharpMain::new_window() { return new UnsharpWindow(this); }

int UnsharpMain::load_configuration() { return load_interpolated_configuration(this, config); }

void UnsharpMain::update_gui() {
  if (!load_configuration()) return;
  if (!thread || !thread->window) return;
  UnsharpWindow* window = static_cast<UnsharpWindow*>(thread->window);
  window->lock_window("UnsharpMain::update_gui");
  window->update_gui(10);
  window->unlock_window();
}

void UnsharpMain::refresh_legacy_gui() {
  if (!thread || !thread->window) return;
  static_cast<UnsharpWindow*>(thread->window)->update_gui(10);
}

void UnsharpMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("UNSHARP");
  output.tag.set_property("RADIUS", config.radius);
  output.tag.set_property("AMOUNT", config.amount);
  output.tag.set_property("THRESHOLD", config.threshold);
  output.append_tag();
  output.tag.set_title("/UNSHARP");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void UnsharpMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("UNSHARP")) continue;
    config.radius = input.tag.get_property("RADIUS", config.radius);
    config.amount = input.tag.get_property("AMOUNT", config.amount);
    config.threshold = input.tag.get_property("THRESHOLD", config.threshold);
  }
}

// -- parameters by name ----------------------------------------------------------------

const char* unsharp_gettext(const char* text) { return nrv_gettext(text); }

PluginParamSet unsharp_describe(double radius, double amount, int threshold,
                                plugin_translator_t translate) {
  if (!translate) translate = plugin_param_no_translation;
  PluginParamSet set;
  set.params.push_back(PluginParamDesc::number("radius", translate("Radius"), radius, 0.1, 120, 0.1));
  set.params.push_back(PluginParamDesc::number("amount", translate("Amount"), amount, 0, 5, 0));
  set.params.push_back(
      PluginParamDesc::number("threshold", translate("Threshold"), threshold, 0, 255, 0));
  const char* names[3] = {"radius", "amount", "threshold"};
  const char* labels[3] = {"Radius", "Amount", "Threshold"};
  const char* hints[3] = {"decimals=2;step=0.1", "decimals=2;step=0.01", "decimals=0;step=1"};
  for (int i = 0; i < 3; i++) {
    PluginControlDesc slider("slider", translate(labels[i]), "Unsharp Mask");
    slider.params.push_back(names[i]);
    slider.hints = hints[i];
    set.controls.push_back(slider);
  }
  PluginControlDesc reset("action", translate("Reset"), "");
  reset.params.push_back("reset");
  set.controls.push_back(reset);
  PluginControlDesc defaults("action", translate("Default"), "");
  defaults.params.push_back("default_settings");
  set.controls.push_back(defaults);
  return set;
}

int UnsharpMain::describe_params(PluginParamSet& set) {
  PluginParamSet described =
      unsharp_describe(config.radius, config.amount, config.threshold, unsharp_gettext);
  set.params = std::move(described.params);
  set.controls = std::move(described.controls);
  return 1;
}

int UnsharpMain::set_param(const std::string& name, const std::string& value,
                           std::string& error) {
  if (name == "radius") {
    config.radius = (float)plugin_param_float_in_range(value, 0.1, 120);
  } else if (name == "amount") {
    config.amount = (float)plugin_param_float_in_range(value, 0, 5);
  } else if (name == "threshold") {
    config.threshold = plugin_param_int_in_range(value, 0, 255);
  } else if (name == "reset") {
    config.reset(0);
  } else if (name == "default_settings") {
    config.reset(10);
  } else {
    error = plugin_param_unknown("Unsharp Mask", name);
    return -1;
  }
  refresh_legacy_gui();
  return 0;
}

// -- frame step -------------------------------------------------------------------------

int UnsharpMain::process_buffer(VFrame* frame, int64, double) {
  load_configuration();
  const int cpus = std::max(get_project_smp() + 1, 1);
  if (!engine) engine = new UnsharpEngine(this, cpus, cpus);
  read_frame(frame, 0, get_source_position(), get_framerate(), 0);
  // Each band sharpens its rows in place, every row read before it is
  // written.  The rows a band reads of its neighbours' are read from a copy
  // made first: those within the kernel's reach of a border between bands.
  const int bands = engine->get_total_packages();
  if (bands > 1) {
    const int w = frame->get_w(), h = frame->get_h();
    VFrame::keep_frame(source, w, h, frame->get_color_model());
    const int reach = kernel_length(kernel_radius(config.radius)) / 2;
    const size_t bytes = (size_t)w * frame->get_pixel_size();
    int copied = 0;  // rows below this one are in the copy
    for (int i = 1; i < bands; i++) {
      const int border = row_band(h, i, bands).row1;
      for (int y = std::max(copied, border - reach); y < std::min(h, border + reach); y++)
        memcpy(source->get_row(y), frame->get_row(y), bytes);
      copied = std::max(copied, std::min(h, border + reach));
    }
  }
  engine->do_unsharp(frame, bands > 1 ? source : nullptr);
  return 0;
}

// -- window ------------------------------------------------------------------------------

UnsharpWindow::UnsharpWindow(UnsharpMain* plugin)
    : PluginClientWindow(plugin, kt_xs(420), kt_ys(160), kt_xs(420), kt_ys(160), 0),
      plugin(plugin) {}

// The toolkit deletes the widgets.
UnsharpWindow::~UnsharpWindow() {}

int UnsharpWindow::create_objects() {
  const int x0 = kt_xs(10);
  const int y0 = 2 * kt_ys(10);
  int y = y0;
  add_subwindow(new KT_Title(x0, y, _("Radius:"), MEDIUMFONT, -1));
  radius_text = new UnsharpRadiusText(this, plugin, x0 + kt_xs(80), y);
  radius_text->create_objects();
  radius_slider = add_subwindow(new UnsharpRadiusSlider(this, plugin, kt_xs(180), y, kt_xs(200)));
  const int clr_x = kt_xs(180) + radius_slider->get_w() + x0;
  radius_clr = add_subwindow(new UnsharpClr(this, plugin, clr_x, y, 1));

  y += kt_ys(30);
  add_subwindow(new KT_Title(x0, y, _("Amount:"), MEDIUMFONT, -1));
  amount_text = new UnsharpAmountText(this, plugin, x0 + kt_xs(80), y);
  amount_text->create_objects();
  amount_slider = add_subwindow(new UnsharpAmountSlider(this, plugin, kt_xs(180), y, kt_xs(200)));
  amount_clr = add_subwindow(new UnsharpClr(this, plugin, clr_x, y, 2));

  y += kt_ys(30);
  add_subwindow(new KT_Title(x0, y, _("Threshold:"), MEDIUMFONT, -1));
  threshold_text = new UnsharpThresholdText(this, plugin, x0 + kt_xs(80), y);
  threshold_text->create_objects();
  threshold_slider =
      add_subwindow(new UnsharpThresholdSlider(this, plugin, kt_xs(180), y, kt_xs(200)));
  threshold_clr = add_subwindow(new UnsharpClr(this, plugin, clr_x, y, 3));

  y += kt_ys(40);
  add_subwindow(new KT_Bar(x0, y, get_w() - 2 * x0));
  y += kt_ys(10);
  reset = add_subwindow(new UnsharpReset(this, plugin, x0, y));
  default_settings = add_subwindow(
      new UnsharpDefaultSettings(this, plugin, get_w() - x0 - kt_xs(100), y, kt_xs(100)));
  show_window(1);
  flush();
  return 0;
}

void UnsharpWindow::update_gui(int which) {
  UnsharpConfig& config = plugin->config;
  const bool all = which < 1 || which > 3;
  if (all || which == 1) {
    radius_text->update(config.radius);
    radius_slider->update(config.radius);
  }
  if (all || which == 2) {
    amount_text->update(config.amount);
    amount_slider->update(config.amount);
  }
  if (all || which == 3) {
    threshold_text->update((int64)config.threshold);
    threshold_slider->update((int64)config.threshold);
  }
}

UnsharpRadiusText::UnsharpRadiusText(UnsharpWindow* gui, UnsharpMain* plugin, int x, int y)
    : KT_TumbleTextBox(gui, plugin->config.radius, 0.1f, 120.0f, x, y, kt_xs(60), 2),
      gui(gui),
      plugin(plugin) {
  set_increment(0.1f);
}

int UnsharpRadiusText::handle_event() {
  // Text that is no number, "nan" included, reads as 0 and is then held.
  float radius = (float)plugin_param_float_value(get_text());
  if (radius > 120) radius = 120;
  else if (radius < 0.1f) radius = 0.1f;
  plugin->config.radius = radius;
  gui->radius_slider->update(radius);
  update(radius);
  plugin->send_configure_change();
  return 1;
}

UnsharpRadiusSlider::UnsharpRadiusSlider(UnsharpWindow* gui, UnsharpMain* plugin, int x, int y,
                                         int w)
    : KT_FSlider(x, y, 0, w, w, 0.1f, 120.0f, plugin->config.radius), gui(gui), plugin(plugin) {
  enable_show_value(0);
  set_precision(0.01f);
}

int UnsharpRadiusSlider::handle_event() {
  plugin->config.radius = get_value();
  gui->radius_text->update(plugin->config.radius);
  plugin->send_configure_change();
  return 1;
}

UnsharpAmountText::UnsharpAmountText(UnsharpWindow* gui, UnsharpMain* plugin, int x, int y)
    : KT_TumbleTextBox(gui, plugin->config.amount, 0.0f, 5.0f, x, y, kt_xs(60), 2),
      gui(gui),
      plugin(plugin) {
  set_increment(0.1f);
}

int UnsharpAmountText::handle_event() {
  float amount = (float)plugin_param_float_value(get_text());
  if (amount > 5) amount = 5;
  else if (amount < 0) amount = 0;
  plugin->config.amount = amount;
  gui->amount_slider->update(amount);
  update(amount);
  plugin->send_configure_change();
  return 1;
}

UnsharpAmountSlider::UnsharpAmountSlider(UnsharpWindow* gui, UnsharpMain* plugin, int x, int y,
                                         int w)
    : KT_FSlider(x, y, 0, w, w, 0.0f, 5.0f, plugin->config.amount), gui(gui), plugin(plugin) {
  enable_show_value(0);
  set_precision(0.01f);
}

int UnsharpAmountSlider::handle_event() {
  plugin->config.amount = get_value();
  gui->amount_text->update(plugin->config.amount);
  plugin->send_configure_change();
  return 1;
}

UnsharpThresholdText::UnsharpThresholdText(UnsharpWindow* gui, UnsharpMain* plugin, int x, int y)
    : KT_TumbleTextBox(gui, (int64)plugin->config.threshold, (int64)0, (int64)255, x, y,
                       kt_xs(60)),
      gui(gui),
      plugin(plugin) {
  set_increment(1);
}

int UnsharpThresholdText::handle_event() {
  long threshold = strtol(get_text(), nullptr, 10);
  threshold = threshold < 0 ? 0 : (threshold > 255 ? 255 : threshold);
  plugin->config.threshold = (int)threshold;
  gui->threshold_slider->update((int64)threshold);
  update((int64)threshold);
  plugin->send_configure_change();
  return 1;
}

UnsharpThresholdSlider::UnsharpThresholdSlider(UnsharpWindow* gui, UnsharpMain* plugin, int x,
                                               int y, int w)
    : KT_ISlider(x, y, 0, w, w, 0, 255, plugin->config.threshold), gui(gui), plugin(plugin) {
  enable_show_value(0);
}

int UnsharpThresholdSlider::handle_event() {
  plugin->config.threshold = (int)get_value();
  gui->threshold_text->update((int64)plugin->config.threshold);
  plugin->send_configure_change();
  return 1;
}

UnsharpClr::UnsharpClr(UnsharpWindow* gui, UnsharpMain* plugin, int x, int y, int which)
    : KT_Button(x, y, plugin->get_theme()->get_image_set("reset_button", 1)),
      gui(gui),
      plugin(plugin),
      which(which) {}

int UnsharpClr::handle_event() {
  plugin->config.reset(which);
  gui->update_gui(which);
  plugin->send_configure_change();
  return 1;
}

UnsharpReset::UnsharpReset(UnsharpWindow* gui, UnsharpMain* plugin, int x, int y)
    : KT_GenericButton(x, y, _("Reset"), nullptr, -1), gui(gui), plugin(plugin) {}

int UnsharpReset::handle_event() {
  plugin->config.reset(0);
  gui->update_gui(0);
  plugin->send_configure_change();
  return 1;
}

UnsharpDefaultSettings::UnsharpDefaultSettings(UnsharpWindow* gui, UnsharpMain* plugin, int x,
                                               int y, int w)
    : KT_GenericButton(x, y, w, _("Default"), nullptr), gui(gui), plugin(plugin) {}

int UnsharpDefaultSettings::handle_event() {
  plugin->config.reset(10);
  gui->update_gui(10);
  plugin->send_configure_change();
  return 1;
}
