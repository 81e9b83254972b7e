#include "sharpen.h"

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "theme.h"
#include "vframe.h"
#include "vectorforms.h"
#include "yuvvector512.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

// -- configuration --------------------------------------------------------------

SharpenConfig::SharpenConfig() { reset(0); }

void SharpenConfig::reset(int which) {
  switch (which) {
    case 0:
      horizontal = interlace = luminance = 0;
      sharpness = 0;
      break;
    case 1:
      sharpness = 0;
      break;
    default:
      horizontal = interlace = luminance = 0;
      sharpness = 50;
      break;
  }
}

void SharpenConfig::copy_from(SharpenConfig& that) {
  horizontal = that.horizontal;
  interlace = that.interlace;
  luminance = that.luminance;
  sharpness = that.sharpness;
}

int SharpenConfig::equivalent(SharpenConfig& that) {
  return horizontal == that.horizontal && interlace == that.interlace &&
         std::fabs((double)sharpness - (double)that.sharpness) < 0.001 &&
         luminance == that.luminance;
}

void SharpenConfig::interpolate(SharpenConfig& prev, SharpenConfig& next, int64 prev_position,
                                int64 next_position, int64 current_position) {
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  copy_from(prev);
  sharpness = (float)((double)prev.sharpness * w.prev + (double)next.sharpness * w.next);
}

// -- engine -------------------------------------------------------------------------

SharpenEngine::SharpenEngine(SharpenMain* plugin) : Thread(1, 0, 0), plugin(plugin) {
  input_lock = new Condition(0, "SharpenEngine::input_lock", 0);
  output_lock = new Condition(0, "SharpenEngine::output_lock", 0);
  VFrame* frame = plugin->input;
  allocate(std::max(frame ? frame->get_w() : 1, 1));
}

SharpenEngine::~SharpenEngine() {
  done = 1;
  input_lock->unlock();
  join();
  release();
  delete input_lock;
  delete output_lock;
}

namespace {

// Lanes of padding before and after each row of transformed values, so that
// a vector step at either end of a row may read a pixel beyond it.
const int kPad = 32;

// Entries of one row of transformed values of `width` pixels, padding
// included: room for whole 64-lane steps.
long padded_lanes(int width) { return kPad + ((4L * width + 63) / 64) * 64 + 2 * kPad; }

}  // namespace

// One slot holds up to three rows of 16- or 32-bit values (the 8-bit vector
// filters) or one row of 32-bit values (the float and the per-pixel
// filters).
long SharpenEngine::slot_bytes(int width) { return 3 * padded_lanes(width) * 4; }

void SharpenEngine::allocate(int w) {
  width = w;
  const long slot = slot_bytes(w);
  const size_t bytes = (size_t)(3 * slot);
  memory = (unsigned char*)::operator new(bytes, std::align_val_t(64));
  // The padding is read (its results are never stored), so it holds defined
  // values.
  memset(memory, 0, bytes);
  for (int k = 0; k < 3; k++) slots[k] = memory + k * slot;
}

void SharpenEngine::release() {
  ::operator delete(memory, std::align_val_t(64));
  memory = nullptr;
  for (unsigned char*& slot : slots) slot = nullptr;
  width = 0;
}

void SharpenEngine::grow_to(int w) {
  if (w <= width) return;
  release();
  allocate(w);
}

int SharpenEngine::start_process_frame(VFrame* dst, VFrame* src, int first_row) {
  dst_frame = dst;
  src_frame = src;
  this->first_row = first_row;
  float d = 100.0f - plugin->frame_sharpness();
  if (plugin->config.horizontal) d *= 0.5f;
  sharpness_scale = d < 1 ? 800.0f : 800.0f / d;
  input_lock->unlock();
  return 0;
}

int SharpenEngine::wait_process_frame() {
  output_lock->lock("SharpenEngine::wait_process_frame");
  return 0;
}

float SharpenEngine::calculate_pos(float x) { return x * sharpness_scale; }

float SharpenEngine::calculate_neg(float x) { return (calculate_pos(x) - x * 8) * 0.125f; }

namespace {

template <class T>
void copy_pixel(T* dst, const T* src, int components) {
  for (int k = 0; k < components; k++) dst[k] = src[k];
}

template <class T>
void filter_integer(const int* pos_lut, int components, int max, int width, const T* src, T* dst,
                    const int* above, const int* centre, const int* below) {
  copy_pixel(dst, src, components);
  if (width < 2) return;
  const int n = components;
  for (int x = 1; x < width - 1; x++) {
    const T* s = src + x * n;
    T* d = dst + x * n;
    // The transformed rows start at pixel 1: index (x - 1) is pixel x.
    const int* a = above + (x - 1) * n;
    const int* c = centre + (x - 1) * n;
    const int* b = below + (x - 1) * n;
    for (int k = 0; k < 3; k++) {
      int64_t v = (int64_t)pos_lut[s[k]] - a[k - n] - a[k] - a[k + n] - c[k - n] - c[k + n] -
                  b[k - n] - b[k] - b[k + n];
      v = (v + 4) >> 3;
      d[k] = (T)(v < 0 ? 0 : (v > max ? max : v));
    }
  }
  copy_pixel(dst + (width - 1) * n, src + (width - 1) * n, components);
}

}  // namespace

void SharpenEngine::filter(int components, int max, int width, const uint8_t* src, uint8_t* dst,
                           const int* above, const int* centre, const int* below) {
  filter_integer(plugin->pos_lut, components, max, width, src, dst, above, centre, below);
}

void SharpenEngine::filter(int components, int max, int width, const uint16_t* src,
                           uint16_t* dst, const int* above, const int* centre, const int* below) {
  filter_integer(plugin->pos_lut, components, max, width, src, dst, above, centre, below);
}

void SharpenEngine::filter(int components, int, int width, const float* src, float* dst,
                           const float* above, const float* centre, const float* below) {
  copy_pixel(dst, src, components);
  if (width < 2) return;
  const int n = components;
  for (int x = 1; x < width - 1; x++) {
    const float* s = src + x * n;
    float* d = dst + x * n;
    const float* a = above + (x - 1) * n;
    const float* c = centre + (x - 1) * n;
    const float* b = below + (x - 1) * n;
    for (int k = 0; k < 3; k++) {
      float v = calculate_pos(s[k]) - a[k - n] - a[k] - a[k + n] - c[k - n] - c[k + n] -
                b[k - n] - b[k] - b[k + n];
      d[k] = v * 0.125f;
    }
  }
  copy_pixel(dst + (width - 1) * n, src + (width - 1) * n, components);
}

// -- the row kernels ---------------------------------------------------------------------
//
// A kernel transforms a source row into a slot (transform) and filters a row
// from the slots of the rows above, at and below it (filter).  The per-pixel
// kernel is the reference; the vector kernels give its results bit for bit.

