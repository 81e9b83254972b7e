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

void FisheyePanoUnit::build_weights(int eye, int mode) {
  FisheyePanoMain* m = plugin;
  const int w = m->frame_w;
  weights.assign((size_t)std::max(w, 0), 0.0f);
  float c = 1;
  if (mode == FISHEYE_ALIGN && eye == 1 && m->config.enabled[0]) c = 0.5f;
  auto put = [&](int x, float value) {
    if (x >= 0 && x < w) weights[(size_t)x] = value;
  };
  for (int x = m->band_left[eye]; x < m->band_left_end[eye]; x++) put(x, c);
  for (int x = m->band_right_start[eye]; x < m->band_right[eye]; x++) put(x, c);
  const int f = m->feather_w;
  if (mode == FISHEYE_EQUIRECT && eye == 1 && f > 0) {
    const int left = m->band_left[1], right = m->band_right[1];
    for (int x = left; x < left + f; x++) put(x >= w ? x - w : x, (float)(x - left) / (float)f);
    for (int x = right - f; x < right; x++) put(x < 0 ? x + w : x, (float)(right - x) / (float)f);
  }
}

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;

// One eye over the rows of a package: the projection of every output pixel
// whose column has a weight, sampled bilinearly (linear) or at the nearest
// pixel, blended over what the output holds.
template <class M, bool linear>
void project_rows(FisheyePanoMain* m, int eye, const std::vector<float>& weights,
                  std::vector<float>& sin_lambda, std::vector<float>& cos_lambda, int row1, int row2) {
  using T = typename M::type;
  constexpr int N = M::components;
  const VFrame* in = m->get_temp();
  VFrame* out = m->get_output(0);
  const int w = m->frame_w, h = m->frame_h;
  if (w < 2 || h < 2 || !in || in->get_w() != w || in->get_h() != h) return;
  const float fov_rad = (float)(m->config.fov[eye] * kPi * 2 / 360);
  const float rz_rad = (float)(m->config.rotate_z[eye] * kPi * 2 / 360);
  const float half_h = (float)(h / 2);
  const float ox = (float)m->output_x[eye], oy = (float)m->output_y[eye];
  const float cx = (float)m->input_x[eye], cy = (float)m->input_y[eye];
  const float last_x = (float)(w - 1), last_y = (float)(h - 1);
  sin_lambda.resize((size_t)w);
  cos_lambda.resize((size_t)w);
  for (int x = 0; x < w; x++) {
    if (!(weights[(size_t)x] > 0)) continue;
    const float lambda = (float)((((float)x - ox) / half_h) * kHalfPi);
    sin_lambda[(size_t)x] = std::sin(lambda);
    cos_lambda[(size_t)x] = std::cos(lambda);
  }
  for (int y = row1; y < row2; y++) {
    T* row = (T*)out->get_row(y);
    const float phi = (float)((((float)y - oy) / half_h) * kHalfPi);
    const float sin_phi = std::sin(phi), cos_phi = std::cos(phi);
    for (int x = 0; x < w; x++) {
      const float wt = weights[(size_t)x];
      if (!(wt > 0)) continue;
      const float X = cos_phi * sin_lambda[(size_t)x], Y = sin_phi, Z = cos_lambda[(size_t)x] * cos_phi;
      const float theta = std::atan2(Y, X) - rz_rad;
      const float alpha = std::atan2(std::hypot(X, Y), Z);
      const float r = (half_h + half_h) * alpha / fov_rad;
      const float sx = std::cos(theta) * r + cx, sy = r * std::sin(theta) + cy;
      if (!(sx >= 0 && sx < last_x && sy >= 0 && sy < last_y)) continue;
      T* d = row + (size_t)x * N;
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
  }
}

constexpr ModelSet kProjected = ModelSet::Rgb8 | ModelSet::Yuv8 | ModelSet::RgbFloat;

template <bool linear>
void project_eye(FisheyePanoMain* m, int eye, FisheyePanoUnit* unit, int row1, int row2) {
  VFrame* input = m->get_input(0);
  if (!input) return;
  cmodel_dispatch<kProjected>(input->get_color_model(), [&](auto model) {
    project_rows<decltype(model), linear>(m, eye, unit->weights, unit->sin_lambda, unit->cos_lambda, row1,
                                          row2);
  });
}

}  // namespace

void FisheyePanoUnit::process_equirect(FisheyePanoPackage* package) {
  for (int eye = 0; eye < 2; eye++) {
    if (!plugin->config.enabled[eye]) continue;
    build_weights(eye, FISHEYE_EQUIRECT);
    project_eye<true>(plugin, eye, this, package->row1, package->row2);
  }
}

void FisheyePanoUnit::process_align(FisheyePanoPackage* package) {
  for (int eye = 0; eye < 2; eye++) {
    if (!plugin->config.enabled[eye]) continue;
    build_weights(eye, FISHEYE_ALIGN);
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
