// Speed of the brightness kernel on one 1920x1080 frame, on one thread, beside
// a plain copy of a frame of the same size (the memory-bandwidth floor).
//
//   brightness_bench [--benchmark_filter=...]
//
// Arguments of each kernel case: colour model, luma, the widest vector form
// (1), the 256-bit form at most (2), the 256-bit form without fused
// multiply-adds (3) or the per-pixel form (0).  The host's byte tables, which the 8-bit passes apply row by
// row, are timed apart the same way.  The time reported per iteration is the time per frame.

#include "brightness.h"

#include "bytetables.h"
#include "colormodels.h"
#include "framebench.h"
#include "testpicture.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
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
  for (int y = 0; y < kHeight; y++) {
    unsigned char* row = frame->get_row(y);
    for (int i = 0; i < kWidth * n; i++) {
      if (KT_CModels::is_float(model)) ((float*)row)[i] = (float)(random() % 1001) / 1000.0f;
      else row[i] = (unsigned char)random();
    }
  }
  return frame;
}

void BM_Kernel(benchmark::State& state) {
  const int model = (int)state.range(0);
  BrightnessConfig config;
  config.brightness = 10;
  config.contrast = 20;
  config.luma = (int)state.range(1);
  const int use_vector = (int)state.range(2);
  auto source = noise_frame(model);
  VFrame frame(kWidth, kHeight, model);
  for (auto _ : state) {
    // Each frame starts from the same picture; the copy is timed apart.
    state.PauseTiming();
    frame.copy_from(source.get());
    state.ResumeTiming();
    brightness_process_rows(&frame, &frame, 0, kHeight, config, use_vector);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + (config.luma ? " luma" : " all") +
                 (use_vector == 3   ? " 256-bit unfused"
                  : use_vector == 2 ? " 256-bit at most"
                  : use_vector      ? " vector"
                                    : " per-pixel"));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

// The bench table's picture (bars, ramps and a light grain) through the
// fastest form at the table's setting; argument 2: luma; argument 3: the
// kernel's use_vector (2: the 256-bit form at most, 3: without fused
// multiply-adds).
void BM_TablePicture(benchmark::State& state) {
  const int model = (int)state.range(0);
  BrightnessConfig config;
  config.brightness = 30;
  config.contrast = 20;
  config.luma = (int)state.range(1);
  const int use_vector = (int)state.range(2);
  const auto source = make_table_picture(kWidth, kHeight, model);
  VFrame frame(kWidth, kHeight, model);
  for (auto _ : state) {
    state.PauseTiming();
    frame.copy_from(source.get());
    state.ResumeTiming();
    brightness_process_rows(&frame, &frame, 0, kHeight, config, use_vector);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + (config.luma ? " luma" : " all") + " table picture" +
                 (use_vector == 3 ? ", 256-bit unfused" : use_vector == 2 ? ", 256-bit at most" : ""));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

// The table's picture and setting through the fastest form band by band:
// each band of 32 rows copied into a frame of its own (which stays in the
// core's cache) and processed there, so that the kernel's own cost shows
// apart from the memory's.  The copies of the bands are timed with it (a
// small part).  Argument 3: the kernel's use_vector.
void BM_TablePictureInCache(benchmark::State& state) {
  const int model = (int)state.range(0);
  const int use_vector = (int)state.range(2);
  BrightnessConfig config;
  config.brightness = 30;
  config.contrast = 20;
  config.luma = (int)state.range(1);
  const auto source = make_table_picture(kWidth, kHeight, model);
  constexpr int kBand = 32;
  VFrame band(kWidth, kBand, model);
  const long bytes = (long)kWidth * band.get_pixel_size();
  for (auto _ : state) {
    for (int y0 = 0; y0 < kHeight; y0 += kBand) {
      const int rows = std::min(kBand, kHeight - y0);
      for (int y = 0; y < rows; y++) std::memcpy(band.get_row(y), source->get_row(y0 + y), bytes);
      brightness_process_rows(&band, &band, 0, rows, config, use_vector);
    }
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + (config.luma ? " luma" : " all") +
                 " table picture, bands in cache" +
                 (use_vector == 3 ? ", 256-bit unfused" : use_vector == 2 ? ", 256-bit at most" : ""));
  state.SetItemsProcessed(state.iterations());
}

// The host's byte tables as the 8-bit passes apply them, a call per row:
// tables on every component of RGB(A) (alpha kept), or on R, G and B of
// YUV through the host's conversion.  The cost of each call beside its
// row's lookups shows here.  With the second argument 1 every table gives
// the values back (a curve at its defaults): for YUV the round trip through
// RGB alone.  The third argument is the byte tables' use_vector: 1 the
// highest form the processor runs, 2 the AVX2 form at most, 0 a byte (or
// pixel) at a time; the fourth, where given, makes the tables on R, G and B
// all different.
void BM_ByteTablesByRow(benchmark::State& state) {
  const int model = (int)state.range(0);
  const bool kept = state.range(1) != 0;
  const int use_vector = (int)state.range(2);
  const bool different = state.range(3) != 0;
  const bool yuv = KT_CModels::is_yuv(model);
  const int n = KT_CModels::components(model);
  uint8_t tables[4][256];
  for (int v = 0; v < 256; v++) {
    tables[0][v] = (uint8_t)(kept ? v : 255 - v);
    tables[1][v] = tables[2][v] = (uint8_t)(kept ? v : v / 2 + 64);
    if (different) tables[2][v] = (uint8_t)(kept ? v : v / 3 + 20);
    tables[3][v] = (uint8_t)v;
  }
  auto source = noise_frame(model);
  VFrame frame(kWidth, kHeight, model);
  for (auto _ : state) {
    state.PauseTiming();
    frame.copy_from(source.get());
    state.ResumeTiming();
    for (int y = 0; y < kHeight; y++) {
      unsigned char* row = frame.get_row(y);
      if (yuv) apply_byte_tables_yuv8(row, row, kWidth, n, tables, use_vector);
      else apply_byte_tables(row, row, kWidth, n, tables, use_vector);
    }
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + (yuv ? " through RGB" : "") + (kept ? ", tables kept" : "") +
                 (different ? ", three tables" : "") +
                 (use_vector == 0 ? ", by pixels" : use_vector == 2 ? ", AVX2 at most" : ""));
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

void kernel_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB888, BC_RGB_FLOAT, BC_YUV888})
    for (int luma : {0, 1})
      for (int use_vector : {1, 2, 3, 0}) b->Args({model, luma, use_vector});
}

