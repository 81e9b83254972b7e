// Speed of the Perspective warp and of the Stretch warp with its two-by-two
// reduction on one 1920x1080 frame, beside a plain copy of a frame of the
// same size.
//
//   perspective_bench [--benchmark_filter=...]

#include "perspective.h"

#include "framebench.h"

#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_Warp(benchmark::State& state) {
  const int model = (int)state.range(0), mode = (int)state.range(1);
  framebench::plugin_frames(state, new_plugin, model, 0, mode == 2 ? "stretch" : "perspective",
                            [&](TestHost& host) {
    const std::string text =
        "<PERSPECTIVE X1=\"5\" X2=\"95\" X3=\"100\" X4=\"0\" Y1=\"5\" Y2=\"0\" Y3=\"100\" "
        "Y4=\"95\" MODE=\"" + std::to_string(mode) + "\"></PERSPECTIVE>";
    host.add_keyframe(0, text.c_str());
  });
}

BENCHMARK(BM_Warp)
    ->Args({BC_RGBA8888, 0})
    ->Args({BC_RGBA8888, 2})
    ->Args({BC_RGB_FLOAT, 0})
    ->Args({BC_RGB_FLOAT, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
