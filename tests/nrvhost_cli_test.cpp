// The command-line host run as a program on the built brightness plug-in:
// what it writes, and that every error is one line on standard error with a
// non-zero exit and leaves the input alone.
#include "audio_io.h"
#include "image_io.h"
#include "testpicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A status of -1 means that the program did not exit by itself: the fork failed or a signal ended
// it.
struct Result {
  int status = -1;
  std::string out, err;
};

// Reads in binary so that two files can be compared byte for byte. A file that cannot be opened
// gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test has a fresh directory with one 48 by 24 picture in it. The tests pass command lines to
// run, which returns the status and both output streams, and then examine the files left behind
// with picture, mean and read_file.
class NrvhostCli : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/nrvhost_cli_XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir = pattern;
    in = dir + "/in.png";
    out = dir + "/out.png";
    std::string error;
    auto picture = make_test_picture(48, 24);
    ASSERT_EQ(write_png(in, picture.get(), error), 0) << error;
    // The bytes as first written are the reference against which tests prove that the program left
    // its input alone.
    in_bytes = read_file(in);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs nrvhost with the arguments; "@in", "@out" and "@dir/" are replaced by
  // the fixture's paths.
  Result run(std::vector<std::string> args) {
    // The names "@in" and "@out" count only as a whole argument, and "@dir/" only at the start of
    // one. Dropping the first four characters keeps the slash, so "@dir/none.png" becomes the
    // directory followed by "/none.png". This lets tables of cases be written without knowing the
    // random directory name.
    for (auto& a : args) {
      if (a == "@in") a = in;
      else if (a == "@out") a = out;
      else if (a.rfind("@dir/", 0) == 0) a = dir + a.substr(4);
    }
    const std::string out_file = dir + "/stdout.txt", err_file = dir + "/stderr.txt";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(NRVHOST_PROGRAM));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Empties the buffers before the fork, so that the child does not hold a second copy of
    // pending test output.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      // The child leaves with _exit here and after a failed execv, so it never returns into the
      // test framework or runs the parent's exit handlers. The two codes, 126 and 127, tell a
      // failed redirection from a program that could not be started.
      if (!freopen(out_file.c_str(), "w", stdout) || !freopen(err_file.c_str(), "w", stderr)) _exit(126);
      execv(NRVHOST_PROGRAM, argv.data());
      _exit(127);
    }
    Result result;
    int status = 0;
    // waitpid also makes sure that the program has finished writing before its output files are
    // read.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = read_file(out_file);
    result.err = read_file(err_file);
    // With both files gone, a later run whose child fails before opening them reads empty text and
    // not the output of this run.
    fs::remove(out_file);
    fs::remove(err_file);
    return result;
  }

  // Records a failure and returns null when the file cannot be read, so callers check the pointer
  // before they use it.
  std::unique_ptr<VFrame> picture(const std::string& path) {
    std::string error;
    auto frame = read_png(path, error);
    EXPECT_TRUE(frame) << error;
    return frame;
  }

  // Averages the bytes of all channels, alpha included. It takes one byte per component, 48 * 3 =
  // 144 for a row of the test picture, so a deeper frame has to be converted to 8 bits first.
  static double mean(const VFrame* frame) {
    double sum = 0;
    const int n = frame->get_w() * KT_CModels::components(frame->get_color_model());
    for (int y = 0; y < frame->get_h(); y++)
      for (int i = 0; i < n; i++) sum += frame->get_row(y)[i];
    // The product is taken in double, so a large frame cannot overflow an int.
    return sum / ((double)n * frame->get_h());
  }

  void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  std::string dir, in, out, in_bytes;
};

