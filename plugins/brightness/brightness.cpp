#include "brightness.h"

#include "bytetables.h"
#include "colormodels.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "language.h"
#include "theme.h"
#include "vectorforms.h"
#include "vframe.h"
#include "yuv.h"
#include "yuvvector.h"
#include "yuvvector512.h"

#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

// -- configuration --------------------------------------------------------------

BrightnessConfig::BrightnessConfig() { reset(0); }

void BrightnessConfig::reset(int which) {
  switch (which) {
    case 1: contrast = 0; break;
    case 2: brightness = 0; break;
    default:
      brightness = 0;
      contrast = 0;
      luma = 1;
      break;
  }
}

// The keyframe attributes in the order they are written.
static const KeyframeFields<BrightnessConfig>& config_fields() {
  static const KeyframeFields<BrightnessConfig> fields(
      KeyframeCompare::exact, {{"BRIGHTNESS", &BrightnessConfig::brightness, KeyframeMix::linear},
                               {"CONTRAST", &BrightnessConfig::contrast, KeyframeMix::linear},
                               {"LUMA", &BrightnessConfig::luma, KeyframeMix::truncated}});
  return fields;
}

int BrightnessConfig::equivalent(BrightnessConfig& that) {
  return config_fields().equivalent(*this, that);
}

void BrightnessConfig::copy_from(BrightnessConfig& that) { config_fields().copy(*this, that); }

void BrightnessConfig::interpolate(BrightnessConfig& prev, BrightnessConfig& next,
                                   int64 prev_position, int64 next_position,
                                   int64 current_position) {
  config_fields().interpolate(*this, prev, next, prev_position, next_position, current_position);
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new BrightnessMain(server);
}

BrightnessMain::BrightnessMain(PluginServer* server)
    : PluginVClient(server), engine(nullptr), input(nullptr), output(nullptr) {}

BrightnessMain::~BrightnessMain() { delete engine; }

int BrightnessMain::is_realtime() { return 1; }

const char* BrightnessMain::plugin_title() { return "Brightness/Contrast"; }

PluginClientWindow* BrightnessMain::new_window() { return new BrightnessWindow(this); }

int BrightnessMain::load_configuration() { return load_interpolated_configuration(this, config); }

void BrightnessMain::update_gui() {
  if (!load_configuration()) return;
  if (!thread || !thread->window) return;
  BrightnessWindow* window = static_cast<BrightnessWindow*>(thread->window);
  window->lock_window("BrightnessMain::update_gui");
  window->update_gui(0);
  window->unlock_window();
}

void BrightnessMain::refresh_legacy_gui() {
  if (!thread || !thread->window) return;
  static_cast<BrightnessWindow*>(thread->window)->update_gui(0);
}

void BrightnessMain::save_data(KeyFrame* keyframe) {
  config_fields().save(keyframe, "BRIGHTNESS", config);
}

void BrightnessMain::read_data(KeyFrame* keyframe) {
  config_fields().load(keyframe, "BRIGHTNESS", config);
}

// -- parameter surface ---------------------------------------------------------------

const char* brightness_gettext(const char* text) { return nrv_gettext(text); }

PluginParamSet brightness_describe(double brightness, double contrast, int luma,
                                   plugin_translator_t translator) {
  if (!translator) translator = plugin_param_no_translation;
  PluginParamSet set;
  set.params.push_back(
      PluginParamDesc::number("brightness", translator("Brightness"), brightness, -100, 100, 0));
  set.params.push_back(
      PluginParamDesc::number("contrast", translator("Contrast"), contrast, -100, 100, 0));
  set.params.push_back(
      PluginParamDesc::boolean("luma", translator("Boost luminance only"), luma != 0, true));

  PluginControlDesc brightness_slider("slider", translator("Brightness"), "Adjust");
  brightness_slider.params.push_back("brightness");
  brightness_slider.hints = "decimals=2;step=0.01;low=Dark;high=Bright";
  set.controls.push_back(brightness_slider);

  PluginControlDesc contrast_slider("slider", translator("Contrast"), "Adjust");
  contrast_slider.params.push_back("contrast");
  contrast_slider.hints = "decimals=2;step=0.01;low=Flat;high=Hard";
  set.controls.push_back(contrast_slider);

  PluginControlDesc luma_box("checkbox", translator("Boost luminance only"), "Options");
  luma_box.params.push_back("luma");
  set.controls.push_back(luma_box);

  PluginControlDesc reset("action", translator("Reset"), "");
  reset.params.push_back("reset");
  set.controls.push_back(reset);
  return set;
}

int BrightnessMain::describe_params(PluginParamSet& set) {
  set = brightness_describe(config.brightness, config.contrast, config.luma, brightness_gettext);
  return 1;
}

int BrightnessMain::set_param(const std::string& name, const std::string& value,
                              std::string& error) {
  if (name == "brightness") {
    config.brightness = (float)plugin_param_float_in_range(value, -100, 100);
  } else if (name == "contrast") {
    config.contrast = (float)plugin_param_float_in_range(value, -100, 100);
  } else if (name == "luma") {
    config.luma = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "reset") {
    config.reset(0);
  } else {
    error = plugin_param_unknown("Brightness/Contrast", name);
    return -1;
  }
  refresh_legacy_gui();
  return 0;
}

// -- frame step -----------------------------------------------------------------------

int BrightnessMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  read_frame(frame, 0, start_position, frame_rate, get_use_opengl());
  if (get_use_opengl()) {
    run_opengl();
    return 0;
  }
  if (!engine) engine = new BrightnessEngine(this, smp + 1);
  input = frame;
  output = frame;
  if (std::fabs((double)config.brightness) < 0.001 && std::fabs((double)config.contrast) < 0.001)
    return 0;
  engine->process_packages();
  return 0;
}

// The picture is left as it was read.
int BrightnessMain::handle_opengl() { return 0; }

// -- worker pool ------------------------------------------------------------------------

BrightnessPackage::BrightnessPackage() : row1(0), row2(0) {}

BrightnessEngine::BrightnessEngine(BrightnessMain* plugin, int cpus)
    : LoadServer(cpus, cpus), plugin(plugin) {}

void BrightnessEngine::init_packages() {
  split_rows<BrightnessPackage>(plugin->input->get_h());
}

LoadClient* BrightnessEngine::new_client() { return new BrightnessUnit(this, plugin); }

LoadPackage* BrightnessEngine::new_package() { return new BrightnessPackage; }

BrightnessUnit::BrightnessUnit(BrightnessEngine* server, BrightnessMain* plugin)
    : LoadClient(server), plugin(plugin) {}

void BrightnessUnit::process_package(LoadPackage* package) {
  BrightnessPackage* pkg = static_cast<BrightnessPackage*>(package);
  brightness_process_rows(plugin->input, plugin->output, pkg->row1, pkg->row2, plugin->config);
}

// -- kernel -------------------------------------------------------------------------------
//
// Each pass is an object that derives its values once and then changes one
// pixel (pixel) or one 16-byte step of pixels (vector): 16 pixels of 8-bit
// samples, 8 of 16-bit or 4 of float, which take as many 16-byte vectors as
// the model has components.  Lane l of vector j of a step holds component
// (16 / sizeof(T) * j + l) % N, so per-lane constants repeat every step.

namespace {

// 32-bit products (the low halves, as signed multiplication gives them).
inline __m128i mullo32(__m128i a, __m128i b) {
  __m128i even = _mm_mul_epu32(a, b);
  __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

inline __m128i select_si(__m128i mask, __m128i changed, __m128i kept) {
  return _mm_or_si128(_mm_and_si128(mask, changed), _mm_andnot_si128(mask, kept));
}

inline __m128 select_ps(__m128 mask, __m128 changed, __m128 kept) {
  return _mm_or_ps(_mm_and_ps(mask, changed), _mm_andnot_ps(mask, kept));
}

inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Whether use_vector holds the passes to the 256-bit forms at most: 2, or 3
// (those without fused multiply-adds, as a processor without them takes).
inline bool at_most_256(int use_vector) { return use_vector == 2 || use_vector == 3; }

template <class M>
struct Layout {
  using T = typename M::type;
  static constexpr int N = M::components;
  static constexpr int lanes = 16 / (int)sizeof(T);  // also pixels per step
  static constexpr int step = N * lanes;             // samples per step
  static int component_of(int lane_index) { return lane_index % N; }
};

// Contrast factor k of a contrast percentage.
inline float contrast_factor(float contrast) {
  return contrast < 0 ? (contrast + 100.0f) / 100.0f : (contrast + 25.0f) / 25.0f;
}

// Fixed-point factor s = k * 256 and offset o for integer samples up to max.
// s is held where max * s fits in 32 bits: contrast settings that keyframes
// carry far outside -100..100 must not overflow the sums.
struct FixedContrast {
  int s, o;
  FixedContrast(float k, int max) {
    const int limit = INT_MAX / max;
    float fs = k * 256.0f;
    if (fs >= (float)limit) s = limit;
    else if (fs <= -(float)limit) s = -limit;
    else s = (int)fs;
    o = max * 128 - (max * s) / 2;
  }
};

template <class M>
struct BrightnessPass : Layout<M> {
  using typename Layout<M>::T;
  using Layout<M>::N;
  using Layout<M>::step;
  static bool changes(int c) { return M::is_yuv ? c == 0 : c < 3; }

  explicit BrightnessPass(float brightness) {
    if constexpr (M::is_float) {
      df = brightness / 100.0f;
      for (int i = 0; i < step; i++) {
        bool on = changes(this->component_of(i));
        fadd[i] = on ? df : 0.0f;
        fmask[i] = on ? 0xffffffffu : 0u;
      }
    } else {
      // Offsets beyond the full range clamp every sample alike.
      float b = brightness > 100.0f ? 100.0f : (brightness < -100.0f ? -100.0f : brightness);
      d = (int)(b / 100.0f * (float)M::max);
      int magnitude = d < 0 ? -d : d;
      for (int i = 0; i < step; i++) add[i] = changes(this->component_of(i)) ? (T)magnitude : 0;
    }
  }

  void pixel(T* p) const {
    for (int c = 0; c < N; c++) {
      if (!changes(c)) continue;
      if constexpr (M::is_float) p[c] = p[c] + df;
      else p[c] = (T)clamp_int((int)p[c] + d, 0, M::max);
    }
  }

  void vector(T* p) const {
    for (int j = 0; j < N; j++) {
      if constexpr (M::is_float) {
        __m128 x = _mm_loadu_ps(p + 4 * j);
        __m128 mask = _mm_castsi128_ps(_mm_loadu_si128((const __m128i*)(fmask + 4 * j)));
        __m128 r = _mm_add_ps(x, _mm_loadu_ps(fadd + 4 * j));
        _mm_storeu_ps(p + 4 * j, select_ps(mask, r, x));
      } else {
        __m128i* q = (__m128i*)(p + this->lanes * j);
        __m128i x = _mm_loadu_si128(q);
        __m128i a = _mm_loadu_si128((const __m128i*)(add + this->lanes * j));
        __m128i r;
        if constexpr (sizeof(T) == 1) r = d < 0 ? _mm_subs_epu8(x, a) : _mm_adds_epu8(x, a);
        else r = d < 0 ? _mm_subs_epu16(x, a) : _mm_adds_epu16(x, a);
        _mm_storeu_si128(q, r);
      }
    }
  }

  int d = 0;
  float df = 0;
  alignas(16) T add[step] = {};
  alignas(16) float fadd[M::is_float ? step : 1] = {};
  alignas(16) uint32_t fmask[M::is_float ? step : 1] = {};
};

// Contrast about the middle value on the components selected by `channels`
// (a bit per component).
template <class M>
struct ContrastPass : Layout<M> {
  using typename Layout<M>::T;
  using Layout<M>::N;
  using Layout<M>::step;

  ContrastPass(float contrast, unsigned channels) : channels(channels), fixed(1.0f, 1) {
    k = contrast_factor(contrast);
    if constexpr (M::is_float) {
      fo = 0.5f - 0.5f * k;
    } else {
      fixed = FixedContrast(k, M::max);
    }
    for (int i = 0; i < step; i++) {
      bool on = (channels >> this->component_of(i)) & 1;
      if constexpr (M::is_float) fmask[i] = on ? 0xffffffffu : 0u;
      else mask[i] = on ? (T)~(T)0 : (T)0;
    }
  }

  T value(T v) const {
    if constexpr (M::is_float) return v * k + fo;
    else return (T)clamp_int(((int)v * fixed.s + fixed.o) >> 8, 0, M::max);
  }

  void pixel(T* p) const {
    for (int c = 0; c < N; c++)
      if ((channels >> c) & 1) p[c] = value(p[c]);
  }

  void vector(T* p) const {
    if constexpr (M::is_float) {
      const __m128 kv = _mm_set1_ps(k), ov = _mm_set1_ps(fo);
      for (int j = 0; j < N; j++) {
        __m128 x = _mm_loadu_ps(p + 4 * j);
        __m128 m = _mm_castsi128_ps(_mm_loadu_si128((const __m128i*)(fmask + 4 * j)));
        __m128 r = _mm_add_ps(_mm_mul_ps(x, kv), ov);
        _mm_storeu_ps(p + 4 * j, select_ps(m, r, x));
      }
    } else {
      const __m128i zero = _mm_setzero_si128();
      const __m128i sv = _mm_set1_epi32(fixed.s), ov = _mm_set1_epi32(fixed.o);
      auto scale = [&](__m128i v) { return _mm_srai_epi32(_mm_add_epi32(mullo32(v, sv), ov), 8); };
      for (int j = 0; j < N; j++) {
        __m128i* q = (__m128i*)(p + this->lanes * j);
        __m128i x = _mm_loadu_si128(q);
        __m128i m = _mm_loadu_si128((const __m128i*)(mask + this->lanes * j));
        __m128i r;
        if constexpr (sizeof(T) == 1) {
          __m128i lo = _mm_unpacklo_epi8(x, zero), hi = _mm_unpackhi_epi8(x, zero);
          __m128i a0 = scale(_mm_unpacklo_epi16(lo, zero)), a1 = scale(_mm_unpackhi_epi16(lo, zero));
          __m128i a2 = scale(_mm_unpacklo_epi16(hi, zero)), a3 = scale(_mm_unpackhi_epi16(hi, zero));
          // Signed then unsigned saturation: exactly the clamp to 0..255.
          r = _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3));
        } else {
          const __m128i top = _mm_set1_epi32(65535), bias = _mm_set1_epi32(32768);
          const __m128i flip = _mm_set1_epi16((short)0x8000);
          auto clamp16 = [&](__m128i v) {
            v = _mm_and_si128(v, _mm_cmpgt_epi32(v, zero));
            __m128i over = _mm_cmpgt_epi32(v, top);
            v = select_si(over, top, v);
            return _mm_sub_epi32(v, bias);
          };
          __m128i a0 = clamp16(scale(_mm_unpacklo_epi16(x, zero)));
          __m128i a1 = clamp16(scale(_mm_unpackhi_epi16(x, zero)));
          r = _mm_xor_si128(_mm_packs_epi32(a0, a1), flip);
        }
        _mm_storeu_si128(q, select_si(m, r, x));
      }
    }
  }

