#include "glimwerk.h"

#include "colormodels.h"
#include "vframe.h"

// GCC 12 takes the deliberately undefined registers of the 512-bit
// intrinsics' headers for uninitialised ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include "yuvvector512.h"
#pragma GCC diagnostic pop
#include "glimwerk256.h"
#include "yuvvector256.h"

#include <cstring>
#include <new>

namespace {

// The luminance sum of one pixel of model M.
template <class M>
inline int sum_of(const typename M::type* p) {
  if constexpr (M::is_float) {
    int r = truncate_to_int(511.0f * p[0]);
    int g = truncate_to_int(1023.0f * p[1]);
    int b = truncate_to_int(255.0f * p[2]);
    r = r < 0 ? 0 : (r > 511 ? 511 : r);
    g = g < 0 ? 0 : (g > 1023 ? 1023 : g);
    b = b < 0 ? 0 : (b > 255 ? 255 : b);
    return r + g + b;
  } else if constexpr (M::is_yuv) {
    if constexpr (sizeof(typename M::type) == 1) return 7 * p[0];
    else return 7 * (p[0] >> 8);
  } else {
    if constexpr (sizeof(typename M::type) == 1) return 2 * p[0] + 4 * p[1] + p[2];
    else return (p[0] >> 7) + (p[1] >> 6) + (p[2] >> 8);
  }
}

int count_of(int width, int height) {
  const long long n = (long long)width * height;
  if (n < 0 || n > 0x7fffffffLL) throw std::bad_array_new_length();
  return (int)n;
}

}  // namespace

Glimwerk::Glimwerk(int width, int height) : width(width), height(height) {
  const int n = count_of(width, height);
  background = new int16_t[n]();
  motion_mask = new unsigned char[n]();
  filtered_mask = new unsigned char[n]();
  yuv_init();
}

Glimwerk::~Glimwerk() {
  delete[] background;
  delete[] motion_mask;
  delete[] filtered_mask;
}

void Glimwerk::yuv_init() {
  for (int i = 0; i < 256; i++) {
    y_to_rgb[i] = (int)((i - 16) * 1.164);
    v_to_r[i] = (int)((i - 128) * 1.596);
    v_to_g[i] = (int)((i - 128) * -0.813);
    u_to_g[i] = (int)((i - 128) * -0.391);
    u_to_b[i] = (int)((i - 128) * 2.018);
    r_to_y[i] = (int)(i * 0.257);
    r_to_u[i] = (int)(i * -0.148);
    r_to_v[i] = (int)(i * 0.439);
    g_to_y[i] = (int)(i * 0.504);
    g_to_u[i] = (int)(i * -0.291);
    g_to_v[i] = (int)(i * -0.368);
    b_to_y[i] = (int)(i * 0.098);
    b_to_v[i] = (int)(i * -0.071);
  }
}

namespace {

// The low CYCLE_BITS bits along the cycle from state 0, and the place of
// each value on it.
struct Cycle {
  uint16_t bits[Glimwerk::CYCLE];
  uint16_t position[Glimwerk::CYCLE];
  Cycle() {
    uint32_t s = 0;
    for (int j = 0; j < Glimwerk::CYCLE; j++) {
      bits[j] = (uint16_t)(s & (Glimwerk::CYCLE - 1));
      position[bits[j]] = (uint16_t)j;
      s = s * 1103515245u + 12345u;
    }
  }
};

const Cycle& cycle() {
  static const Cycle c;
  return c;
}

}  // namespace

int Glimwerk::cycle_position(uint32_t state) { return cycle().position[state & (CYCLE - 1)]; }
const uint16_t* Glimwerk::cycle_bits() { return cycle().bits; }

void Glimwerk::image_set_threshold_y(int level) { threshold = 7 * level; }

int Glimwerk::luminance_sum(const unsigned char* pixel, int color_model) {
  int sum = 0;
  cmodel_dispatch(color_model, [&](auto m) {
    using M = decltype(m);
    sum = sum_of<M>((const typename M::type*)pixel);
  });
  return sum;
}

