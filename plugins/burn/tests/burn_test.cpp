#include "burn.h"

#include "colormodels.h"
#include "testhost.h"
#include "testsupport.h"
#include "toolkit.h"
#include "vectorforms.h"
#include "saturate.h"
#include "vframe.h"
#include "yuv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// The generator, replayed.
struct Lcg {
  uint32_t s;
  uint32_t next() { return s = s * 1103515245u + 12345u; }
};

// One rising pass as the effect does it, with decay 15.
void reference_rise(std::vector<int>& fire, int W, int H, Lcg& lcg) {
  for (int x = 1; x < W - 1; x++)
    for (int y = 0; y < H - 1; y++) {
      const int v = fire[(y + 1) * W + x];
      if (v < 15) {
        fire[y * W + x] = 0;
      } else {
        const uint32_t a = lcg.next(), b = lcg.next();
        fire[y * W + x + (int)(b % 3) - 1] = v - (int)(15 & a);
      }
    }
}

BurnMain* make(TestHost& host) { return static_cast<BurnMain*>(host.create(new_plugin)); }

std::unique_ptr<VFrame> solid(int w, int h, int model, int value) {
  auto f = std::make_unique<VFrame>(w, h, model);
  memset(f->get_data(), value, (size_t)f->get_data_size());
  return f;
}

void fill_rect(VFrame* f, int x0, int y0, int x1, int y1, unsigned char v) {
  for (int y = y0; y <= y1; y++) memset(f->get_row(y) + 3 * x0, v, (size_t)(3 * (x1 - x0 + 1)));
}

TEST(Burn, Palette) {
  BurnMain plugin(nullptr);
  plugin.make_palette(BC_RGB888);
  struct Entry {
    int p, r, g, b;
  } entries[] = {{0, 0, 0, 0},       {1, 1, 1, 1},        {30, 38, 24, 32},    {60, 95, 43, 53},
                 {90, 166, 72, 48},  {119, 234, 130, 16}, {120, 237, 132, 18}, {126, 255, 144, 30},
                 {125, 252, 142, 28}, {182, 255, 255, 142}, {181, 255, 254, 140}, {238, 255, 255, 254}};
  for (const Entry& e : entries) {
    EXPECT_EQ(plugin.palette[0][e.p], e.r) << e.p;
    EXPECT_EQ(plugin.palette[1][e.p], e.g) << e.p;
    EXPECT_EQ(plugin.palette[2][e.p], e.b) << e.p;
  }
  for (int p = 239; p < 256; p++)
    for (int c = 0; c < 3; c++) EXPECT_EQ(plugin.palette[c][p], 255) << p;
}

TEST(Burn, FirstFrameIsTheBackground) {
  TestHost host;
  make(host);
  VFrame in(6, 4, BC_RGB888), out(6, 4, BC_RGB888);
  for (long i = 0; i < in.get_data_size(); i++) in.get_data()[i] = (unsigned char)(i * 37);
  host.process_realtime(&in, &out);
  EXPECT_TRUE(out.equals(&in));

  TestHost host16;
  make(host16);
  VFrame in16(6, 4, BC_RGB161616), out16(6, 4, BC_RGB161616);
  for (int y = 0; y < 4; y++)
    for (int i = 0; i < 18; i++) ((uint16_t*)in16.get_row(y))[i] = (uint16_t)(y * 9001 + i * 1237);
  host16.process_realtime(&in16, &out16);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 6; x++)
      for (int c = 0; c < 3; c++) {
        const uint16_t v = ((uint16_t*)in16.get_row(y))[3 * x + c];
        const uint16_t want = x == 0 || x == 5 ? v : (uint16_t)((v >> 8) * 257);
        EXPECT_EQ(((uint16_t*)out16.get_row(y))[3 * x + c], want) << x << "," << y;
      }
}

