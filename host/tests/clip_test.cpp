// Clips: video files and picture sequences read back as written, the
// render of a clip through plug-ins that read other positions and several
// tracks, and what bad input gives.
#include "clip_io.h"
#include "framesource.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A new directory for each instance, removed with its contents when the instance goes out of
// scope, so tests need no clean-up of their own and share no files.
class TempDir {
 public:
  TempDir() {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/nrv_clip_test_XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::vector<std::string> entries() const {
    std::vector<std::string> list;
    for (const auto& e : fs::directory_iterator(path)) list.push_back(e.path().filename().string());
    // The directory iterator gives no fixed order; sorted names let two listings be compared with
    // ==.
    std::sort(list.begin(), list.end());
    return list;
  }
  std::string path;
};

struct Result {
  // Stays -1 for a run that did not exit normally, such as one ended by a signal, so it can't be
  // mistaken for success.
  int status = -1;
  std::string out, err;
};

// Runs nrvhost with the arguments (quoted for the shell), environment
// assignments in front.
Result nrvhost(const std::string& arguments, const std::string& env = "") {
  // The captured streams go to a directory of their own. In the test's directory they would show
  // up in entries() and upset the comparisons of listings before and after a run.
  TempDir capture;
  const std::string cmd = env + (env.empty() ? "" : " ") + std::string(NRVHOST_PROGRAM) + " " + arguments +
                          " >" + capture.file("out") + " 2>" + capture.file("err");
  Result r;
  const int raw = system(cmd.c_str());
  // system returns a wait status, not the exit code, so it has to be unpacked first.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream o(capture.file("out")), e(capture.file("err"));
  r.out.assign(std::istreambuf_iterator<char>(o), {});
  r.err.assign(std::istreambuf_iterator<char>(e), {});
  return r;
}

// Frames whose first component carries a number: base + index in every
// pixel, the others a pattern.
std::vector<std::unique_ptr<VFrame>> numbered(int n, int base, int w = 64, int h = 48) {
  // base + n - 1 must not exceed 255, or the numbers wrap in the byte. The tests here reach 111 at
  // most.
  std::vector<std::unique_ptr<VFrame>> frames;
  for (int i = 0; i < n; i++) {
    auto f = std::make_unique<VFrame>(w, h, BC_RGB888);
    // The pattern fills the whole frame first; the loop below then overwrites the first component
    // only.
    fill_pattern(f.get(), 100 + i);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) f->get_row(y)[3 * x] = (unsigned char)(base + i);
    frames.push_back(std::move(f));
  }
  return frames;
}

std::vector<std::unique_ptr<VFrame>> patterned(int n, int model, int w = 64, int h = 48) {
  std::vector<std::unique_ptr<VFrame>> frames;
  for (int i = 0; i < n; i++) {
    frames.push_back(std::make_unique<VFrame>(w, h, model));
    // The argument differs from frame to frame (7, 38, 69, ...), so that a frame delivered for the
    // wrong position shows up in the comparison.
    fill_pattern(frames.back().get(), 7 + 31 * i);
  }
  return frames;
}

// Size and color model come from the first frame, so the list must not be empty. A failed ASSERT
// leaves this helper only: the calling test is marked as failed but runs on.
void write_clip(const std::string& path, const std::vector<std::unique_ptr<VFrame>>& frames,
                double rate = 25, const std::string& codec = "") {
  std::string error;
  const VFrame* f0 = frames[0].get();
  auto writer = open_clip_writer(path, f0->get_w(), f0->get_h(), f0->get_color_model(), rate, codec, error);
  ASSERT_TRUE(writer) << error;
  for (const auto& f : frames) ASSERT_EQ(writer->write(f.get(), error), 0) << error;
  ASSERT_EQ(writer->finish(error), 0) << error;
}

