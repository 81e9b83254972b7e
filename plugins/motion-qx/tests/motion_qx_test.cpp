// MotionQX: keyframes, the frame road, the accumulation and its limits, the
// actions, and the vectors.
#include "motion-qx.h"
#include "motionscan-qx.h"

#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "trackertest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

// Runs the tracker in a test host on small synthetic clips whose motion is known to the pixel, and
// compares totals, frame reads, output pixels and saved settings with values worked out by hand. A
// textured square moves by a fixed step per frame, a keyframe text sets the mode, and the host
// then processes chosen positions on one client, so state kept from one frame to the next is
// tested too. Motion is counted in quarter pixels throughout: a square 4 pixels away gives a total
// of 16. Each fixture test gets a temporary directory of its own through TMPDIR.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// A grey frame with a smooth textured square of side 40 at (x0, y0).
std::unique_ptr<VFrame> square(int w, int h, int x0, int y0) {
  auto f = std::make_unique<VFrame>(w, h, BC_RGB888, 0);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int u = x - x0, v = y - y0;
      double g[3] = {90, 90, 90};
      if (u >= 0 && u < 40 && v >= 0 && v < 40) {
        // t stays between 50 and 250, and so does 300 - t, while the third channel stays between
        // 125 and 225, so no channel is cut off at 0 or 255. At the square's corner t is 190,
        // which gives 190, 110, 195.
        const double t = 150 + 60 * std::sin(u / 4.0) + 40 * std::cos(v / 5.0);
        g[0] = t, g[1] = 300 - t, g[2] = 0.5 * t + 100;
      }
      set_pixel(f.get(), x, y, g);
    }
  return f;
}

std::vector<std::unique_ptr<VFrame>> moving_square(int frames, int step_x, int step_y) {
  std::vector<std::unique_ptr<VFrame>> clip;
  // The position comes from the frame number and not from the frame before, so with steps 2 and 1
  // frame 5 has its square at exactly (60, 45).
  for (int i = 0; i < frames; i++) clip.push_back(square(160, 120, 50 + step_x * i, 40 + step_y * i));
  return clip;
}

std::string qx(const std::string& attributes) { return "<MOTIONQX " + attributes + "></MOTIONQX>"; }

class MotionQX : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/motion_qx_test.XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    base = pattern;
    setenv("TMPDIR", base.c_str(), 1);
  }
  void TearDown() override {
    ASSERT_EQ(system(("rm -rf '" + base + "'").c_str()), 0);
    unsetenv("TMPDIR");
  }
  std::string base;
};

