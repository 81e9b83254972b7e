// DownSampleServer: the block-average engine.
#include "downsampleengine.h"

#include "colormodels.h"
#include "vectorforms.h"
#include "vframe.h"
#include "yuvvector512.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// The first grid line at or after -size: the same grid, without walking a
// far offset cell by cell.
int64_t first_line(int64_t offset, int64_t size) {
  int64_t start = offset - size;
  if (start < -size) start += ((-size - start + size - 1) / size) * size;
  return start;
}

// sum / count of integer samples, rounded down as the integer division of
// the non-negative sum does: by a 64-bit reciprocal of the count, exact
// while sum * count < 2^64 (sums of 16-bit samples, counts below 2^24), the
// division itself for other counts.
class CellDivider {
 public:
  void set(int64_t count) {
    if (count == n) return;
    n = count;
    plain = count <= 1 || count >= (1 << 24);
    if (!plain) magic = UINT64_MAX / (uint64_t)count + 1;
  }
  int64_t operator()(int64_t sum) const {
    if (plain) return sum / n;
    return (int64_t)(((unsigned __int128)(uint64_t)sum * magic) >> 64);
  }

 private:
  int64_t n = 0;
  uint64_t magic = 0;
  bool plain = true;
};

// The interior of a grid row, its whole cells of h pixels, in vectors of
// samples from a cell's first sample on.  For the sums, sixteen 32-bit lanes
// a vector: which lanes hold the first pixel of a cell (first, count of
// them), repeating every `sum_period` vectors.  For spreading the cells'
// results (kept N a cell) over the samples, `lanes` lanes a vector (16 for
// 32-bit results, 32 for 16-bit, 64 for 8-bit): lane i of vector p takes
// lane spread[p][i] of the results from its first cell, first_cell[p], on;
// repeating every `period` vectors, `cells` cells.  Cells of two or more
// pixels, up to 16 (the tables' size).
struct CellLanes {
  static constexpr int kMaxWidth = 16;
  int h = 0, n = 0, lanes = 0;
  int sum_period = 0, period = 0, cells = 0;
  uint16_t first[64];
  uint8_t count[64];
  int32_t first_cell[64];
  alignas(64) unsigned char spread[64][64];

  bool set(int width, int components, int lanes_a_vector) {
    h = n = 0;
    if (width < 2 || width > kMaxWidth) return false;
    const int size = width * components;
    auto common = [size](int power) {
      while (size % power) power /= 2;
      return power;
    };
    sum_period = size / common(16);
    for (int p = 0; p < sum_period; p++) {
      first[p] = 0;
      for (int i = 0; i < 16; i++)
        if ((16 * p + i) % size < components) first[p] |= (uint16_t)(1u << i);
      count[p] = (uint8_t)__builtin_popcount(first[p]);
    }
    lanes = lanes_a_vector;
    period = size / common(lanes);
    cells = lanes * period / size;
    for (int p = 0; p < period; p++) {
      const int o = lanes * p;
      first_cell[p] = o / size;
      for (int i = 0; i < lanes; i++) {
        const int j = o + i;
        const int from = (j / size - o / size) * components + j % components;
        if (from >= lanes) return false;
        if (lanes == 16) ((int32_t*)spread[p])[i] = from;
        else if (lanes == 32) ((uint16_t*)spread[p])[i] = (uint16_t)from;
        else spread[p][i] = (unsigned char)from;
      }
    }
    h = width, n = components;
    return true;
  }
};

// sum / count for sums up to `most`, by one 32-bit factor: the quotient is
// (sum * factor) >> shift, with factor = ceil(2^shift / count) and
// e = factor * count - 2^shift.  Writing sum = q count + r (0 <= r < count),
// sum * factor / 2^shift = q + (r + sum e / 2^shift) / count, and where
// most * e < 2^shift the fraction lies in [0, 1): the quotient is q, the
// integer division's, for every sum up to most.  set() looks for the least
// shift that gives such a factor below 2^32, and says whether there is one.
class LaneDivider {
 public:
  bool set(uint64_t count, uint64_t most) {
    if (count == n && most == top) return ok;
    n = count, top = most, ok = false;
    if (count == 0 || most > UINT32_MAX) return false;
    for (int s = 0; s < 64; s++) {
      const unsigned __int128 power = (unsigned __int128)1 << s;
      const unsigned __int128 f = (power + count - 1) / count;
      if (f > UINT32_MAX) break;
      const unsigned __int128 e = f * count - power;
      if ((unsigned __int128)most * e < power) {
        factor = (uint32_t)f, shift = s, ok = true;
        break;
      }
    }
    return ok;
  }
  uint32_t operator()(uint32_t sum) const { return (uint32_t)(((uint64_t)sum * factor) >> shift); }
  uint32_t factor = 1;
  int shift = 0;

