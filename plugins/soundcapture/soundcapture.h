// Live audio input: the tracks' buffers filled with audio recorded from the
// host's sound input.  Recorded audio goes into a ring per input channel,
// indexed by timeline position; recording follows demand, fragment by
// fragment.
#pragma once

#include "pluginclient.h"
#include "pluginwindow.h"
#include "toolkit.h"

class AudioDevice;

class SoundCapture : public PluginAClient {
 public:
  explicit SoundCapture(PluginServer* server);
  ~SoundCapture() override;
  int is_realtime() override;
  int is_multichannel() override;
  int is_synthesis() override;
  const char* plugin_title() override;
  PluginClientWindow* new_window() override;
  int load_configuration() override;
  void update_gui() override;
  void save_data(KeyFrame* keyframe) override;
  void read_data(KeyFrame* keyframe) override;
  void render_stop() override;
  int process_buffer(int64 size, Samples** buffers, int64 start_position, int sample_rate) override;

  AudioDevice* device = nullptr;
  Samples** ring = nullptr;
  int ring_channels = 0;
  int64 ring_size = 0;
  int64 write_index = 0;
  int channels = 0;
  int fragment_size = 0;
  int64 recorded_position = 0;

 private:
  void close_device();
  void delete_ring();
  int* overload = nullptr;
  double* peaks = nullptr;
};

class SoundCaptureWindow : public PluginClientWindow {
 public:
  explicit SoundCaptureWindow(SoundCapture* plugin);
  int create_objects() override;
};