TEST_F(MotionQX, KeyframeRoundTrip) {
  TestHost host;
  auto* m = static_cast<MotionQXMain*>(host.create(new_plugin));
  KeyFrame k;
  // Nothing has been loaded at this point, so the text shows the default settings and also fixes
  // the order of the attributes.
  m->save_data(&k);
  const std::string text = k.get_data();
  EXPECT_EQ(text,
            "<MOTIONQX BLOCK_COUNT=\"1\" GLOBAL_BLOCK_W=\"1\" GLOBAL_BLOCK_H=\"1\" BLOCK_X=\"50\" BLOCK_Y=\"50\" "
            "GLOBAL_RANGE_W=\"5\" GLOBAL_RANGE_H=\"5\" ROTATION_RANGE=\"5\" ROTATION_CENTER=\"0\" MAGNITUDE=\"100\" "
            "RETURN_SPEED=\"0\" ROTATE_MAGNITUDE=\"90\" ROTATE_RETURN_SPEED=\"0\" ACTION_TYPE=\"1\" ROTATE=\"1\" "
            "TRACKING_TYPE=\"3\" DRAW_VECTORS=\"1\" TRACKING_OBJECT=\"0\" TRACK_FRAME=\"0\" BOTTOM_IS_MASTER=\"1\" "
            "HORIZONTAL_ONLY=\"0\" VERTICAL_ONLY=\"0\"></MOTIONQX>");
  // Every field survives, and the limits hold what is read.
  KeyFrame in;
  in.set_data(qx("BLOCK_COUNT=\"300\" GLOBAL_BLOCK_W=\"0\" GLOBAL_BLOCK_H=\"150\" BLOCK_X=\"12.5\" BLOCK_Y=\"130\" "
                 "GLOBAL_RANGE_W=\"0\" GLOBAL_RANGE_H=\"101\" ROTATION_RANGE=\"30\" ROTATION_CENTER=\"-40\" "
                 "MAGNITUDE=\"7\" RETURN_SPEED=\"3\" ROTATE_MAGNITUDE=\"11\" ROTATE_RETURN_SPEED=\"13\" "
                 "ACTION_TYPE=\"2\" ROTATE=\"0\" TRACKING_TYPE=\"1\" DRAW_VECTORS=\"0\" TRACKING_OBJECT=\"2\" "
                 "TRACK_FRAME=\"5000000000\" BOTTOM_IS_MASTER=\"0\" HORIZONTAL_ONLY=\"1\" VERTICAL_ONLY=\"1\"")
                  .c_str());
  m->read_data(&in);
  const MotionQXConfig& c = m->config;
  // Numbers out of range end at the nearest limit: 300 becomes 200, 0 becomes 1 and a centre of
  // -40 becomes -25. The block position is not held, so 130 percent comes through as it is.
  EXPECT_EQ(c.block_count, 200);
  EXPECT_EQ(c.global_block_w, 1);
  EXPECT_EQ(c.global_block_h, 100);
  EXPECT_DOUBLE_EQ(c.block_x, 12.5);
  EXPECT_DOUBLE_EQ(c.block_y, 130);
  EXPECT_EQ(c.global_range_w, 1);
  EXPECT_EQ(c.global_range_h, 100);
  EXPECT_EQ(c.rotation_range, 25);
  EXPECT_EQ(c.rotation_center, -25);
  EXPECT_EQ(c.magnitude, 7);
  EXPECT_EQ(c.return_speed, 3);
  EXPECT_EQ(c.rotate_magnitude, 11);
  EXPECT_EQ(c.rotate_return_speed, 13);
  EXPECT_EQ(c.action_type, 2);
  EXPECT_EQ(c.rotate, 0);
  EXPECT_EQ(c.tracking_type, 1);
  EXPECT_EQ(c.draw_vectors, 0);
  EXPECT_EQ(c.tracking_object, 2);
  // This frame number does not fit in 32 bits, so it would come back changed if any step on the
  // way narrowed it.
  EXPECT_EQ(c.track_frame, 5000000000LL);
  EXPECT_EQ(c.bottom_is_master, 0);
  EXPECT_EQ(c.horizontal_only, 1);
  EXPECT_EQ(c.vertical_only, 1);
  KeyFrame again;
  m->save_data(&again);
  // A second client starts from the defaults, so it can match only if the settings really
  // travelled through the keyframe text.
  MotionQXMain other(nullptr);
  other.read_data(&again);
  EXPECT_TRUE(other.config.equivalent(c));
}

