// Speed of the three-way correction on one 1920x1080 frame on one thread,
// beside a plain copy of a frame of the same model (the memory floor).
//
//   gradewheels_bench [--benchmark_filter=...]
//
// BM_Grade: a frame through the plug-in in the test host, the read of the
// frame from the track included; arguments: colour model and setting.
// BM_Kernel: the correction of a frame alone (the copy that restores the
// picture for each frame is not timed); arguments: colour model, setting and
// form: the fastest (1), four pixels a step (2), the portable memo of
// 8-bit results of processors with neither the 512-bit forms nor AVX2 (3),
// the 256-bit forms with no memo (4), pixelmemo256's memo of processors
// with AVX2 alone, and for float frames their memo of the results of 8-bit
// codes (5), or the plain per-pixel form (0).  BM_TableKernel: the same on the bench table's picture (the test
// picture with its grain, as nrvhost bench times it), whose float frames hold
// 8-bit codes (the fastest form takes them through the 8-bit tables; the
// pattern of BM_Kernel is of other floats) and whose 8-bit frames meet most
// of their pixels again (the fastest form keeps each thread's results of a
// setting from frame to frame, pixel by pixel, once the setting came twice).  Settings: 0 a midtones wheel position and
// value (as in the speed table of nrvhost bench), 1 all three ranges with
// saturation amounts.  The time per iteration is the time per frame.

#include "gradewheels.h"

#include "framebench.h"
#include "testpicture.h"

#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

const char* const kSettings[] = {
    "<GRADEWHEELS HUE_X_1=\"0.3\" VALUE_1=\"0.2\"></GRADEWHEELS>",
    "<GRADEWHEELS HUE_X_0=\"0.2\" HUE_Y_0=\"-0.3\" HUE_X_1=\"-0.1\" HUE_Y_2=\"0.5\" VALUE_1=\"0.3\" "
    "SATURATION_1=\"0.25\" SATURATION_2=\"-0.4\"></GRADEWHEELS>",
};
const char* const kSettingNames[] = {"midtone hue 0.3, value 0.2", "three ranges, saturation"};

GradewheelsConfig config_of(int setting) {
  TestHost host;
  host.add_keyframe(0, kSettings[setting]);
  GradewheelsMain* plugin = static_cast<GradewheelsMain*>(host.create(new_plugin));
  plugin->load_configuration();
  return plugin->config;
}

void BM_Grade(benchmark::State& state) {
  const int setting = (int)state.range(1);
  framebench::plugin_frames(state, new_plugin, (int)state.range(0), 0, kSettingNames[setting],
                            [&](TestHost& host) { host.add_keyframe(0, kSettings[setting]); });
}

// The correction of the source frame, restored before each frame untimed.
void time_kernel(benchmark::State& state, const VFrame& source, const char* picture) {
  const int model = (int)state.range(0), setting = (int)state.range(1), use_vector = (int)state.range(2);
  const GradewheelsConfig config = config_of(setting);
  VFrame frame(framebench::kWidth, framebench::kHeight, model);
  for (auto _ : state) {
    state.PauseTiming();
    frame.copy_from(&source);
    state.ResumeTiming();
    gradewheels_process_rows(&frame, 0, framebench::kHeight, config, use_vector);
    benchmark::ClobberMemory();
  }
  static const char* const forms[] = {", per-pixel", ", fastest", ", four-pixel", ", portable memo", ", 256-bit",
                                      ", 256-bit memo"};
  state.SetLabel(std::string(KT_CModels::name(model)) + " " + kSettingNames[setting] + forms[use_vector] + picture);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * framebench::frame_bytes(model));
}

void BM_Kernel(benchmark::State& state) {
  VFrame source(framebench::kWidth, framebench::kHeight, (int)state.range(0));
  fill_pattern(&source, 1);
  time_kernel(state, source, "");
}

void BM_TableKernel(benchmark::State& state) {
  const auto source = make_table_picture(framebench::kWidth, framebench::kHeight, (int)state.range(0));
  time_kernel(state, *source, ", table picture");
}

const int kModels[] = {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888, BC_RGB161616};

void grade_args(benchmark::internal::Benchmark* b) {
  for (int model : kModels)
    for (int setting : {0, 1}) b->Args({model, setting});
}

void kernel_args(benchmark::internal::Benchmark* b) {
  for (int model : kModels)
    for (int setting : {0, 1})
      for (int use_vector : {1, 2, 0}) b->Args({model, setting, use_vector});
  for (int model : {BC_RGBA8888, BC_YUV888})
    for (int setting : {0, 1}) b->Args({model, setting, 3}), b->Args({model, setting, 5});
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888})
    for (int setting : {0, 1}) b->Args({model, setting, 4});
  for (int setting : {0, 1}) b->Args({BC_RGB_FLOAT, setting, 5});
}

void copy_args(benchmark::internal::Benchmark* b) {
  for (int model : kModels) b->Arg(model);
}

}  // namespace

BENCHMARK(BM_Grade)->Apply(grade_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Kernel)->Apply(kernel_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TableKernel)->Apply(kernel_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Apply(copy_args)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
