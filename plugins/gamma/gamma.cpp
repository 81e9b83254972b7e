#include "gamma.h"

#include "bytetables.h"
#include "colormodels.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "language.h"
#include "vframe.h"
#include "yuv.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

// -- configuration --------------------------------------------------------------

GammaConfig::GammaConfig() { reset(); }

void GammaConfig::reset() {
  max = 1.0f;
  gamma = 0.6f;
  automatic = 1;
  plot = 1;
}

// The keyframe attributes in the order they are written.
static const KeyframeFields<GammaConfig>& config_fields() {
  static const KeyframeFields<GammaConfig> fields(
      KeyframeCompare::near, {{"MAX", &GammaConfig::max, KeyframeMix::linear},
                              {"GAMMA", &GammaConfig::gamma, KeyframeMix::linear},
                              {"AUTOMATIC", &GammaConfig::automatic, KeyframeMix::earlier},
                              {"PLOT", &GammaConfig::plot, KeyframeMix::earlier}});
  return fields;
}

void GammaConfig::copy_from(GammaConfig& that) { config_fields().copy(*this, that); }

int GammaConfig::equivalent(GammaConfig& that) { return config_fields().equivalent(*this, that); }

void GammaConfig::interpolate(GammaConfig& prev, GammaConfig& next, int64 prev_position,
                              int64 next_position, int64 current_position) {
  config_fields().interpolate(*this, prev, next, prev_position, next_position, current_position);
}

// -- curve --------------------------------------------------------------------------

// Neither keyframe text nor the text boxes bound the two settings.  A
// negative level or exponent takes a power of a negative number, which has no
// value, so both are held to 0 and up (a value that is no number counts as 0);
// an infinite one is held to the largest float.  A product S too small for
// its reciprocal to be a number is taken as the S of 0.
GammaCurve::GammaCurve(float max, float gamma) {
  max = keyframe_setting(max, 0, FLT_MAX);
  gamma = keyframe_setting(gamma, 0, FLT_MAX);
  s = max * gamma;
  k = 0;
  p = gamma - 1;
  if (s != 0) k = 1 / s;
  if (!std::isfinite(k)) s = k = 0;
}

float GammaCurve::operator()(float x) const {
  if (!(x > 0) || s == 0) return 0;
  return k * x * powf(2 * x / s, p);
}

namespace {

// Histogram bin of a value in 0..1.
inline int bin_of(float v) {
  float b = v * 256;
  if (!(b > 0)) return 0;
  if (b >= 255) return 255;
  return (int)b;
}

struct Rgb {
  float r, g, b;
};

// 8-bit YUV to R, G, B in 0..1 with the float coefficients of the host's table.
inline Rgb from_yuv8(int y, int u, int v) {
  const YUV& t = YUV::yuv;
  float fu = (u - 128) / 255.0f, fv = (v - 128) / 255.0f;
  float fy = (y / 255.0f - t.luma_black) / t.luma_range;
  return Rgb{fy + fv * t.v_to_r_f, fy + fu * t.u_to_g_f + fv * t.v_to_g_f, fy + fu * t.u_to_b_f};
}

template <class M>
void histogram_rows(VFrame* data, int row1, int row2, int32_t* accum) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = data->get_w();
  // The bins of the 256 byte values of the RGB models, and counters in four
  // sets so that repeated values do not wait on one another.
  uint8_t byte_bin[256];
  int32_t counts[4][256];
  if constexpr (!M::is_float && !M::is_yuv) {
    for (int i = 0; i < 256; i++) byte_bin[i] = (uint8_t)bin_of(i / 255.0f);
    memset(counts, 0, sizeof(counts));
  }
  for (int y = row1; y < row2; y++) {
    const T* p = (const T*)data->get_row(y);
    if constexpr (!M::is_float && !M::is_yuv) {
      int x = 0;
      for (; x + 1 < w; x += 2, p += 2 * N) {
        counts[0][byte_bin[p[0]]]++;
        counts[1][byte_bin[p[1]]]++;
        counts[2][byte_bin[p[2]]]++;
        counts[3][byte_bin[p[N]]]++;
        counts[0][byte_bin[p[N + 1]]]++;
        counts[1][byte_bin[p[N + 2]]]++;
      }
      for (; x < w; x++, p += N) {
        counts[2][byte_bin[p[0]]]++;
        counts[3][byte_bin[p[1]]]++;
        counts[0][byte_bin[p[2]]]++;
      }
      continue;
    }
    for (int x = 0; x < w; x++, p += N) {
      if constexpr (M::is_float) {
        accum[bin_of(p[0])]++;
        accum[bin_of(p[1])]++;
        accum[bin_of(p[2])]++;
      } else {
        Rgb c = from_yuv8(p[0], p[1], p[2]);
        accum[bin_of(c.r)]++;
        accum[bin_of(c.g)]++;
        accum[bin_of(c.b)]++;
      }
    }
  }
  if constexpr (!M::is_float && !M::is_yuv) {
    for (int i = 0; i < 256; i++) accum[i] += counts[0][i] + counts[1][i] + counts[2][i] + counts[3][i];
  }
}

