// Time stretch: a rendered effect that writes its selection at scale times
// its length, keeping the pitch, by overlapping windows (the time-stretch
// engine) or spectrally (the input resampled by the scale, then every
// frequency multiplied back by it).  Its settings live in "lengthchange.rc".
#pragma once

#include "fft.h"
#include "hash.h"
#include "pluginclient.h"
#include "resample.h"
#include "toolkit.h"

class LengthChange;
class LengthChangeEngine;
class MainProgressBar;

class PitchEngine : public CrossfadeFFT {
 public:
  explicit PitchEngine(LengthChange* plugin);
  int read_samples(int64 output_sample, int samples, Samples* buffer) override;
  int signal_process() override;
  LengthChange* plugin;
};

class LengthChangeResample : public Resample {
 public:
  explicit LengthChangeResample(LengthChange* plugin);
  int read_samples(Samples* buffer, int64 start, int64 count, int direction) override;
  LengthChange* plugin;
};

class LengthChange : public PluginAClient {
 public:
  explicit LengthChange(PluginServer* server);
  ~LengthChange() override;
  const char* plugin_title() override;
  int get_parameters() override;
  int start_loop() override;
  int stop_loop() override;
  int load_defaults() override;
  int save_defaults() override;
  int process_loop(Samples* buffer, int64& write_length) override;

  // The scales the effect takes: a length ratio outside these, or one that
  // is no number, is never used.
  static constexpr double min_scale = 0.001, max_scale = 1000;
  static int usable_scale(double scale);

  double scale;
  int use_fft;
  KT_Hash* defaults;
  MainProgressBar* progress;
  int64 total_length;
  int64 source_position;
  int64 total_written;
  Samples* input;
  int64 input_allocated;
  LengthChangeEngine* engine;
  PitchEngine* spectral;
  LengthChangeResample* resampler;
  // The window length of the overlapping windows, in milliseconds.
  static constexpr int window_time = 40;
  static constexpr int fft_size = 4096;
};

class LengthChangeWindow;

class LengthChangeFraction : public KT_TextBox {
 public:
  LengthChangeFraction(LengthChange* plugin, int x, int y);
  // A fraction of 0 or below, or one that gives a scale outside the usable
  // range, keeps the scale.
  int handle_event() override;
  LengthChange* plugin;
};

class LengthChangeFreq : public KT_Radial {
 public:
  LengthChangeFreq(LengthChangeWindow* window, int x, int y, int value);
  int handle_event() override;
  LengthChangeWindow* window;
};

class LengthChangeTime : public KT_Radial {
 public:
  LengthChangeTime(LengthChangeWindow* window, int x, int y, int value);
  int handle_event() override;
  LengthChangeWindow* window;
};

class LengthChangeWindow : public KT_Window {
 public:
  LengthChangeWindow(LengthChange* plugin, int x, int y);
  int create_objects() override;
  int close_event() override;
  LengthChange* plugin;
  LengthChangeFraction* fraction = nullptr;
  LengthChangeFreq* freq = nullptr;
  LengthChangeTime* time = nullptr;
};
