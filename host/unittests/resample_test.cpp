// The host's sample-rate converter against signals computed here.
#include "audio.h"
#include "resample.h"
#include "samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Reads a track from `base` on: forward the samples base + start on, in
// reverse the ones that play backwards from base - start.
class TrackResample : public Resample {
 public:
  int read_samples(Samples* buffer, int64 start, int64 count, int direction) override {
    reads.push_back({start, count, direction});
    const int64 at = direction ? base - start : base + start;
    return track.read(buffer->get_data(), 0, at, count, direction);
  }
  struct Read {
    int64 start, count;
    int direction;
  };
  AudioTrack track;
  int64 base = 0;
  std::vector<Read> reads;
};

std::vector<double> tone(double freq, double rate, int64 n, double amplitude = 0.5) {
  std::vector<double> x(n);
  for (int64 i = 0; i < n; i++) x[i] = amplitude * std::sin(2 * M_PI * freq * i / rate);
  return x;
}

std::vector<double> run(Resample& r, int64 count, int in_rate, int out_rate, int64 position = 0,
                        int direction = 0) {
  Samples out(count);
  EXPECT_EQ(r.resample(&out, count, in_rate, out_rate, position, direction), 0);
  return std::vector<double>(out.get_data(), out.get_data() + count);
}

// Amplitude of the component at freq, by a least-squares fit over whole
// periods of y.
double amplitude_at(const std::vector<double>& y, int64 from, int64 n, double freq, double rate) {
  double a = 0, b = 0;
  for (int64 i = 0; i < n; i++) {
    const double w = 2 * M_PI * freq * (from + i) / rate;
    a += y[from + i] * std::cos(w);
    b += y[from + i] * std::sin(w);
  }
  return 2 * std::sqrt(a * a + b * b) / n;
}

// Index of the largest bin of a plain DFT magnitude (Hann window) over n
// samples, bins 1 .. n / 2.
int peak_bin(const std::vector<double>& y, int64 from, int n) {
  // The windowed samples and one period of the cosine and sine, so that
  // bin k at sample i takes the angle (k * i) mod n from the table.
  std::vector<double> x(n), c(n), s(n);
  for (int i = 0; i < n; i++) {
    x[i] = y[from + i] * (0.5 - 0.5 * std::cos(2 * M_PI * i / n));
    c[i] = std::cos(2 * M_PI * i / n);
    s[i] = std::sin(2 * M_PI * i / n);
  }
  int best = 0;
  double best_m = -1;
  for (int k = 1; k < n / 2; k++) {
    double re = 0, im = 0;
    for (int i = 0, j = 0; i < n; i++) {
      re += x[i] * c[j];
      im -= x[i] * s[j];
      if ((j += k) >= n) j -= n;
    }
    const double m = re * re + im * im;
    if (m > best_m) best_m = m, best = k;
  }
  return best;
}

TEST(Resample, RatioOneGivesTheInputBitForBit) {
  TrackResample r;
  std::vector<double> x(20000);
  for (size_t i = 0; i < x.size(); i++) x[i] = std::sin(0.37 * i) * 0.3 + 1e-7 * (double)(i % 13);
  r.track.set_channel(0, x);
  // 1000000 against 1000000, and two equal counts of another size.
  const auto a = run(r, 9000, 1000000, 1000000);
  for (int64 i = 0; i < 9000; i++) ASSERT_EQ(a[i], x[i]) << i;
  const auto b = run(r, 5000, 65536 * 3, 65536 * 3, 9000);
  for (int64 i = 0; i < 5000; i++) ASSERT_EQ(b[i], x[9000 + i]) << i;
}

TEST(Resample, SineKeepsFrequencyAndLevel) {
  // 44100 : 48000 has 160 phases, made once; 1000000 : 1088435 (the same
  // ratio, truncated) has too many and takes the kernel tap by tap.
  for (int out_rate : {48000, 1088435}) {
    const int in_rate = out_rate == 48000 ? 44100 : 1000000;
    TrackResample r;
    r.track.set_channel(0, tone(1000, 44100, 44100));
    const auto y = run(r, 48000, in_rate, out_rate);
    // 1 kHz at 48 kHz in 8192 bins: bin 170.67.
    EXPECT_NEAR(peak_bin(y, 4000, 8192), 1000.0 * 8192 / 48000, 1.0);
    // 480 periods of 48 samples, clear of the edges.
    const double level = amplitude_at(y, 4800, 48 * 480, 1000, 48000);
    EXPECT_LT(std::fabs(20 * std::log10(level / 0.5)), 0.1) << level;
  }
}

TEST(Resample, AChangeOfRatioGoesOnFromTheCall) {
  // 1000 samples at ratio 2, then ratio 4: the second call's first output
  // sample plays input time 500, and the next ones step by a quarter.
  TrackResample r;
  std::vector<double> x(4000);
  for (size_t i = 0; i < x.size(); i++) x[i] = 0.5 * std::sin(2 * M_PI * (double)i / 400);
  r.track.set_channel(0, x);
  run(r, 1000, 1, 2);
  const auto y = run(r, 400, 1, 4, 1000);
  for (int i = 0; i < 400; i++)
    ASSERT_NEAR(y[i], 0.5 * std::sin(2 * M_PI * (500 + i / 4.0) / 400), 1e-3) << i;
}

