#include "colorkey.h"
#include "colorkeypanel.h"

#include "colorkeyvector.h"
#include "floatpixels256.h"
#include "hsvvector256.h"
#include "pixelmemo.h"
#include "vectorforms.h"
#include "yuvvector256.h"

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "vframe.h"
#include "yuv.h"

#include <cmath>
#include <cstdlib>

// -- configuration ---------------------------------------------------------------

ColorKeyConfig::ColorKeyConfig() { reset(10); }

void ColorKeyConfig::reset(int which) {
  switch (which) {
    case 0:
      red = green = blue = 0;
      threshold = slope = 0;
      use_value = 0;
      break;
    case 1: red = green = blue = 0; break;
    case 2: slope = 0; break;
    case 3: threshold = 0; break;
    default:
      red = green = blue = 0;
      threshold = 10;
      slope = 0;
      use_value = 0;
      break;
  }
}

void ColorKeyConfig::copy_from(ColorKeyConfig& that) { *this = that; }

int ColorKeyConfig::equivalent(ColorKeyConfig& that) {
  auto near = [](float a, float b) { return (double)std::fabs(a - b) < 0.001; };
  return near(red, that.red) && near(green, that.green) && near(blue, that.blue) &&
         near(threshold, that.threshold) && near(slope, that.slope) &&
         use_value == that.use_value;
}

void ColorKeyConfig::interpolate(ColorKeyConfig& prev, ColorKeyConfig& next, int64 prev_position,
                                 int64 next_position, int64 current_position) {
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  const double wp = w.prev, wn = w.next;
  auto mix = [&](float a, float b) { return (float)((double)a * wp + (double)b * wn); };
  red = mix(prev.red, next.red);
  green = mix(prev.green, next.green);
  blue = mix(prev.blue, next.blue);
  threshold = mix(prev.threshold, next.threshold);
  slope = mix(prev.slope, next.slope);
  use_value = prev.use_value;
}

static int byte_of(float c) {
  if (!(c >= 0)) return 0;  // below 0 (or not a number)
  if (c > 1) return 255;
  return (int)(c * 255);
}

int ColorKeyConfig::get_color() {
  return (byte_of(red) << 16) | (byte_of(green) << 8) | byte_of(blue);
}

// -- client --------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new ColorKey(server); }

ColorKey::ColorKey(PluginServer* server) : PluginVClient(server) {}

// The panel belongs to the host; only the guard goes.
ColorKey::~ColorKey() { delete engine; }

int ColorKey::is_realtime() { return 1; }

const char* ColorKey::plugin_title() { return "Chroma key"; }

PluginClientWindow* ColorKey::new_window() { return new ColorKeyWindow(this); }

int ColorKey::has_native_panel() { return getenv("NRV_COLORKEY_LEGACY_WINDOW") ? 0 : 1; }

QWidget* ColorKey::create_native_panel(QWidget*) {
  auto* made = new ColorKeyPanel(this);
  panel = made;
  return made;
}

void ColorKey::refresh_native_panel() {
  if (!panel) return;
  load_configuration();
  if (panel) panel->refresh();
}

void ColorKey::update_gui() {
  if (colorkey_panel_follow(panel)) return;
  if (has_native_panel()) return;
  if (!thread || !thread->window) return;
  load_configuration();
  auto* window = static_cast<ColorKeyWindow*>(thread->window);
  window->lock_window();
  window->update_gui(0);
  window->unlock_window();
}

void ColorKey::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("COLORKEY");
  output.tag.set_property("RED", config.red);
  output.tag.set_property("GREEN", config.green);
  output.tag.set_property("BLUE", config.blue);
  output.tag.set_property("THRESHOLD", config.threshold);
  output.tag.set_property("SLOPE", config.slope);
  output.tag.set_property("USE_VALUE", config.use_value);
  output.append_tag();
  output.tag.set_title("/COLORKEY");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void ColorKey::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("COLORKEY")) continue;
    XMLTag& tag = input.tag;
    config.red = tag.get_property("RED", config.red);
    config.green = tag.get_property("GREEN", config.green);
    config.blue = tag.get_property("BLUE", config.blue);
    config.threshold = tag.get_property("THRESHOLD", config.threshold);
    config.slope = tag.get_property("SLOPE", config.slope);
    config.use_value = tag.get_property("USE_VALUE", config.use_value);
  }
}

