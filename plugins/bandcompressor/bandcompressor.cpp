/*
 * Splits audio into three frequency bands, compresses each band on its own and adds them up again.
 * process_buffer() drives it: a transform per channel multiplies the spectrum by each band's
 * envelope, the band engines then work on the filtered samples, and the result is mixed into the
 * caller's buffer. The filtered samples reach past the current block, because the engines look
 * ahead, and the surplus is carried to the next call. This depends on consecutive positions, so a
 * jump drops all carried state. Spectrum and gain frames for the window are made on the way.
 */
#include "bandcompressor.h"

#include "db.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "samples.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// -- configuration -------------------------------------------------------------------

ComprMultiConfig::ComprMultiConfig() : CompressorConfigBase(total_bands) {}

void ComprMultiConfig::copy_from(ComprMultiConfig& that) {
  CompressorConfigBase::copy_from(that);
  q = that.q;
  window_size = that.window_size;
}

// Changes of q below 0.001 count as equal, so they do not by themselves cause new envelopes in
// process_buffer().
int ComprMultiConfig::equivalent(ComprMultiConfig& that) {
  return CompressorConfigBase::equivalent(that) && window_size == that.window_size &&
         std::fabs(q - that.q) < 0.001;
}

// The earlier keyframe's values hold until the next keyframe; nothing is blended, and the
// positions are ignored.
void ComprMultiConfig::interpolate(ComprMultiConfig& prev, ComprMultiConfig&, int64, int64, int64) {
  copy_from(prev);
}

int ComprMultiConfig::valid_window_size(int size) {
  return fft_nearest_window_size(size, min_window, max_window);
}

int64 ComprMultiConfig::bin_frequency(int i, int sample_rate, int half) {
  // The multiplication is done in 64 bits before the division, so it neither overflows nor loses
  // the fraction early. Bin 512 of 1024 at 48000 gives 512 * 24000 / 1024 = 12000.
  return (int64)i * (sample_rate / 2) / half;
}

// The bands take their gain in turn from what the lower ones left, so below the third band's edge
// the three gains of a bin add up to 1. If the first band takes 0.25 and the second all the rest,
// they get 0.25, 0.75 and 0. Each envelope needs room for window_size / 2 values.
void comprmulti_envelopes(ComprMultiConfig& config, int sample_rate, int window_size,
                          double* const envelopes[3]) {
  const int half = window_size / 2;
  if (half <= 0) return;
  const int top = (int)Freq::tofreq_f(Freq::total - 1);
  double edge_step[3], slope[3];
  for (int b = 0; b < 3; b++) {
    const int f = config.bands[b].freq;
    double edge = top, s = 0;
    if (b < 2 && f < top) {
      edge = f;
      // The roll-off width falls as q rises: q 1 gives a hard cut, q 0 a slope over half of the
      // frequency scale. The third band, and a band whose frequency is at or above the top, keeps
      // the hard edge at the top.
      s = (1.0 - config.q) * Freq::total * 0.5;
      // With an edge at or below 0 the first band is meant to be empty; half of a centred roll-off
      // would still pass the lowest bins.
      if (b == 0 && f <= 0) s = 0;
    }
    // The roll-off is centred on the edge.
    edge_step[b] = Freq::fromfreq_f(edge) - (b < 2 ? s / 2 : 0);
    slope[b] = s;
  }
  for (int i = 0; i < half; i++) {
    const double x = Freq::fromfreq_f((double)ComprMultiConfig::bin_frequency(i, sample_rate, half));
    double rest = 1.0;
    for (int b = 0; b < 3; b++) {
      const double e = edge_step[b], s = slope[b];
      double gain = 0;
      // Along the slope the gain falls in a straight line from the full rest at e, through half of
      // it at the band's frequency, to 0 at e + s. With s = 0 the second branch cannot be reached,
      // so there is no division by zero.
      if (x < e) gain = rest;
      else if (x < e + s) gain = rest * (1.0 + (e - x) / s);
      envelopes[b][i] = gain;
      rest -= gain;
    }
  }
}

