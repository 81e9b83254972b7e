#include "trackmix.h"

#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "samples.h"
#include "theme.h"

#include <cstring>

// -- configuration -------------------------------------------------------------------

TrackMixConfig::TrackMixConfig() : output(TOP), mode(ADD) {}

void TrackMixConfig::copy_from(TrackMixConfig& that) {
  output = that.output;
  mode = that.mode;
}

int TrackMixConfig::equivalent(TrackMixConfig& that) {
  return output == that.output && mode == that.mode;
}

// The settings are never blended: the earlier keyframe holds until the next.
void TrackMixConfig::interpolate(TrackMixConfig& prev, TrackMixConfig&, int64, int64, int64) {
  copy_from(prev);
}

const char* TrackMixConfig::output_to_text(int output) {
  switch (output) {
    case TOP: return _("Top");
    case BOTTOM: return _("Bottom");
  }
  return "";
}

const char* TrackMixConfig::mode_to_text(int mode) {
  switch (mode) {
    case ADD: return _("Add");
    case MULTIPLY: return _("Multiply");
  }
  return "";
}

// -- client --------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new TrackMix(server); }

TrackMix::TrackMix(PluginServer* server) : PluginAClient(server) {}
TrackMix::~TrackMix() {}

int TrackMix::is_realtime() { return 1; }
int TrackMix::is_multichannel() { return 1; }
const char* TrackMix::plugin_title() { return "Overlay"; }
PluginClientWindow* TrackMix::new_window() { return new TrackMixWindow(this); }

int TrackMix::load_configuration() { return load_interpolated_configuration(this, config); }

void TrackMix::update_gui() {
  if (!thread) return;
  if (!load_configuration() || !thread->window) return;
  auto* window = static_cast<TrackMixWindow*>(thread->window);
  window->lock_window("TrackMix::update_gui");
  window->output->set_text(TrackMixConfig::output_to_text(config.output));
  window->mode->set_text(TrackMixConfig::mode_to_text(config.mode));
  window->unlock_window();
}

void TrackMix::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("OVERLAY");
  output.tag.set_property("OUTPUT", config.output);
  output.tag.set_property("MODE", config.mode);
  output.append_tag();
  output.tag.set_title("/OVERLAY");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void TrackMix::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("OVERLAY")) continue;
    config.output = input.tag.get_property("OUTPUT", config.output);
    config.mode = input.tag.get_property("MODE", config.mode);
  }
}

int TrackMix::process_buffer(int64 size, Samples** buffers, int64 start_position, int sample_rate) {
  load_configuration();
  const int o = config.output == TrackMixConfig::BOTTOM ? get_total_buffers() - 1 : 0;
  if (o < 0) return 0;
  read_samples(buffers[o], o, sample_rate, start_position, size);
  double* d = buffers[o]->get_data();
  for (int i = 0; i < get_total_buffers(); i++) {
    if (i == o) continue;
    read_samples(buffers[i], i, sample_rate, start_position, size);
    const double* s = buffers[i]->get_data();
    if (config.mode == TrackMixConfig::ADD)
      for (int64 k = 0; k < size; k++) d[k] += s[k];
    else if (config.mode == TrackMixConfig::MULTIPLY)
      for (int64 k = 0; k < size; k++) d[k] *= s[k];
  }
  return 0;
}

// -- window --------------------------------------------------------------------------

TrackMixOutput::TrackMixOutput(TrackMix* plugin, int x, int y)
    : KT_PopupMenu(x, y, kt_xs(100), TrackMixConfig::output_to_text(plugin->config.output), 1, nullptr, -1),
      plugin(plugin) {}

int TrackMixOutput::create_objects() {
  add_item(new KT_MenuItem(TrackMixConfig::output_to_text(TrackMixConfig::TOP)));
  add_item(new KT_MenuItem(TrackMixConfig::output_to_text(TrackMixConfig::BOTTOM)));
  return 0;
}

int TrackMixOutput::handle_event() {
  const char* text = get_text();
  if (!strcmp(text, TrackMixConfig::output_to_text(TrackMixConfig::TOP)))
    plugin->config.output = TrackMixConfig::TOP;
  else if (!strcmp(text, TrackMixConfig::output_to_text(TrackMixConfig::BOTTOM)))
    plugin->config.output = TrackMixConfig::BOTTOM;
  plugin->send_configure_change();
  return 1;
}

TrackMixMode::TrackMixMode(TrackMix* plugin, int x, int y)
    : KT_PopupMenu(x, y, kt_xs(150), TrackMixConfig::mode_to_text(plugin->config.mode), 1, nullptr, -1),
      plugin(plugin) {}

int TrackMixMode::create_objects() {
  add_item(new KT_MenuItem(TrackMixConfig::mode_to_text(TrackMixConfig::ADD)));
  add_item(new KT_MenuItem(TrackMixConfig::mode_to_text(TrackMixConfig::MULTIPLY)));
  return 0;
}

int TrackMixMode::handle_event() {
  const char* text = get_text();
  if (!strcmp(text, TrackMixConfig::mode_to_text(TrackMixConfig::ADD)))
    plugin->config.mode = TrackMixConfig::ADD;
  else if (!strcmp(text, TrackMixConfig::mode_to_text(TrackMixConfig::MULTIPLY)))
    plugin->config.mode = TrackMixConfig::MULTIPLY;
  plugin->send_configure_change();
  return 1;
}

TrackMixWindow::TrackMixWindow(TrackMix* plugin)
    : PluginClientWindow(plugin, kt_xs(300), kt_ys(70), kt_xs(300), kt_ys(70), 0), plugin(plugin) {}

int TrackMixWindow::create_objects() {
  const int spacing = plugin->get_theme()->widget_border;
  const int x = kt_xs(10);
  int y = kt_ys(10);
  KT_Title* title = add_subwindow(new KT_Title(x, y, _("Output track:"), MEDIUMFONT, -1));
  output = add_subwindow(new TrackMixOutput(plugin, x + title->get_w() + spacing, y));
  output->create_objects();
  y += output->get_h() + spacing;
  title = add_subwindow(new KT_Title(x, y, _("Mode:"), MEDIUMFONT, -1));
  mode = add_subwindow(new TrackMixMode(plugin, x + title->get_w() + spacing, y));
  mode->create_objects();
  show_window(1);
  return 0;
}
