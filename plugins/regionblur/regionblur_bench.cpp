// Speed of the region blur at 1920x1080 beside a plain copy of a frame of
// the same model: the effect over the whole frame (both passes at one
// radius and power) or over an inner box, and the host's box-blur engine
// alone, one pass on one client, as the effect's first pass uses it (a
// source apart from the frame).
//
//   regionblur_bench [--benchmark_filter=...]
//
// Arguments: the model, the radius and the power of both passes, and
// whether the box is the whole frame (0) or 960x540 at 480, 270 (1); for the
// engine: the model, columns (1) or rows (0), the radius, the power and its
// use_vector (1: the widest forms the processor has, 2: the AVX2 forms, 0:
// the plain instructions).

#include "regionblur.h"

#include "boxblur.h"
#include "framebench.h"

#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_RegionBlur(benchmark::State& state) {
  const int model = (int)state.range(0), radius = (int)state.range(1);
  const int power = (int)state.range(2), inner = (int)state.range(3);
  const std::string box = inner ? "BOX_X=\"480\" BOX_Y=\"270\" BOX_W=\"960\" BOX_H=\"540\""
                                : "BOX_X=\"0\" BOX_Y=\"0\" BOX_W=\"0\" BOX_H=\"0\"";
  const std::string keys = "<REGIONBLUR HORZ_RADIUS=\"" + std::to_string(radius) +
                           "\" VERT_RADIUS=\"" + std::to_string(radius) + "\" POWER=\"" +
                           std::to_string(power) + "\" " + box + "></REGIONBLUR>\n";
  framebench::plugin_frames(state, new_plugin, model, 0,
                            "radius " + std::to_string(radius) + " power " + std::to_string(power) +
                                (inner ? " inner box" : ""),
                            [&](TestHost& host) { host.set_default_keyframe(keys.c_str()); });
}

void BM_BoxBlurEngine(benchmark::State& state) {
  const int model = (int)state.range(0), vertical = (int)state.range(1);
  const int radius = (int)state.range(2), power = (int)state.range(3);
  using framebench::kWidth, framebench::kHeight;
  VFrame input(kWidth, kHeight, model), frame(kWidth, kHeight, model);
  fill_pattern(&input, 1);
  RegionBlur engine(1);
  const int use_vector = (int)state.range(4);
  engine.use_vector = use_vector;
  auto pass = [&]() {
    vertical ? engine.vblur(&frame, &input, radius, power, -1, 0, 0, kWidth, kHeight)
             : engine.hblur(&frame, &input, radius, power, -1, 0, 0, kWidth, kHeight);
  };
  pass();
  for (auto _ : state) {
    pass();
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + (vertical ? " columns" : " rows") +
                 " radius " + std::to_string(radius) + " power " + std::to_string(power) +
                 ", one client" + (use_vector == 2 ? ", AVX2" : use_vector ? ", widest" : ", plain"));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

BENCHMARK(BM_RegionBlur)
    ->Args({BC_RGBA8888, 2, 2, 0})
    ->Args({BC_RGBA8888, 5, 2, 0})
    ->Args({BC_RGBA8888, 50, 2, 0})
    ->Args({BC_RGBA8888, 5, 2, 1})
    ->Args({BC_RGB_FLOAT, 2, 2, 0})
    ->Args({BC_RGB_FLOAT, 5, 2, 0})
    ->Args({BC_RGB_FLOAT, 50, 2, 0})
    ->Args({BC_YUV888, 2, 2, 0})
    ->Args({BC_YUV888, 5, 2, 0})
    ->Args({BC_YUV888, 50, 2, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxBlurEngine)
    ->ArgsProduct({{BC_RGBA8888, BC_YUV888, BC_RGB_FLOAT}, {0, 1}, {2}, {2}, {1, 2, 0}})
    ->Args({BC_RGBA8888, 0, 7, 3, 1})
    ->Args({BC_RGBA8888, 1, 7, 3, 1})
    ->Args({BC_RGBA8888, 0, 7, 3, 2})
    ->Args({BC_RGBA8888, 1, 7, 3, 2})
    ->Args({BC_RGBA8888, 1, 1200, 2, 2})
    ->Args({BC_RGBA8888, 1, 1200, 2, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
