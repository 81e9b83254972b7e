// Runs of pixels of P bytes (any interleaved model: 3, 4, 6, 8, 12 or 16
// bytes) in reverse order by the byte shuffles of the 256-bit tier, for the
// transforms that turn rows about (flip, mirror) on processors where the
// 512-bit forms (pixelreverse512.h) do not run.
//
// The shuffles move bytes within 16-byte parts, so a block is the fewest
// pixels that fill whole 16-byte registers: one register for 4, 8 and 16
// bytes (4, 2 and 1 pixels), three for 3, 6 and 12 bytes (16, 8 and 4
// pixels).  Each output register is the union of one shuffle of each input
// register that holds some of its bytes.  pixelreverse256::load<P>(p) reads
// a block, reversed<P>(block) puts its pixels in reverse order (each
// pixel's bytes kept in order) and store<P>(p, block) writes it, every
// access a full unaligned register.  reverse_copy<P>(src, dst, count)
// writes the count pixels at src to dst in reverse order (dst[count - 1 - i]
// = src[i]; the two runs must not overlap).
//
// NRV_AVX2 (vectorforms.h): callers check avx2_usable().
#pragma once

#include "vectorforms.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef NRV_HAVE_AVX2_PATHS

namespace pixelreverse256 {

template <size_t P>
struct Layout {
  static constexpr size_t gcd(size_t a, size_t b) { return b == 0 ? a : gcd(b, a % b); }
  // Registers a block takes and the pixels it holds.
  static constexpr int regs = (int)(P / gcd(P, 16));
  static constexpr int pixels = 16 * regs / (int)P;
  // Output register m takes byte j from input register s at index[m][s][j]
  // (0x80 where that register holds none of it); uses[m][s] says whether s
  // gives register m any byte.
  alignas(16) unsigned char index[regs][regs][16] = {};
  bool uses[regs][regs] = {};
  constexpr Layout() {
    for (int m = 0; m < regs; m++)
      for (int s = 0; s < regs; s++)
        for (int j = 0; j < 16; j++) {
          const int at = 16 * m + j, pixel = at / (int)P, byte = at % (int)P;
          const int from = (pixels - 1 - pixel) * (int)P + byte;
          if (from / 16 == s) {
            index[m][s][j] = (unsigned char)(from % 16);
            uses[m][s] = true;
          } else {
            index[m][s][j] = 0x80;
          }
        }
  }
};

template <size_t P>
struct Block {
  __m128i r[Layout<P>::regs];
};

template <size_t P>
NRV_AVX2 inline __attribute__((always_inline)) Block<P> load(const unsigned char* p) {
  Block<P> block;
  for (int m = 0; m < Layout<P>::regs; m++) block.r[m] = _mm_loadu_si128((const __m128i*)(p + 16 * m));
  return block;
}

template <size_t P>
NRV_AVX2 inline __attribute__((always_inline)) void store(unsigned char* p, const Block<P>& block) {
  for (int m = 0; m < Layout<P>::regs; m++) _mm_storeu_si128((__m128i*)(p + 16 * m), block.r[m]);
}

template <size_t P>
NRV_AVX2 inline __attribute__((always_inline)) Block<P> reversed(const Block<P>& in) {
  static constexpr Layout<P> layout;
  Block<P> out;
#pragma GCC unroll 3
  for (int m = 0; m < Layout<P>::regs; m++) {
    __m128i x = _mm_setzero_si128();
#pragma GCC unroll 3
    for (int s = 0; s < Layout<P>::regs; s++)
      if (layout.uses[m][s])
        x = _mm_or_si128(x, _mm_shuffle_epi8(in.r[s], _mm_load_si128((const __m128i*)layout.index[m][s])));
    out.r[m] = x;
  }
  return out;
}

template <size_t P>
NRV_AVX2 inline void reverse_copy(const unsigned char* src, unsigned char* dst, int count) {
  constexpr int k = Layout<P>::pixels;
  int i = 0;
  for (; i + k <= count; i += k) store<P>(dst + (size_t)(count - i - k) * P, reversed<P>(load<P>(src + (size_t)i * P)));
  for (; i < count; i++) memcpy(dst + (size_t)(count - 1 - i) * P, src + (size_t)i * P, P);
}

}  // namespace pixelreverse256

#endif
