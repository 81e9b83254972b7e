// floatpixels256: eight float pixels into registers of one component and
// back, bit for bit, with nothing read or written past them.

#include "floatpixels256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

#ifdef NRV_HAVE_AVX2_PATHS

// Eight pixels of N floats from p into lanes and the components out one
// register after another; the pixels written back to q.
template <int N>
NRV_AVX2 void through(const float* p, float* lanes, float* q) {
  __m256 r, g, b, a;
  floatpixels256::load8<N>(p, r, g, b, a);
  _mm256_storeu_ps(lanes, r);
  _mm256_storeu_ps(lanes + 8, g);
  _mm256_storeu_ps(lanes + 16, b);
  _mm256_storeu_ps(lanes + 24, a);
  floatpixels256::store8<N>(q, r, g, b, a);
}

template <int N>
void check_components() {
  // Guards of their own bits on both sides of the pixels read and written.
  float source[8 * N + 2], lanes[32], out[8 * N + 2];
  for (int i = 0; i < 8 * N + 2; i++) source[i] = 1000.0f + (float)i, out[i] = -1.0f;
  through<N>(source + 1, lanes, out + 1);
  for (int k = 0; k < 8; k++)
    for (int c = 0; c < N; c++) EXPECT_EQ(lanes[8 * c + k], source[1 + k * N + c]) << "pixel " << k << " component " << c;
  for (int i = 0; i < 8 * N; i++) EXPECT_EQ(out[1 + i], source[1 + i]) << "float " << i;
  EXPECT_EQ(out[0], -1.0f);
  EXPECT_EQ(out[8 * N + 1], -1.0f);
}

TEST(FloatPixels256, ComponentsIntoLanesAndBack) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2 here";
  check_components<3>();
  check_components<4>();
}

#endif

}  // namespace
