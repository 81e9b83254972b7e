// Motion 2 Point: keyframes, the frame road, accumulation and limits, the
// move through four corners, the angle of the line, and the vectors.
#include "motion.h"
#include "motionscan-qx.h"

#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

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
        const double t = 150 + 60 * std::sin(u / 4.0) + 40 * std::cos(v / 5.0);
        g[0] = t, g[1] = 300 - t, g[2] = 0.5 * t + 100;
      }
      set_pixel(f.get(), x, y, g);
    }
  return f;
}

std::vector<std::unique_ptr<VFrame>> moving_square(int frames, int step_x, int step_y) {
  std::vector<std::unique_ptr<VFrame>> clip;
  for (int i = 0; i < frames; i++) clip.push_back(square(160, 120, 50 + step_x * i, 40 + step_y * i));
  return clip;
}

std::string m2(const std::string& attributes) { return "<MOTION2 " + attributes + "></MOTION2>"; }

// The block of point 0 on the square of frame 0 (50, 40 to 90, 80), the
// second point off.
const char* kOnSquare =
    "GLOBAL1=\"0\" GLOBAL_BLOCK_W0=\"25\" GLOBAL_BLOCK_H0=\"33\" BLOCK_X0=\"43.75\" BLOCK_Y0=\"50\" "
    "GLOBAL_RANGE_W0=\"20\" GLOBAL_RANGE_H0=\"20\" TRACKING_TYPE=\"0\" ";

class Pointpair : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pointpair_test.XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    base = pattern;
    setenv("TMPDIR", base.c_str(), 1);
  }
  void TearDown() override {
    ASSERT_EQ(system(("rm -rf '" + base + "'").c_str()), 0);
    unsetenv("TMPDIR");
  }
  void write_file(const std::string& path, const std::string& text) {
    mkdir(MotionQXScan::directory_path().c_str(), 0700);
    std::ofstream(path) << text;
  }
  std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string base;
};

TEST_F(Pointpair, DefaultKeyframeText) {
  MotionMain2 m(nullptr);
  KeyFrame k;
  m.save_data(&k);
  std::string want = "<MOTION2";
  for (int i = 0; i < 2; i++) {
    const std::string n = std::to_string(i);
    want += " GLOBAL" + n + "=\"1\" GLOBAL_BLOCK_W" + n + "=\"1\" GLOBAL_BLOCK_H" + n + "=\"1\" BLOCK_X" + n +
            "=\"50\" BLOCK_Y" + n + "=\"50\" GLOBAL_RANGE_W" + n + "=\"5\" GLOBAL_RANGE_H" + n +
            "=\"5\" GLOBAL_ORIGIN_X" + n + "=\"0\" GLOBAL_ORIGIN_Y" + n + "=\"0\" DRAW_VECTORS" + n + "=\"1\"";
  }
  want += " GLOBAL_POSITIONS=\"256\" MAGNITUDE=\"100\" RETURN_SPEED=\"0\" ACTION_TYPE=\"1\" TRACKING_TYPE=\"3\" "
          "TRACKING_OBJECT=\"0\" TRACK_FRAME=\"0\" BOTTOM_IS_MASTER=\"1\" HORIZONTAL_ONLY=\"0\" "
          "VERTICAL_ONLY=\"0\"></MOTION2>\n";
  EXPECT_EQ(std::string(k.get_data()), want);
}

TEST_F(Pointpair, ReadingHoldsRangesAndKeepsMissingValues) {
  MotionMain2 m(nullptr);
  m.config.tracking_object = 2;
  KeyFrame k;
  k.set_data(m2("GLOBAL_RANGE_W1=\"80\" GLOBAL_BLOCK_H0=\"0\" GLOBAL_ORIGIN_X0=\"-70\" BLOCK_X0=\"130\" "
                "GLOBAL_ORIGIN_Y1=\"51\" GLOBAL_BLOCK_W1=\"101\" GLOBAL_RANGE_H0=\"0\"")
                 .c_str());
  m.read_data(&k);
  EXPECT_EQ(m.config.global_range_w[1], 50);
  EXPECT_EQ(m.config.global_block_h[0], 1);
  EXPECT_EQ(m.config.global_origin_x[0], -50);
  EXPECT_DOUBLE_EQ(m.config.block_x[0], 130);
  EXPECT_EQ(m.config.global_origin_y[1], 50);
  EXPECT_EQ(m.config.global_block_w[1], 100);
  EXPECT_EQ(m.config.global_range_h[0], 1);
  EXPECT_EQ(m.config.tracking_object, 2);  // not in the text: kept

  MotionConfig a, b;
  b.block_x[1] += 0.0005;
  EXPECT_TRUE(a.equivalent(b));
  b.tracking_object = 1;
  a.tracking_object = 2;
  EXPECT_FALSE(a.equivalent(b));
}

