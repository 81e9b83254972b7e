#include "bytetables.h"

#include <immintrin.h>

namespace {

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
      for (long x = 0; x < pixels; x++, in += 3, out += 3) {
        const uint8_t a = tables[0][in[0]], b = tables[1][in[1]], c = tables[2][in[2]];
        out[0] = a, out[1] = b, out[2] = c;
      }
      return;
    default:
      for (long x = 0; x < pixels; x++, in += 4, out += 4) {
        const uint8_t a = tables[0][in[0]], b = tables[1][in[1]], c = tables[2][in[2]],
                      d = tables[3][in[3]];
        out[0] = a, out[1] = b, out[2] = c, out[3] = d;
      }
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

NRV_VBMI long apply_vbmi(const uint8_t* in, uint8_t* out, long pixels, int n,
                         const uint8_t (*tables)[256]) {
  __m512i t[4][4];
  for (int c = 0; c < n; c++)
    for (int k = 0; k < 4; k++) t[c][k] = _mm512_loadu_si512(tables[c] + 64 * k);
  __mmask64 mask[4][4] = {};
  for (int phase = 0; phase < n; phase++)
    for (int b = 0; b < 64; b++) mask[phase][(phase + b) % n] |= (__mmask64)1 << b;
  const long steps = pixels / 64;
  for (long s = 0; s < steps; s++, in += 64 * n, out += 64 * n) {
    for (int j = 0; j < n; j++) {
      const __m512i index = _mm512_loadu_si512(in + 64 * j);
      const int phase = (64 * j) % n;
      __m512i result = look(t[0], index);
      for (int c = 1; c < n; c++) result = _mm512_mask_blend_epi8(mask[phase][c], result, look(t[c], index));
      _mm512_storeu_si512(out + 64 * j, result);
    }
  }
  return steps * 64;
}

bool has_vbmi() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return yes;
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
  if (use_vector && has_vbmi()) done = apply_vbmi(in, out, pixels, components, tables);
#else
  (void)use_vector;
#endif
  apply_scalar(in + done * components, out + done * components, pixels - done, components, tables);
}
