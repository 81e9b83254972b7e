// Speed of the pixel memo's rows (pixelmemo512, and the portable pixelmemo
// with its lookups one by one and eight a step with AVX2) on the bench
// table's picture in 8-bit YUV (the test picture with its grain), in each
// layout, with a memo warm from the frames before, beside a plain copy of
// the frame.
// The kernel behind the memo costs about what an HSV round trip does; the
// counters give the share of pixels found and of sixteens with a pixel
// missed (each of which is worked out through the list).
//
//   pixelmemo_bench [--benchmark_filter=...]

#include "colormodels.h"
#include "pixelmemo.h"
#include "pixelmemo512.h"
#include "testpicture.h"
#include "vframe.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#ifdef NRV_HAVE_AVX512_PATHS

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// A kernel of some cost: each pixel's three bytes from a few rounds of
// multiplying and mixing their lanes.
NRV_AVX512 void kernel(uint8_t* pixels, int n) {
  for (int i = 0; i < n; i += 16) {
    __m512i raw;
    __m512i x = pixelmemo512::read16<3>(pixels + 3 * i, raw);
    for (int k = 0; k < 8; k++) {
      x = _mm512_mullo_epi32(x, _mm512_set1_epi32((int)0x9E3779B1u));
      x = _mm512_xor_si512(x, _mm512_srli_epi32(x, 13));
    }
    pixelmemo512::write16<3>(pixels + 3 * i, _mm512_and_si512(x, _mm512_set1_epi32(0xffffff)), raw);
  }
}

template <class Layout>
void BM_MemoRows(benchmark::State& state) {
  if (!yuv_vector512_usable()) {
    state.SkipWithError("no AVX-512");
    return;
  }
  const auto picture = make_table_picture(kWidth, kHeight, BC_YUV888);
  VFrame frame(kWidth, kHeight, BC_YUV888);
  // A memo a half of the frame, as the two bands of one thread have.
  std::vector<uint32_t> memo[2];
  auto work = [](uint8_t* p, int n) NRV_AVX512 { kernel(p, n); };
  for (auto& m : memo) {
    m.assign(Layout::kSlots, 0);
    if constexpr (std::is_same_v<Layout, pixelmemo512::Pairs>) pixelmemo512::fill_pairs<3>(m.data(), work);
    else if constexpr (Layout::kFilled) pixelmemo512::fill<3>(m.data(), work);
  }
  long tried = 0, found = 0, frames = 0;
  auto run = [&]() {
    for (int y = 0; y < kHeight; y++) {
      uint32_t* m = memo[y < kHeight / 2 ? 0 : 1].data();
      resultmemo512::UseOf<uint32_t> use(m);
      pixelmemo512::row<3, Layout>(frame.get_row(y), kWidth, m, use, work);
      tried += use.tried, found += use.found;
    }
  };
  for (int i = 0; i < 3; i++) frame.copy_from(picture.get()), run();
  tried = found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    frame.copy_from(picture.get());
    state.ResumeTiming();
    run();
    frames++;
    benchmark::ClobberMemory();
  }
  state.counters["found %"] = tried ? 100.0 * found / tried : 0;
  state.counters["missed px/frame"] = frames ? (double)(tried - found) / frames : 0;
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MemoRows<pixelmemo512::Direct>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemoRows<pixelmemo512::Lines>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemoRows<pixelmemo512::Pairs>)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

#endif

namespace {

constexpr int kFrameWidth = 1920, kFrameHeight = 1080;

// The portable memo's rows with the same kernel's arithmetic pixel by
// pixel; argument: use_vector of pixelmemo::row (0 one lookup at a time, 1
// eight a step where the processor has AVX2).
void BM_PortableMemoRows(benchmark::State& state) {
  const int use_vector = (int)state.range(0);
  const auto picture = make_table_picture(kFrameWidth, kFrameHeight, BC_YUV888);
  VFrame frame(kFrameWidth, kFrameHeight, BC_YUV888);
  std::vector<uint64_t> memo[2];
  for (auto& m : memo) m.assign(pixelmemo::kSlots, 0);
  auto work = [](uint8_t* pixels, int n) {
    for (int i = 0; i < n; i++) {
      uint8_t* q = pixels + 3 * i;
      uint32_t x = q[0] | q[1] << 8 | q[2] << 16;
      for (int k = 0; k < 8; k++) x *= 0x9E3779B1u, x ^= x >> 13;
      q[0] = (uint8_t)x, q[1] = (uint8_t)(x >> 8), q[2] = (uint8_t)(x >> 16);
    }
  };
  long tried = 0, found = 0, frames = 0;
  auto run = [&]() {
    for (int y = 0; y < kFrameHeight; y++) {
      uint64_t* m = memo[y < kFrameHeight / 2 ? 0 : 1].data();
      pixelmemo::Use use(m);
      pixelmemo::row<3>(frame.get_row(y), kFrameWidth, m, use, work, use_vector);
      tried += use.tried, found += use.found;
    }
  };
  for (int i = 0; i < 3; i++) frame.copy_from(picture.get()), run();
  tried = found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    frame.copy_from(picture.get());
    state.ResumeTiming();
    run();
    frames++;
    benchmark::ClobberMemory();
  }
  state.counters["found %"] = tried ? 100.0 * found / tried : 0;
  state.counters["missed px/frame"] = frames ? (double)(tried - found) / frames : 0;
  state.SetLabel(use_vector ? "eight lookups a step with AVX2" : "one lookup at a time");
  state.SetItemsProcessed(state.iterations());
}

void BM_Copy(benchmark::State& state) {
  const auto picture = make_table_picture(kFrameWidth, kFrameHeight, BC_YUV888);
  VFrame frame(kFrameWidth, kFrameHeight, BC_YUV888);
  for (auto _ : state) {
    frame.copy_from(picture.get());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_PortableMemoRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
