// Speed of MotionZT's translation and rotation scans on 1920x1080 frames
// with the default configuration, beside a plain copy of a frame of the same
// size and model, and one whole frame through the plug-in.
//
//   motion_zt_bench [--benchmark_filter=...]
//
// The scans compare two smooth pictures a few pixels and a degree and a half
// apart; the pools have two clients.  The argument of each case is the
// colour model.  The time per iteration is per frame.

#include "affine.h"
#include "colormodels.h"
#include "framebench.h"
#include "motion-zt.h"
#include "testsupport.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

using framebench::kHeight;
using framebench::kWidth;

std::unique_ptr<VFrame> picture(int model, double dx, double dy) {
  auto frame = std::make_unique<VFrame>(kWidth, kHeight, model);
  const double max = KT_CModels::is_float(model) ? 1.0 : 255.0;
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) {
      const double u = x - dx, v = y - dy;
      const double g = 0.5 + 0.2 * std::sin(u / 9.3) + 0.15 * std::cos(v / 7.1) + 0.1 * std::sin((u + v) / 13.7);
      const double p[4] = {g * max, (1 - g) * max, 0.5 * g * max, max};
      set_pixel(frame.get(), x, y, p);
    }
  return frame;
}

void BM_TranslationScan(benchmark::State& state) {
  const int model = (int)state.range(0);
  MotionZTMain plugin(nullptr);
  plugin.config.mode2 = ZT_RECALCULATE;
  MotionZTScan scan(&plugin, 2, 2);
  auto reference = picture(model, 0, 0), present = picture(model, 5.25, -3.5);
  for (auto _ : state) {
    scan.scan_frame(present.get(), reference.get());
    benchmark::DoNotOptimize(scan.dx_result);
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " translation scan");
  state.SetItemsProcessed(state.iterations());
}

void BM_RotationScan(benchmark::State& state) {
  const int model = (int)state.range(0);
  MotionZTMain plugin(nullptr);
  plugin.config.mode2 = ZT_RECALCULATE;
  RotateZTScan scan(&plugin, 2, 2);
  auto reference = picture(model, 0, 0);
  VFrame present(kWidth, kHeight, model);
  AffineEngine turn(2, 2);
  turn.set_pivot(kWidth / 2, kHeight / 2);
  turn.rotate(&present, reference.get(), 1.5f);
  for (auto _ : state) {
    const float angle = scan.scan_frame(reference.get(), &present, kWidth / 2, kHeight / 2);
    benchmark::DoNotOptimize(angle);
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " rotation scan");
  state.SetItemsProcessed(state.iterations());
}

void BM_Frame(benchmark::State& state) {
  framebench::plugin_frames(state, new_plugin, (int)state.range(0), 1, "defaults, recalculating",
                            [](TestHost& host) {
                              host.set_default_keyframe("<MOTIONZT MODE2=\"5\" DRAW_VECTORS=\"0\"></MOTIONZT>");
                            });
}

}  // namespace

BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslationScan)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotationScan)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame)->Arg(BC_RGBA8888)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
