// Levels: per channel an input range, a gamma and an output range, with a
// fourth "value" channel applied on top of red, green and blue.  The render
// side counts histograms of the frames (optionally summed over frames) and
// may set the colour input levels automatically from them; the window draws
// the histogram of one channel with its transfer curve and markers.
#pragma once

#include "bytetables.h"
#include "countblocks.h"
#include "loadbalance.h"
#include "mailbox.h"
#include "pixelmemo.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "subwindow.h"
#include "toolkit.h"

#include <QPointer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class HistogramEngine;
class HistogramWindow;
class HistogramLevelsPanel;
class QWidget;

enum {
  HISTOGRAM_RED = 0,
  HISTOGRAM_GREEN = 1,
  HISTOGRAM_BLUE = 2,
  HISTOGRAM_VALUE = 3,
  HISTOGRAM_MODES = 4,
  // -0.1 .. 1.1 on the 16-bit scale: a 16-bit value v counts into bin v + 6553.
  HISTOGRAM_SLOTS = 78643,
  HISTOGRAM_SLOTS_OFFSET = 6553,
  HISTOGRAM_TABLE = 65536,
};
#define HISTOGRAM_MIN_INPUT -0.1
#define HISTOGRAM_MAX_INPUT 1.1
#define HISTOGRAM_RANGE (HISTOGRAM_MAX_INPUT - HISTOGRAM_MIN_INPUT)

class HistogramConfig {
 public:
  HistogramConfig();
  // Levels of every channel and log_slider; with all also automatic and
  // threshold.  plot, sum_frames and split are kept.
  void reset(int all);
  // The input levels of red, green and blue, and of the value channel
  // unless keep_value.
  void reset_points(int keep_value);
  void boundaries();
  int equivalent(HistogramConfig& that);
  void copy_from(HistogramConfig& that);
  void interpolate(HistogramConfig& prev, HistogramConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  float low_input[HISTOGRAM_MODES];
  float high_input[HISTOGRAM_MODES];
  float gamma[HISTOGRAM_MODES];
  float low_output[HISTOGRAM_MODES];
  float high_output[HISTOGRAM_MODES];
  int automatic;
  float threshold;
  int plot;
  int sum_frames;
  int split;
  float log_slider;
};

// One hand-off of the render side's histograms to the native panel.
struct HistogramLevelsAnalysis {
  // Red, green, blue and value: HISTOGRAM_SLOTS bin counts each.
  std::vector<int64_t> histograms[HISTOGRAM_MODES];
  // The render side's input levels when the histograms were sent (with
  // automatic levels those of the frame).
  float input_low[HISTOGRAM_MODES] = {0, 0, 0, 0};
  float input_high[HISTOGRAM_MODES] = {0, 0, 0, 0};
};

// Shared by the client and every delivery queued to the GUI thread: at most
// one delivery is on its way, and it takes the newest analysis posted.
using HistogramLevelsMailbox = pk::Mailbox<HistogramLevelsAnalysis>;

class HistogramMain : public PluginVClient {
 public:
  explicit HistogramMain(PluginServer* server);
  ~HistogramMain() override;

  const char* plugin_title() override;
  int is_realtime() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  void update_gui() override;
  void render_gui(void* data) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;
  int handle_opengl() override;
  int has_native_panel() override;
  QWidget* create_native_panel(QWidget* parent) override;
  void refresh_native_panel() override;
  // The panel follows the playhead: at once on the GUI thread, else through a
  // call queued onto it.
  void update_panel_from_playhead();
  // Hands render_side's histograms and input levels to the panel (any
  // thread; render_side must not change during the call).
  void post_panel_analysis(HistogramMain* render_side);
  // A client that goes before its panel takes the panel with it, so that
  // nothing in the panel reaches the deleted client.
  void drop_native_panel();

