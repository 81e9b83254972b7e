#include "gamma.h"

#include "bytetables.h"
#include "unitcodes.h"
#include "colormodels.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "language.h"
#include "vframe.h"
#include "yuv.h"
#include "hsvvector512.h"
#include "yuvvector512.h"
#include "yuvvector256.h"
#include "pixelmemo512.h"
#include "resultmemo512.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

// -- configuration --------------------------------------------------------------

GammaConfig::GammaConfig() { reset(); }

void GammaConfig::reset() {
  max = 1.0f;
  gamma = 0.6f;
  automatic = 1;
  plot = 1;
}

// The keyframe attributes in the order they are written.
static const KeyframeFields<GammaConfig>& config_fields() {
  static const KeyframeFields<GammaConfig> fields(
      KeyframeCompare::near, {{"MAX", &GammaConfig::max, KeyframeMix::linear},
                              {"GAMMA", &GammaConfig::gamma, KeyframeMix::linear},
                              {"AUTOMATIC", &GammaConfig::automatic, KeyframeMix::earlier},
                              {"PLOT", &GammaConfig::plot, KeyframeMix::earlier}});
  return fields;
}

void GammaConfig::copy_from(GammaConfig& that) { config_fields().copy(*this, that); }

int GammaConfig::equivalent(GammaConfig& that) { return config_fields().equivalent(*this, that); }

void GammaConfig::interpolate(GammaConfig& prev, GammaConfig& next, int64 prev_position,
                              int64 next_position, int64 current_position) {
  config_fields().interpolate(*this, prev, next, prev_position, next_position, current_position);
}

// -- curve --------------------------------------------------------------------------

// Neither keyframe text nor the text boxes bound the two settings.  A
// negative level or exponent takes a power of a negative number, which has no
// value, so both are held to 0 and up (a value that is no number counts as 0);
// an infinite one is held to the largest float.  A product S too small for
// its reciprocal to be a number is taken as the S of 0.
GammaCurve::GammaCurve(float max, float gamma) {
  max = keyframe_setting(max, 0, FLT_MAX);
  gamma = keyframe_setting(gamma, 0, FLT_MAX);
  s = max * gamma;
  k = 0;
  p = gamma - 1;
  if (s != 0) k = 1 / s;
  if (!std::isfinite(k)) s = k = 0;
}

float GammaCurve::operator()(float x) const {
  if (!(x > 0) || s == 0) return 0;
  return k * x * powf(2 * x / s, p);
}

namespace {

// Histogram bin of a value in 0..1.
inline int bin_of(float v) {
  float b = v * 256;
  if (!(b > 0)) return 0;
  if (b >= 255) return 255;
  return (int)b;
}

struct Rgb {
  float r, g, b;
};

// 8-bit YUV to R, G, B in 0..1 with the float coefficients of the host's table.
inline Rgb from_yuv8(int y, int u, int v) {
  const YUV& t = YUV::yuv;
  float fu = (u - 128) / 255.0f, fv = (v - 128) / 255.0f;
  float fy = (y / 255.0f - t.luma_black) / t.luma_range;
  return Rgb{fy + fv * t.v_to_r_f, fy + fu * t.u_to_g_f + fv * t.v_to_g_f, fy + fu * t.u_to_b_f};
}

template <class M>
void histogram_rows(VFrame* data, int row1, int row2, int32_t* accum) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = data->get_w();
  // The bins of the 256 byte values of the RGB models, and counters in four
  // sets so that repeated values do not wait on one another.
  uint8_t byte_bin[256];
  int32_t counts[4][256];
  if constexpr (!M::is_float && !M::is_yuv) {
    for (int i = 0; i < 256; i++) byte_bin[i] = (uint8_t)bin_of(i / 255.0f);
    memset(counts, 0, sizeof(counts));
  }
  for (int y = row1; y < row2; y++) {
    const T* p = (const T*)data->get_row(y);
    if constexpr (!M::is_float && !M::is_yuv) {
      int x = 0;
      for (; x + 1 < w; x += 2, p += 2 * N) {
        counts[0][byte_bin[p[0]]]++;
        counts[1][byte_bin[p[1]]]++;
        counts[2][byte_bin[p[2]]]++;
        counts[3][byte_bin[p[N]]]++;
        counts[0][byte_bin[p[N + 1]]]++;
        counts[1][byte_bin[p[N + 2]]]++;
      }
      for (; x < w; x++, p += N) {
        counts[2][byte_bin[p[0]]]++;
        counts[3][byte_bin[p[1]]]++;
        counts[0][byte_bin[p[2]]]++;
      }
      continue;
    }
    for (int x = 0; x < w; x++, p += N) {
      if constexpr (M::is_float) {
        accum[bin_of(p[0])]++;
        accum[bin_of(p[1])]++;
        accum[bin_of(p[2])]++;
      } else {
        Rgb c = from_yuv8(p[0], p[1], p[2]);
        accum[bin_of(c.r)]++;
        accum[bin_of(c.g)]++;
        accum[bin_of(c.b)]++;
      }
    }
  }
  if constexpr (!M::is_float && !M::is_yuv) {
    for (int i = 0; i < 256; i++) accum[i] += counts[0][i] + counts[1][i] + counts[2][i] + counts[3][i];
  }
}

// The curve on one 8-bit YUV pixel through R, G and B in float; alpha as it was.
template <class T>
inline void curve_yuv_pixel(T* p, const GammaCurve& f) {
  const YUV& t = YUV::yuv;
  Rgb c = from_yuv8(p[0], p[1], p[2]);
  float r = f(c.r), g = f(c.g), b = f(c.b);
  p[0] = (T)limit_to((t.r_to_y_f * r + t.g_to_y_f * g + t.b_to_y_f * b + t.luma_black) * 255, 255);
  p[1] = (T)limit_to((t.r_to_u_f * r + t.g_to_u_f * g + t.b_to_u_f * b) * 255 + 128, 255);
  p[2] = (T)limit_to((t.r_to_v_f * r + t.g_to_v_f * g + t.b_to_v_f * b) * 255 + 128, 255);
}

#ifdef NRV_HAVE_AVX512_PATHS
// The unit of near_power16's error bound.
#define NEAR_POWER_ERROR 0x1p-22f

// The curve sixteen floats at a time, to the bit of GammaCurve::operator().
// q^p is reckoned in double precision: log2 q from a table of 16 points of
// the mantissa and the series of log(1 + r), |r| <= 1/33, to r^7; 2^t from
// a table of 2^(j/16) and the series of e^(f ln 2), |f| <= 1/32, to f^5.
// Its relative error is below 1.6e-12 for the exponents |p| <= 16 it is
// used for.  powf reckons q^p in double precision as well and rounds that to
// float; its reckoning is within |t| ln2 1.83 2^-33 + 1.69 2^-34 of the true
// value (relative, t = p log2 q: the bound of its log2 and exp2 steps), taken
// here half as large again.  Where every value within both errors of the
// reckoning here rounds to one float, powf returns that float; the few lanes
// near the middle between two floats, and values outside the ranges above
// (q not a normal float, |t| > 120), are left to the scalar curve.
struct ExactCurve {
  float k, s, p;
  bool flat;
  bool usable;  // the exponent within the range of the reckoning here
  __m512d invc_lo, invc_hi, logc_lo, logc_hi, exp2_lo, exp2_hi;
  // The relative error bound but for powf's part that grows with |t|.
  __m512d error;

  NRV_AVX512 explicit ExactCurve(const GammaCurve& f)
      : k(f.k), s(f.s), p(f.p), flat(f.s == 0), usable(flat || std::fabs(f.p) <= 16) {
    alignas(64) double invc[16], logc[16], exp2t[16];
    for (int i = 0; i < 16; i++) {
      // The middle of the i-th sixteenth of 1..2.
      invc[i] = (double)(1.0L / (1.0L + (i + 0.5L) / 16));
      logc[i] = (double)-log2l((long double)invc[i]);
      exp2t[i] = (double)exp2l(i / 16.0L);
    }
    invc_lo = _mm512_load_pd(invc), invc_hi = _mm512_load_pd(invc + 8);
    logc_lo = _mm512_load_pd(logc), logc_hi = _mm512_load_pd(logc + 8);
    exp2_lo = _mm512_load_pd(exp2t), exp2_hi = _mm512_load_pd(exp2t + 8);
    // powf's part for t = 0; the series here: of log(1 + r), |r|^8 / 8 <=
    // 8.6e-14, which is |p| 8.6e-14 of the power, and of e^x, |x| <= ln2 / 32,
    // |x|^6 / 720 <= 1.5e-13; 2^-40 for the roundings, far more than they
    // come to.
    error = _mm512_set1_pd(1.5 * 1.69 * 0x1p-34 + std::fabs(p) * 8.7e-14 + 1.5e-13 + 0x1p-40);
    alignas(64) float invc_f[16], logc_f[16], exp2_f[16];
    for (int i = 0; i < 16; i++) {
      invc_f[i] = (float)(1.0L / (1.0L + (i + 0.5L) / 16));
      // Of the float itself, so that log2 m = log2(m invc) + logc holds.
      logc_f[i] = (float)-log2l((long double)invc_f[i]);
      exp2_f[i] = (float)exp2l(i / 16.0L);
    }
    near_invc = _mm512_load_ps(invc_f), near_logc = _mm512_load_ps(logc_f), near_exp2 = _mm512_load_ps(exp2_f);
    twice_over_s = flat ? 0.0f : 2.0f / s;
    near_base = (2 * std::fabs(p) + 4) * NEAR_POWER_ERROR;
  }
  // The power in single precision (near_power16): the tables of log2 and
  // 2^x, 2 / S and the part of its error bound that does not grow with |t|.
  __m512 near_invc, near_logc, near_exp2;
  float twice_over_s, near_base;
};

