/*
 * Bends a frame round its centre: an output pixel's bearing picks the input column and its
 * distance from the centre picks the row. For a frame, the effect loads the configuration, copies
 * frames that it cannot or need not draw, and readies PolarMap for the frame's size; worker units
 * then render ranges of rows from the shared tables. The tables hold what depends on the size
 * alone, and PolarFrame adds depth and angle. Scalar, four-column and eight-column loops follow
 * the same formula, while polar_render_rows works it out without tables. Window, keyframes and
 * set_param all meet in one PolarConfig.
 */
#include "polar.h"

#include "colormodels.h"
#include "keyframefields.h"
#include "pixels256.h"
#include "pixels512.h"
#include "keyframestep.h"
#include "language.h"
#include "theme.h"
#include "vframe.h"

#include <algorithm>
#include <cmath>

// -- configuration --------------------------------------------------------------

PolarConfig::PolarConfig() { reset(0); }

// The numbers are shared with the window: 1 is depth alone, 2 is angle alone, and 0, like other
// values, puts both back to 1. PolarWindow::update_gui reads the same numbers, so the two must
// agree.
void PolarConfig::reset(int which) {
  switch (which) {
    case 1: depth = 1; break;
    case 2: angle = 1; break;
    default:
      depth = 1;
      angle = 1;
      break;
  }
}

// The keyframe attributes in the order they are written.
static const KeyframeFields<PolarConfig>& config_fields() {
  // Built once, on the first call, and used for copying, comparing, interpolating, saving and
  // loading. A field added to PolarConfig without a row here would be left out of all five.
  static const KeyframeFields<PolarConfig> fields(
      KeyframeCompare::near, {{"DEPTH", &PolarConfig::depth, KeyframeMix::linear},
                              {"ANGLE", &PolarConfig::angle, KeyframeMix::linear}});
  return fields;
}

void PolarConfig::copy_from(PolarConfig& that) { config_fields().copy(*this, that); }

int PolarConfig::equivalent(PolarConfig& that) { return config_fields().equivalent(*this, that); }

void PolarConfig::interpolate(PolarConfig& prev, PolarConfig& next, int64 prev_position,
                              int64 next_position, int64 current_position) {
  config_fields().interpolate(*this, prev, next, prev_position, next_position, current_position);
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new PolarEffect(server); }

PolarEffect::PolarEffect(PluginServer* server)
    : PluginVClient(server), engine(nullptr), temp_frame(nullptr), input(nullptr), output(nullptr) {}

// Either pointer is still null if no frame was drawn, or none in place; delete accepts that.
PolarEffect::~PolarEffect() {
  delete temp_frame;
  delete engine;
}

int PolarEffect::is_realtime() { return 1; }

const char* PolarEffect::plugin_title() { return "Polar"; }

PluginClientWindow* PolarEffect::new_window() { return new PolarWindow(this); }

int PolarEffect::load_configuration() { return load_interpolated_configuration(this, config); }

// The configuration is loaded even when no window is open, so config follows the keyframes in
// either case. The lock is held only for the widget updates.
void PolarEffect::update_gui() {
  load_configuration();
  if (!thread || !thread->window) return;
  thread->window->lock_window("PolarEffect::update_gui");
  refresh_legacy_gui();
  thread->window->unlock_window();
}

// Takes no window lock itself; update_gui wraps the call in one. With no window open it does
// nothing, so parameters can be set without an interface.
void PolarEffect::refresh_legacy_gui() {
  if (!thread || !thread->window) return;
  static_cast<PolarWindow*>(thread->window)->update_gui(0);
}

void PolarEffect::save_data(KeyFrame* keyframe) { config_fields().save(keyframe, "POLAR", config); }

void PolarEffect::read_data(KeyFrame* keyframe) { config_fields().load(keyframe, "POLAR", config); }

// -- parameter surface ---------------------------------------------------------------

const char* polar_gettext(const char* text) { return nrv_gettext(text); }

// Takes plain values instead of the effect, so nothing here reads or changes a live configuration.
// A null translator is replaced by plugin_param_no_translation. The names depth, angle and reset
// are the ones set_param tests for, which is why they bypass the translator while the labels go
// through it.
PluginParamSet polar_describe(double depth, double angle, plugin_translator_t translator) {
  if (!translator) translator = plugin_param_no_translation;
  PluginParamSet set;
  set.params.push_back(PluginParamDesc::number("depth", translator("Depth"), depth, 1, 100, 1));
  set.params.push_back(PluginParamDesc::number("angle", translator("Angle"), angle, 1, 360, 1));

  struct Slider {
    const char *label, *param;
  } sliders[] = {{"Depth", "depth"}, {"Angle", "angle"}};
  for (const Slider& s : sliders) {
    // Each text is copied before the next is translated.
    const std::string label = translator(s.label);
    const std::string group = translator("Polar");
    PluginControlDesc slider("slider", label, group);
    slider.params.push_back(s.param);
    slider.hints = "decimals=2;step=0.1";
    set.controls.push_back(slider);
  }
  // The action names reset, which is not among set.params: set_param treats it as a command and
  // ignores its value.
  PluginControlDesc reset("action", translator("Reset"), "");
  reset.params.push_back("reset");
  set.controls.push_back(reset);
  return set;
}

int PolarEffect::describe_params(PluginParamSet& set) {
  set = polar_describe(config.depth, config.angle, polar_gettext);
  return 1;
}

// Returns 0 after a change, and -1 with error filled in for an unknown name, when neither config
// nor the window is touched. The limits 1 to 100 and 1 to 360 repeat those of polar_describe and
// of the window's rows, so the three belong together.
int PolarEffect::set_param(const std::string& name, const std::string& value, std::string& error) {
  if (name == "depth") {
    config.depth = (float)plugin_param_float_in_range(value, 1, 100);
  } else if (name == "angle") {
    config.angle = (float)plugin_param_float_in_range(value, 1, 360);
  } else if (name == "reset") {
    config.reset(0);
  } else {
    error = plugin_param_no_such(name);
    return -1;
  }
  refresh_legacy_gui();
  return 0;
}

