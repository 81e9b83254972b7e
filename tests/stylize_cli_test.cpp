// The command-line host on the stylize plug-ins, in this process: burn and
// aging over a clip of a square moving across a still background, dot, and
// oilbrush with its radius set by name.
#include "cli_run.h"
#include "image_io.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const int W = 48, H = 40, FRAMES = 8, SQUARE = 10;

// Frame k: a white square at column 4 + 3k, rows 15 .. 24, on dark grey.
int square_x(int k) { return 4 + 3 * k; }

class StylizeCli : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/stylize_cli_XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir = pattern;
    for (int k = 0; k < FRAMES; k++) {
      VFrame frame(W, H, BC_RGB888);
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
          const bool in_square = x >= square_x(k) && x < square_x(k) + SQUARE && y >= 15 && y < 15 + SQUARE;
          const double px[3] = {in_square ? 255.0 : 30.0, in_square ? 255.0 : 30.0, in_square ? 255.0 : 30.0};
          set_pixel(&frame, x, y, px);
        }
      std::string error;
      ASSERT_EQ(write_png(in_path(k), &frame, error), 0) << error;
    }
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string in_path(int k) {
    char name[32];
    snprintf(name, sizeof name, "/in%04d.png", k);
    return dir + name;
  }
  std::string out_path(int k) {
    char name[32];
    snprintf(name, sizeof name, "/out%04d.png", k);
    return dir + name;
  }

  std::unique_ptr<VFrame> picture(const std::string& path) {
    std::string error;
    auto frame = read_png(path, error);
    EXPECT_TRUE(frame) << error;
    return frame;
  }

  // Pixels of output frame k that differ from input frame k.
  std::vector<std::pair<int, int>> changed(int k) {
    auto in = picture(in_path(k)), out = picture(out_path(k));
    std::vector<std::pair<int, int>> pixels;
    if (!in || !out) return pixels;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        double a[4], b[4];
        get_pixel(in.get(), x, y, a);
        get_pixel(out.get(), x, y, b);
        if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) pixels.push_back({x, y});
      }
    return pixels;
  }

  std::string dir;
};

// The first frame is the background; later the square's outlines burn and
// the fire rises above them, never below the square.
TEST_F(StylizeCli, BurnLightsTheMovingSquare) {
  ASSERT_EQ(run_nrvhost({"render", "burn", "--in", dir + "/in%04d.png", "--out", dir + "/out%04d.png", "--rate", "25"}), 0);
  EXPECT_TRUE(changed(0).empty());
  for (int k = 2; k < FRAMES; k++) {
    const auto pixels = changed(k);
    EXPECT_FALSE(pixels.empty()) << k;
    for (auto [x, y] : pixels) {
      EXPECT_LT(y, 15 + SQUARE) << k;
      EXPECT_GE(x, square_x(0) - FRAMES) << k;
      EXPECT_LT(x, square_x(k) + SQUARE + FRAMES) << k;
    }
  }
}

TEST_F(StylizeCli, AgingAndDotAndOilbrush) {
  ASSERT_EQ(run_nrvhost({"render", "aging", "--in", dir + "/in%04d.png", "--out", dir + "/out%04d.png", "--rate", "25"}), 0);
  for (int k = 0; k < FRAMES; k++) EXPECT_FALSE(changed(k).empty()) << k;

  ASSERT_EQ(run_nrvhost({"render", "dot", "--in", in_path(3), "--out", dir + "/dot.png"}), 0);
  auto dot = picture(dir + "/dot.png");
  ASSERT_TRUE(dot);
  // Black separators: the last column and row of every 8 x 8 cell.
  for (int y = 0; y < 40; y++) {
    double px[4];
    get_pixel(dot.get(), 7, y, px);
    EXPECT_EQ(px[0], 0);
    get_pixel(dot.get(), y, 7, px);
    EXPECT_EQ(px[0], 0);
  }
  // The cell sampled inside the square is a large light dot.
  double centre[4];
  get_pixel(dot.get(), 19, 19, centre);  // the centre of the cell sampled at (20, 20)
  EXPECT_GT(centre[0], 100);

  ASSERT_EQ(run_nrvhost({"render", "oilbrush", "--in", in_path(3), "--out", dir + "/oil.png", "--set", "radius=5"}), 0);
  auto oil = picture(dir + "/oil.png");
  ASSERT_TRUE(oil);
  // A 5 x 5 majority: the square's corner pixel turns to the background.
  double corner[4];
  get_pixel(oil.get(), square_x(3), 15, corner);
  EXPECT_EQ(corner[0], 30);
  double inside[4];
  get_pixel(oil.get(), square_x(3) + 5, 20, inside);
  EXPECT_EQ(inside[0], 255);
}

}  // namespace