template <class M>
void apply_rows(VFrame* data, int row1, int row2, const GammaCurve& f, const uint8_t* table8) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = data->get_w();
  const YUV& t = YUV::yuv;
  if constexpr (!M::is_float && !M::is_yuv) {
    // The table on red, green and blue; alpha as it was.
    uint8_t tables[4][256];
    for (int c = 0; c < 3; c++) memcpy(tables[c], table8, 256);
    for (int i = 0; i < 256; i++) tables[3][i] = (uint8_t)i;
    for (int y = row1; y < row2; y++) apply_byte_tables(data->get_row(y), data->get_row(y), w, N, tables);
    return;
  }
  for (int y = row1; y < row2; y++) {
    T* p = (T*)data->get_row(y);
    for (int x = 0; x < w; x++, p += N) {
      if constexpr (M::is_float) {
        p[0] = f(p[0]);
        p[1] = f(p[1]);
        p[2] = f(p[2]);
      } else if constexpr (M::is_yuv) {
        Rgb c = from_yuv8(p[0], p[1], p[2]);
        float r = f(c.r), g = f(c.g), b = f(c.b);
        p[0] = (T)limit_to((t.r_to_y_f * r + t.g_to_y_f * g + t.b_to_y_f * b + t.luma_black) * 255, 255);
        p[1] = (T)limit_to((t.r_to_u_f * r + t.g_to_u_f * g + t.b_to_u_f * b) * 255 + 128, 255);
        p[2] = (T)limit_to((t.r_to_v_f * r + t.g_to_v_f * g + t.b_to_v_f * b) * 255 + 128, 255);
      } else {
        p[0] = table8[p[0]];
        p[1] = table8[p[1]];
        p[2] = table8[p[2]];
      }
    }
  }
}

}  // namespace

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new GammaMain(server); }

GammaMain::GammaMain(PluginServer* server)
    : PluginVClient(server), engine(nullptr), frame(nullptr) {}

GammaMain::~GammaMain() { delete engine; }

int GammaMain::is_realtime() { return 1; }

const char* GammaMain::plugin_title() { return "Gamma"; }

PluginClientWindow* GammaMain::new_window() { return new GammaWindow(this); }

GammaWindow* GammaMain::get_window() {
  return thread && thread->window ? static_cast<GammaWindow*>(thread->window) : nullptr;
}

int GammaMain::load_configuration() { return load_interpolated_configuration(this, config); }

void GammaMain::update_gui() {
  if (!thread) return;
  if (!load_configuration()) return;
  GammaWindow* window = get_window();
  if (!window) return;
  window->lock_window("GammaMain::update_gui");
  window->update();
  window->unlock_window();
}

void GammaMain::save_data(KeyFrame* keyframe) { config_fields().save(keyframe, "GAMMA", config); }

void GammaMain::read_data(KeyFrame* keyframe) { config_fields().load(keyframe, "GAMMA", config); }

