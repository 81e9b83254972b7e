#include "yuveffect.h"

#include "bytetables.h"
#include "colormodels.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "saturate.h"
#include "language.h"
#include "theme.h"
#include "vectorforms.h"
#include "vframe.h"
#include "yuv.h"
#include "yuvvector.h"
#include "yuvvector256.h"
#include "yuvvector512.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <type_traits>

// -- configuration ---------------------------------------------------------------

YUVConfig::YUVConfig() { reset(0); }

void YUVConfig::reset(int which) {
  switch (which) {
    case 1: y = 0; break;
    case 2: u = 0; break;
    case 3: v = 0; break;
    default: y = u = v = 0; break;
  }
}

// The keyframe attributes in the order they are written.
static const KeyframeFields<YUVConfig>& config_fields() {
  static const KeyframeFields<YUVConfig> fields(KeyframeCompare::near,
                                                {{"Y", &YUVConfig::y, KeyframeMix::linear},
                                                 {"U", &YUVConfig::u, KeyframeMix::linear},
                                                 {"V", &YUVConfig::v, KeyframeMix::linear}});
  return fields;
}

void YUVConfig::copy_from(YUVConfig& that) { config_fields().copy(*this, that); }

int YUVConfig::equivalent(YUVConfig& that) { return config_fields().equivalent(*this, that); }

void YUVConfig::interpolate(YUVConfig& prev, YUVConfig& next, int64 prev_position,
                            int64 next_position, int64 current_position) {
  config_fields().interpolate(*this, prev, next, prev_position, next_position, current_position);
}

// -- client ----------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new YUVEffect(server); }

YUVEffect::YUVEffect(PluginServer* server) : PluginVClient(server) {}

YUVEffect::~YUVEffect() {}

int YUVEffect::is_realtime() { return 1; }

const char* YUVEffect::plugin_title() { return "YUV"; }

PluginClientWindow* YUVEffect::new_window() { return new YUVWindow(this); }

int YUVEffect::load_configuration() { return load_interpolated_configuration(this, config); }

void YUVEffect::update_gui() {
  load_configuration();
  if (!thread || !thread->window) return;
  thread->window->lock_window("YUVEffect::update_gui");
  refresh_legacy_gui();
  thread->window->unlock_window();
}

void YUVEffect::refresh_legacy_gui() {
  if (!thread || !thread->window) return;
  static_cast<YUVWindow*>(thread->window)->update_gui(0);
}

void YUVEffect::save_data(KeyFrame* keyframe) { config_fields().save(keyframe, "YUV", config); }

void YUVEffect::read_data(KeyFrame* keyframe) {
  config_fields().load(keyframe, "YUV", config);
  // A value that is no number is taken as 0.
  config.y = number_or_zero(config.y);
  config.u = number_or_zero(config.u);
  config.v = number_or_zero(config.v);
}

// -- parameter surface --------------------------------------------------------------------

const char* yuv_gettext(const char* text) { return nrv_gettext(text); }

PluginParamSet yuv_describe(double y, double u, double v, plugin_translator_t translator) {
  if (!translator) translator = plugin_param_no_translation;
  PluginParamSet set;
  const char* ids[] = {"y", "u", "v"};
  const char* labels[] = {"Y", "U", "V"};
  const double values[] = {y, u, v};
  for (int i = 0; i < 3; i++)
    set.params.push_back(PluginParamDesc::number(ids[i], translator(labels[i]), values[i], -100, 100, 0));
  for (int i = 0; i < 3; i++) {
    PluginControlDesc slider("slider", translator(labels[i]), translator("YUV"));
    slider.params.push_back(ids[i]);
    slider.hints = "decimals=2;step=0.1";
    set.controls.push_back(slider);
  }
  PluginControlDesc reset("action", translator("Reset"), "");
  reset.params.push_back("reset");
  set.controls.push_back(reset);
  return set;
}

int YUVEffect::describe_params(PluginParamSet& set) {
  set = yuv_describe(config.y, config.u, config.v, yuv_gettext);
  return 1;
}

int YUVEffect::set_param(const std::string& name, const std::string& value, std::string& error) {
  if (name == "y") config.y = (float)plugin_param_float_in_range(value, -100, 100);
  else if (name == "u") config.u = (float)plugin_param_float_in_range(value, -100, 100);
  else if (name == "v") config.v = (float)plugin_param_float_in_range(value, -100, 100);
  else if (name == "reset") config.reset(0);
  else {
    error = plugin_param_no_such(name);
    return -1;
  }
  refresh_legacy_gui();
  return 0;
}

// -- frame step ---------------------------------------------------------------------------

void yuv_factors(const YUVConfig& config, float& fy, float& fu, float& fv) {
  // Interpolating keyframes of inf and -inf gives NaN: taken as 0 as well.
  // Keyframe text bounds nothing; the factors are held to a million percent,
  // far past the sliders, so that float frames stay finite.
  fy = (keyframe_setting(config.y, -1e6f, 1e6f) + 100) / 100;
  fu = (keyframe_setting(config.u, -1e6f, 1e6f) + 100) / 100;
  fv = (keyframe_setting(config.v, -1e6f, 1e6f) + 100) / 100;
  if (fu > 1) fu = 4 * (fu - 1) + 1;
  if (fv > 1) fv = 4 * (fv - 1) + 1;
}

namespace {

inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// a times f in single precision, plus one half, truncated toward zero; held
// to the range of int (factors from keyframe text may be huge or infinite).
inline int scaled(int a, float f) { return truncate_to_int((float)a * f + 0.5f); }

// The vector forms: the same single-precision products, the same truncation
// and clamps.  The held factors keep every product inside int (at most
// 65535 x 10001 for Y and 32768 x 40001 for U and V), so the vector
// conversion truncates exactly as truncate_to_int does.

inline __m128i clamp4(__m128i v, __m128i lo, __m128i hi) {
  __m128i under = _mm_cmplt_epi32(v, lo), over = _mm_cmpgt_epi32(v, hi);
  v = _mm_or_si128(_mm_and_si128(under, lo), _mm_andnot_si128(under, v));
  return _mm_or_si128(_mm_and_si128(over, hi), _mm_andnot_si128(over, v));
}

inline __m128i scaled4(__m128i a, __m128 f) {
  return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(a), f), _mm_set1_ps(0.5f)));
}

// YUV models: every sample on its own, by its component's factor, centre and
// limits; alpha lanes take factor 1, which gives the sample back.  Four
// samples per lane group; the lane constants repeat every 4 * N samples.
template <class M>
struct YUVSamples {
  using T = typename M::type;
  static constexpr int N = M::components;
  static constexpr int period = 4 * N;
  YUVSamples(float fy, float fu, float fv) {
    constexpr int centre = (M::max + 1) / 2;
    const float f[4] = {fy, fu, fv, 1.0f};
    for (int i = 0; i < period; i++) {
      const int c = i % N;
      factor[i] = f[c];
      zero[i] = c == 1 || c == 2 ? centre : 0;
      lo[i] = -zero[i];
      hi[i] = M::max - zero[i];
    }
  }
  // Samples s .. s + period - 1 of a row.
  void run(const T* in, T* out) const {
    for (int g = 0; g < N; g++) {
      const T* p = in + 4 * g;
      __m128i a = _mm_setr_epi32(p[0], p[1], p[2], p[3]);
      const __m128i z = _mm_load_si128((const __m128i*)(zero + 4 * g));
      __m128i v = scaled4(_mm_sub_epi32(a, z), _mm_load_ps(factor + 4 * g));
      v = _mm_add_epi32(clamp4(v, _mm_load_si128((const __m128i*)(lo + 4 * g)),
                               _mm_load_si128((const __m128i*)(hi + 4 * g))),
                        z);
      alignas(16) int r[4];
      _mm_store_si128((__m128i*)r, v);
      for (int k = 0; k < 4; k++) out[4 * g + k] = (T)r[k];
    }
  }
  alignas(16) float factor[period];
  alignas(16) int zero[period], lo[period], hi[period];
};

