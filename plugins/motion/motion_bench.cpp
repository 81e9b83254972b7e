// Speed of the motion tracker's searches and of a turn through the host's
// affine engine on 1920x1080 frames, beside a plain copy of a frame of the
// same size.
//
//   motion_bench [--benchmark_filter=...]
//
// The searches run with the default configuration (block 33 %, range 25 %,
// 256 positions, rotation range 8 with 8 positions) on two smooth pictures
// a few pixels and a degree apart; the pools have two clients.  The
// argument of each case is the colour model.  The time per iteration is per
// frame.

#include "affine.h"
#include "colormodels.h"
#include "framebench.h"
#include "motion.h"
#include "motionscan.h"
#include "testsupport.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

using framebench::frame_bytes;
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

void BM_MotionScan(benchmark::State& state) {
  const int model = (int)state.range(0);
  MotionMain plugin(nullptr);
  const MotionConfig& c = plugin.config;
  MotionScan scan(&plugin, 2, 2);
  auto reference = picture(model, 0, 0), present = picture(model, 5.25, -3.5);
  for (auto _ : state) {
    scan.scan_frame(present.get(), reference.get(), c.global_range_w, c.global_range_h, c.global_block_w,
                    c.global_block_h, c.block_x, c.block_y, c.tracking_object, RECALCULATE, c.action_type,
                    c.horizontal_only, c.vertical_only, 0, c.global_positions, 0, 0, 0, 0, 0, 0, 0, 0);
    benchmark::DoNotOptimize(scan.dx_result);
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " translation search");
  state.SetItemsProcessed(state.iterations());
}

void BM_RotateScan(benchmark::State& state) {
  const int model = (int)state.range(0);
  MotionMain plugin(nullptr);
  plugin.config.tracking_type = RECALCULATE;
  RotateScan scan(&plugin, 2, 2);
  auto reference = picture(model, 0, 0);
  VFrame present(kWidth, kHeight, model);
  AffineEngine turn(2, 2);
  turn.set_pivot(kWidth / 2, kHeight / 2);
  turn.rotate(&present, reference.get(), 1.5f);
  float angle = 0;
  for (auto _ : state) {
    angle = scan.scan_frame(&present, reference.get(), kWidth / 2, kHeight / 2, 0);
    benchmark::DoNotOptimize(angle);
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " rotation search");
  state.SetItemsProcessed(state.iterations());
}

void BM_Rotate(benchmark::State& state) {
  const int model = (int)state.range(0);
  AffineEngine engine(2, 2);
  auto source = picture(model, 0, 0);
  VFrame out(kWidth, kHeight, model);
  engine.set_pivot(kWidth / 2, kHeight / 2);
  for (auto _ : state) {
    engine.rotate(&out, source.get(), 7.5f);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " AffineEngine::rotate");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

}  // namespace

BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MotionScan)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotateScan)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
