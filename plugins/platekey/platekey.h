// Difference key: where the frame of the first track matches the frame of
// the second (a clean plate of the same scene) within a threshold, the pixel
// becomes transparent, or black in models without alpha; above the threshold
// plus the slope it stays; in between it ramps.  A second mode compares the
// brightness of the two pixels only.
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "toolkit.h"

class PlateKeyConfig {
 public:
  PlateKeyConfig();
  void copy_from(PlateKeyConfig& that);
  int equivalent(PlateKeyConfig& that);
  void interpolate(PlateKeyConfig& prev, PlateKeyConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  float threshold;  // percent of full scale
  float slope;      // percent of full scale
  int do_value;     // 1: compare brightness only
};

class PlateKeyEngine;
class PlateKeyGUI;

class PlateKey : public PluginVClient {
 public:
  explicit PlateKey(PluginServer* server);
  ~PlateKey() override;
  int is_realtime() override;
  int is_multichannel() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(VFrame** frames, int64 start_position, double frame_rate) override;
  int handle_opengl() override;

  PlateKeyConfig config;
  PlateKeyEngine* engine;
  VFrame* top_frame = nullptr;     // the first track's frame, also the output
  VFrame* bottom_frame = nullptr;  // the plate
};

// Rows row_start up to but not including row_end.
class PlateKeyPackage : public LoadPackage {
 public:
  PlateKeyPackage();
  int row_start, row_end;
};

class PlateKeyEngine : public LoadServer {
 public:
  PlateKeyEngine(PlateKey* plugin, int total_clients, int total_packages);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  PlateKey* plugin;
};

class PlateKeyClient : public LoadClient {
 public:
  PlateKeyClient(PlateKeyEngine* server, PlateKey* plugin);
  void process_package(LoadPackage* package) override;
  PlateKey* plugin;
};

// Keys rows row_start .. row_end - 1 of top against the same rows of bottom
// (same size and model).  Models the key does not change are left alone.
void platekey_rows(VFrame* top, VFrame* bottom, int row_start, int row_end,
                   const PlateKeyConfig& config);

class PlateKeyThreshold : public KT_FSlider {
 public:
  PlateKeyThreshold(PlateKey* plugin, int x, int y);
  int handle_event() override;
  PlateKey* plugin;
};

class PlateKeySlope : public KT_FSlider {
 public:
  PlateKeySlope(PlateKey* plugin, int x, int y);
  int handle_event() override;
  PlateKey* plugin;
};

class PlateKeyDoValue : public KT_CheckBox {
 public:
  PlateKeyDoValue(PlateKey* plugin, int x, int y);
  int handle_event() override;
  PlateKey* plugin;
};

class PlateKeyGUI : public PluginClientWindow {
 public:
  explicit PlateKeyGUI(PlateKey* plugin);
  int create_objects() override;

  PlateKey* plugin;
  PlateKeyThreshold* threshold = nullptr;
  PlateKeySlope* slope = nullptr;
  PlateKeyDoValue* do_value = nullptr;
};
