// Speed of the blur on one 1920x1080 frame through the plug-in's frame step
// (read, both passes on the project's processors + 1 engines), beside a plain
// copy of a frame of the same size.
//
//   blur_bench [--benchmark_filter=...]
//
// Arguments of each blur case: colour model, radius, processors (the
// engines are one more: 0 gives one engine, 14 the fifteen of a
// fifteen-processor project), and 1 for the widest passes the processor
// has (8 lanes, else 4), 2 for the 4-lane passes or 0 for the
// strip-by-strip form.

#include "blur.h"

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

void BM_Blur(benchmark::State& state) {
  const int model = (int)state.range(0);
  const int radius = (int)state.range(1);
  const int use_vector = (int)state.range(3);
  TestHost host;
  host.set_processors((int)state.range(2));
  static_cast<BlurMain*>(host.create(new_plugin))->use_vector = use_vector;
  const std::string key = "<BLUR RADIUS=\"" + std::to_string(radius) + "\"></BLUR>";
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
  state.SetLabel(std::string(KT_CModels::name(model)) + " radius " + std::to_string(radius) +
                 (use_vector == 2 ? " 4 lanes" : use_vector ? " widest lanes" : " strips"));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

void blur_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888})
    for (int radius : {5, 50})
      for (int processors : {0, 3, 14})
        for (int use_vector : {1, 2, 0}) b->Args({model, radius, processors, use_vector});
}

BENCHMARK(BM_Blur)->Apply(blur_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
