// The command-line host on Color Sieve, in this process: the selection fill
// of a keyframe file removes specks from the selection.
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

TEST(ColorsieveCli, TheFillRemovesSpecksOfTheSelection) {
  char pattern[] = "/tmp/colorsieve_cli_XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const std::string dir = pattern, in = dir + "/x.png";
  // A red square on grey with a grey speck inside and red specks outside;
  // the selection (red) has its red channel halved.
  VFrame picture(32, 32, BC_RGB888);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) {
      const bool inside = x >= 8 && x < 24 && y >= 8 && y < 24;
      const bool speck = (x == 3 && y == 3) || (x == 28 && y == 20) || (x == 15 && y == 15);
      const bool red = inside != speck;
      const double px[3] = {red ? 200.0 : 90.0, red ? 20.0 : 90.0, red ? 20.0 : 90.0};
      set_pixel(&picture, x, y, px);
    }
  std::string error;
  ASSERT_EQ(write_png(in, &picture, error), 0) << error;
  const std::string band =
      "HUE_LO=\"-30\" HUE_HI=\"30\" SATURATION_LO=\"20\" RED_ADJUST_ACTIVE=\"1\" RED_ADJUST_HI=\"50\"";
  struct Case {
    const char* name;
    const char* fill;
    double speck_outside, speck_inside;  // red of (3, 3) and of (15, 15)
  };
  const Case cases[] = {{"without the fill", "", 100, 90}, {"with the fill", " FILL_ACTIVE=\"1\"", 200, 45}};
  for (const Case& c : cases) {
    const std::string keys = dir + "/k.xml", out = dir + "/y.png";
    std::ofstream(keys) << "<KEYFRAME POSITION=\"0\"><COLORSIEVE " << band << c.fill
                        << " FILL_FEATHER=\"0\"></COLORSIEVE></KEYFRAME>\n";
    ASSERT_EQ(run_nrvhost({"render", "colorsieve", "--in", in, "--out", out, "--keyframes", keys}), 0) << c.name;
    auto result = read_png(out, error);
    ASSERT_TRUE(result) << error;
    double px[4];
    get_pixel(result.get(), 3, 3, px);
    EXPECT_EQ(px[0], c.speck_outside) << c.name;
    get_pixel(result.get(), 28, 20, px);
    EXPECT_EQ(px[0], c.speck_outside) << c.name;
    get_pixel(result.get(), 15, 15, px);
    EXPECT_EQ(px[0], c.speck_inside) << c.name;
    get_pixel(result.get(), 12, 12, px);
    EXPECT_EQ(px[0], 100) << c.name << ": the square is selected either way";
  }
  fs::remove_all(dir);
}

}  // namespace
