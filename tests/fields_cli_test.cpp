// The command-line host on the shake and field plug-ins over a clip: a
// realtime effect frame by frame, and the rendered field packer, which makes
// one output frame of every two source frames; a cancelled render leaves no
// output.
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

int count_files(const std::string& dir, const std::string& prefix) {
  int n = 0;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) n++;
  return n;
}

struct Clip {
  std::string dir;
  Clip() {
    char pattern[] = "/tmp/fields_cli_XXXXXX";
    if (!mkdtemp(pattern)) abort();
    dir = pattern;
    std::string error;
    for (int i = 0; i < 20; i++) {
      VFrame frame(16, 24, BC_RGB888);
      fill_pattern(&frame, 10 + i);
      char name[64];
      snprintf(name, sizeof(name), "/in%04d.png", i);
      if (write_png(dir + name, &frame, error)) abort();
    }
  }
  ~Clip() { fs::remove_all(dir); }
  std::string in() const { return dir + "/in%04d.png"; }
};

TEST(FieldsCli, RendersOverAClip) {
  Clip clip;
  struct Case {
    const char* plugin;
    const char* prefix;
    int frames;
  } cases[] = {{"randomshake", "shake", 20}, {"fieldhalf", "half", 20}, {"fieldpack", "pack", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    const std::string out = clip.dir + "/" + c.prefix + "%04d.png";
    ASSERT_EQ(run_nrvhost({"render", c.plugin, "--in", clip.in(), "--out", out, "--rate", "30"}), 0);
    EXPECT_EQ(count_files(clip.dir, c.prefix), c.frames);
  }
  // The packer over a part of the clip: frames 4 .. 9 make three.
  ASSERT_EQ(run_nrvhost({"render", "fieldpack", "--in", clip.in(), "--out", clip.dir + "/part%04d.png", "--range", "4:9"}), 0);
  EXPECT_EQ(count_files(clip.dir, "part"), 3);
  // Frame 0 of the packed output: its even lines from source frame 0 (lines
  // 0, 1, 2 for line 0), the default even field first.
  std::string error;
  auto first = read_png(clip.dir + "/pack0000.png", error);
  auto source0 = read_png(clip.dir + "/in0000.png", error);
  ASSERT_TRUE(first && source0) << error;
  double a[3], s[3][3];
  for (int i = 0; i < 3; i++) get_pixel(source0.get(), 5, i, s[i]);
  get_pixel(first.get(), 5, 0, a);
  for (int c = 0; c < 3; c++) EXPECT_EQ(a[c], (double)(((int)s[0][c] + (int)s[1][c] + (int)s[2][c]) / 3));
}

TEST(FieldsCli, CancelledRenderLeavesNoOutput) {
  Clip clip;
  setenv("NRV_TEST_RENDER_INTERRUPT_AT", "2", 1);
  const int result = run_nrvhost({"render", "fieldpack", "--in", clip.in(), "--out", clip.dir + "/cut%04d.png"});
  unsetenv("NRV_TEST_RENDER_INTERRUPT_AT");
  EXPECT_NE(result, 0);
  EXPECT_EQ(count_files(clip.dir, "cut"), 0);
}

}  // namespace
