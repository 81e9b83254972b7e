#include "ghostscan.h"

#include "colormodels.h"
#include "testhost.h"
#include "testsupport.h"
#include "toolkit.h"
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

struct Lcg {
  uint32_t s;
  uint32_t next() { return s = s * 1103515245u + 12345u; }
};

// A state whose next k draws all give noise 0 (top byte below 59).
uint32_t quiet_state(int k) {
  for (uint32_t s = 1;; s++) {
    Lcg l{s};
    bool ok = true;
    for (int i = 0; i < k && ok; i++) ok = (l.next() >> 24) < 59;
    if (ok) return s;
  }
}

int noise(int i) { return (i * i * i / 40000) * i / 256; }

GhostscanMain* make(TestHost& host) { return static_cast<GhostscanMain*>(host.create(new_plugin)); }

void set_rgb(VFrame& f, int x, int y, int r, int g, int b) {
  unsigned char* p = f.get_row(y) + 3 * x;
  p[0] = (unsigned char)r, p[1] = (unsigned char)g, p[2] = (unsigned char)b;
}

TEST(Ghostscan, NoiseTable) {
  TestHost host;
  GhostscanMain* plugin = make(host);
  VFrame in(4, 4, BC_RGB888), out(4, 4, BC_RGB888);
  in.clear_frame();
  host.process_realtime(&in, &out);
  for (int i = 0; i < 59; i++) EXPECT_EQ(plugin->noise_table[i], 0) << i;
  const std::pair<int, int> entries[] = {{59, 1},    {100, 9},   {128, 26}, {160, 63},
                                         {192, 132}, {224, 245}, {255, 412}};
  for (auto [i, v] : entries) EXPECT_EQ(plugin->noise_table[i], v) << i;
}

// A plus of four pixels around a black centre: only the centre is marked by
// the filter (four of its nine), so the frame takes exactly one draw.
TEST(Ghostscan, MarkedBlackCentre) {
  for (int row : {5, 100}) {  // a variant-A row, a variant-B row (first frame)
    TestHost host;
    make(host);
    VFrame in(7, 120, BC_RGB888), out(7, 120, BC_RGB888);
    in.clear_frame();
    for (auto [dx, dy] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}})
      set_rgb(in, 3 + dx, row + dy, 200, 200, 200);
    const uint32_t s = quiet_state(1);
    Glimwerk::fastrand_val = s;
    host.process_realtime(&in, &out);
    Lcg l{s};
    l.next();
    EXPECT_EQ(Glimwerk::fastrand_val.load(), l.s);
    const unsigned char* p = out.get_row(row) + 9;
    if (row < 88) {
      EXPECT_EQ(p[0], 20);
      EXPECT_EQ(p[1], 20);
      EXPECT_EQ(p[2], 40);
    } else {
      EXPECT_EQ(p[0], 10);
      EXPECT_EQ(p[1], 10);
      EXPECT_EQ(p[2], 40);
    }
    // Everything else shows the background: the input.
    for (int y = 0; y < 120; y++)
      for (int x = 0; x < 7; x++)
        if (x != 3 || y != row) {
          ASSERT_EQ(memcmp(out.get_row(y) + 3 * x, in.get_row(y) + 3 * x, 3), 0);
        }
  }
}

TEST(Ghostscan, GreyThresholdAndFormulas) {
  // Grey 40 (sum 280) is not marked; 41 is; 48 in a 2 x 2 block stays
  // marked and with noise 0 becomes (44, 44, 124) or (102, 102, 148).
  for (int grey : {40, 41, 48}) {
    for (int row : {10, 90}) {
      TestHost host;
      make(host);
      VFrame in(8, 120, BC_RGB888), out(8, 120, BC_RGB888);
      in.clear_frame();
      for (int y = row; y < row + 2; y++)
        for (int x = 3; x < 5; x++) set_rgb(in, x, y, grey, grey, grey);
      const uint32_t s = quiet_state(4);
      Glimwerk::fastrand_val = s;
      host.process_realtime(&in, &out);
      const unsigned char* p = out.get_row(row) + 9;
      if (grey == 40) {
        EXPECT_TRUE(out.equals(&in));
        EXPECT_EQ(Glimwerk::fastrand_val.load(), s);
      } else if (grey == 48) {
        const int want[3] = {row < 88 ? 44 : 102, row < 88 ? 44 : 102, row < 88 ? 124 : 148};
        for (int c = 0; c < 3; c++) EXPECT_EQ(p[c], want[c]) << row;
      } else {
        EXPECT_NE(p[2], 41);
      }
    }
  }
}

