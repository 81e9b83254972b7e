// Speed of the threshold painting and of the luminance histogram on one
// 1920x1080 frame, beside a plain copy of a frame of the same size.
//
//   threshold_bench [--benchmark_filter=...]
//
// The argument of each case is the colour model; the pools run with the
// client's default of two clients.  The time per iteration is per frame.

#include "threshold.h"

#include "colormodels.h"
#include "framebench.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

using framebench::frame_bytes;
using framebench::kHeight;
using framebench::kWidth;

std::unique_ptr<VFrame> noise_frame(int model) {
  auto frame = std::make_unique<VFrame>(kWidth, kHeight, model);
  std::mt19937 random(1);
  const int n = KT_CModels::components(model);
  const int size = KT_CModels::calculate_pixelsize(model) / n;
  for (int y = 0; y < kHeight; y++) {
    unsigned char* row = frame->get_row(y);
    for (int i = 0; i < kWidth * n; i++) {
      if (KT_CModels::is_float(model)) ((float*)row)[i] = (float)(random() % 1001) / 1000.0f;
      else if (size == 2) ((uint16_t*)row)[i] = (uint16_t)random();
      else row[i] = (unsigned char)random();
    }
  }
  return frame;
}

// The painting by the form threshold_vector_rows picks (1 the widest the
// processor runs, 2 the 256-bit forms at most).
void paint(benchmark::State& state, int form) {
  const int model = (int)state.range(0);
  threshold_vector_rows = form;
  ThresholdMain plugin(nullptr);
  plugin.config.min = 0.3f;
  plugin.config.max = 0.7f;
  ThresholdEngine engine(&plugin);
  auto source = noise_frame(model);
  VFrame frame(kWidth, kHeight, model);
  for (auto _ : state) {
    state.PauseTiming();
    frame.copy_from(source.get());
    state.ResumeTiming();
    engine.process_packages(&frame);
    benchmark::ClobberMemory();
  }
  threshold_vector_rows = 1;
  state.SetLabel(std::string(KT_CModels::name(model)) + (form == 2 ? " paint, 256-bit" : " paint"));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

void BM_Paint(benchmark::State& state) { paint(state, 1); }
void BM_Paint256(benchmark::State& state) { paint(state, 2); }

void BM_Histogram(benchmark::State& state) {
  const int model = (int)state.range(0);
  HistogramEngine engine(2, 2);
  auto source = noise_frame(model);
  for (auto _ : state) {
    engine.process_packages(source.get());
    benchmark::DoNotOptimize(engine.accum[HISTOGRAM_VALUE][HISTOGRAM_MIN_INPUT]);
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " histogram");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * frame_bytes(model));
}

void model_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888, BC_RGB161616}) b->Arg(model);
}

}  // namespace

BENCHMARK(BM_Paint)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Paint256)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Histogram)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
