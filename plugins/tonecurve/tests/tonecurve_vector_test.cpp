// The frame call's vector forms against its per-pixel forms: every 8-bit
// value and YUV triple, random and far float values, widths around the
// vector widths, split frames and separate outputs.
#include "histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "bytetables.h"
#include "colormodels.h"
#include "testhost.h"
#include "testsupport.h"
#include "vframe.h"
#include "yuvvector512.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// A curve on every channel and on the value, so that no table is the identity.
const char* kCurves =
    "<HISTOGRAM SPLIT=\"%d\"></HISTOGRAM>"
    "<POINTS><POINT X=\"0\" Y=\"0.1\"></POINT><POINT X=\"0.5\" Y=\"0.8\"></POINT>"
    "<POINT X=\"1\" Y=\"0.9\"></POINT></POINTS>"
    "<POINTS><POINT X=\"0\" Y=\"0\"></POINT><POINT X=\"0.3\" Y=\"0.6\"></POINT>"
    "<POINT X=\"1\" Y=\"1\"></POINT></POINTS>"
    "<POINTS><POINT X=\"0\" Y=\"1\"></POINT><POINT X=\"1\" Y=\"0\"></POINT></POINTS>"
    "<POINTS><POINT X=\"0\" Y=\"0.05\"></POINT><POINT X=\"0.7\" Y=\"0.5\"></POINT>"
    "<POINT X=\"1\" Y=\"0.95\"></POINT></POINTS>";

// A curve on the value alone (the three colour tables are one), and the
// defaults.
const char* kValueCurve =
    "<HISTOGRAM SPLIT=\"%d\"></HISTOGRAM>"
    "<POINTS><POINT X=\"0\" Y=\"0\"></POINT><POINT X=\"1\" Y=\"1\"></POINT></POINTS>"
    "<POINTS><POINT X=\"0\" Y=\"0\"></POINT><POINT X=\"1\" Y=\"1\"></POINT></POINTS>"
    "<POINTS><POINT X=\"0\" Y=\"0\"></POINT><POINT X=\"1\" Y=\"1\"></POINT></POINTS>"
    "<POINTS><POINT X=\"0\" Y=\"0.05\"></POINT><POINT X=\"0.4\" Y=\"0.6\"></POINT>"
    "<POINT X=\"1\" Y=\"0.9\"></POINT></POINTS>";
const char* kDefaults = "<HISTOGRAM SPLIT=\"%d\"></HISTOGRAM>";

// The frame through the plug-in with its vector forms on or off, into a
// separate output or in place.
std::unique_ptr<VFrame> curve(const VFrame& input, int vector, bool separate, int split = 0,
                              const char* curves = kCurves) {
  TestHost host;
  host.set_processors(1);
  HistogramMain* plugin = static_cast<HistogramMain*>(host.create(new_plugin));
  char keyframe[1024];
  snprintf(keyframe, sizeof(keyframe), curves, split);
  host.add_keyframe(0, keyframe);
  plugin->vector_paths = vector;
  auto in = std::make_unique<VFrame>(input.get_w(), input.get_h(), input.get_color_model());
  in->copy_from(&input);
  auto out = std::make_unique<VFrame>(input.get_w(), input.get_h(), input.get_color_model());
  if (separate) {
    out->clear_frame();
    EXPECT_EQ(host.process_realtime(in.get(), out.get(), 0), 0);
    EXPECT_TRUE(in->equals(&input)) << "the input is left as it was";
    return out;
  }
  EXPECT_EQ(host.process_realtime(in.get(), in.get(), 0), 0);
  return in;
}

bool has_wide_paths() {
#ifdef NRV_HAVE_AVX512_PATHS
  return yuv_vector512_usable();
#else
  return false;
#endif
}

const int kModels[] = {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT};

