// Normalize: a rendered effect that scales each track (or all tracks alike)
// so that the selection's peak reaches a target level.  It reads the
// selection twice: first for the peaks, then to apply the gains.  Its
// settings live in the settings file "normalize.rc".
#pragma once

#include "hash.h"
#include "pluginclient.h"
#include "toolkit.h"

class MainProgressBar;

class NormalizeMain : public PluginAClient {
 public:
  explicit NormalizeMain(PluginServer* server);
  ~NormalizeMain() override;
  int is_realtime() override;
  int is_multichannel() override;
  const char* plugin_title() override;
  int get_parameters() override;
  int start_loop() override;
  int stop_loop() override;
  int load_defaults() override;
  int save_defaults() override;
  int process_loop(Samples** buffers, int64& write_length) override;

  // Target peak level, dB over full scale, as set.
  float db_over;
  // The range of the host's level controls, to which the target is held
  // when it is used.
  static constexpr double min_level = -96.0, max_level = 40.0;
  // db_over held to min_level .. max_level; no number is 0 dB.
  double target_level() const;
  // 1: each track its own gain; 0: one gain for all.
  int separate_tracks;
  KT_Hash* defaults;
  MainProgressBar* progress;
  // 0 while scanning, 1 while writing.
  int writing;
  int64 current_position;
  double* peak;
  double* scale;
  int tracks;
};

class NormalizeWindowOverload : public KT_TextBox {
 public:
  NormalizeWindowOverload(int x, int y, float* db_over);
  int handle_event() override;
  float* db_over;
};

class NormalizeWindowSeparate : public KT_CheckBox {
 public:
  NormalizeWindowSeparate(int x, int y, int* separate_tracks);
  int handle_event() override;
  int* separate_tracks;
};

class NormalizeWindow : public KT_Window {
 public:
  NormalizeWindow(int x, int y);
  ~NormalizeWindow() override;
  void create_objects(float* db_over, int* separate_tracks);
  int close_event() override;

  const char* help_keyword;
  NormalizeWindowOverload* overload = nullptr;
  NormalizeWindowSeparate* separate = nullptr;
};
