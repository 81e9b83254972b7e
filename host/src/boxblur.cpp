#include "boxblur.h"
#include "colormodels.h"
#include "loadbalance.h"
#include "vframe.h"
#include "yuvvector512.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

namespace {

constexpr ModelSet kBlurModels = ModelSet::Standard;

// One rectangle job, shared by every package of a call.
struct BlurJob {
  VFrame* frame = nullptr;
  int vertical = 0;
  int radius = 0, power = 1, channel = -1;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the clipped box: x0 <= x < x1
};

// One pass over the outputs from .. to - 1 of a line of `n` samples of
// Lanes interleaved values: sample i of the source is at
// src + (i & smask) * Lanes (a mask of all ones for a whole line, of the
// size less one for a ring), output i goes to dst + (i & dmask) * Lanes, and
// the running sums, in `state`, come in at output `from` and go out at `to`.
// The sums are held in a local array so that they stay in registers across
// the line (the outputs may not alias them).
template <int Lanes>
[[gnu::always_inline]] inline void pass_span(const double* __restrict src, size_t smask,
                                             double* __restrict dst, size_t dmask,
                                             double* __restrict state, int from, int to,
                                             int radius, int last, double scale) {
  double s[Lanes];
  for (int k = 0; k < Lanes; k++) s[k] = state[k];
  for (int i = from; i < to; i++) {
    const double* add =
        src + ((size_t)std::min((long long)i + radius + 1, (long long)last) & smask) * Lanes;
    const double* sub = src + ((size_t)std::max(i - radius, 0) & smask) * Lanes;
    double* o = dst + ((size_t)i & dmask) * Lanes;
    for (int k = 0; k < Lanes; k++) {
      o[k] = s[k] * scale;
      s[k] += add[k] - sub[k];
    }
  }
  for (int k = 0; k < Lanes; k++) state[k] = s[k];
}

#ifdef NRV_HAVE_AVX512_PATHS
// pass_span eight lanes a step, the sums in registers.
template <int Lanes>
NRV_AVX512 inline void pass_span_wide(const double* __restrict src, size_t smask,
                                      double* __restrict dst, size_t dmask,
                                      double* __restrict state, int from, int to, int radius,
                                      int last, double scale) {
  static_assert(Lanes % 8 == 0);
  constexpr int V = Lanes / 8;
  const __m512d sc = _mm512_set1_pd(scale);
  __m512d s[V];
#pragma GCC unroll 8
  for (int k = 0; k < V; k++) s[k] = _mm512_loadu_pd(state + 8 * k);
  for (int i = from; i < to; i++) {
    const double* add =
        src + ((size_t)std::min((long long)i + radius + 1, (long long)last) & smask) * Lanes;
    const double* sub = src + ((size_t)std::max(i - radius, 0) & smask) * Lanes;
    double* o = dst + ((size_t)i & dmask) * Lanes;
#pragma GCC unroll 8
    for (int k = 0; k < V; k++) {
      _mm512_storeu_pd(o + 8 * k, _mm512_mul_pd(s[k], sc));
      s[k] = _mm512_add_pd(s[k], _mm512_sub_pd(_mm512_loadu_pd(add + 8 * k),
                                               _mm512_loadu_pd(sub + 8 * k)));
    }
  }
#pragma GCC unroll 8
  for (int k = 0; k < V; k++) _mm512_storeu_pd(state + 8 * k, s[k]);
}
#endif

// The one pass of pass_span, eight lanes a step where Wide.
template <int Lanes, bool Wide>
[[gnu::always_inline]] inline void run_span(const double* src, size_t smask, double* dst,
                                            size_t dmask, double* state, int from, int to,
                                            int radius, int last, double scale) {
#ifdef NRV_HAVE_AVX512_PATHS
  if constexpr (Wide) {
    pass_span_wide<Lanes>(src, smask, dst, dmask, state, from, to, radius, last, scale);
    return;
  }
#endif
  pass_span<Lanes>(src, smask, dst, dmask, state, from, to, radius, last, scale);
}

// The sums of the window centred on sample 0 (radius + 1 copies of the
// first sample, samples 1 .. inside, and `beyond` copies of the last),
// the source addressed as in pass_span.  Without the last term when
// `beyond` is 0 and the samples are finite and no sum is minus zero (means
// of whole numbers): the term is then +0 or -0 and adding it changes no
// sum.
template <int Lanes>
[[gnu::always_inline]] inline void first_window(const double* __restrict src, size_t smask,
                                                double* __restrict state, int radius, int inside,
                                                int last, double beyond, bool with_last) {
  for (int k = 0; k < Lanes; k++) state[k] = src[k] * (radius + 1.0);
  for (int i = 1; i <= inside; i++)
    for (int k = 0; k < Lanes; k++) state[k] += src[((size_t)i & smask) * Lanes + k];
  if (with_last)
    for (int k = 0; k < Lanes; k++) state[k] += src[((size_t)last & smask) * Lanes + k] * beyond;
}

// Outputs of a pass made in one step of the pipeline below.
constexpr int kPipeStep = 16;

// The samples of a ring of the pipeline: a power of two holding a pass's
// window and a step.
inline size_t pipe_ring(int radius) {
  size_t ring = 1;
  while (ring < (size_t)(2 * radius + 2 + kPipeStep)) ring *= 2;
  return ring;
}

// The `power` passes of box_passes over a line of means of whole numbers
// whose window never reaches past its end (radius <= n - 1; callers also
// keep each ring within the line, pipe_ring(radius) <= n), run together
// along the line: pass p + 1 takes pass p's means from a ring a little
// longer than its window as soon as they come out, so the passes between
// the first and the last never leave the cache.  Each lane sees exactly the
// operations of box_passes.  The result is in `a`; `work` holds the sums
// and the rings.
template <int Lanes, bool Wide>
[[gnu::always_inline]] inline void box_passes_piped(std::vector<double>& a, std::vector<double>& b,
                                                    std::vector<double>& work, int n, int radius,
                                                    int power) {
  const double scale = 1.0 / (2.0 * radius + 1.0);
  const int last = n - 1;
  const size_t ring = pipe_ring(radius);
  const size_t need = (size_t)power * Lanes + (size_t)(power - 1) * ring * Lanes;
  if (work.size() < need) work.resize(need);
  double* state = work.data();
  double* rings = state + (size_t)power * Lanes;
  const size_t whole = ~(size_t)0, rmask = ring - 1;
  int made[RegionBlur::max_power] = {};  // the outputs each pass has made
  while (made[power - 1] < n) {
    for (int p = 0; p < power; p++) {
      const double* src = p == 0 ? a.data() : rings + (size_t)(p - 1) * ring * Lanes;
      const size_t smask = p == 0 ? whole : rmask;
      double* dst = p == power - 1 ? b.data() : rings + (size_t)p * ring * Lanes;
      const size_t dmask = p == power - 1 ? whole : rmask;
      // Output i needs the source up to min(i + radius + 1, last).
      const int ready = p == 0 ? n : made[p - 1];
      int upto = ready == n ? n : ready - radius - 1;
      upto = std::min(upto, made[p] + kPipeStep);
      // Nor may it write over samples the next pass still reads (from
      // max(next output - radius, 0) on).
      if (p < power - 1)
        upto = (int)std::min<long long>(upto, (long long)std::max(made[p + 1] - radius, 0) + ring);
      if (upto <= made[p]) continue;
      if (made[p] == 0) first_window<Lanes>(src, smask, state + (size_t)p * Lanes, radius, radius,
                                            last, 0.0, false);
      run_span<Lanes, Wide>(src, smask, dst, dmask, state + (size_t)p * Lanes, made[p], upto,
                            radius, last, scale);
      made[p] = upto;
    }
  }
  a.swap(b);
}

// `n` samples of `lanes` interleaved values in `a` (the components of a
// block of rows, or of a block of columns); each pass writes the box means
// into `b` and swaps, so the result is in `a`.  Every lane sees the same
// sequence of operations whatever the number of lanes beside it, so the
// grouping of lines never changes a result.
// Lanes, when not 0, is the number of lanes known when compiled (full blocks).
template <int Lanes = 0, bool Wide = false>
[[gnu::always_inline]] inline void box_passes(std::vector<double>& a, std::vector<double>& b,
                                              std::vector<double>& sums, int n, int given_lanes,
                                              int radius, int power) {
  const int lanes = Lanes ? Lanes : given_lanes;
  const double scale = 1.0 / (2.0 * radius + 1.0);
  const int last = n - 1;
  const int inside = std::min(radius, last);  // samples 1 .. inside lie in the line
  const double beyond = (double)radius - inside;  // repeats of the last sample
  if ((int)sums.size() < lanes) sums.resize(lanes);
  double* sum = sums.data();
  for (int pass = 0; pass < power; pass++) {
    const double* in = a.data();
    double* out = b.data();
    if constexpr (Lanes != 0) {
      first_window<Lanes>(in, ~(size_t)0, sum, radius, inside, last, beyond, true);
      run_span<Lanes, Wide>(in, ~(size_t)0, out, ~(size_t)0, sum, 0, n, radius, last, scale);
      a.swap(b);
      continue;
    }
    // The window centred on sample 0: radius + 1 copies of the first
    // sample, samples 1 .. inside, and the last sample for the rest.
    for (int k = 0; k < lanes; k++) sum[k] = in[k] * (radius + 1.0);
    for (int i = 1; i <= inside; i++)
      for (int k = 0; k < lanes; k++) sum[k] += in[(size_t)i * lanes + k];
    for (int k = 0; k < lanes; k++) sum[k] += in[(size_t)last * lanes + k] * beyond;
    for (int i = 0; i < n; i++) {
      const double* add = in + (size_t)std::min((long long)i + radius + 1, (long long)last) * lanes;
      const double* sub = in + (size_t)std::max(i - radius, 0) * lanes;
      double* o = out + (size_t)i * lanes;
      for (int k = 0; k < lanes; k++) {
        o[k] = sum[k] * scale;
        sum[k] += add[k] - sub[k];
      }
    }
    a.swap(b);
  }
}

// Lines are blurred in blocks of this many, so that the samples of one
// position in the block's lines lie side by side: the columns' rows are then
// read along their length, and the rows' sums run over many lanes at once.
constexpr int kColumnBlock = 16;
constexpr int kRowBlock = 8;

#ifdef NRV_HAVE_AVX512_PATHS
// n means stored as bytes, as `stored` below does: rounded to nearest (half
// up), held to 0..255.  The means of bytes are never no number, so the
// vector's max and min hold them as the scalar tests do.
NRV_AVX512 inline int store_byte_means(uint8_t* d, const double* v, int n) {
  const __m512d half = _mm512_set1_pd(0.5), zero = _mm512_setzero_pd(), max = _mm512_set1_pd(255.0);
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    __m512d x = _mm512_roundscale_pd(_mm512_add_pd(_mm512_loadu_pd(v + j), half),
                                     _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    x = _mm512_min_pd(_mm512_max_pd(x, zero), max);
    _mm_storel_epi64((__m128i*)(d + j), _mm256_cvtepi32_epi8(_mm512_cvttpd_epi32(x)));
  }
  return j;
}
// n bytes as doubles, sixteen a step; the number converted is returned.
NRV_AVX512 inline int load_bytes(double* d, const uint8_t* s, int n) {
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m512i x = _mm512_cvtepu8_epi32(_mm_loadu_si128((const __m128i*)(s + j)));
    _mm512_storeu_pd(d + j, _mm512_cvtepi32_pd(_mm512_castsi512_si256(x)));
    _mm512_storeu_pd(d + j + 8, _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(x, 1)));
  }
  return j;
}

