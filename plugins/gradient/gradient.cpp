#include "gradient.h"

#include "colormodels.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "language.h"
#include "theme.h"
#include "vectorforms.h"
#include "vframe.h"
#include "yuv.h"
#include "yuvvector512.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// -- configuration --------------------------------------------------------------

GradientConfig::GradientConfig() { reset(); }

void GradientConfig::reset() {
  shape = LINEAR;
  rate = RATE_LINEAR;
  center_x = 50;
  center_y = 50;
  angle = 0;
  in_radius = 0;
  out_radius = 100;
  in_r = in_g = in_b = in_a = 255;
  out_r = out_g = out_b = out_a = 0;
}

// The keyframe attributes in the order they are written.  Colour components
// beyond a byte cannot be drawn: read ones are held to 0..255.
static const KeyframeFields<GradientConfig>& config_fields() {
  using C = GradientConfig;
  const KeyframeMix mix = KeyframeMix::truncated;
  static const KeyframeFields<C> fields(KeyframeCompare::near,
                                        {{"ANGLE", &C::angle, mix},
                                         {"IN_RADIUS", &C::in_radius, mix},
                                         {"OUT_RADIUS", &C::out_radius, mix},
                                         {"IN_R", &C::in_r, mix, 0, 255},
                                         {"IN_G", &C::in_g, mix, 0, 255},
                                         {"IN_B", &C::in_b, mix, 0, 255},
                                         {"IN_A", &C::in_a, mix, 0, 255},
                                         {"OUT_R", &C::out_r, mix, 0, 255},
                                         {"OUT_G", &C::out_g, mix, 0, 255},
                                         {"OUT_B", &C::out_b, mix, 0, 255},
                                         {"OUT_A", &C::out_a, mix, 0, 255},
                                         {"SHAPE", &C::shape, KeyframeMix::earlier},
                                         {"RATE", &C::rate, KeyframeMix::earlier},
                                         {"CENTER_X", &C::center_x, KeyframeMix::linear},
                                         {"CENTER_Y", &C::center_y, KeyframeMix::linear}});
  return fields;
}

void GradientConfig::copy_from(GradientConfig& that) { config_fields().copy(*this, that); }

// Whether every field of a has the bits of b's: then both draw alike.
static bool same_bits(const GradientConfig& a, const GradientConfig& b) {
  using Field = KeyframeField<GradientConfig>;
  for (const Field& f : config_fields().get_fields()) {
    switch (f.type) {
      case Field::FLOAT:
        if (memcmp(&(a.*f.member.f), &(b.*f.member.f), sizeof(float))) return false;
        break;
      case Field::DOUBLE:
        if (memcmp(&(a.*f.member.d), &(b.*f.member.d), sizeof(double))) return false;
        break;
      case Field::INT:
        if (a.*f.member.i != b.*f.member.i) return false;
        break;
      case Field::BOOL:
        if (a.*f.member.b != b.*f.member.b) return false;
        break;
    }
  }
  return true;
}

int GradientConfig::equivalent(GradientConfig& that) {
  return config_fields().equivalent(*this, that);
}

void GradientConfig::interpolate(GradientConfig& prev, GradientConfig& next, int64 prev_position,
                                 int64 next_position, int64 current_position) {
  config_fields().interpolate(*this, prev, next, prev_position, next_position, current_position);
}

int GradientConfig::get_in_color() { return (in_r << 16) | (in_g << 8) | in_b; }
int GradientConfig::get_out_color() { return (out_r << 16) | (out_g << 8) | out_b; }

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new GradientMain(server);
}

GradientMain::GradientMain(PluginServer* server)
    : PluginVClient(server),
      table_dirty(1),
      overlay_engine(nullptr),
      gradient_frame(nullptr),
      input(nullptr),
      output(nullptr),
      engine(nullptr),
      diagonal(0),
      ramp_table(nullptr),
      ramp_table_bytes(0) {}

GradientMain::~GradientMain() {
  delete[] ramp_table;
  delete gradient_frame;
  delete engine;
  delete overlay_engine;
}

int GradientMain::is_realtime() { return 1; }
int GradientMain::is_synthesis() { return 1; }
const char* GradientMain::plugin_title() { return "Gradient"; }
PluginClientWindow* GradientMain::new_window() { return new GradientWindow(this); }

int GradientMain::load_configuration() { return load_interpolated_configuration(this, config); }

void GradientMain::update_gui() {
  load_configuration();
  if (!thread || !thread->window) return;
  thread->window->lock_window("GradientMain::update_gui");
  refresh_legacy_gui();
  thread->window->unlock_window();
}

void GradientMain::refresh_legacy_gui() {
  if (!thread || !thread->window) return;
  GradientWindow* window = static_cast<GradientWindow*>(thread->window);
  window->update_gui();
  window->flush();
}

void GradientMain::save_data(KeyFrame* keyframe) {
  config_fields().save(keyframe, "GRADIENT", config);
}

void GradientMain::read_data(KeyFrame* keyframe) {
  config_fields().load(keyframe, "GRADIENT", config);
}

