/*
 * Builds the settings window and keeps its widgets and the plug-in's configuration in step. Nine
 * rows each hold a pointer into plugin->config, so a control's event writes the setting straight
 * into the shared object, after which the row's other control is refreshed, the host is told and
 * the canvas redrawn. ReverbWindow::update goes the other way, from the configuration to the
 * widgets, and needs create_objects to have built the rows, menu and canvas first. The canvas
 * shows the newest spectrum under an envelope computed into the window's own array.
 */
#include "reverb.h"

#include "language.h"
#include "theme.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

static double xs() { return KT_WindowBase::get_resources()->x_scale; }
static double ys() { return KT_WindowBase::get_resources()->y_scale; }

// Powers of two from ReverbConfig::min_window to max_window; the two must stay in step when a size
// is added.
static const int window_sizes[] = {2048, 4096, 8192, 16384, 32768, 65536, 131072, 262144};

// -- rows ----------------------------------------------------------------------------

ReverbParam::ReverbParam(ReverbWindow* gui, Reverb* plugin, int x, int x2, int x3, int y, int text_w,
                         int* ivar, int* fvar, float* var, const char* title, float min, float max)
    : var(var),
      ivar(ivar),
      fvar(fvar),
      title(title),
      gui(gui),
      plugin(plugin),
      x(x),
      x2(x2),
      x3(x3),
      y(y),
      text_w(text_w),
      min(min),
      max(max) {}

// The first non-null pointer, in the order fvar, ivar, var, decides which knob is made, so exactly
// one of qpot, ipot and fpot is set afterwards. Label and text box are centred on the knob: a box
// 10 pixels lower in height than the knob starts 5 below its top.
void ReverbParam::initialize() {
  const int ph = KT_Pot::calculate_h();
  const int th = KT_TextBox::calculate_h(MEDIUMFONT, 1);
  const int label_h = KT_WindowBase::get_text_height(MEDIUMFONT, title.c_str());
  gui->add_subwindow(new KT_Title(x, y + (ph - label_h) / 2, title.c_str(), MEDIUMFONT));
  if (fvar) {
    qpot = gui->add_subwindow(new ReverbQPot(this, x2, y));
    qpot->set_use_caption(0);
    text = gui->add_subwindow(new ReverbText(this, x3, y + (ph - th) / 2, text_w, (int64)*fvar));
  } else if (ivar) {
    ipot = gui->add_subwindow(new ReverbIPot(this, x2, y));
    ipot->set_use_caption(0);
    text = gui->add_subwindow(new ReverbText(this, x3, y + (ph - th) / 2, text_w, (int64)*ivar));
  } else {
    fpot = gui->add_subwindow(new ReverbFPot(this, x2, y));
    fpot->set_use_caption(0);
    // Of the nine rows just the steepness, 0 to 1, is narrow enough to need the finer step.
    if (max - min <= 1) fpot->set_precision(0.01f);
    text = gui->add_subwindow(new ReverbText(this, x3, y + (ph - th) / 2, text_w, *var));
  }
}

// The skip flags spare the control the user is working in, so its own value is not written back
// into it in the middle of an edit.
void ReverbParam::update(int skip_text, int skip_pot) {
  if (!skip_text) {
    if (fvar) text->update((int64)*fvar);
    else if (ivar) text->update((int64)*ivar);
    else text->update(*var);
  }
  if (!skip_pot) {
    if (fpot) fpot->update(*var);
    if (ipot) ipot->update(*ivar);
    if (qpot) qpot->update(*fvar);
  }
}

// The field must already hold the new value: the widgets and the canvas are both refreshed from
// it.
static void row_changed(ReverbParam* param, int skip_text, int skip_pot) {
  param->update(skip_text, skip_pot);
  param->plugin->send_configure_change();
  param->gui->update_canvas();
}

ReverbFPot::ReverbFPot(ReverbParam* param, int x, int y)
    : KT_FPot(x, y, *param->var, param->min, param->max), param(param) {}

int ReverbFPot::handle_event() {
  *param->var = get_value();
  row_changed(param, 0, 1);
  return 1;
}

ReverbIPot::ReverbIPot(ReverbParam* param, int x, int y)
    : KT_IPot(x, y, *param->ivar, (int64)param->min, (int64)param->max), param(param) {}

int ReverbIPot::handle_event() {
  *param->ivar = (int)get_value();
  row_changed(param, 0, 1);
  return 1;
}

// No range is passed on, which is why the frequency rows carry 0, 0 in the row table.
ReverbQPot::ReverbQPot(ReverbParam* param, int x, int y) : KT_QPot(x, y, *param->fvar), param(param) {}

int ReverbQPot::handle_event() {
  *param->fvar = (int)get_value();
  row_changed(param, 0, 1);
  return 1;
}

ReverbText::ReverbText(ReverbParam* param, int x, int y, int w, int64 value)
    : KT_TextBox(x, y, w, 1, value, 1, MEDIUMFONT), param(param) {}

ReverbText::ReverbText(ReverbParam* param, int x, int y, int w, float value)
    : KT_TextBox(x, y, w, 1, value, 1, MEDIUMFONT, 2), param(param) {}

// The pointers are tried in the same order as in initialize. Text that does not begin with a
// number parses as 0.
int ReverbText::handle_event() {
  const char* t = get_text();
  if (param->fvar) *param->fvar = (int)strtol(t, nullptr, 10);
  else if (param->ivar) *param->ivar = (int)strtol(t, nullptr, 10);
  else *param->var = (float)strtod(t, nullptr);
  // The box keeps what was typed and the knob follows.
  row_changed(param, 1, 0);
  return 1;
}

