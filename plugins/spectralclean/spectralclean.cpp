/*
 * Subtracts a measured noise spectrum from audio while it plays, and offers its two settings in a
 * small window. process_buffer loads the keyframe in force, measures the profile again if
 * load_configuration raised collect, then sends the audio through the removal engine. Both engines
 * read their input through the effect and meet in its noise array: the collecting one adds to it,
 * the removing one subtracts it. The measurement must therefore come before the removal.
 */
#include "spectralclean.h"

#include "db.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "samples.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

SpectralCleanConfig::SpectralCleanConfig() : samples(16384), level(0.0) {}

// -- the engines --------------------------------------------------------------------------

SpectralCleanCollect::SpectralCleanCollect(SpectralCleanEffect* plugin) : plugin(plugin) {}

int SpectralCleanCollect::read_samples(int64 output_sample, int samples, Samples* buffer) {
  return plugin->read_samples(buffer, 0, plugin->get_samplerate(), output_sample, samples);
}

int SpectralCleanCollect::signal_process() {
  if (window_size <= 1) return 0;
  const int half = window_size / 2;
  // The array must already exist and be zeroed, which collect_noise sees to before it runs this
  // engine. What is added here are plain sums; the division at the end of collect_noise makes them
  // averages.
  double* profile = plugin->noise;
  for (int i = 0; i < half; i++) profile[i] += std::sqrt(freq_real[i] * freq_real[i] + freq_imag[i] * freq_imag[i]);
  return 0;
}

SpectralCleanRemove::SpectralCleanRemove(SpectralCleanEffect* plugin) : plugin(plugin) {}

int SpectralCleanRemove::read_samples(int64 output_sample, int samples, Samples* buffer) {
  return plugin->read_samples(buffer, 0, plugin->get_samplerate(), output_sample, samples);
}

int SpectralCleanRemove::signal_process() {
  // Read again for each window, so a new LEVEL takes effect without a new measurement.
  const double factor = plugin->removal_factor();
  const double* profile = plugin->noise;
  const int half = window_size / 2;
  for (int i = 0; i < half; i++) {
    const double re = freq_real[i], im = freq_imag[i];
    const double m = std::sqrt(re * re + im * im);
    // With a bin of (3, 4), a profile of 2 and a factor of 1, the magnitude 5 drops to 3, the
    // scale is 0.6 and the bin becomes (1.8, 2.4). A bin weaker than the scaled profile becomes
    // zero instead of negative, and an empty bin skips the division.
    const double reduced = m - factor * (profile ? profile[i] : 0.0);
    // The new magnitude on the bin's own phase: (re, im) scaled by m' / m.
    const double scale = reduced > 0 && m > 0 ? reduced / m : 0.0;
    freq_real[i] = re * scale;
    freq_imag[i] = im * scale;
  }
  // Just the lower half was changed, and the upper half has to mirror it for the signal to come
  // back real.
  FFT::symmetry(window_size, freq_real, freq_imag);
  return 0;
}

// -- the client ---------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new SpectralCleanEffect(server); }

SpectralCleanEffect::SpectralCleanEffect(PluginServer* server) : PluginAClient(server) {}

SpectralCleanEffect::~SpectralCleanEffect() {
  delete[] noise;
  delete remove_engine;
  delete collect_engine;
}

int SpectralCleanEffect::is_realtime() { return 1; }
const char* SpectralCleanEffect::plugin_title() { return "SpectralClean"; }
PluginClientWindow* SpectralCleanEffect::new_window() { return new SpectralCleanWindow(this); }

int SpectralCleanEffect::load_configuration() {
  KeyFrame* keyframe = get_prev_keyframe(get_source_position(), 1);
  int64 position = edl_to_local(keyframe->position);
  read_data(keyframe);
  if (position == 0) position = get_source_start();
  // A moved reference alone asks for a measurement. New SAMPLES on the same keyframe leave the old
  // profile in use and count from the next measurement on.
  if (position != reference_position) {
    reference_position = position;
    collect = 1;
  }
  return 0;
}

void SpectralCleanEffect::update_gui() {
  if (!thread || !thread->window) return;
  load_configuration();
  auto* window = static_cast<SpectralCleanWindow*>(thread->window);
  window->lock_window("SpectralCleanEffect::update_gui");
  window->level->update((float)config.level);
  char text[64];
  snprintf(text, sizeof text, "%d", config.samples);
  window->samples->set_text(text);
  window->unlock_window();
}

void SpectralCleanEffect::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("SPECTRALCLEAN");
  output.tag.set_property("SAMPLES", config.samples);
  output.tag.set_property("LEVEL", config.level);
  output.append_tag();
  output.tag.set_title("/SPECTRALCLEAN");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void SpectralCleanEffect::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("SPECTRALCLEAN")) continue;
    config.samples = input.tag.get_property("SAMPLES", config.samples);
    const double level = input.tag.get_property("LEVEL", config.level);
    // A level that is no number takes the default.
    config.level = std::isnan(level) ? SpectralCleanConfig().level : level;
  }
}

