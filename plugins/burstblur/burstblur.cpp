/*
 * Blurs a frame towards or away from a chosen point by sampling it at a series of zoom stages. For
 * each frame process_buffer loads the configuration, rebuilds the lookup tables when settings,
 * size or color model have changed, fills the shared pass record and lets the worker pool run it
 * in bands of rows. The tables hold one row per stage for each axis, giving the source column or
 * row for a destination one. The rest moves the same configuration fields between keyframes, named
 * parameters and the window, so their names, order and ranges have to agree across those routines.
 */
#include "burstblur.h"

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
  // Halves go upwards on both sides of zero: 2.5 gives 3, while -2.5 gives -2.
  const double v = std::floor(sum + 0.5);
  if (!(v == v)) return 0;
  // The limits are tested before the cast, because converting a double outside the range of int is
  // undefined.
  if (v <= (double)INT_MIN) return INT_MIN;
  if (v >= (double)INT_MAX) return INT_MAX;
  return (int)v;
}

// A table entry from a position in single precision: a value that is no
// number or lies beyond the range of int marks a sample outside the frame.
int entry_of(float v) {
  // Written as a negated range test so that a NaN, which fails both comparisons, also ends up as
  // -1.
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return -1;
  return (int)v;
}

}  // namespace

// -- configuration --------------------------------------------------------------

BurstBlurConfig::BurstBlurConfig() { reset(10); }

// 0 gives the neutral setting, a radius of 0 with a single step, and 1 to 4 put back one field in
// the row order BurstBlurWindow::update_gui uses. Single fields return to their neutral value, not
// to the default: 3 sets the radius to 0, whereas the default case sets 10. The channel switches
// change only in the two full resets.
void BurstBlurConfig::reset(int which) {
  switch (which) {
    case 0:
      x = y = 50;
      radius = 0;
      steps = 1;
      r = g = b = a = 1;
      break;
    case 1:
      x = 50;
      break;
    case 2:
      y = 50;
      break;
    case 3:
      radius = 0;
      break;
    case 4:
      steps = 1;
      break;
    default:
      x = y = 50;
      radius = 10;
      steps = 10;
      r = g = b = a = 1;
      break;
  }
}

void BurstBlurConfig::copy_from(BurstBlurConfig& that) {
  x = that.x;
  y = that.y;
  radius = that.radius;
  steps = that.steps;
  r = that.r;
  g = that.g;
  b = that.b;
  a = that.a;
}

int BurstBlurConfig::equivalent(BurstBlurConfig& that) {
  return x == that.x && y == that.y && radius == that.radius && steps == that.steps &&
         r == that.r && g == that.g && b == that.b && a == that.a;
}

void BurstBlurConfig::interpolate(BurstBlurConfig& prev, BurstBlurConfig& next,
                                  int64 prev_position, int64 next_position,
                                  int64 current_position) {
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  // With both weights at 0.5, values of 10 and 15 sum to 12.5 and become 13.
  x = round_half_up((double)prev.x * w.prev + (double)next.x * w.next);
  y = round_half_up((double)prev.y * w.prev + (double)next.y * w.next);
  radius = round_half_up((double)prev.radius * w.prev + (double)next.radius * w.next);
  steps = round_half_up((double)prev.steps * w.prev + (double)next.steps * w.next);
  // The channel switches are on or off and can't be blended, so they hold the earlier keyframe's
  // state until the next one is reached.
  r = prev.r;
  g = prev.g;
  b = prev.b;
  a = prev.a;
}

// -- tables ---------------------------------------------------------------------

int burstblur_frame_steps(int steps) { return steps < 1 ? 1 : std::min(steps, 100); }

// Gives the frame's rectangle scaled by (radius + 100) / 100 with the chosen point staying where
// it is. For a width of 100 and radius 10 the scale is 1.1: x = 50 gives -5 to 105, and x = 0
// gives 0 to 110, the left edge being the fixed point. At radius -100 the rectangle shrinks to the
// point itself.
BurstBlurRect burstblur_zoomed(const BurstBlurConfig& config, int w, int h) {
  const float W = (float)w, H = (float)h;
  const float o = ((float)config.radius + 100) / 100;
  const float px = (float)config.x / 100 * W;
  const float py = (float)config.y / 100 * H;
  const float cx = (float)((double)(px - W * 0.5f) * (double)(1 - o) + (double)(W * 0.5f));
  const float cy = (float)((double)(py - H * 0.5f) * (double)(1 - o) + (double)(H * 0.5f));
  const float hw = (W * o) * 0.5f, hh = (o * H) * 0.5f;
  return {cx - hw, cy - hh, hw + cx, hh + cy};
}

