// Speed of the shake (the shaken read and the four-corner warp) on one
// 1920x1080 frame, beside a plain copy of a frame of the same size.
//
//   randomshake_bench [--benchmark_filter=...]

#include "framebench.h"
#include "randomshake.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_RandomShake(benchmark::State& state) {
  const int model = (int)state.range(0);
  framebench::plugin_frames(state, new_plugin, model, 17, "default shake", [](TestHost&) {});
}

BENCHMARK(BM_RandomShake)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
