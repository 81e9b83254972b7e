/*
 * Turns a length, an angle and a step count into per-step tables of source rows and columns, and
 * blurs a frame through them in bands of rows on a worker pool. For each frame process_buffer
 * loads the configuration, reads the source into the frame, rebuilds the tables when the settings
 * or the frame have changed, fills pass and runs it. The workers share pass, the tables and the
 * accumulator, so these must be complete before the run starts. Settings reach config from
 * keyframes through read_data and interpolate, or by name through set_param, and the window's
 * controls are given the addresses of the same fields.
 */
#include "streakblur.h"

#include "colormodels.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "vframe.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A weighted sum as the configuration's whole fields take it: the floor of
// the sum plus 0.5, held to the range of int (no number: 0).
int round_half_up(double sum) {
  // Halves go up, not away from zero: 2.5 gives 3 and -2.5 gives -2.
  const double v = std::floor(sum + 0.5);
  // Only NaN differs from itself. It has to go before the cast, which is undefined for NaN.
  if (!(v == v)) return 0;
  // The limits are tested as doubles because casting a value outside the range of int is
  // undefined.
  if (v <= (double)INT_MIN) return INT_MIN;
  if (v >= (double)INT_MAX) return INT_MAX;
  return (int)v;
}

// The length from a keyframe as frames take it.
const int kRadiusLimit = 1000000;

}  // namespace

// -- configuration --------------------------------------------------------------

StreakBlurConfig::StreakBlurConfig() { reset(10); }

void StreakBlurConfig::reset(int which) {
  switch (which) {
    case 0:
      radius = 0;
      steps = 1;
      angle = 0;
      r = g = b = a = 1;
      break;
    case 1:
      radius = 0;
      break;
    case 2:
      angle = 0;
      break;
    case 3:
      steps = 1;
      break;
    default:
      radius = 10;
      steps = 10;
      angle = 0;
      r = g = b = a = 1;
      break;
  }
}

void StreakBlurConfig::copy_from(StreakBlurConfig& that) {
  radius = that.radius;
  steps = that.steps;
  angle = that.angle;
  r = that.r;
  g = that.g;
  b = that.b;
  a = that.a;
}

int StreakBlurConfig::equivalent(StreakBlurConfig& that) {
  return radius == that.radius && steps == that.steps && angle == that.angle && r == that.r &&
         g == that.g && b == that.b && a == that.a;
}

// Length, steps and angle are blended and rounded one by one: lengths 10 and 15 at weights 0.5 and
// 0.5 give 12.5, stored as 13. The switches cannot be blended, so they hold the previous
// keyframe's values until the next one takes over.
void StreakBlurConfig::interpolate(StreakBlurConfig& prev, StreakBlurConfig& next,
                                   int64 prev_position, int64 next_position,
                                   int64 current_position) {
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  radius = round_half_up((double)prev.radius * w.prev + (double)next.radius * w.next);
  steps = round_half_up((double)prev.steps * w.prev + (double)next.steps * w.next);
  angle = round_half_up((double)prev.angle * w.prev + (double)next.angle * w.next);
  r = prev.r;
  g = prev.g;
  b = prev.b;
  a = prev.a;
}

// -- tables ---------------------------------------------------------------------

int streakblur_frame_steps(int steps) { return steps < 1 ? 0 : std::min(steps, 200); }

StreakBlurOffsets streakblur_offsets(const StreakBlurConfig& config, int w, int h) {
  // Interpolation can yield any int, so the length is held to the limit here and not in the stored
  // configuration.
  const int64_t radius = std::clamp(config.radius, -kRadiusLimit, kRadiusLimit);
  // The length is a percentage of the frame's shorter side, with the fraction cut off: 10 on a
  // 1920x1080 frame gives 1080 * 10 / 100 = 108 pixels, and 1 gives 10. The product is taken in 64
  // bits since a side of 4000 times the limit no longer fits an int.
  const int length = (int)((int64_t)std::min(w, h) * radius / 100);
  int reduced = config.angle;
  // The remainder keeps the sign of a negative angle, so a turn is added: -90 becomes 270 and -360
  // becomes 0. This lets negative right angles meet the exact tests below.
  if (reduced < 0) {
    reduced %= 360;
    if (reduced < 0) reduced += 360;
  }
  StreakBlurOffsets o = {length, length, 0};
  // Right angles skip the trigonometry, and opposite directions share one positive offset: 180
  // acts as 0, and 270 as 90. The sine and cosine would give a negative length there, and since an
  // even number of steps is not spread evenly around 0, the samples would differ.
  if (reduced == 0 || reduced == 180 || reduced == 360) return o;
  if (reduced == 90 || reduced == 270) {
    o.dx = 0;
    o.dy = length;
    return o;
  }
  // The stored angle is used here, not the reduced one, as sine and cosine repeat each turn. At 45
  // degrees and length 108 both offsets are 76.37, cut toward zero to 76.
  const double theta = (double)((float)config.angle / 360 * 2) * M_PI;
  o.dx = (int)((double)length * std::cos(theta));
  o.dy = (int)((double)length * std::sin(theta));
  return o;
}

