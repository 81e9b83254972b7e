// Threshold: every pixel takes one of three colours by its luminance: below
// the minimum the low colour, from the minimum up to (not including) the
// maximum the mid colour, at or above the maximum the high colour.  The
// window plots the luminance histogram of the frame with the chosen range.
#pragma once

#include "colorpicker.h"
#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "subwindow.h"
#include "toolkit.h"

#include <cstdint>
#include <string>

class XMLTag;
class ThresholdEngine;
class ThresholdWindow;
class HistogramEngine;

// One colour, each component 0..255 in use.
class RGBA {
 public:
  RGBA();
  RGBA(int r, int g, int b, int a);
  void set(int r, int g, int b, int a);
  // A packed 0xRRGGBB colour as the pickers deliver it, and its alpha.
  void set(int rgb, int alpha);
  int getRGB() const;
  bool operator==(const RGBA& that) const;
  // The four components as the integer attributes key_R, key_G, key_B,
  // key_A; reading defaults each to the value held and returns the colour.
  void set_property(XMLTag& tag, const char* key) const;
  RGBA& get_property(XMLTag& tag, const char* key);

  int r, g, b, a;
};

// Per component prev * prev_scale + next * next_scale, truncated toward zero.
template <class T>
T interpolate(const T& prev, double prev_scale, const T& next, double next_scale);
template <>
RGBA interpolate<RGBA>(const RGBA& prev, double prev_scale, const RGBA& next, double next_scale);

class ThresholdConfig {
 public:
  ThresholdConfig();
  void reset();
  void copy_from(ThresholdConfig& that);
  int equivalent(ThresholdConfig& that);
  void interpolate(ThresholdConfig& prev, ThresholdConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);
  // Holds min and max to -0.1 .. 1.1 with min never above max.
  void boundaries();

  float min;
  float max;
  int plot;
  RGBA low_color;
  RGBA mid_color;
  RGBA high_color;
};

// -- luminance histogram of the window side --------------------------------------

enum {
  HISTOGRAM_RED = 0,
  HISTOGRAM_GREEN = 1,
  HISTOGRAM_BLUE = 2,
  HISTOGRAM_ALPHA = 3,  // kept, never counted
  HISTOGRAM_VALUE = 4,
  HISTOGRAM_MODES = 5,
  // -0.1 .. 1.1 on the 16-bit scale: a value v counts into bin v + 6553.
  HISTOGRAM_SLOTS = 78643,
  HISTOGRAM_MIN_INPUT = 6553,
};

class HistogramPackage : public LoadPackage {
 public:
  HistogramPackage();
  int start, end;
};

class HistogramUnit : public LoadClient {
 public:
  HistogramUnit();
  ~HistogramUnit() override;
  void process_package(LoadPackage* package) override;
  uint64_t* accum[HISTOGRAM_MODES];
};

class HistogramEngine : public LoadServer {
 public:
  HistogramEngine(int total_clients, int total_packages);
  ~HistogramEngine() override;
  // Counts the frame; the totals are in accum when it returns.
  void process_packages(VFrame* frame);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;

  VFrame* data = nullptr;
  uint64_t* accum[HISTOGRAM_MODES];
};

// -- the client -----------------------------------------------------------------------

class ThresholdMain : public PluginVClient {
 public:
  explicit ThresholdMain(PluginServer* server);
  ~ThresholdMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  void render_gui(void* data) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;
  int handle_opengl() override;

  // Counts the frame with the histogram engine (made on first use).
  void calculate_histogram(VFrame* frame);
  ThresholdWindow* get_window();

  ThresholdConfig config;
  HistogramEngine* engine = nullptr;
  ThresholdEngine* threshold_engine = nullptr;
};

class ThresholdPackage : public LoadPackage {
 public:
  ThresholdPackage();
  int start, end;
};

class ThresholdEngine : public LoadServer {
 public:
  explicit ThresholdEngine(ThresholdMain* plugin);
  // Paints the frame in the three colours of the plug-in's configuration.
  void process_packages(VFrame* data);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;

  ThresholdMain* plugin;
  VFrame* data = nullptr;
};

class ThresholdUnit : public LoadClient {
 public:
  explicit ThresholdUnit(ThresholdEngine* server);
  void process_package(LoadPackage* package) override;
  ThresholdEngine* server;
};

// 1 (the default): 8-bit and float frames are painted sixteen pixels a step
// with AVX-512 where the processor has it, else eight a step with AVX2
// where it has that; 2 keeps to the AVX2 form at most, 0 to a pixel at a
// time (tests).
extern int threshold_vector_rows;

