#include "lens.h"

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "vectorforms.h"
#include "vframe.h"
#include "yuvvector512.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// -- configuration --------------------------------------------------------------

LensConfig::LensConfig() { reset(); }

void LensConfig::reset() {
  for (float& f : field_of_view) f = 1.0f;
  aspect = 1.0f;
  radius = 1.0f;
  center_x = 50.0f;
  center_y = 50.0f;
  draw_guides = 0;
  mode = SPHERE_SHRINK;
  interp = INTERP_DEFAULT;
}

static bool near(float a, float b) { return (double)std::fabs(a - b) < 0.001; }

int LensConfig::equivalent(LensConfig& that) {
  for (int i = 0; i < 4; i++)
    if (!near(field_of_view[i], that.field_of_view[i])) return 0;
  return near(aspect, that.aspect) && near(radius, that.radius) &&
         near(center_x, that.center_x) && near(center_y, that.center_y) &&
         mode == that.mode && interp == that.interp && draw_guides == that.draw_guides;
}

void LensConfig::copy_from(LensConfig& that) {
  for (int i = 0; i < 4; i++) field_of_view[i] = that.field_of_view[i];
  aspect = that.aspect;
  radius = that.radius;
  center_x = that.center_x;
  center_y = that.center_y;
  draw_guides = that.draw_guides;
  mode = that.mode;
  interp = that.interp;
}

// Below lo gives lo, above hi gives hi; a value that is no number stays as
// it is (the mappers treat it as outside).
static float bound(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

void LensConfig::boundaries() {
  for (float& f : field_of_view) f = bound(f, 0.0f, 1.0f);
  aspect = bound(aspect, 0.3f, 3.0f);
  radius = bound(radius, 0.3f, 3.0f);
  center_x = bound(center_x, 0.0f, 99.0f);
  center_y = bound(center_y, 0.0f, 99.0f);
}

void LensConfig::interpolate(LensConfig& prev, LensConfig& next, int64 prev_position,
                             int64 next_position, int64 current_position) {
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  auto mix = [&](float p, float n) { return (float)((double)p * w.prev + (double)n * w.next); };
  for (int i = 0; i < 4; i++) field_of_view[i] = mix(prev.field_of_view[i], next.field_of_view[i]);
  aspect = mix(prev.aspect, next.aspect);
  radius = mix(prev.radius, next.radius);
  center_x = mix(prev.center_x, next.center_x);
  center_y = mix(prev.center_y, next.center_y);
  draw_guides = prev.draw_guides;
  mode = prev.mode;
  interp = prev.interp;
  boundaries();
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new LensMain(server); }

LensMain::LensMain(PluginServer* server) : PluginVClient(server), engine(nullptr), lock(0) {}

LensMain::~LensMain() { delete engine; }

int LensMain::is_realtime() { return 1; }

const char* LensMain::plugin_title() { return "Lens"; }

PluginClientWindow* LensMain::new_window() { return new LensGUI(this); }

int LensMain::load_configuration() { return load_interpolated_configuration(this, config); }

void LensMain::update_gui() {
  if (!thread || !thread->window) return;
  if (!load_configuration()) return;
  thread->window->lock_window("LensMain::update_gui");
  static_cast<LensGUI*>(thread->window)->update_gui();
  thread->window->unlock_window();
}

void LensMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("LENS");
  for (int i = 0; i < 4; i++) {
    char name[32];
    snprintf(name, sizeof(name), "FOCAL_LENGTH%d", i);
    output.tag.set_property(name, config.field_of_view[i]);
  }
  output.tag.set_property("ASPECT", config.aspect);
  output.tag.set_property("RADIUS", config.radius);
  output.tag.set_property("MODE", config.mode);
  output.tag.set_property("INTERP", config.interp);
  output.tag.set_property("CENTER_X", config.center_x);
  output.tag.set_property("CENTER_Y", config.center_y);
  output.tag.set_property("DRAW_GUIDES", config.draw_guides);
  output.append_tag();
  output.tag.set_title("/LENS");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void LensMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("LENS")) continue;
    for (int i = 0; i < 4; i++) {
      char name[32];
      snprintf(name, sizeof(name), "FOCAL_LENGTH%d", i);
      config.field_of_view[i] = input.tag.get_property(name, config.field_of_view[i]);
    }
    config.aspect = input.tag.get_property("ASPECT", config.aspect);
    config.radius = input.tag.get_property("RADIUS", config.radius);
    config.mode = input.tag.get_property("MODE", config.mode);
    config.interp = input.tag.get_property("INTERP", config.interp);
    config.center_x = input.tag.get_property("CENTER_X", config.center_x);
    config.center_y = input.tag.get_property("CENTER_Y", config.center_y);
    config.draw_guides = input.tag.get_property("DRAW_GUIDES", config.draw_guides);
  }
}

// No lens is drawn on the OpenGL side: every frame is mapped on the
// processor, whatever the playback uses.
int LensMain::handle_opengl() { return 0; }

int LensMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  VFrame* source = new_temp(frame->get_w(), frame->get_h(), frame->get_color_model());
  read_frame(source, 0, start_position, frame_rate, 0);
  if (!lens_can_map(frame->get_color_model(), config.mode, config.interp)) {
    // Nothing maps this frame: it shows the input.
    frame->copy_from(source);
  } else {
    if (!engine) engine = new LensEngine(this);
    engine->process_packages();
  }
  if (config.draw_guides) lens_draw_guides(frame, config);
  return 0;
}

// -- worker pool ------------------------------------------------------------------------

LensPackage::LensPackage() : row1(0), row2(0) {}

LensEngine::LensEngine(LensMain* plugin)
    : LoadServer(std::max(plugin->get_project_smp(), 0) + 1, std::max(plugin->get_project_smp(), 0) + 1),
      plugin(plugin) {}

LensEngine::~LensEngine() {}

void LensEngine::init_packages() { split_rows<LensPackage>(plugin->get_input(0)->get_h()); }

LoadClient* LensEngine::new_client() { return new LensUnit(plugin, this); }

LoadPackage* LensEngine::new_package() { return new LensPackage; }

LensUnit::LensUnit(LensMain* plugin, LensEngine* server) : LoadClient(server), plugin(plugin) {}

LensUnit::~LensUnit() {}

void LensUnit::process_package(LoadPackage* package) {
  LensPackage* pkg = static_cast<LensPackage*>(package);
  switch (plugin->config.mode) {
    case SPHERE_SHRINK: process_spherical_shrink(pkg); break;
    case SPHERE_STRETCH: process_spherical_stretch(pkg); break;
    case RECTILINEAR_SHRINK: process_rectilinear_shrink(pkg); break;
    case RECTILINEAR_STRETCH: process_rectilinear_stretch(pkg); break;
    default: break;
  }
}

void LensUnit::process_spherical_stretch(LensPackage* pkg) {
  lens_map_rows(plugin->get_temp(), plugin->get_input(0), plugin->config, SPHERE_STRETCH,
                pkg->row1, pkg->row2);
}

void LensUnit::process_spherical_shrink(LensPackage* pkg) {
  lens_map_rows(plugin->get_temp(), plugin->get_input(0), plugin->config, SPHERE_SHRINK,
                pkg->row1, pkg->row2);
}

void LensUnit::process_rectilinear_stretch(LensPackage* pkg) {
  lens_map_rows(plugin->get_temp(), plugin->get_input(0), plugin->config, RECTILINEAR_STRETCH,
                pkg->row1, pkg->row2);
}

void LensUnit::process_rectilinear_shrink(LensPackage* pkg) {
  lens_map_rows(plugin->get_temp(), plugin->get_input(0), plugin->config, RECTILINEAR_SHRINK,
                pkg->row1, pkg->row2);
}

// -- mapping ------------------------------------------------------------------------------

namespace {

const double kPi = 3.141592653589793;
const double kHalfPi = 1.5707963267948966;
const double kThreeHalfPi = 4.71238898038469;
const double kSqrt2 = 1.4142135623730951;

constexpr ModelSet kLensModels = ModelSet::Rgb8Yuv8Float;

// What a channel is where there is no source: black, neutral chroma,
// transparent.
template <class M>
float neutral_of(int c) {
  if constexpr (M::is_yuv && !M::is_float) return (c == 1 || c == 2) ? 128.0f : 0.0f;
  return 0.0f;
}

// The frame's values fixed for one call.
struct LensGeometry {
  double x_centre, y_centre, ax, ay;
  double R[4];
  int mode;

