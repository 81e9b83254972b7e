// Unsharp mask: each sample moves away from a Gaussian blur of the picture by
// `amount` times its difference from it, where the difference passes the
// threshold.  Bands of rows on the host's worker pool.
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginparams.h"
#include "pluginwindow.h"
#include "toolkit.h"

#include <vector>

class UnsharpEngine;
class UnsharpWindow;
class VFrame;

class UnsharpConfig {
 public:
  UnsharpConfig();
  // 0: radius 0.1, amount 0, threshold 0; 1: radius 0.1; 2: amount 0;
  // 3: threshold 0; anything else: radius 5, amount 0.5, threshold 0.
  void reset(int which);
  void copy_from(UnsharpConfig& that);
  int equivalent(UnsharpConfig& that);
  void interpolate(UnsharpConfig& prev, UnsharpConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  float radius;
  float amount;
  int threshold;
};

// The largest radius the kernel takes (485 taps).  Keyframes keep what they
// hold; the frame step holds |radius| to this, no number as 0.1.
const float UNSHARP_RADIUS_LIMIT = 120;

// The normalised kernel for a radius: returns its length (odd, at least 1)
// and fills `kernel`.
int unsharp_kernel(double radius, std::vector<double>& kernel);

// Convolves one line of `pixels` pixels of `components` interleaved floats;
// taps past the line's ends drop out and the others are renormalised.
void blur_pixels(const double* kernel, int kernel_length, const float* input, float* output,
                 int pixels, int components);

// 1 (as it starts): rows go through the widest vector forms the processor
// has (AVX-512, else AVX2); 2: through the AVX2 forms where the processor
// has them, on processors with AVX-512 too; 0: always through the
// per-sample forms.  For tests.
extern int unsharp_vector_rows;

// `count` samples of one row of the model moved away from their blurred
// values by `amount` times the difference, which counts as 0 where twice it
// is under `limit`; integer models clamp.  In the form the frame step takes
// (see unsharp_vector_rows).
void unsharp_sharpen_row(int color_model, const void* in, const float* blurred, void* out, int count,
                         float amount, float limit);

class UnsharpMain : public PluginVClient {
 public:
  explicit UnsharpMain(PluginServer* server);
  ~UnsharpMain() override;

  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int describe_params(PluginParamSet& set) override;
  int set_param(const std::string& name, const std::string& value, std::string& error) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;

  // Writes the open window's widgets from the configuration (no lock).
  void refresh_legacy_gui();

  UnsharpConfig config;
  UnsharpEngine* engine = nullptr;
  // When the frame is cut into several bands, a copy of its rows as read
  // within the kernel's reach of the borders between bands (its other rows
  // are left as they were): every unit reads its neighbours' rows from it,
  // so that no unit reads rows that another has already sharpened.
  VFrame* source = nullptr;
};

class UnsharpPackage : public LoadPackage {
 public:
  int row1 = 0, row2 = 0;
};

class UnsharpUnit : public LoadClient {
 public:
  UnsharpUnit(UnsharpEngine* server, UnsharpMain* plugin);
  ~UnsharpUnit() override;
  void process_package(LoadPackage* package) override;

  UnsharpEngine* server;
  UnsharpMain* plugin;
  // Rows of the padded band of the package blurred along, in float samples
  // of the frame's own units: a ring of its first rows, as many as the
  // kernel's length and 7 (or the band's height, when less); it keeps the
  // tallest ring it has needed.
  VFrame* temp = nullptr;

 private:
  template <class M>
  void process_model(UnsharpPackage* package);
  // Kept from package to package; grown when a package needs more.
  std::vector<double> kernel;
  std::vector<float> line_in, line_out;
  std::vector<double> line_wide, line_sums;
  // The kernel's taps, each 8 times over (for the vector form).
  std::vector<double> spread;
  // The row of `temp` that holds each row of the band.
  std::vector<unsigned char*> band_rows;
};

class UnsharpEngine : public LoadServer {
 public:
  UnsharpEngine(UnsharpMain* plugin, int total_clients, int total_packages);
  // Sharpens `src` in place; `input` holds the rows as read that a band
  // takes from its neighbours (null for one band).
  void do_unsharp(VFrame* src, VFrame* input);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;

