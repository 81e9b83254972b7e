// Synthesizer: a bank of oscillators played by up to sixteen notes, added to
// the input scaled by a wetness level.  Every oscillator plays the one wave
// function of the configuration at its own level, phase and harmonic; the
// bank is normalised so that the linear levels of its oscillators sum to 1.
#pragma once

#include "pluginclient.h"

#include <vector>

class FileXML;
class SynthWindow;

enum {
  SYNTH_SINE = 0,
  SYNTH_SAWTOOTH,
  SYNTH_SQUARE,
  SYNTH_TRIANGLE,
  SYNTH_PULSE,
  SYNTH_NOISE,
  SYNTH_DC,
};

// Note slots, and the most oscillators the bank holds.
constexpr int MAX_FREQS = 16;
constexpr int MAX_OSCILLATORS = 257;

class SynthOscillatorConfig {
 public:
  SynthOscillatorConfig();
  void reset();
  void copy_from(SynthOscillatorConfig& that);
  int equivalent(SynthOscillatorConfig& that);
  void save_data(FileXML* file);
  void read_data(FileXML* file);

  float level;        // dB
  float phase;        // fraction of the note's period
  float freq_factor;  // harmonic
};

class SynthConfig {
 public:
  SynthConfig();
  ~SynthConfig();
  SynthConfig(const SynthConfig&) = delete;
  SynthConfig& operator=(const SynthConfig&) = delete;
  void reset();
  void copy_from(SynthConfig& that);
  int equivalent(SynthConfig& that);
  void interpolate(SynthConfig& prev, SynthConfig& next, int64 prev_position,
                   int64 next_position, int64 current_position);
  int total_oscillators() const { return (int)oscillator_config.size(); }
  // Appends a default oscillator and returns it.
  SynthOscillatorConfig* append_oscillator();
  // Removes and frees oscillators from the end until `count` remain.
  void truncate_oscillators(int count);

  double wetness;  // dB
  double base_freq[MAX_FREQS];
  int wavefunction;
  std::vector<SynthOscillatorConfig*> oscillator_config;
  int momentary_notes;
};

class Synth : public PluginAClient {
 public:
  explicit Synth(PluginServer* server);
  ~Synth() override;
  int is_realtime() override;
  int is_synthesis() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  int process_realtime(int64 size, Samples* input_ptr, Samples* output_ptr) override;

  double get_total_power();
  int64 overlay_synth(double freq, int64 length, double* input, double* output);
  void solve_eqn(double* output, int length, double freq, double normalize, int oscillator);
  double function_sawtooth(double x);
  double function_square(double x);
  double function_triangle(double x);
  double function_pulse(double x);
  double function_noise();
  double get_oscillator_point(float x, double normalize, int oscillator);
  double get_point(float x, double normalize);
  int freq_exists(double freq);
  void new_freq(double freq);
  void delete_freq(double freq);
  void delete_freqs();
  void add_oscillator();
  void delete_oscillator();

  SynthConfig config;
  int window_w, window_h;
  int64 waveform_sample = 0;
};

// A level in dB as a linear factor, 10 ^ (level / 20), in single precision
// as the bank counts it (-96 dB is not silence here: the normaliser counts
// it).  Levels past what a float holds are held first.
float synth_level_factor(double level);
