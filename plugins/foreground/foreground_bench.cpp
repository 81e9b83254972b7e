// Speed of the fill on one 1920x1080 frame, at full and at half opacity,
// beside a plain copy of a frame of the same size.
//
//   foreground_bench [--benchmark_filter=...]

#include "foreground.h"

#include "colormodels.h"
#include "vframe.h"
#include "yuv.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

const int kWidth = 1920, kHeight = 1080;

void BM_Fill(benchmark::State& state) {
  const int model = (int)state.range(0);
  ForegroundConfig config;
  config.r = 200, config.g = 30, config.b = 90, config.a = (int)state.range(1);
  VFrame frame(kWidth, kHeight, model);
  YUV yuv;
  for (auto _ : state) {
    foreground_fill(&frame, config, yuv);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " opacity " +
                 std::to_string(config.a));
  state.SetItemsProcessed(state.iterations());
}

void BM_Copy(benchmark::State& state) {
  const int model = (int)state.range(0);
  VFrame source(kWidth, kHeight, model), frame(kWidth, kHeight, model);
  for (auto _ : state) {
    frame.copy_from(&source);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " copy");
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_Fill)->ArgsProduct({{BC_RGB888, BC_RGBA8888, BC_YUVA8888, BC_RGBA_FLOAT}, {255, 128}});
BENCHMARK(BM_Copy)->Arg(BC_RGB888)->Arg(BC_RGBA8888)->Arg(BC_RGBA_FLOAT);
BENCHMARK_MAIN();