// The formula on every marked pixel of a random picture, reckoned with a
// generator of our own; white stays white.
TEST(Ghostscan, RandomPictureAgainstReference) {
  const int W = 23, H = 140;
  TestHost host;
  GhostscanMain* plugin = make(host);
  VFrame in(W, H, BC_RGB888), out(W, H, BC_RGB888);
  uint32_t seed = 7;
  for (long i = 0; i < in.get_data_size(); i++) {
    seed = seed * 69069u + 1;
    in.get_data()[i] = (unsigned char)(seed >> 24);
  }
  for (int x = 0; x < W; x++) set_rgb(in, x, 60, 255, 255, 255);
  for (int frame = 0; frame < 3; frame++) {
    Glimwerk::fastrand_val = 4321;
    Lcg l{4321};
    host.process_realtime(&in, &out, frame);
    const unsigned char* mask = plugin->glimwerk->filtered_mask;
    const int phase = (128 - (37 * frame) % 128) % 128;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        const unsigned char* s = in.get_row(y) + 3 * x;
        int want[3] = {s[0], s[1], s[2]};
        if (y > 0 && y < H - 1 && mask[y * W + x]) {
          const int n = noise((int)(l.next() >> 24));
          const int R = s[0], G = s[1], B = s[2];
          if (((phase + y) & 127) < 88) {
            const int t = R + B + 2 * G + n;
            want[0] = std::max(20, (((R >> 1) + t) >> 1) - 100) + (R >> 1);
            want[1] = std::max(20, ((G + t) >> 1) - 100) + (G >> 1);
          } else {
            const int t = R + B + 4 * G + n;
            want[0] = std::max(0, ((R + t) >> 1) - 100) + 10 + (R >> 1);
            want[1] = std::max(0, ((G + t) >> 1) - 100) + 10 + (G >> 1);
          }
          const int t = ((phase + y) & 127) < 88 ? R + B + 2 * G + n : R + B + 4 * G + n;
          want[2] = (B >> 1) + 40 + ((B + t) >> 2);
          for (int& v : want) v = std::min(v, 255);
        }
        for (int c = 0; c < 3; c++) ASSERT_EQ(out.get_row(y)[3 * x + c], want[c]) << frame << ": " << x << "," << y;
        if (y == 60 && x > 0 && x < W - 1) {
          ASSERT_TRUE(mask[y * W + x]);
          for (int c = 0; c < 3; c++) ASSERT_EQ(out.get_row(y)[3 * x + c], 255);
        }
      }
    EXPECT_EQ(Glimwerk::fastrand_val.load(), l.s);
  }
}

// The bands: rows 1 to 87 take variant A on the first frame, 37 to 124 on
// the second; and after 58 million frames the pattern still moves by 37.
TEST(Ghostscan, BandsMove) {
  TestHost host;
  GhostscanMain* plugin = make(host);
  const int H = 130;
  VFrame in(5, H, BC_RGB888), out(5, H, BC_RGB888);
  memset(in.get_data(), 0, (size_t)in.get_data_size());
  auto* client = [&]() {
    host.process_realtime(&in, &out);
    return static_cast<GhostscanClient*>(plugin->server->get_client(0));
  }();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->phase, 91);  // after one frame
  host.process_realtime(&in, &out);
  EXPECT_EQ(client->phase, (91 + 91) & 127);
  client->phase = 0;
  for (int k = 0; k < 1000; k++) host.process_realtime(&in, &out);
  EXPECT_EQ(client->phase, (int)((128 - (37LL * 1000) % 128) % 128));
  EXPECT_GE(client->phase, 0);
}