TEST_F(MotionQX, OneTrackIsReferenceAndTargetAndTheTrackFramePasses) {
  TestHost host;
  auto* m = static_cast<MotionQXMain*>(host.create(new_plugin));
  // The block on the square of frame 3 (56, 43 to 96, 83).
  host.add_keyframe(0, qx("TRACKING_TYPE=\"0\" TRACK_FRAME=\"3\" DRAW_VECTORS=\"1\" ROTATE=\"0\" ACTION_TYPE=\"3\" "
                          "GLOBAL_BLOCK_W=\"30\" GLOBAL_BLOCK_H=\"40\" GLOBAL_RANGE_W=\"20\" GLOBAL_RANGE_H=\"20\" "
                          "BLOCK_X=\"47.5\" BLOCK_Y=\"52.5\"")
                           .c_str());
  auto clip = moving_square(6, 2, 1);
  // The copy of frame 3 has to be taken before the clip is moved into the host on the next line.
  auto expect = std::make_unique<VFrame>(*clip[3]);
  host.set_clip(std::move(clip), 30);
  VFrame out(160, 120, BC_RGB888, 0);
  host.process(&out, 3);
  // With a single track both roles fall to layer 0.
  EXPECT_EQ(m->reference_layer, 0);
  EXPECT_EQ(m->target_layer, 0);
  EXPECT_EQ(m->total_dx, 0);
  EXPECT_EQ(m->current_dx, 0);
  // Only the zero-length vector and the rectangles are drawn over the frame.
  int changed = 0, not_white = 0;
  for (int y = 0; y < 120; y++)
    for (int x = 0; x < 160; x++)
      if (memcmp(out.get_row(y) + 3 * x, expect->get_row(y) + 3 * x, 3)) {
        changed++;
        const unsigned char* p = out.get_row(y) + 3 * x;
        // A moved or blended picture would show up as changed pixels in other colours, so
        // demanding pure white proves that the picture itself passed untouched.
        not_white += p[0] != 255 || p[1] != 255 || p[2] != 255;
      }
  EXPECT_GT(changed, 0);
  EXPECT_EQ(not_white, 0);
  // Another frame is measured against frame 3.
  host.process(&out, 5);
  // The square of frame 5 is at (60, 45) and that of frame 3 at (56, 43): 4 and 2 pixels, or 16
  // and 8 quarter pixels.
  EXPECT_EQ(m->total_dx, 16);
  EXPECT_EQ(m->total_dy, 8);
}

TEST_F(MotionQX, PlayingOnReadsTheReferenceOnce) {
  TestHost host;
  auto* m = static_cast<MotionQXMain*>(host.create(new_plugin));
  host.add_keyframe(0, qx("TRACKING_TYPE=\"0\" TRACKING_OBJECT=\"1\" ROTATE=\"0\" DRAW_VECTORS=\"0\" "
                          "GLOBAL_BLOCK_W=\"30\" GLOBAL_BLOCK_H=\"40\" GLOBAL_RANGE_W=\"20\" GLOBAL_RANGE_H=\"20\" "
                          "BLOCK_X=\"43\" BLOCK_Y=\"50\"")
                           .c_str());
  host.set_clip(moving_square(30, 1, 0), 30);
  VFrame out(160, 120, BC_RGB888, 0);
  // A reference to the server's own list, so that the clear() further down empties the real
  // record.
  auto& read = host.get_server()->frames_read;
  for (int p : {10, 11, 12}) host.process(&out, p);
  // Frame 9 is read as the reference of frame 10 and then dropped. Frame 10 is read twice, as
  // target and as present reference, and is not read a third time when it becomes the reference of
  // frame 11.
  EXPECT_EQ(std::count(read.begin(), read.end(), 9), 1);
  EXPECT_EQ(std::count(read.begin(), read.end(), 10), 2);
  // One pixel per frame is 4 quarter pixels, and three measured frames add up to 12 because the
  // return speed is 0 by default.
  EXPECT_EQ(m->total_dx, 12);
  EXPECT_EQ(m->previous_frame_number, 12);
  read.clear();
  host.process(&out, 20);  // a jump: a new reference and a fresh start
  EXPECT_EQ(std::count(read.begin(), read.end(), 19), 1);
  // The reference of frame 20 is frame 19 and not the kept frame 12, so the total starts again and
  // holds one frame's motion.
  EXPECT_EQ(m->total_dx, 4);
}

// On one track a single tracked frame's present frame is the target: it is
// read once, into the output, and searched there; the tracked frame is read
// once for the frames that follow.
TEST_F(MotionQX, OneTrackReadsThePresentFrameOnce) {
  TestHost host;
  auto* m = static_cast<MotionQXMain*>(host.create(new_plugin));
  host.add_keyframe(0, qx("TRACKING_TYPE=\"0\" TRACK_FRAME=\"3\" DRAW_VECTORS=\"0\" ROTATE=\"1\" ACTION_TYPE=\"3\" "
                          "GLOBAL_BLOCK_W=\"30\" GLOBAL_BLOCK_H=\"40\" GLOBAL_RANGE_W=\"20\" GLOBAL_RANGE_H=\"20\" "
                          "BLOCK_X=\"47.5\" BLOCK_Y=\"52.5\"")
                           .c_str());
  host.set_clip(moving_square(8, 2, 1), 30);
  VFrame out(160, 120, BC_RGB888, 0);
  auto& read = host.get_server()->frames_read;
  host.process(&out, 5);
  host.process(&out, 6);
  // The tracked frame is kept from position 5 to position 6 instead of being read for both.
  EXPECT_EQ(std::count(read.begin(), read.end(), 3), 1);
  EXPECT_EQ(std::count(read.begin(), read.end(), 5), 1);
  EXPECT_EQ(std::count(read.begin(), read.end(), 6), 1);
  // Frame 6 lies 3 pixels right and 1.5 down of frame 3.
  EXPECT_EQ(m->total_dx, 24);
  // Frame 6 has its square at (62, 46) and frame 3 at (56, 43), so the distances are 6 and 3
  // pixels, or 24 and 12 quarter pixels.
  EXPECT_EQ(m->total_dy, 12);
}

