#include "level.h"

#include "db.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "samples.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

// -- configuration ---------------------------------------------------------------------

SoundLevelConfig::SoundLevelConfig() : duration(1.0f) {}

void SoundLevelConfig::copy_from(SoundLevelConfig& that) { duration = that.duration; }

int SoundLevelConfig::equivalent(SoundLevelConfig& that) {
  return std::fabs(duration - that.duration) < 0.001;
}

// The duration is never blended: the earlier keyframe's holds.
void SoundLevelConfig::interpolate(SoundLevelConfig& prev, SoundLevelConfig&, int64, int64,
                                   int64) {
  duration = prev.duration;
}

SoundLevelClientFrame::SoundLevelClientFrame(double max, double rms) : max(max), rms(rms) {}

// -- client ------------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new SoundLevelEffect(server);
}

SoundLevelEffect::SoundLevelEffect(PluginServer* server) : PluginAClient(server) { reset(); }
SoundLevelEffect::~SoundLevelEffect() {}

void SoundLevelEffect::reset() {
  rms_accum = 0;
  max_accum = 0;
  accum_size = 0;
}

int SoundLevelEffect::is_realtime() { return 1; }
const char* SoundLevelEffect::plugin_title() { return "SoundLevel"; }
PluginClientWindow* SoundLevelEffect::new_window() { return new SoundLevelWindow(this); }

int SoundLevelEffect::load_configuration() { return load_interpolated_configuration(this, config); }

void SoundLevelEffect::update_gui() {
  if (!thread || !thread->window) return;
  const int changed = load_configuration();
  const int pending = pending_gui_frame();
  if (!changed && !pending) return;
  auto* window = static_cast<SoundLevelWindow*>(thread->window);
  window->lock_window("SoundLevelEffect::update_gui");
  if (changed) window->duration->update(config.duration);
  if (pending) {
    auto* frame = static_cast<SoundLevelClientFrame*>(
        get_gui_frame(get_tracking_position(), get_tracking_direction() == 1 ? -1 : 1));
    if (frame) {
      char text[64];
      snprintf(text, sizeof(text), "%.2f", DB::todb((float)frame->max));
      window->soundlevel_max->update(text);
      snprintf(text, sizeof(text), "%.2f", DB::todb((float)frame->rms));
      window->soundlevel_rms->update(text);
      delete frame;
    }
  }
  window->unlock_window();
}

void SoundLevelEffect::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("SOUNDLEVEL");
  output.tag.set_property("DURATION", config.duration);
  output.append_tag();
  output.tag.set_title("/SOUNDLEVEL");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void SoundLevelEffect::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (input.tag.title_is("SOUNDLEVEL"))
      config.duration = input.tag.get_property("DURATION", config.duration);
  }
}

void SoundLevelEffect::render_stop() { reset(); }

int SoundLevelEffect::window_length() {
  const int rate = get_project_samplerate();
  double length = (double)(float)((float)rate * config.duration);
  const double shortest = std::max(1.0, std::floor(rate * shortest_window));
  if (!(length >= shortest)) length = shortest;  // 0, negative and NaN durations
  if (length > INT_MAX) length = INT_MAX;
  return (int)length;
}

int SoundLevelEffect::process_realtime(int64 size, Samples* input_ptr, Samples*) {
  load_configuration();
  const int length = window_length();
  const int rate = get_project_samplerate();
  const double* in = input_ptr->get_data();
  const int64 start = get_source_position();
  for (int64 i = 0; i < size; i++) {
    const double x = in[i];
    if (std::fabs(x) > max_accum) max_accum = std::fabs(x);
    rms_accum += x * x;
    accum_size++;
    if (accum_size >= length) {
      auto* frame = new SoundLevelClientFrame(max_accum, std::sqrt(rms_accum / accum_size));
      frame->position = (double)(start + i) / rate;
      add_gui_frame(frame);
      reset();
    }
  }
  return 0;
}

// -- window ----------------------------------------------------------------------------------

SoundLevelWindow::SoundLevelWindow(SoundLevelEffect* client)
    : PluginClientWindow(client, kt_xs(350), kt_ys(120), kt_xs(350), kt_ys(120), 0),
      client(client) {}

SoundLevelWindow::~SoundLevelWindow() {}

int SoundLevelWindow::create_objects() {
  const int x0 = kt_xs(10), x1 = kt_xs(10) + kt_xs(150);
  const int y0 = kt_ys(10), step = kt_ys(35);
  add_tool(new KT_Title(x0, y0, _("Duration (seconds):")));
  duration = add_subwindow(new SoundLevelDuration(client, x1, y0));
  add_tool(new KT_Title(x0, y0 + step, _("Max soundlevel (dB):")));
  soundlevel_max = add_tool(new KT_Title(x1, y0 + step, "0.0"));
  add_tool(new KT_Title(x0, y0 + 2 * step, _("RMS soundlevel (dB):")));
  soundlevel_rms = add_tool(new KT_Title(x1, y0 + 2 * step, "0.0"));
  show_window(1);
  flush();
  return 0;
}

SoundLevelDuration::SoundLevelDuration(SoundLevelEffect* client, int x, int y)
    : KT_FSlider(x, y, 0, kt_xs(180), kt_ys(180), 0.0f, 10.0f, client->config.duration),
      client(client) {
  set_precision(0.1f);
}

int SoundLevelDuration::handle_event() {
  client->config.duration = get_value();
  client->send_configure_change();
  return 1;
}
