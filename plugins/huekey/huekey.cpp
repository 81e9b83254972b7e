#include "huekey.h"
#include "huekeypanel.h"

#include "colorkeyvector.h"
#include "floatpixels256.h"
#include "hsvvector256.h"
#include "yuvvector256.h"
#include "pixelmemo256.h"
#include "pixelmemo512.h"

#include "colormodels.h"
#include "filexml.h"
#include "hsv.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "vframe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

// -- configuration ---------------------------------------------------------------

ColorKeyConfig::ColorKeyConfig() { reset(20); }

void ColorKeyConfig::reset(int which) {
  switch (which) {
    case 1: red = 0, green = 1, blue = 0; break;
    case 2: min_brightness = 50; break;
    case 3: max_brightness = 100; break;
    case 4: tolerance = 15; break;
    case 5: saturation = 0; break;
    case 6: min_saturation = 50; break;
    case 7: in_slope = 2; break;
    case 8: out_slope = 2; break;
    case 9: alpha_offset = 0; break;
    case 10: spill_threshold = 0; break;
    case 11: spill_amount = 90; break;
    default:
      show_mask = false;
      red = 0, green = 1, blue = 0;
      min_brightness = 50;
      max_brightness = 100;
      saturation = 0;
      min_saturation = 50;
      tolerance = 15;
      in_slope = 2;
      out_slope = 2;
      alpha_offset = 0;
      spill_threshold = 0;
      spill_amount = 90;
      break;
  }
}

void ColorKeyConfig::copy_from(ColorKeyConfig& that) { *this = that; }

namespace {

// The thirteen numbers of a configuration, in one order.
constexpr float ColorKeyConfig::*kNumbers[] = {
    &ColorKeyConfig::red,           &ColorKeyConfig::green,          &ColorKeyConfig::blue,
    &ColorKeyConfig::spill_threshold, &ColorKeyConfig::spill_amount, &ColorKeyConfig::min_brightness,
    &ColorKeyConfig::max_brightness, &ColorKeyConfig::saturation,   &ColorKeyConfig::min_saturation,
    &ColorKeyConfig::tolerance,     &ColorKeyConfig::in_slope,       &ColorKeyConfig::out_slope,
    &ColorKeyConfig::alpha_offset};

int byte_of(float c) {
  if (!(c >= 0)) return 0;  // below 0 (or not a number)
  if (c > 1) return 255;
  return (int)(c * 255);
}

}  // namespace

int ColorKeyConfig::equivalent(ColorKeyConfig& that) {
  for (float ColorKeyConfig::*field : kNumbers)
    if (!(std::fabs(this->*field - that.*field) < 0.001f)) return 0;
  return show_mask == that.show_mask;
}

void ColorKeyConfig::interpolate(ColorKeyConfig& prev, ColorKeyConfig& next, int64 prev_position,
                                 int64 next_position, int64 current_position) {
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  const double wp = w.prev, wn = w.next;
  for (float ColorKeyConfig::*field : kNumbers)
    this->*field = (float)((double)(prev.*field) * wp + (double)(next.*field) * wn);
  show_mask = next.show_mask;
}

int ColorKeyConfig::get_color() {
  return (byte_of(red) << 16) | (byte_of(green) << 8) | byte_of(blue);
}

// -- client --------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new HueKey(server); }

HueKey::HueKey(PluginServer* server) : PluginVClient(server) {}

// The panel belongs to the host; only the guard goes.
HueKey::~HueKey() { delete engine; }

int HueKey::is_realtime() { return 1; }

const char* HueKey::plugin_title() { return "Chroma key (HSV)"; }

PluginClientWindow* HueKey::new_window() { return new ColorKeyWindow(this); }

int HueKey::has_native_panel() { return getenv("NRV_HUEKEY_LEGACY_WINDOW") ? 0 : 1; }

QWidget* HueKey::create_native_panel(QWidget*) {
  auto* made = new HueKeyPanel(this);
  panel = made;
  return made;
}

void HueKey::refresh_native_panel() {
  if (!panel) return;
  load_configuration();
  if (panel) panel->refresh();
}

void HueKey::update_gui() {
  if (colorkey_panel_follow(panel)) return;
  if (has_native_panel()) return;
  if (!thread || !thread->window) return;
  load_configuration();
  auto* window = static_cast<ColorKeyWindow*>(thread->window);
  window->lock_window();
  window->update_gui(0);
  window->unlock_window();
}

void HueKey::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("COLORKEY_HSV");
  output.tag.set_property("RED", config.red);
  output.tag.set_property("GREEN", config.green);
  output.tag.set_property("BLUE", config.blue);
  output.tag.set_property("MIN_BRIGHTNESS", config.min_brightness);
  output.tag.set_property("MAX_BRIGHTNESS", config.max_brightness);
  output.tag.set_property("SATURATION", config.saturation);
  output.tag.set_property("MIN_SATURATION", config.min_saturation);
  output.tag.set_property("TOLERANCE", config.tolerance);
  output.tag.set_property("IN_SLOPE", config.in_slope);
  output.tag.set_property("OUT_SLOPE", config.out_slope);
  output.tag.set_property("ALPHA_OFFSET", config.alpha_offset);
  output.tag.set_property("SPILL_THRESHOLD", config.spill_threshold);
  output.tag.set_property("SPILL_AMOUNT", config.spill_amount);
  output.tag.set_property("SHOW_MASK", config.show_mask ? 1 : 0);
  output.append_tag();
  output.tag.set_title("/COLORKEY_HSV");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void HueKey::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("COLORKEY_HSV")) continue;
    XMLTag& tag = input.tag;
    config.red = tag.get_property("RED", config.red);
    config.green = tag.get_property("GREEN", config.green);
    config.blue = tag.get_property("BLUE", config.blue);
    config.min_brightness = tag.get_property("MIN_BRIGHTNESS", config.min_brightness);
    config.max_brightness = tag.get_property("MAX_BRIGHTNESS", config.max_brightness);
    config.saturation = tag.get_property("SATURATION", config.saturation);
    config.min_saturation = tag.get_property("MIN_SATURATION", config.min_saturation);
    config.tolerance = tag.get_property("TOLERANCE", config.tolerance);
    config.in_slope = tag.get_property("IN_SLOPE", config.in_slope);
    config.out_slope = tag.get_property("OUT_SLOPE", config.out_slope);
    config.alpha_offset = tag.get_property("ALPHA_OFFSET", config.alpha_offset);
    config.spill_threshold = tag.get_property("SPILL_THRESHOLD", config.spill_threshold);
    config.spill_amount = tag.get_property("SPILL_AMOUNT", config.spill_amount);
    config.show_mask = tag.get_property("SHOW_MASK", config.show_mask ? 1 : 0) != 0;
  }
}

int HueKey::load_configuration() { return load_interpolated_configuration(this, config); }

int HueKey::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  input = frame;
  output = frame;
  read_frame(frame, 0, start_position, frame_rate, get_use_opengl());
  if (get_use_opengl()) return run_opengl();
  colorkey_run_pool(this, engine);
  return 0;
}

// The frame passes as it was read.
int HueKey::handle_opengl() { return 0; }

// -- the key ------------------------------------------------------------------------------

namespace {

// huekey's own step between reading and writing a pixel; everything that
// stays the same for a call is worked out once.
struct HueKeyStep {
  float tol, in, out, sat, msat, minv, maxv, spill, keep, offset;
  float tol_in, tol_out, msat_in, msat_out, minv_in, minv_out, maxv_in, maxv_out;
  float hk;
  double bound;   // the hue wrap's bound in degrees
  // h <= hk - bound and h >= hk + bound (in double) as comparisons of floats.
  float wrap_low, wrap_high;
  float hue_in, hue_mid, hue_out, spill_range;
  // Sixteen pixels that the saturation or value stage of the opacity
  // surely gives 1 without a spill correction need no hue (key16): a
  // saturation stage with pale_below > 0 gives 1 wherever the largest
  // less the smallest component is below v * pale_below, v the largest.
  bool quick_done = false;
  float pale_below = 0;
  // The value stages give 1 where v is not above dark_to (when dark_stage)
  // and where it is not below bright_from (when bright_stage): their three
  // comparisons as one.
  bool dark_stage = false, bright_stage = false;
  float dark_to = 0, bright_from = 0;