// n floats as doubles and back, eight a step; the number moved is returned.
NRV_AVX512 inline int load_floats(double* d, const float* s, int n) {
  int j = 0;
  for (; j + 8 <= n; j += 8) _mm512_storeu_pd(d + j, _mm512_cvtps_pd(_mm256_loadu_ps(s + j)));
  return j;
}

NRV_AVX512 inline int store_floats(float* d, const double* v, int n) {
  int j = 0;
  for (; j + 8 <= n; j += 8) _mm256_storeu_ps(d + j, _mm512_cvtpd_ps(_mm512_loadu_pd(v + j)));
  return j;
}

// The eight byte means of v + 0 .. 7 as store_byte_means makes them, as
// whole numbers.
NRV_AVX512 inline __m256i byte_means8(const double* v) {
  const __m512d half = _mm512_set1_pd(0.5), zero = _mm512_setzero_pd(), max = _mm512_set1_pd(255.0);
  __m512d x = _mm512_roundscale_pd(_mm512_add_pd(_mm512_loadu_pd(v), half),
                                   _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  return _mm512_cvttpd_epi32(_mm512_min_pd(_mm512_max_pd(x, zero), max));
}

// A block of kRowBlock rows of N-byte pixels (N 3 or 4) moved between the
// frame and the block's line of doubles (sample i: pixel i of each row in
// turn, as blur_lines_body lays it out), pixel i of the eight rows a step
// through one gather or scatter.  `offsets` holds each row's offset from
// `base`, the box's first pixel in the first row.  Three-byte pixels are
// moved four bytes a row, the fourth in the next pixel of the box, so the
// last pixel is left to the caller; the number of pixels moved is returned.
// The store writes that fourth byte before the next pixel is stored, so
// it is only for blocks in which every component is stored.
template <int N>
NRV_AVX512 inline int load_byte_rows(const uint8_t* base, const long long* offsets, int n,
                                     double* d) {
  static_assert(N == 3 || N == 4);
  const __m512i rows = _mm512_loadu_si512(offsets);
  constexpr int lanes = kRowBlock * N;
  // Three-byte pixels: the first three bytes of each row's four.
  const __m256i packed = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20,
                                          21, 22, 24, 25, 26, 28, 29, 30, 0, 0, 0, 0, 0, 0, 0, 0);
  const int count = N == 4 ? n : n - 1;
  for (int i = 0; i < count; i++) {
    __m256i px = _mm512_i64gather_epi32(rows, base + (size_t)i * N, 1);
    if constexpr (N == 3) px = _mm256_permutexvar_epi8(packed, px);
    double* o = d + (size_t)i * lanes;
    const __m512i low = _mm512_cvtepu8_epi32(_mm256_castsi256_si128(px));
    _mm512_storeu_pd(o, _mm512_cvtepi32_pd(_mm512_castsi512_si256(low)));
    _mm512_storeu_pd(o + 8, _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(low, 1)));
    const __m512i high = _mm512_cvtepu8_epi32(_mm256_extracti128_si256(px, 1));
    _mm512_storeu_pd(o + 16, _mm512_cvtepi32_pd(_mm512_castsi512_si256(high)));
    if constexpr (N == 4)
      _mm512_storeu_pd(o + 24, _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(high, 1)));
  }
  return count;
}

