#include "pixelmemo.h"

#include "vectorforms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// A kernel written here: each pixel's three components into three bytes
// that hang on all three, and a fourth component (of a pixel at full alpha)
// that hangs on them too, counting the pixels it is handed.
uint32_t result_of(uint32_t pixel) {
  uint32_t h = pixel * 0x2545F491u;
  h ^= h >> 15;
  h *= 0x9E3779B1u;
  return h ^ h >> 13;
}

template <int N>
struct Kernel {
  long handed = 0;
  void operator()(uint8_t* pixels, int n) {
    EXPECT_GT(n, 0);
    handed += n;
    for (int i = 0; i < n; i++) {
      uint8_t* q = pixels + (long)i * N;
      if (N == 4) {
        EXPECT_EQ(q[3], 0xff);
      }
      const uint32_t out = result_of(q[0] | q[1] << 8 | q[2] << 16);
      q[0] = (uint8_t)out, q[1] = (uint8_t)(out >> 8), q[2] = (uint8_t)(out >> 16);
      if (N == 4) q[3] = (uint8_t)(out >> 24);
    }
  }
};

// The rows of w pixels of the list through the memo against the kernel's
// results, the fourth component kept or held to the kernel's.
// use_vector as row() takes it (1: eight lookups a step where the processor
// has AVX2).
template <int N, pixelmemo::Fourth F>
void check_rows(const std::vector<uint32_t>& triples, int w, uint64_t* memo, Kernel<N>& kernel,
                pixelmemo::Use& use, int use_vector = 1) {
  const int h = (int)(triples.size() / w);
  std::vector<uint8_t> row((size_t)w * N);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const uint32_t t = triples[(size_t)y * w + x];
      for (int c = 0; c < 3; c++) row[x * N + c] = (uint8_t)(t >> 8 * c);
      if (N == 4) row[x * N + 3] = (uint8_t)(x * 7 + y);
    }
    ASSERT_EQ((pixelmemo::row<N, F>(row.data(), w, memo, use, [&](uint8_t* p, int n) { kernel(p, n); }, use_vector)),
              w);
    for (int x = 0; x < w; x++) {
      const uint32_t want = result_of(triples[(size_t)y * w + x]);
      const uint8_t* q = row.data() + x * N;
      ASSERT_EQ((uint32_t)(q[0] | q[1] << 8 | q[2] << 16), want & 0xffffff) << "pixel " << x << " of row " << y;
      if (N == 4) {
        const uint8_t alpha = (uint8_t)(x * 7 + y);
        const uint8_t limit = F == pixelmemo::Fourth::Least ? (uint8_t)(want >> 24) : 0xff;
        ASSERT_EQ(q[3], std::min(alpha, limit)) << "pixel " << x << " of row " << y;
      }
    }
  }
}

template <int N, pixelmemo::Fourth F>
void every_triple_cold_and_warm() {
  std::vector<uint32_t> triples(1 << 24);
  for (uint32_t i = 0; i < triples.size(); i++) triples[i] = i;
  std::vector<uint64_t> memo(pixelmemo::kSlots, 0);
  Kernel<N> kernel;
  pixelmemo::Use use(memo.data());
  // Cold: every pixel is new, and worked out by the kernel.
  check_rows<N, F>(triples, 4096, memo.data(), kernel, use);
  EXPECT_EQ(kernel.handed, (long)triples.size());
  EXPECT_EQ(use.found, 0);
  // Warm: the pixels of the last rows are all found again.
  std::vector<uint32_t> last(triples.end() - pixelmemo::kSlots, triples.end());
  kernel.handed = 0;
  pixelmemo::Use again(memo.data());
  check_rows<N, F>(last, 1024, memo.data(), kernel, again);
  EXPECT_EQ(kernel.handed, 0);
  EXPECT_EQ(again.found, again.tried);
}

TEST(PixelMemo, EveryTripleColdAndWarm) {
  every_triple_cold_and_warm<3, pixelmemo::Fourth::Kept>();
  every_triple_cold_and_warm<4, pixelmemo::Fourth::Kept>();
  every_triple_cold_and_warm<4, pixelmemo::Fourth::Least>();
}

// Few colours under grain, rows of widths around and beyond the list's
// length and the eight lookups of a step, a pixel coming twice in one list,
// by the lookups one by one and (where the processor has AVX2) eight a step;
// the 4-byte pixels with their fourth component kept and held.
TEST(PixelMemo, GrainAtManyWidths) {
  std::mt19937 random(7);
  std::vector<int> forms = {0};
  if (avx2_usable()) forms.push_back(1);
  for (int form : forms)
    for (int w : {1, 2, 3, 7, 8, 9, 10, 11, 15, 16, 17, 31, 33, 40, 255, 256, 257, 513, 1920}) {
      std::vector<uint32_t> triples((size_t)w * 6);
      for (auto& t : triples) {
        const uint32_t base = (random() % 4) * 0x304050u + 0x203040u;
        t = base + (random() % 5) + (random() % 5 << 8) + (random() % 5 << 16);
      }
      SCOPED_TRACE("width " + std::to_string(w) + ", form " + std::to_string(form));
      std::vector<uint64_t> memo(pixelmemo::kSlots, 0);
      Kernel<3> three;
      pixelmemo::Use use3(memo.data());
      check_rows<3, pixelmemo::Fourth::Kept>(triples, w, memo.data(), three, use3, form);
      for (bool least : {false, true}) {
        std::vector<uint64_t> memo4(pixelmemo::kSlots, 0);
        Kernel<4> four;
        pixelmemo::Use use4(memo4.data());
        if (least) check_rows<4, pixelmemo::Fourth::Least>(triples, w, memo4.data(), four, use4, form);
        else check_rows<4, pixelmemo::Fourth::Kept>(triples, w, memo4.data(), four, use4, form);
      }
    }
}

// The memo is made for settings that come twice in a row, kept while they
// stay, and made anew (empty) for others.
TEST(PixelMemo, KeptForSettingsThatCome) {
  struct Key {
    float a;
    int b;
  };
  pixelmemo::Kept<Key> kept;
  EXPECT_EQ(kept.memo_for({1, 2}), nullptr);
  uint64_t* memo = kept.memo_for({1, 2});
  ASSERT_NE(memo, nullptr);
  memo[5] = pixelmemo::entry_of(5, 9);
  EXPECT_EQ(kept.memo_for({1, 2}), memo);
  EXPECT_EQ(memo[5], pixelmemo::entry_of(5, 9));
  // Settings that change with every call are never given one ...
  EXPECT_EQ(kept.memo_for({1, 3}), nullptr);
  EXPECT_EQ(kept.memo_for({1, 4}), nullptr);
  // ... and the last ones' results stay while they come back.
  EXPECT_EQ(kept.memo_for({1, 2}), memo);
  EXPECT_EQ(memo[5], pixelmemo::entry_of(5, 9));
  // New settings twice: the memo starts empty again.
  EXPECT_EQ(kept.memo_for({2, 2}), nullptr);
  uint64_t* other = kept.memo_for({2, 2});
  ASSERT_NE(other, nullptr);
  for (int i = 0; i < pixelmemo::kSlots; i++) ASSERT_EQ(other[i], 0u);
  kept.clear();
  EXPECT_EQ(kept.memo_for({2, 2}), nullptr);
}

}  // namespace