TEST_F(NrvhostCli, RenderBrightensThePictureAndLeavesTheInput) {
  Result r = run({"render", "brightness", "--in", "@in", "--out", "@out", "--set", "brightness=50"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto before = picture(in), after = picture(out);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(after->get_w(), 48);
  EXPECT_EQ(after->get_h(), 24);
  EXPECT_EQ(after->get_color_model(), BC_RGB888);
  // Asks for a clear rise and not an exact value, since clipping at white makes the gain depend on
  // the picture.
  EXPECT_GT(mean(after.get()), mean(before.get()) + 10);
  EXPECT_EQ(read_file(in), in_bytes);

  // Default settings leave the picture as it was.
  r = run({"render", "brightness", "--in", "@in", "--out", "@out"});
  ASSERT_EQ(r.status, 0) << r.err;
  after = picture(out);
  EXPECT_TRUE(after && after->equals(before.get()));
}

struct CliError {
  const char* what;
  std::vector<std::string> args;
  const char* message;  // part of the one line on standard error
};

TEST_F(NrvhostCli, ErrorsAreOneLineAndANonZeroExit) {
  // The two files fail at different stages: the first is well-formed but its position is no
  // number, while the second never closes the quote around its brightness value.
  write_text(dir + "/bad.xml", "<KEYFRAME POSITION=\"x\"></KEYFRAME>\n");
  write_text(dir + "/malformed.xml", "<KEYFRAME POSITION=\"0\"><BRIGHTNESS BRIGHTNESS=\"3></KEYFRAME>\n");
  const std::vector<std::string> base = {"--in", "@in", "--out", "@out"};
  // Builds a complete, valid render command and appends the faulty part, so that the option under
  // test is the only thing wrong. The list base still holds "@in" and "@out", which run replaces
  // later.
  auto render = [&](std::vector<std::string> extra, const std::string& plugin = "brightness") {
    std::vector<std::string> args = {"render", plugin};
    args.insert(args.end(), base.begin(), base.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  const CliError cases[] = {
      {"unknown plug-in", render({}, "nosuch"), "unknown plug-in 'nosuch'"},
      {"unknown parameter", render({"--set", "gain=1"}), "Brightness/Contrast: unknown parameter 'gain'"},
      {"set without value", render({"--set", "brightness"}), "--set takes NAME=VALUE"},
      {"missing input", {"render", "brightness", "--in", "@dir/none.png", "--out", "@out"}, "cannot open"},
      {"input not a picture", {"render", "brightness", "--in", "@dir/bad.xml", "--out", "@out"}, "is not a PNG file"},
      {"bad keyframe position", render({"--keyframes", "@dir/bad.xml"}), "bad.xml: line 1: POSITION \"x\""},
      {"malformed keyframe", render({"--keyframes", "@dir/malformed.xml"}), "is not well-formed XML"},
      {"missing keyframe file", render({"--keyframes", "@dir/none.xml"}), "cannot open"},
      {"output is the input", {"render", "brightness", "--in", "@in", "--out", "@in"}, "is the input picture"},
      {"output is the input by another name",
       {"render", "brightness", "--in", "@in", "--out", "@dir/./in.png"}, "is the input picture"},
      {"unknown model", render({"--model", "rgb9"}), "unknown colour model 'rgb9'"},
      {"negative position", render({"--position", "-1"}), "--position takes a whole number"},
      {"no output", {"render", "brightness", "--in", "@in"}, "render needs --out"},
      {"unknown option", render({"--frobnicate", "1"}), "unknown option --frobnicate"},
      {"unknown command", {"paint"}, "unknown command 'paint'"},
      {"params of unknown plug-in", {"params", "nosuch"}, "unknown plug-in 'nosuch'"},
      {"bench size", {"bench", "brightness", "--size", "0x10"}, "--size width"},
  };
  // All cases share one directory. None may create the output picture, so a file left by one case
  // would make the following ones fail too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = run(c.args);
    EXPECT_NE(r.status, 0);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(r.err.rfind("nrvhost: ", 0), 0u) << r.err;
    // One newline in the whole text means one line, so neither a usage text nor a second message
    // may follow.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(read_file(in), in_bytes);
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(NrvhostCli, KeyframesInterpolateByPositionAndSetValuesHoldThere) {
  // Contrast and luma are the same in both keyframes, so brightness is the only value that moves:
  // 0 at position 0 and 50 at position 100.
  write_text(dir + "/keys.xml",
             "<KEYFRAME POSITION=\"0\">\n<BRIGHTNESS BRIGHTNESS=\"0\" CONTRAST=\"0\" LUMA=\"1\"></BRIGHTNESS>\n</KEYFRAME>\n"
             "<KEYFRAME POSITION=\"100\">\n<BRIGHTNESS BRIGHTNESS=\"50\" CONTRAST=\"0\" LUMA=\"1\"></BRIGHTNESS>\n</KEYFRAME>\n");
  struct Case {
    const char* what;
    std::vector<std::string> keyed, plain;  // the same picture two ways
  };
  // Position 50 is half of the way, so brightness is 0 + 50 * 50 / 100 = 25. Position 150 lies
  // past the last keyframe and holds its 50. In the third case the contrast given with --set
  // replaces the keyframes' 0 while brightness is still interpolated.
  const Case cases[] = {
      {"halfway", {"--position", "50"}, {"--set", "brightness=25"}},
      {"after the last keyframe", {"--position", "150"}, {"--set", "brightness=50"}},
      {"set between keyframes", {"--position", "50", "--set", "contrast=20"},
       {"--set", "brightness=25", "--set", "contrast=20"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> keyed = {"render", "brightness", "--in", "@in", "--out", "@dir/keyed.png",
                                      "--keyframes", "@dir/keys.xml"};
    keyed.insert(keyed.end(), c.keyed.begin(), c.keyed.end());
    std::vector<std::string> plain = {"render", "brightness", "--in", "@in", "--out", "@dir/plain.png"};
    plain.insert(plain.end(), c.plain.begin(), c.plain.end());
    // Both commands start from the same input, so equal pictures mean that the keyframes gave the
    // same settings as the plain values.
    Result a = run(keyed), b = run(plain);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    auto fa = picture(dir + "/keyed.png"), fb = picture(dir + "/plain.png");
    ASSERT_TRUE(fa && fb);
    EXPECT_TRUE(fa->equals(fb.get()));
    // Without this check the test would also pass if both commands left the picture unchanged.
    EXPECT_FALSE(fa->equals(picture(in).get()));
  }
}

TEST_F(NrvhostCli, TheModelChoosesTheOutputDepthAndAlpha) {
  // Pairs the model asked for with the one read back from the PNG. The file holds RGB with 8 or 16
  // bits, so float models come back as 16-bit and YUV models as RGB, each with alpha only if the
  // model had it. The last entry shows that a model can also be given by number.
  const std::pair<const char*, int> cases[] = {
      {"rgb8", BC_RGB888},         {"rgba8", BC_RGBA8888}, {"rgb16", BC_RGB161616},
      {"yuva16", BC_RGBA16161616}, {"rgbf", BC_RGB161616}, {"rgbaf", BC_RGBA16161616},
      {"yuv8", BC_RGB888},         {"10", BC_RGBA8888},
  };
  auto source = picture(in);
  for (const auto& [model, png_model] : cases) {
    SCOPED_TRACE(model);
    Result r = run({"render", "brightness", "--in", "@in", "--out", "@out", "--model", model, "--set",
                 "brightness=20"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto result = picture(out);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->get_color_model(), png_model);
    // The result may have 16 bits or alpha, while mean reads bytes and would count alpha.
    // Converting to 8-bit RGB makes it comparable with the source.
    VFrame as8(48, 24, BC_RGB888);
    as8.transfer_from(result.get());
    EXPECT_GT(mean(&as8), mean(source.get()) + 5);
    // Removed so that the next model cannot pass on the picture of this one.
    fs::remove(out);
  }
  // A 16-bit picture stays 16-bit by default.
  VFrame deep(8, 8, BC_RGBA16161616);
  std::string error;
  // The test sets no pixels in this frame because only its colour model is checked afterwards.
  ASSERT_EQ(write_png(dir + "/deep.png", &deep, error), 0) << error;
  Result r = run({"render", "brightness", "--in", "@dir/deep.png", "--out", "@out"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto result = picture(out);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->get_color_model(), BC_RGBA16161616);
}

TEST_F(NrvhostCli, ListAndParamsDescribeThePlugin) {
  Result r = run({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  bool found = false;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("brightness ", 0) == 0)
      found = line.find("Brightness/Contrast") != std::string::npos &&
              line.find("video, realtime") != std::string::npos;
  EXPECT_TRUE(found) << r.out;

  // The values set here have to appear as the current value, while the default stays 0. That shows
  // the description is taken from the plug-in after --set was applied.
  r = run({"params", "brightness", "--set", "brightness=12.5", "--set", "luma=0"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Neighbouring literals without a comma join into one string, so the list has four parts to
  // find: the title, the whole brightness entry, the start of the luma entry, and a run of
  // controls from slider to action.
  for (const char* part :
       {"\"title\": \"Brightness/Contrast\"",
        "{\"name\": \"brightness\", \"label\": \"Brightness\", \"type\": \"float\", \"value\": \"12.5\", "
        "\"default_value\": \"0\", \"min\": -100, \"max\": 100, \"has_range\": true, \"spare\": \"\", "
        "\"options\": [], \"option_labels\": []}",
        "\"name\": \"luma\", \"label\": \"Boost luminance only\", \"type\": \"bool\", \"value\": \"0\"",
        "{\"kind\": \"slider\", \"label\": \"Brightness\", \"group\": \"Adjust\", \"params\": "
        "[\"brightness\"], \"hints\": \"decimals=2;step=0.01;low=Dark;high=Bright\"}",
        "{\"kind\": \"action\", \"label\": \"Reset\", \"group\": \"\", \"params\": [\"reset\"], \"hints\": \"\"}"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

TEST_F(NrvhostCli, DemoWritesEveryPictureAndBenchReportsARate) {
  // The test does not create this directory, so the program has to make it.
  Result r = run({"demo", "--out", "@dir/demo"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* file : {"source.png", "brightness.png", "brightness-brightness30-contrast20.png"})
    EXPECT_TRUE(picture(dir + "/demo/" + file)) << file;
  // The report names the directory by its absolute path without "." or ".." parts, so the expected
  // text is normalised in the same way.
  EXPECT_NE(r.out.find(fs::absolute(dir + "/demo").lexically_normal().string()), std::string::npos) << r.out;
  // The picture with changed settings has to differ from its source, otherwise the demo would show
  // nothing.
  EXPECT_FALSE(picture(dir + "/demo/source.png")
                   ->equals(picture(dir + "/demo/brightness-brightness30-contrast20.png").get()));

  r = run({"bench", "brightness", "--size", "64x32", "--frames", "2", "--threads", "2", "--model", "yuv8",
           "--set", "brightness=10"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("64x32 YUV-8 Bit, 2 threads, 2 frames"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("frames/s"), std::string::npos) << r.out;

  r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: nrvhost", 0), 0u) << r.out;
}

// With --in the levels plug-in renders the picture once before the panel is
// saved: its histogram bars (drawn in grey 144) appear above the rails'
// handles.
TEST_F(NrvhostCli, PanelWithAPictureShowsItsHistogram) {
  // Counts the pixels of exactly this grey. The step between pixels is 3 bytes for RGB and 4
  // otherwise, and a fourth byte is ignored.
  auto bars = [](const VFrame* shot) {
    int n = 0;
    for (int y = 0; y < shot->get_h(); y++)
      for (int x = 0; x < shot->get_w(); x++) {
        const unsigned char* p = shot->get_row(y) + x * (shot->get_color_model() == BC_RGB888 ? 3 : 4);
        if (p[0] == 144 && p[1] == 144 && p[2] == 144) n++;
      }
    return n;
  };
  // The panel without an input is the baseline: whatever else has the same grey is in both counts
  // and drops out of the comparison.
  Result r = run({"panel", "histogram", "--png", "@dir/empty.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run({"panel", "histogram", "--in", "@in", "--png", "@dir/measured.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto empty = picture(dir + "/empty.png"), measured = picture(dir + "/measured.png");
  ASSERT_TRUE(empty && measured);
  // The midtones handle has the bars' grey too: only the bars make the
  // difference.
  EXPECT_GT(bars(measured.get()), bars(empty.get()) + 300);

  // An input that cannot be read has to fail the command before a panel picture is written, even
  // though the panel could be drawn without it.
  r = run({"panel", "histogram", "--in", "@dir/none.png", "--png", "@out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(out));
}

// The grading panels: the tone curve draws the histogram of the picture it
// rendered behind its curve (grey 132); the grade wheels draw three
// saturated colour discs.
TEST_F(NrvhostCli, GradingPanelsShowTheirPictures) {
  // Counts the pixels that the given test accepts. The test receives a pointer to the first byte
  // of a pixel and may read three bytes from it.
  auto count = [](const VFrame* shot, const std::function<bool(const unsigned char*)>& take) {
    const int step = shot->get_color_model() == BC_RGB888 ? 3 : 4;
    int n = 0;
    for (int y = 0; y < shot->get_h(); y++)
      for (int x = 0; x < shot->get_w(); x++)
        if (take(shot->get_row(y) + x * step)) n++;
    return n;
  };
  auto backdrop = [](const unsigned char* p) { return p[0] == 132 && p[1] == 132 && p[2] == 132; };
  Result r = run({"panel", "tonecurve", "--png", "@dir/curve-empty.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run({"panel", "tonecurve", "--in", "@in", "--png", "@dir/curve.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto empty = picture(dir + "/curve-empty.png"), measured = picture(dir + "/curve.png");
  ASSERT_TRUE(empty && measured);
  // Grey 132 elsewhere in the panel is counted both times, so the extra 300 pixels have to come
  // from the picture that was rendered.
  EXPECT_GT(count(measured.get(), backdrop), count(empty.get(), backdrop) + 300);

  r = run({"panel", "gradewheels", "--png", "@dir/wheels.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto wheels = picture(dir + "/wheels.png");
  ASSERT_TRUE(wheels);
  EXPECT_GE(wheels->get_w(), 360);
  // Each disc is at least 120 px across; its outer ring is fully saturated.
  const int vivid = count(wheels.get(), [](const unsigned char* p) {
    // The spread between the largest and smallest channel is 0 for any grey and 255 for a fully
    // saturated colour, so the greys of the panel are never counted.
    return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 230;
  });
  // A disc 120 pixels across covers about 11300 pixels, so 3000 for each of the three discs asks
  // for roughly a quarter of its area.
  EXPECT_GT(vivid, 3 * 3000);
}

TEST_F(NrvhostCli, PanelWritesAPictureOfTheNativePanel) {
  Result r = run({"panel", "spillkey", "--png", "@dir/panel.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto shot = picture(dir + "/panel.png");
  ASSERT_TRUE(shot);
  EXPECT_GE(shot->get_w(), 360);  // the panel's minimum width
  EXPECT_GT(shot->get_h(), 400);
  EXPECT_GT(mean(shot.get()), 10);  // something was drawn

  // The status tells two kinds of failure apart: 2 for a command line that lacks a required
  // option, 1 for a complete command that could not be carried out.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
    int status;
  } cases[] = {
      {"no picture file", {"panel", "spillkey"}, "panel needs --png FILE", 2},
      {"plug-in without a panel", {"panel", "brightness", "--png", "@out"}, "has no native panel", 1},
      {"unknown plug-in", {"panel", "nosuch", "--png", "@out"}, "unknown plug-in 'nosuch'", 1},
      {"unwritable picture", {"panel", "spillkey", "--png", "@dir/none/x.png"}, "cannot write", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(std::string("nrvhost: ")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The output name is given in two of these cases, and in neither may the refused command leave
    // a file there.
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace

namespace {

// A plug-in given a file of the other kind says so in one line; a bench
// whose settings leave the frame as it is says that it timed the
// pass-through; an output name that is no regular file is left alone.
TEST_F(NrvhostCli, WrongKindsPassThroughAndOutputsThatAreNoFiles) {
  AudioFile sound;
  sound.sample_rate = 8000;
  sound.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  sound.channels.assign(1, std::vector<double>(100, 0.25));
  std::string error;
  ASSERT_EQ(write_wav(dir + "/a.wav", sound, error), 0) << error;
  // Nobody reads from this FIFO, so an ordinary open for writing would block and run would wait
  // for the program without end. The case can finish only if the program looks at the kind of file
  // first.
  ASSERT_EQ(mkfifo((dir + "/fifo.png").c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // A std::string and not a plain pointer, because the messages contain paths that are known
    // only when the test runs.
    std::string message;
  };
  const Case cases[] = {
      {"audio plug-in on a picture", {"render", "gain", "--in", "@in", "--out", "@dir/b.wav"},
       "'gain' is an audio plug-in and " + in + " is a picture"},
      {"video plug-in on a sound", {"render", "brightness", "--in", "@dir/a.wav", "--out", "@out"},
       "'brightness' is a video plug-in and " + dir + "/a.wav is a sound file"},
      {"output is a FIFO", {"render", "brightness", "--in", "@in", "--out", "@dir/fifo.png"},
       "cannot write " + dir + "/fifo.png: it is a FIFO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("nrvhost: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir + "/b.wav"));
  EXPECT_FALSE(fs::exists(out));
  // The name still has to be a FIFO, which rules out that the program deleted it or put a picture
  // in its place.
  EXPECT_TRUE(fs::is_fifo(dir + "/fifo.png"));

  const std::string note = "passes the frame through, so this measures the pass-through";
  // With default settings brightness changes nothing, so the bench has to print the note. The
  // second bench sets brightness to 10, which makes real work, and the note has to be gone.
  Result r = run({"bench", "brightness", "--size", "32x16", "--frames", "2", "--threads", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(note), std::string::npos) << r.out;
  r = run({"bench", "brightness", "--size", "32x16", "--frames", "2", "--threads", "1", "--set",
           "brightness=10"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("frames/s"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(note), std::string::npos) << r.out;
}

// How many times `what` stands in `text`.
int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  // The search goes on one character after each match, so overlapping matches count: "aa" stands
  // twice in "aaa". An empty text gives 0.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// The table of every plug-in, here cut down to a few: each setting of a named
// plug-in gets a row per video model with its ratio to the copy, the sound
// plug-in one row, and the settings named do change the picture.
TEST_F(NrvhostCli, BenchAllPrintsARowPerSettingAndModel) {
  // Only two plug-ins and one frame are timed, which keeps the test short. The output is added to
  // the failure message since the table itself may show what went wrong.
  Result r = run({"bench", "--all", "--only", "brightness,gain", "--frames", "1", "--seconds", "1"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto rows_of = [&](const std::string& start) { return occurrences(r.out, start); };
  // Three rows for each setting, one per video model, so brightness has 2 * 3 = 6 rows in all. The
  // sound plug-in has no video models and gets a single row.
  EXPECT_EQ(rows_of("| brightness | brightness 30, contrast 20, luma only | "), 3) << r.out;
  EXPECT_EQ(rows_of("| brightness | brightness 30, contrast 20, all channels | "), 3) << r.out;
  for (const char* model : {"| RGBA-8 Bit |", "| RGB-Float |", "| YUV-8 Bit |"})
    EXPECT_NE(r.out.find(model), std::string::npos) << model;
  EXPECT_EQ(rows_of("| gain | gain -6 dB | "), 1) << r.out;
  EXPECT_EQ(r.out.find("passes the frame through"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;
  // A plug-in that --only does not name must have no row, which shows that the list really limits
  // the table.
  EXPECT_EQ(r.out.find("| threshold |"), std::string::npos) << r.out;
  // A plug-in name that is not a file times nothing.
  r = run({"bench", "--all", "--only", "nosuchplugin", "--frames", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("| nosuch"), std::string::npos) << r.out;
}

// Passes over the table give each row once, from its fastest pass, and the
// table says so; a count of runs out of range is refused.
TEST_F(NrvhostCli, BenchAllRunsPrintEachRowOnce) {
  // Two passes over three alpha models and one gain setting make eight measurements, but the table
  // may show only 3 + 1 = 4 rows.
  Result r = run({"bench", "--all", "--only", "alpha,gain", "--frames", "1", "--seconds", "1", "--runs", "2"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto rows_of = [&](const std::string& start) { return occurrences(r.out, start); };
  EXPECT_EQ(rows_of("| alpha | "), 3) << r.out;
  EXPECT_EQ(rows_of("| gain | "), 1) << r.out;
  EXPECT_NE(r.out.find("each row the run with the least one-thread time"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("each time the least of the runs"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;
  // Zero runs would leave no measurement to print, so the count is refused with an error status.
  r = run({"bench", "--all", "--only", "alpha", "--runs", "0"});
  EXPECT_NE(r.status, 0) << r.out;
}

}  // namespace