// q^p of eight normal positive q, rounded to float where that is powf's
// float; `exact` says which lanes are.
NRV_AVX512 inline __m256 power8(const ExactCurve& c, __m256 qf, __mmask8& exact) {
  const __m512d q = _mm512_cvtps_pd(qf);
  const __m512d e = _mm512_getexp_pd(q);
  const __m512d m = _mm512_getmant_pd(q, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_zero);
  const __m512i i = _mm512_and_si512(_mm512_srli_epi64(_mm512_castpd_si512(q), 48), _mm512_set1_epi64(15));
  const __m512d invc = _mm512_permutex2var_pd(c.invc_lo, i, c.invc_hi);
  const __m512d logc = _mm512_permutex2var_pd(c.logc_lo, i, c.logc_hi);
  // log(m / c) = log(1 + r).
  const __m512d r = _mm512_fmsub_pd(m, invc, _mm512_set1_pd(1.0));
  __m512d poly = _mm512_set1_pd(1.0 / 7);
  for (int n = 6; n >= 1; n--) poly = _mm512_fmadd_pd(poly, r, _mm512_set1_pd((n % 2 ? 1.0 : -1.0) / n));
  const __m512d log1p = _mm512_mul_pd(poly, r);
  const __m512d log2q = _mm512_fmadd_pd(log1p, _mm512_set1_pd(1.4426950408889634), _mm512_add_pd(e, logc));
  // t16 = 16 p log2 q = n + f, n whole, |f| <= 1/2: with j = n mod 16,
  // 2^t = 2^floor(n / 16) 2^(j / 16) 2^(f / 16).
  const __m512d t16 = _mm512_mul_pd(_mm512_set1_pd(16.0 * c.p), log2q);
  const __m512d magnitude = _mm512_abs_pd(t16);
  const __m512d shift = _mm512_set1_pd(0x1.8p52);
  const __m512d kd = _mm512_add_pd(t16, shift);
  const __m512d n = _mm512_sub_pd(kd, shift);
  const __m512d g = _mm512_mul_pd(_mm512_sub_pd(t16, n), _mm512_set1_pd(0.6931471805599453 / 16));
  const __m512d whole = _mm512_roundscale_pd(_mm512_mul_pd(n, _mm512_set1_pd(1.0 / 16)),
                                             _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m512i j = _mm512_and_si512(_mm512_castpd_si512(kd), _mm512_set1_epi64(15));
  __m512d series = _mm512_set1_pd(1.0 / 120);
  for (double d : {24.0, 6.0, 2.0, 1.0, 1.0}) series = _mm512_fmadd_pd(series, g, _mm512_set1_pd(1.0 / d));
  const __m512d power = _mm512_scalef_pd(_mm512_mul_pd(_mm512_permutex2var_pd(c.exp2_lo, j, c.exp2_hi), series), whole);
  // Both errors, relative, and the rounding of the two ends.
  const __m512d error = _mm512_fmadd_pd(magnitude, _mm512_set1_pd(1.5 * 0.69314719 * 1.83 * 0x1p-37), c.error);
  const __m256 lo = _mm512_cvtpd_ps(_mm512_fnmadd_pd(power, error, power));
  const __m256 hi = _mm512_cvtpd_ps(_mm512_fmadd_pd(power, error, power));
  exact = _mm512_cmp_pd_mask(magnitude, _mm512_set1_pd(16 * 120.0), _CMP_LE_OQ) &
          _mm256_cmp_ps_mask(lo, hi, _CMP_EQ_OQ);
  return lo;
}

// The curve of sixteen values; the lanes of `exact` are the scalar curve's,
// the others are to be taken from it.
NRV_AVX512 inline __m512 curve16(const ExactCurve& c, __m512 x, __mmask16& exact) {
  if (c.flat) {
    exact = 0xffff;
    return _mm512_setzero_ps();
  }
  const __mmask16 positive = _mm512_cmp_ps_mask(x, _mm512_setzero_ps(), _CMP_GT_OQ);
  const __m512 kx = _mm512_mul_ps(_mm512_set1_ps(c.k), x);
  const __m512 q = _mm512_div_ps(_mm512_mul_ps(_mm512_set1_ps(2.0f), x), _mm512_set1_ps(c.s));
  const __mmask16 normal = _mm512_cmp_ps_mask(q, _mm512_set1_ps(FLT_MIN), _CMP_GE_OQ) &
                           _mm512_cmp_ps_mask(q, _mm512_set1_ps(FLT_MAX), _CMP_LE_OQ);
  // Lanes outside the range are worked on as 1.
  const __m512 held = _mm512_mask_blend_ps(normal & positive, _mm512_set1_ps(1.0f), q);
  __mmask8 lo_exact, hi_exact;
  const __m256 lo = power8(c, _mm512_castps512_ps256(held), lo_exact);
  const __m256 hi = power8(c, _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(held), 1)), hi_exact);
  const __m512 power = _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1);
  exact = (__mmask16)(~positive | (normal & (lo_exact | (__mmask16)hi_exact << 8)));
  return _mm512_maskz_mul_ps(positive, kx, power);
}

// The curve of sixteen values, the lanes curve16 leaves taken from the
// scalar curve.
NRV_AVX512 inline __m512 curve16_exact(const ExactCurve& c, const GammaCurve& f, __m512 x) {
  __mmask16 exact;
  const __m512 y = curve16(c, x, exact);
  if (exact == 0xffff) return y;
  alignas(64) float in[16], out[16];
  _mm512_store_ps(in, x);
  _mm512_store_ps(out, y);
  for (unsigned rest = (uint16_t)~exact; rest; rest &= rest - 1) {
    const int lane = __builtin_ctz(rest);
    out[lane] = f(in[lane]);
  }
  return _mm512_load_ps(out);
}

