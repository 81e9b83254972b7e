// The command-line host on the fisheye panorama: a picture of two lens
// circles rendered into a panorama from a keyframe file.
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

// A grey picture with a white lens centre on the left: the panorama's axis
// pixel of eye 0 (the middle of the frame) shows it; without a projection
// (mode 0) the middle keeps the grey.
TEST(FisheyePanoCli, RendersAPanoramaFromKeyframes) {
  char pattern[] = "/tmp/fisheyepano_cli_XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const std::string dir = pattern, in = dir + "/in.png";
  VFrame picture(80, 40, BC_RGB888);
  const double grey[3] = {120, 120, 120}, white[3] = {255, 255, 255};
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 80; x++) set_pixel(&picture, x, y, grey);
  set_pixel(&picture, 20, 20, white);
  std::string error;
  ASSERT_EQ(write_png(in, &picture, error), 0) << error;
  struct Case {
    int mode;
    double middle;
  };
  for (const Case& k : {Case{1, 255}, Case{2, 255}, Case{0, 120}}) {
    SCOPED_TRACE(k.mode);
    const std::string keys = dir + "/k.xml", out = dir + "/out.png";
    std::ofstream(keys) << "<KEYFRAME POSITION=\"0\"><FISHEYEPANO DRAW_GUIDES=\"0\" MODE=\""
                        << k.mode << "\"></KEYFRAME>\n";
    ASSERT_EQ(run_nrvhost({"render", "fisheyepano", "--in", in, "--out", out, "--keyframes", keys}), 0);
    auto result = read_png(out, error);
    ASSERT_TRUE(result) << error;
    double v[4];
    get_pixel(result.get(), 40, 20, v);
    EXPECT_EQ(v[0], k.middle);
  }
  fs::remove_all(dir);
}

}  // namespace
