// Speed of the linear blur on one 1920x1080 frame in RGBA8, RGB float and
// YUV8 (10 steps, length 5, 10 and 50), beside a plain copy of a frame of
// the same size and model; the pool runs with two clients.
//
//   streakblur_bench [--benchmark_filter=...]

#include "streakblur.h"

#include "framebench.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_StreakBlur(benchmark::State& state) {
  const int model = (int)state.range(0), value = (int)state.range(1);
  framebench::plugin_frames(state, new_plugin, model, 0, "length " + std::to_string(value),
                            [&](TestHost& host) {
    const std::string text = "<STREAKBLUR RADIUS=\"" + std::to_string(value) + "\" ANGLE=\"30\" STEPS=\"10\">";
    host.add_keyframe(0, text.c_str());
  });
}

BENCHMARK(BM_StreakBlur)
    ->Args({BC_RGBA8888, 5})
    ->Args({BC_RGBA8888, 10})
    ->Args({BC_RGBA8888, 50})
    ->Args({BC_RGB_FLOAT, 5})
    ->Args({BC_RGB_FLOAT, 10})
    ->Args({BC_RGB_FLOAT, 50})
    ->Args({BC_YUV888, 5})
    ->Args({BC_YUV888, 10})
    ->Args({BC_YUV888, 50})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