  explicit HueKeyStep(const ColorKeyConfig& c) {
    tol = c.tolerance / 100;
    in = c.in_slope / 100;
    out = c.out_slope / 100;
    sat = c.saturation / 100;
    msat = c.min_saturation / 100;
    minv = c.min_brightness / 100;
    maxv = c.max_brightness / 100;
    spill = c.spill_threshold / 100;
    keep = 1 - c.spill_amount / 100;
    offset = c.alpha_offset / 100;
    tol_in = tol - in, tol_out = tol + out;
    msat_in = msat + in, msat_out = msat - out;
    minv_in = minv + in, minv_out = minv - out;
    maxv_in = maxv - in, maxv_out = maxv + out;
    float s, v;
    HSV::rgb_to_hsv(c.red, c.green, c.blue, hk, s, v);
    bound = 180.0 * tol_in;
    wrap_low = colorkeyvector::float_at_most((double)hk - bound);
    wrap_high = colorkeyvector::float_at_least((double)hk + bound);
    hue_in = 180 * tol_in;
    hue_mid = 180 * tol;
    hue_out = 180 * tol_out;
    spill_range = 180 * spill;
    quick_done = !(spill_range > 0);
    pale_below = pale_bound();
    const float below = -std::numeric_limits<float>::infinity(), above = std::numeric_limits<float>::infinity();
    auto numbers = [](std::initializer_list<float> xs) {
      for (float x : xs)
        if (!std::isfinite(x)) return false;
      return true;
    };
    // v < minv_in is v <= the float before it; v > maxv_in is v >= the one after.
    dark_stage = minv != 0 && numbers({minv_in, minv, minv_out});
    dark_to = std::min({std::nextafter(minv_in, below), out != 0 ? minv : above, minv_out});
    bright_stage = maxv != 0 && numbers({maxv_in, maxv, maxv_out});
    bright_from = std::max({std::nextafter(maxv_in, above), out != 0 ? maxv : below, maxv_out});
  }

  // The saturation stage gives 1 where ds = s - sat lies below the least of
  // the thresholds it takes, t (all numbers within 4).  s below c (1 - 2^-12)
  // with c = t + sat leaves s - sat below t by more than an ulp of t when c
  // is at least 2^-8, so ds < t.  And s, the quotient of the largest less the
  // smallest (d) and v, is below that where d < v * k with k = c (1 - 2^-11)
  // rounded down: where v * k is a normal number the product and the
  // quotient each round by 2^-24 at most; where it is below the normal
  // numbers d lies on the same steps of 2^-149 under it, so d / v < k and s
  // is at most k; where it overflows d is a number and d / v < k.  (v at or
  // below 0, or no number, takes no lane: d is not below v * k.)  0 where
  // the bound does not hold.
  float pale_bound() const {
    if (msat == 0) return 0;
    for (float x : {msat_in, msat, msat_out, sat})
      if (!(std::fabs(x) <= 4)) return 0;
    const double t = std::min({(double)msat_in, out != 0 ? (double)msat : 4.0, (double)msat_out});
    const double c = t + sat;
    if (!(c >= 0x1p-8)) return 0;
    return colorkeyvector::float_at_most(c * (1 - 0x1p-11));
  }

  // The opacity before the offset; the spill correction on the way.
  float key(float h, float s, float v, float& r, float& g, float& b, bool& recolour) const {
    if ((double)h <= (double)hk - bound) h += 360;
    else if ((double)h >= (double)hk + bound) h -= 360;
    const float a = h - hk < 0 ? hk - h : h - hk;

    // Spill light control, whatever the opacity.
    if (a < spill_range || (a > 360 && a - 360 < spill_range)) {
      const float corrected = keep * s * a / spill_range;
      HSV::hsv_to_rgb(r, g, b, h, corrected, v);
      recolour = true;
    }
    return opacity(a, s, v);
  }

  float opacity(float a, float s, float v) const {
    float ah;
    if (tol == 0) ah = 1;
    else if (a < hue_in) ah = 0;
    else if (out != 0 && a < hue_mid) ah = (a / tol) / 360;
    else if (a < hue_out) ah = (a / tol_out) / 360;
    else return 1;
    return opacity_after_hue(ah, s, v);
  }

  // The opacity from the hue term ah on, for a pixel the hue test matched.
  float opacity_after_hue(float ah, float s, float v) const {
    float as;
    const float ds = s - sat;
    if (msat == 0) as = 0;
    else if (ds >= msat_in) as = 0;
    else if (out != 0 && ds > msat) as = (ds - msat) / (msat + msat);
    else if (ds > msat_out) as = (out - msat + ds) / (msat_out + msat_out);
    else return 1;

    float av;
    if (minv == 0) av = 0;
    else if (v >= minv_in) av = 0;
    else if (out != 0 && v > minv) av = (v - minv) / (minv + minv);
    else if (v > minv_out) av = (out - minv + v) / (minv_out + minv_out);
    else return 1;

    float am;
    if (maxv == 0) am = 1;
    else if (v <= maxv_in) am = 0;
    else if (out != 0 && v < maxv) am = (v - maxv) / (maxv + maxv);
    else if (v < maxv_out) am = (v - maxv_out) / (maxv_out + maxv_out);
    else return 1;

    return std::max(std::max(ah, av), std::max(as, am));
  }

#ifdef NRV_HAVE_AVX512_PATHS
  NRV_AVX512 inline __m512 key16(ColorKeyLanes16& px, __mmask16& recolour) const;
  // The lanes of sixteen pixels whose saturation or value stage surely gives 1, by the
  // tests above (without a spill correction: quick_done).
  NRV_AVX512 inline __mmask16 surely_one16(const ColorKeyLanes16& px) const;
#endif
};

#ifdef NRV_HAVE_AVX512_PATHS
// The opacity of 8-bit pixels that the hue test matched with a constant hue
// term (1 with tolerance 0, else 0 below the inner hue bound), by the
// largest and the smallest component (entry 256 * largest + smallest): the
// saturation and value hang on those two alone.
struct HueKeyTable {
  std::vector<float> opacity;

  // The settings the table hangs on, and the model's source of 0..1 values.
  static std::array<double, 13> key(const HueKeyStep& k, ColorKeySource source) {
    return {k.tol == 0 ? 1.0 : 0.0, k.out, k.sat, k.msat, k.msat_in, k.msat_out, k.minv, k.minv_in,
            k.minv_out, k.maxv, k.maxv_in, k.maxv_out, (double)(int)source};
  }

  static float unit(int c, ColorKeySource source) {
    return source == ColorKeySource::byte_yuv ? c * (1 / 255.0f) : c / 255.0f;
  }

  HueKeyTable(const HueKeyStep& k, ColorKeySource source) : opacity(65536, 0.0f) {
    const float ah = k.tol == 0 ? 1.0f : 0.0f;
    for (int mx = 0; mx < 256; mx++)
      for (int mn = 0; mn <= mx; mn++) {
        float h, s, v;
        HSV::rgb_to_hsv(unit(mx, source), unit(mn, source), unit(mn, source), h, s, v);
        opacity[256 * mx + mn] = k.opacity_after_hue(ah, s, v);
      }
  }
};

// The hue test of HueKeyTableStep for an 8-bit pixel, without its hue:
// whether the pixel lies inside the inner hue bound (in), outside the hue
// window (out), or in the soft band between or too near a bound to tell
// (other), by the pixel's sector and the two integers its hue hangs on.  The
// sector code is 2 * (0 red, 1 green, 2 blue: the largest component, red
// before green before blue, as rgb_to_hsv picks it) plus 1 where the
// difference of the other two that rgb_to_hsv takes (g - b, b - r, r - g) is
// below 0; entry 256 * (largest - smallest) + |difference| holds the class of
// each code in two bits (code c in bits 2c, 2c + 1).
//
// rgb_to_hsv's hue of the 0..1 values differs from the hue of the integers
// (60 |difference| / (largest - smallest) from the sector's middle) by less
// than a hundredth of a degree: the values are off by at most 2^-23 each,
// against a difference of at least 1/255.  So a class is taken from the hue
// of the integers only where no bound of the test lies within kMargin of it;
// a difference of 0 gives hues of exactly 0, 120 and 240, whose class is the
// test's own.  Grey (largest equal to smallest) has hue 0.
struct HueKeyHueTable {
  static constexpr double kMargin = 1.0 / 16;
  enum : uint32_t { out = 0, in = 1, other = 2 };
  std::vector<uint32_t> classes;
  // Where a pixel's class is surely out without its entry: in each sector code
  // the entries not out lie within ratio_low .. ratio_high of |difference| /
  // (largest - smallest), widened by far more than the float quotient's error
  // (an empty span where all are out; codes 6 .. 15 unused).  grey_out: the
  // class of grey is out.
  float ratio_low[16], ratio_high[16];
  bool grey_out = false;

