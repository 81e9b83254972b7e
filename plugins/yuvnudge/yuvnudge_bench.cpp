// Speed of the plane shift on one 1920x1080 frame (every plane 4 pixels
// away), in the plug-in's own family and through the other's, beside a plain
// copy of a frame of the same model; also the shift alone, without the host's
// read of the frame (also with the kernels held to their 256-bit forms and
// to the per-pixel ones), and (float RGB) alone on a 3840x2160 frame.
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
// output of w x h, without the host's read of the frame.
void shift_only(benchmark::State& state, int w, int h, const char* label) {
  const int model = (int)state.range(0);
  TestHost host;
  host.create(new_plugin);
  host.add_keyframe(0, "<YUVNUDGE Y_DX=\"4\" Y_DY=\"-4\" U_DX=\"-4\" U_DY=\"4\" V_DX=\"4\" V_DY=\"4\"/>");
  VFrame input(w, h, model), output(w, h, model);
  fill_pattern(&input, 1);
  host.process_realtime(&input, &output);
  for (auto _ : state) {
    host.process_realtime(&input, &output);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + label);
}

void BM_ShiftOnly(benchmark::State& state) {
  shift_only(state, framebench::kWidth, framebench::kHeight, " 4 px, no read");
}

// The same with the kernels held to a tier (nudge::kernel_tier_held):
// range(1) 0 the per-pixel forms, 1 the 256-bit ones where the processor
// runs them.
void BM_ShiftOnlyTier(benchmark::State& state) {
  const VectorTier tier = state.range(1) == 0 ? VectorTier::Base : VectorTier::Avx2;
  if (tier == VectorTier::Avx2 && !avx2_usable()) {
    state.SkipWithError("no AVX2 here");
    return;
  }
  nudge::HeldTier held(tier);
  shift_only(state, framebench::kWidth, framebench::kHeight,
             tier == VectorTier::Base ? " 4 px, no read, per pixel" : " 4 px, no read, 256-bit");
}

// A 3840x2160 frame, which in float RGB is a large part of the cache or
// more: its rows are written by streaming stores where the cache is no more
// than four times the frame.  Beside a plain copy of the same frame.
constexpr int kUhdWidth = 3840, kUhdHeight = 2160;

void BM_ShiftOnlyUHD(benchmark::State& state) { shift_only(state, kUhdWidth, kUhdHeight, " 3840x2160 4 px, no read"); }

void BM_CopyUHD(benchmark::State& state) {
  const int model = (int)state.range(0);
  VFrame input(kUhdWidth, kUhdHeight, model), output(kUhdWidth, kUhdHeight, model);
  fill_pattern(&input, 1);
  const long bytes = (long)input.get_bytes_per_line() * kUhdHeight;
  for (auto _ : state) {
    memcpy(output.get_data(), input.get_data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " 3840x2160 memcpy");
}

BENCHMARK(BM_Shift)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShiftOnly)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShiftOnlyTier)
    ->ArgsProduct({{BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ShiftOnlyUHD)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyUHD)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_YUV888)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
