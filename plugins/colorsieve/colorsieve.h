// Color Sieve: selects the pixels of a frame by ranges of hue, saturation and
// value, adjusts the selected colours (curves, hue rotation, saturation,
// value, opacity, alpha) and collects histograms of the selection for its
// window.
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginwindow.h"

#include <condition_variable>
#include <mutex>
#include <vector>

class ColorsieveEngine;
class ColorsieveWindow;
class FileXML;

class ColorsieveConfig {
 public:
  ColorsieveConfig();
  void copy_from(ColorsieveConfig& that);
  // 1 when every field but mark is exactly equal (a NaN is never equal).
  int equivalent(ColorsieveConfig& that);
  void interpolate(ColorsieveConfig& prev, ColorsieveConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  int mark = 0;
  int op = 0;
  int active = 1;
  int use_mask = 0;
  int capture_mask = 1;
  int invert_selection = 0;
  int hue_active = 1;
  float hue_lo = 0.0f;
  float hue_hi = 360.0f;
  float hue_overlap = 36.0f;
  int saturation_active = 1;
  float saturation_lo = 0.0f;
  float saturation_hi = 100.0f;
  float saturation_overlap = 10.0f;
  int value_active = 1;
  float value_lo = 0.0f;
  float value_hi = 100.0f;
  float value_overlap = 10.0f;
  int fill_active = 0;
  int fill_erode = 0;
  float fill_lo = -2.0f;
  float fill_mid = 0.0f;
  float fill_hi = 2.0f;
  float fill_feather = 5.0f;
  int hue_adjust_active = 0;
  float hue_adjust = 0.0f;
  int saturation_adjust_active = 0;
  float saturation_adjust_lo = 0.0f;
  float saturation_adjust_gamma = 1.0f;
  float saturation_adjust_hi = 100.0f;
  int value_adjust_active = 0;
  float value_adjust_lo = 0.0f;
  float value_adjust_gamma = 1.0f;
  float value_adjust_hi = 100.0f;
  int red_adjust_active = 0;
  float red_adjust_lo = 0.0f;
  float red_adjust_gamma = 1.0f;
  float red_adjust_hi = 100.0f;
  int green_adjust_active = 0;
  float green_adjust_lo = 0.0f;
  float green_adjust_gamma = 1.0f;
  float green_adjust_hi = 100.0f;
  int blue_adjust_active = 0;
  float blue_adjust_lo = 0.0f;
  float blue_adjust_gamma = 1.0f;
  float blue_adjust_hi = 100.0f;
  int opacity_adjust_active = 0;
  float opacity_adjust = 100.0f;
  int alpha_adjust_active = 0;
  float alpha_adjust = 100.0f;
};

// Sizes of the histogram set: 1536 bins and two wrap bins; colour sums of 768
// bins and one wrap bin.
enum { COLORSIEVE_BINS = 1538, COLORSIEVE_COLOR_BINS = 769 };

// The histograms of one frame: red, green, blue, saturation and value cover
// -1 .. 2 at 512 bins per unit, hue 0 .. 6 sixths of a turn at 256 per sixth.
struct ColorsieveHistograms {
  void clear();
  // Adds bins 0..1536 of the histograms, 0..768 of the colour sums and the
  // two totals.
  void add(const ColorsieveHistograms& that);

  float red_histogram[COLORSIEVE_BINS];
  float green_histogram[COLORSIEVE_BINS];
  float blue_histogram[COLORSIEVE_BINS];
  float hue_histogram[COLORSIEVE_BINS];
  float selection_total;
  float hue_weight_total;
  float saturation_histogram[COLORSIEVE_BINS];
  float value_histogram[COLORSIEVE_BINS];
  float hue_red[COLORSIEVE_COLOR_BINS], hue_green[COLORSIEVE_COLOR_BINS],
      hue_blue[COLORSIEVE_COLOR_BINS];
  float saturation_red[COLORSIEVE_COLOR_BINS], saturation_green[COLORSIEVE_COLOR_BINS],
      saturation_blue[COLORSIEVE_COLOR_BINS];
  float value_red[COLORSIEVE_COLOR_BINS], value_green[COLORSIEVE_COLOR_BINS],
      value_blue[COLORSIEVE_COLOR_BINS];
};

// Sizes of the lookup tables: selection over 0..1 with one interpolation
// partner past the end; adjustment over 0..4 in steps of 1/1024, then the
// slope used below 0.
enum {
  COLORSIEVE_SELECT_SIZE = 1026,
  COLORSIEVE_ADJUST_SIZE = 4098,
  COLORSIEVE_PATTERN_SIZE = 60,
  // The feather passes a frame takes at most, whatever the keyframe says.
  COLORSIEVE_FEATHER_MAX = 1000,
};

// Table readers.  sel_lookup clamps x to 0..1; adj_lookup takes x below 0
// along the slope and above 4 as the entry at 4.  An x that is no number
// reads entry 0.
float sel_lookup(float x, const float* table);
float adj_lookup(float x, const float* table, float slope);
// Fills pattern with the unit steps of a disc of radius r ('H'/'V' growing
// for r > 0, 'h'/'v' shrinking otherwise); returns the length, at most 60.
int select_setup(char* pattern, int r);

// Hue (sixths of a turn, 0..6), saturation and value of one pixel as the
// selection sees them: grey has hue 4, saturation is damped towards dark
// colours.  Nothing is clamped.
void colorsieve_hsv(float r, float g, float b, float& h, float& s, float& v);

// The selection fill.  One horizontal pass over a row: src becomes the
// maximum (grow) or minimum (shrink) of each pixel and its neighbours, dst
// the larger (smaller) of itself and that.  Nothing for widths below 2.
void select_grow_h(float* src, float* dst, int width);
void select_shrink_h(float* src, float* dst, int width);
// Applies one pattern of 'H', 'h', 'V', 'v' steps: with length 0 returns
// src untouched; otherwise copies src to dst, runs the steps (src takes the
// horizontal ones, dst their union with the vertical ones) and returns dst.
// With an engine every package of it must make the same call at the same
// point (each step ends at the barrier) after prepare_fill.  use_vector 0
// takes the per-value forms only (the others give the same values).
float* fill_one(float* src, float* dst, int width, int height, ColorsieveEngine* engine,
                const char* pattern, int length, int use_vector = 1);
// The feather passes of a fill_feather setting: its whole part, held to
// 0..COLORSIEVE_FEATHER_MAX (no number: 0).
int colorsieve_feather_passes(float feather);

class ColorsieveMain : public PluginVClient {
 public:
  explicit ColorsieveMain(PluginServer* server);
  ~ColorsieveMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  void render_gui(void* data) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;

