#include "overlayframe.h"

#include "colormodels.h"
#include "testsupport.h"
#include "vframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

const int models[] = {BC_RGB888,     BC_RGBA8888,   BC_RGB161616, BC_RGBA16161616,
                      BC_YUV888,     BC_YUVA8888,   BC_YUV161616, BC_YUVA16161616,
                      BC_RGB_FLOAT,  BC_RGBA_FLOAT, BC_A8,        BC_A_FLOAT,
                      BC_GREY8};
const int interpolations[] = {INTERPOLATE_NEAREST, INTERPOLATE_CUBIC, INTERPOLATE_CUBIC_LINEAR,
                              INTERPOLATE_LINEAR};

std::string trace(int model, int interpolation) {
  return std::string(KT_CModels::name(model)) + " interpolation " + std::to_string(interpolation);
}

// A pattern whose alpha (when there is one) is fully opaque.
std::unique_ptr<VFrame> opaque_pattern(int w, int h, int model, uint32_t seed) {
  auto f = std::make_unique<VFrame>(w, h, model);
  fill_pattern(f.get(), seed);
  if (KT_CModels::has_alpha(model)) {
    double max = KT_CModels::calculate_max(model);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        double v[4];
        get_pixel(f.get(), x, y, v);
        v[3] = max;
        set_pixel(f.get(), x, y, v);
      }
  }
  return f;
}

// -- an independent reference of the resampling: a direct two-dimensional sum
// of the separable filter in double precision.

double ref_kernel(int filter, double t) {
  t = std::fabs(t);
  if (filter == 1) return t < 1 ? 1 - t : 0;
  if (t < 1) return 1.5 * t * t * t - 2.5 * t * t + 1;
  if (t < 2) return -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
  return 0;
}

struct RefTap {
  int index;
  double weight;
};

// filter 0 nearest, 1 linear, 2 cubic.
std::vector<RefTap> ref_taps(double in1, double in2, double out1, double out2, int in_size, int o,
                             int interpolation) {
  double scale = (in2 - in1) / (out2 - out1);
  int filter = interpolation == INTERPOLATE_NEAREST ? 0
               : interpolation == INTERPOLATE_CUBIC ? 2
               : interpolation == INTERPOLATE_CUBIC_LINEAR ? (scale > 1 ? 1 : 2)
                                                           : 1;
  int lo = std::max(0, (int)std::floor(in1)), hi = std::min(in_size, (int)std::ceil(in2)) - 1;
  double s = in1 + (o + 0.5 - out1) * scale - 0.5;
  std::vector<RefTap> taps;
  if (filter == 0) {
    taps.push_back({std::clamp((int)std::floor(s + 0.5), lo, hi), 1.0});
    return taps;
  }
  double stretch = std::max(1.0, scale), radius = (filter == 2 ? 2 : 1) * stretch;
  double sum = 0;
  for (int t = (int)std::floor(s - radius) - 1; t <= (int)std::ceil(s + radius) + 1; t++) {
    double w = ref_kernel(filter, (t - s) / stretch);
    if (w == 0) continue;
    taps.push_back({std::clamp(t, lo, hi), w});
    sum += w;
  }
  for (auto& t : taps) t.weight /= sum;
  return taps;
}

// The source resampled into a frame of the output's size (replace mode).
std::unique_ptr<VFrame> reference_scale(const VFrame* in, int out_w, int out_h, double in_x1,
                                        double in_y1, double in_x2, double in_y2, double out_x1,
                                        double out_y1, double out_x2, double out_y2,
                                        int interpolation) {
  int model = in->get_color_model();
  int n = KT_CModels::components(model);
  double max = KT_CModels::calculate_max(model);
  bool is_float = KT_CModels::is_float(model);
  auto out = std::make_unique<VFrame>(out_w, out_h, model);
  for (int oy = 0; oy < out_h; oy++) {
    if (!(oy + 0.5 >= out_y1 && oy + 0.5 < out_y2)) continue;
    auto ty = ref_taps(in_y1, in_y2, out_y1, out_y2, in->get_h(), oy, interpolation);
    for (int ox = 0; ox < out_w; ox++) {
      if (!(ox + 0.5 >= out_x1 && ox + 0.5 < out_x2)) continue;
      auto tx = ref_taps(in_x1, in_x2, out_x1, out_x2, in->get_w(), ox, interpolation);
      double acc[4] = {0, 0, 0, 0};
      for (auto& a : ty)
        for (auto& b : tx) {
          double v[4];
          get_pixel(in, b.index, a.index, v);
          for (int c = 0; c < n; c++) acc[c] += a.weight * b.weight * v[c];
        }
      for (int c = 0; c < n; c++) {
        if (!is_float) acc[c] = std::round(std::clamp(acc[c], 0.0, max));
        else if (c == 3) acc[c] = std::clamp(acc[c], 0.0, 1.0);
      }
      set_pixel(out.get(), ox, oy, acc);
    }
  }
  return out;
}

double one_code_value(int model) { return KT_CModels::is_float(model) ? 1e-4 : 1.0; }

}  // namespace

