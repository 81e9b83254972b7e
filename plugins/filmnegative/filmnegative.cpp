#include "filmnegative.h"

#include "bytetables.h"
#include "colormodels.h"
#include "edl.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "language.h"
#include "vectorforms.h"
#include "vframe.h"
#include "yuvvector512.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// -- configuration --------------------------------------------------------------

FilmNegativeConfig::FilmNegativeConfig()
    : active(0),
      compute_magic(0),
      postproc(0),
      show_box(0),
      fix_min_r(0),
      fix_min_g(0),
      fix_min_b(0),
      fix_light(0),
      fix_gamma_g(0),
      fix_gamma_b(0),
      fix_coef1(0),
      fix_coef2(0),
      min_col(0),
      max_col(0),
      min_row(0),
      max_row(0),
      window_w(kt_xs(500)),
      window_h(kt_ys(510)) {}

// The keyframe attributes in the order they are written.  The measuring area
// is rounded between keyframes (interpolate), not truncated.
static const KeyframeFields<FilmNegativeConfig>& config_fields() {
  using C = FilmNegativeConfig;
  const KeyframeMix linear = KeyframeMix::linear, earlier = KeyframeMix::earlier;
  static const KeyframeFields<C> fields(KeyframeCompare::near,
                                        {{"ACTIVE", &C::active, earlier},
                                         {"COMPUTE_MAGIC", &C::compute_magic, earlier},
                                         {"POSTPROC", &C::postproc, earlier},
                                         {"SHOW_BOX", &C::show_box, earlier},
                                         {"FIX_MIN_R", &C::fix_min_r, linear},
                                         {"FIX_MIN_G", &C::fix_min_g, linear},
                                         {"FIX_MIN_B", &C::fix_min_b, linear},
                                         {"FIX_LIGHT", &C::fix_light, linear},
                                         {"FIX_GAMMA_G", &C::fix_gamma_g, linear},
                                         {"FIX_GAMMA_B", &C::fix_gamma_b, linear},
                                         {"FIX_COEF1", &C::fix_coef1, linear},
                                         {"FIX_COEF2", &C::fix_coef2, linear},
                                         {"MIN_ROW", &C::min_row, earlier},
                                         {"MAX_ROW", &C::max_row, earlier},
                                         {"MIN_COL", &C::min_col, earlier},
                                         {"MAX_COL", &C::max_col, earlier}});
  return fields;
}

void FilmNegativeConfig::copy_from(FilmNegativeConfig& that) { config_fields().copy(*this, that); }

int FilmNegativeConfig::equivalent(FilmNegativeConfig& that) {
  return config_fields().equivalent(*this, that);
}

void FilmNegativeConfig::interpolate(FilmNegativeConfig& prev, FilmNegativeConfig& next,
                                     int64 prev_position, int64 next_position,
                                     int64 current_position) {
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  config_fields().interpolate(*this, prev, next, w);
  auto mix_int = [&](int a, int b) {
    return round_to_int((double)a * w.prev + (double)b * w.next);
  };
  min_col = mix_int(prev.min_col, next.min_col);
  max_col = mix_int(prev.max_col, next.max_col);
  min_row = mix_int(prev.min_row, next.min_row);
  max_row = mix_int(prev.max_row, next.max_row);
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new FilmNegativeEffect(server);
}

FilmNegativeEffect::FilmNegativeEffect(PluginServer* server)
    : PluginVClient(server),
      work_frame(nullptr),
      clamp_frame(nullptr),
      blur_frame(nullptr),
      magic(),
      box_min_col(0),
      box_max_col(0),
      box_min_row(0),
      box_max_row(0),
      model_max(0),
      components(0) {}

FilmNegativeEffect::~FilmNegativeEffect() {
  if (owns_work_frame) delete work_frame;
  delete clamp_frame;
  delete blur_frame;
}

int FilmNegativeEffect::is_realtime() { return 1; }
int FilmNegativeEffect::is_synthesis() { return 1; }
const char* FilmNegativeEffect::plugin_title() { return "Film Negative"; }
PluginClientWindow* FilmNegativeEffect::new_window() { return new FilmNegativeWindow(this); }

int FilmNegativeEffect::load_configuration() { return load_interpolated_configuration(this, config); }

// No newline after the closing tag.
void FilmNegativeEffect::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("FILMNEGATIVE");
  config_fields().write(output.tag, config);
  output.append_tag();
  output.tag.set_title("/FILMNEGATIVE");
  output.append_tag();
  output.terminate_string();
}

void FilmNegativeEffect::read_data(KeyFrame* keyframe) {
  config_fields().load(keyframe, "FILMNEGATIVE", config);
}

// The record arrives as a copy made when it was sent; it is copied again into
// the client's own record before the window shows it.
void FilmNegativeEffect::render_gui(void* data, int size) {
  if (!data || size != (int)sizeof(FilmNegativeMagic)) return;
  render_gui(data);
}

void FilmNegativeEffect::render_gui(void* data) {
  if (!data) return;
  memcpy(&magic, data, sizeof(magic));
  if (!thread || !thread->window) return;
  FilmNegativeWindow* window = static_cast<FilmNegativeWindow*>(thread->window);
  window->lock_window("FilmNegativeEffect::render_gui");
  window->update_magic();
  window->unlock_window();
}

// -- fast functions -------------------------------------------------------------------

float FilmNegativeEffect::myLog2(float x) {
  int32_t bits;
  memcpy(&bits, &x, sizeof(bits));
  float y = (float)bits * 1.1920928955078125e-7f - 127.0f;
  // Every positive float lies within -127 .. 128; zero, negative values and
  // NaN patterns are held to that range too.
  if (!(y >= -127.0f)) y = -127.0f;
  if (y > 128.0f) y = 128.0f;
  float f = y - std::floor(y);
  return y + (f - f * f) * 0.346607f;
}

