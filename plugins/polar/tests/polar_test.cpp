/*
 * Checks a polar picture mapping from three sides: the pixels it draws, the settings that reach
 * it, and the window that edits them. Most drawing tests send depth and angle through keyframe
 * text, run the client on a patterned frame and compare the result with a double-precision
 * reckoning kept here. That reckoning allows a small tolerance; polar_render_rows then serves as
 * the exact yardstick for the threaded packages and the table-driven PolarMap, which must match it
 * bit for bit. The fixture's host and client are shared by its helpers, and the window tests add
 * an open window on top of them.
 */
#include "polar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "colormodels.h"
#include "testhost.h"
#include "testsupport.h"

// The plugin's entry point is declared here so that the host can be handed it as the factory for
// new clients.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// The models the mapping draws: three and four components, RGB and YUV, in 8 bits, 16 bits and
// float. A model outside this list, such as BC_A8, is expected to come through unchanged.
const int kModels[] = {BC_RGB888,   BC_RGBA8888,  BC_RGB161616,    BC_RGBA16161616, BC_YUV888,
                       BC_YUVA8888, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT,    BC_RGBA_FLOAT};

std::string keyframe(float depth, float angle) {
  char text[200];
  // Nine significant digits bring any float back exactly, so the client works with the very value
  // the reference uses. Infinities and nan are written as words by the same format.
  snprintf(text, sizeof(text), "<POLAR DEPTH=\"%.9g\" ANGLE=\"%.9g\"></POLAR>", depth, angle);
  return text;
}

// The default seed differs from the 99 that render puts in the output, so a pixel left undrawn
// does not pass for a copy of the input.
std::unique_ptr<VFrame> pattern_frame(int w, int h, int model, uint32_t seed = 7) {
  auto frame = std::make_unique<VFrame>(w, h, model);
  fill_pattern(frame.get(), seed);
  return frame;
}

std::unique_ptr<VFrame> copy_of(const VFrame* frame) {
  auto copy = std::make_unique<VFrame>(frame->get_w(), frame->get_h(), frame->get_color_model());
  copy->copy_from(frame);
  return copy;
}

// Red is the column, green the row, blue 0.5: bilinear sampling inside the
// picture gives back the position sampled.
std::unique_ptr<VFrame> position_frame(int w, int h) {
  auto frame = std::make_unique<VFrame>(w, h, BC_RGB_FLOAT);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double v[3] = {(double)x, (double)y, 0.5};
      set_pixel(frame.get(), x, y, v);
    }
  return frame;
}

// Opaque black of a model, in its own units.
void outside_value(int model, double* out) {
  const bool yuv = KT_CModels::is_yuv(model);
  // Held as a double so that the halving below is not integer division.
  const double max = KT_CModels::is_float(model) ? 1 : (KT_CModels::calculate_max(model));
  out[0] = 0;
  // The neutral chroma is the middle of the range: (255 + 1) / 2 = 128 in 8 bits, 32768 in 16
  // bits. The fourth value is written for every model, so out needs room for four even when the
  // model has three components.
  out[1] = out[2] = yuv ? (max + 1) / 2 : 0;
  out[3] = max;
}

// -- the reckoning, written from the mapping's formulas ------------------------------

// The input position of output pixel (wx, wy), or false when outside.
bool reference_source(int wx, int wy, int w, int h, float depth, float angle, double* x,
                      double* y) {
  const double pi = M_PI;
  // The centre lies on a pixel only for odd sizes: width 9 gives 4, width 8 gives 3.5. So dx is
  // exactly 0 in the middle column of an odd width and nowhere in an even one.
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  const double dx = wx - cx, dy = wy - cy;
  // Bearing clockwise from straight up, in [0, 2 pi).
  double phi = std::atan2(dx, -dy);
  // atan2 gives negative bearings for the left half of the picture; a full turn moves them to
  // between pi and 2 pi.
  if (phi < 0) phi += 2 * pi;
  // The centre has no bearing of its own, so it gets a fixed one. Its radius of 0 puts y at h, or
  // at no number when R is 0, and it is outside either way.
  if (dx == 0 && dy == 0) phi = pi / 2;
  const double r = std::hypot(dx, dy);
  double rmax;
  const double m = dx != 0 ? std::fabs(dy / dx) : 0;
  // rmax is the distance from the centre to the picture's edge along this bearing. Slopes up to h
  // / w meet the left or right edge, steeper ones the top or bottom. Straight up and down has no
  // slope to divide by; its m of 0 lands in this branch, which then picks cy.
  if (m <= (double)h / w) rmax = dx == 0 ? cy : cx * std::sqrt(1 + m * m);
  else rmax = cy * std::sqrt(1 + 1 / (m * m));
  const double t = std::min(cx, cy);
  // R runs from the edge distance at depth 0 to the shorter half-side at depth 100, so the mapping
  // goes from filling the rectangle to a circle. On a 9x9 frame the corner has rmax 5.657 and t 4,
  // which gives R 5.640 at depth 1.
  const double R = (rmax - t) / 100 * (100 - depth) + t;
  double turned = phi + angle * pi / 180;
  // Drops whole turns and keeps the sign, so an angle of 360 reads the same place as none, while a
  // negative angle can leave x below 0.
  turned -= 2 * pi * std::trunc(turned / (2 * pi));
  *x = (w - 1) / (2 * pi) * turned;
  *y = h - h / R * r;
  // The finite check comes first because R can be 0. The bounds reach past the picture's edge, so
  // an accepted position may still need its neighbours clamped by reference_sample.
  return std::isfinite(*x) && std::isfinite(*y) && *x > -1.5 && *x < w - 0.5 && *y > -1.5 &&
         *y < h - 0.5;
}

