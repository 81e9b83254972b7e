/*
 * Scales the selected audio so that its highest peak reaches a chosen level in decibels, in two
 * passes over the selection. start_loop() must come first, as it sets the position and allocates
 * the peak and gain arrays. The first process_loop() call scans the selection, derives a gain for
 * each track and delivers no samples; later calls read the same range again and return it scaled,
 * a fragment at a time, until 1 signals the end. The dialog edits the level and the track mode
 * through pointers to the plug-in's own members.
 */
#include "normalize.h"

#include "db.h"
#include "dialog.h"
#include "language.h"
#include "nrvconfig.h"
#include "progress.h"
#include "samples.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new NormalizeMain(server);
}

NormalizeMain::NormalizeMain(PluginServer* server)
    : PluginAClient(server),
      db_over(0.0f),
      separate_tracks(1),
      defaults(nullptr),
      progress(nullptr),
      writing(0),
      current_position(0),
      peak(nullptr),
      scale(nullptr),
      tracks(0) {}

// stop_loop() sets these pointers to null, so deleting them again is harmless; after a run that
// did not reach it, they are freed here.
NormalizeMain::~NormalizeMain() {
  delete defaults;
  delete progress;
  delete[] peak;
  delete[] scale;
}

int NormalizeMain::is_realtime() { return 0; }
int NormalizeMain::is_multichannel() { return 1; }
const char* NormalizeMain::plugin_title() { return "Normalize"; }

// -- settings --------------------------------------------------------------------------

int NormalizeMain::load_defaults() {
  delete defaults;
  // Without NRV_CONFIG the settings stay in memory; a file that is missing
  // or cannot be read leaves the defaults.
  defaults = new KT_Hash(nrv_config_path("normalize.rc").c_str());
  defaults->load();
  db_over = (float)defaults->get("DBOVER", (double)db_over);
  // save_defaults() uses the same key spelling. Changing it in one place would lose the stored
  // setting.
  separate_tracks = defaults->get("SEPERATE_TRACKS", separate_tracks);
  return 0;
}

int NormalizeMain::save_defaults() {
  if (!defaults) defaults = new KT_Hash(nrv_config_path("normalize.rc").c_str());
  char text[64];
  // Nine significant digits are enough to read the same float back.
  snprintf(text, sizeof(text), "%.9g", db_over);
  defaults->update("DBOVER", text);
  defaults->update("SEPERATE_TRACKS", separate_tracks);
  defaults->save();
  return 0;
}

int NormalizeMain::get_parameters() {
  KT_DisplayInfo info("", 1);
  NormalizeWindow window(info.get_abs_cursor_x(), info.get_abs_cursor_y());
  window.create_objects(&db_over, &separate_tracks);
  return window.run_window();
}

double NormalizeMain::target_level() const {
  // True just for NaN, which would pass through min and max unchanged and spoil the gains.
  if (db_over != db_over) return 0.0;
  return std::min(std::max((double)db_over, min_level), max_level);
}

// -- the loop -----------------------------------------------------------------------------

int NormalizeMain::start_loop() {
  const int64 start = get_source_start(), end = start + get_total_len();
  char title[256];
  snprintf(title, sizeof(title), "%s...", plugin_title());
  delete progress;
  // The length is doubled because the scan and the writing each cover the selection once.
  progress = start_progress(title, (end - start) * 2);
  writing = 0;
  current_position = start;
  tracks = std::max(1, get_total_buffers());
  delete[] peak;
  delete[] scale;
  // The parentheses zero the array; the scan raises the peaks from 0.
  peak = new double[tracks]();
  scale = new double[tracks]();
  return 0;
}

int NormalizeMain::stop_loop() {
  if (progress) {
    progress->stop_progress();
    delete progress;
    progress = nullptr;
  }
  delete[] peak;
  delete[] scale;
  peak = scale = nullptr;
  return 0;
}

