#include "spinblur.h"

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "vframe.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// A weighted sum plus 0.5, truncated toward zero, held to the range of int
// (no number: 0).
int add_half_truncate(double sum) {
  const double v = sum + 0.5;
  if (!(v == v)) return 0;
  if (v <= (double)INT_MIN) return INT_MIN;
  if (v >= (double)INT_MAX) return INT_MAX;
  return (int)v;
}

const double kPi = 3.141592653589793;

}  // namespace

// -- configuration --------------------------------------------------------------

SpinBlurConfig::SpinBlurConfig() { reset(10); }

void SpinBlurConfig::reset(int which) {
  switch (which) {
    case 0:
      X = Y = 50;
      STEPS = 1;
      ANGLE = 0;
      R = G = B = A = 1;
      break;
    case 1:
      X = 50;
      break;
    case 2:
      Y = 50;
      break;
    case 3:
      ANGLE = 0;
      break;
    case 4:
      STEPS = 1;
      break;
    default:
      X = Y = 50;
      STEPS = 10;
      ANGLE = 33;
      R = G = B = A = 1;
      break;
  }
}

int SpinBlurConfig::equivalent(SpinBlurConfig& that) {
  return X == that.X && Y == that.Y && STEPS == that.STEPS && ANGLE == that.ANGLE &&
         R == that.R && G == that.G && B == that.B && A == that.A;
}

void SpinBlurConfig::copy_from(SpinBlurConfig& that) {
  X = that.X;
  Y = that.Y;
  STEPS = that.STEPS;
  ANGLE = that.ANGLE;
  R = that.R;
  G = that.G;
  B = that.B;
  A = that.A;
}

void SpinBlurConfig::interpolate(SpinBlurConfig& prev, SpinBlurConfig& next, int64 prev_position,
                                 int64 next_position, int64 current_position) {
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  X = add_half_truncate((double)prev.X * w.prev + (double)next.X * w.next);
  Y = add_half_truncate((double)prev.Y * w.prev + (double)next.Y * w.next);
  STEPS = add_half_truncate((double)prev.STEPS * w.prev + (double)next.STEPS * w.next);
  ANGLE = add_half_truncate((double)prev.ANGLE * w.prev + (double)next.ANGLE * w.next);
  R = prev.R;
  G = prev.G;
  B = prev.B;
  A = prev.A;
}

// -- rendering ----------------------------------------------------------------------

int spinblur_frame_steps(int steps) { return std::clamp(steps, 1, 100); }

int spinblur_frame_centre(int percent) { return std::clamp(percent, -1000000, 1000000); }

namespace {

template <class M>
void render_model(const VFrame* input, VFrame* output, const SpinBlurConfig& config, int y1,
                  int y2) {
  using T = typename M::type;
  using S = stepblur_cell_t<M>;
  constexpr int N = M::components;
  const int w = output->get_w(), h = output->get_h();
  const int64_t cx = (int64_t)w * spinblur_frame_centre(config.X) / 100;
  const int64_t cy = (int64_t)h * spinblur_frame_centre(config.Y) / 100;
  const int steps = spinblur_frame_steps(config.STEPS);
  const int factor = stepblur_factor(steps);
  const double half = ((double)config.ANGLE / 360.0) * kPi;
  const double increment = (((double)config.ANGLE / 360.0) * 2) * kPi / steps;
  const int on[4] = {config.R, config.G, config.B, config.A};
  unsigned char* const* in_rows = const_cast<VFrame*>(input)->get_rows();
  constexpr S centre = (S)M::chroma_offset;
  for (int y = y1; y < y2; y++) {
    const T* in = (const T*)in_rows[y];
    T* out = (T*)output->get_rows()[y];
    const int64_t dy = y - cy;
    for (int x = 0; x < w; x++) {
      const int64_t dx = x - cx;
      const double r = std::sqrt((double)(dx * dx + dy * dy));
      double theta;
      if (dy > 0) theta = std::atan((double)dx / (double)dy);
      else if (dy < 0) theta = std::atan((double)dx / (double)dy) + kPi;
      else theta = dx <= 0 ? 4.71238898038469 : 1.5707963267948966;
      theta -= half;
      S sum[N] = {};
      for (int k = 0; k < steps; k++) {
        const int64_t col = cx + (int64_t)(std::sin(theta) * r);
        const int64_t row = cy + (int64_t)(std::cos(theta) * r);
        if (col >= 0 && col < w && row >= 0 && row < h) {
          const T* p = (const T*)in_rows[row] + col * N;
          for (int c = 0; c < N; c++) sum[c] += (S)p[c];
        } else if constexpr (M::is_yuv) {
          sum[1] += centre;
          sum[2] += centre;
        }
        theta += increment;
      }
      for (int c = 0; c < N; c++)
        out[x * N + c] = on[c] ? (T)stepblur_average(sum[c], factor) : in[x * N + c];
    }
  }
}

}  // namespace

