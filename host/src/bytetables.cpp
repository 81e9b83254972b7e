#include "bytetables.h"

#include "yuv.h"

// GCC 12 takes the deliberately undefined registers of the 512-bit
// intrinsics' headers for uninitialised ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "yuvvector512.h"

#include <immintrin.h>
#pragma GCC diagnostic pop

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

// Whether two tables of four registers are the same.
NRV_VBMI inline bool same_table(const __m512i* a, const __m512i* b) {
  for (int k = 0; k < 4; k++)
    if (_mm512_cmpneq_epi8_mask(a[k], b[k])) return false;
  return true;
}

NRV_VBMI long apply_vbmi(const uint8_t* in, uint8_t* out, long pixels, int n,
                         const uint8_t (*tables)[256]) {
  __m512i t[4][4], ramp[4];
  for (int c = 0; c < n; c++)
    for (int k = 0; k < 4; k++) t[c][k] = _mm512_loadu_si512(tables[c] + 64 * k);
  alignas(64) uint8_t values[256];
  for (int i = 0; i < 256; i++) values[i] = (uint8_t)i;
  for (int k = 0; k < 4; k++) ramp[k] = _mm512_load_si512(values + 64 * k);
  __mmask64 mask[4][4] = {};
  for (int phase = 0; phase < n; phase++)
    for (int b = 0; b < 64; b++) mask[phase][(phase + b) % n] |= (__mmask64)1 << b;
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
const YUVVector512* yuv8_vector() {
  if (!yuv_vector512_usable()) return nullptr;
  static const YUVVector512 vector(YUV::yuv);
  return vector.exact ? &vector : nullptr;
}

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
#endif

}  // namespace

void apply_byte_tables_yuv8(const uint8_t* in, uint8_t* out, long pixels, int components,
                            const uint8_t (*tables)[256], int use_vector) {
  if (pixels <= 0 || (components != 3 && components != 4)) return;
  long done = 0;
#ifdef NRV_HAVE_AVX512_PATHS
  if (use_vector) {
    if (const YUVVector512* vec = yuv8_vector())
      done = components == 3 ? apply_yuv8_x16<3>(*vec, in, out, pixels, tables)
                             : apply_yuv8_x16<4>(*vec, in, out, pixels, tables);
  }
#else
  (void)use_vector;
#endif
  apply_yuv8_scalar(in + done * components, out + done * components, pixels - done, components, tables);
}

namespace {

void shuffle_scalar(const uint8_t* in, uint8_t* out, long pixels, int n, const int* source,
                    const uint8_t* constant) {
  for (long x = 0; x < pixels; x++, in += n, out += n) {
    uint8_t pixel[4];
    for (int c = 0; c < n; c++) pixel[c] = source[c] >= 0 ? in[source[c]] : constant[c];
    for (int c = 0; c < n; c++) out[c] = pixel[c];
  }
}

#ifdef NRV_BYTE_TABLES_VBMI
// As many whole pixels as fill a register (21 of three bytes, 16 of four)
// per step: one permute within the register, the constant bytes from a
// register of constants.
NRV_VBMI long shuffle_vbmi(const uint8_t* in, uint8_t* out, long pixels, int n, const int* source,
                           const uint8_t* constant) {
  const int per_step = 64 / n, bytes = per_step * n;
  alignas(64) uint8_t index[64] = {}, fill[64] = {};
  __mmask64 taken = 0;
  for (int j = 0; j < bytes; j++) {
    const int c = j % n;
    if (source[c] >= 0) {
      index[j] = (uint8_t)(j - c + source[c]);
      taken |= (__mmask64)1 << j;
    } else {
      fill[j] = constant[c];
    }
  }
  const __m512i idx = _mm512_load_si512(index), constants = _mm512_load_si512(fill);
  const __mmask64 whole = bytes == 64 ? ~(__mmask64)0 : ((__mmask64)1 << bytes) - 1;
  const long steps = pixels / per_step;
  for (long s = 0; s < steps; s++, in += bytes, out += bytes) {
    const __m512i v = _mm512_maskz_loadu_epi8(whole, in);
    _mm512_mask_storeu_epi8(out, whole, _mm512_mask_permutexvar_epi8(constants, taken, idx, v));
  }
  return steps * per_step;
}
#endif

}  // namespace

void shuffle_pixel_bytes(const uint8_t* in, uint8_t* out, long pixels, int components, const int* source,
                         const uint8_t* constant, int use_vector) {
  if (pixels <= 0 || components < 1 || components > 4) return;
  for (int c = 0; c < components; c++)
    if (source[c] >= components) return;
  long done = 0;
#ifdef NRV_BYTE_TABLES_VBMI
  if (use_vector && has_vbmi()) done = shuffle_vbmi(in, out, pixels, components, source, constant);
#else
  (void)use_vector;
#endif
  shuffle_scalar(in + done * components, out + done * components, pixels - done, components, source, constant);
}
