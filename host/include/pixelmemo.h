// A memo of the results of 8-bit pixels met before, pixel by pixel, for
// kernels whose result in a pixel's first three components (8-bit RGB or
// YUV) hangs on those three components alone and costs far more than a
// lookup (HSV round trips, keys, the gamma curve of YUV), in plain C++ for
// every processor: the form of pixelmemo512's Direct layout that the
// kernels take where the 512-bit forms do not run.
//
// Entries are 64 bits, (pixel | kHeld) << 32 | result, at the slot
// (c0 | c1 << 8 | (c2 & 3) << 16) ^ mix(c2 >> 2) << 2 of the pixel
// c0 | c1 << 8 | c2 << 16 (2^18 slots, 2 MB: the pictures' colours under a
// grain of a few codes, some tens of thousands, seldom take each other's
// slots); the pixels of one c1 and c2 a few codes of c0 apart share cache
// lines.  An entry holds its pixel whole, so that an unused
// one (0) holds none and the memo starts empty: no slot is worked out
// before a pixel of it comes.  The result is 32 bits: the routine's first
// three components and, of 4-byte pixels, its fourth one for the pixel at
// full alpha (255).
//
// row() looks every pixel of a row up (eight a step with AVX2 where the
// processor has it: the slots worked out and the entries gathered in
// 256-bit registers, a step of eight found stored at once); each one found
// takes its result,
// the ones missed are gathered into a list (with their places in the row),
// handed to the kernel's own routine work(pixels, n) (n pixels of N bytes
// in place, the fourth byte 255, n any count from 1 up), written where they
// came from and kept.  The memo holds the routine's own results, so it
// changes none.
#pragma once

#include "vectorforms.h"
#include "yuvvector256.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pixelmemo {

constexpr int kSlots = 1 << 18;
// Set in the pixel word of every entry that holds a result.
constexpr uint32_t kHeld = 1u << 24;

inline uint32_t mix(uint32_t high) { return (high * 0x9E37u) & 0xffffu; }
inline uint32_t slot_of(uint32_t pixel) { return (pixel & 0x3ffffu) ^ mix(pixel >> 18 & 0x3fu) << 2; }
inline uint64_t entry_of(uint32_t pixel, uint32_t result) { return (uint64_t)(pixel | kHeld) << 32 | result; }

// What becomes of the fourth component of 4-byte pixels: kept as it is
// (kernels that leave alpha alone, or whose alpha the memo does not carry),
// or held to the routine's fourth component of the pixel at full alpha
// (the keys, which lower alpha to a limit the first three decide).
enum class Fourth { Kept, Least };

// The memo in one package and how many pixels were looked up and found
// (see weigh).
struct Use {
  uint64_t* memo;
  long tried = 0, found = 0;
  explicit Use(uint64_t* memo) : memo(memo) {}
};

// After a row: drops the memo for the rest of the package once 16384
// pixels looked up found fewer than half of them there (the lookup and the
// way through the list then cost more than they save).
inline void weigh(Use& use) {
  if (use.memo && use.tried >= 16384 && use.found * 2 < use.tried) use.memo = nullptr;
}

template <int N>
inline uint32_t pixel_at(const uint8_t* q) {
  return (uint32_t)q[0] | (uint32_t)q[1] << 8 | (uint32_t)q[2] << 16;
}

template <int N, Fourth F>
inline void put(uint8_t* q, uint32_t result) {
  q[0] = (uint8_t)result, q[1] = (uint8_t)(result >> 8), q[2] = (uint8_t)(result >> 16);
  if constexpr (N == 4 && F == Fourth::Least) q[3] = std::min(q[3], (uint8_t)(result >> 24));
}

#ifdef NRV_HAVE_AVX2_PATHS
// The lookups of row() eight pixels a step with AVX2: the slots worked out
// and the entries gathered eight at a time, a step whose pixels are all
// found stored as one; the pixels of any other step one by one, found(q,
// result) for those found and miss(x, pixel) for the others.  The 3-byte
// loads read four bytes past their eight pixels: the steps stop two pixels
// short.  Returns the pixels done.
template <int N, Fourth F, class Found, class Miss>
NRV_AVX2 int row_x8(uint8_t* p, int w, const uint64_t* memo, const Found& found, const Miss& miss) {
  const int steps = std::max(0, w - (N == 3 ? 2 : 0)) / 8;
  const __m256i low3 = _mm256_set1_epi32(0xffffff), held = _mm256_set1_epi32((int)kHeld);
  const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  for (int s = 0; s < steps; s++) {
    uint8_t* q = p + (long)s * 8 * N;
    const __m256i pixel = _mm256_and_si256(YUVVector256::load_bytes8<N>(q), low3);
    // slot_of: (pixel & 0x3ffff) ^ mix(pixel >> 18 & 0x3f) << 2.
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(pixel, 18), _mm256_set1_epi32(0x3f));
    const __m256i mixed = _mm256_and_si256(_mm256_mullo_epi32(high, _mm256_set1_epi32(0x9E37)), _mm256_set1_epi32(0xffff));
    const __m256i slot = _mm256_xor_si256(_mm256_and_si256(pixel, _mm256_set1_epi32(0x3ffff)), _mm256_slli_epi32(mixed, 2));
    const __m256i e0 = _mm256_i32gather_epi64((const long long*)memo, _mm256_castsi256_si128(slot), 8);
    const __m256i e1 = _mm256_i32gather_epi64((const long long*)memo, _mm256_extracti128_si256(slot, 1), 8);
    // The results (low words) and the pixel words (high words), each in the pixels' order.
    const __m256i a = _mm256_permutevar8x32_epi32(e0, even), b = _mm256_permutevar8x32_epi32(e1, even);
    const __m256i results = _mm256_permute2x128_si256(a, b, 0x20), keys = _mm256_permute2x128_si256(a, b, 0x31);
    const unsigned hit = (unsigned)_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(keys, _mm256_or_si256(pixel, held))));
    if (hit == 0xff) {
      if constexpr (N == 4 && F == Fourth::Least) {
        // The fourth byte held to the result's.
        const __m256i top = _mm256_set1_epi32((int)0xff000000u);
        const __m256i old = _mm256_loadu_si256((const __m256i*)q);
        const __m256i fourth = _mm256_min_epu8(_mm256_and_si256(old, top), _mm256_and_si256(results, top));
        _mm256_storeu_si256((__m256i*)q, _mm256_or_si256(_mm256_and_si256(results, low3), fourth));
      } else {
        YUVVector256::store_bytes8<N>(q, results);
      }
      continue;
    }
    alignas(32) uint32_t words[8], pixels[8];
    _mm256_store_si256((__m256i*)words, results);
    _mm256_store_si256((__m256i*)pixels, pixel);
    for (int l = 0; l < 8; l++) {
      if (hit >> l & 1) found(q + l * N, words[l]);
      else miss(s * 8 + l, pixels[l]);
    }
  }
  return steps * 8;
}
#endif