int ColorKey::load_configuration() { return load_interpolated_configuration(this, config); }

// 0 in every case but OpenGL, which gives what the host's OpenGL run gives.
int ColorKey::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  input = frame;
  output = frame;
  read_frame(frame, 0, start_position, frame_rate, get_use_opengl());
  if (std::fabs(config.threshold) < 0.001f) return 0;
  if (get_use_opengl()) return run_opengl();
  colorkey_run_pool(this, engine);
  return 0;
}

// The frame passes as it was read.
int ColorKey::handle_opengl() { return 0; }

// -- the key ------------------------------------------------------------------------------

namespace {

int held_index(float c, int max) {
  const float v = c * max;
  if (!(v > 0)) return 0;
  if (v >= max) return max;
  return (int)v;
}

struct KeyTerms {
  float kr, kg, kb, t, s, kl, lo, hi;
  int ky, ku, kv;  // the key in the model's YUV scale
  bool use_value;

  template <class M>
  KeyTerms(const ColorKeyConfig& c, M) {
    const YUV& yuv = YUV::yuv;
    kr = c.red, kg = c.green, kb = c.blue;
    t = c.threshold / 100;
    s = c.slope / 100;
    kl = luma(kr, kg, kb);
    lo = kl - t, hi = kl + t;
    use_value = c.use_value != 0;
    ky = ku = kv = 0;
    if constexpr (M::is_yuv) {
      // The key's components are held to 0..1 so that they index the tables.
      if constexpr (sizeof(typename M::type) == 1)
        yuv.rgb_to_yuv_8(held_index(kr, 255), held_index(kg, 255), held_index(kb, 255), ky, ku, kv);
      else
        yuv.rgb_to_yuv_16(held_index(kr, 65535), held_index(kg, 65535), held_index(kb, 65535),
                          ky, ku, kv);
    }
  }
  static float luma(float r, float g, float b) {
    const YUV& yuv = YUV::yuv;
    return yuv.r_to_y_f * r + yuv.g_to_y_f * g + yuv.b_to_y_f * b + yuv.luma_black;
  }
  // The factor 0..1 of a pixel with distance or brightness m.
  float factor(float m) const {
    if (!use_value) {
      if (m < t) return 0;
      if (m < t + s) return (m - t) / s;
      return 1;
    }
    if (lo <= m && m < hi) return 0;
    const float e = m >= hi ? m - hi : lo - m;
    return e < s ? e / s : 1;
  }
};

#ifdef NRV_HAVE_AVX512_PATHS
// factor() of sixteen pixels, by the same operations.
NRV_AVX512 inline __m512 factor16(const KeyTerms& k, __m512 m) {
  using namespace colorkeyvector;
  const __m512 zero = _mm512_setzero_ps(), one = all(1.0f);
  if (!k.use_value) {
    const __m512 q = _mm512_div_ps(_mm512_sub_ps(m, all(k.t)), all(k.s));
    return select(lt(m, all(k.t)), zero, select(lt(m, all(k.t + k.s)), q, one));
  }
  const __mmask16 inside = le(all(k.lo), m) & lt(m, all(k.hi));
  const __m512 e = select(ge(m, all(k.hi)), _mm512_sub_ps(m, all(k.hi)), _mm512_sub_ps(all(k.lo), m));
  const __m512 out = select(lt(e, all(k.s)), _mm512_div_ps(e, all(k.s)), one);
  return _mm512_mask_mov_ps(out, inside, zero);
}

// (float)(sqrt((double)n) / 255) of sixteen whole numbers n up to 3 * 255 *
// 255 (the squared distances of two 8-bit triples), by a product with 1 / 255
// that rounds to the same float for every one of them (the tests go over all).
NRV_AVX512 inline __m512 distance_of(__m512i n) {
  const __m512d k = _mm512_set1_pd(1.0 / 255.0);
  const __m256 lo = _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_sqrt_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(n))), k));
  const __m256 hi =
      _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_sqrt_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(n, 1))), k));
  return _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1);
}

// Whole numbers times a factor, in float.
NRV_AVX512 inline __m512 times(__m512i c, __m512 f) { return _mm512_mul_ps(_mm512_cvtepi32_ps(c), f); }

