// Reverberation: every output channel receives its own input at an initial
// level plus delayed, attenuated copies of the band-passed input channels
// (the reflections), whose delays and sources are drawn at random whenever
// the configuration changes.
#pragma once

#include "compressortools.h"
#include "db.h"
#include "fft.h"
#include "loadbalance.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "popupmenu.h"
#include "pot.h"
#include "toolkit.h"

#include <string>
#include <vector>

class Reverb;
class ReverbWindow;

class ReverbConfig {
 public:
  ReverbConfig();
  // Holds every field to its range.
  void boundaries();
  int equivalent(ReverbConfig& that);
  void copy_from(ReverbConfig& that);
  // The settings are never blended: the earlier keyframe rules.
  void interpolate(ReverbConfig& prev, ReverbConfig& next, int64 prev_frame, int64 next_frame,
                   int64 current_frame);

  static constexpr int min_window = 2048;
  static constexpr int max_window = 262144;

  float level_init;
  int delay_init;
  float ref_level1;
  float ref_level2;
  int ref_total;
  int ref_length;
  int high;
  int low;
  float q;
  int window_size;
};

// The spectrum of one transform window for the window's canvas.
class ReverbClientFrame : public CompressorFreqFrame {
 public:
  explicit ReverbClientFrame(int size);
  ~ReverbClientFrame() override;
};

// The band-pass of one channel.  While it reads its input it also mixes the
// direct signal into the channel's mixing buffer.
class ReverbFFT : public CrossfadeFFT {
 public:
  ReverbFFT(Reverb* plugin, int channel);
  ~ReverbFFT() override;
  int read_samples(int64 output_sample, int samples, Samples* buffer) override;
  int signal_process() override;
  int post_process() override;

  Reverb* plugin;
  ReverbClientFrame* frame = nullptr;
  int channel;
};

class ReverbPackage : public LoadPackage {
 public:
  int channel = 0;
};

class ReverbUnit : public LoadClient {
 public:
  ReverbUnit(LoadServer* server, Reverb* plugin);
  void process_package(LoadPackage* package) override;
  Reverb* plugin;
};

class ReverbEngine : public LoadServer {
 public:
  ReverbEngine(Reverb* plugin, int clients, int packages);
  void init_packages() override;
  LoadClient* new_client() override;
  LoadPackage* new_package() override;
  Reverb* plugin;
};

class Reverb : public PluginAClient {
 public:
  explicit Reverb(PluginServer* server);
  ~Reverb() override;

  int is_realtime() override;
  int is_multichannel() override;
  int is_synthesis() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  void render_stop() override;
  int process_buffer(int64 size, Samples** buffers, int64 start_position, int sample_rate) override;

  // Drops the spectral state and the buffered tail; the next call draws new
  // reflections.
  void reset();
  // Grows every mixing buffer to at least n samples, keeping its contents.
  void reallocate_dsp(int64 n);
  // The band-pass gains of the configuration into envelope.
  void calculate_envelope();
  // The same for any configuration and project rate: window_size / 2 gains.
  static void calculate_envelope(const ReverbConfig& config, int rate, double* envelope);

  ReverbConfig config;
  DB db;

  // Per channel, capacity mix_allocated.
  std::vector<std::vector<double>> mix_buffers;
  int64 mix_allocated = 0;
  int64 mix_length = 0;
  int64 mix_write = 0;
  // Per output channel, ref_total entries each.
  std::vector<std::vector<int>> reflection_channels;
  std::vector<std::vector<int>> reflection_offsets;
  std::vector<std::vector<double>> reflection_gains;

  std::vector<ReverbFFT*> ffts;
  ReverbEngine* engine = nullptr;
  std::vector<double> envelope;

  double start_seconds = 0;
  int direction_sign = 1;
  int window_count = 0;
  int reconfigure_pending = 1;
  // Start and size of the call being mixed.
  int64 call_start = 0;
  int64 current_size = 0;
  // Channels the tables were made for.
  int total_channels = 0;

 private:
  void reconfigure(int channels);
  void draw_reflections(int channel, int channels);
  void delete_tables();
};

// -- the window ----------------------------------------------------------------

class ReverbParam;

class ReverbFPot : public KT_FPot {
 public:
  ReverbFPot(ReverbParam* param, int x, int y);
  int handle_event() override;
  ReverbParam* param;
};

class ReverbIPot : public KT_IPot {
 public:
  ReverbIPot(ReverbParam* param, int x, int y);
  int handle_event() override;
  ReverbParam* param;
};

class ReverbQPot : public KT_QPot {
 public:
  ReverbQPot(ReverbParam* param, int x, int y);
  int handle_event() override;
  ReverbParam* param;
};

class ReverbText : public KT_TextBox {
 public:
  ReverbText(ReverbParam* param, int x, int y, int w, int64 value);
  ReverbText(ReverbParam* param, int x, int y, int w, float value);
  int handle_event() override;
  ReverbParam* param;
};

// One row of the window: a label, a knob and a text box bound to one field.
class ReverbParam {
 public:
  ReverbParam(ReverbWindow* gui, Reverb* plugin, int x, int x2, int x3, int y, int text_w,
              int* ivar, int* fvar, float* var, const char* title, float min, float max);
  void initialize();
  // Shows the field in the text box (unless skip_text) and the knob.
  void update(int skip_text, int skip_pot);

  float* var;
  int* ivar;
  int* fvar;  // a frequency
  ReverbFPot* fpot = nullptr;
  ReverbIPot* ipot = nullptr;
  ReverbQPot* qpot = nullptr;
  ReverbText* text = nullptr;
  std::string title;
  ReverbWindow* gui;
  Reverb* plugin;
  int x, x2, x3, y, text_w;
  float min, max;
};

class ReverbSize : public KT_PopupMenu {
 public:
  ReverbSize(ReverbWindow* window, Reverb* plugin, int x, int y);
  int create_objects() override;
  int handle_event() override;
  ReverbWindow* window;
  Reverb* plugin;
};

class ReverbWindow : public PluginClientWindow {
 public:
  explicit ReverbWindow(Reverb* plugin);
  ~ReverbWindow() override;
  int create_objects() override;
  // Every row, the menu and the canvas to the configuration.
  void update();
  // The newest spectrum and the envelope of the configuration.
  void update_canvas();

  static constexpr int total_params = 9;
  Reverb* plugin;
  ReverbParam* params[total_params] = {};
  ReverbSize* size = nullptr;
  EQCanvas* canvas = nullptr;
  // The window's own envelope: the render side keeps using the plug-in's.
  std::vector<double> envelope;
  // The spectrum last drawn, kept while no newer one is due.
  CompressorFreqFrame* last_frame = nullptr;
};
