// Speed of burn on one 1920x1080 frame of the bench table's picture, on one
// thread, beside a plain copy of a frame of the same size: the first frame
// is the background, every later one the same picture again into a frame of
// its own, as the bench table runs it (no motion, so no fire).
//
//   burn_bench [--benchmark_filter=...]
//
// Arguments: colour model; the drawing's and the subtraction's vector_paths
// (1 the widest form, 2 the 256-bit form at most, 0 the per-pixel form);
// the rows: 1080, or a band of 32 from the middle, which stays in the
// caches, so that the kernel's own cost shows apart from the memory's.

#include "burn.h"

#include "glimwerkbench.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_StillTablePicture(benchmark::State& state) { glimwerkbench::table_picture<BurnMain>(state, new_plugin); }

BENCHMARK(BM_StillTablePicture)->Apply(glimwerkbench::arguments)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
