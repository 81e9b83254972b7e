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
template <int N, class Layout = pixelmemo512::Direct>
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
    const int done =
        pixelmemo512::row<N, Layout>(row.data(), w, memo, use, [&](uint8_t* p, int n) { kernel(p, n); });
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

// The pixel whose 20 bits of c0, c1 / 2 and c2 / 8 (c0 << 12 | c1 / 2 << 5 |
// c2 / 8) are key, with the low bits of c1 and c2 of pixel.
uint32_t pixel_of_key(uint32_t key, uint32_t pixel) {
  const uint32_t c0 = key >> 12, c1 = (key >> 5 & 0x7f) << 1 | (pixel >> 8 & 1), c2 = (key & 0x1f) << 3 | (pixel >> 16 & 7);
  return c0 | c1 << 8 | c2 << 16;
}

// The Lines layout: an empty memo, rows of pixels met for the first time
// with, for each, another pixel on its slot under another tag (its 20 bits
// of c0, c1 / 2, c2 / 8 moved by m / odd mod 2^20, which moves their hash by
// m within the line), then the same pixels again in another order.
template <int N>
void lines_slots_and_collisions() {
  using Lines = pixelmemo512::Lines;
  Kernel<N> kernel;
  std::vector<uint32_t> memo(Lines::kSlots, 0);
  // The inverse of the hash's odd number mod 2^20, by Newton's steps.
  uint32_t inverse = Lines::kOdd;
  for (int i = 0; i < 5; i++) inverse *= 2 - Lines::kOdd * inverse;
  inverse &= 0xfffff;
  ASSERT_EQ(Lines::kOdd * inverse & 0xfffff, 1u);
  std::vector<uint32_t> triples;
  uint32_t seed = 5;
  for (int block = 0; block < 64; block++) {
    std::vector<uint32_t> met;
    for (int i = 0; i < 256; i++) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t pixel = seed >> 8;
      const uint32_t key = (pixel & 0xff) << 12 | (pixel >> 9 & 0x7f) << 5 | (pixel >> 19 & 0x1f);
      const uint32_t h = key * Lines::kOdd & 0xfffff;
      const uint32_t m = (h & 0x7f) < 64 ? 1 + (seed & 31) : 0xfffff - (seed & 31);
      const uint32_t other = pixel_of_key((key + m * inverse) & 0xfffff, pixel);
      EXPECT_EQ(Lines::slot_of(other), Lines::slot_of(pixel));
      EXPECT_NE(Lines::tag_of(other), Lines::tag_of(pixel));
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
    check_rows<N, Lines>(cut, w, memo.data(), kernel, use);
    EXPECT_EQ(use.tried, (long)(cut.size() / w) * (w / 16 * 16));
    EXPECT_GE(kernel.handed, use.tried - use.found);
    EXPECT_LT(kernel.handed, use.tried - use.found + 16 * (long)(cut.size() / w) + 16);
    if (w >= 16) {
      EXPECT_GT(use.found, 0);
    }
  }
  // Every entry kept is some pixel's: the tag's top bit set, or unused (0).
  for (uint32_t e : memo) ASSERT_TRUE(e == 0 || (e >> 31) == 1u);
}

// The Lines layout against the kernel written here, from an empty memo:
// pixels found, missed and on each other's slots, at widths around the
// sixteen pixels of a step.  An unused entry is no pixel's result: a memo
// of zeros finds nothing, not even the pixels whose result is 0.
TEST(PixelMemo512, LinesResultsOfTheKernelPixelByPixel) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512";
  lines_slots_and_collisions<3>();
  lines_slots_and_collisions<4>();
  std::vector<uint32_t> empty(pixelmemo512::Lines::kSlots, 0);
  std::vector<uint8_t> row(64 * 3, 0);
  resultmemo512::UseOf<uint32_t> use(empty.data());
  long handed = 0;
  pixelmemo512::row<3, pixelmemo512::Lines>(row.data(), 64, empty.data(), use, [&](uint8_t* p, int n) {
    handed += n;
    for (int i = 0; i < 3 * n; i++) p[i] = 7;
  });
  EXPECT_EQ(use.found, 0);
  EXPECT_GE(handed, 1);
  for (uint8_t b : row) ASSERT_EQ(b, 7);
}

