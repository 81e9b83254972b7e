#include "sharpen.h"

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "theme.h"
#include "vframe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

// -- configuration --------------------------------------------------------------

SharpenConfig::SharpenConfig() { reset(0); }

void SharpenConfig::reset(int which) {
  switch (which) {
    case 0:
      horizontal = interlace = luminance = 0;
      sharpness = 0;
      break;
    case 1:
      sharpness = 0;
      break;
    default:
      horizontal = interlace = luminance = 0;
      sharpness = 50;
      break;
  }
}

void SharpenConfig::copy_from(SharpenConfig& that) {
  horizontal = that.horizontal;
  interlace = that.interlace;
  luminance = that.luminance;
  sharpness = that.sharpness;
}

int SharpenConfig::equivalent(SharpenConfig& that) {
  return horizontal == that.horizontal && interlace == that.interlace &&
         std::fabs((double)sharpness - (double)that.sharpness) < 0.001 &&
         luminance == that.luminance;
}

void SharpenConfig::interpolate(SharpenConfig& prev, SharpenConfig& next, int64 prev_position,
                                int64 next_position, int64 current_position) {
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  copy_from(prev);
  sharpness = (float)((double)prev.sharpness * w.prev + (double)next.sharpness * w.next);
}

// -- engine -------------------------------------------------------------------------

SharpenEngine::SharpenEngine(SharpenMain* plugin) : Thread(1, 0, 0), plugin(plugin) {
  input_lock = new Condition(0, "SharpenEngine::input_lock", 0);
  output_lock = new Condition(0, "SharpenEngine::output_lock", 0);
  VFrame* frame = plugin->input;
  allocate(std::max(frame ? frame->get_w() : 1, 1));
}

SharpenEngine::~SharpenEngine() {
  done = 1;
  input_lock->unlock();
  join();
  release();
  delete input_lock;
  delete output_lock;
}

void SharpenEngine::allocate(int w) {
  width = w;
  for (int i = 0; i < 4; i++) neg_rows[i] = ::operator new((size_t)4 * w * 4);
}

void SharpenEngine::release() {
  for (int i = 0; i < 4; i++) {
    ::operator delete(neg_rows[i]);
    neg_rows[i] = nullptr;
  }
  width = 0;
}

void SharpenEngine::grow_to(int w) {
  if (w <= width) return;
  release();
  allocate(w);
}

int SharpenEngine::start_process_frame(VFrame* dst, VFrame* src, int first_row) {
  dst_frame = dst;
  src_frame = src;
  this->first_row = first_row;
  float d = 100.0f - plugin->frame_sharpness();
  if (plugin->config.horizontal) d *= 0.5f;
  sharpness_scale = d < 1 ? 800.0f : 800.0f / d;
  input_lock->unlock();
  return 0;
}

int SharpenEngine::wait_process_frame() {
  output_lock->lock("SharpenEngine::wait_process_frame");
  return 0;
}

float SharpenEngine::calculate_pos(float x) { return x * sharpness_scale; }

float SharpenEngine::calculate_neg(float x) { return (calculate_pos(x) - x * 8) * 0.125f; }

namespace {

template <class T>
void copy_pixel(T* dst, const T* src, int components) {
  for (int k = 0; k < components; k++) dst[k] = src[k];
}

template <class T>
void filter_integer(const int* pos_lut, int components, int max, int width, const T* src, T* dst,
                    const int* above, const int* centre, const int* below) {
  copy_pixel(dst, src, components);
  if (width < 2) return;
  const int n = components;
  for (int x = 1; x < width - 1; x++) {
    const T* s = src + x * n;
    T* d = dst + x * n;
    // The transformed rows start at pixel 1: index (x - 1) is pixel x.
    const int* a = above + (x - 1) * n;
    const int* c = centre + (x - 1) * n;
    const int* b = below + (x - 1) * n;
    for (int k = 0; k < 3; k++) {
      int64_t v = (int64_t)pos_lut[s[k]] - a[k - n] - a[k] - a[k + n] - c[k - n] - c[k + n] -
                  b[k - n] - b[k] - b[k + n];
      v = (v + 4) >> 3;
      d[k] = (T)(v < 0 ? 0 : (v > max ? max : v));
    }
  }
  copy_pixel(dst + (width - 1) * n, src + (width - 1) * n, components);
}

}  // namespace