template <int N>
NRV_AVX512 inline int store_byte_rows(uint8_t* base, const long long* offsets, int n,
                                      const double* v) {
  static_assert(N == 3 || N == 4);
  const __m512i rows = _mm512_loadu_si512(offsets);
  constexpr int lanes = kRowBlock * N;
  // Three-byte pixels: each row's three bytes spread to four.
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12, 12,
                                          13, 14, 15, 15, 16, 17, 18, 18, 19, 20, 21, 21, 22, 23, 23);
  const int count = N == 4 ? n : n - 1;
  for (int i = 0; i < count; i++) {
    const double* s = v + (size_t)i * lanes;
    const __m128i b0 = _mm512_cvtepi32_epi8(
        _mm512_inserti64x4(_mm512_castsi256_si512(byte_means8(s)), byte_means8(s + 8), 1));
    __m256i px;
    if constexpr (N == 4) {
      const __m128i b1 = _mm512_cvtepi32_epi8(
          _mm512_inserti64x4(_mm512_castsi256_si512(byte_means8(s + 16)), byte_means8(s + 24), 1));
      px = _mm256_inserti128_si256(_mm256_castsi128_si256(b0), b1, 1);
    } else {
      const __m128i b1 = _mm256_cvtepi32_epi8(byte_means8(s + 16));
      px = _mm256_permutexvar_epi8(spread, _mm256_inserti128_si256(_mm256_castsi128_si256(b0), b1, 1));
    }
    _mm512_i64scatter_epi32(base + (size_t)i * N, rows, px, 1);
  }
  return count;
}
// The same moves for rows of N floats (N 3 or 4): the pixel's first two
// floats of the eight rows through one gather (scatter) of 64-bit words,
// the rest through another of 32-bit (64-bit) words, each pixel's own
// bytes only, so every pixel of the box is moved.
template <int N>
NRV_AVX512 inline int load_float_rows(const uint8_t* base, const long long* offsets, int n,
                                      double* d) {
  static_assert(N == 3 || N == 4);
  constexpr int lanes = kRowBlock * N;
  const __m512i rows = _mm512_loadu_si512(offsets);
  // Position p of the block's floats from the gathered words: the first
  // gather holds float k < 2 of row c at 2 c + k, the second float k >= 2
  // at 16 + 2 c + k - 2 (N 4) or 16 + c (N 3).
  alignas(64) int at[2][16];
  for (int p = 0; p < 32; p++) {
    const int c = p / N, k = p % N;
    at[p / 16][p % 16] = k < 2 ? 2 * c + k : N == 4 ? 16 + 2 * c + k - 2 : 16 + c;
  }
  const __m512i at0 = _mm512_load_si512(at[0]), at1 = _mm512_load_si512(at[1]);
  for (int i = 0; i < n; i++) {
    const uint8_t* px = base + (size_t)i * N * sizeof(float);
    const __m512 first = _mm512_castsi512_ps(_mm512_i64gather_epi64(rows, px, 1));
    __m512 rest;
    if constexpr (N == 4)
      rest = _mm512_castsi512_ps(_mm512_i64gather_epi64(rows, px + 8, 1));
    else
      rest = _mm512_castps256_ps512(_mm512_i64gather_ps(rows, px + 8, 1));
    const __m512 f0 = _mm512_permutex2var_ps(first, at0, rest);
    const __m512 f1 = _mm512_permutex2var_ps(first, at1, rest);
    double* o = d + (size_t)i * lanes;
    _mm512_storeu_pd(o, _mm512_cvtps_pd(_mm512_castps512_ps256(f0)));
    _mm512_storeu_pd(o + 8, _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(f0), 1))));
    _mm512_storeu_pd(o + 16, _mm512_cvtps_pd(_mm512_castps512_ps256(f1)));
    if constexpr (N == 4)
      _mm512_storeu_pd(o + 24, _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(f1), 1))));
  }
  return n;
}