// -- band state -------------------------------------------------------------------------

BandState::BandState(ComprMultiEffect* plugin, int band) : plugin(plugin), band(band) {}

BandState::~BandState() {
  delete_filtered();
  delete engine;
}

// The envelope grows but never shrinks. After a change to a smaller window the values past the new
// half are stale and are not read.
void BandState::reconfigure() {
  const size_t half = (size_t)(plugin->config.window_size / 2);
  if (envelope.size() < half) envelope.resize(half);
}

// Counts with the number of channels at allocation, because the plugin's current number may
// already differ.
void BandState::delete_filtered() {
  if (filtered) {
    for (int c = 0; c < filtered_channels; c++) delete filtered[c];
    delete[] filtered;
  }
  filtered = nullptr;
  filtered_channels = 0;
  filtered_size = 0;
}

// A new channel count throws the buffers away, and a longer block enlarges them. The size kept
// here is the room in the buffers; how many samples in them are valid is the plugin's own
// filtered_size.
void BandState::allocate_filtered(int size) {
  const int channels = plugin->get_total_buffers();
  if (filtered && channels != filtered_channels) delete_filtered();
  if (!filtered) {
    filtered = new Samples*[channels];
    for (int c = 0; c < channels; c++) filtered[c] = new Samples(size);
    filtered_channels = channels;
    filtered_size = size;
    return;
  }
  if (size > filtered_size) {
    // The old size is passed too, because the samples already there are the look-ahead carried
    // over from the last block and are still needed.
    for (int c = 0; c < channels; c++) filtered[c]->allocate(size, filtered_size);
    filtered_size = size;
  }
}

// -- the transform -------------------------------------------------------------------------

ComprMultiFFT::ComprMultiFFT(ComprMultiEffect* plugin, int channel) : plugin(plugin), channel(channel) {}

// Frames already handed on were set to null in post_process(), so this deletes just those that
// never got that far.
ComprMultiFFT::~ComprMultiFFT() {
  for (auto*& f : frames) {
    delete f;
    f = nullptr;
  }
}

int ComprMultiFFT::read_samples(int64 output_sample, int samples, Samples* buffer) {
  return plugin->read_samples(buffer, channel, plugin->get_samplerate(), output_sample, samples);
}

// Applies one band's envelope to the spectrum of the current window and, on a displayed channel,
// records the band's magnitudes. The record waits in frames[band] until post_process() adds the
// peak in time.
int ComprMultiFFT::signal_process(int band) {
  ComprMultiConfig& config = plugin->config;
  const int half = window_size / 2;
  const double* envelope = plugin->band_states[band]->envelope.data();
  const int rate = plugin->get_project_samplerate();
  // The trigger as the engine takes it: beyond the channels, the last one.
  const int trigger = std::min(config.trigger, plugin->get_total_buffers() - 1);
  delete frames[band];
  frames[band] = nullptr;
  CompressorFreqFrame* frame = nullptr;
  // With trigger input, just the trigger channel makes frames. With the other inputs channel 0
  // makes them, and so does the trigger channel.
  if ((config.input != CompressorConfigBase::TRIGGER && channel == 0) || channel == trigger) {
    frame = new CompressorFreqFrame;
    frame->band = band;
    // There is room for three bands, but this frame fills its own third: with a half of 1024, band
    // 2 writes from index 2048.
    frame->allocate(3 * half);
    frame->nyquist = rate / 2;
    // Windows are half a window apart, so the third one at half 1024 and rate 48000 lies 2048 /
    // 48000, about 0.043 seconds, from the block's start. In reverse it lies before the start.
    frame->position = plugin->start_pos +
                      plugin->sign * (double)(plugin->frame_counters[band] * half) / rate;
    plugin->frame_counters[band]++;
  }
  for (int i = 0; i < half; i++) {
    const double gain = envelope[i];
    if (frame) {
      const double magnitude = gain * std::sqrt(freq_real[i] * freq_real[i] + freq_imag[i] * freq_imag[i]);
      double& slot = frame->data[band * half + i];
      if (magnitude > slot) slot = magnitude;
      if (magnitude > frame->freq_max) frame->freq_max = magnitude;
    }
    freq_real[i] *= gain;
    freq_imag[i] *= gain;
  }
  // The bin at half the rate takes the gains of the bin below it, so that
  // the three bands still add up to the input there.
  freq_real[half] *= envelope[half - 1];
  freq_imag[half] *= envelope[half - 1];
  // Only the bins up to half were scaled. The mirrored upper bins must be rebuilt to match, or the
  // inverse transform would not give a real signal.
  FFT::symmetry(window_size, freq_real, freq_imag);
  frames[band] = frame;
  return 0;
}