// Writes one KEYFRAME element per line and returns the path for the command line. The second part
// of each pair goes in unescaped, as it is markup itself.
std::string keyframe_file(const TempDir& dir, const std::string& name,
                          const std::vector<std::pair<int, std::string>>& blocks) {
  std::ofstream f(dir.file(name));
  for (const auto& b : blocks) f << "<KEYFRAME POSITION=\"" << b.first << "\">" << b.second << "</KEYFRAME>\n";
  return dir.file(name);
}

// First component of pixel x in row 0, where the test plug-ins leave their results. The factor 3
// holds for BC_RGB888 frames only.
int component(VFrame* f, int x) { return f->get_row(0)[3 * x]; }

// -- round trips ---------------------------------------------------------------

struct RoundTripCase {
  const char* name;  // output name in the test's directory
  int model;
};

class ClipRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(ClipRoundTrip, ReadsBackBitExactlyInAnyOrderAndHoldsTheEdges) {
  TempDir dir;
  const auto frames = patterned(30, GetParam().model);
  const std::string path = dir.file(GetParam().name);
  write_clip(path, frames);
  std::string error;
  auto source = open_clip(path, error);
  ASSERT_TRUE(source) << error;
  // Checked before the source is moved into the track, as the pointer is empty afterwards.
  EXPECT_EQ(source->info().frames, 30);
  EXPECT_EQ(source->info().w, 64);
  EXPECT_EQ(source->info().h, 48);
  EXPECT_EQ(source->info().color_model, GetParam().model);
  ClipTrack track(std::move(source));
  VFrame out(64, 48, GetParam().model);
  // Reading in order comes first and on its own track; what it leaves in the cache can't hide a
  // seeking error in the second half.
  for (int p = 0; p < 30; p++) {
    ASSERT_EQ(track.read(&out, p, 25, 25), 0) << p;
    ASSERT_EQ(max_difference(&out, frames[p].get()), 0) << "in order, position " << p;
  }
  // A track of its own, so that random reads really seek.
  ClipTrack again(open_clip(path, error));
  for (int p : {29, 0, 15, 15, 3}) {
    ASSERT_EQ(again.read(&out, p, 25, 25), 0) << p;
    EXPECT_EQ(max_difference(&out, frames[p].get()), 0) << "random order, position " << p;
  }
  // Jumps only: nothing decoded ahead, the second read of 15 from the cache.
  EXPECT_EQ(again.stats().decoded, 4);
  EXPECT_EQ(again.stats().decoded_ahead, 0);
  EXPECT_EQ(again.stats().hits, 1);
  // Outside the clip the nearest edge frame is delivered, and FRAME_HELD instead of 0 tells the
  // caller so: -5 gives frame 0, and 40 gives frame 29.
  EXPECT_EQ(again.read(&out, -5, 25, 25), FRAME_HELD);
  EXPECT_EQ(max_difference(&out, frames[0].get()), 0);
  EXPECT_EQ(again.read(&out, 40, 25, 25), FRAME_HELD);
  EXPECT_EQ(max_difference(&out, frames[29].get()), 0);
}

// Covers both kinds of output, one container file and numbered pictures, each with 8 and 16 bits
// per component, and with and without alpha.
INSTANTIATE_TEST_SUITE_P(Files, ClipRoundTrip,
                         testing::Values(RoundTripCase{"rgb.mkv", BC_RGB888}, RoundTripCase{"yuv.mkv", BC_YUV888},
                                         RoundTripCase{"rgba.mkv", BC_RGBA8888},
                                         RoundTripCase{"deep.mkv", BC_RGB161616},
                                         RoundTripCase{"shot%04d.png", BC_RGB888},
                                         RoundTripCase{"deep%03d.png", BC_RGBA16161616}));