  static std::array<double, 7> key(const HueKeyStep& k) {
    return {k.hk, k.wrap_low, k.wrap_high, k.hue_in, k.hue_mid, k.hue_out, k.out != 0 ? 1.0 : 0.0};
  }

  // The class HueKeyTableStep::key16 finds for the hue h: in float for the
  // hues it meets, in double for the hue of the integers.
  template <class T>
  static uint32_t class_of(const HueKeyStep& k, T h) {
    if (h <= (T)k.wrap_low) h += 360;
    else if (h >= (T)k.wrap_high) h -= 360;
    const T from = h - (T)k.hk;
    const T a = from < 0 ? (T)k.hk - h : from;
    if (a < (T)k.hue_in) return in;
    if ((k.out != 0 && a < (T)k.hue_mid) || a < (T)k.hue_out) return other;
    return out;
  }

  explicit HueKeyHueTable(const HueKeyStep& k) : classes(65536, 0) {
    // Where the class changes: the wraps, and a hue term bound on each side
    // of the key and of its turns.
    std::vector<double> bounds = {0, 360, k.wrap_low, k.wrap_high};
    for (double turn : {-360.0, 0.0, 360.0})
      for (double bound : {k.hue_in, k.hue_mid, k.hue_out})
        bounds.insert(bounds.end(), {k.hk + turn - bound, k.hk + turn + bound});
    std::sort(bounds.begin(), bounds.end());
    // Between two neighbouring bounds the class is that of any hue there.
    const size_t count = bounds.size();
    std::vector<uint32_t> between(count + 1);
    for (size_t i = 0; i <= count; i++) {
      const double low = i ? bounds[i - 1] : bounds[0] - 1, high = i < count ? bounds[i] : bounds[count - 1] + 1;
      between[i] = class_of<double>(k, (low + high) / 2);
    }
    const uint32_t grey = class_of<float>(k, 0.0f);
    // The span of the ratios n / d whose class is not out, by code (see
    // ratio_low).
    double low[16], high[16];
    std::fill(low, low + 16, std::numeric_limits<double>::infinity());
    std::fill(high, high + 16, -std::numeric_limits<double>::infinity());
    for (int code = 0; code < 6; code++) {
      auto put = [&](int d, int n, uint32_t c) {
        classes[256 * d + n] |= c << (2 * code);
        if (c != out) low[code] = std::min(low[code], (double)n / d), high[code] = std::max(high[code], (double)n / d);
      };
      classes[0] |= grey << (2 * code);
      for (int d = 1; d < 256; d++) {
        // (A difference of 0 is never below 0.)
        if (code % 2 == 0) put(d, 0, class_of<float>(k, 120.0f * (code / 2)));
        // The differences in the order of their hues, and the first bound
        // from h - kMargin on.
        size_t next = 0;
        for (int i = 1; i <= d; i++) {
          const int n = code % 2 ? d + 1 - i : i;
          double h = 120.0 * (code / 2) + (code % 2 ? -60.0 : 60.0) * n / d;
          if (h < 0) h += 360;
          while (next < count && bounds[next] < h - kMargin) next++;
          const bool near = next < count && bounds[next] < h + kMargin;
          put(d, n, near ? other : between[next]);
        }
      }
    }
    // Distinct ratios n / d of d up to 255 lie more than 2^-16 apart, and the
    // quotient in float is within 2^-24 of its ratio.
    constexpr double widen = 0x1p-20;
    for (int code = 0; code < 16; code++) {
      ratio_low[code] = (float)(low[code] - widen);
      ratio_high[code] = (float)(high[code] + widen);
    }
    grey_out = (classes[0] & 3) == out;
  }

  // Whether the classes serve the step: settings of moderate size (as
  // HueKeyTableStep::moderate has them), a hue term above 0 with bounds that
  // are numbers of moderate size, and a term of the soft band that never
  // passes 1 (the class other then ends with 1 wherever the table of the
  // rest gives 1).
  static bool serves(const HueKeyStep& k, bool moderate) {
    if (!moderate) return false;
    for (float x : {k.hk, k.wrap_low, k.wrap_high, k.hue_in, k.hue_mid, k.hue_out})
      if (!(std::fabs(x) <= 1e4f)) return false;
    if (!(k.tol > 0)) return false;
    if (!((double)k.hue_mid / k.tol / 360 < 0.9)) return false;
    return !(k.tol_out > 0) || (double)k.hue_out / k.tol_out / 360 < 0.9;
  }
};

// HueKeyStep::key16 of 8-bit pixels without a spill correction: the hue
// alone per pixel and the rest from the table.  A pixel in the soft hue band
// takes the larger of its hue term and the table's entry: with a hue term ah
// in 0 < ah <= 1, opacity_after_hue(ah, s, v) is max(ah, opacity_after_hue(0,
// s, v)) (its early 1 is the larger, and otherwise the other three terms are
// the same numbers), as long as none of them is no number, which settings
// of moderate size (held_settings) ensure.  Sixteen pixels of which one
// breaks that go through key16 itself.
//
// With the hue classes the hue itself is formed only for sixteen pixels of
// which one is of the class other and has a table entry other than 1 (which
// its opacity then is whatever its hue).
struct HueKeyTableStep {
  const HueKeyStep& step;
  const float* table;
  const uint32_t* classes;  // null: every hue formed
  const HueKeyHueTable* hues;
  float offset;
  bool tol_zero, sloped, held_settings;

  // Settings within +-2^20: the sums and quotients of the opacity's terms of
  // values in 0..1 stay numbers.
  static bool moderate(const HueKeyStep& k) {
    for (float x : {k.out, k.sat, k.msat, k.msat_in, k.msat_out, k.minv, k.minv_in, k.minv_out, k.maxv, k.maxv_in,
                    k.maxv_out})
      if (!(std::fabs(x) <= 0x1p20f)) return false;
    return true;
  }

  HueKeyTableStep(const HueKeyStep& step, const HueKeyTable& made, const HueKeyHueTable* hues)
      : step(step), table(made.opacity.data()), classes(hues ? hues->classes.data() : nullptr), hues(hues),
        offset(step.offset), tol_zero(step.tol == 0), sloped(step.out != 0), held_settings(moderate(step)) {}