namespace {

// The per-pixel kernel: a slot is one row of neg_lut entries (integer
// models) or calculate_neg values (float models), every component.
template <class M>
struct PixelKernel {
  using T = typename M::type;
  using L = std::conditional_t<M::is_float, float, int>;
  static constexpr int N = M::components;
  SharpenEngine* engine;
  int w;
  static L* values(unsigned char* slot) { return (L*)slot + kPad; }
  void transform(unsigned char* slot, const T* s, const T*) const {
    L* out = values(slot);
    for (int i = 0; i < w * N; i++) {
      if constexpr (M::is_float) out[i] = engine->calculate_neg(s[i]);
      else out[i] = engine->plugin->neg_lut[s[i]];
    }
  }
  void filter(unsigned char* above, unsigned char* centre, unsigned char* below, const T* src,
              T* dst, T*) const {
    // Into another frame the row is the source's but for what the filter
    // writes, as in place.
    if (dst != src) memcpy(dst, src, (size_t)w * N * sizeof(T));
    engine->filter(N, M::max, w, src, dst, values(above) + N, values(centre) + N, values(below) + N);
  }
};

#ifdef NRV_HAVE_AVX512_PATHS

// Where the edge pixels of a row and the alpha component are left alone: bit
// l of the mask is lane j + l of a row of `lanes` lanes, set for the lanes of
// pixels 1 .. w - 2 (components 0 .. 2 only when `keep` says so) below
// `count` lanes from j on.
inline uint64_t interior_lanes(long j, long lanes, int n, uint64_t keep) {
  uint64_t mask = keep;
  if (j < n) mask &= ~0ull << (n - j);
  const long end = lanes - n - j;
  if (end < 64) mask &= end <= 0 ? 0ull : (1ull << end) - 1;
  return mask;
}

// After the byte unpacks of NarrowKernel::transform, 16-bit lane l of the
// low half is sample l and of the high half sample 32 + l: the source bytes
// go first where the unpacks take them from.
struct UnpackOrder {
  alignas(64) uint8_t index[64];
  constexpr UnpackOrder() : index() {
    for (int q = 0; q < 4; q++)
      for (int j = 0; j < 8; j++) {
        index[16 * q + j] = (uint8_t)(8 * q + j);
        index[16 * q + 8 + j] = (uint8_t)(32 + 8 * q + j);
      }
  }
};
constexpr UnpackOrder kUnpackOrder;

// Indices of the 16-bit lanes N before (left) and after (right) each lane of
// a vector, in the 64 lanes of it and the vector before (left) or after
// (right).
template <int N>
struct Shifts {
  alignas(64) uint16_t left[32], right[32];
  constexpr Shifts() : left(), right() {
    for (int l = 0; l < 32; l++) {
      left[l] = (uint16_t)(32 + l - N);
      right[l] = (uint16_t)(l + N);
    }
  }
};
template <int N>
constexpr Shifts<N> kShifts;

// The 8-bit vector kernel.  With the tables of SharpenMain in their vector
// form, a slot holds two rows of 16-bit lanes: e (the pos_lut entry of each
// component + 4 + its neg_lut entry) and h (the neg entries of the pixel and
// its left and right neighbours summed).  The
// sum of the eight neighbours is h above + h at + h below less the centre's
// neg, so (pos + 4 - that sum) >> 3 = (e - the three h) >> 3, held to 0 ..
// 255, is the per-pixel result; every sum fits 16 bits while narrow_tables
// holds, and a difference below 0 gives 0 as the per-pixel form's clamp
// does.
template <int N>
struct NarrowKernel {
  SharpenEngine* engine;
  int w;
  long stride() const { return padded_lanes(w); }
  uint16_t* row(unsigned char* slot, int k) const { return (uint16_t*)slot + k * stride() + kPad; }

  // h of the 32 lanes `at`: those lanes' neg plus the neg N lanes before and
  // after, taken from the vectors on either side.
  NRV_AVX512 static __m512i row_sum(__m512i before, __m512i at, __m512i after, __m512i to_left,
                                    __m512i to_right) {
    return _mm512_add_epi16(_mm512_add_epi16(_mm512_permutex2var_epi16(before, to_left, at), at),
                            _mm512_permutex2var_epi16(at, to_right, after));
  }

  NRV_AVX512 void transform(unsigned char* slot, const uint8_t* s, const uint8_t* ahead) const {
    const SharpenMain* plugin = engine->plugin;
    __m512i rest[4];
    for (int k = 0; k < 4; k++) rest[k] = _mm512_loadu_si512(plugin->pos_rest + 64 * k);
    const __m512i spread = _mm512_load_si512(kUnpackOrder.index);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i step = _mm512_set1_epi16((short)(plugin->pos_step - 8));
    const __m512i four = _mm512_set1_epi16(4);
    const __m512i to_left = _mm512_load_si512(kShifts<N>.left);
    const __m512i to_right = _mm512_load_si512(kShifts<N>.right);
    uint16_t* e = row(slot, 0);
    uint16_t* h = row(slot, 1);
    const long lanes = (long)w * N;
    // The neg vectors of the 32 lanes before the step and of the 32 before
    // those.
    __m512i last = zero, earlier = zero;
    long j = 0;
    for (; j < lanes; j += 64) {
      if (ahead) _mm_prefetch((const char*)(ahead + j), _MM_HINT_T0);
      const __mmask64 in = lanes - j >= 64 ? ~0ull : (1ull << (lanes - j)) - 1;
      const __m512i p = _mm512_permutexvar_epi8(
          spread, lanes - j >= 64 ? _mm512_loadu_si512(s + j) : _mm512_maskz_loadu_epi8(in, s + j));
      const __m512i q = _mm512_mask_blend_epi8(_mm512_movepi8_mask(p),
                                               _mm512_permutex2var_epi8(rest[0], p, rest[1]),
                                               _mm512_permutex2var_epi8(rest[2], p, rest[3]));
      // pos - 8 i + 4 = (pos_step - 8) i + rest + 4, then neg = that >> 3
      // and pos + 4 = that + 8 i.
      const __m512i i0 = _mm512_unpacklo_epi8(p, zero), i1 = _mm512_unpackhi_epi8(p, zero);
      const __m512i t0 = _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(i0, step), four),
                                          _mm512_unpacklo_epi8(q, zero));
      const __m512i t1 = _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(i1, step), four),
                                          _mm512_unpackhi_epi8(q, zero));
      const __m512i n0 = _mm512_srli_epi16(t0, 3), n1 = _mm512_srli_epi16(t1, 3);
      // e = pos + 4 + neg.
      _mm512_store_si512(e + j, _mm512_add_epi16(_mm512_add_epi16(t0, _mm512_slli_epi16(i0, 3)), n0));
      _mm512_store_si512(e + j + 32, _mm512_add_epi16(_mm512_add_epi16(t1, _mm512_slli_epi16(i1, 3)), n1));
      if (j > 0) _mm512_store_si512(h + j - 32, row_sum(earlier, last, n0, to_left, to_right));
      _mm512_store_si512(h + j, row_sum(last, n0, n1, to_left, to_right));
      earlier = n0;
      last = n1;
    }
    if (j > 0) _mm512_store_si512(h + j - 32, row_sum(earlier, last, zero, to_left, to_right));
  }

  NRV_AVX512 void filter(unsigned char* above, unsigned char* centre, unsigned char* below,
                         const uint8_t* src, uint8_t* dst, uint8_t* ahead) const {
    const uint16_t* ha = row(above, 1);
    const uint16_t* hb = row(below, 1);
    const uint16_t* hc = row(centre, 1);
    const uint16_t* e = row(centre, 0);
    const long lanes = (long)w * N;
    const uint64_t keep = N == 4 ? 0x7777777777777777ull : ~0ull;
    // The two saturating packs leave each 128-bit quarter with 8 bytes of
    // either half: eight bytes a step in order again.
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    for (long j = 0; j < lanes; j += 64) {
      if (ahead) __builtin_prefetch(ahead + j, 1, 3);
      // The nine sums less the centre's neg, which e holds once more.
      __m512i v[2];
      for (int k = 0; k < 2; k++) {
        const long at = j + 32 * k;
        const __m512i sum = _mm512_add_epi16(
            _mm512_add_epi16(_mm512_load_si512(ha + at), _mm512_load_si512(hb + at)),
            _mm512_load_si512(hc + at));
        v[k] = _mm512_srli_epi16(_mm512_subs_epu16(_mm512_load_si512(e + at), sum), 3);
      }
      const __m512i bytes = _mm512_permutexvar_epi64(order, _mm512_packus_epi16(v[0], v[1]));
      // The lanes not filtered keep the source's bytes, also into another
      // frame.
      const __mmask64 interior = interior_lanes(j, lanes, N, keep);
      if (interior == ~0ull) {
        _mm512_storeu_si512(dst + j, bytes);
        continue;
      }
      const __mmask64 in = lanes - j >= 64 ? ~0ull : (1ull << (lanes - j)) - 1;
      // Whole steps by plain loads and stores (masked ones, even with every
      // lane set, cost far more); the row's last part under its mask.
      if (lanes - j >= 64) {
        _mm512_storeu_si512(dst + j, _mm512_mask_blend_epi8(interior, _mm512_loadu_si512(src + j), bytes));
        continue;
      }
      const __m512i kept = _mm512_maskz_loadu_epi8(in, src + j);
      _mm512_mask_storeu_epi8(dst + j, in, _mm512_mask_blend_epi8(interior, kept, bytes));
    }
  }
};