TEST(Clip, ASequenceFindsItsFirstNumberAndKeepsTheFileNames) {
  TempDir dir;
  const auto frames = patterned(3, BC_RGB888, 8, 4);
  write_clip(dir.file("f%02d.png"), frames);
  // Written sequences are numbered from 0.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"f00.png", "f01.png", "f02.png"}));
  // Numbered from 7 on: found by itself.
  for (int i = 2; i >= 0; i--) fs::rename(dir.file("f0" + std::to_string(i) + ".png"), dir.file("f0" + std::to_string(i + 7) + ".png"));
  // Moves the files up by one more, the highest first, so that no rename lands on a file still
  // needed. The sequence ends up as f08, f09 and f10, which also crosses from one digit to two.
  fs::rename(dir.file("f09.png"), dir.file("f10.png"));
  fs::rename(dir.file("f08.png"), dir.file("f09.png"));
  fs::rename(dir.file("f07.png"), dir.file("f08.png"));
  std::string error;
  auto source = open_clip(dir.file("f%02d.png"), error);
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(source->info().frames, 3);
  VFrame out(8, 4, BC_RGB888);
  // Positions count from the first file found, not from the number in its name: 0 is f08.png here,
  // which was written as frame 0.
  ASSERT_EQ(source->decode(0, &out, error), 0) << error;
  EXPECT_EQ(max_difference(&out, frames[0].get()), 0);
}

TEST(Clip, ProbePrintsOneLineOfJson) {
  TempDir dir;
  write_clip(dir.file("c.mkv"), patterned(30, BC_RGB888), 25);
  Result r = nrvhost("probe " + dir.file("c.mkv"));
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole output is compared, so the order of the keys, the spacing and the single line end
  // are fixed as well.
  EXPECT_EQ(r.out, "{\"path\": \"" + dir.file("c.mkv") +
                       "\", \"width\": 64, \"height\": 48, \"frame_rate\": 25, \"frames\": 30, "
                       "\"pixel_format\": \"bgr0\", \"model\": \"RGB-8 Bit\"}\n");
}

TEST(Clip, Mp4IsH264InYuv420p) {
  TempDir dir;
  std::string error;
  // Opened only to learn whether an encoder is there; without one the test is skipped, not failed.
  auto writer = open_clip_writer(dir.file("c.mp4"), 64, 48, BC_RGB888, 25, "", error);
  if (!writer) GTEST_SKIP() << "no H.264 encoder: " << error;
  // Closes the trial writer before write_clip opens the same path.
  writer.reset();
  // Smooth content so that the lossy codec keeps it close.
  std::vector<std::unique_ptr<VFrame>> frames;
  for (int i = 0; i < 10; i++) {
    // The first component climbs by 5 a frame, from 100 to 145, so a neighbouring frame would miss
    // the tolerance of 3 below.
    const double v[3] = {100.0 + i * 5, 120, 140};
    frames.push_back(solid_frame(64, 48, BC_RGB888, v));
  }
  write_clip(dir.file("c.mp4"), frames);
  Result r = nrvhost("probe " + dir.file("c.mp4"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"frames\": 10"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"pixel_format\": \"yuv420p\""), std::string::npos) << r.out;
  ClipTrack track(open_clip(dir.file("c.mp4"), error));
  VFrame out(64, 48, BC_RGB888);
  ASSERT_EQ(track.read(&out, 9, 25, 25), 0) << track.error();
  EXPECT_LE(max_difference(&out, frames[9].get()), 3);
}

// -- rendering -----------------------------------------------------------------

