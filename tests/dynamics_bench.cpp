// Speed of the compressor, the band compressor and the parametric equaliser
// on ten minutes of stereo at 48 kHz, run as the editor runs them (buffers of
// 4096 samples; the compressors on both channels at once, the equaliser one
// instance per channel), beside a plain copy of the same samples.  The
// plug-in files are loaded from the plug-in directory.
//
//   dynamics_bench [--benchmark_filter=...]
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
  host.set_default_keyframe(keyframe);
  std::vector<std::vector<double>> out(2, std::vector<double>(kLength));
  Samples a(kBuffer), b(kBuffer);
  Samples* buffers[] = {&a, &b};
  for (auto _ : state) {
    for (int64 start = 0; start < kLength; start += kBuffer) {
      const int64 n = std::min(kBuffer, kLength - start);
      server->process_audio(buffers, 2, n, start);
      for (int c = 0; c < 2; c++) memcpy(out[c].data() + start, buffers[c]->get_data(), n * sizeof(double));
    }
    // The meter frames nobody takes.
    server->gui_frames.clear();
    benchmark::DoNotOptimize(out[1].data());
  }
  set_processed(state);
}

void BM_Compressor(benchmark::State& state) {
  run_stereo(state, "compressor",
             "<COMPRESSOR INPUT=\"1\">\n<COMPRESSORBAND ATTACK_LEN=\"0.01\" RELEASE_LEN=\"0.1\">\n"
             "<LEVEL X=\"-30\" Y=\"-30\"></LEVEL>\n<LEVEL X=\"0\" Y=\"-15\"></LEVEL>\n</COMPRESSORBAND>\n"
             "</COMPRESSOR>\n");
}

void BM_BandCompressor(benchmark::State& state) {
  run_stereo(state, "bandcompressor",
             "<COMPRESSOR_MULTI INPUT=\"1\" Q=\"0.5\" WINDOW_SIZE=\"4096\">\n"
             "<COMPRESSORBAND NUMBER=\"1\">\n<LEVEL X=\"-20\" Y=\"-25\"></LEVEL>\n</COMPRESSORBAND>\n"
             "</COMPRESSOR_MULTI>\n");
}

void BM_Parametric(benchmark::State& state) {
  // One instance per channel, as on two tracks.
  TestHost hosts[2];
  for (int c = 0; c < 2; c++) {
    if (!hosts[c].load("parametric")) {
      state.SkipWithError("cannot load the parametric plug-in");
      return;
    }
    hosts[c].get_server()->project.sample_rate = kRate;
    hosts[c].get_server()->audio.set_channel(0, track()[c]);
    hosts[c].set_default_keyframe(
        "<PARAMETRICEQ WETNESS=\"0\" WINDOW_SIZE=\"4096\">\n"
        "<BAND NUMBER=\"0\" FREQ=\"1000\" QUALITY=\"0.5\" MAGNITUDE=\"6\" MODE=\"3\"></BAND>\n"
        "<BAND NUMBER=\"1\" FREQ=\"8000\" QUALITY=\"1\" MAGNITUDE=\"0\" MODE=\"1\"></BAND>\n"
        "</PARAMETRICEQ>\n");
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
      hosts[c].get_server()->gui_frames.clear();
    }
    benchmark::DoNotOptimize(out[1].data());
  }
  set_processed(state);
}

}  // namespace

BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Compressor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BandCompressor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Parametric)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
