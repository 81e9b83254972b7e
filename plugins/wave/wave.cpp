/*
 * Distorts a picture with waves around its centre: an output pixel is blended from the four pixels
 * around a source position, which is displaced by a sine of the distance from the centre.
 * process_realtime loads the settings, copies the input through or fills the kept sines, then lets
 * the worker units draw separate row ranges. Those units share the sines, config and two frame
 * pointers, so all of these must be set before the packages start. Rows are drawn eight, four or
 * one column at a time, while wave_render_rows works out each sine on the spot. Parameter calls
 * and the window edit the same config.
 */
#include "wave.h"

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

WaveConfig::WaveConfig() { reset(0); }

// The number picks what is cleared: 1 to 3 zero one setting each and match the numbers
// WaveWindow::update_gui takes, 0 zeroes everything, and a number outside 0 to 3, such as the 10
// that set_param passes, restores the defaults.
void WaveConfig::reset(int which) {
  switch (which) {
    case 0:
      mode = 0;
      reflective = 0;
      // With amplitude and wavelength both 0, process_realtime shows the input unchanged.
      amplitude = 0;
      phase = 0;
      wavelength = 0;
      break;
    case 1: amplitude = 0; break;
    case 2: phase = 0; break;
    case 3: wavelength = 0; break;
    default:
      mode = 0;
      reflective = 0;
      amplitude = 10;
      phase = 0;
      wavelength = 10;
      break;
  }
}

// The keyframe attributes in the order they are written.
static const KeyframeFields<WaveConfig>& config_fields() {
  // One table, built on the first call, drives copying, comparing, interpolating, saving and
  // loading, so a setting added here takes part in all five. Mode and reflective are only tested
  // against zero and have no useful value in between, so they do not mix linearly as the three
  // sizes do.
  static const KeyframeFields<WaveConfig> fields(
      KeyframeCompare::near, {{"MODE", &WaveConfig::mode, KeyframeMix::earlier},
                              {"REFLECTIVE", &WaveConfig::reflective, KeyframeMix::earlier},
                              {"AMPLITUDE", &WaveConfig::amplitude, KeyframeMix::linear},
                              {"PHASE", &WaveConfig::phase, KeyframeMix::linear},
                              {"WAVELENGTH", &WaveConfig::wavelength, KeyframeMix::linear}});
  return fields;
}

void WaveConfig::copy_from(WaveConfig& that) { config_fields().copy(*this, that); }

int WaveConfig::equivalent(WaveConfig& that) { return config_fields().equivalent(*this, that); }

void WaveConfig::interpolate(WaveConfig& prev, WaveConfig& next, int64 prev_position,
                             int64 next_position, int64 current_position) {
  config_fields().interpolate(*this, prev, next, prev_position, next_position, current_position);
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new WaveEffect(server); }

WaveEffect::WaveEffect(PluginServer* server)
    : PluginVClient(server), temp_frame(nullptr), input(nullptr), output(nullptr), engine(nullptr) {}

WaveEffect::~WaveEffect() {
  // Both stay null until a frame needs them, and deleting null does nothing, so an effect that
  // never drew needs no test here.
  delete temp_frame;
  delete engine;
}

int WaveEffect::is_realtime() { return 1; }

const char* WaveEffect::plugin_title() { return "Wave"; }

PluginClientWindow* WaveEffect::new_window() { return new WaveWindow(this); }

int WaveEffect::load_configuration() { return load_interpolated_configuration(this, config); }

void WaveEffect::update_gui() {
  // The settings are loaded even when no window is open; only the widgets need the window and its
  // lock.
  load_configuration();
  if (!thread || !thread->window) return;
  thread->window->lock_window("WaveEffect::update_gui");
  refresh_legacy_gui();
  thread->window->unlock_window();
}

void WaveEffect::refresh_legacy_gui() {
  // Takes no lock itself, since update_gui already holds it around this call. The test for a
  // window is repeated because set_param comes here without one of its own.
  if (!thread || !thread->window) return;
  static_cast<WaveWindow*>(thread->window)->update_gui(0);
}

void WaveEffect::save_data(KeyFrame* keyframe) { config_fields().save(keyframe, "WAVE", config); }

void WaveEffect::read_data(KeyFrame* keyframe) { config_fields().load(keyframe, "WAVE", config); }

// -- parameter surface ---------------------------------------------------------------

const char* wave_gettext(const char* text) { return nrv_gettext(text); }

PluginParamSet wave_describe(double amplitude, double phase, double wavelength,
                             plugin_translator_t translator) {
  // A null translator is allowed and leaves the texts as they are written here.
  if (!translator) translator = plugin_param_no_translation;
  PluginParamSet set;
  // The ranges given here, 0 to 100, 0 to 360 and 0 to 50, are the same ones set_param enforces
  // and the window's rows use, so a change to one belongs in all three places.
  set.params.push_back(
      PluginParamDesc::number("amplitude", translator("Amplitude"), amplitude, 0, 100, 0));
  set.params.push_back(PluginParamDesc::number("phase", translator("Phase"), phase, 0, 360, 0));
  set.params.push_back(
      PluginParamDesc::number("wavelength", translator("Wavelength"), wavelength, 0, 50, 0));

  struct Slider {
    // The second string must spell an id pushed above and tested in set_param; the first is only
    // the text shown.
    const char *label, *param;
  } sliders[] = {{"Amplitude", "amplitude"}, {"Phase", "phase"}, {"Wavelength", "wavelength"}};
  for (const Slider& s : sliders) {
    // The group is translated before the label, each copied before the next.
    const std::string group = translator("Wave");
    const std::string label = translator(s.label);
    PluginControlDesc slider("slider", label, group);
    slider.params.push_back(s.param);
    slider.hints = "decimals=2;step=0.01";
    set.controls.push_back(slider);
  }
  // Reset and Default are actions: their ids appear in a control but not among the number
  // parameters, and set_param ignores the value that comes with them.
  PluginControlDesc reset("action", translator("Reset"), "");
  reset.params.push_back("reset");
  set.controls.push_back(reset);
  PluginControlDesc defaults("action", translator("Default"), "");
  defaults.params.push_back("default_settings");
  set.controls.push_back(defaults);
  return set;
}

int WaveEffect::describe_params(PluginParamSet& set) {
  // Reports config as it stands, without loading the keyframes first. Mode and reflective are not
  // part of the set.
  set = wave_describe(config.amplitude, config.phase, config.wavelength, wave_gettext);
  return 1;
}