// 8-bit YUV models: each sample is a function of its own value and
// component alone, so one table of 256 results per component, filled by the
// per-pixel arithmetic, gives the scaling by a lookup per sample.
struct YUVByteTables {
  YUVByteTables(float fy, float fu, float fv) {
    constexpr int centre = 128;
    for (int i = 0; i < 256; i++) {
      table[0][i] = (uint8_t)clamp_int(scaled(i, fy), 0, 255);
      table[1][i] = (uint8_t)(clamp_int(scaled(i - centre, fu), -centre, 255 - centre) + centre);
      table[2][i] = (uint8_t)(clamp_int(scaled(i - centre, fv), -centre, 255 - centre) + centre);
      table[3][i] = (uint8_t)i;  // alpha is not scaled
    }
  }
  template <int N>
  void run(const uint8_t* in, uint8_t* out, long n) const {
    apply_byte_tables(in, out, n, N, table);
  }
  uint8_t table[4][256];
};

#ifdef NRV_HAVE_AVX512_PATHS
// 8-bit RGB sixteen pixels at a time: the host's vector conversions (the
// results of its tables) around the scaling, which is looked up in the
// frame's byte tables (the per-pixel arithmetic on every 8-bit value); the
// clamps to 0 .. 255 after the forward conversion only where its limits can
// leave that range (Held).  Returns the pixels done (whole steps of 16):
// by the fused conversions one group a step, else four groups a step while
// they last, then one.

// A table of 256 bytes in four registers.
struct ByteTable512 {
  __m512i part[4];
  NRV_AVX512 explicit ByteTable512(const uint8_t* table) {
    for (int i = 0; i < 4; i++) part[i] = _mm512_loadu_si512(table + 64 * i);
  }
  // Sixteen lanes of 0 .. 255 replaced by their entries: the low byte of
  // each lane from the first or second half of the table by its bit 7, the
  // other three bytes 0.
  NRV_AVX512 __m512i lookup(__m512i x) const {
    const __mmask64 low = 0x1111111111111111ull;
    const __mmask64 upper = _mm512_movepi8_mask(x);
    const __m512i a = _mm512_maskz_permutex2var_epi8(low & ~upper, part[0], x, part[1]);
    const __m512i b = _mm512_maskz_permutex2var_epi8(upper, part[2], x, part[3]);
    return _mm512_or_si512(a, b);
  }
};

// Fused: the host's fused conversions (the same results in fewer
// operations; only with the limits inside 0 .. 255).
template <int N, bool Held, bool Fused, int K>
NRV_AVX512 int scale_rgb8_groups(const YUVVector512& shared, const YUVByteTables& scales, const uint8_t* in,
                                 uint8_t* out, int w) {
  // A copy of its own: the byte stores of the row could otherwise be the
  // conversion's constants, which would then be read again every step.
  const YUVVector512 vec = shared;
  const ByteTable512 ty(scales.table[0]), tu(scales.table[1]), tv(scales.table[2]);
  const __m512i centre = _mm512_set1_epi32(128);
  // K groups of sixteen pixels a step, each stage for all of them before the
  // next, so that the processor has independent work beside each group's
  // long chain of dependent operations.
  const int steps = w / (16 * K);
  for (int s = 0; s < steps; s++, in += 16 * K * N, out += 16 * K * N) {
    __m512i r[K], g[K], b[K], y[K], u[K], v[K];
    __m512 uc[K], vc[K];
    for (int k = 0; k < K; k++) YUVVector512::load_rgb8<N>(in + 16 * N * k, r[k], g[k], b[k]);
    if constexpr (Fused)
      for (int k = 0; k < K; k++)
        vec.rgb_to_yuv_fused<YUVVector512::fused_form_host>(r[k], g[k], b[k], y[k], u[k], v[k]);
    else
      for (int k = 0; k < K; k++) vec.rgb_to_yuv(r[k], g[k], b[k], y[k], u[k], v[k]);
    if constexpr (Held)
      for (int k = 0; k < K; k++)
        y[k] = YUVVector512::clamp(y[k], 0, 255), u[k] = YUVVector512::clamp(u[k], 0, 255),
        v[k] = YUVVector512::clamp(v[k], 0, 255);
    // The scaled chroma less its centre, as the back conversion takes it.
    for (int k = 0; k < K; k++) {
      uc[k] = _mm512_cvtepi32_ps(_mm512_sub_epi32(tu.lookup(u[k]), centre));
      vc[k] = _mm512_cvtepi32_ps(_mm512_sub_epi32(tv.lookup(v[k]), centre));
      y[k] = ty.lookup(y[k]);
    }
    if constexpr (Fused)
      for (int k = 0; k < K; k++) vec.yuv_to_rgb_centred_fused<false>(y[k], uc[k], vc[k], r[k], g[k], b[k]);
    else
      for (int k = 0; k < K; k++) vec.yuv_to_rgb_centred<false>(y[k], uc[k], vc[k], r[k], g[k], b[k]);
    for (int k = 0; k < K; k++)
      YUVVector512::store_rgb8_clamped<N>(out + 16 * N * k, in + 16 * N * k, r[k], g[k], b[k]);
  }
  return steps * 16 * K;
}

template <int N, bool Held, bool Fused = false>
NRV_AVX512 int scale_rgb8_x16(const YUVVector512& vec, const YUVByteTables& scales, const uint8_t* in, uint8_t* out,
                              int w) {
  // The fused steps are short enough to run one group at a time (more
  // groups a step run out of registers and are slower).
  if constexpr (Fused) return scale_rgb8_groups<N, Held, true, 1>(vec, scales, in, out, w);
  constexpr int K = 4;
  const int done = scale_rgb8_groups<N, Held, false, K>(vec, scales, in, out, w);
  return done + scale_rgb8_groups<N, Held, false, 1>(vec, scales, in + done * N, out + done * N, w - done);
}

// Whether the fused conversions of vec serve the 8-bit RGB form: the host's
// own fused form, whose results lie in 0 .. 255 as the lookups take them.
inline bool fused_bytes(const YUVVector512& vec) {
  return vec.fused && vec.fused_form == YUVVector512::fused_form_host && vec.limits_within_bytes();
}

