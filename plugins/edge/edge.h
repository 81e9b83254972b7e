// Edge: a grey picture of the frame's edges from the differences inside each
// 2 x 2 square of pixels, on the host's worker pool.
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginparams.h"
#include "pluginwindow.h"
#include "toolkit.h"

class EdgeEngine;
class EdgeWindow;
class VFrame;

class EdgeConfig {
 public:
  EdgeConfig();
  // Holds amount to 0..10.
  void limits();
  void copy_from(EdgeConfig& that);
  int equivalent(EdgeConfig& that);
  // Between two keyframes the next one's amount holds.
  void interpolate(EdgeConfig& prev, EdgeConfig& next, int64 prev_position, int64 next_position,
                   int64 current_position);

  int amount;
};

class Edge : public PluginVClient {
 public:
  explicit Edge(PluginServer* server);
  ~Edge() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int describe_params(PluginParamSet& set) override;
  int set_param(const std::string& name, const std::string& value, std::string& error) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;

  // Writes the open window's slider from the configuration (no lock).
  void refresh_legacy_gui();

  EdgeConfig config;
  EdgeEngine* engine = nullptr;
  VFrame* input = nullptr;
  // Row i: the row below band i of the pass as read (one row per package),
  // for the band's last row once the next band has written over it.
  VFrame* temp = nullptr;
  int w = 0, h = 0, color_model = 0, bpp = 0;
};

class EdgePackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
};

class EdgeUnit : public LoadClient {
 public:
  explicit EdgeUnit(EdgeEngine* server);
  void process_package(LoadPackage* package) override;
  EdgeEngine* server;
};

class EdgeEngine : public LoadServer {
 public:
  EdgeEngine(Edge* plugin, int total_clients, int total_packages);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  Edge* plugin;
};

// Writes the edges of rows row1 .. row2 - 1 of input into output (same size
// and model, or input itself: each row is read before it is written), with
// the last column as an edge of 0; the models outside the operator's table
// are not written.  `below`, when given, stands for row row2 of input (the
// row below the last, as it was before the row was written).
void edge_rows(const VFrame* input, VFrame* output, int row1, int row2, int amount,
               const unsigned char* below = nullptr);
// The same for the last row, which has no row below it.
void edge_last_row(const VFrame* input, VFrame* output);
// Whether the operator handles the model.
int edge_handles(int color_model);
// 1 (the default): sixteen pixels a step with AVX-512 where the processor
// has it, else eight a step with AVX2 (sixteen of 3-byte pixels); 2 keeps to
// the AVX2 steps, 0 to the pixel-by-pixel form (tests).
extern int edge_vector_rows;

const char* edge_gettext(const char* text);
PluginParamSet edge_describe(double amount, plugin_translator_t translate);

class EdgeAmount : public KT_ISlider {
 public:
  EdgeAmount(EdgeWindow* window, int x, int y, int w);
  int handle_event() override;
  EdgeWindow* window;
};

class EdgeWindow : public PluginClientWindow {
 public:
  explicit EdgeWindow(Edge* plugin);
  ~EdgeWindow() override;
  int create_objects() override;

  Edge* plugin;
  EdgeAmount* amount = nullptr;
};
