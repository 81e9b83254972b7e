// Speed of the host's transform (FFT::do_fft) at the sizes the spectral
// effects use, forward and inverse, with its passes at the widest the
// processor runs, held to the AVX2 passes (four butterflies at a time) and
// one at a time, beside a plain copy of the same two arrays.
//
//   fft_bench [--benchmark_filter=...]

#include "fft.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Arrays {
  explicit Arrays(unsigned n) : re(n), im(n), out_re(n), out_im(n) {
    for (unsigned i = 0; i < n; i++) re[i] = std::sin(i * 0.01) + 0.1 * std::sin(i * 1.7), im[i] = 0;
  }
  std::vector<double> re, im, out_re, out_im;
};

void set_processed(benchmark::State& state, unsigned n) {
  state.SetBytesProcessed(state.iterations() * 2 * (int64_t)n * (int64_t)sizeof(double));
}

// Arguments: the size, 1 for the inverse, FFT::vector_passes (1 the widest
// passes, 2 the AVX2 passes, 0 one at a time).
void BM_Transform(benchmark::State& state) {
  const unsigned n = (unsigned)state.range(0);
  const int inverse = (int)state.range(1);
  FFT::vector_passes = (int)state.range(2);
  Arrays a(n);
  FFT fft;
  for (auto _ : state) {
    fft.do_fft(n, inverse, a.re.data(), a.im.data(), a.out_re.data(), a.out_im.data());
    benchmark::ClobberMemory();
  }
  FFT::vector_passes = 1;
  state.SetLabel(std::string(inverse ? "inverse" : "forward") + (state.range(2) == 2 ? ", 256-bit passes" : state.range(2) ? "" : ", one at a time"));
  set_processed(state, n);
}

void BM_Copy(benchmark::State& state) {
  const unsigned n = (unsigned)state.range(0);
  Arrays a(n);
  for (auto _ : state) {
    memcpy(a.out_re.data(), a.re.data(), n * sizeof(double));
    memcpy(a.out_im.data(), a.im.data(), n * sizeof(double));
    benchmark::ClobberMemory();
  }
  state.SetLabel("plain copy");
  set_processed(state, n);
}

BENCHMARK(BM_Transform)->ArgsProduct({{1024, 4096, 65536, 262144}, {0, 1}, {1, 2, 0}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Copy)->Arg(1024)->Arg(4096)->Arg(65536)->Arg(262144)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
