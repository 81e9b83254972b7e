// Speed of the sharpen on one 1920x1080 frame through the plug-in's frame step
// (read, copy, one engine; two with interlace), beside a plain
// copy of a frame of the same size.
//
//   sharpen_bench [--benchmark_filter=...]
//
// Arguments of each sharpen case: colour model, interlace, processors.

#include "sharpen.h"

#include "colormodels.h"
#include "testhost.h"
#include "testsupport.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

const int kWidth = 1920, kHeight = 1080;

long frame_bytes(int model) { return (long)kWidth * kHeight * KT_CModels::calculate_pixelsize(model); }

void BM_Sharpen(benchmark::State& state) {
  const int model = (int)state.range(0);
  const int interlace = (int)state.range(1);
  TestHost host;
  host.set_processors((int)state.range(2));
  host.create(new_plugin);
  const std::string key =
      "<SHARPNESS VALUE=\"50\" INTERLACE=\"" + std::to_string(interlace) + "\"></SHARPNESS>";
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
  state.SetLabel(std::string(KT_CModels::name(model)) + (interlace ? " interlace" : ""));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

void BM_Copy(benchmark::State& state) {
  const int model = (int)state.range(0);
  VFrame source(kWidth, kHeight, model);
  fill_pattern(&source, 1);
  VFrame frame(kWidth, kHeight, model);
  const long bytes = frame_bytes(model);
  for (auto _ : state) {
    memcpy(frame.get_data(), source.get_data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " memcpy");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * bytes);
}

void sharpen_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT})
    for (int interlace : {0, 1})
      for (int processors : {0, 3}) b->Args({model, interlace, processors});
}

BENCHMARK(BM_Sharpen)->Apply(sharpen_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
