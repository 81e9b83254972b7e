// The colour layer: model sets, the alpha counterparts, one pixel as float
// RGBA, row bands, the kept working frame and the saturating conversions.
#include "colormodels.h"
#include "hsv.h"
#include "loadbalance.h"
#include "saturate.h"
#include "vframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The expected members are written as bare model numbers, independent of the constants that build
// the sets. The last three cases cover union, intersection and difference: Standard less WithAlpha
// leaves 9, 11, 13, 15 and 29.
TEST(ModelSets, NamedSetsHoldTheirModels) {
  struct Case {
    ModelSet set;
    std::vector<int> in;
  } cases[] = {
      {ModelSet::Rgb8, {9, 10}},
      {ModelSet::Rgb16, {11, 12}},
      {ModelSet::Yuv8, {13, 14}},
      {ModelSet::Yuv16, {15, 16}},
      {ModelSet::RgbFloat, {29, 30}},
      {ModelSet::OneComponent, {22, 31, 36}},
      {ModelSet::WithAlpha, {10, 12, 14, 16, 30}},
      {ModelSet::Standard, {9, 10, 11, 12, 13, 14, 15, 16, 29, 30}},
      {ModelSet::Rgb8Yuv8Float, {9, 10, 13, 14, 29, 30}},
      {ModelSet::All, {9, 10, 11, 12, 13, 14, 15, 16, 22, 29, 30, 31, 36}},
      {ModelSet::Rgb8 | ModelSet::Yuv16, {9, 10, 15, 16}},
      {ModelSet::Standard & ModelSet::WithAlpha, {10, 12, 14, 16, 30}},
      {ModelSet::Standard - ModelSet::WithAlpha, {9, 11, 13, 15, 29}},
  };
  for (const Case& c : cases) {
    // Starts below zero and runs well past the highest model, 36, because a number outside the set
    // must give false and not fall on some member's bit.
    for (int m = -1; m < 70; m++) {
      const bool expected = std::find(c.in.begin(), c.in.end(), m) != c.in.end();
      EXPECT_EQ(c.set.contains(m), expected) << "model " << m << " bits " << c.set.bits;
    }
  }
}

// The kernel receives an object whose type carries the model as a constant, so the run-time number
// m becomes a compile-time one. The return value tells whether the kernel ran, which lets a caller
// handle unsupported models.
TEST(ModelSets, DispatchCallsTheKernelOnlyForMembers) {
  constexpr ModelSet set = ModelSet::Rgb16 | ModelSet::OneComponent;
  for (int m = 0; m < 40; m++) {
    int calls = 0, seen = -1;
    const bool done = cmodel_dispatch<set>(m, [&](auto model) {
      calls++;
      seen = decltype(model)::model;
    });
    const bool member = m == 11 || m == 12 || m == 22 || m == 31 || m == 36;
    EXPECT_EQ(done, member) << m;
    EXPECT_EQ(calls, member ? 1 : 0) << m;
    if (member) {
      EXPECT_EQ(seen, m);
    }
    EXPECT_EQ(cmodel_in<set>(m), member) << m;
  }
  // Without a template argument the default set applies: it holds the 16-bit YUVA model but not
  // the alpha-only one.
  EXPECT_TRUE(cmodel_in(BC_YUVA16161616));
  EXPECT_FALSE(cmodel_in(BC_A8));
  static_assert(cmodel_in<ModelSet::Yuv8>(BC_YUVA8888));
}

// Both mappings may be applied repeatedly: a model already in the wanted form comes back
// unchanged.
TEST(ModelSets, AlphaCounterparts) {
  const int pairs[][2] = {{BC_RGB888, BC_RGBA8888},         {BC_RGB161616, BC_RGBA16161616},
                          {BC_YUV888, BC_YUVA8888},         {BC_YUV161616, BC_YUVA16161616},
                          {BC_RGB_FLOAT, BC_RGBA_FLOAT},    {BC_RGB_FLOATP, BC_RGBA_FLOATP}};
  for (const auto& p : pairs) {
    EXPECT_EQ(cmodel_with_alpha(p[0]), p[1]);
    EXPECT_EQ(cmodel_with_alpha(p[1]), p[1]);
    EXPECT_EQ(cmodel_without_alpha(p[1]), p[0]);
    EXPECT_EQ(cmodel_without_alpha(p[0]), p[0]);
    EXPECT_EQ(KT_CModels::has_alpha(cmodel_with_alpha(p[0])), 1);
  }
  // Models with no counterpart, and the unknown number 99, pass through as they are, so callers
  // need no check beforehand.
  for (int m : {(int)BC_A8, (int)BC_A_FLOAT, (int)BC_GREY8, (int)BC_COMPRESSED, 99}) {
    EXPECT_EQ(cmodel_with_alpha(m), m);
    EXPECT_EQ(cmodel_without_alpha(m), m);
  }
  static_assert(ModelYUV888::model_with_alpha == BC_YUVA8888);
  static_assert(ModelRGBAFloat::model_without_alpha == BC_RGB_FLOAT);
}

