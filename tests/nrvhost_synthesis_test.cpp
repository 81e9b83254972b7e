// The command-line host on a multichannel video effect (a second --in is
// track 2) and on synthesis effects, which need no --in.
#include "audio_io.h"
#include "image_io.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs the host program on still pictures and on effects that create their output from keyframes
// alone, then reads the result back and checks chosen pixels or samples. Files pass between test
// and program through a temporary directory made for each test. Two of the tests also make a call
// that lacks something required and expect exit status 2.
class NrvhostSynthesis : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/nrvhost_synthesis_XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern must be a writable array and not a string
    // literal.
    ASSERT_TRUE(mkdtemp(pattern));
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) { return dir + "/" + name; }

  // The program's exit status; its standard error in err.
  int run(std::vector<std::string> args) {
    const std::string err_file = path("stderr.txt");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(NRVHOST_PROGRAM));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      // Only the child gets here. It leaves through _exit on failure, so it never runs on into the
      // rest of the test or the exit handlers inherited from the parent; 126 tells a failed
      // redirection from a failed start, 127.
      if (!freopen("/dev/null", "w", stdout) || !freopen(err_file.c_str(), "w", stderr)) _exit(126);
      execv(NRVHOST_PROGRAM, argv.data());
      _exit(127);
    }
    int status = 0;
    int result = -1;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result = WEXITSTATUS(status);
    std::ifstream in(err_file);
    err.assign(std::istreambuf_iterator<char>(in), {});
    return result;
  }
  // Each run replaces err, so it has to be looked at before the next call.
  std::string dir, err;
};

TEST_F(NrvhostSynthesis, PlateKeyTakesThePlateFromTheSecondInput) {
  // The shot matches the plate on its left half only.
  VFrame shot(8, 4, BC_RGBA8888), plate(8, 4, BC_RGBA8888);
  const double grey[4] = {90, 90, 90, 255}, red[4] = {250, 0, 0, 255};
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 8; x++) {
      set_pixel(&plate, x, y, grey);
      set_pixel(&shot, x, y, x < 4 ? grey : red);
    }
  std::string error;
  ASSERT_EQ(write_png(path("shot.png"), &shot, error), 0) << error;
  ASSERT_EQ(write_png(path("plate.png"), &plate, error), 0) << error;
  ASSERT_EQ(run({"render", "platekey", "--in", path("shot.png"), "--in", path("plate.png"), "--out",
                 path("key.png")}),
            0)
      << err;
  auto key = read_png(path("key.png"), error);
  ASSERT_TRUE(key) << error;
  double px[4];
  // Column 1 lies in the half equal to the plate and must be transparent; column 6 lies in the red
  // half and must stay opaque with its colour kept.
  get_pixel(key.get(), 1, 2, px);
  EXPECT_EQ(px[3], 0);
  get_pixel(key.get(), 6, 2, px);
  EXPECT_EQ(px[3], 255);
  EXPECT_EQ(px[0], 250);
}

TEST_F(NrvhostSynthesis, ForegroundNeedsNoInput) {
  std::ofstream(path("k.xml"))
      << "<KEYFRAME POSITION=\"0\"><FOREGROUND R=\"10\" G=\"200\" B=\"30\" A=\"255\"></KEYFRAME>\n";
  ASSERT_EQ(run({"render", "foreground", "--size", "64x48", "--out", path("fg.png"), "--keyframes",
                 path("k.xml")}),
            0)
      << err;
  std::string error;
  auto fg = read_png(path("fg.png"), error);
  ASSERT_TRUE(fg) << error;
  EXPECT_EQ(fg->get_w(), 64);
  EXPECT_EQ(fg->get_h(), 48);
  double px[4];
  // The last pixel of the 64x48 frame shows that the fill reaches the far corner, and three
  // different values would reveal swapped channels.
  get_pixel(fg.get(), 63, 47, px);
  EXPECT_EQ(px[0], 10);
  EXPECT_EQ(px[1], 200);
  EXPECT_EQ(px[2], 30);
  // An effect that is no synthesis still needs its input.
  EXPECT_EQ(run({"render", "brightness", "--size", "64x48", "--out", path("b.png")}), 2);
  // By now err holds the message of the brightness call, which must name the option it lacked.
  EXPECT_NE(err.find("--in"), std::string::npos) << err;
}

TEST_F(NrvhostSynthesis, SynthesizerRendersATone) {
  std::ofstream(path("k.xml")) << "<KEYFRAME POSITION=\"0\"><SYNTH WETNESS=\"0\" "
                                  "BASEFREQ_0=\"1000\">\n<OSCILLATOR LEVEL=\"0\" PHASE=\"0\" "
                                  "FREQFACTOR=\"1\"></OSCILLATOR>\n</KEYFRAME>\n";
  ASSERT_EQ(run({"render", "synthesizer", "--duration", "2", "--rate", "48000", "--out",
                 path("tone.wav"), "--keyframes", path("k.xml")}),
            0)
      << err;
  AudioFile tone;
  std::string error;
  ASSERT_EQ(read_sound(path("tone.wav"), tone, error), 0) << error;
  EXPECT_EQ(tone.sample_rate, 48000);
  ASSERT_EQ(tone.channels.size(), 1u);
  ASSERT_EQ(tone.channels[0].size(), 96000u);
  // A 1000 Hz cycle lasts 48 samples at this rate, and 97 is two cycles plus one, so successive
  // checks move through the phases of the wave instead of hitting the same one.
  for (int i = 0; i < 96000; i += 97)
    ASSERT_NEAR(tone.channels[0][i], std::sin(2 * M_PI * i * 1000.0 / 48000), 1e-6) << i;
  // Without a duration and rate there is nothing to render.
  EXPECT_EQ(run({"render", "synthesizer", "--out", path("t2.wav")}), 2);
  // The refused call must not leave an output file behind.
  EXPECT_FALSE(fs::exists(path("t2.wav")));
}

}  // namespace
