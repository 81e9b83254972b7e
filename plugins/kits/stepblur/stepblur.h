// The common part of the blurs that average a number of samples per pixel,
// one sample per step: the fixed-point average, the accumulate-then-average
// pass over a band of rows through per-step row and column tables (row by
// row; sixteen pixels of four rows at a time in registers for the 8-bit and
// float models on processors with AVX-512, and of two 8-bit rows or one
// float row at a time in 256-bit registers on processors with AVX2 only,
// through a plan of the
// columns made by stepblur_run and kept while the column tables stay the
// same; in place where each row takes only its own row), and the rows of text box
// and slider of their parameter windows (with the clear, Reset and Default
// buttons of paramrows.h).
#pragma once

#include "colormodels.h"
#include "language.h"
#include "paramrows.h"
#include "pluginwindow.h"
#include "theme.h"
#include "toolkit.h"
#include "vectorforms.h"
#include "vframe.h"
#include "yuvvector512.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

// -- the fixed-point average ------------------------------------------------

// The reciprocal of a step count as the average takes it: 65536 / steps
// (steps of at least 1).
inline int stepblur_factor(int steps) { return 65536 / (steps < 1 ? 1 : steps); }

// sum x factor / 65536: rounded down with a 64-bit product in the integer
// models, factor x sum x 2^-16 in single precision in the float models.
inline int stepblur_average(int sum, int factor) {
  return (int)(((int64_t)sum * factor) >> 16);
}
inline float stepblur_average(float sum, int factor) {
  return (float)factor * sum * (1.0f / 65536);
}

// The cell of the accumulator of a model: int for the integer models, float
// for the float ones.
template <class M>
using stepblur_cell_t = std::conditional_t<M::is_float, float, int32_t>;

// -- the accumulate-then-average pass ---------------------------------------

// How a step's sixteen columns are taken.
enum StepBlurTake : uint8_t {
  kStepBlurNone,     // no entry inside the row
  kStepBlurWindow,   // one 8-bit register, or the four float registers
  kStepBlurWindow2,  // two 8-bit registers
  kStepBlurGather,
};

// The plan of one step's sixteen columns, 32 bytes.
struct StepBlurChunk {
  // Window: each lane's place in it (8-bit: the first byte; float: the
  // first component).
  uint8_t place[16] = {};
  // Window: the lanes of the first load (8-bit: the bytes of the first
  // register; float: four 16-lane masks, one a register).  Gathered 3-byte
  // pixels: the lanes read from one byte before.
  uint64_t load = 0;
  // Window: components from the start of a row to the window.  Gather: the
  // first of its sixteen offsets in the plan's `gathers`.
  int32_t offset = 0;
  uint16_t inside = 0;  // the lanes whose entry lies inside the row
  uint8_t take = kStepBlurNone;
  uint8_t high = 0;  // 8-bit window of two registers: the bytes of the second
};

static_assert(sizeof(StepBlurChunk) == 32, "a chunk's plan is 32 bytes");

// The float form's plan of one step's sixteen pixels, register by register
// of the output's order (register q holds components 16 q .. 16 q + 15 of
// the sixteen pixels): each register from two registers of the row from
// `base[q]` by `index[q]`, or all of them by plain loads from base[0], or
// gathered.
struct alignas(32) StepBlurRegisters {
  int32_t base[4] = {};        // window: first component; gather: first offset in `gathers`
  uint8_t index[4][16] = {};   // window: each element's place in its two registers
  uint64_t inside = 0;         // 16 bits a register: the elements whose pixel lies inside
  uint8_t take = kStepBlurNone;  // None, Window, Gather, or kStepBlurRun
};

// Sixteen consecutive pixels inside the row: plain loads (float form only).
constexpr uint8_t kStepBlurRun = 4;

// The 256-bit form's plan of one step's sixteen 8-bit pixels as four
// fours, each four from the 16 bytes of the row from `at[g]` (all inside
// the row), byte `place[e]` of them the first of lane e's pixel; where the
// inside entries of some four span more than those 16 bytes, at[0] is -1
// and the chunk is taken as it is planned.  Lanes outside the row are as
// the chunk has them (`inside`).  32 bytes.
struct StepBlurQuads {
  int32_t at[4] = {-1, 0, 0, 0};
  uint8_t place[16] = {};
};

static_assert(sizeof(StepBlurQuads) == 32, "a chunk's plan of fours is 32 bytes");

// The 256-bit form's plan of a float window (kStepBlurWindow of
// StepBlurRegisters) half by half: half 2 q + h (components 16 q + 8 h ..
// 16 q + 8 h + 7 of the sixteen pixels) from the 16 components of the row
// from `base` (inside the row), element j from its place index[2 q + h][j];
// where some half's entries span more than 16 components, base[0] is -1
// and the chunk is taken as its registers plan it.  96 bytes.
struct StepBlurHalves {
  int32_t base[8] = {-1, 0, 0, 0, 0, 0, 0, 0};
  uint8_t index[8][8] = {};
};

// The plan of a frame: chunk i x steps + k for the sixteen columns from
// 16 i of step k, the gather offsets apart.  Grown only.
struct StepBlurPlan {
  std::vector<StepBlurChunk> chunks;
  // Float models: the same chunks in register order, as the vector form
  // takes them.
  std::vector<StepBlurRegisters> registers;
  std::vector<int32_t> gathers;
  size_t gathered = 0;  // offsets of `gathers` in use
  // 8-bit models: for each sixteen columns, 1 where every step takes them
  // as a run of sixteen consecutive pixels whose 64 bytes lie inside the
  // row (the 256-bit form then adds their bytes where they lie).
  std::vector<uint8_t> runs;
  int run_chunks = 0;  // of `runs`, the sixteens that are runs
  // 8-bit models: the same chunks as the 256-bit form takes them four
  // pixels at a time, one a 128-bit lane (stepblur_plan_quads).
  std::vector<StepBlurQuads> quads;
  // Float models: the windows of `registers` as the 256-bit form takes them
  // (stepblur_plan_halves).
  std::vector<StepBlurHalves> halves;
  bool ready = false;   // made for the pass being run
  // What the chunks were made from: the model, the width, the steps and the
  // entries of every step's column table that they read (16 x (w / 16) a
  // step), so that the frames after it, whose tables are most often the
  // same, take the plan as it is rather than make it again.
  int made_model = -1, made_w = 0, made_steps = 0;
  std::vector<int> made_from;
};

// One frame's pass: for each row of a band every step, then the average.
// A plug-in sets it and runs it with stepblur_run.
// Per-step tables (of source rows, or of source columns), kept between
// frames: every step's entries in one block, grown only when a frame needs
// more, so that tables made anew for each frame cost no allocation.
class StepBlurTables {
 public:
  // Room for `steps` tables of `entries` each; the tables, as the pass takes them.
  int* const* size(int steps, int entries) {
    const size_t need = (size_t)std::max(steps, 0) * (size_t)std::max(entries, 0);
    if (cells.size() < need) cells.resize(need);
    if ((int)rows.size() < steps) rows.resize(steps);
    for (int i = 0; i < steps; i++) rows[i] = cells.data() + (size_t)i * entries;
    count = std::max(steps, 0);
    return rows.data();
  }
  int* operator[](int step) const { return rows[step]; }
  int* const* tables() const { return rows.data(); }
  int steps() const { return count; }
  // No tables (the steps are 0 until size is called again).
  void clear() { count = 0; }

 private:
  std::vector<int> cells;
  std::vector<int*> rows;
  int count = 0;
};

struct StepBlurPass {
  // The output frame itself (or a frame over the same rows) only where
  // stepblur_own_rows holds: the pass then runs in place.
  const VFrame* input = nullptr;
  VFrame* output = nullptr;       // of the input's size and model
  // w x h x components cells (stepblur_cell_t of the model), pixel by pixel;
  // a band works in the cells of its first row only.
  void* accum = nullptr;
  int steps = 0;                  // 1 or more; the tables hold as many entries
  int* const* y_table = nullptr;  // per step, the source row of each row
  int* const* x_table = nullptr;  // per step, the source column of each column
  // Whether channel positions 0..3 are averaged (else copied from input).
  int switches[4] = {1, 1, 1, 1};
  // Table entries may lie outside the frame: such a sample adds nothing but
  // the chroma centre to U and V of the YUV models.  Without it the entries
  // must lie inside.
  bool outside = false;
  // When set, a band copies its rows of copy_source into copy_target (one
  // size and model) instead: the working copy of the input, made on the
  // pool before the pass.
  bool copying = false;
  const VFrame* copy_source = nullptr;
  VFrame* copy_target = nullptr;
  // The vector form's plan of the columns (stepblur_prepare).
  StepBlurPlan plan;
  // The widest vector form the pass may take where the processor runs it:
  // Avx512 lets it take the widest there is, Avx2 holds it to the 256-bit
  // form, Base to the per-pixel form.
  VectorTier tier = VectorTier::Avx512;
};

// Rows y1..y2 (end excluded) of src into the same rows of dst, of one size
// and interleaved model, as copy_from copies them.
inline void stepblur_copy_rows(const VFrame* src, VFrame* dst, int y1, int y2) {
  const size_t bytes = (size_t)src->get_w() * KT_CModels::calculate_pixelsize(src->get_color_model());
  for (int y = y1; y < y2; y++) memcpy(dst->get_row(y), src->get_row(y), bytes);
}

// Makes dst the working copy of src (pixels and parameters, as copy_from)
// with the bands of `engine`, whose packages run stepblur_band on `pass`.
template <class Engine>
void stepblur_copy_frame(Engine* engine, StepBlurPass& pass, const VFrame* src, VFrame* dst) {
  dst->get_params()->copy_from(src->get_params());
  pass.copying = true;
  pass.copy_source = src;
  pass.copy_target = dst;
  engine->process_packages();
  pass.copying = false;
  pass.copy_source = nullptr;
  pass.copy_target = nullptr;
}

// Whether every step takes each row's samples from the row itself (or from
// outside the frame): then the pass may run in place, the input the output
// frame, as each band reads its own rows only and each row before writing
// it, and the working copy of stepblur_copy_frame is not needed.
inline bool stepblur_own_rows(const StepBlurPass& pass) {
  const int h = pass.output->get_h();
  for (int k = 0; k < pass.steps; k++)
    for (int y = 0; y < h; y++) {
      const int sy = pass.y_table[k][y];
      if (sy != y && !(pass.outside && (sy < 0 || sy >= h))) return false;
    }
  return true;
}

