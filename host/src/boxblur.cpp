#include "boxblur.h"
#include "colormodels.h"
#include "loadbalance.h"
#include "vectorforms.h"
#include "vframe.h"
#include "yuvvector512.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

constexpr ModelSet kBlurModels = ModelSet::Standard;

// One rectangle job, shared by every package of a call.
struct BlurJob {
  VFrame* frame = nullptr;         // written
  const VFrame* source = nullptr;  // read: the frame itself or one of its shape
  int vertical = 0;
  int radius = 0, power = 1, channel = -1;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the clipped box: x0 <= x < x1
  // Whole-number lanes of the passes over integer models (2: 16 bits,
  // 4: 32 bits; 0: doubles) and the division that ends them.
  int whole = 0;
  bool wide = false;  // the AVX-512 forms
  bool quad = false;  // the plain loops compiled for AVX2 (256-bit registers)
  uint32_t divisor = 1, half = 0;  // (sum + half) / divisor
  float reciprocal = 1;
  // (x * magic) >> shift, exact for every x up to the largest sum plus
  // half, within 32 bits; magic 0 where no shift gives both.
  uint32_t magic = 0;
  int shift = 0;
  // The same within 16 bits for 16-bit lanes: (x * magic16) >> shift16
  // (shift16 16 or more), exact for every x up to the largest sum plus half;
  // magic16 0 where none is found.
  uint32_t magic16 = 0;
  int shift16 = 0;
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

#ifdef NRV_HAVE_AVX2_PATHS
// pass_span four lanes a step with AVX2, the sums in registers: the same
// product and sums per lane as the plain loop.
template <int Lanes>
NRV_AVX2 inline void pass_span_quad(const double* __restrict src, size_t smask,
                                    double* __restrict dst, size_t dmask,
                                    double* __restrict state, int from, int to, int radius,
                                    int last, double scale) {
  static_assert(Lanes % 4 == 0);
  constexpr int V = Lanes / 4;
  const __m256d sc = _mm256_set1_pd(scale);
  __m256d s[V];
#pragma GCC unroll 16
  for (int k = 0; k < V; k++) s[k] = _mm256_loadu_pd(state + 4 * k);
  for (int i = from; i < to; i++) {
    const double* add =
        src + ((size_t)std::min((long long)i + radius + 1, (long long)last) & smask) * Lanes;
    const double* sub = src + ((size_t)std::max(i - radius, 0) & smask) * Lanes;
    double* o = dst + ((size_t)i & dmask) * Lanes;
#pragma GCC unroll 16
    for (int k = 0; k < V; k++) {
      _mm256_storeu_pd(o + 4 * k, _mm256_mul_pd(s[k], sc));
      s[k] = _mm256_add_pd(s[k], _mm256_sub_pd(_mm256_loadu_pd(add + 4 * k),
                                               _mm256_loadu_pd(sub + 4 * k)));
    }
  }
#pragma GCC unroll 16
  for (int k = 0; k < V; k++) _mm256_storeu_pd(state + 4 * k, s[k]);
}
#endif

// The one pass of pass_span, eight lanes a step where Wide, four where Quad.
template <int Lanes, bool Wide, bool Quad = false>
[[gnu::always_inline]] inline void run_span(const double* src, size_t smask, double* dst,
                                            size_t dmask, double* state, int from, int to,
                                            int radius, int last, double scale) {
#ifdef NRV_HAVE_AVX512_PATHS
  if constexpr (Wide) {
    pass_span_wide<Lanes>(src, smask, dst, dmask, state, from, to, radius, last, scale);
    return;
  }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if constexpr (Quad && !Wide) {
    pass_span_quad<Lanes>(src, smask, dst, dmask, state, from, to, radius, last, scale);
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
template <int Lanes, bool Wide, bool Quad = false>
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
      run_span<Lanes, Wide, Quad>(src, smask, dst, dmask, state + (size_t)p * Lanes, made[p], upto,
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
template <int Lanes = 0, bool Wide = false, bool Quad = false>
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
      run_span<Lanes, Wide, Quad>(in, ~(size_t)0, out, ~(size_t)0, sum, 0, n, radius, last, scale);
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

// n samples converted into lanes of another type (exactly: doubles or whole
// lanes from samples), the two runs apart, so that the compiler takes them
// a register at a time.
template <class D, class S>
[[gnu::always_inline]] inline void widen_run(D* __restrict d, const S* __restrict s, int n) {
  for (int k = 0; k < n; k++) d[k] = (D)s[k];
}

// n values through `stored` into samples, the two runs apart.
template <class T, class Stored>
[[gnu::always_inline]] inline void store_run(T* __restrict d, const double* __restrict v, int n,
                                             const Stored& stored) {
  for (int k = 0; k < n; k++) d[k] = stored(v[k]);
}

// Pixel i of kRowBlock rows (from `line`, pixels from x0 on) into step i of
// the lanes at d (doubles or whole lanes), pixel by pixel: the pixels of a step are put side
// by side first, then widened as one run the compiler takes a register at
// a time.  Returns the pixels moved (all n).
template <int N, class T, class L>
[[gnu::always_inline]] inline int gather_rows(const VFrame* source, int line, int x0, int n,
                                              L* __restrict d) {
  constexpr int Lanes = kRowBlock * N;
  const T* rows[kRowBlock];
  for (int c = 0; c < kRowBlock; c++) rows[c] = (const T*)source->get_row(line + c) + (size_t)x0 * N;
  for (int i = 0; i < n; i++) {
    T step[Lanes];
    for (int c = 0; c < kRowBlock; c++) memcpy(step + c * N, rows[c] + (size_t)i * N, sizeof(T) * N);
    L* o = d + (size_t)i * Lanes;
    for (int k = 0; k < Lanes; k++) o[k] = step[k];
  }
  return n;
}

// Step i of the doubles at v through `stored` into pixel i of kRowBlock
// rows, the other way round.
template <int N, class T, class Stored>
[[gnu::always_inline]] inline int scatter_rows(VFrame* frame, int line, int x0, int n,
                                               const double* __restrict v, const Stored& stored) {
  constexpr int Lanes = kRowBlock * N;
  T* rows[kRowBlock];
  for (int c = 0; c < kRowBlock; c++) rows[c] = (T*)frame->get_row(line + c) + (size_t)x0 * N;
  for (int i = 0; i < n; i++) {
    T step[Lanes];
    store_run(step, v + (size_t)i * Lanes, Lanes, stored);
    for (int c = 0; c < kRowBlock; c++) memcpy(rows[c] + (size_t)i * N, step + c * N, sizeof(T) * N);
  }
  return n;
}

// The rows of a frame lie far apart, so that each piece of a column block
// read or written is on a page of its own: the pieces this many rows ahead
// are fetched early, their pages found and their lines on the way while
// the pieces before them are moved.
constexpr int kPieceAhead = 8;

template <class T>
[[gnu::always_inline]] inline void prefetch_piece(const T* p, int count, int write = 0) {
  const char* b = (const char*)p;
  for (size_t at = 0; at < count * sizeof(T); at += 64) {
    if (write)
      __builtin_prefetch(b + at, 1);
    else
      __builtin_prefetch(b + at, 0);
  }
  if (write)
    __builtin_prefetch(b + count * sizeof(T) - 1, 1);
  else
    __builtin_prefetch(b + count * sizeof(T) - 1, 0);
}

template <class M, bool Wide, bool Quad = false>
[[gnu::always_inline]] inline void blur_lines_body(const BlurJob& job, int line1, int line2,
                                                   std::vector<double>& a, std::vector<double>& b,
                                                   std::vector<double>& sums) {
  using T = typename M::type;
  constexpr int N = M::components;
  VFrame* frame = job.frame;
  const VFrame* source = job.source;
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
  auto row_start = [&](const VFrame* f, int line) {
    return const_cast<uint8_t*>(f->get_row(line)) + (size_t)job.x0 * N * sizeof(T);
  };
  long long offsets[kRowBlock];
  auto row_offsets = [&](const VFrame* f, int line) -> const long long* {
    for (int c = 0; c < kRowBlock; c++) offsets[c] = f->get_row(line + c) - f->get_row(line);
    return offsets;
  };
#endif
  for (int line = line1; line < line2; line += block) {
    const int count = std::min(block, line2 - line);  // lines of this block
    const int lanes = count * N;
    if (job.vertical) {
      // Sample i of the block's columns: a row's piece over them.
      for (int i = 0; i < n; i++) {
        const T* s = (const T*)source->get_row(job.y0 + i) + (size_t)line * N;
        double* d = a.data() + (size_t)i * lanes;
        if constexpr (Quad)
          if (i + kPieceAhead < n)
            prefetch_piece((const T*)source->get_row(job.y0 + i + kPieceAhead) + (size_t)line * N, lanes);
        int k = 0;
#ifdef NRV_HAVE_AVX512_PATHS
        if constexpr (Wide && std::is_same_v<T, uint8_t>) k = load_bytes(d, s, lanes);
        if constexpr (Wide && std::is_same_v<T, float>) k = load_floats(d, s, lanes);
#endif
        if constexpr (!Wide) {
          widen_run(d, s, lanes);
          continue;
        }
        for (; k < lanes; k++) d[k] = (double)s[k];
      }
    } else {
      // Sample i of the block's rows: pixel i of each, one after the other.
      int from = 0;  // pixels already moved
#ifdef NRV_HAVE_AVX512_PATHS
      if constexpr (Wide && std::is_same_v<T, uint8_t> && (N == 3 || N == 4))
        if (count == kRowBlock)
          from = load_byte_rows<N>(row_start(source, line), row_offsets(source, line), n, a.data());
      if constexpr (Wide && std::is_same_v<T, float> && (N == 3 || N == 4))
        if (count == kRowBlock)
          from = load_float_rows<N>(row_start(source, line), row_offsets(source, line), n, a.data());
#endif
      if constexpr (!Wide)
        if (count == kRowBlock) from = gather_rows<N, T>(source, line, job.x0, n, a.data());
      for (int c = 0; c < count; c++) {
        const T* s = (const T*)source->get_row(line + c) + (size_t)job.x0 * N;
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
        box_passes_piped<kColumnBlock * N, Wide, Quad>(a, b, sums, n, job.radius, job.power);
      else
        box_passes<kColumnBlock * N, Wide, Quad>(a, b, sums, n, lanes, job.radius, job.power);
    } else if (!job.vertical && count == kRowBlock) {
      if (piped)
        box_passes_piped<kRowBlock * N, Wide, Quad>(a, b, sums, n, job.radius, job.power);
      else
        box_passes<kRowBlock * N, Wide, Quad>(a, b, sums, n, lanes, job.radius, job.power);
    } else
      box_passes(a, b, sums, n, lanes, job.radius, job.power);
    const bool every = k0 == 0 && k1 == N;
    if (job.vertical) {
      for (int i = 0; i < n; i++) {
        T* d = (T*)frame->get_row(job.y0 + i) + (size_t)line * N;
        const double* v = a.data() + (size_t)i * lanes;
        if constexpr (Quad)
          if (i + kPieceAhead < n)
            prefetch_piece((T*)frame->get_row(job.y0 + i + kPieceAhead) + (size_t)line * N, lanes, 1);
        if (every) {
          int j = 0;
#ifdef NRV_HAVE_AVX512_PATHS
          if constexpr (Wide && std::is_same_v<T, uint8_t>) j = store_byte_means(d, v, lanes);
          if constexpr (Wide && std::is_same_v<T, float>) j = store_floats(d, v, lanes);
#endif
          if constexpr (!Wide) {
            store_run(d, v, lanes, stored);
            continue;
          }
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
          from = store_byte_rows<N>(row_start(frame, line), row_offsets(frame, line), n, a.data());
      if constexpr (Wide && std::is_same_v<T, float> && (N == 3 || N == 4))
        if (every && count == kRowBlock)
          from = store_float_rows<N>(row_start(frame, line), row_offsets(frame, line), n, a.data());
#endif
      if constexpr (!Wide)
        if (every && count == kRowBlock)
          from = scatter_rows<N, T>(frame, line, job.x0, n, a.data(), stored);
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

// Columns of whole sums are blurred in wider blocks: each row's piece of a
// block is then several cache lines, which the frame's rows far apart make
// the dearer part of reading a column.
constexpr int kWholeColumnBlock = 64;

// -- Passes over whole numbers ------------------------------------------------
//
// Over an integer model the means of the passes above are those of whole
// numbers: pass p's window sums are sums of pass p - 1's sums, so the
// sums of the last pass, S, are whole numbers and the exact result is
// S / m^power (m = 2 radius + 1) rounded half up.  That is never a half
// (m is odd), and lies at least 1 / (2 m^power) from one, far more than the
// error of the doubles above while whole_lanes says so: the passes in
// doubles and the whole sums divided once at the end, as
// floor((S + (m^power - 1) / 2) / m^power), give the same bits.  The
// whole sums are exact in lanes of 16 or 32 bits (no mean is ever above the
// model's maximum), which hold two or four times as many samples a register
// as doubles and need no product per sample.

// The lanes for a pass over lines of n samples of a model whose largest
// value is `max`: 2 (16 bits) or 4 (32 bits) when the sums fit them and
// the doubles' error is known to stay clear of the rounding, else 0.
// The doubles' error: each pass adds at most u max (3 n + 8) to it (u =
// 2^-53: the running sum's roundings over the line, its first window and
// the product by the rounded 1 / m), and the final + 0.5 u (max + 1); it
// stays below a quarter of 1 / (2 m^power) with room to spare here.
int whole_lanes(int max, int n, int radius, int power) {
  const double m = 2.0 * radius + 1.0;
  double mp = 1;
  for (int p = 0; p < power; p++) mp *= m;  // exact while below 2^53
  const double error = power * (max + 1.0) * (3.0 * n + 9.0) + max + 1.0;  // in units of u
  if (2.0 * mp * error * 4.0 >= 0x1p53) return 0;
  const double top = max * mp + (mp - 1) / 2;  // the largest sum plus the half
  if (top <= 65535.0) return 2;
  if (top <= 4294967295.0) return 4;
  return 0;
}

#ifdef NRV_HAVE_AVX512_PATHS
// Registers of whole-number lanes of L: register k of a run of Lanes lanes
// (the last masked when the run does not fill it), and their sums,
// differences and products.
template <class L, int Lanes>
struct WholeRegs {
  static constexpr int per = 64 / sizeof(L);  // lanes a register
  static constexpr int count = (Lanes + per - 1) / per;
  static constexpr int rest = Lanes - (count - 1) * per;
  static constexpr uint64_t tail = rest == 64 ? ~(uint64_t)0 : (((uint64_t)1 << rest) - 1);
  static constexpr bool words = sizeof(L) == 2;
};

template <class L, int Lanes>
NRV_AVX512 inline __m512i whole_load(const L* p, int k) {
  using R = WholeRegs<L, Lanes>;
  if (k < R::count - 1 || R::rest == R::per) return _mm512_loadu_si512(p + k * R::per);
  if constexpr (R::words) return _mm512_maskz_loadu_epi16((__mmask32)R::tail, p + k * R::per);
  return _mm512_maskz_loadu_epi32((__mmask16)R::tail, p + k * R::per);
}

template <class L, int Lanes>
NRV_AVX512 inline void whole_store(L* p, int k, __m512i v) {
  using R = WholeRegs<L, Lanes>;
  if (k < R::count - 1 || R::rest == R::per) return _mm512_storeu_si512(p + k * R::per, v);
  if constexpr (R::words) return _mm512_mask_storeu_epi16(p + k * R::per, (__mmask32)R::tail, v);
  return _mm512_mask_storeu_epi32(p + k * R::per, (__mmask16)R::tail, v);
}

template <class L>
NRV_AVX512 inline __m512i whole_add(__m512i a, __m512i b) {
  if constexpr (sizeof(L) == 2) return _mm512_add_epi16(a, b);
  return _mm512_add_epi32(a, b);
}

template <class L>
NRV_AVX512 inline __m512i whole_sub(__m512i a, __m512i b) {
  if constexpr (sizeof(L) == 2) return _mm512_sub_epi16(a, b);
  return _mm512_sub_epi32(a, b);
}

template <class L>
NRV_AVX512 inline __m512i whole_times(__m512i a, uint32_t f) {
  if constexpr (sizeof(L) == 2) return _mm512_mullo_epi16(a, _mm512_set1_epi16((short)f));
  return _mm512_mullo_epi32(a, _mm512_set1_epi32((int)f));
}

// One pass of whole_passes over Lanes lanes of L, the sums in registers.
template <class L, int Lanes>
NRV_AVX512 inline void whole_pass_wide(const L* __restrict in, L* __restrict out, int n,
                                       int radius, int inside, uint32_t first, uint32_t beyond) {
  constexpr int V = WholeRegs<L, Lanes>::count;
  const int last = n - 1;
  __m512i s[V];
#pragma GCC unroll 8
  for (int k = 0; k < V; k++) s[k] = whole_times<L>(whole_load<L, Lanes>(in, k), first);
  for (int i = 1; i <= inside; i++)
#pragma GCC unroll 8
    for (int k = 0; k < V; k++) s[k] = whole_add<L>(s[k], whole_load<L, Lanes>(in + (size_t)i * Lanes, k));
  if (beyond)
#pragma GCC unroll 8
    for (int k = 0; k < V; k++)
      s[k] = whole_add<L>(s[k], whole_times<L>(whole_load<L, Lanes>(in + (size_t)last * Lanes, k), beyond));
  for (int i = 0; i < n; i++) {
    const L* a = in + (size_t)std::min((long long)i + radius + 1, (long long)last) * Lanes;
    const L* b = in + (size_t)std::max(i - radius, 0) * Lanes;
    L* o = out + (size_t)i * Lanes;
#pragma GCC unroll 8
    for (int k = 0; k < V; k++) {
      whole_store<L, Lanes>(o, k, s[k]);
      s[k] = whole_sub<L>(whole_add<L>(s[k], whole_load<L, Lanes>(a, k)), whole_load<L, Lanes>(b, k));
    }
  }
}
#endif

// The running sums of a pass of whole_passes over a line, Lanes known when
// compiled: the sums in a local array and the lines apart from it, so that
// the compiler takes the lanes a register at a time.
template <class L, int Lanes>
[[gnu::always_inline]] inline void whole_span(const L* __restrict in, L* __restrict out,
                                              L* __restrict sums, int n, int radius) {
  L s[Lanes];
  for (int k = 0; k < Lanes; k++) s[k] = sums[k];
  const int last = n - 1;
  for (int i = 0; i < n; i++) {
    const L* add = in + (size_t)std::min((long long)i + radius + 1, (long long)last) * Lanes;
    const L* sub = in + (size_t)std::max(i - radius, 0) * Lanes;
    L* o = out + (size_t)i * Lanes;
    for (int k = 0; k < Lanes; k++) {
      o[k] = s[k];
      s[k] = (L)(s[k] + add[k] - sub[k]);
    }
  }
  for (int k = 0; k < Lanes; k++) sums[k] = s[k];
}

// The results of n whole sums of a line as whole_mean gives them, by the
// job's product and shift (magic not 0).
template <class T, class L>
[[gnu::always_inline]] inline void whole_means_by_product(T* __restrict d, const L* __restrict v,
                                                          int n, uint32_t half, uint32_t magic,
                                                          int shift) {
  // Eight at a time (runs of 24 lanes too), then the rest.
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    uint32_t x[8];
    for (int k = 0; k < 8; k++) x[k] = (uint32_t)(v[j + k] + half) * magic >> shift;
    for (int k = 0; k < 8; k++) d[j + k] = (T)x[k];
  }
  for (; j < n; j++) d[j] = (T)((uint32_t)(v[j] + half) * magic >> shift);
}

// The passes of box_passes on whole sums (L: uint16_t or uint32_t lanes):
// the sums stay unscaled, and arithmetic modulo 2^bits gives them exactly
// since every true sum fits.
template <class L, int Lanes = 0, bool Wide = false>
[[gnu::always_inline]] inline void whole_passes(std::vector<L>& a, std::vector<L>& b,
                                                std::vector<L>& sums, int n, int given_lanes,
                                                int radius, int power) {
  const int lanes = Lanes ? Lanes : given_lanes;
  const int last = n - 1;
  const int inside = std::min(radius, last);
  const uint32_t first = (uint32_t)radius + 1, beyond = (uint32_t)(radius - inside);
  if ((int)sums.size() < lanes) sums.resize(lanes);
  L* s = sums.data();
  for (int pass = 0; pass < power; pass++) {
    const L* in = a.data();
    L* out = b.data();
#ifdef NRV_HAVE_AVX512_PATHS
    if constexpr (Wide && Lanes != 0) {
      whole_pass_wide<L, Lanes>(in, out, n, radius, inside, first, beyond);
      a.swap(b);
      continue;
    }
#endif
    for (int k = 0; k < lanes; k++) s[k] = (L)((uint32_t)in[k] * first);
    for (int i = 1; i <= inside; i++)
      for (int k = 0; k < lanes; k++) s[k] = (L)(s[k] + in[(size_t)i * lanes + k]);
    if (beyond)
      for (int k = 0; k < lanes; k++) s[k] = (L)(s[k] + (uint32_t)in[(size_t)last * lanes + k] * beyond);
    if constexpr (Lanes != 0) {
      whole_span<L, Lanes>(in, out, s, n, radius);
      a.swap(b);
      continue;
    }
    for (int i = 0; i < n; i++) {
      const L* add = in + (size_t)std::min((long long)i + radius + 1, (long long)last) * lanes;
      const L* sub = in + (size_t)std::max(i - radius, 0) * lanes;
      L* o = out + (size_t)i * lanes;
      for (int k = 0; k < lanes; k++) {
        o[k] = s[k];
        s[k] = (L)(s[k] + add[k] - sub[k]);
      }
    }
    a.swap(b);
  }
}

// One whole sum's result: (sum + half) / divisor, by the job's product and
// shift where it has them (the same quotient, without a division).
template <class T>
inline T whole_mean(uint32_t sum, const BlurJob& job) {
  if (job.magic) return (T)((uint32_t)(sum + job.half) * job.magic >> job.shift);
  return (T)(((uint64_t)sum + job.half) / job.divisor);
}

#ifdef NRV_HAVE_AVX512_PATHS
// Sixteen quotients x / d of 32-bit whole numbers whose quotient is below
// 2^17: a single-precision estimate (off by well under one) mended by the
// remainder.
NRV_AVX512 inline __m512i whole_quotients(__m512i x, __m512i d, __m512 reciprocal) {
  __m512i q = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepu32_ps(x), reciprocal));
  const __m512i r = _mm512_sub_epi32(x, _mm512_mullo_epi32(q, d));
  const __m512i one = _mm512_set1_epi32(1);
  q = _mm512_mask_sub_epi32(q, _mm512_cmplt_epi32_mask(r, _mm512_setzero_si512()), q, one);
  return _mm512_mask_add_epi32(q, _mm512_cmpge_epi32_mask(r, d), q, one);
}

// The quotients of sixteen numerators by the job's divisor.
NRV_AVX512 inline __m512i whole_quotients(__m512i x, const BlurJob& job) {
  if (job.magic)
    return _mm512_srl_epi32(_mm512_mullo_epi32(x, _mm512_set1_epi32((int)job.magic)),
                            _mm_cvtsi32_si128(job.shift));
  return whole_quotients(x, _mm512_set1_epi32((int)job.divisor), _mm512_set1_ps(job.reciprocal));
}

// Sixteen whole sums of v + 0 .. 15 (eight, zero above, when `eight`) as
// results.
template <class L>
NRV_AVX512 inline __m512i whole_means16(const L* v, const BlurJob& job, bool eight = false) {
  __m512i x;
  if constexpr (sizeof(L) == 2)
    x = eight ? _mm512_cvtepu16_epi32(_mm256_zextsi128_si256(_mm_loadu_si128((const __m128i*)v)))
              : _mm512_cvtepu16_epi32(_mm256_loadu_si256((const __m256i*)v));
  else
    x = eight ? _mm512_zextsi256_si512(_mm256_loadu_si256((const __m256i*)v))
              : _mm512_loadu_si512(v);
  x = _mm512_add_epi32(x, _mm512_set1_epi32((int)job.half));
  return whole_quotients(x, job);
}

// n whole sums stored as results of type T, sixteen a step; the number
// stored is returned.
template <class T, class L>
NRV_AVX512 inline int store_whole_means(T* d, const L* v, int n, const BlurJob& job) {
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m512i q = whole_means16(v + j, job);
    if constexpr (sizeof(T) == 1)
      _mm_storeu_si128((__m128i*)(d + j), _mm512_cvtepi32_epi8(q));
    else
      _mm256_storeu_si256((__m256i*)(d + j), _mm512_cvtepi32_epi16(q));
  }
  return j;
}

// load_byte_rows into whole-number lanes.
template <int N, class L>
NRV_AVX512 inline int load_byte_rows_whole(const uint8_t* base, const long long* offsets, int n,
                                           L* d) {
  static_assert(N == 3 || N == 4);
  const __m512i rows = _mm512_loadu_si512(offsets);
  constexpr int lanes = kRowBlock * N;
  const __m256i packed = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20,
                                          21, 22, 24, 25, 26, 28, 29, 30, 0, 0, 0, 0, 0, 0, 0, 0);
  const int count = N == 4 ? n : n - 1;
  for (int i = 0; i < count; i++) {
    __m256i px = _mm512_i64gather_epi32(rows, base + (size_t)i * N, 1);
    if constexpr (N == 3) px = _mm256_permutexvar_epi8(packed, px);
    L* o = d + (size_t)i * lanes;
    if constexpr (sizeof(L) == 2) {
      _mm512_mask_storeu_epi16(o, (__mmask32)(((uint64_t)1 << lanes) - 1), _mm512_cvtepu8_epi16(px));
    } else {
      _mm512_storeu_si512(o, _mm512_cvtepu8_epi32(_mm256_castsi256_si128(px)));
      _mm512_mask_storeu_epi32(o + 16, (__mmask16)((1u << (lanes - 16)) - 1),
                               _mm512_cvtepu8_epi32(_mm256_extracti128_si256(px, 1)));
    }
  }
  return count;
}

// store_byte_rows from whole-number lanes.
template <int N, class L>
NRV_AVX512 inline int store_byte_rows_whole(uint8_t* base, const long long* offsets, int n,
                                            const L* v, const BlurJob& job) {
  static_assert(N == 3 || N == 4);
  const __m512i rows = _mm512_loadu_si512(offsets);
  constexpr int lanes = kRowBlock * N;
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12, 12,
                                          13, 14, 15, 15, 16, 17, 18, 18, 19, 20, 21, 21, 22, 23, 23);
  const int count = N == 4 ? n : n - 1;
  for (int i = 0; i < count; i++) {
    const L* s = v + (size_t)i * lanes;
    const __m128i b0 = _mm512_cvtepi32_epi8(whole_means16(s, job));
    const __m128i b1 = _mm512_cvtepi32_epi8(whole_means16(s + 16, job, N == 3));
    __m256i px = _mm256_inserti128_si256(_mm256_castsi128_si256(b0), b1, 1);
    if constexpr (N == 3) px = _mm256_permutexvar_epi8(spread, px);
    _mm512_i64scatter_epi32(base + (size_t)i * N, rows, px, 1);
  }
  return count;
}
#endif

// Whether a block's lines of n samples stream through rings within the
// budget (the window inside the line; otherwise whole_passes over the line).
inline bool whole_streams(int n, int radius, int power, int lanes, int lane_bytes) {
  return radius <= n - 1 && pipe_ring(radius) * lanes * lane_bytes * power <= ((size_t)1 << 20);
}

#ifdef NRV_HAVE_AVX512_PATHS
// -- The passes over whole sums streamed along the lines ------------------
//
// Sample i of a block of lines is read from the frame, goes through every
// pass and is written back as soon as the windows around it are complete:
// the source samples and each pass's sums but the last wait in rings a
// little longer than a window (as in box_passes_piped), and the last
// pass's sums go straight to the frame.  Nothing of the block leaves the
// first caches, and the frame is read and written once.  The results are
// those of whole_passes (the same exact sums).  Reading stays ahead of
// writing, so the frame may be its own source.

// Up to sixteen results (q, 32-bit lanes) stored as T.
template <class T>
NRV_AVX512 inline void put_results(T* d, __m512i q, int valid) {
  if constexpr (sizeof(T) == 1) {
    const __m128i b = _mm512_cvtepi32_epi8(q);
    if (valid == 16)
      _mm_storeu_si128((__m128i*)d, b);
    else
      _mm_mask_storeu_epi8(d, (__mmask16)((1u << valid) - 1), b);
  } else {
    const __m256i w = _mm512_cvtepi32_epi16(q);
    if (valid == 16)
      _mm256_storeu_si256((__m256i*)d, w);
    else
      _mm256_mask_storeu_epi16(d, (__mmask16)((1u << valid) - 1), w);
  }
}

// The results of the sums in registers s (Lanes lanes of L) stored as T.
template <class T, class L, int Lanes>
NRV_AVX512 inline void store_whole_regs(T* d, const __m512i* s, const BlurJob& job) {
  using R = WholeRegs<L, Lanes>;
  const __m512i half = _mm512_set1_epi32((int)job.half);
#pragma GCC unroll 16
  for (int k = 0; k < R::count; k++) {
    const int lanes = k < R::count - 1 ? R::per : R::rest;
    if constexpr (R::words) {
      const __m512i lo = _mm512_add_epi32(_mm512_cvtepu16_epi32(_mm512_castsi512_si256(s[k])), half);
      put_results(d + k * R::per, whole_quotients(lo, job), std::min(16, lanes));
      if (lanes > 16) {
        const __m512i hi = _mm512_add_epi32(_mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(s[k], 1)), half);
        put_results(d + k * R::per + 16, whole_quotients(hi, job), lanes - 16);
      }
    } else {
      put_results(d + k * R::per, whole_quotients(_mm512_add_epi32(s[k], half), job), lanes);
    }
  }
}

// Lanes values of T widened to L.
template <class T, class L, int Lanes>
NRV_AVX512 inline void widen(const T* __restrict s, L* __restrict d) {
  for (int k = 0; k < Lanes; k++) d[k] = s[k];
}

// A block of columns: sample i is the block's piece of row y0 + i.
template <class M, class L, int Lanes>
struct ColumnSamples {
  using T = typename M::type;
  const VFrame* source;
  VFrame* frame;
  int y0;
  size_t at;  // the block's first component in a row
  const BlurJob* job;
  NRV_AVX512 void load(int i, L* slot) const {
    widen<T, L, Lanes>((const T*)source->get_row(y0 + i) + at, slot);
  }
  NRV_AVX512 void store(int i, const __m512i* s) const {
    store_whole_regs<T, L, Lanes>((T*)frame->get_row(y0 + i) + at, s, *job);
  }
};

// Word j of eight rows' three components from the rows' four: word j % 3
// of row j / 3.
struct WordsFourToThree {
  alignas(64) uint16_t at[32];
  constexpr WordsFourToThree() : at() {
    for (int j = 0; j < 32; j++) at[j] = (uint16_t)(j < 24 ? 4 * (j / 3) + j % 3 : 0);
  }
};
alignas(64) inline constexpr WordsFourToThree kWordsFourToThreeTable{};
inline constexpr const uint16_t* kWordsFourToThree = kWordsFourToThreeTable.at;

// A block of Rows rows of N-byte pixels (N 3 or 4): sample i is pixel
// x0 + i of each row in turn.  With 16-bit lanes sixteen pixels of every
// row are read along the row and turned in registers; with 32-bit lanes
// (eight rows) a pixel of the eight rows is one gather (a three-byte pixel
// as four bytes, the fourth in the next pixel, so the last pixel of a row
// one byte at a time).
template <int N, class L, int Rows = kRowBlock>
struct ByteRowSamples {
  static_assert(Rows % 8 == 0 && (sizeof(L) == 2 || Rows == 8));
  static constexpr int Lanes = Rows * N;
  const uint8_t* source[Rows];  // the box's first pixel in each row
  uint8_t* frame[Rows];
  long long source_offsets[Rows], frame_offsets[Rows];  // from row 0
  int n;
  const BlurJob* job;
  // 16-bit lanes: sixteen pixels, each group of eight rows turned by an
  // 8 x 8 transpose of 64-bit words (four 16-bit components each) for each
  // half of the pixels, waiting in `staged` (a pixel's groups one after
  // the other, four components a row).
  mutable uint16_t staged[16][Rows * 4];
  NRV_AVX512 void stage(int i0) const {
    const int count = std::min(16, n - i0);
    const __mmask64 bytes = count * N == 64 ? ~(__mmask64)0 : (((__mmask64)1 << (count * N)) - 1);
    const __m512i spread = _mm512_load_si512(yuv_vector512_indices.spread);
    for (int g = 0; g < Rows / 8; g++) {
      __m512i w[2][8];
      for (int c = 0; c < 8; c++) {
        __m512i px = _mm512_maskz_loadu_epi8(bytes, source[8 * g + c] + (size_t)i0 * N);
        if constexpr (N == 3) px = _mm512_permutexvar_epi8(spread, px);
        w[0][c] = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(px));
        w[1][c] = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(px, 1));
      }
      for (int h = 0; h < 2; h++) {
        const __m512i* a = w[h];
        __m512i t[8];
        for (int c = 0; c < 4; c++) {
          t[2 * c] = _mm512_unpacklo_epi64(a[2 * c], a[2 * c + 1]);
          t[2 * c + 1] = _mm512_unpackhi_epi64(a[2 * c], a[2 * c + 1]);
        }
        // t[2c + o], lane L: rows 2c, 2c + 1 of pixel 2L + o.
        for (int o = 0; o < 2; o++) {
          const __m512i u0 = _mm512_shuffle_i64x2(t[o], t[2 + o], 0x88);
          const __m512i u1 = _mm512_shuffle_i64x2(t[o], t[2 + o], 0xdd);
          const __m512i v0 = _mm512_shuffle_i64x2(t[4 + o], t[6 + o], 0x88);
          const __m512i v1 = _mm512_shuffle_i64x2(t[4 + o], t[6 + o], 0xdd);
          const int base = 8 * h + o;
          _mm512_storeu_si512(staged[base + 0] + 32 * g, _mm512_shuffle_i64x2(u0, v0, 0x88));
          _mm512_storeu_si512(staged[base + 4] + 32 * g, _mm512_shuffle_i64x2(u0, v0, 0xdd));
          _mm512_storeu_si512(staged[base + 2] + 32 * g, _mm512_shuffle_i64x2(u1, v1, 0x88));
          _mm512_storeu_si512(staged[base + 6] + 32 * g, _mm512_shuffle_i64x2(u1, v1, 0xdd));
        }
      }
    }
  }
  NRV_AVX512 void load(int i, L* slot) const {
    if constexpr (sizeof(L) == 2) {
      if ((i & 15) == 0) stage(i);
      for (int g = 0; g < Rows / 8; g++) {
        const __m512i px = _mm512_loadu_si512(staged[i & 15] + 32 * g);
        if constexpr (N == 4) {
          _mm512_storeu_si512(slot + 32 * g, px);
        } else {
          // Four components a row to three.
          const __m512i pack = _mm512_load_si512(kWordsFourToThree);
          _mm512_mask_storeu_epi16(slot + 24 * g, (__mmask32)0xffffff, _mm512_permutexvar_epi16(pack, px));
        }
      }
      return;
    } else {
    if (N == 3 && i == n - 1) {
      for (int c = 0; c < kRowBlock; c++)
        for (int k = 0; k < N; k++) slot[c * N + k] = source[c][(size_t)i * N + k];
      return;
    }
    const __m256i packed = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20,
                                            21, 22, 24, 25, 26, 28, 29, 30, 0, 0, 0, 0, 0, 0, 0, 0);
    __m256i px = _mm512_i64gather_epi32(_mm512_loadu_si512(source_offsets), source[0] + (size_t)i * N, 1);
    if constexpr (N == 3) px = _mm256_permutexvar_epi8(packed, px);
    if constexpr (sizeof(L) == 2) {
      _mm512_mask_storeu_epi16(slot, (__mmask32)(((uint64_t)1 << Lanes) - 1), _mm512_cvtepu8_epi16(px));
    } else {
      _mm512_storeu_si512(slot, _mm512_cvtepu8_epi32(_mm256_castsi256_si128(px)));
      _mm512_mask_storeu_epi32(slot + 16, (__mmask16)((1u << (Lanes - 16)) - 1),
                               _mm512_cvtepu8_epi32(_mm256_extracti128_si256(px, 1)));
    }
    }
  }
  // The results of sixteen pixels wait in `tile` (pixel p's rows in
  // turn, N bytes each) and go to each row at once, turned by gathers from
  // the tile, which cost far less than a scatter per pixel.
  mutable uint8_t tile[16 * Lanes + 4];
  NRV_AVX512 void store(int i, const __m512i* s) const {
    store_whole_regs<uint8_t, L, Lanes>(tile + (size_t)(i & 15) * Lanes, s, *job);
    if ((i & 15) != 15 && i != n - 1) return;
    const int i0 = i & ~15, count = i - i0 + 1;
    const __mmask16 pixels = (__mmask16)((1u << count) - 1);
    const __m512i at = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                          _mm512_set1_epi32(Lanes));
    // Three-byte pixels: the first three bytes of each gathered word.
    const __m512i packed = _mm512_load_si512(yuv_vector512_indices.pack);
    const __mmask64 bytes = count * N == 64 ? ~(__mmask64)0 : (((__mmask64)1 << (count * N)) - 1);
    for (int c = 0; c < Rows; c++) {
      __m512i px = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), pixels,
                                               _mm512_add_epi32(at, _mm512_set1_epi32(c * N)), tile, 1);
      if constexpr (N == 3) px = _mm512_permutexvar_epi8(packed, px);
      _mm512_mask_storeu_epi8(frame[c] + (size_t)i0 * N, bytes, px);
    }
  }
};