void Glimwerk::image_bgset_y(VFrame* frame) {
  const int w = frame->get_w(), h = frame->get_h();
  cmodel_dispatch(frame->get_color_model(), [&](auto m) {
    using M = decltype(m);
    using T = typename M::type;
    for (int y = 0; y < h; y++) {
      const T* p = (const T*)frame->get_row(y);
      int16_t* bg = background + (long)y * w;
      for (int x = 0; x < w; x++, p += M::components) bg[x] = (int16_t)sum_of<M>(p);
    }
  });
}

namespace {

#if NRV_HAVE_AVX512_PATHS
// One float channel's part of sixteen sums: the product held to its top
// before it is truncated and the whole number held to 0 after, which is the
// truncated product held to its range.  The minimum passes a product of no
// number on (its second operand), and the truncation of that, of negative
// infinity and of every other product below 0 is 0 or less.
NRV_AVX512 inline __m512i float_part(__m512 v, float scale) {
  const __m512 x = _mm512_mul_ps(_mm512_set1_ps(scale), v);
  return _mm512_max_epi32(_mm512_cvttps_epi32(_mm512_min_ps(_mm512_set1_ps(scale), x)), _mm512_setzero_si512());
}

// The sums of sixteen pixels of model M from p, in 32-bit lanes (the
// products of the float models held to their ranges as sum_of holds them).
template <class M>
NRV_AVX512 inline __m512i sums16(const typename M::type* p) {
  constexpr int C = M::components;
  if constexpr (M::is_float) {
    __m512 r, g, b;
    YUVFloat512::load_rgbf<C>(p, r, g, b);
    return _mm512_add_epi32(_mm512_add_epi32(float_part(r, 511.0f), float_part(g, 1023.0f)),
                            float_part(b, 255.0f));
  } else if constexpr (sizeof(typename M::type) == 2) {
    // Channels 0 and 1, then 1 and 2, of each pixel in one 32-bit gather
    // each, inside the pixel.
    const __m512i at = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                          _mm512_set1_epi32(2 * C));
    const __m512i first = _mm512_i32gather_epi32(at, p, 1);
    const __m512i low = _mm512_set1_epi32(0xffff);
    if constexpr (M::is_yuv)
      return _mm512_mullo_epi32(_mm512_srli_epi32(_mm512_and_si512(first, low), 8), _mm512_set1_epi32(7));
    const __m512i second = _mm512_i32gather_epi32(at, p + 1, 1);
    const __m512i r = _mm512_srli_epi32(_mm512_and_si512(first, low), 7);
    const __m512i g = _mm512_srli_epi32(first, 16 + 6);
    const __m512i b = _mm512_srli_epi32(second, 16 + 8);
    return _mm512_add_epi32(_mm512_add_epi32(r, g), b);
  } else {
    __m512i r, g, b;
    YUVVector512::load_rgb8<C>(p, r, g, b);
    if constexpr (M::is_yuv) return _mm512_mullo_epi32(r, _mm512_set1_epi32(7));
    else return _mm512_add_epi32(_mm512_add_epi32(_mm512_slli_epi32(r, 1), _mm512_slli_epi32(g, 2)), b);
  }
}

// The sums of sixteen 8-bit pixels of model M from p (whole pixels in
// 32-bit lanes) in 32-bit lanes: each pixel's bytes times the weights of
// its channels (2, 4, 1 for RGB, 7 for Y) in pairs, then the pairs.
template <class M>
NRV_AVX512 inline __m512i byte_sums16(const uint8_t* p) {
  __m512i pixel;
  if constexpr (M::components == 4) pixel = _mm512_loadu_si512(p);
  else pixel = _mm512_permutexvar_epi8(YUVVector512::spread_index(), YUVVector512::load_bytes8<3>(p));
  const __m512i weights = _mm512_set1_epi32(M::is_yuv ? 0x00000007 : 0x00010402);
  return _mm512_madd_epi16(_mm512_maddubs_epi16(pixel, weights), _mm512_set1_epi16(1));
}

