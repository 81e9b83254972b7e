#include "bytetables.h"

#include "yuv.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "pixelmemo256.h"
#include "yuvvector.h"
#include "yuvvector256.h"
#include "yuvvector512.h"

#include <immintrin.h>

#ifdef NRV_HAVE_AVX2_PATHS
namespace {

// Byte c of each of eight pixels of N (3 or 4) bytes into the low byte of
// its 32-bit lane, the rest 0.  Pixels of three bytes are loaded as bytes
// 0 .. 15 and 8 .. 23 of the step, the four pixels of each 128-bit lane at
// bytes 0 .. 11 and 4 .. 15 of it: no byte past the eight pixels is read.
template <int N>
NRV_AVX2 inline __m256i load_pixels8(const uint8_t* p) {
  if constexpr (N == 4) return _mm256_loadu_si256((const __m256i*)p);
  else
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)p)),
                                   _mm_loadu_si128((const __m128i*)(p + 8)), 1);
}

template <int N>
NRV_AVX2 inline void split_pixels8(__m256i x, __m256i& y, __m256i& u, __m256i& v) {
  // The low lane's pixel k at byte N k, the high lane's at N k + (N == 3 ? 4 : 0).
  const int high = N == 3 ? 4 : 0;
  auto index = [&](int c) NRV_AVX2 {
    return _mm256_setr_epi8((char)c, -128, -128, -128, (char)(N + c), -128, -128, -128, (char)(2 * N + c), -128, -128,
                            -128, (char)(3 * N + c), -128, -128, -128, (char)(high + c), -128, -128, -128,
                            (char)(high + N + c), -128, -128, -128, (char)(high + 2 * N + c), -128, -128, -128,
                            (char)(high + 3 * N + c), -128, -128, -128);
  };
  y = _mm256_shuffle_epi8(x, index(0));
  u = _mm256_shuffle_epi8(x, index(1));
  v = _mm256_shuffle_epi8(x, index(2));
}

// The low bytes of the lanes of Y, U and V (the rest of each lane 0) as
// eight pixels of N bytes at p, the fourth byte of 4-byte pixels from the
// pixels at alpha (p itself or another row).  Exactly 8 N bytes are
// written.
template <int N>
NRV_AVX2 inline void store_words8(uint8_t* p, const uint8_t* alpha, __m256i x);

template <int N>
NRV_AVX2 inline void store_pixels8(uint8_t* p, const uint8_t* alpha, __m256i y, __m256i u, __m256i v) {
  store_words8<N>(p, alpha, _mm256_or_si256(_mm256_or_si256(y, _mm256_slli_epi32(u, 8)), _mm256_slli_epi32(v, 16)));
}

// The same from the pixels' three bytes in the low bytes of each lane (the
// top byte 0).
template <int N>
NRV_AVX2 inline void store_words8(uint8_t* p, const uint8_t* alpha, __m256i x) {
  if constexpr (N == 4) {
    const __m256i a = _mm256_and_si256(_mm256_loadu_si256((const __m256i*)alpha), _mm256_set1_epi32((int)0xff000000u));
    _mm256_storeu_si256((__m256i*)p, _mm256_or_si256(x, a));
  } else {
    (void)alpha;
    // Each lane's four pixels into its first 12 bytes, then those of both
    // lanes together.
    const __m256i packed = _mm256_shuffle_epi8(
        x, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128, 0, 1, 2, 4, 5, 6, 8, 9, 10,
                            12, 13, 14, -128, -128, -128, -128));
    const __m256i joined = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm_storeu_si128((__m128i*)p, _mm256_castsi256_si128(joined));
    _mm_storel_epi64((__m128i*)(p + 16), _mm256_extracti128_si256(joined, 1));
  }
}

}  // namespace
#endif

