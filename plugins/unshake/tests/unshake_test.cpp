// Unshake: the ring pattern, the ring search, the frame road with its fades
// and limits, the overlay, the tracking file and the window.
#include "unshake.h"
#include "unshakewindow.h"

#include "colormodels.h"
#include "pluginserver.h"
#include "testhost.h"
#include "testsupport.h"
#include "toolkit.h"
#include "vectorforms.h"
#include "yuvvector512.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

// Handed to TestHost::create() as the factory, so the tests get their client through the plugin's
// own entry point.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// A smooth texture in three channels (0..255).
double texture(int c, double x, double y) {
  // The amplitudes hold the channels within 38..218, 30..210 and 50..210, so shaken() can round to
  // a byte without clamping. A larger amplitude could wrap around and put false edges into the
  // picture.
  switch (c) {
    case 0: return 128 + 50 * sin(x * 0.45 + 0.3) * cos(y * 0.37) + 40 * sin((x + 2 * y) * 0.23);
    case 1: return 120 + 60 * cos(x * 0.33 - y * 0.27) + 30 * sin(y * 0.41 + 1.0);
    default: return 130 + 45 * sin(x * 0.15 + y * 0.31) * sin(x * 0.47) + 35 * cos(y * 0.39);
  }
}

// The texture turned by -theta degrees about (cx, cy) and then moved by
// (dx, dy): pixel p shows the texture at c + R(theta)(p - c - d), R turning
// (u, v) into (u cos a - v sin a, u sin a + v cos a) with y down.
std::unique_ptr<VFrame> shaken(int w, int h, double dx, double dy, double theta_deg, double cx,
                               double cy, double slide = 0) {
  auto frame = std::make_unique<VFrame>(w, h, BC_RGBA8888);
  const double a = theta_deg * M_PI / 180, ca = cos(a), sa = sin(a);
  for (int y = 0; y < h; y++) {
    unsigned char* row = frame->get_rows()[y];
    for (int x = 0; x < w; x++) {
      // The formula is evaluated afresh at the source position of each pixel, so a shift of 3.25
      // pixels or a small turn is exact up to the rounding to bytes, with no resampling blur.
      // slide is added to the texture's x after the turn: -2 shows the texture at x - 2, which
      // moves the picture 2 pixels to the right.
      const double u = x - cx - dx, v = y - cy - dy;
      const double tx = cx + u * ca - v * sa + slide, ty = cy + u * sa + v * ca;
      for (int c = 0; c < 3; c++) row[x * 4 + c] = (unsigned char)lround(texture(c, tx, ty));
      row[x * 4 + 3] = 255;
    }
  }
  return frame;
}

std::string unshake_text(const std::string& attributes) {
  return "<UNSHAKE " + attributes + ">\n</UNSHAKE>\n";
}

// A file that cannot be opened gives an empty string, so a comparison with expected text fails
// instead of the helper.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the caller goes on. Existing content is replaced.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// lstat() does not follow links, so a dangling symbolic link counts as existing too.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The newline at the end of a file starts no further entry: "a\nb\n" gives two lines. The line
// counts and the indexes into the tracking file rest on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string l;
  while (std::getline(s, l)) out.push_back(l);
  return out;
}

// Mean absolute difference of channels 0..2 inside a box.
double mean_difference(VFrame* a, VFrame* b, int x0, int y0, int x1, int y1) {
  // The box is half open, x0 <= x < x1 and y0 <= y < y1, must not be empty and must lie inside
  // both frames. Pixels are taken as four bytes, so both frames have to be BC_RGBA8888. n counts
  // components, not pixels, so the result is in byte steps per channel.
  double sum = 0;
  long n = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++)
      for (int c = 0; c < 3; c++, n++) sum += std::abs(a->get_rows()[y][x * 4 + c] - b->get_rows()[y][x * 4 + c]);
  return sum / n;
}

// Each test gets a TMPDIR of its own; the tracking files lie inside.
class UnshakeTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the chosen name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/unshake_test.XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    base = pattern;
    // TMPDIR has to be set before directory_path() is asked, since the tests expect the tracking
    // files below the directory made here.
    setenv("TMPDIR", base.c_str(), 1);
    dir = TrackFile::directory_path();
  }
  void TearDown() override {
    std::string command = "rm -rf '" + base + "'";
    ASSERT_EQ(system(command.c_str()), 0);
    unsetenv("TMPDIR");
  }
  // Puts one keyframe with the given attributes at position 0. Nothing is loaded yet: a test has
  // to call load_configuration() or process a frame before it looks at config.
  UnshakeMain* make(TestHost& host, const std::string& attributes) {
    auto* client = static_cast<UnshakeMain*>(host.create(new_plugin));
    host.add_keyframe(0, unshake_text(attributes).c_str());
    return client;
  }
  std::string base, dir;
};

// A small search: 16 pixels around the centre of a 160 x 120 frame.
const char* small_search =
    "BLOCK_W=\"10\" BLOCK_H=\"13.3333333\" SAMPLE_R=\"40\" DRAW_VECTORS=\"0\" SAMPLE_STEPS=\"1024\"";

}  // namespace

TEST_F(UnshakeTest, RingsStartAtAngleZeroAtFourRadii) {
  TestHost host;
  auto* u = static_cast<UnshakeMain*>(host.create(new_plugin));
  u->reset_sample(1024, 40);
  ASSERT_EQ(u->sample_count, 1024);
  struct Case { int ring, step; };
  for (const Case& c : {Case{1, 0}, Case{2, 0}, Case{3, 64}, Case{4, 128}, Case{4, 255}, Case{1, 17}}) {
    // The 1024 samples lie ring after ring, 256 to a ring, the innermost first. Case {3, 64} is
    // index 2 * 256 + 64 = 576, with radius 40 * 3 / 4 = 30 and a quarter turn, so the sample sits
    // at (0, 30).
    const int i = (c.ring - 1) * 256 + c.step;
    const double r = 40.0 * c.ring / 4, a = 2 * M_PI * c.step / 256;
    EXPECT_NEAR(u->sample_x[i], r * cos(a), 1e-9) << c.ring << " " << c.step;
    EXPECT_NEAR(u->sample_y[i], r * sin(a), 1e-9) << c.ring << " " << c.step;
  }
}

TEST_F(UnshakeTest, SampleCountsFromKeyframesAreTheMenusPowersOfTwo) {
  // Counts between two powers go to one of them, 20 to 16 and 5000 to 4096. Anything below 16,
  // zero and negatives included, is raised to 16, and 1e9 is held at 32768. Text that gives no
  // finite number yields 1024, the count that the reset button restores as well.
  struct Case { const char* text; int steps; };
  for (const Case& c : {Case{"20", 16}, Case{"16", 16}, Case{"3", 16}, Case{"0", 16}, Case{"-5", 16},
                        Case{"4096", 4096}, Case{"5000", 4096}, Case{"1e9", 32768}, Case{"nan", 1024},
                        Case{"inf", 1024}}) {
    TestHost host;
    auto* u = make(host, std::string("SAMPLE_STEPS=\"") + c.text + "\"");
    u->load_configuration();
    EXPECT_EQ(u->config.sample_steps, c.steps) << c.text;
  }
}

