// A memo of the results of 8-bit pixels met before, pixel by pixel, a
// worker's or a band's of rows, for kernels whose result in a pixel's first
// three components (8-bit RGB or YUV) hangs on those three components alone
// and costs far more than a lookup (HSV round trips, keys, the gamma curve
// of YUV).  Where resultmemo512 takes the results of
// sixteen pixels only when all sixteen are found, here every pixel found
// takes its result, and the pixels missed are gathered into a list, worked
// out sixteen at a time by the kernel's own routine, written back and kept:
// grain and noise around a few colours, whose sixteens are seldom all met
// before, are then mostly found.
//
// Entries are 32 bits, tag << 24 | result, at a slot that the pixel
// c0 | c1 << 8 | c2 << 16 picks; the slot and the tag give back the pixel,
// so that an entry holds the result of the one pixel whose slot and tag it
// has.  Three layouts of the slots:
// - Direct (the default): 2^16 entries, the slot (c0 | c1 << 8) ^ mix(c2)
//   and the tag c2.  fill() starts every slot s with the result of the
//   pixel s itself (c2 0, whose mix is 0), so that every entry is some
//   pixel's and a lookup needs no other key.  The HSV round trips and keys
//   of 8-bit frames with grain run fastest on it (256 KB, and 16 of one c1
//   and c2 to a line).
// - Lines: 2^17 entries, sixteen of a cache line (64 bytes) holding the
//   pixels of one c0, of two neighbouring c1 (c1 / 2 the same) and of eight
//   neighbouring c2 (c2 / 8 the same).  The line is picked by the top 13
//   bits of h, the 20 bits of c0, c1 / 2 and c2 / 8 times an odd number
//   (mod 2^20, which gives every 20 bits their own h); the tag is 0x80 and
//   the other 7 bits of h, so that an unused entry (0) holds no pixel's and
//   the memo starts empty.  Twice the pixels fit, spread evenly over the
//   lines: frames of many colours (noise) keep finding theirs, where a
//   Direct memo's slots take each other's.
// - Pairs: 2^16 buckets of two entries (64 bits, the same 512 KB as
//   Lines), the bucket and the tag the top 16 and the low 8 bits of the
//   pixel times an odd number (mod 2^24, which gives every pixel its own
//   pair).  A pixel missed goes into the first entry of its bucket and the
//   first one's pixel moves to the second, so that two pixels of one bucket
//   both stay: a band whose colours meet each other in the slots of the
//   other layouts (grain around many colours, the gamma curve of YUV) keeps
//   them all, for one lookup of sixteen buckets as the others' sixteen
//   entries.  Both entries of every bucket start with the result of its
//   pixel of tag 0 (fill_pairs), so that every entry is some pixel's.
//
// The kernel's routine, work(pixels, n), replaces n pixels (n a multiple of
// 16) of N bytes in place by its results, as it would in a row of the model;
// its results in the first three components must hang on those three alone
// (a fourth component of the row is kept as it is, whatever the routine
// does with the list's).  The memo holds the routine's own results, so it
// changes none.
//
// NRV_AVX512 (yuvvector512.h): callers check yuv_vector512_usable().
#pragma once

#include "resultmemo512.h"
#include "yuvvector512.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#ifdef NRV_HAVE_AVX512_PATHS

