#include "huetone.h"

#include "colormodels.h"
#include "hsv.h"
#include "hsvvector.h"
#include "hsvvector512.h"
#include "yuvvector512.h"
#include "floatpixels256.h"
#include "hsvvector256.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "pixelmemo512.h"
#include "saturate.h"
#include "language.h"
#include "theme.h"
#include "vframe.h"
#include "yuv.h"
#include "vectorforms.h"
#include "yuvvector.h"
#include "yuvvector256.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// -- configuration ---------------------------------------------------------------

HueConfig::HueConfig() { reset(0); }

void HueConfig::reset(int which) {
  switch (which) {
    case 1: hue = 0; break;
    case 2: saturation = 0; break;
    case 3: value = 0; break;
    default: hue = saturation = value = 0; break;
  }
}

// The keyframe attributes in the order they are written.
static const KeyframeFields<HueConfig>& config_fields() {
  static const KeyframeFields<HueConfig> fields(
      KeyframeCompare::near, {{"HUE", &HueConfig::hue, KeyframeMix::linear},
                              {"SATURATION", &HueConfig::saturation, KeyframeMix::linear},
                              {"VALUE", &HueConfig::value, KeyframeMix::linear}});
  return fields;
}

void HueConfig::copy_from(HueConfig& that) { config_fields().copy(*this, that); }

int HueConfig::equivalent(HueConfig& that) { return config_fields().equivalent(*this, that); }

void HueConfig::interpolate(HueConfig& prev, HueConfig& next, int64 prev_position,
                            int64 next_position, int64 current_position) {
  config_fields().interpolate(*this, prev, next, prev_position, next_position, current_position);
}

// -- client ---------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new HueEffect(server); }

HueEffect::HueEffect(PluginServer* server) : PluginVClient(server) {}

HueEffect::~HueEffect() { delete engine; }

int HueEffect::is_realtime() { return 1; }

const char* HueEffect::plugin_title() { return "Hue saturation"; }

PluginClientWindow* HueEffect::new_window() { return new HueWindow(this); }

int HueEffect::load_configuration() { return load_interpolated_configuration(this, config); }

void HueEffect::update_gui() {
  load_configuration();
  if (!thread || !thread->window) return;
  thread->window->lock_window("HueEffect::update_gui");
  refresh_legacy_gui();
  thread->window->unlock_window();
}

void HueEffect::refresh_legacy_gui() {
  if (!thread || !thread->window) return;
  static_cast<HueWindow*>(thread->window)->update_gui(0);
}

void HueEffect::save_data(KeyFrame* keyframe) { config_fields().save(keyframe, "HUETONE", config); }

void HueEffect::read_data(KeyFrame* keyframe) {
  config_fields().load(keyframe, "HUETONE", config);
  // A value that is no number is taken as 0.
  config.hue = number_or_zero(config.hue);
  config.saturation = number_or_zero(config.saturation);
  config.value = number_or_zero(config.value);
}

// -- parameter surface ----------------------------------------------------------------

const char* huetone_gettext(const char* text) { return nrv_gettext(text); }

PluginParamSet huetone_describe(double hue, double saturation, double value,
                                plugin_translator_t translator) {
  if (!translator) translator = plugin_param_no_translation;
  PluginParamSet set;
  set.params.push_back(PluginParamDesc::number("hue", translator("Hue"), hue, -180, 180, 0));
  set.params.push_back(
      PluginParamDesc::number("saturation", translator("Saturation"), saturation, -100, 100, 0));
  set.params.push_back(PluginParamDesc::number("value", translator("Value"), value, -100, 100, 0));
  const char* ids[] = {"hue", "saturation", "value"};
  const char* labels[] = {"Hue", "Saturation", "Value"};
  for (int i = 0; i < 3; i++) {
    PluginControlDesc slider("slider", translator(labels[i]), "Hue saturation");
    slider.params.push_back(ids[i]);
    slider.hints = "decimals=2;step=0.01";
    set.controls.push_back(slider);
  }
  PluginControlDesc reset("action", translator("Reset"), "");
  reset.params.push_back("reset");
  set.controls.push_back(reset);
  return set;
}

int HueEffect::describe_params(PluginParamSet& set) {
  set = huetone_describe(config.hue, config.saturation, config.value, huetone_gettext);
  return 1;
}

int HueEffect::set_param(const std::string& name, const std::string& value, std::string& error) {
  if (name == "hue") config.hue = (float)plugin_param_float_in_range(value, -180, 180);
  else if (name == "saturation")
    config.saturation = (float)plugin_param_float_in_range(value, -100, 100);
  else if (name == "value") config.value = (float)plugin_param_float_in_range(value, -100, 100);
  else if (name == "reset") config.reset(0);
  else {
    error = plugin_param_unknown("Hue saturation", name);
    return -1;
  }
  refresh_legacy_gui();
  return 0;
}

// -- frame step -----------------------------------------------------------------------

int HueEffect::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  read_frame(frame, 0, start_position, frame_rate, get_use_opengl());
  input = output = frame;
  if (std::fabs((double)config.hue) < 0.001 && std::fabs((double)config.saturation) < 0.001 &&
      std::fabs((double)config.value) < 0.001)
    return 0;
  if (get_use_opengl()) {
    run_opengl();
    return 0;
  }
  if (!engine) engine = new HueEngine(this, get_project_smp() + 1);
  engine->process_packages();
  return 0;
}

// The picture is left as it was read.
int HueEffect::handle_opengl() { return 0; }

// -- worker pool ------------------------------------------------------------------------

HueEngine::HueEngine(HueEffect* plugin, int cpus) : LoadServer(cpus, cpus), plugin(plugin) {}

void HueEngine::init_packages() {
  split_rows<HuePackage>(plugin->input->get_h());
}

LoadClient* HueEngine::new_client() { return new HueUnit(plugin, this); }

LoadPackage* HueEngine::new_package() { return new HuePackage; }

HueUnit::HueUnit(HueEffect* plugin, HueEngine* server) : LoadClient(server), plugin(plugin) {}

void HueUnit::process_package(LoadPackage* package) {
  HuePackage* p = static_cast<HuePackage*>(package);
  huetone_process_rows(plugin->output, p->row1, p->row2, plugin->config, 1, &memo);
}

// -- kernel -------------------------------------------------------------------------------

void huetone_adjust(float& h, float& s, float& v, float dh, float fs, float fv, bool clamp) {
  h += dh;
  s *= fs;
  v *= fv;
  if (h >= 360) h -= 360;
  else if (h < 0) h += 360;
  if (clamp) {
    // Held to 0..1; a factor of inf on 0 gives NaN, which is held to 0 too.
    s = s > 1 ? 1 : (s > 0 ? s : 0);
    v = v > 1 ? 1 : (v > 0 ? v : 0);
  }
}

namespace {

using hsvvector::select;

// huetone_adjust on four pixels.
inline void adjust4(__m128& h, __m128& s, __m128& v, float dh, float fs, float fv, bool clamp) {
  const __m128 full = _mm_set1_ps(360.0f), zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  h = _mm_add_ps(h, _mm_set1_ps(dh));
  s = _mm_mul_ps(s, _mm_set1_ps(fs));
  v = _mm_mul_ps(v, _mm_set1_ps(fv));
  h = select(_mm_cmpge_ps(h, full), _mm_sub_ps(h, full),
             select(_mm_cmplt_ps(h, zero), _mm_add_ps(h, full), h));
  if (clamp) {
    s = select(_mm_cmpgt_ps(s, one), one, _mm_and_ps(_mm_cmpgt_ps(s, zero), s));
    v = select(_mm_cmpgt_ps(v, one), one, _mm_and_ps(_mm_cmpgt_ps(v, zero), v));
  }
}

// limit_to and unit_to_component of four values.
inline __m128i limit4(__m128 x, float max) {
  const __m128 m = _mm_set1_ps(max), zero = _mm_setzero_ps();
  x = select(_mm_cmplt_ps(x, zero), zero, select(_mm_cmpgt_ps(x, m), m, _mm_and_ps(_mm_cmpeq_ps(x, x), x)));
  return _mm_cvttps_epi32(x);
}

inline __m128i unit4(__m128 x, float max) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  x = select(_mm_cmplt_ps(x, zero), zero, select(_mm_cmpgt_ps(x, one), one, _mm_and_ps(_mm_cmpeq_ps(x, x), x)));
  return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(max)), _mm_set1_ps(0.5f)));
}