TEST_F(UnshakeTest, NonFiniteKeyframeValuesAreIgnored) {
  TestHost host;
  // 1e300 is a finite double but too large for a float field, so it has to be turned down like inf
  // and nan. The valid 12.5 beside them shows that one bad property does not spoil the rest of the
  // tag.
  auto* u = make(host, "BLOCK_W=\"inf\" BLOCK_X=\"nan\" SHAKE_FADE=\"1e300\" TWIST_LIMIT=\"12.5\"");
  u->load_configuration();
  EXPECT_EQ(u->config.block_w, 50);
  EXPECT_EQ(u->config.block_x, 50);
  EXPECT_EQ(u->config.shake_fade, 3);
  EXPECT_EQ(u->config.twist_limit, 12.5f);
  // Values that are numbers but absurd are held where used.
  TestHost other;
  make(other, "BLOCK_W=\"1e30\" BLOCK_H=\"-1e30\" SAMPLE_R=\"1e30\" BLOCK_X=\"-1e30\" DRAW_VECTORS=\"1\"");
  auto frame = shaken(64, 48, 0, 0, 0, 32, 24);
  other.set_input(frame.get());
  VFrame out(64, 48, BC_RGBA8888);
  // Only a normal return is asked for. The second frame is processed as well because it has an
  // earlier frame to be measured against, which the first has not.
  EXPECT_EQ(other.process(&out, 0), 0);
  EXPECT_EQ(other.process(&out, 1), 0);
}

TEST_F(UnshakeTest, SignedShiftAndZeroChannels) {
  TestHost host;
  auto* u = static_cast<UnshakeMain*>(host.create(new_plugin));
  struct Shift { int k, n, s; };
  // Offsets above n / 2 stand for negative ones: 513 of 1024 becomes 513 - 1024 = -511, and 9 of
  // 16 becomes -7. Exactly half stays positive, as 512 and 8 show.
  for (const Shift& c : {Shift{0, 1024, 0}, Shift{512, 1024, 512}, Shift{513, 1024, -511},
                         Shift{1023, 1024, -1}, Shift{8, 16, 8}, Shift{9, 16, -7}})
    EXPECT_EQ(unshake_signed_shift(c.k, c.n), c.s) << c.k << " of " << c.n;
  u->reset_sample(16, 4);
  // A channel of zeros: mean and centroid 0 without a division.
  std::vector<double> zero(16, 0.0), ones(16, 2.0);
  // Two empty channels stand around a constant one, so the test also shows that a channel without
  // weight does not disturb its neighbour's mean or centroid.
  double* samples[3] = {zero.data(), ones.data(), zero.data()};
  double mean[3], cx[3], cy[3];
  u->cx = 10;
  u->cy = 20;
  u->centroid(samples, mean, cx, cy);
  EXPECT_EQ(mean[0], 0);
  EXPECT_EQ(cx[0], 0);
  EXPECT_EQ(cy[0], 0);
  EXPECT_NEAR(mean[1], 2, 1e-12);
  EXPECT_NEAR(cx[1], 10, 1e-9);  // the rings are symmetric about the centre
  EXPECT_NEAR(cy[1], 20, 1e-9);
}

namespace {

// A copy of the results by value, because the UnshakeScan they come from lives only inside
// run_scan().
struct Scanned {
  double peak, x, y, angle, score;
  int passes;
};

// Sets by hand the state that a scan reads from the client, so the search can be tested without
// keyframes or a host clip. The sample table is made before the scan, and its 1024 matches the
// count given to scan().
Scanned run_scan(UnshakeMain* u, VFrame* ref, VFrame* cur, int clients, double search) {
  u->cx = ref->get_w() / 2;
  u->cy = ref->get_h() / 2;
  u->search_w = u->search_h = search;
  u->total_dx = u->total_dy = 0;
  u->reset_sample(1024, 20);
  UnshakeScan scan(u, clients, 16, 16);
  scan.scan(ref, cur, 1024);
  // compare() takes the angle with the opposite sign of best_angle. A best_peak of 0 means that
  // nothing was measured, so there is no position to score and 0 is reported.
  const double score = scan.best_peak > 0 ? scan.compare(scan.best_x, scan.best_y, -scan.best_angle) : 0;
  return {scan.best_peak, scan.best_x, scan.best_y, scan.best_angle, score, scan.passes};
}

}  // namespace

TEST_F(UnshakeTest, IdenticalPicturesMatchAtTheCentre) {
  TestHost host;
  auto* u = static_cast<UnshakeMain*>(host.create(new_plugin));
  auto ref = shaken(160, 120, 0, 0, 0, 80, 60);
  const Scanned s = run_scan(u, ref.get(), ref.get(), 3, 16);
  // The peak comes out of a longer calculation and gets a wider tolerance than the direct score.
  // Position and angle are compared exactly, because the centre is itself one of the candidates
  // and no turn is the zero shift.
  EXPECT_NEAR(s.peak, 1, 1e-9);
  EXPECT_EQ(s.x, 80);
  EXPECT_EQ(s.y, 60);
  EXPECT_EQ(s.angle, 0);
  EXPECT_NEAR(s.score, 1, 1e-12);
  EXPECT_EQ(s.passes, 2);  // steps 1 and 1/2 pixel
}

TEST_F(UnshakeTest, ASmallSearchAreaMeasuresNothing) {
  TestHost host;
  auto* u = static_cast<UnshakeMain*>(host.create(new_plugin));
  auto ref = shaken(160, 120, 0, 0, 0, 80, 60);
  auto cur = shaken(160, 120, 1, 0, 0, 80, 60);
  u->cx = 80, u->cy = 60;
  u->reset_sample(1024, 20);
  UnshakeScan scan(u, 2, 16, 16);
  // The search size is set after the scan object was made, and changed again below, so scan() has
  // to use the current value and not one kept from its construction.
  u->search_w = u->search_h = 16;
  scan.scan(ref.get(), cur.get(), 1024);
  // Without a real first result, the zeros expected further down could not show that the old one
  // was cleared.
  ASSERT_GT(scan.best_peak, 0.92);
  // Then 4 pixels: no pass runs, and the earlier result is not reported.
  u->search_w = u->search_h = 4;
  // Sixteen candidates across 4 pixels would lie 4 / 16 = 1/4 pixel apart, finer than the 1/2
  // pixel at which the other scans end, so no pass is due.
  scan.scan(ref.get(), cur.get(), 1024);
  EXPECT_EQ(scan.passes, 0);
  EXPECT_EQ(scan.best_peak, 0);
  EXPECT_EQ(scan.best_x, 0);
  EXPECT_EQ(scan.best_y, 0);
}

TEST_F(UnshakeTest, ShiftAndTwistComeBackOnTheGrid) {
  TestHost host;
  auto* u = static_cast<UnshakeMain*>(host.create(new_plugin));
  auto ref = shaken(160, 120, 0, 0, 0, 80, 60);
  // The reference turned by -2 degrees about the centre and moved.
  auto cur = shaken(160, 120, 3.25, -2.5, 2, 80, 60);
  // The tolerances follow the search grid. The last step is 1/2 pixel, so the nearest candidate is
  // at most 1/4 away on each axis. The angle moves in steps of 360 / 1024 = 0.35 degrees, and 2
  // degrees is 5.69 steps, so an answer on the grid cannot hit it exactly.
  const Scanned one = run_scan(u, ref.get(), cur.get(), 1, 16);
  EXPECT_GT(one.peak, 0.92);
  EXPECT_LE(std::fabs(one.x - (80 + 3.25)), 0.25 + 1e-9);
  EXPECT_LE(std::fabs(one.y - (60 - 2.5)), 0.25 + 1e-9);
  EXPECT_LE(std::fabs(one.angle - 2 * M_PI / 180), 2 * M_PI / 1024);
  // The same with nine workers, to the bit.
  const Scanned nine = run_scan(u, ref.get(), cur.get(), 9, 16);
  EXPECT_EQ(nine.peak, one.peak);
  EXPECT_EQ(nine.x, one.x);
  EXPECT_EQ(nine.y, one.y);
  EXPECT_EQ(nine.angle, one.angle);
  EXPECT_EQ(nine.score, one.score);
}

