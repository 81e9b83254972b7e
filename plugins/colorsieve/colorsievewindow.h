// The parameter window of the Color Sieve: twelve rows (hue, saturation and
// value selection, the fill, and eight adjustments), each with a title, an
// on/off box, a slider, numeric readouts and a Pick or Reset button, under a
// heading row of global switches.  Edits are gathered and sent to the host
// at most once per 97 ms tick.
#pragma once

#include "colorsieve.h"
#include "colorsieveslider.h"
#include "pluginwindow.h"
#include "toolkit.h"


// Rows of the window.
enum {
  CS_ROW_HS, CS_ROW_SS, CS_ROW_VS, CS_ROW_FS, CS_ROW_RA, CS_ROW_GA, CS_ROW_BA, CS_ROW_HA,
  CS_ROW_SA, CS_ROW_VA, CS_ROW_OA, CS_ROW_AA, CS_ROWS
};

// The hue ramp: r, g, b of hue h (degrees), value v and chroma c.
void colorsieve_hue_ramp(float h, float v, float c, float& r, float& g, float& b);

// -- readouts -------------------------------------------------------------------------------------

// A number box that steps with the wheel and applies a typed value when it
// is left (never per key).
class CS_Tumble : public KT_TextBox {
 public:
  CS_Tumble(ColorsieveMain* client, ColorsieveWindow* window, float min_value, float initial_value,
            float max_value, int precision, float increment, int w);
  int button_press_event() override;
  int keypress_event() override;
  int activate() override;
  int deactivate() override;
  int handle_event() override;
  // Validates get_value(), stores it and refreshes the row.
  virtual int value_event() { return 1; }
  float get_value();
  // The value to store: v, or `previous` when v is no finite number.
  static float finite_or(float v, float previous);

  int x = -1, y = -1;
  int w;
  float min_value, initial_value, max_value;
  int precision;
  float increment;
  ColorsieveMain* client;
  ColorsieveWindow* window;
  int active = 0;
  int suppress = 0;
  float saved_value = 0;
};

#define CS_READOUT(name)                   \
  class name : public CS_Tumble {          \
   public:                                 \
    using CS_Tumble::CS_Tumble;            \
    int value_event() override;            \
  }
CS_READOUT(ColorsieveHSReadout0);
CS_READOUT(ColorsieveHSReadout1);
CS_READOUT(ColorsieveHSReadout2);
CS_READOUT(ColorsieveSSReadout0);
CS_READOUT(ColorsieveSSReadout1);
CS_READOUT(ColorsieveSSReadout2);
CS_READOUT(ColorsieveVSReadout0);
CS_READOUT(ColorsieveVSReadout1);
CS_READOUT(ColorsieveVSReadout2);
CS_READOUT(ColorsieveFSReadout0);
CS_READOUT(ColorsieveFSReadout1);
CS_READOUT(ColorsieveFSReadout2);
CS_READOUT(ColorsieveFSReadout3);
CS_READOUT(ColorsieveHAReadout);
CS_READOUT(ColorsieveOAReadout);
CS_READOUT(ColorsieveAAReadout);
#undef CS_READOUT

// The lower, upper and gamma readouts of the red, green, blue, saturation
// and value adjustments: which is 0, 1 or 2.
class ColorsieveAdjustReadout : public CS_Tumble {
 public:
  ColorsieveAdjustReadout(ColorsieveMain* client, ColorsieveWindow* window, int row, int which,
                          int w);
  int value_event() override;
  int row, which;
};

// -- row sliders ----------------------------------------------------------------------------------

class ColorsieveHSSlider : public ColorsieveSliderCircular {
 public:
  using ColorsieveSliderCircular::ColorsieveSliderCircular;
  void update() override;
  void trough_color(float hdel, float vdel, float& r, float& g, float& b, float& a) override;
  int handle_event() override;
};

class ColorsieveSSSlider : public ColorsieveSliderBracket {
 public:
  using ColorsieveSliderBracket::ColorsieveSliderBracket;
  void update() override;
  void trough_color(float hdel, float vdel, float& r, float& g, float& b, float& a) override;
  int handle_event() override;
};

