#include "fisheyepano.h"

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "saturate.h"
#include "theme.h"
#include "vframe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A float setting in whole pixels: truncated, held to the range of int, and
// 0 for a value that is no finite number.
int to_pixels(float value) { return std::isfinite(value) ? truncate_to_int(value) : 0; }

float hold(float value, float lo, float hi) { return std::clamp(value, lo, hi); }

}  // namespace

// -- configuration --------------------------------------------------------------

FisheyePanoConfig::FisheyePanoConfig() {
  for (int i = 0; i < 2; i++) {
    enabled[i] = 1;
    fov[i] = 180;
    radius[i] = 100;
    center_x[i] = i ? 75 : 25;
    center_y[i] = 50;
    rotate_x[i] = i ? 100 : 50;
    rotate_y[i] = 50;
    rotate_z[i] = 0;
  }
  feather = 0;
  draw_guides = 1;
  mode = FISHEYE_DO_NOTHING;
}

void FisheyePanoConfig::copy_from(const FisheyePanoConfig& that) { *this = that; }

int FisheyePanoConfig::equivalent(const FisheyePanoConfig& that) const {
  auto near = [](float a, float b) { return (double)std::fabs(a - b) < 0.001; };
  for (int i = 0; i < 2; i++) {
    if (enabled[i] != that.enabled[i] || !near(fov[i], that.fov[i]) ||
        !near(radius[i], that.radius[i]) || !near(center_x[i], that.center_x[i]) ||
        !near(center_y[i], that.center_y[i]) || !near(rotate_x[i], that.rotate_x[i]) ||
        !near(rotate_y[i], that.rotate_y[i]) || !near(rotate_z[i], that.rotate_z[i]))
      return 0;
  }
  return feather == that.feather && mode == that.mode && draw_guides == that.draw_guides;
}

void FisheyePanoConfig::interpolate(FisheyePanoConfig& prev, FisheyePanoConfig& next,
                                    int64 prev_position, int64 next_position,
                                    int64 current_position) {
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  auto mix = [&](float p, float n) { return (float)((double)p * w.prev + (double)n * w.next); };
  for (int i = 0; i < 2; i++) {
    fov[i] = mix(prev.fov[i], next.fov[i]);
    radius[i] = mix(prev.radius[i], next.radius[i]);
    center_x[i] = mix(prev.center_x[i], next.center_x[i]);
    center_y[i] = mix(prev.center_y[i], next.center_y[i]);
    rotate_x[i] = mix(prev.rotate_x[i], next.rotate_x[i]);
    rotate_y[i] = mix(prev.rotate_y[i], next.rotate_y[i]);
    rotate_z[i] = mix(prev.rotate_z[i], next.rotate_z[i]);
    enabled[i] = prev.enabled[i];
  }
  feather = mix(prev.feather, next.feather);
  draw_guides = prev.draw_guides;
  mode = prev.mode;
  boundaries();
}

void FisheyePanoConfig::boundaries() {
  for (int i = 0; i < 2; i++) {
    fov[i] = hold(fov[i], 1, 359);
    radius[i] = hold(radius[i], 1, 150);
    center_x[i] = hold(center_x[i], 0, 100);
    center_y[i] = hold(center_y[i], 0, 100);
    rotate_x[i] = hold(rotate_x[i], 0, 100);
    rotate_y[i] = hold(rotate_y[i], 0, 100);
    rotate_z[i] = hold(rotate_z[i], -180, 180);
  }
  feather = hold(feather, 0, 50);
}

// -- client ----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new FisheyePanoMain(server);
}

FisheyePanoMain::FisheyePanoMain(PluginServer* server) : PluginVClient(server) {}

FisheyePanoMain::~FisheyePanoMain() { delete engine; }

int FisheyePanoMain::is_realtime() { return 1; }

const char* FisheyePanoMain::plugin_title() { return "Zozaro Riz"; }

PluginClientWindow* FisheyePanoMain::new_window() { return new FisheyePanoGUI(this); }

int FisheyePanoMain::load_configuration() { return load_interpolated_configuration(this, config); }

void FisheyePanoMain::update_gui() {
  if (!thread || !thread->window) return;
  if (!load_configuration()) return;
  thread->window->lock_window("FisheyePanoMain::update_gui");
  static_cast<FisheyePanoGUI*>(thread->window)->update_gui();
  thread->window->unlock_window();
}

namespace {
// The per-eye float attributes, in the order they are written.
const char* const kEyeFields[] = {"FOV_%d",      "RADIUS_%d",   "CENTER_X_%d", "CENTER_Y_%d",
                                  "ROTATE_X_%d", "ROTATE_Y_%d", "ROTATE_Z_%d"};

float* eye_field(FisheyePanoConfig& c, int row, int eye) {
  float* fields[] = {c.fov, c.radius, c.center_x, c.center_y, c.rotate_x, c.rotate_y, c.rotate_z};
  return &fields[row][eye];
}
}  // namespace

// Stored projects hold the tag without a closing tag; it is written so.
void FisheyePanoMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("FISHEYEPANO");
  char name[32];
  for (int eye = 0; eye < 2; eye++) {
    snprintf(name, sizeof(name), "ENABLED_%d", eye);
    output.tag.set_property(name, config.enabled[eye]);
    for (int row = 0; row < 7; row++) {
      snprintf(name, sizeof(name), kEyeFields[row], eye);
      output.tag.set_property(name, *eye_field(config, row, eye));
    }
  }
  output.tag.set_property("FEATHER", config.feather);
  output.tag.set_property("DRAW_GUIDES", config.draw_guides);
  output.tag.set_property("MODE", config.mode);
  output.append_tag();
  output.terminate_string();
}

void FisheyePanoMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  char name[32];
  while (!input.read_tag()) {
    if (!input.tag.title_is("FISHEYEPANO")) continue;
    for (int eye = 0; eye < 2; eye++) {
      snprintf(name, sizeof(name), "ENABLED_%d", eye);
      config.enabled[eye] = input.tag.get_property(name, config.enabled[eye]);
      for (int row = 0; row < 7; row++) {
        snprintf(name, sizeof(name), kEyeFields[row], eye);
        float* field = eye_field(config, row, eye);
        *field = input.tag.get_property(name, *field);
      }
    }
    config.feather = input.tag.get_property("FEATHER", config.feather);
    config.draw_guides = input.tag.get_property("DRAW_GUIDES", config.draw_guides);
    config.mode = input.tag.get_property("MODE", config.mode);
  }
}

void FisheyePanoMain::calculate_extents() {
  VFrame* output = get_output(0);
  if (!output) return;
  const int w = output->get_w(), h = output->get_h();
  frame_w = w, frame_h = h;
  // The bands come from rotate_x and feather held to their ranges (the
  // configuration keeps what was stored), so that every band end lies in
  // the frame once wrapped.
  const float feather = hold(std::isfinite(config.feather) ? config.feather : 0, 0, 50);
  float rotate_x[2];
  for (int i = 0; i < 2; i++)
    rotate_x[i] = hold(std::isfinite(config.rotate_x[i]) ? config.rotate_x[i] : 0, 0, 100);
  feather_w = to_pixels(feather * w / 100);
  for (int i = 0; i < 2; i++) {
    input_x[i] = to_pixels(config.center_x[i] * w / 100);
    input_y[i] = to_pixels(config.center_y[i] * h / 100);
    input_radius[i] = to_pixels(config.radius[i] * (float)(h / 2) / 100);
    output_x[i] = to_pixels(rotate_x[i] * w / 100);
    output_y[i] = to_pixels(config.rotate_y[i] * h / 100);
  }
  for (int i = 0; i < 2; i++) {
    band_left[i] = output_x[i] - w / 4 - feather_w / 2;
    band_right[i] = output_x[i] + w / 4 + feather_w / 2;
    band_left_end[i] = band_right_start[i] = output_x[i];
  }
  // Eye 0's band is widened over the columns that neither band covers.
  const float d = rotate_x[0] - rotate_x[1];
  if (!(std::fabs(std::fabs(d) - 50) < 0.001f)) {
    if (d < -50) {
      band_right[0] = truncate_to_int((-49.5 - d) * w / 100 + band_right[0]);
    } else if (d < 0) {
      band_left[0] = to_pixels(band_left[0] - (d + 50) * w / 100);
    } else if (d < 50) {
      band_right[0] = truncate_to_int((50.5 - d) * w / 100 + band_right[0]);
    } else {
      band_left[0] = truncate_to_int((49.5 - d) * w / 100 + band_left[0]);
    }
  }
  for (int i = 0; i < 2; i++) {
    if (band_left[i] < 0) {
      band_left[i] += w;
      band_left_end[i] = w;
      band_right_start[i] = 0;
    }
    if (band_right[i] > w) {
      band_right[i] -= w;
      band_left_end[i] = w;
      band_right_start[i] = 0;
    }
    band_left[i] = std::clamp(band_left[i], 0, w);
    band_right[i] = std::clamp(band_right[i], 0, w);
    band_left_end[i] = std::clamp(band_left_end[i], 0, w);
    band_right_start[i] = std::clamp(band_right_start[i], 0, w);
  }
}

void FisheyePanoMain::draw_feather(int x_from, int x_to, int direction, int y) {
  VFrame* output = get_output(0);
  const int s = direction == 1 ? -1 : 1;
  const float w = (float)frame_w;
  const float y2 = (float)y + (float)s * feather_w;
  if (x_from < 0) output->draw_line(w + x_from, (float)y, w + x_to, y2);
  if (x_to > frame_w) output->draw_line(0, (float)y, (float)x_to - w, y2);
  output->draw_line((float)x_from, (float)y, (float)x_to, y2);
}

void FisheyePanoMain::draw_guides(VFrame* frame) {
  const float h = (float)frame_h;
  frame->set_pixel_color(0xffffff);
  auto circle = [&](int i) {
    const float x = (float)input_x[i], y = (float)input_y[i], r = (float)input_radius[i];
    frame->draw_oval(x - r, y - r, x + r, y + r);
  };
  auto column = [&](int x) { frame->draw_line((float)x, 0, (float)x, h); };
  if (config.enabled[0]) {
    circle(0);
    column(band_left[0]);
    column(band_right[0]);
  }
  if (config.enabled[1]) {
    circle(1);
    if (band_left[1] != band_left[0] && band_left[1] != band_right[0]) column(band_left[1]);
    if (band_right[1] != band_right[0] && band_right[1] != band_left[0]) column(band_right[1]);
    if (feather_w != 0 && frame_h + feather_w > 0) {
      // A frame of fewer than 20 rows still steps one row at a time.
      const int step = std::max(frame_h / 20, 1);
      for (int y = 0; y < frame_h + feather_w; y += step) {
        draw_feather(band_left[1], band_left[1] + feather_w, 1, y);
        draw_feather(band_right[1] - feather_w, band_right[1], 1, y);
      }
    }
  }
}

int FisheyePanoMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  if (config.mode != FISHEYE_DO_NOTHING) {
    VFrame* source = new_temp(frame->get_w(), frame->get_h(), frame->get_color_model());
    read_frame(source, 0, start_position, frame_rate, 0);
    calculate_extents();
    if (keep_map) prepare_maps();
    frame->clear_frame();
    if (!engine) engine = new FisheyePanoEngine(this);
    engine->process_packages();
  } else {
    // Nothing is projected: the frame is read into its own buffer, as a copy
    // of it read into a working frame would give it (the parameters too).
    read_frame(frame, 0, start_position, frame_rate, 0);
    calculate_extents();
  }
  if (config.draw_guides) draw_guides(frame);
  return 0;
}

// -- worker pool ------------------------------------------------------------------