TEST(Burn, StillPictureNeverBurns) {
  TestHost host;
  BurnMain* plugin = make(host);
  VFrame in(9, 7, BC_RGB888);
  for (long i = 0; i < in.get_data_size(); i++) in.get_data()[i] = (unsigned char)(i * 91);
  for (int k = 0; k < 6; k++) {
    VFrame out(9, 7, BC_RGB888);
    host.process_realtime(&in, &out, k);
    EXPECT_TRUE(out.equals(&in)) << "frame " << k;
  }
  for (int i = 0; i < 63; i++) EXPECT_EQ(plugin->fire_buffer[i], 0);
}

// A white rectangle of rows t..u appears on black: the fire is lit along its
// top row and the row below its bottom, then rises one row in the same frame.
TEST(Burn, RectangleOutlinesCatchFireAndRise) {
  const int W = 12, H = 12, t = 4, u = 7, x0 = 3, x1 = 8;
  TestHost host;
  BurnMain* plugin = make(host);
  auto black = solid(W, H, BC_RGB888, 0);
  VFrame out(W, H, BC_RGB888);
  host.process_realtime(black.get(), &out, 0);

  auto lit = solid(W, H, BC_RGB888, 0);
  fill_rect(lit.get(), x0, t, x1, u, 255);
  Glimwerk::fastrand_val = 777;

  // The expected fire, reckoned with a generator of our own.
  std::vector<int> fire(W * H, 0);
  for (int x = x0; x <= x1; x++) fire[t * W + x] = fire[(u + 1) * W + x] = 255;
  Lcg lcg{777};
  reference_rise(fire, W, H, lcg);
  host.process_realtime(lit.get(), &out, 1);
  for (int i = 0; i < W * H; i++) ASSERT_EQ(plugin->fire_buffer[i], fire[i]) << i % W << "," << i / W;
  EXPECT_EQ(Glimwerk::fastrand_val.load(), lcg.s);

  for (int x = 0; x < W; x++) {
    EXPECT_EQ(plugin->fire_buffer[t * W + x], 0);
    EXPECT_EQ(plugin->fire_buffer[(u + 1) * W + x], 0);
    for (int row : {t - 1, u}) {
      const int v = plugin->fire_buffer[row * W + x];
      if (x < x0 - 1 || x > x1 + 1) {
        EXPECT_EQ(v, 0) << x << "," << row;
      } else if (v) {
        EXPECT_GE(v, 240) << x << "," << row;
      }
    }
  }
  // The picture takes the palette colour of the fire, columns 0 and W - 1 kept.
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      for (int c = 0; c < 3; c++) {
        const int in = lit->get_row(y)[3 * x + c];
        const int want = x == 0 || x == W - 1 ? in : std::min(255, in + plugin->palette[c][fire[y * W + x]]);
        ASSERT_EQ(out.get_row(y)[3 * x + c], want) << x << "," << y;
      }

  // The next frame: the fire climbs one more row.
  host.process_realtime(lit.get(), &out, 2);
  bool row_t2 = false;
  for (int x = 0; x < W; x++) row_t2 |= plugin->fire_buffer[(t - 2) * W + x] != 0;
  EXPECT_TRUE(row_t2);
}

TEST(Burn, FourteenClearsFifteenRises) {
  for (int v : {14, 15}) {
    TestHost host;
    BurnMain* plugin = make(host);
    auto grey = solid(5, 6, BC_RGB888, 60);
    VFrame out(5, 6, BC_RGB888);
    host.process_realtime(grey.get(), &out, 0);
    memset(plugin->fire_buffer, 0, 30);
    plugin->fire_buffer[4 * 5 + 2] = (unsigned char)v;
    if (v == 14) plugin->fire_buffer[3 * 5 + 2] = 14;
    Glimwerk::fastrand_val = 5;
    host.process_realtime(grey.get(), &out, 1);
    if (v == 14) {
      // Both clear, and nothing was drawn from the generator.
      for (int i = 0; i < 30; i++) EXPECT_EQ(plugin->fire_buffer[i], 0) << i;
      EXPECT_EQ(Glimwerk::fastrand_val.load(), 5u);
    } else {
      Lcg lcg{5};
      std::vector<int> fire(30, 0);
      fire[4 * 5 + 2] = 15;
      reference_rise(fire, 5, 6, lcg);
      for (int i = 0; i < 30; i++) EXPECT_EQ(plugin->fire_buffer[i], fire[i]) << i;
      EXPECT_EQ(Glimwerk::fastrand_val.load(), lcg.s);
      // Nowhere more than the 15 that rose.
      for (int i = 0; i < 30; i++) EXPECT_LE(plugin->fire_buffer[i], 15) << i;
    }
  }
}