TEST(ToneCurveVector, WidthsAroundTheVectorWidths) {
  if (!has_wide_paths() && !byte_tables_vectorised()) GTEST_SKIP() << "no vector forms here";
  for (int model : kModels)
    for (int w = 1; w <= 70; w++) {
      VFrame input(w, 3, model);
      fill_noise(&input, (uint32_t)(w * 131 + model));
      const auto scalar = curve(input, 0, false);
      EXPECT_FALSE(scalar->equals(&input)) << KT_CModels::name(model) << " width " << w;
      for (bool separate : {false, true})
        EXPECT_TRUE(curve(input, 1, separate)->equals(scalar.get()))
            << KT_CModels::name(model) << " width " << w << (separate ? " separate" : " in place");
    }
}

TEST(ToneCurveVector, EveryEightBitValue) {
  // RGB: every value in every component (the rows shifted against each
  // other); YUV: every triple.
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888}) {
    const bool yuv = model == BC_YUV888;
    VFrame input(yuv ? 4096 : 256, yuv ? 4096 : 4, model);
    const int n = KT_CModels::components(model);
    for (int y = 0; y < input.get_h(); y++) {
      uint8_t* row = input.get_row(y);
      for (int x = 0; x < input.get_w(); x++)
        for (int c = 0; c < n; c++) {
          const long i = (long)y * input.get_w() + x;
          row[x * n + c] = yuv ? (uint8_t)(i >> (8 * c)) : (uint8_t)(x * (2 * c + 1) + 37 * y);
        }
    }
    EXPECT_TRUE(curve(input, 1, false)->equals(curve(input, 0, false).get())) << KT_CModels::name(model);
  }
}

TEST(ToneCurveVector, SplitFramesAndSeparateOutputs) {
  // The split leaves the pixels right of the diagonal as read, also when
  // the output is a separate frame.
  for (int model : kModels) {
    VFrame input(37, 29, model);
    fill_noise(&input, 7);
    const auto scalar = curve(input, 0, false, 1);
    EXPECT_TRUE(curve(input, 0, true, 1)->equals(scalar.get())) << KT_CModels::name(model);
    EXPECT_TRUE(curve(input, 1, true, 1)->equals(scalar.get())) << KT_CModels::name(model);
    EXPECT_TRUE(curve(input, 1, false, 1)->equals(scalar.get())) << KT_CModels::name(model);
    const long bytes = KT_CModels::calculate_pixelsize(model);
    for (int y = 0; y < input.get_h(); y++) {
      const int end = y * input.get_w() / input.get_h();
      EXPECT_EQ(memcmp(scalar->get_row(y) + end * bytes, input.get_row(y) + end * bytes,
                       (input.get_w() - end) * bytes),
                0)
          << KT_CModels::name(model) << " row " << y;
    }
  }
}

TEST(ToneCurveVector, FloatsAcrossTheTable) {
  // About a million floats from -0.12 up to 1.3, evenly by their bits, with
  // their negatives near 0: each position of the table and the quotient that
  // finds it as the per-pixel form has them.
  std::vector<float> values;
  uint32_t top, bottom;
  const float high = 1.3f, low = 0x1p-30f;
  memcpy(&top, &high, 4);
  memcpy(&bottom, &low, 4);
  for (uint32_t bits = bottom; bits <= top; bits += 251) {
    float x;
    memcpy(&x, &bits, 4);
    values.push_back(x);
    if (x <= 0.12f) values.push_back(-x);
  }
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    const int n = KT_CModels::components(model), w = 1021;
    const int h = (int)((values.size() + 3 * w - 1) / (3 * w));
    VFrame input(w, h, model);
    for (int y = 0; y < h; y++) {
      float* row = (float*)input.get_row(y);
      for (int x = 0; x < w; x++)
        for (int c = 0; c < n; c++) {
          const size_t i = ((size_t)y * w + x) * 3 + c;
          row[x * n + c] = c == 3 ? 0.5f : values[i % values.size()];
        }
    }
    const auto scalar = curve(input, 0, false);
    for (int vector : {1, 2})
      if (vector == 2 || has_wide_paths())
        EXPECT_TRUE(curve(input, vector, false)->equals(scalar.get())) << KT_CModels::name(model) << " " << vector;
  }
}