// q^p of sixteen normal positive q in single precision, with its bound e:
// powf(q, p) lies within q^p (1 - e) .. q^p (1 + e).  log2 q from the table
// of the mantissa's sixteenths and the series of log(1 + r), |r| <= 1/33,
// to r^5; 2^t from a table of 2^(j/16) and the series of e^(f ln 2),
// |f| <= 1/32, to f^4.  The truncations are below 2^-31 of the power.
// The roundings: of log2 q and t, below 0.4 |t| 2^-22 of the power; of q
// (made here as x times 2 / S, at most 1.5 2^-23 off the quotient powf is
// given, which moves the power by |p| times that), below 0.9 |p| 2^-22; of
// the other float steps, of powf's own float and of the ends made from the
// bound, below 10 2^-24.  The bound is (|t| + 2 |p| + 4) 2^-22 (the tests
// compare the ends with powf on a dense sweep of q and p).  `usable`: the
// lanes whose q is a normal float and |t| <= 120, where the power is normal
// too.
NRV_AVX512 inline __m512 near_power16(const ExactCurve& c, __m512 q, __m512& e, __mmask16& usable) {
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512 ex = _mm512_getexp_ps(q);
  const __m512 m = _mm512_getmant_ps(q, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_zero);
  const __m512i i = _mm512_and_si512(_mm512_srli_epi32(_mm512_castps_si512(q), 19), _mm512_set1_epi32(15));
  const __m512 r = _mm512_fmsub_ps(m, _mm512_permutexvar_ps(i, c.near_invc), one);
  __m512 poly = _mm512_set1_ps(1.0f / 5);
  poly = _mm512_fmadd_ps(poly, r, _mm512_set1_ps(-1.0f / 4));
  poly = _mm512_fmadd_ps(poly, r, _mm512_set1_ps(1.0f / 3));
  poly = _mm512_fmadd_ps(poly, r, _mm512_set1_ps(-1.0f / 2));
  poly = _mm512_fmadd_ps(poly, r, one);
  const __m512 log1p = _mm512_mul_ps(poly, r);
  const __m512 log2q =
      _mm512_fmadd_ps(log1p, _mm512_set1_ps(1.44269504f), _mm512_add_ps(ex, _mm512_permutexvar_ps(i, c.near_logc)));
  // t16 = 16 t = n + f, n whole, |f| <= 1/2: 2^t = 2^floor(n / 16) 2^(j / 16) 2^(f / 16), j = n mod 16.
  const __m512 t16 = _mm512_mul_ps(_mm512_set1_ps(16.0f * c.p), log2q);
  const __m512 magnitude = _mm512_abs_ps(t16);
  usable = _mm512_cmp_ps_mask(q, _mm512_set1_ps(FLT_MIN), _CMP_GE_OQ) &
           _mm512_cmp_ps_mask(q, _mm512_set1_ps(FLT_MAX), _CMP_LE_OQ) &
           _mm512_cmp_ps_mask(magnitude, _mm512_set1_ps(16 * 120.0f), _CMP_LE_OQ);
  const __m512 n = _mm512_roundscale_ps(t16, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m512 g = _mm512_mul_ps(_mm512_sub_ps(t16, n), _mm512_set1_ps(0.693147181f / 16));
  __m512 series = _mm512_set1_ps(1.0f / 24);
  for (float d : {6.0f, 2.0f, 1.0f, 1.0f}) series = _mm512_fmadd_ps(series, g, _mm512_set1_ps(1.0f / d));
  const __m512i ni = _mm512_cvtps_epi32(_mm512_maskz_mov_ps(usable, n));
  const __m512 whole = _mm512_cvtepi32_ps(_mm512_srai_epi32(ni, 4));
  const __m512i j = _mm512_and_si512(ni, _mm512_set1_epi32(15));
  e = _mm512_fmadd_ps(magnitude, _mm512_set1_ps(NEAR_POWER_ERROR / 16), _mm512_set1_ps(c.near_base));
  return _mm512_scalef_ps(_mm512_mul_ps(_mm512_permutexvar_ps(j, c.near_exp2), series), whole);
}

using MemoUse = resultmemo512::Use;

// The curve on a row of w pixels of N floats (alpha, the fourth, as it
// was), sixteen floats at a time; the floats done.  memo: the band's
// curve values met before under this curve, entries of the value's bits
// << 32 | the result's bits by a hash of the value (unused entries: the
// value of bits 0xffffffff, a NaN, whose curve value 0 they hold).
//
// levels: the bytes of the curve values of the 8-bit levels k / 255 (as a
// float quotient, correctly rounded), byte i of each value in levels[i]
// (GammaEngine::level_planes), or null.  Sixty-four floats that are all such
// levels (frames made from 8-bit pictures) take their curve values from
// there by byte permutes; others go on as below.
template <int N>
NRV_AVX512 int curve_float_x16(const ExactCurve& c, const GammaCurve& f, float* row, int w, MemoUse& use,
                               const uint8_t (*levels)[256]) {
  const __mmask16 colour = N == 4 ? 0x7777 : 0xffff;
  const int steps = w * N / 16;
  uint64_t* memo = use.memo;
  auto step = [&](float* p) NRV_AVX512 {
    const __m512 x = _mm512_loadu_ps(p);
    if (!memo) {
      _mm512_mask_storeu_ps(p, colour, curve16_exact(c, f, x));
      return;
    }
    use.tried++;
    const __m512i key = _mm512_castps_si512(x);
    const __m512i slot = resultmemo512::slots16<GAMMA_MEMO_BITS>(key);
    __m512i tags, results;
    resultmemo512::look16(memo, slot, tags, results);
    const __mmask16 miss = _mm512_mask_cmpneq_epi32_mask(colour, tags, key);
    if (!miss) {
      use.found++;
      _mm512_mask_storeu_ps(p, colour, _mm512_castsi512_ps(results));
      return;
    }
    const __m512 y = curve16_exact(c, f, x);
    _mm512_mask_storeu_ps(p, colour, y);
    resultmemo512::keep16(memo, slot, key, _mm512_castps_si512(y), miss);
  };
  int k = 0;
  if (levels) {
    // Byte 16 L + 4 m + i of the looked-up bytes is value 16 m + 4 L + i, so
    // that the unpacks below leave values 16 m .. 16 m + 15 in register m.
    alignas(64) static constexpr struct Order {
      uint8_t i[64];
      constexpr Order() : i() {
        for (int j = 0; j < 64; j++) i[j] = (uint8_t)(16 * ((j / 4) % 4) + 4 * (j / 16) + j % 4);
      }
    } order{};
    const __m512 scale = _mm512_set1_ps(255.0f);
    const __m512i top = _mm512_set1_epi32(255);
    const __m512i* planes = (const __m512i*)levels;
    for (; k + 4 <= steps; k += 4) {
      float* p = row + 16 * k;
      __m512 x[4];
      __m512i level[4];
      __mmask16 all = 0xffff;
      for (int q = 0; q < 4; q++) {
        x[q] = _mm512_loadu_ps(p + 16 * q);
        // The nearest level, and whether the value is that level's quotient
        // bit for bit (a no-number, -0 and values outside 0 .. 1 are not).
        level[q] = _mm512_min_epi32(_mm512_max_epi32(_mm512_cvtps_epi32(_mm512_mul_ps(x[q], scale)),
                                                     _mm512_setzero_si512()), top);
        const __m512 quotient = _mm512_div_ps(_mm512_cvtepi32_ps(level[q]), scale);
        all &= _mm512_mask_cmpeq_epi32_mask(colour, _mm512_castps_si512(x[q]), _mm512_castps_si512(quotient)) |
               (__mmask16)~colour;
      }
      if (all != 0xffff) {
        for (int q = 0; q < 4; q++) step(p + 16 * q);
        continue;
      }
      __m512i index = _mm512_inserti64x4(
          _mm512_castsi256_si512(_mm256_inserti128_si256(_mm256_castsi128_si256(_mm512_cvtepi32_epi8(level[0])),
                                                         _mm512_cvtepi32_epi8(level[1]), 1)),
          _mm256_inserti128_si256(_mm256_castsi128_si256(_mm512_cvtepi32_epi8(level[2])),
                                  _mm512_cvtepi32_epi8(level[3]), 1),
          1);
      index = _mm512_permutexvar_epi8(_mm512_load_si512(order.i), index);
      const __m512i b0 = YUVVector512::look_bytes(planes, index), b1 = YUVVector512::look_bytes(planes + 4, index);
      const __m512i b2 = YUVVector512::look_bytes(planes + 8, index), b3 = YUVVector512::look_bytes(planes + 12, index);
      const __m512i low = _mm512_unpacklo_epi8(b0, b1), high = _mm512_unpackhi_epi8(b0, b1);
      const __m512i low2 = _mm512_unpacklo_epi8(b2, b3), high2 = _mm512_unpackhi_epi8(b2, b3);
      const __m512i values[4] = {_mm512_unpacklo_epi16(low, low2), _mm512_unpackhi_epi16(low, low2),
                                 _mm512_unpacklo_epi16(high, high2), _mm512_unpackhi_epi16(high, high2)};
      for (int q = 0; q < 4; q++) _mm512_mask_storeu_ps(p + 16 * q, colour, _mm512_castsi512_ps(values[q]));
    }
  }
  for (; k < steps; k++) step(row + 16 * k);
  return steps * 16;
}
#endif

#ifdef NRV_HAVE_AVX512_PATHS
// limit_to(v, 255) of sixteen values.
NRV_AVX512 inline __m512i code16(__m512 v) {
  const __m512 zero = _mm512_setzero_ps(), top = _mm512_set1_ps(255.0f);
  __m512 held = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(v, top, _CMP_GT_OQ), v, top);
  held = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(v, zero, _CMP_LT_OQ), held, zero);
  held = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(v, v, _CMP_UNORD_Q), held, zero);
  return _mm512_cvttps_epi32(held);
}

// Y, U and V codes of sixteen curved R, G and B, with the float steps of
// curve_yuv_pixel in its order.  Each code goes up or down with each
// component (every step is a rounded product by a constant or a rounded
// sum), so that a component known only to lie between two values gives
// the code exactly where both give one code.
NRV_AVX512 inline void codes_of16(const __m512 (&curved)[3], __m512i* codes) {
  const YUV& t = YUV::yuv;
  const __m512 centre = _mm512_set1_ps(128.0f), scale = _mm512_set1_ps(255.0f);
  const __m512 black = _mm512_set1_ps(t.luma_black);
  const float m[9] = {t.r_to_y_f, t.g_to_y_f, t.b_to_y_f, t.r_to_u_f, t.g_to_u_f,
                      t.b_to_u_f, t.r_to_v_f, t.g_to_v_f, t.b_to_v_f};
  for (int j = 0; j < 3; j++) {
    __m512 sum = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(m[3 * j]), curved[0]),
                               _mm512_mul_ps(_mm512_set1_ps(m[3 * j + 1]), curved[1]));
    sum = _mm512_add_ps(sum, _mm512_mul_ps(_mm512_set1_ps(m[3 * j + 2]), curved[2]));
    sum = j == 0 ? _mm512_mul_ps(_mm512_add_ps(sum, black), scale)
                 : _mm512_add_ps(_mm512_mul_ps(sum, scale), centre);
    codes[j] = code16(sum);
  }
}