// -- window size -----------------------------------------------------------------------

ReverbSize::ReverbSize(ReverbWindow* window, Reverb* plugin, int x, int y)
    : KT_PopupMenu(x, y, (int)(100 * xs()), "4096"), window(window), plugin(plugin) {}

int ReverbSize::create_objects() {
  // Items are added once; a repeated call leaves the list as it is.
  if (total_items()) return 0;
  for (int size : window_sizes) add_item(new KT_MenuItem(std::to_string(size).c_str()));
  return 0;
}

int ReverbSize::handle_event() {
  // The item texts are the decimal sizes, so parsing the selected one gives back an entry of
  // window_sizes.
  plugin->config.window_size = (int)strtol(get_text(), nullptr, 10);
  plugin->send_configure_change();
  window->update_canvas();
  return 1;
}

// -- the window ----------------------------------------------------------------------------

ReverbWindow::ReverbWindow(Reverb* plugin)
    : PluginClientWindow(plugin, (int)(400 * xs()), (int)(450 * ys()), (int)(400 * xs()),
                         (int)(450 * ys()), 0),
      plugin(plugin) {}

// The rows and the last spectrum belong to the window. All these pointers start out null, so a
// window whose create_objects never ran can be destroyed too.
ReverbWindow::~ReverbWindow() {
  for (auto* param : params) delete param;
  delete canvas;
  delete last_frame;
}

int ReverbWindow::create_objects() {
  const int b = plugin->get_theme()->widget_margin;
  const int pw = KT_Pot::calculate_w();
  const int ph = KT_Pot::calculate_h();
  const int th = KT_TextBox::calculate_h(MEDIUMFONT, 1);
  const int x1 = (int)(230 * xs());
  const int x2 = x1 + pw;
  const int xt = x1 + 2 * pw + b;
  const int tw = get_w() - b - xt;

  // The rows keep addresses of fields inside this object, so the configuration has to be changed
  // in place while the window is open.
  ReverbConfig& c = plugin->config;
  struct Row {
    const char* title;
    int* ivar;
    int* fvar;
    float* var;
    float min, max;
  } rows[total_params] = {
      {_("Initial signal level (db):"), nullptr, nullptr, &c.level_init, -96, 0},
      {_("ms before reflections:"), &c.delay_init, nullptr, nullptr, 0, 1000},
      {_("First reflection level (db):"), nullptr, nullptr, &c.ref_level1, -96, 0},
      {_("Last reflection level (db):"), nullptr, nullptr, &c.ref_level2, -96, 0},
      {_("Number of reflections:"), &c.ref_total, nullptr, nullptr, 1, 255},
      {_("ms of reflections:"), &c.ref_length, nullptr, nullptr, 0, 5000},
      {_("Low freq of bandpass:"), nullptr, &c.low, nullptr, 0, 0},
      {_("High freq of bandpass:"), nullptr, &c.high, nullptr, 0, 0},
      {_("Steepness of bandpass:"), nullptr, nullptr, &c.q, 0, 1},
  };
  for (int k = 0; k < total_params; k++) {
    const Row& r = rows[k];
    const int y = b + k * (th + b);
    // Odd rows put their knob one knob width to the right, so neighbouring knobs cannot overlap
    // even where a knob is taller than the row step th + b. The local table may go away
    // afterwards, since the row copies the title.
    params[k] = new ReverbParam(this, plugin, b, k % 2 ? x2 : x1, xt, y, tw, r.ivar, r.fvar, r.var,
                                r.title, r.min, r.max);
    params[k]->initialize();
  }

  // Row 8 starts at b + 8 * (th + b) = 8 * th + 9 * b; its knob height and one more margin give
  // this position.
  const int y = 8 * th + ph + 10 * b;
  KT_Title* title = add_subwindow(new KT_Title(b, y, _("Window:")));
  size = add_subwindow(new ReverbSize(this, plugin, 2 * b + title->get_w(), y));
  size->create_objects();
  size->set_text(std::to_string(c.window_size).c_str());

  const int cy = y + size->get_h() + b;
  canvas = new EQCanvas(this, 0, cy, get_w() - b, get_h() - cy - b, -96, 0);
  canvas->initialize();
  update();
  show_window(1);
  return 0;
}

void ReverbWindow::update() {
  for (auto* param : params) param->update(0, 0);
  size->set_text(std::to_string(plugin->config.window_size).c_str());
  update_canvas();
}

void ReverbWindow::update_canvas() {
  auto* frame = static_cast<CompressorFreqFrame*>(plugin->get_gui_frame(plugin->get_tracking_position(), 1));
  if (frame) {
    // The frame handed out is the window's to delete. When none is due the old one stays and is
    // drawn again.
    delete last_frame;
    last_frame = frame;
  }
  canvas->update_spectrogram(last_frame, -1, -1, -1);

  // Drawn from an envelope of the window's own, for a size the engine takes.
  ReverbConfig drawn;
  drawn.copy_from(plugin->config);
  // The size is adjusted in the copy alone, leaving the plug-in's setting untouched.
  drawn.window_size = fft_nearest_window_size(drawn.window_size, ReverbConfig::min_window, ReverbConfig::max_window);
  const int rate = plugin->get_project_samplerate();
  // calculate_envelope writes window_size / 2 gains without allocating, so the array must have
  // that length first: 2048 for a window of 4096.
  envelope.assign(drawn.window_size / 2, 0.0);
  Reverb::calculate_envelope(drawn, rate, envelope.data());
  canvas->draw_envelope(envelope.data(), rate, drawn.window_size, 1, 0);
  canvas->canvas->flash(1);
}