static int clamp_component(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// -- parameter surface ---------------------------------------------------------------

const char* gradient_gettext(const char* text) { return nrv_gettext(text); }

static const char* shape_key(int shape) { return shape == 0 ? "linear" : "radial"; }
static const char* rate_key(int rate) {
  return rate == 0 ? "linear" : (rate == 2 ? "log" : "square");
}

static PluginParamDesc enum_param(const char* name, const char* label, const char* value,
                                  const char* default_value,
                                  const std::vector<std::string>& options,
                                  const std::vector<std::string>& labels) {
  PluginParamDesc d;
  d.name = name;
  d.label = label;
  d.type = "enum";
  d.value = value;
  d.default_value = default_value;
  d.min = 0;
  d.max = 0;
  d.has_range = false;
  d.options = options;
  d.option_labels = labels;
  return d;
}

void gradient_add_color(PluginParamSet& set, const char* prefix, const char* label,
                        const char* group, double r, double g, double b, double a,
                        double default_rgb, double default_alpha) {
  const std::string p = prefix;
  set.params.push_back(PluginParamDesc::number(p + "_r", label, r, 0, 255, default_rgb));
  set.params.push_back(PluginParamDesc::number(p + "_g", label, g, 0, 255, default_rgb));
  set.params.push_back(PluginParamDesc::number(p + "_b", label, b, 0, 255, default_rgb));
  set.params.push_back(PluginParamDesc::number(p + "_a", label, a, 0, 255, default_alpha));
  PluginControlDesc color("color", label, group);
  color.params = {p + "_r", p + "_g", p + "_b", p + "_a"};
  color.hints = "scale=255";
  set.controls.push_back(color);
}

template <class Config>
PluginParamSet gradient_describe(Config& config, plugin_translator_t translator) {
  if (!translator) translator = plugin_param_no_translation;
  auto tr = [&](const char* text) { return std::string(translator(text)); };
  PluginParamSet set;
  set.params.push_back(enum_param("shape", translator("Shape"), shape_key(config.shape), "linear",
                                  {"linear", "radial"}, {tr("Linear"), tr("Radial")}));
  set.params.push_back(enum_param("rate", translator("Rate"), rate_key(config.rate), "linear",
                                  {"linear", "log", "square"},
                                  {tr("Linear"), tr("Log"), tr("Square")}));
  set.params.push_back(
      PluginParamDesc::number("angle", translator("Angle"), config.angle, -180, 180, 0));
  set.params.push_back(
      PluginParamDesc::number("center_x", translator("Center X"), config.center_x, 0, 100, 50));
  set.params.push_back(
      PluginParamDesc::number("center_y", translator("Center Y"), config.center_y, 0, 100, 50));
  set.params.push_back(PluginParamDesc::number("in_radius", translator("Inner radius"),
                                               config.in_radius, 0, 100, 0));
  set.params.push_back(PluginParamDesc::number("out_radius", translator("Outer radius"),
                                               config.out_radius, 0, 100, 100));

  const std::string group = tr("Gradient");
  for (const char* name : {"shape", "rate"}) {
    PluginControlDesc c("choice", name[0] == 's' ? tr("Shape") : tr("Rate"), group);
    c.params.push_back(name);
    set.controls.push_back(c);
  }
  const struct {
    const char* name;
    const char* label;
  } sliders[] = {{"angle", "Angle"},
                 {"center_x", "Center X"},
                 {"center_y", "Center Y"},
                 {"in_radius", "Inner radius"},
                 {"out_radius", "Outer radius"}};
  for (const auto& s : sliders) {
    PluginControlDesc c("slider", tr(s.label), group);
    c.params.push_back(s.name);
    c.hints = "decimals=0;step=1";
    set.controls.push_back(c);
  }

  const std::string colors = tr("Colors");
  gradient_add_color(set, "in", translator("Inner"), colors.c_str(), config.in_r, config.in_g,
                     config.in_b, config.in_a, 255, 255);
  gradient_add_color(set, "out", translator("Outer"), colors.c_str(), config.out_r, config.out_g,
                     config.out_b, config.out_a, 0, 0);

  PluginControlDesc reset("action", tr("Reset"), "");
  reset.params.push_back("reset");
  set.controls.push_back(reset);
  return set;
}

template PluginParamSet gradient_describe<GradientConfig>(GradientConfig&, plugin_translator_t);

int GradientMain::describe_params(PluginParamSet& set) {
  set = gradient_describe<GradientConfig>(config, gradient_gettext);
  return 1;
}

// A number given as text; text that is no number (or NaN) reads as 0.
static double number_value(const std::string& text) {
  double v = plugin_param_float_value(text);
  return v != v ? 0 : v;
}

static double clamped(double v, double min, double max) { return v < min ? min : (v > max ? max : v); }

int GradientMain::set_param(const std::string& name, const std::string& value,
                            std::string& error) {
  int* components[] = {&config.in_r,  &config.in_g,  &config.in_b,  &config.in_a,
                       &config.out_r, &config.out_g, &config.out_b, &config.out_a};
  const char* component_names[] = {"in_r", "in_g", "in_b", "in_a",
                                   "out_r", "out_g", "out_b", "out_a"};
  if (name == "shape") {
    int i = plugin_param_enum_value(name, value, {"linear", "radial"}, error);
    if (i < 0) return -1;
    config.shape = i;
  } else if (name == "rate") {
    int i = plugin_param_enum_value(name, value, {"linear", "log", "square"}, error);
    if (i < 0) return -1;
    config.rate = i == 0 ? 0 : (i == 1 ? 2 : 3);
  } else if (name == "angle") {
    config.angle = clamped(number_value(value), -180, 180);
  } else if (name == "center_x") {
    config.center_x = clamped(number_value(value), 0, 100);
  } else if (name == "center_y") {
    config.center_y = clamped(number_value(value), 0, 100);
  } else if (name == "in_radius") {
    config.in_radius = clamped(number_value(value), 0, 100);
  } else if (name == "out_radius") {
    config.out_radius = clamped(number_value(value), 0, 100);
  } else if (name == "reset") {
    config.reset();
  } else {
    int i = 0;
    while (i < 8 && name != component_names[i]) i++;
    if (i == 8) {
      error = plugin_param_no_such(name);
      return -1;
    }
    double v = number_value(value);
    *components[i] = v < 0 ? 0 : (v > 255 ? 255 : (int)std::floor(v + 0.5));
  }
  refresh_legacy_gui();
  return 0;
}

// -- frame step -----------------------------------------------------------------------

namespace {

// Inner and outer radius in pixels, the smaller first.
void gradient_radii(const GradientConfig& c, int size, int& min, int& max) {
  int a = truncate_to_int(c.in_radius / 100 * size);
  int b = truncate_to_int(c.out_radius / 100 * size);
  min = std::min(a, b);
  max = std::max(a, b);
}

// The two colours with their alpha in the units of the working model: 0..255
// or 0..65535 (Y, U, V in the YUV models), 0..1 in float.
void gradient_colors(GradientConfig& c, int model, float inner[4], float outer[4]) {
  const int in[4] = {clamp_component(c.in_r), clamp_component(c.in_g), clamp_component(c.in_b),
                     clamp_component(c.in_a)};
  const int out[4] = {clamp_component(c.out_r), clamp_component(c.out_g),
                      clamp_component(c.out_b), clamp_component(c.out_a)};
  const int max = KT_CModels::calculate_max(model);
  const int yuv = KT_CModels::is_yuv(model);
  auto convert = [&](const int* rgba, float* result) {
    if (KT_CModels::is_float(model)) {
      for (int i = 0; i < 4; i++) result[i] = rgba[i] / 255.0f;
      return;
    }
    int v[4];
    for (int i = 0; i < 4; i++) v[i] = max == 255 ? rgba[i] : rgba[i] * 257;
    if (yuv) {
      int y, u, vv;
      if (max == 255) YUV::yuv.rgb_to_yuv_8(v[0], v[1], v[2], y, u, vv);
      else YUV::yuv.rgb_to_yuv_16(v[0], v[1], v[2], y, u, vv);
      v[0] = y, v[1] = u, v[2] = vv;
    }
    for (int i = 0; i < 4; i++) result[i] = (float)v[i];
  };
  convert(in, inner);
  convert(out, outer);
}

}  // namespace

float gradient_opacity(int rate, float i, float min, float max) {
  const float diff = max - min;
  if (diff == 0) return 1;
  if (i < min) return 0;
  switch (rate) {
    case GradientConfig::RATE_LINEAR: return i < max ? (i - min) / diff : 1;
    case GradientConfig::RATE_LOG: return (float)(1 - exp((double)((min - i) / diff)));
    case GradientConfig::RATE_SQUARE: {
      if (i >= max) return 1;
      float t = (i - min) / diff;
      return t * t;
    }
    default: return 0;
  }
}

int GradientMain::working_model(int frame_model) const {
  if (config.in_a >= 255 && config.out_a >= 255) return frame_model;
  // The 16-bit models are drawn and blended as the 8-bit ones.
  return cmodel_with_alpha(frame_model);
}

void GradientMain::fill_table(int model, int size) {
  if (size < 0 || KT_CModels::is_float(model)) return;
  float inner[4], outer[4];
  gradient_colors(config, model, inner, outer);
  int min, max;
  gradient_radii(config, size, min, max);
  const int stride = size + 1;
  const bool wide = KT_CModels::calculate_max(model) > 255;
  for (int i = 0; i <= size; i++) {
    float o = gradient_opacity(config.rate, (float)i, (float)min, (float)max);
    for (int c = 0; c < 4; c++) {
      float v = outer[c] * o + inner[c] * (1 - o);
      if (wide) ((uint16_t*)ramp_table)[c * stride + i] = (uint16_t)(int)v;
      else ramp_table[c * stride + i] = (unsigned char)(int)v;
    }
  }
  // The pixels of the table side by side, with the inner colour before them
  // and after them what lies beyond: the outer colour for the linear shape,
  // the last entry for the radial one (whose indexes stop there).
  const int entries = size + 2, bytes = wide ? 2 : 1;
  pixels.resize((size_t)entries * 4 * bytes);
  const bool linear = config.shape == GradientConfig::LINEAR;
  for (int i = 0; i < entries; i++)
    for (int c = 0; c < 4; c++) {
      int v;
      if (i == 0) v = (int)inner[c];
      else if (i == entries - 1 && linear) v = (int)outer[c];
      else if (wide) v = ((const uint16_t*)ramp_table)[c * stride + std::min(i - 1, size)];
      else v = ramp_table[c * stride + std::min(i - 1, size)];
      if (wide) ((uint16_t*)pixels.data())[i * 4 + c] = (uint16_t)v;
      else pixels[i * 4 + c] = (unsigned char)v;
    }
}

int GradientMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  input = frame;
  output = frame;
  const int w = frame->get_w(), h = frame->get_h();
  diagonal = hypotf((float)w, (float)h);
  // A change stays pending until the table is filled (a frame may pass by
  // without drawing).
  if (load_configuration()) table_dirty = 1;

  const int opaque = config.in_a >= 255 && config.out_a >= 255;
  const int model = working_model(frame->get_color_model());
  // The gradient is drawn here on the CPU with or without OpenGL, whose side
  // does nothing: a frame is read only when the gradient does not cover it.
  const bool drawn = cmodel_in(model);
  if (!opaque || !drawn) read_frame(frame, 0, start_position, frame_rate, 0);
  if (!drawn) return 0;

  const int bytes =
      KT_CModels::calculate_pixelsize(model) / KT_CModels::components(model) * (int)(1.0 + diagonal) * 4;
  if (!ramp_table || ramp_table_bytes < bytes) {
    delete[] ramp_table;
    ramp_table = new unsigned char[bytes];
    ramp_table_bytes = bytes;
    table_dirty = 1;
  }
  // The table's planes are laid out by the frame's size and filled in the
  // working model.
  if (w != table_w || h != table_h || model != table_model || !config.equivalent(table_config)) {
    table_w = w, table_h = h, table_model = model;
    table_dirty = 1;
  }
  const bool fresh = VFrame::keep_frame(gradient_frame, w, h, model) != 0;
  const bool refilled = table_dirty;
  if (table_dirty) {
    fill_table(model, (int)diagonal);
    table_config.copy_from(config);
    table_dirty = 0;
  }

  // The gradient frame still holds the drawing of the same size, model and
  // configuration (and so of the same table): it is left as it is.  A
  // three-component output still has the gradient blended into it by the
  // units.
  draw_frame = fresh || refilled || !drawing_kept || w != drawn_w || h != drawn_h || model != drawn_model ||
               !same_bits(config, drawn_config);
  const bool blend_here = get_output(0)->get_color_model() != model;
  const int cpus = get_project_smp() + 1;
  if (!engine) engine = new GradientServer(this, cpus, cpus);
  if (draw_frame || blend_here) engine->process_packages();
  if (draw_frame) {
    drawing_kept = true;
    drawn_w = w, drawn_h = h, drawn_model = model;
    drawn_config.copy_from(config);
  }

  if (get_output(0)->get_color_model() == gradient_frame->get_color_model()) {
    if (!overlay_engine) overlay_engine = new OverlayFrame(cpus);
    overlay_engine->overlay(get_output(0), gradient_frame, 0, 0, (float)w, (float)h, 0, 0,
                            (float)w, (float)h, 1.0f, TRANSFER_NORMAL, INTERPOLATE_NEAREST);
  }
  return 0;
}