void SharpenEngine::filter(int components, int max, int width, const uint8_t* src, uint8_t* dst,
                           const int* above, const int* centre, const int* below) {
  filter_integer(plugin->pos_lut, components, max, width, src, dst, above, centre, below);
}

void SharpenEngine::filter(int components, int max, int width, const uint16_t* src,
                           uint16_t* dst, const int* above, const int* centre, const int* below) {
  filter_integer(plugin->pos_lut, components, max, width, src, dst, above, centre, below);
}

void SharpenEngine::filter(int components, int, int width, const float* src, float* dst,
                           const float* above, const float* centre, const float* below) {
  copy_pixel(dst, src, components);
  if (width < 2) return;
  const int n = components;
  for (int x = 1; x < width - 1; x++) {
    const float* s = src + x * n;
    float* d = dst + x * n;
    const float* a = above + (x - 1) * n;
    const float* c = centre + (x - 1) * n;
    const float* b = below + (x - 1) * n;
    for (int k = 0; k < 3; k++) {
      float v = calculate_pos(s[k]) - a[k - n] - a[k] - a[k + n] - c[k - n] - c[k + n] -
                b[k - n] - b[k] - b[k + n];
      d[k] = v * 0.125f;
    }
  }
  copy_pixel(dst + (width - 1) * n, src + (width - 1) * n, components);
}

template <class M>
void SharpenEngine::process_model() {
  using T = typename M::type;
  using L = std::conditional_t<M::is_float, float, int>;
  constexpr int N = M::components;
  const int w = std::min(dst_frame->get_w(), src_frame->get_w());
  const int h = std::min(dst_frame->get_h(), src_frame->get_h());
  const int step = plugin->row_step;
  if (first_row >= h || w > width) return;

  auto transform = [&](int slot, const unsigned char* row) {
    const T* s = (const T*)row;
    L* out = (L*)neg_rows[slot];
    for (int i = 0; i < w * N; i++) {
      if constexpr (M::is_float) out[i] = calculate_neg(s[i]);
      else out[i] = plugin->neg_lut[s[i]];
    }
  };

  for (int i = 0; i < 4; i++) src_rows[i] = src_frame->get_row(first_row);
  transform(0, src_rows[0]);
  int n = 1, s = 1;
  const bool horizontal = plugin->config.horizontal != 0;
  for (int y = first_row; y < h; y += step) {
    if (y + step < h) {
      src_rows[s] = src_frame->get_row(y + step);
      transform(s, src_rows[s]);
      if (n < 3) n++;
      s = (s + 1) % 4;
    } else {
      n--;
    }
    dst_row = dst_frame->get_row(y);
    if (n == 3) {
      const L* centre = (const L*)neg_rows[(s + 2) % 4] + N;
      const L* above = horizontal ? centre : (const L*)neg_rows[(s + 1) % 4] + N;
      const L* below = horizontal ? centre : (const L*)neg_rows[(s + 3) % 4] + N;
      filter(N, M::max, w, (const T*)src_rows[(s + 2) % 4], (T*)dst_row, above, centre, below);
    } else if (n == 2) {
      if (dst_row != src_rows[(s + 2) % 4] || dst_frame != src_frame)
        memmove(dst_row, src_frame->get_row(y), (size_t)w * N * sizeof(T));
    }
  }
}

void SharpenEngine::run() {
  while (true) {
    input_lock->lock("SharpenEngine::run");
    if (done) {
      output_lock->unlock();
      return;
    }
    cmodel_dispatch(src_frame->get_color_model(),
                    [&](auto model) { process_model<decltype(model)>(); });
    output_lock->unlock();
  }
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new SharpenMain(server); }

