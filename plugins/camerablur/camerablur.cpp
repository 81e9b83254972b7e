/*
 * Blurs a frame along the camera's movement since the frame before. process_realtime() takes the
 * camera at two positions, turns the difference into a shift and a zoomed rectangle, and fills one
 * row table and one column table per step. The shared pass is then pointed at the frames, tables
 * and accumulator, and the engine's units run it band by band. Client members hold all of this, so
 * they must be complete before the pool starts. Settings arrive from keyframes or from the
 * sliders, which write straight into the configuration.
 */
#include "camerablur.h"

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
#include <cstring>

namespace {

// Adds a half and cuts toward zero, so 12.5 gives 13 but -2.7 gives -2. Sums beyond int are held
// at its ends, because converting such a double to int is undefined.
int add_half_truncate(double sum) {
  const double v = sum + 0.5;
  // NaN must be caught first: it fails both comparisons below and would reach the conversion.
  if (!(v == v)) return 0;
  if (v <= (double)INT_MIN) return INT_MIN;
  if (v >= (double)INT_MAX) return INT_MAX;
  return (int)v;
}

// A float truncated toward zero into an int; `otherwise` for a value that is
// no number or does not fit.
int float_to_int(float v, int otherwise) {
  // Written as a negated range so that NaN, which fails every comparison, is turned away as well.
  // The bounds are powers of two, which float holds exactly; INT_MAX itself it cannot hold.
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return otherwise;
  return (int)v;
}

}  // namespace

// -- configuration --------------------------------------------------------------

CameraBlurConfig::CameraBlurConfig() : RADIUS(10), STEPS(10) {}

int CameraBlurConfig::equivalent(CameraBlurConfig& that) {
  return RADIUS == that.RADIUS && STEPS == that.STEPS;
}

void CameraBlurConfig::copy_from(CameraBlurConfig& that) {
  RADIUS = that.RADIUS;
  STEPS = that.STEPS;
}

void CameraBlurConfig::interpolate(CameraBlurConfig& prev, CameraBlurConfig& next,
                                   int64 prev_position, int64 next_position,
                                   int64 current_position) {
  // Each setting is blended in double and brought back to int: weights of 0.5 each turn 10 and 15
  // into 13.
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  RADIUS = add_half_truncate((double)prev.RADIUS * w.prev + (double)next.RADIUS * w.next);
  STEPS = add_half_truncate((double)prev.STEPS * w.prev + (double)next.STEPS * w.next);
}

// -- mapping --------------------------------------------------------------------------

int camerablur_frame_steps(int steps) { return std::clamp(steps, 1, 100); }

// The shift is the camera movement times half the radius, and the zoom is 1 plus an eighth of
// radius x dz. Radius 10 with dz 1 gives 2.25, so 640 columns become -400..1040. Without movement,
// or at radius 0, the rectangle is the frame itself. A strongly negative dz makes the zoom
// negative and puts left beyond right; camerablur_axis() copes with that.
CameraBlurMapping camerablur_mapping(int radius, float dx, float dy, float dz, int w, int h) {
  const float W = (float)w, H = (float)h;
  const float half = (float)((double)radius * 0.5);
  CameraBlurMapping m;
  // A shift beyond int moves every sample out of the frame.
  m.shift_x = float_to_int(dx * half, INT_MAX);
  m.shift_y = float_to_int(dy * half, INT_MAX);
  const float zoom = dz * half * 0.25f + 1;
  m.left = W * 0.5f - W * zoom * 0.5f;
  m.right = W * zoom * 0.5f + W * 0.5f;
  m.top = H * 0.5f - H * zoom * 0.5f;
  m.bottom = H * zoom * 0.5f + H * 0.5f;
  return m;
}

// n / 2 is an integer division, so step n / 2 has fraction 0 and is the unmoved picture: ten steps
// run from -0.5 to 0.4, and a single step leaves the picture as it is. n must not be 0.
float camerablur_fraction(int i, int n) { return (float)(i - n / 2) / (float)n; }