// The 8-bit vector kernel of the sharpest settings, whose sums pass 16 bits:
// the same rows and arithmetic as NarrowKernel in 32-bit lanes, where no sum
// overflows (nine neg entries are at most 9 x 99 x 255).
template <int N>
struct WideKernel {
  SharpenEngine* engine;
  int w;
  long stride() const { return padded_lanes(w); }
  int32_t* row(unsigned char* slot, int k) const { return (int32_t*)slot + k * stride() + kPad; }

  NRV_AVX512 void transform(unsigned char* slot, const uint8_t* s, const uint8_t* ahead) const {
    const SharpenMain* plugin = engine->plugin;
    __m512i rest[4];
    for (int k = 0; k < 4; k++) rest[k] = _mm512_loadu_si512(plugin->pos_rest + 64 * k);
    const __m512i step = _mm512_set1_epi32(plugin->pos_step - 8);
    const __m512i four = _mm512_set1_epi32(4);
    int32_t* neg = row(slot, 0);
    int32_t* e = row(slot, 1);
    int32_t* h = row(slot, 2);
    const long lanes = (long)w * N;
    for (long j = 0; j < lanes; j += 64) {
      if (ahead) _mm_prefetch((const char*)(ahead + j), _MM_HINT_T0);
      const __mmask64 in = lanes - j >= 64 ? ~0ull : (1ull << (lanes - j)) - 1;
      const __m512i p = lanes - j >= 64 ? _mm512_loadu_si512(s + j) : _mm512_maskz_loadu_epi8(in, s + j);
      const __m512i q = _mm512_mask_blend_epi8(_mm512_movepi8_mask(p),
                                               _mm512_permutex2var_epi8(rest[0], p, rest[1]),
                                               _mm512_permutex2var_epi8(rest[2], p, rest[3]));
      const __m128i ps[4] = {_mm512_castsi512_si128(p), _mm512_extracti32x4_epi32(p, 1),
                             _mm512_extracti32x4_epi32(p, 2), _mm512_extracti32x4_epi32(p, 3)};
      const __m128i qs[4] = {_mm512_castsi512_si128(q), _mm512_extracti32x4_epi32(q, 1),
                             _mm512_extracti32x4_epi32(q, 2), _mm512_extracti32x4_epi32(q, 3)};
      for (int k = 0; k < 4; k++) {
        const __m512i i = _mm512_cvtepu8_epi32(ps[k]);
        const __m512i t = _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(i, step), four),
                                           _mm512_cvtepu8_epi32(qs[k]));
        const __m512i n = _mm512_srli_epi32(t, 3);
        _mm512_store_si512(neg + j + 16 * k, n);
        _mm512_store_si512(e + j + 16 * k, _mm512_add_epi32(_mm512_add_epi32(t, _mm512_slli_epi32(i, 3)), n));
      }
    }
    for (long j = 0; j < lanes; j += 16) {
      const __m512i sum = _mm512_add_epi32(
          _mm512_add_epi32(_mm512_loadu_si512(neg + j - N), _mm512_load_si512(neg + j)),
          _mm512_loadu_si512(neg + j + N));
      _mm512_store_si512(h + j, sum);
    }
  }

  NRV_AVX512 void filter(unsigned char* above, unsigned char* centre, unsigned char* below,
                         const uint8_t* src, uint8_t* dst, uint8_t* ahead) const {
    const int32_t* ha = row(above, 2);
    const int32_t* hb = row(below, 2);
    const int32_t* hc = row(centre, 2);
    const int32_t* e = row(centre, 1);
    const long lanes = (long)w * N;
    const uint64_t keep = N == 4 ? 0x7777777777777777ull : ~0ull;
    const __m512i zero = _mm512_setzero_si512();
    for (long j = 0; j < lanes; j += 16) {
      if (ahead && !(j & 48)) __builtin_prefetch(ahead + j, 1, 3);
      const __m512i sum = _mm512_add_epi32(
          _mm512_add_epi32(_mm512_load_si512(ha + j), _mm512_load_si512(hb + j)),
          _mm512_load_si512(hc + j));
      const __m512i v =
          _mm512_srli_epi32(_mm512_max_epi32(_mm512_sub_epi32(_mm512_load_si512(e + j), sum), zero), 3);
      const __mmask16 in = lanes - j >= 16 ? 0xffff : (__mmask16)((1u << (lanes - j)) - 1);
      const __mmask16 interior = (__mmask16)interior_lanes(j, lanes, N, keep);
      if (lanes - j >= 16) {
        _mm_storeu_si128((__m128i*)(dst + j),
                         _mm_mask_blend_epi8(interior, _mm_loadu_si128((const __m128i*)(src + j)),
                                             _mm512_cvtusepi32_epi8(v)));
        continue;
      }
      const __m128i kept = _mm_maskz_loadu_epi8(in, src + j);
      _mm_mask_storeu_epi8(dst + j, in, _mm_mask_blend_epi8(interior, kept, _mm512_cvtusepi32_epi8(v)));
    }
  }
};

