// Speed of tone spreading on one 1920x1080 frame (counting, the table and
// applying it, with the host's read of the frame; and the counting and the
// applying pass alone), beside a plain copy of a frame of the same size.
//
//   tonespread_bench [--benchmark_filter=...]
//
// The argument of each case is the colour model; the pool runs with one
// client, but for the cases in place and BM_TablePicture (the steps between
// the two passes), whose second argument is the processors.  The cases named
// Picture time the command-line host's test picture with a grain, the others
// noise.  The time per iteration is per frame.

#include "tonespread.h"

#include "bench_table.h"

#include "colormodels.h"
#include "framebench.h"
#include "testhost.h"
#include "testpicture.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sched.h>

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

// The command-line host's test picture (bars, a grey ramp and a hue ramp)
// with a light grain, every component moved by up to four codes, as its
// bench table times it: the picture's few colours keep the tables' and the
// histogram's rows in cache, and no run of pixels repeats exactly.
std::unique_ptr<VFrame> picture_frame(int model) { return make_table_picture(kWidth, kHeight, model); }

std::unique_ptr<VFrame> input_frame(int model, int picture) {
  return picture ? picture_frame(model) : noise_frame(model);
}

// vector_paths: the plug-in's tier switch (2 holds it to the forms without
// AVX-512).
void spread(benchmark::State& state, int picture, int vector_paths = 1) {
  const int model = (int)state.range(0);
  TestHost host;
  host.set_processors(1);
  static_cast<TonespreadMain*>(host.create(new_plugin))->vector_paths = vector_paths;
  auto source = input_frame(model, picture);
  host.set_input(source.get());
  VFrame frame(kWidth, kHeight, model);
  for (auto _ : state) {
    host.process(&frame, 0);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + (picture ? " picture" : "") + " read + spread" +
                 (vector_paths == 2 ? ", forms without AVX-512" : ""));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

void BM_Spread(benchmark::State& state) { spread(state, 0); }
void BM_SpreadPicture(benchmark::State& state) { spread(state, 1); }
// The picture with the plug-in held to its forms without AVX-512 (the
// 256-bit ones where AVX2 runs).
void BM_SpreadPictureNarrow(benchmark::State& state) { spread(state, 1, 2); }

// The frame call as the host's bench table times it: the frame already
// holds the picture (the read costs nothing; the picture is put back,
// untimed, before every frame), on the pool of argument 2 processors.
void BM_SpreadInPlace(benchmark::State& state) {
  const int model = (int)state.range(0), processors = (int)state.range(1);
  // As in the table, the pool's threads (made on the first frame) keep to
  // the first `processors` processors the bench may run on.
  const nrvcli::ProcessorLimit limit(processors);
  TestHost host;
  host.set_processors(processors);
  host.create(new_plugin);
  auto source = picture_frame(model);
  VFrame frame(kWidth, kHeight, model);
  // The frame read at the effect's own position is the frame itself.
  host.get_server()->frame_source = [&frame, &source](VFrame* dst, int, int64) {
    return dst == &frame ? 0 : dst->transfer_from(source.get());
  };
  frame.copy_from(source.get());
  host.process(&frame, 0);
  for (auto _ : state) {
    state.PauseTiming();
    frame.copy_from(source.get());
    state.ResumeTiming();
    host.process(&frame, 0);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " picture in place, " + std::to_string(processors) +
                 " processors");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

// One pass of the pool alone (argument 2: 0 counting, 1 applying), after a
// frame call that made the table; vector_paths as in spread.
void pass(benchmark::State& state, int picture, int vector_paths = 1) {
  const int model = (int)state.range(0), operation = (int)state.range(1);
  TestHost host;
  host.set_processors(1);
  TonespreadMain* plugin = static_cast<TonespreadMain*>(host.create(new_plugin));
  plugin->vector_paths = vector_paths;
  auto source = input_frame(model, picture);
  host.set_input(source.get());
  VFrame frame(kWidth, kHeight, model);
  host.process(&frame, 0);
  frame.copy_from(source.get());
  for (auto _ : state) {
    if (operation == 1) {
      state.PauseTiming();
      frame.copy_from(source.get());
      state.ResumeTiming();
    }
    plugin->engine->process_packages(operation, &frame);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + (picture ? " picture" : "") +
                 (operation ? " apply" : " count") + (vector_paths == 2 ? ", forms without AVX-512" : ""));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * (operation ? 2 : 1) * frame_bytes(model));
}

// What a frame call does between its counting and its applying passes, after a frame
// call on the picture: the clients' counts added up, the distribution, the line fitted to
// its middle and the table, on the pool of argument 2 processors.  The line's fit is a
// running sum over the bins of the middle, one after the other (of 8-bit YUV's 196606 bins
// most of them), which the pool does not share; the adding up reads the bins each client
// counted into.
void BM_TablePicture(benchmark::State& state) {
  const int model = (int)state.range(0), processors = (int)state.range(1);
  const nrvcli::ProcessorLimit limit(processors);
  TestHost host;
  host.set_processors(processors);
  TonespreadMain* plugin = static_cast<TonespreadMain*>(host.create(new_plugin));
  auto source = picture_frame(model);
  VFrame frame(kWidth, kHeight, model);
  host.get_server()->frame_source = [&frame, &source](VFrame* dst, int, int64) {
    return dst == &frame ? 0 : dst->transfer_from(source.get());
  };
  frame.copy_from(source.get());
  host.process(&frame, 0);
  const std::vector<int> table(plugin->lut, plugin->lut + plugin->lut_size);
  for (auto _ : state) {
    // The sums are made again from the clients' counts, which the last pass left.
    if (plugin->hist_size >= 65536) plugin->engine->process_packages(2, &frame);
    else plugin->engine->add_counts(0, plugin->hist_size);
    plugin->calculate_table();
    benchmark::ClobberMemory();
  }
  if (!std::equal(table.begin(), table.end(), plugin->lut)) state.SkipWithError("the table differs from the frame's");
  // The share of the clients' bins the adding up reads (the blocks they counted into).
  long marked = 0, bins = 0;
  for (int c = 0; c < plugin->engine->get_total_clients(); c++) {
    const TonespreadUnit* unit = static_cast<TonespreadUnit*>(plugin->engine->get_client(c));
    if (!unit->valid) continue;
    unit->blocks.for_each_stretch(0, unit->size, [&marked](long lo, long hi) { marked += hi - lo; });
    bins += unit->size;
  }
  state.counters["bins_read"] = bins ? (double)marked / (double)bins : 0.0;
  state.SetLabel(std::string(KT_CModels::name(model)) + " picture, counts to table, " + std::to_string(processors) +
                 " processors");
  state.SetItemsProcessed(state.iterations());
}

void BM_Pass(benchmark::State& state) { pass(state, 0); }
void BM_PassPicture(benchmark::State& state) { pass(state, 1); }
// The passes held to the forms without AVX-512 (the 256-bit ones where AVX2
// runs).
void BM_PassPictureNarrow(benchmark::State& state) { pass(state, 1, 2); }

void model_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT, BC_YUV888, BC_YUVA8888, BC_RGB161616}) b->Arg(model);
}

}  // namespace