  unsigned channels;
  float k = 1, fo = 0;
  FixedContrast fixed;
  alignas(16) T mask[step] = {};
  alignas(16) uint32_t fmask[M::is_float ? step : 1] = {};
};

// The vector forms of the host's integer conversions, made once per depth.
template <class T>
const YUVVector& yuv_vector() {
  static const YUVVector vector(YUV::yuv, sizeof(T) == 1 ? 8 : 16);
  return vector;
}

#if defined(NRV_HAVE_AVX512_PATHS) || defined(NRV_HAVE_AVX2_PATHS)
// Y of the luminance route guessed in three multiply-adds and checked.  Y is
// the floor of t = (T + round) / 2^16, T the sum of the three table terms,
// each lround of the single-precision product of its factor (the
// coefficient times 2^16) and the component.  The guess adds the exact
// products scaled by 2^-16 to round / 2^16 plus a margin m.  Each term is
// within 1/2 plus half a unit of its product's float of the exact product,
// and each of the chain's three roundings within half a unit of the largest
// sum, so the guess lies within m of t + m where m is at least the sum of
// those bounds (it is twice that, up to a power of two).  Its floor is then
// floor (t) unless the guess lies less than 2 m above a whole number: steps
// with such a pixel take the exact form.  (U and V cannot be guessed so:
// greys and pixels with two equal components sit on their whole numbers;
// ChromaChain gives them exactly.)
struct LumaGuess {
  float c[3], k, band;
  explicit LumaGuess(const YUV& yuv) {
    const float coefficient[3] = {yuv.r_to_y_f, yuv.g_to_y_f, yuv.b_to_y_f};
    double table = 0, largest = std::fabs((double)yuv.y_round8) / 65536.0;
    for (int i = 0; i < 3; i++) {
      const float f = coefficient[i] * 65536.0f;
      c[i] = f * 0x1p-16f;
      const float top = std::fabs(f) * 255.0f;
      int e;
      std::frexp(top, &e);
      table += 0.5 + std::ldexp(1.0, e - 24) / 2;
      largest += (double)top / 65536.0;
    }
    // (Plus 1 for the margin itself, well within it.)
    int e;
    std::frexp(largest + 1, &e);
    const double bound = table / 65536.0 + 3 * std::ldexp(1.0, e - 24) / 2;
    const double m = std::ldexp(1.0, (int)std::ceil(std::log2(2 * bound)));
    k = (float)(yuv.y_round8 / 65536.0 + m);
    band = (float)(2 * m);
  }
};

// U and V less their centre as whole floats, exact, in a chain of single-
// precision steps: U = floor ((Tr + Tg + 2^15 B + round) / 2^16) for the
// table terms Tr, Tg of R and G (V likewise of G and B, with 2^15 R).  The
// first term is lround of its product by a magic constant M (one fused step
// adding the product to M less 2^-13, rounded to the whole numbers of
// 2^23 .. 2^24: M + T as a float), the second is added to that sum rounding
// up: for a factor below 0, lround (p) is ceil (p - 1/2), and the float of
// the product less 1/2, rounded once, gives it for every component (checked,
// as is every other step on every value).  Then (sum - M + round) / 2^16
// plus the component of factor 1/2 halved are exact in single precision,
// and the floor is U.  Usable where every check holds (the host's
// conversion).
struct ChromaChain {
  bool usable = false;
  float first[2], second[2], magic_low, magic_high, to_unit[2], high;
  static constexpr int magic = 16771070, magic_c = 16769023;
  static_assert((long long)magic * 8192 - 1 == 8193LL * magic_c, "magic constant");
  explicit ChromaChain(const YUV& yuv) {
    // U: R by the constant, G added; V: G by the constant, B added.
    const float f[2][2] = {{yuv.r_to_u_f * 65536.0f, yuv.g_to_u_f * 65536.0f},
                           {yuv.g_to_v_f * 65536.0f, yuv.b_to_v_f * 65536.0f}};
    const int* tables[2][3] = {{yuv.r_to_u8, yuv.g_to_u8, yuv.b_to_u8}, {yuv.g_to_v8, yuv.b_to_v8, yuv.r_to_v8}};
    magic_high = 8193.0f, magic_low = (float)magic_c / 8192.0f;
    const int round = yuv.uv_round8 - (0x80 << 16);
    usable = yuv.y_min8 <= 0 && yuv.uv_min8 <= 0;
    for (int o = 0; o < 2; o++) {
      first[o] = f[o][0], second[o] = f[o][1];
      long least = 0;
      for (int x = 0; x < 256; x++) {
        const float sum = std::fmaf(magic_high, magic_low, f[o][0] * (float)x);
        const float added = std::ceil(std::fmaf(f[o][1], (float)x, -0.5f));
        if ((long)sum - magic != tables[o][0][x] || (long)added != tables[o][1][x] || tables[o][2][x] != x << 15)
          usable = false;
        if (tables[o][0][x] > 0 || tables[o][1][x] > 0) usable = false;
        least = std::min(least, (long)tables[o][0][x]);
      }
      long low = 0;
      for (int x = 0; x < 256; x++) low = std::min(low, (long)tables[o][1][x]);
      // Every sum (and the second term's rounding interval) within the
      // whole numbers of 2^23 .. 2^24.
      if (magic + least + low - 1 < (1 << 23)) usable = false;
      // (sum - M + round) / 2^16 as one fused step of two exact terms.
      to_unit[o] = (float)(round - magic) / 65536.0f;
      if ((double)to_unit[o] * 65536.0 != (double)(round - magic)) usable = false;
    }
    high = (float)(yuv.uv_max8 - 0x80);
  }
};

// The guess of the host's conversion and its chroma chain, made once (as
// the host's object is).
const LumaGuess* luma_guess() {
  static const LumaGuess guess(YUV::yuv);
  return &guess;
}

const ChromaChain* chroma_chain() {
  static const ChromaChain chain(YUV::yuv);
  return chain.usable ? &chain : nullptr;
}
#endif

#ifdef NRV_HAVE_AVX512_PATHS
// Float RGB(A) pixels of the luminance route sixteen at a time, the
// operations of the per-pixel form in 512-bit registers.  Returns the pixels
// done (whole steps of 16).
// brighten: whether the brightness pass comes first (df added to R, G and
// B as that pass adds it).
template <int N>
NRV_AVX512 int luma_float_x16(const YUVFloat512& vec, float* p, int w, float k, float fo, bool brighten,
                              float df) {
  const __m512 kv = _mm512_set1_ps(k), ov = _mm512_set1_ps(fo), dv = _mm512_set1_ps(df);
  const int steps = w / 16;
  for (int s = 0; s < steps; s++, p += 16 * N) {
    __m512 r, g, b, y, u, v;
    YUVFloat512::load_rgbf<N>(p, r, g, b);
    if (brighten) r = _mm512_add_ps(r, dv), g = _mm512_add_ps(g, dv), b = _mm512_add_ps(b, dv);
    vec.rgb_to_yuv(r, g, b, y, u, v);
    y = _mm512_add_ps(_mm512_mul_ps(y, kv), ov);
    vec.yuv_to_rgb(y, u, v, r, g, b);
    YUVFloat512::store_rgbf<N>(p, p, r, g, b);
  }
  return steps * 16;
}

// Float RGB(A) pixels sixteen at a time through the brightness pass (when
// brighten) and the contrast on R, G and B (when contrast): the operations of
// the per-pixel forms on every value but alpha.  Returns the pixels done.
template <int N>
NRV_AVX512 int float_passes_x16(float* p, int w, bool brighten, float df, bool contrast, float k, float fo) {
  const __m512 dv = _mm512_set1_ps(df), kv = _mm512_set1_ps(k), ov = _mm512_set1_ps(fo);
  // Lanes of R, G and B: all of them for 3-float pixels.
  const __mmask16 rgb = N == 4 ? (__mmask16)0x7777 : (__mmask16)0xffff;
  const int steps = w / 16;
  for (int s = 0; s < steps; s++, p += 16 * N) {
    for (int j = 0; j < N; j++) {
      __m512 x = _mm512_loadu_ps(p + 16 * j);
      if (brighten) x = _mm512_mask_add_ps(x, rgb, x, dv);
      if (contrast) x = _mm512_mask_add_ps(x, rgb, _mm512_mul_ps(x, kv), ov);
      _mm512_storeu_ps(p + 16 * j, x);
    }
  }
  return steps * 16;
}