// The Pairs layout against the kernel written here: a memo filled by
// fill_pairs (both entries of every bucket its pixel of tag 0's result),
// then rows where each pixel has one or two others in its bucket (their
// products by the odd number moved within the bucket's 256), met in turns,
// at widths around the sixteen pixels of a step.  Two pixels of a bucket
// stay side by side: met again, all of them are found.
template <int N>
void pairs_buckets_and_collisions() {
  using Pairs = pixelmemo512::Pairs;
  ASSERT_EQ(Pairs::kOdd * Pairs::kInverse & 0xffffffu, 1u);
  Kernel<N> kernel;
  std::vector<uint32_t> memo(Pairs::kSlots, 1);
  pixelmemo512::fill_pairs<N>(memo.data(), [&](uint8_t* p, int n) { kernel(p, n); });
  EXPECT_EQ(kernel.handed, Pairs::kSlots / 2);
  for (uint32_t b = 0; b < (uint32_t)Pairs::kSlots / 2; b += 97) {
    const uint32_t pixel = Pairs::pixel_of(b, 0);
    ASSERT_EQ(Pairs::bucket_of(pixel), b);
    ASSERT_EQ(Pairs::tag_of(pixel), 0u);
    ASSERT_EQ(memo[2 * b], result_of(pixel)) << "bucket " << b;
    ASSERT_EQ(memo[2 * b + 1], result_of(pixel)) << "bucket " << b;
  }
  uint32_t seed = 11;
  for (int crowd : {2, 3}) {
    // Pixels in buckets of their own, each with crowd - 1 others of its
    // bucket under other tags (the tag 0 pixel the fill left there among
    // them now and then).
    std::vector<uint32_t> met;
    for (int i = 0; i < 240; i++) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t bucket = seed >> 16;
      for (int k = 0; k < crowd; k++) met.push_back(Pairs::pixel_of(bucket, (seed >> 8 & 0xfc) + (uint32_t)k));
    }
    std::vector<uint32_t> triples = met;
    for (int round = 0; round < 3; round++)
      for (size_t i = 0; i < met.size(); i++) triples.push_back(met[(i * 7 + round) % met.size()]);
    for (int w : {720, 15, 16, 17, 33, 64, 300}) {
      SCOPED_TRACE(std::to_string(N) + " bytes a pixel, crowd " + std::to_string(crowd) + ", width " +
                   std::to_string(w));
      std::vector<uint32_t> cut(triples.begin(), triples.begin() + triples.size() / w * w);
      resultmemo512::UseOf<uint32_t> use(memo.data());
      kernel.handed = 0;
      check_rows<N, Pairs>(cut, w, memo.data(), kernel, use);
      EXPECT_EQ(use.tried, (long)(cut.size() / w) * (w / 16 * 16));
      EXPECT_GE(kernel.handed, use.tried - use.found);
      EXPECT_LT(kernel.handed, use.tried - use.found + 16 * (long)(cut.size() / w) + 16);
    }
    if (crowd == 2) {
      // Every pixel of the pairs was kept: a row of them all is found.
      const int w = (int)met.size() / 16 * 16;
      std::vector<uint32_t> again(met.begin(), met.begin() + w);
      resultmemo512::UseOf<uint32_t> use(memo.data());
      check_rows<N, Pairs>(again, w, memo.data(), kernel, use);
      EXPECT_EQ(use.found, use.tried);
    }
  }
}

TEST(PixelMemo512, PairsResultsOfTheKernelPixelByPixel) {
  if (!yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512";
  pairs_buckets_and_collisions<3>();
  pairs_buckets_and_collisions<4>();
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
  // Let go, it is made again only once the settings come twice.
  kept.clear();
  EXPECT_EQ(kept.memo_for<4>(Key{0.25f, 1}, work), nullptr);
  EXPECT_NE(kept.memo_for<4>(Key{0.25f, 1}, work), nullptr);
  EXPECT_EQ(kernel.handed, 3 * pixelmemo512::kSlots);
  // A Lines memo is made empty, without the kernel.
  pixelmemo512::Kept<Key, pixelmemo512::Lines> lines;
  EXPECT_EQ(lines.memo_for<4>(Key{0.5f, 1}, work), nullptr);
  const uint32_t* empty = lines.memo_for<4>(Key{0.5f, 1}, work);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(kernel.handed, 3 * pixelmemo512::kSlots);
  for (int s = 0; s < pixelmemo512::Lines::kSlots; s++) ASSERT_EQ(empty[s], 0u) << "slot " << s;
  // A Pairs memo is filled: the kernel takes one pixel a bucket.
  pixelmemo512::Kept<Key, pixelmemo512::Pairs> pairs;
  EXPECT_EQ(pairs.memo_for<4>(Key{0.5f, 1}, work), nullptr);
  ASSERT_NE(pairs.memo_for<4>(Key{0.5f, 1}, work), nullptr);
  EXPECT_EQ(kernel.handed, 3 * pixelmemo512::kSlots + pixelmemo512::Pairs::kSlots / 2);
}

}  // namespace

#endif