FisheyePanoEngine::FisheyePanoEngine(FisheyePanoMain* plugin)
    : LoadServer(std::max(plugin->get_project_smp(), 0) + 1,
                 std::max(plugin->get_project_smp(), 0) + 1),
      plugin(plugin) {}

FisheyePanoEngine::~FisheyePanoEngine() {}

void FisheyePanoEngine::init_packages() {
  split_rows<FisheyePanoPackage>(plugin->get_input(0)->get_h());
}

LoadClient* FisheyePanoEngine::new_client() { return new FisheyePanoUnit(plugin, this); }

LoadPackage* FisheyePanoEngine::new_package() { return new FisheyePanoPackage; }

FisheyePanoUnit::FisheyePanoUnit(FisheyePanoMain* plugin, FisheyePanoEngine* server)
    : LoadClient(server), plugin(plugin) {}

FisheyePanoUnit::~FisheyePanoUnit() {}

void FisheyePanoUnit::process_package(LoadPackage* package) {
  auto* p = static_cast<FisheyePanoPackage*>(package);
  if (plugin->config.mode == FISHEYE_EQUIRECT) process_equirect(p);
  else if (plugin->config.mode == FISHEYE_ALIGN) process_align(p);
}

void FisheyePanoMain::build_weights(int eye, int mode, std::vector<float>& weights) const {
  const int w = frame_w;
  weights.assign((size_t)std::max(w, 0), 0.0f);
  float c = 1;
  if (mode == FISHEYE_ALIGN && eye == 1 && config.enabled[0]) c = 0.5f;
  auto put = [&](int x, float value) {
    if (x >= 0 && x < w) weights[(size_t)x] = value;
  };
  for (int x = band_left[eye]; x < band_left_end[eye]; x++) put(x, c);
  for (int x = band_right_start[eye]; x < band_right[eye]; x++) put(x, c);
  const int f = feather_w;
  if (mode == FISHEYE_EQUIRECT && eye == 1 && f > 0) {
    const int left = band_left[1], right = band_right[1];
    for (int x = left; x < left + f; x++) put(x >= w ? x - w : x, (float)(x - left) / (float)f);
    for (int x = right - f; x < right; x++) put(x < 0 ? x + w : x, (float)(right - x) / (float)f);
  }
}

void FisheyePanoUnit::build_weights(int eye, int mode) { plugin->build_weights(eye, mode, weights); }

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;

// The constants of one eye's projection for a frame, and the position in
// the input that an output pixel looks at: every form reckons it here.
struct EyeProjection {
  float fov_rad, rz_rad, half_h, ox, oy, cx, cy;

  EyeProjection(const FisheyePanoMain* m, int eye)
      : fov_rad((float)(m->config.fov[eye] * kPi * 2 / 360)),
        rz_rad((float)(m->config.rotate_z[eye] * kPi * 2 / 360)),
        half_h((float)(m->frame_h / 2)),
        ox((float)m->output_x[eye]),
        oy((float)m->output_y[eye]),
        cx((float)m->input_x[eye]),
        cy((float)m->input_y[eye]) {}

  // The longitude of output column x and the latitude of output row y.
  float lambda(int x) const { return (float)((((float)x - ox) / half_h) * kHalfPi); }
  float phi(int y) const { return (float)((((float)y - oy) / half_h) * kHalfPi); }

  // The source of the pixel of a row and a column, from the sine and cosine
  // of the row's latitude and of the column's longitude.
  void source(float sin_phi, float cos_phi, float sin_lambda, float cos_lambda, float& sx,
              float& sy) const {
    const float X = cos_phi * sin_lambda, Y = sin_phi, Z = cos_lambda * cos_phi;
    const float theta = std::atan2(Y, X) - rz_rad;
    const float alpha = std::atan2(std::hypot(X, Y), Z);
    const float r = (half_h + half_h) * alpha / fov_rad;
    sx = std::cos(theta) * r + cx;
    sy = r * std::sin(theta) + cy;
  }
};

// The input sampled at (sx, sy), bilinearly (linear) or at the nearest
// pixel, blended with weight wt over the output pixel d; a position whose
// 2 x 2 neighbourhood leaves the input (or that is no number) leaves d as
// it is.
template <class M, bool linear>
inline void blend_sample(const VFrame* in, typename M::type* d, float sx, float sy, float wt,
                         float last_x, float last_y) {
  using T = typename M::type;
  constexpr int N = M::components;
  if (!(sx >= 0 && sx < last_x && sy >= 0 && sy < last_y)) return;
  float v[N];
  if constexpr (linear) {
    const int x0 = (int)sx, y0 = (int)sy;
    const float fx = sx - (float)x0, fy = sy - (float)y0;
    const T* a = (const T*)in->get_row(y0) + (size_t)x0 * N;
    const T* b = (const T*)in->get_row(y0 + 1) + (size_t)x0 * N;
    for (int c = 0; c < N; c++)
      v[c] = (float)a[c] * (1 - fx) * (1 - fy) + (float)b[c] * (1 - fx) * fy +
             (float)a[N + c] * fx * (1 - fy) + (float)b[N + c] * fx * fy;
  } else {
    const T* a = (const T*)in->get_row((int)sy) + (size_t)(int)sx * N;
    for (int c = 0; c < N; c++) v[c] = (float)a[c];
  }
  for (int c = 0; c < N; c++) {
    const float blended = (float)d[c] * (1 - wt) + v[c] * wt;
    if constexpr (M::is_float) d[c] = blended;
    else d[c] = (T)blended;  // truncated; a mix of two 8-bit values stays in range
  }
}