 private:
  uint64_t n = 0, top = 0;
  bool ok = false;
};

#ifdef NRV_HAVE_AVX512_PATHS
// The lanes below n of 16 (all from 16 on, none below 1).
inline __mmask16 lanes_below(int64_t n) {
  return n >= 16 ? (__mmask16)0xffff : n <= 0 ? (__mmask16)0 : (__mmask16)((1u << n) - 1);
}
inline __mmask32 lanes_below32(int64_t n) {
  return n >= 32 ? ~(__mmask32)0 : n <= 0 ? (__mmask32)0 : (__mmask32)((1u << n) - 1);
}
inline __mmask64 lanes_below64(int64_t n) {
  return n >= 64 ? ~(__mmask64)0 : n <= 0 ? (__mmask64)0 : (__mmask64)((1ull << n) - 1);
}

// (x * factor) >> shift in each 32-bit lane, by the exact 64-bit products of
// the even and the odd lanes; the quotients fit 32 bits (LaneDivider).
NRV_AVX512 inline __m512i divide_lanes(__m512i x, __m512i factor, __m128i shift) {
  const __m512i even = _mm512_srl_epi64(_mm512_mul_epu32(x, factor), shift);
  const __m512i odd = _mm512_srl_epi64(_mm512_mul_epu32(_mm512_srli_epi64(x, 32), factor), shift);
  return _mm512_or_si512(even, _mm512_slli_epi64(odd, 32));
}

// Every sample of the interior from its cell's result, L.lanes a vector
// (results kept N a cell, read a vector at a time from a vector's first
// cell on).
template <int N, class T>
NRV_AVX512 inline void spread_cells(const T* results, int64_t total, const CellLanes& L, T* out) {
  int p = 0;
  int64_t period_cell = 0;
  for (int64_t o = 0; o < total; o += 64 / sizeof(T)) {
    const T* from = results + (period_cell + L.first_cell[p]) * N;
    const __m512i index = _mm512_load_si512(L.spread[p]);
    if constexpr (std::is_same_v<T, float>) {
      _mm512_mask_storeu_ps(out + o, lanes_below(total - o), _mm512_permutexvar_ps(index, _mm512_loadu_ps(from)));
    } else if constexpr (sizeof(T) == 1) {
      const __m512i v = _mm512_permutexvar_epi8(index, _mm512_loadu_si512(from));
      if (total - o >= 64) _mm512_storeu_si512(out + o, v);
      else _mm512_mask_storeu_epi8(out + o, lanes_below64(total - o), v);
    } else {
      const __m512i v = _mm512_permutexvar_epi16(index, _mm512_loadu_si512(from));
      if (total - o >= 32) _mm512_storeu_si512(out + o, v);
      else _mm512_mask_storeu_epi16(out + o, lanes_below32(total - o), v);
    }
    if (++p == L.period) p = 0, period_cell += L.cells;
  }
}

// The rows' sums of sixteen samples from sample at + o of the rows on (the
// lanes from total - o on 0, read nothing).
template <class T>
NRV_AVX512 inline __m512i column_sums(unsigned char* const* in, int row1, int row2, int64_t at, int64_t total,
                                      int64_t o) {
  __m512i c = _mm512_setzero_si512();
  const __mmask16 k = lanes_below(total - o);
  for (int i = row1; i < row2; i++) {
    const T* p = (const T*)in[i] + at + o;
    if constexpr (sizeof(T) == 1)
      c = _mm512_add_epi32(c, _mm512_cvtepu8_epi32(k == 0xffff ? _mm_loadu_si128((const __m128i*)p)
                                                                : _mm_maskz_loadu_epi8(k, p)));
    else
      c = _mm512_add_epi32(c, _mm512_cvtepu16_epi32(k == 0xffff ? _mm256_loadu_si256((const __m256i*)p)
                                                                 : _mm256_maskz_loadu_epi16(k, p)));
  }
  return c;
}