// Four pixels at p through the HSV round trip (vec: the vector YUV
// conversions of a YUV model).
template <class M>
inline void hue4(typename M::type* p, float dh, float fs, float fv, const YUVVector* vec) {
  using T = typename M::type;
  constexpr int N = M::components;
  const float max = (float)M::max;
  __m128 r, g, b;
  if constexpr (M::is_float) {
    r = _mm_setr_ps(p[0], p[N], p[2 * N], p[3 * N]);
    g = _mm_setr_ps(p[1], p[N + 1], p[2 * N + 1], p[3 * N + 1]);
    b = _mm_setr_ps(p[2], p[N + 2], p[2 * N + 2], p[3 * N + 2]);
  } else {
    __m128i a = _mm_setr_epi32(p[0], p[N], p[2 * N], p[3 * N]);
    __m128i c = _mm_setr_epi32(p[1], p[N + 1], p[2 * N + 1], p[3 * N + 1]);
    __m128i d = _mm_setr_epi32(p[2], p[N + 2], p[2 * N + 2], p[3 * N + 2]);
    if constexpr (M::is_yuv) vec->yuv_to_rgb(a, c, d, a, c, d);
    const __m128 m = _mm_set1_ps(max);
    r = _mm_div_ps(_mm_cvtepi32_ps(a), m);
    g = _mm_div_ps(_mm_cvtepi32_ps(c), m);
    b = _mm_div_ps(_mm_cvtepi32_ps(d), m);
  }
  __m128 h, s, v;
  hsvvector::rgb_to_hsv(r, g, b, h, s, v);
  adjust4(h, s, v, dh, fs, fv, !M::is_float);
  hsvvector::hsv_to_rgb(r, g, b, h, s, v);
  if constexpr (M::is_float) {
    alignas(16) float rs[4], gs[4], bs[4];
    _mm_store_ps(rs, r);
    _mm_store_ps(gs, g);
    _mm_store_ps(bs, b);
    for (int k = 0; k < 4; k++) p[k * N] = rs[k], p[k * N + 1] = gs[k], p[k * N + 2] = bs[k];
  } else {
    __m128i a, c, d;
    if constexpr (M::is_yuv) {
      vec->rgb_to_yuv(unit4(r, max), unit4(g, max), unit4(b, max), a, c, d);
    } else {
      const __m128 m = _mm_set1_ps(max);
      a = limit4(_mm_mul_ps(r, m), max);
      c = limit4(_mm_mul_ps(g, m), max);
      d = limit4(_mm_mul_ps(b, m), max);
    }
    alignas(16) int as[4], cs[4], ds[4];
    _mm_store_si128((__m128i*)as, a);
    _mm_store_si128((__m128i*)cs, c);
    _mm_store_si128((__m128i*)ds, d);
    for (int k = 0; k < 4; k++) p[k * N] = (T)as[k], p[k * N + 1] = (T)cs[k], p[k * N + 2] = (T)ds[k];
  }
}

#ifdef NRV_HAVE_AVX512_PATHS
// The forms above sixteen pixels at a time in 512-bit registers, where the
// processor has AVX-512: 8-bit RGB, RGBA, or YUV through vec, and float RGB
// and RGBA.

// Lane moves between sixteen float pixels of N (3 or 4) components and one
// register per channel.  Loading channel c: N = 3 takes lane j from element
// huetone_adjust of sixteen pixels.
template <bool clamp>
NRV_AVX512 inline void adjust16(__m512& h, __m512& s, __m512& v, float dh, float fs, float fv) {
  using hsvvector512::select;
  const __m512 full = _mm512_set1_ps(360.0f), zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
  h = _mm512_add_ps(h, _mm512_set1_ps(dh));
  s = _mm512_mul_ps(s, _mm512_set1_ps(fs));
  v = _mm512_mul_ps(v, _mm512_set1_ps(fv));
  h = select(_mm512_cmp_ps_mask(h, full, _CMP_GE_OQ), _mm512_sub_ps(h, full),
             select(_mm512_cmp_ps_mask(h, zero, _CMP_LT_OQ), _mm512_add_ps(h, full), h));
  if constexpr (clamp) {
    // s > 1 ? 1 : (s > 0 ? s : 0): vmaxps gives its second operand unless the
    // first is greater (NaN too), vminps likewise.
    s = _mm512_min_ps(_mm512_max_ps(s, zero), one);
    v = _mm512_min_ps(_mm512_max_ps(v, zero), one);
  }
}

// Sixteen 8-bit pixels of N bytes to and from one 32-bit lane each.  3-byte
// pixels are spread by one byte permute and split by shifts, which costs
// less here than the host's three permutes.
template <int N>
NRV_AVX512 inline void load8(const uint8_t* p, __m512i& r, __m512i& g, __m512i& b) {
  if constexpr (N == 4) {
    YUVVector512::load_rgb8<4>(p, r, g, b);
  } else {
    const __m512i x = _mm512_maskz_permutexvar_epi8(0x7777777777777777ull,
                                                    _mm512_load_si512(yuv_vector512_indices.spread),
                                                    YUVVector512::load_bytes8<3>(p));
    const __m512i low = _mm512_set1_epi32(0xff);
    r = _mm512_and_si512(x, low);
    g = _mm512_and_si512(_mm512_srli_epi32(x, 8), low);
    // The fourth byte of each lane is 0 (the permute's mask).
    b = _mm512_srli_epi32(x, 16);
  }
}

template <int N>
NRV_AVX512 inline void store8(uint8_t* p, __m512i r, __m512i g, __m512i b) {
  YUVVector512::store_rgb8<N>(p, p, r, g, b);
}

// Within: the rotation dh is less than 360 either way, so every hue comes
// out of huetone_adjust within 0 .. 360 and the back conversion needs no
// way out to the per-pixel one (whose call would cost the loop its
// registers).
template <int N, bool YUV8, bool Within>
NRV_AVX512 int hue8_x16(uint8_t* p, int w, float dh, float fs, float fv, const YUVVector512* vec) {
  const __m512 max = _mm512_set1_ps(255.0f);
  const int steps = w / 16;
  for (int k = 0; k < steps; k++, p += 16 * N) {
    __m512i a, c, d;
    load8<N>(p, a, c, d);
    __m512 h, s, v;
    if constexpr (YUV8) {
      hsvvector512::yuv8_to_hsv(*vec, a, c, d, h, s, v);
    } else {
      hsvvector512::rgb_to_hsv(hsvvector512::unit_from_component(a, 255), hsvvector512::unit_from_component(c, 255),
                               hsvvector512::unit_from_component(d, 255), h, s, v);
    }
    adjust16<true>(h, s, v, dh, fs, fv);
    // Saturation and value are held to 0 .. 1 now, so R, G and B come out
    // within 0 .. 1 (v, v (1 - s) or v (1 - s f) with f in 0 .. 1), and the
    // products with 255 need no holding before they are truncated.
    __m512 r, g, b;
    if constexpr (Within) hsvvector512::hsv_to_rgb_within(r, g, b, h, s, v);
    else hsvvector512::hsv_to_rgb_wrapped(r, g, b, h, s, v);
    if constexpr (YUV8) {
      const __m512 half = _mm512_set1_ps(0.5f);
      vec->rgb_to_yuv(_mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(r, max), half)),
                      _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(g, max), half)),
                      _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(b, max), half)), a, c, d);
    } else {
      a = _mm512_cvttps_epi32(_mm512_mul_ps(r, max));
      c = _mm512_cvttps_epi32(_mm512_mul_ps(g, max));
      d = _mm512_cvttps_epi32(_mm512_mul_ps(b, max));
    }
    store8<N>(p, a, c, d);
  }
  return steps * 16;
}

// G groups of sixteen float pixels side by side (each group's steps are one
// long chain, as in the 8-bit form); the fast conversion back where every
// hue of the G groups is 0 or within 2^-100 .. 360, hsv_to_rgb_wrapped group
// by group otherwise.
template <int N, int G>
NRV_AVX512 inline void huef_groups(float* p, float dh, float fs, float fv) {
  __m512 r[G], g[G], b[G], a[G], h[G], s[G], v[G];
  __mmask16 inside = 0xffff;
#pragma GCC unroll 4
  for (int j = 0; j < G; j++) {
    YUVFloat512::load_rgbaf<N>(p + 16 * N * j, r[j], g[j], b[j], a[j]);
    hsvvector512::rgb_to_hsv(r[j], g[j], b[j], h[j], s[j], v[j]);
    adjust16<false>(h[j], s[j], v[j], dh, fs, fv);
    inside &= hsvvector512::normal_hues(h[j]);
  }
  // A grey pixel's value is a number here: a value that is none comes with
  // a saturation that is none.  Hues of 0 or from 2^-100 up to 360 take the
  // quotient by 60 with no test for tiny ones.
  if (inside == 0xffff) {
#pragma GCC unroll 4
    for (int j = 0; j < G; j++) hsvvector512::hsv_to_rgb_within<true>(r[j], g[j], b[j], h[j], s[j], v[j]);
  } else {
    for (int j = 0; j < G; j++) hsvvector512::hsv_to_rgb_wrapped(r[j], g[j], b[j], h[j], s[j], v[j]);
  }
#pragma GCC unroll 4
  for (int j = 0; j < G; j++) YUVFloat512::store_rgbaf<N>(p + 16 * N * j, r[j], g[j], b[j], a[j]);
}

