#include "spillkey.h"
#include "spillkeypanel.h"

#include "colorkeymemo.h"
#include "colorkeyvector.h"
#include "floatpixels256.h"
#include "hsvvector256.h"
#include "pixelmemo512.h"
#include "vectorforms.h"
#include "yuvvector256.h"
#include "colormodels.h"
#include "hsv.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "language.h"
#include "qtapplication.h"
#include "vframe.h"
#include "yuv.h"

#include <QMetaObject>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// -- configuration ---------------------------------------------------------------

ColorKeyConfig::ColorKeyConfig() {}

void ColorKeyConfig::reset(int which) {
  const ColorKeyValues defaults;
  switch (which) {
    case 1:
      red = defaults.red, green = defaults.green, blue = defaults.blue;
      break;
    case 2: min_brightness = defaults.min_brightness; break;
    case 3: max_brightness = defaults.max_brightness; break;
    case 4: tolerance = defaults.tolerance; break;
    case 5: saturation_start = defaults.saturation_start; break;
    case 6: saturation_line = defaults.saturation_line; break;
    case 7: in_slope = defaults.in_slope; break;
    case 8: out_slope = defaults.out_slope; break;
    case 9: alpha_offset = defaults.alpha_offset; break;
    case 10: spill_saturation = defaults.spill_saturation; break;
    case 11: spill_angle = defaults.spill_angle; break;
    default:
      remember_for_undo();
      current() = defaults;
      break;
  }
}

void ColorKeyConfig::copy_from(ColorKeyConfig& that) {
  current() = that.current();
  undo = that.current();
}

// The keyframe attributes in the order they are written.
static const KeyframeFields<ColorKeyConfig>& config_fields() {
  using C = ColorKeyConfig;
  const KeyframeMix linear = KeyframeMix::linear;
  static const KeyframeFields<C> fields(
      KeyframeCompare::near, {{"RED", &C::red, linear},
                              {"GREEN", &C::green, linear},
                              {"BLUE", &C::blue, linear},
                              {"MIN_BRIGHTNESS", &C::min_brightness, linear},
                              {"MAX_BRIGHTNESS", &C::max_brightness, linear},
                              {"SATURATION_START", &C::saturation_start, linear},
                              {"SATURATION_LINE", &C::saturation_line, linear},
                              {"TOLERANCE", &C::tolerance, linear},
                              {"IN_SLOPE", &C::in_slope, linear},
                              {"OUT_SLOPE", &C::out_slope, linear},
                              {"ALPHA_OFFSET", &C::alpha_offset, linear},
                              {"SPILL_SATURATION", &C::spill_saturation, linear},
                              {"SPILL_ANGLE", &C::spill_angle, linear},
                              {"DESATURATE_ONLY", &C::desaturate_only, KeyframeMix::earlier},
                              {"SHOW_MASK", &C::show_mask, KeyframeMix::earlier}});
  return fields;
}

int ColorKeyConfig::equivalent(ColorKeyConfig& that) {
  return config_fields().equivalent(*this, that);
}

void ColorKeyConfig::interpolate(ColorKeyConfig& prev, ColorKeyConfig& next, int64 prev_position,
                                 int64 next_position, int64 current_position) {
  config_fields().interpolate(*this, prev, next, prev_position, next_position, current_position);
  undo = current();
}

static int byte_of(float c) {
  if (!(c >= 0)) return 0;  // below 0 (or not a number)
  if (c > 1) return 255;
  return (int)(c * 255);
}

int ColorKeyConfig::get_color() {
  return (byte_of(red) << 16) | (byte_of(green) << 8) | byte_of(blue);
}

void ColorKeyConfig::remember_for_undo() { undo = current(); }
void ColorKeyConfig::store_current() { kept = current(); }

void ColorKeyConfig::recall_stored() {
  remember_for_undo();
  current() = kept;
}

void ColorKeyConfig::exchange_with_stored() {
  remember_for_undo();
  std::swap(current(), kept);
}

void ColorKeyConfig::restore_undo() { current() = undo; }

// -- client --------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new SpillKey(server); }

SpillKey::SpillKey(PluginServer* server) : PluginVClient(server) {}

// The panel belongs to the host; only the guard goes.
SpillKey::~SpillKey() { delete engine; }

int SpillKey::is_realtime() { return 1; }

const char* SpillKey::plugin_title() { return "Chroma key (Avid)"; }

PluginClientWindow* SpillKey::new_window() { return new ColorKeyWindow(this); }

int SpillKey::has_native_panel() { return getenv("NRV_SPILLKEY_LEGACY_WINDOW") ? 0 : 1; }

QWidget* SpillKey::create_native_panel(QWidget*) {
  auto* made = new SpillKeyPanel(this);
  panel = made;
  return made;
}

void SpillKey::refresh_native_panel() {
  if (!panel) return;
  load_configuration();
  if (panel) panel->refresh();
}

void SpillKey::update_gui() {
  if (colorkey_panel_follow(panel)) return;
  if (has_native_panel()) return;
  if (!thread || !thread->window) return;
  load_configuration();
  auto* window = static_cast<ColorKeyWindow*>(thread->window);
  window->lock_window();
  window->update_gui(0);
  window->unlock_window();
}

void SpillKey::save_data(KeyFrame* keyframe) {
  config_fields().save(keyframe, "COLORKEY_AVID", config);
}

void SpillKey::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("COLORKEY_AVID")) continue;
    config_fields().read(input.tag, config);
    config.remember_for_undo();
  }
}

int SpillKey::load_configuration() { return load_interpolated_configuration(this, config); }

int SpillKey::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  input = frame;
  output = frame;
  read_frame(frame, 0, start_position, frame_rate, get_use_opengl());
  if (get_use_opengl()) return run_opengl();
  colorkey_run_pool(this, engine);
  return 0;
}

// The frame passes as it was read.
int SpillKey::handle_opengl() { return 0; }

// -- the key ------------------------------------------------------------------------------

namespace {

constexpr double kRadians = 2.0 * M_PI / 360.0;

// Everything that stays the same for every pixel of a call.
struct KeyLimits {
  float in, out, line, ss, offset, minb;
  float hk;
  double cos_hk, sin_hk;
  float hue_in, hue_out;
  float sat_lo, sat_hi;
  float dark, lower, upper, upper_out;
  float key_x, key_y;
  bool saturation_offset;
  double spill_limit;
  float m, spill_x, spill_y;
  bool spill_offset;
  // The directions of the two edge hues hk ± spill_limit.
  double cos_edge_above, sin_edge_above, cos_edge_below, sin_edge_below;

  explicit KeyLimits(const ColorKeyValues& c) {
    in = c.in_slope / 100;
    out = c.out_slope / 100;
    line = c.saturation_line / 100;
    minb = c.min_brightness / 100;
    const float maxb = c.max_brightness / 100;
    ss = c.saturation_start / 100;
    offset = c.alpha_offset / 100;
    float s, v;
    HSV::rgb_to_hsv(c.red, c.green, c.blue, hk, s, v);
    cos_hk = std::cos(hk * kRadians);
    sin_hk = std::sin(hk * kRadians);
    const float tol = c.tolerance * 180 / 100;
    hue_in = std::max(tol - in * 180, 0.0f);
    hue_out = std::min(tol + out * 180, 180.0f);
    sat_lo = line - out;
    sat_hi = line + in;
    dark = minb - out;
    lower = c.min_brightness != 0 ? minb + in : 0.0f;
    upper = maxb - in;
    upper_out = maxb + out;
    if (lower > upper) lower = upper = (lower + upper) * 0.5f;
    if (c.max_brightness == 100) upper = 1.0f;
    key_x = (float)(ss * cos_hk);
    key_y = (float)(ss * sin_hk);
    saturation_offset = !(std::fabs(c.saturation_start) < 0.001f);
    spill_limit = (double)c.spill_angle * 90 / 100 + tol;
    m = (1 - c.spill_saturation / 100) * ss;
    spill_x = (float)(m * cos_hk);
    spill_y = (float)(m * sin_hk);
    spill_offset = !(std::fabs(m) < 0.001f);
    const double above = hk + spill_limit, below = hk - spill_limit;
    cos_edge_above = std::cos(above * kRadians);
    sin_edge_above = std::sin(above * kRadians);
    cos_edge_below = std::cos(below * kRadians);
    sin_edge_below = std::sin(below * kRadians);
  }
};

inline float wrap_degrees(float d) {
  if (d < -180) return d + 360;
  if (d > 180) return d - 360;
  return d;
}

// The direction of a hue h in degrees, worked out once for a pixel that
// needs it.
struct HueDirection {
  float cos_h = 0, sin_h = 0;
  HueDirection() = default;
  HueDirection(float h, bool needed) {
    if (!needed) return;
    cos_h = std::cos(h * (float)kRadians);
    sin_h = std::sin(h * (float)kRadians);
  }
};

// The hue (degrees, -180..180) and length of the chroma point of hue
// direction dir and saturation s seen from the point (x, y).
inline void shifted_chroma(const HueDirection& dir, float s, float x, float y, float& h1,
                           float& s1) {
  const float px = s * dir.cos_h - x;
  const float py = s * dir.sin_h - y;
  h1 = std::atan2(py, px) / (float)kRadians;
  s1 = std::sqrt(px * px + py * py);
}

// A term that came out as 0/0 (a pixel exactly inside a collapsed window)
// counts as keyed.
inline float settled(float term) { return term == term ? term : 0.0f; }

// The larger of the saturation and brightness terms of the opacity, for a
// keying chroma length s1 and a value v.
inline float saturation_and_value(const KeyLimits& k, float s1, float v) {
  float sat_term;
  if (s1 <= k.sat_lo) sat_term = 1;
  else sat_term = (k.sat_hi - s1) / (k.out - k.line + k.sat_hi);
  float value_term;
  if (v <= k.dark) value_term = 1;
  else if (v < k.lower) value_term = (k.lower - v) / (k.out - k.minb + k.lower);
  else if (k.upper >= 1) value_term = (k.lower - v) / (k.out - k.minb + k.lower);
  else if (v <= k.upper) value_term = 0;
  else if (v <= k.upper_out) value_term = (v - k.upper) / (k.upper_out - k.upper);
  else value_term = 1;
  return std::max(settled(sat_term), settled(value_term));
}

// The opacity (before the offset) of a pixel of hue h, saturation s, value v.
inline float opacity(const KeyLimits& k, float h, const HueDirection& dir, float s, float v) {
  float h1 = h, s1 = s;
  if (k.saturation_offset) shifted_chroma(dir, s, k.key_x, k.key_y, h1, s1);
  const float d = wrap_degrees(h1 - k.hk);
  float hue_term;
  if (k.hue_out <= 0) {
    hue_term = 1;
  } else {
    const float a = std::fabs(d);
    if (a < k.hue_in) hue_term = 0;
    else if (a >= k.hue_out) hue_term = 1;
    else hue_term = std::min((a - k.hue_in) / (k.hue_out - k.hue_in), 1.0f);
  }
  return std::max(settled(hue_term), saturation_and_value(k, s1, v));
}

// The hue and saturation a spill pixel of spill chroma length s2 takes at the
// edge hue hk + spill_limit (above the key) or hk - spill_limit (below it).
inline void spill_edge(const KeyLimits& k, bool above, float s2, float& new_h, float& new_s) {
  const float px = (float)(s2 * (above ? k.cos_edge_above : k.cos_edge_below)) + k.spill_x;
  const float py = (float)(s2 * (above ? k.sin_edge_above : k.sin_edge_below)) + k.spill_y;
  new_h = std::atan2(py, px) / (float)kRadians;
  if (new_h < 0) new_h += 360;
  new_s = std::sqrt(px * px + py * py);
}

// The colour with the key colour taken out of it, when it lies in the spill
// range; false when it does not.
inline bool take_spill(const KeyLimits& k, bool desaturate_only, float h,
                       const HueDirection& dir, float s, float v, float& r, float& g, float& b) {
  float h2 = h, s2 = s;
  if (k.spill_offset) shifted_chroma(dir, s, k.spill_x, k.spill_y, h2, s2);
  const float d2 = wrap_degrees(h2 - k.hk);
  if (!(std::fabs(d2) < k.spill_limit)) return false;
  float new_h, new_s;
  if (desaturate_only) {
    new_h = h;
    new_s = (float)(s * std::fabs(d2) / k.spill_limit);
  } else {
    spill_edge(k, d2 > 0, s2, new_h, new_s);
  }
  HSV::hsv_to_rgb(r, g, b, new_h, new_s, v);
  return true;
}

// The percentages as the key takes them.  Keyframe text bounds nothing: past
// the controls the formulas go on, but infinite or immense settings make
// angles with no direction and squares past the float range.  Each is held to
// a million percent, far enough that every product and square of the key stays
// a number; a setting that is no number is left as it is (the key settles it).
inline ColorKeyValues held_settings(const ColorKeyValues& config) {
  const float far = 1e6f;
  auto hold = [far](float v) { return keyframe_setting(v, -far, far, v); };
  ColorKeyValues held = config;
  for (float ColorKeyValues::*field :
       {&ColorKeyValues::min_brightness, &ColorKeyValues::max_brightness,
        &ColorKeyValues::saturation_start, &ColorKeyValues::saturation_line,
        &ColorKeyValues::tolerance, &ColorKeyValues::in_slope, &ColorKeyValues::out_slope,
        &ColorKeyValues::alpha_offset, &ColorKeyValues::spill_saturation,
        &ColorKeyValues::spill_angle})
    held.*field = hold(config.*field);
  return held;
}

#ifdef NRV_HAVE_AVX512_PATHS
// Tables over the 8-bit pixels of one model, indexed by 256 times the largest
// of a pixel's R, G, B bytes (after the YUV conversion) plus the smallest:
// the two settle its saturation and value, and with them every part of the
// key but the hue.  Float pixels of 8-bit codes (each component some
// c / 255, the values of byte_rgb) take those of 8-bit RGB by their codes.
// Made with the per-pixel code itself, so that a table entry is what that
// code gives.
struct ByteTable {
  // The larger saturation and brightness term, for keys without a
  // saturation offset.
  std::vector<float> opacity;
  // Without a spill offset or desaturation: the first three components of a
  // spill pixel, a byte each, taken to the edge above the key (entries from
  // 65536 on) or below it.
  std::vector<uint32_t> spill;
  // The same for float models, whose pixels of 8-bit codes (c / 255) it
  // serves: the corrected red, green and blue, a plane of 2 * 65536 each.
  std::vector<float> spill_colour;
  static constexpr int kPlane = 2 * 65536;
  // The same colours, when every one of them packs so, in one entry each:
  // one component of a colour made from HSV is its value (the largest
  // component of the pixel, known to the lookup), the other two (x before
  // y in the order red, green, blue) are numbers from 0 up to 2, whose top
  // two bits are free: x | which << 30 | y << 32, which being the component
  // that is the value (0 red, 1 green, 2 blue).  Empty when some colour does
  // not pack (a saturation past 1 makes components below 0).
  std::vector<uint64_t> spill_packed;

