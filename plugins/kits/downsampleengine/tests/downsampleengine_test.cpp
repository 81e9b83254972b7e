// The block-average engine against a plain per-cell reference.
#include "downsampleengine.h"

#include "colormodels.h"
#include "vframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

int value_at(int x, int y, int c) { return (x * 37 + y * 11 + c * 53 + x * y) % 256; }

std::unique_ptr<VFrame> pattern(int w, int h, int model) {
  auto f = std::make_unique<VFrame>(w, h, model, 0);
  const int n = f->get_pixel_size();
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < n; c++) f->get_row(y)[x * n + c] = (unsigned char)value_at(x, y, c);
  return f;
}

// The cell of a pixel on one axis: the grid lines at offset + k * size.
void cell_span(int p, int size, int offset, int limit, int* lo, int* hi) {
  int start = offset - size;
  while (start + size <= p) start += size;
  while (start > p) start -= size;
  *lo = std::max(start, 0);
  *hi = std::min(start + size, limit);
}

// The reference: the 8-bit average each pixel's cell should get.
int reference(const VFrame& in, int x, int y, int c, int cw, int ch, int ox, int oy) {
  const int n = in.get_pixel_size();
  int x1, x2, y1, y2;
  cell_span(x, cw, ox, in.get_w(), &x1, &x2);
  cell_span(y, ch, oy, in.get_h(), &y1, &y2);
  int64_t sum = 0;
  for (int j = y1; j < y2; j++)
    for (int i = x1; i < x2; i++) sum += in.get_row(j)[i * n + c];
  return (int)(sum / ((int64_t)(x2 - x1) * (y2 - y1)));
}

TEST(DownSampleServer, CellsMatchThePlainAverage) {
  struct Case {
    int w, h, model, cw, ch, ox, oy, clients;
  } cases[] = {
      {10, 10, BC_RGB888, 4, 4, 0, 0, 1},     {10, 10, BC_RGB888, 4, 4, 1, 1, 3},
      {37, 23, BC_RGBA8888, 5, 3, 2, 1, 9},   {37, 23, BC_YUV888, 8, 8, 0, 0, 4},
      {64, 40, BC_YUVA8888, 7, 9, 3, 5, 2},   {16, 50, BC_RGB888, 16, 1, 0, 0, 9},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " model " << k.model << " cells " << k.cw << "x" << k.ch
                                    << " offsets " << k.ox << "," << k.oy << " clients " << k.clients);
    auto in = pattern(k.w, k.h, k.model);
    VFrame out(k.w, k.h, k.model, 0);
    DownSampleServer s(k.clients, k.clients);
    s.process_frame(&out, in.get(), 1, 1, 1, 1, k.ch, k.cw, k.oy, k.ox);
    const int n = in->get_pixel_size();
    for (int y = 0; y < k.h; y++)
      for (int x = 0; x < k.w; x++)
        for (int c = 0; c < n; c++)
          ASSERT_EQ(out.get_row(y)[x * n + c], reference(*in, x, y, c, k.cw, k.ch, k.ox, k.oy))
              << x << "," << y << " channel " << c;
  }
}

TEST(DownSampleServer, OneAndNineClientsAgree) {
  for (int model : {BC_RGBA8888, BC_YUV888}) {
    auto in = pattern(101, 77, model);
    VFrame a(101, 77, model, 0), b(101, 77, model, 0);
    DownSampleServer one(1, 1), nine(9, 9);
    one.process_frame(&a, in.get(), 1, 1, 1, 1, 6, 5, 2, 3);
    nine.process_frame(&b, in.get(), 1, 1, 1, 1, 6, 5, 2, 3);
    EXPECT_TRUE(a.equals(&b)) << model;
    EXPECT_FALSE(a.equals(in.get()));
  }
}

