// Speed of ghost scan on one 1920x1080 frame of the bench table's picture,
// on one thread, beside a plain copy of a frame of the same size: the
// picture into a frame of its own, frame after frame, as the bench table
// runs it.
//
//   ghostscan_bench [--benchmark_filter=...]
//
// Arguments: colour model; the kernel's and the mask's vector_paths (1 the
// widest form, 2 the 256-bit form at most, 0 the per-pixel form); the rows:
// 1080, or a band of 32 from the middle, which stays in the caches, so that
// the kernel's own cost shows apart from the memory's.

#include "ghostscan.h"

#include "framebench.h"
#include "testpicture.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

using framebench::kHeight;
using framebench::kWidth;

void BM_TablePicture(benchmark::State& state) {
  const int model = (int)state.range(0), vector = (int)state.range(1), rows = (int)state.range(2);
  TestHost host;
  GhostscanMain* plugin = static_cast<GhostscanMain*>(host.create(new_plugin));
  host.set_processors(1);
  plugin->vector_paths = vector;
  const auto picture = make_table_picture(kWidth, kHeight, model);
  framebench::band_frames(state, host, *picture, rows,
                          vector == 2 ? " 256-bit at most" : vector ? " widest" : " per-pixel",
                          [&] { plugin->glimwerk->vector_paths = vector; });
}

void models(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888})
    for (int vector : {1, 2, 0})
      for (int rows : {kHeight, 32}) b->Args({model, vector, rows});
}

BENCHMARK(BM_TablePicture)->Apply(models)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