// The float vector kernel: a slot is one row of calculate_neg values, and the
// filter takes the same products and differences in the same order as the
// per-pixel form, sixteen components at a time.
template <int N>
struct FloatKernel {
  SharpenEngine* engine;
  int w;
  static float* values(unsigned char* slot) { return (float*)slot + kPad; }

  NRV_AVX512 void transform(unsigned char* slot, const float* s, const float* ahead) const {
    const __m512 scale = _mm512_set1_ps(engine->sharpness_scale);
    const __m512 eight = _mm512_set1_ps(8), eighth = _mm512_set1_ps(0.125f);
    float* out = values(slot);
    const long lanes = (long)w * N;
    for (long j = 0; j < lanes; j += 16) {
      if (ahead) _mm_prefetch((const char*)(ahead + j), _MM_HINT_T0);
      const __mmask16 in = lanes - j >= 16 ? 0xffff : (__mmask16)((1u << (lanes - j)) - 1);
      const __m512 v = lanes - j >= 16 ? _mm512_loadu_ps(s + j) : _mm512_maskz_loadu_ps(in, s + j);
      _mm512_store_ps(out + j, _mm512_mul_ps(_mm512_sub_ps(_mm512_mul_ps(v, scale), _mm512_mul_ps(v, eight)), eighth));
    }
  }

  NRV_AVX512 static __m512 left(__m512 before, __m512 at) {
    return _mm512_castsi512_ps(
        _mm512_alignr_epi32(_mm512_castps_si512(at), _mm512_castps_si512(before), 16 - N));
  }
  NRV_AVX512 static __m512 right(__m512 at, __m512 after) {
    return _mm512_castsi512_ps(_mm512_alignr_epi32(_mm512_castps_si512(after), _mm512_castps_si512(at), N));
  }

  NRV_AVX512 void filter(unsigned char* above, unsigned char* centre, unsigned char* below,
                         const float* src, float* dst, float* ahead) const {
    const float* a = values(above);
    const float* c = values(centre);
    const float* b = values(below);
    const __m512 scale = _mm512_set1_ps(engine->sharpness_scale);
    const __m512 eighth = _mm512_set1_ps(0.125f);
    const long lanes = (long)w * N;
    const uint32_t keep = N == 4 ? 0x7777u : 0xffffu;
    // Each row's neighbours to the left and right come from the aligned
    // vectors before and after by one shift, not by loads across lines.
    __m512 a0 = _mm512_load_ps(a - 16), a1 = _mm512_load_ps(a);
    __m512 c0 = _mm512_load_ps(c - 16), c1 = _mm512_load_ps(c);
    __m512 b0 = _mm512_load_ps(b - 16), b1 = _mm512_load_ps(b);
    for (long j = 0; j < lanes; j += 16) {
      if (ahead) __builtin_prefetch(ahead + j, 1, 3);
      const __m512 a2 = _mm512_load_ps(a + j + 16), c2 = _mm512_load_ps(c + j + 16),
                   b2 = _mm512_load_ps(b + j + 16);
      const __mmask16 in = lanes - j >= 16 ? 0xffff : (__mmask16)((1u << (lanes - j)) - 1);
      const bool whole = lanes - j >= 16;
      const __m512 s = whole ? _mm512_loadu_ps(src + j) : _mm512_maskz_loadu_ps(in, src + j);
      __m512 v = _mm512_mul_ps(s, scale);
      v = _mm512_sub_ps(v, left(a0, a1));
      v = _mm512_sub_ps(v, a1);
      v = _mm512_sub_ps(v, right(a1, a2));
      v = _mm512_sub_ps(v, left(c0, c1));
      v = _mm512_sub_ps(v, right(c1, c2));
      v = _mm512_sub_ps(v, left(b0, b1));
      v = _mm512_sub_ps(v, b1);
      v = _mm512_sub_ps(v, right(b1, b2));
      a0 = a1, a1 = a2, c0 = c1, c1 = c2, b0 = b1, b1 = b2;
      const __m512 made =
          _mm512_mask_blend_ps((__mmask16)interior_lanes(j, lanes, N, keep), s, _mm512_mul_ps(v, eighth));
      if (whole) _mm512_storeu_ps(dst + j, made);
      else _mm512_mask_storeu_ps(dst + j, in, made);
    }
  }
};

#endif

#if NRV_HAVE_AVX2_PATHS

// The per-pixel kernel's slots and sums eight components a step in 256-bit
// registers (where the 512-bit kernels do not run): the table entries are
// gathered, the integer sums made in 32 bits (they stay within 2^27 for
// every table get_luts makes) and the float ones in the per-pixel form's
// order.  The alpha component and the edge pixels are left as the source
// has them.
template <class M>
struct LaneKernel {
  using T = typename M::type;
  using L = std::conditional_t<M::is_float, float, int>;
  static constexpr int N = M::components;
  SharpenEngine* engine;
  int w;
  static L* values(unsigned char* slot) { return (L*)slot + kPad; }