// Returns 0 after a change and -1 for an unknown name. In the second case error is filled, while
// config and the window stay untouched.
int WaveEffect::set_param(const std::string& name, const std::string& value, std::string& error) {
  if (name == "amplitude") {
    config.amplitude = (float)plugin_param_float_in_range(value, 0, 100);
  } else if (name == "phase") {
    config.phase = (float)plugin_param_float_in_range(value, 0, 360);
  } else if (name == "wavelength") {
    config.wavelength = (float)plugin_param_float_in_range(value, 0, 50);
  } else if (name == "reset") {
    config.reset(0);
  } else if (name == "default_settings") {
    // Any number outside 0 to 3 reaches the default branch of reset: amplitude 10, phase 0,
    // wavelength 10.
    config.reset(10);
  } else {
    error = plugin_param_no_such(name);
    return -1;
  }
  refresh_legacy_gui();
  return 0;
}

// -- frame step -----------------------------------------------------------------------

int WaveEffect::process_realtime(VFrame* input, VFrame* output) {
  // Must come first, because the pass-through test and the sines below both read the config of
  // this frame.
  load_configuration();
  this->input = input;
  this->output = output;
  // Equal data pointers mean that drawing would overwrite pixels which other output pixels still
  // have to read.
  const bool in_place = input->get_data() == output->get_data();
  // Both cases need the shortcut. In the reflective form an amplitude of 0 would multiply every
  // offset by 0 and fetch the centre for the whole picture, and a wavelength of 0 would make the
  // kernel divide by zero.
  const bool passes = std::fabs(config.amplitude) < 0.001 || std::fabs(config.wavelength) < 0.001;
  // A frame the kernel cannot draw (another model, or an output that is not
  // of the input's size and model) leaves the output showing the input.
  const bool drawable = cmodel_in<ModelSet::Standard>(input->get_color_model()) &&
                        output->get_w() == input->get_w() && output->get_h() == input->get_h() &&
                        output->get_color_model() == input->get_color_model();
  if (passes || !drawable) {
    // In place, the output already is the input, so there is nothing to copy.
    if (!in_place) output->copy_from(input);
    return 0;
  }
  if (in_place) {
    // The working copy follows the frame: a later in-place frame of another
    // size or model gets a copy of its own size.
    VFrame::keep_frame(temp_frame, input->get_w(), input->get_h(), input->get_color_model());
    // The workers then read from the copy while they write the caller's frame. The member is
    // redirected, not the parameter, because the server and its units go through the member.
    temp_frame->copy_from(input);
    this->input = temp_frame;
  }
  // Filled here by one thread before the packages start; the units only read the table.
  sines.prepare(input->get_w(), input->get_h(), config);
  // Created on the first frame that is really drawn and kept for later ones. init_packages takes
  // the height from the input frame, so this->input has to be set before process_packages.
  if (!engine) engine = new WaveServer(this, get_project_smp() + 1);
  engine->process_packages();
  return 0;
}

// -- worker pool ------------------------------------------------------------------------

WavePackage::WavePackage() : row1(0), row2(0) {}

// There are as many packages as clients, so a frame is cut into about one band of rows per worker.
WaveServer::WaveServer(WaveEffect* plugin, int count) : LoadServer(count, count), plugin(plugin) {}

void WaveServer::init_packages() { split_rows<WavePackage>(plugin->input->get_h()); }

LoadClient* WaveServer::new_client() { return new WaveUnit(plugin, this); }

LoadPackage* WaveServer::new_package() { return new WavePackage; }

WaveUnit::WaveUnit(WaveEffect* plugin, WaveServer* server) : LoadClient(server), plugin(plugin) {}

// Each unit reads from anywhere in the input but writes only rows row1 up to, not including, row2,
// so the units need no lock between them.
void WaveUnit::process_package(LoadPackage* package) {
  WavePackage* pkg = static_cast<WavePackage*>(package);
  plugin->sines.render_rows(plugin->input, plugin->output, plugin->config, pkg->row1, pkg->row2);
}

// -- kernel -------------------------------------------------------------------------------

namespace {

// The values of one frame that the displacement needs, derived once per
// package.
struct WaveMap {
  // cx and cy are the centre in pixels, sx and sy stretch the shorter side to match the longer,
  // and R is half the longer side. L is the length of one wave in stretched pixels, phi the phase
  // in radians and A the amplitude.
  double cx, cy, sx, sy, R, L, phi, A;
  bool reflective;

  WaveMap(int w, int h, const WaveConfig& config) {
    cx = (w - 1) * 0.5;
    cy = (h - 1) * 0.5;
    // The stretch makes the rings follow the shape of the picture. For 1920 x 1080, sx is 1, sy is
    // 1920 / 1080 = 1.78 and R is 960; the top row, 539.5 pixels from the centre, then counts as
    // about 959 away, like the left column.
    if (h * 0.5 > w * 0.5) {
      sx = (double)h / w, sy = 1, R = h * 0.5;
    } else if (w * 0.5 > h * 0.5) {
      sx = 1, sy = (double)w / h, R = w * 0.5;
    } else {
      sx = sy = 1, R = h * 0.5;
    }
    // Wavelength is a percentage of R: 10 on a 1920 x 1080 picture gives 960 * 0.1, a wave about
    // 96 pixels long. The division is done in float before widening, and prepare compares the bits
    // of the result, so changing the precision changes the sines.
    L = (double)(config.wavelength / 100.0f) * R;
    phi = config.phase * M_PI / 180;
    A = config.amplitude;
    reflective = config.reflective != 0;
  }