// Float RGB sixteen pixels at a time: the host's float conversions around
// the three products, as the per-pixel form (Unit: the host's luma encoding,
// whose steps by the range give their operands back).
template <int N, bool Unit>
NRV_AVX512 int scale_rgbf_x16(const YUVFloat512& shared, const float* in, float* out, int w, float fy, float fu,
                              float fv) {
  const YUVFloat512 vec = shared;  // not reread after every store
  const __m512 vfy = _mm512_set1_ps(fy), vfu = _mm512_set1_ps(fu), vfv = _mm512_set1_ps(fv);
  const int steps = w / 16;
  for (int s = 0; s < steps; s++, in += 16 * N, out += 16 * N) {
    __m512 r, g, b, y, u, v;
    YUVFloat512::load_rgbf<N>(in, r, g, b);
    vec.rgb_to_yuv<Unit>(r, g, b, y, u, v);
    vec.yuv_to_rgb<Unit>(_mm512_mul_ps(y, vfy), _mm512_mul_ps(u, vfu), _mm512_mul_ps(v, vfv), r, g, b);
    YUVFloat512::store_rgbf<N>(out, in, r, g, b);
  }
  return steps * 16;
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// The 256-bit forms, eight pixels a step, for processors without the
// 512-bit ones: the operations of the four-pixel forms below in their
// order, eight lanes at a time.

// The constants of the host's integer conversions of 8- or 16-bit samples
// as the four-pixel form (YUVVector) makes them: each table entry is lround
// of the single-precision product of a coefficient times 65536 (8 bits) or
// 256 (16 bits) and the value.
struct RgbTerms {
  RgbTerms(const YUV& yuv, int bits) {
    const float c[13] = {yuv.r_to_y_f, yuv.g_to_y_f, yuv.b_to_y_f, yuv.r_to_u_f, yuv.g_to_u_f,
                         yuv.b_to_u_f, yuv.r_to_v_f, yuv.g_to_v_f, yuv.b_to_v_f, yuv.v_to_r_f,
                         yuv.u_to_g_f, yuv.v_to_g_f, yuv.u_to_b_f};
    const bool bytes = bits == 8;
    const float scale = bytes ? 65536.0f : 256.0f;
    const float top = bytes ? 255.0f : 65535.0f, reach = bytes ? 128.0f : 32768.0f;
    for (int i = 0; i < 13; i++) {
      factor[i] = c[i] * scale;
      // The forward terms take 0 .. max, so their products have the sign of
      // the factor (or are a zero); the back terms take -centre .. centre - 1.
      half[i] = factor[i] < 0 ? -0.5f : 0.5f;
      const float largest = std::fabs(factor[i]) * (i < 9 ? top : reach);
      if (!(largest < 8388608.0f)) big |= 1u << i;
    }
    y_round = bytes ? yuv.y_round8 : yuv.y_round16, uv_round = bytes ? yuv.uv_round8 : yuv.uv_round16;
    // The limits of the forward conversion and the clamp to 0 .. max after
    // it, as one clamp (held to lo .. hi, then to 0 .. max, is held to those
    // two limits each held to 0 .. max).
    const int max = bytes ? 255 : 65535;
    auto held = [max](int v) { return v < 0 ? 0 : (v > max ? max : v); };
    y_min = held(bytes ? yuv.y_min8 : yuv.y_min16), y_max = held(bytes ? yuv.y_max8 : yuv.y_max16);
    uv_min = held(bytes ? yuv.uv_min8 : yuv.uv_min16), uv_max = held(bytes ? yuv.uv_max8 : yuv.uv_max16);
  }
  float factor[13], half[13];
  // Bit i: the products of term i can reach 2^23, from where every float is
  // a whole number already (see YUVVector::round_away).
  unsigned big = 0;
  int y_round, uv_round, y_min, y_max, uv_min, uv_max;
};

// The terms of the host's own conversion that can reach 2^23 (in either
// size): green to Y and the red and blue steps back.
constexpr unsigned host_big_terms = (1u << 1) | (1u << 9) | (1u << 12);

NRV_AVX2 inline __m256i clamp8(__m256i v, __m256i lo, __m256i hi) {
  return _mm256_min_epi32(_mm256_max_epi32(v, lo), hi);
}

// lround of the product p of term I (Big: the terms that can reach 2^23).
// Forward terms add the half of their factor's sign; the back terms that of
// each product's own.  Below 2^23 the sum is exact and truncates to the
// rounded value; from 2^23 on p is whole already.
template <unsigned Big, int I>
NRV_AVX2 inline __m256i lround8(__m256 p, __m256 half) {
  const __m256 signbit = _mm256_castsi256_ps(_mm256_set1_epi32((int)0x80000000u));
  if constexpr (I >= 9) half = _mm256_or_ps(_mm256_and_ps(p, signbit), half);
  const __m256 nudged = _mm256_add_ps(p, half);
  if constexpr (!(Big >> I & 1)) {
    return _mm256_cvttps_epi32(nudged);
  } else {
    const __m256 large = _mm256_cmp_ps(_mm256_andnot_ps(signbit, p), _mm256_set1_ps(8388608.0f), _CMP_GE_OQ);
    return _mm256_cvttps_epi32(_mm256_blendv_ps(nudged, p, large));
  }
}

// a times f plus one half, truncated (as scaled4).
NRV_AVX2 inline __m256i scaled8(__m256i a, __m256 f) {
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(a), f), _mm256_set1_ps(0.5f)));
}

// The byte moves of eight pixels of N components of T between a row and
// 32-bit lanes (R, G and B each in a register, the pixels in order), made
// once per row.  Loads never reach past the step's pixels; three-byte
// pixels are taken as pixels 0 .. 3 from the 16 bytes at the step's start
// and 4 .. 7 from the 16 bytes 8 on, 16-bit pixels a pair to each half of
// two registers.  The stores take R, G and B of any value and hold them to
// the sample range by saturating packs.
template <int N, class T>
struct RgbLanes {
  static constexpr bool bytes = sizeof(T) == 1;
  __m256i pick[2][4];
  __m256i order, halves;

  NRV_AVX2 RgbLanes() {
    // pick[0][c] from the first register, pick[1][c] from the second (16
    // bits): component c of each pixel into the low bytes of its lane.
    for (int part = 0; part < 2; part++)
      for (int c = 0; c < 4; c++) {
        alignas(32) uint8_t index[32];
        for (int i = 0; i < 32; i++) {
          const int lane = i / 4 % 4, upper = i / 16, byte = i % 4;
          int from = -1;
          if (bytes) {
            if (part == 0 && byte == 0) from = N == 4 ? 4 * lane + c : (upper ? 4 : 0) + 3 * lane + c;
          } else if (byte < 2 && lane / 2 == part) {
            // Pixel lane % 2 of the pair in this half; the second pair of
            // three-word pixels of the upper half lies 4 bytes on.
            const int offset = (N == 3 && part == 1 && upper) ? 4 : 0;
            from = offset + 2 * (N * (lane % 2) + c) + byte;
          }
          index[i] = (uint8_t)(from < 0 || c >= N ? 0x80 : from);
        }
        pick[part][c] = _mm256_load_si256((const __m256i*)index);
      }
    // 8 bits: after the packs each half holds R R R R G G G G B B B B B B B
    // B of its four pixels; byte N k + c from byte 4 c + k (for four bytes
    // a pixel the fourth 0, for alpha).  16 bits: the words of each half's
    // pair of pixels side by side, from lanes of R | G << 16 and B | A << 16.
    alignas(32) uint8_t order_bytes[32];
    for (int i = 0; i < 32; i++) {
      const int j = i % 16, k = j / N, c = j % N;
      if (bytes)
        order_bytes[i] = (uint8_t)(j < 4 * N && c < 3 ? 4 * c + k : 0x80);
      else
        order_bytes[i] = (uint8_t)(j < 12 ? (j < 6 ? j : j + 2) : 0x80);
    }
    order = _mm256_load_si256((const __m256i*)order_bytes);
    halves = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  }

  // The step's pixels: x holds the registers (alpha from them on the store).
  NRV_AVX2 void load(const T* p, __m256i* x, __m256i& r, __m256i& g, __m256i& b) const {
    if constexpr (bytes) {
      const uint8_t* q = (const uint8_t*)p;
      if constexpr (N == 4)
        x[0] = _mm256_loadu_si256((const __m256i*)q);
      else
        x[0] = _mm256_setr_m128i(_mm_loadu_si128((const __m128i*)q), _mm_loadu_si128((const __m128i*)(q + 8)));
      r = _mm256_shuffle_epi8(x[0], pick[0][0]);
      g = _mm256_shuffle_epi8(x[0], pick[0][1]);
      b = _mm256_shuffle_epi8(x[0], pick[0][2]);
    } else {
      const uint8_t* q = (const uint8_t*)p;
      // Pixels 0, 1 | 4, 5 and 2, 3 | 6, 7.
      const int pair = 2 * N * 2;
      x[0] = _mm256_setr_m128i(_mm_loadu_si128((const __m128i*)q), _mm_loadu_si128((const __m128i*)(q + 2 * pair)));
      x[1] = _mm256_setr_m128i(_mm_loadu_si128((const __m128i*)(q + pair)),
                               _mm_loadu_si128((const __m128i*)(q + (N == 3 ? 3 * pair - 4 : 3 * pair))));
      r = _mm256_or_si256(_mm256_shuffle_epi8(x[0], pick[0][0]), _mm256_shuffle_epi8(x[1], pick[1][0]));
      g = _mm256_or_si256(_mm256_shuffle_epi8(x[0], pick[0][1]), _mm256_shuffle_epi8(x[1], pick[1][1]));
      b = _mm256_or_si256(_mm256_shuffle_epi8(x[0], pick[0][2]), _mm256_shuffle_epi8(x[1], pick[1][2]));
    }
  }

