#include "spinblur.h"

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "vectorforms.h"
#include "vframe.h"
#include "yuvvector512.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// A weighted sum plus 0.5, truncated toward zero, held to the range of int
// (no number: 0).
int add_half_truncate(double sum) {
  const double v = sum + 0.5;
  if (!(v == v)) return 0;
  if (v <= (double)INT_MIN) return INT_MIN;
  if (v >= (double)INT_MAX) return INT_MAX;
  return (int)v;
}

const double kPi = 3.141592653589793;

}  // namespace

// -- configuration --------------------------------------------------------------

SpinBlurConfig::SpinBlurConfig() { reset(10); }

void SpinBlurConfig::reset(int which) {
  switch (which) {
    case 0:
      X = Y = 50;
      STEPS = 1;
      ANGLE = 0;
      R = G = B = A = 1;
      break;
    case 1:
      X = 50;
      break;
    case 2:
      Y = 50;
      break;
    case 3:
      ANGLE = 0;
      break;
    case 4:
      STEPS = 1;
      break;
    default:
      X = Y = 50;
      STEPS = 10;
      ANGLE = 33;
      R = G = B = A = 1;
      break;
  }
}

int SpinBlurConfig::equivalent(SpinBlurConfig& that) {
  return X == that.X && Y == that.Y && STEPS == that.STEPS && ANGLE == that.ANGLE &&
         R == that.R && G == that.G && B == that.B && A == that.A;
}

void SpinBlurConfig::copy_from(SpinBlurConfig& that) {
  X = that.X;
  Y = that.Y;
  STEPS = that.STEPS;
  ANGLE = that.ANGLE;
  R = that.R;
  G = that.G;
  B = that.B;
  A = that.A;
}

void SpinBlurConfig::interpolate(SpinBlurConfig& prev, SpinBlurConfig& next, int64 prev_position,
                                 int64 next_position, int64 current_position) {
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  X = add_half_truncate((double)prev.X * w.prev + (double)next.X * w.next);
  Y = add_half_truncate((double)prev.Y * w.prev + (double)next.Y * w.next);
  STEPS = add_half_truncate((double)prev.STEPS * w.prev + (double)next.STEPS * w.next);
  ANGLE = add_half_truncate((double)prev.ANGLE * w.prev + (double)next.ANGLE * w.next);
  R = prev.R;
  G = prev.G;
  B = prev.B;
  A = prev.A;
}

// -- rendering ----------------------------------------------------------------------

int spinblur_frame_steps(int steps) { return std::clamp(steps, 1, 100); }

int spinblur_frame_centre(int percent) { return std::clamp(percent, -1000000, 1000000); }