namespace {

// The Bytes (1 .. 8) bytes at p as the low bytes of a word, and back, by
// loads and stores of whole powers of two: a word put together in memory
// from narrower stores would be read back only once those stores are done.
template <int Bytes>
inline uint64_t load_word(const uint8_t* p) {
  if constexpr (Bytes == 1 || Bytes == 2 || Bytes == 4 || Bytes == 8) {
    std::conditional_t<Bytes == 1, uint8_t,
                       std::conditional_t<Bytes == 2, uint16_t, std::conditional_t<Bytes == 4, uint32_t, uint64_t>>>
        w;
    memcpy(&w, p, Bytes);
    return w;
  } else {
    constexpr int low = Bytes > 4 ? 4 : 2;
    return load_word<low>(p) | load_word<Bytes - low>(p + low) << (8 * low);
  }
}

template <int Bytes>
inline void store_word(uint8_t* p, uint64_t w) {
  if constexpr (Bytes == 1 || Bytes == 2 || Bytes == 4 || Bytes == 8) {
    std::conditional_t<Bytes == 1, uint8_t,
                       std::conditional_t<Bytes == 2, uint16_t, std::conditional_t<Bytes == 4, uint32_t, uint64_t>>>
        v = (decltype(v))w;
    memcpy(p, &v, Bytes);
  } else {
    constexpr int low = Bytes > 4 ? 4 : 2;
    store_word<low>(p, w);
    store_word<Bytes - low>(p + low, w >> (8 * low));
  }
}

// Pixels of 3 or 4 components one word a pixel: a load, a lookup of each
// component (of the fourth only where KeepFourth is false; its table gives
// every value back otherwise), a store.
template <int N, bool KeepFourth>
void apply_words(const uint8_t* in, uint8_t* out, long pixels, const uint8_t (*tables)[256]) {
  const uint8_t *t0 = tables[0], *t1 = tables[1], *t2 = tables[2], *t3 = tables[N - 1];
  for (long x = 0; x < pixels; x++, in += N, out += N) {
    const uint32_t p = (uint32_t)load_word<N>(in);
    uint32_t r = (uint32_t)t0[p & 0xff] | (uint32_t)t1[p >> 8 & 0xff] << 8 | (uint32_t)t2[p >> 16 & 0xff] << 16;
    if constexpr (N == 4) r |= KeepFourth ? p & 0xff000000u : (uint32_t)t3[p >> 24] << 24;
    store_word<N>(out, r);
  }
}

// Both by the library's comparison of memory, which goes a register at a
// time: callers ask once per row.
bool all_one_value(const uint8_t* table) { return memcmp(table, table + 1, 255) == 0; }

struct ByteRamp {
  uint8_t value[256];
  constexpr ByteRamp() : value() {
    for (int i = 0; i < 256; i++) value[i] = (uint8_t)i;
  }
};
constexpr ByteRamp byte_ramp{};

bool gives_values_back(const uint8_t* table) { return memcmp(table, byte_ramp.value, 256) == 0; }

void apply_scalar(const uint8_t* in, uint8_t* out, long pixels, int n, const uint8_t (*tables)[256]) {
  switch (n) {
    case 1:
      for (long x = 0; x < pixels; x++) out[x] = tables[0][in[x]];
      return;
    case 2:
      for (long x = 0; x < pixels; x++, in += 2, out += 2) {
        const uint8_t a = tables[0][in[0]], b = tables[1][in[1]];
        out[0] = a, out[1] = b;
      }
      return;
    case 3:
      apply_words<3, false>(in, out, pixels, tables);
      return;
    default:
      if (pixels >= 16 && gives_values_back(tables[3])) apply_words<4, true>(in, out, pixels, tables);
      else apply_words<4, false>(in, out, pixels, tables);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define NRV_BYTE_TABLES_VBMI 1

// 64 pixels (64 * n bytes, n zmm registers) per step.  A table is four
// registers: the permute of two looks up 128 entries by the low seven bits of
// each index, the top bit picks the half.  Register j of a step starts at
// byte 64 j, whose component is 64 j mod n; the masks of each such phase pick
// the bytes of each component.
#define NRV_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

NRV_VBMI inline __m512i look(const __m512i* table, __m512i index) {
  const __m512i low = _mm512_permutex2var_epi8(table[0], index, table[1]);
  const __m512i high = _mm512_permutex2var_epi8(table[2], index, table[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

// Whether two tables of four registers are the same.
NRV_VBMI inline bool same_table(const __m512i* a, const __m512i* b) {
  for (int k = 0; k < 4; k++)
    if (_mm512_cmpneq_epi8_mask(a[k], b[k])) return false;
  return true;
}

// The bytes of each component in a register by its phase, for pixels of 1 ..
// 4 components (at [n - 1][phase][component]), and every byte value in
// order: made once, as callers go row by row and a row of a frame is only a
// few dozen steps.
struct VbmiConstants {
  uint64_t mask[4][4][4];
  alignas(64) uint8_t ramp[256];
  constexpr VbmiConstants() : mask(), ramp() {
    for (int n = 1; n <= 4; n++)
      for (int phase = 0; phase < n; phase++)
        for (int b = 0; b < 64; b++) mask[n - 1][phase][(phase + b) % n] |= (uint64_t)1 << b;
    for (int i = 0; i < 256; i++) ramp[i] = (uint8_t)i;
  }
};
constexpr VbmiConstants vbmi_constants{};

NRV_VBMI long apply_vbmi(const uint8_t* in, uint8_t* out, long pixels, int n,
                         const uint8_t (*tables)[256]) {
  if (pixels < 64) return 0;
  __m512i t[4][4], ramp[4];
  for (int c = 0; c < n; c++)
    for (int k = 0; k < 4; k++) t[c][k] = _mm512_loadu_si512(tables[c] + 64 * k);
  for (int k = 0; k < 4; k++) ramp[k] = _mm512_load_si512(vbmi_constants.ramp + 64 * k);
  const uint64_t (*mask)[4] = vbmi_constants.mask[n - 1];
  // Each table is looked up once for every component that has it (gains
  // alike on red, green and blue); the components whose table gives every
  // value back keep their bytes (alpha).
  int looked[4], count = 0;
  __mmask64 take[4][4] = {};
  for (int c = 0; c < n; c++) {
    if (same_table(t[c], ramp)) continue;
    int d = 0;
    while (d < count && !same_table(t[c], t[looked[d]])) d++;
    if (d == count) looked[count++] = c;
    for (int phase = 0; phase < n; phase++) take[phase][d] |= mask[phase][c];
  }
  const long steps = pixels / 64;
  for (long s = 0; s < steps; s++, in += 64 * n, out += 64 * n) {
    for (int j = 0; j < n; j++) {
      const __m512i index = _mm512_loadu_si512(in + 64 * j);
      const int phase = (64 * j) % n;
      __m512i result = index;
      for (int d = 0; d < count; d++)
        result = _mm512_mask_blend_epi8(take[phase][d], result, look(t[looked[d]], index));
      _mm512_storeu_si512(out + 64 * j, result);
    }
  }
  return steps * 64;
}

bool has_vbmi() {
  static const bool yes = avx512_allowed() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return yes;
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// 32 pixels (32 n bytes, n ymm registers) per step.  A table is looked up
// by sixteen byte shuffles of 16 entries each, eight for each half of it.
// For an index x below 128 with high nibble h, x - 16 k by signed
// saturating subtraction is x - 16 k itself, its top bit clear for k <= h
// and set for k > h, where the shuffle gives 0; and for an index of 128 or
// more it stays negative for every k.  So the shuffles of the differences
// of consecutive parts (part 0, part 1 ^ part 0, ...) by x - 16 k for k 0
// .. 7, xor-ed together, give part h at the low nibble for x below 128 and
// 0 above; the same with x ^ 128 and the upper parts gives the upper half.
// Register j of a step starts at byte 32 j, whose component is 32 j mod n;
// the masks of each such phase pick the bytes of each component.  As the
// 64-byte form does, a table shared by several components is looked up
// once for all of them, components whose table gives every value back
// keep their bytes, and those whose table gives one value take it by a
// blend.  The pixels done; none where more than max_looked distinct tables
// would be looked up.
struct Avx2TableMasks {
  alignas(32) uint8_t mask[4][4][4][32];  // [n - 1][phase][component]
  constexpr Avx2TableMasks() : mask() {
    for (int n = 1; n <= 4; n++)
      for (int phase = 0; phase < n; phase++)
        for (int b = 0; b < 32; b++) mask[n - 1][phase][(phase + b) % n][b] = 0xff;
  }
};
constexpr Avx2TableMasks avx2_table_masks{};

// The parts of a table for look_avx2: each half's first 16 entries as they
// are, each next 16 xor-ed with the 16 before, each in both lanes.
NRV_AVX2 inline void make_parts(const uint8_t* table, uint8_t (*parts)[32]) {
  for (int k = 0; k < 16; k++) {
    __m128i part = _mm_loadu_si128((const __m128i*)(table + 16 * k));
    if (k % 8) part = _mm_xor_si128(part, _mm_loadu_si128((const __m128i*)(table + 16 * (k - 1))));
    _mm256_store_si256((__m256i*)parts[k], _mm256_broadcastsi128_si256(part));
  }
}

// parts: the sixteen differences, each 16 bytes in both lanes.
NRV_AVX2 inline __m256i look_avx2(const uint8_t (*parts)[32], __m256i index) {
  const __m256i step = _mm256_set1_epi8(16);
  __m256i low = index, high = _mm256_xor_si256(index, _mm256_set1_epi8((char)0x80));
  __m256i a = _mm256_shuffle_epi8(_mm256_load_si256((const __m256i*)parts[0]), low);
  __m256i b = _mm256_shuffle_epi8(_mm256_load_si256((const __m256i*)parts[8]), high);
#pragma GCC unroll 8
  for (int k = 1; k < 8; k++) {
    low = _mm256_subs_epi8(low, step), high = _mm256_subs_epi8(high, step);
    a = _mm256_xor_si256(a, _mm256_shuffle_epi8(_mm256_load_si256((const __m256i*)parts[k]), low));
    b = _mm256_xor_si256(b, _mm256_shuffle_epi8(_mm256_load_si256((const __m256i*)parts[8 + k]), high));
  }
  return _mm256_xor_si256(a, b);
}

// A table whose entries make at most four runs of one value (a threshold,
// a few levels), each run picked from its first index on by a comparison
// (x at or past first where the unsigned maximum of the two is x) in place
// of look_avx2's sixteen shuffles.
// The first index and the value of each run are kept in every byte of a
// register's worth; made by comparing the table with itself a place on, a
// register at a time, and counting the places where it changes (callers
// make it once per row).
struct ByteRuns {
  static constexpr int most = 4;
  int runs = 0;  // 1 .. most, or 0 where the table makes more
  alignas(32) uint8_t first[most][32], value[most][32];

  NRV_AVX2 void make(const uint8_t* table) {
    runs = 0;
    // Bit i of changes[k]: entry 32 k + i differs from the one before it
    // (entry 0 from nothing).
    uint32_t changes[8];
    int count = 0;
    for (int k = 0; k < 8; k++) {
      const __m256i here = _mm256_loadu_si256((const __m256i*)(table + 32 * k));
      const __m256i before = k == 0 ? _mm256_alignr_epi8(here, _mm256_permute2x128_si256(here, here, 0x08), 15)
                                    : _mm256_loadu_si256((const __m256i*)(table + 32 * k - 1));
      changes[k] = ~(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, before));
      if (k == 0) changes[0] |= 1;
      count += __builtin_popcount(changes[k]);
      if (count > most) return;
    }
    for (int k = 0; k < 8; k++)
      for (uint32_t bits = changes[k]; bits; bits &= bits - 1) {
        const int i = 32 * k + __builtin_ctz(bits);
        memset(first[runs], i, 32), memset(value[runs], table[i], 32);
        runs++;
      }
  }
};

NRV_AVX2 inline __m256i pick_runs(const ByteRuns& r, __m256i index) {
  __m256i v = _mm256_load_si256((const __m256i*)r.value[0]);
  for (int k = 1; k < r.runs; k++) {
    const __m256i from =
        _mm256_cmpeq_epi8(_mm256_max_epu8(index, _mm256_load_si256((const __m256i*)r.first[k])), index);
    v = _mm256_blendv_epi8(v, _mm256_load_si256((const __m256i*)r.value[k]), from);
  }
  return v;
}

// AllRuns: every looked-up table is of a few runs (runs), which are picked;
// else every one is looked up (parts).  Held: some components take the
// values in fill where filled is set.  Always inlined, so that the caller's
// tables and masks stay its own: no store into the row can reach them, and
// their loads need not wait for those stores.
template <int N, bool AllRuns, bool Held>
NRV_AVX2 inline __attribute__((always_inline)) long apply_avx2_steps(
    const uint8_t* in, uint8_t* out, long steps, int count, const ByteRuns* runs, const uint8_t (*parts)[16][32],
    const uint8_t (*take)[4][32], const uint8_t (*fill)[32], const uint8_t (*filled)[32]) {
  constexpr int n = N;
  for (long s = 0; s < steps; s++, in += 32 * n, out += 32 * n) {
#pragma GCC unroll 4
    for (int j = 0; j < n; j++) {
      const __m256i index = _mm256_loadu_si256((const __m256i*)(in + 32 * j));
      const int phase = (32 * j) % n;
      __m256i result = index;
      for (int d = 0; d < count; d++)
        result = _mm256_blendv_epi8(result, AllRuns ? pick_runs(runs[d], index) : look_avx2(parts[d], index),
                                    _mm256_load_si256((const __m256i*)take[phase][d]));
      if constexpr (Held)
        result = _mm256_blendv_epi8(result, _mm256_load_si256((const __m256i*)fill[phase]),
                                    _mm256_load_si256((const __m256i*)filled[phase]));
      _mm256_storeu_si256((__m256i*)(out + 32 * j), result);
    }
  }
  return steps * 32;
}

// apply_avx2 where some tables give one value (held) or every table looked
// up is of a few runs; none done otherwise, which apply_avx2 then takes
// (its steps kept apart from these, as the compiler lays them out best
// alone).
template <int N>
NRV_AVX2 long apply_avx2_special(const uint8_t* in, uint8_t* out, long pixels, const uint8_t (*tables)[256],
                                 int max_looked) {
  constexpr int n = N;
  if (pixels < 32) return 0;
  // Made with whole registers: a row's call costs little beside its steps.
  // Components whose table gives one value for every index (a level held)
  // take that value by a blend, with no lookup.
  int looked[4], count = 0, which[4], held[4];
  for (int c = 0; c < n; c++) {
    which[c] = -1;
    if (memcmp(tables[c], vbmi_constants.ramp, 256) == 0) continue;
    if (all_one_value(tables[c])) {
      which[c] = -2, held[c] = tables[c][0];
      continue;
    }
    int d = 0;
    while (d < count && memcmp(tables[c], tables[looked[d]], 256) != 0) d++;
    if (d == count) looked[count++] = c;
    which[c] = d;
  }
  // Where every table is of a few runs they are picked by comparisons, and
  // count for nothing against max_looked.
  ByteRuns runs[4];
  bool all_runs = true;
  for (int d = 0; d < count; d++) {
    runs[d].make(tables[looked[d]]);
    all_runs &= runs[d].runs != 0;
  }
  if (count > max_looked && !all_runs) return 0;
  bool any_held_table = false;
  for (int c = 0; c < n; c++) any_held_table |= which[c] == -2;
  if (!any_held_table && !all_runs) return 0;
  // Else each looked-up table as sixteen parts of 16 bytes, each in both
  // lanes (each half's first part as it is, the others xor-ed with the one
  // before); the masks of each phase by table.
  alignas(32) uint8_t parts[4][16][32];
  if (!all_runs)
    for (int d = 0; d < count; d++) make_parts(tables[looked[d]], parts[d]);
  alignas(32) uint8_t take[4][4][32], fill[4][32], filled[4][32];
  bool any_held = false;
  for (int phase = 0; phase < n; phase++) {
    for (int d = 0; d < count; d++) {
      __m256i mask = _mm256_setzero_si256();
      for (int c = 0; c < n; c++)
        if (which[c] == d)
          mask = _mm256_or_si256(mask, _mm256_load_si256((const __m256i*)avx2_table_masks.mask[n - 1][phase][c]));
      _mm256_store_si256((__m256i*)take[phase][d], mask);
    }
    __m256i mask = _mm256_setzero_si256(), value = _mm256_setzero_si256();
    for (int c = 0; c < n; c++)
      if (which[c] == -2) {
        const __m256i m = _mm256_load_si256((const __m256i*)avx2_table_masks.mask[n - 1][phase][c]);
        mask = _mm256_or_si256(mask, m);
        value = _mm256_or_si256(value, _mm256_and_si256(m, _mm256_set1_epi8((char)held[c])));
        any_held = true;
      }
    _mm256_store_si256((__m256i*)filled[phase], mask);
    _mm256_store_si256((__m256i*)fill[phase], value);
  }
  const long steps = pixels / 32;
  if (any_held)
    return all_runs ? apply_avx2_steps<N, true, true>(in, out, steps, count, runs, parts, take, fill, filled)
                    : apply_avx2_steps<N, false, true>(in, out, steps, count, runs, parts, take, fill, filled);
  return all_runs ? apply_avx2_steps<N, true, false>(in, out, steps, count, runs, parts, take, fill, filled)
                  : apply_avx2_steps<N, false, false>(in, out, steps, count, runs, parts, take, fill, filled);
}

template <int N>
NRV_AVX2 long apply_avx2(const uint8_t* in, uint8_t* out, long pixels, const uint8_t (*tables)[256], int max_looked) {
  constexpr int n = N;
  if (pixels < 32) return 0;
  // Made with whole registers: a row's call costs little beside its steps.
  int looked[4], count = 0, which[4];
  for (int c = 0; c < n; c++) {
    which[c] = -1;
    if (memcmp(tables[c], vbmi_constants.ramp, 256) == 0) continue;
    int d = 0;
    while (d < count && memcmp(tables[c], tables[looked[d]], 256) != 0) d++;
    if (d == count) looked[count++] = c;
    which[c] = d;
  }
  if (count > max_looked) return 0;
  // Each looked-up table as sixteen parts of 16 bytes, each in both lanes
  // (each half's first part as it is, the others xor-ed with the one
  // before); the masks of each phase by table.
  alignas(32) uint8_t parts[4][16][32];
  for (int d = 0; d < count; d++) make_parts(tables[looked[d]], parts[d]);
  alignas(32) uint8_t take[4][4][32];
  for (int phase = 0; phase < n; phase++)
    for (int d = 0; d < count; d++) {
      __m256i mask = _mm256_setzero_si256();
      for (int c = 0; c < n; c++)
        if (which[c] == d)
          mask = _mm256_or_si256(mask, _mm256_load_si256((const __m256i*)avx2_table_masks.mask[n - 1][phase][c]));
      _mm256_store_si256((__m256i*)take[phase][d], mask);
    }
  const long steps = pixels / 32;
  for (long s = 0; s < steps; s++, in += 32 * n, out += 32 * n) {
#pragma GCC unroll 4
    for (int j = 0; j < n; j++) {
      const __m256i index = _mm256_loadu_si256((const __m256i*)(in + 32 * j));
      const int phase = (32 * j) % n;
      __m256i result = index;
      for (int d = 0; d < count; d++)
        result = _mm256_blendv_epi8(result, look_avx2(parts[d], index),
                                    _mm256_load_si256((const __m256i*)take[phase][d]));
      _mm256_storeu_si256((__m256i*)(out + 32 * j), result);
    }
  }
  return steps * 32;
}

#endif

}  // namespace

bool byte_tables_vectorised() {
#ifdef NRV_BYTE_TABLES_VBMI
  return has_vbmi();
#else
  return false;
#endif
}

void apply_byte_tables(const uint8_t* in, uint8_t* out, long pixels, int components,
                       const uint8_t (*tables)[256], int use_vector) {
  if (pixels <= 0 || components < 1 || components > 4) return;
  long done = 0;
#ifdef NRV_BYTE_TABLES_VBMI
  if (use_vector == 1 && has_vbmi()) done = apply_vbmi(in, out, pixels, components, tables);
  else
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (use_vector && avx2_usable()) {
    // Where one table moves values (a gain alike on every colour, alpha
    // kept), beside any that give one value; where more do, the shuffles
    // of each cost as much as the lookups a byte at a time of all of them.
    done = components == 1   ? apply_avx2_special<1>(in, out, pixels, tables, 1)
           : components == 2 ? apply_avx2_special<2>(in, out, pixels, tables, 1)
           : components == 3 ? apply_avx2_special<3>(in, out, pixels, tables, 1)
                             : apply_avx2_special<4>(in, out, pixels, tables, 1);
    if (done == 0)
      done = components == 1   ? apply_avx2<1>(in, out, pixels, tables, 1)
             : components == 2 ? apply_avx2<2>(in, out, pixels, tables, 1)
             : components == 3 ? apply_avx2<3>(in, out, pixels, tables, 1)
                               : apply_avx2<4>(in, out, pixels, tables, 1);
  }
#endif
  (void)use_vector;
  apply_scalar(in + done * components, out + done * components, pixels - done, components, tables);
}

#ifdef NRV_HAVE_AVX2_PATHS
namespace {

// The host's 8-bit conversions eight pixels at a time (yuvvector256.h),
// where they are exact and the processor runs them.
const YUVVector256* yuv_lanes8() {
  if (!avx2_usable()) return nullptr;
  static const YUVVector256 lanes(YUV::yuv);
  return lanes.exact ? &lanes : nullptr;
}

// The 16-bit ones likewise (of 8-bit samples times 257 here).  A kernel
// copies the object into a local so that its factors stay in registers.
const YUVLanes256<16>* yuv_lanes16() {
  if (!avx2_usable()) return nullptr;
  static const YUVLanes256<16> lanes(YUV::yuv);
  return lanes.exact ? &lanes : nullptr;
}

// Eight words of 0 .. 65535 from the 32-bit lanes of x, in order.
NRV_AVX2 inline __m128i lanes_to_words(__m256i x) {
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(x, x), 0x08));
}

// apply_byte_tables_yuv8 eight pixels a step: the 8-bit conversion both
// ways, the tables looked up by gathers from copies of them as ints.
template <int N>
NRV_AVX2 long apply_yuv8_x8(const YUVVector256& lanes, const uint8_t* in, uint8_t* out, long pixels,
                            const uint8_t (*tables)[256]) {
  const long steps = pixels / 8;
  if (steps == 0) return 0;
  const YUVVector256 conv = lanes;
  // A table that gives every value back is not looked up (the round trip
  // through RGB stays).
  alignas(32) int wide[3][256];
  bool kept[3];
  for (int c = 0; c < 3; c++) {
    kept[c] = gives_values_back(tables[c]);
    for (int i = 0; i < 256; i += 8)
      _mm256_store_si256((__m256i*)(wide[c] + i), _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(tables[c] + i))));
  }
  for (long s = 0; s < steps; s++, in += 8 * N, out += 8 * N) {
    __m256i y, u, v, r, g, b;
    split_pixels8<N>(load_pixels8<N>(in), y, u, v);
    conv.yuv_to_rgb(y, u, v, r, g, b);
    if (!kept[0]) r = _mm256_i32gather_epi32(wide[0], r, 4);
    if (!kept[1]) g = _mm256_i32gather_epi32(wide[1], g, 4);
    if (!kept[2]) b = _mm256_i32gather_epi32(wide[2], b, 4);
    conv.rgb_to_yuv(r, g, b, y, u, v);
    // The scalar form keeps the low byte of each result.
    const __m256i low = _mm256_set1_epi32(0xff);
    store_pixels8<N>(out, in, _mm256_and_si256(y, low), _mm256_and_si256(u, low), _mm256_and_si256(v, low));
  }
  return steps * 8;
}

// The same 32 pixels a step, the tables looked up as apply_byte_tables'
// AVX2 form looks them up: the components of four registers of lanes
// packed into the bytes of one (in an order of the packs' own, which the
// unpacks after the lookup undo).
template <int N>
NRV_AVX2 long apply_yuv8_x32(const YUVVector256& lanes, const uint8_t* in, uint8_t* out, long pixels,
                             const uint8_t (*tables)[256]) {
  const long steps = pixels / 32;
  if (steps == 0) return 0;
  const YUVVector256 conv = lanes;
  alignas(32) uint8_t parts[3][16][32];
  bool kept[3];
  for (int c = 0; c < 3; c++) {
    kept[c] = gives_values_back(tables[c]);
    if (!kept[c]) make_parts(tables[c], parts[c]);
  }
  const __m256i zero = _mm256_setzero_si256(), low = _mm256_set1_epi32(0xff);
  for (long s = 0; s < steps; s++, in += 32 * N, out += 32 * N) {
    __m256i rgb[3][4];
    for (int q = 0; q < 4; q++) {
      __m256i y, u, v;
      split_pixels8<N>(load_pixels8<N>(in + 8 * N * q), y, u, v);
      conv.yuv_to_rgb(y, u, v, rgb[0][q], rgb[1][q], rgb[2][q]);
    }
    for (int c = 0; c < 3; c++) {
      if (kept[c]) continue;
      __m256i* x = rgb[c];
      const __m256i w01 = _mm256_packus_epi32(x[0], x[1]), w23 = _mm256_packus_epi32(x[2], x[3]);
      const __m256i looked = look_avx2(parts[c], _mm256_packus_epi16(w01, w23));
      const __m256i l01 = _mm256_unpacklo_epi8(looked, zero), l23 = _mm256_unpackhi_epi8(looked, zero);
      x[0] = _mm256_unpacklo_epi16(l01, zero), x[1] = _mm256_unpackhi_epi16(l01, zero);
      x[2] = _mm256_unpacklo_epi16(l23, zero), x[3] = _mm256_unpackhi_epi16(l23, zero);
    }
    for (int q = 0; q < 4; q++) {
      __m256i y, u, v;
      conv.rgb_to_yuv(rgb[0][q], rgb[1][q], rgb[2][q], y, u, v);
      store_pixels8<N>(out + 8 * N * q, in + 8 * N * q, _mm256_and_si256(y, low), _mm256_and_si256(u, low),
                       _mm256_and_si256(v, low));
    }
  }
  return steps * 32;
}

// The way back of apply_byte_tables_yuv8's 256-bit form in fewer steps,
// made once from the host's 8-bit tables: each term the single-precision
// product of its factor rounded half away from zero (YUVVector256's
// products), which this object checks on every entry of the host's forward
// tables; the one term whose products may reach 2^23 (where a half added
// would round to even) keeps the products from there on as they are.  The
// clamps are the host's limits, taken only where a sum may pass them.
struct Yuv8WayBack {
  float factor[9], half[9];
  int round[3], low[3], high[3];
  int big = -1;  // the forward term whose products may reach 2^23, or -1
  // Which limits a sum may pass (bit o: the low limit of output o, bit 3 +
  // o: the high one); the sums are separable, so their least and greatest
  // values are the sums of each table's.
  unsigned clamps = 0;
  bool usable = false;

  explicit Yuv8WayBack(const YUV& yuv) {
    if (!avx2_usable()) return;
    const int* forward[9] = {yuv.r_to_y8, yuv.g_to_y8, yuv.b_to_y8, yuv.r_to_u8, yuv.g_to_u8,
                             yuv.b_to_u8, yuv.r_to_v8, yuv.g_to_v8, yuv.b_to_v8};
    const float f[9] = {yuv.r_to_y_f, yuv.g_to_y_f, yuv.b_to_y_f, yuv.r_to_u_f, yuv.g_to_u_f,
                        yuv.b_to_u_f, yuv.r_to_v_f, yuv.g_to_v_f, yuv.b_to_v_f};
    for (int t = 0; t < 9; t++) {
      factor[t] = f[t] * 65536.0f;
      half[t] = factor[t] < 0 ? -0.5f : 0.5f;
      if (std::fabs(factor[t] * 255.0f) >= 8388608.0f) {
        if (big >= 0) return;
        big = t;
      }
      for (int i = 0; i < 256; i++) {
        volatile float product = factor[t] * (float)i;
        volatile float nudged = product + half[t];
        const int term = t == big && std::fabs(product) >= 8388608.0f ? (int)product : (int)nudged;
        if (term != forward[t][i]) return;
      }
    }
    round[0] = yuv.y_round8, round[1] = round[2] = yuv.uv_round8;
    low[0] = yuv.y_min8, high[0] = yuv.y_max8;
    low[1] = low[2] = yuv.uv_min8, high[1] = high[2] = yuv.uv_max8;
    for (int o = 0; o < 3; o++) {
      if (low[o] < 0 || high[o] > 255 || low[o] > high[o]) return;
      long least = round[o], most = round[o];
      for (int t = 3 * o; t < 3 * o + 3; t++)
        least += *std::min_element(forward[t], forward[t] + 256),
            most += *std::max_element(forward[t], forward[t] + 256);
      if ((least >> 16) < low[o]) clamps |= 1u << o;
      if ((most >> 16) > high[o]) clamps |= 8u << o;
    }
    usable = true;
  }
};

const Yuv8WayBack* yuv8_way_back() {
  static const Yuv8WayBack way_back(YUV::yuv);
  return way_back.usable ? &way_back : nullptr;
}

// Term T of eight pixels (the component as floats, 0 .. 255): the host's
// forward table's entry, lround of the single-precision product.
template <int Big, int T>
NRV_AVX2 inline __m256i route_term(const __m256* factor, const __m256* half, __m256 x) {
  const __m256 product = _mm256_mul_ps(factor[T], x);
  __m256 nudged = _mm256_add_ps(product, half[T]);
  if constexpr (T == Big) {
    const __m256 size = _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_set1_epi32((int)0x80000000u)), product);
    nudged = _mm256_blendv_ps(nudged, product, _mm256_cmp_ps(size, _mm256_set1_ps(8388608.0f), _CMP_GE_OQ));
  }
  return _mm256_cvttps_epi32(nudged);
}