  NRV_AVX2 void store(T* p, const __m256i* x, __m256i r, __m256i g, __m256i b) const {
    uint8_t* q = (uint8_t*)p;
    if constexpr (bytes) {
      // R, G and B lie within a few hundred of 0 .. 255: the signed pack to
      // words keeps them, the unsigned pack to bytes holds them to 0 .. 255.
      const __m256i rgb = _mm256_shuffle_epi8(
          _mm256_packus_epi16(_mm256_packs_epi32(r, g), _mm256_packs_epi32(b, b)), order);
      if constexpr (N == 4) {
        const __m256i alpha = _mm256_and_si256(x[0], _mm256_set1_epi32((int)0xff000000u));
        _mm256_storeu_si256((__m256i*)q, _mm256_or_si256(rgb, alpha));
      } else {
        const __m256i packed = _mm256_permutevar8x32_epi32(rgb, halves);
        _mm_storeu_si128((__m128i*)q, _mm256_castsi256_si128(packed));
        _mm_storel_epi64((__m128i*)(q + 16), _mm256_extracti128_si256(packed, 1));
      }
    } else {
      // Held to 0 .. 65535 by the unsigned pack of the doublewords, which
      // gives the words of R, G (and B, A) of each half's four pixels.
      const __m256i rg = _mm256_packus_epi32(r, g);  // r0-3 g0-3 | r4-7 g4-7
      __m256i ba;
      if constexpr (N == 4) {
        const __m256i a = _mm256_or_si256(_mm256_shuffle_epi8(x[0], pick[0][3]), _mm256_shuffle_epi8(x[1], pick[1][3]));
        ba = _mm256_packus_epi32(b, a);
      } else {
        ba = _mm256_packus_epi32(b, b);
      }
      // Words R G B A of each pixel in its own 64 bits: pixels 0, 1 | 4, 5
      // and 2, 3 | 6, 7 interleaved from the four words of each.
      const __m256i rg_lo = _mm256_unpacklo_epi16(rg, _mm256_srli_si256(rg, 8));  // r0 g0 r1 g1 r2 g2 r3 g3
      const __m256i ba_lo = _mm256_unpacklo_epi16(ba, _mm256_srli_si256(ba, 8));  // b0 a0 b1 a1 ...
      const __m256i first = _mm256_unpacklo_epi32(rg_lo, ba_lo);                   // pixels 0, 1 | 4, 5
      const __m256i second = _mm256_unpackhi_epi32(rg_lo, ba_lo);                  // pixels 2, 3 | 6, 7
      const int pair = 2 * N * 2;
      if constexpr (N == 4) {
        _mm_storeu_si128((__m128i*)q, _mm256_castsi256_si128(first));
        _mm_storeu_si128((__m128i*)(q + pair), _mm256_castsi256_si128(second));
        _mm_storeu_si128((__m128i*)(q + 2 * pair), _mm256_extracti128_si256(first, 1));
        _mm_storeu_si128((__m128i*)(q + 3 * pair), _mm256_extracti128_si256(second, 1));
      } else {
        // Twelve bytes of each pair: the words of R G B of each pixel.
        const __m256i f = _mm256_shuffle_epi8(first, order), s = _mm256_shuffle_epi8(second, order);
        auto twelve = [](uint8_t* at, __m128i v) NRV_AVX2 {
          _mm_storel_epi64((__m128i*)at, v);
          const int last = _mm_extract_epi32(v, 2);
          memcpy(at + 8, &last, 4);
        };
        twelve(q, _mm256_castsi256_si128(f));
        twelve(q + pair, _mm256_castsi256_si128(s));
        twelve(q + 2 * pair, _mm256_extracti128_si256(f, 1));
        twelve(q + 3 * pair, _mm256_extracti128_si256(s, 1));
      }
    }
  }
};

// Eight 8- or 16-bit RGB(A) pixels of a row through the host's conversion,
// the scaling of Y, U and V and the conversion back, as the four-pixel form
// does them.  Big is the object's `big`.  Returns the pixels done (whole
// steps of 8).
template <int N, class T, unsigned Big>
NRV_AVX2 int scale_rgb_x8(const RgbTerms& t, const T* in, T* out, int w, float fy, float fu, float fv) {
  constexpr bool bytes = sizeof(T) == 1;
  constexpr int shift = bytes ? 16 : 8, max = bytes ? 255 : 65535, centre_value = (max + 1) / 2;
  __m256 factor[13], half[13];
  for (int i = 0; i < 13; i++)
    factor[i] = _mm256_set1_ps(t.factor[i]), half[i] = _mm256_set1_ps(i < 9 ? t.half[i] : 0.5f);
  const __m256i y_round = _mm256_set1_epi32(t.y_round), uv_round = _mm256_set1_epi32(t.uv_round);
  const __m256i y_min = _mm256_set1_epi32(t.y_min), y_max = _mm256_set1_epi32(t.y_max);
  const __m256i uv_min = _mm256_set1_epi32(t.uv_min), uv_max = _mm256_set1_epi32(t.uv_max);
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(max);
  const __m256i centre = _mm256_set1_epi32(centre_value);
  const __m256i low = _mm256_set1_epi32(-centre_value), high = _mm256_set1_epi32(max - centre_value);
  const __m256i half_step = _mm256_set1_epi32(1 << (shift - 1));
  const __m256 vfy = _mm256_set1_ps(fy), vfu = _mm256_set1_ps(fu), vfv = _mm256_set1_ps(fv);
  const RgbLanes<N, T> lanes;
  const int steps = w / 8;
  for (int s = 0; s < steps; s++, in += 8 * N, out += 8 * N) {
    __m256i x[2], ri, gi, bi;
    lanes.load(in, x, ri, gi, bi);
    const __m256 rf = _mm256_cvtepi32_ps(ri), gf = _mm256_cvtepi32_ps(gi), bf = _mm256_cvtepi32_ps(bi);
#define NRV_YUV_TERM(x, i) lround8<Big, i>(_mm256_mul_ps(factor[i], x), half[i])
#define NRV_YUV_SUM3(first, round, lo, hi)                                                          \
  clamp8(_mm256_srai_epi32(                                                                         \
             _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(NRV_YUV_TERM(rf, first),            \
                                                                NRV_YUV_TERM(gf, first + 1)),       \
                                               NRV_YUV_TERM(bf, first + 2)),                        \
                              round),                                                               \
             shift),                                                                                \
         lo, hi)
    __m256i y = NRV_YUV_SUM3(0, y_round, y_min, y_max);
    __m256i u = NRV_YUV_SUM3(3, uv_round, uv_min, uv_max);
    __m256i v = NRV_YUV_SUM3(6, uv_round, uv_min, uv_max);
    y = clamp8(scaled8(y, vfy), zero, top);
    u = _mm256_add_epi32(clamp8(scaled8(_mm256_sub_epi32(u, centre), vfu), low, high), centre);
    v = _mm256_add_epi32(clamp8(scaled8(_mm256_sub_epi32(v, centre), vfv), low, high), centre);
    // The conversion back: y_to_rgb[Y] is Y << shift plus half a step.
    const __m256i base = _mm256_add_epi32(_mm256_slli_epi32(y, shift), half_step);
    const __m256 uc = _mm256_cvtepi32_ps(_mm256_sub_epi32(u, centre));
    const __m256 vc = _mm256_cvtepi32_ps(_mm256_sub_epi32(v, centre));
    const __m256i r = _mm256_srai_epi32(_mm256_add_epi32(base, NRV_YUV_TERM(vc, 9)), shift);
    const __m256i g = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(base, NRV_YUV_TERM(uc, 10)), NRV_YUV_TERM(vc, 11)), shift);
    const __m256i b = _mm256_srai_epi32(_mm256_add_epi32(base, NRV_YUV_TERM(uc, 12)), shift);
#undef NRV_YUV_SUM3
#undef NRV_YUV_TERM
    lanes.store(out, x, r, g, b);
  }
  return steps * 8;
}

