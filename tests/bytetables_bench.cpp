// Speed of the host's byte tables on 8-bit YUV (apply_byte_tables_yuv8) on
// the bench table's picture (the test picture with its grain) by each form
// the use_vector argument picks, with three tables that move values, with
// tables that give every value back (the round trip through RGB alone),
// with one table beside two held at one value and with thresholds, beside a
// plain copy of the frame.  Row by row, as the plug-ins call it.  use_vector
// 3: the 256-bit form without its memo of whole pixels.
//
//   bytetables_bench [--benchmark_filter=...]

#include "bytetables.h"
#include "colormodels.h"
#include "testpicture.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// range(0): the model (13 or 14); range(1): use_vector; range(2): 1 for
// tables that move values, 0 for tables that give them back, 2 for one
// table that moves values beside two that give one value each (red
// inverted, green and blue held at their full level), 3 for thresholds
// (two levels on red and green, three on blue).
void BM_YuvTables(benchmark::State& state) {
  const int model = (int)state.range(0), use_vector = (int)state.range(1);
  const bool moved = state.range(2) == 1, held = state.range(2) == 2, thresholds = state.range(2) == 3;
  const auto picture = make_table_picture(kWidth, kHeight, model);
  VFrame frame(kWidth, kHeight, model);
  uint8_t tables[3][256];
  for (int i = 0; i < 256; i++) {
    tables[0][i] = moved ? (uint8_t)(i * 3 / 4) : (uint8_t)i;
    tables[1][i] = moved ? (uint8_t)(255 - i) : (uint8_t)i;
    tables[2][i] = moved ? (uint8_t)(i / 2 + 64) : (uint8_t)i;
    if (held) tables[0][i] = (uint8_t)(255 - i), tables[1][i] = tables[2][i] = 255;
    if (thresholds)
      tables[0][i] = i < 128 ? 0 : 255, tables[1][i] = i < 100 ? 255 : 0,
      tables[2][i] = i < 60 ? 0 : i < 180 ? 128 : 255;
  }
  const int n = KT_CModels::components(model);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; y++)
      apply_byte_tables_yuv8(picture->get_row(y), frame.get_row(y), kWidth, n, tables, use_vector);
    benchmark::ClobberMemory();
  }
  static const char* forms[] = {"pixels", "highest form", "256-bit form", "256-bit form without the memo"};
  const char* kind = moved        ? ", three tables"
                     : held       ? ", one table beside two held"
                     : thresholds ? ", thresholds"
                                  : ", tables that give the values back";
  state.SetLabel(std::string(KT_CModels::name(model)) + ", " + forms[use_vector] + kind);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_PlainCopy(benchmark::State& state) {
  const auto picture = make_table_picture(kWidth, kHeight, (int)state.range(0));
  VFrame frame(kWidth, kHeight, (int)state.range(0));
  const size_t bytes = (size_t)picture->get_data_size();
  for (auto _ : state) {
    memcpy(frame.get_data(), picture->get_data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

BENCHMARK(BM_YuvTables)
    ->ArgsProduct({{BC_YUV888, BC_YUVA8888}, {0, 1, 2, 3}, {1, 0, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PlainCopy)->Arg(BC_YUV888)->Arg(BC_YUVA8888)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
