/*
 * Turns a frame into three flat colours by comparing each pixel's luminance with two limits, and
 * counts histograms of the unpainted frame for the window's graph. process_buffer loads the
 * settings, reads the frame, hands it to the window side for counting, and after that paints it in
 * place. Counting and painting each run in a thread pool: process_packages stores the frame,
 * init_packages cuts it into row ranges, and the units choose a template by colour model. The
 * window's controls write straight into the plugin's config, which the painting units read, and
 * announce changes with send_configure_change.
 */
#include "threshold.h"

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "saturate.h"
#include "language.h"
#include "vframe.h"
#include "vectorforms.h"
#include "yuv.h"
#include "floatpixels256.h"
#include "yuvvector256.h"
#include "yuvvector512.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// -- counting ---------------------------------------------------------------------

inline int clamp_bin(int64 bin) {
  // The test is made on the 64-bit number, before it is narrowed to int, so a far-off level lands
  // in the first or last slot and cannot wrap round into a middle one.
  if (bin < 0) return 0;
  if (bin >= HISTOGRAM_SLOTS) return HISTOGRAM_SLOTS - 1;
  return (int)bin;
}

// The 16-bit luminance of float components, from components on the 16-bit
// scale (truncated, not clamped).
inline int64 float_luma(int64 r, int64 g, int64 b) { return (76 * r + 150 * g + 29 * b) >> 8; }

// Adds the pixels of rows start to end - 1 to the four tables in accum. It only adds:
// HistogramEngine::init_packages clears the tables before a run. Each unit passes its own tables,
// so the counting needs no lock.
template <class M>
void count_rows(VFrame* data, int start, int end, uint64_t** accum) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = data->get_w();
  const YUV& yuv = YUV::yuv;
  uint64_t* red = accum[HISTOGRAM_RED];
  uint64_t* green = accum[HISTOGRAM_GREEN];
  uint64_t* blue = accum[HISTOGRAM_BLUE];
  uint64_t* value = accum[HISTOGRAM_VALUE];
  for (int y = start; y < end; y++) {
    const T* p = (const T*)data->get_row(y);
    for (int x = 0; x < w; x++, p += N) {
      if constexpr (M::is_float) {
        // Float components can lie outside 0..1, so the result may be negative or above 65535: 0.5
        // gives 32767 and -0.1 gives -6553. HISTOGRAM_MIN_INPUT shifts the negative levels into
        // the table, and clamp_bin catches what is still outside. The numbers are 64-bit because
        // 150 times a large component would overflow an int.
        const int64 r = truncate_to_int(p[0] * 65535.0f);
        const int64 g = truncate_to_int(p[1] * 65535.0f);
        const int64 b = truncate_to_int(p[2] * 65535.0f);
        red[clamp_bin(r + HISTOGRAM_MIN_INPUT)]++;
        green[clamp_bin(g + HISTOGRAM_MIN_INPUT)]++;
        blue[clamp_bin(b + HISTOGRAM_MIN_INPUT)]++;
        const int64 s = 76 * r + 150 * g + 29 * b;
        // A sum that would land below slot 0 is sent there before any shift. Other sums are
        // shifted and offset, so a slightly negative luma keeps a slot of its own just under the
        // one for zero.
        value[s < -(int64)HISTOGRAM_MIN_INPUT * 256 ? 0 : clamp_bin((s >> 8) + HISTOGRAM_MIN_INPUT)]++;
      } else {
        int r, g, b, luma;
        if constexpr (M::is_yuv) {
          // 8-bit components are widened by 257, which takes 255 to exactly 65535, so one 16-bit
          // conversion serves both depths.
          constexpr int scale = sizeof(T) == 1 ? 257 : 1;
          yuv.yuv_to_rgb_16(r, g, b, p[0] * scale, p[1] * scale, p[2] * scale);
          luma = (76 * r + 150 * g + 29 * b) >> 8;
        } else if constexpr (sizeof(T) == 1) {
          // The weights are 76, 150 and 29 already multiplied by 257, so bytes give the same luma
          // as their widened values would. They add up to 65535, so white gives 255 * 65535 >> 8 =
          // 65279, and the largest sum, 16711425, fits an int.
          luma = (19532 * p[0] + 38550 * p[1] + 7453 * p[2]) >> 8;
          r = p[0] * 257, g = p[1] * 257, b = p[2] * 257;
        } else {
          r = p[0], g = p[1], b = p[2];
          luma = (76 * r + 150 * g + 29 * b) >> 8;
        }
        // Unlike the float branch, this one indexes without clamp_bin. It relies on integer
        // components and their luma staying on the 16-bit scale and on the table reaching past
        // that scale at both ends.
        red[r + HISTOGRAM_MIN_INPUT]++;
        green[g + HISTOGRAM_MIN_INPUT]++;
        blue[b + HISTOGRAM_MIN_INPUT]++;
        value[luma + HISTOGRAM_MIN_INPUT]++;
      }
    }
  }
}

// -- painting ---------------------------------------------------------------------------

// The three colours as a band writes them into frames of model M.
template <class M>
struct BandColors {
  // The first index is the band (0 low, 1 middle, 2 high), the second the component. The fourth
  // component is filled for every model, but painting copies only the first M::components.
  typename M::type c[3][4];
};

// Converts the configured colours once for each paint_rows call, so that the pixel loops merely
// copy finished components and do no colour conversion.
template <class M>
BandColors<M> band_colors(const ThresholdConfig& config) {
  using T = typename M::type;
  BandColors<M> out{};
  const RGBA* colors[3] = {&config.low_color, &config.mid_color, &config.high_color};
  const YUV& yuv = YUV::yuv;
  for (int i = 0; i < 3; i++) {
    const RGBA& c = *colors[i];
    // Colours are kept as they were read; the frame gets them held to 0..255.
    const int r = YUV::clamp(c.r, 0, 255), g = YUV::clamp(c.g, 0, 255);
    const int b = YUV::clamp(c.b, 0, 255), a = YUV::clamp(c.a, 0, 255);
    T* o = out.c[i];
    if constexpr (M::is_float) {
      o[0] = c.r / 255.0f, o[1] = c.g / 255.0f, o[2] = c.b / 255.0f, o[3] = c.a / 255.0f;
    } else if constexpr (M::is_yuv) {
      int y, u, v;
      if constexpr (sizeof(T) == 1) {
        yuv.rgb_to_yuv_8(r, g, b, y, u, v);
        o[3] = (T)a;
      } else {
        // The components are widened before the conversion, 255 becoming 65535, so the 16-bit
        // conversion sees its full range. Alpha takes no part in the conversion and is just
        // widened in the same way.
        yuv.rgb_to_yuv_16(r * 257, g * 257, b * 257, y, u, v);
        o[3] = (T)(a * 257);
      }
      o[0] = (T)y, o[1] = (T)u, o[2] = (T)v;
    } else {
      // Full intensity has to stay full intensity at either depth: 255 stays 255 in bytes and
      // becomes 65535 in 16 bits, and 128 becomes 32896.
      constexpr int scale = sizeof(T) == 1 ? 1 : 257;
      o[0] = (T)(r * scale), o[1] = (T)(g * scale), o[2] = (T)(b * scale), o[3] = (T)(a * scale);
    }
  }
  return out;
}