class ColorsieveVSSlider : public ColorsieveSliderBracket {
 public:
  using ColorsieveSliderBracket::ColorsieveSliderBracket;
  void update() override;
  void trough_color(float hdel, float vdel, float& r, float& g, float& b, float& a) override;
  int handle_event() override;
};

class ColorsieveFSSlider : public ColorsieveSliderFill {
 public:
  using ColorsieveSliderFill::ColorsieveSliderFill;
  ~ColorsieveFSSlider() override;
  void update() override;
  void render() override;
  void trough_color(float hdel, float vdel, float& r, float& g, float& b, float& a) override;
  int handle_event() override;

  float* pattern = nullptr;
  int pattern_stale = 1;
  int pattern_erode = -1;
  // Rebuilds of the pattern (for tests).
  int pattern_builds = 0;
};

// The red, green, blue, saturation and value adjustments.
class ColorsieveChannelRow : public ColorsieveSliderChannel {
 public:
  ColorsieveChannelRow(ColorsieveMain* client, ColorsieveWindow* window, int x, int y, int w, int h,
                       int row);
  void update() override;
  using ColorsieveSliderChannel::trough_color;
  void trough_color(float v, float& r, float& g, float& b) override;
  int handle_event() override;
  int row;
};
class ColorsieveRASlider : public ColorsieveChannelRow {
 public:
  ColorsieveRASlider(ColorsieveMain* c, ColorsieveWindow* w, int x, int y, int sw, int sh)
      : ColorsieveChannelRow(c, w, x, y, sw, sh, CS_ROW_RA) {}
};
class ColorsieveGASlider : public ColorsieveChannelRow {
 public:
  ColorsieveGASlider(ColorsieveMain* c, ColorsieveWindow* w, int x, int y, int sw, int sh)
      : ColorsieveChannelRow(c, w, x, y, sw, sh, CS_ROW_GA) {}
};
class ColorsieveBASlider : public ColorsieveChannelRow {
 public:
  ColorsieveBASlider(ColorsieveMain* c, ColorsieveWindow* w, int x, int y, int sw, int sh)
      : ColorsieveChannelRow(c, w, x, y, sw, sh, CS_ROW_BA) {}
};
class ColorsieveSASlider : public ColorsieveChannelRow {
 public:
  ColorsieveSASlider(ColorsieveMain* c, ColorsieveWindow* w, int x, int y, int sw, int sh)
      : ColorsieveChannelRow(c, w, x, y, sw, sh, CS_ROW_SA) {}
};
class ColorsieveVASlider : public ColorsieveChannelRow {
 public:
  ColorsieveVASlider(ColorsieveMain* c, ColorsieveWindow* w, int x, int y, int sw, int sh)
      : ColorsieveChannelRow(c, w, x, y, sw, sh, CS_ROW_VA) {}
};

class ColorsieveHASlider : public ColorsieveSliderSingle {
 public:
  using ColorsieveSliderSingle::ColorsieveSliderSingle;
  void update() override;
  void trough_color(float hdel, float vdel, float& r, float& g, float& b, float& a) override;
  int handle_event() override;
};

class ColorsieveOASlider : public ColorsieveSliderSingle {
 public:
  using ColorsieveSliderSingle::ColorsieveSliderSingle;
  void update() override;
  void trough_color(float hdel, float vdel, float& r, float& g, float& b, float& a) override;
  int handle_event() override;
};

class ColorsieveAASlider : public ColorsieveSliderSingle {
 public:
  using ColorsieveSliderSingle::ColorsieveSliderSingle;
  void update() override;
  void trough_color(float hdel, float vdel, float& r, float& g, float& b, float& a) override;
  int handle_event() override;
};

// -- check boxes ----------------------------------------------------------------------------------

// A row's on/off box: writes its field, then refreshes the row slider.
class ColorsieveRowActive : public KT_CheckBox {
 public:
  ColorsieveRowActive(ColorsieveMain* client, ColorsieveWindow* window, int* field, int row);
  int handle_event() override;
  using KT_CheckBox::update;
  virtual void update();
  ColorsieveMain* client;
  ColorsieveWindow* window;
  int* field;
  int row;
};

