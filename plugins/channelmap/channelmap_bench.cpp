// Speed of the channel map (red from blue, green from red, blue from green) on
// one 1920x1080 frame, beside a plain copy of a frame of the same size.
//
//   channelmap_bench [--benchmark_filter=...]

#include "framebench.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

void BM_ChannelMap(benchmark::State& state) {
  framebench::plugin_frames(state, new_plugin, (int)state.range(0), 0, "red from blue, green from red, blue from green",
                            [](TestHost& host) {
                              host.set_default_keyframe(
                                  "<CHANNELMAP RED=\"2\" GREEN=\"0\" BLUE=\"1\" ALPHA=\"3\"></CHANNELMAP>");
                            });
}

BENCHMARK(BM_ChannelMap)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(framebench::plain_copy)->Arg(BC_RGBA8888)->Arg(BC_RGB_FLOAT)->Arg(BC_YUV888)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
