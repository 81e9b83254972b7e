/*
 * Warps video frames by moving their four corners and supplies the two editors for it, a native
 * panel and a legacy window. Keyframe data reaches config through load_configuration;
 * process_buffer copies config under config_lock and hands the copy to AffineEngine. The legacy
 * widgets change config under the same lock, release it, redraw, and call send_configure_change.
 * config_lock is a plain std::mutex, so helpers that take it themselves (snapshot, view_zoom, the
 * window's update methods) must be called with it free. The get_current and set_current accessors
 * do not lock and rely on the caller holding it.
 */
#include "perspective.h"
#include "perspectivepanel.h"

#include "affine.h"
#include "colormodels.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "language.h"
#include "qtapplication.h"
#include "saturate.h"
#include "toolkit.h"
#include "vframe.h"

#include <QMetaObject>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// -- configuration ------------------------------------------------------------

PerspectiveConfig::PerspectiveConfig() {
  // Corners are percentages of the frame size, numbered clockwise from the top left: 1 top left, 2
  // top right, 3 bottom right, 4 bottom left. These defaults are the values is_identity tests for,
  // so a fresh configuration leaves the picture unchanged.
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
  // Zero-based index of the selected corner, shown to the user as one more. It is absent from the
  // keyframe tables below, so the selection is not saved.
  current_point = 0;
  forward = 1;
}

namespace {
using PC = PerspectiveConfig;
// Corners can be blended between keyframes. Mode, smoothing and direction are choices with no
// meaningful value in between, so they are held from the earlier keyframe, as are the view
// settings.
constexpr KeyframeMix earlier = KeyframeMix::earlier, linear = KeyframeMix::linear;

// The keyframe attributes in the order they are written.
const KeyframeFields<PC>& stored_fields() {
  // A function-local static is built once, on the first call, and that initialisation is
  // thread-safe in C++. A new config member needs an entry here to be saved and loaded, and one in
  // each of the next two tables if it should be interpolated or compared.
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
  // View position, view zoom and window size are left out, so two configurations that differ only
  // in how the editor looks at the picture count as equal.
  static const KeyframeFields<PC> fields(
      KeyframeCompare::near,
      {{"X1", &PC::x1, linear},      {"X2", &PC::x2, linear},         {"X3", &PC::x3, linear},
       {"X4", &PC::x4, linear},      {"Y1", &PC::y1, linear},         {"Y2", &PC::y2, linear},
       {"Y3", &PC::y3, linear},      {"Y4", &PC::y4, linear},         {"MODE", &PC::mode, earlier},
       {"SMOOTHING", &PC::smoothing, earlier}, {"FORWARD", &PC::forward, earlier}});
  return fields;
}

// Any comparison with NaN is false, so a corner that is not a number never passes as near to its
// default.
bool near(float a, float b) { return (double)std::fabs(a - b) < 0.001; }

// The frame's corners as they are: the picture passes untouched.
bool is_identity(const PerspectiveConfig& c) {
  // Only the corners are tested. With default corners the picture passes through in every mode and
  // in either direction.
  return near(c.x1, 0) && near(c.y1, 0) && near(c.x2, 100) && near(c.y2, 0) && near(c.x3, 100) &&
         near(c.y3, 100) && near(c.x4, 0) && near(c.y4, 100);
}

// True when three of the corners lie on one line (percent², within 0.001),
// or a corner is no finite number: no quadrilateral to draw into.
bool three_in_a_line(const PerspectiveConfig& c) {
  const double x[4] = {c.x1, c.x2, c.x3, c.x4}, y[4] = {c.y1, c.y2, c.y3, c.y4};
  for (int i = 0; i < 4; i++) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return true;
    // Taking i and the next two corners, wrapping round, covers all four possible triples of
    // corners: 0-1-2, 1-2-3, 2-3-0 and 3-0-1.
    const int j = (i + 1) % 4, k = (i + 2) % 4;
    // The cross product of two consecutive edges is zero when they are parallel. For the default
    // corners with i = 0 it is 100 × 100 - 0 × 0 = 10000. The arithmetic is in double, so finite
    // float corners cannot overflow it.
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
    // temp must be at least twice as wide and twice as high as out and share its colour model,
    // since rows 2y and 2y + 1 and pixels 2x and 2x + 1 are read for each output pixel.
    const T* r0 = (const T*)temp->get_row(2 * y);
    const T* r1 = (const T*)temp->get_row(2 * y + 1);
    T* d = (T*)out->get_row(y);
    for (int x = 0; x < w; x++, d += N, r0 += 2 * N, r1 += 2 * N) {
      for (int c = 0; c < N; c++) {
        if constexpr (M::is_float) {
          d[c] = (r0[c] + r0[N + c] + r1[c] + r1[N + c]) * 0.25f;
        } else {
          // The sum is formed in unsigned so that four full-range samples fit before the shift.
          // For example 10, 11, 12 and 14 add up to 47, and 47 >> 2 gives 11.
          d[c] = (T)(((unsigned)r0[c] + r0[N + c] + r1[c] + r1[N + c]) >> 2);
        }
      }
    }
  }
}
}  // namespace

