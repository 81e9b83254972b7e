#include "gradewheels.h"

#include "colormodels.h"
#include "filexml.h"
#include "hsv.h"
#include "hsvvector.h"
#include "hsvvector256.h"
#include "hsvvector512.h"
#include "pixelmemo.h"
#include "pixelmemo256.h"
#include "pixelmemo512.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "saturate.h"
#include "units.h"
#include "vectorforms.h"
#include "vframe.h"
#include "yuv.h"
#include "floatpixels256.h"
#include "yuvvector256.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new GradewheelsMain(server);
}

// -- configuration ------------------------------------------------------------------------

GradewheelsConfig::GradewheelsConfig() {
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) hue_x[i] = hue_y[i] = value[i] = saturation[i] = 0;
}

void GradewheelsConfig::copy_from(GradewheelsConfig& that) {
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) {
    hue_x[i] = that.hue_x[i];
    hue_y[i] = that.hue_y[i];
    value[i] = that.value[i];
    saturation[i] = that.saturation[i];
  }
}

int GradewheelsConfig::equivalent(GradewheelsConfig& that) {
  auto near = [](float a, float b) { return fabs((double)a - (double)b) < 0.001; };
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++)
    if (!near(hue_x[i], that.hue_x[i]) || !near(hue_y[i], that.hue_y[i]) ||
        !near(value[i], that.value[i]) || !near(saturation[i], that.saturation[i]))
      return 0;
  return 1;
}

void GradewheelsConfig::interpolate(GradewheelsConfig& prev, GradewheelsConfig& next,
                                    int64 prev_frame, int64 next_frame, int64 current_frame) {
  const KeyframeWeights wt = keyframe_weights(prev_frame, next_frame, current_frame);
  auto mix = [&](float a, float b) { return (float)(a * wt.prev + b * wt.next); };
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) {
    hue_x[i] = mix(prev.hue_x[i], next.hue_x[i]);
    hue_y[i] = mix(prev.hue_y[i], next.hue_y[i]);
    value[i] = mix(prev.value[i], next.value[i]);
    saturation[i] = mix(prev.saturation[i], next.saturation[i]);
  }
}

void GradewheelsConfig::boundaries() {
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) {
    if (sqrtf(hue_x[i] * hue_x[i] + hue_y[i] * hue_y[i]) > 1) {
      const float angle = atan2f(hue_x[i], hue_y[i]);
      hue_x[i] = sinf(angle);
      hue_y[i] = cosf(angle);
    }
  }
}

void GradewheelsConfig::copy_to_all(int range) {
  if (range < 0 || range >= GRADEWHEELS_SECTIONS) return;
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) {
    hue_x[i] = hue_x[range];
    hue_y[i] = hue_y[range];
    value[i] = value[range];
    saturation[i] = saturation[range];
  }
}

// -- the client ---------------------------------------------------------------------------

GradewheelsMain::GradewheelsMain(PluginServer* server) : PluginVClient(server) {}

GradewheelsMain::~GradewheelsMain() {
  drop_native_panel();
  delete engine;
}

int GradewheelsMain::is_realtime() { return 1; }
const char* GradewheelsMain::plugin_title() { return N_("Color 3 Way"); }
int GradewheelsMain::has_native_panel() {
  return getenv("NRV_GRADEWHEELS_LEGACY_WINDOW") ? 0 : 1;
}

PluginClientWindow* GradewheelsMain::new_window() { return new GradewheelsWindow(this); }

GradewheelsWindow* GradewheelsMain::get_window() {
  return thread && thread->window ? static_cast<GradewheelsWindow*>(thread->window) : nullptr;
}

void GradewheelsMain::update_gui() {
  if (update_panel_from_playhead()) return;
  // The panel is in use but closed: nothing to refresh.
  if (has_native_panel()) return;
  GradewheelsWindow* window = get_window();
  if (!window) return;
  load_configuration();
  window->lock_window("GradewheelsMain::update_gui");
  window->update();
  window->unlock_window();
}

void GradewheelsMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("GRADEWHEELS");
  char name[32];
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) {
    snprintf(name, sizeof(name), "HUE_X_%d", i);
    output.tag.set_property(name, config.hue_x[i]);
    snprintf(name, sizeof(name), "HUE_Y_%d", i);
    output.tag.set_property(name, config.hue_y[i]);
    snprintf(name, sizeof(name), "VALUE_%d", i);
    output.tag.set_property(name, config.value[i]);
    snprintf(name, sizeof(name), "SATURATION_%d", i);
    output.tag.set_property(name, config.saturation[i]);
    if (is_defaults()) {
      snprintf(name, sizeof(name), "COPY_TO_ALL_%d", i);
      output.tag.set_property(name, copy_to_all_flag[i]);
    }
  }
  if (is_defaults()) {
    output.tag.set_property("W", w);
    output.tag.set_property("H", h);
  }
  output.append_tag();
  output.tag.set_title("/GRADEWHEELS");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void GradewheelsMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  char name[32];
  while (!input.read_tag()) {
    if (!input.tag.title_is("GRADEWHEELS")) continue;
    for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) {
      snprintf(name, sizeof(name), "HUE_X_%d", i);
      config.hue_x[i] = input.tag.get_property(name, config.hue_x[i]);
      snprintf(name, sizeof(name), "HUE_Y_%d", i);
      config.hue_y[i] = input.tag.get_property(name, config.hue_y[i]);
      snprintf(name, sizeof(name), "VALUE_%d", i);
      config.value[i] = input.tag.get_property(name, config.value[i]);
      snprintf(name, sizeof(name), "SATURATION_%d", i);
      config.saturation[i] = input.tag.get_property(name, config.saturation[i]);
      if (is_defaults()) {
        snprintf(name, sizeof(name), "COPY_TO_ALL_%d", i);
        copy_to_all_flag[i] = input.tag.get_property(name, copy_to_all_flag[i]);
      }
    }
    if (is_defaults()) {
      w = input.tag.get_property("W", w);
      h = input.tag.get_property("H", h);
    }
  }
}

int GradewheelsMain::load_configuration() {
  GradewheelsConfig old_config;
  old_config.copy_from(config);
  KeyFrame* prev_keyframe = get_prev_keyframe(get_source_position(), 1);
  int64 prev_position = edl_to_local(prev_keyframe->position);
  read_data(prev_keyframe);
  GradewheelsConfig prev_config;
  prev_config.copy_from(config);
  KeyFrame* next_keyframe = get_next_keyframe(get_source_position(), 1);
  if (next_keyframe) {
    int64 next_position = edl_to_local(next_keyframe->position);
    read_data(next_keyframe);
    GradewheelsConfig next_config;
    next_config.copy_from(config);
    const int64 current = get_source_position();
    if (next_position == prev_position) {
      prev_position = current;
      next_position = current + 1;
    }
    config.interpolate(prev_config, next_config, prev_position, next_position, current);
  }
  return !config.equivalent(old_config);
}

// -- colour -------------------------------------------------------------------------------

void GradewheelsMain::calculate_factors(float* red, float* green, float* blue, float x, float y) {
  const double k = 0.7071065623731627;
  *red = 1 - sqrtf(x * x + (y + 1) * (y + 1));
  *green = 1 - (float)sqrt((x + k) * (x + k) + (y - k) * (y - k));
  *blue = 1 - (float)sqrt((x - k) * (x - k) + (y - k) * (y - k));
}

void GradewheelsMain::calculate_factors(float* red, float* green, float* blue, int range) {
  calculate_factors(red, green, blue, config.hue_x[range], config.hue_y[range]);
}

double GradewheelsMain::midtone_weight(float level, float m) {
  // The weight is 0 at both ends and has its poles just outside 0..1, so
  // levels past the ends (float frames) are weighed as the ends.
  const double u = level > 1 ? 1.0 : (level > 0 ? (double)level : 0.0);
  if (m > 0) return (1.0 / 9 - 1 / ((u * 0.03125 + 0.00390625) * 256)) / (8.0 / 9) + 1 - u;
  return (1 / (((u - 1) * 0.03125 - 0.00390625) * 256) + 1.0 / 9) / (8.0 / 9) + ((u - 1) + 1);
}

float GradewheelsMain::apply_ranges(float u, float shadows, float midtones, float highlights) {
  const double sum = midtones * midtone_weight(u, midtones) + (double)shadows * (1 - (double)u) +
                     (double)(highlights * u) + u;
  const float out = (float)sum;
  if (!(out > 0)) return 0;
  return out > 1 ? 1 : out;
}