template <int N>
NRV_AVX512 int huef_x16(float* p, int w, float dh, float fs, float fv) {
  constexpr int G = 4;
  const int steps = w / 16;
  int k = 0;
  for (; k + G <= steps; k += G, p += G * 16 * N) huef_groups<N, G>(p, dh, fs, fv);
  for (; k < steps; k++, p += 16 * N) huef_groups<N, 1>(p, dh, fs, fv);
  return steps * 16;
}

// The 8-bit round trip in fewer steps, for rotations dh within -360 .. 360
// that are 0 or at least 2^-100 in size (Up: dh not below 0).  The steps
// left are the per-pixel form's in its order; what is gone are tests no
// 8-bit pixel passes and the choice of channels, which is one byte shuffle:
// - A hue of 8-bit RGB comes out of rgb_to_hsv as 0 (grey) or at least 60
//   times the least quotient (1/255 over 1), and below 360 (red's wrap of
//   a negative one adds 360 to at least 0.2 below 0), so its wrap from 360
//   and above never happens; grey has a quotient of 0 and so a hue of 0
//   from the red branch it takes, with no selection.
// - Rotated up, a hue is at least dh (or 0 for dh 0) and is only wrapped
//   down; rotated down, it stays below 360 and is only wrapped up.  Either
//   way it comes out 0 or at least 2^-26 (a sum of floats that cancels is
//   exact, and that of a hue and a rotation near it is a multiple of the
//   smaller's unit, 2^-26 or more), where the two-part product of
//   divide_by_split is the quotient by 60: sixtieth's test for tiny hues
//   is left out.  The sector is the whole part of the sixth and f its
//   fractional part (one vreduceps, exact); a hue wrapped up to 360 itself
//   takes sector 6 with f = 0, which the even sectors' 1 - f turns into
//   q = t = p: the colour of sector 5 with f = 1 (hsv_to_rgb_within's) and
//   of 0 (the per-pixel form's).
// - Components over 255 by divide_by_split, likewise exact on every byte.
// - Value1: a value factor of 1 leaves v = max (R, G, B) / 255 as it is
//   (within 0 .. 1, no holding), and both roundings of (k / 255) 255 give k
//   back for every byte k, so the value's byte is the largest component.
// - The channel that takes the value, the one that takes p and the one
//   that takes q or t follow from the sector alone: the three bytes are
//   packed into each lane and one shuffle, whose control is looked up by
//   the sector, puts them in place (with alpha kept in the fourth byte).
// Round: the products are rounded as unit_to_component rounds them (the
// YUV models, then converted back by vec); RGB truncates them as limit_to
// does.  Saturation and value are held to 0 .. 1 first, so neither needs
// holding to 0 .. 255.  Fused: vec's fused forms in the host's form.
struct SectorShuffle {
  // Control of sector i (lane i of a register): output byte c of each lane
  // from the byte of v (0), p (1) or q / t (2); the fourth byte kept
  // (control[1]) or 0 (control[0]).  offset: each lane's first byte within
  // its 128 bits, added to the control looked up for the lane.
  alignas(64) int control[2][16];
  alignas(64) int offset[16];
  constexpr SectorShuffle() : control(), offset() {
    // case 0: v t p; 1: q v p; 2: p v t; 3: p q v; 4: t p v; 5: v p q.
    const int from[6][3] = {{0, 2, 1}, {2, 0, 1}, {1, 0, 2}, {1, 2, 0}, {2, 1, 0}, {0, 1, 2}};
    for (int a = 0; a < 2; a++)
      for (int i = 0; i < 16; i++) {
        const int* f = from[i < 6 ? i : 5];
        control[a][i] = f[0] | f[1] << 8 | f[2] << 16 | (a ? 3 : 0x80) << 24;
      }
    for (int j = 0; j < 16; j++) offset[j] = 0x01010101 * (4 * (j % 4));
  }
};
constexpr SectorShuffle sector_shuffle{};