  // The 0..1 values the rows read for a byte.
  static float unit(int c, ColorKeySource source) {
    return source == ColorKeySource::byte_yuv ? c * (1 / 255.0f) : c / 255.0f;
  }

  // What each table hangs on: settings and the source of the 0..1 values.
  static std::array<double, 10> opacity_key(const KeyLimits& k, ColorKeySource source) {
    return {k.sat_lo, k.sat_hi, k.out, k.line, k.dark, k.lower, k.upper, k.upper_out, k.minb, (double)(int)source};
  }
  static std::array<double, 7> spill_key(const KeyLimits& k, ColorKeySource source) {
    return {k.cos_edge_above, k.sin_edge_above, k.cos_edge_below, k.sin_edge_below,
            k.spill_x,        k.spill_y,        (double)(int)source};
  }

  ByteTable(const KeyLimits& k, ColorKeySource source) : opacity(65536, 0.0f) {
    for (int mx = 0; mx < 256; mx++)
      for (int mn = 0; mn <= mx; mn++) {
        float h, s, v;
        HSV::rgb_to_hsv(unit(mx, source), unit(mn, source), unit(mn, source), h, s, v);
        opacity[256 * mx + mn] = saturation_and_value(k, s, v);
      }
  }

  // M: the frame's model, for the conversion back (a float model keeps the
  // colour as it is).
  template <class M>
  ByteTable(const KeyLimits& k, ColorKeySource source, M) {
    bool packs = M::is_float;
    if constexpr (M::is_float) spill_colour.assign(3 * kPlane, 0.0f), spill_packed.assign(kPlane, 0);
    else spill.assign(kPlane, 0);
    for (int mx = 0; mx < 256; mx++)
      for (int mn = 0; mn <= mx; mn++) {
        float h, s, v;
        HSV::rgb_to_hsv(unit(mx, source), unit(mn, source), unit(mn, source), h, s, v);
        for (int above = 0; above < 2; above++) {
          float new_h, new_s, r, g, b;
          spill_edge(k, above != 0, s, new_h, new_s);
          HSV::hsv_to_rgb(r, g, b, new_h, new_s, v);
          const int at = 65536 * above + 256 * mx + mn;
          if constexpr (M::is_float) {
            spill_colour[at] = r, spill_colour[kPlane + at] = g, spill_colour[2 * kPlane + at] = b;
            if (packs) packs = pack(at, r, g, b, v);
          } else {
            uint8_t c[3];
            colorkey_recolour<M>(c, r, g, b);
            spill[at] = c[0] | (uint32_t)c[1] << 8 | (uint32_t)c[2] << 16;
          }
        }
      }
    if (!packs) std::vector<uint64_t>().swap(spill_packed);
  }

  // Packs the colour r, g, b of value v at `at` into spill_packed; false
  // when it does not pack.
  bool pack(int at, float r, float g, float b, float v) {
    uint32_t c[3], value;
    std::memcpy(&c[0], &r, 4), std::memcpy(&c[1], &g, 4), std::memcpy(&c[2], &b, 4), std::memcpy(&value, &v, 4);
    int which = 0;
    while (which < 3 && c[which] != value) which++;
    if (which == 3) return false;
    const uint32_t x = c[which == 0 ? 1 : 0], y = c[which == 2 ? 1 : 2];
    // From +0 up to (not including) 2.
    if (x >= 0x40000000u || y >= 0x40000000u) return false;
    spill_packed[at] = (uint64_t)y << 32 | x | (uint32_t)which << 30;
    return true;
  }
};

#endif

#ifdef NRV_HAVE_AVX512_PATHS
// The edge colours spill_edge gave lately, by side and spill chroma length:
// pixels of one colour (and all of a saturation, whatever their hue) come to
// the same length, pictures from 8-bit or 10-bit sources have a few
// thousand lengths at most, and the angle costs far more than a look.  The
// entries are looked up sixteen lanes at a time; the lanes not found are
// worked out one by one and kept.  Emptied when first used.
struct SpillEdges {
  static constexpr int kSide = 2048;
  // A length with these bits (a no-number) is never kept.
  static constexpr uint32_t kEmpty = 0xffffffffu;
  bool ready = false;
  alignas(64) uint32_t key[2 * kSide];
  alignas(64) float hue[2 * kSide], sat[2 * kSide];

  // The entry of a length on a side.
  NRV_AVX512 static __m512i slot16(__m512i bits, __mmask16 above) {
    const __m512i mixed = _mm512_ternarylogic_epi32(bits, _mm512_srli_epi32(bits, 11), _mm512_srli_epi32(bits, 19), 0x96);
    const __m512i at = _mm512_and_si512(mixed, _mm512_set1_epi32(kSide - 1));
    return _mm512_mask_or_epi32(at, above, at, _mm512_set1_epi32(kSide));
  }

  // The edge hue and saturation of the lanes in `lanes`, d2 > 0 above the
  // key; the other lanes 0.
  NRV_AVX512 void take16(const KeyLimits& k, __mmask16 lanes, __m512 d2, __m512 s2, __m512& new_h, __m512& new_s) {
    if (!ready) {
      std::fill(key, key + 2 * kSide, kEmpty);
      ready = true;
    }
    const __m512i bits = _mm512_castps_si512(s2);
    const __mmask16 above = _mm512_cmp_ps_mask(d2, _mm512_setzero_ps(), _CMP_GT_OQ);
    const __m512i at = slot16(bits, above);
    const __m512i kept = _mm512_mask_i32gather_epi32(_mm512_set1_epi32((int)kEmpty), lanes, at, key, 4);
    const __mmask16 found = _mm512_mask_cmpeq_epi32_mask(lanes, kept, bits);
    new_h = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), found, at, hue, 4);
    new_s = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), found, at, sat, 4);
    unsigned rest = lanes & (__mmask16)~found;
    if (!rest) return;
    alignas(64) float s2s[16], nh[16], ns[16];
    alignas(64) uint32_t places[16];
    _mm512_store_ps(s2s, s2);
    _mm512_store_ps(nh, new_h);
    _mm512_store_ps(ns, new_s);
    _mm512_store_si512(places, at);
    for (; rest; rest &= rest - 1) {
      const int i = __builtin_ctz(rest);
      spill_edge(k, (above >> i) & 1, s2s[i], nh[i], ns[i]);
      uint32_t b;
      std::memcpy(&b, &s2s[i], sizeof b);
      if (b == kEmpty) continue;
      key[places[i]] = b, hue[places[i]] = nh[i], sat[places[i]] = ns[i];
    }
    new_h = _mm512_load_ps(nh), new_s = _mm512_load_ps(ns);
  }
};
#endif

// spillkey's own step between reading and writing a pixel.
struct SpillKeyStep {
  KeyLimits k;
  bool desaturate_only;
  float offset;
  // |d| < spill_limit (in double) for a float d, as a comparison of floats.
  float spill_limit_float;
#ifdef NRV_HAVE_AVX512_PATHS
  // For 8-bit models in the sixteen-pixel form, when the key may take them.
  const ByteTable* opacity_table = nullptr;
  const ByteTable* spill_table = nullptr;
  // Made by the rows of one call only.
  mutable SpillEdges edges;
#endif
  explicit SpillKeyStep(const ColorKeyValues& c)
      : k(held_settings(c)),
        desaturate_only(c.desaturate_only),
        offset(k.offset),
        spill_limit_float(colorkeyvector::float_at_least(k.spill_limit)) {}
  float key(float h, float s, float v, float& r, float& g, float& b, bool& recolour) const {
    const bool spill = k.spill_limit > 0;
    const HueDirection dir(h, k.saturation_offset || (spill && k.spill_offset));
    const float m = opacity(k, h, dir, s, v);
    if (spill) recolour = take_spill(k, desaturate_only, h, dir, s, v, r, g, b);
    return m;
  }
#ifdef NRV_HAVE_AVX512_PATHS
  // The tables the key of model M may take: for an 8-bit model those of its
  // bytes, for a float model those of its pixels of 8-bit codes.
  template <class M>
  void take_tables(std::shared_ptr<const ByteTable>& opacity, std::shared_ptr<const ByteTable>& spill) const {
    const ColorKeySource source = M::is_yuv ? ColorKeySource::byte_yuv : ColorKeySource::byte_rgb;
    const KeyLimits& limits = k;
    if (!k.saturation_offset)
      opacity = colorkeyvector::kept_table<ByteTable, 0>(
          ByteTable::opacity_key(k, source), [&] { return std::make_shared<const ByteTable>(limits, source); });
    if (k.spill_limit > 0 && !desaturate_only && !k.spill_offset)
      spill = colorkeyvector::kept_table<ByteTable, M::is_float ? 2 : 1>(
          ByteTable::spill_key(k, source), [&] { return std::make_shared<const ByteTable>(limits, source, M{}); });
  }
  NRV_AVX512 inline __m512 key16(ColorKeyLanes16& px, __mmask16& recolour) const;
#endif
};

#ifdef NRV_HAVE_AVX512_PATHS
NRV_AVX512 inline __m512 wrap_degrees16(__m512 d) {
  using namespace colorkeyvector;
  return select(lt(d, all(-180.0f)), _mm512_add_ps(d, all(360.0f)),
                select(gt(d, all(180.0f)), _mm512_sub_ps(d, all(360.0f)), d));
}

// settled() of sixteen terms.
NRV_AVX512 inline __m512 settled16(__m512 x) { return _mm512_maskz_mov_ps(colorkeyvector::same(x), x); }

