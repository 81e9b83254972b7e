/*
 * Gathers the audio of up to two tracks as it is processed, cuts it into windows of equal length
 * and paints them on a canvas. On the render side process_buffer cuts the windows, at level
 * crossings in the two trigger modes, and sends them as one message of a header followed by
 * floats. On the window side render_gui unpacks the message into pending, then update_gui moves
 * frames from pending to history at the pace of the sound and has draw_frames paint them. Pending
 * is changed under the window's lock while a window is open, render_stop included.
 */
#include "wavescope.h"

#include "filexml.h"
#include "keyframe.h"
#include "keyframestep.h"
#include "pluginparams.h"
#include "samples.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

// -- configuration ---------------------------------------------------------------------------

WaveScopeConfig::WaveScopeConfig()
    : window_size(262144), history_size(4), mode(0), trigger_level(0.0) {}

void WaveScopeConfig::copy_from(WaveScopeConfig& that) {
  window_size = that.window_size;
  history_size = that.history_size;
  mode = that.mode;
  trigger_level = that.trigger_level;
}

// Trigger levels closer than 0.001 count as equal, so 0.5 and 0.5005 report no change; the integer
// fields must match exactly.
int WaveScopeConfig::equivalent(WaveScopeConfig& that) {
  return window_size == that.window_size && history_size == that.history_size &&
         mode == that.mode && std::fabs(trigger_level - that.trigger_level) < 0.001;
}

// Nothing is blended between keyframes: window size, mode and trigger level hold the earlier
// keyframe's values until the next one is reached.
void WaveScopeConfig::interpolate(WaveScopeConfig& prev, WaveScopeConfig&, int64, int64, int64) {
  copy_from(prev);
  history_size = std::clamp(history_size, 1, 31);
}

// Both arrays start zeroed, and a size of zero or less still allocates one float, so data[0] and
// data[1] can be deleted and pointed into whatever size was given.
WaveScopeFrame::WaveScopeFrame(int size, int channels) : size(size), channels(channels), due(0) {
  data[0] = new float[size > 0 ? size : 1]();
  data[1] = new float[size > 0 ? size : 1]();
}

WaveScopeFrame::~WaveScopeFrame() {
  delete[] data[0];
  delete[] data[1];
}

// -- client -------------------------------------------------------------------------------------

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new WaveScope(server); }

WaveScope::WaveScope(PluginServer* server) : PluginAClient(server), pace_timer(new Timer) {
  // Must run before anything is allocated, because reset overwrites the pointers without freeing
  // what they hold.
  reset();
  pending.reserve(16);
  history.reserve(16);
  w = kt_xs(640);
  h = kt_ys(480);
}

WaveScope::~WaveScope() {
  // The buffers are made on the first process_buffer call, so these may still be null, which
  // delete accepts. current_frame is not deleted here, as it points at a frame that history owns.
  delete message;
  delete accum[0];
  delete accum[1];
  delete pace_timer;
  for (auto* f : pending) delete f;
  for (auto* f : history) delete f;
}

void WaveScope::reset() {
  message = nullptr;
  message_capacity = 0;
  accum[0] = accum[1] = nullptr;
  accum_fill = 0;
  active_window = 0;
  frames_cut = 0;
  last_header = WaveScopeHeader{0, 0, 0, 0};
  current_frame = nullptr;
}

int WaveScope::is_realtime() { return 1; }
int WaveScope::is_multichannel() { return 1; }
const char* WaveScope::plugin_title() { return "WaveScope"; }
PluginClientWindow* WaveScope::new_window() { return new WaveScopeWindow(this); }

int WaveScope::load_configuration() { return load_interpolated_configuration(this, config); }

void WaveScope::save_data(KeyFrame* keyframe) {
  FileXML output(1);
  output.set_shared_output(keyframe->xbuf);
  output.tag.set_title("WAVESCOPE");
  output.tag.set_property("W", w);
  output.tag.set_property("H", h);
  output.tag.set_property("HISTORY_SIZE", config.history_size);
  output.tag.set_property("WINDOW_SIZE", config.window_size);
  output.tag.set_property("MODE", config.mode);
  output.tag.set_property("TRIGGER_LEVEL", (float)config.trigger_level);
  output.append_tag();
  output.tag.set_title("/WAVESCOPE");
  output.append_tag();
  output.append_newline();
  output.terminate_string();
}

