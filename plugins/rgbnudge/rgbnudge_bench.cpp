// Speed of the plane shift on one 1920x1080 frame (every plane 4 pixels
// away), in the plug-in's own family and through the other's, beside a plain
// copy of a frame of the same model; also the shift alone, without the host's
// read of the frame, and that with the kernels held to their 256-bit forms
// and to the per-pixel ones.
//
//   rgbnudge_bench [--benchmark_filter=...]

#include "rgbnudge.h"

#include "framebench.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_Shift(benchmark::State& state) {
  framebench::plugin_frames(state, new_plugin, (int)state.range(0), 0, "4 px", [](TestHost& host) {
    host.add_keyframe(0, "<RGBNUDGE R_DX=\"4\" R_DY=\"-4\" G_DX=\"-4\" G_DY=\"4\" B_DX=\"4\" B_DY=\"4\"/>");
  });
}

// The shift alone: the plug-in's frame call on an input and a distinct
// output, without the host's read of the frame.
void BM_ShiftOnly(benchmark::State& state) {
  const int model = (int)state.range(0);
  TestHost host;
  host.create(new_plugin);
  host.add_keyframe(0, "<RGBNUDGE R_DX=\"4\" R_DY=\"-4\" G_DX=\"-4\" G_DY=\"4\" B_DX=\"4\" B_DY=\"4\"/>");
  VFrame input(framebench::kWidth, framebench::kHeight, model), output(framebench::kWidth, framebench::kHeight, model);
  fill_pattern(&input, 1);
  host.process_realtime(&input, &output);
  for (auto _ : state) {
    host.process_realtime(&input, &output);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " 4 px, no read");
}

// The shift alone with the kernels held to a tier (nudge::kernel_tier_held):
// range(1) 0 the per-pixel forms, 1 the 256-bit ones where the processor
// runs them.
void BM_ShiftOnlyTier(benchmark::State& state) {
  const VectorTier tier = state.range(1) == 0 ? VectorTier::Base : VectorTier::Avx2;
  if (tier == VectorTier::Avx2 && !avx2_usable()) {
    state.SkipWithError("no AVX2 here");
    return;
  }
  nudge::HeldTier held(tier);
  BM_ShiftOnly(state);
  state.SetLabel(std::string(KT_CModels::name((int)state.range(0))) +
                 (tier == VectorTier::Base ? " 4 px, no read, per pixel" : " 4 px, no read, 256-bit"));
}

BENCHMARK(BM_Shift)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShiftOnly)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShiftOnlyTier)
    ->ArgsProduct({{BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(framebench::plain_copy)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_YUV888)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
