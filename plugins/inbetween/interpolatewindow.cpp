/*
 * Builds the parameter window and turns what the user does in it into changes of the plugin's
 * configuration. A widget's handler writes its value straight into plugin->config, calls
 * update_enabled where other widgets depend on that value, and then calls send_configure_change,
 * so the new value is in place before the change is announced. The rate text box and the pop-up
 * list share one field, input_rate, and both turn down a rate that fails usable_rate.
 */
#include "interpolatewindow.h"

#include "inbetween.h"
#include "language.h"
#include "theme.h"
#include "units.h"

#include <cstdlib>

// Four decimals are shown, so the rate 30000/1001 appears as 29.9700; the field itself keeps the
// full double.
InbetweenRate::InbetweenRate(Inbetween* plugin, InbetweenWindow* gui, int x, int y)
    : KT_TextBox(x, y, kt_xs(90), 1, (float)plugin->config.input_rate, 1, MEDIUMFONT, 4), plugin(plugin),
      gui(gui) {}

int InbetweenRate::handle_event() {
  // A rate the timing cannot divide by is refused: the one before stands.
  const double rate = Units::atoframerate(get_text());
  if (!InbetweenConfig::usable_rate(rate)) return 1;
  plugin->config.input_rate = rate;
  plugin->send_configure_change();
  return 1;
}

InbetweenRateMenu::InbetweenRateMenu(Inbetween* plugin, InbetweenWindow* gui, int x, int y)
    : KT_ListBox(x, y, kt_xs(100), kt_ys(200), LISTBOX_TEXT, &plugin->get_theme()->frame_rates, nullptr,
                 nullptr, 1, 0, 1),
      plugin(plugin), gui(gui) {}

int InbetweenRateMenu::handle_event() {
  // There may be no selection, and then neither the configuration nor the text box is touched.
  KT_ListBoxItem* item = get_selection(0, 0);
  if (!item) return 1;
  const char* text = item->get_text();
  char* end = nullptr;
  const double rate = strtod(text, &end);
  // When strtod finds no number it leaves end at the start of the text; that test tells "no
  // number" apart from a number that was read as 0.
  if (end == text || !InbetweenConfig::usable_rate(rate)) return 1;
  plugin->config.input_rate = rate;
  // The list and the text box show the same field, so the box takes over the item's text as it
  // stands: "25" appears as 25, not 25.0000.
  gui->rate->update(text);
  plugin->send_configure_change();
  return 1;
}

InbetweenKeyframes::InbetweenKeyframes(Inbetween* plugin, InbetweenWindow* gui, int x, int y)
    : KT_CheckBox(x, y, plugin->config.use_keyframes, _("Use keyframes as input")), plugin(plugin), gui(gui) {}

int InbetweenKeyframes::handle_event() {
  plugin->config.use_keyframes = get_value();
  // Must follow the assignment above, because update_enabled decides from plugin->config and not
  // from the check box.
  gui->update_enabled();
  plugin->send_configure_change();
  return 1;
}

InbetweenFlow::InbetweenFlow(Inbetween* plugin, InbetweenWindow* gui, int x, int y)
    : KT_CheckBox(x, y, plugin->config.optic_flow, _("Use optic flow")), plugin(plugin), gui(gui) {}

int InbetweenFlow::handle_event() {
  plugin->config.optic_flow = get_value();
  // Reads the optic_flow value just stored to grey or restore the vectors box, the knobs and their
  // titles.
  gui->update_enabled();
  plugin->send_configure_change();
  return 1;
}

InbetweenVectors::InbetweenVectors(Inbetween* plugin, InbetweenWindow* gui, int x, int y)
    : KT_CheckBox(x, y, plugin->config.draw_vectors, _("Draw motion vectors")), plugin(plugin), gui(gui) {}

int InbetweenVectors::handle_event() {
  plugin->config.draw_vectors = get_value();
  plugin->send_configure_change();
  return 1;
}

InbetweenRadius::InbetweenRadius(Inbetween* plugin, InbetweenWindow* gui, int x, int y)
    : KT_IPot(x, y, plugin->config.search_radius, InbetweenConfig::min_radius, InbetweenConfig::max_radius),
      plugin(plugin), gui(gui) {}

int InbetweenRadius::handle_event() {
  plugin->config.search_radius = (int)get_value();
  plugin->send_configure_change();
  return 1;
}

InbetweenSize::InbetweenSize(Inbetween* plugin, InbetweenWindow* gui, int x, int y)
    : KT_IPot(x, y, plugin->config.macroblock_size, InbetweenConfig::min_size, InbetweenConfig::max_size),
      plugin(plugin), gui(gui) {}

int InbetweenSize::handle_event() {
  plugin->config.macroblock_size = (int)get_value();
  plugin->send_configure_change();
  return 1;
}

InbetweenWindow::InbetweenWindow(Inbetween* plugin)
    : PluginClientWindow(plugin, kt_xs(250), kt_ys(250), kt_xs(250), kt_ys(250), 0), plugin(plugin) {}

int InbetweenWindow::create_objects() {
  const int x = kt_xs(10);
  const int m = plugin->get_theme()->widget_margin;
  int y = kt_ys(10);
  KT_Title* title = add_subwindow(new KT_Title(x, y, _("Input frames per second:")));
  // y runs down the window by the height of the widget just placed plus the theme's margin, so a
  // new row belongs between two of these steps.
  y += title->get_h() + m;
  add_subwindow(rate = new InbetweenRate(plugin, this, x, y));
  add_subwindow(rate_menu = new InbetweenRateMenu(plugin, this, x + rate->get_w() + kt_xs(5), y));
  y += rate->get_h() + m;
  add_subwindow(keyframes = new InbetweenKeyframes(plugin, this, x, y));
  y += keyframes->get_h() + m;
  add_subwindow(flow = new InbetweenFlow(plugin, this, x, y));
  y += flow->get_h() + m;
  add_subwindow(vectors = new InbetweenVectors(plugin, this, x, y));
  y += vectors->get_h() + m;
  add_subwindow(radius_title = new KT_Title(x, y, _("Search radius:")));
  add_subwindow(radius = new InbetweenRadius(plugin, this, x + radius_title->get_w() + m, y));
  y += radius->get_h() + m;
  add_subwindow(size_title = new KT_Title(x, y, _("Macroblock size:")));
  add_subwindow(size = new InbetweenSize(plugin, this, x + size_title->get_w() + m, y));
  // Comes after the last widget is made: update_enabled dereferences the rate box, both titles,
  // the vectors box and both knobs, which are null until then.
  update_enabled();
  show_window(1);
  return 0;
}

void InbetweenWindow::update_enabled() {
  const InbetweenConfig& config = plugin->config;
  if (config.use_keyframes)
    rate->disable();
  else
    rate->enable();
  KT_Resources* resources = get_resources();
  // The titles are greyed by colour, while the widgets below are switched with enable and disable.
  const int color = config.optic_flow ? resources->default_text_color : resources->disabled_text_color;
  radius_title->set_color(color);
  size_title->set_color(color);
  // The casts give the three different widget classes one pointer type, which the braced list
  // needs.
  for (KT_WindowBase* widget : {(KT_WindowBase*)vectors, (KT_WindowBase*)radius, (KT_WindowBase*)size}) {
    if (config.optic_flow)
      widget->enable();
    else
      widget->disable();
  }
  flush();
}