// The results of sixteen 8-bit YUV pixels (Y, U, V as 32-bit lanes), with
// the float steps of curve_yuv_pixel in its order and the curve of
// curve16_exact: code for code the same.  red and blue: the engine's tables
// of the curve of red over (Y, V) and of blue over (Y, U), or null to take
// them through curve16_exact as green is.  With the tables, green's curve
// is first bracketed by the single-precision power and its bound; only the
// lanes where the two ends give different codes (or that power has no
// bound) take the curve itself.
NRV_AVX512 inline void yuv8_codes16(const ExactCurve& c, const GammaCurve& f, __m512i yi, __m512i ui,
                                    __m512i vi, const float* red, const float* blue, __m512i* codes) {
  const YUV& t = YUV::yuv;
  const __m512 black = _mm512_set1_ps(t.luma_black), range = _mm512_set1_ps(t.luma_range);
  const __m512i offset = _mm512_set1_epi32(128);
  // The quotients of whole numbers of at most 255 in size by 255 as the
  // host's mended products (correctly rounded for every one of them, and
  // for their negatives alike); Y's steps by black 0 and range 1 give
  // their operand back.
  const __m512 fu = hsvvector512::divide_by(_mm512_cvtepi32_ps(_mm512_sub_epi32(ui, offset)), 255.0f, 1.0f / 255.0f);
  const __m512 fv = hsvvector512::divide_by(_mm512_cvtepi32_ps(_mm512_sub_epi32(vi, offset)), 255.0f, 1.0f / 255.0f);
  __m512 fy = hsvvector512::divide_by(_mm512_cvtepi32_ps(yi), 255.0f, 1.0f / 255.0f);
  if (!(t.luma_black == 0.0f && !std::signbit(t.luma_black) && t.luma_range == 1.0f))
    fy = _mm512_div_ps(_mm512_sub_ps(fy, black), range);
  const __m512 green = _mm512_add_ps(_mm512_add_ps(fy, _mm512_mul_ps(fu, _mm512_set1_ps(t.u_to_g_f))),
                                     _mm512_mul_ps(fv, _mm512_set1_ps(t.v_to_g_f)));
  __m512 curved[3];
  if (red && blue) {
    curved[0] = _mm512_i32gather_ps(_mm512_or_si512(_mm512_slli_epi32(yi, 8), vi), red, 4);
    curved[2] = _mm512_i32gather_ps(_mm512_or_si512(_mm512_slli_epi32(yi, 8), ui), blue, 4);
    if (!c.flat) {
      // curve(x) = k x powf(2 x / S, p) for x > 0, else 0; k x > 0.
      const __mmask16 positive = _mm512_cmp_ps_mask(green, _mm512_setzero_ps(), _CMP_GT_OQ);
      const __m512 kx = _mm512_mul_ps(_mm512_set1_ps(c.k), green);
      __m512 e;
      __mmask16 usable;
      const __m512 power = near_power16(c, _mm512_mul_ps(green, _mm512_set1_ps(c.twice_over_s)), e, usable);
      const __m512 one = _mm512_set1_ps(1.0f);
      const __m512 low = _mm512_maskz_mul_ps(positive, kx, _mm512_mul_ps(power, _mm512_sub_ps(one, e)));
      const __m512 high = _mm512_maskz_mul_ps(positive, kx, _mm512_mul_ps(power, _mm512_add_ps(one, e)));
      // Green equal to red or blue (greys above all, where U and V come out
      // at a rounding's edge) has their curve, from the tables.
      const __m512 r = _mm512_add_ps(fy, _mm512_mul_ps(fv, _mm512_set1_ps(t.v_to_r_f)));
      const __m512 b = _mm512_add_ps(fy, _mm512_mul_ps(fu, _mm512_set1_ps(t.u_to_b_f)));
      const __mmask16 as_red = _mm512_cmp_ps_mask(green, r, _CMP_EQ_OQ);
      const __mmask16 as_blue = _mm512_cmp_ps_mask(green, b, _CMP_EQ_OQ) & ~as_red;
      const __mmask16 known = as_red | as_blue;
      const __m512 from_tables = _mm512_mask_blend_ps(as_red, curved[2], curved[0]);
      __m512i high_codes[3];
      curved[1] = _mm512_mask_blend_ps(known, low, from_tables);
      codes_of16(curved, codes);
      curved[1] = _mm512_mask_blend_ps(known, high, from_tables);
      codes_of16(curved, high_codes);
      __mmask16 open = positive & ~usable & ~known;
      for (int j = 0; j < 3; j++) open |= _mm512_cmpneq_epi32_mask(codes[j], high_codes[j]);
      if (!open) return;
      alignas(64) float in[16], out[16];
      _mm512_store_ps(in, green);
      _mm512_store_ps(out, _mm512_mask_blend_ps(known, low, from_tables));
      for (unsigned rest = open; rest; rest &= rest - 1) {
        const int lane = __builtin_ctz(rest);
        out[lane] = f(in[lane]);
      }
      curved[1] = _mm512_load_ps(out);
      codes_of16(curved, codes);
      return;
    }
  } else {
    curved[0] = curve16_exact(c, f, _mm512_add_ps(fy, _mm512_mul_ps(fv, _mm512_set1_ps(t.v_to_r_f))));
    curved[2] = curve16_exact(c, f, _mm512_add_ps(fy, _mm512_mul_ps(fu, _mm512_set1_ps(t.u_to_b_f))));
  }
  curved[1] = curve16_exact(c, f, green);
  codes_of16(curved, codes);
}

// 8-bit YUV sixteen pixels at a time; the pixels done.  A run of sixteen
// pixels the same as the sixteen before (bars, borders) takes their codes
// again.  Also the routine by which the band's memo of results
// (pixelmemo512) works out the pixels it misses.
template <int N>
NRV_AVX512 int curve_yuv8_x16(const ExactCurve& c, const GammaCurve& f, uint8_t* row, int w, const float* red,
                              const float* blue) {
  const int steps = w / 16;
  __m512i last[3], last_codes[3];
  for (int k = 0; k < steps; k++) {
    uint8_t* p = row + 16 * N * k;
    __m512i yi, ui, vi, codes[3];
    YUVVector512::load_rgb8<N>(p, yi, ui, vi);
    if (k > 0 && (_mm512_cmpneq_epi32_mask(yi, last[0]) | _mm512_cmpneq_epi32_mask(ui, last[1]) |
                  _mm512_cmpneq_epi32_mask(vi, last[2])) == 0) {
      YUVVector512::store_rgb8<N>(p, p, last_codes[0], last_codes[1], last_codes[2]);
      continue;
    }
    yuv8_codes16(c, f, yi, ui, vi, red, blue, codes);
    YUVVector512::store_rgb8<N>(p, p, codes[0], codes[1], codes[2]);
    last[0] = yi, last[1] = ui, last[2] = vi;
    for (int j = 0; j < 3; j++) last_codes[j] = codes[j];
  }
  return steps * 16;
}

#endif

#ifdef NRV_HAVE_AVX2_PATHS
// The curve eight floats at a time with AVX2, to the bit of
// GammaCurve::operator(): the reckoning of ExactCurve and power8 (q^p in
// double precision, four lanes a register) with separate products and sums
// in place of fused ones and table lookups by gathers.  The reciprocals of
// the table are held to 28 bits, so that their product with a float's
// mantissa (24 bits) is exact and r = m / c - 1 is as exact as a fused
// step gives it; the other roundings the separate steps add are below
// 2^-45 of the power, within the bound's 2^-40 for roundings, which is
// taken twice here.  Where every value within the bound rounds to one float
// that float is powf's; other lanes are left to the scalar curve.
struct ExactCurve8 {
  float k, s, p;
  bool flat;
  bool usable;  // the exponent within the range of the reckoning here
  alignas(32) double invc[16], logc[16], exp2t[16];
  double error;

  explicit ExactCurve8(const GammaCurve& f)
      : k(f.k), s(f.s), p(f.p), flat(f.s == 0), usable(flat || std::fabs(f.p) <= 16) {
    for (int i = 0; i < 16; i++) {
      // 1 / the middle of the i-th sixteenth of 1..2, in 0.5 .. 1, to 28 bits.
      const long double middle = 1.0L / (1.0L + (i + 0.5L) / 16);
      invc[i] = (double)ldexpl(nearbyintl(ldexpl(middle, 28)), -28);
      logc[i] = (double)-log2l((long double)invc[i]);
      exp2t[i] = (double)exp2l(i / 16.0L);
    }
    error = 1.5 * 1.69 * 0x1p-34 + std::fabs(p) * 8.7e-14 + 1.5e-13 + 0x1p-39;
  }
};

// q^p of four normal positive q (as floats), rounded to float where that is
// powf's float; bit i of `exact` says whether lane i is.
NRV_AVX2 inline __m128 power4(const ExactCurve8& c, __m128 qf, int& exact) {
  const __m256d q = _mm256_cvtps_pd(qf);
  const __m256i bits = _mm256_castpd_si256(q);
  const __m256d two52 = _mm256_set1_pd(0x1p52);
  // The exponent (q is positive: no sign bit) as 2^52 + the biased exponent, less the bias.
  const __m256d e = _mm256_sub_pd(
      _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(bits, 52), _mm256_castpd_si256(two52))),
      _mm256_set1_pd(0x1p52 + 1023));
  const __m256d m = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x000fffffffffffffLL)),
                                                        _mm256_set1_epi64x(0x3ff0000000000000LL)));
  const __m256i i = _mm256_and_si256(_mm256_srli_epi64(bits, 48), _mm256_set1_epi64x(15));
  const __m256d invc = _mm256_i64gather_pd(c.invc, i, 8);
  const __m256d logc = _mm256_i64gather_pd(c.logc, i, 8);
  // log(m / c) = log(1 + r); m invc is exact, and so is its difference from 1.
  const __m256d r = _mm256_sub_pd(_mm256_mul_pd(m, invc), _mm256_set1_pd(1.0));
  // The series to r^7 by pairs of terms (short chains of dependent steps):
  // r ((1 - r/2) + r^2 (1/3 - r/4) + r^4 ((1/5 - r/6) + r^2 / 7)).
  auto pair = [&](double a, double b) NRV_AVX2 {
    return _mm256_add_pd(_mm256_set1_pd(a), _mm256_mul_pd(r, _mm256_set1_pd(b)));
  };
  const __m256d r2 = _mm256_mul_pd(r, r), r4 = _mm256_mul_pd(r2, r2);
  const __m256d high = _mm256_add_pd(pair(1.0 / 5, -1.0 / 6), _mm256_mul_pd(r2, _mm256_set1_pd(1.0 / 7)));
  const __m256d poly = _mm256_add_pd(_mm256_add_pd(pair(1.0, -1.0 / 2), _mm256_mul_pd(r2, pair(1.0 / 3, -1.0 / 4))),
                                     _mm256_mul_pd(r4, high));
  const __m256d log1p = _mm256_mul_pd(poly, r);
  const __m256d log2q =
      _mm256_add_pd(_mm256_mul_pd(log1p, _mm256_set1_pd(1.4426950408889634)), _mm256_add_pd(e, logc));
  // t16 = 16 p log2 q = n + f, n whole, |f| <= 1/2: with j = n mod 16,
  // 2^t = 2^floor(n / 16) 2^(j / 16) 2^(f / 16).
  const __m256d t16 = _mm256_mul_pd(_mm256_set1_pd(16.0 * c.p), log2q);
  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), t16);
  const __m256d shift = _mm256_set1_pd(0x1.8p52);
  const __m256d kd = _mm256_add_pd(t16, shift);
  const __m256d n = _mm256_sub_pd(kd, shift);
  const __m256d g = _mm256_mul_pd(_mm256_sub_pd(t16, n), _mm256_set1_pd(0.6931471805599453 / 16));
  // The mantissa of kd is 2^51 + n: its low four bits are j, and shifted
  // down by four it is 2^47 + floor(n / 16), whose low 12 bits plus the
  // bias, moved to the exponent's place, make 2^floor(n / 16) (the bits
  // above drop out).
  const __m256i kbits = _mm256_castpd_si256(kd);
  const __m256i j = _mm256_and_si256(kbits, _mm256_set1_epi64x(15));
  const __m256d whole = _mm256_castsi256_pd(
      _mm256_slli_epi64(_mm256_add_epi64(_mm256_srli_epi64(kbits, 4), _mm256_set1_epi64x(1023)), 52));
  // e^g to g^5 the same way: (1 + g) + g^2 (1/2 + g/6) + g^4 (1/24 + g/120).
  auto in_g = [&](double a, double b) NRV_AVX2 {
    return _mm256_add_pd(_mm256_set1_pd(a), _mm256_mul_pd(g, _mm256_set1_pd(b)));
  };
  const __m256d g2 = _mm256_mul_pd(g, g), g4 = _mm256_mul_pd(g2, g2);
  const __m256d series = _mm256_add_pd(_mm256_add_pd(in_g(1.0, 1.0), _mm256_mul_pd(g2, in_g(1.0 / 2, 1.0 / 6))),
                                       _mm256_mul_pd(g4, in_g(1.0 / 24, 1.0 / 120)));
  const __m256d power = _mm256_mul_pd(_mm256_mul_pd(_mm256_i64gather_pd(c.exp2t, j, 8), series), whole);
  // Both errors, relative, and the rounding of the two ends.
  const __m256d error =
      _mm256_add_pd(_mm256_mul_pd(magnitude, _mm256_set1_pd(1.5 * 0.69314719 * 1.83 * 0x1p-37)), _mm256_set1_pd(c.error));
  const __m256d spread = _mm256_mul_pd(power, error);
  const __m128 lo = _mm256_cvtpd_ps(_mm256_sub_pd(power, spread));
  const __m128 hi = _mm256_cvtpd_ps(_mm256_add_pd(power, spread));
  exact = _mm256_movemask_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(16 * 120.0), _CMP_LE_OQ)) &
          _mm_movemask_ps(_mm_cmpeq_ps(lo, hi));
  return lo;
}