// Stripes that do not change down the picture: the candidates of a column
// sample alike, so many keep up with the best peak and have their twists
// refined, by whichever workers took them.  Every candidate left holds the
// first best of its 2 rings + 1 twists, as compare() scores them one by
// one, and the scan's result is the first best of those candidates in
// package order, whatever the number of workers.
TEST_F(UnshakeTest, EveryCandidateLeftHoldsItsBestTwist) {
  TestHost host;
  auto* u = static_cast<UnshakeMain*>(host.create(new_plugin));
  // Rows are equal because y is fixed at 7. The shift moves the stripes to the right, so the
  // current frame's 1.5 should bring the best x to 80 + 1.5.
  auto stripes = [](double shift) {
    auto frame = std::make_unique<VFrame>(160, 120, BC_RGBA8888);
    for (int y = 0; y < 120; y++)
      for (int x = 0; x < 160; x++)
        for (int c = 0; c < 4; c++)
          frame->get_rows()[y][x * 4 + c] = c == 3 ? 255 : (unsigned char)lround(texture(c, x - shift, 7));
    return frame;
  };
  auto ref = stripes(0), cur = stripes(1.5);
  u->cx = 80;
  u->cy = 60;
  u->total_dx = u->total_dy = 0;
  u->reset_sample(256, 20);
  const int rings = u->rings, n = 256;
  double first_x = 0, first_angle = 0;
  // The counts cover a single worker, an uneven split, and more workers than the 4 x 4 = 16
  // candidates, where some can be left without work.
  for (int clients : {1, 3, 17}) {
    SCOPED_TRACE(clients);
    u->search_w = u->search_h = 8;
    UnshakeScan scan(u, clients, 4, 4);
    scan.scan(ref.get(), cur.get(), n);
    ASSERT_EQ(scan.passes, 3);  // steps 2, 1 and 1/2 pixel
    int left = 0;
    double best = 0, bx = 0, by = 0, bangle = 0;
    for (int i = 0; i < scan.get_total_packages(); i++) {
      auto* pkg = static_cast<UnshakeScanPackage*>(scan.get_package(i));
      if (!pkg->survived) continue;
      left++;
      // Within a ring the samples lie rings times further apart than the fine angle step. With 4
      // rings and n = 256, a shift of 3 is 12 fine steps, and the loop then tries steps 8 to 16,
      // up to the neighbouring shifts on both sides.
      const double theta0 = pkg->shift * rings * 2 * M_PI / n;
      double want = 0, want_theta = theta0;
      for (int j = -rings; j <= rings; j++) {
        const double theta = theta0 + j * (2 * M_PI / n);
        const double score = scan.compare(pkg->x, pkg->y, -theta);
        // The strict comparison keeps the first of equal scores. With >= the last one would win,
        // and the exact angle check below would fail on ties.
        if (score > want) {
          want = score;
          want_theta = theta;
        }
      }
      EXPECT_EQ(pkg->score, want) << i;
      EXPECT_EQ(pkg->angle, want_theta) << i;
      // Again strict, so among equal candidates the lowest package number wins. This is what makes
      // the result independent of which worker finished first.
      if (want > best) {
        best = want;
        bx = pkg->x;
        by = pkg->y;
        bangle = want_theta;
      }
    }
    // Guards the purpose of the test: with only one or two candidates left, the choice between
    // them would hardly be exercised.
    EXPECT_GE(left, 4);
    EXPECT_EQ(scan.best_score, best);
    EXPECT_EQ(scan.best_x, bx);
    EXPECT_EQ(scan.best_y, by);
    EXPECT_EQ(scan.best_angle, bangle);
    EXPECT_NEAR(scan.best_x, 81.5, 0.25);
    // The run with one worker goes first and serves as the reference for the runs with 3 and 17.
    if (clients == 1) {
      first_x = scan.best_x;
      first_angle = scan.best_angle;
    }
    EXPECT_EQ(scan.best_x, first_x);
    EXPECT_EQ(scan.best_angle, first_angle);
  }
}

TEST_F(UnshakeTest, AWrongPlaceEndsTheSearchWithoutMeasurement) {
  TestHost host;
  auto* u = static_cast<UnshakeMain*>(host.create(new_plugin));
  auto ref = shaken(160, 120, 0, 0, 0, 80, 60);
  // A flat picture resembles no ring of the texture.
  VFrame flat(160, 120, BC_RGBA8888);
  flat.clear_frame();
  const Scanned s = run_scan(u, ref.get(), &flat, 2, 16);
  EXPECT_EQ(s.peak, 0);
  // The first pass does run, finds no candidate worth following and ends the search, so the 1/2
  // pixel pass that matching pictures get is not reached.
  EXPECT_EQ(s.passes, 1);
  EXPECT_EQ(s.x, 0);
}

// A clip sliding 2 pixels to the right a frame (frame k shows the texture at
// x - 2k), measured against the frame before: +2 every frame.
TEST_F(UnshakeTest, FadesAndLimitsOfTheCarriedCorrection) {
  struct Case { float fade; float limit; };
  for (const Case& c : {Case{0, 5}, Case{75, 50}, Case{3, 50}}) {
    TestHost host;
    auto* u = make(host, std::string(small_search) + " SHAKE_FADE=\"" + std::to_string(c.fade) +
                             "\" HORIZ_LIMIT=\"" + std::to_string(c.limit) + "\"");
    std::vector<std::unique_ptr<VFrame>> frames;
    for (int k = 0; k < 8; k++) frames.push_back(shaken(160, 120, 0, 0, 0, 80, 60, -2.0 * k));
    host.set_clip(std::move(frames), 30);
    VFrame out(160, 120, BC_RGBA8888);
    double expected = 0;
    for (int k = 0; k < 8; k++) {
      host.process(&out, k);
      const double measured = k == 0 ? 0 : 2;
      EXPECT_NEAR(u->raw_dx, measured, 1e-6) << c.fade << " frame " << k;
      // The carried sum is faded first, then the new measurement is added, then the limit applies.
      // With no fade and a limit of 5 % of 160 = 8 pixels it goes 0, 2, 4, 6, 8, 8. With a fade of
      // 75 % it goes 0, 2, 2.5, 2.625 and never nears its limit of 80. raw_dx stays at the plain
      // measurement throughout.
      expected = std::min(expected * (1 - c.fade / 100.0) + measured, 160 * c.limit / 100.0);
      EXPECT_NEAR(u->total_dx, expected, 1e-4) << c.fade << " frame " << k;
      EXPECT_NEAR(u->total_dy, 0, 1e-6);
      EXPECT_EQ(u->total_angle, 0);
    }
  }
}

TEST_F(UnshakeTest, AKeyframesFrameMeasuresAgainstItself) {
  TestHost host;
  auto* u = make(host, std::string(small_search) + " SHAKE_FADE=\"0\"");
  // Both keyframes carry the same settings, so the restart at frame 5 can only come from the
  // keyframe's position and not from a changed value.
  host.add_keyframe(5, unshake_text(std::string(small_search) + " SHAKE_FADE=\"0\"").c_str());
  std::vector<std::unique_ptr<VFrame>> frames;
  for (int k = 0; k < 8; k++) frames.push_back(shaken(160, 120, 0, 0, 0, 80, 60, -2.0 * k));
  host.set_clip(std::move(frames), 30);
  VFrame out(160, 120, BC_RGBA8888);
  for (int k = 0; k < 5; k++) host.process(&out, k);
  // Four measurements of 2 pixels with no fade. A nonzero sum is needed here, or the zero expected
  // at frame 5 would prove nothing.
  EXPECT_NEAR(u->total_dx, 8, 1e-4);
  host.process(&out, 5);
  EXPECT_EQ(u->raw_dx, 0);
  EXPECT_EQ(u->total_dx, 0);
  EXPECT_EQ(u->ref_position, 5);
  // Frame 6 is measured against frame 5 again and starts a new sum, 0 + 2, without the 8 pixels
  // from before the keyframe.
  host.process(&out, 6);
  EXPECT_NEAR(u->total_dx, 2, 1e-4);
}

