// Speed of the QX scan engine, of the cache's downsampling, of the
// two-point tracker's four-corner move and of the trackers' turn of a frame
// that did not turn, each beside a plain copy of the same 1920 x 1080 frame.
#include "affine.h"
#include "colormodels.h"
#include "framebench.h"
#include "motioncache-qx.h"
#include "motionscan-qx.h"
#include "testsupport.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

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

// The search of nrvhost bench's panning clip (motion-qx at its block and
// area, 1 % and 5 % of the frame, rotation 5 degrees, stabilise subpixel):
// a frame against the same picture 10 pixels to the right, on a pool of
// range(1) processors plus one, in the model range(0).  The search never
// leaves full size there: thousands of small position packages, a turned
// copy and a package per candidate angle, and the quarter pixels.
void scan_pan(benchmark::State& state) {
  const int model = (int)state.range(0), processors = (int)state.range(1);
  VFrame a(kWidth, kHeight, model), b(kWidth, kHeight, model);
  fill_pattern(&a, 1);
  const int pixel = a.get_pixel_size();
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) memcpy(b.get_row(y) + x * pixel, a.get_row(y) + std::max(0, x - 10) * pixel, pixel);
  MotionQXScan engine(processors + 1, processors + 1);
  auto once = [&] {
    engine.scan_frame(&a, &b, kWidth * 5 / 100, kHeight * 5 / 100, kWidth / 100, kHeight / 100, kWidth / 2,
                      kHeight / 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0.0, 5.0);
  };
  once();
  for (auto _ : state) {
    once();
    benchmark::DoNotOptimize(engine.result_dx);
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " scan_frame of the pan, " + std::to_string(processors) +
                 " processors");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(scan_pan)
    ->ArgsProduct({{BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}, {1, 16}})
    ->Unit(benchmark::kMillisecond);

// The turn of a frame by 0 degrees about the block's centre, as the trackers
// turn a frame that did not turn: a whole-pixel move, the rows copied.
void still_turn(benchmark::State& state) {
  const int model = (int)state.range(0), processors = (int)state.range(1);
  VFrame in(kWidth, kHeight, model), out(kWidth, kHeight, model);
  fill_pattern(&in, 1);
  AffineEngine engine(processors + 1, processors + 1);
  engine.set_clear_outside(1);
  engine.set_pivot(kWidth / 2, kHeight / 2);
  for (auto _ : state) {
    engine.rotate(&out, &in, 0.0f);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " AffineEngine::rotate by 0, " + std::to_string(processors) +
                 " processors");
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}
BENCHMARK(still_turn)->ArgsProduct({{BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}, {1, 16}});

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

BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888);

}  // namespace

BENCHMARK_MAIN();
