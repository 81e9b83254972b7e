// Speed of the in-place and engine transforms on 1920x1080 frames in RGBA
// 8-bit and RGB float (flip and the horizontal mirror also YUV 8-bit), each
// beside a plain copy of a frame of the same model: flip (both ways), mirror
// (centre mode, and horizontal about the middle), rotate by 30 degrees and
// downsample in 2 x 2 and 16 x 16 cells.  The plug-in files are loaded from
// the plug-in directory.
//
//   transform_bench [--benchmark_filter=...]
//
// The time per iteration is per frame, the input's read included.

#include "framebench.h"
#include "pluginfile.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The factory of a built plug-in file, kept open for the program's life.
new_plugin_t factory_of(const char* name) {
  const std::string path = PluginFile::find(name);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* symbol = handle ? dlsym(handle, "new_plugin") : nullptr;
  if (!symbol) {
    fprintf(stderr, "transform_bench: cannot load %s\n", path.c_str());
    exit(1);
  }
  return reinterpret_cast<new_plugin_t>(symbol);
}

void run(benchmark::State& state, const char* plugin, const char* label, const char* keyframe) {
  framebench::plugin_frames(state, factory_of(plugin), (int)state.range(0), 0, label,
                            [&](TestHost& host) { host.add_keyframe(0, keyframe); });
}

void BM_Flip(benchmark::State& state) {
  run(state, "flip", "flip both", "<FLIP><VERTICAL></VERTICAL><HORIZONTAL></HORIZONTAL></FLIP>");
}

void BM_Mirror(benchmark::State& state) {
  run(state, "mirror", "mirror centre",
      "<MIRROR HORIZONTAL=\"1\" VERTICAL=\"1\" REFLECTION_CENTER_ENABLE=\"1\" "
      "REFLECTION_CENTER_X=\"30\" REFLECTION_CENTER_Y=\"70\"></MIRROR>");
}

// The plain horizontal mirror (the first half of each row onto the second).
void BM_MirrorHorizontal(benchmark::State& state) {
  run(state, "mirror", "mirror horizontal", "<MIRROR HORIZONTAL=\"1\"></MIRROR>");
}

void BM_Rotate(benchmark::State& state) {
  run(state, "rotate", "rotate 30", "<ROTATE ANGLE=\"30\"></ROTATE>");
}

void BM_Downsample2(benchmark::State& state) {
  run(state, "downsample", "downsample 2x2",
      "<DOWNSAMPLE HORIZONTAL=\"2\" VERTICAL=\"2\"></DOWNSAMPLE>");
}

void BM_Downsample16(benchmark::State& state) {
  run(state, "downsample", "downsample 16x16",
      "<DOWNSAMPLE HORIZONTAL=\"16\" VERTICAL=\"16\"></DOWNSAMPLE>");
}

void BM_Copy(benchmark::State& state) { framebench::plain_copy(state); }

}  // namespace

BENCHMARK(BM_Copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flip)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mirror)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MirrorHorizontal)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Downsample2)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Downsample16)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
