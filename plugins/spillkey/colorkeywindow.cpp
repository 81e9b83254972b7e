// The classic parameter window of the chroma keyer.
#include "spillkey.h"

#include "language.h"
#include "theme.h"

#include <cstdlib>


// -- buttons ---------------------------------------------------------------------------

ColorKeyButton::ColorKeyButton(SpillKey* plugin, ColorKeyWindow* gui, int x, int y,
                               const char* text)
    : KT_GenericButton(x, y, text, nullptr, -1), plugin(plugin), gui(gui) {}

ColorKeyStore::ColorKeyStore(SpillKey* plugin, ColorKeyWindow* gui, int x, int y)
    : ColorKeyButton(plugin, gui, x, y, _("Store")) {}
ColorKeyRecall::ColorKeyRecall(SpillKey* plugin, ColorKeyWindow* gui, int x, int y)
    : ColorKeyButton(plugin, gui, x, y, _("Recall")) {}
ColorKeyExchange::ColorKeyExchange(SpillKey* plugin, ColorKeyWindow* gui, int x, int y)
    : ColorKeyButton(plugin, gui, x, y, _("Exchange")) {}
ColorKeyUndo::ColorKeyUndo(SpillKey* plugin, ColorKeyWindow* gui, int x, int y)
    : ColorKeyButton(plugin, gui, x, y, _("Undo")) {}

// Store keeps the values in memory only: nothing reaches the keyframe.
int ColorKeyStore::handle_event() {
  // The current values stay as they are, so no control needs a refresh.
  plugin->config.store_current();
  return 1;
}

int ColorKeyRecall::handle_event() {
  plugin->config.recall_stored();
  // 20 is neither the colour's number nor a row's, so update_gui refreshes every control.
  gui->update_gui(20);
  plugin->send_configure_change();
  return 1;
}

int ColorKeyExchange::handle_event() {
  // The swap loses neither set: a second exchange puts both back. Undo returns the current values
  // from before the latest exchange, but leaves the stored set as it is.
  plugin->config.exchange_with_stored();
  gui->update_gui(20);
  plugin->send_configure_change();
  return 1;
}

int ColorKeyUndo::handle_event() {
  // Undo is one level deep and does not save what it replaces, so pressing it twice in a row gives
  // the same values as pressing it once.
  plugin->config.restore_undo();
  gui->update_gui(20);
  plugin->send_configure_change();
  return 1;
}


// -- the window ----------------------------------------------------------------------------

ColorKeyWindow::ColorKeyWindow(SpillKey* plugin)
    : PluginClientWindow(plugin, kt_xs(550), kt_ys(600), kt_xs(550), kt_ys(600), 0),
      plugin(plugin) {}

ColorKeyWindow::~ColorKeyWindow() { delete color_thread; }

// Builds one parameter line: caption, text box, slider and clear button. field points at the live
// setting, so it must outlive the row. y is unscaled, and which must agree with row_for and
// ColorKeyConfig::reset.
void ColorKeyWindow::add_row(Row& row, int y, const char* caption, float* field, float min,
                             float max, int which) {
  add_tool(new KT_Title(kt_xs(10), kt_ys(y), caption, MEDIUMFONT, -1, 0, 0));
  row.field = field;
  // Text box and slider refer to each other. The box is made first with no slider, the slider's
  // constructor takes the box, and the link back is set once the slider exists.
  row.text = new ColorKeyText(plugin, this, nullptr, field, kt_xs(170), kt_ys(y), min, max);
  row.text->create_objects();
  row.slider = add_subwindow(new ColorKeySlider(plugin, row.text, field, kt_xs(260), kt_ys(y), min, max,
                                                kt_xs(250)));
  row.text->slider = row.slider;
  row.clr = add_subwindow(
      new ColorKeyClr(plugin, this, kt_xs(260) + row.slider->get_w() + kt_xs(10), kt_ys(y), which));
}

