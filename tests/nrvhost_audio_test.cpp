// The command-line host on sound files: realtime and rendered audio
// plug-ins over WAV files of several encodings and channel counts, and the
// errors of a sound render.
#include "audio_io.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Result {
  int status = -1;
  std::string err;
  long peak_kb = 0;  // the program's peak resident size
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

  // file_limit: the largest file the program may write (0: no limit).
  Result run(std::vector<std::string> args, const char* config = nullptr, rlim_t file_limit = 0) {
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
      if (file_limit) {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
        struct rlimit limit = {file_limit, file_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
      }
      if (!freopen("/dev/null", "w", stdout) || !freopen(err_file.c_str(), "w", stderr)) _exit(126);
      execv(NRVHOST_PROGRAM, argv.data());
      _exit(127);
    }
    Result r;
    int status = 0;
    struct rusage usage = {};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.peak_kb = usage.ru_maxrss;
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

// Integer encodings round to the nearest step (the library's own conversion
// rounds down) and clip; a sample that is no number is silence.
TEST_F(NrvhostAudio, IntegerSamplesRoundToTheNearestStep) {
  struct Case {
    int format, bits;
  } formats[] = {{SF_FORMAT_PCM_U8, 8}, {SF_FORMAT_PCM_16, 16}, {SF_FORMAT_PCM_24, 24}, {SF_FORMAT_PCM_32, 32}};
  // (sample in steps, the step written)
  const double nan = std::nan("");
  struct Sample {
    double steps, expected;
  } samples[] = {{15 * 0.501, 8},  {-2 * 0.501, -1}, {7.49, 7},    {-7.49, -7}, {-7.51, -8},
                 {0.4, 0},         {-0.4, 0},        {0, 0},       {nan, 0}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.bits);
    const double full = std::ldexp(1.0, f.bits - 1);
    AudioFile file;
    file.sample_rate = 8000;
    file.format = SF_FORMAT_WAV | f.format;
    file.channels.assign(1, {});
    for (const auto& s : samples) file.channels[0].push_back(s.steps / full);
    // Clipping at both ends, also of infinities.
    file.channels[0].push_back(1.5);
    file.channels[0].push_back(-1.5);
    file.channels[0].push_back(INFINITY);
    file.channels[0].push_back(-INFINITY);
    std::string error;
    ASSERT_EQ(write_wav(path("r.wav"), file, error), 0) << error;
    AudioFile back = sound("r.wav");
    ASSERT_EQ(back.length(), (int64)file.channels[0].size());
    const size_t n = sizeof(samples) / sizeof(samples[0]);
    for (size_t i = 0; i < n; i++)
      EXPECT_EQ(back.channels[0][i] * full, samples[i].expected) << samples[i].steps;
    EXPECT_EQ(back.channels[0][n] * full, full - 1);
    EXPECT_EQ(back.channels[0][n + 1] * full, -full);
    EXPECT_EQ(back.channels[0][n + 2] * full, full - 1);
    EXPECT_EQ(back.channels[0][n + 3] * full, -full);
  }
}

// -6 dB through gain on 16 bits: the written steps are the exact products
// rounded, with no offset of half a step.
TEST_F(NrvhostAudio, GainOnSixteenBitsHasNoOffset) {
  AudioFile f;
  f.sample_rate = 48000;
  f.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  f.channels.assign(1, {});
  for (int k = -20000; k <= 20000; k += 3) f.channels[0].push_back(k / 32768.0);
  std::string error;
  ASSERT_EQ(write_wav(path("a.wav"), f, error), 0) << error;
  std::ofstream(path("k.xml")) << "<KEYFRAME POSITION=\"0\"><GAIN LEVEL=\"-6\"></GAIN></KEYFRAME>\n";
  Result r = run({"render", "gain", "--in", path("a.wav"), "--out", path("b.wav"), "--keyframes", path("k.xml")});
  ASSERT_EQ(r.status, 0) << r.err;
  AudioFile out = sound("b.wav");
  ASSERT_EQ(out.length(), (int64)f.channels[0].size());
  const double gain = (double)(float)std::pow(10.0, -6 / 20.0);
  double sum = 0, worst = 0;
  for (size_t i = 0; i < f.channels[0].size(); i++) {
    const double error_steps = out.channels[0][i] * 32768 - f.channels[0][i] * 32768 * gain;
    sum += error_steps;
    worst = std::max(worst, std::fabs(error_steps));
  }
  EXPECT_NEAR(sum / f.channels[0].size(), 0.0, 0.05);
  EXPECT_LE(worst, 0.5 + 1e-3);
}