float FilmNegativeEffect::myPow2(float p) {
  float f = p - std::floor(p);
  float c = (f - f * f) * 0.33971f;
  float z = (p + 127.0f - c) * 8388608.0f;
  // The bit pattern stays within 0 (zero) .. that of infinity, so the
  // conversion to an integer cannot overflow.
  if (z != z) return z;
  if (z <= 0.0f) z = 0.0f;
  if (z > 2139095040.0f) z = 2139095040.0f;
  int32_t bits = (int32_t)z;
  float result;
  memcpy(&result, &bits, sizeof(result));
  return result;
}

float FilmNegativeEffect::myPow(float a, float b) { return myPow2(myLog2(a) * b); }

void FilmNegativeEffect::pix_fix(float& value, float min, float gamma) {
  if (!((double)value >= 0.001)) {
    value = 1.0f;
    return;
  }
  float r = min / value;
  if (gamma != 1.0f) r = myPow(r, gamma);
  r -= config.fix_light;
  if (r < 0) r = 0;
  else r = std::min(model_max, r);
  if (config.postproc) r = r * config.fix_coef1 + config.fix_coef2;
  value = r;
}

// -- frame step -------------------------------------------------------------------------

namespace {

bool shares_rows(VFrame* a, VFrame* b) {
  return a == b || (a->get_h() > 0 && b->get_h() > 0 && a->get_row(0) == b->get_row(0));
}

bool frame_is(VFrame* f, int w, int h, int model) {
  return f && f->get_w() == w && f->get_h() == h && f->get_color_model() == model;
}

// One pass of the corner average of S into D (RGB float, same size).
void corner_average(VFrame* s, VFrame* d) {
  const int w = s->get_w(), h = s->get_h();
  for (int y = 0; y < h; y++) {
    const float* lo = (const float*)s->get_row(std::max(y - 5, 0));
    const float* hi = (const float*)s->get_row(std::min(y + 5, h - 1));
    float* out = (float*)d->get_row(y);
    for (int x = 0; x < w; x++) {
      const int xl = 3 * std::max(x - 5, 0), xh = 3 * std::min(x + 5, w - 1);
      for (int c = 0; c < 3; c++)
        out[3 * x + c] = (hi[xh + c] + hi[xl + c] + lo[xl + c] + lo[xh + c]) * 0.25f;
    }
  }
}

// First and end (one past the last) index of the run of lines whose spread
// exceeds the threshold, searched inwards from 10 % and 90 % of n.
void detect_span(const std::vector<float>& mins, const std::vector<float>& maxs, int n,
                 int& first, int& end) {
  const int lo = (int)(n * 0.1), hi = (int)(n * 0.9);
  auto exceeds = [&](int i) { return (double)(maxs[i] - mins[i]) > 0.05; };
  first = hi;
  for (int i = lo; i < hi; i++)
    if (exceeds(i)) {
      first = i;
      break;
    }
  if (!(hi - 1 > first)) {
    end = hi;
    return;
  }
  end = first + 1;
  for (int i = hi - 1; i > first; i--)
    if (exceeds(i)) {
      end = i + 1;
      break;
    }
}

// The pixels of in inverted into out (the same row or another of its
// size); alpha as it was.
template <int N>
void invert_row(FilmNegativeEffect* client, const float* in, float* out, int w) {
  const FilmNegativeConfig& c = client->config;
  for (int x = 0; x < w; x++, in += N, out += N) {
    float r = in[0], g = in[1], b = in[2];
    client->pix_fix(r, c.fix_min_r, 1.0f);
    client->pix_fix(g, c.fix_min_g, c.fix_gamma_g);
    client->pix_fix(b, c.fix_min_b, c.fix_gamma_b);
    if constexpr (N == 4) out[3] = in[3];
    out[0] = r, out[1] = g, out[2] = b;
  }
}

// pix_fix of sixteen pixels at a time, each of red, green and blue in a
// register of its own (the host's RGB loads and stores): the same
// single-precision operations in the same order (this file is compiled
// without fused multiply-adds), so that every lane has pix_fix's result bit
// for bit.  Each component's kind picks the steps it needs:
//   fixed: a level of zero (of either sign) is that zero over every value
//     from 0.001 on (0 / v, v positive or infinite), so the result is one
//     constant there, reckoned once by pix_fix itself;
//   plain: an exponent of 1, no power;
//   the powers: held when the level can make the quotient negative (also
//     -0), infinite or no number, which the logarithm then holds to its
//     range; nan when the exponent can make the power's argument no number.
//     Without them those tests give nothing back.
enum class InvertKind { fixed, plain, power, power_held, power_nan, power_held_nan };

struct InvertPlanes {
  float min[3], gamma[3], constant[3];
  InvertKind kind[3];
  float light, top, coef1, coef2;
  // The least float that is 0.001 or more as a double: the lanes below it
  // (and those that are no number) take 1.
  float threshold;
  bool postproc;

