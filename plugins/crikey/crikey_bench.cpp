// Speed of one keyed frame at 1920x1080 (edge map over row bands, border
// fill, the flood and the alpha pass) beside a plain copy of the same frame.
//
//   crikey_bench [--benchmark_filter=...]
//
// The picture is a bright disc on a dark ramp; the point seeds on the ramp
// so that the flood covers most of the frame.  BM_Key's argument is the
// number of points switched on; BM_KeyModel keys one point on the picture in
// RGBA8, RGB float and YUV8 on one processor and on four, beside a plain
// copy of a frame of the same model (BM_CopyModel).  BM_Flood times the
// flood alone, on the calling thread after the pass, over the edge map the
// pass made of the picture with a light grain (a block of the frame covered):
// reading the map's floats (0) or its bits (1), each with the mask set back
// first.

#include "crikey.h"

#include "colormodels.h"
#include "fillregion.h"
#include "keyframe.h"
#include "testhost.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

const int kWidth = 1920, kHeight = 1080;

std::unique_ptr<VFrame> picture() {
  auto f = std::make_unique<VFrame>(kWidth, kHeight, BC_RGBA8888);
  for (int y = 0; y < kHeight; y++) {
    unsigned char* row = f->get_row(y);
    for (int x = 0; x < kWidth; x++) {
      long dx = x - kWidth / 2, dy = y - kHeight / 2;
      bool disc = dx * dx + dy * dy < 300L * 300L;
      unsigned char v = disc ? 230 : (unsigned char)(x * 60 / kWidth);
      row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = v;
      row[x * 4 + 3] = 255;
    }
  }
  return f;
}

void BM_Key(benchmark::State& state) {
  TestHost host;
  host.set_processors(2);
  host.create(new_plugin);
  CriKeyConfig config;
  for (int i = 0; i < state.range(0); i++) config.add_point(i, 1, 20.0f + i * 400, 40, 0.3f);
  KeyFrame k;
  config.save_data(&k);
  host.set_default_keyframe(k.get_data());
  auto in = picture();
  host.set_input(in.get());
  VFrame out(kWidth, kHeight, BC_RGBA8888);
  for (auto _ : state) {
    host.process(&out);
    benchmark::ClobberMemory();
  }
  state.SetLabel("key, points on");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Key)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_KeyModel(benchmark::State& state) {
  const int model = (int)state.range(0);
  TestHost host;
  host.set_processors((int)state.range(1));
  host.create(new_plugin);
  CriKeyConfig config;
  config.add_point(0, 1, 20.0f, 40, 0.3f);
  KeyFrame k;
  config.save_data(&k);
  host.set_default_keyframe(k.get_data());
  auto rgba = picture();
  VFrame in(kWidth, kHeight, model);
  in.transfer_from(rgba.get());
  host.set_input(&in);
  VFrame out(kWidth, kHeight, model);
  host.process(&out);
  for (auto _ : state) {
    host.process(&out);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " key, " + std::to_string(state.range(1)) +
                 " processors");
}
BENCHMARK(BM_KeyModel)
    ->ArgsProduct({{BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Flood(benchmark::State& state) {
  const bool bits = state.range(0) != 0;
  TestHost host;
  host.set_processors(4);
  host.create(new_plugin);
  CriKeyConfig config;
  config.threshold = 0.1f;
  // The edge drawing, so that the frame leaves the map's floats as well as
  // its bits.
  config.draw_mode = DRAW_EDGE;
  config.add_point(0, 1, 137.0f, 300, 0.5f);
  KeyFrame k;
  config.save_data(&k);
  host.set_default_keyframe(k.get_data());
  // A grey block over a third of the frame in a picture with grain.
  VFrame in(kWidth, kHeight, BC_RGBA8888);
  unsigned grain = 1;
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) {
      unsigned char* px = in.get_row(y) + 4 * x;
      const int v = x < 274 && y < 720 ? 191 : x * 60 / kWidth;
      for (int c = 0; c < 3; c++) {
        grain = grain * 1664525u + 1013904223u;
        px[c] = (unsigned char)std::clamp(v + (int)(grain >> 29) - 4, 0, 255);
      }
      px[3] = 255;
    }
  host.set_input(&in);
  VFrame out(kWidth, kHeight, BC_RGBA8888);
  host.process(&out);
  auto* key = host.client_as<CriKey>();
  VFrame* mask = key->msk;
  const size_t bytes = (size_t)mask->get_bytes_per_line() * kHeight;
  long filled = 0;
  for (auto _ : state) {
    memset(mask->get_data(), 255, bytes);
    FillRegion fill(key->edg, mask, FillRegion::KEY);
    if (bits) fill.set_edge_bits(key->edge_bits.data(), key->edge_words);
    // 2: the bits pixel by pixel, as a processor without AVX2 scans them.
    fill.vector_paths = state.range(0) == 2 ? 0 : 1;
    fill.fill(137, 300);
    fill.run();
    benchmark::ClobberMemory();
  }
  for (size_t i = 0; i < bytes; i++) filled += mask->get_data()[i] == 0;
  state.SetLabel(std::string("flood of ") + std::to_string(filled) + " pixels, " +
                 (bits ? state.range(0) == 2 ? "edge bits pixel by pixel" : "edge bits" : "edge floats"));
}
BENCHMARK(BM_Flood)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_CopyModel(benchmark::State& state) {
  const int model = (int)state.range(0);
  VFrame in(kWidth, kHeight, model), out(kWidth, kHeight, model);
  for (auto _ : state) {
    out.copy_from(&in);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " plain copy");
}
BENCHMARK(BM_CopyModel)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond);

void BM_Copy(benchmark::State& state) {
  auto in = picture();
  VFrame out(kWidth, kHeight, BC_RGBA8888);
  for (auto _ : state) {
    out.copy_from(in.get());
    benchmark::ClobberMemory();
  }
  state.SetLabel("plain copy");
}
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