// The passes of whole_passes over n samples of a block, streamed.
template <class L, int Lanes, class Samples>
NRV_AVX512 void whole_stream(const Samples& io, int n, int radius, int power, std::vector<L>& work) {
  using R = WholeRegs<L, Lanes>;
  constexpr int V = R::count;
  const size_t ring = pipe_ring(radius), rmask = ring - 1;
  const size_t keep = (size_t)V * R::per;  // one pass's sums
  const size_t need = (size_t)power * ring * Lanes + (size_t)power * keep;
  if (work.size() < need) work.resize(need);
  L* rings = work.data();  // ring 0 the source, ring p pass p's sums (p < power)
  L* state = rings + (size_t)power * ring * Lanes;
  const int last = n - 1;
  const uint32_t first = (uint32_t)radius + 1;
  int made[RegionBlur::max_power + 1] = {};  // samples read, then each pass's outputs
  while (made[power] < n) {
    int upto = std::min(n, made[0] + kPipeStep);
    upto = (int)std::min<long long>(upto, (long long)std::max(made[1] - radius, 0) + ring);
    for (int i = made[0]; i < upto; i++) io.load(i, rings + ((size_t)i & rmask) * Lanes);
    made[0] = std::max(made[0], upto);
    for (int p = 1; p <= power; p++) {
      const L* in = rings + (size_t)(p - 1) * ring * Lanes;
      const int ready = made[p - 1];
      int to = ready == n ? n : ready - radius - 1;
      to = std::min(to, made[p] + kPipeStep);
      if (p < power)
        to = (int)std::min<long long>(to, (long long)std::max(made[p + 1] - radius, 0) + ring);
      if (to <= made[p]) continue;
      L* sums = state + (size_t)(p - 1) * keep;
      __m512i s[V];
      if (made[p] == 0) {
#pragma GCC unroll 16
        for (int k = 0; k < V; k++) s[k] = whole_times<L>(whole_load<L, Lanes>(in, k), first);
        for (int i = 1; i <= radius; i++)
#pragma GCC unroll 16
          for (int k = 0; k < V; k++)
            s[k] = whole_add<L>(s[k], whole_load<L, Lanes>(in + ((size_t)i & rmask) * Lanes, k));
      } else {
#pragma GCC unroll 16
        for (int k = 0; k < V; k++) s[k] = _mm512_loadu_si512(sums + (size_t)k * R::per);
      }
      L* out = p < power ? rings + (size_t)p * ring * Lanes : nullptr;
      for (int i = made[p]; i < to; i++) {
        const L* a = in + ((size_t)std::min(i + radius + 1, last) & rmask) * Lanes;
        const L* b = in + ((size_t)std::max(i - radius, 0) & rmask) * Lanes;
        if (out) {
#pragma GCC unroll 16
          for (int k = 0; k < V; k++) whole_store<L, Lanes>(out + ((size_t)i & rmask) * Lanes, k, s[k]);
        } else {
          io.store(i, s);
        }
#pragma GCC unroll 16
        for (int k = 0; k < V; k++)
          s[k] = whole_sub<L>(whole_add<L>(s[k], whole_load<L, Lanes>(a, k)), whole_load<L, Lanes>(b, k));
      }
#pragma GCC unroll 16
      for (int k = 0; k < V; k++) _mm512_storeu_si512(sums + (size_t)k * R::per, s[k]);
      made[p] = to;
    }
  }
}

