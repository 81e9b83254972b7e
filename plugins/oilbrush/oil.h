// Oil painting: every pixel takes the most frequent value of a square window
// around it, per channel or, in the intensity mode, the whole pixel whose
// intensity is most frequent.
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginparams.h"
#include "pluginwindow.h"
#include "toolkit.h"

#include <cstdint>
#include <string>
#include <vector>

class OilServer;
class OilWindow;

class OilConfig {
 public:
  OilConfig();
  void reset();
  void copy_from(OilConfig& that);
  int equivalent(OilConfig& that);
  // The radius linearly, the switch from the earlier keyframe.
  void interpolate(OilConfig& prev, OilConfig& next, int64 prev_position, int64 next_position,
                   int64 current_position);

  float radius;
  int use_intensity;
};

class OilEffect : public PluginVClient {
 public:
  explicit OilEffect(PluginServer* server);
  ~OilEffect() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int describe_params(PluginParamSet& set) override;
  int set_param(const std::string& name, const std::string& value, std::string& error) override;
  int process_realtime(VFrame* input, VFrame* output) override;

  // Shows config in an open window; takes no lock.
  void refresh_legacy_gui();

  OilConfig config;
  VFrame* temp_frame = nullptr;
  OilServer* oil_server = nullptr;
  VFrame* input = nullptr;
  VFrame* output = nullptr;
  // What the workers read (the input or its copy) and the half window of
  // this frame.
  VFrame* source = nullptr;
  int n = 0;
  // 1: small windows go 64 bytes (32 words) at a time where the processor
  // has AVX-512, else 32 bytes (16 words) at a time where it has AVX2; 2:
  // no higher than the 32-byte form; 0: every window goes through the
  // sliding counts (the tests compare them).
  int use_vector = 1;
};

class OilPackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
};

class OilUnit : public LoadClient {
 public:
  OilUnit(OilEffect* plugin, OilServer* server);
  void process_package(LoadPackage* package) override;
  OilEffect* plugin;
  // The sliding windows of one row, a plane for each channel (or one for
  // the intensity): the count of every bin, and tally[k] the number of bins
  // counted k times (k < levels; tally[0] unused), all back at zero
  // between rows.
  std::vector<int> counts, tally;
  long levels = 0;
  // Ties: how often each bin was met so far in the window's scan, at zero
  // between scans.
  std::vector<int> met;
  // The bins of the rows the band's windows reach, a plane of each
  // component (or of the intensity) in each row.
  std::vector<uint16_t> bins16;
  std::vector<uint8_t> bins8;
  // The vector form's winners of a strip of rows: their places in their
  // windows, or their values, a plane of each component in each row.
  std::vector<uint8_t> winners;
  // The vector form's rows and window (aligned within).
  std::vector<uint8_t> vector_rows;
  // The rows of the window, of the bins and of the source.
  std::vector<const uint8_t*> bin_rows, pixel_rows;
};

class OilServer : public LoadServer {
 public:
  OilServer(OilEffect* client, int cpus);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  OilEffect* plugin;
};

// -- window -----------------------------------------------------------------------

class OilRadius : public KT_FSlider {
 public:
  OilRadius(OilEffect* client, int x, int y);
  int handle_event() override;
  OilEffect* client;
};

class OilIntensity : public KT_CheckBox {
 public:
  OilIntensity(OilEffect* client, int x, int y);
  int handle_event() override;
  OilEffect* client;
};

class OilReset : public KT_GenericButton {
 public:
  OilReset(OilEffect* client, OilWindow* window, int x, int y);
  int handle_event() override;
  OilEffect* client;
  OilWindow* window;
};

class OilWindow : public PluginClientWindow {
 public:
  explicit OilWindow(OilEffect* client);
  int create_objects() override;
  void update();

  OilEffect* client;
  OilRadius* radius = nullptr;
  OilIntensity* use_intensity = nullptr;
  OilReset* reset = nullptr;
};

PluginParamSet oil_describe(double radius, int use_intensity, const char* (*translate)(const char*));
const char* oil_gettext(const char* text);