// A failed write leaves the file that was there as it was, and nothing else.
TEST_F(NrvhostAudio, AFailedWriteKeepsTheOldFile) {
  make_sound("a.wav", 2, SF_FORMAT_PCM_16, 200000);  // 800 kB
  make_sound("b.wav", 1, SF_FORMAT_PCM_16, 1000);
  const auto before = fs::file_size(path("b.wav"));
  std::ifstream old_in(path("b.wav"), std::ios::binary);
  const std::string old((std::istreambuf_iterator<char>(old_in)), {});
  Result r = run({"render", "gain", "--in", path("a.wav"), "--out", path("b.wav")}, nullptr, 100000);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(fs::file_size(path("b.wav")), before);
  std::ifstream now_in(path("b.wav"), std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(now_in)), {}), old);
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "stderr.txt") files++;
  EXPECT_EQ(files, 2);  // a.wav and b.wav
}

// Only a regular file (or none) is replaced: a link, a FIFO or a directory
// under the output name is refused and left alone.
TEST_F(NrvhostAudio, OutputsMustBeRegularFiles) {
  make_sound("a.wav", 1, SF_FORMAT_PCM_16);
  make_sound("target.wav", 1, SF_FORMAT_PCM_16, 100);
  const auto target_size = fs::file_size(path("target.wav"));
  fs::create_symlink(path("target.wav"), path("link.wav"));
  ASSERT_EQ(mkfifo(path("fifo.wav").c_str(), 0600), 0);
  fs::create_directory(path("dir.wav"));
  for (const char* out : {"link.wav", "fifo.wav", "dir.wav"}) {
    SCOPED_TRACE(out);
    Result r = run({"render", "gain", "--in", path("a.wav"), "--out", path(out)});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write " + path(out)), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_TRUE(fs::is_symlink(path("link.wav")));
  EXPECT_EQ(fs::file_size(path("target.wav")), target_size);
  EXPECT_TRUE(fs::is_fifo(path("fifo.wav")));
  EXPECT_TRUE(fs::is_directory(path("dir.wav")));
}

// A settings file that is not a regular file is not read (a FIFO would
// block): one line says so and the defaults are used.
TEST_F(NrvhostAudio, ASettingsFifoGivesTheDefaults) {
  make_sound("a.wav", 2, SF_FORMAT_FLOAT);
  ASSERT_EQ(mkfifo(path("normalize.rc").c_str(), 0600), 0);
  Result r = run({"render", "normalize", "--in", path("a.wav"), "--out", path("b.wav")}, dir.c_str());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(path("normalize.rc") + " is not a regular file"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_fifo(path("normalize.rc")));
  AudioFile out = sound("b.wav");
  for (int ch = 0; ch < 2; ch++) {  // defaults: each channel to 0 dB
    double peak = 0;
    for (double v : out.channels[ch]) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 1.0, 1e-4) << ch;
  }
}

// A target level past the range of the host's level controls (-96 .. 40 dB)
// is held to it when used; no number is 0 dB.
TEST_F(NrvhostAudio, NormalizeHoldsTheTargetLevel) {
  make_sound("a.wav", 2, SF_FORMAT_FLOAT);
  struct Case {
    const char* db;
    double peak;
  } cases[] = {{"inf", 100.0}, {"1e308", 100.0}, {"50", 100.0}, {"-inf", 0.0}, {"-1e308", 0.0},
               {"nan", 1.0},   {"-6", 0.501187}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db);
    std::ofstream(path("normalize.rc")) << "DBOVER " << c.db << "\nSEPERATE_TRACKS 1\n";
    Result r = run({"render", "normalize", "--in", path("a.wav"), "--out", path("b.wav")}, dir.c_str());
    ASSERT_EQ(r.status, 0) << r.err;
    AudioFile out = sound("b.wav");
    for (int ch = 0; ch < 2; ch++) {
      double peak = 0;
      for (double v : out.channels[ch]) {
        ASSERT_TRUE(std::isfinite(v));
        peak = std::max(peak, std::fabs(v));
      }
      EXPECT_NEAR(peak, c.peak, 1e-4 * std::max(1.0, c.peak)) << ch;
    }
  }
  // A peak so small that its gain overflows still reaches the target.
  AudioFile tiny;
  tiny.sample_rate = 8000;
  tiny.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
  const double least = std::numeric_limits<double>::denorm_min();
  tiny.channels = {{0.0, least, -2 * least, 3 * least}};
  std::string error;
  ASSERT_EQ(write_wav(path("tiny.wav"), tiny, error), 0) << error;
  std::ofstream(path("normalize.rc")) << "DBOVER 0\nSEPERATE_TRACKS 1\n";
  Result r = run({"render", "normalize", "--in", path("tiny.wav"), "--out", path("b.wav")}, dir.c_str());
  ASSERT_EQ(r.status, 0) << r.err;
  AudioFile out = sound("b.wav");
  ASSERT_EQ(out.length(), 4);
  EXPECT_EQ(out.channels[0][0], 0.0);
  EXPECT_NEAR(out.channels[0][1], 1.0 / 3, 1e-12);
  EXPECT_NEAR(out.channels[0][2], -2.0 / 3, 1e-12);
  EXPECT_NEAR(out.channels[0][3], 1.0, 1e-12);
}

