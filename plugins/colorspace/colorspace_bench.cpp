// Speed of the colour-space conversion (BT.601 limited to BT.709 limited) on
// one 1920x1080 frame, beside a plain copy of a frame of the same size.
// Arguments: the colour model, and the form of the rows: 3 the 8-bit models
// 64 pixels at a time through byte tables (where the processor has the byte
// permutes of AVX-512; the float models as 2), 2 sixteen pixels in 512-bit
// registers (where the processor has them), 1 a pixel in 128-bit registers,
// 0 the per-component form.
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
                            : state.range(1) == 1 ? "BT.601 limited to BT.709 limited, 128-bit"
                                                  : "BT.601 limited to BT.709 limited, per component",
                            [](TestHost& host) {
                              host.set_default_keyframe(
                                  "<COLORSPACE INVERSE=0 INP_COLORSPACE=0 INP_COLORRANGE=1 "
                                  "OUT_COLORSPACE=1 OUT_COLORRANGE=1></COLORSPACE>");
                            });
  XTable::vector_rows = 3;
}

BENCHMARK(BM_ColorSpace)->ArgsProduct({{BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}, {3, 2, 1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
