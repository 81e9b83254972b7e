// Colorsieve frames of 1920x1080 with every stage on, and a hue band with the
// selection fill on and off, beside a plain copy of a frame of the same
// model; after the run each case is printed as a multiple of its model's
// copy.  With the window open every frame also accumulates the histograms,
// hands them to the window (update_histograms) and redraws its six
// adjustment sliders.  One more case runs every stage in the per-pixel
// forms only.  The defaults (the frame given back as it was read) with the
// pixel work skipped, worked through, and with the window open.
#include "colorsieve.h"

#include "framebench.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// A red band of hue, saturation and value, every adjustment on, the mark off.
const char* const kEverything =
    "<COLORSIEVE ACTIVE=\"1\" HUE_ACTIVE=\"1\" HUE_LO=\"300\" HUE_HI=\"420\" HUE_OVERLAP=\"20\" "
    "SATURATION_ACTIVE=\"1\" SATURATION_LO=\"10\" SATURATION_HI=\"90\" VALUE_ACTIVE=\"1\" "
    "VALUE_LO=\"5\" VALUE_HI=\"95\" HUE_ADJUST_ACTIVE=\"1\" HUE_ADJUST=\"-40\" "
    "SATURATION_ADJUST_ACTIVE=\"1\" SATURATION_ADJUST_GAMMA=\"1.5\" SATURATION_ADJUST_HI=\"120\" "
    "VALUE_ADJUST_ACTIVE=\"1\" VALUE_ADJUST_GAMMA=\"0.8\" VALUE_ADJUST_HI=\"90\" "
    "RED_ADJUST_ACTIVE=\"1\" RED_ADJUST_GAMMA=\"1.2\" GREEN_ADJUST_ACTIVE=\"1\" GREEN_ADJUST_LO=\"5\" "
    "BLUE_ADJUST_ACTIVE=\"1\" BLUE_ADJUST_HI=\"90\" OPACITY_ADJUST_ACTIVE=\"1\" OPACITY_ADJUST=\"80\">"
    "</COLORSIEVE>\n";

void BM_Colorsieve(benchmark::State& state) {
  const int model = (int)state.range(0);
  const bool window = state.range(1) != 0;
  const int processors = (int)state.range(2);
  framebench::plugin_frames(state, new_plugin, model, 0,
                            std::string(window ? "window open" : "window closed") +
                                (processors > 1 ? " all threads" : " 1 thread"),
                            [&](TestHost& host) {
                              host.set_processors(processors);
                              host.set_default_keyframe(kEverything);
                              if (window) host.open_window();
                            });
}

// Every stage, window closed, one thread, in the per-pixel forms alone: what
// the sixteen-pixel forms of the case above save.
void BM_ColorsievePerPixel(benchmark::State& state) {
  const int model = (int)state.range(0);
  framebench::plugin_frames(state, new_plugin, model, 0, "per-pixel forms 1 thread", [&](TestHost& host) {
    host.set_default_keyframe(kEverything);
    host.client_as<ColorsieveMain>()->use_vector = 0;
  });
}

// A hue band with a red curve, the default fill (grow 2, shrink 4, grow 2,
// feather 5) on or off.
const char* const kBand =
    "<COLORSIEVE ACTIVE=\"1\" HUE_ACTIVE=\"1\" HUE_LO=\"300\" HUE_HI=\"420\" HUE_OVERLAP=\"20\" "
    "RED_ADJUST_ACTIVE=\"1\" RED_ADJUST_GAMMA=\"1.2\" FILL_LO=\"-2\" FILL_MID=\"0\" FILL_HI=\"2\" "
    "FILL_FEATHER=\"5\" FILL_ACTIVE=\"";

void BM_ColorsieveFill(benchmark::State& state) {
  const int model = (int)state.range(0);
  const bool fill = state.range(1) != 0;
  const int processors = (int)state.range(2);
  const std::string keyframe = std::string(kBand) + (fill ? "1" : "0") + "\"></COLORSIEVE>\n";
  framebench::plugin_frames(state, new_plugin, model, 0,
                            std::string(fill ? "fill on" : "fill off") +
                                (processors > 1 ? " all threads" : " 1 thread"),
                            [&](TestHost& host) {
                              host.set_processors(processors);
                              host.set_default_keyframe(keyframe.c_str());
                            });
}

// The defaults, which give the frame back as it was read: with the window
// closed the engine skips the pixel work (or, skip 0, goes through it as
// any setting does); with the window open the histograms still need it.
void BM_ColorsieveDefaults(benchmark::State& state) {
  const int model = (int)state.range(0);
  const int mode = (int)state.range(1);  // 0 skipped, 1 worked through, 2 window open
  framebench::plugin_frames(state, new_plugin, model, 0,
                            mode == 0   ? "defaults skipped 1 thread"
                            : mode == 1 ? "defaults worked through 1 thread"
                                        : "defaults window open 1 thread",
                            [&](TestHost& host) {
                              host.set_processors(1);
                              host.client_as<ColorsieveMain>()->skip_unchanged = mode == 0;
                              if (mode == 2) host.open_window();
                            });
}

void defaults_cases(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888})
    for (int mode : {0, 1, 2}) b->Args({model, mode});
}

void BM_Copy(benchmark::State& state) { framebench::plain_copy(state); }

void cases(benchmark::internal::Benchmark* b) {
  const int all = (int)std::thread::hardware_concurrency();
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT})
    for (int window : {0, 1})
      for (int processors : {1, all > 1 ? all : 2}) b->Args({model, window, processors});
}

void fill_cases(benchmark::internal::Benchmark* b) {
  const int all = (int)std::thread::hardware_concurrency();
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT})
    for (int fill : {0, 1})
      for (int processors : {1, all > 1 ? all : 2}) b->Args({model, fill, processors});
}

BENCHMARK(BM_Colorsieve)->Apply(cases)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorsievePerPixel)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorsieveFill)->Apply(fill_cases)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorsieveDefaults)->Apply(defaults_cases)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the real time of every run to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration)
        results.push_back({run.benchmark_name(), run.report_label, run.GetAdjustedRealTime()});
  }
  struct Result {
    std::string name, label;
    double time;
  };
  std::vector<Result> results;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::map<std::string, double> copies;  // model name -> copy time
  for (const auto& r : reporter.results)
    if (r.name.rfind("BM_Copy", 0) == 0) copies[r.label.substr(0, r.label.find(' '))] = r.time;
  for (const auto& r : reporter.results) {
    if (r.name.rfind("BM_Colorsieve", 0) != 0) continue;  // both kinds of case
    const auto copy = copies.find(r.label.substr(0, r.label.find(' ')));
    if (copy != copies.end() && copy->second > 0)
      printf("%-40s %6.1f x copy\n", r.label.c_str(), r.time / copy->second);
  }
  benchmark::Shutdown();
  return 0;
}