SharpenMain::SharpenMain(PluginServer* server) : PluginVClient(server) { config.reset(0); }

SharpenMain::~SharpenMain() {
  if (engines) {
    for (int i = 0; i < total_engines; i++) delete engines[i];
    delete[] engines;
  }
}

const char* SharpenMain::plugin_title() { return "Sharpen"; }

int SharpenMain::is_realtime() { return 1; }

PluginClientWindow* SharpenMain::new_window() { return new SharpenWindow(this); }

int SharpenMain::load_configuration() { return load_interpolated_configuration(this, config); }

void SharpenMain::update_gui() {
  load_configuration();
  if (!thread || !thread->window) return;
  SharpenWindow* window = static_cast<SharpenWindow*>(thread->window);
  window->lock_window("SharpenMain::update_gui");
  window->update_gui(0);
  window->unlock_window();
}

void SharpenMain::refresh_legacy_gui() {
  if (!thread || !thread->window) return;
  static_cast<SharpenWindow*>(thread->window)->update_gui(0);
}

void SharpenMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("SHARPNESS");
  output.tag.set_property("VALUE", config.sharpness);
  output.tag.set_property("INTERLACE", config.interlace);
  output.tag.set_property("HORIZONTAL", config.horizontal);
  output.tag.set_property("LUMINANCE", config.luminance);
  output.append_tag();
  output.tag.set_title("/SHARPNESS");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void SharpenMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("SHARPNESS")) continue;
    config.sharpness = input.tag.get_property("VALUE", config.sharpness);
    config.interlace = input.tag.get_property("INTERLACE", config.interlace);
    config.horizontal = input.tag.get_property("HORIZONTAL", config.horizontal);
    config.luminance = input.tag.get_property("LUMINANCE", config.luminance);
  }
  // "nan" would pass both limits and reach the tables' integer conversion.
  config.sharpness = keyframe_setting(config.sharpness, 0, 100, 0);
}

float SharpenMain::frame_sharpness() const { return keyframe_setting(config.sharpness, 0, 100, 0); }

void SharpenMain::get_luts(int* pos, int* neg, int color_model) {
  const int vmax = KT_CModels::calculate_max(color_model);
  int c = (int)(100.0f - frame_sharpness());
  if (config.horizontal) c /= 2;
  if (c <= 0) c = 1;
  for (int i = 0; i <= vmax && i < 0x10000; i++) {
    pos[i] = (800 * i) / c;
    neg[i] = (pos[i] - 8 * i + 4) >> 3;
  }
}

// -- parameters by name ----------------------------------------------------------------

const char* sharpen_gettext(const char* text) { return nrv_gettext(text); }

PluginParamSet sharpen_describe(double sharpness, int interlace, int horizontal, int luminance,
                                const char* (*translate)(const char*)) {
  if (!translate) translate = plugin_param_no_translation;
  PluginParamSet set;
  set.params.push_back(
      PluginParamDesc::number("sharpness", translate("Sharpness"), sharpness, 0, 100, 0));
  set.params.push_back(
      PluginParamDesc::boolean("interlace", translate("Interlace"), interlace != 0, false));
  set.params.push_back(
      PluginParamDesc::boolean("horizontal", translate("Horizontal only"), horizontal != 0, false));
  set.params.push_back(
      PluginParamDesc::boolean("luminance", translate("Luminance only"), luminance != 0, false));

  PluginControlDesc slider("slider", translate("Sharpness"), "Sharpen");
  slider.params.push_back("sharpness");
  slider.hints = "decimals=0;step=1;low=Soft;high=Sharp";
  set.controls.push_back(slider);
  const char* names[3] = {"interlace", "horizontal", "luminance"};
  const char* labels[3] = {"Interlace", "Horizontal only", "Luminance only"};
  for (int i = 0; i < 3; i++) {
    PluginControlDesc box("checkbox", translate(labels[i]), "Options");
    box.params.push_back(names[i]);
    set.controls.push_back(box);
  }
  PluginControlDesc reset("action", translate("Reset"), "");
  reset.params.push_back("reset");
  set.controls.push_back(reset);
  PluginControlDesc defaults("action", translate("Default"), "");
  defaults.params.push_back("default_settings");
  set.controls.push_back(defaults);
  return set;
}