// The rectangle of a step lies on the line between the frame (f = 0) and the zoomed rectangle (f =
// 1); a negative f goes the other way. With size 640, edges -400 and 1040 and f = -0.5 it spans
// 200..440, so position 320 reads 320 and position 0 reads -533, stored as -1.
void camerablur_axis(int* table, int size, float f, int shift, float near, float far) {
  const float S = (float)size;
  const int offset = float_to_int((float)shift * f, INT_MAX);
  const float near_i = near * f;
  const float far_i = far * f + S * (1 - f);
  float extent = far_i - near_i;
  // A rectangle without width, or a NaN, becomes 0. The scale is then infinite, each product is
  // infinite or NaN, and float_to_int() turns every position into INT_MAX, so the whole step is
  // stored as -1.
  if (!(extent > 0)) extent = 0;
  const float scale = S / extent;
  for (int j = 0; j < size; j++) {
    const int at = float_to_int(((float)j - near_i) * scale, INT_MAX);
    // The sum is taken in 64 bits because two ints can overflow. INT_MAX is still tested on its
    // own: an offset of INT_MAX plus a position of -2147483520 would otherwise pass as entry 127.
    const int64_t entry = (int64_t)offset + at;
    table[j] = (at == INT_MAX || offset == INT_MAX || entry < 0 || entry >= size) ? -1 : (int)entry;
  }
}

// -- worker pool --------------------------------------------------------------------

CameraBlurEngine::CameraBlurEngine(CameraBlurMain* client, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), client(client) {}

// Reads the height from client->output, which must be set before the engine runs.
void CameraBlurEngine::init_packages() { split_rows<CameraBlurPackage>(client->output->get_h()); }

LoadClient* CameraBlurEngine::new_client() { return new CameraBlurUnit(this, client); }

LoadPackage* CameraBlurEngine::new_package() { return new CameraBlurPackage; }

CameraBlurUnit::CameraBlurUnit(CameraBlurEngine* engine, CameraBlurMain* client)
    : LoadClient(engine), engine(engine), client(client) {}

// The pass is shared by all units, and only the row range differs between packages.
void CameraBlurUnit::process_package(LoadPackage* package) {
  const CameraBlurPackage* p = static_cast<CameraBlurPackage*>(package);
  stepblur_band(client->pass, p->row1, p->row2);
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new CameraBlurMain(server);
}

CameraBlurMain::CameraBlurMain(PluginServer* server) : PluginVClient(server) {}

CameraBlurMain::~CameraBlurMain() {
  // The engine goes first, as its units use the pass that points at the accumulator and the
  // working copy. The accumulator is raw memory and is released with the matching operator. input
  // and output are not owned.
  delete engine;
  ::operator delete(accum);
  delete temp;
}

int CameraBlurMain::is_realtime() { return 1; }

const char* CameraBlurMain::plugin_title() { return "Motion Blur"; }

PluginClientWindow* CameraBlurMain::new_window() { return new CameraBlurWindow(this); }

int CameraBlurMain::load_configuration() { return load_interpolated_configuration(this, config); }

void CameraBlurMain::update_gui() {
  // No window may be open. The configuration is loaded before the window is locked.
  if (!thread || !thread->window) return;
  load_configuration();
  CameraBlurWindow* window = static_cast<CameraBlurWindow*>(thread->window);
  window->lock_window();
  window->radius->update(config.RADIUS);
  window->steps->update(config.STEPS);
  window->unlock_window();
}

void CameraBlurMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("CAMERABLUR");
  output.tag.set_property("RADIUS", config.RADIUS);
  output.tag.set_property("STEPS", config.STEPS);
  output.append_tag();
  output.tag.set_title("/CAMERABLUR");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void CameraBlurMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("CAMERABLUR")) continue;
    // The current value is passed as the fallback, so a tag without the attribute leaves the
    // setting alone. Nothing is limited here; the step count is limited when a frame is drawn.
    config.RADIUS = input.tag.get_property("RADIUS", config.RADIUS);
    config.STEPS = input.tag.get_property("STEPS", config.STEPS);
  }
}

