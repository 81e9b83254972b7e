// Speed of the scale at 1920x1080 through the host's compositor, beside a
// plain copy of a frame of the same model.
//
//   scale_bench [--benchmark_filter=...]
//
// Arguments: the model and the factor of both axes in hundredths (50 halves
// the picture, 150 enlarges it).

#include "scale.h"

#include "framebench.h"

#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_Scale(benchmark::State& state) {
  const int model = (int)state.range(0);
  const std::string factor = std::to_string(state.range(1) / 100.0);
  const std::string keys =
      "<SCALE TYPE=0 X_FACTOR=" + factor + " Y_FACTOR=" + factor + "></SCALE>\n";
  framebench::plugin_frames(state, new_plugin, model, 0, "factor " + factor,
                            [&](TestHost& host) { host.set_default_keyframe(keys.c_str()); });
}

BENCHMARK(BM_Scale)
    ->Args({BC_RGBA8888, 50})
    ->Args({BC_RGBA8888, 150})
    ->Args({BC_RGB_FLOAT, 50})
    ->Args({BC_YUV888, 50})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
