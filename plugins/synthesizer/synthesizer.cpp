/*
 * Adds synthesized notes to a scaled copy of the input. Settings come from keyframe text through
 * read_data into `config`; load_configuration blends two keyframes there, and process_realtime
 * calls it once per buffer. Each used base frequency is one note, built by solve_eqn from the
 * oscillators of the bank, which share one wave shape and differ in level, phase and frequency
 * factor. get_total_power gives the divisor that scales a note. solve_eqn starts from
 * waveform_sample, so process_realtime sets that first. get_point works out the same shapes for a
 * single position in the cycle instead of a buffer.
 */
#include "synthesizer.h"

#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "samples.h"
#include "synthwindow.h"
#include "toolkit.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// What the arithmetic of a buffer takes of a setting that keyframe text may
// have made anything.  Ordinary values pass as they are.
inline double held(double value, double lo, double hi, double if_nan) {
  // Only NaN differs from itself. It has to be caught first, since both comparisons below are
  // false for it and would let it through.
  if (value != value) return if_nan;
  return value < lo ? lo : (value > hi ? hi : value);
}

}  // namespace

// Turns decibels into a linear factor: 0 gives 1, 20 gives 10, -20 gives 0.1. NaN counts as -1000,
// where 10 ^ -50 is too small for a float and the result is exactly 0.
float synth_level_factor(double level) {
  // 10 ^ 30 still fits a float with room for 257 oscillators in double.
  const float db = (float)held(level, -1000.0, 600.0, -1000.0);
  return powf(10.0f, db / 20.0f);
}

// -- oscillator --------------------------------------------------------------------

SynthOscillatorConfig::SynthOscillatorConfig() { reset(); }

void SynthOscillatorConfig::reset() {
  level = 0;
  phase = 0;
  freq_factor = 1;
}

void SynthOscillatorConfig::copy_from(SynthOscillatorConfig& that) {
  level = that.level;
  phase = that.phase;
  freq_factor = that.freq_factor;
}

int SynthOscillatorConfig::equivalent(SynthOscillatorConfig& that) {
  // Differences under 0.001 count as none, so values that went through keyframe text and back
  // still match.
  return std::fabs(level - that.level) < 0.001f && std::fabs(phase - that.phase) < 0.001f &&
         std::fabs(freq_factor - that.freq_factor) < 0.001f;
}

void SynthOscillatorConfig::save_data(FileXML* file) {
  file->tag.set_title("OSCILLATOR");
  file->tag.set_property("LEVEL", level);
  file->tag.set_property("PHASE", phase);
  file->tag.set_property("FREQFACTOR", freq_factor);
  file->append_tag();
  file->tag.set_title("/OSCILLATOR");
  file->append_tag();
  file->append_newline();
}

// Expects the OSCILLATOR tag to be the one just read. An attribute missing from it leaves the
// present value alone.
void SynthOscillatorConfig::read_data(FileXML* file) {
  level = file->tag.get_property("LEVEL", level);
  phase = file->tag.get_property("PHASE", phase);
  freq_factor = file->tag.get_property("FREQFACTOR", freq_factor);
}

// -- configuration ------------------------------------------------------------------

SynthConfig::SynthConfig() {
  oscillator_config.reserve(16);
  wetness = 0;
  for (double& f : base_freq) f = 0;
  // A slot of 0 is unused, so the default is a single note of 440 Hz.
  base_freq[0] = 440;
  wavefunction = SYNTH_SINE;
  momentary_notes = 0;
}

SynthConfig::~SynthConfig() { truncate_oscillators(0); }

void SynthConfig::reset() {
  wetness = 0;
  for (double& f : base_freq) f = 0;
  base_freq[0] = 440;
  wavefunction = SYNTH_SINE;
  momentary_notes = 0;
  for (SynthOscillatorConfig* oscillator : oscillator_config) oscillator->reset();
}

