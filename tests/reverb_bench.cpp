// Speed of reverb (its defaults: 128 reflections per channel), combreverb and
// echo on ten minutes of stereo at 48 kHz, run as the editor runs them
// (buffers of 4096 samples, both channels through one instance), beside a
// plain copy of the same samples.  The plug-in files are loaded from the
// plug-in directory.
//
//   reverb_bench [--benchmark_filter=...]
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
#include <vector>

namespace {

using soundbench::kBuffer;
using soundbench::kLength;
using soundbench::kRate;
using soundbench::set_processed;

const std::vector<std::vector<double>>& track() {
  static const std::vector<std::vector<double>> channels = [] {
    std::vector<std::vector<double>> c(2, std::vector<double>(kLength));
    for (int64 i = 0; i < kLength; i++) {
      c[0][i] = 0.5 * std::sin(i * 0.01) + 0.2 * std::sin(i * 0.31);
      c[1][i] = 0.25 * std::sin(i * 0.013) + 0.1 * std::sin(i * 0.9);
    }
    return c;
  }();
  return channels;
}

void BM_Copy(benchmark::State& state) {
  soundbench::plain_copy(state, track());
}

void run_stereo(benchmark::State& state, const char* name, const char* keyframe) {
  TestHost host;
  if (!host.load(name)) {
    state.SkipWithError("cannot load the plug-in");
    return;
  }
  PluginServer* server = host.get_server();
  server->project.sample_rate = kRate;
  server->project.processors = 4;
  for (int c = 0; c < 2; c++) server->audio.set_channel(c, track()[c]);
  if (keyframe) host.set_default_keyframe(keyframe);
  std::vector<std::vector<double>> out(2, std::vector<double>(kLength));
  Samples a(kBuffer), b(kBuffer);
  Samples* buffers[] = {&a, &b};
  for (auto _ : state) {
    for (int64 start = 0; start < kLength; start += kBuffer) {
      const int64 n = std::min(kBuffer, kLength - start);
      server->process_audio(buffers, 2, n, start);
      for (int c = 0; c < 2; c++) memcpy(out[c].data() + start, buffers[c]->get_data(), n * sizeof(double));
      // The spectrum frames nobody takes.
      if (server->gui_frames.size() > 64) server->gui_frames.clear();
    }
    server->gui_frames.clear();
    benchmark::DoNotOptimize(out[1].data());
  }
  set_processed(state);
}

void BM_Reverb(benchmark::State& state) { run_stereo(state, "reverb", nullptr); }
void BM_CombReverb(benchmark::State& state) { run_stereo(state, "combreverb", nullptr); }
void BM_Echo(benchmark::State& state) { run_stereo(state, "echo", nullptr); }

}  // namespace

BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Reverb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CombReverb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Echo)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