// The cells' sums of the interior (whole cells from sample `at` of the
// grid row's rows on, `total` samples), N a cell in `sums` (which takes 16
// lanes past its last cell): the rows added sixteen samples a step, and in
// every lane the h columns from there on, from the step's vector and the
// next by lane shifts; the lanes of each cell's first pixel kept.
template <int N, int H, class T>
NRV_AVX512 void add_narrow_cells(unsigned char* const* in, int row1, int row2, int64_t at, int64_t total,
                                 const CellLanes& L, uint32_t* sums) {
  static_assert((H - 1) * N <= 16, "a cell within two vectors");
  int64_t kept = 0;
  int p = 0;
  __m512i now = column_sums<T>(in, row1, row2, at, total, 0);
  for (int64_t o = 0; o < total; o += 16) {
    const __m512i next = o + 16 < total ? column_sums<T>(in, row1, row2, at, total, o + 16) : _mm512_setzero_si512();
    __m512i sum = now;
    if constexpr (H > 1) sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(next, now, N));
    if constexpr (H > 2) sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(next, now, 2 * N));
    if constexpr (H > 3) sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(next, now, 3 * N));
    if constexpr (H > 4) {
      if constexpr (4 * N == 16) sum = _mm512_add_epi32(sum, next);
      else sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(next, now, (4 * N) % 16));
    }
    _mm512_storeu_si512(sums + kept, _mm512_maskz_compress_epi32(L.first[p], sum));
    kept += L.count[p];
    if (++p == L.sum_period) p = 0;
    now = next;
  }
}

// The same from a row of column sums, for cells of any width up to
// CellLanes::kMaxWidth (h loads a vector: from 8 pixels on no faster than
// the cells one by one).
template <int N>
NRV_AVX512 void add_cells(const uint32_t* col, int64_t total, const CellLanes& L, uint32_t* sums) {
  const int h = L.h;
  const int64_t reach = (int64_t)(h - 1) * N;
  int64_t kept = 0, o = 0;
  int p = 0;
  for (; o + 16 + reach <= total; o += 16) {
    __m512i sum = _mm512_loadu_si512(col + o);
    for (int x = 1; x < h; x++) sum = _mm512_add_epi32(sum, _mm512_loadu_si512(col + o + x * N));
    _mm512_storeu_si512(sums + kept, _mm512_maskz_compress_epi32(L.first[p], sum));
    kept += L.count[p];
    if (++p == L.sum_period) p = 0;
  }
  for (; o < total; o += 16) {
    __m512i sum = _mm512_setzero_si512();
    for (int x = 0; x < h; x++)
      sum = _mm512_add_epi32(sum, _mm512_maskz_loadu_epi32(lanes_below(total - o - x * N), col + o + x * N));
    _mm512_storeu_si512(sums + kept, _mm512_maskz_compress_epi32(L.first[p], sum));
    kept += L.count[p];
    if (++p == L.sum_period) p = 0;
  }
}

// The cells' sums divided, as samples, N a cell in `means` (which takes a
// vector past its last cell).
template <class T>
NRV_AVX512 void divide_cells(const uint32_t* sums, int64_t results, const LaneDivider& divide, T* means) {
  const __m512i factor = _mm512_set1_epi64(divide.factor);
  const __m128i shift = _mm_cvtsi32_si128(divide.shift);
  for (int64_t t = 0; t < results; t += 16) {
    const __m512i q = divide_lanes(_mm512_loadu_si512(sums + t), factor, shift);
    if constexpr (sizeof(T) == 1) _mm_storeu_si128((__m128i*)(means + t), _mm512_cvtepi32_epi8(q));
    else _mm256_storeu_si256((__m256i*)(means + t), _mm512_cvtepi32_epi16(q));
  }
}
#endif

// Integer models, a grid row of cells at a time: the samples of its rows
// added column by column (a loop the compiler makes into vector steps), the
// columns of each cell added and divided, one output row made of the means
// and copied into the grid row's rows (or, with a channel switched off,
// its switched-on channels written into each).  An integer sum does not
// hang on the order of its terms, so this is the cell-by-cell average.
// With Wide, the whole cells between the edges of a grid row (all of one
// size, so of one divisor) go through the vector forms above, 32-bit sums
// and an exact 32-bit factor for the division, where the sums fit and the
// cells are 2 to kWideCells pixels wide; cells of up to 5 pixels without the
// row of column sums.  With Avx2, the column sums eight a 256-bit step and
// the whole cells of any width by whole_cells_256, where the sums fit and
// the exact factor exists.
// room: the client's, for the column sums, the row of means and the cells'
// sums and means.  Column: the type of the column sums, wide enough for the
// grid row's samples.
constexpr int kWideCells = 7;