// Thirty-two 8-bit pixels a step of a row, the sums (up to 7 x 255) and
// their differences in 16-bit lanes, the differences saturated: with t in
// 0 .. 32766 a difference beyond either end compares as it would whole, so
// any background gives the mask of whole differences.  Returns how many
// pixels it did.
//
// ZERO: against a background of zeros (bg not read; UPDATE is then false).
template <class M, bool UPDATE, bool ZERO = false>
NRV_AVX512 int subtract_row32_avx512(const uint8_t* p, int16_t* bg, unsigned char* mask, int w, int t) {
  constexpr int C = M::components;
  const __m512i above = _mm512_set1_epi16((short)t), below = _mm512_set1_epi16((short)-t);
  // packs leaves each 128-bit quarter with four sums of the first register
  // and four of the second: their 64-bit pairs back in pixel order.
  const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  int x = 0;
  for (; x + 32 <= w; x += 32, p += 32 * C) {
    const __m512i sum = _mm512_permutexvar_epi64(
        order, _mm512_packs_epi32(byte_sums16<M>(p), byte_sums16<M>(p + 16 * C)));
    const __m512i d = ZERO ? sum : _mm512_subs_epi16(sum, _mm512_loadu_si512(bg + x));
    const __mmask32 marked = _mm512_cmpgt_epi16_mask(d, above) | _mm512_cmplt_epi16_mask(d, below);
    _mm256_storeu_si256((__m256i*)(mask + x), _mm256_movm_epi8(marked));
    if constexpr (UPDATE) _mm512_storeu_si512(bg + x, sum);
  }
  return x;
}

// Byte 0 of each of 64 pixels of 3 bytes: from registers 0 and 1 (bytes 0 ..
// 127) below lane `first_upper`, from registers 1 and 2 (bytes 64 .. 191)
// from there on; of 4 bytes, from registers 0 and 1, then 2 and 3.
struct FirstBytes {
  alignas(64) uint8_t three_low[64], three_high[64], four[64];
  constexpr FirstBytes() : three_low(), three_high(), four() {
    for (int k = 0; k < 64; k++) {
      three_low[k] = (uint8_t)((3 * k) & 127);
      three_high[k] = (uint8_t)((3 * k - 64) & 127);
      four[k] = (uint8_t)((4 * k) & 127);
    }
  }
};
constexpr FirstBytes first_bytes{};

// 8-bit YUV against a background of zeros at a threshold t of 0 or more:
// 7 Y > t is Y > t / 7 (rounded down), so the first bytes of 64 pixels a
// step are compared at once.  Returns how many pixels it did.
template <int C>
NRV_AVX512 int threshold_yuv8_row64(const uint8_t* p, unsigned char* mask, int w, int t) {
  const __m512i level = _mm512_set1_epi8((char)(t / 7 < 255 ? t / 7 : 255));
  int x = 0;
  for (; x + 64 <= w; x += 64, p += 64 * C) {
    __m512i y;
    if constexpr (C == 3) {
      const __m512i a0 = _mm512_loadu_si512(p), a1 = _mm512_loadu_si512(p + 64), a2 = _mm512_loadu_si512(p + 128);
      // Pixel 43 on starts at byte 129.
      y = _mm512_mask_blend_epi8(~(__mmask64)0 << 43,
                                 _mm512_permutex2var_epi8(a0, _mm512_load_si512(first_bytes.three_low), a1),
                                 _mm512_permutex2var_epi8(a1, _mm512_load_si512(first_bytes.three_high), a2));
    } else {
      const __m512i index = _mm512_load_si512(first_bytes.four);
      y = _mm512_mask_blend_epi8(0xffffffff00000000ull,
                                 _mm512_permutex2var_epi8(_mm512_loadu_si512(p), index, _mm512_loadu_si512(p + 64)),
                                 _mm512_permutex2var_epi8(_mm512_loadu_si512(p + 128), index,
                                                          _mm512_loadu_si512(p + 192)));
    }
    _mm512_storeu_si512(mask + x, _mm512_movm_epi8(_mm512_cmpgt_epu8_mask(y, level)));
  }
  return x;
}