  // Eight components from p in 32-bit lanes.
  NRV_AVX2 static __m256i load8(const T* p) {
    if constexpr (sizeof(T) == 1) return _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)p));
    else return _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)p));
  }

  // Eight slot entries from lane i.
  NRV_AVX2 static __m256i at(const int* row, long i) { return _mm256_loadu_si256((const __m256i*)(row + i)); }

  NRV_AVX2 void transform(unsigned char* slot, const T* s, const T*) const {
    L* out = values(slot);
    const long lanes = (long)w * N;
    long j = 0;
    if constexpr (M::is_float) {
      const __m256 scale = _mm256_set1_ps(engine->sharpness_scale);
      const __m256 eight = _mm256_set1_ps(8), eighth = _mm256_set1_ps(0.125f);
      for (; j + 8 <= lanes; j += 8) {
        const __m256 v = _mm256_loadu_ps(s + j);
        _mm256_storeu_ps(out + j, _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(v, scale), _mm256_mul_ps(v, eight)), eighth));
      }
      for (; j < lanes; j++) out[j] = engine->calculate_neg(s[j]);
    } else {
      const int* neg = engine->plugin->neg_lut;
      for (; j + 8 <= lanes; j += 8) _mm256_storeu_si256((__m256i*)(out + j), _mm256_i32gather_epi32(neg, load8(s + j), 4));
      for (; j < lanes; j++) out[j] = neg[s[j]];
    }
  }

  NRV_AVX2 void filter(unsigned char* above, unsigned char* centre, unsigned char* below, const T* src, T* dst,
                       T*) const {
    // Into another frame the first and last pixels, and the alpha of the
    // rest, are the source's (the steps below take those lanes from it).
    if (w < 3) {
      if (dst != src) memcpy(dst, src, (size_t)w * N * sizeof(T));
      return;
    }
    if (dst != src) {
      memcpy(dst, src, N * sizeof(T));
      memcpy(dst + (size_t)(w - 1) * N, src + (size_t)(w - 1) * N, N * sizeof(T));
    }
    const L* a = values(above);
    const L* c = values(centre);
    const L* b = values(below);
    // Lanes N .. end - 1 are those of pixels 1 .. w - 2.
    const long end = (long)(w - 1) * N;
    long j = N;
    // The lanes of the alpha component keep the source's.
    const __m256i keep = N == 4 ? _mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1) : _mm256_setzero_si256();
    if constexpr (M::is_float) {
      const __m256 scale = _mm256_set1_ps(engine->sharpness_scale), eighth = _mm256_set1_ps(0.125f);
      for (; j + 8 <= end; j += 8) {
        const __m256 sv = _mm256_loadu_ps(src + j);
        __m256 v = _mm256_mul_ps(sv, scale);
        v = _mm256_sub_ps(v, _mm256_loadu_ps(a + j - N));
        v = _mm256_sub_ps(v, _mm256_loadu_ps(a + j));
        v = _mm256_sub_ps(v, _mm256_loadu_ps(a + j + N));
        v = _mm256_sub_ps(v, _mm256_loadu_ps(c + j - N));
        v = _mm256_sub_ps(v, _mm256_loadu_ps(c + j + N));
        v = _mm256_sub_ps(v, _mm256_loadu_ps(b + j - N));
        v = _mm256_sub_ps(v, _mm256_loadu_ps(b + j));
        v = _mm256_sub_ps(v, _mm256_loadu_ps(b + j + N));
        _mm256_storeu_ps(dst + j, _mm256_blendv_ps(_mm256_mul_ps(v, eighth), sv, _mm256_castsi256_ps(keep)));
      }
    } else {
      const int* pos = engine->plugin->pos_lut;
      const __m256i four = _mm256_set1_epi32(4), top = _mm256_set1_epi32(M::max);
      for (; j + 8 <= end; j += 8) {
        const __m256i sv = load8(src + j);
        __m256i v = _mm256_i32gather_epi32(pos, sv, 4);
        v = _mm256_sub_epi32(v, _mm256_add_epi32(_mm256_add_epi32(at(a, j - N), at(a, j)), at(a, j + N)));
        v = _mm256_sub_epi32(v, _mm256_add_epi32(at(c, j - N), at(c, j + N)));
        v = _mm256_sub_epi32(v, _mm256_add_epi32(_mm256_add_epi32(at(b, j - N), at(b, j)), at(b, j + N)));
        v = _mm256_srai_epi32(_mm256_add_epi32(v, four), 3);
        v = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), top);
        v = _mm256_blendv_epi8(v, sv, keep);
        // The lanes back to components, in order.
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        if constexpr (sizeof(T) == 1) _mm_storel_epi64((__m128i*)(dst + j), _mm_packus_epi16(words, words));
        else _mm_storeu_si128((__m128i*)(dst + j), words);
      }
    }
    // The last lanes as the per-pixel filter makes them.
    for (; j < end; j++) {
      const int k = (int)(j % N);
      if (k == 3) {
        dst[j] = src[j];
        continue;
      }
      if constexpr (M::is_float) {
        const float v = engine->calculate_pos(src[j]) - a[j - N] - a[j] - a[j + N] - c[j - N] - c[j + N] - b[j - N] -
                        b[j] - b[j + N];
        dst[j] = v * 0.125f;
      } else {
        int64_t v = (int64_t)engine->plugin->pos_lut[src[j]] - a[j - N] - a[j] - a[j + N] - c[j - N] - c[j + N] -
                    b[j - N] - b[j] - b[j + N];
        v = (v + 4) >> 3;
        dst[j] = (T)(v < 0 ? 0 : (v > M::max ? M::max : v));
      }
    }
  }
};

// The 8-bit form of LaneKernel where SharpenMain's narrow_tables holds:
// sixteen components a step in 16-bit lanes, as NarrowKernel reckons them.
// A slot holds three rows of 16-bit lanes: each component's neg_lut entry,
// e (its pos_lut entry + 4 + its neg_lut entry) and h (the neg entries of
// the pixel and its left and right neighbours summed); the eight
// neighbours' sum is then h above + h at + h below less the centre's neg,
// and (e - the three h) >> 3, held to 0 .. 255, is the per-pixel result
// (every entry is 0 or more and every sum fits 16 bits, so a difference
// below 0 saturates to 0 as the per-pixel clamp gives).  The entries of a
// component are reckoned in 16-bit lanes from its byte where the tables
// follow get_luts' rule (checked for every byte), else gathered once, from
// a table of both.
template <class M>
struct NarrowLaneKernel {
  static_assert(sizeof(typename M::type) == 1);
  static constexpr int N = M::components;
  SharpenEngine* engine;
  int w;
  // neg_lut[i] | e << 16 for every byte i, made on the first row.
  mutable uint32_t both[256];
  mutable bool made;
  long stride() const { return padded_lanes(w); }
  uint16_t* row(unsigned char* slot, int k) const { return (uint16_t*)slot + k * stride() + kPad; }