// One eye over the rows of a package, every position reckoned afresh (the
// reference of the kept maps): the projection of every output pixel whose
// column has a weight, sampled bilinearly (linear) or at the nearest pixel,
// blended over what the output holds.
template <class M, bool linear>
void project_rows(FisheyePanoMain* m, int eye, const std::vector<float>& weights,
                  std::vector<float>& sin_lambda, std::vector<float>& cos_lambda, int row1, int row2) {
  using T = typename M::type;
  constexpr int N = M::components;
  const VFrame* in = m->get_temp();
  VFrame* out = m->get_output(0);
  const int w = m->frame_w, h = m->frame_h;
  if (w < 2 || h < 2 || !in || in->get_w() != w || in->get_h() != h) return;
  const EyeProjection p(m, eye);
  const float last_x = (float)(w - 1), last_y = (float)(h - 1);
  sin_lambda.resize((size_t)w);
  cos_lambda.resize((size_t)w);
  for (int x = 0; x < w; x++) {
    if (!(weights[(size_t)x] > 0)) continue;
    const float lambda = p.lambda(x);
    sin_lambda[(size_t)x] = std::sin(lambda);
    cos_lambda[(size_t)x] = std::cos(lambda);
  }
  for (int y = row1; y < row2; y++) {
    T* row = (T*)out->get_row(y);
    const float phi = p.phi(y);
    const float sin_phi = std::sin(phi), cos_phi = std::cos(phi);
    for (int x = 0; x < w; x++) {
      const float wt = weights[(size_t)x];
      if (!(wt > 0)) continue;
      float sx, sy;
      p.source(sin_phi, cos_phi, sin_lambda[(size_t)x], cos_lambda[(size_t)x], sx, sy);
      blend_sample<M, linear>(in, row + (size_t)x * N, sx, sy, wt, last_x, last_y);
    }
  }
}

// -- the kept maps ------------------------------------------------------------------

// Two floats are the same setting when their bits are (no number included).
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Calls f(start, end) for every run of columns whose weight is above 0.
template <class F>
void for_each_run(const std::vector<float>& weights, F f) {
  const int w = (int)weights.size();
  int x = 0;
  while (x < w) {
    while (x < w && !(weights[(size_t)x] > 0)) x++;
    if (x == w) break;
    const int start = x;
    while (x < w && weights[(size_t)x] > 0) x++;
    f(start, x);
  }
}

// Makes the positions of row y of an eye's map.
void make_map_row(FisheyeEyeMap& map, const EyeProjection& p, int y) {
  float* xs = map.positions.data() + (size_t)2 * map.columns * y;
  float* ys = xs + map.columns;
  const float phi = p.phi(y);
  const float sin_phi = std::sin(phi), cos_phi = std::cos(phi);
  for (int k = 0; k < map.columns; k++)
    p.source(sin_phi, cos_phi, map.sin_lambda[(size_t)k], map.cos_lambda[(size_t)k], xs[k], ys[k]);
  map.made[(size_t)y] = 1;
}

// One row of an eye from its map, pixel by pixel.
template <class M, bool linear>
void sample_map_row(const VFrame* in, typename M::type* row, const FisheyeEyeMap& map,
                    const float* xs, const float* ys, const float* weights, float last_x,
                    float last_y) {
  constexpr int N = M::components;
  int k = 0;
  for (size_t r = 0; r + 1 < map.runs.size(); r += 2)
    for (int x = map.runs[r]; x < map.runs[r + 1]; x++, k++)
      blend_sample<M, linear>(in, row + (size_t)x * N, xs[k], ys[k], weights[x], last_x, last_y);
}

#ifdef NRV_HAVE_AVX2_PATHS
// Eight consecutive 8-bit pixels of N components, one 32-bit lane each
// (component c in byte c, the bytes past N zero), and back.
template <int N>
NRV_AVX2 inline __m256i load_byte_pixels8(const uint8_t* p) {
  if constexpr (N == 4) {
    return _mm256_loadu_si256((const __m256i*)p);
  } else {
    // Bytes 0 .. 15 in the low half, 8 .. 23 in the high half: pixels 0 .. 3
    // start at bytes 0, 3, 6, 9 of the one and pixels 4 .. 7 at 4, 7, 10,
    // 13 of the other.
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)p)),
        _mm_loadu_si128((const __m128i*)(p + 8)), 1);
    const __m256i spread =
        _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4, 5, 6, -1, 7, 8,
                         9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    return _mm256_shuffle_epi8(v, spread);
  }
}

template <int N>
NRV_AVX2 inline void store_byte_pixels8(uint8_t* p, __m256i v) {
  if constexpr (N == 4) {
    _mm256_storeu_si256((__m256i*)p, v);
  } else {
    // Each half's four pixels into its first 12 bytes, then the halves'
    // twelve together: 24 bytes, written as 16 and 8.
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pack),
                                                       _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm_storeu_si128((__m128i*)p, _mm256_castsi256_si128(packed));
    _mm_storel_epi64((__m128i*)(p + 16), _mm256_extracti128_si256(packed, 1));
  }
}

// Component c of eight 8-bit pixels in lanes, as floats.
NRV_AVX2 inline __m256 byte_component(__m256i pixels, int c) {
  return _mm256_cvtepi32_ps(
      _mm256_and_si256(_mm256_srli_epi32(pixels, 8 * c), _mm256_set1_epi32(0xff)));
}

// The 4 x 4 transpose in each half of four registers: lane l of the halves
// of r[0 .. 3] (the components of two pixels each) becomes register l.
NRV_AVX2 inline void transpose_halves(__m256* r) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpacklo_ps(r[2], r[3]);
  const __m256 t2 = _mm256_unpackhi_ps(r[0], r[1]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  r[0] = _mm256_shuffle_ps(t0, t1, 0x44);
  r[1] = _mm256_shuffle_ps(t0, t1, 0xee);
  r[2] = _mm256_shuffle_ps(t2, t3, 0x44);
  r[3] = _mm256_shuffle_ps(t2, t3, 0xee);
}

// The four floats at p and at q as one register, p's in the low half.
NRV_AVX2 inline __m256 float_quads(const float* p, const float* q) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(q), 1);
}