// Plain assignment copies every member, including current_point, which the field tables do not
// carry.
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
  // Both are created on demand in process_buffer and may still be null here; deleting a null
  // pointer does nothing.
  delete engine;
  delete temp;
}

int PerspectiveMain::is_realtime() { return 1; }
const char* PerspectiveMain::plugin_title() { return "Perspective"; }

PluginClientWindow* PerspectiveMain::new_window() { return new PerspectiveWindow(this); }

int PerspectiveMain::has_native_panel() {
  // The environment variable only has to exist to select the legacy window; its value is not
  // looked at, so even an empty one counts.
  return getenv("NRV_PERSPECTIVE_LEGACY_WINDOW") ? 0 : 1;
}

QWidget* PerspectiveMain::create_native_panel(QWidget*) {
  auto* made = new PerspectivePanel(this);
  // The plugin keeps its own reference to the panel so that later refreshes can find it. That
  // reference is tested before each use because the panel can go away first.
  panel = made;
  return made;
}

void PerspectiveMain::refresh_native_panel() {
  if (!panel) return;
  load_configuration();
  if (PerspectivePanel* live = panel.data()) live->refresh();
}

// Brings whichever editor is open up to date. The panel is a Qt widget and may only be touched on
// the GUI thread, so a call from another thread is queued there instead of being run in place.
void PerspectiveMain::update_gui() {
  if (panel) {
    if (QtApplication::is_gui_thread()) {
      if (PerspectivePanel* live = panel.data()) live->follow_playhead();
    } else if (QObject* app = QtApplication::get()) {
      // The queued call may run after the panel has been destroyed. The QPointer copy turns null
      // in that case, and the lambda then does nothing; it does not capture the plugin itself.
      QPointer<PerspectivePanel> guard = panel;
      QMetaObject::invokeMethod(
          app,
          [guard] {
            if (PerspectivePanel* live = guard.data()) live->follow_playhead();
          },
          Qt::QueuedConnection);
    }
    return;
  }
  // The native panel is in use but not open, so there is no legacy window to refresh.
  if (has_native_panel()) return;
  if (!thread || !thread->window) return;
  auto* window = static_cast<PerspectiveWindow*>(thread->window);
  // The window lock is taken before config_lock. load_configuration releases config_lock before it
  // returns, which the update calls below need because they take it again through snapshot.
  window->lock_window();
  load_configuration();
  window->update_coord();
  window->update_mode();
  window->update_view_zoom();
  window->update_canvas();
  window->unlock_window();
}

// Replaces config with the values for the current position while holding config_lock, so editors
// and process_buffer do not see a half-written set of corners.
int PerspectiveMain::load_configuration() {
  std::lock_guard<std::mutex> hold(config_lock);
  return load_interpolated_configuration(this, config);
}

void PerspectiveMain::save_data(KeyFrame* keyframe) {
  // The editors write config on their own threads: save a copy taken under
  // the lock (no caller holds it here).
  PerspectiveConfig copy;
  {
    std::lock_guard<std::mutex> hold(config_lock);
    copy.copy_from(config);
  }
  stored_fields().save(keyframe, "PERSPECTIVE", copy);
}

// Writes config without locking. load_configuration holds the non-recursive config_lock around the
// whole load, so taking it here would deadlock when the call comes from there.
void PerspectiveMain::read_data(KeyFrame* keyframe) {
  stored_fields().load(keyframe, "PERSPECTIVE", config);
}

// Reads the corner chosen by current_point: 0 gives x1, 3 gives x4, and an index outside 0 to 3
// gives 0. The caller holds config_lock.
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

// An index outside 0 to 3 changes nothing. As with the getters, the caller holds config_lock, so
// that the selection and the coordinates stay consistent.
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