// -- the per-pixel form -------------------------------------------------------
//
// Pixels x1..x2 (end excluded) of row y: every step adds its sample to the
// cells of the pixel, in step order, then the average goes to the output.
// `cells` holds the (x2 - x1) x components cells of x1..x2.  `own`, where
// given, is row y of the input as it was (the pass runs in place and the
// row is written already).  This is the form of every model on every
// processor and the reference of the vector form below, which also leaves
// it the pixels past its last whole sixteen.
template <class M>
void stepblur_row_cells(const StepBlurPass& pass, int y, int x1, int x2,
                        stepblur_cell_t<M>* cells, const unsigned char* own = nullptr) {
  using T = typename M::type;
  using C = stepblur_cell_t<M>;
  constexpr int N = M::components;
  if (x2 <= x1) return;
  const int w = pass.output->get_w(), h = pass.output->get_h();
  unsigned char* const* in_rows = const_cast<VFrame*>(pass.input)->get_rows();
  // Only the YUV models get a chroma centre from samples outside.
  constexpr C centre = (C)M::chroma_offset;
  C* const first = cells;
  memset(first, 0, sizeof(C) * (size_t)(x2 - x1) * N);
  for (int k = 0; k < pass.steps; k++) {
    const int* xs = pass.x_table[k];
    const int sy = pass.y_table[k][y];
    C* a = first;
    if (pass.outside && (sy < 0 || sy >= h)) {
      if constexpr (M::is_yuv)
        for (int x = x1; x < x2; x++, a += N) a[1] += centre, a[2] += centre;
      continue;
    }
    const T* row = (const T*)(own && sy == y ? own : in_rows[sy]);
    for (int x = x1; x < x2; x++, a += N) {
      const int sx = xs[x];
      if (pass.outside && (sx < 0 || sx >= w)) {
        if constexpr (M::is_yuv) a[1] += centre, a[2] += centre;
        continue;
      }
      const T* p = row + (size_t)sx * N;
      for (int c = 0; c < N; c++) a[c] += (C)p[c];
    }
  }
  const int factor = stepblur_factor(pass.steps);
  const C* a = first;
  const T* in = (const T*)(own ? own : in_rows[y]) + (size_t)x1 * N;
  T* out = (T*)pass.output->get_rows()[y] + (size_t)x1 * N;
  for (int x = x1; x < x2; x++, a += N, in += N, out += N)
    for (int c = 0; c < N; c++)
      out[c] = pass.switches[c] ? (T)stepblur_average(a[c], factor) : in[c];
}

// Rows y1..y2 in the per-pixel form; the band's first row of the
// accumulator is the working row of each.
template <class M>
void stepblur_band_cells(const StepBlurPass& pass, int y1, int y2) {
  constexpr int N = M::components;
  const int w = pass.output->get_w();
  stepblur_cell_t<M>* cells = static_cast<stepblur_cell_t<M>*>(pass.accum) + (size_t)y1 * w * N;
  for (int y = y1; y < y2; y++) stepblur_row_cells<M>(pass, y, 0, w, cells);
}

// -- the vector form ------------------------------------------------------------
//
// Sixteen pixels of a row at a time, every step's sample of each added in
// registers in step order, for the 8-bit and float models (NRV_AVX512, where
// yuv_vector512_usable()); four rows together where each of them takes
// every step, so that they share each step's plan.  A step's sixteen
// column entries depend on the column only, so stepblur_prepare plans once
// per frame how each sixteen of
// each step are taken: when every entry inside the row lies within a window
// of one or two registers of 64 bytes (8-bit), from the window's loads by a
// permutation, otherwise gathered.  The float sums are held in the output's
// order, component by component, so that sixteen consecutive columns are
// plain loads and the others come register by register from two registers
// of the row (or gathered) with nothing to put back in order at the end.
// The 8-bit sums are held in 16 bits (at most 256 steps of 255); the float
// sums are added in the per-pixel form's order and averaged with its
// products, so the results are the same (of two no-numbers the sum's is
// kept, as the per-pixel form keeps it in the release build; see
// stepblur_add).

// The lanes of `n` elements from the start (all sixteen or none past the ends).
inline uint16_t stepblur_lanes(ptrdiff_t n) {
  return n >= 16 ? (uint16_t)0xffff : n <= 0 ? (uint16_t)0 : (uint16_t)((1u << n) - 1);
}
inline uint64_t stepblur_bytes(ptrdiff_t n) {
  return n >= 64 ? ~(uint64_t)0 : n <= 0 ? (uint64_t)0 : (((uint64_t)1 << n) - 1);
}

// Plans the sixteen columns of xs (of a row of w pixels of model M).
template <class M>
void stepblur_plan_chunk(const int* xs, int w, StepBlurChunk& chunk, StepBlurPlan& plan) {
  constexpr int N = M::components;
  constexpr bool bytes = sizeof(typename M::type) == 1;
  // Pixels the window of one and of two registers holds.
  constexpr int one = 64 / N, two = bytes ? 128 / N : 0;
  chunk = StepBlurChunk();
  int first = -1;
  for (int e = 0; e < 16; e++)
    if ((unsigned)xs[e] < (unsigned)w) {
      chunk.inside = (uint16_t)(chunk.inside | (1u << e));
      if (first < 0) first = xs[e];
    }
  if (!chunk.inside) return;
  int64_t span = 0;
  bool ascending = true;
  for (int e = 0; e < 16; e++)
    if ((chunk.inside >> e) & 1) {
      const int64_t d = (int64_t)xs[e] - first;
      if (d < 0) ascending = false;
      span = std::max(span, d + 1);
    }
  if (ascending && (span <= one || span <= two)) {
    chunk.take = span <= one ? kStepBlurWindow : kStepBlurWindow2;
    chunk.offset = first * N;
    const ptrdiff_t rest = (ptrdiff_t)(w - first) * N;  // components to the row's end
    if constexpr (bytes) {
      chunk.load = stepblur_bytes(rest);
      if (chunk.take == kStepBlurWindow2)
        chunk.high = (uint8_t)std::max<ptrdiff_t>(0, std::min<ptrdiff_t>(rest - 64, 64));
    } else {
      for (int q = 0; q < 4; q++) chunk.load |= (uint64_t)stepblur_lanes(rest - 16 * q) << (16 * q);
    }
    for (int e = 0; e < 16; e++)
      if ((chunk.inside >> e) & 1) chunk.place[e] = (uint8_t)(N * (xs[e] - first));
    return;
  }
  chunk.take = kStepBlurGather;
  if (plan.gathers.size() < plan.gathered + 16) plan.gathers.resize(plan.gathered + 16);
  chunk.offset = (int32_t)plan.gathered;
  int32_t* index = &plan.gathers[plan.gathered];
  plan.gathered += 16;
  for (int e = 0; e < 16; e++) {
    index[e] = 0;
    if (!((chunk.inside >> e) & 1)) continue;
    index[e] = N * xs[e];
    // Four bytes from each 3-byte pixel, the last of the row from one byte
    // before it (then shifted down), so that no read passes the row's end.
    if (bytes && N == 3 && xs[e] == w - 1) {
      index[e]--;
      chunk.load |= 1u << e;
    }
  }
}

// Plans the sixteen columns of xs of an 8-bit model (a row of w pixels)
// in fours of pixels, where each four's entries inside the row lie within
// 16 bytes of it with the P bytes of each pixel.
template <class M>
void stepblur_plan_quads(const int* xs, int w, StepBlurQuads& quads) {
  constexpr int P = M::components;
  const int row_end = P * w;
  quads = StepBlurQuads();
  int at[4] = {0, 0, 0, 0};
  for (int g = 0; g < 4; g++) {
    int low = row_end, high = -1;
    for (int e = 4 * g; e < 4 * g + 4; e++)
      if ((unsigned)xs[e] < (unsigned)w) {
        low = std::min(low, P * xs[e]);
        high = std::max(high, P * xs[e]);
      }
    if (high < 0) continue;  // no entry inside: every lane takes the outside
    if (high - low > 16 - P) return;
    // The 16 bytes from the first, or the row's last 16 where they pass its
    // end (a row of sixteen pixels or more holds them).
    at[g] = std::min(low, row_end - 16);
    for (int e = 4 * g; e < 4 * g + 4; e++)
      if ((unsigned)xs[e] < (unsigned)w) quads.place[e] = (uint8_t)(P * xs[e] - at[g]);
  }
  for (int g = 0; g < 4; g++) quads.at[g] = at[g];
}

// Plans the sixteen columns of xs of a float model in register order.
template <class M>
void stepblur_plan_registers(const int* xs, int w, StepBlurRegisters& r, StepBlurPlan& plan) {
  constexpr int N = M::components;
  r = StepBlurRegisters();
  uint16_t inside = 0;
  bool run = true;
  for (int e = 0; e < 16; e++) {
    if ((unsigned)xs[e] < (unsigned)w) inside = (uint16_t)(inside | (1u << e));
    if (xs[e] != xs[0] + e) run = false;
  }
  if (!inside) return;
  for (int q = 0; q < N; q++)
    for (int j = 0; j < 16; j++)
      if ((inside >> ((16 * q + j) / N)) & 1) r.inside |= (uint64_t)1 << (16 * q + j);
  if (run && inside == 0xffff) {
    r.take = kStepBlurRun;
    r.base[0] = N * xs[0];
    return;
  }
  // Each register's pixels from two registers of the row, the window held
  // inside the row (rows of 16 pixels or more hold 32 components).
  bool window = true;
  for (int q = 0; q < N && window; q++) {
    int low = w, high = -1;
    for (int j = 0; j < 16; j++)
      if ((r.inside >> (16 * q + j)) & 1) {
        const int x = xs[(16 * q + j) / N];
        low = std::min(low, x);
        high = std::max(high, x);
      }
    if (high < 0) continue;
    if (N * (high - low) + N > 32) {
      window = false;
      break;
    }
    // From a whole 64 bytes of the row where the window still holds the
    // register's pixels (a load that crosses no line of the cache where
    // the row starts on one).
    const int aligned = N * low & ~15;
    const bool holds = N * high + N - 1 - aligned < 32 && aligned + 32 <= N * w;
    r.base[q] = holds ? aligned : std::min(N * low, N * w - 32);
    for (int j = 0; j < 16; j++)
      if ((r.inside >> (16 * q + j)) & 1)
        r.index[q][j] = (uint8_t)(N * xs[(16 * q + j) / N] + (16 * q + j) % N - r.base[q]);
  }
  if (window) {
    r.take = kStepBlurWindow;
    return;
  }
  r.take = kStepBlurGather;
  if (plan.gathers.size() < plan.gathered + 16 * N) plan.gathers.resize(plan.gathered + 16 * N);
  for (int q = 0; q < N; q++) {
    r.base[q] = (int32_t)plan.gathered;
    int32_t* index = &plan.gathers[plan.gathered];
    plan.gathered += 16;
    for (int j = 0; j < 16; j++) {
      const int e = 16 * q + j;
      index[j] = (r.inside >> e) & 1 ? N * xs[e / N] + e % N : 0;
    }
  }
}

