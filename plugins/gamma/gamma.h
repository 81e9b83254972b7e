// Gamma: a gamma curve on red, green and blue, scaled by a maximum input
// level that the user sets or that is found in every frame from the
// histogram.  The window plots the histogram with the curve over it.
#pragma once

#include "loadbalance.h"
#include "pixelmemo.h"
#include "pixelmemo512.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "subwindow.h"
#include "toolkit.h"

#include <cstdint>
#include <vector>

class GammaEngine;
class GammaWindow;

class GammaConfig {
 public:
  GammaConfig();
  void reset();
  void copy_from(GammaConfig& that);
  int equivalent(GammaConfig& that);
  void interpolate(GammaConfig& prev, GammaConfig& next, int64 prev_position, int64 next_position,
                   int64 current_position);

  float max;      // input level that the curve maps to about full scale
  float gamma;    // the exponent
  int automatic;  // find max in every frame
  int plot;       // show the histogram
};

// The curve: f(x) = k x (2x / S)^(gamma - 1) with S = max * gamma and
// k = 1 / S, 0 for x <= 0.  A scale of 0 gives the flat curve 0.
class GammaCurve {
 public:
  GammaCurve(float max, float gamma);
  float operator()(float x) const;
  float s, k, p;
};

class GammaMain : public PluginVClient {
 public:
  explicit GammaMain(PluginServer* server);
  ~GammaMain() override;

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

  // Sets config.max from the histogram of the frame.
  void calculate_max(VFrame* frame);
  // The open window of this client, or null.
  GammaWindow* get_window();

  GammaEngine* engine;
  VFrame* frame;
  GammaConfig config;
  // 0 keeps 8-bit YUV and float frames to the curve one pixel at a time
  // (the tests compare the sixteen-value forms with it); 2 to the forms of
  // processors without the 512-bit ones (8-bit YUV through a memo of its
  // results: with AVX2 the band's 512 KB one, the pixels it misses eight
  // at a time, else the portable one; float values that are 8-bit codes
  // through a table of the curve's results for them) wherever it runs.
  int use_vector = 1;
};

// What the results of 8-bit YUV pixels hang on: the curve's k, s and p.
struct GammaYuvMemoKey {
  float k, s, p;
};
// 2^16 buckets of two entries (512 KB): the colours of a band of many
// (grain around each), which in a memo of one entry a slot keep taking
// each other's, stay side by side.
using GammaYuvMemo = pixelmemo512::Kept<GammaYuvMemoKey, pixelmemo512::Pairs>;
// The portable memo of the same results, where neither the 512- nor the
// 256-bit forms run.
using GammaYuvBaseMemo = pixelmemo::Kept<GammaYuvMemoKey>;
// The same results for the 256-bit forms, in the layout of pixelmemo512's
// Pairs (2^16 buckets of two 32-bit entries, 512 KB, which a core's own
// cache holds where the portable memo's 2 MB go out to the shared one):
// made, every bucket filled with its pixel of tag 0, when a curve comes
// twice in a row, kept while it stays.
struct GammaYuvPairs {
  std::vector<uint32_t> entries;
  GammaYuvMemoKey made_for{}, last{};
  bool made = false, seen = false;
  void clear() {
    std::vector<uint32_t>().swap(entries);
    made = seen = false;
  }
};

class GammaPackage : public LoadPackage {
 public:
  GammaPackage();
  int row1, row2;
  // The results of the band's float values (memo) under the curve
  // memo_curve (k, s, p), made with the first float frame and cleared when
  // the curve changes, and of its 8-bit YUV pixels (yuv_memo), made once a
  // curve comes twice in a row; the memo of the other kind is let go.  Kept
  // by the band rather than by a worker (whichever worker takes the band),
  // so that the next frame finds the colours of the same rows.
  std::vector<uint64_t> memo;
  GammaYuvMemo yuv_memo;
  GammaYuvBaseMemo yuv_base_memo;
  GammaYuvPairs yuv_pairs;
  float memo_curve[3] = {0, 0, 0};
};

class GammaEngine : public LoadServer {
 public:
  enum { HISTOGRAM = 0, APPLY = 1 };
  explicit GammaEngine(GammaMain* plugin);
  // operation 0: histogram of data into accum; 1: the curve applied to data.
  void process_packages(int operation, VFrame* data);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;