  // The transfer function of a channel; use_value applies the value
  // channel's whole transfer before the channel's output range.
  float calculate_level(float input, int channel, int use_value);
  void tabulate_curve(int** tables, int channel, int use_value, int count);
  // Channels 0..2; a negative count: 256 for 8-bit RGB(A) input, else 65536.
  void tabulate_curve(int** tables, int use_value, int count);
  // With apply, the tables (lookup) are applied to the frame in the same
  // pass, once each row is counted.
  void calculate_histogram(VFrame* frame, int do_value, int apply = 0);
  void calculate_automatic(VFrame* frame);
  int calculate_use_opengl();
  HistogramWindow* get_window();

  HistogramConfig config;
  HistogramEngine* engine = nullptr;
  VFrame* input = nullptr;
  VFrame* output = nullptr;
  int config_changed = 1;
  int* lookup[HISTOGRAM_MODES];
  // Counts the writes of lookup's tables; the tables by pairs of 8-bit
  // YUV's components are made again when it differs from theirs.
  int lookup_serial = 0, yuv8_words_serial = -1;
  Yuv8WordTables yuv8_words;
  int lookup_size = 0;  // entries of lookup last tabulated, 0 before the first
  // The configurations the tables were last made from.
  HistogramConfig lookup_config, preview_config;
  int preview_made = 0;
  // 0 keeps the frame call to its per-pixel forms (tests compare the two),
  // 2 to the forms that run without AVX-512 (so that those are tested on
  // processors that have it too), 1 takes the widest the processor runs.
  int vector_paths = 1;
  // The float levels of red, green and blue (calculate_level with the
  // value channel) of the 256 8-bit codes k / 255, for float frames
  // converted from 8 bits; made before the levels of a float frame from
  // code_levels_config.
  float code_levels[3][256];
  HistogramConfig code_levels_config;
  int code_levels_made = 0;
  // Whether the three rows of code_levels are one table, bit for bit (the
  // colour channels alike, as when only the value channel is set); then
  // code_planes holds byte b of each of its floats in row b.
  int code_levels_same = 0;
  uint8_t code_planes[4][256];
  int* preview_lookup[HISTOGRAM_MODES];
  // The preview levels of 8-bit YUV in 16 bits: red by V * 256 + Y, green
  // by its level, blue by U * 256 + Y; made from preview_lookup before a
  // count of such a frame when preview_serial (the writes of
  // preview_lookup's tables) differs from theirs; ready when every level
  // was 0 .. 65535.
  std::vector<uint16_t> yuv8_preview;
  int yuv8_preview_ready = 0;
  // Whether the three preview tables are one table that never falls.
  int yuv8_preview_rising = 0;
  int preview_serial = 0, yuv8_preview_serial = -1;
  void prepare_yuv8_preview();
  int64_t* accum[HISTOGRAM_MODES];
  int64 next_position = -1;
  int sum_this_frame = 0;
  int frames_summed = 1;
  // Window settings kept in the keyframes but read only from the defaults.
  int w = 440, h = 500;
  int parade = 0;
  int mode = HISTOGRAM_VALUE;
  // The native panel (owned by the host; null once Qt destroyed it) and the
  // mailbox of its analyses.
  QPointer<HistogramLevelsPanel> panel;
  std::shared_ptr<HistogramLevelsMailbox> mailbox = std::make_shared<HistogramLevelsMailbox>();

