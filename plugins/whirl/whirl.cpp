/*
 * Draws a turn and pinch inside an ellipse around the frame's centre, and holds the settings,
 * parameter list and window that control it. For each frame process_realtime loads the config,
 * then either passes the input through or prepares the tables and starts the workers. A worker
 * draws rows in pairs, y with h - 1 - y, because the mapping is symmetric about the centre and one
 * table row serves both. Workers take input, output and tables from the effect, so these must be
 * set before process_packages. Table rows are filled when first drawn and kept until the size or a
 * setting changes.
 */
#include "whirl.h"

#include "colormodels.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "language.h"
#include "pixels256.h"
#include "pixels512.h"
#include "theme.h"
#include "vframe.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// -- configuration --------------------------------------------------------------

WhirlConfig::WhirlConfig() { reset(0); }

// Cases 1, 2 and 3 clear one field each, using the same numbers as the rows of the window and
// WhirlWindow::update_gui. 0 clears all three, and the zero angle then makes process_realtime pass
// frames through. Other numbers set the defaults; the callers here use 10.
void WhirlConfig::reset(int which) {
  switch (which) {
    case 0:
      angle = 0;
      pinch = 0;
      radius = 0;
      break;
    case 1: radius = 0; break;
    case 2: pinch = 0; break;
    case 3: angle = 0; break;
    default:
      angle = 180;
      pinch = 10;
      radius = 50;
      break;
  }
}

// The keyframe attributes in the order they are written.
static const KeyframeFields<WhirlConfig>& config_fields() {
  // Built once, on the first call, which the language makes thread-safe for a function-local
  // static. Copying, comparing, interpolating, saving and loading all go through this one list, so
  // a field missing from it would drop out of all five.
  static const KeyframeFields<WhirlConfig> fields(
      KeyframeCompare::near, {{"ANGLE", &WhirlConfig::angle, KeyframeMix::linear},
                              {"PINCH", &WhirlConfig::pinch, KeyframeMix::linear},
                              {"RADIUS", &WhirlConfig::radius, KeyframeMix::linear}});
  return fields;
}

void WhirlConfig::copy_from(WhirlConfig& that) { config_fields().copy(*this, that); }

int WhirlConfig::equivalent(WhirlConfig& that) { return config_fields().equivalent(*this, that); }

void WhirlConfig::interpolate(WhirlConfig& prev, WhirlConfig& next, int64 prev_position,
                              int64 next_position, int64 current_position) {
  config_fields().interpolate(*this, prev, next, prev_position, next_position, current_position);
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new WhirlEffect(server); }

// engine and temp_frame stay null until a frame needs them: the first drawn frame makes the
// engine, the first in-place one the working copy.
WhirlEffect::WhirlEffect(PluginServer* server)
    : PluginVClient(server), engine(nullptr), temp_frame(nullptr), input(nullptr), output(nullptr) {}

// delete accepts null, so an effect that has drawn nothing needs no special case.
WhirlEffect::~WhirlEffect() {
  delete engine;
  delete temp_frame;
}

int WhirlEffect::is_realtime() { return 1; }

const char* WhirlEffect::plugin_title() { return "Whirl"; }

PluginClientWindow* WhirlEffect::new_window() { return new WhirlWindow(this); }

int WhirlEffect::load_configuration() { return load_interpolated_configuration(this, config); }

// The lock is taken here because refresh_legacy_gui does not take it itself. The config is loaded
// before the window test, so it is brought up to date even with no window open.
void WhirlEffect::update_gui() {
  load_configuration();
  if (!thread || !thread->window) return;
  thread->window->lock_window("WhirlEffect::update_gui");
  refresh_legacy_gui();
  thread->window->unlock_window();
}

// Repeats the window test because set_param calls this directly, whether or not a window is open.
// The 0 selects all three rows of the window.
void WhirlEffect::refresh_legacy_gui() {
  if (!thread || !thread->window) return;
  static_cast<WhirlWindow*>(thread->window)->update_gui(0);
}

void WhirlEffect::save_data(KeyFrame* keyframe) { config_fields().save(keyframe, "WHIRL", config); }

void WhirlEffect::read_data(KeyFrame* keyframe) { config_fields().load(keyframe, "WHIRL", config); }

// -- parameter surface ---------------------------------------------------------------

const char* whirl_gettext(const char* text) { return nrv_gettext(text); }

// The names given here are the keys that set_param compares, and the ranges are the ones it passes
// on, so a change to either has to be made in both places. The three values are the current
// settings.
PluginParamSet whirl_describe(double radius, double pinch, double angle,
                              plugin_translator_t translator) {
  // Replacing a null translator once lets every text below be translated without a test.
  if (!translator) translator = plugin_param_no_translation;
  PluginParamSet set;
  set.params.push_back(PluginParamDesc::number("radius", translator("Radius"), radius, 0, 100, 0));
  set.params.push_back(PluginParamDesc::number("pinch", translator("Pinch"), pinch, 0, 100, 0));
  set.params.push_back(PluginParamDesc::number("angle", translator("Angle"), angle, 0, 360, 0));

  struct Slider {
    const char *label, *param;
  } sliders[] = {{"Radius", "radius"}, {"Pinch", "pinch"}, {"Angle", "angle"}};
  for (const Slider& s : sliders) {
    // Each text is copied before the next is translated.
    const std::string label = translator(s.label);
    const std::string group = translator("Whirl");
    PluginControlDesc slider("slider", label, group);
    slider.params.push_back(s.param);
    slider.hints = "decimals=2;step=0.1";
    set.controls.push_back(slider);
  }
  // The two actions refer to names that have no entry in set.params. set_param accepts them by
  // name and ignores the value that comes with them.
  PluginControlDesc reset("action", translator("Reset"), "");
  reset.params.push_back("reset");
  set.controls.push_back(reset);
  PluginControlDesc defaults("action", translator("Default"), "");
  defaults.params.push_back("default_settings");
  set.controls.push_back(defaults);
  return set;
}

int WhirlEffect::describe_params(PluginParamSet& set) {
  set = whirl_describe(config.radius, config.pinch, config.angle, whirl_gettext);
  return 1;
}