// Eight consecutive float pixels of N components as N registers of eight
// lanes, and back; nothing past the eighth pixel is read or written.
template <int N>
NRV_AVX2 inline void load_float_pixels8(const float* p, __m256* c) {
  __m256 r[4];
  for (int l = 0; l < 3; l++) r[l] = float_quads(p + N * l, p + N * (l + 4));
  if constexpr (N == 4) {
    r[3] = float_quads(p + 12, p + 28);
  } else {
    // The last pixel as the four floats ending with it, moved down one.
    const __m128 last = _mm_loadu_ps(p + 20);
    r[3] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 9)),
                                _mm_shuffle_ps(last, last, _MM_SHUFFLE(3, 3, 2, 1)), 1);
  }
  transpose_halves(r);
  for (int k = 0; k < N; k++) c[k] = r[k];
}

template <int N>
NRV_AVX2 inline void store_float_pixels8(float* p, const __m256* c) {
  __m256 r[4] = {c[0], c[1], c[2], N == 4 ? c[3] : c[2]};
  transpose_halves(r);
  if constexpr (N == 4) {
    for (int l = 0; l < 4; l++) {
      _mm_storeu_ps(p + 4 * l, _mm256_castps256_ps128(r[l]));
      _mm_storeu_ps(p + 4 * (l + 4), _mm256_extractf128_ps(r[l], 1));
    }
  } else {
    // Each pixel written as four floats, in order, the fourth overwritten
    // by the next pixel; the last one as two and one.
    for (int l = 0; l < 4; l++) _mm_storeu_ps(p + 3 * l, _mm256_castps256_ps128(r[l]));
    for (int l = 0; l < 3; l++) _mm_storeu_ps(p + 3 * (l + 4), _mm256_extractf128_ps(r[l], 1));
    const __m128 last = _mm256_extractf128_ps(r[3], 1);
    _mm_storel_pi((__m64*)(p + 21), last);
    _mm_store_ss(p + 23, _mm_movehl_ps(last, last));
  }
}

// A 64-bit word from any address.
inline long long word_at(const unsigned char* p) {
  long long v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// blend_sample on eight consecutive output pixels d, from eight map
// positions and weights: the same operations in the same order, bit for
// bit.  The taps are read lane by lane at 32-bit byte offsets from base,
// the input's first row (the caller checks that the frame fits): loads
// and shuffles take less time than gathers of as many values.
template <class M, bool linear>
NRV_AVX2 inline void blend_samples8(const VFrame* in, const unsigned char* base, int bpl,
                                    typename M::type* d, const float* xs, const float* ys,
                                    const float* weights, __m256 last_x, __m256 last_y) {
  using T = typename M::type;
  constexpr int N = M::components;
  constexpr int PS = (int)sizeof(T) * N;
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 sx = _mm256_loadu_ps(xs), sy = _mm256_loadu_ps(ys);
  const __m256 okf =
      _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(sx, zero, _CMP_GE_OQ),
                                  _mm256_cmp_ps(sx, last_x, _CMP_LT_OQ)),
                    _mm256_and_ps(_mm256_cmp_ps(sy, zero, _CMP_GE_OQ),
                                  _mm256_cmp_ps(sy, last_y, _CMP_LT_OQ)));
  if (!_mm256_movemask_ps(okf)) return;
  const __m256i ok = _mm256_castps_si256(okf);
  // Inside, the truncation is the scalar (int) cast; outside, offset 0.
  const __m256i ix = _mm256_and_si256(ok, _mm256_cvttps_epi32(sx));
  const __m256i iy = _mm256_and_si256(ok, _mm256_cvttps_epi32(sy));
  __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(iy, _mm256_set1_epi32(bpl)),
                                _mm256_mullo_epi32(ix, _mm256_set1_epi32(PS)));
  if constexpr (!M::is_float && N == 3) {
    // A pair of 3-byte pixels is read as the word that ends with it, from
    // two bytes before it; a tap at the frame's first byte has none before
    // it, and its eight pixels go pixel by pixel.
    if (_mm256_movemask_ps(
            _mm256_castsi256_ps(_mm256_and_si256(ok, _mm256_cmpgt_epi32(_mm256_set1_epi32(2), at))))) {
      for (int l = 0; l < 8; l++)
        blend_sample<M, linear>(in, d + l * N, xs[l], ys[l], weights[l], _mm256_cvtss_f32(last_x),
                                _mm256_cvtss_f32(last_y));
      return;
    }
    at = _mm256_and_si256(ok, _mm256_sub_epi32(at, _mm256_set1_epi32(2)));
  }
  alignas(32) int offsets[8];
  _mm256_store_si256((__m256i*)offsets, at);
  const __m256 wt = _mm256_loadu_ps(weights), keep = _mm256_sub_ps(one, wt);
  __m256 fx = zero, fy = zero, gx = one, gy = one;
  if constexpr (linear) {
    fx = _mm256_sub_ps(sx, _mm256_cvtepi32_ps(ix));
    fy = _mm256_sub_ps(sy, _mm256_cvtepi32_ps(iy));
    gx = _mm256_sub_ps(one, fx);
    gy = _mm256_sub_ps(one, fy);
  }
  // The bilinear mix of the four taps' component, in the scalar order.
  auto mix = [&](__m256 a, __m256 b, __m256 a1, __m256 b1) NRV_AVX2 {
    const __m256 t0 = _mm256_mul_ps(_mm256_mul_ps(a, gx), gy);
    const __m256 t1 = _mm256_mul_ps(_mm256_mul_ps(b, gx), fy);
    const __m256 t2 = _mm256_mul_ps(_mm256_mul_ps(a1, fx), gy);
    const __m256 t3 = _mm256_mul_ps(_mm256_mul_ps(b1, fx), fy);
    return _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(t0, t1), t2), t3);
  };
  if constexpr (!M::is_float) {
    // Each lane's pair of pixels in a 64-bit word, lanes 0, 1, 4, 5 in one
    // register and 2, 3, 6, 7 in the other, so that one shuffle of the two
    // takes the eight left pixels (the low words) in order, another the
    // right ones.
    auto pairs = [&](const unsigned char* from, __m256i& left, __m256i& right) NRV_AVX2 {
      auto two = [&](int l) NRV_AVX2 {
        return _mm_set_epi64x(word_at(from + offsets[l + 1]), word_at(from + offsets[l]));
      };
      __m256i p0 = _mm256_inserti128_si256(_mm256_castsi128_si256(two(0)), two(4), 1);
      __m256i p1 = _mm256_inserti128_si256(_mm256_castsi128_si256(two(2)), two(6), 1);
      if constexpr (N == 3) {
        p0 = _mm256_srli_epi64(p0, 16);
        p1 = _mm256_srli_epi64(p1, 16);
      }
      const int shift = 8 * N;
      left = _mm256_castps_si256(
          _mm256_shuffle_ps(_mm256_castsi256_ps(p0), _mm256_castsi256_ps(p1), 0x88));
      right = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(_mm256_srli_epi64(p0, shift)),
                                                    _mm256_castsi256_ps(_mm256_srli_epi64(p1, shift)),
                                                    0x88));
    };
    __m256i a, a1, b, b1;
    pairs(base, a, a1);
    if constexpr (linear) pairs(base + bpl, b, b1);
    const __m256i own = load_byte_pixels8<N>(d);
    __m256i result = _mm256_setzero_si256();
    #pragma GCC unroll 4
    for (int c = 0; c < N; c++) {
      __m256 v;
      if constexpr (linear)
        v = mix(byte_component(a, c), byte_component(b, c), byte_component(a1, c),
                byte_component(b1, c));
      else
        v = byte_component(a, c);
      const __m256 blended =
          _mm256_add_ps(_mm256_mul_ps(byte_component(own, c), keep), _mm256_mul_ps(v, wt));
      result = _mm256_or_si256(result, _mm256_slli_epi32(_mm256_cvttps_epi32(blended), 8 * c));
    }
    store_byte_pixels8<N>(d, _mm256_blendv_epi8(own, result, ok));
  } else {
    // Each lane's pixel as four floats: for 3 components the right pixel of
    // a pair as the four floats that end with it (its components in 1 .. 3).
    auto taps = [&](const unsigned char* from, __m256* c) NRV_AVX2 {
      for (int l = 0; l < 4; l++)
        c[l] = float_quads((const float*)(from + offsets[l]), (const float*)(from + offsets[l + 4]));
      transpose_halves(c);
    };
    constexpr int right = N == 3 ? 8 : 16, first = N == 3 ? 1 : 0;
    __m256 a[4], a1[4], b[4], b1[4];
    taps(base, a);
    if constexpr (linear) {
      taps(base + right, a1);
      taps(base + bpl, b);
      taps(base + bpl + right, b1);
    }
    __m256 own[N];
    load_float_pixels8<N>(d, own);
    #pragma GCC unroll 4
    for (int c = 0; c < N; c++) {
      __m256 v;
      if constexpr (linear) v = mix(a[c], b[c], a1[first + c], b1[first + c]);
      else v = a[c];
      const __m256 blended = _mm256_add_ps(_mm256_mul_ps(own[c], keep), _mm256_mul_ps(v, wt));
      own[c] = _mm256_blendv_ps(own[c], blended, okf);
    }
    store_float_pixels8<N>(d, own);
  }
}

