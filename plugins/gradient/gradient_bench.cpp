// Speed of the gradient on one 1920x1080 frame, beside a plain copy of a
// frame of the same size.  Arguments: colour model, angle in degrees, shape
// (0 linear, 1 radial); the colours are the defaults (opaque white into
// transparent black), so the gradient is blended over the picture.
//
//   gradient_bench [--benchmark_filter=...]

#include "framebench.h"
#include "gradient.h"

#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_Gradient(benchmark::State& state) {
  const int model = (int)state.range(0), angle = (int)state.range(1), shape = (int)state.range(2);
  const std::string keyframe =
      "<GRADIENT ANGLE=" + std::to_string(angle) + " SHAPE=" + std::to_string(shape) + "></GRADIENT>";
  framebench::plugin_frames(state, new_plugin, model, 0,
                            (shape ? "radial" : "linear, angle " + std::to_string(angle)),
                            [&](TestHost& host) { host.set_default_keyframe(keyframe.c_str()); });
}

void models(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}) {
    b->Args({model, 0, 0});
    b->Args({model, 30, 0});
    b->Args({model, 0, 1});
  }
}

BENCHMARK(BM_Gradient)->Apply(models)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