  LensGeometry(int w, int h, const LensConfig& config, int mode) : mode(mode) {
    x_centre = (double)((float)w * config.center_x) / 100;
    y_centre = (double)((float)h * config.center_y) / 100;
    const double aspect = config.aspect;
    ax = aspect >= 1 ? aspect : 1;
    if (mode == RECTILINEAR_SHRINK || mode == RECTILINEAR_STRETCH)
      ay = std::max(1.0, 1 / aspect);
    else
      ay = aspect < 1 ? 1 / aspect : 1;
    const int m = std::max(w, h);
    const double m_radius = (double)((float)m * config.radius);
    const double half_radius = (double)((float)(m / 2) * config.radius);
    const double diagonal = std::sqrt((double)((int64)w * w + (int64)h * h));
    for (int c = 0; c < 4; c++) {
      const double fov = config.field_of_view[c];
      switch (mode) {
        case SPHERE_STRETCH: R[c] = (m_radius * kSqrt2 / 2 / kPi) / (fov / 2); break;
        case SPHERE_SHRINK: R[c] = (2 / kPi) * (m_radius * kSqrt2 / 2) / fov; break;
        case RECTILINEAR_STRETCH: R[c] = (diagonal * 0.5 / kPi) / (fov * 0.5); break;
        default: R[c] = half_radius / fov; break;
      }
    }
  }
};

// Projection: the source radius of channel c at distance r, false where the
// channel is outside.
template <int MODE>
inline bool source_radius(double r, double R, double radius, double* s) {
  if constexpr (MODE == SPHERE_STRETCH) {
    *s = R * std::sin(r / R);
    return true;
  } else if constexpr (MODE == SPHERE_SHRINK) {
    if (r > R) return false;
    *s = std::asin(r / R) * (R * kPi / 2) * 2 / kPi;
    return true;
  } else if constexpr (MODE == RECTILINEAR_STRETCH) {
    *s = R * std::atan(2 * radius * r / R) / kHalfPi;
    return true;
  } else {
    // At pi/2 the tangent runs off to infinity: the channel is cut there,
    // as the spherical shrink cuts at its lens radius.
    const double q = r / R;
    if (!(q < kHalfPi) || q <= -kHalfPi) return false;
    *s = R * std::tan(q) / kHalfPi;
    return true;
  }
}

template <class M>
struct SourceFrame {
  using T = typename M::type;
  static constexpr int N = M::components;
  const VFrame* frame;
  int w, h;
  // The channel's value less its neutral value inside the frame, 0 outside.
  float tap(int i, int j, int c, float neutral) const {
    if (i < 0 || i >= w || j < 0 || j >= h) return 0.0f;
    return (float)((const T*)frame->get_row(j))[i * N + c] - neutral;
  }
};

template <class M>
inline typename M::type store_value(float v) {
  if constexpr (M::is_float) return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
  else return (typename M::type)(v < 0.0f ? 0 : (v > 255.0f ? 255 : (int)v));
}

struct NearestSampler {
  template <class M, int MODE>
  static typename M::type sample(const SourceFrame<M>& src, double xs, double ys, int c,
                                 float neutral) {
    if constexpr (MODE == SPHERE_SHRINK) {
      xs = (float)xs;
      ys = (float)ys;
    }
    // Truncation keeps (-1, w) inside; the test is made before any
    // conversion, so far or undefined positions never become an index.
    if (!(xs > -1.0 && xs < src.w && ys > -1.0 && ys < src.h))
      return (typename M::type)neutral;
    const int xi = (int)xs, yi = (int)ys;
    const auto v = ((const typename M::type*)src.frame->get_row(yi))[xi * SourceFrame<M>::N + c];
    if constexpr (M::is_float) return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    else return v;
  }
};

// Positions from which no tap of a 4 x 4 neighbourhood reaches the frame.
inline bool taps_outside(float xf, float yf, int w, int h) {
  return !(xf > -3.0f && xf < (float)w + 2.0f && yf > -3.0f && yf < (float)h + 2.0f);
}

struct BilinearSampler {
  template <class M, int MODE>
  static typename M::type sample(const SourceFrame<M>& src, double xs, double ys, int c,
                                 float neutral) {
    const float xf = (float)xs, yf = (float)ys;
    if (taps_outside(xf, yf, src.w, src.h)) return store_value<M>(neutral);
    const float x0f = std::floor(xf), y0f = std::floor(yf);
    const float fx = xf - x0f, fy = yf - y0f;
    const int x0 = (int)x0f, y0 = (int)y0f;
    const float v = (1 - fy) * ((1 - fx) * src.tap(x0, y0, c, neutral) +
                                fx * src.tap(x0 + 1, y0, c, neutral)) +
                    fy * ((1 - fx) * src.tap(x0, y0 + 1, c, neutral) +
                          fx * src.tap(x0 + 1, y0 + 1, c, neutral)) +
                    neutral;
    return store_value<M>(v);
  }
};

// Catmull-Rom through p1 and p2.
inline float catmull_rom(float p0, float p1, float p2, float p3, float t) {
  return 0.5f * (2 * p1 + t * ((p2 - p0) + t * ((2 * p0 - 5 * p1 + 4 * p2 - p3) +
                                                t * (-p0 + 3 * p1 - 3 * p2 + p3))));
}

struct BicubicSampler {
  template <class M, int MODE>
  static typename M::type sample(const SourceFrame<M>& src, double xs, double ys, int c,
                                 float neutral) {
    const float xf = (float)xs, yf = (float)ys;
    if (taps_outside(xf, yf, src.w, src.h)) return store_value<M>(neutral);
    const float x0f = std::floor(xf), y0f = std::floor(yf);
    const float fx = xf - x0f, fy = yf - y0f;
    const int x0 = (int)x0f, y0 = (int)y0f;
    float q[4];
    for (int j = 0; j < 4; j++) {
      const int row = y0 - 1 + j;
      q[j] = catmull_rom(src.tap(x0 - 1, row, c, neutral), src.tap(x0, row, c, neutral),
                         src.tap(x0 + 1, row, c, neutral), src.tap(x0 + 2, row, c, neutral), fx);
    }
    return store_value<M>(catmull_rom(q[0], q[1], q[2], q[3], fy) + neutral);
  }
};

// The direction of the ray from the centre through (dx, dy), as the angle's
// cosine and sine.
inline void ray_direction(double dx, double dy, double* cos_t, double* sin_t) {
  double theta;
  if (dx == 0) theta = dy < 0 ? kThreeHalfPi : kHalfPi;
  else theta = std::atan(dy / dx) + (dx < 0 ? kPi : 0);
  *cos_t = std::cos(theta);
  *sin_t = std::sin(theta);
}

// Output pixel x of a row dy from the centre, every channel: the per-pixel
// form, which the row forms below follow.
template <class M, class S, int MODE>
inline void map_pixel(const SourceFrame<M>& src, typename M::type* out, const typename M::type* in,
                      int x, double dy, const LensGeometry& g, double radius, const float* neutral) {
  using T = typename M::type;
  constexpr int N = M::components;
  constexpr bool spherical = MODE == SPHERE_SHRINK || MODE == SPHERE_STRETCH;
  const double dx = x - g.x_centre;
  T* pixel = out + x * N;
  if (spherical && dx == 0 && dy == 0) {
    std::memcpy(pixel, in + x * N, sizeof(T) * N);
    return;
  }
  const double r = std::sqrt(dx * dx + dy * dy);
  double cos_t, sin_t;
  ray_direction(dx, dy, &cos_t, &sin_t);
  for (int c = 0; c < N; c++) {
    double s;
    if (!source_radius<MODE>(r, g.R[c], radius, &s)) {
      pixel[c] = (T)neutral[c];
      continue;
    }
    const double xs = g.x_centre + s * cos_t * g.ax;
    const double ys = g.y_centre + s * sin_t * g.ay;
    pixel[c] = S::template sample<M, MODE>(src, xs, ys, c, neutral[c]);
  }
}

// The centre pixel keeps its source value, tested before it becomes an
// index so that a centre off the frame touches nothing.
template <class M>
void keep_centre(const VFrame* source, VFrame* output, const LensGeometry& g, int row1, int row2) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = source->get_w(), h = source->get_h();
  if (g.x_centre > -1.0 && g.x_centre < w && g.y_centre > -1.0 && g.y_centre < h) {
    const int cx = (int)g.x_centre, cy = (int)g.y_centre;
    if (cy >= row1 && cy < row2)
      std::memcpy((T*)output->get_row(cy) + cx * N, (const T*)source->get_row(cy) + cx * N,
                  sizeof(T) * N);
  }
}

// The one per-pixel loop of every projection, sampler and model, on
// pixels x1..x2 - 1 of rows row1..row2 - 1.  One body for every caller (no
// inlining, no clones): which of two different NaNs a float operation gives
// back depends on the order of its operands, which the compiler picks
// afresh wherever it places the arithmetic, so the pixels the row form
// leaves to this loop come out exactly as the whole frame's through it.
template <class M, class S, int MODE>
__attribute__((noipa)) void map_span(const VFrame* source, VFrame* output, const LensGeometry& g,
                                     double radius, int row1, int row2, int x1, int x2) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = source->get_w(), h = source->get_h();
  const SourceFrame<M> src{source, w, h};
  float neutral[N];
  for (int c = 0; c < N; c++) neutral[c] = neutral_of<M>(c);
  for (int y = row1; y < row2; y++) {
    T* out = (T*)output->get_row(y);
    const T* in = (const T*)source->get_row(y);
    const double dy = y - g.y_centre;
    for (int x = x1; x < x2; x++) map_pixel<M, S, MODE>(src, out, in, x, dy, g, radius, neutral);
  }
}

// The per-pixel form of rows row1..row2 - 1.
template <class M, class S, int MODE>
void map_rows(const VFrame* source, VFrame* output, const LensGeometry& g, double radius, int row1,
              int row2) {
  map_span<M, S, MODE>(source, output, g, radius, row1, row2, 0, source->get_w());
  keep_centre<M>(source, output, g, row1, row2);
}

// The row form.  Every channel of one lens radius has the same source
// position, so a row is taken a stretch at a time in stages: the distance
// from the centre of every pixel (eight at a time), the source radius of
// every distinct lens radius (one call per pixel, as the per-pixel form
// makes it, the arithmetic round it eight at a time), the positions (eight
// at a time), then the samples (sixteen at a time).
//
// The positions take the ray's cosine and sine as dx and dy times 1 / r,
// which is what the per-pixel form's cos(atan(dy / dx) + ...) and sin(...)
// are within a few units in the last place (the mathematical functions
// well within a thousand): the two positions differ by less than
// (|s| a + |position|) 2^-47 for source radius s and aspect factor a.  Each
// position is checked at a margin 2^7 times that on either side: where
// everything in the margin gives the sampler the same input (the same
// float, or for the nearest sampler's unrounded position the same pixel or
// the same side outside), the position gives the per-pixel result; any
// other pixel, and the centre, is mapped by the per-pixel form.  That
// leaves a few pixels in 10^4 of a frame.
constexpr double kPositionMargin = 0x1p-40;
constexpr int kStretch = 256;

// Whether the sampler takes its position as floats.
template <class S, int MODE>
constexpr bool takes_float_position = !std::is_same_v<S, NearestSampler> || MODE == SPHERE_SHRINK;

// One stretch of a row as the row form keeps it.  Positions and flags are
// per distinct lens radius k; exact marks the pixels left to the per-pixel
// form.
template <int N>
struct LensStretch {
  alignas(64) double r[kStretch], cos_a[kStretch], sin_a[kStretch], s[N][kStretch];
  alignas(64) double xs[N][kStretch], ys[N][kStretch];
  alignas(64) uint8_t inside[N][kStretch + 16], exact[kStretch];
  int groups = 0, group_of[N] = {};
  double group_R[N] = {};
  unsigned channels[N] = {};
  // Whether the row lies above the centre (sin_a below 0).
  bool sin_negative = false;
};

#if NRV_HAVE_AVX512_PATHS

// The lanes in which every value within e of a gives the sampler what a
// gives it.
template <bool FloatPosition>
NRV_AVX512 inline __mmask8 position_settled(__m512d a, __m512d e, double size) {
  const __m512d lo = _mm512_sub_pd(a, e), hi = _mm512_add_pd(a, e);
  const __mmask8 finite = _mm512_cmp_pd_mask(e, _mm512_set1_pd(HUGE_VAL), _CMP_LT_OQ);
  if constexpr (FloatPosition) {
    return finite & _mm256_cmp_ps_mask(_mm512_cvtpd_ps(lo), _mm512_cvtpd_ps(hi), _CMP_EQ_OQ);
  } else {
    // The nearest sampler's tests: inside (-1, size), then the truncation.
    const __m512d below = _mm512_set1_pd(-1.0), end = _mm512_set1_pd(size);
    const __mmask8 lo_in = _mm512_cmp_pd_mask(lo, below, _CMP_GT_OQ) & _mm512_cmp_pd_mask(lo, end, _CMP_LT_OQ);
    const __mmask8 same_side =
        ~(_mm512_cmp_pd_mask(lo, below, _CMP_GT_OQ) ^ _mm512_cmp_pd_mask(hi, below, _CMP_GT_OQ)) &
        ~(_mm512_cmp_pd_mask(lo, end, _CMP_LT_OQ) ^ _mm512_cmp_pd_mask(hi, end, _CMP_LT_OQ));
    const __mmask8 same_pixel =
        _mm512_cmp_pd_mask(_mm512_roundscale_pd(lo, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC),
                           _mm512_roundscale_pd(hi, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), _CMP_EQ_OQ);
    return finite & same_side & (same_pixel | (__mmask8)~lo_in);
  }
}

// Sixteen positions from two stretches of eight doubles, as floats.
NRV_AVX512 inline __m512 float16(const double* p) {
  return _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(_mm512_load_pd(p))),
                            _mm512_cvtpd_ps(_mm512_load_pd(p + 8)), 1);
}

// The lanes of `use` in which 0 <= v < size.
NRV_AVX512 inline __mmask16 within16(__mmask16 use, __m512i v, __m512i size) {
  return _mm512_mask_cmpge_epi32_mask(use, v, _mm512_setzero_si512()) & _mm512_cmplt_epi32_mask(v, size);
}