TEST_F(UnshakeTest, RotationWrapsBeforeTheLimit) {
  struct Case { float limit; float angle; };
  for (const Case& c : {Case{100, -170}, Case{50, -90}}) {
    TestHost host;
    auto* u = make(host, std::string(small_search) + " TWIST_FADE=\"0\" TWIST_LIMIT=\"" +
                             std::to_string(c.limit) + "\"");
    auto still = shaken(160, 120, 0, 0, 0, 80, 60);
    host.set_input(still.get());
    VFrame out(160, 120, BC_RGBA8888);
    for (int k = 0; k < 3; k++) host.process(&out, k);
    // Planted by hand, as the still picture adds no turn and the twist fade is 0. Wrapped first,
    // 190 degrees is -170, which a limit of 100 % leaves alone and one of 50 % cuts to -90.
    // Limiting first would give the wrong sign, +180 or +90.
    u->total_angle = 190;
    host.process(&out, 3);
    EXPECT_EQ(u->raw_dx, 0);
    EXPECT_FLOAT_EQ(u->dangle, c.angle) << c.limit;
  }
}

TEST_F(UnshakeTest, NoCorrectionLeavesTheFrameAsRead) {
  for (int vectors : {0, 1}) {
    TestHost host;
    make(host, std::string("BLOCK_W=\"10\" BLOCK_H=\"13.3333333\" SAMPLE_R=\"40\" DRAW_VECTORS=\"") +
                   std::to_string(vectors) + "\"");
    auto still = shaken(160, 120, 0, 0, 0, 80, 60);
    host.set_input(still.get());
    VFrame out(160, 120, BC_RGBA8888);
    host.process(&out, 0);
    host.process(&out, 1);
    int changed = 0, not_white = 0;
    for (int y = 0; y < 120; y++)
      for (int x = 0; x < 160; x++) {
        const unsigned char* p = out.get_rows()[y] + x * 4;
        const unsigned char* q = still->get_rows()[y] + x * 4;
        // Compares alpha as well. Without the overlay the output has to equal the input byte for
        // byte, which also rules out a needless resampling for a correction of zero. With the
        // overlay, a changed pixel has to be white.
        if (memcmp(p, q, 4)) {
          changed++;
          if (p[0] != 255 || p[1] != 255 || p[2] != 255) not_white++;
        }
      }
    if (vectors) EXPECT_GT(changed, 0);
    else EXPECT_EQ(changed, 0);
    EXPECT_EQ(not_white, 0);
  }
}

TEST_F(UnshakeTest, PenAndStippleFollowTheFrameSize) {
  struct Case { int w, h, pen, stiple; };
  for (const Case& c : {Case{1920, 1080, 3, 8}, Case{640, 480, 1, 4}, Case{800, 600, 2, 4},
                        Case{3200, 1800, 5, 16}}) {
    TestHost host;
    auto* u = static_cast<UnshakeMain*>(host.create(new_plugin));
    VFrame frame(c.w, c.h, BC_RGB888);
    frame.clear_frame();
    // draw_vectors() works from these fields and the sample table, so they are filled in directly
    // and no frame has to be measured.
    u->cx = c.w / 2, u->cy = c.h / 2;
    u->search_w = u->search_h = 40;
    u->sample_radius = 20;
    u->reset_sample(64, 20);
    u->draw_vectors(&frame);
    EXPECT_EQ(u->last_pen, c.pen) << c.w;
    EXPECT_EQ(u->last_stiple, c.stiple) << c.w;
    // A sample mark's dab: the centre and its diagonal arms.
    const int x = c.w / 2 + 20, y = c.h / 2;
    EXPECT_EQ(frame.get_rows()[y][x * 3], 255);
    if (c.pen > 1) {
      // The arms reach pen - 1 pixels outwards: with a pen of 5, the pixel 4 to the right and 4
      // down is still set. A pen of 1 has no arms to look for.
      EXPECT_EQ(frame.get_rows()[y + c.pen - 1][(x + c.pen - 1) * 3], 255);
    }
  }
}

TEST_F(UnshakeTest, TwoTracksMeasureTheLastAndCorrectTrackZero) {
  TestHost host;
  auto* u = make(host, std::string(small_search) + " SHAKE_FADE=\"0\"");
  std::vector<std::unique_ptr<VFrame>> still, sliding;
  for (int k = 0; k < 3; k++) {
    still.push_back(shaken(160, 120, 0, 0, 0, 80, 60));
    sliding.push_back(shaken(160, 120, 0, 0, 0, 80, 60, -2.0 * k));
  }
  auto picture = shaken(160, 120, 0, 0, 0, 80, 60);
  // The still picture on track 0 and the moving one on track 1 tell the two roles apart: motion
  // can only be found on the last track, and a change on track 0 can only come from the
  // correction.
  host.set_clip(std::move(still), 30, 0);
  host.set_clip(std::move(sliding), 30, 1);
  VFrame a(160, 120, BC_RGBA8888), b(160, 120, BC_RGBA8888);
  VFrame* frames[2] = {&a, &b};
  for (int k = 0; k < 3; k++) {
    host.process(frames, 2, k);
    // No chaining with two tracks: each frame on its own measurement.
    EXPECT_NEAR(u->total_dx, k ? 2 : 0, 1e-4) << k;
  }
  // Track 0 moved back by 2 pixels: out(x) = in(x + 2).
  auto moved = shaken(160, 120, 0, 0, 0, 80, 60, 2);
  // The box stays 20 pixels clear of the border, where the shifted picture has no source pixels to
  // show.
  EXPECT_LT(mean_difference(&a, moved.get(), 20, 20, 140, 100), 0.5);
  // The counterpart to the check above: an output left as it was read would match the unmoved
  // picture closely and fail here.
  EXPECT_GT(mean_difference(&a, picture.get(), 20, 20, 140, 100), 5);
}

TEST_F(UnshakeTest, ATurnedPictureComesBackUpright) {
  TestHost host;
  auto* u = make(host, std::string(small_search) + " TWIST_FADE=\"0\" SHAKE_FADE=\"0\"");
  // Six steps of 360 / 1024 make about 2.11 degrees. An angle between two steps would leave a
  // residual turn and blur the comparison with the upright picture.
  const double theta = 6 * 360.0 / 1024;  // on the fine angle grid
  std::vector<std::unique_ptr<VFrame>> frames;
  frames.push_back(shaken(160, 120, 0, 0, 0, 80, 60));
  frames.push_back(shaken(160, 120, 0, 0, theta, 80, 60));
  auto upright = shaken(160, 120, 0, 0, 0, 80, 60);
  auto turned = shaken(160, 120, 0, 0, theta, 80, 60);
  host.set_clip(std::move(frames), 30);
  VFrame out(160, 120, BC_RGBA8888);
  host.process(&out, 0);
  host.process(&out, 1);
  EXPECT_NEAR(u->dangle, theta, 1e-3);
  EXPECT_LT(mean_difference(&out, upright.get(), 30, 30, 130, 90), 1.0);
  // Shows that the turn is large enough to be seen by this measure, so the small difference just
  // checked is the work of the correction.
  EXPECT_GT(mean_difference(turned.get(), upright.get(), 30, 30, 130, 90), 5.0);
}

// -- tracking file ----------------------------------------------------------------------

namespace {

// The directory in TRACKING_FILE is not where the file ends up: the tests look for its last part,
// unshake-test, inside dir.
const char* tracking_on = "BLOCK_W=\"10\" BLOCK_H=\"13.3333333\" SAMPLE_R=\"40\" DRAW_VECTORS=\"0\" "
                          "SAMPLE_STEPS=\"256\" TRACKING=\"1\" TRACKING_FILE=\"/tmp/unshake-test\"";

// Both ends are included, so render(host, 80, 80) processes one frame.
void render(TestHost& host, int from, int to) {
  VFrame out(160, 120, BC_RGBA8888);
  for (int k = from; k <= to; k++) host.process(&out, k);
}

void sliding_clip(TestHost& host, int frames) {
  std::vector<std::unique_ptr<VFrame>> clip;
  // The offsets repeat as 0, 1, 2, 0, 1, 2, so the measurements between neighbouring frames go +1,
  // +1, -2. Varied values make a line stored under the wrong frame number noticeable.
  for (int k = 0; k < frames; k++) clip.push_back(shaken(160, 120, 0, 0, 0, 80, 60, -(k % 3)));
  host.set_clip(std::move(clip), 30);
}

}  // namespace

