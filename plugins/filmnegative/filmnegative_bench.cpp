// Speed of the inversion of a colour negative on one 1920x1080 frame with
// fixed values (nothing measured, no box), beside a plain copy of a frame of
// the same size and model.
//
//   filmnegative_bench [--benchmark_filter=...]

#include "filmnegative.h"

#include "framebench.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void frames(benchmark::State& state, int use_vector, const char* label) {
  const int model = (int)state.range(0);
  framebench::plugin_frames(state, new_plugin, model, 0, label, [use_vector](TestHost& host) {
    static_cast<FilmNegativeEffect*>(host.client())->use_vector = use_vector;
    host.add_keyframe(0,
                      "<FILMNEGATIVE ACTIVE=\"1\" FIX_MIN_R=\"0.1\" FIX_MIN_G=\"0.15\" FIX_MIN_B=\"0.05\" "
                      "FIX_GAMMA_G=\"0.8\" FIX_GAMMA_B=\"1.3\"/>");
  });
}

void BM_FilmNegative(benchmark::State& state) { frames(state, 1, "gammas 0.8 and 1.3"); }

// The float frames held to the eight-lane form (on processors that run the
// sixteen-lane one; elsewhere it is the form above).
void BM_FilmNegativeEightLanes(benchmark::State& state) {
  frames(state, 2, "gammas 0.8 and 1.3, at most eight lanes");
}

BENCHMARK(BM_FilmNegative)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_RGBA_FLOAT)
    ->Arg(BC_YUV888)
    ->Arg(BC_YUVA8888)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FilmNegativeEightLanes)->Arg(BC_RGB_FLOAT)->Arg(BC_RGBA_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_RGBA_FLOAT)
    ->Arg(BC_YUV888)
    ->Arg(BC_YUVA8888)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
