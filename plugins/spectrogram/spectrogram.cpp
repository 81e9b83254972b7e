/*
 * Shows the spectrum of the audio passing through, as a scrolling image or as a set of curves.
 * process_buffer gathers samples until a window is full, transforms it and queues a
 * SpectrogramFrame with the peak and the bin magnitudes. On the window side update_gui takes the
 * queued frames, has fix_gui_frame turn them into one dB value per pixel, draws them and keeps
 * them in history. Frames change owner on the way: process_buffer gives them to the queue, and
 * update_gui deletes them or hands them to history.
 */
#include "spectrogram.h"

#include "db.h"
#include "fft.h"
#include "filexml.h"
#include "hsv.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "pluginparams.h"
#include "samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// -- configuration -----------------------------------------------------------------------

SpectrogramConfig::SpectrogramConfig()
    : level(0.0), window_size(65536), xzoom(1), normalize(0), mode(0), history_size(4) {}

void SpectrogramConfig::copy_from(SpectrogramConfig& that) {
  level = that.level;
  window_size = that.window_size;
  xzoom = std::clamp(that.xzoom, 1, 256);
  normalize = that.normalize;
  mode = that.mode;
  history_size = std::clamp(that.history_size, 1, 32);
}

int SpectrogramConfig::equivalent(SpectrogramConfig& that) {
  return std::fabs(level - that.level) < 0.001 && window_size == that.window_size &&
         xzoom == that.xzoom && normalize == that.normalize && mode == that.mode &&
         history_size == that.history_size;
}

// Settings step from keyframe to keyframe.
void SpectrogramConfig::interpolate(SpectrogramConfig& prev, SpectrogramConfig&, int64, int64,
                                    int64) {
  copy_from(prev);
}

// The array has at least one value, even for a size of zero or less, and starts out all zero.
// process_buffer fills it with the peak and the bins; fix_gui_frame later swaps it for pixel
// values.
SpectrogramFrame::SpectrogramFrame(int data_size)
    : data(new float[data_size > 0 ? data_size : 1]()),
      data_size(data_size),
      window_size(0),
      sample_rate(0),
      gain(1) {}

SpectrogramFrame::~SpectrogramFrame() { delete[] data; }

// -- client ----------------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) {
  return new Spectrogram(server);
}

Spectrogram::Spectrogram(PluginServer* server)
    : PluginAClient(server), buffer_size(0), allocated_window_size(0) {
  // The pointers must be null from the start: process_buffer allocates what is still null, and the
  // destructor deletes them even if no audio ever came.
  reset();
  history.reserve(16);
  w = kt_xs(640);
  h = kt_ys(480);
}

Spectrogram::~Spectrogram() {
  delete fft;
  delete audio_buffer;
  delete[] freq_real;
  delete[] freq_imag;
  for (auto* f : history) delete f;
}

void Spectrogram::reset() {
  fft = nullptr;
  audio_buffer = nullptr;
  freq_real = nullptr;
  freq_imag = nullptr;
}

int Spectrogram::is_realtime() { return 1; }
const char* Spectrogram::plugin_title() { return "Spectrogram"; }
PluginClientWindow* Spectrogram::new_window() { return new SpectrogramWindow(this); }

// Rounds down to min_window doubled as often as fits, within the two limits: three times
// min_window gives twice min_window.
int Spectrogram::valid_window_size(int size) {
  if (size <= min_window) return min_window;
  if (size >= max_window) return max_window;
  int p = min_window;
  while (p * 2 <= size) p *= 2;
  return p;
}

int Spectrogram::load_configuration() { return load_interpolated_configuration(this, config); }

void Spectrogram::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("SPECTROGRAM");
  output.tag.set_property("LEVEL", config.level);
  output.tag.set_property("NORMALIZE", (double)config.normalize);
  output.tag.set_property("WINDOW_SIZE", config.window_size);
  output.tag.set_property("XZOOM", config.xzoom);
  output.tag.set_property("MODE", config.mode);
  output.tag.set_property("HISTORY_SIZE", config.history_size);
  output.tag.set_property("W", w);
  output.tag.set_property("H", h);
  output.append_tag();
  output.tag.set_title("/SPECTROGRAM");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

