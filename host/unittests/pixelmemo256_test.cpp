#include "pixelmemo256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#ifdef NRV_HAVE_AVX2_PATHS

namespace {

// A kernel written here: each pixel's three components into three bytes
// that hang on all three, and a fourth component that hangs on them too,
// counting the pixels it is handed.
uint32_t result_of(uint32_t pixel) {
  uint32_t h = pixel * 0x2545F491u;
  h ^= h >> 15;
  h *= 0x9E3779B1u;
  return h ^ h >> 13;
}

template <int N>
struct Kernel {
  static constexpr int n = N;
  long handed = 0;
  void operator()(uint8_t* pixels, int n) {
    EXPECT_GT(n, 0);
    handed += n;
    for (int i = 0; i < n; i++) {
      uint8_t* q = pixels + (long)i * N;
      const uint32_t out = result_of(q[0] | q[1] << 8 | q[2] << 16);
      q[0] = (uint8_t)out, q[1] = (uint8_t)(out >> 8), q[2] = (uint8_t)(out >> 16);
      if (N == 4) q[3] = (uint8_t)(out >> 24);
    }
  }
};

struct Memos {
  std::vector<uint32_t> direct = std::vector<uint32_t>(pixelmemo256::kSlots, 0);
  pixelmemo256::Use use_direct{direct.data()};
  long found() const { return use_direct.found; }
  long tried() const { return use_direct.tried; }
};

// Rows of w pixels of the list through the memo against the kernel's own
// results, the fourth component kept.
template <int N>
void check_rows(const std::vector<uint32_t>& triples, int w, Memos& memos, Kernel<N>& kernel) {
  const int h = (int)(triples.size() / w);
  std::vector<uint8_t> row((size_t)w * N);
  auto work = [&](uint8_t* p, int n) { kernel(p, n); };
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const uint32_t t = triples[(size_t)y * w + x];
      for (int c = 0; c < 3; c++) row[x * N + c] = (uint8_t)(t >> 8 * c);
      if (N == 4) row[x * N + 3] = (uint8_t)(x * 7 + y);
    }
    ASSERT_EQ(pixelmemo256::row<N>(row.data(), w, memos.direct.data(), memos.use_direct, work), w);
    for (int x = 0; x < w; x++) {
      const uint32_t want = result_of(triples[(size_t)y * w + x]);
      const uint8_t* q = row.data() + x * N;
      ASSERT_EQ((uint32_t)(q[0] | q[1] << 8 | q[2] << 16), want & 0xffffff) << "pixel " << x << " of row " << y;
      if (N == 4) {
        ASSERT_EQ(q[3], (uint8_t)(x * 7 + y)) << "pixel " << x << " of row " << y;
      }
    }
  }
}

// Both pixel sizes.
template <class F>
void for_both_sizes(const F& f) {
  f(Kernel<3>());
  f(Kernel<4>());
}

// Distinct pixels met cold (every one worked out, none found) and then
// again in another order, warm (every one found, none worked out): the 2^16
// pixels of one c2, which take slots of their own, none of them a pixel
// whose slot the filling gave.  The memo starts filled with the result of
// each slot's own pixel.
TEST(PixelMemo256, DistinctPixelsColdAndWarm) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2";
  for_both_sizes([](auto kernel) {
    constexpr int N = decltype(kernel)::n;
    SCOPED_TRACE(testing::Message() << N << "-byte pixels");
    Memos memos;
    const uint32_t count = 1u << 16, base = 0x410000u;
    pixelmemo256::fill<N>(memos.direct.data(), [&](uint8_t* p, int n) { kernel(p, n); });
    EXPECT_EQ(kernel.handed, pixelmemo256::kSlots);
    for (uint32_t s = 0; s < (uint32_t)pixelmemo256::kSlots; s++)
      ASSERT_EQ(memos.direct[s], result_of(s) & 0xffffff) << "slot " << s;
    kernel.handed = 0;
    std::vector<uint32_t> cold, warm;
    for (uint32_t i = 0; i < count; i++) {
      cold.push_back(base + (i * 0x9E37u) % count);
      warm.push_back(base + (i * 0x2545u + 7) % count);
    }
    check_rows<N>(cold, 1024, memos, kernel);
    EXPECT_EQ(kernel.handed, (long)count);
    EXPECT_EQ(memos.found(), 0);
    kernel.handed = 0;
    check_rows<N>(warm, 1000, memos, kernel);
    EXPECT_EQ(kernel.handed, 0);
    EXPECT_EQ(memos.found(), memos.tried() - (long)count);
  });
}

// Few colours under grain, so that most pixels are found and steps mix
// pixels found and missed; rows of widths around the step of eight (the
// 3-byte steps stop four bytes short of a row's end) and around and beyond
// the list's length, a pixel coming twice in one list, pixels on the slots
// of others.
TEST(PixelMemo256, GrainAtManyWidths) {
  if (!avx2_usable()) GTEST_SKIP() << "no AVX2";
  std::mt19937 random(7);
  for (int w : {1, 2, 7, 8, 9, 10, 11, 12, 15, 16, 17, 31, 33, 40, 255, 256, 257, 513, 1920}) {
    std::vector<uint32_t> triples((size_t)w * 6);
    for (auto& t : triples) {
      const uint32_t base = (random() % 4) * 0x304050u + 0x203040u;
      t = base + (random() % 5) + (random() % 5 << 8) + (random() % 5 << 16);
    }
    for_both_sizes([&](auto kernel) {
      constexpr int N = decltype(kernel)::n;
      SCOPED_TRACE(testing::Message() << "width " << w << ", " << N << "-byte pixels");
      Memos memos;
      pixelmemo256::fill<N>(memos.direct.data(), [&](uint8_t* p, int n) { kernel(p, n); });
      check_rows<N>(triples, w, memos, kernel);
    });
  }
}

}  // namespace

#endif