// Where sixteen samples of one lens radius fall, for both samplers: the
// lanes in use (inside the lens and near enough to the frame to reach it),
// the whole pixel at or below each position (0 in lanes not in use) and the
// fraction past it, in single precision as the per-pixel samplers take them.
struct SampleGrid16 {
  __mmask16 use;
  __m512 fx, fy;
  __m512i x0, y0;
  NRV_AVX512 SampleGrid16(const double* xs, const double* ys, const uint8_t* inside, int w, int h) {
    const __m512 xf = float16(xs), yf = float16(ys);
    const __mmask16 in = _mm_cmpneq_epi8_mask(_mm_loadu_si128((const __m128i*)inside), _mm_setzero_si128());
    use = in & _mm512_cmp_ps_mask(xf, _mm512_set1_ps(-3.0f), _CMP_GT_OQ) &
          _mm512_cmp_ps_mask(xf, _mm512_set1_ps((float)w + 2.0f), _CMP_LT_OQ) &
          _mm512_cmp_ps_mask(yf, _mm512_set1_ps(-3.0f), _CMP_GT_OQ) &
          _mm512_cmp_ps_mask(yf, _mm512_set1_ps((float)h + 2.0f), _CMP_LT_OQ);
    const __m512 x0f = _mm512_roundscale_ps(xf, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512 y0f = _mm512_roundscale_ps(yf, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    fx = _mm512_sub_ps(xf, x0f), fy = _mm512_sub_ps(yf, y0f);
    x0 = _mm512_maskz_cvttps_epi32(use, x0f), y0 = _mm512_maskz_cvttps_epi32(use, y0f);
  }
};

// Byte c of every int lane as that lane's value.
NRV_AVX512 inline __m512i byte_of(__m512i word, int c) {
  const __m512i pick = _mm512_or_si512(_mm512_set1_epi32((int)0x80808000),
                                       _mm512_add_epi32(_mm512_set4_epi32(12, 8, 4, 0), _mm512_set1_epi32(c)));
  return _mm512_shuffle_epi8(word, pick);
}

// An 8-bit tap less the channel's neutral value in the lanes of m, 0 in the
// others: the difference is exact, so a neutral value of 0 needs no
// subtraction.
NRV_AVX512 inline __m512 tap_of(__mmask16 m, __m512i byte, float neutral) {
  if (neutral == 0.0f) return _mm512_maskz_cvtepi32_ps(m, byte);
  return _mm512_maskz_sub_ps(m, _mm512_cvtepi32_ps(byte), _mm512_set1_ps(neutral));
}

// Eight 8-byte reads from base + at[0..7], as eight 64-bit lanes.
NRV_AVX512 inline __m512i qwords8(const unsigned char* base, const int32_t* at) {
  auto pair_of = [&](int l) {
    const __m128i v = _mm_loadl_epi64((const __m128i*)(base + at[l]));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(v), (const double*)(base + at[l + 1])));
  };
  const __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(pair_of(0)), pair_of(2), 1);
  const __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(pair_of(4)), pair_of(6), 1);
  return _mm512_inserti64x4(_mm512_castsi256_si512(a), b, 1);
}

// Two float pixels of N channels from base + at[l] for sixteen lanes l,
// as eight vectors of sixteen lanes: v[e] holds float e of each lane's
// pair (channel e of the first pixel for e < N, channel e - N of the
// second after it; for N = 3, v[6] and v[7] are 0).
template <int N>
NRV_AVX512 __attribute__((always_inline)) inline __m256 float_pixel_pair(const unsigned char* at) {
  const float* p = (const float*)at;
  if constexpr (N == 4) return _mm256_loadu_ps(p);
  else
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)),
                                _mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)(p + 4))), 1);
}

template <int N>
NRV_AVX512 __attribute__((always_inline)) inline void float_pixel_pairs16(const unsigned char* base, const int32_t* at, __m512* v) {
  // Rows k of an 8 x 8 transposition in each half: lane k, then lane k + 8.
  __m512 z[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; k++) z[k] = _mm512_insertf32x8(_mm512_castps256_ps512(float_pixel_pair<N>(base + at[k])),
                                                    float_pixel_pair<N>(base + at[k + 8]), 1);
  __m512 t[8], u[8];
#pragma GCC unroll 4
  for (int k = 0; k < 8; k += 2) {
    t[k] = _mm512_unpacklo_ps(z[k], z[k + 1]);
    t[k + 1] = _mm512_unpackhi_ps(z[k], z[k + 1]);
  }
#pragma GCC unroll 2
  for (int k = 0; k < 8; k += 4) {
    u[k] = _mm512_shuffle_ps(t[k], t[k + 2], 0x44);
    u[k + 1] = _mm512_shuffle_ps(t[k], t[k + 2], 0xee);
    u[k + 2] = _mm512_shuffle_ps(t[k + 1], t[k + 3], 0x44);
    u[k + 3] = _mm512_shuffle_ps(t[k + 1], t[k + 3], 0xee);
  }
  const __m512i low = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
  const __m512i high = _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
#pragma GCC unroll 4
  for (int e = 0; e < 4; e++) {
    v[e] = _mm512_permutex2var_ps(u[e], low, u[e + 4]);
    v[e + 4] = _mm512_permutex2var_ps(u[e], high, u[e + 4]);
  }
}

// Asks for the cache lines of both tap rows of sixteen positions (those
// near enough to the frame; the rest are left out).
NRV_AVX512 inline void prefetch_taps16(const unsigned char* base, int bpl, int ps, int w, int h,
                                       const double* xs, const double* ys) {
  const __m512 xf = float16(xs), yf = float16(ys);
  const __mmask16 near = _mm512_cmp_ps_mask(xf, _mm512_setzero_ps(), _CMP_GE_OQ) &
                         _mm512_cmp_ps_mask(xf, _mm512_set1_ps((float)(w - 1)), _CMP_LT_OQ) &
                         _mm512_cmp_ps_mask(yf, _mm512_setzero_ps(), _CMP_GE_OQ) &
                         _mm512_cmp_ps_mask(yf, _mm512_set1_ps((float)(h - 1)), _CMP_LT_OQ);
  const __m512i x0 = _mm512_maskz_cvttps_epi32(near, xf), y0 = _mm512_maskz_cvttps_epi32(near, yf);
  alignas(64) int32_t at[16];
  _mm512_store_si512(at, _mm512_add_epi32(_mm512_mullo_epi32(y0, _mm512_set1_epi32(bpl)),
                                          _mm512_mullo_epi32(x0, _mm512_set1_epi32(ps))));
  for (int l = 0; l < 16; l++) {
    _mm_prefetch((const char*)base + at[l], _MM_HINT_T0);
    _mm_prefetch((const char*)base + at[l] + bpl, _MM_HINT_T0);
  }
}

// The bilinear sampler on sixteen pixels of one lens radius: the channels
// `channels` (a bit each) of those pixels into value[c], as stored values
// (floats, or whole numbers in int lanes for 8-bit models).  The same
// single-precision operations in the same order as BilinearSampler.  Which
// of two different NaNs an operation gives back depends on the order of its
// operands, which the compiler picks for the per-pixel form: the pixels of
// a float tap that is no number or infinite are returned (as a bit each) to
// be mapped by that form.
template <class M>
NRV_AVX512 __mmask16 bilinear16(const unsigned char* base, int bpl, int w, int h, const double* xs,
                           const double* ys, const uint8_t* inside, unsigned channels,
                           const float* neutral, __m512* value) {
  constexpr int N = M::components;
  constexpr int PS = M::pixel_size;
  const SampleGrid16 g(xs, ys, inside, w, h);
  const __mmask16 use = g.use;
  const __m512 fx = g.fx, fy = g.fy;
  const __m512i x0 = g.x0, y0 = g.y0;
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512 gx = _mm512_sub_ps(one, fx), gy = _mm512_sub_ps(one, fy);
  const __m512i ione = _mm512_set1_epi32(1), zero = _mm512_setzero_si512();
  const __m512i wv = _mm512_set1_epi32(w), hv = _mm512_set1_epi32(h);
  const __m512i x1 = _mm512_add_epi32(x0, ione), y1 = _mm512_add_epi32(y0, ione);
  const __mmask16 mx0 = within16(use, x0, wv), mx1 = within16(use, x1, wv);
  const __mmask16 my0 = within16(use, y0, hv), my1 = within16(use, y1, hv);
  const __mmask16 m[4] = {(__mmask16)(mx0 & my0), (__mmask16)(mx1 & my0), (__mmask16)(mx0 & my1),
                          (__mmask16)(mx1 & my1)};
  const __m512i row0 = _mm512_mullo_epi32(y0, _mm512_set1_epi32(bpl));
  const __m512i row1 = _mm512_add_epi32(row0, _mm512_set1_epi32(bpl));
  const __m512i col0 = _mm512_mullo_epi32(x0, _mm512_set1_epi32(PS));
  const __m512i col1 = _mm512_add_epi32(col0, _mm512_set1_epi32(PS));
  __m512i offset[4] = {_mm512_add_epi32(row0, col0), _mm512_add_epi32(row0, col1),
                       _mm512_add_epi32(row1, col0), _mm512_add_epi32(row1, col1)};
  __m512i word[4], shift[4];
  // Both columns of a row in one 8-byte read, where every pixel in use has
  // them (and for three-byte pixels the two bytes after them) in the row.
  const __mmask16 pairs = within16(use, x0, _mm512_set1_epi32(w - (N == 3 ? 2 : 1)));
  if constexpr (!M::is_float) {
    if (pairs == use) {
      const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
#pragma GCC unroll 2
      for (int j = 0; j < 2; j++) {
        const __mmask16 row_in = j ? my1 : my0;
        // Sixteen 8-byte reads one by one, put together in registers: a
        // gather costs more than the reads it stands for on some
        // processors.  Lanes whose row is off the frame read the frame's
        // first bytes; the taps' masks leave them out.
        alignas(64) int32_t at[16];
        _mm512_store_si512(at, _mm512_maskz_mov_epi32(row_in, offset[2 * j]));
        const __m512i lo = qwords8(base, at), hi = qwords8(base, at + 8);
        word[2 * j] = _mm512_permutex2var_epi32(lo, even, hi);
        word[2 * j + 1] = _mm512_permutex2var_epi32(_mm512_srli_epi64(lo, 8 * PS), even,
                                                    _mm512_srli_epi64(hi, 8 * PS));
        shift[2 * j] = shift[2 * j + 1] = zero;
      }
    } else {
      for (int t = 0; t < 4; t++) {
        if constexpr (N == 3) {
        // Three-byte pixels are read as the four bytes ending with the
        // pixel, or for the first pixel of a row starting with it, so that
        // no read leaves the row.
          const __mmask16 later = _mm512_cmpgt_epi32_mask(t & 1 ? x1 : x0, zero);
          offset[t] = _mm512_mask_sub_epi32(offset[t], later, offset[t], ione);
          shift[t] = _mm512_maskz_mov_epi32(later, _mm512_set1_epi32(8));
        } else {
          shift[t] = zero;
        }
        word[t] = _mm512_mask_i32gather_epi32(zero, m[t], offset[t], base, 1);
      }
    }
  }
  // Float pixels: with both columns of every pixel in use in the row, the
  // two pixels of a tap row are read together and turned into channels.
  __m512 pair_value[2][8];
  const bool float_pairs = M::is_float && pairs == use;
  if constexpr (M::is_float) {
    if (float_pairs) {
      for (int j = 0; j < 2; j++) {
        alignas(64) int32_t at[16];
        _mm512_store_si512(at, _mm512_maskz_mov_epi32(j ? my1 : my0, offset[2 * j]));
        float_pixel_pairs16<N>(base, at, pair_value[j]);
      }
    }
  }
  if constexpr (!M::is_float && N == 3)
    for (int t = 0; t < 4; t++) word[t] = _mm512_srlv_epi32(word[t], shift[t]);
  __mmask16 far = 0;
#pragma GCC unroll 4
  for (int c = 0; c < N; c++) {
    if (!(channels >> c & 1)) continue;
    const __m512 nv = _mm512_set1_ps(neutral[c]);
    __m512 tap[4];
#pragma GCC unroll 4
    for (int t = 0; t < 4; t++) {
      if constexpr (M::is_float) {
        const __m512 v = float_pairs ? pair_value[t >> 1][(t & 1) * N + c]
                                     : _mm512_mask_i32gather_ps(_mm512_setzero_ps(), m[t],
                                                                _mm512_add_epi32(offset[t], _mm512_set1_epi32(4 * c)), base, 1);
        // Quiet and signalling NaN, +infinity, -infinity.
        far |= _mm512_mask_fpclass_ps_mask(m[t], v, 0x99);
        tap[t] = _mm512_maskz_sub_ps(m[t], v, nv);
      } else {
        tap[t] = tap_of(m[t], byte_of(word[t], c), neutral[c]);
      }
    }
    const __m512 top = _mm512_add_ps(_mm512_mul_ps(gx, tap[0]), _mm512_mul_ps(fx, tap[1]));
    const __m512 bottom = _mm512_add_ps(_mm512_mul_ps(gx, tap[2]), _mm512_mul_ps(fx, tap[3]));
    __m512 v = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(gy, top), _mm512_mul_ps(fy, bottom)), nv);
    v = _mm512_mask_mov_ps(nv, use, v);
    // store_value: below 0 gives 0, above the top the top, the rest (no
    // number too) as it is.
    const __m512 top_value = _mm512_set1_ps(M::is_float ? 1.0f : 255.0f);
    v = _mm512_mask_mov_ps(v, _mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_LT_OQ), _mm512_setzero_ps());
    v = _mm512_mask_mov_ps(v, _mm512_cmp_ps_mask(v, top_value, _CMP_GT_OQ), top_value);
    if constexpr (M::is_float) value[c] = v;
    else value[c] = _mm512_castsi512_ps(_mm512_cvttps_epi32(v));
  }
  return far;
}