int CameraBlurMain::process_realtime(VFrame* input, VFrame* output) {
  const int64 p = get_source_position();
  float x0, y0, z0, x1, y1, z1;
  // Position 0 has no frame before it, so the camera is compared with itself and the movement is
  // zero.
  get_camera(&x0, &y0, &z0, p > 0 ? p - 1 : p);
  get_camera(&x1, &y1, &z1, p);
  const float dx = x1 - x0, dy = y1 - y0, dz = z1 - z0;
  load_configuration();
  // Two frame objects may stand on the same pixels, so the row addresses are compared and not the
  // objects.
  const bool shared = input->get_rows()[0] == output->get_rows()[0];
  const int w = input->get_w(), h = input->get_h(), model = input->get_color_model();
  const bool drawable = cmodel_in<ModelSet::Standard>(model) && output->get_w() == w &&
                        output->get_h() == h && output->get_color_model() == model;
  if (!drawable) {
    // What the output cannot be drawn from shows the input.
    if (!shared) output->copy_from(input);
    return 0;
  }
  if (!engine) engine = new CameraBlurEngine(this, get_project_smp() + 1, get_project_smp() + 1);
  const size_t cells = stepblur_cells(w, h, model);
  // The accumulator, at 4 bytes a cell, only grows; a smaller frame reuses the larger block.
  if (cells > accum_cells) {
    ::operator delete(accum);
    accum = ::operator new(cells * 4);
    accum_cells = cells;
  }
  this->output = output;
  this->input = input;
  const CameraBlurMapping m = camerablur_mapping(config.RADIUS, dx, dy, dz, w, h);
  const int steps = camerablur_frame_steps(config.STEPS);
  y_tables.size(steps, h + 1);
  x_tables.size(steps, w + 1);
  for (int i = 0; i < steps; i++) {
    // Rows and columns of a step share one fraction, so shift and zoom advance together.
    const float f = camerablur_fraction(i, steps);
    camerablur_axis(y_tables[i], h, f, m.shift_y, m.top, m.bottom);
    camerablur_axis(x_tables[i], w, f, m.shift_x, m.left, m.right);
  }
  // The pass is filled in anew for each frame, since the frames, the step count and the table
  // addresses can all change between calls.
  pass.input = input;
  pass.output = output;
  pass.accum = accum;
  pass.steps = steps;
  pass.y_table = y_tables.tables();
  pass.x_table = x_tables.tables();
  pass.outside = true;
  // The bands read rows around their own, unless each row takes only its
  // own: then a shared frame is blurred in place, else from a working copy
  // made whole before the pass starts.
  if (shared && !stepblur_own_rows(pass)) {
    VFrame::keep_frame(temp, w, h, model);
    stepblur_copy_frame(engine, pass, input, temp);
    this->input = temp;
    // The pass now reads the copy and writes the shared frame.
    pass.input = temp;
  }
  stepblur_run(engine, pass);
  return 0;
}

// -- window ------------------------------------------------------------------------------

CameraBlurWindow::CameraBlurWindow(CameraBlurMain* client)
    : PluginClientWindow(client, kt_xs(260), kt_ys(120), kt_xs(260), kt_ys(120), 0),
      client(client) {}

// The sliders hold the addresses of the two settings. The range of the steps, 1..100, is the one
// camerablur_frame_steps() enforces; the radius is limited only by its slider.
int CameraBlurWindow::create_objects() {
  const int x = kt_xs(10);
  int y = kt_ys(10);
  add_subwindow(new KT_Title(x, y, _("Length:"), MEDIUMFONT, -1));
  y += kt_ys(20);
  radius = add_subwindow(new CameraBlurSize(client, x, y, &client->config.RADIUS, 0, 100));
  y += kt_ys(30);
  add_subwindow(new KT_Title(x, y, _("Steps:"), MEDIUMFONT, -1));
  y += kt_ys(20);
  steps = add_subwindow(new CameraBlurSize(client, x, y, &client->config.STEPS, 1, 100));
  show_window(1);
  flush();
  return 0;
}

// output must point at an int that outlives the slider. The base class takes its starting value
// through the parameter, as the members are not yet set at that point.
CameraBlurSize::CameraBlurSize(CameraBlurMain* client, int x, int y, int* output, int min,
                               int max)
    : KT_ISlider(x, y, 0, kt_xs(240), kt_ys(240), min, max, *output, 0, nullptr, nullptr),
      client(client),
      output(output) {}

int CameraBlurSize::handle_event() {
  *output = (int)get_value();
  // Sent after the value is stored, so that whoever reacts finds the new setting.
  client->send_configure_change();
  return 1;
}
