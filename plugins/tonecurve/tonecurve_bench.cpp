// Speed of the tone curve on one 1920x1080 frame: counting the histograms
// and applying the tables (float: the table lookup per pixel), beside a
// plain copy of a frame of the same size.
//
//   tonecurve_bench [--benchmark_filter=...]
//
// The argument of each case is the colour model; the pool runs with two
// clients, except in the cases named Picture, which time the command-line
// host's test picture with a grain on one client as its bench table does
// (in place, from the picture into another frame as the frame call with
// the host's input buffer, and with three colour curves that differ).
// The others time noise.  The time per iteration is per frame.

#include "histogram.h"

#include "colormodels.h"
#include "framebench.h"
#include "testpicture.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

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

// A Bezier S-curve on the value channel, so that every table is a real curve.
void set_curve(HistogramMain& plugin, VFrame* frame) {
  plugin.config.smoothMode = HISTOGRAM_BEZIER;
  plugin.config.points[HISTOGRAM_VALUE].insert(0.5f, 0.6f);
  plugin.input = frame;
  plugin.slots = HistogramMain::slots_of(frame);
  for (int c = 0; c < 3; c++) plugin.tabulate_curve(c, 1);
}

// The test picture (bars, a grey ramp and a hue ramp) with a light grain,
// every component within four codes: a float frame of it holds 8-bit codes.
std::unique_ptr<VFrame> picture_frame(int model) {
  auto picture = make_test_picture(kWidth, kHeight);
  add_grain(picture.get());
  auto frame = std::make_unique<VFrame>(kWidth, kHeight, model);
  frame->transfer_from(picture.get());
  return frame;
}

// A curve of its own on each colour channel besides the value's, so that
// the three tables differ.
void set_channel_curves(HistogramMain& plugin, VFrame* frame) {
  plugin.config.points[HISTOGRAM_RED].insert(0.4f, 0.5f);
  plugin.config.points[HISTOGRAM_BLUE].insert(0.6f, 0.5f);
  set_curve(plugin, frame);
}

// picture: the test picture (else noise); separate: from the picture into
// another frame, as the plug-in's frame call runs with the host's input
// buffer (else in place); channels: the three colour curves differ.
void apply(benchmark::State& state, int picture, bool separate = false, bool channels = false) {
  const int model = (int)state.range(0);
  HistogramMain plugin(nullptr);
  auto source = picture ? picture_frame(model) : noise_frame(model);
  VFrame frame(kWidth, kHeight, model);
  if (channels) set_channel_curves(plugin, &frame);
  else set_curve(plugin, &frame);
  const int clients = picture ? 1 : 2;
  HistogramEngine engine(&plugin, clients, clients);
  for (auto _ : state) {
    state.PauseTiming();
    frame.copy_from(source.get());
    state.ResumeTiming();
    engine.process_packages(1, &frame, separate ? source.get() : nullptr);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + (picture ? " picture" : "") +
                 (separate ? " separate" : "") + (channels ? " three curves" : "") + " apply");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

void BM_Apply(benchmark::State& state) { apply(state, 0); }
void BM_ApplyPicture(benchmark::State& state) { apply(state, 1); }
void BM_ApplyPictureSeparate(benchmark::State& state) { apply(state, 1, true); }
void BM_ApplyPictureThreeCurves(benchmark::State& state) { apply(state, 1, false, true); }

void BM_Count(benchmark::State& state) {
  const int model = (int)state.range(0);
  HistogramMain plugin(nullptr);
  auto source = noise_frame(model);
  set_curve(plugin, source.get());
  HistogramEngine engine(&plugin, 2, 2);
  for (auto _ : state) {
    engine.process_packages(0, source.get());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " count");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * frame_bytes(model));
}

void model_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT, BC_YUV888, BC_YUVA8888, BC_RGB161616}) b->Arg(model);
}

}  // namespace

BENCHMARK(BM_Apply)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ApplyPicture)->Arg(BC_RGB_FLOAT)->Arg(BC_RGBA_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ApplyPictureSeparate)->Arg(BC_RGB_FLOAT)->Arg(BC_RGBA_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ApplyPictureThreeCurves)->Arg(BC_RGB_FLOAT)->Arg(BC_RGBA_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Count)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