// Finds which source position lands on destination v at stage i of n. The stage's edges lie a
// fraction i / n of the way from the plain frame to the zoomed rectangle, and v is mapped back
// through them. With size 100, edges -5 and 105, and stage 5 of 10, the stage spans -2.5 to 102.5,
// so v = 0 reads 2 and v = 99 reads 96. Stage 0 is the plain frame and maps v to itself. Results
// aren't clamped and may fall outside 0 to size - 1.
int burstblur_entry(int v, int i, int n, float lo, float hi, int size) {
  const float S = (float)size;
  const float c = (float)i / (float)n, d = 1 - c;
  const float near = lo * c + d * 0;
  const float far = hi * c + S * d;
  float extent = far - near;
  if (!(extent > 0)) extent = 0;  // a collapsed step: every entry outside
  // With an extent of 0 this is infinite, so the product below is infinite or NaN and entry_of
  // turns it into -1.
  const float k = S / extent;
  return entry_of(((float)v - near) * k);
}

// Columns and rows are scaled independently, so n * (w + h) entries describe all stages instead of
// one entry per pixel and stage. The size is recorded for process_buffer to compare with the next
// frame.
void BurstBlurMain::build_tables(int w, int h) {
  x_tables.clear();
  y_tables.clear();
  table_w = w;
  table_h = h;
  // Keyframe data may carry any step count; the bounded one keeps the division by n in
  // burstblur_entry valid and the tables at 100 stages or fewer.
  const int n = burstblur_frame_steps(config.steps);
  const BurstBlurRect zoomed = burstblur_zoomed(config, w, h);
  y_tables.size(n, h);
  x_tables.size(n, w);
  // i stops at n - 1, so the full zoom is never reached: with 10 steps the last stage lies nine
  // tenths of the way. With 1 step only the unscaled stage 0 remains, whatever the radius.
  for (int i = 0; i < n; i++) {
    int* const x_table = x_tables[i];
    int* const y_table = y_tables[i];
    for (int x = 0; x < w; x++)
      x_table[x] = burstblur_entry(x, i, n, zoomed.left, zoomed.right, w);
    for (int y = 0; y < h; y++)
      y_table[y] = burstblur_entry(y, i, n, zoomed.top, zoomed.bottom, h);
  }
}

// -- worker pool --------------------------------------------------------------------

BurstBlurEngine::BurstBlurEngine(BurstBlurMain* client, int total_clients, int total_packages)
    : LoadServer(total_clients, total_packages), client(client) {}

// Splits the frame height among the packages. The height comes from client->output, which
// process_buffer must therefore set before it starts the engine.
void BurstBlurEngine::init_packages() {
  const int n = get_total_packages(), h = client->output->get_h();
  for (int i = 0; i < n; i++) {
    BurstBlurPackage* p = static_cast<BurstBlurPackage*>(get_package(i));
    const RowBand band = row_band(h, i, n);
    p->y1 = band.row1;
    p->y2 = band.row2;
  }
}

LoadClient* BurstBlurEngine::new_client() { return new BurstBlurUnit(this, client); }

LoadPackage* BurstBlurEngine::new_package() { return new BurstBlurPackage; }

BurstBlurUnit::BurstBlurUnit(BurstBlurEngine* engine, BurstBlurMain* client)
    : LoadClient(engine), engine(engine), client(client) {}

// The units share the one pass record in the client and differ only in their rows, so the record
// has to be complete before a run starts and stay unchanged during it.
void BurstBlurUnit::process_package(LoadPackage* package) {
  const BurstBlurPackage* p = static_cast<BurstBlurPackage*>(package);
  stepblur_band(client->pass, p->y1, p->y2);
}

// -- client -----------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new BurstBlurMain(server);
}

BurstBlurMain::BurstBlurMain(PluginServer* server) : PluginVClient(server) {}

BurstBlurMain::~BurstBlurMain() {
  // The engine goes before the buffers, since its units reach them through the client's pass.
  delete engine;
  ::operator delete(accum);
  delete temp;
}

int BurstBlurMain::is_realtime() { return 1; }

const char* BurstBlurMain::plugin_title() { return "Zoom Blur"; }

PluginClientWindow* BurstBlurMain::new_window() { return new BurstBlurWindow(this); }

int BurstBlurMain::load_configuration() { return load_interpolated_configuration(this, config); }

void BurstBlurMain::update_gui() {
  load_configuration();
  if (!thread || !thread->window) return;
  BurstBlurWindow* window = static_cast<BurstBlurWindow*>(thread->window);
  window->lock_window("BurstBlurMain::update_gui");
  window->update_gui(0);
  window->unlock_window();
}

