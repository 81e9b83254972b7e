/*
 * Gives each track its dry input plus many delayed, fading reflections of the band-passed tracks.
 * process_buffer loads the settings, rebuilds the tables when needed and runs one ReverbFFT per
 * channel, which adds the dry input to mix_buffers while reading it and filters the signal;
 * ReverbEngine then adds the reflections. All channels have to be filtered before the first
 * package runs, since a reflection may come from any of them. Reflections reach past the end of a
 * call, so the mix buffers carry the tail from one call to the next. The same FFT pass fills a
 * frame per window for the display.
 */
#include "reverb.h"

#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "samples.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

// -- configuration ------------------------------------------------------------------

ReverbConfig::ReverbConfig()
    : level_init(0),
      delay_init(0),
      ref_level1(-20),
      ref_level2(-96),
      ref_total(128),
      ref_length(600),
      high(Freq::tofreq(Freq::total)),
      low(Freq::tofreq(0)),
      q(1.0f),
      window_size(4096) {}

// The other code relies on these ranges: draw_reflections writes entry 0 without a check and so
// needs a ref_total of at least 1. std::clamp lets NaN through, as every comparison with it is
// false, so read_float has to replace it beforehand.
void ReverbConfig::boundaries() {
  level_init = std::clamp(level_init, -96.0f, 0.0f);
  delay_init = std::clamp(delay_init, 0, 1000);
  ref_level1 = std::clamp(ref_level1, -96.0f, 0.0f);
  ref_level2 = std::clamp(ref_level2, -96.0f, 0.0f);
  ref_total = std::clamp(ref_total, 1, 255);
  ref_length = std::min(ref_length, 5000);
  ref_length = std::max(ref_length, 3);
  high = std::clamp(high, 0, Freq::tofreq(Freq::total));
  low = std::clamp(low, 0, Freq::tofreq(Freq::total));
  q = std::clamp(q, 0.0f, 1.0f);
  // Only the sizes the menu offers: the engine takes powers of two and the
  // envelope holds window_size / 2 gains.
  window_size = fft_nearest_window_size(window_size, min_window, max_window);
}

int ReverbConfig::equivalent(ReverbConfig& that) {
  // Levels and q may differ by less than 0.001 and still count as equal, so -20 and -20.0005 do;
  // the whole numbers must match exactly.
  return std::fabs(level_init - that.level_init) < 0.001 && delay_init == that.delay_init &&
         std::fabs(ref_level1 - that.ref_level1) < 0.001 &&
         std::fabs(ref_level2 - that.ref_level2) < 0.001 && ref_total == that.ref_total &&
         ref_length == that.ref_length && high == that.high && low == that.low &&
         std::fabs(q - that.q) < 0.001 && window_size == that.window_size;
}

void ReverbConfig::copy_from(ReverbConfig& that) {
  level_init = that.level_init;
  delay_init = that.delay_init;
  ref_level1 = that.ref_level1;
  ref_level2 = that.ref_level2;
  ref_total = that.ref_total;
  ref_length = that.ref_length;
  high = that.high;
  low = that.low;
  q = that.q;
  window_size = that.window_size;
}

// Settings are held, not blended: the previous keyframe applies unchanged until the next one is
// reached.
void ReverbConfig::interpolate(ReverbConfig& prev, ReverbConfig&, int64, int64, int64) { copy_from(prev); }

// -- display frames ---------------------------------------------------------------------

ReverbClientFrame::ReverbClientFrame(int size) { allocate(size); }
// The base frees the bins.
ReverbClientFrame::~ReverbClientFrame() {}

// -- the band-pass ------------------------------------------------------------------------

ReverbFFT::ReverbFFT(Reverb* plugin, int channel) : plugin(plugin), channel(channel) {}
// Frees a frame that was begun but not handed to the window side.
ReverbFFT::~ReverbFFT() { delete frame; }