TEST_F(Pointpair, ReferenceFramesPassUnchanged) {
  struct Case {
    const char* attributes;
    int position;
  } cases[] = {
      // The first frame after a keyframe, tracking the previous frame.
      {"TRACKING_OBJECT=\"1\" ", 4},
      // The track frame itself.
      {"TRACKING_OBJECT=\"0\" TRACK_FRAME=\"5\" ", 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.attributes);
    TestHost host;
    auto* m = static_cast<MotionMain2*>(host.create(new_plugin));
    host.add_keyframe(0, m2(std::string(kOnSquare) + "DRAW_VECTORS0=\"0\"").c_str());
    host.add_keyframe(4, m2(std::string(kOnSquare) + "DRAW_VECTORS0=\"0\" " + k.attributes).c_str());
    auto clip = moving_square(8, 2, 1);
    VFrame want(*clip[k.position]);
    host.set_clip(std::move(clip), 30);
    VFrame out(160, 120, BC_RGB888, 0);
    testing::internal::CaptureStdout();
    host.process(&out, k.position);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out.equals(&want));
    EXPECT_EQ(m->total_dx[0], 0);
    EXPECT_NE(printed.find("MotionMain2::process_buffer 1 start_position=" + std::to_string(k.position) + "\n"),
              std::string::npos);
    EXPECT_NE(printed.find("MotionMain2::process_buffer 100 skip_current=1\n"), std::string::npos);
  }
}

TEST_F(Pointpair, DoNothingWithoutCalculationNeverScans) {
  TestHost host;
  auto* m = static_cast<MotionMain2*>(host.create(new_plugin));
  host.add_keyframe(0, m2("ACTION_TYPE=\"4\" TRACKING_TYPE=\"3\" DRAW_VECTORS0=\"0\" DRAW_VECTORS1=\"0\"").c_str());
  auto clip = moving_square(5, 2, 1);
  VFrame want(*clip[3]);
  host.set_clip(std::move(clip), 30);
  VFrame out(160, 120, BC_RGB888, 0);
  for (int p = 1; p < 5; p++) host.process(&out, p);
  EXPECT_EQ(m->engine, nullptr);
  host.process(&out, 3);
  EXPECT_TRUE(out.equals(&want));
}

TEST_F(Pointpair, BottomMasterMeasuresTheLastLayerAndMovesTheFirst) {
  TestHost host;
  auto* m = static_cast<MotionMain2*>(host.create(new_plugin));
  host.add_keyframe(0, m2(std::string(kOnSquare) + "ACTION_TYPE=\"3\" DRAW_VECTORS0=\"0\"").c_str());
  // Layer 0: a still picture; layer 1: grey; layer 2: the moving square.
  std::vector<std::unique_ptr<VFrame>> still, grey;
  for (int i = 0; i < 4; i++) still.push_back(square(160, 120, 60, 30)), grey.push_back(square(160, 120, 500, 500));
  host.set_clip(std::move(still), 30, 0);
  host.set_clip(std::move(grey), 30, 1);
  host.set_clip(moving_square(4, 2, 1), 30, 2);
  VFrame f0(160, 120, BC_RGB888, 0), f1(160, 120, BC_RGB888, 0), f2(160, 120, BC_RGB888, 0);
  VFrame* frames[3] = {&f0, &f1, &f2};
  host.process(frames, 3, 2);
  EXPECT_EQ(m->reference_layer, 2);
  EXPECT_EQ(m->target_layer, 0);
  EXPECT_EQ(m->total_dx[0], 16);
  EXPECT_EQ(m->total_dy[0], 8);
  // Stabilize Pixel: layer 0 moved by (−4, −2).
  auto expect = square(160, 120, 56, 28);
  for (int y = 0; y < 110; y++)
    for (int x = 0; x < 150; x++)
      ASSERT_EQ(memcmp(f0.get_row(y) + 3 * x, expect->get_row(y) + 3 * x, 3), 0) << x << "," << y;
}

