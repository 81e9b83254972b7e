/*
 * Builds the compressor's dialog and keeps its widgets and plugin->config in step. The handlers
 * written out here store the user's value in the config, redraw what depends on it and, except for
 * the band selectors, call send_configure_change(). update() works the other way and loads the
 * widgets from the config. config.current_band decides which band the per-band widgets show and
 * edit, so a change of band has to be followed by update(), which also rebinds the gain and edge
 * knobs. update_eqcanvas() takes the frames that are due from the plugin, feeds the meters and
 * draws the spectrum with the three envelopes.
 */
#include "bandcompressor.h"

#include "edl.h"
#include "language.h"
#include "nrvconfig.h"
#include "theme.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

static double xs() { return KT_WindowBase::get_resources()->x_scale; }
static double ys() { return KT_WindowBase::get_resources()->y_scale; }

// The choices of the size menu, running from min_window to max_window. A chosen entry goes through
// valid_window_size(), so a size added here also has to be one which that function returns, or
// picking it would store a neighbour.
static const int window_sizes[] = {2048, 4096, 8192, 16384, 32768, 65536, 131072, 262144};

// The remembered band is put into the config here, before create_objects() runs, because the
// widgets made there take their first values from the current band.
ComprMultiWindow::ComprMultiWindow(ComprMultiEffect* plugin)
    : PluginClientWindow(plugin, (int)(650 * xs()), (int)(560 * ys()), (int)(650 * xs()),
                         (int)(560 * ys()), 0),
      plugin(plugin) {
  // Without a settings directory the band is kept in memory only.
  defaults = new KT_Hash(nrv_config_path("bandcompressor.rc").c_str());
  defaults->load();
  const int band = defaults->get("CURRENT_BAND", plugin->config.current_band);
  // The number comes from a text file and later selects a band, so it is held to 0 .. 2: a stored
  // 9 becomes 2, a stored -1 becomes 0.
  plugin->config.current_band = std::clamp(band, 0, ComprMultiConfig::total_bands - 1);
}

// The number boxes and other widgets belong to the window and go with it.
ComprMultiWindow::~ComprMultiWindow() {
  // The band is written back when the window closes, and the next window's constructor picks it
  // up.
  defaults->update("CURRENT_BAND", plugin->config.current_band);
  defaults->save();
  delete defaults;
  // freq_canvas was never passed to add_subwindow(), and the two held frames became the window's
  // own when update_eqcanvas() took them from the plugin, so all three are deleted by hand.
  delete freq_canvas;
  delete last_gain_frame;
  delete last_freq_frame;
}

// The layout is fixed: nothing is moved or resized after create_objects().
int ComprMultiWindow::resize_event(int, int) { return 1; }