// G groups of sixteen pixels from p, stage by stage: each group is one long
// chain of dependent steps, and four side by side keep the processor busier
// than one or two.  The stages are unrolled so that the groups' values stay
// in registers rather than in arrays on the stack between stages.
// last: the bytes written for the last group, as load_bytes8 loads them.
template <int N, bool YUV8, bool Fused, bool Up, bool Value1, int G>
NRV_AVX512 inline void hue8_sorted_groups(uint8_t* p, float dh, float fs, float fv, const YUVVector512* vec,
                                          __m512i& last) {
  using hsvvector512::select;
  const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f), full = _mm512_set1_ps(360.0f);
  const __m512 max = _mm512_set1_ps(255.0f), half = _mm512_set1_ps(0.5f);
  const __m512i low = _mm512_set1_epi32(0xff), centre = _mm512_set1_epi32(0x80);
  __m512i raw[G], a[G], c[G], d[G], top[G];
  __m512 r[G], g[G], b[G], h[G], s[G], v[G];
  #pragma GCC unroll 4
  for (int j = 0; j < G; j++) {
    uint8_t* q = p + 16 * N * j;
    if constexpr (N == 4) {
      raw[j] = _mm512_loadu_si512(q);
      YUVVector512::split_rgb8<4>(raw[j], a[j], c[j], d[j]);
    } else {
      raw[j] = _mm512_setzero_si512();
      load8<N>(q, a[j], c[j], d[j]);
    }
  }
  if constexpr (YUV8)
    #pragma GCC unroll 4
    for (int j = 0; j < G; j++) {
      if constexpr (Fused)
        vec->yuv_to_rgb_centred_fused(a[j], _mm512_cvtepi32_ps(_mm512_sub_epi32(c[j], centre)),
                                      _mm512_cvtepi32_ps(_mm512_sub_epi32(d[j], centre)), a[j], c[j], d[j]);
      else vec->yuv_to_rgb(a[j], c[j], d[j], a[j], c[j], d[j]);
    }
  #pragma GCC unroll 4
  for (int j = 0; j < G; j++) {
    constexpr hsvvector512::SplitReciprocal by255 = hsvvector512::split_reciprocal(255.0);
    r[j] = hsvvector512::divide_by_split(_mm512_cvtepi32_ps(a[j]), by255);
    g[j] = hsvvector512::divide_by_split(_mm512_cvtepi32_ps(c[j]), by255);
    b[j] = hsvvector512::divide_by_split(_mm512_cvtepi32_ps(d[j]), by255);
    if constexpr (Value1) top[j] = _mm512_max_epi32(_mm512_max_epi32(a[j], c[j]), d[j]);
  }
  // rgb_to_hsv.
  #pragma GCC unroll 4
  for (int j = 0; j < G; j++) {
    const __m512 mx = _mm512_max_ps(_mm512_max_ps(r[j], g[j]), b[j]);
    const __m512 delta = _mm512_sub_ps(mx, _mm512_min_ps(_mm512_min_ps(r[j], g[j]), b[j]));
    const __mmask16 colour = _mm512_cmp_ps_mask(delta, zero, _CMP_NEQ_OQ);
    const __mmask16 red = _mm512_cmp_ps_mask(r[j], mx, _CMP_EQ_OQ), green = _mm512_cmp_ps_mask(g[j], mx, _CMP_EQ_OQ);
    const __m512 n = select(red, _mm512_sub_ps(g[j], b[j]),
                            select(green, _mm512_sub_ps(b[j], r[j]), _mm512_sub_ps(r[j], g[j])));
    const __m512 quotient = _mm512_maskz_div_ps(colour, n, delta);
    h[j] = _mm512_mask_add_ps(quotient, (__mmask16)~red, select(green, _mm512_set1_ps(2.0f), _mm512_set1_ps(4.0f)),
                              quotient);
    s[j] = _mm512_maskz_div_ps(colour, delta, mx);
    v[j] = mx;
  }
  // The rest of rgb_to_hsv and huetone_adjust.
  #pragma GCC unroll 4
  for (int j = 0; j < G; j++) {
    h[j] = _mm512_mul_ps(h[j], _mm512_set1_ps(60.0f));
    h[j] = _mm512_mask_add_ps(h[j], _mm512_cmp_ps_mask(h[j], zero, _CMP_LT_OQ), h[j], full);
    h[j] = _mm512_add_ps(h[j], _mm512_set1_ps(dh));
    if constexpr (Up) h[j] = _mm512_mask_sub_ps(h[j], _mm512_cmp_ps_mask(h[j], full, _CMP_GE_OQ), h[j], full);
    else h[j] = _mm512_mask_add_ps(h[j], _mm512_cmp_ps_mask(h[j], zero, _CMP_LT_OQ), h[j], full);
    s[j] = _mm512_min_ps(_mm512_max_ps(_mm512_mul_ps(s[j], _mm512_set1_ps(fs)), zero), one);
    if constexpr (!Value1) v[j] = _mm512_min_ps(_mm512_max_ps(_mm512_mul_ps(v[j], _mm512_set1_ps(fv)), zero), one);
  }
  // hsv_to_rgb, the products as bytes, and their places.
  #pragma GCC unroll 4
  for (int j = 0; j < G; j++) {
    const __m512 sixth = hsvvector512::divide_by_split(h[j], hsvvector512::split_reciprocal(60.0));
    // Sector 6 (a hue of 360) with f = 0 takes the even sectors' 1 - f, and
    // so q = t = p: the colour of sector 5 with f = 1 and of 0 with f = 0.
    const __m512i i = _mm512_cvttps_epi32(sixth);
    __m512 f = _mm512_reduce_ps(sixth, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    // The even sectors take t = v (1 - s (1 - f)), the odd ones q = v (1 - s f).
    f = _mm512_mask_sub_ps(f, _mm512_testn_epi32_mask(i, _mm512_set1_epi32(1)), one, f);
    const __m512 x = _mm512_mul_ps(v[j], _mm512_sub_ps(one, _mm512_mul_ps(s[j], f)));
    const __m512 pv = _mm512_mul_ps(v[j], _mm512_sub_ps(one, s[j]));
    __m512i vb, pb, xb;
    if constexpr (YUV8) {
      vb = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(v[j], max), half));
      pb = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(pv, max), half));
      xb = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(x, max), half));
    } else {
      vb = _mm512_cvttps_epi32(_mm512_mul_ps(v[j], max));
      pb = _mm512_cvttps_epi32(_mm512_mul_ps(pv, max));
      xb = _mm512_cvttps_epi32(_mm512_mul_ps(x, max));
    }
    // Both roundings of (k / 255) 255 give k back for every byte k.
    if constexpr (Value1) vb = top[j];
    // v | p << 8 | x << 16, with the pixel's alpha byte for RGBA.
    __m512i packed = _mm512_ternarylogic_epi32(vb, _mm512_slli_epi32(pb, 8), _mm512_slli_epi32(xb, 16), 0xfe);
    if constexpr (N == 4 && !YUV8)
      packed = _mm512_ternarylogic_epi32(packed, raw[j], _mm512_set1_epi32((int)0xff000000u), 0xf8);
    const __m512i control = _mm512_load_si512(sector_shuffle.control[N == 4 && !YUV8]);
    raw[j] = _mm512_shuffle_epi8(
        packed, _mm512_add_epi32(_mm512_permutexvar_epi32(i, control), _mm512_load_si512(sector_shuffle.offset)));
  }
  #pragma GCC unroll 4
  for (int j = 0; j < G; j++) {
    uint8_t* q = p + 16 * N * j;
    if constexpr (N == 4 && !YUV8) {
      _mm512_storeu_si512(q, raw[j]);
      last = raw[j];
    } else {
      // The shuffled bytes are the RGB pixel already; YUV takes them apart
      // and converts them.
      __m512i packed = raw[j];
      if constexpr (YUV8) {
        a[j] = _mm512_and_si512(raw[j], low);
        c[j] = _mm512_and_si512(_mm512_srli_epi32(raw[j], 8), low);
        d[j] = _mm512_srli_epi32(raw[j], 16);
        if constexpr (Fused) {
          // The limits of 255 are left to the saturating packs (as in
          // store_rgb8_clamped), whose byte order one permute undoes: to
          // 3-byte pixels at once, to 4-byte ones with alpha 0.
          vec->rgb_to_yuv_fused<YUVVector512::fused_form_host, true>(a[j], c[j], d[j], a[j], c[j], d[j]);
          packed = _mm512_permutexvar_epi8(
              _mm512_load_si512(N == 4 ? yuv_vector512_indices.unpack4 : yuv_vector512_indices.unpack3),
              _mm512_packus_epi16(_mm512_packs_epi32(a[j], c[j]), _mm512_packs_epi32(d[j], _mm512_setzero_si512())));
        } else {
          vec->rgb_to_yuv(a[j], c[j], d[j], a[j], c[j], d[j]);
          packed = _mm512_ternarylogic_epi32(a[j], _mm512_slli_epi32(c[j], 8), _mm512_slli_epi32(d[j], 16), 0xfe);
        }
      }
      // As store8 puts them (alpha kept, 3-byte pixels packed), and as
      // load_bytes8 loads them for last.
      if constexpr (N == 4) {
        packed = _mm512_ternarylogic_epi32(packed, _mm512_loadu_si512(q), _mm512_set1_epi32((int)0xff000000u), 0xf8);
        _mm512_storeu_si512(q, packed);
      } else {
        if constexpr (!(YUV8 && Fused))
          packed = _mm512_maskz_permutexvar_epi8(0xffffffffffffull, _mm512_load_si512(yuv_vector512_indices.pack), packed);
        _mm256_storeu_si256((__m256i*)q, _mm512_castsi512_si256(packed));
        _mm_storeu_si128((__m128i*)(q + 32), _mm512_extracti32x4_epi32(packed, 2));
      }
      if (j == G - 1) last = packed;
    }
  }
}

// Flattened: every step inlined, the conversions' too.
template <int N, bool YUV8, bool Fused, bool Up, bool Value1>
NRV_AVX512 __attribute__((flatten)) int hue8_sorted_x16(uint8_t* p, int w, float dh, float fs, float fv, const YUVVector512* vec) {
  constexpr int G = 4;
  const int steps = w / 16;
  int k = 0;
  // Runs of one colour: G groups whose bytes are all those of the last
  // group before them take that group's results again (each result is the
  // same function of the pixel's bytes).
  __m512i last_in = _mm512_setzero_si512(), last_out = last_in;
  bool have_last = false;
  for (; k + G <= steps; k += G, p += G * 16 * N) {
    // The first group alone decides most steps that are no run.
    if (have_last && !_mm512_cmpneq_epi64_mask(YUVVector512::load_bytes8<N>(p), last_in)) {
      __mmask8 differ = 0;
      for (int j = 1; j < G; j++)
        differ |= _mm512_cmpneq_epi64_mask(YUVVector512::load_bytes8<N>(p + 16 * N * j), last_in);
      if (!differ) {
        for (int j = 0; j < G; j++) {
          uint8_t* q = p + 16 * N * j;
          if constexpr (N == 4) {
            _mm512_storeu_si512(q, last_out);
          } else {
            _mm256_storeu_si256((__m256i*)q, _mm512_castsi512_si256(last_out));
            _mm_storeu_si128((__m128i*)(q + 32), _mm512_extracti32x4_epi32(last_out, 2));
          }
        }
        continue;
      }
    }
    last_in = YUVVector512::load_bytes8<N>(p + 16 * N * (G - 1));
    hue8_sorted_groups<N, YUV8, Fused, Up, Value1, G>(p, dh, fs, fv, vec, last_out);
    have_last = true;
  }
  for (; k < steps; k++, p += 16 * N) hue8_sorted_groups<N, YUV8, Fused, Up, Value1, 1>(p, dh, fs, fv, vec, last_out);
  return steps * 16;
}

// hue8_sorted_x16 in the fused form where vec has the host's one.
template <int N, bool YUV8, bool Value1>
NRV_AVX512 int hue8_sorted_fused(uint8_t* p, int w, float dh, float fs, float fv, const YUVVector512* vec, bool up) {
  if constexpr (YUV8) {
    if (vec->fused && vec->fused_form == YUVVector512::fused_form_host)
      return up ? hue8_sorted_x16<N, true, true, true, Value1>(p, w, dh, fs, fv, vec)
                : hue8_sorted_x16<N, true, true, false, Value1>(p, w, dh, fs, fv, vec);
  }
  return up ? hue8_sorted_x16<N, YUV8, false, true, Value1>(p, w, dh, fs, fv, vec)
            : hue8_sorted_x16<N, YUV8, false, false, Value1>(p, w, dh, fs, fv, vec);
}

// Which of the 8-bit forms takes a row: hue8_sorted_x16 where the rotation
// allows it, hue8_x16 otherwise.
template <int N, bool YUV8>
NRV_AVX512 int hue8_row(uint8_t* p, int w, float dh, float fs, float fv, const YUVVector512* vec) {
  const float size = std::fabs(dh);
  if (!(size < 360)) return hue8_x16<N, YUV8, false>(p, w, dh, fs, fv, vec);
  if (size != 0 && size < 0x1p-100f) return hue8_x16<N, YUV8, true>(p, w, dh, fs, fv, vec);
  const bool up = !(dh < 0);
  // A value factor of 1 leaves every value as it is (v = max (R, G, B) /
  // 255, within 0 .. 1), and its byte is then that largest component.
  if (fv == 1) return hue8_sorted_fused<N, YUV8, true>(p, w, dh, fs, fv, vec, up);
  return hue8_sorted_fused<N, YUV8, false>(p, w, dh, fs, fv, vec, up);
}

