// Speed of the levels on one 1920x1080 frame: counting the histograms and
// applying the tables (float: the transfer per pixel), beside a plain copy
// of a frame of the same size.
//
//   histogram_bench [--benchmark_filter=...]
//
// The argument of each case is the colour model; the pool runs with two
// clients, or one in the Grain cases, whose frame is smooth ramps with a
// light grain (every component within 4 codes of the ramp, as camera
// pictures have it: few runs of equal pixels, near values side by side).
// The Bars cases time the command-line host's test picture with its light
// grain (the picture of the host's bench table) under the table's setting,
// input 0.1 .. 0.9 and gamma 1.2 in the value channel, on one client
// (BarsApplyFive on the five clients of the frame call on many
// processors), BarsCountApply both in one pass; the Frame cases the whole frame call on it through the test
// host (the read of the frame into the buffer included), which counts and
// levels in one pass, on one processor and (FrameMany) on fifteen.
// FlatBarsCount counts the same bars without the grain (runs of equal
// pixels).  BarsApplyChannels levels the bars by three colour curves of
// their own (gamma 0.8, 1 and 1.25 in red, green and blue besides the
// table's value levels): float frames of 8-bit codes then take their levels
// a component at a time from three tables, where under the table's setting
// the one table of all three is looked up in registers.  The Narrow cases
// count, level, and do both in one pass on the bars with the plug-in held
// to its forms without AVX-512.
// The time per iteration is per frame.

#include "histogram.h"

#include "colormodels.h"
#include "framebench.h"
#include "testhost.h"
#include "testpicture.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <memory>
#include <random>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

using framebench::frame_bytes;
using framebench::kHeight;
using framebench::kWidth;

std::unique_ptr<VFrame> noise_frame(int model) {
  auto frame = std::make_unique<VFrame>(kWidth, kHeight, model);
  std::mt19937 random(1);
  const int n = KT_CModels::components(model);
  const int size = KT_CModels::calculate_pixelsize(model) / n;
  for (int y = 0; y < kHeight; y++) {
    unsigned char* row = frame->get_row(y);
    for (int i = 0; i < kWidth * n; i++) {
      if (KT_CModels::is_float(model)) ((float*)row)[i] = (float)(random() % 1001) / 1000.0f;
      else if (size == 2) ((uint16_t*)row)[i] = (uint16_t)random();
      else row[i] = (unsigned char)random();
    }
  }
  return frame;
}

std::unique_ptr<VFrame> grain_frame(int model) {
  auto frame = std::make_unique<VFrame>(kWidth, kHeight, model);
  uint32_t state = 0x9e3779b9u;
  const int n = KT_CModels::components(model);
  const int size = KT_CModels::calculate_pixelsize(model) / n;
  for (int y = 0; y < kHeight; y++) {
    unsigned char* row = frame->get_row(y);
    for (int x = 0; x < kWidth; x++)
      for (int c = 0; c < n; c++) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        const int ramp = c == 0 ? x * 255 / kWidth : c == 1 ? y * 255 / kHeight : 64 + (x + y) % 128;
        const int v = std::clamp(ramp + (int)(state % 9) - 4, 0, 255);
        const int i = x * n + c;
        if (KT_CModels::is_float(model)) ((float*)row)[i] = (float)v / 255.0f;
        else if (size == 2) ((uint16_t*)row)[i] = (uint16_t)(v * 257);
        else row[i] = (unsigned char)v;
      }
  }
  return frame;
}

std::unique_ptr<VFrame> bars_frame(int model) { return make_table_picture(kWidth, kHeight, model); }

// The same bars without the grain: long runs of equal pixels, which the
// counts take at once.
std::unique_ptr<VFrame> flat_bars_frame(int model) {
  auto picture = make_test_picture(kWidth, kHeight);
  auto frame = std::make_unique<VFrame>(kWidth, kHeight, model);
  frame->transfer_from(picture.get());
  return frame;
}

