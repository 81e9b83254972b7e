/*
 * Builds the window and carries edits between its widgets and the plugin's config. A control
 * writes its value into config first and then calls send_configure_change, redrawing the curve
 * where the edit affects it. In the other direction, update copies config back into the widgets,
 * after a keyframe change or when the canvas reports an edit. The selected curve point lives in
 * the canvas as current_point, which the number boxes use and the Clear and Reset buttons drop.
 */
#include "compressor.h"

#include "edl.h"
#include "language.h"
#include "theme.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Display scale factors, read anew on each call; fixed pixel sizes in this code are multiplied by
// them.
static double xs() { return KT_WindowBase::get_resources()->x_scale; }
static double ys() { return KT_WindowBase::get_resources()->y_scale; }

// The same scaled size is passed twice. At a scale of 1.5, 650 by 480 becomes 975 by 720.
CompressorWindow::CompressorWindow(CompressorEffect* plugin)
    : PluginClientWindow(plugin, (int)(650 * xs()), (int)(480 * ys()), (int)(650 * xs()),
                         (int)(480 * ys()), 0),
      plugin(plugin) {}

// The number boxes and every other widget belong to the window, which
// deletes them with itself.
CompressorWindow::~CompressorWindow() {}

// Moves no widget, since the layout is computed once in create_objects.
int CompressorWindow::resize_event(int, int) { return 1; }

// Lays out meters on the left, the curve in the middle and a column of controls on the right. Each
// y depends on the real height of the widget before it, so widgets have to be created from top to
// bottom.
int CompressorWindow::create_objects() {
  const int m = plugin->get_theme()->widget_margin;
  const int W = get_w(), H = get_h();
  const int col = (int)(130 * xs());
  // Shared lower edge of the meters and the curve. With a height of 480 at scale 1 it is 445.
  const int bottom = H - (int)(35 * ys());
  EDLSession* session = plugin->get_edl()->session;

  KT_Title* title = add_subwindow(new KT_Title(m, m, _("In:")));
  const int y0 = title->get_h() + 2 * m;
  in = add_subwindow(new KT_Meter(m, y0, 0, bottom - y0, session->min_meter_db,
                                  session->max_meter_db, session->meter_format, 1));
  const int x1 = in->get_w() + 2 * m;
  add_subwindow(new KT_Title(x1, m, _("Gain:")));
  // Shows gain change from -20 to 20 dB, so cuts and boosts have equal room around 0.
  gain_change = add_subwindow(new KT_Meter(x1, y0, 0, bottom - y0, -20, 20, METER_DB, 1, -1, 0, 1));

  const int cx = (int)(35 * xs()) + gain_change->get_w() + x1;
  title = add_subwindow(new KT_Title(cx, m, _("Sound level (Press shift to snap to grid):")));
  const int cy = m + title->get_h() + 1;
  // The width is what remains after the meters, the control column and a gap of 10 scaled pixels.
  canvas = add_subwindow(
      new CompressorCanvas(plugin, this, cx, cy, W - cx - col - (int)(10 * xs()), bottom - cy));

  const int x = W - col;
  int y = cy;
  title = add_subwindow(new KT_Title(x, y, _("Attack secs:")));
  y += title->get_h() + m;
  // The number boxes receive the window in their constructor and build their parts in
  // create_objects, so they do not go through add_subwindow. Their height is asked for only
  // afterwards.
  reaction = new CompressorAttack(plugin, this, x, y);
  reaction->create_objects();
  y += reaction->get_h() + m;

  title = add_subwindow(new KT_Title(x, y, _("Release secs:")));
  y += title->get_h() + m;
  decay = new CompressorRelease(plugin, this, x, y);
  decay->create_objects();
  y += decay->get_h() + m;

  title = add_subwindow(new KT_Title(x, y, _("Trigger Type:")));
  y += title->get_h() + m;
  input = add_subwindow(new CompressorInput(plugin, this, x, y));
  input->create_objects();
  y += input->get_h() + m;

  title = add_subwindow(new KT_Title(x, y, _("Trigger:")));
  y += title->get_h() + m;
  trigger = new CompressorTrigger(plugin, this, x, y);
  trigger->create_objects();
  // Sets the starting state; update_textboxes repeats this choice whenever config.input may have
  // changed.
  if (plugin->config.input != CompressorConfigBase::TRIGGER) trigger->disable();
  y += trigger->get_h() + m;

  smooth = add_subwindow(new CompressorSmooth(plugin, x, y));
  y += smooth->get_h() + m;

  title = add_subwindow(new KT_Title(x, y, _("Output:")));
  y += title->get_h();
  y_text = new CompressorY(plugin, this, x, y);
  y_text->create_objects();
  y += y_text->get_h() + m;

  title = add_subwindow(new KT_Title(x, y, _("Input:")));
  y += title->get_h();
  x_text = new CompressorX(plugin, this, x, y);
  x_text->create_objects();
  y += x_text->get_h() + m;

  clear = add_subwindow(new CompressorClear(plugin, this, x, y));
  y += clear->get_h() + m;

  title = add_subwindow(new KT_Title(x, y, _("Gain:")));
  y += title->get_h() + m;
  // The knob keeps this address, so bands[0] has to stay in place for as long as the window
  // exists.
  mkup_gain = add_subwindow(new CompressorMkupGain(plugin, this, x, y, &plugin->config.bands[0].mkup_gain));
  y += mkup_gain->get_h() + m;

  reset = add_subwindow(new CompressorReset(plugin, this, x, y));

  // Comes after all the controls exist, because a canvas change calls update, which uses them
  // without null checks.
  canvas->create_objects();
  canvas->update();
  show_window(1);
  return 0;
}