#ifdef NRV_HAVE_AVX512_PATHS
// 8-bit pixels sixteen at a time: the luma of the pixel form in 32-bit lanes
// (it lies in 0 .. 65535, so limits held to -1 .. 65536 compare alike), and
// the band's colour as a whole pixel.  Returns the pixels done.
template <class M>
NRV_AVX512 int paint_bytes512(uint8_t* row, int w, int32_t lo, int32_t hi, const uint32_t word[3]) {
  constexpr int N = M::components;
  const __m512i low = _mm512_set1_epi32(lo), high = _mm512_set1_epi32(hi);
  const __m512i c0 = _mm512_set1_epi32((int)word[0]), c1 = _mm512_set1_epi32((int)word[1]),
                c2 = _mm512_set1_epi32((int)word[2]);
  int x = 0;
  // Only whole groups of sixteen are taken. The count returned tells paint_rows where its pixel
  // loop has to take over.
  for (; x + 16 <= w; x += 16) {
    uint8_t* p = row + x * N;
    __m512i r, g, b, luma;
    YUVVector512::load_rgb8<N>(p, r, g, b);
    if constexpr (M::is_yuv) {
      // For a YUV model the register named r holds the pixel's first component, which is the luma
      // itself, so it only needs widening to the 16-bit scale.
      luma = _mm512_mullo_epi32(r, _mm512_set1_epi32(257));
    } else {
      luma = _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(r, _mm512_set1_epi32(19532)),
                                               _mm512_mullo_epi32(g, _mm512_set1_epi32(38550))),
                              _mm512_mullo_epi32(b, _mm512_set1_epi32(7453)));
      luma = _mm512_srai_epi32(luma, 8);
    }
    // luma < low ? low colour : (luma < high ? middle : high colour)
    __m512i c = _mm512_mask_blend_epi32(_mm512_cmplt_epi32_mask(luma, high), c2, c1);
    // The low test is applied last and overrides the other, as the pixel loops test the low limit
    // first. The order shows when low is above high: with low 50000 and high 20000, a luma of
    // 30000 takes the low colour.
    c = _mm512_mask_blend_epi32(_mm512_cmplt_epi32_mask(luma, low), c, c0);
    if constexpr (N == 4) {
      _mm512_storeu_si512(p, c);
    } else {
      // Sixteen 3-byte pixels fill 48 bytes. They are gathered at the front of the register and
      // stored as 32 and 16 bytes, because a full 64-byte store would overwrite the pixels that
      // follow before they are read.
      const __m512i packed = _mm512_permutexvar_epi8(_mm512_load_si512(yuv_vector512_indices.pack), c);
      _mm256_storeu_si256((__m256i*)p, _mm512_castsi512_si256(packed));
      _mm_storeu_si128((__m128i*)(p + 32), _mm512_extracti32x4_epi32(packed, 2));
    }
  }
  return x;
}

// Float pixels sixteen at a time: the band of each from the pixel form's
// luma (each component times 65535 truncated as truncate_to_int does, then
// summed in 64 bits), the colour written a pixel at a time.
template <int N>
NRV_AVX512 int paint_floats512(float* row, int w, int64 low, int64 high, const float colors[3][4]) {
  const __m512 scale = _mm512_set1_ps(65535.0f);
  // 2^31 is exactly representable as a float, while INT32_MAX is not, so the overflow test
  // compares against 2^31 with "greater or equal".
  const __m512 top = _mm512_set1_ps(2147483648.0f);
  const __m512i lo = _mm512_set1_epi64(low), hi = _mm512_set1_epi64(high);
  int x = 0;
  for (; x + 16 <= w; x += 16) {
    float* p = row + x * N;
    __m512 c[3];
    YUVFloat512::load_rgbf<N>(p, c[0], c[1], c[2]);
    __m512i k[3];
    for (int i = 0; i < 3; i++) {
      const __m512 v = _mm512_mul_ps(c[i], scale);
      // No number gives 0, 2^31 and more INT_MAX, the rest truncates
      // (INT_MIN below the range, as the conversion gives).
      __m512i t = _mm512_cvttps_epi32(v);
      // The conversion gives INT_MIN for anything out of range, on either side. Without this
      // replacement a hugely bright component would count as hugely dark and pull the pixel into
      // the low band.
      t = _mm512_mask_blend_epi32(_mm512_cmp_ps_mask(v, top, _CMP_GE_OQ), t, _mm512_set1_epi32(INT32_MAX));
      // A NaN is the one value that compares unordered with itself, so this mask finds exactly
      // those lanes and clears them.
      k[i] = _mm512_mask_blend_epi32(_mm512_cmp_ps_mask(v, v, _CMP_UNORD_Q), t, _mm512_setzero_si512());
    }
    // The lanes below the low and the high bound, eight of each half.
    __mmask16 below_low = 0, below_high = 0;
    // The sixteen 32-bit lanes are widened to 64 bits, which takes two registers of eight, since
    // 150 times a component near INT32_MAX does not fit in 32 bits.
    for (int half = 0; half < 2; half++) {
      __m512i sum = _mm512_setzero_si512();
      const int64 weight[3] = {76, 150, 29};
      for (int i = 0; i < 3; i++) {
        const __m256i part = half ? _mm512_extracti64x4_epi64(k[i], 1) : _mm512_castsi512_si256(k[i]);
        sum = _mm512_add_epi64(sum, _mm512_mullo_epi64(_mm512_cvtepi32_epi64(part), _mm512_set1_epi64(weight[i])));
      }
      const __m512i luma = _mm512_srai_epi64(sum, 8);
      // The first half fills mask bits 0 to 7 and the second bits 8 to 15, so that bit n stands
      // for pixel n in the blends below.
      below_low |= (__mmask16)(_mm512_cmplt_epi64_mask(luma, lo) << (8 * half));
      below_high |= (__mmask16)(_mm512_cmplt_epi64_mask(luma, hi) << (8 * half));
    }
    // Each pixel its band's colour, written as whole registers.
    __m512 out[4];
    for (int i = 0; i < N; i++)
      out[i] = _mm512_mask_blend_ps(below_low,
                                    _mm512_mask_blend_ps(below_high, _mm512_set1_ps(colors[2][i]), _mm512_set1_ps(colors[1][i])),
                                    _mm512_set1_ps(colors[0][i]));
    // With three components out[3] is never assigned, so out[0] is passed in its place rather than
    // an uninitialised register.
    YUVFloat512::store_rgbaf<N>(p, out[0], out[1], out[2], N == 4 ? out[3] : out[0]);
  }
  return x;
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// 8-bit pixels eight at a time with AVX2, as paint_bytes512: the luma in
// 32-bit lanes, the band's colour as a whole pixel.  3-byte pixels are read
// with the four bytes after the eight, so a step runs only where those lie
// in the row.  Returns the pixels done.
template <class M>
NRV_AVX2 int paint_bytes256(uint8_t* row, int w, int32_t lo, int32_t hi, const uint32_t word[3]) {
  constexpr int N = M::components;
  const __m256i low = _mm256_set1_epi32(lo), high = _mm256_set1_epi32(hi);
  const __m256i c0 = _mm256_set1_epi32((int)word[0]), c1 = _mm256_set1_epi32((int)word[1]),
                c2 = _mm256_set1_epi32((int)word[2]);
  // The last byte offset at which a step may begin: 32 bytes are needed for 4-byte pixels, and 24
  // plus the 4 read beyond them for 3-byte ones. With w = 10 and 3 bytes this is 2, so one step
  // runs and two pixels remain; with w = 9 it is -1 and no step runs.
  const long last = (long)w * N - (N == 4 ? 32 : 28);
  int x = 0;
  for (; (long)x * N <= last; x += 8) {
    uint8_t* p = row + x * N;
    __m256i r, g, b, luma;
    YUVVector256::load_rgb8<N>(p, r, g, b);
    if constexpr (M::is_yuv) {
      // r * 256 + r is r * 257, the widening to the 16-bit scale done with a shift and an addition
      // in place of a multiplication.
      luma = _mm256_add_epi32(_mm256_slli_epi32(r, 8), r);
    } else {
      luma = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(19532)),
                                               _mm256_mullo_epi32(g, _mm256_set1_epi32(38550))),
                              _mm256_mullo_epi32(b, _mm256_set1_epi32(7453)));
      luma = _mm256_srai_epi32(luma, 8);
    }
    // AVX2 compares 32-bit lanes only for "greater than", so luma < high is written as high >
    // luma. The blend takes its second operand where the mask is set, and the low test on the next
    // line again has the last word.
    __m256i c = _mm256_blendv_epi8(c2, c1, _mm256_cmpgt_epi32(high, luma));
    c = _mm256_blendv_epi8(c, c0, _mm256_cmpgt_epi32(low, luma));
    if constexpr (N == 4) _mm256_storeu_si256((__m256i*)p, c);
    else YUVVector256::store_bytes8<3>(p, c);
  }
  return x;
}