  // Finds where output pixel (x, y) takes its colour from: the offset from the centre is
  // stretched, displaced, stretched back and moved to pixel coordinates. The position may lie
  // outside the picture or, with L at 0, not be a number; the caller has to handle both.
  void source(int x, int y, double& u, double& v) const {
    const double dx = (x - cx) * sx, dy = (y - cy) * sy;
    const double s = std::sin(std::sqrt(dx * dx + dy * dy) / L * 2 * M_PI + phi);
    double ox, oy;
    if (!reflective) {
      // The plain form moves both axes by the same amount, so the shift is diagonal. With A at 10
      // and s at 0.5, dx and dy each grow by 5.
      const double d = s * A;
      ox = dx + d, oy = dy + d;
    } else {
      // The reflective form scales the offset instead. With A at 10, a sine of 0.1 gives a factor
      // of 1 and leaves the pixel where it is, while 0.5 fetches from five times as far from the
      // centre.
      const double d = std::fabs(s) * A;
      ox = dx * d, oy = dy * d;
    }
    u = ox / sx + cx;
    v = oy / sy + cy;
  }
};

// Draws rows row1 to row2 - 1 straight from the settings, with one sine per pixel and no kept
// table. sine_columns repeats its arithmetic, so a change to the sampling has to be made in both,
// and in the vector forms as well.
template <class M>
void render_rows(const VFrame* input, VFrame* output, const WaveConfig& config, int row1,
                 int row2) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = input->get_w(), h = input->get_h();
  const WaveMap map(w, h, config);
  const bool smear = config.mode == 0;
  // Black, and transparent where there is alpha.
  T outside[N];
  outside[0] = 0;
  // Components 1 and 2 get the model's chroma offset, as zero there would tint the black of a YUV
  // model.
  for (int c = 1; c < 3; c++) outside[c] = (T)M::chroma_offset;
  if constexpr (N == 4) outside[3] = 0;
  auto pixel = [&](int i, int j) -> const T* {
    // Corners beyond the edge yield the outside colour, which fades the border over one pixel. At
    // u = -0.25 the left corner is column -1 and fx is 0.75, so the result is a quarter outside
    // colour and three quarters column 0.
    if (i < 0 || i >= w || j < 0 || j >= h) return outside;
    return (const T*)input->get_row(j) + i * N;
  };

  for (int y = row1; y < row2; y++) {
    T* out = (T*)output->get_row(y);
    for (int x = 0; x < w; x++, out += N) {
      double u, v;
      map.source(x, y, u, v);
      // A position that is no finite number shows nothing of the picture.
      if (!std::isfinite(u) || !std::isfinite(v) ||
          (!smear && (u <= -1 || u >= w || v <= -1 || v >= h))) {
        for (int c = 0; c < N; c++) out[c] = outside[c];
        continue;
      }
      // The clamp has to follow the finite test: clamping a NaN leaves a NaN, and turning that
      // into an int below is undefined.
      if (smear) {
        // The edge pixels extend: the position is held to the picture.
        u = std::clamp(u, 0.0, (double)(w - 1));
        v = std::clamp(v, 0.0, (double)(h - 1));
      }
      // floor, not a cast, because a cast would take -0.25 to 0 instead of -1 and leave a negative
      // weight.
      const double fu = std::floor(u), fv = std::floor(v);
      const int i = (int)fu, j = (int)fv;
      const double fx = u - fu, fy = v - fv;
      int i1 = i + 1, j1 = j + 1;
      // On the last column or row the next one does not exist, so both taps use the last.
      if (smear) {
        i1 = std::min(i1, w - 1);
        j1 = std::min(j1, h - 1);
      }
      const T *p00 = pixel(i, j), *p10 = pixel(i1, j), *p01 = pixel(i, j1), *p11 = pixel(i1, j1);
      for (int c = 0; c < N; c++) {
        const double value = (p00[c] * (1 - fx) + p10[c] * fx) * (1 - fy) +
                             (p01[c] * (1 - fx) + p11[c] * fx) * fy;
        // Integer models truncate, but only after the value is rounded to float. A blend that
        // comes out a hair under 255, say 254.999999999, becomes 255 as a float and is stored as
        // 255, not 254.
        if constexpr (M::is_float) out[c] = (float)value;
        else out[c] = (T)(int)(float)value;
      }
    }
  }
}

// -- the kept sines -------------------------------------------------------------------

template <class M>
void outside_pixel(typename M::type* outside) {
  using T = typename M::type;
  outside[0] = 0;
  for (int c = 1; c < 3; c++) outside[c] = (T)M::chroma_offset;
  // The array has room for exactly the model's components, so alpha is written only where there
  // are four.
  if constexpr (M::components == 4) outside[3] = 0;
}

// Columns x0..x1 (end excluded) of row y, pixel by pixel from the row's
// sines: render_rows' steps after the sine.
template <class M>
void sine_columns(const VFrame* input, const WaveMap& map, bool smear, int y, const double* sine,
                  typename M::type* out, int x0, int x1) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = input->get_w(), h = input->get_h();
  T outside[N];
  outside_pixel<M>(outside);
  auto pixel = [&](int i, int j) -> const T* {
    if (i < 0 || i >= w || j < 0 || j >= h) return outside;
    return (const T*)input->get_row(j) + i * N;
  };
  const double dy = (y - map.cy) * map.sy;
  for (int x = x0; x < x1; x++) {
    // Indexed from the start of the row, because x0 is the first column a vector loop left over
    // and need not be 0.
    T* o = out + x * N;
    const double dx = (x - map.cx) * map.sx;
    // Taken from the kept row, which may be that of the mirrored line. dy above still uses the
    // real y, since the direction of the shift depends on its sign and only the sine is symmetric.
    const double s = sine[x];
    double ox, oy;
    if (!map.reflective) {
      const double d = s * map.A;
      ox = dx + d, oy = dy + d;
    } else {
      const double d = std::fabs(s) * map.A;
      ox = dx * d, oy = dy * d;
    }
    double u = ox / map.sx + map.cx;
    double v = oy / map.sy + map.cy;
    if (!std::isfinite(u) || !std::isfinite(v) ||
        (!smear && (u <= -1 || u >= w || v <= -1 || v >= h))) {
      for (int c = 0; c < N; c++) o[c] = outside[c];
      continue;
    }
    if (smear) {
      u = std::clamp(u, 0.0, (double)(w - 1));
      v = std::clamp(v, 0.0, (double)(h - 1));
    }
    const double fu = std::floor(u), fv = std::floor(v);
    const int i = (int)fu, j = (int)fv;
    const double fx = u - fu, fy = v - fv;
    int i1 = i + 1, j1 = j + 1;
    if (smear) {
      i1 = std::min(i1, w - 1);
      j1 = std::min(j1, h - 1);
    }
    const T *p00 = pixel(i, j), *p10 = pixel(i1, j), *p01 = pixel(i, j1), *p11 = pixel(i1, j1);
    for (int c = 0; c < N; c++) {
      const double value = (p00[c] * (1 - fx) + p10[c] * fx) * (1 - fy) +
                           (p01[c] * (1 - fx) + p11[c] * fx) * fy;
      if constexpr (M::is_float) o[c] = (float)value;
      else o[c] = (T)(int)(float)value;
    }
  }
}

