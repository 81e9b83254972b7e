// Speed of trackmix (three tracks), crossfade, silencecut, soundlag,
// soundrepeat and soundbackward on ten minutes of stereo at 48 kHz, run as
// the editor runs them (buffers of 4096 samples, one instance per channel
// for the single-channel ones), beside a plain copy of the same samples.
// The plug-in files are loaded from the plug-in directory.
//
//   audioutil_bench [--benchmark_filter=...]
//
// The time reported per iteration is the time for the whole ten minutes.

#include "pluginclient.h"
#include "pluginserver.h"
#include "samples.h"
#include "soundbench.h"
#include "testhost.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using soundbench::kBuffer;
using soundbench::kLength;
using soundbench::kRate;
using soundbench::set_processed;

// The three channels are built on the first call and kept for the life of the process, so each
// benchmark reads the same samples through the returned reference. The stereo benchmarks take
// channels 0 and 1; trackmix and crossfade need the third.
const std::vector<std::vector<double>>& track() {
  static const std::vector<std::vector<double>> channels = [] {
    std::vector<std::vector<double>> c(3, std::vector<double>(kLength));
    for (int64 i = 0; i < kLength; i++) {
      // Sound with quiet gaps, so that gap removal has work to do.
      const double gate = (i / 24000) % 3 == 0 ? 0.001 : 1.0;
      // The integer division in gate cuts this channel into runs of 24000 samples, half a second
      // at 48 kHz: run 0 is quiet, runs 1 and 2 are at full level, run 3 is quiet again. A quiet
      // run peaks at 0.5 * 0.001 = 0.0005.
      c[0][i] = 0.5 * std::sin(i * 0.01) * gate;
      c[1][i] = 0.25 * std::sin(i * 0.013);
      c[2][i] = 0.3 * std::sin(i * 0.007);
    }
    return c;
  }();
  return channels;
}

void BM_Copy(benchmark::State& state) {
  soundbench::plain_copy(state, track());
}

// One instance per channel of the stereo track, buffer by buffer.
void single_channel(benchmark::State& state, const char* name, const char* keyframe) {
  TestHost hosts[2];
  for (int c = 0; c < 2; c++) {
    // A failed load marks the benchmark as skipped and returns before the timing loop, so no time
    // is reported for a plug-in that did not run.
    if (!hosts[c].load(name)) {
      state.SkipWithError((std::string("cannot load the ") + name + " plug-in").c_str());
      return;
    }
    PluginServer* server = hosts[c].get_server();
    server->project.sample_rate = kRate;
    server->total_len = kLength;
    server->audio.set_channel(0, track()[c]);
    // With a null keyframe no default keyframe is set here.
    if (keyframe) hosts[c].set_default_keyframe(keyframe);
  }
  std::vector<std::vector<double>> out(2, std::vector<double>(kLength));
  Samples buffer(kBuffer);
  Samples* buffers[] = {&buffer};
  for (auto _ : state) {
    for (int c = 0; c < 2; c++) {
      for (int64 start = 0; start < kLength; start += kBuffer) {
        // The track is no whole number of buffers: 28800000 samples make 7031 buffers of 4096 and
        // a last one of 1024. Without the minimum, the copy below would run past the end of out.
        const int64 n = std::min(kBuffer, kLength - start);
        hosts[c].get_server()->process_audio(buffers, 1, n, start);
        memcpy(out[c].data() + start, buffer.get_data(), n * sizeof(double));
      }
      // The next iteration takes the same instance back to sample 0, so each pass over a channel
      // is closed first. The call falls within the measured time.
      hosts[c].client()->render_stop();
    }
    benchmark::DoNotOptimize(out[1].data());
  }
  set_processed(state);
}

void BM_SilenceCut(benchmark::State& state) { single_channel(state, "silencecut", nullptr); }
void BM_SoundLag(benchmark::State& state) { single_channel(state, "soundlag", nullptr); }
void BM_SoundRepeat(benchmark::State& state) { single_channel(state, "soundrepeat", nullptr); }
void BM_SoundBackward(benchmark::State& state) {
  single_channel(state, "soundbackward", "<SOUNDBACKWARD ENABLED=\"1\"></SOUNDBACKWARD>");
}

// Unlike single_channel, one instance receives all three channels in a single call, one buffer for
// each.
void BM_TrackMix(benchmark::State& state) {
  TestHost host;
  if (!host.load("trackmix")) {
    state.SkipWithError("cannot load the trackmix plug-in");
    return;
  }
  PluginServer* server = host.get_server();
  server->project.sample_rate = kRate;
  for (int c = 0; c < 3; c++) server->audio.set_channel(c, track()[c]);
  std::vector<std::vector<double>> out(3, std::vector<double>(kLength));
  Samples b0(kBuffer), b1(kBuffer), b2(kBuffer);
  Samples* buffers[] = {&b0, &b1, &b2};
  for (auto _ : state) {
    for (int64 start = 0; start < kLength; start += kBuffer) {
      const int64 n = std::min(kBuffer, kLength - start);
      server->process_audio(buffers, 3, n, start);
      for (int c = 0; c < 3; c++) memcpy(out[c].data() + start, buffers[c]->get_data(), n * sizeof(double));
    }
    benchmark::DoNotOptimize(out[0].data());
  }
  set_processed(state);
}

// Instance c fades from channel c to channel c + 1, that is 0 to 1 and 1 to 2. The transition is
// as long as the whole track, with start as the position in it.
void BM_Crossfade(benchmark::State& state) {
  TestHost hosts[2];
  for (auto& h : hosts)
    if (!h.load("crossfade")) {
      state.SkipWithError("cannot load the crossfade plug-in");
      return;
    }
  std::vector<std::vector<double>> out(2, std::vector<double>(kLength));
  Samples outgoing(kBuffer), incoming(kBuffer);
  for (auto _ : state) {
    for (int c = 0; c < 2; c++) {
      for (int64 start = 0; start < kLength; start += kBuffer) {
        const int64 n = std::min(kBuffer, kLength - start);
        memcpy(outgoing.get_data(), track()[c].data() + start, n * sizeof(double));
        // The result is read back from incoming, so its source samples must be loaded again before
        // each call. These copies are timed too.
        memcpy(incoming.get_data(), track()[c + 1].data() + start, n * sizeof(double));
        hosts[c].process_audio_transition(&outgoing, &incoming, n, start, kLength);
        memcpy(out[c].data() + start, incoming.get_data(), n * sizeof(double));
      }
    }
    benchmark::DoNotOptimize(out[1].data());
  }
  set_processed(state);
}

// UseRealTime bases the iteration count and the rates on wall-clock time instead of the main
// thread's CPU time.
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrackMix)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Crossfade)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SilenceCut)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoundLag)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoundRepeat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoundBackward)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