// Float pixels eight at a time with AVX2, as paint_floats512: each
// component times 65535 truncated as truncate_to_int does, the luma's sum
// in 64 bits.  (s >> 8) < l holds exactly where s < 256 l, so the sum is
// compared with the limits times 256 and not shifted.
template <int N>
NRV_AVX2 int paint_floats256(float* row, int w, int64 low, int64 high, const float colors[3][4]) {
  const __m256 scale = _mm256_set1_ps(65535.0f);
  const __m256 top = _mm256_set1_ps(2147483648.0f);
  // For a limit of 1, a sum of 255 is below 256 and shifts to 0, while 256 is not below it and
  // shifts to 1, so both ways of comparing agree. The limits come from truncate_to_int, so 256
  // times one fits easily in 64 bits.
  const __m256i lo = _mm256_set1_epi64x(low * 256), hi = _mm256_set1_epi64x(high * 256);
  const __m256i weight[3] = {_mm256_set1_epi64x(76), _mm256_set1_epi64x(150), _mm256_set1_epi64x(29)};
  // The low halves of the 64-bit lanes of two registers, in lane order.
  const __m256i gather_low = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    float* p = row + x * N;
    __m256 c[4];
    floatpixels256::load8<N>(p, c[0], c[1], c[2], c[3]);
    __m256i k[3];
#pragma GCC unroll 3
    for (int i = 0; i < 3; i++) {
      const __m256 v = _mm256_mul_ps(c[i], scale);
      // No number gives 0, 2^31 and more INT_MAX, the rest truncates
      // (INT_MIN below the range, as the conversion gives).
      __m256i t = _mm256_cvttps_epi32(v);
      t = _mm256_blendv_epi8(t, _mm256_set1_epi32(INT32_MAX), _mm256_castps_si256(_mm256_cmp_ps(v, top, _CMP_GE_OQ)));
      // and-not clears the lanes whose mask is set, which turns NaN components into 0 and leaves
      // the rest alone.
      k[i] = _mm256_andnot_si256(_mm256_castps_si256(_mm256_cmp_ps(v, v, _CMP_UNORD_Q)), t);
    }
    __m256i below[2][2];
#pragma GCC unroll 2
    for (int half = 0; half < 2; half++) {
      __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 3
      for (int i = 0; i < 3; i++) {
        const __m128i part = half ? _mm256_extracti128_si256(k[i], 1) : _mm256_castsi256_si128(k[i]);
        // The multiplication reads just the low 32 bits of each 64-bit lane, as signed numbers,
        // and gives the full 64-bit product. That is enough because both the component and the
        // weight fit in 32 bits.
        sum = _mm256_add_epi64(sum, _mm256_mul_epi32(_mm256_cvtepi32_epi64(part), weight[i]));
      }
      below[0][half] = _mm256_cmpgt_epi64(lo, sum);
      below[1][half] = _mm256_cmpgt_epi64(hi, sum);
    }
    // Each 64-bit mask to the 32-bit lanes of its pixels.
    __m256i mask[2];
#pragma GCC unroll 2
    for (int j = 0; j < 2; j++) {
      // A 64-bit comparison leaves a lane all ones or all zeros, so its low 32 bits already hold
      // the whole answer. gather_low brings four of these together at the bottom of the register.
      const __m256i a = _mm256_permutevar8x32_epi32(below[j][0], gather_low);
      const __m256i b = _mm256_permutevar8x32_epi32(below[j][1], gather_low);
      // 0x20 joins the low half of a with the low half of b, giving the masks of pixels 0 to 3
      // followed by 4 to 7, the same order as the loaded components.
      mask[j] = _mm256_permute2x128_si256(a, b, 0x20);
    }
    __m256 out[4];
#pragma GCC unroll 4
    for (int i = 0; i < N; i++)
      out[i] = _mm256_blendv_ps(_mm256_blendv_ps(_mm256_set1_ps(colors[2][i]), _mm256_set1_ps(colors[1][i]),
                                                 _mm256_castsi256_ps(mask[1])),
                                _mm256_set1_ps(colors[0][i]), _mm256_castsi256_ps(mask[0]));
    floatpixels256::store8<N>(p, out[0], out[1], out[2], N == 4 ? out[3] : out[0]);
  }
  return x;
}
#endif

// Paints rows start to end - 1 in place. The vector functions do as many pixels of a row as fit
// and return that number, and the loop after them finishes the row with the same arithmetic. Every
// path has to choose the same band for the same pixel, so a change to the luma or to the order of
// the tests must be made in all of them.
template <class M>
void paint_rows(VFrame* data, int start, int end, const ThresholdConfig& config) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = data->get_w();
  // The limits are brought to the 16-bit scale of the luma: 0.25 becomes 16383. The defaults 0 and
  // 1 become 0 and 65535; no integer luma is below 0, and RGB white at 65279 is still below the
  // upper limit, so integer RGB pixels all take the middle colour.
  const int64 low = truncate_to_int(config.min * 65535.0f);
  const int64 high = truncate_to_int(config.max * 65535.0f);
  const BandColors<M> colors = band_colors<M>(config);
  // 2 the 512-bit forms, 1 the 256-bit ones, 0 a pixel at a time.
  int form = 0;