// Integer components are divided by the model's maximum: 51 / 255 gives 0.2 and 102 / 255 gives
// 0.4.
TEST(PixelAsRgba, LoadsNormalisedComponents) {
  const uint8_t rgba8[] = {255, 0, 51, 102};
  PixelRGBA p = load_rgba<ModelRGBA8888>(rgba8);
  EXPECT_FLOAT_EQ(p.r, 1.0f);
  EXPECT_FLOAT_EQ(p.g, 0.0f);
  EXPECT_FLOAT_EQ(p.b, 0.2f);
  EXPECT_FLOAT_EQ(p.a, 0.4f);
  // The same bytes read without alpha: the fourth, 102, is ignored and the pixel counts as opaque.
  p = load_rgba<ModelRGB888>(rgba8);
  EXPECT_FLOAT_EQ(p.a, 1.0f);

  const uint16_t rgb16[] = {65535, 13107, 0};
  p = load_rgba<ModelRGB161616>(rgb16);
  EXPECT_FLOAT_EQ(p.g, 0.2f);

  // Full-range YUV: white and black have centred chroma.
  const uint8_t white8[] = {255, 128, 128};
  p = load_rgba<ModelYUV888>(white8);
  EXPECT_NEAR(p.r, 1.0f, 1.0f / 255);
  EXPECT_NEAR(p.g, 1.0f, 1.0f / 255);
  EXPECT_NEAR(p.b, 1.0f, 1.0f / 255);
  const uint16_t black16[] = {0, 0x8000, 0x8000, 0xffff};
  p = load_rgba<ModelYUVA16161616>(black16);
  EXPECT_NEAR(p.r, 0.0f, 1e-4f);
  EXPECT_NEAR(p.b, 0.0f, 1e-4f);
  EXPECT_FLOAT_EQ(p.a, 1.0f);

  // Float models are loaded without limiting, so values above 1 and below 0 survive.
  const float f[] = {1.5f, -0.25f, 0.5f};
  p = load_rgba<ModelRGBFloat>(f);
  EXPECT_EQ(p.r, 1.5f);
  EXPECT_EQ(p.g, -0.25f);
  EXPECT_EQ(p.a, 1.0f);

  // A one-component model spreads its value over the colour channels.
  const uint8_t grey[] = {51};
  p = load_rgba<ModelGrey8>(grey);
  EXPECT_FLOAT_EQ(p.r, 0.2f);
  EXPECT_FLOAT_EQ(p.b, 0.2f);
}

