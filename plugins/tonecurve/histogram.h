// Tone curve: per channel a curve drawn through points (linear, polynomial
// or Bezier between them), with a fourth "value" curve applied on top of
// red, green and blue, and an output range per channel.  The render side
// tabulates the curves and applies them per colour model; it counts a
// histogram of every frame for the window and for the automatic levels.
#pragma once

#include "list.h"
#include "loadbalance.h"
#include "mailbox.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "subwindow.h"
#include "toolkit.h"
#include "popupmenu.h"

#include <QPointer>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class BezierCurvesPanel;
class HistogramEngine;
class HistogramWindow;
class QWidget;

enum {
  HISTOGRAM_RED = 0,
  HISTOGRAM_GREEN = 1,
  HISTOGRAM_BLUE = 2,
  HISTOGRAM_VALUE = 3,
  HISTOGRAM_MODES = 4,
};
enum { HISTOGRAM_LINEAR = 0, HISTOGRAM_POLYNOMINAL = 1, HISTOGRAM_BEZIER = 2 };
#define HISTOGRAM_MIN_INPUT -0.1
#define HISTOGRAM_MAX_INPUT 1.1
#define HISTOGRAM_RANGE (HISTOGRAM_MAX_INPUT - HISTOGRAM_MIN_INPUT)

class HistogramPoint : public ListItem<HistogramPoint> {
 public:
  HistogramPoint() = default;
  int equivalent(const HistogramPoint* that) const;
  void copy_from(const HistogramPoint* that);

  float x = 0, y = 0;
  float gradient = 1.0f;
  float xoffset_left = -0.05f;
  float xoffset_right = 0.05f;
};

class HistogramPoints : public List<HistogramPoint> {
 public:
  HistogramPoints();
  ~HistogramPoints() override;

  // Links a new point after every point whose x is not greater.
  HistogramPoint* insert(float x, float y);
  static int cmprx(HistogramPoint* a, HistogramPoint* b);
  // The two end points (0, 0) and (1, 1).
  void clear();
  void boundaries();
  int equivalent(HistogramPoints* that);
  void copy_from(HistogramPoints* that);
  // Pairs the points of both lists by their place in the list.
  void interpolate(HistogramPoints* prev, HistogramPoints* next, double prev_scale,
                   double next_scale);
};

class HistogramConfig {
 public:
  HistogramConfig();
  void reset(int do_mode);
  void reset_points();
  void boundaries();
  int equivalent(HistogramConfig& that);
  void copy_from(HistogramConfig& that);
  void interpolate(HistogramConfig& prev, HistogramConfig& next, int64 prev_frame, int64 next_frame,
                   int64 current_frame);

  HistogramPoints points[HISTOGRAM_MODES];
  float output_min[HISTOGRAM_MODES];
  float output_max[HISTOGRAM_MODES];
  int automatic;
  float threshold;
  int split;
  int smoothMode;
};

// The curves of one configuration as tables: what processing reads, and a
// set of the window's own for drawing.
struct HistogramTables {
  ~HistogramTables();
  void release();
  int* lookup[HISTOGRAM_MODES] = {nullptr, nullptr, nullptr, nullptr};
  float* linear[HISTOGRAM_MODES] = {nullptr, nullptr, nullptr, nullptr};
  float* smoothed[HISTOGRAM_MODES] = {nullptr, nullptr, nullptr, nullptr};
};

// One hand-off of a frame's histograms to the native panel.
struct BezierCurvesAnalysis {
  std::vector<int> histograms[4];  // red, green, blue, value; `bins` entries each
  int bins = 0;
  int pixels = 0;
};

// Shared by the client and every delivery on its way to the GUI thread: at
// most one delivery is queued and it carries the newest record.
using BezierCurvesMailbox = pk::Mailbox<BezierCurvesAnalysis>;

class HistogramMain : public PluginVClient {
 public:
  explicit HistogramMain(PluginServer* server);
  ~HistogramMain() override;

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
  void render_gui(void* data) override;
  // The panel follows the playhead: at once on the GUI thread, else through a
  // call queued to it.
  void update_panel_from_playhead();
  // Counts the frame's histograms for the panel (any thread), only while a
  // panel exists.
  void post_panel_analysis(VFrame* frame);
  // A client that goes before its panel takes the panel with it, so that
  // nothing in the panel reaches the deleted client.
  void drop_native_panel();
  int process_realtime(VFrame* input, VFrame* output) override;

