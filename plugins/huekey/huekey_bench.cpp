// Speed of the key on one 1920x1080 frame, on one thread, sixteen-pixel and
// per-pixel forms, beside a plain copy of a frame of the same model (the
// memory floor).
//
//   huekey_bench [--benchmark_filter=...]
//
// Kernel arguments: colour model, form, picture.  Forms: the vector form (1),
// the same with a setting that differs in the sign of a zero offset from
// frame to frame, so that no results are kept from one to the next (2: the
// vector form without the memo of 3-byte pixels, which it makes for a
// setting that comes twice), the vector form with a tolerance that moves a
// little with every frame, as a keyframed one does, so that the tables of
// the 8-bit key (and of float frames of 8-bit codes) are made anew for each
// frame (3), the forms of processors without the 512-bit ones, 8-bit
// pixels through the portable memo of their results and float pixels of
// 8-bit codes through a memo of their opacities (4), 3-byte YUV through the
// 256-bit memo of its results (5: the fastest form of processors with AVX2
// alone), and the per-pixel form (0).  Pictures: 0 noise,
// 1 flat areas, 2 the bench table's picture (the test picture with its grain,
// as nrvhost bench times it).  The setting is the defaults.  The time per
// iteration is the time per frame.

#include "huekey.h"

#include "framebench.h"
#include "testpicture.h"

namespace {

void BM_Kernel(benchmark::State& state) {
  const int model = (int)state.range(0), form = (int)state.range(1), picture = (int)state.range(2);
  ColorKeyConfig config;
  VFrame source(framebench::kWidth, framebench::kHeight, model);
  VFrame frame(framebench::kWidth, framebench::kHeight, model);
  if (picture == 2) {
    source.copy_from(make_table_picture(framebench::kWidth, framebench::kHeight, model).get());
  } else {
    fill_pattern(&source, 1);
    if (picture == 1) framebench::flatten(&source);
  }
  bool flip = false;
  long made = 0;
  for (auto _ : state) {
    // Each frame starts from the same picture; the copy is timed apart.
    state.PauseTiming();
    frame.copy_from(&source);
    if (form == 2) config.alpha_offset = (flip = !flip) ? -0.0f : 0.0f;
    if (form == 3) config.tolerance = 15 + 1e-4f * (float)(++made % 10000);
    state.ResumeTiming();
    HueKey::process_rows(&frame, 0, framebench::kHeight, config, form == 5 ? 3 : form == 4 ? 2 : form ? 1 : 0);
    benchmark::ClobberMemory();
  }
  static const char* const forms[] = {" per-pixel", " vector", " vector, no memo", " vector, new tables each frame",
                                             " forms without AVX-512", " 256-bit memo"};
  static const char* const pictures[] = {" noise", " flat", " table picture"};
  state.SetLabel(std::string(KT_CModels::name(model)) + forms[form] + pictures[picture]);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

void kernel_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB888, BC_RGB_FLOAT, BC_YUV888})
    for (int picture : {0, 1, 2})
      for (int form : {1, 2, 3, 0}) b->Args({model, form, picture});
  for (int model : {BC_RGBA8888, BC_RGB888, BC_YUV888, BC_RGB_FLOAT}) b->Args({model, 4, 2});
  for (int picture : {0, 2}) b->Args({BC_YUV888, 5, picture});
}

BENCHMARK(BM_Kernel)->Apply(kernel_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