TEST(PixelAsRgba, StoresHeldAndRounded) {
  uint8_t d8[4] = {};
  store_rgba<ModelRGBA8888>(d8, {0.5f, 1.5f, -1.0f, kNaN});
  EXPECT_EQ(d8[0], 128);  // 127.5 + 0.5
  EXPECT_EQ(d8[1], 255);
  EXPECT_EQ(d8[2], 0);
  EXPECT_EQ(d8[3], 0);
  // Filled with 7 so that a write beyond the three components would show.
  uint8_t d3[4] = {7, 7, 7, 7};
  store_rgba<ModelRGB888>(d3, {kNaN, kInf, -kInf, 0.5f});
  EXPECT_EQ(d3[0], 0);
  EXPECT_EQ(d3[1], 255);
  EXPECT_EQ(d3[2], 0);
  EXPECT_EQ(d3[3], 7);  // no alpha in the model: left alone

  uint16_t d16[3];
  store_rgba<ModelRGB161616>(d16, {0.2f, 1.0f, 0.0f, 1.0f});
  EXPECT_EQ(d16[0], 13107);
  EXPECT_EQ(d16[1], 65535);

  // Pure red in full-range BT.601: Y 0.299, U -0.1687, V 0.5 (held at 255).
  uint8_t y8[3];
  // Scaled to 8 bits, Y is 0.299 * 255 = 76, U is 128 - 0.1687 * 255 = 85, and V would be 255.5
  // without the limit.
  store_rgba<ModelYUV888>(y8, {1.0f, 0.0f, 0.0f, 1.0f});
  EXPECT_NEAR(y8[0], 76, 1);
  EXPECT_NEAR(y8[1], 85, 1);
  EXPECT_NEAR(y8[2], 255, 1);
  uint16_t y16[4];
  // NaN colour ends as black, which in YUV means zero luma with centred chroma and not three
  // zeros. Alpha is converted separately: 0.5 * 65535 + 0.5 = 32768.
  store_rgba<ModelYUVA16161616>(y16, {kNaN, kNaN, kNaN, 0.5f});
  EXPECT_EQ(y16[0], 0);
  EXPECT_NEAR(y16[1], 0x8000, 1);
  EXPECT_NEAR(y16[2], 0x8000, 1);
  EXPECT_EQ(y16[3], 32768);

  float f[4] = {};
  store_rgba<ModelRGBAFloat>(f, {2.0f, -1.0f, 0.25f, 0.75f});
  EXPECT_EQ(f[0], 2.0f);
  EXPECT_EQ(f[1], -1.0f);
  EXPECT_EQ(f[3], 0.75f);

  uint8_t a8[1];
  store_rgba<ModelA8>(a8, {1.0f, 1.0f, 1.0f, 1.0f});
  EXPECT_EQ(a8[0], 255);
}

// A float frame with values that are no number or far out of range,
// converted to every integer model: NaN gives 0, the rest is held to the
// range.  Each pixel is (v, v, v, 1).
TEST(PixelAsRgba, HostileFloatsConvertToIntegerModels) {
  const float values[] = {kNaN, kInf, -kInf, 1e30f, -1e30f};
  VFrame in(5, 1, BC_RGBA_FLOAT);
  float* p = (float*)in.get_row(0);
  for (int i = 0; i < 5; i++) p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = values[i], p[4 * i + 3] = 1;
  for (int model : {BC_RGB888, BC_RGBA8888, BC_RGB161616, BC_RGBA16161616, BC_YUV888,
                    BC_YUVA8888, BC_YUV161616, BC_YUVA16161616, BC_A8, BC_GREY8}) {
    SCOPED_TRACE(model);
    VFrame out(5, 1, model);
    ASSERT_EQ(out.transfer_from(&in), 0);
    // The maximum serves both as the expected white and as the sign of the storage width: 255
    // means bytes, otherwise 16-bit words.
    const int max = KT_CModels::calculate_max(model);
    const int n = KT_CModels::components(model);
    const bool yuv = KT_CModels::is_yuv(model);
    // Reads component c of pixel x from the interleaved row. Stepping by n components keeps it
    // valid for models with one, three or four of them.
    auto at = [&](int x, int c) {
      return max == 255 ? (int)out.get_row(0)[x * n + c] : (int)((uint16_t*)out.get_row(0))[x * n + c];
    };
    // NaN, -inf, -1e30: black; inf, 1e30: white.
    const int luma[] = {0, max, 0, max, 0};
    for (int x = 0; x < 5; x++) {
      EXPECT_NEAR(at(x, 0), luma[x], 1) << x;
      if (yuv) {
        // The input is grey, so chroma stays at its centre whatever the luma: 256 / 2 = 128 or
        // 65536 / 2 = 32768.
        EXPECT_NEAR(at(x, 1), (max + 1) / 2, 1) << x;
      } else if (n >= 3) {
        // Only for models with at least three components; in a one-component row, index 2 would
        // reach into another pixel.
        EXPECT_NEAR(at(x, 2), luma[x], 1) << x;
      }
    }
  }
}

// A NaN or infinite hue has no place on the colour circle and is taken as 0, giving pure red. Hue
// 120 confirms that ordinary hues still select their own colour, green.
TEST(Hsv, HueThatIsNoNumberCountsAsZero) {
  float r, g, b;
  for (float h : {kNaN, kInf, -kInf, 0.0f}) {
    HSV::hsv_to_rgb(r, g, b, h, 1, 1);
    EXPECT_EQ(r, 1.0f) << h;
    EXPECT_EQ(g, 0.0f) << h;
    EXPECT_EQ(b, 0.0f) << h;
  }
  HSV::hsv_to_rgb(r, g, b, 120, 1, 1);
  EXPECT_EQ(g, 1.0f);
}

