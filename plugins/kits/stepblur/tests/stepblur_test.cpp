// The pass of the step blurs against a plain sum written here: every model,
// widths around sixteen pixels, padded and packed rows, tables that shift,
// zoom in, zoom out, mirror and scatter, samples and rows outside, channels
// switched off, one to 257 steps.  On processors with AVX-512 the planned
// pass takes the 512-bit vector form, and held to the 256-bit tier (on
// processors with AVX2) the 256-bit form; unplanned and per-pixel passes
// the per-pixel form.

#include "stepblur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "colormodels.h"
#include "loadbalance.h"
#include "vframe.h"

namespace {

const int kModels[] = {BC_RGB888,   BC_RGBA8888,  BC_RGB161616,    BC_RGBA16161616, BC_YUV888,
                       BC_YUVA8888, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT,    BC_RGBA_FLOAT};

// A frame over memory of exactly its rows, so that a read past the end of
// the last row is a read past the buffer (the sanitizer build catches it).
// `pad` bytes after each row hold a marker.
struct ExactFrame {
  std::unique_ptr<unsigned char[]> data;
  std::unique_ptr<VFrame> frame;
  long packed = 0, line = 0;
  ExactFrame(int w, int h, int model, long pad) {
    packed = (long)w * KT_CModels::calculate_pixelsize(model);
    line = packed + pad;
    data.reset(new unsigned char[(size_t)(line * h)]);
    memset(data.get(), 0xa7, (size_t)(line * h));
    frame = std::make_unique<VFrame>(data.get(), -1, 0, 0, 0, w, h, model, line);
  }
};

// Floats the sums must carry as they are: no numbers, infinities, signed
// zeros, extremes and subnormals among ordinary values.
float special_float(std::mt19937& random) {
  static const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                   -std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   -0.0f, 0.0f, FLT_MAX, -FLT_MAX, 1e30f, -1e30f, 1e-40f,
                                   -3.5e-39f, 1.0f, 0.5f};
  const unsigned pick = random() % 64;
  if (pick < sizeof(specials) / sizeof(specials[0])) return specials[pick];
  return std::uniform_real_distribution<float>(-2.0f, 3.0f)(random);
}

// Fills the pixels (not the padding): every 8-bit value, random 16-bit
// values with both ends, floats with the specials; `saturated` makes every
// component the largest.
void fill(ExactFrame& f, int seed, bool saturated) {
  std::mt19937 random(seed);
  const int model = f.frame->get_color_model(), h = f.frame->get_h();
  long k = seed;
  for (int y = 0; y < h; y++) {
    unsigned char* row = f.frame->get_rows()[y];
    if (KT_CModels::is_float(model)) {
      float* p = (float*)row;
      for (long i = 0; i < f.packed / 4; i++) p[i] = saturated ? 1.0f : special_float(random);
    } else if (KT_CModels::calculate_max(model) == 255) {
      for (long i = 0; i < f.packed; i++, k++)
        row[i] = saturated ? 255 : (unsigned char)(i % 5 == 0 ? random() : k * 37);
    } else {
      uint16_t* p = (uint16_t*)row;
      for (long i = 0; i < f.packed / 2; i++, k++)
        p[i] = saturated ? 65535 : (uint16_t)(k % 7 == 0 ? 65535 : k % 11 == 0 ? 0 : random());
    }
  }
}

// The tables of a case: entry of column x (row y) of step k of n in a frame
// of w (h) pixels.
struct TableKind {
  const char* name;
  bool outside;
  std::function<int(int k, int n, int x, int w)> column;
  std::function<int(int k, int n, int y, int h)> row;
};

int clamp_to(long v, int size) { return (int)std::min<long>(std::max<long>(v, 0), size - 1); }

// Scales about the middle: entries (x - w / 2) s + w / 2, rounded down.
int scaled(int x, int w, double s) { return (int)std::floor((x - w / 2) * s) + w / 2; }