#ifdef NRV_HAVE_AVX512_PATHS
  // The 512-bit form needs the setting to be exactly 1, whereas the 256-bit test below accepts any
  // value but 0.
  if (threshold_vector_rows == 1 && yuv_vector512_usable()) form = 2;
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (threshold_vector_rows && !form && avx2_usable()) form = 1;
#endif
  if (form) {
    // Vector forms exist for 8-bit and float models. A 16-bit integer model takes neither branch,
    // whatever form says, and ends in the general loop at the bottom.
    if constexpr (sizeof(T) == 1) {
      // A limit outside the luma's range keeps its meaning when it is pulled in: a max of 1.1
      // gives 72088, held to 65536, which is still above every luma. At -1 no luma lies below the
      // limit.
      const int32_t lo = (int32_t)std::clamp<int64>(low, -1, 65536);
      const int32_t hi = (int32_t)std::clamp<int64>(high, -1, 65536);
      uint32_t word[3] = {0, 0, 0};
      // Only N bytes are copied, here and into the frame, so with 3-byte pixels the fourth byte of
      // the word stays zero and the next pixel is not touched.
      for (int i = 0; i < 3; i++) memcpy(&word[i], colors.c[i], N);
      for (int y = start; y < end; y++) {
        uint8_t* row = data->get_row(y);
        int x = 0;
#ifdef NRV_HAVE_AVX512_PATHS
        if (form == 2) x = paint_bytes512<M>(row, w, lo, hi, word);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
        if (form == 1) x = paint_bytes256<M>(row, w, lo, hi, word);
#endif
        for (int i = x; i < w; i++) {
          T* p = row + i * N;
          int32_t luma;
          if constexpr (M::is_yuv) luma = p[0] * 257;
          else luma = (19532 * p[0] + 38550 * p[1] + 7453 * p[2]) >> 8;
          memcpy(p, &word[luma < lo ? 0 : (luma < hi ? 1 : 2)], N);
        }
      }
      // The rows are finished. Going on to the loops below would classify the painted colours as
      // if they were picture content and paint them a second time.
      return;
    } else if constexpr (M::is_float) {
      for (int y = start; y < end; y++) {
        T* row = (T*)data->get_row(y);
        int x = 0;
#ifdef NRV_HAVE_AVX512_PATHS
        if (form == 2) x = paint_floats512<N>(row, w, low, high, colors.c);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
        if (form == 1) x = paint_floats256<N>(row, w, low, high, colors.c);
#endif
        for (int i = x; i < w; i++) {
          T* p = row + i * N;
          const int64 luma = float_luma(truncate_to_int(p[0] * 65535.0f), truncate_to_int(p[1] * 65535.0f),
                                        truncate_to_int(p[2] * 65535.0f));
          memcpy(p, colors.c[luma < low ? 0 : (luma < high ? 1 : 2)], N * sizeof(T));
        }
      }
      return;
    }
  }
  if constexpr (N == 4 && sizeof(T) == 1 && !M::is_yuv) {
    // Four-byte pixels as words, without branches, so that the compiler
    // takes many at a time: luma lies in 0 .. 65535, so the limits held to
    // -1 .. 65536 compare alike in 32 bits.
    const int32_t lo = (int32_t)std::clamp<int64>(low, -1, 65536);
    const int32_t hi = (int32_t)std::clamp<int64>(high, -1, 65536);
    uint32_t word[3];
    for (int i = 0; i < 3; i++) memcpy(&word[i], colors.c[i], 4);
    for (int y = start; y < end; y++) {
      uint8_t* row = data->get_row(y);
      for (int x = 0; x < w; x++) {
        uint32_t v;
        memcpy(&v, row + 4 * x, 4);
        // Splitting the word this way relies on little-endian order, where the pixel's first byte
        // is the lowest one. The colour words were filled by memcpy as well, so they go back in
        // the same layout.
        const int32_t r = v & 0xff, g = (v >> 8) & 0xff, b = (v >> 16) & 0xff;
        const int32_t luma = (19532 * r + 38550 * g + 7453 * b) >> 8;
        const uint32_t c = luma < lo ? word[0] : (luma < hi ? word[1] : word[2]);
        memcpy(row + 4 * x, &c, 4);
      }
    }
    return;
  }
  // The general loop serves what has not returned above: the 16-bit integer models always, and
  // float, YUV and 3-byte models when no vector form was chosen.
  for (int y = start; y < end; y++) {
    T* p = (T*)data->get_row(y);
    for (int x = 0; x < w; x++, p += N) {
      int64 luma;
      if constexpr (M::is_float) {
        luma = float_luma(truncate_to_int(p[0] * 65535.0f), truncate_to_int(p[1] * 65535.0f),
                          truncate_to_int(p[2] * 65535.0f));
      } else if constexpr (M::is_yuv) {
        // YUV pixels are judged by their stored first component with no conversion to RGB, so the
        // whole range up to 65535 can occur here, while the RGB formulas end at 65279.
        luma = sizeof(T) == 1 ? p[0] * 257 : p[0];
      } else if constexpr (sizeof(T) == 1) {
        luma = (19532 * p[0] + 38550 * p[1] + 7453 * p[2]) >> 8;
      } else {
        luma = (76 * p[0] + 150 * p[1] + 29 * p[2]) >> 8;
      }
      const T* c = luma < low ? colors.c[0] : (luma < high ? colors.c[1] : colors.c[2]);
      for (int i = 0; i < N; i++) p[i] = c[i];
    }
  }
}

// These prefixes are part of the saved keyframe format. save_data and read_data must use the same
// ones, and changing one would make settings already stored under the old name go unread.
const char* const low_key = "LOW_COLOR";
const char* const mid_key = "MID_COLOR";
const char* const high_key = "HIGH_COLOR";

// The four attribute names of a colour key.
struct RGBAKeys {
  std::string r, g, b, a;
};

// Builds the names by suffix, so "LOW_COLOR" gives LOW_COLOR_R, LOW_COLOR_G, LOW_COLOR_B and
// LOW_COLOR_A. A null key is taken as an empty prefix.
RGBAKeys init_RGBA_keys(const char* key) {
  const std::string k = key ? key : "";
  return RGBAKeys{k + "_R", k + "_G", k + "_B", k + "_A"};
}

}  // namespace

// Chooses how paint_rows works: 0 turns the vector functions off, 1 allows the widest form the
// machine can run, and any other value allows the 256-bit form at most.
int threshold_vector_rows = 1;

// -- colour -------------------------------------------------------------------------------

RGBA::RGBA() : r(0), g(0), b(0), a(0) {}

RGBA::RGBA(int r, int g, int b, int a) : r(r), g(g), b(b), a(a) {}

void RGBA::set(int r, int g, int b, int a) {
  this->r = r, this->g = g, this->b = b, this->a = a;
}

// Takes a packed colour apart, the reverse of getRGB: 0xff8000 gives red 255, green 128 and blue
// 0. Alpha has no place in the packed form and is passed beside it.
void RGBA::set(int rgb, int alpha) {
  r = (rgb >> 16) & 0xff;
  g = (rgb >> 8) & 0xff;
  b = rgb & 0xff;
  a = alpha;
}

// Expects components in 0..255, as nothing is masked: a larger one would run into its neighbour's
// bits. The shifts are done on unsigned numbers so that they are defined for any stored int.
int RGBA::getRGB() const { return (int)(((unsigned)r << 16) | ((unsigned)g << 8) | (unsigned)b); }

bool RGBA::operator==(const RGBA& that) const {
  return r == that.r && g == that.g && b == that.b && a == that.a;
}

void RGBA::set_property(XMLTag& tag, const char* key) const {
  const RGBAKeys k = init_RGBA_keys(key);
  tag.set_property(k.r.c_str(), r);
  tag.set_property(k.g.c_str(), g);
  tag.set_property(k.b.c_str(), b);
  tag.set_property(k.a.c_str(), a);
}