#endif

#ifdef NRV_HAVE_AVX2_PATHS
// The forms above eight pixels at a time in 256-bit registers, where the
// processor has AVX2 but the sixteen-pixel forms cannot run: 8-bit RGB,
// RGBA, or YUV through a YUVVector256, and float RGB and RGBA.

// huetone_adjust of eight pixels.
template <bool clamp>
NRV_AVX2 inline void adjust8(__m256& h, __m256& s, __m256& v, float dh, float fs, float fv) {
  using hsvvector256::select;
  const __m256 full = _mm256_set1_ps(360.0f), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  h = _mm256_add_ps(h, _mm256_set1_ps(dh));
  s = _mm256_mul_ps(s, _mm256_set1_ps(fs));
  v = _mm256_mul_ps(v, _mm256_set1_ps(fv));
  h = select(_mm256_cmp_ps(h, full, _CMP_GE_OQ), _mm256_sub_ps(h, full),
             select(_mm256_cmp_ps(h, zero, _CMP_LT_OQ), _mm256_add_ps(h, full), h));
  if constexpr (clamp) {
    // s > 1 ? 1 : (s > 0 ? s : 0): vmaxps gives its second operand unless the
    // first is greater (NaN too), vminps likewise.
    s = _mm256_min_ps(_mm256_max_ps(s, zero), one);
    v = _mm256_min_ps(_mm256_max_ps(v, zero), one);
  }
}

// G groups of eight pixels from p, stage by stage: each group is one long
// chain of dependent steps, and several side by side keep the processor
// busier than one.  Within: the rotation dh is less than 360 either way, so
// every hue comes out of huetone_adjust within 0 .. 360 and the back
// conversion needs no way out to the per-pixel one; Normal: every hue comes
// out 0 or at least 2^-26 as well (hsv_to_rgb_within<true>).
template <int N, bool YUV8, bool Within, bool Normal, int G>
NRV_AVX2 inline void hue8_groups(uint8_t* p, float dh, float fs, float fv, const YUVVector256* vec) {
  const __m256 max = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f);
  __m256i a[G], c[G], d[G];
  __m256 r[G], g[G], b[G], h[G], s[G], v[G];
#pragma GCC unroll 4
  for (int j = 0; j < G; j++) YUVVector256::load_rgb8<N>(p + 8 * N * j, a[j], c[j], d[j]);
  if constexpr (YUV8) {
#pragma GCC unroll 4
    for (int j = 0; j < G; j++) vec->yuv_to_rgb(a[j], c[j], d[j], a[j], c[j], d[j]);
  }
#pragma GCC unroll 4
  for (int j = 0; j < G; j++) {
    r[j] = hsvvector256::unit_from_component(a[j], 255);
    g[j] = hsvvector256::unit_from_component(c[j], 255);
    b[j] = hsvvector256::unit_from_component(d[j], 255);
  }
#pragma GCC unroll 4
  for (int j = 0; j < G; j++) {
    hsvvector256::rgb_to_hsv(r[j], g[j], b[j], h[j], s[j], v[j]);
    adjust8<true>(h[j], s[j], v[j], dh, fs, fv);
  }
  // Saturation and value are held to 0 .. 1 now, so R, G and B come out
  // within 0 .. 1 and the products with 255 need no holding before they
  // are truncated (or rounded for YUV, as unit_to_component does).
#pragma GCC unroll 4
  for (int j = 0; j < G; j++) {
    if constexpr (Within) hsvvector256::hsv_to_rgb_within<Normal, true>(r[j], g[j], b[j], h[j], s[j], v[j]);
    else hsvvector256::hsv_to_rgb_wrapped(r[j], g[j], b[j], h[j], s[j], v[j]);
  }
#pragma GCC unroll 4
  for (int j = 0; j < G; j++) {
    if constexpr (YUV8) {
      vec->rgb_to_yuv(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(r[j], max), half)),
                      _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(g[j], max), half)),
                      _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(b[j], max), half)), a[j], c[j], d[j]);
    } else {
      a[j] = _mm256_cvttps_epi32(_mm256_mul_ps(r[j], max));
      c[j] = _mm256_cvttps_epi32(_mm256_mul_ps(g[j], max));
      d[j] = _mm256_cvttps_epi32(_mm256_mul_ps(b[j], max));
    }
    YUVVector256::store_rgb8<N>(p + 8 * N * j, a[j], c[j], d[j]);
  }
}

// 3-byte pixels are loaded with the four bytes after them, so the steps
// stop short of the row's end by that.
template <int N, bool YUV8, bool Within, bool Normal = false>
NRV_AVX2 __attribute__((flatten)) int hue8_x8(uint8_t* p, int w, float dh, float fs, float fv,
                                              const YUVVector256* vec) {
  constexpr int G = 4;
  const int steps = N == 4 ? w / 8 : (w > 9 ? (3 * w - 4) / 24 : 0);
  int k = 0;
  for (; k + G <= steps; k += G, p += G * 8 * N) hue8_groups<N, YUV8, Within, Normal, G>(p, dh, fs, fv, vec);
  for (; k < steps; k++, p += 8 * N) hue8_groups<N, YUV8, Within, Normal, 1>(p, dh, fs, fv, vec);
  return steps * 8;
}

// hue8_sorted_groups (the sixteen-pixel form's fewer steps for rotations
// 0 or from 2^-100 up to 360 in size, by the same reasoning) on G groups of
// eight RGB pixels: the hue wrapped one way only, and the channels that
// take v, p and q or t placed by one byte shuffle whose control is looked
// up by the sector.  Here the components over 255 come from each byte
// spread by one shuffle (unit_from_byte), and h / 60 is the division
// itself, which leaves the multipliers to the rest: fewer steps than the
// mended products, and the divider is otherwise idle for most of a group.
// The value's byte is the product truncated, as in the per-pixel form.
// For YUV, whose conversions take the pixels apart again, the plain
// hue8_x8 is as fast here.
struct SectorShuffle8 {
  // Control of sector i (lane i; sectors 6 and 7 as 5): output byte c of
  // each pixel from the byte of v (0), p (4) or q / t (8) of the pixel,
  // laid out four pixels of each 128 bits as the packs leave them: v of
  // pixels 0 .. 3, then p, q / t and alpha (12); the fourth byte alpha
  // (control[1]) or 0 (control[0]).  offset: each lane's pixel within its
  // 128 bits, added to the control looked up for the lane.
  alignas(32) int control[2][8];
  alignas(32) int offset[8];
  constexpr SectorShuffle8() : control(), offset() {
    // case 0: v t p; 1: q v p; 2: p v t; 3: p q v; 4: t p v; 5: v p q.
    const int from[6][3] = {{0, 8, 4}, {8, 0, 4}, {4, 0, 8}, {4, 8, 0}, {8, 4, 0}, {0, 4, 8}};
    for (int a = 0; a < 2; a++)
      for (int i = 0; i < 8; i++) {
        const int* f = from[i < 6 ? i : 5];
        control[a][i] = f[0] | f[1] << 8 | f[2] << 16 | (a ? 12 : 0x80) << 24;
      }
    for (int j = 0; j < 8; j++) offset[j] = 0x01010101 * (j % 4);
  }
};
constexpr SectorShuffle8 sector_shuffle8{};

template <int N, bool Up, bool Value1, int G>
NRV_AVX2 inline void hue8_sorted_groups8(uint8_t* p, float dh, float fs, float fv) {
  using hsvvector256::select;
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), full = _mm256_set1_ps(360.0f);
  const __m256 max = _mm256_set1_ps(255.0f);
  __m256i raw[G];
  __m256 r[G], g[G], b[G], h[G], s[G], v[G];
#pragma GCC unroll 4
  for (int j = 0; j < G; j++) raw[j] = YUVVector256::load_bytes8<N>(p + 8 * N * j);
#pragma GCC unroll 4
  for (int j = 0; j < G; j++) {
    r[j] = hsvvector256::unit_from_byte<0>(raw[j]);
    g[j] = hsvvector256::unit_from_byte<1>(raw[j]);
    b[j] = hsvvector256::unit_from_byte<2>(raw[j]);
  }
  // rgb_to_hsv: grey has a quotient of 0 and takes the red branch.