// Plans a float window `r` of a row of w pixels of model M half by half,
// where each half's entries inside the row lie within 16 components.
template <class M>
void stepblur_plan_halves(const StepBlurRegisters& r, int w, StepBlurHalves& halves) {
  constexpr int N = M::components;
  halves = StepBlurHalves();
  if (r.take != kStepBlurWindow) return;
  int32_t base[8] = {};
  for (int q = 0; q < N; q++)
    for (int h = 0; h < 2; h++) {
      int low = N * w, high = -1;
      for (int j = 0; j < 8; j++)
        if ((r.inside >> (16 * q + 8 * h + j)) & 1) {
          const int at = r.base[q] + r.index[q][8 * h + j];
          low = std::min(low, at);
          high = std::max(high, at);
        }
      if (high < 0) continue;
      if (high - low >= 16) return;
      // The 16 from the first, or the row's last 16 where they pass its end.
      base[2 * q + h] = std::min(low, N * w - 16);
      for (int j = 0; j < 8; j++)
        if ((r.inside >> (16 * q + 8 * h + j)) & 1)
          halves.index[2 * q + h][j] =
              (uint8_t)(r.base[q] + r.index[q][8 * h + j] - base[2 * q + h]);
    }
  for (int e = 0; e < 8; e++) halves.base[e] = base[e];
}

// Whether the 512-bit and the 256-bit vector forms take a pass on this
// processor (either takes the same plan).
inline bool stepblur_512_usable(const StepBlurPass& pass) {
#if NRV_HAVE_AVX512_PATHS
  return pass.tier == VectorTier::Avx512 && yuv_vector512_usable();
#else
  (void)pass;
  return false;
#endif
}
inline bool stepblur_256_usable(const StepBlurPass& pass) {
#if NRV_HAVE_AVX2_PATHS
  return pass.tier != VectorTier::Base && avx2_usable();
#else
  (void)pass;
  return false;
#endif
}

// Whether a vector form takes a pass of model M on this processor.
template <class M>
bool stepblur_vector_usable(const StepBlurPass& pass) {
  if constexpr (sizeof(typename M::type) == 1 || M::is_float)
    return pass.output->get_w() >= 16 && pass.steps >= 1 && pass.steps <= 256 &&
           (stepblur_512_usable(pass) || stepblur_256_usable(pass));
  (void)pass;
  return false;
}

template <class M>
void stepblur_prepare_model(StepBlurPass& pass) {
  StepBlurPlan& plan = pass.plan;
  plan.ready = false;
  if (!stepblur_vector_usable<M>(pass)) return;
  const int w = pass.output->get_w(), n = w / 16, steps = pass.steps;
  const size_t entries = (size_t)n * steps;
  const size_t columns = (size_t)16 * n;
  if (plan.made_model == M::model && plan.made_w == w && plan.made_steps == steps) {
    bool same = true;
    for (int k = 0; k < steps && same; k++)
      same = !memcmp(plan.made_from.data() + k * columns, pass.x_table[k], columns * sizeof(int));
    if (same) {
      plan.ready = true;
      return;
    }
  }
  plan.made_model = -1;
  if (plan.made_from.size() < entries * 16) plan.made_from.resize(entries * 16);
  for (int k = 0; k < steps; k++)
    memcpy(plan.made_from.data() + k * columns, pass.x_table[k], columns * sizeof(int));
  if (plan.chunks.size() < entries) plan.chunks.resize(entries);
  plan.gathered = 0;
  for (int i = 0; i < n; i++)
    for (int k = 0; k < steps; k++)
      stepblur_plan_chunk<M>(pass.x_table[k] + 16 * i, w, plan.chunks[(size_t)i * steps + k], plan);
  if constexpr (!M::is_float) {
    if (plan.runs.size() < (size_t)n) plan.runs.resize(n);
    for (int i = 0; i < n; i++) {
      bool run = true;
      for (int k = 0; k < steps && run; k++) {
        const StepBlurChunk& chunk = plan.chunks[(size_t)i * steps + k];
        run = chunk.take == kStepBlurWindow && chunk.inside == 0xffff && chunk.load == ~(uint64_t)0;
        for (int e = 0; e < 16 && run; e++) run = chunk.place[e] == M::components * e;
      }
      plan.runs[i] = run;
    }
    plan.run_chunks = (int)std::count(plan.runs.begin(), plan.runs.begin() + n, (uint8_t)1);
    if (plan.quads.size() < entries) plan.quads.resize(entries);
    for (int i = 0; i < n; i++)
      for (int k = 0; k < steps; k++)
        stepblur_plan_quads<M>(pass.x_table[k] + 16 * i, w, plan.quads[(size_t)i * steps + k]);
  }
  if constexpr (M::is_float) {
    if (plan.registers.size() < entries) plan.registers.resize(entries);
    for (int i = 0; i < n; i++)
      for (int k = 0; k < steps; k++)
        stepblur_plan_registers<M>(pass.x_table[k] + 16 * i, w,
                                   plan.registers[(size_t)i * steps + k], plan);
    if (plan.halves.size() < entries) plan.halves.resize(entries);
    for (size_t i = 0; i < entries; i++)
      stepblur_plan_halves<M>(plan.registers[i], w, plan.halves[i]);
  }
  plan.made_model = M::model, plan.made_w = w, plan.made_steps = steps;
  plan.ready = true;
}

// The steps of one output row whose source row lies inside the frame, in
// step order (the source row and the step of each), and how many lie
// outside.
struct StepBlurRowSources {
  const unsigned char* rows[256];
  int steps[256];
  int count = 0;
  int outside = 0;
};

inline void stepblur_row_sources(const StepBlurPass& pass, int y, StepBlurRowSources& s) {
  const int h = pass.output->get_h();
  unsigned char* const* in_rows = const_cast<VFrame*>(pass.input)->get_rows();
  s.count = s.outside = 0;
  for (int k = 0; k < pass.steps; k++) {
    const int sy = pass.y_table[k][y];
    if (pass.outside && (sy < 0 || sy >= h)) {
      s.outside++;
      continue;
    }
    s.rows[s.count] = in_rows[sy];
    s.steps[s.count++] = k;
  }
}

// The channel positions kept from the input (switch off) as a mask of the
// `count` elements of a run of N-channel pixels that starts at element
// `start`.
inline uint64_t stepblur_kept(const StepBlurPass& pass, int N, int start, int count) {
  uint64_t kept = 0;
  for (int e = 0; e < count; e++)
    if (!pass.switches[(start + e) % N]) kept |= (uint64_t)1 << e;
  return kept;
}

#if NRV_HAVE_AVX512_PATHS

// Byte i / 4 of each 128-bit lane: the place of each lane's pixel into its
// four bytes.
struct StepBlurSpread {
  alignas(64) uint8_t byte[64];
  constexpr StepBlurSpread() : byte() {
    for (int i = 0; i < 64; i++) byte[i] = (uint8_t)(i / 4);
  }
};
inline constexpr StepBlurSpread stepblur_spread{};

// A window's step for R rows (of two registers or one; whole: the first
// register loads whole; full: every entry lies inside the row), `ix` the
// place of each byte of the sixteen pixels in the window.
template <int R, bool two, bool whole, bool full>
NRV_AVX512 __attribute__((always_inline)) inline void stepblur_window8(
    const unsigned char* const* rows, const StepBlurChunk& chunk, __m512i ix,
    __m512i outside_even, __m512i outside_odd, __m512i (&even)[R], __m512i (&odd)[R]) {
#pragma GCC unroll 4
  for (int r = 0; r < R; r++) {
    const unsigned char* at = rows[r] + chunk.offset;
    const __m512i low = whole ? _mm512_loadu_si512(at) : _mm512_maskz_loadu_epi8(chunk.load, at);
    __m512i v;
    if constexpr (!two) {
      v = _mm512_permutexvar_epi8(ix, low);
    } else {
      const __m512i high =
          chunk.high == 64 ? _mm512_loadu_si512(at + 64)
                           : _mm512_maskz_loadu_epi8(stepblur_bytes(chunk.high), at + 64);
      v = _mm512_permutex2var_epi8(low, ix, high);
    }
    __m512i e = _mm512_and_si512(v, _mm512_set1_epi16(0xff)), o = _mm512_srli_epi16(v, 8);
    if constexpr (!full) {
      e = _mm512_mask_mov_epi32(outside_even, chunk.inside, e);
      o = _mm512_mask_mov_epi32(outside_odd, chunk.inside, o);
    }
    even[r] = _mm512_add_epi16(even[r], e);
    odd[r] = _mm512_add_epi16(odd[r], o);
  }
}

// The sums of sixteen pixels of P bytes (3 or 4) over one step as `chunk`
// plans it, for the R rows whose source rows are rows[0..R): into `even`
// bytes 0 and 2 of each pixel, into `odd` bytes 1 and 3, each in the low
// byte of a 16-bit lane (of 3-byte pixels byte 3 is any; its sum does not
// reach the others).  Lanes whose entry lies outside the row add the
// chroma centre to U and V (outside_even, outside_odd).  The window's
// permutation is made once for the R rows.
template <int P, int R>
NRV_AVX512 __attribute__((always_inline)) inline void stepblur_add8(
    const unsigned char* const* rows, const StepBlurChunk& chunk, const int32_t* gathers,
    __m512i outside_even, __m512i outside_odd, __m512i (&even)[R], __m512i (&odd)[R]) {
  const __m512i low_bytes = _mm512_set1_epi16(0xff);
  if (chunk.take == kStepBlurGather) {
    const __m512i ix = _mm512_loadu_si512(gathers + chunk.offset);
    const __m512i outside = _mm512_or_si512(outside_even, _mm512_slli_epi16(outside_odd, 8));
#pragma GCC unroll 4
    for (int r = 0; r < R; r++) {
      __m512i v = _mm512_mask_i32gather_epi32(outside, chunk.inside, ix, rows[r], 1);
      if (P == 3) v = _mm512_mask_srli_epi32(v, (__mmask16)chunk.load, v, 8);
      even[r] = _mm512_add_epi16(even[r], _mm512_and_si512(v, low_bytes));
      odd[r] = _mm512_add_epi16(odd[r], _mm512_srli_epi16(v, 8));
    }
    return;
  }
  if (chunk.take == kStepBlurNone) {
#pragma GCC unroll 4
    for (int r = 0; r < R; r++) {
      even[r] = _mm512_add_epi16(even[r], outside_even);
      odd[r] = _mm512_add_epi16(odd[r], outside_odd);
    }
    return;
  }
  // Bytes p .. p + 3 of the window into the lane whose place is p.
  const __m128i place = _mm_loadu_si128((const __m128i*)chunk.place);
  const __m512i ix = _mm512_add_epi8(_mm512_shuffle_epi8(_mm512_broadcast_i32x4(place),
                                                         _mm512_load_si512(stepblur_spread.byte)),
                                     _mm512_set1_epi32(0x03020100));
  const bool whole = chunk.load == ~(uint64_t)0;
  const bool two = chunk.take == kStepBlurWindow2;
  if (chunk.inside == 0xffff) {
    if (whole && !two)
      stepblur_window8<R, false, true, true>(rows, chunk, ix, outside_even, outside_odd, even,
                                             odd);
    else if (whole)
      stepblur_window8<R, true, true, true>(rows, chunk, ix, outside_even, outside_odd, even,
                                             odd);
    else if (!two)
      stepblur_window8<R, false, false, true>(rows, chunk, ix, outside_even, outside_odd, even,
                                             odd);
    else
      stepblur_window8<R, true, false, true>(rows, chunk, ix, outside_even, outside_odd, even,
                                             odd);
  } else {
    if (whole && !two)
      stepblur_window8<R, false, true, false>(rows, chunk, ix, outside_even, outside_odd, even,
                                             odd);
    else if (whole)
      stepblur_window8<R, true, true, false>(rows, chunk, ix, outside_even, outside_odd, even,
                                             odd);
    else if (!two)
      stepblur_window8<R, false, false, false>(rows, chunk, ix, outside_even, outside_odd, even,
                                             odd);
    else
      stepblur_window8<R, true, false, false>(rows, chunk, ix, outside_even, outside_odd, even,
                                             odd);
  }
}