// Sixteen pixels a step of a row from column x on; returns the first column
// it did not do.
template <class M, bool UPDATE, bool ZERO = false>
NRV_AVX512 int subtract_row_avx512(const typename M::type* p, int16_t* bg, unsigned char* mask, int x, int w,
                                   int t) {
  const __m512i above = _mm512_set1_epi32(t), below = _mm512_set1_epi32(-t);
  for (p += (long)x * M::components; x + 16 <= w; x += 16, p += 16 * M::components) {
    const __m512i sum = sums16<M>(p);
    const __m512i d =
        ZERO ? sum : _mm512_sub_epi32(sum, _mm512_cvtepi16_epi32(_mm256_loadu_si256((const __m256i*)(bg + x))));
    const __mmask16 marked = _mm512_cmpgt_epi32_mask(d, above) | _mm512_cmplt_epi32_mask(d, below);
    _mm_storeu_si128((__m128i*)(mask + x), _mm_movm_epi8(marked));
    if constexpr (UPDATE) _mm256_storeu_si256((__m256i*)(bg + x), _mm512_cvtepi32_epi16(sum));
  }
  return x;
}
#endif

#if NRV_HAVE_AVX2_PATHS
// One float channel's part of eight sums, as float_part makes it.
NRV_AVX2 inline __m256i float_part8(__m256 v, float scale) {
  const __m256 x = _mm256_mul_ps(_mm256_set1_ps(scale), v);
  return _mm256_max_epi32(_mm256_cvttps_epi32(_mm256_min_ps(_mm256_set1_ps(scale), x)), _mm256_setzero_si256());
}

// The sums of eight pixels of an 8-bit or float model M from p in 32-bit
// lanes, as sum_of makes them (the float products held to their ranges
// as float_part holds them).  The 3-byte pixels' load reads four bytes past
// them; the float loads read just the eight pixels.
template <class M>
NRV_AVX2 inline __m256i sums8(const typename M::type* p) {
  constexpr int C = M::components;
  if constexpr (M::is_float) {
    __m256 r, g, b;
    glimwerk256::load_rgbf<C>(p, r, g, b);
    return _mm256_add_epi32(_mm256_add_epi32(float_part8(r, 511.0f), float_part8(g, 1023.0f)), float_part8(b, 255.0f));
  } else {
    // Each pixel's bytes times the weights of its channels in pairs, then
    // the pairs.
    const __m256i pixel = YUVVector256::load_bytes8<C>((const uint8_t*)p);
    const __m256i weights = _mm256_set1_epi32(M::is_yuv ? 0x00000007 : 0x00010402);
    return _mm256_madd_epi16(_mm256_maddubs_epi16(pixel, weights), _mm256_set1_epi16(1));
  }
}

// Sixteen 8-bit or float pixels a step of a row, the sums (up to 7 x 255
// or 1789) and their differences in 16-bit lanes, the differences
// saturated: with t in 0 .. 32766 a difference beyond either end compares
// as it would whole.  Returns how many pixels it did.
template <class M, bool UPDATE, bool ZERO = false>
NRV_AVX2 int subtract_row16_avx2(const typename M::type* p, int16_t* bg, unsigned char* mask, int w, int t) {
  constexpr int C = M::components;
  constexpr int past = (!M::is_float && C == 3) ? 2 : 0;
  const __m256i above = _mm256_set1_epi16((short)t), below = _mm256_set1_epi16((short)-t);
  int x = 0;
  for (; x + 16 + past <= w; x += 16, p += 16 * C) {
    // packs leaves the four sums of each half of the two registers side
    // by side: the 64-bit quarters back in pixel order.
    const __m256i sum = _mm256_permute4x64_epi64(_mm256_packs_epi32(sums8<M>(p), sums8<M>(p + 8 * C)), 0xd8);
    const __m256i d = ZERO ? sum : _mm256_subs_epi16(sum, _mm256_loadu_si256((const __m256i*)(bg + x)));
    const __m256i marked = _mm256_or_si256(_mm256_cmpgt_epi16(d, above), _mm256_cmpgt_epi16(below, d));
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(marked, marked), 0xd8);
    _mm_storeu_si128((__m128i*)(mask + x), _mm256_castsi256_si128(bytes));
    if constexpr (UPDATE) _mm256_storeu_si256((__m256i*)(bg + x), sum);
  }
  return x;
}
#endif