// -- frame step -----------------------------------------------------------------------

int PolarEffect::process_realtime(VFrame* input, VFrame* output) {
  load_configuration();
  // The units reach the frames through these members, and init_packages takes the row count from
  // input, so both are set before the engine runs.
  this->input = input;
  this->output = output;
  const bool in_place = input->get_data() == output->get_data();
  // A depth or angle of nearly 0, below the controls' range, switches the effect off and shows the
  // input as it is.
  const bool passes = std::fabs(config.depth) < 0.001 || std::fabs(config.angle) < 0.001;
  // A frame the kernel cannot draw (another model, or an output that is not
  // of the input's size and model) leaves the output showing the input.
  const bool drawable = cmodel_in<ModelSet::Standard>(input->get_color_model()) &&
                        output->get_w() == input->get_w() && output->get_h() == input->get_h() &&
                        output->get_color_model() == input->get_color_model();
  if (passes || !drawable) {
    if (!in_place) output->copy_from(input);
    return 0;
  }
  // A pixel may draw on any part of the input, so rows written in place would spoil sources still
  // to be read. The units therefore read a copy and write to the shared buffer.
  if (in_place) {
    // The working copy follows the frame: a later in-place frame of another
    // size or model gets a copy of its own size.
    VFrame::keep_frame(temp_frame, input->get_w(), input->get_h(), input->get_color_model());
    temp_frame->copy_from(input);
    this->input = temp_frame;
  }
  // Has to come before process_packages, because the units only read the tables.
  map.prepare(input->get_w(), input->get_h());
  // Made for the first frame that is drawn and kept for later ones, so the processor count is read
  // just once.
  if (!engine) engine = new PolarEngine(this, get_project_smp() + 1);
  engine->process_packages();
  return 0;
}

// -- worker pool ------------------------------------------------------------------------

PolarPackage::PolarPackage() : row1(0), row2(0) {}

// The same count serves for clients and packages, so there is one range of rows for each worker.
PolarEngine::PolarEngine(PolarEffect* plugin, int count)
    : LoadServer(count, count), plugin(plugin) {}

void PolarEngine::init_packages() { split_rows<PolarPackage>(plugin->input->get_h()); }

LoadClient* PolarEngine::new_client() { return new PolarUnit(plugin, this); }

LoadPackage* PolarEngine::new_package() { return new PolarPackage; }

PolarUnit::PolarUnit(PolarEffect* plugin, PolarEngine* server)
    : LoadClient(server), plugin(plugin) {}

// A unit writes only rows row1 up to, but not including, row2. The input, the map and the
// configuration are read only, so units need no lock among themselves as long as their ranges do
// not overlap.
void PolarUnit::process_package(LoadPackage* package) {
  PolarPackage* pkg = static_cast<PolarPackage*>(package);
  plugin->map.render_rows(plugin->input, plugin->output, plugin->config, pkg->row1, pkg->row2);
}

// -- kernel -------------------------------------------------------------------------------

namespace {

const double kPi = 3.141592653589793;
const double kHalfPi = 1.5707963267948966;
const double kThreeHalvesPi = 4.71238898038469;
const double kTwoPi = 6.283185307179586;

// The input position that output pixel (wx, wy) shows; false when it lies
// outside the input (x and y then untouched).
bool calc_undistorted_coords(int wx, int wy, int w, int h, float depth, double angle, double cx,
                             double cy, double& x, double& y) {
  // Measured from the midpoint between the first and the last pixel: a width of 101 has its centre
  // at 50, while a width of 100 has it at 49.5 and no column with dx equal to 0.
  const double dx = wx - cx, dy = wy - cy;
  double phi, r;
  // phi runs clockwise on the screen from straight up: up is 0, right pi/2, down pi, left 3 pi/2.
  // The offsets bring atan into the right quarter: dx 1, dy 1 gives pi + atan(-1) = 3 pi/4, and dx
  // -1, dy -1 gives 2 pi + atan(-1) = 7 pi/4. The branches for dy == 0 also keep zero out of the
  // divisor.
  if (dx >= 0) {
    if (dy < 0) {
      phi = std::atan(dx / -dy);
      r = std::sqrt(dx * dx + dy * dy);
    } else if (dy == 0) {
      phi = kHalfPi;
      r = dx;
    } else {
      phi = kPi + std::atan(dx / -dy);
      r = std::sqrt(dx * dx + dy * dy);
    }
  } else {
    if (dy > 0) {
      phi = kPi + std::atan(-dx / dy);
      r = std::sqrt(dx * dx + dy * dy);
    } else if (dy == 0) {
      phi = kThreeHalvesPi;
      r = -dx;
    } else {
      phi = kTwoPi + std::atan(-dx / dy);
      r = std::sqrt(dx * dx + dy * dy);
    }
  }

  // The distance from the centre to the frame's edge along the ray.
  const double m = dx != 0 ? std::fabs(dy / dx) : 0;
  double rmax;
  // A flat ray leaves through the left or right edge, a steep one through the top or bottom. With
  // cx 50, cy 25, dx 10 and dy 20, m is 2, the ray leaves 12.5 to the side, and rmax is about
  // 27.95. A vertical ray has m set to 0 and would pass for a level one, hence the separate cy.
  if (m <= (double)h / (double)w) rmax = dx == 0 ? cy : std::sqrt(cx * cx + (m * cx) * (m * cx));
  else rmax = std::sqrt((cy / m) * (cy / m) + cy * cy);
  const double t = cy < cx ? cy : cx;
  // The distance at which the input's top row lands. Depth 100 gives t, a circle reaching the
  // nearer edges; a depth close to 0 approaches rmax, the frame's edge along the ray. With rmax
  // 50, t 25 and depth 60, R is 0.25 * 40 + 25 = 35.
  const double R = (rmax - t) / 100 * (100 - depth) + t;
  const double turned = std::fmod(phi + angle / 180 * kPi, kTwoPi);

  // A full turn spans columns 0 to w - 1: with w 101, a quarter turn gives column 25. fmod keeps
  // the sign of its first operand, so a negative sum gives a negative column.
  const double sx = (w - 1) / kTwoPi * turned;
  // Distance R maps to row 0 and the centre to row h, which is past the limit of h - 0.5, so a
  // pixel exactly at the centre counts as outside. With h 51 and R 25, a distance of 12.5 gives
  // row 25.5. Beyond R the row turns negative, and from -1.5 on the pixel is outside.
  const double sy = h - h / R * r;
  // NaN fails every comparison; infinities fail one of each pair.
  if (!(sx > -1.5 && sx < w - 0.5 && sy > -1.5 && sy < h - 0.5)) return false;
  x = sx;
  y = sy;
  return true;
}

// The form without tables: each pixel goes through calc_undistorted_coords afresh. PolarFrame and
// sample repeat this arithmetic for the table path, so a change to the formula here has to be made
// there and in both vector loops too.
template <class M>
void render_rows(const VFrame* input, VFrame* output, const PolarConfig& config, int row1,
                 int row2) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = input->get_w(), h = input->get_h();
  const double cx = (w - 1) * 0.5, cy = (h - 1) * 0.5;
  const float depth = config.depth;
  const double angle = config.angle;
  // Opaque black.
  T outside[N];
  outside[0] = 0;
  // Components 1 and 2 take the model's chroma offset, so a model with shifted chroma is filled
  // with a neutral colour and not a tint.
  for (int c = 1; c < 3; c++) outside[c] = (T)M::chroma_offset;
  if constexpr (N == 4) outside[3] = (T)M::max;

