/*
 * Multiplies the spectrum of the audio by a gain per frequency bin, and lets the user edit and
 * plot those gains. Each block enters ParametricEQ::process_buffer, which loads the keyframed
 * settings, rebuilds the gain envelope when they or the sample rate have moved, and then runs the
 * transform. ParametricFFT reads its input back through the plugin, applies the envelope and
 * queues a frame for the plot. The controls write straight into the plugin's config, which
 * processing and drawing share, but each side computes an envelope of its own. reconfigure has to
 * run before the transform does.
 */
#include "parametric.h"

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
#include <cstring>
#include <string>

// -- configuration -------------------------------------------------------------------

ParametricBand::ParametricBand() : freq(440), quality(1.0f), magnitude(0.0f), mode(NONE) {}

// Freq and mode must match exactly, while quality and magnitude may differ by less than 0.001. A
// NaN or infinite value fails even against its own copy, because the difference is then NaN.
int ParametricBand::equivalent(ParametricBand& that) {
  return freq == that.freq && mode == that.mode && std::fabs(quality - that.quality) < 0.001 &&
         std::fabs(magnitude - that.magnitude) < 0.001;
}

void ParametricBand::copy_from(ParametricBand& that) {
  freq = that.freq;
  quality = that.quality;
  magnitude = that.magnitude;
  mode = that.mode;
}

// Adding 0.5 before the cast rounds a positive freq to the nearest hertz: 100 and 201 at weights
// 0.667 and 0.333 give 133.633, which is stored as 134.
void ParametricBand::interpolate(ParametricBand& prev, ParametricBand& next, double prev_scale,
                                 double next_scale) {
  freq = (int)(prev.freq * prev_scale + next.freq * next_scale + 0.5);
  quality = (float)(prev.quality * prev_scale + next.quality * next_scale);
  magnitude = (float)(prev.magnitude * prev_scale + next.magnitude * next_scale);
  // Modes have no halfway value, so the earlier keyframe's mode holds until the next keyframe.
  mode = prev.mode;
}

ParametricConfig::ParametricConfig() : wetness((float)DB::silence), window_size(4096) {}

int ParametricConfig::equivalent(ParametricConfig& that) {
  for (int i = 0; i < bands; i++)
    if (!band[i].equivalent(that.band[i])) return 0;
  return std::fabs(wetness - that.wetness) < 0.001 && window_size == that.window_size;
}

void ParametricConfig::copy_from(ParametricConfig& that) {
  for (int i = 0; i < bands; i++) band[i].copy_from(that.band[i]);
  wetness = that.wetness;
  window_size = that.window_size;
}

void ParametricConfig::interpolate(ParametricConfig& prev, ParametricConfig& next, int64 prev_frame,
                                   int64 next_frame, int64 current_frame) {
  const KeyframeWeights w = keyframe_weights(prev_frame, next_frame, current_frame);
  const double prev_scale = w.prev, next_scale = w.next;
  // Wetness and window size step as the modes do. A blended size, such as 6144 between 4096 and
  // 8192, would not be one that the menu offers.
  wetness = prev.wetness;
  window_size = prev.window_size;
  for (int i = 0; i < bands; i++) band[i].interpolate(prev.band[i], next.band[i], prev_scale, next_scale);
}

// The array has at least one element even if window_size is below 2, while data_size keeps the
// true count. Inside the initialisers window_size means the parameter, so it does not matter that
// the member is set last.
ParametricGUIFrame::ParametricGUIFrame(int window_size)
    : data(new double[window_size / 2 > 0 ? window_size / 2 : 1]()),
      data_size(window_size / 2),
      window_size(window_size) {}

ParametricGUIFrame::~ParametricGUIFrame() { delete[] data; }

// -- the transform ----------------------------------------------------------------------

ParametricFFT::ParametricFFT(ParametricEQ* plugin) : plugin(plugin) {}
ParametricFFT::~ParametricFFT() { delete frame; }