#ifdef NRV_HAVE_AVX512_PATHS
// The same eight columns a step; returns the first column left.
template <class M>
NRV_AVX512 int sine_columns8(const VFrame* input, const WaveMap& map, bool smear, int y,
                             const double* sine, typename M::type* out) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = input->get_w(), h = input->get_h();
  // The loop loads pixels in pairs of neighbours, so it needs two columns. Returning 0 leaves the
  // whole row to sine_columns.
  if (w < 2) return 0;
  T outside[N];
  outside_pixel<M>(outside);
  double fill[N];
  #pragma GCC unroll 8
  for (int c = 0; c < N; c++) fill[c] = outside[c];
  // Rows are addressed as row 0 plus a multiple of the bytes per line, unlike the scalar form,
  // which asks for each row.
  const unsigned char* base = input->get_row(0);
  const long bpl = input->get_bytes_per_line();
  const double dy = (y - map.cy) * map.sy;
  const __m512d cx = _mm512_set1_pd(map.cx), cy = _mm512_set1_pd(map.cy);
  const __m512d sx = _mm512_set1_pd(map.sx), sy = _mm512_set1_pd(map.sy);
  // WaveMap sets at least one of sx and sy to exactly 1, so no step needs more than one of the two
  // divisions.
  const bool unit_x = map.sx == 1, unit_y = map.sy == 1;
  const __m512d A = _mm512_set1_pd(map.A), dyv = _mm512_set1_pd(dy);
  const __m512d one = _mm512_set1_pd(1), zero = _mm512_setzero_pd();
  const __m512d wd = _mm512_set1_pd(w), hd = _mm512_set1_pd(h);
  const __m512d last_xd = _mm512_set1_pd(w - 1), last_yd = _mm512_set1_pd(h - 1);
  const __m512d minus_one = _mm512_set1_pd(-1), infinity = _mm512_set1_pd(INFINITY);
  const __m512i last_y = _mm512_set1_epi64(h - 1), last_pair = _mm512_set1_epi64(w - 2);
  const __m512i zero_i = _mm512_setzero_si512(), one_i = _mm512_set1_epi64(1);
  const __m512i w_i = _mm512_set1_epi64(w), h_i = _mm512_set1_epi64(h);
  const __m512d lanes = _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0);
  // The positions of a stretch of the row first, then its samples: two
  // short chains of dependent steps in place of one long one.
  constexpr int kStretch = 256;
  // Scratch space for one stretch. kStretch must stay a multiple of the eight lanes, as the masks
  // are indexed by at / 8 and the stores need 64-byte alignment.
  alignas(64) int64_t tops[kStretch], bottoms[kStretch];
  alignas(64) double fxs[kStretch], fys[kStretch];
  // Per eight: inside, and which corners (00, 10, 01, 11) are in the
  // picture and which take the right pixel of their pair.
  __mmask8 ins[kStretch / 8], corners[4][kStretch / 8], rights0[kStretch / 8],
      rights1[kStretch / 8];
  // Only whole groups of eight are drawn: a width of 1919 gives 1912 and leaves seven columns.
  const int end = w - w % 8;
  for (int start = 0; start < end; start += kStretch) {
    const int stop = std::min(end, start + kStretch);
    for (int x = start; x < stop; x += 8) {
      const int at = x - start;
      const __m512d dx =
          _mm512_mul_pd(_mm512_sub_pd(_mm512_add_pd(_mm512_set1_pd(x), lanes), cx), sx);
      // The sines' lines 192 entries ahead.
      pixels512::prefetch_ahead(sine + x, 1536);
      const __m512d s = _mm512_loadu_pd(sine + x);
      __m512d ox, oy;
      if (!map.reflective) {
        const __m512d d = _mm512_mul_pd(s, A);
        ox = _mm512_add_pd(dx, d), oy = _mm512_add_pd(dyv, d);
      } else {
        const __m512d d = _mm512_mul_pd(_mm512_abs_pd(s), A);
        ox = _mm512_mul_pd(dx, d), oy = _mm512_mul_pd(dyv, d);
      }
      // A quotient by 1 is the dividend itself.
      __m512d u = _mm512_add_pd(unit_x ? ox : _mm512_div_pd(ox, sx), cx);
      __m512d v = _mm512_add_pd(unit_y ? oy : _mm512_div_pd(oy, sy), cy);
      // Finite: |u| < infinity (no number fails it).
      __mmask8 in = _mm512_cmp_pd_mask(_mm512_abs_pd(u), infinity, _CMP_LT_OQ) &
                    _mm512_cmp_pd_mask(_mm512_abs_pd(v), infinity, _CMP_LT_OQ);
      if (!smear)
        in &= _mm512_cmp_pd_mask(u, minus_one, _CMP_GT_OQ) &
              _mm512_cmp_pd_mask(u, wd, _CMP_LT_OQ) &
              _mm512_cmp_pd_mask(v, minus_one, _CMP_GT_OQ) & _mm512_cmp_pd_mask(v, hd, _CMP_LT_OQ);
      // Lanes that show the outside colour are set to position 0, so the conversions and offsets
      // below stay in range for them. Their samples are replaced at the end.
      u = _mm512_maskz_mov_pd(in, u), v = _mm512_maskz_mov_pd(in, v);
      if (smear) {
        // std::clamp(u, 0, w - 1): below 0 gives 0, above w - 1 gives w - 1.
        u = _mm512_mask_mov_pd(u, _mm512_cmp_pd_mask(u, zero, _CMP_LT_OQ), zero);
        u = _mm512_mask_mov_pd(u, _mm512_cmp_pd_mask(last_xd, u, _CMP_LT_OQ), last_xd);
        v = _mm512_mask_mov_pd(v, _mm512_cmp_pd_mask(v, zero, _CMP_LT_OQ), zero);
        v = _mm512_mask_mov_pd(v, _mm512_cmp_pd_mask(last_yd, v, _CMP_LT_OQ), last_yd);
      }
      const __m512d fu = _mm512_roundscale_pd(u, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      const __m512d fv = _mm512_roundscale_pd(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      _mm512_store_pd(fxs + at, _mm512_sub_pd(u, fu));
      _mm512_store_pd(fys + at, _mm512_sub_pd(v, fv));
      const __m512i i = _mm512_cvttpd_epi64(fu), j = _mm512_cvttpd_epi64(fv);
      const __m512i i1 = _mm512_add_epi64(i, one_i);
      __m512i j1 = _mm512_add_epi64(j, one_i);
      __mmask8 k00 = in, k10 = in, k01 = in, k11 = in;
      if (smear) {
        // i1 held to the last column is i there: the pair's right pixel.
        j1 = _mm512_min_epi64(j1, last_y);
      } else {
        // Corners outside the picture are the outside pixel.
        const __mmask8 i_in = _mm512_cmp_epi64_mask(i, zero_i, _MM_CMPINT_NLT);
        // NLT is "not less than", so these two masks mean index >= 0.
        const __mmask8 j_in = _mm512_cmp_epi64_mask(j, zero_i, _MM_CMPINT_NLT);
        const __mmask8 i1_in = _mm512_cmp_epi64_mask(i1, w_i, _MM_CMPINT_LT);
        const __mmask8 j1_in = _mm512_cmp_epi64_mask(j1, h_i, _MM_CMPINT_LT);
        // Each corner needs its column and its row inside. At i = -1 the two left corners drop out
        // and the right ones, in column 0, still count.
        k00 &= i_in & j_in, k10 &= i1_in & j_in, k01 &= i_in & j1_in, k11 &= i1_in & j1_in;
        j1 = _mm512_min_epi64(j1, last_y);
      }
      // Columns i and i + 1 (or the last twice) from the pair at p, rows
      // held into the picture where their corners are outside anyway.
      const __m512i p = _mm512_min_epi64(_mm512_max_epi64(i, zero_i), last_pair);
      // Together with the limit on j1 this keeps row addresses inside the frame even for corners
      // whose pixels are then discarded.
      const __m512i j0 = _mm512_max_epi64(j, zero_i);
      ins[at / 8] = in;
      corners[0][at / 8] = k00, corners[1][at / 8] = k10;
      corners[2][at / 8] = k01, corners[3][at / 8] = k11;
      // Tells whether a corner is the right pixel of the pair at p. With w = 100, i = 40 gives p =
      // 40: left pixel for i, right for i + 1. i = 99 gives p = 98 and both take the right pixel,
      // column 99. At i = -1, p is 0 and i + 1 takes the left.
      rights0[at / 8] = _mm512_cmp_epi64_mask(i, p, _MM_CMPINT_NE);
      rights1[at / 8] = _mm512_cmp_epi64_mask(_mm512_min_epi64(i1, _mm512_set1_epi64(w - 1)), p,
                                              _MM_CMPINT_NE);
      _mm512_store_si512(tops + at, pixels512::offsets(p, j0, bpl, N * sizeof(T)));
      _mm512_store_si512(bottoms + at, pixels512::offsets(p, j1, bpl, N * sizeof(T)));
      // Asked for now, so the pixels can be on their way while the rest of the stretch's positions
      // are worked out.
      pixels512::prefetch<M>(base, tops + at);
      pixels512::prefetch<M>(base, bottoms + at);
    }
    for (int x = start; x < stop; x += 8) {
      const int at = x - start;
      const __mmask8 in = ins[at / 8], right0 = rights0[at / 8], right1 = rights1[at / 8];
      const __m512d fx = _mm512_load_pd(fxs + at), fy = _mm512_load_pd(fys + at);
      const __m512d gx = _mm512_sub_pd(one, fx), gy = _mm512_sub_pd(one, fy);
      __m512d p0[N], p1[N], top[N], value[N];
      // The lane mask is the union of the two upper corners, since one pair load serves both. The
      // blends below then replace a single missing corner.
      pixels512::load_taps<M>(base, _mm512_load_si512(tops + at),
                              corners[0][at / 8] | corners[1][at / 8], right0, right1, p0, p1);
      #pragma GCC unroll 8
      for (int c = 0; c < N; c++) {
        const __m512d f = _mm512_set1_pd(fill[c]);
        const __m512d p00 = _mm512_mask_mov_pd(f, corners[0][at / 8], p0[c]);
        const __m512d p10 = _mm512_mask_mov_pd(f, corners[1][at / 8], p1[c]);
        // Kept as a multiply and an add, as in sine_columns: a fused step rounds once and could
        // end in different last bits.
        top[c] = _mm512_add_pd(_mm512_mul_pd(p00, gx), _mm512_mul_pd(p10, fx));
      }
      pixels512::load_taps<M>(base, _mm512_load_si512(bottoms + at),
                              corners[2][at / 8] | corners[3][at / 8], right0, right1, p0, p1);
      #pragma GCC unroll 8
      for (int c = 0; c < N; c++) {
        const __m512d f = _mm512_set1_pd(fill[c]);
        const __m512d p01 = _mm512_mask_mov_pd(f, corners[2][at / 8], p0[c]);
        const __m512d p11 = _mm512_mask_mov_pd(f, corners[3][at / 8], p1[c]);
        const __m512d bottom = _mm512_add_pd(_mm512_mul_pd(p01, gx), _mm512_mul_pd(p11, fx));
        // Lanes outside take the plain fill colour, whatever was sampled at their stand-by
        // position 0.
        value[c] = _mm512_mask_blend_pd(
            in, f, _mm512_add_pd(_mm512_mul_pd(top[c], gy), _mm512_mul_pd(bottom, fy)));
      }
      pixels512::store<M, true>(out + x * N, value);
    }
  }
  // The caller continues with sine_columns from this column.
  return end;
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// The same four columns a step, where the 512-bit form does not run;
// returns the first column left.
template <class M>
NRV_AVX2 int sine_columns4(const VFrame* input, const WaveMap& map, bool smear, int y,
                           const double* sine, typename M::type* out) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = input->get_w(), h = input->get_h();
  // Pairs of neighbouring pixels again need at least two columns.
  if (w < 2) return 0;
  T outside[N];
  outside_pixel<M>(outside);
  __m256d fill[N];
  #pragma GCC unroll 4
  for (int c = 0; c < N; c++) fill[c] = _mm256_set1_pd(outside[c]);
  const unsigned char* base = input->get_row(0);
  const long bpl = input->get_bytes_per_line();
  const double dy = (y - map.cy) * map.sy;
  const __m256d cx = _mm256_set1_pd(map.cx), cy = _mm256_set1_pd(map.cy);
  const __m256d sx = _mm256_set1_pd(map.sx), sy = _mm256_set1_pd(map.sy);
  const bool unit_x = map.sx == 1, unit_y = map.sy == 1;
  const __m256d A = _mm256_set1_pd(map.A), dyv = _mm256_set1_pd(dy);
  const __m256d one = _mm256_set1_pd(1), zero = _mm256_setzero_pd();
  const __m256d wd = _mm256_set1_pd(w), hd = _mm256_set1_pd(h);
  const __m256d last_xd = _mm256_set1_pd(w - 1), last_yd = _mm256_set1_pd(h - 1);
  const __m256d minus_one = _mm256_set1_pd(-1), infinity = _mm256_set1_pd(INFINITY);
  // Every bit but the sign; ANDing with it gives the absolute value of a double.
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffll));
  const __m128i last_y = _mm_set1_epi32(h - 1), last_x = _mm_set1_epi32(w - 1);
  const __m128i last_pair = _mm_set1_epi32(w - 2);
  const __m128i zero_i = _mm_setzero_si128(), one_i = _mm_set1_epi32(1);
  const __m128i minus_one_i = _mm_set1_epi32(-1);
  const __m128i w_i = _mm_set1_epi32(w), h_i = _mm_set1_epi32(h);
  const __m256d lanes = _mm256_set_pd(3, 2, 1, 0);
  // The positions of a stretch of the row first, then its samples.
  constexpr int kStretch = 256;
  alignas(32) int64_t tops[kStretch], bottoms[kStretch];
  alignas(32) double fxs[kStretch], fys[kStretch];
  // Per lane: inside, and which corners (00, 10, 01, 11) are in the
  // picture and which take the right pixel of their pair.
  alignas(32) int64_t ins[kStretch], corners[4][kStretch], rights0[kStretch], rights1[kStretch];
  const int end = w - w % 4;
  for (int start = 0; start < end; start += kStretch) {
    const int stop = std::min(end, start + kStretch);
    for (int x = start; x < stop; x += 4) {
      const int at = x - start;
      const __m256d dx =
          _mm256_mul_pd(_mm256_sub_pd(_mm256_add_pd(_mm256_set1_pd(x), lanes), cx), sx);
      pixels256::prefetch_ahead(sine + x, 768);
      const __m256d s = _mm256_loadu_pd(sine + x);
      __m256d ox, oy;
      if (!map.reflective) {
        const __m256d d = _mm256_mul_pd(s, A);
        ox = _mm256_add_pd(dx, d), oy = _mm256_add_pd(dyv, d);
      } else {
        const __m256d d = _mm256_mul_pd(_mm256_and_pd(s, magnitude), A);
        ox = _mm256_mul_pd(dx, d), oy = _mm256_mul_pd(dyv, d);
      }
      // A quotient by 1 is the dividend itself.
      __m256d u = _mm256_add_pd(unit_x ? ox : _mm256_div_pd(ox, sx), cx);
      __m256d v = _mm256_add_pd(unit_y ? oy : _mm256_div_pd(oy, sy), cy);
      // Finite: |u| < infinity (no number fails it).
      __m256d in = _mm256_and_pd(_mm256_cmp_pd(_mm256_and_pd(u, magnitude), infinity, _CMP_LT_OQ),
                                 _mm256_cmp_pd(_mm256_and_pd(v, magnitude), infinity, _CMP_LT_OQ));
      if (!smear)
        in = _mm256_and_pd(
            in, _mm256_and_pd(
                    _mm256_and_pd(_mm256_cmp_pd(u, minus_one, _CMP_GT_OQ), _mm256_cmp_pd(u, wd, _CMP_LT_OQ)),
                    _mm256_and_pd(_mm256_cmp_pd(v, minus_one, _CMP_GT_OQ), _mm256_cmp_pd(v, hd, _CMP_LT_OQ))));
      // ANDing with an all-zero lane turns its position into 0, NaN and infinity included, before
      // the conversion to 32-bit integers.
      u = _mm256_and_pd(in, u), v = _mm256_and_pd(in, v);
      if (smear) {
        // std::clamp(u, 0, w - 1): below 0 gives 0, above w - 1 gives w - 1.
        u = _mm256_blendv_pd(u, zero, _mm256_cmp_pd(u, zero, _CMP_LT_OQ));
        u = _mm256_blendv_pd(u, last_xd, _mm256_cmp_pd(last_xd, u, _CMP_LT_OQ));
        v = _mm256_blendv_pd(v, zero, _mm256_cmp_pd(v, zero, _CMP_LT_OQ));
        v = _mm256_blendv_pd(v, last_yd, _mm256_cmp_pd(last_yd, v, _CMP_LT_OQ));
      }
      const __m256d fu = _mm256_round_pd(u, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      const __m256d fv = _mm256_round_pd(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      _mm256_store_pd(fxs + at, _mm256_sub_pd(u, fu));
      _mm256_store_pd(fys + at, _mm256_sub_pd(v, fv));
      // Inside, u and v lie in (-1, w) and (-1, h): their floors fit 32 bits.
      const __m128i i = _mm256_cvttpd_epi32(fu), j = _mm256_cvttpd_epi32(fv);
      const __m128i i1 = _mm_add_epi32(i, one_i);
      __m128i j1 = _mm_add_epi32(j, one_i);
      const __m256i in_i = _mm256_castpd_si256(in);
      __m256i k00 = in_i, k10 = in_i, k01 = in_i, k11 = in_i;
      if (!smear) {
        // Corners outside the picture are the outside pixel.
        const __m128i i_in = _mm_cmpgt_epi32(i, minus_one_i), j_in = _mm_cmpgt_epi32(j, minus_one_i);
        // Written with the operands swapped, as only a greater-than compare is used: w > i1 means
        // i1 is inside.
        const __m128i i1_in = _mm_cmpgt_epi32(w_i, i1), j1_in = _mm_cmpgt_epi32(h_i, j1);
        // The 32-bit results are sign-extended, so all ones stays all ones across the 64-bit lane
        // that the blends need.
        k00 = _mm256_and_si256(k00, _mm256_cvtepi32_epi64(_mm_and_si128(i_in, j_in)));
        k10 = _mm256_and_si256(k10, _mm256_cvtepi32_epi64(_mm_and_si128(i1_in, j_in)));
        k01 = _mm256_and_si256(k01, _mm256_cvtepi32_epi64(_mm_and_si128(i_in, j1_in)));
        k11 = _mm256_and_si256(k11, _mm256_cvtepi32_epi64(_mm_and_si128(i1_in, j1_in)));
      }
      // i1 held to the last column is i there: the pair's right pixel.
      j1 = _mm_min_epi32(j1, last_y);
      // Columns i and i + 1 (or the last twice) from the pair at p, rows
      // held into the picture where their corners are outside anyway.
      const __m128i p = _mm_min_epi32(_mm_max_epi32(i, zero_i), last_pair);
      const __m128i j0 = _mm_max_epi32(j, zero_i);
      // XOR with all ones inverts the equal compares below into "not equal", which marks the right
      // pixel of the pair.
      const __m256i all = _mm256_set1_epi64x(-1);
      _mm256_store_si256((__m256i*)(ins + at), in_i);
      _mm256_store_si256((__m256i*)(corners[0] + at), k00);
      _mm256_store_si256((__m256i*)(corners[1] + at), k10);
      _mm256_store_si256((__m256i*)(corners[2] + at), k01);
      _mm256_store_si256((__m256i*)(corners[3] + at), k11);
      _mm256_store_si256((__m256i*)(rights0 + at),
                         _mm256_xor_si256(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(i, p)), all));
      _mm256_store_si256(
          (__m256i*)(rights1 + at),
          _mm256_xor_si256(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(_mm_min_epi32(i1, last_x), p)), all));
      const __m256i p64 = _mm256_cvtepi32_epi64(p);
      _mm256_store_si256((__m256i*)(tops + at),
                         pixels256::offsets(p64, _mm256_cvtepi32_epi64(j0), bpl, N * sizeof(T)));
      _mm256_store_si256((__m256i*)(bottoms + at),
                         pixels256::offsets(p64, _mm256_cvtepi32_epi64(j1), bpl, N * sizeof(T)));
      pixels256::prefetch<M>(base, tops + at);
      pixels256::prefetch<M>(base, bottoms + at);
    }
    for (int x = start; x < stop; x += 4) {
      const int at = x - start;
      const __m256i right0 = _mm256_load_si256((const __m256i*)(rights0 + at));
      const __m256i right1 = _mm256_load_si256((const __m256i*)(rights1 + at));
      __m256i k[4];
      #pragma GCC unroll 4
      for (int q = 0; q < 4; q++) k[q] = _mm256_load_si256((const __m256i*)(corners[q] + at));
      // The flags were stored as integers and are read back as doubles only to serve as a blend
      // mask; no arithmetic is done on them.
      const __m256d in = _mm256_load_pd((const double*)(ins + at));
      const __m256d fx = _mm256_load_pd(fxs + at), fy = _mm256_load_pd(fys + at);
      const __m256d gx = _mm256_sub_pd(one, fx), gy = _mm256_sub_pd(one, fy);
      __m256d p0[N], p1[N], top[N], value[N];
      pixels256::load_taps<M>(base, _mm256_load_si256((const __m256i*)(tops + at)),
                              _mm256_or_si256(k[0], k[1]), right0, right1, p0, p1);
      #pragma GCC unroll 4
      for (int c = 0; c < N; c++) {
        const __m256d p00 = _mm256_blendv_pd(fill[c], p0[c], _mm256_castsi256_pd(k[0]));
        const __m256d p10 = _mm256_blendv_pd(fill[c], p1[c], _mm256_castsi256_pd(k[1]));
        top[c] = _mm256_add_pd(_mm256_mul_pd(p00, gx), _mm256_mul_pd(p10, fx));
      }
      pixels256::load_taps<M>(base, _mm256_load_si256((const __m256i*)(bottoms + at)),
                              _mm256_or_si256(k[2], k[3]), right0, right1, p0, p1);
      #pragma GCC unroll 4
      for (int c = 0; c < N; c++) {
        const __m256d p01 = _mm256_blendv_pd(fill[c], p0[c], _mm256_castsi256_pd(k[2]));
        const __m256d p11 = _mm256_blendv_pd(fill[c], p1[c], _mm256_castsi256_pd(k[3]));
        const __m256d bottom = _mm256_add_pd(_mm256_mul_pd(p01, gx), _mm256_mul_pd(p11, fx));
        // The flag is the last operand: where it is set the blended value is taken, elsewhere the
        // fill colour.
        value[c] = _mm256_blendv_pd(
            fill[c], _mm256_add_pd(_mm256_mul_pd(top[c], gy), _mm256_mul_pd(bottom, fy)), in);
      }
      pixels256::store<M, true>(out + x * N, value);
    }
  }
  return end;
}
#endif

