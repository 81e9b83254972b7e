#include "huekey.h"
#include "huekeypanel.h"

#include "colorkeyvector.h"

#include "colormodels.h"
#include "filexml.h"
#include "hsv.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "vframe.h"

#include <array>
#include <cmath>
#include <cstdlib>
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

// HueKeyStep::key16 of 8-bit pixels without a spill correction: the hue
// alone per pixel and the rest from the table; sixteen pixels of which one
// lies in the soft hue band go through key16 itself.
struct HueKeyTableStep {
  const HueKeyStep& step;
  const float* table;
  float offset;
  bool tol_zero, sloped;

  HueKeyTableStep(const HueKeyStep& step, const HueKeyTable& made)
      : step(step), table(made.opacity.data()), offset(step.offset), tol_zero(step.tol == 0),
        sloped(step.out != 0) {}

  NRV_AVX512 inline __attribute__((always_inline)) __m512 key16(ColorKeyLanes16& px, __mmask16& recolour) const {
    using namespace colorkeyvector;
    const __m512 zero = _mm512_setzero_ps(), one = all(1.0f);
    __m512 h = hue_of(px.r, px.g, px.b);
    const __mmask16 low = le(h, all(step.wrap_low));
    const __mmask16 high = (__mmask16)~low & ge(h, all(step.wrap_high));
    h = _mm512_mask_add_ps(h, low, h, all(360.0f));
    h = _mm512_mask_sub_ps(h, high, h, all(360.0f));
    const __m512 from = _mm512_sub_ps(h, all(step.hk));
    const __m512 a = select(lt(from, zero), _mm512_sub_ps(all(step.hk), h), from);
    if (tol_zero) return _mm512_i32gather_ps(px.pair, table, 4);
    const __mmask16 in = lt(a, all(step.hue_in));
    const __mmask16 inside = in | (sloped ? lt(a, all(step.hue_mid)) : 0) | lt(a, all(step.hue_out));
    if (inside & (__mmask16)~in) return step.key16(px, recolour);
    if (!in) return one;
    return _mm512_mask_i32gather_ps(one, in, px.pair, table, 4);
  }
};
#endif

#ifdef NRV_HAVE_AVX512_PATHS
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

// key() of sixteen pixels: the same operations lane by lane.  The
// saturation and the quotients of the opacity are formed only for the lanes
// that need them.
NRV_AVX512 inline __attribute__((always_inline)) __m512 HueKeyStep::key16(ColorKeyLanes16& px,
                                                                          __mmask16& recolour) const {
  using namespace colorkeyvector;
  const __m512 zero = _mm512_setzero_ps(), one = all(1.0f);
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
  const bool sloped = out != 0;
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

void HueKey::process_rows(VFrame* frame, int row1, int row2, const ColorKeyConfig& config,
                          int use_vector) {
  const HueKeyStep step(config);
  cmodel_dispatch(frame->get_color_model(), [&](auto model) {
    using M = decltype(model);
#ifdef NRV_HAVE_AVX512_PATHS
    if constexpr (colorkey_keys_model<M>() && (M::is_float || sizeof(typename M::type) == 1)) {
      const YUVVector512* yuv = nullptr;
      bool wide = use_vector && yuv_vector512_usable();
      if constexpr (M::is_yuv) {
        yuv = yuv_vector512_host();
        wide = wide && yuv;
      }
      if (wide) {
        // 8-bit pixels the spill never recolours: the table's form.
        if constexpr (!M::is_float) {
          if (!(step.spill_range > 0)) {
            const ColorKeySource source = M::is_yuv ? ColorKeySource::byte_yuv : ColorKeySource::byte_rgb;
            const std::shared_ptr<const HueKeyTable> table = colorkeyvector::kept_table<HueKeyTable, 0>(
                HueKeyTable::key(step, source), [&] { return std::make_shared<const HueKeyTable>(step, source); });
            const HueKeyTableStep lean(step, *table);
            auto prefix = [&](typename M::type* row, int w) {
              return colorkey_hsv_x16<M>(row, w, lean, config.show_mask, yuv);
            };
            colorkey_hsv_rows<M>(frame, row1, row2, step, config.show_mask, prefix);
            return;
          }
        }
        auto prefix = [&](typename M::type* row, int w) {
          return colorkey_hsv_x16<M>(row, w, step, config.show_mask, yuv);
        };
        colorkey_hsv_rows<M>(frame, row1, row2, step, config.show_mask, prefix);
        return;
      }
    }
#endif
    (void)use_vector;
    colorkey_hsv_rows<M>(frame, row1, row2, step, config.show_mask);
  });
}