// Pixels 0..x_end (a multiple of 16) of rows y .. y + R - 1 of an 8-bit
// model, s[r] the sources of row y + r and input[r] its input; more rows
// than one only where every row takes every step (no source row outside),
// so that the rows share each step's plan.
template <class M, int R>
NRV_AVX512 void stepblur_rows_vector8(const StepBlurPass& pass, const StepBlurRowSources* s,
                                      const unsigned char* const* input, int y, int x_end) {
  constexpr int P = M::components;
  constexpr uint32_t centre = (uint32_t)M::chroma_offset;
  // What a sample outside adds: the chroma centre to U (odd sums, low
  // lane) and V (even sums, high lane).
  const __m512i outside_even = _mm512_set1_epi32((int)(centre << 16));
  const __m512i outside_odd = _mm512_set1_epi32((int)centre);
  // The sums in 16 bits start from the samples of the rows outside.
  __m512i start_even[R], start_odd[R];
  const unsigned char* const* in = input;
  unsigned char* out[R];
  const unsigned char* rows[R];
  for (int r = 0; r < R; r++) {
    const uint32_t part = (uint32_t)s[r].outside * centre;
    start_even[r] = _mm512_set1_epi32((int)(part << 16));
    start_odd[r] = _mm512_set1_epi32((int)part);
    out[r] = pass.output->get_rows()[y + r];
  }
  const int factor = stepblur_factor(pass.steps);
  const __m512i factors = _mm512_set1_epi16((short)(uint16_t)factor);
  const __m512i pack = _mm512_load_si512(yuv_vector512_indices.pack);
  const __mmask64 kept = stepblur_kept(pass, P, 0, 16 * P);
  const __mmask64 row_bytes = stepblur_bytes(16 * P);
  const int steps = pass.steps;
  const int32_t* gathers = pass.plan.gathers.data();
  const size_t row_end = (size_t)pass.output->get_w() * P;
  for (int x = 0; x < x_end; x += 16) {
    const StepBlurChunk* chunks = &pass.plan.chunks[(size_t)(x / 16) * steps];
    __m512i even[R], odd[R];
#pragma GCC unroll 4
    for (int r = 0; r < R; r++) even[r] = start_even[r], odd[r] = start_odd[r];
    for (int j = 0; j < s[0].count; j++) {
#pragma GCC unroll 4
      for (int r = 0; r < R; r++) rows[r] = s[r].rows[j];
      stepblur_add8<P, R>(rows, chunks[s[0].steps[j]], gathers, outside_even, outside_odd, even,
                          odd);
    }
    const size_t at = (size_t)x * P;
    // Whole registers where the row goes on past them (the next sixteen or
    // the per-pixel form writes the bytes past 16 P over), as the masked
    // loads and stores are the slower.
    const bool whole = P == 4 || at + 64 <= row_end;
#pragma GCC unroll 4
    for (int r = 0; r < R; r++) {
      // sum x factor >> 16; one step (factor 65536) keeps the sum.
      __m512i e = even[r], o = odd[r];
      if (factor < 65536) {
        e = _mm512_mulhi_epu16(e, factors);
        o = _mm512_mulhi_epu16(o, factors);
      }
      __m512i v = _mm512_or_si512(e, _mm512_slli_epi16(o, 8));
      if constexpr (P == 3) v = _mm512_permutexvar_epi8(pack, v);
      if (kept)
        v = _mm512_mask_mov_epi8(v, kept, whole ? _mm512_loadu_si512(in[r] + at)
                                                : _mm512_maskz_loadu_epi8(row_bytes, in[r] + at));
      if (whole)
        _mm512_storeu_si512(out[r] + at, v);
      else
        _mm512_mask_storeu_epi8(out[r] + at, row_bytes, v);
    }
  }
}

// sum + v in the lanes of `lanes`.  Where both are no number the sum's is
// kept, as the per-pixel form's sum += v keeps it (the sum's first); the
// processor keeps the first operand's, and the compiler may swap the two.
// A sum that is no number came from an addition, so it is quiet already.
NRV_AVX512 inline __m512 stepblur_add(__m512 sum, __mmask16 lanes, __m512 v) {
  return _mm512_mask_add_ps(sum, lanes & _mm512_cmp_ps_mask(sum, sum, _CMP_ORD_Q), sum, v);
}

// The sums of sixteen pixels of N float channels over the steps of s[0] as
// `chunks` plan them, for the R rows whose sources are s[0..R) (more rows
// than one only where each takes every step), in the output's order
// (register q: components 16 q .. 16 q + 15).  With kept_no_number, as
// stepblur_add adds.
template <int N, int R, bool kept_no_number>
NRV_AVX512 __attribute__((always_inline)) inline void stepblur_sums_f(
    const StepBlurRowSources* s, const StepBlurRegisters* chunks, const int32_t* gathers,
    __m512 (&sum)[R][N]) {
#pragma GCC unroll 4
  for (int r = 0; r < R; r++)
#pragma GCC unroll 4
    for (int q = 0; q < N; q++) sum[r][q] = _mm512_setzero_ps();
  for (int j = 0; j < s[0].count; j++) {
    const StepBlurRegisters& chunk = chunks[s[0].steps[j]];
    const float* rows[R];
#pragma GCC unroll 4
    for (int r = 0; r < R; r++) rows[r] = (const float*)s[r].rows[j];
    if (chunk.take == kStepBlurRun) {
#pragma GCC unroll 4
      for (int r = 0; r < R; r++) {
        const float* at = rows[r] + chunk.base[0];
#pragma GCC unroll 4
        for (int q = 0; q < N; q++) {
          const __m512 v = _mm512_loadu_ps(at + 16 * q);
          sum[r][q] = kept_no_number ? stepblur_add(sum[r][q], 0xffff, v)
                                     : _mm512_add_ps(sum[r][q], v);
        }
      }
    } else if (chunk.take == kStepBlurWindow) {
#pragma GCC unroll 4
      for (int q = 0; q < N; q++) {
        const __mmask16 lanes = (__mmask16)(chunk.inside >> (16 * q));
        const __m512i ix = _mm512_cvtepu8_epi32(_mm_load_si128((const __m128i*)chunk.index[q]));
#pragma GCC unroll 4
        for (int r = 0; r < R; r++) {
          const float* at = rows[r] + chunk.base[q];
          const __m512 v =
              _mm512_permutex2var_ps(_mm512_loadu_ps(at), ix, _mm512_loadu_ps(at + 16));
          sum[r][q] = kept_no_number ? stepblur_add(sum[r][q], lanes, v)
                                     : _mm512_mask_add_ps(sum[r][q], lanes, sum[r][q], v);
        }
      }
    } else if (chunk.take == kStepBlurGather) {
#pragma GCC unroll 4
      for (int q = 0; q < N; q++) {
        const __mmask16 lanes = (__mmask16)(chunk.inside >> (16 * q));
        const __m512i ix = _mm512_loadu_si512(gathers + chunk.base[q]);
#pragma GCC unroll 4
        for (int r = 0; r < R; r++) {
          const __m512 v = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), lanes, ix, rows[r], 4);
          sum[r][q] = kept_no_number ? stepblur_add(sum[r][q], lanes, v)
                                     : _mm512_mask_add_ps(sum[r][q], lanes, sum[r][q], v);
        }
      }
    }
  }
}

// Pixels 0..x_end (a multiple of 16) of rows y .. y + R - 1 of a float
// model, s[r] the sources of row y + r and input[r] its input (more rows
// than one only where each takes every step).
template <class M, int R>
NRV_AVX512 void stepblur_rows_vectorf(const StepBlurPass& pass, const StepBlurRowSources* s,
                                      const unsigned char* const* input, int y, int x_end) {
  constexpr int N = M::components;
  const __m512 factor = _mm512_set1_ps((float)stepblur_factor(pass.steps));
  const __m512 unit = _mm512_set1_ps(1.0f / 65536);
  __mmask16 kept[N];
  for (int q = 0; q < N; q++) kept[q] = (__mmask16)stepblur_kept(pass, N, 16 * q, 16);
  const float* in[R];
  float* out[R];
  for (int r = 0; r < R; r++) {
    in[r] = (const float*)input[r];
    out[r] = (float*)pass.output->get_rows()[y + r];
  }
  const int steps = pass.steps;
  const int32_t* gathers = pass.plan.gathers.data();
  for (int x = 0; x < x_end; x += 16) {
    const StepBlurRegisters* chunks = &pass.plan.registers[(size_t)(x / 16) * steps];
    __m512 sum[R][N];
    stepblur_sums_f<N, R, false>(s, chunks, gathers, sum);
    const size_t at = (size_t)x * N;
#pragma GCC unroll 4
    for (int r = 0; r < R; r++) {
      // Where a sum is no number at the end, the row's sums are taken again
      // the slower way that keeps the sum's no-number where both are none;
      // where none is, the two ways are the same.
      __mmask16 none = 0;
#pragma GCC unroll 4
      for (int q = 0; q < N; q++) none |= _mm512_cmp_ps_mask(sum[r][q], sum[r][q], _CMP_UNORD_Q);
      if (none) {
        __m512 again[1][N];
        stepblur_sums_f<N, 1, true>(s + r, chunks, gathers, again);
#pragma GCC unroll 4
        for (int q = 0; q < N; q++) sum[r][q] = again[0][q];
      }
      // factor x sum x 2^-16, as the per-pixel form takes it.
#pragma GCC unroll 4
      for (int q = 0; q < N; q++) {
        __m512 v = _mm512_mul_ps(_mm512_mul_ps(factor, sum[r][q]), unit);
        if (kept[q]) v = _mm512_mask_loadu_ps(v, kept[q], in[r] + at + 16 * q);
        _mm512_storeu_ps(out[r] + at + 16 * q, v);
      }
    }
  }
}

