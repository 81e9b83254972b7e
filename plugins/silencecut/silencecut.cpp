/*
 * Passes audio through but leaves out part of each long quiet run, so later sound moves up.
 * process_buffer pulls source samples through read_buffer, counts consecutive quiet ones in
 * quiet_run and goes on until the output is full, so source_position can outrun the timeline. Both
 * positions and the count carry over between calls, which lets consecutive buffers continue one
 * stream until a seek, a changed setting or render_stop realigns the source. The knobs write
 * straight into config, and keyframe text stores the same two values.
 */
#include "silencecut.h"

#include "db.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "samples.h"
#include "theme.h"

#include <algorithm>
#include <cmath>

// -- configuration -------------------------------------------------------------------

SilenceCutConfig::SilenceCutConfig() : threshold(-20.0), duration(0.1) {}

void SilenceCutConfig::copy_from(SilenceCutConfig& that) {
  threshold = that.threshold;
  duration = that.duration;
}

// Two values that are no number are the same setting (else every call would
// count as a change and snap the source back).
static bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) < 0.001; }

int SilenceCutConfig::equivalent(SilenceCutConfig& that) {
  return same(threshold, that.threshold) && same(duration, that.duration);
}

// clamp leaves NaN as it is, since NaN compares false with both limits; kept_run deals with a NaN
// duration later.
void SilenceCutConfig::boundaries() {
  threshold = std::clamp(threshold, -96.0, 0.0);
  duration = std::clamp(duration, 0.01, 1.0);
}

// Never blended: the earlier keyframe, within the knobs' ranges.
void SilenceCutConfig::interpolate(SilenceCutConfig& prev, SilenceCutConfig&, int64, int64, int64) {
  copy_from(prev);
  boundaries();
}

// -- client --------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new SilenceCut(server); }

SilenceCut::SilenceCut(PluginServer* server) : PluginAClient(server) {}
SilenceCut::~SilenceCut() { delete read_buffer; }

int SilenceCut::is_realtime() { return 1; }
const char* SilenceCut::plugin_title() { return "Remove Gaps"; }
PluginClientWindow* SilenceCut::new_window() { return new SilenceCutWindow(this); }

int SilenceCut::load_configuration() { return load_interpolated_configuration(this, config); }

void SilenceCut::update_gui() {
  if (!thread || !thread->window) return;
  if (!load_configuration()) return;
  auto* window = static_cast<SilenceCutWindow*>(thread->window);
  window->lock_window("SilenceCut::update_gui");
  window->duration->update((float)config.duration);
  window->threshold->update((float)config.threshold);
  window->unlock_window();
}

void SilenceCut::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("SILENCECUT");
  output.tag.set_property("DURATION", config.duration);
  output.tag.set_property("THRESHOLD", config.threshold);
  output.append_tag();
  output.tag.set_title("/SILENCECUT");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void SilenceCut::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("SILENCECUT")) continue;
    // A missing property keeps the value config already holds. No limits are applied here, so a
    // duration of 0, NaN or 1e30 can reach process_buffer.
    config.duration = input.tag.get_property("DURATION", config.duration);
    config.threshold = input.tag.get_property("THRESHOLD", config.threshold);
  }
}

// Only raises the flag; the next process_buffer call drops what is left in read_buffer and reads
// from its own start_position.
void SilenceCut::render_stop() { resync = 1; }

int64 SilenceCut::kept_run(double duration, int sample_rate) {
  // A duration that is no number is the default; any other is held where
  // the count drops the same samples as the unbounded one would.
  if (std::isnan(duration)) duration = SilenceCutConfig().duration;
  // At a rate of 100 this is 501: counts 1 to 500 pass for being below it, later ones for being
  // past five seconds, so nothing drops and a larger value would change nothing.
  const double most = 5.0 * sample_rate + 1;
  const double m = std::trunc(duration * sample_rate);
  if (!(m > 0)) return 0;
  // The min comes before the cast because a double such as 1e30 does not fit in int64.
  return (int64)std::min(m, most);
}