// The bank owns the new oscillator; the returned pointer is good until truncate_oscillators
// removes it.
SynthOscillatorConfig* SynthConfig::append_oscillator() {
  oscillator_config.push_back(new SynthOscillatorConfig);
  return oscillator_config.back();
}

void SynthConfig::truncate_oscillators(int count) {
  while ((int)oscillator_config.size() > count) {
    delete oscillator_config.back();
    oscillator_config.pop_back();
  }
}

// Copies the oscillators by value into objects of this bank, creating or deleting some to match
// the count. Sharing the pointers would have both destructors delete them.
void SynthConfig::copy_from(SynthConfig& that) {
  wetness = that.wetness;
  for (int i = 0; i < MAX_FREQS; i++) base_freq[i] = that.base_freq[i];
  wavefunction = that.wavefunction;
  momentary_notes = that.momentary_notes;
  const int n = that.total_oscillators();
  truncate_oscillators(n);
  for (int i = 0; i < n; i++) {
    if (i >= total_oscillators()) append_oscillator();
    oscillator_config[i]->copy_from(*that.oscillator_config[i]);
  }
}

int SynthConfig::equivalent(SynthConfig& that) {
  for (int i = 0; i < MAX_FREQS; i++)
    if (base_freq[i] != that.base_freq[i]) return 0;
  // The counts are compared before the loop below, which indexes both banks by this one's size.
  if (wavefunction != that.wavefunction || total_oscillators() != that.total_oscillators() ||
      momentary_notes != that.momentary_notes)
    return 0;
  for (int i = 0; i < total_oscillators(); i++)
    if (!oscillator_config[i]->equivalent(*that.oscillator_config[i])) return 0;
  return 1;
}

void SynthConfig::interpolate(SynthConfig& prev, SynthConfig& next, int64 prev_position,
                              int64 next_position, int64 current_position) {
  // Only the wetness is blended; notes, wave shape and oscillators stay those of the earlier
  // keyframe until the next one is reached.
  copy_from(prev);
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  double value = prev.wetness * w.prev + next.wetness * w.next;
  // The weights are rounded fractions: a whole number of dB up to their
  // rounding is that number, not the one below it.
  const double whole = std::round(value);
  if (std::fabs(value - whole) < 1e-9) value = whole;
  // Cuts towards zero: with both weights 0.5, -10 and -5 give -7.5, which becomes -7.
  wetness = std::trunc(value);
}

// -- client ---------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new Synth(server); }

Synth::Synth(PluginServer* server)
    : PluginAClient(server), window_w(kt_xs(640)), window_h(kt_ys(480)) {}

Synth::~Synth() {}

int Synth::is_realtime() { return 1; }
int Synth::is_synthesis() { return 1; }
const char* Synth::plugin_title() { return "Synthesizer"; }
PluginClientWindow* Synth::new_window() { return new SynthWindow(this); }

int Synth::load_configuration() {
  const int64 position = get_source_position();
  KeyFrame* prev_keyframe = get_prev_keyframe(position, 1);
  int64 prev_position = edl_to_local(prev_keyframe->position);
  SynthConfig old_config;
  old_config.copy_from(config);
  // read_data can only fill `config`, so that serves as scratch space: each keyframe is read into
  // it and copied out, then interpolate() writes the result back. Without a next keyframe, what is
  // read here stands.
  read_data(prev_keyframe);
  KeyFrame* next_keyframe = get_next_keyframe(position, 1);
  if (next_keyframe) {
    SynthConfig prev_config, next_config;
    prev_config.copy_from(config);
    int64 next_position = edl_to_local(next_keyframe->position);
    // Read on top of the earlier keyframe's values, so attributes the later text lacks are mostly
    // inherited from it; base frequencies fall to 0 instead.
    read_data(next_keyframe);
    next_config.copy_from(config);
    // Two keyframes at one position: the earlier one's values (the weights of
    // equal positions give it all, with no position past the current one).
    if (next_position == prev_position) prev_position = next_position = position;
    config.interpolate(prev_config, next_config, prev_position, next_position, position);
  }
  return !config.equivalent(old_config);
}

