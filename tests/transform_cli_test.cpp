// The command-line host on flip, mirror, rotate and downsample, in this
// process: a small picture through each plug-in with a keyframe file, the
// result reckoned pixel by pixel from the picture.
#include "cli_run.h"
#include "image_io.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const int W = 8, H = 6;

// Component c of input pixel (x, y).
int value(int x, int y, int c) { return 7 * x + 40 * y + 3 * c; }

class TransformCli : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/transform_cli_XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir = pattern;
    VFrame frame(W, H, BC_RGB888);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        const double px[3] = {(double)value(x, y, 0), (double)value(x, y, 1), (double)value(x, y, 2)};
        set_pixel(&frame, x, y, px);
      }
    std::string error;
    ASSERT_EQ(write_png(dir + "/a.png", &frame, error), 0) << error;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Renders the picture through the plug-in with one keyframe at 0.
  std::unique_ptr<VFrame> render(const std::string& plugin, const std::string& keyframe) {
    std::ofstream(dir + "/k.xml") << "<KEYFRAME POSITION=\"0\">\n" << keyframe << "\n</KEYFRAME>\n";
    std::string printed;
    EXPECT_EQ(run_nrvhost({"render", plugin, "--in", dir + "/a.png", "--out", dir + "/b.png", "--keyframes",
                           dir + "/k.xml"},
                          &printed),
              0)
        << plugin;
    std::string error;
    auto frame = read_png(dir + "/b.png", error);
    EXPECT_TRUE(frame) << error;
    return frame;
  }

  std::string dir;
};

TEST_F(TransformCli, EachPluginGivesTheReckonedPicture) {
  struct Case {
    const char* plugin;
    const char* keyframe;
    // The expected component c of output pixel (x, y).
    std::function<int(int, int, int)> expected;
  } cases[] = {
      {"flip", "<FLIP><VERTICAL></VERTICAL><HORIZONTAL></HORIZONTAL></FLIP>",
       [](int x, int y, int c) { return value(W - 1 - x, H - 1 - y, c); }},
      {"mirror", "<MIRROR HORIZONTAL=\"1\"></MIRROR>",
       [](int x, int y, int c) { return value(x < W / 2 ? x : W - 1 - x, y, c); }},
      // A quarter turn about (4, 3): output (x, y) takes input (y + 1, 6 - x).
      {"rotate", "<ROTATE ANGLE=\"90\" PIVOT_X=\"50\" PIVOT_Y=\"50\"></ROTATE>",
       [](int x, int y, int c) {
         const int sx = y + 1, sy = 6 - x;
         return sx >= 0 && sx < W && sy >= 0 && sy < H ? value(sx, sy, c) : 0;
       }},
      {"downsample", "<DOWNSAMPLE HORIZONTAL=\"2\" VERTICAL=\"2\"></DOWNSAMPLE>",
       [](int x, int y, int c) {
         const int x0 = x / 2 * 2, y0 = y / 2 * 2;
         return (value(x0, y0, c) + value(x0 + 1, y0, c) + value(x0, y0 + 1, c) +
                 value(x0 + 1, y0 + 1, c)) / 4;
       }},
  };
  for (const Case& c : cases) {
    auto out = render(c.plugin, c.keyframe);
    if (!out) continue;
    ASSERT_EQ(out->get_w(), W);
    ASSERT_EQ(out->get_h(), H);
    int bad = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        double px[4];
        get_pixel(out.get(), x, y, px);
        for (int k = 0; k < 3; k++)
          if ((int)px[k] != c.expected(x, y, k) && bad++ < 4)
            ADD_FAILURE() << c.plugin << " pixel " << x << "," << y << " component " << k << ": "
                          << px[k] << " not " << c.expected(x, y, k);
      }
  }
}

}  // namespace