// saturation_and_value() of sixteen lanes by the same operations, each
// quotient only where a lane takes it.
NRV_AVX512 inline __m512 saturation_and_value16(const KeyLimits& k, __m512 s1, __m512 v) {
  using namespace colorkeyvector;
  const __m512 zero = _mm512_setzero_ps(), one = all(1.0f);
  const __mmask16 pale = le(s1, all(k.sat_lo));
  __m512 sat_term = one;
  if (pale != 0xffff)
    sat_term = select(pale, one, _mm512_div_ps(_mm512_sub_ps(all(k.sat_hi), s1), all(k.out - k.line + k.sat_hi)));
  const __m512 lower_num = _mm512_sub_ps(all(k.lower), v);
  const float lower_den = k.out - k.minb + k.lower;
  const __mmask16 dark = le(v, all(k.dark));
  __m512 value_term = one;
  if (k.upper >= 1) {
    if (dark != 0xffff) value_term = select(dark, one, _mm512_div_ps(lower_num, all(lower_den)));
  } else {
    const __mmask16 first = lt(v, all(k.lower));
    const __mmask16 over = le(v, all(k.upper_out)) & (__mmask16)~le(v, all(k.upper));
    __m512 q = zero;
    if ((first | over) & (__mmask16)~dark)
      q = _mm512_div_ps(select(first, lower_num, _mm512_sub_ps(v, all(k.upper))),
                        select(first, all(lower_den), all(k.upper_out - k.upper)));
    value_term = select(dark, one,
                        select(first, q, select(le(v, all(k.upper)), zero, select(le(v, all(k.upper_out)), q, one))));
  }
  return std_max(settled16(sat_term), settled16(value_term));
}

// (float)(x / limit) with x widened to double.
NRV_AVX512 inline __m512 over_double(__m512 x, double limit) {
  const __m512d l = _mm512_set1_pd(limit);
  const __m256 lo = _mm512_cvtpd_ps(_mm512_div_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(x)), l));
  const __m256 hi = _mm512_cvtpd_ps(
      _mm512_div_pd(_mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(x), 1))), l));
  return _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1);
}

// key() of sixteen pixels: the same operations lane by lane; the angles and
// directions of offset chroma go through the same library calls one lane at
// a time, and for 8-bit pixels the parts that hang only on the largest and
// smallest component come from the tables.
NRV_AVX512 inline __attribute__((always_inline)) __m512 SpillKeyStep::key16(ColorKeyLanes16& px,
                                                                          __mmask16& recolour) const {
  using namespace colorkeyvector;
  const __m512 zero = _mm512_setzero_ps(), one = all(1.0f);
  const bool spill = k.spill_limit > 0;
  const bool spill_from_table = spill && spill_table;
  // The hue alone will do when the tables give the rest.
  const bool hue_only = opacity_table && (!spill || spill_from_table);
  __m512 h, s = zero, v = zero;
  if (hue_only) {
    h = hue_of(px.r, px.g, px.b);
  } else {
    // rgb_to_hsv's; sixteen greys need no quotient.
    __m512 delta;
    __mmask16 grey;
    hue_and_value(px.r, px.g, px.b, h, v, delta, grey);
    if (grey != 0xffff) s = _mm512_maskz_div_ps((__mmask16)~grey, delta, v);
  }

  const bool need_dir = k.saturation_offset || (spill && k.spill_offset);
  alignas(64) float hs[16], ss[16];
  // Made only where needed: the common keys go without.
  union Directions {
    HueDirection at[16];
    Directions() {}
  } dirs;
  if (need_dir) {
    _mm512_store_ps(hs, h);
    _mm512_store_ps(ss, s);
    for (int i = 0; i < 16; i++) dirs.at[i] = HueDirection(hs[i], true);
  }
  // Opacity.
  __m512 h1 = h, s1 = s;
  if (k.saturation_offset) {
    alignas(64) float a[16], b[16];
    for (int i = 0; i < 16; i++) shifted_chroma(dirs.at[i], ss[i], k.key_x, k.key_y, a[i], b[i]);
    h1 = _mm512_load_ps(a), s1 = _mm512_load_ps(b);
  }
  const __m512 d = wrap_degrees16(_mm512_sub_ps(h1, all(k.hk)));
  __m512 hue_term;
  if (k.hue_out <= 0) {
    hue_term = one;
  } else {
    const __m512 a = _mm512_abs_ps(d);
    const __mmask16 below = lt(a, all(k.hue_in)), beyond = ge(a, all(k.hue_out));
    // The quotient only where a lane takes it.
    __m512 q = zero;
    if ((__mmask16)~(below | beyond))
      q = std_min(_mm512_div_ps(_mm512_sub_ps(a, all(k.hue_in)), all(k.hue_out - k.hue_in)), one);
    hue_term = select(below, zero, select(beyond, one, q));
  }
  __m512 rest;
  if (opacity_table) {
    rest = _mm512_i32gather_ps(px.pair, opacity_table->opacity.data(), 4);
  } else {
    rest = saturation_and_value16(k, s1, v);
  }
  const __m512 m = std_max(settled16(hue_term), rest);

  // Spill.
  if (!spill) return m;
  __m512 h2 = h, s2 = s;
  alignas(64) float h2s[16], s2s[16];
  if (k.spill_offset) {
    for (int i = 0; i < 16; i++) shifted_chroma(dirs.at[i], ss[i], k.spill_x, k.spill_y, h2s[i], s2s[i]);
    h2 = _mm512_load_ps(h2s), s2 = _mm512_load_ps(s2s);
  }
  const __m512 d2 = wrap_degrees16(_mm512_sub_ps(h2, all(k.hk)));
  const __m512 ad2 = _mm512_abs_ps(d2);
  const __mmask16 inside = lt(ad2, all(spill_limit_float));
  if (!inside) return m;
  recolour = inside;
  if (spill_from_table) {
    const __mmask16 above = gt(d2, zero);
    const __m512i at = _mm512_mask_add_epi32(px.pair, above, px.pair, _mm512_set1_epi32(65536));
    px.packed = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside, at, spill_table->spill.data(), 4);
    px.packed_lanes = inside;
    return m;
  }
  __m512 new_h, new_s;
  if (desaturate_only) {
    new_h = h;
    new_s = over_double(_mm512_mul_ps(s, ad2), k.spill_limit);
  } else {
    edges.take16(k, inside, d2, s2, new_h, new_s);
  }
  // Lanes outside the spill range keep their colour; grey there keeps the
  // conversion from wild hues.
  new_h = _mm512_maskz_mov_ps(inside, new_h);
  new_s = _mm512_maskz_mov_ps(inside, new_s);
  __m512 r, g, b;
  hsvvector512::hsv_to_rgb(r, g, b, new_h, new_s, v);
  px.r = _mm512_mask_mov_ps(px.r, inside, r);
  px.g = _mm512_mask_mov_ps(px.g, inside, g);
  px.b = _mm512_mask_mov_ps(px.b, inside, b);
  return m;
}

// key16 of 8-bit pixels when the tables give everything but the hue: the
// opacity's saturation and value terms, and the spill colour when there is
// a spill.  The same steps as SpillKeyStep::key16 takes then, with every
// setting it hangs on made into lanes once per row band.
struct SpillKeyTableStep {
  float offset;
  const KeyLimits* limits;
  const uint32_t* spill;  // null without a spill or for a float model
  const float* colour;    // float models: the spill colour planes, null without a spill
  const uint64_t* packed;  // float models: the packed spill colours, when they pack
  __m512 hk, hue_in, hue_out, hue_span;
  bool hue_window;
  // |d| < spill_limit for a float d, as one comparison of floats: the
  // smallest float not below the limit.
  __m512 spill_limit;
  // By the component a pixel's hue is worked out from (red, green, blue:
  // the first that is the largest), whether every pixel of it keeps its
  // colour and stays fully opaque: its hue lies in 300..60, 60..180 or
  // 180..300 degrees, and when all of that sector is at least the hue
  // window's edges and the spill limit away from the key hue (with a
  // margin far above the rounding of the hue), the hue term is 1, the pixel
  // is outside the spill range, and with an offset of 0 or more its opacity
  // is 1 whatever its saturation and brightness.
  bool sector_kept[3] = {false, false, false};
  // Whether a pixel whose hue lies `far` (or more) from the key hue is left
  // alone: an offset of 0 or more and a window edge that is a number.
  bool any_kept = false;
  __m512 far;

  // spill: a table of the spill colours when there is a spill.  Only for
  // keys the opacity table serves (without a saturation offset), whose
  // saturation and value terms this step works out as that table has them.
  NRV_AVX512 SpillKeyTableStep(const SpillKeyStep& step, const ByteTable* spill_table)
      : offset(step.offset),
        limits(&step.k),
        spill(nullptr),
        colour(nullptr),
        packed(nullptr) {
    const KeyLimits& k = step.k;
    if (k.spill_limit > 0) {
      if (!spill_table->spill.empty()) spill = spill_table->spill.data();
      else colour = spill_table->spill_colour.data();
      if (!spill_table->spill_packed.empty()) packed = spill_table->spill_packed.data();
    }
    hk = _mm512_set1_ps(k.hk);
    hue_in = _mm512_set1_ps(k.hue_in);
    hue_out = _mm512_set1_ps(k.hue_out);
    hue_span = _mm512_set1_ps(k.hue_out - k.hue_in);
    hue_window = !(k.hue_out <= 0);
    spill_limit = _mm512_set1_ps(step.spill_limit_float);
    // The distance a sector's hues must keep: none needed without a window
    // and a spill; a window edge that is no number keeps none.
    double reach = -std::numeric_limits<double>::infinity();
    bool known = offset >= 0 && std::isfinite(k.hk);
    if (hue_window) {
      // Past the outer edge and not below the inner one (which may lie
      // beyond it, under slopes below 0).
      known = known && k.hue_out == k.hue_out && k.hue_in == k.hue_in;
      reach = std::max(k.hue_out, k.hue_in);
    }
    if (k.spill_limit > 0) reach = std::max(reach, (double)step.spill_limit_float);
    // As a float: one of the edges or the spill limit, all floats, or
    // -infinity.
    any_kept = known;
    far = _mm512_set1_ps((float)reach);
    for (int c = 0; c < 3 && known; c++) {
      const double apart = std::fabs(std::remainder((double)k.hk - 120.0 * c, 360.0));
      sector_kept[c] = std::max(apart - 60.0, 0.0) - 0.01 >= reach;
    }
  }

  // The lanes of sixteen pixels of components r, g, b (any numbers the
  // hue takes) that the key leaves as they are (see sector_kept).
  // A lane with a component that is no number is never kept: the largest
  // and smallest pass it by, but its hue is no number.
  NRV_AVX512 inline __mmask16 kept16(__m512 r, __m512 g, __m512 b) const {
    const __m512 largest = _mm512_max_ps(_mm512_max_ps(r, g), b);
    const __mmask16 red = _mm512_cmp_ps_mask(r, largest, _CMP_EQ_OQ);
    const __mmask16 numbers = _mm512_cmp_ps_mask(r, g, _CMP_ORD_Q) & _mm512_cmp_ps_mask(b, b, _CMP_ORD_Q);
    return numbers & kept_of(red, _mm512_mask_cmp_ps_mask((__mmask16)~red, g, largest, _CMP_EQ_OQ));
  }
  // Of components as whole numbers.
  NRV_AVX512 inline __mmask16 kept16(__m512i r, __m512i g, __m512i b) const {
    const __mmask16 red = _mm512_cmpge_epu32_mask(r, g) & _mm512_cmpge_epu32_mask(r, b);
    return kept_of(red, _mm512_mask_cmpge_epu32_mask((__mmask16)~red, g, b));
  }
  // The lanes kept of those whose hue comes from red, from green and (the
  // others) from blue.
  __mmask16 kept_of(__mmask16 red, __mmask16 green) const {
    const __mmask16 blue = (__mmask16)~(red | green);
    return (sector_kept[0] ? red : 0) | (sector_kept[1] ? green : 0) | (sector_kept[2] ? blue : 0);
  }

  // kept16 of sixteen 4-byte RGB pixels as read, for the memo of results:
  // none when the mask is shown (kept pixels are then written grey).
  NRV_AVX512 inline __mmask16 kept_bytes16(__m512i raw, bool show_mask) const {
    if (show_mask || !(sector_kept[0] | sector_kept[1] | sector_kept[2])) return 0;
    const __m512i low = _mm512_set1_epi32(0xff);
    return kept16(_mm512_and_si512(raw, low), _mm512_and_si512(_mm512_srli_epi32(raw, 8), low),
                  _mm512_and_si512(_mm512_srli_epi32(raw, 16), low));
  }