namespace {

// What every pixel of a frame shares.
struct SpinFrame {
  int w = 0, h = 0;
  int64_t cx = 0, cy = 0;
  int steps = 1, factor = 0;
  double half = 0, increment = 0;
  // The sine and cosine of the increment.
  double turn_sine = 0, turn_cosine = 1;
  // The sine and cosine of half.
  double half_sine = 0, half_cosine = 1;
  int on[4] = {};
  // The distance in bytes between one row and the next when all rows are
  // that far apart (and below 2^31), else 0.
  int64_t stride = 0;
};

SpinFrame spin_frame(const VFrame* input, const VFrame* output, const SpinBlurConfig& config) {
  SpinFrame f;
  f.w = output->get_w(), f.h = output->get_h();
  f.cx = (int64_t)f.w * spinblur_frame_centre(config.X) / 100;
  f.cy = (int64_t)f.h * spinblur_frame_centre(config.Y) / 100;
  f.steps = spinblur_frame_steps(config.STEPS);
  f.factor = stepblur_factor(f.steps);
  f.half = ((double)config.ANGLE / 360.0) * kPi;
  f.increment = (((double)config.ANGLE / 360.0) * 2) * kPi / f.steps;
  f.turn_sine = std::sin(f.increment), f.turn_cosine = std::cos(f.increment);
  f.half_sine = std::sin(f.half), f.half_cosine = std::cos(f.half);
  f.on[0] = config.R, f.on[1] = config.G, f.on[2] = config.B, f.on[3] = config.A;
  unsigned char* const* rows = const_cast<VFrame*>(input)->get_rows();
  const int64_t stride = f.h > 1 ? rows[1] - rows[0] : 0;
  bool even = stride > 0 && stride < INT_MAX;
  for (int y = 2; even && y < f.h; y++) even = rows[y] - rows[y - 1] == stride;
  if (even) f.stride = stride;
  return f;
}

// The angle of the first sample of the pixel at dx, dy from the centre.
double spin_first_angle(const SpinFrame& f, int64_t dx, int64_t dy) {
  double theta;
  if (dy > 0) theta = std::atan((double)dx / (double)dy);
  else if (dy < 0) theta = std::atan((double)dx / (double)dy) + kPi;
  else theta = dx <= 0 ? 4.71238898038469 : 1.5707963267948966;
  return theta - f.half;
}

// The offsets from the centre of the sample at angle theta on the circle of
// radius r.
inline void spin_offsets(double theta, double r, int64_t& col, int64_t& row) {
  col = (int64_t)(std::sin(theta) * r);
  row = (int64_t)(std::cos(theta) * r);
}

// Adds a sample to a sum.  Where both are no number, a sum of 3-float
// pixels keeps its own and one of 4-float pixels takes the sample's
// (quieted): the bits this blur has always given, now held whatever order
// the compiler puts the operands of an addition in.
template <class M>
inline void spin_add(stepblur_cell_t<M>& sum, typename M::type sample) {
  if constexpr (!M::is_float) {
    sum += (stepblur_cell_t<M>)sample;
  } else if constexpr (M::components == 4) {
    sum = std::isnan(sample) ? sample + 0.0f : sum + sample;
  } else {
    sum = std::isnan(sum) ? sum : sum + sample;
  }
}

// The sums of the samples of the pixel at x, y, one step after the other:
// the reference form, for the row ends and for processors without the
// vector one.
template <class M>
void spin_pixel_sums(const SpinFrame& f, unsigned char* const* in_rows, int x, int y,
                     stepblur_cell_t<M>* sum) {
  using T = typename M::type;
  using S = stepblur_cell_t<M>;
  constexpr int N = M::components;
  constexpr S centre = (S)M::chroma_offset;
  const int64_t dx = x - f.cx, dy = y - f.cy;
  const double r = std::sqrt((double)(dx * dx + dy * dy));
  double theta = spin_first_angle(f, dx, dy);
  for (int c = 0; c < N; c++) sum[c] = 0;
  for (int k = 0; k < f.steps; k++) {
    int64_t col, row;
    spin_offsets(theta, r, col, row);
    col += f.cx, row += f.cy;
    if (col >= 0 && col < f.w && row >= 0 && row < f.h) {
      const T* p = (const T*)in_rows[row] + col * N;
      for (int c = 0; c < N; c++) spin_add<M>(sum[c], p[c]);
    } else if constexpr (M::is_yuv) {
      sum[1] += centre;
      sum[2] += centre;
    }
    theta += f.increment;
  }
}

template <class M>
void spin_store(const SpinFrame& f, const typename M::type* in, typename M::type* out,
                const stepblur_cell_t<M>* sum) {
  using T = typename M::type;
  for (int c = 0; c < M::components; c++)
    out[c] = f.on[c] ? (T)stepblur_average(sum[c], f.factor) : in[c];
}

#ifdef NRV_HAVE_AVX512_PATHS

// The largest angle the vector form takes; frames whose samples may turn
// further are left to the reference form.  (Below 32 the additions of the
// increment round by at most 2^-48 each.)
const double kSpinVectorAngle = 32;
// The most steps a frame takes (spinblur_frame_steps).
constexpr int kSpinMaxSteps = 100;

// The lanes whose product with the radius truncates to one whole number
// over the whole of [p - margin, p + margin]: there the product of the
// library's sine or cosine, which differs from the vector one by far less
// than the margin, truncates to the same number.
NRV_AVX512 inline __mmask8 spin_sure(__m512d p, __m512d margin) {
  const __m512d lo =
      _mm512_roundscale_pd(_mm512_sub_pd(p, margin), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m512d hi =
      _mm512_roundscale_pd(_mm512_add_pd(p, margin), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  return _mm512_cmp_pd_mask(lo, hi, _CMP_EQ_OQ);
}

// Where spin_samples8 finds component c of a sample: in the 32-bit word
// offset(c) bytes into the pixel, at bit shift(c).  The words lie inside
// the pixel; 8-bit pixels take one word for every component (3-byte ones
// are read as spin_samples8 says).
template <class M>
struct SpinWords {
  using T = typename M::type;
  static constexpr int N = M::components;
  static constexpr int offset(int c) {
    if constexpr (sizeof(T) == 1) return 0;
    const int o = c * (int)sizeof(T) / 4 * 4;
    return o + 4 <= N * (int)sizeof(T) ? o : N * (int)sizeof(T) - 4;
  }
  static constexpr int shift(int c) {
    if constexpr (sizeof(T) == 1) return 8 * c;
    return 8 * (c * (int)sizeof(T) - offset(c));
  }
};

// The sample offsets from the centre of eight pixels, step by step.
struct SpinOffsets {
  alignas(64) int64_t cols[kSpinMaxSteps][8], rows[kSpinMaxSteps][8];
};

// A row's corrections as spin_offsets8 meets them: learnt (appended to
// `bytes`) or read back (from `next` on).  A correction is one byte: the
// library's column less the vector one, plus 1, in bits 0-1 and the same of
// the row in bits 2-3.
struct SpinRowMemo {
  std::vector<uint8_t>* bytes = nullptr;
  size_t next = 0;
  // The lanes in doubt, a byte for every step of every block.
  std::vector<uint8_t>* doubts = nullptr;
  size_t next_doubt = 0;
  bool reading = false;
  // Learning: a correction beyond one either way, or more than `most`
  // bytes; the row is then not kept.
  bool failed = false;
  size_t most = 0;
};

// The offsets of pixels x0 .. x0 + 7 of row y, eight pixels a step.  The
// first sine and cosine come from the pixel's own: sin(t - half) and
// cos(t - half) with sin t = dx / r and cos t = dy / r, the later ones by
// turning the pair through the increment; the products with the radius
// and their truncations are the reference form's.  Where the vector sine
// or cosine could truncate otherwise, the reference form's angle (the same
// arc tangent, the same additions of the increment) and the library's sine
// and cosine, or the memo's correction of the vector offsets.
NRV_AVX512 void spin_offsets8(const SpinFrame& f, int x0, int y, SpinOffsets& o,
                              SpinRowMemo* memo) {
  const int64_t dy = y - f.cy;
  const __m512i dx = _mm512_sub_epi64(
      _mm512_add_epi64(_mm512_set1_epi64(x0), _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7)),
      _mm512_set1_epi64(f.cx));
  const __m512i dy2 = _mm512_set1_epi64(dy * dy);
  const __m512d r =
      _mm512_sqrt_pd(_mm512_cvtepi64_pd(_mm512_add_epi64(_mm512_mullo_epi64(dx, dx), dy2)));
  // 2^-30 of the radius.  The first sine and cosine lie within 1e-15 of
  // the true ones (|dx| and |dy| are below 2^53, the sum of two products
  // of at most r rounds by a few units of 2^-53 of r, the quotient by one
  // more), those of the reference form's first angle (the arc tangent, the
  // quarter turns and half added) within 2e-15 of them.  Step k's lie
  // within k x 1e-15 of those of first + k x increment, and the angle the
  // reference form reaches by k additions within k x 2^-48 of that.  With
  // the library's within 2^-53 of the true values, the two forms' sines
  // and cosines differ by under 5e-13 over 100 steps, their products with
  // the radius by under r x 5e-13 plus the products' rounding (r x 2^-53):
  // the margin is thousands of times that.
  const __m512d margin = _mm512_mul_pd(r, _mm512_set1_pd(1.0 / 1073741824.0));
  const __m512d turn_sine = _mm512_set1_pd(f.turn_sine), turn_cosine = _mm512_set1_pd(f.turn_cosine);
  const __m512d dxd = _mm512_cvtepi64_pd(dx), dyd = _mm512_set1_pd((double)dy);
  const __m512d half_sine = _mm512_set1_pd(f.half_sine), half_cosine = _mm512_set1_pd(f.half_cosine);
  // At the centre (r 0) every product is 0 whatever the pair.
  const __mmask8 away = _mm512_cmp_pd_mask(r, _mm512_setzero_pd(), _CMP_NEQ_OQ);
  __m512d sine = _mm512_maskz_div_pd(
      away, _mm512_sub_pd(_mm512_mul_pd(dxd, half_cosine), _mm512_mul_pd(dyd, half_sine)), r);
  __m512d cosine = _mm512_mask_div_pd(
      _mm512_set1_pd(1.0), away,
      _mm512_add_pd(_mm512_mul_pd(dyd, half_cosine), _mm512_mul_pd(dxd, half_sine)), r);
  // Without an increment every step's angle is the first: one step's
  // offsets serve them all.
  const int steps = f.increment == 0 ? 1 : f.steps;
  int64_t (*const cols)[8] = o.cols, (*const rows)[8] = o.rows;
  __mmask8 unsure[kSpinMaxSteps];
  __mmask8 lanes = 0;
  // The lanes in doubt at each step as a frame before found them, or
  // found now (and learnt).
  const uint8_t* known = nullptr;
  if (memo && memo->reading && memo->next_doubt + steps <= memo->doubts->size()) {
    known = memo->doubts->data() + memo->next_doubt;
    memo->next_doubt += steps;
  }
  for (int k = 0; k < steps; k++) {
    if (k) {
      const __m512d s = _mm512_fmadd_pd(sine, turn_cosine, _mm512_mul_pd(cosine, turn_sine));
      cosine = _mm512_fmsub_pd(cosine, turn_cosine, _mm512_mul_pd(sine, turn_sine));
      sine = s;
    }
    const __m512d ps = _mm512_mul_pd(sine, r), pc = _mm512_mul_pd(cosine, r);
    _mm512_store_si512(cols[k], _mm512_cvttpd_epi64(ps));
    _mm512_store_si512(rows[k], _mm512_cvttpd_epi64(pc));
    unsure[k] = known ? (__mmask8)known[k]
                      : (__mmask8) ~(spin_sure(ps, margin) & spin_sure(pc, margin));
    lanes |= unsure[k];
  }
  if (memo && !memo->reading && !memo->failed) {
    if (memo->doubts->size() + steps > memo->most)
      memo->failed = true;
    else
      for (int k = 0; k < steps; k++) memo->doubts->push_back(unsure[k]);
  }
  if (lanes) {
    alignas(64) double radii[8];
    _mm512_store_pd(radii, r);
    std::vector<uint8_t>* bytes = memo ? memo->bytes : nullptr;
    // The reference form's angles of the lanes in doubt, step by step;
    // worked out only where a correction is not known.
    double theta[8];
    int at = -1;
    const __m512i one = _mm512_set1_epi64(1), three = _mm512_set1_epi64(3);
    for (int k = 0; k < steps; k++) {
      const __mmask8 doubt = unsure[k];
      if (!doubt) continue;
      const int n = __builtin_popcount(doubt);
      if (known && memo->next + n <= bytes->size()) {
        // The step's corrections, one byte a lane in doubt in lane order.
        const __m512i b = _mm512_maskz_expand_epi64(
            doubt, _mm512_cvtepu8_epi64(_mm_maskz_loadu_epi8((__mmask16)((1u << n) - 1),
                                                             bytes->data() + memo->next)));
        memo->next += n;
        const __m512i dc = _mm512_sub_epi64(_mm512_and_si512(b, three), one);
        const __m512i dr = _mm512_sub_epi64(_mm512_and_si512(_mm512_srli_epi64(b, 2), three), one);
        const __m512i col = _mm512_load_si512(cols[k]), row = _mm512_load_si512(rows[k]);
        _mm512_store_si512(cols[k], _mm512_mask_add_epi64(col, doubt, col, dc));
        _mm512_store_si512(rows[k], _mm512_mask_add_epi64(row, doubt, row, dr));
        continue;
      }
      if (at < 0) {
        for (int i = 0; i < 8; i++)
          if (lanes >> i & 1) theta[i] = spin_first_angle(f, x0 + i - f.cx, dy);
        at = 0;
      }
      for (; at < k; at++)
        for (int i = 0; i < 8; i++)
          if (lanes >> i & 1) theta[i] += f.increment;
      for (int i = 0; doubt >> i; i++) {
        if (!(doubt >> i & 1)) continue;
        int64_t col, row;
        spin_offsets(theta[i], radii[i], col, row);
        if (memo && !memo->reading && !memo->failed) {
          const int64_t dc = col - cols[k][i] + 1, dr = row - rows[k][i] + 1;
          if (dc < 0 || dc > 2 || dr < 0 || dr > 2 || bytes->size() >= memo->most)
            memo->failed = true;
          else
            bytes->push_back((uint8_t)(dc | dr << 2));
        }
        cols[k][i] = col, rows[k][i] = row;
      }
    }
  }
  for (int k = steps; k < f.steps; k++) {
    _mm512_store_si512(cols[k], _mm512_load_si512(cols[0]));
    _mm512_store_si512(rows[k], _mm512_load_si512(rows[0]));
  }
}

// The sums of the eight pixels whose offsets o holds into sum[c][lane].
template <class M>
NRV_AVX512 void spin_samples8(const SpinFrame& f, unsigned char* const* in_rows,
                              const SpinOffsets& o, stepblur_cell_t<M> (*sum)[8]) {
  using T = typename M::type;
  using W = SpinWords<M>;
  constexpr int N = M::components;
  const int64_t (*const cols)[8] = o.cols, (*const rows)[8] = o.rows;
  const __m512i cx = _mm512_set1_epi64(f.cx), cy = _mm512_set1_epi64(f.cy);
  const __m512i w = _mm512_set1_epi64(f.w), h = _mm512_set1_epi64(f.h);
  const __m512i pixel = _mm512_set1_epi64(N * (int64_t)sizeof(T));
  // Rows evenly spaced: a sample's row found by a product, not a gather.
  const int64_t stride = f.stride;
  const __m512i stride_v = _mm512_set1_epi64(stride);
  const __m512i first_row = _mm512_set1_epi64((int64_t)(uintptr_t)in_rows[0]);
  __m256i isum[N];
  __m256 fsum[N];
#pragma GCC unroll 4
  for (int c = 0; c < N; c++) isum[c] = _mm256_setzero_si256(), fsum[c] = _mm256_setzero_ps();
  // 8-bit pixels: the sums of bytes 0 and 2 in the halves of `even`, of
  // bytes 1 and 3 in those of `odd` (at most 100 x 255, below 2^16).
  __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
  const __m256i low_bytes = _mm256_set1_epi32(0x00ff00ff);
  for (int k = 0; k < f.steps; k++) {
    const __m512i col = _mm512_add_epi64(cx, _mm512_load_si512(cols[k]));
    const __m512i row = _mm512_add_epi64(cy, _mm512_load_si512(rows[k]));
    const __mmask8 inside = _mm512_cmplt_epu64_mask(col, w) & _mm512_cmplt_epu64_mask(row, h);
    // Inside the frame row and column are below 2^31.
    const __m512i rows =
        stride ? _mm512_add_epi64(first_row, _mm512_mul_epi32(row, stride_v))
               : _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), inside, row,
                                             (const long long*)in_rows, 8);
    __m512i at = _mm512_add_epi64(rows, _mm512_mul_epi32(col, pixel));
    if constexpr (sizeof(T) == 1 && N == 3) {
      // The word ending with the pixel, or at the row's first column the
      // word starting with it (rows of one pixel never come here).
      const __mmask8 later = _mm512_cmpgt_epi64_mask(col, _mm512_setzero_si512());
      at = _mm512_mask_sub_epi64(at, later, at, _mm512_set1_epi64(1));
      const __m256i shift = _mm256_maskz_mov_epi32(later, _mm256_set1_epi32(8));
      const __m256i word = _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), inside, at,
                                                      nullptr, 1);
      const __m256i bytes = _mm256_srlv_epi32(word, shift);
      // Byte 3 is any (the next pixel's first at column 0); its sum, in
      // the top half of `odd`, is not used.
      even = _mm256_mask_add_epi32(even, inside, even, _mm256_and_si256(bytes, low_bytes));
      odd = _mm256_mask_add_epi32(odd, inside, odd,
                                  _mm256_and_si256(_mm256_srli_epi32(bytes, 8), low_bytes));
    } else if constexpr (sizeof(T) == 1) {
      const __m256i word = _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), inside, at,
                                                      nullptr, 1);
      even = _mm256_mask_add_epi32(even, inside, even, _mm256_and_si256(word, low_bytes));
      odd = _mm256_mask_add_epi32(odd, inside, odd,
                                  _mm256_and_si256(_mm256_srli_epi32(word, 8), low_bytes));
    } else if constexpr (M::is_float) {
      // Components 0 and 1 (and 2 and 3) as one 8-byte word of the pixel.
      const __m512i pair01 =
          _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), inside, at, nullptr, 1);
      __m256 samples[N];
      samples[0] = _mm256_castsi256_ps(_mm512_cvtepi64_epi32(pair01));
      samples[1] = _mm256_castsi256_ps(_mm512_cvtepi64_epi32(_mm512_srli_epi64(pair01, 32)));
      if constexpr (N == 4) {
        const __m512i pair23 = _mm512_mask_i64gather_epi64(
            _mm512_setzero_si512(), inside, _mm512_add_epi64(at, _mm512_set1_epi64(8)), nullptr, 1);
        samples[2] = _mm256_castsi256_ps(_mm512_cvtepi64_epi32(pair23));
        samples[3] = _mm256_castsi256_ps(_mm512_cvtepi64_epi32(_mm512_srli_epi64(pair23, 32)));
      } else {
        samples[2] = _mm512_mask_i64gather_ps(_mm256_setzero_ps(), inside,
                                              _mm512_add_epi64(at, _mm512_set1_epi64(8)), nullptr, 1);
      }