RGBA& RGBA::get_property(XMLTag& tag, const char* key) {
  const RGBAKeys k = init_RGBA_keys(key);
  // The present component is passed along as the value to keep when the attribute is missing. The
  // result is stored as read; the range is applied later, in band_colors.
  r = tag.get_property(k.r.c_str(), r);
  g = tag.get_property(k.g.c_str(), g);
  b = tag.get_property(k.b.c_str(), b);
  a = tag.get_property(k.a.c_str(), a);
  return *this;
}

template <>
RGBA interpolate<RGBA>(const RGBA& prev, double prev_scale, const RGBA& next, double next_scale) {
  // Each component, alpha included, is blended by itself and truncated: halfway between 0 and 255
  // is 127.5, which becomes 127.
  auto mix = [&](int p, int n) { return truncate_to_int(p * prev_scale + n * next_scale); };
  return RGBA(mix(prev.r, next.r), mix(prev.g, next.g), mix(prev.b, next.b), mix(prev.a, next.a));
}

// -- configuration ------------------------------------------------------------------------

ThresholdConfig::ThresholdConfig() { reset(); }

void ThresholdConfig::reset() {
  min = 0.0f;
  max = 1.0f;
  plot = 1;
  low_color.set(0, 0, 0, 255);
  mid_color.set(255, 255, 255, 255);
  high_color.set(0, 0, 0, 255);
}

// Copies setting by setting. A new setting has to be added here and also in reset, equivalent,
// interpolate, save_data and read_data, or it will be lost on one of those ways.
void ThresholdConfig::copy_from(ThresholdConfig& that) {
  min = that.min;
  max = that.max;
  plot = that.plot;
  low_color = that.low_color;
  mid_color = that.mid_color;
  high_color = that.high_color;
}

// The limits count as equal when they differ by less than 0.001, so 0.5 and 0.5005 are the same,
// while colours and the plot switch must match exactly. A NaN limit never compares as equal.
int ThresholdConfig::equivalent(ThresholdConfig& that) {
  return std::fabs(min - that.min) < 0.001f && std::fabs(max - that.max) < 0.001f &&
         plot == that.plot && low_color == that.low_color && mid_color == that.mid_color &&
         high_color == that.high_color;
}

void ThresholdConfig::interpolate(ThresholdConfig& prev, ThresholdConfig& next, int64 prev_position,
                                  int64 next_position, int64 current_position) {
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  const double prev_scale = w.prev, next_scale = w.next;
  min = (float)(prev.min * prev_scale + next.min * next_scale);
  max = (float)(prev.max * prev_scale + next.max * next_scale);
  // A switch has no value in between, so it is held from the previous keyframe until the next one
  // is reached.
  plot = prev.plot;
  // The leading :: is needed because the member function of the same name hides the colour
  // template inside this class.
  low_color = ::interpolate(prev.low_color, prev_scale, next.low_color, next_scale);
  mid_color = ::interpolate(prev.mid_color, prev_scale, next.mid_color, next_scale);
  high_color = ::interpolate(prev.high_color, prev_scale, next.high_color, next_scale);
}

// Both ends are held to the headroom first, so that no order of the two
// leaves min above max (NaN goes to the nearer limit of its end).
void ThresholdConfig::boundaries() {
  // Written as a negated comparison because every comparison with NaN is false: "min < -0.1f"
  // would let a NaN through, and this form replaces it.
  if (!(min >= -0.1f)) min = -0.1f;
  if (min > 1.1f) min = 1.1f;
  if (!(max <= 1.1f)) max = 1.1f;
  if (max < -0.1f) max = -0.1f;
  // Swapped limits collapse to the upper one: min 0.8 with max 0.3 leaves both at 0.3. The middle
  // band is then empty and the frame gets only the low and high colours.
  if (min > max) min = max;
}

// -- client ---------------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new ThresholdMain(server); }

ThresholdMain::ThresholdMain(PluginServer* server) : PluginVClient(server) {}

ThresholdMain::~ThresholdMain() {
  // Both pools are built when a frame first needs them, so either may still be null here, and
  // deleting a null pointer does nothing.
  delete engine;
  delete threshold_engine;
}

int ThresholdMain::is_realtime() { return 1; }

const char* ThresholdMain::plugin_title() { return "Threshold"; }

PluginClientWindow* ThresholdMain::new_window() { return new ThresholdWindow(this); }

ThresholdWindow* ThresholdMain::get_window() {
  // Null until the window thread and its window exist. Callers must test the result, as update_gui
  // and render_gui do.
  return thread && thread->window ? static_cast<ThresholdWindow*>(thread->window) : nullptr;
}

int ThresholdMain::load_configuration() { return load_interpolated_configuration(this, config); }

void ThresholdMain::update_gui() {
  ThresholdWindow* window = get_window();
  if (!window) return;
  window->lock_window("ThresholdMain::update_gui");
  // The widgets are touched only when loading reports a change. The lock is held from before the
  // load until the last widget is set, and it is released whether or not anything changed.
  if (load_configuration()) {
    window->min->update(config.min);
    window->max->update(config.max);
    window->plot->update(config.plot, 1);
    window->update_low_color();
    window->update_mid_color();
    window->update_high_color();
    // The pickers receive the new colours too, besides the swatches, with the packed colour and
    // alpha as separate arguments.
    window->low_color_thread->update_gui(config.low_color.getRGB(), config.low_color.a);
    window->mid_color_thread->update_gui(config.mid_color.getRGB(), config.mid_color.a);
    window->high_color_thread->update_gui(config.high_color.getRGB(), config.high_color.a);
  }
  window->unlock_window();
}

void ThresholdMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("THRESHOLD");
  output.tag.set_property("MIN", config.min);
  output.tag.set_property("MAX", config.max);
  output.tag.set_property("PLOT", config.plot);
  config.low_color.set_property(output.tag, low_key);
  config.mid_color.set_property(output.tag, mid_key);
  config.high_color.set_property(output.tag, high_key);
  output.append_tag();
  output.tag.set_title("/THRESHOLD");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void ThresholdMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  // Runs until read_tag reports the end. The tag's title is not looked at, so attributes are taken
  // from whichever tag carries them.
  while (!input.read_tag()) {
    config.min = input.tag.get_property("MIN", config.min);
    config.max = input.tag.get_property("MAX", config.max);
    config.plot = input.tag.get_property("PLOT", config.plot);
    config.low_color.get_property(input.tag, low_key);
    config.mid_color.get_property(input.tag, mid_key);
    config.high_color.get_property(input.tag, high_key);
  }
  // Stored limits may be out of range or swapped, so they are put in order once after the last
  // tag, when both ends are known.
  config.boundaries();
}

void ThresholdMain::calculate_histogram(VFrame* frame) {
  // Made for the first frame and then kept, because the canvas draws from its totals between
  // frames. There is one package for each worker.
  if (!engine) engine = new HistogramEngine(get_project_smp() + 1, get_project_smp() + 1);
  engine->process_packages(frame);
}

// The window side: the frame as it was read, before it is painted.
void ThresholdMain::render_gui(void* data) {
  ThresholdWindow* window = get_window();
  if (!window || !data) return;
  // The counting is done before the window is locked, so the window is held only for the drawing
  // and not while a whole frame is scanned.
  calculate_histogram(static_cast<VFrame*>(data));
  window->lock_window("ThresholdMain::render_gui");
  window->canvas->draw();
  window->unlock_window();
}

int ThresholdMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  (void)start_position, (void)frame_rate;
  load_configuration();
  int use_opengl = get_use_opengl();
  // count_rows reads pixels from the frame's rows in memory, so OpenGL is given up while the plot
  // is switched on and the window is open.
  if (use_opengl && config.plot && gui_open()) use_opengl = 0;
  read_frame(frame, 0, get_source_position(), get_framerate(), use_opengl);
  // This has to come before the painting, which overwrites the frame; afterwards a histogram would
  // show nothing but the three band colours.
  send_render_gui(frame);
  // The picture stays as read: painting it there is left undone.
  if (use_opengl) return run_opengl();

  if (!threshold_engine) threshold_engine = new ThresholdEngine(this);
  threshold_engine->process_packages(frame);
  return 0;
}

int ThresholdMain::handle_opengl() { return 0; }

// -- painting pool --------------------------------------------------------------------------

ThresholdPackage::ThresholdPackage() : start(0), end(0) {}

ThresholdEngine::ThresholdEngine(ThresholdMain* plugin)
    : LoadServer(plugin->get_project_smp() + 1, plugin->get_project_smp() + 1), plugin(plugin) {}

void ThresholdEngine::process_packages(VFrame* data) {
  // Set before the base call, since init_packages and the units read the frame through this
  // pointer during that call.
  this->data = data;
  LoadServer::process_packages();
}

void ThresholdEngine::init_packages() {
  const int h = data->get_h();
  const int n = get_total_packages();
  // Each package ends where the next one starts, so no row is skipped or painted twice: 10 rows in
  // 4 packages give 0-2, 2-5, 5-7 and 7-10, the end not included. With fewer rows than packages
  // some are empty, which the row loops accept. The product is taken in 64 bits so that it cannot
  // overflow.
  for (int i = 0; i < n; i++) {
    ThresholdPackage* package = static_cast<ThresholdPackage*>(get_package(i));
    package->start = (int)((int64)h * i / n);
    package->end = (int)((int64)h * (i + 1) / n);
  }
}

LoadClient* ThresholdEngine::new_client() { return new ThresholdUnit(this); }

LoadPackage* ThresholdEngine::new_package() { return new ThresholdPackage; }

ThresholdUnit::ThresholdUnit(ThresholdEngine* server) : server(server) {}

void ThresholdUnit::process_package(LoadPackage* package) {
  ThresholdPackage* pkg = static_cast<ThresholdPackage*>(package);
  VFrame* data = server->data;
  // Turns the colour model known at run time into a type, so that paint_rows is compiled for each
  // model and its pixel loops need no test of the format. Units work on separate row ranges of one
  // frame and therefore need no lock.
  cmodel_dispatch(data->get_color_model(), [&](auto model) {
    paint_rows<decltype(model)>(data, pkg->start, pkg->end, server->plugin->config);
  });
}

// -- histogram pool ----------------------------------------------------------------------------

HistogramPackage::HistogramPackage() : start(0), end(0) {}

HistogramUnit::HistogramUnit() {
  // The empty parentheses zero the table. Each unit owns a full set, which costs memory but lets
  // the threads count without sharing slots.
  for (int i = 0; i < HISTOGRAM_MODES; i++) accum[i] = new uint64_t[HISTOGRAM_SLOTS]();
}

HistogramUnit::~HistogramUnit() {
  for (int i = 0; i < HISTOGRAM_MODES; i++) delete[] accum[i];
}

void HistogramUnit::process_package(LoadPackage* package) {
  HistogramPackage* pkg = static_cast<HistogramPackage*>(package);
  HistogramEngine* server = static_cast<HistogramEngine*>(get_server());
  VFrame* data = server->data;
  cmodel_dispatch(data->get_color_model(), [&](auto model) {
    count_rows<decltype(model)>(data, pkg->start, pkg->end, accum);
  });
}

HistogramEngine::HistogramEngine(int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages) {
  for (int i = 0; i < HISTOGRAM_MODES; i++) accum[i] = new uint64_t[HISTOGRAM_SLOTS]();
}

HistogramEngine::~HistogramEngine() {
  for (int i = 0; i < HISTOGRAM_MODES; i++) delete[] accum[i];
}

void HistogramEngine::process_packages(VFrame* frame) {
  data = frame;
  LoadServer::process_packages();
  // The units have finished when the base call returns. The totals are then cleared and built anew
  // from the units' tables, so they describe this frame alone and do not grow from frame to frame.
  for (int i = 0; i < HISTOGRAM_MODES; i++) memset(accum[i], 0, sizeof(uint64_t) * HISTOGRAM_SLOTS);
  for (int c = 0; c < get_total_clients(); c++) {
    HistogramUnit* unit = static_cast<HistogramUnit*>(get_client(c));
    for (int i = 0; i < HISTOGRAM_MODES; i++) {
      uint64_t* out = accum[i];
      const uint64_t* in = unit->accum[i];
      for (int j = 0; j < HISTOGRAM_SLOTS; j++) out[j] += in[j];
    }
  }
}

void HistogramEngine::init_packages() {
  const int h = data->get_h();
  const int n = get_total_packages();
  for (int i = 0; i < n; i++) {
    HistogramPackage* package = static_cast<HistogramPackage*>(get_package(i));
    package->start = (int)((int64)h * i / n);
    package->end = (int)((int64)h * (i + 1) / n);
  }
  // The units are cleared here, once for each frame, and not in process_package: a unit may be
  // given several packages in one run and has to keep the counts of the earlier ones. A unit that
  // gets none then adds only zeros.
  for (int c = 0; c < get_total_clients(); c++) {
    HistogramUnit* unit = static_cast<HistogramUnit*>(get_client(c));
    for (int i = 0; i < HISTOGRAM_MODES; i++)
      memset(unit->accum[i], 0, sizeof(uint64_t) * HISTOGRAM_SLOTS);
  }
}

LoadClient* HistogramEngine::new_client() { return new HistogramUnit; }

LoadPackage* HistogramEngine::new_package() { return new HistogramPackage; }

// -- window ----------------------------------------------------------------------------------------

namespace {

double x_scale() { return KT_WindowBase::get_resources()->x_scale; }
double y_scale() { return KT_WindowBase::get_resources()->y_scale; }

// Canvas x of a level on the -0.1 .. 1.1 scale.
int level_to_x(double level, int w) { return truncate_to_int(w * (level + 0.1) / 1.2); }

// A typed number, or false when the text is not a finite number.
bool parse_level(const char* text, float& out) {
  // out is written only on success, so a caller that gets false keeps its old value.
  if (!text) return false;
  char* end = nullptr;
  const double v = strtod(text, &end);
  // strtod leaves end at the start when it found no number, which also covers empty text.
  if (end == text) return false;
  while (*end == ' ' || *end == '\t') end++;
  // Anything left after the number but blanks and tabs refuses the text, so "0.5x" fails. strtod
  // also accepts "inf" and "nan", which the second test refuses, and 1e300 is finite as a double
  // but not as a float, which is what the third is for.
  if (*end || !std::isfinite(v) || !std::isfinite((float)v)) return false;
  out = (float)v;
  return true;
}

}  // namespace

ThresholdWindow::ThresholdWindow(ThresholdMain* plugin)
    : PluginClientWindow(plugin, (int)(450 * x_scale()), (int)(450 * y_scale()),
                         (int)(450 * x_scale()), (int)(450 * y_scale()), 1),
      plugin(plugin) {}

