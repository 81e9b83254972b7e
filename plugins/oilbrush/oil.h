// Oil painting: every pixel takes the most frequent value of a square window
// around it, per channel or, in the intensity mode, the whole pixel whose
// intensity is most frequent.
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginparams.h"
#include "pluginwindow.h"
#include "toolkit.h"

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
  // Counts of the four channels and of the intensity, kept at zero between
  // pixels: each window's own bins are reset after it.
  std::vector<int> hist[5];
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