// Shows config as set_param has just left it, without loading the configuration first as
// update_gui does.
void BurstBlurMain::refresh_legacy_gui() {
  if (!thread || !thread->window) return;
  static_cast<BurstBlurWindow*>(thread->window)->update_gui(0);
}

void BurstBlurMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("BURSTBLUR");
  output.tag.set_property("X", config.x);
  output.tag.set_property("Y", config.y);
  output.tag.set_property("RADIUS", config.radius);
  output.tag.set_property("STEPS", config.steps);
  output.tag.set_property("R", config.r);
  output.tag.set_property("G", config.g);
  output.tag.set_property("B", config.b);
  output.tag.set_property("A", config.a);
  output.append_tag();
  output.tag.set_title("/BURSTBLUR");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

// A property absent from the tag leaves the current value of its field in place. Numbers are taken
// as stored, without a range check; the step count is bounded later, when the tables are built.
void BurstBlurMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("BURSTBLUR")) continue;
    config.x = input.tag.get_property("X", config.x);
    config.y = input.tag.get_property("Y", config.y);
    config.radius = input.tag.get_property("RADIUS", config.radius);
    config.steps = input.tag.get_property("STEPS", config.steps);
    config.r = input.tag.get_property("R", config.r);
    config.g = input.tag.get_property("G", config.g);
    config.b = input.tag.get_property("B", config.b);
    config.a = input.tag.get_property("A", config.a);
  }
}

int BurstBlurMain::handle_opengl() { return 0; }

int BurstBlurMain::process_buffer(VFrame* frame, int64, double) {
  // The flag is or-ed in, so a rebuild already requested isn't lost when this load reports no
  // change.
  need_reconfigure |= load_configuration();
  // The source is read into the frame that will also receive the result, which is why a separate
  // working copy may be needed further down.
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
  // Returning here leaves the frame as it was read, without blur.
  if (!x_tables.steps() || !cmodel_in<ModelSet::Standard>(model)) return 0;
  if (!engine) engine = new BurstBlurEngine(this, get_project_smp() + 1, get_project_smp() + 1);
  // The accumulator only grows: a smaller frame reuses the larger block, at 4 bytes a cell.
  const size_t cells = stepblur_cells(w, h, model);
  if (cells > accum_cells) {
    ::operator delete(accum);
    accum = ::operator new(cells * 4);
    accum_cells = cells;
  }
  // (The working copy is kept at the frame's size and model, which tells
  // when the tables follow a new frame.)
  VFrame::keep_frame(temp, w, h, model);
  output = frame;
  input = frame;
  pass.input = input;
  pass.output = output;
  pass.accum = accum;
  pass.steps = x_tables.steps();
  // These pointers lead into the tables' own storage, which build_tables replaces, so they are
  // taken afresh for each frame.
  pass.y_table = y_tables.tables();
  pass.x_table = x_tables.tables();
  pass.switches[0] = config.r;
  pass.switches[1] = config.g;
  pass.switches[2] = config.b;
  pass.switches[3] = config.a;
  pass.outside = true;
  // The bands read rows around their own, unless each row takes only its
  // own: then the pass runs in place, else on a working copy made whole
  // before it starts.
  if (!stepblur_own_rows(pass)) {
    stepblur_copy_frame(engine, pass, frame, temp);
    input = temp;
    // Only the input moves to the working copy; the output is still the caller's frame.
    pass.input = input;
  }
  stepblur_run(engine, pass);
  return 0;
}

// -- parameters by name ----------------------------------------------------------------

const char* burstblur_gettext(const char* text) { return nrv_gettext(text); }

