// Speed of the region blur at 1920x1080 over the whole frame, both passes
// at power 2, beside a plain copy of a frame of the same model.
//
//   regionblur_bench [--benchmark_filter=...]
//
// Arguments: the model and the radius of both passes.

#include "regionblur.h"

#include "framebench.h"

#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_RegionBlur(benchmark::State& state) {
  const int model = (int)state.range(0), radius = (int)state.range(1);
  const std::string keys = "<REGIONBLUR HORZ_RADIUS=\"" + std::to_string(radius) +
                           "\" VERT_RADIUS=\"" + std::to_string(radius) +
                           "\" POWER=\"2\" BOX_X=\"0\" BOX_Y=\"0\" BOX_W=\"0\" BOX_H=\"0\">"
                           "</REGIONBLUR>\n";
  framebench::plugin_frames(state, new_plugin, model, 0, "radius " + std::to_string(radius),
                            [&](TestHost& host) { host.set_default_keyframe(keys.c_str()); });
}

BENCHMARK(BM_RegionBlur)
    ->Args({BC_RGBA8888, 5})
    ->Args({BC_RGBA8888, 50})
    ->Args({BC_RGB_FLOAT, 5})
    ->Args({BC_RGB_FLOAT, 50})
    ->Args({BC_YUV888, 5})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