int GradientMain::handle_opengl() { return 0; }

// -- worker pool ------------------------------------------------------------------------

GradientPackage::GradientPackage() : row1(0), row2(0) {}

GradientServer::GradientServer(GradientMain* plugin, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), plugin(plugin) {}

void GradientServer::init_packages() {
  split_rows<GradientPackage>(plugin->input->get_h());
}

LoadClient* GradientServer::new_client() { return new GradientUnit(this, plugin); }
LoadPackage* GradientServer::new_package() { return new GradientPackage; }

GradientUnit::GradientUnit(GradientServer* server, GradientMain* plugin)
    : LoadClient(server), server(server), plugin(plugin) {}

namespace {

#ifdef NRV_HAVE_AVX512_PATHS
// The indexes of a row of the linear shape eight at a time, as row_indexes
// reckons them: a − ((j − half) sin + yc) + 0.5 in double, truncated.
// Returns the columns done.
NRV_AVX512 int linear_indexes_x8(int* k, int w, double a, double yc, double half, double sin_t) {
  const __m512d av = _mm512_set1_pd(a), ycv = _mm512_set1_pd(yc), halfv = _mm512_set1_pd(half),
                sinv = _mm512_set1_pd(sin_t), point5 = _mm512_set1_pd(0.5);
  const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  int j = 0;
  for (; j + 8 <= w; j += 8) {
    const __m512d jv = _mm512_cvtepi32_pd(_mm256_add_epi32(_mm256_set1_epi32(j), step));
    const __m512d x = _mm512_add_pd(_mm512_mul_pd(_mm512_sub_pd(jv, halfv), sinv), ycv);
    _mm256_storeu_si256((__m256i*)(k + j), _mm512_cvttpd_epi32(_mm512_add_pd(_mm512_sub_pd(av, x), point5)));
  }
  return j;
}

// The radial indexes eight at a time, as row_indexes reckons them: the
// distance sqrt(dx² + dy²) truncated where it lies below size, else size, and
// the columns whose distance lies within d 2^-45 of a whole number marked
// doubtful (1).  Returns the columns done.
NRV_AVX512 int radial_indexes_x8(int* k, int* doubtful, int w, double cx, double dy2, int size) {
  const __m512d cxv = _mm512_set1_pd(cx), dy2v = _mm512_set1_pd(dy2), sizev = _mm512_set1_pd((double)size),
                near = _mm512_set1_pd(0x1p-45);
  const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), last = _mm256_set1_epi32(size),
                one = _mm256_set1_epi32(1);
  int j = 0;
  for (; j + 8 <= w; j += 8) {
    const __m512d dx = _mm512_sub_pd(_mm512_cvtepi32_pd(_mm256_add_epi32(_mm256_set1_epi32(j), step)), cxv);
    const __m512d d = _mm512_sqrt_pd(_mm512_add_pd(_mm512_mul_pd(dx, dx), dy2v));
    const __mmask8 inside = _mm512_cmp_pd_mask(d, sizev, _CMP_LT_OQ);
    _mm256_storeu_si256((__m256i*)(k + j), _mm256_mask_mov_epi32(last, inside, _mm512_cvttpd_epi32(d)));
    const __m512d off = _mm512_abs_pd(_mm512_sub_pd(d, _mm512_roundscale_pd(d, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)));
    const __mmask8 doubt = _mm512_cmp_pd_mask(off, _mm512_mul_pd(d, near), _CMP_LE_OQ);
    _mm256_storeu_si256((__m256i*)(doubtful + j), _mm256_maskz_mov_epi32(doubt, one));
  }
  return j;
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// linear_indexes_x8 and radial_indexes_x8 for processors without AVX-512:
// the same double operations four columns a register, two registers a
// step.  Return the columns done.
NRV_AVX2 int linear_indexes_x8_avx2(int* k, int w, double a, double yc, double half, double sin_t) {
  const __m256d av = _mm256_set1_pd(a), ycv = _mm256_set1_pd(yc), halfv = _mm256_set1_pd(half),
                sinv = _mm256_set1_pd(sin_t), point5 = _mm256_set1_pd(0.5);
  const __m128i step = _mm_setr_epi32(0, 1, 2, 3);
  auto four = [&](int j) NRV_AVX2 {
    const __m256d jv = _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(j), step));
    const __m256d x = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(jv, halfv), sinv), ycv);
    return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_sub_pd(av, x), point5));
  };
  int j = 0;
  for (; j + 8 <= w; j += 8) _mm256_storeu_si256((__m256i*)(k + j), _mm256_setr_m128i(four(j), four(j + 4)));
  return j;
}

NRV_AVX2 int radial_indexes_x8_avx2(int* k, int* doubtful, int w, double cx, double dy2, int size) {
  const __m256d cxv = _mm256_set1_pd(cx), dy2v = _mm256_set1_pd(dy2), sizev = _mm256_set1_pd((double)size),
                near = _mm256_set1_pd(0x1p-45), sign = _mm256_set1_pd(-0.0);
  const __m128i step = _mm_setr_epi32(0, 1, 2, 3), last = _mm_set1_epi32(size), one = _mm_set1_epi32(1);
  // The indexes and marks of four columns; a mask of doubles narrowed to
  // one of ints by taking the low word of each.
  auto narrow = [](__m256d m) NRV_AVX2 {
    const __m256i words = _mm256_permutevar8x32_epi32(_mm256_castpd_si256(m), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    return _mm256_castsi256_si128(words);
  };
  auto four = [&](int j, __m128i& index, __m128i& mark) NRV_AVX2 {
    const __m256d dx = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(j), step)), cxv);
    const __m256d d = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), dy2v));
    const __m128i inside = narrow(_mm256_cmp_pd(d, sizev, _CMP_LT_OQ));
    index = _mm_blendv_epi8(last, _mm256_cvttpd_epi32(d), inside);
    const __m256d off = _mm256_andnot_pd(sign, _mm256_sub_pd(d, _mm256_round_pd(d, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)));
    mark = _mm_and_si128(narrow(_mm256_cmp_pd(off, _mm256_mul_pd(d, near), _CMP_LE_OQ)), one);
  };
  int j = 0;
  for (; j + 8 <= w; j += 8) {
    __m128i i0, m0, i1, m1;
    four(j, i0, m0);
    four(j + 4, i1, m1);
    _mm256_storeu_si256((__m256i*)(k + j), _mm256_setr_m128i(i0, i1));
    _mm256_storeu_si256((__m256i*)(doubtful + j), _mm256_setr_m128i(m0, m1));
  }
  return j;
}
#endif