// Brings every setting on screen in line with config. The caller in the plugin holds the window
// lock around it.
void CompressorWindow::update() {
  update_textboxes();
  mkup_gain->update((float)plugin->config.bands[0].mkup_gain);
  canvas->update();
}

void CompressorWindow::update_textboxes() {
  CompressorConfig& config = plugin->config;
  BandConfig& band = config.bands[0];
  // Boxes whose text already matches are left alone, so a refresh does not rewrite text without
  // need.
  if (atoi(trigger->get_text()) != config.trigger) trigger->update((int64)config.trigger);
  if (strcmp(input->get_text(), CompressorInput::value_to_text(config.input)))
    input->set_text(CompressorInput::value_to_text(config.input));
  if (config.input == CompressorConfigBase::TRIGGER) trigger->enable();
  else trigger->disable();
  // Text and value are compared as numbers with a tolerance. A box showing 0.50 stays as it is for
  // 0.5004 but is rewritten for 0.502.
  if (std::fabs(atof(reaction->get_text()) - band.attack_len) >= 0.001)
    reaction->update((float)band.attack_len);
  if (std::fabs(atof(decay->get_text()) - band.release_len) >= 0.001)
    decay->update((float)band.release_len);
  smooth->update(config.smoothing_only);
  // The point boxes follow the curve only during a drag. The index is checked against levels
  // because the curve may have been reloaded or shortened since the point was picked.
  if (canvas->current_operation == CompressorCanvasBase::DRAG && canvas->current_point >= 0 &&
      canvas->current_point < (int)band.levels.size()) {
    x_text->update((float)band.levels[canvas->current_point].x);
    y_text->update((float)band.levels[canvas->current_point].y);
  }
}

// Takes a frame that the caller still owns and deletes; nothing of it is kept here.
void CompressorWindow::update_meter(CompressorGainFrame* frame) {
  gain_change->update((float)frame->gain, 0, -1);
  in->update((float)frame->level, 0, -1);
}

// -- controls ---------------------------------------------------------------------------

CompressorCanvas::CompressorCanvas(CompressorEffect* plugin, CompressorWindow* window, int x, int y,
                                   int w, int h)
    : CompressorCanvasBase(&plugin->config, plugin, window, x, y, w, h), gui(window) {}

// Called on the canvas's behalf after an edit, so that the boxes show the dragged point.
void CompressorCanvas::update_window() { gui->update(); }

CompressorAttack::CompressorAttack(CompressorEffect* plugin, CompressorWindow* window, int x, int y)
    : KT_TumbleTextBox(window, (float)plugin->config.bands[0].attack_len, -10.0f, 10.0f, x, y,
                       (int)(100 * xs()), 2),
      plugin(plugin) {
  set_increment(0.1f);
}