TEST(DownSampleServer, CellEdgesFollowTheGrid) {
  // 10 x 10 in 4 x 4 cells: columns 0-3, 4-7, 8-9.  A pixel value that is
  // its column's cell number shows which pixels shared a cell.
  VFrame f(10, 10, BC_RGB888, 0);
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 10; x++) f.get_row(y)[x * 3] = (unsigned char)(x == 9 ? 100 : x == 8 ? 50 : 0);
  DownSampleServer s(2, 2);
  s.process_frame(&f, &f, 1, 0, 0, 0, 4, 4, 0, 0);
  EXPECT_EQ(f.get_row(0)[7 * 3], 0);
  EXPECT_EQ(f.get_row(9)[8 * 3], 75);  // the 2 x 2 corner: (50 + 100) × 2 / 4
  // Offsets 1: a 1 x 1 cell in the corner.
  VFrame g(10, 10, BC_RGB888, 0);
  g.get_row(0)[0] = 200;
  g.get_row(1)[1 * 3] = 40;
  s.process_frame(&g, &g, 1, 1, 1, 1, 4, 4, 1, 1);
  EXPECT_EQ(g.get_row(0)[0], 200);
  EXPECT_EQ(g.get_row(1)[1 * 3], 40 / 16);
}

TEST(DownSampleServer, SwitchesAndTruncation) {
  // Only g: the first and third channels keep their values.
  auto in = pattern(8, 8, BC_RGBA8888);
  VFrame out(8, 8, BC_RGBA8888, 0);
  out.copy_from(in.get());
  DownSampleServer s(3, 3);
  s.process_frame(&out, in.get(), 0, 1, 0, 0, 4, 4, 0, 0);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      EXPECT_EQ(out.get_row(y)[x * 4 + 0], in->get_row(y)[x * 4 + 0]);
      EXPECT_EQ(out.get_row(y)[x * 4 + 1], reference(*in, x, y, 1, 4, 4, 0, 0));
      EXPECT_EQ(out.get_row(y)[x * 4 + 2], in->get_row(y)[x * 4 + 2]);
      EXPECT_EQ(out.get_row(y)[x * 4 + 3], in->get_row(y)[x * 4 + 3]);
    }
  // Alpha 0 and 255 in equal numbers: 127.  Values 1, 2, 2, 2: 1.
  VFrame q(2, 2, BC_RGBA8888, 0);
  const unsigned char px[4][4] = {{1, 0, 0, 0}, {2, 0, 0, 255}, {2, 0, 0, 0}, {2, 0, 0, 255}};
  for (int i = 0; i < 4; i++) memcpy(q.get_row(i / 2) + (i % 2) * 4, px[i], 4);
  s.process_frame(&q, &q, 1, 1, 1, 1, 2, 2, 0, 0);
  EXPECT_EQ(q.get_row(1)[4 + 0], 1);
  EXPECT_EQ(q.get_row(1)[4 + 3], 127);
}

TEST(DownSampleServer, WhatChangesNothing) {
  auto in = pattern(12, 9, BC_RGB888);
  VFrame f(12, 9, BC_RGB888, 0);
  DownSampleServer s(4, 4);
  struct Case {
    int v, h;
  } cases[] = {{1, 1}, {0, 4}, {4, 0}, {-3, 4}, {4, -1}};
  for (const Case& k : cases) {
    f.copy_from(in.get());
    s.process_frame(&f, &f, 1, 1, 1, 1, k.v, k.h, 0, 0);
    EXPECT_TRUE(f.equals(in.get())) << k.v << "x" << k.h;
  }
}

TEST(DownSampleServer, WideModelsAndFloat) {
  VFrame w16(3, 1, BC_RGB161616, 0);
  const uint16_t v16[3] = {1000, 2000, 60001};
  for (int x = 0; x < 3; x++) ((uint16_t*)w16.get_row(0))[x * 3] = v16[x];
  DownSampleServer s(2, 2);
  s.process_frame(&w16, &w16, 1, 1, 1, 1, 1, 3, 0, 0);
  EXPECT_EQ(((uint16_t*)w16.get_row(0))[6], 63001 / 3);

  VFrame f(2, 1, BC_RGBA_FLOAT, 0);
  float* p = (float*)f.get_row(0);
  p[0] = 0.25f, p[4] = 0.5f, p[3] = 0, p[7] = 1;
  s.process_frame(&f, &f, 1, 1, 1, 1, 1, 2, 0, 0);
  EXPECT_FLOAT_EQ(p[0], 0.375f);
  EXPECT_FLOAT_EQ(p[7], 0.5f);
}

