// Motion blur: each frame blurred along the movement of the host's camera
// between the previous frame and this one (shift and zoom about the centre).
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "stepblur.h"
#include "toolkit.h"

class CameraBlurMain;
class CameraBlurWindow;

class CameraBlurConfig {
 public:
  CameraBlurConfig();
  int equivalent(CameraBlurConfig& that);
  void copy_from(CameraBlurConfig& that);
  void interpolate(CameraBlurConfig& prev, CameraBlurConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  int RADIUS;
  int STEPS;
};

// The step count as frames take it: 1..100.
int camerablur_frame_steps(int steps);

// The mapping of one frame: the shift of the whole movement and the frame's
// rectangle zoomed about its centre.
struct CameraBlurMapping {
  int shift_x, shift_y;
  float left, top, right, bottom;
};
CameraBlurMapping camerablur_mapping(int radius, float dx, float dy, float dz, int w, int h);
// The fraction of the movement that step i of n applies.
float camerablur_fraction(int i, int n);
// The source position of position j (0..size - 1) for step fraction f, along
// one axis: offset + trunc((j - near_i) x scale_i); outside 0..size - 1
// where the sample does not exist (a collapsed step, a value beyond int).
void camerablur_axis(int* table, int size, float f, int shift, float near, float far);

class CameraBlurPackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
};

class CameraBlurEngine : public LoadServer {
 public:
  CameraBlurEngine(CameraBlurMain* client, int total_clients, int total_packages);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  CameraBlurMain* client;
};

class CameraBlurUnit : public LoadClient {
 public:
  CameraBlurUnit(CameraBlurEngine* engine, CameraBlurMain* client);
  void process_package(LoadPackage* package) override;
  CameraBlurEngine* engine;
  CameraBlurMain* client;
};

class CameraBlurMain : public PluginVClient {
 public:
  explicit CameraBlurMain(PluginServer* server);
  ~CameraBlurMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_realtime(VFrame* input, VFrame* output) override;


  CameraBlurConfig config;
  CameraBlurEngine* engine = nullptr;
  StepBlurTables x_tables, y_tables;
  void* accum = nullptr;
  size_t accum_cells = 0;
  VFrame* temp = nullptr;
  VFrame* input = nullptr;
  VFrame* output = nullptr;
  StepBlurPass pass;
};

class CameraBlurSize : public KT_ISlider {
 public:
  CameraBlurSize(CameraBlurMain* client, int x, int y, int* output, int min, int max);
  int handle_event() override;
  CameraBlurMain* client;
  int* output;
};

class CameraBlurWindow : public PluginClientWindow {
 public:
  explicit CameraBlurWindow(CameraBlurMain* client);
  int create_objects() override;

  CameraBlurMain* client;
  CameraBlurSize* radius = nullptr;
  CameraBlurSize* steps = nullptr;
};
