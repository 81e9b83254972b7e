// Speed of the demosaicing on one 1920x1080 frame, beside a plain copy of a
// frame of the same size.  The 8-bit frames are demosaiced in bytes (YUV
// through RGB and back); in RGB float the output is the target itself.
//
//   interpolate_bench [--benchmark_filter=...]

#include "framebench.h"
#include "interpolate.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_Interpolate(benchmark::State& state) {
  const int model = (int)state.range(0);
  framebench::plugin_frames(state, new_plugin, model, 0,
                            KT_CModels::is_float(model) ? "in place" : "in bytes", [](TestHost&) {});
}

// The same held to the 256-bit forms (8-bit RGB and YUV in bytes, YUV in
// planes; RGB float in place from planes).
void BM_Interpolate256(benchmark::State& state) {
  const int model = (int)state.range(0);
  framebench::plugin_frames(state, new_plugin, model, 0, KT_CModels::is_float(model) ? "256-bit in place" : "256-bit",
                            [](TestHost& host) { host.client_as<InterpolatePixelsMain>()->vector_paths = 2; });
}

BENCHMARK(BM_Interpolate)
    ->Arg(BC_RGB888)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_YUV888)
    ->Arg(BC_YUVA8888)
    ->Arg(BC_RGB_FLOAT)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Interpolate256)
    ->Arg(BC_RGB888)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_YUV888)
    ->Arg(BC_YUVA8888)
    ->Arg(BC_RGB_FLOAT)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(framebench::plain_copy)
    ->Arg(BC_RGB888)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_YUV888)
    ->Arg(BC_YUVA8888)
    ->Arg(BC_RGB_FLOAT)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
