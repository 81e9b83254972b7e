// The shared half of a sound benchmark, written once for the benchmarks of
// the audio plug-ins: ten minutes of stereo at 48 kHz, worked in buffers of
// 4096 samples as the editor works them, and the plain copy of the same
// samples buffer by buffer beside the plug-ins, the memory floor.  Each
// benchmark makes its own track (the signal its plug-ins want).  Header
// only: only benchmark programs include it.
#pragma once

#include "nrv_api.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace soundbench {

constexpr int64 kRate = 48000, kLength = 10 * 60 * kRate, kBuffer = 4096;

// The bytes of both channels of the track, read once and written once.
inline void set_processed(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * 2 * kLength * (int64)sizeof(double));
}

// The plain copy of the first two channels of `track` (kLength samples each),
// buffer by buffer.
inline void plain_copy(benchmark::State& state, const std::vector<std::vector<double>>& track) {
  std::vector<std::vector<double>> out(2, std::vector<double>(kLength));
  for (auto _ : state) {
    for (int c = 0; c < 2; c++)
      for (int64 start = 0; start < kLength; start += kBuffer)
        memcpy(out[c].data() + start, track[c].data() + start, std::min(kBuffer, kLength - start) * sizeof(double));
    benchmark::DoNotOptimize(out[1].data());
  }
  set_processed(state);
}

}  // namespace soundbench
