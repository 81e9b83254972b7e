#include "vocoder.h"

#include "db.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "samples.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// -- configuration ----------------------------------------------------------------------

VocoderConfig::VocoderConfig() : output(0), bands(max_bands), level(0), wetness(-96) {}

int VocoderConfig::clamp_bands(int bands) { return std::min(std::max(bands, 1), (int)max_bands); }

int VocoderConfig::equivalent(VocoderConfig& that) {
  return std::fabs(wetness - that.wetness) < 0.001 && std::fabs(level - that.level) < 0.001 &&
         output == that.output && bands == that.bands;
}

void VocoderConfig::copy_from(VocoderConfig& that) {
  output = that.output;
  bands = clamp_bands(that.bands);
  level = that.level;
  wetness = that.wetness;
}

void VocoderConfig::interpolate(VocoderConfig& prev, VocoderConfig& next, int64 prev_position,
                                int64 next_position, int64 current_position) {
  const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
  level = prev.level * w.prev + next.level * w.next;
  wetness = prev.wetness * w.prev + next.wetness * w.next;
  output = prev.output;
  bands = clamp_bands(prev.bands);
}

// -- bands --------------------------------------------------------------------------------

void VocoderBand::reset() {
  coef = damping = out_gain = frequency = 0;
  low_state1 = band_state1 = high_state1 = 0;
  low_state2 = band_state2 = high_state2 = 0;
  band_output = 0;
  silent = 0;
}

void VocoderBand::copy_from(VocoderBand* that) { *this = *that; }

void VocoderOut::reset() { decay = envelope = band_level = 0; }

const double Vocoder::decay_table[16] = {
    0.01,        0.01,        0.01,        0.01,  0.008, 0.008, 0.008, 1.0 / 166,
    1.0 / 166,   1.0 / 166,   0.005,       0.005, 0.005, 0.004, 0.004, 0.004,
};

// -- the client ---------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new Vocoder(server); }

Vocoder::Vocoder(PluginServer* server) : PluginAClient(server) {}
Vocoder::~Vocoder() {}

int Vocoder::is_realtime() { return 1; }
int Vocoder::is_multichannel() { return 1; }
const char* Vocoder::plugin_title() { return "Vocoder"; }
PluginClientWindow* Vocoder::new_window() { return new VocoderWindow(this); }

int Vocoder::load_configuration() {
  VocoderConfig old_config, prev_config, next_config;
  old_config.copy_from(config);
  const int64 current = get_source_position();
  KeyFrame* prev = get_prev_keyframe(current, 1);
  const int64 prev_position = edl_to_local(prev->position);
  read_data(prev);
  prev_config.copy_from(config);
  next_config.copy_from(config);
  int64 next_position = prev_position;
  KeyFrame* next = get_next_keyframe(current, 1);
  if (next) {
    next_position = edl_to_local(next->position);
    read_data(next);
    next_config.copy_from(config);
  }
  // Without a later keyframe, or with both at one position, the earlier one
  // is taken whole; the band count is held to 1 .. 32 either way.
  config.interpolate(prev_config, next_config, prev_position, next_position, current);
  return !config.equivalent(old_config);
}

void Vocoder::update_gui() {
  if (!thread || !thread->window) return;
  if (!load_configuration()) return;
  auto* window = static_cast<VocoderWindow*>(thread->window);
  window->lock_window("Vocoder::update_gui");
  window->update_gui();
  window->unlock_window();
}

void Vocoder::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("VOCODER");
  output.tag.set_property("WETNESS", config.wetness);
  output.tag.set_property("LEVEL", config.level);
  output.tag.set_property("OUTPUT", config.output);
  output.tag.set_property("BANDS", config.bands);
  output.append_tag();
  output.tag.set_title("/VOCODER");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void Vocoder::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  const VocoderConfig defaults;
  // A level that is no number takes the field's default.
  auto read = [&](const char* name, double current, double fallback) {
    const double value = input.tag.get_property(name, current);
    return std::isnan(value) ? fallback : value;
  };
  while (!input.read_tag()) {
    if (!input.tag.title_is("VOCODER")) continue;
    config.wetness = read("WETNESS", config.wetness, defaults.wetness);
    config.level = read("LEVEL", config.level, defaults.level);
    config.output = input.tag.get_property("OUTPUT", config.output);
    config.bands = input.tag.get_property("BANDS", config.bands);
  }
}

