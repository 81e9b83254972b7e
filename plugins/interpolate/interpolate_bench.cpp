// Speed of the demosaicing on one 1920x1080 frame, beside a plain copy of a
// frame of the same size.  In RGBA-8 and YUV-8 the frame is converted to
// float and back (both conversions); in RGB float the output is the target
// itself.
//
//   interpolate_bench [--benchmark_filter=...]

#include "framebench.h"
#include "interpolate.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_Interpolate(benchmark::State& state) {
  const int model = (int)state.range(0);
  framebench::plugin_frames(state, new_plugin, model, 0,
                            model == BC_RGB_FLOAT ? "in place" : "both conversions", [](TestHost&) {});
}

BENCHMARK(BM_Interpolate)->Arg(BC_RGBA8888)->Arg(BC_YUV888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_YUV888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