int SharpenMain::describe_params(PluginParamSet& set) {
  PluginParamSet described = sharpen_describe(config.sharpness, config.interlace,
                                              config.horizontal, config.luminance, sharpen_gettext);
  set.params = std::move(described.params);
  set.controls = std::move(described.controls);
  return 1;
}

int SharpenMain::set_param(const std::string& name, const std::string& value,
                           std::string& error) {
  if (name == "sharpness") {
    config.sharpness = (float)plugin_param_float_in_range(value, 0, 100);
  } else if (name == "interlace") {
    config.interlace = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "horizontal") {
    config.horizontal = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "luminance") {
    config.luminance = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "reset") {
    config.reset(0);
  } else if (name == "default_settings") {
    config.reset(10);
  } else {
    error = plugin_param_unknown("Sharpen", name);
    return -1;
  }
  refresh_legacy_gui();
  return 0;
}

// -- frame step -------------------------------------------------------------------------

int SharpenMain::process_realtime(VFrame* input, VFrame* output) {
  this->input = input;
  this->output = output;
  load_configuration();
  if (!engines) {
    total_engines = get_project_smp() >= 2 ? 2 : 1;
    engines = new SharpenEngine*[total_engines];
    for (int i = 0; i < total_engines; i++) {
      engines[i] = new SharpenEngine(this);
      engines[i]->start();
    }
  }
  get_luts(pos_lut, neg_lut, input->get_color_model());
  const bool distinct = output->get_rows()[0] != input->get_rows()[0];
  if (frame_sharpness() == 0) {
    if (distinct) output->copy_from(input);
    return 0;
  }
  row_step = config.interlace ? 2 : 1;
  if (distinct) output->copy_from(input);
  for (int i = 0; i < total_engines; i++) engines[i]->grow_to(output->get_w());
  for (int base = 0; base < row_step; base += total_engines) {
    int started = 0;
    for (int j = 0; j < total_engines && base + j < row_step; j++, started++)
      engines[j]->start_process_frame(output, output, base + j);
    for (int j = 0; j < started; j++) engines[j]->wait_process_frame();
  }
  return 0;
}

// -- window ------------------------------------------------------------------------------

SharpenWindow::SharpenWindow(SharpenMain* client)
    : PluginClientWindow(client, kt_xs(420), kt_ys(190), kt_xs(420), kt_ys(190), 0),
      client(client) {}

// The toolkit deletes the widgets.
SharpenWindow::~SharpenWindow() {}

int SharpenWindow::create_objects() {
  const int m = kt_xs(10), t = kt_ys(10), s = kt_ys(30);
  const int y = 2 * t;
  add_subwindow(new KT_Title(m, y, _("Sharpness:"), MEDIUMFONT, -1));
  sharpen_text = new SharpenText(client, this, m + kt_xs(80), y);
  sharpen_text->create_objects();
  sharpen_slider = add_subwindow(new SharpenSlider(client, this, kt_xs(180), y, kt_xs(200)));
  sharpen_clr =
      add_subwindow(new SharpenClr(client, this, kt_xs(180) + sharpen_slider->get_w() + m, y));
  sharpen_interlace = add_subwindow(new SharpenInterlace(client, m, y + s));
  sharpen_horizontal = add_subwindow(new SharpenHorizontal(client, m, y + 2 * s));
  sharpen_luminance = add_subwindow(new SharpenLuminance(client, m, y + 3 * s));
  const int bar_y = y + kt_ys(40) + 3 * s;
  bar = add_subwindow(new KT_Bar(m, bar_y, get_w() - 2 * m));
  sharpen_reset = add_subwindow(new SharpenReset(client, this, m, t + bar_y));
  sharpen_default = add_subwindow(new SharpenDefaultSettings(
      client, this, get_w() - m - kt_xs(100), t + bar_y, kt_xs(100)));
  show_window(1);
  flush();
  return 0;
}