void reference_sample(const VFrame* in, double u, double v, double* out) {
  const int w = in->get_w(), h = in->get_h();
  const int n = KT_CModels::components(in->get_color_model());
  auto clamp = [](int i, int hi) { return i < 0 ? 0 : (i > hi ? hi : i); };
  // Floor, not a plain cast, keeps the fractions between 0 and 1 for positions just above or left
  // of the picture. A v of -0.0264 gives row -1 and fraction 0.9736, and both rows then clamp to
  // row 0.
  const int i = (int)std::floor(u), j = (int)std::floor(v);
  const double fx = u - i, fy = v - j;
  double a[4], b[4], c[4], d[4];
  get_pixel(in, clamp(i, w - 1), clamp(j, h - 1), a);
  get_pixel(in, clamp(i + 1, w - 1), clamp(j, h - 1), b);
  get_pixel(in, clamp(i, w - 1), clamp(j + 1, h - 1), c);
  get_pixel(in, clamp(i + 1, w - 1), clamp(j + 1, h - 1), d);
  for (int k = 0; k < n; k++) {
    const double top = a[k] + (b[k] - a[k]) * fx;
    const double bottom = c[k] + (d[k] - c[k]) * fx;
    const double value = top + (bottom - top) * fy;
    // Integer models drop the fraction instead of rounding; float models are narrowed to the
    // precision a frame stores.
    out[k] = KT_CModels::is_float(in->get_color_model()) ? (float)value : std::trunc(value);
  }
}

std::unique_ptr<VFrame> reference_frame(const VFrame* in, float depth, float angle) {
  // The copy only supplies the size and model, since the loop writes each pixel, sampled or black.
  auto out = copy_of(in);
  double black[4];
  outside_value(in->get_color_model(), black);
  for (int y = 0; y < in->get_h(); y++)
    for (int x = 0; x < in->get_w(); x++) {
      double u, v, value[4];
      if (reference_source(x, y, in->get_w(), in->get_h(), depth, angle, &u, &v)) {
        reference_sample(in, u, v, value);
        set_pixel(out.get(), x, y, value);
      } else {
        set_pixel(out.get(), x, y, black);
      }
    }
  return out;
}

// Each test starts with a client on one processor. Tests that need another worker count call make
// again, and render then uses the newest client.
class PolarHost : public ::testing::Test {
 protected:
  PolarEffect* make(int processors = 1) {
    th.set_processors(processors);
    return client = static_cast<PolarEffect*>(th.create(new_plugin));
  }
  void SetUp() override { make(); }
  // Passes on load_configuration's answer: 1 when the settings changed, 0 when they stayed as they
  // were.
  int load_at(int64 position) {
    th.get_server()->source_position = position;
    return client->load_configuration();
  }
  std::unique_ptr<VFrame> render(const VFrame* input, float depth, float angle) {
    // The settings stay in the host's default keyframe after the call, so a test can run
    // process_realtime again on its own frames and get the same depth and angle.
    th.set_default_keyframe(keyframe(depth, angle).c_str());
    auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
    // Old content in the output makes rows or pixels that were skipped show up as differences.
    fill_pattern(out.get(), 99);
    client->process_realtime(const_cast<VFrame*>(input), out.get());
    return out;
  }
  TestHost th;
  PolarEffect* client = nullptr;
};

// -- the mapping -------------------------------------------------------------------------