TEST(Hsv, ToYuvNeverIndexesWithNaN) {
  struct Case {
    float h, s, v;
    int max;
    int y, u, v_out;  // expected, within 1
  } cases[] = {
      // v NaN: every component NaN, held to 0: black.
      {0, 1, kNaN, 255, 0, 128, 128},
      {0, 1, kNaN, 65535, 0, 32768, 32768},
      // s NaN at hue 30: red is v itself, green and blue are NaN, held to 0.
      {30, kNaN, 1, 255, 76, 85, 255},
      // h NaN: red.
      {kNaN, 1, 1, 255, 76, 85, 255},
      // inf value: white; -inf value: black.
      {0, 0, kInf, 255, 255, 128, 128},
      {0, 0, -kInf, 65535, 0, 32768, 32768},
  };
  for (const Case& c : cases) {
    // The -1 lies far from every expected chroma value, so outputs left unwritten would fail.
    int y = -1, u = -1, v = -1;
    HSV::hsv_to_yuv(y, u, v, c.h, c.s, c.v, c.max);
    EXPECT_NEAR(y, c.y, 1) << c.h << " " << c.s << " " << c.v;
    EXPECT_NEAR(u, c.u, 1) << c.h << " " << c.s << " " << c.v;
    EXPECT_NEAR(v, c.v_out, 1) << c.h << " " << c.s << " " << c.v;
  }
}

// Band i starts at h * i / n rounded down, and row2 is exclusive, equal to the next band's row1.
// For 7 rows in 3 bands the starts are 0, 7 / 3 = 2 and 14 / 3 = 4. With more bands than rows some
// are empty: 1 row in 4 bands goes to the last.
TEST(RowBands, EqualBandsCoverEveryRowOnce) {
  struct Case {
    int h, n;
    std::vector<int> starts;  // row1 of each band, then h
  } cases[] = {
      {1080, 9, {0, 120, 240, 360, 480, 600, 720, 840, 960, 1080}},
      {7, 3, {0, 2, 4, 7}},
      {1, 4, {0, 0, 0, 0, 1}},
      {0, 2, {0, 0, 0}},
      {5, 1, {0, 5}},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < c.n; i++) {
      RowBand band = row_band(c.h, i, c.n);
      EXPECT_EQ(band.row1, c.starts[i]) << c.h << "/" << c.n << " band " << i;
      EXPECT_EQ(band.row2, c.starts[i + 1]) << c.h << "/" << c.n << " band " << i;
    }
  }
  // h * (i + 1) past the range of int: the bands are still exact.
  const int h = 100000, n = 30000;
  // Here h * n is 3,000,000,000, above the int maximum of 2,147,483,647, so the product has to be
  // formed in a wider type.
  EXPECT_EQ(row_band(h, n - 1, n).row2, h);
  EXPECT_EQ(row_band(h, n / 2, n).row1, h / 2);
  // A count of zero bands must give an empty result and not divide by zero.
  EXPECT_EQ(row_band(h, 0, 0).row2, 0);
}

// The -1 defaults are no valid rows, so a package that was never filled is recognisable.
struct BandPackage : LoadPackage {
  int row1 = -1, row2 = -1;
};
// Does no work, since the test looks only at how the rows were divided.
struct BandClient : LoadClient {
  using LoadClient::LoadClient;
  void process_package(LoadPackage*) override {}
};
// Runs two clients over n packages. The height is stored at construction because init_packages
// takes no arguments and needs it when process_packages runs.
struct BandServer : LoadServer {
  BandServer(int n, int h) : LoadServer(2, n), h(h) {}
  void init_packages() override { split_rows<BandPackage>(h); }
  LoadClient* new_client() override { return new BandClient(this); }
  LoadPackage* new_package() override { return new BandPackage; }
  int h;
};

TEST(RowBands, SplitRowsFillsThePackages) {
  BandServer server(4, 10);
  server.process_packages();
  // For 10 rows in 4 packages: 10 / 4 = 2, 20 / 4 = 5, 30 / 4 = 7 and then 10, so the sizes are 2,
  // 3, 2 and 3.
  const int starts[] = {0, 2, 5, 7, 10};
  for (int i = 0; i < 4; i++) {
    auto* p = static_cast<BandPackage*>(server.get_package(i));
    EXPECT_EQ(p->row1, starts[i]) << i;
    EXPECT_EQ(p->row2, starts[i + 1]) << i;
  }
}