// Returns 0 for a known name. An unknown one returns -1 with error filled in, before the window is
// refreshed and with the config unchanged.
int WhirlEffect::set_param(const std::string& name, const std::string& value, std::string& error) {
  if (name == "radius") {
    config.radius = (float)plugin_param_float_in_range(value, 0, 100);
  } else if (name == "pinch") {
    config.pinch = (float)plugin_param_float_in_range(value, 0, 100);
  } else if (name == "angle") {
    config.angle = (float)plugin_param_float_in_range(value, 0, 360);
  } else if (name == "reset") {
    config.reset(0);
  } else if (name == "default_settings") {
    // 10 lands in the default case of reset: angle 180, pinch 10, radius 50.
    config.reset(10);
  } else {
    error = plugin_param_no_such(name);
    return -1;
  }
  refresh_legacy_gui();
  return 0;
}

// -- frame step -----------------------------------------------------------------------

int WhirlEffect::process_realtime(VFrame* input, VFrame* output) {
  // Has to come first: the pass-through test and tables.prepare both read config.
  load_configuration();
  this->input = input;
  this->output = output;
  // Compares the pixel memory and not the frame pointers, since shared memory is what matters. The
  // kernel samples from all over the input while output rows are being written, so drawing in
  // place would pick up pixels already changed.
  const bool in_place = input->get_data() == output->get_data();
  // Either an angle near 0, or radius and pinch both near 0, passes the frame. Pinch 50 with angle
  // 0 therefore leaves the picture as it is.
  const bool passes = std::fabs(config.angle) < 0.001 ||
                      (std::fabs(config.radius) < 0.001 && std::fabs(config.pinch) < 0.001);
  // A frame the kernel cannot draw (another model, or an output that is not
  // of the input's size and model) leaves the output showing the input.
  const bool drawable = cmodel_in<ModelSet::Standard>(input->get_color_model()) &&
                        output->get_w() == input->get_w() && output->get_h() == input->get_h() &&
                        output->get_color_model() == input->get_color_model();
  if (passes || !drawable) {
    // In place, the output already shows the input and there is nothing to copy.
    if (!in_place) output->copy_from(input);
    return 0;
  }
  if (in_place) {
    // The working copy follows the frame: a later in-place frame of another
    // size or model gets a copy of its own size.
    VFrame::keep_frame(temp_frame, input->get_w(), input->get_h(), input->get_color_model());
    temp_frame->copy_from(input);
    // Workers read their source through plugin->input, so this redirects them to the copy, which
    // stays unchanged while they write the output.
    this->input = temp_frame;
  }
  // Must finish before the workers start, because it may resize the tables they share.
  tables.prepare(input->get_w(), input->get_h(), config);
  // Made at the first drawn frame and kept for later ones, with one worker more than
  // get_project_smp() reports.
  if (!engine) engine = new WhirlEngine(this, get_project_smp() + 1);
  engine->process_packages();
  return 0;
}

// -- worker pool ------------------------------------------------------------------------

WhirlPackage::WhirlPackage() : row1(0), row2(0) {}

WhirlEngine::WhirlEngine(WhirlEffect* plugin, int count)
    : LoadServer(count, count), plugin(plugin) {}

// Splits the frame's rows, not the pairs; WhirlUnit::process_package converts each range of rows
// to a range of pairs.
void WhirlEngine::init_packages() { split_rows<WhirlPackage>(plugin->input->get_h()); }

LoadClient* WhirlEngine::new_client() { return new WhirlUnit(plugin, this); }

LoadPackage* WhirlEngine::new_package() { return new WhirlPackage; }

WhirlUnit::WhirlUnit(WhirlEffect* plugin, WhirlEngine* server)
    : LoadClient(server), plugin(plugin) {}

void WhirlUnit::process_package(LoadPackage* package) {
  WhirlPackage* pkg = static_cast<WhirlPackage*>(package);
  int first, end;
  // A package of very few rows can come out with no pair at all, for instance rows 2 to 3 of a
  // frame of 5. render_pairs then returns at once.
  whirl_package_pairs(pkg->row1, pkg->row2, plugin->input->get_h(), &first, &end);
  plugin->tables.render_pairs(plugin->input, plugin->output, first, end);
}

// Both limits are halved the same way, so a package ends at the pair where the next begins, with
// no gap or overlap. The package that reaches h rounds up to take in the middle row of an odd
// height. With h = 5, rows 0 to 3 give pair 0, and rows 3 to 5 give pairs 1 and 2.
void whirl_package_pairs(int row1, int row2, int h, int* first, int* end) {
  // An empty frame or package gives the range 0 to 0, which the drawing loops skip.
  if (h <= 0 || row1 >= row2) {
    *first = *end = 0;
    return;
  }
  *first = row1 / 2;
  *end = row2 >= h ? (h - 1) / 2 + 1 : row2 / 2;
}

// -- kernel -------------------------------------------------------------------------------

namespace {

// The values of one frame that the mapping needs, derived once per package.
struct WhirlMap {
  // cx, cy is the centre in pixels, and sx, sy stretch the shorter side to the length of the
  // longer. R is the longer side and R2 the squared limit of the region in stretched units. q and
  // p are radius and pinch as fractions, T the angle in radians.
  double cx, cy, sx, sy, R, R2, q, p, T;

  WhirlMap(int w, int h, const WhirlConfig& config) {
    // Pixels sit on whole numbers: w = 5 puts the centre on pixel 2, w = 4 puts it at 1.5, between
    // pixels 1 and 2.
    cx = (w - 1) * 0.5;
    cy = (h - 1) * 0.5;
    T = config.angle * M_PI / 180;
    p = (double)(config.pinch / 100.0f);
    q = (double)(config.radius / 100.0f);
    R = std::max(w, h);
    // A longer side of 200 with radius 50 gives R2 = 200 * 200 * 0.5 = 20000, so the region
    // reaches about 141 stretched units from the centre. Radius 0 gives R2 = 0 and an empty
    // region.
    R2 = R * R * q;
    // Distances are measured in stretched units, which makes a circle there an ellipse of the
    // frame's proportions. A frame of 200 by 100 gets sy = 2, so 50 rows count as much as 100
    // columns.
    sx = sy = 1;
    if (w > h) sy = (double)w / h;
    else if (w < h) sx = (double)h / w;
  }