TEST_F(PolarHost, EveryPixelAsReckonedInEveryModelAndSize) {
  struct Size {
    int w, h;
  } sizes[] = {{5, 5}, {9, 9}, {8, 4}, {200, 100}, {37, 23}, {1, 1}, {1, 9}, {9, 1}, {4, 8}};
  struct Setting {
    float depth, angle;
  } settings[] = {{1, 1}, {1, 90}, {50, 45}, {100, 360}, {25.5f, 200}, {75, 1}};
  for (int model : kModels)
    for (const Size& size : sizes) {
      auto input = pattern_frame(size.w, size.h, model);
      for (const Setting& s : settings) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " " + std::to_string(size.w) + "x" +
                     std::to_string(size.h) + " " + keyframe(s.depth, s.angle));
        auto out = render(input.get(), s.depth, s.angle);
        auto expected = reference_frame(input.get(), s.depth, s.angle);
        // Truncation turns a tiny rounding difference into a whole step: 99.9999 becomes 99 where
        // 100.0 stays 100. Integer models therefore get a tolerance of one unit.
        const double tolerance = KT_CModels::is_float(model) ? 1e-5 : 1;
        EXPECT_LE(max_difference(out.get(), expected.get()), tolerance);
      }
    }
}

TEST_F(PolarHost, SamplesWhereTheMappingPoints) {
  // The edge midpoints of a 9x9 frame have r = R = 4, so y is 9 - 9 = 0 and only x varies. It is
  // the bearing plus the angle, as a share of 360 degrees, times 8: the right midpoint at angle 1
  // gives 91 / 360 * 8 = 2.0222.
  struct Case {
    float depth, angle;
    int x, y;
    double u, v;  // position read back; rows above the picture read row 0
  } cases[] = {
      {1, 1, 4, 0, 8.0 / 360, 0},   {1, 90, 4, 0, 2, 0},          {1, 1, 8, 4, 2.0222, 0},
      {1, 1, 4, 8, 4.0222, 0},      {1, 1, 0, 4, 6.0222, 0},
      // The corner: y about -0.0264, inside, both sample rows row 0.
      {1, 1, 8, 0, 1.0222, 0},
  };
  auto input = position_frame(9, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " angle " +
                 std::to_string(c.angle));
    auto out = render(input.get(), c.depth, c.angle);
    double value[3];
    get_pixel(out.get(), c.x, c.y, value);
    EXPECT_NEAR(value[0], c.u, 1e-4);
    EXPECT_NEAR(value[1], c.v, 1e-4);
    EXPECT_EQ(value[2], 0.5);  // sampled, not black
  }
  double u, v;
  ASSERT_TRUE(reference_source(8, 0, 9, 9, 1, 1, &u, &v));
  EXPECT_NEAR(v, -0.0264, 1e-4);

  // At depth 50 and 100 the corner lies beyond the bound: black.
  for (float depth : {50.0f, 100.0f}) {
    // At depth 50 R is about 4.83 and y about -1.54, just past the bound of -1.5; at depth 100 R
    // is 4 and y about -3.73.
    auto out = render(input.get(), depth, 1);
    double value[3];
    get_pixel(out.get(), 8, 0, value);
    EXPECT_EQ(value[0], 0) << depth;
    EXPECT_EQ(value[1], 0) << depth;
    EXPECT_EQ(value[2], 0) << depth;
  }
}

TEST_F(PolarHost, CentreOfAnOddFrameIsOpaqueBlackInEveryModel) {
  for (int model : kModels) {
    SCOPED_TRACE(KT_CModels::name(model));
    auto input = pattern_frame(9, 9, model);
    auto out = render(input.get(), 1, 1);
    double value[4], black[4];
    // At the centre r is 0, so y is 9, beyond the limit of 8.5 for nine rows.
    get_pixel(out.get(), 4, 4, value);
    outside_value(model, black);
    for (int c = 0; c < KT_CModels::components(model); c++) EXPECT_EQ(value[c], black[c]) << c;
  }
  // Alpha of black in each depth: 255, 65535, 1.0.
  double black[4];
  outside_value(BC_RGBA8888, black);
  EXPECT_EQ(black[3], 255);
  outside_value(BC_YUVA16161616, black);
  EXPECT_EQ(black[3], 65535);
  EXPECT_EQ(black[1], 32768);
  outside_value(BC_RGBA_FLOAT, black);
  EXPECT_EQ(black[3], 1.0);
}

TEST_F(PolarHost, OnePixelFramesAreAllOutside) {
  // R is 0: every position is no number or beyond the bound.
  for (int model : kModels) {
    SCOPED_TRACE(KT_CModels::name(model));
    auto input = pattern_frame(1, 1, model);
    auto out = render(input.get(), 1, 90);
    double value[4], black[4];
    get_pixel(out.get(), 0, 0, value);
    outside_value(model, black);
    for (int c = 0; c < KT_CModels::components(model); c++) EXPECT_EQ(value[c], black[c]) << c;
    // One pixel high or wide at depth 100 likewise.
    for (auto [w, h] : {std::pair{9, 1}, {1, 9}}) {
      // With one side a single pixel the shorter half-side is 0, and depth 100 makes R exactly 0.
      // The division then gives infinity, or no number at the centre, and neither may be sampled.
      auto line = pattern_frame(w, h, model);
      auto all_black = render(line.get(), 100, 45);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          get_pixel(all_black.get(), x, y, value);
          for (int c = 0; c < KT_CModels::components(model); c++)
            EXPECT_EQ(value[c], black[c]) << w << "x" << h << " " << x << "," << y;
        }
    }
  }
}

