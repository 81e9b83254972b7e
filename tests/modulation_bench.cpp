// Speed of the vocoder (32 bands), chorus (4 voices per channel), flanger,
// tremolo, denoise and spectralclean on ten minutes of stereo at 48 kHz, run
// as the editor runs them (buffers of 4096 samples; the multichannel vocoder
// and chorus take both channels in one instance, the others one instance
// per channel), beside a plain copy of the same samples.  The plug-in files
// are loaded from the plug-in directory.
//
//   modulation_bench [--benchmark_filter=...]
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

// Both channels through one multichannel instance.
void run_stereo(benchmark::State& state, const char* name, const char* keyframe) {
  TestHost host;
  if (!host.load(name)) {
    state.SkipWithError("cannot load the plug-in");
    return;
  }
  PluginServer* server = host.get_server();
  server->project.sample_rate = kRate;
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
    }
    benchmark::DoNotOptimize(out[1].data());
  }
  set_processed(state);
}

// One instance per channel, as for a plug-in that is not multichannel.
void run_channels(benchmark::State& state, const char* name, const char* keyframe) {
  TestHost hosts[2];
  for (int c = 0; c < 2; c++) {
    if (!hosts[c].load(name)) {
      state.SkipWithError("cannot load the plug-in");
      return;
    }
    PluginServer* server = hosts[c].get_server();
    server->project.sample_rate = kRate;
    server->audio.set_channel(0, track()[c]);
    if (keyframe) hosts[c].set_default_keyframe(keyframe);
  }
  std::vector<std::vector<double>> out(2, std::vector<double>(kLength));
  Samples a(kBuffer);
  Samples* buffers[] = {&a};
  for (auto _ : state) {
    for (int64 start = 0; start < kLength; start += kBuffer) {
      const int64 n = std::min(kBuffer, kLength - start);
      for (int c = 0; c < 2; c++) {
        hosts[c].get_server()->process_audio(buffers, 1, n, start);
        memcpy(out[c].data() + start, a.get_data(), n * sizeof(double));
      }
    }
    benchmark::DoNotOptimize(out[1].data());
  }
  set_processed(state);
}

void BM_Vocoder(benchmark::State& state) { run_stereo(state, "vocoder", "<VOCODER BANDS=\"32\"></VOCODER>"); }
void BM_Chorus(benchmark::State& state) { run_stereo(state, "chorus", "<CHORUS VOICES=\"4\">"); }
void BM_Flanger(benchmark::State& state) { run_channels(state, "flanger", nullptr); }
void BM_Tremolo(benchmark::State& state) { run_channels(state, "tremolo", nullptr); }
void BM_Denoise(benchmark::State& state) { run_channels(state, "denoise", nullptr); }
void BM_SpectralClean(benchmark::State& state) { run_channels(state, "spectralclean", nullptr); }

}  // namespace

BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vocoder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Chorus)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Flanger)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tremolo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Denoise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpectralClean)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
