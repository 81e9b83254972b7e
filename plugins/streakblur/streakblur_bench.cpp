// Speed of the linear blur on one 1920x1080 frame (10 steps, length 5 and
// 50), beside a plain copy of a frame of the same size.  Each iteration is one
// frame through the host, its read of the input included; the pool runs with
// two clients.
//
//   streakblur_bench [--benchmark_filter=...]

#include "streakblur.h"

#include "colormodels.h"
#include "testhost.h"
#include "testsupport.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

const int kWidth = 1920, kHeight = 1080;

long frame_bytes(int model) {
  return (long)kWidth * kHeight * KT_CModels::calculate_pixelsize(model);
}

void BM_StreakBlur(benchmark::State& state) {
  const int model = (int)state.range(0), radius = (int)state.range(1);
  TestHost host;
  host.create(new_plugin);
  host.set_processors(1);
  const std::string text = "<STREAKBLUR RADIUS=\"" + std::to_string(radius) +
                           "\" ANGLE=\"30\" STEPS=\"10\">";
  host.add_keyframe(0, text.c_str());
  VFrame input(kWidth, kHeight, model), frame(kWidth, kHeight, model);
  fill_pattern(&input, 1);
  host.set_input(&input);
  host.process(&frame, 0);  // the first frame makes the tables and buffers
  for (auto _ : state) {
    host.process(&frame, 0);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " length " + std::to_string(radius));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

void BM_Copy(benchmark::State& state) {
  const int model = (int)state.range(0);
  VFrame input(kWidth, kHeight, model), output(kWidth, kHeight, model);
  fill_pattern(&input, 1);
  const long bytes = frame_bytes(model);
  for (auto _ : state) {
    memcpy(output.get_data(), input.get_data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " memcpy");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * bytes);
}

BENCHMARK(BM_StreakBlur)
    ->Args({BC_RGBA8888, 5})
    ->Args({BC_RGBA8888, 50})
    ->Args({BC_RGB_FLOAT, 5})
    ->Args({BC_RGB_FLOAT, 50})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