// Y, U or V (output O) of eight pixels from R, G and B as floats: the three
// terms, their sum and rounding term shifted and held to the limits the
// sums can pass.
template <int Big, unsigned Clamps, int O>
NRV_AVX2 inline __m256i route_back(const __m256* factor, const __m256* half, __m256i round, __m256i low,
                                   __m256i high, __m256 r, __m256 g, __m256 b) {
  const __m256i sum = _mm256_add_epi32(
      _mm256_add_epi32(route_term<Big, 3 * O>(factor, half, r), route_term<Big, 3 * O + 1>(factor, half, g)),
      _mm256_add_epi32(route_term<Big, 3 * O + 2>(factor, half, b), round));
  __m256i x = _mm256_srai_epi32(sum, 16);
  if constexpr ((Clamps >> O & 1) != 0) x = _mm256_max_epi32(x, low);
  if constexpr ((Clamps >> (3 + O) & 1) != 0) x = _mm256_min_epi32(x, high);
  return x;
}

// apply_byte_tables_yuv8 32 pixels a step: the way to RGB by YUVVector256,
// the tables looked up in bytes as apply_yuv8_x32 looks them up, the way
// back by route_back.
//
// AllRuns: every table looked up is of a few runs, which are picked by
// comparisons; else every one is looked up by the shuffles.
template <int N, int Big, unsigned Clamps, bool AllRuns>
NRV_AVX2 long apply_yuv8_route(const YUVVector256& lanes, const Yuv8WayBack& rt, const uint8_t* in,
                               uint8_t* out, long pixels, const uint8_t (*tables)[256], const ByteRuns* runs) {
  const long steps = pixels / 32;
  if (steps == 0) return 0;
  alignas(32) uint8_t parts[3][16][32];
  bool kept[3];
  for (int c = 0; c < 3; c++) {
    kept[c] = gives_values_back(tables[c]);
    if (!kept[c] && !AllRuns) make_parts(tables[c], parts[c]);
  }
  __m256 factor[9], half[9];
  for (int t = 0; t < 9; t++) factor[t] = _mm256_set1_ps(rt.factor[t]), half[t] = _mm256_set1_ps(rt.half[t]);
  __m256i round[3], low[3], high[3];
  for (int o = 0; o < 3; o++)
    round[o] = _mm256_set1_epi32(rt.round[o]), low[o] = _mm256_set1_epi32(rt.low[o]),
    high[o] = _mm256_set1_epi32(rt.high[o]);
  const YUVVector256 conv = lanes;
  const __m256i zero = _mm256_setzero_si256();
  for (long s = 0; s < steps; s++, in += 32 * N, out += 32 * N) {
    __m256i rgb[3][4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; q++) {
      __m256i y, u, v;
      split_pixels8<N>(load_pixels8<N>(in + 8 * N * q), y, u, v);
      conv.yuv_to_rgb(y, u, v, rgb[0][q], rgb[1][q], rgb[2][q]);
    }
#pragma GCC unroll 3
    for (int c = 0; c < 3; c++) {
      __m256i* x = rgb[c];
      if (kept[c]) continue;
      const __m256i w01 = _mm256_packus_epi32(x[0], x[1]), w23 = _mm256_packus_epi32(x[2], x[3]);
      const __m256i index = _mm256_packus_epi16(w01, w23);
      const __m256i looked = AllRuns ? pick_runs(runs[c], index) : look_avx2(parts[c], index);
      const __m256i l01 = _mm256_unpacklo_epi8(looked, zero), l23 = _mm256_unpackhi_epi8(looked, zero);
      x[0] = _mm256_unpacklo_epi16(l01, zero), x[1] = _mm256_unpackhi_epi16(l01, zero);
      x[2] = _mm256_unpacklo_epi16(l23, zero), x[3] = _mm256_unpackhi_epi16(l23, zero);
    }
#pragma GCC unroll 4
    for (int q = 0; q < 4; q++) {
      const __m256 r = _mm256_cvtepi32_ps(rgb[0][q]), g = _mm256_cvtepi32_ps(rgb[1][q]),
                   b = _mm256_cvtepi32_ps(rgb[2][q]);
      const __m256i y = route_back<Big, Clamps, 0>(factor, half, round[0], low[0], high[0], r, g, b);
      const __m256i u = route_back<Big, Clamps, 1>(factor, half, round[1], low[1], high[1], r, g, b);
      const __m256i v = route_back<Big, Clamps, 2>(factor, half, round[2], low[2], high[2], r, g, b);
      store_pixels8<N>(out + 8 * N * q, in + 8 * N * q, y, u, v);
    }
  }
  return steps * 32;
}

// apply_yuv8_route for 3 or 4 components, the clamps the host's tables
// need (those of U and V at their top) or all of them; the pixels done.
template <int Big, unsigned Clamps>
long apply_yuv8_route_of(const YUVVector256& lanes, const Yuv8WayBack& rt, const uint8_t* in, uint8_t* out,
                         long pixels, int components, const uint8_t (*tables)[256]) {
  ByteRuns runs[3];
  bool all_runs = true, any = false;
  for (int c = 0; c < 3; c++)
    if (!gives_values_back(tables[c])) {
      runs[c].make(tables[c]);
      all_runs &= runs[c].runs != 0, any = true;
    }
  if (all_runs && any)
    return components == 3 ? apply_yuv8_route<3, Big, Clamps, true>(lanes, rt, in, out, pixels, tables, runs)
                           : apply_yuv8_route<4, Big, Clamps, true>(lanes, rt, in, out, pixels, tables, runs);
  return components == 3 ? apply_yuv8_route<3, Big, Clamps, false>(lanes, rt, in, out, pixels, tables, runs)
                         : apply_yuv8_route<4, Big, Clamps, false>(lanes, rt, in, out, pixels, tables, runs);
}

template <int Big>
long apply_yuv8_route_any(const YUVVector256& lanes, const Yuv8WayBack& rt, const uint8_t* in, uint8_t* out,
                          long pixels, int components, const uint8_t (*tables)[256]) {
  constexpr unsigned tops = 8u << 1 | 8u << 2;
  if ((rt.clamps & ~tops) == 0)
    return apply_yuv8_route_of<Big, tops>(lanes, rt, in, out, pixels, components, tables);
  return apply_yuv8_route_of<Big, 0x3f>(lanes, rt, in, out, pixels, components, tables);
}

// apply_byte_tables_yuv8 where at most one table moves values and the
// other two give one value for every index (a component held at one
// level, as inversions and curves that saturate give): the result is then
// a function of one component of the pixel's 8-bit RGB alone, so the
// host's own conversion back of every value of that component through the
// tables makes three byte tables of Y, U and V, and a step takes that
// component alone (YUVVector256's way to RGB, the other two left out) and
// looks it up in them as apply_yuv8_x32 looks up its tables.  With no
// table that moves values the component is red.  Made once for the tables
// of the calls on each thread: callers go row by row with the same tables,
// and a row is only a few dozen steps.
//
// Where the results make at most max_runs runs of the same Y, U and V over
// the component's values (a threshold, a level with another at an end),
// each run from its first value on is picked by a comparison instead of
// the lookups: first[k] the first value of run k, result[k] its Y, U and V.
struct Yuv8OneComponent {
  static constexpr int max_runs = 4;
  uint8_t tables[3][256];
  int component = -1;  // the component looked up, or -1 where more than one table moves values
  int runs = 0;        // 1 .. max_runs, or 0 where there are more
  uint8_t first[max_runs], result[max_runs][3];
  bool made = false;
  alignas(32) uint8_t parts[3][16][32];

  void make(const uint8_t (*given)[256]) {
    if (made && memcmp(tables, given, sizeof tables) == 0) return;
    memcpy(tables, given, sizeof tables);
    made = true;
    int moving = 0;
    component = 0;
    for (int c = 0; c < 3; c++)
      if (!all_one_value(tables[c])) component = c, moving++;
    if (moving > 1) {
      component = -1;
      return;
    }
    uint8_t results[3][256];
    for (int i = 0; i < 256; i++) {
      int rgb[3] = {tables[0][0], tables[1][0], tables[2][0]}, y, u, v;
      rgb[component] = tables[component][i];
      YUV::yuv.rgb_to_yuv_8(rgb[0], rgb[1], rgb[2], y, u, v);
      results[0][i] = (uint8_t)y, results[1][i] = (uint8_t)u, results[2][i] = (uint8_t)v;
    }
    for (int o = 0; o < 3; o++) make_parts(results[o], parts[o]);
    runs = 0;
    for (int i = 0; i < 256; i++)
      if (i == 0 || results[0][i] != results[0][i - 1] || results[1][i] != results[1][i - 1] ||
          results[2][i] != results[2][i - 1]) {
        if (runs == max_runs) {
          runs = 0;
          break;
        }
        first[runs] = (uint8_t)i;
        for (int o = 0; o < 3; o++) result[runs][o] = results[o][i];
        runs++;
      }
  }
};

// look_avx2 of three tables by one index, the steps of the index made once
// for all of them.
NRV_AVX2 inline void look3_avx2(const uint8_t (*parts)[16][32], __m256i index, __m256i* looked) {
  const __m256i step = _mm256_set1_epi8(16);
  __m256i low = index, high = _mm256_xor_si256(index, _mm256_set1_epi8((char)0x80)), a[3], b[3];
#pragma GCC unroll 3
  for (int o = 0; o < 3; o++) {
    a[o] = _mm256_shuffle_epi8(_mm256_load_si256((const __m256i*)parts[o][0]), low);
    b[o] = _mm256_shuffle_epi8(_mm256_load_si256((const __m256i*)parts[o][8]), high);
  }
#pragma GCC unroll 8
  for (int k = 1; k < 8; k++) {
    low = _mm256_subs_epi8(low, step), high = _mm256_subs_epi8(high, step);
#pragma GCC unroll 3
    for (int o = 0; o < 3; o++) {
      a[o] = _mm256_xor_si256(a[o], _mm256_shuffle_epi8(_mm256_load_si256((const __m256i*)parts[o][k]), low));
      b[o] = _mm256_xor_si256(b[o], _mm256_shuffle_epi8(_mm256_load_si256((const __m256i*)parts[o][8 + k]), high));
    }
  }
  for (int o = 0; o < 3; o++) looked[o] = _mm256_xor_si256(a[o], b[o]);
}

// Component C of four registers of eight pixels' RGB packed into the bytes
// of one (in the packs' order: in each 128-bit half, four pixels of each
// register in turn, the first four pixels of each in the lower half), Y, U
// and V looked up by it, and interleaved back into pixels by unpacks,
// which undo that order: bytes and a zero into 32-bit words, the first two
// registers' pixels from the lower bytes of each half, the others from the
// upper.  The pixels done.
//
// Runs: Y, U and V by the runs of the results, each from its first value
// on (x >= first where the unsigned maximum of the two is x).
template <int N, int C, bool Runs>
NRV_AVX2 long apply_yuv8_one(const YUVVector256& lanes, const Yuv8OneComponent& one, const uint8_t* in,
                             uint8_t* out, long pixels) {
  const long steps = pixels / 32;
  const YUVVector256 conv = lanes;
  const __m256i zero = _mm256_setzero_si256();
  const int runs = one.runs;
  __m256i first[Yuv8OneComponent::max_runs], result[Yuv8OneComponent::max_runs][3];
  for (int k = 0; k < runs; k++) {
    first[k] = _mm256_set1_epi8((char)one.first[k]);
    for (int o = 0; o < 3; o++) result[k][o] = _mm256_set1_epi8((char)one.result[k][o]);
  }
  for (long s = 0; s < steps; s++, in += 32 * N, out += 32 * N) {
    __m256i x[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; q++) {
      __m256i y, u, v, rgb[3];
      split_pixels8<N>(load_pixels8<N>(in + 8 * N * q), y, u, v);
      conv.yuv_to_rgb(y, u, v, rgb[0], rgb[1], rgb[2]);
      x[q] = rgb[C];
    }
    const __m256i index =
        _mm256_packus_epi16(_mm256_packus_epi32(x[0], x[1]), _mm256_packus_epi32(x[2], x[3]));
    __m256i looked[3];
    if constexpr (Runs) {
      for (int o = 0; o < 3; o++) looked[o] = result[0][o];
      for (int k = 1; k < runs; k++) {
        const __m256i from = _mm256_cmpeq_epi8(_mm256_max_epu8(index, first[k]), index);
        for (int o = 0; o < 3; o++) looked[o] = _mm256_blendv_epi8(looked[o], result[k][o], from);
      }
    } else {
      look3_avx2(one.parts, index, looked);
    }
    const __m256i yu[2] = {_mm256_unpacklo_epi8(looked[0], looked[1]), _mm256_unpackhi_epi8(looked[0], looked[1])};
    const __m256i v0[2] = {_mm256_unpacklo_epi8(looked[2], zero), _mm256_unpackhi_epi8(looked[2], zero)};
#pragma GCC unroll 4
    for (int q = 0; q < 4; q++) {
      const __m256i words =
          q % 2 ? _mm256_unpackhi_epi16(yu[q / 2], v0[q / 2]) : _mm256_unpacklo_epi16(yu[q / 2], v0[q / 2]);
      store_words8<N>(out + 8 * N * q, in + 8 * N * q, words);
    }
  }
  return steps * 32;
}

template <bool Runs>
long apply_yuv8_one_of(const YUVVector256& lanes, const Yuv8OneComponent& one, const uint8_t* in, uint8_t* out,
                       long pixels, int components) {
  switch (one.component + 3 * (components - 3)) {
    case 0: return apply_yuv8_one<3, 0, Runs>(lanes, one, in, out, pixels);
    case 1: return apply_yuv8_one<3, 1, Runs>(lanes, one, in, out, pixels);
    case 2: return apply_yuv8_one<3, 2, Runs>(lanes, one, in, out, pixels);
    case 3: return apply_yuv8_one<4, 0, Runs>(lanes, one, in, out, pixels);
    case 4: return apply_yuv8_one<4, 1, Runs>(lanes, one, in, out, pixels);
    default: return apply_yuv8_one<4, 2, Runs>(lanes, one, in, out, pixels);
  }
}

// apply_yuv8_one for 3 or 4 components, the component looked up and
// whether the results are few runs.
long apply_yuv8_one_any(const YUVVector256& lanes, const Yuv8OneComponent& one, const uint8_t* in, uint8_t* out,
                        long pixels, int components) {
  return one.runs ? apply_yuv8_one_of<true>(lanes, one, in, out, pixels, components)
                  : apply_yuv8_one_of<false>(lanes, one, in, out, pixels, components);
}

// apply_byte_tables_yuv8's 32-pixel steps where more than one table moves
// values: by route_back where its terms are the host's, else by
// apply_yuv8_x32; the pixels done (a whole number of steps).
long apply_yuv8_x32_any(const YUVVector256& lanes, const uint8_t* in, uint8_t* out, long pixels, int components,
                        const uint8_t (*tables)[256]) {
  const Yuv8WayBack* rt = yuv8_way_back();
  if (rt && rt->big == 1) return apply_yuv8_route_any<1>(lanes, *rt, in, out, pixels, components, tables);
  if (rt && rt->big == -1) return apply_yuv8_route_any<-1>(lanes, *rt, in, out, pixels, components, tables);
  return components == 3 ? apply_yuv8_x32<3>(lanes, in, out, pixels, tables)
                         : apply_yuv8_x32<4>(lanes, in, out, pixels, tables);
}

// A memo of whole pixels for apply_byte_tables_yuv8 where more than one
// table moves values (pixelmemo256: each YUV triple's result, made from
// the 32-pixel steps for every slot's own pixel): a picture's pixels come
// back again and again, and a pixel found there costs a load and a
// comparison instead of both conversions and three lookups.  One memo per
// thread, made on the second call in a row with the same tables (callers
// go row by row with the tables of a frame), and its hits weighed every
// least_tried pixels: where fewer than half are found (a picture of noise)
// the memo is left alone for the next retry pixels of the same tables.
struct Yuv8MemoKey {
  uint8_t tables[3][256];
};

struct Yuv8Memo {
  static constexpr long least_row = 64, least_tried = 16384, retry = 1L << 23;
  pixelmemo256::Kept<Yuv8MemoKey> kept;
  Yuv8MemoKey dropped_for;
  bool dropped = false;
  // Whether the last least_tried pixels were nearly all found (at least 99
  // in 100), which picks the steps that skip the list by a branch.
  bool sure = false;
  long skipped = 0, tried = 0, found = 0;
};

