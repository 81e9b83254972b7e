// Ghost scan: what stands out bright in the picture is recoloured with a
// noisy formula mixed with half of a background picture, in horizontal bands
// of two variants that move 37 rows down from frame to frame; the rest shows
// the background picture, a copy of the current input.
#pragma once

#include "glimwerk.h"
#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginwindow.h"

class GhostscanServer;

class GhostscanConfig {
 public:
  GhostscanConfig();
  int threshold;
  // The background's refresh period in seconds; nothing steers by it.
  double bg_period;
};

class GhostscanMain : public PluginVClient {
 public:
  explicit GhostscanMain(PluginServer* server);
  ~GhostscanMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  // Works on the output, with the input's picture where it draws nothing
  // (a distinct output takes it row by row as the kernel goes); the input is
  // left as it was.
  int process_realtime(VFrame* input, VFrame* output) override;

  void reconfigure();
  void set_background();

  GhostscanConfig config;
  GhostscanServer* server = nullptr;
  VFrame* input = nullptr;
  VFrame* output = nullptr;
  int need_reconfigure = 1;
  Glimwerk* glimwerk = nullptr;
  int noise_table[256];
  // The model the object was made for.
  int made_model = -1;
  int frame_count = 0;
  // 0 keeps the kernel to the pixel-by-pixel form, 2 to at most the 256-bit
  // forms (for tests); 1 takes the widest the processor runs.
  int vector_paths = 1;
};

class GhostscanPackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
};

class GhostscanClient : public LoadClient {
 public:
  explicit GhostscanClient(GhostscanServer* server);
  void process_package(LoadPackage* package) override;
  GhostscanMain* plugin;
  // Where the 128-row band pattern starts, kept in 0 .. 127.
  int phase = 0;
};

class GhostscanServer : public LoadServer {
 public:
  GhostscanServer(GhostscanMain* client, int total_clients, int total_packages);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  GhostscanMain* plugin;
};

class GhostscanWindow : public PluginClientWindow {
 public:
  explicit GhostscanWindow(GhostscanMain* client);
  int create_objects() override;
  GhostscanMain* client;
};