const YUVFloat512* yuv_float512() {
  if (!yuv_vector512_usable()) return nullptr;
  static const YUVFloat512 vector(YUV::yuv);
  return &vector;
}

// Sixteen 8-bit RGB(A) pixels of the luminance route at a time: the
// operations of the four-pixel form of LumaPass in 512-bit registers, from R,
// G and B in lanes to the pixels at p (whose alpha stays).
// Fused: through the conversions' *_fused forms in the host's form (where
// the object says they agree and takes that form).  Narrow: s fits in 16
// bits, so that Y (0 .. 255) times s is one multiply-add of 16-bit halves.
template <int N, bool Fused, bool Narrow>
NRV_AVX512 inline __attribute__((always_inline)) void luma_lanes(const YUVVector512& vec, uint8_t* p, int s, int o, __m512i r, __m512i g, __m512i b) {
  __m512i y, u, v;
  if constexpr (Fused) vec.rgb_to_yuv_centred_fused<YUVVector512::fused_form_host>(r, g, b, y, u, v);
  else vec.rgb_to_yuv(r, g, b, y, u, v);
  const __m512i ys = Narrow ? _mm512_madd_epi16(y, _mm512_set1_epi32(s & 0xffff))
                            : _mm512_mullo_epi32(y, _mm512_set1_epi32(s));
  y = _mm512_srai_epi32(_mm512_add_epi32(ys, _mm512_set1_epi32(o)), 8);
  y = YUVVector512::clamp(y, 0, 255);
  if constexpr (Fused) {
    vec.yuv_to_rgb_centred_fused<false>(y, _mm512_cvtepi32_ps(u), _mm512_cvtepi32_ps(v), r, g, b);
  } else {
    const __m512i c = _mm512_set1_epi32(0x80);
    vec.yuv_to_rgb_centred<false>(y, _mm512_sub_epi32(u, c), _mm512_sub_epi32(v, c), r, g, b);
  }
  YUVVector512::store_rgb8_clamped<N>(p, p, r, g, b);
}

// The brightness pass and the luminance route on a row's whole steps of
// sixteen pixels: R, G and B raised by up or lowered by down (saturating,
// as the brightness pass does it) as they are loaded.  Returns the pixels
// done.  Raise and Lower: whether up and down can be other than 0.
template <int N, bool Fused, bool Narrow, bool Raise, bool Lower>
NRV_AVX512 int brighten_luma_x16(const YUVVector512& conversion, uint8_t* p, int w, int s, int o, int up,
                                 int down) {
  // A copy of the conversion's factors that the stores into the row cannot
  // reach, so that they stay in registers across the row.
  const YUVVector512 vec = conversion;
  // The offsets go to R, G and B but not to alpha.
  const int rgb = N == 4 ? 0x00ffffff : -1;
  const __m512i add = _mm512_and_si512(_mm512_set1_epi8((char)up), _mm512_set1_epi32(rgb));
  const __m512i sub = _mm512_and_si512(_mm512_set1_epi8((char)down), _mm512_set1_epi32(rgb));
  const int steps = w / 16;
  for (int k = 0; k < steps; k++, p += 16 * N) {
    __m512i x = YUVVector512::load_bytes8<N>(p);
    if constexpr (Raise) x = _mm512_adds_epu8(x, add);
    if constexpr (Lower) x = _mm512_subs_epu8(x, sub);
    __m512i r, g, b;
    YUVVector512::split_rgb8<N>(x, r, g, b);
    luma_lanes<N, Fused, Narrow>(vec, p, s, o, r, g, b);
  }
  return steps * 16;
}

// U or V (which) of ChromaChain from the components as floats: a and b the
// first and second term's, c the one of factor 1/2.
NRV_AVX512 inline __m512 chroma_chained(const ChromaChain& chain, int which, __m512 a, __m512 b, __m512 c) {
  __m512 sum = _mm512_fmadd_ps(_mm512_set1_ps(chain.magic_high), _mm512_set1_ps(chain.magic_low),
                               _mm512_mul_ps(a, _mm512_set1_ps(chain.first[which])));
  sum = _mm512_add_round_ps(sum, _mm512_fmadd_ps(b, _mm512_set1_ps(chain.second[which]), _mm512_set1_ps(-0.5f)),
                            _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
  const __m512 unit = _mm512_fmadd_ps(sum, _mm512_set1_ps(0x1p-16f), _mm512_set1_ps(chain.to_unit[which]));
  const __m512 whole = _mm512_roundscale_ps(_mm512_fmadd_ps(c, _mm512_set1_ps(0.5f), unit),
                                            _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  return _mm512_min_ps(whole, _mm512_set1_ps(chain.high));
}

// brighten_luma_x16 in the fused form with a contrast factor of 16 bits, Y
// guessed and U and V chained; steps with a pixel whose Y guess lies near a
// whole number go through luma_lanes.
// The contrast in single precision: Y s + o is a whole number below 2^23 in
// size, so (Y s + o) / 256 is exact and its floor one conversion.
// The steps go Group at a time through each stage (Group independent chains
// of operations side by side, whose latencies the core then overlaps); a
// group holding a step near a whole number goes step by step.
template <int N, bool Raise, bool Lower, int Group = 4>
NRV_AVX512 int brighten_luma_guessed_x16(const YUVVector512& conversion, const LumaGuess& sums,
                                         const ChromaChain& chroma, uint8_t* p, int w, int s, int o, int up,
                                         int down) {
  const YUVVector512 vec = conversion;
  const LumaGuess guess = sums;
  const ChromaChain chain = chroma;
  const int rgb = N == 4 ? 0x00ffffff : -1;
  const __m512i add = _mm512_and_si512(_mm512_set1_epi8((char)up), _mm512_set1_epi32(rgb));
  const __m512i sub = _mm512_and_si512(_mm512_set1_epi8((char)down), _mm512_set1_epi32(rgb));
  const __m512 scale = _mm512_set1_ps((float)s / 256.0f), offset = _mm512_set1_ps((float)o / 256.0f);
  // The steps of `count` (at most Group) from q: loaded, brightened and
  // split, Y guessed; the mask of the pixels near a whole number.
  __m512i r[Group], g[Group], b[Group];
  __m512 rf[Group], gf[Group], bf[Group], y[Group];
  auto front = [&](uint8_t* q, int count) NRV_AVX512 {
    __mmask16 near = 0;
#pragma GCC unroll 4
    for (int j = 0; j < count; j++) {
      __m512i x = YUVVector512::load_bytes8<N>(q + 16 * N * j);
      if constexpr (Raise) x = _mm512_adds_epu8(x, add);
      if constexpr (Lower) x = _mm512_subs_epu8(x, sub);
      YUVVector512::split_rgb8<N>(x, r[j], g[j], b[j]);
      rf[j] = _mm512_cvtepi32_ps(r[j]), gf[j] = _mm512_cvtepi32_ps(g[j]), bf[j] = _mm512_cvtepi32_ps(b[j]);
      const __m512 t = _mm512_fmadd_ps(
          bf[j], _mm512_set1_ps(guess.c[2]),
          _mm512_fmadd_ps(gf[j], _mm512_set1_ps(guess.c[1]),
                          _mm512_fmadd_ps(rf[j], _mm512_set1_ps(guess.c[0]), _mm512_set1_ps(guess.k))));
      y[j] = _mm512_roundscale_ps(t, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      near |= _mm512_cmp_ps_mask(_mm512_sub_ps(t, y[j]), _mm512_set1_ps(guess.band), _CMP_LT_OQ);
    }
    return near;
  };
  // The rest of the steps of front, stored: stage by stage over the steps.
  auto back = [&](uint8_t* q, int count) NRV_AVX512 {
    __m512 u[Group], v[Group];
    __m512i ys[Group];
#pragma GCC unroll 8
    for (int j = 0; j < count; j++) u[j] = chroma_chained(chain, 0, rf[j], gf[j], bf[j]);
#pragma GCC unroll 8
    for (int j = 0; j < count; j++) v[j] = chroma_chained(chain, 1, gf[j], bf[j], rf[j]);
#pragma GCC unroll 8
    for (int j = 0; j < count; j++)
      ys[j] = YUVVector512::clamp(
          _mm512_cvt_roundps_epi32(_mm512_fmadd_ps(y[j], scale, offset), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC),
          0, 255);
#pragma GCC unroll 8
    for (int j = 0; j < count; j++) {
      __m512i ro, go, bo;
      vec.yuv_to_rgb_centred_fused<false>(ys[j], u[j], v[j], ro, go, bo);
      YUVVector512::store_rgb8_clamped<N>(q + 16 * N * j, q + 16 * N * j, ro, go, bo);
    }
  };
  const int steps = w / 16;
  int k = 0;
  for (; k + Group <= steps; k += Group, p += 16 * N * Group) {
    if (!front(p, Group)) {
      back(p, Group);
      continue;
    }
    for (int j = 0; j < Group; j++) {
      uint8_t* q = p + 16 * N * j;
      if (front(q, 1)) luma_lanes<N, true, true>(vec, q, s, o, r[0], g[0], b[0]);
      else back(q, 1);
    }
  }
  for (; k < steps; k++, p += 16 * N) {
    if (front(p, 1)) luma_lanes<N, true, true>(vec, p, s, o, r[0], g[0], b[0]);
    else back(p, 1);
  }
  return steps * 16;
}

#endif

#ifdef NRV_HAVE_AVX2_PATHS
// The bytes of eight pixels of N (3 or 4) bytes at p: the 4-byte pixels as
// they lie, the 3-byte ones as bytes 0 .. 15 and 8 .. 23 of the step (the
// low 128-bit half holds pixels 0 .. 3 from its byte 0, the high one pixels
// 4 .. 7 from its byte 4), so that nothing past the eight pixels is read.
template <int N>
NRV_AVX2 inline __m256i load_step8(const uint8_t* p) {
  if constexpr (N == 4) return _mm256_loadu_si256((const __m256i*)p);
  else
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)p)),
                                   _mm_loadu_si128((const __m128i*)(p + 8)), 1);
}

// Byte c of each pixel of a step as load_step8 gives it into the low byte
// of the pixel's 32-bit lane, the rest of the lane 0.
template <int N>
NRV_AVX2 inline __m256i step_component8(__m256i x, int c) {
  const int high = N == 3 ? 4 : 0;
  return _mm256_shuffle_epi8(
      x, _mm256_setr_epi8((char)c, -128, -128, -128, (char)(N + c), -128, -128, -128, (char)(2 * N + c), -128, -128,
                          -128, (char)(3 * N + c), -128, -128, -128, (char)(high + c), -128, -128, -128,
                          (char)(high + N + c), -128, -128, -128, (char)(high + 2 * N + c), -128, -128, -128,
                          (char)(high + 3 * N + c), -128, -128, -128));
}