// key_rows of the first sixteen-pixel steps of a row of an 8-bit model;
// returns the pixels done.
template <class M>
NRV_AVX512 int key_x16(uint8_t* p, int w, const KeyTerms& terms) {
  // A copy the stores into the row cannot touch, so kept in registers.
  const KeyTerms k = terms;
  using namespace colorkeyvector;
  constexpr int N = M::components;
  const int steps = w / 16;
  const __m512 max = all(255.0f);
  for (int i = 0; i < steps; i++, p += 16 * N) {
    __m512i c0, c1, c2;
    load_bytes<N>(p, (i + 1) * 16 * N + 16 <= w * N, c0, c1, c2);
    __m512 m;
    if constexpr (M::is_yuv) {
      if (k.use_value) {
        m = _mm512_div_ps(_mm512_cvtepi32_ps(c0), max);
      } else {
        const __m512i dy = _mm512_sub_epi32(c0, _mm512_set1_epi32(k.ky));
        const __m512i du = _mm512_sub_epi32(c1, _mm512_set1_epi32(k.ku));
        const __m512i dv = _mm512_sub_epi32(c2, _mm512_set1_epi32(k.kv));
        const __m512i n = _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(dy, dy), _mm512_mullo_epi32(du, du)),
                                           _mm512_mullo_epi32(dv, dv));
        m = distance_of(n);
      }
    } else {
      const __m512 r = unit_of_byte(c0), g = unit_of_byte(c1), b = unit_of_byte(c2);
      if (k.use_value) {
        const YUV& yuv = YUV::yuv;
        m = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(all(yuv.r_to_y_f), r), _mm512_mul_ps(all(yuv.g_to_y_f), g)),
                                        _mm512_mul_ps(all(yuv.b_to_y_f), b)),
                          all(yuv.luma_black));
      } else {
        const __m512 dr = _mm512_sub_ps(r, all(k.kr)), dg = _mm512_sub_ps(g, all(k.kg)), db = _mm512_sub_ps(b, all(k.kb));
        m = _mm512_sqrt_ps(_mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(dr, dr), _mm512_mul_ps(dg, dg)), _mm512_mul_ps(db, db)));
      }
    }
    const __m512 a = factor16(k, m);
    if constexpr (N == 4) {
      const __m512i limit = _mm512_cvttps_epi32(_mm512_mul_ps(a, max));
      const __m512i x = _mm512_loadu_si512(p);
      const __m512i alpha = _mm512_srli_epi32(x, 24);
      const __mmask16 over = _mm512_cmpgt_epi32_mask(alpha, limit);
      const __m512i low = _mm512_and_si512(x, _mm512_set1_epi32(0xffffff));
      _mm512_storeu_si512(p, _mm512_mask_or_epi32(x, over, low, _mm512_slli_epi32(limit, 24)));
    } else {
      c0 = _mm512_cvttps_epi32(times(c0, a));
      if constexpr (M::is_yuv) {
        const __m512i centre = _mm512_set1_epi32(M::max / 2 + 1);
        const __m512 below = all((float)(M::max / 2)), one = all(1.0f);
        c1 = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_add_ps(times(_mm512_sub_epi32(c1, centre), a), below), one));
        c2 = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_add_ps(times(_mm512_sub_epi32(c2, centre), a), below), one));
      } else {
        c1 = _mm512_cvttps_epi32(times(c1, a));
        c2 = _mm512_cvttps_epi32(times(c2, a));
      }
      store_bytes3(p, c0, c1, c2);
    }
  }
  return steps * 16;
}