// An attribute that is absent keeps its present value, since that value is passed as the default;
// with several WAVESCOPE tags the later ones override the earlier.
void WaveScope::read_data(KeyFrame* keyframe) {
  FileXML input(1);
  input.set_shared_input(keyframe->xbuf);
  while (!input.read_tag()) {
    if (!input.tag.title_is("WAVESCOPE")) continue;
    // The knob offers 1 to 32 windows; keyframe text beyond that would keep
    // no history, or every window received.
    config.history_size =
        std::clamp(input.tag.get_property("HISTORY_SIZE", config.history_size), 1, 32);
    // A window needs at least one sample; the largest offered is the limit.
    config.window_size =
        std::clamp(input.tag.get_property("WINDOW_SIZE", config.window_size), 1, max_window);
    config.mode = input.tag.get_property("MODE", config.mode);
    config.trigger_level = input.tag.get_property("TRIGGER_LEVEL", config.trigger_level);
    // The window's size is taken from the keyframe under this condition alone, so other keyframes
    // leave the size of an open window as it is.
    if (is_defaults()) {
      w = input.tag.get_property("W", w);
      h = input.tag.get_property("H", h);
    }
  }
}

// Callers outside the window side hold its lock while a window is open, since update_gui walks the
// same vector.
void WaveScope::free_pending() {
  for (auto* f : pending) delete f;
  pending.clear();
}

void WaveScope::render_stop() {
  // Emptying the accumulator keeps samples from before the stop from being joined to those that
  // come after it. History is left alone, so the last picture stays.
  accum_fill = 0;
  // The pending frames belong to the window side: freed under its lock when
  // a window is open.
  if (thread && thread->window) {
    thread->window->lock_window("WaveScope::render_stop");
    free_pending();
    thread->window->unlock_window();
  } else {
    free_pending();
  }
}