// The luminance route's 8-bit conversions eight pixels at a time in the
// form of the host's own conversion: each forward term lround of the
// single-precision product of its factor (the coefficient times 2^16) and
// the component, as the tables hold it; blue to U and red to V (factor 2^15)
// a shift; U and V less their centre and held to their upper limit, Y and
// their lower limits left to the sums, which never pass them.  The way back
// takes the whole steps (v_to_r[V] + 2^15 >> 16, likewise u_to_b, and
// u_to_g[U] + v_to_g[V] + 2^15 >> 16 for green) as the coefficients' products
// with the centred chroma plus 256.5, truncated (256 above the step, so that
// truncation is the floor).  Usable where every term, step and sum checks
// against the tables on every value it takes (once, when the object is made).
struct LumaSteps8 {
  bool usable = false;
  float factor[9], half[9], unit[4];
  int y_round, uv_round, uv_high;

  explicit LumaSteps8(const YUV& yuv) {
    const float c[9] = {yuv.r_to_y_f, yuv.g_to_y_f, yuv.b_to_y_f, yuv.r_to_u_f, yuv.g_to_u_f,
                        yuv.b_to_u_f, yuv.r_to_v_f, yuv.g_to_v_f, yuv.b_to_v_f};
    for (int i = 0; i < 9; i++) {
      factor[i] = c[i] * 65536.0f;
      half[i] = factor[i] < 0 ? -0.5f : 0.5f;
    }
    unit[0] = yuv.v_to_r_f, unit[1] = yuv.u_to_g_f, unit[2] = yuv.v_to_g_f, unit[3] = yuv.u_to_b_f;
    y_round = yuv.y_round8;
    uv_round = yuv.uv_round8 - (0x80 << 16);
    uv_high = yuv.uv_max8 - 0x80;
    // The limits left out: no triple's sum passes them (the sums of each
    // table's extremes bound every triple's).
    const int* forward[9] = {yuv.r_to_y8, yuv.g_to_y8, yuv.b_to_y8, yuv.r_to_u8, yuv.g_to_u8,
                             yuv.b_to_u8, yuv.r_to_v8, yuv.g_to_v8, yuv.b_to_v8};
    bool within = true;
    for (int o = 0; o < 3; o++) {
      long lo = o == 0 ? yuv.y_round8 : yuv.uv_round8, hi = lo;
      for (int t = 3 * o; t < 3 * o + 3; t++) {
        int tlo = forward[t][0], thi = forward[t][0];
        for (int i = 1; i < 256; i++) tlo = std::min(tlo, forward[t][i]), thi = std::max(thi, forward[t][i]);
        lo += tlo, hi += thi;
      }
      if ((lo >> 16) < (o == 0 ? yuv.y_min8 : yuv.uv_min8)) within = false;
      if (o == 0 && (hi >> 16) > yuv.y_max8) within = false;
    }
    usable = within && avx2_usable() && check(yuv);
  }

  // A forward term of eight components (as floats): the product plus a
  // half of its sign, truncated.  Big: the product may reach 2^23, where
  // every float is a whole number and the half would round; those keep the
  // product.
  template <bool Big = false>
  NRV_AVX2 __m256i term(__m256 x, int which) const {
    const __m256 p = _mm256_mul_ps(_mm256_set1_ps(factor[which]), x);
    __m256 nudged = _mm256_add_ps(p, _mm256_set1_ps(half[which]));
    if constexpr (Big) nudged = _mm256_blendv_ps(nudged, p, _mm256_cmp_ps(p, _mm256_set1_ps(8388608.0f), _CMP_GE_OQ));
    return _mm256_cvttps_epi32(nudged);
  }

  // The whole red (which 0) or blue (3) step of the centred chroma, plus 256.
  NRV_AVX2 __m256i whole_step(__m256 x, int which) const {
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(unit[which]), x), _mm256_set1_ps(256.5f)));
  }

  // The whole green step of the centred U and V, plus 256.
  NRV_AVX2 __m256i green_step(__m256 u, __m256 v) const {
    const __m256 t = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(unit[1]), u), _mm256_mul_ps(_mm256_set1_ps(unit[2]), v));
    return _mm256_cvttps_epi32(_mm256_add_ps(t, _mm256_set1_ps(256.5f)));
  }

  // Y of eight pixels (R, G and B in 0 .. 255, and as floats).
  NRV_AVX2 __m256i luma(__m256 rf, __m256 gf, __m256 bf) const {
    const __m256i y = _mm256_add_epi32(_mm256_add_epi32(term(rf, 0), term<true>(gf, 1)),
                                       _mm256_add_epi32(term(bf, 2), _mm256_set1_epi32(y_round)));
    return _mm256_srai_epi32(y, 16);
  }

  // U and V less their centre of the same.
  NRV_AVX2 void chroma(__m256i r, __m256i b, __m256 rf, __m256 gf, __m256 bf, __m256i& u, __m256i& v) const {
    const __m256i high = _mm256_set1_epi32(uv_high);
    u = _mm256_add_epi32(_mm256_add_epi32(term(rf, 3), term(gf, 4)),
                         _mm256_add_epi32(_mm256_slli_epi32(b, 15), _mm256_set1_epi32(uv_round)));
    u = _mm256_min_epi32(_mm256_srai_epi32(u, 16), high);
    v = _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(r, 15), term(gf, 7)),
                         _mm256_add_epi32(term(bf, 8), _mm256_set1_epi32(uv_round)));
    v = _mm256_min_epi32(_mm256_srai_epi32(v, 16), high);
  }

  // Every term and step above against the host's tables, on every value.
  NRV_AVX2 bool check(const YUV& yuv) const {
    const int* t[9] = {yuv.r_to_y8, yuv.g_to_y8, yuv.b_to_y8, yuv.r_to_u8, yuv.g_to_u8,
                       yuv.b_to_u8, yuv.r_to_v8, yuv.g_to_v8, yuv.b_to_v8};
    const int* back[4] = {yuv.v_to_r8, yuv.u_to_g8, yuv.v_to_g8, yuv.u_to_b8};
    alignas(32) int got[8];
    for (int i = 0; i < 256; i += 8) {
      const __m256i index = _mm256_add_epi32(_mm256_set1_epi32(i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
      const __m256 x = _mm256_cvtepi32_ps(index);
      const __m256 centred = _mm256_cvtepi32_ps(_mm256_sub_epi32(index, _mm256_set1_epi32(0x80)));
      for (int k = 0; k < 9; k++) {
        if (k == 5 || k == 6) _mm256_store_si256((__m256i*)got, _mm256_slli_epi32(index, 15));
        else if (k == 1) _mm256_store_si256((__m256i*)got, term<true>(x, k));
        else _mm256_store_si256((__m256i*)got, term(x, k));
        for (int l = 0; l < 8; l++)
          if (got[l] != t[k][i + l]) return false;
      }
      for (int k : {0, 3}) {
        _mm256_store_si256((__m256i*)got, whole_step(centred, k));
        for (int l = 0; l < 8; l++)
          if (got[l] - 256 != (back[k][i + l] + (1 << 15)) >> 16) return false;
      }
      // Green: eight U against every V.
      for (int v = 0; v < 256; v++) {
        _mm256_store_si256((__m256i*)got, green_step(centred, _mm256_set1_ps((float)(v - 0x80))));
        for (int l = 0; l < 8; l++)
          if (got[l] - 256 != (back[1][i + l] + back[2][v] + (1 << 15)) >> 16) return false;
      }
    }
    return true;
  }
};

// The host's conversion in that form, made once: null where it is not
// usable (or the processor does not run the 256-bit forms).
const LumaSteps8* luma_steps8() {
  static const LumaSteps8 steps(YUV::yuv);
  return steps.usable ? &steps : nullptr;
}

// R, G and B of any value of eight pixels into the pixels at p, each first
// held to 0 .. 255 (by two saturating packs: signed 32 to 16 bits, then 16
// to unsigned 8); RGBA pixels keep their fourth byte.
template <int N>
NRV_AVX2 inline void store_rgb8_clamped8(uint8_t* p, __m256i r, __m256i g, __m256i b) {
  // Each 128-bit half: the bytes R R R R G G G G B B B B of its four pixels
  // (and B again).
  const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(r, g), _mm256_packs_epi32(b, b));
  if constexpr (N == 4) {
    const __m256i order = _mm256_setr_epi8(0, 4, 8, -1, 1, 5, 9, -1, 2, 6, 10, -1, 3, 7, 11, -1, 0, 4, 8, -1, 1, 5, 9,
                                           -1, 2, 6, 10, -1, 3, 7, 11, -1);
    const __m256i old = _mm256_loadu_si256((const __m256i*)p);
    _mm256_storeu_si256((__m256i*)p, _mm256_blendv_epi8(old, _mm256_shuffle_epi8(bytes, order),
                                                        _mm256_set1_epi32(0x00ffffff)));
  } else {
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0, 4, 8, 1, 5, 9, 2,
                                           6, 10, 3, 7, 11, -1, -1, -1, -1);
    // Twelve bytes in the low part of each half; the halves joined.
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, order),
                                                       _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm_storeu_si128((__m128i*)p, _mm256_castsi256_si128(packed));
    _mm_storel_epi64((__m128i*)(p + 16), _mm256_extracti128_si256(packed, 1));
  }
}

// Group steps of eight 8-bit RGB(A) pixels of the luminance route (their
// bytes in x, brightened) into the pixels from p on (whose alpha stays):
// the operations of the four-pixel form of LumaPass in 256-bit registers,
// stage by stage over the steps (independent chains of operations side by
// side, whose latencies the core then overlaps).  Narrow: s fits in 16
// bits, so that Y (0 .. 255) times s is one multiply-add of 16-bit halves.
template <int N, bool Narrow, int Group>
NRV_AVX2 inline __attribute__((always_inline)) void luma_lanes8(const LumaSteps8& vec, uint8_t* p, int s, int o,
                                                                const __m256i* x) {
  __m256i r[Group], b[Group], y[Group], u[Group], v[Group];
  __m256 rf[Group], gf[Group], bf[Group];
#pragma GCC unroll 4
  for (int j = 0; j < Group; j++) {
    r[j] = step_component8<N>(x[j], 0), b[j] = step_component8<N>(x[j], 2);
    rf[j] = _mm256_cvtepi32_ps(r[j]), gf[j] = _mm256_cvtepi32_ps(step_component8<N>(x[j], 1));
    bf[j] = _mm256_cvtepi32_ps(b[j]);
    y[j] = vec.luma(rf[j], gf[j], bf[j]);
  }
#pragma GCC unroll 4
  for (int j = 0; j < Group; j++) vec.chroma(r[j], b[j], rf[j], gf[j], bf[j], u[j], v[j]);
#pragma GCC unroll 4
  for (int j = 0; j < Group; j++) {
    const __m256i ys = Narrow ? _mm256_madd_epi16(y[j], _mm256_set1_epi32(s & 0xffff))
                              : _mm256_mullo_epi32(y[j], _mm256_set1_epi32(s));
    // Less the 256 that the whole steps carry: o - 2^16 shifted by 8, held
    // to 0 .. 255 less 256.
    const __m256i c = _mm256_srai_epi32(_mm256_add_epi32(ys, _mm256_set1_epi32(o - 65536)), 8);
    y[j] = _mm256_min_epi32(_mm256_max_epi32(c, _mm256_set1_epi32(-256)), _mm256_set1_epi32(-1));
  }
#pragma GCC unroll 4
  for (int j = 0; j < Group; j++) {
    const __m256 uf = _mm256_cvtepi32_ps(u[j]), vf = _mm256_cvtepi32_ps(v[j]);
    const __m256i ro = _mm256_add_epi32(y[j], vec.whole_step(vf, 0));
    const __m256i bo = _mm256_add_epi32(y[j], vec.whole_step(uf, 3));
    const __m256i go = _mm256_add_epi32(y[j], vec.green_step(uf, vf));
    store_rgb8_clamped8<N>(p + 8 * N * j, ro, go, bo);
  }
}

