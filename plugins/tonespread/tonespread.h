// Tone spreading: the tones of each frame are spread by its histogram.  The
// sum of the three colour components is counted, the counts become a
// cumulative distribution, a straight line is fitted to its middle, and
// every colour channel goes through one table made from a blend of the two,
// weighed against the identity by the gain.
#pragma once

#include "bytetables.h"
#include "countblocks.h"
#include "loadbalance.h"
#include "pixelmemo.h"
#include "pixelmemo256.h"
#include "pixelmemo512.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "subwindow.h"
#include "toolkit.h"

#include <cstdint>
#include <vector>

class TonespreadEngine;
class TonespreadWindow;

class TonespreadConfig {
 public:
  TonespreadConfig();
  void copy_from(TonespreadConfig& that);
  // Always 1: a keyframe never counts as a change.
  int equivalent(TonespreadConfig& that);
  // The previous keyframe's values.
  void interpolate(TonespreadConfig& prev, TonespreadConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  int split;
  int plot;
  float blend;
  float gain;
};

class TonespreadMain : public PluginVClient {
 public:
  explicit TonespreadMain(PluginServer* server);
  ~TonespreadMain() override;

  const char* plugin_title() override;
  int is_realtime() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  void update_gui() override;
  void render_gui(void* data) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;

  TonespreadWindow* get_window();
  // The distribution, the fitted line and the table from hist (steps 5 to
  // 10 of a frame), the distribution and the table made by the pool after
  // the counts were added up by it.
  void calculate_table();
  // The distribution of bins from .. to - 1, after a running sum of sum
  // (for the pool).
  void distribute(int from, int to, int64 sum);
  // Entries from .. to - 1 of the table, from the distribution and the line
  // (for the pool).
  void tabulate(int from, int to);

  TonespreadConfig config;
  int w, h;
  VFrame* input = nullptr;
  VFrame* output = nullptr;
  TonespreadEngine* engine = nullptr;
  int hist_size = 0;
  int* hist = nullptr;
  float* cdf = nullptr;
  int lut_size = 0;
  int* lut = nullptr;
  int total = 0;
  double slope = 0, intercept = 0;
  // The table's entries over 65535 for float frames (the vector form).
  std::vector<float> quotients;
  // 0 keeps the frame call to its per-pixel forms (tests compare the two),
  // 2 to the forms that run without AVX-512 (so that those are tested on
  // processors that have it too), 1 takes the widest the processor runs.
  int vector_paths = 1;
  // The table for R, G and B of 8-bit YUV frames, by pairs of components,
  // made from the table kept in kept_lut (at words_for): while the table
  // stays the same from frame to frame, neither these nor the bands' memos
  // are made again.
  Yuv8WordTables word_tables;
  // Raised whenever the table of an 8-bit YUV frame differs from kept_lut
  // (the one the tables of pairs were made from), for the memos.
  uint64_t table_serial = 0;
  std::vector<int> kept_lut;
  const int* words_for = nullptr;

 private:
  // Sizes of the arrays allocated (hist and cdf by hist_size, lut by
  // lut_size).
  int hist_allocated = 0, lut_allocated = 0;
};

// What a band's memo of 8-bit YUV results holds them for: the table's
// serial (TonespreadMain::table_serial).
struct TonespreadMemoKey {
  uint64_t serial;
};

class TonespreadPackage : public LoadPackage {
 public:
  TonespreadPackage();
  int start, end;
  // The sum of the stretch's bins and the running sum before it, for the
  // distribution.
  int64 sum = 0, before = 0;
  // The 8-bit YUV results of the pixels of this band of rows met before
  // (pixelmemo512), for as long as the table stays the same: made on the
  // second frame of one table, whichever client takes the band.
  pixelmemo512::Kept<TonespreadMemoKey> memo;
  // The same where the 512-bit forms do not run: with AVX2 pixelmemo256's
  // 256 KB filled one, which stays in a core's second-level cache, else
  // pixelmemo's.
  pixelmemo256::Kept<TonespreadMemoKey> memo256;
  pixelmemo::Kept<TonespreadMemoKey> base_memo;
};

class TonespreadUnit : public LoadClient {
 public:
  TonespreadUnit(TonespreadEngine* server, TonespreadMain* plugin);
  ~TonespreadUnit() override;
  void process_package(LoadPackage* package) override;
  TonespreadMain* plugin;
  TonespreadEngine* server;
  int valid;
  int size;
  int* hist;
  // The blocks of hist this client counted into since it was last emptied
  // (the rest is empty), so that emptying it and adding the clients' counts up
  // touch those alone.
  CountBlocks blocks;
};

class TonespreadEngine : public LoadServer {
 public:
  TonespreadEngine(TonespreadMain* plugin, int total_clients, int total_packages);
  // operation 0 counts the frame, 1 applies the table, 2 adds the clients'
  // counts into the plug-in's, 3 makes the distribution, 4 the table, 5
  // the tables of pairs for 8-bit YUV.
  void process_packages(int operation, VFrame* data);
  // Bins from .. to - 1 of the clients' counts of the last counting pass
  // added up into the plug-in's (operation 2 for a stretch, or the caller
  // for all of them).
  void add_counts(int from, int to);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;

  TonespreadMain* plugin;
  int operation = 0;
  VFrame* data = nullptr;
};

// -- the window -------------------------------------------------------------------------------

class TonespreadCanvas : public KT_SubWindow {
 public:
  TonespreadCanvas(TonespreadMain* plugin, int x, int y, int w, int h);
  // Draws what the render-side instance data analysed last.
  void update(TonespreadMain* data);
  void draw_bins(TonespreadMain* data);
  void draw_wts(TonespreadMain* data);
  void draw_reg(TonespreadMain* data);
  void draw_lut(TonespreadMain* data);
  TonespreadMain* plugin;
};

class TonespreadSplit : public KT_CheckBox {
 public:
  TonespreadSplit(TonespreadMain* plugin, int x, int y);
  int handle_event() override;
  TonespreadMain* plugin;
};

class TonespreadPlot : public KT_CheckBox {
 public:
  TonespreadPlot(TonespreadMain* plugin, int x, int y);
  int handle_event() override;
  TonespreadMain* plugin;
};

class TonespreadBlend : public KT_FSlider {
 public:
  TonespreadBlend(TonespreadMain* plugin, int x, int y);
  int handle_event() override;
  TonespreadMain* plugin;
};

class TonespreadGain : public KT_FSlider {
 public:
  TonespreadGain(TonespreadMain* plugin, int x, int y);
  int handle_event() override;
  TonespreadMain* plugin;
};

class TonespreadWindow : public PluginClientWindow {
 public:
  explicit TonespreadWindow(TonespreadMain* plugin);
  int create_objects() override;
  // Nothing: the controls are never refreshed from keyframes.
  void update();

  TonespreadMain* plugin;
  TonespreadCanvas* canvas = nullptr;
  TonespreadSplit* split = nullptr;
  TonespreadPlot* plot = nullptr;
  TonespreadBlend* blend = nullptr;
  TonespreadGain* gain = nullptr;
};
