// Speed of the hue, saturation and value kernel on one 1920x1080 frame, on
// one thread, in the vector forms (sixteen pixels a step where the processor
// has AVX-512, four) and the per-pixel form, beside a plain copy of a frame
// of the same model (the memory floor).
//
//   huetone_bench [--benchmark_filter=...]
//
// Kernel arguments: colour model, the fastest form (1), the four-pixel form
// (2) or the per-pixel form (0); the setting is hue 30, saturation 20.
// BM_TablePicture: the fastest form on the bench table's picture.  The
// time per iteration is the time per frame.

#include "huetone.h"

#include "framebench.h"
#include "testpicture.h"

namespace {

void BM_Kernel(benchmark::State& state) {
  const int model = (int)state.range(0), use_vector = (int)state.range(1);
  HueConfig config;
  config.hue = 30, config.saturation = 20, config.value = 0;
  VFrame source(framebench::kWidth, framebench::kHeight, model);
  VFrame frame(framebench::kWidth, framebench::kHeight, model);
  fill_pattern(&source, 1);
  for (auto _ : state) {
    // Each frame starts from the same picture; the copy is timed apart.
    state.PauseTiming();
    frame.copy_from(&source);
    state.ResumeTiming();
    huetone_process_rows(&frame, 0, framebench::kHeight, config, use_vector);
    benchmark::ClobberMemory();
  }
  static const char* const forms[] = {" per-pixel", " vector", " four-pixel"};
  state.SetLabel(std::string(KT_CModels::name(model)) + forms[use_vector]);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

// The bench table's picture (bars, ramps and a light grain) through the
// fastest form, as `nrvhost bench --all` times it.
void BM_TablePicture(benchmark::State& state) {
  const int model = (int)state.range(0), with_memo = (int)state.range(1);
  HueMemo memo;
  HueConfig config;
  config.hue = 30, config.saturation = 20, config.value = 0;
  const auto source = make_table_picture(framebench::kWidth, framebench::kHeight, model);
  VFrame frame(framebench::kWidth, framebench::kHeight, model);
  for (auto _ : state) {
    state.PauseTiming();
    frame.copy_from(source.get());
    state.ResumeTiming();
    huetone_process_rows(&frame, 0, framebench::kHeight, config, 1, with_memo ? &memo : nullptr);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " table picture" + (with_memo ? ", memo" : ""));
  // The share of the pixels that took their results from the memo.
  if (with_memo)
    state.counters["found"] =
        (double)memo.found / ((double)state.iterations() * framebench::kWidth * framebench::kHeight);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

void kernel_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB888, BC_YUV888, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int use_vector : {1, 2, 0}) b->Args({model, use_vector});
}

BENCHMARK(BM_Kernel)->Apply(kernel_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TablePicture)
    ->Args({BC_RGBA8888, 0})
    ->Args({BC_YUV888, 0})
    ->Args({BC_YUV888, 1})
    ->Args({BC_RGB_FLOAT, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(framebench::plain_copy)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB888)
    ->Arg(BC_YUV888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_RGBA_FLOAT)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
