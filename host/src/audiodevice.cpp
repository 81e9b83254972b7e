/*
 * Simulates an audio input whose samples come from a callback shared by the whole process.
 * open_input stores the format and rewinds the position, start_recording lets audio flow, and
 * read_buffer then asks the callback for samples at that position, measures peaks and copies them
 * out. A mutex guards the callback, and the open and close counts span all devices.
 */
#include "audiodevice.h"

#include "samples.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace {
std::mutex source_lock;
// Built on first use; hold source_lock while touching the result.
AudioDevice::Source& source() {
  static AudioDevice::Source s;
  return s;
}
std::atomic<int> opened{0}, closed{0};
}  // namespace

AudioDevice::AudioDevice(MWindow* mwindow) : mwindow(mwindow) {}
AudioDevice::~AudioDevice() { close_all(); }

void AudioDevice::set_source(Source s) {
  std::lock_guard<std::mutex> hold(source_lock);
  source() = std::move(s);
}
int AudioDevice::opened_count() { return opened; }
int AudioDevice::closed_count() { return closed; }

int AudioDevice::open_input(AudioInConfig*, VideoInConfig*, int rate, int samples, int channels, int) {
  // Reopening counts as one close plus one open.
  if (open) close_all();
  this->rate = rate;
  fragment = samples;
  this->channels = channels;
  total_recorded = 0;
  open = 1;
  opened++;
  return 0;
}

int AudioDevice::start_recording() {
  if (!open) return 1;
  recording = 1;
  return 0;
}

int AudioDevice::read_buffer(Samples** data, int channels, int samples, int* over, double* max,
                             int input_offset) {
  if (!data || channels < 1 || samples < 1) return 1;
  // rows points into scratch, so both are rebuilt together when the shape changes.
  if ((int)scratch.size() != channels || scratch[0].size() != (size_t)samples) {
    scratch.assign(channels, std::vector<double>((size_t)samples, 0.0));
    rows.clear();
    for (auto& c : scratch) rows.push_back(c.data());
  }
  auto& fragment_data = scratch;
  for (auto& c : fragment_data) std::fill(c.begin(), c.end(), 0.0);
  if (recording) {
    // Held throughout the callback, which therefore must not call set_source.
    std::lock_guard<std::mutex> hold(source_lock);
    if (source()) source()(rows.data(), channels, total_recorded, samples);
  }
  for (int c = 0; c < channels; c++) {
    double peak = 0;
    for (double v : fragment_data[c]) peak = std::max(peak, std::fabs(v));
    if (max) max[c] = peak;
    // A peak of exactly 1.0 is not over.
    if (over) over[c] = peak > 1.0;
    Samples* dst = data[c];
    if (!dst) continue;
    // With 1000 allocated, offset 100 and input_offset 800, only 100 samples fit.
    const long long room = dst->get_allocated() - dst->get_offset() - input_offset;
    const long long n = std::max(0ll, std::min<long long>(samples, room));
    if (input_offset < 0) continue;
    std::copy(fragment_data[c].begin(), fragment_data[c].begin() + n, dst->get_data() + input_offset);
  }
  // Not recording: silence was delivered, and the position stays put.
  if (!recording) return 1;
  total_recorded += samples;
  return 0;
}

int AudioDevice::config_updated() { return 0; }
void AudioDevice::config_update() {}

int AudioDevice::interrupt_crash() {
  recording = 0;
  return 0;
}

int AudioDevice::close_all() {
  if (!open) return 0;
  recording = 0;
  open = 0;
  closed++;
  return 0;
}