#pragma GCC unroll 4
  for (int j = 0; j < G; j++) {
    const __m256 mx = _mm256_max_ps(_mm256_max_ps(r[j], g[j]), b[j]);
    const __m256 delta = _mm256_sub_ps(mx, _mm256_min_ps(_mm256_min_ps(r[j], g[j]), b[j]));
    const __m256 red = _mm256_cmp_ps(r[j], mx, _CMP_EQ_OQ), green = _mm256_cmp_ps(g[j], mx, _CMP_EQ_OQ);
    const __m256 n = select(red, _mm256_sub_ps(g[j], b[j]),
                            select(green, _mm256_sub_ps(b[j], r[j]), _mm256_sub_ps(r[j], g[j])));
    // A colour's delta is at least about 1/255; grey's is 0 with n = +0,
    // and +0 over the least delta below that gives its quotient of 0.
    const __m256 quotient = _mm256_div_ps(n, _mm256_max_ps(delta, _mm256_set1_ps(0x1p-10f)));
    h[j] = select(red, quotient, _mm256_add_ps(select(green, _mm256_set1_ps(2.0f), _mm256_set1_ps(4.0f)), quotient));
    // Black's 0 / 0 is no number, which the holding below turns into the
    // saturation of 0 it has.
    s[j] = _mm256_div_ps(delta, mx);
    v[j] = mx;
  }
  // The rest of rgb_to_hsv and huetone_adjust.
#pragma GCC unroll 4
  for (int j = 0; j < G; j++) {
    h[j] = _mm256_mul_ps(h[j], _mm256_set1_ps(60.0f));
    h[j] = select(_mm256_cmp_ps(h[j], zero, _CMP_LT_OQ), _mm256_add_ps(h[j], full), h[j]);
    h[j] = _mm256_add_ps(h[j], _mm256_set1_ps(dh));
    if constexpr (Up) h[j] = select(_mm256_cmp_ps(h[j], full, _CMP_GE_OQ), _mm256_sub_ps(h[j], full), h[j]);
    else h[j] = select(_mm256_cmp_ps(h[j], zero, _CMP_LT_OQ), _mm256_add_ps(h[j], full), h[j]);
    s[j] = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(s[j], _mm256_set1_ps(fs)), zero), one);
    if constexpr (!Value1) v[j] = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(v[j], _mm256_set1_ps(fv)), zero), one);
  }
  // hsv_to_rgb, the products as bytes, and their places.
#pragma GCC unroll 4
  for (int j = 0; j < G; j++) {
    const __m256 sixth = _mm256_div_ps(h[j], _mm256_set1_ps(60.0f));
    // Sector 6 (a hue of 360) with f = 0 takes the even sectors' 1 - f, and
    // so q = t = p: the colour of sector 5 with f = 1 and of 0 with f = 0.
    const __m256i i = _mm256_cvttps_epi32(sixth);
    __m256 f = _mm256_sub_ps(sixth, _mm256_cvtepi32_ps(i));
    // The even sectors take t = v (1 - s (1 - f)), the odd ones q = v (1 - s f):
    // bit 0 of the sector moved up to the sign says odd.
    f = select(_mm256_castsi256_ps(_mm256_slli_epi32(i, 31)), f, _mm256_sub_ps(one, f));
    const __m256 x = _mm256_mul_ps(v[j], _mm256_sub_ps(one, _mm256_mul_ps(s[j], f)));
    const __m256 pv = _mm256_mul_ps(v[j], _mm256_sub_ps(one, s[j]));
    // Truncated as limit_to does.
    const __m256i vb = _mm256_cvttps_epi32(_mm256_mul_ps(v[j], max));
    const __m256i pb = _mm256_cvttps_epi32(_mm256_mul_ps(pv, max));
    const __m256i xb = _mm256_cvttps_epi32(_mm256_mul_ps(x, max));
    // The bytes of v, p, x and the pixel's alpha (RGBA) by two packs, four
    // pixels of each of them in each 128 bits.
    const __m256i last = N == 4 ? _mm256_srli_epi32(raw[j], 24) : xb;
    const __m256i packed = _mm256_packus_epi16(_mm256_packus_epi32(vb, pb), _mm256_packus_epi32(xb, last));
    const __m256i control = _mm256_load_si256((const __m256i*)sector_shuffle8.control[N == 4]);
    raw[j] = _mm256_shuffle_epi8(packed, _mm256_add_epi32(_mm256_permutevar8x32_epi32(control, i),
                                                          _mm256_load_si256((const __m256i*)sector_shuffle8.offset)));
  }
#pragma GCC unroll 4
  for (int j = 0; j < G; j++) {
    uint8_t* q = p + 8 * N * j;
    if constexpr (N == 4) {
      _mm256_storeu_si256((__m256i*)q, raw[j]);
    } else {
      YUVVector256::store_bytes8<3>(q, raw[j]);
    }
  }
}

template <int N, bool Up, bool Value1>
NRV_AVX2 __attribute__((flatten)) int hue8_sorted_x8(uint8_t* p, int w, float dh, float fs, float fv) {
  constexpr int G = 4;
  const int steps = N == 4 ? w / 8 : (w > 9 ? (3 * w - 4) / 24 : 0);
  int k = 0;
  for (; k + G <= steps; k += G, p += G * 8 * N) hue8_sorted_groups8<N, Up, Value1, G>(p, dh, fs, fv);
  for (; k < steps; k++, p += 8 * N) hue8_sorted_groups8<N, Up, Value1, 1>(p, dh, fs, fv);
  return steps * 8;
}

// Which of the 8-bit forms takes a row: hue8_sorted_x8 for RGB where the
// rotation allows it, hue8_x8 otherwise.
template <int N, bool YUV8>
NRV_AVX2 int hue8_row256(uint8_t* p, int w, float dh, float fs, float fv, const YUVVector256* vec) {
  const float size = std::fabs(dh);
  if (!(size < 360)) return hue8_x8<N, YUV8, false>(p, w, dh, fs, fv, vec);
  if (size != 0 && size < 0x1p-100f) return hue8_x8<N, YUV8, true>(p, w, dh, fs, fv, vec);
  if constexpr (YUV8) return hue8_x8<N, YUV8, true, true>(p, w, dh, fs, fv, vec);
  const bool up = !(dh < 0);
  // A value factor of 1 leaves every value as it is, with no holding.
  if (fv == 1) return up ? hue8_sorted_x8<N, true, true>(p, w, dh, fs, fv) : hue8_sorted_x8<N, false, true>(p, w, dh, fs, fv);
  return up ? hue8_sorted_x8<N, true, false>(p, w, dh, fs, fv) : hue8_sorted_x8<N, false, false>(p, w, dh, fs, fv);
}

// G groups of eight float pixels side by side; the conversion back in its
// short form (h / 60 by the division, which is otherwise idle here) where
// every hue of the G groups is within +0 .. 360 (a test of their bits as
// integers), hsv_to_rgb_wrapped group by group otherwise.  A grey pixel's
// value is a number here: a value that is none comes with a saturation
// that is none.  Turn: 0 for any rotation (huetone_adjust's two wraps); 1
// for one of 0 up to 360 and -1 for one below 0 down to -360, which take
// the one wrap that can happen: rgb_to_hsv gives hues within 0 .. 360
// (below), -0 or no number, so a rotation up only wraps down and one down
// only wraps up.
// One group's pixels at p into HSV, adjusted; a the fourth component (or
// some other float of the pixels for N = 3).  Returns the mask of the lanes
// whose hue is within +0 .. 360.
template <int N, int Turn>
NRV_AVX2 inline int huef_hsv8(const float* p, float dh, float fs, float fv, __m256& h, __m256& s, __m256& v,
                              __m256& a) {
  const __m256 full = _mm256_set1_ps(360.0f);
  const __m256i span = _mm256_castps_si256(full);
  __m256 r, g, b;
  floatpixels256::load8<N>(p, r, g, b, a);
  hsvvector256::rgb_to_hsv(r, g, b, h, s, v);
  if constexpr (Turn == 0) {
    adjust8<false>(h, s, v, dh, fs, fv);
  } else {
    h = _mm256_add_ps(h, _mm256_set1_ps(dh));
    s = _mm256_mul_ps(s, _mm256_set1_ps(fs));
    v = _mm256_mul_ps(v, _mm256_set1_ps(fv));
    if constexpr (Turn > 0) h = hsvvector256::select(_mm256_cmp_ps(h, full, _CMP_GE_OQ), _mm256_sub_ps(h, full), h);
    else h = hsvvector256::select(_mm256_cmp_ps(h, _mm256_setzero_ps(), _CMP_LT_OQ), _mm256_add_ps(h, full), h);
  }
  // As unsigned integers the bits of +0 .. 360 are those up to 360's.
  const __m256i bits = _mm256_castps_si256(h);
  return _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_min_epu32(bits, span), bits)));
}