void GammaMain::calculate_max(VFrame* frame) {
  if (!engine) engine = new GammaEngine(this);
  engine->process_packages(GammaEngine::HISTOGRAM, frame);
  config.max = 1.0f;
  const int64 total = (int64)frame->get_w() * frame->get_h() * 3;
  const int64 threshold = total * 99 / 100;
  if (engine->accum[0] > threshold) {
    config.max = 0;
    return;
  }
  int64 sum = engine->accum[0];
  for (int i = 1; i < 256; i++) {
    sum += engine->accum[i];
    if (sum > threshold) {
      config.max = (float)i / 256;
      return;
    }
  }
}

// The window side.  send_render_gui delivers while the rendering client
// waits, so its maximum, counters and frame are read here as they were when
// it sent them (the frame as read, before the curve is applied).
void GammaMain::render_gui(void* data) {
  GammaMain* src = static_cast<GammaMain*>(data);
  GammaWindow* window = get_window();
  if (!src || !window) return;
  config.max = src->config.max;
  if (!engine) engine = new GammaEngine(this);
  if (src->engine && src->config.automatic) {
    if (src->engine != engine) memcpy(engine->accum, src->engine->accum, sizeof(engine->accum));
    window->lock_window("GammaMain::render_gui");
    window->update();
    window->unlock_window();
  } else {
    if (src->frame) engine->process_packages(GammaEngine::HISTOGRAM, src->frame);
    window->lock_window("GammaMain::render_gui");
    window->update_histogram();
    window->unlock_window();
  }
}

int GammaMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  this->frame = frame;
  load_configuration();

  // The values of the keyframes, before an automatic maximum of this frame.
  frame->get_params()->update("GAMMA_GAMMA", (double)config.gamma);
  frame->get_params()->update("GAMMA_MAX", (double)config.max);

  const int use_opengl = get_use_opengl() && !config.automatic && !(config.plot && gui_open());
  read_frame(frame, 0, start_position, frame_rate, use_opengl);

  if (config.automatic) {
    calculate_max(frame);
    send_render_gui(this);
  } else if (config.plot) {
    send_render_gui(this);
  }

  if (use_opengl) {
    // A histogram or colour balance after this one continues the curve.
    if (next_effect_is(_("Histogram")) || next_effect_is(_("Color Balance"))) return 0;
    return run_opengl();
  }

  if (!engine) engine = new GammaEngine(this);
  engine->process_packages(GammaEngine::APPLY, frame);
  return 0;
}

// The picture is left as it was read.
int GammaMain::handle_opengl() { return 0; }

// -- worker pool ------------------------------------------------------------------------

GammaPackage::GammaPackage() : row1(0), row2(0) {}

GammaEngine::GammaEngine(GammaMain* plugin)
    : LoadServer(plugin->get_project_smp() + 1, plugin->get_project_smp() + 1),
      data(nullptr),
      operation(HISTOGRAM),
      plugin(plugin) {
  memset(accum, 0, sizeof(accum));
  memset(table8, 0, sizeof(table8));
}

void GammaEngine::process_packages(int operation, VFrame* data) {
  this->data = data;
  this->operation = operation;
  LoadServer::process_packages();
  for (int i = 0; i < get_total_clients(); i++) {
    GammaUnit* unit = static_cast<GammaUnit*>(get_client(i));
    for (int j = 0; j < 256; j++) accum[j] += unit->accum[j];
  }
}

void GammaEngine::init_packages() {
  split_rows<GammaPackage>(data->get_h());
  for (int i = 0; i < get_total_clients(); i++)
    memset(static_cast<GammaUnit*>(get_client(i))->accum, 0, sizeof(accum));
  memset(accum, 0, sizeof(accum));
  if (operation == APPLY) {
    GammaCurve f(plugin->config.max, plugin->config.gamma);
    for (int i = 0; i < 256; i++) table8[i] = (uint8_t)limit_to(f(i / 255.0f) * 255, 255);
  }
}

