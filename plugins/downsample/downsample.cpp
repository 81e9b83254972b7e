/*
 * Connects a block-based downsampling engine to the host, with sliders and check boxes for the
 * block size, the offset and the channels. process_buffer loads the settings for the current
 * position, reads the source into the frame and has the engine work on it in place, with the grid
 * limited by downsample_grid. One config object is shared throughout: the controls write into it
 * and report the change, save_data and read_data carry it through keyframe text, and update_gui
 * copies it back to the controls.
 */
#include "downsample.h"

#include "downsampleengine.h"
#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "language.h"
#include "saturate.h"
#include "vframe.h"

#include <algorithm>
#include <cstdint>

// -- configuration ------------------------------------------------------------

DownSampleConfig::DownSampleConfig()
    : horizontal_x(0), vertical_y(0), horizontal(2), vertical(2), r(1), g(1), b(1), a(1) {}

// A new setting has to be added here and also in copy_from, interpolate, save_data, read_data and
// update_gui, or it will be lost on one of those ways.
int DownSampleConfig::equivalent(DownSampleConfig& that) {
  return horizontal_x == that.horizontal_x && vertical_y == that.vertical_y &&
         horizontal == that.horizontal && vertical == that.vertical && r == that.r &&
         g == that.g && b == that.b && a == that.a;
}

void DownSampleConfig::copy_from(DownSampleConfig& that) {
  horizontal_x = that.horizontal_x;
  vertical_y = that.vertical_y;
  horizontal = that.horizontal;
  vertical = that.vertical;
  r = that.r;
  g = that.g;
  b = that.b;
  a = that.a;
}

void DownSampleConfig::interpolate(DownSampleConfig& prev, DownSampleConfig& next,
                                   int64 prev_position, int64 next_position,
                                   int64 current_position) {
  const KeyframeWeights weight = keyframe_weights(prev_position, next_position, current_position);
  // Sizes and offsets are whole numbers, so the fraction is dropped: equal weights on 2 and 5 give
  // 3.5, which becomes 3.
  auto mix = [&](int p, int n) { return truncate_to_int(p * weight.prev + n * weight.next); };
  horizontal_x = mix(prev.horizontal_x, next.horizontal_x);
  vertical_y = mix(prev.vertical_y, next.vertical_y);
  horizontal = mix(prev.horizontal, next.horizontal);
  vertical = mix(prev.vertical, next.vertical);
  // The channel switches have no value in between, so they hold the previous keyframe's state
  // until the next one.
  r = prev.r;
  g = prev.g;
  b = prev.b;
  a = prev.a;
}

namespace {

// One axis of the grid: the size at least 1, the offset within what the
// engine's int arithmetic and bands cover.
void grid_axis(int size_in, int offset_in, int frame, int* size, int* offset) {
  // A size of at least 1 keeps the remainder below from dividing by zero. The 64-bit type lets
  // frame + size be added without overflow.
  const int64_t s = std::max(1, size_in);
  int64_t o = offset_in;
  // C++ gives a negative remainder for a negative offset, hence the second step. For size 10 and
  // offset -3: -3, then 7, then 7, the same grid with an offset in 0 to 9.
  if (o < 0) o = ((o % s) + s) % s;
  // A larger offset is cut to one block past the frame's end: 730 for width 720 and size 10.
  const int64_t top = (int64_t)std::max(frame, 0) + s;
  if (o > top) o = top;
  *size = (int)s;
  *offset = (int)o;
}

}  // namespace

// The limits apply to the returned copy only; config keeps the values as they were entered or
// interpolated.
DownSampleGrid downsample_grid(const DownSampleConfig& config, int w, int h) {
  DownSampleGrid grid;
  grid_axis(config.horizontal, config.horizontal_x, w, &grid.horizontal, &grid.horizontal_x);
  grid_axis(config.vertical, config.vertical_y, h, &grid.vertical, &grid.vertical_y);
  return grid;
}

// -- client -------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new DownSampleMain(server);
}

// The engine is made with the first frame, so a plug-in that never processes one has only a null
// to delete.
DownSampleMain::DownSampleMain(PluginServer* server)
    : PluginVClient(server), input(nullptr), engine(nullptr) {}

DownSampleMain::~DownSampleMain() { delete engine; }

int DownSampleMain::is_realtime() { return 1; }

const char* DownSampleMain::plugin_title() { return "Downsample"; }

PluginClientWindow* DownSampleMain::new_window() { return new DownSampleWindow(this); }

int DownSampleMain::load_configuration() { return load_interpolated_configuration(this, config); }

void DownSampleMain::update_gui() {
  // Without an open window there is nothing to update.
  if (!thread || !thread->window) return;
  load_configuration();
  DownSampleWindow* window = static_cast<DownSampleWindow*>(thread->window);
  // The controls are changed between lock_window and unlock_window; an update for a new control
  // belongs inside the pair.
  window->lock_window();
  window->h->update((int64)config.horizontal);
  window->v->update((int64)config.vertical);
  window->h_x->update((int64)config.horizontal_x);
  window->v_y->update((int64)config.vertical_y);
  window->r->update(config.r, 1);
  window->g->update(config.g, 1);
  window->b->update(config.b, 1);
  window->a->update(config.a, 1);
  window->unlock_window();
}