// Rows y1..y2 of an 8-bit or float model in the vector form, the pixels
// past the last whole sixteen in the per-pixel form.
template <class M>
NRV_AVX512 void stepblur_band_vector(const StepBlurPass& pass, int y1, int y2) {
  using C = stepblur_cell_t<M>;
  constexpr int N = M::components;
  const int w = pass.output->get_w();
  const int x_end = w & ~15;
  // In place each row is read from a copy of it as it was, made in the
  // band's rows of the accumulator (a row of cells holds a row of pixels),
  // row r of four in its row r.
  unsigned char* const* in_rows = const_cast<VFrame*>(pass.input)->get_rows();
  const bool in_place = in_rows[0] == pass.output->get_rows()[0];
  C* const cells = static_cast<C*>(pass.accum) + (size_t)y1 * w * N;
  const size_t row_bytes = (size_t)w * N * sizeof(typename M::type);
  C tail[16 * 4];  // the cells of the pixels past the last whole sixteen
  // Four rows at a time where each takes every step.
  constexpr int R = 4;
  StepBlurRowSources sources[R];
  const unsigned char* input[R];
  for (int y = y1; y < y2;) {
    int rows = 0;
    if (y + R <= y2) {
      while (rows < R) {
        stepblur_row_sources(pass, y + rows, sources[rows]);
        if (sources[rows].count != pass.steps) break;
        rows++;
      }
    }
    if (rows < R) {
      // (sources[0] holds row y already where four rows were looked at.)
      if (y + R > y2) stepblur_row_sources(pass, y, sources[0]);
      rows = 1;
    }
    for (int r = 0; r < rows; r++) {
      input[r] = in_rows[y + r];
      if (in_place) {
        unsigned char* copy = reinterpret_cast<unsigned char*>(cells + (size_t)r * w * N);
        memcpy(copy, in_rows[y + r], row_bytes);
        input[r] = copy;
        for (int j = 0; j < sources[r].count; j++) sources[r].rows[j] = copy;
      }
    }
    if (rows == R) {
      if constexpr (M::is_float)
        stepblur_rows_vectorf<M, R>(pass, sources, input, y, x_end);
      else
        stepblur_rows_vector8<M, R>(pass, sources, input, y, x_end);
    } else {
      if constexpr (M::is_float)
        stepblur_rows_vectorf<M, 1>(pass, sources, input, y, x_end);
      else
        stepblur_rows_vector8<M, 1>(pass, sources, input, y, x_end);
    }
    for (int r = 0; r < rows; r++)
      stepblur_row_cells<M>(pass, y + r, x_end, w, tail, in_place ? input[r] : nullptr);
    y += rows;
  }
}

#endif  // NRV_HAVE_AVX512_PATHS

#if NRV_HAVE_AVX2_PATHS

// -- the 256-bit vector form ----------------------------------------------------
//
// Where the 512-bit form does not run (NRV_AVX2, where avx2_usable()): the same
// plan, each sixteen pixels as two halves of eight in 256-bit registers, of two
// 8-bit rows together where both take every step (so that they share each
// step's plan and shuffles) and else of one row.  The 8-bit sums are held in 16
// bits as in the 512-bit form (bytes 0 and 2 of each pixel in `even`, 1 and 3
// in `odd`), except that sixteen columns every step takes as a run of
// consecutive pixels inside the row (the plan's `runs`: most columns of a shift
// along the row) are summed byte by byte where the bytes lie, 16 bits a byte,
// with no reordering at all; a window of one run of consecutive pixels inside
// the row is plain loads; sixteen columns whose each four pixels lie within 16
// bytes of the row (the plan's `quads`: most columns of a zoom) one byte
// shuffle a four, from the 16 bytes loaded into its 128-bit lane; any other
// window whose registers lie inside the row byte shuffles of its sixteens, and
// the rest gathers of four bytes a pixel (of 3-byte pixels the row's last from
// one byte before, so that no read passes the row's end).  The float sums are
// held in the output's order as in the 512-bit form, plain loads for a run, a
// window half by half from the 16 components that hold each half (the plan's
// `halves`) or by permutations of its four registers, and gathers for the rest,
// added in the per-pixel form's order (and again the slower way where a sum is
// no number, see stepblur_add256).

// f(std::integral_constant<int, I>{}) for I = 0 .. C - 1 in turn: each index
// known when compiled, so that arrays of registers taken by it stay in
// registers (f inline too: a call would put them out to memory).
template <int C, class F>
NRV_AVX2 __attribute__((always_inline)) inline void stepblur_each256(F&& f) {
  [&]<int... I>(std::integer_sequence<int, I...>) NRV_AVX2 __attribute__((always_inline)) {
    (f(std::integral_constant<int, I>{}), ...);
  }(std::make_integer_sequence<int, C>{});
}

// The lanes of the eight bits of `bits` as a mask of 32-bit lanes.
NRV_AVX2 inline __m256i stepblur_lanes256(unsigned bits) {
  const __m256i select = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32((int)(bits & 0xff)), select),
                            select);
}

// The four bytes from each lane's place of the window at `at` of 16 K bytes
// (K 4 or 8, all inside the row) for the sixteen pixels of `chunk`, as two
// halves of eight; lanes outside the row take `outside`.  The places past
// the sixteen bytes a shuffle reads, or before them, the saturating add
// takes to 0x80 and up, where the shuffle gives 0.
template <int K>
NRV_AVX2 __attribute__((always_inline)) inline void stepblur_window256(
    const unsigned char* at, const StepBlurChunk& chunk, __m256i outside, __m256i (&v)[2]) {
  const __m256i each4 = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4,
                                         5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
  const __m256i byte4 = _mm256_set1_epi32(0x03020100);
  const __m256i below16 = _mm256_set1_epi8(0x70), sixteen = _mm256_set1_epi8(16);
  __m256i piece[K];
#pragma GCC unroll 8
  for (int k = 0; k < K; k++)
    piece[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i*)(at + 16 * k)));
  for (int h = 0; h < 2; h++) {
    const __m256i places =
        _mm256_broadcastsi128_si256(_mm_loadl_epi64((const __m128i*)(chunk.place + 8 * h)));
    __m256i t = _mm256_add_epi8(_mm256_shuffle_epi8(places, each4), byte4);
    __m256i g = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int k = 0; k < K; k++) {
      g = _mm256_or_si256(g, _mm256_shuffle_epi8(piece[k], _mm256_adds_epu8(t, below16)));
      t = _mm256_sub_epi8(t, sixteen);
    }
    const unsigned bits = (unsigned)(chunk.inside >> (8 * h)) & 0xff;
    if (bits != 0xff) g = _mm256_blendv_epi8(outside, g, stepblur_lanes256(bits));
    v[h] = g;
  }
}

// The 16 P bytes of sixteen 8-bit pixels to `out`: bytes 0 .. 31 in `low`,
// 32 .. 47 in `third` and (P 4) 32 .. 63 in `high`; where `keep` is given,
// its bytes of 0xff take the input's bytes from `in` instead.  Stored
// straight from the registers, so that nothing is read back from a buffer
// written by stores of other widths.
template <int P>
NRV_AVX2 __attribute__((always_inline)) inline void stepblur_store8_256(
    unsigned char* out, const unsigned char* in, __m256i low, __m128i third, __m256i high,
    const uint8_t* keep) {
  if (keep) {
    low = _mm256_blendv_epi8(low, _mm256_loadu_si256((const __m256i*)in),
                             _mm256_load_si256((const __m256i*)keep));
    if constexpr (P == 4)
      high = _mm256_blendv_epi8(high, _mm256_loadu_si256((const __m256i*)(in + 32)),
                                _mm256_load_si256((const __m256i*)(keep + 32)));
    else
      third = _mm_blendv_epi8(third, _mm_loadu_si128((const __m128i*)(in + 32)),
                              _mm_load_si128((const __m128i*)(keep + 32)));
  }
  _mm256_storeu_si256((__m256i*)out, low);
  if constexpr (P == 4)
    _mm256_storeu_si256((__m256i*)(out + 32), high);
  else
    _mm_storeu_si128((__m128i*)(out + 32), third);
}

// The sums of G sixteens of P-byte pixels from the one `chunks` plans on,
// every step of each a run inside the row: byte e of sixteen g in 16-bit
// lane e % 16 of sum[g][e / 16], from run_start (the rows outside).
template <int P, int G>
NRV_AVX2 __attribute__((always_inline)) inline void stepblur_run_sums256(
    const StepBlurRowSources& s, const StepBlurChunk* chunks, int steps, const uint16_t* run_start,
    __m256i (&sum)[G][P]) {
#pragma GCC unroll 8
  for (int g = 0; g < G; g++)
#pragma GCC unroll 4
    for (int q = 0; q < P; q++) sum[g][q] = _mm256_load_si256((const __m256i*)(run_start + 16 * q));
  for (int j = 0; j < s.count; j++) {
    const unsigned char* row = s.rows[j];
    const int k = s.steps[j];
#pragma GCC unroll 8
    for (int g = 0; g < G; g++) {
      const unsigned char* from = row + chunks[(size_t)g * steps + k].offset;
#pragma GCC unroll 4
      for (int q = 0; q < P; q++)
        sum[g][q] = _mm256_add_epi16(
            sum[g][q], _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(from + 16 * q))));
    }
  }
}

// The averages of one sixteen's run sums to `out` (sum x factor >> 16; one
// step, factor 65536, keeps the sum), kept bytes from `in`.
template <int P>
NRV_AVX2 __attribute__((always_inline)) inline void stepblur_run_store256(
    __m256i (&sum)[P], int factor, __m256i factors, unsigned char* out, const unsigned char* in,
    const uint8_t* keep) {
  if (factor < 65536) {
#pragma GCC unroll 4
    for (int q = 0; q < P; q++) sum[q] = _mm256_mulhi_epu16(sum[q], factors);
  }
  // Each average is 255 at most: the packs keep it.
  const __m256i low = _mm256_permute4x64_epi64(_mm256_packus_epi16(sum[0], sum[1]), 0xd8);
  __m128i third;
  __m256i high = _mm256_setzero_si256();
  if constexpr (P == 4) {
    high = _mm256_permute4x64_epi64(_mm256_packus_epi16(sum[2], sum[3]), 0xd8);
    third = _mm256_castsi256_si128(high);
  } else {
    third = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(sum[2], sum[2]), 0xd8));
  }
  stepblur_store8_256<P>(out, in, low, third, high, keep);
}