// Adds the peak of the band's time signal, which exists only after the inverse transform, and
// passes the frame on. Channels without a frame return at once.
int ComprMultiFFT::post_process(int band) {
  CompressorFreqFrame* frame = frames[band];
  if (!frame) return 0;
  // The slot is emptied before the frame is handed over, so neither the destructor nor the next
  // signal_process() can delete it a second time.
  frames[band] = nullptr;
  double peak = 0;
  for (int i = 0; i < window_size; i++) peak = std::max(peak, std::fabs(output_real[i]));
  frame->time_max = std::max(frame->time_max, peak);
  plugin->add_gui_frame(frame);
  return 0;
}

// -- client ------------------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new ComprMultiEffect(server);
}

ComprMultiEffect::ComprMultiEffect(PluginServer* server) : PluginAClient(server) {
  // The band states exist for the whole life of the plugin, so other methods use them without null
  // checks. Their engines come later, on the first block.
  for (int b = 0; b < 3; b++) band_states[b] = new BandState(this, b);
}

ComprMultiEffect::~ComprMultiEffect() {
  delete_fft();
  for (auto* state : band_states) delete state;
}

void ComprMultiEffect::delete_fft() {
  if (fft) {
    for (int c = 0; c < total_fft; c++) delete fft[c];
    delete[] fft;
  }
  // The null pointer and zero count make a second call harmless and cause process_buffer() to
  // build new transforms.
  fft = nullptr;
  total_fft = 0;
}

int ComprMultiEffect::is_realtime() { return 1; }
int ComprMultiEffect::is_multichannel() { return 1; }
const char* ComprMultiEffect::plugin_title() { return "Compressor Multi"; }
PluginClientWindow* ComprMultiEffect::new_window() { return new ComprMultiWindow(this); }

int ComprMultiEffect::load_configuration() { return load_interpolated_configuration(this, config); }

void ComprMultiEffect::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("COMPRESSOR_MULTI");
  output.tag.set_property("TRIGGER", config.trigger);
  output.tag.set_property("SMOOTHING_ONLY", config.smoothing_only);
  output.tag.set_property("INPUT", config.input);
  output.tag.set_property("Q", config.q);
  output.tag.set_property("WINDOW_SIZE", config.window_size);
  output.append_tag();
  output.append_newline();
  for (int b = 0; b < 3; b++) config.bands[b].save_data(&output, b, 1);
  output.tag.set_title("/COMPRESSOR_MULTI");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void ComprMultiEffect::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  // Points are cleared first, so those of the previous keyframe do not mix with the new ones.
  // Other settings missing from the keyframe keep their current values.
  for (auto& band : config.bands) band.levels.clear();
  while (!input.read_tag()) {
    if (input.tag.title_is("COMPRESSOR_MULTI")) {
      config.trigger = input.tag.get_property("TRIGGER", config.trigger);
      config.smoothing_only = input.tag.get_property("SMOOTHING_ONLY", config.smoothing_only);
      config.input = input.tag.get_property("INPUT", config.input);
      config.q = input.tag.get_property("Q", config.q);
      // Only the offered sizes: the envelopes are made for them.
      config.window_size =
          ComprMultiConfig::valid_window_size(input.tag.get_property("WINDOW_SIZE", config.window_size));
    } else if (input.tag.title_is("COMPRESSORBAND")) {
      const int number = input.tag.get_property("NUMBER", 0);
      // A band number outside 0 to 2 is skipped, since it would index past the three bands.
      if (number >= 0 && number < 3) config.bands[number].read_data(&input, 1);
    }
  }
  // The check comes before the clamp because every comparison with NaN is false, so clamp would
  // let it through.
  if (!std::isfinite(config.q)) config.q = 1.0;
  config.q = std::clamp(config.q, 0.0, 1.0);
  config.boundaries();
}

