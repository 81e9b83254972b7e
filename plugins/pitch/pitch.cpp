/*
 * Shifts pitch by moving the bins of a spectrum by a scale factor. The host calls
 * process_buffer(), which loads the configuration for the current position and hands the block to
 * PitchFFT; that pulls its input through read_samples() and changes the spectrum in
 * signal_process(). The window's controls write into the same configuration and then report the
 * change, while update_gui() carries keyframe values back to the window.
 */
#include "pitch.h"

#include "binmove.h"
#include "keyframe.h"
#include "keyframefields.h"
#include "keyframestep.h"
#include "language.h"
#include "samples.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new PitchEffect(server); }

// This one table drives comparing, copying, mixing, saving and loading, so a new field needs a row
// here. The scale is blended between keyframes; the size is taken from the earlier one, as a blend
// of 2048 and 4096 could give 3072, which is no power of two.
static const KeyframeFields<PitchConfig>& config_fields() {
  static const KeyframeFields<PitchConfig> fields(KeyframeCompare::near,
                                                  {
                                                      {"SCALE", &PitchConfig::scale, KeyframeMix::linear},
                                                      {"SIZE", &PitchConfig::size, KeyframeMix::earlier},
                                                  });
  return fields;
}

PitchConfig::PitchConfig() : scale(1), size(2048) {}
int PitchConfig::equivalent(PitchConfig& that) { return config_fields().equivalent(*this, that); }
void PitchConfig::copy_from(PitchConfig& that) { config_fields().copy(*this, that); }
void PitchConfig::interpolate(PitchConfig& prev, PitchConfig& next, int64 prev_position,
                              int64 next_position, int64 current_position) {
  config_fields().interpolate(*this, prev, next, prev_position, next_position, current_position);
}

void PitchConfig::boundaries() {
  // NaN needs its own test because the comparison below is false for it.
  if (std::isnan(scale)) scale = 1;
  // A negative scale would aim bins before the spectrum.
  if (scale < 0) scale = min_scale;
  size = fft_nearest_window_size(size, min_size, max_size);
}

PitchEffect::PitchEffect(PluginServer* server) : PluginAClient(server) {}
PitchEffect::~PitchEffect() { delete fft; }

int PitchEffect::is_realtime() { return 1; }
const char* PitchEffect::plugin_title() { return "Pitch shift"; }
PluginClientWindow* PitchEffect::new_window() { return new PitchWindow(this); }

int PitchEffect::load_configuration() { return load_interpolated_configuration(this, config); }

void PitchEffect::update_gui() {
  // Nothing is done without an open window, or when loading reports no change.
  if (!thread || !thread->window) return;
  if (!load_configuration()) return;
  auto* window = static_cast<PitchWindow*>(thread->window);
  window->lock_window("PitchEffect::update_gui");
  window->update();
  window->unlock_window();
}

void PitchEffect::save_data(KeyFrame* keyframe) { config_fields().save(keyframe, "PITCH", config); }

void PitchEffect::read_data(KeyFrame* keyframe) {
  config_fields().load(keyframe, "PITCH", config);
  config.boundaries();
}

int PitchEffect::process_buffer(int64 size, Samples* buffer, int64 start_position, int) {
  load_configuration();
  // An FFT object is tied to the window size it was initialized with, so a new size means a new
  // object. The configuration has to be loaded first for the comparison to see the size at this
  // position.
  if (fft && fft->window_size != config.size) {
    delete fft;
    fft = nullptr;
  }
  if (!fft) {
    fft = new PitchFFT(this);
    fft->initialize(config.size, 1);
  }
  fft->process_buffer(start_position, size, buffer, get_direction());
  return 0;
}

PitchFFT::PitchFFT(PitchEffect* plugin) : plugin(plugin) {}

int PitchFFT::read_samples(int64 output_sample, int samples, Samples* buffer) {
  return plugin->read_samples(buffer, 0, plugin->get_samplerate(), output_sample, samples);
}

int PitchFFT::signal_process() {
  // Falls back to the project's rate while the plug-in's own isn't positive.
  const int rate = plugin->sample_rate > 0 ? plugin->sample_rate : plugin->get_project_samplerate();
  pitch_move_bins(freq_real, freq_imag, window_size, rate, plugin->config.scale);
  return 0;
}

// -- the window ----------------------------------------------------------------------------------

PitchWindow::PitchWindow(PitchEffect* plugin)
    : PluginClientWindow(plugin, kt_xs(150), kt_ys(100), kt_xs(150), kt_ys(100), 0), plugin(plugin) {}

int PitchWindow::create_objects() {
  const int spacing = plugin->get_theme()->widget_margin;
  int x = kt_xs(10), y = kt_ys(10);
  KT_Title* title = add_subwindow(new KT_Title(x, y, _("Scale:")));
  scale = add_subwindow(new PitchScale(plugin, x + title->get_w() + spacing, y));
  y += scale->get_h() + spacing;
  title = add_subwindow(new KT_Title(x, y, _("Window Size:")));
  y += title->get_h() + spacing;
  size = add_subwindow(new PitchSize(this, plugin, x, y));
  size->create_objects();
  show_window(1);
  return 0;
}

void PitchWindow::update() {
  scale->update((float)plugin->config.scale);
  char text[32];
  snprintf(text, sizeof(text), "%d", plugin->config.size);
  size->set_text(text);
}

PitchScale::PitchScale(PitchEffect* plugin, int x, int y)
    : KT_FPot(x, y, (float)plugin->config.scale, PitchConfig::min_scale, PitchConfig::max_scale),
      plugin(plugin) {
  set_precision(0.01f);
}

int PitchScale::handle_event() {
  // The value is stored before the change is sent, so the configuration is already current when
  // the host reacts.
  plugin->config.scale = get_value();
  plugin->send_configure_change();
  return 1;
}

// The "4096" is only the text at construction; create_objects() replaces it with the configured
// size.
PitchSize::PitchSize(PitchWindow* window, PitchEffect* plugin, int x, int y)
    : KT_PopupMenu(x, y, kt_xs(110), "4096"), window(window), plugin(plugin) {}

int PitchSize::create_objects() {
  for (const char* text : {"2048", "4096", "8192", "16384", "32768", "65536", "131072", "262144"})
    add_item(new KT_MenuItem(text));
  char text[32];
  snprintf(text, sizeof(text), "%d", plugin->config.size);
  // Set as text rather than picked from the items, so a size that isn't in the list is still
  // shown.
  set_text(text);
  return 0;
}

int PitchSize::handle_event() {
  // The item texts are plain decimal numbers, so the chosen text is itself the size.
  plugin->config.size = (int)strtol(get_text(), nullptr, 10);
  plugin->send_configure_change();
  return 1;
}