namespace {

struct Factors {
  float red[GRADEWHEELS_SECTIONS], green[GRADEWHEELS_SECTIONS], blue[GRADEWHEELS_SECTIONS];
  float value[GRADEWHEELS_SECTIONS], saturation[GRADEWHEELS_SECTIONS];
};

// What the results of 8-bit pixels hang on: the amounts and whether the
// pixels are YUV (the results of RGB and RGBA are the same, and so are
// those of YUV and YUVA).
struct GradeMemoKey {
  Factors factors;
  int yuv;
};

void correct(const Factors& f, float& r, float& g, float& b) {
  r = GradewheelsMain::apply_ranges(r, f.red[0], f.red[1], f.red[2]);
  g = GradewheelsMain::apply_ranges(g, f.green[0], f.green[1], f.green[2]);
  b = GradewheelsMain::apply_ranges(b, f.blue[0], f.blue[1], f.blue[2]);
  float h, s, v;
  HSV::rgb_to_hsv(r, g, b, h, s, v);
  s = GradewheelsMain::apply_ranges(s, f.saturation[0], f.saturation[1], f.saturation[2]);
  v = GradewheelsMain::apply_ranges(v, f.value[0], f.value[1], f.value[2]);
  HSV::hsv_to_rgb(r, g, b, h, s, v);
}

// The plain form, from column x1 on.
template <typename M>
void correct_rows(const Factors& f, VFrame* frame, int row1, int row2, int x1 = 0) {
  using T = typename M::type;
  const int w = frame->get_w();
  const YUV& yuv = YUV::yuv;
  for (int y = row1; y < row2; y++) {
    T* p = reinterpret_cast<T*>(frame->get_rows()[y]) + x1 * M::components;
    for (int x = x1; x < w; x++, p += M::components) {
      float r, g, b;
      if constexpr (M::is_float) {
        r = p[0], g = p[1], b = p[2];
        correct(f, r, g, b);
        p[0] = r, p[1] = g, p[2] = b;
      } else if constexpr (M::is_yuv) {
        int ir, ig, ib, yy, u, v;
        if constexpr (sizeof(T) == 1) {
          yuv.yuv_to_rgb_8(ir, ig, ib, p[0], p[1], p[2]);
          r = ir * (1.0f / 255), g = ig * (1.0f / 255), b = ib * (1.0f / 255);
          correct(f, r, g, b);
          yuv.rgb_to_yuv_8(limit_to(r * 256, 255), limit_to(g * 256, 255), limit_to(b * 256, 255),
                           yy, u, v);
        } else {
          yuv.yuv_to_rgb_16(ir, ig, ib, p[0], p[1], p[2]);
          r = ir * (1.0f / 65535), g = ig * (1.0f / 65535), b = ib * (1.0f / 65535);
          correct(f, r, g, b);
          yuv.rgb_to_yuv_16(limit_to(r * 65536, 65535), limit_to(g * 65536, 65535),
                            limit_to(b * 65536, 65535), yy, u, v);
        }
        p[0] = (T)yy, p[1] = (T)u, p[2] = (T)v;
      } else {
        const float max = (float)M::max;
        r = p[0] / max, g = p[1] / max, b = p[2] / max;
        correct(f, r, g, b);
        p[0] = (T)limit_to(std::min(std::max(r, 0.0f), 1.0f) * max, M::max);
        p[1] = (T)limit_to(std::min(std::max(g, 0.0f), 1.0f) * max, M::max);
        p[2] = (T)limit_to(std::min(std::max(b, 0.0f), 1.0f) * max, M::max);
      }
    }
  }
}

// -- the fast forms -----------------------------------------------------------------------
//
// The forms below give correct_rows' results bit for bit; correct_rows stays as the plain
// form of the arithmetic (use_vector 0).  Two facts let them leave work out:
// - A midtones amount of 0 makes its term a zero: the weight is finite, its level being
//   held to 0..1.  A zero term changes the sum at most by the sign of a zero sum, and any
//   zero sum gives 0.  So the weight is only worked out for amounts that are not 0.
// - The levels that reach the saturation and value steps lie within 0..1 and are numbers
//   (the first step holds them there, and so does the HSV conversion of such levels): with
//   all three amounts 0 those steps give them back as they are.
// For 8-bit frames the first step and the value step are looked up in tables of the
// steps' own results, made again only when the amounts change (tables_of): each
// channel's corrected level depends on its component alone, and the value is one of the
// three corrected levels, so its result is the value table's entry for that channel and
// component.

// One range application prepared for its three amounts.
struct Terms {
  float shadows = 0, midtones = 0, highlights = 0;
  bool weighted = false;  // the midtones amount is not 0
  bool identity = true;   // all three amounts are 0
  // The midtones amount alone is not 0 (see apply16).
  bool midtones_only = false;
  // The amounts in double, as the sums take them.
  double shadows_d = 0, midtones_d = 0;
  Terms() = default;
  Terms(float s, float m, float h)
      : shadows(s), midtones(m), highlights(h), weighted(m != 0), identity(s == 0 && m == 0 && h == 0),
        midtones_only(s == 0 && m != 0 && h == 0), shadows_d(s), midtones_d(m) {}
};

// apply_ranges with the weight left out where its amount is 0.
inline float apply_terms(float u, const Terms& t) {
  const double weighted = t.weighted ? t.midtones * GradewheelsMain::midtone_weight(u, t.midtones) : 0.0;
  const double sum = weighted + (double)t.shadows * (1 - (double)u) + (double)(t.highlights * u) + u;
  const float out = (float)sum;
  if (!(out > 0)) return 0;
  return out > 1 ? 1 : out;
}

struct FrameTerms {
  Terms channel[3], saturation, value;
  explicit FrameTerms(const Factors& f)
      : channel{Terms(f.red[0], f.red[1], f.red[2]), Terms(f.green[0], f.green[1], f.green[2]),
                Terms(f.blue[0], f.blue[1], f.blue[2])},
        saturation(f.saturation[0], f.saturation[1], f.saturation[2]),
        value(f.value[0], f.value[1], f.value[2]) {}
};

// correct() through the prepared terms.
inline void correct_terms(const FrameTerms& t, float& r, float& g, float& b) {
  r = apply_terms(r, t.channel[0]);
  g = apply_terms(g, t.channel[1]);
  b = apply_terms(b, t.channel[2]);
  float h, s, v;
  HSV::rgb_to_hsv(r, g, b, h, s, v);
  if (!t.saturation.identity) s = apply_terms(s, t.saturation);
  if (!t.value.identity) v = apply_terms(v, t.value);
  HSV::hsv_to_rgb(r, g, b, h, s, v);
}

// The tables of an 8-bit model: level(c)[k] is the first step's result for channel c
// (red, green, blue) at component k, value(c)[k] the value step's result for that level.
// Each table runs on by `margin` entries at both ends with the entries of components 0
// and 255: the 512-bit YUV form looks up R, G and B that its conversion has not held to
// 0 .. 255 (within -margin .. 255 + margin).
struct LevelTables {
  static constexpr int margin = 256, span = 256 + 2 * margin;
  alignas(64) float levels[3][span];
  alignas(64) float values[3][span];
  // Every level is 0 or lies within 2^-60 .. 1.  Two such levels that differ, differ by
  // 2^-83 or more, which the span of three levels (at most 1) divides into a quotient of
  // as much, so that every hue rgb_to_hsv makes of them is 0 or lies within 2^-77 ..
  // 360: hsvvector512::normal_hues, which hsv_to_rgb_within<true> takes.
  bool normal = false;
  const float* level(int c) const { return levels[c] + margin; }
  const float* value(int c) const { return values[c] + margin; }
};

template <typename M>
void fill_tables(const Factors& f, LevelTables& t) {
  const float* factors[3] = {f.red, f.green, f.blue};
  constexpr int margin = LevelTables::margin;
  for (int c = 0; c < 3; c++) {
    float* level = t.levels[c] + margin;
    float* value = t.values[c] + margin;
    for (int k = 0; k < 256; k++) {
      // The level of component k as correct_rows makes it in this model.
      const float u = M::is_yuv ? k * (1.0f / 255) : k / (float)M::max;
      level[k] = GradewheelsMain::apply_ranges(u, factors[c][0], factors[c][1], factors[c][2]);
      value[k] = GradewheelsMain::apply_ranges(level[k], f.value[0], f.value[1], f.value[2]);
    }
    for (int k = 1; k <= margin; k++) {
      level[-k] = level[0], value[-k] = value[0];
      level[255 + k] = level[255], value[255 + k] = value[255];
    }
  }
  t.normal = true;
  for (int c = 0; c < 3; c++)
    for (int k = 0; k < 256; k++) {
      const float u = t.level(c)[k];
      if (!(u == 0 || (u >= 0x1p-60f && u <= 1))) t.normal = false;
    }
}

// The tables of the amounts f in model M: those this thread made last, made again only
// when the amounts change (bit for bit).  They are a function of the amounts and the
// model alone, so that the packages of a frame, and the frames of a steady setting, share
// them.
template <typename M>
const LevelTables& tables_of(const Factors& f) {
  struct Made {
    bool made = false;
    Factors factors;
    LevelTables tables;
  };
  thread_local Made last;
  if (!last.made || std::memcmp(&last.factors, &f, sizeof f) != 0) {
    fill_tables<M>(f, last.tables);
    last.factors = f;
    last.made = true;
  }
  return last.tables;
}

// correct() of the 8-bit components kr, kg, kb through the tables.
inline void correct_levels(const LevelTables& t, const FrameTerms& terms, int kr, int kg, int kb, float& r,
                           float& g, float& b) {
  r = t.level(0)[kr], g = t.level(1)[kg], b = t.level(2)[kb];
  float h, s, v;
  HSV::rgb_to_hsv(r, g, b, h, s, v);
  if (!terms.saturation.identity) s = apply_terms(s, terms.saturation);
  // v is the largest of the three levels.
  v = v == r ? t.value(0)[kr] : (v == g ? t.value(1)[kg] : t.value(2)[kb]);
  HSV::hsv_to_rgb(r, g, b, h, s, v);
}

// The four-pixel forms, in 128-bit registers (the processor's baseline): the same
// operations as the per-pixel forms, the range applications in doubles two to a register
// with their divisions as they stand.

template <bool Rising>
inline __m128d weight2(__m128d u) {
  const __m128d ninth = _mm_set1_pd(1.0 / 9), eight_ninths = _mm_set1_pd(8.0 / 9);
  const __m128d one = _mm_set1_pd(1.0), step = _mm_set1_pd(0.03125);
  const __m128d offset = _mm_set1_pd(0.00390625), scale = _mm_set1_pd(256);
  if constexpr (Rising) {
    const __m128d d = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(u, step), offset), scale);
    const __m128d x = _mm_sub_pd(ninth, _mm_div_pd(one, d));
    return _mm_sub_pd(_mm_add_pd(_mm_div_pd(x, eight_ninths), one), u);
  } else {
    const __m128d less = _mm_sub_pd(u, one);
    const __m128d d = _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(less, step), offset), scale);
    const __m128d x = _mm_add_pd(_mm_div_pd(one, d), ninth);
    return _mm_add_pd(_mm_div_pd(x, eight_ninths), _mm_add_pd(less, one));
  }
}

inline __m128d sum2(__m128d u, __m128d held, __m128d highlights, const Terms& t) {
  __m128d sum = _mm_mul_pd(_mm_set1_pd(t.shadows), _mm_sub_pd(_mm_set1_pd(1.0), u));
  if (t.weighted) {
    const __m128d w = t.midtones > 0 ? weight2<true>(held) : weight2<false>(held);
    sum = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(t.midtones), w), sum);
  }
  return _mm_add_pd(_mm_add_pd(sum, highlights), u);
}

// apply_terms of four levels.
inline __m128 apply4(__m128 u, const Terms& t) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  // maxps gives its second operand unless the first is greater (NaN too), minps likewise.
  const __m128 held = _mm_min_ps(_mm_max_ps(u, zero), one);
  const __m128 highlights = _mm_mul_ps(_mm_set1_ps(t.highlights), u);
  const __m128 low = _mm_cvtpd_ps(sum2(_mm_cvtps_pd(u), _mm_cvtps_pd(held), _mm_cvtps_pd(highlights), t));
  const __m128 high = _mm_cvtpd_ps(sum2(_mm_cvtps_pd(_mm_movehl_ps(u, u)), _mm_cvtps_pd(_mm_movehl_ps(held, held)),
                                        _mm_cvtps_pd(_mm_movehl_ps(highlights, highlights)), t));
  return _mm_min_ps(_mm_max_ps(_mm_movelh_ps(low, high), zero), one);
}