// The curve of eight values, every lane the scalar curve's.
NRV_AVX2 inline __m256 curve8_exact(const ExactCurve8& c, const GammaCurve& f, __m256 x) {
  if (c.flat) return _mm256_setzero_ps();
  const __m256 positive = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GT_OQ);
  const __m256 kx = _mm256_mul_ps(_mm256_set1_ps(c.k), x);
  const __m256 q = _mm256_div_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), x), _mm256_set1_ps(c.s));
  const __m256 normal = _mm256_and_ps(_mm256_cmp_ps(q, _mm256_set1_ps(FLT_MIN), _CMP_GE_OQ),
                                      _mm256_cmp_ps(q, _mm256_set1_ps(FLT_MAX), _CMP_LE_OQ));
  // Lanes outside the range are worked on as 1.
  const __m256 held = _mm256_blendv_ps(_mm256_set1_ps(1.0f), q, _mm256_and_ps(normal, positive));
  int lo_exact, hi_exact;
  const __m128 lo = power4(c, _mm256_castps256_ps128(held), lo_exact);
  const __m128 hi = power4(c, _mm256_extractf128_ps(held, 1), hi_exact);
  const __m256 y = _mm256_and_ps(positive, _mm256_mul_ps(kx, _mm256_set_m128(hi, lo)));
  const unsigned exact =
      (~(unsigned)_mm256_movemask_ps(positive) | ((unsigned)_mm256_movemask_ps(normal) & (lo_exact | hi_exact << 4))) &
      0xffu;
  if (exact == 0xff) return y;
  alignas(32) float in[8], out[8];
  _mm256_store_ps(in, x);
  _mm256_store_ps(out, y);
  for (unsigned rest = ~exact & 0xffu; rest; rest &= rest - 1) {
    const int lane = __builtin_ctz(rest);
    out[lane] = f(in[lane]);
  }
  return _mm256_load_ps(out);
}

// limit_to(v, 255) of eight values.
NRV_AVX2 inline __m256i code8(__m256 v) {
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
  __m256 held = _mm256_blendv_ps(v, top, _mm256_cmp_ps(v, top, _CMP_GT_OQ));
  held = _mm256_blendv_ps(held, zero, _mm256_cmp_ps(v, zero, _CMP_LT_OQ));
  held = _mm256_blendv_ps(held, zero, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
  return _mm256_cvttps_epi32(held);
}

// The results of eight 8-bit YUV pixels (Y, U, V as 32-bit lanes), with
// the float steps of curve_yuv_pixel in its order and the curve of
// curve8_exact: code for code the same.  red and blue: the engine's tables
// of the curve of red over (Y, V) and of blue over (Y, U), or null to
// reckon them as green is.
NRV_AVX2 inline void yuv8_codes8(const ExactCurve8& c, const GammaCurve& f, __m256i yi, __m256i ui, __m256i vi,
                                 const float* red, const float* blue, __m256i* codes) {
  const YUV& t = YUV::yuv;
  const __m256i offset = _mm256_set1_epi32(128);
  const __m256 scale = _mm256_set1_ps(255.0f);
  const __m256 fu = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(ui, offset)), scale);
  const __m256 fv = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(vi, offset)), scale);
  const __m256 fy = _mm256_div_ps(_mm256_sub_ps(_mm256_div_ps(_mm256_cvtepi32_ps(yi), scale), _mm256_set1_ps(t.luma_black)),
                                  _mm256_set1_ps(t.luma_range));
  const __m256 green = _mm256_add_ps(_mm256_add_ps(fy, _mm256_mul_ps(fu, _mm256_set1_ps(t.u_to_g_f))),
                                     _mm256_mul_ps(fv, _mm256_set1_ps(t.v_to_g_f)));
  __m256 curved[3];
  if (red && blue) {
    const __m256i row = _mm256_slli_epi32(yi, 8);
    curved[0] = _mm256_i32gather_ps(red, _mm256_or_si256(row, vi), 4);
    curved[2] = _mm256_i32gather_ps(blue, _mm256_or_si256(row, ui), 4);
  } else {
    curved[0] = curve8_exact(c, f, _mm256_add_ps(fy, _mm256_mul_ps(fv, _mm256_set1_ps(t.v_to_r_f))));
    curved[2] = curve8_exact(c, f, _mm256_add_ps(fy, _mm256_mul_ps(fu, _mm256_set1_ps(t.u_to_b_f))));
  }
  curved[1] = curve8_exact(c, f, green);
  const __m256 centre = _mm256_set1_ps(128.0f), black = _mm256_set1_ps(t.luma_black);
  const float m[9] = {t.r_to_y_f, t.g_to_y_f, t.b_to_y_f, t.r_to_u_f, t.g_to_u_f,
                      t.b_to_u_f, t.r_to_v_f, t.g_to_v_f, t.b_to_v_f};
  for (int j = 0; j < 3; j++) {
    __m256 sum = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(m[3 * j]), curved[0]),
                               _mm256_mul_ps(_mm256_set1_ps(m[3 * j + 1]), curved[1]));
    sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(m[3 * j + 2]), curved[2]));
    sum = j == 0 ? _mm256_mul_ps(_mm256_add_ps(sum, black), scale) : _mm256_add_ps(_mm256_mul_ps(sum, scale), centre);
    codes[j] = code8(sum);
  }
}

// 8-bit YUV eight pixels at a time, any count n of pixels (the last few
// through a copy, as the 3-byte loads read four bytes past their eight
// pixels); alpha as it was.  Also the routine by which the band's memo of
// results (pixelmemo) works out the pixels it misses.
template <int N>
NRV_AVX2 void curve_yuv8_x8(const ExactCurve8& c, const GammaCurve& f, uint8_t* row, int n, const float* red,
                            const float* blue) {
  auto step = [&](uint8_t* p) NRV_AVX2 {
    __m256i yi, ui, vi, codes[3];
    YUVVector256::load_rgb8<N>(p, yi, ui, vi);
    yuv8_codes8(c, f, yi, ui, vi, red, blue, codes);
    YUVVector256::store_rgb8<N>(p, codes[0], codes[1], codes[2]);
  };
  const int whole = std::max(0, n - (N == 3 ? 2 : 0)) / 8 * 8;
  for (int x = 0; x < whole; x += 8) step(row + (long)N * x);
  for (int x = whole; x < n; x += 8) {
    const size_t bytes = (size_t)N * std::min(8, n - x);
    uint8_t rest[8 * N + 4] = {};
    memcpy(rest, row + (long)N * x, bytes);
    step(rest);
    memcpy(row + (long)N * x, rest, bytes);
  }
}

using Pairs = pixelmemo512::Pairs;

// The band's memo of results in the Pairs layout for key, made and filled
// when key comes in two calls in a row; null while it is not due.
template <int N>
NRV_AVX2 uint32_t* pairs_for(GammaYuvPairs& m, const GammaYuvMemoKey& key, const ExactCurve8& c,
                             const GammaCurve& f, const float* red, const float* blue) {
  if (m.made && !memcmp(&m.made_for, &key, sizeof key)) return m.entries.data();
  const bool again = m.seen && !memcmp(&m.last, &key, sizeof key);
  m.last = key, m.seen = true;
  if (!again) return nullptr;
  m.entries.resize(Pairs::kSlots);
  uint32_t* memo = m.entries.data();
  constexpr int chunk = 1024, buckets = Pairs::kSlots / 2;
  uint8_t pixels[chunk * N];
  for (int first = 0; first < buckets; first += chunk) {
    for (int i = 0; i < chunk; i++) {
      const uint32_t pixel = Pairs::pixel_of((uint32_t)(first + i), 0);
      uint8_t* q = pixels + i * N;
      q[0] = (uint8_t)pixel, q[1] = (uint8_t)(pixel >> 8), q[2] = (uint8_t)(pixel >> 16);
      if constexpr (N == 4) q[3] = 0xff;
    }
    curve_yuv8_x8<N>(c, f, pixels, chunk, red, blue);
    for (int i = 0; i < chunk; i++) {
      const uint8_t* q = pixels + i * N;
      memo[2 * (first + i)] = memo[2 * (first + i) + 1] = (uint32_t)q[0] | (uint32_t)q[1] << 8 | (uint32_t)q[2] << 16;
    }
  }
  m.made_for = key, m.made = true;
  return memo;
}

