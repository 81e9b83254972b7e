// Speed of the equirectangular projection (both eyes, a 10 % seam) on one
// 1920x1080 frame, beside a plain copy of a frame of the same size.
// BM_Forms: the table's setting (no seam) on one processor by each form:
// from the kept maps in the widest form the processor runs, the same with a
// field of view that moves every frame (as keyframes move it: the maps made
// anew for each), every position reckoned afresh (the reference), and from
// the kept maps pixel by pixel and in the 256-bit form.
//
//   fisheyepano_bench [--benchmark_filter=...]

#include "fisheyepano.h"

#include "colormodels.h"
#include "framebench.h"
#include "testsupport.h"
#include "vframe.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

using framebench::frame_bytes;
using framebench::kHeight;
using framebench::kWidth;

void BM_Equirectangular(benchmark::State& state) {
  const int model = (int)state.range(0);
  framebench::plugin_frames(state, new_plugin, model, 0, "equirectangular", [](TestHost& host) {
    host.add_keyframe(0, "<FISHEYEPANO MODE=\"1\" FEATHER=\"10\" DRAW_GUIDES=\"0\">");
  });
}

// range(1): 0 the kept maps, 1 a moving field of view, 2 the reference, 3
// the kept maps pixel by pixel, 4 the kept maps in the 256-bit form (pixel
// by pixel where AVX2 does not run).
void BM_Forms(benchmark::State& state) {
  const int model = (int)state.range(0), form = (int)state.range(1);
  TestHost host;
  auto* client = static_cast<FisheyePanoMain*>(host.create(new_plugin));
  host.set_processors(1);
  client->keep_map = form != 2;
  client->tier = form == 3 ? VectorTier::Base : form == 4 ? VectorTier::Avx2 : VectorTier::Avx512;
  host.add_keyframe(0, "<FISHEYEPANO MODE=\"1\" DRAW_GUIDES=\"0\" FOV_0=\"170\">");
  host.add_keyframe(1000, "<FISHEYEPANO MODE=\"1\" DRAW_GUIDES=\"0\" FOV_0=\"190\">");
  VFrame input(kWidth, kHeight, model), frame(kWidth, kHeight, model);
  fill_pattern(&input, 1);
  host.set_input(&input);
  int64 position = 500;
  host.process(&frame, position);
  for (auto _ : state) {
    if (form == 1) position = position < 999 ? position + 1 : 1;
    host.process(&frame, position);
    benchmark::ClobberMemory();
  }
  static const char* forms[] = {" kept maps", " moving field of view", " reference",
                                " kept maps pixel by pixel", " kept maps 256-bit"};
  state.SetLabel(std::string(KT_CModels::name(model)) + forms[form]);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

BENCHMARK(BM_Equirectangular)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_YUV888)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Forms)
    ->ArgsProduct({{BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}, {0, 1, 2, 3, 4}})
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