// A frame of one row is only drawn: the fire set there shows directly.
TEST(Burn, FloatChannelsAreHeldToOne) {
  TestHost host;
  BurnMain* plugin = make(host);
  VFrame in(4, 1, BC_RGB_FLOAT), out(4, 1, BC_RGB_FLOAT);
  float* p = (float*)in.get_row(0);
  const float px[12] = {0.3f, 0.3f, 0.3f, 1.0f, 1.0f, 1.0f, -0.5f, -0.5f, -0.5f, 2.f, 2.f, 2.f};
  memcpy(p, px, sizeof(px));
  host.process_realtime(&in, &out, 0);
  plugin->fire_buffer[1] = 255;
  plugin->fire_buffer[2] = 0;
  host.process_realtime(&in, &out, 1);
  const float* o = (const float*)out.get_row(0);
  for (int c = 0; c < 3; c++) {
    EXPECT_EQ(o[c], 0.3f);  // column 0 is never drawn
    EXPECT_EQ(o[3 + c], 1.0f);
    EXPECT_EQ(o[6 + c], 0.0f);
    EXPECT_EQ(o[9 + c], 2.0f);
  }
}

TEST(Burn, DistinctFramesGiveTheInPlaceResult) {
  const int W = 10, H = 8;
  auto black = solid(W, H, BC_RGBA8888, 0);
  auto lit = solid(W, H, BC_RGBA8888, 0);
  for (int y = 3; y < 6; y++) memset(lit->get_row(y) + 4 * 3, 255, 16);

  // In place.
  TestHost a;
  make(a);
  VFrame frame(W, H, BC_RGBA8888);
  frame.copy_from(black.get());
  a.process_realtime(&frame, &frame, 0);
  frame.copy_from(lit.get());
  Glimwerk::fastrand_val = 99;
  a.process_realtime(&frame, &frame, 1);

  // Distinct frames.
  TestHost b;
  make(b);
  VFrame out(W, H, BC_RGBA8888);
  memset(out.get_data(), 0x33, (size_t)out.get_data_size());
  b.process_realtime(black.get(), &out, 0);
  VFrame in(W, H, BC_RGBA8888);
  in.copy_from(lit.get());
  Glimwerk::fastrand_val = 99;
  b.process_realtime(&in, &out, 1);
  EXPECT_TRUE(in.equals(lit.get()));
  EXPECT_TRUE(out.equals(&frame));
  EXPECT_FALSE(out.equals(lit.get()));  // the fire reached the output
}

// A frame of another size or model starts over: it is the new background.
TEST(Burn, ChangeOfSizeOrModelStartsOver) {
  TestHost host;
  BurnMain* plugin = make(host);
  struct Step {
    int w, h, model;
  } steps[] = {{8, 8, BC_RGB888}, {32, 24, BC_RGB888}, {32, 24, BC_RGBA8888}, {1, 1, BC_RGB888},
               {9, 1, BC_RGB888}, {3, 40, BC_RGB888}, {20, 20, BC_RGB888}};
  for (const Step& s : steps) {
    VFrame in(s.w, s.h, s.model), out(s.w, s.h, s.model);
    for (long i = 0; i < in.get_data_size(); i++) in.get_data()[i] = (unsigned char)(i * 13 + s.w);
    host.process_realtime(&in, &out, 0);
    EXPECT_TRUE(out.equals(&in)) << s.w << "x" << s.h;
    EXPECT_EQ(plugin->glimwerk->width, s.w);
    EXPECT_EQ(plugin->glimwerk->height, s.h);
  }
}

