// Speed of the zoom blur on one 1920x1080 frame in RGBA8, RGB float and
// YUV8 (10 steps, radius 5, 10 (the default) and 50), beside a plain copy
// of a frame of the same size and model; the pool runs with two clients.
// BM_BurstBlur256 holds the pass to its 256-bit form at most.
//
//   burstblur_bench [--benchmark_filter=...]

#include "burstblur.h"

#include "framebench.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void burst(benchmark::State& state, VectorTier tier) {
  const int model = (int)state.range(0), value = (int)state.range(1);
  framebench::plugin_frames(state, new_plugin, model, 0,
                            "radius " + std::to_string(value) +
                                (tier == VectorTier::Avx2 ? ", 256-bit" : ""),
                            [&](TestHost& host) {
    const std::string text = "<BURSTBLUR RADIUS=\"" + std::to_string(value) + "\" STEPS=\"10\">";
    host.add_keyframe(0, text.c_str());
    host.client_as<BurstBlurMain>()->pass.tier = tier;
  });
}

void BM_BurstBlur(benchmark::State& state) { burst(state, VectorTier::Avx512); }
void BM_BurstBlur256(benchmark::State& state) { burst(state, VectorTier::Avx2); }

BENCHMARK(BM_BurstBlur)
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
BENCHMARK(BM_BurstBlur256)
    ->Args({BC_RGBA8888, 10})
    ->Args({BC_RGB_FLOAT, 10})
    ->Args({BC_YUV888, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
