// The two halves of a frame benchmark, written once for the benchmarks of
// the video plug-ins: one 1920x1080 frame of a pattern through a plug-in in
// the test host (the input's read included; the first frame, which makes the
// tables and buffers, untimed), and the plain copy of a frame of the same
// size and model beside it, the memory floor.  Header only: only benchmark
// programs include it.
#pragma once

#include "colormodels.h"
#include "testhost.h"
#include "testsupport.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <string>

namespace framebench {

constexpr int kWidth = 1920, kHeight = 1080;

inline long frame_bytes(int model) {
  return (long)kWidth * kHeight * KT_CModels::calculate_pixelsize(model);
}

// Times frames of `model` through the plug-in `factory` makes, set up by
// `setup` (keyframes, camera and the like) on one processor, at `position`;
// label names the setting after the model's name.
inline void plugin_frames(benchmark::State& state, PluginClient* (*factory)(PluginServer*), int model,
                          int64 position, const std::string& label,
                          const std::function<void(TestHost&)>& setup) {
  TestHost host;
  host.create(factory);
  host.set_processors(1);
  setup(host);
  VFrame input(kWidth, kHeight, model), frame(kWidth, kHeight, model);
  fill_pattern(&input, 1);
  host.set_input(&input);
  host.process(&frame, position);
  for (auto _ : state) {
    host.process(&frame, position);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " " + label);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * frame_bytes(model));
}

// Times a band of `rows` rows from the middle of `picture` down (the whole
// picture where rows is its height) through the plug-in in `host` in the
// older calling form, an input and an output frame, at positions 1, 2, ...;
// the frame at 0, which makes the tables and buffers, is untimed, and
// `after_first` runs after it (for settings that the first frame sets).
// label follows the model's name; a band that is not the whole picture is
// said to stay in the caches.
inline void band_frames(benchmark::State& state, TestHost& host, const VFrame& picture, int rows,
                        const std::string& label, const std::function<void()>& after_first) {
  const int model = picture.get_color_model(), w = picture.get_w(), h = picture.get_h();
  VFrame input(w, rows, model), output(w, rows, model);
  const int first = (h - rows) / 2;
  for (int y = 0; y < rows; y++)
    memcpy(input.get_row(y), picture.get_row(first + y), (size_t)w * input.get_pixel_size());
  host.process_realtime(&input, &output, 0);
  after_first();
  int64 position = 1;
  for (auto _ : state) {
    host.process_realtime(&input, &output, position++);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + label +
                 (rows < h ? ", " + std::to_string(rows) + " rows in the cache" : ""));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * (long)w * rows * KT_CModels::calculate_pixelsize(model));
}

// Flat areas in a frame of the pattern: runs of `run` pixels of one colour,
// each row its own colours (the kernels that carry a run's result from the
// step before show their other speed on these).
inline void flatten(VFrame* frame, int run = 96) {
  const int size = KT_CModels::calculate_pixelsize(frame->get_color_model());
  for (int y = 0; y < frame->get_h(); y++) {
    uint8_t* row = frame->get_rows()[y];
    for (int x = 0; x < frame->get_w(); x++)
      if (x % run) memcpy(row + x * size, row + x / run * run * size, size);
  }
}

// The plain copy of a frame of state.range(0)'s model.
inline void plain_copy(benchmark::State& state) {
  const int model = (int)state.range(0);
  VFrame input(kWidth, kHeight, model), output(kWidth, kHeight, model);
  fill_pattern(&input, 1);
  const long bytes = frame_bytes(model);
  for (auto _ : state) {
    memcpy(output.get_data(), input.get_data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(KT_CModels::name(model)) + " memcpy");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * bytes);
}

}  // namespace framebench