LoadClient* GammaEngine::new_client() { return new GammaUnit(plugin); }

LoadPackage* GammaEngine::new_package() { return new GammaPackage; }

GammaUnit::GammaUnit(GammaMain* plugin) : LoadClient(), plugin(plugin) {
  memset(accum, 0, sizeof(accum));
}

void GammaUnit::process_package(LoadPackage* package) {
  GammaPackage* pkg = static_cast<GammaPackage*>(package);
  GammaEngine* server = static_cast<GammaEngine*>(get_server());
  VFrame* data = server->data;
  if (server->operation == GammaEngine::HISTOGRAM) {
    cmodel_dispatch<ModelSet::Rgb8Yuv8Float>(data->get_color_model(), [&](auto model) {
      histogram_rows<decltype(model)>(data, pkg->row1, pkg->row2, accum);
    });
  } else {
    GammaCurve f(plugin->config.max, plugin->config.gamma);
    cmodel_dispatch<ModelSet::Rgb8Yuv8Float>(data->get_color_model(), [&](auto model) {
      apply_rows<decltype(model)>(data, pkg->row1, pkg->row2, f, server->table8);
    });
  }
}

// -- window -------------------------------------------------------------------------------

GammaWindow::GammaWindow(GammaMain* client)
    : PluginClientWindow(client, kt_xs(400), kt_ys(380), kt_xs(400), kt_ys(380), 0),
      client(client) {}

int GammaWindow::create_objects() {
  const int m = kt_xs(10), ym = kt_ys(10);
  const int W = get_w(), H = get_h();

  view = add_subwindow(new KT_SubWindow(m, ym, W - 2 * m, H - kt_ys(180), 0xffffff));

  int y1 = view->get_h() + 2 * ym;
  KT_Title* title = add_tool(new KT_Title(m, y1, _("Maximum:"), MEDIUMFONT, -1));
  const int x1 = title->get_w() + 2 * m;
  max_slider = add_tool(new MaxSlider(client, this, x1, y1, kt_xs(190)));
  max_text = add_tool(new MaxText(client, this, x1 + max_slider->get_w() + m, y1, kt_xs(100)));

  int y2 = y1 + max_text->get_h() + ym;
  automatic = add_tool(new GammaAuto(client, m, y2));

  int y3 = y2 + automatic->get_h() + ym;
  add_tool(new KT_Title(m, y3, _("Gamma:"), MEDIUMFONT, -1));
  gamma_slider = add_tool(new GammaSlider(client, this, x1, y3, kt_xs(190)));
  gamma_text =
      add_tool(new GammaText(client, this, x1 + gamma_slider->get_w() + m, y3, kt_xs(100)));

  int y4 = y3 + gamma_text->get_h() + ym;
  plot = add_tool(new GammaPlot(client, m, y4));

  int y5 = y4 + plot->get_h() + ym;
  add_tool(new GammaColorPicker(client, this, m, y5));
  reset = add_tool(new GammaReset(client, this, W - kt_xs(110), y5));

  show_window(1);
  flush();
  return 0;
}

void GammaWindow::update() {
  max_slider->update(client->config.max);
  max_text->update(client->config.max);
  gamma_slider->update(client->config.gamma);
  gamma_text->update(client->config.gamma);
  automatic->update(client->config.automatic, 1);
  plot->update(client->config.plot, 1);
  update_histogram();
}