// The effect as first written, for the faster paths to be held to: the
// luminance sum of a pixel, the mask against the background, the seeding and
// the rising column by column, and the drawing pixel by pixel.
int reference_sum(const VFrame& f, int x, int y) {
  const int model = f.get_color_model(), n = KT_CModels::components(model);
  const unsigned char* row = ((VFrame&)f).get_row(y);
  if (KT_CModels::is_float(model)) {
    const float* p = (const float*)row + (long)x * n;
    const int r = std::clamp(truncate_to_int(511.0f * p[0]), 0, 511);
    const int g = std::clamp(truncate_to_int(1023.0f * p[1]), 0, 1023);
    const int b = std::clamp(truncate_to_int(255.0f * p[2]), 0, 255);
    return r + g + b;
  }
  const bool yuv = KT_CModels::is_yuv(model);
  if (KT_CModels::calculate_pixelsize(model) / n == 2) {
    const uint16_t* p = (const uint16_t*)row + (long)x * n;
    return yuv ? 7 * (p[0] >> 8) : (p[0] >> 7) + (p[1] >> 6) + (p[2] >> 8);
  }
  const unsigned char* p = row + (long)x * n;
  return yuv ? 7 * p[0] : 2 * p[0] + 4 * p[1] + p[2];
}

void reference_frame(const VFrame& background, const VFrame& in, VFrame& out, std::vector<int>& fire,
                     const int (*palette)[256], Lcg& lcg) {
  const int W = in.get_w(), H = in.get_h(), model = in.get_color_model(), n = KT_CModels::components(model);
  std::vector<int> m(W * H);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const int d = reference_sum(in, x, y) - reference_sum(background, x, y);
      m[y * W + x] = d > 350 || d < -350 ? 0xff : 0;
    }
  if (W > 2 && H > 1) {
    for (int x = 1; x < W - 1; x++)
      for (int y = 0; y < H - 1; y++) fire[y * W + x] |= m[y * W + x] ^ (y ? m[(y - 1) * W + x] : 0);
    reference_rise(fire, W, H, lcg);
  }
  out.copy_from(&in);
  if (W <= 2) return;
  const bool is_float = KT_CModels::is_float(model), yuv = KT_CModels::is_yuv(model);
  const bool wide = !is_float && KT_CModels::calculate_pixelsize(model) / n == 2;
  for (int y = 0; y < H; y++)
    for (int x = 1; x < W - 1; x++) {
      const int i = fire[y * W + x];
      const int pal[3] = {palette[0][i], palette[1][i], palette[2][i]};
      if (is_float) {
        float* p = (float*)out.get_row(y) + (long)x * n;
        for (int c = 0; c < 3; c++) {
          const int c8 = std::clamp(truncate_to_int(255.0f * p[c]), 0, 255);
          p[c] = (float)std::min(255, c8 + pal[c]) / 255.0f;
        }
        continue;
      }
      int v[3];
      for (int c = 0; c < 3; c++)
        v[c] = wide ? ((uint16_t*)out.get_row(y))[(long)x * n + c] >> 8 : out.get_row(y)[(long)x * n + c];
      if (yuv) YUV::yuv.yuv_to_rgb_8(v[0], v[1], v[2], v[0], v[1], v[2]);
      for (int c = 0; c < 3; c++) v[c] = std::min(255, v[c] + pal[c]);
      if (yuv) YUV::yuv.rgb_to_yuv_8(v[0], v[1], v[2], v[0], v[1], v[2]);
      for (int c = 0; c < 3; c++) {
        if (wide) ((uint16_t*)out.get_row(y))[(long)x * n + c] = (uint16_t)(v[c] * 257);
        else out.get_row(y)[(long)x * n + c] = (unsigned char)v[c];
      }
    }
}

