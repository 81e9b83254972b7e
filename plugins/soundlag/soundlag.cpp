/*
 * Delays audio through one contiguous line whose front holds the samples still waiting to be
 * played. process_realtime loads the configuration, lets reconfigure fit the line to the delay and
 * call size, then appends the input, outputs from the front and shifts the remainder down. The
 * window writes the typed length into the same config that keyframes are read into and reports the
 * change to the host.
 */
#include "soundlag.h"

#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "samples.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

SoundLagConfig::SoundLagConfig() : length(1.0) {}
void SoundLagConfig::copy_from(SoundLagConfig& that) { length = that.length; }
// The tolerance is in seconds, so lengths less than a millisecond apart count as equal.
int SoundLagConfig::equivalent(SoundLagConfig& that) { return std::fabs(length - that.length) < 0.001; }

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new SoundLag(server); }

SoundLag::SoundLag(PluginServer* server) : PluginAClient(server) {}
SoundLag::~SoundLag() {}

int SoundLag::is_realtime() { return 1; }
const char* SoundLag::plugin_title() { return "Delay audio"; }
PluginClientWindow* SoundLag::new_window() { return new SoundLagWindow(this); }

int SoundLag::load_configuration() { return load_previous_configuration(this, config); }

void SoundLag::update_gui() {
  // The window exists only while the dialog is open; without it there is nothing to refresh.
  if (!thread || !thread->window) return;
  load_configuration();
  auto* window = static_cast<SoundLagWindow*>(thread->window);
  window->lock_window("SoundLag::update_gui");
  window->update_gui();
  window->unlock_window();
}

void SoundLag::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("SOUNDLAG");
  output.tag.set_property("LENGTH", config.length);
  output.append_tag();
  output.tag.set_title("/SOUNDLAG");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void SoundLag::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("SOUNDLAG")) continue;
    // A missing LENGTH keeps the current value. NaN passes the test below, and delay_samples turns
    // it into 0.
    config.length = input.tag.get_property("LENGTH", config.length);
    if (config.length < 0) config.length = 0;
  }
}

int64 SoundLag::delay_samples(double length, int rate) {
  if (!(length > 0) || rate <= 0) return 0;  // also NaN
  // The cap comes before the multiplication, so even an infinite length gives a count that fits.
  // At rate 1000, 0.0015 s becomes 1.5 + 0.5 = 2 samples, and 0.0014 s becomes 1.9, cut to 1.
  return (int64)std::trunc(std::min(length, max_length) * rate + 0.5);
}

void SoundLag::reconfigure(int64 size) {
  const int64 new_delay = delay_samples(config.length, get_project_samplerate());
  // The line must take a whole call behind the pending samples, so a call larger than the host's
  // buffer size raises the capacity.
  const int64 new_capacity = std::max<int64>(std::max<int64>(get_buffer_size(), size), 1);
  if (!line.empty() && new_delay == delay && new_capacity == capacity) return;
  // The pending samples stay, as far as the new delay holds them, oldest
  // first; the rest of the new line is silence.
  std::vector<double> fresh((size_t)(new_delay + new_capacity), 0.0);
  // When the delay shrinks from 500 to 100 samples, the oldest 100 pending ones are kept and the
  // later 400 dropped.
  const int64 keep = std::min(new_delay, line_length);
  std::copy(line.begin(), line.begin() + keep, fresh.begin());
  line.swap(fresh);
  delay = new_delay;
  capacity = new_capacity;
  line_length = delay + capacity;
}

int SoundLag::process_realtime(int64 size, Samples* input, Samples* output) {
  load_configuration();
  if (size <= 0) return 0;
  reconfigure(size);
  double* l = line.data();
  // The input goes in before the output is written, so both may be the same buffer. With delay 500
  // and size 100 it fills 500 .. 599, slots 0 .. 99 are played, and the shift leaves 500 pending
  // samples in front. The shift overlaps itself, which std::copy allows when moving towards the
  // beginning.
  std::copy(input->get_data(), input->get_data() + size, l + delay);
  std::copy(l, l + size, output->get_data());
  std::copy(l + size, l + line_length, l);
  return 0;
}

// -- window --------------------------------------------------------------------------

SoundLagTextBox::SoundLagTextBox(SoundLag* plugin, KT_WindowBase* window, int x, int y)
    : KT_TumbleTextBox(window, (float)plugin->config.length, 0.0f, 10.0f, x, y, kt_xs(100), 4),
      plugin(plugin) {
  set_increment(0.01f);
}

int SoundLagTextBox::handle_event() {
  char* end = nullptr;
  const double value = strtod(get_text(), &end);
  // Text that does not start with a number leaves the length as it was.
  if (end == get_text()) return 1;
  plugin->config.length = value < 0 ? 0 : value;
  plugin->send_configure_change();
  return 1;
}

SoundLagWindow::SoundLagWindow(SoundLag* plugin)
    : PluginClientWindow(plugin, kt_xs(200), kt_ys(80), kt_xs(200), kt_ys(80), 0), plugin(plugin) {}

int SoundLagWindow::create_objects() {
  add_subwindow(new KT_Title(kt_xs(10), kt_ys(10), _("Delay seconds:")));
  length = new SoundLagTextBox(plugin, this, kt_xs(10), kt_ys(40));
  length->create_objects();
  // Needs the text box created above, since update_gui writes to it without a null check.
  update_gui();
  show_window(1);
  return 0;
}

void SoundLagWindow::update_gui() {
  char text[64];
  snprintf(text, sizeof text, "%.04f", plugin->config.length);
  length->update(text);
}