// correct_terms of four pixels.
inline void correct4(__m128& r, __m128& g, __m128& b, const FrameTerms& t) {
  r = apply4(r, t.channel[0]);
  g = apply4(g, t.channel[1]);
  b = apply4(b, t.channel[2]);
  __m128 h, s, v;
  hsvvector::rgb_to_hsv(r, g, b, h, s, v);
  if (!t.saturation.identity) s = apply4(s, t.saturation);
  if (!t.value.identity) v = apply4(v, t.value);
  hsvvector::hsv_to_rgb(r, g, b, h, s, v);
}

template <int N>
inline void correct_float4(float* p, const FrameTerms& t) {
  __m128 r = _mm_setr_ps(p[0], p[N], p[2 * N], p[3 * N]);
  __m128 g = _mm_setr_ps(p[1], p[N + 1], p[2 * N + 1], p[3 * N + 1]);
  __m128 b = _mm_setr_ps(p[2], p[N + 2], p[2 * N + 2], p[3 * N + 2]);
  correct4(r, g, b, t);
  alignas(16) float rs[4], gs[4], bs[4];
  _mm_store_ps(rs, r), _mm_store_ps(gs, g), _mm_store_ps(bs, b);
  for (int k = 0; k < 4; k++) p[k * N] = rs[k], p[k * N + 1] = gs[k], p[k * N + 2] = bs[k];
}

// 16-bit models go sixteen pixels at a time through the correction of their levels in
// registers, their levels made and stored pixel by pixel as correct_rows makes and stores
// them.
template <typename M>
inline void load_levels16(const typename M::type* p, float* r, float* g, float* b) {
  constexpr int N = M::components;
  for (int k = 0; k < 16; k++, p += N) {
    if constexpr (M::is_yuv) {
      int ir, ig, ib;
      YUV::yuv.yuv_to_rgb_16(ir, ig, ib, p[0], p[1], p[2]);
      r[k] = ir * (1.0f / 65535), g[k] = ig * (1.0f / 65535), b[k] = ib * (1.0f / 65535);
    } else {
      const float max = (float)M::max;
      r[k] = p[0] / max, g[k] = p[1] / max, b[k] = p[2] / max;
    }
  }
}

template <typename M>
inline void store_levels16(typename M::type* p, const float* r, const float* g, const float* b) {
  using T = typename M::type;
  constexpr int N = M::components;
  for (int k = 0; k < 16; k++, p += N) {
    if constexpr (M::is_yuv) {
      int yy, u, v;
      YUV::yuv.rgb_to_yuv_16(limit_to(r[k] * 65536, 65535), limit_to(g[k] * 65536, 65535),
                             limit_to(b[k] * 65536, 65535), yy, u, v);
      p[0] = (T)yy, p[1] = (T)u, p[2] = (T)v;
    } else {
      const float max = (float)M::max;
      p[0] = (T)limit_to(std::min(std::max(r[k], 0.0f), 1.0f) * max, M::max);
      p[1] = (T)limit_to(std::min(std::max(g[k], 0.0f), 1.0f) * max, M::max);
      p[2] = (T)limit_to(std::min(std::max(b[k], 0.0f), 1.0f) * max, M::max);
    }
  }
}

inline void correct_levels4x4(float* r, float* g, float* b, const FrameTerms& t) {
  for (int k = 0; k < 16; k += 4) {
    __m128 vr = _mm_load_ps(r + k), vg = _mm_load_ps(g + k), vb = _mm_load_ps(b + k);
    correct4(vr, vg, vb, t);
    _mm_store_ps(r + k, vr), _mm_store_ps(g + k, vg), _mm_store_ps(b + k, vb);
  }
}

// vec: the 8-bit YUV conversion of YUV frames (exact).
template <int N, bool Yuv>
inline void correct_bytes4(uint8_t* p, const LevelTables& t, const FrameTerms& terms, const YUVVector* vec) {
  alignas(16) int kr[4], kg[4], kb[4];
  if constexpr (Yuv) {
    __m128i a = _mm_setr_epi32(p[0], p[N], p[2 * N], p[3 * N]);
    __m128i c = _mm_setr_epi32(p[1], p[N + 1], p[2 * N + 1], p[3 * N + 1]);
    __m128i d = _mm_setr_epi32(p[2], p[N + 2], p[2 * N + 2], p[3 * N + 2]);
    vec->yuv_to_rgb(a, c, d, a, c, d);
    _mm_store_si128((__m128i*)kr, a), _mm_store_si128((__m128i*)kg, c), _mm_store_si128((__m128i*)kb, d);
  } else {
    for (int k = 0; k < 4; k++) kr[k] = p[k * N], kg[k] = p[k * N + 1], kb[k] = p[k * N + 2];
  }
  __m128 r = _mm_setr_ps(t.level(0)[kr[0]], t.level(0)[kr[1]], t.level(0)[kr[2]], t.level(0)[kr[3]]);
  __m128 g = _mm_setr_ps(t.level(1)[kg[0]], t.level(1)[kg[1]], t.level(1)[kg[2]], t.level(1)[kg[3]]);
  __m128 b = _mm_setr_ps(t.level(2)[kb[0]], t.level(2)[kb[1]], t.level(2)[kb[2]], t.level(2)[kb[3]]);
  __m128 h, s, v;
  hsvvector::rgb_to_hsv(r, g, b, h, s, v);
  if (!terms.saturation.identity) s = apply4(s, terms.saturation);
  if (!terms.value.identity) {
    // v is the largest of the three levels: its result is that channel's entry.
    alignas(16) float rs[4], gs[4], vs[4];
    _mm_store_ps(rs, r), _mm_store_ps(gs, g), _mm_store_ps(vs, v);
    for (int k = 0; k < 4; k++)
      vs[k] = vs[k] == rs[k] ? t.value(0)[kr[k]] : (vs[k] == gs[k] ? t.value(1)[kg[k]] : t.value(2)[kb[k]]);
    v = _mm_load_ps(vs);
  }
  hsvvector::hsv_to_rgb(r, g, b, h, s, v);
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  r = _mm_min_ps(_mm_max_ps(r, zero), one);
  g = _mm_min_ps(_mm_max_ps(g, zero), one);
  b = _mm_min_ps(_mm_max_ps(b, zero), one);
  __m128i a, c, d;
  if constexpr (Yuv) {
    // limit_to(x 256, 255)
    const __m128 by = _mm_set1_ps(256.0f), top = _mm_set1_ps(255.0f);
    vec->rgb_to_yuv(_mm_cvttps_epi32(_mm_min_ps(_mm_mul_ps(r, by), top)),
                    _mm_cvttps_epi32(_mm_min_ps(_mm_mul_ps(g, by), top)),
                    _mm_cvttps_epi32(_mm_min_ps(_mm_mul_ps(b, by), top)), a, c, d);
  } else {
    const __m128 by = _mm_set1_ps(255.0f);
    a = _mm_cvttps_epi32(_mm_mul_ps(r, by));
    c = _mm_cvttps_epi32(_mm_mul_ps(g, by));
    d = _mm_cvttps_epi32(_mm_mul_ps(b, by));
  }
  _mm_store_si128((__m128i*)kr, a), _mm_store_si128((__m128i*)kg, c), _mm_store_si128((__m128i*)kb, d);
  for (int k = 0; k < 4; k++)
    p[k * N] = (uint8_t)kr[k], p[k * N + 1] = (uint8_t)kg[k], p[k * N + 2] = (uint8_t)kb[k];
}

#ifdef NRV_HAVE_AVX512_PATHS
// The row loops below have everything they call inlined: left to itself the compiler
// keeps the HSV conversions as calls, their registers passed through memory.
#define GRADEWHEELS_FLAT __attribute__((flatten))

// Sixteen pixels a step in 512-bit registers where the processor has AVX-512: 8-bit RGB,
// RGBA, YUV and YUVA, float RGB and RGBA.  The range applications run in doubles, eight
// to a register, in the operations of apply_ranges and midtone_weight.

// 1 / d for d of magnitude 1 .. 9, correctly rounded as the division is: the processor's
// estimate (within 2^-14) by two Newton steps to within an ulp or so, then mended by one
// step on the remainder 1 - d y, which the fused product gives exactly.
NRV_AVX512 inline __m512d reciprocal8(__m512d d) {
  const __m512d one = _mm512_set1_pd(1.0);
  __m512d y = _mm512_rcp14_pd(d);
  y = _mm512_fmadd_pd(y, _mm512_fnmadd_pd(d, y, one), y);
  y = _mm512_fmadd_pd(y, _mm512_fnmadd_pd(d, y, one), y);
  return _mm512_fmadd_pd(y, _mm512_fnmadd_pd(d, y, one), y);
}

// x / (8/9), correctly rounded: the product with the double nearest the reciprocal,
// mended once by the remainder x - (8/9) q (exact in a fused step).
NRV_AVX512 inline __m512d by_eight_ninths(__m512d x) {
  const __m512d d = _mm512_set1_pd(8.0 / 9), y = _mm512_set1_pd(1.0 / (8.0 / 9));
  const __m512d q = _mm512_mul_pd(x, y);
  return _mm512_fmadd_pd(_mm512_fnmadd_pd(q, d, x), y, q);
}

// midtone_weight of eight levels already held to 0..1.  Its two divisions are formed as
// above (with Divide the reciprocal is the divider's quotient itself); both give the
// quotient for every level (gradewheels_test tries them).  The
// products by the powers of two 0.03125 and 256 are exact, so that the divisor
// (u 0.03125 + 0.00390625) 256 is 8 u + 1 rounded once, one fused step (and likewise
// 8 (u - 1) - 1 for the other form).
template <bool Rising, bool Divide = false>
NRV_AVX512 inline __m512d weight8(__m512d u) {
  const __m512d ninth = _mm512_set1_pd(1.0 / 9), one = _mm512_set1_pd(1.0), eight = _mm512_set1_pd(8.0);
  if constexpr (Rising) {
    // (1/9 - 1/((u 0.03125 + 0.00390625) 256)) / (8/9) + 1 - u
    const __m512d d = _mm512_fmadd_pd(u, eight, one);
    const __m512d x = _mm512_sub_pd(ninth, Divide ? _mm512_div_pd(one, d) : reciprocal8(d));
    return _mm512_sub_pd(_mm512_add_pd(by_eight_ninths(x), one), u);
  } else {
    // (1/(((u - 1) 0.03125 - 0.00390625) 256) + 1/9) / (8/9) + ((u - 1) + 1)
    const __m512d less = _mm512_sub_pd(u, one);
    const __m512d d = _mm512_fmsub_pd(less, eight, one);
    const __m512d x = _mm512_add_pd(Divide ? _mm512_div_pd(one, d) : reciprocal8(d), ninth);
    return _mm512_add_pd(by_eight_ninths(x), _mm512_add_pd(less, one));
  }
}