  NRV_AVX512 inline __attribute__((always_inline)) __m512 key16(ColorKeyLanes16& px, __mmask16& recolour) const {
    using namespace colorkeyvector;
    if (tol_zero) return _mm512_i32gather_ps(px.pair, table, 4);
    if (!classes) return by_hue(px, recolour);
    const __m512 one = all(1.0f);
    const __m512i r = px.ri, g = px.gi, b = px.bi;
    const __m512i mx = _mm512_max_epi32(_mm512_max_epi32(r, g), b);
    const __m512i mn = _mm512_min_epi32(_mm512_min_epi32(r, g), b);
    const __mmask16 red = _mm512_cmpeq_epi32_mask(r, mx), green = _mm512_cmpeq_epi32_mask(g, mx);
    __m512i difference = _mm512_mask_sub_epi32(_mm512_sub_epi32(r, g), green, b, r);
    difference = _mm512_mask_sub_epi32(difference, red, g, b);
    __m512i shift = _mm512_mask_mov_epi32(_mm512_set1_epi32(8), green, _mm512_set1_epi32(4));
    shift = _mm512_maskz_mov_epi32((__mmask16)~red, shift);
    // |difference| <= 255: below 0 its high bits are all set.
    shift = _mm512_add_epi32(shift, _mm512_and_si512(_mm512_srli_epi32(difference, 29), _mm512_set1_epi32(2)));
    const __m512i d = _mm512_sub_epi32(mx, mn), n = _mm512_abs_epi32(difference);
    // The pixels surely out by their ratio need no class (a grey's ratio is no
    // number, and so never outside); those not looked up take class 0, out.
    const __m512i code = _mm512_srli_epi32(shift, 1);
    const __m512 ratio = _mm512_div_ps(_mm512_cvtepi32_ps(n), _mm512_cvtepi32_ps(d));
    __mmask16 sure = lt(ratio, _mm512_permutexvar_ps(code, _mm512_loadu_ps(hues->ratio_low))) |
                     gt(ratio, _mm512_permutexvar_ps(code, _mm512_loadu_ps(hues->ratio_high)));
    if (hues->grey_out) sure |= _mm512_testn_epi32_mask(d, d);
    // Nor those whose saturation or value stage surely ends with 1 (the step's own
    // test of those, without a spill as here): 1 whatever their hue, as their table
    // entry is.
    if (step.quick_done) sure |= step.surely_one16(px);
    const __mmask16 looked = (__mmask16)~sure;
    if (!looked) return one;
    const __m512i at = _mm512_or_si512(_mm512_slli_epi32(d, 8), n);
    const __m512i c =
        _mm512_srlv_epi32(_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), looked, at, (const int*)classes, 4), shift);
    const __mmask16 other = _mm512_test_epi32_mask(c, _mm512_set1_epi32(HueKeyHueTable::other));
    const __mmask16 take = other | _mm512_test_epi32_mask(c, _mm512_set1_epi32(HueKeyHueTable::in));
    if (!take) return one;
    const __m512 t = _mm512_mask_i32gather_ps(one, take, px.pair, table, 4);
    if (other & _mm512_cmp_ps_mask(t, one, _CMP_NEQ_UQ)) return by_hue(px, recolour);
    return t;
  }

  // The same with every hue formed.
  NRV_AVX512 inline __attribute__((always_inline)) __m512 by_hue(ColorKeyLanes16& px, __mmask16& recolour) const {
    using namespace colorkeyvector;
    const __m512 zero = _mm512_setzero_ps(), one = all(1.0f);
    __m512 h = hue_of(px.r, px.g, px.b);
    const __mmask16 low = le(h, all(step.wrap_low));
    const __mmask16 high = (__mmask16)~low & ge(h, all(step.wrap_high));
    h = _mm512_mask_add_ps(h, low, h, all(360.0f));
    h = _mm512_mask_sub_ps(h, high, h, all(360.0f));
    const __m512 from = _mm512_sub_ps(h, all(step.hk));
    const __m512 a = select(lt(from, zero), _mm512_sub_ps(all(step.hk), h), from);
    const __mmask16 in = lt(a, all(step.hue_in));
    const __mmask16 mid = sloped ? lt(a, all(step.hue_mid)) : 0;
    const __mmask16 inside = in | mid | lt(a, all(step.hue_out));
    if (!inside) return one;
    const __m512 t = _mm512_mask_i32gather_ps(one, inside, px.pair, table, 4);
    const __mmask16 soft = inside & (__mmask16)~in;
    if (!soft) return t;
    if (!held_settings) return step.key16(px, recolour);
    // The hue term of HueKeyStep::opacity.
    const __m512 ah = _mm512_div_ps(_mm512_div_ps(a, select(mid, all(step.tol), all(step.tol_out))), all(360.0f));
    if ((gt(ah, zero) & le(ah, one) & soft) != soft) return step.key16(px, recolour);
    return _mm512_mask_mov_ps(t, soft, std_max(ah, t));
  }
};
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// k / 255 of eight whole numbers, as the 8-bit RGB models' values.
NRV_AVX2 inline __m256 unit8(__m256i k) { return _mm256_div_ps(_mm256_cvtepi32_ps(k), _mm256_set1_ps(255.0f)); }
#endif

#if defined(NRV_HAVE_AVX512_PATHS) && defined(NRV_HAVE_AVX2_PATHS)
// HueKeyTableStep::key16 of eight 8-bit RGB pixels in 256-bit registers:
// the same tables, the same tests and the same operations lane by lane (the
// hue by hsvvector256::rgb_to_hsv, which is HSV::rgb_to_hsv's bit for bit).
// Where the sixteen-pixel form hands its pixels to the whole step, this one
// says so (false) and the caller keys the eight pixel by pixel.
struct HueKeyTableStep8 {
  const HueKeyTableStep& lean;