  void set(FilmNegativeEffect* client) {
    const FilmNegativeConfig& c = client->config;
    const float mins[3] = {c.fix_min_r, c.fix_min_g, c.fix_min_b};
    const float gammas[3] = {1.0f, c.fix_gamma_g, c.fix_gamma_b};
    for (int k = 0; k < 3; k++) {
      min[k] = mins[k], gamma[k] = gammas[k];
      constant[k] = 1.0f;
      client->pix_fix(constant[k], mins[k], gammas[k]);
      const bool held = std::signbit(mins[k]) || !std::isfinite(mins[k]);
      const bool nan = !(std::fabs(gammas[k]) <= 1e30f);
      if (mins[k] == 0.0f) kind[k] = InvertKind::fixed;
      else if (gammas[k] == 1.0f) kind[k] = InvertKind::plain;
      else if (held) kind[k] = nan ? InvertKind::power_held_nan : InvertKind::power_held;
      else kind[k] = nan ? InvertKind::power_nan : InvertKind::power;
    }
    light = c.fix_light, top = client->model_max, coef1 = c.fix_coef1, coef2 = c.fix_coef2;
    postproc = c.postproc != 0;
    threshold = 0.001f;
    while ((double)threshold < 0.001) threshold = std::nextafter(threshold, 1.0f);
    while ((double)std::nextafter(threshold, 0.0f) >= 0.001) threshold = std::nextafter(threshold, 0.0f);
  }
};

#ifdef NRV_HAVE_AVX512_PATHS
NRV_AVX512 inline __m512 floor16(__m512 x) {
  return _mm512_roundscale_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

// myLog2 of sixteen values.  The product of the bits by 2^-23 is exact, so
// one fused step rounds as the product and the difference do.  y comes from
// a whole number, so it is never NaN, and max and min hold it as the two
// tests do; Held false leaves them out for values that are 0 or more, at
// most infinity (y within -127 .. 128 already).
template <bool Held>
NRV_AVX512 inline __m512 log2_16(__m512 x) {
  __m512 y = _mm512_fmsub_ps(_mm512_cvtepi32_ps(_mm512_castps_si512(x)), _mm512_set1_ps(1.1920928955078125e-7f),
                             _mm512_set1_ps(127.0f));
  if constexpr (Held) y = _mm512_min_ps(_mm512_max_ps(y, _mm512_set1_ps(-127.0f)), _mm512_set1_ps(128.0f));
  const __m512 f = _mm512_sub_ps(y, floor16(y));
  return _mm512_add_ps(y, _mm512_mul_ps(_mm512_sub_ps(f, _mm512_mul_ps(f, f)), _mm512_set1_ps(0.346607f)));
}

// myPow2 of sixteen values.  max (z > 0 ? z : 0) turns -0 into 0 as the
// test z <= 0 does; z that is no number is put back at the end (Nan false
// for p that is a number and not infinite, which gives no such z).
template <bool Nan>
NRV_AVX512 inline __m512 pow2_16(__m512 p) {
  const __m512 f = _mm512_sub_ps(p, floor16(p));
  const __m512 c = _mm512_mul_ps(_mm512_sub_ps(f, _mm512_mul_ps(f, f)), _mm512_set1_ps(0.33971f));
  const __m512 z = _mm512_mul_ps(_mm512_sub_ps(_mm512_add_ps(p, _mm512_set1_ps(127.0f)), c),
                                 _mm512_set1_ps(8388608.0f));
  const __m512 held = _mm512_min_ps(_mm512_max_ps(z, _mm512_setzero_ps()), _mm512_set1_ps(2139095040.0f));
  const __m512 result = _mm512_castsi512_ps(_mm512_cvttps_epi32(held));
  if constexpr (!Nan) return result;
  else return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(z, z, _CMP_UNORD_Q), result, z);
}

// The clamp of pix_fix: below 0 (not -0) 0, else min(top, r), which gives
// top for r that is no number.  max(0, r) is 0 > r ? 0 : r (r kept when no
// number or -0), min(m, top) is m < top ? m : top.
NRV_AVX512 inline __m512 hold16(__m512 r, __m512 top) {
  return _mm512_min_ps(_mm512_max_ps(_mm512_setzero_ps(), r), top);
}

// The settings of one component in registers.
struct InvertLane {
  __m512 min, gamma, constant;
  InvertKind kind;
};

struct InvertShared {
  __m512 light, top, coef1, coef2, threshold, one;
  bool postproc;
};

template <bool Held, bool Nan>
NRV_AVX512 inline __m512 power16(__m512 r, __m512 gamma) {
  return pow2_16<Nan>(_mm512_mul_ps(log2_16<Held>(r), gamma));
}

// pix_fix of one component of sixteen pixels.
NRV_AVX512 inline __m512 invert16(const InvertLane& c, const InvertShared& s, __m512 v) {
  __m512 r;
  if (c.kind == InvertKind::fixed) {
    r = c.constant;
  } else {
    r = _mm512_div_ps(c.min, v);
    switch (c.kind) {
      case InvertKind::power: r = power16<false, false>(r, c.gamma); break;
      case InvertKind::power_held: r = power16<true, false>(r, c.gamma); break;
      case InvertKind::power_nan: r = power16<false, true>(r, c.gamma); break;
      case InvertKind::power_held_nan: r = power16<true, true>(r, c.gamma); break;
      default: break;
    }
    r = hold16(_mm512_sub_ps(r, s.light), s.top);
    if (s.postproc) r = _mm512_add_ps(_mm512_mul_ps(r, s.coef1), s.coef2);
  }
  return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(v, s.threshold, _CMP_NGE_UQ), r, s.one);
}