namespace pixelmemo512 {

struct Direct {
  static constexpr int kSlots = 1 << 16;
  static constexpr bool kFilled = true;
  static uint32_t mix(uint32_t c2) { return (c2 * 0x9E37u) & 0xffffu; }
  static uint32_t slot_of(uint32_t pixel) { return (pixel & 0xffffu) ^ mix(pixel >> 16 & 0xffu); }
  static uint32_t tag_of(uint32_t pixel) { return pixel >> 16; }
  NRV_AVX512 static void place16(__m512i pixel, __m512i& slot, __m512i& tag) {
    tag = _mm512_srli_epi32(pixel, 16);
    const __m512i mixed =
        _mm512_and_si512(_mm512_mullo_epi32(tag, _mm512_set1_epi32(0x9E37)), _mm512_set1_epi32(0xffff));
    slot = _mm512_xor_si512(_mm512_and_si512(pixel, _mm512_set1_epi32(0xffff)), mixed);
  }
  NRV_AVX512 static __m512i look16(const uint32_t* memo, __m512i x, __mmask16& hit);
  static void keep(uint32_t* memo, uint32_t pixel, uint32_t result) {
    memo[slot_of(pixel)] = tag_of(pixel) << 24 | result;
  }
};

struct Lines {
  static constexpr int kSlots = 1 << 17;
  static constexpr bool kFilled = false;
  static constexpr uint32_t kOdd = 0x9E3779B1u & 0xfffffu;
  static uint32_t hash_of(uint32_t pixel) {
    const uint32_t key = (pixel & 0xffu) << 12 | (pixel >> 4 & 0xfe0u) | (pixel >> 19 & 0x1fu);
    return key * kOdd & 0xfffffu;
  }
  static uint32_t slot_of(uint32_t pixel) { return (hash_of(pixel) >> 7) << 4 | (pixel >> 5 & 8u) | (pixel >> 16 & 7u); }
  static uint32_t tag_of(uint32_t pixel) { return (hash_of(pixel) & 0x7fu) | 0x80u; }
  NRV_AVX512 static void place16(__m512i pixel, __m512i& slot, __m512i& tag) {
    const __m512i key = _mm512_or_si512(
        _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(pixel, _mm512_set1_epi32(0xff)), 12),
                        _mm512_and_si512(_mm512_srli_epi32(pixel, 4), _mm512_set1_epi32(0xfe0))),
        _mm512_and_si512(_mm512_srli_epi32(pixel, 19), _mm512_set1_epi32(0x1f)));
    const __m512i h =
        _mm512_and_si512(_mm512_mullo_epi32(key, _mm512_set1_epi32((int)kOdd)), _mm512_set1_epi32(0xfffff));
    const __m512i within = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(pixel, 5), _mm512_set1_epi32(8)),
                                           _mm512_and_si512(_mm512_srli_epi32(pixel, 16), _mm512_set1_epi32(7)));
    slot = _mm512_or_si512(_mm512_slli_epi32(_mm512_srli_epi32(h, 7), 4), within);
    tag = _mm512_or_si512(_mm512_and_si512(h, _mm512_set1_epi32(0x7f)), _mm512_set1_epi32(0x80));
  }
  NRV_AVX512 static __m512i look16(const uint32_t* memo, __m512i x, __mmask16& hit);
  static void keep(uint32_t* memo, uint32_t pixel, uint32_t result) {
    memo[slot_of(pixel)] = tag_of(pixel) << 24 | result;
  }
};

// The lookup of sixteen pixels (lanes c0 | c1 << 8 | c2 << 16) in a memo of
// one entry a slot: which are found, and their results there (the others'
// lanes as they were).
// Opaque: the gather merged into x under a mask the compiler cannot see
// through (see Pairs::look16), never into a register of the step before;
// the Lines layout's rows took twice their time where it chose one.
template <class Layout, bool Opaque>
NRV_AVX512 inline __m512i look16_slots(const uint32_t* memo, __m512i x, __mmask16& hit) {
  __m512i slot, tag;
  Layout::place16(x, slot, tag);
  __m512i entry;
  if constexpr (Opaque) {
    __mmask16 all = 0xffff;
    __asm__("" : "+r"(all));
    entry = _mm512_mask_i32gather_epi32(x, all, slot, (const int*)memo, 4);
  } else {
    entry = _mm512_i32gather_epi32(slot, (const int*)memo, 4);
  }
  hit = _mm512_cmpeq_epi32_mask(_mm512_srli_epi32(entry, 24), tag);
  return _mm512_mask_and_epi32(x, hit, entry, _mm512_set1_epi32(0xffffff));
}