// catmull_rom on sixteen lanes, the same operations in the same order (-p0
// a negation, which keeps the sign of a zero as the per-pixel form does).
NRV_AVX512 inline __m512 catmull_rom16(__m512 p0, __m512 p1, __m512 p2, __m512 p3, __m512 t) {
  const __m512 two = _mm512_set1_ps(2.0f), three = _mm512_set1_ps(3.0f);
  const __m512 a = _mm512_sub_ps(
      _mm512_add_ps(_mm512_sub_ps(_mm512_mul_ps(two, p0), _mm512_mul_ps(_mm512_set1_ps(5.0f), p1)),
                    _mm512_mul_ps(_mm512_set1_ps(4.0f), p2)),
      p3);
  const __m512 b = _mm512_add_ps(
      _mm512_sub_ps(_mm512_add_ps(_mm512_xor_ps(p0, _mm512_set1_ps(-0.0f)), _mm512_mul_ps(three, p1)),
                    _mm512_mul_ps(three, p2)),
      p3);
  const __m512 inner = _mm512_add_ps(_mm512_sub_ps(p2, p0), _mm512_mul_ps(t, _mm512_add_ps(a, _mm512_mul_ps(t, b))));
  return _mm512_mul_ps(_mm512_set1_ps(0.5f), _mm512_add_ps(_mm512_mul_ps(two, p1), _mm512_mul_ps(t, inner)));
}

// The bicubic sampler as bilinear16 is the bilinear one: the same
// operations as BicubicSampler, the pixels of a float tap that is no number
// or infinite returned.
template <class M>
NRV_AVX512 __mmask16 bicubic16(const unsigned char* base, int bpl, int w, int h, const double* xs,
                               const double* ys, const uint8_t* inside, unsigned channels,
                               const float* neutral, __m512* value) {
  constexpr int N = M::components;
  constexpr int PS = M::pixel_size;
  const SampleGrid16 g(xs, ys, inside, w, h);
  const __mmask16 use = g.use;
  const __m512 fx = g.fx, fy = g.fy;
  const __m512i x0 = g.x0, y0 = g.y0;
  const __m512i zero = _mm512_setzero_si512();
  const __m512i wv = _mm512_set1_epi32(w), hv = _mm512_set1_epi32(h);
  // Columns x0 - 1 .. x0 + 2 and rows y0 - 1 .. y0 + 2.
  __m512i col[4], row[4], shift[4];
  __mmask16 mx[4], my[4];
  for (int j = 0; j < 4; j++) {
    const __m512i x = _mm512_add_epi32(x0, _mm512_set1_epi32(j - 1));
    const __m512i y = _mm512_add_epi32(y0, _mm512_set1_epi32(j - 1));
    mx[j] = within16(use, x, wv);
    my[j] = within16(use, y, hv);
    col[j] = _mm512_mullo_epi32(x, _mm512_set1_epi32(PS));
    row[j] = _mm512_mullo_epi32(y, _mm512_set1_epi32(bpl));
    shift[j] = zero;
    if constexpr (!M::is_float && N == 3) {
      // As in bilinear16: the four bytes ending with the pixel, but for the
      // first pixel of a row.
      const __mmask16 later = _mm512_cmpgt_epi32_mask(x, zero);
      col[j] = _mm512_mask_sub_epi32(col[j], later, col[j], _mm512_set1_epi32(1));
      shift[j] = _mm512_maskz_mov_epi32(later, _mm512_set1_epi32(8));
    }
  }
  __m512i word[4][4];
  if constexpr (!M::is_float)
    for (int j = 0; j < 4; j++)
      for (int i = 0; i < 4; i++)
        word[j][i] = _mm512_mask_i32gather_epi32(zero, (__mmask16)(mx[i] & my[j]),
                                                 _mm512_add_epi32(row[j], col[i]), base, 1);
  if constexpr (!M::is_float && N == 3)
    for (int j = 0; j < 4; j++)
      for (int i = 0; i < 4; i++) word[j][i] = _mm512_srlv_epi32(word[j][i], shift[i]);
  __mmask16 far = 0;
  for (int c = 0; c < N; c++) {
    if (!(channels >> c & 1)) continue;
    const __m512 nv = _mm512_set1_ps(neutral[c]);
    __m512 q[4];
    for (int j = 0; j < 4; j++) {
      __m512 tap[4];
      for (int i = 0; i < 4; i++) {
        const __mmask16 m = mx[i] & my[j];
        if constexpr (M::is_float) {
          const __m512 v = _mm512_mask_i32gather_ps(
              _mm512_setzero_ps(), m,
              _mm512_add_epi32(_mm512_add_epi32(row[j], col[i]), _mm512_set1_epi32(4 * c)), base, 1);
          far |= _mm512_mask_fpclass_ps_mask(m, v, 0x99);
          tap[i] = _mm512_maskz_sub_ps(m, v, nv);
        } else {
          tap[i] = tap_of(m, byte_of(word[j][i], c), neutral[c]);
        }
      }
      q[j] = catmull_rom16(tap[0], tap[1], tap[2], tap[3], fx);
    }
    __m512 v = _mm512_add_ps(catmull_rom16(q[0], q[1], q[2], q[3], fy), nv);
    v = _mm512_mask_mov_ps(nv, use, v);
    const __m512 top_value = _mm512_set1_ps(M::is_float ? 1.0f : 255.0f);
    v = _mm512_mask_mov_ps(v, _mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_LT_OQ), _mm512_setzero_ps());
    v = _mm512_mask_mov_ps(v, _mm512_cmp_ps_mask(v, top_value, _CMP_GT_OQ), top_value);
    if constexpr (M::is_float) value[c] = v;
    else value[c] = _mm512_castsi512_ps(_mm512_cvttps_epi32(v));
  }
  return far;
}

// Sixteen pixels of N components from value[] (as bilinear16 leaves them).
template <class M>
NRV_AVX512 inline void store16(typename M::type* out, const __m512* value) {
  constexpr int N = M::components;
  if constexpr (M::is_float) {
    YUVFloat512::store_rgbaf<N>(out, value[0], value[1], value[2], N == 4 ? value[3] : value[0]);
  } else {
    __m512i x = _mm512_castps_si512(value[0]);
    for (int c = 1; c < N; c++) x = _mm512_or_si512(x, _mm512_slli_epi32(_mm512_castps_si512(value[c]), 8 * c));
    if constexpr (N == 4) _mm512_storeu_si512(out, x);
    else {
      const __m512i packed = _mm512_permutexvar_epi8(_mm512_load_si512(yuv_vector512_indices.pack), x);
      _mm256_storeu_si256((__m256i*)out, _mm512_castsi512_si256(packed));
      _mm_storeu_si128((__m128i*)(out + 32), _mm512_extracti32x4_epi32(packed, 2));
    }
  }
}

// Eight doubles from p, reversed where step is -1.
NRV_AVX512 inline __m512d eight_of(const double* p, int step, __m512i reverse) {
  const __m512d v = _mm512_loadu_pd(p);
  return step > 0 ? v : _mm512_permutexvar_pd(reverse, v);
}

// Stages one and two of a stretch from those of its mirror `from_st`: pixel
// i from pixel from + step i there, step -1 for the mirror about the
// centre's column (cosine negated), the sine negated where flip_sine (the
// mirror about the centre's row).  Each negation is what the product by
// 1 / r gives, but for the centre's own column (no row is paired with the
// centre's), whose cosine 0 becomes -0: its positions x_centre + (-0) are
// x_centre all the same.
template <int N>
NRV_AVX512 void take_from_mirror(LensStretch<N>& st, const LensStretch<N>& from_st, int from,
                                 int step, bool flip_sine, int n, int n8) {
  const __m512d sign_x = _mm512_set1_pd(step < 0 ? -0.0 : 0.0);
  const __m512d sign_y = _mm512_set1_pd(flip_sine ? -0.0 : 0.0);
  const __m512i reverse = _mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0);
  const __m128i reverse_bytes = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15);
  int i = 0;
  // Whole steps of eight from the mirror's stretch, in order or reversed.
  const int whole = step > 0 ? n8 : n & ~7;
  for (; i < whole; i += 8) {
    const int at = step > 0 ? from + i : from - i - 7;
    _mm512_store_pd(st.r + i, eight_of(from_st.r + at, step, reverse));
    _mm512_store_pd(st.cos_a + i, _mm512_xor_pd(eight_of(from_st.cos_a + at, step, reverse), sign_x));
    _mm512_store_pd(st.sin_a + i, _mm512_xor_pd(eight_of(from_st.sin_a + at, step, reverse), sign_y));
    for (int k = 0; k < st.groups; k++) {
      _mm512_store_pd(st.s[k] + i, eight_of(from_st.s[k] + at, step, reverse));
      __m128i b = _mm_loadl_epi64((const __m128i*)(from_st.inside[k] + at));
      if (step < 0) b = _mm_shuffle_epi8(b, reverse_bytes);
      _mm_storel_epi64((__m128i*)(st.inside[k] + i), b);
    }
  }
  for (; i < n8; i++) {
    const bool has = i < n;
    const int at = from + step * i;
    st.r[i] = has ? from_st.r[at] : 1;
    st.cos_a[i] = has ? (step < 0 ? -from_st.cos_a[at] : from_st.cos_a[at]) : 0;
    st.sin_a[i] = has ? (flip_sine ? -from_st.sin_a[at] : from_st.sin_a[at]) : 0;
    for (int k = 0; k < st.groups; k++) {
      st.s[k][i] = has ? from_st.s[k][at] : 0;
      st.inside[k][i] = has ? from_st.inside[k][at] : 0;
    }
  }
  st.sin_negative = from_st.sin_negative != flip_sine;
}

// Stage two: source_radius<MODE> of lens radius k on the n8 distances of
// the stretch into s[k], and whether each is inside into inside[k]: the
// arithmetic around the one call per pixel eight lanes at a time, in the
// same order.
template <int MODE, int N>
NRV_AVX512 void radii_of_stretch(LensStretch<N>& st, int k, double radius, int n8) {
  const double R = st.group_R[k];
  const __m512d Rv = _mm512_set1_pd(R);
  alignas(64) double q[kStretch];
  for (int i = 0; i < n8; i += 8) {
    const __m512d r = _mm512_load_pd(st.r + i);
    __m512d a;
    __mmask8 in;
    if constexpr (MODE == SPHERE_STRETCH) {
      a = _mm512_div_pd(r, Rv);
      in = 0xff;
    } else if constexpr (MODE == SPHERE_SHRINK) {
      a = _mm512_div_pd(r, Rv);
      in = _mm512_cmp_pd_mask(r, Rv, _CMP_NGT_UQ);
    } else if constexpr (MODE == RECTILINEAR_STRETCH) {
      a = _mm512_div_pd(_mm512_mul_pd(_mm512_set1_pd(2 * radius), r), Rv);
      in = 0xff;
    } else {
      a = _mm512_div_pd(r, Rv);
      in = _mm512_cmp_pd_mask(a, _mm512_set1_pd(kHalfPi), _CMP_LT_OQ) &
           _mm512_cmp_pd_mask(a, _mm512_set1_pd(-kHalfPi), _CMP_NLE_UQ);
    }
    _mm512_store_pd(q + i, a);
    _mm_storel_epi64((__m128i*)(st.inside[k] + i), _mm_maskz_set1_epi8(in, 1));
  }
  for (int i = 0; i < n8; i++) {
    if (!st.inside[k][i]) {
      q[i] = 0;
      continue;
    }
    if constexpr (MODE == SPHERE_STRETCH) q[i] = std::sin(q[i]);
    else if constexpr (MODE == SPHERE_SHRINK) q[i] = std::asin(q[i]);
    else if constexpr (MODE == RECTILINEAR_STRETCH) q[i] = std::atan(q[i]);
    else q[i] = std::tan(q[i]);
  }
  for (int i = 0; i < n8; i += 8) {
    const __m512d t = _mm512_load_pd(q + i);
    __m512d v;
    if constexpr (MODE == SPHERE_STRETCH) v = _mm512_mul_pd(Rv, t);
    else if constexpr (MODE == SPHERE_SHRINK)
      v = _mm512_div_pd(_mm512_mul_pd(_mm512_mul_pd(t, _mm512_set1_pd(R * kPi / 2)), _mm512_set1_pd(2.0)),
                        _mm512_set1_pd(kPi));
    else v = _mm512_div_pd(_mm512_mul_pd(Rv, t), _mm512_set1_pd(kHalfPi));
    _mm512_store_pd(st.s[k] + i, v);
  }
}