TEST_F(PolarHost, PackagesTakeEqualBandsAndWorkerCountsAgree) {
  make(2);  // 3 packages
  auto input = pattern_frame(7, 10, BC_RGBA8888);
  render(input.get(), 20, 30);
  // The engine is made when a frame is first drawn, so it can be looked at only after a render.
  ASSERT_NE(client->engine, nullptr);
  ASSERT_EQ(client->engine->get_total_packages(), 3);
  // Ten rows do not divide by three: the bands join without gap or overlap and the last one takes
  // the spare row, 3 + 3 + 4.
  const int bands[3][2] = {{0, 3}, {3, 6}, {6, 10}};
  for (int i = 0; i < 3; i++) {
    auto* p = static_cast<PolarPackage*>(client->engine->get_package(i));
    EXPECT_EQ(p->row1, bands[i][0]) << i;
    EXPECT_EQ(p->row2, bands[i][1]) << i;
  }

  for (int model : {BC_RGBA8888, BC_YUV161616, BC_RGB_FLOAT}) {
    SCOPED_TRACE(KT_CModels::name(model));
    auto picture = pattern_frame(37, 23, model);
    std::unique_ptr<VFrame> first;
    for (int processors : {0, 1, 8}) {
      make(processors);
      auto out = render(picture.get(), 33, 77);
      EXPECT_EQ(client->engine->get_total_clients(), processors + 1);
      // The move leaves out empty, so the comparison belongs in the other branch. The run with 0
      // processors, which has a single worker, is the one the others must equal.
      if (!first) first = std::move(out);
      else EXPECT_TRUE(out->equals(first.get())) << processors;
    }
  }
}

// The packages draw every row, bit for bit as the pixel-by-pixel form, for
// odd and even heights and any number of packages (an undrawn row keeps the
// output's pattern).
TEST_F(PolarHost, PackagesDrawEveryRowBitForBit) {
  struct Size {
    int w, h;
  } sizes[] = {{37, 23}, {16, 9}, {9, 1}, {1, 9}, {20, 2}, {33, 8}, {24, 17}};
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888})
    for (const Size& size : sizes) {
      auto input = pattern_frame(size.w, size.h, model);
      PolarConfig config;
      config.depth = 35, config.angle = 250;
      VFrame expected(size.w, size.h, model);
      // One direct call over all rows, without engine or keyframe, makes the expected picture.
      polar_render_rows(input.get(), &expected, config, 0, size.h);
      // Up to 31 workers on frames as low as one row also covers having more workers than rows.
      for (int processors : {0, 1, 2, 5, 8, 30}) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " " + std::to_string(size.w) + "x" +
                     std::to_string(size.h) + " on " + std::to_string(processors + 1));
        make(processors);
        auto out = render(input.get(), config.depth, config.angle);
        std::string where;
        EXPECT_TRUE(same_pixel_bits(out.get(), &expected, &where)) << where;
      }
    }
}

// -- the kept tables ------------------------------------------------------------------------