#pragma GCC unroll 4
      for (int c = 0; c < N; c++) {
        const __m256 v = samples[c];
        // As spin_add: the sample's no number or the sum's first.
        if constexpr (N == 4) {
          const __mmask8 odd = _mm256_cmp_ps_mask(v, v, _CMP_UNORD_Q);
          fsum[c] = _mm256_mask_add_ps(fsum[c], inside & ~odd, fsum[c], v);
          fsum[c] = _mm256_mask_add_ps(fsum[c], inside & odd, v, _mm256_setzero_ps());
        } else {
          const __mmask8 odd = _mm256_cmp_ps_mask(fsum[c], fsum[c], _CMP_UNORD_Q);
          fsum[c] = _mm256_mask_add_ps(fsum[c], inside & ~odd, fsum[c], v);
        }
      }
    } else {
      __m256i word = _mm256_setzero_si256();
#pragma GCC unroll 4
      for (int c = 0; c < N; c++) {
        if (c == 0 || W::offset(c) != W::offset(c - 1))
          word = _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), inside,
                                             _mm512_add_epi64(at, _mm512_set1_epi64(W::offset(c))),
                                             nullptr, 1);
        const __m256i v = _mm256_and_si256(_mm256_srli_epi32(word, W::shift(c)),
                                           _mm256_set1_epi32((int)M::max));
        isum[c] = _mm256_mask_add_epi32(isum[c], inside, isum[c], v);
      }
    }
    if constexpr (M::is_yuv && sizeof(T) == 1) {
      const __m256i centre = _mm256_set1_epi32(M::chroma_offset);
      even = _mm256_mask_add_epi32(even, (__mmask8)~inside, even, _mm256_slli_epi32(centre, 16));
      odd = _mm256_mask_add_epi32(odd, (__mmask8)~inside, odd, centre);
    } else if constexpr (M::is_yuv) {
      const __m256i centre = _mm256_set1_epi32(M::chroma_offset);
      isum[1] = _mm256_mask_add_epi32(isum[1], (__mmask8)~inside, isum[1], centre);
      isum[2] = _mm256_mask_add_epi32(isum[2], (__mmask8)~inside, isum[2], centre);
    }
  }
  if constexpr (sizeof(T) == 1) {
    const __m256i low_half = _mm256_set1_epi32(0xffff);
    isum[0] = _mm256_and_si256(even, low_half);
    isum[1] = _mm256_and_si256(odd, low_half);
    isum[2] = _mm256_srli_epi32(even, 16);
    if constexpr (N == 4) isum[3] = _mm256_srli_epi32(odd, 16);
  }
