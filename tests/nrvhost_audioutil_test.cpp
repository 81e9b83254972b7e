// The command-line host on the audio utilities: every one renders a WAV
// file, the crossfade takes two sounds and the live input records the
// sound given with --capture.
#include "audio_io.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary directory. Input sounds are written there by make_sound, the
// program is started by run, and its output is read back with sound, so tests share no files.
class NrvhostAudioUtil : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/nrvhost_audioutil_XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) { return dir + "/" + name; }

  // Sample i of channel c is f(c, i). The samples are stored as floats, not 16-bit integers, so
  // the close tolerances of the tests are not lost to rounding.
  void make_sound(const std::string& name, int channels, double (*f)(int c, int64 i), int64 length = 10000) {
    AudioFile a;
    a.sample_rate = 48000;
    a.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    a.channels.assign(channels, std::vector<double>(length));
    for (int c = 0; c < channels; c++)
      for (int64 i = 0; i < length; i++) a.channels[c][i] = f(c, i);
    std::string error;
    ASSERT_EQ(write_wav(path(name), a, error), 0) << error;
  }
  AudioFile sound(const std::string& name) {
    AudioFile f;
    std::string error;
    // A function that returns a value cannot use ASSERT, so a failed read is recorded and the
    // caller goes on with whatever f holds.
    EXPECT_EQ(read_sound(path(name), f, error), 0) << error;
    return f;
  }
  // Runs the program; returns its exit status, standard error in err.
  int run(std::vector<std::string> args, std::string& err, const char* config = nullptr) {
    const std::string err_file = dir + "/stderr.txt";
    // The pointers refer to the strings in args, which run owns by value, so they stay valid until
    // execv. The list has to end in a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(NRVHOST_PROGRAM));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Output still buffered at the fork would exist in both processes and could be written twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      // Without a config the variable is removed, so a setting in the tester's own environment
      // cannot reach the program.
      if (config) setenv("NRV_CONFIG", config, 1);
      else unsetenv("NRV_CONFIG");
      if (!freopen("/dev/null", "w", stdout) || !freopen(err_file.c_str(), "w", stderr)) _exit(126);
      execv(NRVHOST_PROGRAM, argv.data());
      _exit(127);
    }
    int status = 0;
    // Stays -1 when the fork fails or a signal ends the child, which no exit status can equal.
    int result = -1;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result = WEXITSTATUS(status);
    std::ifstream in(err_file);
    err.assign(std::istreambuf_iterator<char>(in), {});
    return result;
  }
  std::string dir;
};

// Channel 0 peaks at 0.4 and channel 1 at 0.2 with twice the frequency, so swapped or merged
// channels would show.
double sine(int c, int64 i) { return 0.4 / (c + 1) * std::sin(0.01 * (c + 1) * (double)i); }
double constant(int, int64) { return 0.5; }
double silence(int, int64) { return 0.0; }

TEST_F(NrvhostAudioUtil, EveryUtilityRendersASound) {
  make_sound("a.wav", 2, sine);
  for (const char* name : {"trackmix", "rampfill", "silencecut", "soundlag", "soundrepeat", "soundbackward"}) {
    std::string err;
    ASSERT_EQ(run({"render", name, "--in", path("a.wav"), "--out", path("b.wav")}, err), 0) << name << ": " << err;
    const AudioFile out = sound("b.wav");
    EXPECT_EQ(out.channels.size(), 2u) << name;
    EXPECT_EQ(out.length(), 10000) << name;
  }
}

TEST_F(NrvhostAudioUtil, CrossfadeTakesTwoSoundsOverTheLength) {
  make_sound("out.wav", 1, constant);
  make_sound("in.wav", 1, silence);
  std::string err;
  ASSERT_EQ(run({"render", "crossfade", "--in", path("out.wav"), "--in", path("in.wav"), "--out", path("x.wav"),
                 "--length", "8000"},
                err),
            0)
      << err;
  const AudioFile x = sound("x.wav");
  ASSERT_EQ(x.length(), 8000);
  // The constant sound fades out linearly and the silence adds nothing: sample 0 is 0.5, and
  // sample 3992 is 0.5 * (1 - 0.499) = 0.2505.
  for (int64 i = 0; i < 8000; i += 499) ASSERT_NEAR(x.channels[0][i], 0.5 * (1 - i / 8000.0), 1e-6) << i;
  // One sound is not a transition.
  EXPECT_NE(run({"render", "crossfade", "--in", path("out.wav"), "--out", path("y.wav")}, err), 0);
  EXPECT_NE(err.find("transition"), std::string::npos) << err;
}