  NRV_AVX2 static __m256i words16(__m256i lo, __m256i hi) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xd8);
  }

  NRV_AVX2 void transform(unsigned char* slot, const uint8_t* s, const uint8_t*) const {
    const int* pos = engine->plugin->pos_lut;
    const int* neg_lut = engine->plugin->neg_lut;
    if (!made) {
      for (int i = 0; i < 256; i++) both[i] = (uint32_t)neg_lut[i] | (uint32_t)(pos[i] + 4 + neg_lut[i]) << 16;
      made = true;
    }
    uint16_t* neg = row(slot, 0);
    uint16_t* e = row(slot, 1);
    uint16_t* h = row(slot, 2);
    const long lanes = (long)w * N;
    const __m256i low = _mm256_set1_epi32(0xffff);
    long j = 0;
    const SharpenMain* plugin = engine->plugin;
    if (plugin->reckoned) {
      // Every sum below fits 16 bits: pos and e do (narrow tables), and
      // pos - 8 i is 0 or more.
      const __m256i qs = _mm256_set1_epi16((short)plugin->reckon_q), rs = _mm256_set1_epi16((short)plugin->reckon_r);
      const __m256i ms = _mm256_set1_epi16((short)(uint16_t)plugin->reckon_m), four = _mm256_set1_epi16(4);
      const __m128i by = _mm_cvtsi32_si128(plugin->reckon_shift);
      for (; j + 16 <= lanes; j += 16) {
        const __m256i i = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(s + j)));
        const __m256i quotient = _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_mullo_epi16(i, rs), ms), by);
        const __m256i p = _mm256_add_epi16(_mm256_mullo_epi16(i, qs), quotient);
        const __m256i n = _mm256_srli_epi16(_mm256_add_epi16(_mm256_sub_epi16(p, _mm256_slli_epi16(i, 3)), four), 3);
        _mm256_storeu_si256((__m256i*)(neg + j), n);
        _mm256_storeu_si256((__m256i*)(e + j), _mm256_add_epi16(_mm256_add_epi16(p, four), n));
      }
    }
    for (; j + 16 <= lanes; j += 16) {
      const __m256i v0 = _mm256_i32gather_epi32((const int*)both, _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(s + j))), 4);
      const __m256i v1 =
          _mm256_i32gather_epi32((const int*)both, _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(s + j + 8))), 4);
      _mm256_storeu_si256((__m256i*)(neg + j), words16(_mm256_and_si256(v0, low), _mm256_and_si256(v1, low)));
      _mm256_storeu_si256((__m256i*)(e + j), words16(_mm256_srli_epi32(v0, 16), _mm256_srli_epi32(v1, 16)));
    }
    for (; j < lanes; j++) neg[j] = (uint16_t)both[s[j]], e[j] = (uint16_t)(both[s[j]] >> 16);
    // h of the lanes of pixels 1 .. w - 2, the only ones the filter reads.
    const long end = lanes - N;
    j = N;
    for (; j + 16 <= end; j += 16) {
      const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_loadu_si256((const __m256i*)(neg + j - N)),
                                                            _mm256_loadu_si256((const __m256i*)(neg + j))),
                                           _mm256_loadu_si256((const __m256i*)(neg + j + N)));
      _mm256_storeu_si256((__m256i*)(h + j), sum);
    }
    for (; j < end; j++) h[j] = (uint16_t)(neg[j - N] + neg[j] + neg[j + N]);
  }

  NRV_AVX2 void filter(unsigned char* above, unsigned char* centre, unsigned char* below, const uint8_t* src,
                       uint8_t* dst, uint8_t*) const {
    if (w < 3) {
      if (dst != src) memcpy(dst, src, (size_t)w * N);
      return;
    }
    if (dst != src) {
      memcpy(dst, src, N);
      memcpy(dst + (size_t)(w - 1) * N, src + (size_t)(w - 1) * N, N);
    }
    const uint16_t* e = row(centre, 1);
    const uint16_t* ha = row(above, 2);
    const uint16_t* hc = row(centre, 2);
    const uint16_t* hb = row(below, 2);
    const long end = (long)(w - 1) * N;
    // The lanes of the alpha component keep the source's.
    const __m256i keep = N == 4 ? _mm256_set1_epi64x((long long)0xffff000000000000ull) : _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi16(255);
    long j = N;
    for (; j + 16 <= end; j += 16) {
      auto at = [j](const uint16_t* r) NRV_AVX2 { return _mm256_loadu_si256((const __m256i*)(r + j)); };
      __m256i v = _mm256_subs_epu16(_mm256_subs_epu16(_mm256_subs_epu16(at(e), at(ha)), at(hc)), at(hb));
      v = _mm256_min_epu16(_mm256_srli_epi16(v, 3), top);
      v = _mm256_blendv_epi8(v, _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(src + j))), keep);
      _mm_storeu_si128((__m128i*)(dst + j),
                       _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xd8)));
    }
    for (; j < end; j++) {
      if (N == 4 && j % 4 == 3) {
        dst[j] = src[j];
        continue;
      }
      const int v = (int)e[j] - ha[j] - hc[j] - hb[j];
      dst[j] = (uint8_t)(v < 0 ? 0 : std::min(v >> 3, 255));
    }
  }
};

#endif

}  // namespace

// Rows 1 .. m - 2 of the field through the kernel, each source row
// transformed once into the slot ring (row i in slot i % 3).  Row i + 1 is
// transformed before row i is written, and a written row is never read
// again, so the source may be the frame written.
template <class M, class Kernel>
void SharpenEngine::filter_field(int w, int m) {
  using T = typename M::type;
  const int step = plugin->row_step;
  Kernel kernel{this, w};
  auto source = [&](int i) { return (const T*)src_frame->get_row(first_row + i * step); };
  auto target = [&](int i) { return (T*)dst_frame->get_row(first_row + i * step); };
  const bool horizontal = plugin->config.horizontal != 0;
  const int last = m - 1;
  kernel.transform(slots[0], source(0), nullptr);
  kernel.transform(slots[1], source(1), nullptr);
  for (int i = 1; i < last; i++) {
    // The vector kernels fetch the next rows into the cache as they go.
    kernel.transform(slots[(i + 1) % 3], source(i + 1), i + 1 < last ? source(i + 2) : nullptr);
    unsigned char* centre = slots[i % 3];
    kernel.filter(horizontal ? centre : slots[(i - 1) % 3], centre,
                  horizontal ? centre : slots[(i + 1) % 3], source(i), target(i),
                  i + 1 < last ? target(i + 1) : nullptr);
  }
}

// The field's rows: those between the first and the last are filtered; the
// rest are the source's.  Into another frame every row is written, what is
// not filtered copied, so that the result is that of filtering a copy of the
// source in place.
template <class M>
void SharpenEngine::process_model() {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = std::min(dst_frame->get_w(), src_frame->get_w());
  const int h = std::min(dst_frame->get_h(), src_frame->get_h());
  const int step = plugin->row_step;
  if (first_row >= h || w > width) return;
  const int m = (h - first_row + step - 1) / step;
  const size_t bytes = (size_t)w * N * sizeof(T);
  auto copy_row = [&](int i) {
    unsigned char* d = dst_frame->get_row(first_row + i * step);
    const unsigned char* s = src_frame->get_row(first_row + i * step);
    if (d != s) memmove(d, s, bytes);
  };
  if (m < 3) {
    for (int i = 0; i < m; i++) copy_row(i);
    return;
  }
  copy_row(0);
  copy_row(m - 1);

  void (SharpenEngine::*field)(int, int) = &SharpenEngine::filter_field<M, PixelKernel<M>>;
#ifdef NRV_HAVE_AVX512_PATHS
  if (plugin->use_vector == 1 && yuv_vector512_usable()) {
    if constexpr (M::is_float) field = &SharpenEngine::filter_field<M, FloatKernel<N>>;
    else if constexpr (sizeof(T) == 1) {
      if (plugin->narrow_tables) field = &SharpenEngine::filter_field<M, NarrowKernel<N>>;
      else if (plugin->vector_tables) field = &SharpenEngine::filter_field<M, WideKernel<N>>;
    }
  }
#endif
#if NRV_HAVE_AVX2_PATHS
  // The 256-bit kernel wherever no 512-bit one was taken.
  if (plugin->use_vector && field == &SharpenEngine::filter_field<M, PixelKernel<M>> && avx2_usable()) {
    field = &SharpenEngine::filter_field<M, LaneKernel<M>>;
    if constexpr (sizeof(T) == 1 && !M::is_float)
      if (plugin->narrow_tables) field = &SharpenEngine::filter_field<M, NarrowLaneKernel<M>>;
  }
#endif
  (this->*field)(w, m);
}

void SharpenEngine::run() {
  while (true) {
    input_lock->lock("SharpenEngine::run");
    if (done) {
      output_lock->unlock();
      return;
    }
    cmodel_dispatch(src_frame->get_color_model(),
                    [&](auto model) { process_model<decltype(model)>(); });
    output_lock->unlock();
  }
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new SharpenMain(server); }

SharpenMain::SharpenMain(PluginServer* server) : PluginVClient(server) { config.reset(0); }