  UnsharpMain* plugin;
  VFrame* src = nullptr;
  VFrame* input = nullptr;
};

const char* unsharp_gettext(const char* text);
PluginParamSet unsharp_describe(double radius, double amount, int threshold,
                                plugin_translator_t translate);

// -- the window ---------------------------------------------------------------

class UnsharpRadiusSlider;
class UnsharpAmountSlider;
class UnsharpThresholdSlider;

class UnsharpRadiusText : public KT_TumbleTextBox {
 public:
  UnsharpRadiusText(UnsharpWindow* gui, UnsharpMain* plugin, int x, int y);
  int handle_event() override;
  UnsharpWindow* gui;
  UnsharpMain* plugin;
};

class UnsharpRadiusSlider : public KT_FSlider {
 public:
  UnsharpRadiusSlider(UnsharpWindow* gui, UnsharpMain* plugin, int x, int y, int w);
  int handle_event() override;
  UnsharpWindow* gui;
  UnsharpMain* plugin;
};

class UnsharpAmountText : public KT_TumbleTextBox {
 public:
  UnsharpAmountText(UnsharpWindow* gui, UnsharpMain* plugin, int x, int y);
  int handle_event() override;
  UnsharpWindow* gui;
  UnsharpMain* plugin;
};

class UnsharpAmountSlider : public KT_FSlider {
 public:
  UnsharpAmountSlider(UnsharpWindow* gui, UnsharpMain* plugin, int x, int y, int w);
  int handle_event() override;
  UnsharpWindow* gui;
  UnsharpMain* plugin;
};

class UnsharpThresholdText : public KT_TumbleTextBox {
 public:
  UnsharpThresholdText(UnsharpWindow* gui, UnsharpMain* plugin, int x, int y);
  int handle_event() override;
  UnsharpWindow* gui;
  UnsharpMain* plugin;
};

class UnsharpThresholdSlider : public KT_ISlider {
 public:
  UnsharpThresholdSlider(UnsharpWindow* gui, UnsharpMain* plugin, int x, int y, int w);
  int handle_event() override;
  UnsharpWindow* gui;
  UnsharpMain* plugin;
};

class UnsharpClr : public KT_Button {
 public:
  UnsharpClr(UnsharpWindow* gui, UnsharpMain* plugin, int x, int y, int which);
  int handle_event() override;
  UnsharpWindow* gui;
  UnsharpMain* plugin;
  int which;
};

class UnsharpReset : public KT_GenericButton {
 public:
  UnsharpReset(UnsharpWindow* gui, UnsharpMain* plugin, int x, int y);
  int handle_event() override;
  UnsharpWindow* gui;
  UnsharpMain* plugin;
};

class UnsharpDefaultSettings : public KT_GenericButton {
 public:
  UnsharpDefaultSettings(UnsharpWindow* gui, UnsharpMain* plugin, int x, int y, int w);
  int handle_event() override;
  UnsharpWindow* gui;
  UnsharpMain* plugin;
};

class UnsharpWindow : public PluginClientWindow {
 public:
  explicit UnsharpWindow(UnsharpMain* plugin);
  ~UnsharpWindow() override;
  int create_objects() override;
  // 1: radius; 2: amount; 3: threshold; anything else: all six widgets.
  void update_gui(int which);

  UnsharpMain* plugin;
  UnsharpRadiusText* radius_text = nullptr;
  UnsharpRadiusSlider* radius_slider = nullptr;
  UnsharpClr* radius_clr = nullptr;
  UnsharpAmountText* amount_text = nullptr;
  UnsharpAmountSlider* amount_slider = nullptr;
  UnsharpClr* amount_clr = nullptr;
  UnsharpThresholdText* threshold_text = nullptr;
  UnsharpThresholdSlider* threshold_slider = nullptr;
  UnsharpClr* threshold_clr = nullptr;
  UnsharpReset* reset = nullptr;
  UnsharpDefaultSettings* default_settings = nullptr;
};
