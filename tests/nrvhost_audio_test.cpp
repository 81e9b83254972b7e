// The command-line host on sound files: realtime and rendered audio
// plug-ins over WAV files of several encodings and channel counts, and the
// errors of a sound render.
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

struct Result {
  int status = -1;
  std::string err;
};

class NrvhostAudio : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/nrvhost_audio_XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path(const std::string& name) { return dir + "/" + name; }

  // A file of `channels` sines of different amplitudes.
  void make_sound(const std::string& name, int channels, int format, int64 length = 20000) {
    AudioFile f;
    f.sample_rate = 48000;
    f.format = SF_FORMAT_WAV | format;
    f.channels.assign(channels, std::vector<double>(length));
    for (int c = 0; c < channels; c++)
      for (int64 i = 0; i < length; i++) f.channels[c][i] = 0.4 / (c + 1) * std::sin(0.01 * (c + 1) * i);
    std::string error;
    ASSERT_EQ(write_wav(path(name), f, error), 0) << error;
  }
  AudioFile sound(const std::string& name) {
    AudioFile f;
    std::string error;
    EXPECT_EQ(read_sound(path(name), f, error), 0) << error;
    return f;
  }

  Result run(std::vector<std::string> args, const char* config = nullptr) {
    const std::string err_file = dir + "/stderr.txt";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(NRVHOST_PROGRAM));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      if (config) setenv("NRV_CONFIG", config, 1);
      else unsetenv("NRV_CONFIG");
      if (!freopen("/dev/null", "w", stdout) || !freopen(err_file.c_str(), "w", stderr)) _exit(126);
      execv(NRVHOST_PROGRAM, argv.data());
      _exit(127);
    }
    Result r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    std::ifstream in(err_file);
    r.err.assign(std::istreambuf_iterator<char>(in), {});
    return r;
  }

  std::string dir;
};