// Spreads the steps around the pixel, with step steps / 2 at shift 0. For 10 steps and d = 108 the
// shifts run from -54 at step 0 (-0.5 * 108) to 43 at step 9 (0.4 * 108 = 43.2). A single step has
// shift 0 and so samples the pixel itself. steps must not be 0; build_tables returns before that
// case.
int streakblur_step_shift(int i, int steps, int d) {
  const float f = (float)(i - steps / 2) / (float)steps;
  return (int)(f * (float)d);
}

// The tables depend on both the configuration and the frame size, so a change in either calls for
// a rebuild. A step count below 1 leaves them empty, which process_buffer takes as the sign to
// pass the frame on as read.
void StreakBlurMain::build_tables(int w, int h) {
  x_tables.clear();
  y_tables.clear();
  table_w = w;
  table_h = h;
  const int steps = streakblur_frame_steps(config.steps);
  if (!steps) return;
  const StreakBlurOffsets o = streakblur_offsets(config, w, h);
  y_tables.size(steps, h);
  x_tables.size(steps, w);
  for (int i = 0; i < steps; i++) {
    const int64_t sx = streakblur_step_shift(i, steps, o.dx);
    const int64_t sy = streakblur_step_shift(i, steps, o.dy);
    int* const x_table = x_tables[i];
    int* const y_table = y_tables[i];
    // Samples beyond an edge repeat the edge column or row: at width 1920, column 10 with shift
    // -54 reads column 0, and column 1900 with shift 43 reads column 1919. The blur can thus index
    // the frame without a bounds test of its own.
    for (int x = 0; x < w; x++) x_table[x] = (int)std::clamp<int64_t>(x + sx, 0, w - 1);
    for (int y = 0; y < h; y++) y_table[y] = (int)std::clamp<int64_t>(y + sy, 0, h - 1);
  }
}

// -- worker pool --------------------------------------------------------------------

StreakBlurEngine::StreakBlurEngine(StreakBlurMain* client, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), client(client) {}

// Splits the height of client->output among the packages, so output must be set before the pool is
// run. The cast holds because new_package makes nothing but StreakBlurPackage.
void StreakBlurEngine::init_packages() {
  const int n = get_total_packages(), h = client->output->get_h();
  for (int i = 0; i < n; i++) {
    StreakBlurPackage* p = static_cast<StreakBlurPackage*>(get_package(i));
    const RowBand band = row_band(h, i, n);
    p->y1 = band.row1;
    p->y2 = band.row2;
  }
}

LoadClient* StreakBlurEngine::new_client() { return new StreakBlurUnit(this, client); }

LoadPackage* StreakBlurEngine::new_package() { return new StreakBlurPackage; }

StreakBlurUnit::StreakBlurUnit(StreakBlurEngine* engine, StreakBlurMain* client)
    : LoadClient(engine), engine(engine), client(client) {}

// Each unit works on its own band but reads the one pass held by the client, which must therefore
// stay unchanged while the pool runs.
void StreakBlurUnit::process_package(LoadPackage* package) {
  const StreakBlurPackage* p = static_cast<StreakBlurPackage*>(package);
  stepblur_band(client->pass, p->y1, p->y2);
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new StreakBlurMain(server);
}

StreakBlurMain::StreakBlurMain(PluginServer* server) : PluginVClient(server) {}

StreakBlurMain::~StreakBlurMain() {
  // The engine goes first, since its units work through the client's pass, which points at the
  // accumulator and the working copy. input and output are not deleted: they only borrow the
  // host's frame or temp.
  delete engine;
  ::operator delete(accum);
  delete temp;
}

int StreakBlurMain::is_realtime() { return 1; }

const char* StreakBlurMain::plugin_title() { return "Linear Blur"; }

PluginClientWindow* StreakBlurMain::new_window() { return new StreakBlurWindow(this); }

int StreakBlurMain::load_configuration() { return load_interpolated_configuration(this, config); }

// The configuration is loaded even when no window is open; the controls are touched only under the
// window's lock.
void StreakBlurMain::update_gui() {
  load_configuration();
  if (!thread || !thread->window) return;
  StreakBlurWindow* window = static_cast<StreakBlurWindow*>(thread->window);
  window->lock_window("StreakBlurMain::update_gui");
  window->update_gui(0);
  window->unlock_window();
}