// scale_rgb_x8 with the object's terms that can reach 2^23 fixed where they
// are the host's own conversion's, all of them tested otherwise.
template <int N, class T>
NRV_AVX2 int scale_rgb_x8(const RgbTerms& t, const T* in, T* out, int w, float fy, float fu, float fv) {
  if (t.big == host_big_terms) return scale_rgb_x8<N, T, host_big_terms>(t, in, out, w, fy, fu, fv);
  return scale_rgb_x8<N, T, 0x1fffu>(t, in, out, w, fy, fu, fv);
}

// Eight 8-bit RGB(A) pixels of a row a step through the host's 8-bit
// conversion in 32-bit lanes (YUVVector256, exact, whose way back is the
// tables' sums unheld), the scaling as scale_rgb_x8 does it, and back; the
// stores' saturating packs hold R, G and B.  Held: the conversion's limits
// lie within 0 .. 255, so that the hold to that range after it is none.
// Returns the pixels done (whole steps of 8).
template <int N, bool Held>
NRV_AVX2 int scale_rgb8_x8(const YUVVector256& conversion, const uint8_t* in, uint8_t* out, int w, float fy, float fu,
                           float fv) {
  // A copy the stores cannot reach, so that its constants stay put.
  const YUVVector256 vec = conversion;
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255), centre = _mm256_set1_epi32(128);
  const __m256i low = _mm256_set1_epi32(-128), high = _mm256_set1_epi32(127);
  const __m256 vfy = _mm256_set1_ps(fy), vfu = _mm256_set1_ps(fu), vfv = _mm256_set1_ps(fv);
  const RgbLanes<N, uint8_t> lanes;
  // G steps of eight pixels, each stage for all of them before the next
  // (independent chains side by side, whose latencies the core overlaps):
  // all loaded before any is stored, for frames scaled in place.
  auto steps_of = [&](auto group) __attribute__((always_inline)) NRV_AVX2 {
    constexpr int G = decltype(group)::value;
    __m256i x[G][2], r[G], g[G], b[G], y[G], u[G], v[G];
#pragma GCC unroll 4
    for (int j = 0; j < G; j++) lanes.load(in + 8 * N * j, x[j], r[j], g[j], b[j]);
#pragma GCC unroll 4
    for (int j = 0; j < G; j++) {
      vec.rgb_to_yuv(r[j], g[j], b[j], y[j], u[j], v[j]);
      if constexpr (!Held)
        y[j] = clamp8(y[j], zero, top), u[j] = clamp8(u[j], zero, top), v[j] = clamp8(v[j], zero, top);
    }
#pragma GCC unroll 4
    for (int j = 0; j < G; j++) {
      y[j] = clamp8(scaled8(y[j], vfy), zero, top);
      u[j] = _mm256_add_epi32(clamp8(scaled8(_mm256_sub_epi32(u[j], centre), vfu), low, high), centre);
      v[j] = _mm256_add_epi32(clamp8(scaled8(_mm256_sub_epi32(v[j], centre), vfv), low, high), centre);
    }
#pragma GCC unroll 4
    for (int j = 0; j < G; j++) vec.yuv_to_rgb<false>(y[j], u[j], v[j], r[j], g[j], b[j]);
#pragma GCC unroll 4
    for (int j = 0; j < G; j++) lanes.store(out + 8 * N * j, x[j], r[j], g[j], b[j]);
    in += 8 * N * G, out += 8 * N * G;
  };
  const int steps = w / 8;
  int s = 0;
  for (; s + 2 <= steps; s += 2) steps_of(std::integral_constant<int, 2>{});
  for (; s < steps; s++) steps_of(std::integral_constant<int, 1>{});
  return steps * 8;
}

// Eight 8-bit YUV(A) pixels a step by the arithmetic the frame's byte
// tables hold (YUVByteTables: the same products, truncation and clamps on
// every value, alpha kept), for processors whose byte-table lookups go a
// pixel at a time with three tables that move values.  Returns the pixels
// done (whole steps of 8).
template <int N>
NRV_AVX2 int scale_yuv8_x8(const uint8_t* in, uint8_t* out, long w, float fy, float fu, float fv) {
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255), centre = _mm256_set1_epi32(128);
  const __m256i low = _mm256_set1_epi32(-128), high = _mm256_set1_epi32(127);
  const __m256 vfy = _mm256_set1_ps(fy), vfu = _mm256_set1_ps(fu), vfv = _mm256_set1_ps(fv);
  const RgbLanes<N, uint8_t> lanes;
  const long steps = w / 8;
  for (long s = 0; s < steps; s++, in += 8 * N, out += 8 * N) {
    __m256i x[2], y, u, v;
    lanes.load(in, x, y, u, v);
    y = clamp8(scaled8(y, vfy), zero, top);
    u = _mm256_add_epi32(clamp8(scaled8(_mm256_sub_epi32(u, centre), vfu), low, high), centre);
    v = _mm256_add_epi32(clamp8(scaled8(_mm256_sub_epi32(v, centre), vfv), low, high), centre);
    lanes.store(out, x, y, u, v);
  }
  return steps * 8;
}

// The host's conversion in 256-bit lanes, or null where it is not exact.
const YUVVector256* host_yuv256() {
  static const YUVVector256 made(YUV::yuv);
  return made.exact ? &made : nullptr;
}

// 16-bit YUV models eight samples a register, N registers (eight pixels) a
// step: every sample by its component's factor, centre and limits as
// YUVSamples takes them (alpha lanes factor 1, which gives the sample back).
// Returns the pixels done (whole steps of 8).
template <int N>
NRV_AVX2 int scale_yuv16_x8(const uint16_t* in, uint16_t* out, int w, float fy, float fu, float fv) {
  constexpr int centre_value = 0x8000, max = 65535;
  __m256 factor[N];
  __m256i zero[N], lo[N], hi[N];
  const float f[4] = {fy, fu, fv, 1.0f};
  for (int k = 0; k < N; k++) {
    alignas(32) float fs[8];
    alignas(32) int zs[8], los[8], his[8];
    for (int j = 0; j < 8; j++) {
      const int c = (8 * k + j) % N;
      fs[j] = f[c];
      zs[j] = c == 1 || c == 2 ? centre_value : 0;
      los[j] = -zs[j], his[j] = max - zs[j];
    }
    factor[k] = _mm256_load_ps(fs);
    zero[k] = _mm256_load_si256((const __m256i*)zs);
    lo[k] = _mm256_load_si256((const __m256i*)los), hi[k] = _mm256_load_si256((const __m256i*)his);
  }
  const int steps = w / 8;
  for (int s = 0; s < steps; s++, in += 8 * N, out += 8 * N) {
    __m256i v[N];
    for (int k = 0; k < N; k++) {
      const __m256i a = _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)(in + 8 * k)));
      v[k] = _mm256_add_epi32(clamp8(scaled8(_mm256_sub_epi32(a, zero[k]), factor[k]), lo[k], hi[k]), zero[k]);
    }
    // Back to words (0 .. 65535 already): the pack takes the halves in turn.
    for (int k = 0; k < N; k++) {
      const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(v[k], v[k]), _MM_SHUFFLE(3, 1, 2, 0));
      _mm_storeu_si128((__m128i*)(out + 8 * k), _mm256_castsi256_si128(words));
    }
  }
  return steps * 8;
}

