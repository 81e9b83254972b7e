// Dot: the picture as a dot matrix.  Each 8 x 8 cell is sampled at one pixel
// whose luminance picks one of 32 grey discs, drawn on black with a black
// separating column and row.
#pragma once

#include "glimwerk.h"
#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginwindow.h"

#include <cstdint>

class DotServer;

class DotConfig {
 public:
  DotConfig();
  int dot_depth;  // 2^dot_depth disc sizes
  int dot_size;   // cell edge in pixels
};

class DotMain : public PluginVClient {
 public:
  explicit DotMain(PluginServer* server);
  ~DotMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  // Works on the output: a distinct input is copied there first (what no
  // cell covers shows the input) and is left as it was.
  int process_realtime(VFrame* input, VFrame* output) override;

  void reconfigure();
  void make_pattern();
  void init_sampxy_table();
  void make_cells();

  DotConfig config;
  DotServer* dot_server = nullptr;
  VFrame* input = nullptr;
  VFrame* output = nullptr;
  int dot_size = 0, dot_hsize = 0;
  int dots_width = 0, dots_height = 0;
  uint32_t* pattern = nullptr;
  // Every level's whole cell drawn once in the frame's model: level after
  // level, dot_size rows of dot_size pixels.  Drawing a cell copies its rows.
  unsigned char* cells = nullptr;
  int* sampx = nullptr;
  int* sampy = nullptr;
  int need_reconfigure = 1;
  Glimwerk* glimwerk = nullptr;
  // The frame the tables were made for.
  int made_w = -1, made_h = -1, made_model = -1;
};

class DotPackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
};

class DotClient : public LoadClient {
 public:
  explicit DotClient(DotServer* server);
  void process_package(LoadPackage* package) override;
  unsigned char RGBtoY(unsigned char* pixel, int color_model);
  void draw_dot(int xx, int yy, unsigned char luminance, unsigned char** output_rows,
                int color_model);
  DotMain* plugin;
};

class DotServer : public LoadServer {
 public:
  DotServer(DotMain* client, int total_clients, int total_packages);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  DotMain* plugin;
};

class DotWindow : public PluginClientWindow {
 public:
  explicit DotWindow(DotMain* client);
  int create_objects() override;
  DotMain* client;
};