const TableKind kKinds[] = {
    {"shifted", false,
     [](int k, int n, int x, int w) { return clamp_to(x + 3L * (k - n / 2), w); },
     [](int k, int, int y, int h) { return clamp_to(y + k % 3 - 1, h); }},
    {"zoomed in", true,
     [](int k, int n, int x, int w) { return scaled(x, w, 1 / (1 + 0.4 * k / n)); },
     [](int k, int n, int y, int h) { return scaled(y, h, 1 / (1 + 0.4 * k / n)); }},
    {"zoomed out by half again", true,
     [](int k, int n, int x, int w) { return scaled(x, w, 1 + 0.6 * k / n); },
     [](int k, int n, int y, int h) { return scaled(y, h, 1 + 0.6 * k / n); }},
    {"zoomed out three times", true,
     [](int k, int n, int x, int w) { return scaled(x, w, 1 + 2.0 * (k + 1) / n); },
     [](int, int, int y, int) { return y; }},
    {"mirrored", false, [](int k, int, int x, int w) { return k % 2 ? w - 1 - x : x; },
     [](int k, int, int y, int h) { return k % 2 ? y : h - 1 - y; }},
    {"first and last columns", false,
     [](int k, int, int x, int w) { return (x + k) % 3 ? w - 1 : 0; },
     [](int, int, int y, int) { return y; }},
    {"scattered, rows outside", true,
     [](int k, int, int x, int w) {
       return (int)((x * 2654435761u + k * 40503u) % (unsigned)(w + 7)) - 3;
     },
     [](int k, int, int y, int h) { return (y * 7 + k * 3) % (h + 2) - 1; }},
};

// The pass's own tables, kept for the pass.
struct Tables {
  std::vector<std::vector<int>> x, y;
  std::vector<int*> x_rows, y_rows;
  Tables(const TableKind& kind, int n, int w, int h) : x(n), y(n) {
    for (int k = 0; k < n; k++) {
      for (int i = 0; i < w; i++) x[k].push_back(kind.column(k, n, i, w));
      for (int i = 0; i < h; i++) y[k].push_back(kind.row(k, n, i, h));
      x_rows.push_back(x[k].data());
      y_rows.push_back(y[k].data());
    }
  }
};

// The plain sum: each pixel's samples added in step order (a sample outside
// adds the chroma centre to U and V of YUV), then sum x (65536 / n) / 65536.
template <class T>
void plain_blur(const VFrame& in, unsigned char* const* out_rows, const Tables& t, int n,
                bool outside, const int switches[4]) {
  using C = std::conditional_t<std::is_floating_point_v<T>, float, int32_t>;
  const int w = in.get_w(), h = in.get_h(), model = in.get_color_model();
  const int N = KT_CModels::components(model);
  const bool yuv = KT_CModels::is_yuv(model);
  const C centre = (C)(sizeof(T) == 1 ? 128 : 32768);
  const int factor = 65536 / n;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      C sum[4] = {0, 0, 0, 0};
      for (int k = 0; k < n; k++) {
        const int sx = t.x[k][x], sy = t.y[k][y];
        if (outside && (sx < 0 || sx >= w || sy < 0 || sy >= h)) {
          if (yuv) sum[1] += centre, sum[2] += centre;
          continue;
        }
        const T* p = (const T*)in.get_row(sy) + (size_t)sx * N;
        for (int c = 0; c < N; c++) sum[c] += (C)p[c];
      }
      T* o = (T*)out_rows[y] + (size_t)x * N;
      const T* i = (const T*)in.get_row(y) + (size_t)x * N;
      for (int c = 0; c < N; c++) {
        if (!switches[c]) {
          o[c] = i[c];
        } else if constexpr (std::is_floating_point_v<T>) {
          o[c] = (float)factor * sum[c] * (1.0f / 65536);
        } else {
          o[c] = (T)(((int64_t)sum[c] * factor) >> 16);
        }
      }
    }
}

// Planned: the widest vector form the processor runs; Planned256: held to
// the 256-bit form.
enum class Form { Planned, Planned256, Unplanned, PerPixel };

// What a pass of the kit gives for the case; the padding of the output rows
// must come out as it went in.
struct Case {
  int model, w, h, steps;
  const TableKind* kind;
  int switches[4];
  long pad;
  bool saturated;
  std::string describe() const {
    return "model " + std::to_string(model) + " w " + std::to_string(w) + " h " +
           std::to_string(h) + " steps " + std::to_string(steps) + " " + kind->name + " switches " +
           std::to_string(switches[0]) + std::to_string(switches[1]) +
           std::to_string(switches[2]) + std::to_string(switches[3]) + " pad " +
           std::to_string(pad) + (saturated ? " saturated" : "");
  }
};

