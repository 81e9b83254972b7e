// Speed of the equirectangular projection (both eyes, a 10 % seam) on one
// 1920x1080 frame, beside a plain copy of a frame of the same size.
//
//   fisheyepano_bench [--benchmark_filter=...]

#include "fisheyepano.h"

#include "framebench.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_Equirectangular(benchmark::State& state) {
  const int model = (int)state.range(0);
  framebench::plugin_frames(state, new_plugin, model, 0, "equirectangular", [](TestHost& host) {
    host.add_keyframe(0, "<FISHEYEPANO MODE=\"1\" FEATHER=\"10\" DRAW_GUIDES=\"0\">");
  });
}

BENCHMARK(BM_Equirectangular)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB_FLOAT)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