// The pixels missed, n of N bytes in place, by the 32-pixel steps, those
// after the last whole step in a step of their own (the memo hands over a
// short list at the end of every row).
template <int N>
NRV_AVX2 void yuv8_memo_work(const YUVVector256& lanes, uint8_t* p, int n, const uint8_t (*tables)[256]) {
  const long done = apply_yuv8_x32_any(lanes, p, p, n, N, tables);
  const long left = n - done;
  if (left > 0) {
    uint8_t step[32 * N] = {};
    memcpy(step, p + done * N, (size_t)left * N);
    apply_yuv8_x32_any(lanes, step, step, 32, N, tables);
    memcpy(p + done * N, step, (size_t)left * N);
  }
}

// A row of w pixels of N bytes from in into out (the same row or another)
// through the memo, as pixelmemo256::row goes in place: eight pixels a step
// read from in, their entries loaded and their tags compared, every step
// written to out (the ones found with their results, the others as they
// were), the ones missed listed by a byte permute looked up by the mask of
// the missed and worked out by work (n pixels of N bytes in place) in lists
// of up to chunk, their results written to out and kept in the memo.
// Reading one row and writing the other spares the copy of the row that
// going in place would need.  The pixels after the last whole step go one
// by one into the same list.  tried and found count the pixels.
//
// Sure: a step whose pixels were all found skips the list by a branch,
// for rows where nearly every pixel is found (a processor foresees that
// branch there, and the list's moves are most of a step); elsewhere the
// steps take no branch on what they found.
template <int N, bool Sure, class Work>
NRV_AVX2 void yuv8_memo_pass(const uint8_t* in, uint8_t* out, int w, uint32_t* memo, long& tried, long& found,
                             const Work& work) {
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
      if constexpr (N == 4) q[3] = 0;
    }
    work(pixels, missed);
    for (int i = 0; i < missed; i++) {
      const uint8_t* q = pixels + i * N;
      uint8_t* to = out + (long)at[i] * N;
      to[0] = q[0], to[1] = q[1], to[2] = q[2];
      memo[pixelmemo256::slot_of(keys[i])] = pixelmemo256::entry_of(keys[i], pixelmemo::pixel_at<N>(q));
    }
    missed = 0;
  };
  // 3-byte steps read four bytes past their eight pixels: the last step
  // ends at least that far before the row does.
  const int steps = N == 4 ? w / 8 : (w > 9 ? (3 * w - 4) / 24 : 0);
  const __m256i low16 = _mm256_set1_epi32(0xffff), low24 = _mm256_set1_epi32(0xffffff);
  for (int k = 0; k < steps; k++) {
    const uint8_t* from = in + 8 * N * k;
    uint8_t* to = out + 8 * N * k;
    const __m256i raw = YUVVector256::load_bytes8<N>(from);
    const __m256i x = N == 4 ? _mm256_and_si256(raw, low24) : raw;
    const __m256i tag = _mm256_srli_epi32(x, 16);
    const __m256i slot =
        _mm256_xor_si256(_mm256_and_si256(x, low16),
                         _mm256_and_si256(_mm256_mullo_epi32(tag, _mm256_set1_epi32(0x9E37)), low16));
    alignas(32) uint32_t at8[8];
    _mm256_store_si256((__m256i*)at8, slot);
    const __m256i entry = _mm256_setr_epi32((int)memo[at8[0]], (int)memo[at8[1]], (int)memo[at8[2]], (int)memo[at8[3]],
                                            (int)memo[at8[4]], (int)memo[at8[5]], (int)memo[at8[6]], (int)memo[at8[7]]);
    const __m256i hit = _mm256_cmpeq_epi32(_mm256_srli_epi32(entry, 24), tag);
    const int hits = _mm256_movemask_ps(_mm256_castsi256_ps(hit));
    const __m256i result = _mm256_blendv_epi8(raw, entry, _mm256_and_si256(hit, low24));
    if constexpr (N == 4) _mm256_storeu_si256((__m256i*)to, result);
    else YUVVector256::store_bytes8<3>(to, result);
    if constexpr (Sure) {
      if (hits == 0xff) continue;
    }
    const unsigned m = ~(unsigned)hits & 0xffu;
    const __m256i order = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)&pixelmemo256::left_pack.lanes[m]));
    _mm256_storeu_si256((__m256i*)(keys + missed), _mm256_permutevar8x32_epi32(x, order));
    _mm256_storeu_si256((__m256i*)(at + missed), _mm256_add_epi32(_mm256_set1_epi32(8 * k), order));
    const int n = __builtin_popcount(m);
    missed += n;
    lost += n;
    if (missed > chunk - 8) work_out();
  }
  for (int x = 8 * steps; x < w; x++) {
    const uint8_t* q = in + (long)x * N;
    uint8_t* to = out + (long)x * N;
    const uint32_t pixel = pixelmemo::pixel_at<N>(q);
    const uint32_t entry = memo[pixelmemo256::slot_of(pixel)];
    if constexpr (N == 4) to[3] = q[3];
    if (entry >> 24 == pixel >> 16) {
      to[0] = (uint8_t)entry, to[1] = (uint8_t)(entry >> 8), to[2] = (uint8_t)(entry >> 16);
      continue;
    }
    keys[missed] = pixel;
    at[missed++] = x;
    lost++;
    if (missed == chunk) work_out();
  }
  if (missed) work_out();
  tried += w;
  found += w - lost;
}

// The row through this thread's memo; false (nothing written) where there
// is none for these tables yet or it is left alone.
template <int N>
NRV_AVX2 bool yuv8_memo_row(const YUVVector256& lanes, const uint8_t* in, uint8_t* out, long pixels,
                            const uint8_t (*tables)[256]) {
  thread_local Yuv8Memo m;
  const Yuv8MemoKey& key = *reinterpret_cast<const Yuv8MemoKey*>(tables);
  if (m.dropped) {
    if (memcmp(&m.dropped_for, &key, sizeof key) == 0 && (m.skipped += pixels) < Yuv8Memo::retry) return false;
    m.dropped = false, m.skipped = m.tried = m.found = 0;
  }
  auto work = [&](uint8_t* p, int n) NRV_AVX2 { yuv8_memo_work<N>(lanes, p, n, tables); };
  uint32_t* memo = m.kept.template memo_for<N>(key, work);
  if (!memo) return false;
  if (m.sure) yuv8_memo_pass<N, true>(in, out, (int)pixels, memo, m.tried, m.found, work);
  else yuv8_memo_pass<N, false>(in, out, (int)pixels, memo, m.tried, m.found, work);
  if (m.tried >= Yuv8Memo::least_tried) {
    if (m.found * 2 < m.tried) m.dropped = true, m.dropped_for = key, m.skipped = 0;
    m.sure = m.found * 100 >= m.tried * 99;
    m.tried = m.found = 0;
  }
  return true;
}

// 8-bit Y, U and V of eight pixels to 16-bit R, G and B (times 257 through
// the 16-bit conversion).
template <int N>
NRV_AVX2 inline void load_rgb16(const YUVLanes256<16>& conv, const uint8_t* in, __m256i& r, __m256i& g, __m256i& b) {
  __m256i y, u, v;
  split_pixels8<N>(load_pixels8<N>(in), y, u, v);
  const __m256i times = _mm256_set1_epi32(257);
  conv.yuv_to_rgb(_mm256_mullo_epi32(y, times), _mm256_mullo_epi32(u, times), _mm256_mullo_epi32(v, times), r, g, b);
}

// Word j of register k of eight pixels of 16-bit RGB (word 8 k + j of the
// row, component c of pixel p) from word p of component c's register: the
// byte indices for each component, -128 (a byte of 0) for the others'.
struct Rgb16Picks {
  alignas(16) int8_t pick[3][3][16];
  constexpr Rgb16Picks() : pick() {
    for (int k = 0; k < 3; k++)
      for (int j = 0; j < 8; j++) {
        const int word = 8 * k + j, p = word / 3, c = word % 3;
        for (int cc = 0; cc < 3; cc++) {
          pick[k][cc][2 * j] = (int8_t)(cc == c ? 2 * p : -128);
          pick[k][cc][2 * j + 1] = (int8_t)(cc == c ? 2 * p + 1 : -128);
        }
      }
  }
};
constexpr Rgb16Picks rgb16_picks{};

// What yuv8_to_rgb16 and its kin store, eight pixels a step.
enum class Rgb16Out { Interleaved, Planes, Sums, Green, GreenLargest };

template <int N, Rgb16Out Out>
NRV_AVX2 long yuv8_rgb16_x8(const YUVLanes256<16>& lanes, const uint8_t* in, uint16_t* first, uint16_t* second,
                            uint16_t* third, int* sums, long pixels) {
  const YUVLanes256<16> conv = lanes;
  const long steps = pixels / 8;
  for (long s = 0; s < steps; s++, in += 8 * N) {
    __m256i r, g, b;
    if constexpr (Out == Rgb16Out::Green) {
      __m256i y, u, v;
      split_pixels8<N>(load_pixels8<N>(in), y, u, v);
      const __m256i times = _mm256_set1_epi32(257);
      g = conv.to_g(_mm256_mullo_epi32(y, times), _mm256_mullo_epi32(u, times), _mm256_mullo_epi32(v, times));
      _mm_storeu_si128((__m128i*)(first + 8 * s), lanes_to_words(g));
      continue;
    }
    load_rgb16<N>(conv, in, r, g, b);
    if constexpr (Out == Rgb16Out::Sums) {
      _mm256_storeu_si256((__m256i*)(sums + 8 * s), _mm256_add_epi32(_mm256_add_epi32(r, g), b));
    } else if constexpr (Out == Rgb16Out::GreenLargest) {
      _mm_storeu_si128((__m128i*)(first + 8 * s), lanes_to_words(g));
      _mm_storeu_si128((__m128i*)(second + 8 * s), lanes_to_words(_mm256_max_epi32(_mm256_max_epi32(r, g), b)));
    } else if constexpr (Out == Rgb16Out::Planes) {
      _mm_storeu_si128((__m128i*)(first + 8 * s), lanes_to_words(r));
      _mm_storeu_si128((__m128i*)(second + 8 * s), lanes_to_words(g));
      _mm_storeu_si128((__m128i*)(third + 8 * s), lanes_to_words(b));
    } else {
      // Words R0 G0 B0 R1 ... of the eight pixels, three registers of eight
      // words, each word from its component's register by a byte shuffle.
      const __m128i rw = lanes_to_words(r), gw = lanes_to_words(g), bw = lanes_to_words(b);
      uint16_t* rgb = first + 24 * s;
      for (int k = 0; k < 3; k++) {
        const __m128i o = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(rw, _mm_load_si128((const __m128i*)rgb16_picks.pick[k][0])),
                         _mm_shuffle_epi8(gw, _mm_load_si128((const __m128i*)rgb16_picks.pick[k][1]))),
            _mm_shuffle_epi8(bw, _mm_load_si128((const __m128i*)rgb16_picks.pick[k][2])));
        _mm_storeu_si128((__m128i*)(rgb + 8 * k), o);
      }
    }
  }
  return steps * 8;
}

// yuv8_rgb16_x8 for 3 or 4 components where the 16-bit lanes are exact;
// the pixels done.
template <Rgb16Out Out>
long yuv8_rgb16_x8_any(const uint8_t* in, uint16_t* first, uint16_t* second, uint16_t* third, int* sums, long pixels,
                       int components) {
  const YUVLanes256<16>* lanes = yuv_lanes16();
  if (!lanes) return 0;
  return components == 3 ? yuv8_rgb16_x8<3, Out>(*lanes, in, first, second, third, sums, pixels)
                         : yuv8_rgb16_x8<4, Out>(*lanes, in, first, second, third, sums, pixels);
}

// apply_word_tables_yuv8 eight pixels a step: the 16-bit conversion both
// ways, the tables looked up by gathers (every index 0 .. 65535).
template <int N>
NRV_AVX2 long apply_word_yuv8_x8(const YUVLanes256<16>& lanes, const uint8_t* in, uint8_t* out, long pixels,
                                 const int* const* tables) {
  const YUVLanes256<16> conv = lanes;
  const int *tr = tables[0], *tg = tables[1], *tb = tables[2];
  const long steps = pixels / 8;
  for (long s = 0; s < steps; s++, in += 8 * N, out += 8 * N) {
    __m256i r, g, b, y, u, v;
    load_rgb16<N>(conv, in, r, g, b);
    r = _mm256_i32gather_epi32(tr, r, 4);
    g = _mm256_i32gather_epi32(tg, g, 4);
    b = _mm256_i32gather_epi32(tb, b, 4);
    conv.rgb_to_yuv(r, g, b, y, u, v);
    // The scalar form keeps the low byte of each result shifted right by 8.
    const __m256i low = _mm256_set1_epi32(0xff);
    store_pixels8<N>(out, in, _mm256_and_si256(_mm256_srli_epi32(y, 8), low),
                     _mm256_and_si256(_mm256_srli_epi32(u, 8), low), _mm256_and_si256(_mm256_srli_epi32(v, 8), low));
  }
  return steps * 8;
}

}  // namespace
#endif

namespace {

void apply_yuv8_scalar(const uint8_t* in, uint8_t* out, long pixels, int n, const uint8_t (*tables)[256]) {
  const YUV& yuv = YUV::yuv;
  for (long x = 0; x < pixels; x++, in += n, out += n) {
    int r, g, b, y, u, v;
    yuv.yuv_to_rgb_8(r, g, b, in[0], in[1], in[2]);
    yuv.rgb_to_yuv_8(tables[0][r], tables[1][g], tables[2][b], y, u, v);
    if (n == 4) out[3] = in[3];
    out[0] = (uint8_t)y, out[1] = (uint8_t)u, out[2] = (uint8_t)v;
  }
}

#ifdef NRV_HAVE_AVX512_PATHS

// The three tables looked up in the bytes 0, 1 and 2 of each 32-bit lane.
template <int N>
NRV_AVX512 long apply_yuv8_x16(const YUVVector512& vec, const uint8_t* in, uint8_t* out, long pixels,
                              const uint8_t (*tables)[256]) {
  __m512i t[3][4];
  for (int c = 0; c < 3; c++)
    for (int k = 0; k < 4; k++) t[c][k] = _mm512_loadu_si512(tables[c] + 64 * k);
  const __mmask64 green = 0x2222222222222222ull, blue = 0x4444444444444444ull;
  const __m512i low = _mm512_set1_epi32(0xff);
  const long steps = pixels / 16;
  for (long s = 0; s < steps; s++, in += 16 * N, out += 16 * N) {
    __m512i y, u, v, r, g, b;
    YUVVector512::load_rgb8<N>(in, y, u, v);
    vec.yuv_to_rgb(y, u, v, r, g, b);
    const __m512i index =
        _mm512_or_si512(_mm512_or_si512(r, _mm512_slli_epi32(g, 8)), _mm512_slli_epi32(b, 16));
    __m512i looked = look(t[0], index);
    looked = _mm512_mask_blend_epi8(green, looked, look(t[1], index));
    looked = _mm512_mask_blend_epi8(blue, looked, look(t[2], index));
    r = _mm512_and_si512(looked, low);
    g = _mm512_and_si512(_mm512_srli_epi32(looked, 8), low);
    b = _mm512_and_si512(_mm512_srli_epi32(looked, 16), low);
    vec.rgb_to_yuv(r, g, b, y, u, v);
    YUVVector512::store_rgb8<N>(out, in, y, u, v);
  }
  return steps * 16;
}

// 64 pixels a step in bytes for the way to RGB and the tables, the host's
// vector conversion (sixteen pixels in 32-bit lanes) for the way back.
//
// The conversion to RGB in bytes: with y_to_rgb8[Y] = (Y << 16) + k,
// R = clamp((y_to_rgb8[Y] + v_to_r8[V]) >> 16) is clamp(Y + dr[V]), dr[V] =
// (k + v_to_r8[V]) >> 16, and likewise B from U; dr is at most 0 below
// V = 128 and at least 0 from there on (the sign of the chroma), so the
// table holds |dr| and the top bit of V, which picks the half of the table
// anyway, picks a saturating add or a saturating subtraction of it: that
// gives the clamp.  G adds a[U] = k + u_to_g8[U] and b[V] = v_to_g8[V]:
// (a + b) >> 16 is (a >> 16) + (b >> 16) plus the carry of the low 16 bits,
// al + bl > 0xffff, that is al > 0xffff - bl, compared byte by byte.  a >> 16
// and b >> 16 have the opposite sign to the chroma; their sizes are looked
// up once each, the top bits sort them into a positive and a negative sum
// with the carry (neither sum passes 255) and G = clamp(Y + s) as for R.
// Every step is an identity of whole numbers on the host's own tables, so
// the results are theirs exactly; the tables below are made from them once
// and the form is used only where their ranges and signs allow it.
struct Yuv8ByteTables {
  // Indexed by V: |dr| |b >> 16| nbh nbl; by U: |db| |a >> 16| alh all.
  alignas(64) uint8_t by_v[4][256];
  alignas(64) uint8_t by_u[4][256];
  bool usable = false;

