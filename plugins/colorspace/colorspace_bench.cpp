// Speed of the colour-space conversion (BT.601 limited to BT.709 limited) on
// one 1920x1080 frame, beside a plain copy of a frame of the same size.
// Arguments: the colour model, and the form of the rows: 3 the 8-bit models
// 64 pixels at a time through byte tables (where the processor has the byte
// permutes of AVX-512; the float models as 2), 2 sixteen pixels in 512-bit
// registers (where the processor has them), -2 eight pixels in 256-bit
// registers (where the processor has AVX2, as one without AVX-512 runs
// them), 1 a pixel in 128-bit registers, 0 the per-component form.  BM_TableSetUp times the conversion table's part
// of a frame whose parameters are those of the frame before.
//
//   colorspace_bench [--benchmark_filter=...]

#include "colorspace.h"
#include "framebench.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_ColorSpace(benchmark::State& state) {
  XTable::vector_rows = (int)state.range(1);
  framebench::plugin_frames(state, new_plugin, (int)state.range(0), 0,
                            state.range(1) == 3   ? "BT.601 limited to BT.709 limited"
                            : state.range(1) == 2 ? "BT.601 limited to BT.709 limited, 16 pixels"
                            : state.range(1) == -2 ? "BT.601 limited to BT.709 limited, 256-bit"
                            : state.range(1) == 1 ? "BT.601 limited to BT.709 limited, 128-bit"
                                                  : "BT.601 limited to BT.709 limited, per component",
                            [](TestHost& host) {
                              host.set_default_keyframe(
                                  "<COLORSPACE INVERSE=0 INP_COLORSPACE=0 INP_COLORRANGE=1 "
                                  "OUT_COLORSPACE=1 OUT_COLORRANGE=1></COLORSPACE>");
                            });
  XTable::vector_rows = 3;
}

// The table's part of every 8-bit frame: init with the parameters of the
// frame before, the tables as they were (0) or one entry of them written
// between the frames, which makes the side-by-side forms again (1).
void BM_TableSetUp(benchmark::State& state) {
  XTable table;
  table.init(256, 0, BC_RGBA8888, 0, 1, BC_RGBA8888, 1, 1);
  for (auto _ : state) {
    if (state.range(0)) table.lut[0][0][0] ^= 1 << 16;
    table.init(256, 0, BC_RGBA8888, 0, 1, BC_RGBA8888, 1, 1);
    benchmark::DoNotOptimize(table.rows8.data());
  }
  state.SetLabel(state.range(0) ? "RGBA8 table set-up, a table written" : "RGBA8 table set-up, unchanged");
}

BENCHMARK(BM_TableSetUp)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColorSpace)->ArgsProduct({{BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}, {3, 2, -2, 1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
