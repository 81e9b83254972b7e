/*
 * Tests the eight-lane AVX-512 loads and stores of pixels512 by comparing them with scalar reads
 * and casts. For loads, a noise-filled frame is read at scattered coordinates as single pixels, as
 * neighbouring pairs, and as two taps picked from a pair by masks. For stores, doubles near the
 * rounding edges go into a buffer whose tail must stay as it was. The tests turn a model number
 * into a type through cmodel_dispatch, run the templated checks on it and stop after a fatal
 * failure. The generators for masks and store values have fixed seeds, so a failure can be
 * repeated.
 */
#include "pixels512.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "testsupport.h"
#include "vframe.h"

#ifdef NRV_HAVE_AVX512_PATHS

namespace {

// Component c of pixel (x, y) in the model's own type, read by hand.
template <class M>
double component(const VFrame* frame, int x, int y, int c) {
  using T = typename M::type;
  T value;
  memcpy(&value, frame->get_row(y) + ((long)x * M::components + c) * sizeof(T), sizeof(T));
  return (double)value;
}

// Reads single pixels in batches of eight: a lane inside k must hold the pixel's component as a
// double, a lane outside it the fill value of that component.
template <class M>
NRV_AVX512 void check_loads(int w, int h, long padding) {
  constexpr int N = M::components;
  const long bpl = padding ? (long)w * M::pixel_size + padding : -1;
  // 1e-40f is subnormal in single precision but an ordinary double, and -0.0f differs from 0 by
  // its sign alone, so a careless widening could lose either.
  const float far[] = {NAN, INFINITY, -INFINITY, 1e30f, -0.0f, 1e-40f};
  VFrame frame(w, h, M::model, bpl);
  fill_noise(&frame, 21 + w, far, 6, 3);
  // A different value for each component shows a fill that lands in the wrong one.
  const double fill[4] = {-1, -2, -3, -4};
  std::mt19937 random(5);
  // Every pixel, from the first to the last, in eights with varied masks.
  const int pixels = w * h;
  for (int first = 0; first < pixels; first += 5) {
    alignas(64) int64_t xs[8], ys[8];
    for (int l = 0; l < 8; l++) {
      // Seven lanes go forward and wrap, the last comes back from the end. With 21 pixels (7x3)
      // and first = 5 the lanes take 5, 8, 11, 14, 17, 20, 2 and 15; pixel 15 is x = 1, y = 2.
      const int p = l == 7 ? pixels - 1 - first % pixels : (first + l * 3) % pixels;
      xs[l] = p % w, ys[l] = p / w;
    }
    // As first goes up by 5, the full mask comes at 0, 20, 40 and so on; the batches between draw
    // a random one.
    const __mmask8 k = first % 4 == 0 ? 0xff : (__mmask8)(random() & 0xff);
    const __m512i offsets = pixels512::offsets(_mm512_load_si512(xs), _mm512_load_si512(ys),
                                               frame.get_bytes_per_line(), M::pixel_size);
    __m512d comps[N];
    pixels512::load<M>(frame.get_row(0), offsets, k, fill, comps);
    for (int c = 0; c < N; c++) {
      alignas(64) double lanes[8];
      _mm512_store_pd(lanes, comps[c]);
      for (int l = 0; l < 8; l++) {
        const double expected =
            (k >> l & 1) ? component<M>(&frame, (int)xs[l], (int)ys[l], c) : fill[c];
        // The == takes -0.0 for 0.0, hence the separate sign test in the assertion. NaNs may
        // differ in payload, but their signs must agree too.
        const bool alike = lanes[l] == expected || (std::isnan(lanes[l]) && std::isnan(expected)) ||
                           !memcmp(&lanes[l], &expected, sizeof(double));
        ASSERT_TRUE(alike && std::signbit(lanes[l]) == std::signbit(expected))
            << KT_CModels::name(M::model) << " " << w << "x" << h << " lane " << l << " ("
            << xs[l] << "," << ys[l] << ") component " << c << ": " << lanes[l] << " for "
            << expected;
      }
    }
  }
}

// Loads left pixels together with their right neighbours, then sends the same offsets and mask
// through load_taps. It needs w of at least 2: a width of 1 has no pairs, and the loop would check
// nothing.
template <class M>
NRV_AVX512 void check_pair_loads(int w, int h, long padding) {
  constexpr int N = M::components;
  const long bpl = padding ? (long)w * M::pixel_size + padding : -1;
  const float far[] = {NAN, INFINITY, -INFINITY, 1e30f, -0.0f, 1e-40f};
  VFrame frame(w, h, M::model, bpl);
  fill_noise(&frame, 31 + w, far, 6, 3);
  std::mt19937 random(7);
  // Every pair of the frame's rows, from the first to the last.
  const int pairs = (w - 1) * h;
  for (int first = 0; first < pairs; first += 5) {
    alignas(64) int64_t xs[8], ys[8];
    for (int l = 0; l < 8; l++) {
      const int p = l == 7 ? pairs - 1 - first % pairs : (first + l * 3) % pairs;
      // Pairs are numbered by their left pixel, so the split is by w - 1, not w. In a 17x5 frame
      // the last of 80 pairs, 79, is x = 15, y = 4, and its right neighbour ends the frame.
      xs[l] = p % (w - 1), ys[l] = p / (w - 1);
    }
    const __mmask8 k = first % 4 == 0 ? 0xff : (__mmask8)(random() & 0xff);
    const __m512i offsets = pixels512::offsets(_mm512_load_si512(xs), _mm512_load_si512(ys),
                                               frame.get_bytes_per_line(), M::pixel_size);
    __m512d lo[N], hi[N];
    pixels512::load_pairs<M>(frame.get_row(0), offsets, k, lo, hi);
    for (int side = 0; side < 2; side++)
      for (int c = 0; c < N; c++) {
        alignas(64) double lanes[8];
        _mm512_store_pd(lanes, side ? hi[c] : lo[c]);
        for (int l = 0; l < 8; l++) {
          // What load_pairs leaves in lanes outside k is not checked; load_taps below must give 0
          // there.
          if (!(k >> l & 1)) continue;
          const double expected = component<M>(&frame, (int)xs[l] + side, (int)ys[l], c);
          const bool alike = !memcmp(&lanes[l], &expected, sizeof(double)) ||
                             (std::isnan(lanes[l]) && std::isnan(expected));
          ASSERT_TRUE(alike) << KT_CModels::name(M::model) << " " << w << "x" << h << " lane " << l
                             << " (" << xs[l] << "," << ys[l] << ") side " << side
                             << " component " << c << ": " << lanes[l] << " for " << expected;
        }
      }
    // The taps of each side: the pair's left or right pixel as the side's
    // mask has the lane, 0 outside k.
    const __mmask8 right0 = (__mmask8)(random() & 0xff), right1 = (__mmask8)(random() & 0xff);
    __m512d first_tap[N], second_tap[N];
    pixels512::load_taps<M>(frame.get_row(0), offsets, k, right0, right1, first_tap, second_tap);
    for (int side = 0; side < 2; side++)
      for (int c = 0; c < N; c++) {
        alignas(64) double lanes[8];
        _mm512_store_pd(lanes, side ? second_tap[c] : first_tap[c]);
        const __mmask8 right = side ? right1 : right0;
        for (int l = 0; l < 8; l++) {
          // With xs = 3 a clear right bit expects pixel 3 and a set one pixel 4. The sides have
          // separate masks, so both taps of a lane may be the same pixel.
          const double expected =
              (k >> l & 1) ? component<M>(&frame, (int)xs[l] + (right >> l & 1), (int)ys[l], c) : 0.0;
          const bool alike = !memcmp(&lanes[l], &expected, sizeof(double)) ||
                             (std::isnan(lanes[l]) && std::isnan(expected));
          ASSERT_TRUE(alike) << KT_CModels::name(M::model) << " " << w << "x" << h << " lane " << l
                             << " (" << xs[l] << "," << ys[l] << ") tap " << side << " right "
                             << (right >> l & 1) << " component " << c << ": " << lanes[l]
                             << " for " << expected;
        }
      }
  }
}

// Values about the conversions' edges: halves, the last double below a
// whole number (which single precision rounds up), and far values.
std::vector<double> store_values(bool is_float, int max) {
  // The integer casts truncate: 127.5 gives 127, and 0.999999999 gives 0 directly but 1 once it
  // has passed through float.
  std::vector<double> values = {0, -0.0, 0.5, 1, 0.999999999, 1.5, 2.25, 127.5, 128};
  for (double v : {1.0, 2.0, 255.0, 256.0, 65535.0, (double)max})
    values.push_back(std::nextafter(v, 0.0));
  values.push_back(max);
  values.push_back(max - 0.5);
  if (is_float) {
    // Kept from the integer models, as casting NaN or infinity to int is undefined. The last
    // value, 1 + 2^-24, lies halfway between two floats and rounds to the even one, 1.
    for (double v : {(double)NAN, -(double)NAN, (double)INFINITY, -(double)INFINITY, 1e300, -1e300,
                     1e-310, -1e-45, 3.4028235e38, 0.1, -0.3, 1.0000000596046448})
      values.push_back(v);
  }
  std::mt19937 random(9);
  // The top of the integer range still truncates to max, through float as well: 255.99 gives 255.
  std::uniform_real_distribution<double> spread(is_float ? -2.0 : 0.0, is_float ? 2.0 : max + 0.99);
  for (int i = 0; i < 200; i++) values.push_back(spread(random));
  return values;
}

// Each register holds one component of eight pixels while the buffer is interleaved, so lane l of
// component c belongs at element l * N + c.
template <class M, bool ViaFloat>
NRV_AVX512 void check_stores() {
  using T = typename M::type;
  constexpr int N = M::components;
  const std::vector<double> values = store_values(M::is_float, M::max);
  const int count = (int)values.size();
  for (int first = 0; first < count; first += 3) {
    __m512d comps[N];
    T expected[8 * N + 4], out[8 * N + 4];
    // Both arrays start with the same pattern, so the four elements after the pixels match only if
    // the store leaves them alone. With N = 4 those are elements 32 to 35, holding 39 to 42.
    for (int e = 0; e < 8 * N + 4; e++) expected[e] = out[e] = (T)(7 + e);
    for (int c = 0; c < N; c++) {
      alignas(64) double lanes[8];
      for (int l = 0; l < 8; l++) {
        // The modulo lets every start fill all lanes, wrapping at the list's end. For N = 3 and
        // first = 0, lane 2 of component 1 takes values[11].
        const double v = values[(first + l * N + c * 5) % count];
        lanes[l] = v;
        if constexpr (M::is_float) expected[l * N + c] = (float)v;
        else if constexpr (ViaFloat) expected[l * N + c] = (T)(int)(float)v;
        else expected[l * N + c] = (T)(int)v;
      }
      comps[c] = _mm512_load_pd(lanes);
    }
    pixels512::store<M, ViaFloat>(out, comps);
    for (int e = 0; e < 8 * N + 4; e++) {
      const bool alike = !memcmp(&out[e], &expected[e], sizeof(T)) ||
                         (M::is_float && std::isnan((double)out[e]) && std::isnan((double)expected[e]));
      ASSERT_TRUE(alike) << KT_CModels::name(M::model) << " via float " << ViaFloat << " element "
                         << e << " from value " << first << ": " << (double)out[e] << " for "
                         << (double)expected[e];
    }
  }
}

TEST(Pixels512, LoadsEveryModelsPixelsAndPairsAsDoublesAndFillsLanesOutsideTheMask) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512";
  struct Size {
    // Width 1 serves the single loads alone, as the pair check is skipped for it. The two padded
    // sizes leave a gap between one row's pixels and the next.
    int w, h;
    long padding;
  } sizes[] = {{2, 1, 0}, {1, 2, 0}, {1, 9, 0}, {7, 3, 0}, {17, 5, 0}, {16, 4, 24}, {9, 7, 12}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " padding " +
                 std::to_string(s.padding));
    for (int model : {BC_RGB888, BC_RGBA8888, BC_RGB161616, BC_RGBA16161616, BC_YUV888,
                      BC_YUVA8888, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
      cmodel_dispatch(model, [&](auto m) {
        check_loads<decltype(m)>(s.w, s.h, s.padding);
        if (s.w >= 2) check_pair_loads<decltype(m)>(s.w, s.h, s.padding);
      });
      if (HasFatalFailure()) return;
    }
  }
}

TEST(Pixels512, StoresConvertAsTheScalarCastsAndWriteOnlyEightPixels) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512";
  for (int model : {BC_RGB888, BC_RGBA8888, BC_RGB161616, BC_RGBA16161616, BC_YUV888,
                    BC_YUVA8888, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    cmodel_dispatch(model, [&](auto m) {
      check_stores<decltype(m), false>();
      check_stores<decltype(m), true>();
    });
    if (HasFatalFailure()) return;
  }
}

}  // namespace

#endif