// sample_map_row eight pixels a step, the rest of each run pixel by pixel.
template <class M, bool linear>
NRV_AVX2 void sample_map_row8(const VFrame* in, typename M::type* row, const FisheyeEyeMap& map,
                              const float* xs, const float* ys, const float* weights,
                              float last_x, float last_y) {
  constexpr int N = M::components;
  const unsigned char* base = in->get_row(0);
  const int bpl = (int)in->get_bytes_per_line();
  const __m256 lx = _mm256_set1_ps(last_x), ly = _mm256_set1_ps(last_y);
  int k = 0;
  for (size_t r = 0; r + 1 < map.runs.size(); r += 2) {
    int x = map.runs[r];
    const int end = map.runs[r + 1];
    for (; x + 8 <= end; x += 8, k += 8)
      blend_samples8<M, linear>(in, base, bpl, row + (size_t)x * N, xs + k, ys + k, weights + x,
                                lx, ly);
    for (; x < end; x++, k++)
      blend_sample<M, linear>(in, row + (size_t)x * N, xs[k], ys[k], weights[x], last_x, last_y);
  }
}
#endif

// Whether 32-bit byte offsets from the first row reach every pixel of a frame:
// its rows evenly spaced from the first, all of it within 2^31 bytes.
bool offsets_reach(const VFrame* in) {
  const int h = in->get_h();
  const long bpl = in->get_bytes_per_line();
  return bpl > 0 && bpl * h < (1l << 31) && in->get_row(h - 1) == in->get_row(0) + bpl * (h - 1);
}

// One eye over the rows of a package from its kept map, making the rows of
// the map the package draws that are not made yet.
template <class M, bool linear>
void map_rows(FisheyePanoMain* m, int eye, int row1, int row2) {
  using T = typename M::type;
  const VFrame* in = m->get_temp();
  VFrame* out = m->get_output(0);
  const int w = m->frame_w, h = m->frame_h;
  if (w < 2 || h < 2 || !in || in->get_w() != w || in->get_h() != h) return;
  FisheyeEyeMap& map = m->maps[eye];
  if (map.w != w || map.h != h || m->eye_weights[eye].size() != (size_t)w) return;
  const EyeProjection p(m, eye);
  const float last_x = (float)(w - 1), last_y = (float)(h - 1);
  const float* weights = m->eye_weights[eye].data();
  bool eight = false;
#ifdef NRV_HAVE_AVX2_PATHS
  eight = m->tier >= VectorTier::Avx2 && avx2_usable() && offsets_reach(in);
#endif
  for (int y = std::max(row1, 0); y < std::min(row2, h); y++) {
    if (!map.made[(size_t)y]) make_map_row(map, p, y);
    const float* xs = map.positions.data() + (size_t)2 * map.columns * y;
    const float* ys = xs + map.columns;
    T* row = (T*)out->get_row(y);
#ifdef NRV_HAVE_AVX2_PATHS
    if (eight) {
      sample_map_row8<M, linear>(in, row, map, xs, ys, weights, last_x, last_y);
      continue;
    }
#endif
    sample_map_row<M, linear>(in, row, map, xs, ys, weights, last_x, last_y);
  }
}

