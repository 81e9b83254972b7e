#include "pixelmemo512.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifdef NRV_HAVE_AVX512_PATHS

namespace {

// A kernel written here: each pixel's three components into three bytes
// that hang on all three (a fourth component is set to 0x5a, which the memo
// must not carry into the row), counting the pixels it is handed.
uint32_t result_of(uint32_t pixel) {
  uint32_t h = pixel * 0x2545F491u;
  h ^= h >> 15;
  h *= 0x9E3779B1u;
  return (h ^ h >> 13) & 0xffffffu;
}

template <int N>
struct Kernel {
  long handed = 0;
  void operator()(uint8_t* pixels, int n) {
    EXPECT_EQ(n % 16, 0);
    handed += n;
    for (int i = 0; i < n; i++) {
      uint8_t* q = pixels + (long)i * N;
      const uint32_t out = result_of(q[0] | q[1] << 8 | q[2] << 16);
      q[0] = (uint8_t)out, q[1] = (uint8_t)(out >> 8), q[2] = (uint8_t)(out >> 16);
      if (N == 4) q[3] = 0x5a;
    }
  }
};

// Pixels i of the list through the memo against the kernel's results: the
// first whole sixteens of each row of w, the rest left as they were, the
// fourth component kept.
template <int N>
void check_rows(const std::vector<uint32_t>& triples, int w, uint32_t* memo, Kernel<N>& kernel,
                resultmemo512::UseOf<uint32_t>& use) {
  const int h = (int)(triples.size() / w);
  std::vector<uint8_t> row((size_t)w * N);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const uint32_t t = triples[(size_t)y * w + x];
      for (int c = 0; c < 3; c++) row[x * N + c] = (uint8_t)(t >> 8 * c);
      if (N == 4) row[x * N + 3] = (uint8_t)(x * 7 + y);
    }
    const int done = pixelmemo512::row<N>(row.data(), w, memo, use, [&](uint8_t* p, int n) { kernel(p, n); });
    ASSERT_EQ(done, w / 16 * 16);
    for (int x = 0; x < w; x++) {
      const uint32_t t = triples[(size_t)y * w + x], want = x < done ? result_of(t) : t;
      const uint8_t* q = row.data() + x * N;
      ASSERT_EQ((uint32_t)(q[0] | q[1] << 8 | q[2] << 16), want) << "pixel " << x << " of row " << y;
      if (N == 4) {
        ASSERT_EQ(q[3], (uint8_t)(x * 7 + y)) << "pixel " << x << " of row " << y;
      }
    }
  }
}

template <int N>
void every_slot_and_collisions() {
  Kernel<N> kernel;
  std::vector<uint32_t> memo(pixelmemo512::kSlots);
  pixelmemo512::fill<N>(memo.data(), [&](uint8_t* p, int n) { kernel(p, n); });
  EXPECT_EQ(kernel.handed, pixelmemo512::kSlots);
  for (uint32_t s = 0; s < (uint32_t)pixelmemo512::kSlots; s++) ASSERT_EQ(memo[s], result_of(s)) << "slot " << s;
  // Rows of 1024 pixels: 512 met for the first time, every third component
  // with two pixels on one slot (the third components c2 and 255 - c2), then
  // the same 512 in another order.
  std::vector<uint32_t> triples;
  for (uint32_t first = 0; first < 1u << 24; first += 0x10101u * 3) {
    std::vector<uint32_t> met;
    for (uint32_t c2 = 0; c2 < 256; c2++) {
      const uint32_t pixel = ((first + c2 * 0x1357u) & 0xffffu) | c2 << 16;
      const uint32_t other = (pixelmemo512::slot_of(pixel) ^ pixelmemo512::mix(255 - c2)) | (255 - c2) << 16;
      EXPECT_EQ(pixelmemo512::slot_of(other), pixelmemo512::slot_of(pixel));
      met.push_back(pixel);
      met.push_back(other);
    }
    for (uint32_t t : met) triples.push_back(t);
    for (int i = 0; i < 512; i++) triples.push_back(met[i * 5 % 512]);
  }
  for (int w : {1024, 15, 16, 17, 33, 64, 300}) {
    SCOPED_TRACE(std::to_string(N) + " bytes a pixel, width " + std::to_string(w));
    std::vector<uint32_t> cut(triples.begin(), triples.begin() + triples.size() / w * w);
    resultmemo512::UseOf<uint32_t> use(memo.data());
    kernel.handed = 0;
    check_rows<N>(cut, w, memo.data(), kernel, use);
    // Every pixel looked up is counted, and those not found were handed to
    // the kernel (in whole sixteens).
    EXPECT_EQ(use.tried, (long)(cut.size() / w) * (w / 16 * 16));
    EXPECT_GE(kernel.handed, use.tried - use.found);
    EXPECT_LT(kernel.handed, use.tried - use.found + 16 * (long)(cut.size() / w) + 16);
    if (w >= 16) {
      EXPECT_GT(use.found, 0);
    }
  }
}

// The memo against the kernel written here, pixel by pixel: every slot
// filled with its own pixel's result, rows that mix pixels found, pixels
// missed and pixels that take each other's slots, at widths around the
// sixteen pixels of a step (the rest of a row is left to the caller).
TEST(PixelMemo512, ResultsOfTheKernelPixelByPixel) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512";
  every_slot_and_collisions<3>();
  every_slot_and_collisions<4>();
}

// The kept memo is made on the second call in a row with the same settings,
// kept for them, and made again for others only once they come twice.
TEST(PixelMemo512, KeptForSettingsMetTwiceInARow) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512";
  struct Key {
    float amount;
    int kind;
  };
  pixelmemo512::Kept<Key> kept;
  Kernel<4> kernel;
  auto work = [&](uint8_t* p, int n) { kernel(p, n); };
  EXPECT_EQ(kept.memo_for<4>(Key{0.5f, 1}, work), nullptr);
  EXPECT_EQ(kernel.handed, 0);
  uint32_t* memo = kept.memo_for<4>(Key{0.5f, 1}, work);
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(kernel.handed, pixelmemo512::kSlots);
  EXPECT_EQ(kept.memo_for<4>(Key{0.5f, 1}, work), memo);
  EXPECT_EQ(kernel.handed, pixelmemo512::kSlots);
  EXPECT_EQ(kept.memo_for<4>(Key{0.5f, 2}, work), nullptr);
  EXPECT_EQ(kept.memo_for<4>(Key{0.25f, 1}, work), nullptr);
  EXPECT_EQ(kept.memo_for<4>(Key{0.5f, 1}, work), memo);
  EXPECT_NE(kept.memo_for<4>(Key{0.25f, 1}, work), nullptr);
  EXPECT_EQ(kernel.handed, 2 * pixelmemo512::kSlots);
}

}  // namespace

#endif
