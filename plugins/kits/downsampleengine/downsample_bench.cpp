// Speed of the block-average engine with 8 x 8 cells beside a plain copy of
// the same 1920 x 1080 frame.
#include "downsampleengine.h"
#include "framebench.h"
#include "testsupport.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

namespace {

void cells(benchmark::State& state) {
  const int model = (int)state.range(0);
  VFrame in(framebench::kWidth, framebench::kHeight, model), out(framebench::kWidth, framebench::kHeight, model);
  fill_pattern(&in, 1);
  DownSampleServer server(4, 4);
  for (auto _ : state) {
    server.process_frame(&out, &in, 1, 1, 1, 1, 8, 8, 0, 0);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " 8x8 cells");
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}
BENCHMARK(cells)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888);
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888);

}  // namespace

BENCHMARK_MAIN();
