// The sound input device as a recording plug-in uses it.  Nothing here
// reaches a sound card: the samples come from a stand-in source, a function
// set for the whole process (a test's generator, or the sound file of
// `nrvhost render --capture`), fragment by fragment in the order recorded.
// Without a source the device records silence.
#pragma once

#include "edl.h"
#include "nrv_api.h"

#include <functional>
#include <vector>

class MWindow;
class Samples;

class NRV_API AudioDevice {
 public:
  explicit AudioDevice(MWindow* mwindow);
  ~AudioDevice();
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  // Opens the input; returns 0.  The device records `channels` channels at
  // `rate` in fragments of `samples`.
  int open_input(AudioInConfig* aconfig, VideoInConfig* vconfig, int rate, int samples, int channels,
                 int real_time);
  int start_recording();
  // Records one fragment of `samples` samples per channel into data[c] from
  // index input_offset on (held to each buffer's room), and the fragment's
  // peak (max) and whether it went over full scale (over) per channel.
  // Returns 0, 1 when the device is not recording (the fragment is silence).
  int read_buffer(Samples** data, int channels, int samples, int* over, double* max, int input_offset);
  // Whether the input's settings changed while recording; config_update
  // takes them on.
  int config_updated();
  void config_update();
  // Wakes a read waiting for the device, and stops recording.
  int interrupt_crash();
  int close_all();

  int is_recording() const { return recording; }
  // Samples per channel recorded since open_input.
  long long recorded() const { return total_recorded; }

  // The stand-in source: fills dst[c][0 .. samples - 1] for every channel
  // with what the input records from `position` (samples since the device
  // was opened).  Null: silence.
  using Source = std::function<void(double* const* dst, int channels, long long position, int samples)>;
  static void set_source(Source source);
  // Devices opened and closed in the process, for tests.
  static int opened_count();
  static int closed_count();

 private:
  MWindow* mwindow;
  int open = 0, recording = 0;
  int rate = 0, fragment = 0, channels = 0;
  long long total_recorded = 0;
  // One fragment per channel, kept between reads.
  std::vector<std::vector<double>> scratch;
  std::vector<double*> rows;
};
