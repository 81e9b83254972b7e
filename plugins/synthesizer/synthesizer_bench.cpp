// Speed of the oscillator bank: sixteen notes of eight oscillators over a
// buffer of 4096 samples per wave function, beside a plain copy of the same
// buffer.
//
//   synthesizer_bench [--benchmark_filter=...]

#include "synthesizer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

const int kSamples = 4096;

void BM_Bank(benchmark::State& state) {
  Synth synth(nullptr);
  synth.config.wavefunction = (int)state.range(0);
  for (int i = 0; i < MAX_FREQS; i++) synth.config.base_freq[i] = 110.0 * (i + 1);
  for (int i = 0; i < 8; i++) {
    synth.add_oscillator();
    synth.config.oscillator_config[i]->level = -3.0f * i;
    synth.config.oscillator_config[i]->freq_factor = (float)(i + 1);
  }
  std::vector<double> input(kSamples, 0.25), output(kSamples);
  for (auto _ : state) {
    for (int i = 0; i < kSamples; i++) output[i] = input[i];
    for (int i = 0; i < MAX_FREQS; i++)
      synth.overlay_synth(synth.config.base_freq[i], kSamples, input.data(), output.data());
    synth.waveform_sample += kSamples;
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_Copy(benchmark::State& state) {
  std::vector<double> input(kSamples, 0.25), output(kSamples);
  for (auto _ : state) {
    memcpy(output.data(), input.data(), kSamples * sizeof(double));
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}

}  // namespace

BENCHMARK(BM_Bank)->DenseRange(SYNTH_SINE, SYNTH_DC);
BENCHMARK(BM_Copy);
BENCHMARK_MAIN();
