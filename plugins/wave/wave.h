// Wave: ripples the picture with concentric sine waves about the frame's
// centre.  Each output pixel takes its colour from a source that a sine of
// its distance from the centre shifts (or whose offset from the centre it
// scales); a source outside the frame extends the edge (smear) or is black
// (blacken).
#pragma once

#include "loadbalance.h"
#include "pluginclient.h"
#include "paramrows.h"
#include "pluginparams.h"
#include "pluginwindow.h"
#include "toolkit.h"
#include "vectorforms.h"

#include <vector>

class WaveServer;
class WaveWindow;
class WaveFSlider;

class WaveConfig {
 public:
  WaveConfig();
  // 0: all zero; 1: amplitude 0; 2: phase 0; 3: wavelength 0; otherwise the
  // default settings (mode 0, reflective 0, amplitude 10, phase 0,
  // wavelength 10).
  void reset(int which);
  void copy_from(WaveConfig& that);
  int equivalent(WaveConfig& that);
  void interpolate(WaveConfig& prev, WaveConfig& next, int64 prev_position, int64 next_position,
                   int64 current_position);

  // Set from keyframe text only; taken from the earlier keyframe.
  int mode;        // 0 smear, any other value blacken
  int reflective;  // 0 shift the source, any other value scale its offset
  float amplitude;
  float phase;       // degrees
  float wavelength;  // percent of half the longer side
};

// The sines of the pixels' distances from the centre at one frame size,
// wavelength and phase, made once for them (alike for a pixel and its
// mirrors about the centre lines, so one sine serves four pixels); render_rows
// then draws any amplitude, mode and reflection from them, bit for bit as
// wave_render_rows.
class WaveSines {
 public:
  // Makes the sines for frames of w x h at the configuration's wavelength
  // and phase (nothing when they are made).
  void prepare(int w, int h, const WaveConfig& config);
  // As wave_render_rows with the configuration prepare last had, for frames
  // of the prepared size, in the widest vector form up to tier the
  // processor runs (Base: the pixel-by-pixel form of the sines);
  // use_vector false is Base, true Avx512.
  void render_rows(const VFrame* input, VFrame* output, const WaveConfig& config, int row1,
                   int row2, VectorTier tier) const;
  void render_rows(const VFrame* input, VFrame* output, const WaveConfig& config, int row1,
                   int row2, bool use_vector = true) const;

  int w = -1, h = -1;
  double wavelength = 0, phase = 0;  // in the units the displacement takes
  // (h + 1) / 2 rows of w: row q holds frame row h / 2 + q and its mirror
  // h - 1 - (h / 2 + q).
  std::vector<double> sines;
};

class WaveEffect : public PluginVClient {
 public:
  explicit WaveEffect(PluginServer* server);
  ~WaveEffect() override;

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

  // Writes the open window's widgets from the configuration; takes no lock.
  void refresh_legacy_gui();

  WaveConfig config;
  WaveSines sines;
  VFrame* temp_frame;
  VFrame* input;
  VFrame* output;
  WaveServer* engine;
};

class WavePackage : public LoadPackage {
 public:
  WavePackage();
  int row1, row2;
};

class WaveServer : public LoadServer {
 public:
  WaveServer(WaveEffect* plugin, int count);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  WaveEffect* plugin;
};

class WaveUnit : public LoadClient {
 public:
  WaveUnit(WaveEffect* plugin, WaveServer* server);
  void process_package(LoadPackage* package) override;
  WaveEffect* plugin;
};

// The kernel pixel by pixel (the reference of WaveSines): writes rows
// row1..row2 (end excluded) of output from input (never the same frame),
// both of one size.  Frames of a model other than
// the ten RGB/YUV models are left alone.
void wave_render_rows(const VFrame* input, VFrame* output, const WaveConfig& config, int row1,
                      int row2);

// Parameter surface.
const char* wave_gettext(const char* text);
PluginParamSet wave_describe(double amplitude, double phase, double wavelength,
                             plugin_translator_t translator);

// -- the window ---------------------------------------------------------------

class WaveFText : public ParamRowText<WaveWindow, WaveEffect, WaveFSlider> {
 public:
  using ParamRowText::ParamRowText;
};

class WaveFSlider : public ParamRowSlider<WaveEffect, WaveFText> {
 public:
  WaveFSlider(WaveEffect* client, WaveFText* text, float* output, int x, int y, float min, float max)
      : ParamRowSlider(client, text, output, x, y, min, max, kt_xs(180)) {}
};

class WaveClr : public ParamRowClear<WaveEffect, WaveWindow> {
 public:
  using ParamRowClear::ParamRowClear;
};

class WaveReset : public ParamRowReset<WaveEffect, WaveWindow> {
 public:
  using ParamRowReset::ParamRowReset;
};

class WaveDefaultSettings : public ParamRowDefault<WaveEffect, WaveWindow> {
 public:
  using ParamRowDefault::ParamRowDefault;
};

class WaveWindow : public PluginClientWindow {
 public:
  explicit WaveWindow(WaveEffect* client);
  ~WaveWindow() override;
  int create_objects() override;
  // 1: amplitude; 2: phase; 3: wavelength; otherwise all three.
  void update_gui(int which);

  WaveEffect* client;
  WaveFText* amplitude_text = nullptr;
  WaveFSlider* amplitude_slider = nullptr;
  WaveClr* amplitude_clr = nullptr;
  WaveFText* phase_text = nullptr;
  WaveFSlider* phase_slider = nullptr;
  WaveClr* phase_clr = nullptr;
  WaveFText* wavelength_text = nullptr;
  WaveFSlider* wavelength_slider = nullptr;
  WaveClr* wavelength_clr = nullptr;
  WaveReset* reset = nullptr;
  WaveDefaultSettings* default_settings = nullptr;
};
