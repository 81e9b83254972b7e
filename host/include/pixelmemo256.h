// pixelmemo512's Direct layout of the memo of 8-bit results with its
// lookups eight pixels at a time in 256-bit registers, for processors with
// AVX2 (NRV_AVX2, where avx2_usable()): 2^16 entries of 32 bits, tag << 24 |
// result, filled with the result of every slot's own pixel (256 KB, which
// stays in a core's second-level cache where the portable memo's 2 MB,
// pixelmemo.h, does not), for kernels whose results are the first three
// components alone (a fourth component is kept as it is): row, fill and
// Kept, as pixelmemo512 has them.
//
// Each step of eight reads their pixel words, forms their slots, loads
// their entries (eight loads of one entry, which run faster than the
// gather instruction) and
// compares the tags held there with its own.  Every step is written back,
// the ones found with their results and the others left as they were, and
// keeps only its mask of the missed, one byte of a span's bits: no branch
// on what a step found.  After a span of steps its missed lanes, read off
// the bits, go with their pixels (still as they came) into the list that
// the kernel's routine works out (n pixels of N bytes in place, any n from
// 1 up), as in pixelmemo::row.  The pixels after the last whole step go one
// by one into the same list.
#pragma once

#include "pixelmemo.h"
#include "vectorforms.h"
#include "yuvvector256.h"

#include <cstdint>
#include <cstring>
#include <vector>

#ifdef NRV_HAVE_AVX2_PATHS

