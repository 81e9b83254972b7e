// Speed of the hue, saturation and value kernel on one 1920x1080 frame, on
// one thread, in the vector forms (sixteen pixels a step where the processor
// has AVX-512, eight where it has AVX2, four) and the per-pixel form, beside
// a plain copy of a frame of the same model (the memory floor).
//
//   huetone_bench [--benchmark_filter=...]
//
// Kernel arguments: colour model, the fastest form (1), the four-pixel form
// (2) or the per-pixel form (0); the setting is hue 30, saturation 20.
// BM_TablePicture: the fastest form on the bench table's picture;
// BM_MemoLookupFloor: the memo's lookups alone on that picture.  The time
// per iteration is the time per frame.

#include "huetone.h"

#include "framebench.h"
#include "pixelmemo512.h"
#include "testpicture.h"

#include <vector>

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
  static const char* const forms[] = {" per-pixel", " vector", " four-pixel", " eight-pixel"};
  state.SetLabel(std::string(KT_CModels::name(model)) + forms[use_vector]);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

// The bench table's picture (bars, ramps and a light grain) through the
// fastest form, as `nrvhost bench --all` times it (second argument 1: with
// a memo; 2: the eight-pixel form with its memo, as a processor with AVX2
// and no AVX-512 runs it; 3: the eight-pixel form, for the models that
// take no memo).
void BM_TablePicture(benchmark::State& state) {
  const int model = (int)state.range(0), form = (int)state.range(1);
  const bool with_memo = form == 1 || form == 2;
  HueMemo memo;
  HueConfig config;
  config.hue = 30, config.saturation = 20, config.value = 0;
  const auto source = make_table_picture(framebench::kWidth, framebench::kHeight, model);
  VFrame frame(framebench::kWidth, framebench::kHeight, model);
  for (auto _ : state) {
    state.PauseTiming();
    frame.copy_from(source.get());
    state.ResumeTiming();
    huetone_process_rows(&frame, 0, framebench::kHeight, config, form >= 2 ? 3 : 1, with_memo ? &memo : nullptr);
    benchmark::ClobberMemory();
  }
  static const char* const forms[] = {"", ", memo", ", eight-pixel form, memo", ", eight-pixel form"};
  state.SetLabel(std::string(KT_CModels::name(model)) + " table picture" + forms[form]);
  // The share of the pixels that took their results from the memo.
  if (with_memo)
    state.counters["found"] =
        (double)memo.found / ((double)state.iterations() * framebench::kWidth * framebench::kHeight);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

// The memo's own cost on the bench table's 8-bit YUV picture: the rows
// through pixelmemo512 as huetone takes them, the routine for the pixels
// missed a trivial one and the memo kept from frame to frame, so that what
// is left is the lookup of every sixteen (one gather) and the handling of
// the pixels missed.  Beside BM_TablePicture/13/1 it shows how little of
// the kernel's time the HSV round trip still takes.
void BM_MemoLookupFloor(benchmark::State& state) {
#ifdef NRV_HAVE_AVX512_PATHS
  if (!yuv_vector512_usable()) {
    state.SkipWithError("no AVX-512");
    return;
  }
  const auto source = make_table_picture(framebench::kWidth, framebench::kHeight, BC_YUV888);
  VFrame frame(framebench::kWidth, framebench::kHeight, BC_YUV888);
  auto work = [](uint8_t* pixels, int n) NRV_AVX512 {
    for (int i = 0; i < 4 * n; i++) pixels[i] ^= 0x55;
  };
  std::vector<uint32_t> memo(pixelmemo512::Direct::kSlots);
  pixelmemo512::fill<4>(memo.data(), work);
  long tried = 0, found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    frame.copy_from(source.get());
    state.ResumeTiming();
    resultmemo512::UseOf<uint32_t> use(memo.data());
    for (int y = 0; y < framebench::kHeight; y++)
      pixelmemo512::row<3, pixelmemo512::Direct, 4, false>(frame.get_row(y), framebench::kWidth, memo.data(), use,
                                                           work);
    tried += use.tried, found += use.found;
    benchmark::ClobberMemory();
  }
  state.SetLabel("YUV-8 Bit table picture, memo lookups alone");
  state.counters["found"] = tried ? (double)found / (double)tried : 0;
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(BC_YUV888));
#else
  state.SkipWithError("no AVX-512 paths in this build");
#endif
}

void kernel_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB888, BC_YUV888, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int use_vector : {1, 3, 2, 0}) b->Args({model, use_vector});
}

BENCHMARK(BM_Kernel)->Apply(kernel_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TablePicture)
    ->Args({BC_RGBA8888, 0})
    ->Args({BC_RGBA8888, 3})
    ->Args({BC_YUV888, 0})
    ->Args({BC_YUV888, 1})
    ->Args({BC_YUV888, 2})
    ->Args({BC_RGB_FLOAT, 0})
    ->Args({BC_RGB_FLOAT, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MemoLookupFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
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