// Lays out the meters, the level canvas, the frequency plot below them and the control column at
// the right. Positions follow from the measured sizes of widgets already made, so the order of
// creation matters: moving a block up can read the size of a widget that does not exist yet.
int ComprMultiWindow::create_objects() {
  ComprMultiConfig& config = plugin->config;
  const int m = plugin->get_theme()->widget_margin;
  const int W = get_w(), H = get_h();
  const int col = (int)(150 * xs());
  // Bottom edge of the upper area: 2 * 560 / 3 = 373 for a window 560 high. The meters end there
  // because meter_y + meter_h adds up to B, and the canvas ends there because its height is B -
  // cy.
  const int B = 2 * H / 3;
  EDLSession* session = plugin->get_edl()->session;

  KT_Title* title = add_subwindow(new KT_Title(m, m, _("In:")));
  const int meter_y = title->get_h() + 2 * m;
  const int meter_h = B - 2 * m - title->get_h();
  in = add_subwindow(new KT_Meter(m, meter_y, 0, meter_h, session->min_meter_db,
                                  session->max_meter_db, session->meter_format, 1));
  const int x1 = in->get_w() + 2 * m;
  add_subwindow(new KT_Title(x1, m, _("Gain:")));
  // The scale runs equally far to both sides of 0 dB, so a cut and a boost both have room.
  gain_change = add_subwindow(new KT_Meter(x1, meter_y, 0, meter_h, -20, 20, METER_DB, 1, -1, 0, 1));

  const int P = (int)(35 * xs()) + gain_change->get_w() + x1;
  title = add_subwindow(new KT_Title(P, m, _("Current band:")));
  int x = P + title->get_w() + m;
  // The labels count from 1 while the config counts from 0: the button marked 2 selects band 1.
  static const char* names[] = {"1", "2", "3"};
  for (int i = 0; i < 3; i++) {
    band[i] = add_subwindow(new ComprMultiBand(this, plugin, x, m, i, names[i]));
    x += band[i]->get_w() + m;
  }
  title = add_subwindow(new KT_Title(P, m + band[0]->get_h() + 1,
                                     _("Sound level (Press shift to snap to grid):")));
  const int cy = title->get_y() + title->get_h() + 1;
  canvas = add_subwindow(
      new ComprMultiCanvas(plugin, this, P, cy, (W - P - col) - (int)(10 * xs()), B - cy));

  title = add_subwindow(new KT_Title(m, (int)(30 * ys()) + canvas->get_y() + canvas->get_h(),
                                     _("Bandwidth:")));
  const int ey = title->get_y() + title->get_h();
  // The plot starts at the left margin, and its width makes it end at P + canvas->get_w(), flush
  // with the right edge of the level canvas above.
  freq_canvas = new EQCanvas(this, m, ey, canvas->get_w() + P - m, H - m - ey, (float)config.min_db, 0);
  freq_canvas->freq_divisions = 10;
  freq_canvas->initialize();

  // The control column.
  x = W - col;
  int y = m;
  title = add_subwindow(new KT_Title(x, y, _("Attack secs:")));
  y += title->get_h();
  // The number boxes get the window through their constructor and build their parts in
  // create_objects(), so they are not passed to add_subwindow(). Their height is read after that
  // call.
  reaction = new ComprMultiReaction(plugin, this, x, y);
  reaction->create_objects();
  y += reaction->get_h() + m;
  title = add_subwindow(new KT_Title(x, y, _("Release secs:")));
  y += title->get_h();
  decay = new ComprMultiDecay(plugin, this, x, y);
  decay->create_objects();
  y += decay->get_h() + m;
  solo = add_subwindow(new ComprMultiSolo(plugin, x, y));
  y += solo->get_h() + m;
  bypass = add_subwindow(new ComprMultiBypass(plugin, x, y));
  y += bypass->get_h() + m;
  title = add_subwindow(new KT_Title(x, y, _("Output:")));
  y += title->get_h();
  y_text = new ComprMultiY(plugin, this, x, y);
  y_text->create_objects();
  y += y_text->get_h() + m;
  title = add_subwindow(new KT_Title(x, y, _("Input:")));
  y += title->get_h();
  x_text = new ComprMultiX(plugin, this, x, y);
  x_text->create_objects();
  y += x_text->get_h() + m;
  clear = add_subwindow(new ComprMultiClear(plugin, this, x, y));
  y += clear->get_h() + m;

  const int knob_w = KT_Pot::calculate_w();
  add_subwindow(new KT_Title(x, y, _("Gain:")));
  title = add_subwindow(new KT_Title(W - 2 * m - 2 * knob_w, y, _("Freq range:")));
  y += m + title->get_h();
  mkup_gain = add_subwindow(new ComprMultiMkupGain(plugin, this, x, y));
  // The two edge knobs are aligned to the right: freq2 ends one margin before the window's edge,
  // and freq1 ends one margin before freq2.
  freq1 = add_subwindow(new ComprMultiQPot(plugin, this, W - 2 * m - 2 * knob_w, y));
  freq2 = add_subwindow(new ComprMultiQPot(plugin, this, W - m - knob_w, y));
  y += std::max(mkup_gain->get_h(), freq1->get_h()) + m;

  KT_Bar* bar = add_subwindow(new KT_Bar(x, y, W - m - x));
  y += bar->get_h() + m;
  title = add_subwindow(new KT_Title(x, y, _("Trigger Type:")));
  y += title->get_h();
  input = add_subwindow(new ComprMultiInput(plugin, this, x, y));
  input->create_objects();
  y += input->get_h() + m;
  title = add_subwindow(new KT_Title(x, y, _("Channel:")));
  y += title->get_h();
  trigger = new ComprMultiTrigger(plugin, this, x, y);
  trigger->create_objects();
  // The channel number only matters when the input is TRIGGER. update() repeats this choice for
  // later changes.
  if (config.input != CompressorConfigBase::TRIGGER) trigger->disable();
  y += trigger->get_h() + m;
  smooth = add_subwindow(new ComprMultiSmooth(plugin, x, y));
  y += smooth->get_h() + m;
  add_subwindow(new KT_Title(x, y, _("Steepness:")));
  q = add_subwindow(new ComprMultiFPot(plugin, this, W - m - knob_w, y));
  y += q->get_h() + m;
  title = add_subwindow(new KT_Title(x, y, _("Window size:")));
  y += title->get_h();
  size = add_subwindow(new ComprMultiSize(plugin, this, x, y));
  size->create_objects();
  y += size->get_h() + m;
  reset = add_subwindow(new ComprMultiReset(plugin, this, x, y));

  // update() uses the widget pointers without checking them, so it can run only when the whole
  // column exists. The same goes for the canvas, whose update_window() calls update().
  canvas->create_objects();
  update();
  show_window(1);
  return 0;
}