// The brightness pass and the luminance route on a row's whole steps of
// eight pixels: R, G and B raised by up or lowered by down (saturating, as
// the brightness pass does it) as they are loaded, Group steps at a time
// and the rest one by one.  Returns the pixels done.  Raise and Lower:
// whether up and down can be other than 0.
template <int N, bool Narrow, bool Raise, bool Lower, int Group = 4>
NRV_AVX2 int brighten_luma_x8(const LumaSteps8& conversion, uint8_t* p, int w, int s, int o, int up, int down) {
  // A copy of the conversion's factors that the stores into the row cannot
  // reach, so that they stay in registers across the row.
  const LumaSteps8 vec = conversion;
  // The offsets go to R, G and B but not to alpha.
  const int rgb = N == 4 ? 0x00ffffff : -1;
  const __m256i add = _mm256_and_si256(_mm256_set1_epi8((char)up), _mm256_set1_epi32(rgb));
  const __m256i sub = _mm256_and_si256(_mm256_set1_epi8((char)down), _mm256_set1_epi32(rgb));
  auto load = [&](const uint8_t* q) NRV_AVX2 {
    __m256i x = load_step8<N>(q);
    if constexpr (Raise) x = _mm256_adds_epu8(x, add);
    if constexpr (Lower) x = _mm256_subs_epu8(x, sub);
    return x;
  };
  const int steps = w / 8;
  int k = 0;
  for (; k + Group <= steps; k += Group, p += 8 * N * Group) {
    __m256i x[Group];
#pragma GCC unroll 4
    for (int j = 0; j < Group; j++) x[j] = load(p + 8 * N * j);
    luma_lanes8<N, Narrow, Group>(vec, p, s, o, x);
  }
  for (; k < steps; k++, p += 8 * N) {
    const __m256i x = load(p);
    luma_lanes8<N, Narrow, 1>(vec, p, s, o, &x);
  }
  return steps * 8;
}

// The way back of the guessed 256-bit form below, with Y' + 1/2 (h) in the
// last step: R = trunc (fma (vr, V, h)), B = trunc (fma (ub, U, h)) and
// G = trunc (fma (vg, V, ug U) + h), U and V the centred chroma as whole
// floats, each then held to 0 .. 255 (where truncation gives the floor's
// result: a value of -1 .. 0 is held to 0 either way).  Each is Y' plus
// the table's whole step (the step's term plus 2^15, shifted by 16) where
// e, the sum before h less Y' (the exact products and 1/2 for R and B, the
// rounded sum of G's products and 1/2 for G), has that step for its floor
// and lies farther from every whole number than the one rounding with h
// moves it (half a unit of the largest sum); the chroma values (pairs of
// them for G) where that does not hold are checked on every Y'.  (G's
// products summed before h is added: fused with h, a pair whose table sum
// is a whole number the coefficients miss by 2^-22 would take the step
// below.)  Usable where all of it holds (the host's conversion).
struct LumaBack8 {
  bool usable = true;
  float vr, ug, vg, ub;

  explicit LumaBack8(const YUV& yuv) : vr(yuv.v_to_r_f), ug(yuv.u_to_g_f), vg(yuv.v_to_g_f), ub(yuv.u_to_b_f) {
    for (int y = 0; y < 256; y++)
      if (yuv.y_to_rgb8[y] != (y << 16) + 0x8000) usable = false;
    auto half_unit = [](double top) {
      int e;
      std::frexp(top, &e);
      return std::ldexp(1.0, e - 25);
    };
    const double h = 255.5;
    const double r_error = half_unit(h + 128 * std::fabs(vr)), b_error = half_unit(h + 128 * std::fabs(ub));
    // (G's sum of products is below 128 (|ug| + |vg|) plus its roundings.)
    const double g_error = half_unit(h + 128 * (std::fabs(vg) + std::fabs(ug)) + 1);
    auto step = [](int term) { return (term + 0x8000) >> 16; };
    auto holds = [](double e, int whole, double error) {
      const double f = std::floor(e);
      return f == whole && e - f > error && f + 1 - e > error;
    };
    auto every_y = [](int whole, auto form) {
      for (int y = 0; y < 256; y++)
        if (clamp_int((int)form((float)y + 0.5f), 0, 255) != clamp_int(y + whole, 0, 255)) return false;
      return true;
    };
    for (int i = 0; i < 256 && usable; i++) {
      const float c = (float)(i - 128);
      const int r = step(yuv.v_to_r8[i]), b = step(yuv.u_to_b8[i]);
      if (!holds((double)vr * c + 0.5, r, r_error) &&
          !every_y(r, [&](float hy) { return std::fmaf(vr, c, hy); }))
        usable = false;
      if (!holds((double)ub * c + 0.5, b, b_error) &&
          !every_y(b, [&](float hy) { return std::fmaf(ub, c, hy); }))
        usable = false;
      for (int j = 0; j < 256; j++) {
        const float d = (float)(j - 128);
        const int g = step(yuv.u_to_g8[i] + yuv.v_to_g8[j]);
        const float t = std::fmaf(vg, d, ug * c);
        if (!holds((double)t + 0.5, g, g_error) && !every_y(g, [&](float hy) { return t + hy; })) usable = false;
      }
    }
  }
};

// The host's way back in that form, made once: null where it is not usable.
const LumaBack8* luma_back8() {
  static const LumaBack8 back(YUV::yuv);
  return back.usable ? &back : nullptr;
}

// The constants of brighten_luma_guessed_x8 in registers (or whole vectors
// the steps take as operands): the guess's, U's and V's chains (ChromaChain:
// for which 0 and 1) and the way back's.
struct GuessedConstants8 {
  __m256 c[3], k, band, first[2], second[2], vr, ug, vg, ub, scale, offset;
  __m256i tail[2], high;
  NRV_AVX2_FMA GuessedConstants8(const LumaGuess& guess, const ChromaChain& chain, const LumaBack8& back, int s,
                                 int o) {
    for (int i = 0; i < 3; i++) c[i] = _mm256_set1_ps(guess.c[i]);
    k = _mm256_set1_ps(guess.k), band = _mm256_set1_ps(guess.band);
    for (int i = 0; i < 2; i++) {
      first[i] = _mm256_set1_ps(chain.first[i]), second[i] = _mm256_set1_ps(chain.second[i]);
      // (sum - M + round as to_unit holds it, from the sum's bits.)
      tail[i] = _mm256_set1_epi32((int)((1u << 23) - 0x4b000000u + (unsigned)(int)((double)chain.to_unit[i] * 65536.0)));
    }
    high = _mm256_set1_epi32((int)chain.high);
    vr = _mm256_set1_ps(back.vr), ug = _mm256_set1_ps(back.ug), vg = _mm256_set1_ps(back.vg);
    ub = _mm256_set1_ps(back.ub);
    scale = _mm256_set1_ps((float)s / 256.0f), offset = _mm256_set1_ps((float)o / 256.0f);
  }
};

// U or V (which) of ChromaChain from eight pixels' components (a and b the
// first and second term's as floats, c the one of factor 1/2 as a whole
// number): the chain's steps, where the second term is added rounding up as
// the ceiling of the term added (the sum is a whole number of 2^23 .. 2^24,
// where the floats are the whole numbers, so both give the same exact sum).
// From there in whole numbers: the sum's bits are the sum plus 0x4b000000
// less 2^23, so that the sum less M plus round and 2^15 c, shifted by 16,
// is the chain's floor (whole-number steps in place of two multiply-adds
// and a floor).  As a float.
NRV_AVX2_FMA inline __attribute__((always_inline)) __m256 chroma_chained8(const GuessedConstants8& k, int which,
                                                                         __m256 a, __m256 b, __m256i c) {
  // (The chain's magic_high and magic_low.)
  __m256 sum = _mm256_fmadd_ps(_mm256_set1_ps(8193.0f), _mm256_set1_ps((float)ChromaChain::magic_c / 8192.0f),
                               _mm256_mul_ps(a, k.first[which]));
  sum = _mm256_add_ps(sum, _mm256_ceil_ps(_mm256_fmadd_ps(b, k.second[which], _mm256_set1_ps(-0.5f))));
  const __m256i whole = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_add_epi32(_mm256_castps_si256(sum), _mm256_slli_epi32(c, 15)), k.tail[which]), 16);
  return _mm256_cvtepi32_ps(_mm256_min_epi32(whole, k.high));
}

// brighten_luma_x8 with a contrast factor of 16 bits, Y guessed (LumaGuess,
// its three multiply-adds as the 512-bit form takes them), U and V chained
// (ChromaChain) and the way back of LumaBack8; steps with a pixel whose Y
// guess lies near a whole number go through luma_lanes8.  The contrast in
// single precision as the 512-bit form takes it: Y s + o is a whole number
// below 2^24 in size, so (Y s + o) / 256 is exact and its floor Y'.  A step
// at a time: its operations outnumber the sixteen registers already, and
// the core overlaps the steps' chains of its own (two steps side by side,
// stage by stage, ran no faster).
template <int N, bool Raise, bool Lower>
NRV_AVX2_FMA int brighten_luma_guessed_x8(const LumaSteps8& conversion, const LumaGuess& guess,
                                          const ChromaChain& chain, const LumaBack8& back, uint8_t* p, int w, int s,
                                          int o, int up, int down) {
  // Copies that the stores into the row cannot reach, so that they stay in
  // registers (or as vectors on the stack) across the row.
  const LumaSteps8 vec = conversion;
  const GuessedConstants8 k(guess, chain, back, s, o);
  const int rgb = N == 4 ? 0x00ffffff : -1;
  const __m256i add = _mm256_and_si256(_mm256_set1_epi8((char)up), _mm256_set1_epi32(rgb));
  const __m256i sub = _mm256_and_si256(_mm256_set1_epi8((char)down), _mm256_set1_epi32(rgb));
  const int steps = w / 8;
  for (int n = 0; n < steps; n++, p += 8 * N) {
    __m256i x = load_step8<N>(p);
    if constexpr (Raise) x = _mm256_adds_epu8(x, add);
    if constexpr (Lower) x = _mm256_subs_epu8(x, sub);
    const __m256i r = step_component8<N>(x, 0), b = step_component8<N>(x, 2);
    const __m256 rf = _mm256_cvtepi32_ps(r), gf = _mm256_cvtepi32_ps(step_component8<N>(x, 1));
    const __m256 bf = _mm256_cvtepi32_ps(b);
    const __m256 t = _mm256_fmadd_ps(bf, k.c[2], _mm256_fmadd_ps(gf, k.c[1], _mm256_fmadd_ps(rf, k.c[0], k.k)));
    const __m256 y = _mm256_floor_ps(t);
    if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_sub_ps(t, y), k.band, _CMP_LT_OQ))) {
      luma_lanes8<N, true, 1>(vec, p, s, o, &x);
      continue;
    }
    const __m256 u = chroma_chained8(k, 0, rf, gf, b), v = chroma_chained8(k, 1, gf, bf, r);
    const __m256 c = _mm256_floor_ps(_mm256_fmadd_ps(y, k.scale, k.offset));
    const __m256 h = _mm256_add_ps(_mm256_min_ps(_mm256_max_ps(c, _mm256_setzero_ps()), _mm256_set1_ps(255.0f)),
                                   _mm256_set1_ps(0.5f));
    const __m256i ro = _mm256_cvttps_epi32(_mm256_fmadd_ps(k.vr, v, h));
    const __m256i bo = _mm256_cvttps_epi32(_mm256_fmadd_ps(k.ub, u, h));
    const __m256i go = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_fmadd_ps(k.vg, v, _mm256_mul_ps(k.ug, u)), h));
    store_rgb8_clamped8<N>(p, ro, go, bo);
  }
  return steps * 8;
}

