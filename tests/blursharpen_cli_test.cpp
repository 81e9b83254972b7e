// The command-line host on the blur, sharpen, unsharp mask and edge
// plug-ins, in this process: they render a picture by name, setting or
// keyframe file, and list their parameters.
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

class BlurSharpenCli : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/blursharpen_cli_XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir = pattern;
    in = dir + "/in.png";
    // A bright square on a dark ground: every one of the four changes it.
    VFrame picture(32, 24, BC_RGB888);
    for (int y = 0; y < 24; y++)
      for (int x = 0; x < 32; x++) {
        const double v = x >= 8 && x < 24 && y >= 6 && y < 18 ? 200 : 40;
        const double px[3] = {v, v, v};
        set_pixel(&picture, x, y, px);
      }
    std::string error;
    ASSERT_EQ(write_png(in, &picture, error), 0) << error;
    original = read_png(in, error);
    ASSERT_TRUE(original) << error;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Renders and returns the largest change from the input picture.
  double rendered_change(std::vector<std::string> args) {
    const std::string out = dir + "/" + args[0] + ".png";
    args.insert(args.begin(), "render");
    args.insert(args.end(), {"--in", in, "--out", out});
    EXPECT_EQ(run_nrvhost(args), 0);
    std::string error;
    auto result = read_png(out, error);
    EXPECT_TRUE(result) << error;
    return result ? max_difference(result.get(), original.get()) : 0;
  }

  std::string dir, in;
  std::unique_ptr<VFrame> original;
};

TEST_F(BlurSharpenCli, EachRendersAPicture) {
  EXPECT_GT(rendered_change({"blur", "--set", "radius=20"}), 0);
  EXPECT_GT(rendered_change({"sharpen", "--set", "sharpness=50"}), 0);
  const std::string keyframes = dir + "/k.xml";
  std::ofstream(keyframes) << "<KEYFRAME POSITION=\"0\"><UNSHARP RADIUS=\"3\" AMOUNT=\"2\" "
                              "THRESHOLD=\"0\"></UNSHARP></KEYFRAME>\n";
  EXPECT_GT(rendered_change({"unsharp", "--keyframes", keyframes}), 0);
  EXPECT_GT(rendered_change({"edge"}), 0);
  EXPECT_EQ(run_nrvhost({"render", "blur", "--in", in, "--out", dir + "/x.png", "--set", "a_key=1"}), 1);
}

TEST_F(BlurSharpenCli, ParamsListTheirTables) {
  struct {
    const char* name;
    std::vector<const char*> texts;
  } cases[] = {
      {"blur", {"\"radius\"", "\"horizontal\"", "\"vertical\"", "\"a\"", "\"reset\""}},
      {"sharpen", {"\"sharpness\"", "\"interlace\"", "\"luminance\"", "\"default_settings\""}},
      {"unsharp", {"\"radius\"", "\"amount\"", "\"threshold\"", "Unsharp Mask"}},
      {"edge", {"\"amount\"", "\"8\""}},
  };
  for (const auto& c : cases) {
    std::string json;
    ASSERT_EQ(run_nrvhost({"params", c.name}, &json), 0) << c.name;
    for (const char* text : c.texts) EXPECT_NE(json.find(text), std::string::npos) << c.name << " " << text << "\n" << json;
  }
}

}  // namespace