// A block of `count` columns from `line` on, streamed; the columns done are
// returned (0 when the block does not stream).
template <class M, class L, int Columns>
NRV_AVX512 int stream_columns(const BlurJob& job, int line, int count, std::vector<L>& work) {
  constexpr int Lanes = Columns * M::components;
  const int n = job.y1 - job.y0;
  if (count < Columns || !whole_streams(n, job.radius, job.power, Lanes, sizeof(L))) return 0;
  const ColumnSamples<M, L, Lanes> io{job.source, job.frame, job.y0, (size_t)line * M::components, &job};
  whole_stream<L, Lanes>(io, n, job.radius, job.power, work);
  return Columns;
}

// A block of Rows 8-bit rows from `line` on, streamed; false when it does
// not stream.
template <class M, class L, int Rows = kRowBlock>
NRV_AVX512 bool stream_rows(const BlurJob& job, int line, int count, std::vector<L>& work) {
  constexpr int N = M::components;
  if constexpr (sizeof(typename M::type) != 1 || (N != 3 && N != 4) ||
                (sizeof(L) != 2 && Rows != 8)) {
    return false;
  } else {
    const int n = job.x1 - job.x0;
    if (count < Rows || !whole_streams(n, job.radius, job.power, Rows * N, sizeof(L))) return false;
    ByteRowSamples<N, L, Rows> io;
    for (int c = 0; c < Rows; c++) {
      io.source[c] = job.source->get_row(line + c) + (size_t)job.x0 * N;
      io.frame[c] = job.frame->get_row(line + c) + (size_t)job.x0 * N;
      io.source_offsets[c] = io.source[c] - io.source[0];
      io.frame_offsets[c] = io.frame[c] - io.frame[0];
    }
    io.n = n;
    io.job = &job;
    whole_stream<L, Rows * N>(io, n, job.radius, job.power, work);
    return true;
  }
}
#endif