  NRV_AVX2 static __m256 lt(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  NRV_AVX2 static __m256 all(float x) { return _mm256_set1_ps(x); }
  NRV_AVX2 static int lanes(__m256 mask) { return _mm256_movemask_ps(mask); }

  // The opacity before the offset of eight pixels: r, g, b their 0..1
  // values, ri, gi, bi their bytes, pair 256 * largest + smallest.
  NRV_AVX2 inline __attribute__((always_inline)) bool key8(__m256 r, __m256 g, __m256 b, __m256i ri, __m256i gi,
                                                           __m256i bi, __m256i pair, __m256& m) const {
    const HueKeyStep& step = lean.step;
    const __m256 one = all(1.0f);
    if (lean.tol_zero) {
      m = _mm256_i32gather_ps(lean.table, pair, 4);
      return true;
    }
    if (!lean.classes) return by_hue(r, g, b, pair, m);
    const __m256i mx = _mm256_max_epi32(_mm256_max_epi32(ri, gi), bi);
    const __m256i mn = _mm256_min_epi32(_mm256_min_epi32(ri, gi), bi);
    const __m256i red = _mm256_cmpeq_epi32(ri, mx), green = _mm256_cmpeq_epi32(gi, mx);
    __m256i difference = _mm256_blendv_epi8(_mm256_sub_epi32(ri, gi), _mm256_sub_epi32(bi, ri), green);
    difference = _mm256_blendv_epi8(difference, _mm256_sub_epi32(gi, bi), red);
    __m256i shift = _mm256_blendv_epi8(_mm256_set1_epi32(8), _mm256_set1_epi32(4), green);
    shift = _mm256_andnot_si256(red, shift);
    shift = _mm256_add_epi32(shift, _mm256_and_si256(_mm256_srli_epi32(difference, 29), _mm256_set1_epi32(2)));
    const __m256i d = _mm256_sub_epi32(mx, mn), n = _mm256_abs_epi32(difference);
    const __m256i code = _mm256_srli_epi32(shift, 1);
    const __m256 ratio = _mm256_div_ps(_mm256_cvtepi32_ps(n), _mm256_cvtepi32_ps(d));
    // ratio_low and ratio_high hold the codes 0 .. 5 in their first eight.
    __m256 sure = _mm256_or_ps(lt(ratio, _mm256_permutevar8x32_ps(_mm256_loadu_ps(lean.hues->ratio_low), code)),
                               lt(_mm256_permutevar8x32_ps(_mm256_loadu_ps(lean.hues->ratio_high), code), ratio));
    if (lean.hues->grey_out)
      sure = _mm256_or_ps(sure, _mm256_castsi256_ps(_mm256_cmpeq_epi32(d, _mm256_setzero_si256())));
    if (step.quick_done) sure = _mm256_or_ps(sure, surely_one(r, g, b));
    const __m256 looked = _mm256_xor_ps(sure, _mm256_castsi256_ps(_mm256_set1_epi32(-1)));
    if (!lanes(looked)) {
      m = one;
      return true;
    }
    const __m256i at = _mm256_or_si256(_mm256_slli_epi32(d, 8), n);
    const __m256i c = _mm256_srlv_epi32(
        _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), (const int*)lean.classes, at, _mm256_castps_si256(looked), 4),
        shift);
    const __m256i other = _mm256_cmpgt_epi32(_mm256_and_si256(c, _mm256_set1_epi32(HueKeyHueTable::other)),
                                             _mm256_setzero_si256());
    const __m256i take = _mm256_or_si256(
        other, _mm256_cmpgt_epi32(_mm256_and_si256(c, _mm256_set1_epi32(HueKeyHueTable::in)), _mm256_setzero_si256()));
    if (!lanes(_mm256_castsi256_ps(take))) {
      m = one;
      return true;
    }
    const __m256 t = _mm256_mask_i32gather_ps(one, lean.table, pair, _mm256_castsi256_ps(take), 4);
    if (lanes(_mm256_and_ps(_mm256_castsi256_ps(other), _mm256_cmp_ps(t, one, _CMP_NEQ_UQ))))
      return by_hue(r, g, b, pair, m);
    m = t;
    return true;
  }

  // HueKeyStep::surely_one16 of eight pixels.
  NRV_AVX2 inline __m256 surely_one(__m256 r, __m256 g, __m256 b) const {
    const HueKeyStep& step = lean.step;
    const __m256 mx = _mm256_max_ps(_mm256_max_ps(r, g), b);
    const __m256 mn = _mm256_min_ps(_mm256_min_ps(r, g), b);
    __m256 surely = _mm256_setzero_ps();
    if (step.pale_below > 0) surely = lt(_mm256_sub_ps(mx, mn), _mm256_mul_ps(mx, all(step.pale_below)));
    if (step.dark_stage) surely = _mm256_or_ps(surely, _mm256_cmp_ps(mx, all(step.dark_to), _CMP_NGT_UQ));
    if (step.bright_stage) surely = _mm256_or_ps(surely, _mm256_cmp_ps(mx, all(step.bright_from), _CMP_NLT_UQ));
    return surely;
  }

  // The same with every hue formed.
  NRV_AVX2 inline __attribute__((always_inline)) bool by_hue(__m256 r, __m256 g, __m256 b, __m256i pair,
                                                             __m256& m) const {
    using hsvvector256::select;
    const HueKeyStep& step = lean.step;
    const __m256 zero = _mm256_setzero_ps(), one = all(1.0f);
    __m256 h, s, v;
    hsvvector256::rgb_to_hsv(r, g, b, h, s, v);
    const __m256 low = _mm256_cmp_ps(h, all(step.wrap_low), _CMP_LE_OQ);
    const __m256 high = _mm256_andnot_ps(low, _mm256_cmp_ps(h, all(step.wrap_high), _CMP_GE_OQ));
    h = select(low, _mm256_add_ps(h, all(360.0f)), h);
    h = select(high, _mm256_sub_ps(h, all(360.0f)), h);
    const __m256 from = _mm256_sub_ps(h, all(step.hk));
    const __m256 a = select(lt(from, zero), _mm256_sub_ps(all(step.hk), h), from);
    const __m256 in = lt(a, all(step.hue_in));
    const __m256 mid = lean.sloped ? lt(a, all(step.hue_mid)) : zero;
    const __m256 inside = _mm256_or_ps(_mm256_or_ps(in, mid), lt(a, all(step.hue_out)));
    if (!lanes(inside)) {
      m = one;
      return true;
    }
    const __m256 t = _mm256_mask_i32gather_ps(one, lean.table, pair, inside, 4);
    const __m256 soft = _mm256_andnot_ps(in, inside);
    if (!lanes(soft)) {
      m = t;
      return true;
    }
    if (!lean.held_settings) return false;
    const __m256 ah = _mm256_div_ps(_mm256_div_ps(a, select(mid, all(step.tol), all(step.tol_out))), all(360.0f));
    const __m256 fits = _mm256_and_ps(_mm256_cmp_ps(ah, zero, _CMP_GT_OQ), _mm256_cmp_ps(ah, one, _CMP_LE_OQ));
    if (lanes(_mm256_and_ps(fits, soft)) != lanes(soft)) return false;
    // std::max(ah, t): vmaxps t, ah gives ah unless t is greater.
    m = select(soft, _mm256_max_ps(t, ah), t);
    return true;
  }
};

// n 8-bit pixels of model M at p with a step that recolours nothing and no
// mask shown, eight a step by HueKeyTableStep8 (YUV through vec, the exact
// 8-bit conversion, its 0..1 values as colorkey_hsv_pixels makes them), the
// opacity applied as colorkey_hsv_pixels applies it: the alpha held to it
// with alpha; without, RGB times the opacity, and YUV's Y times it and U and
// V moved towards their middle by it; eight opaque pixels stay as they are.
// Eight the step hands back, and the rest, go pixel by pixel.
template <class M>
NRV_AVX2 void table_pixels256(uint8_t* p, int n, const HueKeyStep& step, const HueKeyTableStep8& key,
                              const YUVVector256* vec) {
  constexpr int N = M::components;
  using T = typename M::type;
  // 3-byte steps read the four bytes after their eight pixels.
  const int steps = N == 4 ? n / 8 : (n > 9 ? (3 * n - 4) / 24 : 0);
  const __m256i low = _mm256_set1_epi32(0xff);
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  for (int k = 0; k < steps; k++, p += 8 * N) {
    const __m256i raw = YUVVector256::load_bytes8<N>(p);
    const __m256i c0 = _mm256_and_si256(raw, low), c1 = _mm256_and_si256(_mm256_srli_epi32(raw, 8), low);
    const __m256i c2 = _mm256_and_si256(_mm256_srli_epi32(raw, 16), low);
    __m256i ri = c0, gi = c1, bi = c2;
    __m256 r, g, b;
    if constexpr (M::is_yuv) {
      vec->yuv_to_rgb(c0, c1, c2, ri, gi, bi);
      const __m256 unit = _mm256_set1_ps(1 / 255.0f);
      r = _mm256_mul_ps(_mm256_cvtepi32_ps(ri), unit);
      g = _mm256_mul_ps(_mm256_cvtepi32_ps(gi), unit);
      b = _mm256_mul_ps(_mm256_cvtepi32_ps(bi), unit);
    } else {
      // The 0..1 values by the division itself (unit_from_component's
      // quotients, which the division forms faster here).
      r = unit8(ri), g = unit8(gi), b = unit8(bi);
    }
    const __m256i pair = _mm256_or_si256(_mm256_slli_epi32(_mm256_max_epi32(_mm256_max_epi32(ri, gi), bi), 8),
                                         _mm256_min_epi32(_mm256_min_epi32(ri, gi), bi));
    __m256 m;
    if (!key.key8(r, g, b, ri, gi, bi, pair, m)) {
      colorkey_hsv_pixels<M>((T*)p, 8, step, false);
      continue;
    }
    // The opacity: m + offset held to 0 .. 1, no number 0 (std::max and
    // std::min as one instruction each).
    const __m256 sum = _mm256_add_ps(m, _mm256_set1_ps(step.offset));
    const __m256 held = _mm256_min_ps(one, _mm256_max_ps(zero, sum));
    const __m256 alpha = _mm256_and_ps(_mm256_cmp_ps(sum, sum, _CMP_EQ_OQ), held);
    if (_mm256_movemask_ps(_mm256_cmp_ps(alpha, one, _CMP_EQ_OQ)) == 0xff) continue;
    if constexpr (N == 4) {
      // colorkey_component of 255 alpha: truncated, at most 255.
      const __m256 level = _mm256_mul_ps(_mm256_set1_ps(255.0f), alpha);
      const __m256i limit = _mm256_min_epi32(_mm256_cvttps_epi32(level), _mm256_set1_epi32(255));
      const __m256i fourth = _mm256_min_epi32(_mm256_srli_epi32(raw, 24), limit);
      _mm256_storeu_si256((__m256i*)p, _mm256_or_si256(_mm256_and_si256(raw, _mm256_set1_epi32(0xffffff)),
                                                       _mm256_slli_epi32(fourth, 24)));
    } else if constexpr (M::is_yuv) {
      const __m256i centre = _mm256_set1_epi32(0x80);
      const __m256 middle = _mm256_set1_ps(128.0f);
      const __m256i y = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(c0), alpha));
      const __m256i u = _mm256_cvttps_epi32(
          _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(c1, centre)), alpha), middle));
      const __m256i v = _mm256_cvttps_epi32(
          _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(c2, centre)), alpha), middle));
      YUVVector256::store_rgb8<3>(p, y, u, v);
    } else {
      const __m256i k0 = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(c0), alpha));
      const __m256i k1 = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(c1), alpha));
      const __m256i k2 = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(c2), alpha));
      YUVVector256::store_rgb8<3>(p, k0, k1, k2);
    }
  }
  colorkey_hsv_pixels<M>((T*)p, n - 8 * steps, step, false);
}