  // The source of the output pixel (x, y); false (u, v untouched) outside
  // the region.
  bool source(double x, double y, double& u, double& v) const {
    const double dx = (x - cx) * sx, dy = (y - cy) * sy;
    const double d = dx * dx + dy * dy;
    // The negated comparison also puts a distance that is no number outside. With radius 0 it
    // returns here for every pixel, so the division by q below does not meet a zero.
    if (!(R2 > d)) return false;
    // r is 0 at the centre and 1 on the region's edge, where d equals R * R * q. The factor f is 1
    // at the edge and grows inward when p is above 0: with p = 1 and r = 1/3 the sine is 0.5 and f
    // is 2, so the pixel shows a point twice as far out.
    const double r = std::sqrt(d / q) / R;
    // At the centre the pinch would be infinite; the centre stays put.
    const double f = d == 0 ? 1.0 : std::pow(std::sin(r * M_PI / 2), -p);
    // The turn falls from the full angle at the centre to 0 at the edge, so the picture meets its
    // untouched surroundings without a break. With angle 180 and r = 0.5 it is 180 * 0.25 = 45
    // degrees.
    const double t = T * (1 - r) * (1 - r);
    const double c = std::cos(t), s = std::sin(t);
    // The turn is done in stretched units, and the division by sx and sy brings the result back to
    // pixels. Dividing before turning would shear the picture in a frame that is not square.
    u = (dx * f * c - dy * f * s) / sx + cx;
    v = (dx * f * s + dy * f * c) / sy + cy;
    return true;
  }
};

// Reads pixels of one colour model. w and h have to be the input's own size, since the clamps in
// sample rely on them to stay inside its rows.
template <class M>
struct WhirlSampler {
  using T = typename M::type;
  static constexpr int N = M::components;
  const VFrame* input;
  int w, h;

  // Bilinear at (u, v) with the picture's edge pixels extending without end;
  // a position that is no number copies `own`, the output pixel's own input
  // pixel.
  void sample(double u, double v, T* out, const T* own) const {
    // Tested before the clamps, which such a value would pass unchanged because comparisons with
    // it are false. Its conversion to int would then be undefined.
    if (u != u || v != v) {
      for (int c = 0; c < N; c++) out[c] = own[c];
      return;
    }
    // Clamping while still in double also brings infinite or very distant positions to the edge
    // before they are converted to int.
    u = u < 0 ? 0 : (u > w - 1 ? w - 1 : u);
    v = v < 0 ? 0 : (v > h - 1 ? h - 1 : v);
    const int i = (int)std::floor(u), j = (int)std::floor(v);
    const double fx = u - i, fy = v - j;
    // On the last column or row the second tap is the same pixel as the first. With w = 5 and u =
    // 4, both i and c1 are 4 and fx is 0.
    const int c1 = std::min(i + 1, w - 1), r1 = std::min(j + 1, h - 1);
    const T* top = (const T*)input->get_row(j);
    const T* bottom = (const T*)input->get_row(r1);
    const T *tl = top + i * N, *tr = top + c1 * N, *bl = bottom + i * N, *br = bottom + c1 * N;
    for (int c = 0; c < N; c++) {
      const double t = tl[c] + ((double)tr[c] - tl[c]) * fx;
      const double b = bl[c] + ((double)br[c] - bl[c]) * fx;
      // The blend is computed in double and narrowed to float at the end. Integer models then drop
      // the fraction: 99.75 is stored as 99.
      const float value = (float)(t + (b - t) * fy);
      if constexpr (M::is_float) out[c] = value;
      else out[c] = (T)(int)value;
    }
  }
};

// Works the mapping out afresh for each pixel, without tables. input and output must not share
// memory, since writing one row of a pair would change pixels that later samples read.
template <class M>
void render_pairs(const VFrame* input, VFrame* output, const WhirlMap& map, int first, int end) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = input->get_w(), h = input->get_h();
  const WhirlSampler<M> sampler{input, w, h};
  for (int y = first; y < end; y++) {
    const int y2 = h - 1 - y;
    const T* in_row = (const T*)input->get_row(y);
    const T* in_row2 = (const T*)input->get_row(y2);
    T* out_row = (T*)output->get_row(y);
    T* out_row2 = (T*)output->get_row(y2);
    for (int x = 0; x < w; x++) {
      const int x2 = w - 1 - x;
      double u, v;
      if (map.source(x, y, u, v)) {
        sampler.sample(u, v, out_row + x * N, in_row + x * N);
        // The partner pixel lies opposite (x, y) through the centre, and so does its source, which
        // saves a second call of source. With cx = 2, a source at u = 0.5 becomes 2 - 0.5 + 2 =
        // 3.5.
        sampler.sample(map.cx - u + map.cx, map.cy - v + map.cy, out_row2 + x2 * N,
                       in_row2 + x2 * N);
      } else {
        std::memcpy(out_row + x * N, in_row + x * N, sizeof(T) * N);
        std::memcpy(out_row2 + x2 * N, in_row2 + x2 * N, sizeof(T) * N);
      }
    }
  }
}

// -- the kept tables -------------------------------------------------------------------

