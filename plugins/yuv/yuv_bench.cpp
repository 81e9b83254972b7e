// Speed of the YUV scaling kernel on one 1920x1080 frame, on one thread,
// vector and per-pixel forms, beside a plain copy of a frame of the same
// model (the memory floor).
//
//   yuv_bench [--benchmark_filter=...]
//
// Kernel arguments: colour model, vector (1: the widest the processor runs;
// 2: at most the 256-bit forms) or per-pixel (0) form; the setting is y 20,
// u 10, v 10.  The time per iteration is the time per frame.

#include "yuveffect.h"

#include "framebench.h"

namespace {

void BM_Kernel(benchmark::State& state) {
  const int model = (int)state.range(0), use_vector = (int)state.range(1);
  YUVConfig config;
  config.y = 20, config.u = 10, config.v = 10;
  float fy, fu, fv;
  yuv_factors(config, fy, fu, fv);
  VFrame input(framebench::kWidth, framebench::kHeight, model);
  VFrame output(framebench::kWidth, framebench::kHeight, model);
  fill_pattern(&input, 1);
  for (auto _ : state) {
    yuv_process_frame(&input, &output, fy, fu, fv, use_vector);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) +
                 (use_vector == 2 ? " 256-bit vector" : use_vector ? " vector" : " per-pixel"));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

void kernel_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888, BC_RGBA16161616})
    for (int use_vector : {1, 2, 0}) b->Args({model, use_vector});
}

BENCHMARK(BM_Kernel)->Apply(kernel_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_YUV888)
    ->Arg(BC_RGBA16161616)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