// The same size at a whole-pixel offset copies exactly, in every model with
// every interpolation; pixels outside the output rectangle stay as they were.
TEST(OverlayFrame, IdentityCopyIsExact) {
  OverlayFrame overlayer(3);
  for (int model : models)
    for (int interpolation : interpolations) {
      SCOPED_TRACE(trace(model, interpolation));
      auto in = opaque_pattern(9, 7, model, 3);
      VFrame out(9, 7, model);
      fill_pattern(&out, 11);
      VFrame before(9, 7, model);
      before.copy_from(&out);
      ASSERT_EQ(overlayer.overlay(&out, in.get(), 0, 0, 9, 7, 0, 0, 9, 7, 1.0f, TRANSFER_NORMAL,
                                  interpolation),
                0);
      EXPECT_EQ(max_difference(&out, in.get()), 0);

      // A 4 x 3 part moved to (5, 4) and cut by the frame's edges.
      out.copy_from(&before);
      overlayer.overlay(&out, in.get(), 1, 2, 5, 5, 6, 5, 10, 8, 1.0f, TRANSFER_NORMAL,
                        interpolation);
      for (int y = 0; y < 7; y++)
        for (int x = 0; x < 9; x++) {
          double a[4], b[4];
          get_pixel(&out, x, y, a);
          bool inside = x >= 6 && y >= 5;
          if (inside) get_pixel(in.get(), x - 5, y - 3, b);
          else get_pixel(&before, x, y, b);
          for (int c = 0; c < KT_CModels::components(model); c++)
            ASSERT_EQ(a[c], b[c]) << x << "," << y << " component " << c;
        }
    }
}

// The replace mode copies translucent pixels as they are, alpha included.
TEST(OverlayFrame, ReplaceCopiesAlphaAsItIs) {
  OverlayFrame overlayer(2);
  for (int model : {BC_RGBA8888, BC_YUVA16161616, BC_RGBA_FLOAT}) {
    SCOPED_TRACE(KT_CModels::name(model));
    VFrame in(6, 5, model), out(6, 5, model);
    fill_pattern(&in, 5);
    fill_pattern(&out, 6);
    overlayer.overlay(&out, &in, 0, 0, 6, 5, 0, 0, 6, 5, 1.0f, TRANSFER_REPLACE, 0);
    EXPECT_EQ(max_difference(&out, &in), 0);
  }
}

// Normal mode at half alpha: colour s * a + d * (1 - a), alpha a + d_a * (1 - a),
// with a the source's alpha times the opacity; without alpha a is the opacity.
TEST(OverlayFrame, HalfAlphaBlendValues) {
  struct Case {
    int model;
    double src[4], dst[4];
    float opacity;
    double expect[4];
  };
  const Case cases[] = {
      // 128 / 255 of the way: 200 * 0.50196 = 100.39 -> 100, 50.2 + 255 * 0.498 = 177.2 -> 177.
      {BC_RGBA8888, {200, 100, 50, 128}, {0, 255, 0, 255}, 1.0f, {100, 177, 25, 255}},
      {BC_RGBA8888, {200, 100, 50, 255}, {0, 255, 0, 0}, 0.5f, {100, 178, 25, 128}},
      {BC_RGB888, {200, 100, 50}, {0, 255, 10}, 0.5f, {100, 178, 30}},
      // Chroma about its centre gives the same as the plain mix.
      {BC_YUVA8888, {200, 28, 228, 255}, {100, 128, 128, 255}, 0.5f, {150, 78, 178, 255}},
      {BC_YUV888, {200, 28, 228}, {100, 128, 128}, 0.25f, {125, 103, 153}},
      {BC_RGBA16161616, {60000, 0, 30000, 32768}, {0, 60000, 0, 65535}, 1.0f,
       {30000, 30000, 15000, 65535}},
      {BC_YUV161616, {40000, 0x8000, 0}, {20000, 0x8000, 0x8000}, 0.5f, {30000, 0x8000, 16384}},
      {BC_RGBA_FLOAT, {1.0, 0.5, 0.0, 0.5}, {0.0, 0.5, 1.0, 1.0}, 1.0f, {0.5, 0.5, 0.5, 1.0}},
      {BC_RGBA_FLOAT, {1.0, 0.5, 0.0, 1.0}, {0.0, 0.5, 1.0, 0.0}, 0.5f, {0.5, 0.5, 0.5, 0.5}},
      {BC_RGB_FLOAT, {1.0, 0.2, 0.0}, {0.0, 0.6, 1.0}, 0.5f, {0.5, 0.4, 0.5}},
      {BC_A8, {200}, {100}, 0.5f, {150}},
  };
  OverlayFrame overlayer(4);
  for (const Case& c : cases)
    for (int interpolation : interpolations) {
      SCOPED_TRACE(trace(c.model, interpolation) + " opacity " + std::to_string(c.opacity));
      auto in = solid_frame(4, 3, c.model, c.src);
      auto out = solid_frame(4, 3, c.model, c.dst);
      // Scaled as well: a solid picture stays solid.
      overlayer.overlay(out.get(), in.get(), 0, 0, 4, 3, 0, 0, 4, 3, c.opacity, TRANSFER_NORMAL,
                        interpolation);
      double got[4];
      get_pixel(out.get(), 2, 1, got);
      for (int i = 0; i < KT_CModels::components(c.model); i++)
        EXPECT_NEAR(got[i], c.expect[i], KT_CModels::is_float(c.model) ? 1e-6 : 0.5) << i;
    }
}