BENCHMARK(BM_Kernel)->Apply(kernel_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TablePicture)
    ->Args({BC_RGBA8888, 1, 1})
    ->Args({BC_RGB888, 1, 1})
    ->Args({BC_RGB_FLOAT, 1, 1})
    ->Args({BC_RGBA8888, 0, 1})
    ->Args({BC_RGBA8888, 1, 2})
    ->Args({BC_RGB888, 1, 2})
    ->Args({BC_RGB_FLOAT, 1, 2})
    ->Args({BC_RGBA8888, 1, 3})
    ->Args({BC_RGB888, 1, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TablePictureInCache)
    ->Args({BC_RGBA8888, 1, 1})
    ->Args({BC_RGB888, 1, 1})
    ->Args({BC_RGBA8888, 1, 3})
    ->Args({BC_RGB888, 1, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
void table_args(benchmark::internal::Benchmark* b) {
  for (int use_vector : {1, 2, 0}) {
    b->Args({BC_RGBA8888, 0, use_vector, 0});
    b->Args({BC_RGBA8888, 0, use_vector, 1});
    b->Args({BC_RGB888, 0, use_vector, 0});
    b->Args({BC_RGB888, 0, use_vector, 1});
    b->Args({BC_YUV888, 0, use_vector, 0});
    b->Args({BC_YUV888, 1, use_vector, 0});
    b->Args({BC_YUVA8888, 0, use_vector, 0});
  }
}

BENCHMARK(BM_ByteTablesByRow)
    ->Apply(table_args)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(framebench::plain_copy)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_YUV888)
    ->Arg(BC_YUVA8888)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