// What every row of one call needs.
struct GradientSetup {
  int w, h, size, shape, rate;
  float min, max;
  double sin_t, cos_t, cx, cy;
  float inner[4], outer[4];
  // Whether the rows' indexes are reckoned eight at a time, in 512-bit
  // registers or in 256-bit ones.
  bool wide = false, avx2 = false;

  // The table index of pixel (j, r): for the linear shape it may lie beyond
  // either end; for the radial shape it is held to the table's last entry.
  int index(int j, int r) const {
    if (shape == GradientConfig::LINEAR) {
      double x = j - w / 2, y = h / 2 - r;
      return truncate_to_int(size * 0.5 - (x * sin_t + y * cos_t) + 0.5);
    }
    double d = hypot(j - cx, r - cy);
    return d < size ? (int)d : size;
  }

  // The indexes of row r into k[0 .. w-1], as index() gives them (k holds
  // 2w ints).
  void row_indexes(int r, int* k) const {
    if (shape == GradientConfig::LINEAR) {
      // An angle that is no number or infinite has no sine: index() holds
      // what it gives.
      if (!std::isfinite(sin_t) || !std::isfinite(cos_t)) {
        for (int j = 0; j < w; j++) k[j] = index(j, r);
        return;
      }
      // |x sin + y cos| stays within the frame's diagonal, far inside the
      // range of int, so the plain conversion truncates as index() does.
      const double a = size * 0.5, yc = (double)(h / 2 - r) * cos_t, half = w / 2;
      int j = 0;
#ifdef NRV_HAVE_AVX512_PATHS
      if (wide) j = linear_indexes_x8(k, w, a, yc, half, sin_t);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
      if (avx2) j = linear_indexes_x8_avx2(k, w, a, yc, half, sin_t);
#endif
      for (; j < w; j++) k[j] = (int)(a - (((double)j - half) * sin_t + yc) + 0.5);
      return;
    }
    // sqrt(dx² + dy²) and hypot both lie within a few units in the last
    // place of the exact distance, so they truncate alike unless the distance
    // lies that close to a whole number; there hypot decides.
    // k[w .. 2w-1] marks those columns.
    const double dy = r - cy, dy2 = dy * dy;
    int* doubtful = k + w;
    int j0 = 0;
#ifdef NRV_HAVE_AVX512_PATHS
    if (wide) j0 = radial_indexes_x8(k, doubtful, w, cx, dy2, size);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if (avx2) j0 = radial_indexes_x8_avx2(k, doubtful, w, cx, dy2, size);
#endif
    for (int j = j0; j < w; j++) {
      const double dx = j - cx, d = __builtin_sqrt(dx * dx + dy2);
      k[j] = d < size ? (int)d : size;
      doubtful[j] = __builtin_fabs(d - __builtin_nearbyint(d)) <= d * 0x1p-45;
    }
    for (int j = 0; j < w; j++)
      if (doubtful[j]) k[j] = index(j, r);
  }

  // Along a row of the linear shape the index never rises or never falls
  // (each step of its arithmetic keeps the order of its operand), so
  // columns a..b share one index when their ends do.  Calls run(j1, j2, k)
  // for every stretch j1..j2-1 of one index, left to right; returns 0 without
  // calling it when the row holds too many indexes for stretches to pay.
  template <class Run>
  int row_runs(int r, Run&& run) const {
    if (shape != GradientConfig::LINEAR || w <= 0) return 0;
    const int first = index(0, r), last = index(w - 1, r);
    const int64 distinct = std::abs((int64)last - first) + 1;
    if (distinct * 16 > w) return 0;
    split(r, 0, first, w - 1, last, run);
    return 1;
  }

  template <class Run>
  void split(int r, int a, int ka, int b, int kb, Run& run) const {
    if (ka == kb) {
      run(a, b + 1, ka);
      return;
    }
    if (b - a == 1) {
      run(a, a + 1, ka);
      run(b, b + 1, kb);
      return;
    }
    const int m = a + (b - a) / 2, km = index(m, r);
    split(r, a, ka, m, km, run);
    // Column m is done; the right half starts after it.
    if (m + 1 <= b) {
      const int kn = index(m + 1, r);
      split(r, m + 1, kn, b, kb, run);
    }
  }
};

// Fills n pixels of N components with one pixel's value.
template <class T, int N>
void fill_pixels(T* g, int n, const T* pixel) {
  constexpr int block = 16;
  T pattern[block * N];
  for (int i = 0; i < block; i++)
    for (int c = 0; c < N; c++) pattern[i * N + c] = pixel[c];
  int j = 0;
  for (; j + block <= n; j += block) memcpy(g + j * N, pattern, sizeof pattern);
  memcpy(g + j * N, pattern, (size_t)(n - j) * N * sizeof(T));
}

#ifdef NRV_HAVE_AVX512_PATHS
// blend_pixels below 192 bytes (three registers, 64 pixels of 8 bits) a
// step: each component's sum in 16 bits as there, add[e] + q keep, then
// (x + 1 + (x >> 8)) >> 8.  add holds the sums of components 0, 1 and 2.
// Returns the elements done.
NRV_AVX512 int blend_bytes_x192(uint8_t* q, int elements, const uint16_t* add, uint16_t keep) {
  // Words of each third of the 192 bytes: byte j of a third k takes the
  // sum of component (64 k + j) % 3.
  __m512i adds[6];
  for (int k = 0; k < 6; k++) {
    alignas(64) uint16_t words[32];
    for (int j = 0; j < 32; j++) words[j] = add[(32 * k + j) % 3];
    adds[k] = _mm512_load_si512(words);
  }
  const __m512i keeps = _mm512_set1_epi16((short)keep), one = _mm512_set1_epi16(1);
  int i = 0;
  for (; i + 192 <= elements; i += 192)
    for (int k = 0; k < 6; k++) {
      const __m512i x = _mm512_add_epi16(
          adds[k], _mm512_mullo_epi16(_mm512_cvtepu8_epi16(_mm256_loadu_si256((const __m256i*)(q + i + 32 * k))), keeps));
      const __m512i r = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(x, one), _mm512_srli_epi16(x, 8)), 8);
      _mm256_storeu_si256((__m256i*)(q + i + 32 * k), _mm512_cvtepi16_epi8(r));
    }
  return i;
}

// The float form 48 components (three registers) a step, q keep + add[e]
// as there.  Returns the elements done.
NRV_AVX512 int blend_floats_x48(float* q, int elements, const float* add, float keep) {
  __m512 adds[3];
  for (int k = 0; k < 3; k++) {
    alignas(64) float values[16];
    for (int j = 0; j < 16; j++) values[j] = add[(16 * k + j) % 3];
    adds[k] = _mm512_load_ps(values);
  }
  const __m512 keeps = _mm512_set1_ps(keep);
  int i = 0;
  for (; i + 48 <= elements; i += 48)
    for (int k = 0; k < 3; k++)
      _mm512_storeu_ps(q + i + 16 * k, _mm512_add_ps(_mm512_mul_ps(_mm512_loadu_ps(q + i + 16 * k), keeps), adds[k]));
  return i;
}
#endif

#ifdef NRV_HAVE_AVX2_PATHS
// The blends below for processors without AVX-512, in 256-bit registers:
// the same integer and single-precision steps.

