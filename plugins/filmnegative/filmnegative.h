// Film negative: inverts a scanned colour negative into a positive picture
// with fixed per-channel levels and exponents, and measures the values that
// suit the picture (shown in the window, copied into the settings on demand).
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "toolkit.h"

#include <cstdint>
#include <vector>

class FilmNegativeWindow;

class FilmNegativeConfig {
 public:
  FilmNegativeConfig();
  // The saved fields (all but the window size).
  void copy_from(FilmNegativeConfig& that);
  int equivalent(FilmNegativeConfig& that);
  void interpolate(FilmNegativeConfig& prev, FilmNegativeConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  int active;         // invert with the fixed values
  int compute_magic;  // measure the computed values on every frame
  int postproc;       // apply fix_coef1 and fix_coef2 after the inversion
  int show_box;       // draw the measuring area
  float fix_min_r, fix_min_g, fix_min_b;
  float fix_light;
  float fix_gamma_g, fix_gamma_b;
  float fix_coef1, fix_coef2;
  // The configured measuring area (columns, then rows; each first and one
  // past the last).  Valid when min_col < max_col and min_row < max_row.
  int min_col, max_col, min_row, max_row;
  // Size the window opens with; not saved.
  int window_w, window_h;
};

// The computed values, sent from the render side to the window as one
// record.  coef1 and coef2 are -1 when not computed yet for the frame.
struct FilmNegativeMagic {
  float min_r, max_r, min_g, max_g, min_b, max_b;
  float light;
  float gamma_g, gamma_b;
  float coef1, coef2;
  int32_t min_row, max_row, min_col, max_col;
};

class FilmNegativeEffect : public PluginVClient {
 public:
  explicit FilmNegativeEffect(PluginServer* server);
  ~FilmNegativeEffect() override;

  int is_realtime() override;
  int is_synthesis() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  void render_gui(void* data) override;
  void render_gui(void* data, int size) override;
  int process_realtime(VFrame* input, VFrame* output) override;

  // Fast base-2 logarithm and power; their rounding is part of the output.
  float myLog2(float x);
  float myPow2(float p);
  float myPow(float a, float b);
  // Inverts one component with the fixed light offset and post-processing.
  void pix_fix(float& value, float min, float gamma);

  FilmNegativeConfig config;
  // The float frame the call works on: the client's own copy, or for a call
  // whose frames already have the float model, a frame of the host (never
  // kept after the call).
  VFrame* work_frame;
  VFrame* clamp_frame;
  VFrame* blur_frame;
  FilmNegativeMagic magic;
  int box_min_col, box_max_col, box_min_row, box_max_row;
  float model_max;
  int components;
  // 0 keeps the float inversion to pix_fix one component at a time, 2 to
  // at most the eight-lane form where the sixteen-lane one runs (the tests
  // compare the vector forms with pix_fix); 1 the widest form.
  int use_vector = 1;

 private:
  void measure();
  void draw_box();
  // Measuring scratch, kept across calls: spreads of the rows and columns.
  std::vector<float> row_min, row_max, col_min, col_max;
  bool owns_work_frame = false;
};

class FilmNegativeEnable : public KT_CheckBox {
 public:
  FilmNegativeEnable(FilmNegativeEffect* client, int* output, int x, int y, const char* text);
  int handle_event() override;
  FilmNegativeEffect* client;
  int* output;
};

class FilmNegativeTextBox : public KT_TextBox {
 public:
  FilmNegativeTextBox(FilmNegativeEffect* client, float* output, int x, int y);
  int handle_event() override;
  FilmNegativeEffect* client;
  float* output;
};

class FilmNegativeSlider : public KT_ISlider {
 public:
  FilmNegativeSlider(FilmNegativeEffect* client, int* output, int x, int y, int is_row);
  int handle_event() override;
  // Sets the value, held to 0 .. the project's output size, and resets the
  // range when that size changed.
  void update(int value);
  FilmNegativeEffect* client;
  int* output;
  int is_row;
  int limit;

 private:
  int current_limit();
};

class FilmNegativeButton : public KT_GenericButton {
 public:
  FilmNegativeButton(FilmNegativeEffect* client, FilmNegativeWindow* window, int x, int y);
  int handle_event() override;
  FilmNegativeEffect* client;
  FilmNegativeWindow* window;
};

class FilmNegativeBoxButton : public KT_GenericButton {
 public:
  FilmNegativeBoxButton(FilmNegativeEffect* client, FilmNegativeWindow* window, int x, int y);
  int handle_event() override;
  FilmNegativeEffect* client;
  FilmNegativeWindow* window;
};

class FilmNegativeWindow : public PluginClientWindow {
 public:
  explicit FilmNegativeWindow(FilmNegativeEffect* client);
  int create_objects() override;
  // Every control from the configuration, then the computed values.
  void update();
  // The computed values into their titles.
  void update_magic();

  FilmNegativeEffect* client;
  FilmNegativeEnable *active = nullptr, *compute_magic = nullptr;
  FilmNegativeEnable *show_box = nullptr, *postproc = nullptr;
  KT_Title *minmax_r = nullptr, *minmax_g = nullptr, *minmax_b = nullptr;
  KT_Title *light = nullptr, *gamma_g = nullptr, *gamma_b = nullptr;
  KT_Title *coef1 = nullptr, *coef2 = nullptr;
  KT_Title *box_min_col = nullptr, *box_max_col = nullptr;
  KT_Title *box_min_row = nullptr, *box_max_row = nullptr;
  FilmNegativeTextBox *fix_min_r = nullptr, *fix_min_g = nullptr, *fix_min_b = nullptr;
  FilmNegativeTextBox *fix_light = nullptr, *fix_gamma_g = nullptr, *fix_gamma_b = nullptr;
  FilmNegativeTextBox *fix_coef1 = nullptr, *fix_coef2 = nullptr;
  FilmNegativeSlider *min_col = nullptr, *max_col = nullptr;
  FilmNegativeSlider *min_row = nullptr, *max_row = nullptr;
  FilmNegativeButton* apply = nullptr;
  FilmNegativeBoxButton* apply_box = nullptr;
};