ThresholdWindow::~ThresholdWindow() {
  delete low_color_thread;
  delete mid_color_thread;
  delete high_color_thread;
}

// Builds the window from top to bottom. The order matters, because each control's place is worked
// out from the size of those made before it, and the swatches must exist before the update calls
// near the end paint them.
int ThresholdWindow::create_objects() {
  const double xs = x_scale(), ys = y_scale();
  const int m = (int)(10 * xs), o = (int)(10 * ys);

  // The canvas takes the height but for 160 scaled pixels, which are left for the switch, the
  // buttons, the swatches and the two number boxes.
  canvas = add_subwindow(
      new ThresholdCanvas(plugin, this, m, o, get_w() - 2 * m, get_h() - (int)(160 * ys)));
  canvas->draw();

  plot = add_subwindow(new ThresholdPlot(plugin, m, canvas->get_h() + 2 * o));

  const int y = canvas->get_h() + plot->get_h() + 3 * o;
  low_color = add_subwindow(new ThresholdLowColorButton(plugin, this, m, y));
  mid_color = add_subwindow(new ThresholdMidColorButton(plugin, this, 2 * m + low_color->get_w(), y));
  high_color = add_subwindow(new ThresholdHighColorButton(
      plugin, this, 3 * m + low_color->get_w() + mid_color->get_w(), y));

  const int sw = (int)(100 * xs), sh = (int)(30 * ys);
  low_color_x = low_color->get_x() + m, low_color_y = y + low_color->get_h() + o;
  mid_color_x = mid_color->get_x() + m, mid_color_y = y + mid_color->get_h() + o;
  high_color_x = high_color->get_x() + m, high_color_y = y + high_color->get_h() + o;
  low_swatch = add_subwindow(new KT_SubWindow(low_color_x, low_color_y, sw, sh));
  mid_swatch = add_subwindow(new KT_SubWindow(mid_color_x, mid_color_y, sw, sh));
  high_swatch = add_subwindow(new KT_SubWindow(high_color_x, high_color_y, sw, sh));

  // The row of number boxes lies below the swatches: the button's height, the 30 scaled pixels of
  // a swatch, and one gap above and one below it.
  const int ty = (int)(30 * ys + low_color->get_h() + 2 * o + y);
  KT_Title* min_title = add_subwindow(new KT_Title((int)(30 * xs), ty, _("Min:")));
  min = new ThresholdMin(plugin, this, m + min_title->get_w() + (int)(30 * xs), ty, sw);
  min->create_objects();
  const int max_title_x = mid_color->get_x() + mid_color->get_w() / 2;
  KT_Title* max_title = add_subwindow(new KT_Title(max_title_x, ty, _("Max:")));
  max = new ThresholdMax(plugin, this, m + max_title->get_w() + max_title_x, ty, sw);
  max->create_objects();

  // The pickers are made before the window is shown, as the colour buttons use them without
  // testing for null.
  low_color_thread = new ThresholdLowColorThread(plugin, this);
  mid_color_thread = new ThresholdMidColorThread(plugin, this);
  high_color_thread = new ThresholdHighColorThread(plugin, this);
  update_low_color();
  update_mid_color();
  update_high_color();

  show_window(1);
  return 0;
}

void ThresholdWindow::done_event(int) {
  // The pickers hold a pointer to this window and repaint its swatches, so they are closed along
  // with it.
  low_color_thread->close_window();
  mid_color_thread->close_window();
  high_color_thread->close_window();
}

void ThresholdWindow::paint_swatch(KT_SubWindow* swatch, const RGBA& color) {
  swatch->set_color(color.getRGB());
  swatch->draw_box(0, 0, swatch->get_w(), swatch->get_h());
  swatch->flash(1);
}

void ThresholdWindow::update_low_color() { paint_swatch(low_swatch, plugin->config.low_color); }
void ThresholdWindow::update_mid_color() { paint_swatch(mid_swatch, plugin->config.mid_color); }
void ThresholdWindow::update_high_color() { paint_swatch(high_swatch, plugin->config.high_color); }

// -- canvas --------------------------------------------------------------------------------------

ThresholdCanvas::ThresholdCanvas(ThresholdMain* plugin, ThresholdWindow* gui, int x, int y, int w,
                                 int h)
    : KT_SubWindow(x, y, w, h, 0xffffff), plugin(plugin), gui(gui) {}

void ThresholdCanvas::draw() {
  const int w = get_w(), h = get_h();
  clear_box(0, 0, w, h);
  const int x_lo = level_to_x(plugin->config.min, w);
  const int x_hi = level_to_x(plugin->config.max, w);
  // On a scale from -0.1 to 1.1, level 0 lies at 0.1 / 1.2 = 1/12 of the width and level 1 at 1.1
  // / 1.2 = 11/12. The red lines drawn last mark these two places.
  const int x_0 = (int)(w * (1.0 / 12));
  const int x_1 = (int)(w * (11.0 / 12));

  if (plugin->engine && w > 0) {
    const uint64_t* value = plugin->engine->accum[HISTOGRAM_VALUE];
    auto column_sum = [&](int i) {
      // Each column adds up the slots from its own start to the start of the next column, so every
      // slot is counted in exactly one column, whatever the width.
      const int64 from = (int64)i * HISTOGRAM_SLOTS / w, to = (int64)(i + 1) * HISTOGRAM_SLOTS / w;
      uint64_t sum = 0;
      for (int64 j = from; j < to; j++) sum += value[j];
      return sum;
    };
    uint64_t peak = 0;
    for (int i = 0; i < w; i++) peak = std::max(peak, column_sum(i));
    for (int i = 0; i < w; i++) {
      const uint64_t sum = column_sum(i);
      // The tallest column fills the canvas height and the others are scaled to it. The product is
      // taken in 128 bits so that large counts cannot overflow, and an empty histogram gives bars
      // of zero instead of a division by zero.
      const int bar = peak ? (int)((unsigned __int128)sum * (unsigned)h / peak) : 0;
      // Inside the chosen range the picture is inverted, a white bar under a blue ground; outside
      // it the bars are black. The column at x_hi already counts as outside.
      if (i >= x_lo && i < x_hi) {
        set_color(0x0000ff);
        draw_line(i, 0, i, h - bar);
        set_color(0xffffff);
        draw_line(i, h, i, h - bar);
      } else {
        set_color(0x000000);
        draw_line(i, h, i, h - bar);
      }
    }
  } else {
    set_color(0x0000ff);
    // Before the first count there is no histogram, so the range alone is shown as a box. Typed
    // limits can place its ends far off the canvas, so the width is computed in 64 bits and then
    // held to what an int can carry.
    draw_box(x_lo, 0, (int)std::max<int64>(std::min<int64>((int64)x_hi - x_lo, INT_MAX), INT_MIN), h);
  }

  set_color(0xff0000);
  draw_line(x_0, 0, x_0, h);
  draw_line(x_1, 0, x_1, h);
  flash(1);
}

void ThresholdCanvas::store_range() {
  const int w = get_w();
  // The reverse of level_to_x: on a canvas 430 wide, x = 215 gives 215 * 1.2 / 430 - 0.1 = 0.5.
  plugin->config.min = (float)(x1 * 1.2 / w - 0.1);
  plugin->config.max = (float)(x2 * 1.2 / w - 0.1);
}

