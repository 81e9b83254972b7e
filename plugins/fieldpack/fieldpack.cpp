/*
 * Packs pairs of consecutive source frames into single output frames. start_loop sets the position
 * to render_start; process_loop then reads two frames, one after the other, through one private
 * frame and has reduce_field fill one set of alternate output lines from each, until it returns
 * non-zero; stop_loop drops the progress bar. The field order sits in config, which the settings
 * file, the keyframe text and the dialog all write, and process_loop reads it afresh for each
 * output frame.
 */
#include "fieldpack.h"

#include "colormodels.h"
#include "dialog.h"
#include "filexml.h"
#include "hash.h"
#include "language.h"
#include "nrvconfig.h"
#include "progress.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#ifndef NRV_NO_FACTORY
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new FieldPackMain(server); }
#endif

FieldPackMain::FieldPackMain(PluginServer* server) : PluginVClient(server) {}

FieldPackMain::~FieldPackMain() {
  // Both belong to this object and may still be null when no loop has run, which delete accepts.
  delete progress;
  delete frame;
}

const char* FieldPackMain::plugin_title() { return "720 to 480"; }

// One output frame uses up two source frames, so a 50 fps source gives 25 fps.
double FieldPackMain::get_framerate() { return 0.5 * PluginVClient::get_framerate(); }

// -- settings ------------------------------------------------------------------------------------

int FieldPackMain::load_defaults() {
  delete defaults;
  // Without NRV_CONFIG the settings stay in memory and nothing is written.
  defaults = new KT_Hash(nrv_config_path("fieldpack.rc").c_str());
  defaults->load();
  // The current value is the fallback, so a key missing from the file leaves the setting as it
  // was.
  config.first_field = defaults->get("FIRST_FIELD", config.first_field);
  config.direction = defaults->get("DIRECTION", config.direction);
  return 0;
}

int FieldPackMain::save_defaults() {
  if (!defaults) defaults = new KT_Hash(nrv_config_path("fieldpack.rc").c_str());
  defaults->update("FIRST_FIELD", config.first_field);
  defaults->update("DIRECTION", config.direction);
  defaults->save();
  return 0;
}

int FieldPackMain::get_parameters() {
  KT_DisplayInfo info("", 1);
  FieldPackWindow window(this, info.get_abs_cursor_x(), info.get_abs_cursor_y());
  window.create_objects();
  return window.run_window();
}

void FieldPackMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("FIELDPACK");
  output.tag.set_property("FIRST_FIELD", config.first_field);
  output.tag.set_property("DIRECTION", config.direction);
  output.append_tag();
  output.tag.set_title("/FIELDPACK");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void FieldPackMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  // The scan goes on to the last tag, so a later FIELDPACK tag overrides an earlier one; an absent
  // property keeps the present value.
  while (!input.read_tag())
    if (input.tag.title_is("FIELDPACK")) {
      config.first_field = input.tag.get_property("FIRST_FIELD", config.first_field);
      config.direction = input.tag.get_property("DIRECTION", config.direction);
    }
}

// -- the loop ------------------------------------------------------------------------------------

int FieldPackMain::start_loop() {
  if (interactive) {
    char title[256];
    snprintf(title, sizeof(title), "%s...", plugin_title());
    // Drops a bar left by a loop that was not stopped. The new one is measured in source frames,
    // the unit process_loop reports in.
    delete progress;
    progress = start_progress(title, render_end - render_start);
  }
  current_position = render_start;
  return 0;
}

int FieldPackMain::stop_loop() {
  if (interactive && progress) {
    progress->stop_progress();
    delete progress;
    progress = nullptr;
  }
  return 0;
}