void DownSampleMain::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  // The text goes into the keyframe's own buffer, so there is no copy step at the end, only the
  // terminating call.
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("DOWNSAMPLE");
  // The property names must match those in read_data, or a saved value won't be found again.
  output.tag.set_property("HORIZONTAL", config.horizontal);
  output.tag.set_property("VERTICAL", config.vertical);
  output.tag.set_property("HORIZONTAL_X", config.horizontal_x);
  output.tag.set_property("VERTICAL_Y", config.vertical_y);
  output.tag.set_property("R", config.r);
  output.tag.set_property("G", config.g);
  output.tag.set_property("B", config.b);
  output.tag.set_property("A", config.a);
  output.append_tag();
  output.tag.set_title("/DOWNSAMPLE");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void DownSampleMain::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  // read_tag returns non-zero when there are no more tags, which ends the loop.
  while (!input.read_tag()) {
    if (!input.tag.title_is("DOWNSAMPLE")) continue;
    // The current value is passed as the default, so a property missing from the keyframe leaves
    // the setting as it is.
    config.horizontal = input.tag.get_property("HORIZONTAL", config.horizontal);
    config.vertical = input.tag.get_property("VERTICAL", config.vertical);
    config.horizontal_x = input.tag.get_property("HORIZONTAL_X", config.horizontal_x);
    config.vertical_y = input.tag.get_property("VERTICAL_Y", config.vertical_y);
    config.r = input.tag.get_property("R", config.r);
    config.g = input.tag.get_property("G", config.g);
    config.b = input.tag.get_property("B", config.b);
    config.a = input.tag.get_property("A", config.a);
  }
}

int DownSampleMain::process_buffer(VFrame* frame, int64 start_position, double frame_rate) {
  load_configuration();
  input = frame;
  // Reads straight into the frame that is also the result, so this must come before the engine
  // runs.
  read_frame(frame, 0, start_position, frame_rate, 0);
  // Made once and kept for later frames, with one client and one package more than the project's
  // processor count.
  if (!engine) engine = new DownSampleServer(get_project_smp() + 1, get_project_smp() + 1);
  const DownSampleGrid grid = downsample_grid(config, frame->get_w(), frame->get_h());
  // The engine takes vertical before horizontal, for both the sizes and the offsets. All four are
  // ints, so a swap would compile without a word.
  engine->process_frame(frame, frame, config.r, config.g, config.b, config.a, grid.vertical,
                        grid.horizontal, grid.vertical_y, grid.horizontal_x);
  return 0;
}

int DownSampleMain::handle_opengl() { return 0; }

// -- window -------------------------------------------------------------------

DownSampleSize::DownSampleSize(DownSampleMain* plugin, int x, int y, int* output, int min, int max)
    : KT_ISlider(x, y, 0, kt_xs(200), kt_xs(200), min, max, *output), plugin(plugin),
      output(output) {}

int DownSampleSize::handle_event() {
  *output = (int)get_value();
  // The new value is already in config through the output pointer, so the change that is reported
  // includes it.
  plugin->send_configure_change();
  return 1;
}

DownSampleToggle::DownSampleToggle(DownSampleMain* plugin, int x, int y, int* output,
                                   const char* text)
    : KT_CheckBox(x, y, *output, text), plugin(plugin), output(output) {}

// Stores exactly 0 or 1, whatever non-zero value the check box returns.
int DownSampleToggle::handle_event() {
  *output = get_value() ? 1 : 0;
  plugin->send_configure_change();
  return 1;
}

DownSampleWindow::DownSampleWindow(DownSampleMain* plugin)
    : PluginClientWindow(plugin, kt_xs(230), kt_ys(380), kt_xs(230), kt_ys(380), 0),
      plugin(plugin) {}

int DownSampleWindow::create_objects() {
  // The controls keep pointers to the fields of this object, so it must outlive the window and be
  // changed in place, not replaced.
  DownSampleConfig& config = plugin->config;
  const int x = kt_xs(10), step = kt_ys(30);
  int y = kt_ys(10);
  add_subwindow(new KT_Title(x, y, _("Horizontal"), MEDIUMFONT, -1));
  y += step;
  // Sizes start at 1 and offsets at 0. Keyframes aren't bound by these slider ranges, which is why
  // processing goes through downsample_grid.
  h = add_subwindow(new DownSampleSize(plugin, x, y, &config.horizontal, 1, 100));
  y += step;
  add_subwindow(new KT_Title(x, y, _("Horizontal offset"), MEDIUMFONT, -1));
  y += step;
  h_x = add_subwindow(new DownSampleSize(plugin, x, y, &config.horizontal_x, 0, 100));
  y += step;
  add_subwindow(new KT_Title(x, y, _("Vertical"), MEDIUMFONT, -1));
  y += step;
  v = add_subwindow(new DownSampleSize(plugin, x, y, &config.vertical, 1, 100));
  y += step;
  add_subwindow(new KT_Title(x, y, _("Vertical offset"), MEDIUMFONT, -1));
  y += step;
  v_y = add_subwindow(new DownSampleSize(plugin, x, y, &config.vertical_y, 0, 100));
  y += step;
  r = add_subwindow(new DownSampleToggle(plugin, x, y, &config.r, _("Red")));
  y += step;
  g = add_subwindow(new DownSampleToggle(plugin, x, y, &config.g, _("Green")));
  y += step;
  b = add_subwindow(new DownSampleToggle(plugin, x, y, &config.b, _("Blue")));
  y += step;
  a = add_subwindow(new DownSampleToggle(plugin, x, y, &config.a, _("Alpha")));
  // Called last, when all the controls have been added.
  show_window(1);
  return 0;
}
