// Speed of the edge operator on one 1920x1080 frame through the plug-in's frame step
// (read, the operator in place on the project's processors + 1 units), beside a plain
// copy of a frame of the same size.
//
//   edge_bench [--benchmark_filter=...]
//
// Arguments of each edge case: colour model, amount, processors, the rows
// (1 the widest form, 2 the 256-bit one).

#include "edge.h"

#include "colormodels.h"
#include "framebench.h"
#include "testhost.h"
#include "testsupport.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

using framebench::frame_bytes;
using framebench::kHeight;
using framebench::kWidth;

void BM_Edge(benchmark::State& state) {
  const int model = (int)state.range(0);
  const int amount = (int)state.range(1);
  // 1: the widest rows the processor runs; 2: the 256-bit ones.
  edge_vector_rows = (int)state.range(3);
  TestHost host;
  host.set_processors((int)state.range(2));
  host.create(new_plugin);
  const std::string key = "<EDGE AMOUNT=\"" + std::to_string(amount) + "\"></EDGE>";
  host.add_keyframe(0, key.c_str());
  VFrame source(kWidth, kHeight, model);
  fill_pattern(&source, 1);
  host.set_input(&source);
  VFrame frame(kWidth, kHeight, model);
  // The first frame makes the engines and the working frames: not timed.
  host.process(&frame, 0);
  for (auto _ : state) {
    host.process(&frame, 0);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " amount " + std::to_string(amount) +
                 (edge_vector_rows == 2 ? " 256-bit" : ""));
  edge_vector_rows = 1;
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

void edge_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT})
    for (int amount : {8})
      for (int processors : {0, 3}) b->Args({model, amount, processors, 1});
  for (int model : {BC_RGBA8888, BC_RGB888, BC_YUV888, BC_RGB_FLOAT}) b->Args({model, 8, 0, 2});
}

BENCHMARK(BM_Edge)->Apply(edge_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB888)->Arg(BC_YUV888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