// Builds the parameter list and the controls that refer to it by name. The numeric defaults given
// here are those of reset(0), radius 0 and steps 1, not the 10 and 10 a new configuration starts
// with. A null translate is replaced by a function, so the calls below need no check.
PluginParamSet burstblur_describe(double x, double y, double radius, double steps, int r, int g,
                                  int b, int a, int channel_naming,
                                  const char* (*translate)(const char*)) {
  if (!translate) translate = plugin_param_no_translation;
  PluginParamSet set;
  set.params.push_back(PluginParamDesc::number("x", translate("X"), x, 0, 100, 50));
  set.params.push_back(PluginParamDesc::number("y", translate("Y"), y, 0, 100, 50));
  set.params.push_back(PluginParamDesc::number("radius", translate("Radius"), radius, -100, 100, 0));
  set.params.push_back(PluginParamDesc::number("steps", translate("Steps"), steps, 1, 100, 1));
  const char* names[4] = {"r", "g", "b", "a"};
  const int values[4] = {r, g, b, a};
  for (int i = 0; i < 4; i++)
    set.params.push_back(PluginParamDesc::boolean(
        names[i], plugin_channel_label(i, channel_naming, translate), values[i] != 0, true));
  // Each row holds the parameter name, its label and its group; only the label goes through
  // translate.
  const char* sliders[4][3] = {
      {"x", "X", "Center"}, {"y", "Y", "Center"}, {"radius", "Radius", "Blur"}, {"steps", "Steps", "Blur"}};
  for (auto& s : sliders) {
    PluginControlDesc c("slider", translate(s[1]), s[2]);
    c.params.push_back(s[0]);
    c.hints = "decimals=0;step=1";
    set.controls.push_back(c);
  }
  for (int i = 0; i < 4; i++) {
    PluginControlDesc c("checkbox", plugin_channel_label(i, channel_naming, translate), "Channel");
    c.params.push_back(names[i]);
    set.controls.push_back(c);
  }
  // The two actions have no entry among the parameters; set_param recognises their names and
  // ignores the value sent with them.
  PluginControlDesc reset("action", translate("Reset"), "");
  reset.params.push_back("reset");
  set.controls.push_back(reset);
  PluginControlDesc defaults("action", translate("Default"), "");
  defaults.params.push_back("default_settings");
  set.controls.push_back(defaults);
  return set;
}

int BurstBlurMain::describe_params(PluginParamSet& set) {
  PluginParamSet described =
      burstblur_describe(config.x, config.y, config.radius, config.steps, config.r, config.g,
                         config.b, config.a, channel_naming(), burstblur_gettext);
  set.params = std::move(described.params);
  set.controls = std::move(described.controls);
  return 1;
}

// Accepts the names burstblur_describe hands out, with the same ranges. An unknown name fills
// error and returns -1, leaving the configuration and the window untouched.
int BurstBlurMain::set_param(const std::string& name, const std::string& value,
                              std::string& error) {
  if (name == "x") {
    config.x = plugin_param_int_in_range(value, 0, 100);
  } else if (name == "y") {
    config.y = plugin_param_int_in_range(value, 0, 100);
  } else if (name == "radius") {
    config.radius = plugin_param_int_in_range(value, -100, 100);
  } else if (name == "steps") {
    config.steps = plugin_param_int_in_range(value, 1, 100);
  } else if (name == "r") {
    config.r = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "g") {
    config.g = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "b") {
    config.b = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "a") {
    config.a = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "reset") {
    config.reset(0);
  } else if (name == "default_settings") {
    config.reset(10);
  } else {
    error = plugin_param_unknown("Zoom Blur", name);
    return -1;
  }
  refresh_legacy_gui();
  return 0;
}

// -- window ------------------------------------------------------------------------------

BurstBlurWindow::BurstBlurWindow(BurstBlurMain* client)
    : PluginClientWindow(client, kt_xs(420), kt_ys(230), kt_xs(420), kt_ys(230), 0),
      client(client) {}

int BurstBlurWindow::create_objects() {
  BurstBlurConfig& c = client->config;
  // The rows carry the addresses of the live configuration fields. Their order must match the list
  // in update_gui and cases 1 to 4 of reset, since widgets are found by index.
  const StepBlurRow rows[4] = {{"X:", &c.x, 0, 100},
                               {"Y:", &c.y, 0, 100},
                               {"Radius:", &c.radius, -100, 100},
                               {"Steps:", &c.steps, 1, 100}};
  int* const switches[4] = {&c.r, &c.g, &c.b, &c.a};
  stepblur_create_window<BurstBlurIText, BurstBlurISlider, BurstBlurClr, BurstBlurToggle,
                         BurstBlurReset, BurstBlurDefaultSettings>(
      this, client, rows, 4, switches, texts, sliders, clears, toggles, &reset, &defaults);
  return 0;
}

// A which of 1 to 4 refreshes that row alone, so 3 updates just the radius text and slider. Any
// other value, such as 0, refreshes the four rows and then the channel switches.
void BurstBlurWindow::update_gui(int which) {
  BurstBlurConfig& c = client->config;
  int* fields[4] = {&c.x, &c.y, &c.radius, &c.steps};
  for (int i = 0; i < 4; i++) {
    if (which >= 1 && which <= 4 && which != i + 1) continue;
    texts[i]->update((int64)*fields[i]);
    sliders[i]->update(*fields[i]);
  }
  if (which >= 1 && which <= 4) return;
  int* switches[4] = {&c.r, &c.g, &c.b, &c.a};
  for (int i = 0; i < 4; i++) toggles[i]->update(*switches[i], 1);
}