#ifdef NRV_HAVE_AVX2_PATHS
// c[j] += p[j] for j below n, eight 32-bit sums a 256-bit step (the samples
// widened first); First: c[j] = p[j], for the first row of a sum.
template <class T, bool First = false>
NRV_AVX2 void add_row_256(uint32_t* c, const T* p, long n) {
  long j = 0;
  for (; j + 8 <= n; j += 8) {
    __m256i v;
    if constexpr (sizeof(T) == 1) v = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(p + j)));
    else v = _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)(p + j)));
    __m256i* at = (__m256i*)(c + j);
    _mm256_storeu_si256(at, First ? v : _mm256_add_epi32(_mm256_loadu_si256(at), v));
  }
  for (; j < n; j++) c[j] = First ? p[j] : c[j] + p[j];
}

// The means of `cells` whole cells of h pixels from the column sums at col
// (N a pixel) into made, a pixel at a time in a 128-bit register: the h
// pixels' sums added, each divided by the exact 32-bit factor (LaneDivider;
// every sum is at most its `most`), and the pixel of means stored h times.
// Four lanes are loaded and stored whatever N is: a pixel of three
// components reads one column sum past it and writes one sample past it,
// which the next pixel's store (or the caller's next cells, or the room
// left past the row) takes.
template <int N, class T>
NRV_AVX2 void whole_cells_256(const uint32_t* col, int64_t cells, int h, const LaneDivider& divide, T* made) {
  static_assert(N <= 4 && sizeof(T) <= 2, "up to four 8- or 16-bit components");
  const __m128i factor = _mm_set1_epi64x((long long)divide.factor);
  const __m128i shift = _mm_cvtsi32_si128(divide.shift);
  for (int64_t k = 0; k < cells; k++, col += h * N, made += h * N) {
    __m128i sum = _mm_loadu_si128((const __m128i*)col);
    for (int x = 1; x < h; x++) sum = _mm_add_epi32(sum, _mm_loadu_si128((const __m128i*)(col + x * N)));
    // (sum * factor) >> shift for the even lanes and the odd ones.
    const __m128i even = _mm_srl_epi64(_mm_mul_epu32(sum, factor), shift);
    const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(sum, 32), factor), shift);
    const __m128i mean = _mm_blend_epi16(even, _mm_slli_epi64(odd, 32), 0xcc);
    const __m128i words = _mm_packus_epi32(mean, mean);
    if constexpr (sizeof(T) == 1) {
      const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
      for (int x = 0; x < h; x++) memcpy(made + x * N, &bytes, 4);
    } else {
      for (int x = 0; x < h; x++) _mm_storel_epi64((__m128i*)(made + x * N), words);
    }
  }
}
#endif