// Renders one frame in place: the source is read into frame, then warped there. Rendering uses a
// private copy of config, so an editor moving a corner meanwhile cannot mix old and new corners
// within one frame.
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
  // A flat quadrilateral has no area to draw into, so the result is an empty frame and the engine
  // is not called. Only perspective mode is tested; the other modes go on to the engine with the
  // same corners.
  if (c.mode == AffineEngine::PERSPECTIVE && three_in_a_line(c)) {
    frame->clear_frame();
    return 0;
  }
  // The engine is created at the first frame that needs warping and then kept until the plugin is
  // destroyed, so an effect left at its defaults never creates one.
  if (!engine) {
    const int n = get_project_smp() + 1;
    engine = new AffineEngine(n, n);
    // What the warp does not reach is cleared, row by row in the engine's
    // bands.
    engine->set_clear_outside(1);
  }
  // Set on every frame because smoothing can change between frames while the engine is reused.
  engine->set_interpolation(c.smoothing);

  const int w = frame->get_w(), h = frame->get_h(), model = frame->get_color_model();
  input = output = frame;
  const bool plain = c.mode == AffineEngine::PERSPECTIVE || c.mode == AffineEngine::SHEER;
  const bool stretch = c.mode == AffineEngine::STRETCH;
  if (plain || stretch) {
    // Stretch draws at double size and is averaged down afterwards: a 1920 × 1080 frame uses a
    // 3840 × 2160 temp. The other two modes need temp only as a copy of the source, at frame size.
    const int tw = stretch ? 2 * w : w, th = stretch ? 2 * h : h;
    VFrame::keep_frame(temp, tw, th, model);
  } else {
    delete temp;
    temp = nullptr;
  }
  // Modes 0 and 1 map the frame into itself: the engine copies it into
  // temp on its pool first.  Stretch writes temp.
  const int result = engine->process(output, input, plain || stretch ? temp : nullptr, c.mode, c.x1,
                                     c.y1, c.x2, c.y2, c.x3, c.y3, c.x4, c.y4, c.forward);
  if (plain) {
    // After the call temp holds the source picture and frame holds the result.
    input = temp;
    if (result) frame->clear_frame();  // nothing drawn
  } else if (stretch && result) {
    // temp has to be cleared before the reduction below, because its content is what ends up in
    // frame.
    temp->clear_frame();
  }
  if (stretch) {
    // Picks the pixel type that matches the colour model and averages each two-by-two block of
    // temp into one pixel of frame.
    cmodel_dispatch<ModelSet::Standard>(model,
                                        [&](auto m) { reduce_rows<decltype(m)>(frame, temp); });
  }
  return 0;
}

// Never reached: process_buffer takes the processor path.
int PerspectiveMain::handle_opengl() { return 0; }

// -- the legacy window ----------------------------------------------------------

namespace {
// The window's size as read from the keyframe, held to what a window can be.
int window_side(int value, int least) { return std::clamp(value, least, 8192); }

// Returns a copy made while the lock is held, so callers can use it at leisure without locking.
// Calling it with config_lock already held would deadlock.
PerspectiveConfig snapshot(PerspectiveMain* client) {
  std::lock_guard<std::mutex> hold(client->config_lock);
  return client->config;
}
}  // namespace

PerspectiveWindow::PerspectiveWindow(PerspectiveMain* client)
    : PluginClientWindow(client, window_side(snapshot(client).window_w, kt_xs(400)),
                         window_side(snapshot(client).window_h, kt_ys(600)),
                         window_side(snapshot(client).window_w, kt_xs(400)),
                         window_side(snapshot(client).window_h, kt_ys(600)), 0),
      client(client) {}

// Returns without moving the widgets; their positions are fixed in create_objects.
int PerspectiveWindow::resize_event(int, int) { return 1; }

float PerspectiveWindow::view_zoom() {
  const float zoom = snapshot(client).view_zoom;
  // Zero, negative and non-finite zooms are replaced by 0.01, the low end of the slider, because
  // unview and the zoom slider divide by this value.
  return std::isfinite(zoom) && zoom > 0 ? zoom : 0.01f;
}

