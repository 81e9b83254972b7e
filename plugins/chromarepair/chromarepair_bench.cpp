// Speed of the chroma repair at 1920x1080 in YUV 8-bit, beside a plain copy
// of a frame of the same model.
//
//   chromarepair_bench [--benchmark_filter=...]
//
// Arguments: the model and the passes (1 vertical, 2 horizontal, 3 both;
// 4 added: the horizontal pass inpainting); BM_ChromaRepair256 holds the
// passes to their 256-bit forms at most.

#include "chromarepair.h"

#include "framebench.h"

#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void repair(benchmark::State& state, int form) {
  const int model = (int)state.range(0), passes = (int)state.range(1);
  std::string keys = "<CHROMAREPAIR OFFSET=1 THRESH=4 BIAS=1></CHROMAREPAIR>";
  if (passes & 1) keys += "<VERTICAL></VERTICAL>";
  if (passes & 2) keys += "<HORIZONTAL></HORIZONTAL>";
  if (passes & 4) keys += "<INPAINTING></INPAINTING>";
  framebench::plugin_frames(state, new_plugin, model, 0,
                            "passes " + std::to_string(passes) + (form == 2 ? ", 256-bit" : ""), [&](TestHost& host) {
                              host.set_default_keyframe(keys.c_str());
                              host.client_as<ChromaRepairMain>()->vector_paths = form;
                            });
}

void BM_ChromaRepair(benchmark::State& state) { repair(state, 1); }
void BM_ChromaRepair256(benchmark::State& state) { repair(state, 2); }

BENCHMARK(BM_ChromaRepair)
    ->Args({BC_YUV888, 1})
    ->Args({BC_YUV888, 2})
    ->Args({BC_YUV888, 3})
    ->Args({BC_YUV888, 7})
    ->Args({BC_YUVA8888, 1})
    ->Args({BC_YUVA8888, 2})
    ->Args({BC_YUVA8888, 3})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChromaRepair256)
    ->Args({BC_YUV888, 1})
    ->Args({BC_YUV888, 3})
    ->Args({BC_YUVA8888, 3})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(framebench::plain_copy)->Arg(BC_YUV888)->Arg(BC_YUVA8888)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
