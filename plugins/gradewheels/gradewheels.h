// Three-way colour correction: shadows, midtones and highlights each have a
// wheel position (a colour shift towards red, green or blue), a value and a
// saturation amount.
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "subwindow.h"
#include "toolkit.h"

#include <QPointer>

enum { GRADEWHEELS_SHADOWS = 0, GRADEWHEELS_MIDTONES = 1, GRADEWHEELS_HIGHLIGHTS = 2,
       GRADEWHEELS_SECTIONS = 3 };

class GradewheelsEngine;
class GradewheelsPanel;
class GradewheelsWindow;
class QWidget;

class GradewheelsConfig {
 public:
  GradewheelsConfig();
  void copy_from(GradewheelsConfig& that);
  int equivalent(GradewheelsConfig& that);
  void interpolate(GradewheelsConfig& prev, GradewheelsConfig& next, int64 prev_frame,
                   int64 next_frame, int64 current_frame);
  // Moves every position outside the unit disc onto its circle.
  void boundaries();
  void copy_to_all(int range);

  float hue_x[GRADEWHEELS_SECTIONS];
  float hue_y[GRADEWHEELS_SECTIONS];
  float value[GRADEWHEELS_SECTIONS];
  float saturation[GRADEWHEELS_SECTIONS];
};

class GradewheelsMain : public PluginVClient {
 public:
  explicit GradewheelsMain(PluginServer* server);
  ~GradewheelsMain() override;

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

  static void calculate_factors(float* red, float* green, float* blue, float x, float y);
  void calculate_factors(float* red, float* green, float* blue, int range);
  // The midtone weight of a level u, by the sign of the midtone amount m.
  static double midtone_weight(float u, float m);
  // One channel through the three ranges' terms.
  static float apply_ranges(float u, float shadows, float midtones, float highlights);
  void process_pixel(float* red_out, float* green_out, float* blue_out, float red, float green,
                     float blue, float x, float y);
  void white_balance(int range);
  GradewheelsWindow* get_window();
  // The panel follows the playhead: at once on the GUI thread, else through a
  // queued call that finds the panel again there.  False when there is no
  // panel.
  bool update_panel_from_playhead();
  // A client that goes before its panel takes the panel with it, so that
  // nothing in the panel reaches the deleted client.
  void drop_native_panel();

  GradewheelsConfig config;
  GradewheelsEngine* engine = nullptr;
  int copy_to_all_flag[GRADEWHEELS_SECTIONS] = {0, 0, 0};
  int w = 500, h = 300;
  // The native panel (owned by the host; null once Qt destroyed it).
  QPointer<GradewheelsPanel> panel;
};

// Corrects rows row1 .. row2 - 1 of the frame in place by the configuration,
// as one package of the pool does.  use_vector 0 keeps to the plain
// per-pixel form, 2 to four pixels a step in 128-bit registers (with the
// per-pixel form for the rest of a row); 1 takes the fastest the processor
// has, which for 8-bit frames keeps each thread's results of a setting that
// comes in two calls in a row, pixel by pixel (by the 512-bit forms, or
// where they do not run by the memo of form 5 with AVX2, else by the
// portable memo, the four-pixel form for the pixels it misses), and takes float frames
// eight pixels a step with AVX2 where the 512-bit forms do not run; 3 takes
// that portable memo on any processor (the four-pixel form for its misses);
// 4 the 256-bit forms with no memo on any processor with AVX2 (elsewhere as
// 2); 5 the 8-bit models through pixelmemo256's memo and float frames of
// 8-bit codes through this thread's memo of their results (made once the
// amounts come in two calls in a row), the form of 1 where the 512-bit forms
// do not run and AVX2 does, on any processor with AVX2 (elsewhere forms with
// no memo).  All give the same results.
void gradewheels_process_rows(VFrame* frame, int row1, int row2, const GradewheelsConfig& config,
                              int use_vector = 1);

// midtone_weight of n levels by the sign of m as the fast forms work it out
// (use_vector 1 with reciprocals by Newton steps, 2 with them by the
// divider, both where the 512-bit forms run; 4 by the 256-bit form's
// divisions where AVX2 does; 0 the plain form), for tests.
void gradewheels_midtone_weights(const float* levels, double* weights, int n, float m,
                                 int use_vector = 1);

class GradewheelsPackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
};

class GradewheelsUnit : public LoadClient {
 public:
  GradewheelsUnit(GradewheelsMain* plugin, GradewheelsEngine* server);
  void process_package(LoadPackage* package) override;
  GradewheelsMain* plugin;
};

