// The command-line host running the graphic equaliser and the echo remover
// over WAV files with keyframes.
#include "audio_io.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs the host program as a child process on a generated stereo sound and compares the samples it
// writes with those it was given. Each test has its own temporary directory, holding the input,
// the keyframe file, the output and the captured standard error. Expected values come from the
// input as read back from disk, so rounding to the file's floats touches both sides alike. The
// stretch around the second keyframe is left unchecked.
class NrvhostEqualiser : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/nrvhost_equaliser_XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) { return dir + "/" + name; }

  // Two channels of sines, written as floats.
  void make_sound(const std::string& name, int64 length) {
    AudioFile f;
    f.sample_rate = 48000;
    f.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    f.channels.assign(2, std::vector<double>(length));
    // Frequency and phase depend on c, so swapped or mixed channels would fail the comparisons.
    // The sum stays within 0.4.
    for (int c = 0; c < 2; c++)
      for (int64 i = 0; i < length; i++)
        f.channels[c][i] = 0.3 * std::sin(0.013 * (c + 1) * i) + 0.1 * std::sin(0.21 * i + c);
    std::string error;
    ASSERT_EQ(write_wav(path(name), f, error), 0) << error;
  }
  AudioFile sound(const std::string& name) {
    AudioFile f;
    std::string error;
    EXPECT_EQ(read_sound(path(name), f, error), 0) << error;
    return f;
  }
  // Runs nrvhost; returns its exit status, with standard error in err.
  int run(std::vector<std::string> args, std::string& err) {
    const std::string err_file = dir + "/stderr.txt";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(NRVHOST_PROGRAM));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Without this flush the child would inherit a copy of any text still buffered, and its
    // freopen calls could write that text a second time.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      if (!freopen("/dev/null", "w", stdout) || !freopen(err_file.c_str(), "w", stderr)) _exit(126);
      execv(NRVHOST_PROGRAM, argv.data());
      _exit(127);
    }
    int status = 0, result = -1;
    // The result stays -1 when the fork or the wait fails or a signal ends the child, which no
    // real exit status (0 to 255) can be mistaken for.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result = WEXITSTATUS(status);
    std::ifstream in(err_file);
    err.assign(std::istreambuf_iterator<char>(in), {});
    return result;
  }
  std::string dir;
};

TEST_F(NrvhostEqualiser, GraphicPassesAFlatCurveAndCutsFromItsKeyframe) {
  // The slowest sine, 0.013 radians a sample, is about 99 Hz at 48000 samples a second, so the
  // whole sound lies above the 21 Hz point.
  make_sound("a.wav", 60000);
  // Up to the second keyframe its first point moves in frequency alone, so
  // the curve stays flat at 0 dB; from there on everything above 21 Hz is
  // cut.
  std::ofstream(path("k.xml"))
      << "<KEYFRAME POSITION=\"0\"><GRAPHICEQ WINDOW_SIZE=\"4096\"></GRAPHICEQ>\n"
         "<POINT X=\"1000\" Y=\"0\"></POINT>\n</KEYFRAME>\n"
         "<KEYFRAME POSITION=\"30000\"><GRAPHICEQ WINDOW_SIZE=\"4096\"></GRAPHICEQ>\n"
         "<POINT X=\"20\" Y=\"0\"></POINT>\n<POINT X=\"21\" Y=\"-15\"></POINT>\n</KEYFRAME>\n";
  std::string err;
  ASSERT_EQ(run({"render", "graphic", "--in", path("a.wav"), "--out", path("b.wav"), "--keyframes",
                 path("k.xml")}, err), 0) << err;
  AudioFile in = sound("a.wav"), out = sound("b.wav");
  ASSERT_EQ(out.channels.size(), 2u);
  ASSERT_EQ(out.length(), in.length());
  for (int c = 0; c < 2; c++) {
    // Two windows of 4096 are left out on either side of the keyframe: this check ends at 21808
    // and the energy sum starts at 38192.
    for (int64 i = 0; i < 30000 - 8192; i++) ASSERT_NEAR(out.channels[c][i], in.channels[c][i], 1e-6) << i;
    double energy_in = 0, energy_out = 0;
    for (int64 i = 30000 + 8192; i < 60000 - 8192; i++) {
      energy_in += in.channels[c][i] * in.channels[c][i];
      energy_out += out.channels[c][i] * out.channels[c][i];
    }
    // A ratio of 1e-4 in energy is 40 dB down, a hundredth in amplitude.
    EXPECT_LT(energy_out, 1e-4 * energy_in) << c;
  }
}

TEST_F(NrvhostEqualiser, EchoRemoverSubtractsItsManualTapUntilItIsSwitchedOff) {
  make_sound("a.wav", 40000);
  std::ofstream(path("k.xml"))
      << "<KEYFRAME POSITION=\"0\"><ECHOREMOVER WINDOW_SIZE=\"1024\" MODE=\"2\" GAIN=\"0.5\" "
         "OFFSET=\"100\"></ECHOREMOVER></KEYFRAME>\n"
         "<KEYFRAME POSITION=\"20480\"><ECHOREMOVER WINDOW_SIZE=\"1024\" MODE=\"0\" GAIN=\"0.5\" "
         "OFFSET=\"100\"></ECHOREMOVER></KEYFRAME>\n";
  std::string err;
  ASSERT_EQ(run({"render", "echoremover", "--in", path("a.wav"), "--out", path("b.wav"),
                 "--keyframes", path("k.xml")}, err), 0) << err;
  AudioFile in = sound("a.wav"), out = sound("b.wav");
  ASSERT_EQ(out.length(), in.length());
  for (int c = 0; c < 2; c++) {
    const auto& x = in.channels[c];
    // Sample 250 must be x[250] - 0.5 * x[150], while the first 100 samples have no earlier sound
    // to subtract. The check stops four windows of 1024 before the switch at 20480, and the next
    // one starts four windows after it.
    for (int64 i = 0; i < 16384; i++)
      ASSERT_NEAR(out.channels[c][i], x[i] - (i >= 100 ? 0.5 * x[i - 100] : 0.0), 1e-6) << i;
    for (int64 i = 24576; i < 40000; i++) ASSERT_NEAR(out.channels[c][i], x[i], 1e-7) << i;
  }
}

}  // namespace