int SilenceCut::process_buffer(int64 size, Samples* buffer, int64 start_position, int sample_rate) {
  // Or-ed in, so a resync asked for by render_stop survives an unchanged configuration.
  resync |= load_configuration();
  if (resync || start_position != expected_position) {
    source_position = start_position;
    read_index = read_size;
    resync = 0;
  }
  expected_position = start_position;
  const int direction = get_direction();
  const double q = DB::fromdb((float)keyframe_setting((float)config.threshold, -1e30f, 1e30f, -20.0f));
  const int64 M = kept_run(config.duration, sample_rate);
  const int64 five_seconds = 5 * (int64)sample_rate;
  if (!read_buffer) {
    read_size = get_buffer_size();
    if (read_size < 1) read_size = 4096;
    read_buffer = new Samples(read_size);
    // read_size has just grown from 0, so the index must follow it, or the loop would take samples
    // that were never read.
    read_index = read_size;
  }
  double* out = buffer->get_data();
  int64 written = 0;
  // Runs until the output is full, however much source that takes. At rate 100 with M = 10, a run
  // of 600 passes counts 1 to 9, drops 10 to 500 and passes 501 to 600.
  while (written < size) {
    if (read_index >= read_size) {
      read_index = 0;
      read_samples(read_buffer, 0, sample_rate, source_position, read_size);
      source_position = direction ? source_position - read_size : source_position + read_size;
    }
    const double s = read_buffer->get_data()[read_index++];
    // Strictly below: at 0 dB q is 1, so 0.999 is quiet while 1.0 is loud and ends the run.
    if (std::fabs(s) < q) quiet_run++;
    else quiet_run = 0;
    // A loud sample always passes, also when M is 0.
    if (quiet_run == 0 || quiet_run < M || quiet_run > five_seconds) out[written++] = s;
  }
  // Counts timeline samples, not source samples, so dropping never looks like a seek.
  expected_position = direction ? expected_position - size : expected_position + size;
  return 0;
}

// -- window --------------------------------------------------------------------------

SilenceCutThreshold::SilenceCutThreshold(SilenceCut* plugin, int x, int y)
    : KT_FPot(x, y, (float)plugin->config.threshold, -96, 0), plugin(plugin) {
  set_precision(0.1f);
}

int SilenceCutThreshold::handle_event() {
  plugin->config.threshold = get_value();
  plugin->send_configure_change();
  return 1;
}

SilenceCutDuration::SilenceCutDuration(SilenceCut* plugin, int x, int y)
    : KT_FPot(x, y, (float)plugin->config.duration, 0.01f, 1), plugin(plugin) {
  set_precision(0.01f);
}

int SilenceCutDuration::handle_event() {
  plugin->config.duration = get_value();
  plugin->send_configure_change();
  return 1;
}

SilenceCutWindow::SilenceCutWindow(SilenceCut* plugin)
    : PluginClientWindow(plugin, kt_xs(320), kt_ys(100), kt_xs(320), kt_ys(100), 0), plugin(plugin) {}

// Sets the threshold and duration pointers, null until then, that update_gui goes through.
int SilenceCutWindow::create_objects() {
  const int b = plugin->get_theme()->widget_border;
  const int x = kt_xs(10), y = kt_ys(10);
  KT_Title* title = add_subwindow(new KT_Title(x, y, _("Threshold of gap (DB):")));
  threshold = add_subwindow(new SilenceCutThreshold(plugin, x + title->get_w() + b, y));
  const int y2 = y + threshold->get_h() + b;
  title = add_subwindow(new KT_Title(x, y2, _("Max duration of gap (Seconds):")));
  duration = add_subwindow(new SilenceCutDuration(plugin, x + title->get_w() + b, y2));
  show_window(1);
  return 0;
}