int ParametricFFT::read_samples(int64 output_sample, int samples, Samples* buffer) {
  return plugin->read_samples(buffer, 0, plugin->get_samplerate(), output_sample, samples);
}

// Needs plugin->envelope to hold window_size / 2 gains, which reconfigure sees to before
// process_buffer starts the transform. A frame that post_process did not pass on is freed first.
// The plot gets bins 0 to half - 1 and not the one at half.
int ParametricFFT::signal_process() {
  const int half = window_size / 2;
  const double* envelope = plugin->envelope;
  delete frame;
  frame = new ParametricGUIFrame(window_size);
  double freq_max = 0;
  for (int i = 0; i < half; i++) {
    // The magnitude is weighted and the phase kept.
    const double gain = envelope[i];
    freq_real[i] *= gain;
    freq_imag[i] *= gain;
    const double m = std::sqrt(freq_real[i] * freq_real[i] + freq_imag[i] * freq_imag[i]);
    frame->data[i] = m;
    if (m > freq_max) freq_max = m;
  }
  // The bin at half the rate takes the gain of the bin below it: a silent
  // envelope silences it too.
  freq_real[half] *= envelope[half - 1];
  freq_imag[half] *= envelope[half - 1];
  frame->freq_max = freq_max;
  // Only bins 0 to half are weighted so far. The output is real only if the upper bins mirror
  // them, so this step has to follow the weighting.
  FFT::symmetry(window_size, freq_real, freq_imag);
  return 0;
}

// Completes the frame begun in signal_process. update_canvas needs the time peak to place the
// spectrum on its decibel scale.
int ParametricFFT::post_process() {
  if (!frame) return 0;
  double time_max = 0;
  for (int i = 0; i < window_size; i++) time_max = std::max(time_max, output_real[i]);
  frame->time_max = time_max;
  plugin->add_gui_frame(frame);
  // The frame has been handed on. Dropping the pointer keeps the destructor and the next
  // signal_process from deleting it.
  frame = nullptr;
  return 0;
}

// -- client -------------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new ParametricEQ(server); }

ParametricEQ::ParametricEQ(PluginServer* server) : PluginAClient(server) {}

ParametricEQ::~ParametricEQ() {
  delete[] envelope;
  delete fft;
}

int ParametricEQ::is_realtime() { return 1; }
const char* ParametricEQ::plugin_title() { return "EQ Parametric"; }
PluginClientWindow* ParametricEQ::new_window() { return new ParametricWindow(this); }

int ParametricEQ::load_configuration() { return load_interpolated_configuration(this, config); }

// Does nothing without an open window. Changed settings refresh the controls and the canvas;
// otherwise the canvas is redrawn only if a spectrum frame is waiting.
void ParametricEQ::update_gui() {
  if (!thread || !thread->window) return;
  auto* window = static_cast<ParametricWindow*>(thread->window);
  window->lock_window("ParametricEQ::update_gui");
  // The window draws from an envelope of its own (update_canvas computes
  // it); the processing envelope is the render side's.
  if (load_configuration()) window->update_gui();
  else if (pending_gui_frame()) window->update_canvas();
  window->unlock_window();
}

// Writes one PARAMETRICEQ tag and then a numbered BAND tag per band into the keyframe's buffer.
// read_data looks up the same tag and property names, so the two methods have to change together.
void ParametricEQ::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("PARAMETRICEQ");
  output.tag.set_property("WETNESS", config.wetness);
  output.tag.set_property("WINDOW_SIZE", config.window_size);
  output.append_tag();
  output.append_newline();
  for (int i = 0; i < ParametricConfig::bands; i++) {
    output.tag.set_title("BAND");
    output.tag.set_property("NUMBER", i);
    output.tag.set_property("FREQ", config.band[i].freq);
    output.tag.set_property("QUALITY", config.band[i].quality);
    output.tag.set_property("MAGNITUDE", config.band[i].magnitude);
    output.tag.set_property("MODE", config.band[i].mode);
    output.append_tag();
    output.tag.set_title("/BAND");
    output.append_tag();
    output.append_newline();
  }
  output.tag.set_title("/PARAMETRICEQ");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