// Shows the config in the widgets and binds the knobs to the current band. It changes no setting
// and does not call send_configure_change(), so it can run after a change from either side.
void ComprMultiWindow::update() {
  ComprMultiConfig& config = plugin->config;
  const int current = std::clamp(config.current_band, 0, 2);
  BandConfig& b = config.bands[current];
  for (int i = 0; i < 3; i++) band[i]->update(i == current);

  // The edge between two neighbouring bands is stored as freq of the lower one. For band 1 the
  // left knob therefore edits bands[0].freq and the right one bands[1].freq. Band 0 has no lower
  // edge to set and band 2 no upper one, so that knob is unbound.
  freq1->output = current > 0 ? &config.bands[current - 1].freq : nullptr;
  freq2->output = current < 2 ? &config.bands[current].freq : nullptr;
  for (ComprMultiQPot* pot : {freq1, freq2}) {
    if (pot->output) {
      pot->update(*pot->output);
      pot->enable();
    } else {
      pot->update(0);
      pot->disable();
    }
  }
  q->update((float)config.q);
  // The knob writes through this pointer. Without the rebinding it would go on editing the band
  // that was current before.
  mkup_gain->output = &b.mkup_gain;
  mkup_gain->update((float)b.mkup_gain);
  solo->update(b.solo);
  bypass->update(b.bypass);
  char text[32];
  snprintf(text, sizeof(text), "%d", config.window_size);
  size->set_text(text);

  // The number boxes and the input menu are rewritten only when they show something else. A typed
  // "0.5" stays as it is while the config holds 0.5, instead of turning into "0.50" under the
  // cursor.
  if (atoi(trigger->get_text()) != config.trigger) trigger->update((int64)config.trigger);
  if (strcmp(input->get_text(), ComprMultiInput::value_to_text(config.input)))
    input->set_text(ComprMultiInput::value_to_text(config.input));
  if (config.input == CompressorConfigBase::TRIGGER) trigger->enable();
  else trigger->disable();
  if (std::fabs(atof(reaction->get_text()) - b.attack_len) >= 0.001) reaction->update((float)b.attack_len);
  if (std::fabs(atof(decay->get_text()) - b.release_len) >= 0.001) decay->update((float)b.release_len);
  smooth->update(config.smoothing_only);
  // The point boxes follow a point while it is dragged and otherwise keep their text. The index is
  // checked against this band's levels because a newly read config can hold fewer of them.
  if (canvas->current_operation == CompressorCanvasBase::DRAG && canvas->current_point >= 0 &&
      canvas->current_point < (int)b.levels.size()) {
    x_text->update((float)b.levels[canvas->current_point].x);
    y_text->update((float)b.levels[canvas->current_point].y);
  }
  canvas->update();
  update_eqcanvas();
}

// Recomputes the plot's curves from the present config. The buffers only grow: after a change from
// 8192 to 4096 they still hold 4096 values, of which the first 2048 are current, so readers must
// go by config.window_size and not by the vector's size.
void ComprMultiWindow::calculate_envelopes() {
  const size_t half = (size_t)(plugin->config.window_size / 2);
  for (auto& e : envelopes)
    if (e.size() < half) e.resize(half);
  double* const out[3] = {envelopes[0].data(), envelopes[1].data(), envelopes[2].data()};
  comprmulti_envelopes(plugin->config, plugin->get_project_samplerate(), plugin->config.window_size, out);
}