// The tables, with the vector form and without, give polar_render_rows'
// bytes: every model, widths about the vectors' four and eight and a full
// 1920 row, padded rows, far and non-number float pixels, and settings that
// take fmod's slow way.
TEST(PolarMapTest, TablesGiveThePixelByPixelFormBitForBit) {
  const float inf = INFINITY, nan = NAN;
  const float far[] = {nan, -nan, inf, -inf, 1e30f, -1e30f, -0.0f, 1e-40f};
  struct Size {
    int w, h;
    long padding;
  } sizes[] = {{1, 1, 0},  {2, 1, 0},  {1, 9, 0},  {9, 1, 0},   {7, 2, 0},  {15, 7, 0},
               {16, 9, 0}, {17, 4, 0}, {31, 5, 0}, {33, 8, 0},  {8, 33, 0}, {24, 13, 64},
               {19, 6, 40}, {64, 48, 0}, {1920, 3, 0}};
  struct Setting {
    float depth, angle;
  } settings[] = {{1, 1},    {50, 180},   {100, 360},  {25.5f, 200}, {-30, 719.5f},
                  {1e30f, 10}, {10, inf}, {10, nan},   {10, -1e30f}, {10, -90},
                  {200, 1080}, {75, 1e-30f}};
  for (int model : kModels)
    for (const Size& size : sizes) {
      const int pixel = KT_CModels::calculate_pixelsize(model);
      // Without padding -1 leaves the row length to VFrame. With it the rows are longer than their
      // pixels: 24 pixels of BC_RGB888 and 64 bytes give 24 * 3 + 64 = 136, so code that takes
      // rows as contiguous would miss its place.
      const long bpl = size.padding ? (long)size.w * pixel + size.padding : -1;
      VFrame input(size.w, size.h, model, bpl);
      fill_noise(&input, 5 + size.w, far, 8, 5);
      PolarMap map;
      // Prepared once per size and then used for all the settings below, so nothing that depends
      // on depth or angle may be kept in the tables.
      map.prepare(size.w, size.h);
      for (const Setting& s : settings) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " " + std::to_string(size.w) + "x" +
                     std::to_string(size.h) + " " + keyframe(s.depth, s.angle));
        PolarConfig config;
        config.depth = s.depth, config.angle = s.angle;
        VFrame expected(size.w, size.h, model, bpl);
        polar_render_rows(&input, &expected, config, 0, size.h);
        for (bool use_vector : {true, false}) {
          VFrame out(size.w, size.h, model, bpl);
          fill_pattern(&out, 3);
          // Two bands, as two packages draw them.
          map.render_rows(&input, &out, config, 0, size.h / 2, use_vector);
          // The halves need not be equal: nine rows split into 4 and 5, and a single row leaves
          // the first band empty and all the work to this one. This band must also work without
          // the upper one's results.
          map.render_rows(&input, &out, config, size.h / 2, size.h, use_vector);
          std::string where;
          EXPECT_TRUE(same_pixel_bits(&out, &expected, &where)) << use_vector << " at " << where;
        }
        // Asking for the tier by name bypasses the choice made for the processor, so it may run
        // only where the instructions exist.
        if (!avx2_usable()) continue;
        // The 256-bit form, on processors that would take the 512-bit one too.
        VFrame out(size.w, size.h, model, bpl);
        fill_pattern(&out, 3);
        map.render_rows(&input, &out, config, 0, size.h / 2, VectorTier::Avx2);
        map.render_rows(&input, &out, config, size.h / 2, size.h, VectorTier::Avx2);
        std::string where;
        EXPECT_TRUE(same_pixel_bits(&out, &expected, &where)) << "avx2 at " << where;
      }
    }
}

TEST(PolarMapTest, TablesFollowTheFrameSize) {
  // One map goes through growing, shrinking and returning sizes, so entries left from an earlier
  // size would spoil a later picture.
  PolarMap map;
  PolarConfig config;
  config.depth = 40, config.angle = 100;
  for (auto [w, h] : {std::pair{20, 10}, {9, 31}, {20, 10}, {1, 1}}) {
    map.prepare(w, h);
    EXPECT_EQ(map.w, w);
    EXPECT_EQ(map.h, h);
    // Entries are kept for half the rows, rounded up: 9x31 needs 9 * 16 = 144. Rows y and h - 1 -
    // y lie equally far from the centre, so the lower half can use the upper half's entries, and
    // the extra row is the middle one of an odd height.
    EXPECT_EQ(map.radius.size(), (size_t)(w * ((h + 1) / 2)));
    auto input = pattern_frame(w, h, BC_RGBA8888);
    VFrame out(w, h, BC_RGBA8888), expected(w, h, BC_RGBA8888);
    map.render_rows(input.get(), &out, config, 0, h);
    polar_render_rows(input.get(), &expected, config, 0, h);
    EXPECT_TRUE(out.equals(&expected)) << w << "x" << h;
  }
}

// -- the frame step ------------------------------------------------------------------------

TEST_F(PolarHost, ZeroDepthOrAnglePassesTheFrameThrough) {
  // Zero is meant with a margin: 0.0005 on either side of it still counts, and one such value is
  // enough whatever the other setting is.
  struct Setting {
    float depth, angle;
  } settings[] = {{0, 90}, {50, 0}, {0.0005f, 90}, {50, -0.0005f}};
  for (const Setting& s : settings) {
    SCOPED_TRACE(keyframe(s.depth, s.angle));
    auto input = pattern_frame(13, 7, BC_YUVA8888);
    auto out = render(input.get(), s.depth, s.angle);
    EXPECT_TRUE(out->equals(input.get()));
    auto frame = copy_of(input.get());
    client->process_realtime(frame.get(), frame.get());
    EXPECT_TRUE(frame->equals(input.get()));
  }
  // Passing a frame through, in place or not, must not create the workers or the spare frame.
  EXPECT_EQ(client->engine, nullptr);
  EXPECT_EQ(client->temp_frame, nullptr);
}