// ZERO: against a background of zeros, the object's own not read.
template <bool UPDATE, bool ZERO = false>
unsigned char* subtract(Glimwerk& g, unsigned char** rows, int color_model, int vector_paths, int first,
                        int count) {
  static_assert(!(UPDATE && ZERO));
  const int w = g.width, t = g.threshold;
#if NRV_HAVE_AVX512_PATHS
  const bool use_vector = vector_paths == 1 && yuv_vector512_usable();
#else
  const bool use_vector = false;
#endif
#if NRV_HAVE_AVX2_PATHS
  const bool use_avx2 = vector_paths != 0 && !use_vector && avx2_usable() && t >= 0 && t <= 0x7ffe;
#endif
  cmodel_dispatch(color_model, [&](auto m) {
    using M = decltype(m);
    using T = typename M::type;
    for (int y = first; y < first + count; y++) {
      const T* p = (const T*)rows[y];
      int16_t* bg = g.background + (long)y * w;
      unsigned char* mask = g.motion_mask + (long)y * w;
      int x = 0;
#if NRV_HAVE_AVX512_PATHS
      if (use_vector) {
        if constexpr (ZERO && M::is_yuv && sizeof(T) == 1) {
          if (t >= 0) x = threshold_yuv8_row64<M::components>(p, mask, w, t);
        }
        if constexpr (!M::is_float && sizeof(T) == 1)
          if (t >= 0 && t <= 0x7ffe && x == 0) x = subtract_row32_avx512<M, UPDATE, ZERO>(p, bg, mask, w, t);
        x = subtract_row_avx512<M, UPDATE, ZERO>(p, bg, mask, x, w, t);
      }
#endif
#if NRV_HAVE_AVX2_PATHS
      if constexpr (M::is_float || sizeof(T) == 1)
        if (use_avx2) x = subtract_row16_avx2<M, UPDATE, ZERO>(p, bg, mask, w, t);
#endif
      for (p += (long)x * M::components; x < w; x++, p += M::components) {
        const int sum = sum_of<M>(p);
        const int d = ZERO ? sum : sum - bg[x];
        mask[x] = (d > t || d < -t) ? 0xff : 0x00;
        if constexpr (UPDATE) bg[x] = (int16_t)sum;
      }
    }
  });
  return g.motion_mask;
}

}  // namespace

unsigned char* Glimwerk::image_bgsubtract_y(unsigned char** rows, int color_model) {
  return subtract<false>(*this, rows, color_model, vector_paths, 0, height);
}

unsigned char* Glimwerk::image_bgsubtract_y_rows(unsigned char** rows, int color_model, int first, int count) {
  first = first < 0 ? 0 : first;
  count = count > height - first ? height - first : count;
  if (count <= 0) return motion_mask;
  return subtract<false>(*this, rows, color_model, vector_paths, first, count);
}

unsigned char* Glimwerk::image_threshold_y_rows(unsigned char** rows, int color_model, int first, int count) {
  first = first < 0 ? 0 : first;
  count = count > height - first ? height - first : count;
  if (count <= 0) return motion_mask;
  return subtract<false, true>(*this, rows, color_model, vector_paths, first, count);
}

unsigned char* Glimwerk::image_bgsubtract_update_y(unsigned char** rows, unsigned char**,
                                                   int color_model) {
  return subtract<true>(*this, rows, color_model, vector_paths, 0, height);
}

