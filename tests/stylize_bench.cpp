// Speed of the five stylize plug-ins (burn, aging, ghostscan, dot, and
// oilbrush at radius 5) on 1920x1080 frames in RGBA 8-bit, RGBA 16-bit,
// RGB float and YUV 8-bit, run as the editor runs them (the push form with distinct input
// and output frames), beside a plain copy of the same frame.  The plug-in
// files are loaded from the plug-in directory.
//
//   stylize_bench [--benchmark_filter=...]
//
// The time per iteration is per frame.  Burn and ghostscan see two pictures
// in turn, so that there is always something that moved or stands out;
// BM_BurnStill shows burn its background every frame, BM_GhostscanBright
// shows ghostscan a bright picture that it marks everywhere.
//
// BM_TablePicture: burn, aging and ghostscan on the bench table's picture
// (bars, ramps and a light grain) on one processor, the output set back to
// the input before each frame, untimed, as `nrvhost bench --all` times them
// (RGBA 8-bit, RGB float and YUV 8-bit).  BM_GlimwerkMask: the kit's motion
// mask and its filtered form of that picture, the whole frame against the
// object's background and then filtered (as burn makes it), and strip by
// strip against zeros, each strip filtered at once (as ghostscan makes it).

#include "colormodels.h"
#include "framebench.h"
#include "glimwerk.h"
#include "pluginclient.h"
#include "testhost.h"
#include "testpicture.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

using framebench::frame_bytes;
using framebench::kHeight;
using framebench::kWidth;

// A picture of soft noise with a bright square whose place depends on the
// phase.
std::unique_ptr<VFrame> picture(int model, int phase) {
  auto frame = std::make_unique<VFrame>(kWidth, kHeight, model);
  std::mt19937 random(1 + phase);
  const int n = KT_CModels::components(model);
  const bool is_float = KT_CModels::is_float(model);
  const int max = KT_CModels::calculate_max(model);
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) {
      const bool square = x >= 600 + 40 * phase && x < 1000 + 40 * phase && y >= 300 && y < 700;
      for (int c = 0; c < n; c++) {
        const double v = square ? 0.95 : 0.1 + 0.2 * (double)(random() % 1000) / 1000.0;
        const long i = (long)x * n + c;
        if (is_float) ((float*)frame->get_row(y))[i] = (float)v;
        else if (max == 255) frame->get_row(y)[i] = (unsigned char)(v * 255);
        else ((uint16_t*)frame->get_row(y))[i] = (uint16_t)(v * 65535);
      }
    }
  return frame;
}

// A bright picture of fine grain: every pixel stands out (ghostscan marks
// them all and draws each with its formula and a draw of its own).
std::unique_ptr<VFrame> bright_picture(int model) {
  auto frame = std::make_unique<VFrame>(kWidth, kHeight, model);
  std::mt19937 random(7);
  const int n = KT_CModels::components(model);
  const bool is_float = KT_CModels::is_float(model);
  const int max = KT_CModels::calculate_max(model);
  for (int y = 0; y < kHeight; y++)
    for (int i = 0; i < kWidth * n; i++) {
      const double v = 0.5 + 0.4 * (double)(random() % 1000) / 1000.0;
      if (is_float) ((float*)frame->get_row(y))[i] = (float)v;
      else if (max == 255) frame->get_row(y)[i] = (unsigned char)(v * 255);
      else ((uint16_t*)frame->get_row(y))[i] = (uint16_t)(v * 65535);
    }
  return frame;
}

