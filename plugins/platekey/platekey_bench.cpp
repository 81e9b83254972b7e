// Speed of the difference key on one 1920x1080 frame against its plate,
// beside a plain copy of a frame of the same size.
//
//   platekey_bench [--benchmark_filter=...]
//
// The argument of each case is the colour model; the rows run in one band
// on the calling thread, so the time per iteration is one frame's kernel.

#include "platekey.h"

#include "colormodels.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

const int kWidth = 1920, kHeight = 1080;

std::unique_ptr<VFrame> noise_frame(int model, unsigned seed) {
  auto frame = std::make_unique<VFrame>(kWidth, kHeight, model);
  std::mt19937 random(seed);
  const int n = KT_CModels::components(model);
  for (int y = 0; y < kHeight; y++) {
    unsigned char* row = frame->get_row(y);
    for (int i = 0; i < kWidth * n; i++) {
      if (KT_CModels::is_float(model)) ((float*)row)[i] = (float)(random() % 1001) / 1000.0f;
      else row[i] = (unsigned char)random();
    }
  }
  return frame;
}

void BM_Key(benchmark::State& state) {
  const int model = (int)state.range(0);
  PlateKeyConfig config;
  config.threshold = 20;
  config.slope = 30;
  config.do_value = (int)state.range(1);
  auto source = noise_frame(model, 1);
  auto plate = noise_frame(model, 2);
  VFrame frame(kWidth, kHeight, model);
  for (auto _ : state) {
    state.PauseTiming();
    frame.copy_from(source.get());
    state.ResumeTiming();
    platekey_rows(&frame, plate.get(), 0, kHeight, config);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + (config.do_value ? " value" : " colour"));
  state.SetItemsProcessed(state.iterations());
}

void BM_Copy(benchmark::State& state) {
  const int model = (int)state.range(0);
  auto source = noise_frame(model, 1);
  VFrame frame(kWidth, kHeight, model);
  for (auto _ : state) {
    frame.copy_from(source.get());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " copy");
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_Key)->ArgsProduct({{BC_RGB888, BC_RGBA8888, BC_YUV888, BC_RGBA_FLOAT}, {0, 1}});
BENCHMARK(BM_Copy)->Arg(BC_RGB888)->Arg(BC_RGBA8888)->Arg(BC_RGBA_FLOAT);
BENCHMARK_MAIN();
