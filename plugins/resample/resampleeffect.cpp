/*
 * Renders a selection at a new length by running it through the host's sample-rate converter.
 * load_defaults and the dialog set the scale; start_loop then prepares the progress bar and the
 * converter, process_loop writes one buffer per call until the predicted length is reached, and
 * stop_loop takes the bar down. The converter fetches its own input through
 * ResampleResample::read_samples, so process_loop handles output positions alone. total_written
 * links the calls: it is the next output position and also the measure of progress.
 */
#include "resampleeffect.h"

#include "dialog.h"
#include "language.h"
#include "nrvconfig.h"
#include "progress.h"
#include "samples.h"
#include "saturate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new ResampleEffect(server); }

ResampleEffect::ResampleEffect(PluginServer* server)
    : PluginAClient(server),
      scale(1),
      defaults(nullptr),
      progress(nullptr),
      total_written(0),
      resample(nullptr) {}

ResampleEffect::~ResampleEffect() {
  delete defaults;
  delete progress;
  delete resample;
}

const char* ResampleEffect::plugin_title() { return "Resample"; }

// NaN fails both comparisons and so counts as unusable without a test of its own.
int ResampleEffect::usable_scale(double s) { return s >= min_scale && s <= max_scale; }

int ResampleEffect::load_defaults() {
  delete defaults;
  defaults = new KT_Hash(nrv_config_path("resample.rc").c_str());
  defaults->load();
  // The current scale is the fallback, so a file without the entry leaves it as it is.
  scale = defaults->get("SCALE", scale);
  // A file may hold anything: a scale the effect cannot take counts as 1.
  if (!usable_scale(scale)) scale = 1;
  return 0;
}

int ResampleEffect::save_defaults() {
  // Saving may come before any load, in which case the settings object does not exist yet.
  if (!defaults) defaults = new KT_Hash(nrv_config_path("resample.rc").c_str());
  defaults->update("SCALE", scale);
  defaults->save();
  return 0;
}

int ResampleEffect::get_parameters() {
  KT_DisplayInfo info("", 1);
  ResampleWindow window(this, info.get_abs_cursor_x(), info.get_abs_cursor_y());
  window.create_objects();
  return window.run_window();
}

int ResampleEffect::start_loop() {
  // The scale is a public field and may have been set without a check. It is a divisor here and in
  // process_loop, so it is checked once more before use.
  if (!usable_scale(scale)) scale = 1;
  char title[256];
  snprintf(title, sizeof(title), "%s...", plugin_title());
  delete progress;
  progress = start_progress(title, truncate_to_int64((double)get_total_len() / scale));
  total_written = 0;
  delete resample;
  resample = new ResampleResample(this);
  return 0;
}

int ResampleEffect::stop_loop() {
  // The null check makes a second stop, or a stop without a start, harmless.
  if (progress) {
    progress->stop_progress();
    delete progress;
    progress = nullptr;
  }
  return 0;
}

int ResampleEffect::process_loop(Samples* buffer, int64& write_length) {
  const int64 count = std::max<int64>(1, get_buffer_size());
  // The converter takes whole-number rates, so the ratio is expressed as 1000000 to 1000000 /
  // scale; a scale of 2 gives 1000000 to 500000. The limits of usable_scale keep the second rate
  // between 1000 and about 1000000000, so it is not zero and fits an int.
  if (resample)
    resample->resample(buffer, count, 1000000, truncate_to_int(1000000 / scale), total_written, 0);
  // Adding 0.5 before truncating rounds to the nearest sample: 100001 samples at scale 2 give
  // 50000.5 + 0.5 = 50001.
  const int64 predicted = truncate_to_int64((double)get_total_len() / scale + 0.5);
  int done = 0;
  write_length = count;
  if (total_written + count >= predicted) {
    // The last buffer is cut to what is still owed, and to nothing if the total is already
    // reached.
    write_length = std::max<int64>(0, predicted - total_written);
    done = 1;
  }
  total_written += write_length;
  // A cancelled bar ends the loop as well, but the buffer just made still counts as written.
  if (progress) done |= progress->update(total_written);
  return done;
}

ResampleResample::ResampleResample(ResampleEffect* plugin) : plugin(plugin) {}

int ResampleResample::read_samples(Samples* buffer, int64 start, int64 count, int) {
  // The converter counts from the start of the selection; the source start turns that into a
  // position in the input.
  return plugin->read_samples(buffer, 0, plugin->get_source_start() + start, count);
}

// -- the dialog ----------------------------------------------------------------------------------

ResampleWindow::ResampleWindow(ResampleEffect* plugin, int x, int y)
    : KT_Window(_("Norvalesk: Resample"), x - kt_xs(160), y - kt_ys(75), kt_xs(320), kt_ys(150),
                kt_xs(320), kt_ys(150), 0, 0, 1, -1, nullptr, 1),
      plugin(plugin) {
  set_context_help(plugin->plugin_title());
}

int ResampleWindow::create_objects() {
  lock_window("ResampleWindow::create_objects");
  const int x = kt_xs(10), y = kt_ys(10);
  add_subwindow(new KT_Title(x, y, _("Scale factor:")));
  fraction = add_subwindow(new ResampleFraction(plugin, x, y + kt_ys(20)));
  add_subwindow(new KT_OKButton(this));
  add_subwindow(new KT_CancelButton(this));
  show_window(1);
  unlock_window();
  return 0;
}

int ResampleWindow::close_event() {
  set_done(1);
  return 1;
}

ResampleFraction::ResampleFraction(ResampleEffect* plugin, int x, int y)
    : KT_TextBox(x, y, kt_xs(100), 1, (float)plugin->scale, 1, MEDIUMFONT, 6), plugin(plugin) {}

int ResampleFraction::handle_event() {
  // strtod returns 0 for text without a number, and 0 is below min_scale, so such text is rejected
  // along with values out of range.
  const double typed = strtod(get_text(), nullptr);
  if (ResampleEffect::usable_scale(typed)) plugin->scale = typed;
  return 1;
}
