// Chroma key by hue: a pixel is keyed out where its hue lies within a
// tolerance of the key hue, its saturation (less an offset) reaches a minimum
// and its value lies inside a brightness window; slopes soften the edges, and
// the spill control desaturates the pixels near the key hue.
#pragma once

#include "colorkeyshared.h"

#include "pluginclient.h"
#include "pluginwindow.h"
#include "subwindow.h"
#include "titlebar.h"
#include "toolkit.h"

#include <QPointer>

class HueKey;
class HueKeyPanel;
class ColorKeyWindow;

class ColorKeyConfig {
 public:
  ColorKeyConfig();
  // 1: key colour; 2..11: one value (the rows' reset buttons); any other
  // value: every field, show_mask included.
  void reset(int which);
  void copy_from(ColorKeyConfig& that);
  int equivalent(ColorKeyConfig& that);
  // The numbers by position; show_mask from next.
  void interpolate(ColorKeyConfig& prev, ColorKeyConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);
  // The key colour as 0xRRGGBB, each component held to 0..1.
  int get_color();

  bool show_mask;
  float red, green, blue;
  float min_brightness;
  float max_brightness;
  float saturation;
  float min_saturation;
  float tolerance;
  float in_slope;
  float out_slope;
  float alpha_offset;
  float spill_threshold;
  float spill_amount;
};

using ColorKeyServer = ColorKeyServerOf<HueKey>;
using ColorKeyUnit = ColorKeyUnitOf<HueKey>;

class HueKey : public PluginVClient {
 public:
  explicit HueKey(PluginServer* server);
  ~HueKey() override;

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
  // Keys rows row1 up to row2 of frame; use_vector 0 keys pixel by pixel
  // only (the sixteen-pixel form gives the same frame), 2 by the forms of
  // processors without the 512-bit ones wherever it runs (with AVX2, 8-bit
  // RGB without a spill correction or a mask by the tables eight pixels a
  // step; other 8-bit pixels through the portable memo of their results,
  // the band's where memo is given, else the thread's; float pixels of
  // 8-bit codes by those tables without a spill correction, through the
  // thread's memo of their results with one), except that 3-byte YUV
  // without a spill correction or a mask takes, under 1 where the 512-bit
  // forms do not run and under 3 on any processor with AVX2, the thread's
  // pixelmemo256 memo of its results, the pixels it misses by the tables
  // eight a step (the form 2 keeps to the portable memo there).
  static void process_rows(VFrame* frame, int row1, int row2, const ColorKeyConfig& config,
                           int use_vector = 1, ColorKeyBandMemo* memo = nullptr);
  // The pool's routine for one row band, with the band's memo.
  static void process_band(VFrame* frame, int row1, int row2, const ColorKeyConfig& config,
                           ColorKeyBandMemo& memo);

  ColorKeyConfig config;
  VFrame* input = nullptr;
  VFrame* output = nullptr;
  ColorKeyServer* engine = nullptr;
  QPointer<HueKeyPanel> panel;
};

// -- the classic window -----------------------------------------------------------

using ColorKeyFText = ColorKeyFTextOf<HueKey, ColorKeyWindow>;
using ColorKeyFSlider = ColorKeyFSliderOf<HueKey, ColorKeyWindow>;
using ColorKeyClr = ColorKeyClrOf<HueKey, ColorKeyWindow>;
using ColorKeyColor = ColorKeyColorOf<HueKey, ColorKeyWindow>;
using ColorKeyUseColorPicker = ColorKeyUseColorPickerOf<HueKey, ColorKeyWindow>;
using ColorKeyReset = ColorKeyResetOf<HueKey, ColorKeyWindow>;
using ColorKeyColorThread = ColorKeyColorThreadOf<HueKey, ColorKeyWindow>;

class ColorKeyShowMask : public ColorKeyToggleOf<HueKey> {
 public:
  ColorKeyShowMask(HueKey* plugin, int x, int y);
};

class ColorKeyWindow : public PluginClientWindow {
 public:
  explicit ColorKeyWindow(HueKey* plugin);
  ~ColorKeyWindow() override;
  int create_objects() override;
  // 1: the colour sample; 2..11: the row with that reset index; otherwise
  // everything.
  void update_gui(int which);
  void update_sample();
  void done_event(int result) override;

  struct Row {
    ColorKeyFText* text = nullptr;
    ColorKeyFSlider* slider = nullptr;
    ColorKeyClr* clr = nullptr;
    float* field = nullptr;
  };

  ColorKeyColor* color = nullptr;
  ColorKeyUseColorPicker* use_colorpicker = nullptr;
  Row min_brightness, max_brightness, saturation, min_saturation, tolerance, in_slope, out_slope,
      alpha_offset, spill_threshold, spill_amount;
  ColorKeyShowMask* show_mask = nullptr;
  ColorKeyReset* reset = nullptr;
  KT_SubWindow* sample = nullptr;
  HueKey* plugin;
  ColorKeyColorThread* color_thread = nullptr;

 private:
  void add_row(Row& row, int y, const char* caption, float* field, float min, float max,
               int which);
  Row* row_for(int which);
};