// The rows of an 8-bit frame of model M by table_pixels256.
template <class M>
NRV_AVX2 void table_rows256(VFrame* frame, int row1, int row2, const HueKeyStep& step, const HueKeyTableStep& lean,
                            const YUVVector256* vec = nullptr) {
  const HueKeyTableStep8 key{lean};
  const int w = frame->get_w();
  for (int y = row1; y < row2; y++) table_pixels256<M>(frame->get_rows()[y], w, step, key, vec);
}
#endif

#ifdef NRV_HAVE_AVX512_PATHS
// The key of float pixels without a spill correction: sixteen whose components are all
// 8-bit codes (a frame converted from 8 bits: each the float k / 255 of its code k, as
// the 8-bit RGB models' tables take their components) go the table's way of those
// models, by their codes; the others through the step itself.
struct HueKeyCodesStep {
  const HueKeyStep& step;
  const HueKeyTableStep& lean;
  float offset;

  HueKeyCodesStep(const HueKeyStep& step, const HueKeyTableStep& lean) : step(step), lean(lean), offset(step.offset) {}

  NRV_AVX512 inline __attribute__((always_inline)) __m512 key16(ColorKeyLanes16& px, __mmask16& recolour) const {
    // Sixteen pixels surely opaque by their saturation or value need neither.
    if (step.quick_done && step.surely_one16(px) == 0xffff) return colorkeyvector::all(1.0f);
    __m512i r, g, b;
    if ((hsvvector512::unit8_codes(px.r, r) & hsvvector512::unit8_codes(px.g, g) & hsvvector512::unit8_codes(px.b, b)) !=
        0xffff)
      return step.key16(px, recolour);
    px.ri = r, px.gi = g, px.bi = b;
    px.pair = _mm512_or_si512(_mm512_slli_epi32(_mm512_max_epi32(_mm512_max_epi32(r, g), b), 8),
                              _mm512_min_epi32(_mm512_min_epi32(r, g), b));
    px.source = ColorKeySource::byte_rgb;
    return lean.key16(px, recolour);
  }
};

// One stage of the opacity of sixteen pixels, its lanes sorted: `zero` lanes
// give 0, `first` lanes first / first_den, `second` lanes second / second_den
// (the first taking precedence); the lanes none of them take return 1 from
// the whole opacity, marked in done.
struct Stage16 {
  __mmask16 zero, first, second;
  __m512 first_num, second_num;
  float first_den, second_den;
};

NRV_AVX512 inline Stage16 stage16(__mmask16 zero, __mmask16 first, __mmask16 second, __m512 first_num,
                                  float first_den, __m512 second_num, float second_den, __mmask16& done) {
  done |= (__mmask16)~(zero | first | second);
  return {zero, first, second, first_num, second_num, first_den, second_den};
}

// The stage's terms once every stage has said which lanes it ends: the
// quotient is formed only where some lane that goes on takes it (the others
// end with 1 whatever their term).
NRV_AVX512 inline __m512 stage_terms(const Stage16& st, __mmask16 done) {
  using namespace colorkeyvector;
  if (!((st.first | st.second) & (__mmask16)~(done | st.zero))) return _mm512_setzero_ps();
  const __m512 q = _mm512_div_ps(select(st.first, st.first_num, st.second_num),
                                 select(st.first, all(st.first_den), all(st.second_den)));
  return _mm512_mask_mov_ps(q, st.zero, _mm512_setzero_ps());
}

NRV_AVX512 inline __attribute__((always_inline)) __mmask16 HueKeyStep::surely_one16(const ColorKeyLanes16& px) const {
  using namespace colorkeyvector;
  // The same comparisons as key16's stages.
  const __m512 mx = _mm512_max_ps(_mm512_max_ps(px.r, px.g), px.b);
  const __m512 mn = _mm512_min_ps(_mm512_min_ps(px.r, px.g), px.b);
  __mmask16 surely = 0;
  if (pale_below > 0) surely = lt(_mm512_sub_ps(mx, mn), _mm512_mul_ps(mx, all(pale_below)));
  if (dark_stage) surely |= _mm512_cmp_ps_mask(mx, all(dark_to), _CMP_NGT_UQ);
  if (bright_stage) surely |= _mm512_cmp_ps_mask(mx, all(bright_from), _CMP_NLT_UQ);
  return surely;
}

// key() of sixteen pixels: the same operations lane by lane.  The
// saturation and the quotients of the opacity are formed only for the lanes
// that need them.
NRV_AVX512 inline __attribute__((always_inline)) __m512 HueKeyStep::key16(ColorKeyLanes16& px,
                                                                          __mmask16& recolour) const {
  using namespace colorkeyvector;
  const __m512 zero = _mm512_setzero_ps(), one = all(1.0f);
  const bool sloped = out != 0;
  // The stages that need no hue first.
  if (quick_done && surely_one16(px) == 0xffff) return one;
  __m512 h, v, delta;
  __mmask16 grey;
  hue_and_value(px.r, px.g, px.b, h, v, delta, grey);
  // s of rgb_to_hsv, made when first wanted.
  bool have_s = false;
  __m512 s = zero;
  const __mmask16 low = le(h, all(wrap_low));
  const __mmask16 high = (__mmask16)~low & ge(h, all(wrap_high));
  h = _mm512_mask_add_ps(h, low, h, all(360.0f));
  h = _mm512_mask_sub_ps(h, high, h, all(360.0f));
  const __m512 from = _mm512_sub_ps(h, all(hk));
  const __m512 a = select(lt(from, zero), _mm512_sub_ps(all(hk), h), from);

  // Spill light control, whatever the opacity.
  // (No lane takes it unless the range is above 0.)
  const __m512 range = all(spill_range);
  const __mmask16 spill_lanes =
      spill_range > 0 ? lt(a, range) | (gt(a, all(360.0f)) & lt(_mm512_sub_ps(a, all(360.0f)), range)) : 0;
  if (spill_lanes) {
    if (grey != 0xffff) s = _mm512_maskz_div_ps((__mmask16)~grey, delta, v);
    have_s = true;
    const __m512 corrected = _mm512_div_ps(_mm512_mul_ps(_mm512_mul_ps(all(keep), s), a), range);
    __m512 r, g, b;
    hsvvector512::hsv_to_rgb(r, g, b, _mm512_maskz_mov_ps(spill_lanes, h), _mm512_maskz_mov_ps(spill_lanes, corrected),
                             v);
    px.r = _mm512_mask_mov_ps(px.r, spill_lanes, r);
    px.g = _mm512_mask_mov_ps(px.g, spill_lanes, g);
    px.b = _mm512_mask_mov_ps(px.b, spill_lanes, b);
    recolour = spill_lanes;
  }

  // Opacity.
  __mmask16 done = 0;
  __mmask16 hue_zero = 0, hue_mid = 0, hue_quotient = 0;
  if (tol != 0) {
    hue_zero = lt(a, all(hue_in));
    hue_mid = sloped ? lt(a, all(this->hue_mid)) : 0;
    const __mmask16 inside = hue_zero | hue_mid | lt(a, all(hue_out));
    done |= (__mmask16)~inside;
    hue_quotient = inside & (__mmask16)~hue_zero;
  }
  if (done == 0xffff) return one;
  Stage16 sat_stage{0xffff, 0, 0, zero, zero, 0, 0};
  if (msat != 0) {
    if (!have_s && grey != 0xffff) s = _mm512_maskz_div_ps((__mmask16)~grey, delta, v);
    const __m512 ds = _mm512_sub_ps(s, all(sat));
    const __mmask16 first = ge(ds, all(msat_in));
    const __mmask16 second = (__mmask16)~first & (sloped ? gt(ds, all(msat)) : 0);
    const __mmask16 third = (__mmask16)~(first | second) & gt(ds, all(msat_out));
    sat_stage = stage16(first, second, third, _mm512_sub_ps(ds, all(msat)), msat + msat,
                        _mm512_add_ps(all(out - msat), ds), msat_out + msat_out, done);
  }
  Stage16 dark_stage{0xffff, 0, 0, zero, zero, 0, 0};
  if (minv != 0) {
    const __mmask16 first = ge(v, all(minv_in));
    const __mmask16 second = (__mmask16)~first & (sloped ? gt(v, all(minv)) : 0);
    const __mmask16 third = (__mmask16)~(first | second) & gt(v, all(minv_out));
    dark_stage = stage16(first, second, third, _mm512_sub_ps(v, all(minv)), minv + minv,
                         _mm512_add_ps(all(out - minv), v), minv_out + minv_out, done);
  }
  __m512 am = one;
  Stage16 bright_stage{0, 0, 0, zero, zero, 0, 0};
  if (maxv != 0) {
    const __mmask16 first = le(v, all(maxv_in));
    const __mmask16 second = (__mmask16)~first & (sloped ? lt(v, all(maxv)) : 0);
    const __mmask16 third = (__mmask16)~(first | second) & lt(v, all(maxv_out));
    bright_stage = stage16(first, second, third, _mm512_sub_ps(v, all(maxv)), maxv + maxv,
                           _mm512_sub_ps(v, all(maxv_out)), maxv_out + maxv_out, done);
  }
  if (done == 0xffff) return one;
  __m512 ah = one;
  if (tol != 0) {
    ah = zero;
    if (hue_quotient & (__mmask16)~done) {
      const __m512 q = _mm512_div_ps(a, select(hue_mid, all(tol), all(tol_out)));
      ah = _mm512_mask_mov_ps(_mm512_div_ps(q, all(360.0f)), hue_zero, zero);
    }
  }
  const __m512 as = stage_terms(sat_stage, done);
  const __m512 av = stage_terms(dark_stage, done);
  if (maxv != 0) am = stage_terms(bright_stage, done);
  const __m512 m = std_max(std_max(ah, av), std_max(as, am));
  return _mm512_mask_mov_ps(m, done, one);
}
#endif

}  // namespace

