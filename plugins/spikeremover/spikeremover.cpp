/*
 * Holds back spikes in a stream of samples by repeating the last sample that passed both a
 * loudness limit and a limit on rising magnitude. Keyframe text becomes config through read_data,
 * and process_realtime loads the settings for its position before each buffer and turns them from
 * dB into linear limits. The sliders write config and announce the change, while update_gui
 * carries config back to the sliders. Because last_good links one buffer to the next, buffers must
 * arrive in playing order.
 */
#include "spikeremover.h"

#include "db.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "samples.h"

#include <cmath>

// -- configuration --------------------------------------------------------------------

SpikeRemoverConfig::SpikeRemoverConfig() : level(0.0), slope(0.0) {}

void SpikeRemoverConfig::copy_from(SpikeRemoverConfig& that) {
  level = that.level;
  slope = that.slope;
}

// Both settings must differ by less than 0.001 dB to count as equal; a NaN in either makes the
// result 0.
int SpikeRemoverConfig::equivalent(SpikeRemoverConfig& that) {
  return std::fabs(level - that.level) < 0.001 && std::fabs(slope - that.slope) < 0.001;
}

void SpikeRemoverConfig::interpolate(SpikeRemoverConfig& prev, SpikeRemoverConfig& next,
                                     int64 prev_frame, int64 next_frame, int64 current_frame) {
  // The mix is made on the dB figures, not on amplitudes: with equal weights, -40 and 0 give -20
  // dB, a limit of 0.1 rather than about 0.5.
  const KeyframeWeights weights = keyframe_weights(prev_frame, next_frame, current_frame);
  const double prev_scale = weights.prev, next_scale = weights.next;
  level = prev.level * prev_scale + next.level * next_scale;
  slope = prev.slope * prev_scale + next.slope * next_scale;
}

// -- client -------------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new SpikeRemover(server);
}

SpikeRemover::SpikeRemover(PluginServer* server) : PluginAClient(server), last_good(0.0) {}
SpikeRemover::~SpikeRemover() {}

int SpikeRemover::is_realtime() { return 1; }
const char* SpikeRemover::plugin_title() { return "SpikeRemover"; }
PluginClientWindow* SpikeRemover::new_window() { return new SpikeRemoverWindow(this); }

int SpikeRemover::load_configuration() { return load_interpolated_configuration(this, config); }

void SpikeRemover::update_gui() {
  if (!thread) return;
  load_configuration();
  if (!thread->window) return;
  auto* window = static_cast<SpikeRemoverWindow*>(thread->window);
  window->lock_window("SpikeRemover::update_gui");
  window->level->update((float)config.level);
  window->slope->update((float)config.slope);
  window->unlock_window();
}

void SpikeRemover::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("SPIKEREMOVER");
  // These names must match the ones read_data looks up, or stored settings no longer load.
  output.tag.set_property("LEVEL", config.level);
  output.tag.set_property("SLOPE", config.slope);
  output.append_tag();
  output.tag.set_title("/SPIKEREMOVER");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void SpikeRemover::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  // Only the first tag counts.
  if (!input.read_tag() && input.tag.title_is("SPIKEREMOVER")) {
    // The present value is passed as the fallback, so a tag with only LEVEL leaves the slope as it
    // was.
    config.level = input.tag.get_property("LEVEL", config.level);
    config.slope = input.tag.get_property("SLOPE", config.slope);
  }
}

int SpikeRemover::process_realtime(int64 size, Samples* input_ptr, Samples* output_ptr) {
  load_configuration();
  const double max_level = DB::fromdb((float)config.level);
  // The rise is a difference of amplitudes, not a ratio: -40 dB allows 0.01 more than the last
  // good magnitude, however loud that was.
  const double max_rise = DB::fromdb((float)config.slope);
  const double* in = input_ptr->get_data();
  double* out = output_ptr->get_data();
  double good = last_good;
  for (int64 i = 0; i < size; i++) {
    const double x = in[i];
    // Rises are measured between magnitudes: a sign flip at the same
    // magnitude never counts.  NaN passes neither test and is held too.
    if (!(std::fabs(x) <= max_level) || !(std::fabs(x) - std::fabs(good) <= max_rise)) {
      // good stays put while samples are held, so a step that stays up is held until the input
      // comes back within reach of the old value.
      out[i] = good;
    } else {
      out[i] = x;
      good = x;
    }
  }
  // Without this, the next buffer would measure its first rise from an outdated sample.
  last_good = good;
  return 0;
}

// -- window ---------------------------------------------------------------------------------

SpikeRemoverWindow::SpikeRemoverWindow(SpikeRemover* client)
    : PluginClientWindow(client, kt_xs(230), kt_ys(110), kt_xs(230), kt_ys(110), 0),
      client(client) {}

SpikeRemoverWindow::~SpikeRemoverWindow() {}

// level and slope are null until this has run, and update_gui dereferences them.
int SpikeRemoverWindow::create_objects() {
  const int y0 = kt_ys(10);
  add_tool(new KT_Title(kt_xs(5), y0, _("Maximum level:")));
  level = add_subwindow(new SpikeRemoverLevel(client, kt_xs(10), y0 + kt_ys(20)));
  const int y1 = y0 + kt_ys(20) + kt_ys(30);
  add_tool(new KT_Title(kt_xs(5), y1, _("Maximum rate of change:")));
  slope = add_subwindow(new SpikeRemoverSlope(client, kt_xs(10), y1 + kt_ys(20)));
  show_window(1);
  flush();
  return 0;
}

SpikeRemoverLevel::SpikeRemoverLevel(SpikeRemover* client, int x, int y)
    : KT_FSlider(x, y, 0, kt_xs(200), kt_ys(200), -96.0f, 0.0f, (float)client->config.level),
      client(client) {}

int SpikeRemoverLevel::handle_event() {
  // The value has to be in config before the change is sent, since save_data writes what config
  // holds.
  client->config.level = get_value();
  client->send_configure_change();
  return 1;
}

SpikeRemoverSlope::SpikeRemoverSlope(SpikeRemover* client, int x, int y)
    : KT_FSlider(x, y, 0, kt_xs(200), kt_ys(200), -96.0f, 0.0f, (float)client->config.slope),
      client(client) {}

int SpikeRemoverSlope::handle_event() {
  client->config.slope = get_value();
  client->send_configure_change();
  return 1;
}