// Draws a range of rows from the kept sines. The table must have been prepared for this frame size
// and config, because the map made here supplies only the displacement and never checks the sines
// against it.
template <class M>
void sine_rows(const WaveSines& sines, const VFrame* input, VFrame* output,
               const WaveConfig& config, int row1, int row2, VectorTier tier) {
  using T = typename M::type;
  const int w = sines.w, h = sines.h;
  const WaveMap map(w, h, config);
  const bool smear = config.mode == 0;
  for (int y = row1; y < row2; y++) {
    // Only the lower half of the sines is kept, so an upper row borrows its mirror. With h = 5,
    // rows 0 and 1 read those of rows 4 and 3, stored at index 2 and 1, and row 2 reads index 0.
    const int mirror = y < h / 2 ? h - 1 - y : y;
    const double* sine = sines.sines.data() + (long)(mirror - h / 2) * w;
    T* out = (T*)output->get_row(y);
    // Stays 0 if no vector form runs, and sine_columns then draws the whole row.
    int done = 0;
#ifdef NRV_HAVE_AVX512_PATHS
    // The widest allowed form is tried first. Where 512-bit vectors are asked for but not usable,
    // the else falls through to the four-column form.
    if (tier == VectorTier::Avx512 && yuv_vector512_usable())
      done = sine_columns8<M>(input, map, smear, y, sine, out);
    else
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if (tier != VectorTier::Base && avx2_usable())
      done = sine_columns4<M>(input, map, smear, y, sine, out);
#endif
    // Draws the columns a vector loop left, or nothing when the width divides evenly and done
    // equals w.
    sine_columns<M>(input, map, smear, y, sine, out, done, w);
  }
}

}  // namespace

