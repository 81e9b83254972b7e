// Resample: a rendered effect that converts its selection by a scale factor
// (input length over output length) with the host's sample-rate converter,
// length and pitch changing together.  Its setting lives in "resample.rc".
#pragma once

#include "hash.h"
#include "pluginclient.h"
#include "resample.h"
#include "toolkit.h"

class MainProgressBar;
class ResampleEffect;

class ResampleResample : public Resample {
 public:
  explicit ResampleResample(ResampleEffect* plugin);
  int read_samples(Samples* buffer, int64 start, int64 count, int direction) override;
  ResampleEffect* plugin;
};

class ResampleEffect : public PluginAClient {
 public:
  explicit ResampleEffect(PluginServer* server);
  ~ResampleEffect() override;
  const char* plugin_title() override;
  int get_parameters() override;
  int start_loop() override;
  int stop_loop() override;
  int load_defaults() override;
  int save_defaults() override;
  int process_loop(Samples* buffer, int64& write_length) override;

  // The scales the effect takes; others, and no number, are never used.
  static constexpr double min_scale = 0.001, max_scale = 1000;
  static int usable_scale(double scale);

  double scale;
  KT_Hash* defaults;
  MainProgressBar* progress;
  int64 total_written;
  ResampleResample* resample;
};

class ResampleFraction : public KT_TextBox {
 public:
  ResampleFraction(ResampleEffect* plugin, int x, int y);
  // A typed scale that is not usable keeps the last one.
  int handle_event() override;
  ResampleEffect* plugin;
};

class ResampleWindow : public KT_Window {
 public:
  ResampleWindow(ResampleEffect* plugin, int x, int y);
  int create_objects() override;
  int close_event() override;
  ResampleEffect* plugin;
  ResampleFraction* fraction = nullptr;
};
