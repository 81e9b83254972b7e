// Random shake: each frame is read from a position moved by a smooth random
// offset of a few frames, then warped by moving its four corners by smooth
// random offsets.  Everything random is a pure function of the sequence
// number, the frame's time and the settings, so a frame renders the same
// every time.
#pragma once

#include "pluginclient.h"
#include "toolkit.h"

#include <cstdint>

class AffineEngine;
class RandomShake;
class RandomShakeWindow;

class RandomShakeConfig {
 public:
  RandomShakeConfig();
  void reset();
  void copy_from(const RandomShakeConfig& that);
  // The four floats exactly equal (a NaN equals nothing) and the sequence.
  int equivalent(const RandomShakeConfig& that) const;
  // The floats linear, the sequence from prev.
  void interpolate(RandomShakeConfig& prev, RandomShakeConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);

  float time_rumble;   // span of the time offset, frames
  float time_rate;     // new targets of the time offset per second
  float space_rumble;  // span of the corner offsets, percent of the frame
  float space_rate;    // new targets of the corner offsets per second
  int sequence;        // seed of the whole pattern
};

// The first value glibc's random() gives after srandom(seed), worked out on
// a state of its own (the additive generator over the 16807 sequence; seed 0
// counts as 1), so that no other user of the process-wide generator is
// touched.
uint32_t randomshake_first_random(uint32_t seed);

class RandomShake : public PluginVClient {
 public:
  explicit RandomShake(PluginServer* server);
  ~RandomShake() override;
  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(VFrame* frame, int64 start_position, double frame_rate) override;
  int handle_opengl() override;

  // r(s) = first_random(s) * 2^-31 - 0.5, in [-0.5, 0.5).
  static double r(uint32_t seed);
  // A smooth random value: amount times r(seed + n) at t = n * period,
  // linear to amount times r(seed + n + 1) over one period (seeds modulo
  // 2^32).  0 when period or amount is 0 or either is no finite number.
  static double rumble(int64 seed, double t, double period, double amount);
  // The position a frame is read from: trunc(start_position + dt), held to
  // the range of int64.
  static int64 shaken_position(int64 start_position, double dt);

  RandomShakeConfig config;
  AffineEngine* engine = nullptr;
  VFrame* input = nullptr;
  VFrame* output = nullptr;
  // The corners of the current frame, percent of the frame.
  float x1 = 0, y1 = 0, x2 = 100, y2 = 0, x3 = 100, y3 = 100, x4 = 0, y4 = 100;
  // The position of the last read.
  int64 read_position = 0;
};

class RandomShakeRate : public KT_TextBox {
 public:
  RandomShakeRate(RandomShake* plugin, RandomShakeWindow* gui, float& value, int x, int y);
  int handle_event() override;
  RandomShake* plugin;
  RandomShakeWindow* gui;
  float& value;
};

class RandomShakeSeq : public KT_TextBox {
 public:
  RandomShakeSeq(RandomShake* plugin, RandomShakeWindow* gui, int& value, int x, int y);
  int handle_event() override;
  RandomShake* plugin;
  RandomShakeWindow* gui;
  int& value;
};

class RandomShakeReset : public KT_GenericButton {
 public:
  RandomShakeReset(RandomShake* plugin, RandomShakeWindow* gui, int x, int y);
  int handle_event() override;
  RandomShake* plugin;
  RandomShakeWindow* gui;
};

class RandomShakeWindow : public PluginClientWindow {
 public:
  explicit RandomShakeWindow(RandomShake* plugin);
  int create_objects() override;
  // The five boxes from the configuration (on the window's thread).
  void update();
  RandomShake* plugin;
  RandomShakeRate* time_rumble = nullptr;
  RandomShakeRate* time_rate = nullptr;
  RandomShakeRate* space_rumble = nullptr;
  RandomShakeRate* space_rate = nullptr;
  RandomShakeSeq* sequence = nullptr;
  RandomShakeReset* reset = nullptr;
};