// The same of a row of float pixels (N 3 or 4), by the per-pixel form's
// operations: the components are used as they are (over a maximum of 1).
template <int N>
NRV_AVX512 int key_float_x16(float* p, int w, const KeyTerms& terms) {
  const KeyTerms k = terms;
  using namespace colorkeyvector;
  const int steps = w / 16;
  for (int i = 0; i < steps; i++, p += 16 * N) {
    __m512 c[4];
    load_float<N>(p, c);
    __m512 m;
    if (k.use_value) {
      const YUV& yuv = YUV::yuv;
      m = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(all(yuv.r_to_y_f), c[0]),
                                                    _mm512_mul_ps(all(yuv.g_to_y_f), c[1])),
                                      _mm512_mul_ps(all(yuv.b_to_y_f), c[2])),
                        all(yuv.luma_black));
    } else {
      const __m512 dr = _mm512_sub_ps(c[0], all(k.kr)), dg = _mm512_sub_ps(c[1], all(k.kg)),
                   db = _mm512_sub_ps(c[2], all(k.kb));
      m = _mm512_sqrt_ps(_mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(dr, dr), _mm512_mul_ps(dg, dg)), _mm512_mul_ps(db, db)));
    }
    const __m512 a = factor16(k, m);
    if constexpr (N == 4) {
      c[3] = _mm512_mask_mov_ps(c[3], gt(c[3], a), a);
    } else {
      for (int j = 0; j < 3; j++) c[j] = _mm512_mul_ps(c[j], a);
    }
    store_float<N>(p, c);
  }
  return steps * 16;
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
namespace avx2 {

using hsvvector256::select;

NRV_AVX2 inline __m256 all(float x) { return _mm256_set1_ps(x); }
NRV_AVX2 inline __m256 lt(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
NRV_AVX2 inline __m256 le(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
NRV_AVX2 inline __m256 ge(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }

// factor() of eight pixels, by the same operations.
NRV_AVX2 inline __m256 factor8(const KeyTerms& k, __m256 m) {
  const __m256 zero = _mm256_setzero_ps(), one = all(1.0f);
  if (!k.use_value) {
    const __m256 q = _mm256_div_ps(_mm256_sub_ps(m, all(k.t)), all(k.s));
    return select(lt(m, all(k.t)), zero, select(lt(m, all(k.t + k.s)), q, one));
  }
  const __m256 inside = _mm256_and_ps(le(all(k.lo), m), lt(m, all(k.hi)));
  const __m256 e = select(ge(m, all(k.hi)), _mm256_sub_ps(m, all(k.hi)), _mm256_sub_ps(all(k.lo), m));
  const __m256 out = select(lt(e, all(k.s)), _mm256_div_ps(e, all(k.s)), one);
  return select(inside, zero, out);
}

// (float)(sqrt((double)n) / 255) of eight whole numbers n up to 3 * 255 *
// 255, as distance_of of the 512-bit form has it: by the product with
// 1 / 255, which rounds to the same float for every one of them.
NRV_AVX2 inline __m256 distance_of(__m256i n) {
  const __m256d k = _mm256_set1_pd(1.0 / 255.0);
  const __m128 lo = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_sqrt_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(n))), k));
  const __m128 hi =
      _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_sqrt_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(n, 1))), k));
  return _mm256_set_m128(hi, lo);
}

NRV_AVX2 inline __m256 times(__m256i c, __m256 f) { return _mm256_mul_ps(_mm256_cvtepi32_ps(c), f); }

// Of the squared distances n of two 8-bit YUV triples (0 .. 3 * 255 * 255),
// the first whose distance is not below the threshold (zero_below) and the
// first whose distance is not below the threshold plus the slope
// (one_from): the distance of the per-pixel form never falls as n grows,
// so n below zero_below takes a factor of 0, n from both on a factor of 1,
// and only the n between (the slope) need the distance itself.
struct SquaredSteps {
  // By default every n takes the distance.
  int zero_below = 0, one_from = 3 * 255 * 255 + 1;
  SquaredSteps() = default;
  explicit SquaredSteps(const KeyTerms& k) {
    constexpr int kLast = 3 * 255 * 255;
    auto distance = [](int n) { return (float)(std::sqrt((double)n) / 255.0); };
    // The first n in 0 .. kLast + 1 at which distance(n) < limit is false.
    auto first_not_below = [&](float limit) {
      int lo = 0, hi = kLast + 1;
      while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (distance(mid) < limit) lo = mid + 1;
        else hi = mid;
      }
      return lo;
    };
    zero_below = first_not_below(k.t);
    one_from = first_not_below(k.t + k.s);
  }
};

