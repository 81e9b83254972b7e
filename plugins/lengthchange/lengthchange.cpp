/*
 * Renders a selection at a new length with its pitch kept. start_loop builds one of two chains,
 * chosen by use_fft, and process_loop then fills at most one host buffer a call until the
 * predicted length is reached. The window method pushes input from source_position into the engine
 * and takes out what is ready. The spectral method asks for output at total_written, which pulls
 * through PitchEngine and LengthChangeResample back to the plugin's own read_samples. start_loop
 * must run before each render, since it resets both positions. The dialog edits scale and use_fft
 * in the plugin directly.
 */
#include "lengthchange.h"

#include "binmove.h"
#include "dialog.h"
#include "language.h"
#include "lengthchangeengine.h"
#include "nrvconfig.h"
#include "progress.h"
#include "samples.h"
#include "saturate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new LengthChange(server); }

LengthChange::LengthChange(PluginServer* server)
    : PluginAClient(server),
      scale(1),
      use_fft(0),
      defaults(nullptr),
      progress(nullptr),
      total_length(0),
      source_position(0),
      total_written(0),
      input(nullptr),
      input_allocated(0),
      engine(nullptr),
      spectral(nullptr),
      resampler(nullptr) {}

LengthChange::~LengthChange() {
  delete defaults;
  delete progress;
  delete input;
  delete spectral;
  delete resampler;
  delete engine;
}

const char* LengthChange::plugin_title() { return "Time stretch"; }

// NaN fails both comparisons, so it is refused too. The bounds also keep the integer resampling
// ratio valid: 1000000 * 0.001 is 1000, not 0, and 1000000 * 1000 is 1000000000, which fits a
// 32-bit int.
int LengthChange::usable_scale(double s) { return s >= min_scale && s <= max_scale; }

int LengthChange::load_defaults() {
  delete defaults;
  defaults = new KT_Hash(nrv_config_path("lengthchange.rc").c_str());
  defaults->load();
  scale = defaults->get("SCALE", scale);
  // A file may hold anything: a scale the effect cannot take counts as 1.
  if (!usable_scale(scale)) scale = 1;
  // Any nonzero value becomes 1, because the dialog compares with exactly 1 and 0 and would show
  // neither radio set for a 2.
  use_fft = defaults->get("USE_FFT", use_fft) ? 1 : 0;
  return 0;
}

int LengthChange::save_defaults() {
  if (!defaults) defaults = new KT_Hash(nrv_config_path("lengthchange.rc").c_str());
  defaults->update("SCALE", scale);
  defaults->update("USE_FFT", use_fft);
  defaults->save();
  return 0;
}

int LengthChange::get_parameters() {
  KT_DisplayInfo info("", 1);
  LengthChangeWindow window(this, info.get_abs_cursor_x(), info.get_abs_cursor_y());
  window.create_objects();
  return window.run_window();
}

int LengthChange::start_loop() {
  if (!usable_scale(scale)) scale = 1;
  // This is the range of the progress bar only; process_loop works out where to stop by itself,
  // with rounding.
  total_length = truncate_to_int64((double)get_total_len() * scale);
  char title[256];
  snprintf(title, sizeof(title), "%s...", plugin_title());
  delete progress;
  progress = start_progress(title, total_length);
  source_position = get_source_start();
  total_written = 0;
  // stop_loop leaves the engines in place, so those of an earlier render are freed here. They must
  // also be nulled: process_loop picks the method by which pointer is set, and a stale spectral
  // would win over a new engine.
  delete spectral;
  delete resampler;
  delete engine;
  spectral = nullptr;
  resampler = nullptr;
  engine = nullptr;
  if (use_fft) {
    // The spectral engine reads its input through plugin->resampler, so both objects must exist
    // before the first process_buffer call.
    spectral = new PitchEngine(this);
    spectral->initialize(fft_size, 1);
    resampler = new LengthChangeResample(this);
    // Input sample 0 plays at output position 0; the spectral engine reads
    // half a window before it, which is silence.
    resampler->resample(nullptr, 0, 1000000, truncate_to_int(1000000 * scale), 0, 0);
  } else {
    engine = new LengthChangeEngine(scale, sample_rate > 0 ? sample_rate : get_project_samplerate(),
                                    window_time);
  }
  return 0;
}

int LengthChange::stop_loop() {
  if (progress) {
    progress->stop_progress();
    delete progress;
    progress = nullptr;
  }
  return 0;
}