 private:
  void make_engine(VFrame* frame);
};

class HistogramPackage : public LoadPackage {
 public:
  HistogramPackage();
  ~HistogramPackage() override;
  int start, end;
};

// What a client's memo of 8-bit YUV levels holds them for: the serial of
// the levels' tables (HistogramMain::lookup_serial).
struct HistogramMemoKey {
  int serial;
};

class HistogramUnit : public LoadClient {
 public:
  HistogramUnit(HistogramEngine* server, HistogramMain* plugin);
  ~HistogramUnit() override;
  void process_package(LoadPackage* package) override;
  HistogramEngine* server;
  HistogramMain* plugin;
  int64_t* accum[HISTOGRAM_MODES];
  // The blocks of each of accum's histograms counted into since it was last
  // emptied: the rest is empty.
  CountBlocks blocks[HISTOGRAM_MODES];
  // Whether the counts hold this frame's (set at the client's first package).
  int counted = 0;
  // 8-bit YUV's counts in 32 bits before they are added to accum, and
  // 8-bit RGB's and float 8-bit codes' counts of pairs of components;
  // empty between counts.
  std::vector<uint32_t> pair_counts;
  // The 8-bit YUV levels of the pixels this client met before, where the
  // 512-bit forms do not run (pixelmemo), for as long as the tables stay.
  pixelmemo::Kept<HistogramMemoKey> memo;
  // With AVX2 where the 512-bit forms do not run, 8-bit YUV counted and
  // levelled in one lookup a pixel: 2^16 entries, each the levels of one
  // pixel and the count of that pixel since the counts were last taken
  // (histogram.cpp, yuv8_memo_row).  Made on the second frame in a row of
  // one set of tables (level_memo_serial, the lookup_serial it holds;
  // level_memo_seen, the last one met), kept while they stay.
  std::vector<uint64_t> level_memo;
  int level_memo_serial = -1, level_memo_seen = -1;
  // The places in pair_counts of the pixel of each of level_memo's slots
  // (histogram.cpp, Yuv8Tally), 0 where not known yet, for the memo of
  // level_places_memo and the preview levels and value of level_places_key.
  std::vector<uint64_t> level_places;
  int level_places_memo = -1, level_places_key = -1;
};

class HistogramEngine : public LoadServer {
 public:
  HistogramEngine(HistogramMain* plugin, int total_clients, int total_packages);
  ~HistogramEngine() override;
  // operation 0 counts the frame's histograms, 1 applies the tables, 2
  // adds the clients' counts into the plug-in's, 3 counts and applies in
  // one pass (each stretch of rows counted before the levels change it).
  void process_packages(int operation, VFrame* data, int do_value);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;

  HistogramMain* plugin;
  int total_size = 0;
  int operation = 0;
  VFrame* data = nullptr;
  int do_value = 0;
  // Counting and levelling, the clients take the rows of package i's band
  // share_rows at a time from next_row[i] (set by init_packages to the
  // band's start), their own band's first.
  std::vector<std::atomic<int>> next_row;
  int share_rows = 1;
};

// -- the window ---------------------------------------------------------------------------

class HistogramCanvas : public KT_SubWindow {
 public:
  HistogramCanvas(HistogramMain* plugin, HistogramWindow* gui, int x, int y, int w, int h);
  ~HistogramCanvas() override;
  int button_press_event() override;
  HistogramMain* plugin;
  HistogramWindow* gui;
};

// The gradient bar under the canvas.
class HistogramSlider : public KT_SubWindow {
 public:
  HistogramSlider(HistogramMain* plugin, HistogramWindow* gui, int x, int y, int w, int h,
                  int is_input);
  ~HistogramSlider() override;
  void update();
  // -0.1 at the left edge, 1.1 at the right edge.
  int input_to_pixel(float input);

  HistogramMain* plugin;
  HistogramWindow* gui;
  int is_input;
  int operation = 0;
};

enum { CARROT_LOW_INPUT, CARROT_GAMMA, CARROT_HIGH_INPUT, CARROT_LOW_OUTPUT, CARROT_HIGH_OUTPUT,
       CARROT_THRESHOLD };

class HistogramCarrot : public KT_Toggle {
 public:
  HistogramCarrot(HistogramMain* plugin, HistogramWindow* gui, int which, int x, int y);
  ~HistogramCarrot() override;
  // The configuration value of the mode channel that the marker stands for.
  float* get_value();
  void update();
  int button_press_event() override;
  int cursor_motion_event() override;
  int button_release_event() override;