  // The opacity of sixteen pixels from their r, g, b and pair; `inside`
  // gets the lanes in the spill range (none without a spill), `at` their
  // places in the spill tables.
  // Bytes: every component is a byte's value, not only the largest and
  // smallest.  kept: lanes kept16 gave; those whose own hue lies far enough
  // from the key join them.
  template <bool Bytes>
  NRV_AVX512 inline __attribute__((always_inline)) __m512 opacity16(const ColorKeyLanes16& px, __mmask16& inside,
                                                                    __m512i& at, __mmask16 kept = 0) const {
    using namespace colorkeyvector;
    const __m512 zero = _mm512_setzero_ps(), one = all(1.0f);
    // Bytes and codes are never below 0.
    __m512 h;
    if constexpr (Bytes) h = hue_of_numbers(px.r, px.g, px.b);
    else h = hue_of<true>(px.r, px.g, px.b);
    const __m512 d = wrap_degrees16(_mm512_sub_ps(h, hk));
    const __m512 a = _mm512_abs_ps(d);
    inside = 0;
    if (any_kept) {
      // Lanes at least the window's edge and the spill limit away from the
      // key hue (a hue that is no number is not) are left alone.
      kept |= ge(a, far);
      if (kept == 0xffff) return one;
    }
    __m512 hue_term = one;
    if (hue_window) {
      const __mmask16 below = lt(a, hue_in), beyond = ge(a, hue_out);
      // Of bytes the quotient only when a lane lies in the window (the
      // sixteens the memo leaves lie mostly all inside or all outside it);
      // of floats always: a test of the lanes costs more than the division
      // where the hues are mixed (near greys).
      __m512 q = zero;
      if (!Bytes || (__mmask16)~(below | beyond))
        q = std_min(_mm512_div_ps(_mm512_sub_ps(a, hue_in), hue_span), one);
      hue_term = select(below, zero, select(beyond, one, q));
    }
    // The saturation and brightness terms worked out, as the table holds
    // them (its entries are these operations on the same floats, bytes and
    // codes alike): a gather of sixteen lanes costs more than their
    // quotients.  Lanes kept may come to more than 1 here, where a lookup
    // skipped for them gave 0; with the offset of 0 or more that keeping
    // takes, both are an alpha of 1.
    const __m512 largest = _mm512_max_ps(_mm512_max_ps(px.r, px.g), px.b);
    const __m512 delta = _mm512_sub_ps(largest, _mm512_min_ps(_mm512_min_ps(px.r, px.g), px.b));
    // Of components never below 0, a grey is a lane with no delta.
    const __mmask16 coloured = _mm512_cmp_ps_mask(delta, zero, _CMP_NEQ_UQ);
    const __m512 s = coloured ? _mm512_maskz_div_ps(coloured, delta, largest) : zero;
    const __m512 rest = saturation_and_value16(*limits, s, largest);
    const __m512 m = std_max(settled16(hue_term), rest);
    if (!spill && !colour) return m;
    inside = lt(a, spill_limit);
    at = _mm512_mask_add_epi32(px.pair, gt(d, zero), px.pair, _mm512_set1_epi32(65536));
    return m;
  }

  NRV_AVX512 inline __attribute__((always_inline)) __m512 key16(ColorKeyLanes16& px, __mmask16& recolour) const {
    // Sixteen the key leaves alone: an opacity of 1 is theirs (their own
    // may be more, but comes to the same alpha).
    if (kept16(px.r, px.g, px.b) == 0xffff) return _mm512_set1_ps(1.0f);
    __mmask16 inside;
    __m512i at;
    const __m512 m = opacity16<true>(px, inside, at);
    if (!inside) return m;
    recolour = inside;
    px.packed = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside, at, spill, 4);
    px.packed_lanes = inside;
    return m;
  }
};

// key16 of float pixels whose tables may serve those of 8-bit codes, as
// pictures from 8-bit sources have them: the key of a pixel hangs on its
// hue and on its largest and smallest component alone, so sixteen whose
// largest and smallest components are each some c / 255 take the tables of
// those codes (and their own hue), any other sixteen the whole step.
struct SpillKeyFloatStep {
  const SpillKeyStep& step;  // without tables of its own
  SpillKeyTableStep lean;
  float offset;

  NRV_AVX512 SpillKeyFloatStep(const SpillKeyStep& step, const ByteTable* spill_table)
      : step(step), lean(step, spill_table), offset(step.offset) {}

  // The whole step apart from the loop, which it would crowd.
  NRV_AVX512 __attribute__((noinline)) static __m512 whole_step(const SpillKeyStep& step, ColorKeyLanes16& px,
                                                                __mmask16& recolour) {
    return step.key16(px, recolour);
  }

  NRV_AVX512 inline __attribute__((always_inline)) __m512 key16(ColorKeyLanes16& px, __mmask16& recolour) const {
    // The largest and smallest as the hue and value take them.
    const __m512 largest = _mm512_max_ps(_mm512_max_ps(px.r, px.g), px.b);
    const __m512 smallest = _mm512_min_ps(_mm512_min_ps(px.r, px.g), px.b);
    __m512i mx, mn;
    const __mmask16 exact_mx = hsvvector512::unit8_codes(largest, mx), exact_mn = hsvvector512::unit8_codes(smallest, mn);
    if ((__mmask16)(exact_mx & exact_mn) != 0xffff) {
      // Through a copy, so that the lanes of the loop stay in registers.
      ColorKeyLanes16 lanes = px;
      const __m512 m = whole_step(step, lanes, recolour);
      px = lanes;
      return m;
    }
    const __mmask16 kept = lean.kept16(px.r, px.g, px.b);
    if (kept == 0xffff) return _mm512_set1_ps(1.0f);
    px.pair = _mm512_or_si512(_mm512_slli_epi32(mx, 8), mn);
    __mmask16 inside;
    __m512i at;
    const __m512 m = lean.opacity16<false>(px, inside, at, kept);
    if (!inside) return m;
    recolour = inside;
    if (const uint64_t* packed = lean.packed) {
      // Two gathers of eight entries in place of three of sixteen.
      const __m512i none = _mm512_setzero_si512();
      const __m512i e0 =
          _mm512_mask_i32gather_epi64(none, (__mmask8)inside, _mm512_castsi512_si256(at), (const long long*)packed, 8);
      const __m512i e1 = _mm512_mask_i32gather_epi64(none, (__mmask8)(inside >> 8), _mm512_extracti64x4_epi64(at, 1),
                                                     (const long long*)packed, 8);
      const __m512i low = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
      const __m512i high = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
      const __m512i xw = _mm512_permutex2var_epi32(e0, low, e1);
      const __m512 x = _mm512_castsi512_ps(_mm512_and_si512(xw, _mm512_set1_epi32(0x3fffffff)));
      const __m512 y = _mm512_castsi512_ps(_mm512_permutex2var_epi32(e0, high, e1));
      const __m512i which = _mm512_srli_epi32(xw, 30);
      const __mmask16 red = _mm512_cmpeq_epi32_mask(which, none);
      const __mmask16 green = _mm512_cmpeq_epi32_mask(which, _mm512_set1_epi32(1));
      const __mmask16 blue = _mm512_cmpeq_epi32_mask(which, _mm512_set1_epi32(2));
      px.r = _mm512_mask_mov_ps(px.r, inside, _mm512_mask_mov_ps(x, red, largest));
      px.g = _mm512_mask_mov_ps(px.g, inside, _mm512_mask_mov_ps(_mm512_mask_mov_ps(y, red, x), green, largest));
      px.b = _mm512_mask_mov_ps(px.b, inside, _mm512_mask_mov_ps(y, blue, largest));
      return m;
    }
    const float* colour = lean.colour;
    px.r = _mm512_mask_i32gather_ps(px.r, inside, at, colour, 4);
    px.g = _mm512_mask_i32gather_ps(px.g, inside, at, colour + ByteTable::kPlane, 4);
    px.b = _mm512_mask_i32gather_ps(px.b, inside, at, colour + 2 * ByteTable::kPlane, 4);
    return m;
  }
};
#endif