TEST(DownSampleServer, NegativeOffsetsStillCoverTheFrame) {
  auto in = pattern(20, 20, BC_RGB888);
  VFrame a(20, 20, BC_RGB888, 0), b(20, 20, BC_RGB888, 0);
  DownSampleServer s(3, 3);
  s.process_frame(&a, in.get(), 1, 1, 1, 1, 4, 4, -1000, -999);
  s.process_frame(&b, in.get(), 1, 1, 1, 1, 4, 4, 0, 1);  // the same grid lines
  EXPECT_TRUE(a.equals(&b));
}

// 16-bit samples near the top of their range, where a quotient by a
// reciprocal of the count is most likely to come out one too high or low,
// in cells of many sizes (cut at the edges, tall cells past the frame; the
// grid moved by up to three pixels, less than a cell), against the integer
// quotient of each cell's sum.
TEST(DownSampleServer, SixteenBitCellsOfManySizes) {
  const int w = 61, h = 47;
  VFrame in(w, h, BC_RGB161616, 0);
  uint32_t seed = 7;
  for (int y = 0; y < h; y++)
    for (int i = 0; i < w * 3; i++) {
      seed = seed * 1664525u + 1013904223u;
      ((uint16_t*)in.get_row(y))[i] = (uint16_t)(seed % 7 == 0 ? 0 : 65535 - (seed >> 8) % 600);
    }
  DownSampleServer s(3, 3);
  VFrame out(w, h, BC_RGB161616, 0);
  for (int cw : {1, 2, 3, 5, 7, 16, 61, 100})
    for (int ch : {1, 2, 3, 9, 47, 1000})
      for (int moved : {0, 1}) {
        const int ox = moved * std::min(3, cw - 1), oy = moved * std::min(3, ch - 1);
        s.process_frame(&out, &in, 1, 1, 1, 1, ch, cw, oy, ox);
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) {
            int x1, x2, y1, y2;
            cell_span(x, cw, ox, w, &x1, &x2);
            cell_span(y, ch, oy, h, &y1, &y2);
            for (int c = 0; c < 3; c++) {
              int64_t sum = 0;
              for (int j = y1; j < y2; j++)
                for (int i = x1; i < x2; i++) sum += ((const uint16_t*)in.get_row(j))[i * 3 + c];
              const int64_t mean = sum / ((int64_t)(x2 - x1) * (y2 - y1));
              ASSERT_EQ(((const uint16_t*)out.get_row(y))[x * 3 + c], mean)
                  << cw << "x" << ch << " offsets " << ox << "," << oy << " at " << x << "," << y << " channel " << c;
            }
          }
      }
}

// Float cells add their samples in the order of their rows, then their
// columns: the sums, and so the means, of that order exactly.
TEST(DownSampleServer, FloatCellsAddRowByRow) {
  const int w = 9, h = 7;
  VFrame in(w, h, BC_RGB_FLOAT, 0), out(w, h, BC_RGB_FLOAT, 0);
  for (int y = 0; y < h; y++)
    for (int i = 0; i < w * 3; i++) ((float*)in.get_row(y))[i] = 1.0f / (float)(1 + y * 31 + i * 7) + (i % 5) * 1e4f;
  DownSampleServer s(2, 2);
  s.process_frame(&out, &in, 1, 1, 1, 1, 3, 4, 0, 0);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int x1, x2, y1, y2;
      cell_span(x, 4, 0, w, &x1, &x2);
      cell_span(y, 3, 0, h, &y1, &y2);
      for (int c = 0; c < 3; c++) {
        float sum = 0;
        for (int j = y1; j < y2; j++)
          for (int i = x1; i < x2; i++) sum += ((const float*)in.get_row(j))[i * 3 + c];
        ASSERT_EQ(((const float*)out.get_row(y))[x * 3 + c], sum / (float)((x2 - x1) * (y2 - y1))) << x << "," << y;
      }
    }
}