TEST(ClipRender, EveryFrameGetsItsNeighboursAndKeyframesByPosition) {
  TempDir dir;
  write_clip(dir.file("in.mkv"), numbered(30, 10));
  // The value climbs by 10 a position, from 0 at 0 to 200 at 20, and is held at 200 after the last
  // keyframe. Position 7 must therefore give 70.
  const std::string k = keyframe_file(dir, "k.xml", {{0, "<NEIGHBOURS VALUE=\"0\"></NEIGHBOURS>"},
                                                     {20, "<NEIGHBOURS VALUE=\"200\"></NEIGHBOURS>"}});
  Result r = nrvhost(std::string("render ") + NRV_NEIGHBOURS_MODULE + " --in " + dir.file("in.mkv") + " --out " +
                  dir.file("out%04d.png") + " --keyframes " + k);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;  // the summary, not a terminal
  std::string error;
  auto source = open_clip(dir.file("out%04d.png"), error);
  ASSERT_TRUE(source) << error;
  ASSERT_EQ(source->info().frames, 30);
  VFrame out(64, 48, BC_RGB888);
  for (int p = 0; p < 30; p++) {
    // Decoded straight from the source, with no ClipTrack between, so a FRAME_HELD seen below was
    // stored in the picture by the plug-in during the render.
    ASSERT_EQ(source->decode(p, &out, error), 0) << error;
    SCOPED_TRACE(p);
    // At p = 1 the three reads ask for 1, 0 and -1. The pixels then hold 11, 10 and 10, followed
    // by 0, 0 and FRAME_HELD, as only the last read left the clip.
    EXPECT_EQ(component(&out, 0), 10 + p);
    EXPECT_EQ(component(&out, 1), 10 + std::max(p - 1, 0));
    EXPECT_EQ(component(&out, 2), 10 + std::max(p - 2, 0));
    EXPECT_EQ(component(&out, 3), 0);
    EXPECT_EQ(component(&out, 4), p >= 1 ? 0 : FRAME_HELD);
    EXPECT_EQ(component(&out, 5), p >= 2 ? 0 : FRAME_HELD);
    EXPECT_EQ(component(&out, 6), p <= 20 ? 10 * p : 200);
    EXPECT_EQ(component(&out, 7), p);
  }
}

TEST(ClipRender, ARangeRendersItsPositionsOnly) {
  TempDir dir;
  write_clip(dir.file("s%03d.png"), numbered(30, 10));
  Result r = nrvhost(std::string("render ") + NRV_NEIGHBOURS_MODULE + " --in " + dir.file("s%03d.png") +
                  " --out " + dir.file("o.mkv") + " --range 5:9");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string error;
  auto source = open_clip(dir.file("o.mkv"), error);
  ASSERT_TRUE(source) << error;
  // Both ends of the range belong to it: 5:9 gives five frames.
  ASSERT_EQ(source->info().frames, 5);
  VFrame out(64, 48, BC_RGB888);
  for (int i = 0; i < 5; i++) {
    ASSERT_EQ(source->decode(i, &out, error), 0) << error;
    EXPECT_EQ(component(&out, 7), 5 + i);
    // The plug-in still sees frames before the range. Output frame 0 is position 5, and its read
    // two back gives frame 3 with the number 13, not a held frame 5 with 15.
    EXPECT_EQ(component(&out, 2), 10 + 3 + i);
  }
}