// Stages one to three of n pixels from x0 of a row dy from the centre,
// then with the bilinear and bicubic samplers every sixteen pixels whole
// into out (the row's pixel x0 on).  Returns the number of pixels sampled.
// With a mirror, stage two is taken from it: pixel i of this stretch has
// the distance, so the source radii, of its pixel from + step i.
template <class M, class S, int MODE>
NRV_AVX512 int place_stretch(LensStretch<M::components>& st, const LensGeometry& g, double radius,
                             int w, int h, const unsigned char* base, int bpl, const float* neutral,
                             double dy, int x0, int n, typename M::type* out,
                             const LensStretch<M::components>* mirror, int from, int step) {
  constexpr int N = M::components;
  constexpr bool float_position = takes_float_position<S, MODE>;
  const __m512d xc = _mm512_set1_pd(g.x_centre), yc = _mm512_set1_pd(g.y_centre);
  const __m512d ax = _mm512_set1_pd(g.ax), ay = _mm512_set1_pd(g.ay);
  const __m512d margin = _mm512_set1_pd(kPositionMargin);
  const __m512d abs_mask = _mm512_castsi512_pd(_mm512_set1_epi64(0x7fffffffffffffffll));
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m512d dyv = _mm512_set1_pd(dy), dy2 = _mm512_set1_pd(dy * dy);
  const int n8 = (n + 7) & ~7;
  if (mirror) {
    take_from_mirror(st, *mirror, from, step, (dy < 0) != mirror->sin_negative, n, n8);
  } else {
    for (int i = 0; i < n8; i += 8) {
      const __m512d dx =
          _mm512_sub_pd(_mm512_cvtepi32_pd(_mm256_add_epi32(_mm256_set1_epi32(x0 + i), lane)), xc);
      const __m512d rv = _mm512_sqrt_pd(_mm512_add_pd(_mm512_mul_pd(dx, dx), dy2));
      const __m512d inverse = _mm512_div_pd(_mm512_set1_pd(1.0), rv);
      _mm512_store_pd(st.r + i, rv);
      _mm512_store_pd(st.cos_a + i, _mm512_mul_pd(dx, inverse));
      _mm512_store_pd(st.sin_a + i, _mm512_mul_pd(dyv, inverse));
    }
    st.sin_negative = dy < 0;
    for (int k = 0; k < st.groups; k++) radii_of_stretch<MODE>(st, k, radius, n8);
  }
  // The centre itself (and any distance that is no number) to the
  // per-pixel form.
  for (int i = 0; i < n8; i += 8) {
    const __mmask8 positive = _mm512_cmp_pd_mask(_mm512_load_pd(st.r + i), _mm512_setzero_pd(), _CMP_GT_OQ);
    _mm_storel_epi64((__m128i*)(st.exact + i), _mm_maskz_set1_epi8((__mmask8)~positive, 1));
  }
  for (int k = 0; k < st.groups; k++) {
    for (int i = 0; i < n8; i += 8) {
      const __m512d sv = _mm512_load_pd(st.s[k] + i);
      const __m512d xv =
          _mm512_add_pd(xc, _mm512_mul_pd(_mm512_mul_pd(sv, _mm512_load_pd(st.cos_a + i)), ax));
      const __m512d yv =
          _mm512_add_pd(yc, _mm512_mul_pd(_mm512_mul_pd(sv, _mm512_load_pd(st.sin_a + i)), ay));
      const __m512d size = _mm512_and_pd(sv, abs_mask);
      const __m512d ex =
          _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(size, ax), _mm512_and_pd(xv, abs_mask)), margin);
      const __m512d ey =
          _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(size, ay), _mm512_and_pd(yv, abs_mask)), margin);
      const unsigned settled =
          position_settled<float_position>(xv, ex, w) & position_settled<float_position>(yv, ey, h);
      _mm512_store_pd(st.xs[k] + i, xv);
      _mm512_store_pd(st.ys[k] + i, yv);
      if (settled != 0xff)
        for (int l = 0; l < 8; l++)
          if (!(settled >> l & 1) && st.inside[k][i + l]) st.exact[i + l] = 1;
    }
  }
  int i = 0;
  if constexpr (std::is_same_v<S, BilinearSampler> || std::is_same_v<S, BicubicSampler>) {
    for (; i + 16 <= n; i += 16) {
      // The source lines of the first lens radius's samples two steps on,
      // asked for ahead: the samples' reads are scattered over many rows.
      if (i + 48 <= n)
        prefetch_taps16(base, bpl, M::pixel_size, w, h, st.xs[0] + i + 32, st.ys[0] + i + 32);
      __m512 value[4] = {};
      __mmask16 far = 0;
      for (int k = 0; k < st.groups; k++) {
        if constexpr (std::is_same_v<S, BilinearSampler>)
          far |= bilinear16<M>(base, bpl, w, h, st.xs[k] + i, st.ys[k] + i, st.inside[k] + i,
                               st.channels[k], neutral, value);
        else
          far |= bicubic16<M>(base, bpl, w, h, st.xs[k] + i, st.ys[k] + i, st.inside[k] + i,
                              st.channels[k], neutral, value);
      }
      store16<M>(out + i * N, value);
      if (far)
        for (int l = 0; l < 16; l++)
          if (far >> l & 1) st.exact[i + l] = 1;
    }
  }
  return i;
}

#endif

// The row form for processors without AVX-512: the same stretches,
// mirrors and margins as place_stretch, in plain arithmetic one pixel at a
// time, or where the processor has AVX2 the distances and positions four
// pixels a step and the samples eight.  What it saves over the per-pixel
// form is the mathematical functions above all: one call per pixel and
// distinct lens radius (and a mirrored pixel or row none) instead of the
// ray's arc tangent, sine and cosine and one call per channel.

// position_settled of one position.
template <bool FloatPosition>
inline bool position_settled1(double a, double e, double size) {
  const double lo = a - e, hi = a + e;
  if (!(e < HUGE_VAL)) return false;
  if constexpr (FloatPosition) {
    return (float)lo == (float)hi;
  } else {
    const bool lo_in = lo > -1.0 && lo < size;
    const bool same_side = (lo > -1.0) == (hi > -1.0) && (lo < size) == (hi < size);
    return same_side && (std::trunc(lo) == std::trunc(hi) || !lo_in);
  }
}

#ifdef NRV_HAVE_AVX2_PATHS

// Stage one of place_stretch_plain four pixels a step, the same operations:
// returns the pixels done.
NRV_AVX2 int distances_avx2(double* r_out, double* cos_out, double* sin_out, double x_centre, double dy, int x0,
                            int n) {
  const __m256d xc = _mm256_set1_pd(x_centre), dyv = _mm256_set1_pd(dy), dy2 = _mm256_set1_pd(dy * dy);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d dx = _mm256_sub_pd(
        _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(x0 + i), _mm_setr_epi32(0, 1, 2, 3))), xc);
    const __m256d r = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), dy2));
    const __m256d inverse = _mm256_div_pd(_mm256_set1_pd(1.0), r);
    _mm256_storeu_pd(r_out + i, r);
    _mm256_storeu_pd(cos_out + i, _mm256_mul_pd(dx, inverse));
    _mm256_storeu_pd(sin_out + i, _mm256_mul_pd(dyv, inverse));
  }
  return i;
}

// position_settled1 of four positions, a bit each.
template <bool FloatPosition>
NRV_AVX2 inline int position_settled4(__m256d a, __m256d e, double size) {
  const __m256d lo = _mm256_sub_pd(a, e), hi = _mm256_add_pd(a, e);
  const int finite = _mm256_movemask_pd(_mm256_cmp_pd(e, _mm256_set1_pd(HUGE_VAL), _CMP_LT_OQ));
  if constexpr (FloatPosition) {
    return finite & _mm_movemask_ps(_mm_cmp_ps(_mm256_cvtpd_ps(lo), _mm256_cvtpd_ps(hi), _CMP_EQ_OQ));
  } else {
    const __m256d below = _mm256_set1_pd(-1.0), end = _mm256_set1_pd(size);
    const int lo_above = _mm256_movemask_pd(_mm256_cmp_pd(lo, below, _CMP_GT_OQ));
    const int lo_before = _mm256_movemask_pd(_mm256_cmp_pd(lo, end, _CMP_LT_OQ));
    const int hi_above = _mm256_movemask_pd(_mm256_cmp_pd(hi, below, _CMP_GT_OQ));
    const int hi_before = _mm256_movemask_pd(_mm256_cmp_pd(hi, end, _CMP_LT_OQ));
    const int lo_in = lo_above & lo_before;
    const int same_side = ~(lo_above ^ hi_above) & ~(lo_before ^ hi_before);
    const int same_pixel = _mm256_movemask_pd(
        _mm256_cmp_pd(_mm256_round_pd(lo, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC),
                      _mm256_round_pd(hi, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), _CMP_EQ_OQ));
    return finite & same_side & (same_pixel | ~lo_in) & 15;
  }
}

// Stage three of place_stretch_plain for lens radius k four pixels a step,
// the same operations: returns the pixels done.
template <bool FloatPosition, int N>
NRV_AVX2 int positions_avx2(LensStretch<N>& st, int k, const LensGeometry& g, int w, int h, int n) {
  const __m256d xc = _mm256_set1_pd(g.x_centre), yc = _mm256_set1_pd(g.y_centre);
  const __m256d ax = _mm256_set1_pd(g.ax), ay = _mm256_set1_pd(g.ay);
  const __m256d margin = _mm256_set1_pd(kPositionMargin);
  const __m256d abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffll));
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d sv = _mm256_loadu_pd(st.s[k] + i);
    const __m256d xv = _mm256_add_pd(xc, _mm256_mul_pd(_mm256_mul_pd(sv, _mm256_loadu_pd(st.cos_a + i)), ax));
    const __m256d yv = _mm256_add_pd(yc, _mm256_mul_pd(_mm256_mul_pd(sv, _mm256_loadu_pd(st.sin_a + i)), ay));
    const __m256d size = _mm256_and_pd(sv, abs_mask);
    const __m256d ex = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(size, ax), _mm256_and_pd(xv, abs_mask)), margin);
    const __m256d ey = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(size, ay), _mm256_and_pd(yv, abs_mask)), margin);
    const int settled = position_settled4<FloatPosition>(xv, ex, w) & position_settled4<FloatPosition>(yv, ey, h);
    _mm256_storeu_pd(st.xs[k] + i, xv);
    _mm256_storeu_pd(st.ys[k] + i, yv);
    if (settled != 15)
      for (int l = 0; l < 4; l++)
        if (!(settled >> l & 1) && st.inside[k][i + l]) st.exact[i + l] = 1;
  }
  return i;
}

#endif