// Eight float pixels of N (3 or 4) components in lanes: R, G and B (and A)
// each in a register, four pixels to each 128-bit half (the first four of
// the step in the low halves for 3 floats a pixel; pixels 0, 2, 4, 6 in the
// low halves and 1, 3, 5, 7 in the high ones for 4), and back.
template <int N>
NRV_AVX2 inline void load_rgbf8(const float* p, __m256& r, __m256& g, __m256& b, __m256& a) {
  if constexpr (N == 3) {
    // x0 = r0 g0 b0 r1, x1 = g1 b1 r2 g2, x2 = b2 r3 g3 b3 in each half.
    const __m256 x0 = _mm256_setr_m128(_mm_loadu_ps(p), _mm_loadu_ps(p + 12));
    const __m256 x1 = _mm256_setr_m128(_mm_loadu_ps(p + 4), _mm_loadu_ps(p + 16));
    const __m256 x2 = _mm256_setr_m128(_mm_loadu_ps(p + 8), _mm_loadu_ps(p + 20));
    const __m256 t = _mm256_shuffle_ps(x1, x2, _MM_SHUFFLE(1, 0, 3, 2));  // r2 g2 b2 r3
    const __m256 u = _mm256_shuffle_ps(x0, x1, _MM_SHUFFLE(1, 0, 3, 2));  // b0 r1 g1 b1
    r = _mm256_shuffle_ps(x0, t, _MM_SHUFFLE(3, 0, 3, 0));
    const __m256 g01 = _mm256_shuffle_ps(x0, u, _MM_SHUFFLE(2, 2, 1, 1));  // g0 g0 g1 g1
    const __m256 g23 = _mm256_shuffle_ps(t, x2, _MM_SHUFFLE(2, 2, 1, 1));  // g2 g2 g3 g3
    g = _mm256_shuffle_ps(g01, g23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 b23 = _mm256_shuffle_ps(t, x2, _MM_SHUFFLE(3, 3, 2, 2));  // b2 b2 b3 b3
    b = _mm256_shuffle_ps(u, b23, _MM_SHUFFLE(2, 0, 3, 0));
    a = _mm256_setzero_ps();
  } else {
    const __m256 p01 = _mm256_loadu_ps(p), p23 = _mm256_loadu_ps(p + 8);
    const __m256 p45 = _mm256_loadu_ps(p + 16), p67 = _mm256_loadu_ps(p + 24);
    const __m256 t0 = _mm256_unpacklo_ps(p01, p23), t1 = _mm256_unpackhi_ps(p01, p23);
    const __m256 t2 = _mm256_unpacklo_ps(p45, p67), t3 = _mm256_unpackhi_ps(p45, p67);
    r = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    g = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    b = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    a = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  }
}

template <int N>
NRV_AVX2 inline void store_rgbf8(float* p, __m256 r, __m256 g, __m256 b, __m256 a) {
  if constexpr (N == 3) {
    (void)a;
    const __m256 rg = _mm256_unpacklo_ps(r, g);                          // r0 g0 r1 g1
    const __m256 rg23 = _mm256_unpackhi_ps(r, g);                        // r2 g2 r3 g3
    const __m256 br = _mm256_shuffle_ps(b, r, _MM_SHUFFLE(1, 1, 0, 0));  // b0 b0 r1 r1
    const __m256 x0 = _mm256_shuffle_ps(rg, br, _MM_SHUFFLE(2, 0, 1, 0));
    const __m256 gb = _mm256_shuffle_ps(g, b, _MM_SHUFFLE(1, 1, 1, 1));  // g1 g1 b1 b1
    const __m256 x1 = _mm256_shuffle_ps(gb, rg23, _MM_SHUFFLE(1, 0, 2, 0));
    const __m256 br23 = _mm256_shuffle_ps(b, r, _MM_SHUFFLE(3, 3, 2, 2));  // b2 b2 r3 r3
    const __m256 gb3 = _mm256_shuffle_ps(g, b, _MM_SHUFFLE(3, 3, 3, 3));   // g3 g3 b3 b3
    const __m256 x2 = _mm256_shuffle_ps(br23, gb3, _MM_SHUFFLE(2, 0, 2, 0));
    _mm_storeu_ps(p, _mm256_castps256_ps128(x0));
    _mm_storeu_ps(p + 4, _mm256_castps256_ps128(x1));
    _mm_storeu_ps(p + 8, _mm256_castps256_ps128(x2));
    _mm_storeu_ps(p + 12, _mm256_extractf128_ps(x0, 1));
    _mm_storeu_ps(p + 16, _mm256_extractf128_ps(x1, 1));
    _mm_storeu_ps(p + 20, _mm256_extractf128_ps(x2, 1));
  } else {
    // The same transposition within each half takes the lanes back.
    const __m256 t0 = _mm256_unpacklo_ps(r, g), t1 = _mm256_unpackhi_ps(r, g);
    const __m256 t2 = _mm256_unpacklo_ps(b, a), t3 = _mm256_unpackhi_ps(b, a);
    _mm256_storeu_ps(p, _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm256_storeu_ps(p + 8, _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)));
    _mm256_storeu_ps(p + 16, _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm256_storeu_ps(p + 24, _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2)));
  }
}

// Float RGB(A) eight pixels a step: the operations of the host's float
// conversions in their order, as the four-pixel form below.  Returns the
// pixels done (whole steps of 8).
template <int N>
NRV_AVX2 int scale_rgbf_x8(const YUV& yuv, const float* in, float* out, int w, float fy, float fu, float fv) {
  const __m256 vfy = _mm256_set1_ps(fy), vfu = _mm256_set1_ps(fu), vfv = _mm256_set1_ps(fv);
  const __m256 black = _mm256_set1_ps(yuv.luma_black), range = _mm256_set1_ps(yuv.luma_range);
  const __m256 ry = _mm256_set1_ps(yuv.r_to_y_f), gy = _mm256_set1_ps(yuv.g_to_y_f), by = _mm256_set1_ps(yuv.b_to_y_f);
  const __m256 ru = _mm256_set1_ps(yuv.r_to_u_f), gu = _mm256_set1_ps(yuv.g_to_u_f), bu = _mm256_set1_ps(yuv.b_to_u_f);
  const __m256 rv = _mm256_set1_ps(yuv.r_to_v_f), gv = _mm256_set1_ps(yuv.g_to_v_f), bv = _mm256_set1_ps(yuv.b_to_v_f);
  const __m256 vr = _mm256_set1_ps(yuv.v_to_r_f), ug = _mm256_set1_ps(yuv.u_to_g_f);
  const __m256 vg = _mm256_set1_ps(yuv.v_to_g_f), ub = _mm256_set1_ps(yuv.u_to_b_f);
  const int steps = w / 8;
  for (int k = 0; k < steps; k++, in += 8 * N, out += 8 * N) {
    __m256 r, g, b, a;
    load_rgbf8<N>(in, r, g, b, a);
    auto dot = [&](__m256 cr, __m256 cg, __m256 cb) NRV_AVX2 {
      return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(cr, r), _mm256_mul_ps(cg, g)), _mm256_mul_ps(cb, b));
    };
    __m256 y = _mm256_add_ps(black, _mm256_mul_ps(range, dot(ry, gy, by)));
    const __m256 u = _mm256_mul_ps(dot(ru, gu, bu), vfu);
    const __m256 v = _mm256_mul_ps(dot(rv, gv, bv), vfv);
    y = _mm256_mul_ps(y, vfy);
    const __m256 l = _mm256_div_ps(_mm256_sub_ps(y, black), range);
    r = _mm256_add_ps(l, _mm256_mul_ps(vr, v));
    g = _mm256_add_ps(_mm256_add_ps(l, _mm256_mul_ps(ug, u)), _mm256_mul_ps(vg, v));
    b = _mm256_add_ps(l, _mm256_mul_ps(ub, u));
    store_rgbf8<N>(out, r, g, b, a);
  }
  return steps * 8;
}
#endif

// 8-bit YUV(A) pixels scaled: the byte tables' lookups where they have
// their 64-byte form and the form is not held to 256 bits, else with AVX2
// their arithmetic eight pixels a step (the lookups for the rest).
template <int N>
void scale_yuv8_pixels(const YUVByteTables& bytes, const uint8_t* in, uint8_t* out, long pixels, float fy, float fu,
                       float fv, int use_vector) {
  long done = 0;
#ifdef NRV_HAVE_AVX2_PATHS
  if ((use_vector == 2 || !byte_tables_vectorised()) && avx2_usable())
    done = scale_yuv8_x8<N>(in, out, pixels, fy, fu, fv);
#else
  (void)fy, (void)fu, (void)fv, (void)use_vector;
#endif
  if (done < pixels) bytes.run<N>(in + done * N, out + done * N, pixels - done);
}