int ReverbFFT::read_samples(int64 output_sample, int samples, Samples* buffer) {
  const int result = plugin->read_samples(buffer, channel, plugin->get_samplerate(), output_sample, samples);
  // The engine reads overlapping windows, from before the call's start on:
  // each input sample is mixed in once, at its index relative to the call's
  // first sample.
  const int64 first = (output_sample - plugin->call_start) * plugin->direction_sign;
  const int64 end = first + samples;
  // Everything in this read was mixed by an earlier one, so adding it again would double the dry
  // signal.
  if (end <= plugin->mix_write) return result;
  plugin->reallocate_dsp(end);
  // With mix_write at 4096 and a read covering 2048 to 6144, mixing starts at 4096, which is
  // in[2048]. The 0 drops samples from before the call, which have no place in the buffer.
  const int64 from = std::max<int64>(std::max<int64>(plugin->mix_write, first), 0);
  // -96 dB is the bottom of the range and means silence, so the gain is exactly 0 there.
  const double g = plugin->config.level_init <= -96 ? 0.0 : plugin->db.fromdb(plugin->config.level_init);
  // Taken after reallocate_dsp, which may move the buffer.
  double* mix = plugin->mix_buffers[channel].data();
  const double* in = buffer->get_data();
  if (g != 0)
    for (int64 k = from; k < end; k++) mix[k] += in[k - first] * g;
  // The mark advances even when the dry level is silent. It counts the input that has been dealt
  // with, and raising the level later must not bring back old samples.
  plugin->mix_write = end;
  return result;
}

int ReverbFFT::signal_process() {
  const int n = window_size / 2;
  delete frame;
  frame = new ReverbClientFrame(n);
  frame->nyquist = plugin->get_project_samplerate() / 2;
  // Windows advance by half their size: at 48000 Hz with a window of 4096, the third one
  // (window_count 2) lies 2 * 2048 / 48000 = 0.085 seconds from the start, earlier or later
  // according to the direction.
  frame->position = plugin->start_seconds +
                    (double)plugin->direction_sign * plugin->window_count * n / plugin->get_samplerate();
  const double* envelope = plugin->envelope.data();
  double freq_max = 0;
  for (int i = 0; i < n; i++) {
    const double e = envelope[i];
    const double m = e * std::sqrt(freq_real[i] * freq_real[i] + freq_imag[i] * freq_imag[i]);
    // Scaling both parts by the same gain changes the level of the bin and keeps its phase.
    freq_real[i] *= e;
    freq_imag[i] *= e;
    frame->data[i] = std::max(frame->data[i], m);
    freq_max = std::max(freq_max, m);
  }
  frame->freq_max = std::max(frame->freq_max, freq_max);
  // Only the lower half was filtered. The upper half has to mirror it, or the inverse transform
  // would not give a real signal.
  FFT::symmetry(window_size, freq_real, freq_imag);
  return 0;
}

int ReverbFFT::post_process() {
  // Counted before the early return, so the positions of later frames stay right even if this
  // window has none.
  plugin->window_count++;
  if (!frame) return 0;
  double time_max = 0;
  for (int i = 0; i < window_size; i++) time_max = std::max(time_max, std::fabs(output_real[i]));
  frame->time_max = std::max(frame->time_max, time_max);
  // Handed over complete: the window side may take it at once.
  plugin->add_gui_frame(frame);
  // The frame now belongs to the receiver; clearing the pointer keeps signal_process and the
  // destructor from freeing it.
  frame = nullptr;
  return 0;
}

// -- reflection mixing -----------------------------------------------------------------------

ReverbUnit::ReverbUnit(LoadServer* server, Reverb* plugin) : LoadClient(server), plugin(plugin) {}

// Adds all reflections of one channel. Packages run in parallel, but each writes just its own
// channel's mix and merely reads the shared outputs, so they need no lock.
void ReverbUnit::process_package(LoadPackage* package) {
  const int c = static_cast<ReverbPackage*>(package)->channel;
  const int64 size = plugin->current_size;
  double* mix = plugin->mix_buffers[c].data();
  const std::vector<int>& channels = plugin->reflection_channels[c];
  const std::vector<int>& offsets = plugin->reflection_offsets[c];
  const std::vector<double>& gains = plugin->reflection_gains[c];
  for (size_t j = 0; j < channels.size(); j++) {
    Samples* source = plugin->get_output(channels[j]);
    if (!source) continue;
    const double* in = source->get_data();
    // offsets[j] + size must stay within the buffer. process_buffer allocates for the longest
    // possible offset before the packages start, so nothing grows here.
    double* out = mix + offsets[j];
    const double g = gains[j];
    for (int64 k = 0; k < size; k++) out[k] += g * in[k];
  }
}