// One output row from the upper row's pinch, cosine and sine: row y itself
// (mirrored false) or its pair h - 1 - y (mirrored true), whose pixel x
// shows the source of pixel w - 1 - x of row y turned about the centre.
// Columns x0..x1 (end excluded).
template <class M>
void table_columns(const VFrame* input, const WhirlMap& map, double dy, const double* pinch,
                   const double* cosine, const double* sine, bool mirrored, int row,
                   typename M::type* out, int x0, int x1) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = input->get_w(), h = input->get_h();
  const WhirlSampler<M> sampler{input, w, h};
  const T* own = (const T*)input->get_row(row);
  for (int x = x0; x < x1; x++) {
    // Pixel x of the lower row shows the turned source of column w - 1 - x.
    const double dx = ((mirrored ? w - 1 - x : x) - map.cx) * map.sx;
    // The same test decided which table entries were computed. Columns that fail it hold zeros in
    // the tables and must not be drawn from them.
    const double d = dx * dx + dy * dy;
    if (!(map.R2 > d)) {
      std::memcpy(out + x * N, own + x * N, sizeof(T) * N);
      continue;
    }
    // Column x serves the mirrored row too, although dx there belongs to column w - 1 - x: each
    // table row holds equal values at both columns.
    const double f = pinch[x], c = cosine[x], s = sine[x];
    const double u = (dx * f * c - dy * f * s) / map.sx + map.cx;
    const double v = (dx * f * s + dy * f * c) / map.sy + map.cy;
    if (mirrored) sampler.sample(map.cx - u + map.cx, map.cy - v + map.cy, out + x * N, own + x * N);
    else sampler.sample(u, v, out + x * N, own + x * N);
  }
}