  VFrame* data;
  int operation;
  GammaMain* plugin;
  int32_t accum[256];
  // The curve of the apply pass for the 8-bit RGB components, made once per
  // pass.
  uint8_t table8[256];
  // For float frames: the bytes of the curve values of the 256 levels
  // k / 255, byte b of each in level_planes[b], made once per pass where
  // level_planes_made says so.
  alignas(64) uint8_t level_planes[4][256];
  bool level_planes_made = false;
  // For 8-bit YUV frames under a curve that stays from one pass to the next:
  // the curve of red over every (Y, V) and of blue over every (Y, U), index
  // Y * 256 + chroma, made in the second pass with that curve and kept while
  // it stays.  yuv_tables says whether this pass uses them.
  std::vector<float> yuv_red, yuv_blue;
  bool yuv_tables = false;

 private:
  void keep_yuv_tables();
  bool have_yuv_tables = false;
  float tables_curve[3] = {0, 0, 0}, last_curve[3] = {0, 0, 0};
};

// The single-precision bracket of the curve's power that the 8-bit YUV form
// tries first: for each of n values q (n a multiple of 16) the ends
// low[i] <= powf(q[i], p) <= high[i] under the curve of max and gamma, p
// its exponent; a value the bracket does not take gets low = high = NaN.
// Returns 0 where the processor has no such form (tests).
int gamma_power_bracket(const float* q, int n, float max, float gamma, float* low, float* high);

// Entries of a band's results of float values met before: 2^15 (256 KB).
#define GAMMA_MEMO_BITS 15

class GammaUnit : public LoadClient {
 public:
  explicit GammaUnit(GammaMain* plugin);
  void process_package(LoadPackage* package) override;
  GammaMain* plugin;
  int32_t accum[256];
};

// -- the window ---------------------------------------------------------------

class MaxSlider : public KT_FSlider {
 public:
  MaxSlider(GammaMain* client, GammaWindow* window, int x, int y, int w);
  int handle_event() override;
  GammaMain* client;
  GammaWindow* window;
};

class MaxText : public KT_TextBox {
 public:
  MaxText(GammaMain* client, GammaWindow* window, int x, int y, int w);
  int handle_event() override;
  GammaMain* client;
  GammaWindow* window;
};

class GammaSlider : public KT_FSlider {
 public:
  GammaSlider(GammaMain* client, GammaWindow* window, int x, int y, int w);
  int handle_event() override;
  GammaMain* client;
  GammaWindow* window;
};

class GammaText : public KT_TextBox {
 public:
  GammaText(GammaMain* client, GammaWindow* window, int x, int y, int w);
  int handle_event() override;
  GammaMain* client;
  GammaWindow* window;
};

class GammaAuto : public KT_CheckBox {
 public:
  GammaAuto(GammaMain* client, int x, int y);
  int handle_event() override;
  GammaMain* client;
};

class GammaPlot : public KT_CheckBox {
 public:
  GammaPlot(GammaMain* client, int x, int y);
  int handle_event() override;
  GammaMain* client;
};

class GammaColorPicker : public KT_GenericButton {
 public:
  GammaColorPicker(GammaMain* client, GammaWindow* window, int x, int y);
  int handle_event() override;
  GammaMain* client;
  GammaWindow* window;
};

class GammaReset : public KT_GenericButton {
 public:
  GammaReset(GammaMain* client, GammaWindow* window, int x, int y);
  int handle_event() override;
  GammaMain* client;
  GammaWindow* window;
};

class GammaWindow : public PluginClientWindow {
 public:
  explicit GammaWindow(GammaMain* client);
  int create_objects() override;
  // Writes every widget from the configuration, then the plot.
  void update();
  // Draws the histogram of the client's engine and the curve into view.
  void update_histogram();

  KT_SubWindow* view = nullptr;
  GammaMain* client;
  MaxSlider* max_slider = nullptr;
  MaxText* max_text = nullptr;
  GammaSlider* gamma_slider = nullptr;
  GammaText* gamma_text = nullptr;
  GammaAuto* automatic = nullptr;
  GammaPlot* plot = nullptr;
  GammaReset* reset = nullptr;
};