#pragma GCC unroll 4
  for (int c = 0; c < N; c++) {
    if constexpr (M::is_float) _mm256_storeu_ps((float*)sum[c], fsum[c]);
    else _mm256_storeu_si256((__m256i*)sum[c], isum[c]);
  }
}

// Rows y1..y2 (end excluded) from column 0 in blocks of eight; returns the
// columns done.  (Tiles of 16 x 64 or 32 x 32 pixels, to keep the samples
// of neighbouring rows in the cache, were no faster.)
template <class M>
NRV_AVX512 int spin_rows_vector(const SpinFrame& f, unsigned char* const* in_rows,
                                unsigned char* const* out_rows, int y1, int y2,
                                SpinBlurMemo* memo) {
  using T = typename M::type;
  using S = stepblur_cell_t<M>;
  constexpr int N = M::components;
  const int end = f.w / 8 * 8;
  for (int y = y1; y < y2; y++) {
    const T* in = (const T*)in_rows[y];
    T* out = (T*)out_rows[y];
    SpinRowMemo row_memo;
    SpinRowMemo* m = nullptr;
    if (memo && memo->states[y] != SpinBlurMemo::kNotKept) {
      m = &row_memo;
      m->bytes = &memo->rows[y];
      m->doubts = &memo->doubts[y];
      m->reading = memo->states[y] == SpinBlurMemo::kKnown;
      // Room for a few corrections a pixel; rows that need more are
      // worked out every frame.
      m->most = (size_t)16 * f.w + (size_t)f.steps * (f.w / 8);
      if (!m->reading) m->bytes->clear(), m->doubts->clear();
    }
    // The next block's offsets are worked out between this block's
    // samples and its averages, which wait for the samples to arrive.
    SpinOffsets offsets[2];
    if (end) spin_offsets8(f, 0, y, offsets[0], m);
    for (int x = 0, b = 0; x < end; x += 8, b ^= 1) {
      S sum[N][8];
      spin_samples8<M>(f, in_rows, offsets[b], sum);
      if (x + 8 < end) spin_offsets8(f, x + 8, y, offsets[b ^ 1], m);
      for (int i = 0; i < 8; i++) {
        S pixel[N];
        for (int c = 0; c < N; c++) pixel[c] = sum[c][i];
        spin_store<M>(f, in + (x + i) * N, out + (x + i) * N, pixel);
      }
    }
    if (m && !m->reading)
      memo->states[y] = m->failed ? SpinBlurMemo::kNotKept : SpinBlurMemo::kKnown;
  }
  return end;
}

#endif

#ifdef NRV_HAVE_AVX2_PATHS

// The 256-bit form: the same offsets and sums as spin_offsets8 and
// spin_samples8, eight pixels a block (the memo's bytes in the same order),
// in 32-bit numbers.  It takes frames whose pixels all lie within 2^30 of
// the centre either way (offsets, columns and rows then fit 32 bits) and
// whose rows are evenly spaced with every byte of the frame within 2^31 of
// the first row's start (a sample's place one 32-bit offset); others the
// per-pixel form.
struct SpinOffsets32 {
  alignas(32) int32_t cols[kSpinMaxSteps][8], rows[kSpinMaxSteps][8];
};

// Whether this frame's samples fit the 256-bit form's numbers.
bool spin_fits_32(const SpinFrame& f, int pixel_bytes) {
  const int64_t limit = (int64_t)1 << 30;
  if (f.stride <= 0) return false;
  if (std::llabs(f.cx) + f.w >= limit || std::llabs(f.cy) + f.h >= limit) return false;
  return f.stride * (f.h - 1) + (int64_t)f.w * pixel_bytes < ((int64_t)1 << 31);
}