#if NRV_HAVE_AVX512_PATHS
namespace {

// Thirty-two interior pixels a step of row `row` (x from 1); returns the
// first column it did not do.
// The column sums of thirty-two columns from x.
NRV_AVX512 inline __m512i column_sums(const unsigned char* above, const unsigned char* row,
                                      const unsigned char* below, int x) {
  const __m512i a = _mm512_cvtepu8_epi16(_mm256_loadu_si256((const __m256i*)(above + x)));
  const __m512i r = _mm512_cvtepu8_epi16(_mm256_loadu_si256((const __m256i*)(row + x)));
  const __m512i b = _mm512_cvtepu8_epi16(_mm256_loadu_si256((const __m256i*)(below + x)));
  return _mm512_add_epi16(_mm512_add_epi16(a, r), b);
}

NRV_AVX512 int filter_row_avx512(const unsigned char* above, const unsigned char* row,
                                 const unsigned char* below, unsigned char* out, int w) {
  const __m512i limit = _mm512_set1_epi16(765);
  int x = 1;
  // The column sums of each thirty-two columns made once: those from x - 1
  // and from x + 31 give the ones from x and x + 1 by a move of one and two
  // lanes.
  if (x + 63 <= w) {
    const __m512i one = _mm512_setr_epi64(0x0004000300020001, 0x0008000700060005, 0x000c000b000a0009,
                                          0x0010000f000e000d, 0x0014001300120011, 0x0018001700160015,
                                          0x001c001b001a0019, 0x0020001f001e001d);
    const __m512i two = _mm512_add_epi16(one, _mm512_set1_epi16(1));
    __m512i from = column_sums(above, row, below, x - 1);
    for (; x + 63 <= w; x += 32) {
      const __m512i next = column_sums(above, row, below, x + 31);
      const __m512i s = _mm512_add_epi16(_mm512_add_epi16(from, _mm512_permutex2var_epi16(from, one, next)),
                                         _mm512_permutex2var_epi16(from, two, next));
      _mm256_storeu_si256((__m256i*)(out + x), _mm256_movm_epi8(_mm512_cmpgt_epu16_mask(s, limit)));
      from = next;
    }
  }
  for (; x + 33 <= w; x += 32) {
    const __m512i s = _mm512_add_epi16(
        _mm512_add_epi16(column_sums(above, row, below, x - 1), column_sums(above, row, below, x)),
        column_sums(above, row, below, x + 1));
    _mm256_storeu_si256((__m256i*)(out + x), _mm256_movm_epi8(_mm512_cmpgt_epu16_mask(s, limit)));
  }
  return x;
}

}  // namespace
#endif

#if NRV_HAVE_AVX2_PATHS
namespace {

// The column sums of sixteen columns from x in 16-bit lanes.
NRV_AVX2 inline __m256i column_sums16(const unsigned char* above, const unsigned char* row,
                                      const unsigned char* below, int x) {
  const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(above + x)));
  const __m256i r = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(row + x)));
  const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(below + x)));
  return _mm256_add_epi16(_mm256_add_epi16(a, r), b);
}

// Thirty-two interior pixels a step of a row (x from 1), each block's sum
// (at most 2295) in a 16-bit lane; returns the first column it did not do.
NRV_AVX2 int filter_row_avx2(const unsigned char* above, const unsigned char* row, const unsigned char* below,
                             unsigned char* out, int w) {
  const __m256i limit = _mm256_set1_epi16(765);
  int x = 1;
  // The column sums of each sixteen columns made once: those from x - 1
  // and from x + 15 give the ones from x and x + 1 by moves of one and two
  // lanes (the middle 128 bits of the two joined, then a byte shift of each
  // half).
  if (x + 47 <= w) {
    __m256i from = column_sums16(above, row, below, x - 1);
    for (; x + 47 <= w; x += 32) {
      __m256i half[2];
      for (int k = 0; k < 2; k++) {
        const __m256i next = column_sums16(above, row, below, x + 16 * k + 15);
        const __m256i middle = _mm256_permute2x128_si256(from, next, 0x21);
        const __m256i s = _mm256_add_epi16(_mm256_add_epi16(from, _mm256_alignr_epi8(middle, from, 2)),
                                           _mm256_alignr_epi8(middle, from, 4));
        half[k] = _mm256_cmpgt_epi16(s, limit);
        from = next;
      }
      _mm256_storeu_si256((__m256i*)(out + x), _mm256_permute4x64_epi64(_mm256_packs_epi16(half[0], half[1]), 0xd8));
    }
  }
  for (; x + 33 <= w; x += 32) {
    __m256i half[2];
    for (int k = 0; k < 2; k++) {
      const int at = x + 16 * k;
      const __m256i s = _mm256_add_epi16(_mm256_add_epi16(column_sums16(above, row, below, at - 1),
                                                          column_sums16(above, row, below, at)),
                                         column_sums16(above, row, below, at + 1));
      half[k] = _mm256_cmpgt_epi16(s, limit);
    }
    _mm256_storeu_si256((__m256i*)(out + x), _mm256_permute4x64_epi64(_mm256_packs_epi16(half[0], half[1]), 0xd8));
  }
  return x;
}

}  // namespace
#endif