// Lays the widgets out from top to bottom, with x and y as a running position. The canvas takes
// the height left over after 290 scaled units are set aside for the controls under it.
int PerspectiveWindow::create_objects() {
  const PerspectiveConfig c = snapshot(client);
  float current_x, current_y;
  {
    std::lock_guard<std::mutex> hold(client->config_lock);
    current_x = client->get_current_x(), current_y = client->get_current_y();
  }
  int x = kt_xs(10), y = kt_ys(10);
  canvas = add_subwindow(
      new PerspectiveCanvas(this, x, y, get_w() - kt_xs(20), get_h() - kt_ys(290)));
  canvas->set_cursor(KT_CROSS_CURSOR);
  y += canvas->get_h() + kt_ys(10);

  KT_Title* title = add_subwindow(new KT_Title(x, y, _("Current: "), MEDIUMFONT));
  x += title->get_w() + kt_xs(10);
  char number[32];
  snprintf(number, sizeof(number), "%d", c.current_point + 1);
  point_title = add_subwindow(new KT_Title(x, y, number, MEDIUMFONT));
  x += point_title->get_w() + kt_xs(10);
  title = add_subwindow(new KT_Title(x, y, _("X:"), MEDIUMFONT));
  x += title->get_w() + kt_xs(10);
  x_box = new PerspectiveCoord(this, x, y, current_x, 1);
  x_box->create_objects();
  x += x_box->get_w() + kt_xs(10);
  title = add_subwindow(new KT_Title(x, y, _("Y:"), MEDIUMFONT));
  x += title->get_w() + kt_xs(10);
  y_box = new PerspectiveCoord(this, x, y, current_y, 0);
  y_box->create_objects();

  y += kt_ys(30);
  mode_perspective =
      add_subwindow(new PerspectiveMode(this, kt_xs(10), y, AffineEngine::PERSPECTIVE,
                                        _("Perspective")));
  mode_sheer =
      add_subwindow(new PerspectiveMode(this, kt_xs(130), y, AffineEngine::SHEER, _("Sheer")));
  affine = add_subwindow(new PerspectiveAffine(this, kt_xs(230), y));
  affine->create_objects();

  y += kt_ys(30);
  mode_stretch =
      add_subwindow(new PerspectiveMode(this, kt_xs(10), y, AffineEngine::STRETCH, _("Stretch")));
  reset = add_subwindow(new PerspectiveReset(this, kt_xs(130), y));
  // Needs only the canvas and config, so it can run before the slider and the direction buttons
  // exist. update_mode and update_view_zoom cannot, as they use those widgets.
  update_canvas();

  y += kt_ys(30);
  title = add_subwindow(new KT_Title(kt_xs(10), y, _("Zoom view:"), MEDIUMFONT));
  const int slider_x = title->get_x() + title->get_w() + kt_xs(10);
  zoom_view = add_subwindow(
      new PerspectiveZoomView(this, slider_x, y, std::max(get_w() - kt_xs(10) - slider_x, 1)));

  y += kt_ys(30);
  add_subwindow(new KT_Title(kt_xs(10), y, _("Perspective direction:"), MEDIUMFONT));
  forward = add_subwindow(new PerspectiveDirection(this, kt_xs(180), y, 1, _("Forward")));
  reverse = add_subwindow(new PerspectiveDirection(this, kt_xs(280), y, 0, _("Reverse")));

  y += kt_ys(40);
  title = add_subwindow(new KT_Title(kt_xs(10), y, _("Alt/Shift:"), MEDIUMFONT));
  add_subwindow(new KT_Title(kt_xs(110), y, _("Button1 Action:"), MEDIUMFONT));
  y += title->get_h() + kt_ys(5);
  add_subwindow(new KT_Title(kt_xs(10), y, "  0 / 0\n  0 / 1\n  1 / 0\n  1 / 1", MEDIUMFONT));
  add_subwindow(new KT_Title(
      kt_xs(110), y, _("Translate endpoint\nZoom image\nTranslate image\nTranslate view"),
      MEDIUMFONT));
  show_window();
  return 0;
}

// Shows the selected corner's number and coordinates. The lock is held just for reading the pair
// and is released before the text boxes are updated.
void PerspectiveWindow::update_coord() {
  const PerspectiveConfig c = snapshot(client);
  char number[32];
  snprintf(number, sizeof(number), "%d", c.current_point + 1);
  point_title->update(number);
  float x = 0, y = 0;
  {
    std::lock_guard<std::mutex> hold(client->config_lock);
    x = client->get_current_x(), y = client->get_current_y();
  }
  x_box->update(x);
  y_box->update(y);
}

// Sets every button from config rather than toggling the one clicked, so that a mode or direction
// button shows as chosen only when it matches the stored value.
void PerspectiveWindow::update_mode() {
  const PerspectiveConfig c = snapshot(client);
  mode_perspective->update(c.mode == AffineEngine::PERSPECTIVE);
  mode_sheer->update(c.mode == AffineEngine::SHEER);
  mode_stretch->update(c.mode == AffineEngine::STRETCH);
  forward->update(c.forward);
  reverse->update(c.forward == 0);
}

void PerspectiveWindow::update_view_zoom() { zoom_view->update(snapshot(client).view_zoom); }