// A row of w pixels through a Pairs memo: eight pixels a step looked up by
// two gathers of their buckets, a step all found stored at once; the pixels
// missed gathered into a list (with their places and values), worked out
// eight at a time, written where they came from and kept (Pairs::keep).
// The 3-byte loads read four bytes past their eight pixels: the steps stop
// two pixels short, the rest one by one.  tried and found count the pixels
// looked up and found.
template <int N>
NRV_AVX2 void pairs_row(uint8_t* p, int w, uint32_t* memo, long& tried, long& found, const ExactCurve8& c,
                        const GammaCurve& f, const float* red, const float* blue) {
  constexpr int chunk = 256;
  uint32_t keys[chunk];
  int at[chunk];
  uint8_t pixels[chunk * N];
  int missed = 0;
  long lost = 0;
  auto put = [](uint8_t* q, uint32_t result) {
    q[0] = (uint8_t)result, q[1] = (uint8_t)(result >> 8), q[2] = (uint8_t)(result >> 16);
  };
  auto work_out = [&]() NRV_AVX2 {
    for (int i = 0; i < missed; i++) {
      uint8_t* q = pixels + i * N;
      put(q, keys[i]);
      if constexpr (N == 4) q[3] = 0xff;
    }
    curve_yuv8_x8<N>(c, f, pixels, missed, red, blue);
    for (int i = 0; i < missed; i++) {
      const uint8_t* q = pixels + i * N;
      const uint32_t result = (uint32_t)q[0] | (uint32_t)q[1] << 8 | (uint32_t)q[2] << 16;
      Pairs::keep(memo, keys[i], result);
      put(p + (long)at[i] * N, result);
    }
    missed = 0;
  };
  auto miss = [&](int x, uint32_t pixel) NRV_AVX2 {
    keys[missed] = pixel;
    at[missed++] = x;
    lost++;
    if (missed == chunk) work_out();
  };
  const int steps = std::max(0, w - (N == 3 ? 2 : 0)) / 8;
  const __m256i low3 = _mm256_set1_epi32(0xffffff), low8 = _mm256_set1_epi32(0xff);
  const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  for (int s = 0; s < steps; s++) {
    uint8_t* q = p + (long)s * 8 * N;
    const __m256i pixel = _mm256_and_si256(YUVVector256::load_bytes8<N>(q), low3);
    const __m256i h = _mm256_and_si256(_mm256_mullo_epi32(pixel, _mm256_set1_epi32((int)Pairs::kOdd)), low3);
    const __m256i bucket = _mm256_srli_epi32(h, 8), tag = _mm256_and_si256(h, low8);
    // The buckets by eight loads of one, which run faster than the gathers.
    alignas(32) uint32_t at8[8];
    _mm256_store_si256((__m256i*)at8, bucket);
    const long long* pairs = (const long long*)memo;
    const __m256i e0 = _mm256_setr_epi64x(pairs[at8[0]], pairs[at8[1]], pairs[at8[2]], pairs[at8[3]]);
    const __m256i e1 = _mm256_setr_epi64x(pairs[at8[4]], pairs[at8[5]], pairs[at8[6]], pairs[at8[7]]);
    // The first and the second entries of the buckets, each in the pixels' order.
    const __m256i a = _mm256_permutevar8x32_epi32(e0, even), b = _mm256_permutevar8x32_epi32(e1, even);
    const __m256i first = _mm256_permute2x128_si256(a, b, 0x20), second = _mm256_permute2x128_si256(a, b, 0x31);
    const __m256i in_first = _mm256_cmpeq_epi32(_mm256_srli_epi32(first, 24), tag);
    const __m256i in_second = _mm256_cmpeq_epi32(_mm256_srli_epi32(second, 24), tag);
    const unsigned hit = (unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(in_first, in_second)));
    const __m256i results = _mm256_and_si256(_mm256_blendv_epi8(second, first, in_first), low3);
    // Stored whole: the pixels missed are written again once worked out
    // (their own values kept in the list).
    YUVVector256::store_bytes8<N>(q, results);
    if (hit == 0xff) continue;
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256((__m256i*)lanes, pixel);
    for (unsigned rest = ~hit & 0xffu; rest; rest &= rest - 1) {
      const int l = __builtin_ctz(rest);
      miss(s * 8 + l, lanes[l]);
    }
  }
  for (int x = steps * 8; x < w; x++) {
    uint8_t* q = p + (long)x * N;
    const uint32_t pixel = (uint32_t)q[0] | (uint32_t)q[1] << 8 | (uint32_t)q[2] << 16;
    const uint32_t* pair = memo + 2 * Pairs::bucket_of(pixel);
    const uint32_t tag = Pairs::tag_of(pixel);
    if (pair[0] >> 24 == tag) put(q, pair[0]);
    else if (pair[1] >> 24 == tag) put(q, pair[1]);
    else miss(x, pixel);
  }
  if (missed) work_out();
  tried += w;
  found += w - lost;
}
#endif

template <class M>
void apply_rows(VFrame* data, int row1, int row2, const GammaCurve& f, const uint8_t* table8,
                int use_vector, const float* red, const float* blue, uint64_t* memo,
                GammaYuvMemo* yuv_memo, GammaYuvBaseMemo* yuv_base_memo, GammaYuvPairs* yuv_pairs,
                const uint8_t (*levels)[256]) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = data->get_w();
  if constexpr (!M::is_float && !M::is_yuv) {
    // The table on red, green and blue; alpha as it was.
    uint8_t tables[4][256];
    for (int c = 0; c < 3; c++) memcpy(tables[c], table8, 256);
    for (int i = 0; i < 256; i++) tables[3][i] = (uint8_t)i;
    for (int y = row1; y < row2; y++) apply_byte_tables(data->get_row(y), data->get_row(y), w, N, tables);
    return;
  }
#ifdef NRV_HAVE_AVX512_PATHS
  if constexpr (M::is_float) {
    if (use_vector == 1 && yuv_vector512_usable()) {
      const ExactCurve c(f);
      if (c.usable) {
        MemoUse use(memo);
        for (int y = row1; y < row2; y++) {
          float* p = (float*)data->get_row(y);
          for (int i = curve_float_x16<N>(c, f, p, w, use, levels); i < w * N; i++)
            if (N == 3 || i % 4 != 3) p[i] = f(p[i]);
          use.weigh();
        }
        return;
      }
    }
  }
  if constexpr (M::is_yuv && sizeof(T) == 1) {
    if (use_vector == 1 && yuv_vector512_usable()) {
      const ExactCurve c(f);
      if (c.usable) {
        // Through the band's memo of the results (pixelmemo512, its Pairs
        // layout) once the curve came twice in a row.
        auto work = [&](uint8_t* pixels, int n) NRV_AVX512 { curve_yuv8_x16<N>(c, f, pixels, n, red, blue); };
        resultmemo512::UseOf<uint32_t> use(nullptr);
        if (yuv_memo) use.memo = yuv_memo->template memo_for<N>(GammaYuvMemoKey{f.k, f.s, f.p}, work);
        for (int y = row1; y < row2; y++) {
          uint8_t* p = data->get_row(y);
          const int done = use.memo ? pixelmemo512::row<N, pixelmemo512::Pairs>(p, w, use.memo, use, work)
                                    : curve_yuv8_x16<N>(c, f, p, w, red, blue);
          for (int x = done; x < w; x++) curve_yuv_pixel(p + N * x, f);
          pixelmemo512::weigh(use);
        }
        return;
      }
    }
  }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if constexpr (M::is_yuv && sizeof(T) == 1) {
    if (use_vector && avx2_usable()) {
      const ExactCurve8 c(f);
      if (c.usable) {
        // Through the band's memo of the results once the curve came twice
        // in a row, the pixels it misses eight at a time; the memo dropped
        // for the rest of the band once 16384 pixels looked up found fewer
        // than half of them there.
        uint32_t* memo =
            yuv_pairs ? pairs_for<N>(*yuv_pairs, GammaYuvMemoKey{f.k, f.s, f.p}, c, f, red, blue) : nullptr;
        long tried = 0, found = 0;
        for (int y = row1; y < row2; y++) {
          uint8_t* p = data->get_row(y);
          if (memo)
            pairs_row<N>(p, w, memo, tried, found, c, f, red, blue);
          else
            curve_yuv8_x8<N>(c, f, p, w, red, blue);
          if (memo && tried >= 16384 && found * 2 < tried) memo = nullptr;
        }
        return;
      }
    }
  }