NRV_AVX512 inline __m512i Direct::look16(const uint32_t* memo, __m512i x, __mmask16& hit) {
  return look16_slots<Direct, false>(memo, x, hit);
}
NRV_AVX512 inline __m512i Lines::look16(const uint32_t* memo, __m512i x, __mmask16& hit) {
  return look16_slots<Lines, true>(memo, x, hit);
}

struct Pairs {
  static constexpr int kSlots = 1 << 17;  // entries, two a bucket
  static constexpr bool kFilled = true;
  static constexpr uint32_t kOdd = 0x9E3779B1u & 0xffffffu;
  // kOdd's inverse mod 2^24: the pixel of a bucket and tag.
  static constexpr uint32_t kInverse = [] {
    uint32_t x = kOdd;
    for (int i = 0; i < 5; i++) x *= 2 - kOdd * x;
    return x & 0xffffffu;
  }();
  static uint32_t hash_of(uint32_t pixel) { return pixel * kOdd & 0xffffffu; }
  static uint32_t bucket_of(uint32_t pixel) { return hash_of(pixel) >> 8; }
  static uint32_t tag_of(uint32_t pixel) { return hash_of(pixel) & 0xffu; }
  static uint32_t pixel_of(uint32_t bucket, uint32_t tag) { return (bucket << 8 | tag) * kInverse & 0xffffffu; }
  NRV_AVX512 static __m512i look16(const uint32_t* memo, __m512i x, __mmask16& hit) {
    const __m512i h =
        _mm512_and_si512(_mm512_mullo_epi32(x, _mm512_set1_epi32((int)kOdd)), _mm512_set1_epi32(0xffffff));
    const __m512i bucket = _mm512_srli_epi32(h, 8), tag = _mm512_and_si512(h, _mm512_set1_epi32(0xff));
    const long long* pairs = (const long long*)memo;
    // A gather merges into its destination: under a mask the compiler
    // knows to be full it may take for that a register the step before
    // wrote last, which chains each step's gathers to that step's (twice
    // the time of a frame).  A mask it cannot see through makes it merge
    // into x, which this step has already.
    __mmask8 all = 0xff;
    __asm__("" : "+r"(all));
    const __m512i e0 = _mm512_mask_i32gather_epi64(x, all, _mm512_castsi512_si256(bucket), pairs, 8);
    const __m512i e1 = _mm512_mask_i32gather_epi64(x, all, _mm512_extracti64x4_epi64(bucket, 1), pairs, 8);
    const __m512i first = _mm512_permutex2var_epi32(
        e0, _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0), e1);
    const __m512i second = _mm512_permutex2var_epi32(
        e0, _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1), e1);
    const __mmask16 in_first = _mm512_cmpeq_epi32_mask(_mm512_srli_epi32(first, 24), tag);
    const __mmask16 in_second = _mm512_cmpeq_epi32_mask(_mm512_srli_epi32(second, 24), tag);
    hit = in_first | in_second;
    const __m512i entry = _mm512_mask_blend_epi32(in_first, second, first);
    return _mm512_mask_and_epi32(x, hit, entry, _mm512_set1_epi32(0xffffff));
  }
  // A pixel missed into the first entry of its bucket, the first one's
  // moved to the second (unless it is this pixel's already: a list can
  // hold a pixel twice).
  static void keep(uint32_t* memo, uint32_t pixel, uint32_t result) {
    uint32_t* pair = memo + 2 * bucket_of(pixel);
    const uint32_t entry = tag_of(pixel) << 24 | result;
    if (pair[0] == entry) return;
    pair[1] = pair[0];
    pair[0] = entry;
  }
};

// The Direct layout's, for its callers and tests.
constexpr int kSlots = Direct::kSlots;
inline uint32_t mix(uint32_t c2) { return Direct::mix(c2); }
inline uint32_t slot_of(uint32_t pixel) { return Direct::slot_of(pixel); }