// midtone_weight of sixteen levels into w.
template <bool Divide>
NRV_AVX512 void weights16(const float* levels, double* w, bool rising) {
  const __m512 u = _mm512_min_ps(_mm512_max_ps(_mm512_loadu_ps(levels), _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
  const __m512d low = _mm512_cvtps_pd(_mm512_castps512_ps256(u)), high = _mm512_cvtps_pd(_mm512_extractf32x8_ps(u, 1));
  _mm512_storeu_pd(w, rising ? weight8<true, Divide>(low) : weight8<false, Divide>(low));
  _mm512_storeu_pd(w + 8, rising ? weight8<true, Divide>(high) : weight8<false, Divide>(high));
}

// apply_terms of eight levels u (their float products with the highlights amount beside
// them), before the conversion to float.  Within: the levels lie within 0 .. 1 already
// (and are numbers), so that holding them gives them back.
template <bool Within = false, bool Divide = false>
NRV_AVX512 inline __m512d sum8(__m512d u, __m512d highlights, const Terms& t) {
  const __m512d one = _mm512_set1_pd(1.0);
  __m512d sum = _mm512_mul_pd(_mm512_set1_pd(t.shadows_d), _mm512_sub_pd(one, u));
  if (t.weighted) {
    // The weight's level held to 0 .. 1 (a float that is one of the ends or u itself):
    // level > 1 ? 1 : (level > 0 ? level : 0).  vmaxpd gives its second operand unless
    // the first is greater (NaN too), vminpd likewise.
    const __m512d held = Within ? u : _mm512_min_pd(_mm512_max_pd(u, _mm512_setzero_pd()), one);
    const __m512d w = t.midtones > 0 ? weight8<true, Divide>(held) : weight8<false, Divide>(held);
    sum = _mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(t.midtones_d), w), sum);
  }
  return _mm512_add_pd(_mm512_add_pd(sum, highlights), u);
}

// The same with the midtones amount m alone not 0: the weighted term plus the level.
template <bool Rising, bool Within = false, bool Divide = false>
NRV_AVX512 inline __m512d midtones_sum8(__m512d u, __m512d m) {
  const __m512d held = Within ? u : _mm512_min_pd(_mm512_max_pd(u, _mm512_setzero_pd()), _mm512_set1_pd(1.0));
  return _mm512_add_pd(_mm512_mul_pd(m, weight8<Rising, Divide>(held)), u);
}

// The low and high eight of sixteen levels in doubles, and back.
NRV_AVX512 inline __m512d low8(__m512 u) { return _mm512_cvtps_pd(_mm512_castps512_ps256(u)); }
NRV_AVX512 inline __m512d high8(__m512 u) { return _mm512_cvtps_pd(_mm512_extractf32x8_ps(u, 1)); }
NRV_AVX512 inline __m512 floats16(__m512d low, __m512d high) {
  return _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(low)), _mm512_cvtpd_ps(high), 1);
}

