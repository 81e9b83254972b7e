/*
 * Scales audio samples by a level in decibels. For a block of samples, process_realtime loads the
 * level, converts it to a linear factor and multiplies. The window's text box, slider and reset
 * button all work on the same config.level: a handler stores the new level, brings the controls up
 * to date and then sends the change. Keyframe text carries the level in a GAIN tag.
 */
#include "gain.h"

#include "db.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "samples.h"
#include "theme.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// -- configuration -------------------------------------------------------------------

GainConfig::GainConfig() { reset(); }

// 0 dB is a factor of 1, so a fresh or reset plugin leaves the samples as they are.
void GainConfig::reset() { level = 0.0; }

void GainConfig::copy_from(GainConfig& that) { level = that.level; }

// Levels less than 0.001 dB apart count as equal: 1.0 and 1.0005 are the same setting.
int GainConfig::equivalent(GainConfig& that) { return std::fabs(level - that.level) < 0.001; }

void GainConfig::interpolate(GainConfig& prev, GainConfig& next, int64 prev_frame,
                             int64 next_frame, int64 current_frame) {
  const KeyframeWeights weights = keyframe_weights(prev_frame, next_frame, current_frame);
  const double prev_scale = weights.prev, next_scale = weights.next;
  // The blend is done in decibels, not on the linear factor: equal weights of -20 dB and 0 dB give
  // -10 dB, a factor of about 0.32, where averaging the factors would give 0.55.
  level = prev.level * prev_scale + next.level * next_scale;
}

// -- client --------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new GainMain(server); }

GainMain::GainMain(PluginServer* server) : PluginAClient(server) {}
GainMain::~GainMain() {}

int GainMain::is_realtime() { return 1; }
const char* GainMain::plugin_title() { return "Gain"; }
PluginClientWindow* GainMain::new_window() { return new GainWindow(this); }

int GainMain::load_configuration() { return load_interpolated_configuration(this, config); }

void GainMain::update_gui() {
  if (!thread) return;
  // The config is refreshed even while there is no window yet. The result is ignored, so an open
  // window is redrawn whether or not the level changed.
  load_configuration();
  if (!thread->window) return;
  GainWindow* window = static_cast<GainWindow*>(thread->window);
  window->lock_window("GainMain::update_gui");
  window->update();
  window->unlock_window();
}

void GainMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("GAIN");
  output.tag.set_property("LEVEL", config.level);
  output.append_tag();
  output.tag.set_title("/GAIN");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

// A keyframe that starts with another tag, or a GAIN tag without LEVEL, leaves the current level
// in place.
void GainMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  // Only the first tag counts.
  if (!input.read_tag() && input.tag.title_is("GAIN"))
    config.level = input.tag.get_property("LEVEL", config.level);
}

int GainMain::process_realtime(int64 size, Samples* input_ptr, Samples* output_ptr) {
  // Loaded once per call, so the whole block gets one factor and a level moving between keyframes
  // changes in steps from block to block. 20 dB multiplies by 10, -20 dB by 0.1.
  load_configuration();
  // Held to the slider's -96..40 dB: keyframe text may carry any level.
  const double gain = DB::fromdb(std::clamp((float)config.level, -96.0f, 40.0f));
  const double* in = input_ptr->get_data();
  double* out = output_ptr->get_data();
  // An output sample depends on the input sample at the same index alone, so both pointers may
  // refer to one buffer.
  for (int64 i = 0; i < size; i++) out[i] = in[i] * gain;
  return 0;
}

// -- window ----------------------------------------------------------------------------

GainWindow::GainWindow(GainMain* client)
    : PluginClientWindow(client, kt_xs(420), kt_ys(60), kt_xs(420), kt_ys(60), 0), client(client) {}

GainWindow::~GainWindow() {}

int GainWindow::create_objects() {
  const int y = 2 * kt_ys(10);
  add_tool(new KT_Title(kt_xs(10), y, _("Level:")));
  level_text = new GainLevelText(this, client, kt_xs(10) + kt_xs(80), y);
  level_text->create_objects();
  level_text->set_increment(0.1f);
  const int slider_w = kt_xs(200);
  level_slider = add_subwindow(new GainLevelSlider(this, client, kt_xs(180), y, slider_w));
  // Placed by the slider's actual width, so the slider has to be created first.
  level_clr = add_subwindow(
      new GainLevelClr(this, client, kt_xs(180) + level_slider->get_w() + kt_xs(10), y));
  show_window(1);
  flush();
  return 0;
}

// Uses both controls without a check, so create_objects must have run.
void GainWindow::update() {
  level_text->update((float)client->config.level);
  level_slider->update((float)client->config.level);
}

GainLevelText::GainLevelText(GainWindow* window, GainMain* client, int x, int y)
    : KT_TumbleTextBox(window, (float)client->config.level, -96.0f, 40.0f, x, y, kt_xs(60), 2),
      window(window),
      client(client) {}

int GainLevelText::handle_event() {
  // Text that does not start with a number parses as 0, which means 0 dB.
  float level = (float)strtod(get_text(), nullptr);
  if (!(level >= -96.0f)) level = -96.0f;  // NaN as well
  if (level > 40.0f) level = 40.0f;
  client->config.level = level;
  // Writes the clamped level back to the text box as well as the slider: after typing 55 the box
  // shows 40.
  window->update();
  client->send_configure_change();
  return 1;
}

GainLevelSlider::GainLevelSlider(GainWindow* window, GainMain* client, int x, int y, int w)
    : KT_FSlider(x, y, 0, w, kt_ys(200), -96.0f, 40.0f, (float)client->config.level),
      window(window),
      client(client) {
  // The text box beside it already shows the number.
  enable_show_value(0);
}

int GainLevelSlider::handle_event() {
  client->config.level = get_value();
  // The slider already stands at the new value, so the text box is the one control to refresh.
  window->level_text->update((float)client->config.level);
  client->send_configure_change();
  return 1;
}

GainLevelClr::GainLevelClr(GainWindow* window, GainMain* client, int x, int y)
    : KT_Button(x, y, client->get_theme()->get_image_set("reset_button", 1)),
      window(window),
      client(client) {}

int GainLevelClr::handle_event() {
  client->config.reset();
  // Neither the text box nor the slider knows of the reset until it is told.
  window->update();
  client->send_configure_change();
  return 1;
}
