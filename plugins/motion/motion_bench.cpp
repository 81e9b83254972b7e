// Speed of the motion tracker's searches and of a turn through the host's
// affine engine on 1920x1080 frames, beside a plain copy of a frame of the
// same size.
//
//   motion_bench [--benchmark_filter=...]
//
// The searches run with the default configuration (block 33 %, range 25 %,
// 256 positions, rotation range 8 with 8 positions) on two smooth pictures
// a few pixels and a degree apart; the pools have two clients, or 17 as
// the plug-in makes them for 16 processors.  The arguments of each case are
// the colour model and the clients.  The time per iteration is per frame;
// BM_AbsDiff times the difference sums of one default block (a third of the
// frame each way) at one position, whole-pixel and quarter-pixel (2: both
// quarter-pixel sums of the position, as the search takes them; 3: the
// whole-pixel sums at four positions at once; 4: both quarter-pixel sums of
// the four offsets of a pixel at once).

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
  const int clients = (int)state.range(1);
  MotionScan scan(&plugin, clients, clients);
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
  const int clients = (int)state.range(1);
  RotateScan scan(&plugin, clients, clients);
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

void BM_AbsDiff(benchmark::State& state) {
  const int model = (int)state.range(0), sub = (int)state.range(1);
  auto a = picture(model, 0, 0), b = picture(model, 5.25, -3.5);
  const int w = kWidth / 3, h = kHeight / 3, pixel = KT_CModels::calculate_pixelsize(model);
  const unsigned char* at = a->get_row(kHeight / 3) + (long)(kWidth / 3) * pixel;
  const unsigned char* cut = b->get_row(kHeight / 3 + 2) + (long)(kWidth / 3 + 3) * pixel;
  const int bytes = (int)a->get_bytes_per_line();
  for (auto _ : state) {
    int64_t d = 0, e = 0;
    if (sub == 4) {
      int64_t forward[4], reverse[4];
      MotionScan::abs_diff_sub_row4(at, bytes, cut, bytes, w, h, model, 3, forward, reverse);
      d = forward[1] + reverse[2];
    } else if (sub == 3) {
      // Four positions a pixel apart, as a run of whole-pixel packages.
      const unsigned char* four[4] = {at, at + pixel, at + 2 * pixel, at + 3 * pixel};
      int64_t out[4];
      MotionScan::abs_diff_many(four, 4, bytes, cut, bytes, w, h, model, out);
      d = out[0] + out[3];
    } else if (sub == 2) MotionScan::abs_diff_sub_both(at, bytes, cut, bytes, w, h, model, 1, 3, &d, &e);
    else d = sub ? MotionScan::abs_diff_sub(at, cut, bytes, w, h, model, 1, 3)
                 : MotionScan::abs_diff(at, cut, bytes, w, h, model);
    benchmark::DoNotOptimize(d);
    benchmark::DoNotOptimize(e);
  }
  state.SetLabel(std::string(KT_CModels::name(model)) +
                 (sub == 4   ? " abs_diff_sub_row4, eight sums"
                  : sub == 3 ? " abs_diff_many, four positions"
                  : sub == 2 ? " abs_diff_sub_both"
                  : sub      ? " abs_diff_sub"
                             : " abs_diff") +
                 " of a block");
  state.SetBytesProcessed(state.iterations() * (sub == 3 ? 5 : 2) * (int64_t)w * h * pixel);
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

BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AbsDiff)
    ->ArgsProduct({{BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA16161616, BC_RGB_FLOAT}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MotionScan)
    ->ArgsProduct({{BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}, {2, 17}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RotateScan)
    ->ArgsProduct({{BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}, {2, 17}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Rotate)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
