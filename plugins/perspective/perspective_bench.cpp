// Speed of the Perspective warp and of the Stretch warp with its two-by-two
// reduction on one 1920x1080 frame, and of the host's affine engine alone on
// one thread (a four-corner map, the same into the frame itself with what it
// does not reach cleared, and turns through the linear and the cubic filter),
// beside a plain copy of a frame of the same size.
//
//   perspective_bench [--benchmark_filter=...]

#include "perspective.h"

#include "affine.h"

#include "framebench.h"

#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_Warp(benchmark::State& state) {
  const int model = (int)state.range(0), mode = (int)state.range(1);
  framebench::plugin_frames(state, new_plugin, model, 0, mode == 2 ? "stretch" : "perspective",
                            [&](TestHost& host) {
    const std::string text =
        "<PERSPECTIVE X1=\"5\" X2=\"95\" X3=\"100\" X4=\"0\" Y1=\"5\" Y2=\"0\" Y3=\"100\" "
        "Y4=\"95\" MODE=\"" + std::to_string(mode) + "\"></PERSPECTIVE>";
    host.add_keyframe(0, text.c_str());
  });
}

BENCHMARK(BM_Warp)
    ->Args({BC_RGBA8888, 0})
    ->Args({BC_RGBA8888, 2})
    ->Args({BC_RGB_FLOAT, 0})
    ->Args({BC_RGB_FLOAT, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The engine on one client: kind 0 the top left corner moved 10 %, 5 %
// (the corners onto the points), kind 1 a turn of 7.5 degrees about the
// centre; bilinear taps.  Kind 2 is kind 0 as the plug-ins call it: the
// frame into itself through a copy, with what the map does not reach
// cleared (the frame set back to the input before each call, untimed).
// Kind 3 is the turn of 30 degrees about the centre as the rotate plug-in
// calls it: the frame into itself through a copy, what the turn does not
// reach cleared.  Kind 4 is kind 1 through the cubic filter.  The third
// argument is affine_vector_paths: 1 the widest rows the processor runs, 2
// the rows held to 256 bits.
void BM_Engine(benchmark::State& state) {
  const int model = (int)state.range(0), kind = (int)state.range(1);
  affine_vector_paths = (int)state.range(2);
  VFrame in(framebench::kWidth, framebench::kHeight, model), out(framebench::kWidth, framebench::kHeight, model);
  VFrame copy(framebench::kWidth, framebench::kHeight, model);
  fill_pattern(&in, 1);
  AffineEngine engine(1, 1);
  engine.set_clear_outside(kind == 2 || kind == 3);
  if (kind == 4) engine.set_interpolation(AffineEngine::CUBIC);
  auto run = [&](bool timed) {
    if (kind == 0)
      engine.process(&out, &in, nullptr, AffineEngine::PERSPECTIVE, 10, 5, 100, 0, 100, 100, 0, 100, 1);
    else if (kind == 2) {
      // Every frame starts as the input, outside the time taken.
      if (timed) state.PauseTiming();
      out.copy_from(&in);
      if (timed) state.ResumeTiming();
      engine.process(&out, &out, &copy, AffineEngine::PERSPECTIVE, 10, 5, 100, 0, 100, 100, 0, 100, 1);
    } else if (kind == 3) {
      if (timed) state.PauseTiming();
      out.copy_from(&in);
      if (timed) state.ResumeTiming();
      engine.rotate(&out, &out, 30, &copy);
    } else {
      engine.rotate(&out, &in, 7.5f);
    }
  };
  run(false);
  for (auto _ : state) {
    run(true);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) +
                 (kind == 0   ? " engine, four corners"
                  : kind == 2 ? " engine, four corners in place, cleared"
                  : kind == 3 ? " engine, turn of 30 degrees in place, cleared"
                  : kind == 4 ? " engine, turn, cubic"
                              : " engine, turn") +
                 (state.range(2) == 2 ? ", 256-bit rows" : ""));
  affine_vector_paths = 1;
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

BENCHMARK(BM_Engine)
    ->ArgsProduct({{BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}, {0, 1, 2, 3, 4}, {1}})
    ->ArgsProduct({{BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}, {0, 1, 4}, {2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