int WaveScope::process_buffer(int64 size, Samples** buffer, int64 start, int rate) {
  const int tracks = get_total_buffers();
  const int channels = std::min(tracks, 2);
  // Each track is read straight into its output buffer and not written again, which is the whole
  // of the pass-through; the scope works on copies.
  for (int i = 0; i < tracks; i++) read_samples(buffer[i], i, rate, start, size);
  load_configuration();
  // Leftover samples and waiting frames belong to the old window length, so both are dropped. The
  // first call also comes through here, because active_window starts at 0.
  if (config.window_size != active_window) {
    render_stop();
    active_window = config.window_size;
  }
  // The message and accumulators are made on first use and then kept for later calls, so a steady
  // stream needs no allocation here.
  if (!message) message = new std::vector<unsigned char>(sizeof(WaveScopeHeader));
  if (!accum[0]) {
    accum[0] = new Samples(max_window);
    accum[1] = new Samples(max_window);
  }
  // Leftovers from the last call plus this input can exceed the space. With 200000 samples left
  // over and 100000 arriving, 300000 are needed against the initial 262144.
  if (accum_fill + size > accum[0]->get_allocated()) {
    accum[0]->allocate(accum_fill + size, accum_fill);
    accum[1]->allocate(accum_fill + size, accum_fill);
  }
  // Fetched after the growth above, since allocating can move the samples.
  double* a0 = accum[0]->get_data();
  double* a1 = accum[1]->get_data();
  memcpy(a0 + accum_fill, buffer[0]->get_data(), size * sizeof(double));
  // With a single track the index is min(1, 0) = 0, so both accumulators get the same samples and
  // the message keeps its two-channel layout.
  memcpy(a1 + accum_fill, buffer[std::min(1, channels - 1)]->get_data(), size * sizeof(double));
  accum_fill += size;
  frames_cut = 0;

  const int64 W = active_window;
  const int trigger = config.mode == RISING_TRIGGER || config.mode == FALLING_TRIGGER;
  const double level = config.trigger_level;
  while (accum_fill >= W) {
    // The capacity counts floats, not bytes, and it only grows. A third window of 4096 samples
    // needs 3 * 2 * 4096 = 24576 floats.
    if ((frames_cut + 1) * 2 * W > message_capacity) {
      message_capacity = (frames_cut + 1) * 2 * W;
      message->resize(sizeof(WaveScopeHeader) + message_capacity * sizeof(float));
    }
    // Without a trigger the windows follow back to back from the start of the accumulator: 3000
    // samples at a window size of 1024 give two windows and leave 952 for the next call.
    int64 u = 0;
    if (trigger) {
      u = -1;
      // The search starts at 1 because a crossing compares a sample with the one before, and ends
      // where a full window still fits behind the start. When accum_fill equals W the range is
      // empty and more input is awaited.
      for (int64 i = 1; i < accum_fill - W; i++) {
        // The comparison is strict on the earlier sample and inclusive on the later one, so a
        // signal that lands on the level counts once: for a rising level of 0, the samples -0.1,
        // 0, 0.1 cross at the 0 and not again at the 0.1.
        const int crossed = config.mode == RISING_TRIGGER ? a0[i - 1] < level && level <= a0[i]
                                                          : a0[i - 1] > level && level >= a0[i];
        if (crossed) {
          u = i;
          break;
        }
      }
      if (u < 0) {
        // Keep the last window's worth for the next input.
        memmove(a0, a0 + accum_fill - W, W * sizeof(double));
        memmove(a1, a1 + accum_fill - W, W * sizeof(double));
        accum_fill = W;
        break;
      }
    }
    // Worked out again for each window, because the resize above may have moved the message. A
    // window takes 2 * W floats, channel 0 first and then channel 1.
    float* out = (float*)(message->data() + sizeof(WaveScopeHeader)) + 2 * W * frames_cut;
    for (int64 i = 0; i < W; i++) {
      out[i] = (float)a0[u + i];
      out[W + i] = (float)a1[u + i];
    }
    // Samples ahead of the crossing go together with the window itself, so crossings inside a
    // window start no window of their own. The ranges may overlap, hence memmove.
    memmove(a0, a0 + u + W, (accum_fill - u - W) * sizeof(double));
    memmove(a1, a1 + u + W, (accum_fill - u - W) * sizeof(double));
    accum_fill -= u + W;
    frames_cut++;
  }
  WaveScopeHeader header{(int32_t)W, frames_cut, rate, channels};
  // Written last, when the number of windows is known and the message will not move again. The
  // message goes out even with no windows in it.
  memcpy(message->data(), &header, sizeof(header));
  // Two channels of four-byte floats make 8 bytes a sample: three windows of 32 samples give 768
  // bytes after the 16 of the header.
  send_render_gui(message->data(), (int)(sizeof(header) + 8 * W * frames_cut));
  return 0;
}

// -- the display side -----------------------------------------------------------------------------

void WaveScope::render_gui(void* data, int size) {
  if (!thread || !thread->window) return;
  PluginClientWindow* window = thread->window;
  window->lock_window("WaveScope::render_gui");
  WaveScopeHeader header;
  if (data && size >= (int)sizeof(header)) {
    // Copied out, so the header can be read whatever the alignment of the data.
    memcpy(&header, data, sizeof(header));
    // A message is taken only as far as it holds what its header says.
    const int64 W = header.window_size, F = header.frames;
    const bool valid = W > 0 && F >= 0 && header.channels >= 1 && header.channels <= 2 &&
                       (int64)sizeof(header) + 8 * W * F <= (int64)size;
    if (valid) {
      last_header = header;
      // Frames still waiting from earlier messages are late once a new one arrives. Marking them
      // due lets update_gui show them at once instead of falling further behind.
      for (auto* f : pending) f->due = 1;
      const float* windows = (const float*)((const unsigned char*)data + sizeof(header));
      for (int64 k = 0; k < F; k++) {
        auto* frame = new WaveScopeFrame((int)W, header.channels);
        memcpy(frame->data[0], windows + 2 * W * k, W * sizeof(float));
        memcpy(frame->data[1], windows + 2 * W * k + W, W * sizeof(float));
        pending.push_back(frame);
      }
      // The new frames are paced from this moment; update_gui reads the time passed since then.
      pace_timer->update();
    }
  }
  window->unlock_window();
}