#if defined(NRV_HAVE_AVX512_PATHS) && defined(NRV_HAVE_AVX2_PATHS)
// The forms of processors with AVX2 but without the 512-bit ones: the table
// step of SpillKeyTableStep and SpillKeyFloatStep eight pixels a step in
// 256-bit registers, by the same operations lane by lane (masks as lanes of
// all ones), for the keys the byte tables serve (no saturation or spill
// offset, no desaturation).  The opacity's saturation and value terms come
// from the opacity table by the pixel's largest and smallest component.
namespace avx2 {

using hsvvector256::select;

// The entries of a table of 32-bit values at the eight indices of at, by
// one load a lane: on processors with AVX2 whose gathers are slow, eight
// plain loads of the same entries take less time.
template <class T>
NRV_AVX2 inline __m256i look8(const T* table, __m256i at) {
  static_assert(sizeof(T) == 4, "32-bit entries");
  alignas(32) uint32_t places[8];
  alignas(32) T found[8];
  _mm256_store_si256((__m256i*)places, at);
  for (int i = 0; i < 8; i++) found[i] = table[places[i]];
  return _mm256_load_si256((const __m256i*)found);
}
NRV_AVX2 inline __m256 look8(const float* table, __m256i at) { return _mm256_castsi256_ps(look8<float>(table, at)); }

NRV_AVX2 inline __m256 all(float x) { return _mm256_set1_ps(x); }
NRV_AVX2 inline __m256 lt(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
NRV_AVX2 inline __m256 gt(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
NRV_AVX2 inline __m256 ge(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
NRV_AVX2 inline __m256 eq(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
NRV_AVX2 inline int lanes(__m256 mask) { return _mm256_movemask_ps(mask); }
NRV_AVX2 inline __m256 as_mask(__m256i x) { return _mm256_castsi256_ps(x); }

// std::max and std::min as the standard library has them (see
// colorkeyvector::std_max).
NRV_AVX2 inline __m256 std_max(__m256 a, __m256 b) { return _mm256_max_ps(b, a); }
NRV_AVX2 inline __m256 std_min(__m256 a, __m256 b) { return _mm256_min_ps(b, a); }

NRV_AVX2 inline __m256 wrap_degrees8(__m256 d) {
  return select(lt(d, all(-180.0f)), _mm256_add_ps(d, all(360.0f)),
                select(gt(d, all(180.0f)), _mm256_sub_ps(d, all(360.0f)), d));
}

// settled() of eight terms: no number becomes +0.
NRV_AVX2 inline __m256 settled8(__m256 x) { return _mm256_and_ps(x, eq(x, x)); }

NRV_AVX2 inline __m256 abs8(__m256 x) { return _mm256_andnot_ps(all(-0.0f), x); }

// colorkeyvector::hue_of_numbers of eight lanes: components that are all
// numbers, none below 0.
NRV_AVX2 inline __m256 hue_of_numbers(__m256 r, __m256 g, __m256 b) {
  const __m256 zero = _mm256_setzero_ps(), full = all(360.0f);
  const __m256 mx = _mm256_max_ps(_mm256_max_ps(r, g), b);
  const __m256 mn = _mm256_min_ps(_mm256_min_ps(r, g), b);
  const __m256 delta = _mm256_sub_ps(mx, mn);
  const __m256 grey = eq(delta, zero);
  const __m256 red = eq(r, mx), green = eq(g, mx);
  const __m256 q = _mm256_div_ps(select(red, _mm256_sub_ps(g, b), select(green, _mm256_sub_ps(b, r), _mm256_sub_ps(r, g))),
                                 select(grey, all(1.0f), delta));
  __m256 hue = select(red, q, _mm256_add_ps(select(green, all(2.0f), all(4.0f)), q));
  hue = _mm256_mul_ps(hue, all(60.0f));
  hue = select(lt(hue, zero), _mm256_add_ps(hue, full), hue);
  return select(ge(hue, full), _mm256_sub_ps(hue, full), hue);
}

// colorkeyvector::hue_of<true> of eight lanes: any components, the
// smallest never below 0 (a middle one may be no number).
NRV_AVX2 inline __m256 hue_of_codes(__m256 r, __m256 g, __m256 b) {
  const __m256 zero = _mm256_setzero_ps(), full = all(360.0f);
  const __m256 mx = _mm256_max_ps(_mm256_max_ps(r, g), b);
  const __m256 mn = _mm256_min_ps(_mm256_min_ps(r, g), b);
  const __m256 delta = _mm256_sub_ps(mx, mn);
  const __m256 grey = eq(delta, zero);
  if (lanes(grey) == 0xff) return zero;
  const __m256 red = eq(r, mx), green = eq(g, mx);
  const __m256 q =
      _mm256_div_ps(select(red, _mm256_sub_ps(g, b), select(green, _mm256_sub_ps(b, r), _mm256_sub_ps(r, g))), delta);
  __m256 hue = select(red, q, _mm256_add_ps(select(green, all(2.0f), all(4.0f)), q));
  hue = _mm256_mul_ps(hue, all(60.0f));
  hue = select(lt(hue, zero), _mm256_add_ps(hue, full), hue);
  hue = select(ge(hue, full), _mm256_sub_ps(hue, full), hue);
  return _mm256_andnot_ps(grey, hue);
}

// c / 255.0f of eight codes c, as the per-pixel form has them.  The
// division itself, correctly rounded as the per-pixel form's is: its one
// step is shorter than the mended product, and each step adds to a chain
// the processor must see through to overlap one eight with the next.
NRV_AVX2 inline __m256 unit_of_codes(__m256i codes) { return _mm256_div_ps(_mm256_cvtepi32_ps(codes), all(255.0f)); }

// hsvvector512::unit8_codes of eight lanes: the lanes that are c / 255
// bit for bit, their codes c in codes.
NRV_AVX2 inline __m256 unit8_codes(__m256 x, __m256i& codes) {
  codes = _mm256_min_epu32(_mm256_cvtps_epi32(_mm256_mul_ps(x, all(255.0f))), _mm256_set1_epi32(255));
  return as_mask(
      _mm256_cmpeq_epi32(_mm256_castps_si256(x), _mm256_castps_si256(hsvvector256::unit_from_component(codes, 255))));
}

// The alpha of colorkey_hsv_rows: m + offset held to 0..1, no number 0.
NRV_AVX2 inline __m256 opacity_of(__m256 m, float offset) {
  const __m256 raw = _mm256_add_ps(m, all(offset));
  const __m256 held = std_min(std_max(raw, _mm256_setzero_ps()), all(1.0f));
  return _mm256_and_ps(held, eq(raw, raw));
}

// colorkey_component<M> of an 8-bit model: truncated, held to 0..255 (no
// number 0).
NRV_AVX2 inline __m256i byte_component(__m256 x) {
  const __m256i t = _mm256_and_si256(_mm256_cvttps_epi32(x), _mm256_castps_si256(gt(x, _mm256_setzero_ps())));
  return _mm256_blendv_epi8(t, _mm256_set1_epi32(255), _mm256_castps_si256(ge(x, all(255.0f))));
}

// The settings of SpillKeyTableStep as lanes, and the tables.
struct TableStep {
  float offset;
  const float* opacity;
  const uint32_t* spill;  // 8-bit models with a spill
  const float* entries = nullptr;  // float models with a spill: FloatEntries
  bool has_spill;
  __m256 hk, hue_in, hue_out, hue_span, spill_limit;
  bool hue_window;
  bool sector_kept[3] = {false, false, false};
  // By the sector of a pixel's hue (0 red, 1 green, 2 blue: the component
  // it is worked out from), the offsets q of the hue from the sector's
  // middle, in sixtieths of a turn (-1 .. 1: the difference of the other
  // two components over the largest less the smallest), that lie at least
  // the window's edges and the spill limit away from the key hue, with the
  // margin of sector_kept: q at most far_lo or at least far_hi.  A pixel
  // there is left alone as those of a kept sector are, known without the
  // hue's division.  grey_far: the same of greys (hue 0).
  __m256 far_lo[3], far_hi[3];
  __m256 grey_far;

  NRV_AVX2 TableStep(const SpillKeyStep& step, const ByteTable* opacity_table, const ByteTable* spill_table)
      : offset(step.offset), opacity(opacity_table->opacity.data()), spill(nullptr) {
    const KeyLimits& k = step.k;
    has_spill = k.spill_limit > 0;
    if (has_spill && !spill_table->spill.empty()) spill = spill_table->spill.data();
    hk = all(k.hk);
    hue_in = all(k.hue_in);
    hue_out = all(k.hue_out);
    hue_span = all(k.hue_out - k.hue_in);
    hue_window = !(k.hue_out <= 0);
    spill_limit = all(step.spill_limit_float);
    // Which hue sectors the key leaves alone, as SpillKeyTableStep has them.
    double reach = -std::numeric_limits<double>::infinity();
    bool known = offset >= 0 && std::isfinite(k.hk);
    if (hue_window) {
      known = known && k.hue_out == k.hue_out && k.hue_in == k.hue_in;
      reach = std::max(k.hue_out, k.hue_in);
    }
    if (has_spill) reach = std::max(reach, (double)step.spill_limit_float);
    for (int c = 0; c < 3 && known; c++) {
      const double apart = std::fabs(std::remainder((double)k.hk - 120.0 * c, 360.0));
      sector_kept[c] = std::max(apart - 60.0, 0.0) - 0.01 >= reach;
    }
    const double near = reach + 0.01;
    for (int c = 0; c < 3; c++) {
      // Unknown: no offset is far.  Near the key: the hull of the offsets
      // closer to it than `near` (the key hue and its turns either side).
      double lo = -2, hi = 2;
      if (known && near < 180) {
        const double centre = std::remainder((double)k.hk - 120.0 * c, 360.0);
        lo = 2, hi = -2;  // none near: every offset far
        for (double at : {centre - 360, centre, centre + 360})
          if (at - near < 60 && at + near > -60) lo = std::min(lo, (at - near) / 60), hi = std::max(hi, (at + near) / 60);
      }
      float lo_f = (float)lo, hi_f = (float)hi;
      if (lo_f > lo) lo_f = std::nextafter(lo_f, -3.0f);
      if (hi_f < hi) hi_f = std::nextafter(hi_f, 3.0f);
      far_lo[c] = all(lo_f), far_hi[c] = all(hi_f);
    }
    const bool greys_far = known && !(std::fabs(std::remainder((double)k.hk, 360.0)) < near);
    grey_far = as_mask(_mm256_set1_epi32(greys_far ? -1 : 0));
  }

  // The lanes of eight pixels of components r, g, b (any numbers no larger
  // than 1 and none below 0, largest and smallest their largest and
  // smallest) whose hue lies far from the key (see far_lo), by the steps of
  // the hue without its division; a lane with a component that is no
  // number is never far.
  NRV_AVX2 __m256 far8(__m256 r, __m256 g, __m256 b, __m256 largest, __m256 smallest) const {
    const __m256 red = eq(r, largest), green = _mm256_andnot_ps(red, eq(g, largest));
    const __m256 num = select(red, _mm256_sub_ps(g, b), select(green, _mm256_sub_ps(b, r), _mm256_sub_ps(r, g)));
    const __m256 lo = select(red, far_lo[0], select(green, far_lo[1], far_lo[2]));
    const __m256 hi = select(red, far_hi[0], select(green, far_hi[1], far_hi[2]));
    const __m256 delta = _mm256_sub_ps(largest, smallest);
    const __m256 far = _mm256_or_ps(_mm256_cmp_ps(num, _mm256_mul_ps(lo, delta), _CMP_LE_OQ),
                                    _mm256_cmp_ps(num, _mm256_mul_ps(hi, delta), _CMP_GE_OQ));
    const __m256 numbers = _mm256_and_ps(_mm256_cmp_ps(r, g, _CMP_ORD_Q), _mm256_cmp_ps(b, b, _CMP_ORD_Q));
    return _mm256_and_ps(numbers, select(eq(delta, _mm256_setzero_ps()), grey_far, far));
  }

  NRV_AVX2 __m256 kept_of(__m256 red, __m256 green) const {
    const __m256 none = _mm256_setzero_ps();
    const __m256 blue = _mm256_andnot_ps(_mm256_or_ps(red, green), as_mask(_mm256_set1_epi32(-1)));
    return _mm256_or_ps(_mm256_or_ps(sector_kept[0] ? red : none, sector_kept[1] ? green : none),
                        sector_kept[2] ? blue : none);
  }
  // The lanes of components as whole numbers (0..255) the key leaves alone.
  NRV_AVX2 __m256 kept8(__m256i r, __m256i g, __m256i b) const {
    const __m256 red = as_mask(_mm256_andnot_si256(_mm256_or_si256(_mm256_cmpgt_epi32(g, r), _mm256_cmpgt_epi32(b, r)),
                                                   _mm256_set1_epi32(-1)));
    const __m256 green = _mm256_andnot_ps(red, as_mask(_mm256_andnot_si256(_mm256_cmpgt_epi32(b, g), _mm256_set1_epi32(-1))));
    return kept_of(red, green);
  }

  // The opacity of eight 8-bit pixels of hue h and largest and smallest
  // pair; inside gets the lanes in the spill range, at their places in the
  // spill tables.  No branch hangs on the lanes' values: a test of the hues
  // comes out only at the end of a long chain of steps, and where it goes
  // one way or the other from eight to eight (the grain of a picture about
  // the key hue) the processor guesses wrong and throws away the work begun
  // on the eights after it; lanes whose hue lies far enough from the key
  // come to an opacity of at least 1 and outside the spill range by the
  // same steps.
  NRV_AVX2 inline __attribute__((always_inline)) __m256 opacity8(__m256 h, __m256i pair, __m256& inside,
                                                                 __m256i& at) const {
    const __m256 zero = _mm256_setzero_ps(), one = all(1.0f);
    const __m256 d = wrap_degrees8(_mm256_sub_ps(h, hk));
    const __m256 a = abs8(d);
    inside = zero;
    __m256 hue_term = one;
    if (hue_window) {
      const __m256 below = lt(a, hue_in), beyond = ge(a, hue_out);
      const __m256 q = std_min(_mm256_div_ps(_mm256_sub_ps(a, hue_in), hue_span), one);
      hue_term = select(below, zero, select(beyond, one, q));
    }
    const __m256 rest = look8(opacity, pair);
    const __m256 m = std_max(settled8(hue_term), rest);
    if (!has_spill) return m;
    inside = lt(a, spill_limit);
    at = _mm256_add_epi32(pair, _mm256_and_si256(_mm256_castps_si256(gt(d, zero)), _mm256_set1_epi32(65536)));
    return m;
  }
};

// The opacity table's term and the spill colours of float pixels of 8-bit
// codes side by side, four floats an entry, at the places of the spill
// tables (pair + 65536 on the side above the key): the saturation and
// value term of the pair, then the red, green and blue the spill takes such
// a pixel to on that side.  One load of 16 bytes a lane gives a pixel all
// the tables hold for it, where the planes take four lookups.
struct FloatEntries {
  std::vector<float> at;
  FloatEntries(const ByteTable& opacity, const ByteTable& spill) : at(4 * (size_t)ByteTable::kPlane) {
    for (int i = 0; i < ByteTable::kPlane; i++) {
      float* e = &at[4 * (size_t)i];
      e[0] = opacity.opacity[i & 0xffff];
      e[1] = spill.spill_colour[i];
      e[2] = spill.spill_colour[ByteTable::kPlane + i];
      e[3] = spill.spill_colour[2 * ByteTable::kPlane + i];
    }
  }
  // What the entries hang on: both tables' settings.
  static std::array<double, 17> key(const KeyLimits& k) {
    const auto o = ByteTable::opacity_key(k, ColorKeySource::byte_rgb);
    const auto s = ByteTable::spill_key(k, ColorKeySource::byte_rgb);
    std::array<double, 17> both;
    std::copy(o.begin(), o.end(), both.begin());
    std::copy(s.begin(), s.end(), both.begin() + o.size());
    return both;
  }
};

// The entries of FloatEntries at the eight places of at, a component a
// register: the saturation and value term, red, green and blue.
NRV_AVX2 inline void look8_entries(const float* entries, __m256i at, __m256& e0, __m256& e1, __m256& e2,
                                   __m256& e3) {
  alignas(32) uint32_t places[8];
  _mm256_store_si256((__m256i*)places, at);
  auto two = [&](int i) NRV_AVX2 {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(entries + 4 * (size_t)places[i])),
                                _mm_loadu_ps(entries + 4 * (size_t)places[i + 4]), 1);
  };
  e0 = two(0), e1 = two(1), e2 = two(2), e3 = two(3);
  floatpixels256::transpose4(e0, e1, e2, e3);
}

// Keys the first eight-pixel steps of a row of w 8-bit pixels of model M
// (colorkey_hsv_pixels' results); returns the pixels done.  A 3-byte step
// reads four bytes past its pixels, so the last one of a row goes pixel by
// pixel, unless RoomPast says four bytes after the pixels may be read.
// Eight pixels the same as the eight before them take their result; eight
// fully opaque pixels the key leaves alone are not written.
template <class M, bool RoomPast = false>
NRV_AVX2 int bytes_x8(uint8_t* q, int w, const TableStep& t, bool show_mask, const YUVVector256* yuv) {
  constexpr int N = M::components;
  const int steps = N == 4 || RoomPast ? w / 8 : std::max(0, (w * 3 - 4) / 24);
  const __m256i low = _mm256_set1_epi32(0xff);
  const __m256 zero = _mm256_setzero_ps(), one = all(1.0f);
  __m256i last_in = _mm256_setzero_si256(), last_out = _mm256_setzero_si256();
  bool held = false;
  for (int k = 0; k < steps; k++, q += 8 * N) {
    const __m256i raw = YUVVector256::load_bytes8<N>(q);
    if (held && _mm256_movemask_epi8(_mm256_cmpeq_epi8(raw, last_in)) == -1) {
      if constexpr (N == 4) _mm256_storeu_si256((__m256i*)q, last_out);
      else YUVVector256::store_bytes8<3>(q, last_out);
      continue;
    }
    __m256i c0 = _mm256_and_si256(raw, low), c1 = _mm256_and_si256(_mm256_srli_epi32(raw, 8), low),
            c2 = _mm256_and_si256(_mm256_srli_epi32(raw, 16), low);
    __m256i ir = c0, ig = c1, ib = c2;
    if constexpr (M::is_yuv) yuv->yuv_to_rgb(c0, c1, c2, ir, ig, ib);
    __m256 m = one, inside = zero;
    __m256i at = _mm256_setzero_si256();
    // Eight the key leaves alone: a test of the bytes as read, which the
    // processor settles early.
    const bool all_kept = lanes(t.kept8(ir, ig, ib)) == 0xff;
    if (all_kept && !show_mask) {
      last_in = last_out = raw;
      held = true;
      continue;
    }
    if (!all_kept) {
      // The 0..1 values, as the per-pixel form reads them.
      __m256 r, g, b;
      if constexpr (M::is_yuv) {
        const __m256 unit = all(1 / 255.0f);
        r = _mm256_mul_ps(_mm256_cvtepi32_ps(ir), unit);
        g = _mm256_mul_ps(_mm256_cvtepi32_ps(ig), unit);
        b = _mm256_mul_ps(_mm256_cvtepi32_ps(ib), unit);
      } else {
        r = unit_of_codes(ir), g = unit_of_codes(ig), b = unit_of_codes(ib);
      }
      const __m256i mx = _mm256_max_epi32(_mm256_max_epi32(ir, ig), ib);
      const __m256i mn = _mm256_min_epi32(_mm256_min_epi32(ir, ig), ib);
      m = t.opacity8(hue_of_numbers(r, g, b), _mm256_or_si256(_mm256_slli_epi32(mx, 8), mn), inside, at);
    }
    const __m256 alpha = opacity_of(m, t.offset);
    // Every lane written, those the key leaves alone as they were: an
    // alpha of 1 keeps every component (and the alpha below 255 or at it).
    if (t.spill && !all_kept) {
      const __m256i packed = look8(t.spill, _mm256_and_si256(at, _mm256_castps_si256(inside)));
      const __m256i in = _mm256_castps_si256(inside);
      c0 = _mm256_blendv_epi8(c0, _mm256_and_si256(packed, low), in);
      c1 = _mm256_blendv_epi8(c1, _mm256_and_si256(_mm256_srli_epi32(packed, 8), low), in);
      c2 = _mm256_blendv_epi8(c2, _mm256_and_si256(_mm256_srli_epi32(packed, 16), low), in);
    }
    const __m256 level = _mm256_mul_ps(all(255.0f), alpha);
    if (show_mask) {
      c0 = byte_component(level);
      if constexpr (M::is_yuv) c1 = c2 = _mm256_set1_epi32(M::chroma_offset);
      else c1 = c2 = c0;
    }
    __m256i out;
    if constexpr (N == 4) {
      const __m256i colour = _mm256_or_si256(_mm256_or_si256(c0, _mm256_slli_epi32(c1, 8)), _mm256_slli_epi32(c2, 16));
      const __m256i a = _mm256_min_epi32(_mm256_srli_epi32(raw, 24), byte_component(level));
      out = _mm256_or_si256(colour, _mm256_slli_epi32(a, 24));
      _mm256_storeu_si256((__m256i*)q, out);
    } else {
      if constexpr (M::is_yuv) {
        const __m256i centre = _mm256_set1_epi32(M::max / 2 + 1);
        const __m256 centre_f = all((float)(M::max / 2 + 1));
        c0 = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(c0), alpha));
        c1 = _mm256_cvttps_epi32(
            _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(c1, centre)), alpha), centre_f));
        c2 = _mm256_cvttps_epi32(
            _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(c2, centre)), alpha), centre_f));
      } else {
        c0 = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(c0), alpha));
        c1 = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(c1), alpha));
        c2 = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(c2), alpha));
      }
      out = _mm256_or_si256(_mm256_or_si256(c0, _mm256_slli_epi32(c1, 8)), _mm256_slli_epi32(c2, 16));
      YUVVector256::store_bytes8<3>(q, out);
    }
    last_in = raw, last_out = out;
    held = true;
  }
  return steps * 8;
}