void ComprMultiEffect::calculate_envelope() {
  // The vectors must have their size before their data pointers are taken, because a resize can
  // move the storage.
  for (auto* state : band_states) state->reconfigure();
  double* const envelopes[3] = {band_states[0]->envelope.data(), band_states[1]->envelope.data(),
                                band_states[2]->envelope.data()};
  comprmulti_envelopes(config, get_project_samplerate(), config.window_size, envelopes);
}

void ComprMultiEffect::update_gui() {
  if (!thread || !thread->window) return;
  auto* window = static_cast<ComprMultiWindow*>(thread->window);
  window->lock_window("ComprMultiEffect::update_gui 1");
  // The window shows the keyframe in effect, except while the user drags a
  // point (the drag writes the configuration itself).
  if (!window->canvas->is_dragging() && load_configuration()) window->update();
  if (pending_gui_frame()) window->update_eqcanvas();
  window->unlock_window();
}

void ComprMultiEffect::render_stop() {
  if (!thread || !thread->window) return;
  auto* window = static_cast<ComprMultiWindow*>(thread->window);
  window->lock_window("ComprMultiEffect::render_stop");
  window->in->reset(-1);
  window->gain_change->update(1.0, 0, -1);
  // The window owns its last frames. They are deleted and set to null under the lock, so that
  // later drawing does not use freed memory.
  delete window->last_gain_frame;
  window->last_gain_frame = nullptr;
  delete window->last_freq_frame;
  window->last_freq_frame = nullptr;
  window->unlock_window();
}