ReverbEngine::ReverbEngine(Reverb* plugin, int clients, int packages)
    : LoadServer(clients, packages), plugin(plugin) {}

void ReverbEngine::init_packages() {
  // Package i handles channel i, which is why the engine is made with as many packages as there
  // are channels.
  for (int i = 0; i < get_total_packages(); i++) static_cast<ReverbPackage*>(get_package(i))->channel = i;
}

LoadClient* ReverbEngine::new_client() { return new ReverbUnit(this, plugin); }
LoadPackage* ReverbEngine::new_package() { return new ReverbPackage; }

// -- client ---------------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new Reverb(server); }

// Seeds the generator that draw_reflections uses, so the pattern of reflections differs from run
// to run.
Reverb::Reverb(PluginServer* server) : PluginAClient(server), db(-96) { srand((unsigned)time(nullptr)); }

Reverb::~Reverb() { delete_tables(); }

// Frees everything that is sized by channel and returns the counters to 0, which makes the next
// reconfigure build it all again. The null engine is the sign it goes by.
void Reverb::delete_tables() {
  for (auto* fft : ffts) delete fft;
  ffts.clear();
  delete engine;
  engine = nullptr;
  mix_buffers.clear();
  reflection_channels.clear();
  reflection_offsets.clear();
  reflection_gains.clear();
  mix_allocated = 0;
  mix_length = 0;
  total_channels = 0;
}

int Reverb::is_realtime() { return 1; }
int Reverb::is_multichannel() { return 1; }
int Reverb::is_synthesis() { return 1; }
const char* Reverb::plugin_title() { return "Reverb"; }
PluginClientWindow* Reverb::new_window() { return new ReverbWindow(this); }

int Reverb::load_configuration() { return load_interpolated_configuration(this, config); }

void Reverb::update_gui() {
  if (!thread || !thread->window) return;
  const int changed = load_configuration();
  const int pending = pending_gui_frame();
  // With nothing new to show, the window is left alone and its lock is not taken.
  if (!changed && !pending) return;
  auto* window = static_cast<ReverbWindow*>(thread->window);
  window->lock_window("Reverb::update_gui 1");
  if (changed) window->update();
  if (pending) window->update_canvas();
  window->unlock_window();
}

void Reverb::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("REVERB");
  // This name has no underscore, unlike DELAY_INIT; read_data uses the same spelling and the two
  // must stay alike.
  output.tag.set_property("LEVELINIT", config.level_init);
  output.tag.set_property("DELAY_INIT", config.delay_init);
  output.tag.set_property("REF_LEVEL1", config.ref_level1);
  output.tag.set_property("REF_LEVEL2", config.ref_level2);
  output.tag.set_property("REF_TOTAL", config.ref_total);
  output.tag.set_property("REF_LENGTH", config.ref_length);
  output.tag.set_property("HIGH", config.high);
  output.tag.set_property("LOW", config.low);
  output.tag.set_property("Q", config.q);
  output.tag.set_property("WINDOW_SIZE", config.window_size);
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

// A level that is not a number takes the field's default.
static float read_float(XMLTag& tag, const char* name, float current, float fallback) {
  const float value = tag.get_property(name, current);
  // The default replaces NaN here because the clamping in boundaries() would not remove it.
  return std::isnan(value) ? fallback : value;
}

void Reverb::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  const ReverbConfig defaults;
  while (!input.read_tag()) {
    if (!input.tag.title_is("REVERB")) continue;
    XMLTag& tag = input.tag;
    // The current value is passed as the fallback, so a property missing from the tag keeps its
    // present setting.
    config.level_init = read_float(tag, "LEVELINIT", config.level_init, defaults.level_init);
    config.delay_init = tag.get_property("DELAY_INIT", config.delay_init);
    config.ref_level1 = read_float(tag, "REF_LEVEL1", config.ref_level1, defaults.ref_level1);
    config.ref_level2 = read_float(tag, "REF_LEVEL2", config.ref_level2, defaults.ref_level2);
    config.ref_total = tag.get_property("REF_TOTAL", config.ref_total);
    config.ref_length = tag.get_property("REF_LENGTH", config.ref_length);
    config.high = tag.get_property("HIGH", config.high);
    config.low = tag.get_property("LOW", config.low);
    config.q = read_float(tag, "Q", config.q, defaults.q);
    config.window_size = tag.get_property("WINDOW_SIZE", config.window_size);
  }
  config.boundaries();
}