// Fills the table for one frame size, wave length and phase. Amplitude, mode and reflective play
// no part in the sines, so animating them alone reuses the table. It writes shared data and must
// not run while rows are being drawn.
void WaveSines::prepare(int nw, int nh, const WaveConfig& config) {
  const WaveMap map(nw, nh, config);
  // The derived length and radians are compared bit for bit, so the table is kept only for exactly
  // the same inputs. A NaN also matches itself this way, which == would never allow.
  if (nw == w && nh == h && !memcmp(&map.L, &wavelength, sizeof(double)) &&
      !memcmp(&map.phi, &phase, sizeof(double)))
    return;
  w = nw, h = nh, wavelength = map.L, phase = map.phi;
  // Rounded up so that an odd height keeps its middle row: h = 5 stores three rows, for y = 2, 3
  // and 4.
  const int rows = (h + 1) / 2;
  sines.resize((size_t)rows * w);
  for (int q = 0; q < rows; q++) {
    const int y = h / 2 + q;
    const double dy = (y - map.cy) * map.sy;
    double* row = sines.data() + (long)q * w;
    // Column x and its mirror w - 1 - x lie as far from the centre.
    for (int x = w / 2; x < w; x++) {
      const double dx = (x - map.cx) * map.sx;
      // With w = 5 the loop runs over columns 2 to 4 and fills 2, then 3 and 1, then 4 and 0. The
      // mirrored offsets differ only in sign, so their squares and sines are identical.
      row[x] = row[w - 1 - x] = std::sin(std::sqrt(dx * dx + dy * dy) / map.L * 2 * M_PI + map.phi);
    }
  }
}