SharpenMain::~SharpenMain() {
  if (engines) {
    for (int i = 0; i < total_engines; i++) delete engines[i];
    delete[] engines;
  }
}

const char* SharpenMain::plugin_title() { return "Sharpen"; }

int SharpenMain::is_realtime() { return 1; }

PluginClientWindow* SharpenMain::new_window() { return new SharpenWindow(this); }

int SharpenMain::load_configuration() { return load_interpolated_configuration(this, config); }

void SharpenMain::update_gui() {
  load_configuration();
  if (!thread || !thread->window) return;
  SharpenWindow* window = static_cast<SharpenWindow*>(thread->window);
  window->lock_window("SharpenMain::update_gui");
  window->update_gui(0);
  window->unlock_window();
}

void SharpenMain::refresh_legacy_gui() {
  if (!thread || !thread->window) return;
  static_cast<SharpenWindow*>(thread->window)->update_gui(0);
}

void SharpenMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("SHARPNESS");
  output.tag.set_property("VALUE", config.sharpness);
  output.tag.set_property("INTERLACE", config.interlace);
  output.tag.set_property("HORIZONTAL", config.horizontal);
  output.tag.set_property("LUMINANCE", config.luminance);
  output.append_tag();
  output.tag.set_title("/SHARPNESS");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void SharpenMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("SHARPNESS")) continue;
    config.sharpness = input.tag.get_property("VALUE", config.sharpness);
    config.interlace = input.tag.get_property("INTERLACE", config.interlace);
    config.horizontal = input.tag.get_property("HORIZONTAL", config.horizontal);
    config.luminance = input.tag.get_property("LUMINANCE", config.luminance);
  }
  // "nan" would pass both limits and reach the tables' integer conversion.
  config.sharpness = keyframe_setting(config.sharpness, 0, 100, 0);
}

float SharpenMain::frame_sharpness() const { return keyframe_setting(config.sharpness, 0, 100, 0); }

void SharpenMain::get_luts(int* pos, int* neg, int color_model) {
  const int vmax = KT_CModels::calculate_max(color_model);
  int c = (int)(100.0f - frame_sharpness());
  if (config.horizontal) c /= 2;
  if (c <= 0) c = 1;
  for (int i = 0; i <= vmax && i < 0x10000; i++) {
    pos[i] = (800 * i) / c;
    neg[i] = (pos[i] - 8 * i + 4) >> 3;
  }
}

void SharpenMain::make_vector_tables() {
  pos_step = pos_lut[255] / 255;
  bool fits = pos_step >= 8;
  int most_e = 0, most_neg = 0;
  for (int i = 0; i < 256 && fits; i++) {
    const int rest = pos_lut[i] - pos_step * i;
    fits = rest >= 0 && rest <= 255 && neg_lut[i] == (pos_lut[i] - 8 * i + 4) >> 3;
    pos_rest[i] = (uint8_t)rest;
    most_e = std::max(most_e, pos_lut[i] + 4 + neg_lut[i]);
    most_neg = std::max(most_neg, neg_lut[i]);
  }
  vector_tables = fits;
  // pos + 4 + neg and nine neg entries within 16 bits: sharpness up to 96,
  // or 92 horizontally.
  narrow_tables = fits && most_e <= 0xffff && 9L * most_neg <= 0xffff;
  // The reckoning of the 256-bit filter: c from the tables' first and last
  // entries, then the multiplier and shift of the division by it, each
  // candidate checked against every byte's entries.
  reckoned = false;
  auto reckons_all = [this]() {
    for (int i = 0; i < 256; i++) {
      const int64_t pos =
          (int64_t)reckon_q * i + ((((int64_t)reckon_r * i * reckon_m) >> 16) >> reckon_shift);
      const int64_t neg = (pos - 8 * i + 4) >> 3;
      if (reckon_r * i > 0xffff || pos - 8 * i < 0 || pos + 4 + neg > 0xffff || pos != pos_lut[i] ||
          neg != neg_lut[i])
        return false;
    }
    return true;
  };
  for (int c = 1; c <= 800 && narrow_tables && !reckoned; c++) {
    if (pos_lut[255] != 800 * 255 / c || pos_lut[1] != 800 / c) continue;
    reckon_q = 800 / c, reckon_r = 800 % c;
    for (reckon_shift = 0; reckon_shift < 16 && !reckoned; reckon_shift++) {
      reckon_m = (int)(((1L << (16 + reckon_shift)) + c - 1) / c);
      if (reckon_m <= 0xffff) reckoned = reckons_all();
      if (reckoned) return;
    }
  }
}

// -- parameters by name ----------------------------------------------------------------

const char* sharpen_gettext(const char* text) { return nrv_gettext(text); }

PluginParamSet sharpen_describe(double sharpness, int interlace, int horizontal, int luminance,
                                const char* (*translate)(const char*)) {
  if (!translate) translate = plugin_param_no_translation;
  PluginParamSet set;
  set.params.push_back(
      PluginParamDesc::number("sharpness", translate("Sharpness"), sharpness, 0, 100, 0));
  set.params.push_back(
      PluginParamDesc::boolean("interlace", translate("Interlace"), interlace != 0, false));
  set.params.push_back(
      PluginParamDesc::boolean("horizontal", translate("Horizontal only"), horizontal != 0, false));
  set.params.push_back(
      PluginParamDesc::boolean("luminance", translate("Luminance only"), luminance != 0, false));

  PluginControlDesc slider("slider", translate("Sharpness"), "Sharpen");
  slider.params.push_back("sharpness");
  slider.hints = "decimals=0;step=1;low=Soft;high=Sharp";
  set.controls.push_back(slider);
  const char* names[3] = {"interlace", "horizontal", "luminance"};
  const char* labels[3] = {"Interlace", "Horizontal only", "Luminance only"};
  for (int i = 0; i < 3; i++) {
    PluginControlDesc box("checkbox", translate(labels[i]), "Options");
    box.params.push_back(names[i]);
    set.controls.push_back(box);
  }
  PluginControlDesc reset("action", translate("Reset"), "");
  reset.params.push_back("reset");
  set.controls.push_back(reset);
  PluginControlDesc defaults("action", translate("Default"), "");
  defaults.params.push_back("default_settings");
  set.controls.push_back(defaults);
  return set;
}

int SharpenMain::describe_params(PluginParamSet& set) {
  PluginParamSet described = sharpen_describe(config.sharpness, config.interlace,
                                              config.horizontal, config.luminance, sharpen_gettext);
  set.params = std::move(described.params);
  set.controls = std::move(described.controls);
  return 1;
}

int SharpenMain::set_param(const std::string& name, const std::string& value,
                           std::string& error) {
  if (name == "sharpness") {
    config.sharpness = (float)plugin_param_float_in_range(value, 0, 100);
  } else if (name == "interlace") {
    config.interlace = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "horizontal") {
    config.horizontal = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "luminance") {
    config.luminance = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "reset") {
    config.reset(0);
  } else if (name == "default_settings") {
    config.reset(10);
  } else {
    error = plugin_param_unknown("Sharpen", name);
    return -1;
  }
  refresh_legacy_gui();
  return 0;
}

