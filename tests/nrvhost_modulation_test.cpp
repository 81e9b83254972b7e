// The command-line host on WAV files with the vocoder, the modulation
// plug-ins and the noise reduction, each with a keyframe file.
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

// Renders one generated stereo sound through a different effect in each test and checks the output
// against a formula on the input. SetUp writes the sound and reads it back into in; render then
// wraps an effect's tag in a single keyframe at position 0, runs the program and returns what it
// wrote. Depending on the effect, the checks demand exact equality, a delayed copy, a scaled copy
// or merely finite, changed samples.
class NrvhostModulation : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/nrvhost_modulation_XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir = pattern;
    AudioFile f;
    f.sample_rate = 48000;
    f.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    f.channels.assign(2, std::vector<double>(30000));
    for (int c = 0; c < 2; c++)
      for (int64 i = 0; i < 30000; i++) f.channels[c][i] = 0.4 / (c + 1) * std::sin(0.01 * (c + 1) * i);
    std::string error;
    // The sound is read back after writing so that in holds the values rounded to float, as the
    // program will meet them. The vocoder test's exact comparisons rest on this.
    ASSERT_EQ(write_wav(path("a.wav"), f, error), 0) << error;
    in = read("a.wav");
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) { return dir + "/" + name; }
  AudioFile read(const std::string& name) {
    AudioFile f;
    std::string error;
    EXPECT_EQ(read_sound(path(name), f, error), 0) << error;
    return f;
  }
  int run(std::vector<std::string> args) {
    // The pointers refer to the strings in args, the function's own copy, which outlives the fork.
    // execv needs the null pointer at the end of the list.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(NRVHOST_PROGRAM));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      if (!freopen("/dev/null", "w", stdout) || !freopen((dir + "/stderr.txt").c_str(), "w", stderr)) _exit(126);
      execv(NRVHOST_PROGRAM, argv.data());
      _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
  }
  AudioFile render(const char* plugin, const std::string& keyframe) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program opens it.
    std::ofstream(path("k.xml")) << "<KEYFRAME POSITION=\"0\">" << keyframe << "</KEYFRAME>\n";
    const std::string out = std::string(plugin) + ".wav";
    EXPECT_EQ(run({"render", plugin, "--in", path("a.wav"), "--out", path(out), "--keyframes", path("k.xml")}), 0)
        << std::ifstream(dir + "/stderr.txt").rdbuf();
    // The checks here are EXPECT because gtest's ASSERT macros work only in functions returning
    // void; after a failure the caller still gets f.
    AudioFile f = read(out);
    EXPECT_EQ(f.channels.size(), 2u);
    EXPECT_EQ(f.length(), in.length());
    return f;
  }
  std::string dir;
  AudioFile in;
};

TEST_F(NrvhostModulation, VocoderOnTwoTracks) {
  // Track 0 carries, track 1 modulates: track 1 passes, track 0 is the
  // vocoded sum beside its own input at 0 dB.
  AudioFile out = render("vocoder", "<VOCODER OUTPUT=\"0\" BANDS=\"8\" WETNESS=\"0\" LEVEL=\"20\"></VOCODER>");
  double diff = 0;
  for (int64 i = 0; i < in.length(); i++) {
    ASSERT_EQ(out.channels[1][i], in.channels[1][i]) << i;
    // std::max would keep the old diff when compared with a NaN, so a broken sample would slip
    // past the check on diff without this test.
    ASSERT_TRUE(std::isfinite(out.channels[0][i]));
    diff = std::max(diff, std::fabs(out.channels[0][i] - in.channels[0][i]));
  }
  EXPECT_GT(diff, 1e-3);
  // Without the vocoded sum track 0 passes too.
  out = render("vocoder", "<VOCODER WETNESS=\"0\" LEVEL=\"-96\"></VOCODER>");
  for (int64 i = 0; i < in.length(); i++) ASSERT_EQ(out.channels[0][i], (double)(float)in.channels[0][i]) << i;
}

TEST_F(NrvhostModulation, DelayLinesAndTremolo) {
  // One voice 10 ms late (480 samples) without the dry signal.
  for (const char* keyframe : {"<CHORUS VOICES=\"1\" OFFSET=\"10\" DEPTH=\"0\" WETNESS=\"-96\">",
                               "<FLANGER OFFSET=\"10\" DEPTH=\"0\" WETNESS=\"-96\">"}) {
    // The letter after the opening bracket picks the plug-in that belongs to the tag.
    const AudioFile out = render(keyframe[1] == 'C' ? "chorus" : "flanger", keyframe);
    for (int c = 0; c < 2; c++)
      for (int64 i = 0; i < in.length(); i++)
        ASSERT_NEAR(out.channels[c][i], i < 480 ? 0.0 : in.channels[c][i - 480], 1e-6) << keyframe << " " << i;
  }
  // A square at 2 Hz: 12000 samples at full level, 12000 at -20 dB.
  const AudioFile out = render("tremolo", "<TREMOLO WAVEFORM=\"3\" RATE=\"2\" DEPTH=\"20\">");
  for (int c = 0; c < 2; c++)
    for (int64 i = 0; i < in.length(); i++) {
      // Sample 13000 falls in the quiet half and is expected at a tenth; sample 25000 is 1000 into
      // the second period and back at full level.
      const double g = (i % 24000) < 12000 ? 1.0 : 0.1;
      ASSERT_NEAR(out.channels[c][i], g * in.channels[c][i], 1e-6) << i;
    }
}

TEST_F(NrvhostModulation, NoiseReduction) {
  // Denoise at LEVEL 0 gives the input back, one 4096-sample buffer late.
  AudioFile out = render("denoise", "<DENOISE LEVEL=\"0\"></DENOISE>");
  for (int c = 0; c < 2; c++) {
    for (int64 i = 0; i < 4096 + 2048; i++) ASSERT_EQ(out.channels[c][i], 0.0) << i;
    // Output sample 10000 is compared with input sample 5904. Samples 6144 to 8191 are not
    // checked, nor is anything from 24576 on, which is six buffers of 4096.
    for (int64 i = 4096 + 4096; i < 24576; i++) ASSERT_NEAR(out.channels[c][i], in.channels[c][i - 4096], 0.01) << i;
  }
  // Spectral subtraction of nothing (-96 dB) passes the sound.
  out = render("spectralclean", "<SPECTRALCLEAN SAMPLES=\"16384\" LEVEL=\"-96\"></SPECTRALCLEAN>");
  for (int c = 0; c < 2; c++)
    for (int64 i = 0; i < in.length(); i++) ASSERT_NEAR(out.channels[c][i], in.channels[c][i], 1e-6) << i;
}

}  // namespace
