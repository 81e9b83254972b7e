// Speed of gain and normalize on ten minutes of stereo at 48 kHz, run as the
// editor runs them (buffers of 4096 samples, one gain instance per channel,
// normalize's two passes), beside a plain copy of the same samples (the
// memory-bandwidth floor).  The plug-in files are loaded from the plug-in
// directory.
//
//   audio_bench [--benchmark_filter=...]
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
      c[0][i] = 0.5 * std::sin(i * 0.01);
      c[1][i] = 0.25 * std::sin(i * 0.013);
    }
    return c;
  }();
  return channels;
}

void BM_Copy(benchmark::State& state) {
  soundbench::plain_copy(state, track());
}

void BM_Gain(benchmark::State& state) {
  // One instance per channel, as on two tracks.
  TestHost hosts[2];
  for (int c = 0; c < 2; c++) {
    if (!hosts[c].load("gain")) {
      state.SkipWithError("cannot load the gain plug-in");
      return;
    }
    hosts[c].get_server()->project.sample_rate = kRate;
    hosts[c].get_server()->audio.set_channel(0, track()[c]);
    hosts[c].set_default_keyframe("<GAIN LEVEL=\"-3\"></GAIN>");
  }
  std::vector<std::vector<double>> out(2, std::vector<double>(kLength));
  Samples buffer(kBuffer);
  Samples* buffers[] = {&buffer};
  for (auto _ : state) {
    for (int c = 0; c < 2; c++) {
      for (int64 start = 0; start < kLength; start += kBuffer) {
        const int64 n = std::min(kBuffer, kLength - start);
        hosts[c].get_server()->process_audio(buffers, 1, n, start);
        memcpy(out[c].data() + start, buffer.get_data(), n * sizeof(double));
      }
    }
    benchmark::DoNotOptimize(out[1].data());
  }
  set_processed(state);
}

void BM_Normalize(benchmark::State& state) {
  TestHost host;
  if (!host.load("normalize")) {
    state.SkipWithError("cannot load the normalize plug-in");
    return;
  }
  PluginServer* server = host.get_server();
  server->project.sample_rate = kRate;
  server->audio.fragment_size = kBuffer;
  for (int c = 0; c < 2; c++) server->audio.set_channel(c, track()[c]);
  std::vector<std::vector<double>> out(2, std::vector<double>(kLength));
  for (auto _ : state) {
    int64 written = 0;
    server->render_audio(2, 0, kLength, [&](Samples** b, int channels, int64 n) {
      for (int c = 0; c < channels; c++) memcpy(out[c].data() + written, b[c]->get_data(), n * sizeof(double));
      written += n;
      return 0;
    });
    benchmark::DoNotOptimize(out[1].data());
  }
  set_processed(state);
}

BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Normalize)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
