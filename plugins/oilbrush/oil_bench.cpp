// Speed of the oil painting (radius 5, the default, per channel and in the
// intensity mode) on one 1920x1080 frame of the pattern, and per channel on
// ramps under a light grain, on one thread, beside a plain copy of a frame
// of the same size; BM_OilForm one form at a time.
//
//   oil_bench [--benchmark_filter=...]
//
// Arguments of each case: colour model, intensity mode.

#include "framebench.h"
#include "oil.h"

#include <algorithm>
#include <cstdint>
#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_Oil(benchmark::State& state) {
  const int model = (int)state.range(0);
  const bool intensity = state.range(1) != 0;
  const std::string key = std::string("<OIL_PAINTING RADIUS=\"5\" USE_INTENSITY=\"") + (intensity ? "1" : "0") +
                          "\"></OIL_PAINTING>";
  framebench::plugin_frames(state, new_plugin, model, 0,
                            intensity ? "intensity" : "defaults",
                            [&](TestHost& host) { host.add_keyframe(0, key.c_str()); });
}

// A smooth picture (ramps) under a light grain, every component moved by up
// to four codes, as camera pictures have it: windows of few values, many
// ties; alpha opaque.
void BM_OilGrain(benchmark::State& state) {
  using namespace framebench;
  const int model = (int)state.range(0);
  VFrame picture(kWidth, kHeight, BC_RGB888);
  uint32_t grain = 0x9e3779b9u;
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++)
      for (int c = 0; c < 3; c++) {
        grain ^= grain << 13, grain ^= grain >> 17, grain ^= grain << 5;
        const int ramp = (x * (c + 1) * 255 / kWidth + y * 255 / kHeight) % 256;
        picture.get_row(y)[3 * x + c] = (uint8_t)std::clamp(ramp + (int)(grain % 9) - 4, 0, 255);
      }
  VFrame input(kWidth, kHeight, model), frame(kWidth, kHeight, model);
  input.transfer_from(&picture);
  TestHost host;
  host.create(new_plugin);
  host.set_processors(1);
  host.add_keyframe(0, "<OIL_PAINTING RADIUS=\"5\" USE_INTENSITY=\"0\"></OIL_PAINTING>");
  host.set_input(&input);
  host.process(&frame, 0);
  for (auto _ : state) {
    host.process(&frame, 0);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " defaults, grain");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

// The pattern at the defaults through one form: range(1) the plug-in's
// use_vector, 2 the 32-byte form (where the processor has AVX2), 0 the
// sliding counts.
void BM_OilForm(benchmark::State& state) {
  using namespace framebench;
  const int model = (int)state.range(0), form = (int)state.range(1);
  VFrame input(kWidth, kHeight, model), frame(kWidth, kHeight, model);
  fill_pattern(&input, 1);
  TestHost host;
  auto* plugin = static_cast<OilEffect*>(host.create(new_plugin));
  plugin->use_vector = form;
  host.set_processors(1);
  host.add_keyframe(0, "<OIL_PAINTING RADIUS=\"5\" USE_INTENSITY=\"0\"></OIL_PAINTING>");
  host.set_input(&input);
  host.process(&frame, 0);
  for (auto _ : state) {
    host.process(&frame, 0);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) +
                 (form == 2 ? " defaults, 32-byte form" : form == 0 ? " defaults, sliding counts" : " defaults"));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

void oil_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888})
    for (int intensity : {0, 1}) b->Args({model, intensity});
}

BENCHMARK(BM_Oil)->Apply(oil_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OilGrain)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OilForm)
    ->ArgsProduct({{BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}, {2, 0}})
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