TEST_F(UnshakeTest, TrackingFileHoldsEveryFrameAndIsReadBack) {
  const std::string path = dir + "/unshake-test";
  std::string first;
  {
    // The inner block destroys the host before the file is read, so anything written only when the
    // plugin closes is on disk by then. The later blocks do the same.
    TestHost host;
    make(host, tracking_on);
    sliding_clip(host, 100);
    render(host, 0, 99);
  }
  first = read_file(path);
  std::vector<std::string> lines = lines_of(first);
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines[0], "0 ");  // no source: time 0, empty path
  for (int k = 0; k < 100; k++) EXPECT_EQ(atoll(lines[k + 1].c_str()), k);
  EXPECT_FALSE(exists(path + ".bak"));
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  {
    TestHost host;
    auto* u = make(host, tracking_on);
    sliding_clip(host, 100);
    render(host, 0, 99);
    // With a stored line for each frame no scan object should ever be made, which shows that the
    // values were read and not measured again.
    EXPECT_EQ(u->scan, nullptr);  // nothing measured
  }
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // A file rewritten under another name and moved into place would have a new inode, so this
  // catches a needless rewrite that the equal content would hide.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_file(path), first);

  // Line 50 removed by hand comes back between 49 and 51.
  std::string without;
  // Index 51 holds frame 50 because of the header. lines_of() strips the newlines, so they are
  // added back.
  for (size_t i = 0; i < lines.size(); i++)
    if (i != 51) without += lines[i] + "\n";
  write_file(path, without);
  {
    TestHost host;
    make(host, tracking_on);
    sliding_clip(host, 100);
    render(host, 0, 99);
  }
  EXPECT_EQ(read_file(path), first);
}

TEST_F(UnshakeTest, GoingBackFinishesTheRewriteFirst) {
  const std::string path = dir + "/unshake-test";
  {
    TestHost host;
    make(host, tracking_on);
    sliding_clip(host, 100);
    render(host, 0, 99);
  }
  const std::string full = read_file(path);
  std::vector<std::string> lines = lines_of(full);
  std::string without;
  // Index 81 is frame 80, the one rendered first below, so the gap is met at once and a rewrite
  // begins.
  for (size_t i = 0; i < lines.size(); i++)
    if (i != 81) without += lines[i] + "\n";
  write_file(path, without);
  TestHost host;
  auto* u = make(host, tracking_on);
  sliding_clip(host, 100);
  render(host, 80, 80);
  // The rewrite is still open here, with the earlier lines copied and the later ones not. Without
  // this check the test could pass although no rewrite was under way.
  EXPECT_TRUE(exists(path + ".bak"));
  // Frame 10 lies before the place the rewrite has reached. The rest of the old file has to be
  // carried over first, or the lines after frame 80 would be lost.
  render(host, 10, 10);
  EXPECT_FALSE(exists(path + ".bak"));
  EXPECT_EQ(read_file(path), full);
  EXPECT_NEAR(u->raw_dx, atof(lines[11].c_str() + 3), 1e-5);
}

TEST_F(UnshakeTest, HeadersOfOtherSourcesAreSetAside) {
  const std::string path = dir + "/unshake-test";
  const std::string source = base + "/clip.mov";
  write_file(source, "x");
  // The file is planted before any plugin has run, so its directory has to be made here.
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  struct Case { std::string header; bool accepted; };
  // A header time of 0 names no particular source and is accepted whatever path follows. A nonzero
  // time with another path belongs to a different clip, and its values must not be used.
  for (const Case& c : {Case{"0 /some/other.mov", true}, Case{"12345 /some/other.mov", false}}) {
    write_file(path, c.header + "\n3 1.500000 0.000000 0.000000\n");
    // Removes what an earlier case may have set aside, so that the check for .old speaks for this
    // case alone.
    unlink((path + ".old").c_str());
    TestHost host;
    host.set_source_path(source);
    auto* u = make(host, tracking_on);
    auto still = shaken(160, 120, 0, 0, 0, 80, 60);
    host.set_input(still.get());
    render(host, 3, 3);
    // The picture is still, so a measurement would give 0; the 1.5 can only come from the planted
    // line for frame 3.
    EXPECT_EQ(u->raw_dx, c.accepted ? 1.5f : 0.0f) << c.header;
    EXPECT_EQ(exists(path + ".old"), !c.accepted) << c.header;
    if (!c.accepted) {
      EXPECT_EQ(read_file(path + ".old"), c.header + "\n3 1.500000 0.000000 0.000000\n");
      // Called directly to have the new file on disk while the host is still alive. Its header has
      // to carry the modification time and path of the real source.
      u->update_cache_file();
      struct stat st;
      ASSERT_EQ(stat(source.c_str(), &st), 0);
      EXPECT_EQ(lines_of(read_file(path))[0], std::to_string((long long)st.st_mtime) + " " + source);
    }
  }
}

TEST_F(UnshakeTest, DefaultNameFollowsTheSource) {
  struct Case { const char* source; const char* name; };
  // The directory is dropped, and blanks, brackets and dots become one underscore apiece, so
  // neighbouring ones give a double underscore. Without a source the name has no dash and no
  // suffix.
  for (const Case& c : {Case{"/media/My Clip (2).mov", "/tmp/unshake-My_Clip__2__mov"},
                        Case{"", "/tmp/unshake"}, Case{"plain", "/tmp/unshake-plain"}}) {
    TestHost host;
    host.set_source_path(c.source);
    auto* u = static_cast<UnshakeMain*>(host.create(new_plugin));
    u->set_tracking_path();
    EXPECT_STREQ(u->config.tracking_file, c.name);
  }
}

// -- window -------------------------------------------------------------------------------

