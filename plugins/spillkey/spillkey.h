// Chroma key by hue, saturation and value: keys out one colour into the alpha
// channel (or fades it towards black where the model has none), optionally
// taking the key colour out of the edges of the subject (spill), and shows the
// mask itself on request.
#pragma once

#include "colorkeyshared.h"
#include "colorpicker.h"
#include "subwindow.h"
#include "titlebar.h"
#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "toolkit.h"

#include <QPointer>

class SpillKey;
class SpillKeyPanel;
class ColorKeyWindow;

// The fifteen values of one configuration set.
struct ColorKeyValues {
  bool show_mask = false;
  float red = 0, green = 1, blue = 0;
  float min_brightness = 50;
  float max_brightness = 100;
  float saturation_start = 0;
  float saturation_line = 50;
  float tolerance = 15;
  float in_slope = 2;
  float out_slope = 2;
  float alpha_offset = 0;
  float spill_saturation = 0;
  float spill_angle = 0;
  bool desaturate_only = false;
};

// The current set (used for keying and kept in keyframes) and two sets kept
// in memory only: `kept` (Store) and `undo` (the values before the last
// Recall, Exchange or full Reset, refreshed by every configuration load).
class ColorKeyConfig : public ColorKeyValues {
 public:
  ColorKeyConfig();
  // 1: key colour; 2..11: one value (see the controls); any other value: a
  // full reset, remembered for Undo.
  void reset(int which);
  void copy_from(ColorKeyConfig& that);
  int equivalent(ColorKeyConfig& that);
  void interpolate(ColorKeyConfig& prev, ColorKeyConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);
  // The key colour as 0xRRGGBB, each component held to 0..1.
  int get_color();
  void remember_for_undo();
  void store_current();
  void recall_stored();
  void exchange_with_stored();
  void restore_undo();

  ColorKeyValues& current() { return *this; }
  ColorKeyValues kept;
  ColorKeyValues undo;
};

using ColorKeyServer = ColorKeyServerOf<SpillKey>;
using ColorKeyUnit = ColorKeyUnitOf<SpillKey>;

// Keys rows row1 up to row2 of frame with config (the per-pixel routine of
// the pool, for callers that have no pool).  Models other than 9, 10, 13-16,
// 29 and 30 are left unchanged.  use_vector 0 keys pixel by pixel only (the
// sixteen-pixel form gives the same frame; the tests compare the two), 1 by
// the widest form the processor runs, 2 by the forms of processors without
// the 512-bit ones and AVX2 (8-bit pixels through the portable memo of
// their results, float pixels of 8-bit codes through the thread's memo of
// theirs) wherever it runs, 3 by the 256-bit forms (eight pixels a step,
// for the keys the byte tables serve) where the processor runs AVX2, and
// otherwise as 2.
// memo: where the sixteen-pixel form keeps the results of 3-byte pixels
// from call to call (a band's, whichever thread keys it); none: the
// calling thread's.
void spillkey_process_rows(VFrame* frame, int row1, int row2, const ColorKeyValues& config,
                           int use_vector = 1, ColorKeyBandMemo* memo = nullptr);

class SpillKey : public PluginVClient {
 public:
  explicit SpillKey(PluginServer* server);
  ~SpillKey() override;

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
  // The pool's per-pixel routine for one row band, with the band's memo.
  static void process_band(VFrame* frame, int row1, int row2, const ColorKeyValues& config,
                           ColorKeyBandMemo& memo);

  ColorKeyConfig config;
  VFrame* input = nullptr;
  VFrame* output = nullptr;
  ColorKeyServer* engine = nullptr;
  QPointer<SpillKeyPanel> panel;
};

// -- the classic window -----------------------------------------------------------

using ColorKeyText = ColorKeyFTextOf<SpillKey, ColorKeyWindow>;
using ColorKeySlider = ColorKeyFSliderOf<SpillKey, ColorKeyWindow>;
using ColorKeyClr = ColorKeyClrOf<SpillKey, ColorKeyWindow>;
using ColorKeyToggle = ColorKeyToggleOf<SpillKey>;
using ColorKeyColor = ColorKeyColorOf<SpillKey, ColorKeyWindow>;
using ColorKeyUseColorPicker = ColorKeyUseColorPickerOf<SpillKey, ColorKeyWindow>;
using ColorKeyReset = ColorKeyResetOf<SpillKey, ColorKeyWindow>;
using ColorKeyColorThread = ColorKeyColorThreadOf<SpillKey, ColorKeyWindow>;

// Store, Recall, Exchange and Undo: one class per button.
class ColorKeyButton : public KT_GenericButton {
 public:
  ColorKeyButton(SpillKey* plugin, ColorKeyWindow* gui, int x, int y, const char* text);
  SpillKey* plugin;
  ColorKeyWindow* gui;
};
class ColorKeyStore : public ColorKeyButton {
 public:
  ColorKeyStore(SpillKey* plugin, ColorKeyWindow* gui, int x, int y);
  int handle_event() override;
};
class ColorKeyRecall : public ColorKeyButton {
 public:
  ColorKeyRecall(SpillKey* plugin, ColorKeyWindow* gui, int x, int y);
  int handle_event() override;
};
class ColorKeyExchange : public ColorKeyButton {
 public:
  ColorKeyExchange(SpillKey* plugin, ColorKeyWindow* gui, int x, int y);
  int handle_event() override;
};
class ColorKeyUndo : public ColorKeyButton {
 public:
  ColorKeyUndo(SpillKey* plugin, ColorKeyWindow* gui, int x, int y);
  int handle_event() override;
};

class ColorKeyWindow : public PluginClientWindow {
 public:
  explicit ColorKeyWindow(SpillKey* plugin);
  ~ColorKeyWindow() override;
  int create_objects() override;
  // 1: the colour sample; 2..11: the row with that reset index; otherwise
  // everything.
  void update_gui(int which);
  void update_sample();
  void done_event(int result) override;

  // One value row.
  struct Row {
    ColorKeyText* text = nullptr;
    ColorKeySlider* slider = nullptr;
    ColorKeyClr* clr = nullptr;
    float* field = nullptr;
  };
  // In the order min brightness, max brightness, saturation start, saturation
  // line, tolerance, in slope, out slope, alpha offset, spill saturation,
  // spill angle.
  Row min_brightness, max_brightness, saturation_start, saturation_line, tolerance, in_slope,
      out_slope, alpha_offset, spill_saturation, spill_angle;
  ColorKeyToggle* desaturate_only = nullptr;
  ColorKeyToggle* show_mask = nullptr;
  ColorKeyReset* reset = nullptr;
  ColorKeyStore* store = nullptr;
  ColorKeyRecall* recall = nullptr;
  ColorKeyExchange* exchange = nullptr;
  ColorKeyUndo* undo = nullptr;
  ColorKeyColor* color = nullptr;
  ColorKeyUseColorPicker* use_colorpicker = nullptr;
  KT_SubWindow* sample = nullptr;
  SpillKey* plugin;
  ColorKeyColorThread* color_thread = nullptr;

 private:
  void add_row(Row& row, int y, const char* caption, float* field, float min, float max,
               int which);
  Row* row_for(int which);
};