template <int N>
NRV_AVX512 inline int store_float_rows(uint8_t* base, const long long* offsets, int n,
                                       const double* v) {
  static_assert(N == 3 || N == 4);
  constexpr int lanes = kRowBlock * N;
  const __m512i rows = _mm512_loadu_si512(offsets);
  // The words to scatter from the block's floats (position c N + k): the
  // first holds float k < 2 of row c at 2 c + k, the second the rest (N 4:
  // at 2 c + k - 2; N 3: at c).
  alignas(64) int at[2][16] = {};
  for (int c = 0; c < kRowBlock; c++)
    for (int k = 0; k < 2; k++) {
      at[0][2 * c + k] = c * N + k;
      if (N == 4) at[1][2 * c + k] = c * N + 2 + k;
    }
  if (N == 3)
    for (int c = 0; c < kRowBlock; c++) at[1][c] = c * N + 2;
  const __m512i at0 = _mm512_load_si512(at[0]), at1 = _mm512_load_si512(at[1]);
  for (int i = 0; i < n; i++) {
    const double* s = v + (size_t)i * lanes;
    const __m512 f0 = _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(_mm512_loadu_pd(s))),
                                         _mm512_cvtpd_ps(_mm512_loadu_pd(s + 8)), 1);
    __m512 f1 = _mm512_castps256_ps512(_mm512_cvtpd_ps(_mm512_loadu_pd(s + 16)));
    if constexpr (N == 4) f1 = _mm512_insertf32x8(f1, _mm512_cvtpd_ps(_mm512_loadu_pd(s + 24)), 1);
    uint8_t* px = base + (size_t)i * N * sizeof(float);
    _mm512_i64scatter_epi64(px, rows, _mm512_castps_si512(_mm512_permutex2var_ps(f0, at0, f1)), 1);
    const __m512 rest = _mm512_permutex2var_ps(f0, at1, f1);
    if constexpr (N == 4)
      _mm512_i64scatter_epi64(px + 8, rows, _mm512_castps_si512(rest), 1);
    else
      _mm512_i64scatter_ps(px + 8, rows, _mm512_castps512_ps256(rest), 1);
  }
  return n;
}
#endif