// Which takes the planned passes of the cases used, per model (of the
// float models also in register order).
std::map<int, std::set<int>> takes_seen, register_takes_seen;
// Of the 8-bit models, whether sixteen columns that every step takes as a
// run were seen (1), and others (0); whether a step's sixteen columns
// planned as fours were seen (1), and not so planned (0).  Of the float
// models, whether windows planned half by half were seen (1), and windows
// not so planned (0).
std::map<int, std::set<int>> runs_seen, quads_seen, halves_seen;

void check_form(const Case& c, const ExactFrame& in, const ExactFrame& expected, const Tables& t,
                Form form, int bands) {
  SCOPED_TRACE(c.describe() + (form == Form::Planned      ? " planned"
                               : form == Form::Planned256 ? " planned, 256-bit"
                               : form == Form::Unplanned  ? " unplanned"
                                                         : " per pixel") +
               " bands " + std::to_string(bands));
  ExactFrame out(c.w, c.h, c.model, c.pad);
  std::vector<uint32_t> cells(stepblur_cells(c.w, c.h, c.model));
  StepBlurPass pass;
  pass.input = in.frame.get();
  pass.output = out.frame.get();
  pass.accum = cells.data();
  pass.steps = c.steps;
  pass.y_table = t.y_rows.data();
  pass.x_table = t.x_rows.data();
  for (int i = 0; i < 4; i++) pass.switches[i] = c.switches[i];
  pass.outside = c.kind->outside;
  if (form == Form::Planned256) pass.tier = VectorTier::Avx2;
  if (form == Form::Planned || form == Form::Planned256) {
    stepblur_prepare(pass);
    const bool tier = form == Form::Planned ? yuv_vector512_usable() || avx2_usable()
                                            : avx2_usable();
    const bool vector = (c.model != BC_RGB161616 && c.model != BC_RGBA16161616 &&
                         c.model != BC_YUV161616 && c.model != BC_YUVA16161616) &&
                        c.w >= 16 && c.steps <= 256 && tier;
    EXPECT_EQ(pass.plan.ready, vector);
    if (pass.plan.ready)
      for (size_t i = 0; i < (size_t)(c.w / 16) * c.steps; i++) {
        const StepBlurChunk& chunk = pass.plan.chunks[i];
        takes_seen[c.model].insert(chunk.take);
        // A window's loads read no component past the row's end.
        if (chunk.take != kStepBlurWindow && chunk.take != kStepBlurWindow2) continue;
        // (Bit e of `load` is component e of the window; the second 8-bit
        // register loads `high` bytes from 64.)
        const long components = out.packed / (KT_CModels::is_float(c.model) ? 4 : 1);
        const int last = chunk.high ? 64 + chunk.high - 1 : 63 - __builtin_clzll(chunk.load);
        EXPECT_LT(chunk.offset + last, components) << "chunk " << i;
      }
    if (pass.plan.ready && !KT_CModels::is_float(c.model)) {
      for (int i = 0; i < c.w / 16; i++) runs_seen[c.model].insert(pass.plan.runs[i]);
      // The 16 bytes each four is read from lie inside the row.
      for (size_t i = 0; i < (size_t)(c.w / 16) * c.steps; i++) {
        const StepBlurQuads& q = pass.plan.quads[i];
        if (pass.plan.chunks[i].take != kStepBlurNone) quads_seen[c.model].insert(q.at[0] >= 0);
        if (q.at[0] < 0) continue;
        for (int g = 0; g < 4; g++) {
          EXPECT_GE(q.at[g], 0) << "chunk " << i;
          EXPECT_LE(q.at[g] + 16, out.packed) << "chunk " << i;
        }
      }
    }
    if (pass.plan.ready && KT_CModels::is_float(c.model)) {
      const int N = KT_CModels::components(c.model);
      for (size_t i = 0; i < (size_t)(c.w / 16) * c.steps; i++) {
        const StepBlurRegisters& r = pass.plan.registers[i];
        register_takes_seen[c.model].insert(r.take);
        // The plain loads of a run and the two registers of each window
        // lie inside the row.
        if (r.take == kStepBlurRun) {
          EXPECT_LE(r.base[0] + 16 * N, c.w * N) << "chunk " << i;
        } else if (r.take == kStepBlurWindow) {
          for (int q = 0; q < N; q++) {
            if (!(uint16_t)(r.inside >> (16 * q))) continue;
            EXPECT_GE(r.base[q], 0) << "chunk " << i;
            EXPECT_LE(r.base[q] + 32, c.w * N) << "chunk " << i;
          }
          // Each half's 16 components lie inside the row.
          const StepBlurHalves& halves = pass.plan.halves[i];
          halves_seen[c.model].insert(halves.base[0] >= 0);
          if (halves.base[0] >= 0)
            for (int e = 0; e < 2 * N; e++) {
              EXPECT_GE(halves.base[e], 0) << "chunk " << i;
              EXPECT_LE(halves.base[e] + 16, c.w * N) << "chunk " << i;
            }
        }
      }
    }
  }
  for (int b = 0; b < bands; b++) {
    const RowBand band = row_band(c.h, b, bands);
    if (form == Form::PerPixel)
      EXPECT_TRUE(stepblur_band_per_pixel(pass, band.row1, band.row2));
    else
      EXPECT_TRUE(stepblur_band(pass, band.row1, band.row2));
  }
  // Bytes, signed zeros and infinities as they are; a float that is no
  // number matches any other (which of two no-numbers an addition keeps is
  // the compiler's choice of operand order, so builds differ in it).
  const bool floats = KT_CModels::is_float(c.model);
  for (int y = 0; y < c.h; y++) {
    const unsigned char* got = out.frame->get_row(y);
    const unsigned char* want = expected.frame->get_row(y);
    for (long i = 0; i < out.line; i++) {
      if (floats && i + 4 <= out.packed && i % 4 == 0) {
        float g, e;
        memcpy(&g, got + i, 4);
        memcpy(&e, want + i, 4);
        if (std::isnan(g) && std::isnan(e)) {
          i += 3;
          continue;
        }
      }
      if (got[i] != want[i]) {
        ADD_FAILURE() << "row " << y << " byte " << i << " (pixel " << i / (out.packed / c.w)
                      << "): " << (int)got[i] << ", expected " << (int)want[i];
        return;
      }
    }
  }
}