// The list of pixels missed, as 32-bit lanes c0 | c1 << 8 | c2 << 16, into
// the N-byte pixels the routine takes (n a multiple of 16), and the first
// three bytes of the routine's results back into lanes.
// The low 48 bytes of x into p, by a 32- and a 16-byte store (a byte-masked
// store would hold up the loads of the same bytes that follow).
NRV_AVX512 inline void store48(uint8_t* p, __m512i x) {
  _mm256_storeu_si256((__m256i*)p, _mm512_castsi512_si256(x));
  _mm_storeu_si128((__m128i*)(p + 32), _mm512_extracti32x4_epi32(x, 2));
}

template <int N>
NRV_AVX512 inline void lanes_to_pixels(const uint32_t* lanes, uint8_t* pixels, int n) {
  if constexpr (N == 4) {
    memcpy(pixels, lanes, (size_t)n * 4);
  } else {
    const __m512i pack = _mm512_load_si512(yuv_vector512_indices.pack);
    for (int i = 0; i < n; i += 16) {
      store48(pixels + 3 * i, _mm512_permutexvar_epi8(pack, _mm512_load_si512(lanes + i)));
    }
  }
}

template <int N>
inline uint32_t result_at(const uint8_t* pixels, int i) {
  const uint8_t* q = pixels + (long)i * N;
  return (uint32_t)q[0] | (uint32_t)q[1] << 8 | (uint32_t)q[2] << 16;
}

// Every slot s of a Direct memo (kSlots entries) with the result of pixel s.
template <int N, class Work>
NRV_AVX512 void fill(uint32_t* memo, const Work& work) {
  constexpr int chunk = 1024;
  alignas(64) uint32_t lanes[chunk];
  alignas(64) uint8_t pixels[chunk * 4];
  for (int first = 0; first < kSlots; first += chunk) {
    for (int i = 0; i < chunk; i++) lanes[i] = (uint32_t)(first + i);
    lanes_to_pixels<N>(lanes, pixels, chunk);
    work(pixels, chunk);
    for (int i = 0; i < chunk; i++) memo[first + i] = result_at<N>(pixels, i);
  }
}

// Both entries of every bucket of a Pairs memo (Pairs::kSlots entries)
// with the result of the bucket's pixel of tag 0.
template <int N, class Work>
NRV_AVX512 void fill_pairs(uint32_t* memo, const Work& work) {
  constexpr int chunk = 1024, buckets = Pairs::kSlots / 2;
  alignas(64) uint32_t lanes[chunk];
  alignas(64) uint8_t pixels[chunk * 4];
  for (int first = 0; first < buckets; first += chunk) {
    for (int i = 0; i < chunk; i++) lanes[i] = Pairs::pixel_of((uint32_t)(first + i), 0);
    lanes_to_pixels<N>(lanes, pixels, chunk);
    work(pixels, chunk);
    for (int i = 0; i < chunk; i++) memo[2 * (first + i)] = memo[2 * (first + i) + 1] = result_at<N>(pixels, i);
  }
}

// The lanes of the sixteen pixels at q (c0 | c1 << 8 | c2 << 16) and, for
// 4-byte pixels, their bytes as read (raw).
template <int N>
NRV_AVX512 inline __m512i read16(const uint8_t* q, __m512i& raw) {
  if constexpr (N == 4) {
    raw = _mm512_loadu_si512(q);
    return _mm512_and_si512(raw, _mm512_set1_epi32(0xffffff));
  } else {
    raw = _mm512_setzero_si512();
    return _mm512_maskz_permutexvar_epi8(0x7777777777777777ull, _mm512_load_si512(yuv_vector512_indices.spread),
                                         YUVVector512::load_bytes8<3>(q));
  }
}

// Sixteen results (lanes) into the pixels at q, a fourth byte as raw has it.
template <int N>
NRV_AVX512 inline void write16(uint8_t* q, __m512i out, __m512i raw) {
  if constexpr (N == 4) {
    _mm512_storeu_si512(q, _mm512_ternarylogic_epi32(out, raw, _mm512_set1_epi32((int)0xff000000u), 0xf8));
  } else {
    store48(q, _mm512_permutexvar_epi8(_mm512_load_si512(yuv_vector512_indices.pack), out));
  }
}

