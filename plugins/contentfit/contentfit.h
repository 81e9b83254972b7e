// Auto Scale: brings pictures of differing sizes to one size.  "Override
// camera" hands the size to the host's file reader through the frame's
// parameters; "Use alpha/black level" finds the box that holds the frame's
// content and scales it, proportions kept, to fit a box centred in the frame.
#pragma once

#include "loadbalance.h"
#include "overlayframe.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "toolkit.h"

class ContentFitMain;
class ContentFitWindow;
class FrameSizePulldown;

class ContentFitConfig {
 public:
  ContentFitConfig();
  void copy_from(ContentFitConfig& that);
  int equivalent(ContentFitConfig& that);
  // Takes the later keyframe's values.
  void interpolate(ContentFitConfig& prev, ContentFitConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  int width, height;  // the target box, pixels
  int use_file;       // 1 "Override camera", 0 "Use alpha/black level"
};

class ContentFitPackage : public LoadPackage {
 public:
  int side = 0;  // 0 top, 1 bottom, 2 left, 3 right
};

class ContentFitUnit : public LoadClient {
 public:
  explicit ContentFitUnit(class ContentFitEngine* engine);
  void process_package(LoadPackage* package) override;
  ContentFitEngine* engine;
};

// The edge search: four packages, one per side, each stopping at its first
// row or column with content and never looking past the middle.
class ContentFitEngine : public LoadServer {
 public:
  ContentFitEngine(ContentFitMain* client, int clients);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;

  ContentFitMain* client;
  // The content box of the last run (right and bottom exclusive), and
  // whether each side's search found content (a side not searched, on a
  // frame one pixel across, counts as found at 0).
  int top = 0, bottom = 0, left = 0, right = 0;
  int found[4] = {};
};

class ContentFitMain : public PluginVClient {
 public:
  explicit ContentFitMain(PluginServer* server);
  ~ContentFitMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;

  ContentFitConfig config;
  ContentFitEngine* engine = nullptr;
  OverlayFrame* overlayer = nullptr;
};

// -- window -------------------------------------------------------------------

class ContentFitSizeText : public KT_TextBox {
 public:
  ContentFitSizeText(ContentFitMain* client, ContentFitWindow* window, int x, int y, int w,
                     int* value);
  int handle_event() override;
  ContentFitMain* client;
  ContentFitWindow* window;
  int* value;
};

class ContentFitFile : public KT_Radial {
 public:
  ContentFitFile(ContentFitMain* client, ContentFitWindow* window, int x, int y);
  int handle_event() override;
  ContentFitMain* client;
  ContentFitWindow* window;
};

class ContentFitScan : public KT_Radial {
 public:
  ContentFitScan(ContentFitMain* client, ContentFitWindow* window, int x, int y);
  int handle_event() override;
  ContentFitMain* client;
  ContentFitWindow* window;
};

class ContentFitSwapExtents : public KT_Button {
 public:
  ContentFitSwapExtents(ContentFitMain* client, ContentFitWindow* window, int x, int y);
  int handle_event() override;
  ContentFitMain* client;
  ContentFitWindow* window;
};

class ContentFitWindow : public PluginClientWindow {
 public:
  explicit ContentFitWindow(ContentFitMain* client);
  int create_objects() override;

  ContentFitMain* client;
  ContentFitSizeText* width = nullptr;
  ContentFitSizeText* height = nullptr;
  FrameSizePulldown* pulldown = nullptr;
  ContentFitSwapExtents* swap = nullptr;
  ContentFitFile* use_file = nullptr;
  ContentFitScan* use_scan = nullptr;
};
