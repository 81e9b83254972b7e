// Speed of the host's colour conversion (VFrame::transfer_from, through the
// per-model load and store of one pixel as float RGBA) on 1920x1080 frames,
// beside a plain copy of the same frame (the memory-bandwidth floor).
//
//   transfer_bench [--benchmark_filter=...]

#include "colormodels.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// Both benchmarks build their noise input and their output frame before the timed loop, so an
// iteration covers only the conversion or the memcpy. Each run registered at the foot passes its
// colour models as integer arguments, which the benchmarks read back through state.range. Both
// count pixels as items, so their rates compare directly whatever the size of a pixel.
const int kWidth = 1920, kHeight = 1080;

// The fixed seed gives the same picture for a given model on every run, so timings are not swayed
// by changing data.
std::unique_ptr<VFrame> noise_frame(int model) {
  auto frame = std::make_unique<VFrame>(kWidth, kHeight, model);
  uint32_t state = 12345;
  for (int y = 0; y < kHeight; y++) {
    unsigned char* row = frame->get_row(y);
    // Counts components, not bytes, since the branches below index the row by element type.
    const int n = kWidth * KT_CModels::components(model);
    if (KT_CModels::is_float(model)) {
      float* f = (float*)row;
      // The top 24 bits fit a float exactly, so the largest, 16777215 / 16777216, stays below 1.
      for (int i = 0; i < n; i++) state = state * 1664525u + 1013904223u, f[i] = (state >> 8) / 16777216.0f;
    } else if (KT_CModels::calculate_max(model) > 255) {
      uint16_t* s = (uint16_t*)row;
      // Takes the high half because the low bits of such a generator repeat after short periods.
      for (int i = 0; i < n; i++) state = state * 1664525u + 1013904223u, s[i] = (uint16_t)(state >> 16);
    } else {
      for (int i = 0; i < n; i++) state = state * 1664525u + 1013904223u, row[i] = (unsigned char)(state >> 24);
    }
  }
  return frame;
}

void BM_Transfer(benchmark::State& state) {
  const int from = (int)state.range(0), to = (int)state.range(1);
  auto in = noise_frame(from);
  VFrame out(kWidth, kHeight, to);
  for (auto _ : state) {
    out.transfer_from(in.get());
    // Makes the compiler treat the written pixels as observed, so it cannot drop the work as
    // unused.
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(from)) + " -> " + KT_CModels::name(to));
  // iterations() is 64-bit and comes first, so the product stays 64-bit; at 2073600 pixels a
  // frame, an int would overflow at 1036 iterations.
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_PlainCopy(benchmark::State& state) {
  auto in = noise_frame((int)state.range(0));
  VFrame out(kWidth, kHeight, (int)state.range(0));
  const size_t bytes = (size_t)in->get_data_size();
  for (auto _ : state) {
    memcpy(out.get_data(), in->get_data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

}  // namespace

BENCHMARK(BM_PlainCopy)->Arg(BC_RGBA8888)->Arg(BC_RGBA_FLOAT);
// Each pair is source model, then destination model.
BENCHMARK(BM_Transfer)
    ->Args({BC_RGBA8888, BC_YUVA8888})
    ->Args({BC_YUV888, BC_RGBA8888})
    ->Args({BC_RGBA_FLOAT, BC_RGB888})
    ->Args({BC_RGBA_FLOAT, BC_YUVA16161616})
    ->Args({BC_YUV161616, BC_RGB_FLOAT})
    ->Args({BC_RGB888, BC_GREY8});

BENCHMARK_MAIN();