// Float RGB(A) pixels eight at a time through the brightness pass (when
// brighten) and the contrast on R, G and B: the per-pixel forms' operations
// (the sum, then the product and the sum, each rounded as there) on every
// value but alpha, which keeps its bits.  One pass over the pixels, a
// register of eight samples at a time.  Returns the pixels done (whole
// steps of 8).
template <int N>
NRV_AVX2 int float_passes_x8(float* p, int w, bool brighten, float df, float k, float fo) {
  const __m256 dv = _mm256_set1_ps(df), kv = _mm256_set1_ps(k), ov = _mm256_set1_ps(fo);
  // The lanes of alpha in each register of 4-float pixels.
  const __m256 alpha = _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1));
  const int steps = w / 8;
  for (int s = 0; s < steps; s++, p += 8 * N) {
#pragma GCC unroll 4
    for (int j = 0; j < N; j++) {
      const __m256 x = _mm256_loadu_ps(p + 8 * j);
      __m256 r = brighten ? _mm256_add_ps(x, dv) : x;
      r = _mm256_add_ps(_mm256_mul_ps(r, kv), ov);
      if constexpr (N == 4) r = _mm256_blendv_ps(r, x, alpha);
      _mm256_storeu_ps(p + 8 * j, r);
    }
  }
  return steps * 8;
}

// The float components of eight pixels of N (3 or 4) floats at p, one
// pixel a lane: R, G, B and the fourth (left as it is) in c[0 .. 3].  The
// lanes take the pixels in an order of the moves' own, which store_float8
// undoes.
template <int N>
NRV_AVX2 inline void load_float8(const float* p, __m256* c) {
  if constexpr (N == 4) {
    const __m256 a0 = _mm256_loadu_ps(p), a1 = _mm256_loadu_ps(p + 8), a2 = _mm256_loadu_ps(p + 16),
                 a3 = _mm256_loadu_ps(p + 24);
    const __m256 t0 = _mm256_unpacklo_ps(a0, a1), t1 = _mm256_unpackhi_ps(a0, a1);
    const __m256 t2 = _mm256_unpacklo_ps(a2, a3), t3 = _mm256_unpackhi_ps(a2, a3);
    c[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    c[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    c[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    c[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  } else {
    // Pixels 0 .. 3 in the low halves, 4 .. 7 in the high ones: twelve
    // floats R G B R, G B R G, B R G B across x0, x1, x2.
    const __m256 l0 = _mm256_loadu_ps(p), l1 = _mm256_loadu_ps(p + 8), l2 = _mm256_loadu_ps(p + 16);
    const __m256 x0 = _mm256_permute2f128_ps(l0, l1, 0x30), x1 = _mm256_permute2f128_ps(l0, l2, 0x21),
                 x2 = _mm256_permute2f128_ps(l1, l2, 0x30);
    c[0] = _mm256_permute_ps(_mm256_blend_ps(_mm256_blend_ps(x0, x1, 0x44), x2, 0x22), _MM_SHUFFLE(1, 2, 3, 0));
    c[1] = _mm256_permute_ps(_mm256_blend_ps(_mm256_blend_ps(x0, x1, 0x99), x2, 0x44), _MM_SHUFFLE(2, 3, 0, 1));
    c[2] = _mm256_permute_ps(_mm256_blend_ps(_mm256_blend_ps(x0, x1, 0x22), x2, 0x99), _MM_SHUFFLE(3, 0, 1, 2));
  }
}

// The reverse of load_float8: c[0 .. N - 1] back into the pixels at p.
template <int N>
NRV_AVX2 inline void store_float8(float* p, const __m256* c) {
  if constexpr (N == 4) {
    const __m256 t0 = _mm256_unpacklo_ps(c[0], c[1]), t1 = _mm256_unpackhi_ps(c[0], c[1]);
    const __m256 t2 = _mm256_unpacklo_ps(c[2], c[3]), t3 = _mm256_unpackhi_ps(c[2], c[3]);
    _mm256_storeu_ps(p, _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm256_storeu_ps(p + 8, _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)));
    _mm256_storeu_ps(p + 16, _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm256_storeu_ps(p + 24, _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2)));
  } else {
    const __m256 r = _mm256_permute_ps(c[0], _MM_SHUFFLE(1, 2, 3, 0));
    const __m256 g = _mm256_permute_ps(c[1], _MM_SHUFFLE(2, 3, 0, 1));
    const __m256 b = _mm256_permute_ps(c[2], _MM_SHUFFLE(3, 0, 1, 2));
    const __m256 x0 = _mm256_blend_ps(_mm256_blend_ps(r, g, 0x22), b, 0x44);
    const __m256 x1 = _mm256_blend_ps(_mm256_blend_ps(g, b, 0x22), r, 0x44);
    const __m256 x2 = _mm256_blend_ps(_mm256_blend_ps(b, r, 0x22), g, 0x44);
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(x0, x1, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(x2, x0, 0x30));
    _mm256_storeu_ps(p + 16, _mm256_permute2f128_ps(x1, x2, 0x31));
  }
}

// Float RGB(A) pixels of the luminance route eight at a time: the
// operations of the per-pixel form (the conversions of the YUV object in
// their order) in 256-bit registers.  Returns the pixels done (whole steps
// of 8).  brighten: whether the brightness pass comes first (df added to
// R, G and B as that pass adds it).
template <int N>
NRV_AVX2 int luma_float_x8(const YUV& yuv, float* p, int w, float k, float fo, bool brighten, float df) {
  const __m256 kv = _mm256_set1_ps(k), ov = _mm256_set1_ps(fo), dv = _mm256_set1_ps(df);
  const __m256 black = _mm256_set1_ps(yuv.luma_black), range = _mm256_set1_ps(yuv.luma_range);
  const float f[13] = {yuv.r_to_y_f, yuv.g_to_y_f, yuv.b_to_y_f, yuv.r_to_u_f, yuv.g_to_u_f,
                       yuv.b_to_u_f, yuv.r_to_v_f, yuv.g_to_v_f, yuv.b_to_v_f, yuv.v_to_r_f,
                       yuv.u_to_g_f, yuv.v_to_g_f, yuv.u_to_b_f};
  __m256 c[13];
  for (int i = 0; i < 13; i++) c[i] = _mm256_set1_ps(f[i]);
  auto dot = [&](__m256 r, __m256 g, __m256 b, int first) NRV_AVX2 {
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c[first], r), _mm256_mul_ps(c[first + 1], g)),
                         _mm256_mul_ps(c[first + 2], b));
  };
  const int steps = w / 8;
  for (int s = 0; s < steps; s++, p += 8 * N) {
    __m256 x[4];
    load_float8<N>(p, x);
    __m256 r = x[0], g = x[1], b = x[2];
    if (brighten) r = _mm256_add_ps(r, dv), g = _mm256_add_ps(g, dv), b = _mm256_add_ps(b, dv);
    __m256 y = _mm256_add_ps(black, _mm256_mul_ps(range, dot(r, g, b, 0)));
    const __m256 u = dot(r, g, b, 3), v = dot(r, g, b, 6);
    y = _mm256_add_ps(_mm256_mul_ps(y, kv), ov);
    const __m256 l = _mm256_div_ps(_mm256_sub_ps(y, black), range);
    x[0] = _mm256_add_ps(l, _mm256_mul_ps(c[9], v));
    x[1] = _mm256_add_ps(_mm256_add_ps(l, _mm256_mul_ps(c[10], u)), _mm256_mul_ps(c[11], v));
    x[2] = _mm256_add_ps(l, _mm256_mul_ps(c[12], u));
    store_float8<N>(p, x);
  }
  return steps * 8;
}
#endif

// Contrast on luminance only for RGB: to YUV, contrast on Y, back to RGB.
template <class M>
struct LumaPass : Layout<M> {
  using typename Layout<M>::T;
  using Layout<M>::N;
  using Layout<M>::lanes;

  // use_vector 2 holds the pass to the 256-bit forms at most, 3 to those
  // without fused multiply-adds.
  explicit LumaPass(float contrast, int use_vector = 1) : yuv(YUV::yuv), fixed(1.0f, 1) {
    k = contrast_factor(contrast);
    const bool widest = !at_most_256(use_vector);
    if constexpr (M::is_float) {
      fo = 0.5f - 0.5f * k;
#ifdef NRV_HAVE_AVX512_PATHS
      wide_float = widest ? yuv_float512() : nullptr;
      lanes_float = wide_float == nullptr && avx2_usable();
#elif defined(NRV_HAVE_AVX2_PATHS)
      lanes_float = avx2_usable();
#endif
    } else {
      fixed = FixedContrast(k, M::max);
      vec = &yuv_vector<T>();
#ifdef NRV_HAVE_AVX512_PATHS
      if constexpr (sizeof(T) == 1) {
        wide = vec->exact && widest ? yuv_vector512_host() : nullptr;
        if (wide && wide->fused && wide->fused_form == YUVVector512::fused_form_host) {
          guess = luma_guess();
          chroma = chroma_chain();
        }
      }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
      if constexpr (sizeof(T) == 1) {
        bool wider = false;
#ifdef NRV_HAVE_AVX512_PATHS
        wider = wide != nullptr;
#endif
        lanes8 = wider ? nullptr : luma_steps8();
        if (lanes8 && use_vector != 3 && fma_usable()) {
          guess8 = luma_guess(), chroma8 = chroma_chain(), back8 = luma_back8();
          if (!chroma8 || !back8) guess8 = nullptr;
        }
      }
#endif
    }
    (void)widest;
  }

  void pixel(T* p) const {
    if constexpr (M::is_float) {
      float y, u, v, r, g, b;
      yuv.rgb_to_yuv_f(p[0], p[1], p[2], y, u, v);
      y = y * k + fo;
      yuv.yuv_to_rgb_f(r, g, b, y, u, v);
      p[0] = r, p[1] = g, p[2] = b;
    } else {
      int y, u, v, r, g, b;
      yuv.template rgb_to_yuv<T>(p[0], p[1], p[2], y, u, v);
      y = clamp_int((y * fixed.s + fixed.o) >> 8, 0, M::max);
      yuv.template yuv_to_rgb<T>(r, g, b, y, u, v);
      p[0] = (T)r, p[1] = (T)g, p[2] = (T)b;
    }
  }

