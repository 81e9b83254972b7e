// One parameter row of an audio plug-in's window: a label, a text box and a
// knob, all three bound to one field of the plug-in's configuration (an int
// or a float) with a range and a number of decimals.
//
// Typing into the box or turning the knob stores the value in the field (held
// to the range; text that is no number leaves the field as it is), shows it
// in the other widget and calls the plug-in's send_configure_change().
// update() shows the field again after the configuration was reloaded.
#pragma once

#include "nrv_api.h"
#include "pot.h"
#include "toolkit.h"

class PluginClient;
class PluginParam;

class NRV_API PluginParamText : public KT_TextBox {
 public:
  PluginParamText(PluginParam* param, int x, int y, int w);
  int handle_event() override;
  PluginParam* param;
};

class NRV_API PluginParamFPot : public KT_FPot {
 public:
  PluginParamFPot(PluginParam* param, int x, int y);
  int handle_event() override;
  PluginParam* param;
};

class NRV_API PluginParamIPot : public KT_IPot {
 public:
  PluginParamIPot(PluginParam* param, int x, int y);
  int handle_event() override;
  PluginParam* param;
};

class NRV_API PluginParam {
 public:
  // The row at y: the label at x1, the text box (text_w wide) at x2, the knob
  // at x3.  Exactly one of output_i and output_f is the field; the other is
  // null.  Nothing is added to the window before initialize().
  PluginParam(PluginClient* plugin, KT_WindowBase* gui, int x1, int x2, int x3, int y, int text_w,
              int* output_i, float* output_f, const char* title, float min, float max);
  ~PluginParam();
  PluginParam(const PluginParam&) = delete;
  PluginParam& operator=(const PluginParam&) = delete;

  // Decimals of the text box (float fields); 2 until set.
  void set_precision(int digits) { precision = digits; }
  int get_precision() const { return precision; }
  // Adds the label, the text box and the knob to the window, which owns
  // them.
  void initialize();
  // Shows the field's value in the text box (unless skip_text) and on the
  // knob (unless skip_pot).
  void update(int skip_text = 0, int skip_pot = 0);
  // The field's value as the text box shows it.
  const char* value_text();

  // Stores a value (held to the range) in the field, refreshes the widgets
  // but the one it came from and tells the plug-in.
  void set_value(double value, int from_text, int from_pot);

  PluginClient* plugin;
  KT_WindowBase* gui;
  int x1, x2, x3, y, text_w;
  int* output_i;
  float* output_f;
  char title_text[256];
  float min, max;
  int precision = 2;

  KT_Title* title = nullptr;
  PluginParamText* text = nullptr;
  PluginParamFPot* fpot = nullptr;
  PluginParamIPot* ipot = nullptr;

 private:
  char text_buffer[64];
};
