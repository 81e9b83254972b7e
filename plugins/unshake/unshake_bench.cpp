// Speed of the ring search and of the correcting rotation on 1920x1080
// frames, beside a plain copy of a frame of the same size.
//
//   unshake_bench [--benchmark_filter=...]
//
// The scan runs with 1024 samples and a 16 x 16 grid over a search area of
// 64 x 64 pixels (four passes) on two smooth pictures a few pixels apart;
// the pool has two clients, or seventeen as on sixteen processors (the
// second argument).  The rings case times the sampling and the
// centroid of one pass alone.  The frame case runs the whole plug-in with the
// same search and a correction on every frame.  The first argument of each
// case is the colour model.

#include "affine.h"
#include "colormodels.h"
#include "framebench.h"
#include "testhost.h"
#include "testsupport.h"
#include "unshake.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

using framebench::kHeight;
using framebench::kWidth;

std::unique_ptr<VFrame> picture(int model, double dx, double dy) {
  auto frame = std::make_unique<VFrame>(kWidth, kHeight, model);
  const double max = KT_CModels::is_float(model) ? 1.0 : 255.0;
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) {
      const double u = x - dx, v = y - dy;
      const double g = 0.5 + 0.2 * std::sin(u / 3.3) + 0.15 * std::cos(v / 2.9) + 0.1 * std::sin((u + v) / 5.7);
      const double p[4] = {g * max, (1 - g) * max, 0.5 * g * max, max};
      set_pixel(frame.get(), x, y, p);
    }
  return frame;
}

void BM_UnshakeScan(benchmark::State& state) {
  const int model = (int)state.range(0);
  TestHost host;
  auto* plugin = static_cast<UnshakeMain*>(host.create(new_plugin));
  plugin->cx = kWidth / 2;
  plugin->cy = kHeight / 2;
  plugin->search_w = plugin->search_h = 64;
  plugin->reset_sample(1024, 0.5 * kHeight * 0.1);
  const int clients = (int)state.range(1);
  UnshakeScan scan(plugin, clients, 16, 16);
  auto reference = picture(model, 0, 0), present = picture(model, 3.25, -2.5);
  for (auto _ : state) {
    scan.scan(reference.get(), present.get(), 1024);
    benchmark::DoNotOptimize(scan.best_x);
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " ring search, " + std::to_string(clients) + " clients");
  state.SetItemsProcessed(state.iterations());
}

// The ring sampling and the centroid sums of one pass of the plug-in's
// defaults on its own: 16 x 16 candidates 3.75 pixels apart, each sampled
// on 1024 points of four rings out to 270 pixels, on one thread.
void BM_UnshakeRings(benchmark::State& state) {
  const int model = (int)state.range(0);
  TestHost host;
  auto* plugin = static_cast<UnshakeMain*>(host.create(new_plugin));
  plugin->cx = kWidth / 2;
  plugin->cy = kHeight / 2;
  plugin->reset_sample(1024, 0.5 * kHeight * 0.5);
  auto frame = picture(model, 0, 0);
  std::vector<double> values[3];
  for (auto& v : values) v.assign(1024, 0.0);
  double* out[3] = {values[0].data(), values[1].data(), values[2].data()};
  double mean[3], mx[3], my[3];
  for (auto _ : state) {
    for (int r = 0; r < 16; r++)
      for (int c = 0; c < 16; c++) {
        const double x = plugin->cx - 30 + c * 3.75 + 0.3, y = plugin->cy - 30 + r * 3.75 + 0.6;
        plugin->get_samples(frame.get(), out, x, y);
        plugin->centroid(out, mean, mx, my);
        benchmark::DoNotOptimize(mean);
      }
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " rings of 256 candidates");
  state.SetItemsProcessed(state.iterations() * 256);
}

void BM_UnshakeRotation(benchmark::State& state) {
  const int model = (int)state.range(0);
  AffineEngine engine(2, 2);
  auto input = picture(model, 0, 0);
  VFrame output(kWidth, kHeight, model);
  engine.set_in_pivot(kWidth / 2, kHeight / 2);
  engine.set_out_pivot(kWidth / 2 - 3, kHeight / 2 + 2);
  for (auto _ : state) {
    output.clear_frame();
    engine.rotate(&output, input.get(), 1.5f);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " correcting rotation");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

void BM_UnshakeFrame(benchmark::State& state) {
  framebench::plugin_frames(state, new_plugin, (int)state.range(0), 1, "frame", [](TestHost& host) {
    host.add_keyframe(0, "<UNSHAKE BLOCK_W=\"3.3333333\" BLOCK_H=\"5.9259259\" SAMPLE_R=\"10\" "
                         "DRAW_VECTORS=\"0\">\n</UNSHAKE>\n");
  });
}

}  // namespace

BENCHMARK(BM_UnshakeScan)
    ->Args({BC_RGBA8888, 2})
    ->Args({BC_RGB_FLOAT, 2})
    ->Args({BC_RGBA8888, 17})
    ->Args({BC_RGB_FLOAT, 17})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnshakeRings)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnshakeRotation)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnshakeFrame)->Arg(BC_RGBA8888)->Unit(benchmark::kMillisecond);
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
