// Speed of the inversion of a colour negative on one 1920x1080 frame with
// fixed values (nothing measured, no box), beside a plain copy of a frame of
// the same size and model.
//
//   filmnegative_bench [--benchmark_filter=...]

#include "filmnegative.h"

#include "framebench.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

const char* const kGammas =
    "<FILMNEGATIVE ACTIVE=\"1\" FIX_MIN_R=\"0.1\" FIX_MIN_G=\"0.15\" FIX_MIN_B=\"0.05\" "
    "FIX_GAMMA_G=\"0.8\" FIX_GAMMA_B=\"1.3\"/>";
// The values a new instance starts with: levels of zero, so that every
// component is one constant over the threshold (8-bit tables that hold
// green and blue at one value, float rows without the power).
const char* const kDefaults = "<FILMNEGATIVE ACTIVE=\"1\"/>";

void frames(benchmark::State& state, int use_vector, const char* label, const char* setting = kGammas) {
  const int model = (int)state.range(0);
  framebench::plugin_frames(state, new_plugin, model, 0, label, [use_vector, setting](TestHost& host) {
    static_cast<FilmNegativeEffect*>(host.client())->use_vector = use_vector;
    host.add_keyframe(0, setting);
  });
}

void BM_FilmNegative(benchmark::State& state) { frames(state, 1, "gammas 0.8 and 1.3"); }

// The float frames held to the eight-lane form (on processors that run the
// sixteen-lane one; elsewhere it is the form above).
void BM_FilmNegativeEightLanes(benchmark::State& state) {
  frames(state, 2, "gammas 0.8 and 1.3, at most eight lanes");
}

void BM_FilmNegativeDefaults(benchmark::State& state) { frames(state, 1, "defaults", kDefaults); }

void BM_FilmNegativeDefaultsEightLanes(benchmark::State& state) {
  frames(state, 2, "defaults, at most eight lanes", kDefaults);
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
BENCHMARK(BM_FilmNegativeDefaults)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_YUV888)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FilmNegativeDefaultsEightLanes)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();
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