// key_pixels of the first eight-pixel steps of a row of an 8-bit model;
// returns the pixels done.  A 3-byte step reads four bytes past its
// pixels, so the last one of a row goes pixel by pixel.
template <class M>
NRV_AVX2 int key_x8(uint8_t* p, int w, const KeyTerms& terms, const SquaredSteps& squared) {
  // Copies the stores into the row cannot touch, so kept in registers.
  const KeyTerms k = terms;
  const __m256i zero_below = _mm256_set1_epi32(squared.zero_below), one_from = _mm256_set1_epi32(squared.one_from);
  constexpr int N = M::components;
  const int steps = N == 4 ? w / 8 : std::max(0, (w * 3 - 4) / 24);
  const __m256 max = all(255.0f);
  for (int i = 0; i < steps; i++, p += 8 * N) {
    const __m256i x = YUVVector256::load_bytes8<N>(p);
    const __m256i low = _mm256_set1_epi32(0xff);
    __m256i c0 = _mm256_and_si256(x, low);
    __m256i c1 = _mm256_and_si256(_mm256_srli_epi32(x, 8), low);
    __m256i c2 = _mm256_and_si256(_mm256_srli_epi32(x, 16), low);
    __m256 m = _mm256_setzero_ps(), a = _mm256_setzero_ps();
    bool settled = false;
    if constexpr (M::is_yuv) {
      if (k.use_value) {
        m = _mm256_div_ps(_mm256_cvtepi32_ps(c0), max);
      } else {
        const __m256i dy = _mm256_sub_epi32(c0, _mm256_set1_epi32(k.ky));
        const __m256i du = _mm256_sub_epi32(c1, _mm256_set1_epi32(k.ku));
        const __m256i dv = _mm256_sub_epi32(c2, _mm256_set1_epi32(k.kv));
        const __m256i n = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(dy, dy), _mm256_mullo_epi32(du, du)),
                                           _mm256_mullo_epi32(dv, dv));
        // Eight outside the slope take 0 or 1 without their distances.
        const __m256i below = _mm256_cmpgt_epi32(zero_below, n);
        const __m256i slope = _mm256_andnot_si256(below, _mm256_cmpgt_epi32(one_from, n));
        if (_mm256_testz_si256(slope, slope)) {
          a = _mm256_andnot_ps(_mm256_castsi256_ps(below), all(1.0f));
          settled = true;
        } else {
          m = distance_of(n);
        }
      }
    } else {
      const __m256 r = hsvvector256::unit_from_component(c0, 255), g = hsvvector256::unit_from_component(c1, 255),
                   b = hsvvector256::unit_from_component(c2, 255);
      if (k.use_value) {
        const YUV& yuv = YUV::yuv;
        m = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(all(yuv.r_to_y_f), r), _mm256_mul_ps(all(yuv.g_to_y_f), g)),
                                        _mm256_mul_ps(all(yuv.b_to_y_f), b)),
                          all(yuv.luma_black));
      } else {
        const __m256 dr = _mm256_sub_ps(r, all(k.kr)), dg = _mm256_sub_ps(g, all(k.kg)), db = _mm256_sub_ps(b, all(k.kb));
        m = _mm256_sqrt_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dr, dr), _mm256_mul_ps(dg, dg)), _mm256_mul_ps(db, db)));
      }
    }
    if (!settled) a = factor8(k, m);
    if constexpr (N == 4) {
      const __m256i limit = _mm256_cvttps_epi32(_mm256_mul_ps(a, max));
      const __m256i over = _mm256_cmpgt_epi32(_mm256_srli_epi32(x, 24), limit);
      const __m256i held = _mm256_or_si256(_mm256_and_si256(x, _mm256_set1_epi32(0xffffff)), _mm256_slli_epi32(limit, 24));
      _mm256_storeu_si256((__m256i*)p, _mm256_blendv_epi8(x, held, over));
    } else {
      c0 = _mm256_cvttps_epi32(times(c0, a));
      if constexpr (M::is_yuv) {
        const __m256i centre = _mm256_set1_epi32(M::max / 2 + 1);
        const __m256 below = all((float)(M::max / 2)), one = all(1.0f);
        c1 = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_add_ps(times(_mm256_sub_epi32(c1, centre), a), below), one));
        c2 = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_add_ps(times(_mm256_sub_epi32(c2, centre), a), below), one));
      } else {
        c1 = _mm256_cvttps_epi32(times(c1, a));
        c2 = _mm256_cvttps_epi32(times(c2, a));
      }
      YUVVector256::store_rgb8<3>(p, c0, c1, c2);
    }
  }
  return steps * 8;
}