// Float frames of 8-bit codes k / 255 (a frame converted from 8 bits), whose
// vector forms (the 512-bit one and that of processors without it, 2) take
// their results from the curves of the 256 codes: every
// code in every channel, and codes with some lanes of other values (the
// neighbouring floats of a code, -0, outside 0 .. 1, far, no number) in one
// channel or another, at widths around the vector width.
TEST(ToneCurveVector, FloatsOfEightBitCodes) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float others[] = {std::nextafter(128 / 255.0f, 1.0f), std::nextafter(1 / 255.0f, 0.0f), -0.0f,
                          -1 / 255.0f, 256 / 255.0f, 1e30f, -1e30f, inf, -inf, nan, 0.3f,
                          std::numeric_limits<float>::denorm_min()};
  const int n_others = (int)(sizeof(others) / sizeof(others[0]));
  // Which component holds the other values (-1: none), and one pixel in how many.
  const struct {
    int channel, one_in;
  } cases[] = {{-1, 1}, {0, 37}, {1, 29}, {2, 23}, {0, 3}, {2, 5}};
  // Three curves that differ, one for all (a value curve), the identity;
  // the separate outputs of the widths whose rows are whole multiples of 64
  // bytes are written past the cache, the others not.
  for (const char* curves : {kCurves, kValueCurve, kDefaults})
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (const auto& c : cases)
      for (int w : {1, 15, 16, 17, 31, 32, 33, 47, 48, 49, 64, 256}) {
        const int n = KT_CModels::components(model), h = w < 256 ? 5 : 256;
        VFrame input(w, h, model);
        for (int y = 0; y < h; y++) {
          float* row = (float*)input.get_row(y);
          for (int x = 0; x < w; x++)
            for (int k = 0; k < n; k++) {
              const int code = (x * (2 * k + 1) + 37 * y) & 255;
              const long i = (long)y * w + x;
              row[x * n + k] = k == c.channel && i % c.one_in == 0 ? others[(i / c.one_in) % n_others]
                                                                     : (float)code / 255.0f;
            }
        }
        const auto scalar = curve(input, 0, false, 0, curves);
        for (int vector : {1, 2})
        for (bool separate : {false, true}) {
          if (vector == 1 && !has_wide_paths()) continue;
          std::string where;
          EXPECT_TRUE(same_pixel_bits(curve(input, vector, separate, 0, curves).get(), scalar.get(), &where))
              << KT_CModels::name(model) << " channel " << c.channel << " one in " << c.one_in << " width " << w
              << " tier " << vector << (separate ? " separate" : " in place") << " at " << where
              << (curves == kCurves ? " three curves" : curves == kValueCurve ? " value curve" : " defaults");
        }
      }
}

TEST(ToneCurveVector, FarFloatValues) {
  // Defaults (the identity curve, held to 0 .. 1): past the top the last
  // entry, 1; below the bottom and no number the first, 0.  Far values once
  // read past the end of the table.
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float in, out;
  } cases[] = {{inf, 1}, {1e30f, 1}, {3e9f, 1}, {2.5e4f, 1}, {1.2f, 1}, {-inf, 0},
               {-1e30f, 0}, {-0.5f, 0}, {nan, 0}, {0.5f, 0.5f}};
  for (int vector : {0, 1, 2}) {
    const int w = 40;  // several vector steps
    VFrame frame(w, 1, BC_RGB_FLOAT);
    float* row = (float*)frame.get_row(0);
    for (int i = 0; i < w * 3; i++) row[i] = cases[i % 10].in;
    TestHost host;
    HistogramMain* plugin = static_cast<HistogramMain*>(host.create(new_plugin));
    plugin->vector_paths = vector;
    ASSERT_EQ(host.process_realtime(&frame, &frame, 0), 0);
    for (int i = 0; i < w * 3; i++)
      EXPECT_NEAR(row[i], cases[i % 10].out, 1e-4) << "input " << cases[i % 10].in << " vector " << vector;
  }
}

}  // namespace