// A long sound is read and written in blocks: rendering it through gain
// (realtime) and normalize (rendered, reading the track twice) needs hardly
// more memory than a render of one second.  Ten minutes of 48 kHz stereo by default;
// NRV_AUDIO_MINUTES sets another length (scripts/audio-memory.sh runs an
// hour).
TEST_F(NrvhostAudio, LongSoundsRenderInBoundedMemory) {
  const char* minutes_env = getenv("NRV_AUDIO_MINUTES");
  const int64 minutes = minutes_env && atoi(minutes_env) > 0 ? atoi(minutes_env) : 10;
  const int64 rate = 48000, length = rate * 60 * minutes, block = 48000;
  // Steps of a 16-bit sample: a ramp that repeats, other on each channel.
  auto step = [](int c, int64 i) { return (double)((i * (c ? 7 : 3)) % 60001 - 30000); };
  auto write_sound = [&](const std::string& name, int64 samples) {
    SoundWriter w;
    std::string error;
    ASSERT_EQ(w.open(path(name), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, (int)rate, error), 0) << error;
    std::vector<double> a(block), b(block);
    const double* rows[] = {a.data(), b.data()};
    for (int64 start = 0; start < samples; start += block) {
      for (int64 i = 0; i < block; i++) a[i] = step(0, start + i) / 32768, b[i] = step(1, start + i) / 32768;
      ASSERT_EQ(w.write(rows, block, error), 0) << error;
    }
    ASSERT_EQ(w.commit(error), 0) << error;
  };
  write_sound("long.wav", length);
  write_sound("second.wav", rate);
  std::ofstream(path("k.xml")) << "<KEYFRAME POSITION=\"0\"><GAIN LEVEL=\"-6\"></GAIN></KEYFRAME>\n";
  // The program's own size (and the sanitizers' when they are built in) is
  // what a render of one second peaks at; the long render may add little to
  // it.  One whole-track copy of ten minutes of stereo in doubles is 230 MB.
  const long margin_kb = 40 * 1024;
  Result r0 = run({"render", "gain", "--in", path("second.wav"), "--out", path("gain0.wav"), "--keyframes", path("k.xml")});
  ASSERT_EQ(r0.status, 0) << r0.err;
  Result r = run({"render", "gain", "--in", path("long.wav"), "--out", path("gain.wav"), "--keyframes", path("k.xml")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(r.peak_kb, r0.peak_kb + margin_kb) << "peak resident size of the gain render";
  Result n0 = run({"render", "normalize", "--in", path("second.wav"), "--out", path("norm0.wav")});
  ASSERT_EQ(n0.status, 0) << n0.err;
  Result n = run({"render", "normalize", "--in", path("long.wav"), "--out", path("norm.wav")});
  ASSERT_EQ(n.status, 0) << n.err;
  EXPECT_LT(n.peak_kb, n0.peak_kb + margin_kb) << "peak resident size of the normalize render";
  printf("%lld minutes of 48 kHz stereo: peak resident size %ld kB through gain, %ld kB through normalize "
         "(one second: %ld kB, %ld kB)\n",
         (long long)minutes, r.peak_kb, n.peak_kb, r0.peak_kb, n0.peak_kb);

  // Spot checks of both results, read in blocks.
  const double gain = (double)(float)std::pow(10.0, -6 / 20.0);
  const double norm[2] = {32768.0 / 30000, 32768.0 / 30000};  // each channel's peak to 0 dB
  struct Check {
    const char* file;
    double scale[2];
  } checks[] = {{"gain.wav", {gain, gain}}, {"norm.wav", {norm[0], norm[1]}}};
  for (const auto& c : checks) {
    SCOPED_TRACE(c.file);
    SoundReader in;
    std::string error;
    ASSERT_EQ(in.open(path(c.file), error), 0) << error;
    ASSERT_EQ(in.length(), length);
    ASSERT_EQ(in.channels(), 2);
    double x[2];
    double* rows[] = {&x[0], &x[1]};
    for (int64 i = 0; i < length; i += length / 997) {
      ASSERT_EQ(in.read(rows, i, 1, error), 0) << error;
      for (int ch = 0; ch < 2; ch++) {
        const double expected = std::min(32767.0, std::max(-32768.0, step(ch, i) * c.scale[ch]));
        ASSERT_NEAR(x[ch] * 32768, expected, 0.5 + 1e-3) << ch << " " << i;
      }
    }
  }
}

// Plug-ins that feed a window (meter frames, window messages) render a long
// sound without keeping what they send: no window takes it there.
TEST_F(NrvhostAudio, WindowFeedsDoNotGrowWithTheSound) {
  make_sound("second.wav", 2, SF_FORMAT_PCM_16, 48000);
  make_sound("long.wav", 2, SF_FORMAT_PCM_16, 48000 * 60);
  // The sanitizers' quarantine holds freed memory back for a while, which
  // would make every frame let go look kept.
  const char* old = getenv("ASAN_OPTIONS");
  const std::string saved = old ? old : "";
  setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "quarantine_size_mb=0").c_str(), 1);
  // A minute of meter frames or wave pictures kept would be 40 MB and more.
  const long margin_kb = 16 * 1024;
  for (const char* plugin : {"graphic", "wavescope"}) {
    SCOPED_TRACE(plugin);
    Result r0 = run({"render", plugin, "--in", path("second.wav"), "--out", path("a.wav")});
    ASSERT_EQ(r0.status, 0) << r0.err;
    Result r = run({"render", plugin, "--in", path("long.wav"), "--out", path("b.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(r.peak_kb, r0.peak_kb + margin_kb) << "one second: " << r0.peak_kb << " kB";
    EXPECT_EQ(sound("b.wav").length(), 48000 * 60);
  }
  if (old) setenv("ASAN_OPTIONS", saved.c_str(), 1);
  else unsetenv("ASAN_OPTIONS");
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

TEST_F(NrvhostAudio, TimeAndPitchEffectsWriteTheirLengths) {
  make_sound("a.wav", 2, SF_FORMAT_PCM_16, 20001);
  const int64 n = 20001;
  // The real-time ones keep the length of the track.
  struct Realtime {
    const char* name;
    const char* keyframe;
  };
  for (const Realtime& k : {Realtime{"stretchratio", "<STRETCHRATIO NUM=\"1\" DENOM=\"2\" SIZE=\"40\"></STRETCHRATIO>"},
                            Realtime{"pitch", "<PITCH SCALE=\"1.5\" SIZE=\"2048\"></PITCH>"},
                            Realtime{"sampleratio", "<SAMPLERATIO SCALE=\"2\" DENOM=\"1\"></SAMPLERATIO>"}}) {
    std::ofstream(path("k.xml")) << "<KEYFRAME POSITION=\"0\">" << k.keyframe << "</KEYFRAME>\n";
    Result r = run({"render", k.name, "--in", path("a.wav"), "--out", path("b.wav"), "--keyframes", path("k.xml")});
    ASSERT_EQ(r.status, 0) << k.name << ": " << r.err;
    const AudioFile out = sound("b.wav");
    EXPECT_EQ(out.channels.size(), 2u) << k.name;
    EXPECT_EQ(out.length(), n) << k.name;
  }
  // The rendered ones write their selection at the scale: truncate(20001 x
  // 2 + 0.5) for the time stretch by either method, truncate(20001 / 2 +
  // 0.5) for resample.
  struct Rendered {
    const char* name;
    const char* rc;
    const char* settings;
    int64 length;
  };
  for (const Rendered& k : {Rendered{"lengthchange", "lengthchange.rc", "SCALE 2\nUSE_FFT 0\n", 40002},
                            Rendered{"lengthchange", "lengthchange.rc", "SCALE 2\nUSE_FFT 1\n", 40002},
                            Rendered{"resample", "resample.rc", "SCALE 2\n", 10001}}) {
    std::ofstream(path(k.rc)) << k.settings;
    Result r = run({"render", k.name, "--in", path("a.wav"), "--out", path("b.wav")}, dir.c_str());
    ASSERT_EQ(r.status, 0) << k.name << ": " << r.err;
    const AudioFile out = sound("b.wav");
    EXPECT_EQ(out.channels.size(), 2u) << k.name;
    EXPECT_EQ(out.length(), k.length) << k.name << " " << k.settings;
  }
}

}  // namespace