void set_levels(HistogramMain& plugin) {
  plugin.config.low_input[HISTOGRAM_VALUE] = 0.1f;
  plugin.config.high_input[HISTOGRAM_VALUE] = 0.9f;
  plugin.config.gamma[HISTOGRAM_VALUE] = 1.5f;
}

// The pictures the passes are timed on: noise on two clients, and ramps
// with a light grain on one.
struct Picture {
  std::unique_ptr<VFrame> (*make)(int model);
  int clients;
  const char* label;
};
const Picture kNoise{noise_frame, 2, ""};
const Picture kGrain{grain_frame, 1, ", grain, one client"};
const Picture kBars{bars_frame, 1, ", bars with grain, one client"};
const Picture kFlatBars{flat_bars_frame, 1, ", flat bars, one client"};
// The bars on the pool the frame call makes for 1920x1080 on many processors.
const Picture kBarsFive{bars_frame, 5, ", bars with grain, five clients"};
// The bars under three colour curves of their own.
const Picture kBarsChannels{bars_frame, 1, ", bars with grain, three colour curves, one client"};
// The bars with the plug-in held to its forms without AVX-512 (the 256-bit
// ones where AVX2 runs).
const Picture kBarsNarrow{bars_frame, 1, ", bars with grain, one client, forms without AVX-512"};

// The pictures timed under the table's setting.
bool table_setting(const Picture& picture) {
  return &picture == &kBars || &picture == &kFlatBars || &picture == &kBarsFive || &picture == &kBarsChannels ||
         &picture == &kBarsNarrow;
}

// The tier switch of the plug-in for the picture.
int vector_paths_of(const Picture& picture) { return &picture == &kBarsNarrow ? 2 : 1; }

// The bars' setting: input 0.1 .. 0.9 and gamma 1.2 of the value channel.
void set_bars_levels(HistogramMain& plugin) {
  plugin.config.low_input[HISTOGRAM_VALUE] = 0.1f;
  plugin.config.high_input[HISTOGRAM_VALUE] = 0.9f;
  plugin.config.gamma[HISTOGRAM_VALUE] = 1.2f;
}

void apply_pass(benchmark::State& state, const Picture& picture) {
  const int model = (int)state.range(0);
  HistogramMain plugin(nullptr);
  plugin.vector_paths = vector_paths_of(picture);
  if (table_setting(picture)) set_bars_levels(plugin);
  else set_levels(plugin);
  auto source = picture.make(model);
  VFrame frame(kWidth, kHeight, model);
  plugin.input = &frame;
  if (&picture == &kBarsChannels) {
    const float gammas[3] = {0.8f, 1.0f, 1.25f};
    for (int c = 0; c < 3; c++) plugin.config.gamma[c] = gammas[c];
  }
  plugin.tabulate_curve(plugin.lookup, 1, -1);
  HistogramEngine engine(&plugin, picture.clients, picture.clients);
  for (auto _ : state) {
    state.PauseTiming();
    frame.copy_from(source.get());
    state.ResumeTiming();
    engine.process_packages(1, &frame, 0);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " apply" + picture.label);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

void count_pass(benchmark::State& state, const Picture& picture) {
  const int model = (int)state.range(0);
  HistogramMain plugin(nullptr);
  plugin.vector_paths = vector_paths_of(picture);
  if (table_setting(picture)) set_bars_levels(plugin);
  else set_levels(plugin);
  plugin.tabulate_curve(plugin.preview_lookup, 0, HISTOGRAM_TABLE);
  auto source = picture.make(model);
  HistogramEngine engine(&plugin, picture.clients, picture.clients);
  for (auto _ : state) {
    engine.process_packages(0, source.get(), 1);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " count" + picture.label);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * frame_bytes(model));
}