// The grid's first line: offset - size, moved up by whole cells to no
// less than -size.
int grid_start(int offset, int size) {
  int start = offset - size;
  while (start < -size) start += size;
  return start;
}

// The frame the engine should make of `in` over `before` (the output's
// contents beforehand), written out cell by cell: each cell's switched-on
// channels the integer quotient of its sum by its count, or for float
// samples its sum added row by row, each row left to right, over the count.
// What lies before the grid's first lines keeps `before`.
template <class T>
void expect_cells(const VFrame& in, const VFrame& before, VFrame* want, const int on[4], int cw, int ch, int ox,
                  int oy) {
  want->copy_from(&before);
  const int w = in.get_w(), h = in.get_h();
  const int n = in.get_pixel_size() / (int)sizeof(T);
  for (int y0 = grid_start(oy, ch); y0 < h; y0 += ch) {
    const int r1 = std::max(y0, 0), r2 = std::min(y0 + ch, h);
    if (r2 <= r1) continue;
    for (int x0 = grid_start(ox, cw); x0 < w; x0 += cw) {
      const int c1 = std::max(x0, 0), c2 = std::min(x0 + cw, w);
      if (c2 <= c1) continue;
      for (int c = 0; c < n; c++) {
        if (!on[c]) continue;
        T mean;
        if constexpr (std::is_same_v<T, float>) {
          float sum = 0;
          for (int y = r1; y < r2; y++)
            for (int x = c1; x < c2; x++) sum += ((const T*)in.get_row(y))[x * n + c];
          mean = sum / (float)((r2 - r1) * (c2 - c1));
        } else {
          int64_t sum = 0;
          for (int y = r1; y < r2; y++)
            for (int x = c1; x < c2; x++) sum += ((const T*)in.get_row(y))[x * n + c];
          mean = (T)(sum / ((int64_t)(r2 - r1) * (c2 - c1)));
        }
        for (int y = r1; y < r2; y++)
          for (int x = c1; x < c2; x++) ((T*)want->get_row(y))[x * n + c] = mean;
      }
    }
  }
}

uint32_t next_random(uint32_t* seed) {
  *seed = *seed * 1664525u + 1013904223u;
  return *seed >> 8;
}

// Samples for the integer cases.  Random: every value of the range.
// Near multiples: each cell of the grid one value of the range (cell by
// cell through every value) with its top left sample one less, so that the
// sums lie just below a multiple of the count, where a quotient by a
// reciprocal comes out one too high if it is not exact.  Top: every sample
// at the range's top, the largest sums.
enum class Fill { kRandom, kNearMultiples, kTop };

template <class T>
void fill_samples(VFrame* f, Fill fill, int cw, int ch, int ox, int oy, uint32_t seed) {
  const int w = f->get_w(), h = f->get_h(), n = f->get_pixel_size() / (int)sizeof(T);
  const uint32_t top = std::numeric_limits<T>::max();
  const int gx = grid_start(ox, cw), gy = grid_start(oy, ch);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < n; c++) {
        uint32_t value = top;
        if (fill == Fill::kRandom) {
          value = next_random(&seed) % (top + 1);
          // 16-bit samples mostly near the top, the sums' largest.
          if (sizeof(T) == 2 && value % 4) value = top - value % 700;
        } else if (fill == Fill::kNearMultiples) {
          const int kx = (x - gx + 4 * cw) / cw, ky = (y - gy + 4 * ch) / ch;
          value = (uint32_t)(kx * 37 + ky * 101 + c * 59 + (int)(seed % 256)) % 256;
          if (sizeof(T) == 2) value = top - value * 3;
          const bool corner = (x - gx + 4 * cw) % cw == 0 && (y - gy + 4 * ch) % ch == 0;
          if (corner && value > 0) value--;
        }
        ((T*)f->get_row(y))[x * n + c] = (T)value;
      }
}