// Shows config as it stands, without loading it from the keyframes first as update_gui does, so
// that a value just stored by set_param is the one displayed.
void StreakBlurMain::refresh_legacy_gui() {
  if (!thread || !thread->window) return;
  static_cast<StreakBlurWindow*>(thread->window)->update_gui(0);
}

// The tag title and property names are the stored format and must match those in read_data, or
// saved settings are no longer found.
void StreakBlurMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("STREAKBLUR");
  output.tag.set_property("RADIUS", config.radius);
  output.tag.set_property("ANGLE", config.angle);
  output.tag.set_property("STEPS", config.steps);
  output.tag.set_property("R", config.r);
  output.tag.set_property("G", config.g);
  output.tag.set_property("B", config.b);
  output.tag.set_property("A", config.a);
  output.append_tag();
  output.tag.set_title("/STREAKBLUR");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

// Each property falls back on the field's present value, so one that is absent changes nothing: a
// keyframe with only RADIUS, ANGLE and STEPS leaves the four switches alone. Values are stored as
// read; the bounds on length and steps are applied when the tables are built.
void StreakBlurMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("STREAKBLUR")) continue;
    config.radius = input.tag.get_property("RADIUS", config.radius);
    config.angle = input.tag.get_property("ANGLE", config.angle);
    config.steps = input.tag.get_property("STEPS", config.steps);
    config.r = input.tag.get_property("R", config.r);
    config.g = input.tag.get_property("G", config.g);
    config.b = input.tag.get_property("B", config.b);
    config.a = input.tag.get_property("A", config.a);
  }
}

int StreakBlurMain::handle_opengl() { return 0; }

int StreakBlurMain::process_buffer(VFrame* frame, int64, double) {
  // Or-ed in so that a rebuild already pending, such as the one set at construction, survives a
  // load that reports no change.
  need_reconfigure |= load_configuration();
  read_frame(frame, 0, get_source_position(), get_framerate(), get_use_opengl());
  const int w = frame->get_w(), h = frame->get_h(), model = frame->get_color_model();
  // Tables, working copy and accumulator follow the frame: a frame of
  // another size or model gets its own.
  const bool resized = !temp || temp->get_w() != w || temp->get_h() != h ||
                       temp->get_color_model() != model;
  if (need_reconfigure || resized || table_w != w || table_h != h) {
    build_tables(w, h);
    need_reconfigure = 0;
  }
  if (get_use_opengl()) return run_opengl();
  // The source has already been read into frame, so returning here hands it on unblurred.
  if (!x_tables.steps() || !cmodel_in<ModelSet::Standard>(model)) return 0;
  if (!engine) engine = new StreakBlurEngine(this, get_project_smp() + 1, get_project_smp() + 1);
  const size_t cells = stepblur_cells(w, h, model);
  // The accumulator only grows: a smaller frame reuses the larger block. Its old contents are not
  // carried over, so it can be freed before the new one is allocated.
  if (cells > accum_cells) {
    ::operator delete(accum);
    accum = ::operator new(cells * 4);
    accum_cells = cells;
  }
  // (The working copy is kept at the frame's size and model, which tells
  // when the tables follow a new frame.)
  VFrame::keep_frame(temp, w, h, model);
  // Set before the engine is used, because init_packages takes the height from output.
  output = frame;
  input = frame;
  // The pass holds plain pointers into the tables and buffers, any of which may have been replaced
  // above, so it is filled anew for each frame.
  pass.input = input;
  pass.output = output;
  pass.accum = accum;
  pass.steps = x_tables.steps();
  pass.y_table = y_tables.tables();
  pass.x_table = x_tables.tables();
  pass.switches[0] = config.r;
  pass.switches[1] = config.g;
  pass.switches[2] = config.b;
  pass.switches[3] = config.a;
  pass.outside = false;
  // The bands read rows around their own, unless each row takes only its
  // own: then the pass runs in place, else on a working copy made whole
  // before it starts.
  if (!stepblur_own_rows(pass)) {
    // At angle 0 dy is 0, so each row's table entry is the row itself and no copy is needed; a
    // slanted or vertical streak reads rows another band may already have overwritten. The copy
    // has to finish before pass.input is turned to temp.
    stepblur_copy_frame(engine, pass, frame, temp);
    input = temp;
    pass.input = input;
  }
  stepblur_run(engine, pass);
  return 0;
}

// -- parameters by name ----------------------------------------------------------------

const char* streakblur_gettext(const char* text) { return nrv_gettext(text); }