#define CS_ROW_BOX(name)                                  \
  class name : public ColorsieveRowActive {               \
   public:                                                \
    using ColorsieveRowActive::ColorsieveRowActive;       \
  }
CS_ROW_BOX(ColorsieveHActive);
CS_ROW_BOX(ColorsieveSActive);
CS_ROW_BOX(ColorsieveVActive);
CS_ROW_BOX(ColorsieveFActive);
CS_ROW_BOX(ColorsieveErode);
CS_ROW_BOX(ColorsieveHAActive);
CS_ROW_BOX(ColorsieveSAActive);
CS_ROW_BOX(ColorsieveVAActive);
CS_ROW_BOX(ColorsieveRAActive);
CS_ROW_BOX(ColorsieveGAActive);
CS_ROW_BOX(ColorsieveBAActive);
CS_ROW_BOX(ColorsieveOAActive);
#undef CS_ROW_BOX

// The alpha row's box: on only while the frames carry alpha, hidden otherwise.
class ColorsieveAAActive : public ColorsieveRowActive {
 public:
  using ColorsieveRowActive::ColorsieveRowActive;
  int handle_event() override;
};

class ColorsieveOp : public KT_CheckBox {
 public:
  ColorsieveOp(ColorsieveMain* client, ColorsieveWindow* window);
  int handle_event() override;
  ColorsieveMain* client;
  ColorsieveWindow* window;
};

class ColorsieveIS : public KT_CheckBox {
 public:
  ColorsieveIS(ColorsieveMain* client, ColorsieveWindow* window);
  int handle_event() override;
  ColorsieveMain* client;
  ColorsieveWindow* window;
};

class ColorsieveMark : public KT_CheckBox {
 public:
  ColorsieveMark(ColorsieveMain* client, ColorsieveWindow* window);
  int handle_event() override;
  ColorsieveMain* client;
  ColorsieveWindow* window;
};

class ColorsieveActive : public KT_CheckBox {
 public:
  ColorsieveActive(ColorsieveMain* client, ColorsieveWindow* window);
  int handle_event() override;
  using KT_CheckBox::update;
  void update();
  void refresh_adjustments();
  ColorsieveMain* client;
  ColorsieveWindow* window;
  int remembered_active = -1;
};

// A mask switch with its own caption; the pair is crossed out by a line
// while the frames cannot use it.
class ColorsieveMaskGroup : public KT_CheckBox {
 public:
  ColorsieveMaskGroup(ColorsieveMain* client, ColorsieveWindow* window, int* field, int gap);
  int get_w();
  int get_h();
  void place(int x, int y);
  void show_group();
  void hide_group();
  void sync();
  ColorsieveMain* client;
  ColorsieveWindow* window;
  int* field;
  KT_Title* caption = nullptr;
  int group_x = -1, group_y = -1;
  int gap;
  int group_shown = 1;
};

class ColorsieveA2Sel : public ColorsieveMaskGroup {
 public:
  ColorsieveA2Sel(ColorsieveMain* client, ColorsieveWindow* window, int gap);
  int handle_event() override;
  using KT_CheckBox::update;
  void update();
};

class ColorsieveUnmask : public ColorsieveMaskGroup {
 public:
  ColorsieveUnmask(ColorsieveMain* client, ColorsieveWindow* window, int gap);
  int handle_event() override;
  using KT_CheckBox::update;
  void update();
  void show_or_hide();
};

// -- buttons --------------------------------------------------------------------------------------

// Writes a row's neutral values and refreshes its slider.
class ColorsieveReset : public KT_GenericButton {
 public:
  ColorsieveReset(ColorsieveWindow* window, int row, int w);
  int handle_event() override;
  ColorsieveWindow* window;
  int row;
};
#define CS_RESET(name)                          \
  class name : public ColorsieveReset {         \
   public:                                      \
    using ColorsieveReset::ColorsieveReset;     \
  }