// The results of step i of the whole lanes at v (whole_mean's, by the job's
// product and shift) into pixel i of kRowBlock rows, the other way round.
template <int N, class T, class L>
[[gnu::always_inline]] inline int scatter_row_means(VFrame* frame, int line, int x0, int n,
                                                    const L* __restrict v, const BlurJob& job) {
  constexpr int Lanes = kRowBlock * N;
  T* rows[kRowBlock];
  for (int c = 0; c < kRowBlock; c++) rows[c] = (T*)frame->get_row(line + c) + (size_t)x0 * N;
  const uint32_t half = job.half, magic = job.magic;
  const int shift = job.shift;
  for (int i = 0; i < n; i++) {
    T step[Lanes];
    whole_means_by_product(step, v + (size_t)i * Lanes, Lanes, half, magic, shift);
    for (int c = 0; c < kRowBlock; c++) memcpy(rows[c] + (size_t)i * N, step + c * N, sizeof(T) * N);
  }
  return n;
}

#ifdef NRV_HAVE_AVX2_PATHS
// -- The streamed passes with AVX2 ------------------------------------------
//
// whole_stream's passes in 256-bit registers, where the 512-bit forms do not
// run: the same exact sums in the same rings, so the same results.

// Registers of whole-number lanes of L, 256 bits each: register k of a run
// of Lanes lanes, the last one a half register (128 bits) when the run
// ends there.
template <class L, int Lanes>
struct QuadRegs {
  static constexpr int per = 32 / sizeof(L);  // lanes a register
  static constexpr int count = (Lanes + per - 1) / per;
  static constexpr int rest = Lanes - (count - 1) * per;
  static_assert(rest == per || 2 * rest == per);
};