int NormalizeMain::process_loop(Samples** buffers, int64& write_length) {
  const int64 start = get_source_start(), end = start + get_total_len();
  // At least 1, or the scan would never advance.
  const int64 fragment = std::max<int64>(1, get_buffer_size());
  int result = 0;

  if (!writing) {
    // Scan the whole selection for the peaks.
    while (current_position < end) {
      const int64 n = std::min(fragment, end - current_position);
      for (int t = 0; t < tracks; t++) {
        read_samples(buffers[t], t, current_position, n);
        const double* d = buffers[t]->get_data();
        for (int64 i = 0; i < n; i++) {
          const double m = std::fabs(d[i]);
          // A NaN sample fails this comparison and does not become the peak.
          if (m > peak[t]) peak[t] = m;
        }
      }
      result = progress->update(current_position - start);
      current_position += n;
      if (result) break;
    }

    double max = 0.0;
    for (int t = 0; t < tracks; t++) max = std::max(max, peak[t]);
    // One shared peak keeps the balance between tracks. With peaks 0.5 and 0.25 and a target of
    // 1.0, both get gain 2 and end at 1.0 and 0.5; treated separately they get 2 and 4.
    if (!separate_tracks)
      for (int t = 0; t < tracks; t++) peak[t] = max;
    const double target = DB::fromdb(target_level());
    // A silent track has no gain that reaches the target: it is left as it is.
    for (int t = 0; t < tracks; t++) scale[t] = peak[t] > 0 ? target / peak[t] : 1.0;

    char title[256];
    snprintf(title, sizeof(title), "%s %.0f%%...", plugin_title(),
             (max > 0 ? target / max : 1.0) * 100);
    progress->update_title(title);
    writing = 1;
    current_position = start;
    // The scan writes nothing: the buffers hold the last fragment read.
    write_length = 0;
    return result;
  }

  // An empty selection gives 0 samples here, and the end check below then finishes the loop.
  const int64 n = std::max<int64>(0, std::min(fragment, end - current_position));
  for (int t = 0; t < tracks; t++) {
    read_samples(buffers[t], t, current_position, n);
    double* d = buffers[t]->get_data();
    // With a target of 1.0, a peak of 1e-310 would need a gain of 1e310, beyond the range of a
    // double.
    if (std::isfinite(scale[t])) {
      for (int64 i = 0; i < n; i++) d[i] *= scale[t];
    } else {
      // A peak so small that its gain overflows: each sample is divided by
      // it first.
      const double target = DB::fromdb(target_level());
      for (int64 i = 0; i < n; i++) d[i] = d[i] / peak[t] * target;
    }
  }
  current_position += n;
  write_length = n;
  // Writing fills the second half of the progress bar, so the scan's length is added.
  result = progress->update((end - start) + (current_position - start));
  if (current_position >= end) return 1;
  return result;
}

// -- dialog ---------------------------------------------------------------------------------

NormalizeWindow::NormalizeWindow(int x, int y)
    : KT_Window(_("Norvalesk: Normalize"), x - kt_xs(160), y - kt_ys(75), kt_xs(320), kt_ys(150),
                kt_xs(320), kt_ys(150), 0, 0, 1, -1),
      help_keyword("Rendered Audio Effects") {}

NormalizeWindow::~NormalizeWindow() {}

void NormalizeWindow::create_objects(float* db_over, int* separate_tracks) {
  lock_window("NormalizeWindow::create_objects");
  int x = kt_xs(10), y = kt_ys(10);
  add_subwindow(new KT_Title(x, y, _("Enter the DB to overload by:")));
  y += kt_ys(20);
  overload = add_subwindow(new NormalizeWindowOverload(x, y, db_over));
  y += kt_ys(30);
  separate = add_subwindow(new NormalizeWindowSeparate(x, y, separate_tracks));
  add_subwindow(new KT_OKButton(this));
  add_subwindow(new KT_CancelButton(this));
  show_window(1);
  unlock_window();
}

int NormalizeWindow::close_event() {
  set_done(1);
  return 1;
}

// The pointer is borrowed: it must stay valid as long as the window.
NormalizeWindowOverload::NormalizeWindowOverload(int x, int y, float* db_over)
    : KT_TextBox(x, y, kt_xs(200), 1, *db_over, 1, MEDIUMFONT, 4), db_over(db_over) {}

// Text without a number gives 0 from strtod. The level is stored as typed; target_level() limits
// it when it is used.
int NormalizeWindowOverload::handle_event() {
  *db_over = (float)strtod(get_text(), nullptr);
  return 1;
}

NormalizeWindowSeparate::NormalizeWindowSeparate(int x, int y, int* separate_tracks)
    : KT_CheckBox(x, y, *separate_tracks, _("Treat tracks independantly")),
      separate_tracks(separate_tracks) {}

int NormalizeWindowSeparate::handle_event() {
  *separate_tracks = get_value();
  return 1;
}
