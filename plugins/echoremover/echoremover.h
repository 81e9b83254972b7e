// The echo remover: finds echoes in the cepstrum of the sound, subtracts
// them, and shows the recent analysis curves over delay.
#pragma once

#include "audio.h"
#include "pluginclient.h"
#include "pluginwindow.h"
#include "popupmenu.h"
#include "pot.h"
#include "subwindow.h"
#include "toolkit.h"

#include <vector>

class FFT;
class Samples;

class EchoRemoverConfig {
 public:
  enum { OFF = 0, ON = 1, MAN = 2 };
  static constexpr int min_window = 1024;
  static constexpr int max_window = 262144;

  EchoRemoverConfig();
  void copy_from(EchoRemoverConfig& that);
  int equivalent(EchoRemoverConfig& that);
  void interpolate(EchoRemoverConfig& prev, EchoRemoverConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);
  // 0 stays 0 (the transform's size for the rate); any other value is held
  // to 1024 .. 262144 and taken down to a power of two.
  static int valid_window_size(int size);
  // Every field held to the ranges the window offers.
  void clamp();

  double level;
  int normalize;
  int xzoom;
  int peaks;
  int damp;
  int cutoff;
  double gain;
  int offset;
  int window_size;
  int mode;
  int history_size;
};

// First-in first-out history of input samples.
class AudioBuffer {
 public:
  AudioBuffer();
  ~AudioBuffer();
  AudioBuffer(const AudioBuffer&) = delete;
  AudioBuffer& operator=(const AudioBuffer&) = delete;
  double* set_buffer(int offset, int size);
  void append(const double* samples, int count);
  void remove(int count);
  int total() const { return offset + size; }
  double* data();

  int allocated = 0;
  int size = 0;
  int offset = 0;
  Samples* samples;
  double* chunk = nullptr;
};

// The frame record under construction: a 20-byte header, then floats.
class DataBuffer {
 public:
  static constexpr int header_size = 20;
  DataBuffer();
  ~DataBuffer();
  DataBuffer(const DataBuffer&) = delete;
  DataBuffer& operator=(const DataBuffer&) = delete;
  float* set_buffer(int offset, int size);
  void set_header(int window_size, int frames, int reset, int sample_rate, float level_gain);
  unsigned char* record() { return memory; }

  int allocated = 0;
  int size = 0;
  unsigned char* memory = nullptr;
  float* chunk = nullptr;
};

// One displayed curve: data[0] the gain applied, data[1 .. len] one value
// per canvas column.
class EchoRemoverFrame {
 public:
  explicit EchoRemoverFrame(int len);
  ~EchoRemoverFrame();
  EchoRemoverFrame(const EchoRemoverFrame&) = delete;
  EchoRemoverFrame& operator=(const EchoRemoverFrame&) = delete;
  float* data;
  int len;
  int cutoff_column = 0;
};

class EchoRemoverWindow;

class EchoRemover : public PluginAClient {
 public:
  explicit EchoRemover(PluginServer* server);
  ~EchoRemover() override;
  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  void render_stop() override;
  void render_gui(void* data, int size) override;
  int process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) override;

  void cepstrum(double* window);
  void calculate_envelope(int sample_rate, int peaks, int width);
  void create_envelope(int);
  int cancel_echo(double* output, int count);
  void alloc_buffers(int n);
  void delete_buffers();
  void reset();
  void clear_frames();
  EchoRemoverWindow* get_window();
  // Solves sum_j r[|i - j|] t[j] = rhs[i], i = 0 .. v - 1, by the Levinson
  // recursion; 1 when the system is too weak to solve (t untouched then).
  static int levinson(const double* r, const double* rhs, int v, double* t);

  EchoRemoverConfig config;
  FFT* fft;
  AudioBuffer* audio_buffer;
  DataBuffer* data_buffer;
  int window_size;
  int half_window;
  int frames_seen;
  int reset_pending;
  double* envelope;
  float* product_average;
  // Scratch: spectra of the window (x) and of its recent half (y), the
  // cross spectrum, its log magnitude, the correlation, the cepstrum, the
  // padded envelope and its spectrum, the segment's spectrum, and the
  // search copy of the average.
  double *x_re, *x_im, *y_re, *y_im, *z_re, *z_im, *l_re, *l_im;
  double *correlation, *cepstrum_out, *env_re, *env_im, *seg_re, *seg_im, *search;
  float* record_chunk;

  // -- the window side ------------------------------------------------------------
  int window_w, window_h;
  int header_window_size = 0, header_frames = 0, header_reset = 0, header_sample_rate = 0;
  float header_level_gain = 1;
  int kept_window_size = 0, kept_half_window = 0;
  std::vector<EchoRemoverFrame*> received_frames;
  std::vector<EchoRemoverFrame*> shown_frames;
};

