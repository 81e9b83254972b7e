#include "gradewheels.h"

#include "colormodels.h"
#include "filexml.h"
#include "hsv.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "saturate.h"
#include "units.h"
#include "vframe.h"
#include "yuv.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new GradewheelsMain(server);
}

// -- configuration ------------------------------------------------------------------------

GradewheelsConfig::GradewheelsConfig() {
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) hue_x[i] = hue_y[i] = value[i] = saturation[i] = 0;
}

void GradewheelsConfig::copy_from(GradewheelsConfig& that) {
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) {
    hue_x[i] = that.hue_x[i];
    hue_y[i] = that.hue_y[i];
    value[i] = that.value[i];
    saturation[i] = that.saturation[i];
  }
}

int GradewheelsConfig::equivalent(GradewheelsConfig& that) {
  auto near = [](float a, float b) { return fabs((double)a - (double)b) < 0.001; };
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++)
    if (!near(hue_x[i], that.hue_x[i]) || !near(hue_y[i], that.hue_y[i]) ||
        !near(value[i], that.value[i]) || !near(saturation[i], that.saturation[i]))
      return 0;
  return 1;
}

void GradewheelsConfig::interpolate(GradewheelsConfig& prev, GradewheelsConfig& next,
                                    int64 prev_frame, int64 next_frame, int64 current_frame) {
  const KeyframeWeights wt = keyframe_weights(prev_frame, next_frame, current_frame);
  auto mix = [&](float a, float b) { return (float)(a * wt.prev + b * wt.next); };
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) {
    hue_x[i] = mix(prev.hue_x[i], next.hue_x[i]);
    hue_y[i] = mix(prev.hue_y[i], next.hue_y[i]);
    value[i] = mix(prev.value[i], next.value[i]);
    saturation[i] = mix(prev.saturation[i], next.saturation[i]);
  }
}

void GradewheelsConfig::boundaries() {
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) {
    if (sqrtf(hue_x[i] * hue_x[i] + hue_y[i] * hue_y[i]) > 1) {
      const float angle = atan2f(hue_x[i], hue_y[i]);
      hue_x[i] = sinf(angle);
      hue_y[i] = cosf(angle);
    }
  }
}

void GradewheelsConfig::copy_to_all(int range) {
  if (range < 0 || range >= GRADEWHEELS_SECTIONS) return;
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) {
    hue_x[i] = hue_x[range];
    hue_y[i] = hue_y[range];
    value[i] = value[range];
    saturation[i] = saturation[range];
  }
}

// -- the client ---------------------------------------------------------------------------

GradewheelsMain::GradewheelsMain(PluginServer* server) : PluginVClient(server) {}

GradewheelsMain::~GradewheelsMain() {
  drop_native_panel();
  delete engine;
}

int GradewheelsMain::is_realtime() { return 1; }
const char* GradewheelsMain::plugin_title() { return N_("Color 3 Way"); }
int GradewheelsMain::has_native_panel() {
  return getenv("NRV_GRADEWHEELS_LEGACY_WINDOW") ? 0 : 1;
}

PluginClientWindow* GradewheelsMain::new_window() { return new GradewheelsWindow(this); }

GradewheelsWindow* GradewheelsMain::get_window() {
  return thread && thread->window ? static_cast<GradewheelsWindow*>(thread->window) : nullptr;
}

void GradewheelsMain::update_gui() {
  if (update_panel_from_playhead()) return;
  // The panel is in use but closed: nothing to refresh.
  if (has_native_panel()) return;
  GradewheelsWindow* window = get_window();
  if (!window) return;
  load_configuration();
  window->lock_window("GradewheelsMain::update_gui");
  window->update();
  window->unlock_window();
}

void GradewheelsMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("GRADEWHEELS");
  char name[32];
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) {
    snprintf(name, sizeof(name), "HUE_X_%d", i);
    output.tag.set_property(name, config.hue_x[i]);
    snprintf(name, sizeof(name), "HUE_Y_%d", i);
    output.tag.set_property(name, config.hue_y[i]);
    snprintf(name, sizeof(name), "VALUE_%d", i);
    output.tag.set_property(name, config.value[i]);
    snprintf(name, sizeof(name), "SATURATION_%d", i);
    output.tag.set_property(name, config.saturation[i]);
    if (is_defaults()) {
      snprintf(name, sizeof(name), "COPY_TO_ALL_%d", i);
      output.tag.set_property(name, copy_to_all_flag[i]);
    }
  }
  if (is_defaults()) {
    output.tag.set_property("W", w);
    output.tag.set_property("H", h);
  }
  output.append_tag();
  output.tag.set_title("/GRADEWHEELS");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void GradewheelsMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  char name[32];
  while (!input.read_tag()) {
    if (!input.tag.title_is("GRADEWHEELS")) continue;
    for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) {
      snprintf(name, sizeof(name), "HUE_X_%d", i);
      config.hue_x[i] = input.tag.get_property(name, config.hue_x[i]);
      snprintf(name, sizeof(name), "HUE_Y_%d", i);
      config.hue_y[i] = input.tag.get_property(name, config.hue_y[i]);
      snprintf(name, sizeof(name), "VALUE_%d", i);
      config.value[i] = input.tag.get_property(name, config.value[i]);
      snprintf(name, sizeof(name), "SATURATION_%d", i);
      config.saturation[i] = input.tag.get_property(name, config.saturation[i]);
      if (is_defaults()) {
        snprintf(name, sizeof(name), "COPY_TO_ALL_%d", i);
        copy_to_all_flag[i] = input.tag.get_property(name, copy_to_all_flag[i]);
      }
    }
    if (is_defaults()) {
      w = input.tag.get_property("W", w);
      h = input.tag.get_property("H", h);
    }
  }
}