TEST_F(NrvhostAudioUtil, LiveInputRecordsTheCaptureSound) {
  make_sound("track.wav", 2, silence);
  make_sound("live.wav", 2, sine);
  std::string err;
  ASSERT_EQ(run({"render", "soundcapture", "--in", path("track.wav"), "--out", path("c.wav"), "--capture",
                 path("live.wav")},
                err),
            0)
      << err;
  const AudioFile c = sound("c.wav"), live = sound("live.wav");
  ASSERT_EQ(c.length(), 10000);
  for (int ch = 0; ch < 2; ch++)
    for (int64 i = 0; i < 10000; i += 37) ASSERT_NEAR(c.channels[ch][i], live.channels[ch][i], 1e-7) << ch << " " << i;
}

TEST_F(NrvhostAudioUtil, DiscGrabReadsTheStandInDiscOfItsSettings) {
  // Track 1 at LBA 20 (10 frames of 588 stereo samples), lead-out at 30;
  // sample j of frame f is (f * 588 + j) on the left, its negative on the
  // right, in 16 bits.
  const std::string disc = path("disc.nrvdisc");
  {
    // The inner block closes the stream, so the whole disc is on disk before the program opens it.
    std::ofstream out(disc, std::ios::binary);
    out << "NRVDISC 1\nTRACKS 1 1\nTRACK 1 20\nLEADOUT 30\nDATA\n";
    for (int f = 0; f < 30; f++)
      for (int j = 0; j < 588; j++) {
        // The largest value is 29 * 588 + 587 = 17639, so neither it nor its negative overflows 16
        // bits.
        const int16_t l = (int16_t)(f * 588 + j), r = (int16_t)-l;
        // The low byte goes first whatever the byte order of the machine.
        const unsigned char b[4] = {(unsigned char)(l & 0xff), (unsigned char)((l >> 8) & 0xff),
                                    (unsigned char)(r & 0xff), (unsigned char)((r >> 8) & 0xff)};
        out.write((const char*)b, 4);
      }
  }
  // The temporary stream is closed at the end of the statement, before the program reads the
  // settings.
  std::ofstream(path("discgrab.rc")) << "TRACK1 1\nTRACK2 2\nDEVICE " << disc << "\n";
  make_sound("track.wav", 2, silence, 20000);
  std::string err;
  ASSERT_EQ(run({"render", "discgrab", "--in", path("track.wav"), "--out", path("d.wav")}, err, (dir + "/").c_str()), 0)
      << err;
  const AudioFile d = sound("d.wav");
  ASSERT_EQ(d.channels.size(), 2u);
  // The length comes from the track on the disc, 5880 samples, and not from the 20000 samples of
  // the input.
  ASSERT_EQ(d.length(), 10 * 588);
  for (int64 k = 0; k < d.length(); k += 53) {
    // Track 1 starts 20 frames into the data, so its first left sample is 20 * 588 = 11760, read
    // back as about 0.3589.
    ASSERT_NEAR(d.channels[0][k], (20 * 588 + k) / 32767.0, 1e-6) << k;
    ASSERT_NEAR(d.channels[1][k], -(20 * 588 + k) / 32767.0, 1e-6) << k;
  }
}

// Without a disc the ripper's settings dialog comes back after each error
// until the user cancels it; from the command line nobody can, so the render
// stops at the second showing with the errors on standard error and no
// output written.
TEST_F(NrvhostAudioUtil, DiscGrabWithoutADiscFailsWithItsErrors) {
  std::ofstream(path("discgrab.rc")) << "TRACK1 1\nTRACK2 2\nDEVICE " << path("no-such-drive") << "\n";
  make_sound("track.wav", 2, silence, 2000);
  std::string err;
  EXPECT_NE(run({"render", "discgrab", "--in", path("track.wav"), "--out", path("d.wav")}, err, (dir + "/").c_str()), 0);
  EXPECT_NE(err.find("table of contents"), std::string::npos) << err;
  EXPECT_NE(err.find("the settings were cancelled"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(path("d.wav")));
}

}  // namespace