// Keys G eights of float pixels of model M at row + 8 M::components at[g],
// each of whose largest and smallest components are 8-bit codes, by the
// tables of those codes (and their own hue): every lane by the same steps,
// the steps of the G eights side by side, so that the processor works on
// one eight's chain of divisions and lookups while it waits for another's.
template <class M, int G>
NRV_AVX2 inline __attribute__((always_inline)) void key_eights(float* row, const int* at, const TableStep& t,
                                                              bool show_mask) {
  constexpr int N = M::components;
  const __m256 zero = _mm256_setzero_ps(), one = all(1.0f);
  __m256 c[G][4], d[G], a[G], hue_term[G], rest[G], alpha[G];
  __m256i pair[G];
  for (int g = 0; g < G; g++) {
    floatpixels256::load8<N>(row + 8L * N * at[g], c[g][0], c[g][1], c[g][2], c[g][3]);
    __m256i mx, mn;
    unit8_codes(_mm256_max_ps(_mm256_max_ps(c[g][0], c[g][1]), c[g][2]), mx);
    unit8_codes(_mm256_min_ps(_mm256_min_ps(c[g][0], c[g][1]), c[g][2]), mn);
    pair[g] = _mm256_or_si256(_mm256_slli_epi32(mx, 8), mn);
  }
  for (int g = 0; g < G; g++) {
    d[g] = wrap_degrees8(_mm256_sub_ps(hue_of_codes(c[g][0], c[g][1], c[g][2]), t.hk));
    a[g] = abs8(d[g]);
  }
  for (int g = 0; g < G; g++) {
    hue_term[g] = one;
    if (t.hue_window) {
      const __m256 below = lt(a[g], t.hue_in), beyond = ge(a[g], t.hue_out);
      const __m256 q = std_min(_mm256_div_ps(_mm256_sub_ps(a[g], t.hue_in), t.hue_span), one);
      hue_term[g] = select(below, zero, select(beyond, one, q));
    }
  }
  for (int g = 0; g < G; g++) {
    if (t.entries) {
      const __m256i places =
          _mm256_add_epi32(pair[g], _mm256_and_si256(_mm256_castps_si256(gt(d[g], zero)), _mm256_set1_epi32(65536)));
      __m256 sr, sg, sb;
      look8_entries(t.entries, places, rest[g], sr, sg, sb);
      const __m256 inside = lt(a[g], t.spill_limit);
      c[g][0] = select(inside, sr, c[g][0]), c[g][1] = select(inside, sg, c[g][1]), c[g][2] = select(inside, sb, c[g][2]);
    } else {
      rest[g] = look8(t.opacity, pair[g]);
    }
  }
  for (int g = 0; g < G; g++) {
    alpha[g] = opacity_of(std_max(settled8(hue_term[g]), rest[g]), t.offset);
    if (show_mask) c[g][0] = c[g][1] = c[g][2] = alpha[g];
    if constexpr (N == 4) {
      c[g][3] = select(gt(c[g][3], alpha[g]), alpha[g], c[g][3]);
    } else {
      for (int i = 0; i < 3; i++) c[g][i] = _mm256_mul_ps(c[g][i], alpha[g]);
    }
    floatpixels256::store8<N>(row + 8L * N * at[g], c[g][0], c[g][1], c[g][2], c[g][3]);
  }
}

// The same of a row of w float pixels of model M: eight whose largest and
// smallest components are each an 8-bit code take the tables of those codes
// (and their own hue); any other eight go pixel by pixel.  A run of eights
// is read first: those the key leaves alone (their components say so,
// t.far8) are neither keyed nor written, the others listed with no branch
// on which they are and then keyed two at a time; an eight the same as the
// one listed before it takes its result.
template <class M>
NRV_AVX2 int floats_x8(float* p, int w, const TableStep& t, const SpillKeyStep& step, bool show_mask) {
  constexpr int N = M::components;
  constexpr int run = 64;
  const int steps = w / 8;
  const __m256 zero = _mm256_setzero_ps(), one = all(1.0f);
  __m256 last_in[4];
  int last_at = -1;
  for (int first = 0; first < steps; first += run) {
    const int end = std::min(steps, first + run);
    int listed[run], copies[run][2];
    int n = 0, copied = 0;
    for (int k = first; k < end; k++) {
      float* q = p + 8L * N * k;
      __m256 c[4];
      floatpixels256::load8<N>(q, c[0], c[1], c[2], c[3]);
      const __m256 largest = _mm256_max_ps(_mm256_max_ps(c[0], c[1]), c[2]);
      const __m256 smallest = _mm256_min_ps(_mm256_min_ps(c[0], c[1]), c[2]);
      // Numbers in 0 .. 1 whose hue lies far from the key are left alone,
      // alpha past 1 is held to 1 by the key of any pixel.
      __m256 stays = _mm256_and_ps(_mm256_cmp_ps(smallest, zero, _CMP_GE_OQ), _mm256_cmp_ps(largest, one, _CMP_LE_OQ));
      if constexpr (N == 4) stays = _mm256_andnot_ps(gt(c[3], one), stays);
      stays = _mm256_and_ps(stays, t.far8(c[0], c[1], c[2], largest, smallest));
      if (!show_mask && lanes(stays) == 0xff) continue;
      if (last_at >= 0) {
        __m256i same = _mm256_cmpeq_epi32(_mm256_castps_si256(c[0]), _mm256_castps_si256(last_in[0]));
        // For N 3 the first three components hold every float of the eight.
        for (int i = 1; i < (N == 4 ? 4 : 3); i++)
          same = _mm256_and_si256(same, _mm256_cmpeq_epi32(_mm256_castps_si256(c[i]), _mm256_castps_si256(last_in[i])));
        if (_mm256_movemask_epi8(same) == -1) {
          copies[copied][0] = k, copies[copied][1] = last_at;
          copied++;
          continue;
        }
      }
      for (int i = 0; i < 4; i++) last_in[i] = c[i];
      last_at = k;
      __m256i mx, mn;
      if (lanes(_mm256_and_ps(unit8_codes(largest, mx), unit8_codes(smallest, mn))) != 0xff) {
        colorkey_hsv_pixels<M>(q, 8, step, show_mask);
        continue;
      }
      listed[n++] = k;
    }
    int i = 0;
    for (; i + 2 <= n; i += 2) key_eights<M, 2>(p, listed + i, t, show_mask);
    if (i < n) key_eights<M, 1>(p, listed + i, t, show_mask);
    for (int j = 0; j < copied; j++)
      std::memcpy(p + 8L * N * copies[j][0], p + 8L * N * copies[j][1], 8 * N * sizeof(float));
  }
  return steps * 8;
}

// The results of 8-bit pixels for the forms above, much as pixelmemo512's
// Direct layout holds them: 2^16 entries of 32 bits, c2 << 24 | result at
// the slot (c0 | c1 << 8) ^ mix(c2) of the pixel c0 | c1 << 8 | c2 << 16,
// every slot filled with the result of its pixel of c2 0 when made, so that
// every entry is some pixel's (256 KB, which a processor's own second-level
// cache holds, whatever the other processors do).  mix leaves the four low
// bits of the slot to c0 alone: pixels sixteen apart at most in their
// first component, the others alike (the grain of a picture), share a
// line of the caches, and the lines of one area of a picture mostly stay
// in the first-level cache from row to row.  Made for the settings
// and the model once they come in two calls in a row.  Of 4-byte pixels
// (N 4) the key is their colour, whose key leaves their alpha below the
// limit that a plane of 2^16 bytes beside the entries holds at the same
// slot: the alpha a pixel of alpha 255 comes to.
template <int N>
struct DirectMemo {
  static constexpr int kSlots = 1 << 16;
  static uint32_t mix(uint32_t c2) { return (c2 * 0x9E37u) & 0xfff0u; }
  static uint32_t slot_of(uint32_t pixel) { return (pixel & 0xffffu) ^ mix(pixel >> 16 & 0xffu); }
  // slot_of of eight pixels, c2 their tags.
  NRV_AVX2 static __m256i slots8(__m256i pixels, __m256i c2) {
    return _mm256_xor_si256(_mm256_and_si256(pixels, _mm256_set1_epi32(0xffff)),
                            _mm256_and_si256(_mm256_mullo_epi32(c2, _mm256_set1_epi32(0x9E37)), _mm256_set1_epi32(0xfff0)));
  }