void Spectrogram::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("SPECTROGRAM")) continue;
    config.level = input.tag.get_property("LEVEL", config.level);
    config.normalize = input.tag.get_property("NORMALIZE", config.normalize);
    // Only the offered sizes: the analysis buffers hold 65536 values.
    config.window_size = valid_window_size(input.tag.get_property("WINDOW_SIZE", config.window_size));
    config.xzoom = std::clamp(input.tag.get_property("XZOOM", config.xzoom), 1, 256);
    config.mode = input.tag.get_property("MODE", config.mode);
    config.history_size = std::clamp(input.tag.get_property("HISTORY_SIZE", config.history_size), 1, 32);
    // W and H are taken just while is_defaults() holds; otherwise a keyframe leaves the window
    // size alone.
    if (is_defaults()) {
      w = input.tag.get_property("W", w);
      h = input.tag.get_property("H", h);
    }
  }
}

void Spectrogram::clear_history() {
  for (auto* f : history) delete f;
  history.clear();
}

void Spectrogram::render_stop() {
  buffer_size = 0;
  // The history belongs to the window side: it is emptied under the window
  // lock when a window is open.
  if (thread && thread->window) {
    thread->window->lock_window("Spectrogram::render_stop");
    clear_history();
    thread->window->unlock_window();
  } else {
    clear_history();
  }
}

int Spectrogram::process_buffer(int64 size, Samples* buffer, int64 start_position,
                                int sample_rate) {
  const int direction = get_direction();
  // The audio is read straight into the output buffer and afterwards just copied from it, so it
  // passes through unchanged.
  read_samples(buffer, 0, sample_rate, start_position, size);
  load_configuration();
  const int window = valid_window_size(config.window_size);
  // allocated_window_size starts at 0, so the first block comes through here too. On a change of
  // size the waiting samples and the history are discarded, since they belong to the old window.
  if (window != allocated_window_size) {
    render_stop();
    allocated_window_size = window;
  }
  if (!fft) fft = new FFT;
  if (!freq_real) freq_real = new double[max_window]();
  if (!freq_imag) freq_imag = new double[max_window]();
  if (!audio_buffer) audio_buffer = new Samples(max_window);
  if (audio_buffer->get_allocated() < buffer_size + size)
    audio_buffer->allocate(buffer_size + size, buffer_size);

  // Fetched after the buffer may have grown, since growing can move the data.
  double* samples = audio_buffer->get_data();
  memcpy(samples + buffer_size, buffer->get_data(), size * sizeof(double));
  buffer_size += (int)size;

  const int rate = get_samplerate();
  const double sign = direction == 1 ? -1.0 : 1.0;
  // Windows follow one another without overlap, and the rest waits for the next call: with a
  // window of 65536 and blocks of 4096, a frame comes every 16 calls. A large block can yield
  // several frames at once.
  while (buffer_size >= window) {
    fft->do_fft(window, 0, samples, nullptr, freq_real, freq_imag);
    double peak = 0;
    for (int i = 0; i < window; i++) peak = std::max(peak, std::fabs(samples[i]));
    // One value for the peak and window / 2 for the bins, so a window of 65536 makes 32769 values.
    auto* frame = new SpectrogramFrame(window / 2 + 1);
    frame->data[0] = (float)peak;
    for (int i = 0; i < window / 2; i++) frame->data[i + 1] = (float)std::hypot(freq_real[i], freq_imag[i]);
    frame->window_size = window;
    frame->sample_rate = sample_rate;
    frame->gain = (float)DB::fromdb(config.level);
    frame->position = (double)start_position / sample_rate +
                      sign * (double)window * get_gui_frames() / rate;
    // From here on the frame belongs to the queue and must not be touched.
    add_gui_frame(frame);
    // Source and target overlap when more than a window is left, which memcpy does not allow.
    memmove(samples, samples + window, (buffer_size - window) * sizeof(double));
    buffer_size -= window;
  }
  return 0;
}

