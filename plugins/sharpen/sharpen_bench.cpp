// Speed of the sharpen on one 1920x1080 frame through the plug-in's frame step
// (the input's read, the engines' pass), beside a plain copy of a frame of the
// same size and model.
//
//   sharpen_bench [--benchmark_filter=...]
//
// Arguments of each sharpen case: colour model, interlace, processors (an
// interlaced frame on two has an engine per field, else one engine works
// field after field), vector (1) or per-pixel (0) filter.  The time per
// iteration is the time per frame.

#include "sharpen.h"

#include "framebench.h"

#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_Sharpen(benchmark::State& state) {
  const int model = (int)state.range(0);
  const int interlace = (int)state.range(1);
  const int processors = (int)state.range(2);
  const int use_vector = (int)state.range(3);
  TestHost host;
  host.set_processors(processors);
  SharpenMain* sharpen = static_cast<SharpenMain*>(host.create(new_plugin));
  sharpen->use_vector = use_vector;
  const std::string key =
      "<SHARPNESS VALUE=\"50\" INTERLACE=\"" + std::to_string(interlace) + "\"></SHARPNESS>";
  host.add_keyframe(0, key.c_str());
  VFrame source(framebench::kWidth, framebench::kHeight, model);
  fill_pattern(&source, 1);
  host.set_input(&source);
  VFrame frame(framebench::kWidth, framebench::kHeight, model);
  // The first frame makes the engines and their rows: not timed.
  host.process(&frame, 0);
  for (auto _ : state) {
    host.process(&frame, 0);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + (interlace ? " interlace" : "") + " " +
                 std::to_string(processors) + (processors == 1 ? " processor" : " processors") +
                 (use_vector == 2 ? " 256-bit" : use_vector ? " vector" : " per-pixel"));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

// The engine's pass alone: the frame is both the input and the output, so
// nothing is read or copied before it.  Argument: colour model.
void BM_InPlace(benchmark::State& state) {
  const int model = (int)state.range(0);
  TestHost host;
  host.set_processors(1);
  host.create(new_plugin);
  host.add_keyframe(0, "<SHARPNESS VALUE=\"50\"></SHARPNESS>");
  VFrame frame(framebench::kWidth, framebench::kHeight, model);
  fill_pattern(&frame, 1);
  host.process_realtime(&frame, &frame);
  for (auto _ : state) {
    host.process_realtime(&frame, &frame);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " in place");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

void sharpen_args(benchmark::internal::Benchmark* b) {
  // A progressive frame has one engine whatever the processors.
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888})
    for (int use_vector : {1, 2, 0}) {
      b->Args({model, 0, 1, use_vector});
      for (int processors : {1, 2}) b->Args({model, 1, processors, use_vector});
    }
}

BENCHMARK(BM_Sharpen)->Apply(sharpen_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InPlace)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_YUV888)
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