// Scaled copies, up, down, by uneven factors and at fractional offsets, agree
// with the direct reference within one code value.
TEST(OverlayFrame, ScaledCopiesMatchTheReference) {
  struct Geometry {
    int in_w, in_h, out_w, out_h;
    float in[4], out[4];
  };
  const Geometry geometries[] = {
      {6, 5, 12, 10, {0, 0, 6, 5}, {0, 0, 12, 10}},      // twice
      {12, 10, 6, 5, {0, 0, 12, 10}, {0, 0, 6, 5}},      // half
      {7, 5, 10, 9, {0, 0, 7, 5}, {0, 0, 10, 9}},        // uneven
      {12, 9, 5, 4, {0, 0, 12, 9}, {0, 0, 5, 4}},        // uneven reduction
      {8, 6, 8, 6, {0, 0, 8, 6}, {0.25f, 0.5f, 8.25f, 6.5f}},  // fractional move
      {9, 9, 11, 7, {1.5f, 2, 7.5f, 8}, {2, 1, 10, 6}},  // a part into a part
  };
  OverlayFrame overlayer(3);
  for (const Geometry& g : geometries)
    for (int model : models)
      for (int interpolation : interpolations) {
        SCOPED_TRACE(trace(model, interpolation) + " to " + std::to_string(g.out_w) + "x" +
                     std::to_string(g.out_h));
        auto in = opaque_pattern(g.in_w, g.in_h, model, 7);
        VFrame out(g.out_w, g.out_h, model);
        overlayer.overlay(&out, in.get(), g.in[0], g.in[1], g.in[2], g.in[3], g.out[0], g.out[1],
                          g.out[2], g.out[3], 1.0f, TRANSFER_REPLACE, interpolation);
        auto ref = reference_scale(in.get(), g.out_w, g.out_h, g.in[0], g.in[1], g.in[2], g.in[3],
                                   g.out[0], g.out[1], g.out[2], g.out[3], interpolation);
        EXPECT_LE(max_difference(&out, ref.get()), one_code_value(model));
      }
}

// A linear reduction by a whole factor averages the pixels it covers.
TEST(OverlayFrame, LinearHalvingAveragesPairs) {
  double a[3] = {0, 0, 0}, b[3] = {200, 100, 40};
  VFrame in(8, 2, BC_RGB888);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 8; x++) set_pixel(&in, x, y, x % 2 ? b : a);
  VFrame out(4, 1, BC_RGB888);
  OverlayFrame overlayer(1);
  overlayer.overlay(&out, &in, 0, 0, 8, 2, 0, 0, 4, 1, 1.0f, TRANSFER_NORMAL, INTERPOLATE_LINEAR);
  double v[3];
  get_pixel(&out, 1, 0, v);
  EXPECT_EQ(v[0], 100);
  EXPECT_EQ(v[1], 50);
  EXPECT_EQ(v[2], 20);
}

// The bands give the same result whatever the number of clients, and the
// picture laid over itself reads the pixels from before the call.
TEST(OverlayFrame, BandsAndSelfOverlay) {
  auto in = opaque_pattern(31, 23, BC_RGBA8888, 9);
  VFrame one(40, 29, BC_RGBA8888), many(40, 29, BC_RGBA8888);
  OverlayFrame single(1), pool(7);
  single.overlay(&one, in.get(), 0, 0, 31, 23, 1.5f, 0.5f, 39, 28.5f, 1, 0, INTERPOLATE_CUBIC);
  pool.overlay(&many, in.get(), 0, 0, 31, 23, 1.5f, 0.5f, 39, 28.5f, 1, 0, INTERPOLATE_CUBIC);
  EXPECT_EQ(max_difference(&one, &many), 0);
  // And again with the same geometry (the kept tables).
  pool.overlay(&many, in.get(), 0, 0, 31, 23, 1.5f, 0.5f, 39, 28.5f, 1, 0, INTERPOLATE_CUBIC);
  EXPECT_EQ(max_difference(&one, &many), 0);

  VFrame self(10, 4, BC_RGB888), expect(10, 4, BC_RGB888);
  fill_pattern(&self, 4);
  expect.copy_from(&self);
  pool.overlay(&self, &self, 0, 0, 9, 4, 1, 0, 10, 4, 1, TRANSFER_REPLACE, 0);
  for (int y = 0; y < 4; y++)
    for (int x = 1; x < 10; x++) {
      double a[3], b[3];
      get_pixel(&self, x, y, a);
      get_pixel(&expect, x - 1, y, b);
      ASSERT_EQ(a[0], b[0]);
      ASSERT_EQ(a[2], b[2]);
    }
}

