#include "polar.h"

#include "colormodels.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "language.h"
#include "theme.h"
#include "vframe.h"

#include <algorithm>
#include <cmath>

// -- configuration --------------------------------------------------------------

PolarConfig::PolarConfig() { reset(0); }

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

PolarEffect::~PolarEffect() {
  delete temp_frame;
  delete engine;
}

int PolarEffect::is_realtime() { return 1; }

const char* PolarEffect::plugin_title() { return "Polar"; }

PluginClientWindow* PolarEffect::new_window() { return new PolarWindow(this); }

int PolarEffect::load_configuration() { return load_interpolated_configuration(this, config); }

void PolarEffect::update_gui() {
  load_configuration();
  if (!thread || !thread->window) return;
  thread->window->lock_window("PolarEffect::update_gui");
  refresh_legacy_gui();
  thread->window->unlock_window();
}

void PolarEffect::refresh_legacy_gui() {
  if (!thread || !thread->window) return;
  static_cast<PolarWindow*>(thread->window)->update_gui(0);
}

void PolarEffect::save_data(KeyFrame* keyframe) { config_fields().save(keyframe, "POLAR", config); }

void PolarEffect::read_data(KeyFrame* keyframe) { config_fields().load(keyframe, "POLAR", config); }

// -- parameter surface ---------------------------------------------------------------

const char* polar_gettext(const char* text) { return nrv_gettext(text); }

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
  PluginControlDesc reset("action", translator("Reset"), "");
  reset.params.push_back("reset");
  set.controls.push_back(reset);
  return set;
}

int PolarEffect::describe_params(PluginParamSet& set) {
  set = polar_describe(config.depth, config.angle, polar_gettext);
  return 1;
}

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
  this->input = input;
  this->output = output;
  const bool in_place = input->get_data() == output->get_data();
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
  if (in_place) {
    // The working copy follows the frame: a later in-place frame of another
    // size or model gets a copy of its own size.
    VFrame::keep_frame(temp_frame, input->get_w(), input->get_h(), input->get_color_model());
    temp_frame->copy_from(input);
    this->input = temp_frame;
  }
  if (!engine) engine = new PolarEngine(this, get_project_smp() + 1);
  engine->process_packages();
  return 0;
}

// -- worker pool ------------------------------------------------------------------------

PolarPackage::PolarPackage() : row1(0), row2(0) {}

PolarEngine::PolarEngine(PolarEffect* plugin, int count)
    : LoadServer(count, count), plugin(plugin) {}

void PolarEngine::init_packages() { split_rows<PolarPackage>(plugin->input->get_h()); }

LoadClient* PolarEngine::new_client() { return new PolarUnit(plugin, this); }

LoadPackage* PolarEngine::new_package() { return new PolarPackage; }

PolarUnit::PolarUnit(PolarEffect* plugin, PolarEngine* server)
    : LoadClient(server), plugin(plugin) {}

void PolarUnit::process_package(LoadPackage* package) {
  PolarPackage* pkg = static_cast<PolarPackage*>(package);
  polar_render_rows(plugin->input, plugin->output, plugin->config, pkg->row1, pkg->row2);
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
  const double dx = wx - cx, dy = wy - cy;
  double phi, r;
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
  if (m <= (double)h / (double)w) rmax = dx == 0 ? cy : std::sqrt(cx * cx + (m * cx) * (m * cx));
  else rmax = std::sqrt((cy / m) * (cy / m) + cy * cy);
  const double t = cy < cx ? cy : cx;
  const double R = (rmax - t) / 100 * (100 - depth) + t;
  const double turned = std::fmod(phi + angle / 180 * kPi, kTwoPi);

  const double sx = (w - 1) / kTwoPi * turned;
  const double sy = h - h / R * r;
  // NaN fails every comparison; infinities fail one of each pair.
  if (!(sx > -1.5 && sx < w - 0.5 && sy > -1.5 && sy < h - 0.5)) return false;
  x = sx;
  y = sy;
  return true;
}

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
        if constexpr (M::is_float) out[c] = (float)value;
        else out[c] = (T)(int)value;
      }
    }
  }
}

}  // namespace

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
  const int bar_y = last_y + kt_ys(40);
  add_subwindow(new KT_Bar(m, bar_y, get_w() - 2 * m));
  reset = add_subwindow(new PolarReset(client, this, m, bar_y + kt_ys(10)));
  show_window(1);
  flush();
  return 0;
}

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