void GammaWindow::update_histogram() {
  const int w = view->get_w(), h = view->get_h();
  view->clear_box(0, 0, w, h);

  if (client->engine && w > 0) {
    const int32_t* accum = client->engine->accum;
    view->set_color(0xafafaf);
    auto column_count = [&](int j) {
      int64 lo = (int64)j * 256 / w, hi = (int64)(j + 1) * 256 / w;
      if (hi == lo) hi = lo + 1;
      int64 count = 0;
      for (int64 i = lo; i < hi && i < 256; i++) count += accum[i];
      return count;
    };
    int64 top = 0;
    for (int j = 0; j < w; j++) top = std::max(top, column_count(j));
    // With a top count of 1 the logarithmic scale has no range: every
    // column that has a count is at the top.
    const double log_top = top > 1 ? log((double)top) : 0;
    for (int j = 0; j < w; j++) {
      int64 count = column_count(j);
      if (count <= 0) continue;
      double fraction = log_top > 0 ? log((double)count) / log_top : 1.0;
      view->draw_line(j, h, j, h - truncate_to_int(fraction * h));
    }
  }

  view->set_color(0x00ff00);
  GammaCurve f(client->config.max, client->config.gamma);
  int x0 = 0, y0 = h;
  for (int i = 1; i < w; i++) {
    float xn = (float)i / w;
    int y = truncate_to_int((double)((float)h - f(xn) * (float)h));
    view->draw_line(x0, y0, i, y);
    x0 = i, y0 = y;
  }
  view->flash(1);
}

MaxSlider::MaxSlider(GammaMain* client, GammaWindow* window, int x, int y, int w)
    : KT_FSlider(x, y, 0, w, w, 0, 1, client->config.max, 0, nullptr),
      client(client),
      window(window) {
  set_precision(0.01f);
}

int MaxSlider::handle_event() {
  client->config.max = get_value();
  window->max_text->update(client->config.max);
  window->update_histogram();
  client->send_configure_change();
  return 1;
}

MaxText::MaxText(GammaMain* client, GammaWindow* window, int x, int y, int w)
    : KT_TextBox(x, y, w, 1, client->config.max, 1, MEDIUMFONT, 4), client(client), window(window) {}

int MaxText::handle_event() {
  client->config.max = (float)strtod(get_text(), nullptr);
  window->max_slider->update(client->config.max);
  client->send_configure_change();
  return 1;
}

GammaSlider::GammaSlider(GammaMain* client, GammaWindow* window, int x, int y, int w)
    : KT_FSlider(x, y, 0, w, w, 0, 1, client->config.gamma, 0, nullptr),
      client(client),
      window(window) {
  set_precision(0.01f);
}

int GammaSlider::handle_event() {
  client->config.gamma = get_value();
  window->gamma_text->update(client->config.gamma);
  window->update_histogram();
  client->send_configure_change();
  return 1;
}

GammaText::GammaText(GammaMain* client, GammaWindow* window, int x, int y, int w)
    : KT_TextBox(x, y, w, 1, client->config.gamma, 1, MEDIUMFONT, 4),
      client(client),
      window(window) {}

int GammaText::handle_event() {
  client->config.gamma = (float)strtod(get_text(), nullptr);
  window->gamma_slider->update(client->config.gamma);
  client->send_configure_change();
  return 1;
}

GammaAuto::GammaAuto(GammaMain* client, int x, int y)
    : KT_CheckBox(x, y, client->config.automatic, _("Automatic"), MEDIUMFONT, -1), client(client) {}

int GammaAuto::handle_event() {
  client->config.automatic = get_value();
  client->send_configure_change();
  return 1;
}

GammaPlot::GammaPlot(GammaMain* client, int x, int y)
    : KT_CheckBox(x, y, client->config.plot, _("Plot histogram"), MEDIUMFONT, -1), client(client) {}

int GammaPlot::handle_event() {
  client->config.plot = get_value();
  client->send_configure_change();
  return 1;
}

GammaColorPicker::GammaColorPicker(GammaMain* client, GammaWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Use Color Picker"), nullptr, -1), client(client), window(window) {}

int GammaColorPicker::handle_event() {
  client->config.max = std::max(client->get_red(), std::max(client->get_green(), client->get_blue()));
  window->max_text->update(client->config.max);
  window->max_slider->update(client->config.max);
  client->send_configure_change();
  return 1;
}

GammaReset::GammaReset(GammaMain* client, GammaWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Reset"), nullptr, -1), client(client), window(window) {}

int GammaReset::handle_event() {
  client->config.reset();
  window->update();
  client->send_configure_change();
  return 1;
}