void Synth::update_gui() {
  if (!thread || !thread->window) return;
  if (!load_configuration()) return;
  SynthWindow* window = static_cast<SynthWindow*>(thread->window);
  window->lock_window("Synth::update_gui");
  window->update_gui();
  window->unlock_window();
}

void Synth::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("SYNTH");
  output.tag.set_property("WETNESS", config.wetness);
  output.tag.set_property("WINDOW_W", window_w);
  output.tag.set_property("WINDOW_H", window_h);
  output.tag.set_property("MOMENTARY_NOTES", config.momentary_notes);
  for (int i = 0; i < MAX_FREQS; i++) {
    char name[32];
    snprintf(name, sizeof(name), "BASEFREQ_%d", i);
    output.tag.set_property(name, config.base_freq[i]);
  }
  output.tag.set_property("WAVEFUNCTION", config.wavefunction);
  // read_data does not use this number; it counts the OSCILLATOR elements that follow.
  output.tag.set_property("OSCILLATORS", config.total_oscillators());
  output.append_tag();
  output.append_newline();
  for (SynthOscillatorConfig* oscillator : config.oscillator_config) oscillator->save_data(&output);
  output.terminate_string();
}

void Synth::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  int oscillators = 0;
  while (!input.read_tag()) {
    if (input.tag.title_is("SYNTH")) {
      config.wetness = input.tag.get_property("WETNESS", config.wetness);
      // The window size is taken only while is_defaults() holds, so reading other keyframes does
      // not change it.
      if (is_defaults()) {
        window_w = input.tag.get_property("WINDOW_W", window_w);
        window_h = input.tag.get_property("WINDOW_H", window_h);
      }
      config.momentary_notes = input.tag.get_property("MOMENTARY_NOTES", config.momentary_notes);
      for (int i = 0; i < MAX_FREQS; i++) {
        char name[32];
        snprintf(name, sizeof(name), "BASEFREQ_%d", i);
        // The fallback is 0, not the present value, so a slot the text does not name becomes empty
        // and no old note lingers in it.
        config.base_freq[i] = input.tag.get_property(name, (double)0);
      }
      config.wavefunction = input.tag.get_property("WAVEFUNCTION", config.wavefunction);
    } else if (input.tag.title_is("OSCILLATOR")) {
      // The bank holds no more than the window offers.
      if (oscillators >= MAX_OSCILLATORS) continue;
      // The index grows by one per element, so one append is enough. Oscillators already in the
      // bank are reused.
      if (config.total_oscillators() < oscillators + 1) config.append_oscillator();
      config.oscillator_config[oscillators]->read_data(&input);
      oscillators++;
    }
  }
  // Drops what is left from an earlier, larger bank: with four oscillators and two elements in the
  // text, the last two go. Text without elements empties it.
  config.truncate_oscillators(oscillators);
}

// -- sound ------------------------------------------------------------------------------

int Synth::process_realtime(int64 size, Samples* input_ptr, Samples* output_ptr) {
  // Taking the phase from the source position, not from a running counter, lets consecutive
  // buffers join without a jump and makes a position sound the same after a seek.
  waveform_sample = get_source_position();
  load_configuration();
  // A wetness of -96 dB means off: the factor stays exactly 0 instead of the 0.0000158 the formula
  // would give.
  double wet = 0;
  if (!(std::fabs(config.wetness + 96) < 0.001))
    wet = synth_level_factor(held(config.wetness, -1000.0, 600.0, 0.0));
  const double* input = input_ptr->get_data();
  double* output = output_ptr->get_data();
  // This assigns while the notes below add, so it has to run first.
  for (int64 i = 0; i < size; i++) output[i] = input[i] * wet;
  // Skipping empty slots also keeps solve_eqn from dividing by a frequency of 0.
  for (int i = 0; i < MAX_FREQS; i++) {
    if (std::fabs(config.base_freq[i]) >= 0.001)
      overlay_synth(config.base_freq[i], size, const_cast<double*>(input), output);
  }
  return 0;
}

