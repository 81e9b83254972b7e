// Speed of one traced frame at 1920x1080: a keyframe at the position makes
// every frame walk the outline of eight points again, fill it and feather
// it 20 pixels wide; beside it the outline kept from the frame before, and
// a plain copy of the same frame.
//
//   tracer_bench [--benchmark_filter=...]

#include "tracer.h"

#include "framebench.h"
#include "keyframe.h"

#include <cmath>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

std::string outline(int feather) {
  TracerConfig c;
  c.fill = 1;
  c.feather = feather;
  for (int i = 0; i < 8; i++) {
    const double a = i * M_PI / 4;
    c.add_point((float)(960 + 400 * std::cos(a)), (float)(540 + 400 * std::sin(a)));
  }
  KeyFrame k;
  c.save_data(&k);
  return k.get_data();
}

void BM_WalkFillFeather(benchmark::State& state) {
  framebench::plugin_frames(state, new_plugin, (int)state.range(0), 0, "walk, fill, feather 20",
                            [](TestHost& host) { host.add_keyframe(0, outline(20).c_str()); });
}
BENCHMARK(BM_WalkFillFeather)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);

void BM_KeptMask(benchmark::State& state) {
  framebench::plugin_frames(state, new_plugin, (int)state.range(0), 5, "kept outline and mask",
                            [](TestHost& host) { host.add_keyframe(0, outline(20).c_str()); });
}
BENCHMARK(BM_KeptMask)->Arg(BC_RGBA8888)->Unit(benchmark::kMillisecond);

BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
