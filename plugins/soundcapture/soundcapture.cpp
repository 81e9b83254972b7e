/*
 * Records from the host's audio device on demand and plays the result at timeline positions. The
 * first process_buffer call that finds usable recording settings opens the device; calls then read
 * whole fragments into the ring until it covers the requested buffer, and copy from the ring to
 * the tracks. write_index and recorded_position advance together, since the slot at write_index
 * receives the sample for recorded_position, and playback finds its place from that pairing.
 * render_stop closes the device and resets the pair, so the next call opens and anchors again.
 */
#include "soundcapture.h"

#include "audiodevice.h"
#include "edl.h"
#include "language.h"
#include "pluginserver.h"
#include "samples.h"

#include <algorithm>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server) { return new SoundCapture(server); }

SoundCapture::SoundCapture(PluginServer* server) : PluginAClient(server) {}

SoundCapture::~SoundCapture() {
  close_device();
  delete_ring();
}

int SoundCapture::is_realtime() { return 1; }
int SoundCapture::is_multichannel() { return 1; }
int SoundCapture::is_synthesis() { return 1; }
const char* SoundCapture::plugin_title() { return "Live Audio"; }
PluginClientWindow* SoundCapture::new_window() { return new SoundCaptureWindow(this); }
// There are no settings of its own to load or save: channels and fragment size come from the
// session's recording settings when the device is opened.
int SoundCapture::load_configuration() { return 0; }
void SoundCapture::update_gui() {}
void SoundCapture::save_data(KeyFrame*) {}
void SoundCapture::read_data(KeyFrame*) {}

// Returns at once without a device, so the destructor can run after render_stop. The null pointer
// left behind is what makes process_buffer open a device again.
void SoundCapture::close_device() {
  if (!device) return;
  device->interrupt_crash();
  device->close_all();
  delete device;
  device = nullptr;
}

// Also works before the first ring exists: ring_channels is then 0, so the loop does not touch the
// null ring, and delete[] accepts null.
void SoundCapture::delete_ring() {
  for (int i = 0; i < ring_channels; i++) delete ring[i];
  delete[] ring;
  ring = nullptr;
  ring_channels = 0;
  ring_size = 0;
  delete[] overload;
  delete[] peaks;
  overload = nullptr;
  peaks = nullptr;
}

// The ring's memory stays allocated for the next render; the device and the positions are given
// up.
void SoundCapture::render_stop() {
  close_device();
  write_index = 0;
  recorded_position = 0;
}

int SoundCapture::process_buffer(int64 size, Samples** buffers, int64 start_position, int sample_rate) {
  const int tracks = get_total_buffers();
  int opening = 0;
  if (!device) {
    RecordingSettings* settings = get_edl()->session->recording;
    if (settings && settings->aconfig_in.channels > 0 && settings->record_fragment_size > 0) {
      channels = settings->aconfig_in.channels;
      fragment_size = settings->record_fragment_size;
      device = new AudioDevice(server ? server->get_mwindow() : nullptr);
      device->open_input(&settings->aconfig_in, &settings->vconfig_in, get_project_samplerate(), fragment_size,
                         channels, settings->real_time_record);
      device->start_recording();
      recorded_position = start_position;
      opening = 1;
    }
  }
  // Without recording settings nothing is recorded: silence.
  if (!device) {
    for (int i = 0; i < tracks; i++) std::fill(buffers[i]->get_data(), buffers[i]->get_data() + size, 0.0);
    return 0;
  }
  if (size <= 0) return 0;
  const int64 fs = fragment_size;
  // The channel count is compared because the ring outlives render_stop, and a device opened later
  // may be set to another number of channels.
  if (!ring || ring_size < size + fs || ring_channels != channels) {
    delete_ring();
    // Whole fragments holding the buffer and one fragment more: the
    // fragments recorded for a buffer never overwrite what it plays.
    ring_size = (size + fs + fs - 1) / fs * fs;
    ring = new Samples*[channels];
    for (int i = 0; i < channels; i++) ring[i] = new Samples(ring_size);
    ring_channels = channels;
    overload = new int[channels];
    peaks = new double[channels];
    write_index = 0;
  }
  const int64 N = ring_size;
  // The ring reaches back N samples from recorded_position. A start older than that, or one at
  // least N ahead, moves the anchor to the start, so a long jump forward does not have to be
  // recorded through.
  if (recorded_position - N > start_position) recorded_position = start_position;
  if (start_position + size > recorded_position && recorded_position + N <= start_position)
    recorded_position = start_position;
  // The opening call records a second ahead, as far as the ring holds it.
  const int64 target =
      opening ? start_position + std::min<int64>(size + std::max(sample_rate, 0), N) : start_position + size;
  while (recorded_position < target) {
    if (device->read_buffer(ring, channels, fragment_size, overload, peaks, (int)write_index) &&
        device->config_updated())
      device->config_update();
    // In a ring built for this fragment size write_index lands on N exactly, so no fragment is
    // split at the end: with 256 and 1280 it runs 0, 256 .. 1024, 0.
    write_index += fs;
    recorded_position += fs;
    if (write_index >= N) write_index = 0;
  }
  // Steps back from write_index by the distance between recorded_position and the start. With N
  // 1280, start 1000, write_index 768 and recorded_position 2048 this gives -280, raised to 1000,
  // because % keeps the sign of a negative left side.
  int64 r = (start_position + write_index - recorded_position) % N;
  if (r < 0) r += N;
  for (int i = 0; i < tracks; i++) {
    // Tracks beyond the input channels repeat the last channel.
    const double* src = ring[std::min(i, channels - 1)]->get_data();
    double* dst = buffers[i]->get_data();
    int64 at = r;
    for (int64 k = 0; k < size; k++) {
      dst[k] = src[at];
      if (++at == N) at = 0;
    }
  }
  return 0;
}

SoundCaptureWindow::SoundCaptureWindow(SoundCapture* plugin)
    : PluginClientWindow(plugin, kt_xs(300), kt_ys(160), kt_xs(300), kt_ys(160), 0) {}

int SoundCaptureWindow::create_objects() {
  add_subwindow(new KT_Title(kt_xs(10), kt_ys(10), _("Live audio")));
  show_window(1);
  return 0;
}