// Stages one to three of n pixels from x0 of a row dy from the centre, as
// place_stretch leaves them (with a mirror, stage two from it); samples
// none (returns 0): map_rows_stretched takes them.  The source radius is
// the per-pixel form's own source_radius of the same distance.
// With avx2, stages one and three four pixels a step.
template <class M, class S, int MODE>
int place_stretch_plain(LensStretch<M::components>& st, const LensGeometry& g, double radius,
                        int w, int h, double dy, int x0, int n,
                        const LensStretch<M::components>* mirror, int from, int step, bool avx2) {
  constexpr bool float_position = takes_float_position<S, MODE>;
  if (mirror) {
    const bool flip_sine = (dy < 0) != mirror->sin_negative;
    for (int i = 0; i < n; i++) {
      const int at = from + step * i;
      st.r[i] = mirror->r[at];
      st.cos_a[i] = step < 0 ? -mirror->cos_a[at] : mirror->cos_a[at];
      st.sin_a[i] = flip_sine ? -mirror->sin_a[at] : mirror->sin_a[at];
      for (int k = 0; k < st.groups; k++) {
        st.s[k][i] = mirror->s[k][at];
        st.inside[k][i] = mirror->inside[k][at];
      }
    }
    st.sin_negative = mirror->sin_negative != flip_sine;
  } else {
    int i = 0;
#ifdef NRV_HAVE_AVX2_PATHS
    if (avx2) i = distances_avx2(st.r, st.cos_a, st.sin_a, g.x_centre, dy, x0, n);
#endif
    for (; i < n; i++) {
      const double dx = (double)(x0 + i) - g.x_centre;
      const double r = std::sqrt(dx * dx + dy * dy);
      const double inverse = 1.0 / r;
      st.r[i] = r;
      st.cos_a[i] = dx * inverse;
      st.sin_a[i] = dy * inverse;
    }
    for (i = 0; i < n; i++) {
      const double r = st.r[i];
      for (int k = 0; k < st.groups; k++) {
        double s = 0;
        st.inside[k][i] = source_radius<MODE>(r, st.group_R[k], radius, &s);
        st.s[k][i] = st.inside[k][i] ? s : 0;
      }
    }
    st.sin_negative = dy < 0;
  }
  for (int i = 0; i < n; i++) st.exact[i] = !(st.r[i] > 0);
  for (int k = 0; k < st.groups; k++) {
    int i = 0;
#ifdef NRV_HAVE_AVX2_PATHS
    if (avx2) i = positions_avx2<float_position>(st, k, g, w, h, n);
#endif
    for (; i < n; i++) {
      const double s = st.s[k][i];
      const double xv = g.x_centre + s * st.cos_a[i] * g.ax;
      const double yv = g.y_centre + s * st.sin_a[i] * g.ay;
      const double size = std::fabs(s);
      const double ex = (size * g.ax + std::fabs(xv)) * kPositionMargin;
      const double ey = (size * g.ay + std::fabs(yv)) * kPositionMargin;
      st.xs[k][i] = xv;
      st.ys[k][i] = yv;
      if (st.inside[k][i] &&
          !(position_settled1<float_position>(xv, ex, w) && position_settled1<float_position>(yv, ey, h)))
        st.exact[i] = 1;
    }
  }
  return 0;
}

// The bilinear or bicubic sampler on the channels `channels` (a bit each)
// of one pixel whose channels share the source position xs, ys: the
// sampler's own operations in its order, the position, its whole pixel and
// fraction and which taps lie inside the frame worked out once for them
// all.
template <class M, class S>
inline void sample_channels(const SourceFrame<M>& src, double xs, double ys, unsigned channels,
                            const float* neutral, typename M::type* pixel) {
  using T = typename M::type;
  constexpr int N = M::components;
  const float xf = (float)xs, yf = (float)ys;
  if (taps_outside(xf, yf, src.w, src.h)) {
    for (int c = 0; c < N; c++)
      if (channels >> c & 1) pixel[c] = store_value<M>(neutral[c]);
    return;
  }
  const float x0f = std::floor(xf), y0f = std::floor(yf);
  const float fx = xf - x0f, fy = yf - y0f;
  const int x0 = (int)x0f, y0 = (int)y0f;
  constexpr int K = std::is_same_v<S, BicubicSampler> ? 4 : 2;
  constexpr int first = std::is_same_v<S, BicubicSampler> ? -1 : 0;
  // The taps' rows (null off the frame) and columns' offsets (-1 off it).
  const T* rows[K];
  long cols[K];
  for (int j = 0; j < K; j++) {
    const int y = y0 + first + j, x = x0 + first + j;
    rows[j] = y >= 0 && y < src.h ? (const T*)src.frame->get_row(y) : nullptr;
    cols[j] = x >= 0 && x < src.w ? (long)x * N : -1;
  }
  for (int c = 0; c < N; c++) {
    if (!(channels >> c & 1)) continue;
    const float nc = neutral[c];
    auto tap = [&](int i, int j) -> float {
      if (!rows[j] || cols[i] < 0) return 0.0f;
      return (float)rows[j][cols[i] + c] - nc;
    };
    if constexpr (std::is_same_v<S, BicubicSampler>) {
      float q[4];
      for (int j = 0; j < 4; j++) q[j] = catmull_rom(tap(0, j), tap(1, j), tap(2, j), tap(3, j), fx);
      pixel[c] = store_value<M>(catmull_rom(q[0], q[1], q[2], q[3], fy) + nc);
    } else {
      const float v = (1 - fy) * ((1 - fx) * tap(0, 0) + fx * tap(1, 0)) +
                      fy * ((1 - fx) * tap(0, 1) + fx * tap(1, 1)) + nc;
      pixel[c] = store_value<M>(v);
    }
  }
}

#ifdef NRV_HAVE_AVX2_PATHS

// The 256-bit samplers of the stretches without AVX-512: the bilinear or
// bicubic sampler on eight pixels i..i + 7 of one lens radius k, the
// sampler's single-precision operations in its order (as bilinear16 and
// bicubic16 take them), the channels of k stored into the pixels from
// `out`.  Returns the lanes (a bit each) whose value came out as no number
// in some channel: which NaN a blend gives depends on the order of its
// operands, so those pixels are left to the per-pixel form.  A blend that
// meets no NaN on the way gives one result whatever that order.

// The lanes of v inside 0 .. size - 1.
NRV_AVX2 inline __m256i within8(__m256i use, __m256i v, __m256i size) {
  return _mm256_and_si256(use, _mm256_and_si256(_mm256_cmpgt_epi32(v, _mm256_set1_epi32(-1)),
                                                _mm256_cmpgt_epi32(size, v)));
}

// Eight doubles as eight floats, rounded as the samplers' (float) casts.
NRV_AVX2 inline __m256 float8(const double* p) {
  return _mm256_set_m128(_mm256_cvtpd_ps(_mm256_loadu_pd(p + 4)), _mm256_cvtpd_ps(_mm256_loadu_pd(p)));
}

// catmull_rom on eight lanes, the same operations in the same order.
NRV_AVX2 inline __m256 catmull_rom8(__m256 p0, __m256 p1, __m256 p2, __m256 p3, __m256 t) {
  const __m256 two = _mm256_set1_ps(2.0f), three = _mm256_set1_ps(3.0f);
  const __m256 a = _mm256_sub_ps(
      _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(two, p0), _mm256_mul_ps(_mm256_set1_ps(5.0f), p1)),
                    _mm256_mul_ps(_mm256_set1_ps(4.0f), p2)),
      p3);
  const __m256 b = _mm256_add_ps(
      _mm256_sub_ps(_mm256_add_ps(_mm256_xor_ps(p0, _mm256_set1_ps(-0.0f)), _mm256_mul_ps(three, p1)),
                    _mm256_mul_ps(three, p2)),
      p3);
  const __m256 inner =
      _mm256_add_ps(_mm256_sub_ps(p2, p0), _mm256_mul_ps(t, _mm256_add_ps(a, _mm256_mul_ps(t, b))));
  return _mm256_mul_ps(_mm256_set1_ps(0.5f), _mm256_add_ps(_mm256_mul_ps(two, p1), _mm256_mul_ps(t, inner)));
}

template <class M, class S>
NRV_AVX2 unsigned sample8_avx2(const unsigned char* base, int bpl, int w, int h, const double* xs,
                               const double* ys, const uint8_t* inside, unsigned channels,
                               const float* neutral, typename M::type* out) {
  using T = typename M::type;
  constexpr int N = M::components;
  constexpr int PS = M::pixel_size;
  constexpr bool cubic = std::is_same_v<S, BicubicSampler>;
  constexpr int K = cubic ? 4 : 2, first = cubic ? -1 : 0;
  const __m256 xf = float8(xs), yf = float8(ys);
  const __m256i in = _mm256_cmpgt_epi32(
      _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)inside)), _mm256_setzero_si256());
  // Near enough to the frame for a tap to reach it (taps_outside).
  const __m256 near = _mm256_and_ps(
      _mm256_and_ps(_mm256_cmp_ps(xf, _mm256_set1_ps(-3.0f), _CMP_GT_OQ),
                    _mm256_cmp_ps(xf, _mm256_set1_ps((float)w + 2.0f), _CMP_LT_OQ)),
      _mm256_and_ps(_mm256_cmp_ps(yf, _mm256_set1_ps(-3.0f), _CMP_GT_OQ),
                    _mm256_cmp_ps(yf, _mm256_set1_ps((float)h + 2.0f), _CMP_LT_OQ)));
  const __m256i use = _mm256_and_si256(in, _mm256_castps_si256(near));
  const __m256 x0f = _mm256_floor_ps(xf), y0f = _mm256_floor_ps(yf);
  const __m256 fx = _mm256_sub_ps(xf, x0f), fy = _mm256_sub_ps(yf, y0f);
  const __m256i x0 = _mm256_and_si256(use, _mm256_cvttps_epi32(x0f));
  const __m256i y0 = _mm256_and_si256(use, _mm256_cvttps_epi32(y0f));
  const __m256i wv = _mm256_set1_epi32(w), hv = _mm256_set1_epi32(h);
  // Columns and rows of the taps, which lie inside, and their offsets.
  __m256i mx[K], my[K], col[K], row[K], shift[K];
  for (int j = 0; j < K; j++) {
    const __m256i x = _mm256_add_epi32(x0, _mm256_set1_epi32(first + j));
    const __m256i y = _mm256_add_epi32(y0, _mm256_set1_epi32(first + j));
    mx[j] = within8(use, x, wv);
    my[j] = within8(use, y, hv);
    col[j] = _mm256_mullo_epi32(x, _mm256_set1_epi32(PS));
    row[j] = _mm256_mullo_epi32(y, _mm256_set1_epi32(bpl));
    shift[j] = _mm256_setzero_si256();
    if constexpr (!M::is_float && N == 3) {
      // The four bytes ending with the pixel, but for the first pixel of a
      // row (rows hold two pixels or more): no read leaves the row.
      const __m256i later = _mm256_cmpgt_epi32(x, _mm256_setzero_si256());
      col[j] = _mm256_add_epi32(col[j], later);
      shift[j] = _mm256_and_si256(later, _mm256_set1_epi32(8));
    }
  }
  __m256i word[K][K];
  if constexpr (!M::is_float)
    for (int j = 0; j < K; j++)
      for (int i = 0; i < K; i++)
        word[j][i] = _mm256_srlv_epi32(
            _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), (const int*)base,
                                        _mm256_add_epi32(row[j], col[i]), _mm256_and_si256(mx[i], my[j]), 1),
            shift[i]);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
  const __m256 top_value = _mm256_set1_ps(M::is_float ? 1.0f : 255.0f);
  __m256 odd = _mm256_setzero_ps();
  alignas(32) float values[4][8];
  for (int c = 0; c < N; c++) {
    if (!(channels >> c & 1)) continue;
    const __m256 nv = _mm256_set1_ps(neutral[c]);
    auto tap = [&](int j, int i) NRV_AVX2 {
      const __m256i m = _mm256_and_si256(mx[i], my[j]);
      if constexpr (M::is_float) {
        const __m256 v = _mm256_mask_i32gather_ps(
            _mm256_setzero_ps(), (const float*)base,
            _mm256_add_epi32(_mm256_add_epi32(row[j], col[i]), _mm256_set1_epi32(4 * c)),
            _mm256_castsi256_ps(m), 1);
        return _mm256_and_ps(_mm256_castsi256_ps(m), _mm256_sub_ps(v, nv));
      } else {
        const __m256 v = _mm256_cvtepi32_ps(
            _mm256_and_si256(_mm256_srli_epi32(word[j][i], 8 * c), _mm256_set1_epi32(0xff)));
        // The difference is exact: a neutral value of 0 needs none.
        return _mm256_and_ps(_mm256_castsi256_ps(m), neutral[c] == 0.0f ? v : _mm256_sub_ps(v, nv));
      }
    };
    __m256 v;
    if constexpr (cubic) {
      __m256 q[4];
      for (int j = 0; j < 4; j++) q[j] = catmull_rom8(tap(j, 0), tap(j, 1), tap(j, 2), tap(j, 3), fx);
      v = _mm256_add_ps(catmull_rom8(q[0], q[1], q[2], q[3], fy), nv);
    } else {
      const __m256 top = _mm256_add_ps(_mm256_mul_ps(gx, tap(0, 0)), _mm256_mul_ps(fx, tap(0, 1)));
      const __m256 bottom = _mm256_add_ps(_mm256_mul_ps(gx, tap(1, 0)), _mm256_mul_ps(fx, tap(1, 1)));
      v = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(gy, top), _mm256_mul_ps(fy, bottom)), nv);
    }
    v = _mm256_blendv_ps(nv, v, _mm256_castsi256_ps(use));
    // store_value: below 0 gives 0, above the top the top, the rest (no
    // number too) as it is.
    v = _mm256_blendv_ps(v, _mm256_setzero_ps(), _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ));
    v = _mm256_blendv_ps(v, top_value, _mm256_cmp_ps(v, top_value, _CMP_GT_OQ));
    if constexpr (M::is_float) {
      odd = _mm256_or_ps(odd, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
      _mm256_store_ps(values[c], v);
    } else {
      _mm256_store_si256((__m256i*)values[c], _mm256_cvttps_epi32(v));
    }
  }
  for (int l = 0; l < 8; l++)
    for (int c = 0; c < N; c++) {
      if (!(channels >> c & 1)) continue;
      if constexpr (M::is_float) out[l * N + c] = values[c][l];
      else out[l * N + c] = (T)((const int32_t*)values[c])[l];
    }
  return (unsigned)_mm256_movemask_ps(odd);
}