// The case's picture, tables and plain sum once, then each form (with its
// count of bands) against it.
void check_case(const Case& c, std::initializer_list<std::pair<Form, int>> forms) {
  ExactFrame in(c.w, c.h, c.model, c.pad), expected(c.w, c.h, c.model, c.pad);
  fill(in, c.w * 31 + c.steps, c.saturated);
  const Tables t(*c.kind, c.steps, c.w, c.h);
  cmodel_dispatch(c.model, [&](auto m) {
    plain_blur<typename decltype(m)::type>(*in.frame, expected.frame->get_rows(), t, c.steps,
                                           c.kind->outside, c.switches);
  });
  for (const auto& [form, bands] : forms) check_form(c, in, expected, t, form, bands);
}

std::vector<Case> cases() {
  std::vector<Case> all;
  const int widths[] = {1, 15, 16, 17, 31, 33, 47, 100};
  const int switch_sets[3][4] = {{1, 1, 1, 1}, {1, 0, 1, 0}, {0, 1, 1, 1}};
  for (int model : kModels) {
    const long pad = KT_CModels::is_float(model) ? 12 : 6;
    for (const TableKind& kind : kKinds)
      for (int w : widths)
        for (int steps : {1, 3, 10}) {
          const int* s = switch_sets[(w + steps) % 3];
          all.push_back({model, w, 3, steps, &kind, {s[0], s[1], s[2], s[3]},
                         w % 2 ? pad : 0, false});
        }
    // The most steps of the vector form (sums up to 256 x 255 in 16 bits)
    // and one past it, on saturated and ordinary pictures.
    for (bool saturated : {true, false})
      for (const TableKind* kind : {&kKinds[0], &kKinds[6]})
        all.push_back({model, 33, 2, 256, kind, {1, 1, 1, 1}, pad, saturated});
    all.push_back({model, 33, 2, 257, &kKinds[6], {1, 1, 1, 1}, pad, true});
  }
  return all;
}

TEST(StepBlurPass, BothFormsGiveThePlainSum) {
  takes_seen.clear();
  register_takes_seen.clear();
  for (const Case& c : cases()) {
    check_case(c, {{Form::Planned, 1}, {Form::Planned256, 1}, {Form::PerPixel, 1}});
    if (::testing::Test::HasFailure()) return;
  }
  // The cases reach every way of taking a step's columns.
  if (!yuv_vector512_usable() && !avx2_usable()) return;
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888})
    EXPECT_EQ(takes_seen[model],
              (std::set<int>{kStepBlurNone, kStepBlurWindow, kStepBlurWindow2, kStepBlurGather}))
        << model;
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
    EXPECT_EQ(takes_seen[model], (std::set<int>{kStepBlurNone, kStepBlurWindow, kStepBlurGather}))
        << model;
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
    EXPECT_EQ(register_takes_seen[model],
              (std::set<int>{kStepBlurNone, kStepBlurRun, kStepBlurWindow, kStepBlurGather}))
        << model;
}