  for (int row = row1; row < row2; row++) {
    T* out = (T*)output->get_row(row);
    for (int column = 0; column < w; column++, out += N) {
      double x, y;
      if (!calc_undistorted_coords(column, row, w, h, depth, angle, cx, cy, x, y)) {
        for (int c = 0; c < N; c++) out[c] = outside[c];
        continue;
      }
      const int ix = (int)std::floor(x), iy = (int)std::floor(y);
      const double fx = x - ix, fy = y - iy;
      // Each tap is clamped by itself, which repeats the edge pixel: with w 8 and x 7.3, ix is 7
      // and both taps use column 7.
      const int x0 = std::clamp(ix, 0, w - 1), x1 = std::clamp(ix + 1, 0, w - 1);
      const int y0 = std::clamp(iy, 0, h - 1), y1 = std::clamp(iy + 1, 0, h - 1);
      const T* top = (const T*)input->get_row(y0);
      const T* bottom = (const T*)input->get_row(y1);
      const T *p00 = top + x0 * N, *p10 = top + x1 * N, *p01 = bottom + x0 * N,
              *p11 = bottom + x1 * N;
      for (int c = 0; c < N; c++) {
        const double t = p00[c] + ((double)p10[c] - p00[c]) * fx;
        const double b = p01[c] + ((double)p11[c] - p01[c]) * fx;
        const double value = t + (b - t) * fy;
        // Integer models drop the fraction and do not round: 175.9 becomes 175.
        if constexpr (M::is_float) out[c] = (float)value;
        else out[c] = (T)(int)value;
      }
    }
  }
}

// -- the kept tables ---------------------------------------------------------------

// fmod(s, 2 pi) where that is s less 0 to 3 times 2 pi: each difference is
// exact (the operands lie within a factor of two of each other), as
// fmod's result is.  Otherwise fmod itself.
inline double turn_of(double s) {
  // A sum of 3 pi returns pi. A sum of exactly two turns leaves r at a full turn, which the next
  // test turns away, so that fmod can give 0.
  if (s >= 0 && s <= 2 * kTwoPi) {
    double r = s >= kTwoPi ? s - kTwoPi : s;
    if (r < kTwoPi) return r;
  } else if (s > 2 * kTwoPi && s <= 4 * kTwoPi) {
    // Two turns come off first, because one turn taken from a sum this large would not be an exact
    // difference. From 5 pi this leaves pi; from 7 pi it leaves 3 pi, and one more turn off gives
    // pi.
    double r = s - 2 * kTwoPi;
    r = r >= kTwoPi ? r - kTwoPi : r;
    if (r < kTwoPi) return r;
  }
  // Left for negative sums, sums past four turns, NaN and the exact multiples turned away above.
  return std::fmod(s, kTwoPi);
}

// The per-frame values of a setting.
struct PolarFrame {
  int w, h;
  double turn, depth_share, least, column_scale;
  PolarFrame(int w, int h, const PolarConfig& config) : w(w), h(h) {
    const double cx = (w - 1) * 0.5, cy = (h - 1) * 0.5;
    const float depth = config.depth;
    const double angle = config.angle;
    least = cy < cx ? cy : cx;
    // config.depth is a float, so this subtraction is done in float and then widened, just as 100
    // - depth is in calc_undistorted_coords. Using a double could round differently and part the
    // two paths.
    depth_share = 100 - depth;
    turn = angle / 180 * kPi;
    column_scale = (w - 1) / kTwoPi;
  }
  // calc_undistorted_coords from the tables' bearing, distance and bound.
  bool source(double phi, double r, double bound, double& x, double& y) const {
    // bound already holds (rmax - t) / 100, so R needs no square root here.
    const double R = bound * depth_share + least;
    const double turned = turn_of(phi + turn);
    const double sx = column_scale * turned;
    const double sy = h - h / R * r;
    if (!(sx > -1.5 && sx < w - 0.5 && sy > -1.5 && sy < h - 0.5)) return false;
    x = sx;
    y = sy;
    return true;
  }
};