namespace pixelmemo256 {

constexpr int kSlots = 1 << 16;

// For each mask of eight lanes, the lanes set in it in order, packed to the
// front (one byte each; the rest 0), for callers that list a step's lanes.
struct LeftPack {
  alignas(64) uint64_t lanes[256];
  constexpr LeftPack() : lanes() {
    for (int m = 0; m < 256; m++) {
      int n = 0;
      for (int lane = 0; lane < 8; lane++)
        if (m >> lane & 1) lanes[m] |= (uint64_t)lane << (8 * n++);
    }
  }
};
inline constexpr LeftPack left_pack{};
inline uint32_t mix(uint32_t c2) { return (c2 * 0x9E37u) & 0xffffu; }
inline uint32_t slot_of(uint32_t pixel) { return (pixel & 0xffffu) ^ mix(pixel >> 16 & 0xffu); }
inline uint32_t entry_of(uint32_t pixel, uint32_t result) { return (pixel >> 16) << 24 | (result & 0xffffffu); }

// The memo in one package and how many pixels were looked up and found.
struct Use {
  uint32_t* memo;
  long tried = 0, found = 0;
  explicit Use(uint32_t* memo) : memo(memo) {}
};

// After a row: drops the memo for the rest of the package once 16384
// pixels looked up found fewer than half of them there.
inline void weigh(Use& use) {
  if (use.memo && use.tried >= 16384 && use.found * 2 < use.tried) use.memo = nullptr;
}

// Every slot s (kSlots entries) with the result of pixel s (work: the
// kernel's routine on N-byte pixels, a fourth byte of 0).
template <int N, class Work>
void fill(uint32_t* memo, const Work& work) {
  constexpr int chunk = 1024;
  uint8_t pixels[chunk * N];
  for (int first = 0; first < kSlots; first += chunk) {
    for (int i = 0; i < chunk; i++) {
      uint8_t* q = pixels + i * N;
      q[0] = (uint8_t)(first + i), q[1] = (uint8_t)((first + i) >> 8), q[2] = 0;
      if constexpr (N == 4) q[3] = 0;
    }
    work(pixels, chunk);
    for (int i = 0; i < chunk; i++) memo[first + i] = pixelmemo::pixel_at<N>(pixels + i * N);
  }
}

// The whole row of w pixels of N (3 or 4) bytes through the memo; returns w.
template <int N, class Work>
NRV_AVX2 int row(uint8_t* p, int w, uint32_t* memo, Use& use, const Work& work) {
  static_assert(N == 3 || N == 4, "3- or 4-byte pixels");
  // The steps go in spans of kSpan; a span's missed lanes are one bit each
  // in spanmask (the mask of a step one byte of it), read back after the
  // span into the list, which is worked out when a span more might not fit.
  constexpr int kSpan = 32, chunk = 2 * 8 * kSpan;
  uint32_t keys[chunk];
  int at[chunk];
  uint8_t pixels[chunk * N];
  alignas(8) uint8_t spanmask[kSpan];
  int missed = 0;
  long lost = 0;
  auto work_out = [&] {
    for (int i = 0; i < missed; i++) {
      uint8_t* q = pixels + i * N;
      q[0] = (uint8_t)keys[i], q[1] = (uint8_t)(keys[i] >> 8), q[2] = (uint8_t)(keys[i] >> 16);
      if constexpr (N == 4) q[3] = 0;
    }
    work(pixels, missed);
    for (int i = 0; i < missed; i++) {
      const uint8_t* q = pixels + i * N;
      uint8_t* to = p + (long)at[i] * N;
      to[0] = q[0], to[1] = q[1], to[2] = q[2];
      memo[slot_of(keys[i])] = entry_of(keys[i], pixelmemo::pixel_at<N>(q));
    }
    missed = 0;
  };
  const int steps = N == 4 ? w / 8 : (w > 9 ? (3 * w - 4) / 24 : 0);
  const __m256i low16 = _mm256_set1_epi32(0xffff), low24 = _mm256_set1_epi32(0xffffff);
  for (int first = 0; first < steps; first += kSpan) {
    const int span = steps - first < kSpan ? steps - first : kSpan;
    std::memset(spanmask, 0, sizeof spanmask);
    for (int k = 0; k < span; k++) {
      uint8_t* q = p + 8 * N * (first + k);
      const __m256i raw = YUVVector256::load_bytes8<N>(q);
      const __m256i x = N == 4 ? _mm256_and_si256(raw, low24) : raw;
      const __m256i tag = _mm256_srli_epi32(x, 16);
      const __m256i slot =
          _mm256_xor_si256(_mm256_and_si256(x, low16),
                           _mm256_and_si256(_mm256_mullo_epi32(tag, _mm256_set1_epi32(0x9E37)), low16));
      alignas(32) uint32_t at8[8];
      _mm256_store_si256((__m256i*)at8, slot);
      const __m256i entry = _mm256_setr_epi32((int)memo[at8[0]], (int)memo[at8[1]], (int)memo[at8[2]],
                                              (int)memo[at8[3]], (int)memo[at8[4]], (int)memo[at8[5]],
                                              (int)memo[at8[6]], (int)memo[at8[7]]);
      const __m256i hit = _mm256_cmpeq_epi32(_mm256_srli_epi32(entry, 24), tag);
      // Every step is written back with no branch on what it found (which
      // the grain of a picture makes one no processor foresees): the lanes
      // found take their entries, the missed keep their bytes until worked
      // out (a fourth byte stays as it is), and only the step's mask of
      // the missed is kept.
      const __m256i out = _mm256_blendv_epi8(raw, entry, _mm256_and_si256(hit, low24));
      if constexpr (N == 4) _mm256_storeu_si256((__m256i*)q, out);
      else YUVVector256::store_bytes8<3>(q, out);
      spanmask[k] = (uint8_t)~_mm256_movemask_ps(_mm256_castsi256_ps(hit));
    }
    // The missed of the span into the list: their keys read from the
    // pixels, which still hold them.
    for (int j = 0; j < kSpan / 8; j++) {
      uint64_t bits;
      std::memcpy(&bits, spanmask + 8 * j, 8);
      while (bits) {
        const int x = 8 * first + 64 * j + __builtin_ctzll(bits);
        bits &= bits - 1;
        keys[missed] = pixelmemo::pixel_at<N>(p + (long)x * N);
        at[missed++] = x;
        lost++;
      }
    }
    if (missed > chunk - 8 * kSpan) work_out();
  }
  uint8_t* q = p + 8 * N * steps;
  for (int x = 8 * steps; x < w; x++, q += N) {
    const uint32_t pixel = pixelmemo::pixel_at<N>(q);
    const uint32_t entry = memo[slot_of(pixel)];
    if (entry >> 24 == pixel >> 16) {
      q[0] = (uint8_t)entry, q[1] = (uint8_t)(entry >> 8), q[2] = (uint8_t)(entry >> 16);
      continue;
    }
    keys[missed] = pixel;
    at[missed++] = x;
    lost++;
    if (missed == chunk) work_out();
  }
  if (missed) work_out();
  use.tried += w;
  use.found += w - lost;
  return w;
}

// A memo kept from call to call for the settings it was made for (Key: a
// plain struct compared byte for byte, without padding), as
// pixelmemo512::Kept: memo_for makes it when the same settings come in two
// calls in a row, memo_now at once.  Made by filling; its storage stays
// from one making to the next.
template <class Key>
class Kept {
 public:
  template <int N, class Work>
  uint32_t* memo_for(const Key& key, const Work& work) {
    if (made_ && same(made_for_, key)) return entries_.data();
    if (seen_ && same(seen_key_, key)) return make<N>(key, work);
    seen_key_ = key;
    seen_ = true;
    return nullptr;
  }
  template <int N, class Work>
  uint32_t* memo_now(const Key& key, const Work& work) {
    if (made_ && same(made_for_, key)) return entries_.data();
    return make<N>(key, work);
  }
  void clear() {
    std::vector<uint32_t>().swap(entries_);
    made_ = seen_ = false;
  }

 private:
  static bool same(const Key& a, const Key& b) { return std::memcmp(&a, &b, sizeof(Key)) == 0; }
  template <int N, class Work>
  uint32_t* make(const Key& key, const Work& work) {
    entries_.resize(kSlots);
    fill<N>(entries_.data(), work);
    made_for_ = key;
    made_ = true;
    return entries_.data();
  }
  std::vector<uint32_t> entries_;
  Key made_for_{}, seen_key_{};
  bool made_ = false, seen_ = false;
};

}  // namespace pixelmemo256

#else

namespace pixelmemo256 {
template <class Key>
class Kept {
 public:
  void clear() {}
};
}  // namespace pixelmemo256

#endif
