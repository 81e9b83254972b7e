// Speed of the unsharp mask on one 1920x1080 frame through the plug-in's
// frame step (read, copy, blur and sharpen on the project's processors + 1
// units), beside a plain copy of a frame of the same size.
//
//   unsharp_bench [--benchmark_filter=...]
//
// Arguments of each unsharp case: colour model, radius, processors (the
// units are one more: 14 gives the fifteen of a fifteen-processor project)
// and the rows' form (unsharp_vector_rows: 1 the widest vector forms the
// processor has, 2 the AVX2 forms, 0 the per-sample forms).

#include "unsharp.h"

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

void BM_Unsharp(benchmark::State& state) {
  const int model = (int)state.range(0);
  const int radius = (int)state.range(1);
  const int form = (int)state.range(3);
  unsharp_vector_rows = form;
  TestHost host;
  host.set_processors((int)state.range(2));
  host.create(new_plugin);
  const std::string key =
      "<UNSHARP AMOUNT=\"1\" RADIUS=\"" + std::to_string(radius) + "\"></UNSHARP>";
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
  unsharp_vector_rows = 1;
  state.SetLabel(std::string(KT_CModels::name(model)) + " radius " + std::to_string(radius) +
                 (form == 2 ? " AVX2" : form ? " widest" : " per sample"));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

void unsharp_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888})
    for (int radius : {5, 50})
      for (int processors : {0, 3, 14})
        for (int form : {1, 2, 0}) b->Args({model, radius, processors, form});
}

BENCHMARK(BM_Unsharp)->Apply(unsharp_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