// Blends the four pixels round (x, y), first along both rows and then between them: taps 100 and
// 200 above, 200 and 300 below, with fx 0.25 and fy 0.5, give 125 and 225, then 175. The fractions
// run from 0 up to 1, so the value stays between the taps and needs no clamp. The position must be
// one that source accepted, since the conversion to int relies on its limits.
template <class M>
void sample(const VFrame* input, int w, int h, double x, double y, typename M::type* out) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int ix = (int)std::floor(x), iy = (int)std::floor(y);
  const double fx = x - ix, fy = y - iy;
  const int x0 = std::clamp(ix, 0, w - 1), x1 = std::clamp(ix + 1, 0, w - 1);
  const int y0 = std::clamp(iy, 0, h - 1), y1 = std::clamp(iy + 1, 0, h - 1);
  const T* top = (const T*)input->get_row(y0);
  const T* bottom = (const T*)input->get_row(y1);
  const T *p00 = top + x0 * N, *p10 = top + x1 * N, *p01 = bottom + x0 * N, *p11 = bottom + x1 * N;
  for (int c = 0; c < N; c++) {
    const double t = p00[c] + ((double)p10[c] - p00[c]) * fx;
    const double b = p01[c] + ((double)p11[c] - p01[c]) * fx;
    const double value = t + (b - t) * fy;
    if constexpr (M::is_float) out[c] = (float)value;
    else out[c] = (T)(int)value;
  }
}

template <class M>
void outside_pixel(typename M::type* outside) {
  using T = typename M::type;
  outside[0] = 0;
  for (int c = 1; c < 3; c++) outside[c] = (T)M::chroma_offset;
  if constexpr (M::components == 4) outside[3] = (T)M::max;
}

// Columns x0..x1 (end excluded) of one row, pixel by pixel.
template <class M>
void map_columns(const VFrame* input, const PolarFrame& f, const double* phi, const double* r,
                 const double* bound, typename M::type* out, int x0, int x1) {
  using T = typename M::type;
  constexpr int N = M::components;
  T outside[N];
  outside_pixel<M>(outside);
  // Starting at x0 lets this loop finish a row that a vector loop began. The pointers all refer to
  // column 0 of the row, not to x0.
  for (int column = x0; column < x1; column++) {
    double x, y;
    T* o = out + column * N;
    if (!f.source(phi[column], r[column], bound[column], x, y)) {
      for (int c = 0; c < N; c++) o[c] = outside[c];
      continue;
    }
    sample<M>(input, f.w, f.h, x, y, o);
  }
}

