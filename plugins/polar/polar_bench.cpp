// Speed of the polar mapping on one 1920x1080 frame, on one thread, beside a
// plain copy of a frame of the same size (the memory-bandwidth floor): the
// plug-in's kept tables (BM_Polar, also with an angle that changes every
// frame, as keyframes make it) and the pixel-by-pixel form; and the
// plug-in itself through the test host on one processor at the table's
// setting, depth 50 and angle 180.
//
//   polar_bench [--benchmark_filter=...]

#include "polar.h"

#include "colormodels.h"
#include "framebench.h"
#include "testsupport.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

using framebench::frame_bytes;
using framebench::kHeight;
using framebench::kWidth;

// range(1): 0 the kept tables, 1 the same with the angle moving every
// frame, 2 pixel by pixel, 3 the kept tables in the 256-bit form (the
// tables pixel by pixel where AVX2 does not run).
void BM_Polar(benchmark::State& state) {
  const int model = (int)state.range(0), form = (int)state.range(1);
  PolarConfig config;
  config.depth = 40;
  config.angle = 30;
  VFrame input(kWidth, kHeight, model), output(kWidth, kHeight, model);
  fill_pattern(&input, 1);
  PolarMap map;
  map.prepare(kWidth, kHeight);
  for (auto _ : state) {
    if (form == 1) config.angle = config.angle < 300 ? config.angle + 1 : 30;
    if (form == 2) polar_render_rows(&input, &output, config, 0, kHeight);
    else if (form == 3) map.render_rows(&input, &output, config, 0, kHeight, VectorTier::Avx2);
    else map.render_rows(&input, &output, config, 0, kHeight);
    benchmark::ClobberMemory();
  }
  static const char* forms[] = {"", " moving angle", " per pixel", " 256-bit"};
  state.SetLabel(std::string(KT_CModels::name(model)) + forms[form]);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

void BM_PolarPlugin(benchmark::State& state) {
  framebench::plugin_frames(state, new_plugin, (int)state.range(0), 0, "depth 50, angle 180",
                            [](TestHost& host) {
    host.add_keyframe(0, "<POLAR DEPTH=\"50\" ANGLE=\"180\"></POLAR>");
  });
}

BENCHMARK(BM_PolarPlugin)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_YUV888)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Polar)
    ->ArgsProduct({{BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(framebench::plain_copy)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_YUV888)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
