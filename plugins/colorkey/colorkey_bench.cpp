// Speed of the key on one 1920x1080 frame, on one thread, sixteen-pixel and
// per-pixel forms, beside a plain copy of a frame of the same model (the
// memory floor).
//
//   colorkey_bench [--benchmark_filter=...]
//
// Kernel arguments: colour model, vector (1) or per-pixel (0) form (2: the
// forms of processors without the 512-bit ones, 8-bit pixels through the
// portable memo of their results; 3: the 256-bit forms, 8-bit and float
// pixels eight a step, where the processor runs AVX2), picture (0 noise, 1 the command-line
// host's test picture with its light grain, as its bench table times it); the
// setting is green, threshold 30, slope 10.  The time per iteration is the
// time per frame.

#include "colorkey.h"

#include "framebench.h"
#include "testpicture.h"

namespace {

void BM_Kernel(benchmark::State& state) {
  const int model = (int)state.range(0), use_vector = (int)state.range(1), picture = (int)state.range(2);
  ColorKeyConfig config;
  config.red = 0, config.green = 1, config.blue = 0;
  config.threshold = 30, config.slope = 10;
  VFrame source(framebench::kWidth, framebench::kHeight, model);
  VFrame frame(framebench::kWidth, framebench::kHeight, model);
  if (picture == 1) source.copy_from(make_table_picture(framebench::kWidth, framebench::kHeight, model).get());
  else fill_pattern(&source, 1);
  for (auto _ : state) {
    // Each frame starts from the same picture; the copy is timed apart.
    state.PauseTiming();
    frame.copy_from(&source);
    state.ResumeTiming();
    ColorKey::process_rows(&frame, 0, framebench::kHeight, config, use_vector);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) +
                 (use_vector == 3   ? " 256-bit"
                  : use_vector == 2 ? " portable memo"
                  : use_vector      ? " vector"
                                    : " per-pixel") +
                 (picture == 1 ? " table picture" : " noise"));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

void kernel_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int use_vector : {1, 0}) b->Args({model, use_vector, 0});
  // The portable memo's form beside the per-pixel one on the table's picture.
  for (int model : {BC_RGBA8888, BC_YUV888, BC_YUVA8888})
    for (int use_vector : {2, 0}) b->Args({model, use_vector, 1});
  // The 256-bit forms of the 8-bit and float models on both pictures.
  for (int model : {BC_RGBA8888, BC_RGB888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int picture : {0, 1}) b->Args({model, 3, picture});
}

BENCHMARK(BM_Kernel)->Apply(kernel_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_YUV888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_RGBA_FLOAT)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