// The four lanes' bits (1 a lane) whose product with the radius truncates
// to one whole number over the whole of [p - margin, p + margin]
// (spin_sure).
NRV_AVX2 inline int spin_sure4(__m256d p, __m256d margin) {
  const __m256d lo =
      _mm256_round_pd(_mm256_sub_pd(p, margin), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256d hi =
      _mm256_round_pd(_mm256_add_pd(p, margin), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  return _mm256_movemask_pd(_mm256_cmp_pd(lo, hi, _CMP_EQ_OQ));
}

// spin_offsets8 in two halves of four lanes.  The turns through the
// increment are a product and a sum each, not fused: they stray from the
// true sines and cosines by a few units of 2^-53 a step either way, far
// inside the margin, so that the lanes it leaves in doubt are worked out
// as in the reference form.  Which lanes those are differs from the
// 512-bit form's, so each form keeps its own rows in the memo.
NRV_AVX2 void spin_offsets8_avx2(const SpinFrame& f, int x0, int y, SpinOffsets32& o,
                                 SpinRowMemo* memo) {
  const int64_t dy = y - f.cy;
  alignas(32) double radii[8], dxs[8];
  for (int i = 0; i < 8; i++) {
    const int64_t dx = x0 + i - f.cx;
    dxs[i] = (double)dx;
    radii[i] = std::sqrt((double)(dx * dx + dy * dy));
  }
  const __m256d turn_sine = _mm256_set1_pd(f.turn_sine), turn_cosine = _mm256_set1_pd(f.turn_cosine);
  const __m256d half_sine = _mm256_set1_pd(f.half_sine), half_cosine = _mm256_set1_pd(f.half_cosine);
  const __m256d dyd = _mm256_set1_pd((double)dy);
  __m256d r[2], margin[2], sine[2], cosine[2];
  for (int h = 0; h < 2; h++) {
    r[h] = _mm256_load_pd(radii + 4 * h);
    const __m256d dxd = _mm256_load_pd(dxs + 4 * h);
    // 2^-30 of the radius, as in spin_offsets8.
    margin[h] = _mm256_mul_pd(r[h], _mm256_set1_pd(1.0 / 1073741824.0));
    // At the centre (r 0) every product is 0 whatever the pair.
    const __m256d away = _mm256_cmp_pd(r[h], _mm256_setzero_pd(), _CMP_NEQ_OQ);
    sine[h] = _mm256_and_pd(
        away, _mm256_div_pd(_mm256_sub_pd(_mm256_mul_pd(dxd, half_cosine), _mm256_mul_pd(dyd, half_sine)),
                            r[h]));
    cosine[h] = _mm256_blendv_pd(
        _mm256_set1_pd(1.0),
        _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(dyd, half_cosine), _mm256_mul_pd(dxd, half_sine)), r[h]),
        away);
  }
  const int steps = f.increment == 0 ? 1 : f.steps;
  int32_t (*const cols)[8] = o.cols, (*const rows)[8] = o.rows;
  uint8_t unsure[kSpinMaxSteps];
  unsigned lanes = 0;
  const uint8_t* known = nullptr;
  if (memo && memo->reading && memo->next_doubt + steps <= memo->doubts->size()) {
    known = memo->doubts->data() + memo->next_doubt;
    memo->next_doubt += steps;
  }
  for (int k = 0; k < steps; k++) {
    int sure = 0;
    __m128i col[2], row[2];
    for (int h = 0; h < 2; h++) {
      if (k) {
        const __m256d s =
            _mm256_add_pd(_mm256_mul_pd(sine[h], turn_cosine), _mm256_mul_pd(cosine[h], turn_sine));
        cosine[h] =
            _mm256_sub_pd(_mm256_mul_pd(cosine[h], turn_cosine), _mm256_mul_pd(sine[h], turn_sine));
        sine[h] = s;
      }
      const __m256d ps = _mm256_mul_pd(sine[h], r[h]), pc = _mm256_mul_pd(cosine[h], r[h]);
      col[h] = _mm256_cvttpd_epi32(ps);
      row[h] = _mm256_cvttpd_epi32(pc);
      sure |= (spin_sure4(ps, margin[h]) & spin_sure4(pc, margin[h])) << (4 * h);
    }
    _mm256_store_si256((__m256i*)cols[k], _mm256_set_m128i(col[1], col[0]));
    _mm256_store_si256((__m256i*)rows[k], _mm256_set_m128i(row[1], row[0]));
    unsure[k] = known ? known[k] : (uint8_t)~sure;
    lanes |= unsure[k];
  }
  if (memo && !memo->reading && !memo->failed) {
    if (memo->doubts->size() + steps > memo->most)
      memo->failed = true;
    else
      for (int k = 0; k < steps; k++) memo->doubts->push_back(unsure[k]);
  }
  if (lanes) {
    std::vector<uint8_t>* bytes = memo ? memo->bytes : nullptr;
    double theta[8];
    int at = -1;
    for (int k = 0; k < steps; k++) {
      const unsigned doubt = unsure[k];
      if (!doubt) continue;
      const int n = __builtin_popcount(doubt);
      if (known && memo->next + n <= bytes->size()) {
        // The step's corrections, one byte a lane in doubt in lane order.
        const uint8_t* b = bytes->data() + memo->next;
        memo->next += n;
        for (int i = 0; doubt >> i; i++) {
          if (!(doubt >> i & 1)) continue;
          cols[k][i] += (*b & 3) - 1;
          rows[k][i] += (*b >> 2 & 3) - 1;
          b++;
        }
        continue;
      }
      if (at < 0) {
        for (int i = 0; i < 8; i++)
          if (lanes >> i & 1) theta[i] = spin_first_angle(f, x0 + i - f.cx, dy);
        at = 0;
      }
      for (; at < k; at++)
        for (int i = 0; i < 8; i++)
          if (lanes >> i & 1) theta[i] += f.increment;
      for (int i = 0; doubt >> i; i++) {
        if (!(doubt >> i & 1)) continue;
        int64_t col, row;
        spin_offsets(theta[i], radii[i], col, row);
        if (memo && !memo->reading && !memo->failed) {
          const int64_t dc = col - cols[k][i] + 1, dr = row - rows[k][i] + 1;
          if (dc < 0 || dc > 2 || dr < 0 || dr > 2 || bytes->size() >= memo->most)
            memo->failed = true;
          else
            bytes->push_back((uint8_t)(dc | dr << 2));
        }
        cols[k][i] = (int32_t)col, rows[k][i] = (int32_t)row;
      }
    }
  }
  for (int k = steps; k < f.steps; k++) {
    _mm256_store_si256((__m256i*)cols[k], _mm256_load_si256((const __m256i*)cols[0]));
    _mm256_store_si256((__m256i*)rows[k], _mm256_load_si256((const __m256i*)rows[0]));
  }
}

// spin_samples8 with 32-bit places from the first row's start.
template <class M>
NRV_AVX2 void spin_samples8_avx2(const SpinFrame& f, const unsigned char* base,
                                 const SpinOffsets32& o, stepblur_cell_t<M> (*sum)[8]) {
  using T = typename M::type;
  using W = SpinWords<M>;
  constexpr int N = M::components;
  const __m256i cx = _mm256_set1_epi32((int)f.cx), cy = _mm256_set1_epi32((int)f.cy);
  const __m256i w = _mm256_set1_epi32(f.w), h = _mm256_set1_epi32(f.h);
  const __m256i none = _mm256_set1_epi32(-1);
  const __m256i pixel = _mm256_set1_epi32(N * (int)sizeof(T));
  const __m256i stride = _mm256_set1_epi32((int)f.stride);
  __m256i isum[N];
  __m256 fsum[N];
#pragma GCC unroll 4
  for (int c = 0; c < N; c++) isum[c] = _mm256_setzero_si256(), fsum[c] = _mm256_setzero_ps();
  // 8-bit pixels: the sums of bytes 0 and 2 in the halves of `even`, of
  // bytes 1 and 3 in those of `odd`.
  __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
  const __m256i low_bytes = _mm256_set1_epi32(0x00ff00ff);
  for (int k = 0; k < f.steps; k++) {
    const __m256i col = _mm256_add_epi32(cx, _mm256_load_si256((const __m256i*)o.cols[k]));
    const __m256i row = _mm256_add_epi32(cy, _mm256_load_si256((const __m256i*)o.rows[k]));
    const __m256i inside = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpgt_epi32(col, none), _mm256_cmpgt_epi32(w, col)),
        _mm256_and_si256(_mm256_cmpgt_epi32(row, none), _mm256_cmpgt_epi32(h, row)));
    // Lanes outside may wrap: they are not read.
    __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(row, stride), _mm256_mullo_epi32(col, pixel));
    if constexpr (sizeof(T) == 1 && N == 3) {
      // The word ending with the pixel, or at the row's first column the
      // word starting with it.
      const __m256i later = _mm256_cmpgt_epi32(col, _mm256_setzero_si256());
      at = _mm256_add_epi32(at, later);
      const __m256i shift = _mm256_and_si256(later, _mm256_set1_epi32(8));
      const __m256i word =
          _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), (const int*)base, at, inside, 1);
      const __m256i bytes = _mm256_srlv_epi32(word, shift);
      even = _mm256_add_epi32(even, _mm256_and_si256(bytes, low_bytes));
      odd = _mm256_add_epi32(odd, _mm256_and_si256(_mm256_srli_epi32(bytes, 8), low_bytes));
    } else if constexpr (sizeof(T) == 1) {
      const __m256i word =
          _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), (const int*)base, at, inside, 1);
      even = _mm256_add_epi32(even, _mm256_and_si256(word, low_bytes));
      odd = _mm256_add_epi32(odd, _mm256_and_si256(_mm256_srli_epi32(word, 8), low_bytes));
    } else if constexpr (M::is_float) {
      const __m256 in = _mm256_castsi256_ps(inside);
      // Components 0 and 1 (and 2 and 3) as one 8-byte word of the pixel,
      // four lanes a read, taken apart into eight lanes of each.
      const __m128i at_lo = _mm256_castsi256_si128(at), at_hi = _mm256_extracti128_si256(at, 1);
      const __m256i in_lo = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(inside));
      const __m256i in_hi = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(inside, 1));
      __m256 samples[N];
