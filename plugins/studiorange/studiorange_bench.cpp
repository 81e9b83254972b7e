// Speed of the compression to studio range (and, in float, the expansion
// back) on one 1920x1080 frame, beside a plain copy of a frame of the same
// size.
//
//   studiorange_bench [--benchmark_filter=...]

#include "framebench.h"
#include "studiorange.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_StudioRange(benchmark::State& state) {
  framebench::plugin_frames(state, new_plugin, (int)state.range(0), 0, "to studio range", [](TestHost& host) {
    host.set_default_keyframe("<STUDIORANGE DIRECTION=\"1\"></STUDIORANGE>");
  });
}

// The same held to the 256-bit forms at most (the 8-bit rows by the tables'
// own arithmetic).
void BM_StudioRange256(benchmark::State& state) {
  framebench::plugin_frames(state, new_plugin, (int)state.range(0), 0, "to studio range, 256-bit", [](TestHost& host) {
    host.set_default_keyframe("<STUDIORANGE DIRECTION=\"1\"></STUDIORANGE>");
    host.client_as<StudioRangeMain>()->vector_paths = 2;
  });
}

// The expansion back to full range, on the float models (the 512-bit rows).
void BM_StudioRangeExpand(benchmark::State& state) {
  framebench::plugin_frames(state, new_plugin, (int)state.range(0), 0, "to full range", [](TestHost& host) {
    host.set_default_keyframe("<STUDIORANGE DIRECTION=\"2\"></STUDIORANGE>");
  });
}

BENCHMARK(BM_StudioRange)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_RGBA_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StudioRange256)->Arg(BC_RGBA8888)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StudioRangeExpand)->Arg(BC_RGB_FLOAT)->Arg(BC_RGBA_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_RGBA_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
