// Burn: the first frame becomes the background; the outlines of whatever
// departs from it catch fire, and the fire rises, flickers and fades from
// frame to frame, added onto the picture through a fire palette.
#pragma once

#include "glimwerk.h"
#include "loadbalance.h"
#include "pluginclient.h"

#include <vector>

class BurnServer;

// Two constants: the motion threshold (8-bit luminance scale) and the most
// fire a pixel loses per row as it rises.
class BurnConfig {
 public:
  BurnConfig();
  int threshold;
  int decay;
};

class BurnMain : public PluginVClient {
 public:
  explicit BurnMain(PluginServer* server);
  ~BurnMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  // Works on the output, every pixel of it from the input's picture (a
  // distinct input is read where it is); the input is left as it was.
  int process_realtime(VFrame* input, VFrame* output) override;

  void make_palette(int color_model);
  static void HSItoRGB(double hue, double saturation, double intensity, int* red, int* green,
                       int* blue, int color_model);

  BurnConfig config;
  BurnServer* burn_server = nullptr;
  int palette[3][256];
  unsigned char* fire_buffer = nullptr;
  int frame_count = 0;
  Glimwerk* glimwerk = nullptr;
  VFrame* input = nullptr;
  VFrame* output = nullptr;
  // The frame the effect draws into: the output.
  VFrame* frame = nullptr;
  // The frame whose picture it reads: the input, or the output where the
  // input was copied there first.
  VFrame* source = nullptr;
  // 0 keeps the drawing to the pixel-by-pixel form, 2 to at most the
  // 256-bit forms (for tests); 1 takes the widest the processor runs.
  int vector_paths = 1;
  // What the object and fire_buffer were made for; another size or model
  // starts over with that frame as the background.
  int made_w = -1, made_h = -1, made_model = -1;
};

class BurnPackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
};

class BurnClient : public LoadClient {
 public:
  BurnClient(BurnServer* server);
  void process_package(LoadPackage* package) override;
  // One rising pass over the fire of a band of n rows.
  void rise(unsigned char* fire, int w, int n, int decay);
  BurnMain* plugin;
  // The most fire of each column in rows 1 .. n - 1, per pass.
  std::vector<unsigned char> column_peak;
};

class BurnServer : public LoadServer {
 public:
  BurnServer(BurnMain* client, int total_clients, int total_packages);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  BurnMain* plugin;
};