template <int N>
NRV_AVX512 int invert_row_x16(const InvertPlanes& p, const float* in, float* out, int w) {
  InvertLane c[3];
  for (int k = 0; k < 3; k++)
    c[k] = {_mm512_set1_ps(p.min[k]), _mm512_set1_ps(p.gamma[k]), _mm512_set1_ps(p.constant[k]), p.kind[k]};
  const InvertShared s = {_mm512_set1_ps(p.light), _mm512_set1_ps(p.top),       _mm512_set1_ps(p.coef1),
                          _mm512_set1_ps(p.coef2), _mm512_set1_ps(p.threshold), _mm512_set1_ps(1.0f),
                          p.postproc};
  const int steps = w / 16;
  for (int k = 0; k < steps; k++, in += 16 * N, out += 16 * N) {
    __m512 r, g, b;
    YUVFloat512::load_rgbf<N>(in, r, g, b);
    r = invert16(c[0], s, r);
    g = invert16(c[1], s, g);
    b = invert16(c[2], s, b);
    YUVFloat512::store_rgbf<N>(out, in, r, g, b);
  }
  return steps * 16;
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// The steps of pix_fix that a row of the 256-bit form takes: components of
// a level of zero take pix_fix's one constant over the threshold
// (InvertKind::fixed), so a row none of whose components needs the power
// skips it (quotient), and a row whose components are all such constants
// skips the quotient too (constants).
enum class InvertSteps { power, quotient, constants };

// pix_fix of eight pixels at a time in 256-bit registers, on the row's
// floats as they lie: N registers hold eight whole pixels, and the settings
// of each float's component are spread into registers of the same layout.
// Every lane goes through every step of pix_fix in its order (the
// division, the logarithm with both its clamps, the power with its test
// for no number; this file is compiled without fused multiply-adds); the
// lanes whose exponent is 1 take the quotient without the power as pix_fix
// does, the lanes below the threshold or no number 1, alpha lanes their
// input.
template <int N>
struct InvertSpread {
  __m256 min[N], gamma[N], plain[N], keep[N], fixed[N], constant[N];
  __m256 light, top, coef1, coef2, threshold;
  bool postproc;
  InvertSteps steps = InvertSteps::constants;

  NRV_AVX2 explicit InvertSpread(const InvertPlanes& p) {
    for (int c = 0; c < 3; c++)
      if (p.kind[c] == InvertKind::plain && steps == InvertSteps::constants) steps = InvertSteps::quotient;
      else if (p.kind[c] != InvertKind::plain && p.kind[c] != InvertKind::fixed) steps = InvertSteps::power;
    for (int k = 0; k < N; k++) {
      alignas(32) float mins[8], gammas[8], plains[8], keeps[8], fixeds[8], constants[8];
      for (int j = 0; j < 8; j++) {
        const int c = (8 * k + j) % N;
        const bool colour = c < 3;
        mins[j] = colour ? p.min[c] : 1.0f;
        gammas[j] = colour ? p.gamma[c] : 1.0f;
        plains[j] = bits_of(colour && p.gamma[c] == 1.0f);
        keeps[j] = bits_of(!colour);
        fixeds[j] = bits_of(colour && p.kind[c] == InvertKind::fixed);
        constants[j] = colour ? p.constant[c] : 1.0f;
      }
      min[k] = _mm256_load_ps(mins), gamma[k] = _mm256_load_ps(gammas);
      plain[k] = _mm256_load_ps(plains), keep[k] = _mm256_load_ps(keeps);
      fixed[k] = _mm256_load_ps(fixeds), constant[k] = _mm256_load_ps(constants);
    }
    light = _mm256_set1_ps(p.light), top = _mm256_set1_ps(p.top);
    coef1 = _mm256_set1_ps(p.coef1), coef2 = _mm256_set1_ps(p.coef2);
    threshold = _mm256_set1_ps(p.threshold);
    postproc = p.postproc;
  }

  // A lane mask: every bit set, or none.
  static float bits_of(bool set) {
    const uint32_t u = set ? 0xffffffffu : 0u;
    float f;
    memcpy(&f, &u, sizeof f);
    return f;
  }
};

// myLog2 of eight values: the product of the bits by 2^-23 is exact, and
// y, from a whole number, is never no number.
NRV_AVX2 inline __m256 log2_8(__m256 x) {
  __m256 y = _mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_castps_si256(x)),
                                         _mm256_set1_ps(1.1920928955078125e-7f)),
                           _mm256_set1_ps(127.0f));
  y = _mm256_min_ps(_mm256_max_ps(y, _mm256_set1_ps(-127.0f)), _mm256_set1_ps(128.0f));
  const __m256 f = _mm256_sub_ps(y, _mm256_floor_ps(y));
  return _mm256_add_ps(y, _mm256_mul_ps(_mm256_sub_ps(f, _mm256_mul_ps(f, f)), _mm256_set1_ps(0.346607f)));
}

// myPow2 of eight values: max (z > 0 ? z : 0) turns -0 and no number into
// 0 as the tests do, and z that is no number is put back at the end.
NRV_AVX2 inline __m256 pow2_8(__m256 p) {
  const __m256 f = _mm256_sub_ps(p, _mm256_floor_ps(p));
  const __m256 c = _mm256_mul_ps(_mm256_sub_ps(f, _mm256_mul_ps(f, f)), _mm256_set1_ps(0.33971f));
  const __m256 z = _mm256_mul_ps(_mm256_sub_ps(_mm256_add_ps(p, _mm256_set1_ps(127.0f)), c),
                                 _mm256_set1_ps(8388608.0f));
  const __m256 held = _mm256_min_ps(_mm256_max_ps(z, _mm256_setzero_ps()), _mm256_set1_ps(2139095040.0f));
  const __m256 result = _mm256_castsi256_ps(_mm256_cvttps_epi32(held));
  return _mm256_blendv_ps(result, z, _mm256_cmp_ps(z, z, _CMP_UNORD_Q));
}

// pix_fix of the eight floats of register k of a step, by the steps
// Steps says the row needs (the components of a level of zero take their
// constant in each).
template <int N, InvertSteps Steps>
NRV_AVX2 inline __m256 invert8(const InvertSpread<N>& s, int k, __m256 v) {
  __m256 r = s.constant[k];
  if constexpr (Steps != InvertSteps::constants) {
    const __m256 q = _mm256_div_ps(s.min[k], v);
    if constexpr (Steps == InvertSteps::power) {
      const __m256 powered = pow2_8(_mm256_mul_ps(log2_8(q), s.gamma[k]));
      r = _mm256_blendv_ps(powered, q, s.plain[k]);
    } else {
      r = q;
    }
    // Below 0 (not -0) 0, else min(top, r), which gives top for no number.
    r = _mm256_min_ps(_mm256_max_ps(_mm256_setzero_ps(), _mm256_sub_ps(r, s.light)), s.top);
    if (s.postproc) r = _mm256_add_ps(_mm256_mul_ps(r, s.coef1), s.coef2);
    if constexpr (Steps == InvertSteps::quotient) r = _mm256_blendv_ps(r, s.constant[k], s.fixed[k]);
  }
  r = _mm256_blendv_ps(r, _mm256_set1_ps(1.0f), _mm256_cmp_ps(v, s.threshold, _CMP_NGE_UQ));
  return _mm256_blendv_ps(r, v, s.keep[k]);
}

