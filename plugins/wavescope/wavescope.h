// Wave scope: passes its tracks through and, while playing, cuts the first
// two tracks into windows (back to back or at trigger crossings) that its
// window draws as traces over time or as an XY figure.
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "popupmenu.h"
#include "pot.h"
#include "subwindow.h"
#include "timer.h"
#include "toolkit.h"

#include <cstdint>
#include <vector>

// The settings stored in keyframes. The window's own width and height are kept in WaveScope
// instead, so equivalent does not see them change.
class WaveScopeConfig {
 public:
  WaveScopeConfig();
  void copy_from(WaveScopeConfig& that);
  int equivalent(WaveScopeConfig& that);
  void interpolate(WaveScopeConfig& prev, WaveScopeConfig& next, int64 prev_frame,
                   int64 next_frame, int64 current_frame);
  // Samples in one window. The menu offers powers of two from 32 up, but keyframe text may give
  // other lengths down to 1.
  int window_size;
  // How many windows update_gui aims to keep on show, the newest included.
  int history_size;
  int mode;
  // The level at which the trigger modes start a window, on the scale where the canvas spans -1 to
  // 1.
  double trigger_level;
};

// The head of a message from the render side; the windows follow it.
struct WaveScopeHeader {
  int32_t window_size;
  // Windows in the message; may be 0, in which case the header stands alone.
  int32_t frames;
  int32_t sample_rate;
  // 1 or 2 tracks. Each window carries two channels of floats either way, and this tells how many
  // traces to draw.
  int32_t channels;
};

// One received window.
class WaveScopeFrame {
 public:
  WaveScopeFrame(int size, int channels);
  ~WaveScopeFrame();
  int size;
  int channels;
  // Owned arrays of size floats each, freed by the destructor. Copying a frame would free them
  // twice, so frames are handed around by pointer.
  float* data[2];
  // Set to 1 when a later message arrives while the frame still waits; update_gui adds these up to
  // catch up.
  int due;
};

// Holds the state of both sides. The render side fills accum and message, the window side owns the
// frames, and a frame belongs to either pending or history, never both.
class WaveScope : public PluginAClient {
 public:
  enum { XY_MODE = 0, WAVEFORM = 1, RISING_TRIGGER = 2, FALLING_TRIGGER = 3 };
  static constexpr int max_window = 262144;
  // The most frames left waiting after update_gui has drawn.
  static constexpr int max_pending = 1024;

  explicit WaveScope(PluginServer* server);
  ~WaveScope() override;
  int is_realtime() override;
  int is_multichannel() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  void render_stop() override;
  // By name, as the controls set them: window_size, history_size,
  // mode (0 .. 3 or "xy", "waveform", "rising", "falling"), trigger_level.
  int set_param(const std::string& name, const std::string& value, std::string& error) override;
  void render_gui(void* data, int size) override;
  int process_buffer(int64 size, Samples** buffer, int64 start_position, int sample_rate) override;

  // Sets pointers and counters to their starting values without freeing anything, so it suits the
  // constructor alone.
  void reset();
  void free_pending();
  void draw_frames();

  WaveScopeConfig config;
  // Render side.
  std::vector<unsigned char>* message;
  // Floats the message has room for after its header.
  int64 message_capacity;
  Samples* accum[2];
  // Samples held in each accumulator, the same for both; the next input is written from here.
  int64 accum_fill;
  // The window length the accumulated samples are being cut to. process_buffer compares it with
  // config to notice a change.
  int active_window;
  int frames_cut;
  // Window side.
  std::vector<WaveScopeFrame*> pending;
  // Frames on show, oldest first.
  std::vector<WaveScopeFrame*> history;
  // The newest frame of history, or null; not owned. The probe reads its levels from here.
  WaveScopeFrame* current_frame;
  // Taken from the latest valid message; its window size and sample rate set the pace in
  // update_gui.
  WaveScopeHeader last_header;
  Timer* pace_timer;
  int w, h;
};

class WaveScopeCanvas : public KT_SubWindow {
 public:
  WaveScopeCanvas(WaveScope* client, int x, int y, int w, int h);
  ~WaveScopeCanvas() override;
  int button_press_event() override;
  int button_release_event() override;
  int cursor_motion_event() override;
  void probe();
  WaveScope* client;
  // Set by a press inside the canvas, so that a drag keeps moving the probe after the cursor
  // leaves it.
  int button_down;
};

class WaveScopeHistory : public KT_IPot {
 public:
  WaveScopeHistory(WaveScope* client, int x, int y);
  int handle_event() override;
  WaveScope* client;
};

class WaveScopeWindowSize : public KT_PopupMenu {
 public:
  WaveScopeWindowSize(WaveScope* client, int x, int y, const char* text);
  int handle_event() override;
  WaveScope* client;
};

class WaveScopeWindowSizeTumbler : public KT_Tumbler {
 public:
  WaveScopeWindowSizeTumbler(WaveScope* client, int x, int y);
  int handle_up_event() override;
  int handle_down_event() override;
  WaveScope* client;
};

class WaveScopeMode : public KT_PopupMenu {
 public:
  WaveScopeMode(WaveScope* client, int x, int y);
  int create_objects() override;
  int handle_event() override;
  static const char* mode_to_text(int mode);
  static int text_to_mode(const char* text);
  WaveScope* client;
};

class WaveScopeTriggerLevel : public KT_FPot {
 public:
  WaveScopeTriggerLevel(WaveScope* client, int x, int y);
  int handle_event() override;
  WaveScope* client;
};

class WaveScopeWindow : public PluginClientWindow {
 public:
  explicit WaveScopeWindow(WaveScope* client);
  ~WaveScopeWindow() override;
  int create_objects() override;
  int resize_event(int w, int h) override;
  void update_gui();
  // With redraw set, the old probe lines are erased and new ones drawn; without it, just the
  // position and the readouts change.
  void calculate_probe(int x, int y, int redraw);
  void draw_overlay();
  void draw_trigger();
  void draw_probe();

  WaveScope* client;
  WaveScopeCanvas* canvas = nullptr;
  WaveScopeWindowSize* window_size = nullptr;
  WaveScopeWindowSizeTumbler* window_size_tumbler = nullptr;
  WaveScopeHistory* history_size = nullptr;
  WaveScopeMode* mode = nullptr;
  WaveScopeTriggerLevel* trigger_level = nullptr;
  KT_Title* sample_title = nullptr;
  KT_Title* level0_title = nullptr;
  KT_Title* level1_title = nullptr;
  // Canvas position of the probe; -1 in both means there is none.
  int probe_x = -1, probe_y = -1;
  // What the readouts show: the sample number and the two levels.
  int probe_sample = 0;
  float probe_level0 = 0, probe_level1 = 0;
};