// Which rows take variant A: grey 48 in columns 2 and 3 (marked from row 1
// to the row before the last), its red reckoned for both variants with the
// replayed noise.
std::vector<int> variant_a_rows(int frames_before) {
  TestHost host;
  make(host);
  const int H = 129;  // rows 1 .. 127: one whole pattern
  VFrame in(6, H, BC_RGB888), out(6, H, BC_RGB888);
  in.clear_frame();
  for (int y = 0; y < H; y++)
    for (int x = 2; x < 4; x++) set_rgb(in, x, y, 48, 48, 48);
  for (int k = 0; k < frames_before; k++) host.process_realtime(&in, &out, k);
  Glimwerk::fastrand_val = 99;
  Lcg l{99};
  host.process_realtime(&in, &out, frames_before);
  std::vector<int> rows;
  for (int y = 1; y < H - 1; y++) {
    const int n = noise((int)(l.next() >> 24));
    l.next();  // column 3
    const int a = std::min(255, std::max(20, ((24 + 192 + n) >> 1) - 100) + 24);
    const int b = std::min(255, std::max(0, ((48 + 288 + n) >> 1) - 100) + 10 + 24);
    const int got = out.get_row(y)[6];
    EXPECT_TRUE(got == a || got == b) << y;
    if (got == a && a != b) rows.push_back(y);
  }
  return rows;
}

TEST(Ghostscan, BandRows) {
  std::vector<int> first, second;
  for (int y = 1; y <= 87; y++) first.push_back(y);
  for (int y = 37; y <= 124; y++) second.push_back(y);
  EXPECT_EQ(variant_a_rows(0), first);
  EXPECT_EQ(variant_a_rows(1), second);
}