  explicit Yuv8ByteTables(const YUV& yuv) {
    const int k = yuv.y_to_rgb8[0];
    for (int i = 0; i < 256; i++)
      if (yuv.y_to_rgb8[i] != (i << 16) + k) return;
    int pos_u = 0, pos_v = 0, neg_u = 0, neg_v = 0;
    for (int i = 0; i < 256; i++) {
      const int dr = (k + yuv.v_to_r8[i]) >> 16, db = (k + yuv.u_to_b8[i]) >> 16;
      const int a = k + yuv.u_to_g8[i], b = yuv.v_to_g8[i];
      const int ah = a >> 16, bh = b >> 16, al = a & 0xffff, nb = 0xffff - (b & 0xffff);
      if (dr > 255 || dr < -255 || db > 255 || db < -255) return;
      // The signs that the top bit of the chroma stands for.
      const int high = i >= 128;
      if ((high ? dr < 0 : dr > 0) || (high ? db < 0 : db > 0) || (high ? ah > 0 : ah < 0) ||
          (high ? bh > 0 : bh < 0))
        return;
      by_v[0][i] = (uint8_t)std::abs(dr), by_u[0][i] = (uint8_t)std::abs(db);
      pos_u = std::max(pos_u, std::max(ah, 0)), neg_u = std::max(neg_u, std::max(-ah, 0));
      pos_v = std::max(pos_v, std::max(bh, 0)), neg_v = std::max(neg_v, std::max(-bh, 0));
      if (pos_u > 255 || neg_u > 255 || pos_v > 255 || neg_v > 255) return;
      by_u[1][i] = (uint8_t)std::abs(ah), by_v[1][i] = (uint8_t)std::abs(bh);
      by_u[2][i] = (uint8_t)(al >> 8), by_u[3][i] = (uint8_t)(al & 0xff);
      by_v[2][i] = (uint8_t)(nb >> 8), by_v[3][i] = (uint8_t)(nb & 0xff);
    }
    usable = pos_u + pos_v + 1 <= 255 && neg_u + neg_v <= 255;
  }
};

// Byte c of each of 64 pixels of N bytes: from the first two of the
// registers holding the row below 128 bytes (index 0), from the next pair
// above (index 1, lanes in `upper`).
struct Yuv8SplitIndices {
  alignas(64) uint8_t split3[3][2][64], split4[3][64], join3[3][2][64], join4[4][2][64], spread[4][64];
  uint64_t upper3[3], from_v3[3], from_v4[4], upper_join4[4];
  constexpr Yuv8SplitIndices()
      : split3(), split4(), join3(), join4(), spread(), upper3(), from_v3(), from_v4(), upper_join4() {
    for (int q = 0; q < 4; q++)
      for (int l = 0; l < 64; l++) spread[q][l] = (uint8_t)(16 * q + l / 4);
    for (int c = 0; c < 3; c++)
      for (int k = 0; k < 64; k++) {
        const int i = 3 * k + c;
        // Registers 0 and 1 hold bytes 0 .. 127, registers 1 and 2 bytes 64 .. 191.
        split3[c][0][k] = (uint8_t)(i & 127);
        split3[c][1][k] = (uint8_t)((i - 64) & 127);
        if (i >= 128) upper3[c] |= (uint64_t)1 << k;
        split4[c][k] = (uint8_t)((4 * k + c) & 127);
      }
    // Output register j (bytes 64 j .. 64 j + 63) of 3-byte pixels: byte
    // 3 p + c from lane p of component c; Y and U by one two-register
    // permute (index 64 + p for U), V by another.
    for (int j = 0; j < 3; j++)
      for (int l = 0; l < 64; l++) {
        const int i = 64 * j + l, p = i / 3, c = i % 3;
        join3[j][0][l] = (uint8_t)(c == 1 ? 64 + p : p);
        join3[j][1][l] = (uint8_t)p;
        if (c == 2) from_v3[j] |= (uint64_t)1 << l;
      }
    // Output register j of 4-byte pixels: pixels 16 j .. 16 j + 15.
    for (int j = 0; j < 4; j++)
      for (int l = 0; l < 64; l++) {
        const int p = 16 * j + l / 4, c = l % 4;
        join4[j][0][l] = (uint8_t)(c == 1 ? 64 + p : p);
        join4[j][1][l] = (uint8_t)p;
        if (c == 2) from_v4[j] |= (uint64_t)1 << l;
        if (c == 3) upper_join4[j] |= (uint64_t)1 << l;
      }
  }
};
constexpr Yuv8SplitIndices yuv8_split_indices{};

const Yuv8ByteTables* yuv8_byte_tables() {
  static const Yuv8ByteTables tables(YUV::yuv);
  return tables.usable ? &tables : nullptr;
}

NRV_AVX512 inline __m512i look_masked(const uint8_t* table, __m512i index, __mmask64 high) {
  const __m512i t0 = _mm512_load_si512(table), t1 = _mm512_load_si512(table + 64);
  const __m512i t2 = _mm512_load_si512(table + 128), t3 = _mm512_load_si512(table + 192);
  return _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(t0, index, t1),
                                _mm512_permutex2var_epi8(t2, index, t3));
}

NRV_AVX512 inline __m512i look_registers(const __m512i* t, __m512i index, __mmask64 high) {
  return _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(t[0], index, t[1]),
                                _mm512_permutex2var_epi8(t[2], index, t[3]));
}

// Four registers of 32-bit lanes (each 0 .. 255) into the 64 bytes of one.
NRV_AVX512 inline __m512i lanes_to_bytes(const __m512i* x) {
  __m512i r = _mm512_castsi128_si512(_mm512_cvtepi32_epi8(x[0]));
  r = _mm512_inserti32x4(r, _mm512_cvtepi32_epi8(x[1]), 1);
  r = _mm512_inserti32x4(r, _mm512_cvtepi32_epi8(x[2]), 2);
  return _mm512_inserti32x4(r, _mm512_cvtepi32_epi8(x[3]), 3);
}

// Fused: the way back through the conversion's fused form of the host's
// kind (where the object says it gives every table value and takes that
// form, with limits of 0 and 255), which gives the same values in fewer
// operations: its sums are taken before the shift, whose upper words are
// the results.
// The upper words of four registers of 32-bit lanes into the 64 bytes of
// one as lanes_to_bytes orders them, each held to 0 .. 255 by the
// saturating pack: two word permutes take the upper words of registers 0
// and 1 (2 and 3) in order, the pack leaves byte 16 k + i (i < 8) holding
// word 8 k + i of the first, byte 16 k + 8 + i that of the second, the
// byte permute puts them in order.
struct UpperWordOrder {
  alignas(64) uint16_t upper[32];
  alignas(64) uint8_t index[64];
  constexpr UpperWordOrder() : upper(), index() {
    for (int j = 0; j < 32; j++) upper[j] = (uint16_t)(j < 16 ? 2 * j + 1 : 32 + 2 * (j - 16) + 1);
    for (int p = 0; p < 64; p++) {
      const int q = p % 32;
      index[p] = (uint8_t)(16 * (q / 8) + (p >= 32 ? 8 : 0) + q % 8);
    }
  }
};
constexpr UpperWordOrder upper_word_order{};

NRV_AVX512 inline __m512i upper_words_to_bytes_held(const __m512i* x) {
  const __m512i upper = _mm512_load_si512(upper_word_order.upper);
  const __m512i low = _mm512_permutex2var_epi16(x[0], upper, x[1]);
  const __m512i high = _mm512_permutex2var_epi16(x[2], upper, x[3]);
  return _mm512_permutexvar_epi8(_mm512_load_si512(upper_word_order.index), _mm512_packus_epi16(low, high));
}

template <int N, bool Fused>
NRV_AVX512 long apply_yuv8_x64(const Yuv8ByteTables& bt, const YUVVector512& conversion, const uint8_t* in,
                              uint8_t* out, long pixels, const uint8_t (*tables)[256]) {
  // A copy of the conversion's factors and choices that the stores into the
  // row cannot reach, so that they stay in registers and its tests are made
  // once.
  const YUVVector512 vec = conversion;
  __m512i t[3][4];
  for (int c = 0; c < 3; c++)
    for (int k = 0; k < 4; k++) t[c][k] = _mm512_loadu_si512(tables[c] + 64 * k);
  // A table that gives every value back is left out (the round trip
  // through RGB stays).
  bool same[3];
  for (int c = 0; c < 3; c++) same[c] = memcmp(tables[c], vbmi_constants.ramp, 256) == 0;
  const Yuv8SplitIndices& ix = yuv8_split_indices;
  const long steps = pixels / 64;
  for (long s = 0; s < steps; s++, in += 64 * N, out += 64 * N) {
    __m512i a[N];
    for (int j = 0; j < N; j++) a[j] = _mm512_loadu_si512(in + 64 * j);
    __m512i yuv[3];
    for (int c = 0; c < 3; c++) {
      if constexpr (N == 3) {
        const __m512i low = _mm512_permutex2var_epi8(a[0], _mm512_load_si512(ix.split3[c][0]), a[1]);
        const __m512i high = _mm512_permutex2var_epi8(a[1], _mm512_load_si512(ix.split3[c][1]), a[2]);
        yuv[c] = _mm512_mask_blend_epi8(ix.upper3[c], low, high);
      } else {
        const __m512i index = _mm512_load_si512(ix.split4[c]);
        yuv[c] = _mm512_mask_blend_epi8(0xffffffff00000000ull, _mm512_permutex2var_epi8(a[0], index, a[1]),
                                        _mm512_permutex2var_epi8(a[2], index, a[3]));
      }
    }
    const __m512i y = yuv[0], u = yuv[1], v = yuv[2];
    const __mmask64 hu = _mm512_movepi8_mask(u), hv = _mm512_movepi8_mask(v);
    const __m512i dr = look_masked(bt.by_v[0], v, hv), db = look_masked(bt.by_u[0], u, hu);
    const __m512i r = _mm512_mask_adds_epu8(_mm512_subs_epu8(y, dr), hv, y, dr);
    const __m512i b = _mm512_mask_adds_epu8(_mm512_subs_epu8(y, db), hu, y, db);
    const __m512i alh = look_masked(bt.by_u[2], u, hu), all = look_masked(bt.by_u[3], u, hu);
    const __m512i nbh = look_masked(bt.by_v[2], v, hv), nbl = look_masked(bt.by_v[3], v, hv);
    const __mmask64 carry = _mm512_cmpgt_epu8_mask(alh, nbh) |
                            (_mm512_cmpeq_epi8_mask(alh, nbh) & _mm512_cmpgt_epu8_mask(all, nbl));
    // a >> 16 and b >> 16 are positive where the chroma's top bit is clear.
    const __m512i ga = look_masked(bt.by_u[1], u, hu), gb = look_masked(bt.by_v[1], v, hv);
    __m512i pos = _mm512_mask_add_epi8(_mm512_maskz_mov_epi8(~hu, ga), ~hv, _mm512_maskz_mov_epi8(~hu, ga), gb);
    pos = _mm512_mask_add_epi8(pos, carry, pos, _mm512_set1_epi8(1));
    const __m512i neg = _mm512_mask_add_epi8(_mm512_maskz_mov_epi8(hu, ga), hv, _mm512_maskz_mov_epi8(hu, ga), gb);
    const __m512i g = _mm512_subs_epu8(_mm512_adds_epu8(y, _mm512_subs_epu8(pos, neg)), _mm512_subs_epu8(neg, pos));
    const __m512i rt = same[0] ? r : look_registers(t[0], r, _mm512_movepi8_mask(r));
    const __m512i gt = same[1] ? g : look_registers(t[1], g, _mm512_movepi8_mask(g));
    const __m512i btab = same[2] ? b : look_registers(t[2], b, _mm512_movepi8_mask(b));
    // Back to YUV sixteen pixels at a time.
    __m512i yo[4], uo[4], vo[4];
    for (int q = 0; q < 4; q++) {
      // Bytes 16 q .. 16 q + 15 into the low bytes of sixteen lanes.
      const __m512i index = _mm512_load_si512(ix.spread[q]);
      const __mmask64 low = 0x1111111111111111ull;
      const __m512i rq = _mm512_maskz_permutexvar_epi8(low, index, rt);
      const __m512i gq = _mm512_maskz_permutexvar_epi8(low, index, gt);
      const __m512i bq = _mm512_maskz_permutexvar_epi8(low, index, btab);
      if constexpr (Fused)
        vec.rgb_to_yuv_fused_sums<YUVVector512::fused_form_host>(rq, gq, bq, yo[q], uo[q], vo[q]);
      else vec.rgb_to_yuv(rq, gq, bq, yo[q], uo[q], vo[q]);
    }
    // The fused form leaves the shift and limits of 0 and 255 to the packs.
    const __m512i ny = Fused ? upper_words_to_bytes_held(yo) : lanes_to_bytes(yo);
    const __m512i nu = Fused ? upper_words_to_bytes_held(uo) : lanes_to_bytes(uo);
    const __m512i nv = Fused ? upper_words_to_bytes_held(vo) : lanes_to_bytes(vo);
    for (int j = 0; j < N; j++) {
      __m512i o;
      if constexpr (N == 3) {
        o = _mm512_permutex2var_epi8(ny, _mm512_load_si512(ix.join3[j][0]), nu);
        o = _mm512_mask_permutexvar_epi8(o, ix.from_v3[j], _mm512_load_si512(ix.join3[j][1]), nv);
      } else {
        o = _mm512_permutex2var_epi8(ny, _mm512_load_si512(ix.join4[j][0]), nu);
        o = _mm512_mask_permutexvar_epi8(o, ix.from_v4[j], _mm512_load_si512(ix.join4[j][1]), nv);
        o = _mm512_mask_blend_epi8(ix.upper_join4[j], o, a[j]);
      }
      _mm512_storeu_si512(out + 64 * j, o);
    }
  }
  return steps * 64;
}
#endif

}  // namespace

void apply_byte_tables_yuv8(const uint8_t* in, uint8_t* out, long pixels, int components,
                            const uint8_t (*tables)[256], int use_vector) {
  if (pixels <= 0 || (components != 3 && components != 4)) return;
  long done = 0;
  bool wide = false;
#ifdef NRV_HAVE_AVX512_PATHS
  if (use_vector == 1) {
    if (const YUVVector512* vec = yuv_vector512_host()) {
      wide = true;
      if (const Yuv8ByteTables* bt = yuv8_byte_tables()) {
        if (vec->fused && vec->fused_form == YUVVector512::fused_form_host && vec->byte_limits())
          done = components == 3 ? apply_yuv8_x64<3, true>(*bt, *vec, in, out, pixels, tables)
                                 : apply_yuv8_x64<4, true>(*bt, *vec, in, out, pixels, tables);
        else
          done = components == 3 ? apply_yuv8_x64<3, false>(*bt, *vec, in, out, pixels, tables)
                                 : apply_yuv8_x64<4, false>(*bt, *vec, in, out, pixels, tables);
      }
      const long rest = pixels - done;
      const long more = components == 3 ? apply_yuv8_x16<3>(*vec, in + 3 * done, out + 3 * done, rest, tables)
                                        : apply_yuv8_x16<4>(*vec, in + 4 * done, out + 4 * done, rest, tables);
      done += more;
    }
  }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (use_vector && !wide)
    if (const YUVVector256* lanes = yuv_lanes8()) {
      thread_local Yuv8OneComponent one;
      if (pixels >= 32) one.make(tables);
      const bool by_one = pixels >= 32 && one.component >= 0;
      if (use_vector != 3 && !by_one && pixels >= Yuv8Memo::least_row && pixels <= INT_MAX &&
          (components == 3 ? yuv8_memo_row<3>(*lanes, in, out, pixels, tables)
                           : yuv8_memo_row<4>(*lanes, in, out, pixels, tables)))
        return;
      done = by_one ? apply_yuv8_one_any(*lanes, one, in, out, pixels, components)
                    : apply_yuv8_x32_any(*lanes, in, out, pixels, components, tables);
      const long rest = pixels - done;
      done += components == 3 ? apply_yuv8_x8<3>(*lanes, in + 3 * done, out + 3 * done, rest, tables)
                              : apply_yuv8_x8<4>(*lanes, in + 4 * done, out + 4 * done, rest, tables);
    }
#endif
  (void)use_vector, (void)wide;
  apply_yuv8_scalar(in + done * components, out + done * components, pixels - done, components, tables);
}