// Takes the due frames, keeps the newest of each kind for the current band, then redraws the whole
// plot. The envelopes are recomputed first, so handlers that change an edge, the steepness or the
// window size only need to call this.
void ComprMultiWindow::update_eqcanvas() {
  ComprMultiConfig& config = plugin->config;
  const int current = std::clamp(config.current_band, 0, 2);
  calculate_envelopes();

  const double tracking = plugin->get_tracking_position();
  const int reverse = plugin->get_tracking_direction() == 1;
  int got_gain = 0;
  double position;
  while (plugin->next_gui_frame_position(&position)) {
    // Stops at the first frame that playback has not reached, leaving it and those behind it
    // queued. Playing forward at 1.0, a frame at 5.0 waits; in reverse it is due and one at 0.5
    // waits. A negative position is due at once.
    if (position >= 0 && (reverse ? position < tracking : position > tracking)) break;
    auto* frame = static_cast<CompressorClientFrame*>(plugin->get_gui_frame(-1, 0));
    if (!frame) break;
    // Frames of the other bands are dropped, not kept for later, so after a change of band the
    // displays fill from frames that arrive from then on.
    if (frame->band != current) {
      delete frame;
    } else if (frame->kind == CompressorClientFrame::FREQ_COMPRESSORFRAME) {
      // The window owns a frame once it is taken, and at most one of each kind is held, so the old
      // one is deleted before it is replaced.
      delete last_freq_frame;
      last_freq_frame = static_cast<CompressorFreqFrame*>(frame);
    } else {
      delete last_gain_frame;
      last_gain_frame = static_cast<CompressorGainFrame*>(frame);
      got_gain = 1;
    }
  }
  // The meters move only when a new gain frame came in this pass; a held one is not fed to them
  // again.
  if (got_gain) {
    gain_change->update((float)last_gain_frame->gain, 0, -1);
    in->update((float)last_gain_frame->level, 0, -1);
  }

  // A held frame made before a window-size change has its own size.
  int frame_window = config.window_size;
  // The frame holds three runs of half a window each: a data_size of 6144 gives 6144 / 3 * 2 =
  // 4096. For band 1 the offset below is then 1 * 4096 / 2 = 2048, the start of the second run.
  if (last_freq_frame) frame_window = last_freq_frame->data_size / 3 * 2;
  freq_canvas->update_spectrogram(last_freq_frame, current * frame_window / 2,
                                  3 * frame_window / 2, frame_window);
  const int rate = plugin->get_project_samplerate();
  for (int b = 0; b < 3; b++)
    if (b != current) freq_canvas->draw_envelope(envelopes[b].data(), rate, config.window_size, 0, 0);
  // Drawn after the other two so that the current band's curve lies on top.
  freq_canvas->draw_envelope(envelopes[current].data(), rate, config.window_size, 1, 0);
  freq_canvas->canvas->flash(1);
}

// -- controls ---------------------------------------------------------------------------

ComprMultiBand::ComprMultiBand(ComprMultiWindow* window, ComprMultiEffect* plugin, int x, int y,
                               int number, const char* text)
    : KT_Radial(x, y, plugin->config.current_band == number, text),
      window(window),
      plugin(plugin),
      number(number) {}

// Switches the window to another band. Nothing is sent to the plugin, because the choice affects
// the display and not the sound.
int ComprMultiBand::handle_event() {
  if (plugin->config.current_band == number) {
    update(1);  // the current band stays selected
    return 1;
  }
  plugin->config.current_band = number;
  // The point index counts within the old band's levels and would pick an unrelated point in the
  // new band, so the selection and any drag end here.
  window->canvas->current_point = -1;
  window->canvas->current_operation = CompressorCanvasBase::NONE;
  window->update();
  return 1;
}

ComprMultiCanvas::ComprMultiCanvas(ComprMultiEffect* plugin, ComprMultiWindow* window, int x, int y,
                                   int w, int h)
    : CompressorCanvasBase(&plugin->config, plugin, window, x, y, w, h), gui(window) {}

void ComprMultiCanvas::update_window() { gui->update(); }