// Unmarked pixels of 16-bit and float frames are the background's bits.
TEST(Ghostscan, UnmarkedDeepPixelsCopiedExactly) {
  for (int model : {BC_RGBA16161616, BC_YUV161616, BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    TestHost host;
    make(host);
    VFrame in(9, 6, model), out(9, 6, model);
    const int n = KT_CModels::components(model);
    for (int y = 0; y < 6; y++)
      for (int i = 0; i < 9 * n; i++) {
        if (KT_CModels::is_float(model)) ((float*)in.get_row(y))[i] = 0.0123f * (float)(i % 7) + 1e-7f * (float)y;
        else ((uint16_t*)in.get_row(y))[i] = (uint16_t)(0x0123 + 17 * i + y);
      }
    memset(out.get_data(), 0x77, (size_t)out.get_data_size());
    host.process_realtime(&in, &out);
    EXPECT_TRUE(out.equals(&in)) << KT_CModels::name(model);
  }
}

TEST(Ghostscan, DistinctFramesAndSizes) {
  TestHost a, b;
  make(a);
  make(b);
  struct Step {
    int w, h, model;
  } steps[] = {{12, 10, BC_RGB888}, {40, 30, BC_RGB888}, {40, 30, BC_YUVA8888}, {1, 1, BC_RGB888},
               {9, 1, BC_RGB888},  {2, 9, BC_RGB888},   {30, 3, BC_RGB_FLOAT}};
  for (const Step& s : steps) {
    VFrame source(s.w, s.h, s.model);
    for (long i = 0; i < source.get_data_size(); i++) source.get_data()[i] = (unsigned char)((i * 53) ^ (i >> 3));
    if (s.model == BC_RGB_FLOAT)
      for (long i = 0; i < source.get_data_size() / 4; i++) ((float*)source.get_data())[i] = (float)(i % 5) / 4.0f;
    VFrame frame(s.w, s.h, s.model);
    frame.copy_from(&source);
    Glimwerk::fastrand_val = 2024;
    a.process_realtime(&frame, &frame);
    VFrame in(s.w, s.h, s.model), out(s.w, s.h, s.model);
    in.copy_from(&source);
    memset(out.get_data(), 0x3c, (size_t)out.get_data_size());
    Glimwerk::fastrand_val = 2024;
    b.process_realtime(&in, &out);
    EXPECT_TRUE(in.equals(&source));
    EXPECT_TRUE(out.equals(&frame)) << s.w << "x" << s.h;
    // The first and the last row show the input.
    EXPECT_EQ(memcmp(out.get_row(0), source.get_row(0), (size_t)(s.w * source.get_pixel_size())), 0);
    EXPECT_EQ(memcmp(out.get_row(s.h - 1), source.get_row(s.h - 1), (size_t)(s.w * source.get_pixel_size())), 0);
  }
}

// An output of another size or model than the input is refused untouched.
TEST(Ghostscan, MismatchedFramesAreRefused) {
  TestHost host;
  make(host);
  VFrame in(16, 16, BC_RGB888), smaller(8, 16, BC_RGB888), other(16, 16, BC_YUV888);
  memset(in.get_data(), 200, (size_t)in.get_data_size());
  memset(smaller.get_data(), 9, (size_t)smaller.get_data_size());
  memset(other.get_data(), 9, (size_t)other.get_data_size());
  EXPECT_NE(host.process_realtime(&in, &smaller), 0);
  EXPECT_NE(host.process_realtime(&in, &other), 0);
  EXPECT_EQ(smaller.get_row(15)[0], 9);
  EXPECT_EQ(other.get_row(15)[0], 9);
}

// The effect as first written, for the faster paths to be held to: the
// mask of luminance sums above 280, the 3 x 3 filter, and the formula pixel by
// pixel with one draw per marked pixel; the background is the input.
int luminance_sum(const VFrame& f, int x, int y) {
  const int model = f.get_color_model(), n = KT_CModels::components(model);
  const unsigned char* row = ((VFrame&)f).get_row(y);
  if (KT_CModels::is_float(model)) {
    const float* p = (const float*)row + (long)x * n;
    return std::clamp(truncate_to_int(511.0f * p[0]), 0, 511) + std::clamp(truncate_to_int(1023.0f * p[1]), 0, 1023) +
           std::clamp(truncate_to_int(255.0f * p[2]), 0, 255);
  }
  const bool yuv = KT_CModels::is_yuv(model);
  if (KT_CModels::calculate_pixelsize(model) / n == 2) {
    const uint16_t* p = (const uint16_t*)row + (long)x * n;
    return yuv ? 7 * (p[0] >> 8) : (p[0] >> 7) + (p[1] >> 6) + (p[2] >> 8);
  }
  const unsigned char* p = row + (long)x * n;
  return yuv ? 7 * p[0] : 2 * p[0] + 4 * p[1] + p[2];
}

void reference_ghost(const VFrame& in, VFrame& out, int phase, Lcg& lcg) {
  const int W = in.get_w(), H = in.get_h(), model = in.get_color_model(), n = KT_CModels::components(model);
  out.copy_from(&in);
  if (H <= 2) return;
  std::vector<int> m(W * H), f(W * H, 0);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) m[y * W + x] = luminance_sum(in, x, y) > 280 ? 255 : 0;
  for (int y = 1; y < H - 1; y++)
    for (int x = 1; x < W - 1; x++) {
      int sum = 0;
      for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) sum += m[(y + dy) * W + x + dx];
      f[y * W + x] = sum > 765;
    }
  const bool is_float = KT_CModels::is_float(model), yuv = KT_CModels::is_yuv(model);
  const bool wide = !is_float && KT_CModels::calculate_pixelsize(model) / n == 2;
  for (int y = 1; y < H - 1; y++)
    for (int x = 0; x < W; x++) {
      if (!f[y * W + x]) continue;
      const int noise_value = noise((int)(lcg.next() >> 24));
      int c[3];
      for (int k = 0; k < 3; k++) {
        if (is_float) c[k] = std::clamp(truncate_to_int(((float*)((VFrame&)in).get_row(y))[(long)x * n + k] * 255.0f), 0, 255);
        else if (wide) c[k] = ((uint16_t*)((VFrame&)in).get_row(y))[(long)x * n + k] >> 8;
        else c[k] = ((VFrame&)in).get_row(y)[(long)x * n + k];
      }
      if (yuv && !is_float) YUV::yuv.yuv_to_rgb_8(c[0], c[1], c[2], c[0], c[1], c[2]);
      const int R = c[0], G = c[1], B = c[2];
      int v[3];
      if (((phase + y) & 127) < 88) {
        const int t = R + B + 2 * G + noise_value;
        v[0] = std::max(20, (((R >> 1) + t) >> 1) - 100) + (R >> 1);
        v[1] = std::max(20, ((G + t) >> 1) - 100) + (G >> 1);
        v[2] = (B >> 1) + 40 + ((B + t) >> 2);
      } else {
        const int t = R + B + 4 * G + noise_value;
        v[0] = std::max(0, ((R + t) >> 1) - 100) + 10 + (R >> 1);
        v[1] = std::max(0, ((G + t) >> 1) - 100) + 10 + (G >> 1);
        v[2] = (B >> 1) + 40 + ((B + t) >> 2);
      }
      for (int& e : v) e = std::min(e, 255);
      if (yuv && !is_float) YUV::yuv.rgb_to_yuv_8(v[0], v[1], v[2], v[0], v[1], v[2]);
      for (int k = 0; k < 3; k++) {
        if (is_float) ((float*)out.get_row(y))[(long)x * n + k] = (float)v[k] / 255.0f;
        else if (wide) ((uint16_t*)out.get_row(y))[(long)x * n + k] = (uint16_t)(v[k] * 257);
        else out.get_row(y)[(long)x * n + k] = (unsigned char)v[k];
      }
    }
}