template <class L, int Lanes>
NRV_AVX2 inline __m256i quad_load(const L* p, int k) {
  using R = QuadRegs<L, Lanes>;
  if (k < R::count - 1 || R::rest == R::per) return _mm256_loadu_si256((const __m256i*)(p + k * R::per));
  return _mm256_zextsi128_si256(_mm_loadu_si128((const __m128i*)(p + k * R::per)));
}

template <class L, int Lanes>
NRV_AVX2 inline void quad_store(L* p, int k, __m256i v) {
  using R = QuadRegs<L, Lanes>;
  if (k < R::count - 1 || R::rest == R::per) return _mm256_storeu_si256((__m256i*)(p + k * R::per), v);
  _mm_storeu_si128((__m128i*)(p + k * R::per), _mm256_castsi256_si128(v));
}

template <class L>
NRV_AVX2 inline __m256i quad_add(__m256i a, __m256i b) {
  if constexpr (sizeof(L) == 2) return _mm256_add_epi16(a, b);
  return _mm256_add_epi32(a, b);
}

template <class L>
NRV_AVX2 inline __m256i quad_sub(__m256i a, __m256i b) {
  if constexpr (sizeof(L) == 2) return _mm256_sub_epi16(a, b);
  return _mm256_sub_epi32(a, b);
}

template <class L>
NRV_AVX2 inline __m256i quad_times(__m256i a, uint32_t f) {
  if constexpr (sizeof(L) == 2) return _mm256_mullo_epi16(a, _mm256_set1_epi16((short)f));
  return _mm256_mullo_epi32(a, _mm256_set1_epi32((int)f));
}

// Eight quotients (x + half) / divisor of 32-bit whole numbers, as
// whole_mean gives them: by the job's product and shift, else by a
// single-precision estimate (off by well under one; x converted in two
// exact halves, as the processor has no unsigned conversion) mended by the
// remainder.
NRV_AVX2 inline __m256i quad_quotients(__m256i x, const BlurJob& job) {
  x = _mm256_add_epi32(x, _mm256_set1_epi32((int)job.half));
  if (job.magic)
    return _mm256_srl_epi32(_mm256_mullo_epi32(x, _mm256_set1_epi32((int)job.magic)),
                            _mm_cvtsi32_si128(job.shift));
  const __m256i d = _mm256_set1_epi32((int)job.divisor);
  const __m256 high = _mm256_cvtepi32_ps(_mm256_srli_epi32(x, 16));
  const __m256 low = _mm256_cvtepi32_ps(_mm256_and_si256(x, _mm256_set1_epi32(0xffff)));
  const __m256 xf = _mm256_add_ps(_mm256_mul_ps(high, _mm256_set1_ps(65536.0f)), low);
  __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(xf, _mm256_set1_ps(job.reciprocal)));
  const __m256i r = _mm256_sub_epi32(x, _mm256_mullo_epi32(q, d));
  q = _mm256_add_epi32(q, _mm256_cmpgt_epi32(_mm256_setzero_si256(), r));  // r < 0: one less
  return _mm256_sub_epi32(q, _mm256_cmpgt_epi32(r, _mm256_sub_epi32(d, _mm256_set1_epi32(1))));
}