// A non-finite setting would fail each equivalent() test, even against its own copy, and
// process_buffer would then rebuild the envelope for every block.
static float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// Each property falls back to the value now in config, so a tag or property that is absent leaves
// that setting as it was.
void ParametricEQ::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (input.tag.title_is("PARAMETRICEQ")) {
      config.wetness = finite_or(input.tag.get_property("WETNESS", config.wetness), config.wetness);
      // Only the offered sizes: the envelope holds 131072 gains.
      config.window_size = fft_nearest_window_size(
          input.tag.get_property("WINDOW_SIZE", config.window_size), ParametricConfig::min_window,
          ParametricConfig::max_window);
    } else if (input.tag.title_is("BAND")) {
      const int number = input.tag.get_property("NUMBER", 0);
      // Numbers outside 0 to 2 would index past the band array. A tag without NUMBER counts as
      // band 0.
      if (number < 0 || number >= ParametricConfig::bands) continue;
      ParametricBand& band = config.band[number];
      band.freq = input.tag.get_property("FREQ", band.freq);
      band.quality = finite_or(input.tag.get_property("QUALITY", band.quality), band.quality);
      band.magnitude = finite_or(input.tag.get_property("MAGNITUDE", band.magnitude), band.magnitude);
      // Stored unchecked: a number outside the enum matches neither band loop in
      // calculate_envelope, so such a band adds nothing.
      band.mode = input.tag.get_property("MODE", band.mode);
    }
  }
}

// Each bin starts at the floor set by wetness and each active band adds its share, so overlapping
// bands sum. Apart from the project rate it works only on its arguments, which lets the window
// call it with a config copy and a buffer of its own.
void ParametricEQ::calculate_envelope(ParametricConfig& config, double* envelope) {
  const int rate = get_project_samplerate();
  const int64 N = rate / 2;
  const int half = config.window_size / 2;
  // Frequency of a bin in whole hertz, rounded down: at 48 kHz with a window of 4096, bin 85 is 85
  // * 24000 / 2048 = 996. The product needs 64 bits, as 131071 * 24000 does not fit an int.
  auto bin_freq = [&](int i) { return (int)((int64)i * N / half); };

  // Wetness from keyframe text is held to the knob's range at use.
  const double wetness = std::clamp((double)config.wetness, (double)DB::silence, 0.0);
  // The silence end gives a gain of exactly 0, so that the output is truly silent and not just
  // very quiet.
  const double floor = std::fabs(wetness - DB::silence) < 0.001 ? 0.0 : DB::fromdb(wetness);
  for (int i = 0; i < half; i++) envelope[i] = floor;

  for (int b = 0; b < ParametricConfig::bands; b++) {
    ParametricBand& band = config.band[b];
    if (band.mode != ParametricBand::BANDPASS) continue;
    const double centre = Freq::fromfreq(band.freq) / (double)Freq::total;
    // Higher quality narrows the bell, measured in fractions of the Freq scale: 0 gives a sigma of
    // 0.25, 0.5 gives 0.125, and 1 or more gives 0.0025.
    double sigma = band.quality < 1 ? (1.0 - band.quality) * 0.25 : 0.0025;
    // Just below 1 the formula runs towards zero (0.998 gives 0.0005), and sigma squared is a
    // divisor below.
    if (std::fabs(sigma) < 0.001) sigma = 0.01;
    // The change from a gain of 1 at the centre: 0 dB gives 0 and leaves the bins alone, 6 dB
    // gives about 1, and -15 dB or less gives -1, which takes a floor of 1 down to 0.
    const double factor = band.magnitude > -15 ? DB::fromdb(band.magnitude) - 1 : -1.0;
    for (int i = 0; i < half; i++) {
      const double x = Freq::fromfreq(bin_freq(i)) / (double)Freq::total;
      envelope[i] += factor * std::exp(-(x - centre) * (x - centre) / (2 * sigma * sigma));
    }
  }

  // These two types have a hard edge without a slope. The passing side gets the full gain on top
  // of the floor: wetness -6 dB and magnitude 0 dB come to about 0.5 + 1 = 1.5.
  for (int b = 0; b < ParametricConfig::bands; b++) {
    ParametricBand& band = config.band[b];
    if (band.mode != ParametricBand::LOWPASS && band.mode != ParametricBand::HIGHPASS) continue;
    // Bin of the edge, rounded down: 1000 Hz at 48 kHz with a window of 4096 gives 1000 / 24000 *
    // 2048 = 85.3, so 85.
    const int cutoff = N > 0 ? (int)((double)band.freq / N * config.window_size * 0.5) : 0;
    const double gain = DB::fromdb(band.magnitude);
    if (band.mode == ParametricBand::LOWPASS) {
      if (cutoff > 0)
        for (int i = 0; i < std::min(half, cutoff); i++) envelope[i] += gain;
    } else {
      // Starts one past the edge bin. For an edge at 85 the lowpass covers bins 0 to 84 and the
      // highpass 86 onwards, so bin 85 keeps what it had. An edge at or beyond the last bin gives
      // half, and the loop adds nothing.
      const int from = cutoff < 0 ? 0 : std::min(half - 1, cutoff) + 1;
      for (int i = from; i < half; i++) envelope[i] += gain;
    }
  }
}

