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
// row() looks every pixel of a row up; each one found takes its result,
// the ones missed are gathered into a list (with their places in the row),
// handed to the kernel's own routine work(pixels, n) (n pixels of N bytes
// in place, the fourth byte 255, n any count from 1 up), written where they
// came from and kept.  The memo holds the routine's own results, so it
// changes none.
#pragma once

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

// A row of w pixels of N (3 or 4) bytes through the memo; returns w.
template <int N, Fourth F = Fourth::Kept, class Work>
int row(uint8_t* p, int w, uint64_t* memo, Use& use, const Work& work) {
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
  uint8_t* q = p;
  for (int x = 0; x < w; x++, q += N) {
    const uint32_t pixel = pixel_at<N>(q);
    const uint64_t entry = memo[slot_of(pixel)];
    if ((uint32_t)(entry >> 32) == (pixel | kHeld)) {
      put<N, F>(q, (uint32_t)entry);
      continue;
    }
    // Written once worked out.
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