// Turns the corner percentages into canvas pixels before any view zoom or offset. The last pixel
// is at 100 percent: on a canvas 401 wide w is 400, so x = 25 lands on pixel 100.
void PerspectiveWindow::calculate_canvas_coords(int& x1, int& y1, int& x2, int& y2, int& x3,
                                                int& y3, int& x4, int& y4) {
  const PerspectiveConfig c = snapshot(client);
  const int w = canvas->get_w() - 1, h = canvas->get_h() - 1;
  if (c.mode == AffineEngine::PERSPECTIVE || c.mode == AffineEngine::STRETCH) {
    x1 = truncate_to_int(c.x1 * w / 100), y1 = truncate_to_int(c.y1 * h / 100);
    x2 = truncate_to_int(c.x2 * w / 100), y2 = truncate_to_int(c.y2 * h / 100);
    x3 = truncate_to_int(c.x3 * w / 100), y3 = truncate_to_int(c.y3 * h / 100);
    x4 = truncate_to_int(c.x4 * w / 100), y4 = truncate_to_int(c.y4 * h / 100);
  } else {
    // In sheer mode only x1 and x4 count. The top edge starts at x1 and the bottom edge at x4,
    // both a full canvas wide, and the stored y values are ignored. With w = 400 and x1 = 10, the
    // top edge runs from 40 to 440.
    x1 = truncate_to_int(c.x1 * w) / 100, y1 = 0;
    x2 = x1 + w, y2 = 0;
    x4 = truncate_to_int(c.x4 * w) / 100, y4 = h;
    x3 = x4 + w, y3 = h;
  }
}

