// The benchmark of an effect that draws through this kit: one 1920x1080
// frame of the bench table's picture, or a band of 32 rows of it from the
// middle, which stays in the caches so that the kernel's own cost shows
// apart from the memory's, through the effect on one thread.  The arguments
// are the colour model, the vector form of the effect and of the kit's
// filter alike (1 the widest, 2 the 256-bit form at most, 0 the per-pixel
// form) and the rows.  Header only: only benchmark programs include it.
#pragma once

#include "framebench.h"
#include "testpicture.h"

namespace glimwerkbench {

// Main is the effect's client class, with vector_paths and its glimwerk.
template <class Main>
void table_picture(benchmark::State& state, PluginClient* (*factory)(PluginServer*)) {
  const int model = (int)state.range(0), vector = (int)state.range(1), rows = (int)state.range(2);
  TestHost host;
  Main* plugin = static_cast<Main*>(host.create(factory));
  host.set_processors(1);
  plugin->vector_paths = vector;
  const auto picture = make_table_picture(framebench::kWidth, framebench::kHeight, model);
  // The kit's filter is made by the first frame.
  framebench::band_frames(state, host, *picture, rows,
                          vector == 2 ? " 256-bit at most" : vector ? " widest" : " per-pixel",
                          [&] { plugin->glimwerk->vector_paths = vector; });
}

inline void arguments(benchmark::internal::Benchmark* b) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888})
    for (int vector : {1, 2, 0})
      for (int rows : {framebench::kHeight, 32}) b->Args({model, vector, rows});
}

}  // namespace glimwerkbench