TEST_F(MotionQX, MagnitudeAndReturnSpeedHoldTheTotals) {
  MotionQXMain m(nullptr);
  struct Case {
    // At magnitude 50 the limits are -100 × 50 / 25 = -200 and 300 × 50 / 25 = 600. At 100 the
    // same formula would stop at 1200, yet 99999 passes: from 100 upwards nothing is limited.
    int magnitude, in, out;
  } cases[] = {{0, 500, 0}, {0, -500, 0}, {50, 5000, 600}, {50, -5000, -200}, {100, 99999, 99999}, {250, -99999, -99999}};
  // Block centre at x 100 of 400: limits magnitude × (−100 … 300) / 25.
  m.config.block_x = 25;
  for (const Case& k : cases) {
    m.config.magnitude = k.magnitude;
    m.total_dx = k.in;
    m.total_dy = 0;
    m.limit_translation(400, 100);
    EXPECT_EQ(m.total_dx, k.out) << k.magnitude << " " << k.in;
  }
}

TEST_F(MotionQX, ActionsMoveByTheLoadedMotion) {
  // The engine's file gives −7, 0 for frame 4: "Stabilize Pixel" moves the
  // picture by +1 pixel (−7 / 4 is −1, negated); "Do Nothing" passes it.
  struct Case {
    int action, rotate, shift;
  } cases[] = {{3, 0, 1}, {2, 0, -1}, {4, 0, 0}, {4, 1, 0}, {3, 1, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "action " << k.action << " rotate " << k.rotate);
    TestHost host;
    host.create(new_plugin);
    MotionQXScan probe(1, 1);
    // The result is ignored because the directory is still there from the first case when the
    // later ones run.
    mkdir(MotionQXScan::directory_path().c_str(), 0700);
    // The temporary stream is closed at the end of its statement, so the file is complete before
    // the client looks for it.
    std::ofstream(probe.frame_file_path('m', 4)) << "-7 0\n";
    std::ofstream(probe.frame_file_path('r', 4)) << "0.000000\n";
    host.add_keyframe(0, qx("TRACKING_TYPE=\"2\" DRAW_VECTORS=\"0\" ACTION_TYPE=\"" + std::to_string(k.action) +
                            "\" ROTATE=\"" + std::to_string(k.rotate) + "\"")
                             .c_str());
    auto clip = moving_square(6, 0, 0);
    auto in = std::make_unique<VFrame>(*clip[4]);
    host.set_clip(std::move(clip), 30);
    VFrame out(160, 120, BC_RGB888, 0);
    testing::internal::CaptureStdout();
    host.process(&out, 4);
    const std::string printed = testing::internal::GetCapturedStdout();
    const size_t at = printed.find("MotionQXMain::process_rotation angle=");
    // The angle is printed just when rotation is on and the action is not 4, which makes the
    // printed line a sign that the turn was carried out.
    EXPECT_EQ(at != std::string::npos, k.rotate && k.action != 4);
    // The searched text is 37 characters long, so the number begins right behind it.
    if (at != std::string::npos) { EXPECT_EQ(std::atof(printed.c_str() + at + 37), 0.0); }
    for (int y = 0; y < 120; y += 7)
      for (int x = 2; x < 158; x += 5)
        ASSERT_EQ(memcmp(out.get_row(y) + 3 * x, in->get_row(y) + 3 * (x - k.shift), 3), 0) << x << "," << y;
  }
}