// Eight results (32-bit lanes, each within T) stored as T.
template <class T>
NRV_AVX2 inline void quad_put8(T* d, __m256i q) {
  const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
  if constexpr (sizeof(T) == 1)
    _mm_storel_epi64((__m128i*)d, _mm_packus_epi16(w, w));
  else
    _mm_storeu_si128((__m128i*)d, w);
}

// The results of the sums in registers s (Lanes lanes of L) stored as T.
template <class T, class L, int Lanes>
NRV_AVX2 inline void quad_store_results(T* d, const __m256i* s, const BlurJob& job) {
  using R = QuadRegs<L, Lanes>;
  if constexpr (sizeof(L) == 2 && sizeof(T) == 1) {
    // Sixteen results a register within the 16-bit lanes: the high half of
    // the product by magic16, shifted by the rest of shift16.
    if (job.magic16) {
      const __m256i half = _mm256_set1_epi16((short)job.half);
      const __m256i magic = _mm256_set1_epi16((short)job.magic16);
      const __m128i shift = _mm_cvtsi32_si128(job.shift16 - 16);
#pragma GCC unroll 16
      for (int k = 0; k < R::count; k++) {
        const __m256i q = _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(s[k], half), magic), shift);
        const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        if (k < R::count - 1 || R::rest == R::per)
          _mm_storeu_si128((__m128i*)(d + k * R::per), b);
        else
          _mm_storel_epi64((__m128i*)(d + k * R::per), b);
      }
      return;
    }
  }
#pragma GCC unroll 16
  for (int k = 0; k < R::count; k++) {
    const int lanes = k < R::count - 1 ? R::per : R::rest;
    T* o = d + k * R::per;
    if constexpr (sizeof(L) == 2) {
      quad_put8(o, quad_quotients(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(s[k])), job));
      if (lanes > 8)
        quad_put8(o + 8, quad_quotients(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(s[k], 1)), job));
    } else {
      quad_put8(o, quad_quotients(s[k], job));
    }
  }
}

// A block of columns, as ColumnSamples, for the 256-bit passes.
template <class M, class L, int Lanes>
struct QuadColumnSamples {
  using T = typename M::type;
  const VFrame* source;
  VFrame* frame;
  int y0, n;
  size_t at;  // the block's first component in a row
  const BlurJob* job;
  NRV_AVX2 void load(int i, L* __restrict slot) const {
    const T* __restrict s = (const T*)source->get_row(y0 + i) + at;
    if (i + kPieceAhead < n) prefetch_piece((const T*)source->get_row(y0 + i + kPieceAhead) + at, Lanes);
    for (int k = 0; k < Lanes; k++) slot[k] = s[k];
  }
  NRV_AVX2 void store(int i, const __m256i* s) const {
    quad_store_results<T, L, Lanes>((T*)frame->get_row(y0 + i) + at, s, *job);
  }
};

// whole_stream's passes over n samples of a block, 256 bits a step.
template <class L, int Lanes, class Samples>
NRV_AVX2 void whole_stream_quad(const Samples& io, int n, int radius, int power, std::vector<L>& work) {
  using R = QuadRegs<L, Lanes>;
  constexpr int V = R::count;
  const size_t ring = pipe_ring(radius), rmask = ring - 1;
  const size_t keep = (size_t)V * R::per;  // one pass's sums
  const size_t need = (size_t)power * ring * Lanes + (size_t)power * keep;
  if (work.size() < need) work.resize(need);
  L* rings = work.data();  // ring 0 the source, ring p pass p's sums (p < power)
  L* state = rings + (size_t)power * ring * Lanes;
  const int last = n - 1;
  const uint32_t first = (uint32_t)radius + 1;
  int made[RegionBlur::max_power + 1] = {};  // samples read, then each pass's outputs
  while (made[power] < n) {
    int upto = std::min(n, made[0] + kPipeStep);
    upto = (int)std::min<long long>(upto, (long long)std::max(made[1] - radius, 0) + ring);
    for (int i = made[0]; i < upto; i++) io.load(i, rings + ((size_t)i & rmask) * Lanes);
    made[0] = std::max(made[0], upto);
    for (int p = 1; p <= power; p++) {
      const L* in = rings + (size_t)(p - 1) * ring * Lanes;
      const int ready = made[p - 1];
      int to = ready == n ? n : ready - radius - 1;
      to = std::min(to, made[p] + kPipeStep);
      if (p < power)
        to = (int)std::min<long long>(to, (long long)std::max(made[p + 1] - radius, 0) + ring);
      if (to <= made[p]) continue;
      L* sums = state + (size_t)(p - 1) * keep;
      __m256i s[V];
      if (made[p] == 0) {
#pragma GCC unroll 16
        for (int k = 0; k < V; k++) s[k] = quad_times<L>(quad_load<L, Lanes>(in, k), first);
        for (int i = 1; i <= radius; i++)
#pragma GCC unroll 16
          for (int k = 0; k < V; k++)
            s[k] = quad_add<L>(s[k], quad_load<L, Lanes>(in + ((size_t)i & rmask) * Lanes, k));
      } else {
#pragma GCC unroll 16
        for (int k = 0; k < V; k++) s[k] = _mm256_loadu_si256((const __m256i*)(sums + (size_t)k * R::per));
      }
      L* out = p < power ? rings + (size_t)p * ring * Lanes : nullptr;
      for (int i = made[p]; i < to; i++) {
        const L* a = in + ((size_t)std::min(i + radius + 1, last) & rmask) * Lanes;
        const L* b = in + ((size_t)std::max(i - radius, 0) & rmask) * Lanes;
        if (out) {
#pragma GCC unroll 16
          for (int k = 0; k < V; k++) quad_store<L, Lanes>(out + ((size_t)i & rmask) * Lanes, k, s[k]);
        } else {
          io.store(i, s);
        }
#pragma GCC unroll 16
        for (int k = 0; k < V; k++)
          s[k] = quad_sub<L>(quad_add<L>(s[k], quad_load<L, Lanes>(a, k)), quad_load<L, Lanes>(b, k));
      }
#pragma GCC unroll 16
      for (int k = 0; k < V; k++) _mm256_storeu_si256((__m256i*)(sums + (size_t)k * R::per), s[k]);
      made[p] = to;
    }
  }
}

// A block of `count` columns from `line` on, streamed with AVX2; the columns
// done are returned (0 when the block does not stream).
template <class M, class L, int Columns>
NRV_AVX2 int stream_columns_quad(const BlurJob& job, int line, int count, std::vector<L>& work) {
  constexpr int Lanes = Columns * M::components;
  const int n = job.y1 - job.y0;
  if (count < Columns || !whole_streams(n, job.radius, job.power, Lanes, sizeof(L))) return 0;
  const QuadColumnSamples<M, L, Lanes> io{job.source, job.frame, job.y0, n, (size_t)line * M::components, &job};
  whole_stream_quad<L, Lanes>(io, n, job.radius, job.power, work);
  return Columns;
}

// Eight registers of eight 32-bit words turned about the diagonal: word j
// of register k to word k of register j.
NRV_AVX2 inline void quad_transpose8(__m256i r[8]) {
  __m256i t[8], u[8];
  for (int k = 0; k < 8; k += 2) {
    t[k] = _mm256_unpacklo_epi32(r[k], r[k + 1]);
    t[k + 1] = _mm256_unpackhi_epi32(r[k], r[k + 1]);
  }
  for (int k = 0; k < 8; k += 4) {
    u[k] = _mm256_unpacklo_epi64(t[k], t[k + 2]);
    u[k + 1] = _mm256_unpackhi_epi64(t[k], t[k + 2]);
    u[k + 2] = _mm256_unpacklo_epi64(t[k + 1], t[k + 3]);
    u[k + 3] = _mm256_unpackhi_epi64(t[k + 1], t[k + 3]);
  }
  for (int k = 0; k < 4; k++) {
    r[k] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x20);
    r[k + 4] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x31);
  }
}