// apply_terms of sixteen levels.  With the midtones amount alone not 0, the shadows and
// highlights terms are left out: for a finite level each is a zero, and a zero changes
// the sum at most by the sign of a zero sum, which gives 0 as any zero sum does; an
// infinite level makes them no number, and with them the sum, which gives 0.  Alone
// false keeps to the full sum (the 8-bit forms' saturation step, which runs faster
// without the choice).  Within: the levels lie within 0 .. 1 (the saturation and the
// value of corrected levels), where holding them changes nothing and none is infinite.
template <bool Alone = true, bool Within = false, bool Divide = false>
NRV_AVX512 inline __m512 apply16(__m512 u, const Terms& t) {
  __m512 out;
  if (Alone && t.midtones_only) {
    const __m512d m = _mm512_set1_pd(t.midtones_d);
    if (t.midtones > 0)
      out = floats16(midtones_sum8<true, Within, Divide>(low8(u), m), midtones_sum8<true, Within, Divide>(high8(u), m));
    else
      out = floats16(midtones_sum8<false, Within, Divide>(low8(u), m), midtones_sum8<false, Within, Divide>(high8(u), m));
    // Positive and negative infinity.
    if (!Within) out = _mm512_mask_mov_ps(out, _mm512_fpclass_ps_mask(u, 0x18), _mm512_setzero_ps());
  } else {
    const __m512 highlights = _mm512_mul_ps(_mm512_set1_ps(t.highlights), u);
    out = floats16(sum8<Within, Divide>(low8(u), low8(highlights), t),
                   sum8<Within, Divide>(high8(u), high8(highlights), t));
  }
  // !(out > 0) ? 0 : (out > 1 ? 1 : out)
  return _mm512_min_ps(_mm512_max_ps(out, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
}

// The saturation step (Alone as apply16 takes it) and the way back to RGB.  Normal:
// the hues are all normal_hues (of levels from tables that are LevelTables::normal).
template <bool Alone = true, bool Normal = false>
NRV_AVX512 inline void hsv_steps16(__m512& r, __m512& g, __m512& b, __m512 h, __m512 s, __m512 v,
                                   const FrameTerms& t) {
  if (!t.saturation.identity) s = apply16<Alone, true>(s, t.saturation);
  // The hue lies within 0 .. 360, and saturation and value within 0 .. 1.
  hsvvector512::hsv_to_rgb_within<Normal>(r, g, b, h, s, v);
}

// correct_terms of sixteen pixels.
NRV_AVX512 inline void correct16(__m512& r, __m512& g, __m512& b, const FrameTerms& t) {
  r = apply16(r, t.channel[0]);
  g = apply16(g, t.channel[1]);
  b = apply16(b, t.channel[2]);
  __m512 h, s, v;
  hsvvector512::rgb_to_hsv(r, g, b, h, s, v);
  if (!t.value.identity) v = apply16<true, true>(v, t.value);
  hsv_steps16(r, g, b, h, s, v, t);
}

// correct16 of Q sets of sixteen pixels, each step for all sets before the next: the
// steps are long chains of dependent operations (above all the range applications'
// reciprocals), which in this order overlap from set to set.  The red levels' weights
// take their reciprocals from the divider (Divide), which is otherwise idle but for the
// two divisions of the HSV conversion, and the others by Newton steps, which keep the
// other units busy.
template <int Q>
NRV_AVX512 inline void correct16_sets(__m512 (&r)[Q], __m512 (&g)[Q], __m512 (&b)[Q], const FrameTerms& t) {
  __m512 h[Q], s[Q], v[Q];
  for (int q = 0; q < Q; q++) {
    r[q] = apply16<true, false, true>(r[q], t.channel[0]);
    g[q] = apply16(g[q], t.channel[1]);
    b[q] = apply16(b[q], t.channel[2]);
  }
  for (int q = 0; q < Q; q++) hsvvector512::rgb_to_hsv(r[q], g[q], b[q], h[q], s[q], v[q]);
  if (!t.value.identity)
    for (int q = 0; q < Q; q++) v[q] = apply16<true, true>(v[q], t.value);
  for (int q = 0; q < Q; q++) hsv_steps16(r[q], g[q], b[q], h[q], s[q], v[q], t);
}

// correct16 of sixteen pixels whose components are all 8-bit codes (a frame converted
// from 8 bits: each the float (float)k / 255 of its code k), through the tables of the
// 8-bit RGB models, which hold the first step and the value step of those very floats
// (see correct_bytes16).
template <bool Normal>
NRV_AVX512 inline void correct_codes16(__m512i kr, __m512i kg, __m512i kb, __m512& r, __m512& g, __m512& b,
                                       const LevelTables& tables, const FrameTerms& t) {
  r = _mm512_i32gather_ps(kr, tables.level(0), 4);
  g = _mm512_i32gather_ps(kg, tables.level(1), 4);
  b = _mm512_i32gather_ps(kb, tables.level(2), 4);
  __m512 h, s, v;
  hsvvector512::rgb_to_hsv(r, g, b, h, s, v);
  if (!t.value.identity) {
    const __m512i green_at = _mm512_set1_epi32(LevelTables::span), blue_at = _mm512_set1_epi32(2 * LevelTables::span);
    const __mmask16 red = _mm512_cmp_ps_mask(r, v, _CMP_EQ_OQ), green = _mm512_cmp_ps_mask(g, v, _CMP_EQ_OQ);
    const __m512i at = _mm512_mask_blend_epi32(green, _mm512_add_epi32(kb, blue_at), _mm512_add_epi32(kg, green_at));
    v = _mm512_i32gather_ps(_mm512_mask_blend_epi32(red, at, kr), tables.value(0), 4);
  }
  hsv_steps16<false, Normal>(r, g, b, h, s, v, t);
}

// Whether sixteen pixels' R, G and B are all 8-bit codes, and their codes.
NRV_AVX512 inline bool codes_of16(__m512 r, __m512 g, __m512 b, __m512i& kr, __m512i& kg, __m512i& kb) {
  return (hsvvector512::unit8_codes(r, kr) & hsvvector512::unit8_codes(g, kg) & hsvvector512::unit8_codes(b, kb)) ==
         0xffff;
}

// The stores may alias anything, so the loop works on its own copy of the terms, which
// keeps their fields out of memory.  Sixty-four pixels a step as four sets of sixteen,
// then sixteen a step; sets whose components are all 8-bit codes go through the tables
// (codes: those of the 8-bit RGB models).
template <int N, bool Normal>
NRV_AVX512 GRADEWHEELS_FLAT int correct_float16(float* p, int w, const FrameTerms& terms, const LevelTables& codes) {
  const FrameTerms t = terms;
  constexpr int Q = 4;
  const int groups = w / (16 * Q);
  for (int k = 0; k < groups; k++, p += 16 * Q * N) {
    __m512 r[Q], g[Q], b[Q];
    __m512i kr[Q], kg[Q], kb[Q];
    bool all = true;
    for (int q = 0; q < Q; q++) {
      YUVFloat512::load_rgbf<N>(p + 16 * N * q, r[q], g[q], b[q]);
      all &= codes_of16(r[q], g[q], b[q], kr[q], kg[q], kb[q]);
    }
    if (all) {
      for (int q = 0; q < Q; q++) correct_codes16<Normal>(kr[q], kg[q], kb[q], r[q], g[q], b[q], codes, t);
    } else {
      correct16_sets<Q>(r, g, b, t);
    }
    for (int q = 0; q < Q; q++) YUVFloat512::store_rgbf<N>(p + 16 * N * q, p + 16 * N * q, r[q], g[q], b[q]);
  }
  for (int k = 0; k < w % (16 * Q) / 16; k++, p += 16 * N) {
    __m512 r, g, b;
    __m512i kr, kg, kb;
    YUVFloat512::load_rgbf<N>(p, r, g, b);
    if (codes_of16(r, g, b, kr, kg, kb)) correct_codes16<Normal>(kr, kg, kb, r, g, b, codes, t);
    else correct16(r, g, b, t);
    YUVFloat512::store_rgbf<N>(p, p, r, g, b);
  }
  return w / 16 * 16;
}

NRV_AVX512 void correct_levels16(float* r, float* g, float* b, const FrameTerms& t) {
  __m512 vr = _mm512_load_ps(r), vg = _mm512_load_ps(g), vb = _mm512_load_ps(b);
  correct16(vr, vg, vb, t);
  _mm512_store_ps(r, vr), _mm512_store_ps(g, vg), _mm512_store_ps(b, vb);
}

// Sixteen 8-bit pixels' R, G and B components kr, kg, kb (their Y, U and V in YUV
// frames, turned into R, G and B through the YUV conversion) and the levels the tables
// give them.
template <bool Yuv, bool Fused>
NRV_AVX512 inline __attribute__((always_inline)) void levels16(const LevelTables& tables, const YUVVector512* vec,
                                                               __m512i& kr, __m512i& kg, __m512i& kb, __m512& r,
                                                               __m512& g, __m512& b) {
  if constexpr (Yuv && Fused) {
    // R, G and B unheld: the tables' margins take them (see grade_rows).
    const __m512i centre = _mm512_set1_epi32(0x80);
    vec->yuv_to_rgb_centred_fused<false>(kr, _mm512_cvtepi32_ps(_mm512_sub_epi32(kg, centre)),
                                         _mm512_cvtepi32_ps(_mm512_sub_epi32(kb, centre)), kr, kg, kb);
  } else if constexpr (Yuv) {
    vec->yuv_to_rgb(kr, kg, kb, kr, kg, kb);
  }
  r = _mm512_i32gather_ps(kr, tables.level(0), 4);
  g = _mm512_i32gather_ps(kg, tables.level(1), 4);
  b = _mm512_i32gather_ps(kb, tables.level(2), 4);
}

// The same for the sixteen pixels at p.
template <int N, bool Yuv, bool Fused>
NRV_AVX512 inline void fetch16(const uint8_t* p, const LevelTables& tables, const YUVVector512* vec, __m512i& kr,
                               __m512i& kg, __m512i& kb, __m512& r, __m512& g, __m512& b) {
  YUVVector512::load_rgb8<N>(p, kr, kg, kb);
  levels16<Yuv, Fused>(tables, vec, kr, kg, kb, r, g, b);
}

// The rest of the correction of sixteen 8-bit pixels from their levels r, g, b (and the
// R, G, B components kr, kg, kb the tables were looked up at): the results' components
// (Y, U and V in YUV frames) in kr, kg, kb.
template <bool Yuv, bool Fused, bool Normal>
NRV_AVX512 inline __attribute__((always_inline)) void results16(const LevelTables& tables, const FrameTerms& t,
                                                                const YUVVector512* conversion, __m512i& kr,
                                                                __m512i& kg, __m512i& kb, __m512 r, __m512 g,
                                                                __m512 b) {
  const __m512i green_at = _mm512_set1_epi32(LevelTables::span), blue_at = _mm512_set1_epi32(2 * LevelTables::span);
  __m512 h, s, v;
  hsvvector512::rgb_to_hsv(r, g, b, h, s, v);
  if (!t.value.identity) {
    // The value is the largest level; its result is the table entry of any channel whose
    // level it is (an entry is the value step of its level), taken here in the order of
    // rgb_to_hsv's own tests for the hue, which the compiler shares with it.
    const __mmask16 red = _mm512_cmp_ps_mask(r, v, _CMP_EQ_OQ), green = _mm512_cmp_ps_mask(g, v, _CMP_EQ_OQ);
    const __m512i at = _mm512_mask_blend_epi32(green, _mm512_add_epi32(kb, blue_at), _mm512_add_epi32(kg, green_at));
    v = _mm512_i32gather_ps(_mm512_mask_blend_epi32(red, at, kr), tables.value(0), 4);
  }
  // R, G and B come out within 0 .. 1 (v, v (1 - s) or v (1 - s f) with s, v and f in
  // 0 .. 1), where correct_rows' holding leaves them as they are.
  hsv_steps16<false, Normal>(r, g, b, h, s, v, t);
  if constexpr (Yuv) {
    // limit_to(x 256, 255)
    const __m512 by = _mm512_set1_ps(256.0f), top = _mm512_set1_ps(255.0f);
    const __m512i ir = _mm512_cvttps_epi32(_mm512_min_ps(_mm512_mul_ps(r, by), top));
    const __m512i ig = _mm512_cvttps_epi32(_mm512_min_ps(_mm512_mul_ps(g, by), top));
    const __m512i ib = _mm512_cvttps_epi32(_mm512_min_ps(_mm512_mul_ps(b, by), top));
    if constexpr (Fused) {
      const __m512i centre = _mm512_set1_epi32(0x80);
      conversion->rgb_to_yuv_centred_fused<YUVVector512::fused_form_host>(ir, ig, ib, kr, kg, kb);
      kg = _mm512_add_epi32(kg, centre);
      kb = _mm512_add_epi32(kb, centre);
    } else {
      conversion->rgb_to_yuv(ir, ig, ib, kr, kg, kb);
    }
  } else {
    const __m512 by = _mm512_set1_ps(255.0f);
    kr = _mm512_cvttps_epi32(_mm512_mul_ps(r, by));
    kg = _mm512_cvttps_epi32(_mm512_mul_ps(g, by));
    kb = _mm512_cvttps_epi32(_mm512_mul_ps(b, by));
  }
}

// vec: the host's 8-bit YUV conversion for YUV frames; Fused: through its fused forms,
// which it takes in the host's form.  The stores may alias anything, so the loops work on
// their own copies of the terms and the conversion, which keeps their fields out of
// memory.  The table lookups of the next sixteen pixels are made before the current ones
// are worked out, so that they wait while those are.
template <int N, bool Yuv, bool Fused, bool Normal>
NRV_AVX512 GRADEWHEELS_FLAT int correct_bytes16(uint8_t* p, int w, const LevelTables& tables,
                                                const FrameTerms& terms, const YUVVector512* vec) {
  const FrameTerms t = terms;
  std::optional<YUVVector512> own;
  if constexpr (Yuv) own.emplace(*vec);
  const YUVVector512* conversion = own ? &*own : nullptr;
  const int steps = w / 16;
  if (!steps) return 0;
  __m512i kr, kg, kb;
  __m512 r, g, b;
  fetch16<N, Yuv, Fused>(p, tables, conversion, kr, kg, kb, r, g, b);
  for (int k = 0; k < steps; k++, p += 16 * N) {
    // The last step fetches its own pixels again.
    __m512i next_r, next_g, next_b;
    __m512 next_rl, next_gl, next_bl;
    fetch16<N, Yuv, Fused>(k + 1 < steps ? p + 16 * N : p, tables, conversion, next_r, next_g, next_b, next_rl,
                           next_gl, next_bl);
    results16<Yuv, Fused, Normal>(tables, t, conversion, kr, kg, kb, r, g, b);
    YUVVector512::store_rgb8<N>(p, p, kr, kg, kb);
    kr = next_r, kg = next_g, kb = next_b;
    r = next_rl, g = next_gl, b = next_bl;
  }
  return steps * 16;
}

#endif

#ifdef NRV_HAVE_AVX2_PATHS
// Eight pixels a step in 256-bit registers where the processor has AVX2 but the 512-bit
// forms do not run: the operations of the four-pixel forms (weight2, sum2, apply4), four
// doubles a register, their divisions as they stand (no fused step in the target).

template <bool Rising>
NRV_AVX2 inline __m256d weight4(__m256d u) {
  const __m256d ninth = _mm256_set1_pd(1.0 / 9), eight_ninths = _mm256_set1_pd(8.0 / 9);
  const __m256d one = _mm256_set1_pd(1.0), step = _mm256_set1_pd(0.03125);
  const __m256d offset = _mm256_set1_pd(0.00390625), scale = _mm256_set1_pd(256);
  if constexpr (Rising) {
    const __m256d d = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(u, step), offset), scale);
    const __m256d x = _mm256_sub_pd(ninth, _mm256_div_pd(one, d));
    return _mm256_sub_pd(_mm256_add_pd(_mm256_div_pd(x, eight_ninths), one), u);
  } else {
    const __m256d less = _mm256_sub_pd(u, one);
    const __m256d d = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(less, step), offset), scale);
    const __m256d x = _mm256_add_pd(_mm256_div_pd(one, d), ninth);
    return _mm256_add_pd(_mm256_div_pd(x, eight_ninths), _mm256_add_pd(less, one));
  }
}

NRV_AVX2 inline __m256d sum4(__m256d u, __m256d held, __m256d highlights, const Terms& t) {
  __m256d sum = _mm256_mul_pd(_mm256_set1_pd(t.shadows), _mm256_sub_pd(_mm256_set1_pd(1.0), u));
  if (t.weighted) {
    const __m256d w = t.midtones > 0 ? weight4<true>(held) : weight4<false>(held);
    sum = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(t.midtones), w), sum);
  }
  return _mm256_add_pd(_mm256_add_pd(sum, highlights), u);
}

// apply_terms of eight levels.
NRV_AVX2 inline __m256 apply8(__m256 u, const Terms& t) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  // maxps gives its second operand unless the first is greater (NaN too), minps likewise.
  const __m256 held = _mm256_min_ps(_mm256_max_ps(u, zero), one);
  const __m256 highlights = _mm256_mul_ps(_mm256_set1_ps(t.highlights), u);
  const __m128 low = _mm256_cvtpd_ps(sum4(_mm256_cvtps_pd(_mm256_castps256_ps128(u)),
                                          _mm256_cvtps_pd(_mm256_castps256_ps128(held)),
                                          _mm256_cvtps_pd(_mm256_castps256_ps128(highlights)), t));
  const __m128 high = _mm256_cvtpd_ps(sum4(_mm256_cvtps_pd(_mm256_extractf128_ps(u, 1)),
                                           _mm256_cvtps_pd(_mm256_extractf128_ps(held, 1)),
                                           _mm256_cvtps_pd(_mm256_extractf128_ps(highlights, 1)), t));
  const __m256 out = _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
  return _mm256_min_ps(_mm256_max_ps(out, zero), one);
}