// Replaces a frame's peak and bins with count values in dB, highest frequency first. A count of 0
// takes the size from the canvas, and without a window the frame comes back as it was. Convert a
// frame just once, because afterwards data no longer has the layout expected here.
SpectrogramFrame* Spectrogram::fix_gui_frame(SpectrogramFrame* frame, int count) {
  if (!count) {
    auto* window = thread ? static_cast<SpectrogramWindow*>(thread->window) : nullptr;
    if (!window) return frame;
    count = config.mode == HORIZONTAL ? window->canvas->get_h() : window->canvas->get_w();
  }
  if (count < 1) count = 1;
  const double half = get_project_samplerate() / 2.0;
  // Bins 0 .. b, which are data[1] .. data[b + 1]; data[0] is the peak.
  const int b = std::max(0, std::min(frame->window_size / 2, frame->data_size - 1) - 1);
  const float* bins = frame->data + 1;
  float* values = new float[count];
  for (int k = 0; k < count; k++) {
    const int i = count - k;
    const double f_lo = Freq::tofreq((int)((int64)i * Freq::total / count));
    const double f_hi = Freq::tofreq((int)((int64)(i + 1) * Freq::total / count));
    // Frequency to fractional bin: at a project rate of 48000 and a b of 32767, 1000 Hz falls at
    // 1365.29, so interpolation gives bin 1366 a weight of 0.29.
    const float x = (float)(f_lo * b / half);
    const int x_floor = (int)std::floor(x);
    const int lo = std::min(x_floor, b);
    const int hi = std::min((int)std::floor(f_hi * b / half), b);
    // A pixel that spans three bins or more takes their mean, so that none between is skipped: lo
    // 10 and hi 14 average five bins. Narrower pixels interpolate between two neighbours.
    if (hi > lo + 1) {
      double sum = 0;
      for (int j = lo; j <= hi; j++) sum += bins[j];
      values[k] = (float)(sum / (hi - lo + 1));
    } else {
      const float t = x_floor < b ? x - (float)x_floor : 0.0f;
      values[k] = bins[lo] * (1 - t) + bins[std::min(lo + 1, b)] * t;
    }
  }
  float m = 0;
  for (int k = 0; k < count; k++) m = std::max(m, values[k]);
  for (int k = 0; k < count; k++) {
    double v = 0;
    // The strongest pixel becomes the gain, or the gain times the window's peak when not
    // normalizing: with a gain of 1 and a peak of 0.5 it lands near -6 dB, and a pixel half as
    // strong near -12 dB. A silent frame has an m of 0 and skips the division.
    if (m > 0) {
      v = config.normalize ? frame->gain * values[k] / m
                           : frame->gain * frame->data[0] * values[k] / m;
    }
    values[k] = (float)DB::todb(v);
  }
  // Freed this late because bins points into it and the loop above still reads the peak from it.
  delete[] frame->data;
  frame->data = values;
  frame->data_size = count;
  return frame;
}

// -- drawing -----------------------------------------------------------------------------------

int Spectrogram::level_color(float v) {
  // From -20 to 0 dB the hue runs from blue to red, so -10 dB gives 120, green; louder values stay
  // red.
  if (v > -20) {
    float hue = std::clamp(240 - (v + 20) / 20 * 240, 0.0f, 240.0f);
    float r, g, b;
    HSV::hsv_to_rgb(r, g, b, hue, 1, 1);
    return ((int)(r * 255) << 16) | ((int)(g * 255) << 8) | (int)(b * 255);
  }
  // Grey from black at -96 dB to white at -20 dB: -58 dB gives 127. Quieter values and a NaN,
  // which fails both tests, end up black.
  if (v > -96) {
    int grey = (int)((v + 96) / 76 * 255);
    return (grey << 16) | (grey << 8) | grey;
  }
  return 0;
}