template <class M>
void scale_rows(VFrame* input, VFrame* output, float fy, float fu, float fv, int use_vector) {
  using T = typename M::type;
  constexpr int N = M::components;
  constexpr int max = M::max;
  constexpr int centre = (M::max + 1) / 2;
  const YUV& yuv = YUV::yuv;
  const int w = input->get_w(), h = input->get_h();
  auto scale = [&](int& y, int& u, int& v) {
    y = clamp_int(scaled(y, fy), 0, max);
    // Held about the centre before it is added back, so that huge factors
    // cannot overflow the sum.
    u = clamp_int(scaled(u - centre, fu), -centre, max - centre) + centre;
    v = clamp_int(scaled(v - centre, fv), -centre, max - centre) + centre;
  };
  // Pixels of a row taken four at a time by the vector forms.
  const int vector_w = use_vector ? w - w % 4 : 0;
  const YUVVector* vec = nullptr;
  if constexpr (!M::is_float && !M::is_yuv) {
    static const YUVVector made(YUV::yuv, sizeof(T) == 1 ? 8 : 16);
    vec = made.exact ? &made : nullptr;
  }
#ifdef NRV_HAVE_AVX512_PATHS
  const YUVVector512* wide = nullptr;
  if constexpr (!M::is_float && !M::is_yuv && sizeof(T) == 1) {
    if (vec) wide = yuv_vector512_host();
  }
#endif
  const YUVSamples<M> samples(fy, fu, fv);
  std::optional<YUVByteTables> bytes;
  // The scaling of every 8-bit value, for the YUV models and the 512-bit
  // RGB form.
  if constexpr (sizeof(T) == 1 && !M::is_float)
    if (use_vector) bytes.emplace(fy, fu, fv);
  if constexpr (M::is_yuv && sizeof(T) == 1) {
    // Rows that follow each other without a gap (as 1920 pixels of every
    // model do) go as one run of pixels: the lookups make their registers
    // ready once for the frame instead of once for every row.
    const long packed = (long)w * N;
    if (use_vector && input->rows_unbroken() && output->rows_unbroken()) {
      scale_yuv8_pixels<N>(*bytes, input->get_row(0), output->get_row(0), packed / N * h, fy, fu, fv, use_vector);
      return;
    }
  }
  for (int row = 0; row < h; row++) {
    const T* in = (const T*)input->get_row(row);
    T* out = (T*)output->get_row(row);
    int x = 0;
    if constexpr (M::is_yuv && sizeof(T) == 1) {
      if (use_vector) {
        scale_yuv8_pixels<N>(*bytes, in, out, w, fy, fu, fv, use_vector);
        x = w;
      }
    } else if constexpr (M::is_yuv) {
#ifdef NRV_HAVE_AVX2_PATHS
      if (use_vector && avx2_usable()) {
        const int done = scale_yuv16_x8<N>(in, out, w, fy, fu, fv);
        x += done, in += done * N, out += done * N;
      }
#endif
      for (; x < vector_w; x += 4, in += 4 * N, out += 4 * N) samples.run(in, out);
    } else if constexpr (M::is_float) {
#ifdef NRV_HAVE_AVX512_PATHS
      if (use_vector == 1 && yuv_vector512_usable()) {
        static const YUVFloat512 wide_float(YUV::yuv);
        const int done = wide_float.unit_luma() ? scale_rgbf_x16<N, true>(wide_float, in, out, w, fy, fu, fv)
                                                : scale_rgbf_x16<N, false>(wide_float, in, out, w, fy, fu, fv);
        x += done, in += done * N, out += done * N;
      }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
      if (use_vector && avx2_usable()) {
        const int done = scale_rgbf_x8<N>(yuv, in, out, w - x, fy, fu, fv);
        x += done, in += done * N, out += done * N;
      }
#endif
      const __m128 vfy = _mm_set1_ps(fy), vfu = _mm_set1_ps(fu), vfv = _mm_set1_ps(fv);
      for (; x < vector_w; x += 4, in += 4 * N, out += 4 * N) {
        // The operations of the host's float conversions, in their order.
        __m128 r = _mm_setr_ps(in[0], in[N], in[2 * N], in[3 * N]);
        __m128 g = _mm_setr_ps(in[1], in[N + 1], in[2 * N + 1], in[3 * N + 1]);
        __m128 b = _mm_setr_ps(in[2], in[N + 2], in[2 * N + 2], in[3 * N + 2]);
        auto dot = [&](float cr, float cg, float cb) {
          return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(cr), r), _mm_mul_ps(_mm_set1_ps(cg), g)),
                            _mm_mul_ps(_mm_set1_ps(cb), b));
        };
        __m128 y = _mm_add_ps(_mm_set1_ps(yuv.luma_black),
                              _mm_mul_ps(_mm_set1_ps(yuv.luma_range), dot(yuv.r_to_y_f, yuv.g_to_y_f, yuv.b_to_y_f)));
        __m128 u = _mm_mul_ps(dot(yuv.r_to_u_f, yuv.g_to_u_f, yuv.b_to_u_f), vfu);
        __m128 v = _mm_mul_ps(dot(yuv.r_to_v_f, yuv.g_to_v_f, yuv.b_to_v_f), vfv);
        y = _mm_mul_ps(y, vfy);
        __m128 l = _mm_div_ps(_mm_sub_ps(y, _mm_set1_ps(yuv.luma_black)), _mm_set1_ps(yuv.luma_range));
        r = _mm_add_ps(l, _mm_mul_ps(_mm_set1_ps(yuv.v_to_r_f), v));
        g = _mm_add_ps(_mm_add_ps(l, _mm_mul_ps(_mm_set1_ps(yuv.u_to_g_f), u)),
                       _mm_mul_ps(_mm_set1_ps(yuv.v_to_g_f), v));
        b = _mm_add_ps(l, _mm_mul_ps(_mm_set1_ps(yuv.u_to_b_f), u));
        alignas(16) float rs[4], gs[4], bs[4], as[4];
        _mm_store_ps(rs, r);
        _mm_store_ps(gs, g);
        _mm_store_ps(bs, b);
        if constexpr (M::has_alpha)
          for (int k = 0; k < 4; k++) as[k] = in[k * N + 3];
        for (int k = 0; k < 4; k++) {
          out[k * N] = rs[k], out[k * N + 1] = gs[k], out[k * N + 2] = bs[k];
          if constexpr (M::has_alpha) out[k * N + 3] = as[k];
        }
      }
    } else if (vec) {
#ifdef NRV_HAVE_AVX512_PATHS
      if constexpr (sizeof(T) == 1) {
        if (wide && use_vector == 1) {
          const int done = fused_bytes(*wide)              ? scale_rgb8_x16<N, false, true>(*wide, *bytes, in, out, w)
                           : wide->limits_within_bytes() ? scale_rgb8_x16<N, false>(*wide, *bytes, in, out, w)
                                                         : scale_rgb8_x16<N, true>(*wide, *bytes, in, out, w);
          x += done, in += done * N, out += done * N;
        }
      }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
      if (use_vector && avx2_usable()) {
        static const RgbTerms terms(YUV::yuv, sizeof(T) == 1 ? 8 : 16);
        int done;
        if constexpr (sizeof(T) == 1) {
          if (const YUVVector256* conversion = host_yuv256()) {
            const bool held = conversion->y_min >= 0 && conversion->uv_min >= 0 && conversion->y_max <= 255 &&
                              conversion->uv_max <= 255;
            done = held ? scale_rgb8_x8<N, true>(*conversion, in, out, w - x, fy, fu, fv)
                        : scale_rgb8_x8<N, false>(*conversion, in, out, w - x, fy, fu, fv);
          } else {
            done = scale_rgb_x8<N, T>(terms, in, out, w - x, fy, fu, fv);
          }
        } else {
          done = scale_rgb_x8<N, T>(terms, in, out, w - x, fy, fu, fv);
        }
        x += done, in += done * N, out += done * N;
      }
#endif
      const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi32(max);
      const __m128i c = _mm_set1_epi32(centre), low = _mm_set1_epi32(-centre),
                    high = _mm_set1_epi32(max - centre);
      const __m128 vfy = _mm_set1_ps(fy), vfu = _mm_set1_ps(fu), vfv = _mm_set1_ps(fv);
      for (; x < vector_w; x += 4, in += 4 * N, out += 4 * N) {
        __m128i r = _mm_setr_epi32(in[0], in[N], in[2 * N], in[3 * N]);
        __m128i g = _mm_setr_epi32(in[1], in[N + 1], in[2 * N + 1], in[3 * N + 1]);
        __m128i b = _mm_setr_epi32(in[2], in[N + 2], in[2 * N + 2], in[3 * N + 2]);
        __m128i y, u, v;
        vec->rgb_to_yuv(r, g, b, y, u, v);
        y = clamp4(scaled4(clamp4(y, zero, top), vfy), zero, top);
        u = _mm_add_epi32(clamp4(scaled4(_mm_sub_epi32(clamp4(u, zero, top), c), vfu), low, high), c);
        v = _mm_add_epi32(clamp4(scaled4(_mm_sub_epi32(clamp4(v, zero, top), c), vfv), low, high), c);
        vec->yuv_to_rgb(y, u, v, r, g, b);
        alignas(16) int rs[4], gs[4], bs[4];
        _mm_store_si128((__m128i*)rs, r);
        _mm_store_si128((__m128i*)gs, g);
        _mm_store_si128((__m128i*)bs, b);
        T alpha[4] = {};
        if constexpr (M::has_alpha)
          for (int k = 0; k < 4; k++) alpha[k] = in[k * N + 3];
        for (int k = 0; k < 4; k++) {
          out[k * N] = (T)rs[k], out[k * N + 1] = (T)gs[k], out[k * N + 2] = (T)bs[k];
          if constexpr (M::has_alpha) out[k * N + 3] = alpha[k];
        }
      }
    }
    for (; x < w; x++, in += N, out += N) {
      if constexpr (M::is_float) {
        float y, u, v, r, g, b;
        yuv.rgb_to_yuv_f(in[0], in[1], in[2], y, u, v);
        yuv.yuv_to_rgb_f(r, g, b, y * fy, u * fu, v * fv);
        out[0] = r, out[1] = g, out[2] = b;
      } else if constexpr (M::is_yuv) {
        int y = in[0], u = in[1], v = in[2];
        scale(y, u, v);
        out[0] = (T)y, out[1] = (T)u, out[2] = (T)v;
      } else {
        int y, u, v, r, g, b;
        yuv.template rgb_to_yuv<T>(in[0], in[1], in[2], y, u, v);
        y = clamp_int(y, 0, max), u = clamp_int(u, 0, max), v = clamp_int(v, 0, max);
        scale(y, u, v);
        yuv.template yuv_to_rgb<T>(r, g, b, y, u, v);
        out[0] = (T)r, out[1] = (T)g, out[2] = (T)b;
      }
      // Alpha is not scaled; a separate output frame gets it from the input.
      if constexpr (M::has_alpha) out[3] = in[3];
    }
  }
}

}  // namespace

