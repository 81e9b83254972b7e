/*
 * Drives the capture plugin through a test host whose audio device is fed by a generator, so that
 * sample values tell which recorded sample landed where. Capture sets up the project and recording
 * settings before the first buffer is asked for, and its run method returns what the tracks
 * received. The expected values follow from the ring size and from how many whole fragments
 * earlier calls have recorded.
 */
#include "soundcapture.h"

#include "audiodevice.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

constexpr int rate = 1000;  // one second ahead is 1000 samples

// Recorded sample k of channel c is c * 1e6 + k: the output names what was
// recorded when.
void generator(double* const* dst, int channels, long long position, int samples) {
  // Channels stay apart as long as fewer than a million samples are recorded; channel 1 starts at
  // 1000000.
  for (int c = 0; c < channels; c++)
    for (int k = 0; k < samples; k++) dst[c][k] = c * 1e6 + (double)(position + k);
}

struct Capture {
  TestHost host;
  SoundCapture* plugin;
  PluginServer* server;
  Capture(int channels, int fragment, bool settings = true) {
    // The source is set on the class, not on one device, so it has to be in place before the
    // plugin opens a device and is removed again by the destructor.
    AudioDevice::set_source(generator);
    plugin = static_cast<SoundCapture*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = rate;
    server->project.has_recording = settings;
    server->project.recording.aconfig_in.channels = channels;
    server->project.recording.record_fragment_size = fragment;
  }
  ~Capture() { AudioDevice::set_source(nullptr); }
  std::vector<std::vector<double>> run(int tracks, int64 position, int64 size) {
    std::vector<std::unique_ptr<Samples>> owned;
    std::vector<Samples*> b;
    for (int t = 0; t < tracks; t++) {
      owned.push_back(std::make_unique<Samples>(size));
      // The generator does not produce -7 and silence is 0, so a sample the plugin fails to write
      // shows up in the comparison.
      for (int64 k = 0; k < size; k++) owned.back()->get_data()[k] = -7;
      b.push_back(owned.back().get());
    }
    EXPECT_EQ(server->process_audio(b.data(), tracks, size, position), 0);
    std::vector<std::vector<double>> out;
    for (auto* s : b) out.emplace_back(s->get_data(), s->get_data() + size);
    return out;
  }
};

void expect_recorded(const std::vector<double>& out, double first, const char* what) {
  for (size_t k = 0; k < out.size(); k++) ASSERT_EQ(out[k], first + (double)k) << what << " sample " << k;
}

TEST(SoundCapture, BuffersPlayWhatWasRecordedInOrder) {
  Capture cap(2, 256);
  const auto first = cap.run(2, 0, 1000);
  // The ring is five fragments (the buffer and one fragment more); the
  // opening call fills it, as much of the second ahead as it holds.
  EXPECT_EQ(cap.plugin->ring_size, 1280);
  EXPECT_EQ(cap.plugin->recorded_position, 1280);
  expect_recorded(first[0], 0, "first buffer, channel 0");
  expect_recorded(first[1], 1e6, "first buffer, channel 1");
  // Positions up to 2000 need three more fragments, which take the recording from 1280 to 2048.
  // That is why the seek back below starts with recorded sample 2048.
  expect_recorded(cap.run(2, 1000, 1000)[0], 1000, "second buffer");
  // A seek back past what the ring holds re-anchors it at the new position,
  // with the audio recorded from then on.
  expect_recorded(cap.run(2, 0, 100)[0], 2048, "after the seek back");
}

TEST(SoundCapture, BuffersNotInWholeFragmentsPlayAnUnbrokenRecording) {
  Capture cap(1, 256);
  // The ring here is 768 samples. As 300 is no multiple of 256, copies start inside fragments and
  // some wrap: the buffer at 600 takes slots 600 .. 767, then 0 .. 131.
  for (int64 at = 0; at < 5000; at += 300) expect_recorded(cap.run(1, at, 300)[0], (double)at, "buffer of 300");
}

TEST(SoundCapture, LargerBufferGrowsTheRingAndExtraTracksTakeTheLastChannel) {
  Capture cap(1, 256);
  cap.run(3, 0, 100);
  // 100 + 256 rounds up to two fragments; below, 600 + 256 = 856 rounds up to four.
  EXPECT_EQ(cap.plugin->ring_size, 512);
  const auto out = cap.run(3, 100, 600);
  EXPECT_EQ(cap.plugin->ring_size, 1024);
  for (int t = 1; t < 3; t++) EXPECT_EQ(out[t], out[0]) << "track " << t;
}

TEST(SoundCapture, RenderStopClosesAndTheNextCallOpensAgain) {
  Capture cap(1, 100);
  // The counters are shared by the whole test program, so the test compares against their values
  // at its start.
  const int opened = AudioDevice::opened_count(), closed = AudioDevice::closed_count();
  cap.run(1, 0, 100);
  EXPECT_EQ(AudioDevice::opened_count(), opened + 1);
  cap.plugin->render_stop();
  EXPECT_EQ(AudioDevice::closed_count(), closed + 1);
  EXPECT_EQ(cap.plugin->device, nullptr);
  // The timeline position is 5000 but the reopened device starts its recording at sample 0, so the
  // buffer has to begin with 0.
  const auto again = cap.run(1, 5000, 100);
  EXPECT_EQ(AudioDevice::opened_count(), opened + 2);
  expect_recorded(again[0], 0, "after reopening");
}

TEST(SoundCapture, WithoutRecordingSettingsTheOutputIsSilence) {
  Capture cap(2, 256, false);
  const int opened = AudioDevice::opened_count();
  for (const auto& track : cap.run(2, 0, 500))
    for (double v : track) ASSERT_EQ(v, 0.0);
  // Silence has to come without a device being opened at all.
  EXPECT_EQ(AudioDevice::opened_count(), opened);
}

}  // namespace
