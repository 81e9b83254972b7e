// Speed of Inbetween on 1920x1080 frames beside a plain copy of a frame of
// the same size: the vector search of all 120 x 68 macroblocks (radius 16),
// the warp along the vectors and the plain cross-fade.
//
//   inbetween_bench [--benchmark_filter=...]
//
// The argument of each case is the colour model; one processor (two
// clients in every pool).  The time per iteration is per frame.

#include "inbetween.h"
#include "opticflow.h"

#include "framebench.h"

#include <algorithm>
#include <cmath>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// A smooth texture moved `shift` pixels right, so that no block is flat.
void texture(VFrame* f, double shift) {
  for (int y = 0; y < f->get_h(); y++)
    for (int x = 0; x < f->get_w(); x++) {
      const double u = x - shift;
      double v[4] = {128 + 50 * std::sin(u * 0.31) + 40 * std::cos(y * 0.27 + u * 0.05),
                     128 + 45 * std::cos(u * 0.23 + y * 0.11), 128 + 45 * std::sin(y * 0.19 - u * 0.07), 255};
      if (KT_CModels::is_float(f->get_color_model()))
        for (double& c : v) c /= 255;
      set_pixel(f, x, y, v);
    }
}

void BM_VectorSearch(benchmark::State& state) {
  const int model = (int)state.range(0);
  TestHost host;
  auto* plugin = static_cast<Inbetween*>(host.create(new_plugin));
  host.set_processors(1);
  VFrame::keep_frame(plugin->prev_frame, framebench::kWidth, framebench::kHeight, model);
  VFrame::keep_frame(plugin->next_frame, framebench::kWidth, framebench::kHeight, model);
  texture(plugin->prev_frame, 0);
  texture(plugin->next_frame, 3);
  plugin->create_macroblocks();
  const int workers = 2;
  plugin->optic_flow_engine = new OpticFlow(plugin, workers, workers);
  plugin->optic_flow_engine->set_package_count(std::min(plugin->total_macroblocks, workers * 16));
  for (auto _ : state) {
    plugin->optic_flow_engine->process_packages();
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " search " + std::to_string(plugin->x_macroblocks) +
                 "x" + std::to_string(plugin->y_macroblocks));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

// Every frame after the first lies between the same two inputs: the search
// is kept and only the warp runs.
void BM_Warp(benchmark::State& state) {
  framebench::plugin_frames(state, new_plugin, (int)state.range(0), 5, "warp", [](TestHost& host) {
    host.set_frame_rate(50);
    host.set_default_keyframe("<INBETWEEN INPUT_RATE=\"25\" DRAW_VECTORS=\"0\"></INBETWEEN>");
  });
}

void BM_CrossFade(benchmark::State& state) {
  framebench::plugin_frames(state, new_plugin, (int)state.range(0), 5, "cross-fade", [](TestHost& host) {
    host.set_frame_rate(50);
    host.set_default_keyframe("<INBETWEEN INPUT_RATE=\"25\" OPTIC_FLOW=\"0\" DRAW_VECTORS=\"0\"></INBETWEEN>");
  });
}

}  // namespace

BENCHMARK(BM_VectorSearch)->Arg(BC_RGB888)->Arg(BC_RGBA_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Warp)->Arg(BC_RGB888)->Arg(BC_RGBA8888)->Arg(BC_RGBA_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrossFade)->Arg(BC_RGB888)->Arg(BC_RGBA8888)->Arg(BC_RGBA_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK(framebench::plain_copy)->Arg(BC_RGB888)->Arg(BC_RGBA8888)->Arg(BC_RGBA_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
