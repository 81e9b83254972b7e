// Speed of the gamma curve on one 1920x1080 frame (gamma 0.6, maximum 0.9,
// not automatic) on one processor, beside a plain copy of a frame of the
// same size and model.
//
//   gamma_bench [--benchmark_filter=...]

#include "gamma.h"

#include "framebench.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_Gamma(benchmark::State& state) {
  const int model = (int)state.range(0);
  framebench::plugin_frames(state, new_plugin, model, 0, "gamma 0.6, max 0.9", [](TestHost& host) {
    host.add_keyframe(0, "<GAMMA MAX=\"0.9\" GAMMA=\"0.6\" AUTOMATIC=\"0\" PLOT=\"0\"/>");
  });
}

BENCHMARK(BM_Gamma)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_YUV888)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(framebench::plain_copy)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_YUV888)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