// Every model, widths around the sixteen pixels of a step, pictures marked
// densely and sparsely (every 8-bit value in every channel), three frames
// so that the bands move: the first form's picture and generator, in place
// and into another frame, by the pixel-by-pixel form, the widest vector
// paths and the 256-bit ones.
TEST(Ghostscan, FramesMatchTheFirstForm) {
  const int models[] = {BC_RGB888,    BC_RGBA8888,     BC_YUV888,    BC_YUVA8888,  BC_RGB161616,
                        BC_RGBA16161616, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT};
  uint32_t seed = 9;
  auto next = [&]() { return seed = seed * 69069u + 1; };
  for (int model : models)
    for (int W : {1, 2, 7, 8, 9, 10, 11, 15, 16, 17, 18, 31, 32, 33, 34, 90})
      for (int fill = 0; fill < 3; fill++) {
        const int H = fill == 2 ? 3 : 40, n = KT_CModels::components(model);
        const bool is_float = KT_CModels::is_float(model);
        const bool wide = !is_float && KT_CModels::calculate_pixelsize(model) / n == 2;
        VFrame picture(W, H, model);
        for (int y = 0; y < H; y++)
          for (int i = 0; i < W * n; i++) {
            unsigned char* row = picture.get_row(y);
            const uint32_t r = next();
            // Fill 1: dark, with bright specks here and there.
            const bool bright = fill != 1 || (r >> 27) == 0;
            if (is_float) {
              const float special[] = {NAN, INFINITY, -INFINITY, -0.25f, 1.0f, 1.5f};
              ((float*)row)[i] = (r >> 28) < 2 && bright ? special[(r >> 8) % 6]
                                                          : (float)(r >> 8) / (float)(1 << 24) * (bright ? 1.2f : 0.1f) - 0.05f;
            } else if (wide) {
              ((uint16_t*)row)[i] = (uint16_t)(bright ? r >> 16 : r >> 28);
            } else {
              row[i] = bright ? (unsigned char)(i + 11 * y) : (unsigned char)(r >> 29);
            }
          }
        for (int vector : {0, 1, 2})
          for (bool in_place : {false, true}) {
            TestHost host;
            GhostscanMain* plugin = make(host);
            plugin->vector_paths = vector;
            for (int frame = 0; frame < 3; frame++) {
              if (plugin->glimwerk) plugin->glimwerk->vector_paths = vector;
              const int phase = (128 - (37 * frame) % 128) % 128;
              Glimwerk::fastrand_val = 777u * (uint32_t)(frame + 1);
              Lcg lcg{777u * (uint32_t)(frame + 1)};
              VFrame want(W, H, model);
              reference_ghost(picture, want, phase, lcg);
              VFrame in(W, H, model), out(W, H, model);
              in.copy_from(&picture);
              memset(out.get_data(), 0x6b, (size_t)out.get_data_size());
              if (in_place) host.process_realtime(&in, &in, frame);
              else host.process_realtime(&in, &out, frame);
              const VFrame& got = in_place ? in : out;
              const std::string where = std::string(KT_CModels::name(model)) + " width " + std::to_string(W) +
                                        " fill " + std::to_string(fill) + " vector " + std::to_string(vector) +
                                        " frame " + std::to_string(frame) + (in_place ? " in place" : " into another");
              ASSERT_EQ(Glimwerk::fastrand_val.load(), lcg.s) << where;
              for (int y = 0; y < H; y++)
                ASSERT_EQ(memcmp(((VFrame&)got).get_row(y), want.get_row(y), (size_t)W * want.get_pixel_size()), 0)
                    << where << " row " << y;
              if (!in_place) { ASSERT_TRUE(in.equals(&picture)) << where; }
            }
          }
      }
}

