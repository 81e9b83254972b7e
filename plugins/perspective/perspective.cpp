#include "perspective.h"

#include "affine.h"
#include "colormodels.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "toolkit.h"
#include "vframe.h"

#include <cmath>

// -- configuration ------------------------------------------------------------

PerspectiveConfig::PerspectiveConfig() {
  x1 = 0, y1 = 0;
  x2 = 100, y2 = 0;
  x3 = 100, y3 = 100;
  x4 = 0, y4 = 100;
  view_x = view_y = 0;
  view_zoom = 1.0f;
  mode = 0;
  smoothing = 0;
  window_w = (int)(400 * KT_WindowBase::get_resources()->x_scale);
  window_h = (int)(600 * KT_WindowBase::get_resources()->y_scale);
  current_point = 0;
  forward = 1;
}

namespace {
using PC = PerspectiveConfig;
constexpr KeyframeMix earlier = KeyframeMix::earlier, linear = KeyframeMix::linear;

// The keyframe attributes in the order they are written.
const KeyframeFields<PC>& stored_fields() {
  static const KeyframeFields<PC> fields(
      KeyframeCompare::near,
      {{"X1", &PC::x1, linear},           {"X2", &PC::x2, linear},
       {"X3", &PC::x3, linear},           {"X4", &PC::x4, linear},
       {"Y1", &PC::y1, linear},           {"Y2", &PC::y2, linear},
       {"Y3", &PC::y3, linear},           {"Y4", &PC::y4, linear},
       {"MODE", &PC::mode, earlier},      {"VIEW_X", &PC::view_x, earlier},
       {"VIEW_Y", &PC::view_y, earlier},  {"VIEW_ZOOM", &PC::view_zoom, earlier},
       {"SMOOTHING", &PC::smoothing, earlier}, {"FORWARD", &PC::forward, earlier},
       {"WINDOW_W", &PC::window_w, earlier},   {"WINDOW_H", &PC::window_h, earlier}});
  return fields;
}

// What goes between two keyframes: the window size stays as it is.
const KeyframeFields<PC>& mixed_fields() {
  static const KeyframeFields<PC> fields(
      KeyframeCompare::near,
      {{"X1", &PC::x1, linear},           {"X2", &PC::x2, linear},
       {"X3", &PC::x3, linear},           {"X4", &PC::x4, linear},
       {"Y1", &PC::y1, linear},           {"Y2", &PC::y2, linear},
       {"Y3", &PC::y3, linear},           {"Y4", &PC::y4, linear},
       {"MODE", &PC::mode, earlier},      {"VIEW_X", &PC::view_x, earlier},
       {"VIEW_Y", &PC::view_y, earlier},  {"VIEW_ZOOM", &PC::view_zoom, earlier},
       {"SMOOTHING", &PC::smoothing, earlier}, {"FORWARD", &PC::forward, earlier}});
  return fields;
}

// What equivalent compares.
const KeyframeFields<PC>& compared_fields() {
  static const KeyframeFields<PC> fields(
      KeyframeCompare::near,
      {{"X1", &PC::x1, linear},      {"X2", &PC::x2, linear},         {"X3", &PC::x3, linear},
       {"X4", &PC::x4, linear},      {"Y1", &PC::y1, linear},         {"Y2", &PC::y2, linear},
       {"Y3", &PC::y3, linear},      {"Y4", &PC::y4, linear},         {"MODE", &PC::mode, earlier},
       {"SMOOTHING", &PC::smoothing, earlier}, {"FORWARD", &PC::forward, earlier}});
  return fields;
}

bool near(float a, float b) { return (double)std::fabs(a - b) < 0.001; }

// The frame's corners as they are: the picture passes untouched.
bool is_identity(const PerspectiveConfig& c) {
  return near(c.x1, 0) && near(c.y1, 0) && near(c.x2, 100) && near(c.y2, 0) && near(c.x3, 100) &&
         near(c.y3, 100) && near(c.x4, 0) && near(c.y4, 100);
}

// True when three of the corners lie on one line (percent², within 0.001),
// or a corner is no finite number: no quadrilateral to draw into.
bool three_in_a_line(const PerspectiveConfig& c) {
  const double x[4] = {c.x1, c.x2, c.x3, c.x4}, y[4] = {c.y1, c.y2, c.y3, c.y4};
  for (int i = 0; i < 4; i++) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return true;
    const int j = (i + 1) % 4, k = (i + 2) % 4;
    const double cross = (x[j] - x[i]) * (y[k] - y[j]) - (y[j] - y[i]) * (x[k] - x[j]);
    if (!(std::fabs(cross) >= 0.001)) return true;
  }
  return false;
}

