// The command-line host on the block trackers' native panels: a picture of
// the panel of motion and of pointpair.
#include "cli_run.h"
#include "image_io.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(TrackerPanelsCli, EachPanelIsSavedAsAPicture) {
  unsetenv("NRV_MOTION_LEGACY_WINDOW");
  unsetenv("NRV_POINTPAIR_LEGACY_WINDOW");
  struct Case {
    const char* plugin;
    int min_width;
  };
  char pattern[] = "/tmp/tracker_panels_cli_XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const std::string dir = pattern;
  for (const Case& c : {Case{"motion", 360}, Case{"pointpair", 330}}) {
    SCOPED_TRACE(c.plugin);
    const std::string png = dir + "/" + c.plugin + ".png";
    ASSERT_EQ(run_nrvhost({"panel", c.plugin, "--png", png}), 0);
    std::string error;
    auto shot = read_png(png, error);
    ASSERT_TRUE(shot) << error;
    EXPECT_GE(shot->get_w(), c.min_width);  // the panel's minimum width
    EXPECT_GT(shot->get_h(), 300);
  }
  fs::remove_all(dir);
}

}  // namespace
