// The command-line host on the gamma and colour balance plug-ins, in this
// process: they load, render a picture and are timed.
#include "cli_run.h"
#include "image_io.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test gets a temporary directory of its own holding one generated PNG, passes that file to
// run_nrvhost, and judges the run by its exit status, by pixels read back from the output, or by
// captured text. SetUp writes the input before the test body runs, and TearDown deletes the
// directory with everything the test put there. Expected pixel values follow from the ramps that
// SetUp draws.
class ToneCli : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/tone_cli_XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir = pattern;
    in = dir + "/in.png";
    VFrame picture(32, 16, BC_RGB888);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 32; x++) {
        // Red is 8x and blue 16y, at most 248 and 240, so no value clips at 255.
        const double px[3] = {(double)(x * 8), 128, (double)(y * 16)};
        set_pixel(&picture, x, y, px);
      }
    std::string error;
    ASSERT_EQ(write_png(in, &picture, error), 0) << error;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Returns null after recording a failure, because ASSERT macros cannot be used in a function
  // that returns a value; callers must check before reading pixels.
  std::unique_ptr<VFrame> picture(const std::string& path) {
    std::string error;
    auto frame = read_png(path, error);
    EXPECT_TRUE(frame) << error;
    return frame;
  }

  std::string dir, in;
};

TEST_F(ToneCli, GammaRendersWithItsKeyframes) {
  const std::string keyframes = dir + "/gamma.xml", out = dir + "/gamma.png";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // host opens it.
  std::ofstream(keyframes) << "<KEYFRAME POSITION=\"0\"><GAMMA MAX=\"1\" GAMMA=\"0.6\" "
                              "AUTOMATIC=\"0\" PLOT=\"1\"></GAMMA></KEYFRAME>\n";
  ASSERT_EQ(run_nrvhost({"render", "gamma", "--in", in, "--out", out, "--keyframes", keyframes}), 0);
  auto result = picture(out);
  ASSERT_TRUE(result);
  double p[3];
  get_pixel(result.get(), 16, 0, p);  // red 128 and green 128 become 173
  EXPECT_EQ(p[0], 173);
  EXPECT_EQ(p[1], 173);
  EXPECT_EQ(run_nrvhost({"render", "gamma", "--in", in, "--out", out, "--model", "yuv8"}), 0);
  // Gamma does not describe its parameters.
  EXPECT_EQ(run_nrvhost({"params", "gamma"}), 1);
}

TEST_F(ToneCli, ChannelBalanceRendersWithSettingsByName) {
  const std::string out = dir + "/balance.png";
  ASSERT_EQ(run_nrvhost({"render", "channelbalance", "--in", in, "--out", out, "--set", "cyan=-1000",
                 "--set", "yellow=1000"}),
            0);
  auto result = picture(out);
  ASSERT_TRUE(result);
  double p[3];
  // The input here is red 31 * 8 = 248, green 128, blue 4 * 16 = 64.
  get_pixel(result.get(), 31, 4, p);
  EXPECT_EQ(p[0], 0);    // no red left
  EXPECT_EQ(p[1], 128);  // green as it was
  EXPECT_EQ(p[2], 128);  // blue 64 doubled
  std::string json;
  ASSERT_EQ(run_nrvhost({"params", "channelbalance", "--set", "cyan=250"}, &json), 0);
  EXPECT_NE(json.find("\"value\": \"250\""), std::string::npos) << json;
  EXPECT_NE(json.find("name=balance_wheel"), std::string::npos);
  // A setting name the plug-in does not have must fail the run with status 1.
  EXPECT_EQ(run_nrvhost({"render", "channelbalance", "--in", in, "--out", out, "--set", "hue=1"}), 1);
}

TEST_F(ToneCli, BenchReportsBoth) {
  for (const char* name : {"gamma", "channelbalance"}) {
    for (const char* model : {"rgba8", "yuv8", "rgbaf"}) {
      std::string text;
      ASSERT_EQ(run_nrvhost({"bench", name, "--size", "64x32", "--frames", "3", "--threads", "3", "--model",
                     model},
                    &text),
                0)
          << name;
      EXPECT_NE(text.find(std::string(name) + " ("), std::string::npos) << text;
      EXPECT_NE(text.find("frames/s"), std::string::npos) << text;
    }
  }
}

}  // namespace