template <class M, class Column, bool Wide, bool Avx2 = false>
[[gnu::always_inline]] inline void average_columns_body(DownSampleServer* s, std::vector<unsigned char>& room,
                                                        int y1, int y2) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int W = s->output->get_w(), H = s->output->get_h();
  const bool on[4] = {s->r != 0, s->g != 0, s->b != 0, N == 4 && s->a != 0};
  const bool all_on = on[0] && on[1] && on[2] && (N == 3 || on[3]);
  const int64_t v = s->vertical, h = s->horizontal;
  const int64_t x_start = first_line(s->horizontal_x, h);
  // What the grid covers of a row: from its first column in a cell on.
  const int64_t begin = std::max<int64_t>(x_start, 0);
  if (begin >= W) return;
  const long samples = (long)(W - begin) * N;
  const size_t sum_bytes = (size_t)samples * sizeof(Column);
  // The cells' sums and means after the row of means, each from a 64-byte
  // boundary and with a vector's room past the last cell.
  const size_t sums_at = (sum_bytes + (size_t)samples * sizeof(T) + 63) / 64 * 64;
  const size_t means_at = sums_at + ((size_t)samples + 64) * sizeof(uint32_t);
  // whole_cells_256 takes one sample past the row of means and reads one
  // column sum past the sums (in the row of means).
  const size_t bytes = Wide ? means_at + ((size_t)samples + 64) * sizeof(T)
                            : sum_bytes + ((size_t)samples + (Avx2 ? 4 : 0)) * sizeof(T);
  if (room.size() < bytes) room.resize(bytes);
  Column* columns = reinterpret_cast<Column*>(room.data());
  T* made = reinterpret_cast<T*>(room.data() + sum_bytes);
  CellDivider divide;
  // The column sums of the columns from left up to right.
  auto add_columns = [&](int row1, int row2, int64_t left, int64_t right) {
    Column* c = columns + (left - begin) * N;
    const long n = (long)(right - left) * N;
#ifdef NRV_HAVE_AVX2_PATHS
    if constexpr (Avx2 && std::is_same_v<Column, uint32_t>) {
      // The first row's samples are the sums' start (row2 > row1).
      add_row_256<T, true>(c, (const T*)s->input->get_row(row1) + left * N, n);
      for (int i = row1 + 1; i < row2; i++) add_row_256<T>(c, (const T*)s->input->get_row(i) + left * N, n);
      return;
    }
#endif
    std::fill(c, c + n, Column(0));
    for (int i = row1; i < row2; i++) {
      const T* p = (const T*)s->input->get_row(i) + left * N;
      for (long j = 0; j < n; j++) c[j] += p[j];
    }
  };
  // The cells from left (the first column of the grid in a cell, or a grid
  // line) up to right, one at a time.
  auto cells_one_by_one = [&](const int64_t rows, int64_t left, const int64_t right) {
    for (int64_t cell_end = std::min<int64_t>(x_start + ((left - x_start) / h + 1) * h, right); left < right;
         left = cell_end, cell_end = std::min<int64_t>(cell_end + h, right)) {
      int64_t sum[4] = {};
      const Column* c0 = columns + (left - begin) * N;
      for (int64_t x = left; x < cell_end; x++, c0 += N)
        for (int c = 0; c < N; c++) sum[c] += c0[c];
      divide.set(rows * (cell_end - left));
      T mean[4];
      for (int c = 0; c < N; c++) mean[c] = (T)divide(sum[c]);
      T* q = made + (left - begin) * N;
      for (int64_t x = left; x < cell_end; x++, q += N)
        for (int c = 0; c < N; c++) q[c] = mean[c];
    }
  };
  // The whole cells: from the first grid line at or after begin.
  const int64_t first = x_start + (begin - x_start + h - 1) / h * h;
  const int64_t whole = first < W ? (W - first) / h : 0;
  const int64_t tail = first + whole * h;
  LaneDivider lane_divide;
  (void)tail;
#ifdef NRV_HAVE_AVX512_PATHS
  CellLanes lanes;
  const bool lanes_ok = Wide && std::is_same_v<Column, uint32_t> && h <= kWideCells && lanes.set((int)h, N, 64 / sizeof(T));
  uint32_t* cell_sums = reinterpret_cast<uint32_t*>(room.data() + sums_at);
  T* cell_means = reinterpret_cast<T*>(room.data() + means_at);
#endif
  for (int64_t y = y1; y < y2; y += v) {
    const int row1 = (int)std::max<int64_t>(y, 0), row2 = (int)std::min<int64_t>(y + v, H);
    if (row2 <= row1) continue;
    const int64_t rows = row2 - row1;
    bool done = false;
#ifdef NRV_HAVE_AVX512_PATHS
    if constexpr (Wide && std::is_same_v<Column, uint32_t>) {
      if (lanes_ok && whole > 0 && lane_divide.set((uint64_t)(rows * h), (uint64_t)(rows * h) * M::max)) {
        const int64_t at = first * N, total = whole * h * N;
        add_columns(row1, row2, begin, first);
        cells_one_by_one(rows, begin, first);
        switch (h) {
          case 2: add_narrow_cells<N, 2, T>(s->input->get_rows(), row1, row2, at, total, lanes, cell_sums); break;
          case 3: add_narrow_cells<N, 3, T>(s->input->get_rows(), row1, row2, at, total, lanes, cell_sums); break;
          case 4: add_narrow_cells<N, 4, T>(s->input->get_rows(), row1, row2, at, total, lanes, cell_sums); break;
          case 5: add_narrow_cells<N, 5, T>(s->input->get_rows(), row1, row2, at, total, lanes, cell_sums); break;
          default:
            add_columns(row1, row2, first, tail);
            add_cells<N>(columns + (first - begin) * N, total, lanes, cell_sums);
        }
        divide_cells(cell_sums, whole * N, lane_divide, cell_means);
        spread_cells<N>(cell_means, total, lanes, made + (first - begin) * N);
        add_columns(row1, row2, tail, W);
        cells_one_by_one(rows, tail, W);
        done = true;
      }
    }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if constexpr (Avx2 && std::is_same_v<Column, uint32_t>) {
      if (whole > 0 && lane_divide.set((uint64_t)(rows * h), (uint64_t)(rows * h) * M::max)) {
        add_columns(row1, row2, begin, W);
        cells_one_by_one(rows, begin, first);
        whole_cells_256<N, T>(columns + (first - begin) * N, whole, (int)h, lane_divide, made + (first - begin) * N);
        cells_one_by_one(rows, tail, W);
        done = true;
      }
    }
#endif
    if (!done) {
      add_columns(row1, row2, begin, W);
      cells_one_by_one(rows, begin, W);
    }
    for (int i = row1; i < row2; i++) {
      T* p = (T*)s->output->get_row(i) + begin * N;
      if (all_on) {
        memcpy(p, made, (size_t)samples * sizeof(T));
        continue;
      }
      for (long j = 0; j < samples; j += N)
        for (int c = 0; c < N; c++)
          if (on[c]) p[j + c] = made[j + c];
    }
  }
}

