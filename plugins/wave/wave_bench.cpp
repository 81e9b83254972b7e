// Speed of the wave displacement on one 1920x1080 frame, on one thread, beside a
// plain copy of a frame of the same size (the memory-bandwidth floor): the
// plug-in's kept sines (BM_Wave, also with a phase that moves every frame,
// as keyframes make it) and the pixel-by-pixel form.
// BM_WavePlugin: the plug-in itself through the test host on one processor
// at the table's setting, amplitude 10, wavelength 20.
//
//   wave_bench [--benchmark_filter=...]

#include "wave.h"

#include "colormodels.h"
#include "framebench.h"
#include "testsupport.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);


namespace {

using framebench::frame_bytes;
using framebench::kHeight;
using framebench::kWidth;

// range(1): 0 the kept sines, 1 the same with the phase moving every frame
// (new sines every frame, as keyframes make them), 2 pixel by pixel, 3 the
// kept sines in the 256-bit form (the sines pixel by pixel where AVX2 does
// not run).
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
      if (form == 3) sines.render_rows(&input, &output, config, 0, kHeight, VectorTier::Avx2);
      else sines.render_rows(&input, &output, config, 0, kHeight);
    }
    benchmark::ClobberMemory();
  }
  static const char* forms[] = {"", " moving phase", " per pixel", " 256-bit"};
  state.SetLabel(std::string(KT_CModels::name(model)) + forms[form]);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

void BM_WavePlugin(benchmark::State& state) {
  framebench::plugin_frames(state, new_plugin, (int)state.range(0), 0, "amplitude 10, wavelength 20",
                            [](TestHost& host) {
    host.add_keyframe(0, "<WAVE AMPLITUDE=\"10\" PHASE=\"0\" WAVELENGTH=\"20\"></WAVE>");
  });
}

BENCHMARK(BM_WavePlugin)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_YUV888)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Wave)
    ->ArgsProduct({{BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}, {0, 1, 2, 3}})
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