void Reverb::render_stop() { reset(); }

void Reverb::reset() {
  mix_length = 0;
  for (auto* fft : ffts) {
    if (!fft) break;
    fft->delete_fft();
  }
  // Clears the tail, so that reflections from before the stop are not heard when playback starts
  // somewhere else.
  for (auto& buffer : mix_buffers) std::fill(buffer.begin(), buffer.end(), 0.0);
  reconfigure_pending = 1;
}

void Reverb::reallocate_dsp(int64 n) {
  // The buffers only grow, and the added part is zero. They all share the one length in
  // mix_allocated, so they have to be resized together.
  if (mix_allocated >= n) return;
  for (auto& buffer : mix_buffers) buffer.resize(n, 0.0);
  mix_allocated = n;
}

void Reverb::calculate_envelope() {
  envelope.assign(config.window_size / 2, 0.0);
  calculate_envelope(config, get_project_samplerate(), envelope.data());
}

void Reverb::calculate_envelope(const ReverbConfig& config, int rate, double* envelope) {
  const int64 N = rate / 2;
  const int n = config.window_size / 2;
  const int top = (int)Freq::tofreq_f(1023.0);
  // A high limit at the top of the scale means no upper cut, so it is moved to half the sample
  // rate whatever that is.
  const int h = config.high >= top ? (int)N : config.high;
  // A low limit above the high one is pulled down to it, so the pass band cannot turn inside out.
  const int l = config.low > h ? h : config.low;
  const double L = Freq::fromfreq_f(l);
  const double H = Freq::fromfreq_f(h);
  // The width of the slopes on the Freq scale: q = 1 gives 0 and a hard edge, q = 0.5 gives 256.
  const double roll = (1.0 - config.q) * 1024 * 0.5;
  for (int i = 0; i < n; i++) {
    // Bins are spaced evenly in Hz: at a rate of 48000 with 2048 bins, bin 1024 is 1024 * 24000 /
    // 2048 = 12000 Hz.
    const int64 f = (int64)i * N / n;
    const double s = Freq::fromfreq_f((double)f);
    double gain;
    // The gain rises in a straight line from 0 at L - roll to 1 at L, and falls the same way above
    // H; with roll = 256, a point 128 below L gets 0.5. When roll is 0 the sloping branches cannot
    // be reached, so there is no division by zero.
    if (s < L - roll) gain = 0;
    else if (s < L) gain = (s - L) / roll + 1;
    else if (s < H) gain = 1;
    else if (s < H + roll) gain = (H - s) / roll + 1;
    else gain = 0;
    envelope[i] = gain;
  }
}

void Reverb::draw_reflections(int c, int channels) {
  const int64 R = get_project_samplerate();
  const int total = config.ref_total;
  std::vector<int>& sources = reflection_channels[c];
  std::vector<int>& offsets = reflection_offsets[c];
  std::vector<double>& gains = reflection_gains[c];
  sources.assign(total, 0);
  offsets.assign(total, 0);
  gains.assign(total, 0.0);

  const int d0 = (int)(config.delay_init * R / 1000);
  // The first reflection is fixed: the channel's own signal, after the initial delay, at the first
  // level. The others are drawn at random.
  sources[0] = c;
  offsets[0] = d0;
  gains[0] = db.fromdb(config.ref_level1);
  // The spacing divides the length by total + 1, so the last reflection stays within it. 600 ms at
  // 48000 Hz are 28800 samples; with 128 reflections s = 28800 / 129 = 223 and the last lies at
  // most 127 * 223 = 28321 after d0.
  const int s = (int)((config.ref_length * R / 1000) / (total + 1));
  for (int j = 1; j < total; j++) {
    sources[j] = rand() % channels;
    // Reflections closer than one sample apart get no jitter.
    const int r = s > 0 ? rand() % s : 0;
    // The jitter moves a reflection earlier by less than half the spacing, so their order is kept
    // and no offset falls below d0.
    offsets[j] = d0 + j * s - r / 2;
    const float level =
        config.ref_level1 + (float)(j - 1) * (config.ref_level2 - config.ref_level1) / (float)(total - 1);
    // Levels run in equal dB steps from ref_level1 towards ref_level2: -20 to -96 with 128
    // reflections is about 0.6 dB a step. A ref_total of 1 skips this loop, so total - 1 is not
    // zero when it divides.
    gains[j] = db.fromdb(level);
  }
}