// key_pixels of the first eight-pixel steps of a row of float pixels (N 3
// or 4), by the per-pixel form's operations: the components are used as
// they are (over a maximum of 1); returns the pixels done.
template <int N>
NRV_AVX2 int key_float_x8(float* p, int w, const KeyTerms& terms) {
  // A copy the stores into the row cannot touch, so kept in registers.
  const KeyTerms k = terms;
  const int steps = w / 8;
  for (int i = 0; i < steps; i++, p += 8 * N) {
    __m256 r, g, b, alpha;
    floatpixels256::load8<N>(p, r, g, b, alpha);
    __m256 m;
    if (k.use_value) {
      const YUV& yuv = YUV::yuv;
      m = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(all(yuv.r_to_y_f), r), _mm256_mul_ps(all(yuv.g_to_y_f), g)),
                                      _mm256_mul_ps(all(yuv.b_to_y_f), b)),
                        all(yuv.luma_black));
    } else {
      const __m256 dr = _mm256_sub_ps(r, all(k.kr)), dg = _mm256_sub_ps(g, all(k.kg)), db = _mm256_sub_ps(b, all(k.kb));
      m = _mm256_sqrt_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dr, dr), _mm256_mul_ps(dg, dg)), _mm256_mul_ps(db, db)));
    }
    const __m256 a = factor8(k, m);
    if constexpr (N == 4) {
      // The alpha held to the factor where it lies above it.
      alpha = select(_mm256_cmp_ps(alpha, a, _CMP_GT_OQ), a, alpha);
    } else {
      r = _mm256_mul_ps(r, a), g = _mm256_mul_ps(g, a), b = _mm256_mul_ps(b, a);
    }
    floatpixels256::store8<N>(p, r, g, b, alpha);
  }
  return steps * 8;
}

}  // namespace avx2
#endif

// Keys n pixels of model M at p in place (the per-pixel form).
template <class M>
void key_pixels(typename M::type* p, int n, const KeyTerms& k) {
  using T = typename M::type;
  constexpr int N = M::components;
  constexpr float max = (float)M::max;
  // The 0..1 values of the byte components of the 8-bit RGB models (the
  // same quotients, without a division a component).
  constexpr bool byte_rgb = !M::is_yuv && !M::is_float && sizeof(T) == 1;
  struct Units {
    float unit[byte_rgb ? 256 : 1];
    Units() {
      if constexpr (byte_rgb)
        for (int i = 0; i < 256; i++) unit[i] = i / max;
    }
  };
  static const Units units;
  const float* unit = units.unit;
  for (int x = 0; x < n; x++, p += N) {
    float m;
    if constexpr (M::is_yuv) {
      if (k.use_value) {
        m = p[0] / max;
      } else {
        const long dy = (long)p[0] - k.ky, du = (long)p[1] - k.ku, dv = (long)p[2] - k.kv;
        m = (float)(std::sqrt((double)(dy * dy + du * du + dv * dv)) / (double)M::max);
      }
    } else {
      float r, g, b;
      if constexpr (byte_rgb) r = unit[p[0]], g = unit[p[1]], b = unit[p[2]];
      else r = p[0] / max, g = p[1] / max, b = p[2] / max;
      if (k.use_value) {
        m = KeyTerms::luma(r, g, b);
      } else {
        const float dr = r - k.kr, dg = g - k.kg, db = b - k.kb;
        m = std::sqrt(dr * dr + dg * dg + db * db);
      }
    }
    const float a = k.factor(m);
    if constexpr (N == 4) {
      const T limit = M::is_float ? (T)a : (T)(a * max);
      if (p[3] > limit) p[3] = limit;
    } else if constexpr (M::is_yuv) {
      constexpr int centre = M::max / 2 + 1;
      p[0] = (T)(p[0] * a);
      p[1] = (T)((float)(p[1] - centre) * a + (float)(centre - 1) + 1.0f);
      p[2] = (T)((float)(p[2] - centre) * a + (float)(centre - 1) + 1.0f);
    } else {
      for (int c = 0; c < 3; c++) p[c] = (T)(p[c] * a);
    }
  }
}