constexpr ModelSet kProjected = ModelSet::Rgb8 | ModelSet::Yuv8 | ModelSet::RgbFloat;

template <bool linear>
void project_eye(FisheyePanoMain* m, int eye, FisheyePanoUnit* unit, int row1, int row2) {
  VFrame* input = m->get_input(0);
  if (!input) return;
  cmodel_dispatch<kProjected>(input->get_color_model(), [&](auto model) {
    if (m->keep_map)
      map_rows<decltype(model), linear>(m, eye, row1, row2);
    else
      project_rows<decltype(model), linear>(m, eye, unit->weights, unit->sin_lambda,
                                            unit->cos_lambda, row1, row2);
  });
}

}  // namespace

void FisheyePanoMain::prepare_maps() {
  const int w = frame_w, h = frame_h;
  for (int eye = 0; eye < 2; eye++) {
    if (!config.enabled[eye]) continue;
    std::vector<float>& weights = eye_weights[eye];
    build_weights(eye, config.mode, weights);
    FisheyeEyeMap& map = maps[eye];
    bool same = map.w == w && map.h == h && same_bits(map.fov, config.fov[eye]) &&
                same_bits(map.rotate_z, config.rotate_z[eye]) && map.output_x == output_x[eye] &&
                map.output_y == output_y[eye] && map.input_x == input_x[eye] &&
                map.input_y == input_y[eye];
    size_t at = 0;
    for_each_run(weights, [&](int start, int end) {
      same = same && at + 1 < map.runs.size() && map.runs[at] == start && map.runs[at + 1] == end;
      at += 2;
    });
    if (same && at == map.runs.size()) continue;
    map.generation++;
    if (map.w != w || map.h != h) {
      // Room for every column of the size, so that settings do not regrow it.
      const size_t most = (size_t)std::max(w, 0) * (size_t)std::max(h, 0) * 2;
      if (map.positions.capacity() < most) {
        map.positions.clear();
        map.positions.shrink_to_fit();
        map.positions.reserve(most);
      }
      map.sin_lambda.reserve((size_t)std::max(w, 0));
      map.cos_lambda.reserve((size_t)std::max(w, 0));
      map.runs.reserve(8);
    }
    map.w = w, map.h = h;
    map.fov = config.fov[eye], map.rotate_z = config.rotate_z[eye];
    map.output_x = output_x[eye], map.output_y = output_y[eye];
    map.input_x = input_x[eye], map.input_y = input_y[eye];
    map.runs.clear();
    map.columns = 0;
    for_each_run(weights, [&](int start, int end) {
      map.runs.push_back(start);
      map.runs.push_back(end);
      map.columns += end - start;
    });
    map.sin_lambda.resize((size_t)map.columns);
    map.cos_lambda.resize((size_t)map.columns);
    const EyeProjection p(this, eye);
    size_t k = 0;
    for (size_t r = 0; r + 1 < map.runs.size(); r += 2)
      for (int x = map.runs[r]; x < map.runs[r + 1]; x++, k++) {
        const float lambda = p.lambda(x);
        map.sin_lambda[k] = std::sin(lambda);
        map.cos_lambda[k] = std::cos(lambda);
      }
    map.positions.resize((size_t)map.columns * 2 * (size_t)std::max(h, 0));
    map.made.assign((size_t)std::max(h, 0), 0);
  }
}

void FisheyePanoUnit::process_equirect(FisheyePanoPackage* package) {
  for (int eye = 0; eye < 2; eye++) {
    if (!plugin->config.enabled[eye]) continue;
    if (!plugin->keep_map) build_weights(eye, FISHEYE_EQUIRECT);
    project_eye<true>(plugin, eye, this, package->row1, package->row2);
  }
}

void FisheyePanoUnit::process_align(FisheyePanoPackage* package) {
  for (int eye = 0; eye < 2; eye++) {
    if (!plugin->config.enabled[eye]) continue;
    if (!plugin->keep_map) build_weights(eye, FISHEYE_ALIGN);
    project_eye<false>(plugin, eye, this, package->row1, package->row2);
  }
}

// -- the window -------------------------------------------------------------------

namespace {
int theme_margin(FisheyePanoMain* client) {
  KT_Theme* theme = client->get_theme();
  return theme ? theme->widget_margin : 10;
}

int slider_width(FisheyePanoGUI* gui) {
  const double xs = KT_WindowBase::get_resources()->x_scale;
  const int m = theme_margin(gui->client);
  return std::max(truncate_to_int((double)(gui->get_w() / 2) - 3 * xs * m - 100 * xs), 1);
}
}  // namespace

FisheyePanoGUI::FisheyePanoGUI(FisheyePanoMain* client)
    : PluginClientWindow(client, kt_xs(640), kt_ys(600), kt_xs(640), kt_ys(600), 0),
      client(client) {}