int ThresholdCanvas::button_press_event() {
  if (!is_event_win() || !cursor_inside()) return 0;
  const int cx = get_cursor_x();
  state = 1;
  if (shift_down()) {
    const int w = get_w();
    x1 = level_to_x(plugin->config.min, w);
    x2 = level_to_x(plugin->config.max, w);
    // With shift held, the end nearer to the cursor jumps to it and the other becomes the fixed
    // point of the drag. With ends at 100 and 300, a press at 150 moves the lower end and holds
    // 300. At equal distance the upper end moves.
    if (std::llabs((int64)x1 - cx) < std::llabs((int64)x2 - cx)) {
      x1 = cx;
      center_x = x2;
    } else {
      x2 = cx;
      center_x = x1;
    }
  } else {
    // A plain press starts a new range of zero width at the cursor, which then serves as the fixed
    // point.
    x1 = x2 = center_x = cx;
  }
  store_range();
  draw();
  return 1;
}

int ThresholdCanvas::cursor_motion_event() {
  if (state != 1) return 0;
  const int cx = get_cursor_x();
  // The drag may cross the fixed point. Sorting the two here keeps x1 at or below x2, so min never
  // ends up above max, whichever way the mouse goes.
  if (center_x < cx) {
    x1 = center_x, x2 = cx;
  } else {
    x1 = cx, x2 = center_x;
  }
  store_range();
  gui->min->update(plugin->config.min);
  gui->max->update(plugin->config.max);
  draw();
  plugin->send_configure_change();
  return 1;
}

int ThresholdCanvas::button_release_event() {
  if (state != 1) return 0;
  state = 0;
  return 1;
}

// -- boxes, switch and buttons ------------------------------------------------------------------------

ThresholdMin::ThresholdMin(ThresholdMain* plugin, ThresholdWindow* gui, int x, int y, int w)
    : KT_TumbleTextBox(gui, plugin->config.min, -0.1f, 1.1f, x, y, w, 4), plugin(plugin), gui(gui) {
  set_increment(0.1f);
}

int ThresholdMin::handle_event() {
  float v;
  // Text that is not yet a number, as can happen during typing, is ignored and the old limit stays
  // in force. A valid number is stored as typed; the order and range of the limits are applied by
  // boundaries when a keyframe is read.
  if (!parse_level(get_text(), v)) return 1;
  plugin->config.min = v;
  gui->canvas->draw();
  plugin->send_configure_change();
  return 1;
}

ThresholdMax::ThresholdMax(ThresholdMain* plugin, ThresholdWindow* gui, int x, int y, int w)
    : KT_TumbleTextBox(gui, plugin->config.max, -0.1f, 1.1f, x, y, w, 4), plugin(plugin), gui(gui) {
  set_increment(0.1f);
}

int ThresholdMax::handle_event() {
  float v;
  if (!parse_level(get_text(), v)) return 1;
  plugin->config.max = v;
  gui->canvas->draw();
  plugin->send_configure_change();
  return 1;
}

ThresholdPlot::ThresholdPlot(ThresholdMain* plugin, int x, int y)
    : KT_CheckBox(x, y, plugin->config.plot, _("Plot histogram")), plugin(plugin) {}

int ThresholdPlot::handle_event() {
  // The switch also affects rendering: process_buffer reads it to decide whether OpenGL may be
  // used while the window is open.
  plugin->config.plot = get_value();
  plugin->send_configure_change();
  return 1;
}

ThresholdLowColorButton::ThresholdLowColorButton(ThresholdMain* plugin, ThresholdWindow* window,
                                                 int x, int y)
    : KT_GenericButton(x, y, _("Low Color")), plugin(plugin), window(window) {}

int ThresholdLowColorButton::handle_event() {
  const RGBA& c = plugin->config.low_color;
  window->low_color_thread->start_window(c.getRGB(), c.a, 0);
  return 1;
}

ThresholdMidColorButton::ThresholdMidColorButton(ThresholdMain* plugin, ThresholdWindow* window,
                                                 int x, int y)
    : KT_GenericButton(x, y, _("Mid Color")), plugin(plugin), window(window) {}

int ThresholdMidColorButton::handle_event() {
  const RGBA& c = plugin->config.mid_color;
  window->mid_color_thread->start_window(c.getRGB(), c.a, 0);
  return 1;
}

ThresholdHighColorButton::ThresholdHighColorButton(ThresholdMain* plugin, ThresholdWindow* window,
                                                   int x, int y)
    : KT_GenericButton(x, y, _("High Color")), plugin(plugin), window(window) {}

int ThresholdHighColorButton::handle_event() {
  const RGBA& c = plugin->config.high_color;
  window->high_color_thread->start_window(c.getRGB(), c.a, 0);
  return 1;
}

// -- pickers -------------------------------------------------------------------------------------------

namespace {

// A picked colour: stored, its swatch repainted with the parameter window
// locked (the picker's own window is let go meanwhile, so that only one of
// the two is held), then the host is told.
enum { LOW_SWATCH, MID_SWATCH, HIGH_SWATCH };

// Serves all three pickers, which need only get_gui and the members window and plugin. color
// refers to the colour inside the plugin's config, so setting it changes the live settings at
// once.
template <class Picker>
int take_color(Picker* picker, RGBA& color, int swatch, int rgb, int alpha, const char* lock_title) {
  // May be null when the picker has no window of its own; the unlocking and the locking again are
  // then both skipped.
  ColorWindow* own = picker->get_gui();
  if (own) own->unlock_window();
  picker->window->lock_window(lock_title);
  color.set(rgb, alpha);
  if (swatch == LOW_SWATCH) picker->window->update_low_color();
  else if (swatch == MID_SWATCH) picker->window->update_mid_color();
  else picker->window->update_high_color();
  picker->window->flush();
  picker->window->unlock_window();
  if (own) own->lock_window(lock_title);
  // By now the parameter window is released and the picker's own window is locked again, as the
  // caller left it.
  picker->plugin->send_configure_change();
  return 1;
}

}  // namespace

ThresholdLowColorThread::ThresholdLowColorThread(ThresholdMain* plugin, ThresholdWindow* window)
    : ColorPicker(1, _("Low color")), plugin(plugin), window(window) {}

int ThresholdLowColorThread::handle_new_color(int color, int alpha) {
  return take_color(this, plugin->config.low_color, LOW_SWATCH, color,
                    alpha, "ThresholdLowColorThread::handle_new_color");
}

ThresholdMidColorThread::ThresholdMidColorThread(ThresholdMain* plugin, ThresholdWindow* window)
    : ColorPicker(1, _("Mid color")), plugin(plugin), window(window) {}

int ThresholdMidColorThread::handle_new_color(int color, int alpha) {
  return take_color(this, plugin->config.mid_color, MID_SWATCH, color,
                    alpha, "ThresholdMidColorThread::handle_new_color");
}

ThresholdHighColorThread::ThresholdHighColorThread(ThresholdMain* plugin, ThresholdWindow* window)
    : ColorPicker(1, _("High color")), plugin(plugin), window(window) {}

int ThresholdHighColorThread::handle_new_color(int color, int alpha) {
  return take_color(this, plugin->config.high_color, HIGH_SWATCH, color,
                    alpha, "ThresholdHighColorThread::handle_new_color");
}