#ifdef NRV_HAVE_AVX512_PATHS
// The same eight columns a step; returns the first column left.
template <class M>
NRV_AVX512 int map_columns8(const VFrame* input, const PolarFrame& f, const double* phi,
                            const double* r, const double* bound, typename M::type* out, int w) {
  using T = typename M::type;
  constexpr int N = M::components;
  // Samples are read as pairs of neighbouring columns, the last pair starting at w - 2, so a width
  // of 1 is left wholly to map_columns.
  if (w < 2) return 0;
  T outside[N];
  outside_pixel<M>(outside);
  double fill[N];
  #pragma GCC unroll 8
  for (int c = 0; c < N; c++) fill[c] = outside[c];
  const unsigned char* base = input->get_row(0);
  const long bpl = input->get_bytes_per_line();
  const __m512d two_pi = _mm512_set1_pd(kTwoPi), zero = _mm512_setzero_pd();
  const __m512d depth_share = _mm512_set1_pd(f.depth_share), least = _mm512_set1_pd(f.least);
  const __m512d turn = _mm512_set1_pd(f.turn), column_scale = _mm512_set1_pd(f.column_scale);
  const __m512d hd = _mm512_set1_pd(f.h), low = _mm512_set1_pd(-1.5);
  const __m512d x_end = _mm512_set1_pd(f.w - 0.5), y_end = _mm512_set1_pd(f.h - 0.5);
  const __m512i last_x = _mm512_set1_epi64(f.w - 1), last_y = _mm512_set1_epi64(f.h - 1);
  const __m512i last_pair = _mm512_set1_epi64(f.w - 2);
  const __m512i zero_i = _mm512_setzero_si512(), one = _mm512_set1_epi64(1);
  // The positions of a stretch of the row first, then its samples: two
  // short chains of dependent steps in place of one long one.
  constexpr int kStretch = 256;
  // Indexed by the column within the stretch, with one mask byte for eight columns. The length of
  // 256 is a multiple of 8, so each step starts on the alignment that the stores need, and the
  // buffers keep one size whatever the width.
  alignas(64) int64_t tops[kStretch], bottoms[kStretch];
  alignas(64) double fxs[kStretch], fys[kStretch];
  __mmask8 ins[kStretch / 8], rights0[kStretch / 8], rights1[kStretch / 8];
  // Whole groups of eight only: for w 1923 this is 1920, and the caller does the last three
  // columns.
  const int end = w - w % 8;
  for (int start = 0; start < end; start += kStretch) {
    const int stop = std::min(end, start + kStretch);
    for (int column = start; column < stop; column += 8) {
      const int at = column - start;
      // The tables' lines 192 entries ahead.
      pixels512::prefetch_ahead(bound + column, 1536);
      pixels512::prefetch_ahead(phi + column, 1536);
      pixels512::prefetch_ahead(r + column, 1536);
      const __m512d R =
          _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(bound + column), depth_share), least);
      const __m512d s = _mm512_add_pd(_mm512_loadu_pd(phi + column), turn);
      // turn_of: s less 2 pi twice, once or not at all, where that is fmod's.
      const __mmask8 far =
          _mm512_cmp_pd_mask(s, _mm512_mul_pd(two_pi, _mm512_set1_pd(2)), _CMP_GT_OQ);
      __m512d turned = _mm512_mask_sub_pd(s, far, s, _mm512_mul_pd(two_pi, _mm512_set1_pd(2)));
      turned = _mm512_mask_sub_pd(turned, _mm512_cmp_pd_mask(turned, two_pi, _CMP_GE_OQ), turned,
                                  two_pi);
      const __mmask8 plain = _mm512_cmp_pd_mask(s, zero, _CMP_GE_OQ) &
                             _mm512_cmp_pd_mask(s, _mm512_set1_pd(4 * kTwoPi), _CMP_LE_OQ) &
                             _mm512_cmp_pd_mask(turned, two_pi, _CMP_LT_OQ);
      // Lanes that the subtractions cannot settle, such as a sum of exactly two turns, are done
      // again singly. They start from phi + turn, because turned has already been reduced.
      if (plain != 0xff) {
        alignas(64) double lanes[8];
        _mm512_store_pd(lanes, turned);
        for (int l = 0; l < 8; l++)
          if (!(plain >> l & 1)) lanes[l] = turn_of(phi[column + l] + f.turn);
        turned = _mm512_load_pd(lanes);
      }
      const __m512d sx = _mm512_mul_pd(column_scale, turned);
      const __m512d sy =
          _mm512_sub_pd(hd, _mm512_mul_pd(_mm512_div_pd(hd, R), _mm512_loadu_pd(r + column)));
      // Ordered comparisons are false for NaN, so such a lane counts as outside, in step with the
      // negated test in source.
      const __mmask8 in = _mm512_cmp_pd_mask(sx, low, _CMP_GT_OQ) &
                          _mm512_cmp_pd_mask(sx, x_end, _CMP_LT_OQ) &
                          _mm512_cmp_pd_mask(sy, low, _CMP_GT_OQ) &
                          _mm512_cmp_pd_mask(sy, y_end, _CMP_LT_OQ);
      // Lanes outside become 0, which keeps their conversion to whole numbers and their offsets
      // within the frame. Their colour is replaced by the fill at the end.
      const __m512d x = _mm512_maskz_mov_pd(in, sx), y = _mm512_maskz_mov_pd(in, sy);
      const __m512d fl_x = _mm512_roundscale_pd(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      const __m512d fl_y = _mm512_roundscale_pd(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      // x - ix with ix a whole number: -0 less 0 is -0, as the scalar form has it.
      const __m512i ix = _mm512_cvttpd_epi64(fl_x), iy = _mm512_cvttpd_epi64(fl_y);
      _mm512_store_pd(fxs + at, _mm512_sub_pd(x, _mm512_cvtepi64_pd(ix)));
      _mm512_store_pd(fys + at, _mm512_sub_pd(y, _mm512_cvtepi64_pd(iy)));
      const __m512i x0 = _mm512_min_epi64(_mm512_max_epi64(ix, zero_i), last_x);
      const __m512i x1 =
          _mm512_min_epi64(_mm512_max_epi64(_mm512_add_epi64(ix, one), zero_i), last_x);
      const __m512i y0 = _mm512_min_epi64(_mm512_max_epi64(iy, zero_i), last_y);
      const __m512i y1 =
          _mm512_min_epi64(_mm512_max_epi64(_mm512_add_epi64(iy, one), zero_i), last_y);
      // x1 is x0 or the next column: both in the pair from column p.
      const __m512i p = _mm512_min_epi64(x0, last_pair);
      // A set bit means that the tap is the right pixel of the pair. With w 8, ix 3 gives p 3 and
      // taps 3 and 4, so only the second bit is set; ix 7 gives p 6 and both taps 7, so both are.
      // With ix -1 the taps and p are all 0 and neither is.
      rights0[at / 8] = _mm512_cmp_epi64_mask(x0, p, _MM_CMPINT_NE);
      rights1[at / 8] = _mm512_cmp_epi64_mask(x1, p, _MM_CMPINT_NE);
      ins[at / 8] = in;
      _mm512_store_si512(tops + at, pixels512::offsets(p, y0, bpl, N * sizeof(T)));
      _mm512_store_si512(bottoms + at, pixels512::offsets(p, y1, bpl, N * sizeof(T)));
      pixels512::prefetch<M>(base, tops + at);
      pixels512::prefetch<M>(base, bottoms + at);
    }
    for (int column = start; column < stop; column += 8) {
      const int at = column - start;
      const __mmask8 in = ins[at / 8], right0 = rights0[at / 8], right1 = rights1[at / 8];
      const __m512d fx = _mm512_load_pd(fxs + at), fy = _mm512_load_pd(fys + at);
      __m512d p0[N], p1[N], top[N], value[N];
      pixels512::load_taps<M>(base, _mm512_load_si512(tops + at), in, right0, right1, p0, p1);
      #pragma GCC unroll 8
      for (int c = 0; c < N; c++)
        top[c] = _mm512_add_pd(p0[c], _mm512_mul_pd(_mm512_sub_pd(p1[c], p0[c]), fx));
      // p0 and p1 are used again for the lower row, so the upper row has to be blended into top
      // before this load.
      pixels512::load_taps<M>(base, _mm512_load_si512(bottoms + at), in, right0, right1, p0, p1);
      #pragma GCC unroll 8
      for (int c = 0; c < N; c++) {
        const __m512d b = _mm512_add_pd(p0[c], _mm512_mul_pd(_mm512_sub_pd(p1[c], p0[c]), fx));
        // Lanes in the mask take the blend between the rows, computed in the same order as in
        // sample; the others take the fill value of their component.
        value[c] = _mm512_mask_blend_pd(
            in, _mm512_set1_pd(fill[c]),
            _mm512_add_pd(top[c], _mm512_mul_pd(_mm512_sub_pd(b, top[c]), fy)));
      }
      pixels512::store<M, false>(out + column * N, value);
    }
  }
  return end;
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// The same four columns a step, where the 512-bit form does not run;
// returns the first column left.
template <class M>
NRV_AVX2 int map_columns4(const VFrame* input, const PolarFrame& f, const double* phi,
                          const double* r, const double* bound, typename M::type* out, int w) {
  using T = typename M::type;
  constexpr int N = M::components;
  if (w < 2) return 0;
  T outside[N];
  outside_pixel<M>(outside);
  __m256d fill[N];
  #pragma GCC unroll 4
  for (int c = 0; c < N; c++) fill[c] = _mm256_set1_pd(outside[c]);
  const unsigned char* base = input->get_row(0);
  const long bpl = input->get_bytes_per_line();
  const __m256d two_pi = _mm256_set1_pd(kTwoPi), zero = _mm256_setzero_pd();
  const __m256d two_turns = _mm256_mul_pd(two_pi, _mm256_set1_pd(2));
  const __m256d four_turns = _mm256_set1_pd(4 * kTwoPi);
  const __m256d depth_share = _mm256_set1_pd(f.depth_share), least = _mm256_set1_pd(f.least);
  const __m256d turn = _mm256_set1_pd(f.turn), column_scale = _mm256_set1_pd(f.column_scale);
  const __m256d hd = _mm256_set1_pd(f.h), low = _mm256_set1_pd(-1.5);
  const __m256d x_end = _mm256_set1_pd(f.w - 0.5), y_end = _mm256_set1_pd(f.h - 0.5);
  // AVX2 has no conversion from double to 64-bit integers and no 64-bit minimum or maximum, so
  // positions are held as 32-bit integers and widened only for the offsets.
  const __m128i last_x = _mm_set1_epi32(f.w - 1), last_y = _mm_set1_epi32(f.h - 1);
  const __m128i last_pair = _mm_set1_epi32(f.w - 2);
  const __m128i zero_i = _mm_setzero_si128(), one = _mm_set1_epi32(1);
  // The positions of a stretch of the row first, then its samples.
  constexpr int kStretch = 256;
  alignas(32) int64_t tops[kStretch], bottoms[kStretch];
  // Masks here are full 64-bit lanes with all bits set or clear, so each column has an entry of
  // its own instead of one bit.
  alignas(32) int64_t ins[kStretch], rights0[kStretch], rights1[kStretch];
  alignas(32) double fxs[kStretch], fys[kStretch];
  const int end = w - w % 4;
  for (int start = 0; start < end; start += kStretch) {
    const int stop = std::min(end, start + kStretch);
    for (int column = start; column < stop; column += 4) {
      const int at = column - start;
      // 768 bytes are 96 doubles, or 24 steps of four columns; the eight-column loop also looks 24
      // steps ahead.
      pixels256::prefetch_ahead(bound + column, 768);
      pixels256::prefetch_ahead(phi + column, 768);
      pixels256::prefetch_ahead(r + column, 768);
      const __m256d R =
          _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(bound + column), depth_share), least);
      const __m256d s = _mm256_add_pd(_mm256_loadu_pd(phi + column), turn);
      // turn_of: s less 2 pi twice, once or not at all, where that is fmod's.
      const __m256d far = _mm256_cmp_pd(s, two_turns, _CMP_GT_OQ);
      // Both results are computed and each lane picks one: a sum of 5 pi takes the difference pi,
      // while a sum of pi stays as it is. The following blend does the same for a single turn.
      __m256d turned = _mm256_blendv_pd(s, _mm256_sub_pd(s, two_turns), far);
      turned = _mm256_blendv_pd(turned, _mm256_sub_pd(turned, two_pi),
                                _mm256_cmp_pd(turned, two_pi, _CMP_GE_OQ));
      const __m256d plain = _mm256_and_pd(
          _mm256_and_pd(_mm256_cmp_pd(s, zero, _CMP_GE_OQ), _mm256_cmp_pd(s, four_turns, _CMP_LE_OQ)),
          _mm256_cmp_pd(turned, two_pi, _CMP_LT_OQ));
      const int plain_bits = _mm256_movemask_pd(plain);
      if (plain_bits != 0xf) {
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, turned);
        for (int l = 0; l < 4; l++)
          if (!(plain_bits >> l & 1)) lanes[l] = turn_of(phi[column + l] + f.turn);
        turned = _mm256_load_pd(lanes);
      }
      const __m256d sx = _mm256_mul_pd(column_scale, turned);
      const __m256d sy =
          _mm256_sub_pd(hd, _mm256_mul_pd(_mm256_div_pd(hd, R), _mm256_loadu_pd(r + column)));
      const __m256d in = _mm256_and_pd(
          _mm256_and_pd(_mm256_cmp_pd(sx, low, _CMP_GT_OQ), _mm256_cmp_pd(sx, x_end, _CMP_LT_OQ)),
          _mm256_and_pd(_mm256_cmp_pd(sy, low, _CMP_GT_OQ), _mm256_cmp_pd(sy, y_end, _CMP_LT_OQ)));
      // Masking turns the lanes outside into 0, NaN and infinities included, so the 32-bit
      // conversion below gets only values that fit.
      const __m256d x = _mm256_and_pd(in, sx), y = _mm256_and_pd(in, sy);
      // Inside, x and y lie in (-1.5, w - 0.5) and (-1.5, h - 0.5): their
      // floors fit 32 bits.  x - ix with ix whole: -0 less 0 is -0, as the
      // scalar form has it.
      const __m128i ix = _mm256_cvttpd_epi32(_mm256_round_pd(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
      const __m128i iy = _mm256_cvttpd_epi32(_mm256_round_pd(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
      _mm256_store_pd(fxs + at, _mm256_sub_pd(x, _mm256_cvtepi32_pd(ix)));
      _mm256_store_pd(fys + at, _mm256_sub_pd(y, _mm256_cvtepi32_pd(iy)));
      const __m128i x0 = _mm_min_epi32(_mm_max_epi32(ix, zero_i), last_x);
      const __m128i x1 = _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(ix, one), zero_i), last_x);
      const __m128i y0 = _mm_min_epi32(_mm_max_epi32(iy, zero_i), last_y);
      const __m128i y1 = _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(iy, one), zero_i), last_y);
      // x1 is x0 or the next column: both in the pair from column p.
      const __m128i p = _mm_min_epi32(x0, last_pair);
      // These say where a tap equals p, while the stored flags must say where it differs. The xor
      // with -1 inverts them after widening, which keeps a lane all ones or all zeros.
      const __m128i same0 = _mm_cmpeq_epi32(x0, p), same1 = _mm_cmpeq_epi32(x1, p);
      _mm256_store_si256((__m256i*)(rights0 + at), _mm256_xor_si256(_mm256_cvtepi32_epi64(same0), _mm256_set1_epi64x(-1)));
      _mm256_store_si256((__m256i*)(rights1 + at), _mm256_xor_si256(_mm256_cvtepi32_epi64(same1), _mm256_set1_epi64x(-1)));
      _mm256_store_si256((__m256i*)(ins + at), _mm256_castpd_si256(in));
      const __m256i p64 = _mm256_cvtepi32_epi64(p);
      _mm256_store_si256((__m256i*)(tops + at),
                         pixels256::offsets(p64, _mm256_cvtepi32_epi64(y0), bpl, N * sizeof(T)));
      _mm256_store_si256((__m256i*)(bottoms + at),
                         pixels256::offsets(p64, _mm256_cvtepi32_epi64(y1), bpl, N * sizeof(T)));
      pixels256::prefetch<M>(base, tops + at);
      pixels256::prefetch<M>(base, bottoms + at);
    }
    for (int column = start; column < stop; column += 4) {
      const int at = column - start;
      const __m256i in = _mm256_load_si256((const __m256i*)(ins + at));
      const __m256i right0 = _mm256_load_si256((const __m256i*)(rights0 + at));
      const __m256i right1 = _mm256_load_si256((const __m256i*)(rights1 + at));
      const __m256d fx = _mm256_load_pd(fxs + at), fy = _mm256_load_pd(fys + at);
      __m256d p0[N], p1[N], top[N], value[N];
      pixels256::load_taps<M>(base, _mm256_load_si256((const __m256i*)(tops + at)), in, right0,
                              right1, p0, p1);
      #pragma GCC unroll 4
      for (int c = 0; c < N; c++)
        top[c] = _mm256_add_pd(p0[c], _mm256_mul_pd(_mm256_sub_pd(p1[c], p0[c]), fx));
      pixels256::load_taps<M>(base, _mm256_load_si256((const __m256i*)(bottoms + at)), in, right0,
                              right1, p0, p1);
      #pragma GCC unroll 4
      for (int c = 0; c < N; c++) {
        const __m256d b = _mm256_add_pd(p0[c], _mm256_mul_pd(_mm256_sub_pd(p1[c], p0[c]), fx));
        // blendv takes its second value where the mask is set, so the fill comes first and the
        // sample second.
        value[c] = _mm256_blendv_pd(
            fill[c], _mm256_add_pd(top[c], _mm256_mul_pd(_mm256_sub_pd(b, top[c]), fy)),
            _mm256_castsi256_pd(in));
      }
      pixels256::store<M, false>(out + column * N, value);
    }
  }
  return end;
}
#endif