TEST_F(UnshakeTest, WindowRowsAndRanges) {
  TestHost host;
  auto* u = make(host, "");
  auto* window = static_cast<UnshakeWindow*>(host.open_window());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->get_w(), kt_xs(600));
  EXPECT_EQ(window->get_h(), kt_ys(400));
  // Rows from top to bottom, left then right.
  std::vector<UnshakeLimits*> rows = {window->sample_r,    window->block_x,    window->block_y,
                                      window->block_w,     window->block_h,    window->horiz_limit,
                                      window->shake_fade,  window->vert_limit, window->twist_limit,
                                      window->twist_fade};
  const char* titles[] = {"Sample Radius%",     "Center X%",   "Center Y%",         "Search W%",
                          "Search H%",          "Horiz shake limit%", "Shake fade%", "Vert shake limit%",
                          "Twist limit%",       "Twist fade%"};
  for (size_t i = 0; i < rows.size(); i++) {
    ASSERT_TRUE(rows[i]);
    EXPECT_EQ(rows[i]->label_text, titles[i]);
    ASSERT_TRUE(kt_find_widget(window, "Title", titles[i])) << titles[i];
    // Starts at the third row, so the relative height of sample_r and block_x is not checked.
    if (i > 1) {
      EXPECT_GE(rows[i]->get_y(), rows[i - 1]->get_y());
    }
  }
  EXPECT_TRUE(kt_find_widget(window, "Title", "Samples"));
  EXPECT_TRUE(kt_find_widget(window, "Title", "Tracking file:"));
  // The limit and fade boxes go to 75, the block and radius boxes to 100;
  // all start at 0.  An arrow past an end stays there and writes the field.
  const float tops[] = {100, 100, 100, 100, 100, 75, 75, 75, 75, 75};
  float* fields[] = {&u->config.sample_r,    &u->config.block_x,    &u->config.block_y,
                     &u->config.block_w,     &u->config.block_h,    &u->config.horiz_limit,
                     &u->config.shake_fade,  &u->config.vert_limit, &u->config.twist_limit,
                     &u->config.twist_fade};
  for (size_t i = 0; i < rows.size(); i++) {
    // update() puts the box at its end without a user action; the arrow then has to stop there and
    // still store the value, so the field is written even though the box does not move.
    rows[i]->update(tops[i]);
    rows[i]->user_up();
    EXPECT_EQ(*fields[i], tops[i]) << titles[i];
    rows[i]->update(0.0f);
    rows[i]->user_down();
    EXPECT_EQ(*fields[i], 0) << titles[i];
  }
  // The loop above left the ten fields at 0. The reset brings back the defaults, so the 50
  // expected after the refused "inf" is a value that was kept.
  window->reset_config->user_click();
  // Typed text that is no number changes nothing.
  window->sample_r->user_type("inf");
  EXPECT_EQ(u->config.sample_r, 50);
  window->sample_r->user_type("12.5");
  EXPECT_EQ(u->config.sample_r, 12.5f);

  window->sample_steps->user_select("4096");
  EXPECT_EQ(u->config.sample_steps, 4096);
  auto frame = shaken(160, 120, 0, 0, 0, 80, 60);
  host.set_input(frame.get());
  VFrame out(160, 120, BC_RGBA8888);
  // The sample table is looked at only after a frame has been processed, since choosing a count in
  // the menu is checked to change the setting alone.
  host.process(&out, 0);
  EXPECT_EQ(u->sample_count, 4096);
  // With 4096 samples a ring has 1024. Index 1024 is therefore the first sample of the second
  // ring, at angle zero and half the radius, and index 1023 is the last one of the innermost ring.
  EXPECT_NEAR(u->sample_x[1024], u->sample_radius / 2, 1e-9);
  EXPECT_NEAR(u->sample_x[1023], u->sample_radius / 4 * cos(2 * M_PI * 1023 / 1024), 1e-9);
}

TEST_F(UnshakeTest, ResetButtons) {
  const std::string source = base + "/My Clip.mov";
  write_file(source, "x");
  TestHost host;
  host.set_source_path(source);
  auto* u = make(host, std::string(tracking_on));
  auto still = shaken(160, 120, 0, 0, 0, 80, 60);
  host.set_input(still.get());
  auto* window = static_cast<UnshakeWindow*>(host.open_window());
  ASSERT_TRUE(window);
  // The per-source file, made by tracking under its name.
  window->tracking_file->user_type("/tmp/unshake-My_Clip_mov");
  render(host, 0, 2);
  const std::string file = dir + "/unshake-My_Clip_mov";
  ASSERT_TRUE(exists(file));
  // Another name is typed so that the reset has something to undo: it has to return to the name
  // made from the source, not just leave the text standing.
  window->tracking_file->user_type("/tmp/typed-elsewhere");
  window->reset_tracking->user_click();
  EXPECT_STREQ(window->tracking_file->get_text(), "/tmp/unshake-My_Clip_mov");
  EXPECT_EQ(u->config.tracking, 0);
  EXPECT_EQ(window->enable_tracking->get_value(), 0);
  // The file is looked for only after one more frame, so its removal may happen during processing
  // instead of inside the click.
  render(host, 3, 3);
  EXPECT_FALSE(exists(file));

  // Switched on again behind the window's back, so that the 0 expected below is the work of this
  // button. Unlike the tracking reset it returns to the plain name without the source's part.
  u->config.tracking = 1;
  window->reset_config->user_click();
  EXPECT_STREQ(u->config.tracking_file, "/tmp/unshake");
  EXPECT_EQ(u->config.tracking, 0);
  EXPECT_EQ(u->config.sample_steps, 1024);
  EXPECT_STREQ(window->tracking_file->get_text(), "/tmp/unshake");
}

TEST_F(UnshakeTest, PlaybackHintFollowsTheSetting) {
  struct Case { int every; int colour; const char* text; };
  for (const Case& c : {Case{1, 0x00ff00, "Currently using: Play every frame"},
                        Case{0, 0xff0000, "For best results\n Set: Play every frame\n Preferences-> Playback-> Video Out"}}) {
    TestHost host;
    // Set before the window is opened, as the hint's text and colour are read right after opening
    // with no update in between.
    host.set_play_every_frame(c.every);
    make(host, "");
    auto* window = static_cast<UnshakeWindow*>(host.open_window());
    ASSERT_TRUE(window && window->hint);
    EXPECT_STREQ(window->hint->get_text(), c.text);
    EXPECT_EQ(window->hint->get_color(), c.colour);
  }
}

// The host has no graphics path for the correction: with OpenGL on, the
// frame is corrected all the same, and the frames are read without it.
TEST_F(UnshakeTest, OpenGLPlaybackStillCorrects) {
  TestHost host;
  host.get_server()->use_opengl = 1;
  make(host, std::string(small_search) + " SHAKE_FADE=\"0\"");
  std::vector<std::unique_ptr<VFrame>> frames;
  for (int k = 0; k < 2; k++) frames.push_back(shaken(160, 120, 0, 0, 0, 80, 60, -2.0 * k));
  host.set_clip(std::move(frames), 30);
  VFrame out(160, 120, BC_RGBA8888);
  host.process(&out, 0);
  host.process(&out, 1);
  auto first = shaken(160, 120, 0, 0, 0, 80, 60);
  // Frame 1 shows the texture moved by 2 pixels. Corrected, it has to look like frame 0 away from
  // the border.
  EXPECT_LT(mean_difference(&out, first.get(), 20, 20, 140, 100), 0.5);
  for (int flag : host.get_server()->frames_read_opengl) EXPECT_EQ(flag, 0);
}

// -- the ring samplers ---------------------------------------------------------------

namespace {

// Runs a ring sampler over positions (px[i], py[i]) about (0, 0), on the
// frame's rows or on the rows given.
std::vector<double> sample_ring(UnshakeRingSampler sampler, VFrame* frame, const std::vector<double>& px,
                                const std::vector<double>& py, unsigned char** rows = nullptr) {
  const size_t n = px.size();
  // Three runs of n values, with one spare cell of -1 after each. For n = 16 the runs begin at 0,
  // 17 and 34 and the spare cells are 16, 33 and 50, so a sampler that stores a whole step at the
  // end of a short run is caught.
  std::vector<double> out(3 * n + 3, -1.0);
  double* cursors[3] = {out.data(), out.data() + n + 1, out.data() + 2 * n + 2};
  sampler(cursors, px.data(), py.data(), (int)n, 0, 0, rows ? rows : frame->get_rows(),
          KT_CModels::calculate_pixelsize(frame->get_color_model()), frame->get_w() - 1, frame->get_h() - 1);
  return out;
}

}  // namespace