// The saturation step, the value step (unless the value is already the table's) and the
// way back to RGB of eight pixels.  The hues lie within 0 .. 360 and the saturations and
// values within 0 .. 1 (of levels held to 0 .. 1); Normal: the hues are all normal_hues.
template <bool Normal>
NRV_AVX2 inline void hsv_steps8(__m256& r, __m256& g, __m256& b, __m256 h, __m256 s, __m256 v, const FrameTerms& t) {
  if (!t.saturation.identity) s = apply8(s, t.saturation);
  hsvvector256::hsv_to_rgb_within<Normal>(r, g, b, h, s, v);
}

// correct_terms of eight pixels.
NRV_AVX2 inline void correct8(__m256& r, __m256& g, __m256& b, const FrameTerms& t) {
  r = apply8(r, t.channel[0]);
  g = apply8(g, t.channel[1]);
  b = apply8(b, t.channel[2]);
  __m256 h, s, v;
  hsvvector256::rgb_to_hsv(r, g, b, h, s, v);
  if (!t.value.identity) v = apply8(v, t.value);
  hsv_steps8<false>(r, g, b, h, s, v, t);
}

// The levels of the 8-bit R, G and B components kr, kg, kb from the tables.
NRV_AVX2 inline void levels8(const LevelTables& tables, __m256i kr, __m256i kg, __m256i kb, __m256& r, __m256& g,
                             __m256& b) {
  r = _mm256_i32gather_ps(tables.level(0), kr, 4);
  g = _mm256_i32gather_ps(tables.level(1), kg, 4);
  b = _mm256_i32gather_ps(tables.level(2), kb, 4);
}

// The HSV conversion of levels from the tables at kr, kg, kb, and the value step's result
// from the value table of the channel whose level the value is (in the order of
// correct_levels' tests).
NRV_AVX2 inline void levels_to_hsv8(const LevelTables& tables, const FrameTerms& t, __m256i kr, __m256i kg,
                                    __m256i kb, __m256 r, __m256 g, __m256 b, __m256& h, __m256& s, __m256& v) {
  hsvvector256::rgb_to_hsv(r, g, b, h, s, v);
  if (!t.value.identity) {
    const __m256i green_at = _mm256_set1_epi32(LevelTables::span), blue_at = _mm256_set1_epi32(2 * LevelTables::span);
    const __m256 red = _mm256_cmp_ps(r, v, _CMP_EQ_OQ), green = _mm256_cmp_ps(g, v, _CMP_EQ_OQ);
    __m256i at = _mm256_castps_si256(hsvvector256::select(green, _mm256_castsi256_ps(_mm256_add_epi32(kg, green_at)),
                                                          _mm256_castsi256_ps(_mm256_add_epi32(kb, blue_at))));
    at = _mm256_castps_si256(hsvvector256::select(red, _mm256_castsi256_ps(kr), _mm256_castsi256_ps(at)));
    v = _mm256_i32gather_ps(tables.value(0), at, 4);
  }
}

// midtone_weight of n levels eight a step, as apply8 works it out; returns the levels done.
NRV_AVX2 int weights_x8(const float* levels, double* w, int n, bool rising) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 u = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(levels + i), _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    const __m256d low = _mm256_cvtps_pd(_mm256_castps256_ps128(u)), high = _mm256_cvtps_pd(_mm256_extractf128_ps(u, 1));
    _mm256_storeu_pd(w + i, rising ? weight4<true>(low) : weight4<false>(low));
    _mm256_storeu_pd(w + i + 4, rising ? weight4<true>(high) : weight4<false>(high));
  }
  return i;
}

// Whether eight float pixels' R, G and B are all 8-bit codes (the floats (float)k / 255 of
// codes k, bit for bit), and their codes.
NRV_AVX2 inline __m256i code_of8(__m256 x, int& all) {
  // The nearest whole number of 255 x, held to 255 as unsigned: no number, negatives and
  // the too large come to 255, whose unit is 1 and not them.
  const __m256i k = _mm256_min_epu32(_mm256_cvtps_epi32(_mm256_mul_ps(x, _mm256_set1_ps(255.0f))),
                                     _mm256_set1_epi32(255));
  const __m256i same =
      _mm256_cmpeq_epi32(_mm256_castps_si256(x), _mm256_castps_si256(hsvvector256::unit_from_component(k, 255)));
  all &= _mm256_movemask_ps(_mm256_castsi256_ps(same));
  return k;
}

// Float rows eight pixels a step; steps whose components are all 8-bit codes go through
// the tables of the 8-bit RGB models (codes), which hold the first step and the value
// step of those very floats.  Returns the pixels done.
template <int N, bool Normal>
NRV_AVX2 __attribute__((flatten)) int correct_float8(float* p, int w, const FrameTerms& terms,
                                                     const LevelTables& codes) {
  const FrameTerms t = terms;
  const int steps = w / 8;
  for (int k = 0; k < steps; k++, p += 8 * N) {
    __m256 r, g, b, a;
    floatpixels256::load8<N>(p, r, g, b, a);
    int all = 0xff;
    const __m256i kr = code_of8(r, all), kg = code_of8(g, all), kb = code_of8(b, all);
    if (all == 0xff) {
      __m256 h, s, v;
      levels8(codes, kr, kg, kb, r, g, b);
      levels_to_hsv8(codes, t, kr, kg, kb, r, g, b, h, s, v);
      hsv_steps8<Normal>(r, g, b, h, s, v, t);
    } else {
      correct8(r, g, b, t);
    }
    floatpixels256::store8<N>(p, r, g, b, a);
  }
  return steps * 8;
}

// The results of float pixels whose components are all 8-bit codes, by their codes:
// entries of the three result components and the codes r | g << 8 | b << 16 they are
// of, 2^16 of them (1 MB), at pixelmemo256's slot of the codes, which keeps pixels that
// differ in their red code alone side by side (the colours of a part of a picture with
// a grain share cache lines).  A step of eight pixels of
// codes looks its eight up and takes their results when all eight are there; otherwise
// it works them out (correct_float8's steps) and keeps all eight.  The results hang on
// the amounts alone (and not on the model: alpha is kept), for which the memo is made;
// an unused entry holds no codes.
struct alignas(16) CodeResult {
  float r, g, b;
  uint32_t codes;
};

class FloatCodeMemo {
 public:
  static constexpr int kSlots = pixelmemo256::kSlots;
  static constexpr uint32_t kEmpty = 0xffffffffu;
  // The memo for the amounts f once they come in two calls in a row (null until
  // then), emptied when it is made for them.
  CodeResult* memo_for(const Factors& f) {
    if (made_ && same(made_for_, f)) return entries_.data();
    if (seen_ && same(seen_, f)) {
      entries_.assign(kSlots, CodeResult{0, 0, 0, kEmpty});
      made_for_ = f;
      made_ = true;
      return entries_.data();
    }
    seen_ = f;
    return nullptr;
  }

 private:
  static bool same(const std::optional<Factors>& a, const Factors& b) {
    return a && std::memcmp(&*a, &b, sizeof b) == 0;
  }
  std::vector<CodeResult> entries_;
  std::optional<Factors> made_for_, seen_;
  bool made_ = false;
};

// The memo in one call, how many steps of codes a row looked up and found, and how many
// rows are still to go without it.
struct CodeMemoUse {
  CodeResult* memo;
  long tried = 0, found = 0;
  int resting = 0;
  // Whether the next row takes the memo.
  bool now() const { return memo && resting == 0; }
};

// After a row: one whose steps looked up (in slots already used) found fewer than half
// of them whole leaves the memo out for the next 15 rows (parts of a picture of many
// colours, which cost less without the lookups), and the row after those tries it again.
inline void weigh(CodeMemoUse& use) {
  if (use.resting > 0) {
    use.resting--;
  } else if (use.tried >= 64 && use.found * 2 < use.tried) {
    use.resting = 15;
  }
  use.tried = use.found = 0;
}

// Float rows eight pixels a step as correct_float8 takes them, the steps of codes
// through the memo.  Returns the pixels done.
template <int N, bool Normal>
NRV_AVX2 __attribute__((flatten)) int correct_float_memo8(float* p, int w, const FrameTerms& terms,
                                                          const LevelTables& codes, CodeMemoUse& use) {
  const FrameTerms t = terms;
  CodeResult* const memo = use.memo;
  const __m256i empty = _mm256_set1_epi32((int)FloatCodeMemo::kEmpty);
  const int steps = w / 8;
  long tried = 0, found = 0;
  for (int k = 0; k < steps; k++, p += 8 * N) {
    __m256 r, g, b, a;
    floatpixels256::load8<N>(p, r, g, b, a);
    int all = 0xff;
    const __m256i kr = code_of8(r, all), kg = code_of8(g, all), kb = code_of8(b, all);
    if (all != 0xff) {
      correct8(r, g, b, t);
      floatpixels256::store8<N>(p, r, g, b, a);
      continue;
    }
    const __m256i key = _mm256_or_si256(kr, _mm256_or_si256(_mm256_slli_epi32(kg, 8), _mm256_slli_epi32(kb, 16)));
    const __m256i low16 = _mm256_set1_epi32(0xffff);
    const __m256i slot = _mm256_xor_si256(
        _mm256_and_si256(key, low16),
        _mm256_and_si256(_mm256_mullo_epi32(_mm256_srli_epi32(key, 16), _mm256_set1_epi32(0x9E37)), low16));
    alignas(32) uint32_t at[8];
    _mm256_store_si256((__m256i*)at, slot);
    // Entry j of four in the lower half of register j, entry j + 4 in its upper half.
    __m256 e[4];
    for (int j = 0; j < 4; j++)
      e[j] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(&memo[at[j]].r)), _mm_load_ps(&memo[at[j + 4]].r),
                                  1);
    if constexpr (N == 3) {
      // The codes of the eight entries in the pixels' order, and an entry whose r, g
      // and b are a 3-float pixel's own: all eight found, each is stored whole at its
      // pixel in turn, its codes on the next pixel's first float until that pixel's
      // store (the last one's 12 bytes alone).
      const __m256 codes01 = _mm256_shuffle_ps(e[0], e[1], 0xff), codes23 = _mm256_shuffle_ps(e[2], e[3], 0xff);
      const __m256 entry_codes = _mm256_shuffle_ps(codes01, codes23, 0x88);
      if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_castps_si256(entry_codes), key))) == 0xff) {
        tried++, found++;
        for (int j = 0; j < 4; j++) _mm_storeu_ps(p + 3 * j, _mm256_castps256_ps128(e[j]));
        for (int j = 0; j < 3; j++) _mm_storeu_ps(p + 3 * (j + 4), _mm256_extractf128_ps(e[j], 1));
        const __m128 last = _mm256_extractf128_ps(e[3], 1);
        _mm_storel_pi((__m64*)(p + 21), last);
        _mm_store_ss(p + 23, _mm_movehl_ps(last, last));
        continue;
      }
    }
    floatpixels256::transpose4(e[0], e[1], e[2], e[3]);
    if (N == 4 && _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_castps_si256(e[3]), key))) == 0xff) {
      tried++, found++;
      floatpixels256::store8<N>(p, e[0], e[1], e[2], a);
      continue;
    }
    // A step with an entry still unused is the memo filling, not failing.
    if (!_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_castps_si256(e[3]), empty)))) tried++;
    __m256 h, s, v;
    levels8(codes, kr, kg, kb, r, g, b);
    levels_to_hsv8(codes, t, kr, kg, kb, r, g, b, h, s, v);
    hsv_steps8<Normal>(r, g, b, h, s, v, t);
    floatpixels256::store8<N>(p, r, g, b, a);
    e[0] = r, e[1] = g, e[2] = b, e[3] = _mm256_castsi256_ps(key);
    floatpixels256::transpose4(e[0], e[1], e[2], e[3]);
    for (int j = 0; j < 4; j++) {
      _mm_store_ps(&memo[at[j]].r, _mm256_castps256_ps128(e[j]));
      _mm_store_ps(&memo[at[j + 4]].r, _mm256_extractf128_ps(e[j], 1));
    }
  }
  use.tried += tried;
  use.found += found;
  return steps * 8;
}