CS_RESET(ColorsieveRAReset);
CS_RESET(ColorsieveGAReset);
CS_RESET(ColorsieveBAReset);
CS_RESET(ColorsieveHAReset);
CS_RESET(ColorsieveSAReset);
CS_RESET(ColorsieveVAReset);
CS_RESET(ColorsieveOAReset);
CS_RESET(ColorsieveAAReset);
#undef CS_RESET

// Centres a selection row's range on the colour picked in the compositor.
class ColorsievePicker : public KT_GenericButton {
 public:
  ColorsievePicker(ColorsieveWindow* window, int row, int w);
  int handle_event() override;
  ColorsieveWindow* window;
  int row;
};
#define CS_PICKER(name)                         \
  class name : public ColorsievePicker {        \
   public:                                      \
    using ColorsievePicker::ColorsievePicker;   \
  }
CS_PICKER(ColorsieveHPicker);
CS_PICKER(ColorsieveSPicker);
CS_PICKER(ColorsieveVPicker);
#undef CS_PICKER

// The picked colour's hue (degrees), saturation or value (percent) as a
// picker measures it (row CS_ROW_HS, _SS or _VS), rounded and clamped.
float colorsieve_pick_measure(int row, float r, float g, float b);

// -- the window -----------------------------------------------------------------------------------

class ColorsieveWindow : public PluginClientWindow {
 public:
  explicit ColorsieveWindow(ColorsieveMain* client);
  ~ColorsieveWindow() override;
  int close_event() override;
  int repeat_event(int64 id) override;
  int create_objects() override;

  void enter_config_change();
  void commit_config_change();
  void leave_config_change();
  int flush_config_change();
  void render();
  void update_histograms(ColorsieveMain* render_client);
  void update();

  ColorsieveSlider* slider(int row) const { return sliders[row]; }
  // The readout k of a row (null where the row has none).
  CS_Tumble* readout(int row, int k) const { return readouts[row][k]; }

  int home_x, home_y;
  int slider_x = 0;
  int change_depth = 1;
  int config_changed = 0;
  int commit_serial = 0;
  int flushed_serial = 0;
  int send_pending = 0;
  ColorsieveMain* client;
  ColorsieveMark* mark = nullptr;
  ColorsieveOp* op = nullptr;
  ColorsieveActive* filter_active = nullptr;
  ColorsieveA2Sel* a2sel = nullptr;
  ColorsieveUnmask* unmask = nullptr;
  ColorsieveIS* invert = nullptr;
  ColorsieveRowActive* row_boxes[CS_ROWS] = {};
  ColorsieveErode* erode = nullptr;
  ColorsieveHSSlider* hs_slider = nullptr;
  ColorsieveSSSlider* ss_slider = nullptr;
  ColorsieveVSSlider* vs_slider = nullptr;
  ColorsieveFSSlider* fs_slider = nullptr;
  ColorsieveRASlider* ra_slider = nullptr;
  ColorsieveGASlider* ga_slider = nullptr;
  ColorsieveBASlider* ba_slider = nullptr;
  ColorsieveHASlider* ha_slider = nullptr;
  ColorsieveSASlider* sa_slider = nullptr;
  ColorsieveVASlider* va_slider = nullptr;
  ColorsieveOASlider* oa_slider = nullptr;
  ColorsieveAASlider* aa_slider = nullptr;
  ColorsieveSlider* sliders[CS_ROWS] = {};
  CS_Tumble* readouts[CS_ROWS][4] = {};
  KT_GenericButton* buttons[CS_ROWS] = {};
  KT_Title* titles[13] = {};
  int created = 0;
  // The y below the last row, as the layout left it.
  int rows_end = 0;

  // The layout, kept for tests.
  int gap = 0, label_right = 0, label_w = 0, readout_w = 0, narrow_w = 0, col_w = 0, col_h = 0,
      narrow_col = 0, row_h = 0, row_step = 0, button_w = 0, button_x = 0, readout_x = 0,
      slider_w = 0;

  // The last frame's histograms as handed over, and its pixel count.
  ColorsieveHistograms histograms;
  int pixels = 0;
};