// Holds v to 0 .. n - 1, and to 0 when n is zero, as for a canvas with no height.
static int limit(int v, int n) { return v < 0 ? 0 : (v >= n ? std::max(n - 1, 0) : v); }

// Repaints the canvas from history, oldest frame first, so newer traces cover older ones. It
// neither flashes nor draws the overlay; update_gui does both afterwards.
void WaveScope::draw_frames() {
  auto* window = static_cast<WaveScopeWindow*>(thread->window);
  WaveScopeCanvas* canvas = window->canvas;
  const int Wc = canvas->get_w(), Hc = canvas->get_h();
  const int cy = Hc / 2, cx = Wc / 2;
  canvas->clear_box(0, 0, Wc, Hc);
  const int K = (int)history.size();
  // Maps a level to a row with +1 at the top: on a canvas 480 high, 0.5 gives 120, and -1 gives
  // 480, which is held to 479.
  auto row = [&](double v) { return limit((int)std::floor(-v * Hc * 0.5 + cy), Hc); };
  for (int k = 0; k < K; k++) {
    WaveScopeFrame* frame = history[k];
    const bool newest = k == K - 1;
    // Older frames are darker: with four frames the first gets 128 * 1 / 4 = 32 and the third 96.
    // The newest is drawn in full colour instead.
    const int g = 128 * (k + 1) / K;
    const int grey = (g << 16) | (g << 8) | g;
    const int N = frame->size;
    if (config.mode == XY_MODE) {
      canvas->set_color(newest ? 0xffffff : grey);
      canvas->set_line_width(newest ? 2 : 1);
      int px = 0, py = 0;
      for (int l = 0; l < N; l++) {
        int x = limit((int)std::floor(frame->data[0][l] * Wc * 0.5f + cx), Wc);
        int y = limit((int)std::floor(-frame->data[1][l] * Hc * 0.5f + cy), Hc);
        if (l > 0) canvas->draw_line(px, py, x, y);
        px = x, py = y;
      }
    } else {
      // Channel 0 comes last, so its trace lies over that of channel 1.
      for (int c = frame->channels - 1; c >= 0; c--) {
        if (c == 0) canvas->set_color(newest ? 0xffffff : grey);
        else canvas->set_color(newest ? 0xff8080 : (g << 16) | ((128 * g / 255) << 8) | (128 * g / 255));
        canvas->set_line_width(newest ? 2 : 1);
        const float* d = frame->data[c];
        // Fewer samples than columns: the samples are spread out and joined by lines. With 32
        // samples on 640 columns they stand 20 apart.
        if (N < Wc) {
          if (N < 2) continue;
          int px = 0, py = 0;
          for (int m = 0; m < N; m++) {
            int x = limit((int)((int64)m * Wc / N), Wc);
            int y = limit((int)std::floor(-d[m] * Hc * 0.5f + cy), Hc);
            if (m > 0) canvas->draw_line(px, py, x, y);
            px = x, py = y;
          }
        } else {
          int prev_mid = 0;
          for (int m = 0; m < Wc; m++) {
            // At least one sample for each column: the column is drawn from the lowest to the
            // highest of its samples, so short peaks stay visible. With 1024 samples on 512
            // columns, column m covers samples 2m and 2m + 1.
            int64 s0 = (int64)m * N / Wc, s1 = (int64)(m + 1) * N / Wc;
            if (s1 <= s0) s1 = s0 + 1;
            double lo = d[s0], hi = d[s0];
            for (int64 s = s0; s < s1 && s < N; s++) lo = std::min(lo, (double)d[s]), hi = std::max(hi, (double)d[s]);
            int r1 = row(hi), r2 = row(lo);
            canvas->draw_line(m, r1, m, r2);
            // Neighbouring columns are joined through their middles; otherwise a steep signal
            // would leave gaps between the vertical strokes.
            int mid = (r1 + r2) / 2;
            if (m > 0) canvas->draw_line(m, prev_mid, m, mid);
            prev_mid = mid;
          }
        }
      }
    }
    canvas->set_line_width(1);
  }
}