  void vector(T* p) const {
    if constexpr (M::is_float) {
      // The same operations as the conversions of the YUV object, in the same
      // order, four pixels at a time.
      __m128 r = _mm_setr_ps(p[0], p[N], p[2 * N], p[3 * N]);
      __m128 g = _mm_setr_ps(p[1], p[N + 1], p[2 * N + 1], p[3 * N + 1]);
      __m128 b = _mm_setr_ps(p[2], p[N + 2], p[2 * N + 2], p[3 * N + 2]);
      auto dot = [&](float cr, float cg, float cb) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(cr), r), _mm_mul_ps(_mm_set1_ps(cg), g)),
                          _mm_mul_ps(_mm_set1_ps(cb), b));
      };
      __m128 y = _mm_add_ps(_mm_set1_ps(yuv.luma_black),
                            _mm_mul_ps(_mm_set1_ps(yuv.luma_range),
                                       dot(yuv.r_to_y_f, yuv.g_to_y_f, yuv.b_to_y_f)));
      __m128 u = dot(yuv.r_to_u_f, yuv.g_to_u_f, yuv.b_to_u_f);
      __m128 v = dot(yuv.r_to_v_f, yuv.g_to_v_f, yuv.b_to_v_f);
      y = _mm_add_ps(_mm_mul_ps(y, _mm_set1_ps(k)), _mm_set1_ps(fo));
      __m128 l = _mm_div_ps(_mm_sub_ps(y, _mm_set1_ps(yuv.luma_black)), _mm_set1_ps(yuv.luma_range));
      r = _mm_add_ps(l, _mm_mul_ps(_mm_set1_ps(yuv.v_to_r_f), v));
      g = _mm_add_ps(_mm_add_ps(l, _mm_mul_ps(_mm_set1_ps(yuv.u_to_g_f), u)),
                     _mm_mul_ps(_mm_set1_ps(yuv.v_to_g_f), v));
      b = _mm_add_ps(l, _mm_mul_ps(_mm_set1_ps(yuv.u_to_b_f), u));
      alignas(16) float rs[4], gs[4], bs[4];
      _mm_store_ps(rs, r);
      _mm_store_ps(gs, g);
      _mm_store_ps(bs, b);
      for (int i = 0; i < 4; i++) {
        p[i * N] = rs[i];
        p[i * N + 1] = gs[i];
        p[i * N + 2] = bs[i];
      }
    } else if (!vec->exact) {
      // Tables the vector form does not reproduce: looked up value by value.
      for (int i = 0; i < lanes; i++) pixel(p + i * N);
    } else {
      // The conversions' own arithmetic on four pixels at a time, giving
      // their tables' values.
      const __m128i sv = _mm_set1_epi32(fixed.s), ov = _mm_set1_epi32(fixed.o);
      for (int i = 0; i < lanes; i += 4) {
        T* q = p + i * N;
        __m128i r = _mm_setr_epi32(q[0], q[N], q[2 * N], q[3 * N]);
        __m128i g = _mm_setr_epi32(q[1], q[N + 1], q[2 * N + 1], q[3 * N + 1]);
        __m128i b = _mm_setr_epi32(q[2], q[N + 2], q[2 * N + 2], q[3 * N + 2]);
        __m128i y, u, v;
        vec->rgb_to_yuv(r, g, b, y, u, v);
        y = YUVVector::clamp(_mm_srai_epi32(_mm_add_epi32(mullo32(y, sv), ov), 8), 0, M::max);
        vec->yuv_to_rgb(y, u, v, r, g, b);
        alignas(16) int rs[4], gs[4], bs[4];
        _mm_store_si128((__m128i*)rs, r);
        _mm_store_si128((__m128i*)gs, g);
        _mm_store_si128((__m128i*)bs, b);
        for (int k = 0; k < 4; k++) {
          q[k * N] = (T)rs[k];
          q[k * N + 1] = (T)gs[k];
          q[k * N + 2] = (T)bs[k];
        }
      }
    }
  }

  // Pixels at the start of a row done sixteen at a time on processors with
  // AVX-512 (eight at a time with AVX2 where the 512-bit form does not
  // run), the brightness pass first (when given) on the same pixels; the
  // rest of the row goes through vector and pixel.
  int wide_row(T* p, int w, const BrightnessPass<M>* first) const {
#ifdef NRV_HAVE_AVX512_PATHS
    if constexpr (M::is_float) {
      if (wide_float) return luma_float_x16<N>(*wide_float, p, w, k, fo, first != nullptr, first ? first->df : 0.0f);
    } else if constexpr (sizeof(T) == 1) {
      if (vec->exact && wide) {
        const int d = first ? first->d : 0;
        const int up = d > 0 ? d : 0, down = d < 0 ? -d : 0;
        if (!(wide->fused && wide->fused_form == YUVVector512::fused_form_host))
          return brighten_luma_x16<N, false, false, true, true>(*wide, p, w, fixed.s, fixed.o, up, down);
        const int s = fixed.s, o = fixed.o;
        if (s < -32768 || s > 32767) return brighten_luma_x16<N, true, false, true, true>(*wide, p, w, s, o, up, down);
        if (guess && chroma) {
          if (up) return brighten_luma_guessed_x16<N, true, false>(*wide, *guess, *chroma, p, w, s, o, up, down);
          if (down) return brighten_luma_guessed_x16<N, false, true>(*wide, *guess, *chroma, p, w, s, o, up, down);
          return brighten_luma_guessed_x16<N, false, false>(*wide, *guess, *chroma, p, w, s, o, up, down);
        }
        if (up) return brighten_luma_x16<N, true, true, true, false>(*wide, p, w, s, o, up, down);
        if (down) return brighten_luma_x16<N, true, true, false, true>(*wide, p, w, s, o, up, down);
        return brighten_luma_x16<N, true, true, false, false>(*wide, p, w, s, o, up, down);
      }
    }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if constexpr (M::is_float) {
      if (lanes_float) return luma_float_x8<N>(yuv, p, w, k, fo, first != nullptr, first ? first->df : 0.0f);
    } else if constexpr (sizeof(T) == 1) {
      if (lanes8) {
        const int d = first ? first->d : 0;
        const int up = d > 0 ? d : 0, down = d < 0 ? -d : 0;
        const int s = fixed.s, o = fixed.o;
        if (s < -32768 || s > 32767) return brighten_luma_x8<N, false, true, true>(*lanes8, p, w, s, o, up, down);
        if (guess8) {
          if (up) return brighten_luma_guessed_x8<N, true, false>(*lanes8, *guess8, *chroma8, *back8, p, w, s, o, up, down);
          if (down)
            return brighten_luma_guessed_x8<N, false, true>(*lanes8, *guess8, *chroma8, *back8, p, w, s, o, up, down);
          return brighten_luma_guessed_x8<N, false, false>(*lanes8, *guess8, *chroma8, *back8, p, w, s, o, up, down);
        }
        if (up) return brighten_luma_x8<N, true, true, false>(*lanes8, p, w, s, o, up, down);
        if (down) return brighten_luma_x8<N, true, false, true>(*lanes8, p, w, s, o, up, down);
        return brighten_luma_x8<N, true, false, false>(*lanes8, p, w, s, o, up, down);
      }
    }
#endif
    (void)p, (void)w, (void)first;
    return 0;
  }

  const YUVVector* vec = nullptr;
#ifdef NRV_HAVE_AVX512_PATHS
  const YUVVector512* wide = nullptr;
  const YUVFloat512* wide_float = nullptr;
  const LumaGuess* guess = nullptr;
  const ChromaChain* chroma = nullptr;
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  const LumaSteps8* lanes8 = nullptr;
  // The guessed form's parts (all or none), where the processor runs fused
  // multiply-adds.
  const LumaGuess* guess8 = nullptr;
  const ChromaChain* chroma8 = nullptr;
  const LumaBack8* back8 = nullptr;
  bool lanes_float = false;
#endif
  const YUV& yuv;
  float k = 1, fo = 0;
  FixedContrast fixed;
};

// One pass over the pixels from x to the end of one row.
template <class M, class Pass>
void run_row(const Pass& pass, typename M::type* p, int w, int use_vector, int x = 0) {
  constexpr int N = M::components;
  constexpr int lanes = Layout<M>::lanes;
  const int vector_w = use_vector && w - x >= lanes ? w - (w - x) % lanes : x;
  for (; x < vector_w; x += lanes) pass.vector(p + x * N);
  for (; x < w; x++) pass.pixel(p + x * N);
}

// The passes row by row: the contrast pass takes each row while the
// brightness pass has just left it in the cache.
template <class M, class First, class Second>
void run_passes(const First* first, const Second* second, unsigned char** rows, int row1, int row2, int w,
                int use_vector) {
  using T = typename M::type;
  for (int y = row1; y < row2; y++) {
    T* p = (T*)rows[y];
    if (first) run_row<M>(*first, p, w, use_vector);
    if (second) run_row<M>(*second, p, w, use_vector);
  }
}

// The luminance route: both passes at once on the sixteen-pixel steps, then
// one after the other on the rest of the row.
template <class M>
void run_luma(const BrightnessPass<M>* first, const LumaPass<M>& luma, unsigned char** rows, int row1, int row2,
              int w, int use_vector) {
  using T = typename M::type;
  for (int y = row1; y < row2; y++) {
    T* p = (T*)rows[y];
    const int x = use_vector ? luma.wide_row(p, w, first) : 0;
    if (first) run_row<M>(*first, p, w, use_vector, x);
    run_row<M>(luma, p, w, use_vector, x);
  }
}

// 8-bit models where every changed component's result depends on its own
// value alone (all but the luminance route of RGB): both passes folded into
// one table per component, filled by the passes' own per-pixel arithmetic.
template <class M, class First, class Second>
void fill_tables(const First* first, const Second* second, uint8_t (*tables)[256]) {
  constexpr int N = M::components;
  for (int v = 0; v < 256; v++) {
    uint8_t p[N];
    for (int c = 0; c < N; c++) p[c] = (uint8_t)v;
    if (first) first->pixel(p);
    if (second) second->pixel(p);
    for (int c = 0; c < N; c++) tables[c][v] = p[c];
  }
}

template <class M, class First, class Second>
void run_tables(const First* first, const Second* second, unsigned char** rows, int row1, int row2, int w) {
  uint8_t tables[4][256];
  fill_tables<M>(first, second, tables);
  for (int y = row1; y < row2; y++) apply_byte_tables(rows[y], rows[y], w, M::components, tables);
}

#ifdef NRV_HAVE_AVX2_PATHS
// The passes' constants for 8-bit rows of N-byte pixels 32 bytes a
// register: a step is the fewest pixels that fill whole registers (32 of
// three bytes in three registers, eight of four in one), byte k of register
// j of a step being component (32 j + k) % N.  up and down: what the
// brightness pass adds to or takes from each byte (saturating, as its vector
// form does it); contrasted: the bytes the contrast pass changes, with a
// factor s of 16 bits and offset o.
template <int N>
struct BytePasses {
  static constexpr int regs = N == 3 ? 3 : 1;
  static constexpr int step = 32 * regs / N;
  alignas(32) uint8_t up[regs][32], down[regs][32], contrasted[regs][32];
  int s = 0, o = 0;

  template <class M>
  BytePasses(const BrightnessPass<M>* first, const ContrastPass<M>* second) {
    for (int j = 0; j < regs; j++)
      for (int k = 0; k < 32; k++) {
        const int c = (32 * j + k) % N;
        const int d = first && BrightnessPass<M>::changes(c) ? first->d : 0;
        up[j][k] = (uint8_t)(d > 0 ? d : 0), down[j][k] = (uint8_t)(d < 0 ? -d : 0);
        contrasted[j][k] = second && ((second->channels >> c) & 1) ? 0xff : 0;
      }
    if (second) s = second->fixed.s, o = second->fixed.o;
  }
};