namespace {

// What the key of an 8-bit pixel hangs on besides the pixel: the settings
// (bit for bit) and the kind of pixel (whether it is YUV for the 3-byte
// models' memo of the sixteen-pixel form, the model for the portable one's).
struct HueKeyMemoKey {
  float numbers[std::size(kNumbers)];
  int show_mask, kind;
  HueKeyMemoKey(const ColorKeyConfig& c, int kind) : show_mask(c.show_mask), kind(kind) {
    for (size_t i = 0; i < std::size(kNumbers); i++) numbers[i] = c.*kNumbers[i];
  }
  HueKeyMemoKey() : numbers(), show_mask(0), kind(0) {}
};

}  // namespace

#ifdef NRV_HAVE_AVX512_PATHS
namespace {

// The rows of a 3-byte model by the sixteen-pixel form of keyer, through
// this thread's memo of the results (pixelmemo512) once the settings came
// twice in a row: each pixel's three bytes hang on its own three alone.  4-byte
// models keep to the sixteen-pixel form (their result takes the alpha in too).
template <class M, class Keyer>
NRV_AVX512 void hsv_x16_rows(VFrame* frame, int row1, int row2, const HueKeyStep& step, const Keyer& keyer,
                             const ColorKeyConfig& config, const YUVVector512* yuv) {
  using T = typename M::type;
  auto x16 = [&](T* row, int w) NRV_AVX512 { return colorkey_hsv_x16<M>(row, w, keyer, config.show_mask, yuv); };
  if constexpr (!M::is_float && M::components == 3) {
    auto work = [&](uint8_t* pixels, int n) NRV_AVX512 { x16((T*)pixels, n); };
    thread_local pixelmemo512::Kept<HueKeyMemoKey> kept;
    if (uint32_t* memo = kept.template memo_for<3>(HueKeyMemoKey(config, M::is_yuv ? 1 : 0), work)) {
      resultmemo512::UseOf<uint32_t> use(memo);
      auto prefix = [&](T* row, int w) NRV_AVX512 {
        if (!use.memo) return x16(row, w);
        const int done = pixelmemo512::row<3>((uint8_t*)row, w, use.memo, use, work);
        pixelmemo512::weigh(use);
        return done;
      };
      colorkey_hsv_rows<M>(frame, row1, row2, step, config.show_mask, prefix);
      return;
    }
  }
  colorkey_hsv_rows<M>(frame, row1, row2, step, config.show_mask, x16);
}

}  // namespace
#endif

