// The command-line host on the rectangle plug-ins, in this process: a small
// picture through each plug-in with a keyframe file, the result reckoned
// pixel by pixel from the picture, or drawn by our own compositor call where
// the picture is scaled.
#include "cli_run.h"
#include "image_io.h"
#include "overlayframe.h"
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

class FramingCli : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/framing_cli_XXXXXX";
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

TEST_F(FramingCli, EachPluginGivesTheReckonedPicture) {
  struct Case {
    const char* plugin;
    const char* keyframe;
    // The expected component c of output pixel (x, y).
    std::function<int(int, int, int)> expected;
  } cases[] = {
      // Moved right by half the width (4 pixels): the left half cleared.
      {"crop", "<CROP POSITION_X=\"50\"/>",
       [](int x, int y, int c) { return x >= 4 ? value(x - 4, y, c) : 0; }},
      // The left quarter (2 pixels) cut off, the rest moved down half (3 rows).
      {"crop", "<CROP LEFT=\"25\" POSITION_Y=\"50\"/>",
       [](int x, int y, int c) { return x >= 2 && y >= 3 ? value(x, y - 3, c) : 0; }},
      // The whole picture drawn 2 right and 1 down, unscaled.
      {"translate",
       "<TRANSLATE IN_X=\"0\" IN_Y=\"0\" IN_W=\"8\" IN_H=\"6\" OUT_X=\"2\" OUT_Y=\"1\" "
       "OUT_W=\"8\" OUT_H=\"6\"/>",
       [](int x, int y, int c) { return x >= 2 && y >= 1 ? value(x - 2, y - 1, c) : 0; }},
      // The same shift as centred rectangles of one size.
      {"aspectscale",
       "<ASPECTSCALE SRC_W=\"8\" SRC_H=\"6\" DST_X=\"2\" DST_Y=\"1\" DST_W=\"8\" "
       "DST_H=\"6\"/>",
       [](int x, int y, int c) { return x >= 2 && y >= 1 ? value(x - 2, y - 1, c) : 0; }},
      // A fixed size equal to the picture's: the frame passes as read.
      {"scale", "<SCALE TYPE=\"1\" WIDTH=\"8\" HEIGHT=\"6\"/>", value},
      // The reader fits the picture into 16 × 6: unscaled, in place.
      {"contentfit", "<CONTENTFIT WIDTH=\"16\" HEIGHT=\"6\" USE_FILE=\"1\"/>", value},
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

TEST_F(FramingCli, ScaledPicturesMatchOurOwnCompositorCall) {
  // Half size about the centre: the picture lands in (2, 1.5)–(6, 4.5),
  // whether scaled by the plug-in or fitted into 4 × 3 by the host's reader.
  VFrame in(W, H, BC_RGBA8888), expect(W, H, BC_RGBA8888);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const double px[4] = {(double)value(x, y, 0), (double)value(x, y, 1), (double)value(x, y, 2),
                            255};
      set_pixel(&in, x, y, px);
    }
  expect.clear_frame();
  OverlayFrame own(1);
  own.overlay(&expect, &in, 0, 0, W, H, 2, 1.5f, 6, 4.5f, 1.0f, TRANSFER_REPLACE,
              INTERPOLATE_LINEAR);
  for (auto [plugin, keyframe] :
       {std::pair<const char*, const char*>{"scale",
                                            "<SCALE X_FACTOR=\"0.5\" Y_FACTOR=\"0.5\"/>"},
        {"contentfit", "<CONTENTFIT WIDTH=\"4\" HEIGHT=\"3\" USE_FILE=\"1\"/>"}}) {
    auto out = render(plugin, keyframe);
    if (!out) continue;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        double got[4], want[4];
        get_pixel(out.get(), x, y, got);
        get_pixel(&expect, x, y, want);
        for (int k = 0; k < 3; k++) EXPECT_EQ(got[k], want[k]) << plugin << " " << x << "," << y;
      }
  }
}

}  // namespace