#endif

// The row form: stages one to three (and the vector samples) by
// place_stretch, or without AVX-512 (Plain) by place_stretch_plain, the
// other samples and the pixels it leaves here.
template <class M, class S, int MODE, bool Plain>
void map_rows_stretched(const VFrame* source, VFrame* output, const LensGeometry& g, double radius,
                        int row1, int row2, bool avx2 = false) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = source->get_w(), h = source->get_h();
  const SourceFrame<M> src{source, w, h};
  const unsigned char* base = source->get_row(0);
  const int bpl = (int)source->get_bytes_per_line();
  float neutral[N];
  for (int c = 0; c < N; c++) neutral[c] = neutral_of<M>(c);
  (void)base, (void)bpl;
  LensStretch<N> st, mirrored;
  for (int c = 0; c < N; c++) {
    int k = 0;
    while (k < st.groups && !(st.group_R[k] == g.R[c])) k++;
    if (k == st.groups) st.group_R[st.groups++] = g.R[c];
    st.group_of[c] = k;
    st.channels[k] |= 1u << c;
  }
  mirrored = st;
  // With the centre on a whole or half pixel, pixel x and pixel m - x
  // (m twice the centre) lie at distances from the centre that are the same
  // double, dx of one exactly -dx of the other: the source radii of the
  // pixels right of the centre serve their mirrors on the left.  So do rows
  // y and twice the centre less y, taken together where both are in the
  // band.
  const double twice = 2 * g.x_centre, twice_y = 2 * g.y_centre;
  const bool mirror = twice == std::floor(twice) && std::fabs(twice) < 1e9;
  const bool mirror_rows = twice_y == std::floor(twice_y) && std::fabs(twice_y) < 1e9;
  const int m = mirror ? (int)twice : 0, m_y = mirror_rows ? (int)twice_y : 0;
  // Pixels right..w - 1 are taken in stretches, each followed by its
  // mirror; pixels 0..plain - 1 (whose mirrors are off the frame) alone.
  int right = 0, plain = w;
  if (mirror) {
    right = std::clamp(m >= 0 ? (m + 1) / 2 : -(-m / 2), 0, w);
    plain = std::clamp(m - w + 1, 0, right);
  }
  struct Row {
    int y;
    T* out;
    double dy;
  };
  auto stretch = [&](const Row& row, LensStretch<N>& t, int x0, int n, const LensStretch<N>* from,
                     int from_lane, int step) {
    T* o = row.out + x0 * N;
    int i = 0;
    if constexpr (Plain) {
      i = place_stretch_plain<M, S, MODE>(t, g, radius, w, h, row.dy, x0, n, from, from_lane, step,
                                          avx2);
#ifdef NRV_HAVE_AVX2_PATHS
      if constexpr (!std::is_same_v<S, NearestSampler>) {
        if (avx2) {
          for (; i + 8 <= n; i += 8) {
            unsigned odd = 0;
            for (int k = 0; k < t.groups; k++)
              odd |= sample8_avx2<M, S>(base, bpl, w, h, t.xs[k] + i, t.ys[k] + i, t.inside[k] + i,
                                        t.channels[k], neutral, o + i * N);
            for (int l = 0; l < 8; l++)
              if (odd >> l & 1) t.exact[i + l] = 1;
          }
        }
      }
#endif
    } else {
#if NRV_HAVE_AVX512_PATHS
      i = place_stretch<M, S, MODE>(t, g, radius, w, h, base, bpl, neutral, row.dy, x0, n, o, from,
                                    from_lane, step);
#endif
    }
    for (; i < n; i++) {
      // Float samples that blend values are left to the per-pixel form
      // (see map_span); without AVX-512 only those that come out as no
      // number: a blend that meets none anywhere gives one result whatever
      // the order of the operands, and one that meets one comes out as one.
      if constexpr (!Plain && M::is_float && !std::is_same_v<S, NearestSampler>) {
        t.exact[i] = 1;
        continue;
      }
      if (Plain && t.exact[i]) continue;
      T* pixel = o + i * N;
      if constexpr (Plain && !std::is_same_v<S, NearestSampler>) {
        for (int k = 0; k < t.groups; k++) {
          if (t.inside[k][i]) {
            sample_channels<M, S>(src, t.xs[k][i], t.ys[k][i], t.channels[k], neutral, pixel);
          } else {
            for (int c = 0; c < N; c++)
              if (t.channels[k] >> c & 1) pixel[c] = (T)neutral[c];
          }
        }
        if constexpr (M::is_float)
          for (int c = 0; c < N; c++)
            if (std::isnan(pixel[c])) t.exact[i] = 1;
        continue;
      }
      for (int c = 0; c < N; c++) {
        const int k = t.group_of[c];
        pixel[c] = t.inside[k][i]
                       ? S::template sample<M, MODE>(src, t.xs[k][i], t.ys[k][i], c, neutral[c])
                       : (T)neutral[c];
      }
      if constexpr (Plain && M::is_float && !std::is_same_v<S, NearestSampler>)
        for (int c = 0; c < N; c++)
          if (std::isnan(pixel[c])) t.exact[i] = 1;
    }
    // Eight flags at a time: most pixels are left to no one.
    for (int i = 0; i < n; i += 8) {
      uint64_t any;
      std::memcpy(&any, t.exact + i, 8);
      if (!any) continue;
      for (int l = i; l < std::min(i + 8, n); l++)
        if (t.exact[l])
          map_span<M, S, MODE>(source, output, g, radius, row.y, row.y + 1, x0 + l, x0 + l + 1);
    }
  };
  for (int y = row1; y < row2; y++) {
    // The row's partner, 0 when none; a row whose partner came first is done.
    const int y2 = m_y - y;
    const bool paired = mirror_rows && y2 > y && y2 < row2;
    if (mirror_rows && y2 < y && y2 >= row1) continue;
    const Row row{y, (T*)output->get_row(y), y - g.y_centre};
    Row partner = row;
    if (paired) partner = Row{y2, (T*)output->get_row(y2), y2 - g.y_centre};
    // A stretch of the row, then the same stretch of the partner row.
    auto both = [&](int x0, int n) {
      stretch(row, st, x0, n, nullptr, 0, 1);
      if (paired) stretch(partner, mirrored, x0, n, &st, 0, 1);
    };
    if (mirror) {
      for (int x0 = right; x0 < w; x0 += kStretch) {
        const int n = std::min(kStretch, w - x0);
        both(x0, n);
        // The centre's own column (m even) is mapped again as its own
        // mirror, which keeps the mirror as long as its stretch.
        const int lo = std::max(m - x0 - n + 1, plain), hi = std::min(m - x0, m % 2 ? right - 1 : right);
        if (lo <= hi) {
          stretch(row, mirrored, lo, hi - lo + 1, &st, m - lo - x0, -1);
          if (paired) stretch(partner, mirrored, lo, hi - lo + 1, &st, m - lo - x0, -1);
        }
      }
    }
    for (int x0 = 0; x0 < plain; x0 += kStretch) both(x0, std::min(kStretch, plain - x0));
  }
  keep_centre<M>(source, output, g, row1, row2);
}

// Whether the row form takes this frame: a geometry of finite numbers with
// every lens radius above 0, rows evenly spaced whose offsets fit in an
// int, and for three-byte pixels at least two to a row.
template <class M>
bool row_form_fits(const VFrame* source, const LensGeometry& g, double radius) {
  const int w = source->get_w(), h = source->get_h();
  if (w < 2 || h < 1) return false;
  auto finite = [](double v) { return std::isfinite(v); };
  if (!finite(g.x_centre) || !finite(g.y_centre) || !finite(g.ax) || !finite(g.ay) || !finite(radius))
    return false;
  for (int c = 0; c < M::components; c++)
    if (!finite(g.R[c]) || !(g.R[c] > 0)) return false;
  const long bpl = source->get_bytes_per_line();
  if (bpl <= 0 || source->get_row(h - 1) != source->get_row(0) + (long)(h - 1) * bpl) return false;
  return (int64)(h + 1) * bpl + (int64)w * M::pixel_size < ((int64)1 << 31);
}

template <class S, int MODE>
bool map_with(const VFrame* source, VFrame* output, const LensGeometry& g, double radius,
              int row1, int row2, int use_vector) {
  return cmodel_dispatch<kLensModels>(source->get_color_model(), [&](auto model) {
    using M = decltype(model);
    if (use_vector && row_form_fits<M>(source, g, radius)) {
#if NRV_HAVE_AVX512_PATHS
      if (use_vector == 1 && yuv_vector512_usable()) {
        map_rows_stretched<M, S, MODE, false>(source, output, g, radius, row1, row2);
        return;
      }
#endif
      map_rows_stretched<M, S, MODE, true>(source, output, g, radius, row1, row2,
                                           use_vector != 3 && avx2_usable());
      return;
    }
    map_rows<M, S, MODE>(source, output, g, radius, row1, row2);
  });
}

template <int MODE>
bool map_mode(const VFrame* source, VFrame* output, const LensConfig& config, int row1,
              int row2, int use_vector) {
  const LensGeometry g(source->get_w(), source->get_h(), config, MODE);
  const double radius = config.radius;
  switch (config.interp) {
    case INTERP_NEAREST:
      return map_with<NearestSampler, MODE>(source, output, g, radius, row1, row2, use_vector);
    case INTERP_DEFAULT:
    case INTERP_BILINEAR:
      return map_with<BilinearSampler, MODE>(source, output, g, radius, row1, row2, use_vector);
    case INTERP_BICUBIC:
      return map_with<BicubicSampler, MODE>(source, output, g, radius, row1, row2, use_vector);
    default: return false;
  }
}

}  // namespace

bool lens_can_map(int color_model, int mode, int interp) {
  return kLensModels.contains(color_model) && mode >= 0 && mode <= 3 && interp >= 0 &&
         interp <= 3;
}