// The 8-bit and float models' steps of 64 pixels: widths around one and two such
// steps, pictures marked densely (every 8-bit value in every channel along
// the rows), sparsely, in stripes that leave whole steps and sixteens of a
// step unmarked, and with every noise value (states whose draws run
// through every top byte): the first form's picture and generator, in
// place and into another frame, by the pixel-by-pixel form, the widest
// vector paths and the 256-bit ones.
TEST(Ghostscan, WideRowsMatchTheFirstForm) {
  uint32_t seed = 21;
  auto next = [&]() { return seed = seed * 69069u + 1; };
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int W : {63, 64, 65, 66, 67, 79, 80, 81, 127, 128, 129, 130, 200})
      for (int fill = 0; fill < 3; fill++) {
        const int H = 12, n = KT_CModels::components(model);
        const bool is_float = KT_CModels::is_float(model);
        VFrame picture(W, H, model);
        for (int y = 0; y < H; y++)
          for (int i = 0; i < W * n; i++) {
            const int x = i / n;
            // Fill 1: dark with bright specks; fill 2: bright in stripes of
            // 16 pixels, one in three, shifted from row to row.
            const bool bright = fill == 0 || (fill == 1 ? (next() >> 27) == 0 : (x / 16 + y / 3) % 3 == 0);
            const uint32_t r = next();
            if (is_float) {
              // Floats off and on the 1/255 steps, -0, beyond 0 .. 1, no
              // numbers and infinities among the bright ones.
              const float special[] = {-0.0f, NAN, INFINITY, -INFINITY, 1.25f, -0.5f, 1.0f, 128.0f / 255.0f};
              ((float*)picture.get_row(y))[i] = bright && (r >> 28) == 0 ? special[(r >> 8) % 8]
                                                : bright ? 0.3f + (float)(r >> 8) / (float)(1 << 24) * 0.7f
                                                         : (float)(r >> 8) / (float)(1 << 24) * 0.1f;
            } else {
              picture.get_row(y)[i] = bright ? (unsigned char)(i * 3 + 11 * y + 128) : (unsigned char)(r >> 29);
            }
          }
        for (int vector : {0, 1, 2})
          for (bool in_place : {false, true}) {
            TestHost host;
            GhostscanMain* plugin = make(host);
            plugin->vector_paths = vector;
            for (int frame = 0; frame < 2; frame++) {
              if (plugin->glimwerk) plugin->glimwerk->vector_paths = vector;
              const int phase = (128 - (37 * frame) % 128) % 128;
              const uint32_t start = 0x9e3779b9u * (uint32_t)(W + 31 * fill + 7 * frame);
              Glimwerk::fastrand_val = start;
              Lcg lcg{start};
              VFrame want(W, H, model);
              reference_ghost(picture, want, phase, lcg);
              VFrame in(W, H, model), out(W, H, model);
              in.copy_from(&picture);
              memset(out.get_data(), 0x6b, (size_t)out.get_data_size());
              if (in_place) host.process_realtime(&in, &in, frame);
              else host.process_realtime(&in, &out, frame);
              const VFrame& got = in_place ? in : out;
              const std::string where = std::string(KT_CModels::name(model)) + " width " + std::to_string(W) +
                                        " fill " + std::to_string(fill) + " vector " + std::to_string(vector) +
                                        " frame " + std::to_string(frame) + (in_place ? " in place" : " into another");
              ASSERT_EQ(Glimwerk::fastrand_val.load(), lcg.s) << where;
              for (int y = 0; y < H; y++)
                ASSERT_EQ(memcmp(((VFrame&)got).get_row(y), want.get_row(y), (size_t)W * want.get_pixel_size()), 0)
                    << where << " row " << y;
              if (!in_place) {
                ASSERT_TRUE(in.equals(&picture)) << where;
              }
            }
          }
      }
}