#pragma GCC unroll 2
      for (int c = 0; c + 1 < N; c += 2) {
        const __m128i o = _mm_set1_epi32(c * (int)sizeof(float));
        const __m256 lo = _mm256_castsi256_ps(_mm256_mask_i32gather_epi64(
            _mm256_setzero_si256(), (const long long*)base, _mm_add_epi32(at_lo, o), in_lo, 1));
        const __m256 hi = _mm256_castsi256_ps(_mm256_mask_i32gather_epi64(
            _mm256_setzero_si256(), (const long long*)base, _mm_add_epi32(at_hi, o), in_hi, 1));
        // Lanes 0, 1, 4, 5 | 2, 3, 6, 7, then in order.
        samples[c] = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, 0x88)), 0xd8));
        samples[c + 1] = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, 0xdd)), 0xd8));
      }
      if constexpr (N == 3)
        samples[2] = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), (const float*)base,
                                              _mm256_add_epi32(at, _mm256_set1_epi32(8)), in, 1);
#pragma GCC unroll 4
      for (int c = 0; c < N; c++) {
        const __m256 v = samples[c];
        // As spin_add: the sample's no number or the sum's first.
        if constexpr (N == 4) {
          const __m256 nan = _mm256_cmp_ps(v, v, _CMP_UNORD_Q);
          fsum[c] = _mm256_blendv_ps(fsum[c], _mm256_add_ps(fsum[c], v), _mm256_andnot_ps(nan, in));
          fsum[c] = _mm256_blendv_ps(fsum[c], _mm256_add_ps(v, _mm256_setzero_ps()),
                                     _mm256_and_ps(nan, in));
        } else {
          const __m256 nan = _mm256_cmp_ps(fsum[c], fsum[c], _CMP_UNORD_Q);
          fsum[c] = _mm256_blendv_ps(fsum[c], _mm256_add_ps(fsum[c], v), _mm256_andnot_ps(nan, in));
        }
      }
    } else {
      __m256i word = _mm256_setzero_si256();
#pragma GCC unroll 4
      for (int c = 0; c < N; c++) {
        if (c == 0 || W::offset(c) != W::offset(c - 1))
          word = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), (const int*)base,
                                             _mm256_add_epi32(at, _mm256_set1_epi32(W::offset(c))),
                                             inside, 1);
        const __m256i v = _mm256_and_si256(_mm256_srli_epi32(word, W::shift(c)),
                                           _mm256_set1_epi32((int)M::max));
        isum[c] = _mm256_add_epi32(isum[c], v);
      }
    }
    if constexpr (M::is_yuv && sizeof(T) == 1) {
      const __m256i centre = _mm256_set1_epi32(M::chroma_offset);
      even = _mm256_add_epi32(even, _mm256_andnot_si256(inside, _mm256_slli_epi32(centre, 16)));
      odd = _mm256_add_epi32(odd, _mm256_andnot_si256(inside, centre));
    } else if constexpr (M::is_yuv) {
      const __m256i centre = _mm256_set1_epi32(M::chroma_offset);
      isum[1] = _mm256_add_epi32(isum[1], _mm256_andnot_si256(inside, centre));
      isum[2] = _mm256_add_epi32(isum[2], _mm256_andnot_si256(inside, centre));
    }
  }
  if constexpr (sizeof(T) == 1) {
    const __m256i low_half = _mm256_set1_epi32(0xffff);
    isum[0] = _mm256_and_si256(even, low_half);
    isum[1] = _mm256_and_si256(odd, low_half);
    isum[2] = _mm256_srli_epi32(even, 16);
    if constexpr (N == 4) isum[3] = _mm256_srli_epi32(odd, 16);
  }
#pragma GCC unroll 4
  for (int c = 0; c < N; c++) {
    if constexpr (M::is_float) _mm256_storeu_ps((float*)sum[c], fsum[c]);
    else _mm256_storeu_si256((__m256i*)sum[c], isum[c]);
  }
}

// spin_store of eight pixels from their sums (sum[c][lane]), for 8-bit
// pixels: the averages eight lanes at a time (a sum of at most 100 x 255
// times the factor, at most 65536, fits 31 bits, so the 32-bit product is
// the 64-bit one), four-byte pixels put together and stored whole.
template <class M>
NRV_AVX2 void spin_store8_avx2(const SpinFrame& f, const typename M::type* in, typename M::type* out,
                               const int32_t (*sum)[8]) {
  constexpr int N = M::components;
  static_assert(sizeof(typename M::type) == 1, "8-bit pixels");
  const __m256i factor = _mm256_set1_epi32(f.factor);
  __m256i average[N];
  for (int c = 0; c < N; c++)
    average[c] = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_loadu_si256((const __m256i*)sum[c]), factor), 16);
  if constexpr (N == 4) {
    __m256i word = average[0];
    for (int c = 1; c < 4; c++) word = _mm256_or_si256(word, _mm256_slli_epi32(average[c], 8 * c));
    // The components switched off keep the input's bytes.
    const __m256i kept = _mm256_set1_epi32((f.on[0] ? 0 : 0xff) | (f.on[1] ? 0 : 0xff00) |
                                           (f.on[2] ? 0 : 0xff0000) | (f.on[3] ? 0 : (int)0xff000000));
    word = _mm256_or_si256(_mm256_andnot_si256(kept, word),
                           _mm256_and_si256(kept, _mm256_loadu_si256((const __m256i*)in)));
    _mm256_storeu_si256((__m256i*)out, word);
  } else {
    alignas(32) int32_t a[N][8];
    for (int c = 0; c < N; c++) _mm256_store_si256((__m256i*)a[c], average[c]);
    for (int i = 0; i < 8; i++)
      for (int c = 0; c < N; c++) out[i * N + c] = f.on[c] ? (uint8_t)a[c][i] : in[i * N + c];
  }
}

// The rows of a group and the columns of a tile the 256-bit form takes
// together: a tile's samples of a row lie along as many short arcs as there
// are steps, and the rows below it take the lines of those arcs again while
// they are still in the processor's nearest caches (a whole row's arcs
// reach more lines than those hold).  On a processor with 512 KB of
// second-level cache, groups of 64 to 256 rows and tiles of 64 or 128
// columns took the float frames of the bench in about two thirds of the
// time of whole rows; tiles of 32 columns lose more to the restarts of the
// offsets than they gain.
constexpr int kSpinGroupRows = 128, kSpinTileColumns = 64;

