// Speed of the block-average engine beside a plain copy of the same
// 1920 x 1080 frame: 8 x 8 cells on four workers, and square cells of 2, 3,
// 4 and 8 pixels on one; the integer models' cells of 2 and 8 pixels also
// held to the 256-bit form (cells256) and to no vector form (cells_plain).
#include "downsampleengine.h"
#include "framebench.h"
#include "testsupport.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

namespace {

// range(0): the model, range(1): the cell size, range(2): the workers.
void cells(benchmark::State& state) {
  const int model = (int)state.range(0), size = (int)state.range(1), workers = (int)state.range(2);
  VFrame in(framebench::kWidth, framebench::kHeight, model), out(framebench::kWidth, framebench::kHeight, model);
  fill_pattern(&in, 1);
  DownSampleServer server(workers, workers);
  for (auto _ : state) {
    server.process_frame(&out, &in, 1, 1, 1, 1, size, size, 0, 0);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " " + std::to_string(size) + "x" + std::to_string(size) +
                 " cells, " + std::to_string(workers) + (workers == 1 ? " worker" : " workers"));
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}
void cell_cases(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}) b->Args({model, 8, 4});
  for (int size : {2, 3, 4, 8})
    for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}) b->Args({model, size, 1});
}
BENCHMARK(cells)->Apply(cell_cases);

// cells with the integer models held to a form (DownSampleServer::vector_paths).
template <int Paths>
void cells_held(benchmark::State& state) {
  DownSampleServer::vector_paths = Paths;
  cells(state);
  DownSampleServer::vector_paths = 1;
}
void held_cases(benchmark::internal::Benchmark* b) {
  for (int size : {2, 8})
    for (int model : {BC_RGBA8888, BC_YUV888}) b->Args({model, size, 1});
}
BENCHMARK(cells_held<2>)->Name("cells256")->Apply(held_cases);
BENCHMARK(cells_held<0>)->Name("cells_plain")->Apply(held_cases);
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888);

}  // namespace

BENCHMARK_MAIN();
