// Speed of the gradient on one 1920x1080 frame, beside a plain copy of a
// frame of the same size.  Arguments: colour model, angle in degrees, shape
// (0 linear, 1 radial); the colours are the defaults (opaque white into
// transparent black), so the gradient is blended over the picture.  The
// frames of BM_Gradient keep the drawing of the frame before (the same
// configuration and size); BM_GradientDrawn draws it anew every frame, as
// a change of configuration does.
//
//   gradient_bench [--benchmark_filter=...]

#include "framebench.h"
#include "gradient.h"
#include "overlayframe.h"

#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_Gradient(benchmark::State& state) {
  const int model = (int)state.range(0), angle = (int)state.range(1), shape = (int)state.range(2);
  const std::string keyframe =
      "<GRADIENT ANGLE=" + std::to_string(angle) + " SHAPE=" + std::to_string(shape) + "></GRADIENT>";
  framebench::plugin_frames(state, new_plugin, model, 0,
                            (shape ? "radial" : "linear, angle " + std::to_string(angle)),
                            [&](TestHost& host) { host.set_default_keyframe(keyframe.c_str()); });
}

// BM_Gradient of 8-bit RGBA with the host's compositing of the kept drawing
// held to its 256-bit form (on processors that run the 512-bit one;
// elsewhere it is the case above).
void BM_GradientEightLanes(benchmark::State& state) {
  overlay_vector_paths = 2;
  BM_Gradient(state);
  overlay_vector_paths = 1;
}

void BM_GradientDrawn(benchmark::State& state) {
  const int model = (int)state.range(0), angle = (int)state.range(1), shape = (int)state.range(2);
  const std::string keyframe =
      "<GRADIENT ANGLE=" + std::to_string(angle) + " SHAPE=" + std::to_string(shape) + "></GRADIENT>";
  TestHost host;
  auto* plugin = static_cast<GradientMain*>(host.create(new_plugin));
  host.set_processors(1);
  host.set_default_keyframe(keyframe.c_str());
  VFrame input(framebench::kWidth, framebench::kHeight, model), frame(framebench::kWidth, framebench::kHeight, model);
  fill_pattern(&input, 1);
  host.set_input(&input);
  host.process(&frame, 0);
  for (auto _ : state) {
    plugin->drawing_kept = false;
    host.process(&frame, 0);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " drawn anew, " +
                 (shape ? "radial" : "linear, angle " + std::to_string(angle)));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

void models(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}) {
    b->Args({model, 0, 0});
    b->Args({model, 30, 0});
    b->Args({model, 0, 1});
  }
}

BENCHMARK(BM_Gradient)->Apply(models)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GradientEightLanes)->Args({BC_RGBA8888, 0, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GradientDrawn)->Apply(models)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