// Every noise value on both variants' rows: a bright frame wide enough
// that its draws run through every top byte many times over; the vector
// paths against the pixel-by-pixel form.
TEST(Ghostscan, EveryNoiseValueMatchesThePixelForm) {
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    const int W = 1000, H = 130, n = KT_CModels::components(model);
    VFrame picture(W, H, model);
    for (int y = 0; y < H; y++)
      for (int i = 0; i < W * n; i++) {
        const int v = 100 + (i * 7 + y * 13) % 156;
        if (KT_CModels::is_float(model)) ((float*)picture.get_row(y))[i] = (float)v / 255.0f;
        else picture.get_row(y)[i] = (unsigned char)v;
      }
    VFrame got[3] = {VFrame(W, H, model), VFrame(W, H, model), VFrame(W, H, model)};
    uint32_t after[3] = {0, 0, 0};
    for (int vector : {0, 1, 2}) {
      TestHost host;
      GhostscanMain* plugin = make(host);
      plugin->vector_paths = vector;
      host.process_realtime(&picture, &got[vector], 0);
      plugin->glimwerk->vector_paths = vector;
      Glimwerk::fastrand_val = 2024u;
      host.process_realtime(&picture, &got[vector], 1);
      after[vector] = Glimwerk::fastrand_val.load();
    }
    for (int vector : {1, 2}) {
      EXPECT_EQ(after[0], after[vector]) << KT_CModels::name(model) << " vector " << vector;
      for (int y = 0; y < H; y++)
        ASSERT_EQ(memcmp(got[0].get_row(y), got[vector].get_row(y), (size_t)W * picture.get_pixel_size()), 0)
            << KT_CModels::name(model) << " vector " << vector << " row " << y;
    }
  }
}

// Noise tables of larger entries than the effect's own (up to and past
// what two bytes hold, and past what the 16-bit sums of the wide steps
// hold): the vector paths still give the pixel-by-pixel form's picture.
TEST(Ghostscan, LargeNoiseTablesMatchThePixelForm) {
  for (int largest : {30000, 30001, 0xffff, 0x10000})
    for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_RGB_FLOAT, BC_RGBA16161616}) {
      const int W = 150, H = 6, n = KT_CModels::components(model);
      VFrame picture(W, H, model);
      for (int y = 0; y < H; y++)
        for (int i = 0; i < W * n; i++) {
          const int v = 120 + (i * 5 + y * 17) % 136;
          if (KT_CModels::is_float(model)) ((float*)picture.get_row(y))[i] = (float)v / 255.0f;
          else if (KT_CModels::calculate_pixelsize(model) / n == 2) ((uint16_t*)picture.get_row(y))[i] = (uint16_t)(v * 257);
          else picture.get_row(y)[i] = (unsigned char)v;
        }
      VFrame got[3] = {VFrame(W, H, model), VFrame(W, H, model), VFrame(W, H, model)};
      const std::vector<int> vectors = vector_forms_to_test();
      for (int vector : vectors) {
        TestHost host;
        GhostscanMain* plugin = make(host);
        plugin->vector_paths = vector;
        host.process_realtime(&picture, &got[vector], 0);
        plugin->glimwerk->vector_paths = vector;
        for (int i = 0; i < 256; i++) plugin->noise_table[i] = i == 255 ? largest : i * (largest / 255);
        Glimwerk::fastrand_val = 555u;
        host.process_realtime(&picture, &got[vector], 1);
      }
      // Every vector form this processor runs (the widest, and the 256-bit
      // one where that is narrower) against the pixel-by-pixel form.
      for (int vector : vectors)
        for (int y = 0; y < H; y++)
          ASSERT_EQ(memcmp(got[0].get_row(y), got[vector].get_row(y), (size_t)W * picture.get_pixel_size()), 0)
              << KT_CModels::name(model) << " largest " << largest << " vector " << vector << " row " << y;
    }
}

// The picture through every vector form this processor runs, in place and
// into another frame (filled with other bytes first), against the
// pixel-by-pixel form: the same frame out and the generator left in the same
// state, its draws started from seed; each form on the second frame of a
// client of its own.
void expect_vector_forms_agree(const VFrame& picture, uint32_t seed, const std::string& what) {
  const int W = picture.get_w(), H = picture.get_h(), model = picture.get_color_model();
  for (bool in_place : {false, true}) {
    VFrame want(W, H, model);
    uint32_t want_state = 0;
    for (int vector : vector_forms_to_test()) {
      TestHost host;
      GhostscanMain* plugin = make(host);
      plugin->vector_paths = vector;
      VFrame in(W, H, model), out(W, H, model);
      in.copy_from(&picture);
      host.process_realtime(&in, &out, 0);
      if (plugin->glimwerk) plugin->glimwerk->vector_paths = vector;
      Glimwerk::fastrand_val = seed;
      in.copy_from(&picture);
      memset(out.get_data(), 0x6b, (size_t)out.get_data_size());
      if (in_place) host.process_realtime(&in, &in, 1);
      else host.process_realtime(&in, &out, 1);
      const VFrame& got = in_place ? in : out;
      if (vector == 0) {
        want.copy_from(&got);
        want_state = Glimwerk::fastrand_val.load();
        continue;
      }
      const std::string where =
          what + " vector " + std::to_string(vector) + (in_place ? " in place" : " into another");
      ASSERT_EQ(Glimwerk::fastrand_val.load(), want_state) << where;
      for (int y = 0; y < H; y++)
        ASSERT_EQ(memcmp(((VFrame&)got).get_row(y), want.get_row(y), (size_t)W * want.get_pixel_size()), 0)
            << where << " row " << y;
    }
  }
}