void spinblur_render(const VFrame* input, VFrame* output, const SpinBlurConfig& config, int y1,
                     int y2) {
  cmodel_dispatch(input->get_color_model(), [&](auto model) {
    render_model<decltype(model)>(input, output, config, y1, y2);
  });
}

// -- worker pool --------------------------------------------------------------------

SpinBlurEngine::SpinBlurEngine(SpinBlurMain* client, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), client(client) {}

void SpinBlurEngine::init_packages() { split_rows<SpinBlurPackage>(client->output->get_h()); }

LoadClient* SpinBlurEngine::new_client() { return new SpinBlurUnit(this, client); }

LoadPackage* SpinBlurEngine::new_package() { return new SpinBlurPackage; }

SpinBlurUnit::SpinBlurUnit(SpinBlurEngine* engine, SpinBlurMain* client)
    : LoadClient(engine), engine(engine), client(client) {}

void SpinBlurUnit::process_package(LoadPackage* package) {
  const SpinBlurPackage* p = static_cast<SpinBlurPackage*>(package);
  spinblur_render(client->input, client->output, client->config, p->row1, p->row2);
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new SpinBlurMain(server); }

SpinBlurMain::SpinBlurMain(PluginServer* server) : PluginVClient(server) {}

SpinBlurMain::~SpinBlurMain() {
  delete engine;
  delete temp_frame;
}

int SpinBlurMain::is_realtime() { return 1; }

const char* SpinBlurMain::plugin_title() { return "Radial Blur"; }

PluginClientWindow* SpinBlurMain::new_window() { return new SpinBlurWindow(this); }

int SpinBlurMain::load_configuration() { return load_interpolated_configuration(this, config); }

void SpinBlurMain::update_gui() {
  load_configuration();
  if (!thread || !thread->window) return;
  SpinBlurWindow* window = static_cast<SpinBlurWindow*>(thread->window);
  window->lock_window("SpinBlurMain::update_gui");
  window->update_gui(0);
  window->unlock_window();
}

void SpinBlurMain::refresh_legacy_gui() {
  if (!thread || !thread->window) return;
  static_cast<SpinBlurWindow*>(thread->window)->update_gui(0);
}

void SpinBlurMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("SPINBLUR");
  output.tag.set_property("X", config.X);
  output.tag.set_property("Y", config.Y);
  output.tag.set_property("ANGLE", config.ANGLE);
  output.tag.set_property("STEPS", config.STEPS);
  output.tag.set_property("R", config.R);
  output.tag.set_property("G", config.G);
  output.tag.set_property("B", config.B);
  output.tag.set_property("A", config.A);
  output.append_tag();
  output.tag.set_title("/SPINBLUR");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void SpinBlurMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("SPINBLUR")) continue;
    config.X = input.tag.get_property("X", config.X);
    config.Y = input.tag.get_property("Y", config.Y);
    config.ANGLE = input.tag.get_property("ANGLE", config.ANGLE);
    config.STEPS = input.tag.get_property("STEPS", config.STEPS);
    config.R = input.tag.get_property("R", config.R);
    config.G = input.tag.get_property("G", config.G);
    config.B = input.tag.get_property("B", config.B);
    config.A = input.tag.get_property("A", config.A);
  }
}

int SpinBlurMain::handle_opengl() { return 0; }

int SpinBlurMain::process_buffer(VFrame* frame, int64, double) {
  load_configuration();
  read_frame(frame, 0, get_source_position(), get_framerate(), get_use_opengl());
  if (get_use_opengl()) return run_opengl();
  if (!engine) engine = new SpinBlurEngine(this, get_project_smp() + 1, get_project_smp() + 1);
  output = frame;
  VFrame::keep_frame(temp_frame, frame->get_w(), frame->get_h(), frame->get_color_model());
  temp_frame->copy_from(frame);
  input = temp_frame;
  engine->process_packages();
  return 0;
}

// -- parameters by name ----------------------------------------------------------------

const char* spinblur_gettext(const char* text) { return nrv_gettext(text); }