// G groups with a hue outside +0 .. 360 (or none) among them, each through
// hsv_to_rgb_wrapped.  Apart from the short form, so that its calls, which
// take the values by reference, leave the short form's values in
// registers.
template <int N, int Turn, int G>
NRV_AVX2 __attribute__((noinline)) void huef_groups8_wrapped(float* p, float dh, float fs, float fv) {
  for (int j = 0; j < G; j++) {
    float* q = p + 8 * N * j;
    __m256 r, g, b, a, h, s, v;
    huef_hsv8<N, Turn>(q, dh, fs, fv, h, s, v, a);
    hsvvector256::hsv_to_rgb_wrapped(r, g, b, h, s, v);
    floatpixels256::store8<N>(q, r, g, b, a);
  }
}

template <int N, int Turn, int G>
NRV_AVX2 inline void huef_groups8(float* p, float dh, float fs, float fv) {
  __m256 r[G], g[G], b[G], a[G], h[G], s[G], v[G];
  int inside = 0xff;
#pragma GCC unroll 4
  for (int j = 0; j < G; j++) inside &= huef_hsv8<N, Turn>(p + 8 * N * j, dh, fs, fv, h[j], s[j], v[j], a[j]);
  if (inside != 0xff) {
    huef_groups8_wrapped<N, Turn, G>(p, dh, fs, fv);
    return;
  }
#pragma GCC unroll 4
  for (int j = 0; j < G; j++) hsvvector256::hsv_to_rgb_within<true, true>(r[j], g[j], b[j], h[j], s[j], v[j]);
#pragma GCC unroll 4
  for (int j = 0; j < G; j++) floatpixels256::store8<N>(p + 8 * N * j, r[j], g[j], b[j], a[j]);
}

template <int N, int Turn>
NRV_AVX2 int huef_turned_x8(float* p, int w, float dh, float fs, float fv) {
  constexpr int G = 4;
  const int steps = w / 8;
  int k = 0;
  for (; k + G <= steps; k += G, p += G * 8 * N) huef_groups8<N, Turn, G>(p, dh, fs, fv);
  for (; k < steps; k++, p += 8 * N) huef_groups8<N, Turn, 1>(p, dh, fs, fv);
  return steps * 8;
}

template <int N>
NRV_AVX2 int huef_x8(float* p, int w, float dh, float fs, float fv) {
  if (!(std::fabs(dh) < 360)) return huef_turned_x8<N, 0>(p, w, dh, fs, fv);
  if (dh < 0) return huef_turned_x8<N, -1>(p, w, dh, fs, fv);
  return huef_turned_x8<N, 1>(p, w, dh, fs, fv);
}
#endif

// The per-pixel form on n pixels from p.
template <class M>
void hue_pixels(typename M::type* p, int n, float dh, float fs, float fv) {
  using T = typename M::type;
  constexpr int N = M::components;
  const float max = (float)M::max;
  const YUV& yuv = YUV::yuv;
  for (int x = 0; x < n; x++, p += N) {
    float r, g, b;
    if constexpr (M::is_float) {
      r = p[0], g = p[1], b = p[2];
    } else if constexpr (M::is_yuv) {
      int ir, ig, ib;
      yuv.template yuv_to_rgb<T>(ir, ig, ib, p[0], p[1], p[2]);
      r = (float)ir / max, g = (float)ig / max, b = (float)ib / max;
    } else {
      r = (float)p[0] / max, g = (float)p[1] / max, b = (float)p[2] / max;
    }
    float h, s, v;
    HSV::rgb_to_hsv(r, g, b, h, s, v);
    huetone_adjust(h, s, v, dh, fs, fv, !M::is_float);
    if constexpr (M::is_float) {
      HSV::hsv_to_rgb(r, g, b, h, s, v);
      p[0] = r, p[1] = g, p[2] = b;
    } else if constexpr (M::is_yuv) {
      int oy, ou, ov;
      HSV::hsv_to_yuv(oy, ou, ov, h, s, v, M::max);
      p[0] = (T)oy, p[1] = (T)ou, p[2] = (T)ov;
    } else {
      HSV::hsv_to_rgb(r, g, b, h, s, v);
      const float out[3] = {r * max, g * max, b * max};
      for (int c = 0; c < 3; c++) p[c] = (T)limit_to(out[c], M::max);
    }
  }
}

template <class M>
void hue_rows(VFrame* frame, int row1, int row2, float dh, float fs, float fv, int use_vector, HueMemo* memo) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = frame->get_w();
  const YUVVector* vec = nullptr;
  if constexpr (M::is_yuv) {
    static const YUVVector made(YUV::yuv, sizeof(T) == 1 ? 8 : 16);
    vec = made.exact ? &made : nullptr;
  }
  const int vector_w = use_vector && (!M::is_yuv || vec) ? w - w % 4 : 0;
#ifdef NRV_HAVE_AVX512_PATHS
  // use_vector 1: sixteen pixels a step where the processor can.
  const YUVVector512* wide = nullptr;
  bool use_wide = false;
  if constexpr (sizeof(T) == 1 || M::is_float) {
    if (use_vector == 1 && yuv_vector512_usable()) {
      if constexpr (M::is_yuv) {
        wide = vec ? yuv_vector512_host() : nullptr;
        use_wide = wide != nullptr;
      } else {
        use_wide = true;
      }
    }
  }
  // The memo of 8-bit YUV (pixelmemo512), filled anew for another setting:
  // the pixels it misses are worked out as 4-byte pixels (alpha 0), which
  // the sixteen-pixel form takes faster than 3-byte ones (each result is the
  // same function of Y, U and V in either model).  The table's grain leaves
  // few sixteens all alike, so the rows skip the look at the one before.
  auto work = [&](uint8_t* pixels, int n) NRV_AVX512 {
    if constexpr (M::is_yuv && sizeof(T) == 1) hue8_row<4, true>(pixels, n, dh, fs, fv, wide);
  };
  resultmemo512::UseOf<uint32_t> use(nullptr);
  if constexpr (M::is_yuv && sizeof(T) == 1) {
    if (use_wide && memo) use.memo = memo->kept.template memo_now<4>(HueMemoKey{dh, fs, fv}, work);
  }
#else
  (void)memo;
  constexpr bool use_wide = false;
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  // Eight pixels a step where the sixteen cannot run but AVX2 can (use_vector
  // 1), or as asked for (3).
  const YUVVector256* vec256 = nullptr;
  bool use_256 = false;
  if constexpr (sizeof(T) == 1 || M::is_float) {
    if ((use_vector == 1 && !use_wide) || use_vector == 3) {
      if (avx2_usable()) {
        if constexpr (M::is_yuv) {
          static const YUVVector256 made256(YUV::yuv);
          vec256 = vec && made256.exact ? &made256 : nullptr;
          use_256 = vec256 != nullptr;
        } else {
          use_256 = true;
        }
      }
    }
  }
  // The memo of 8-bit YUV as above in pixelmemo256's form, the pixels it
  // misses worked out by the eight-pixel form, the last of a list too.
  auto work256 = [&](uint8_t* pixels, int n) NRV_AVX2 {
    if constexpr (M::is_yuv && sizeof(T) == 1) {
      // A short list (the memo hands over one at the end of most rows, a
      // few dozen pixels) goes through the eight-pixel form in a row of its
      // own, a whole number of four steps and the four bytes after them,
      // so that its steps run side by side in the form's groups rather
      // than one by one and none is left to the per-pixel form.
      constexpr int kShort = 256;
      if (n <= kShort) {
        uint8_t padded[(kShort + 2) * N] = {};
        const int whole = (n + 31) / 32 * 32;
        std::memcpy(padded, pixels, (size_t)n * N);
        hue8_row256<N, true>(padded, whole + 2, dh, fs, fv, vec256);
        std::memcpy(pixels, padded, (size_t)n * N);
        return;
      }
      const int done = hue8_row256<N, true>(pixels, n, dh, fs, fv, vec256);
      // The last pixels of a long list, fewer than a step and its four
      // bytes more (at most nine), go through the same form in a row of
      // 24 of their own, which the per-pixel form would take ten times as
      // long on.
      const int left = n - done;
      if (left > 0) {
        constexpr int kTail = 24;
        uint8_t tail[kTail * N] = {};
        std::memcpy(tail, pixels + done * N, (size_t)left * N);
        const int tail_done = hue8_row256<N, true>(tail, kTail, dh, fs, fv, vec256);
        if (tail_done < left) hue_pixels<M>((T*)tail + tail_done * N, left - tail_done, dh, fs, fv);
        std::memcpy(pixels + done * N, tail, (size_t)left * N);
      }
    }
  };
  pixelmemo256::Use use256(nullptr);
  if constexpr (M::is_yuv && sizeof(T) == 1) {
    if (use_256 && memo) use256.memo = memo->kept256.template memo_now<N>(HueMemoKey{dh, fs, fv}, work256);
  }