unsigned char* Glimwerk::image_diff_filter(unsigned char* mask) { return image_diff_filter_rows(mask, 1, height - 2); }

unsigned char* Glimwerk::image_diff_filter_rows(unsigned char* mask, int first, int count) {
  const int w = width, h = height;
  if (w <= 2 || h <= 2) return filtered_mask;
  const int begin = first < 1 ? 1 : first;
  const int end = count > h - 1 - first ? h - 1 : first + count;
#if NRV_HAVE_AVX512_PATHS
  const bool use_vector = vector_paths == 1 && yuv_vector512_usable();
#else
  const bool use_vector = false;
#endif
#if NRV_HAVE_AVX2_PATHS
  const bool use_avx2 = vector_paths != 0 && !use_vector && avx2_usable();
#endif
  for (int y = begin; y < end; y++) {
    const unsigned char* above = mask + (long)(y - 1) * w;
    const unsigned char* row = above + w;
    const unsigned char* below = row + w;
    unsigned char* out = filtered_mask + (long)y * w;
    int x = 1;
#if NRV_HAVE_AVX512_PATHS
    if (use_vector) x = filter_row_avx512(above, row, below, out, w);
#endif
#if NRV_HAVE_AVX2_PATHS
    if (use_avx2) x = filter_row_avx2(above, row, below, out, w);
#endif
    // Column sums left of x and at x; the one right of x joins each step.
    int left = above[x - 1] + row[x - 1] + below[x - 1];
    int centre = above[x] + row[x] + below[x];
    for (; x < w - 1; x++) {
      const int right = above[x + 1] + row[x + 1] + below[x + 1];
      out[x] = left + centre + right > 765 ? 0xff : 0x00;
      left = centre;
      centre = right;
    }
  }
  return filtered_mask;
}

void Glimwerk::frame_to_glimwerk(VFrame* frame, unsigned int* words) {
  const int w = frame->get_w(), h = frame->get_h();
  cmodel_dispatch<ModelSet::Rgb8 | ModelSet::Rgb16 | ModelSet::Yuv8 | ModelSet::Yuv16>(
      frame->get_color_model(), [&](auto m) {
        using M = decltype(m);
        using T = typename M::type;
        constexpr int shift = sizeof(T) == 1 ? 0 : 8;
        for (int y = 0; y < h; y++) {
          const T* p = (const T*)frame->get_row(y);
          unsigned int* out = words + (long)y * w;
          for (int x = 0; x < w; x++, p += M::components)
            out[x] = ((unsigned)(p[0] >> shift) << 16) | ((unsigned)(p[1] >> shift) << 8) |
                     (unsigned)(p[2] >> shift);
        }
      });
}

void Glimwerk::glimwerk_to_frame(VFrame* frame, unsigned int* words) {
  const int w = frame->get_w(), h = frame->get_h();
  cmodel_dispatch<ModelSet::Rgb8 | ModelSet::Rgb16 | ModelSet::Yuv8 | ModelSet::Yuv16>(
      frame->get_color_model(), [&](auto m) {
        using M = decltype(m);
        using T = typename M::type;
        constexpr int scale = sizeof(T) == 1 ? 1 : 256;
        for (int y = 0; y < h; y++) {
          T* p = (T*)frame->get_row(y);
          const unsigned int* in = words + (long)y * w;
          for (int x = 0; x < w; x++, p += M::components) {
            p[0] = (T)(((in[x] >> 16) & 0xff) * scale);
            p[1] = (T)(((in[x] >> 8) & 0xff) * scale);
            p[2] = (T)((in[x] & 0xff) * scale);
            if constexpr (M::has_alpha) p[3] = (T)M::max;
          }
        }
      });
}
