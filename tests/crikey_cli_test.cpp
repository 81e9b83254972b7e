// The command-line host on crikey: a picture keyed from a keyframe file,
// and the picture of its native panel.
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

class CriKeyCli : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/crikey_cli_XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir;
};

// A light left half and a dark right half: an on point in the left half
// keys the left half out (black without alpha), the right half stays.
TEST_F(CriKeyCli, RenderKeysTheRegionOfAnOnPoint) {
  const std::string in = dir + "/in.png", keys = dir + "/k.xml", out = dir + "/out.png";
  VFrame picture(40, 20, BC_RGB888);
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 40; x++) {
      const double v[3] = {x < 20 ? 200.0 : 30.0, x < 20 ? 200.0 : 30.0, x < 20 ? 200.0 : 30.0};
      set_pixel(&picture, x, y, v);
    }
  std::string error;
  ASSERT_EQ(write_png(in, &picture, error), 0) << error;
  struct Case {
    int e;
    double left;
  } cases[] = {{1, 0}, {0, 200}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.e);
    std::ofstream(keys) << "<KEYFRAME POSITION=\"0\"><CRIKEY THRESHOLD=\"0.5\" DRAW_MODE=\"0\">"
                           "</CRIKEY><POINT_0 E=\""
                        << k.e << "\" X=\"5\" Y=\"10\" T=\"0.5\"></POINT_0></KEYFRAME>\n";
    ASSERT_EQ(run_nrvhost({"render", "crikey", "--in", in, "--out", out, "--keyframes", keys}), 0);
    auto result = read_png(out, error);
    ASSERT_TRUE(result) << error;
    double v[4];
    for (int x : {0, 5, 15}) {
      get_pixel(result.get(), x, 10, v);
      EXPECT_EQ(v[0], k.left) << x;
    }
    for (int x : {25, 39}) {
      get_pixel(result.get(), x, 3, v);
      EXPECT_EQ(v[0], 30) << x;
    }
  }
}

TEST_F(CriKeyCli, PanelWritesAPicture) {
  const std::string png = dir + "/panel.png";
  ASSERT_EQ(run_nrvhost({"panel", "crikey", "--png", png}), 0);
  std::string error;
  auto shot = read_png(png, error);
  ASSERT_TRUE(shot) << error;
  EXPECT_GE(shot->get_w(), 360);  // the panel's minimum width
}

}  // namespace