TEST_F(PolarHost, InPlaceEqualsSeparateFramesAndFollowsTheFrameSize) {
  for (int model : kModels) {
    SCOPED_TRACE(KT_CModels::name(model));
    for (auto [w, h] : {std::pair{64, 48}, {32, 24}, {1, 1}, {1, 9}, {9, 1}, {40, 60}}) {
      auto input = pattern_frame(w, h, model);
      auto separate = render(input.get(), 30, 120);
      auto frame = copy_of(input.get());
      // With one frame as both input and output, drawn pixels would overwrite ones still to be
      // sampled. The result must equal the separate-frame one, and the spare frame must take on
      // each new size, smaller ones included.
      client->process_realtime(frame.get(), frame.get());
      EXPECT_TRUE(frame->equals(separate.get())) << w << "x" << h;
      EXPECT_EQ(client->temp_frame->get_w(), w);
      EXPECT_EQ(client->temp_frame->get_h(), h);
    }
  }
}

TEST_F(PolarHost, OtherModelsShowTheInput) {
  auto input = pattern_frame(9, 5, BC_A8);
  auto out = render(input.get(), 50, 50);
  EXPECT_TRUE(out->equals(input.get()));
}

TEST_F(PolarHost, HostileSettingsGiveFiniteOutput) {
  const float inf = INFINITY, nan = NAN;
  // The values travel as keyframe text, infinities and nan included, so reading them back is
  // exercised along with the drawing.
  struct Setting {
    float depth, angle;
  } settings[] = {{inf, 10}, {-inf, 10}, {nan, 10}, {1e30f, 10}, {-1e30f, 10}, {10, inf},
                  {10, nan}, {10, 1e30f}, {10, -1e30f}, {-1, -1}, {200, -720}};
  auto input = pattern_frame(9, 7, BC_RGBA_FLOAT);
  for (const Setting& s : settings) {
    SCOPED_TRACE(keyframe(s.depth, s.angle));
    auto out = render(input.get(), s.depth, s.angle);
    for (int y = 0; y < 7; y++)
      for (int x = 0; x < 9; x++) {
        double value[4];
        get_pixel(out.get(), x, y, value);
        for (double c : value) ASSERT_TRUE(std::isfinite(c)) << x << "," << y;
      }
  }
}

// -- keyframes ------------------------------------------------------------------------------

TEST_F(PolarHost, KeyframesInterpolateAndReportChanges) {
  EXPECT_EQ(client->config.depth, 1);
  EXPECT_EQ(client->config.angle, 1);
  th.add_keyframe(0, keyframe(1, 10).c_str());
  th.add_keyframe(100, keyframe(100, 20).c_str());
  EXPECT_EQ(load_at(50), 1);
  // Position 50 is halfway between the keyframes: 1 + 0.5 * 99 = 50.5 for depth, 10 + 0.5 * 10 =
  // 15 for angle.
  EXPECT_FLOAT_EQ(client->config.depth, 50.5f);
  EXPECT_FLOAT_EQ(client->config.angle, 15);
  EXPECT_EQ(load_at(50), 0);
  // Past the last keyframe its values hold; nothing is extrapolated.
  load_at(500);
  EXPECT_EQ(client->config.depth, 100);
  // Both values are different floats from the loaded ones, but only by about 0.0005, which is too
  // little to be reported as a change.
  th.add_keyframe(100, keyframe(100.0005f, 20.0005f).c_str());
  EXPECT_EQ(load_at(500), 0);
}

class CoarsePolar : public PolarEffect {
 public:
  using PolarEffect::PolarEffect;
  // Integer division sends 10, 15 and 20 all to 0. The two keyframes then have no distance between
  // them, and interpolating by position would divide by zero.
  int64 edl_to_local(int64 position) override { return position / 100; }
};

TEST_F(PolarHost, KeyframesAtOnePositionGiveTheEarlierOne) {
  auto* coarse = static_cast<PolarEffect*>(
      th.create([](PluginServer* s) -> PluginClient* { return new CoarsePolar(s); }));
  th.add_keyframe(10, keyframe(20, 5).c_str());
  th.add_keyframe(20, keyframe(40, 90).c_str());
  th.get_server()->source_position = 15;
  coarse->load_configuration();
  EXPECT_EQ(coarse->config.depth, 20);
  EXPECT_EQ(coarse->config.angle, 5);
}