#ifdef NRV_HAVE_AVX2_PATHS
namespace {

// Whether each of eight floats is an 8-bit code, c / 255.0f bit for bit
// (unitcodes::code_of), as a mask of lanes, and the codes in c.
NRV_AVX2 inline int codes8(__m256 x, __m256i& c) {
  const __m256 within = _mm256_and_ps(_mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GE_OQ),
                                      _mm256_cmp_ps(x, _mm256_set1_ps(1.0f), _CMP_LE_OQ));
  c = _mm256_cvttps_epi32(
      _mm256_add_ps(_mm256_mul_ps(_mm256_and_ps(within, x), _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
  // The quotient by the division itself, which runs faster here than the
  // mended product of unit_from_component (the same quotient).
  const __m256i same = _mm256_cmpeq_epi32(_mm256_castps_si256(unit8(c)), _mm256_castps_si256(x));
  return _mm256_movemask_ps(_mm256_and_ps(within, _mm256_castsi256_ps(same)));
}

#ifdef NRV_HAVE_AVX512_PATHS
// Keys rows of a float frame with a step that recolours nothing: eight
// pixels a step whose components are all 8-bit codes take their opacity by
// the tables of 8-bit RGB (HueKeyTableStep8, the codes as the bytes, the
// floats as their 0..1 values), and the opacity is applied to them as
// colorkey_hsv_pixels applies it (times the opacity without alpha, the
// alpha held to it with, the mask shown as the opacity); eight with a value
// that is no code, or that the step hands back, and the rest of a row go
// pixel by pixel.
template <class M>
NRV_AVX2 void float_table_rows256(VFrame* frame, int row1, int row2, const HueKeyStep& step, bool show_mask,
                                  const HueKeyTableStep& lean) {
  constexpr int N = M::components;
  const HueKeyTableStep8 key{lean};
  const int w = frame->get_w();
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  for (int y = row1; y < row2; y++) {
    float* p = (float*)frame->get_rows()[y];
    int x = 0;
    for (; x + 8 <= w; x += 8, p += 8 * N) {
      __m256 r, g, b, a;
      floatpixels256::load8<N>(p, r, g, b, a);
      __m256i cr, cg, cb;
      __m256 m;
      if ((codes8(r, cr) & codes8(g, cg) & codes8(b, cb)) != 0xff ||
          !key.key8(r, g, b, cr, cg, cb,
                    _mm256_or_si256(_mm256_slli_epi32(_mm256_max_epi32(_mm256_max_epi32(cr, cg), cb), 8),
                                    _mm256_min_epi32(_mm256_min_epi32(cr, cg), cb)),
                    m)) {
        colorkey_hsv_pixels<M>(p, 8, step, show_mask);
        continue;
      }
      const __m256 sum = _mm256_add_ps(m, _mm256_set1_ps(step.offset));
      const __m256 alpha = _mm256_and_ps(_mm256_cmp_ps(sum, sum, _CMP_EQ_OQ), _mm256_min_ps(one, _mm256_max_ps(zero, sum)));
      // Eight pixels the opacity leaves as they are need no writing (codes
      // times 1 are the codes).
      if (show_mask) {
        r = g = b = alpha;
      } else if constexpr (N == 4) {
        if (!_mm256_movemask_ps(_mm256_cmp_ps(a, alpha, _CMP_GT_OQ))) continue;
      } else {
        if (_mm256_movemask_ps(_mm256_cmp_ps(alpha, one, _CMP_EQ_OQ)) == 0xff) continue;
      }
      if constexpr (N == 4) {
        a = _mm256_blendv_ps(a, alpha, _mm256_cmp_ps(a, alpha, _CMP_GT_OQ));
      } else {
        r = _mm256_mul_ps(r, alpha), g = _mm256_mul_ps(g, alpha), b = _mm256_mul_ps(b, alpha);
      }
      floatpixels256::store8<N>(p, r, g, b, a);
    }
    colorkey_hsv_pixels<M>(p, w - x, step, show_mask);
  }
}
#endif

}  // namespace
#endif

namespace {

// The settings' bits and the model, as the kit's memos hold their results
// under them.
ColorKeyMemoKey memo_key(const ColorKeyConfig& config, int model) {
  ColorKeyMemoKey key{};
  const HueKeyMemoKey numbers(config, 0);
  static_assert(sizeof(numbers.numbers) + sizeof(uint32_t) <= sizeof(key.settings), "room for the settings");
  std::memcpy(key.settings.data(), numbers.numbers, sizeof(numbers.numbers));
  key.settings[std::size(kNumbers)] = config.show_mask ? 1 : 0;
  key.model = model;
  return key;
}

}  // namespace

void HueKey::process_rows(VFrame* frame, int row1, int row2, const ColorKeyConfig& config,
                          int use_vector, ColorKeyBandMemo* band_memo) {
  const HueKeyStep step(config);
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
        // 8-bit pixels the spill never recolours: the table's form (float pixels that
        // are 8-bit codes by the tables of 8-bit RGB).
        {
          if (!(step.spill_range > 0)) {
            const ColorKeySource source = M::is_yuv ? ColorKeySource::byte_yuv : ColorKeySource::byte_rgb;
            const std::shared_ptr<const HueKeyTable> table = colorkeyvector::kept_table<HueKeyTable, 0>(
                HueKeyTable::key(step, source), [&] { return std::make_shared<const HueKeyTable>(step, source); });
            std::shared_ptr<const HueKeyHueTable> hues;
            if (HueKeyHueTable::serves(step, HueKeyTableStep::moderate(step)))
              hues = colorkeyvector::kept_table<HueKeyHueTable, 1>(
                  HueKeyHueTable::key(step), [&] { return std::make_shared<const HueKeyHueTable>(step); });
            const HueKeyTableStep lean(step, *table, hues.get());
            if constexpr (M::is_float) hsv_x16_rows<M>(frame, row1, row2, step, HueKeyCodesStep(step, lean), config, yuv);
            else hsv_x16_rows<M>(frame, row1, row2, step, lean, config, yuv);
            return;
          }
        }
        hsv_x16_rows<M>(frame, row1, row2, step, step, config, yuv);
        return;
      }
    }
#endif
    if constexpr (colorkey_keys_model<M>() && !M::is_float && sizeof(typename M::type) == 1) {
      if (use_vector) {
        // 8-bit pixels through the band's (or this thread's) portable memo
        // of their results, made for the settings and the model once they
        // come in two calls in a row; the pixels it misses keyed pixel by
        // pixel.  A band's memo meets the colours of the same rows frame
        // after frame, whichever worker keys it.
#if defined(NRV_HAVE_AVX512_PATHS) && defined(NRV_HAVE_AVX2_PATHS)
        // 8-bit RGB the spill never recolours, no mask shown: the tables'
        // form eight pixels a step with AVX2, which needs no memo.
        const bool plain_key = avx2_usable() && !(step.spill_range > 0) && !config.show_mask;
        if constexpr (!M::is_yuv) {
          if (plain_key) {
            const std::shared_ptr<const HueKeyTable> table = colorkeyvector::kept_table<HueKeyTable, 0>(
                HueKeyTable::key(step, ColorKeySource::byte_rgb),
                [&] { return std::make_shared<const HueKeyTable>(step, ColorKeySource::byte_rgb); });
            std::shared_ptr<const HueKeyHueTable> hues;
            if (HueKeyHueTable::serves(step, HueKeyTableStep::moderate(step)))
              hues = colorkeyvector::kept_table<HueKeyHueTable, 1>(
                  HueKeyHueTable::key(step), [&] { return std::make_shared<const HueKeyHueTable>(step); });
            return table_rows256<M>(frame, row1, row2, step, HueKeyTableStep(step, *table, hues.get()));
          }
        } else if constexpr (M::components == 3) {
          // 8-bit YUV likewise (use_vector 1, or 3 on any processor with
          // AVX2), through the exact 8-bit conversion, and through this
          // thread's pixelmemo256 memo of the results, filled with the
          // results of 2^16 pixels once the settings come in two calls in a
          // row (256 KB, which a core's second-level cache holds): the
          // pixels it misses go the tables' way in lists.
          static const YUVVector256 conversion(YUV::yuv);
          if (plain_key && conversion.exact && (use_vector == 1 || use_vector == 3)) {
            const std::shared_ptr<const HueKeyTable> table = colorkeyvector::kept_table<HueKeyTable, 0>(
                HueKeyTable::key(step, ColorKeySource::byte_yuv),
                [&] { return std::make_shared<const HueKeyTable>(step, ColorKeySource::byte_yuv); });
            std::shared_ptr<const HueKeyHueTable> hues;
            if (HueKeyHueTable::serves(step, HueKeyTableStep::moderate(step)))
              hues = colorkeyvector::kept_table<HueKeyHueTable, 1>(
                  HueKeyHueTable::key(step), [&] { return std::make_shared<const HueKeyHueTable>(step); });
            const HueKeyTableStep lean(step, *table, hues.get());
            const HueKeyTableStep8 key{lean};
            auto work = [&](uint8_t* pixels, int n) { table_pixels256<M>(pixels, n, step, key, &conversion); };
            thread_local pixelmemo256::Kept<ColorKeyMemoKey> kept256;
            pixelmemo256::Use use(kept256.template memo_for<3>(memo_key(config, frame->get_color_model()), work));
            const int w = frame->get_w();
            for (int y = row1; y < row2; y++) {
              uint8_t* row = frame->get_rows()[y];
              if (use.memo) {
                pixelmemo256::row<3>(row, w, use.memo, use, work);
                pixelmemo256::weigh(use);
              } else {
                work(row, w);
              }
            }
            return;
          }
        }
#endif
        thread_local ColorKeyBandMemo own;
        ColorKeyBandMemo& kept = band_memo ? *band_memo : own;
        uint64_t* memo = kept.base.memo_for(memo_key(config, frame->get_color_model()));
        return colorkey_memo_rows<M>(frame, row1, row2, step, config.show_mask, memo);
      }
    }
    if constexpr (colorkey_keys_model<M>() && M::is_float) {
      if (use_vector) {
#if defined(NRV_HAVE_AVX512_PATHS) && defined(NRV_HAVE_AVX2_PATHS)
        // Without a spill correction, eight pixels of 8-bit codes a step
        // by the tables of 8-bit RGB.
        if (avx2_usable() && !(step.spill_range > 0)) {
          const std::shared_ptr<const HueKeyTable> table = colorkeyvector::kept_table<HueKeyTable, 0>(
              HueKeyTable::key(step, ColorKeySource::byte_rgb),
              [&] { return std::make_shared<const HueKeyTable>(step, ColorKeySource::byte_rgb); });
          std::shared_ptr<const HueKeyHueTable> hues;
          if (HueKeyHueTable::serves(step, HueKeyTableStep::moderate(step)))
            hues = colorkeyvector::kept_table<HueKeyHueTable, 1>(
                HueKeyHueTable::key(step), [&] { return std::make_shared<const HueKeyHueTable>(step); });
          return float_table_rows256<M>(frame, row1, row2, step, config.show_mask,
                                        HueKeyTableStep(step, *table, hues.get()));
        }
#endif
        // Float pixels of 8-bit codes through this thread's memo of their
        // results; the others keyed pixel by pixel.
        thread_local ColorKeyFloatMemo<ColorKeyMemoKey> kept;
        auto* memo = kept.for_call(memo_key(config, frame->get_color_model()));
        return colorkey_float_memo_rows<M>(frame, row1, row2, step, config.show_mask, memo);
      }
    }
    (void)band_memo;
    colorkey_hsv_rows<M>(frame, row1, row2, step, config.show_mask);
  });
}

void HueKey::process_band(VFrame* frame, int row1, int row2, const ColorKeyConfig& config, ColorKeyBandMemo& memo) {
  process_rows(frame, row1, row2, config, 1, &memo);
}