// A row of w pixels of N (3 or 4) bytes through the memo; returns w.
// use_vector 0 keeps to the lookups one by one (for tests; else eight a
// step with AVX2 where the processor has it).
template <int N, Fourth F = Fourth::Kept, class Work>
int row(uint8_t* p, int w, uint64_t* memo, Use& use, const Work& work, int use_vector = 1) {
  static_assert(N == 3 || N == 4, "3- or 4-byte pixels");
  constexpr int chunk = 256;
  uint32_t keys[chunk];
  int at[chunk];
  uint8_t pixels[chunk * N];
  int missed = 0;
  long lost = 0;
  auto work_out = [&] {
    for (int i = 0; i < missed; i++) {
      uint8_t* q = pixels + i * N;
      q[0] = (uint8_t)keys[i], q[1] = (uint8_t)(keys[i] >> 8), q[2] = (uint8_t)(keys[i] >> 16);
      if constexpr (N == 4) q[3] = 0xff;
    }
    work(pixels, missed);
    for (int i = 0; i < missed; i++) {
      const uint8_t* q = pixels + i * N;
      uint32_t result = pixel_at<N>(q);
      if constexpr (N == 4) result |= (uint32_t)q[3] << 24;
      memo[slot_of(keys[i])] = entry_of(keys[i], result);
      put<N, F>(p + (long)at[i] * N, result);
    }
    missed = 0;
  };
  // A pixel missed is written once worked out.
  auto miss = [&](int x, uint32_t pixel) {
    keys[missed] = pixel;
    at[missed++] = x;
    lost++;
    if (missed == chunk) work_out();
  };
  int x = 0;
#ifdef NRV_HAVE_AVX2_PATHS
  if (use_vector && avx2_usable())
    x = row_x8<N, F>(p, w, memo, [](uint8_t* q, uint32_t result) { put<N, F>(q, result); }, miss);
#endif
  (void)use_vector;
  uint8_t* q = p + (long)x * N;
  for (; x < w; x++, q += N) {
    const uint32_t pixel = pixel_at<N>(q);
    const uint64_t entry = memo[slot_of(pixel)];
    if ((uint32_t)(entry >> 32) == (pixel | kHeld)) {
      put<N, F>(q, (uint32_t)entry);
      continue;
    }
    miss(x, pixel);
  }
  if (missed) work_out();
  use.tried += w;
  use.found += w - lost;
  return w;
}

// A memo kept from call to call for the settings it was made for (Key: a
// plain struct compared byte for byte, so without padding): a worker's
// (thread_local) or a band's of rows (a member of the band's package, so
// that whichever worker takes the band finds the colours of the same rows
// as in the last frame).  It is made when the same settings come in two
// calls in a row: settings that change with every frame (keyframed ones)
// would gather misses that no later frame finds.  Made empty; its storage
// stays from one making to the next.
template <class Key>
class Kept {
 public:
  // The memo for key, or null while it is not due.
  uint64_t* memo_for(const Key& key) {
    if (made_ && same(made_for_, key)) return entries_.data();
    if (seen_ && same(seen_key_, key)) {
      entries_.assign(kSlots, 0);
      made_for_ = key;
      made_ = true;
      return entries_.data();
    }
    seen_key_ = key;
    seen_ = true;
    return nullptr;
  }
  // Lets the memo go (frames of another kind came); made again as above.
  void clear() {
    std::vector<uint64_t>().swap(entries_);
    made_ = seen_ = false;
  }

 private:
  static bool same(const Key& a, const Key& b) { return std::memcmp(&a, &b, sizeof(Key)) == 0; }
  std::vector<uint64_t> entries_;
  Key made_for_{}, seen_key_{};
  bool made_ = false, seen_ = false;
};

}  // namespace pixelmemo