template <int N, InvertSteps Steps>
NRV_AVX2 int invert_steps_x8(const InvertSpread<N>& s, const float* in, float* out, int w) {
  const int steps = w / 8;
  for (int i = 0; i < steps; i++, in += 8 * N, out += 8 * N) {
    __m256 v[N];
    for (int k = 0; k < N; k++) v[k] = _mm256_loadu_ps(in + 8 * k);
    for (int k = 0; k < N; k++) _mm256_storeu_ps(out + 8 * k, invert8<N, Steps>(s, k, v[k]));
  }
  return steps * 8;
}

template <int N>
NRV_AVX2 int invert_row_x8(const InvertPlanes& p, const float* in, float* out, int w) {
  const InvertSpread<N> s(p);
  switch (s.steps) {
    case InvertSteps::constants: return invert_steps_x8<N, InvertSteps::constants>(s, in, out, w);
    case InvertSteps::quotient: return invert_steps_x8<N, InvertSteps::quotient>(s, in, out, w);
    default: return invert_steps_x8<N, InvertSteps::power>(s, in, out, w);
  }
}
#endif

// Every row of a float frame of N components from input into output (the
// same frame, one sharing its rows, or another of its size and model).
// use_vector: 0 pix_fix alone, 1 the widest form the processor runs, 2 at
// most the 256-bit form (for the tests on processors with wider ones).
template <int N>
void invert_frame(FilmNegativeEffect* client, VFrame* input, VFrame* output, int use_vector) {
  const int w = input->get_w(), h = input->get_h();
  InvertPlanes planes;
  bool wide = false, avx2 = false;
#ifdef NRV_HAVE_AVX512_PATHS
  wide = use_vector == 1 && yuv_vector512_usable();
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  avx2 = use_vector && !wide && avx2_usable();
#endif
  if (wide || avx2) planes.set(client);
  for (int y = 0; y < h; y++) {
    const float* in = (const float*)input->get_row(y);
    float* out = (float*)output->get_row(y);
    int done = 0;
#ifdef NRV_HAVE_AVX512_PATHS
    if (wide) done = invert_row_x16<N>(planes, in, out, w);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if (avx2) done = invert_row_x8<N>(planes, in, out, w);
#endif
    invert_row<N>(client, in + N * done, out + N * done, w - done);
  }
}

// 8-bit frames: every component of the result depends on that component of
// the source alone (to float, inverted, back to 8 bits), so the inversion of
// all 256 values of each, made by that same route, is a table.  RGB frames
// are looked up in it as they are, YUV frames through the host's conversion
// to 8-bit RGB and back, which is what their route through a float RGB frame
// does on either side.  model is the input's model, work_model the float
// model its route goes through.
void invert_by_tables(FilmNegativeEffect* client, VFrame* input, VFrame* output, int model,
                      int work_model) {
  const int rgb_model = KT_CModels::has_alpha(work_model) ? BC_RGBA8888 : BC_RGB888;
  const int n = KT_CModels::components(work_model);
  uint8_t ramp[256 * 4];
  float work[256 * 4];
  for (int i = 0; i < 256; i++)
    for (int c = 0; c < n; c++) ramp[i * n + c] = (uint8_t)i;
  KT_CModels::transfer_row((unsigned char*)work, work_model, ramp, rgb_model, 256);
  if (n == 4) invert_row<4>(client, work, work, 256);
  else invert_row<3>(client, work, work, 256);
  KT_CModels::transfer_row(ramp, rgb_model, (const unsigned char*)work, work_model, 256);
  uint8_t table[4][256];
  for (int i = 0; i < 256; i++)
    for (int c = 0; c < n; c++) table[c][i] = ramp[i * n + c];
  const int w = input->get_w(), h = input->get_h();
  const bool yuv = KT_CModels::is_yuv(model);
  // Rows that follow each other without a gap (as 1920 pixels of every
  // model do) go as one run of pixels: the lookups make their registers
  // ready once for the frame instead of once for every row.
  if (input->rows_unbroken() && output->rows_unbroken()) {
    if (yuv) apply_byte_tables_yuv8(input->get_row(0), output->get_row(0), (long)w * h, n, table);
    else apply_byte_tables(input->get_row(0), output->get_row(0), (long)w * h, n, table);
    return;
  }
  for (int y = 0; y < h; y++) {
    if (yuv) apply_byte_tables_yuv8(input->get_row(y), output->get_row(y), w, n, table);
    else apply_byte_tables(input->get_row(y), output->get_row(y), w, n, table);
  }
}

}  // namespace