// Modes not implemented yet composite as normal; bad calls change nothing.
TEST(OverlayFrame, ModeTableAndBadCalls) {
  EXPECT_EQ(TRANSFER_REPLACE, 5);
  EXPECT_EQ(TRANSFER_SRC_OVER, 19);
  EXPECT_STREQ(overlay_mode_name(TRANSFER_NORMAL), "Normal");
  EXPECT_STREQ(overlay_mode_name(TRANSFER_REPLACE), "Replace");
  EXPECT_STREQ(overlay_mode_name(TRANSFER_TYPES), "Unknown");
  EXPECT_TRUE(overlay_mode_implemented(TRANSFER_NORMAL));
  EXPECT_FALSE(overlay_mode_implemented(TRANSFER_MULTIPLY));
  EXPECT_EQ(overlay_transfer_kernel(TRANSFER_MULTIPLY), TransferKernel::normal);
  EXPECT_EQ(overlay_transfer_kernel(-3), TransferKernel::normal);

  VFrame in(5, 5, BC_RGBA8888), normal(5, 5, BC_RGBA8888), other(5, 5, BC_RGBA8888);
  fill_pattern(&in, 1);
  fill_pattern(&normal, 2);
  other.copy_from(&normal);
  OverlayFrame overlayer(2);
  overlayer.overlay(&normal, &in, 0, 0, 5, 5, 0, 0, 5, 5, 0.7f, TRANSFER_NORMAL, 0);
  overlayer.overlay(&other, &in, 0, 0, 5, 5, 0, 0, 5, 5, 0.7f, TRANSFER_MULTIPLY, 0);
  EXPECT_EQ(max_difference(&normal, &other), 0);
  overlayer.overlay(&other, &in, 0, 0, 5, 5, 0, 0, 5, 5, 0.7f, 99, 0);

  VFrame wrong(5, 5, BC_RGB888), kept(5, 5, BC_RGBA8888);
  kept.copy_from(&normal);
  EXPECT_EQ(overlayer.overlay(&normal, &wrong, 0, 0, 5, 5, 0, 0, 5, 5, 1, 0, 0), 1);
  EXPECT_EQ(overlayer.overlay(&normal, nullptr, 0, 0, 5, 5, 0, 0, 5, 5, 1, 0, 0), 1);
  // Empty, reversed, undefined or far-away rectangles draw nothing.
  EXPECT_EQ(overlayer.overlay(&normal, &in, 0, 0, 0, 5, 0, 0, 5, 5, 1, 0, 0), 0);
  EXPECT_EQ(overlayer.overlay(&normal, &in, 0, 0, 5, 5, 5, 5, 0, 0, 1, 0, 0), 0);
  EXPECT_EQ(overlayer.overlay(&normal, &in, 0, 0, 5, 5, NAN, 0, 5, 5, 1, 0, 0), 0);
  EXPECT_EQ(overlayer.overlay(&normal, &in, 0, 0, 5, 5, 1e30f, 0, 2e30f, 5, 1, 0, 2), 0);
  EXPECT_EQ(overlayer.overlay(&normal, &in, 50, 50, 60, 60, 0, 0, 5, 5, 1, 0, 1), 0);
  EXPECT_EQ(max_difference(&normal, &kept), 0);
  VFrame planar(5, 5, BC_RGBA_FLOATP), planar_in(5, 5, BC_RGBA_FLOATP);
  EXPECT_EQ(overlayer.overlay(&planar, &planar_in, 0, 0, 5, 5, 0, 0, 5, 5, 1, 0, 0), 1);
}

// The normal mode of the one-byte models with alpha at the same scale runs
// sixteen or eight pixels at a time where the processor allows: byte for byte what
// the pixel-by-pixel form gives, for every source alpha against every source
// colour, output colour and output alpha, at widths about the vector's and
// with opacities inside and outside 0..1.
// Rows at the same scale that blending gives back unchanged are copied
// whole; every model, both implemented modes, opacities at, below and past 1,
// translucent patterns, whole-pixel moves cut by the frame's edges: the same
// frame as pixel by pixel.
TEST(OverlayFrame, WholeRowCopiesMatchThePixelForm) {
  for (int model : models)
    for (int mode : {TRANSFER_NORMAL, TRANSFER_REPLACE})
      for (float alpha : {1.0f, 0.5f, 2.0f}) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " mode " + std::to_string(mode) + " alpha " +
                     std::to_string(alpha));
        VFrame in(37, 9, model), base(37, 9, model);
        fill_pattern(&in, 21);
        fill_pattern(&base, 22);
        for (float dx : {0.0f, 3.0f, -5.0f})
          for (float dy : {0.0f, 2.0f}) {
            VFrame copied(37, 9, model), pixel(37, 9, model);
            copied.copy_from(&base);
            pixel.copy_from(&base);
            overlay_vector_paths = 1;
            OverlayFrame(2).overlay(&copied, &in, 0, 0, 37, 9, dx, dy, 37 + dx, 9 + dy, alpha, mode,
                                    INTERPOLATE_LINEAR);
            overlay_vector_paths = 0;
            OverlayFrame(2).overlay(&pixel, &in, 0, 0, 37, 9, dx, dy, 37 + dx, 9 + dy, alpha, mode,
                                    INTERPOLATE_LINEAR);
            overlay_vector_paths = 1;
            ASSERT_EQ(max_difference(&copied, &pixel), 0) << dx << ", " << dy;
          }
      }
}