  float calculate_linear(float input, int channel, int use_value);
  float calculate_smooth(float input, int channel);
  void tabulate_curve(int channel, int use_value);
  // The same into other tables (the window's), with `lookup` entries when
  // lookup_slots > 0.
  void tabulate_curve(HistogramTables& tables, int channel, int use_value, int lookup_slots);
  static float calculate_smooth(const float* smoothed, int bins, float input);
  void calculate_histogram(VFrame* frame);
  void calculate_automatic(VFrame* frame);
  void calculate_automatic_levels(const int* values, int bins, int total_pixels, float* low,
                                  float* high);
  void reset();
  HistogramWindow* get_window();
  // 256 for frames of one byte per component, 65536 for all others.
  static int slots_of(VFrame* frame);
  // Entries of the tables and histograms over -0.1 .. 1.1: 307 or 78643
  // (307 before the first frame).
  int get_bins() const { return (slots > 0 ? slots : 256) * 120 / 100; }

  HistogramConfig config;
  VFrame* input = nullptr;
  VFrame* output = nullptr;
  HistogramEngine* engine = nullptr;
  HistogramTables tables;
  // 0 keeps the frame call to its per-pixel forms (tests compare the two);
  // 2 to the forms of processors without the 512-bit ones (float values of
  // 8-bit codes from tables of their results, 8-bit frames by the 256-bit
  // forms at most) wherever they run.
  int vector_paths = 1;
  int** const lookup = tables.lookup;
  float** const linear = tables.linear;
  float** const smoothed = tables.smoothed;
  int* accum[HISTOGRAM_MODES] = {nullptr, nullptr, nullptr, nullptr};
  int slots = 0;
  int current_point = -1;
  int mode = HISTOGRAM_VALUE;
  int drag_operation = 0;
  int x_offset = 0, y_offset = 0;
  // The native panel (owned by the host; null once Qt destroyed it) and the
  // mailbox of its analyses.
  QPointer<BezierCurvesPanel> panel;
  std::shared_ptr<BezierCurvesMailbox> mailbox = std::make_shared<BezierCurvesMailbox>();

 private:
  void make_engine(VFrame* frame);
};

class HistogramPackage : public LoadPackage {
 public:
  HistogramPackage();
  ~HistogramPackage() override;
  int start, end;
};

class HistogramUnit : public LoadClient {
 public:
  HistogramUnit(HistogramEngine* server, HistogramMain* plugin);
  ~HistogramUnit() override;
  void process_package(LoadPackage* package) override;
  HistogramEngine* server;
  HistogramMain* plugin;
  int bins;
  int* accum[HISTOGRAM_MODES];
  // Whether accum may hold counts: set by a count, cleared with accum.
  bool counted = false;
};

class HistogramEngine : public LoadServer {
 public:
  HistogramEngine(HistogramMain* plugin, int total_clients, int total_packages);
  ~HistogramEngine() override;
  // operation 0 counts the frame's histograms, 1 applies the curves to data
  // (from source when given: a frame of data's size and model).
  void process_packages(int operation, VFrame* data, VFrame* source = nullptr);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;

  HistogramMain* plugin;
  int total_size = 0;
  int operation = 0;
  VFrame* data = nullptr;
  VFrame* source = nullptr;
  // The smoothed curves of the 256 8-bit codes k / 255, red, green and
  // blue, made by calculate_smooth before every float apply: the float
  // pixels of a frame converted from 8 bits take their results from here.
  alignas(64) float smooth_codes[3][256];
  // The same curves as four planes of bytes (byte b of every entry, the
  // lowest first) for the 512-bit byte permutes, and whether the three
  // curves are one, bit for bit (then only the first channel's is looked at).
  alignas(64) uint8_t code_planes[3][4][256];
  bool codes_alike = false;
};

// -- the window ---------------------------------------------------------------------------

class HistogramCanvas : public KT_SubWindow {
 public:
  HistogramCanvas(HistogramMain* plugin, HistogramWindow* gui, int x, int y, int w, int h);
  int button_press_event() override;
  int button_release_event() override;
  int cursor_motion_event() override;
  HistogramMain* plugin;
  HistogramWindow* gui;
};