class GradewheelsEngine : public LoadServer {
 public:
  GradewheelsEngine(GradewheelsMain* plugin, int cpus);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  GradewheelsMain* plugin;
};

// -- the window ---------------------------------------------------------------------------

class GradewheelsPoint : public KT_SubWindow {
 public:
  GradewheelsPoint(GradewheelsMain* plugin, GradewheelsWindow* gui, float* hue_x, float* hue_y,
                   int x, int y, int radius, int range);
  ~GradewheelsPoint() override;
  int initialize() override;
  int activate() override;
  int deactivate() override;
  int button_press_event() override;
  int button_release_event() override;
  int cursor_motion_event() override;
  int cursor_enter_event() override;
  int cursor_leave_event() override;
  int keypress_event() override;
  void update();
  void draw_face(int flash, int flush);
  int reposition_window(int x, int y, int radius);

  GradewheelsMain* plugin;
  GradewheelsWindow* gui;
  float *hue_x, *hue_y;
  int radius, range;
  int status = 0;  // 0 normal, 1 highlighted, 2 dragging
  int active = 0;
  int fg_x = 0, fg_y = 0;
  int start_fg_x = 0, start_fg_y = 0, start_cursor_x = 0, start_cursor_y = 0;
  KT_Pixmap* fg_images[3] = {nullptr, nullptr, nullptr};
  KT_Pixmap* bg_image = nullptr;
};

class GradewheelsSlider : public KT_FSlider {
 public:
  GradewheelsSlider(GradewheelsMain* plugin, GradewheelsWindow* gui, int x, int y, int w,
                    float* output, int range);
  int handle_event() override;
  char* get_caption() override;
  GradewheelsMain* plugin;
  GradewheelsWindow* gui;
  float* output;
  int range;
};

// Clears the wheel position (kind 1), the value (2) or the saturation (3).
class GradewheelsSliderClrSection : public KT_Button {
 public:
  GradewheelsSliderClrSection(GradewheelsMain* plugin, GradewheelsWindow* gui, int x, int y,
                              int kind, int range);
  int handle_event() override;
  GradewheelsMain* plugin;
  GradewheelsWindow* gui;
  int kind, range;
};

class GradewheelsResetSection : public KT_GenericButton {
 public:
  GradewheelsResetSection(GradewheelsMain* plugin, GradewheelsWindow* gui, int x, int y, int range);
  int handle_event() override;
  GradewheelsMain* plugin;
  GradewheelsWindow* gui;
  int range;
};

class GradewheelsBalanceSection : public KT_GenericButton {
 public:
  GradewheelsBalanceSection(GradewheelsMain* plugin, GradewheelsWindow* gui, int x, int y,
                            int range);
  int handle_event() override;
  GradewheelsMain* plugin;
  GradewheelsWindow* gui;
  int range;
};

class GradewheelsCopySection : public KT_CheckBox {
 public:
  GradewheelsCopySection(GradewheelsMain* plugin, GradewheelsWindow* gui, int x, int y, int range);
  int handle_event() override;
  GradewheelsMain* plugin;
  GradewheelsWindow* gui;
  int range;
};

class GradewheelsSection {
 public:
  GradewheelsSection(GradewheelsMain* plugin, GradewheelsWindow* gui, int x, int y, int w,
                     int range);
  void create_objects();
  void reposition_window(int x, int y, int w);
  void update();

  GradewheelsMain* plugin;
  GradewheelsWindow* gui;
  int x, y, w, range;
  KT_Title* title = nullptr;
  GradewheelsPoint* point = nullptr;
  KT_Title *value_title = nullptr, *saturation_title = nullptr;
  GradewheelsSlider *value = nullptr, *saturation = nullptr;
  GradewheelsSliderClrSection *point_clr = nullptr, *value_clr = nullptr,
                              *saturation_clr = nullptr;
  GradewheelsResetSection* reset = nullptr;
  GradewheelsBalanceSection* balance = nullptr;
  GradewheelsCopySection* copy = nullptr;

 private:
  // Places every widget for the section's x, y and w (made when missing).
  void layout();
};

class GradewheelsWindow : public PluginClientWindow {
 public:
  explicit GradewheelsWindow(GradewheelsMain* plugin);
  ~GradewheelsWindow() override;
  int create_objects() override;
  int resize_event(int w, int h) override;
  void update();

  GradewheelsMain* plugin;
  GradewheelsSection* sections[GRADEWHEELS_SECTIONS] = {nullptr, nullptr, nullptr};
};