TEST(OverlayFrame, ByteAlphaVectorRowsMatchThePixelForm) {
  for (int model : {BC_RGBA8888, BC_YUVA8888}) {
    // Pixel (x, y): source alpha y; red x over noise, noise green over x,
    // output alpha x.
    VFrame in(256, 256, model), base(256, 256, model);
    uint32_t seed = 12345;
    auto noise = [&seed]() { return (seed = seed * 1664525u + 1013904223u) >> 24; };
    for (int y = 0; y < 256; y++) {
      uint8_t* s = in.get_row(y);
      uint8_t* d = base.get_row(y);
      for (int x = 0; x < 256; x++) {
        s[4 * x + 0] = (uint8_t)x, d[4 * x + 0] = (uint8_t)noise();
        s[4 * x + 1] = (uint8_t)noise(), d[4 * x + 1] = (uint8_t)x;
        s[4 * x + 2] = (uint8_t)(x ^ y), d[4 * x + 2] = (uint8_t)(x * 11 + y);
        s[4 * x + 3] = (uint8_t)y, d[4 * x + 3] = (uint8_t)x;
      }
    }
    struct Case {
      float x1, width, alpha;
    };
    std::vector<Case> cases = {{0, 256, 1}, {0, 256, 0.5f}, {0, 256, 0.3f}, {0, 256, 0},
                               {0, 256, 2}, {0, 256, INFINITY}, {0, 256, -1}};
    for (int w = 1; w <= 40; w++) cases.push_back({(float)(w * 3 % 17), (float)w, 0.7f});
    // The widest form, then at most the 256-bit one.
    for (int paths : {1, 2})
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " x " + std::to_string(c.x1) + " width " +
                     std::to_string(c.width) + " alpha " + std::to_string(c.alpha) + " paths " +
                     std::to_string(paths));
        VFrame vector(256, 256, model), pixel(256, 256, model);
        vector.copy_from(&base);
        pixel.copy_from(&base);
        OverlayFrame a(3), b(2);
        overlay_vector_paths = paths;
        a.overlay(&vector, &in, c.x1, 0, c.x1 + c.width, 256, c.x1, 0, c.x1 + c.width, 256, c.alpha,
                  TRANSFER_NORMAL, INTERPOLATE_NEAREST);
        overlay_vector_paths = 0;
        b.overlay(&pixel, &in, c.x1, 0, c.x1 + c.width, 256, c.x1, 0, c.x1 + c.width, 256, c.alpha,
                  TRANSFER_NORMAL, INTERPOLATE_NEAREST);
        overlay_vector_paths = 1;
        ASSERT_EQ(max_difference(&vector, &pixel), 0);
      }
    // The pixel form itself against the rule at opacity 1: colour
    // s a + d (1 - a), alpha a + d_alpha (1 - a), rounded.
    VFrame out(256, 256, model);
    out.copy_from(&base);
    OverlayFrame(1).overlay(&out, &in, 0, 0, 256, 256, 0, 0, 256, 256, 1, TRANSFER_NORMAL,
                            INTERPOLATE_NEAREST);
    for (int y = 0; y < 256; y += 5)
      for (int x = 0; x < 256; x += 3) {
        const uint8_t* s = in.get_row(y) + 4 * x;
        const uint8_t* d = base.get_row(y) + 4 * x;
        const uint8_t* o = out.get_row(y) + 4 * x;
        const double a = s[3] / 255.0;
        for (int c = 0; c < 3; c++) EXPECT_NEAR(o[c], s[c] * a + d[c] * (1 - a), 0.5001);
        EXPECT_NEAR(o[3], (a + d[3] / 255.0 * (1 - a)) * 255, 0.5001);
      }
  }
}

// The normal mode of the 16-bit and float models with alpha at the same
// scale runs two pixels a 256-bit register where the processor has AVX2:
// the same samples as pixel by pixel (floats that are no number match any
// such), for noise over the full range and far float values in colour and
// alpha of both frames, at widths about the vector's and a frame's, whole-
// pixel moves, opacities inside and outside 0..1.
TEST(OverlayFrame, WideAlphaVectorRowsMatchThePixelForm) {
  const float far[] = {NAN, INFINITY, -INFINITY, -3.5f, 1e30f, -1e30f, -0.0f, 0.5f};
  struct Case {
    int width;
    float dx, alpha;
  };
  std::vector<Case> cases = {{1920, 0, 1}, {1920, 0, 0.6f}, {1920, 3, 2}, {1920, -5, 0},
                             {1920, 0, INFINITY}, {1920, 0, -1}};
  for (int w = 1; w <= 12; w++) cases.push_back({w, (float)(w % 3), 0.7f});
  for (int model : {BC_RGBA16161616, BC_YUVA16161616, BC_RGBA_FLOAT}) {
    VFrame in(1920, 3, model), base(1920, 3, model);
    fill_noise(&in, 41, far, 8, 4);
    fill_noise(&base, 42, far, 8, 4);
    for (int paths : {1, 2})
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " width " + std::to_string(c.width) + " dx " +
                     std::to_string(c.dx) + " alpha " + std::to_string(c.alpha) + " paths " + std::to_string(paths));
        VFrame vector(1920, 3, model), pixel(1920, 3, model);
        vector.copy_from(&base);
        pixel.copy_from(&base);
        const float w = (float)c.width;
        overlay_vector_paths = paths;
        OverlayFrame(2).overlay(&vector, &in, 0, 0, w, 3, c.dx, 0, w + c.dx, 3, c.alpha, TRANSFER_NORMAL,
                                INTERPOLATE_NEAREST);
        overlay_vector_paths = 0;
        OverlayFrame(2).overlay(&pixel, &in, 0, 0, w, 3, c.dx, 0, w + c.dx, 3, c.alpha, TRANSFER_NORMAL,
                                INTERPOLATE_NEAREST);
        overlay_vector_paths = 1;
        std::string where;
        ASSERT_TRUE(same_pixel_bits(&vector, &pixel, &where)) << "pixel " << where;
      }
  }
}