// 8-bit rows eight pixels a step (YUV through vec, the exact 8-bit conversion).  The
// components and levels of the next eight pixels are fetched before the current ones are
// worked out, so that their lookups wait while those are.  The 3-byte loads read four
// bytes past their eight pixels: the steps stop two pixels short.  Returns the pixels
// done.
template <int N, bool Yuv>
NRV_AVX2 inline __attribute__((always_inline)) void fetch8(const uint8_t* p, const LevelTables& tables,
                                                           const YUVVector256* vec, __m256i& kr, __m256i& kg,
                                                           __m256i& kb, __m256& r, __m256& g, __m256& b) {
  YUVVector256::load_rgb8<N>(p, kr, kg, kb);
  if constexpr (Yuv) vec->yuv_to_rgb(kr, kg, kb, kr, kg, kb);
  levels8(tables, kr, kg, kb, r, g, b);
}

template <int N, bool Yuv, bool Normal>
NRV_AVX2 __attribute__((flatten)) int correct_bytes8(uint8_t* p, int w, const LevelTables& tables,
                                                     const FrameTerms& terms, const YUVVector256* vec) {
  const FrameTerms t = terms;
  std::optional<YUVVector256> own;
  if constexpr (Yuv) own.emplace(*vec);
  const YUVVector256* conversion = own ? &*own : nullptr;
  const int steps = std::max(0, w - (N == 3 ? 2 : 0)) / 8;
  if (!steps) return 0;
  __m256i kr, kg, kb;
  __m256 r, g, b;
  fetch8<N, Yuv>(p, tables, conversion, kr, kg, kb, r, g, b);
  for (int k = 0; k < steps; k++, p += 8 * N) {
    // The last step fetches its own pixels again.
    __m256i next_r, next_g, next_b;
    __m256 next_rl, next_gl, next_bl;
    fetch8<N, Yuv>(k + 1 < steps ? p + 8 * N : p, tables, conversion, next_r, next_g, next_b, next_rl, next_gl,
                   next_bl);
    __m256 h, s, v;
    levels_to_hsv8(tables, t, kr, kg, kb, r, g, b, h, s, v);
    hsv_steps8<Normal>(r, g, b, h, s, v, t);
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    r = _mm256_min_ps(_mm256_max_ps(r, zero), one);
    g = _mm256_min_ps(_mm256_max_ps(g, zero), one);
    b = _mm256_min_ps(_mm256_max_ps(b, zero), one);
    if constexpr (Yuv) {
      // limit_to(x 256, 255)
      const __m256 by = _mm256_set1_ps(256.0f), top = _mm256_set1_ps(255.0f);
      conversion->rgb_to_yuv(_mm256_cvttps_epi32(_mm256_min_ps(_mm256_mul_ps(r, by), top)),
                             _mm256_cvttps_epi32(_mm256_min_ps(_mm256_mul_ps(g, by), top)),
                             _mm256_cvttps_epi32(_mm256_min_ps(_mm256_mul_ps(b, by), top)), kr, kg, kb);
    } else {
      const __m256 by = _mm256_set1_ps(255.0f);
      kr = _mm256_cvttps_epi32(_mm256_mul_ps(r, by));
      kg = _mm256_cvttps_epi32(_mm256_mul_ps(g, by));
      kb = _mm256_cvttps_epi32(_mm256_mul_ps(b, by));
    }
    YUVVector256::store_rgb8<N>(p, kr, kg, kb);
    kr = next_r, kg = next_g, kb = next_b;
    r = next_rl, g = next_gl, b = next_bl;
  }
  return steps * 8;
}
#endif


// Whether R, G and B of the fused 8-bit YUV conversion before their holding lie within
// the tables' margins: Y plus the whole red, green and blue steps of U and V (each the
// coefficient times -128 .. 127, plus a half, rounded down).
bool unheld_within_margins(const YUV& yuv) {
  const float most = (float)(LevelTables::margin - 2) / 128;
  return std::fabs(yuv.v_to_r_f) < most && std::fabs(yuv.u_to_b_f) < most &&
         std::fabs(yuv.u_to_g_f) + std::fabs(yuv.v_to_g_f) < most;
}