TEST(ClipRender, TwoTracksReachAMultichannelEffectAsTracksOneAndTwo) {
  TempDir dir;
  write_clip(dir.file("a.mkv"), numbered(12, 10));
  // The bases keep the tracks apart: 10 to 21 in the first and 100 to 111 in the second, so
  // swapped tracks would be noticed.
  write_clip(dir.file("b%02d.png"), numbered(12, 100));
  Result r = nrvhost(std::string("render ") + NRV_TRACKS_MODULE + " --in " + dir.file("a.mkv") + " --in " +
                  dir.file("b%02d.png") + " --out " + dir.file("o%02d.png"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string error;
  auto source = open_clip(dir.file("o%02d.png"), error);
  ASSERT_TRUE(source) << error;
  ASSERT_EQ(source->info().frames, 12);
  VFrame out(64, 48, BC_RGB888);
  for (int p = 0; p < 12; p++) {
    ASSERT_EQ(source->decode(p, &out, error), 0) << error;
    // Pixel 0 holds the number of buffers the plug-in was called with; the numbers of tracks 1 and
    // 2 follow.
    EXPECT_EQ(component(&out, 0), 2);
    EXPECT_EQ(component(&out, 1), 10 + p);
    EXPECT_EQ(component(&out, 2), 100 + p);
  }
  // A still picture stands for the second track at every position.
  std::string still_error;
  {
    // Written as a sequence of one and then renamed, so that the name given to the render has no
    // number and no pattern in it.
    auto still = numbered(1, 77);
    write_clip(dir.file("still%d.png"), still);
    fs::rename(dir.file("still0.png"), dir.file("still.png"));
  }
  r = nrvhost(std::string("render ") + NRV_TRACKS_MODULE + " --in " + dir.file("a.mkv") + " --in " +
              dir.file("still.png") + " --out " + dir.file("p.mkv"));
  ASSERT_EQ(r.status, 0) << r.err;
  auto p_source = open_clip(dir.file("p.mkv"), error);
  ASSERT_TRUE(p_source) << error;
  ASSERT_EQ(p_source->info().frames, 12);
  // The last position lies far beyond the only frame of the still: track 1 gives 10 + 11 = 21, and
  // the still gives its 77 again.
  ASSERT_EQ(p_source->decode(11, &out, error), 0) << error;
  EXPECT_EQ(component(&out, 1), 21);
  EXPECT_EQ(component(&out, 2), 77);
}

TEST(ClipRender, BrightnessOverAClipMatchesItOverEachPicture) {
  TempDir dir;
  const auto frames = patterned(4, BC_RGB888, 32, 16);
  write_clip(dir.file("in.mkv"), frames);
  Result r = nrvhost("render brightness --in " + dir.file("in.mkv") + " --out " + dir.file("o.mkv") +
                  " --set brightness=20");
  ASSERT_EQ(r.status, 0) << r.err;
  write_clip(dir.file("f%d.png"), frames);
  // f2.png holds the same picture as frame 2 of the clip, so rendering it alone must give what the
  // clip render has at position 2.
  r = nrvhost("render brightness --in " + dir.file("f2.png") + " --out " + dir.file("one.png") +
              " --set brightness=20");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string error;
  auto clip = open_clip(dir.file("o.mkv"), error);
  auto one = open_clip(dir.file("one.png"), error);
  ASSERT_TRUE(clip && one) << error;
  VFrame a(32, 16, BC_RGB888), b(32, 16, BC_RGB888);
  ASSERT_EQ(clip->decode(2, &a, error), 0) << error;
  ASSERT_EQ(one->decode(0, &b, error), 0) << error;
  EXPECT_EQ(max_difference(&a, &b), 0);
  // Without this check, two renders that both left the picture unchanged would pass the comparison
  // above.
  EXPECT_GT(max_difference(&a, frames[2].get()), 0);
}

// -- bad input -----------------------------------------------------------------

struct BadCase {
  const char* what;
  std::string arguments;  // {d} stands for the test's directory
  const char* message;    // part of the one line
};

std::string expand(std::string text, const std::string& dir) {
  // Searches from the start again after each replacement, so dir itself must not contain {d}, or
  // the loop would not end.
  for (size_t at; (at = text.find("{d}")) != std::string::npos;) text.replace(at, 3, dir);
  return text;
}

TEST(ClipRender, BadInputGivesOneLineAndNoOutput) {
  TempDir dir;
  write_clip(dir.file("good.mkv"), numbered(30, 10));
  write_clip(dir.file("small.mkv"), numbered(30, 10, 32, 24));
  write_clip(dir.file("gap%02d.png"), numbered(5, 10, 8, 8));
  // Leaves 00, 01, 03 and 04, a hole inside the sequence and not a shorter one.
  fs::remove(dir.file("gap02.png"));
  { std::ofstream(dir.file("text.mkv")) << "this is no video at all\n"; }
  // A file cut short: its frames past the cut are gone.
  {
    const auto size = fs::file_size(dir.file("good.mkv"));
    fs::copy_file(dir.file("good.mkv"), dir.file("cut.mkv"));
    // Keeps the first 60 percent of the bytes. The file can still be opened, and reading fails
    // partway through the render, when output has already been started.
    fs::resize_file(dir.file("cut.mkv"), size * 6 / 10);
  }
  // Taken once the inputs are complete. Each case below must leave exactly this listing, so cases
  // can't affect one another.
  const auto before = dir.entries();
  const std::string n = NRV_NEIGHBOURS_MODULE, t = NRV_TRACKS_MODULE;
  // The cut clip is rendered both to one file and to a sequence, since the two kinds of output
  // have different things to clear away after a failure.
  const BadCase cases[] = {
      {"missing clip", "render " + n + " --in {d}/none.mkv --out {d}/o.mkv", "cannot open {d}/none.mkv"},
      {"no video", "render " + n + " --in {d}/text.mkv --out {d}/o.mkv", "{d}/text.mkv is no video file"},
      {"truncated", "render " + n + " --in {d}/cut.mkv --out {d}/o.mkv", "cannot read frame "},
      {"truncated to a sequence", "render " + n + " --in {d}/cut.mkv --out {d}/o%03d.png", "of {d}/cut.mkv"},
      {"empty sequence", "render " + n + " --in {d}/none%04d.png --out {d}/o.mkv",
       "no files of the sequence {d}/none%04d.png"},
      {"gap", "render " + n + " --in {d}/gap%02d.png --out {d}/o.mkv", "{d}/gap02.png is missing"},
      {"range outside", "render " + n + " --in {d}/good.mkv --out {d}/o.mkv --range 20:30",
       "is outside the clip (frames 0 to 29)"},
      {"range before", "render " + n + " --in {d}/good.mkv --out {d}/o.mkv --range -1:3", "outside the clip"},
      {"range reversed", "render " + n + " --in {d}/good.mkv --out {d}/o.mkv --range 9:3", "is reversed"},
      {"sizes differ", "render " + t + " --in {d}/good.mkv --in {d}/small.mkv --out {d}/o.mkv",
       "track 2 ({d}/small.mkv) is 32x24, track 1 is 64x48"},
      {"two tracks for one", "render " + n + " --in {d}/good.mkv --in {d}/good.mkv --out {d}/o.mkv",
       "works on one track"},
      {"output is input", "render " + n + " --in {d}/good.mkv --out {d}/good.mkv", "never overwritten"},
      {"unknown encoder", "render " + n + " --in {d}/good.mkv --out {d}/o.mkv --codec nosuchcodec",
       "no video encoder 'nosuchcodec'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = nrvhost(expand(c.arguments, dir.path));
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The expected text is expanded too, because many messages name a path in the test's
    // directory.
    EXPECT_NE(r.err.find(expand(c.message, dir.path)), std::string::npos) << r.err;
    EXPECT_EQ(dir.entries(), before);  // no output, no temporary left
  }
  // The truncated file's error names a frame inside the clip, past the
  // frames that could be read.
  Result r = nrvhost(expand("render " + n + " --in {d}/cut.mkv --out {d}/o.mkv", dir.path));
  const size_t at = r.err.find("cannot read frame ");
  ASSERT_NE(at, std::string::npos);
  // 18 is the length of the text searched for, so atoi starts at the first digit and stops after
  // the number.
  const int frame = atoi(r.err.c_str() + at + 18);
  // Wide bounds, because the exact frame depends on how the encoder spread the frames over the
  // file.
  EXPECT_GT(frame, 5);
  EXPECT_LT(frame, 30);
}

TEST(ClipRender, InterruptedRenderLeavesNothingUnderTheOutputName) {
  TempDir dir;
  write_clip(dir.file("in.mkv"), numbered(30, 10));
  const auto before = dir.entries();
  // A container and a sequence are both stopped well into the clip. The whole listing is compared,
  // so a leftover under a temporary name fails the test as well.
  for (const char* out : {"o.mkv", "o%02d.png"}) {
    Result r = nrvhost(std::string("render ") + NRV_NEIGHBOURS_MODULE + " --in " + dir.file("in.mkv") + " --out " +
                        dir.file(out),
                    "NRV_TEST_RENDER_INTERRUPT_AT=12");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("interrupted at frame 12"), std::string::npos) << r.err;
    EXPECT_EQ(dir.entries(), before) << out;
  }
}

}  // namespace
