// nrvhost window: a sound played through a scope with its window open, the
// canvas saved as a picture.
#include "audio_io.h"
#include "cli.h"
#include "image_io.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class WindowCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/nrvhost_window_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    // A logarithmic sweep from 200 Hz to 12 kHz over 6 s, and 6 s of a
    // stereo sine of 0.8 with its cosine on the second channel (a circle in
    // XY).
    const int rate = 48000;
    AudioFile sweep, sine;
    sweep.sample_rate = sine.sample_rate = rate;
    sweep.format = sine.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const int n = 6 * rate;
    sweep.channels.assign(1, std::vector<double>(n));
    const double f0 = 200, f1 = 12000, T = 6.0, k = std::log(f1 / f0);
    for (int i = 0; i < n; i++) {
      const double t = (double)i / rate;
      sweep.channels[0][i] = 0.9 * std::sin(2 * M_PI * f0 * T / k * (std::exp(t / T * k) - 1));
    }
    const int m = 6 * rate;  // more than one window of the default 262144
    sine.channels.assign(2, std::vector<double>(m));
    for (int i = 0; i < m; i++) {
      sine.channels[0][i] = 0.8 * std::sin(2 * M_PI * 440 * i / rate);
      sine.channels[1][i] = 0.8 * std::cos(2 * M_PI * 440 * i / rate);
    }
    std::string error;
    ASSERT_EQ(write_wav(dir + "/sweep.wav", sweep, error), 0) << error;
    ASSERT_EQ(write_wav(dir + "/sine.wav", sine, error), 0) << error;
  }
  void TearDown() override { fs::remove_all(dir); }

  int run(std::vector<std::string> words) {
    words.insert(words.begin(), "nrvhost");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    return nrvhost_main((int)argv.size(), argv.data());
  }
  std::unique_ptr<VFrame> picture(const std::string& path) {
    std::string error;
    auto frame = read_png(path, error);
    EXPECT_NE(frame, nullptr) << error;
    return frame;
  }
  static int pixel(VFrame* f, int x, int y) {
    const unsigned char* p = f->get_rows()[y] + 3 * x;
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
  // The column of the top-most pixel of the colour, -1 without one.
  static int top_column(VFrame* f, int colour) {
    for (int y = 0; y < f->get_h(); y++)
      for (int x = 0; x < f->get_w(); x++)
        if (pixel(f, x, y) == colour) return x;
    return -1;
  }
  // Whether the colour lies within r pixels of (x, y).
  static bool near(VFrame* f, int x, int y, int r, int colour) {
    for (int j = std::max(0, y - r); j <= std::min(f->get_h() - 1, y + r); j++)
      for (int i = std::max(0, x - r); i <= std::min(f->get_w() - 1, x + r); i++)
        if (pixel(f, i, j) == colour) return true;
    return false;
  }

  std::string dir;
};

TEST_F(WindowCommand, SpectrogramCurvesFollowTheSweep) {
  const std::string out = dir + "/s.png";
  ASSERT_EQ(run({"window", "spectrogram", "--in", dir + "/sweep.wav", "--png", out}), 0);
  auto f = picture(out);
  ASSERT_NE(f, nullptr);
  // Four windows of 65536 samples: the newest curve white, the oldest grey
  // 32; frequency rises to the right, so the newest peak lies right of the
  // oldest.
  const int newest = top_column(f.get(), 0xffffff), oldest = top_column(f.get(), 0x202020);
  ASSERT_GE(newest, 0);
  ASSERT_GE(oldest, 0);
  EXPECT_GT(newest, oldest + f->get_w() / 10);
}

TEST_F(WindowCommand, SpectrogramPictureScrollsWithTheSweep) {
  const std::string out = dir + "/s.png";
  ASSERT_EQ(run({"window", "spectrogram", "--in", dir + "/sweep.wav", "--png", out, "--set",
                 "mode=horizontal", "--set", "window_size=1024"}),
            0);
  auto f = picture(out);
  ASSERT_NE(f, nullptr);
  const int W = f->get_w();
  // 281 windows at the right edge; in each column the reddest row is the
  // sweep's frequency, higher (nearer the top) later on.
  auto reddest_row = [&](int x) {
    int best = -1, score = INT_MIN;
    for (int y = 0; y < f->get_h(); y++) {
      const int p = pixel(f.get(), x, y);
      const int s = 2 * (p >> 16) - ((p >> 8) & 255) - (p & 255);
      if (s > score) score = s, best = y;
    }
    return best;
  };
  EXPECT_EQ(pixel(f.get(), W - 300, f->get_h() / 2), 0);  // before the sound
  const int early = reddest_row(W - 260), middle = reddest_row(W - 140), late = reddest_row(W - 20);
  EXPECT_GT(early, middle);
  EXPECT_GT(middle, late);
}

TEST_F(WindowCommand, WaveScopeShowsTheSine) {
  struct Case {
    const char* mode;
  } cases[] = {{""}, {"waveform"}};  // the default is XY
  for (const auto& c : cases) {
    const std::string out = dir + "/w_" + c.mode + ".png";
    std::vector<std::string> words = {"window", "wavescope", "--in", dir + "/sine.wav", "--png", out};
    if (*c.mode) words.insert(words.end(), {"--set", std::string("mode=") + c.mode});
    ASSERT_EQ(run(words), 0) << c.mode;
    auto f = picture(out);
    ASSERT_NE(f, nullptr);
    const int W = f->get_w(), H = f->get_h();
    const int cx = W / 2, cy = H / 2, rx = (int)(0.8 * W / 2), ry = (int)(0.8 * H / 2);
    if (!*c.mode) {
      // The circle of sine against cosine, squeezed into the canvas.
      EXPECT_TRUE(near(f.get(), cx + rx, cy, 3, 0xffffff));
      EXPECT_TRUE(near(f.get(), cx - rx, cy, 3, 0xffffff));
      EXPECT_TRUE(near(f.get(), cx, cy - ry, 3, 0xffffff));
      EXPECT_TRUE(near(f.get(), cx, cy + ry, 3, 0xffffff));
      EXPECT_FALSE(near(f.get(), cx + rx / 2, cy, 3, 0xffffff));
    } else {
      // Both channels swing 0.8 either way of the centre line.
      int top = H, bottom = -1;
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
          if (pixel(f.get(), x, y) == 0xffffff) top = std::min(top, y), bottom = std::max(bottom, y);
      EXPECT_NEAR(top, cy - ry, 3);
      EXPECT_NEAR(bottom, cy + ry, 3);
    }
  }
}

TEST_F(WindowCommand, Refusals) {
  const std::string sine = dir + "/sine.wav", out = dir + "/x.png";
  struct Case {
    std::vector<std::string> words;
    int status;
  } cases[] = {
      {{"window", "wavescope", "--png", out}, 2},
      {{"window", "wavescope", "--in", sine}, 2},
      {{"window", "brightness", "--in", sine, "--png", out}, 1},
      {{"window", "wavescope", "--in", dir + "/missing.wav", "--png", out}, 1},
      {{"window", "wavescope", "--in", sine, "--png", out, "--set", "mode=sideways"}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.words), c.status) << c.words[1] << " " << c.words.back();
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
