// The command-line host on the perspective plug-in: a picture rendered from
// a keyframe file in Perspective and in Stretch mode, and a picture of its
// native panel.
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

// The corners pulled in: the frame's top-left pixel lies outside the
// quadrilateral and comes out black, the middle keeps the grey picture.
TEST(PerspectiveCli, RendersFromKeyframesInPerspectiveAndStretch) {
  char pattern[] = "/tmp/perspective_cli_XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const std::string dir = pattern, in = dir + "/in.png";
  VFrame picture(40, 30, BC_RGB888);
  const double grey[3] = {120, 120, 120};
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 40; x++) set_pixel(&picture, x, y, grey);
  std::string error;
  ASSERT_EQ(write_png(in, &picture, error), 0) << error;
  for (int mode : {0, 2}) {
    SCOPED_TRACE(mode);
    const std::string keys = dir + "/k.xml", out = dir + "/out.png";
    std::ofstream(keys) << "<KEYFRAME POSITION=\"0\"><PERSPECTIVE X1=\"20\" Y1=\"20\" X2=\"80\" "
                           "Y2=\"20\" X3=\"80\" Y3=\"80\" X4=\"20\" Y4=\"80\" MODE=\""
                        << mode << "\"></PERSPECTIVE></KEYFRAME>\n";
    ASSERT_EQ(run_nrvhost({"render", "perspective", "--in", in, "--out", out, "--keyframes", keys}), 0);
    auto result = read_png(out, error);
    ASSERT_TRUE(result) << error;
    double v[4];
    get_pixel(result.get(), 0, 0, v);
    EXPECT_EQ(v[0], 0);
    get_pixel(result.get(), 20, 15, v);
    EXPECT_EQ(v[0], 120);
  }
  fs::remove_all(dir);
}

TEST(PerspectiveCli, WritesAPictureOfTheNativePanel) {
  char pattern[] = "/tmp/perspective_cli_XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const std::string dir = pattern, png = dir + "/p.png";
  ASSERT_EQ(run_nrvhost({"panel", "perspective", "--png", png}), 0);
  std::string error;
  auto shot = read_png(png, error);
  ASSERT_TRUE(shot) << error;
  EXPECT_GE(shot->get_w(), 360);  // the panel's minimum width
  EXPECT_GT(shot->get_h(), 300);
  fs::remove_all(dir);
}

}  // namespace