// Random pictures against a random background in every model, with fire
// left from earlier frames (sparse: quiet columns, columns just below and at
// the decay, lone values beside rising columns) and everywhere: the fire, the
// picture and the generator as the first form gives them, in place and into
// another frame, with and without the vector paths.  Widths around the
// sixteen pixels of a step; every 8-bit value in every channel.
TEST(Burn, FramesMatchTheFirstForm) {
  const int models[] = {BC_RGB888,    BC_RGBA8888,     BC_YUV888,    BC_YUVA8888,  BC_RGB161616,
                        BC_RGBA16161616, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT};
  uint32_t seed = 5;
  auto next = [&]() { return seed = seed * 69069u + 1; };
  for (int model : models)
    for (int W : {3, 4, 9, 10, 11, 12, 13, 17, 18, 19, 34, 35, 90})
      for (int fill = 0; fill < 4; fill++) {
        // Fill 3: the picture is the background, so that no new fire is lit
        // and the fire left is all there is.
        const int H = 20, n = KT_CModels::components(model);
        const bool is_float = KT_CModels::is_float(model);
        const bool wide = !is_float && KT_CModels::calculate_pixelsize(model) / n == 2;
        VFrame background(W, H, model), picture(W, H, model);
        for (VFrame* f : {&background, &picture})
          for (int y = 0; y < H; y++)
            for (int i = 0; i < W * n; i++) {
              unsigned char* row = f->get_row(y);
              const uint32_t r = next();
              if (is_float) {
                const float special[] = {NAN, INFINITY, -INFINITY, -0.25f, 1.0f, 1.5f};
                ((float*)row)[i] = (r >> 28) < 2 ? special[(r >> 8) % 6] : (float)(r >> 8) / (float)(1 << 24) * 1.2f - 0.1f;
              } else if (wide) {
                ((uint16_t*)row)[i] = (uint16_t)(r >> 16);
              } else {
                // Rows of the picture run through every byte value.
                row[i] = f == &picture ? (unsigned char)(i + 7 * y) : (unsigned char)(r >> 24);
              }
            }
        if (fill == 3) picture.copy_from(&background);
        std::vector<int> fire0(W * H, 0);
        for (int x = 0; x < W; x++) {
          const int kind = fill == 0 ? 0 : (int)(next() >> 29);  // 0..7
          for (int y = 0; y < H; y++) {
            const uint32_t r = next();
            int v = 0;
            if (fill == 2 || kind == 7) v = (int)(r >> 24);           // anything
            else if (kind >= 5) v = (r >> 28) == 0 ? 15 + (int)(r >> 24) % 3 : 0;  // lone rising values
            else if (kind == 4) v = (r >> 29) == 0 ? 14 : 0;        // just below the decay
            else if (kind == 3) v = (r >> 28) == 0 ? (int)(r >> 24) % 14 : 0;  // quiet, not zero
            fire0[y * W + x] = v;
          }
        }
        for (int vector : {0, 1, 2})
          for (bool in_place : {false, true}) {
            TestHost host;
            BurnMain* plugin = make(host);
            plugin->vector_paths = vector;
            VFrame first(W, H, model), out(W, H, model);
            first.copy_from(&background);
            host.process_realtime(&first, &out, 0);
            plugin->glimwerk->vector_paths = vector;
            for (int i = 0; i < W * H; i++) plugin->fire_buffer[i] = (unsigned char)fire0[i];
            Glimwerk::fastrand_val = 1234567u + (uint32_t)W;
            Lcg lcg{1234567u + (uint32_t)W};
            std::vector<int> fire = fire0;
            // Three frames, the fire carried from each to the next: the
            // picture, the background, the picture.
            for (int k = 1; k <= 3; k++) {
              const VFrame& source = k == 2 ? background : picture;
              VFrame want(W, H, model);
              reference_frame(background, source, want, fire, plugin->palette, lcg);
              VFrame in(W, H, model);
              in.copy_from(&source);
              memset(out.get_data(), 0x6b, (size_t)out.get_data_size());
              if (in_place) host.process_realtime(&in, &in, k);
              else host.process_realtime(&in, &out, k);
              const VFrame& got = in_place ? in : out;
              const std::string where = std::string(KT_CModels::name(model)) + " width " + std::to_string(W) +
                                        " fill " + std::to_string(fill) + " vector " + std::to_string(vector) +
                                        " frame " + std::to_string(k) + (in_place ? " in place" : " into another");
              ASSERT_EQ(Glimwerk::fastrand_val.load(), lcg.s) << where;
              for (int i = 0; i < W * H; i++) ASSERT_EQ(plugin->fire_buffer[i], fire[i]) << where << " at " << i;
              for (int y = 0; y < H; y++)
                ASSERT_EQ(memcmp(((VFrame&)got).get_row(y), want.get_row(y), (size_t)W * want.get_pixel_size()), 0)
                    << where << " row " << y;
              if (!in_place) { ASSERT_TRUE(in.equals(&source)) << where; }
            }
          }
      }
}