int FilmNegativeEffect::process_realtime(VFrame* input, VFrame* output) {
  load_configuration();
  if (!input || !output) return 0;
  const int w = input->get_w(), h = input->get_h();
  const int model = KT_CModels::has_alpha(input->get_color_model()) ? BC_RGBA_FLOAT : BC_RGB_FLOAT;

  model_max = (float)KT_CModels::calculate_max(model);
  components = KT_CModels::components(model);

  box_min_row = std::clamp(config.min_row, 0, h);
  box_max_row = std::clamp(config.max_row, 0, h);
  box_min_col = std::clamp(config.min_col, 0, w);
  box_max_col = std::clamp(config.max_col, 0, w);

  // Nothing measured and no box drawn: 8-bit RGB and YUV frames reduce to
  // tables, float frames of the working model go from the input straight
  // into the output.
  const int in_model = input->get_color_model();
  if (config.active && !config.compute_magic && !config.show_box && w > 0 && h > 0 &&
      (shares_rows(input, output) || frame_is(output, w, h, in_model))) {
    bool done = true;
    if (in_model == BC_RGB888 || in_model == BC_RGBA8888 || in_model == BC_YUV888 ||
        in_model == BC_YUVA8888)
      invert_by_tables(this, input, output, in_model, model);
    else if (in_model == BC_RGB_FLOAT)
      invert_frame<3>(this, input, output, use_vector);
    else if (in_model == BC_RGBA_FLOAT)
      invert_frame<4>(this, input, output, use_vector);
    else
      done = false;
    if (done) {
      if (output != input) output->get_params()->copy_from(input->get_params());
      return 0;
    }
  }

  // The frame to work on.  A float input is worked on in place when it is
  // also the output, and in the output (after a copy) when that is another
  // float frame of its size, so that the input is never changed then.
  VFrame* host_frame = nullptr;
  if (shares_rows(input, output) && input->get_color_model() == model) {
    host_frame = input;
  } else if (input->get_color_model() == model && frame_is(output, w, h, model)) {
    output->copy_from(input);
    host_frame = output;
  }
  if (host_frame) {
    if (owns_work_frame) delete work_frame;
    owns_work_frame = false;
    work_frame = host_frame;
  } else {
    if (!owns_work_frame) work_frame = nullptr;
    VFrame::keep_frame(work_frame, w, h, model);
    owns_work_frame = true;
    work_frame->transfer_from(input, 0, 0, 0, w, h);
  }

  if (config.compute_magic) measure();

  if (config.active && w > 0 && h > 0) {
    cmodel_dispatch<ModelSet::Rgb8Yuv8Float>(model, [&](auto pixel_model) {
      using M = decltype(pixel_model);
      if constexpr (M::is_float && !M::is_yuv)
        invert_frame<M::components>(this, work_frame, work_frame, use_vector);
    });
  }

  if (config.show_box) draw_box();

  if (output != work_frame) output->transfer_from(work_frame, 0, 0, 0, w, h);
  if (!owns_work_frame) work_frame = nullptr;
  return 0;
}

void FilmNegativeEffect::measure() {
  const int w = work_frame->get_w(), h = work_frame->get_h();
  const int n = components;
  VFrame::keep_frame(clamp_frame, w, h, BC_RGB_FLOAT);
  VFrame::keep_frame(blur_frame, w, h, BC_RGB_FLOAT);

  for (int y = 0; y < h; y++) {
    const float* in = (const float*)work_frame->get_row(y);
    float* out = (float*)clamp_frame->get_row(y);
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++) {
        float v = in[n * x + c];
        out[3 * x + c] = v < 0 ? 0 : (v > model_max ? model_max : v);
      }
  }
  for (int pass = 1; pass <= 9; pass++) {
    if (pass % 2) corner_average(clamp_frame, blur_frame);
    else corner_average(blur_frame, clamp_frame);
  }

  // Spreads of the pixel means, by row over whole rows, then by column over
  // the detected rows.
  row_min.assign(h, model_max);
  row_max.assign(h, 0.0f);
  col_min.assign(w, model_max);
  col_max.assign(w, 0.0f);
  for (int y = 0; y < h; y++) {
    const float* p = (const float*)blur_frame->get_row(y);
    for (int x = 0; x < w; x++) {
      float mean = (p[3 * x] + p[3 * x + 1] + p[3 * x + 2]) / 3;
      row_min[y] = std::min(row_min[y], mean);
      row_max[y] = std::max(row_max[y], mean);
    }
  }
  int first_row, end_row, first_col, end_col;
  detect_span(row_min, row_max, h, first_row, end_row);
  for (int y = first_row; y < end_row; y++) {
    const float* p = (const float*)blur_frame->get_row(y);
    for (int x = 0; x < w; x++) {
      float mean = (p[3 * x] + p[3 * x + 1] + p[3 * x + 2]) / 3;
      col_min[x] = std::min(col_min[x], mean);
      col_max[x] = std::max(col_max[x], mean);
    }
  }
  detect_span(col_min, col_max, w, first_col, end_col);

  if (!(config.min_col < config.max_col && config.min_row < config.max_row)) {
    box_min_col = first_col;
    box_max_col = end_col;
    box_min_row = first_row;
    box_max_row = end_row;
  }

  float mins[3] = {50.0f, 50.0f, 50.0f}, maxs[3] = {0.0f, 0.0f, 0.0f};
  for (int y = box_min_row; y < box_max_row; y++) {
    const float* p = (const float*)blur_frame->get_row(y);
    for (int x = box_min_col; x < box_max_col; x++)
      for (int c = 0; c < 3; c++) {
        mins[c] = std::min(mins[c], p[3 * x + c]);
        maxs[c] = std::max(maxs[c], p[3 * x + c]);
      }
  }
  magic.min_r = mins[0], magic.max_r = maxs[0];
  magic.min_g = mins[1], magic.max_g = maxs[1];
  magic.min_b = mins[2], magic.max_b = maxs[2];
  magic.light = (double)magic.max_r >= 0.000001 ? magic.min_r / magic.max_r : 1.0f;
  auto held = [](float v) { return std::clamp(v, 0.000001f, 0.999999f); };
  float lr = std::log(held(maxs[0]) / held(mins[0]));
  float lg = std::log(held(maxs[1]) / held(mins[1]));
  float lb = std::log(held(maxs[2]) / held(mins[2]));
  if ((double)lg < 0.000001) lg = 0.000001f;
  if ((double)lb < 0.000001) lb = 0.000001f;
  magic.gamma_g = lr / lg;
  magic.gamma_b = lr / lb;
  magic.coef1 = -1.0f;
  magic.coef2 = -1.0f;
  magic.min_row = first_row, magic.max_row = end_row;
  magic.min_col = first_col, magic.max_col = end_col;
  // Sent as a copy: the record changes again before the frame is done.
  send_render_gui(&magic, (int)sizeof(magic));

  float m = 50.0f, M = 0.0f;
  for (int y = box_min_row; y < box_max_row; y++) {
    const float* p = (const float*)work_frame->get_row(y);
    for (int x = box_min_col; x < box_max_col; x++)
      for (int c = 0; c < 3; c++) {
        m = std::min(m, p[n * x + c]);
        M = std::max(M, p[n * x + c]);
      }
  }
  if (std::fabs((double)M - (double)m) < 0.000001) magic.coef1 = 770000.0f;
  else magic.coef1 = (float)(0.77 / ((double)M - (double)m));
  magic.coef2 = (float)(0.065 - (double)(m * magic.coef1));
  send_render_gui(&magic, (int)sizeof(magic));
}