// A block of eight rows of N-byte pixels (N 3 or 4) in lanes of L, as
// ByteRowSamples, for the 256-bit passes: eight pixels of every row are
// read along the row (a three-byte pixel spread to four bytes) and turned
// by an 8 x 8 transpose of 32-bit words, and their results wait in a tile
// and go to each row the same way.  The last pixels of a row, fewer than
// eight, go through a buffer so that nothing past the box is touched.
template <int N, class L>
struct QuadByteRowSamples {
  static_assert(N == 3 || N == 4);
  static constexpr int Rows = kRowBlock, Lanes = Rows * N;
  const uint8_t* source[Rows];  // the box's first pixel in each row
  uint8_t* frame[Rows];
  int n;
  const BlurJob* job;
  alignas(32) mutable uint8_t staged[8][32];  // pixel p: row c's four bytes at 4 c
  alignas(32) mutable uint8_t tile[8][32];    // pixel p's results: row c's at N c
  // Three bytes of each four and back, within each 128-bit half.
  NRV_AVX2 static __m256i spread_half() {
    return _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  }
  NRV_AVX2 static __m256i pack_half() {
    return _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                            0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  }
  // 24 bytes in four-byte words, the fourth byte 0, and back.
  NRV_AVX2 static __m256i spread24(__m256i x) {
    return _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0)),
                               spread_half());
  }
  NRV_AVX2 static __m256i pack24(__m256i x) {
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(x, pack_half()),
                                       _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  }
  NRV_AVX2 void stage(int i0) const {
    const int count = std::min(8, n - i0);
    __m256i r[8];
    for (int c = 0; c < Rows; c++) {
      const uint8_t* p = source[c] + (size_t)i0 * N;
      alignas(32) uint8_t rest[32] = {};
      if (count < 8) {
        memcpy(rest, p, (size_t)count * N);
        p = rest;
      }
      if constexpr (N == 4)
        r[c] = _mm256_loadu_si256((const __m256i*)p);
      else
        r[c] = _mm256_shuffle_epi8(
            _mm256_setr_m128i(_mm_loadu_si128((const __m128i*)p),
                              _mm_srli_si128(_mm_loadu_si128((const __m128i*)(p + 8)), 4)),
            spread_half());
    }
    quad_transpose8(r);
    for (int k = 0; k < 8; k++) _mm256_store_si256((__m256i*)staged[k], r[k]);
  }
  NRV_AVX2 void load(int i, uint32_t* slot) const {
    if ((i & 7) == 0) stage(i);
    __m256i px = _mm256_load_si256((const __m256i*)staged[i & 7]);
    if constexpr (N == 3) px = pack24(px);
    const __m128i low = _mm256_castsi256_si128(px), high = _mm256_extracti128_si256(px, 1);
    _mm256_storeu_si256((__m256i*)slot, _mm256_cvtepu8_epi32(low));
    _mm256_storeu_si256((__m256i*)(slot + 8), _mm256_cvtepu8_epi32(_mm_srli_si128(low, 8)));
    _mm256_storeu_si256((__m256i*)(slot + 16), _mm256_cvtepu8_epi32(high));
    if constexpr (N == 4)
      _mm256_storeu_si256((__m256i*)(slot + 24), _mm256_cvtepu8_epi32(_mm_srli_si128(high, 8)));
  }
  NRV_AVX2 void load(int i, uint16_t* slot) const {
    if ((i & 7) == 0) stage(i);
    __m256i px = _mm256_load_si256((const __m256i*)staged[i & 7]);
    if constexpr (N == 3) px = pack24(px);
    _mm256_storeu_si256((__m256i*)slot, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(px)));
    const __m256i high = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(px, 1));
    if constexpr (N == 4)
      _mm256_storeu_si256((__m256i*)(slot + 16), high);
    else
      _mm_storeu_si128((__m128i*)(slot + 16), _mm256_castsi256_si128(high));
  }
  NRV_AVX2 void store(int i, const __m256i* s) const {
    quad_store_results<uint8_t, L, Lanes>(tile[i & 7], s, *job);
    if ((i & 7) != 7 && i != n - 1) return;
    const int i0 = i & ~7, count = i - i0 + 1;
    __m256i r[8];
    for (int k = 0; k < 8; k++) {
      r[k] = _mm256_load_si256((const __m256i*)tile[k]);
      if constexpr (N == 3) r[k] = spread24(r[k]);
    }
    quad_transpose8(r);
    for (int c = 0; c < Rows; c++) {
      uint8_t* d = frame[c] + (size_t)i0 * N;
      const __m256i px = N == 3 ? pack24(r[c]) : r[c];
      if (count == 8) {
        if constexpr (N == 4) {
          _mm256_storeu_si256((__m256i*)d, px);
        } else {
          _mm_storeu_si128((__m128i*)d, _mm256_castsi256_si128(px));
          _mm_storel_epi64((__m128i*)(d + 16), _mm256_extracti128_si256(px, 1));
        }
        continue;
      }
      alignas(32) uint8_t rest[32];
      _mm256_store_si256((__m256i*)rest, px);
      memcpy(d, rest, (size_t)count * N);
    }
  }
};

// A block of eight 8-bit rows from `line` on, streamed with AVX2; false
// when it does not stream.
template <class M, class L>
NRV_AVX2 bool stream_rows_quad(const BlurJob& job, int line, int count, std::vector<L>& work) {
  constexpr int N = M::components;
  if constexpr (sizeof(typename M::type) != 1 || (N != 3 && N != 4)) {
    return false;
  } else {
    const int n = job.x1 - job.x0;
    if (count < kRowBlock || !whole_streams(n, job.radius, job.power, kRowBlock * N, sizeof(L)))
      return false;
    QuadByteRowSamples<N, L> io;
    for (int c = 0; c < kRowBlock; c++) {
      io.source[c] = job.source->get_row(line + c) + (size_t)job.x0 * N;
      io.frame[c] = job.frame->get_row(line + c) + (size_t)job.x0 * N;
    }
    io.n = n;
    io.job = &job;
    whole_stream_quad<L, kRowBlock * N>(io, n, job.radius, job.power, work);
    return true;
  }
}
#endif

// blur_lines_body's work on whole sums in lanes of L.
template <class M, class L, bool Wide, bool Quad = false>
[[gnu::always_inline]] inline void whole_lines_body(const BlurJob& job, int line1, int line2,
                                                    std::vector<L>& a, std::vector<L>& b,
                                                    std::vector<L>& sums) {
  using T = typename M::type;
  constexpr int N = M::components;
  static_assert(!M::is_float);
  VFrame* frame = job.frame;
  const VFrame* source = job.source;
  const int n = job.vertical ? job.y1 - job.y0 : job.x1 - job.x0;
  if (n <= 0) return;
  const int block = job.vertical ? kWholeColumnBlock : kRowBlock;
  const size_t need = (size_t)n * N * block;
  if (a.size() < need) a.resize(need);
  if (b.size() < need) b.resize(need);
  const int k0 = job.channel >= 0 && job.channel < N ? job.channel : 0;
  const int k1 = job.channel >= 0 && job.channel < N ? job.channel + 1 : N;
  const bool every = k0 == 0 && k1 == N;
#ifdef NRV_HAVE_AVX512_PATHS
  auto row_start = [&](const VFrame* f, int line) {
    return const_cast<uint8_t*>(f->get_row(line)) + (size_t)job.x0 * N * sizeof(T);
  };
  long long offsets[kRowBlock];
  auto row_offsets = [&](const VFrame* f, int line) -> const long long* {
    for (int c = 0; c < kRowBlock; c++) offsets[c] = f->get_row(line + c) - f->get_row(line);
    return offsets;
  };
#endif
  for (int line = line1; line < line2; line += block) {
    int count = std::min(block, line2 - line);
#ifdef NRV_HAVE_AVX512_PATHS
    if constexpr (Wide) {
      if (every && job.vertical) {
        // Wide blocks, then narrower ones, then the rest as below.
        if (int done = stream_columns<M, L, kWholeColumnBlock>(job, line, count, a)) {
          line += done - block;
          continue;
        }
        if (int done = stream_columns<M, L, kColumnBlock>(job, line, count, a)) {
          line += done - block;
          continue;
        }
      }
      if (every && !job.vertical && stream_rows<M, L, 2 * kRowBlock>(job, line, line2 - line, a)) {
        line += kRowBlock;
        continue;
      }
      if (every && !job.vertical && stream_rows<M, L>(job, line, count, a)) continue;
    }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if constexpr (Quad && !Wide) {
      // Blocks of as many columns as keep their sums in the registers.
      constexpr int Columns = sizeof(L) == 2 ? 32 : kColumnBlock;
      if (every && job.vertical) {
        if (int done = stream_columns_quad<M, L, Columns>(job, line, count, a)) {
          line += done - block;
          continue;
        }
      }
      if (every && !job.vertical && stream_rows_quad<M, L>(job, line, count, a)) continue;
    }
#endif
    const int lanes = count * N;
    if (job.vertical) {
      for (int i = 0; i < n; i++) {
        const T* s = (const T*)source->get_row(job.y0 + i) + (size_t)line * N;
        if constexpr (Quad)
          if (i + kPieceAhead < n)
            prefetch_piece((const T*)source->get_row(job.y0 + i + kPieceAhead) + (size_t)line * N, lanes);
        widen_run(a.data() + (size_t)i * lanes, s, lanes);
      }
    } else {
      int from = 0;
#ifdef NRV_HAVE_AVX512_PATHS
      if constexpr (Wide && sizeof(T) == 1 && (N == 3 || N == 4))
        if (count == kRowBlock)
          from = load_byte_rows_whole<N>(row_start(source, line), row_offsets(source, line), n,
                                         a.data());
#endif
      if constexpr (!Wide)
        if (count == kRowBlock) from = gather_rows<N, T>(source, line, job.x0, n, a.data());
      for (int c = 0; c < count; c++) {
        const T* s = (const T*)source->get_row(line + c) + (size_t)job.x0 * N;
        L* d = a.data() + (size_t)c * N;
        for (int i = from; i < n; i++)
          for (int k = 0; k < N; k++) d[(size_t)i * lanes + k] = s[(size_t)i * N + k];
      }
    }
    if (job.vertical && count == kWholeColumnBlock)
      whole_passes<L, kWholeColumnBlock * N, Wide>(a, b, sums, n, lanes, job.radius, job.power);
    else if (!job.vertical && count == kRowBlock)
      whole_passes<L, kRowBlock * N, Wide>(a, b, sums, n, lanes, job.radius, job.power);
    else
      whole_passes<L>(a, b, sums, n, lanes, job.radius, job.power);
    if (job.vertical) {
      for (int i = 0; i < n; i++) {
        T* d = (T*)frame->get_row(job.y0 + i) + (size_t)line * N;
        const L* v = a.data() + (size_t)i * lanes;
        if constexpr (Quad)
          if (i + kPieceAhead < n)
            prefetch_piece((T*)frame->get_row(job.y0 + i + kPieceAhead) + (size_t)line * N, lanes, 1);
        if (every) {
          int j = 0;
#ifdef NRV_HAVE_AVX512_PATHS
          if constexpr (Wide) j = store_whole_means(d, v, lanes, job);
#endif
          if (job.magic && j == 0) {
            whole_means_by_product(d, v, lanes, job.half, job.magic, job.shift);
            continue;
          }
          for (; j < lanes; j++) d[j] = whole_mean<T>(v[j], job);
          continue;
        }
        for (int c = 0; c < count; c++)
          for (int k = k0; k < k1; k++) d[c * N + k] = whole_mean<T>(v[c * N + k], job);
      }
    } else {
      int from = 0;
#ifdef NRV_HAVE_AVX512_PATHS
      if constexpr (Wide && sizeof(T) == 1 && (N == 3 || N == 4))
        if (every && count == kRowBlock)
          from = store_byte_rows_whole<N>(row_start(frame, line), row_offsets(frame, line), n,
                                          a.data(), job);
#endif
      if constexpr (!Wide)
        if (every && count == kRowBlock && job.magic)
          from = scatter_row_means<N, T>(frame, line, job.x0, n, a.data(), job);
      for (int c = 0; c < count; c++) {
        T* d = (T*)frame->get_row(line + c) + (size_t)job.x0 * N;
        const L* v = a.data() + (size_t)c * N;
        for (int i = every ? from : 0; i < n; i++)
          for (int k = k0; k < k1; k++) d[(size_t)i * N + k] = whole_mean<T>(v[(size_t)i * lanes + k], job);
      }
    }
  }
}