TEST_F(PolarHost, KeyframeTextRoundTripAndMissingAttributes) {
  // Both numbers are exact in binary and short in decimal, so exact comparison after the trip
  // through text is fair.
  client->config.depth = 12.25f;
  client->config.angle = 359.5f;
  KeyFrame saved;
  client->save_data(&saved);
  const std::string text = saved.get_data();
  EXPECT_EQ(text.rfind("<POLAR DEPTH=", 0), 0u) << text;
  EXPECT_NE(text.find("ANGLE="), std::string::npos) << text;
  EXPECT_NE(text.find("></POLAR>\n"), std::string::npos) << text;
  // Puts both fields back to 1, so the values checked next can only have come from the saved text.
  client->config.reset(0);
  client->read_data(&saved);
  EXPECT_EQ(client->config.depth, 12.25f);
  EXPECT_EQ(client->config.angle, 359.5f);

  KeyFrame partial;
  // Three rules in one text: a missing attribute keeps the field's value, an ANGLE in another tag
  // does not count, and 500 is taken as it is, since reading does not hold depth to the
  // parameter's range.
  partial.set_data("<POLAR DEPTH=\"500\"></POLAR><OTHER ANGLE=\"3\">");
  client->read_data(&partial);
  EXPECT_EQ(client->config.depth, 500);
  EXPECT_EQ(client->config.angle, 359.5f);
}

TEST(PolarConfigReset, ClearsOneFieldOrBoth) {
  struct Case {
    // 1 clears depth and 2 clears angle, leaving the other field alone; 0 and 10 clear both.
    int which;
    float depth, angle;
  } cases[] = {{0, 1, 1}, {1, 1, 7}, {2, 5, 1}, {10, 1, 1}};
  for (const Case& c : cases) {
    PolarConfig config;
    config.depth = 5, config.angle = 7;
    config.reset(c.which);
    EXPECT_EQ(config.depth, c.depth) << c.which;
    EXPECT_EQ(config.angle, c.angle) << c.which;
  }
}

// -- parameter surface --------------------------------------------------------------------

TEST(PolarDescribe, ParametersAndControls) {
  PluginParamSet set = polar_describe(12.5, 90, nullptr);
  // Must stop the test on failure, because the loop below indexes two entries.
  ASSERT_EQ(set.params.size(), 2u);
  struct Param {
    const char *name, *label, *value;
    double max;
  } params[] = {{"depth", "Depth", "12.5", 100}, {"angle", "Angle", "90", 360}};
  for (int i = 0; i < 2; i++) {
    const PluginParamDesc& p = set.params[i];
    SCOPED_TRACE(params[i].name);
    EXPECT_EQ(p.name, params[i].name);
    EXPECT_EQ(p.label, params[i].label);
    EXPECT_EQ(p.type, "float");
    EXPECT_EQ(p.value, params[i].value);
    EXPECT_EQ(p.default_value, "1");
    // The range starts at 1, so the zero that passes a frame through cannot be chosen within it.
    EXPECT_EQ(p.min, 1);
    EXPECT_EQ(p.max, params[i].max);
    EXPECT_TRUE(p.has_range);
  }
  struct Control {
    const char *kind, *label, *group, *param, *hints;
  } controls[] = {{"slider", "Depth", "Polar", "depth", "decimals=2;step=0.1"},
                  {"slider", "Angle", "Polar", "angle", "decimals=2;step=0.1"},
                  {"action", "Reset", "", "reset", ""}};
  ASSERT_EQ(set.controls.size(), 3u);
  for (int i = 0; i < 3; i++) {
    const PluginControlDesc& c = set.controls[i];
    SCOPED_TRACE(controls[i].label);
    EXPECT_EQ(c.kind, controls[i].kind);
    EXPECT_EQ(c.label, controls[i].label);
    EXPECT_EQ(c.group, controls[i].group);
    EXPECT_EQ(c.params, std::vector<std::string>{controls[i].param});
    EXPECT_EQ(c.hints, controls[i].hints);
  }
}