void run_plugin(benchmark::State& state, const char* name, const char* keyframe, bool still = false,
                bool bright = false) {
  const int model = (int)state.range(0);
  TestHost host;
  if (!host.load(name)) {
    state.SkipWithError("cannot load the plug-in");
    return;
  }
  if (keyframe) host.set_default_keyframe(keyframe);
  host.set_processors(2);
  std::unique_ptr<VFrame> pictures[2] = {bright ? bright_picture(model) : picture(model, 0),
                                         bright ? nullptr : picture(model, 1)};
  if (bright) still = true;
  VFrame out(kWidth, kHeight, model);
  host.process_realtime(pictures[0].get(), &out, 0);  // first frame: tables, background
  int64 position = 1;
  for (auto _ : state) {
    host.process_realtime(pictures[still ? 0 : position & 1].get(), &out, position);
    position++;
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " " + name + (bright ? " bright" : still ? " still" : ""));
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

void BM_Burn(benchmark::State& state) { run_plugin(state, "burn", nullptr); }
// The background itself every frame: nothing burns, the picture is drawn as
// it is.
void BM_BurnStill(benchmark::State& state) { run_plugin(state, "burn", nullptr, true); }
void BM_Aging(benchmark::State& state) { run_plugin(state, "aging", nullptr); }
void BM_Ghostscan(benchmark::State& state) { run_plugin(state, "ghostscan", nullptr); }
// Every pixel marked: the ghost formula, its draws and noise on the whole
// frame.
void BM_GhostscanBright(benchmark::State& state) { run_plugin(state, "ghostscan", nullptr, true, true); }
void BM_Dot(benchmark::State& state) { run_plugin(state, "dot", nullptr); }
void BM_Oilbrush(benchmark::State& state) {
  run_plugin(state, "oilbrush", "<OIL_PAINTING RADIUS=\"5\" USE_INTENSITY=\"0\"></OIL_PAINTING>\n");
}
void BM_OilbrushIntensity(benchmark::State& state) {
  run_plugin(state, "oilbrush", "<OIL_PAINTING RADIUS=\"5\" USE_INTENSITY=\"1\"></OIL_PAINTING>\n");
}

const char* const table_plugins[] = {"burn", "aging", "ghostscan"};

void BM_TablePicture(benchmark::State& state) {
  const char* name = table_plugins[state.range(0)];
  const int model = (int)state.range(1);
  TestHost host;
  if (!host.load(name)) {
    state.SkipWithError("cannot load the plug-in");
    return;
  }
  host.set_processors(1);
  const auto source = make_table_picture(kWidth, kHeight, model);
  VFrame in(kWidth, kHeight, model), out(kWidth, kHeight, model);
  in.copy_from(source.get());
  out.copy_from(source.get());
  host.process_realtime(&in, &out, 0);  // first frame: tables, background
  for (auto _ : state) {
    state.PauseTiming();
    out.copy_from(source.get());
    state.ResumeTiming();
    host.process_realtime(&in, &out, 0);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " " + name + " table picture");
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

void BM_GlimwerkMask(benchmark::State& state) {
  const int model = (int)state.range(0), strips = (int)state.range(1);
  const auto source = make_table_picture(kWidth, kHeight, model);
  Glimwerk g(kWidth, kHeight);
  g.image_set_threshold_y(40);
  unsigned char** rows = source->get_rows();
  for (auto _ : state) {
    if (strips) {
      // Rows 0 .. 16, then each strip of sixteen with the row below it.
      g.image_threshold_y_rows(rows, model, 0, 1);
      for (int y = 1; y < kHeight - 1; y += 16) {
        const int end = std::min(y + 16, kHeight - 1);
        g.image_threshold_y_rows(rows, model, y, end + 1 - y);
        g.image_diff_filter_rows(g.motion_mask, y, end - y);
      }
    } else {
      g.image_diff_filter(g.image_bgsubtract_y(rows, model));
    }
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + (strips ? " strips against zeros" : " whole frame"));
  state.SetBytesProcessed(state.iterations() * frame_bytes(model));
}

void table_args(benchmark::internal::Benchmark* b) {
  for (int plugin = 0; plugin < 3; plugin++)
    for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}) b->Args({plugin, model});
}

void mask_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888})
    for (int strips : {0, 1}) b->Args({model, strips});
}

void model_args(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGBA16161616, BC_RGB_FLOAT, BC_YUV888}) b->Arg(model);
}

}  // namespace

BENCHMARK(framebench::plain_copy)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Burn)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BurnStill)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Aging)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ghostscan)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GhostscanBright)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dot)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Oilbrush)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OilbrushIntensity)->Apply(model_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TablePicture)->Apply(table_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlimwerkMask)->Apply(mask_args)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