TEST(StepBlurPass, RunsOfEveryStepGiveThePlainSum) {
  // Shifts along the row make sixteen columns that every step takes as a
  // run of consecutive pixels, which the 256-bit form adds byte by byte
  // where they lie, beside columns near the ends that it takes step by
  // step; rows outside start the chroma sums of YUV from their centres.
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2";
  const TableKind along = {
      "shifted along the row, rows outside", true,
      [](int k, int n, int x, int w) { return clamp_to(x + 5L * (k - n / 2), w); },
      [](int k, int, int y, int h) { return k == 1 && y % 3 == 0 ? h + 4 : y; }};
  const TableKind from_below = {
      "shifted along the row, from the row below", false,
      [](int k, int, int x, int w) { return clamp_to(x - 2L * k, w); },
      [](int, int, int y, int h) { return clamp_to(y + 1, h); }};
  // Runs in a third of the row only: two rows are summed together, each
  // row's runs by itself.
  const TableKind third = {
      "a third of the row shifted, the rest scattered", false,
      [](int k, int n, int x, int w) {
        return x < w / 3 ? clamp_to(x + 5L * (k - n / 2), w) : (int)((x * 7L + k * 13L) % w);
      },
      [](int k, int, int y, int h) { return clamp_to(y + k % 2, h); }};
  runs_seen.clear();
  struct Shape {
    int w, steps;
    const TableKind* kind;
  };
  const Shape shapes[] = {{48, 1, &along},       {100, 10, &along},     {1920, 10, &along},
                          {100, 256, &along},    {71, 7, &from_below},  {1920, 3, &from_below},
                          {1920, 10, &third},    {160, 7, &third}};
  const int switch_sets[3][4] = {{1, 1, 1, 1}, {1, 0, 1, 0}, {0, 1, 1, 1}};
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888})
    for (int i = 0; i < (int)(sizeof(shapes) / sizeof(shapes[0])); i++) {
      const Shape& shape = shapes[i];
      const int* on = switch_sets[i % 3];
      const Case c{model, shape.w, 4, shape.steps, shape.kind, {on[0], on[1], on[2], on[3]},
                   shape.w % 2 ? 6L : 0L, shape.steps == 256};
      check_case(c, {{Form::Planned256, i % 2 + 1}});
      if (::testing::Test::HasFailure()) return;
    }
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888})
    EXPECT_EQ(runs_seen[model], (std::set<int>{0, 1})) << model;
}

TEST(StepBlurPass, FoursAndHalvesOfAZoomGiveThePlainSum) {
  // Zooms about the middle by a little (most columns a step apart take the
  // same or the next pixel) and by more, from rows above and below: the
  // 256-bit form takes each four pixels of the 8-bit models from the 16
  // bytes that hold them, and each eight components of the float models
  // from the 16 that hold them, where they do, and the rest as planned, at
  // every width to 40 pixels and a row of 1920.
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2";
  const TableKind zooms[] = {
      {"zoomed in by a tenth", true,
       [](int k, int n, int x, int w) { return scaled(x, w, 1 / (1 + 0.1 * k / n)); },
       [](int k, int n, int y, int h) { return scaled(y, h, 1 / (1 + 0.1 * k / n)); }},
      {"zoomed in twice, rows outside", true,
       [](int k, int n, int x, int w) { return scaled(x, w, 1 / (1 + 1.0 * k / n)) - 2; },
       [](int k, int, int y, int h) { return k == 2 ? h : y; }},
      {"zoomed out by half", true,
       [](int k, int n, int x, int w) { return scaled(x, w, 1 + 0.5 * k / n); },
       [](int, int, int y, int) { return y; }},
      // Windows whose halves span more than 16 components.
      {"every second column four on", true,
       [](int k, int, int x, int) { return x + (x % 2) * 4 - k % 2; },
       [](int, int, int y, int) { return y; }},
  };
  quads_seen.clear();
  halves_seen.clear();
  const int switch_sets[3][4] = {{1, 1, 1, 1}, {1, 0, 1, 0}, {0, 1, 1, 1}};
  std::vector<int> widths;
  for (int w = 1; w <= 40; w++) widths.push_back(w);
  widths.push_back(1920);
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (const TableKind& kind : zooms)
      for (int w : widths) {
        const int* on = switch_sets[w % 3];
        const long pad = w % 2 ? (KT_CModels::is_float(model) ? 12 : 6) : 0;
        const Case c{model, w, 3, w % 2 ? 10 : 4, &kind, {on[0], on[1], on[2], on[3]}, pad, false};
        check_case(c, {{Form::Planned256, 1}});
        if (::testing::Test::HasFailure()) return;
      }
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888})
    EXPECT_EQ(quads_seen[model], (std::set<int>{0, 1})) << model;
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
    EXPECT_EQ(halves_seen[model], (std::set<int>{0, 1})) << model;
}

