// Spectrogram: passes the sound through and shows its spectrum, as a stack
// of recent curves or as a scrolling time-frequency picture.
#pragma once

#include "audio.h"
#include "pluginclient.h"
#include "pot.h"
#include "popupmenu.h"
#include "pluginwindow.h"
#include "subwindow.h"
#include "toolkit.h"

#include <vector>

class FFT;

class SpectrogramConfig {
 public:
  SpectrogramConfig();
  void copy_from(SpectrogramConfig& that);
  int equivalent(SpectrogramConfig& that);
  void interpolate(SpectrogramConfig& prev, SpectrogramConfig& next, int64 prev_frame,
                   int64 next_frame, int64 current_frame);
  double level;
  int window_size;
  int xzoom;
  int normalize;
  int mode;
  int history_size;
};

// One analysed window: data[0] the peak sample, data[1 + i] the magnitude of
// bin i; after Spectrogram::fix_gui_frame the display values in dB.
class SpectrogramFrame : public PluginClientFrame {
 public:
  explicit SpectrogramFrame(int data_size);
  ~SpectrogramFrame() override;
  float* data;
  int data_size;
  int window_size;
  int sample_rate;
  float gain;
};

class SpectrogramWindow;

class Spectrogram : public PluginAClient {
 public:
  enum { VERTICAL = 0, HORIZONTAL = 1 };
  static constexpr int min_window = 1024;
  static constexpr int max_window = 65536;

  explicit Spectrogram(PluginServer* server);
  ~Spectrogram() override;
  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  void render_stop() override;
  // By name, as the controls set them: level, normalize, window_size,
  // xzoom, mode (0 or "vertical", 1 or "horizontal"), history_size.
  int set_param(const std::string& name, const std::string& value, std::string& error) override;
  int process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) override;

  void reset();
  // The offered window size for any value: held to 1024 .. 65536 and taken
  // down to a power of two.
  static int valid_window_size(int size);
  // Converts a received frame into `count` display values (count 0: as many
  // as the open window's canvas needs).
  SpectrogramFrame* fix_gui_frame(SpectrogramFrame* frame, int count = 0);
  void clear_history();
  // 0xRRGGBB of a level in dB in the scrolling picture: above -20 dB a hue
  // from blue (-20) to red (0 and above), -96 .. -20 a grey ramp, else
  // black.
  static int level_color(float v);

  SpectrogramConfig config;
  FFT* fft;
  Samples* audio_buffer;
  int buffer_size;
  int allocated_window_size;
  double* freq_real;
  double* freq_imag;
  std::vector<SpectrogramFrame*> history;
  int w, h;
};

// -- the window ------------------------------------------------------------------

class SpectrogramCanvas : public KT_SubWindow {
 public:
  SpectrogramCanvas(Spectrogram* client, int x, int y, int w, int h);
  int button_press_event() override;
  int button_release_event() override;
  int cursor_motion_event() override;
  void calculate_point();
  void draw_overlay();
  Spectrogram* client;
  int current_operation;
};

class SpectrogramLevel : public KT_FPot {
 public:
  SpectrogramLevel(Spectrogram* client, int x, int y);
  int handle_event() override;
  Spectrogram* client;
};

class SpectrogramNormalize : public KT_CheckBox {
 public:
  SpectrogramNormalize(Spectrogram* client, int x, int y);
  int handle_event() override;
  Spectrogram* client;
};

class SpectrogramWindowSize : public KT_PopupMenu {
 public:
  SpectrogramWindowSize(Spectrogram* client, int x, int y, const char* text);
  int handle_event() override;
  Spectrogram* client;
};

class SpectrogramWindowSizeTumbler : public KT_Tumbler {
 public:
  SpectrogramWindowSizeTumbler(Spectrogram* client, int x, int y);
  int handle_up_event() override;
  int handle_down_event() override;
  Spectrogram* client;
};

class SpectrogramMode : public KT_PopupMenu {
 public:
  SpectrogramMode(Spectrogram* client, int x, int y);
  int create_objects() override;
  int handle_event() override;
  static const char* mode_to_text(int mode);
  Spectrogram* client;
};

class SpectrogramHistory : public KT_IPot {
 public:
  SpectrogramHistory(Spectrogram* client, int x, int y);
  int handle_event() override;
  Spectrogram* client;
};

class SpectrogramXZoom : public KT_IPot {
 public:
  SpectrogramXZoom(Spectrogram* client, int x, int y);
  int handle_event() override;
  Spectrogram* client;
};

class SpectrogramWindow : public PluginClientWindow {
 public:
  explicit SpectrogramWindow(Spectrogram* client);
  ~SpectrogramWindow() override;
  int create_objects() override;
  int resize_event(int w, int h) override;
  void update_gui();
  void calculate_frequency(int x, int y, int do_overlay);

  Spectrogram* client;
  SpectrogramCanvas* canvas = nullptr;
  SpectrogramLevel* level = nullptr;
  SpectrogramNormalize* normalize = nullptr;
  SpectrogramWindowSize* window_size = nullptr;
  SpectrogramWindowSizeTumbler* window_size_tumbler = nullptr;
  SpectrogramMode* mode = nullptr;
  SpectrogramHistory* history = nullptr;
  SpectrogramXZoom* xzoom = nullptr;
  KT_Title* freq_title = nullptr;
  KT_Title* amplitude_title = nullptr;
  int probe_x = -1, probe_y = -1;
};
