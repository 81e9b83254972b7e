// The time-stretch engine and the spectral bin move.
#include "binmove.h"
#include "lengthchangeengine.h"
#include "samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

double signal(int64 i) { return std::sin(0.013 * (double)i) + 0.25 * std::cos(0.29 * (double)i); }

// Pushes `total` samples of signal() in blocks of the given sizes (cycled),
// reading all finished output after each push.
std::vector<double> stretch(LengthChangeEngine& e, int64 total, std::vector<int> blocks) {
  std::vector<double> out;
  Samples in(1 << 16), got(1 << 22);
  int64 at = 0;
  for (size_t k = 0; at < total; k++) {
    const int n = (int)std::min<int64>(blocks[k % blocks.size()], total - at);
    for (int i = 0; i < n; i++) in.get_data()[i] = signal(at + i);
    at += n;
    const int ready = e.process(&in, n);
    e.read_output(&got, ready);
    out.insert(out.end(), got.get_data(), got.get_data() + ready);
  }
  return out;
}

// The windows as placed by hand: window w starts at output 1764 w and input
// truncate(1764 w / scale); it fades in over 882 samples against the tail
// of the window before it (silence before the first).
double expected_at(int64 p, double scale) {
  const int64 size = 1764, skirt = 882;
  const int64 w = p / size, i = p % size;
  const int64 s = (int64)((double)(size * w) / scale);
  if (i >= skirt) return signal(s + i);
  const double tail = w == 0 ? 0.0 : signal((int64)((double)(size * (w - 1)) / scale) + size + i);
  const double f = (double)i / skirt;
  return tail * (1 - f) + signal(s + i) * f;
}

TEST(LengthChangeEngine, WindowOfFortyMillisecondsAt44100) {
  LengthChangeEngine e(1, 44100, 40);
  EXPECT_EQ(e.window_size, 1764);
  EXPECT_EQ(e.window_skirt, 882);
  Samples in(4096);
  EXPECT_EQ(e.process(&in, 2000), 0);
  EXPECT_EQ(e.process(&in, 645), 0);   // 2645 held
  EXPECT_EQ(e.process(&in, 1), 1764);  // 2646
}

TEST(LengthChangeEngine, ScaleOneGivesTheInputAfterTheFadeIn) {
  LengthChangeEngine e(1, 44100, 40);
  const auto out = stretch(e, 20000, {1000, 37, 4096});
  ASSERT_EQ(out.size(), (size_t)1764 * 10);  // 10 windows fit 20000 - 882
  for (int64 i = 0; i < (int64)out.size(); i++) {
    const double expected = i < 882 ? signal(i) * ((double)i / 882) : signal(i);
    ASSERT_NEAR(out[i], expected, 1e-12) << i;
  }
  // Only the tail is left: the last 882 samples of the last window, never
  // output.
  EXPECT_EQ(e.get_output_size(), 0);
  for (int i = 0; i < 882; i++) ASSERT_EQ(e.get_samples()[i], signal(17640 + i)) << i;
}

TEST(LengthChangeEngine, WindowsArePlacedByTheScale) {
  for (double scale : {2.0, 0.5, 1.3}) {
    LengthChangeEngine e(scale, 44100, 40);
    const auto out = stretch(e, 30000, {4096, 333, 1});
    ASSERT_GT(out.size(), 3u * 1764) << scale;
    for (int64 p = 0; p < (int64)out.size(); p++)
      ASSERT_NEAR(out[p], expected_at(p, scale), 1e-12) << scale << " " << p;
  }
  // Scale 2: window 3 copies input 2646 .. at output 5292; scale 0.5: input
  // 10584.
  LengthChangeEngine twice(2, 44100, 40), half(0.5, 44100, 40);
  const auto a = stretch(twice, 12000, {4096}), b = stretch(half, 30000, {4096});
  EXPECT_EQ(a[3 * 1764 + 1000], signal(3 * 882 + 1000));
  EXPECT_EQ(b[3 * 1764 + 1000], signal(3 * 3528 + 1000));
}

TEST(LengthChangeEngine, ResetAndUpdateStartAgain) {
  LengthChangeEngine e(1, 44100, 40);
  stretch(e, 9000, {4096});
  e.reset();
  e.update(1, 48000, 10);
  EXPECT_EQ(e.window_size, 480);
  EXPECT_EQ(e.window_skirt, 240);
  EXPECT_EQ(e.output_sample, 0);
  const auto out = stretch(e, 1000, {1000});
  ASSERT_EQ(out.size(), 480u);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[300], signal(300));
  // Hostile scales are held; no number counts as 1.
  e.reset();
  e.update(NAN, 48000, 10);
  EXPECT_EQ(e.scale, 1);
  e.update(1e30, 48000, 10);
  EXPECT_EQ(e.scale, LengthChangeEngine::max_scale);
  e.update(-5, 48000, 10);
  EXPECT_EQ(e.scale, LengthChangeEngine::min_scale);
}

TEST(PitchBinMove, LowestMovedBin) {
  EXPECT_EQ(pitch_lowest_bin(4096, 44100), 2);
  EXPECT_EQ(pitch_lowest_bin(2048, 44100), 1);
  EXPECT_EQ(pitch_lowest_bin(2048, 48000), 1);
  EXPECT_EQ(pitch_lowest_bin(262144, 48000), 56);
}

TEST(PitchBinMove, MovesAndDrops) {
  const int n = 2048;
  std::vector<double> re(n), im(n);
  for (int i = 0; i <= n / 2; i++) re[i] = i + 1, im[i] = -(i + 1);
  // 1.5: bin 700 goes to 1050, above half: emptied, dropped; bin 600 to 900.
  pitch_move_bins(re.data(), im.data(), n, 44100, 1.5);
  EXPECT_EQ(re[700], 0.0);
  EXPECT_EQ(im[700], 0.0);
  EXPECT_EQ(re[900], 601.0);
  EXPECT_EQ(re[0], 1.0);
  // Upper half mirrors the lower one.
  EXPECT_EQ(re[n - 900], re[900]);
  EXPECT_EQ(im[n - 900], -im[900]);

  for (int i = 0; i <= n / 2; i++) re[i] = i + 1, im[i] = -(i + 1);
  // 0.5: bins 3 and 4 both land on 2, 4 last.
  pitch_move_bins(re.data(), im.data(), n, 44100, 0.5);
  EXPECT_EQ(re[2], 5.0);
  EXPECT_EQ(im[2], -5.0);
  // Later bins land on 3 (5 and 6, 6 last) and 4 (7 and 8); bin 2 went to
  // 1 (truncate(1.5)); the top half of the lower half is emptied.
  EXPECT_EQ(re[3], 7.0);
  EXPECT_EQ(re[4], 9.0);
  EXPECT_EQ(re[1], 3.0);
  EXPECT_EQ(re[1000], 0.0);

  std::vector<double> r1(n), i1(n);
  for (int i = 0; i <= n / 2; i++) r1[i] = i, i1[i] = 1;
  auto r0 = r1;
  pitch_move_bins(r1.data(), i1.data(), n, 44100, 1.0);
  for (int i = 0; i <= n / 2; i++) ASSERT_EQ(r1[i], r0[i]);
}

}  // namespace