void FilmNegativeEffect::draw_box() {
  EDL* edl = get_edl();
  const int t = std::max(edl->session->output_w, edl->session->output_h) / 600 + 1;
  const int w = work_frame->get_w(), h = work_frame->get_h();
  const int n = components;
  auto invert = [&](float* p) {
    for (int c = 0; c < 3; c++) p[c] = model_max - p[c];
    if (n == 4) p[3] = model_max;
  };
  // Lines outside the frame (near its edges, or past each other in a thin
  // area) touch nothing.
  auto invert_row = [&](int y) {
    if (y < 0 || y >= h) return;
    float* p = (float*)work_frame->get_row(y);
    for (int x = 0; x < w; x++) invert(p + n * x);
  };
  auto invert_col = [&](int x) {
    if (x < 0 || x >= w) return;
    for (int y = 0; y < h; y++) invert((float*)work_frame->get_row(y) + n * x);
  };
  for (int k = 0; k < t; k++) {
    if (box_min_row < box_max_row - 1) {
      invert_row(box_min_row + k);
      invert_row(box_max_row - 1 - k);
    }
    if (box_min_col < box_max_col - 1) {
      invert_col(box_min_col + k);
      invert_col(box_max_col - 1 - k);
    }
  }
}

// -- window -------------------------------------------------------------------------

FilmNegativeWindow::FilmNegativeWindow(FilmNegativeEffect* client)
    : PluginClientWindow(client, client->config.window_w, client->config.window_h, kt_xs(500),
                         kt_ys(510), 1),
      client(client) {}

int FilmNegativeWindow::create_objects() {
  auto X = [](int v) { return kt_xs(v); };
  auto Y = [](int v) { return kt_ys(v); };
  FilmNegativeConfig& config = client->config;
  auto title = [&](int x, int y, const char* text) {
    return add_subwindow(new KT_Title(X(x), Y(y), text, MEDIUMFONT, -1));
  };

  active = add_subwindow(
      new FilmNegativeEnable(client, &config.active, X(10), Y(10), _("Activate processing")));
  compute_magic = add_subwindow(new FilmNegativeEnable(client, &config.compute_magic, X(10),
                                                       Y(50), _("Compute negfix values")));
  title(30, 70, _("(uncheck for faster rendering)"));
  title(10, 110, _("Computed negfix values:"));
  title(10, 140, _("Min/Max R:"));
  minmax_r = title(90, 140, "0.0000 / 0.0000");
  title(10, 170, _("Min/Max G:"));
  minmax_g = title(90, 170, "0.0000 / 0.0000");
  title(10, 200, _("Min/Max B:"));
  minmax_b = title(90, 200, "0.0000 / 0.0000");
  title(10, 230, _("Light:"));
  light = title(90, 230, "0.0000");
  title(10, 260, _("Gamma G:"));
  gamma_g = title(90, 260, "0.0000");
  title(10, 290, _("Gamma B:"));
  gamma_b = title(90, 290, "0.0000");
  title(10, 320, _("Contrast:"));
  coef1 = title(90, 320, "0.0000");
  title(10, 350, _("Brightness:"));
  coef2 = title(90, 350, "0.0000");
  apply = add_subwindow(new FilmNegativeButton(client, this, X(10), Y(380)));
  title(10, 410, _("Box col:"));
  box_min_col = title(90, 410, "0");
  box_max_col = title(130, 410, "0");
  title(10, 440, _("Box row:"));
  box_min_row = title(90, 440, "0");
  box_max_row = title(130, 440, "0");
  apply_box = add_subwindow(new FilmNegativeBoxButton(client, this, X(10), Y(470)));

  show_box = add_subwindow(
      new FilmNegativeEnable(client, &config.show_box, X(250), Y(10), _("Show active area")));
  postproc = add_subwindow(
      new FilmNegativeEnable(client, &config.postproc, X(250), Y(50), _("Postprocess")));
  title(250, 110, _("negfix values to apply:"));
  struct {
    int y;
    const char* text;
    float* field;
    FilmNegativeTextBox** box;
  } boxes[] = {{140, N_("Min R:"), &config.fix_min_r, &fix_min_r},
               {170, N_("Min G:"), &config.fix_min_g, &fix_min_g},
               {200, N_("Min B:"), &config.fix_min_b, &fix_min_b},
               {230, N_("Light:"), &config.fix_light, &fix_light},
               {260, N_("Gamma G:"), &config.fix_gamma_g, &fix_gamma_g},
               {290, N_("Gamma B:"), &config.fix_gamma_b, &fix_gamma_b},
               {320, N_("Contrast:"), &config.fix_coef1, &fix_coef1},
               {350, N_("Brightness:"), &config.fix_coef2, &fix_coef2}};
  for (auto& b : boxes) {
    title(250, b.y, _(b.text));
    *b.box = add_subwindow(new FilmNegativeTextBox(client, b.field, X(330), Y(b.y)));
  }
  title(250, 380, _("Col:"));
  min_col = add_subwindow(new FilmNegativeSlider(client, &config.min_col, X(290), Y(380), 0));
  max_col = add_subwindow(new FilmNegativeSlider(client, &config.max_col, X(290), Y(405), 0));
  title(250, 430, _("Row:"));
  min_row = add_subwindow(new FilmNegativeSlider(client, &config.min_row, X(290), Y(430), 1));
  max_row = add_subwindow(new FilmNegativeSlider(client, &config.max_row, X(290), Y(455), 1));

  update_magic();
  show_window(1);
  return 0;
}