// -- the window -------------------------------------------------------------------------

class ThresholdCanvas : public KT_SubWindow {
 public:
  ThresholdCanvas(ThresholdMain* plugin, ThresholdWindow* gui, int x, int y, int w, int h);
  int button_press_event() override;
  int button_release_event() override;
  int cursor_motion_event() override;
  void draw();

  ThresholdMain* plugin;
  ThresholdWindow* gui;
  int state = 0;  // 0 idle, 1 dragging
  int x1 = 0, x2 = 0, center_x = 0;

 private:
  // min and max from x1 and x2.
  void store_range();
};

class ThresholdMin : public KT_TumbleTextBox {
 public:
  ThresholdMin(ThresholdMain* plugin, ThresholdWindow* gui, int x, int y, int w);
  int handle_event() override;
  ThresholdMain* plugin;
  ThresholdWindow* gui;
};

class ThresholdMax : public KT_TumbleTextBox {
 public:
  ThresholdMax(ThresholdMain* plugin, ThresholdWindow* gui, int x, int y, int w);
  int handle_event() override;
  ThresholdMain* plugin;
  ThresholdWindow* gui;
};

class ThresholdPlot : public KT_CheckBox {
 public:
  ThresholdPlot(ThresholdMain* plugin, int x, int y);
  int handle_event() override;
  ThresholdMain* plugin;
};

class ThresholdLowColorButton : public KT_GenericButton {
 public:
  ThresholdLowColorButton(ThresholdMain* plugin, ThresholdWindow* window, int x, int y);
  int handle_event() override;
  ThresholdMain* plugin;
  ThresholdWindow* window;
};

class ThresholdMidColorButton : public KT_GenericButton {
 public:
  ThresholdMidColorButton(ThresholdMain* plugin, ThresholdWindow* window, int x, int y);
  int handle_event() override;
  ThresholdMain* plugin;
  ThresholdWindow* window;
};

class ThresholdHighColorButton : public KT_GenericButton {
 public:
  ThresholdHighColorButton(ThresholdMain* plugin, ThresholdWindow* window, int x, int y);
  int handle_event() override;
  ThresholdMain* plugin;
  ThresholdWindow* window;
};

class ThresholdLowColorThread : public ColorPicker {
 public:
  ThresholdLowColorThread(ThresholdMain* plugin, ThresholdWindow* window);
  int handle_new_color(int color, int alpha) override;
  ThresholdMain* plugin;
  ThresholdWindow* window;
};

class ThresholdMidColorThread : public ColorPicker {
 public:
  ThresholdMidColorThread(ThresholdMain* plugin, ThresholdWindow* window);
  int handle_new_color(int color, int alpha) override;
  ThresholdMain* plugin;
  ThresholdWindow* window;
};

class ThresholdHighColorThread : public ColorPicker {
 public:
  ThresholdHighColorThread(ThresholdMain* plugin, ThresholdWindow* window);
  int handle_new_color(int color, int alpha) override;
  ThresholdMain* plugin;
  ThresholdWindow* window;
};

class ThresholdWindow : public PluginClientWindow {
 public:
  explicit ThresholdWindow(ThresholdMain* plugin);
  ~ThresholdWindow() override;
  int create_objects() override;
  void done_event(int result) override;

  void update_low_color();
  void update_mid_color();
  void update_high_color();

  ThresholdMain* plugin;
  ThresholdMin* min = nullptr;
  ThresholdMax* max = nullptr;
  ThresholdCanvas* canvas = nullptr;
  ThresholdPlot* plot = nullptr;
  ThresholdLowColorButton* low_color = nullptr;
  ThresholdMidColorButton* mid_color = nullptr;
  ThresholdHighColorButton* high_color = nullptr;
  ThresholdLowColorThread* low_color_thread = nullptr;
  ThresholdMidColorThread* mid_color_thread = nullptr;
  ThresholdHighColorThread* high_color_thread = nullptr;
  // The swatches under the colour buttons and their top-left corners.
  KT_SubWindow* low_swatch = nullptr;
  KT_SubWindow* mid_swatch = nullptr;
  KT_SubWindow* high_swatch = nullptr;
  int low_color_x = 0, low_color_y = 0;
  int mid_color_x = 0, mid_color_y = 0;
  int high_color_x = 0, high_color_y = 0;

 private:
  void paint_swatch(KT_SubWindow* swatch, const RGBA& color);
};