// Text that is not a number reads as 0 through atof.
int CompressorAttack::handle_event() {
  plugin->config.bands[0].attack_len = atof(get_text());
  plugin->send_configure_change();
  return 1;
}

CompressorRelease::CompressorRelease(CompressorEffect* plugin, CompressorWindow* window, int x, int y)
    : KT_TumbleTextBox(window, (float)plugin->config.bands[0].release_len, 0.0f, 255.0f, x, y,
                       (int)(100 * xs()), 2),
      plugin(plugin) {
  set_increment(0.1f);
}

int CompressorRelease::handle_event() {
  plugin->config.bands[0].release_len = atof(get_text());
  plugin->send_configure_change();
  return 1;
}

CompressorSmooth::CompressorSmooth(CompressorEffect* plugin, int x, int y)
    : KT_CheckBox(x, y, plugin->config.smoothing_only, _("Smooth only")), plugin(plugin) {}

int CompressorSmooth::handle_event() {
  plugin->config.smoothing_only = get_value();
  plugin->send_configure_change();
  return 1;
}

// Starts at 0 and shows a point's level only once one is dragged. The limits are taken from
// config's dB range at construction.
CompressorPointBox::CompressorPointBox(CompressorEffect* plugin, CompressorWindow* window, int is_x,
                                       int x, int y)
    : KT_TumbleTextBox(window, 0.0f, (float)plugin->config.min_db, (float)plugin->config.max_db, x, y,
                       (int)(100 * xs()), 2),
      plugin(plugin),
      gui(window),
      is_x(is_x) {
  set_increment(0.1f);
}

// Replaces one coordinate of the selected point by removing the point and inserting it again,
// since a new input level can change its place in the curve.
int CompressorPointBox::handle_event() {
  CompressorConfig& config = plugin->config;
  CompressorCanvas* canvas = gui->canvas;
  auto& levels = config.bands[0].levels;
  const int current = canvas->current_point;
  // Without a selected point, as after Clear or Reset, the edit is ignored.
  if (current < 0 || current >= (int)levels.size()) return 1;
  double value = atof(get_text());
  // atof accepts texts such as "nan" and "inf", which must not get into the curve.
  if (!std::isfinite(value)) return 1;
  // A copy, because the element it comes from is removed below.
  compressor_point_t point = levels[current];
  if (is_x) point.x = value;
  else point.y = value;
  // The point stays current wherever the curve's order puts it.
  config.remove_point(0, current);
  // The index can change. With inputs at -40, -20 and 0, moving the middle point to -50 puts it
  // first, so current_point goes from 1 to 0.
  canvas->current_point = config.set_point(0, point.x, point.y);
  canvas->update();
  plugin->send_configure_change();
  return 1;
}

CompressorClear::CompressorClear(CompressorEffect* plugin, CompressorWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Clear")), plugin(plugin), gui(window) {}

// The selection and any running drag are dropped before the redraw, as the old index may no longer
// name a point.
int CompressorClear::handle_event() {
  plugin->config.bands[0].reset();
  gui->canvas->current_point = -1;
  gui->canvas->current_operation = CompressorCanvasBase::NONE;
  gui->update();
  plugin->send_configure_change();
  return 1;
}

// The knob starts at the value behind output, with a range of -10 to 10 in steps of 0.01.
CompressorMkupGain::CompressorMkupGain(CompressorEffect* plugin, CompressorWindow* window, int x,
                                       int y, double* output)
    : KT_FPot(x, y, (float)*output, -10.0f, 10.0f), plugin(plugin), gui(window), output(output) {
  set_precision(0.01f);
}

int CompressorMkupGain::handle_event() {
  *output = get_value();
  // Redraws the curve only, as the other controls do not depend on this value.
  gui->canvas->update();
  plugin->send_configure_change();
  return 1;
}

CompressorReset::CompressorReset(CompressorEffect* plugin, CompressorWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Reset")), plugin(plugin), gui(window) {}

// Restores the bands and the base settings together, so the full update is needed to refresh the
// trigger, the input menu and the checkbox as well as the curve.
int CompressorReset::handle_event() {
  plugin->config.reset_bands();
  plugin->config.reset_base();
  gui->canvas->current_point = -1;
  gui->canvas->current_operation = CompressorCanvasBase::NONE;
  gui->update();
  plugin->send_configure_change();
  return 1;
}