TEST_F(NrvhostAudio, GainWithKeyframesKeepsTheEncoding) {
  struct Case {
    int channels, format;
    double tolerance;
  } cases[] = {{2, SF_FORMAT_PCM_16, 1.5 / 32768}, {1, SF_FORMAT_FLOAT, 1e-6}, {5, SF_FORMAT_PCM_24, 1e-6}};
  std::ofstream(path("k.xml")) << "<KEYFRAME POSITION=\"0\"><GAIN LEVEL=\"6.0206\"></GAIN></KEYFRAME>\n";
  for (const auto& c : cases) {
    make_sound("a.wav", c.channels, c.format);
    Result r = run({"render", "gain", "--in", path("a.wav"), "--out", path("b.wav"), "--keyframes", path("k.xml")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    AudioFile in = sound("a.wav"), out = sound("b.wav");
    ASSERT_EQ(out.channels.size(), (size_t)c.channels);
    EXPECT_EQ(out.format & SF_FORMAT_SUBMASK, c.format);
    EXPECT_EQ(out.length(), in.length());
    for (int ch = 0; ch < c.channels; ch++)
      for (int64 i = 0; i < in.length(); i += 97)
        ASSERT_NEAR(out.channels[ch][i], 2 * in.channels[ch][i], c.tolerance) << ch << " " << i;
  }
}

TEST_F(NrvhostAudio, PerChannelPluginsAndTheRenderedLoop) {
  make_sound("a.wav", 3, SF_FORMAT_FLOAT);
  Result r = run({"render", "phaseflip", "--in", path("a.wav"), "--out", path("b.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  AudioFile in = sound("a.wav"), out = sound("b.wav");
  for (int ch = 0; ch < 3; ch++)
    for (int64 i = 0; i < in.length(); i++) ASSERT_EQ(out.channels[ch][i], -in.channels[ch][i]);

  // Normalize with a settings file: one gain for all channels, -6 dB.
  std::ofstream(path("normalize.rc")) << "DBOVER -6\nSEPERATE_TRACKS 0\n";
  r = run({"render", "normalize", "--in", path("a.wav"), "--out", path("c.wav")}, dir.c_str());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Normalize 125%..."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("100%\n"), std::string::npos) << r.err;
  out = sound("c.wav");
  const double gain = std::pow(10, -6 / 20.0) / 0.4;
  for (int ch = 0; ch < 3; ch++)
    for (int64 i = 0; i < in.length(); i += 13) ASSERT_NEAR(out.channels[ch][i], in.channels[ch][i] * gain, 1e-5);
  // Without NRV_CONFIG: separate channels at 0 dB.
  r = run({"render", "normalize", "--in", path("a.wav"), "--out", path("d.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  out = sound("d.wav");
  for (int ch = 0; ch < 3; ch++) {
    double peak = 0;
    for (double v : out.channels[ch]) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 1.0, 1e-4) << ch;
  }
}

TEST_F(NrvhostAudio, ErrorsAreOneLineAndNonZero) {
  make_sound("a.wav", 2, SF_FORMAT_PCM_16);
  std::ofstream(path("text.wav")) << "not a sound\n";
  std::ofstream(path("bad.xml")) << "<KEYFRAME POSITION=\"x\">";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {"missing input", {"render", "gain", "--in", path("none.wav"), "--out", path("b.wav")}, 1, "cannot read"},
      {"not a sound file", {"render", "gain", "--in", path("text.wav"), "--out", path("b.wav")}, 1, "cannot read"},
      {"output is the input", {"render", "gain", "--in", path("a.wav"), "--out", path("a.wav")}, 1, "is the input sound"},
      {"output cannot be made", {"render", "gain", "--in", path("a.wav"), "--out", path("no/b.wav")}, 1, "cannot write"},
      {"bad keyframes", {"render", "gain", "--in", path("a.wav"), "--out", path("b.wav"), "--keyframes", path("bad.xml")}, 1, ""},
      {"colour model", {"render", "gain", "--in", path("a.wav"), "--out", path("b.wav"), "--model", "rgb8"}, 2, "--model is for pictures"},
      {"no such parameter", {"render", "gain", "--in", path("a.wav"), "--out", path("b.wav"), "--set", "level=3"}, 1, "Gain"},
  };
  for (const auto& c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.rfind("nrvhost: ", 0), 0u) << c.what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
  }
  EXPECT_FALSE(fs::exists(path("b.wav")));
  EXPECT_EQ(sound("a.wav").length(), 20000);
}

}  // namespace

namespace {

TEST_F(NrvhostAudio, CompressorsAndEqualiserRenderWithKeyframes) {
  make_sound("a.wav", 2, SF_FORMAT_FLOAT);
  const AudioFile in = sound("a.wav");

  // A limit at -20 dB on the louder channel, with no attack or release: every
  // sample above 0.1 on the louder channel is brought to 0.1, the other
  // channel by the same gain.
  std::ofstream(path("c.xml"))
      << "<KEYFRAME POSITION=\"0\"><COMPRESSOR TRIGGER=\"0\" SMOOTHING_ONLY=\"0\" INPUT=\"1\" "
         "ATTACK_LEN=\"0\" RELEASE_LEN=\"0\">\n<COMPRESSORBAND ATTACK_LEN=\"0\" RELEASE_LEN=\"0\">\n"
         "<LEVEL X=\"-20\" Y=\"-20\"></LEVEL>\n</COMPRESSORBAND>\n</COMPRESSOR>\n</KEYFRAME>\n";
  Result r = run({"render", "compressor", "--in", path("a.wav"), "--out", path("c.wav"), "--keyframes",
                  path("c.xml")});
  ASSERT_EQ(r.status, 0) << r.err;
  AudioFile out = sound("c.wav");
  ASSERT_EQ(out.channels.size(), 2u);
  ASSERT_EQ(out.length(), in.length());
  for (int64 i = 0; i < in.length(); i++) {
    const double level = std::max(std::fabs(in.channels[0][i]), std::fabs(in.channels[1][i]));
    const double gain = level > 0.1 ? 0.1 / level : 1.0;
    for (int ch = 0; ch < 2; ch++) ASSERT_NEAR(out.channels[ch][i], in.channels[ch][i] * gain, 1e-6) << i;
  }

  // Both sines lie in the lowest band; its makeup doubles them where the
  // transform windows hold sound only (not the file's start or end).
  std::ofstream(path("m.xml"))
      << "<KEYFRAME POSITION=\"0\"><COMPRESSOR_MULTI WINDOW_SIZE=\"8192\">\n"
         "<COMPRESSORBAND NUMBER=\"0\" MKUP_GAIN=\"6.0206\">\n</COMPRESSORBAND>\n</COMPRESSOR_MULTI>\n</KEYFRAME>\n";
  r = run({"render", "bandcompressor", "--in", path("a.wav"), "--out", path("m.wav"), "--keyframes",
           path("m.xml")});
  ASSERT_EQ(r.status, 0) << r.err;
  out = sound("m.wav");
  ASSERT_EQ(out.channels.size(), 2u);
  for (int ch = 0; ch < 2; ch++)
    for (int64 i = 8192; i < in.length() - 8192; i += 7)
      ASSERT_NEAR(out.channels[ch][i], 2 * in.channels[ch][i], 5e-3) << ch << " " << i;

  // The equaliser at full wetness without bands passes each channel.
  std::ofstream(path("p.xml")) << "<KEYFRAME POSITION=\"0\"><PARAMETRICEQ WETNESS=\"0\" WINDOW_SIZE=\"2048\">\n"
                                  "</PARAMETRICEQ>\n</KEYFRAME>\n";
  r = run({"render", "parametric", "--in", path("a.wav"), "--out", path("p.wav"), "--keyframes",
           path("p.xml")});
  ASSERT_EQ(r.status, 0) << r.err;
  out = sound("p.wav");
  for (int ch = 0; ch < 2; ch++)
    for (int64 i = 0; i < in.length(); i++) ASSERT_NEAR(out.channels[ch][i], in.channels[ch][i], 1e-6) << i;
}

TEST_F(NrvhostAudio, ReverbsAndEchoRenderWithKeyframes) {
  make_sound("a.wav", 2, SF_FORMAT_FLOAT);
  const AudioFile in = sound("a.wav");
  const int64 n = in.length();
  auto render = [&](const char* name, const char* keyframe, const char* out_name) {
    std::ofstream(path("k.xml")) << "<KEYFRAME POSITION=\"0\">" << keyframe << "</KEYFRAME>\n";
    Result r = run({"render", name, "--in", path("a.wav"), "--out", path(out_name), "--keyframes", path("k.xml")});
    EXPECT_EQ(r.status, 0) << r.err;
    AudioFile out = sound(out_name);
    EXPECT_EQ(out.channels.size(), 2u);
    EXPECT_EQ(out.length(), n);
    return out;
  };

  // Echo: each channel follows y[n] = x[n] + A y[n - 480] across the
  // buffers of 4096 samples (the shorter last one starts a new delay line).
  AudioFile out = render("echo", "<ECHO LEVEL=\"0\" ATTEN=\"-6\" OFFSET=\"10\"></ECHO>", "e.wav");
  const double a = (float)std::pow(10.0, -6 / 20.0);
  for (int ch = 0; ch < 2; ch++)
    for (int64 i = 0; i < n / 4096 * 4096; i++) {
      const double expected = in.channels[ch][i] + (i >= 480 ? a * out.channels[ch][i - 480] : 0.0);
      ASSERT_NEAR(out.channels[ch][i], expected, 1e-5) << ch << " " << i;
    }

  // Reverb: one reflection at 0 dB, 10 ms late, without the direct signal.
  out = render("reverb", "<REVERB LEVELINIT=\"-96\" REF_LEVEL1=\"0\" REF_TOTAL=\"1\" DELAY_INIT=\"10\">\n",
               "r.wav");
  for (int ch = 0; ch < 2; ch++) {
    for (int64 i = 0; i < 480; i++) ASSERT_EQ(out.channels[ch][i], 0.0) << i;
    for (int64 i = 8192; i < n - 8192; i++)
      ASSERT_NEAR(out.channels[ch][i], in.channels[ch][i - 480], 0.01) << ch << " " << i;
  }

  // CombReverb without its wet signal: the dry path, twice, at -6 dB.
  out = render("combreverb", "<COMBREVERB WET=\"-96\"></COMBREVERB>", "c.wav");
  const double dry = 2 * (float)std::pow(10.0, -6 / 20.0);
  for (int ch = 0; ch < 2; ch++)
    for (int64 i = 0; i < n; i++) ASSERT_NEAR(out.channels[ch][i], dry * in.channels[ch][i], 1e-5) << i;
}

}  // namespace
