// Speed of the wave displacement on one 1920x1080 frame, on one thread, beside a
// plain copy of a frame of the same size (the memory-bandwidth floor): the
// plug-in's kept sines (BM_Wave, also with a phase that moves every frame,
// as keyframes make it) and the pixel-by-pixel form.
//
//   wave_bench [--benchmark_filter=...]

#include "wave.h"

#include "colormodels.h"
#include "testsupport.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

const int kWidth = 1920, kHeight = 1080;

long frame_bytes(int model) {
  return (long)kWidth * kHeight * KT_CModels::calculate_pixelsize(model);
}

// range(1): 0 the kept sines, 1 the same with the phase moving every frame
// (new sines every frame, as keyframes make them), 2 pixel by pixel.
void BM_Wave(benchmark::State& state) {
  const int model = (int)state.range(0), form = (int)state.range(1);
  WaveConfig config;
  config.reset(10);  // amplitude 10, wavelength 10
  VFrame input(kWidth, kHeight, model), output(kWidth, kHeight, model);
  fill_pattern(&input, 1);
  WaveSines sines;
  for (auto _ : state) {
    if (form == 1) config.phase = config.phase < 300 ? config.phase + 1 : 0;
    if (form == 2) {
      wave_render_rows(&input, &output, config, 0, kHeight);
    } else {
      sines.prepare(kWidth, kHeight, config);
      sines.render_rows(&input, &output, config, 0, kHeight);
    }
    benchmark::ClobberMemory();
  }
  static const char* forms[] = {"", " moving phase", " per pixel"};
  state.SetLabel(std::string(KT_CModels::name(model)) + forms[form]);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

void BM_Copy(benchmark::State& state) {
  const int model = (int)state.range(0);
  VFrame input(kWidth, kHeight, model), output(kWidth, kHeight, model);
  fill_pattern(&input, 1);
  const long bytes = frame_bytes(model);
  for (auto _ : state) {
    memcpy(output.get_data(), input.get_data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " memcpy");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * bytes);
}

BENCHMARK(BM_Wave)
    ->ArgsProduct({{BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Copy)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_YUV888)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