void SharpenWindow::update_gui(int which) {
  SharpenConfig& config = client->config;
  const int64 shown = (int64)config.sharpness;
  sharpen_text->update(shown);
  sharpen_slider->update(shown);
  if (which == 1) return;
  sharpen_interlace->update(config.interlace);
  sharpen_horizontal->update(config.horizontal);
  sharpen_luminance->update(config.luminance);
}

SharpenText::SharpenText(SharpenMain* client, SharpenWindow* gui, int x, int y)
    : KT_TumbleTextBox(gui, client->config.sharpness, 0.0f, 100.0f, x, y, kt_xs(60), 0),
      client(client),
      gui(gui) {
  set_increment(1);
}

int SharpenText::handle_event() {
  long value = strtol(get_text(), nullptr, 10);
  value = value < 0 ? 0 : (value > 100 ? 100 : value);
  client->config.sharpness = (float)value;
  gui->sharpen_slider->update((int64)value);
  client->send_configure_change();
  return 1;
}

SharpenSlider::SharpenSlider(SharpenMain* client, SharpenWindow* gui, int x, int y, int w)
    : KT_ISlider(x, y, 0, w, w, 0, 100, (int64)client->config.sharpness),
      client(client),
      gui(gui) {
  enable_show_value(0);
}

int SharpenSlider::handle_event() {
  client->config.sharpness = (float)get_value();
  gui->sharpen_text->update((int64)get_value());
  client->send_configure_change();
  return 1;
}

SharpenClr::SharpenClr(SharpenMain* client, SharpenWindow* gui, int x, int y)
    : KT_Button(x, y, client->get_theme()->get_image_set("reset_button", 1)),
      client(client),
      gui(gui) {}

int SharpenClr::handle_event() {
  client->config.reset(1);
  gui->update_gui(1);
  client->send_configure_change();
  return 1;
}

SharpenSwitch::SharpenSwitch(SharpenMain* client, int* field, int x, int y, const char* text)
    : KT_CheckBox(x, y, *field, text, MEDIUMFONT, -1), client(client), field(field) {}

int SharpenSwitch::handle_event() {
  *field = get_value();
  client->send_configure_change();
  return 1;
}

SharpenInterlace::SharpenInterlace(SharpenMain* client, int x, int y)
    : SharpenSwitch(client, &client->config.interlace, x, y, _("Interlace")) {}
SharpenHorizontal::SharpenHorizontal(SharpenMain* client, int x, int y)
    : SharpenSwitch(client, &client->config.horizontal, x, y, _("Horizontal only")) {}
SharpenLuminance::SharpenLuminance(SharpenMain* client, int x, int y)
    : SharpenSwitch(client, &client->config.luminance, x, y, _("Luminance only")) {}

SharpenReset::SharpenReset(SharpenMain* client, SharpenWindow* gui, int x, int y)
    : KT_GenericButton(x, y, _("Reset"), nullptr, -1), client(client), gui(gui) {}

int SharpenReset::handle_event() {
  client->config.reset(0);
  gui->update_gui(0);
  client->send_configure_change();
  return 1;
}

SharpenDefaultSettings::SharpenDefaultSettings(SharpenMain* client, SharpenWindow* gui, int x,
                                               int y, int w)
    : KT_GenericButton(x, y, w, _("Default"), nullptr), client(client), gui(gui) {}

int SharpenDefaultSettings::handle_event() {
  client->config.reset(10);
  gui->update_gui(10);
  client->send_configure_change();
  return 1;
}