template <class M, bool Wide>
[[gnu::always_inline]] inline void blur_lines_body(const BlurJob& job, int line1, int line2,
                                                   std::vector<double>& a, std::vector<double>& b,
                                                   std::vector<double>& sums) {
  using T = typename M::type;
  constexpr int N = M::components;
  VFrame* frame = job.frame;
  const int n = job.vertical ? job.y1 - job.y0 : job.x1 - job.x0;
  if (n <= 0) return;
  const int block = job.vertical ? kColumnBlock : kRowBlock;
  const size_t need = (size_t)n * N * block;
  if (a.size() < need) a.resize(need);
  if (b.size() < need) b.resize(need);
  const int k0 = job.channel >= 0 && job.channel < N ? job.channel : 0;
  const int k1 = job.channel >= 0 && job.channel < N ? job.channel + 1 : N;
  // The stored value of a mean.
  auto stored = [](double x) -> T {
    if constexpr (M::is_float) {
      return (T)x;
    } else {
      // Means of in-range values stay in range; held all the same (no
      // mean of whole numbers is no number).
      const double r = std::floor(x + 0.5);
      return (T)(int)std::min(std::max(r, 0.0), (double)M::max);
    }
  };
#ifdef NRV_HAVE_AVX512_PATHS
  // The box's first pixel in a block's first row, and the offsets of the
  // block's rows from it.
  auto row_start = [&](int line) { return frame->get_row(line) + (size_t)job.x0 * N * sizeof(T); };
  long long offsets[kRowBlock];
  auto row_offsets = [&](int line) -> const long long* {
    for (int c = 0; c < kRowBlock; c++) offsets[c] = frame->get_row(line + c) - frame->get_row(line);
    return offsets;
  };
#endif
  for (int line = line1; line < line2; line += block) {
    const int count = std::min(block, line2 - line);  // lines of this block
    const int lanes = count * N;
    if (job.vertical) {
      // Sample i of the block's columns: a row's piece over them.
      for (int i = 0; i < n; i++) {
        const T* s = (const T*)frame->get_row(job.y0 + i) + (size_t)line * N;
        double* d = a.data() + (size_t)i * lanes;
        int k = 0;
#ifdef NRV_HAVE_AVX512_PATHS
        if constexpr (Wide && std::is_same_v<T, uint8_t>) k = load_bytes(d, s, lanes);
        if constexpr (Wide && std::is_same_v<T, float>) k = load_floats(d, s, lanes);
#endif
        for (; k < lanes; k++) d[k] = (double)s[k];
      }
    } else {
      // Sample i of the block's rows: pixel i of each, one after the other.
      int from = 0;  // pixels already moved
#ifdef NRV_HAVE_AVX512_PATHS
      if constexpr (Wide && std::is_same_v<T, uint8_t> && (N == 3 || N == 4))
        if (count == kRowBlock)
          from = load_byte_rows<N>(row_start(line), row_offsets(line), n, a.data());
      if constexpr (Wide && std::is_same_v<T, float> && (N == 3 || N == 4))
        if (count == kRowBlock)
          from = load_float_rows<N>(row_start(line), row_offsets(line), n, a.data());
#endif
      for (int c = 0; c < count; c++) {
        const T* s = (const T*)frame->get_row(line + c) + (size_t)job.x0 * N;
        double* d = a.data() + (size_t)c * N;
        for (int i = from; i < n; i++)
          for (int k = 0; k < N; k++) d[(size_t)i * lanes + k] = (double)s[(size_t)i * N + k];
      }
    }
    // Means of whole numbers whose window stays in the line, in a pipeline
    // whose rings are no longer than the line.
    const bool piped = !M::is_float && job.radius <= n - 1 && pipe_ring(job.radius) <= (size_t)n;
    if (job.vertical && count == kColumnBlock) {
      if (piped)
        box_passes_piped<kColumnBlock * N, Wide>(a, b, sums, n, job.radius, job.power);
      else
        box_passes<kColumnBlock * N, Wide>(a, b, sums, n, lanes, job.radius, job.power);
    } else if (!job.vertical && count == kRowBlock) {
      if (piped)
        box_passes_piped<kRowBlock * N, Wide>(a, b, sums, n, job.radius, job.power);
      else
        box_passes<kRowBlock * N, Wide>(a, b, sums, n, lanes, job.radius, job.power);
    } else
      box_passes(a, b, sums, n, lanes, job.radius, job.power);
    const bool every = k0 == 0 && k1 == N;
    if (job.vertical) {
      for (int i = 0; i < n; i++) {
        T* d = (T*)frame->get_row(job.y0 + i) + (size_t)line * N;
        const double* v = a.data() + (size_t)i * lanes;
        if (every) {
          int j = 0;
#ifdef NRV_HAVE_AVX512_PATHS
          if constexpr (Wide && std::is_same_v<T, uint8_t>) j = store_byte_means(d, v, lanes);
          if constexpr (Wide && std::is_same_v<T, float>) j = store_floats(d, v, lanes);
#endif
          for (; j < lanes; j++) d[j] = stored(v[j]);
          continue;
        }
        for (int c = 0; c < count; c++)
          for (int k = k0; k < k1; k++) d[c * N + k] = stored(v[c * N + k]);
      }
    } else {
      int from = 0;  // pixels already stored
#ifdef NRV_HAVE_AVX512_PATHS
      if constexpr (Wide && std::is_same_v<T, uint8_t> && (N == 3 || N == 4))
        if (every && count == kRowBlock)
          from = store_byte_rows<N>(row_start(line), row_offsets(line), n, a.data());
      if constexpr (Wide && std::is_same_v<T, float> && (N == 3 || N == 4))
        if (every && count == kRowBlock)
          from = store_float_rows<N>(row_start(line), row_offsets(line), n, a.data());
#endif
      for (int c = 0; c < count; c++) {
        T* d = (T*)frame->get_row(line + c) + (size_t)job.x0 * N;
        const double* v = a.data() + (size_t)c * N;
        if (every) {
          for (int i = from; i < n; i++)
            for (int k = 0; k < N; k++) d[(size_t)i * N + k] = stored(v[(size_t)i * lanes + k]);
          continue;
        }
        for (int i = 0; i < n; i++)
          for (int k = k0; k < k1; k++) d[(size_t)i * N + k] = stored(v[(size_t)i * lanes + k]);
      }
    }
  }
}

