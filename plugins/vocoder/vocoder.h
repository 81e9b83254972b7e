// Channel vocoder: the carrier and the modulator run through banks of band
// filters with the same centres; each modulator band's envelope weights the
// carrier band, and the sum goes into track 0 beside its own input.
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "pot.h"
#include "toolkit.h"

class VocoderConfig {
 public:
  VocoderConfig();
  int equivalent(VocoderConfig& that);
  void copy_from(VocoderConfig& that);
  void interpolate(VocoderConfig& prev, VocoderConfig& next, int64 prev_position, int64 next_position,
                   int64 current_position);
  static int clamp_bands(int bands);

  int output;
  int bands;
  double level;
  double wetness;

  static constexpr int max_bands = 32;
};

// One band filter: two stages of the same recurrence.
class VocoderBand {
 public:
  VocoderBand() { reset(); }
  void reset();
  void copy_from(VocoderBand* that);

  double coef, damping, out_gain, frequency;
  double low_state1, band_state1, high_state1;
  double low_state2, band_state2, high_state2;
  double band_output;
  // Set when the centre lies where the recurrence grows without bound (at
  // or above about a quarter of the rate): the band then stays silent.
  int silent;
};

// One band's envelope follower.
class VocoderOut {
 public:
  VocoderOut() { reset(); }
  void reset();
  double decay, envelope, band_level;
};

class Vocoder : public PluginAClient {
 public:
  explicit Vocoder(PluginServer* server);
  ~Vocoder() override;
  int is_realtime() override;
  int is_multichannel() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_buffer(int64 size, Samples** buffers, int64 start_position, int sample_rate) override;

  void reconfigure();
  void do_bandpasses(VocoderBand* bank, double u);
  // The tracks process_buffer takes for carrier and modulator among `total`.
  static void choose_tracks(int output, int total, int& carrier, int& modulator);
  // Whether the band recurrence decays at w = 2 pi centre / rate.
  static int band_is_stable(double w);

  static const double decay_table[16];

  VocoderConfig config;
  VocoderBand modulator_bands[VocoderConfig::max_bands];
  VocoderBand carrier_bands[VocoderConfig::max_bands];
  VocoderOut outputs[VocoderConfig::max_bands];
  int current_bands = 0;
  int reconfigure_pending = 1;
};

class VocoderWindow;

class VocoderWetness : public KT_FPot {
 public:
  VocoderWetness(Vocoder* plugin, int x, int y);
  int handle_event() override;
  Vocoder* plugin;
};

class VocoderLevel : public KT_FPot {
 public:
  VocoderLevel(Vocoder* plugin, int x, int y);
  int handle_event() override;
  Vocoder* plugin;
};

class VocoderCarrier : public KT_TumbleTextBox {
 public:
  VocoderCarrier(Vocoder* plugin, VocoderWindow* window, int x, int y);
  int handle_event() override;
  Vocoder* plugin;
};

class VocoderBands : public KT_TumbleTextBox {
 public:
  VocoderBands(Vocoder* plugin, VocoderWindow* window, int x, int y);
  int handle_event() override;
  Vocoder* plugin;
};

class VocoderWindow : public PluginClientWindow {
 public:
  explicit VocoderWindow(Vocoder* plugin);
  int create_objects() override;
  void update_gui();

  Vocoder* plugin;
  VocoderWetness* wetness = nullptr;
  VocoderLevel* level = nullptr;
  VocoderCarrier* output = nullptr;
  VocoderBands* bands = nullptr;
};