// Widths around the vector widths: whole cells of 16 and 64 samples
// (bytes) at the tail, from one pixel on.
constexpr int kWidths[] = {1, 2, 5, 6, 7, 16, 17, 21, 22, 23, 33, 48, 64, 65, 67, 130};

struct GridCase {
  int cw, ch, ox, oy;
};

// Every cell size from 1 x 1 to 9 x 9, with the grid at 0, moved by a part
// of a cell, started inside the frame (an offset past the cell size) and far
// before it.
std::vector<GridCase> grid_cases(int sizes) {
  std::vector<GridCase> cases;
  for (int cw = 1; cw <= sizes; cw++)
    for (int ch = 1; ch <= sizes; ch++) {
      cases.push_back({cw, ch, 0, 0});
      cases.push_back({cw, ch, cw - 1, (ch + 1) / 2});
      cases.push_back({cw, ch, cw + 2, ch + 1});
      cases.push_back({cw, ch, -7 * cw - 3, -5});
    }
  return cases;
}

template <class T>
void check_integer_model(int model) {
  const int n = KT_CModels::components(model);
  const int switches[][4] = {{1, 1, 1, 1}, {0, 1, 0, 1}, {1, 1, 0, 0}, {1, 0, 1, 1}};
  const Fill fills[] = {Fill::kRandom, Fill::kNearMultiples, Fill::kTop};
  DownSampleServer server(2, 2);
  int turn = 0;
  uint32_t seed = 11;
  for (const GridCase& g : grid_cases(9))
    for (int w : kWidths) {
      turn++;
      const int h = 2 * g.ch + 3;
      const Fill fill = fills[turn % 3];
      const int* on = switches[(turn / 3) % 4];
      const bool in_place = turn % 5 == 0;
      VFrame in(w, h, model, 0), out(w, h, model, 0), before(w, h, model, 0), want(w, h, model, 0);
      fill_samples<T>(&in, fill, g.cw, g.ch, g.ox, g.oy, next_random(&seed));
      fill_samples<T>(&before, Fill::kRandom, g.cw, g.ch, g.ox, g.oy, next_random(&seed));
      if (in_place) before.copy_from(&in);
      out.copy_from(&before);
      expect_cells<T>(in, before, &want, on, g.cw, g.ch, g.ox, g.oy);
      server.process_frame(&out, in_place ? &out : &in, on[0], on[1], on[2], on[3], g.ch, g.cw, g.oy, g.ox);
      for (int y = 0; y < h; y++)
        for (int i = 0; i < w * n; i++)
          ASSERT_EQ(((const T*)out.get_row(y))[i], ((const T*)want.get_row(y))[i])
              << KT_CModels::name(model) << " " << w << "x" << h << " cells " << g.cw << "x" << g.ch << " offsets "
              << g.ox << "," << g.oy << " fill " << (int)fill << " switches " << on[0] << on[1] << on[2] << on[3]
              << (in_place ? " in place" : "") << " at " << i / n << "," << y << " channel " << i % n;
    }
}

// Each in the widest form, at most the 256-bit form and the scalar form.
TEST(DownSampleServer, EightBitCellsOfEverySizeMatchTheCellByCellForm) {
  for (int paths : {1, 2, 0}) {
    SCOPED_TRACE(testing::Message() << "paths " << paths);
    DownSampleServer::vector_paths = paths;
    for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888}) check_integer_model<uint8_t>(model);
  }
  DownSampleServer::vector_paths = 1;
}

TEST(DownSampleServer, SixteenBitCellsOfEverySizeMatchTheCellByCellForm) {
  for (int paths : {1, 2, 0}) {
    SCOPED_TRACE(testing::Message() << "paths " << paths);
    DownSampleServer::vector_paths = paths;
    for (int model : {BC_RGB161616, BC_RGBA16161616}) check_integer_model<uint16_t>(model);
  }
  DownSampleServer::vector_paths = 1;
}