// The colour model picks the template instance at run time. The input must have the size given to
// prepare, since row and column indexes into the sines come from there.
void WaveSines::render_rows(const VFrame* input, VFrame* output, const WaveConfig& config, int row1,
                            int row2, VectorTier tier) const {
  if (row1 >= row2 || w <= 0) return;
  cmodel_dispatch(input->get_color_model(), [&](auto model) {
    sine_rows<decltype(model)>(*this, input, output, config, row1, row2, tier);
  });
}

void WaveSines::render_rows(const VFrame* input, VFrame* output, const WaveConfig& config, int row1,
                            int row2, bool use_vector) const {
  // True only permits the widest form; sine_rows still steps down to what the processor can run.
  render_rows(input, output, config, row1, row2, use_vector ? VectorTier::Avx512 : VectorTier::Base);
}

// Needs no prepare call and keeps no state between calls, at the price of a sine for every pixel.
void wave_render_rows(const VFrame* input, VFrame* output, const WaveConfig& config, int row1,
                      int row2) {
  if (row1 >= row2 || input->get_w() <= 0) return;
  cmodel_dispatch(input->get_color_model(), [&](auto model) {
    render_rows<decltype(model)>(input, output, config, row1, row2);
  });
}

// -- window -------------------------------------------------------------------------------