TEST(UnshakeSamplers, BilinearValuesClampedAtTheEdges) {
  // A 3 x 2 RGBA8 frame, channel 0:  0 100 200 / 40 140 240; channel 1 is
  // 255 less channel 0, channel 2 a quarter of it (all exact).
  VFrame frame(3, 2, BC_RGBA8888);
  const int c0[2][3] = {{0, 100, 200}, {40, 140, 240}};
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) {
      unsigned char* p = frame.get_rows()[y] + 4 * x;
      p[0] = (unsigned char)c0[y][x];
      p[1] = (unsigned char)(255 - c0[y][x]);
      p[2] = (unsigned char)(c0[y][x] / 4);
      p[3] = 7;
    }
  struct Case { double x, y, c0; };
  const double nan = std::nan("");
  // Positions are clamped to 0..2 and 0..1 and a NaN coordinate counts as 0. (0.5, 0.5) is (0 +
  // 100 + 40 + 140) / 4 = 70; (2.5, 0.25) is held at x = 2 and gives 200 + 0.25 * 40 = 210.
  const Case cases[] = {
      {0, 0, 0},         {1, 0, 100},      {0.5, 0.5, 70},    {1.25, 0, 125},  {1.5, 1, 190},
      {-3, 0.5, 20},     {nan, 1, 40},     {2, 1, 240},       {5, 7, 240},     {2.5, 0.25, 210},
      {0.25, -1, 25},    {1, nan, 100},    {-INFINITY, INFINITY, 40},           {0.75, 0.75, 105},
      {INFINITY, -0.0, 200},               {1e300, 0.5, 220},
  };
  const size_t n = std::size(cases);
  std::vector<double> px(n), py(n);
  for (size_t i = 0; i < n; i++) {
    px[i] = cases[i].x;
    py[i] = cases[i].y;
  }
  // Form 0 one sample at a time, 1 eight a step, 2 four a step.
  for (const int form : {0, 1, 2}) {
    const bool vector = form == 1, vector256 = form == 2;
    if (vector && !yuv_vector512_usable()) continue;
    if (vector256 && !avx2_usable()) continue;
    const std::vector<double> out =
        sample_ring(unshake_ring_sampler(BC_RGBA8888, vector, vector256), &frame, px, py);
    for (size_t i = 0; i < n; i++) {
      const Case& c = cases[i];
      EXPECT_DOUBLE_EQ(out[i], c.c0) << "vector " << vector << " at " << c.x << ", " << c.y;
      EXPECT_DOUBLE_EQ(out[n + 1 + i], 255 - c.c0) << "vector " << vector << " at " << c.x << ", " << c.y;
      EXPECT_DOUBLE_EQ(out[2 * n + 2 + i], c.c0 / 4) << "vector " << vector << " at " << c.x << ", " << c.y;
    }
    // Nothing written beyond the count.
    EXPECT_EQ(out[n], -1.0);
    EXPECT_EQ(out[2 * n + 1], -1.0);
    EXPECT_EQ(out[3 * n + 2], -1.0);
  }
}

// Form 1 eight samples a step (AVX-512), form 2 four a step (AVX2).
class UnshakeSamplerForms : public ::testing::TestWithParam<int> {};

TEST_P(UnshakeSamplerForms, MatchOneAtATimeBitForBit) {
  const bool vector = GetParam() == 1, vector256 = GetParam() == 2;
  if (vector && !yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512 on this processor";
  if (vector256 && !avx2_usable()) GTEST_SKIP() << "no AVX2 on this processor";
  // The fixed seed repeats the same pictures and positions on each run, so a failure can be
  // reproduced.
  srand48(11);
  const double nan = std::nan(""), inf = INFINITY;
  const int models[] = {BC_RGBA8888, BC_RGB888,     BC_YUV888,       BC_YUVA8888,   BC_RGB161616,
                        BC_RGBA16161616, BC_YUV161616, BC_RGB_FLOAT, BC_RGBA_FLOAT};
  for (const int model : models) {
    const int ps = KT_CModels::calculate_pixelsize(model);
    const bool is_float = KT_CModels::is_float(model);
    // Widths just below, at and above 16 and 32, and frames of a single column or row, where the
    // right or lower neighbour of a pixel does not exist.
    for (const int w : {1, 2, 15, 16, 17, 31, 33}) {
      for (const int h : {1, 2, 5, 19}) {
        // Padding of 13 components keeps the rows aligned for them.
        const int component = is_float ? 4 : KT_CModels::calculate_max(model) == 65535 ? 2 : 1;
        for (const int pad : {0, 13 * component}) {
          VFrame frame(w, h, model, (long)w * ps + pad);
          for (int y = 0; y < h; y++) {
            unsigned char* row = frame.get_rows()[y];
            // The padding reads as no number in float frames: a read beyond
            // the last column would show.
            memset(row, 0xff, (size_t)w * ps + pad);
            if (is_float) {
              // Far, negative and non-finite components as well.
              const float specials[] = {(float)nan, (float)inf, -(float)inf, -3.5f, 1e30f, -0.0f};
              float* f = (float*)row;
              for (int k = 0; k < w * ps / 4; k++)
                f[k] = drand48() < 0.1 ? specials[lrand48() % 6] : (float)((drand48() - 0.3) * 4);
            } else {
              for (int k = 0; k < w * ps; k++) row[k] = (unsigned char)lrand48();
            }
          }
          // Positions inside, beyond and at the edges, and no numbers.
          const double special[] = {nan, inf, -inf, -0.0, 0, (double)(w - 1), (double)(h - 1), 1e300,
                                    -1e-300, (double)w - 1e-9};
          std::vector<double> px, py;
          for (int i = 0; i < 41; i++) {
            // The factor runs from -0.2 to 1.2, so about two in seven of these ordinary positions
            // fall outside the frame and have to be clamped.
            px.push_back(drand48() < 0.15 ? special[lrand48() % 10] : (drand48() * 1.4 - 0.2) * w);
            py.push_back(drand48() < 0.15 ? special[lrand48() % 10] : (drand48() * 1.4 - 0.2) * h);
          }
          // The last column and row in the first step.
          px[3] = w - 1;
          py[5] = h - 1;
          px[6] = w - 1;
          py[6] = drand48() * (h - 1);
          // The rows also in other orders than evenly apart: backwards, and
          // with only the middle two of them swapped.
          std::vector<unsigned char*> backwards(frame.get_rows(), frame.get_rows() + h), swapped = backwards;
          std::reverse(backwards.begin(), backwards.end());
          // Needs two rows from the middle on, so it applies to heights 5 and 19; for 5 it swaps
          // rows 2 and 3. The first and last rows stay in place, so a sampler that works out a row
          // spacing from them alone would read wrong rows.
          if (h > 3) std::swap(swapped[h / 2], swapped[h / 2 + 1]);
          // Counts below one step, exactly one, one with a remainder, and several, for steps of
          // four and of eight.
          for (const int count : {1, 7, 8, 9, 17, 41}) {
            for (int order = 0; order < 3; order++) {
              unsigned char** rows = order == 0 ? frame.get_rows() : order == 1 ? backwards.data() : swapped.data();
              std::vector<double> sx(px.begin(), px.begin() + count), sy(py.begin(), py.begin() + count);
              // The plain form is the reference. Its spare cells take part in the comparison too,
              // so a write past the count in either form shows as a difference.
              const std::vector<double> one = sample_ring(unshake_ring_sampler(model, false), &frame, sx, sy, rows);
              const std::vector<double> eight =
                  sample_ring(unshake_ring_sampler(model, vector, vector256), &frame, sx, sy, rows);
              // Bit for bit; of two no-numbers only that both are (which of
              // two operands' payload a sum keeps is the compiler's choice).
              for (size_t k = 0; k < one.size(); k++) {
                const bool same = std::isnan(one[k]) ? (bool)std::isnan(eight[k])
                                                     : !memcmp(&one[k], &eight[k], sizeof(double));
                ASSERT_TRUE(same) << KT_CModels::name(model) << " " << w << " x " << h << " pad " << pad
                                  << " count " << count << " row order " << order << " value " << k << ": "
                                  << one[k] << " against " << eight[k];
              }
            }
          }
        }
      }
    }
  }
}

// The values are the form numbers that the test reads with GetParam(). On a processor without the
// instructions the case is skipped, not passed.
INSTANTIATE_TEST_SUITE_P(Tiers, UnshakeSamplerForms, ::testing::Values(1, 2));

TEST(UnshakeCorrelation, CrossSpectrumAndPeakOfSmallCases) {
  // Form 0 one value at a time, 1 eight a step, 2 four a step.
  for (const int form : {0, 1, 2}) {
    const bool vector = form == 1, vector256 = form == 2;
    if (vector && !yuv_vector512_usable()) continue;
    if (vector256 && !avx2_usable()) continue;
    // (a + b i)(c - d i) = (a c + b d) + (b c - a d) i, for nine values so
    // that a step and a remainder both run.
    std::vector<double> rr(9, 1.0), ri(9, 2.0), re(9, 3.0), im(9, 4.0);
    re[8] = -1;
    im[8] = 0.5;
    // Works in place: re and im hold the second factor and receive the product. The first eight
    // give 1 * 3 + 2 * 4 = 11 and 2 * 3 - 1 * 4 = 2. The ninth differs, giving -1 + 1 = 0 and -2 -
    // 0.5 = -2.5, so a remainder that is left out or repeats an earlier value shows.
    unshake_cross_spectrum(rr.data(), ri.data(), re.data(), im.data(), 9, vector, vector256);
    for (int i = 0; i < 8; i++) {
      EXPECT_EQ(re[i], 11) << i;
      EXPECT_EQ(im[i], 2) << i;
    }
    EXPECT_EQ(re[8], 0);
    EXPECT_EQ(im[8], -2.5);

    // u = 2 (s0 + 2 s1 + s2) / 3 with channels 1 and 2 zero: u = 4/3 s1.
    struct Case { std::vector<double> s1; double peak; int at; };
    const double nan = std::nan("");
    const Case cases[] = {
        {{0, 0, 0}, 0, 0},                                   // none above 0
        {{-1, -2, -3, -4, -5, -6, -7, -8, -9}, 0, 0},
        {{0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0}, 4, 1},  // ties: the first
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}, 8, 16},  // in the remainder
        {{1.5, nan, 3, INFINITY, 0, 0, 0, 0, 6}, INFINITY, 3},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.5, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 3}, 4, 15},
    };
    for (const Case& c : cases) {
      const int n = (int)c.s1.size();
      const std::vector<double> zero(n, 0.0);
      const double* sums[3] = {zero.data(), c.s1.data(), zero.data()};
      const double weight[3] = {1, 2, 1};
      // Starts at -1 so that the 0 and 0 expected when nothing is above zero have to be written by
      // the call.
      double peak = -1;
      int at = -1;
      unshake_peak(weight, sums, n, peak, at, vector, vector256);
      EXPECT_EQ(peak, c.peak) << "form " << form << " n " << n;
      EXPECT_EQ(at, c.at) << "form " << form << " n " << n;
    }
  }
}