// Sums the linear levels, so that dividing by the result holds one note's oscillators to about
// full scale together: levels of 0 and -20 dB give 1.1 and amplitudes of 0.909 and 0.091. Notes
// are not scaled against each other, so two at once can reach twice that.
double Synth::get_total_power() {
  if (config.wavefunction == SYNTH_DC) return 1.0;
  double result = 0;
  for (SynthOscillatorConfig* oscillator : config.oscillator_config)
    result += synth_level_factor(oscillator->level);
  // An empty bank, or levels that all come out as 0, would otherwise make the caller divide by
  // zero.
  if (result == 0) result = 1;
  return result;
}

int64 Synth::overlay_synth(double freq, int64 length, double*, double* output) {
  const double normalize = 1.0 / get_total_power();
  // solve_eqn counts in int: a negative length becomes 0 and one too large is cut, though the
  // return value is still the length passed in.
  const int samples = (int)std::min<int64>(std::max<int64>(length, 0), INT_MAX);
  for (int i = 0; i < config.total_oscillators(); i++)
    solve_eqn(output, samples, freq, normalize, i);
  return length;
}

void Synth::solve_eqn(double* output, int length, double freq, double normalize, int oscillator) {
  SynthOscillatorConfig* config = this->config.oscillator_config[oscillator];
  // Written as a negation so that a NaN level is turned away too; level <= -96 would let it pass.
  if (!(config->level > -96)) return;
  const double amplitude = synth_level_factor(config->level) * normalize;
  // Keyframe text may carry any number: held so that every sample stays finite.
  freq = held(freq, -1e9, 1e9, 0.0);
  const double freq_factor = held(config->freq_factor, -1e6, 1e6, 1.0);
  const double phase = held(config->phase, -1e6, 1e6, 0.0);
  const double sr = get_samplerate();
  // Samples per cycle of the base frequency. At 48000 Hz and 480 Hz this is 100; a phase of 0.25
  // is then 25 samples, and a factor of 2 makes the period 50, so position 0 lies at 25 / 50 =
  // half a cycle. The phase is thus counted in base cycles and multiplied by the factor, as in
  // get_oscillator_point.
  const double t = sr / freq;
  const double phase_offset = phase * t;
  const double period = t / freq_factor;
  double pos = (double)waveform_sample;
  const double step = get_direction() == 1 ? -1 : 1;
  switch (this->config.wavefunction) {
    case SYNTH_SINE:
      for (int i = 0; i < length; i++, pos += step)
        output[i] += amplitude * sin((phase_offset + pos) / period * 2 * M_PI);
      break;
    case SYNTH_SAWTOOTH:
      for (int i = 0; i < length; i++, pos += step)
        output[i] += amplitude * function_sawtooth((phase_offset + pos) / period);
      break;
    case SYNTH_SQUARE:
      for (int i = 0; i < length; i++, pos += step)
        output[i] += amplitude * function_square((phase_offset + pos) / period);
      break;
    case SYNTH_TRIANGLE:
      for (int i = 0; i < length; i++, pos += step)
        output[i] += amplitude * function_triangle((phase_offset + pos) / period);
      break;
    case SYNTH_PULSE:
      for (int i = 0; i < length; i++, pos += step)
        output[i] += amplitude * function_pulse((phase_offset + pos) / period);
      break;
    case SYNTH_NOISE:
      for (int i = 0; i < length; i++) output[i] += amplitude * function_noise();
      break;
    case SYNTH_DC:
      for (int i = 0; i < length; i++) output[i] += amplitude;
      break;
  }
}

namespace {
// x - trunc(x); no number (a division by an empty period) counts as 0.
inline double frac(double x) {
  const double f = x - std::trunc(x);
  return f == f ? f : 0.0;
}
}  // namespace