void ParametricEQ::reconfigure() {
  // Only a new window size needs a new transform; a change of gains keeps the existing one and its
  // state.
  if (!fft || fft->window_size != config.window_size) {
    delete fft;
    fft = new ParametricFFT(this);
    fft->initialize(config.window_size, 1);
  }
  if (!envelope) envelope = new double[envelope_size]();
  calculate_envelope(config, envelope);
  // A cut on a low floor, or several cuts together, can sum below zero. A negative gain would
  // invert the bin's phase instead of silencing it.
  for (int i = 0; i < config.window_size / 2; i++)
    if (envelope[i] < 0) envelope[i] = 0;
  envelope_config.copy_from(config);
  envelope_rate = get_project_samplerate();
  need_reconfigure = 0;
}

// need_reconfigure starts at 1, so the first block creates fft and envelope before they are used.
// Settings are compared with the snapshot that the envelope was made from, not with the previous
// block, so steps smaller than the tolerance add up until they cause a rebuild.
int ParametricEQ::process_buffer(int64 size, Samples* buffer, int64 start_position, int) {
  need_reconfigure |= load_configuration();
  // Also when the window side's refresh took the keyframe first.
  if (!config.equivalent(envelope_config) || envelope_rate != get_project_samplerate())
    need_reconfigure = 1;
  if (need_reconfigure) reconfigure();
  fft->process_buffer(start_position, size, buffer, get_direction());
  return 0;
}

// -- the window ----------------------------------------------------------------------------

static double xs() { return KT_WindowBase::get_resources()->x_scale; }
static double ys() { return KT_WindowBase::get_resources()->y_scale; }

static const int window_sizes[] = {2048, 4096, 8192, 16384, 32768, 65536, 131072, 262144};

ParametricWindow::ParametricWindow(ParametricEQ* plugin)
    : PluginClientWindow(plugin, (int)(350 * xs()), (int)(400 * ys()), (int)(350 * xs()),
                         (int)(400 * ys()), 0),
      plugin(plugin),
      envelope(new double[ParametricEQ::envelope_size]()) {}

ParametricWindow::~ParametricWindow() {
  for (auto* band : bands) delete band;
  delete[] envelope;
}

