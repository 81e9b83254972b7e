/*
 * Formats parameter values into description records and turns text back into floats, ints,
 * booleans and enum indexes. The numeric readers are layered: the int rule calls the ranged rule,
 * which calls the plain float rule, so text that is no number is dealt with in one place. Numeric
 * and boolean readers report no failure; the enum rule alone fills an error text.
 */
#include "pluginparams.h"

#include <cstdio>
#include <cstdlib>

// The longest results, such as "-1.23457e-308", fit the buffer easily. The decimal point follows
// the C locale, as it does in strtod, so text written here reads back under the same locale.
static std::string format_number(double value) {
  char text[64];
  snprintf(text, sizeof(text), "%.6g", value);
  return text;
}

PluginParamDesc PluginParamDesc::number(const std::string& name, const std::string& label,
                                        double value, double min, double max,
                                        double default_value) {
  PluginParamDesc desc;
  desc.name = name;
  desc.label = label;
  desc.type = "float";
  desc.value = format_number(value);
  desc.default_value = format_number(default_value);
  desc.min = min;
  desc.max = max;
  desc.has_range = true;
  return desc;
}

PluginParamDesc PluginParamDesc::boolean(const std::string& name, const std::string& label,
                                         bool value, bool default_value) {
  PluginParamDesc desc;
  desc.name = name;
  desc.label = label;
  desc.type = "bool";
  desc.value = value ? "1" : "0";
  desc.default_value = default_value ? "1" : "0";
  desc.min = 0;
  desc.max = 1;
  desc.has_range = true;
  return desc;
}

PluginControlDesc::PluginControlDesc(const std::string& kind, const std::string& label,
                                     const std::string& group)
    : kind(kind), label(label), group(group) {}

const char* plugin_param_no_translation(const char* text) { return text; }

const char* plugin_channel_label(int channel, int naming, plugin_translator_t translator) {
  static const char* const yuv_names[4] = {"Luma", "Cb", "Cr", "Alpha"};
  static const char* const rgb_names[4] = {"Red", "Green", "Blue", "Alpha"};
  // This test must come before the table lookup, and it returns "" without calling the translator.
  if (channel < 0 || channel > 3) return "";
  if (!translator) translator = plugin_param_no_translation;
  return translator(naming == 1 ? yuv_names[channel] : rgb_names[channel]);
}

double plugin_param_float_value(const std::string& text) {
  const double value = strtod(text.c_str(), nullptr);
  return value != value ? 0.0 : value;  // "nan" is no number either
}

double plugin_param_float_in_range(const std::string& text, double min, double max) {
  double value = plugin_param_float_value(text);
  // Both comparisons are false for a NaN, so the range holds only because the float rule has
  // already made it 0. Infinities compare normally: "inf" with 0..100 gives 100.
  if (value > max) value = max;
  else if (value < min) value = min;
  return value;
}

int plugin_param_int_in_range(const std::string& text, int min, int max) {
  // Holding comes before the cast because converting a double outside the range of int is
  // undefined: "1e300" with 0..100 is 100 by the time it is cast.
  return (int)plugin_param_float_in_range(text, min, max);
}

bool plugin_param_bool_value(const std::string& text) {
  return !(text.empty() || text == "0" || text == "no" || text == "off" || text == "false");
}

int plugin_param_enum_value(const std::string& name, const std::string& text,
                            const std::vector<std::string>& options, std::string& error) {
  // The first match wins if a key is repeated. A match leaves error as it was, so the index tells
  // success, not the text.
  for (size_t i = 0; i < options.size(); i++)
    if (options[i] == text) return (int)i;
  error = "invalid_value: '" + text + "' for parameter '" + name + "'";
  return -1;
}

std::string plugin_param_unknown(const char* title, const std::string& name) {
  // A null title becomes "", since a std::string must not be built from a null pointer.
  return std::string(title ? title : "") + ": unknown parameter '" + name + "'";
}

std::string plugin_param_no_such(const std::string& name) {
  return "no_such_param: '" + name + "'";
}