#endif
  for (int y = row1; y < row2; y++) {
    T* p = (T*)frame->get_row(y);
    int x = 0;
#ifdef NRV_HAVE_AVX512_PATHS
    if (use_wide) {
      if constexpr (M::is_float) x = huef_x16<N>(p, w, dh, fs, fv);
      else if constexpr (sizeof(T) == 1) {
        if constexpr (M::is_yuv) {
          if (use.memo) {
            x = pixelmemo512::row<N, pixelmemo512::Direct, 4, false>((uint8_t*)p, w, use.memo, use, work);
            use.weigh();
          } else {
            x = hue8_row<N, true>((uint8_t*)p, w, dh, fs, fv, wide);
          }
        } else {
          x = hue8_row<N, false>((uint8_t*)p, w, dh, fs, fv, wide);
        }
      }
      p += x * N;
    }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if (use_256) {
      if constexpr (M::is_float) x = huef_x8<N>(p, w, dh, fs, fv);
      else if constexpr (sizeof(T) == 1) {
        if (use256.memo) {
          // Rows that follow one another in memory go through the memo as
          // one run of up to kRun rows: the pixels missed in them are worked
          // out in longer lists, and only the run's last pixels are looked
          // up one by one.  The memo is weighed after each run.
          constexpr int kRun = 8;
          int run = 1;
          while (run < kRun && y + run < row2 &&
                 frame->get_row(y + run) == (unsigned char*)p + (long)run * w * N)
            run++;
          pixelmemo256::row<N>((uint8_t*)p, w * run, use256.memo, use256, work256);
          pixelmemo256::weigh(use256);
          y += run - 1;
          continue;
        } else {
          x = hue8_row256<N, M::is_yuv>((uint8_t*)p, w, dh, fs, fv, vec256);
        }
      }
      p += x * N;
    }
#endif
    for (; x < vector_w; x += 4, p += 4 * N) hue4<M>(p, dh, fs, fv, vec);
    hue_pixels<M>(p, w - x, dh, fs, fv);
  }
#ifdef NRV_HAVE_AVX512_PATHS
  if (memo) memo->found += use.found;
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (memo) memo->found += use256.found;
#endif
}

}  // namespace

void huetone_process_rows(VFrame* frame, int row1, int row2, const HueConfig& config, int use_vector,
                          HueMemo* memo) {
  if (!frame) return;
  if (row1 < 0) row1 = 0;
  if (row2 > frame->get_h()) row2 = frame->get_h();
  if (row1 >= row2 || frame->get_w() <= 0) return;
  // Interpolating keyframes of inf and -inf gives NaN: taken as 0 as well.
  // Keyframe text bounds nothing; saturation and value are held to a million
  // percent here, far past the sliders, so that float frames stay finite.
  const float dh = number_or_zero(config.hue);
  const float fs = (keyframe_setting(config.saturation, -1e6f, 1e6f) + 100) / 100;
  const float fv = (keyframe_setting(config.value, -1e6f, 1e6f) + 100) / 100;
  cmodel_dispatch(frame->get_color_model(), [&](auto pixel_model) {
    hue_rows<decltype(pixel_model)>(frame, row1, row2, dh, fs, fv, use_vector, memo);
  });
}

// -- window ---------------------------------------------------------------------------------

HueWindow::HueWindow(HueEffect* client)
    : PluginClientWindow(client, kt_xs(420), kt_ys(160), kt_xs(420), kt_ys(160), 0),
      client(client) {}

int HueWindow::create_objects() {
  const int x = kt_xs(10);
  const int xt = x + kt_xs(80), xs180 = kt_xs(180);
  int y = 2 * kt_ys(10);

  add_subwindow(new KT_Title(x, y, _("Hue:"), MEDIUMFONT, -1));
  hue_text = new HueText(client, this, xt, y);
  hue_text->create_objects();
  hue_slider = add_subwindow(new HueSlider(client, this, hue_text, xs180, y));
  hue_text->slider = hue_slider;
  const int x_clr = xs180 + hue_slider->get_w() + x;
  hue_clr = add_subwindow(new HueClr(client, this, x_clr, y, 1));

  y += kt_ys(30);
  add_subwindow(new KT_Title(x, y, _("Saturation:"), MEDIUMFONT, -1));
  saturation_text = new SaturationText(client, this, xt, y);
  saturation_text->create_objects();
  saturation_slider = add_subwindow(new SaturationSlider(client, this, saturation_text, xs180, y));
  saturation_text->slider = saturation_slider;
  saturation_clr = add_subwindow(new HueClr(client, this, x_clr, y, 2));

  y += kt_ys(30);
  add_subwindow(new KT_Title(x, y, _("Value:"), MEDIUMFONT, -1));
  value_text = new ValueText(client, this, xt, y);
  value_text->create_objects();
  value_slider = add_subwindow(new ValueSlider(client, this, value_text, xs180, y));
  value_text->slider = value_slider;
  value_clr = add_subwindow(new HueClr(client, this, x_clr, y, 3));

  y += kt_ys(40);
  add_subwindow(new KT_Bar(x, y, get_w() - 2 * x));
  reset = add_subwindow(new HueReset(client, this, x, y + kt_ys(10)));
  show_window(1);
  flush();
  return 0;
}

void HueWindow::update_gui(int which) {
  HueConfig& config = client->config;
  if (which == 1 || (which != 2 && which != 3)) {
    hue_text->update(config.hue);
    hue_slider->update(config.hue);
  }
  if (which == 2 || (which != 1 && which != 3)) {
    saturation_text->update(config.saturation);
    saturation_slider->update(config.saturation);
  }
  if (which == 3 || (which != 1 && which != 2)) {
    value_text->update(config.value);
    value_slider->update(config.value);
  }
}

HueFText::HueFText(HueEffect* client, HueWindow* window, float* output, int x, int y, float min,
                   float max)
    : KT_TumbleTextBox(window, *output, min, max, x, y, kt_xs(60), 2),
      client(client),
      window(window),
      output(output),
      min(min),
      max(max) {
  set_increment(0.01f);
}

int HueFText::handle_event() {
  *output = (float)plugin_param_float_in_range(get_text(), min, max);
  if (slider) slider->update(*output);
  client->send_configure_change();
  return 1;
}

HueText::HueText(HueEffect* client, HueWindow* window, int x, int y)
    : HueFText(client, window, &client->config.hue, x, y, -180, 180) {}
SaturationText::SaturationText(HueEffect* client, HueWindow* window, int x, int y)
    : HueFText(client, window, &client->config.saturation, x, y, -100, 100) {}
ValueText::ValueText(HueEffect* client, HueWindow* window, int x, int y)
    : HueFText(client, window, &client->config.value, x, y, -100, 100) {}

HueFSlider::HueFSlider(HueEffect* client, HueWindow* window, HueFText* text, float* output, int x,
                       int y, float min, float max)
    : KT_FSlider(x, y, 0, kt_xs(200), kt_xs(200), min, max, *output, 0, nullptr),
      client(client),
      window(window),
      text(text),
      output(output) {
  enable_show_value(0);
}

int HueFSlider::handle_event() {
  *output = get_value();
  text->update(*output);
  client->send_configure_change();
  return 1;
}

HueSlider::HueSlider(HueEffect* client, HueWindow* window, HueFText* text, int x, int y)
    : HueFSlider(client, window, text, &client->config.hue, x, y, -180, 180) {}

SaturationSlider::SaturationSlider(HueEffect* client, HueWindow* window, HueFText* text, int x,
                                   int y)
    : HueFSlider(client, window, text, &client->config.saturation, x, y, -100, 100) {
  caption[0] = 0;
}

char* SaturationSlider::get_caption() {
  snprintf(caption, sizeof(caption), "%0.4f", (*output + 100) / 100);
  return caption;
}

ValueSlider::ValueSlider(HueEffect* client, HueWindow* window, HueFText* text, int x, int y)
    : HueFSlider(client, window, text, &client->config.value, x, y, -100, 100) {
  caption[0] = 0;
}

char* ValueSlider::get_caption() {
  snprintf(caption, sizeof(caption), "%0.4f", (*output + 100) / 100);
  return caption;
}

HueClr::HueClr(HueEffect* client, HueWindow* window, int x, int y, int which)
    : KT_Button(x, y, client->get_theme()->get_image_set("reset_button", 1)),
      client(client),
      window(window),
      which(which) {}

int HueClr::handle_event() {
  client->config.reset(which);
  window->update_gui(which);
  client->send_configure_change();
  return 1;
}

HueReset::HueReset(HueEffect* client, HueWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Reset"), nullptr, -1), client(client), window(window) {}

int HueReset::handle_event() {
  client->config.reset(0);
  window->update_gui(0);
  client->send_configure_change();
  return 1;
}