// blend_bytes_x192 96 bytes (six registers of words) a step.
NRV_AVX2 int blend_bytes_x96(uint8_t* q, int elements, const uint16_t* add, uint16_t keep) {
  __m256i adds[6];
  for (int k = 0; k < 6; k++) {
    alignas(32) uint16_t words[16];
    for (int j = 0; j < 16; j++) words[j] = add[(16 * k + j) % 3];
    adds[k] = _mm256_load_si256((const __m256i*)words);
  }
  const __m256i keeps = _mm256_set1_epi16((short)keep), one = _mm256_set1_epi16(1);
  auto mixed = [&](const uint8_t* p, int k) NRV_AVX2 {
    const __m256i x =
        _mm256_add_epi16(adds[k], _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)p)), keeps));
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(x, one), _mm256_srli_epi16(x, 8)), 8);
  };
  int i = 0;
  for (; i + 96 <= elements; i += 96)
    for (int k = 0; k < 6; k += 2) {
      uint8_t* p = q + i + 16 * k;
      // The pack takes the halves of its two registers in turn: put back
      // in order.
      const __m256i bytes = _mm256_packus_epi16(mixed(p, k), mixed(p + 16, k + 1));
      _mm256_storeu_si256((__m256i*)p, _mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
    }
  return i;
}

// blend_floats_x48 24 components (three registers) a step.
NRV_AVX2 int blend_floats_x24(float* q, int elements, const float* add, float keep) {
  __m256 adds[3];
  for (int k = 0; k < 3; k++) {
    alignas(32) float values[8];
    for (int j = 0; j < 8; j++) values[j] = add[(8 * k + j) % 3];
    adds[k] = _mm256_load_ps(values);
  }
  const __m256 keeps = _mm256_set1_ps(keep);
  int i = 0;
  for (; i + 24 <= elements; i += 24)
    for (int k = 0; k < 3; k++)
      _mm256_storeu_ps(q + i + 8 * k, _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(q + i + 8 * k), keeps), adds[k]));
  return i;
}

// blend_row_bytes_x32 eight pixels a step: four pixels to each 128-bit
// half, the gradient's colour and alpha bytes picked for each of the twelve
// output bytes of the half, the sums in words.
NRV_AVX2 int blend_row_bytes_x8(uint8_t* q, const uint8_t* g, int n) {
  alignas(32) uint8_t colour_bytes[32], alpha_bytes[32], out_bytes[32];
  for (int i = 0; i < 32; i++) {
    const int j = i % 16;
    colour_bytes[i] = (uint8_t)(j < 12 ? j / 3 * 4 + j % 3 : 0x80);
    alpha_bytes[i] = (uint8_t)(j < 12 ? j / 3 * 4 + 3 : 0x80);
    // The output's twelve bytes of the half: the first half's from the
    // start of the 16 bytes loaded at the step, the second's from byte 4 of
    // those loaded 8 bytes on.
    out_bytes[i] = (uint8_t)(j < 12 ? (i < 16 ? j : j + 4) : 0x80);
  }
  const __m256i colour_at = _mm256_load_si256((const __m256i*)colour_bytes);
  const __m256i alpha_at = _mm256_load_si256((const __m256i*)alpha_bytes);
  const __m256i out_at = _mm256_load_si256((const __m256i*)out_bytes);
  const __m256i halves = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  const __m256i max = _mm256_set1_epi16(255), one = _mm256_set1_epi16(1), zero = _mm256_setzero_si256();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint8_t* out = q + 3 * i;
    const __m256i gv = _mm256_loadu_si256((const __m256i*)(g + 4 * i));
    const __m256i qv = _mm256_shuffle_epi8(
        _mm256_setr_m128i(_mm_loadu_si128((const __m128i*)out), _mm_loadu_si128((const __m128i*)(out + 8))), out_at);
    const __m256i c = _mm256_shuffle_epi8(gv, colour_at), a = _mm256_shuffle_epi8(gv, alpha_at);
    auto mix = [&](__m256i cw, __m256i aw, __m256i qw) NRV_AVX2 {
      const __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(cw, aw), _mm256_mullo_epi16(qw, _mm256_sub_epi16(max, aw)));
      return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(x, one), _mm256_srli_epi16(x, 8)), 8);
    };
    const __m256i low = mix(_mm256_unpacklo_epi8(c, zero), _mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(qv, zero));
    const __m256i high = mix(_mm256_unpackhi_epi8(c, zero), _mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(qv, zero));
    // Twelve bytes of each half, then the two halves side by side.
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), halves);
    _mm_storeu_si128((__m128i*)out, _mm256_castsi256_si128(packed));
    _mm_storel_epi64((__m128i*)(out + 16), _mm256_extracti128_si256(packed, 1));
  }
  return i;
}

// blend_row_floats_x16 eight pixels a step: float j of output register k
// is component e % 3 of pixel e / 3, e = 8 k + j, from gradient registers k
// and k + 1.
NRV_AVX2 int blend_row_floats_x8(float* q, const float* g, int n) {
  __m256i colour_at[3], alpha_at[3];
  __m256 colour_high[3], alpha_high[3];
  for (int k = 0; k < 3; k++) {
    alignas(32) int colour[8], alpha[8];
    alignas(32) float colour_from[8], alpha_from[8];
    for (int j = 0; j < 8; j++) {
      const int e = 8 * k + j;
      const int c = e / 3 * 4 + e % 3 - 8 * k, a = e / 3 * 4 + 3 - 8 * k;
      colour[j] = c % 8, alpha[j] = a % 8;
      colour_from[j] = c >= 8 ? -1.0f : 0.0f, alpha_from[j] = a >= 8 ? -1.0f : 0.0f;
    }
    colour_at[k] = _mm256_load_si256((const __m256i*)colour), alpha_at[k] = _mm256_load_si256((const __m256i*)alpha);
    colour_high[k] = _mm256_load_ps(colour_from), alpha_high[k] = _mm256_load_ps(alpha_from);
  }
  const __m256 one = _mm256_set1_ps(1.0f);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 gv[4];
    for (int m = 0; m < 4; m++) gv[m] = _mm256_loadu_ps(g + 4 * i + 8 * m);
    for (int k = 0; k < 3; k++) {
      const __m256 c = _mm256_blendv_ps(_mm256_permutevar8x32_ps(gv[k], colour_at[k]),
                                        _mm256_permutevar8x32_ps(gv[k + 1], colour_at[k]), colour_high[k]);
      const __m256 a = _mm256_blendv_ps(_mm256_permutevar8x32_ps(gv[k], alpha_at[k]),
                                        _mm256_permutevar8x32_ps(gv[k + 1], alpha_at[k]), alpha_high[k]);
      float* out = q + 3 * i + 8 * k;
      _mm256_storeu_ps(out, _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(out), _mm256_sub_ps(one, a)), _mm256_mul_ps(c, a)));
    }
  }
  return i;
}
#endif