  // The memo for key, filled by work (n pixels in place) when it is made;
  // null while it is not due.
  template <class Work>
  uint32_t* memo_for(const ColorKeyMemoKey& key, const Work& work) {
    if (made_ && same(made_for_, key)) return entries_.data();
    if (!(seen_ && same(seen_key_, key))) {
      seen_key_ = key;
      seen_ = true;
      return nullptr;
    }
    entries_.resize(kSlots);
    if constexpr (N == 4) limits_.resize(kSlots);
    constexpr int chunk = 1024;
    uint8_t pixels[chunk * N];
    for (int first = 0; first < kSlots; first += chunk) {
      for (int i = 0; i < chunk; i++) {
        uint8_t* q = pixels + N * i;
        q[0] = (uint8_t)(first + i), q[1] = (uint8_t)((first + i) >> 8), q[2] = 0;
        if constexpr (N == 4) q[3] = 255;
      }
      work(pixels, chunk);
      for (int i = 0; i < chunk; i++) {
        const uint8_t* q = pixels + N * i;
        entries_[first + i] = (uint32_t)q[0] | (uint32_t)q[1] << 8 | (uint32_t)q[2] << 16;
        if constexpr (N == 4) limits_[first + i] = q[3];
      }
    }
    made_for_ = key;
    made_ = true;
    return entries_.data();
  }
  // The entries of a memo made, and its plane of alpha limits (N 4).
  uint32_t* entries() { return entries_.data(); }
  uint8_t* limits() { return limits_.data(); }

 private:
  static bool same(const ColorKeyMemoKey& a, const ColorKeyMemoKey& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
  std::vector<uint32_t> entries_;
  std::vector<uint8_t> limits_;
  ColorKeyMemoKey made_for_{}, seen_key_{};
  bool made_ = false, seen_ = false;
};

// Appends the lanes of x picked by the bits of `picked` (8 at most) to
// list and the places first + lane to places, in lane order, with no
// branch on the bits: both take all eight lanes, in that order first, and
// the count given back says how many of them count.  Pixels missed by a
// memo come at random among those found, where a branch on them goes
// wrong too often.
struct LanePicks {
  // For each set of lanes, their numbers in order, a byte each.
  uint64_t order[256];
  LanePicks() {
    for (int set = 0; set < 256; set++) {
      uint64_t lanes = 0;
      int n = 0;
      for (int i = 0; i < 8; i++)
        if (set >> i & 1) lanes |= (uint64_t)i << (8 * n++);
      order[set] = lanes;
    }
  }
};
NRV_AVX2 inline int append_lanes(__m256i x, unsigned picked, int first, uint32_t* list, int* places) {
  static const LanePicks picks;
  const __m256i order = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128((long long)picks.order[picked]));
  _mm256_storeu_si256((__m256i*)list, _mm256_permutevar8x32_epi32(x, order));
  _mm256_storeu_si256((__m256i*)places, _mm256_add_epi32(order, _mm256_set1_epi32(first)));
  return __builtin_popcount(picked);
}

// A row of w 3-byte pixels through a DirectMemo (work keys the pixels it
// misses in place: n of them, a multiple of 8, with four bytes after them
// that may be read); returns w.  Every pixel found takes its result; the
// pixels missed wait in a list, with their places in the row, until it is
// full or the row ends, and are keyed together (the list made up to whole
// eights by its last pixel), kept and written where they came from.  A
// step reads four bytes past its pixels, so the pixels after the last step
// of a row join the list, not looked up.
template <class Work>
NRV_AVX2 int direct_row(uint8_t* p, int w, uint32_t* memo, pixelmemo::Use& use, const Work& work) {
  constexpr int chunk = 256;
  const int steps = std::max(0, (w * 3 - 4) / 24);
  uint32_t keys[chunk + 16];
  int at[chunk + 16];
  uint8_t pixels[(chunk + 16) * 3 + 4];
  int missed = 0;
  long lost = 0;
  auto work_out = [&] {
    const int whole = (missed + 7) & ~7;
    for (int i = 0; i < whole; i++) {
      const uint32_t key = keys[std::min(i, missed - 1)];
      pixels[3 * i] = (uint8_t)key, pixels[3 * i + 1] = (uint8_t)(key >> 8), pixels[3 * i + 2] = (uint8_t)(key >> 16);
    }
    work(pixels, whole);
    for (int i = 0; i < missed; i++) {
      const uint8_t* r = pixels + 3 * i;
      memo[DirectMemo<3>::slot_of(keys[i])] = (keys[i] >> 16) << 24 | (uint32_t)r[0] | (uint32_t)r[1] << 8 | (uint32_t)r[2] << 16;
      std::memcpy(p + 3L * at[i], r, 3);
    }
    missed = 0;
  };
  const __m256i low24 = _mm256_set1_epi32(0xffffff);
  for (int k = 0; k < steps; k++) {
    uint8_t* q = p + 24L * k;
    const __m256i x = YUVVector256::load_bytes8<3>(q);
    const __m256i tag = _mm256_srli_epi32(x, 16);
    const __m256i slot = DirectMemo<3>::slots8(x, tag);
    const __m256i entry = look8(memo, slot);
    const __m256i hit = _mm256_cmpeq_epi32(_mm256_srli_epi32(entry, 24), tag);
    // The pixels missed are written back as they were, until keyed.
    YUVVector256::store_bytes8<3>(q, _mm256_blendv_epi8(x, _mm256_and_si256(entry, low24), hit));
    const unsigned miss = ~(unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(hit)) & 0xffu;
    if (!miss) continue;
    const int more = append_lanes(x, miss, 8 * k, keys + missed, at + missed);
    missed += more, lost += more;
    if (missed > chunk - 8) work_out();
  }
  for (int x = 8 * steps; x < w; x++) {
    const uint8_t* q = p + 3L * x;
    keys[missed] = (uint32_t)q[0] | (uint32_t)q[1] << 8 | (uint32_t)q[2] << 16;
    at[missed++] = x;
    if (missed > chunk - 8) work_out();
  }
  if (missed) work_out();
  use.tried += 8L * steps;
  use.found += 8L * steps - lost;
  return w;
}

// The bytes of a table at the eight indices of at, one a 32-bit lane
// (put together in registers: eight stores read back as one would wait
// for the stores to be done).
NRV_AVX2 inline __m256i look8_bytes(const uint8_t* table, __m256i at) {
  const __m128i lo = _mm256_castsi256_si128(at), hi = _mm256_extracti128_si256(at, 1);
  return _mm256_setr_epi32(table[_mm_extract_epi32(lo, 0)], table[_mm_extract_epi32(lo, 1)],
                           table[_mm_extract_epi32(lo, 2)], table[_mm_extract_epi32(lo, 3)],
                           table[_mm_extract_epi32(hi, 0)], table[_mm_extract_epi32(hi, 1)],
                           table[_mm_extract_epi32(hi, 2)], table[_mm_extract_epi32(hi, 3)]);
}

// The eights of a row of w 4-byte RGB pixels through a DirectMemo<4> of
// their colours (its entries memo and alpha limits limits), as direct_row:
// a pixel found takes the colour kept and the lesser of its alpha and the
// limit kept; the pixels missed are keyed with an alpha of 255 (which
// comes to the limit), kept, and written where they came from.  Eights the
// key leaves alone (their bytes say so, t.kept8) are neither looked up nor
// written, unless the mask is shown.
template <class Work>
NRV_AVX2 int direct_row4(uint8_t* p, int w, uint32_t* memo, uint8_t* limits, const TableStep& t, bool show_mask,
                         pixelmemo::Use& use, const Work& work) {
  constexpr int chunk = 256;
  const int steps = w / 8;
  uint32_t keys[chunk + 8];
  int at[chunk + 8];
  uint8_t pixels[chunk * 4];
  int missed = 0;
  long tried = 0, lost = 0;
  auto work_out = [&] {
    for (int i = 0; i < missed; i++) {
      const uint32_t opaque = keys[i] | 0xff000000u;
      std::memcpy(pixels + 4 * i, &opaque, 4);
    }
    work(pixels, missed);
    for (int i = 0; i < missed; i++) {
      const uint8_t* r = pixels + 4 * i;
      const uint32_t slot = DirectMemo<4>::slot_of(keys[i]);
      memo[slot] = (keys[i] >> 16) << 24 | (uint32_t)r[0] | (uint32_t)r[1] << 8 | (uint32_t)r[2] << 16;
      limits[slot] = r[3];
      uint8_t* q = p + 4L * at[i];
      std::memcpy(q, r, 3);
      q[3] = std::min(q[3], r[3]);
    }
    missed = 0;
  };
  const __m256i low = _mm256_set1_epi32(0xff), low24 = _mm256_set1_epi32(0xffffff);
  for (int k = 0; k < steps; k++) {
    uint8_t* q = p + 32L * k;
    const __m256i raw = _mm256_loadu_si256((const __m256i*)q);
    const __m256i tag = _mm256_and_si256(_mm256_srli_epi32(raw, 16), low);
    // Lanes the key leaves alone keep their pixel; they look at slot 0,
    // which stays in the caches, in place of their own.
    __m256i kept = _mm256_setzero_si256();
    if (!show_mask) {
      kept = _mm256_castps_si256(
          t.kept8(_mm256_and_si256(raw, low), _mm256_and_si256(_mm256_srli_epi32(raw, 8), low), tag));
      if (_mm256_movemask_ps(_mm256_castsi256_ps(kept)) == 0xff) continue;
    }
    const __m256i slot = _mm256_andnot_si256(kept, DirectMemo<4>::slots8(raw, tag));
    const __m256i entry = look8(memo, slot);
    const __m256i limit = look8_bytes(limits, slot);
    const __m256i hit = _mm256_andnot_si256(kept, _mm256_cmpeq_epi32(_mm256_srli_epi32(entry, 24), tag));
    const __m256i alpha = _mm256_min_epi32(_mm256_srli_epi32(raw, 24), limit);
    const __m256i found = _mm256_or_si256(_mm256_and_si256(entry, low24), _mm256_slli_epi32(alpha, 24));
    // The pixels missed are written back as they were, until keyed.
    _mm256_storeu_si256((__m256i*)q, _mm256_blendv_epi8(raw, found, hit));
    tried += 8;
    const unsigned miss = ~(unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(hit, kept))) & 0xffu;
    const int more = append_lanes(_mm256_and_si256(raw, low24), miss, 8 * k, keys + missed, at + missed);
    missed += more, lost += more;
    if (missed > chunk - 8) work_out();
  }
  if (missed) work_out();
  use.tried += tried;
  use.found += tried - lost;
  return steps * 8;
}