// Resampled rows (reductions, enlargements, one axis at a time, cut by the
// frames' edges, odd offsets, drawn widths about the vector's) through the
// vector rows and pixel by pixel: every model, every interpolation, both
// implemented modes, opacities at, below and past 1; noise over the full
// range of the integer models and float noise with far values (no numbers,
// infinities, negatives, huge, negative zero) in colour and alpha of both
// frames; the input rows padded.  The same bytes (floats that are no number
// match any such).
TEST(OverlayFrame, ResampledVectorRowsMatchThePixelForm) {
  struct Geometry {
    const char* name;
    float in_x1, in_y1, in_x2, in_y2, out_x1, out_y1, out_x2, out_y2;
  };
  const Geometry geometries[] = {
      {"halved, 17 wide", 0, 0, 34, 9, 0, 0.5f, 17, 5},
      {"a third, odd offsets, 16 wide", 1.3f, 0.2f, 49.3f, 9, 3.5f, 1, 19.5f, 4},
      {"reduced 50/31, 31 wide", 0, 0, 50, 9, 4.2f, 0, 35.2f, 6},
      {"enlarged 1.5, 33 wide", 2, 1, 24, 5, 0.7f, 0, 33.7f, 6},
      {"enlarged 2.7, 15 wide", 0.4f, 2, 6.2f, 4, 5, 0.3f, 20.66f, 5.7f},
      {"one pixel wide", 3, 0, 5, 9, 7, 0, 8, 6},
      {"across only, 15 wide", 0, 0, 45, 6, 1, 0, 16, 6},
      {"down only, 33 wide", 0, 0, 33, 9, 2, 0, 35, 4},
      {"enlarged across, reduced down", 3, 0, 16, 9, 0.5f, 0.5f, 39.5f, 3},
      {"past every edge", -2, -1.5f, 52, 10, -3, -0.7f, 45, 6.5f},
      {"reduced 40 down, many taps", 0, 0, 45, 80, 1, 1, 16, 3},
  };
  const float far[] = {NAN, INFINITY, -INFINITY, -3.5f, 1e30f, -1e30f, -0.0f};
  for (int model : models) {
    const int pixel = KT_CModels::calculate_pixelsize(model);
    VFrame in(50, 80, model, 50L * pixel + 24), base(40, 6, model);
    fill_noise(&in, 31, far, 7, 5);
    fill_noise(&base, 32, far, 7, 5);
    OverlayFrame a(2), b(1);
    for (int paths : {1, 2})
      for (int interpolation : interpolations)
        for (int mode : {TRANSFER_NORMAL, TRANSFER_REPLACE})
          for (float alpha : {1.0f, 0.6f, 3.0f})
            for (const Geometry& g : geometries) {
              SCOPED_TRACE(trace(model, interpolation) + " mode " + std::to_string(mode) + " alpha " +
                           std::to_string(alpha) + " " + g.name + " paths " + std::to_string(paths));
              VFrame vector(40, 6, model), scalar(40, 6, model);
              vector.copy_from(&base);
              scalar.copy_from(&base);
              overlay_vector_paths = paths;
              a.overlay(&vector, &in, g.in_x1, g.in_y1, g.in_x2, g.in_y2, g.out_x1, g.out_y1, g.out_x2,
                        g.out_y2, alpha, mode, interpolation);
              overlay_vector_paths = 0;
              b.overlay(&scalar, &in, g.in_x1, g.in_y1, g.in_x2, g.in_y2, g.out_x1, g.out_y1, g.out_x2,
                        g.out_y2, alpha, mode, interpolation);
              overlay_vector_paths = 1;
              std::string where;
              ASSERT_TRUE(same_pixel_bits(&vector, &scalar, &where)) << "pixel " << where;
            }
  }
}