// Form 1 eight values a step (AVX-512), form 2 four a step (AVX2).
class UnshakeCorrelationForms : public ::testing::TestWithParam<int> {};

TEST_P(UnshakeCorrelationForms, MatchOneAtATimeBitForBit) {
  const bool vector = GetParam() == 1, vector256 = GetParam() == 2;
  if (vector && !yuv_vector512_usable()) GTEST_SKIP() << "no AVX-512 on this processor";
  if (vector256 && !avx2_usable()) GTEST_SKIP() << "no AVX2 on this processor";
  srand48(5);
  const double specials[] = {std::nan(""), INFINITY, -INFINITY, -0.0, 1e308, -1e-310};
  auto value = [&] { return drand48() < 0.08 ? specials[lrand48() % 6] : (drand48() - 0.4) * 1e3; };
  // Comparing the bytes tells -0.0 from 0.0, which == would not. Two NaNs count as equal whatever
  // their payload.
  auto same = [](double a, double b) { return std::isnan(a) ? (bool)std::isnan(b) : !memcmp(&a, &b, sizeof a); };
  for (const int n : {1, 7, 8, 9, 15, 16, 17, 31, 33, 64, 1024}) {
    for (int round = 0; round < 4; round++) {
      std::vector<double> rr(n), ri(n), re(n), im(n);
      for (int i = 0; i < n; i++) {
        rr[i] = value();
        ri[i] = value();
        re[i] = value();
        im[i] = value();
      }
      // The cross spectrum overwrites its last two arrays, so the reference run gets copies and
      // both forms start from the same input.
      std::vector<double> re1 = re, im1 = im;
      unshake_cross_spectrum(rr.data(), ri.data(), re1.data(), im1.data(), n, false);
      unshake_cross_spectrum(rr.data(), ri.data(), re.data(), im.data(), n, vector, vector256);
      for (int i = 0; i < n; i++)
        ASSERT_TRUE(same(re1[i], re[i]) && same(im1[i], im[i])) << "n " << n << " at " << i;

      // Sums with many near ties of the peak (few distinct values).
      std::vector<double> s[3];
      for (auto& v : s)
        for (int i = 0; i < n; i++) v.push_back(round < 2 ? value() : (double)(lrand48() % 5) - 1);
      const double* sums[3] = {s[0].data(), s[1].data(), s[2].data()};
      const double weight[3] = {drand48(), drand48() * 3, 1 / (1 + drand48())};
      double p1, p8;
      int a1, a8;
      unshake_peak(weight, sums, n, p1, a1, false);
      unshake_peak(weight, sums, n, p8, a8, vector, vector256);
      ASSERT_TRUE(same(p1, p8)) << "n " << n << ": " << p1 << " against " << p8;
      ASSERT_EQ(a1, a8) << "n " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tiers, UnshakeCorrelationForms, ::testing::Values(1, 2));

TEST(UnshakeCorrelation, CentroidSumsMatchTheSampleOrderFormBitForBit) {
  srand48(11);
  const double specials[] = {std::nan(""), INFINITY, -INFINITY, -0.0, 1e308, -1e-310};
  auto value = [&](int kind) {
    if (kind == 0) return (double)(lrand48() % 256);  // 8-bit values
    return drand48() < 0.08 ? specials[lrand48() % 6] : (drand48() - 0.4) * 1e3;
  };
  auto same = [](double a, double b) { return std::isnan(a) ? (bool)std::isnan(b) : !memcmp(&a, &b, sizeof a); };
  // Only a plain and an eight-wide form are compared here, each against sums worked out in the
  // test itself.
  for (const bool vector : {false, true}) {
    if (vector && !yuv_vector512_usable()) continue;
    for (const int n : {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 64, 1024}) {
      for (int kind = 0; kind < 2; kind++) {
        std::vector<double> ch[3], sx(n), sy(n);
        for (auto& v : ch)
          for (int i = 0; i < n; i++) v.push_back(value(kind));
        for (int i = 0; i < n; i++) {
          sx[i] = (drand48() - 0.5) * 600;
          sy[i] = (drand48() - 0.5) * 600;
        }
        const double cx = 960.25, cy = 539.5;
        // The sums one sample after another, nine running totals.
        double want[9] = {};
        for (int i = 0; i < n; i++) {
          // The sample offsets are relative to the centre, so the centre is added before
          // weighting. Totals 0 to 2 are the plain channel sums, 3 to 5 are weighted by x and 6 to
          // 8 by y. Floating-point addition depends on order, so the tested form has to add the
          // samples in this order to match to the bit.
          const double px = cx + sx[i], py = cy + sy[i];
          for (int c = 0; c < 3; c++) {
            want[c] += ch[c][i];
            want[3 + c] += px * ch[c][i];
            want[6 + c] += py * ch[c][i];
          }
        }
        const double* samples[3] = {ch[0].data(), ch[1].data(), ch[2].data()};
        double got[9];
        // Filled with a value no total should keep, so the call has to set the sums and not add to
        // them. With n = 0 it must still write nine zeros.
        for (double& g : got) g = 12345;
        unshake_centroid_sums(samples, sx.data(), sy.data(), n, cx, cy, got, vector);
        for (int k = 0; k < 9; k++)
          ASSERT_TRUE(same(want[k], got[k])) << "vector " << vector << " n " << n << " kind " << kind
                                             << " sum " << k << ": " << want[k] << " against " << got[k];
      }
    }
  }
}