int64 SpectralCleanEffect::reference_samples() const {
  // Caps a measurement at 32 windows, as 524288 / 16384 = 32. Zero and negative lengths pass
  // through and are dealt with in collect_noise.
  return std::min<int64>(config.samples, longest_reference);
}

// 0 dB gives a factor of 1 and takes the profile off once; about 6 dB gives 2. The limit of 200
// lies far above the knob's 6, since a keyframe can hold levels the knob cannot reach.
double SpectralCleanEffect::removal_factor() const {
  // Beyond 200 dB every bin is silenced anyway; an infinite factor would
  // turn a silent profile bin into no number.
  return DB::fromdb(keyframe_setting((float)config.level, -96, 200, (float)SpectralCleanConfig().level));
}

void SpectralCleanEffect::collect_noise() {
  if (!noise) noise = new double[window_size / 2];
  if (!collect_engine) {
    collect_engine = new SpectralCleanCollect(this);
    collect_engine->initialize(window_size, 1);
  }
  std::fill(noise, noise + window_size / 2, 0.0);
  const int64 samples = reference_samples();
  int64 position = reference_position, step = window_size;
  // In reverse the windows run backwards from the end of the reference: 20000 samples from
  // position 0 are read at 20000 and then at 3616. A negative length counts as 0 here.
  if (get_direction() == 1) {
    position = reference_position + std::max<int64>(samples, 0);
    step = -window_size;
  }
  // At least one call: a reference of no length measures one window's worth.
  int64 calls = 0;
  collect_positions.clear();
  do {
    calls++;
    collect_positions.push_back(position);
    collect_engine->process_buffer(position, window_size, (Samples**)nullptr, get_direction());
    position += step;
  } while (calls * window_size < samples);
  // 20000 samples take two calls, since 16384 falls short of them and 32768 does not, so the sums
  // are halved.
  for (int i = 0; i < window_size / 2; i++) noise[i] /= (double)calls;
  collect_calls = calls;
  measurements++;
}

int SpectralCleanEffect::process_buffer(int64 size, Samples* buffer, int64 start_position, int) {
  load_configuration();
  // collect starts out as 1, so the profile exists before the first removal even if the reference
  // never moves.
  if (collect) {
    collect = 0;
    collect_noise();
  }
  if (!remove_engine) {
    remove_engine = new SpectralCleanRemove(this);
    remove_engine->initialize(window_size, 1);
  }
  if (size > 0) remove_engine->process_buffer(start_position, size, buffer, get_direction());
  return 0;
}

// -- the window ---------------------------------------------------------------------------

SpectralCleanLevel::SpectralCleanLevel(SpectralCleanEffect* plugin, int x, int y)
    : KT_FPot(x, y, (float)plugin->config.level, -96, 6), plugin(plugin) {
  set_precision(0.1f);
}

int SpectralCleanLevel::handle_event() {
  plugin->config.level = get_value();
  plugin->send_configure_change();
  return 1;
}

SpectralCleanSamples::SpectralCleanSamples(SpectralCleanEffect* plugin, int x, int y, const char* text)
    : KT_PopupMenu(x, y, kt_xs(140), text, 1), plugin(plugin) {}

int SpectralCleanSamples::handle_event() {
  // strtol stops at the first character that is no digit, so a line end after the number does not
  // change the result.
  plugin->config.samples = (int)strtol(get_text(), nullptr, 10);
  plugin->send_configure_change();
  return 1;
}

SpectralCleanWindow::SpectralCleanWindow(SpectralCleanEffect* plugin)
    : PluginClientWindow(plugin, kt_xs(300), kt_ys(130), kt_xs(300), kt_ys(130), 0), plugin(plugin) {}

int SpectralCleanWindow::create_objects() {
  const int x = kt_xs(10), y = kt_ys(10);
  add_subwindow(new KT_Title(x, y, _("Denoise power:")));
  level = add_subwindow(new SpectralCleanLevel(plugin, x + kt_xs(130), y));
  int y2 = 2 * y + level->get_h();
  add_subwindow(new KT_Title(x, y2, _("Number of samples for reference:")));
  y2 += kt_ys(20);
  add_subwindow(new KT_Title(x, y2, _("The keyframe is the start of the reference")));
  y2 += kt_ys(20);
  char text[64];
  snprintf(text, sizeof text, "%d\n", plugin->config.samples);
  samples = add_subwindow(new SpectralCleanSamples(plugin, x + kt_xs(100), y2, text));
  // The last size equals longest_reference, so reference_samples cuts none of the sizes on offer.
  for (const char* size : {"16384", "32768", "65536", "131072", "262144", "524288"})
    samples->add_item(new KT_MenuItem(size, "", 0));
  show_window(1);
  return 0;
}
