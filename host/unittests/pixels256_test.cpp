/*
 * Checks the four-lane AVX2 loads and stores of pixels256 against plain scalar code, for integer
 * and floating-point colour models. The load half fills a frame with noise, takes pixel pairs at
 * chosen coordinates and compares the lanes with the same components read one at a time. The store
 * half writes four pixels from doubles and compares the buffer with ordinary C++ casts. Both
 * halves are templates on the model's type, which cmodel_dispatch supplies for a run-time model
 * number. Nothing is compiled unless NRV_HAVE_AVX2_PATHS is defined.
 */
#include "pixels256.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testsupport.h"
#include "vframe.h"

#ifdef NRV_HAVE_AVX2_PATHS

namespace {

// Component c of pixel (x, y) in the model's own type, read by hand.
template <class M>
double component(const VFrame* frame, int x, int y, int c) {
  using T = typename M::type;
  T value;
  // The pointer moves in bytes, so the component index is scaled by sizeof(T); memcpy then reads a
  // T without asking for alignment.
  memcpy(&value, frame->get_row(y) + ((long)x * M::components + c) * sizeof(T), sizeof(T));
  return (double)value;
}

// A mask of four 64-bit lanes from the low four bits.
NRV_AVX2 __m256i lane_mask(unsigned bits) {
  // Each lane keeps its own bit and is compared with zero, giving all ones or all zeros. For bits
  // = 5 the AND leaves 1, 0, 4, 0, so lanes 0 and 2 are set.
  return _mm256_cmpgt_epi64(
      _mm256_and_si256(_mm256_set1_epi64x(bits), _mm256_setr_epi64x(1, 2, 4, 8)),
      _mm256_setzero_si256());
}

// The taps of every pair of the frame's rows, the first and the last
// among them, with varied masks: the pair's left or right pixel as each
// side's mask has the lane, 0 outside k.
template <class M>
NRV_AVX2 void check_taps(int w, int h, long padding) {
  constexpr int N = M::components;
  // A padded line is longer than its pixels, 16 * 3 + 24 = 72 bytes for 16 three-byte pixels, so
  // offsets that ignored the real line length would miss from the second row on.
  const long bpl = padding ? (long)w * M::pixel_size + padding : -1;
  const float far[] = {NAN, INFINITY, -INFINITY, 1e30f, -0.0f, 1e-40f};
  VFrame frame(w, h, M::model, bpl);
  fill_noise(&frame, 31 + w, far, 6, 3);
  std::mt19937 random(7);
  // A row has w - 1 neighbouring pairs, so w must be at least 2; at width 1 the loop would pass
  // without checking anything.
  const int pairs = (w - 1) * h;
  for (int first = 0; first < pairs; first += 3) {
    alignas(32) int64_t xs[4], ys[4];
    for (int l = 0; l < 4; l++) {
      // Lane 3 walks back from the last pair while the others go forward. A 7x3 frame has 18
      // pairs: first = 0 gives pairs 0, 3, 6 and 17, and 17 becomes x = 5, y = 2, whose right
      // pixel is the frame's last.
      const int p = l == 3 ? pairs - 1 - first % pairs : (first + l * 3) % pairs;
      xs[l] = p % (w - 1), ys[l] = p / (w - 1);
    }
    const unsigned k = first % 4 == 0 ? 0xf : (unsigned)(random() & 0xf);
    const unsigned right0 = (unsigned)(random() & 0xf), right1 = (unsigned)(random() & 0xf);
    const __m256i offsets =
        pixels256::offsets(_mm256_load_si256((const __m256i*)xs), _mm256_load_si256((const __m256i*)ys),
                           frame.get_bytes_per_line(), M::pixel_size);
    __m256d taps[2][N];
    // The base is row 0 for all lanes, so other rows are reached through the offsets alone, while
    // the expected value comes from get_row(y).
    pixels256::load_taps<M>(frame.get_row(0), offsets, lane_mask(k), lane_mask(right0),
                            lane_mask(right1), taps[0], taps[1]);
    for (int side = 0; side < 2; side++)
      for (int c = 0; c < N; c++) {
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, taps[side][c]);
        const unsigned right = side ? right1 : right0;
        for (int l = 0; l < 4; l++) {
          const double expected =
              (k >> l & 1) ? component<M>(&frame, (int)xs[l] + (right >> l & 1), (int)ys[l], c) : 0.0;
          // Comparing bytes tells -0.0 from 0.0; two NaNs count as alike whatever their bits.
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
  std::vector<double> values = {0, -0.0, 0.5, 1, 0.999999999, 1.5, 2.25, 127.5, 128};
  for (double v : {1.0, 2.0, 255.0, 256.0, 65535.0, (double)max})
    values.push_back(std::nextafter(v, 0.0));
  values.push_back(max);
  values.push_back(max - 0.5);
  if (is_float) {
    for (double v : {(double)NAN, -(double)NAN, (double)INFINITY, -(double)INFINITY, 1e300, -1e300,
                     1e-310, -1e-45, 3.4028235e38, 0.1, -0.3, 1.0000000596046448})
      values.push_back(v);
  }
  std::mt19937 random(9);
  std::uniform_real_distribution<double> spread(is_float ? -2.0 : 0.0, is_float ? 2.0 : max + 0.99);
  for (int i = 0; i < 200; i++) values.push_back(spread(random));
  return values;
}

// Four pixels written as the scalar casts have them, and nothing after.
template <class M, bool ViaFloat>
NRV_AVX2 void check_stores() {
  using T = typename M::type;
  constexpr int N = M::components;
  const std::vector<double> values = store_values(M::is_float, M::max);
  const int count = (int)values.size();
  for (int first = 0; first < count; first += 3) {
    __m256d comps[N];
    // Four elements follow the pixels and start alike in both arrays. With three components they
    // are elements 12 to 15, holding 19 to 22, and a store that runs past the fourth pixel shows
    // there.
    T expected[4 * N + 4], out[4 * N + 4];
    for (int e = 0; e < 4 * N + 4; e++) expected[e] = out[e] = (T)(7 + e);
    for (int c = 0; c < N; c++) {
      alignas(32) double lanes[4];
      for (int l = 0; l < 4; l++) {
        const double v = values[(first + l * N + c * 5) % count];
        lanes[l] = v;
        // Float models take this branch first, so ViaFloat does not change what is expected of
        // them. For integers the paths differ: the double just below 256 truncates to 255, but as
        // a float it is 256, whose low byte is 0 in an 8-bit type.
        if constexpr (M::is_float) expected[l * N + c] = (float)v;
        else if constexpr (ViaFloat) expected[l * N + c] = (T)(int)(float)v;
        else expected[l * N + c] = (T)(int)v;
      }
      comps[c] = _mm256_load_pd(lanes);
    }
    pixels256::store<M, ViaFloat>(out, comps);
    for (int e = 0; e < 4 * N + 4; e++) {
      const bool alike = !memcmp(&out[e], &expected[e], sizeof(T)) ||
                         (M::is_float && std::isnan((double)out[e]) && std::isnan((double)expected[e]));
      ASSERT_TRUE(alike) << KT_CModels::name(M::model) << " via float " << ViaFloat << " element "
                         << e << " from value " << first << ": " << (double)out[e] << " for "
                         << (double)expected[e];
    }
  }
}

const int kModels[] = {BC_RGB888,   BC_RGBA8888, BC_RGB161616,    BC_RGBA16161616, BC_YUV888,
                       BC_YUVA8888, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT,    BC_RGBA_FLOAT};

TEST(Pixels256, TapsOfEveryModelsPairsAsDoublesAndZeroOutsideTheMask) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2";
  struct Size {
    int w, h;
    long padding;
  } sizes[] = {{2, 1, 0}, {2, 3, 0}, {3, 2, 0}, {7, 3, 0}, {17, 5, 0}, {16, 4, 24}, {9, 7, 12}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " padding " +
                 std::to_string(s.padding));
    for (int model : kModels) {
      cmodel_dispatch(model, [&](auto m) { check_taps<decltype(m)>(s.w, s.h, s.padding); });
      // An ASSERT in a helper returns from that helper only, so the test itself must look for the
      // failure before it goes on.
      if (HasFatalFailure()) return;
    }
  }
}

TEST(Pixels256, StoresConvertAsTheScalarCastsAndWriteOnlyFourPixels) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2";
  for (int model : kModels) {
    cmodel_dispatch(model, [&](auto m) {
      check_stores<decltype(m), false>();
      check_stores<decltype(m), true>();
    });
    if (HasFatalFailure()) return;
  }
}

}  // namespace

#endif