TEST_F(Pointpair, ActionsMoveByTheTotal) {
  // A ramp 2x in the first channel: a move by d gives 2(x − d) where the
  // picture still covers.  total_dx 6 quarter pixels.
  struct Case {
    int action;
    double shift;
  } cases[] = {{0, 1.5}, {2, 1}, {3, -1}, {1, -1.5}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.action);
    MotionMain2 m(nullptr);
    m.frame_w = 100, m.frame_h = 20;
    m.target_in = new VFrame(100, 20, BC_RGB888, 0);
    m.target_out = new VFrame(100, 20, BC_RGB888, 0);
    for (int y = 0; y < 20; y++)
      for (int x = 0; x < 100; x++) m.target_in->get_row(y)[3 * x] = (unsigned char)(2 * x);
    m.config.global[1] = 0;
    m.config.action_type = k.action;
    m.total_dx[0] = 6;
    testing::internal::CaptureStdout();
    m.apply_motion();
    const std::string printed = testing::internal::GetCapturedStdout();
    if (k.action == 0) {
      EXPECT_EQ(printed, "MotionMain2::apply_motion 644 total_dx=1.50 total_dy=0.00 angle=0.000000 zoom=1.000000\n");
    }
    for (int x = 10; x < 90; x++) EXPECT_NEAR(m.target_out->get_row(10)[3 * x], 2 * (x - k.shift), 1) << x;
  }
}

TEST_F(Pointpair, TotalsAreLimitedAndReturn) {
  // Loaded motions: frame 4 holds a far motion, frame 5 none.
  MotionQXScan probe(1, 1);
  write_file(probe.frame_file_path('m', 4), "5000 -5000\n");
  write_file(probe.frame_file_path('m', 5), "0 0\n");
  MotionConfig config;
  config.tracking_type = 2;
  config.block_x[0] = 10;  // x 100 of 1000: −200 … 1800
  config.block_y[0] = 50;  // y 10 of 20: −20 … 20
  config.magnitude = 50;
  struct Case {
    int frame, object, speed, before, want_x;
  } cases[] = {
      {4, 0, 0, 0, 1800},
      {5, 1, 10, 100, 90},  // a result of 0 after a total of 100
      {5, 1, 0, 100, 100},
  };
  for (const Case& k : cases) {
    TestHost host;
    auto* m = static_cast<MotionMain2*>(host.create(new_plugin));
    host.get_server()->source_position = k.frame;  // numbers the files
    m->current_image = new VFrame(1000, 20, BC_RGB888, 0);
    m->reference_image = new VFrame(1000, 20, BC_RGB888, 0);
    m->config = config;
    m->config.tracking_object = k.object;
    m->config.return_speed = k.speed;
    m->total_dx[0] = k.before;
    m->scan_motion(0);
    EXPECT_EQ(m->total_dx[0], k.want_x) << k.frame;
    if (k.frame == 4) { EXPECT_EQ(m->total_dy[0], -20); }
  }
}

TEST_F(Pointpair, TheAngleOfTheLine) {
  const double d = M_PI / 180;
  struct Case {
    double from_deg, to_deg, want_deg;
  } cases[] = {{85, 95, 10}, {95, 85, -10}, {90, 90, 0}, {-90, -90, 0}, {175, -175, 10}, {-175, 175, -10}, {0, 30, 30}};
  for (const Case& k : cases) {
    // Point 1 at the origin, point 0 at 100 along the line's direction.
    const float o0x = (float)(100 * std::cos(k.from_deg * d)), o0y = (float)(100 * std::sin(k.from_deg * d));
    const float e0x = (float)(100 * std::cos(k.to_deg * d)), e0y = (float)(100 * std::sin(k.to_deg * d));
    EXPECT_NEAR(MotionMain2::line_turn(o0x, o0y, 0, 0, e0x, e0y, 0, 0) / d, k.want_deg, 1e-4)
        << k.from_deg << " to " << k.to_deg;
  }
  // One vertical line in both frames, moved: no turn.
  EXPECT_EQ(MotionMain2::line_turn(50, 10, 50, 90, 52, 11, 52, 91), 0.0);
}