// A call may write 0 samples and still return 0: the window engine is filling up and the host has
// to call again. A nonzero return ends the render.
int LengthChange::process_loop(Samples* buffer, int64& write_length) {
  const int64 predicted = truncate_to_int64((double)get_total_len() * scale + 0.5);
  const int64 size = std::max<int64>(1, get_buffer_size());
  int64 count = 0;
  if (spectral) {
    count = size;
    spectral->process_buffer(total_written, count, buffer, 0);
  } else if (engine) {
    // At least one sample a call, so that the render always moves on.
    const int64 need = std::max<int64>(1, truncate_to_int64((double)size / scale));
    // The input buffer only grows, so it is reused from call to call and from render to render.
    if (!input || input_allocated < need) {
      delete input;
      input = new Samples(need);
      input_allocated = need;
    }
    read_samples(input, 0, source_position, need);
    source_position += need;
    count = engine->process(input, (int)need);
    if (count) {
      // More may be ready than the host's buffer holds, so one call takes out at most size
      // samples.
      count = std::min(count, size);
      engine->read_output(buffer, (int)count);
    }
  }
  total_written += count;
  int done = 0;
  // With 10001 samples at scale 2 the prediction is 20002. In 1024-sample spectral calls the 20th
  // brings the total to 20480, so its count becomes 1024 + 20002 - 20480 = 546.
  if (total_written >= predicted) {
    // The render ends at the predicted length; the excess is cut.
    count += predicted - total_written;
    total_written = predicted;
    done = 1;
  }
  write_length = count;
  // A nonzero answer from the progress bar ends the render early, whatever has been written.
  if (progress) done |= progress->update(total_written);
  return done;
}

// -- the spectral method -------------------------------------------------------------------

PitchEngine::PitchEngine(LengthChange* plugin) : plugin(plugin) {}

// Positions here are in the stretched stream, which the resampler makes scale times as long and
// therefore scale times lower in pitch. signal_process undoes the drop: at scale 1.5 a 1000 Hz
// tone arrives at about 667 Hz and is moved back to 1000.
int PitchEngine::read_samples(int64 output_sample, int samples, Samples* buffer) {
  plugin->resampler->resample(buffer, samples, 1000000, truncate_to_int(1000000 * plugin->scale),
                                output_sample, 0);
  return 0;
}

int PitchEngine::signal_process() {
  const int rate = plugin->sample_rate > 0 ? plugin->sample_rate : plugin->get_project_samplerate();
  pitch_move_bins(freq_real, freq_imag, window_size, rate, plugin->scale);
  return 0;
}

LengthChangeResample::LengthChangeResample(LengthChange* plugin) : plugin(plugin) {}

// The resampler counts from the start of the selection, so the source start is added to get a
// position in the track.
int LengthChangeResample::read_samples(Samples* buffer, int64 start, int64 count, int) {
  return plugin->read_samples(buffer, 0, plugin->get_source_start() + start, count);
}

// -- the dialog ----------------------------------------------------------------------------------

LengthChangeWindow::LengthChangeWindow(LengthChange* plugin, int x, int y)
    : KT_Window(_("Norvalesk: Time stretch"), x - kt_xs(160), y - kt_ys(75), kt_xs(320), kt_ys(200),
                kt_xs(320), kt_ys(200), 0, 0, 1, -1, nullptr, 1),
      plugin(plugin) {
  set_context_help(plugin->plugin_title());
}

int LengthChangeWindow::create_objects() {
  lock_window("LengthChangeWindow::create_objects");
  const int spacing = plugin->get_theme()->widget_margin;
  const int x = kt_xs(10);
  int y = kt_ys(10);
  KT_Title* title = add_subwindow(new KT_Title(x, y, _("Fraction of original speed:")));
  y += title->get_h() + spacing;
  fraction = add_subwindow(new LengthChangeFraction(plugin, x, y));
  y += fraction->get_h() + spacing;
  freq = add_subwindow(new LengthChangeFreq(this, x, y, plugin->use_fft == 1));
  y += freq->get_h() + spacing;
  time = add_subwindow(new LengthChangeTime(this, x, y, plugin->use_fft == 0));
  add_subwindow(new KT_OKButton(this));
  add_subwindow(new KT_CancelButton(this));
  show_window(1);
  unlock_window();
  return 0;
}

int LengthChangeWindow::close_event() {
  set_done(1);
  return 1;
}

LengthChangeFraction::LengthChangeFraction(LengthChange* plugin, int x, int y)
    : KT_TextBox(x, y, kt_xs(100), 1, (float)(1.0 / plugin->scale), 1, MEDIUMFONT, 4), plugin(plugin) {}

// strtod gives 0 for text that is no number, which the first test drops along with negatives and
// NaN. The value typed is a speed, so it is inverted: 0.25 gives scale 4.
int LengthChangeFraction::handle_event() {
  const double fraction = strtod(get_text(), nullptr);
  if (fraction > 0 && std::isfinite(fraction)) {
    const double scale = 1.0 / fraction;
    if (LengthChange::usable_scale(scale)) plugin->scale = scale;
  }
  return 1;
}

LengthChangeFreq::LengthChangeFreq(LengthChangeWindow* window, int x, int y, int value)
    : KT_Radial(x, y, value, _("Use fast fourier transform")), window(window) {}

// Both radios are set by hand, so that exactly one stays lit and it agrees with use_fft.
int LengthChangeFreq::handle_event() {
  window->plugin->use_fft = 1;
  update(1);
  window->time->update(0);
  return 1;
}

LengthChangeTime::LengthChangeTime(LengthChangeWindow* window, int x, int y, int value)
    : KT_Radial(x, y, value, _("Use overlapping windows")), window(window) {}

int LengthChangeTime::handle_event() {
  window->plugin->use_fft = 0;
  update(1);
  window->freq->update(0);
  return 1;
}
