// Parameter descriptions: what a plug-in tells the host about the parameters
// it lets the host list and set by name (describe_params and set_param).
//
// All three records are plain values that own their texts and lists; a set
// built by a plug-in's describer can be kept by the host after the plug-in is
// gone.
#pragma once

#include <string>
#include <vector>

// Translates a user-visible label; each describing plug-in passes its own.
typedef const char* (*plugin_translator_t)(const char*);

// One parameter.
class PluginParamDesc {
 public:
  // A "float" parameter; value and default formatted with "%.6g".
  static PluginParamDesc number(const std::string& name, const std::string& label, double value,
                                double min, double max, double default_value);
  // A "bool" parameter: "1" or "0", range 0..1.
  static PluginParamDesc boolean(const std::string& name, const std::string& label, bool value,
                                 bool default_value);

  std::string name;           // id; set_param matches it exactly
  std::string label;          // already translated
  std::string type;           // "float", "bool" or "enum"
  std::string value;          // current value as text (enum: the option key)
  std::string default_value;  // in the same form as value
  double min = 0;
  double max = 0;
  bool has_range = false;     // set for "float" and "bool"
  std::string spare;          // always empty
  std::vector<std::string> options;        // option keys of an "enum"
  std::vector<std::string> option_labels;  // their translated labels
};

// One control: which widget kind shows which parameters, and where.
class PluginControlDesc {
 public:
  PluginControlDesc(const std::string& kind, const std::string& label, const std::string& group);

  std::string kind;   // "slider", "checkbox", "choice", "color", "action", ...
  std::string label;  // translated
  std::string group;  // heading; may be empty
  std::vector<std::string> params;  // parameter ids, or the action id
  std::string hints;  // "key=value;key=value"
};

// What describe_params fills: every parameter, then every control.
class PluginParamSet {
 public:
  std::vector<PluginParamDesc> params;
  std::vector<PluginControlDesc> controls;
};

// The identity translator.
const char* plugin_param_no_translation(const char* text);

// Label of colour channel 0..3: "Luma", "Cb", "Cr", "Alpha" with naming 1,
// else "Red", "Green", "Blue", "Alpha"; translated (a null translator is the
// identity).  Any other channel gives "".
const char* plugin_channel_label(int channel, int naming, plugin_translator_t translator);

// -- the value rules of set_param ---------------------------------------------

// A "float" value: strtod of the text without an end check (not a number,
// "nan" included: 0).
double plugin_param_float_value(const std::string& text);
// The same value held to min..max, in double (a caller storing a float
// narrows the held value).
double plugin_param_float_in_range(const std::string& text, double min, double max);
// An int value: the float value (so "nan" and text that is no number give 0)
// held to min..max, then truncated toward zero.
int plugin_param_int_in_range(const std::string& text, int min, int max);
// A "bool" value: false for "", "0", "no", "off" and "false" (exact), true for
// any other text.
bool plugin_param_bool_value(const std::string& text);
// An "enum" value: the index of the option key equal to text, or -1 with
// error set to "invalid_value: '<text>' for parameter '<name>'".
int plugin_param_enum_value(const std::string& name, const std::string& text,
                            const std::vector<std::string>& options, std::string& error);
// The two forms of the message for a name that is neither a parameter nor an
// action: "<title>: unknown parameter '<name>'" and "no_such_param: '<name>'".
std::string plugin_param_unknown(const char* title, const std::string& name);
std::string plugin_param_no_such(const std::string& name);