#ifdef NRV_HAVE_AVX512_PATHS
// The same eight columns a step; returns the first column left.
template <class M>
NRV_AVX512 int table_columns8(const VFrame* input, const WhirlMap& map, double dy,
                              const double* pinch, const double* cosine, const double* sine,
                              bool mirrored, int row, typename M::type* out, int x0, int x1) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = input->get_w(), h = input->get_h();
  // Samples are read as pairs of neighbouring pixels, and a picture one pixel wide has no pair;
  // last_pair would be negative. The caller's scalar loop takes such rows.
  if (w < 2) return x0;
  const T* own = (const T*)input->get_row(row);
  const unsigned char* base = input->get_row(0);
  const long bpl = input->get_bytes_per_line();
  const __m512d cx = _mm512_set1_pd(map.cx), cy = _mm512_set1_pd(map.cy);
  const __m512d sx = _mm512_set1_pd(map.sx), sy = _mm512_set1_pd(map.sy);
  const bool unit_x = map.sx == 1, unit_y = map.sy == 1;
  const __m512d R2 = _mm512_set1_pd(map.R2), dyv = _mm512_set1_pd(dy);
  const __m512d zero = _mm512_setzero_pd();
  const __m512d last_xd = _mm512_set1_pd(w - 1), last_yd = _mm512_set1_pd(h - 1);
  const __m512i last_y = _mm512_set1_epi64(h - 1), last_pair = _mm512_set1_epi64(w - 2);
  const __m512i one_i = _mm512_set1_epi64(1);
  // Pixel x of the lower row shows the turned source of column w - 1 - x.
  const __m512d lanes = mirrored ? _mm512_set_pd(-7, -6, -5, -4, -3, -2, -1, 0)
                                 : _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0);
  // The positions of a stretch of the row first, then its samples: two
  // short chains of dependent steps in place of one long one.
  constexpr int kStretch = 256;
  // Indexed by x - start, so one set of buffers serves each stretch in turn. The stretch length is
  // a multiple of 8, which keeps the aligned loads and stores at multiples of 8 entries.
  alignas(64) int64_t tops[kStretch], bottoms[kStretch];
  alignas(64) double fxs[kStretch], fys[kStretch];
  __mmask8 oks[kStretch / 8], rights[kStretch / 8];
  // Rounded down to whole steps: columns 0 to 100 end at 96 here, and 96 to 99 are left to the
  // caller.
  const int end = x0 + (x1 - x0) / 8 * 8;
  for (int start = x0; start < end; start += kStretch) {
    const int stop = std::min(end, start + kStretch);
    for (int x = start; x < stop; x += 8) {
      const int at = x - start;
      const __m512d column = _mm512_add_pd(_mm512_set1_pd(mirrored ? w - 1 - x : x), lanes);
      const __m512d dx = _mm512_mul_pd(_mm512_sub_pd(column, cx), sx);
      const __m512d d = _mm512_add_pd(_mm512_mul_pd(dx, dx), _mm512_mul_pd(dyv, dyv));
      const __mmask8 in = _mm512_cmp_pd_mask(R2, d, _CMP_GT_OQ);
      // The tables' lines 192 entries ahead.
      pixels512::prefetch_ahead(pinch + x, 1536);
      pixels512::prefetch_ahead(cosine + x, 1536);
      pixels512::prefetch_ahead(sine + x, 1536);
      oks[at / 8] = in;
      // Nothing is written to the other buffers for this step. The second loop has to look at oks
      // before it reads them.
      if (!in) continue;
      const __m512d f = _mm512_loadu_pd(pinch + x), c = _mm512_loadu_pd(cosine + x);
      const __m512d s = _mm512_loadu_pd(sine + x);
      const __m512d dxf = _mm512_mul_pd(dx, f), dyf = _mm512_mul_pd(dyv, f);
      __m512d u = _mm512_sub_pd(_mm512_mul_pd(dxf, c), _mm512_mul_pd(dyf, s));
      __m512d v = _mm512_add_pd(_mm512_mul_pd(dxf, s), _mm512_mul_pd(dyf, c));
      // A quotient by 1 is the dividend itself.
      if (!unit_x) u = _mm512_div_pd(u, sx);
      if (!unit_y) v = _mm512_div_pd(v, sy);
      u = _mm512_add_pd(u, cx);
      v = _mm512_add_pd(v, cy);
      if (mirrored) {
        u = _mm512_add_pd(_mm512_sub_pd(cx, u), cx);
        v = _mm512_add_pd(_mm512_sub_pd(cy, v), cy);
      }
      // A position that is no number keeps the pixel's own.
      const __mmask8 ok =
          in & _mm512_cmp_pd_mask(u, u, _CMP_ORD_Q) & _mm512_cmp_pd_mask(v, v, _CMP_ORD_Q);
      oks[at / 8] = ok;
      // Lanes that will not be drawn become 0, so all eight have a position inside the picture
      // when the offsets are worked out.
      u = _mm512_maskz_mov_pd(ok, u), v = _mm512_maskz_mov_pd(ok, v);
      u = _mm512_mask_mov_pd(u, _mm512_cmp_pd_mask(u, zero, _CMP_LT_OQ), zero);
      u = _mm512_mask_mov_pd(u, _mm512_cmp_pd_mask(u, last_xd, _CMP_GT_OQ), last_xd);
      v = _mm512_mask_mov_pd(v, _mm512_cmp_pd_mask(v, zero, _CMP_LT_OQ), zero);
      v = _mm512_mask_mov_pd(v, _mm512_cmp_pd_mask(v, last_yd, _CMP_GT_OQ), last_yd);
      const __m512i i =
          _mm512_cvttpd_epi64(_mm512_roundscale_pd(u, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
      const __m512i j =
          _mm512_cvttpd_epi64(_mm512_roundscale_pd(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
      // The fraction is taken against i and not against the pair's start p. At u = w - 1 it is 0,
      // even though the pair starts one pixel earlier.
      _mm512_store_pd(fxs + at, _mm512_sub_pd(u, _mm512_cvtepi64_pd(i)));
      _mm512_store_pd(fys + at, _mm512_sub_pd(v, _mm512_cvtepi64_pd(j)));
      const __m512i j1 = _mm512_min_epi64(_mm512_add_epi64(j, one_i), last_y);
      // The second column is i or the next one: both in the pair from p.
      const __m512i p = _mm512_min_epi64(i, last_pair);
      // Marks the lanes whose i was moved back. With w = 5 and u = 4, i is 4 and p is 3, so the
      // sample has to come from the pair's right pixel.
      rights[at / 8] = _mm512_cmp_epi64_mask(i, p, _MM_CMPINT_NE);
      _mm512_store_si512(tops + at, pixels512::offsets(p, j, bpl, N * sizeof(T)));
      _mm512_store_si512(bottoms + at, pixels512::offsets(p, j1, bpl, N * sizeof(T)));
      pixels512::prefetch<M>(base, tops + at);
      pixels512::prefetch<M>(base, bottoms + at);
    }
    for (int x = start; x < stop; x += 8) {
      const int at = x - start;
      const __mmask8 ok = oks[at / 8];
      if (!ok) {
        std::memcpy(out + x * N, own + x * N, sizeof(T) * N * 8);
        continue;
      }
      // i is w - 1 only where i1 is too: then both take the pair's right.
      const __mmask8 right = rights[at / 8];
      const __m512d fx = _mm512_load_pd(fxs + at), fy = _mm512_load_pd(fys + at);
      __m512d p0[N], p1[N], top[N], value[N];
      pixels512::load_taps<M>(base, _mm512_load_si512(tops + at), ok, right, 0xff, p0, p1);
      #pragma GCC unroll 8
      // The upper row's blend along x has to be finished before the next load_taps, which reuses
      // p0 and p1 for the lower row.
      for (int k = 0; k < N; k++)
        top[k] = _mm512_add_pd(p0[k], _mm512_mul_pd(_mm512_sub_pd(p1[k], p0[k]), fx));
      pixels512::load_taps<M>(base, _mm512_load_si512(bottoms + at), ok, right, 0xff, p0, p1);
      #pragma GCC unroll 8
      for (int k = 0; k < N; k++) {
        const __m512d b = _mm512_add_pd(p0[k], _mm512_mul_pd(_mm512_sub_pd(p1[k], p0[k]), fx));
        value[k] = _mm512_add_pd(top[k], _mm512_mul_pd(_mm512_sub_pd(b, top[k]), fy));
      }
      // The store is given no mask, so the lanes that keep their own pixel are put right after it.
      // In the other order it would overwrite them.
      pixels512::store<M, true>(out + x * N, value);
      // The pixels outside the region or at no number: their own, bit for bit.
      for (unsigned keep = (unsigned)(~ok & 0xff); keep; keep &= keep - 1) {
        const int l = __builtin_ctz(keep);
        std::memcpy(out + (x + l) * N, own + (x + l) * N, sizeof(T) * N);
      }
    }
  }
  return end;
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// The same four columns a step, where the 512-bit form does not run;
// returns the first column left.
template <class M>
NRV_AVX2 int table_columns4(const VFrame* input, const WhirlMap& map, double dy,
                            const double* pinch, const double* cosine, const double* sine,
                            bool mirrored, int row, typename M::type* out, int x0, int x1) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = input->get_w(), h = input->get_h();
  // As in the wider form, a row one pixel wide has no pair of neighbours to load and goes to the
  // scalar loop.
  if (w < 2) return x0;
  const T* own = (const T*)input->get_row(row);
  const unsigned char* base = input->get_row(0);
  const long bpl = input->get_bytes_per_line();
  const __m256d cx = _mm256_set1_pd(map.cx), cy = _mm256_set1_pd(map.cy);
  const __m256d sx = _mm256_set1_pd(map.sx), sy = _mm256_set1_pd(map.sy);
  const bool unit_x = map.sx == 1, unit_y = map.sy == 1;
  const __m256d R2 = _mm256_set1_pd(map.R2), dyv = _mm256_set1_pd(dy);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d last_xd = _mm256_set1_pd(w - 1), last_yd = _mm256_set1_pd(h - 1);
  const __m128i last_y = _mm_set1_epi32(h - 1), last_pair = _mm_set1_epi32(w - 2);
  const __m128i one_i = _mm_set1_epi32(1);
  const __m256i all = _mm256_set1_epi64x(-1);
  // Pixel x of the lower row shows the turned source of column w - 1 - x.
  const __m256d lanes = mirrored ? _mm256_set_pd(-3, -2, -1, 0) : _mm256_set_pd(3, 2, 1, 0);
  // The positions of a stretch of the row first, then its samples.
  constexpr int kStretch = 256;
  // rights holds a full 64-bit mask per column here, the form load_taps is handed below, while oks
  // keeps one int of lane bits per step of four.
  alignas(32) int64_t tops[kStretch], bottoms[kStretch], rights[kStretch];
  alignas(32) double fxs[kStretch], fys[kStretch];
  int oks[kStretch / 4];
  const int end = x0 + (x1 - x0) / 4 * 4;
  for (int start = x0; start < end; start += kStretch) {
    const int stop = std::min(end, start + kStretch);
    for (int x = start; x < stop; x += 4) {
      const int at = x - start;
      const __m256d column = _mm256_add_pd(_mm256_set1_pd(mirrored ? w - 1 - x : x), lanes);
      const __m256d dx = _mm256_mul_pd(_mm256_sub_pd(column, cx), sx);
      const __m256d d = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dyv, dyv));
      const __m256d in = _mm256_cmp_pd(R2, d, _CMP_GT_OQ);
      // 768 bytes are 96 table entries ahead, half the distance of the wider form, as its step is
      // half as long.
      pixels256::prefetch_ahead(pinch + x, 768);
      pixels256::prefetch_ahead(cosine + x, 768);
      pixels256::prefetch_ahead(sine + x, 768);
      oks[at / 4] = _mm256_movemask_pd(in);
      // Leaves this step's other buffers unwritten, which the second loop allows for by testing
      // oks first.
      if (!oks[at / 4]) continue;
      const __m256d f = _mm256_loadu_pd(pinch + x), c = _mm256_loadu_pd(cosine + x);
      const __m256d s = _mm256_loadu_pd(sine + x);
      const __m256d dxf = _mm256_mul_pd(dx, f), dyf = _mm256_mul_pd(dyv, f);
      __m256d u = _mm256_sub_pd(_mm256_mul_pd(dxf, c), _mm256_mul_pd(dyf, s));
      __m256d v = _mm256_add_pd(_mm256_mul_pd(dxf, s), _mm256_mul_pd(dyf, c));
      // A quotient by 1 is the dividend itself.
      if (!unit_x) u = _mm256_div_pd(u, sx);
      if (!unit_y) v = _mm256_div_pd(v, sy);
      u = _mm256_add_pd(u, cx);
      v = _mm256_add_pd(v, cy);
      if (mirrored) {
        u = _mm256_add_pd(_mm256_sub_pd(cx, u), cx);
        v = _mm256_add_pd(_mm256_sub_pd(cy, v), cy);
      }
      // A position that is no number keeps the pixel's own.
      const __m256d ok = _mm256_and_pd(
          in, _mm256_and_pd(_mm256_cmp_pd(u, u, _CMP_ORD_Q), _mm256_cmp_pd(v, v, _CMP_ORD_Q)));
      oks[at / 4] = _mm256_movemask_pd(ok);
      // The mask is all ones or all zeros per lane, so lanes that will not be drawn become 0 and
      // still yield an offset inside the picture.
      u = _mm256_and_pd(ok, u), v = _mm256_and_pd(ok, v);
      u = _mm256_blendv_pd(u, zero, _mm256_cmp_pd(u, zero, _CMP_LT_OQ));
      u = _mm256_blendv_pd(u, last_xd, _mm256_cmp_pd(u, last_xd, _CMP_GT_OQ));
      v = _mm256_blendv_pd(v, zero, _mm256_cmp_pd(v, zero, _CMP_LT_OQ));
      v = _mm256_blendv_pd(v, last_yd, _mm256_cmp_pd(v, last_yd, _CMP_GT_OQ));
      // u and v lie in [0, w - 1] and [0, h - 1]: their floors fit 32 bits.
      const __m128i i =
          _mm256_cvttpd_epi32(_mm256_round_pd(u, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
      const __m128i j =
          _mm256_cvttpd_epi32(_mm256_round_pd(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
      _mm256_store_pd(fxs + at, _mm256_sub_pd(u, _mm256_cvtepi32_pd(i)));
      _mm256_store_pd(fys + at, _mm256_sub_pd(v, _mm256_cvtepi32_pd(j)));
      const __m128i j1 = _mm_min_epi32(_mm_add_epi32(j, one_i), last_y);
      // The second column is i or the next one: both in the pair from p.
      const __m128i p = _mm_min_epi32(i, last_pair);
      // Equality is compared and then inverted, since AVX2 has no integer not-equal comparison.
      // Widening to 64 bits repeats the sign, so each 32-bit mask fills its whole lane.
      _mm256_store_si256((__m256i*)(rights + at),
                         _mm256_xor_si256(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(i, p)), all));
      const __m256i p64 = _mm256_cvtepi32_epi64(p);
      _mm256_store_si256((__m256i*)(tops + at),
                         pixels256::offsets(p64, _mm256_cvtepi32_epi64(j), bpl, N * sizeof(T)));
      _mm256_store_si256((__m256i*)(bottoms + at),
                         pixels256::offsets(p64, _mm256_cvtepi32_epi64(j1), bpl, N * sizeof(T)));
      pixels256::prefetch<M>(base, tops + at);
      pixels256::prefetch<M>(base, bottoms + at);
    }
    for (int x = start; x < stop; x += 4) {
      const int at = x - start;
      const int ok_bits = oks[at / 4];
      if (!ok_bits) {
        std::memcpy(out + x * N, own + x * N, sizeof(T) * N * 4);
        continue;
      }
      // The lanes of ok as a 64-bit mask.
      const __m256i ok = _mm256_cmpgt_epi64(
          _mm256_and_si256(_mm256_set1_epi64x(ok_bits), _mm256_setr_epi64x(1, 2, 4, 8)),
          _mm256_setzero_si256());
      // i is w - 1 only where i1 is too: then both take the pair's right.
      const __m256i right = _mm256_load_si256((const __m256i*)(rights + at));
      const __m256d fx = _mm256_load_pd(fxs + at), fy = _mm256_load_pd(fys + at);
      __m256d p0[N], p1[N], top[N], value[N];
      pixels256::load_taps<M>(base, _mm256_load_si256((const __m256i*)(tops + at)), ok, right, all,
                              p0, p1);
      #pragma GCC unroll 4
      for (int k = 0; k < N; k++)
        top[k] = _mm256_add_pd(p0[k], _mm256_mul_pd(_mm256_sub_pd(p1[k], p0[k]), fx));
      // p0 and p1 now take the lower row's taps; the upper row's result is already kept in top.
      pixels256::load_taps<M>(base, _mm256_load_si256((const __m256i*)(bottoms + at)), ok, right,
                              all, p0, p1);
      #pragma GCC unroll 4
      for (int k = 0; k < N; k++) {
        const __m256d b = _mm256_add_pd(p0[k], _mm256_mul_pd(_mm256_sub_pd(p1[k], p0[k]), fx));
        value[k] = _mm256_add_pd(top[k], _mm256_mul_pd(_mm256_sub_pd(b, top[k]), fy));
      }
      pixels256::store<M, true>(out + x * N, value);
      // The pixels outside the region or at no number: their own, bit for bit.
      for (unsigned keep = (unsigned)(~ok_bits & 0xf); keep; keep &= keep - 1) {
        const int l = __builtin_ctz(keep);
        std::memcpy(out + (x + l) * N, own + (x + l) * N, sizeof(T) * N);
      }
    }
  }
  return end;
}
#endif

// Draws columns x0 to x1 of one output row with the widest form that the tier and the processor
// allow, and finishes with the scalar one.
template <class M>
void table_row(const VFrame* input, VFrame* output, const WhirlMap& map, double dy,
               const double* pinch, const double* cosine, const double* sine, bool mirrored,
               int row, int x0, int x1, VectorTier tier) {
  using T = typename M::type;
  T* out = (T*)output->get_row(row);
  // The first column still to be drawn. It stays at x0 when no vector form runs, and the scalar
  // call then covers the whole range.
  int done = x0;
#ifdef NRV_HAVE_AVX512_PATHS
  // tier is an upper limit, not a demand: where the 512-bit form cannot run, an Avx512 request
  // goes on to the AVX2 test.
  if (tier == VectorTier::Avx512 && yuv_vector512_usable())
    done = table_columns8<M>(input, map, dy, pinch, cosine, sine, mirrored, row, out, x0, x1);
  else
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (tier != VectorTier::Base && avx2_usable())
    done = table_columns4<M>(input, map, dy, pinch, cosine, sine, mirrored, row, out, x0, x1);
#endif
  // Draws what is left over after whole vector steps, or the full range. An empty range does
  // nothing.
  table_columns<M>(input, map, dy, pinch, cosine, sine, mirrored, row, out, done, x1);
}

template <class M>
void table_pairs(const WhirlTables& tables, const WhirlMap& map, const VFrame* input,
                 VFrame* output, int first, int end, VectorTier tier) {
  const int w = tables.w, h = tables.h;
  for (int y = first; y < end; y++) {
    const int y2 = h - 1 - y;
    const double dy = (y - map.cy) * map.sy;
    // Widened before multiplying, so a large frame does not overflow int.
    const long at = (long)y * w;
    const double *f = tables.pinch.data() + at, *c = tables.cosine.data() + at,
                 *s = tables.sine.data() + at;
    // Both rows use the upper row's dy and table row. The mirrored call turns each position about
    // the centre, so no tables are needed for the lower half.
    if (y != y2) {
      table_row<M>(input, output, map, dy, f, c, s, false, y, 0, w, tier);
      table_row<M>(input, output, map, dy, f, c, s, true, y2, 0, w, tier);
    } else {
      // The middle row of an odd height is its own pair: the pixel by pixel
      // form writes each pixel twice, the later write the one left (the
      // turned one at and left of the middle column).
      const int middle = (w - 1) / 2 + 1;
      // With w = 5, middle is 3: columns 0 to 2 are drawn turned and 3 and 4 straight. The two
      // calls split the row without overlap.
      table_row<M>(input, output, map, dy, f, c, s, true, y, 0, middle, tier);
      table_row<M>(input, output, map, dy, f, c, s, false, y, middle, w, tier);
    }
  }
}

}  // namespace

// Sets up the tables for a size and settings, and returns early when nothing has changed. It
// computes no entries itself; render_pairs fills rows as they are asked for. It must not run while
// workers are drawing, as the resizing can move the memory they use.
void WhirlTables::prepare(int nw, int nh, const WhirlConfig& next) {
  // Compares the bits of the floats. A setting that is no number therefore matches itself, where
  // == would discard the tables at each frame.
  if (nw == w && nh == h && !memcmp(&next.angle, &config.angle, sizeof(float)) &&
      !memcmp(&next.pinch, &config.pinch, sizeof(float)) &&
      !memcmp(&next.radius, &config.radius, sizeof(float)))
    return;
  w = nw, h = nh;
  config.angle = next.angle, config.pinch = next.pinch, config.radius = next.radius;
  // Only the upper half is kept, including the middle row of an odd height: h = 5 needs 3 rows, h
  // = 4 needs 2.
  const size_t rows = (size_t)(h + 1) / 2;
  // Three doubles for each pixel of the upper half: a frame of 1920 by 1080 takes 540 * 1920 * 24
  // bytes, about 25 MB.
  pinch.resize(rows * w);
  cosine.resize(rows * w);
  sine.resize(rows * w);
  // Resizing can leave old values in the tables. Clearing made is what marks every row as out of
  // date.
  made.assign(rows, 0);
}

// true asks for the highest tier, which table_row lowers to what the processor can run; false
// keeps to the scalar form.
void WhirlTables::render_pairs(const VFrame* input, VFrame* output, int first, int end,
                               bool use_vector) {
  render_pairs(input, output, first, end, use_vector ? VectorTier::Avx512 : VectorTier::Base);
}

// Needs a prior prepare with the input's size, since the map and table rows follow w and h while
// the samples follow the input. Workers may call it at the same time only for ranges of pairs that
// do not overlap, because it fills the table rows of its own range.
void WhirlTables::render_pairs(const VFrame* input, VFrame* output, int first, int end,
                               VectorTier tier) {
  if (first >= end || w <= 0) return;
  const WhirlMap map(w, h, config);
  for (int y = first; y < end; y++) {
    // A row already made under these settings is used as it is, which spares the pow, sin and cos
    // calls on later frames.
    if (made[y]) continue;
    // WhirlMap::source's factors; column x and its mirror w - 1 - x lie as
    // far from the centre, and so do rows y and h - 1 - y.
    const double dy = (y - map.cy) * map.sy;
    double *f = pinch.data() + (long)y * w, *c = cosine.data() + (long)y * w,
           *s = sine.data() + (long)y * w;
    // Computes the right half and copies it to the left. With w = 5, columns 2, 3 and 4 also fill
    // 2, 1 and 0; with w = 4, columns 2 and 3 fill 1 and 0.
    for (int x = w / 2; x < w; x++) {
      const double dx = (x - map.cx) * map.sx;
      const double d = dx * dx + dy * dy;
      // Entries outside the region stay 0. They are placeholders: the drawing code repeats the
      // distance test and copies those pixels from the input.
      double pf = 0, cf = 0, sf = 0;
      if (map.R2 > d) {
        const double r = std::sqrt(d / map.q) / map.R;
        pf = d == 0 ? 1.0 : std::pow(std::sin(r * M_PI / 2), -map.p);
        const double t = map.T * (1 - r) * (1 - r);
        cf = std::cos(t), sf = std::sin(t);
      }
      f[x] = f[w - 1 - x] = pf;
      c[x] = c[w - 1 - x] = cf;
      s[x] = s[w - 1 - x] = sf;
    }
    // Set after the whole row is filled, so a marked row is a complete one.
    made[y] = 1;
  }
  // The type of the argument handed to the lambda selects the template for the input's colour
  // model. The output is written in that same model, so it has to match.
  cmodel_dispatch(input->get_color_model(), [&](auto model) {
    table_pairs<decltype(model)>(*this, map, input, output, first, end, tier);
  });
}

// Draws pairs straight from a config, with no tables to prepare or keep. The price is a pow, a sin
// and a cos for each pixel pair inside the region.
void whirl_render_pairs(const VFrame* input, VFrame* output, const WhirlConfig& config, int first,
                        int end) {
  if (first >= end || input->get_w() <= 0) return;
  const WhirlMap map(input->get_w(), input->get_h(), config);
  cmodel_dispatch(input->get_color_model(), [&](auto model) {
    render_pairs<decltype(model)>(input, output, map, first, end);
  });
}

// -- window -------------------------------------------------------------------------------

WhirlWindow::WhirlWindow(WhirlEffect* client)
    : PluginClientWindow(client, kt_xs(420), kt_ys(160), kt_xs(420), kt_ys(160), 0),
      client(client) {}

// The toolkit deletes the widgets.
WhirlWindow::~WhirlWindow() {}

// Builds one row of widgets per setting from a small table, then the bar and the two buttons
// below. It has to run before update_gui, which uses the text and slider pointers set here without
// testing them.
int WhirlWindow::create_objects() {
  const int X = kt_xs(10), Y = kt_ys(10);
  WhirlConfig& config = client->config;
  // field points into the client's config, so the widgets are given the live setting and not a
  // copy. which carries the number that WhirlConfig::reset and update_gui use for the same
  // setting, and the last three members say where the new widgets are stored.
  struct Row {
    const char* title;
    float* field;
    float max;
    int which;
    WhirlFText** text;
    WhirlFSlider** slider;
    WhirlClr** clr;
  } rows[] = {
      {_("Radius:"), &config.radius, 100, 1, &radius_text, &radius_slider, &radius_clr},
      {_("Pinch:"), &config.pinch, 100, 2, &pinch_text, &pinch_slider, &pinch_clr},
      {_("Angle:"), &config.angle, 360, 3, &angle_text, &angle_slider, &angle_clr},
  };
  int y = 2 * Y;
  for (const Row& row : rows) {
    add_tool(new KT_Title(X, y, row.title, MEDIUMFONT, -1));
    // Text and slider refer to each other. The text is made first with a null slider, the slider
    // is given the text, and the link back is filled in afterwards.
    WhirlFText* text =
        new WhirlFText(this, client, nullptr, row.field, X + kt_xs(80), y, 0, row.max);
    text->create_objects();
    WhirlFSlider* slider =
        add_subwindow(new WhirlFSlider(client, text, row.field, kt_xs(180), y, 0, row.max));
    text->slider = slider;
    *row.clr = add_subwindow(
        new WhirlClr(client, this, kt_xs(180) + slider->get_w() + X, y, row.which));
    *row.text = text;
    *row.slider = slider;
    y += kt_ys(30);
  }
  // The loop has already moved y one row too far, so that step is taken back before the gap is
  // added. Unscaled, the rows lie at 20, 50 and 80, y ends at 110 and the bar goes to 120.
  const int y3 = y - kt_ys(30) + kt_ys(40);
  add_subwindow(new KT_Bar(X, y3, get_w() - 2 * X));
  reset = add_subwindow(new WhirlReset(client, this, X, y3 + kt_ys(10)));
  default_settings = add_subwindow(
      new WhirlDefaultSettings(client, this, get_w() - X - kt_xs(100), y3 + kt_ys(10), kt_xs(100)));
  show_window(1);
  flush();
  return 0;
}

// 1, 2 and 3 refresh the text and slider of one setting; any other number, such as 0 or 10,
// refreshes all three.
void WhirlWindow::update_gui(int which) {
  WhirlConfig& config = client->config;
  const bool all = which < 1 || which > 3;
  if (all || which == 1) {
    radius_text->update(config.radius);
    radius_slider->update(config.radius);
  }
  if (all || which == 2) {
    pinch_text->update(config.pinch);
    pinch_slider->update(config.pinch);
  }
  if (all || which == 3) {
    angle_text->update(config.angle);
    angle_slider->update(config.angle);
  }
}

WhirlDefaultSettings::WhirlDefaultSettings(WhirlEffect* client, WhirlWindow* window, int x, int y,
                                           int w)
    : KT_GenericButton(x, y, w, _("Default")), client(client), window(window) {}

// The config is changed first, because update_gui shows what it finds there, and the change is
// reported once config and widgets agree.
int WhirlDefaultSettings::handle_event() {
  client->config.reset(10);
  window->update_gui(10);
  client->send_configure_change();
  return 1;
}