// 8-bit rows through the brightness pass and (Contrast) the contrast pass
// by their own integer arithmetic, 32 bytes a register.  The contrast: with
// o = 256 h + l (l in 0 .. 255), (v s + o) >> 8 is (v s + l >> 8) + h, and
// v s + l one multiply-add of the words (v, 1) and (s, l); the two
// saturating packs hold it to 0 .. 255.  Returns the pixels done (whole
// steps).
template <int N, bool Contrast>
NRV_AVX2 long byte_passes_x32(uint8_t* p, long pixels, const BytePasses<N>& passes) {
  constexpr int regs = BytePasses<N>::regs;
  __m256i up[regs], down[regs], contrasted[regs];
  for (int j = 0; j < regs; j++) {
    up[j] = _mm256_load_si256((const __m256i*)passes.up[j]);
    down[j] = _mm256_load_si256((const __m256i*)passes.down[j]);
    contrasted[j] = _mm256_load_si256((const __m256i*)passes.contrasted[j]);
  }
  const int s = passes.s, o = passes.o;
  const __m256i factor = _mm256_set1_epi32((int)(((unsigned)(o & 255) << 16) | ((unsigned)s & 0xffff)));
  const __m256i high = _mm256_set1_epi32(o >> 8), ones = _mm256_set1_epi16(1), zero = _mm256_setzero_si256();
  auto contrast = [&](__m256i w) NRV_AVX2 {
    return _mm256_add_epi32(_mm256_srai_epi32(_mm256_madd_epi16(w, factor), 8), high);
  };
  const long steps = pixels / BytePasses<N>::step;
  for (long n = 0; n < steps; n++, p += 32 * regs) {
#pragma GCC unroll 3
    for (int j = 0; j < regs; j++) {
      const __m256i x = _mm256_loadu_si256((const __m256i*)(p + 32 * j));
      __m256i b = _mm256_subs_epu8(_mm256_adds_epu8(x, up[j]), down[j]);
      if constexpr (Contrast) {
        const __m256i lo = _mm256_unpacklo_epi8(b, zero), hi = _mm256_unpackhi_epi8(b, zero);
        const __m256i c0 = contrast(_mm256_unpacklo_epi16(lo, ones)), c1 = contrast(_mm256_unpackhi_epi16(lo, ones));
        const __m256i c2 = contrast(_mm256_unpacklo_epi16(hi, ones)), c3 = contrast(_mm256_unpackhi_epi16(hi, ones));
        const __m256i r = _mm256_packus_epi16(_mm256_packs_epi32(c0, c1), _mm256_packs_epi32(c2, c3));
        b = _mm256_blendv_epi8(b, r, contrasted[j]);
      }
      _mm256_storeu_si256((__m256i*)(p + 32 * j), b);
    }
  }
  return steps * BytePasses<N>::step;
}

// The passes of 8-bit models through the tables (all but the luminance
// route of RGB) by byte_passes_x32 on the whole steps of each row, the rest
// through the tables.  second: null, or a contrast factor of 16 bits.
template <class M>
void run_byte_passes(const BrightnessPass<M>* first, const ContrastPass<M>* second, unsigned char** rows, int row1,
                     int row2, int w, int use_vector) {
  constexpr int N = M::components;
  uint8_t tables[4][256];
  fill_tables<M>(first, second, tables);
  const BytePasses<N> passes(first, second);
  for (int y = row1; y < row2; y++) {
    uint8_t* p = rows[y];
    const long x = second ? byte_passes_x32<N, true>(p, w, passes) : byte_passes_x32<N, false>(p, w, passes);
    apply_byte_tables(p + N * x, p + N * x, w - x, N, tables, use_vector);
  }
}
#endif

// Whether the 8-bit passes take byte_passes_x32 (use_vector 2 or 3: the
// 256-bit forms at most): where the 64-byte tables do not run.
inline bool byte_passes_usable(int use_vector) {
#ifdef NRV_HAVE_AVX2_PATHS
  return use_vector && (at_most_256(use_vector) || !byte_tables_vectorised()) && avx2_usable();
#else
  (void)use_vector;
  return false;
#endif
}

template <class M>
void process_model(unsigned char** rows, int row1, int row2, int w, const BrightnessConfig& config,
                   int use_vector) {
  std::optional<BrightnessPass<M>> brightness;
  if (std::fabs((double)config.brightness) >= 0.001) brightness.emplace(config.brightness);
  const BrightnessPass<M>* first = brightness ? &*brightness : nullptr;
  // A pass runs only when its setting is at least 0.001 from 0 (NaN is not).
  if (!(std::fabs((double)config.contrast) >= 0.001)) {
    if constexpr (sizeof(typename M::type) == 1) {
#ifdef NRV_HAVE_AVX2_PATHS
      if (byte_passes_usable(use_vector))
        return run_byte_passes<M>(first, (const ContrastPass<M>*)nullptr, rows, row1, row2, w, use_vector);
#endif
      if (use_vector) return run_tables<M>(first, (const BrightnessPass<M>*)nullptr, rows, row1, row2, w);
    }
    return run_passes<M>(first, (const BrightnessPass<M>*)nullptr, rows, row1, row2, w, use_vector);
  }
  if (config.luma && !M::is_yuv) {
    const LumaPass<M> luma(config.contrast, use_vector);
    return run_luma<M>(first, luma, rows, row1, row2, w, use_vector);
  }
  const ContrastPass<M> contrast(config.contrast, config.luma ? 1u : 7u);
  if constexpr (sizeof(typename M::type) == 1) {
#ifdef NRV_HAVE_AVX2_PATHS
    if (byte_passes_usable(use_vector) && contrast.fixed.s >= -32768 && contrast.fixed.s <= 32767)
      return run_byte_passes<M>(first, &contrast, rows, row1, row2, w, use_vector);
#endif
    if (use_vector) return run_tables<M>(first, &contrast, rows, row1, row2, w);
  }
#ifdef NRV_HAVE_AVX512_PATHS
  if constexpr (M::is_float && !M::is_yuv) {
    if (use_vector && !at_most_256(use_vector) && yuv_vector512_usable()) {
      for (int y = row1; y < row2; y++) {
        float* p = (float*)rows[y];
        const int x = float_passes_x16<M::components>(p, w, first != nullptr, first ? first->df : 0.0f, true,
                                                       contrast.k, contrast.fo);
        if (first) run_row<M>(*first, p, w, use_vector, x);
        run_row<M>(contrast, p, w, use_vector, x);
      }
      return;
    }
  }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if constexpr (M::is_float && !M::is_yuv) {
    if (use_vector && avx2_usable()) {
      for (int y = row1; y < row2; y++) {
        float* p = (float*)rows[y];
        const int x = float_passes_x8<M::components>(p, w, first != nullptr, first ? first->df : 0.0f, contrast.k,
                                                      contrast.fo);
        if (first) run_row<M>(*first, p, w, use_vector, x);
        run_row<M>(contrast, p, w, use_vector, x);
      }
      return;
    }
  }
#endif
  run_passes<M>(first, &contrast, rows, row1, row2, w, use_vector);
}

}  // namespace

void brightness_process_rows(VFrame* input, VFrame* output, int row1, int row2,
                             const BrightnessConfig& config, int use_vector) {
  if (!input || !output) return;
  int model = input->get_color_model();
  int w = output->get_w();
  if (row1 < 0) row1 = 0;
  if (row2 > output->get_h()) row2 = output->get_h();
  if (row1 >= row2 || w <= 0) return;
  if (input != output) {
    // The passes work in place: start from the input's rows.
    if (output->get_color_model() != model || input->get_w() < w || input->get_h() < row2) return;
    long bytes = (long)w * output->get_pixel_size();
    for (int y = row1; y < row2; y++) memcpy(output->get_row(y), input->get_row(y), bytes);
  }
  // Float samples take the settings unbounded.  Keyframe text can carry an
  // infinite or immense brightness or contrast, which would give infinite and
  // NaN samples: there both are held to 1e15 percent, where the offset and the
  // factor of one pass and the product of both stay far inside the float
  // range.  The integer passes bound their own values.
  BrightnessConfig held = config;
  if (KT_CModels::is_float(model)) {
    const float far = 1e15f;
    held.brightness = keyframe_setting(config.brightness, -far, far);
    held.contrast = keyframe_setting(config.contrast, -far, far);
  }
  unsigned char** rows = output->get_rows();
  cmodel_dispatch(model, [&](auto pixel_model) {
    process_model<decltype(pixel_model)>(rows, row1, row2, w, held, use_vector);
  });
}

// -- window -------------------------------------------------------------------------------

BrightnessWindow::BrightnessWindow(BrightnessMain* client)
    : PluginClientWindow(client, kt_xs(420), kt_ys(160), kt_xs(420), kt_ys(160), 0),
      client(client) {}

// The toolkit deletes the widgets.
BrightnessWindow::~BrightnessWindow() {}

int BrightnessWindow::create_objects() {
  const int m = kt_xs(10);
  BrightnessConfig& config = client->config;

  int y0 = 2 * kt_ys(10);
  add_tool(new KT_Title(m, y0, _("Brightness:"), MEDIUMFONT, -1));
  brightness_text =
      new BrightnessFText(this, client, nullptr, &config.brightness, m + kt_xs(80), y0, -100, 100);
  brightness_text->create_objects();
  brightness_slider = add_subwindow(new BrightnessFSlider(
      client, brightness_text, &config.brightness, kt_xs(180), y0, -100, 100, kt_xs(200), 1));
  brightness_text->slider = brightness_slider;
  const int x_clr = kt_xs(180) + brightness_slider->get_w() + m;
  brightness_clr = add_subwindow(new BrightnessClr(client, this, x_clr, y0, 2));

  int y1 = y0 + kt_ys(30);
  add_tool(new KT_Title(m, y1, _("Contrast:"), MEDIUMFONT, -1));
  contrast_text =
      new BrightnessFText(this, client, nullptr, &config.contrast, m + kt_xs(80), y1, -100, 100);
  contrast_text->create_objects();
  contrast_slider = add_subwindow(new BrightnessFSlider(client, contrast_text, &config.contrast,
                                                        kt_xs(180), y1, -100, 100, kt_xs(200), 0));
  contrast_text->slider = contrast_slider;
  contrast_clr = add_subwindow(new BrightnessClr(client, this, x_clr, y1, 1));

  int y2 = y1 + kt_ys(30);
  luma = add_tool(new BrightnessLuma(client, m, y2));

  int y3 = y2 + kt_ys(40);
  add_subwindow(new KT_Bar(m, y3, get_w() - 2 * m));
  reset = add_subwindow(new BrightnessReset(client, this, m, y3 + kt_ys(10)));

  show_window(1);
  flush();
  return 0;
}

void BrightnessWindow::update_gui(int which) {
  BrightnessConfig& config = client->config;
  switch (which) {
    case 1:
      contrast_text->update(config.contrast);
      contrast_slider->update(config.contrast);
      break;
    case 2:
      brightness_text->update(config.brightness);
      brightness_slider->update(config.brightness);
      break;
    default:
      brightness_text->update(config.brightness);
      brightness_slider->update(config.brightness);
      contrast_text->update(config.contrast);
      contrast_slider->update(config.contrast);
      luma->update(config.luma, 1);
      break;
  }
}

BrightnessFSlider::BrightnessFSlider(BrightnessMain* client, BrightnessFText* text, float* output,
                                     int x, int y, float min, float max, int w, int is_brightness)
    : KT_FSlider(x, y, 0, w, w, min, max, *output, 0, nullptr),
      client(client),
      text(text),
      output(output),
      is_brightness(is_brightness) {
  caption[0] = 0;
  enable_show_value(0);
}

int BrightnessFSlider::handle_event() {
  *output = get_value();
  text->update(*output);
  client->send_configure_change();
  return 1;
}

char* BrightnessFSlider::get_caption() {
  float v = *output;
  float fraction;
  if (is_brightness) fraction = v / 100;
  else fraction = v < 0 ? (v + 100) / 100 : (v + 25) / 25;
  snprintf(caption, sizeof(caption), "%0.4f", fraction);
  return caption;
}

BrightnessLuma::BrightnessLuma(BrightnessMain* client, int x, int y)
    : KT_CheckBox(x, y, client->config.luma, _("Boost luminance only"), MEDIUMFONT, -1),
      client(client) {}

int BrightnessLuma::handle_event() {
  client->config.luma = get_value();
  client->send_configure_change();
  return 1;
}