// The output range bar under the canvas.
class HistogramSlider : public KT_SubWindow {
 public:
  HistogramSlider(HistogramMain* plugin, HistogramWindow* gui, int x, int y, int w, int h,
                  int is_input);
  ~HistogramSlider() override;
  int button_press_event() override;
  int button_release_event() override;
  int cursor_motion_event() override;
  void update();
  // -0.1 at the left edge, 1.1 at the right edge.
  int input_to_pixel(float input);

  HistogramMain* plugin;
  HistogramWindow* gui;
  int is_input;
  int operation = 0;
};

class HistogramMode : public KT_Radial {
 public:
  HistogramMode(HistogramMain* plugin, int x, int y, int value, const char* text);
  int handle_event() override;
  HistogramMain* plugin;
  int value;
};

class HistogramAuto : public KT_CheckBox {
 public:
  HistogramAuto(HistogramMain* plugin, int x, int y);
  int handle_event() override;
  HistogramMain* plugin;
};

class HistogramSplit : public KT_CheckBox {
 public:
  HistogramSplit(HistogramMain* plugin, int x, int y);
  int handle_event() override;
  HistogramMain* plugin;
};

class HistogramClear : public KT_GenericButton {
 public:
  HistogramClear(HistogramMain* plugin, int x, int y);
  int handle_event() override;
  HistogramMain* plugin;
};

class HistogramReset : public KT_GenericButton {
 public:
  HistogramReset(HistogramMain* plugin, int x, int y);
  ~HistogramReset() override;
  int handle_event() override;
  HistogramMain* plugin;
};

class HistogramSmoothMode : public KT_PopupMenu {
 public:
  HistogramSmoothMode(HistogramMain* plugin, int x, int y);
  int create_objects() override;
  int handle_event() override;
  static const char* to_text(int mode);
  static int from_text(const char* text);
  int get_mode();
  int set_mode(int mode);
  HistogramMain* plugin;
};

// A point's input (x) or output (y) level.
class HistogramInputText : public KT_TumbleTextBox {
 public:
  HistogramInputText(HistogramMain* plugin, HistogramWindow* gui, int x, int y, int do_x);
  int handle_event() override;
  void update();
  HistogramMain* plugin;
  HistogramWindow* gui;
  int do_x;
};

// A float of the configuration: an output level or the threshold.
class HistogramOutputText : public KT_TumbleTextBox {
 public:
  HistogramOutputText(HistogramMain* plugin, HistogramWindow* gui, int x, int y, float* output);
  int handle_event() override;
  void update(float* output);
  HistogramMain* plugin;
  HistogramWindow* gui;
  float* output;
};

class HistogramWindow : public PluginClientWindow {
 public:
  explicit HistogramWindow(HistogramMain* plugin);
  ~HistogramWindow() override;
  int create_objects() override;
  int keypress_event() override;

  void update(int do_input);
  void update_mode();
  void update_input();
  void update_output();
  void update_canvas();
  void draw_canvas_overlay();
  int delete_current_point();

  HistogramMain* plugin;
  HistogramMode *mode_v = nullptr, *mode_r = nullptr, *mode_g = nullptr, *mode_b = nullptr;
  HistogramClear* clear = nullptr;
  HistogramInputText *input_x = nullptr, *input_y = nullptr;
  HistogramOutputText *output_min = nullptr, *output_max = nullptr, *threshold = nullptr;
  HistogramCanvas* canvas = nullptr;
  HistogramSlider* output = nullptr;
  HistogramAuto* automatic = nullptr;
  HistogramSplit* split = nullptr;
  HistogramSmoothMode* smoothModeChoser = nullptr;
  int canvas_w = 0, canvas_h = 0;
  int title1_x = 0, title2_x = 0, title3_x = 0, title4_x = 0;
  // The output range markers: maximum, middle (its width only), minimum.
  KT_Pixmap *max_picon = nullptr, *mid_picon = nullptr, *min_picon = nullptr;
  // The curve of the shown channel, tabulated for drawing only.
  HistogramTables drawn;
  int drawn_bins = 0;
};