// Blends one gradient pixel (its colour g, alpha a) into n three-component
// pixels q, as the per-pixel blend below does.
template <class W>
void blend_pixels(typename W::type* q, int n, const typename W::type* g, int vector_paths) {
  using T = typename W::type;
  constexpr int block = 16;
  int i = 0;
  const int elements = n * 3;
  bool wide = false, avx2 = false;
#ifdef NRV_HAVE_AVX512_PATHS
  wide = vector_paths == 1 && yuv_vector512_usable();
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  avx2 = vector_paths && !wide && avx2_usable();
#endif
  (void)wide;
  (void)avx2;
  if constexpr (W::is_float) {
    const float a = g[3], keep = 1 - a;
    float add[block * 3];
    for (int e = 0; e < block * 3; e++) add[e] = g[e % 3] * a;
#ifdef NRV_HAVE_AVX512_PATHS
    if (wide) i = blend_floats_x48(q, elements, add, keep);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if (avx2) i = blend_floats_x24(q, elements, add, keep);
#endif
    for (; i + block * 3 <= elements; i += block * 3)
      for (int e = 0; e < block * 3; e++) q[i + e] = q[i + e] * keep + add[e];
    for (; i < elements; i++) q[i] = q[i] * keep + add[i % 3];
  } else if constexpr (sizeof(T) == 1) {
    // g × a + q × (255 − a) is at most 255 × 255, which 16 bits hold, and
    // for such x, x / 255 = (x + 1 + (x >> 8)) >> 8: sixteen lanes a register.
    const uint16_t a = g[3], keep = (uint16_t)(255 - a);
    uint16_t add[block * 3];
    for (int e = 0; e < block * 3; e++) add[e] = (uint16_t)(g[e % 3] * a);
    auto mix = [keep](uint16_t add, uint8_t q) {
      const uint16_t x = (uint16_t)(add + q * keep);
      return (uint8_t)((x + 1 + (x >> 8)) >> 8);
    };
#ifdef NRV_HAVE_AVX512_PATHS
    if (wide) i = blend_bytes_x192(q, elements, add, keep);
#endif
#ifdef NRV_HAVE_AVX2_PATHS
    if (avx2) i = blend_bytes_x96(q, elements, add, keep);
#endif
    for (; i + block * 3 <= elements; i += block * 3)
      for (int e = 0; e < block * 3; e++) q[i + e] = mix(add[e], q[i + e]);
    for (; i < elements; i++) q[i] = mix(add[i % 3], q[i]);
  } else {
    // g × a + q × (max − a) stays below 2^32 for 16-bit components.
    constexpr uint32_t max = W::max;
    const uint32_t a = g[3], keep = max - a;
    uint32_t add[block * 3];
    for (int e = 0; e < block * 3; e++) add[e] = (uint32_t)g[e % 3] * a;
    for (; i + block * 3 <= elements; i += block * 3)
      for (int e = 0; e < block * 3; e++) q[i + e] = (T)((add[e] + (uint32_t)q[i + e] * keep) / max);
    for (; i < elements; i++) q[i] = (T)((add[i % 3] + (uint32_t)q[i] * keep) / max);
  }
}

#ifdef NRV_HAVE_AVX512_PATHS
// blend_row below for 8 bits, 32 pixels a step: the gradient's colour and
// alpha bytes picked for each component of the three registers of the
// output's words, the sums in 16 bits (g a + q (255 − a) is at most
// 255 × 255) and divided as there.  Returns the pixels done.
NRV_AVX512 int blend_row_bytes_x32(uint8_t* q, const uint8_t* g, int n) {
  // Word j of register k is component e % 3 of pixel e / 3, e = 32 k + j,
  // among the 128 bytes of 32 gradient pixels.
  __m512i colour_at[3], alpha_at[3];
  for (int k = 0; k < 3; k++) {
    alignas(64) uint8_t colour[64] = {}, alpha[64] = {};
    for (int j = 0; j < 32; j++) {
      const int e = 32 * k + j;
      colour[j] = (uint8_t)(e / 3 * 4 + e % 3), alpha[j] = (uint8_t)(e / 3 * 4 + 3);
    }
    colour_at[k] = _mm512_load_si512(colour), alpha_at[k] = _mm512_load_si512(alpha);
  }
  const __m512i max = _mm512_set1_epi16(255), one = _mm512_set1_epi16(1);
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m512i ga = _mm512_loadu_si512(g + 4 * i), gb = _mm512_loadu_si512(g + 4 * i + 64);
    for (int k = 0; k < 3; k++) {
      const __m512i c = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(_mm512_permutex2var_epi8(ga, colour_at[k], gb)));
      const __m512i a = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(_mm512_permutex2var_epi8(ga, alpha_at[k], gb)));
      uint8_t* out = q + 3 * i + 32 * k;
      const __m512i x = _mm512_add_epi16(
          _mm512_mullo_epi16(c, a),
          _mm512_mullo_epi16(_mm512_cvtepu8_epi16(_mm256_loadu_si256((const __m256i*)out)), _mm512_sub_epi16(max, a)));
      const __m512i r = _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(x, one), _mm512_srli_epi16(x, 8)), 8);
      _mm256_storeu_si256((__m256i*)out, _mm512_cvtepi16_epi8(r));
    }
  }
  return i;
}

// The float form 16 pixels a step: q (1 − a) + g a as there.
NRV_AVX512 int blend_row_floats_x16(float* q, const float* g, int n) {
  // Float j of register k is component e % 3 of pixel e / 3, e = 16 k + j,
  // taken from gradient registers k and k + 1 (16 k floats in).
  __m512i colour_at[3], alpha_at[3];
  for (int k = 0; k < 3; k++) {
    alignas(64) int colour[16], alpha[16];
    for (int j = 0; j < 16; j++) {
      const int e = 16 * k + j;
      colour[j] = e / 3 * 4 + e % 3 - 16 * k, alpha[j] = e / 3 * 4 + 3 - 16 * k;
    }
    colour_at[k] = _mm512_load_si512(colour), alpha_at[k] = _mm512_load_si512(alpha);
  }
  const __m512 one = _mm512_set1_ps(1.0f);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m512 gv[4];
    for (int m = 0; m < 4; m++) gv[m] = _mm512_loadu_ps(g + 4 * i + 16 * m);
    for (int k = 0; k < 3; k++) {
      const __m512 c = _mm512_permutex2var_ps(gv[k], colour_at[k], gv[k + 1]);
      const __m512 a = _mm512_permutex2var_ps(gv[k], alpha_at[k], gv[k + 1]);
      float* out = q + 3 * i + 16 * k;
      _mm512_storeu_ps(out, _mm512_add_ps(_mm512_mul_ps(_mm512_loadu_ps(out), _mm512_sub_ps(one, a)), _mm512_mul_ps(c, a)));
    }
  }
  return i;
}
#endif

// A row of n gradient pixels g (four components) blended into n
// three-component pixels q by their own alphas: (g a + q (max − a)) / max,
// in 8 bits with the division as in blend_pixels; q (1 − a) + g a in float.
template <class W>
void blend_row(typename W::type* q, const typename W::type* g, int n, int vector_paths) {
  using T = typename W::type;
  int j = 0;
#ifdef NRV_HAVE_AVX512_PATHS
  if (vector_paths == 1 && yuv_vector512_usable()) {
    if constexpr (W::is_float) j = blend_row_floats_x16(q, g, n);
    else if constexpr (sizeof(T) == 1) j = blend_row_bytes_x32(q, g, n);
  }
#endif
#ifdef NRV_HAVE_AVX2_PATHS
  if (vector_paths && j == 0 && avx2_usable()) {
    if constexpr (W::is_float) j = blend_row_floats_x8(q, g, n);
    else if constexpr (sizeof(T) == 1) j = blend_row_bytes_x8(q, g, n);
  }
#endif
  (void)vector_paths;
  for (; j < n; j++) {
    const T* colour = g + 4 * j;
    T* out = q + 3 * j;
    if constexpr (W::is_float) {
      const float a = colour[3];
      for (int c = 0; c < 3; c++) out[c] = out[c] * (1 - a) + colour[c] * a;
    } else {
      const uint32_t a = colour[3], keep = (uint32_t)W::max - a;
      for (int c = 0; c < 3; c++) {
        const uint32_t x = (uint32_t)colour[c] * a + (uint32_t)out[c] * keep;
        out[c] = sizeof(T) == 1 ? (T)((x + 1 + (x >> 8)) >> 8) : (T)(x / (uint32_t)W::max);
      }
    }
  }
}

