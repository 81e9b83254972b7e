// Speed of the colour balance on one 1920x1080 frame (cyan 30, magenta -20,
// yellow 10) on one processor, beside a plain copy of a frame of the
// same size and model.
//
//   channelbalance_bench [--benchmark_filter=...]

#include "channelbalance.h"

#include "framebench.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_Balance(benchmark::State& state) {
  const int model = (int)state.range(0);
  framebench::plugin_frames(state, new_plugin, model, 0, "cyan 30, magenta -20, yellow 10", [](TestHost& host) {
    host.add_keyframe(0, "<CHANNELBALANCE CYAN=\"30\" MAGENTA=\"-20\" YELLOW=\"10\"/>");
  });
}

BENCHMARK(BM_Balance)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_RGBA_FLOAT)
    ->Arg(BC_YUV888)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(framebench::plain_copy)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_RGBA_FLOAT)
    ->Arg(BC_YUV888)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