TEST(Resample, ReductionFiltersAboveTheLowerNyquist) {
  TrackResample r;
  r.track.set_channel(0, tone(20000, 48000, 48000, 1.0));
  const auto y = run(r, 16000, 48000, 16000);
  // What comes out is the alias at 4 kHz; measure everything clear of the
  // edges (the input stops after a second).
  double sum = 0;
  const int64 from = 1000, n = 14000;
  for (int64 i = from; i < from + n; i++) sum += y[i] * y[i];
  const double rms = std::sqrt(sum / n);
  EXPECT_LT(20 * std::log10(rms / std::sqrt(0.5)), -60) << rms;
  // A tone below the lower Nyquist passes: 1 kHz keeps its level.
  TrackResample pass;
  pass.track.set_channel(0, tone(1000, 48000, 48000));
  const auto z = run(pass, 16000, 48000, 16000);
  EXPECT_NEAR(amplitude_at(z, 1600, 16 * 800, 1000, 16000), 0.5, 0.5 * 0.0116);
}

TEST(Resample, CallsOfAnySizeGiveOneLongCall) {
  std::vector<double> x = tone(1234.5, 44100, 30000);
  for (size_t i = 0; i < x.size(); i++) x[i] += 0.1 * std::sin(0.011 * (double)(i * i % 7));
  struct Ratio {
    int in, out;
  };
  for (Ratio ratio : {Ratio{44100, 48000}, Ratio{48000, 16000}, Ratio{65536, 65536 * 2}}) {
    TrackResample whole, split;
    whole.track.set_channel(0, x);
    split.track.set_channel(0, x);
    const int64 total = 1 + 7 + 4096 + 1 + 7 + 4096;
    const auto expected = run(whole, total, ratio.in, ratio.out, 100);
    std::vector<double> got;
    int64 position = 100;
    for (int64 n : {1, 7, 4096, 1, 7, 4096}) {
      const auto part = run(split, n, ratio.in, ratio.out, position);
      got.insert(got.end(), part.begin(), part.end());
      position += n;
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], expected[i]) << ratio.out << " " << i;
    // Every input sample was asked for once, in order from 0.
    int64 next = 0;
    for (auto& read : split.reads) {
      EXPECT_EQ(read.start, next);
      next += read.count;
    }
  }
}

TEST(Resample, ResetForgetsTheHistory) {
  TrackResample r;
  r.track.set_channel(0, tone(500, 48000, 48000));
  run(r, 4000, 44100, 48000);
  // The same input from the start again: the output starts over.
  TrackResample fresh;
  fresh.track.set_channel(0, tone(500, 48000, 48000));
  const auto expected = run(fresh, 3000, 44100, 48000, 777);
  r.reset();
  r.reads.clear();
  const auto again = run(r, 3000, 44100, 48000, 777);
  ASSERT_FALSE(r.reads.empty());
  EXPECT_EQ(r.reads.front().start, 0);
  for (int i = 0; i < 3000; i++) ASSERT_EQ(again[i], expected[i]) << i;
  // After a reset on silence nothing of the old input is heard.
  TrackResample quiet;
  quiet.track.set_channel(0, tone(500, 48000, 48000));
  run(quiet, 4000, 44100, 48000);
  quiet.reset();
  quiet.track.set_channel(0, std::vector<double>(1, 0.0));
  quiet.base = 10;
  for (double v : run(quiet, 2000, 44100, 48000)) ASSERT_EQ(v, 0.0);
}

TEST(Resample, ReverseReadsGoBackwards) {
  TrackResample r;
  std::vector<double> x(10000);
  for (size_t i = 0; i < x.size(); i++) x[i] = (double)i;
  r.track.set_channel(0, x);
  r.base = 8000;
  // Playing backwards from 8000: positions 8000, 7999, ... read 7999, 7998, ...
  std::vector<double> got;
  int64 position = 8000;
  for (int64 n : {5, 300, 1000}) {
    const auto part = run(r, n, 1000000, 1000000, position, 1);
    got.insert(got.end(), part.begin(), part.end());
    position -= n;
  }
  for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], 7999.0 - (double)i) << i;
  for (auto& read : r.reads) EXPECT_EQ(read.direction, 1);
}

TEST(Resample, BadArgumentsGiveSilenceAndAnError) {
  TrackResample r;
  r.track.set_channel(0, tone(500, 48000, 4800));
  Samples out(100);
  out.get_data()[0] = 5;
  EXPECT_EQ(r.resample(&out, 100, 0, 48000, 0, 0), 1);
  EXPECT_EQ(r.resample(&out, 100, 48000, -3, 0, 0), 1);
  EXPECT_EQ(out.get_data()[0], 0.0);
  EXPECT_EQ(r.resample(&out, 200, 48000, 48000, 0, 0), 1);
  EXPECT_EQ(r.resample(nullptr, 10, 48000, 48000, 0, 0), 1);
  // An extreme ratio is held: 1 to 10^9 reads at most 1000 input samples
  // per output sample.
  EXPECT_EQ(r.resample(&out, 100, 1000000000, 1, 0, 0), 0);
  EXPECT_LE(r.get_input_read(), 100 * 1000 + 2 * 40000);
}

TEST(Resample, AFarJumpStartsAfresh) {
  TrackResample r;
  r.track.set_channel(0, tone(500, 48000, 48000));
  run(r, 1000, 44100, 48000, 0);
  r.reads.clear();
  // Hours past the last call, and at the far end of the range: no stream
  // pulled up to there, the input starts again at sample 0.
  for (int64 position : {(int64)1 << 40, INT64_MAX - 10, INT64_MIN}) {
    run(r, 100, 44100, 48000, position);
    ASSERT_FALSE(r.reads.empty());
    EXPECT_EQ(r.reads.front().start, 0) << position;
    EXPECT_LT(r.get_input_read(), 1000) << position;
    r.reads.clear();
  }
}

}  // namespace