void yuv_process_frame(VFrame* input, VFrame* output, float fy, float fu, float fv, int use_vector) {
  cmodel_dispatch(input->get_color_model(), [&](auto pixel_model) {
    scale_rows<decltype(pixel_model)>(input, output, fy, fu, fv, use_vector);
  });
}

static bool scalable_model(int model) { return cmodel_in(model); }

int YUVEffect::process_realtime(VFrame* input, VFrame* output) {
  load_configuration();
  if (!input || !output) return 1;
  const bool distinct = input->get_data() != output->get_data();
  // An output of another shape first gets the input in its own form and is
  // then scaled in place.
  if (distinct && (output->get_color_model() != input->get_color_model() ||
                   output->get_w() != input->get_w() || output->get_h() != input->get_h())) {
    output->transfer_from(input);
    input = output;
  }
  if ((std::fabs((double)config.y) < 0.001 && std::fabs((double)config.u) < 0.001 &&
       std::fabs((double)config.v) < 0.001) ||
      !scalable_model(input->get_color_model())) {
    // Nothing to scale: the output still holds the picture.
    if (input->get_data() != output->get_data()) output->copy_from(input);
    return 0;
  }
  float fy, fu, fv;
  yuv_factors(config, fy, fu, fv);
  yuv_process_frame(input, output, fy, fu, fv);
  return 0;
}

// -- window -----------------------------------------------------------------------------------

YUVWindow::YUVWindow(YUVEffect* client)
    : PluginClientWindow(client, kt_xs(420), kt_ys(160), kt_xs(420), kt_ys(160), 0),
      client(client) {}

int YUVWindow::create_objects() {
  const int m = kt_xs(10);
  YUVConfig& config = client->config;
  const char* titles[] = {_("Y:"), _("U:"), _("V:")};
  float* fields[] = {&config.y, &config.u, &config.v};
  YUVFText** texts[] = {&y_text, &u_text, &v_text};
  YUVFSlider** sliders[] = {&y_slider, &u_slider, &v_slider};
  YUVClr** clears[] = {&y_clr, &u_clr, &v_clr};
  int y = 2 * kt_ys(10);
  int x_clr = 0;
  for (int i = 0; i < 3; i++, y += kt_ys(30)) {
    add_subwindow(new KT_Title(m, y, titles[i], MEDIUMFONT, -1));
    YUVFText* text = new YUVFText(this, client, nullptr, fields[i], kt_xs(90), y, -100, 100);
    text->create_objects();
    YUVFSlider* slider = add_subwindow(new YUVFSlider(client, text, fields[i], kt_xs(180), y));
    text->slider = slider;
    if (i == 0) x_clr = kt_xs(180) + slider->get_w() + m;
    *clears[i] = add_subwindow(new YUVClr(client, this, x_clr, y, i + 1));
    *texts[i] = text;
    *sliders[i] = slider;
  }
  // y is now 30 below the V row.
  const int y_bar = y - kt_ys(30) + kt_ys(40);
  add_subwindow(new KT_Bar(m, y_bar, get_w() - 2 * m));
  reset = add_subwindow(new YUVReset(client, this, m, y_bar + kt_ys(10)));
  show_window(1);
  flush();
  return 0;
}

void YUVWindow::update_gui(int which) {
  YUVConfig& config = client->config;
  if (which == 1 || (which != 2 && which != 3)) {
    y_text->update(config.y);
    y_slider->update(config.y);
  }
  if (which == 2 || (which != 1 && which != 3)) {
    u_text->update(config.u);
    u_slider->update(config.u);
  }
  if (which == 3 || (which != 1 && which != 2)) {
    v_text->update(config.v);
    v_slider->update(config.v);
  }
}

YUVFText::YUVFText(YUVWindow* window, YUVEffect* client, YUVFSlider* slider, float* output, int x,
                   int y, float min, float max)
    : KT_TumbleTextBox(window, *output, min, max, x, y, kt_xs(60), 2),
      window(window),
      client(client),
      slider(slider),
      output(output),
      min(min),
      max(max) {
  set_increment(0.1f);
}

int YUVFText::handle_event() {
  *output = (float)plugin_param_float_in_range(get_text(), min, max);
  if (slider) slider->update(*output);
  client->send_configure_change();
  return 1;
}

YUVFSlider::YUVFSlider(YUVEffect* client, YUVFText* text, float* output, int x, int y)
    : KT_FSlider(x, y, 0, kt_xs(200), kt_xs(200), -100, 100, *output, 0, nullptr),
      client(client),
      text(text),
      output(output) {
  enable_show_value(0);
}

int YUVFSlider::handle_event() {
  *output = get_value();
  text->update(*output);
  client->send_configure_change();
  return 1;
}

YUVClr::YUVClr(YUVEffect* client, YUVWindow* window, int x, int y, int which)
    : KT_Button(x, y, client->get_theme()->get_image_set("reset_button", 1)),
      client(client),
      window(window),
      which(which) {}

int YUVClr::handle_event() {
  client->config.reset(which);
  window->update_gui(which);
  client->send_configure_change();
  return 1;
}

YUVReset::YUVReset(YUVEffect* client, YUVWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Reset"), nullptr, -1), client(client), window(window) {}

int YUVReset::handle_event() {
  client->config.reset(0);
  window->update_gui(0);
  client->send_configure_change();
  return 1;
}
