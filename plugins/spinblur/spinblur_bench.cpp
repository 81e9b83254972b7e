// Speed of the radial blur on one 1920x1080 frame (10 steps, angle 5 and
// 50) in RGBA8, RGB float and 8-bit YUV (3-byte pixels), beside a plain
// copy of a frame of the same size; the pool runs with two clients.
//
//   spinblur_bench [--benchmark_filter=...]

#include "spinblur.h"

#include "framebench.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_SpinBlur(benchmark::State& state) {
  const int model = (int)state.range(0), value = (int)state.range(1);
  framebench::plugin_frames(state, new_plugin, model, 0, "angle " + std::to_string(value),
                            [&](TestHost& host) {
    const std::string text = "<SPINBLUR ANGLE=\"" + std::to_string(value) + "\" STEPS=\"10\">";
    host.add_keyframe(0, text.c_str());
  });
}

BENCHMARK(BM_SpinBlur)
    ->Args({BC_RGBA8888, 5})
    ->Args({BC_RGBA8888, 50})
    ->Args({BC_RGB_FLOAT, 5})
    ->Args({BC_RGB_FLOAT, 50})
    ->Args({BC_YUV888, 5})
    ->Args({BC_YUV888, 50})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