// Pixels 0..x_end (a multiple of 16) of rows y .. y + R - 1 of an 8-bit
// model, s[r] the sources of row y + r and in[r] its input; more rows than
// one only where every row takes every step (no source row outside), so
// that the rows share each step's plan and the shuffles made from it.
template <class M, int R>
NRV_AVX2 void stepblur_rows_vector8_256(const StepBlurPass& pass, const StepBlurRowSources* s,
                                        const unsigned char* const* in, int y, int x_end) {
  constexpr int P = M::components;
  constexpr uint32_t centre = (uint32_t)M::chroma_offset;
  const __m256i outside_even = _mm256_set1_epi32((int)(centre << 16));
  const __m256i outside_odd = _mm256_set1_epi32((int)centre);
  const __m256i outside = _mm256_set1_epi32((int)((centre << 16) | (centre << 8)));
  const uint32_t part = (uint32_t)s[0].outside * centre;
  const __m256i start_even = _mm256_set1_epi32((int)(part << 16));
  const __m256i start_odd = _mm256_set1_epi32((int)part);
  const __m256i low_bytes = _mm256_set1_epi16(0xff);
  const int factor = stepblur_factor(pass.steps);
  const __m256i factors = _mm256_set1_epi16((short)(uint16_t)factor);
  unsigned char* out[R];
  for (int r = 0; r < R; r++) out[r] = pass.output->get_rows()[y + r];
  const int steps = pass.steps;
  const int32_t* gathers = pass.plan.gathers.data();
  const int row_end = pass.output->get_w() * P;
  // 4-byte reads from past this byte would pass the row's end.
  const __m256i last_read = _mm256_set1_epi32(row_end - 4);
  // The places of a run of consecutive pixels.
  alignas(16) uint8_t run_places[16];
  for (int e = 0; e < 16; e++) run_places[e] = (uint8_t)(P * e);
  const __m128i run = _mm_load_si128((const __m128i*)run_places);
  // Bytes kept from the input (switch off), of the 16 P bytes of sixteen pixels.
  alignas(32) uint8_t keep[64] = {};
  bool kept = false;
  for (int e = 0; e < 16 * P; e++)
    if (!pass.switches[e % P]) keep[e] = 0xff, kept = true;
  // 3-byte pixels: four bytes a pixel to three, and of four pixels of
  // three bytes in a 128-bit lane to four.
  const __m256i pack3 = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                         0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i join3 = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  const __m256i split3 = _mm256_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5);
  const __m256i spread3 = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                           0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  // The runs' sums: byte e of the sixteen pixels in 16-bit lane e % 16 of
  // register e / 16, starting from the chroma centres of the rows outside.
  alignas(32) uint16_t run_start[64] = {};
  for (int e = 0; e < 16 * P; e++)
    if (e % P == 1 || e % P == 2) run_start[e] = (uint16_t)part;
  const uint8_t* runs = pass.plan.runs.data();
  // The fours: lane e's place to its four bytes, pixels 0 .. 7 of the
  // sixteen in the first half, 8 .. 15 in the second; of 3-byte pixels
  // the fourth byte is 0 (a place of 0x80 and up).
  const __m256i each4_low = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                             4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
  const __m256i each4_high = _mm256_add_epi8(each4_low, _mm256_set1_epi8(8));
  const __m256i quad_bytes = _mm256_set1_epi32(P == 4 ? 0x03020100 : (int)0x80020100u);
  for (int x = 0; x < x_end; x += 16) {
    const StepBlurChunk* chunks = &pass.plan.chunks[(size_t)(x / 16) * steps];
    const StepBlurQuads* quads = &pass.plan.quads[(size_t)(x / 16) * steps];
    const size_t at = (size_t)x * P;
    if (runs[x / 16]) {
      // Every step a run inside the row: its 16 P bytes widened to 16 bits
      // and added where they lie, with no reordering before or after; two
      // sixteens together where the next is such a run too, so that they
      // share each step's source row.  Row by row.
      const bool pair = x + 32 <= x_end && runs[x / 16 + 1];
      for (int r = 0; r < R; r++) {
        if (pair) {
          __m256i sum[2][P];
          stepblur_run_sums256<P, 2>(s[r], chunks, steps, run_start, sum);
          stepblur_run_store256<P>(sum[0], factor, factors, out[r] + at, in[r] + at,
                                   kept ? keep : nullptr);
          stepblur_run_store256<P>(sum[1], factor, factors, out[r] + at + 16 * P,
                                   in[r] + at + 16 * P, kept ? keep : nullptr);
        } else {
          __m256i sum[1][P];
          stepblur_run_sums256<P, 1>(s[r], chunks, steps, run_start, sum);
          stepblur_run_store256<P>(sum[0], factor, factors, out[r] + at, in[r] + at,
                                   kept ? keep : nullptr);
        }
      }
      if (pair) x += 16;
      continue;
    }
    __m256i even[R][2], odd[R][2];
    stepblur_each256<2 * R>([&](auto i) NRV_AVX2 __attribute__((always_inline)) {
      even[i / 2][i % 2] = start_even;
      odd[i / 2][i % 2] = start_odd;
    });
    for (int j = 0; j < s[0].count; j++) {
      const StepBlurChunk& chunk = chunks[s[0].steps[j]];
      const unsigned char* rows[R];
      stepblur_each256<R>([&](auto r) NRV_AVX2 __attribute__((always_inline)) {
        rows[r] = s[r].rows[j];
      });
      if (chunk.take == kStepBlurNone) {
        stepblur_each256<2 * R>([&](auto i) NRV_AVX2 __attribute__((always_inline)) {
          even[i / 2][i % 2] = _mm256_add_epi16(even[i / 2][i % 2], outside_even);
          odd[i / 2][i % 2] = _mm256_add_epi16(odd[i / 2][i % 2], outside_odd);
        });
        continue;
      }
      __m256i v[R][2];
      if (chunk.take != kStepBlurGather && chunk.inside == 0xffff &&
          chunk.load == ~(uint64_t)0 &&
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)chunk.place), run)) ==
              0xffff) {
        // Sixteen consecutive pixels whose 64 bytes lie inside the row.
        stepblur_each256<R>([&](auto r) NRV_AVX2 __attribute__((always_inline)) {
          const unsigned char* at = rows[r] + chunk.offset;
          if constexpr (P == 4) {
            v[r][0] = _mm256_loadu_si256((const __m256i*)at);
            v[r][1] = _mm256_loadu_si256((const __m256i*)(at + 32));
          } else {
            stepblur_each256<2>([&](auto h) NRV_AVX2 __attribute__((always_inline)) {
              const __m256i b = _mm256_loadu_si256((const __m256i*)(at + 24 * h));
              v[r][h] = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(b, split3), spread3);
            });
          }
        });
      } else if (quads[s[0].steps[j]].at[0] >= 0) {
        // Each four pixels from the 16 bytes of the row that hold them, one
        // 128-bit lane, by one byte shuffle (of 3-byte pixels byte 3 is 0),
        // the shuffle's places made once for the rows.
        const StepBlurQuads& quad = quads[s[0].steps[j]];
        const __m256i places =
            _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i*)quad.place));
        stepblur_each256<2>([&](auto h) NRV_AVX2 __attribute__((always_inline)) {
          const __m256i ix =
              _mm256_add_epi8(_mm256_shuffle_epi8(places, h ? each4_high : each4_low), quad_bytes);
          const unsigned bits = (unsigned)(chunk.inside >> (8 * h)) & 0xff;
          stepblur_each256<R>([&](auto r) NRV_AVX2 __attribute__((always_inline)) {
            const __m256i from = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)(rows[r] + quad.at[2 * h]))),
                _mm_loadu_si128((const __m128i*)(rows[r] + quad.at[2 * h + 1])), 1);
            v[r][h] = _mm256_shuffle_epi8(from, ix);
          });
          if (bits != 0xff) {
            const __m256i lanes = stepblur_lanes256(bits);
            stepblur_each256<R>([&](auto r) NRV_AVX2 __attribute__((always_inline)) {
              v[r][h] = _mm256_blendv_epi8(outside, v[r][h], lanes);
            });
          }
        });
      } else if (chunk.take != kStepBlurGather && chunk.load == ~(uint64_t)0 &&
                 (chunk.take == kStepBlurWindow || chunk.high == 64)) {
        // A window of one or two 64-byte registers whose bytes lie inside
        // the row: each 16 of them in both 128-bit lanes, and each byte of
        // the sixteen pixels from the sixteen its place falls in.
        stepblur_each256<R>([&](auto r) NRV_AVX2 __attribute__((always_inline)) {
          if (chunk.take == kStepBlurWindow)
            stepblur_window256<4>(rows[r] + chunk.offset, chunk, outside, v[r]);
          else
            stepblur_window256<8>(rows[r] + chunk.offset, chunk, outside, v[r]);
        });
      } else {
        stepblur_each256<2>([&](auto h) NRV_AVX2 __attribute__((always_inline)) {
          const unsigned bits = (unsigned)(chunk.inside >> (8 * h)) & 0xff;
          const __m256i lanes = stepblur_lanes256(bits);
          __m256i ix;
          if (chunk.take == kStepBlurGather) {
            ix = _mm256_loadu_si256((const __m256i*)(gathers + chunk.offset + 8 * h));
          } else {
            ix = _mm256_add_epi32(
                _mm256_set1_epi32(chunk.offset),
                _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(chunk.place + 8 * h))));
          }
          __m256i back = _mm256_setzero_si256();
          if constexpr (P == 3) {
            if (chunk.take == kStepBlurGather) {
              back = stepblur_lanes256((unsigned)(chunk.load >> (8 * h)) & 0xff);
            } else {
              back = _mm256_and_si256(lanes, _mm256_cmpgt_epi32(ix, last_read));
              ix = _mm256_add_epi32(ix, back);
            }
          }
          stepblur_each256<R>([&](auto r) NRV_AVX2 __attribute__((always_inline)) {
            __m256i g = _mm256_mask_i32gather_epi32(outside, (const int*)rows[r], ix, lanes, 1);
            if constexpr (P == 3) g = _mm256_blendv_epi8(g, _mm256_srli_epi32(g, 8), back);
            v[r][h] = g;
          });
        });
      }
      stepblur_each256<2 * R>([&](auto i) NRV_AVX2 __attribute__((always_inline)) {
        const __m256i g = v[i / 2][i % 2];
        even[i / 2][i % 2] = _mm256_add_epi16(even[i / 2][i % 2], _mm256_and_si256(g, low_bytes));
        odd[i / 2][i % 2] = _mm256_add_epi16(odd[i / 2][i % 2], _mm256_srli_epi16(g, 8));
      });
    }
    stepblur_each256<R>([&](auto r) NRV_AVX2 __attribute__((always_inline)) {
      __m256i v[2];
      stepblur_each256<2>([&](auto h) NRV_AVX2 __attribute__((always_inline)) {
        // sum x factor >> 16; one step (factor 65536) keeps the sum.
        __m256i e = even[r][h], o = odd[r][h];
        if (factor < 65536) {
          e = _mm256_mulhi_epu16(e, factors);
          o = _mm256_mulhi_epu16(o, factors);
        }
        v[h] = _mm256_or_si256(e, _mm256_slli_epi16(o, 8));
        if constexpr (P == 3)
          v[h] = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v[h], pack3), join3);
      });
      if constexpr (P == 4) {
        stepblur_store8_256<P>(out[r] + at, in[r] + at, v[0], _mm256_castsi256_si128(v[1]), v[1],
                               kept ? keep : nullptr);
      } else {
        // The 24 bytes of each half side by side: bytes 0 .. 31, then 32 .. 47.
        const __m256i second = v[1];
        const __m256i low = _mm256_blend_epi32(
            v[0], _mm256_permutevar8x32_epi32(second, _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, 1)),
            0xc0);
        const __m128i third = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(second, _mm256_setr_epi32(2, 3, 4, 5, 0, 0, 0, 0)));
        stepblur_store8_256<P>(out[r] + at, in[r] + at, low, third, _mm256_setzero_si256(),
                               kept ? keep : nullptr);
      }
    });
  }
}