template <class M>
void blur_lines(const BlurJob& job, int line1, int line2, std::vector<double>& a, std::vector<double>& b,
                std::vector<double>& sums) {
  blur_lines_body<M, false>(job, line1, line2, a, b, sums);
}

#ifdef NRV_HAVE_AVX512_PATHS
// The same operations eight lanes a step.
template <class M>
NRV_AVX512 void blur_lines_wide(const BlurJob& job, int line1, int line2, std::vector<double>& a,
                                std::vector<double>& b, std::vector<double>& sums) {
  blur_lines_body<M, true>(job, line1, line2, a, b, sums);
}
#endif

}  // namespace

class RegionBlurPackage : public LoadPackage {
 public:
  int line1 = 0, line2 = 0;
};

class RegionBlurUnit : public LoadClient {
 public:
  explicit RegionBlurUnit(LoadServer* server) : LoadClient(server) {}
  void process_package(LoadPackage* package) override;
  // Working lines and sums, kept between calls (grown only when a longer
  // line comes).
  std::vector<double> a, b, sums;
};

class RegionBlurServer : public LoadServer {
 public:
  explicit RegionBlurServer(int cpus) : LoadServer(cpus, cpus) {}
  void init_packages() override {
    const int first = job.vertical ? job.x0 : job.y0;
    const int count = job.vertical ? job.x1 - job.x0 : job.y1 - job.y0;
    const int n = get_total_packages();
    for (int i = 0; i < n; i++) {
      auto* p = static_cast<RegionBlurPackage*>(get_package(i));
      const RowBand band = row_band(count, i, n);
      p->line1 = first + band.row1;
      p->line2 = first + band.row2;
    }
  }
  LoadClient* new_client() override { return new RegionBlurUnit(this); }
  LoadPackage* new_package() override { return new RegionBlurPackage; }
  BlurJob job;
};