int GradewheelsMain::load_configuration() {
  GradewheelsConfig old_config;
  old_config.copy_from(config);
  KeyFrame* prev_keyframe = get_prev_keyframe(get_source_position(), 1);
  int64 prev_position = edl_to_local(prev_keyframe->position);
  read_data(prev_keyframe);
  GradewheelsConfig prev_config;
  prev_config.copy_from(config);
  KeyFrame* next_keyframe = get_next_keyframe(get_source_position(), 1);
  if (next_keyframe) {
    int64 next_position = edl_to_local(next_keyframe->position);
    read_data(next_keyframe);
    GradewheelsConfig next_config;
    next_config.copy_from(config);
    const int64 current = get_source_position();
    if (next_position == prev_position) {
      prev_position = current;
      next_position = current + 1;
    }
    config.interpolate(prev_config, next_config, prev_position, next_position, current);
  }
  return !config.equivalent(old_config);
}

// -- colour -------------------------------------------------------------------------------

void GradewheelsMain::calculate_factors(float* red, float* green, float* blue, float x, float y) {
  const double k = 0.7071065623731627;
  *red = 1 - sqrtf(x * x + (y + 1) * (y + 1));
  *green = 1 - (float)sqrt((x + k) * (x + k) + (y - k) * (y - k));
  *blue = 1 - (float)sqrt((x - k) * (x - k) + (y - k) * (y - k));
}

void GradewheelsMain::calculate_factors(float* red, float* green, float* blue, int range) {
  calculate_factors(red, green, blue, config.hue_x[range], config.hue_y[range]);
}

double GradewheelsMain::midtone_weight(float level, float m) {
  // The weight is 0 at both ends and has its poles just outside 0..1, so
  // levels past the ends (float frames) are weighed as the ends.
  const double u = level > 1 ? 1.0 : (level > 0 ? (double)level : 0.0);
  if (m > 0) return (1.0 / 9 - 1 / ((u * 0.03125 + 0.00390625) * 256)) / (8.0 / 9) + 1 - u;
  return (1 / (((u - 1) * 0.03125 - 0.00390625) * 256) + 1.0 / 9) / (8.0 / 9) + ((u - 1) + 1);
}

float GradewheelsMain::apply_ranges(float u, float shadows, float midtones, float highlights) {
  const double sum = midtones * midtone_weight(u, midtones) + (double)shadows * (1 - (double)u) +
                     (double)(highlights * u) + u;
  const float out = (float)sum;
  if (!(out > 0)) return 0;
  return out > 1 ? 1 : out;
}

namespace {

struct Factors {
  float red[GRADEWHEELS_SECTIONS], green[GRADEWHEELS_SECTIONS], blue[GRADEWHEELS_SECTIONS];
  float value[GRADEWHEELS_SECTIONS], saturation[GRADEWHEELS_SECTIONS];
};

void correct(const Factors& f, float& r, float& g, float& b) {
  r = GradewheelsMain::apply_ranges(r, f.red[0], f.red[1], f.red[2]);
  g = GradewheelsMain::apply_ranges(g, f.green[0], f.green[1], f.green[2]);
  b = GradewheelsMain::apply_ranges(b, f.blue[0], f.blue[1], f.blue[2]);
  float h, s, v;
  HSV::rgb_to_hsv(r, g, b, h, s, v);
  s = GradewheelsMain::apply_ranges(s, f.saturation[0], f.saturation[1], f.saturation[2]);
  v = GradewheelsMain::apply_ranges(v, f.value[0], f.value[1], f.value[2]);
  HSV::hsv_to_rgb(r, g, b, h, s, v);
}

template <typename M>
void correct_rows(const Factors& f, VFrame* frame, int row1, int row2) {
  using T = typename M::type;
  const int w = frame->get_w();
  const YUV& yuv = YUV::yuv;
  for (int y = row1; y < row2; y++) {
    T* p = reinterpret_cast<T*>(frame->get_rows()[y]);
    for (int x = 0; x < w; x++, p += M::components) {
      float r, g, b;
      if constexpr (M::is_float) {
        r = p[0], g = p[1], b = p[2];
        correct(f, r, g, b);
        p[0] = r, p[1] = g, p[2] = b;
      } else if constexpr (M::is_yuv) {
        int ir, ig, ib, yy, u, v;
        if constexpr (sizeof(T) == 1) {
          yuv.yuv_to_rgb_8(ir, ig, ib, p[0], p[1], p[2]);
          r = ir * (1.0f / 255), g = ig * (1.0f / 255), b = ib * (1.0f / 255);
          correct(f, r, g, b);
          yuv.rgb_to_yuv_8(limit_to(r * 256, 255), limit_to(g * 256, 255), limit_to(b * 256, 255),
                           yy, u, v);
        } else {
          yuv.yuv_to_rgb_16(ir, ig, ib, p[0], p[1], p[2]);
          r = ir * (1.0f / 65535), g = ig * (1.0f / 65535), b = ib * (1.0f / 65535);
          correct(f, r, g, b);
          yuv.rgb_to_yuv_16(limit_to(r * 65536, 65535), limit_to(g * 65536, 65535),
                            limit_to(b * 65536, 65535), yy, u, v);
        }
        p[0] = (T)yy, p[1] = (T)u, p[2] = (T)v;
      } else {
        const float max = (float)M::max;
        r = p[0] / max, g = p[1] / max, b = p[2] / max;
        correct(f, r, g, b);
        p[0] = (T)limit_to(std::min(std::max(r, 0.0f), 1.0f) * max, M::max);
        p[1] = (T)limit_to(std::min(std::max(g, 0.0f), 1.0f) * max, M::max);
        p[2] = (T)limit_to(std::min(std::max(b, 0.0f), 1.0f) * max, M::max);
      }
    }
  }
}

}  // namespace