template <class M>
void map_rows(const PolarMap& map, const VFrame* input, VFrame* output, const PolarConfig& config,
              int row1, int row2, VectorTier tier) {
  using T = typename M::type;
  // Columns and table lines follow the map's size, so prepare must have been called with the size
  // of these frames.
  const int w = map.w, h = map.h;
  const PolarFrame f(w, h, config);
  const double cy = (h - 1) * 0.5;
  for (int row = row1; row < row2; row++) {
    const bool upper = row - cy < 0;
    const long q = (long)((upper ? h - 1 - row : row) - h / 2) * w;
    const double* phi = (upper ? map.above.data() : map.below.data()) + q;
    const double* r = map.radius.data() + q;
    const double* bound = map.bound.data() + q;
    T* out = (T*)output->get_row(row);
    // Stays 0 when no vector loop runs; otherwise it is the column from which map_columns goes on.
    int done = 0;
#ifdef NRV_HAVE_AVX512_PATHS
    // The tier is an upper limit: where the 512-bit form cannot run, the four-column form is tried
    // next.
    if (tier == VectorTier::Avx512 && yuv_vector512_usable())
      done = map_columns8<M>(input, f, phi, r, bound, out, w);
    else
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if (tier != VectorTier::Base && avx2_usable())
      done = map_columns4<M>(input, f, phi, r, bound, out, w);
#endif
    map_columns<M>(input, f, phi, r, bound, out, done, w);
  }
}

}  // namespace