// spin_rows_vector with the 256-bit form's offsets and sums, a group of
// rows a tile of columns at a time (each row's blocks still in order, so
// that the memo's bytes come in the order they are learnt); its rows in
// the memo are marked as its own.
template <class M>
NRV_AVX2 int spin_rows_avx2(const SpinFrame& f, unsigned char* const* in_rows,
                            unsigned char* const* out_rows, int y1, int y2, SpinBlurMemo* memo) {
  using T = typename M::type;
  using S = stepblur_cell_t<M>;
  constexpr int N = M::components;
  const int end = f.w / 8 * 8;
  for (int g = y1; g < y2; g += kSpinGroupRows) {
    const int rows = std::min(kSpinGroupRows, y2 - g);
    SpinRowMemo row_memo[kSpinGroupRows];
    SpinRowMemo* m[kSpinGroupRows] = {};
    for (int j = 0; j < rows; j++) {
      const int y = g + j;
      if (!memo || memo->states[y] == SpinBlurMemo::kNotKept) continue;
      m[j] = &row_memo[j];
      m[j]->bytes = &memo->rows[y];
      m[j]->doubts = &memo->doubts[y];
      m[j]->reading = memo->states[y] == SpinBlurMemo::kKnown256;
      m[j]->most = (size_t)16 * f.w + (size_t)f.steps * (f.w / 8);
      if (!m[j]->reading) m[j]->bytes->clear(), m[j]->doubts->clear();
    }
    for (int tile = 0; tile < end; tile += kSpinTileColumns) {
      const int tile_end = std::min(tile + kSpinTileColumns, end);
      for (int j = 0; j < rows; j++) {
        const int y = g + j;
        const T* in = (const T*)in_rows[y];
        T* out = (T*)out_rows[y];
        // The next block's offsets are worked out between this block's
        // samples and its averages.
        SpinOffsets32 offsets[2];
        spin_offsets8_avx2(f, tile, y, offsets[0], m[j]);
        for (int x = tile, b = 0; x < tile_end; x += 8, b ^= 1) {
          S sum[N][8];
          spin_samples8_avx2<M>(f, in_rows[0], offsets[b], sum);
          if (x + 8 < tile_end) spin_offsets8_avx2(f, x + 8, y, offsets[b ^ 1], m[j]);
          if constexpr (sizeof(T) == 1) {
            spin_store8_avx2<M>(f, in + x * N, out + x * N, sum);
          } else {
            for (int i = 0; i < 8; i++) {
              S pixel[N];
              for (int c = 0; c < N; c++) pixel[c] = sum[c][i];
              spin_store<M>(f, in + (x + i) * N, out + (x + i) * N, pixel);
            }
          }
        }
      }
    }
    for (int j = 0; j < rows; j++)
      if (m[j] && !m[j]->reading)
        memo->states[g + j] = m[j]->failed ? SpinBlurMemo::kNotKept : SpinBlurMemo::kKnown256;
  }
  return end;
}

#endif

template <class M>
void render_model(const VFrame* input, VFrame* output, const SpinBlurConfig& config, int y1,
                  int y2, int use_vector, SpinBlurMemo* memo) {
  using T = typename M::type;
  using S = stepblur_cell_t<M>;
  constexpr int N = M::components;
  const SpinFrame f = spin_frame(input, output, config);
  unsigned char* const* in_rows = const_cast<VFrame*>(input)->get_rows();
  bool vector = false, vector256 = false;
#ifdef NRV_HAVE_AVX512_PATHS
  // 3-byte pixels are read as the word ending with them or, at a row's
  // first column, starting with them: rows of two pixels or more.
  const bool fits = std::fabs(f.half) + std::fabs(f.increment) * f.steps + 2 * kPi < kSpinVectorAngle &&
                    (sizeof(T) * N != 3 || f.w >= 2);
  vector = use_vector == 1 && yuv_vector512_usable() && fits;
  vector256 = !vector && use_vector && avx2_usable() && fits && spin_fits_32(f, N * (int)sizeof(T));
#else
  (void)use_vector, (void)memo, (void)vector256;
#endif
  int done = 0;
#ifdef NRV_HAVE_AVX512_PATHS
  if (vector) done = spin_rows_vector<M>(f, in_rows, output->get_rows(), y1, y2, memo);
  else if (vector256) done = spin_rows_avx2<M>(f, in_rows, output->get_rows(), y1, y2, memo);
#endif
  for (int y = y1; y < y2; y++) {
    const T* in = (const T*)in_rows[y];
    T* out = (T*)output->get_rows()[y];
    for (int x = done; x < f.w; x++) {
      S sum[N];
      spin_pixel_sums<M>(f, in_rows, x, y, sum);
      spin_store<M>(f, in + x * N, out + x * N, sum);
    }
  }
}

}  // namespace

void SpinBlurMemo::keep(int frame_w, int frame_h, const SpinBlurConfig& config) {
  if (fits(frame_w, frame_h, config)) return;
  w = frame_w, h = frame_h;
  cx = (int64)w * spinblur_frame_centre(config.X) / 100;
  cy = (int64)h * spinblur_frame_centre(config.Y) / 100;
  steps = spinblur_frame_steps(config.STEPS);
  angle = config.ANGLE;
  states.assign((size_t)std::max(h, 0), kUnknown);
  if (rows.size() < states.size()) rows.resize(states.size()), doubts.resize(states.size());
}

bool SpinBlurMemo::fits(int frame_w, int frame_h, const SpinBlurConfig& config) const {
  return frame_w == w && frame_h == h && cx == (int64)w * spinblur_frame_centre(config.X) / 100 &&
         cy == (int64)h * spinblur_frame_centre(config.Y) / 100 &&
         steps == spinblur_frame_steps(config.STEPS) && angle == config.ANGLE;
}

void spinblur_render(const VFrame* input, VFrame* output, const SpinBlurConfig& config, int y1,
                     int y2, int use_vector, SpinBlurMemo* memo) {
  if (memo && !memo->fits(output->get_w(), output->get_h(), config)) memo = nullptr;
  cmodel_dispatch(input->get_color_model(), [&](auto model) {
    render_model<decltype(model)>(input, output, config, y1, y2, use_vector, memo);
  });
}

// -- worker pool --------------------------------------------------------------------

SpinBlurEngine::SpinBlurEngine(SpinBlurMain* client, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), client(client) {}

void SpinBlurEngine::init_packages() { split_rows<SpinBlurPackage>(client->output->get_h()); }

LoadClient* SpinBlurEngine::new_client() { return new SpinBlurUnit(this, client); }

LoadPackage* SpinBlurEngine::new_package() { return new SpinBlurPackage; }

SpinBlurUnit::SpinBlurUnit(SpinBlurEngine* engine, SpinBlurMain* client)
    : LoadClient(engine), engine(engine), client(client) {}

void SpinBlurUnit::process_package(LoadPackage* package) {
  const SpinBlurPackage* p = static_cast<SpinBlurPackage*>(package);
  spinblur_render(client->input, client->output, client->config, p->row1, p->row2, 1,
                  &client->memo);
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new SpinBlurMain(server); }

SpinBlurMain::SpinBlurMain(PluginServer* server) : PluginVClient(server) {}