void RegionBlurUnit::process_package(LoadPackage* package) {
  auto* p = static_cast<RegionBlurPackage*>(package);
  const BlurJob& job = static_cast<RegionBlurServer*>(get_server())->job;
  const bool wide = yuv_vector512_usable();
  cmodel_dispatch<kBlurModels>(job.frame->get_color_model(), [&](auto model) {
    using M = decltype(model);
#ifdef NRV_HAVE_AVX512_PATHS
    if (wide) return blur_lines_wide<M>(job, p->line1, p->line2, a, b, sums);
#endif
    (void)wide;
    blur_lines<M>(job, p->line1, p->line2, a, b, sums);
  });
}

RegionBlur::RegionBlur(int cpus)
    : cpus(std::clamp(cpus, 1, 256)), server(std::make_unique<RegionBlurServer>(this->cpus)) {}

RegionBlur::~RegionBlur() = default;

int RegionBlur::hblur(VFrame* dst, VFrame* src, int radius, int power, int channel, int x, int y,
                      int w, int h) {
  return blur(0, dst, src, radius, power, channel, x, y, w, h);
}

int RegionBlur::vblur(VFrame* dst, VFrame* src, int radius, int power, int channel, int x, int y,
                      int w, int h) {
  return blur(1, dst, src, radius, power, channel, x, y, w, h);
}

int RegionBlur::blur(int vertical, VFrame* dst, VFrame* src, int radius, int power, int channel,
                     int x, int y, int w, int h) {
  if (!dst || !src) return 1;
  if (dst != src && dst->copy_from(src)) return 1;
  if (!cmodel_in<kBlurModels>(dst->get_color_model())) return 1;
  if (radius <= 0 || w <= 0 || h <= 0) return 0;
  // The box clipped to the frame; the far edges in 64 bits.
  const long long fx1 = std::min((long long)x + w, (long long)dst->get_w());
  const long long fy1 = std::min((long long)y + h, (long long)dst->get_h());
  const long long fx0 = std::max((long long)x, 0LL);
  const long long fy0 = std::max((long long)y, 0LL);
  if (fx1 <= fx0 || fy1 <= fy0) return 0;
  BlurJob& job = server->job;
  job.frame = dst;
  job.vertical = vertical;
  job.radius = std::min(radius, max_radius);
  job.power = std::clamp(power, 1, max_power);
  job.channel = channel;
  job.x0 = (int)fx0, job.y0 = (int)fy0, job.x1 = (int)fx1, job.y1 = (int)fy1;
  server->process_packages();
  job.frame = nullptr;
  return 0;
}