// -- the window ----------------------------------------------------------------------

class EchoRemoverCanvas : public KT_SubWindow {
 public:
  EchoRemoverCanvas(EchoRemover* plugin, int x, int y, int w, int h);
  int button_press_event() override;
  int cursor_motion_event() override;
  int button_release_event() override;
  void calculate_point(int flags);
  void draw_frame(const float* values, int len, int half);
  EchoRemover* plugin;
  int pressed = 0;
};

class EchoRemoverPrefix {
 public:
  explicit EchoRemoverPrefix(const char* prefix) : prefix(prefix) { string[0] = 0; }
  const char* prefix;
  char string[64];
};

class EchoRemoverTitle : public EchoRemoverPrefix, public KT_Title {
 public:
  EchoRemoverTitle(int x, int y, const char* prefix, double value);
  EchoRemoverTitle(int x, int y, const char* prefix, int value);
  void update(double value);
  void update(int value);
};

class EchoRemoverLevel : public KT_FPot {
 public:
  EchoRemoverLevel(EchoRemover* plugin, int x, int y);
  int handle_event() override;
  EchoRemover* plugin;
};

class EchoRemoverMode : public KT_PopupMenu {
 public:
  EchoRemoverMode(EchoRemover* plugin, int x, int y);
  int create_objects() override;
  int handle_event() override;
  static const char* to_text(int mode);
  static int from_text(const char* text);
  EchoRemover* plugin;
};

class EchoRemoverWindowSize : public KT_PopupMenu {
 public:
  EchoRemoverWindowSize(EchoRemover* plugin, int x, int y);
  int create_objects() override;
  int handle_event() override;
  static void size_text(int size, char* text, int length);
  void update(int size);
  EchoRemover* plugin;
};

class EchoRemoverWindowSizeTumbler : public KT_Tumbler {
 public:
  EchoRemoverWindowSizeTumbler(EchoRemover* plugin, int x, int y);
  int handle_up_event() override;
  int handle_down_event() override;
  EchoRemover* plugin;
};

class EchoRemoverIPot : public KT_IPot {
 public:
  EchoRemoverIPot(EchoRemover* plugin, int x, int y, int* field, int min, int max);
  int handle_event() override;
  EchoRemover* plugin;
  int* field;
};

class EchoRemoverHistory : public EchoRemoverIPot {
 public:
  EchoRemoverHistory(EchoRemover* plugin, int x, int y);
};
class EchoRemoverXZoom : public EchoRemoverIPot {
 public:
  EchoRemoverXZoom(EchoRemover* plugin, int x, int y);
};
class EchoRemoverDamp : public EchoRemoverIPot {
 public:
  EchoRemoverDamp(EchoRemover* plugin, int x, int y);
};
class EchoRemoverCutoff : public EchoRemoverIPot {
 public:
  EchoRemoverCutoff(EchoRemover* plugin, int x, int y);
};
class EchoRemoverPeaks : public EchoRemoverIPot {
 public:
  EchoRemoverPeaks(EchoRemover* plugin, int x, int y);
};

class EchoRemoverNormalize : public KT_CheckBox {
 public:
  EchoRemoverNormalize(EchoRemover* plugin, int x, int y);
  int handle_event() override;
  EchoRemover* plugin;
};

class EchoRemoverWindow : public PluginClientWindow {
 public:
  explicit EchoRemoverWindow(EchoRemover* plugin);
  int create_objects() override;
  int resize_event(int w, int h) override;
  void update_gui();
  void calculate_frequency(int x, int y, int flags);
  void draw_overlay();

  EchoRemover* plugin;
  EchoRemoverCanvas* canvas = nullptr;
  EchoRemoverLevel* level = nullptr;
  EchoRemoverMode* mode = nullptr;
  EchoRemoverWindowSize* window_size = nullptr;
  EchoRemoverWindowSizeTumbler* window_size_tumbler = nullptr;
  EchoRemoverHistory* history = nullptr;
  EchoRemoverXZoom* xzoom = nullptr;
  EchoRemoverDamp* damp = nullptr;
  EchoRemoverCutoff* cutoff = nullptr;
  EchoRemoverPeaks* peaks = nullptr;
  EchoRemoverNormalize* normalize = nullptr;
  KT_Title* freq_title = nullptr;
  KT_Title* amplitude_title = nullptr;
  EchoRemoverTitle* gain_title = nullptr;
  EchoRemoverTitle* offset_title = nullptr;
  // The picked point, (-1, -1) when none.
  int pick_x = -1, pick_y = -1;
};
