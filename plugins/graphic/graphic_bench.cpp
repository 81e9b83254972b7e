// Speed of the graphic equaliser on ten minutes of 48 kHz stereo (each
// channel through its own instance, as the editor runs a single-channel
// effect on two tracks), beside a plain copy of the same samples.
//
//   graphic_bench [--benchmark_filter=...]
//
// The argument of the equaliser case is the window size.

#include "graphic.h"

#include "samples.h"
#include "testhost.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

const int kRate = 48000;
const int64 kLength = (int64)kRate * 600;
const int64 kBuffer = 4096;

std::vector<double> noise(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> d(-0.5, 0.5);
  std::vector<double> v((size_t)kLength);
  for (auto& x : v) x = d(random);
  return v;
}

const std::vector<double>& channel(int c) {
  static const std::vector<double> left = noise(1), right = noise(2);
  return c ? right : left;
}

void BM_Graphic(benchmark::State& state) {
  const std::string window = std::to_string(state.range(0));
  const std::string keyframe = "<GRAPHICEQ WINDOW_SIZE=\"" + window +
                               "\"></GRAPHICEQ>\n<POINT X=\"100\" Y=\"-6\"></POINT>\n"
                               "<POINT X=\"1000\" Y=\"3\"></POINT>\n<POINT X=\"8000\" Y=\"-10\"></POINT>\n";
  TestHost hosts[2];
  for (int c = 0; c < 2; c++) {
    hosts[c].create(new_plugin);
    hosts[c].get_server()->project.sample_rate = kRate;
    hosts[c].get_server()->audio.set_channel(0, channel(c));
    hosts[c].set_default_keyframe(keyframe.c_str());
  }
  Samples buffer(kBuffer);
  Samples* buffers[] = {&buffer};
  for (auto _ : state) {
    for (int c = 0; c < 2; c++) {
      PluginServer* server = hosts[c].get_server();
      for (int64 start = 0; start < kLength; start += kBuffer) {
        server->process_audio(buffers, 1, std::min(kBuffer, kLength - start), start);
        // The window side would take the spectrum frames.
        server->gui_frames.clear();
      }
    }
    benchmark::DoNotOptimize(buffer.get_data()[0]);
  }
  state.SetItemsProcessed(state.iterations() * kLength * 2);
}
BENCHMARK(BM_Graphic)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_PlainCopy(benchmark::State& state) {
  std::vector<double> out((size_t)kBuffer);
  for (auto _ : state) {
    for (int c = 0; c < 2; c++) {
      const double* in = channel(c).data();
      for (int64 start = 0; start < kLength; start += kBuffer)
        memcpy(out.data(), in + start, std::min(kBuffer, kLength - start) * sizeof(double));
    }
    benchmark::DoNotOptimize(out[0]);
  }
  state.SetItemsProcessed(state.iterations() * kLength * 2);
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
