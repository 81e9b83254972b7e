// Speed of the gamma curve on one 1920x1080 frame (gamma 0.6, maximum 0.9,
// not automatic) on one processor, beside a plain copy of a frame of the
// same size and model.
//
//   gamma_bench [--benchmark_filter=...]
//
// BM_Gamma: the pattern picture; BM_TableGamma: the bench table's picture
// (the test picture with its grain, as nrvhost bench --all times it), the
// read of the frame from the track included in both.  The float frames of
// the table's picture hold 8-bit levels (the curve of the levels, made once
// a frame); those of the pattern picture mostly do not.  BM_TableGammaForm:
// 8-bit YUV and float frames of the table's picture by a form: the fastest
// (1), the forms of processors without the 512-bit ones (2: 8-bit YUV
// through the band's memo of the results, the pixels it misses eight at a
// time with AVX2, floats of 8-bit levels through a table of the curve), or
// one pixel at a time (0).

#include "gamma.h"

#include "framebench.h"
#include "testpicture.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

const char* const kSetting = "<GAMMA MAX=\"0.9\" GAMMA=\"0.6\" AUTOMATIC=\"0\" PLOT=\"0\"/>";

void BM_Gamma(benchmark::State& state) {
  const int model = (int)state.range(0);
  framebench::plugin_frames(state, new_plugin, model, 0, "gamma 0.6, max 0.9",
                            [](TestHost& host) { host.add_keyframe(0, kSetting); });
}

void BM_TableGamma(benchmark::State& state) {
  const int model = (int)state.range(0), form = state.range(1) < 0 ? 1 : (int)state.range(1);
  TestHost host;
  static_cast<GammaMain*>(host.create(new_plugin))->use_vector = form;
  host.set_processors(1);
  host.add_keyframe(0, kSetting);
  const auto input = make_table_picture(framebench::kWidth, framebench::kHeight, model);
  VFrame frame(framebench::kWidth, framebench::kHeight, model);
  host.set_input(input.get());
  host.process(&frame, 0);
  for (auto _ : state) {
    host.process(&frame, 0);
    benchmark::ClobberMemory();
  }
  static const char* const forms[] = {", one pixel at a time", "", ", form without 512-bit vectors"};
  state.SetLabel(std::string(KT_CModels::name(model)) + " gamma 0.6, max 0.9, table picture" + forms[form]);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

void model_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB888, BC_RGB_FLOAT, BC_RGBA_FLOAT, BC_YUV888}) b->Arg(model);
}

void table_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB888, BC_RGB_FLOAT, BC_RGBA_FLOAT, BC_YUV888}) b->Args({model, -1});
  for (int model : {BC_YUV888, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int form : {2, 0}) b->Args({model, form});
}

BENCHMARK(BM_Gamma)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TableGamma)->Apply(table_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
