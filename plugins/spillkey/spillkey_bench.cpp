// Speed of the key on one 1920x1080 frame, on one thread, sixteen-pixel and
// per-pixel forms, beside a plain copy of a frame of the same model (the
// memory floor).
//
//   spillkey_bench [--benchmark_filter=...]
//
// Kernel arguments: colour model, vector (1) or per-pixel (0) form (2: the
// vector form with its results of 8-bit pixels kept from frame to frame
// left behind at every frame, as when the settings move; 3: the vector form
// in sixteen bands, as a pool of fifteen threads splits the frame, one band
// after the other on the one thread, each with its memo of the results of
// 3-byte pixels as the pool's bands have them; 4: the forms of processors
// without the 512-bit ones, 8-bit pixels through the portable memo of their
// results, float pixels of 8-bit codes through their thread's memo, whole
// and in sixteen bands (5) as 3 has them; 6: the 256-bit forms, eight
// pixels a step, where the processor runs AVX2; 7: the same with their
// memos of 8-bit results left behind at every frame, as 2), setting
// (0 the defaults, 1 desaturating spill of 40 degrees, 2 spill and saturation
// offsets), picture (0 noise, 1 flat areas, 2 for float models: 8-bit noise
// converted, each component some c / 255, as pictures from 8-bit sources
// have them, 3 the command-line host's test picture with its light grain,
// as its bench table times it).  The time per iteration is the time per
// frame.

#include "spillkey.h"

#include "framebench.h"
#include "testpicture.h"

#include <vector>

namespace {

void BM_Kernel(benchmark::State& state) {
  const int model = (int)state.range(0), use_vector = (int)state.range(1), setting = (int)state.range(2);
  const int picture = (int)state.range(3);
  ColorKeyValues config;
  const char* name = "defaults";
  if (setting == 1) {
    config.desaturate_only = true;
    config.spill_angle = 40;
    name = "desaturate";
  } else if (setting == 2) {
    config.spill_angle = 60;
    config.spill_saturation = 30;
    config.saturation_start = 20;
    name = "offsets";
  }
  VFrame source(framebench::kWidth, framebench::kHeight, model);
  VFrame frame(framebench::kWidth, framebench::kHeight, model);
  if (picture == 2) {
    VFrame bytes(framebench::kWidth, framebench::kHeight, BC_RGB888);
    fill_pattern(&bytes, 1);
    source.transfer_from(&bytes);
  } else if (picture == 3) {
    source.copy_from(make_table_picture(framebench::kWidth, framebench::kHeight, model).get());
  } else {
    fill_pattern(&source, 1);
    if (picture == 1) framebench::flatten(&source);
  }
  bool flip = false;
  // The bands' own memos of 3-byte results, as the pool's packages hold them.
  std::vector<ColorKeyBandMemo> memos(16);
  for (auto _ : state) {
    // Each frame starts from the same picture; the copy is timed apart.
    state.PauseTiming();
    frame.copy_from(&source);
    // Settings that differ only in the sign of a zero key alike, but keep
    // no results for each other.
    if (use_vector == 2 || use_vector == 7) config.alpha_offset = (flip = !flip) ? -0.0f : 0.0f;
    state.ResumeTiming();
    if (use_vector == 3 || use_vector == 5) {
      for (int band = 0; band < 16; band++)
        spillkey_process_rows(&frame, framebench::kHeight * band / 16, framebench::kHeight * (band + 1) / 16, config,
                              use_vector == 5 ? 2 : 1, &memos[band]);
    } else if (use_vector == 4) {
      spillkey_process_rows(&frame, 0, framebench::kHeight, config, 2, &memos[0]);
    } else if (use_vector == 6 || use_vector == 7) {
      spillkey_process_rows(&frame, 0, framebench::kHeight, config, 3);
    } else {
      spillkey_process_rows(&frame, 0, framebench::kHeight, config, use_vector ? 1 : 0);
    }
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) +
                 (use_vector == 7   ? " 256-bit, nothing kept "
                  : use_vector == 6 ? " 256-bit "
                  : use_vector == 5 ? " portable memo, sixteen bands "
                  : use_vector == 4 ? " portable memo "
                  : use_vector == 3 ? " vector, sixteen bands "
                  : use_vector == 2 ? " vector, nothing kept "
                  : use_vector      ? " vector "
                                    : " per-pixel ") +
                 name +
                 (picture == 3   ? " bars with grain"
                  : picture == 2 ? " 8-bit codes"
                  : picture == 1 ? " flat"
                                 : " noise"));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

void kernel_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888})
    for (int setting : {0, 1, 2})
      for (int picture : {0, 1, 2, 3})
        for (int use_vector : {1, 0})
          if (picture != 2 || KT_CModels::is_float(model)) b->Args({model, use_vector, setting, picture});
  // The 8-bit models' kept results left behind at every frame.
  for (int model : {BC_RGBA8888, BC_YUV888})
    for (int setting : {0, 1, 2}) b->Args({model, 2, setting, 3});
  // In the bands of a pool of many threads.
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}) b->Args({model, 3, 0, 3});
  // 3-byte RGB, whose results are kept as 8-bit YUV's are, on the table's
  // picture, whole and in bands.
  for (int use_vector : {1, 3}) b->Args({BC_RGB888, use_vector, 0, 3});
  // The portable memo's form on the table's picture, whole and in bands.
  for (int model : {BC_RGBA8888, BC_YUV888, BC_RGB888})
    for (int use_vector : {4, 5}) b->Args({model, use_vector, 0, 3});
  // The same forms for float pixels of 8-bit codes (their thread's memo).
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int picture : {2, 3}) b->Args({model, 4, 0, picture});
  // The 256-bit forms, on the table's picture (and float pixels of 8-bit
  // codes).
  for (int model : {BC_RGBA8888, BC_YUV888, BC_RGB888, BC_RGB_FLOAT, BC_RGBA_FLOAT}) b->Args({model, 6, 0, 3});
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) b->Args({model, 6, 0, 2});
  // The same on flat areas, where eights come again and take the results
  // of the ones before them.
  for (int model : {BC_RGBA8888, BC_YUV888, BC_RGB_FLOAT}) b->Args({model, 6, 0, 1});
  // The 8-bit models' 256-bit forms with their memos left behind at every
  // frame: the eight-pixel step alone.
  for (int model : {BC_RGBA8888, BC_YUV888}) b->Args({model, 7, 0, 3});
  // 4-float RGBA, whose pixels move through the same splits and joins as
  // 3-float RGB's, from 8-bit codes and on the table's picture.
  for (int picture : {2, 3}) b->Args({BC_RGBA_FLOAT, 1, 0, picture});
}

BENCHMARK(BM_Kernel)->Apply(kernel_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_YUV888)
    ->Arg(BC_RGB888)
    ->Arg(BC_RGBA_FLOAT)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
