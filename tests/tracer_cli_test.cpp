// The command-line host on the tracer: an outline from a keyframe file
// filled into a mask, and the picture of its native panel.
#include "cli_run.h"
#include "image_io.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class TracerCli : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tracer_cli_XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir;
};

// A grey picture, a rectangle of four points, fill on and the outline off:
// inside the rectangle black, outside the picture as it was; inverted the
// other way round.
TEST_F(TracerCli, RenderFillsTheOutline) {
  const std::string in = dir + "/in.png", keys = dir + "/k.xml", out = dir + "/out.png";
  VFrame picture(40, 30, BC_RGB888);
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 40; x++) {
      const double v[3] = {150, 150, 150};
      set_pixel(&picture, x, y, v);
    }
  std::string error;
  ASSERT_EQ(write_png(in, &picture, error), 0) << error;
  struct Case {
    int invert;
    double inside, outside;
  } cases[] = {{0, 0, 150}, {1, 150, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.invert);
    std::ofstream(keys) << "<KEYFRAME POSITION=\"0\"><TRACER DRAW=\"0\" FILL=\"1\" FEATHER=\"0\" "
                           "RADIUS=\"1\" INVERT=\""
                        << k.invert
                        << "\"></TRACER><POINT_1 X=\"5\" Y=\"5\"></POINT_1><POINT_2 X=\"30\" "
                           "Y=\"5\"></POINT_2><POINT_3 X=\"30\" Y=\"25\"></POINT_3><POINT_4 "
                           "X=\"5\" Y=\"25\"></POINT_4></KEYFRAME>\n";
    ASSERT_EQ(run_nrvhost({"render", "tracer", "--in", in, "--out", out, "--keyframes", keys}), 0);
    auto result = read_png(out, error);
    ASSERT_TRUE(result) << error;
    double v[4];
    get_pixel(result.get(), 15, 15, v);
    EXPECT_EQ(v[0], k.inside);
    for (int x : {2, 35}) {
      get_pixel(result.get(), x, 15, v);
      EXPECT_EQ(v[0], k.outside) << x;
    }
  }
}

// The panel's picture comes from a child process that ends without the
// exit handlers: the leak checker's pass at exit trips over the thread
// state that Qt leaves behind in this process (the panel itself is checked
// under the sanitizers by tracer_panel_test).
TEST_F(TracerCli, PanelWritesAPicture) {
  const std::string png = dir + "/p.png";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(run_nrvhost({"panel", "tracer", "--png", png}));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::string error;
  auto shot = read_png(png, error);
  ASSERT_TRUE(shot) << error;
  EXPECT_GE(shot->get_w(), 360);
}

}  // namespace