int Vocoder::band_is_stable(double w) {
  // The two-stage recurrence has the characteristic polynomial
  // z^2 - (2 - 0.4 w - w^2) z + (1 - 0.4 w); its roots stay inside the unit
  // circle while 4 - 0.8 w - w^2 > 0, i.e. w < 1.6396.
  return w > 0 && 4 - 0.8 * w - w * w > 0;
}

void Vocoder::reconfigure() {
  reconfigure_pending = 0;
  const int bands = VocoderConfig::clamp_bands(config.bands);
  if (bands == current_bands) return;
  current_bands = bands;
  const double r = get_samplerate();
  for (int i = 0; i < bands; i++) {
    VocoderBand& band = modulator_bands[i];
    band.reset();
    const double x = 16.0 * i / bands;
    band.frequency = x < 4 ? 150 + 420 * x * 0.25 : 600 * std::pow(1.23, x - 4);
    const double w = 2 * band.frequency * M_PI / r;
    band.coef = w * w;
    band.damping = 0.4 / w;
    band.out_gain = 1.0 / (6 + 10 * (std::exp(band.frequency / r) - 1));
    band.silent = !band_is_stable(w);
    carrier_bands[i].copy_from(&band);
    outputs[i].decay = decay_table[std::min((int)x, 15)];
  }
}

static inline void band_stage(double u, double coef, double damping, double& low, double& band,
                              double& high) {
  high = u - damping * band - low;
  band += coef * high;
  low += band;
}

void Vocoder::do_bandpasses(VocoderBand* bank, double u) {
  for (int i = 0; i < current_bands; i++) {
    VocoderBand& b = bank[i];
    if (b.silent) {
      b.band_output = 0;
      continue;
    }
    band_stage(u, b.coef, b.damping, b.low_state1, b.band_state1, b.high_state1);
    band_stage(b.low_state1, b.coef, b.damping, b.low_state2, b.band_state2, b.high_state2);
    b.band_output = b.high_state2 * b.out_gain;
  }
}

void Vocoder::choose_tracks(int output, int total, int& carrier, int& modulator) {
  if (output < 0) {
    carrier = 0;
    modulator = 1;
  } else {
    carrier = std::min(output, total - 1);
    modulator = carrier == 0 ? 1 : 0;
  }
  if (modulator >= total) modulator = total - 1;
  if (carrier < 0) carrier = 0;
  if (modulator < 0) modulator = 0;
}

int Vocoder::process_buffer(int64 size, Samples** buffers, int64 start_position, int) {
  if (load_configuration() || reconfigure_pending) reconfigure();
  const int total = get_total_buffers();
  if (total < 1 || size <= 0) return 0;
  int carrier, modulator;
  choose_tracks(config.output, total, carrier, modulator);
  for (int j = 0; j < current_bands; j++) outputs[j].band_level = 1;
  for (int i = 0; i < total; i++) read_samples(buffers[i], i, get_samplerate(), start_position, size);

  // A keyframe may hold any level: beyond 200 dB the factor would soon be
  // infinite (and silence times infinity no number).
  const VocoderConfig defaults;
  const double wet = (float)DB::fromdb(keyframe_setting((float)config.wetness, -96, 200, (float)defaults.wetness));
  const double lev = (float)DB::fromdb(keyframe_setting((float)config.level, -96, 200, (float)defaults.level));
  const double* carrier_in = buffers[carrier]->get_data();
  const double* modulator_in = buffers[modulator]->get_data();
  double* out0 = buffers[0]->get_data();
  for (int64 k = 0; k < size; k++) {
    // Track 0 may be carrier or modulator: read both before it is written.
    do_bandpasses(carrier_bands, carrier_in[k]);
    do_bandpasses(modulator_bands, modulator_in[k]);
    const double out = wet * out0[k];
    double sum = 0;
    for (int j = 0; j < current_bands; j++) {
      VocoderOut& o = outputs[j];
      o.envelope += (std::fabs(modulator_bands[j].band_output) - o.envelope) * o.decay;
      sum += o.envelope * carrier_bands[j].band_output * o.band_level;
    }
    out0[k] = out + lev * sum;
  }
  return 0;
}