template <typename M>
void grade_rows(const Factors& f, VFrame* frame, int row1, int row2, int use_vector) {
  using T = typename M::type;
  constexpr int N = M::components;
  constexpr bool bytes = sizeof(T) == 1;
  if (use_vector == 0) {
    correct_rows<M>(f, frame, row1, row2);
    return;
  }
  const FrameTerms terms(f);
  const int w = frame->get_w();
  const YUV& yuv = YUV::yuv;
  if constexpr (!bytes && !M::is_float) {
#ifdef NRV_HAVE_AVX512_PATHS
    const bool wide = use_vector == 1 && yuv_vector512_usable();
#endif
    alignas(64) float r[16], g[16], b[16];
    for (int y = row1; y < row2; y++) {
      T* p = reinterpret_cast<T*>(frame->get_rows()[y]);
      int x = 0;
      for (; x + 16 <= w; x += 16, p += 16 * N) {
        load_levels16<M>(p, r, g, b);
#ifdef NRV_HAVE_AVX512_PATHS
        if (wide) correct_levels16(r, g, b, terms);
        else
#endif
          correct_levels4x4(r, g, b, terms);
        store_levels16<M>(p, r, g, b);
      }
    }
    // The rest of each row in the plain form.
    if (w % 16) correct_rows<M>(f, frame, row1, row2, w - w % 16);
    return;
  }
  static const LevelTables none{};
  const LevelTables& tables = [&]() -> const LevelTables& {
    if constexpr (bytes) return tables_of<M>(f);
    else return none;
  }();
#ifdef NRV_HAVE_AVX512_PATHS
  // Float frames converted from 8 bits take the tables of the 8-bit RGB models.
  const bool wide_float = M::is_float && use_vector == 1 && yuv_vector512_usable();
  const LevelTables& codes = wide_float ? tables_of<ModelRGB888>(f) : none;
#endif
  // The four-pixel form takes what the wide one leaves of a row in fours.
  const YUVVector* narrow = nullptr;
  if constexpr (M::is_yuv) {
    static const YUVVector made(YUV::yuv, 8);
    narrow = made.exact ? &made : nullptr;
  }
  bool wide512 = false;
#ifdef NRV_HAVE_AVX512_PATHS
  bool wide = use_vector == 1 && yuv_vector512_usable();
  const YUVVector512* vec = nullptr;
  bool fused = false;
  if constexpr (M::is_yuv) {
    vec = wide ? yuv_vector512_host() : nullptr;
    wide = vec && vec->limits_within_bytes();
    fused = wide && vec->fused && vec->fused_form == YUVVector512::fused_form_host && unheld_within_margins(yuv);
  }
  wide512 = wide;
  // The 8-bit models through this thread's memo of their results (pixelmemo512), made for
  // the amounts and the kind of model (the tables of RGB and RGBA are the same, and so are
  // those of YUV and YUVA).
  // The 8-bit sixteen-pixel form by the conversion it takes and the hues it meets.
  auto bytes16 = [&](uint8_t* pixels, int n) NRV_AVX512 {
    if constexpr (bytes) {
      if (fused)
        return tables.normal ? correct_bytes16<N, M::is_yuv, true, true>(pixels, n, tables, terms, vec)
                             : correct_bytes16<N, M::is_yuv, true, false>(pixels, n, tables, terms, vec);
      return tables.normal ? correct_bytes16<N, M::is_yuv, false, true>(pixels, n, tables, terms, vec)
                           : correct_bytes16<N, M::is_yuv, false, false>(pixels, n, tables, terms, vec);
    }
    return 0;
  };
  auto work16 = [&](uint8_t* pixels, int n) NRV_AVX512 { bytes16(pixels, n); };
  resultmemo512::UseOf<uint32_t> use(nullptr);
  if constexpr (bytes) {
    struct Key {
      Factors factors;
      int yuv;
    };
    thread_local pixelmemo512::Kept<Key> kept;
    if (wide) use.memo = kept.template memo_for<N>(Key{f, M::is_yuv}, work16);
  }
#endif
  // The 256-bit forms where the 512-bit ones do not run (use_vector 1), or on any processor
  // with AVX2 (4): eight pixels a step.  Under 1 the 8-bit models keep the portable memo
  // below, whose misses take the eight-pixel form (a lookup in the memo costs less than a
  // step of that form); 4 takes them all through that form.
  bool avx = false, wide256 = false;
#ifdef NRV_HAVE_AVX2_PATHS
  const YUVVector256* vec256 = nullptr;
  if ((use_vector == 1 && !wide512) || use_vector == 4 || use_vector == 5) avx = avx2_usable();
  if constexpr (M::is_yuv) {
    static const YUVVector256 made(YUV::yuv);
    vec256 = made.exact ? &made : nullptr;
    avx = avx && vec256;
  }
  wide256 = avx && (M::is_float || use_vector == 4);
  static const LevelTables no_codes{};
  const LevelTables& codes256 = M::is_float && wide256 ? tables_of<ModelRGB888>(f) : no_codes;
  // Float frames of 8-bit codes through this thread's memo of their results where the
  // 512-bit forms do not run (use_vector 1), or on any processor with AVX2 (5).
  CodeMemoUse float_memo{nullptr};
  if constexpr (M::is_float) {
    thread_local FloatCodeMemo kept_floats;
    if (wide256 && ((use_vector == 1 && !wide512) || use_vector == 5)) float_memo.memo = kept_floats.memo_for(f);
  }
#endif
  // n pixels at p eight at a time with AVX2 (see above), four at a time where
  // the four-pixel form serves, the rest pixel by pixel.
  auto plain = [&](T* p, int n) {
    int x = 0;
#ifdef NRV_HAVE_AVX2_PATHS
    if constexpr (bytes) {
      if (avx) {
        x = tables.normal ? correct_bytes8<N, M::is_yuv, true>((uint8_t*)p, n, tables, terms, vec256)
                          : correct_bytes8<N, M::is_yuv, false>((uint8_t*)p, n, tables, terms, vec256);
        p += x * N;
      }
    }
#endif
    const int fours = !M::is_yuv || narrow ? x + (n - x) / 4 * 4 : 0;
    for (; x < fours; x += 4, p += 4 * N) {
      if constexpr (M::is_float) correct_float4<N>(p, terms);
      else correct_bytes4<N, M::is_yuv>((uint8_t*)p, tables, terms, narrow);
    }
    for (; x < n; x++, p += N) {
      float r, g, b;
      if constexpr (M::is_float) {
        r = p[0], g = p[1], b = p[2];
        correct_terms(terms, r, g, b);
        p[0] = r, p[1] = g, p[2] = b;
      } else if constexpr (M::is_yuv) {
        int ir, ig, ib, yy, u, v;
        yuv.yuv_to_rgb_8(ir, ig, ib, p[0], p[1], p[2]);
        correct_levels(tables, terms, ir, ig, ib, r, g, b);
        yuv.rgb_to_yuv_8(limit_to(r * 256, 255), limit_to(g * 256, 255), limit_to(b * 256, 255), yy, u, v);
        p[0] = (T)yy, p[1] = (T)u, p[2] = (T)v;
      } else {
        correct_levels(tables, terms, p[0], p[1], p[2], r, g, b);
        p[0] = (T)limit_to(std::min(std::max(r, 0.0f), 1.0f) * 255, 255);
        p[1] = (T)limit_to(std::min(std::max(g, 0.0f), 1.0f) * 255, 255);
        p[2] = (T)limit_to(std::min(std::max(b, 0.0f), 1.0f) * 255, 255);
      }
    }
  };
  // The 8-bit models where the 512-bit forms do not run (use_vector 1
  // there, 3 on any processor): through this thread's portable memo of
  // their results, made for the amounts and the kind of model once they
  // come in two calls in a row, the pixels it misses by the form above.
  auto work = [&](uint8_t* pixels, int n) { plain((T*)pixels, n); };
  // With AVX2 (use_vector 1 where the 512-bit forms do not run, 5 on any
  // processor that has it) pixelmemo256's memo in its place, filled with
  // the results of 2^16 pixels when it is made: 256 KB, which the core's
  // second-level cache holds where the portable memo's 2 MB does not.
  bool memo256 = false;
  (void)memo256;
#ifdef NRV_HAVE_AVX2_PATHS
  pixelmemo256::Use use256(nullptr);
  if constexpr (bytes) {
    memo256 = ((use_vector == 1 && !wide512 && !wide256) || use_vector == 5) && avx2_usable();
    thread_local pixelmemo256::Kept<GradeMemoKey> kept256;
    if (memo256) use256.memo = kept256.template memo_for<N>(GradeMemoKey{f, M::is_yuv}, work);
  }
#endif
  pixelmemo::Use base(nullptr);
  if constexpr (bytes) {
    thread_local pixelmemo::Kept<GradeMemoKey> kept;
    if ((use_vector == 1 && !wide512 && !wide256 && !memo256) || use_vector == 3)
      base.memo = kept.memo_for(GradeMemoKey{f, M::is_yuv});
  }
  for (int y = row1; y < row2; y++) {
    T* p = reinterpret_cast<T*>(frame->get_rows()[y]);
    int x = 0;
#ifdef NRV_HAVE_AVX512_PATHS
    if (wide) {
      if constexpr (M::is_float) {
        x = codes.normal ? correct_float16<N, true>(p, w, terms, codes) : correct_float16<N, false>(p, w, terms, codes);
      } else {
        uint8_t* row = (uint8_t*)p;
        if (use.memo) x = pixelmemo512::row<N>(row, w, use.memo, use, work16);
        else x = bytes16(row, w);
        pixelmemo512::weigh(use);
      }
      p += x * N;
    }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if (wide256) {
      if constexpr (M::is_float) {
        if (float_memo.now()) {
          x = codes256.normal ? correct_float_memo8<N, true>(p, w, terms, codes256, float_memo)
                              : correct_float_memo8<N, false>(p, w, terms, codes256, float_memo);
        } else {
          x = codes256.normal ? correct_float8<N, true>(p, w, terms, codes256)
                              : correct_float8<N, false>(p, w, terms, codes256);
        }
        weigh(float_memo);
      } else if constexpr (bytes) {
        x = tables.normal ? correct_bytes8<N, M::is_yuv, true>((uint8_t*)p, w, tables, terms, vec256)
                          : correct_bytes8<N, M::is_yuv, false>((uint8_t*)p, w, tables, terms, vec256);
      }
      p += x * N;
    }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if constexpr (bytes) {
      if (use256.memo) {
        x = pixelmemo256::row<N>((uint8_t*)p, w, use256.memo, use256, work);
        pixelmemo256::weigh(use256);
        p += x * N;
      }
    }
#endif
    if constexpr (bytes) {
      if (base.memo) {
        x = pixelmemo::row<N>((uint8_t*)p, w, base.memo, base, work);
        pixelmemo::weigh(base);
        p += x * N;
      }
    }
    plain(p, w - x);
  }
}

}  // namespace

void gradewheels_midtone_weights(const float* levels, double* weights, int n, float m, int use_vector) {
  int i = 0;
#ifdef NRV_HAVE_AVX512_PATHS
  if (use_vector >= 1 && yuv_vector512_usable())
    for (; i + 16 <= n; i += 16) {
      if (use_vector == 2) weights16<true>(levels + i, weights + i, m > 0);
      else weights16<false>(levels + i, weights + i, m > 0);
    }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (use_vector == 4 && avx2_usable()) i = weights_x8(levels, weights, n, m > 0);
#endif
  for (; i < n; i++) weights[i] = GradewheelsMain::midtone_weight(levels[i], m);
}

void gradewheels_process_rows(VFrame* frame, int row1, int row2, const GradewheelsConfig& config,
                              int use_vector) {
  if (!frame || frame->get_w() <= 0) return;
  row1 = std::max(row1, 0);
  row2 = std::min(row2, frame->get_h());
  if (row1 >= row2) return;
  Factors f;
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) {
    GradewheelsMain::calculate_factors(&f.red[i], &f.green[i], &f.blue[i], config.hue_x[i], config.hue_y[i]);
    // Amounts that are no number leave their terms out.
    f.value[i] = number_or_zero(config.value[i]);
    f.saturation[i] = number_or_zero(config.saturation[i]);
    f.red[i] = number_or_zero(f.red[i]);
    f.green[i] = number_or_zero(f.green[i]);
    f.blue[i] = number_or_zero(f.blue[i]);
  }
  cmodel_dispatch(frame->get_color_model(),
                  [&](auto m) { grade_rows<decltype(m)>(f, frame, row1, row2, use_vector); });
}

void GradewheelsMain::process_pixel(float* red_out, float* green_out, float* blue_out, float red,
                                    float green, float blue, float x, float y) {
  Factors f;
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) {
    calculate_factors(&f.red[i], &f.green[i], &f.blue[i], x, y);
    f.value[i] = f.saturation[i] = 0;
  }
  correct(f, red, green, blue);
  *red_out = red, *green_out = green, *blue_out = blue;
}

void GradewheelsMain::white_balance(int range) {
  if (range < 0 || range >= GRADEWHEELS_SECTIONS) return;
  const float red = get_red(), green = get_green(), blue = get_blue();
  float cx = 0, cy = 0, a = 1.0f, t = 0.1f, best = 255, best_x = 0, best_y = 0;
  for (int pass = 0; pass < 7; pass++) {
    for (float x = cx - a; x < cx + a; x += t) {
      for (float y = cy - a; y < cy + a; y += t) {
        float r, g, b;
        process_pixel(&r, &g, &b, red, green, blue, x, y);
        const float spread = std::max(r, std::max(g, b)) - std::min(r, std::min(g, b));
        if (spread < best) {
          best = spread;
          best_x = x;
          best_y = y;
        }
      }
    }
    cx = best_x;
    cy = best_y;
    a /= 2;
    t /= 2;
  }
  config.hue_x[range] = Units::quantize(best_x, 0.001f);
  config.hue_y[range] = Units::quantize(best_y, 0.001f);
  config.boundaries();
  if (copy_to_all_flag[range]) config.copy_to_all(range);
}

int GradewheelsMain::process_buffer(VFrame* frame, int64 /*start_position*/, double /*frame_rate*/) {
  load_configuration();
  if (!engine) engine = new GradewheelsEngine(this, get_project_smp() + 1);
  read_frame(frame, 0, get_source_position(), get_framerate(), get_use_opengl());
  engine->process_packages();
  return 0;
}

// -- the pool -----------------------------------------------------------------------------

GradewheelsUnit::GradewheelsUnit(GradewheelsMain* plugin, GradewheelsEngine* server)
    : LoadClient(server), plugin(plugin) {}

void GradewheelsUnit::process_package(LoadPackage* package) {
  GradewheelsPackage* pkg = static_cast<GradewheelsPackage*>(package);
  gradewheels_process_rows(plugin->get_input(0), pkg->row1, pkg->row2, plugin->config);
}

GradewheelsEngine::GradewheelsEngine(GradewheelsMain* plugin, int cpus)
    : LoadServer(std::max(1, cpus), std::max(1, cpus)), plugin(plugin) {}

void GradewheelsEngine::init_packages() {
  VFrame* frame = plugin->get_input(0);
  split_rows<GradewheelsPackage>(frame ? frame->get_h() : 0);
}

LoadClient* GradewheelsEngine::new_client() { return new GradewheelsUnit(plugin, this); }
LoadPackage* GradewheelsEngine::new_package() { return new GradewheelsPackage; }
