/*
 * Plays each stretch between keyframes backwards in place, and leaves audio unchanged outside the
 * effect or with the setting off. process_buffer splits a request into steps; for each,
 * region_step loads config for that position and sets in_region, read_position and step_length,
 * which the loop then uses to read and flip the samples. load_configuration goes through
 * region_step too, so it overwrites the same fields.
 */
#include "soundbackward.h"

#include "filexml.h"
#include "keyframe.h"
#include "language.h"
#include "samples.h"

#include <algorithm>

SoundBackwardConfig::SoundBackwardConfig() : enabled(1) {}

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new SoundBackward(server); }

SoundBackward::SoundBackward(PluginServer* server) : PluginAClient(server) {}
SoundBackward::~SoundBackward() {}

int SoundBackward::is_realtime() { return 1; }
const char* SoundBackward::plugin_title() { return "Reverse audio"; }
PluginClientWindow* SoundBackward::new_window() { return new SoundBackwardWindow(this); }

int SoundBackward::load_configuration() {
  region_step(get_source_position(), 1);
  return 0;
}

void SoundBackward::update_gui() {
  if (!thread || !thread->window) return;
  load_configuration();
  auto* window = static_cast<SoundBackwardWindow*>(thread->window);
  window->lock_window("SoundBackward::update_gui");
  window->enabled->update(config.enabled);
  window->unlock_window();
}

void SoundBackward::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("SOUNDBACKWARD");
  output.tag.set_property("ENABLED", config.enabled);
  output.append_tag();
  output.tag.set_title("/SOUNDBACKWARD");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void SoundBackward::read_data(KeyFrame* keyframe) {
  // region_step can pass null when there is no keyframe; config then stays as it is.
  if (!keyframe) return;
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("SOUNDBACKWARD")) continue;
    config.enabled = input.tag.get_property("ENABLED", config.enabled);
  }
}

void SoundBackward::region_step(int64 p, int64 length) {
  using wide = __int128;
  const int reverse = get_direction() == 1;
  // The sample the step plays first: p forward, p - 1 in reverse, so that a
  // reverse step starting at a keyframe plays the region before it.
  const wide x = reverse ? (wide)p - 1 : (wide)p;
  // Held in 128 bits, so that sums such as a + b below cannot overflow.
  const wide S = get_source_start();
  const wide E = S + get_total_len();
  wide f = length;
  if (x < S || x >= E) {
    // Outside the effect the track passes unchanged, up to the effect.
    in_region = 0;
    read_position = p;
    // Stops at the effect's edge so that the next step starts inside it: S = 100, p = 90 and
    // length = 64 give f = 10.
    if (!reverse && x < S) f = std::min<wide>(f, S - x);
    if (reverse && x >= E) f = std::min<wide>(f, x - E + 1);
    step_length = (int64)std::max<wide>(f, length > 0 ? 1 : 0);
    KeyFrame* prev = get_prev_keyframe((int64)x, 1);
    read_data(prev);
    return;
  }
  KeyFrame* next = get_next_keyframe((int64)x, 1);
  KeyFrame* prev = get_prev_keyframe((int64)x, 1);
  // The order matters: prev overwrites what next set, so next supplies only properties that prev
  // lacks.
  read_data(next);
  read_data(prev);
  // The region that holds x, within the effect.
  wide a = S, b = E;
  if (prev && (wide)prev->position > a && (wide)prev->position <= x) a = prev->position;
  if (next && (wide)next->position < b) b = next->position;
  in_region = 1;
  if (!reverse) {
    f = std::min<wide>(f, b - (wide)p);
    // Timeline sample t plays a + b - 1 - t. With a = 0, b = 40, p = 30 and 20 samples wanted, f
    // is 10 and the read starts at 0; flipped, samples 9 to 0 land on 30 to 39.
    read_position = (int64)(a + b - (wide)p - f);
  } else {
    f = std::min<wide>(f, (wide)p - a);
    // In reverse the read starts at its upper end: a = 0, b = 40, p = 40 and f = 20 give 20.
    read_position = (int64)(a + b - (wide)p + f);
  }
  step_length = (int64)f;
}

int SoundBackward::process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) {
  const int reverse = get_direction() == 1;
  const int64 offset = buffer->get_offset();
  int64 p = start_position;
  int64 d = 0;
  while (d < size) {
    region_step(p, size - d);
    const int64 f = step_length;
    buffer->set_offset(offset + d);
    if (config.enabled && in_region) {
      read_samples(buffer, 0, sample_rate, read_position, f);
      // Restored before get_data, so that d counts from the caller's offset.
      buffer->set_offset(offset);
      std::reverse(buffer->get_data() + d, buffer->get_data() + d + f);
    } else {
      read_samples(buffer, 0, sample_rate, p, f);
      buffer->set_offset(offset);
    }
    d += f;
    // Unsigned arithmetic wraps at the ends of the int64 range, where signed overflow would be
    // undefined.
    p = reverse ? (int64)((unsigned long long)p - f) : (int64)((unsigned long long)p + f);
  }
  return 0;
}

// -- window --------------------------------------------------------------------------

SoundBackwardEnabled::SoundBackwardEnabled(SoundBackward* plugin, int x, int y)
    : KT_CheckBox(x, y, plugin->config.enabled, _("Enabled")), plugin(plugin) {}

// config is set first, so that the change is announced with the new value in place.
int SoundBackwardEnabled::handle_event() {
  plugin->config.enabled = get_value();
  plugin->send_configure_change();
  return 1;
}

SoundBackwardWindow::SoundBackwardWindow(SoundBackward* plugin)
    : PluginClientWindow(plugin, kt_xs(265), kt_ys(60), kt_xs(265), kt_ys(60), 0), plugin(plugin) {}

int SoundBackwardWindow::create_objects() {
  enabled = add_subwindow(new SoundBackwardEnabled(plugin, kt_xs(10), kt_ys(10)));
  show_window(1);
  return 0;
}
