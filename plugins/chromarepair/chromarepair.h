// Chroma repair: rebuilds the chroma of 8-bit YUV pictures that were stored
// with 4:1:1 subsampling, by averaging within groups of four rows and by
// interpolating within groups of four pixels (plainly or along the luma).
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "toolkit.h"

#include <cstdint>
#include <vector>

class ChromaRepairWindow;

class ChromaRepairConfig {
 public:
  ChromaRepairConfig();
  // Every field to its default.
  void reset();
  void copy_from(ChromaRepairConfig& that);
  int equivalent(ChromaRepairConfig& that);
  // Keyframes are not interpolated: the previous one applies.
  void interpolate(ChromaRepairConfig& prev, ChromaRepairConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  int horizontal;  // horizontal pass on
  int vertical;    // vertical pass on
  int inpainting;  // the horizontal pass interpolates along the luma
  int offset;      // column of the first pixel of the first group of four
  int thresh;      // inpainting: luma steps below this blend instead
  int bias;        // inpainting: distance added per pixel step
};

class ChromaRepairMain : public PluginVClient {
 public:
  explicit ChromaRepairMain(PluginServer* server);
  ~ChromaRepairMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  void render_gui(void* data) override;
  int process_realtime(VFrame* input, VFrame* output) override;

  // Colour model of the last frame processed, -1 before the first.
  int colormodel;
  ChromaRepairConfig config;
  // 1: the passes by their 512-bit forms where the processor has AVX-512,
  // else by the 256-bit ones where it has AVX2; 2 keeps to the 256-bit
  // forms at most, 0 to the per-pixel form (the tests compare them).
  int vector_paths = 1;
  // The means of two partner rows, which the inpainting pass reads.
  std::vector<uint8_t> row_means;
};

class ChromaRepairToggle : public KT_CheckBox {
 public:
  ChromaRepairToggle(ChromaRepairMain* client, int* output, int x, int y, const char* text);
  int handle_event() override;
  ChromaRepairMain* client;
  int* output;
};

class ChromaRepairOffset : public KT_FSlider {
 public:
  ChromaRepairOffset(ChromaRepairMain* client, int x, int y);
  int handle_event() override;
  ChromaRepairMain* client;
};

class ChromaRepairThresh : public KT_FSlider {
 public:
  ChromaRepairThresh(ChromaRepairMain* client, int x, int y);
  int handle_event() override;
  ChromaRepairMain* client;
};

class ChromaRepairBias : public KT_FSlider {
 public:
  ChromaRepairBias(ChromaRepairMain* client, int x, int y);
  int handle_event() override;
  ChromaRepairMain* client;
};

class ChromaRepairReset : public KT_GenericButton {
 public:
  ChromaRepairReset(ChromaRepairMain* client, ChromaRepairWindow* window, int x, int y);
  int handle_event() override;
  ChromaRepairMain* client;
  ChromaRepairWindow* window;
};

class ChromaRepairWindow : public PluginClientWindow {
 public:
  explicit ChromaRepairWindow(ChromaRepairMain* client);
  int close_event() override;
  int create_objects() override;
  // Writes every widget from the configuration.
  void update();
  // Enables, shows and hides the controls that depend on the passes.
  void update_enables();
  // Shows the colour-model warning for a non-zero flag, hides it for 0.
  void show_warning(int flag);

  ChromaRepairMain* client;
  ChromaRepairToggle* vertical = nullptr;
  ChromaRepairToggle* horizontal = nullptr;
  ChromaRepairToggle* inpainting = nullptr;
  ChromaRepairOffset* offset = nullptr;
  ChromaRepairThresh* thresh = nullptr;
  ChromaRepairBias* bias = nullptr;
  KT_Title* warning = nullptr;
  int warning_model;
  ChromaRepairReset* reset = nullptr;
};