// Returns a reference into the config, so assigning through it changes the setting. The clamp
// keeps the index valid whatever current_band holds.
static BandConfig& current_band(ComprMultiEffect* plugin) {
  return plugin->config.bands[std::clamp(plugin->config.current_band, 0, 2)];
}

// Attack may be negative, down to -10, while release starts at 0. In the base initialiser, plugin
// is the parameter; the member of that name is not set yet at that point.
ComprMultiReaction::ComprMultiReaction(ComprMultiEffect* plugin, ComprMultiWindow* window, int x, int y)
    : KT_TumbleTextBox(window, (float)current_band(plugin).attack_len, -10.0f, 10.0f, x, y,
                       (int)(100 * xs()), 2),
      plugin(plugin) {
  set_increment(0.1f);
}

// Stores the number without calling update(), so the text being typed is left alone. Text that is
// not a number reads as 0.
int ComprMultiReaction::handle_event() {
  current_band(plugin).attack_len = atof(get_text());
  plugin->send_configure_change();
  return 1;
}

ComprMultiDecay::ComprMultiDecay(ComprMultiEffect* plugin, ComprMultiWindow* window, int x, int y)
    : KT_TumbleTextBox(window, (float)current_band(plugin).release_len, 0.0f, 255.0f, x, y,
                       (int)(100 * xs()), 2),
      plugin(plugin) {
  set_increment(0.1f);
}

int ComprMultiDecay::handle_event() {
  current_band(plugin).release_len = atof(get_text());
  plugin->send_configure_change();
  return 1;
}

ComprMultiSolo::ComprMultiSolo(ComprMultiEffect* plugin, int x, int y)
    : KT_CheckBox(x, y, current_band(plugin).solo, _("Solo band")), plugin(plugin) {}

// Solo belongs to one band at a time: switching it on takes it from the others, and switching it
// off leaves no band soloed.
int ComprMultiSolo::handle_event() {
  const int current = std::clamp(plugin->config.current_band, 0, 2);
  for (int b = 0; b < 3; b++) plugin->config.bands[b].solo = b == current ? get_value() : 0;
  plugin->send_configure_change();
  return 1;
}

ComprMultiBypass::ComprMultiBypass(ComprMultiEffect* plugin, int x, int y)
    : KT_CheckBox(x, y, current_band(plugin).bypass, _("Bypass band")), plugin(plugin) {}

// Unlike solo, bypass is set per band and leaves the other bands' flags as they are.
int ComprMultiBypass::handle_event() {
  current_band(plugin).bypass = get_value();
  plugin->send_configure_change();
  return 1;
}

ComprMultiPointBox::ComprMultiPointBox(ComprMultiEffect* plugin, ComprMultiWindow* window, int is_x,
                                       int x, int y)
    : KT_TumbleTextBox(window, 0.0f, (float)plugin->config.min_db, (float)plugin->config.max_db, x, y,
                       (int)(100 * xs()), 2),
      plugin(plugin),
      gui(window),
      is_x(is_x) {
  set_increment(0.1f);
}

// Moves the canvas's current point to the typed level by taking it out and setting it again, which
// lets the config decide its place in the list. Without a current point the input is ignored.
int ComprMultiPointBox::handle_event() {
  ComprMultiConfig& config = plugin->config;
  const int band = std::clamp(config.current_band, 0, 2);
  auto& levels = config.bands[band].levels;
  ComprMultiCanvas* canvas = gui->canvas;
  const int current = canvas->current_point;
  if (current < 0 || current >= (int)levels.size()) return 1;
  const double value = atof(get_text());
  // atof() also accepts "nan" and "inf", which have no place among the levels.
  if (!std::isfinite(value)) return 1;
  // This has to be a copy: remove_point() takes the entry out of the list, and the untouched
  // coordinate is still needed afterwards.
  compressor_point_t point = levels[current];
  if (is_x) point.x = value;
  else point.y = value;
  config.remove_point(band, current);
  // The point can end up at another index than before, so the selection follows the one
  // set_point() returns; otherwise the next edit could hit a neighbour.
  canvas->current_point = config.set_point(band, point.x, point.y);
  canvas->update();
  plugin->send_configure_change();
  return 1;
}