namespace {

// A pixel at a time, for N components of Size bytes each, with no choice
// made per pixel.  Pixels of up to 8 bytes are one word in a register, each
// output component shifted out of it and masked (a mask of 0 for the
// constants, which are or-ed in whole).  Wider pixels (three or four
// floats) go into the first N words of a small array whose next N hold the
// constants, and each output word is looked up there by the index of its
// source (N + c for a constant).  Every pixel is read whole before it is
// written, so in and out may be the same.
template <int N, int Size>
void shuffle_pixels(const uint8_t* in, uint8_t* out, long pixels, const int* source, const uint8_t* constant) {
  constexpr int bytes = N * Size;
  if constexpr (bytes <= 8) {
    const uint64_t component = Size == 4 ? 0xffffffffull : ((uint64_t)1 << (8 * Size)) - 1;
    int from[N];
    uint64_t mask[N], fill = 0;
    for (int c = 0; c < N; c++) {
      uint64_t k = 0;
      memcpy(&k, constant + c * Size, Size);
      from[c] = 8 * Size * (source[c] >= 0 ? source[c] : 0);
      mask[c] = source[c] >= 0 ? component : 0;
      fill |= source[c] >= 0 ? 0 : k << (8 * Size * c);
    }
    for (long x = 0; x < pixels; x++, in += bytes, out += bytes) {
      const uint64_t pixel = load_word<bytes>(in);
      uint64_t result = fill;
#pragma GCC unroll 4
      for (int c = 0; c < N; c++) result |= (pixel >> from[c] & mask[c]) << (8 * Size * c);
      store_word<bytes>(out, result);
    }
  } else {
    using Word = std::conditional_t<Size == 1, uint8_t, std::conditional_t<Size == 2, uint16_t, uint32_t>>;
    int from[N];
    Word words[2 * N];
    for (int c = 0; c < N; c++) {
      from[c] = source[c] >= 0 ? source[c] : N + c;
      memcpy(&words[N + c], constant + c * Size, Size);
    }
    for (long x = 0; x < pixels; x++, in += bytes, out += bytes) {
      Word result[N];
      memcpy(words, in, bytes);
      for (int c = 0; c < N; c++) result[c] = words[from[c]];
      memcpy(out, result, sizeof(result));
    }
  }
}

template <int Size>
void shuffle_sized(const uint8_t* in, uint8_t* out, long pixels, int n, const int* source, const uint8_t* constant) {
  switch (n) {
    case 1: return shuffle_pixels<1, Size>(in, out, pixels, source, constant);
    case 2: return shuffle_pixels<2, Size>(in, out, pixels, source, constant);
    case 3: return shuffle_pixels<3, Size>(in, out, pixels, source, constant);
    default: return shuffle_pixels<4, Size>(in, out, pixels, source, constant);
  }
}

// size: the bytes of a component (1, 2 or 4); constant holds those of
// each component.
void shuffle_scalar(const uint8_t* in, uint8_t* out, long pixels, int n, int size, const int* source,
                    const uint8_t* constant) {
  if (size == 1) shuffle_sized<1>(in, out, pixels, n, source, constant);
  else if (size == 2) shuffle_sized<2>(in, out, pixels, n, source, constant);
  else shuffle_sized<4>(in, out, pixels, n, source, constant);
}

#ifdef NRV_HAVE_AVX2_PATHS
// Two 128-bit lanes of whole pixels per step, each rearranged by one byte
// shuffle within its lane: a lane holds `lane` bytes, the most whole pixels
// that fit in 16 (16 bytes of 1-, 2-, 4-, 8- and 16-byte pixels, 15 of
// 3-byte ones, 12 of 6- and 12-byte ones).  Where lane is below 16 the two
// lanes are loaded from bytes 0 and lane of the step, and stored there in
// that order: the bytes of a lane past its pixels are shuffled onto
// themselves, so the first store writes the next pixels' own bytes back
// (in place they are still unchanged) and the second store writes over
// them with their result.  Steps run while the second lane's 16 bytes lie
// within the row; the pixels after them are left to the caller.
NRV_AVX2 long shuffle_avx2(const uint8_t* in, uint8_t* out, long pixels, int n, int size, const int* source,
                           const uint8_t* constant) {
  const int pixel_bytes = n * size, lane = 16 / pixel_bytes * pixel_bytes;
  alignas(16) uint8_t index[16], fill[16];
  for (int j = 0; j < 16; j++) {
    const int at = j % pixel_bytes, c = at / size, b = at % size;
    index[j] = (uint8_t)j, fill[j] = 0;
    if (j >= lane) continue;
    if (source[c] >= 0) {
      index[j] = (uint8_t)(j - at + source[c] * size + b);
    } else {
      index[j] = 0x80;  // the shuffle gives 0, the constant is or-ed in
      fill[j] = constant[c * size + b];
    }
  }
  const __m256i idx = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i*)index));
  const __m256i fills = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i*)fill));
  const long total = pixels * pixel_bytes, step = 2 * lane;
  if (total < lane + 16) return 0;
  const long steps = (total - lane - 16) / step + 1;
  if (lane == 16) {
    for (long s = 0; s < steps; s++, in += 32, out += 32) {
      const __m256i v = _mm256_loadu_si256((const __m256i*)in);
      _mm256_storeu_si256((__m256i*)out, _mm256_or_si256(_mm256_shuffle_epi8(v, idx), fills));
    }
  } else {
    // Each step's pixels are loaded before the step before them is stored:
    // in place, a load of bytes that a store just before it wrote in part
    // would wait for that store instead of running ahead.
    auto load = [lane](const uint8_t* p) NRV_AVX2 {
      return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)p)),
                                     _mm_loadu_si128((const __m128i*)(p + lane)), 1);
    };
    __m256i v = load(in);
    for (long s = 0; s < steps; s++, in += step, out += step) {
      const __m256i next = s + 1 < steps ? load(in + step) : v;
      const __m256i r = _mm256_or_si256(_mm256_shuffle_epi8(v, idx), fills);
      _mm_storeu_si128((__m128i*)out, _mm256_castsi256_si128(r));
      _mm_storeu_si128((__m128i*)(out + lane), _mm256_extracti128_si256(r, 1));
      v = next;
    }
  }
  return steps * step / pixel_bytes;
}
#endif

#ifdef NRV_BYTE_TABLES_VBMI
// As many whole pixels as fill a register (21 of three bytes, 16 of four,
// 5 of three floats) per step: one permute within the register, the
// constant bytes from a register of constants.
NRV_VBMI long shuffle_vbmi(const uint8_t* in, uint8_t* out, long pixels, int n, int size, const int* source,
                           const uint8_t* constant) {
  const int pixel_bytes = n * size, per_step = 64 / pixel_bytes, bytes = per_step * pixel_bytes;
  alignas(64) uint8_t index[64] = {}, fill[64] = {};
  __mmask64 taken = 0;
  for (int j = 0; j < bytes; j++) {
    const int at = j % pixel_bytes, c = at / size, b = at % size;
    if (source[c] >= 0) {
      index[j] = (uint8_t)(j - at + source[c] * size + b);
      taken |= (__mmask64)1 << j;
    } else {
      fill[j] = constant[c * size + b];
    }
  }
  const __m512i idx = _mm512_load_si512(index), constants = _mm512_load_si512(fill);
  const __mmask64 whole = bytes == 64 ? ~(__mmask64)0 : ((__mmask64)1 << bytes) - 1;
  const long steps = pixels / per_step;
  // Each step's pixels are loaded before the step before them is stored:
  // in place, a load right after the store of the neighbouring bytes (whose
  // register it shares where a step is shorter than 64 bytes) would wait
  // for that store instead of running ahead.
  // Whole registers are loaded and stored plainly while they stay within
  // the pixels (a masked store on every step costs far more): a store's
  // bytes past its step are those of the next step, already loaded and
  // written again by it.  Only the last step stores under the mask.
  if (steps <= 0) return 0;
  const long total = pixels * pixel_bytes;
  // Steps s < plain load the register after them without a mask.
  const long plain = std::min(steps - 1, (total - 64) / bytes);
  __m512i v = total >= 64 ? _mm512_loadu_si512(in) : _mm512_maskz_loadu_epi8(whole, in);
  long s = 0;
  for (; s < plain; s++, in += bytes, out += bytes) {
    const __m512i next = _mm512_loadu_si512(in + bytes);
    _mm512_storeu_si512(out, _mm512_mask_permutexvar_epi8(constants, taken, idx, v));
    v = next;
  }
  for (; s < steps; s++, in += bytes, out += bytes) {
    const __m512i next = s + 1 < steps ? _mm512_maskz_loadu_epi8(whole, in + bytes) : v;
    const __m512i shuffled = _mm512_mask_permutexvar_epi8(constants, taken, idx, v);
    if (s + 1 < steps) _mm512_storeu_si512(out, shuffled);
    else _mm512_mask_storeu_epi8(out, whole, shuffled);
    v = next;
  }
  return steps * per_step;
}
#endif

}  // namespace

void shuffle_pixel_components(const void* in, void* out, long pixels, int components, int component_bytes,
                              const int* source, const void* constant, int use_vector) {
  if (pixels <= 0 || components < 1 || components > 4) return;
  if (component_bytes != 1 && component_bytes != 2 && component_bytes != 4) return;
  for (int c = 0; c < components; c++)
    if (source[c] >= components) return;
  const uint8_t* from = (const uint8_t*)in;
  uint8_t* to = (uint8_t*)out;
  const uint8_t* fill = (const uint8_t*)constant;
  long done = 0;
#ifdef NRV_BYTE_TABLES_VBMI
  if (use_vector == 1 && has_vbmi()) done = shuffle_vbmi(from, to, pixels, components, component_bytes, source, fill);
  else
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (use_vector && avx2_usable())
    done = shuffle_avx2(from, to, pixels, components, component_bytes, source, fill);
#endif
  (void)use_vector;
  const long skip = done * components * component_bytes;
  shuffle_scalar(from + skip, to + skip, pixels - done, components, component_bytes, source, fill);
}

void shuffle_pixel_bytes(const uint8_t* in, uint8_t* out, long pixels, int components, const int* source,
                         const uint8_t* constant, int use_vector) {
  shuffle_pixel_components(in, out, pixels, components, 1, source, constant, use_vector);
}

#ifdef NRV_HAVE_AVX512_PATHS
const YUVVector512* yuv_vector512_host() {
  if (!yuv_vector512_usable()) return nullptr;
  static const YUVVector512 vector(YUV::yuv);
  return vector.exact ? &vector : nullptr;
}
#endif

// -- 8-bit YUV by way of 16-bit RGB ---------------------------------------------------------

namespace {

void yuv8_to_rgb16_scalar(const uint8_t* in, uint16_t* rgb, long pixels, int n) {
  const YUV& yuv = YUV::yuv;
  for (long x = 0; x < pixels; x++, in += n, rgb += 3) {
    int r, g, b;
    yuv.yuv_to_rgb_16(r, g, b, in[0] * 257, in[1] * 257, in[2] * 257);
    rgb[0] = (uint16_t)r, rgb[1] = (uint16_t)g, rgb[2] = (uint16_t)b;
  }
}

void yuv8_rgb16_sums_scalar(const uint8_t* in, int* sums, long pixels, int n) {
  const YUV& yuv = YUV::yuv;
  for (long x = 0; x < pixels; x++, in += n) {
    int r, g, b;
    yuv.yuv_to_rgb_16(r, g, b, in[0] * 257, in[1] * 257, in[2] * 257);
    sums[x] = r + g + b;
  }
}

// largest may be null.
void yuv8_to_g16_scalar(const uint8_t* in, uint16_t* gs, uint16_t* largest, long pixels, int n) {
  const YUV& yuv = YUV::yuv;
  for (long x = 0; x < pixels; x++, in += n) {
    int r, g, b;
    yuv.yuv_to_rgb_16(r, g, b, in[0] * 257, in[1] * 257, in[2] * 257);
    gs[x] = (uint16_t)g;
    if (largest) largest[x] = (uint16_t)std::max(std::max(r, g), b);
  }
}

void apply_word_yuv8_scalar(const uint8_t* in, uint8_t* out, long pixels, int n, const int* const* tables) {
  const YUV& yuv = YUV::yuv;
  for (long x = 0; x < pixels; x++, in += n, out += n) {
    int r, g, b, y, u, v;
    yuv.yuv_to_rgb_16(r, g, b, in[0] * 257, in[1] * 257, in[2] * 257);
    yuv.rgb_to_yuv_16(tables[0][r], tables[1][g], tables[2][b], y, u, v);
    if (n == 4) out[3] = in[3];
    out[0] = (uint8_t)(y >> 8), out[1] = (uint8_t)(u >> 8), out[2] = (uint8_t)(v >> 8);
  }
}

#ifdef NRV_HAVE_AVX512_PATHS
// The host's 16-bit conversion of 8-bit samples (times 257) sixteen pixels
// at a time.  The way to RGB: with y_to_rgb16[257 Y] = 256 * 257 Y + k,
// R = clamp((y_to_rgb16[257 Y] + v_to_r16[257 V]) >> 8) is clamp(257 Y +
// (k + v_to_r16[257 V] >> 8)), likewise B from U, and G is clamp(257 Y +
// (k + u_to_g16[257 U] + v_to_g16[257 V] >> 8)): identities of whole
// numbers.  Every term, forward and back, is formed as the host's tables
// form it, lround of a single-precision product, and the form is used only
// when that gives every entry of the forward tables and every entry at
// 257 i of the back tables (checked once).
// For Yuv8WordConversion::store_yuv8: high picks the upper words of the
// sixteen 32-bit lanes of two registers (the first's, then the second's);
// after the pack of those of Y and U and those of V (twice), 128-bit quarter
// q holds the bytes of Y (q 0, 1) or U (q 2, 3) of pixels 8 (q % 2) .. and
// then those of V, and order3 and order4 put them in pixel order.
struct Yuv8PackIndices {
  alignas(64) uint16_t high[32];
  alignas(64) uint8_t order3[64], order4[64];
  constexpr Yuv8PackIndices() : high(), order3(), order4() {
    for (int i = 0; i < 32; i++) high[i] = (uint16_t)(i < 16 ? 2 * i + 1 : 32 + 2 * (i - 16) + 1);
    for (int p = 0; p < 16; p++) {
      const int at = 16 * (p / 8) + p % 8;
      const uint8_t y = (uint8_t)at, u = (uint8_t)(32 + at), v = (uint8_t)(8 + at);
      order3[3 * p] = y, order3[3 * p + 1] = u, order3[3 * p + 2] = v;
      order4[4 * p] = y, order4[4 * p + 1] = u, order4[4 * p + 2] = v;
    }
  }
};
constexpr Yuv8PackIndices yuv8_pack_indices{};

struct Yuv8WordConversion {
  float factor[13], half[9];
  int k = 0;
  int y_round, uv_round, y_min, y_max, uv_min, uv_max;
  bool usable = false;
  // Whether the limits shifted right by 8 are 0 and 255 for Y and for
  // chroma, so that to_yuv8 may leave them to a saturating pack (store_yuv8).
  bool byte_limits = false;

  explicit Yuv8WordConversion(const YUV& yuv) {
    k = yuv.y_to_rgb16[0];
    for (int i = 0; i < 256; i++)
      if (yuv.y_to_rgb16[257 * i] != 256 * 257 * i + k) return;
    const float c[13] = {yuv.r_to_y_f, yuv.g_to_y_f, yuv.b_to_y_f, yuv.r_to_u_f, yuv.g_to_u_f,
                         yuv.b_to_u_f, yuv.r_to_v_f, yuv.g_to_v_f, yuv.b_to_v_f, yuv.v_to_r_f,
                         yuv.u_to_g_f, yuv.v_to_g_f, yuv.u_to_b_f};
    for (int i = 0; i < 13; i++) factor[i] = c[i] * 256.0f;
    // The forward terms take 0 .. 65535: their products keep the factor's sign.
    for (int i = 0; i < 9; i++) half[i] = factor[i] < 0 ? -0.5f : 0.5f;
    y_round = yuv.y_round16, uv_round = yuv.uv_round16;
    y_min = yuv.y_min16, y_max = yuv.y_max16, uv_min = yuv.uv_min16, uv_max = yuv.uv_max16;
    // Results shifted to bytes stay bytes.
    if (y_min < 0 || uv_min < 0 || y_max > 65535 || uv_max > 65535) return;
    byte_limits = y_min >> 8 == 0 && uv_min >> 8 == 0 && y_max >> 8 == 255 && uv_max >> 8 == 255;
    usable = yuv_vector512_usable() && check(yuv);
    // The fused forward terms, as YUVVector512's fused forms round them: the
    // magic constants of either sign for the terms whose products stay
    // inside the constant's span, a shift for a power of two, the rounding
    // terms less the constants the terms carry.
    const float magic_float[2] = {(float)magic_up, (float)magic_down};
    for (int i = 0; i < 9; i++) {
      const int down = factor[i] < 0;
      const float largest = (down ? -factor[i] : factor[i]) * 65535.0f;
      bool shifted = false;
      for (int s = 0; s < 23; s++) shifted = shifted || factor[i] == (float)(1 << s);
      const bool magic = !shifted && largest < (down ? (float)(magic_down - (1 << 23)) : (float)((1 << 24) - magic_up));
      magic_c[i] = (float)(down ? magic_down_c : magic_up_c) / 8192.0f;
      magic_bits[i] = 0;
      if (magic) {
        std::memcpy(&magic_bits[i], &magic_float[down], sizeof(int));
        fused_form |= 1u << i;
      }
      if (shifted) fused_form |= 1u << (16 + i);
    }
    for (int o = 0; o < 3; o++) {
      unsigned carried = 0;
      for (int i = 3 * o; i < 3 * o + 3; i++) carried += (unsigned)magic_bits[i];
      fused_round[o] = (int)((unsigned)(o == 0 ? y_round : uv_round) - carried);
    }
    fused = usable && byte_limits && fused_form == fused_form_host && check_fused(yuv);
    unit[0] = yuv.v_to_r_f, unit[1] = yuv.u_to_b_f;
    base = (float)k / 256.0f;
    stepped = usable && check_steps(yuv);
  }