// 8-bit YUV whose new green is 255 in every marked pixel of a step takes
// its Y, U and V from a table by red and blue: pictures of every Y and U
// pair (V moving along the rows and down), of random triples, bright ones
// that most steps take from the table among them, at widths 1 .. 40 and a
// whole row, with and without alpha, in place and into another frame; every
// vector form this processor runs against the pixel-by-pixel form, the
// picture and the generator.
TEST(Ghostscan, BrightYuvStepsMatchThePixelForm) {
  struct Picture {
    int w, h, kind;  // kind 0: every Y and U pair; 1: random; 2: random, bright
  };
  std::vector<Picture> pictures = {{256, 258, 0}, {1920, 6, 1}, {1920, 6, 2}};
  for (int w = 1; w <= 40; w++) pictures.push_back({w, 5, 2});
  uint32_t seed = 41;
  auto next = [&]() { return seed = seed * 69069u + 1; };
  for (int model : {BC_YUV888, BC_YUVA8888})
    for (const Picture& pic : pictures) {
      const int W = pic.w, H = pic.h, n = KT_CModels::components(model);
      VFrame picture(W, H, model);
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
          unsigned char* p = picture.get_row(y) + (long)x * n;
          const uint32_t r = next();
          if (pic.kind == 0) {
            p[0] = (unsigned char)(y - 1), p[1] = (unsigned char)x, p[2] = (unsigned char)(x * 37 + y * 11);
          } else {
            p[0] = (unsigned char)(pic.kind == 2 ? 120 + (r >> 25) : r >> 24);
            p[1] = (unsigned char)(r >> 16), p[2] = (unsigned char)(r >> 8);
          }
          if (n == 4) p[3] = (unsigned char)r;
        }
      expect_vector_forms_agree(picture, 8086u,
                                std::string(KT_CModels::name(model)) + " " + std::to_string(W) + "x" +
                                    std::to_string(H) + " kind " + std::to_string(pic.kind));
    }
}

// Steps of eight pixels marked whole, not at all and in part, side by side:
// columns bright or dark by groups of eight (whole, none, all but one
// column, every other pair), the pattern moving down the rows, the bright
// channels through every 8-bit value; the 8-bit and float models at widths
// 1 .. 40 and a whole row, in place and into another frame, every vector
// form this processor runs against the pixel-by-pixel form.
TEST(Ghostscan, StepsMarkedWholeOrInPartMatchThePixelForm) {
  std::vector<int> widths;
  for (int w = 1; w <= 40; w++) widths.push_back(w);
  widths.push_back(1920);
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int W : widths) {
      const int H = 7, n = KT_CModels::components(model);
      VFrame picture(W, H, model);
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
          const int kind = (x / 8 + y) % 4, column = x % 8;
          const bool bright = kind == 0 || (kind == 2 && column != y % 8) || (kind == 3 && (column / 2) % 2 == 0);
          for (int c = 0; c < n; c++) {
            const int v = (x * 7 + y * 13 + c * 101) & 0xff;
            const int value = bright ? std::max(v, 255 - v) : v & 15;
            if (KT_CModels::is_float(model)) ((float*)picture.get_row(y))[x * n + c] = (float)value / 255.0f + 0.001f;
            else picture.get_row(y)[x * n + c] = (unsigned char)value;
          }
        }
      expect_vector_forms_agree(picture, 4242u + (uint32_t)W,
                                std::string(KT_CModels::name(model)) + " width " + std::to_string(W));
    }
}

TEST(Ghostscan, Window) {
  TestHost host;
  make(host);
  auto* window = host.open_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), kt_xs(300));
  EXPECT_EQ(window->get_h(), kt_ys(170));
  auto* title = (KT_Title*)kt_find_widget(window, "Title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(std::string(title->get_text()).rfind("DizidavidizIZ from Glimwerk\n", 0), 0u);
}

}  // namespace