void FieldPackMain::reduce_field(VFrame* output, VFrame* input, int s) {
  const int out_h = output->get_h(), in_h = input->get_h();
  const int width = std::min(output->get_w(), input->get_w());
  if (in_h <= 0 || width <= 0 || output->get_color_model() != input->get_color_model()) return;
  auto line = [in_h](long i) { return (int)std::min<long>(i, in_h - 1); };
  cmodel_dispatch(input->get_color_model(), [&](auto m) {
    using M = decltype(m);
    using T = typename M::type;
    const int n = width * M::components;
    for (int k = 0; k < 240 && s + 2 * k < out_h; k++) {
      T* out = (T*)output->get_row(s + 2 * k);
      const long base = 2L * s + 3L * k;
      const T* a = (const T*)input->get_row(line(base));
      const T* b = (const T*)input->get_row(line(base + 1));
      const T* c = (const T*)input->get_row(line(base + 2));
      if constexpr (M::is_float) {
        for (int i = 0; i < n; i++) out[i] = ((a[i] + b[i]) + c[i]) / 3.0f;
      } else {
        // The sum is made in int, so narrow samples cannot wrap, and the division truncates: 10 +
        // 10 + 11 = 31 gives 10.
        for (int i = 0; i < n; i++) out[i] = (T)(((int)a[i] + b[i] + c[i]) / 3);
      }
    }
  });
}

int FieldPackMain::process_loop(VFrame* output) {
  if (!frame || frame->get_color_model() != output->get_color_model()) {
    delete frame;
    frame = new VFrame(output->get_w(), output->get_h(), output->get_color_model());
  }
  // Reduced to 0 or 1 so that 1 - s1 below is the other field whatever number was stored.
  const int s1 = config.first_field ? 1 : 0;
  // Every direction packs: no other conversion is defined, and the
  // position must move on for the render to end.
  // The position stops at the end of the int64 range rather than wrap.
  read_frame(frame, current_position);
  // Must come before the second read, which overwrites the same private frame.
  reduce_field(output, frame, s1);
  if (current_position < INT64_MAX) current_position++;
  read_frame(frame, current_position);
  reduce_field(output, frame, 1 - s1);
  if (current_position < INT64_MAX) current_position++;

  int result = 0;
  if (interactive && progress) result = progress->update(current_position - render_start);
  // The end of the range outranks the bar's answer. For the range 3 to 8 the position goes 5, 7,
  // 9, so the third call ends the loop.
  if (current_position >= render_end || current_position == INT64_MAX) return 1;
  return result;
}

// -- dialog --------------------------------------------------------------------------------------

FieldPackWindow::FieldPackWindow(FieldPackMain* plugin, int x, int y)
    : KT_Window(plugin ? plugin->gui_string.c_str() : "", x, y, kt_xs(230), kt_ys(150), kt_xs(230), kt_ys(150), 0,
                0, 1),
      plugin(plugin) {
  set_context_help(plugin ? plugin->plugin_title() : "Rendered Video Effects");
}

int FieldPackWindow::create_objects() {
  lock_window("FieldPackWindow::create_objects");
  const int x = kt_xs(10);
  int y = kt_ys(10);
  odd_first = add_tool(new FieldPackOrder(plugin, this, 1, x, y, _("Odd field first")));
  y += kt_ys(25);
  even_first = add_tool(new FieldPackOrder(plugin, this, 0, x, y, _("Even field first")));
  add_subwindow(new KT_OKButton(this));
  add_subwindow(new KT_CancelButton(this));
  show_window(1);
  flush();
  unlock_window();
  return 0;
}

// Ends the dialog with 0, with which the render goes ahead; Cancel ends it with 1.
int FieldPackWindow::close_event() {
  set_done(0);
  return 1;
}

FieldPackOrder::FieldPackOrder(FieldPackMain* plugin, FieldPackWindow* gui, int output, int x, int y,
                               const char* text)
    : KT_Radial(x, y, plugin->config.first_field == output, text), plugin(plugin), gui(gui), output(output) {}

// The choice goes into the plugin's config at once, not on OK. Both buttons are then set from
// config, so turning one on turns the other off.
int FieldPackOrder::handle_event() {
  plugin->config.first_field = output;
  gui->odd_first->update(plugin->config.first_field == 1);
  gui->even_first->update(plugin->config.first_field == 0);
  return 1;
}