// out = the mean of each two-by-two block of temp, every channel alike:
// integers truncated, floats as (a + b + c + d) × 0.25.
template <class M>
void reduce_rows(VFrame* out, const VFrame* temp) {
  using T = typename M::type;
  constexpr int N = M::components;
  const int w = out->get_w(), h = out->get_h();
  for (int y = 0; y < h; y++) {
    const T* r0 = (const T*)temp->get_row(2 * y);
    const T* r1 = (const T*)temp->get_row(2 * y + 1);
    T* d = (T*)out->get_row(y);
    for (int x = 0; x < w; x++, d += N, r0 += 2 * N, r1 += 2 * N) {
      for (int c = 0; c < N; c++) {
        if constexpr (M::is_float) {
          d[c] = (r0[c] + r0[N + c] + r1[c] + r1[N + c]) * 0.25f;
        } else {
          d[c] = (T)(((unsigned)r0[c] + r0[N + c] + r1[c] + r1[N + c]) >> 2);
        }
      }
    }
  }
}
}  // namespace

void PerspectiveConfig::copy_from(const PerspectiveConfig& that) { *this = that; }

int PerspectiveConfig::equivalent(const PerspectiveConfig& that) const {
  return compared_fields().equivalent(*this, that);
}

void PerspectiveConfig::interpolate(PerspectiveConfig& prev, PerspectiveConfig& next,
                                    int64 prev_position, int64 next_position,
                                    int64 current_position) {
  mixed_fields().interpolate(*this, prev, next, prev_position, next_position, current_position);
}

// -- client -------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new PerspectiveMain(server);
}

PerspectiveMain::PerspectiveMain(PluginServer* server) : PluginVClient(server) {}

PerspectiveMain::~PerspectiveMain() {
  delete engine;
  delete temp;
}

int PerspectiveMain::is_realtime() { return 1; }
const char* PerspectiveMain::plugin_title() { return "Perspective"; }

int PerspectiveMain::load_configuration() {
  std::lock_guard<std::mutex> hold(config_lock);
  return load_interpolated_configuration(this, config);
}

void PerspectiveMain::save_data(KeyFrame* keyframe) {
  stored_fields().save(keyframe, "PERSPECTIVE", config);
}

void PerspectiveMain::read_data(KeyFrame* keyframe) {
  stored_fields().load(keyframe, "PERSPECTIVE", config);
}

float PerspectiveMain::get_current_x() {
  switch (config.current_point) {
    case 0: return config.x1;
    case 1: return config.x2;
    case 2: return config.x3;
    case 3: return config.x4;
  }
  return 0;
}

float PerspectiveMain::get_current_y() {
  switch (config.current_point) {
    case 0: return config.y1;
    case 1: return config.y2;
    case 2: return config.y3;
    case 3: return config.y4;
  }
  return 0;
}

void PerspectiveMain::set_current_x(float value) {
  switch (config.current_point) {
    case 0: config.x1 = value; break;
    case 1: config.x2 = value; break;
    case 2: config.x3 = value; break;
    case 3: config.x4 = value; break;
  }
}

void PerspectiveMain::set_current_y(float value) {
  switch (config.current_point) {
    case 0: config.y1 = value; break;
    case 1: config.y2 = value; break;
    case 2: config.y3 = value; break;
    case 3: config.y4 = value; break;
  }
}

int PerspectiveMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  PerspectiveConfig c;
  {
    std::lock_guard<std::mutex> hold(config_lock);
    c.copy_from(config);
  }
  // Always the processor path: there is no GPU form of the warp, and sending
  // the frame there would drop the effect.
  read_frame(frame, 0, start_position, frame_rate, 0);
  if (is_identity(c)) return 0;
  if (c.mode == AffineEngine::PERSPECTIVE && three_in_a_line(c)) {
    frame->clear_frame();
    return 0;
  }
  if (!engine) {
    const int n = get_project_smp() + 1;
    engine = new AffineEngine(n, n);
  }
  engine->set_interpolation(c.smoothing);

  const int w = frame->get_w(), h = frame->get_h(), model = frame->get_color_model();
  input = output = frame;
  const bool plain = c.mode == AffineEngine::PERSPECTIVE || c.mode == AffineEngine::SHEER;
  const bool stretch = c.mode == AffineEngine::STRETCH;
  if (plain || stretch) {
    const int tw = stretch ? 2 * w : w, th = stretch ? 2 * h : h;
    VFrame::keep_frame(temp, tw, th, model);
  } else {
    delete temp;
    temp = nullptr;
  }
  if (plain) {
    temp->copy_from(frame);
    input = temp;
    frame->clear_frame();
  } else if (stretch) {
    temp->clear_frame();
  }
  engine->process(output, input, plain || stretch ? temp : nullptr, c.mode, c.x1, c.y1, c.x2, c.y2,
                  c.x3, c.y3, c.x4, c.y4, c.forward);
  if (stretch) {
    cmodel_dispatch<ModelSet::Standard>(model,
                                        [&](auto m) { reduce_rows<decltype(m)>(frame, temp); });
  }
  return 0;
}

// Never reached: process_buffer takes the processor path.
int PerspectiveMain::handle_opengl() { return 0; }