// Lays the window out from the top down, giving the canvas the space that is left. At scale 1 the
// band rows sit at y 35, 85 and 135, the wetness row at 185, and the canvas runs from 235 to 370.
// The canvas has to exist before the update_canvas call at the end.
int ParametricWindow::create_objects() {
  const double sx = xs(), sy = ys();
  const int m = plugin->get_theme()->widget_margin;
  const int W = get_w(), H = get_h();

  add_subwindow(new KT_Title((int)(10 * sx), 10, _("Freq")));
  add_subwindow(new KT_Title((int)(60 * sx), 10, _("Qual")));
  add_subwindow(new KT_Title((int)(110 * sx), 10, _("Level")));
  add_subwindow(new KT_Title((int)(160 * sx), 10, _("Mode")));
  int y = (int)(35 * sy);
  for (int i = 0; i < ParametricConfig::bands; i++) {
    bands[i] = new ParametricBandGUI(this, plugin, i, 0, y);
    bands[i]->create_objects();
    if (i < ParametricConfig::bands - 1) y += (int)(50 * sy);
  }
  const int yb = y + (int)(50 * sy);
  KT_Title* title = add_subwindow(new KT_Title(m, (int)(10 * sy) + yb, _("Wetness:")));
  wetness = add_subwindow(new ParametricWetness(plugin, this, m + title->get_w() + m, yb));
  const int wx = wetness->get_x() + wetness->get_w() + m;
  title = add_subwindow(new KT_Title(wx, (int)(10 * sy) + yb, _("Window:")));
  size = add_subwindow(new ParametricSize(plugin, this, wx + title->get_w() + m, (int)(10 * sy) + yb));
  size->create_objects();

  const int cx = (int)(30 * sx), cy = (int)(50 * sy) + yb;
  const int cw = (W - cx) - (int)(10 * sx), ch = (H - cy) - (int)(30 * sy);
  canvas = add_subwindow(new KT_SubWindow(cx, cy, cw, ch, 0x000000));

  // Level scale left of the canvas and frequency scale below it, in red.
  static const char* levels[] = {"oo", "0", "5", "10", "15"};
  for (int k = 0; k < 5; k++) {
    // Counts quarters up from the bottom to match the curve in update_canvas: silence at the
    // bottom, 0 dB one quarter up, 15 dB at the top.
    const int my = cy + ch - 1 - k * (ch / 4);
    add_subwindow(new KT_Title(cx - (int)(25 * sx), my + (int)(3 * sy) - KT_WindowBase::get_text_height(SMALLFONT),
                               levels[k], SMALLFONT, 0xff0000));
  }
  for (int k = 0; k <= 5; k++) {
    const std::string text = std::to_string(Freq::tofreq(k * Freq::total / 5));
    const int tw = KT_WindowBase::get_text_width(SMALLFONT, text.c_str());
    add_subwindow(new KT_Title(cx + k * cw / 5 - tw, cy + ch + (int)(20 * sy) -
                                                         KT_WindowBase::get_text_height(SMALLFONT),
                               text.c_str(), SMALLFONT, 0xff0000));
  }

  update_canvas();
  show_window(1);
  return 0;
}

void ParametricWindow::update_gui() {
  for (auto* band : bands) band->update_gui();
  wetness->update(plugin->config.wetness);
  size->set_text(std::to_string(plugin->config.window_size).c_str());
  update_canvas();
}