// Rows of 8-bit YUV of each width, one pixel of each row lit at each place
// (or none, -1), the picture through every byte value and the background
// the picture itself (no new fire), with and without alpha, in place and
// into another frame, by the vector form `vector`: the frame as the first
// form gives it.
void expect_unlit_yuv_runs(int vector, const std::vector<int>& widths, const std::vector<int>& lit_places) {
  const int H = 6;
  for (int model : {BC_YUV888, BC_YUVA8888})
    for (int W : widths)
      for (int place : lit_places)
        for (bool in_place : {false, true}) {
          const int lit = place == -2 ? W - 2 : place;
          if (lit >= W - 1) continue;
          const int n = KT_CModels::components(model);
          VFrame picture(W, H, model);
          for (int y = 0; y < H; y++)
            for (int i = 0; i < W * n; i++) picture.get_row(y)[i] = (unsigned char)(i * 5 + 77 * y);
          TestHost host;
          BurnMain* plugin = make(host);
          plugin->vector_paths = vector;
          VFrame first(W, H, model), out(W, H, model);
          first.copy_from(&picture);
          host.process_realtime(&first, &out, 0);
          std::vector<int> fire((size_t)W * H, 0);
          if (lit >= 0)
            for (int y = 0; y < H; y++) fire[(size_t)y * W + lit] = 40 + 30 * y;
          for (int i = 0; i < W * H; i++) plugin->fire_buffer[i] = (unsigned char)fire[i];
          Glimwerk::fastrand_val = 99u;
          Lcg lcg{99u};
          VFrame want(W, H, model);
          reference_frame(picture, picture, want, fire, plugin->palette, lcg);
          VFrame in(W, H, model);
          in.copy_from(&picture);
          memset(out.get_data(), 0x6b, (size_t)out.get_data_size());
          if (in_place) host.process_realtime(&in, &in, 1);
          else host.process_realtime(&in, &out, 1);
          const VFrame& got = in_place ? in : out;
          const std::string where = std::string(KT_CModels::name(model)) + " width " + std::to_string(W) +
                                    " lit " + std::to_string(lit) + (in_place ? " in place" : " into another");
          ASSERT_EQ(Glimwerk::fastrand_val.load(), lcg.s) << where;
          for (int y = 0; y < H; y++)
            ASSERT_EQ(memcmp(((VFrame&)got).get_row(y), want.get_row(y), (size_t)W * want.get_pixel_size()), 0)
                << where << " row " << y;
        }
}

// 8-bit YUV pixels without fire go to RGB and back in runs of whole steps,
// 64 pixels at a time where a run is long enough: rows wider than one such
// step, with a lone lit pixel at places that cut the runs before, inside
// and after a 64-pixel step (none, the first step, the last pixel of a
// step), by the widest form.
TEST(Burn, UnlitYuvRunsMatchTheFirstForm) {
  expect_unlit_yuv_runs(1, {64, 65, 66, 67, 80, 81, 82, 129, 130, 131, 146}, {-1, 1, 16, 17, 64, 65, 80, -2});
}

