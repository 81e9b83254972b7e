// Speed of the QX scan engine, of the cache's downsampling and of the
// two-point tracker's four-corner move, each beside a plain copy of the same
// 1920 x 1080 frame.
#include "affine.h"
#include "framebench.h"
#include "motioncache-qx.h"
#include "motionscan-qx.h"
#include "testsupport.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

namespace {

using framebench::kHeight;
using framebench::kWidth;

// Block and area 10 % of the frame, at the centre.
void scan(benchmark::State& state) {
  const int rotate = (int)state.range(0);
  VFrame a(kWidth, kHeight, BC_RGBA8888), b(kWidth, kHeight, BC_RGBA8888);
  fill_pattern(&a, 1);
  fill_pattern(&b, 2);
  MotionQXScan engine(4, 4);
  for (auto _ : state) {
    engine.scan_frame(&a, &b, kWidth / 10, kHeight / 10, kWidth / 10, kHeight / 10, kWidth / 2, kHeight / 2, 0, 0, 0,
                      0, 0, 0, 0, 0, 0, 0, 1, rotate, 0.0, rotate ? 5.0 : 0.0);
    benchmark::DoNotOptimize(engine.result_dx);
  }
  state.SetLabel(rotate ? "RGBA8 scan_frame with rotation" : "RGBA8 scan_frame");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(scan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void downsample(benchmark::State& state) {
  const int scale = (int)state.range(0);
  VFrame src(kWidth, kHeight, BC_RGBA8888), dst(kWidth / scale + 1, kHeight / scale + 1, BC_RGBA8888);
  fill_pattern(&src, 1);
  for (auto _ : state) {
    MotionQXCache::downsample_frame(&dst, &src, scale);
    benchmark::ClobberMemory();
  }
  state.SetLabel("RGBA8 downsample_frame scale " + std::to_string(scale));
  state.SetBytesProcessed(state.iterations() * framebench::frame_bytes(BC_RGBA8888));
}
BENCHMARK(downsample)->Arg(2)->Arg(4)->Arg(16);

// The four-corner move of the two-point tracker: a small turn and shift.
void corners(benchmark::State& state) {
  VFrame in(kWidth, kHeight, BC_RGBA8888), out(kWidth, kHeight, BC_RGBA8888);
  fill_pattern(&in, 1);
  AffineEngine engine(4, 4);
  for (auto _ : state) {
    out.clear_frame();
    engine.process(&out, &in, nullptr, AffineEngine::PERSPECTIVE, 1, 0.5, 101, -0.5, 100, 100.5, 0, 99.5, 1);
    benchmark::ClobberMemory();
  }
  state.SetLabel("RGBA8 AffineEngine::process");
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(BC_RGBA8888));
}
BENCHMARK(corners);

BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888);

}  // namespace

BENCHMARK_MAIN();
