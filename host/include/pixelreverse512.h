// Runs of pixels of P bytes (any interleaved model: 3, 4, 6, 8, 12 or 16
// bytes) in reverse order, in whole 512-bit registers, for the transforms
// that turn rows about (flip, mirror).
//
// A block is the fewest pixels that fill whole registers: one register for
// 4, 8 and 16 bytes (16, 8 and 4 pixels), three for 3, 6 and 12 bytes (64,
// 32 and 16 pixels).  pixelreverse512::load<P>(p) reads a block,
// reversed<P>(block) puts its pixels in reverse order (each pixel's bytes
// kept in order) and store<P>(p, block) writes it, every access a full
// unaligned register.  reverse_copy<P>(src, dst, count) writes the count
// pixels at src to dst in reverse order (dst[count - 1 - i] = src[i]; the
// two runs must not overlap).
//
// NRV_AVX512 (yuvvector512.h): callers check yuv_vector512_usable().
#pragma once

#include "yuvvector512.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef NRV_HAVE_AVX512_PATHS

namespace pixelreverse512 {

template <size_t P>
struct Layout {
  static constexpr size_t gcd(size_t a, size_t b) { return b == 0 ? a : gcd(b, a % b); }
  // Registers a block takes and the pixels it holds.
  static constexpr int regs = (int)(P / gcd(P, 64));
  static constexpr int pixels = 64 * regs / (int)P;
  // Output register m takes its bytes from input registers first[m] and
  // first[m] + 1 by index a[m], and, in the bytes of upper[m], from
  // first[m] + 1 and first[m] + 2 by index b[m].
  alignas(64) unsigned char a[regs][64] = {};
  alignas(64) unsigned char b[regs][64] = {};
  uint64_t upper[regs] = {};
  int first[regs] = {};
  constexpr Layout() {
    for (int m = 0; m < regs; m++) {
      int low = regs;
      for (int j = 0; j < 64; j++) {
        const int at = 64 * m + j, pixel = at / (int)P, byte = at % (int)P;
        const int from = (pixels - 1 - pixel) * (int)P + byte;
        if (from / 64 < low) low = from / 64;
      }
      if (regs > 1 && low > regs - 2) low = regs - 2;
      first[m] = low;
      for (int j = 0; j < 64; j++) {
        const int at = 64 * m + j, pixel = at / (int)P, byte = at % (int)P;
        const int from = (pixels - 1 - pixel) * (int)P + byte - 64 * low;
        if (from < 128) {
          a[m][j] = (unsigned char)from;
        } else {
          b[m][j] = (unsigned char)(from - 64);
          upper[m] |= 1ull << j;
        }
      }
    }
  }
};

template <size_t P>
struct Block {
  __m512i r[Layout<P>::regs];
};

template <size_t P>
NRV_AVX512 inline __attribute__((always_inline)) Block<P> load(const unsigned char* p) {
  Block<P> block;
  for (int m = 0; m < Layout<P>::regs; m++) block.r[m] = _mm512_loadu_si512(p + 64 * m);
  return block;
}

template <size_t P>
NRV_AVX512 inline __attribute__((always_inline)) void store(unsigned char* p, const Block<P>& block) {
  for (int m = 0; m < Layout<P>::regs; m++) _mm512_storeu_si512(p + 64 * m, block.r[m]);
}

template <size_t P>
NRV_AVX512 inline __attribute__((always_inline)) Block<P> reversed(const Block<P>& in) {
  static constexpr Layout<P> layout;
  Block<P> out;
  if constexpr (Layout<P>::regs == 1) {
    out.r[0] = _mm512_permutexvar_epi8(_mm512_load_si512(layout.a[0]), in.r[0]);
  } else {
    #pragma GCC unroll 3
    for (int m = 0; m < Layout<P>::regs; m++) {
      const int f = layout.first[m];
      const __m512i low = _mm512_permutex2var_epi8(in.r[f], _mm512_load_si512(layout.a[m]), in.r[f + 1]);
      if (layout.upper[m] && f + 2 < Layout<P>::regs)
        out.r[m] = _mm512_mask_blend_epi8(
            layout.upper[m], low, _mm512_permutex2var_epi8(in.r[f + 1], _mm512_load_si512(layout.b[m]), in.r[f + 2]));
      else
        out.r[m] = low;
    }
  }
  return out;
}

template <size_t P>
NRV_AVX512 inline void reverse_copy(const unsigned char* src, unsigned char* dst, int count) {
  constexpr int k = Layout<P>::pixels;
  int i = 0;
  for (; i + k <= count; i += k) store<P>(dst + (size_t)(count - i - k) * P, reversed<P>(load<P>(src + (size_t)i * P)));
  for (; i < count; i++) memcpy(dst + (size_t)(count - 1 - i) * P, src + (size_t)i * P, P);
}

}  // namespace pixelreverse512

#endif