// The whole sixteens of a row of w pixels of N (3 or 4) bytes through the
// memo (the kernel's routine for the pixels missed); returns how many pixels
// it did.  use counts the pixels looked up and those found (see weigh).  A sixteen the
// same as the one before, when that one was all found, takes its results.
// The list goes to the routine as pixels of L bytes (N unless told: a
// routine that takes 4-byte pixels faster works out a 3-byte row's misses
// as 4-byte pixels, the fourth byte 0).  Runs false leaves out the look at
// the sixteen before, for frames whose sixteens are seldom all alike (grain
// everywhere), where it costs more than it saves.
template <int N, class Layout = Direct, int L = N, bool Runs = true, class Work>
NRV_AVX512 int row(uint8_t* p, int w, uint32_t* memo, resultmemo512::UseOf<uint32_t>& use, const Work& work) {
  constexpr int chunk = 256;
  // The pixels missed (each sixteen stores its lanes whole, so the list has
  // room for sixteen more), and the sixteens they came from with the lanes.
  alignas(64) uint32_t keys[chunk + 16], results[chunk + 16];
  alignas(64) uint8_t pixels[(chunk + 16) * 4];
  int from[chunk];
  __mmask16 lanes_missed[chunk];
  const int steps = w / 16;
  int missed = 0, sixteens = 0;
  long lost = 0;
  const __m512i low24 = _mm512_set1_epi32(0xffffff);
  // Inlined: called from the loop, it would keep the loop's counts in memory.
  auto work_out = [&]() NRV_AVX512 __attribute__((always_inline)) {
    // Padded to whole sixteens with copies of the last pixel missed.
    int n = missed;
    for (; n % 16; n++) keys[n] = keys[missed - 1];
    lanes_to_pixels<L>(keys, pixels, n);
    work(pixels, n);
    for (int i = 0; i < n; i += 16) {
      __m512i x;
      if constexpr (L == 4) {
        x = _mm512_loadu_si512(pixels + 4 * i);
      } else {
        x = _mm512_maskz_permutexvar_epi8(0x7777777777777777ull, _mm512_load_si512(yuv_vector512_indices.spread),
                                          YUVVector512::load_bytes8<3>(pixels + 3 * i));
      }
      _mm512_store_si512(results + i, _mm512_and_si512(x, low24));
    }
    // Each sixteen's results put in place of its pixels missed (expanded in
    // registers: an expanding load from memory is far slower) ...
    int taken = 0;
    for (int j = 0; j < sixteens; j++) {
      uint8_t* q = p + 16L * N * from[j];
      const __mmask16 m = lanes_missed[j];
      __m512i raw;
      const __m512i x = read16<N>(q, raw);
      write16<N>(q, _mm512_mask_expand_epi32(x, m, _mm512_loadu_si512(results + taken)), raw);
      taken += __builtin_popcount(m);
    }
    // ... and kept (one by one: a scatter of the few lanes is slower).
    for (int i = 0; i < missed; i++) Layout::keep(memo, keys[i], results[i]);
    missed = sixteens = 0;
  };
  __m512i last = _mm512_setzero_si512(), last_out = _mm512_setzero_si512();
  bool held = false;
  for (int k = 0; k < steps; k++) {
    uint8_t* q = p + 16 * N * k;
    __m512i raw;
    const __m512i x = read16<N>(q, raw);
    if (Runs && held && _mm512_cmpneq_epi32_mask(x, last) == 0) {
      write16<N>(q, last_out, raw);
      continue;
    }
    __mmask16 hit;
    // The pixels missed are written back as they were, until worked out.
    const __m512i out = Layout::look16(memo, x, hit);
    if (hit) write16<N>(q, out, raw);
    const __mmask16 miss = (__mmask16)~hit;
    held = !miss;
    last = x, last_out = out;
    if (miss) {
      // Compressed in registers and stored whole: a compressing store to
      // memory is far slower.
      _mm512_storeu_si512(keys + missed, _mm512_maskz_compress_epi32(miss, x));
      from[sixteens] = k;
      lanes_missed[sixteens++] = miss;
      const int more = __builtin_popcount(miss);
      missed += more;
      lost += more;
      if (missed > chunk - 16) work_out();
    }
  }
  if (missed) work_out();
  use.tried += 16L * steps;
  use.found += 16L * steps - lost;
  return steps * 16;
}