TEST(StepBlurPass, BandsAddUpToTheWholeFrame) {
  // Each band works in its own first row of the accumulator; a pass that
  // was not planned takes the per-pixel form.
  for (int model : kModels)
    for (const TableKind& kind : kKinds) {
      const Case c{model, 37, 9, 7, &kind, {1, 1, 1, 1}, 0, false};
      check_case(c, {{Form::Planned, 4}, {Form::Planned256, 4}, {Form::Unplanned, 3}});
    }
}

TEST(StepBlurPass, TallerFramesGiveThePlainSum) {
  // The vector form sums four rows together where each of them takes every
  // step, and the rows one by one where a source row lies outside: frames
  // of 11 rows, in one band and in bands of 5 and 6 rows, reach both and
  // the rows left over at the end of a band.
  for (int model : kModels)
    for (const TableKind& kind : kKinds)
      for (int w : {16, 33, 100})
        for (int steps : {3, 10}) {
          const long pad = w % 2 ? (KT_CModels::is_float(model) ? 12 : 6) : 0;
          const Case c{model, w, 11, steps, &kind, {1, 1, 1, 1}, pad, false};
          check_case(c, {{Form::Planned, 1}, {Form::Planned, 2}, {Form::Planned256, 2}});
          if (::testing::Test::HasFailure()) return;
        }
}

TEST(StepBlurPass, InPlaceWhereEachRowTakesItsOwnRow) {
  // Tables whose every source row is the row itself (or outside) let the
  // pass run in place; the others do not.  In place, every form in any
  // bands gives the plain sum of the picture as it was.
  const TableKind own_kinds[] = {
      kKinds[3], kKinds[5],
      {"shifted along the row, rows outside", true,
       [](int k, int n, int x, int w) { return clamp_to(x + 5L * (k - n / 2), w); },
       [](int k, int, int y, int h) { return k == 1 && y % 3 == 0 ? h + 4 : y; }}};
  for (int model : kModels)
    for (const TableKind& kind : own_kinds)
      for (int w : {15, 16, 33, 100})
        for (int bands : {1, 3})
          for (Form form : {Form::Planned, Form::Planned256, Form::PerPixel}) {
            const bool per_pixel = form == Form::PerPixel;
            const int h = 11, steps = 7;
            SCOPED_TRACE(std::string(kind.name) + " model " + std::to_string(model) + " w " +
                         std::to_string(w) + " bands " + std::to_string(bands) +
                         (per_pixel ? " per pixel" : form == Form::Planned256 ? " 256-bit" : ""));
            const long pad = KT_CModels::is_float(model) ? 12 : 6;
            ExactFrame in(w, h, model, pad), frame(w, h, model, pad), expected(w, h, model, pad);
            fill(in, w + model, false);
            memcpy(frame.data.get(), in.data.get(), (size_t)(in.line * h));
            memcpy(expected.data.get(), in.data.get(), (size_t)(in.line * h));
            const Tables t(kind, steps, w, h);
            const int switches[4] = {1, w % 2, 1, 1};
            cmodel_dispatch(model, [&](auto m) {
              plain_blur<typename decltype(m)::type>(*in.frame, expected.frame->get_rows(), t, steps,
                                                     kind.outside, switches);
            });
            std::vector<uint32_t> cells(stepblur_cells(w, h, model));
            StepBlurPass pass;
            pass.input = frame.frame.get();
            pass.output = frame.frame.get();
            pass.accum = cells.data();
            pass.steps = steps;
            pass.y_table = t.y_rows.data();
            pass.x_table = t.x_rows.data();
            for (int i = 0; i < 4; i++) pass.switches[i] = switches[i];
            pass.outside = kind.outside;
            if (form == Form::Planned256) pass.tier = VectorTier::Avx2;
            ASSERT_TRUE(stepblur_own_rows(pass));
            stepblur_prepare(pass);
            for (int b = 0; b < bands; b++) {
              const RowBand band = row_band(h, b, bands);
              if (per_pixel)
                EXPECT_TRUE(stepblur_band_per_pixel(pass, band.row1, band.row2));
              else
                EXPECT_TRUE(stepblur_band(pass, band.row1, band.row2));
            }
            for (int y = 0; y < h; y++) {
              const bool floats = KT_CModels::is_float(model);
              const unsigned char* got = frame.frame->get_row(y);
              const unsigned char* want = expected.frame->get_row(y);
              for (long i = 0; i < frame.packed; i += floats ? 4 : 1) {
                if (floats) {
                  float g, e;
                  memcpy(&g, got + i, 4);
                  memcpy(&e, want + i, 4);
                  if (std::isnan(g) && std::isnan(e)) continue;
                }
                ASSERT_EQ(memcmp(got + i, want + i, floats ? 4 : 1), 0) << "row " << y << " byte " << i;
              }
            }
          }
  // Rows from other rows: not in place.
  for (int k : {0, 1, 2, 4, 6}) {
    const Tables t(kKinds[k], 3, 20, 5);
    StepBlurPass pass;
    ExactFrame f(20, 5, BC_RGBA8888, 0);
    pass.output = f.frame.get();
    pass.steps = 3;
    pass.y_table = t.y_rows.data();
    pass.outside = kKinds[k].outside;
    EXPECT_FALSE(stepblur_own_rows(pass)) << kKinds[k].name;
  }
}