void GradewheelsMain::process_pixel(float* red_out, float* green_out, float* blue_out, float red,
                                    float green, float blue, float x, float y) {
  Factors f;
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) {
    calculate_factors(&f.red[i], &f.green[i], &f.blue[i], x, y);
    f.value[i] = f.saturation[i] = 0;
  }
  correct(f, red, green, blue);
  *red_out = red, *green_out = green, *blue_out = blue;
}

void GradewheelsMain::white_balance(int range) {
  if (range < 0 || range >= GRADEWHEELS_SECTIONS) return;
  const float red = get_red(), green = get_green(), blue = get_blue();
  float cx = 0, cy = 0, a = 1.0f, t = 0.1f, best = 255, best_x = 0, best_y = 0;
  for (int pass = 0; pass < 7; pass++) {
    for (float x = cx - a; x < cx + a; x += t) {
      for (float y = cy - a; y < cy + a; y += t) {
        float r, g, b;
        process_pixel(&r, &g, &b, red, green, blue, x, y);
        const float spread = std::max(r, std::max(g, b)) - std::min(r, std::min(g, b));
        if (spread < best) {
          best = spread;
          best_x = x;
          best_y = y;
        }
      }
    }
    cx = best_x;
    cy = best_y;
    a /= 2;
    t /= 2;
  }
  config.hue_x[range] = Units::quantize(best_x, 0.001f);
  config.hue_y[range] = Units::quantize(best_y, 0.001f);
  config.boundaries();
  if (copy_to_all_flag[range]) config.copy_to_all(range);
}

int GradewheelsMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  if (!engine) engine = new GradewheelsEngine(this, get_project_smp() + 1);
  read_frame(frame, 0, get_source_position(), get_framerate(), get_use_opengl());
  engine->process_packages();
  return 0;
}

// -- the pool -----------------------------------------------------------------------------

GradewheelsUnit::GradewheelsUnit(GradewheelsMain* plugin, GradewheelsEngine* server)
    : LoadClient(server), plugin(plugin) {}

void GradewheelsUnit::process_package(LoadPackage* package) {
  GradewheelsPackage* pkg = static_cast<GradewheelsPackage*>(package);
  VFrame* frame = plugin->get_input(0);
  if (!frame || frame->get_w() <= 0) return;
  Factors f;
  GradewheelsConfig& config = plugin->config;
  for (int i = 0; i < GRADEWHEELS_SECTIONS; i++) {
    plugin->calculate_factors(&f.red[i], &f.green[i], &f.blue[i], i);
    // Amounts that are no number leave their terms out.
    f.value[i] = number_or_zero(config.value[i]);
    f.saturation[i] = number_or_zero(config.saturation[i]);
    f.red[i] = number_or_zero(f.red[i]);
    f.green[i] = number_or_zero(f.green[i]);
    f.blue[i] = number_or_zero(f.blue[i]);
  }
  cmodel_dispatch(frame->get_color_model(),
                  [&](auto m) { correct_rows<decltype(m)>(f, frame, pkg->row1, pkg->row2); });
}

GradewheelsEngine::GradewheelsEngine(GradewheelsMain* plugin, int cpus)
    : LoadServer(std::max(1, cpus), std::max(1, cpus)), plugin(plugin) {}

void GradewheelsEngine::init_packages() {
  VFrame* frame = plugin->get_input(0);
  split_rows<GradewheelsPackage>(frame ? frame->get_h() : 0);
}

LoadClient* GradewheelsEngine::new_client() { return new GradewheelsUnit(plugin, this); }
LoadPackage* GradewheelsEngine::new_package() { return new GradewheelsPackage; }