SpinBlurMain::~SpinBlurMain() {
  delete engine;
  delete temp_frame;
}

int SpinBlurMain::is_realtime() { return 1; }

const char* SpinBlurMain::plugin_title() { return "Radial Blur"; }

PluginClientWindow* SpinBlurMain::new_window() { return new SpinBlurWindow(this); }

int SpinBlurMain::load_configuration() { return load_interpolated_configuration(this, config); }

void SpinBlurMain::update_gui() {
  load_configuration();
  if (!thread || !thread->window) return;
  SpinBlurWindow* window = static_cast<SpinBlurWindow*>(thread->window);
  window->lock_window("SpinBlurMain::update_gui");
  window->update_gui(0);
  window->unlock_window();
}

void SpinBlurMain::refresh_legacy_gui() {
  if (!thread || !thread->window) return;
  static_cast<SpinBlurWindow*>(thread->window)->update_gui(0);
}

void SpinBlurMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("SPINBLUR");
  output.tag.set_property("X", config.X);
  output.tag.set_property("Y", config.Y);
  output.tag.set_property("ANGLE", config.ANGLE);
  output.tag.set_property("STEPS", config.STEPS);
  output.tag.set_property("R", config.R);
  output.tag.set_property("G", config.G);
  output.tag.set_property("B", config.B);
  output.tag.set_property("A", config.A);
  output.append_tag();
  output.tag.set_title("/SPINBLUR");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void SpinBlurMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("SPINBLUR")) continue;
    config.X = input.tag.get_property("X", config.X);
    config.Y = input.tag.get_property("Y", config.Y);
    config.ANGLE = input.tag.get_property("ANGLE", config.ANGLE);
    config.STEPS = input.tag.get_property("STEPS", config.STEPS);
    config.R = input.tag.get_property("R", config.R);
    config.G = input.tag.get_property("G", config.G);
    config.B = input.tag.get_property("B", config.B);
    config.A = input.tag.get_property("A", config.A);
  }
}

int SpinBlurMain::handle_opengl() { return 0; }

int SpinBlurMain::process_buffer(VFrame* frame, int64, double) {
  load_configuration();
  read_frame(frame, 0, get_source_position(), get_framerate(), get_use_opengl());
  if (get_use_opengl()) return run_opengl();
  if (!engine) engine = new SpinBlurEngine(this, get_project_smp() + 1, get_project_smp() + 1);
  output = frame;
  VFrame::keep_frame(temp_frame, frame->get_w(), frame->get_h(), frame->get_color_model());
  temp_frame->copy_from(frame);
  input = temp_frame;
  memo.keep(frame->get_w(), frame->get_h(), config);
  engine->process_packages();
  return 0;
}

// -- parameters by name ----------------------------------------------------------------

const char* spinblur_gettext(const char* text) { return nrv_gettext(text); }

PluginParamSet spinblur_describe(double x, double y, double angle, double steps, int r, int g,
                                 int b, int a, int naming, const char* (*translate)(const char*)) {
  if (!translate) translate = plugin_param_no_translation;
  PluginParamSet set;
  set.params.push_back(PluginParamDesc::number("x", translate("X"), x, 0, 100, 50));
  set.params.push_back(PluginParamDesc::number("y", translate("Y"), y, 0, 100, 50));
  set.params.push_back(PluginParamDesc::number("angle", translate("Angle"), angle, 0, 360, 0));
  set.params.push_back(PluginParamDesc::number("steps", translate("Steps"), steps, 1, 100, 1));
  const char* names[4] = {"r", "g", "b", "a"};
  const int values[4] = {r, g, b, a};
  for (int i = 0; i < 4; i++)
    set.params.push_back(PluginParamDesc::boolean(names[i], plugin_channel_label(i, naming, translate),
                                                  values[i] != 0, true));
  const char* sliders[4][3] = {
      {"x", "X", "Center"}, {"y", "Y", "Center"}, {"angle", "Angle", "Blur"}, {"steps", "Steps", "Blur"}};
  for (auto& s : sliders) {
    PluginControlDesc c("slider", translate(s[1]), s[2]);
    c.params.push_back(s[0]);
    c.hints = "decimals=0;step=1";
    set.controls.push_back(c);
  }
  for (int i = 0; i < 4; i++) {
    PluginControlDesc c("checkbox", plugin_channel_label(i, naming, translate), "Channel");
    c.params.push_back(names[i]);
    set.controls.push_back(c);
  }
  PluginControlDesc reset("action", translate("Reset"), "");
  reset.params.push_back("reset");
  set.controls.push_back(reset);
  PluginControlDesc defaults("action", translate("Default"), "");
  defaults.params.push_back("default_settings");
  set.controls.push_back(defaults);
  return set;
}

int SpinBlurMain::describe_params(PluginParamSet& set) {
  PluginParamSet described =
      spinblur_describe(config.X, config.Y, config.ANGLE, config.STEPS, config.R, config.G,
                        config.B, config.A, channel_naming(), spinblur_gettext);
  set.params = std::move(described.params);
  set.controls = std::move(described.controls);
  return 1;
}

int SpinBlurMain::set_param(const std::string& name, const std::string& value,
                            std::string& error) {
  if (name == "x") {
    config.X = plugin_param_int_in_range(value, 0, 100);
  } else if (name == "y") {
    config.Y = plugin_param_int_in_range(value, 0, 100);
  } else if (name == "angle") {
    config.ANGLE = plugin_param_int_in_range(value, 0, 360);
  } else if (name == "steps") {
    config.STEPS = plugin_param_int_in_range(value, 1, 100);
  } else if (name == "r") {
    config.R = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "g") {
    config.G = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "b") {
    config.B = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "a") {
    config.A = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "reset") {
    config.reset(0);
  } else if (name == "default_settings") {
    config.reset(10);
  } else {
    error = plugin_param_unknown("Radial Blur", name);
    return -1;
  }
  refresh_legacy_gui();
  return 0;
}

// -- window ------------------------------------------------------------------------------

SpinBlurWindow::SpinBlurWindow(SpinBlurMain* client)
    : PluginClientWindow(client, kt_xs(420), kt_ys(230), kt_xs(420), kt_ys(230), 0),
      client(client) {}

int SpinBlurWindow::create_objects() {
  SpinBlurConfig& c = client->config;
  const StepBlurRow rows[4] = {{"X:", &c.X, 0, 100},
                               {"Y:", &c.Y, 0, 100},
                               {"Angle:", &c.ANGLE, 0, 360},
                               {"Steps:", &c.STEPS, 1, 100}};
  int* const switches[4] = {&c.R, &c.G, &c.B, &c.A};
  stepblur_create_window<SpinBlurIText, SpinBlurISlider, SpinBlurClr, SpinBlurToggle,
                         SpinBlurReset, SpinBlurDefaultSettings>(
      this, client, rows, 4, switches, texts, sliders, clears, toggles, &reset, &defaults);
  return 0;
}

void SpinBlurWindow::update_gui(int which) {
  SpinBlurConfig& c = client->config;
  int* fields[4] = {&c.X, &c.Y, &c.ANGLE, &c.STEPS};
  for (int i = 0; i < 4; i++) {
    if (which >= 1 && which <= 4 && which != i + 1) continue;
    texts[i]->update((int64)*fields[i]);
    sliders[i]->update(*fields[i]);
  }
  if (which >= 1 && which <= 4) return;
  int* switches[4] = {&c.R, &c.G, &c.B, &c.A};
  for (int i = 0; i < 4; i++) toggles[i]->update(*switches[i], 1);
}