void PerspectiveWindow::update_canvas() {
  const PerspectiveConfig c = snapshot(client);
  const int w = canvas->get_w(), h = canvas->get_h();
  const double cx = w * 0.5, cy = h * 0.5, zoom = view_zoom();
  canvas->clear_box(0, 0, w, h);
  int p[8];
  calculate_canvas_coords(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
  for (int i = 0; i < 4; i++) {
    // Zooms about the canvas centre, then adds the view offset. With a centre of 200, zoom 2 and
    // view_x 10, a corner at 250 is drawn at 50 × 2 + 10 + 200 = 310. unview is the inverse and
    // has to change along with this.
    p[2 * i] = truncate_to_int((p[2 * i] - cx) * zoom + c.view_x + cx);
    p[2 * i + 1] = truncate_to_int((p[2 * i + 1] - cy) * zoom + c.view_y + cy);
  }
  // The frame's outline goes through the same mapping. On a canvas 400 wide at zoom 0.5 with no
  // offset, left is 200 - 100 = 100 and right is 100 + 200 - 1 = 299.
  const int left = truncate_to_int(cx - cx * zoom + c.view_x);
  const int top = truncate_to_int(cy - cy * zoom + c.view_y);
  const int right = truncate_to_int(left + w * zoom - 1);
  const int bottom = truncate_to_int(top + h * zoom - 1);
  canvas->set_color(0xff0000);
  canvas->draw_line(left, top, right, top);
  canvas->draw_line(right, top, right, bottom);
  canvas->draw_line(left, bottom, right, bottom);
  canvas->draw_line(left, top, left, bottom);

  canvas->set_color(0xffff00);
  static const char* const numbers[4] = {"1", "2", "3", "4"};
  for (int i = 0; i < 4; i++) canvas->draw_text(p[2 * i], p[2 * i + 1], numbers[i]);

  // A point i tenths of the way from a to b, in whole pixels.
  auto between = [](int a, int b, int i) {
    // The difference is taken in 64 bits because far-off corners at a high zoom can lie further
    // apart than an int can hold. From 10 to 35, step 5 gives 10 + 25 × 5 / 10 = 22.
    return truncate_to_int((double)(a + ((int64)b - a) * i / 10));
  };
  canvas->set_color(0xffffff);
  for (int i = 0; i <= 10; i++) {
    // The first line of each step joins the edge from corner 1 to 4 with the edge from 2 to 3. The
    // second joins the edge from 1 to 2 with the edge from 4 to 3. Steps 0 and 10 draw the outline
    // itself.
    canvas->draw_line(between(p[0], p[6], i), between(p[1], p[7], i), between(p[2], p[4], i),
                      between(p[3], p[5], i));
    canvas->draw_line(between(p[0], p[2], i), between(p[1], p[3], i), between(p[6], p[4], i),
                      between(p[7], p[5], i));
  }
  for (int i = 0; i < 4; i++) {
    // Moves back by half the marker's size of 10, so the circle is centred on the corner. The
    // selected corner is drawn filled.
    const int bx = truncate_to_int((double)p[2 * i] - 5), by = truncate_to_int((double)p[2 * i + 1] - 5);
    if (i == c.current_point) canvas->draw_disc(bx, by, 10, 10);
    else canvas->draw_circle(bx, by, 10, 10);
  }
  canvas->flash();
}

void PerspectiveWindow::reset_view() {
  {
    std::lock_guard<std::mutex> hold(client->config_lock);
    client->config.view_x = client->config.view_y = 0;
    client->config.view_zoom = 1;
  }
  // Runs after the lock is released, since update_canvas takes it again. A zoom of 1 puts the
  // slider at 0, the middle of its range.
  zoom_view->update(1);
  update_canvas();
  client->send_configure_change();
}

// -- the canvas -------------------------------------------------------------------

PerspectiveCanvas::PerspectiveCanvas(PerspectiveWindow* window, int x, int y, int w, int h)
    : KT_SubWindow(x, y, w, h, 0), window(window) {}

// Maps a cursor position back to unzoomed canvas pixels, undoing the mapping in update_canvas: 310
// with centre 200, offset 10 and zoom 2 gives (310 - 200 - 10) / 2 + 200 = 250.
void PerspectiveCanvas::unview(int mx, int my, int& qx, int& qy) {
  const PerspectiveConfig c = snapshot(window->client);
  const double cx = get_w() * 0.5, cy = get_h() * 0.5, zoom = window->view_zoom();
  qx = truncate_to_int((mx - cx - c.view_x) / zoom + cx);
  qy = truncate_to_int((my - cy - c.view_y) / zoom + cy);
}

// Starts a drag. The keys choose the action: 1 moves a corner, 2 (alt) moves the whole image, 3
// (shift) scales it and 4 (both) moves the view. Unless the view is being moved, the nearest
// corner also becomes the selected one.
int PerspectiveCanvas::button_press_event() {
  if (!is_event_win() || !cursor_inside()) return 0;
  const int mx = get_cursor_x(), my = get_cursor_y();
  const int alt = alt_down(), shift = shift_down();
  if (alt && shift) {
    action = 4;
    // For the view drag press_x and press_y hold raw cursor positions; for the other actions they
    // hold unzoomed ones. The motion handler depends on this difference.
    press_x = mx, press_y = my;
    return 1;
  }
  int qx, qy;
  unview(mx, my, qx, qy);
  int p[8];
  window->calculate_canvas_coords(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
  int best = 0;
  double best_d = 0;
  for (int i = 0; i < 4; i++) {
    const double dx = (double)p[2 * i] - qx, dy = (double)p[2 * i + 1] - qy;
    const double d = std::sqrt(dx * dx + dy * dy);
    // The strict comparison keeps the lower-numbered corner when two are equally near.
    if (i == 0 || d < best_d) best = i, best_d = d;
  }
  PerspectiveMain* client = window->client;
  {
    std::lock_guard<std::mutex> hold(client->config_lock);
    PerspectiveConfig& c = client->config;
    // Sheer derives corners 2 and 3 from corners 1 and 4, so a press near a derived corner selects
    // the one that drives its edge.
    if (c.mode == AffineEngine::SHEER && best == 1) best = 0;
    if (c.mode == AffineEngine::SHEER && best == 2) best = 3;
    c.current_point = best;
    press_x = qx, press_y = qy;
    if (alt || shift) {
      action = alt ? 2 : 3;
      const float all[8] = {c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, c.x4, c.y4};
      std::copy(all, all + 8, saved);
    } else {
      action = 1;
      // current_point has to be set before this, because the getters read the corner it selects. A
      // corner drag uses only the first two slots of saved; the image drags fill all eight.
      saved[0] = client->get_current_x();
      saved[1] = client->get_current_y();
    }
  }
  window->update_coord();
  window->update_canvas();
  return 1;
}

// Continues the drag begun by the press. Corner and image drags are computed from the values saved
// at the press, so rounding does not build up from one motion event to the next.
int PerspectiveCanvas::cursor_motion_event() {
  if (!action) return 0;
  PerspectiveMain* client = window->client;
  const int mx = get_cursor_x(), my = get_cursor_y();
  if (action == 4) {
    {
      std::lock_guard<std::mutex> hold(client->config_lock);
      client->config.view_x += (float)mx - press_x;
      client->config.view_y += (float)my - press_y;
    }
    // The view drag adds up small steps, so the reference point has to follow the cursor. Left at
    // the press position, it would add the whole distance again on every event.
    press_x = mx, press_y = my;
    window->update_canvas();
    client->send_configure_change();
    return 1;
  }
  int qx, qy;
  unview(mx, my, qx, qy);
  const int w = std::max(get_w() - 1, 1), h = std::max(get_h() - 1, 1);
  // Converts the pixel distance to percent of the canvas: 40 pixels with w = 400 gives 10. The
  // sides are held to at least 1 to keep this division defined.
  const float dx = (float)((double)qx - press_x) / w * 100;
  const float dy = (float)((double)qy - press_y) / h * 100;
  {
    std::lock_guard<std::mutex> hold(client->config_lock);
    PerspectiveConfig& c = client->config;
    // Same x, y order as saved, so index 2i is the x and 2i + 1 the y of corner i. The pointers
    // lead into the shared config and are used only under the lock.
    float* corner[8] = {&c.x1, &c.y1, &c.x2, &c.y2, &c.x3, &c.y3, &c.x4, &c.y4};
    if (action == 1) {
      client->set_current_x(saved[0] + dx);
      client->set_current_y(saved[1] + dy);
    } else if (action == 2) {
      for (int i = 0; i < 4; i++) {
        *corner[2 * i] = saved[2 * i] + dx;
        *corner[2 * i + 1] = saved[2 * i + 1] + dy;
      }
    } else if (action == 3) {
      // The mean of the four saved corners is the fixed point of the scaling.
      const float gx = (saved[0] + saved[2] + saved[4] + saved[6]) / 4;
      const float gy = (saved[1] + saved[3] + saved[5] + saved[7]) / 4;
      // Vertical movement sets the scale: 64 pixels down gives 704 / 640 = 1.1, and 64 up gives
      // 0.9. At 640 up the factor reaches 0, and beyond that the corners come out mirrored through
      // the centre.
      const float f = (float)(((double)qy - press_y + 640) / 640);
      for (int i = 0; i < 4; i++) {
        *corner[2 * i] = (saved[2 * i] - gx) * f + gx;
        *corner[2 * i + 1] = (saved[2 * i + 1] - gy) * f + gy;
      }
    }
  }
  window->update_coord();
  window->update_canvas();
  client->send_configure_change();
  return 1;
}

int PerspectiveCanvas::button_release_event() {
  // Only a drag that started on the canvas is ended here; any other release is reported as not
  // handled.
  if (!action) return 0;
  action = 0;
  return 1;
}

// -- the widgets -------------------------------------------------------------------

PerspectiveCoord::PerspectiveCoord(PerspectiveWindow* window, int x, int y, float value, int is_x)
    : KT_TumbleTextBox(window, value, -100.0f, 200.0f, x, y, kt_xs(70), 2),
      window(window),
      is_x(is_x) {}

int PerspectiveCoord::handle_event() {
  // strtod gives 0 for text that does not start with a number, so an empty box sets the coordinate
  // to 0.
  const float value = (float)strtod(get_text(), nullptr);
  PerspectiveMain* client = window->client;
  {
    std::lock_guard<std::mutex> hold(client->config_lock);
    if (is_x) client->set_current_x(value);
    else client->set_current_y(value);
  }
  window->update_canvas();
  client->send_configure_change();
  return 1;
}

PerspectiveMode::PerspectiveMode(PerspectiveWindow* window, int x, int y, int value,
                                 const char* text)
    : KT_Radial(x, y, snapshot(window->client).mode == value, text),
      window(window),
      value(value) {}

int PerspectiveMode::handle_event() {
  PerspectiveMain* client = window->client;
  {
    std::lock_guard<std::mutex> hold(client->config_lock);
    client->config.mode = value;
  }
  // Updates the other mode buttons too, so the one chosen before is switched off. The canvas is
  // redrawn because sheer places the corners differently.
  window->update_mode();
  window->update_canvas();
  client->send_configure_change();
  return 1;
}

PerspectiveDirection::PerspectiveDirection(PerspectiveWindow* window, int x, int y, int value,
                                           const char* text)
    : KT_Radial(x, y, snapshot(window->client).forward == value, text),
      window(window),
      value(value) {}

int PerspectiveDirection::handle_event() {
  PerspectiveMain* client = window->client;
  {
    std::lock_guard<std::mutex> hold(client->config_lock);
    client->config.forward = value;
  }
  // The canvas is not redrawn, as the direction plays no part in what it shows.
  window->update_mode();
  client->send_configure_change();
  return 1;
}

PerspectiveAffineItem::PerspectiveAffineItem(const char* text, int index)
    : KT_MenuItem(text), index(index) {}

int PerspectiveAffineItem::handle_event() {
  // The item only passes its index on; the menu updates its text and config, and the 1 asks it to
  // report the change.
  if (auto* menu = static_cast<PerspectiveAffine*>(get_popup_menu())) menu->update(index, 1);
  return 1;
}

PerspectiveAffine::PerspectiveAffine(PerspectiveWindow* window, int x, int y)
    : KT_PopupMenu(x, y, kt_xs(100), "", 1), window(window) {}

// Returns null for an index without a menu entry, which makes update show the bare number instead.
const char* PerspectiveAffine::item_text(int index) {
  switch (index) {
    case AFFINE_DEFAULT: return _("default");
    case AFFINE_NEAREST: return _("Nearest");
    case AFFINE_LINEAR: return _("Linear");
    case AFFINE_CUBIC: return _("Cubic");
  }
  return nullptr;
}

void PerspectiveAffine::affine_item(int index) {
  items[index] = new PerspectiveAffineItem(item_text(index), index);
  add_item(items[index]);
}

int PerspectiveAffine::create_objects() {
  for (int i = 0; i < AFFINE_TOTAL; i++) affine_item(i);
  // Whatever was stored is shown, also a value that matches the first
  // "nothing shown yet".
  shown = INT_MIN;
  update(snapshot(window->client).smoothing, 0);
  return 0;
}

void PerspectiveAffine::update(int index, int send) {
  // Choosing the entry already shown changes nothing and sends nothing.
  if (index == shown) return;
  shown = index;
  if (const char* text = item_text(index)) {
    set_text(text);
  } else {
    char number[32];
    snprintf(number, sizeof(number), "%d", index);
    set_text(number);
  }
  PerspectiveMain* client = window->client;
  {
    std::lock_guard<std::mutex> hold(client->config_lock);
    // config is written whether or not send is set. During create_objects this puts back the value
    // just read, without reporting a change.
    client->config.smoothing = index;
  }
  if (send) client->send_configure_change();
}

namespace {
// The slider is logarithmic: zoom 0.01 is at -2, 1 at 0 and 100 at 2. The negated test also sends
// NaN to the low end, and larger zooms stop at 2.
float zoom_to_slider(float zoom) {
  if (!(zoom >= 0.01f)) return -2;
  return std::min((float)std::log10(zoom), 2.0f);
}
}  // namespace

PerspectiveZoomView::PerspectiveZoomView(PerspectiveWindow* window, int x, int y, int w)
    : KT_FSlider(x, y, 0, w, w, -2.0f, 2.0f, zoom_to_slider(snapshot(window->client).view_zoom)),
      window(window) {
  set_precision(0.001f);
  set_tooltip(_("Zoom"));
}

void PerspectiveZoomView::update(float zoom) { KT_FSlider::update(zoom_to_slider(zoom)); }

char* PerspectiveZoomView::get_caption() {
  const float v = get_value();
  // Smaller zooms get more decimals so that they stay readable: 0.5 shows 3.2, -0.5 shows 0.32 and
  // -1.5 shows 0.032. The text lives in the member buffer and is overwritten by the next call.
  const int decimals = v >= 0 ? 1 : v >= -1 ? 2 : 3;
  snprintf(caption, sizeof(caption), "%.*f", decimals, std::pow(10.0, (double)v));
  return caption;
}

int PerspectiveZoomView::handle_event() {
  PerspectiveMain* client = window->client;
  const double zoom = std::pow(10.0, (double)get_value());
  // Read before the lock is taken, since view_zoom locks for itself, and before the new zoom
  // replaces it.
  const double old = window->view_zoom();
  {
    std::lock_guard<std::mutex> hold(client->config_lock);
    // Scaling the offset along with the zoom keeps the same picture point at the canvas centre.
    // Going from zoom 1 to 2, an offset of 30 becomes 60.
    client->config.view_x = (float)(client->config.view_x * zoom / old);
    client->config.view_y = (float)(client->config.view_y * zoom / old);
    client->config.view_zoom = (float)zoom;
  }
  window->update_canvas();
  client->send_configure_change();
  return 1;
}

PerspectiveReset::PerspectiveReset(PerspectiveWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Reset")), window(window) {}

// Restores the view and the corners but leaves mode, smoothing and direction as they are.
// reset_view comes first and outside the lock, because it takes the lock itself.
int PerspectiveReset::handle_event() {
  window->reset_view();
  PerspectiveMain* client = window->client;
  {
    std::lock_guard<std::mutex> hold(client->config_lock);
    PerspectiveConfig& c = client->config;
    c.x1 = 0, c.y1 = 0, c.x2 = 100, c.y2 = 0, c.x3 = 100, c.y3 = 100, c.x4 = 0, c.y4 = 100;
  }
  window->update_canvas();
  window->update_coord();
  client->send_configure_change();
  return 1;
}