double Synth::function_sawtooth(double x) { return 1 - 2 * frac(x); }
double Synth::function_square(double x) { return frac(x) < 0.5 ? -1 : 1; }
double Synth::function_triangle(double x) {
  const double f = frac(x);
  // Starts at its peak: 1 at 0, down to -1 at half a cycle, and back through 0 at 0.75.
  return f < 0.5 ? 1 - 4 * f : 4 * f - 3;
}
double Synth::function_pulse(double x) { return frac(x) < 0.5 ? 0 : 1; }
// The remainder is 0 to 65535, so the result lies from -1 to just under 1.
double Synth::function_noise() { return (double)(rand() % 65536 - 32768) / 32768; }

// Here x counts cycles of the base frequency, so no sample rate is needed: x = 0.25 with phase
// 0.25 and factor 2 is one full cycle. The caller supplies `normalize`.
double Synth::get_oscillator_point(float x, double normalize, int oscillator) {
  SynthOscillatorConfig* config = this->config.oscillator_config[oscillator];
  const double amplitude = synth_level_factor(config->level) * normalize;
  const float u = (x + (float)held(config->phase, -1e6, 1e6, 0.0)) *
                  (float)held(config->freq_factor, -1e6, 1e6, 1.0);
  switch (this->config.wavefunction) {
    case SYNTH_SINE: return amplitude * sin(2 * M_PI * u);
    case SYNTH_SAWTOOTH: return amplitude * function_sawtooth(u);
    case SYNTH_SQUARE: return amplitude * function_square(u);
    case SYNTH_TRIANGLE: return amplitude * function_triangle(u);
    case SYNTH_PULSE: return amplitude * function_pulse(u);
    case SYNTH_NOISE: return amplitude * function_noise();
    case SYNTH_DC: return amplitude;
  }
  // The wave shape is read from keyframe text unchecked; an unknown number is silent here, as it
  // is in solve_eqn.
  return 0;
}

double Synth::get_point(float x, double normalize) {
  double result = 0;
  for (int i = 0; i < config.total_oscillators(); i++)
    result += get_oscillator_point(x, normalize, i);
  return result;
}

// -- notes and oscillators -----------------------------------------------------------------

int Synth::freq_exists(double freq) {
  // Much coarser than the 0.001 of new_freq and delete_freq: 440.5 is found when a slot holds 440.
  // An empty slot matches any frequency below 1.
  for (double slot : config.base_freq)
    if (std::fabs(freq - slot) < 1) return 1;
  return 0;
}

void Synth::new_freq(double freq) {
  // A pass of its own, because the same note may sit behind a free slot. When no slot is free, the
  // new note is dropped silently.
  for (double slot : config.base_freq)
    if (std::fabs(slot - freq) < 0.001) return;
  for (double& slot : config.base_freq) {
    if (std::fabs(slot) < 0.001) {
      slot = freq;
      return;
    }
  }
}

void Synth::delete_freq(double freq) {
  // A slot that received a moved note is tested again, so runs of one note
  // all go; sixteen removals empty every slot, so the call always ends (a
  // frequency of 0 matches the emptied slots themselves).
  int removals = 0;
  for (int i = 0; i < MAX_FREQS && removals < MAX_FREQS; i++) {
    while (removals < MAX_FREQS && std::fabs(config.base_freq[i] - freq) < 0.001) {
      // Closes the gap and keeps the order: removing 550 from 440, 550, 660 leaves 440, 660, 0.
      for (int j = i; j < MAX_FREQS - 1; j++) config.base_freq[j] = config.base_freq[j + 1];
      config.base_freq[MAX_FREQS - 1] = 0;
      removals++;
    }
  }
}

void Synth::delete_freqs() {
  for (double& slot : config.base_freq) slot = 0;
}

void Synth::add_oscillator() {
  if (config.total_oscillators() > MAX_OSCILLATORS - 1) return;
  config.append_oscillator();
}

void Synth::delete_oscillator() {
  // With an empty bank the count would be -1, and truncate_oscillators would go on to delete from
  // an empty vector.
  if (config.total_oscillators()) config.truncate_oscillators(config.total_oscillators() - 1);
}
