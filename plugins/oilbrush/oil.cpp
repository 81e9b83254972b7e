#include "oil.h"

#include "colormodels.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "language.h"
#include "vframe.h"

#include <algorithm>
#include <cmath>

// -- configuration --------------------------------------------------------------

OilConfig::OilConfig() { reset(); }

void OilConfig::reset() {
  radius = 5;
  use_intensity = 0;
}

// The keyframe attributes in the order they are written; stored as read.
static const KeyframeFields<OilConfig>& config_fields() {
  using C = OilConfig;
  static const KeyframeFields<C> fields(KeyframeCompare::near,
                                        {{"RADIUS", &C::radius, KeyframeMix::linear},
                                         {"USE_INTENSITY", &C::use_intensity, KeyframeMix::earlier}});
  return fields;
}

void OilConfig::copy_from(OilConfig& that) { config_fields().copy(*this, that); }
int OilConfig::equivalent(OilConfig& that) { return config_fields().equivalent(*this, that); }
void OilConfig::interpolate(OilConfig& prev, OilConfig& next, int64 prev_position,
                            int64 next_position, int64 current_position) {
  config_fields().interpolate(*this, prev, next, prev_position, next_position, current_position);
}

// -- parameters -----------------------------------------------------------------------

const char* oil_gettext(const char* text) { return nrv_gettext(text); }

PluginParamSet oil_describe(double radius, int use_intensity, const char* (*translate)(const char*)) {
  if (!translate) translate = plugin_param_no_translation;
  PluginParamSet set;
  set.params.push_back(PluginParamDesc::number("radius", translate("Radius"), radius, 0, 30, 5));
  set.params.push_back(
      PluginParamDesc::boolean("use_intensity", translate("Use intensity"), use_intensity != 0, false));
  PluginControlDesc slider("slider", translate("Radius"), translate("Oil painting"));
  slider.params.push_back("radius");
  slider.hints = "decimals=1;step=0.1";
  PluginControlDesc check("checkbox", translate("Use intensity"), translate("Oil painting"));
  check.params.push_back("use_intensity");
  PluginControlDesc reset("action", translate("Reset"), "");
  reset.params.push_back("reset");
  set.controls.push_back(slider);
  set.controls.push_back(check);
  set.controls.push_back(reset);
  return set;
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new OilEffect(server); }

OilEffect::OilEffect(PluginServer* server) : PluginVClient(server) {}

OilEffect::~OilEffect() {
  delete temp_frame;
  delete oil_server;
}

int OilEffect::is_realtime() { return 1; }
const char* OilEffect::plugin_title() { return "Oil painting"; }
PluginClientWindow* OilEffect::new_window() { return new OilWindow(this); }
int OilEffect::load_configuration() { return load_interpolated_configuration(this, config); }

void OilEffect::update_gui() {
  load_configuration();
  if (!thread || !thread->window) return;
  thread->window->lock_window("OilEffect::update_gui");
  refresh_legacy_gui();
  thread->window->unlock_window();
}

void OilEffect::refresh_legacy_gui() {
  if (!thread || !thread->window) return;
  OilWindow* window = static_cast<OilWindow*>(thread->window);
  window->radius->update(config.radius);
  window->use_intensity->update(config.use_intensity, 1);
}

void OilEffect::save_data(KeyFrame* keyframe) {
  config_fields().save(keyframe, "OIL_PAINTING", config);
}

void OilEffect::read_data(KeyFrame* keyframe) {
  config_fields().load(keyframe, "OIL_PAINTING", config);
}

int OilEffect::describe_params(PluginParamSet& set) {
  PluginParamSet described = oil_describe(config.radius, config.use_intensity, oil_gettext);
  set.params = std::move(described.params);
  set.controls = std::move(described.controls);
  return 1;
}

int OilEffect::set_param(const std::string& name, const std::string& value, std::string& error) {
  if (name == "radius") {
    config.radius = (float)plugin_param_float_in_range(value, 0, 30);
  } else if (name == "use_intensity") {
    config.use_intensity = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "reset") {
    config.reset();
  } else {
    error = plugin_param_no_such(name);
    return -1;
  }
  refresh_legacy_gui();
  return 0;
}

int OilEffect::process_realtime(VFrame* input, VFrame* output) {
  load_configuration();
  this->input = input;
  this->output = output;
  // The filter reads the input and writes the output pixel for pixel: both
  // must be the same non-empty frame size and model.
  if (input->get_w() < 1 || input->get_h() < 1 || output->get_w() != input->get_w() ||
      output->get_h() != input->get_h() || output->get_color_model() != input->get_color_model())
    return 1;
  const bool shared = input->get_rows()[0] == output->get_rows()[0];
  // A keyframe may hold any number: one that is not finite counts as 0.
  const float radius = std::isfinite(config.radius) ? config.radius : 0.0f;
  if (std::fabs((double)radius) < 0.001) {
    if (!shared) output->copy_from(input);
    return 0;
  }
  // Windows wider than the frame are the whole frame: n is held to its
  // larger side (and below to the empty window).
  const double half = std::trunc((double)(0.5f * radius));
  const int side = std::max(input->get_w(), input->get_h());
  n = half < -1 ? -1 : (half > side ? side : (int)half);
  source = input;
  if (shared) {
    VFrame::keep_frame(temp_frame, input->get_w(), input->get_h(), input->get_color_model());
    temp_frame->copy_from(input);
    source = temp_frame;
  }
  if (!oil_server) oil_server = new OilServer(this, get_project_smp() + 1);
  oil_server->process_packages();
  return 0;
}