// The count and the levels in one pass, as the frame call with the plot
// makes them.
void count_apply_pass(benchmark::State& state, const Picture& picture) {
  const int model = (int)state.range(0);
  HistogramMain plugin(nullptr);
  plugin.vector_paths = vector_paths_of(picture);
  if (table_setting(picture)) set_bars_levels(plugin);
  else set_levels(plugin);
  plugin.tabulate_curve(plugin.preview_lookup, 0, HISTOGRAM_TABLE);
  auto source = picture.make(model);
  VFrame frame(kWidth, kHeight, model);
  plugin.input = &frame;
  plugin.tabulate_curve(plugin.lookup, 1, -1);
  HistogramEngine engine(&plugin, picture.clients, picture.clients);
  for (auto _ : state) {
    state.PauseTiming();
    frame.copy_from(source.get());
    state.ResumeTiming();
    engine.process_packages(3, &frame, 1);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " count and apply in one pass" + picture.label);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

void BM_Apply(benchmark::State& state) { apply_pass(state, kNoise); }
void BM_Count(benchmark::State& state) { count_pass(state, kNoise); }
void BM_GrainCount(benchmark::State& state) { count_pass(state, kGrain); }
void BM_GrainApply(benchmark::State& state) { apply_pass(state, kGrain); }
void BM_BarsCount(benchmark::State& state) { count_pass(state, kBars); }
void BM_BarsApply(benchmark::State& state) { apply_pass(state, kBars); }
void BM_FlatBarsCount(benchmark::State& state) { count_pass(state, kFlatBars); }
void BM_BarsApplyFive(benchmark::State& state) { apply_pass(state, kBarsFive); }
void BM_BarsApplyChannels(benchmark::State& state) { apply_pass(state, kBarsChannels); }
void BM_BarsCountApply(benchmark::State& state) { count_apply_pass(state, kBars); }
void BM_BarsCountNarrow(benchmark::State& state) { count_pass(state, kBarsNarrow); }
void BM_BarsApplyNarrow(benchmark::State& state) { apply_pass(state, kBarsNarrow); }
void BM_BarsCountApplyNarrow(benchmark::State& state) { count_apply_pass(state, kBarsNarrow); }

// The bars counted and the clients' counts added up on the pool the frame
// call makes for 1920x1080 on many processors (five clients and packages).
void BM_BarsCountMerge(benchmark::State& state) {
  const int model = (int)state.range(0);
  HistogramMain plugin(nullptr);
  set_bars_levels(plugin);
  plugin.tabulate_curve(plugin.preview_lookup, 0, HISTOGRAM_TABLE);
  auto source = bars_frame(model);
  HistogramEngine engine(&plugin, 5, 5);
  for (auto _ : state) {
    engine.process_packages(0, source.get(), 1);
    engine.process_packages(2, source.get(), 1);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " count and merge, bars with grain, five clients");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * frame_bytes(model));
}

// The whole frame call on the bars, on `processors`: the read, the count of
// the histograms (the plot is on by default) and the levels.
void bars_frame_call(benchmark::State& state, int processors) {
  const int model = (int)state.range(0);
  TestHost host;
  host.create(new_plugin);
  host.set_processors(processors);
  host.set_default_keyframe("<HISTOGRAM LOW_INPUT_3=0.1 HIGH_INPUT_3=0.9 GAMMA_3=1.2></HISTOGRAM>");
  auto input = bars_frame(model);
  VFrame frame(kWidth, kHeight, model);
  host.set_input(input.get());
  host.process(&frame, 0);
  for (auto _ : state) {
    host.process(&frame, 0);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " frame call, bars with grain, read included, " +
                 std::to_string(processors) + (processors == 1 ? " processor" : " processors"));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

void BM_BarsFrame(benchmark::State& state) { bars_frame_call(state, 1); }
// The same on the table's many processors: the pool has five clients for a
// frame of this size however many there are.
void BM_BarsFrameMany(benchmark::State& state) { bars_frame_call(state, 15); }

void model_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT, BC_YUV888, BC_YUVA8888, BC_RGB161616}) b->Arg(model);
}

}  // namespace

BENCHMARK(BM_Apply)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Count)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrainCount)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrainApply)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarsCount)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarsApply)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlatBarsCount)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarsCountApply)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarsCountNarrow)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarsApplyNarrow)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarsCountApplyNarrow)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarsApplyFive)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarsApplyChannels)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarsCountMerge)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarsFrame)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarsFrameMany)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