template <class M, class Column>
void average_columns(DownSampleServer* s, std::vector<unsigned char>& room, int y1, int y2) {
  average_columns_body<M, Column, false>(s, room, y1, y2);
}

#ifdef NRV_HAVE_AVX512_PATHS
// The same sums sixteen columns a step, and the whole cells in lanes.
template <class M, class Column>
NRV_AVX512 void average_columns_wide(DownSampleServer* s, std::vector<unsigned char>& room, int y1, int y2) {
  average_columns_body<M, Column, true>(s, room, y1, y2);
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// The same with the rows' samples added to the column sums eight a 256-bit
// step.
template <class M, class Column>
NRV_AVX2 void average_columns_256(DownSampleServer* s, std::vector<unsigned char>& room, int y1, int y2) {
  average_columns_body<M, Column, false, true>(s, room, y1, y2);
}
#endif

// Integer sums by the widest form the processor has (and vector_paths
// allows).
template <class M, class Column>
void average_integer_rows(DownSampleServer* s, std::vector<unsigned char>& room, int y1, int y2) {
#ifdef NRV_HAVE_AVX512_PATHS
  if (DownSampleServer::vector_paths == 1 && yuv_vector512_usable())
    return average_columns_wide<M, Column>(s, room, y1, y2);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (DownSampleServer::vector_paths && avx2_usable()) return average_columns_256<M, Column>(s, room, y1, y2);
#endif
  average_columns<M, Column>(s, room, y1, y2);
}

// A float cell, its samples added in the order of its rows, then its
// columns.
template <class M>
inline void average_cell(DownSampleServer* s, const bool* on, int row1, int row2, int col1, int col2) {
  using T = typename M::type;
  using Sum = std::conditional_t<M::is_float, float, int64_t>;
  constexpr int N = M::components;
  Sum sum[4] = {};
  for (int i = row1; i < row2; i++) {
    const T* p = (const T*)s->input->get_row(i) + (int64_t)col1 * N;
    for (int j = col1; j < col2; j++, p += N)
      for (int c = 0; c < N; c++) sum[c] += p[c];
  }
  const int64_t count = (int64_t)(row2 - row1) * (col2 - col1);
  T mean[4];
  for (int c = 0; c < N; c++) {
    if constexpr (M::is_float) mean[c] = sum[c] / (float)count;
    else mean[c] = (T)(sum[c] / count);
  }
  for (int i = row1; i < row2; i++) {
    T* p = (T*)s->output->get_row(i) + (int64_t)col1 * N;
    for (int j = col1; j < col2; j++, p += N)
      for (int c = 0; c < N; c++)
        if (on[c]) p[c] = mean[c];
  }
}

// Float models cell by cell.
template <class M>
void average_band(DownSampleServer* s, int y1, int y2) {
  const int W = s->output->get_w(), H = s->output->get_h();
  const bool on[4] = {s->r != 0, s->g != 0, s->b != 0, M::components == 4 && s->a != 0};
  const int64_t v = s->vertical, h = s->horizontal;
  const int64_t x_start = first_line(s->horizontal_x, h);
  for (int64_t y = y1; y < y2; y += v) {
    const int row1 = (int)std::max<int64_t>(y, 0), row2 = (int)std::min<int64_t>(y + v, H);
    if (row2 <= row1) continue;
    for (int64_t x = x_start; x < W; x += h) {
      const int col1 = (int)std::max<int64_t>(x, 0), col2 = (int)std::min<int64_t>(x + h, W);
      if (col2 <= col1) continue;
      average_cell<M>(s, on, row1, row2, col1, col2);
    }
  }
}

#ifdef NRV_HAVE_AVX512_PATHS
// The float interior of a grid row (cells whole cells from column left on):
// each lane adds the samples of the rows in order, in each row the h
// columns in order, from 0 as a cell does, so every cell's first lanes hold
// its sum exactly as average_cell adds it; those kept, N a cell, divided by
// the count, and spread over each row's switched-on channels.
template <class M, int H>
NRV_AVX512 void float_interior(DownSampleServer* s, const bool* on, int row1, int row2, int64_t left, int64_t cells,
                               const CellLanes& L, float* sums) {
  constexpr int N = M::components;
  constexpr int h = H;
  const int64_t total = cells * h * N, reach = (int64_t)(h - 1) * N;
  unsigned char* const* in = s->input->get_rows();
  int64_t at = 0, o = 0;
  int p = 0;
  for (; o < total; o += 16) {
    __m512 sum = _mm512_setzero_ps();
    if (o + 16 + reach <= total) {
      for (int i = row1; i < row2; i++) {
        const float* q = (const float*)in[i] + left * N + o;
#pragma GCC unroll 16
        for (int x = 0; x < h; x++) sum = _mm512_add_ps(sum, _mm512_loadu_ps(q + x * N));
      }
    } else {
      for (int i = row1; i < row2; i++) {
        const float* q = (const float*)in[i] + left * N + o;
        for (int x = 0; x < h; x++)
          sum = _mm512_add_ps(sum, _mm512_maskz_loadu_ps(lanes_below(total - o - x * N), q + x * N));
      }
    }
    _mm512_storeu_ps(sums + at, _mm512_maskz_compress_ps(L.first[p], sum));
    at += L.count[p];
    if (++p == L.sum_period) p = 0;
  }
  const __m512 count = _mm512_set1_ps((float)((int64_t)(row2 - row1) * h));
  for (int64_t t = 0; t < cells * N; t += 16) {
    const __mmask16 k = lanes_below(cells * N - t);
    _mm512_mask_storeu_ps(sums + t, k, _mm512_div_ps(_mm512_maskz_loadu_ps(k, sums + t), count));
  }
  const bool all_on = on[0] && on[1] && on[2] && (N == 3 || on[3]);
  // With a channel switched off, the switched-on lanes of a vector whose
  // first sample is component ph.
  __mmask16 keep[N];
  for (int ph = 0; ph < N; ph++) {
    keep[ph] = 0;
    for (int l = 0; l < 16; l++)
      if (on[(ph + l) % N]) keep[ph] |= (__mmask16)(1u << l);
  }
  for (int i = row1; i < row2; i++) {
    float* out = (float*)s->output->get_row(i) + left * N;
    if (all_on) {
      spread_cells<N>(sums, total, L, out);
      continue;
    }
    int q = 0;
    int64_t period_cell = 0;
    for (int64_t o2 = 0; o2 < total; o2 += 16) {
      const float* from = sums + (period_cell + L.first_cell[q]) * N;
      const __m512 mean = _mm512_permutexvar_ps(_mm512_load_si512(L.spread[q]), _mm512_loadu_ps(from));
      _mm512_mask_storeu_ps(out + o2, lanes_below(total - o2) & keep[o2 % N], mean);
      if (++q == L.period) q = 0, period_cell += L.cells;
    }
  }
}

// Float models with AVX-512: the whole cells of each grid row in lanes, the
// cells cut by the frame's edges one by one; cells of 2 to 4 pixels (wider
// ones are no faster in lanes, whose sums take rows x h loads a vector).
template <class M>
NRV_AVX512 void average_band_wide(DownSampleServer* s, std::vector<unsigned char>& room, int y1, int y2) {
  constexpr int N = M::components;
  const int W = s->output->get_w(), H = s->output->get_h();
  const bool on[4] = {s->r != 0, s->g != 0, s->b != 0, N == 4 && s->a != 0};
  const int64_t v = s->vertical, h = s->horizontal;
  const int64_t x_start = first_line(s->horizontal_x, h);
  CellLanes lanes;
  if (h > 4 || !lanes.set((int)h, N, 16)) return average_band<M>(s, y1, y2);
  const int64_t begin = std::max<int64_t>(x_start, 0);
  if (begin >= W) return;
  const int64_t first = x_start + (begin - x_start + h - 1) / h * h;
  const int64_t whole = first < W ? (W - first) / h : 0;
  const size_t bytes = ((size_t)whole * N + 32) * sizeof(float);
  if (room.size() < bytes) room.resize(bytes);
  float* sums = reinterpret_cast<float*>(room.data());
  for (int64_t y = y1; y < y2; y += v) {
    const int row1 = (int)std::max<int64_t>(y, 0), row2 = (int)std::min<int64_t>(y + v, H);
    if (row2 <= row1) continue;
    if (first > begin) average_cell<M>(s, on, row1, row2, (int)begin, (int)std::min<int64_t>(first, W));
    if (whole > 0) {
      switch (h) {
        case 2: float_interior<M, 2>(s, on, row1, row2, first, whole, lanes, sums); break;
        case 3: float_interior<M, 3>(s, on, row1, row2, first, whole, lanes, sums); break;
        default: float_interior<M, 4>(s, on, row1, row2, first, whole, lanes, sums); break;
      }
    }
    const int64_t tail = first + whole * h;
    if (first < W && tail < W) average_cell<M>(s, on, row1, row2, (int)tail, W);
  }
}
#endif

// Float models by the widest form the processor has.
template <class M>
void average_float_rows(DownSampleServer* s, std::vector<unsigned char>& room, int y1, int y2) {
#ifdef NRV_HAVE_AVX512_PATHS
  if (yuv_vector512_usable()) return average_band_wide<M>(s, room, y1, y2);
#endif
  average_band<M>(s, y1, y2);
}

}  // namespace