void Spectrogram::update_gui() {
  if (!thread || !thread->window) return;
  const int changed = load_configuration();
  const int n = pending_gui_frames();
  if (!changed && !n) return;
  auto* window = static_cast<SpectrogramWindow*>(thread->window);
  window->lock_window("Spectrogram::update_gui");
  if (changed) window->update_gui();
  if (n > 0) {
    SpectrogramCanvas* canvas = window->canvas;
    const int cw = canvas->get_w(), ch = canvas->get_h();
    canvas->draw_overlay();
    if (config.mode == HORIZONTAL) {
      const int z = config.xzoom;
      canvas->copy_area(n * z, 0, 0, 0, cw - n * z, ch);
      for (int j = 1; j <= n; j++) {
        auto* frame = static_cast<SpectrogramFrame*>(get_gui_frame(-1.0, 0));
        if (!frame) break;
        fix_gui_frame(frame, ch);
        // Frames go from left to right into the strip freed by the scroll: three frames at a zoom
        // of 2 start at cw - 6, cw - 4 and cw - 2.
        const int x = cw - (n - j + 1) * z;
        for (int r = 0; r < ch; r++) {
          canvas->set_color(level_color(frame->data[std::min(r, frame->data_size - 1)]));
          if (z == 1) canvas->draw_pixel(x, r);
          else canvas->draw_line(x, r, x + z, r);
        }
        // The history holds one entry per pixel column here, so the frame is stored z times. The
        // copies need arrays of their own, since deleting an entry frees its data.
        for (int c = 0; c < z; c++) {
          auto* copy = new SpectrogramFrame(frame->data_size);
          memcpy(copy->data, frame->data, frame->data_size * sizeof(float));
          copy->position = frame->position;
          copy->window_size = frame->window_size;
          copy->sample_rate = frame->sample_rate;
          copy->gain = frame->gain;
          history.push_back(copy);
        }
        const size_t keep = (size_t)std::max(cw, 0);
        if (history.size() > keep) {
          size_t drop = history.size() - keep;
          for (size_t d = 0; d < drop; d++) delete history[d];
          history.erase(history.begin(), history.begin() + drop);
        }
        delete frame;
      }
    } else {
      for (int j = 0; j < n; j++) {
        auto* frame = static_cast<SpectrogramFrame*>(get_gui_frame(-1.0, 0));
        if (!frame) break;
        // Here the frame itself moves into the history, so it is not deleted as in the other mode.
        history.push_back(fix_gui_frame(frame, cw));
      }
      const size_t keep = (size_t)std::max(config.history_size, 1);
      if (history.size() > keep) {
        size_t drop = history.size() - keep;
        for (size_t d = 0; d < drop; d++) delete history[d];
        history.erase(history.begin(), history.begin() + drop);
      }
      canvas->clear_box(0, 0, cw, ch);
      const int count = (int)history.size();
      for (int index = 0; index < count; index++) {
        SpectrogramFrame* frame = history[index];
        if (index == count - 1) {
          canvas->set_color(0xffffff);
          canvas->set_line_width(2);
        } else {
          // Older curves are darker: with four in all the greys are 32, 64 and 96, below the white
          // newest one.
          int g = (index + 1) * 128 / count;
          canvas->set_color((g << 16) | (g << 8) | g);
          canvas->set_line_width(1);
        }
        int last_y = 0;
        for (int x = 0; x < cw; x++) {
          // Values start at the highest frequency, so reading them backwards puts low frequencies
          // on the left. The limit covers x = 0 and frames made when the canvas was narrower.
          const float v = frame->data[std::min(cw - x, frame->data_size - 1)];
          // Held in floating point first: a level from a keyframe far
          // outside the knob's range can make v infinite.
          const double height = std::clamp((v + 96.0) / 96.0 * ch, -1.0, ch + 1.0);
          // On a canvas 480 high, -48 dB gives row 239, and 0 dB gives -1, which is held to the
          // top row. A NaN fails v == v and lies at the bottom.
          const int y = std::clamp((ch - 1) - (int)(v == v ? height : 0.0), 0, std::max(ch - 1, 0));
          if (x > 0) canvas->draw_line(x - 1, last_y, x, y);
          last_y = y;
        }
        canvas->set_line_width(1);
      }
    }
    window->calculate_frequency(window->probe_x, window->probe_y, 0);
    canvas->draw_overlay();
    canvas->flash();
  }
  window->unlock_window();
}

// -- parameters by name --------------------------------------------------------------------

int Spectrogram::set_param(const std::string& name, const std::string& value, std::string& error) {
  if (name == "level") {
    config.level = plugin_param_float_in_range(value, -96, 40);
  } else if (name == "normalize") {
    config.normalize = plugin_param_bool_value(value) ? 1 : 0;
  } else if (name == "window_size") {
    // A number within the limits need not be a valid size, so it is rounded down like one from a
    // keyframe.
    config.window_size = valid_window_size(plugin_param_int_in_range(value, min_window, max_window));
  } else if (name == "xzoom") {
    config.xzoom = plugin_param_int_in_range(value, 1, 256);
  } else if (name == "history_size") {
    config.history_size = plugin_param_int_in_range(value, 1, 32);
  } else if (name == "mode") {
    if (value == "vertical" || value == "0") config.mode = VERTICAL;
    else if (value == "horizontal" || value == "1") config.mode = HORIZONTAL;
    else {
      error = "invalid_value: '" + value + "' for parameter 'mode' (vertical or horizontal)";
      return -1;
    }
  } else {
    // As with a bad mode, config stays as it was and the caller gets the reason in error.
    error = plugin_param_unknown(plugin_title(), name);
    return -1;
  }
  return 0;
}