WaveWindow::WaveWindow(WaveEffect* client)
    : PluginClientWindow(client, kt_xs(420), kt_ys(160), kt_xs(420), kt_ys(160), 0),
      client(client) {}

// The toolkit deletes the widgets.
WaveWindow::~WaveWindow() {}

int WaveWindow::create_objects() {
  const int X = kt_xs(10), Y = kt_ys(10);
  // A reference, so the rows below hold pointers to the live settings and the widgets are handed
  // those fields directly.
  WaveConfig& config = client->config;
  struct Row {
    const char* title;
    float* field;
    float max;
    // The number given to the clear button, with the meaning it has in reset and update_gui.
    int which;
    WaveFText** text;
    WaveFSlider** slider;
    WaveClr** clr;
  } rows[] = {
      {_("Amplitude:"), &config.amplitude, 100, 1, &amplitude_text, &amplitude_slider,
       &amplitude_clr},
      {_("Phase:"), &config.phase, 360, 2, &phase_text, &phase_slider, &phase_clr},
      {_("Wavelength:"), &config.wavelength, 50, 3, &wavelength_text, &wavelength_slider,
       &wavelength_clr},
  };
  int y = 2 * Y;
  int last_y = y;
  for (const Row& row : rows) {
    add_tool(new KT_Title(X, y, row.title, MEDIUMFONT, -1));
    // Text and slider refer to each other. The text is made first with a null slider, as the
    // slider's constructor takes the text, and the link back is filled in once the slider exists.
    WaveFText* text = new WaveFText(this, client, nullptr, row.field, X + kt_xs(100), y, 0, row.max);
    text->create_objects();
    WaveFSlider* slider =
        add_subwindow(new WaveFSlider(client, text, row.field, kt_xs(200), y, 0, row.max));
    text->slider = slider;
    *row.clr =
        add_subwindow(new WaveClr(client, this, kt_xs(200) + slider->get_w() + X, y, row.which));
    *row.text = text;
    *row.slider = slider;
    last_y = y;
    y += kt_ys(30);
  }
  // Placed from the last row, not from y, which has already moved on. Before scaling the rows sit
  // at 20, 50 and 80, the bar at 120 and the buttons at 130.
  const int y3 = last_y + kt_ys(40);
  add_subwindow(new KT_Bar(X, y3, get_w() - 2 * X));
  reset = add_subwindow(new WaveReset(client, this, X, y3 + Y));
  default_settings = add_subwindow(
      new WaveDefaultSettings(client, this, get_w() - X - kt_xs(100), y3 + Y, kt_xs(100)));
  show_window(1);
  flush();
  return 0;
}

// Copies settings into the widgets, so create_objects must have stored the pointers first.
// Updating just one row leaves the other two as they are.
void WaveWindow::update_gui(int which) {
  WaveConfig& config = client->config;
  // Any number outside 1 to 3 refreshes everything, matching the resets that change more than one
  // setting.
  const bool all = which < 1 || which > 3;
  if (all || which == 1) {
    amplitude_text->update(config.amplitude);
    amplitude_slider->update(config.amplitude);
  }
  if (all || which == 2) {
    phase_text->update(config.phase);
    phase_slider->update(config.phase);
  }
  if (all || which == 3) {
    wavelength_text->update(config.wavelength);
    wavelength_slider->update(config.wavelength);
  }
}