#endif
  if constexpr (M::is_yuv && sizeof(T) == 1) {
    // Where neither vector form runs: through the band's portable memo
    // of the results once the curve came twice in a row, the pixels it
    // misses one at a time.
    pixelmemo::Use use(use_vector && yuv_base_memo ? yuv_base_memo->memo_for(GammaYuvMemoKey{f.k, f.s, f.p})
                                                   : nullptr);
    if (use.memo) {
      auto work = [&](uint8_t* pixels, int n) {
        for (int i = 0; i < n; i++) curve_yuv_pixel(pixels + (long)N * i, f);
      };
      for (int y = row1; y < row2; y++) {
        uint8_t* p = data->get_row(y);
        const int done = use.memo ? pixelmemo::row<N>(p, w, use.memo, use, work) : 0;
        for (int x = done; x < w; x++) curve_yuv_pixel(p + N * x, f);
        pixelmemo::weigh(use);
      }
      return;
    }
  }
  if constexpr (M::is_float) {
    if (use_vector) {
      // Values that are 8-bit codes (frames converted from 8 bits) from the
      // curve's results for the 256 codes, made once a call; others by the
      // curve.
      const unitcodes::CodeTable<GammaCurve> table(f);
#ifdef NRV_HAVE_AVX2_PATHS
      if (avx2_usable()) {
        // Eight values a step; a step with a value that is no code by the
        // exact curve eight at a time (alpha, the fourth, as it was).
        auto slow = [&](float x, int) { return f(x); };
        const ExactCurve8 c(f);
        auto eight = [&](float* p, long) NRV_AVX2 {
          const __m256 x = _mm256_loadu_ps(p);
          const __m256 y = curve8_exact(c, f, x);
          _mm256_storeu_ps(p, N == 4 ? _mm256_blend_ps(y, x, 0x88) : y);
        };
        for (int y = row1; y < row2; y++) {
          float* p = (float*)data->get_row(y);
          if (c.usable)
            unitcodes::apply_code_tables_x8(p, (long)w * N, N, table.result, 0, slow, eight);
          else
            unitcodes::apply_code_tables_x8(p, (long)w * N, N, table.result, 0, slow);
        }
        return;
      }
#endif
      for (int y = row1; y < row2; y++) {
        float* p = (float*)data->get_row(y);
        for (int x = 0; x < w; x++, p += N) {
          p[0] = table(p[0]);
          p[1] = table(p[1]);
          p[2] = table(p[2]);
        }
      }
      return;
    }
  }
  for (int y = row1; y < row2; y++) {
    T* p = (T*)data->get_row(y);
    for (int x = 0; x < w; x++, p += N) {
      if constexpr (M::is_float) {
        p[0] = f(p[0]);
        p[1] = f(p[1]);
        p[2] = f(p[2]);
      } else if constexpr (M::is_yuv) {
        curve_yuv_pixel(p, f);
      } else {
        p[0] = table8[p[0]];
        p[1] = table8[p[1]];
        p[2] = table8[p[2]];
      }
    }
  }
}

}  // namespace

#ifdef NRV_HAVE_AVX512_PATHS
namespace {
NRV_AVX512 void power_brackets(const ExactCurve& c, const float* q, int n, float* low, float* high) {
  for (int i = 0; i + 16 <= n; i += 16) {
    __m512 e;
    __mmask16 usable;
    const __m512 power = near_power16(c, _mm512_loadu_ps(q + i), e, usable);
    const __m512 none = _mm512_set1_ps(NAN), one = _mm512_set1_ps(1.0f);
    _mm512_storeu_ps(low + i, _mm512_mask_blend_ps(usable, none, _mm512_mul_ps(power, _mm512_sub_ps(one, e))));
    _mm512_storeu_ps(high + i, _mm512_mask_blend_ps(usable, none, _mm512_mul_ps(power, _mm512_add_ps(one, e))));
  }
}
}  // namespace
#endif

int gamma_power_bracket(const float* q, int n, float max, float gamma, float* low, float* high) {
#ifdef NRV_HAVE_AVX512_PATHS
  if (!yuv_vector512_usable()) return 0;
  const ExactCurve c(GammaCurve(max, gamma));
  if (c.flat || !c.usable) return 0;
  power_brackets(c, q, n, low, high);
  return 1;
#else
  (void)q, (void)n, (void)max, (void)gamma, (void)low, (void)high;
  return 0;
#endif
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new GammaMain(server); }

GammaMain::GammaMain(PluginServer* server)
    : PluginVClient(server), engine(nullptr), frame(nullptr) {}

GammaMain::~GammaMain() { delete engine; }

int GammaMain::is_realtime() { return 1; }

const char* GammaMain::plugin_title() { return "Gamma"; }

PluginClientWindow* GammaMain::new_window() { return new GammaWindow(this); }

GammaWindow* GammaMain::get_window() {
  return thread && thread->window ? static_cast<GammaWindow*>(thread->window) : nullptr;
}

int GammaMain::load_configuration() { return load_interpolated_configuration(this, config); }

void GammaMain::update_gui() {
  if (!thread) return;
  if (!load_configuration()) return;
  GammaWindow* window = get_window();
  if (!window) return;
  window->lock_window("GammaMain::update_gui");
  window->update();
  window->unlock_window();
}

void GammaMain::save_data(KeyFrame* keyframe) { config_fields().save(keyframe, "GAMMA", config); }

void GammaMain::read_data(KeyFrame* keyframe) { config_fields().load(keyframe, "GAMMA", config); }

void GammaMain::calculate_max(VFrame* frame) {
  if (!engine) engine = new GammaEngine(this);
  engine->process_packages(GammaEngine::HISTOGRAM, frame);
  config.max = 1.0f;
  const int64 total = (int64)frame->get_w() * frame->get_h() * 3;
  const int64 threshold = total * 99 / 100;
  if (engine->accum[0] > threshold) {
    config.max = 0;
    return;
  }
  int64 sum = engine->accum[0];
  for (int i = 1; i < 256; i++) {
    sum += engine->accum[i];
    if (sum > threshold) {
      config.max = (float)i / 256;
      return;
    }
  }
}

// The window side.  send_render_gui delivers while the rendering client
// waits, so its maximum, counters and frame are read here as they were when
// it sent them (the frame as read, before the curve is applied).
void GammaMain::render_gui(void* data) {
  GammaMain* src = static_cast<GammaMain*>(data);
  GammaWindow* window = get_window();
  if (!src || !window) return;
  config.max = src->config.max;
  if (!engine) engine = new GammaEngine(this);
  if (src->engine && src->config.automatic) {
    if (src->engine != engine) memcpy(engine->accum, src->engine->accum, sizeof(engine->accum));
    window->lock_window("GammaMain::render_gui");
    window->update();
    window->unlock_window();
  } else {
    if (src->frame) engine->process_packages(GammaEngine::HISTOGRAM, src->frame);
    window->lock_window("GammaMain::render_gui");
    window->update_histogram();
    window->unlock_window();
  }
}

int GammaMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  this->frame = frame;
  load_configuration();

  // The values of the keyframes, before an automatic maximum of this frame.
  frame->get_params()->update("GAMMA_GAMMA", (double)config.gamma);
  frame->get_params()->update("GAMMA_MAX", (double)config.max);

  const int use_opengl = get_use_opengl() && !config.automatic && !(config.plot && gui_open());
  read_frame(frame, 0, start_position, frame_rate, use_opengl);

  if (config.automatic) {
    calculate_max(frame);
    send_render_gui(this);
  } else if (config.plot) {
    send_render_gui(this);
  }

  if (use_opengl) {
    // A histogram or colour balance after this one continues the curve.
    if (next_effect_is(_("Histogram")) || next_effect_is(_("Color Balance"))) return 0;
    return run_opengl();
  }

  if (!engine) engine = new GammaEngine(this);
  engine->process_packages(GammaEngine::APPLY, frame);
  return 0;
}

// The picture is left as it was read.
int GammaMain::handle_opengl() { return 0; }

// -- worker pool ------------------------------------------------------------------------

GammaPackage::GammaPackage() : row1(0), row2(0) {}

GammaEngine::GammaEngine(GammaMain* plugin)
    : LoadServer(plugin->get_project_smp() + 1, plugin->get_project_smp() + 1),
      data(nullptr),
      operation(HISTOGRAM),
      plugin(plugin) {
  memset(accum, 0, sizeof(accum));
  memset(table8, 0, sizeof(table8));
}

void GammaEngine::process_packages(int operation, VFrame* data) {
  this->data = data;
  this->operation = operation;
  LoadServer::process_packages();
  for (int i = 0; i < get_total_clients(); i++) {
    GammaUnit* unit = static_cast<GammaUnit*>(get_client(i));
    for (int j = 0; j < 256; j++) accum[j] += unit->accum[j];
  }
}

void GammaEngine::init_packages() {
  split_rows<GammaPackage>(data->get_h());
  for (int i = 0; i < get_total_clients(); i++)
    memset(static_cast<GammaUnit*>(get_client(i))->accum, 0, sizeof(accum));
  memset(accum, 0, sizeof(accum));
  yuv_tables = false;
  if (operation == APPLY) {
    GammaCurve f(plugin->config.max, plugin->config.gamma);
    for (int i = 0; i < 256; i++) table8[i] = (uint8_t)limit_to(f(i / 255.0f) * 255, 255);
    const int model = data->get_color_model();
    if (plugin->use_vector && (model == BC_YUV888 || model == BC_YUVA8888)) keep_yuv_tables();
    level_planes_made = plugin->use_vector && (model == BC_RGB_FLOAT || model == BC_RGBA_FLOAT);
    if (level_planes_made)
      for (int i = 0; i < 256; i++) {
        uint32_t bits;
        const float value = f(i / 255.0f);
        memcpy(&bits, &value, sizeof(bits));
        for (int b = 0; b < 4; b++) level_planes[b][i] = (uint8_t)(bits >> (8 * b));
      }
  }
}

// A curve met for the first time is reckoned on all three components; the
// tables (65536 exact curve values each) are made only once it is met again,
// so that a curve that changes on every frame (automatic maximum) costs no
// more than before.
void GammaEngine::keep_yuv_tables() {
  GammaCurve f(plugin->config.max, plugin->config.gamma);
  const float curve[3] = {f.k, f.s, f.p};
  const bool same_as_last = !memcmp(curve, last_curve, sizeof(curve));
  memcpy(last_curve, curve, sizeof(curve));
  if (have_yuv_tables && !memcmp(curve, tables_curve, sizeof(curve))) {
    yuv_tables = true;
    return;
  }
  if (!same_as_last) return;
  yuv_red.resize(65536);
  yuv_blue.resize(65536);
  for (int y = 0; y < 256; y++)
    for (int c = 0; c < 256; c++) {
      yuv_red[y * 256 + c] = f(from_yuv8(y, 128, c).r);
      yuv_blue[y * 256 + c] = f(from_yuv8(y, c, 128).b);
    }
  memcpy(tables_curve, curve, sizeof(curve));
  have_yuv_tables = yuv_tables = true;
}

