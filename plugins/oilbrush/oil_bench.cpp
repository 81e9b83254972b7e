// Speed of the oil painting (radius 5, the default, per channel and in the
// intensity mode) on one 1920x1080 frame of the pattern, on one thread,
// beside a plain copy of a frame of the same size.
//
//   oil_bench [--benchmark_filter=...]
//
// Arguments of each case: colour model, intensity mode.

#include "framebench.h"
#include "oil.h"

#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_Oil(benchmark::State& state) {
  const int model = (int)state.range(0);
  const bool intensity = state.range(1) != 0;
  const std::string key = std::string("<OIL_PAINTING RADIUS=\"5\" USE_INTENSITY=\"") + (intensity ? "1" : "0") +
                          "\"></OIL_PAINTING>";
  framebench::plugin_frames(state, new_plugin, model, 0,
                            intensity ? "intensity" : "defaults",
                            [&](TestHost& host) { host.add_keyframe(0, key.c_str()); });
}

void oil_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888})
    for (int intensity : {0, 1}) b->Args({model, intensity});
}

BENCHMARK(BM_Oil)->Apply(oil_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_YUV888)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
