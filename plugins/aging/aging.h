// Aging: worn film.  Grain fades and lifts the colours with a fine random
// grain, Scratch draws bright vertical scratches that drift and last a few
// frames, Pits scatters bright specks with occasional bursts and Dust draws
// short dark wandering threads.  All randomness comes from the camera-effect
// generator; the scratches and the burst counters last from frame to frame.
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "toolkit.h"

#include <cstdint>

class AgingServer;
class AgingWindow;

class AgingConfig {
 public:
  AgingConfig();
  void reset();
  void copy_from(AgingConfig& that);
  int equivalent(AgingConfig& that);
  // Takes the previous keyframe: nothing is interpolated.
  void interpolate(AgingConfig& prev, AgingConfig& next, int64 prev_position, int64 next_position,
                   int64 current_position);

  int area_scale;
  int aging_mode;
  int dust_interval;
  int pits_interval;
  int scratch_lines;
  int colorage;
  int scratch;
  int pits;
  int dust;
};

// One scratch slot.
struct AgingScratch {
  int frames_left;  // 0: the slot is free
  int position;     // in 1/256 pixel
  int drift;        // per frame, in 1/256 pixel
  int start_row;    // first row of the next frame drawn
};

enum { AGING_SCRATCH_SLOTS = 20 };

// The column and rows (first .. end - 1) a scratch draws in one frame.
struct AgingScratchMark {
  int x, first, end;
};

class AgingMain : public PluginVClient {
 public:
  explicit AgingMain(PluginServer* server);
  ~AgingMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  // Works on the output, which starts as the input's picture (with Grain on,
  // Grain writes it from a distinct input); the input is left as it was.
  int process_realtime(VFrame* input, VFrame* output) override;

  AgingConfig config;
  AgingServer* server = nullptr;
  VFrame* input = nullptr;
  VFrame* output = nullptr;
  int pits_frames_left = 0;
  int dust_frames_left = 0;
  AgingScratch scratches[AGING_SCRATCH_SLOTS];
  // This frame's Grain reads the input frame (it was not copied into the
  // output first).
  bool grain_from_input = false;
  // 0 keeps Grain to the pixel-by-pixel form, 2 to at most the 256-bit
  // form (for tests); 1 takes the widest the processor runs.
  int vector_paths = 1;
  static const int dx[8];
  static const int dy[8];
};

class AgingPackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
};

class AgingClient : public LoadClient {
 public:
  explicit AgingClient(AgingServer* server);
  void process_package(LoadPackage* package) override;
  void coloraging(unsigned char** output_rows, unsigned char** input_rows, int color_model,
                  int width, int rows);
  void scratching(unsigned char** output_rows, int color_model, int width, int rows);
  // Grain and then the scratches, each row's scratches drawn right after its
  // grain (the same draws in the same order, the same pixels).
  void coloraging_scratching(unsigned char** output_rows, unsigned char** input_rows, int color_model, int width,
                             int rows);
  // The scratches' draws and slot changes of a frame, without drawing:
  // the marks of those that draw, in slot order; returns how many.
  int plan_scratches(int width, int rows, AgingScratchMark* marks);
  void pits(unsigned char** output_rows, int color_model, int width, int rows);
  void dusts(unsigned char** output_rows, int color_model, int width, int rows);
  AgingMain* plugin;
};

class AgingServer : public LoadServer {
 public:
  AgingServer(AgingMain* client, int total_clients, int total_packages);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  AgingMain* plugin;
};

// -- window -----------------------------------------------------------------------

class AgingCheckBox : public KT_CheckBox {
 public:
  AgingCheckBox(AgingWindow* window, int x, int y, int* field, const char* text);
  int handle_event() override;
  AgingWindow* window;
};

class AgingISlider : public KT_ISlider {
 public:
  AgingISlider(AgingWindow* window, int x, int y, int w, int min, int max, int* field);
  int handle_event() override;
  AgingWindow* window;
  int* field;
};

class AgingWindow : public PluginClientWindow {
 public:
  explicit AgingWindow(AgingMain* client);
  int create_objects() override;

  AgingMain* client;
  AgingCheckBox* color = nullptr;
  AgingCheckBox* scratches = nullptr;
  AgingISlider* scratch_count = nullptr;
  AgingCheckBox* pits = nullptr;
  AgingISlider* pit_count = nullptr;
  AgingCheckBox* dust = nullptr;
  AgingISlider* dust_count = nullptr;
};