// keep_frame takes the pointer by reference and returns 1 when it made a frame, 0 when the
// existing one fitted. Callers can use this to tell whether old pixels are still there.
TEST(KeptFrame, MadeOnceAndRemadeOnlyForAnotherShape) {
  // Must start as null, which stands for no frame yet; keep_frame reads the pointer before
  // deciding.
  VFrame* frame = nullptr;
  EXPECT_EQ(VFrame::keep_frame(frame, 4, 3, BC_RGB888), 1);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->get_w(), 4);
  EXPECT_EQ(frame->get_h(), 3);
  frame->get_row(2)[5] = 77;
  VFrame* first = frame;
  EXPECT_EQ(VFrame::keep_frame(frame, 4, 3, BC_RGB888), 0);
  EXPECT_EQ(frame, first);
  EXPECT_EQ(frame->get_row(2)[5], 77);  // kept with its pixels
  // Each step differs from the one before in a single respect, first width, then height, then
  // model, so each is shown to force a new frame by itself.
  struct Change {
    int w, h, model;
  } changes[] = {{5, 3, BC_RGB888}, {5, 2, BC_RGB888}, {5, 2, BC_YUV888}};
  for (const Change& c : changes) {
    // A marker in the pixels proves the remake better than comparing pointers, since a new frame
    // may be allocated at the old address.
    frame->get_row(0)[0] = 9;
    EXPECT_EQ(VFrame::keep_frame(frame, c.w, c.h, c.model), 1);
    EXPECT_EQ(frame->get_w(), c.w);
    EXPECT_EQ(frame->get_h(), c.h);
    EXPECT_EQ(frame->get_color_model(), c.model);
    EXPECT_EQ(frame->get_row(0)[0], 0);  // made anew: cleared
  }
  EXPECT_EQ(frame->get_row(0)[1], 0x80);  // YUV black
  // The frame belongs to whoever holds the pointer, so the last one has to be deleted here.
  delete frame;
}

// A plain cast of NaN or an out-of-range double to an integer is undefined in C++; these functions
// give 0 for NaN and the nearest limit otherwise. Truncation goes towards zero, and rounding takes
// halves away from zero, so -2.5 gives -2 and -3. 3e9 is limited as an int but fits in 64 bits.
TEST(Saturate, ConversionsHoldToTheirRange) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    int truncated, rounded;
    int64_t truncated64;
  } cases[] = {
      {nan, 0, 0, 0},
      {inf, INT_MAX, INT_MAX, INT64_MAX},
      {-inf, INT_MIN, INT_MIN, INT64_MIN},
      {1e30, INT_MAX, INT_MAX, INT64_MAX},
      {-1e30, INT_MIN, INT_MIN, INT64_MIN},
      {2.7, 2, 3, 2},
      {-2.7, -2, -3, -2},
      {2.5, 2, 3, 2},
      {-2.5, -2, -3, -2},
      {3e9, INT_MAX, INT_MAX, 3000000000LL},
      {-3e9, INT_MIN, INT_MIN, -3000000000LL},
      {0.0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncate_to_int(c.in), c.truncated) << c.in;
    EXPECT_EQ(round_to_int(c.in), c.rounded) << c.in;
    EXPECT_EQ(truncate_to_int64(c.in), c.truncated64) << c.in;
  }
  // The two conversions differ in the fraction: limit_to drops it, unit_to_component rounds. For
  // 0.5 the product is 127.5, giving 127 and 128; for 0.999 it is about 254.7, giving 254 and 255.
  struct Component {
    float in;
    int limited, unit;  // limit_to(in * 255, 255), unit_to_component(in, 255)
  } components[] = {
      {kNaN, 0, 0}, {kInf, 255, 255}, {-kInf, 0, 0}, {0.5f, 127, 128},
      {1.0f, 255, 255}, {-0.1f, 0, 0}, {2.0f, 255, 255}, {0.999f, 254, 255},
  };
  for (const Component& c : components) {
    EXPECT_EQ(limit_to(c.in * 255, 255), c.limited) << c.in;
    EXPECT_EQ(unit_to_component(c.in, 255), c.unit) << c.in;
  }
  // Only NaN is replaced. Infinities pass through, so a caller that needs a finite value still has
  // to limit the result.
  EXPECT_EQ(number_or_zero(kNaN), 0.0f);
  EXPECT_EQ(number_or_zero(-kInf), -kInf);
  EXPECT_EQ(number_or_zero(nan), 0.0);
}

}  // namespace