// Tall cells of 16-bit samples at the top of their range: cells past the
// frame's foot, and a cell height whose column sums take 64 bits.
TEST(DownSampleServer, TallCellsOfSixteenBitSamples) {
  const int w = 70, h = 40;
  VFrame in(w, h, BC_RGBA16161616, 0), out(w, h, BC_RGBA16161616, 0), want(w, h, BC_RGBA16161616, 0);
  const int on[4] = {1, 1, 1, 1};
  DownSampleServer server(3, 3);
  struct Case {
    int cw, ch;
  } cases[] = {{2, 40}, {3, 33}, {8, 39}, {5, 17}, {2, 1000}, {4, 65537}};
  for (const Case& k : cases) {
    fill_samples<uint16_t>(&in, Fill::kTop, k.cw, k.ch, 0, 0, 1);
    ((uint16_t*)in.get_row(0))[0] = 0;
    expect_cells<uint16_t>(in, out, &want, on, k.cw, k.ch, 1, 0);
    server.process_frame(&out, &in, 1, 1, 1, 1, k.ch, k.cw, 0, 1);
    EXPECT_TRUE(out.equals(&want)) << k.cw << "x" << k.ch;
  }
}

// Random floats, some special (zeros of both signs, infinities, not a
// number, subnormals, values so large that their sums overflow), in cells of
// every size from 1 x 1 to 9 x 9: bit for bit the cell-by-cell sums (a NaN
// for a NaN).
TEST(DownSampleServer, FloatCellsOfEverySizeMatchTheCellByCellForm) {
  const float special[] = {0.0f,
                           -0.0f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::denorm_min(),
                           -1e-39f,
                           3e38f,
                           -3e38f,
                           1.0f};
  const int switches[][4] = {{1, 1, 1, 1}, {0, 1, 1, 0}, {1, 0, 1, 1}};
  DownSampleServer server(2, 2);
  int turn = 0;
  uint32_t seed = 5;
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    const int n = KT_CModels::components(model);
    for (const GridCase& g : grid_cases(9))
      for (int w : kWidths) {
        turn++;
        const int h = g.ch + 4;
        const int* on = switches[turn % 3];
        const bool in_place = turn % 4 == 0;
        VFrame in(w, h, model, 0), out(w, h, model, 0), before(w, h, model, 0), want(w, h, model, 0);
        for (VFrame* f : {&in, &before})
          for (int y = 0; y < h; y++)
            for (int i = 0; i < w * n; i++) {
              const uint32_t r = next_random(&seed);
              float value = (float)(int)(r % 20001 - 10000) / (float)(1 + r % 97) * (r % 3 ? 1.0f : 1e-3f);
              if (r % 41 == 0) value = special[(r / 41) % 10];
              ((float*)f->get_row(y))[i] = value;
            }
        if (in_place) before.copy_from(&in);
        out.copy_from(&before);
        expect_cells<float>(in, before, &want, on, g.cw, g.ch, g.ox, g.oy);
        server.process_frame(&out, in_place ? &out : &in, on[0], on[1], on[2], on[3], g.ch, g.cw, g.oy, g.ox);
        for (int y = 0; y < h; y++)
          for (int i = 0; i < w * n; i++) {
            const float got = ((const float*)out.get_row(y))[i], expected = ((const float*)want.get_row(y))[i];
            uint32_t got_bits, expected_bits;
            memcpy(&got_bits, &got, 4);
            memcpy(&expected_bits, &expected, 4);
            // Which of two NaNs a sum passes on follows the order the
            // compiler gives the operands: any NaN for a NaN.
            if (std::isnan(got) && std::isnan(expected)) continue;
            ASSERT_EQ(got_bits, expected_bits)
                << KT_CModels::name(model) << " " << w << "x" << h << " cells " << g.cw << "x" << g.ch
                << " offsets " << g.ox << "," << g.oy << " switches " << on[0] << on[1] << on[2] << on[3]
                << (in_place ? " in place" : "") << " at " << i / n << "," << y << " channel " << i % n;
          }
      }
  }
}

}  // namespace
