// Speed of Scale (factor 0.5) on one 1920x1080 frame, and of the host's
// compositor alone on one thread in the two forms of a frame scaled into
// itself (the copy, the clear and the plain call; the cleared call), beside
// a plain copy of a frame of the same size.
//
//   scale_bench [--benchmark_filter=...]

#include "scale.h"

#include "framebench.h"
#include "overlayframe.h"

#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_Scale(benchmark::State& state) {
  const int model = (int)state.range(0);
  framebench::plugin_frames(state, new_plugin, model, 0, "factor 0.5", [](TestHost& host) {
    host.add_keyframe(0, "<SCALE TYPE=\"0\" X_FACTOR=\"0.5\" Y_FACTOR=\"0.5\"></SCALE>");
  });
}

BENCHMARK(BM_Scale)
    ->Arg(BC_RGBA8888)
    ->Arg(BC_RGB_FLOAT)
    ->Arg(BC_YUV888)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The compositor on one client, the frame halved about its centre into
// itself: kind 0 copied aside, cleared and drawn from the copy; kind 1 the
// cleared call (the frame set back to the input before each call, untimed).
void BM_Compositor(benchmark::State& state) {
  const int model = (int)state.range(0), kind = (int)state.range(1);
  const int w = framebench::kWidth, h = framebench::kHeight;
  VFrame in(w, h, model), frame(w, h, model), copy(w, h, model);
  fill_pattern(&in, 1);
  OverlayFrame overlayer(1);
  auto run = [&](bool timed) {
    if (timed) state.PauseTiming();
    frame.copy_from(&in);
    if (timed) state.ResumeTiming();
    if (kind == 0) {
      copy.copy_from(&frame);
      frame.clear_frame();
      overlayer.overlay(&frame, &copy, 0, 0, w, h, w / 4.0f, h / 4.0f, w * 0.75f, h * 0.75f, 1,
                        TRANSFER_REPLACE, INTERPOLATE_LINEAR);
    } else {
      overlayer.overlay_cleared(&frame, &copy, 0, 0, w, h, w / 4.0f, h / 4.0f, w * 0.75f, h * 0.75f, 1,
                                TRANSFER_REPLACE, INTERPOLATE_LINEAR);
    }
  };
  run(false);
  for (auto _ : state) {
    run(true);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) +
                 (kind == 0 ? " compositor, copied and cleared first" : " compositor, cleared call"));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

BENCHMARK(BM_Compositor)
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