// W: the working model (the gradient frame's); the output is W itself, or its
// three-component form, into which the unit blends the gradient by its alpha.
template <class W>
void draw_rows(GradientMain* plugin, const GradientSetup& s, int row1, int row2, GradientUnit& unit) {
  std::vector<int>& indexes = unit.indexes;
  using T = typename W::type;
  constexpr int N = W::components;
  VFrame* out = plugin->get_output(0);
  const bool blend = out->get_color_model() != W::model;
  if (blend && (KT_CModels::components(out->get_color_model()) != 3 ||
                KT_CModels::calculate_pixelsize(out->get_color_model()) != 3 * (int)sizeof(T)))
    return;
  // The gradient frame drawn again, or kept from the last call.
  const bool draw = plugin->draw_frame;
  if (!draw && !blend) return;
  const int stride = s.size + 1;
  const T* table = (const T*)plugin->ramp_table;
  T in_pixel[4], out_pixel[4];
  if constexpr (!W::is_float) {
    for (int c = 0; c < 4; c++) in_pixel[c] = (T)s.inner[c], out_pixel[c] = (T)s.outer[c];
  }
  // The pixel of index k into colour[0..3].
  auto pixel_of = [&](int k, T* colour) {
    if constexpr (W::is_float) {
      float o = s.max == s.min ? 1.0f : gradient_opacity(s.rate, (float)k, s.min, s.max);
      for (int c = 0; c < 4; c++) colour[c] = s.inner[c] * (1 - o) + s.outer[c] * o;
    } else if (s.shape == GradientConfig::LINEAR && k < 0) {
      for (int c = 0; c < 4; c++) colour[c] = in_pixel[c];
    } else if (s.shape == GradientConfig::LINEAR && k >= s.size) {
      for (int c = 0; c < 4; c++) colour[c] = out_pixel[c];
    } else {
      // Radial indexes are held to the table, whose last entry need not be
      // the outer colour (the log rate never quite reaches it).
      for (int c = 0; c < 4; c++) colour[c] = table[k + c * stride];
    }
  };
  if ((int)indexes.size() < 2 * s.w) indexes.resize(2 * (size_t)s.w);
  // The float colours of indexes first .. first + count - 1 kept for the
  // package: none is this package's yet.
  const int first = -2;
  const unsigned count = (unsigned)s.size + 5;
  if constexpr (W::is_float) {
    if (unit.memo_stamps.size() < count) {
      unit.memo.resize((size_t)count * 4);
      unit.memo_stamps.assign(count, 0);
      unit.memo_call = 0;
    }
    if (++unit.memo_call == 0) {
      std::fill(unit.memo_stamps.begin(), unit.memo_stamps.end(), 0u);
      unit.memo_call = 1;
    }
  }

  for (int r = row1; r < row2; r++) {
    T* g = (T*)plugin->gradient_frame->get_row(r);
    T* p = (T*)out->get_row(r);
    // Stretches of one index: filled and blended a stretch at a time.
    if (s.row_runs(r, [&](int j1, int j2, int k) {
          T colour[4];
          pixel_of(k, colour);
          if (draw) fill_pixels<T, N>(g + (long)j1 * N, j2 - j1, colour);
          if constexpr (N == 4) {
            if (blend) blend_pixels<W>(p + (long)j1 * 3, j2 - j1, colour, plugin->vector_paths);
          }
        }))
      continue;

    if (draw) {
      int* k = indexes.data();
      s.row_indexes(r, k);
      if constexpr (!W::is_float) {
        // Entry 0 the inner colour, 1 + k the table's entry k, size + 1 what
        // lies beyond (see fill_table).
        const T* const pixels = (const T*)plugin->pixels.data();
        const bool linear = s.shape == GradientConfig::LINEAR;
        const int last = s.size + 1, size = s.size, w = s.w;
        T* const row = g;
        // Each pixel moved whole (its N components of the entry's four).
        for (int j = 0; j < w; j++) {
          const int e = linear ? (k[j] < 0 ? 0 : (k[j] >= size ? last : k[j] + 1)) : k[j] + 1;
          memcpy(row + (long)j * N, pixels + (long)e * 4, sizeof(T) * N);
        }
      } else {
        // Each index's colour reckoned once in the package.
        float* const memo = unit.memo.data();
        unsigned* const stamps = unit.memo_stamps.data();
        const unsigned call = unit.memo_call;
        for (int j = 0; j < s.w; j++) {
          const unsigned i = (unsigned)(k[j] - first);
          T colour[4];
          const T* from = colour;
          if (i < count) {
            if (stamps[i] != call) {
              pixel_of(k[j], memo + 4 * (size_t)i);
              stamps[i] = call;
            }
            from = memo + 4 * (size_t)i;
          } else {
            pixel_of(k[j], colour);
          }
          for (int c = 0; c < N; c++) g[j * N + c] = from[c];
        }
      }
    }
    // The row's gradient, drawn now or kept, blended into the output.
    if constexpr (N == 4) {
      if (blend) blend_row<W>(p, g, s.w, plugin->vector_paths);
    }
  }
}

}  // namespace

void GradientUnit::process_package(LoadPackage* package) {
  GradientPackage* pkg = static_cast<GradientPackage*>(package);
  GradientConfig& config = plugin->config;
  GradientSetup s;
  s.w = plugin->input->get_w();
  s.h = plugin->input->get_h();
  s.size = (int)plugin->diagonal;
  // A shape other than linear is drawn as the radial one, as the window
  // shows it.
  s.shape = config.shape == GradientConfig::LINEAR ? GradientConfig::LINEAR : GradientConfig::RADIAL;
  s.rate = config.rate;
  int min, max;
  gradient_radii(config, s.size, min, max);
  s.min = (float)min;
  s.max = (float)max;
  const double theta = config.angle * 0.017453292519943295;
  s.sin_t = sin(theta);
  s.cos_t = cos(theta);
  s.cx = s.w * config.center_x / 100;
  s.cy = s.h * config.center_y / 100;
#ifdef NRV_HAVE_AVX512_PATHS
  s.wide = plugin->vector_paths == 1 && yuv_vector512_usable();
#endif
  s.avx2 = plugin->vector_paths && !s.wide && avx2_usable();
  const int model = plugin->gradient_frame->get_color_model();
  gradient_colors(config, model, s.inner, s.outer);
  cmodel_dispatch(model, [&](auto working) {
    draw_rows<decltype(working)>(plugin, s, pkg->row1, pkg->row2, *this);
  });
}

// -- window -------------------------------------------------------------------------------

namespace {
}  // namespace

GradientShape::GradientShape(GradientMain* plugin, GradientWindow* gui, int x, int y)
    : KT_PopupMenu(x, y, kt_xs(100), to_text(plugin->config.shape), 1), plugin(plugin), gui(gui) {}

const char* GradientShape::to_text(int shape) { return shape == 0 ? _("Linear") : _("Radial"); }
int GradientShape::from_text(const char* text) { return strcmp(text, _("Linear")) ? 1 : 0; }

int GradientShape::create_objects() {
  add_item(new KT_MenuItem(to_text(0)));
  add_item(new KT_MenuItem(to_text(1)));
  return 0;
}

int GradientShape::handle_event() {
  plugin->config.shape = from_text(get_text());
  gui->update_shape();
  plugin->send_configure_change();
  return 1;
}

GradientRate::GradientRate(GradientMain* plugin, int x, int y)
    : KT_PopupMenu(x, y, kt_xs(100), to_text(plugin->config.rate), 1), plugin(plugin) {}

const char* GradientRate::to_text(int rate) {
  return rate == 0 ? _("Linear") : (rate == 2 ? _("Log") : _("Square"));
}
int GradientRate::from_text(const char* text) {
  if (!strcmp(text, _("Linear"))) return 0;
  if (!strcmp(text, _("Log"))) return 2;
  return 3;
}

int GradientRate::create_objects() {
  add_item(new KT_MenuItem(to_text(0)));
  add_item(new KT_MenuItem(to_text(2)));
  add_item(new KT_MenuItem(to_text(3)));
  return 0;
}

int GradientRate::handle_event() {
  plugin->config.rate = from_text(get_text());
  plugin->send_configure_change();
  return 1;
}

GradientAngle::GradientAngle(GradientMain* plugin, int x, int y)
    : KT_FPot(x, y, (float)plugin->config.angle, -180, 180), plugin(plugin) {}
int GradientAngle::handle_event() {
  plugin->config.angle = get_value();
  plugin->send_configure_change();
  return 1;
}

GradientCenterX::GradientCenterX(GradientMain* plugin, int x, int y)
    : KT_FPot(x, y, (float)plugin->config.center_x, 0, 100), plugin(plugin) {}
int GradientCenterX::handle_event() {
  plugin->config.center_x = get_value();
  plugin->send_configure_change();
  return 1;
}