int ColorKeyWindow::create_objects() {
  // A reference, not a copy: the rows and toggles keep addresses inside it.
  ColorKeyConfig& config = plugin->config;
  // Takes y unscaled, as add_row does; passing a scaled value would scale it twice.
  auto title_bar = [&](int y, const char* text) {
    add_subwindow(new KT_TitleBar(kt_xs(10), kt_ys(y), get_w() - kt_xs(20), kt_ys(20), kt_xs(10),
                                  text, MEDIUMFONT, -1, nullptr));
  };
  title_bar(10, _("Color"));
  color = add_subwindow(new ColorKeyColor(plugin, this, kt_xs(10), kt_ys(30)));
  sample = add_subwindow(new KT_SubWindow(kt_xs(410), kt_ys(30), kt_xs(100), kt_ys(50), -1));
  use_colorpicker = add_subwindow(new ColorKeyUseColorPicker(plugin, this, kt_xs(10), kt_ys(60)));
  show_mask =
      add_tool(new ColorKeyToggle(plugin, &config.show_mask, kt_xs(10), kt_ys(90), _("Show Mask")));

  title_bar(120, _("Key parameters"));
  // The last argument is the setting's number, not its place in the window: tolerance comes first
  // but is 4.
  add_row(tolerance, 140, _("Hue Tolerance:"), &config.tolerance, 0, 100, 4);
  add_row(min_brightness, 170, _("Min. Brightness:"), &config.min_brightness, 0, 100, 2);
  add_row(max_brightness, 200, _("Max. Brightness:"), &config.max_brightness, 0, 100, 3);
  add_row(saturation_start, 230, _("Saturation Start:"), &config.saturation_start, 0, 100, 5);
  add_row(saturation_line, 260, _("Saturation Line:"), &config.saturation_line, 0, 100, 6);

  title_bar(300, _("Mask tweaking"));
  add_row(in_slope, 320, _("In Slope:"), &config.in_slope, 0, 100, 7);
  add_row(out_slope, 350, _("Out Slope:"), &config.out_slope, 0, 100, 8);
  // The one row that goes below 0: the key adds this offset, divided by 100, to the opacity, so it
  // can lower as well as raise it.
  add_row(alpha_offset, 380, _("Alpha Offset:"), &config.alpha_offset, -100, 100, 9);

  title_bar(420, _("Spill light control"));
  add_row(spill_saturation, 440, _("Spill Saturation:"), &config.spill_saturation, 0, 100, 10);
  add_row(spill_angle, 470, _("Spill Angle:"), &config.spill_angle, 0, 100, 11);
  desaturate_only = add_tool(new ColorKeyToggle(plugin, &config.desaturate_only, kt_xs(10),
                                                kt_ys(500), _("Desaturate Only")));

  add_subwindow(new KT_Bar(kt_xs(10), kt_ys(540), get_w() - kt_xs(20)));
  int x = kt_xs(10);
  const int y = kt_ys(560);
  store = add_subwindow(new ColorKeyStore(plugin, this, x, y));
  // Captions are translated, so each button's place follows from the real width of the one before
  // it.
  x += store->get_w() + kt_xs(5);
  recall = add_subwindow(new ColorKeyRecall(plugin, this, x, y));
  x += recall->get_w() + kt_xs(5);
  exchange = add_subwindow(new ColorKeyExchange(plugin, this, x, y));
  x += exchange->get_w() + kt_xs(5);
  undo = add_subwindow(new ColorKeyUndo(plugin, this, x, y));
  x += undo->get_w() + kt_xs(5);
  // In ColorKeyConfig::reset, 20 falls to the default case, which restores every value after
  // saving the old ones for undo.
  reset = add_subwindow(new ColorKeyReset(plugin, this, x, y, 20));

  color_thread = new ColorKeyColorThread(plugin, this, 0, _("Color"));
  update_sample();
  show_window(1);
  return 0;
}

// Returns null for the colour (1) and for numbers without a row; update_gui takes null as the sign
// to refresh everything.
ColorKeyWindow::Row* ColorKeyWindow::row_for(int which) {
  switch (which) {
    case 2: return &min_brightness;
    case 3: return &max_brightness;
    case 4: return &tolerance;
    case 5: return &saturation_start;
    case 6: return &saturation_line;
    case 7: return &in_slope;
    case 8: return &out_slope;
    case 9: return &alpha_offset;
    case 10: return &spill_saturation;
    case 11: return &spill_angle;
  }
  return nullptr;
}

// Copies settings into the controls: 1 redraws only the colour sample, 2 to 11 refresh one row,
// and other numbers refresh all rows, both toggles and the sample.
void ColorKeyWindow::update_gui(int which) {
  auto show = [](Row& row) {
    // A null field marks a row that add_row has not filled, so its widgets are left alone.
    if (!row.field) return;
    row.slider->update(*row.field);
    row.text->update(*row.field);
  };
  if (which == 1) {
    update_sample();
    return;
  }
  if (Row* row = row_for(which)) {
    show(*row);
    return;
  }
  for (Row* row : {&min_brightness, &max_brightness, &saturation_start, &saturation_line,
                   &tolerance, &in_slope, &out_slope, &alpha_offset, &spill_saturation,
                   &spill_angle})
    show(*row);
  desaturate_only->update(plugin->config.desaturate_only ? 1 : 0);
  show_mask->update(plugin->config.show_mask ? 1 : 0);
  update_sample();
}

// get_color holds each component to 0..1 and truncates it to a byte: red 1, green 0.5, blue 0
// gives 0xFF7F00.
void ColorKeyWindow::update_sample() { colorkey_draw_sample(sample, plugin->config.get_color()); }

void ColorKeyWindow::done_event(int) {
  // Closes the colour dialog along with this window; the thread object itself is deleted in the
  // destructor.
  if (color_thread) color_thread->close_window();
}
