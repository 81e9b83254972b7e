/*
 * Replaces the track with a loop of its own samples by redirecting reads. process_buffer cuts the
 * request into steps that end at a keyframe or at the loop's edge, maps each step to a source
 * position inside the loop and reads it straight into its place in the buffer. It rereads the
 * keyframe for each step, so config changes while a buffer is being filled. The window edits the
 * same config, and both the text box and read_data keep the loop length at 1 or more, which the
 * modulo in process_buffer depends on.
 */
#include "soundrepeat.h"

#include "filexml.h"
#include "keyframe.h"
#include "language.h"
#include "samples.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

SoundRepeatConfig::SoundRepeatConfig() : samples(48000) {}

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new SoundRepeat(server); }

SoundRepeat::SoundRepeat(PluginServer* server) : PluginAClient(server) {}
SoundRepeat::~SoundRepeat() {}

int SoundRepeat::is_realtime() { return 1; }
int SoundRepeat::is_synthesis() { return 1; }
const char* SoundRepeat::plugin_title() { return "Loop audio"; }
PluginClientWindow* SoundRepeat::new_window() { return new SoundRepeatWindow(this); }

int SoundRepeat::load_configuration() {
  const int64 before = config.samples;
  // read_data overwrites config in place, so the old length is saved first to tell whether it
  // changed.
  read_data(get_prev_keyframe(get_source_position(), 1));
  return config.samples != before;
}

void SoundRepeat::update_gui() {
  if (!thread || !thread->window) return;
  load_configuration();
  auto* window = static_cast<SoundRepeatWindow*>(thread->window);
  window->lock_window("SoundRepeat::update_gui");
  window->samples->update(config.samples);
  window->unlock_window();
}

void SoundRepeat::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("SOUNDREPEAT");
  output.tag.set_property("SAMPLES", config.samples);
  output.append_tag();
  output.tag.set_title("/SOUNDREPEAT");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void SoundRepeat::read_data(KeyFrame* keyframe) {
  // Without a keyframe the current length stays in force.
  if (!keyframe) return;
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("SOUNDREPEAT")) continue;
    config.samples = input.tag.get_property("SAMPLES", config.samples);
    // A length of 0 would make process_buffer divide by zero.
    if (config.samples < 1) config.samples = 1;
  }
}

// Keyframe positions, as the track counts them; 0 without a keyframe.
static int64 position_of(KeyFrame* keyframe) { return keyframe ? keyframe->position : 0; }

int SoundRepeat::process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) {
  using wide = __int128;
  // In reverse p is the end of the step, not its first sample: the step plays p - 1, p - 2 and so
  // on downwards. The 128-bit type keeps sums such as s + L from overflowing when the loop length
  // is near the 64-bit limit.
  const int reverse = get_direction() == 1;
  const int64 offset = buffer->get_offset();
  int64 p = start_position;
  int64 d = 0;
  while (d < size) {
    wide f = size - d;
    wide q;
    if (!reverse) {
      KeyFrame* next = get_next_keyframe(p, 1);
      const int64 n = position_of(next);
      if (next && n > p) f = std::min<wide>(f, (wide)n - p);
      KeyFrame* prev = get_prev_keyframe(p, 1);
      int64 s = position_of(prev);
      // Position 0 stands for no keyframe of its own, so the loop starts with the effect.
      if (s == 0) s = get_source_start();
      read_data(prev);
      const wide L = config.samples;
      // The loop [s, s + L) holds p's sample at s + ((p - s) mod L).
      wide r = ((wide)p - s) % L;
      if (r < 0) r += L;
      q = s + r;
      // Ends the step at the loop's end. With a loop of 48000 from 0, a request for 4096 at 47000
      // first reads 1000 samples at 47000, then 3096 at 0.
      f = std::min<wide>(f, s + L - q);
    } else {
      KeyFrame* prev = get_prev_keyframe(p, 1);
      const int64 a = position_of(prev);
      if (a < p) f = std::min<wide>(f, (wide)p - a);
      KeyFrame* next = get_next_keyframe(p, 1);
      wide e = position_of(next);
      // As in the forward case, 0 means no keyframe, and the loop then ends with the effect.
      if (e == 0) e = (wide)get_source_start() + get_total_len();
      read_data(next ? next : prev);
      const wide L = config.samples;
      // The loop [e - L, e), played backwards from q.
      wide r = (e - p) % L;
      if (r < 0) r += L;
      q = e - r;
      if (q <= e - L) q += L;
      // Ends the step at the loop's start, e - L. With e 1000, L 300 and 700 samples wanted from p
      // 1000, the steps are 300, 300 and 100, and each has q at 1000.
      f = std::min<wide>(f, q + L - e);
    }
    if (f < 1) f = 1;
    // The shifted offset makes the read land behind the samples already written; it is put back
    // after the read, so the caller gets its buffer with the offset it had.
    buffer->set_offset(offset + d);
    read_samples(buffer, 0, sample_rate, (int64)q, (int64)f);
    buffer->set_offset(offset);
    p = reverse ? (int64)((wide)p - f) : (int64)((wide)p + f);
    d += (int64)f;
  }
  return 0;
}

// -- window --------------------------------------------------------------------------

SoundRepeatSamples::SoundRepeatSamples(SoundRepeat* plugin, int x, int y)
    : KT_TextBox(x, y, kt_xs(100), 1, (int64)plugin->config.samples), plugin(plugin) {
  set_precision(2);
}

int SoundRepeatSamples::handle_event() {
  const char* text = get_text();
  char* end = nullptr;
  errno = 0;
  long long value = strtoll(text, &end, 10);
  // Text without a leading number changes nothing. A number too large for strtoll arrives as the
  // largest 64-bit value, which the wide arithmetic in process_buffer can take.
  if (end == text) return 1;
  plugin->config.samples = value <= 0 ? 1 : (int64)value;
  plugin->send_configure_change();
  return 1;
}

SoundRepeatWindow::SoundRepeatWindow(SoundRepeat* plugin)
    : PluginClientWindow(plugin, kt_xs(180), kt_ys(65), kt_xs(180), kt_ys(65), 0), plugin(plugin) {}

int SoundRepeatWindow::create_objects() {
  add_subwindow(new KT_Title(kt_xs(10), kt_ys(10), _("Samples to loop:")));
  // update_gui writes to this box, so the pointer is kept.
  samples = add_subwindow(new SoundRepeatSamples(plugin, kt_xs(10), kt_ys(30)));
  show_window(1);
  return 0;
}