int FisheyePanoGUI::create_objects() {
  const int m = theme_margin(client);
  const int W = get_w();
  struct Row {
    const char* label;
    float min, max;
  };
  static const Row rows[ROWS] = {{"FOV:", 1, 359},      {"Radius:", 1, 150},
                                 {"Input X:", 0, 100},  {"Input Y:", 0, 100},
                                 {"Output X:", 0, 100}, {"Output Y:", 0, 100},
                                 {"Rotate:", -180, 180}};
  int bottom = m;
  for (int eye = 0; eye < 2; eye++) {
    const int x = eye ? W / 2 + m / 2 : m;
    int y = m;
    KT_Title* title =
        add_tool(new KT_Title(x, y, eye ? _("Right Eye") : _("Left Eye"), SMALLFONT));
    y += title->get_h() + m;
    enabled[eye] = add_tool(new FisheyePanoToggle(client, &client->config.enabled[eye], x, y,
                                                  _("Enabled")));
    y += enabled[eye]->get_h() + m;
    for (int row = 0; row < ROWS; row++) {
      title = add_tool(new KT_Title(x, y, _(rows[row].label), MEDIUMFONT));
      y += title->get_h() + m;
      float* field = eye_field(client->config, row, eye);
      FisheyePanoSlider* slider = add_tool(
          new FisheyePanoSlider(client, this, nullptr, field, x, y, rows[row].min, rows[row].max));
      slider->set_precision(0.1f);
      FisheyePanoText* text =
          add_tool(new FisheyePanoText(client, this, slider, field, x + slider->get_w() + m, y));
      slider->text = text;
      sliders[row][eye] = slider;
      texts[row][eye] = text;
      y += text->get_h() + m;
    }
    bottom = y;
  }
  int y = bottom;
  KT_Title* title = add_tool(new KT_Title(m, y, _("Feather:"), MEDIUMFONT));
  y += title->get_h() + m;
  feather_slider =
      add_tool(new FisheyePanoSlider(client, this, nullptr, &client->config.feather, m, y, 0, 100));
  feather_slider->set_precision(0.1f);
  feather_text = add_tool(new FisheyePanoText(client, this, feather_slider, &client->config.feather,
                                              m + feather_slider->get_w() + m, y));
  feather_slider->text = feather_text;
  y += feather_text->get_h() + m;
  draw_guides = add_tool(
      new FisheyePanoToggle(client, &client->config.draw_guides, m, y, _("Draw guides")));
  y += draw_guides->get_h() + m;
  title = add_tool(new KT_Title(m, y, _("Mode:"), MEDIUMFONT));
  mode = add_tool(new FisheyePanoMode(client, this, m + title->get_w() + m, y));
  mode->create_objects();
  show_window(1);
  flush();
  return 0;
}

void FisheyePanoGUI::update_gui() {
  FisheyePanoConfig& c = client->config;
  for (int eye = 0; eye < 2; eye++) {
    enabled[eye]->update(c.enabled[eye], 1);
    for (int row = 0; row < ROWS; row++) {
      const float value = *eye_field(c, row, eye);
      sliders[row][eye]->update(value);
      texts[row][eye]->update(value);
    }
  }
  feather_slider->update(c.feather);
  feather_text->update(c.feather);
  mode->update(c.mode);
  draw_guides->update(c.draw_guides, 1);
}

FisheyePanoSlider::FisheyePanoSlider(FisheyePanoMain* client, FisheyePanoGUI* gui,
                                     FisheyePanoText* text, float* field, int x, int y, float min,
                                     float max)
    : KT_FSlider(x, y, 0, slider_width(gui), slider_width(gui), min, max, *field, 0, nullptr),
      gui(gui),
      client(client),
      text(text),
      field(field) {}

int FisheyePanoSlider::handle_event() {
  *field = get_value();
  if (text) text->update(*field);
  client->send_configure_change();
  return 1;
}

FisheyePanoText::FisheyePanoText(FisheyePanoMain* client, FisheyePanoGUI* gui,
                                 FisheyePanoSlider* slider, float* field, int x, int y)
    : KT_TextBox(x, y, kt_xs(100), 1, *field, 1, MEDIUMFONT, 4),
      gui(gui),
      client(client),
      slider(slider),
      field(field) {}

int FisheyePanoText::handle_event() {
  *field = (float)strtod(get_text(), nullptr);
  if (slider) slider->update(*field);
  client->send_configure_change();
  return 1;
}

FisheyePanoToggle::FisheyePanoToggle(FisheyePanoMain* client, int* field, int x, int y,
                                     const char* text)
    : KT_CheckBox(x, y, *field, text, MEDIUMFONT, -1), client(client), field(field) {}

int FisheyePanoToggle::handle_event() {
  *field = get_value() ? 1 : 0;
  client->send_configure_change();
  return 1;
}

FisheyePanoMode::FisheyePanoMode(FisheyePanoMain* client, FisheyePanoGUI* gui, int x, int y)
    : KT_PopupMenu(x, y, calculate_w(gui), "", 1, nullptr, -1), client(client), gui(gui) {}

int FisheyePanoMode::create_objects() {
  for (int k = 0; k < 3; k++) add_item(new KT_MenuItem(to_text(k), "", 0));
  update(client->config.mode);
  return 0;
}

int FisheyePanoMode::handle_event() {
  client->config.mode = from_text(get_text());
  client->send_configure_change();
  return 1;
}

const char* FisheyePanoMode::to_text(int mode) {
  switch (mode) {
    case FISHEYE_DO_NOTHING: return "Do nothing";
    case FISHEYE_ALIGN: return "Align only";
  }
  return "Equirectangular";
}

int FisheyePanoMode::from_text(const char* text) {
  for (int k = 0; k < 3; k++)
    if (text && !strcmp(text, to_text(k))) return k;
  return FISHEYE_EQUIRECT;
}

void FisheyePanoMode::update(int mode) { set_text(to_text(mode)); }

int FisheyePanoMode::calculate_w(FisheyePanoGUI* gui) {
  (void)gui;
  int w = 0;
  for (int k = 0; k < 3; k++)
    w = std::max(w, KT_WindowBase::get_text_width(MEDIUMFONT, to_text(k)));
  return truncate_to_int(w + 50 * KT_WindowBase::get_resources()->x_scale);
}