  // The coefficients of the whole steps (V to R, U to B) and k / 256;
  // whether the steps are exact.
  float unit[2], base = 0;
  bool stepped = false;

  // The constants of the fused rounding (FusedRounding, yuvvector.h).
  static constexpr int magic_up = FusedRounding::up, magic_up_c = FusedRounding::up_c;
  static constexpr int magic_down = FusedRounding::down, magic_down_c = FusedRounding::down_c;
  float magic_c[9];
  int magic_bits[9], fused_round[3];
  // Bit i: forward term i by its magic constant; bit 16 + i: by a shift
  // (its factor a power of two, the product exact); neither: with a half.
  unsigned fused_form = 0;
  // The host's own conversion: every forward term but green to Y by the
  // constant, blue to U and red to V shifted.
  static constexpr unsigned fused_form_host = 0x60019d;
  // Whether the fused terms give every entry of the host's 16-bit forward
  // tables (checked once) in the host's form, with byte limits.
  bool fused = false;

  // Forward term which of x (whole numbers 0 .. 65535), fused as Form says;
  // the magic bits are left in it.
  template <unsigned Form>
  NRV_AVX512 __m512i term_fused(__m512 x, int which) const {
    const __m512 p = _mm512_mul_ps(_mm512_set1_ps(factor[which]), x);
    if ((Form >> which) & 1)
      return _mm512_castps_si512(_mm512_fmadd_ps(_mm512_set1_ps(8193.0f), _mm512_set1_ps(magic_c[which]), p));
    if ((Form >> (16 + which)) & 1) return _mm512_cvttps_epi32(p);
    return _mm512_cvttps_epi32(_mm512_add_round_ps(p, _mm512_set1_ps(half[which]), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
  }

  NRV_AVX512 bool check_fused(const YUV& yuv) const {
    const int* t[9] = {yuv.r_to_y16, yuv.g_to_y16, yuv.b_to_y16, yuv.r_to_u16, yuv.g_to_u16,
                       yuv.b_to_u16, yuv.r_to_v16, yuv.g_to_v16, yuv.b_to_v16};
    alignas(64) int got[16];
    const __m512i ramp = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int i = 0; i < 0x10000; i += 16) {
      const __m512 x = _mm512_cvtepi32_ps(_mm512_add_epi32(_mm512_set1_epi32(i), ramp));
      for (int k = 0; k < 9; k++) {
        _mm512_store_si512(got, _mm512_sub_epi32(term_fused<fused_form_host>(x, k), _mm512_set1_epi32(magic_bits[k])));
        for (int l = 0; l < 16; l++)
          if (got[l] != t[k][i + l]) return false;
      }
    }
    return true;
  }

  // lround of a product of either sign: the half takes the product's sign.
  NRV_AVX512 __m512i signed_term(__m512 x, int which) const {
    const __m512 p = _mm512_mul_ps(_mm512_set1_ps(factor[which]), x);
    const __m512 h = _mm512_castsi512_ps(_mm512_ternarylogic_epi32(
        _mm512_castps_si512(p), _mm512_set1_epi32((int)0x80000000u), _mm512_castps_si512(_mm512_set1_ps(0.5f)), 0xea));
    return _mm512_cvttps_epi32(_mm512_add_round_ps(p, h, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
  }

  // 257 x - 32768 as a float, for x 0 .. 255: x as a float times 257 less
  // 32768 in one multiply-add, exact (whole numbers far below 2^24).
  NRV_AVX512 static __m512 centred(__m512i x) {
    return _mm512_fmadd_ps(_mm512_cvtepi32_ps(x), _mm512_set1_ps(257.0f), _mm512_set1_ps(-32768.0f));
  }

  // 257 Y plus the offset of a colour term (k + term >> 8), held to 0 .. 65535.
  NRV_AVX512 static __m512i level(__m512i y, __m512i offset) {
    return clamp(_mm512_add_epi32(_mm512_add_epi32(_mm512_slli_epi32(y, 8), y), _mm512_srai_epi32(offset, 8)), 0, 65535);
  }

  // The whole steps of the way to R and B, (k + v_to_r16[257 V]) >> 8 and
  // (k + u_to_b16[257 U]) >> 8, as the coefficient times the centred chroma
  // plus k / 256, rounded down, in one multiply-add where that gives every
  // step (stepped, checked on every chroma once).  (The same for G, of two
  // products, misses some pairs of the host's tables; G keeps its terms.)
  NRV_AVX512 __m512i whole_step(__m512 x, int which) const {
    return _mm512_cvt_roundps_epi32(_mm512_fmadd_ps(_mm512_set1_ps(unit[which]), x, _mm512_set1_ps(base)),
                                    _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  }

  // 257 Y plus a whole step, held to 0 .. 65535.
  NRV_AVX512 static __m512i level_step(__m512i y, __m512i step) {
    return clamp(_mm512_add_epi32(_mm512_add_epi32(_mm512_slli_epi32(y, 8), y), step), 0, 65535);
  }

  NRV_AVX512 bool check_steps(const YUV& yuv) const {
    alignas(64) int got[16];
    const __m512i ramp = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int i = 0; i < 256; i += 16) {
      const __m512 x = centred(_mm512_add_epi32(_mm512_set1_epi32(i), ramp));
      _mm512_store_si512(got, whole_step(x, 0));
      for (int l = 0; l < 16; l++)
        if (got[l] != (k + yuv.v_to_r16[257 * (i + l)]) >> 8) return false;
      _mm512_store_si512(got, whole_step(x, 1));
      for (int l = 0; l < 16; l++)
        if (got[l] != (k + yuv.u_to_b16[257 * (i + l)]) >> 8) return false;
    }
    return true;
  }

  // to_rgb with R and B by their whole steps (where stepped).
  NRV_AVX512 void to_rgb_stepped(__m512i y, __m512i u, __m512i v, __m512i& r, __m512i& g, __m512i& b) const {
    const __m512 uf = centred(u), vf = centred(v);
    r = level_step(y, whole_step(vf, 0));
    g = level(y, _mm512_add_epi32(_mm512_add_epi32(_mm512_set1_epi32(k), signed_term(uf, 10)), signed_term(vf, 11)));
    b = level_step(y, whole_step(uf, 1));
  }

  // Y, U and V (0 .. 255 each) to the 16-bit G alone, as to_rgb gives it.
  NRV_AVX512 __m512i to_g(__m512i y, __m512i u, __m512i v) const {
    const __m512i kk = _mm512_set1_epi32(k);
    return level(y, _mm512_add_epi32(_mm512_add_epi32(kk, signed_term(centred(u), 10)), signed_term(centred(v), 11)));
  }

  // Y, U and V (0 .. 255 each) to 16-bit R, G and B.
  NRV_AVX512 void to_rgb(__m512i y, __m512i u, __m512i v, __m512i& r, __m512i& g, __m512i& b) const {
    const __m512i kk = _mm512_set1_epi32(k);
    const __m512 uf = centred(u), vf = centred(v);
    r = level(y, _mm512_add_epi32(kk, signed_term(vf, 9)));
    g = to_g(y, u, v);
    b = level(y, _mm512_add_epi32(kk, signed_term(uf, 12)));
  }

  NRV_AVX512 __m512i term(__m512 x, int which) const {
    const __m512 p = _mm512_mul_ps(_mm512_set1_ps(factor[which]), x);
    return _mm512_cvttps_epi32(_mm512_add_round_ps(p, _mm512_set1_ps(half[which]), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
  }

  NRV_AVX512 static __m512i clamp(__m512i v, int lo, int hi) {
    return _mm512_min_epi32(_mm512_max_epi32(v, _mm512_set1_epi32(lo)), _mm512_set1_epi32(hi));
  }

  // 16-bit R, G and B to 16-bit Y, U and V, held to the conversion's limits.
  NRV_AVX512 void to_yuv(__m512i r, __m512i g, __m512i b, __m512i& y, __m512i& u, __m512i& v) const {
    const __m512 rf = _mm512_cvtepi32_ps(r), gf = _mm512_cvtepi32_ps(g), bf = _mm512_cvtepi32_ps(b);
    y = sum3(rf, gf, bf, 0, y_round, y_min, y_max);
    u = sum3(rf, gf, bf, 3, uv_round, uv_min, uv_max);
    v = sum3(rf, gf, bf, 6, uv_round, uv_min, uv_max);
  }

  // The same from R, G and B as floats (whole numbers 0 .. 65535), shifted
  // right by 8: a shift and the limits commute (both keep order, and the
  // limits are not negative), so the sums are shifted by 16 and held to the
  // limits shifted by 8.
  NRV_AVX512 void to_yuv8(__m512 rf, __m512 gf, __m512 bf, __m512i& y, __m512i& u, __m512i& v) const {
    y = sum3(rf, gf, bf, 0, y_round, y_min >> 8, y_max >> 8, 16);
    u = sum3(rf, gf, bf, 3, uv_round, uv_min >> 8, uv_max >> 8, 16);
    v = sum3(rf, gf, bf, 6, uv_round, uv_min >> 8, uv_max >> 8, 16);
  }

  // to_yuv8 with the limits 0 and 255 (byte_limits) into 8-bit pixels of N
  // bytes at out (alpha, for N 4, from in): each sum's upper 16 bits are
  // the sum shifted right by 16, and a saturating pack of those words to
  // bytes holds them to 0 .. 255, the shift and the limits in three steps.
  // Form 0: the terms as term takes them; else fused_form_host, the fused
  // terms (where fused).
  template <int N, unsigned Form>
  NRV_AVX512 void store_yuv8(uint8_t* out, const uint8_t* in, __m512 rf, __m512 gf, __m512 bf) const {
    const __m512i y = sum_terms<Form>(rf, gf, bf, 0), u = sum_terms<Form>(rf, gf, bf, 3),
                  v = sum_terms<Form>(rf, gf, bf, 6);
    const __m512i high = _mm512_load_si512(yuv8_pack_indices.high);
    const __m512i bytes = _mm512_packus_epi16(_mm512_permutex2var_epi16(y, high, u), _mm512_permutex2var_epi16(v, high, v));
    if constexpr (N == 4) {
      const __m512i x = _mm512_permutexvar_epi8(_mm512_load_si512(yuv8_pack_indices.order4), bytes);
      _mm512_storeu_si512(out, _mm512_mask_blend_epi8((__mmask64)0x8888888888888888ull, x, _mm512_loadu_si512(in)));
    } else {
      const __m512i x = _mm512_permutexvar_epi8(_mm512_load_si512(yuv8_pack_indices.order3), bytes);
      _mm256_storeu_si256((__m256i*)out, _mm512_castsi512_si256(x));
      _mm_storeu_si128((__m128i*)(out + 32), _mm512_extracti32x4_epi32(x, 2));
    }
  }

  template <unsigned Form>
  NRV_AVX512 __m512i sum_terms(__m512 r, __m512 g, __m512 b, int first) const {
    if constexpr (Form == 0)
      return _mm512_add_epi32(_mm512_add_epi32(_mm512_add_epi32(term(r, first), term(g, first + 1)), term(b, first + 2)),
                              _mm512_set1_epi32(first == 0 ? y_round : uv_round));
    else
      return _mm512_add_epi32(
          _mm512_add_epi32(_mm512_add_epi32(term_fused<Form>(r, first), term_fused<Form>(g, first + 1)),
                           term_fused<Form>(b, first + 2)),
          _mm512_set1_epi32(fused_round[first / 3]));
  }

  NRV_AVX512 __m512i sum3(__m512 r, __m512 g, __m512 b, int first, int round, int lo, int hi,
                          int shift = 8) const {
    const __m512i s = _mm512_add_epi32(_mm512_add_epi32(term(r, first), term(g, first + 1)), term(b, first + 2));
    return clamp(_mm512_srai_epi32(_mm512_add_epi32(s, _mm512_set1_epi32(round)), shift), lo, hi);
  }

  NRV_AVX512 bool check(const YUV& yuv) const {
    const int* t[9] = {yuv.r_to_y16, yuv.g_to_y16, yuv.b_to_y16, yuv.r_to_u16, yuv.g_to_u16,
                       yuv.b_to_u16, yuv.r_to_v16, yuv.g_to_v16, yuv.b_to_v16};
    alignas(64) int got[16];
    const __m512i ramp = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int i = 0; i < 0x10000; i += 16) {
      const __m512 x = _mm512_cvtepi32_ps(_mm512_add_epi32(_mm512_set1_epi32(i), ramp));
      for (int k = 0; k < 9; k++) {
        _mm512_store_si512(got, term(x, k));
        for (int l = 0; l < 16; l++)
          if (got[l] != t[k][i + l]) return false;
      }
    }
    const int* back[4] = {yuv.v_to_r16, yuv.u_to_g16, yuv.v_to_g16, yuv.u_to_b16};
    for (int i = 0; i < 256; i += 16) {
      const __m512i index = _mm512_mullo_epi32(_mm512_add_epi32(_mm512_set1_epi32(i), ramp), _mm512_set1_epi32(257));
      const __m512 x = _mm512_cvtepi32_ps(_mm512_sub_epi32(index, _mm512_set1_epi32(0x8000)));
      for (int t4 = 0; t4 < 4; t4++) {
        _mm512_store_si512(got, signed_term(x, 9 + t4));
        for (int l = 0; l < 16; l++)
          if (got[l] != back[t4][257 * (i + l)]) return false;
      }
    }
    return true;
  }
};

const Yuv8WordConversion* yuv8_word_conversion() {
  if (!yuv_vector512_usable()) return nullptr;
  static const Yuv8WordConversion conversion(YUV::yuv);
  return conversion.usable ? &conversion : nullptr;
}

// Component c (0 .. 2) of every 3-word group: the sixteen pixels' R and G in
// the two halves of the first register, B in the second.
struct Rgb16Indices {
  alignas(64) uint16_t join[2][32];
  constexpr Rgb16Indices() : join() {
    for (int j = 0; j < 48; j++) {
      const int p = j / 3, c = j % 3;
      join[j / 32][j % 32] = (uint16_t)(c == 0 ? p : c == 1 ? 16 + p : 32 + p);
    }
  }
};
constexpr Rgb16Indices rgb16_indices{};

template <int N>
NRV_AVX512 long yuv8_to_rgb16_x16(const Yuv8WordConversion& conversion, const uint8_t* in, uint16_t* rgb,
                                  long pixels) {
  const Yuv8WordConversion conv = conversion;
  const __m512i join0 = _mm512_load_si512(rgb16_indices.join[0]), join1 = _mm512_load_si512(rgb16_indices.join[1]);
  const long steps = pixels / 16;
  for (long s = 0; s < steps; s++, in += 16 * N, rgb += 48) {
    __m512i y, u, v, r, g, b;
    YUVVector512::load_rgb8<N>(in, y, u, v);
    conv.to_rgb(y, u, v, r, g, b);
    const __m512i rg = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(r)), _mm512_cvtepi32_epi16(g), 1);
    const __m512i bw = _mm512_castsi256_si512(_mm512_cvtepi32_epi16(b));
    _mm512_storeu_si512(rgb, _mm512_permutex2var_epi16(rg, join0, bw));
    _mm256_storeu_si256((__m256i*)(rgb + 32), _mm512_castsi512_si256(_mm512_permutex2var_epi16(rg, join1, bw)));
  }
  return steps * 16;
}

// Stepped: by the whole steps (the conversion's stepped).
template <int N, bool Stepped>
NRV_AVX512 long yuv8_rgb16_sums_x16(const Yuv8WordConversion& conversion, const uint8_t* in, int* sums,
                                    long pixels) {
  const Yuv8WordConversion conv = conversion;
  const long steps = pixels / 16;
  for (long s = 0; s < steps; s++, in += 16 * N, sums += 16) {
    __m512i y, u, v, r, g, b;
    YUVVector512::load_rgb8<N>(in, y, u, v);
    if (Stepped) conv.to_rgb_stepped(y, u, v, r, g, b);
    else conv.to_rgb(y, u, v, r, g, b);
    _mm512_storeu_si512(sums, _mm512_add_epi32(_mm512_add_epi32(r, g), b));
  }
  return steps * 16;
}

// With Largest, the largest of R, G and B into largest as well.
template <int N, bool Largest>
NRV_AVX512 long yuv8_to_g16_x16(const Yuv8WordConversion& conversion, const uint8_t* in, uint16_t* g,
                                uint16_t* largest, long pixels) {
  const Yuv8WordConversion conv = conversion;
  const long steps = pixels / 16;
  for (long s = 0; s < steps; s++, in += 16 * N, g += 16) {
    __m512i y, u, v;
    YUVVector512::load_rgb8<N>(in, y, u, v);
    if (Largest) {
      __m512i r, gw, b;
      conv.to_rgb(y, u, v, r, gw, b);
      _mm256_storeu_si256((__m256i*)g, _mm512_cvtepi32_epi16(gw));
      _mm256_storeu_si256((__m256i*)(largest + 16 * s),
                          _mm512_cvtepi32_epi16(_mm512_max_epi32(_mm512_max_epi32(r, gw), b)));
    } else {
      _mm256_storeu_si256((__m256i*)g, _mm512_cvtepi32_epi16(conv.to_g(y, u, v)));
    }
  }
  return steps * 16;
}

// Stepped: R and B by the whole steps (the conversion's stepped).
template <int N, bool Stepped>
NRV_AVX512 long yuv8_to_rgb16_planes_x16(const Yuv8WordConversion& conversion, const uint8_t* in, uint16_t* r,
                                         uint16_t* g, uint16_t* b, long pixels) {
  const Yuv8WordConversion conv = conversion;
  const long steps = pixels / 16;
  for (long s = 0; s < steps; s++, in += 16 * N) {
    __m512i y, u, v, rw, gw, bw;
    YUVVector512::load_rgb8<N>(in, y, u, v);
    if (Stepped) conv.to_rgb_stepped(y, u, v, rw, gw, bw);
    else conv.to_rgb(y, u, v, rw, gw, bw);
    _mm256_storeu_si256((__m256i*)(r + 16 * s), _mm512_cvtepi32_epi16(rw));
    _mm256_storeu_si256((__m256i*)(g + 16 * s), _mm512_cvtepi32_epi16(gw));
    _mm256_storeu_si256((__m256i*)(b + 16 * s), _mm512_cvtepi32_epi16(bw));
  }
  return steps * 16;
}

template <int N>
NRV_AVX512 long apply_word_yuv8_x16(const Yuv8WordConversion& conversion, const uint8_t* in, uint8_t* out,
                                    long pixels, const int* const* tables) {
  // A copy that the stores into the row cannot reach, so that its factors
  // stay in registers.
  const Yuv8WordConversion conv = conversion;
  const int *tr = tables[0], *tg = tables[1], *tb = tables[2];
  const long steps = pixels / 16;
  for (long s = 0; s < steps; s++, in += 16 * N, out += 16 * N) {
    __m512i y, u, v, r, g, b;
    YUVVector512::load_rgb8<N>(in, y, u, v);
    conv.to_rgb(y, u, v, r, g, b);
    r = _mm512_i32gather_epi32(r, tr, 4);
    g = _mm512_i32gather_epi32(g, tg, 4);
    b = _mm512_i32gather_epi32(b, tb, 4);
    conv.to_yuv(r, g, b, y, u, v);
    YUVVector512::store_rgb8<N>(out, in, _mm512_srli_epi32(y, 8), _mm512_srli_epi32(u, 8), _mm512_srli_epi32(v, 8));
  }
  return steps * 16;
}

// y_to_rgb16 at 257 Y for every 8-bit Y.
struct Yuv8Levels {
  alignas(64) int y16[256];
  explicit Yuv8Levels(const YUV& yuv) {
    for (int i = 0; i < 256; i++) y16[i] = yuv.y_to_rgb16[257 * i];
  }
};

const Yuv8Levels* yuv8_levels() {
  if (!yuv8_word_conversion()) return nullptr;
  static const Yuv8Levels levels(YUV::yuv);
  return &levels;
}

// table[row * 256 + Y] = source[clamp((first(row) + y16[Y]) >> 8, 0, 65535)]
// as floats, for rows row1 .. row2 - 1.
template <class First>
NRV_AVX512 void fill_pair_table(float* table, int row1, int row2, const int* y16, const int* source, First first) {
  for (int row = row1; row < row2; row++) {
    const __m512i add = _mm512_set1_epi32(first(row));
    for (int y = 0; y < 256; y += 16) {
      const __m512i index = Yuv8WordConversion::clamp(
          _mm512_srai_epi32(_mm512_add_epi32(_mm512_load_si512(y16 + y), add), 8), 0, 65535);
      _mm512_storeu_ps(table + row * 256 + y, _mm512_cvtepi32_ps(_mm512_i32gather_epi32(index, source, 4)));
    }
  }
}

// Entries from .. to - 1 (multiples of 16).
NRV_AVX512 void fill_floats(float* table, const int* source, int from, int to) {
  for (int i = from; i < to; i += 16)
    _mm512_storeu_ps(table + i, _mm512_cvtepi32_ps(_mm512_loadu_si512(source + i)));
}

// Bytes: 0 the way back as to_yuv8 takes it; 1 through store_yuv8 (the
// conversion's limits are bytes); 2 the same with the fused terms (fused).
// With words, G from them (one a pixel) instead of to_g.
template <int N, int Bytes>
NRV_AVX512 long apply_word_pairs_x16(const Yuv8WordConversion& conversion, const uint8_t* in, uint8_t* out,
                                     long pixels, const float* tr, const float* tg, const float* tb,
                                     const uint16_t* words) {
  const Yuv8WordConversion conv = conversion;
  const long steps = pixels / 16;
  for (long s = 0; s < steps; s++, in += 16 * N, out += 16 * N) {
    __m512i y, u, v;
    YUVVector512::load_rgb8<N>(in, y, u, v);
    const __m512i ig = words ? _mm512_cvtepu16_epi32(_mm256_loadu_si256((const __m256i*)(words + 16 * s)))
                             : conv.to_g(y, u, v);
    const __m512 r = _mm512_i32gather_ps(_mm512_or_si512(_mm512_slli_epi32(v, 8), y), tr, 4);
    const __m512 b = _mm512_i32gather_ps(_mm512_or_si512(_mm512_slli_epi32(u, 8), y), tb, 4);
    const __m512 g = _mm512_i32gather_ps(ig, tg, 4);
    if constexpr (Bytes != 0) {
      conv.store_yuv8<N, Bytes == 2 ? Yuv8WordConversion::fused_form_host : 0u>(out, in, r, g, b);
      continue;
    }
    conv.to_yuv8(r, g, b, y, u, v);
    YUVVector512::store_rgb8<N>(out, in, y, u, v);
  }
  return steps * 16;
}
#endif

}  // namespace

void Yuv8WordTables::prepare(const int* const* tables, int use_vector) {
  begin(tables, use_vector);
  fill(0, 1);
}

void Yuv8WordTables::begin(const int* const* tables, int use_vector) {
  for (int c = 0; c < 3; c++) tables_[c] = tables[c];
  paired_ = false;
  vector_ = use_vector;
#ifdef NRV_HAVE_AVX512_PATHS
  if (use_vector != 1 || !yuv8_levels()) return;
  r_.resize(65536), g_.resize(65536), b_.resize(65536);
  paired_ = true;
#else
  (void)use_vector;
#endif
}

void Yuv8WordTables::fill(int part, int parts) {
  if (!paired_ || parts < 1 || part < 0 || part >= parts) return;
#ifdef NRV_HAVE_AVX512_PATHS
  const Yuv8Levels* levels = yuv8_levels();
  const YUV& yuv = YUV::yuv;
  // Rows of V or U for the pairs, stretches of 16 entries for G.
  const int row1 = 256 * part / parts, row2 = 256 * (part + 1) / parts;
  const int from = 16 * (4096 * part / parts), to = 16 * (4096 * (part + 1) / parts);
  fill_pair_table(r_.data(), row1, row2, levels->y16, tables_[0], [&](int v) { return yuv.v_to_r16[257 * v]; });
  fill_pair_table(b_.data(), row1, row2, levels->y16, tables_[2], [&](int u) { return yuv.u_to_b16[257 * u]; });
  fill_floats(g_.data(), tables_[1], from, to);
#endif
}

void Yuv8WordTables::apply(const uint8_t* in, uint8_t* out, long pixels, int components) const {
  apply(in, out, pixels, components, nullptr);
}

void Yuv8WordTables::apply(const uint8_t* in, uint8_t* out, long pixels, int components,
                           const uint16_t* words) const {
  if (pixels <= 0 || (components != 3 && components != 4)) return;
  long done = 0;
#ifdef NRV_HAVE_AVX512_PATHS
  if (paired_) {
    const Yuv8WordConversion& conv = *yuv8_word_conversion();
    const float *r = r_.data(), *g = g_.data(), *b = b_.data();
    if (conv.fused)
      done = components == 3 ? apply_word_pairs_x16<3, 2>(conv, in, out, pixels, r, g, b, words)
                             : apply_word_pairs_x16<4, 2>(conv, in, out, pixels, r, g, b, words);
    else if (conv.byte_limits)
      done = components == 3 ? apply_word_pairs_x16<3, 1>(conv, in, out, pixels, r, g, b, words)
                             : apply_word_pairs_x16<4, 1>(conv, in, out, pixels, r, g, b, words);
    else
      done = components == 3 ? apply_word_pairs_x16<3, 0>(conv, in, out, pixels, r, g, b, words)
                             : apply_word_pairs_x16<4, 0>(conv, in, out, pixels, r, g, b, words);
  }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  // The G given is not needed: the way to it is a few products here.
  if (!paired_ && vector_)
    if (const YUVLanes256<16>* lanes = yuv_lanes16())
      done = components == 3 ? apply_word_yuv8_x8<3>(*lanes, in, out, pixels, tables_)
                             : apply_word_yuv8_x8<4>(*lanes, in, out, pixels, tables_);
#endif
  (void)words;
  apply_word_yuv8_scalar(in + done * components, out + done * components, pixels - done, components, tables_);
}

void yuv8_to_rgb16(const uint8_t* in, uint16_t* rgb, long pixels, int components, int use_vector) {
  if (pixels <= 0 || (components != 3 && components != 4)) return;
  long done = 0;
  bool wide = false;
#ifdef NRV_HAVE_AVX512_PATHS
  if (use_vector == 1)
    if (const Yuv8WordConversion* conv = yuv8_word_conversion()) {
      wide = true;
      done = components == 3 ? yuv8_to_rgb16_x16<3>(*conv, in, rgb, pixels)
                             : yuv8_to_rgb16_x16<4>(*conv, in, rgb, pixels);
    }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (use_vector && !wide) done = yuv8_rgb16_x8_any<Rgb16Out::Interleaved>(in, rgb, nullptr, nullptr, nullptr, pixels, components);
#endif
  (void)use_vector, (void)wide;
  yuv8_to_rgb16_scalar(in + done * components, rgb + done * 3, pixels - done, components);
}

namespace {

// The G words, and with Largest the largest words too, of yuv8_to_g16 and
// yuv8_to_g16_largest.
template <bool Largest>
void yuv8_g16_words(const uint8_t* in, uint16_t* g, uint16_t* largest, long pixels, int components,
                    int use_vector) {
  if (pixels <= 0 || (components != 3 && components != 4)) return;
  long done = 0;
  bool wide = false;
#ifdef NRV_HAVE_AVX512_PATHS
  if (use_vector == 1)
    if (const Yuv8WordConversion* conv = yuv8_word_conversion()) {
      wide = true;
      done = components == 3 ? yuv8_to_g16_x16<3, Largest>(*conv, in, g, largest, pixels)
                             : yuv8_to_g16_x16<4, Largest>(*conv, in, g, largest, pixels);
    }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (use_vector && !wide)
    done = yuv8_rgb16_x8_any<Largest ? Rgb16Out::GreenLargest : Rgb16Out::Green>(in, g, largest, nullptr, nullptr,
                                                                                  pixels, components);
#endif
  (void)use_vector, (void)wide;
  yuv8_to_g16_scalar(in + done * components, g + done, Largest ? largest + done : nullptr, pixels - done,
                     components);
}

}  // namespace

void yuv8_to_g16(const uint8_t* in, uint16_t* g, long pixels, int components, int use_vector) {
  yuv8_g16_words<false>(in, g, nullptr, pixels, components, use_vector);
}

void yuv8_to_g16_largest(const uint8_t* in, uint16_t* g, uint16_t* largest, long pixels, int components,
                         int use_vector) {
  yuv8_g16_words<true>(in, g, largest, pixels, components, use_vector);
}

void yuv8_to_rgb16_planes(const uint8_t* in, uint16_t* r, uint16_t* g, uint16_t* b, long pixels, int components,
                          int use_vector) {
  if (pixels <= 0 || (components != 3 && components != 4)) return;
  long done = 0;
  bool wide = false;
#ifdef NRV_HAVE_AVX512_PATHS
  if (use_vector == 1)
    if (const Yuv8WordConversion* conv = yuv8_word_conversion()) {
      wide = true;
      done = conv->stepped ? (components == 3 ? yuv8_to_rgb16_planes_x16<3, true>(*conv, in, r, g, b, pixels)
                                              : yuv8_to_rgb16_planes_x16<4, true>(*conv, in, r, g, b, pixels))
                           : (components == 3 ? yuv8_to_rgb16_planes_x16<3, false>(*conv, in, r, g, b, pixels)
                                              : yuv8_to_rgb16_planes_x16<4, false>(*conv, in, r, g, b, pixels));
    }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (use_vector && !wide) done = yuv8_rgb16_x8_any<Rgb16Out::Planes>(in, r, g, b, nullptr, pixels, components);
#endif
  (void)use_vector, (void)wide;
  const YUV& yuv = YUV::yuv;
  in += done * components;
  for (long x = done; x < pixels; x++, in += components) {
    int rw, gw, bw;
    yuv.yuv_to_rgb_16(rw, gw, bw, in[0] * 257, in[1] * 257, in[2] * 257);
    r[x] = (uint16_t)rw, g[x] = (uint16_t)gw, b[x] = (uint16_t)bw;
  }
}

void yuv8_rgb16_sums(const uint8_t* in, int* sums, long pixels, int components, int use_vector) {
  if (pixels <= 0 || (components != 3 && components != 4)) return;
  long done = 0;
  bool wide = false;
#ifdef NRV_HAVE_AVX512_PATHS
  if (use_vector == 1)
    if (const Yuv8WordConversion* conv = yuv8_word_conversion()) {
      wide = true;
      done = conv->stepped ? (components == 3 ? yuv8_rgb16_sums_x16<3, true>(*conv, in, sums, pixels)
                                              : yuv8_rgb16_sums_x16<4, true>(*conv, in, sums, pixels))
                           : (components == 3 ? yuv8_rgb16_sums_x16<3, false>(*conv, in, sums, pixels)
                                              : yuv8_rgb16_sums_x16<4, false>(*conv, in, sums, pixels));
    }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (use_vector && !wide)
    done = yuv8_rgb16_x8_any<Rgb16Out::Sums>(in, nullptr, nullptr, nullptr, sums, pixels, components);
#endif
  (void)use_vector, (void)wide;
  yuv8_rgb16_sums_scalar(in + done * components, sums + done, pixels - done, components);
}

void apply_word_tables_yuv8(const uint8_t* in, uint8_t* out, long pixels, int components,
                            const int* const* tables, int use_vector) {
  if (pixels <= 0 || (components != 3 && components != 4)) return;
  long done = 0;
  bool wide = false;
#ifdef NRV_HAVE_AVX512_PATHS
  if (use_vector == 1)
    if (const Yuv8WordConversion* conv = yuv8_word_conversion()) {
      wide = true;
      done = components == 3 ? apply_word_yuv8_x16<3>(*conv, in, out, pixels, tables)
                             : apply_word_yuv8_x16<4>(*conv, in, out, pixels, tables);
    }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (use_vector && !wide)
    if (const YUVLanes256<16>* lanes = yuv_lanes16())
      done = components == 3 ? apply_word_yuv8_x8<3>(*lanes, in, out, pixels, tables)
                             : apply_word_yuv8_x8<4>(*lanes, in, out, pixels, tables);
#endif
  (void)use_vector, (void)wide;
  apply_word_yuv8_scalar(in + done * components, out + done * components, pixels - done, components, tables);
}
