// Speed of the rectangle transforms on 1920x1080 frames in RGBA 8-bit and
// RGB float, each beside a plain copy of a frame of the same model: crop
// with 10 % margins (one frame as input and output), translate to half size,
// scale by 0.5 and by 2, aspect scale (a 4:3 centre onto the whole frame) and
// content fit of a letterboxed picture.  The plug-in files are loaded
// from the plug-in directory.
//
//   framing_bench [--benchmark_filter=...]
//
// The time per iteration is per frame, the input's read included.

#include "framebench.h"
#include "pluginfile.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

new_plugin_t factory_of(const char* name) {
  const std::string path = PluginFile::find(name);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* symbol = handle ? dlsym(handle, "new_plugin") : nullptr;
  if (!symbol) {
    fprintf(stderr, "framing_bench: cannot load %s\n", path.c_str());
    exit(1);
  }
  return reinterpret_cast<new_plugin_t>(symbol);
}

void run(benchmark::State& state, const char* plugin, const char* label, const char* keyframe) {
  framebench::plugin_frames(state, factory_of(plugin), (int)state.range(0), 0, label,
                            [&](TestHost& host) { host.add_keyframe(0, keyframe); });
}

void BM_Crop(benchmark::State& state) {
  run(state, "crop", "crop 10% margins",
      "<CROP LEFT=\"10\" TOP=\"10\" RIGHT=\"10\" BOTTOM=\"10\"/>");
}

void BM_TranslateHalf(benchmark::State& state) {
  run(state, "translate", "translate to half size",
      "<TRANSLATE IN_X=\"0\" IN_Y=\"0\" IN_W=\"1920\" IN_H=\"1080\" OUT_X=\"480\" OUT_Y=\"270\" "
      "OUT_W=\"960\" OUT_H=\"540\"/>");
}

void BM_ScaleHalf(benchmark::State& state) {
  run(state, "scale", "scale 0.5", "<SCALE TYPE=\"0\" X_FACTOR=\"0.5\" Y_FACTOR=\"0.5\"/>");
}

void BM_ScaleDouble(benchmark::State& state) {
  run(state, "scale", "scale 2", "<SCALE TYPE=\"0\" X_FACTOR=\"2\" Y_FACTOR=\"2\"/>");
}

void BM_AspectScale(benchmark::State& state) {
  run(state, "aspectscale", "aspect scale 4:3 centre onto the frame",
      "<ASPECTSCALE SRC_W=\"1440\" SRC_H=\"1080\" DST_W=\"1920\" DST_H=\"1080\"/>");
}

// Rows 140 … 939 of 1080 hold the picture, the rest is black: the content
// box is fitted into 960 × 540.
void BM_ContentFitLetterbox(benchmark::State& state) {
  const int model = (int)state.range(0);
  framebench::plugin_frames(
      state, factory_of("contentfit"), model, 0, "content fit letterbox", [&](TestHost& host) {
        host.add_keyframe(0, "<CONTENTFIT WIDTH=\"960\" HEIGHT=\"540\" USE_FILE=\"0\"/>");
        auto letterbox = std::make_shared<VFrame>(framebench::kWidth, framebench::kHeight, model);
        fill_pattern(letterbox.get(), 1);
        const long row = framebench::kWidth * KT_CModels::calculate_pixelsize(model);
        for (int y = 0; y < framebench::kHeight; y++)
          if (y < 140 || y >= 940) memset(letterbox->get_row(y), 0, row);
        // The track's own source, ahead of the pattern the benchmark sets.
        host.get_server()->frame_source = [letterbox](VFrame* dst, int, int64) {
          dst->copy_from(letterbox.get());
          return 0;
        };
      });
}

void BM_Copy(benchmark::State& state) { framebench::plain_copy(state); }

}  // namespace

BENCHMARK(BM_Copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crop)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateHalf)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleHalf)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleDouble)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AspectScale)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContentFitLetterbox)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