template <class M, class L>
void whole_lines(const BlurJob& job, int line1, int line2, std::vector<L>& a, std::vector<L>& b,
                 std::vector<L>& sums) {
  whole_lines_body<M, L, false>(job, line1, line2, a, b, sums);
}

#ifdef NRV_HAVE_AVX512_PATHS
template <class M, class L>
NRV_AVX512 void whole_lines_wide(const BlurJob& job, int line1, int line2, std::vector<L>& a,
                                 std::vector<L>& b, std::vector<L>& sums) {
  whole_lines_body<M, L, true>(job, line1, line2, a, b, sums);
}
#endif

template <class M>
void blur_lines(const BlurJob& job, int line1, int line2, std::vector<double>& a, std::vector<double>& b,
                std::vector<double>& sums) {
  blur_lines_body<M, false>(job, line1, line2, a, b, sums);
}

#ifdef NRV_HAVE_AVX2_PATHS
// The plain forms' loops, whose lanes the compiler lays out in 256-bit
// registers; each lane keeps its operations (no fused multiply-add).
template <class M, class L>
NRV_AVX2 void whole_lines_quad(const BlurJob& job, int line1, int line2, std::vector<L>& a,
                               std::vector<L>& b, std::vector<L>& sums) {
  whole_lines_body<M, L, false, true>(job, line1, line2, a, b, sums);
}

template <class M>
NRV_AVX2 void blur_lines_quad(const BlurJob& job, int line1, int line2, std::vector<double>& a,
                              std::vector<double>& b, std::vector<double>& sums) {
  blur_lines_body<M, false, true>(job, line1, line2, a, b, sums);
}
#endif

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
  std::vector<uint16_t> a16, b16, sums16;
  std::vector<uint32_t> a32, b32, sums32;
};

class RegionBlurServer : public LoadServer {
 public:
  // Four packages a client: a client that wakes late or is held up leaves
  // its share to the others.
  explicit RegionBlurServer(int cpus) : LoadServer(cpus, cpus * 4) {}
  void init_packages() override {
    const int first = job.vertical ? job.x0 : job.y0;
    const int count = job.vertical ? job.x1 - job.x0 : job.y1 - job.y0;
    const int n = get_total_packages();
    // Bands of whole blocks of lines, so that no package but the last ends
    // in a narrower block.
    const int block = job.vertical ? (job.whole ? kWholeColumnBlock : kColumnBlock) : kRowBlock;
    const int blocks = (count + block - 1) / block;
    for (int i = 0; i < n; i++) {
      auto* p = static_cast<RegionBlurPackage*>(get_package(i));
      const RowBand band = row_band(blocks, i, n);
      p->line1 = first + std::min(band.row1 * block, count);
      p->line2 = first + std::min(band.row2 * block, count);
    }
  }
  LoadClient* new_client() override { return new RegionBlurUnit(this); }
  LoadPackage* new_package() override { return new RegionBlurPackage; }
  BlurJob job;
};

void RegionBlurUnit::process_package(LoadPackage* package) {
  auto* p = static_cast<RegionBlurPackage*>(package);
  const BlurJob& job = static_cast<RegionBlurServer*>(get_server())->job;
  const bool wide = job.wide;
  cmodel_dispatch<kBlurModels>(job.frame->get_color_model(), [&](auto model) {
    using M = decltype(model);
    if constexpr (!M::is_float) {
      if (job.whole) {
#ifdef NRV_HAVE_AVX512_PATHS
        if (wide) {
          if (job.whole == 2) return whole_lines_wide<M>(job, p->line1, p->line2, a16, b16, sums16);
          return whole_lines_wide<M>(job, p->line1, p->line2, a32, b32, sums32);
        }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
        if (job.quad) {
          if (job.whole == 2) return whole_lines_quad<M>(job, p->line1, p->line2, a16, b16, sums16);
          return whole_lines_quad<M>(job, p->line1, p->line2, a32, b32, sums32);
        }
#endif
        if (job.whole == 2) return whole_lines<M>(job, p->line1, p->line2, a16, b16, sums16);
        return whole_lines<M>(job, p->line1, p->line2, a32, b32, sums32);
      }
    }
#ifdef NRV_HAVE_AVX512_PATHS
    if (wide) return blur_lines_wide<M>(job, p->line1, p->line2, a, b, sums);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if (job.quad) return blur_lines_quad<M>(job, p->line1, p->line2, a, b, sums);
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
  const int model = dst->get_color_model();
  // The box clipped to the frame; the far edges in 64 bits.
  const long long fx1 = std::min((long long)x + w, (long long)dst->get_w());
  const long long fy1 = std::min((long long)y + h, (long long)dst->get_h());
  const long long fx0 = std::max((long long)x, 0LL);
  const long long fy0 = std::max((long long)y, 0LL);
  const bool blurs = cmodel_in<kBlurModels>(model) && radius > 0 && w > 0 && h > 0 &&
                     fx1 > fx0 && fy1 > fy0;
  // A source of the frame's own shape is read where it lies and only what
  // lies outside the box copied; anything else is first taken into dst.
  const int components = KT_CModels::components(model);
  const bool every = channel < 0 || channel >= components;
  const bool apart = blurs && every && dst != src && src->get_w() == dst->get_w() &&
                     src->get_h() == dst->get_h() && src->get_color_model() == model;
  if (!apart) {
    if (dst != src && dst->copy_from(src)) return 1;
    if (!cmodel_in<kBlurModels>(model)) return 1;
    if (!blurs) return 0;
    src = dst;
  } else {
    dst->get_params()->copy_from(src->get_params());
    const size_t pixel = KT_CModels::calculate_pixelsize(model);
    const size_t row = (size_t)dst->get_w() * pixel;
    for (int r = 0; r < dst->get_h(); r++) {
      if (r < fy0 || r >= fy1) {
        memcpy(dst->get_row(r), src->get_row(r), row);
        continue;
      }
      memcpy(dst->get_row(r), src->get_row(r), (size_t)fx0 * pixel);
      memcpy(dst->get_row(r) + (size_t)fx1 * pixel, src->get_row(r) + (size_t)fx1 * pixel,
             row - (size_t)fx1 * pixel);
    }
  }
  BlurJob& job = server->job;
  job.frame = dst;
  job.source = src;
  job.vertical = vertical;
  job.radius = std::min(radius, max_radius);
  job.power = std::clamp(power, 1, max_power);
  job.channel = channel;
  job.x0 = (int)fx0, job.y0 = (int)fy0, job.x1 = (int)fx1, job.y1 = (int)fy1;
  job.wide = use_vector == 1 && yuv_vector512_usable();
  job.quad = !job.wide && use_vector && avx2_usable();
  job.whole = 0;
  if (whole_sums && KT_CModels::calculate_max(model) > 1) {
    const int n = vertical ? job.y1 - job.y0 : job.x1 - job.x0;
    job.whole = whole_lanes(KT_CModels::calculate_max(model), n, job.radius, job.power);
    if (job.whole) {
      uint64_t mp = 1;
      for (int p = 0; p < job.power; p++) mp *= (uint64_t)(2 * job.radius + 1);
      job.divisor = (uint32_t)mp;
      job.half = (uint32_t)((mp - 1) / 2);
      job.reciprocal = 1.0f / (float)mp;
      // With m = ceil(2^k / d) = (2^k + e) / d, x m / 2^k = x / d + x e / (d 2^k),
      // and x e < 2^k keeps the added part below 1 / d, too little to reach
      // the next whole number from a remainder of at most d - 1.
      const uint64_t top = (uint64_t)KT_CModels::calculate_max(model) * mp + job.half;
      job.magic = 0;
      for (int k = 31; k >= 0 && !job.magic; k--) {
        const uint64_t m = (((uint64_t)1 << k) + mp - 1) / mp, e = m * mp - ((uint64_t)1 << k);
        if (top * m < ((uint64_t)1 << 32) && top * e < ((uint64_t)1 << k)) job.magic = (uint32_t)m, job.shift = k;
      }
      job.magic16 = 0;
      for (int k = 31; k >= 16 && !job.magic16 && top < 65536; k--) {
        const uint64_t m = (((uint64_t)1 << k) + mp - 1) / mp, e = m * mp - ((uint64_t)1 << k);
        if (m < 65536 && top * e < ((uint64_t)1 << k)) job.magic16 = (uint32_t)m, job.shift16 = k;
      }
    }
  }
  server->process_packages();
  job.frame = nullptr;
  job.source = nullptr;
  return 0;
}