// Builds the description from plain values, with no plugin instance needed. The parameter names,
// and the two action names at the end, are those set_param accepts, and the ranges of the three
// numbers match the ones it applies.
PluginParamSet streakblur_describe(double radius, double angle, double steps, int r, int g, int b,
                                   int a, int channel_naming,
                                   const char* (*translate)(const char*)) {
  if (!translate) translate = plugin_param_no_translation;
  PluginParamSet set;
  set.params.push_back(PluginParamDesc::number("radius", translate("Length"), radius, 0, 100, 0));
  set.params.push_back(PluginParamDesc::number("angle", translate("Angle"), angle, -180, 180, 0));
  set.params.push_back(PluginParamDesc::number("steps", translate("Steps"), steps, 1, 200, 1));
  const char* names[4] = {"r", "g", "b", "a"};
  const int values[4] = {r, g, b, a};
  // names, values and the channel label share one index, so their r, g, b, a order must stay the
  // same.
  for (int i = 0; i < 4; i++)
    set.params.push_back(PluginParamDesc::boolean(
        names[i], plugin_channel_label(i, channel_naming, translate), values[i] != 0, true));
  const char* sliders[3][2] = {{"radius", "Length"}, {"angle", "Angle"}, {"steps", "Steps"}};
  for (auto& s : sliders) {
    PluginControlDesc c("slider", translate(s[1]), "Blur");
    c.params.push_back(s[0]);
    c.hints = "decimals=0;step=1";
    set.controls.push_back(c);
  }
  for (int i = 0; i < 4; i++) {
    PluginControlDesc c("checkbox", plugin_channel_label(i, channel_naming, translate), "Channel");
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

// Only the params and controls of set are replaced; anything else it holds is left as the caller
// had it.
int StreakBlurMain::describe_params(PluginParamSet& set) {
  PluginParamSet described =
      streakblur_describe(config.radius, config.angle, config.steps, config.r, config.g, config.b,
                          config.a, channel_naming(), streakblur_gettext);
  set.params = std::move(described.params);
  set.controls = std::move(described.controls);
  return 1;
}

// An unknown name sets error and returns -1 with config untouched and the window not refreshed.
// For the two actions value is ignored.
int StreakBlurMain::set_param(const std::string& name, const std::string& value,
                              std::string& error) {
  if (name == "radius") {
    config.radius = plugin_param_int_in_range(value, 0, 100);
  } else if (name == "angle") {
    config.angle = plugin_param_int_in_range(value, -180, 180);
  } else if (name == "steps") {
    config.steps = plugin_param_int_in_range(value, 1, 200);
  } else if (name == "r") {
    config.r = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "g") {
    config.g = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "b") {
    config.b = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "a") {
    config.a = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "reset") {
    // Length 0 with one step leaves every sample on its own pixel, whereas default_settings brings
    // back the visible blur of length 10 and 10 steps that a new configuration starts with.
    config.reset(0);
  } else if (name == "default_settings") {
    config.reset(10);
  } else {
    error = plugin_param_unknown("Linear Blur", name);
    return -1;
  }
  refresh_legacy_gui();
  return 0;
}

// -- window ------------------------------------------------------------------------------

StreakBlurWindow::StreakBlurWindow(StreakBlurMain* client)
    : PluginClientWindow(client, kt_xs(420), kt_ys(200), kt_xs(420), kt_ys(200), 0),
      client(client) {}

// The rows and switches carry the addresses of the fields in client->config, so the client must
// outlive the window's use of them. Their order (length, angle, steps, then r, g, b, a) must agree
// with the arrays in update_gui, which finds controls by index.
int StreakBlurWindow::create_objects() {
  StreakBlurConfig& c = client->config;
  const StepBlurRow rows[3] = {
      {"Length:", &c.radius, 0, 100}, {"Angle:", &c.angle, -180, 180}, {"Steps:", &c.steps, 1, 200}};
  int* const switches[4] = {&c.r, &c.g, &c.b, &c.a};
  stepblur_create_window<StreakBlurIText, StreakBlurISlider, StreakBlurClr, StreakBlurToggle,
                         StreakBlurReset, StreakBlurDefaultSettings>(
      this, client, rows, 3, switches, texts, sliders, clears, toggles, &reset, &defaults);
  return 0;
}

// The control arrays start out null, so create_objects must have run before this is called.
void StreakBlurWindow::update_gui(int which) {
  StreakBlurConfig& c = client->config;
  int* fields[3] = {&c.radius, &c.angle, &c.steps};
  for (int i = 0; i < 3; i++) {
    // which counts rows from 1 and i from 0: with which = 2 only i = 1, the angle, is refreshed,
    // while 0 skips no row and goes on to the check boxes.
    if (which >= 1 && which <= 3 && which != i + 1) continue;
    texts[i]->update((int64)*fields[i]);
    sliders[i]->update(*fields[i]);
  }
  if (which >= 1 && which <= 3) return;
  int* switches[4] = {&c.r, &c.g, &c.b, &c.a};
  for (int i = 0; i < 4; i++) toggles[i]->update(*switches[i], 1);
}