// The tables do not depend on depth or angle, so changing those costs nothing here, and a repeated
// size returns at once. It must not run while rows are being rendered, since resizing can move the
// storage that the units read.
void PolarMap::prepare(int nw, int nh) {
  if (nw == w && nh == h) return;
  w = nw, h = nh;
  // Half the rows, with the centre row included when the height is odd: 3 for h 5 and 2 for h 4.
  const long rows = (h + 1) / 2;
  const size_t n = (size_t)(rows * w);
  above.resize(n);
  below.resize(n);
  radius.resize(n);
  bound.resize(n);
  const double cx = (w - 1) * 0.5, cy = (h - 1) * 0.5;
  const double t = cy < cx ? cy : cx;
  for (long q = 0; q < rows; q++) {
    const int row = h / 2 + (int)q;
    const double dy = row - cy;            // at or below the centre
    const double dy_above = (h - 1 - row) - cy;  // its mirror, -dy
    double* a = above.data() + q * w;
    double* b = below.data() + q * w;
    for (int x = 0; x < w; x++) {
      const double dx = x - cx;
      // Distance and bound as calc_undistorted_coords reckons them; both
      // are alike for the pixel and its mirror above.
      double r;
      if (dy == 0) r = dx >= 0 ? dx : -dx;
      else r = std::sqrt(dx * dx + dy * dy);
      const double m = dx != 0 ? std::fabs(dy / dx) : 0;
      double rmax;
      if (m <= (double)h / (double)w) rmax = dx == 0 ? cy : std::sqrt(cx * cx + (m * cx) * (m * cx));
      else rmax = std::sqrt((cy / m) * (cy / m) + cy * cy);
      radius[q * w + x] = r;
      bound[q * w + x] = (rmax - t) / 100;
      if (dy == 0) {
        a[x] = b[x] = dx >= 0 ? kHalfPi : kThreeHalvesPi;
      } else if (dx >= 0) {
        // A column at or right of the centre and its mirror left of it
        // share the two arcs: dx / -dy above and below, and -dx' / dy'
        // of the mirror the same quotients.
        const double upper = std::atan(dx / -dy_above), lower = std::atan(dx / -dy);
        a[x] = upper;
        b[x] = kPi + lower;
        // Only columns with dx >= 0 come here, and each fills its mirror too, which covers the
        // left half. For w 5, column 3 also writes column 1. Column 2 is its own mirror and is
        // skipped, as the left half's offset would turn its bearing of 0 into 2 pi.
        const int mirror = w - 1 - x;
        if (mirror != x) {
          a[mirror] = kTwoPi + lower;
          b[mirror] = kPi + upper;
        }
      }
    }
  }
}

