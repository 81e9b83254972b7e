// Speed of the radial blur on one 1920x1080 frame (10 steps, angle 5 and
// 50) in RGBA8, RGB float and 8-bit YUV (3-byte pixels), beside a plain
// copy of a frame of the same size; the pool runs with two clients.  Its
// frames after the first read back what the first learnt of the sample
// positions; BM_SpinBlurNewSetting times frames on one thread whose angle
// changes every frame (50, 51, 50, ...), each learning anew;
// BM_SpinBlurForm one vector form or the per-pixel one on one thread.
//
//   spinblur_bench [--benchmark_filter=...]

#include "spinblur.h"

#include "framebench.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_SpinBlur(benchmark::State& state) {
  const int model = (int)state.range(0), value = (int)state.range(1);
  framebench::plugin_frames(state, new_plugin, model, 0, "angle " + std::to_string(value),
                            [&](TestHost& host) {
    const std::string text = "<SPINBLUR ANGLE=\"" + std::to_string(value) + "\" STEPS=\"10\">";
    host.add_keyframe(0, text.c_str());
  });
}

BENCHMARK(BM_SpinBlur)
    ->Args({BC_RGBA8888, 5})
    ->Args({BC_RGBA8888, 50})
    ->Args({BC_RGB_FLOAT, 5})
    ->Args({BC_RGB_FLOAT, 50})
    ->Args({BC_YUV888, 5})
    ->Args({BC_YUV888, 50})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
void BM_SpinBlurNewSetting(benchmark::State& state) {
  const int model = (int)state.range(0);
  VFrame input(framebench::kWidth, framebench::kHeight, model);
  VFrame output(framebench::kWidth, framebench::kHeight, model);
  fill_pattern(&input, 1);
  SpinBlurConfig config;
  config.STEPS = 10;
  SpinBlurMemo memo;
  int frame = 0;
  for (auto _ : state) {
    config.ANGLE = 50 + (frame++ & 1);
    memo.keep(framebench::kWidth, framebench::kHeight, config);
    spinblur_render(&input, &output, config, 0, framebench::kHeight, 1, &memo);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " angle 50 and 51 in turn");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

BENCHMARK(BM_SpinBlurNewSetting)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_YUV888)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// One thread, angle 50, the memo kept: range(1) the use_vector of
// spinblur_render, 2 the 256-bit form (where the processor has AVX2), 0 the
// per-pixel form.
void BM_SpinBlurForm(benchmark::State& state) {
  const int model = (int)state.range(0), form = (int)state.range(1);
  VFrame input(framebench::kWidth, framebench::kHeight, model);
  VFrame output(framebench::kWidth, framebench::kHeight, model);
  fill_pattern(&input, 1);
  SpinBlurConfig config;
  config.STEPS = 10;
  config.ANGLE = 50;
  SpinBlurMemo memo;
  memo.keep(framebench::kWidth, framebench::kHeight, config);
  // The frame that learns, untimed.
  spinblur_render(&input, &output, config, 0, framebench::kHeight, form, &memo);
  for (auto _ : state) {
    spinblur_render(&input, &output, config, 0, framebench::kHeight, form, &memo);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) +
                 (form == 2 ? " 256-bit form" : form == 0 ? " per-pixel form" : " highest form"));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

BENCHMARK(BM_SpinBlurForm)
    ->ArgsProduct({{BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}, {2}})
    ->Args({BC_RGBA8888, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