// What the key of an 8-bit pixel hangs on besides the pixel: the terms
// (bit for bit, without padding) and the model.
struct KeyMemoKey {
  float numbers[8];
  int whole[5];
  KeyMemoKey(const KeyTerms& k, int model)
      : numbers{k.kr, k.kg, k.kb, k.t, k.s, k.kl, k.lo, k.hi}, whole{k.ky, k.ku, k.kv, k.use_value, model} {}
  KeyMemoKey() : numbers(), whole() {}
};

template <class M>
void key_rows(VFrame* frame, int row1, int row2, const ColorKeyConfig& config, int use_vector) {
  using T = typename M::type;
  constexpr bool keyed = M::components >= 3 && (M::is_yuv || M::is_float || sizeof(T) == 1);
  if constexpr (!keyed) {
    return;
  } else {
    if (row2 <= row1 || frame->get_w() < 1) return;
    constexpr int N = M::components;
    const KeyTerms k(config, M{});
    const int w = frame->get_w();
    bool wide = false;
#ifdef NRV_HAVE_AVX512_PATHS
    if constexpr (sizeof(T) == 1 || (M::is_float && !M::is_yuv)) wide = use_vector == 1 && yuv_vector512_usable();
#endif
    // 8-bit and float RGB pixels where the 512-bit forms do not run: eight a
    // step in 256-bit registers where the processor has them (use_vector 1
    // or 3).
    bool avx2 = false;
#ifdef NRV_HAVE_AVX2_PATHS
    if constexpr ((sizeof(T) == 1 && !M::is_float) || (M::is_float && !M::is_yuv))
      avx2 = !wide && (use_vector == 1 || use_vector == 3) && avx2_usable();
#endif
    // Otherwise 8-bit YUV pixels go through this thread's portable memo of
    // their results, made for the terms and the model once they come in two
    // calls in a row (the key of 8-bit RGB costs about a lookup in it).
    pixelmemo::Use use(nullptr);
    if constexpr (sizeof(T) == 1 && M::is_yuv) {
      thread_local pixelmemo::Kept<KeyMemoKey> kept;
      if (use_vector && !wide && !avx2) use.memo = kept.memo_for(KeyMemoKey(k, frame->get_color_model()));
    }
    auto work = [&](uint8_t* pixels, int n) { key_pixels<M>((T*)pixels, n, k); };
#ifdef NRV_HAVE_AVX2_PATHS
    // Worked out once a call (a few dozen square roots), for 8-bit YUV by
    // distance.
    const avx2::SquaredSteps squared =
        avx2 && M::is_yuv && !k.use_value ? avx2::SquaredSteps(k) : avx2::SquaredSteps();
#endif
    for (int y = row1; y < row2; y++) {
      T* p = (T*)frame->get_rows()[y];
      int x = 0;
#ifdef NRV_HAVE_AVX512_PATHS
      if (wide) {
        if constexpr (M::is_float && !M::is_yuv) x = key_float_x16<N>((float*)p, w, k);
        else if constexpr (sizeof(T) == 1 && !M::is_float) x = key_x16<M>((uint8_t*)p, w, k);
      }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
      if constexpr (sizeof(T) == 1 && !M::is_float) {
        if (avx2) x = avx2::key_x8<M>((uint8_t*)p, w, k, squared);
      } else if constexpr (M::is_float && !M::is_yuv) {
        if (avx2) x = avx2::key_float_x8<N>((float*)p, w, k);
      }
#endif
      if constexpr (sizeof(T) == 1 && M::is_yuv) {
        if (use.memo) {
          x = pixelmemo::row<N, pixelmemo::Fourth::Least>((uint8_t*)p, w, use.memo, use, work);
          pixelmemo::weigh(use);
        }
      }
      key_pixels<M>(p + (long)x * N, w - x, k);
    }
  }
}

}  // namespace

void ColorKey::process_rows(VFrame* frame, int row1, int row2, const ColorKeyConfig& config,
                            int use_vector) {
  cmodel_dispatch(frame->get_color_model(),
                  [&](auto model) { key_rows<decltype(model)>(frame, row1, row2, config, use_vector); });
}