// sum + v in `lanes`, where both are no number the sum's kept (as
// stepblur_add keeps it).
NRV_AVX2 inline __m256 stepblur_add256(__m256 sum, __m256 lanes, __m256 v) {
  const __m256 take = _mm256_and_ps(lanes, _mm256_cmp_ps(sum, sum, _CMP_ORD_Q));
  return _mm256_blendv_ps(sum, _mm256_add_ps(sum, v), take);
}

// A float step that is a window not planned half by half, or gathered, for
// stepblur_sums_f256: apart, so that the sums of the steps planned by
// halves and runs stay in registers.
template <int N, bool kept_no_number>
NRV_AVX2 __attribute__((noinline)) void stepblur_step_f256(const StepBlurRegisters& chunk,
                                                           const float* row,
                                                           const int32_t* gathers,
                                                           __m256 (&sum)[N][2]) {
  if (chunk.take == kStepBlurWindow) {
    // Each register's elements from its window of 32 components: each of
    // the four eights permuted by the place's low three bits, then the
    // eight chosen by bits 3 and 4.
#pragma GCC unroll 4
    for (int q = 0; q < N; q++) {
      if (!(uint16_t)(chunk.inside >> (16 * q))) continue;
      const float* at = row + chunk.base[q];
      const __m256 a0 = _mm256_loadu_ps(at), a1 = _mm256_loadu_ps(at + 8);
      const __m256 a2 = _mm256_loadu_ps(at + 16), a3 = _mm256_loadu_ps(at + 24);
#pragma GCC unroll 2
      for (int h = 0; h < 2; h++) {
        const unsigned bits = (unsigned)(chunk.inside >> (16 * q + 8 * h)) & 0xff;
        if (!bits) continue;
        const __m256 lanes = _mm256_castsi256_ps(stepblur_lanes256(bits));
        const __m256i ix =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(chunk.index[q] + 8 * h)));
        const __m256 bit3 = _mm256_castsi256_ps(_mm256_slli_epi32(ix, 28));
        const __m256 bit4 = _mm256_castsi256_ps(_mm256_slli_epi32(ix, 27));
        const __m256 low = _mm256_blendv_ps(_mm256_permutevar8x32_ps(a0, ix),
                                            _mm256_permutevar8x32_ps(a1, ix), bit3);
        const __m256 high = _mm256_blendv_ps(_mm256_permutevar8x32_ps(a2, ix),
                                             _mm256_permutevar8x32_ps(a3, ix), bit3);
        const __m256 v = _mm256_blendv_ps(low, high, bit4);
        sum[q][h] = kept_no_number
                        ? stepblur_add256(sum[q][h], lanes, v)
                        : _mm256_blendv_ps(sum[q][h], _mm256_add_ps(sum[q][h], v), lanes);
      }
    }
  } else if (chunk.take == kStepBlurGather) {
#pragma GCC unroll 8
    for (int i = 0; i < 2 * N; i++) {
      const int q = i / 2, h = i % 2;
      const unsigned bits = (unsigned)(chunk.inside >> (16 * q + 8 * h)) & 0xff;
      if (!bits) continue;
      const __m256 lanes = _mm256_castsi256_ps(stepblur_lanes256(bits));
      __m256i ix;
      if (chunk.take == kStepBlurWindow)
        ix = _mm256_add_epi32(_mm256_set1_epi32(chunk.base[q]),
                              _mm256_cvtepu8_epi32(
                                  _mm_loadl_epi64((const __m128i*)(chunk.index[q] + 8 * h))));
      else
        ix = _mm256_loadu_si256((const __m256i*)(gathers + chunk.base[q] + 8 * h));
      const __m256 v = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), row, ix, lanes, 4);
      sum[q][h] = kept_no_number
                      ? stepblur_add256(sum[q][h], lanes, v)
                      : _mm256_blendv_ps(sum[q][h], _mm256_add_ps(sum[q][h], v), lanes);
    }
  }
}

// The sums of sixteen pixels of N float channels of one row over its steps
// as `chunks` plan them, in the output's order (register q, half h:
// components 16 q + 8 h .. 16 q + 8 h + 7).  With kept_no_number, as
// stepblur_add256 adds.
template <int N, bool kept_no_number>
NRV_AVX2 __attribute__((always_inline)) inline void stepblur_sums_f256(
    const StepBlurRowSources& s, const StepBlurRegisters* chunks, const StepBlurHalves* halves,
    const int32_t* gathers, __m256 (&sum)[N][2]) {
  stepblur_each256<2 * N>([&](auto i) NRV_AVX2 __attribute__((always_inline)) {
    sum[i / 2][i % 2] = _mm256_setzero_ps();
  });
  const __m256 all = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  for (int j = 0; j < s.count; j++) {
    const StepBlurRegisters& chunk = chunks[s.steps[j]];
    const StepBlurHalves& half = halves[s.steps[j]];
    const float* row = (const float*)s.rows[j];
    if (chunk.take == kStepBlurRun) {
      const float* at = row + chunk.base[0];
      stepblur_each256<2 * N>([&](auto i) NRV_AVX2 __attribute__((always_inline)) {
        const __m256 v = _mm256_loadu_ps(at + 8 * i);
        __m256& to = sum[i / 2][i % 2];
        to = kept_no_number ? stepblur_add256(to, all, v) : _mm256_add_ps(to, v);
      });
    } else if (half.base[0] >= 0) {
      // A window half by half: each half's elements from the 16 components
      // that hold them, each eight permuted by the place's low three bits,
      // then the eight chosen by bit 3.
      stepblur_each256<2 * N>([&](auto i) NRV_AVX2 __attribute__((always_inline)) {
        const unsigned bits = (unsigned)(chunk.inside >> (8 * i)) & 0xff;
        if (!bits) return;
        const float* at = row + half.base[i];
        const __m256i ix = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)half.index[i]));
        const __m256 v = _mm256_blendv_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(at), ix),
                                          _mm256_permutevar8x32_ps(_mm256_loadu_ps(at + 8), ix),
                                          _mm256_castsi256_ps(_mm256_slli_epi32(ix, 28)));
        __m256& to = sum[i / 2][i % 2];
        if (bits == 0xff) {
          to = kept_no_number ? stepblur_add256(to, all, v) : _mm256_add_ps(to, v);
        } else {
          const __m256 lanes = _mm256_castsi256_ps(stepblur_lanes256(bits));
          to = kept_no_number ? stepblur_add256(to, lanes, v)
                              : _mm256_blendv_ps(to, _mm256_add_ps(to, v), lanes);
        }
      });
    } else if (chunk.take != kStepBlurNone) {
      // (Through a copy, so that the sums themselves need no place in memory.)
      __m256 apart[N][2];
      stepblur_each256<2 * N>([&](auto i) NRV_AVX2 __attribute__((always_inline)) {
        apart[i / 2][i % 2] = sum[i / 2][i % 2];
      });
      stepblur_step_f256<N, kept_no_number>(chunk, row, gathers, apart);
      stepblur_each256<2 * N>([&](auto i) NRV_AVX2 __attribute__((always_inline)) {
        sum[i / 2][i % 2] = apart[i / 2][i % 2];
      });
    }
  }
}