// The same by the 256-bit form, whose steps are eight pixels and whose runs
// go through the byte tables 32 pixels at a time: lit pixels in the first
// and last step, at either side of a step of eight, and where a run ends
// just short of, at or past 32 pixels.
TEST(Burn, UnlitYuvRunsOfTheNarrowerFormMatchTheFirstForm) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 on this processor";
  expect_unlit_yuv_runs(2, {11, 12, 19, 40, 41, 42, 43, 75}, {-1, 1, 8, 9, 32, 33, 41, -2});
}

// One lone value of fire, or one mark, in a still frame of wide rows: at
// either end of a row's interior and on both sides of the 32-, 64-, 128-
// and 256-byte steps in which rows are searched for fire and marks, by
// every vector form this processor runs.  It is found: the fire, the
// picture and the generator as the first form gives them.
TEST(Burn, LoneFireOrMarkInWideRowsIsFound) {
  const int W = 300, H = 5;
  for (int vector : vector_forms_to_test())
    for (int model : {BC_RGB888, BC_YUV888, BC_RGB_FLOAT})
      for (bool mark : {false, true})
        for (int at : {1, 2, 32, 33, 63, 64, 65, 128, 129, 130, 256, 257, 258, 288, 289, W - 2}) {
          const int n = KT_CModels::components(model);
          const bool is_float = KT_CModels::is_float(model);
          VFrame background(W, H, model), picture(W, H, model);
          for (int y = 0; y < H; y++)
            for (int i = 0; i < W * n; i++) {
              if (is_float) ((float*)background.get_row(y))[i] = 0.25f;
              else background.get_row(y)[i] = (unsigned char)(60 + (i + y) % 7);
            }
          picture.copy_from(&background);
          if (mark)
            for (int c = 0; c < 3; c++) {
              if (is_float) ((float*)picture.get_row(2))[(long)at * n + c] = 1.0f;
              else picture.get_row(2)[(long)at * n + c] = 255;
            }
          TestHost host;
          BurnMain* plugin = make(host);
          plugin->vector_paths = vector;
          VFrame first(W, H, model), out(W, H, model);
          first.copy_from(&background);
          host.process_realtime(&first, &out, 0);
          plugin->glimwerk->vector_paths = vector;
          std::vector<int> fire((size_t)W * H, 0);
          if (!mark) fire[(size_t)3 * W + at] = 200;
          for (int i = 0; i < W * H; i++) plugin->fire_buffer[i] = (unsigned char)fire[i];
          Glimwerk::fastrand_val = 31u;
          Lcg lcg{31u};
          VFrame want(W, H, model);
          reference_frame(background, picture, want, fire, plugin->palette, lcg);
          VFrame in(W, H, model);
          in.copy_from(&picture);
          host.process_realtime(&in, &out, 1);
          const std::string where = std::string(KT_CModels::name(model)) + (mark ? " mark" : " fire") + " at " +
                                    std::to_string(at) + " vector " + std::to_string(vector);
          ASSERT_EQ(Glimwerk::fastrand_val.load(), lcg.s) << where;
          for (int i = 0; i < W * H; i++) ASSERT_EQ(plugin->fire_buffer[i], fire[i]) << where << " at " << i;
          for (int y = 0; y < H; y++)
            ASSERT_EQ(memcmp(out.get_row(y), want.get_row(y), (size_t)W * want.get_pixel_size()), 0)
                << where << " row " << y;
        }
}

