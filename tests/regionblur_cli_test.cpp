// The command-line host on the region blur: a picture rendered from a
// keyframe file (only the box is blurred) and a picture of its native panel.
#include "cli_run.h"
#include "image_io.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class RegionBlurCli : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/regionblur_cli_XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir;
};

// Columns alternately 0 and 210: the horizontal pass (radius 1) makes a mean
// of three columns inside the box, 70 or 140; outside it the stripes stay.
TEST_F(RegionBlurCli, RendersTheBoxFromKeyframes) {
  const std::string in = dir + "/in.png", out = dir + "/out.png", keys = dir + "/k.xml";
  VFrame picture(40, 30, BC_RGB888);
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 40; x++) {
      const double v[3] = {x % 2 ? 210.0 : 0.0, x % 2 ? 210.0 : 0.0, x % 2 ? 210.0 : 0.0};
      set_pixel(&picture, x, y, v);
    }
  std::string error;
  ASSERT_EQ(write_png(in, &picture, error), 0) << error;
  std::ofstream(keys) << "<KEYFRAME POSITION=\"0\"><REGIONBLUR HORZ_RADIUS=\"1\" VERT_RADIUS=\"0\" "
                         "POWER=\"1\" BOX_X=\"10\" BOX_Y=\"5\" BOX_W=\"20\" BOX_H=\"10\">"
                         "</REGIONBLUR></KEYFRAME>\n";
  ASSERT_EQ(run_nrvhost({"render", "regionblur", "--in", in, "--out", out, "--keyframes", keys}), 0);
  auto result = read_png(out, error);
  ASSERT_TRUE(result) << error;
  double v[4];
  get_pixel(result.get(), 14, 8, v);  // an even column inside: (210 + 0 + 210) / 3
  EXPECT_EQ(v[0], 140);
  get_pixel(result.get(), 15, 8, v);
  EXPECT_EQ(v[0], 70);
  get_pixel(result.get(), 15, 4, v);  // above the box
  EXPECT_EQ(v[0], 210);
  get_pixel(result.get(), 31, 8, v);  // right of it
  EXPECT_EQ(v[0], 210);
}

TEST_F(RegionBlurCli, PictureOfThePanel) {
  unsetenv("NRV_REGIONBLUR_LEGACY_WINDOW");
  const std::string png = dir + "/p.png";
  ASSERT_EQ(run_nrvhost({"panel", "regionblur", "--png", png}), 0);
  std::string error;
  auto shot = read_png(png, error);
  ASSERT_TRUE(shot) << error;
  EXPECT_GE(shot->get_w(), 360);
  EXPECT_GT(shot->get_h(), 200);
}

}  // namespace