// -- frame step -------------------------------------------------------------------------

int SharpenMain::process_realtime(VFrame* input, VFrame* output) {
  this->input = input;
  this->output = output;
  load_configuration();
  if (!engines) {
    total_engines = get_project_smp() >= 2 ? 2 : 1;
    engines = new SharpenEngine*[total_engines];
    for (int i = 0; i < total_engines; i++) {
      engines[i] = new SharpenEngine(this);
      engines[i]->start();
    }
  }
  get_luts(pos_lut, neg_lut, input->get_color_model());
  vector_tables = narrow_tables = false;
  if (KT_CModels::calculate_max(input->get_color_model()) == 255) make_vector_tables();
  const bool distinct = output->get_rows()[0] != input->get_rows()[0];
  if (frame_sharpness() == 0) {
    if (distinct) output->copy_from(input);
    return 0;
  }
  row_step = config.interlace ? 2 : 1;
  // The engines read the input and write every pixel of the output, which
  // comes out as the input copied and sharpened in place; a frame of
  // another size or model is copied first and sharpened in place.
  VFrame* source = output;
  if (distinct) {
    if (input->get_w() == output->get_w() && input->get_h() == output->get_h() &&
        input->get_color_model() == output->get_color_model() &&
        cmodel_in(input->get_color_model()))
      source = input;
    else
      output->copy_from(input);
  }
  for (int i = 0; i < total_engines; i++) engines[i]->grow_to(output->get_w());
  for (int base = 0; base < row_step; base += total_engines) {
    int started = 0;
    for (int j = 0; j < total_engines && base + j < row_step; j++, started++)
      engines[j]->start_process_frame(output, source, base + j);
    for (int j = 0; j < started; j++) engines[j]->wait_process_frame();
  }
  return 0;
}

// -- window ------------------------------------------------------------------------------

SharpenWindow::SharpenWindow(SharpenMain* client)
    : PluginClientWindow(client, kt_xs(420), kt_ys(190), kt_xs(420), kt_ys(190), 0),
      client(client) {}

// The toolkit deletes the widgets.
SharpenWindow::~SharpenWindow() {}

int SharpenWindow::create_objects() {
  const int m = kt_xs(10), t = kt_ys(10), s = kt_ys(30);
  const int y = 2 * t;
  add_subwindow(new KT_Title(m, y, _("Sharpness:"), MEDIUMFONT, -1));
  sharpen_text = new SharpenText(client, this, m + kt_xs(80), y);
  sharpen_text->create_objects();
  sharpen_slider = add_subwindow(new SharpenSlider(client, this, kt_xs(180), y, kt_xs(200)));
  sharpen_clr =
      add_subwindow(new SharpenClr(client, this, kt_xs(180) + sharpen_slider->get_w() + m, y));
  sharpen_interlace = add_subwindow(new SharpenInterlace(client, m, y + s));
  sharpen_horizontal = add_subwindow(new SharpenHorizontal(client, m, y + 2 * s));
  sharpen_luminance = add_subwindow(new SharpenLuminance(client, m, y + 3 * s));
  const int bar_y = y + kt_ys(40) + 3 * s;
  bar = add_subwindow(new KT_Bar(m, bar_y, get_w() - 2 * m));
  sharpen_reset = add_subwindow(new SharpenReset(client, this, m, t + bar_y));
  sharpen_default = add_subwindow(new SharpenDefaultSettings(
      client, this, get_w() - m - kt_xs(100), t + bar_y, kt_xs(100)));
  show_window(1);
  flush();
  return 0;
}

void SharpenWindow::update_gui(int which) {
  SharpenConfig& config = client->config;
  const int64 shown = (int64)config.sharpness;
  sharpen_text->update(shown);
  sharpen_slider->update(shown);
  if (which == 1) return;
  sharpen_interlace->update(config.interlace);
  sharpen_horizontal->update(config.horizontal);
  sharpen_luminance->update(config.luminance);
}

SharpenText::SharpenText(SharpenMain* client, SharpenWindow* gui, int x, int y)
    : KT_TumbleTextBox(gui, client->config.sharpness, 0.0f, 100.0f, x, y, kt_xs(60), 0),
      client(client),
      gui(gui) {
  set_increment(1);
}

int SharpenText::handle_event() {
  long value = strtol(get_text(), nullptr, 10);
  value = value < 0 ? 0 : (value > 100 ? 100 : value);
  client->config.sharpness = (float)value;
  gui->sharpen_slider->update((int64)value);
  client->send_configure_change();
  return 1;
}

SharpenSlider::SharpenSlider(SharpenMain* client, SharpenWindow* gui, int x, int y, int w)
    : KT_ISlider(x, y, 0, w, w, 0, 100, (int64)client->config.sharpness),
      client(client),
      gui(gui) {
  enable_show_value(0);
}

int SharpenSlider::handle_event() {
  client->config.sharpness = (float)get_value();
  gui->sharpen_text->update((int64)get_value());
  client->send_configure_change();
  return 1;
}

SharpenClr::SharpenClr(SharpenMain* client, SharpenWindow* gui, int x, int y)
    : KT_Button(x, y, client->get_theme()->get_image_set("reset_button", 1)),
      client(client),
      gui(gui) {}

int SharpenClr::handle_event() {
  client->config.reset(1);
  gui->update_gui(1);
  client->send_configure_change();
  return 1;
}

SharpenSwitch::SharpenSwitch(SharpenMain* client, int* field, int x, int y, const char* text)
    : KT_CheckBox(x, y, *field, text, MEDIUMFONT, -1), client(client), field(field) {}

int SharpenSwitch::handle_event() {
  *field = get_value();
  client->send_configure_change();
  return 1;
}

SharpenInterlace::SharpenInterlace(SharpenMain* client, int x, int y)
    : SharpenSwitch(client, &client->config.interlace, x, y, _("Interlace")) {}
SharpenHorizontal::SharpenHorizontal(SharpenMain* client, int x, int y)
    : SharpenSwitch(client, &client->config.horizontal, x, y, _("Horizontal only")) {}
SharpenLuminance::SharpenLuminance(SharpenMain* client, int x, int y)
    : SharpenSwitch(client, &client->config.luminance, x, y, _("Luminance only")) {}

SharpenReset::SharpenReset(SharpenMain* client, SharpenWindow* gui, int x, int y)
    : KT_GenericButton(x, y, _("Reset"), nullptr, -1), client(client), gui(gui) {}

int SharpenReset::handle_event() {
  client->config.reset(0);
  gui->update_gui(0);
  client->send_configure_change();
  return 1;
}

SharpenDefaultSettings::SharpenDefaultSettings(SharpenMain* client, SharpenWindow* gui, int x,
                                               int y, int w)
    : KT_GenericButton(x, y, w, _("Default"), nullptr), client(client), gui(gui) {}

int SharpenDefaultSettings::handle_event() {
  client->config.reset(10);
  gui->update_gui(10);
  client->send_configure_change();
  return 1;
}
