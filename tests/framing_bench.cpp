// Speed of the rectangle transforms on 1920x1080 frames in RGBA 8-bit and
// RGB float, each beside a plain copy of a frame of the same model: crop
// with 10 % margins and translate to half size.  The plug-in files are loaded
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

void BM_Copy(benchmark::State& state) { framebench::plain_copy(state); }

}  // namespace

BENCHMARK(BM_Copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crop)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateHalf)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
