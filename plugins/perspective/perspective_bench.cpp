// Speed of the Perspective and Stretch warps of a 1920 × 1080 frame beside a
// plain copy of the same frame.
#include "perspective.h"

#include "colormodels.h"
#include "testhost.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

const int kW = 1920, kH = 1080;

// Bytes that vary across the frame, in any model (floats read as bytes are
// still finite numbers for the patterns made here).
void fill_pattern(VFrame* f, unsigned seed) {
  for (int y = 0; y < f->get_h(); y++) {
    unsigned char* row = f->get_row(y);
    for (long i = 0; i < f->get_bytes_per_line(); i++) row[i] = (unsigned char)((i * 7 + y * 13 + seed) & 0x3f);
  }
}

void copy_frame(benchmark::State& state, int model) {
  VFrame in(kW, kH, model), out(kW, kH, model);
  fill_pattern(&in, 1);
  for (auto _ : state) {
    out.copy_from(&in);
    benchmark::DoNotOptimize(out.get_data());
  }
}

void warp(benchmark::State& state, int model, int mode) {
  TestHost th;
  th.create(new_plugin);
  char text[300];
  snprintf(text, sizeof(text),
           "<PERSPECTIVE X1=\"5\" X2=\"95\" X3=\"100\" X4=\"0\" Y1=\"5\" Y2=\"0\" Y3=\"100\" "
           "Y4=\"95\" MODE=\"%d\"></PERSPECTIVE>",
           mode);
  th.set_default_keyframe(text);
  VFrame in(kW, kH, model), out(kW, kH, model);
  fill_pattern(&in, 1);
  th.set_input(&in);
  for (auto _ : state) {
    th.process(&out);
    benchmark::DoNotOptimize(out.get_data());
  }
}

void BM_CopyRgba8(benchmark::State& s) { copy_frame(s, BC_RGBA8888); }
void BM_CopyRgbFloat(benchmark::State& s) { copy_frame(s, BC_RGB_FLOAT); }
void BM_PerspectiveRgba8(benchmark::State& s) { warp(s, BC_RGBA8888, 0); }
void BM_PerspectiveRgbFloat(benchmark::State& s) { warp(s, BC_RGB_FLOAT, 0); }
void BM_StretchRgba8(benchmark::State& s) { warp(s, BC_RGBA8888, 2); }
void BM_StretchRgbFloat(benchmark::State& s) { warp(s, BC_RGB_FLOAT, 2); }

}  // namespace

BENCHMARK(BM_CopyRgba8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerspectiveRgba8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StretchRgba8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyRgbFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerspectiveRgbFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StretchRgbFloat)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
