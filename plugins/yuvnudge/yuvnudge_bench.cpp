// Speed of the plane shift on one 1920x1080 frame (every plane 4 pixels
// away), in the plug-in's own family and through the other's, beside a plain
// copy of a frame of the same model; also the shift alone, without the host's
// read of the frame.
//
//   yuvnudge_bench [--benchmark_filter=...]

#include "yuvnudge.h"

#include "framebench.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_Shift(benchmark::State& state) {
  framebench::plugin_frames(state, new_plugin, (int)state.range(0), 0, "4 px", [](TestHost& host) {
    host.add_keyframe(0, "<YUVNUDGE Y_DX=\"4\" Y_DY=\"-4\" U_DX=\"-4\" U_DY=\"4\" V_DX=\"4\" V_DY=\"4\"/>");
  });
}

// The shift alone: the plug-in's frame call on an input and a distinct
// output, without the host's read of the frame.
void BM_ShiftOnly(benchmark::State& state) {
  const int model = (int)state.range(0);
  TestHost host;
  host.create(new_plugin);
  host.add_keyframe(0, "<YUVNUDGE Y_DX=\"4\" Y_DY=\"-4\" U_DX=\"-4\" U_DY=\"4\" V_DX=\"4\" V_DY=\"4\"/>");
  VFrame input(framebench::kWidth, framebench::kHeight, model), output(framebench::kWidth, framebench::kHeight, model);
  fill_pattern(&input, 1);
  host.process_realtime(&input, &output);
  for (auto _ : state) {
    host.process_realtime(&input, &output);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " 4 px, no read");
}

BENCHMARK(BM_Shift)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShiftOnly)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_YUV888)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