TEST_F(Pointpair, TwoPointsTurnTheTarget) {
  // Point 0 at the frame's centre, point 1 below it; a turn of the line by
  // θ turns the picture by −θ when stabilising.
  MotionMain2 m(nullptr);
  m.frame_w = 200, m.frame_h = 200;
  m.target_in = new VFrame(200, 200, BC_RGB888, 0);
  m.target_out = new VFrame(200, 200, BC_RGB888, 0);
  for (int y = 0; y < 200; y++) memset(m.target_in->get_row(y), 200, 600);
  m.config.action_type = 0;  // track: the picture turns with the line
  m.config.block_x[0] = 50, m.config.block_y[0] = 50;
  m.config.block_x[1] = 50, m.config.block_y[1] = 75;
  // Point 1 moved 50 px to the left: the line from 1 to 0, pointing up
  // (−90°), now points up and right (−45°): a turn of +45°, clockwise on
  // the screen.
  m.total_dx[1] = -50 * 4;
  testing::internal::CaptureStdout();
  m.apply_motion();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("angle=45.000000"), std::string::npos) << printed;
  EXPECT_NEAR(m.last_angle, 45, 1e-4);
  // The corner (0, 0) turned about the centre lands above the top middle:
  // the top middle of the output is covered, the top-left corner not.
  EXPECT_EQ(m.target_out->get_row(2)[3 * 100], 200);
  EXPECT_EQ(m.target_out->get_row(1)[3 * 1], 0);
}

TEST_F(Pointpair, BothPointsSaveFilesOfTheirOwn) {
  TestHost host;
  auto* m = static_cast<MotionMain2*>(host.create(new_plugin));
  // Blocks of 19 x 19 centred on (70, 58) and (80, 70) of the square.
  host.add_keyframe(0, m2("GLOBAL_BLOCK_W0=\"12\" GLOBAL_BLOCK_H0=\"16\" BLOCK_X0=\"43.75\" BLOCK_Y0=\"48.34\" "
                          "GLOBAL_BLOCK_W1=\"12\" GLOBAL_BLOCK_H1=\"16\" BLOCK_X1=\"50\" BLOCK_Y1=\"58.34\" "
                          "GLOBAL_RANGE_W0=\"20\" GLOBAL_RANGE_H0=\"20\" GLOBAL_RANGE_W1=\"20\" GLOBAL_RANGE_H1=\"20\" "
                          "TRACKING_TYPE=\"1\" DRAW_VECTORS0=\"0\" DRAW_VECTORS1=\"0\"")
                           .c_str());
  host.set_clip(moving_square(3, 2, 1), 30);
  VFrame out(160, 120, BC_RGB888, 0);
  host.process(&out, 2);
  MotionQXScan probe(1, 1);
  EXPECT_EQ(read_file(probe.frame_file_path('m', 2)), "16 8\n");
  probe.set_file_prefix("mb", "rb");
  EXPECT_EQ(read_file(probe.frame_file_path('m', 2)), "16 8\n");
  EXPECT_EQ(m->total_dx[1], 16);
}

TEST_F(Pointpair, Pens) {
  struct Case {
    int w, h, pen, dash;
  } cases[] = {{1920, 1080, 3, 8}, {800, 600, 2, 4}, {3840, 2160, 5, 16}, {100, 100, 1, 4}};
  for (const Case& k : cases) {
    EXPECT_EQ(std::max(k.w, k.h) / 800 + 1, k.pen);
    EXPECT_EQ(MotionMain2::dash_length(k.w, k.h), k.dash) << k.w;
  }
  // A vertical arrow has its head.
  MotionMain2 m(nullptr);
  VFrame f(100, 100, BC_RGB888, 0);
  m.draw_arrow(&f, 50, 20, 50, 60);
  int off_shaft = 0;
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 100; x++) off_shaft += x != 50 && f.get_row(y)[3 * x] == 255;
  EXPECT_GT(off_shaft, 6);
}

}  // namespace