// Pixels 0..x_end (a multiple of 16) of row y of a float model, s the
// sources of the row and `input` its input.
template <class M>
NRV_AVX2 void stepblur_row_vectorf_256(const StepBlurPass& pass, const StepBlurRowSources& s,
                                       const unsigned char* input, int y, int x_end) {
  constexpr int N = M::components;
  const __m256 factor = _mm256_set1_ps((float)stepblur_factor(pass.steps));
  const __m256 unit = _mm256_set1_ps(1.0f / 65536);
  __m256 kept[N][2];
  bool any_kept = false;
  for (int q = 0; q < N; q++)
    for (int h = 0; h < 2; h++) {
      const unsigned bits = (unsigned)stepblur_kept(pass, N, 16 * q + 8 * h, 8);
      kept[q][h] = _mm256_castsi256_ps(stepblur_lanes256(bits));
      any_kept |= bits != 0;
    }
  const float* in = (const float*)input;
  float* out = (float*)pass.output->get_rows()[y];
  const int steps = pass.steps;
  const int32_t* gathers = pass.plan.gathers.data();
  for (int x = 0; x < x_end; x += 16) {
    const StepBlurRegisters* chunks = &pass.plan.registers[(size_t)(x / 16) * steps];
    const StepBlurHalves* halves = &pass.plan.halves[(size_t)(x / 16) * steps];
    __m256 sum[N][2];
    stepblur_sums_f256<N, false>(s, chunks, halves, gathers, sum);
    // Where a sum is no number at the end, the sums are taken again the
    // slower way that keeps the sum's no-number where both are none.
    __m256 none = _mm256_setzero_ps();
    stepblur_each256<2 * N>([&](auto i) NRV_AVX2 __attribute__((always_inline)) {
      const __m256 v = sum[i / 2][i % 2];
      none = _mm256_or_ps(none, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
    });
    if (_mm256_movemask_ps(none)) stepblur_sums_f256<N, true>(s, chunks, halves, gathers, sum);
    const size_t at = (size_t)x * N;
    stepblur_each256<2 * N>([&](auto i) NRV_AVX2 __attribute__((always_inline)) {
      // factor x sum x 2^-16, as the per-pixel form takes it.
      __m256 v = _mm256_mul_ps(_mm256_mul_ps(factor, sum[i / 2][i % 2]), unit);
      const size_t e = at + 8 * i;
      if (any_kept) v = _mm256_blendv_ps(v, _mm256_loadu_ps(in + e), kept[i / 2][i % 2]);
      _mm256_storeu_ps(out + e, v);
    });
  }
}

// Rows y1..y2 of an 8-bit or float model in the 256-bit form, row by row
// (of the 8-bit models two rows together where both take every step), the
// pixels past the last whole sixteen in the per-pixel form.
template <class M>
NRV_AVX2 void stepblur_band_256(const StepBlurPass& pass, int y1, int y2) {
  using C = stepblur_cell_t<M>;
  constexpr int N = M::components;
  const int w = pass.output->get_w();
  const int x_end = w & ~15;
  // In place each row is read from a copy of it as it was, made in the
  // band's rows of the accumulator (a row of cells holds a row of pixels),
  // row r of two in its row r.
  unsigned char* const* in_rows = const_cast<VFrame*>(pass.input)->get_rows();
  const bool in_place = in_rows[0] == pass.output->get_rows()[0];
  C* const cells = static_cast<C*>(pass.accum) + (size_t)y1 * w * N;
  const size_t row_bytes = (size_t)w * N * sizeof(typename M::type);
  C tail[16 * 4];  // the cells of the pixels past the last whole sixteen
  constexpr int R = M::is_float ? 1 : 2;
  StepBlurRowSources sources[R];
  const unsigned char* input[R];
  // Runs gain nothing from a second row (each row sums its own bytes where
  // they lie) and read the rows' sources by turns: rows where most sixteens
  // are runs go one at a time.
  const bool pairs = R > 1 && 2 * pass.plan.run_chunks < x_end / 16;
  for (int y = y1; y < y2;) {
    int rows = 1;
    stepblur_row_sources(pass, y, sources[0]);
    if (pairs && y + R <= y2 && sources[0].count == pass.steps) {
      stepblur_row_sources(pass, y + 1, sources[1]);
      if (sources[1].count == pass.steps) rows = 2;
    }
    for (int r = 0; r < rows; r++) {
      input[r] = in_rows[y + r];
      if (in_place) {
        unsigned char* copy = reinterpret_cast<unsigned char*>(cells + (size_t)r * w * N);
        memcpy(copy, in_rows[y + r], row_bytes);
        input[r] = copy;
        for (int j = 0; j < sources[r].count; j++) sources[r].rows[j] = copy;
      }
    }
    if constexpr (M::is_float) {
      stepblur_row_vectorf_256<M>(pass, sources[0], input[0], y, x_end);
    } else {
      if (rows == 2)
        stepblur_rows_vector8_256<M, 2>(pass, sources, input, y, x_end);
      else
        stepblur_rows_vector8_256<M, 1>(pass, sources, input, y, x_end);
    }
    for (int r = 0; r < rows; r++)
      stepblur_row_cells<M>(pass, y + r, x_end, w, tail, in_place ? input[r] : nullptr);
    y += rows;
  }
}

#endif  // NRV_HAVE_AVX2_PATHS

template <class M>
void stepblur_band_model(const StepBlurPass& pass, int y1, int y2) {
  if constexpr (sizeof(typename M::type) == 1 || M::is_float) {
    if (pass.plan.ready && stepblur_vector_usable<M>(pass)) {
#if NRV_HAVE_AVX512_PATHS
      if (stepblur_512_usable(pass)) {
        stepblur_band_vector<M>(pass, y1, y2);
        return;
      }
#endif
#if NRV_HAVE_AVX2_PATHS
      if (stepblur_256_usable(pass)) {
        stepblur_band_256<M>(pass, y1, y2);
        return;
      }
#endif
    }
  }
  stepblur_band_cells<M>(pass, y1, y2);
}

// Plans the vector form for the pass as it is set (tables, size, model);
// the plan holds until the tables change, and a pass whose tables, size
// and model are those of the plan already made takes it as it is.
// stepblur_run plans, runs and drops the plan (it stays made for the next
// pass to take); without a plan the bands take the per-pixel form.
inline void stepblur_prepare(StepBlurPass& pass) {
  pass.plan.ready = false;
  cmodel_dispatch(pass.input->get_color_model(),
                  [&](auto model) { stepblur_prepare_model<decltype(model)>(pass); });
}

// Runs the pass on the bands of `engine`, whose packages run stepblur_band.
template <class Engine>
void stepblur_run(Engine* engine, StepBlurPass& pass) {
  stepblur_prepare(pass);
  engine->process_packages();
  pass.plan.ready = false;
}

// Runs the pass over rows y1..y2 (end excluded); false (nothing done) for a
// model outside the ten RGB and YUV models.
inline bool stepblur_band(const StepBlurPass& pass, int y1, int y2) {
  if (pass.copying) {
    stepblur_copy_rows(pass.copy_source, pass.copy_target, y1, y2);
    return true;
  }
  return cmodel_dispatch(pass.input->get_color_model(), [&](auto model) {
    stepblur_band_model<decltype(model)>(pass, y1, y2);
  });
}

// The same in the per-pixel form on every processor (the reference of the
// vector form).
inline bool stepblur_band_per_pixel(const StepBlurPass& pass, int y1, int y2) {
  return cmodel_dispatch(pass.input->get_color_model(), [&](auto model) {
    stepblur_band_cells<decltype(model)>(pass, y1, y2);
  });
}

// The cells of an accumulator for a frame: w x h x components of 4 bytes.
inline size_t stepblur_cells(int w, int h, int model) {
  return (size_t)w * h * KT_CModels::components(model);
}

// -- the window rows ---------------------------------------------------------
//
// Client: has `config` with reset(int) and send_configure_change().  Window:
// has update_gui(int).  Each plug-in names its own classes after these.

template <class Client, class Window>
class StepBlurISlider;

// The text box of a row: whole numbers, held to the row's range.
template <class Client, class Window>
class StepBlurIText : public KT_TumbleTextBox {
 public:
  StepBlurIText(Window* window, Client* client, int* field, int min, int max, int x, int y, int w)
      : KT_TumbleTextBox(window, (float)*field, (float)min, (float)max, x, y, w, 0),
        window(window),
        client(client),
        field(field),
        min(min),
        max(max) {
    set_increment(1);
  }
  int handle_event() override {
    long value = strtol(get_text(), nullptr, 10);
    if (value > max) value = max;
    if (value < min) value = min;
    *field = (int)value;
    if (slider) slider->update(*field);
    client->send_configure_change();
    return 1;
  }
  Window* window;
  Client* client;
  StepBlurISlider<Client, Window>* slider = nullptr;
  int* field;
  int min, max;
};

template <class Client, class Window>
class StepBlurISlider : public KT_ISlider {
 public:
  StepBlurISlider(Client* client, int* field, int min, int max, int x, int y, int w)
      : KT_ISlider(x, y, 0, w, w, min, max, *field), client(client), field(field) {
    enable_show_value(0);
  }
  int handle_event() override {
    *field = (int)get_value();
    if (text) text->update((int64)*field);
    client->send_configure_change();
    return 1;
  }
  Client* client;
  StepBlurIText<Client, Window>* text = nullptr;
  int* field;
};

template <class Client>
class StepBlurToggle : public KT_CheckBox {
 public:
  StepBlurToggle(Client* client, int* field, int x, int y, const char* caption)
      : KT_CheckBox(x, y, *field, caption, MEDIUMFONT, -1), client(client), field(field) {}
  int handle_event() override {
    *field = get_value();
    client->send_configure_change();
    return 1;
  }
  Client* client;
  int* field;
};

// One row of a window as it is laid out.
struct StepBlurRow {
  const char* caption;
  int* field;
  int min, max;
};

// Lays out the window: rows from twice the scaled 10 down, every 30; 40
// below the last a bar, 10 below it the four channel check boxes, 30 below
// them a second bar and 10 below that "Reset" and "Default".  Text, Slider,
// Clr, Toggle, Reset and Default are the plug-in's own classes over the
// templates above; the window keeps what it is handed.
template <class Text, class Slider, class Clr, class Toggle, class Reset, class Default,
          class Client, class Window>
void stepblur_create_window(Window* window, Client* client, const StepBlurRow* rows, int count,
                            int* const switches[4], Text** texts, Slider** sliders, Clr** clears,
                            Toggle** toggles, Reset** reset, Default** defaults) {
  const int x = kt_xs(10);
  int y = 2 * kt_ys(10);
  int last_y = y;
  for (int i = 0; i < count; i++) {
    const StepBlurRow& row = rows[i];
    window->add_subwindow(new KT_Title(x, y, _(row.caption), MEDIUMFONT, -1));
    texts[i] = new Text(window, client, row.field, row.min, row.max, x + kt_xs(80), y, kt_xs(60));
    texts[i]->create_objects();
    sliders[i] = window->add_subwindow(
        new Slider(client, row.field, row.min, row.max, kt_xs(180), y, kt_xs(200)));
    texts[i]->slider = sliders[i];
    sliders[i]->text = texts[i];
    clears[i] = window->add_subwindow(
        new Clr(client, window, kt_xs(180) + sliders[i]->get_w() + x, y, i + 1));
    last_y = y;
    y += kt_ys(30);
  }
  const int W = window->get_w();
  y = last_y + kt_ys(40);
  window->add_subwindow(new KT_Bar(x, y, W - 2 * x));
  y += kt_ys(10);
  const int q = (W - 2 * x) / 4;
  const char* captions[4] = {"Red", "Green", "Blue", "Alpha"};
  for (int i = 0; i < 4; i++)
    toggles[i] = window->add_subwindow(new Toggle(client, switches[i], x + i * q, y, _(captions[i])));
  y += kt_ys(30);
  window->add_subwindow(new KT_Bar(x, y, W - 2 * x));
  y += kt_ys(10);
  *reset = window->add_subwindow(new Reset(client, window, x, y));
  *defaults = window->add_subwindow(new Default(client, window, W - x - kt_xs(100), y, kt_xs(100)));
  window->show_window(1);
  window->flush();
}