void FilmNegativeWindow::update() {
  FilmNegativeConfig& config = client->config;
  active->update(config.active, 1);
  compute_magic->update(config.compute_magic, 1);
  postproc->update(config.postproc, 1);
  show_box->update(config.show_box, 1);
  fix_min_r->update(config.fix_min_r);
  fix_min_g->update(config.fix_min_g);
  fix_min_b->update(config.fix_min_b);
  fix_light->update(config.fix_light);
  fix_gamma_g->update(config.fix_gamma_g);
  fix_gamma_b->update(config.fix_gamma_b);
  fix_coef1->update(config.fix_coef1);
  fix_coef2->update(config.fix_coef2);
  min_row->update(config.min_row);
  max_row->update(config.max_row);
  min_col->update(config.min_col);
  max_col->update(config.max_col);
  update_magic();
}

void FilmNegativeWindow::update_magic() {
  const FilmNegativeMagic& m = client->magic;
  char text[64];
  snprintf(text, sizeof(text), "%0.4f / %0.4f", m.min_r, m.max_r);
  minmax_r->update(text);
  snprintf(text, sizeof(text), "%0.4f / %0.4f", m.min_g, m.max_g);
  minmax_g->update(text);
  snprintf(text, sizeof(text), "%0.4f / %0.4f", m.min_b, m.max_b);
  minmax_b->update(text);
  light->update(m.light);
  gamma_g->update(m.gamma_g);
  gamma_b->update(m.gamma_b);
  if (m.coef1 > 0 || m.coef2 > 0) {
    coef1->update(m.coef1);
    coef2->update(m.coef2);
  }
  snprintf(text, sizeof(text), "%d", m.min_col);
  box_min_col->update(text);
  snprintf(text, sizeof(text), "%d", m.max_col);
  box_max_col->update(text);
  snprintf(text, sizeof(text), "%d", m.min_row);
  box_min_row->update(text);
  snprintf(text, sizeof(text), "%d", m.max_row);
  box_max_row->update(text);
}

FilmNegativeEnable::FilmNegativeEnable(FilmNegativeEffect* client, int* output, int x, int y,
                                       const char* text)
    : KT_CheckBox(x, y, *output, text, MEDIUMFONT, -1), client(client), output(output) {}

int FilmNegativeEnable::handle_event() {
  *output = get_value();
  client->send_configure_change();
  return 1;
}

FilmNegativeTextBox::FilmNegativeTextBox(FilmNegativeEffect* client, float* output, int x, int y)
    : KT_TextBox(x, y, kt_xs(160), 1, *output, 1, MEDIUMFONT, 4), client(client), output(output) {}

int FilmNegativeTextBox::handle_event() {
  *output = (float)strtod(get_text(), nullptr);
  client->send_configure_change();
  return 1;
}

FilmNegativeSlider::FilmNegativeSlider(FilmNegativeEffect* client, int* output, int x, int y,
                                       int is_row)
    : KT_ISlider(
          x, y, 0, kt_xs(200), kt_ys(200), 0,
          is_row ? client->get_edl()->session->output_h : client->get_edl()->session->output_w,
          *output, 0, nullptr, nullptr),
      client(client),
      output(output),
      is_row(is_row),
      limit((int)get_max()) {}

int FilmNegativeSlider::current_limit() {
  EDLSession* session = client->get_edl()->session;
  return is_row ? session->output_h : session->output_w;
}

int FilmNegativeSlider::handle_event() {
  *output = (int)get_value();
  client->send_configure_change();
  return 1;
}

void FilmNegativeSlider::update(int value) {
  const int now = current_limit();
  value = std::clamp(value, 0, std::max(now, 0));
  if (now == limit) {
    if (value != get_value()) KT_ISlider::update((int64)value);
    return;
  }
  limit = now;
  KT_ISlider::update(kt_xs(200), (int64)value, (int64)0, (int64)limit);
}

FilmNegativeButton::FilmNegativeButton(FilmNegativeEffect* client, FilmNegativeWindow* window,
                                       int x, int y)
    : KT_GenericButton(x, y, _("Apply values"), nullptr, -1), client(client), window(window) {}

int FilmNegativeButton::handle_event() {
  FilmNegativeConfig& config = client->config;
  const FilmNegativeMagic& m = client->magic;
  config.fix_min_r = m.min_r;
  config.fix_min_g = m.min_g;
  config.fix_min_b = m.min_b;
  config.fix_light = m.light;
  config.fix_gamma_g = m.gamma_g;
  config.fix_gamma_b = m.gamma_b;
  if (m.coef1 > 0) config.fix_coef1 = m.coef1;
  if (m.coef2 > 0) config.fix_coef2 = m.coef2;
  window->update();
  client->send_configure_change();
  return 1;
}

FilmNegativeBoxButton::FilmNegativeBoxButton(FilmNegativeEffect* client,
                                             FilmNegativeWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Apply default box"), nullptr, -1),
      client(client),
      window(window) {}

int FilmNegativeBoxButton::handle_event() {
  FilmNegativeConfig& config = client->config;
  config.min_col = client->magic.min_col;
  config.max_col = client->magic.max_col;
  config.min_row = client->magic.min_row;
  config.max_row = client->magic.max_row;
  window->update();
  client->send_configure_change();
  return 1;
}