  // The mark lives only in the first keyframe, in a tag of its own.
  void output_nonauto(FileXML* xml);
  void save_nonauto();
  void load_nonauto();

  // Rebuilds the tables and patterns whose fields changed; with
  // with_adjustments 0 the adjustment tables are left for a later call with 1.
  void update_lookups(int with_adjustments);
  // Grows and shrinks the selection plane by the three fill patterns, then
  // feathers it; scratch is the second plane.  Returns the plane that holds
  // the result (selection itself when every pattern is empty).  With an
  // engine every package calls it at the same point (see fill_one).
  float* fill_selection(float* selection, float* scratch, int width, int height,
                        ColorsieveEngine* engine);
  float hue_select_alpha(float hue);
  float sat_select_alpha(float s);
  float val_select_alpha(float v);

  ColorsieveWindow* get_window();

  ColorsieveConfig config;
  VFrame* frame = nullptr;
  ColorsieveEngine* engine = nullptr;
  int frame_count = 0;
  int last_color_model = -1;
  // 0 makes the engine take the per-pixel forms only, for comparing them
  // with the sixteen-pixel ones.
  int use_vector = 1;
  // 0 makes the engine work through every pixel also where the settings
  // provably give the frame back as it was read (the tests compare).
  int skip_unchanged = 1;
  float hue_select_table[COLORSIEVE_SELECT_SIZE];
  float saturation_select_table[COLORSIEVE_SELECT_SIZE];
  float value_select_table[COLORSIEVE_SELECT_SIZE];
  float saturation_adjust_table[COLORSIEVE_ADJUST_SIZE + 1];
  float value_adjust_table[COLORSIEVE_ADJUST_SIZE + 1];
  float red_adjust_table[COLORSIEVE_ADJUST_SIZE + 1];
  float green_adjust_table[COLORSIEVE_ADJUST_SIZE + 1];
  float blue_adjust_table[COLORSIEVE_ADJUST_SIZE + 1];
  // The set the engine fills during a frame.
  ColorsieveHistograms histograms;
  int fill_pattern_length[3] = {0, 0, 0};
  char fill_pattern[3][COLORSIEVE_PATTERN_SIZE];
  ColorsieveConfig lookup_config;
  ColorsieveConfig sent_config;

  // The hand-over to the window: after each frame the set, the frame's size
  // and model are copied here under shown_lock; render_gui reads only these.
  std::mutex shown_lock;
  ColorsieveHistograms shown;
  int shown_w = 0, shown_h = 0, shown_model = -1;

 private:
  // The adjustment fields the adjustment tables were built from: a call
  // with 0 never marks them current.
  ColorsieveConfig adjust_config;
  std::mutex lookup_lock;
};

class ColorsievePackage : public LoadPackage {
 public:
  explicit ColorsievePackage(ColorsieveEngine* engine);
  ColorsieveEngine* engine;
  ColorsieveHistograms histograms;
  // The package's copy of the pixels of its current band of rows, and of
  // their selection while shaping; kept from frame to frame, grown when a
  // larger band comes.
  std::vector<unsigned char> band;
  std::vector<float> selection;
};

class ColorsieveUnit : public LoadClient {
 public:
  ColorsieveUnit(ColorsieveEngine* engine, ColorsieveMain* client);
  void process_package(LoadPackage* package) override;
  ColorsieveEngine* engine;
  ColorsieveMain* client;
};

class ColorsieveEngine : public LoadServer {
 public:
  ColorsieveEngine(ColorsieveMain* client, int total_clients, int total_packages);
  ~ColorsieveEngine() override;

  void process_packages(VFrame* frame);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;

  // The phase barrier: the first package to reach a phase sets it up; tasks
  // come out as tasks - 1 .. 0, then -1 once every package has finished.
  void set_task(int tasks, const char* name);
  // One row buffer of width floats per package for the threaded fill; kept
  // from frame to frame, grown when a wider frame comes.  Call before the
  // packages run.
  void prepare_fill(int width);
  // Frames for which the two fill planes were made.
  int plane_frames = 0;
  float* fill_row(int t) { return fill_rows.data() + (size_t)t * fill_row_width; }
  int next_task();
  void wait_task();

  ColorsieveMain* client;
  VFrame* frame = nullptr;
  float* selection_plane = nullptr;
  float* fill_scratch = nullptr;
  std::mutex copy_lock;
  std::mutex task_lock;
  std::condition_variable task_done;
  int task_armed = 0;
  int task_generation = 0;
  int tasks_left = 0;
  int tasks_waiting = 0;
  // Read once per frame: whether the client's window is open.
  int window_open = 0;

 private:
  void finish_phase(std::unique_lock<std::mutex>& lock);
  std::vector<float> fill_rows;
  int fill_row_width = 0;
  void post_process();
};

#include "colorsievewindow.h"