// Changes nothing in the map, so several units can use one map together. An empty range or a map
// without width draws nothing. The model is taken from input alone; output must share its size and
// model, which process_realtime checks beforehand.
void PolarMap::render_rows(const VFrame* input, VFrame* output, const PolarConfig& config, int row1,
                           int row2, VectorTier tier) const {
  if (row1 >= row2 || w <= 0) return;
  cmodel_dispatch(input->get_color_model(), [&](auto model) {
    map_rows<decltype(model)>(*this, input, output, config, row1, row2, tier);
  });
}

// True asks for the highest tier, from which map_rows steps down to what can run; false keeps to
// the scalar loop.
void PolarMap::render_rows(const VFrame* input, VFrame* output, const PolarConfig& config, int row1,
                           int row2, bool use_vector) const {
  render_rows(input, output, config, row1, row2, use_vector ? VectorTier::Avx512 : VectorTier::Base);
}

// Needs no prepared map, at the price of working out the bearing, distance and edge for each pixel
// again.
void polar_render_rows(const VFrame* input, VFrame* output, const PolarConfig& config, int row1,
                       int row2) {
  if (row1 >= row2 || input->get_w() <= 0) return;
  cmodel_dispatch(input->get_color_model(), [&](auto model) {
    render_rows<decltype(model)>(input, output, config, row1, row2);
  });
}

// -- window -------------------------------------------------------------------------------

PolarWindow::PolarWindow(PolarEffect* client)
    : PluginClientWindow(client, kt_xs(420), kt_ys(130), kt_xs(420), kt_ys(130), 0),
      client(client) {}

// The toolkit deletes the widgets.
PolarWindow::~PolarWindow() {}

// Each row holds the addresses of the members to fill, so one loop builds both lines and still
// sets the pointers that update_gui needs later.
int PolarWindow::create_objects() {
  const int m = kt_xs(10);
  PolarConfig& config = client->config;
  struct Row {
    const char* title;
    float* field;
    float max;
    int which;
    PolarFText** text;
    PolarFSlider** slider;
    PolarClr** clr;
  } rows[] = {
      {_("Depth:"), &config.depth, 100, 1, &depth_text, &depth_slider, &depth_clr},
      {_("Angle:"), &config.angle, 360, 2, &angle_text, &angle_slider, &angle_clr},
  };
  int y = 2 * kt_ys(10);
  int last_y = y;
  for (const Row& row : rows) {
    add_tool(new KT_Title(m, y, row.title, MEDIUMFONT, -1));
    // The text box and the slider refer to each other, so the box is made with a null slider and
    // gets the link once the slider exists.
    PolarFText* text = new PolarFText(this, client, nullptr, row.field, m + kt_xs(80), y, 1, row.max);
    text->create_objects();
    PolarFSlider* slider =
        add_subwindow(new PolarFSlider(client, text, row.field, kt_xs(180), y, 1, row.max));
    text->slider = slider;
    *row.clr =
        add_subwindow(new PolarClr(client, this, kt_xs(180) + slider->get_w() + m, y, row.which));
    *row.text = text;
    *row.slider = slider;
    last_y = y;
    y += kt_ys(30);
  }
  // Counted from the last row, since y has already moved on. At scale 1 the rows are at 20 and 50,
  // the bar at 90 and the reset button at 100.
  const int bar_y = last_y + kt_ys(40);
  add_subwindow(new KT_Bar(m, bar_y, get_w() - 2 * m));
  reset = add_subwindow(new PolarReset(client, this, m, bar_y + kt_ys(10)));
  show_window(1);
  flush();
  return 0;
}

// A control that changed one value can refresh that value alone: 1 updates depth, 2 updates angle
// and 0 both. create_objects must have run first, as it sets the widgets used here.
void PolarWindow::update_gui(int which) {
  PolarConfig& config = client->config;
  if (which != 2) {
    depth_text->update(config.depth);
    depth_slider->update(config.depth);
  }
  if (which != 1) {
    angle_text->update(config.angle);
    angle_slider->update(config.angle);
  }
}

