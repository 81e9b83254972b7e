// The command-line host on the histogram and tonespread plug-ins, in this
// process: they render a picture with keyframes and are timed beside a
// plain copy.
#include "cli_run.h"
#include "image_io.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh temporary directory holding one small gradient PNG, then drives the
// command-line host in this process on that file. A test writes its keyframes to an XML file, runs
// the host with the matching arguments, and checks either the PNG it wrote or the text it printed.
// The directory and everything rendered into it go away after each test.
class LevelsCli : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/levels_cli_XXXXXX";
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array and is
    // copied to dir only afterwards.
    ASSERT_TRUE(mkdtemp(pattern));
    dir = pattern;
    in = dir + "/in.png";
    VFrame picture(32, 16, BC_RGB888);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 32; x++) {
        // Red depends on x alone and blue on y alone, so expected values follow from the position:
        // pixel (16, 3) is (128, 128, 48).
        const double px[3] = {(double)(x * 8), 128, (double)(y * 16)};
        set_pixel(&picture, x, y, px);
      }
    std::string error;
    ASSERT_EQ(write_png(in, &picture, error), 0) << error;
  }
  void TearDown() override { fs::remove_all(dir); }

  // A failed read is reported here without ending the test, since a fatal assertion cannot be used
  // in a function that returns a value; callers check the pointer themselves.
  std::unique_ptr<VFrame> picture(const std::string& path) {
    std::string error;
    auto frame = read_png(path, error);
    EXPECT_TRUE(frame) << error;
    return frame;
  }

  std::string dir, in;
};

TEST_F(LevelsCli, HistogramRendersWithItsKeyframes) {
  const std::string keyframes = dir + "/levels.xml", out = dir + "/levels.png";
  // The temporary stream closes at the end of this statement, so the keyframes are on disk before
  // the host runs.
  std::ofstream(keyframes) << "<KEYFRAME POSITION=\"0\"><HISTOGRAM GAMMA_3=\"2\" PLOT=\"1\">"
                              "</HISTOGRAM></KEYFRAME>\n";
  ASSERT_EQ(run_nrvhost({"render", "histogram", "--in", in, "--out", out, "--keyframes", keyframes}), 0);
  auto result = picture(out);
  ASSERT_TRUE(result);
  double p[3];
  get_pixel(result.get(), 16, 3, p);
  // Gamma 2 is a square root on the 0 to 1 scale, cut down to a whole step: 128 gives 180.67, so
  // 180, and 48 gives 110.
  EXPECT_EQ(p[0], (int)(std::sqrt(128 / 255.0) * 255));  // red 128
  EXPECT_EQ(p[1], (int)(std::sqrt(128 / 255.0) * 255));  // green 128
  EXPECT_EQ(p[2], (int)(std::sqrt(48 / 255.0) * 255));   // blue 48
}

TEST_F(LevelsCli, TonespreadRendersWithItsKeyframes) {
  const std::string keyframes = dir + "/spread.xml", out = dir + "/spread.png";
  std::ofstream(keyframes) << "<KEYFRAME POSITION=\"0\"><TONESPREAD GAIN=\"0\"></TONESPREAD>"
                              "</KEYFRAME>\n";
  ASSERT_EQ(run_nrvhost({"render", "tonespread", "--in", in, "--out", out, "--keyframes", keyframes}), 0);
  auto same = picture(out);
  ASSERT_TRUE(same);
  // At zero gain the output must equal the input exactly, both read back through the same PNG
  // reader.
  EXPECT_EQ(max_difference(same.get(), picture(in).get()), 0);
  // Replaces the first keyframe file; the earlier result is already in memory, so reusing the
  // output path does not disturb it.
  std::ofstream(keyframes) << "<KEYFRAME POSITION=\"0\"><TONESPREAD GAIN=\"1\" BLEND=\"1\">"
                              "</TONESPREAD></KEYFRAME>\n";
  ASSERT_EQ(run_nrvhost({"render", "tonespread", "--in", in, "--out", out, "--keyframes", keyframes}), 0);
  auto spread = picture(out);
  ASSERT_TRUE(spread);
  EXPECT_GT(max_difference(spread.get(), picture(in).get()), 0);
}

TEST_F(LevelsCli, BenchReportsBothBesideAPlainCopy) {
  const std::string keyframes = dir + "/bench.xml";
  // One keyframe file carries an element for each plug-in and serves every run below.
  std::ofstream(keyframes) << "<KEYFRAME POSITION=\"0\"><HISTOGRAM GAMMA_3=\"2\"></HISTOGRAM>"
                              "<TONESPREAD></TONESPREAD></KEYFRAME>\n";
  for (const char* name : {"histogram", "tonespread"}) {
    for (const char* model : {"rgba8", "rgbf", "yuv8"}) {
      std::string text;
      ASSERT_EQ(run_nrvhost({"bench", name, "--size", "64x32", "--frames", "3", "--threads", "2", "--model",
                     model, "--keyframes", keyframes},
                    &text),
                0)
          << name << " " << model;
      EXPECT_NE(text.find(std::string(name) + " ("), std::string::npos) << text;
      EXPECT_NE(text.find("plain copy: 64x32"), std::string::npos) << text;
      // Guards against timing a frame that was never processed.
      EXPECT_EQ(text.find("passes the frame through"), std::string::npos) << text;
    }
  }
}

}  // namespace