void ParametricWindow::update_canvas() {
  const int h = canvas->get_h(), w = canvas->get_w();
  const int N = plugin->get_project_samplerate() / 2;
  canvas->clear_box(0, 0, w, h);

  // The frame belongs to this method, which deletes it after drawing. With none waiting, only the
  // gain curve is drawn.
  auto* frame = static_cast<ParametricGUIFrame*>(plugin->get_gui_frame(plugin->get_tracking_position(), 1));
  if (frame) {
    canvas->set_color(0xafafaf);
    int prev_y = -1;
    for (int x = 0; x < w; x++) {
      const int64 f = Freq::tofreq(x * Freq::total / w);
      // Uses the frame's own window size, because the config may have changed since the frame was
      // made.
      const int64 bin = N > 0 ? f * (frame->window_size / 2) / N : 0;
      int y = prev_y;
      if (bin < frame->window_size / 2 && bin < frame->data_size) {
        // Scales the bins so that the strongest one sits at the time-domain peak. The test on
        // freq_max avoids 0 / 0 for a silent window.
        const double level = frame->freq_max > 0 ? frame->data[bin] / frame->freq_max * frame->time_max : 0.0;
        // The height spans 96 dB: 0 dB is the top row and -48 dB the middle. -96 dB gives h, one
        // past the last row, hence the clamp.
        y = (int)(h - (DB::todb(level) + 96) * h / 96);
        y = std::clamp(y, 0, h - 1);
      }
      if (x > 0 && prev_y >= 0 && y >= 0) canvas->draw_line(x - 1, prev_y, x, y);
      prev_y = y;
    }
    delete frame;
  }

  // The gain curve, from an envelope computed for drawing.
  ParametricConfig& config = plugin->config;
  // The window's buffer holds max_window / 2 gains. The size is limited on a copy, so the shared
  // config stays as it is.
  const int window_size = std::clamp(config.window_size, ParametricConfig::min_window, ParametricConfig::max_window);
  ParametricConfig drawn;
  drawn.copy_from(config);
  drawn.window_size = window_size;
  plugin->calculate_envelope(drawn, envelope);
  canvas->set_color(0xffffff);
  canvas->set_line_width(2);
  int prev_y = h / 2;
  for (int x = 0; x < w; x++) {
    const int64 f = Freq::tofreq(x * Freq::total / w);
    const int64 bin = N > 0 ? f * (window_size / 2) / N : 0;
    int y = prev_y;
    // From half the sample rate upwards there is no bin to read, so y keeps the last height and
    // the curve runs on flat.
    if (f < N && bin < window_size / 2) {
      const double g = envelope[bin];
      // Above a gain of 1 the height follows decibels; up to 1 it is linear, since decibels run to
      // minus infinity at 0. With h = 135, a gain of 2 gives 101 - 40 = 61, 1 gives 101, and 0
      // gives 101 + 33 = 134, the last row.
      if (g > 1) y = 3 * h / 4 - (int)(h * DB::todb(g) * 3 * 0.25 / 15);
      else y = 3 * h / 4 + (int)(h * (1 - g) * 0.25);
    }
    if (x > 0) canvas->draw_line(x - 1, prev_y, x, y);
    prev_y = y;
  }
  canvas->set_line_width(1);
  canvas->flash(1);
}

// -- controls ------------------------------------------------------------------------------

ParametricBandGUI::ParametricBandGUI(ParametricWindow* window, ParametricEQ* plugin, int band, int x,
                                     int y)
    : window(window), plugin(plugin), band(band), x(x), y(y) {}

void ParametricBandGUI::create_objects() {
  const double sx = xs();
  freq = window->add_subwindow(new ParametricFreq(plugin, window, x + (int)(10 * sx), y, band));
  quality = window->add_subwindow(new ParametricQuality(plugin, window, x + (int)(60 * sx), y, band));
  magnitude = window->add_subwindow(new ParametricMagnitude(plugin, window, x + (int)(110 * sx), y, band));
  mode = window->add_subwindow(new ParametricMode(plugin, window, x + (int)(160 * sx), y, band));
  mode->create_objects();
}

void ParametricBandGUI::update_gui() {
  ParametricBand& b = plugin->config.band[band];
  freq->update(b.freq);
  quality->update(b.quality);
  magnitude->update(b.magnitude);
  mode->set_text(ParametricMode::mode_to_text(b.mode));
}

ParametricFreq::ParametricFreq(ParametricEQ* plugin, ParametricWindow* window, int x, int y, int band)
    : KT_QPot(x, y, plugin->config.band[band].freq), plugin(plugin), gui(window), band(band) {}

// The other controls follow the same order. The field is written first because update_canvas plots
// from config, so the curve follows the knob without waiting for audio to be processed.
int ParametricFreq::handle_event() {
  plugin->config.band[band].freq = (int)get_value();
  plugin->send_configure_change();
  gui->update_canvas();
  return 1;
}

ParametricQuality::ParametricQuality(ParametricEQ* plugin, ParametricWindow* window, int x, int y, int band)
    : KT_FPot(x, y, plugin->config.band[band].quality, 0.0f, 1.0f), plugin(plugin), gui(window), band(band) {
  set_precision(0.01f);
}

