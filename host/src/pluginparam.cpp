/*
 * Ties one number of a plug-in, an int or a float reached by pointer, to a title, a text box and a
 * pot. An edit in either widget goes through set_value(), which clamps and stores the number,
 * refreshes the other widget and then notifies the plug-in.
 */
#include "pluginparam.h"

#include "pluginclient.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

PluginParamText::PluginParamText(PluginParam* param, int x, int y, int w)
    : KT_TextBox(x, y, w, 1, param->value_text()), param(param) {}

int PluginParamText::handle_event() {
  const char* t = get_text();
  char* end = nullptr;
  // strtod leaves end at t when it finds no number, and it stops at the first stray character, so
  // "12abc" gives 12. It also accepts "nan", which the self-comparison below catches.
  const double value = strtod(t, &end);
  // Text that is no number changes nothing.
  if (end == t || value != value) return 1;
  // The text box is skipped so that typing is not rewritten: with a max of 100, typing 250 stores
  // 100 and moves the pot, while the box still shows 250.
  param->set_value(value, 1, 0);
  return 1;
}

PluginParamFPot::PluginParamFPot(PluginParam* param, int x, int y)
    : KT_FPot(x, y, param->output_f ? *param->output_f : 0.0f, param->min, param->max), param(param) {
  // A precision of 2 decimals gives 0.01 here.
  set_precision(std::pow(10.0f, -(float)param->precision));
}

int PluginParamFPot::handle_event() {
  param->set_value(get_value(), 0, 1);
  return 1;
}

PluginParamIPot::PluginParamIPot(PluginParam* param, int x, int y)
    : KT_IPot(x, y, param->output_i ? *param->output_i : 0, (int64)param->min, (int64)param->max),
      param(param) {}

int PluginParamIPot::handle_event() {
  param->set_value((double)get_value(), 0, 1);
  return 1;
}

PluginParam::PluginParam(PluginClient* plugin, KT_WindowBase* gui, int x1, int x2, int x3, int y,
                         int text_w, int* output_i, float* output_f, const char* title, float min,
                         float max)
    : plugin(plugin), gui(gui), x1(x1), x2(x2), x3(x3), y(y), text_w(text_w), output_i(output_i),
      output_f(output_f), min(min), max(max) {
  snprintf(title_text, sizeof title_text, "%s", title ? title : "");
  text_buffer[0] = 0;
}

// The widgets belong to the window.
PluginParam::~PluginParam() {}

// The text lives in text_buffer, so the next call overwrites it.
const char* PluginParam::value_text() {
  if (output_i)
    snprintf(text_buffer, sizeof text_buffer, "%d", *output_i);
  else if (output_f)
    snprintf(text_buffer, sizeof text_buffer, "%.*f", precision, (double)*output_f);
  else
    text_buffer[0] = 0;
  return text_buffer;
}

void PluginParam::initialize() {
  title = gui->add_subwindow(new KT_Title(x1, y, title_text));
  text = gui->add_subwindow(new PluginParamText(this, x2, y, text_w));
  if (output_i)
    ipot = gui->add_subwindow(new PluginParamIPot(this, x3, y));
  else
    fpot = gui->add_subwindow(new PluginParamFPot(this, x3, y));
}

void PluginParam::update(int skip_text, int skip_pot) {
  if (!skip_text && text) text->update(value_text());
  if (!skip_pot) {
    if (ipot && output_i) ipot->update((int64)*output_i);
    if (fpot && output_f) fpot->update(*output_f);
  }
}

void PluginParam::set_value(double value, int from_text, int from_pot) {
  // NaN fails both comparisons below and would slip through the clamp.
  if (value != value) return;
  if (value < min) value = min;
  if (value > max) value = max;
  // The int pointer wins if both are set; lround takes 2.5 to 3.
  if (output_i)
    *output_i = (int)std::lround(value);
  else if (output_f)
    *output_f = (float)value;
  update(from_text, from_pot);
  // Comes last, so the plug-in is told when the number and the widgets already agree.
  if (plugin) plugin->send_configure_change();
}