// A float frame without fire is drawn as its rows are compared with the
// background, until a mark that can light a fire turns up; from there the
// frame is drawn anew (the other models are drawn after the comparison).  Marks in one row anywhere in the frame (the first
// and last rows of the strips done together, the last two rows, of which only
// the one above the last can light a fire) and none at all, in place and
// into another frame: the frame, the fire and the generator as the first form
// gives them, and the input kept.
TEST(Burn, MarkAfterStillRowsMatchesTheFirstForm) {
  const int W = 37, H = 29;
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_RGBA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int marked : {-1, 0, 1, 7, 8, 9, 15, 16, 23, 24, H - 2, H - 1})
      for (bool in_place : {false, true}) {
        const int n = KT_CModels::components(model);
        const bool is_float = KT_CModels::is_float(model);
        const bool wide = !is_float && KT_CModels::calculate_pixelsize(model) / n == 2;
        VFrame background(W, H, model), picture(W, H, model);
        uint32_t seed = 77u + (uint32_t)(marked * 31 + model);
        for (int y = 0; y < H; y++)
          for (int i = 0; i < W * n; i++) {
            seed = seed * 69069u + 1;
            // A grain of floats off the 1/255 steps (the drawing steps
            // them), every byte value along the rows of 8 bits.
            const float f = 0.2f + (float)(seed >> 8) / (float)(1 << 24) * 0.01f;
            if (is_float) ((float*)background.get_row(y))[i] = f;
            else if (wide) ((uint16_t*)background.get_row(y))[i] = (uint16_t)(0x3000 + (seed >> 24));
            else background.get_row(y)[i] = (unsigned char)(i + 7 * y);
          }
        picture.copy_from(&background);
        if (marked >= 0)
          for (int x = 5; x < 20; x++)
            for (int c = 0; c < std::min(n, 3); c++) {
              const long i = (long)x * n + c;
              if (is_float) ((float*)picture.get_row(marked))[i] = 1.0f;
              else if (wide) ((uint16_t*)picture.get_row(marked))[i] ^= 0xffff;
              else picture.get_row(marked)[i] ^= 0xff;
            }
        TestHost host;
        BurnMain* plugin = make(host);
        VFrame first(W, H, model), out(W, H, model);
        first.copy_from(&background);
        host.process_realtime(&first, &out, 0);
        Glimwerk::fastrand_val = 4321u;
        Lcg lcg{4321u};
        std::vector<int> fire((size_t)W * H, 0);
        // The marked picture twice (the second frame has fire from the
        // first), then the background.
        for (int k = 1; k <= 3; k++) {
          const VFrame& source = k == 3 ? background : picture;
          VFrame want(W, H, model);
          reference_frame(background, source, want, fire, plugin->palette, lcg);
          VFrame in(W, H, model);
          in.copy_from(&source);
          if (in_place) host.process_realtime(&in, &in, k);
          else host.process_realtime(&in, &out, k);
          const VFrame& got = in_place ? in : out;
          const std::string where = std::string(KT_CModels::name(model)) + " marked row " + std::to_string(marked) +
                                    " frame " + std::to_string(k) + (in_place ? " in place" : " into another");
          ASSERT_EQ(Glimwerk::fastrand_val.load(), lcg.s) << where;
          for (int i = 0; i < W * H; i++) ASSERT_EQ(plugin->fire_buffer[i], fire[i]) << where << " at " << i;
          for (int y = 0; y < H; y++)
            ASSERT_EQ(memcmp(((VFrame&)got).get_row(y), want.get_row(y), (size_t)W * want.get_pixel_size()), 0)
                << where << " row " << y;
          if (!in_place) {
            ASSERT_TRUE(in.equals(&source)) << where;
          }
        }
      }
}

TEST(Burn, Window) {
  TestHost host;
  make(host);
  auto* window = host.open_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), kt_xs(300));
  EXPECT_EQ(window->get_h(), kt_ys(170));
  EXPECT_EQ(window->get_resizable(), 0);
  auto* title = (KT_Title*)kt_find_widget(window, "Title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(std::string(title->get_text()).rfind("ViredezAR from Glimwerk\n", 0), 0u);
}

}  // namespace