// After a row: drops the memo of use for the rest of the package once 16384
// pixels looked up found fewer than half of them there.  A pixel missed
// costs its lookup and its way through the list besides the kernel's work,
// and with many missed the steps' branches go astray: below that share the
// memo loses more than it saves (for kernels of the cost of a key or an HSV
// round trip).  The first rows of a package are not judged alone: a memo
// warm from other rows (the last frame's other bands) fills with the colours
// of these as it goes.
inline void weigh(resultmemo512::UseOf<uint32_t>& use) {
  if (use.memo && use.tried >= 16384 && use.found * 2 < use.tried) use.memo = nullptr;
}

// A memo kept from call to call for the settings it was made for (Key: a
// plain struct compared byte for byte, so without padding): a worker's
// (thread_local) or a band's of rows (a member of the band's package, so
// that whichever worker takes the band finds the colours of the same rows
// as in the last frame).  It is made when the same settings come in two
// calls in a row: settings that change with every frame (keyframed ones)
// would pay for its filling, 2^16 pixels, each time and seldom win it back.
// Without the vector paths Kept is an empty holder (below), so that a
// package can hold one on every build.
template <class Key, class Layout = Direct>
class Kept {
 public:
  // The memo for key, made by work (the N-byte routine) when it is due;
  // null while it is not.  A Direct or Pairs memo is filled, a Lines memo
  // starts empty.
  template <int N, class Work>
  NRV_AVX512 uint32_t* memo_for(const Key& key, const Work& work) {
    if (made_ && same(made_for_, key)) return entries_.data();
    if (seen_ && same(seen_key_, key)) return make<N>(key, work);
    seen_key_ = key;
    seen_ = true;
    return nullptr;
  }
  // The memo for key, made at once for settings other than the last ones:
  // for a kernel whose settings seldom change from frame to frame and whose
  // first frame of new settings already gains by the memo (huetone).
  template <int N, class Work>
  NRV_AVX512 uint32_t* memo_now(const Key& key, const Work& work) {
    if (made_ && same(made_for_, key)) return entries_.data();
    return make<N>(key, work);
  }
  // Lets the memo go (frames of another kind came); made again as above.
  void clear() {
    std::vector<uint32_t>().swap(entries_);
    made_ = seen_ = false;
  }

 private:
  static bool same(const Key& a, const Key& b) { return std::memcmp(&a, &b, sizeof(Key)) == 0; }
  template <int N, class Work>
  NRV_AVX512 uint32_t* make(const Key& key, const Work& work) {
    if constexpr (std::is_same_v<Layout, Pairs>) {
      entries_.resize(Layout::kSlots);
      fill_pairs<N>(entries_.data(), work);
    } else if constexpr (Layout::kFilled) {
      entries_.resize(Layout::kSlots);
      fill<N>(entries_.data(), work);
    } else {
      entries_.assign(Layout::kSlots, 0);
    }
    made_for_ = key;
    made_ = true;
    return entries_.data();
  }
  std::vector<uint32_t> entries_;
  Key made_for_{}, seen_key_{};
  bool made_ = false, seen_ = false;
};

}  // namespace pixelmemo512

#else

namespace pixelmemo512 {
struct Direct {};
struct Lines {};
struct Pairs {};
template <class Key, class Layout = Direct>
class Kept {
 public:
  void clear() {}
};
}  // namespace pixelmemo512

#endif
