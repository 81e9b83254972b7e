// Speed of the three field reductions on one 1920x1080 frame: the packer's
// two fields (fieldpack), and the field halving of fieldhalf and
// fieldshrink (both fields each, in the vector and the per-sample form, and
// fieldhalf's whole frame call, which writes the output and its private
// frame at once), beside a plain copy of a frame of the same size.
//
//   fields_bench [--benchmark_filter=...]

#include "fieldpack.h"
#include "fieldreduce.h"
#define FIELD_REDUCE_SHRINK 1
#include "fieldreduce.h"
#include "framebench.h"
#include "testhost.h"

namespace {

template <class F>
void reduce(benchmark::State& state, const char* label, F&& run) {
  const int model = (int)state.range(0);
  VFrame input(framebench::kWidth, framebench::kHeight, model), output(framebench::kWidth, framebench::kHeight, model);
  fill_pattern(&input, 1);
  output.clear_frame();
  for (auto _ : state) {
    run(&output, &input);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " " + label);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

void BM_FieldPack(benchmark::State& state) {
  reduce(state, "fieldpack", [](VFrame* out, VFrame* in) {
    FieldPackMain::reduce_field(out, in, 0);
    FieldPackMain::reduce_field(out, in, 1);
  });
}

void BM_FieldHalf(benchmark::State& state) {
  reduce(state, "fieldhalf", [](VFrame* out, VFrame* in) {
    FieldHalfMain::reduce_field(out, in, 0, 0);
    FieldHalfMain::reduce_field(out, in, 1, 1);
  });
}

void BM_FieldShrink(benchmark::State& state) {
  reduce(state, "fieldshrink", [](VFrame* out, VFrame* in) {
    FieldShrinkMain::reduce_field(out, in, 0, 0);
    FieldShrinkMain::reduce_field(out, in, 1, 1);
  });
}

void BM_FieldHalfPerSample(benchmark::State& state) {
  FieldHalfMain::vector_paths = 0;
  reduce(state, "fieldhalf per sample", [](VFrame* out, VFrame* in) {
    FieldHalfMain::reduce_field(out, in, 0, 0);
    FieldHalfMain::reduce_field(out, in, 1, 1);
  });
  FieldHalfMain::vector_paths = 1;
}

// The frame call as the editor makes it: the input in a frame of its own,
// the output another.
void BM_FieldHalfFrame(benchmark::State& state) {
  TestHost host;
  host.create([](PluginServer* server) -> PluginClient* { return new FieldHalfMain(server); });
  reduce(state, "fieldhalf frame call", [&host](VFrame* out, VFrame* in) { host.process_realtime(in, out); });
}

BENCHMARK(BM_FieldPack)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FieldHalf)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FieldShrink)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FieldHalfPerSample)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FieldHalfFrame)->Arg(BC_RGBA8888)->Arg(BC_YUV888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_YUV888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