// Keys rows row1 up to row2 of frame by the forms above; false (nothing
// keyed) where they do not serve the settings or the model.  direct_of(work)
// for 3-byte YUV and 4-byte RGB pixels, memo_of() for the other 8-bit
// models: the DirectMemo (made by work) or the portable memo of results to
// look the pixels up in first (null: none), asked only when the forms
// serve.
template <class M, class MemoOf, class DirectOf>
NRV_AVX2 bool rows(VFrame* frame, int row1, int row2, const SpillKeyStep& step, bool show_mask, const MemoOf& memo_of,
                   const DirectOf& direct_of) {
  const YUVVector256* yuv = nullptr;
  if constexpr (M::is_yuv) {
    static const YUVVector256 made(YUV::yuv);
    if (!made.exact) return false;
    yuv = &made;
  }
  std::shared_ptr<const ByteTable> opacity, spill;
  step.take_tables<M>(opacity, spill);
  if (!opacity || (step.k.spill_limit > 0 && !spill)) return false;
  TableStep t(step, opacity.get(), spill.get());
  std::shared_ptr<const FloatEntries> entries;
  if constexpr (M::is_float) {
    if (t.has_spill) {
      const ByteTable &o = *opacity, &s = *spill;
      entries = colorkeyvector::kept_table<FloatEntries, 0>(FloatEntries::key(step.k),
                                                           [&] { return std::make_shared<const FloatEntries>(o, s); });
      t.entries = entries->at.data();
    }
  }
  if constexpr (!M::is_float && M::components == 3 && M::is_yuv) {
    // 3-byte YUV pixels through the thread's Direct memo of their results.
    auto work = [&](uint8_t* pixels, int n) NRV_AVX2 {
      const int done = bytes_x8<M>(pixels, n, t, show_mask, yuv);
      colorkey_hsv_pixels<M>((typename M::type*)pixels + 3L * done, n - done, step, show_mask);
    };
    if (auto* direct = direct_of(work)) {
      uint32_t* memo = direct->entries();
      pixelmemo::Use use((uint64_t*)memo);
      auto whole_eights = [&](uint8_t* pixels, int n) NRV_AVX2 { bytes_x8<M, true>(pixels, n, t, show_mask, yuv); };
      auto prefix = [&](typename M::type* row, int w) NRV_AVX2 {
        if (!use.memo) return bytes_x8<M>((uint8_t*)row, w, t, show_mask, yuv);
        const int done = direct_row((uint8_t*)row, w, memo, use, whole_eights);
        pixelmemo::weigh(use);
        return done;
      };
      colorkey_hsv_rows<M>(frame, row1, row2, step, show_mask, prefix);
      return true;
    }
  }
  if constexpr (!M::is_float && M::components == 4 && !M::is_yuv) {
    // 4-byte RGB pixels through the thread's DirectMemo of their colours.
    auto work = [&](uint8_t* pixels, int n) NRV_AVX2 {
      const int done = bytes_x8<M>(pixels, n, t, show_mask, yuv);
      colorkey_hsv_pixels<M>((typename M::type*)pixels + 4L * done, n - done, step, show_mask);
    };
    if (auto* direct = direct_of(work)) {
      uint32_t* memo = direct->entries();
      uint8_t* limits = direct->limits();
      pixelmemo::Use use((uint64_t*)memo);
      auto prefix = [&](typename M::type* row, int w) NRV_AVX2 {
        if (!use.memo) return bytes_x8<M>((uint8_t*)row, w, t, show_mask, yuv);
        const int done = direct_row4((uint8_t*)row, w, memo, limits, t, show_mask, use, work);
        pixelmemo::weigh(use);
        return done;
      };
      colorkey_hsv_rows<M>(frame, row1, row2, step, show_mask, prefix);
      return true;
    }
  }
  if constexpr (!M::is_float) {
    if (uint64_t* memo = memo_of()) {
      pixelmemo::Use use(memo);
      auto work = [&](uint8_t* pixels, int n) NRV_AVX2 {
        const int done = bytes_x8<M>(pixels, n, t, show_mask, yuv);
        colorkey_hsv_pixels<M>((typename M::type*)pixels + (long)done * M::components, n - done, step, show_mask);
      };
      auto prefix = [&](typename M::type* row, int w) NRV_AVX2 {
        if (!use.memo) return bytes_x8<M>((uint8_t*)row, w, t, show_mask, yuv);
        const int done =
            pixelmemo::row<M::components, pixelmemo::Fourth::Least>((uint8_t*)row, w, use.memo, use, work);
        pixelmemo::weigh(use);
        return done;
      };
      colorkey_hsv_rows<M>(frame, row1, row2, step, show_mask, prefix);
      return true;
    }
  }
  auto prefix = [&](typename M::type* row, int w) NRV_AVX2 {
    if constexpr (M::is_float) return floats_x8<M>(row, w, t, step, show_mask);
    else return bytes_x8<M>((uint8_t*)row, w, t, show_mask, yuv);
  };
  colorkey_hsv_rows<M>(frame, row1, row2, step, show_mask, prefix);
  return true;
}

}  // namespace avx2
#endif

}  // namespace

namespace {

// Every setting the key hangs on, bit for bit, for the memo of results.
std::array<uint32_t, 32> memo_settings(const ColorKeyValues& c) {
  const float values[] = {c.red,          c.green,          c.blue,           c.min_brightness,   c.max_brightness,
                          c.saturation_start, c.saturation_line, c.tolerance, c.in_slope,         c.out_slope,
                          c.alpha_offset, c.spill_saturation, c.spill_angle};
  std::array<uint32_t, 32> bits{};
  static_assert(std::size(values) < std::tuple_size_v<decltype(bits)>, "room for the switches");
  std::memcpy(bits.data(), values, sizeof values);
  bits[std::size(values)] = (c.show_mask ? 1u : 0u) | (c.desaturate_only ? 2u : 0u);
  return bits;
}

}  // namespace

void SpillKey::process_band(VFrame* frame, int row1, int row2, const ColorKeyValues& config,
                            ColorKeyBandMemo& memo) {
  spillkey_process_rows(frame, row1, row2, config, 1, &memo);
}

void spillkey_process_rows(VFrame* frame, int row1, int row2, const ColorKeyValues& config,
                           int use_vector, ColorKeyBandMemo* band_memo) {
  SpillKeyStep step(config);
  cmodel_dispatch(frame->get_color_model(), [&](auto model) {
    using M = decltype(model);
#ifdef NRV_HAVE_AVX512_PATHS
    if constexpr (colorkey_keys_model<M>() && (M::is_float || sizeof(typename M::type) == 1)) {
      const YUVVector512* yuv = nullptr;
      bool wide = use_vector == 1 && yuv_vector512_usable();
      if constexpr (M::is_yuv) {
        yuv = yuv_vector512_host();
        wide = wide && yuv;
      }
      if (wide) {
        // Bands of less than a quarter of the frame: many threads, each
        // meeting fewer of the picture's colours in a call, their memos
        // sharing the last-level cache.
        const bool narrow = (long)(row2 - row1) * 4 < frame->get_h();
        // The rows sixteen pixels a step by one of the vector steps.
        auto rows_by = [&](const auto& vector_step) {
          using VectorStep = std::decay_t<decltype(vector_step)>;
          // 8-bit pixels come again and again in pictures (a few colours
          // under a grain or noise): looking their results up costs less
          // than the key in the YUV models (the conversions both ways) and
          // in the whole step; in the table step of 4-byte RGB only where a
          // thread keys a wide band, and meets the same colours again.
          if constexpr (!M::is_float && M::components == 3) {
            // 3-byte pixels through the host's memo of 32-bit entries
            // (256 KB, one gather a sixteen), the band's (the pool's bands
            // land on any worker from frame to frame) or the thread's, made
            // for the settings and the model once they come in two calls in
            // a row; the pixels it
            // misses are keyed sixteen at a time by the vector step.  Until
            // it is made (settings that move at every frame) the thread's
            // memo below keeps what one call meets.  The grain of the
            // table's picture leaves few sixteens alike: no look at the one
            // before.
            auto work = [&](uint8_t* pixels, int n) NRV_AVX512 {
              colorkey_hsv_x16<M>((typename M::type*)pixels, n, vector_step, config.show_mask, yuv);
            };
            thread_local ColorKeyBandMemo own;
            ColorKeyBandMemo& kept = band_memo ? *band_memo : own;
            resultmemo512::UseOf<uint32_t> use(
                kept.wide.template memo_for<3>(ColorKeyMemoKey{memo_settings(config), frame->get_color_model()}, work));
            if (use.memo) {
              auto prefix = [&](typename M::type* row, int w) NRV_AVX512 {
                if (!use.memo) return colorkey_hsv_x16<M>(row, w, vector_step, config.show_mask, yuv);
                const int done =
                    pixelmemo512::row<3, pixelmemo512::Direct, 3, false>((uint8_t*)row, w, use.memo, use, work);
                pixelmemo512::weigh(use);
                return done;
              };
              colorkey_hsv_rows<M>(frame, row1, row2, step, config.show_mask, prefix);
              return;
            }
          }
          if constexpr (!M::is_float) {
            if (M::is_yuv || !std::is_same_v<VectorStep, SpillKeyTableStep> || !narrow) {
              // 8-bit pixels through the thread's memo of their results.
              ColorKeyMemo& memo = ColorKeyMemo::for_call(frame->get_color_model(), memo_settings(config), narrow);
              int skip = 0;
              auto prefix = [&](typename M::type* row, int w) {
                return colorkey_memo_x16<M>(row, w, vector_step, config.show_mask, yuv, memo, skip);
              };
              colorkey_hsv_rows<M>(frame, row1, row2, step, config.show_mask, prefix);
              return;
            }
          }
          auto prefix = [&](typename M::type* row, int w) {
            return colorkey_hsv_x16<M>(row, w, vector_step, config.show_mask, yuv);
          };
          colorkey_hsv_rows<M>(frame, row1, row2, step, config.show_mask, prefix);
        };
        std::shared_ptr<const ByteTable> opacity, spill;
        step.take_tables<M>(opacity, spill);
        const bool tables_do = opacity && (!(step.k.spill_limit > 0) || spill);
        if constexpr (M::is_float) {
          // The whole step keys the pixels of other values without them.
          if (tables_do) return rows_by(SpillKeyFloatStep(step, spill.get()));
        } else {
          step.opacity_table = opacity.get();
          step.spill_table = spill.get();
          if (tables_do) return rows_by(SpillKeyTableStep(step, spill.get()));
        }
        return rows_by(step);
      }
    }
#endif
#if defined(NRV_HAVE_AVX512_PATHS) && defined(NRV_HAVE_AVX2_PATHS)
    if constexpr (colorkey_keys_model<M>() && (M::is_float || sizeof(typename M::type) == 1)) {
      // Eight pixels a step in 256-bit registers, for the keys the byte
      // tables serve (the others as below).
      // 8-bit YUV pixels are looked up first, as the 512-bit forms take
      // theirs: a lookup costs less than the conversions both ways; 3-byte
      // ones in the thread's DirectMemo (which its second-level cache
      // holds, where a band's portable memo of 2 MB meets the other
      // processors' work in the shared cache), 4-byte ones in the band's
      // (or the thread's) portable memo.  4-byte RGB pixels the key may
      // change are looked up in the thread's DirectMemo of their colours
      // (and alpha limits), which costs less than the step; 3-byte RGB
      // ones are keyed in less time than they are looked up.
      auto direct_of = [&](const auto& work) -> avx2::DirectMemo<M::components>* {
        thread_local avx2::DirectMemo<M::components> own;
        return own.memo_for(ColorKeyMemoKey{memo_settings(config), frame->get_color_model()}, work) ? &own : nullptr;
      };
      auto memo_of = [&]() -> uint64_t* {
        if constexpr (!M::is_yuv) return nullptr;
        thread_local ColorKeyBandMemo own;
        ColorKeyBandMemo& kept = band_memo ? *band_memo : own;
        return kept.base.memo_for(ColorKeyMemoKey{memo_settings(config), frame->get_color_model()});
      };
      if ((use_vector == 1 || use_vector == 3) && avx2_usable() &&
          avx2::rows<M>(frame, row1, row2, step, config.show_mask, memo_of, direct_of))
        return;
    }
#endif
    if constexpr (colorkey_keys_model<M>() && !M::is_float && sizeof(typename M::type) == 1) {
      if (use_vector) {
        // 8-bit pixels through the band's (or the thread's) portable memo
        // of their results, made for the settings and the model once they
        // come in two calls in a row; the pixels it misses keyed pixel by
        // pixel.
        thread_local ColorKeyBandMemo own;
        ColorKeyBandMemo& kept = band_memo ? *band_memo : own;
        uint64_t* memo = kept.base.memo_for(ColorKeyMemoKey{memo_settings(config), frame->get_color_model()});
        return colorkey_memo_rows<M>(frame, row1, row2, step, config.show_mask, memo);
      }
    }
    if constexpr (colorkey_keys_model<M>() && M::is_float) {
      if (use_vector) {
        // Float pixels of 8-bit codes through this thread's memo of their
        // results; the others keyed pixel by pixel.
        thread_local ColorKeyFloatMemo<ColorKeyMemoKey> kept;
        auto* memo = kept.for_call(ColorKeyMemoKey{memo_settings(config), frame->get_color_model()});
        return colorkey_float_memo_rows<M>(frame, row1, row2, step, config.show_mask, memo);
      }
    }
    (void)band_memo;
    colorkey_hsv_rows<M>(frame, row1, row2, step, config.show_mask);
  });
}