// Updates settings and transforms, filters enough samples for the block plus look-ahead,
// compresses and mixes the bands, then shifts the surplus to the front. Missing buffers or counts
// that are not positive return 0 before any state changes.
int ComprMultiEffect::process_buffer(int64 size, Samples** buffer, int64 start_position,
                                     int sample_rate) {
  const int channels = get_total_buffers();
  if (size <= 0 || channels <= 0 || !buffer || sample_rate <= 0) return 0;
  start_pos = (double)start_position / sample_rate;
  // Direction 1 makes positions run downwards, so distances in samples or seconds are multiplied
  // by -1 from here on.
  sign = get_direction() == 1 ? -1 : 1;
  need_reconfigure |= load_configuration();
  // New transforms for a new channel count; new envelopes for settings
  // that changed since they were made (also when the window side's refresh
  // took the keyframe first).
  if (total_fft != channels || !config.equivalent(envelope_config) ||
      envelope_rate != get_project_samplerate())
    need_reconfigure = 1;

  if (need_reconfigure) {
    need_reconfigure = 0;
    // Transforms are rebuilt only for a new channel count or window size. Other changes, such as q
    // or a band's frequency, need just new envelopes and keep the carried samples.
    if (!fft || total_fft != channels || fft[0]->window_size != config.window_size) {
      delete_fft();
      fft = new ComprMultiFFT*[channels];
      for (int c = 0; c < channels; c++) {
        fft[c] = new ComprMultiFFT(this, c);
        fft[c]->initialize(config.window_size, 3);
      }
      total_fft = channels;
      fft_builds++;
      // What was filtered belongs to the old transforms' stream.
      filtered_size = 0;
      filtered_start = start_position;
    }
    calculate_envelope();
    // This copy and the rate record what the envelopes were made from; the comparison above uses
    // them on the next block.
    envelope_config.copy_from(config);
    envelope_rate = get_project_samplerate();
  }
  // The block does not begin where the last one ended, as after a seek. Old transform overlap,
  // look-ahead and engine state would leak into the new place, so all three are dropped.
  if (start_position != last_position) {
    for (int c = 0; c < total_fft; c++) fft[c]->delete_fft();
    filtered_size = 0;
    filtered_start = start_position;
    for (auto* state : band_states)
      if (state->engine) state->engine->reset();
  }

  int preview_max = 0;
  for (auto* state : band_states) {
    if (!state->engine) state->engine = new CompressorEngine(&config, state->band);
    int attack, release, preview;
    state->engine->calculate_ranges(&attack, &release, &preview, sample_rate);
    preview_max = std::max(preview_max, preview);
  }
  // The bands share one length, set by the longest look-ahead. A block of 1024 with a look-ahead
  // of 480 needs 1504 samples; if 480 were carried over, 1024 are filtered now.
  const int need = (int)size + preview_max;
  for (auto* state : band_states) state->allocate_filtered(need);

  if (filtered_size < need) {
    for (int c = 0; c < channels; c++) {
      // The counters restart for each channel, so the frames of two channels are timed from the
      // same block start and not one after the other.
      for (auto& counter : frame_counters) counter = 0;
      Samples* outputs[3];
      for (int b = 0; b < 3; b++) {
        outputs[b] = band_states[b]->filtered[c];
        // New output is written behind the samples already held. The offsets go back to 0
        // afterwards, because the engines and the mix read from the front.
        outputs[b]->set_offset(filtered_size);
      }
      fft[c]->process_buffer(filtered_start + sign * filtered_size, need - filtered_size, outputs,
                             get_direction());
      for (auto* o : outputs) o->set_offset(0);
    }
    filtered_size = need;
  }

  for (auto* state : band_states) {
    // The same buffers serve as input and output, so the mix below finds the compressed samples in
    // place of the filtered ones.
    state->engine->process(state->filtered, state->filtered, (int)size, sample_rate, channels,
                           start_position);
    CompressorEngine* engine = state->engine;
    for (size_t k = 0; k < engine->gain_values.size(); k++) {
      auto* frame = new CompressorGainFrame;
      frame->band = state->band;
      // Gain offsets are in seconds from the block's start and are turned round for reverse
      // playback.
      frame->position = start_pos + sign * engine->gain_offsets[k];
      frame->gain = engine->gain_values[k];
      frame->level = engine->level_values[k];
      add_gui_frame(frame);
    }
  }

  int solo = 0;
  // Once any band is soloed, the mix leaves out every band that is not; with no solo, all three
  // are added.
  for (int b = 0; b < 3; b++) solo |= config.bands[b].solo;
  for (int c = 0; c < channels; c++) {
    double* out = buffer[c]->get_data();
    // The bands are added into the buffer, so whatever it held before must be cleared first.
    memset(out, 0, size * sizeof(double));
    for (int b = 0; b < 3; b++) {
      if (solo && !config.bands[b].solo) continue;
      const double* in = band_states[b]->filtered[c]->get_data();
      for (int64 i = 0; i < size; i++) out[i] += in[i];
    }
  }

  for (auto* state : band_states) {
    for (int c = 0; c < channels; c++) {
      double* data = state->filtered[c]->get_data();
      // Source and destination can overlap, which memmove allows and memcpy does not. In the
      // example of 1504 samples and a block of 1024, the last 480 move to the front.
      memmove(data, data + size, (filtered_size - size) * sizeof(double));
    }
  }
  // This is where the next block must start to count as continuous: at 48000, a block of 1024
  // leaves 49024 forward and 46976 in reverse.
  last_position = start_position + sign * size;
  filtered_start += sign * size;
  filtered_size -= (int)size;
  return 0;
}