GradientCenterY::GradientCenterY(GradientMain* plugin, int x, int y)
    : KT_FPot(x, y, (float)plugin->config.center_y, 0, 100), plugin(plugin) {}
int GradientCenterY::handle_event() {
  plugin->config.center_y = get_value();
  plugin->send_configure_change();
  return 1;
}

GradientInRadius::GradientInRadius(GradientMain* plugin, int x, int y)
    : KT_FSlider(x, y, 0, kt_xs(200), kt_ys(200), 0, 100, (float)plugin->config.in_radius, 0),
      plugin(plugin) {}
int GradientInRadius::handle_event() {
  plugin->config.in_radius = get_value();
  plugin->send_configure_change();
  return 1;
}

GradientOutRadius::GradientOutRadius(GradientMain* plugin, int x, int y)
    : KT_FSlider(x, y, 0, kt_xs(200), kt_ys(200), 0, 100, (float)plugin->config.out_radius, 0),
      plugin(plugin) {}
int GradientOutRadius::handle_event() {
  plugin->config.out_radius = get_value();
  plugin->send_configure_change();
  return 1;
}

GradientColorButton::GradientColorButton(GradientMain* plugin, GradientWindow* gui, int x, int y,
                                         const char* title, int* r, int* g, int* b, int* a,
                                         const char* done_location)
    : ColorBoxButton(title, x, y, kt_xs(100), kt_ys(30), (*r << 16) | (*g << 8) | *b, *a, 1),
      plugin(plugin),
      gui(gui),
      r(r),
      g(g),
      b(b),
      a(a),
      done_location(done_location) {}

int GradientColorButton::handle_new_color(int color, int alpha) {
  *r = (color >> 16) & 0xff;
  *g = (color >> 8) & 0xff;
  *b = color & 0xff;
  *a = alpha;
  plugin->send_configure_change();
  return 1;
}

// Cancelled: the colour from before the picker opened comes back.
void GradientColorButton::handle_done_event(int result) {
  if (!result) return;
  gui->lock_window(done_location);
  update_gui(orig_color, orig_alpha);
  gui->unlock_window();
  handle_new_color(orig_color, orig_alpha);
}

GradientInColorButton::GradientInColorButton(GradientMain* plugin, GradientWindow* gui, int x,
                                             int y)
    : GradientColorButton(plugin, gui, x, y, _("Inner color:"), &plugin->config.in_r,
                          &plugin->config.in_g, &plugin->config.in_b, &plugin->config.in_a,
                          "GradientInColorButton::handle_done_event") {}

GradientOutColorButton::GradientOutColorButton(GradientMain* plugin, GradientWindow* gui, int x,
                                               int y)
    : GradientColorButton(plugin, gui, x, y, _("Outer color:"), &plugin->config.out_r,
                          &plugin->config.out_g, &plugin->config.out_b, &plugin->config.out_a,
                          "GradientOutColorButton::handle_done_event") {}

GradientReset::GradientReset(GradientMain* plugin, GradientWindow* gui, int x, int y)
    : KT_GenericButton(x, y, _("Reset")), plugin(plugin), gui(gui) {}

int GradientReset::handle_event() {
  plugin->config.reset();
  gui->update_gui();
  plugin->send_configure_change();
  return 1;
}

GradientWindow::GradientWindow(GradientMain* plugin)
    : PluginClientWindow(plugin, kt_xs(350), kt_ys(290), kt_xs(350), kt_ys(290), 0),
      plugin(plugin) {}

GradientWindow::~GradientWindow() {}

int GradientWindow::create_objects() {
  const int b = plugin->get_theme()->widget_border;
  const int x = kt_xs(10);
  int y = kt_ys(10);

  shape_title = add_tool(new KT_Title(x, y, _("Shape:"), MEDIUMFONT));
  shape = add_subwindow(new GradientShape(plugin, this, x + shape_title->get_w() + b, y));
  shape->create_objects();

  shape_x = x;
  shape_y = y + shape->get_h() + b;

  y = shape_y + KT_Pot::calculate_h() + b;
  rate_title = add_tool(new KT_Title(x, y, _("Rate:"), MEDIUMFONT));
  rate = add_subwindow(new GradientRate(plugin, x + rate_title->get_w() + b, y));
  rate->create_objects();

  y += rate->get_h() + 3 * b;
  KT_Title* in_title = add_tool(new KT_Title(x, y, _("Inner radius:"), MEDIUMFONT));
  const int slider_x = x + b + std::max(in_title->get_w(),
                                        KT_WindowBase::get_text_width(MEDIUMFONT, _("Outer radius:")));
  in_radius = add_subwindow(new GradientInRadius(plugin, slider_x, y));
  // The toolkit's span of a horizontal slider across its track is its height.
  add_tool(new KT_Title(x, y + in_radius->get_h() + b, _("Outer radius:"), MEDIUMFONT));
  out_radius = add_subwindow(new GradientOutRadius(plugin, slider_x, y + in_radius->get_h() + b));

  y = out_radius->get_y() + out_radius->get_h() + 3 * b;
  const int button_h = kt_ys(30);
  KT_Title* in_color_title = add_tool(new KT_Title(x, y, _("Inner Color:"), MEDIUMFONT));
  const int y2 = y + button_h + 4 + 2 * b;
  KT_Title* out_color_title = add_tool(new KT_Title(x, y2, _("Outer Color:"), MEDIUMFONT));
  const int c = x + b + std::max(in_color_title->get_w(), out_color_title->get_w());
  draw_3d_border(c, y, kt_xs(100) + 4, button_h + 4, 1);
  in_color = add_subwindow(new GradientInColorButton(plugin, this, c + 2, y + 2));
  in_color->create_objects();
  draw_3d_border(c, y2, kt_xs(100) + 4, button_h + 4, 1);
  out_color = add_subwindow(new GradientOutColorButton(plugin, this, c + 2, y2 + 2));
  out_color->create_objects();

  reset = add_subwindow(new GradientReset(plugin, this, x, y2 + button_h + 4 + 3 * b));
  update_shape();
  show_window(1);
  return 0;
}

void GradientWindow::update_shape() {
  const int pad = kt_xs(10);
  if (plugin->config.shape != GradientConfig::LINEAR) {
    delete angle_title;
    delete angle;
    angle_title = nullptr;
    angle = nullptr;
    if (!center_x) {
      int x = shape_x;
      center_x_title = add_tool(new KT_Title(x, shape_y, _("Center X:"), MEDIUMFONT));
      x += center_x_title->get_w() + pad;
      center_x = add_subwindow(new GradientCenterX(plugin, x, shape_y));
      x += center_x->get_w() + pad;
      center_y_title = add_tool(new KT_Title(x, shape_y, _("Center Y:"), MEDIUMFONT));
      x += center_y_title->get_w() + pad;
      center_y = add_subwindow(new GradientCenterY(plugin, x, shape_y));
    }
  } else {
    delete center_x_title;
    delete center_x;
    delete center_y_title;
    delete center_y;
    center_x_title = nullptr;
    center_x = nullptr;
    center_y_title = nullptr;
    center_y = nullptr;
    if (!angle) {
      angle_title = add_tool(new KT_Title(shape_x, shape_y, _("Angle:"), MEDIUMFONT));
      angle = add_subwindow(
          new GradientAngle(plugin, shape_x + angle_title->get_w() + pad, shape_y));
    }
  }
  show_window(1);
}

void GradientWindow::update_gui() {
  GradientConfig& config = plugin->config;
  rate->set_text(GradientRate::to_text(config.rate));
  in_radius->update((float)config.in_radius);
  out_radius->update((float)config.out_radius);
  shape->set_text(GradientShape::to_text(config.shape));
  if (angle) angle->update((float)config.angle);
  if (center_x) center_x->update((float)config.center_x);
  if (center_y) center_y->update((float)config.center_y);
  update_shape();
  in_color->update_gui(config.get_in_color(), config.in_a);
  out_color->update_gui(config.get_out_color(), config.out_a);
}

void GradientWindow::done_event(int) {
  in_color->close_picker();
  out_color->close_picker();
}