  HistogramMain* plugin;
  HistogramWindow* gui;
  int which;
  int dragging = 0;
  int start_x = 0, start_cursor_x = 0, start_cursor_y = 0;
};

class HistogramText : public KT_TumbleTextBox {
 public:
  HistogramText(HistogramMain* plugin, HistogramWindow* gui, int which, int x, int y);
  ~HistogramText() override;
  float* get_value();
  int handle_event() override;
  HistogramMain* plugin;
  HistogramWindow* gui;
  int which;
};

class HistogramMode : public KT_Radial {
 public:
  HistogramMode(HistogramMain* plugin, HistogramWindow* gui, int x, int y, int value,
                const char* text);
  ~HistogramMode() override;
  int handle_event() override;
  HistogramMain* plugin;
  HistogramWindow* gui;
  int value;
};

class HistogramParade : public KT_Toggle {
 public:
  HistogramParade(HistogramMain* plugin, HistogramWindow* gui, int x, int y, int value);
  ~HistogramParade() override;
  int handle_event() override;
  HistogramMain* plugin;
  HistogramWindow* gui;
  int value;
};

class HistogramLogSlider : public KT_FSlider {
 public:
  HistogramLogSlider(HistogramMain* plugin, int x, int y);
  ~HistogramLogSlider() override;
  int handle_event() override;
  HistogramMain* plugin;
};

// The four switches: which field of the configuration they set.
class HistogramSwitch : public KT_CheckBox {
 public:
  HistogramSwitch(HistogramMain* plugin, int x, int y, int* field, const char* text);
  ~HistogramSwitch() override;
  int handle_event() override;
  HistogramMain* plugin;
  int* field;
};
class HistogramAuto : public HistogramSwitch {
 public:
  HistogramAuto(HistogramMain* plugin, int x, int y);
};
class HistogramPlot : public HistogramSwitch {
 public:
  HistogramPlot(HistogramMain* plugin, int x, int y);
};
class HistogramSumFrames : public HistogramSwitch {
 public:
  HistogramSumFrames(HistogramMain* plugin, int x, int y);
};
class HistogramSplit : public HistogramSwitch {
 public:
  HistogramSplit(HistogramMain* plugin, int x, int y);
};

class HistogramReset : public KT_GenericButton {
 public:
  HistogramReset(HistogramMain* plugin, int x, int y);
  ~HistogramReset() override;
  int handle_event() override;
  HistogramMain* plugin;
};

class HistogramWindow : public PluginClientWindow {
 public:
  explicit HistogramWindow(HistogramMain* plugin);
  ~HistogramWindow() override;
  int create_objects() override;
  int resize_event(int w, int h) override;
  int keypress_event() override;

  void update(int do_canvas, int do_markers, int do_texts, int do_toggles);
  void update_canvas();
  void draw_canvas_mode(int channel, int color, int y, int height);
  // Shows the canvas and the gradient bar.
  void flash_all();

  HistogramMain* plugin;
  HistogramMode *mode_v = nullptr, *mode_r = nullptr, *mode_g = nullptr, *mode_b = nullptr;
  HistogramParade *parade_on = nullptr, *parade_off = nullptr;
  KT_Title *title_low = nullptr, *title_high = nullptr;
  HistogramCanvas* canvas = nullptr;
  HistogramCarrot* carrots[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  HistogramText* texts[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  HistogramSlider* output = nullptr;
  HistogramLogSlider* log_slider = nullptr;
  KT_Title *title_linear = nullptr, *title_log = nullptr, *title_threshold = nullptr;
  KT_Bar* bar = nullptr;
  HistogramAuto* automatic = nullptr;
  HistogramPlot* plot = nullptr;
  HistogramSumFrames* sum_frames = nullptr;
  HistogramSplit* split = nullptr;
  HistogramReset* reset = nullptr;
  int canvas_w = 0, canvas_h = 0;
  float* active_value = nullptr;

 private:
  std::vector<int64_t> column_counts;  // largest bin per canvas column
};
