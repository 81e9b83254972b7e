// Tremolo: the input times a periodic gain between 1 and a level DEPTH dB
// lower, one period per 1 / RATE seconds, with one of five waveforms.
#pragma once

#include "pluginclient.h"
#include "pluginparam.h"
#include "pluginwindow.h"
#include "popupmenu.h"

#include <vector>

enum { TREMOLO_SINE, TREMOLO_SAWTOOTH, TREMOLO_SAWTOOTH2, TREMOLO_SQUARE, TREMOLO_TRIANGLE };

class TremoloConfig {
 public:
  TremoloConfig();
  int equivalent(TremoloConfig& that);
  void copy_from(TremoloConfig& that);
  void interpolate(TremoloConfig& prev, TremoloConfig& next, int64 prev_position, int64 next_position,
                   int64 current_position);
  // Holds every field to its range; a field that is no number takes its
  // default.
  void boundaries();

  float offset;
  float depth;
  float rate;
  int waveform;
};

class Tremolo : public PluginAClient {
 public:
  explicit Tremolo(PluginServer* server);
  ~Tremolo() override;
  int is_realtime() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) override;

  // The period in samples for a rate.
  static int table_length(int sample_rate, float rate);
  // One period of the gain for a waveform and the trough gain g.
  static void make_table(std::vector<double>& table, int length, int waveform, double g);

  TremoloConfig config;
  std::vector<double> table;
  int table_offset = 0;
  int64 next_position = 0;
  int need_reconfigure = 1;
};

class TremoloWindow;

class TremoloWaveFormItem : public KT_MenuItem {
 public:
  TremoloWaveFormItem(Tremolo* plugin, const char* text, int value);
  int handle_event() override;
  Tremolo* plugin;
  int value;
};

class TremoloWaveForm : public KT_PopupMenu {
 public:
  TremoloWaveForm(Tremolo* plugin, int x, int y, const char* text);
  int create_objects() override;
  Tremolo* plugin;
};

class TremoloWindow : public PluginClientWindow {
 public:
  explicit TremoloWindow(Tremolo* plugin);
  ~TremoloWindow() override;
  int create_objects() override;
  void update();
  // The translated name of a waveform in buffer; other values leave it as
  // it is.
  static char* waveform_to_text(char* buffer, int waveform);

  Tremolo* plugin;
  PluginParam* offset = nullptr;
  PluginParam* depth = nullptr;
  PluginParam* rate = nullptr;
  TremoloWaveForm* waveform = nullptr;
};