ComprMultiClear::ComprMultiClear(ComprMultiEffect* plugin, ComprMultiWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Clear")), plugin(plugin), gui(window) {}

// Empties the current band's curve and makeup gain. Its attack, release, edge, solo and bypass
// stay, and so do the other bands.
int ComprMultiClear::handle_event() {
  BandConfig& band = current_band(plugin);
  band.mkup_gain = 0;
  band.levels.clear();
  gui->canvas->current_point = -1;
  gui->canvas->current_operation = CompressorCanvasBase::NONE;
  gui->update();
  plugin->send_configure_change();
  return 1;
}

ComprMultiMkupGain::ComprMultiMkupGain(ComprMultiEffect* plugin, ComprMultiWindow* window, int x, int y)
    : KT_FPot(x, y, (float)current_band(plugin).mkup_gain, -10.0f, 10.0f),
      plugin(plugin),
      gui(window),
      output(&current_band(plugin).mkup_gain) {
  set_precision(0.01f);
}

int ComprMultiMkupGain::handle_event() {
  if (!output) return 1;
  *output = get_value();
  gui->canvas->update();
  plugin->send_configure_change();
  return 1;
}

ComprMultiQPot::ComprMultiQPot(ComprMultiEffect* plugin, ComprMultiWindow* window, int x, int y)
    : KT_QPot(x, y, 0), plugin(plugin), gui(window) {}

// Moving an edge changes the bands on both sides of it, hence the redraw of all envelopes. An
// unbound knob is put back to 0.
int ComprMultiQPot::handle_event() {
  if (!output) {
    update(0);
    return 1;
  }
  *output = (int)get_value();
  gui->update_eqcanvas();
  plugin->send_configure_change();
  return 1;
}

ComprMultiSmooth::ComprMultiSmooth(ComprMultiEffect* plugin, int x, int y)
    : KT_CheckBox(x, y, plugin->config.smoothing_only, _("Smooth only")), plugin(plugin) {}

// A setting of the whole effect, not of the current band; the steepness and window size below are
// too.
int ComprMultiSmooth::handle_event() {
  plugin->config.smoothing_only = get_value();
  plugin->send_configure_change();
  return 1;
}

ComprMultiFPot::ComprMultiFPot(ComprMultiEffect* plugin, ComprMultiWindow* window, int x, int y)
    : KT_FPot(x, y, (float)plugin->config.q, 0.0f, 1.0f), plugin(plugin), gui(window) {
  set_precision(0.01f);
}

int ComprMultiFPot::handle_event() {
  plugin->config.q = get_value();
  gui->update_eqcanvas();
  plugin->send_configure_change();
  return 1;
}

// "4096" is a placeholder until update() writes the configured size.
ComprMultiSize::ComprMultiSize(ComprMultiEffect* plugin, ComprMultiWindow* window, int x, int y)
    : KT_PopupMenu(x, y, (int)(100 * xs()), "4096"), plugin(plugin), gui(window) {}

// A second call must not add the sizes again, so a filled menu is left alone.
int ComprMultiSize::create_objects() {
  if (total_items()) return 0;
  for (int size : window_sizes) add_item(new KT_MenuItem(std::to_string(size).c_str()));
  return 0;
}

// The envelopes are redrawn at the new size at once, while a held spectrum keeps its old size
// until the next one arrives.
int ComprMultiSize::handle_event() {
  plugin->config.window_size = ComprMultiConfig::valid_window_size(atoi(get_text()));
  gui->update_eqcanvas();
  plugin->send_configure_change();
  return 1;
}

ComprMultiReset::ComprMultiReset(ComprMultiEffect* plugin, ComprMultiWindow* window, int x, int y)
    : KT_GenericButton(x, y, _("Reset")), plugin(plugin), gui(window) {}

// Puts all bands and the common settings back, where Clear touches one band. q and window_size are
// set here because they are members of ComprMultiConfig, which the two resets inherited from the
// base class do not cover.
int ComprMultiReset::handle_event() {
  ComprMultiConfig& config = plugin->config;
  const int band = config.current_band;
  config.q = 1.0;
  config.window_size = ComprMultiConfig::default_window;
  config.reset_bands();
  config.reset_base();
  // Which band is shown is the window's, not a setting.
  config.current_band = band;
  gui->canvas->current_point = -1;
  gui->canvas->current_operation = CompressorCanvasBase::NONE;
  gui->update();
  plugin->send_configure_change();
  return 1;
}