TEST(StepBlurPass, TheRunDropsItsPlan) {
  // A plan holds for the tables it was made from only: after the run the
  // bands take the per-pixel form until the next plan.
  struct Pool {
    StepBlurPass* pass;
    int h;
    void process_packages() { stepblur_band(*pass, 0, h); }
  };
  ExactFrame in(40, 3, BC_RGBA8888, 0), out(40, 3, BC_RGBA8888, 0);
  fill(in, 5, false);
  const Tables t(kKinds[1], 4, 40, 3);
  std::vector<uint32_t> cells(stepblur_cells(40, 3, BC_RGBA8888));
  StepBlurPass pass;
  pass.input = in.frame.get();
  pass.output = out.frame.get();
  pass.accum = cells.data();
  pass.steps = 4;
  pass.y_table = t.y_rows.data();
  pass.x_table = t.x_rows.data();
  pass.outside = true;
  Pool pool{&pass, 3};
  stepblur_run(&pool, pass);
  EXPECT_FALSE(pass.plan.ready);
  ExactFrame expected(40, 3, BC_RGBA8888, 0);
  const int on[4] = {1, 1, 1, 1};
  plain_blur<uint8_t>(*in.frame, expected.frame->get_rows(), t, 4, true, on);
  EXPECT_EQ(memcmp(out.data.get(), expected.data.get(), (size_t)(expected.line * 3)), 0);
}