TEST_F(MotionQX, Vectors) {
  // Dash lengths: p = max(w, h) / 800 + 1.
  struct Case {
    int w, h, dash;
  } cases[] = {{800, 600, 4}, {1920, 1080, 8}, {3840, 2160, 16}, {640, 480, 4}, {7000, 10, 32}};
  // The result is twice the smallest power of two that is at least 2 and not below p. For 1920 p
  // is 3, which rounds up to 4 and gives 8; for 7000 p is 9, which gives 32.
  for (const Case& k : cases) EXPECT_EQ(MotionQXMain::dash_length(k.w, k.h), k.dash) << k.w;

  // A vertical arrow gets its head: strokes off the shaft's column.
  MotionQXMain m(nullptr);
  // Both directions are drawn because a vertical shaft has no slope to divide out, so its
  // direction has to come from the sign of the height.
  for (int down : {1, 0}) {
    VFrame f(100, 100, BC_RGB888, 0);
    m.draw_arrow(&f, 50, down ? 20 : 80, 50, down ? 60 : 40);
    int off_shaft = 0;
    for (int y = 0; y < 100; y++)
      for (int x = 0; x < 100; x++)
        if (x != 50 && f.get_row(y)[3 * x] == 255) off_shaft++;
    EXPECT_GT(off_shaft, 6) << down;
  }
  // A zero-length arrow is one point.
  VFrame f(20, 20, BC_RGB888, 0);
  m.draw_arrow(&f, 10, 10, 10, 10);
  int lit = 0;
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 20; x++) lit += f.get_row(y)[3 * x] == 255;
  EXPECT_EQ(lit, 1);
}

TEST_F(MotionQX, WorkingFramesFollowTheFrameSize) {
  TestHost host;
  auto* m = static_cast<MotionQXMain*>(host.create(new_plugin));
  host.add_keyframe(0, qx("TRACKING_TYPE=\"0\" TRACK_FRAME=\"0\" DRAW_VECTORS=\"1\"").c_str());
  auto a = square(160, 120, 50, 40), b = square(160, 120, 52, 41);
  host.set_input_at(0, a.get());
  host.set_input_at(1, b.get());
  VFrame out(160, 120, BC_RGB888, 0);
  host.process(&out, 1);
  auto c = square(96, 80, 20, 20), d = square(96, 80, 22, 21);
  // The same client keeps running while the picture shrinks, so its working frames from the first
  // size must be made again rather than reused.
  host.set_input_at(0, c.get());
  host.set_input_at(1, d.get());
  VFrame small(96, 80, BC_RGB888, 0);
  host.process(&small, 1);
  EXPECT_EQ(m->prev_global_ref->get_w(), 96);
  // This frame exists because rotation is on by default.
  EXPECT_EQ(m->rotate_target_dst->get_h(), 80);
}

}  // namespace

// A frame that is not measured (here the single reference frame itself)
// passes the target through and reads nothing but it; the next measured
// frame comes out as it does with no skipped frame before it.
TEST_F(MotionQX, ASkippedFrameReadsOnlyItsTargetAndLeavesNoTrace) {
  for (const char* s : {"ROTATE=\"0\"", "ROTATE=\"1\""}) {
    SCOPED_TRACE(s);
    // Frame 4 is the tracked frame itself and therefore the skipped one; frame 6 is then measured
    // against it, two steps further on. The clip is passed as a function so that a fresh one can
    // be made whenever it is needed.
    expect_skipped_frame_leaves_no_trace<MotionQXMain>(
        new_plugin,
        qx(std::string("TRACKING_TYPE=\"0\" DRAW_VECTORS=\"0\" TRACKING_OBJECT=\"0\" TRACK_FRAME=\"4\" ") + s),
        [] { return moving_square(8, 2, 1); }, 4, 6, [](const MotionQXMain& m, const MotionQXMain& n) {
          EXPECT_EQ(m.total_dx, n.total_dx);
          EXPECT_EQ(m.total_dy, n.total_dy);
        });
  }
}