// -- the window ---------------------------------------------------------------------------

VocoderWetness::VocoderWetness(Vocoder* plugin, int x, int y)
    : KT_FPot(x, y, (float)plugin->config.wetness, -96, 0), plugin(plugin) {}

int VocoderWetness::handle_event() {
  plugin->config.wetness = get_value();
  plugin->send_configure_change();
  return 1;
}

VocoderLevel::VocoderLevel(Vocoder* plugin, int x, int y)
    : KT_FPot(x, y, (float)plugin->config.level, -96, 40), plugin(plugin) {}

int VocoderLevel::handle_event() {
  plugin->config.level = get_value();
  plugin->send_configure_change();
  return 1;
}

VocoderCarrier::VocoderCarrier(Vocoder* plugin, VocoderWindow* window, int x, int y)
    : KT_TumbleTextBox(window, (int64)plugin->config.output, (int64)0, (int64)256, x, y, kt_xs(100)),
      plugin(plugin) {}

int VocoderCarrier::handle_event() {
  plugin->config.output = (int)strtol(get_text(), nullptr, 10);
  plugin->send_configure_change();
  return 1;
}

VocoderBands::VocoderBands(Vocoder* plugin, VocoderWindow* window, int x, int y)
    : KT_TumbleTextBox(window, (int64)plugin->config.bands, (int64)1, (int64)VocoderConfig::max_bands, x, y,
                       kt_xs(100)),
      plugin(plugin) {}

int VocoderBands::handle_event() {
  // Held to 1 .. 32 when the configuration is copied and the banks built.
  plugin->config.bands = (int)strtol(get_text(), nullptr, 10);
  plugin->send_configure_change();
  return 1;
}

VocoderWindow::VocoderWindow(Vocoder* plugin)
    : PluginClientWindow(plugin, kt_xs(320), kt_ys(150), kt_xs(320), kt_ys(150), 0), plugin(plugin) {}

int VocoderWindow::create_objects() {
  const int b = plugin->get_theme()->widget_border;
  const int ph = KT_Pot::calculate_h();
  KT_Title* wet_title = add_subwindow(new KT_Title(b, b, _("Wetness:"), MEDIUMFONT));
  KT_Title* level_title = add_subwindow(new KT_Title(b, b + ph + b, _("Level:"), MEDIUMFONT));
  const int x = 2 * b + std::max(wet_title->get_w(), level_title->get_w());
  wetness = add_subwindow(new VocoderWetness(plugin, x, b));
  level = add_subwindow(new VocoderLevel(plugin, x, b + ph + b));
  const int y = b + 2 * (ph + b);
  KT_Title* carrier_title = add_subwindow(new KT_Title(b, y, _("Carrier Track:"), MEDIUMFONT));
  output = new VocoderCarrier(plugin, this, b + carrier_title->get_w() + b, y);
  output->create_objects();
  const int y2 = y + output->get_h() + b;
  KT_Title* bands_title = add_subwindow(new KT_Title(b, y2, _("Bands:"), MEDIUMFONT));
  bands = new VocoderBands(plugin, this, b + bands_title->get_w() + b, y2);
  bands->create_objects();
  show_window(1);
  return 0;
}

void VocoderWindow::update_gui() {
  wetness->update((float)plugin->config.wetness);
  level->update((float)plugin->config.level);
  output->update((int64)plugin->config.output);
  bands->update((int64)plugin->config.bands);
}