// One pass run frame after frame, as a plug-in runs it: a plan made for
// earlier tables is taken again only while the model, width, steps and
// every column entry it read are the same.  Tables rewritten in place (the
// same rows, other entries), another kind, another model, width or count
// of steps: each frame still gives the plain sum of its own tables.
TEST(StepBlurPass, APlanIsKeptOnlyForTheTablesItWasMadeFrom) {
  struct Pool {
    StepBlurPass* pass;
    int h;
    void process_packages() {
      const RowBand a = row_band(h, 0, 2), b = row_band(h, 1, 2);
      stepblur_band(*pass, a.row1, a.row2);
      stepblur_band(*pass, b.row1, b.row2);
    }
  };
  struct Frame {
    int model, w, steps;
    const TableKind* kind;
    int changed_entry;  // -1: the tables as made; else one column entry moved by 1
  };
  const int h = 6;
  const Frame frames[] = {
      {BC_RGBA8888, 48, 5, &kKinds[1], -1}, {BC_RGBA8888, 48, 5, &kKinds[1], -1},
      {BC_RGBA8888, 48, 5, &kKinds[1], 16 * 1 + 3},  // second chunk of the first step
      {BC_RGBA8888, 48, 5, &kKinds[1], 48 * 4 + 40},  // third chunk of the last step
      {BC_RGBA8888, 48, 5, &kKinds[2], -1},           {BC_RGB888, 48, 5, &kKinds[2], -1},
      {BC_RGB_FLOAT, 48, 5, &kKinds[2], -1},          {BC_RGB_FLOAT, 48, 5, &kKinds[2], 48 * 2 + 7},
      {BC_RGB_FLOAT, 64, 5, &kKinds[2], -1},          {BC_RGB_FLOAT, 64, 3, &kKinds[2], -1},
      {BC_RGBA_FLOAT, 64, 3, &kKinds[6], -1},         {BC_YUV888, 64, 3, &kKinds[6], -1},
      {BC_YUV888, 64, 3, &kKinds[0], -1},
  };
  // The tables live in one block rewritten for every frame, as a plug-in's
  // StepBlurTables are, so that the rows of the tables stay where they were.
  StepBlurTables columns, rows;
  StepBlurPass pass;
  std::vector<uint32_t> cells;
  int index = 0;
  for (const Frame& f : frames) {
    SCOPED_TRACE("frame " + std::to_string(index++) + " model " + std::to_string(f.model) + " w " +
                 std::to_string(f.w) + " steps " + std::to_string(f.steps) + " " + f.kind->name);
    Tables t(*f.kind, f.steps, f.w, h);
    if (f.changed_entry >= 0) {
      int& e = t.x[f.changed_entry / f.w][f.changed_entry % f.w];
      e = clamp_to(e + (e > 0 ? -1 : 1), f.w);
    }
    int* const* x_table = columns.size(f.steps, f.w);
    int* const* y_table = rows.size(f.steps, h);
    for (int k = 0; k < f.steps; k++) {
      std::copy(t.x[k].begin(), t.x[k].end(), x_table[k]);
      std::copy(t.y[k].begin(), t.y[k].end(), y_table[k]);
    }
    ExactFrame in(f.w, h, f.model, 0), out(f.w, h, f.model, 0), expected(f.w, h, f.model, 0);
    fill(in, f.w + f.model + f.steps, false);
    cells.resize(stepblur_cells(f.w, h, f.model));
    pass.input = in.frame.get();
    pass.output = out.frame.get();
    pass.accum = cells.data();
    pass.steps = f.steps;
    pass.y_table = y_table;
    pass.x_table = x_table;
    pass.outside = f.kind->outside;
    Pool pool{&pass, h};
    stepblur_run(&pool, pass);
    const int on[4] = {1, 1, 1, 1};
    cmodel_dispatch(f.model, [&](auto m) {
      plain_blur<typename decltype(m)::type>(*in.frame, expected.frame->get_rows(), t, f.steps,
                                             f.kind->outside, on);
    });
    const bool floats = KT_CModels::is_float(f.model);
    for (int y = 0; y < h; y++) {
      const unsigned char* got = out.frame->get_row(y);
      const unsigned char* want = expected.frame->get_row(y);
      for (long i = 0; i < out.packed; i += floats ? 4 : 1) {
        if (floats) {
          float g, e;
          memcpy(&g, got + i, 4);
          memcpy(&e, want + i, 4);
          if (std::isnan(g) && std::isnan(e)) continue;
        }
        ASSERT_EQ(memcmp(got + i, want + i, floats ? 4 : 1), 0) << "row " << y << " byte " << i;
      }
    }
  }
}

// Tables made again for every frame, with more and fewer steps and entries:
// each step's table is its own stretch of the block, and the steps count
// follows the last size.
TEST(StepBlurTables, EveryStepItsOwnEntries) {
  StepBlurTables tables;
  for (auto [steps, entries] : {std::pair{3, 5}, std::pair{2, 9}, std::pair{6, 4}, std::pair{1, 1}}) {
    int* const* t = tables.size(steps, entries);
    ASSERT_EQ(tables.steps(), steps);
    for (int i = 0; i < steps; i++)
      for (int j = 0; j < entries; j++) t[i][j] = i * 1000 + j;
    for (int i = 0; i < steps; i++)
      for (int j = 0; j < entries; j++) ASSERT_EQ(tables[i][j], i * 1000 + j) << steps << " " << entries;
  }
  tables.clear();
  EXPECT_EQ(tables.steps(), 0);
}

}  // namespace