LoadClient* GammaEngine::new_client() { return new GammaUnit(plugin); }

LoadPackage* GammaEngine::new_package() { return new GammaPackage; }

GammaUnit::GammaUnit(GammaMain* plugin) : LoadClient(), plugin(plugin) {
  memset(accum, 0, sizeof(accum));
}

void GammaUnit::process_package(LoadPackage* package) {
  GammaPackage* pkg = static_cast<GammaPackage*>(package);
  GammaEngine* server = static_cast<GammaEngine*>(get_server());
  VFrame* data = server->data;
  if (server->operation == GammaEngine::HISTOGRAM) {
    cmodel_dispatch<ModelSet::Rgb8Yuv8Float>(data->get_color_model(), [&](auto model) {
      histogram_rows<decltype(model)>(data, pkg->row1, pkg->row2, accum);
    });
  } else {
    GammaCurve f(plugin->config.max, plugin->config.gamma);
    const int model = data->get_color_model();
    uint64_t* results = nullptr;
    GammaYuvMemo* yuv_results = nullptr;
    GammaYuvBaseMemo* yuv_base_results = nullptr;
    GammaYuvPairs* yuv_pairs = nullptr;
    if (plugin->use_vector && (model == BC_YUV888 || model == BC_YUVA8888)) {
      yuv_results = &pkg->yuv_memo;
      yuv_base_results = &pkg->yuv_base_memo;
      yuv_pairs = &pkg->yuv_pairs;
      std::vector<uint64_t>().swap(pkg->memo);
    } else if (plugin->use_vector && (model == BC_RGB_FLOAT || model == BC_RGBA_FLOAT)) {
      // The float values' results met before hold while the curve does.
      const float curve[3] = {f.k, f.s, f.p};
      if (pkg->memo.empty() || memcmp(curve, pkg->memo_curve, sizeof(curve))) {
        pkg->memo.assign((size_t)1 << GAMMA_MEMO_BITS, 0xffffffff00000000u);
        memcpy(pkg->memo_curve, curve, sizeof(curve));
      }
      results = pkg->memo.data();
      pkg->yuv_memo.clear();
      pkg->yuv_base_memo.clear();
      pkg->yuv_pairs.clear();
    }
    cmodel_dispatch<ModelSet::Rgb8Yuv8Float>(model, [&](auto model) {
      const bool tables = server->yuv_tables;
      apply_rows<decltype(model)>(data, pkg->row1, pkg->row2, f, server->table8, plugin->use_vector,
                                  tables ? server->yuv_red.data() : nullptr,
                                  tables ? server->yuv_blue.data() : nullptr, results, yuv_results, yuv_base_results,
                                  yuv_pairs, server->level_planes_made ? server->level_planes : nullptr);
    });
  }
}

// -- window -------------------------------------------------------------------------------

GammaWindow::GammaWindow(GammaMain* client)
    : PluginClientWindow(client, kt_xs(400), kt_ys(380), kt_xs(400), kt_ys(380), 0),
      client(client) {}

int GammaWindow::create_objects() {
  const int m = kt_xs(10), ym = kt_ys(10);
  const int W = get_w(), H = get_h();

  view = add_subwindow(new KT_SubWindow(m, ym, W - 2 * m, H - kt_ys(180), 0xffffff));

  int y1 = view->get_h() + 2 * ym;
  KT_Title* title = add_tool(new KT_Title(m, y1, _("Maximum:"), MEDIUMFONT, -1));
  const int x1 = title->get_w() + 2 * m;
  max_slider = add_tool(new MaxSlider(client, this, x1, y1, kt_xs(190)));
  max_text = add_tool(new MaxText(client, this, x1 + max_slider->get_w() + m, y1, kt_xs(100)));

  int y2 = y1 + max_text->get_h() + ym;
  automatic = add_tool(new GammaAuto(client, m, y2));

  int y3 = y2 + automatic->get_h() + ym;
  add_tool(new KT_Title(m, y3, _("Gamma:"), MEDIUMFONT, -1));
  gamma_slider = add_tool(new GammaSlider(client, this, x1, y3, kt_xs(190)));
  gamma_text =
      add_tool(new GammaText(client, this, x1 + gamma_slider->get_w() + m, y3, kt_xs(100)));

  int y4 = y3 + gamma_text->get_h() + ym;
  plot = add_tool(new GammaPlot(client, m, y4));

  int y5 = y4 + plot->get_h() + ym;
  add_tool(new GammaColorPicker(client, this, m, y5));
  reset = add_tool(new GammaReset(client, this, W - kt_xs(110), y5));

  show_window(1);
  flush();
  return 0;
}

void GammaWindow::update() {
  max_slider->update(client->config.max);
  max_text->update(client->config.max);
  gamma_slider->update(client->config.gamma);
  gamma_text->update(client->config.gamma);
  automatic->update(client->config.automatic, 1);
  plot->update(client->config.plot, 1);
  update_histogram();
}

void GammaWindow::update_histogram() {
  const int w = view->get_w(), h = view->get_h();
  view->clear_box(0, 0, w, h);

  if (client->engine && w > 0) {
    const int32_t* accum = client->engine->accum;
    view->set_color(0xafafaf);
    auto column_count = [&](int j) {
      int64 lo = (int64)j * 256 / w, hi = (int64)(j + 1) * 256 / w;
      if (hi == lo) hi = lo + 1;
      int64 count = 0;
      for (int64 i = lo; i < hi && i < 256; i++) count += accum[i];
      return count;
    };
    int64 top = 0;
    for (int j = 0; j < w; j++) top = std::max(top, column_count(j));
    // With a top count of 1 the logarithmic scale has no range: every
    // column that has a count is at the top.
    const double log_top = top > 1 ? log((double)top) : 0;
    for (int j = 0; j < w; j++) {
      int64 count = column_count(j);
      if (count <= 0) continue;
      double fraction = log_top > 0 ? log((double)count) / log_top : 1.0;
      view->draw_line(j, h, j, h - truncate_to_int(fraction * h));
    }
  }

  view->set_color(0x00ff00);
  GammaCurve f(client->config.max, client->config.gamma);
  int x0 = 0, y0 = h;
  for (int i = 1; i < w; i++) {
    float xn = (float)i / w;
    int y = truncate_to_int((double)((float)h - f(xn) * (float)h));
    view->draw_line(x0, y0, i, y);
    x0 = i, y0 = y;
  }
  view->flash(1);
}

MaxSlider::MaxSlider(GammaMain* client, GammaWindow* window, int x, int y, int w)
    : KT_FSlider(x, y, 0, w, w, 0, 1, client->config.max, 0, nullptr),
      client(client),
      window(window) {
  set_precision(0.01f);
}

int MaxSlider::handle_event() {
  client->config.max = get_value();
  window->max_text->update(client->config.max);
  window->update_histogram();
  client->send_configure_change();
  return 1;
}

MaxText::MaxText(GammaMain* client, GammaWindow* window, int x, int y, int w)
    : KT_TextBox(x, y, w, 1, client->config.max, 1, MEDIUMFONT, 4), client(client), window(window) {}

int MaxText::handle_event() {
  client->config.max = (float)strtod(get_text(), nullptr);
  window->max_slider->update(client->config.max);
  client->send_configure_change();
  return 1;
}

GammaSlider::GammaSlider(GammaMain* client, GammaWindow* window, int x, int y, int w)
    : KT_FSlider(x, y, 0, w, w, 0, 1, client->config.gamma, 0, nullptr),
      client(client),
      window(window) {
  set_precision(0.01f);
}

int GammaSlider::handle_event() {
  client->config.gamma = get_value();
  window->gamma_text->update(client->config.gamma);
  window->update_histogram();
  client->send_configure_change();
  return 1;
}

GammaText::GammaText(GammaMain* client, GammaWindow* window, int x, int y, int w)
    : KT_TextBox(x, y, w, 1, client->config.gamma, 1, MEDIUMFONT, 4),
      client(client),
      window(window) {}

int GammaText::handle_event() {
  client->config.gamma = (float)strtod(get_text(), nullptr);
  window->gamma_slider->update(client->config.gamma);
  client->send_configure_change();
  return 1;
}

GammaAuto::GammaAuto(GammaMain* client, int x, int y)
    : KT_CheckBox(x, y, client->config.automatic, _("Automatic"), MEDIUMFONT, -1), client(client) {}

int GammaAuto::handle_event() {
  client->config.automatic = get_value();
  client->send_configure_change();
  return 1;
}

GammaPlot::GammaPlot(GammaMain* client, int x, int y)
    : KT_CheckBox(x, y, client->config.plot, _("Plot histogram"), MEDIUMFONT, -1), client(client) {}

int GammaPlot::handle_event() {
  client->config.plot = get_value();
  client->send_configure_change();
  return 1;
}

GammaColorPicker::GammaColorPicker(GammaMain* client, GammaWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Use Color Picker"), nullptr, -1), client(client), window(window) {}

int GammaColorPicker::handle_event() {
  client->config.max = std::max(client->get_red(), std::max(client->get_green(), client->get_blue()));
  window->max_text->update(client->config.max);
  window->max_slider->update(client->config.max);
  client->send_configure_change();
  return 1;
}

GammaReset::GammaReset(GammaMain* client, GammaWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Reset"), nullptr, -1), client(client), window(window) {}

int GammaReset::handle_event() {
  client->config.reset();
  window->update();
  client->send_configure_change();
  return 1;
}