void WaveScope::update_gui() {
  if (!thread || !thread->window) return;
  const int changed = load_configuration();
  auto* window = static_cast<WaveScopeWindow*>(thread->window);
  window->lock_window("WaveScope::update_gui");
  if (changed) window->update_gui();
  if (!pending.empty()) {
    int64 j = 0;
    const int64 W = last_header.window_size, R = last_header.sample_rate;
    if (W > 0 && R > 0) {
      const int64 t = std::max<int64>(0, pace_timer->get_difference());
      // Counts the whole windows that have sounded since the timer was set. At 48000 Hz and 4800
      // samples a window, 250 ms give 2; their 200 ms are then taken off, and the other 50 count
      // towards the next call.
      j = (t * R / W) / 1000;
      if (j > 0) pace_timer->subtract(j * W * 1000 / R);
    }
    int64 due = 0;
    for (auto* f : pending) due += f->due;
    // Late frames are added to those whose time has come, but no more can be taken than are
    // waiting.
    const int64 take = std::min<int64>(j + due, (int64)pending.size());
    // Room is made from the oldest end: four frames kept, two taken and a history size of 4 drop
    // two.
    const int64 drop = (int64)history.size() + take - config.history_size;
    if (!history.empty() && drop > 0) {
      const int64 n = std::min<int64>(drop, (int64)history.size());
      for (int64 i = 0; i < n; i++) delete history[i];
      history.erase(history.begin(), history.begin() + n);
    }
    history.insert(history.end(), pending.begin(), pending.begin() + take);
    pending.erase(pending.begin(), pending.begin() + take);
    // Set again after the deletions, since the frame it pointed at may have just been freed.
    current_frame = history.empty() ? nullptr : history.back();
    draw_frames();
    // The readouts follow the new frame. No redraw is asked for, as draw_frames has wiped the old
    // probe lines and draw_overlay puts them back.
    window->calculate_probe(window->probe_x, window->probe_y, 0);
    window->draw_overlay();
    window->canvas->flash();
    // Bounds the memory used when windows arrive faster than they are shown, giving up the oldest
    // first.
    while ((int)pending.size() > max_pending) {
      delete pending.front();
      pending.erase(pending.begin());
    }
  }
  window->unlock_window();
}

// -- parameters by name --------------------------------------------------------------------

int WaveScope::set_param(const std::string& name, const std::string& value, std::string& error) {
  // Changes config alone; it neither notifies the host nor touches the window.
  if (name == "window_size") {
    config.window_size = plugin_param_int_in_range(value, 32, max_window);
  } else if (name == "history_size") {
    config.history_size = plugin_param_int_in_range(value, 1, 32);
  } else if (name == "trigger_level") {
    config.trigger_level = plugin_param_float_in_range(value, -1, 1);
  } else if (name == "mode") {
    // The order must follow the mode enum, as the index becomes the mode: both "rising" and "2"
    // give 2.
    static const char* const names[] = {"xy", "waveform", "rising", "falling"};
    int mode = -1;
    for (int m = 0; m < 4; m++)
      if (value == names[m] || value == std::to_string(m)) mode = m;
    // Rejected before config is touched, so a bad value leaves the old mode in force.
    if (mode < 0) {
      error = "invalid_value: '" + value + "' for parameter 'mode' (xy, waveform, rising or falling)";
      return -1;
    }
    config.mode = mode;
  } else {
    error = plugin_param_unknown(plugin_title(), name);
    return -1;
  }
  return 0;
}