// -- the pool -----------------------------------------------------------------------

OilServer::OilServer(OilEffect* client, int cpus) : LoadServer(cpus, cpus), plugin(client) {}
void OilServer::init_packages() { split_rows<OilPackage>(plugin->input->get_h()); }
LoadClient* OilServer::new_client() { return new OilUnit(plugin, this); }
LoadPackage* OilServer::new_package() { return new OilPackage; }

OilUnit::OilUnit(OilEffect* plugin, OilServer* server) : LoadClient(server), plugin(plugin) {}

namespace {

inline int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

template <class M>
inline int bin_of(typename M::type v) {
  if constexpr (M::is_float) return clamp(truncate_to_int(v * 65535.0f), 0, 65535);
  else return (int)v;
}

template <class M>
void oil_rows(const VFrame* src, VFrame* dst, int row1, int row2, int n, bool intensity,
              std::vector<int>* hist) {
  using T = typename M::type;
  constexpr int C = M::components;
  const int w = src->get_w(), h = src->get_h();
  int* counts[C];
  for (int c = 0; c < C; c++) counts[c] = hist[c].data();
  int* icounts = hist[4].data();
  for (int y = row1; y < row2; y++) {
    const int y0 = clamp(y - n, 0, h - 1), y1 = clamp(y + n + 1, 0, h);
    T* out = (T*)dst->get_row(y);
    for (int x = 0; x < w; x++, out += C) {
      const int x0 = clamp(x - n, 0, w - 1), x1 = clamp(x + n + 1, 0, w);
      T result[C] = {};
      int best[C] = {};
      for (int yy = y0; yy < y1; yy++) {
        const T* p = (const T*)src->get_row(yy) + (long)x0 * C;
        for (int xx = x0; xx < x1; xx++, p += C) {
          if (!intensity) {
            for (int c = 0; c < C; c++) {
              const int count = ++counts[c][bin_of<M>(p[c])];
              if (count > best[c]) best[c] = count, result[c] = p[c];
            }
          } else {
            const int i = (77 * bin_of<M>(p[0]) + 150 * bin_of<M>(p[1]) + 29 * bin_of<M>(p[2])) >> 8;
            const int count = ++icounts[i];
            if (count > best[0]) {
              best[0] = count;
              for (int c = 0; c < C; c++) result[c] = p[c];
            }
          }
        }
      }
      // Back to zero at the bins this window touched.
      for (int yy = y0; yy < y1; yy++) {
        const T* p = (const T*)src->get_row(yy) + (long)x0 * C;
        for (int xx = x0; xx < x1; xx++, p += C) {
          if (!intensity) {
            for (int c = 0; c < C; c++) counts[c][bin_of<M>(p[c])] = 0;
          } else {
            icounts[(77 * bin_of<M>(p[0]) + 150 * bin_of<M>(p[1]) + 29 * bin_of<M>(p[2])) >> 8] = 0;
          }
        }
      }
      for (int c = 0; c < C; c++) out[c] = result[c];
    }
  }
}

}  // namespace

void OilUnit::process_package(LoadPackage* package) {
  OilPackage* pkg = (OilPackage*)package;
  const VFrame* src = plugin->source;
  cmodel_dispatch(src->get_color_model(), [&](auto m) {
    using M = decltype(m);
    const size_t bins = sizeof(typename M::type) == 1 ? 256 : 65536;
    for (auto& h : hist)
      if (h.size() < bins) h.assign(bins, 0);
    oil_rows<M>(src, plugin->output, pkg->row1, pkg->row2, plugin->n, plugin->config.use_intensity != 0,
                hist);
  });
}

// -- window -------------------------------------------------------------------------

OilRadius::OilRadius(OilEffect* client, int x, int y)
    : KT_FSlider(x, y, 0, kt_xs(200), kt_ys(200), 0, 30, client->config.radius, 0, nullptr),
      client(client) {}

int OilRadius::handle_event() {
  client->config.radius = get_value();
  client->send_configure_change();
  return 1;
}

OilIntensity::OilIntensity(OilEffect* client, int x, int y)
    : KT_CheckBox(x, y, client->config.use_intensity, _("Use intensity"), 2, -1), client(client) {}

int OilIntensity::handle_event() {
  client->config.use_intensity = get_value();
  client->send_configure_change();
  return 1;
}

OilReset::OilReset(OilEffect* client, OilWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Reset"), nullptr, -1), client(client), window(window) {}

int OilReset::handle_event() {
  client->config.reset();
  window->update();
  client->send_configure_change();
  return 1;
}

OilWindow::OilWindow(OilEffect* client)
    : PluginClientWindow(client, kt_xs(300), kt_ys(120), kt_xs(300), kt_ys(120), 0),
      client(client) {}

int OilWindow::create_objects() {
  const int x = kt_xs(10), y = kt_ys(10);
  add_subwindow(new KT_Title(x, y, _("Radius:"), 2, -1, 0, 0));
  radius = add_subwindow(new OilRadius(client, x + kt_xs(70), y));
  use_intensity = add_subwindow(new OilIntensity(client, x, y + kt_ys(40)));
  reset = add_subwindow(new OilReset(client, this, x, y + 2 * kt_ys(40)));
  show_window(1);
  flush();
  return 0;
}

void OilWindow::update() {
  radius->update(client->config.radius);
  use_intensity->update(client->config.use_intensity, 1);
}