// The four-pixel tables of an axis hold each output pixel's taps and weights
// in order, at the steps of its group that name it, and offset 0 weight 0
// at the others: reductions, enlargements, edges, a pixel or a group short.
TEST(OverlayFrame, AxisGroupTablesHoldEveryPixelsTaps) {
  struct Case {
    double in1, in2, out1, out2;
    int in_size, out_size;
  };
  const Case cases[] = {{0, 20, 0, 10, 20, 10}, {1.5, 7.25, 0.3, 17.9, 9, 19}, {-3, 30, 2, 5, 28, 8},
                        {0, 6, 0, 6, 6, 6},     {2, 3, 4, 5, 7, 9},           {0, 100, 0, 1, 100, 1}};
  for (const Case& c : cases)
    for (int interpolation : interpolations) {
      SCOPED_TRACE(std::to_string(c.in1) + ".." + std::to_string(c.in2) + " over " + std::to_string(c.out1) +
                   ".." + std::to_string(c.out2) + " interpolation " + std::to_string(interpolation));
      OverlayAxis a;
      ASSERT_EQ(a.plan(c.in1, c.in2, c.out1, c.out2, c.in_size, c.out_size, interpolation), 1);
      const int n = a.last - a.first;
      ASSERT_EQ(a.group_start.size(), (size_t)(n + 3) / 4 + 1);
      ASSERT_EQ(a.group_taps.size(), 4 * a.group_used.size());
      ASSERT_EQ(a.group_weights.size(), 4 * a.group_used.size());
      for (int o = 0; o < n; o++) {
        const int g = o / 4, j = o % 4;
        int k = a.start[o];
        for (int i = a.group_start[g]; i < a.group_start[g + 1]; i++) {
          if (a.group_used[i] >> j & 1) {
            ASSERT_LT(k, a.start[o + 1]) << "pixel " << o;
            EXPECT_EQ(a.group_taps[4 * i + j], a.taps[k] - a.in_lo) << "pixel " << o;
            EXPECT_EQ(a.group_weights[4 * i + j], a.weights[k]) << "pixel " << o;
            k++;
          } else {
            EXPECT_EQ(a.group_taps[4 * i + j], 0);
            EXPECT_EQ(a.group_weights[4 * i + j], 0.0f);
          }
        }
        EXPECT_EQ(k, a.start[o + 1]) << "pixel " << o;
      }
      // Pixels past the last of a short group have no taps.
      for (int o = n; o % 4; o++)
        for (int i = a.group_start[o / 4]; i < a.group_start[o / 4 + 1]; i++)
          EXPECT_EQ(a.group_used[i] >> (o % 4) & 1, 0);
    }
}

// The cleared call over a frame that holds its own input is the copy, the
// clear and the plain call: every geometry (reduced, enlarged, moved by
// fractions, cut by the frame, nothing drawn), model, mode and filter, on the
// per-pixel and the vector rows, with a copy frame of any size to start.
TEST(OverlayFrame, ClearedCallIsCopyClearAndOverlay) {
  struct Geometry {
    const char* what;
    float in[4], out[4];  // x1, y1, x2, y2
  };
  const Geometry geometries[] = {
      {"half size centred", {0, 0, 41, 27}, {10.25f, 6.75f, 30.75f, 20.25f}},
      {"middle doubled", {10.25f, 6.75f, 30.75f, 20.25f}, {0, 0, 41, 27}},
      {"wide and flat", {41.0f / 6, 0, 41 - 41.0f / 6, 27}, {0, 6.75f, 41, 20.25f}},
      {"moved a whole pixel", {0, 0, 40, 27}, {1, 0, 41, 27}},
      {"cut by the frame", {3, 2, 30, 20}, {-5.5f, 9.5f, 25, 40}},
      {"no width", {0, 0, 41, 27}, {20.5f, 0, 20.5f, 27}},
      {"beside the frame", {0, 0, 41, 27}, {50, 0, 70, 27}},
  };
  const int w = 41, h = 27;
  for (const Geometry& g : geometries)
    for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT, BC_A8})
      for (int mode : {TRANSFER_REPLACE, TRANSFER_NORMAL})
        for (int interpolation : {INTERPOLATE_NEAREST, INTERPOLATE_CUBIC, INTERPOLATE_LINEAR})
          for (int vector : {0, 1}) {
            SCOPED_TRACE(testing::Message() << g.what << ", model " << model << ", mode " << mode
                                            << ", interpolation " << interpolation << ", vector rows " << vector);
            overlay_vector_paths = vector;
            const long ps = KT_CModels::calculate_pixelsize(model);
            VFrame source(w, h, model);
            fill_pattern(&source, (uint32_t)(model * 7 + interpolation));
            // The copy, the clear, then the plain call from the copy.
            VFrame copy(w, h, model), expect(w, h, model);
            copy.copy_from(&source);
            expect.clear_frame();
            OverlayFrame plain(1);
            ASSERT_EQ(plain.overlay(&expect, &copy, g.in[0], g.in[1], g.in[2], g.in[3], g.out[0], g.out[1],
                                    g.out[2], g.out[3], 0.75f, mode, interpolation),
                      0);
            // In place, padded rows, a copy frame of another size to start.
            VFrame frame(w, h, model, w * ps + 20), scratch(5, 3, model);
            frame.copy_from(&source);
            fill_pattern(&scratch, 99);
            OverlayFrame cleared(4);
            ASSERT_EQ(cleared.overlay_cleared(&frame, &scratch, g.in[0], g.in[1], g.in[2], g.in[3], g.out[0],
                                              g.out[1], g.out[2], g.out[3], 0.75f, mode, interpolation),
                      0);
            std::string where;
            EXPECT_TRUE(same_pixel_bits(&frame, &expect, &where)) << where;
            EXPECT_EQ(cleared.last_call.output, &frame);
            EXPECT_EQ(cleared.last_call.input, &scratch);
            EXPECT_EQ(cleared.last_call.out_x2, g.out[2]);
            // The same call again with the kept tables and copy.
            frame.copy_from(&source);
            ASSERT_EQ(cleared.overlay_cleared(&frame, &scratch, g.in[0], g.in[1], g.in[2], g.in[3], g.out[0],
                                              g.out[1], g.out[2], g.out[3], 0.75f, mode, interpolation),
                      0);
            EXPECT_TRUE(same_pixel_bits(&frame, &expect, &where)) << where;
            EXPECT_EQ(cleared.calls, 2);
          }
  overlay_vector_paths = 1;
  // Frames the compositor cannot take are left as they are.
  VFrame planar(8, 6, BC_RGB_FLOATP), copy(8, 6, BC_RGB_FLOATP), before(8, 6, BC_RGB_FLOATP);
  fill_pattern(&planar, 1);
  before.copy_from(&planar);
  OverlayFrame pool(2);
  EXPECT_EQ(pool.overlay_cleared(&planar, &copy, 0, 0, 8, 6, 2, 2, 6, 4, 1, TRANSFER_REPLACE, 0), 1);
  EXPECT_TRUE(planar.equals(&before));
  VFrame frame(8, 6, BC_RGB888), same(8, 6, BC_RGB888);
  fill_pattern(&frame, 2);
  same.copy_from(&frame);
  EXPECT_EQ(pool.overlay_cleared(&frame, &frame, 0, 0, 8, 6, 2, 2, 6, 4, 1, TRANSFER_REPLACE, 0), 1);
  EXPECT_TRUE(frame.equals(&same));
}

