// A worker's memo of per-pixel (or per-value) results met before, for
// kernels whose result depends on a 32-bit key alone (an 8-bit pixel's
// three components, a float's bits) and costs far more than a lookup.
// Entries are 64 bits, key << 32 | result, in a table of 2^Bits entries
// by a hash of the key; the caller fills an unused table with a key no
// lookup asks for (such as 0xffffffff with the result 0) and clears it
// whenever what the results depend on changes.  Sixteen keys are looked up
// at once; where all sixteen are found the kernel takes their results,
// where not it reckons the sixteen and keeps the ones missed.  The memo
// changes no result: it holds the kernel's own results.
//
// NRV_AVX512 (yuvvector512.h): callers check yuv_vector512_usable().
#pragma once

#include "yuvvector512.h"

#include <cstdint>

#ifdef NRV_HAVE_AVX512_PATHS

namespace resultmemo512 {

// The memo in one package and how often sixteen keys were all found in
// it.  Where most are not (noise, values of many levels), looking costs
// more than it saves: weigh() after each row drops the memo for the rest of
// the package once 512 lookups found fewer than a quarter.  `Entry` is the
// memo's entry type: this header's memos hold 64-bit entries (`Use`);
// pixelmemo512's 32-bit ones count their lookups in UseOf<uint32_t>.
template <class Entry>
struct UseOf {
  Entry* memo;
  long tried = 0, found = 0;
  explicit UseOf(Entry* memo) : memo(memo) {}
  void weigh() {
    if (memo && tried >= 512 && found * 4 < tried) memo = nullptr;
  }
};
using Use = UseOf<uint64_t>;

// The slots of sixteen keys in a memo of 2^Bits entries.
template <int Bits>
NRV_AVX512 inline __m512i slots16(__m512i key) {
  return _mm512_srli_epi32(_mm512_mullo_epi32(key, _mm512_set1_epi32((int)0x9E3779B1u)), 32 - Bits);
}

// The keys and results of the sixteen entries at the slots, as 32-bit lanes.
NRV_AVX512 inline void look16(const uint64_t* memo, __m512i slot, __m512i& keys, __m512i& results) {
  const __m512i e0 = _mm512_i32gather_epi64(_mm512_castsi512_si256(slot), (const long long*)memo, 8);
  const __m512i e1 = _mm512_i32gather_epi64(_mm512_extracti64x4_epi64(slot, 1), (const long long*)memo, 8);
  const __m512i pick_high = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
  const __m512i pick_low = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
  keys = _mm512_permutex2var_epi32(e0, pick_high, e1);
  results = _mm512_permutex2var_epi32(e0, pick_low, e1);
}

// Keeps the lanes of `lanes` in the memo.
NRV_AVX512 inline void keep16(uint64_t* memo, __m512i slot, __m512i key, __m512i result, unsigned lanes) {
  alignas(64) uint32_t at[16], keys[16], results[16];
  _mm512_store_si512(at, slot);
  _mm512_store_si512(keys, key);
  _mm512_store_si512(results, result);
  for (; lanes; lanes &= lanes - 1) {
    const int lane = __builtin_ctz(lanes);
    memo[at[lane]] = (uint64_t)keys[lane] << 32 | results[lane];
  }
}

}  // namespace resultmemo512

#endif
