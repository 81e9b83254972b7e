// Chroma key by distance: pixels near one key colour (or, with "Use value",
// near its brightness) become transparent, with a soft edge of the slope's
// width beyond the threshold.
#pragma once

#include "colorkeyshared.h"

#include "pluginclient.h"
#include "pluginwindow.h"
#include "subwindow.h"
#include "titlebar.h"
#include "toolkit.h"

#include <QPointer>

class ColorKey;
class ColorKeyPanel;
class ColorKeyWindow;

class ColorKeyConfig {
 public:
  ColorKeyConfig();
  // 0: every field zero; 1: key colour black; 2: slope 0; 3: threshold 0;
  // any other value: the defaults.
  void reset(int which);
  void copy_from(ColorKeyConfig& that);
  int equivalent(ColorKeyConfig& that);
  void interpolate(ColorKeyConfig& prev, ColorKeyConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);
  int get_color();

  float red, green, blue;
  float threshold;
  float slope;
  int use_value;
};

using ColorKeyServer = ColorKeyServerOf<ColorKey>;
using ColorKeyUnit = ColorKeyUnitOf<ColorKey>;

class ColorKey : public PluginVClient {
 public:
  explicit ColorKey(PluginServer* server);
  ~ColorKey() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int has_native_panel() override;
  QWidget* create_native_panel(QWidget* parent) override;
  void refresh_native_panel() override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;
  int handle_opengl() override;
  // The pool's per-pixel routine for one row band; use_vector 0 keys pixel
  // by pixel only (the sixteen-pixel form gives the same frame), 1 by the
  // widest form the processor runs, 2 by the forms of processors without
  // the 512-bit ones and AVX2 (8-bit YUV pixels through the portable memo of
  // their results) wherever it runs, 3 by the 256-bit forms (8-bit pixels
  // eight a step, and float RGB and RGBA pixels likewise) where the
  // processor runs AVX2 (elsewhere as 2).
  static void process_rows(VFrame* frame, int row1, int row2, const ColorKeyConfig& config,
                           int use_vector = 1);

  ColorKeyConfig config;
  VFrame* input = nullptr;
  VFrame* output = nullptr;
  ColorKeyServer* engine = nullptr;
  QPointer<ColorKeyPanel> panel;
};

// -- the classic window -----------------------------------------------------------

using ColorKeyFText = ColorKeyFTextOf<ColorKey, ColorKeyWindow>;
using ColorKeyFSlider = ColorKeyFSliderOf<ColorKey, ColorKeyWindow>;
using ColorKeyClr = ColorKeyClrOf<ColorKey, ColorKeyWindow>;
using ColorKeyColor = ColorKeyColorOf<ColorKey, ColorKeyWindow>;
using ColorKeyUseColorPicker = ColorKeyUseColorPickerOf<ColorKey, ColorKeyWindow>;
using ColorKeyReset = ColorKeyResetOf<ColorKey, ColorKeyWindow>;
using ColorKeyColorThread = ColorKeyColorThreadOf<ColorKey, ColorKeyWindow>;

class ColorKeyUseValue : public KT_CheckBox {
 public:
  ColorKeyUseValue(ColorKey* plugin, int x, int y);
  int handle_event() override;
  ColorKey* plugin;
};

class ColorKeyDefaultSettings : public KT_GenericButton {
 public:
  ColorKeyDefaultSettings(ColorKey* plugin, ColorKeyWindow* gui, int x, int y, int w);
  int handle_event() override;
  ColorKey* plugin;
  ColorKeyWindow* gui;
};

class ColorKeyWindow : public PluginClientWindow {
 public:
  explicit ColorKeyWindow(ColorKey* plugin);
  ~ColorKeyWindow() override;
  int create_objects() override;
  // 1: the sample; 2: the slope; 3: the threshold; otherwise everything.
  void update_gui(int which);
  void update_sample();
  void done_event(int result) override;

  ColorKey* plugin;
  ColorKeyColor* color = nullptr;
  KT_SubWindow* sample = nullptr;
  ColorKeyUseColorPicker* use_colorpicker = nullptr;
  ColorKeyFText* threshold_text = nullptr;
  ColorKeyFSlider* threshold_slider = nullptr;
  ColorKeyClr* threshold_clr = nullptr;
  ColorKeyFText* slope_text = nullptr;
  ColorKeyFSlider* slope_slider = nullptr;
  ColorKeyClr* slope_clr = nullptr;
  ColorKeyUseValue* use_value = nullptr;
  ColorKeyReset* reset = nullptr;
  ColorKeyDefaultSettings* default_settings = nullptr;
  ColorKeyColorThread* color_thread = nullptr;
};