bool lens_map_rows(const VFrame* source, VFrame* output, const LensConfig& config, int mode,
                   int row1, int row2, int use_vector) {
  if (!lens_can_map(source->get_color_model(), mode, config.interp)) return false;
  row1 = std::max(row1, 0);
  row2 = std::min(row2, source->get_h());
  if (row1 >= row2 || source->get_w() <= 0) return true;
  switch (mode) {
    case SPHERE_SHRINK: return map_mode<SPHERE_SHRINK>(source, output, config, row1, row2, use_vector);
    case SPHERE_STRETCH: return map_mode<SPHERE_STRETCH>(source, output, config, row1, row2, use_vector);
    case RECTILINEAR_SHRINK:
      return map_mode<RECTILINEAR_SHRINK>(source, output, config, row1, row2, use_vector);
    default: return map_mode<RECTILINEAR_STRETCH>(source, output, config, row1, row2, use_vector);
  }
}

// -- guides -------------------------------------------------------------------------------

namespace {

// A centre in pixels, truncated, held far enough inside int that the cross
// arithmetic cannot overflow; no number gives -1e9 (off the frame).
int64 guide_centre(int size, float percent) {
  const float v = (float)size * percent / 100;
  if (!(v > -1e9f)) return -1000000000;
  if (v > 1e9f) return 1000000000;
  return (int64)v;
}

template <class M>
void draw_cross(VFrame* frame, int64 cx, int64 cy) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = frame->get_w(), h = frame->get_h();
  auto invert = [&](int64 x, int64 y) {
    if (x < 0 || x >= w || y < 0 || y >= h) return;
    T* p = (T*)frame->get_row((int)y) + x * N;
    for (int c = 0; c < 3; c++) {
      if constexpr (M::is_float) p[c] = 1.0f - p[c];
      else p[c] = (T)(255 - p[c]);
    }
  };
  for (int64 i = -10; i <= 10; i++) invert(cx + i, cy);
  for (int64 i = -10; i <= 10; i++) invert(cx, cy + i);
}

}  // namespace

void lens_draw_guides(VFrame* frame, const LensConfig& config) {
  const int64 cx = guide_centre(frame->get_w(), config.center_x);
  const int64 cy = guide_centre(frame->get_h(), config.center_y);
  cmodel_dispatch<kLensModels>(frame->get_color_model(),
                               [&](auto model) { draw_cross<decltype(model)>(frame, cx, cy); });
}

// -- window -------------------------------------------------------------------------------

LensGUI::LensGUI(LensMain* client)
    : PluginClientWindow(client, kt_xs(350), kt_ys(556), kt_xs(350), kt_ys(556), 0),
      client(client) {}

LensGUI::~LensGUI() {}

int LensGUI::create_objects() {
  const int x = kt_xs(10);
  int y = kt_ys(10);
  const int gap = kt_ys(5);
  LensConfig& config = client->config;

  // A title row, then a slider with its text box right of it.
  auto row = [&](const char* title, float* field, float min, float max, float precision,
                 LensSlider** slider_out, LensText** text_out) {
    KT_Title* t = add_subwindow(new KT_Title(x, y, title, MEDIUMFONT, -1));
    y += t->get_h() + gap;
    LensSlider* slider =
        add_subwindow(new LensSlider(client, this, nullptr, field, x, y, min, max));
    slider->set_precision(precision);
    LensText* text = add_subwindow(
        new LensText(client, this, slider, field, x + slider->get_w() + kt_xs(5), y));
    slider->text = text;
    y += std::max(slider->get_h(), text->get_h()) + gap;
    *slider_out = slider;
    *text_out = text;
  };

  static const char* fov_titles[4] = {"R Field of View:", "G Field of View:",
                                      "B Field of View:", "A Field of View:"};
  for (int c = 0; c < 4; c++)
    row(_(fov_titles[c]), &config.field_of_view[c], 0.0001f, 1.0f, 0.01f, &fov_slider[c],
        &fov_text[c]);
  lock = add_subwindow(new LensToggle(client, &client->lock, x, y, _("Lock")));
  y += lock->get_h() + kt_ys(10);
  KT_Bar* bar = add_subwindow(new KT_Bar(x, y, get_w() - 2 * x));
  y += bar->get_h() + gap;
  row(_("Aspect Ratio:"), &config.aspect, 0.333f, 3.0f, 0.01f, &aspect_slider, &aspect_text);
  row(_("Radius:"), &config.radius, 0.333f, 3.0f, 0.01f, &radius_slider, &radius_text);
  row(_("Center X:"), &config.center_x, 0.0f, 99.0f, 1.0f, &centerx_slider, &centerx_text);
  row(_("Center Y:"), &config.center_y, 0.0f, 99.0f, 1.0f, &centery_slider, &centery_text);
  y += kt_ys(10) - gap;
  bar = add_subwindow(new KT_Bar(x, y, get_w() - 2 * x));
  y += bar->get_h() + gap;
  draw_guides = add_subwindow(new LensToggle(client, &config.draw_guides, x, y, _("Draw center")));
  y += draw_guides->get_h() + gap;

  KT_Title* title = add_subwindow(new KT_Title(x, y, _("Mode:"), MEDIUMFONT, -1));
  mode = add_subwindow(new LensMode(client, this, x + title->get_w() + kt_xs(5), y));
  mode->create_objects();
  y += std::max(title->get_h(), mode->get_h()) + gap;
  title = add_subwindow(new KT_Title(x, y, _("Interp:"), MEDIUMFONT, -1));
  interp = add_subwindow(new LensInterp(client, x + title->get_w() + kt_xs(5), y));
  interp->create_objects();
  y += std::max(title->get_h(), interp->get_h()) + gap;
  reset = add_subwindow(new LensReset(client, this, x, y));

  show_window(1);
  flush();
  return 0;
}

void LensGUI::update_gui() {
  LensConfig& config = client->config;
  for (int c = 0; c < 4; c++) {
    fov_slider[c]->update(config.field_of_view[c]);
    fov_text[c]->update(config.field_of_view[c]);
  }
  aspect_slider->update(config.aspect);
  aspect_text->update(config.aspect);
  radius_slider->update(config.radius);
  radius_text->update(config.radius);
  centerx_slider->update(config.center_x);
  centerx_text->update(config.center_x);
  centery_slider->update(config.center_y);
  centery_text->update(config.center_y);
  mode->update(config.mode);
  draw_guides->update(config.draw_guides, 1);
  interp->set_value(config.interp);
}

// A new value in one field; with "Lock" the other fields of view follow by
// the same amount, held to their range.
static void lens_field_changed(LensMain* client, LensGUI* gui, float* field, float old_value) {
  const float value = *field;
  LensConfig& config = client->config;
  int changed = -1;
  for (int c = 0; c < 4; c++)
    if (field == &config.field_of_view[c]) changed = c;
  if (client->lock && changed >= 0) {
    for (int c = 0; c < 4; c++) {
      if (c == changed) continue;
      config.field_of_view[c] += value - old_value;
      config.boundaries();
      gui->fov_slider[c]->update(config.field_of_view[c]);
      gui->fov_text[c]->update(config.field_of_view[c]);
    }
  }
  client->send_configure_change();
}

LensSlider::LensSlider(LensMain* client, LensGUI* gui, LensText* text, float* output, int x, int y,
                       float min, float max)
    : KT_FSlider(x, y, 0, kt_xs(200), kt_xs(200), min, max, *output),
      client(client),
      gui(gui),
      text(text),
      output(output) {}

LensSlider::~LensSlider() {}

int LensSlider::handle_event() {
  const float old_value = *output;
  *output = get_value();
  if (text) text->update(*output);
  lens_field_changed(client, gui, output, old_value);
  return 1;
}

LensText::LensText(LensMain* client, LensGUI* gui, LensSlider* slider, float* output, int x, int y)
    : KT_TextBox(x, y, kt_xs(100), 1, *output, 1, MEDIUMFONT, 4),
      client(client),
      gui(gui),
      slider(slider),
      output(output) {}

LensText::~LensText() {}

int LensText::handle_event() {
  const float old_value = *output;
  *output = (float)strtod(get_text(), nullptr);
  if (slider) slider->update(*output);
  lens_field_changed(client, gui, output, old_value);
  return 1;
}

LensToggle::LensToggle(LensMain* client, int* output, int x, int y, const char* text)
    : KT_CheckBox(x, y, *output, text, MEDIUMFONT, -1), client(client), output(output) {}

LensToggle::~LensToggle() {}

int LensToggle::handle_event() {
  *output = get_value() ? 1 : 0;
  client->send_configure_change();
  return 1;
}

LensMode::LensMode(LensMain* client, LensGUI* gui, int x, int y)
    : KT_PopupMenu(x, y, calculate_w(gui), "", 1), client(client), gui(gui) {}

LensMode::~LensMode() {}

int LensMode::create_objects() {
  add_item(new KT_MenuItem(to_text(SPHERE_SHRINK)));
  add_item(new KT_MenuItem(to_text(SPHERE_STRETCH)));
  add_item(new KT_MenuItem(to_text(RECTILINEAR_STRETCH)));
  add_item(new KT_MenuItem(to_text(RECTILINEAR_SHRINK)));
  update(client->config.mode);
  return 0;
}

int LensMode::handle_event() {
  client->config.mode = from_text(get_text());
  client->send_configure_change();
  return 1;
}

int LensMode::calculate_w(LensGUI* gui) {
  (void)gui;
  int w = 0;
  for (int mode : {SPHERE_SHRINK, SPHERE_STRETCH, RECTILINEAR_STRETCH, RECTILINEAR_SHRINK})
    w = std::max(w, KT_WindowBase::get_text_width(MEDIUMFONT, to_text(mode)));
  return w + kt_xs(50);
}

int LensMode::from_text(const char* text) {
  if (!strcmp(text, _("Sphere Stretch"))) return SPHERE_STRETCH;
  if (!strcmp(text, _("Sphere Shrink"))) return SPHERE_SHRINK;
  if (!strcmp(text, _("Rectilinear Stretch"))) return RECTILINEAR_STRETCH;
  if (!strcmp(text, _("Rectilinear Shrink"))) return RECTILINEAR_SHRINK;
  return SPHERE_STRETCH;
}

const char* LensMode::to_text(int mode) {
  switch (mode) {
    case SPHERE_SHRINK: return _("Sphere Shrink");
    case RECTILINEAR_SHRINK: return _("Rectilinear Shrink");
    case RECTILINEAR_STRETCH: return _("Rectilinear Stretch");
    default: return _("Sphere Stretch");
  }
}

void LensMode::update(int mode) { set_text(to_text(mode)); }

LensInterp::LensInterp(LensMain* client, int x, int y)
    : KT_PopupMenu(x, y, kt_xs(120), "", 1), client(client), value(-1) {}

LensInterp::~LensInterp() {}

int LensInterp::create_objects() {
  static const struct {
    const char* text;
    int number;
  } items[] = {{"Default", INTERP_DEFAULT},
               {"Nearest", INTERP_NEAREST},
               {"BiLinear", INTERP_BILINEAR},
               {"BiCubic", INTERP_BICUBIC}};
  for (const auto& item : items) {
    LensInterpItem* menu_item = new LensInterpItem(_(item.text), item.number);
    menu_item->client = client;
    add_item(menu_item);
  }
  set_value(client->config.interp);
  return 0;
}

void LensInterp::set_value(int number) {
  for (int i = 0; i < total_items(); i++) {
    LensInterpItem* item = static_cast<LensInterpItem*>(get_item(i));
    if (item->number == number) {
      set_text(item->get_text());
      value = number;
      return;
    }
  }
}

LensInterpItem::LensInterpItem(const char* text, int number)
    : KT_MenuItem(text), client(nullptr), number(number) {}

LensInterpItem::~LensInterpItem() {}

int LensInterpItem::handle_event() {
  static_cast<LensInterp*>(get_popup_menu())->set_value(number);
  client->config.interp = number;
  client->send_configure_change();
  return 1;
}

LensReset::LensReset(LensMain* client, LensGUI* gui, int x, int y)
    : KT_GenericButton(x, y, _("Reset")), client(client), gui(gui) {}

LensReset::~LensReset() {}

int LensReset::handle_event() {
  client->config.reset();
  gui->update_gui();
  client->send_configure_change();
  return 1;
}