TEST_F(PolarHost, SetParamValues) {
  // Numbers beyond the range end at its nearer limit, text that is no number ends at 1, and reset
  // ignores its value. The field not named keeps its 5 or 7 except under reset.
  struct Case {
    const char *name, *value;
    float depth, angle;
  } cases[] = {{"depth", "500", 100, 7}, {"depth", "0", 1, 7},     {"depth", "abc", 1, 7},
               {"depth", "33.5", 33.5f, 7}, {"angle", "720", 5, 360}, {"angle", "-3", 5, 1},
               {"reset", "anything", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    client->config.depth = 5, client->config.angle = 7;
    std::string error;
    EXPECT_EQ(client->set_param(c.name, c.value, error), 0);
    EXPECT_EQ(client->config.depth, c.depth);
    EXPECT_EQ(client->config.angle, c.angle);
  }
  // Names must match exactly, capitals included. A refused name returns -1, says why and leaves
  // both fields alone.
  for (const char* name : {"Depth", "default_settings", ""}) {
    client->config.depth = 5, client->config.angle = 7;
    std::string error;
    EXPECT_EQ(client->set_param(name, "5", error), -1);
    EXPECT_EQ(error, std::string("no_such_param: '") + name + "'");
    EXPECT_EQ(client->config.depth, 5);
    EXPECT_EQ(client->config.angle, 7);
  }
  // Setting parameters this way does not report a configure change to the server, unlike edits
  // made in the window.
  EXPECT_EQ(th.get_server()->configure_changes, 0);
}

// -- window ------------------------------------------------------------------------------

class PolarWindowTest : public PolarHost {
 protected:
  void SetUp() override {
    // The client must exist before its window can be opened.
    PolarHost::SetUp();
    window = static_cast<PolarWindow*>(th.open_window());
    ASSERT_NE(window, nullptr);
  }
  // Reads the server's keyframe with a separate effect, so a test sees what the window really
  // saved and not what client->config happens to hold.
  PolarConfig stored() {
    PolarEffect reader(nullptr);
    reader.read_data(th.get_server()->get_default_keyframe());
    return reader.config;
  }
  PolarWindow* window = nullptr;
};

TEST_F(PolarWindowTest, Layout) {
  EXPECT_EQ(window->get_w(), 420);
  EXPECT_EQ(window->get_h(), 130);
  EXPECT_EQ(window->get_resizable(), 0);
  EXPECT_NE(kt_find_widget(window, "Title", "Depth:"), nullptr);
  EXPECT_NE(kt_find_widget(window, "Title", "Angle:"), nullptr);
  EXPECT_EQ(kt_find_widgets(window, "FSlider").size(), 2u);
  EXPECT_EQ(kt_find_widgets(window, "TextBox").size(), 2u);
  EXPECT_NE(kt_find_widget(window, "GenericButton", "Reset"), nullptr);
  EXPECT_EQ(window->depth_slider->get_x(), 180);
  EXPECT_EQ(window->depth_slider->get_y(), 20);
  EXPECT_EQ(window->angle_slider->get_y(), 50);
  // The clear button's place follows from the slider: its x of 180, a width of 200 and a gap of
  // 10.
  EXPECT_EQ(window->angle_clr->get_x(), 180 + 200 + 10);
  EXPECT_EQ(window->reset->get_y(), 100);
}

TEST_F(PolarWindowTest, TypedValuesAreHeldToTheRangeAndMoveTheSlider) {
  window->angle_text->user_type("400");
  EXPECT_EQ(client->config.angle, 360);
  EXPECT_EQ(window->angle_slider->get_value(), 360);
  EXPECT_EQ(stored().angle, 360);
  window->depth_text->user_type("0");
  EXPECT_EQ(client->config.depth, 1);
  EXPECT_EQ(window->depth_slider->get_value(), 1);
  window->depth_text->user_type("abc");
  EXPECT_EQ(client->config.depth, 1);
  window->depth_slider->user_move(42);
  EXPECT_EQ(client->config.depth, 42);
  EXPECT_STREQ(window->depth_text->get_text(), "42.00");
  // Each of the four edits counts once, even the text that is no number and left depth at 1.
  EXPECT_EQ(th.get_server()->configure_changes, 4);
}

TEST_F(PolarWindowTest, ClearAndReset) {
  // Written straight into the config, so the keyframe does not have these values yet. The click
  // saves the whole config, which is why the untouched angle of 40 then appears in the stored
  // copy.
  client->config.depth = 30, client->config.angle = 40;
  window->depth_clr->user_click();
  PolarConfig s = stored();
  EXPECT_EQ(s.depth, 1);
  EXPECT_EQ(s.angle, 40);
  EXPECT_EQ(window->depth_slider->get_value(), 1);
  window->angle_clr->user_click();
  EXPECT_EQ(stored().angle, 1);
  client->config.depth = 30, client->config.angle = 40;
  window->reset->user_click();
  s = stored();
  EXPECT_EQ(s.depth, 1);
  EXPECT_EQ(s.angle, 1);
  EXPECT_EQ(window->angle_slider->get_value(), 1);
}

TEST_F(PolarWindowTest, UpdateGuiWritesEveryCallUnderItsLock) {
  th.add_keyframe(0, keyframe(45, 5).c_str());
  client->update_gui();
  EXPECT_STREQ(window->depth_text->get_text(), "45.00");
  EXPECT_STREQ(window->get_last_lock_title(), "PolarEffect::update_gui");
  const int locks = window->get_lock_count();
  // The settings do not change between the two updates, so only an update that writes regardless
  // can replace this text.
  window->depth_text->update("untouched");
  client->update_gui();
  EXPECT_STREQ(window->depth_text->get_text(), "45.00");
  EXPECT_EQ(window->get_lock_count(), locks + 1);
  std::string error;
  client->set_param("angle", "75", error);
  EXPECT_EQ(window->angle_slider->get_value(), 75);
  // set_param moves the slider without adding to the lock count, so the only new lock is that of
  // the second update_gui.
  EXPECT_EQ(window->get_lock_count(), locks + 1);
}

}  // namespace