// Replacing onto a cleared frame clears only what the overlay does not draw:
// the pixels come out as clear_frame followed by the overlay, whatever the
// output held before, over shifts whole and fractional, partly and wholly
// outside, scaled, empty and undefined.
TEST(OverlayFrame, ReplaceOntoClearedIsClearThenReplace) {
  struct Geometry {
    float in_x1, in_y1, in_x2, in_y2, out_x1, out_y1, out_x2, out_y2;
  } cases[] = {
      {0, 0, 23, 17, 0, 0, 23, 17},          {0, 0, 23, 17, 3, -2, 26, 15},
      {0, 0, 23, 17, -4.25f, 1.5f, 18.75f, 18.5f}, {0, 0, 23, 17, 0.49f, 0.51f, 23.49f, 17.51f},
      {0, 0, 23, 17, 30, 0, 53, 17},         {0, 0, 23, 17, -23, -17, 0, 0},
      {2, 3, 12, 9, 5.5f, 4, 9, 15.25f},     {0, 0, 23, 17, 5, 5, 5, 9},
      {0, 0, 23, 17, NAN, 0, 23, 17},        {0, 0, 0, 17, 0, 0, 23, 17},
  };
  for (int model : models)
    for (const Geometry& g : cases) {
      SCOPED_TRACE(std::string(KT_CModels::name(model)) + " at " + std::to_string(g.out_x1) + ", " +
                   std::to_string(g.out_y1));
      auto in = opaque_pattern(23, 17, model, 7);
      auto expect = opaque_pattern(23, 17, model, 11), got = opaque_pattern(23, 17, model, 11);
      OverlayFrame a(2), b(3);
      expect->clear_frame();
      a.overlay(expect.get(), in.get(), g.in_x1, g.in_y1, g.in_x2, g.in_y2, g.out_x1, g.out_y1, g.out_x2,
                g.out_y2, 0.75f, TRANSFER_REPLACE, INTERPOLATE_CUBIC_LINEAR);
      b.replace_onto_cleared(got.get(), in.get(), g.in_x1, g.in_y1, g.in_x2, g.in_y2, g.out_x1, g.out_y1,
                             g.out_x2, g.out_y2, 0.75f, INTERPOLATE_CUBIC_LINEAR);
      ASSERT_TRUE(got->equals(expect.get()));
    }
  // The picture over itself reads the cleared frame, as before.
  auto self = opaque_pattern(23, 17, BC_YUVA8888, 3), expect = opaque_pattern(23, 17, BC_YUVA8888, 3);
  OverlayFrame a(1), b(1);
  expect->clear_frame();
  a.overlay(expect.get(), expect.get(), 0, 0, 23, 17, 2, 1, 25, 18, 1.0f, TRANSFER_REPLACE, INTERPOLATE_NEAREST);
  b.replace_onto_cleared(self.get(), self.get(), 0, 0, 23, 17, 2, 1, 25, 18, 1.0f, INTERPOLATE_NEAREST);
  EXPECT_TRUE(self->equals(expect.get()));
  // Frames of two models: nothing is drawn and the output is cleared.
  auto rgb = opaque_pattern(23, 17, BC_RGB888, 3), yuv = opaque_pattern(23, 17, BC_YUV888, 5);
  int x1, y1, x2, y2;
  EXPECT_EQ(OverlayFrame::drawn_area(yuv.get(), rgb.get(), 0, 0, 23, 17, 0, 0, 23, 17, x1, y1, x2, y2), 0);
  b.replace_onto_cleared(yuv.get(), rgb.get(), 0, 0, 23, 17, 0, 0, 23, 17, 1.0f, INTERPOLATE_NEAREST);
  auto black = opaque_pattern(23, 17, BC_YUV888, 5);
  black->clear_frame();
  EXPECT_TRUE(yuv->equals(black.get()));
}