void pass_args(benchmark::internal::Benchmark* b) {
  for (int operation : {0, 1})
    for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT, BC_YUV888, BC_YUVA8888, BC_RGB161616})
      b->Args({model, operation});
}

BENCHMARK(BM_Spread)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pass)->Apply(pass_args)->Unit(benchmark::kMillisecond)->UseRealTime();
// The host's test picture with a grain, in the models its bench table times.
void picture_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}) b->Arg(model);
}

void picture_pass_args(benchmark::internal::Benchmark* b) {
  for (int operation : {0, 1})
    for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}) b->Args({model, operation});
}

// The same with a picture that changes every frame (the picture and a
// brighter copy, every byte of it 6 codes up, by turns), whose table is new
// every frame as in a clip that plays: nothing made for the last frame's
// table serves.
void BM_SpreadChanging(benchmark::State& state) {
  const int model = (int)state.range(0), processors = (int)state.range(1);
  const nrvcli::ProcessorLimit limit(processors);
  TestHost host;
  host.set_processors(processors);
  host.create(new_plugin);
  auto source = picture_frame(model);
  VFrame brighter(kWidth, kHeight, model);
  brighter.copy_from(source.get());
  const long row_bytes = (long)kWidth * KT_CModels::calculate_pixelsize(model);
  for (int y = 0; y < kHeight; y++) {
    uint8_t* row = brighter.get_row(y);
    if (KT_CModels::is_float(model))
      for (long i = 0; i < row_bytes / 4; i++) ((float*)row)[i] = std::min(1.0f, ((float*)row)[i] + 6.0f / 255.0f);
    else
      for (long i = 0; i < row_bytes; i++) row[i] = (uint8_t)std::min(255, row[i] + 6);
  }
  const VFrame* pictures[2] = {source.get(), &brighter};
  VFrame frame(kWidth, kHeight, model);
  host.get_server()->frame_source = [&frame, &source](VFrame* dst, int, int64) {
    return dst == &frame ? 0 : dst->transfer_from(source.get());
  };
  long n = 0;
  frame.copy_from(pictures[n++ % 2]);
  host.process(&frame, 0);
  const TonespreadMain* plugin = host.client_as<TonespreadMain>();
  const uint64_t serial = plugin->table_serial;
  for (auto _ : state) {
    state.PauseTiming();
    frame.copy_from(pictures[n++ % 2]);
    state.ResumeTiming();
    host.process(&frame, 0);
    benchmark::ClobberMemory();
  }
  // For 8-bit YUV: the share of the frames whose table was new (1 here).
  if (KT_CModels::is_yuv(model))
    state.counters["new_tables"] = (double)(plugin->table_serial - serial) / (double)state.iterations();
  state.SetLabel(std::string(KT_CModels::name(model)) + " picture changing every frame, " +
                 std::to_string(processors) + " processors");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

// One processor and all of them (the host's bench table's two columns).
void in_place_args(benchmark::internal::Benchmark* b) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int all = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? std::max(1, CPU_COUNT(&allowed)) : 1;
  for (int processors : {1, all})
    for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}) b->Args({model, processors});
}

BENCHMARK(BM_SpreadInPlace)->Apply(in_place_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpreadChanging)->Apply(in_place_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TablePicture)->Apply(in_place_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpreadPicture)->Apply(picture_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpreadPictureNarrow)->Apply(picture_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassPicture)->Apply(picture_pass_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassPictureNarrow)->Apply(picture_pass_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