PluginParamSet spinblur_describe(double x, double y, double angle, double steps, int r, int g,
                                 int b, int a, int naming, const char* (*translate)(const char*)) {
  if (!translate) translate = plugin_param_no_translation;
  PluginParamSet set;
  set.params.push_back(PluginParamDesc::number("x", translate("X"), x, 0, 100, 50));
  set.params.push_back(PluginParamDesc::number("y", translate("Y"), y, 0, 100, 50));
  set.params.push_back(PluginParamDesc::number("angle", translate("Angle"), angle, 0, 360, 0));
  set.params.push_back(PluginParamDesc::number("steps", translate("Steps"), steps, 1, 100, 1));
  const char* names[4] = {"r", "g", "b", "a"};
  const int values[4] = {r, g, b, a};
  for (int i = 0; i < 4; i++)
    set.params.push_back(PluginParamDesc::boolean(names[i], plugin_channel_label(i, naming, translate),
                                                  values[i] != 0, true));
  const char* sliders[4][3] = {
      {"x", "X", "Center"}, {"y", "Y", "Center"}, {"angle", "Angle", "Blur"}, {"steps", "Steps", "Blur"}};
  for (auto& s : sliders) {
    PluginControlDesc c("slider", translate(s[1]), s[2]);
    c.params.push_back(s[0]);
    c.hints = "decimals=0;step=1";
    set.controls.push_back(c);
  }
  for (int i = 0; i < 4; i++) {
    PluginControlDesc c("checkbox", plugin_channel_label(i, naming, translate), "Channel");
    c.params.push_back(names[i]);
    set.controls.push_back(c);
  }
  PluginControlDesc reset("action", translate("Reset"), "");
  reset.params.push_back("reset");
  set.controls.push_back(reset);
  PluginControlDesc defaults("action", translate("Default"), "");
  defaults.params.push_back("default_settings");
  set.controls.push_back(defaults);
  return set;
}

int SpinBlurMain::describe_params(PluginParamSet& set) {
  PluginParamSet described =
      spinblur_describe(config.X, config.Y, config.ANGLE, config.STEPS, config.R, config.G,
                        config.B, config.A, channel_naming(), spinblur_gettext);
  set.params = std::move(described.params);
  set.controls = std::move(described.controls);
  return 1;
}

int SpinBlurMain::set_param(const std::string& name, const std::string& value,
                            std::string& error) {
  if (name == "x") {
    config.X = plugin_param_int_in_range(value, 0, 100);
  } else if (name == "y") {
    config.Y = plugin_param_int_in_range(value, 0, 100);
  } else if (name == "angle") {
    config.ANGLE = plugin_param_int_in_range(value, 0, 360);
  } else if (name == "steps") {
    config.STEPS = plugin_param_int_in_range(value, 1, 100);
  } else if (name == "r") {
    config.R = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "g") {
    config.G = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "b") {
    config.B = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "a") {
    config.A = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "reset") {
    config.reset(0);
  } else if (name == "default_settings") {
    config.reset(10);
  } else {
    error = plugin_param_unknown("Radial Blur", name);
    return -1;
  }
  refresh_legacy_gui();
  return 0;
}

// -- window ------------------------------------------------------------------------------

SpinBlurWindow::SpinBlurWindow(SpinBlurMain* client)
    : PluginClientWindow(client, kt_xs(420), kt_ys(230), kt_xs(420), kt_ys(230), 0),
      client(client) {}

int SpinBlurWindow::create_objects() {
  SpinBlurConfig& c = client->config;
  const StepBlurRow rows[4] = {{"X:", &c.X, 0, 100},
                               {"Y:", &c.Y, 0, 100},
                               {"Angle:", &c.ANGLE, 0, 360},
                               {"Steps:", &c.STEPS, 1, 100}};
  int* const switches[4] = {&c.R, &c.G, &c.B, &c.A};
  stepblur_create_window<SpinBlurIText, SpinBlurISlider, SpinBlurClr, SpinBlurToggle,
                         SpinBlurReset, SpinBlurDefaultSettings>(
      this, client, rows, 4, switches, texts, sliders, clears, toggles, &reset, &defaults);
  return 0;
}

void SpinBlurWindow::update_gui(int which) {
  SpinBlurConfig& c = client->config;
  int* fields[4] = {&c.X, &c.Y, &c.ANGLE, &c.STEPS};
  for (int i = 0; i < 4; i++) {
    if (which >= 1 && which <= 4 && which != i + 1) continue;
    texts[i]->update((int64)*fields[i]);
    sliders[i]->update(*fields[i]);
  }
  if (which >= 1 && which <= 4) return;
  int* switches[4] = {&c.R, &c.G, &c.B, &c.A};
  for (int i = 0; i < 4; i++) toggles[i]->update(*switches[i], 1);
}
