// Speed of the whirl mapping on one 1920x1080 frame, on one thread, beside a
// plain copy of a frame of the same size (the memory-bandwidth floor): the
// plug-in's kept tables (BM_Whirl, also with an angle that moves every
// frame, as keyframes make it) and the pixel-by-pixel form.
// BM_WhirlPlugin: the plug-in itself through the test host on one processor
// at the table's setting, angle 90, pinch 20, radius 50.
//
//   whirl_bench [--benchmark_filter=...]

#include "whirl.h"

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

// range(1): 0 the kept tables, 1 the same with the angle moving every frame
// (new tables every frame, as keyframes make them), 2 pixel by pixel, 3 the
// kept tables in the 256-bit form (the tables pixel by pixel where AVX2
// does not run).
void BM_Whirl(benchmark::State& state) {
  const int model = (int)state.range(0), form = (int)state.range(1);
  WhirlConfig config;
  config.reset(10);  // 180, 10, 50
  VFrame input(kWidth, kHeight, model), output(kWidth, kHeight, model);
  fill_pattern(&input, 1);
  WhirlTables tables;
  const int pairs = (kHeight - 1) / 2 + 1;
  for (auto _ : state) {
    if (form == 1) config.angle = config.angle < 300 ? config.angle + 1 : 10;
    if (form == 2) {
      whirl_render_pairs(&input, &output, config, 0, pairs);
    } else {
      tables.prepare(kWidth, kHeight, config);
      if (form == 3) tables.render_pairs(&input, &output, 0, pairs, VectorTier::Avx2);
      else tables.render_pairs(&input, &output, 0, pairs);
    }
    benchmark::ClobberMemory();
  }
  static const char* forms[] = {"", " moving angle", " per pixel", " 256-bit"};
  state.SetLabel(std::string(KT_CModels::name(model)) + forms[form]);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

void BM_WhirlPlugin(benchmark::State& state) {
  framebench::plugin_frames(state, new_plugin, (int)state.range(0), 0, "angle 90, pinch 20, radius 50",
                            [](TestHost& host) {
    host.add_keyframe(0, "<WHIRL ANGLE=\"90\" PINCH=\"20\" RADIUS=\"50\"></WHIRL>");
  });
}

BENCHMARK(BM_WhirlPlugin)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_YUV888)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Whirl)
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