void Reverb::reconfigure(int channels) {
  // A different track count makes every per-channel table anew.
  if (total_channels != channels) {
    delete_tables();
    total_channels = channels;
  }
  // The envelope must match the window size of the FFTs, as signal_process reads window_size / 2
  // gains from it. Both are therefore renewed in this one call.
  calculate_envelope();

  if (!ffts.empty() && ffts[0]->window_size != config.window_size) {
    for (auto* fft : ffts) delete fft;
    ffts.clear();
  }
  if (ffts.empty()) {
    for (int c = 0; c < channels; c++) {
      ffts.push_back(new ReverbFFT(this, c));
      ffts.back()->initialize(config.window_size, 1);
    }
  }

  // Without an engine the per-channel tables are new as well. With one, the mix buffers are kept,
  // so the tail of earlier sound survives a change of settings.
  if (!engine) {
    mix_buffers.assign(channels, std::vector<double>());
    reflection_channels.assign(channels, std::vector<int>());
    reflection_offsets.assign(channels, std::vector<int>());
    reflection_gains.assign(channels, std::vector<double>());
    mix_allocated = 0;
    engine = new ReverbEngine(this, get_project_smp() + 1, channels);
  }

  for (int c = 0; c < channels; c++) draw_reflections(c, channels);
}

int Reverb::process_buffer(int64 size, Samples** buffers, int64 start_position, int sample_rate) {
  const int channels = get_total_buffers();
  if (size <= 0 || channels < 1) return 0;
  const int64 R = get_project_samplerate();
  call_start = start_position;
  start_seconds = sample_rate > 0 ? (double)start_position / sample_rate : 0.0;
  direction_sign = get_direction() == 1 ? -1 : 1;

  // load_configuration stands first so that it runs on every call; the later conditions may be
  // skipped once one is true.
  if (load_configuration() || reconfigure_pending || channels != total_channels) {
    reconfigure_pending = 0;
    reconfigure(channels);
  }

  // Has to follow reconfigure, which may have emptied the buffers. The size covers this call plus
  // the longest delay: with 600 ms, no initial delay and 48000 Hz that is size + 28800 + 1.
  reallocate_dsp(size + (int64)(config.ref_length + config.delay_init) * R / 1000 + 1);

  for (int c = 0; c < channels; c++) {
    // Every channel starts from the same mark, because each has to mix the same stretch of input
    // into its own buffer.
    mix_write = mix_length;
    window_count = 0;
    ffts[c]->process_buffer(start_position, size, buffers[c], get_direction());
  }
  mix_length = mix_write;

  current_size = size;
  // Returns with the reflections added; the loop below may then overwrite the filtered signals,
  // which served as their source.
  engine->process_packages();

  for (int c = 0; c < channels; c++) {
    double* mix = mix_buffers[c].data();
    memcpy(buffers[c]->get_data(), mix, size * sizeof(double));
    // Moves the tail to the front for the next call, and the line after it clears the freed end,
    // where old samples would otherwise be added to again.
    memmove(mix, mix + size, (mix_allocated - size) * sizeof(double));
    std::fill(mix + mix_allocated - size, mix + mix_allocated, 0.0);
  }
  // The FFT may read ahead of the call. If it mixed 4096 samples for a call of 1024, then 3072 of
  // the next call's are already in the buffer and must not be mixed again.
  mix_length = std::max<int64>(0, mix_length - size);
  return 0;
}