DownSampleUnit::DownSampleUnit(DownSampleServer* server) : LoadClient(server), server(server) {}

void DownSampleUnit::process_package(LoadPackage* package) {
  auto* pkg = (DownSamplePackage*)package;
  cmodel_dispatch<ModelSet::Standard>(server->input->get_color_model(), [&](auto m) {
    using M = decltype(m);
    if constexpr (M::is_float) average_float_rows<M>(server, room, pkg->y1, pkg->y2);
    else if ((uint64_t)server->vertical * M::max <= UINT32_MAX)
      average_integer_rows<M, uint32_t>(server, room, pkg->y1, pkg->y2);
    else
      average_integer_rows<M, uint64_t>(server, room, pkg->y1, pkg->y2);
  });
}

DownSampleServer::DownSampleServer(int total_clients, int total_packages)
    : LoadServer(std::max(1, total_clients), std::max(1, total_packages)) {}

LoadClient* DownSampleServer::new_client() { return new DownSampleUnit(this); }
LoadPackage* DownSampleServer::new_package() { return new DownSamplePackage; }

void DownSampleServer::init_packages() {
  const int H = output->get_h();
  const int n = get_total_packages();
  const int rows = (int)(H / (float)vertical + 1.0);
  const int64_t k = (int64_t)(rows / (float)n + 1.0);
  int64_t y = first_line(vertical_y, vertical);
  for (int i = 0; i < n; i++) {
    auto* pkg = (DownSamplePackage*)get_package(i);
    const int64_t end = y + k * vertical;
    pkg->y1 = (int)std::min<int64_t>(y, H);
    pkg->y2 = (int)std::min<int64_t>(end, H);
    y = std::min<int64_t>(end, H);
  }
}

void DownSampleServer::process_frame(VFrame* output, VFrame* input, int r, int g, int b, int a, int vertical,
                                     int horizontal, int vertical_y, int horizontal_x) {
  if (!output || !input || vertical <= 0 || horizontal <= 0) return;
  if (output->get_w() != input->get_w() || output->get_h() != input->get_h() ||
      output->get_color_model() != input->get_color_model())
    return;
  this->output = output;
  this->input = input;
  this->r = r, this->g = g, this->b = b, this->a = a;
  this->vertical = vertical, this->horizontal = horizontal;
  this->vertical_y = vertical_y, this->horizontal_x = horizontal_x;
  process_packages();
}
