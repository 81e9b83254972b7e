// Speed of the lens mapping on one 1920x1080 frame, on one thread, beside a
// plain copy of a frame of the same size (the memory-bandwidth floor).
//
//   lens_bench [--benchmark_filter=...]

#include "lens.h"

#include "colormodels.h"
#include "framebench.h"
#include "testsupport.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using framebench::frame_bytes;
using framebench::kHeight;
using framebench::kWidth;

// range(0): model, range(1): projection, range(2): sampler, range(3): 1 for
// fields of view of 0.9, 0.8, 1, 1 (three lens radii), 0 for the defaults
// (one).
void BM_Lens(benchmark::State& state) {
  const int model = (int)state.range(0);
  LensConfig config;
  config.mode = (int)state.range(1);
  config.interp = (int)state.range(2);
  const bool several = state.range(3) != 0;
  if (several) {
    config.field_of_view[0] = 0.9f;
    config.field_of_view[1] = 0.8f;
  }
  VFrame input(kWidth, kHeight, model), output(kWidth, kHeight, model);
  fill_pattern(&input, 1);
  for (auto _ : state) {
    lens_map_rows(&input, &output, config, config.mode, 0, kHeight);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) +
                 (config.mode == SPHERE_SHRINK ? " Sphere Shrink" : " Rectilinear Stretch") +
                 (config.interp == INTERP_BICUBIC ? " bicubic" : " bilinear") +
                 (several ? ", three fields of view" : ", one field of view"));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

BENCHMARK(BM_Lens)
    ->ArgsProduct({{BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888},
                   {SPHERE_SHRINK, RECTILINEAR_STRETCH},
                   {INTERP_BILINEAR, INTERP_BICUBIC},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The default configuration mapped in the bands that a pool of
// range(1) processors hands its packages (range(1) + 1 bands, one after
// another on this thread), as the plug-in runs it: with the centre on the
// boundary of two bands, no row has its mirror row in its own band.
void BM_LensBands(benchmark::State& state) {
  const int model = (int)state.range(0);
  const int packages = (int)state.range(1) + 1;
  LensConfig config;
  VFrame input(kWidth, kHeight, model), output(kWidth, kHeight, model);
  fill_pattern(&input, 1);
  for (auto _ : state) {
    for (int i = 0; i < packages; i++)
      lens_map_rows(&input, &output, config, config.mode, kHeight * i / packages,
                    kHeight * (i + 1) / packages);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " defaults, " + std::to_string(packages) +
                 " bands");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

BENCHMARK(BM_LensBands)
    ->ArgsProduct({{BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}, {0, 1, 16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The default configuration through the per-pixel form (use_vector 0),
// the reference the row form keeps to, beside the row form's BM_Lens rows.
void BM_LensPixelwise(benchmark::State& state) {
  const int model = (int)state.range(0);
  LensConfig config;
  VFrame input(kWidth, kHeight, model), output(kWidth, kHeight, model);
  fill_pattern(&input, 1);
  for (auto _ : state) {
    lens_map_rows(&input, &output, config, config.mode, 0, kHeight, 0);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " defaults, per-pixel form");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

BENCHMARK(BM_LensPixelwise)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_YUV888)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The default configuration through one row form: range(1) the use_vector
// of lens_map_rows, 2 the stretches without AVX-512 (samples eight pixels
// a step where the processor has AVX2), 3 those without vector registers.
void BM_LensForm(benchmark::State& state) {
  const int model = (int)state.range(0), form = (int)state.range(1);
  LensConfig config;
  VFrame input(kWidth, kHeight, model), output(kWidth, kHeight, model);
  fill_pattern(&input, 1);
  for (auto _ : state) {
    lens_map_rows(&input, &output, config, config.mode, 0, kHeight, form);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) +
                 (form == 2 ? " defaults, stretches without AVX-512" : " defaults, stretches without vectors"));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

BENCHMARK(BM_LensForm)
    ->ArgsProduct({{BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}, {2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