int ParametricQuality::handle_event() {
  plugin->config.band[band].quality = get_value();
  plugin->send_configure_change();
  gui->update_canvas();
  return 1;
}

ParametricMagnitude::ParametricMagnitude(ParametricEQ* plugin, ParametricWindow* window, int x, int y,
                                         int band)
    : KT_FPot(x, y, plugin->config.band[band].magnitude, -15.0f, 15.0f), plugin(plugin), gui(window),
      band(band) {}

int ParametricMagnitude::handle_event() {
  plugin->config.band[band].magnitude = get_value();
  plugin->send_configure_change();
  gui->update_canvas();
  return 1;
}

ParametricMode::ParametricMode(ParametricEQ* plugin, ParametricWindow* window, int x, int y, int band)
    : KT_PopupMenu(x, y, (int)(150 * xs()), mode_to_text(plugin->config.band[band].mode)),
      plugin(plugin),
      gui(window),
      band(band) {}

int ParametricMode::create_objects() {
  // A second call finds the items present and adds no duplicates.
  if (total_items()) return 0;
  add_item(new KT_MenuItem(mode_to_text(ParametricBand::LOWPASS)));
  add_item(new KT_MenuItem(mode_to_text(ParametricBand::HIGHPASS)));
  add_item(new KT_MenuItem(mode_to_text(ParametricBand::BANDPASS)));
  add_item(new KT_MenuItem(mode_to_text(ParametricBand::NONE)));
  return 0;
}

// Compares with the translated texts that the menu items were made from, so it works in any
// language. A text that matches none of them becomes BANDPASS; null is not allowed.
int ParametricMode::text_to_mode(const char* text) {
  if (!strcmp(mode_to_text(ParametricBand::LOWPASS), text)) return ParametricBand::LOWPASS;
  if (!strcmp(mode_to_text(ParametricBand::HIGHPASS), text)) return ParametricBand::HIGHPASS;
  if (!strcmp(mode_to_text(ParametricBand::BANDPASS), text)) return ParametricBand::BANDPASS;
  if (!strcmp(mode_to_text(ParametricBand::NONE), text)) return ParametricBand::NONE;
  return ParametricBand::BANDPASS;
}

const char* ParametricMode::mode_to_text(int mode) {
  switch (mode) {
    case ParametricBand::NONE: return _("None");
    case ParametricBand::LOWPASS: return _("Lowpass");
    case ParametricBand::HIGHPASS: return _("Highpass");
    case ParametricBand::BANDPASS: return _("Bandpass");
    default: return "";
  }
}

int ParametricMode::handle_event() {
  plugin->config.band[band].mode = text_to_mode(get_text());
  plugin->send_configure_change();
  gui->update_canvas();
  return 1;
}

ParametricWetness::ParametricWetness(ParametricEQ* plugin, ParametricWindow* window, int x, int y)
    : KT_FPot(x, y, plugin->config.wetness, (float)DB::silence, 0.0f), plugin(plugin), gui(window) {}

int ParametricWetness::handle_event() {
  plugin->config.wetness = get_value();
  plugin->send_configure_change();
  gui->update_canvas();
  return 1;
}

ParametricSize::ParametricSize(ParametricEQ* plugin, ParametricWindow* window, int x, int y)
    : KT_PopupMenu(x, y, (int)(120 * xs()), std::to_string(plugin->config.window_size).c_str()),
      plugin(plugin),
      gui(window) {}

int ParametricSize::create_objects() {
  if (total_items()) return 0;
  for (int size : window_sizes) add_item(new KT_MenuItem(std::to_string(size).c_str()));
  return 0;
}

// atoi gives 0 for text that is not a number, and the snap turns that into the smallest size. The
// next process_buffer sees the new size and rebuilds the transform.
int ParametricSize::handle_event() {
  plugin->config.window_size = fft_nearest_window_size(atoi(get_text()), ParametricConfig::min_window,
                                                       ParametricConfig::max_window);
  plugin->send_configure_change();
  gui->update_canvas();
  return 1;
}
