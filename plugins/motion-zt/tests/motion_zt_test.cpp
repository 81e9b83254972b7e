// MotionZT: keyframes, the tracking file as the plug-in uses it, the frame
// road, the accumulation and its limits, the scans and the vectors.
#include "motion-zt.h"

#include "affine.h"
#include "keyframe.h"
#include "mainerror.h"
#include "testhost.h"
#include "testsupport.h"
#include "trackfile.h"
#include "trackertest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// A smooth picture, the same function everywhere, shifted by (dx, dy).
std::unique_ptr<VFrame> smooth(int w, int h, int model, double dx = 0, double dy = 0) {
  auto f = std::make_unique<VFrame>(w, h, model);
  const double scale = KT_CModels::is_float(model) ? 1.0 / 255 : model == BC_RGB161616 || model == BC_RGBA16161616 ||
                                                                        model == BC_YUV161616 || model == BC_YUVA16161616
                                                                    ? 257.0
                                                                    : 1.0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double u = x - dx, v = y - dy;
      const double g = 128 + 50 * std::sin(u / 5.3) + 40 * std::cos(v / 4.1) + 20 * std::sin((u + v) / 7.7);
      const double px[4] = {g * scale, (255 - g) * scale, (0.5 * g + 60) * scale, 255 * scale};
      set_pixel(f.get(), x, y, px);
    }
  return f;
}

// A grey frame with a smooth textured square of side 40 at (x0, y0).
std::unique_ptr<VFrame> square(int w, int h, int x0, int y0) {
  auto f = std::make_unique<VFrame>(w, h, BC_RGB888);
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

// Frame i has the square at (50 + step_x i, 40 + step_y i).
std::vector<std::unique_ptr<VFrame>> moving_square(int frames, int step_x, int step_y) {
  std::vector<std::unique_ptr<VFrame>> clip;
  for (int i = 0; i < frames; i++) clip.push_back(square(160, 120, 50 + step_x * i, 40 + step_y * i));
  return clip;
}

std::string zt(const std::string& attributes) { return "<MOTIONZT " + attributes + "></MOTIONZT>"; }

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string line(int64_t frame, int dx, int dy, float angle) {
  char text[64];
  snprintf(text, sizeof text, "%jd %d %d %f\n", (intmax_t)frame, dx, dy, angle);
  return text;
}

// Each test gets its own TMPDIR, so the tracking files are its own.
class MotionZT : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/motion_zt_test.XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    base = pattern;
    setenv("TMPDIR", base.c_str(), 1);
    dir = TrackFile::directory_path();
    MainError::clear();
  }
  void TearDown() override {
    ASSERT_EQ(system(("rm -rf '" + base + "'").c_str()), 0);
    unsetenv("TMPDIR");
  }
  void make_dir() { ASSERT_EQ(mkdir(dir.c_str(), 0700), 0); }
  std::string file() const { return dir + "/motion-zt"; }
  std::string base, dir;
};

// -- keyframes -----------------------------------------------------------------------------

TEST_F(MotionZT, KeyframeTextInOrderWithoutNewline) {
  MotionZTMain m(nullptr);
  KeyFrame k;
  m.save_data(&k);
  const std::string text = k.get_data();
  EXPECT_EQ(text,
            "<MOTIONZT BLOCK_COUNT=\"1\" GLOBAL_POSITIONS=\"256\" ROTATE_POSITIONS=\"8\" GLOBAL_BLOCK_W=\"33\" "
            "GLOBAL_BLOCK_H=\"33\" ROTATION_BLOCK_W=\"16\" ROTATION_BLOCK_H=\"16\" BLOCK_X=\"50\" BLOCK_Y=\"50\" "
            "GLOBAL_RANGE_W=\"25\" GLOBAL_RANGE_H=\"25\" ROTATION_RANGE=\"8\" MAGNITUDE=\"100\" RETURN_SPEED=\"5\" "
            "MODE1=\"1\" GLOBAL=\"1\" ROTATE=\"1\" ADDTRACKEDFRAMEOFFSET=\"0\" TRACKING_FILE=\"/tmp/motion-zt\" "
            "MODE2=\"6\" DRAW_VECTORS=\"1\" MODE3=\"10\" TRACK_FRAME=\"0\" BOTTOM_IS_MASTER=\"1\" "
            "HORIZONTAL_ONLY=\"0\" VERTICAL_ONLY=\"0\"></MOTIONZT>");
  // Every field survives a round trip.
  MotionZTMain n(nullptr);
  n.config.track_frame = 5000000000LL;
  n.config.mode2 = 7;
  n.config.block_x = 12.25;
  strcpy(n.config.tracking_file, "/tmp/other");
  KeyFrame k2;
  n.save_data(&k2);
  m.read_data(&k2);
  EXPECT_EQ(m.config.track_frame, 5000000000LL);
  EXPECT_EQ(m.config.mode2, 7);
  EXPECT_DOUBLE_EQ(m.config.block_x, 12.25);
  EXPECT_STREQ(m.config.tracking_file, "/tmp/other");
  // A longer path is cut at 1023 bytes.
  KeyFrame k3;
  k3.set_data(zt("TRACKING_FILE=\"" + std::string(2000, 'p') + "\"").c_str());
  m.read_data(&k3);
  EXPECT_EQ(std::string(m.config.tracking_file), std::string(1023, 'p'));
}

TEST_F(MotionZT, ReadingClampsSizesAndRanges) {
  struct Case {
    const char* attributes;
    int MotionZTConfig::*field;
    int expected;
  } cases[] = {
      {"GLOBAL_RANGE_W=\"80\"", &MotionZTConfig::global_range_w, 50},
      {"GLOBAL_RANGE_H=\"0\"", &MotionZTConfig::global_range_h, 1},
      {"ROTATION_RANGE=\"0\"", &MotionZTConfig::rotation_range, 1},
      {"ROTATION_RANGE=\"26\"", &MotionZTConfig::rotation_range, 25},
      {"ROTATION_BLOCK_W=\"150\"", &MotionZTConfig::rotation_block_w, 100},
      {"ROTATION_BLOCK_H=\"-3\"", &MotionZTConfig::rotation_block_h, 1},
      {"GLOBAL_BLOCK_W=\"101\"", &MotionZTConfig::global_block_w, 100},
      {"BLOCK_COUNT=\"500\"", &MotionZTConfig::block_count, 200},
      // Not limited.
      {"GLOBAL_POSITIONS=\"-4\"", &MotionZTConfig::global_positions, -4},
      {"ROTATE_POSITIONS=\"0\"", &MotionZTConfig::rotate_positions, 0},
      {"MAGNITUDE=\"400\"", &MotionZTConfig::magnitude, 400},
      {"RETURN_SPEED=\"-20\"", &MotionZTConfig::return_speed, -20},
      {"MODE1=\"17\"", &MotionZTConfig::mode1, 17},
  };
  for (const Case& c : cases) {
    MotionZTMain m(nullptr);
    KeyFrame k;
    k.set_data(zt(c.attributes).c_str());
    m.read_data(&k);
    EXPECT_EQ(m.config.*c.field, c.expected) << c.attributes;
  }
  // Without a MOTIONZT tag the configuration stays, but clamped.
  MotionZTMain m(nullptr);
  m.config.global_range_w = 99;
  m.config.rotation_block_w = 0;
  m.config.magnitude = 7;
  KeyFrame k;
  k.set_data("<MOTION GLOBAL_RANGE_W=\"3\"></MOTION>");
  m.read_data(&k);
  EXPECT_EQ(m.config.global_range_w, 50);
  EXPECT_EQ(m.config.rotation_block_w, 1);
  EXPECT_EQ(m.config.magnitude, 7);
}

TEST_F(MotionZT, WhatCountsAsAChange) {
  struct Case {
    const char* second;
    int changed;
  } cases[] = {
      {"MODE2=\"8\"", 0},
      {"TRACKING_FILE=\"/tmp/elsewhere\"", 1},
      {"BLOCK_X=\"50.0005\"", 0},
      {"BLOCK_X=\"50.002\"", 1},
      {"BLOCK_Y=\"49.9995\"", 0},
      {"MODE1=\"3\"", 1},
      {"MODE3=\"11\"", 1},
      {"ROTATION_BLOCK_H=\"17\"", 1},
  };
  for (const Case& c : cases) {
    TestHost host;
    auto* m = static_cast<MotionZTMain*>(host.create(new_plugin));
    host.add_keyframe(0, zt("").c_str());
    m->load_configuration();
    host.add_keyframe(0, zt(c.second).c_str());
    EXPECT_EQ(m->load_configuration(), c.changed) << c.second;
  }
  // The keyframe before the position holds; nothing is blended.
  TestHost host;
  auto* m = static_cast<MotionZTMain*>(host.create(new_plugin));
  host.add_keyframe(0, zt("BLOCK_X=\"10\"").c_str());
  host.add_keyframe(10, zt("BLOCK_X=\"90\"").c_str());
  VFrame out(32, 24, BC_RGB888);
  host.set_input(&out);
  host.process(&out, 5);
  EXPECT_DOUBLE_EQ(m->config.block_x, 10);
}

TEST_F(MotionZT, UpdateGuiWithoutAWindowDoesNothing) {
  TestHost host;
  auto* m = static_cast<MotionZTMain*>(host.create(new_plugin));
  host.set_default_keyframe(zt("MAGNITUDE=\"33\"").c_str());
  m->update_gui();
  // load_configuration did not run: the keyframe's value is not read.
  EXPECT_EQ(m->config.magnitude, 100);
}

// -- the tracking file ----------------------------------------------------------------------

TEST_F(MotionZT, TheSameFrameTwiceWritesOnce) {
  MotionZTMain m(nullptr);
  m.reset_cache_file();
  EXPECT_EQ(m.put_cache_line(line(4, 1, 2, 0).c_str()), 0);
  EXPECT_EQ(m.put_cache_line(line(4, 9, 9, 0).c_str()), 1);
  m.reset_cache_file();
  EXPECT_EQ(read_file(file()), line(4, 1, 2, 0));
}

TEST_F(MotionZT, NewLinesAreSortedIntoTheOldOnes) {
  make_dir();
  std::ofstream(file()) << line(5, 1, 1, 0) << line(20, 2, 2, 0);
  MotionZTMain m(nullptr);
  m.reset_cache_file();
  EXPECT_EQ(m.put_cache_line(line(10, 3, 3, 0).c_str()), 0);
  EXPECT_EQ(m.put_cache_line(line(12, 4, 4, 0).c_str()), 0);
  m.reset_cache_file();
  EXPECT_EQ(read_file(file()), line(5, 1, 1, 0) + line(10, 3, 3, 0) + line(12, 4, 4, 0) + line(20, 2, 2, 0));
  EXPECT_FALSE(exists(file() + ".bak"));
  // Reading: the bisection finds a line, and its neighbours are missing.
  EXPECT_EQ(m.get_cache_line(12), 0);
  EXPECT_EQ(m.cache.cache_key, 12);
  EXPECT_NE(m.get_cache_line(11), 0);
}

TEST_F(MotionZT, AnEmptyNameReadsNothingAndEveryWriteFails) {
  MotionZTMain m(nullptr);
  m.config.tracking_file[0] = 0;
  m.reset_cache_file();
  EXPECT_NE(m.open_cache_file(), 0);
  EXPECT_NE(m.get_cache_line(1), 0);
  for (int frame : {7, 8}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.put_cache_line(line(frame, 0, 0, 0).c_str()), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("err writing key " + std::to_string(frame) + "\n"), std::string::npos) << err;
  }
}

TEST_F(MotionZT, SavingAnewSetsTheOldFileAsideAndGoingBackFinishesIt) {
  make_dir();
  const std::string old = line(1, 100, 100, 0) + line(2, 100, 100, 0) + line(30, 1, 1, 0);
  std::ofstream(file()) << old;
  TestHost host;
  auto* m = static_cast<MotionZTMain*>(host.create(new_plugin));
  host.set_clip(moving_square(8, 2, 1), 30);
  VFrame out(160, 120, BC_RGB888);
  host.add_keyframe(0, zt("MODE2=\"5\" ROTATE=\"0\" DRAW_VECTORS=\"0\"").c_str());
  host.process(&out, 1);
  EXPECT_EQ(read_file(file()), old);
  // Mode 6 from frame 2 on: the old file goes to ".sav", lines start anew.
  host.add_keyframe(0, zt("MODE2=\"6\" ROTATE=\"0\" DRAW_VECTORS=\"0\"").c_str());
  for (int p = 2; p <= 5; p++) host.process(&out, p);
  EXPECT_EQ(read_file(file() + ".sav"), old);
  EXPECT_EQ(m->load_ok, 0);
  // Back to frame 3: the file is finished first, then frame 3 is written
  // again and the lines after it stay.
  host.process(&out, 3);
  m->reset_cache_file();
  EXPECT_EQ(read_file(file()), line(2, 8, 4, 0) + line(3, 8, 4, 0) + line(4, 8, 4, 0) + line(5, 8, 4, 0));
  EXPECT_FALSE(exists(file() + ".bak"));
  // Mode 6 still: no second ".sav" while the mode stays.
  host.process(&out, 6);
  EXPECT_EQ(read_file(file() + ".sav"), old);
}

// -- the frame road --------------------------------------------------------------------------

TEST_F(MotionZT, NothingTrackedPassesEveryFrameAndDrawsNothing) {
  TestHost host;
  host.create(new_plugin);
  host.add_keyframe(0, zt("GLOBAL=\"0\" ROTATE=\"0\" DRAW_VECTORS=\"1\" MODE2=\"5\"").c_str());
  auto clip = moving_square(4, 2, 1);
  std::vector<VFrame*> inputs;
  for (auto& f : clip) inputs.push_back(f.get());
  std::vector<std::unique_ptr<VFrame>> copies;
  for (auto* f : inputs) {
    copies.push_back(std::make_unique<VFrame>(160, 120, BC_RGB888));
    copies.back()->copy_from(f);
  }
  host.set_clip(std::move(clip), 30);
  VFrame out(160, 120, BC_RGB888);
  for (int p = 0; p < 4; p++) {
    host.process(&out, p);
    EXPECT_EQ(max_difference(&out, copies[p].get()), 0) << p;
  }
}

TEST_F(MotionZT, PreviousFrameFirstPassesThenMeasures) {
  TestHost host;
  auto* m = static_cast<MotionZTMain*>(host.create(new_plugin));
  host.add_keyframe(0, zt("MODE2=\"5\" ROTATE=\"0\" DRAW_VECTORS=\"0\" RETURN_SPEED=\"0\"").c_str());
  auto clip = moving_square(3, 2, 1);
  VFrame first(160, 120, BC_RGB888);
  first.copy_from(clip[0].get());
  host.set_clip(std::move(clip), 30);
  VFrame out(160, 120, BC_RGB888);
  host.process(&out, 0);
  EXPECT_EQ(max_difference(&out, &first), 0);
  EXPECT_EQ(m->total_dx, 0);
  host.process(&out, 1);
  EXPECT_EQ(m->current_dx, 8);
  EXPECT_EQ(m->current_dy, 4);
  host.process(&out, 2);
  EXPECT_EQ(m->total_dx, 16);
  EXPECT_EQ(m->total_dy, 8);
}

TEST_F(MotionZT, PlayingBackwardsMeasuresAgainstTheNextFrame) {
  TestHost host;
  auto* m = static_cast<MotionZTMain*>(host.create(new_plugin));
  host.add_keyframe(0, zt("MODE2=\"5\" ROTATE=\"0\" DRAW_VECTORS=\"0\" RETURN_SPEED=\"0\"").c_str());
  host.set_clip(moving_square(6, 2, 1), 30);
  host.set_total_len(6);
  host.set_direction(1);
  VFrame out(160, 120, BC_RGB888);
  // Frame 5 is the last of the effect: its next frame lies outside.
  struct Case {
    int position, dx, dy;
  } cases[] = {{5, 0, 0}, {4, -8, -4}, {3, -16, -8}};
  for (const Case& c : cases) {
    host.process(&out, c.position);
    EXPECT_EQ(m->total_dx, c.dx) << c.position;
    EXPECT_EQ(m->total_dy, c.dy) << c.position;
  }
}

TEST_F(MotionZT, SingleFrameIsTheReferenceOfEveryFrame) {
  TestHost host;
  auto* m = static_cast<MotionZTMain*>(host.create(new_plugin));
  host.add_keyframe(0, zt("MODE2=\"5\" MODE3=\"9\" TRACK_FRAME=\"3\" ROTATE=\"0\" DRAW_VECTORS=\"0\" "
                          "GLOBAL_RANGE_W=\"40\" GLOBAL_RANGE_H=\"40\"")
                           .c_str());
  auto clip = moving_square(7, 2, 1);
  VFrame third(160, 120, BC_RGB888);
  third.copy_from(clip[3].get());
  host.set_clip(std::move(clip), 30);
  VFrame out(160, 120, BC_RGB888);
  host.process(&out, 3);
  EXPECT_EQ(max_difference(&out, &third), 0);
  // No settling: the total is the frame's own measurement.
  struct Case {
    int position, dx, dy;
  } cases[] = {{5, 16, 8}, {6, 24, 12}, {4, 8, 4}, {1, -16, -8}};
  for (const Case& c : cases) {
    host.process(&out, c.position);
    EXPECT_EQ(m->total_dx, c.dx) << c.position;
    EXPECT_EQ(m->total_dy, c.dy) << c.position;
  }
}

TEST_F(MotionZT, SettlingSpeed) {
  for (int speed : {0, 100}) {
    TestHost host;
    auto* m = static_cast<MotionZTMain*>(host.create(new_plugin));
    host.add_keyframe(0, zt("MODE2=\"5\" ROTATE=\"0\" DRAW_VECTORS=\"0\" RETURN_SPEED=\"" + std::to_string(speed) +
                            "\"")
                             .c_str());
    host.set_clip(moving_square(5, 2, 1), 30);
    VFrame out(160, 120, BC_RGB888);
    for (int p = 0; p < 5; p++) {
      host.process(&out, p);
      const int frames = speed == 0 ? p : std::min(p, 1);
      EXPECT_EQ(m->total_dx, 8 * frames) << speed << " " << p;
      EXPECT_EQ(m->total_dy, 4 * frames) << speed << " " << p;
    }
  }
}

TEST_F(MotionZT, LoadedMotionIsHeldByTheMagnitudeAndDecaysWithoutCalculation) {
  make_dir();
  std::ofstream(file()) << line(1, 5000, -5000, 0) << line(2, -9000, 9000, 0) << line(3, 1000, 400, 0);
  // 640 wide, block centre at 320: 50 percent holds -640 .. 640 quarter
  // pixels; 48 high, centre 24: -48 .. 48.
  TestHost host;
  auto* m = static_cast<MotionZTMain*>(host.create(new_plugin));
  host.add_keyframe(0, zt("MODE2=\"7\" ROTATE=\"0\" DRAW_VECTORS=\"0\" RETURN_SPEED=\"100\" MAGNITUDE=\"50\"").c_str());
  VFrame in(640, 48, BC_RGB888), out(640, 48, BC_RGB888);
  host.set_input(&in);
  struct Case {
    int position, dx, dy;
  } held[] = {{1, 640, -48}, {2, -640, 48}};
  host.process(&out, 0);
  for (const Case& c : held) {
    host.process(&out, c.position);
    EXPECT_EQ(m->load_ok, 1);
    EXPECT_EQ(m->total_dx, c.dx) << c.position;
    EXPECT_EQ(m->total_dy, c.dy) << c.position;
  }
  // Frame 3 loads (1000, 400) without a limit; then mode 8 measures 0 and
  // the totals decay by 5 percent a frame (truncating).
  host.add_keyframe(0, zt("MODE2=\"7\" ROTATE=\"0\" DRAW_VECTORS=\"0\" RETURN_SPEED=\"5\" MAGNITUDE=\"100\"").c_str());
  host.process(&out, 3);
  EXPECT_EQ(m->total_dx, 1000);
  host.add_keyframe(0, zt("MODE2=\"8\" ROTATE=\"0\" DRAW_VECTORS=\"0\" RETURN_SPEED=\"5\" MAGNITUDE=\"100\"").c_str());
  struct Case2 {
    int position, dx, dy;
  } decay[] = {{4, 950, 380}, {5, 902, 361}, {6, 856, 342}};
  for (const Case2& c : decay) {
    host.process(&out, c.position);
    EXPECT_EQ(m->current_dx, 0);
    EXPECT_EQ(m->total_dx, c.dx) << c.position;
    EXPECT_EQ(m->total_dy, c.dy) << c.position;
  }
}

TEST_F(MotionZT, DoNothingLeavesTheTargetWhileScansRunAndLinesAreWritten) {
  TestHost host;
  auto* m = static_cast<MotionZTMain*>(host.create(new_plugin));
  host.add_keyframe(0, zt("MODE1=\"4\" MODE2=\"6\" DRAW_VECTORS=\"0\"").c_str());
  auto clip = moving_square(4, 2, 1);
  std::vector<std::unique_ptr<VFrame>> copies;
  for (auto& f : clip) {
    copies.push_back(std::make_unique<VFrame>(160, 120, BC_RGB888));
    copies.back()->copy_from(f.get());
  }
  host.set_clip(std::move(clip), 30);
  VFrame out(160, 120, BC_RGB888);
  for (int p = 0; p < 4; p++) {
    host.process(&out, p);
    EXPECT_EQ(max_difference(&out, copies[p].get()), 0) << p;
  }
  m->reset_cache_file();
  std::istringstream lines(read_file(file()));
  std::string text;
  int count = 0;
  while (std::getline(lines, text)) {
    long long frame;
    int dx, dy;
    float angle;
    ASSERT_EQ(sscanf(text.c_str(), "%lld %d %d %f", &frame, &dx, &dy, &angle), 4) << text;
    EXPECT_EQ(frame, count + 1);
    EXPECT_EQ(dx, 8);
    EXPECT_EQ(dy, 4);
    EXPECT_NEAR(angle, 0, 0.5);
    count++;
  }
  EXPECT_EQ(count, 3);
}

TEST_F(MotionZT, AMissingTrackedFrameLineIsShownOncePerFrameNumber) {
  make_dir();
  std::ofstream(file()) << line(2, 40, -20, 0);
  TestHost host;
  auto* m = static_cast<MotionZTMain*>(host.create(new_plugin));
  host.set_clip(moving_square(8, 2, 1), 30);
  VFrame out(160, 120, BC_RGB888);
  host.add_keyframe(0, zt("MODE2=\"7\" ADDTRACKEDFRAMEOFFSET=\"1\" TRACK_FRAME=\"2\" ROTATE=\"0\" DRAW_VECTORS=\"0\"").c_str());
  host.process(&out, 3);
  // The offset takes part only in the frame it is read on.
  EXPECT_EQ(m->dx_offset, 40);
  EXPECT_EQ(m->current_dx, 48);
  host.process(&out, 4);
  EXPECT_EQ(m->dx_offset, 0);
  EXPECT_EQ(m->current_dx, 8);
  EXPECT_TRUE(MainError::messages().empty());
  host.add_keyframe(0, zt("MODE2=\"7\" ADDTRACKEDFRAMEOFFSET=\"1\" TRACK_FRAME=\"3\" ROTATE=\"0\" DRAW_VECTORS=\"0\"").c_str());
  for (int p = 5; p <= 7; p++) host.process(&out, p);
  ASSERT_EQ(MainError::messages().size(), 1u);
  EXPECT_EQ(MainError::messages()[0],
            "virtual int MotionZTMain::process_buffer(VFrame**, int64_t, double):\nno offset data frame 3\n");
}

TEST_F(MotionZT, TwoTracksAndTheMasterLayer) {
  // The reference moves, the target is still: stabilising moves the target
  // against the reference's motion.
  for (int bottom : {1, 0}) {
    SCOPED_TRACE(bottom);
    TestHost host;
    auto* m = static_cast<MotionZTMain*>(host.create(new_plugin));
    host.add_keyframe(0, zt("MODE2=\"5\" MODE1=\"3\" ROTATE=\"0\" DRAW_VECTORS=\"0\" RETURN_SPEED=\"0\" "
                            "BOTTOM_IS_MASTER=\"" + std::to_string(bottom) + "\"")
                             .c_str());
    const int reference = bottom ? 1 : 0, target = bottom ? 0 : 1;
    host.set_clip(moving_square(2, 2, 1), 30, reference);
    std::vector<std::unique_ptr<VFrame>> still;
    for (int i = 0; i < 2; i++) still.push_back(square(160, 120, 50, 40));
    host.set_clip(std::move(still), 30, target);
    VFrame a(160, 120, BC_RGB888), b(160, 120, BC_RGB888);
    VFrame* frames[2] = {&a, &b};
    host.process(frames, 2, 0);
    host.process(frames, 2, 1);
    EXPECT_EQ(m->reference_layer, reference);
    EXPECT_EQ(m->target_layer, target);
    EXPECT_EQ(m->total_dx, 8);
    // Moved back 2, 1 whole pixels: the square now starts at (48, 39).
    auto expected = square(160, 120, 48, 39);
    double px[3], want[3];
    get_pixel(frames[target], 60, 50, px);
    get_pixel(expected.get(), 60, 50, want);
    EXPECT_EQ(px[0], want[0]);
    EXPECT_EQ(px[1], want[1]);
  }
}

TEST_F(MotionZT, WorkingFramesFollowTheFrameSizeAndModel) {
  TestHost host;
  auto* m = static_cast<MotionZTMain*>(host.create(new_plugin));
  host.add_keyframe(0, zt("MODE2=\"5\"").c_str());
  auto big = smooth(96, 72, BC_RGB888);
  host.set_input(big.get());
  VFrame out(96, 72, BC_RGB888);
  host.process(&out, 1);
  host.process(&out, 2);
  auto small = smooth(48, 40, BC_RGBA8888);
  host.set_input(small.get());
  VFrame out2(48, 40, BC_RGBA8888);
  host.process(&out2, 3);
  host.process(&out2, 4);
  for (VFrame* f : {m->prev_global_ref, m->current_global_ref, m->global_target_dst, m->prev_rotate_ref,
                    m->rotate_target_dst}) {
    EXPECT_EQ(f->get_w(), 48);
    EXPECT_EQ(f->get_color_model(), BC_RGBA8888);
  }
  // A still picture: nothing measured, so nothing moves.
  EXPECT_EQ(m->current_dx, 0);
  EXPECT_EQ(m->current_dy, 0);
}

// -- the scans --------------------------------------------------------------------------------

struct Scans {
  MotionZTMain m{nullptr};
  MotionZTScan scan{&m, 2, 2};
  RotateZTScan rotation{&m, 2, 2};
  Scans() { m.config.mode2 = ZT_RECALCULATE; }
};

TEST_F(MotionZT, AStillPictureMeasuresNoMotion) {
  for (int mode1 : {0, 1, 2, 4}) {
    Scans s;
    s.m.config.mode1 = mode1;
    s.m.config.rotation_block_w = s.m.config.rotation_block_h = 50;
    auto a = smooth(96, 72, BC_RGB888), b = smooth(96, 72, BC_RGB888);
    s.scan.scan_frame(a.get(), b.get());
    EXPECT_EQ(s.scan.dx_result, 0) << mode1;
    EXPECT_EQ(s.scan.dy_result, 0) << mode1;
    // The angles of a pass never hold 0 itself, and turns of a few
    // hundredths of a degree change the block only by rounding: within a
    // tenth of a degree.
    EXPECT_NEAR(s.rotation.scan_frame(b.get(), a.get(), 48, 36), 0.0f, 0.1) << mode1;
  }
}

TEST_F(MotionZT, AKnownShiftComesBackInQuarterPixels) {
  struct Case {
    int model;
    double dx, dy;
    int qx, qy;
  } cases[] = {
      {BC_RGB888, 2.25, -1.75, 9, -7},     {BC_RGB888, -3.5, 1.0, -14, 4},
      {BC_YUVA8888, 1.75, 0.25, 7, 1},     {BC_RGBA_FLOAT, 2.25, -1.75, 9, -7},
      {BC_YUV161616, 2.25, -1.75, 9, -7},  {BC_RGB161616, 2.25, -1.75, 9, -7},
      {BC_RGBA16161616, -0.75, 2.5, -3, 10},
  };
  for (const Case& c : cases) {
    Scans s;
    s.m.config.mode1 = ZT_TRACK_SUBPIXEL;
    auto previous = smooth(96, 72, c.model), current = smooth(96, 72, c.model, c.dx, c.dy);
    s.scan.scan_frame(current.get(), previous.get());
    EXPECT_EQ(s.scan.dx_result, c.qx) << KT_CModels::name(c.model) << " " << c.dx;
    EXPECT_EQ(s.scan.dy_result, c.qy) << KT_CModels::name(c.model) << " " << c.dy;
  }
}

TEST_F(MotionZT, OneFreeAxisTestsFortyEightQuarterSteps) {
  struct Case {
    int horizontal, vertical;
    double dx, dy;
    int qx, qy;
  } cases[] = {{1, 0, 2.25, 0, 9, 0}, {0, 1, 0, -1.75, 0, -7}, {0, 0, 2.25, -1.75, 9, -7}};
  for (const Case& c : cases) {
    Scans s;
    s.m.config.mode1 = ZT_STABILIZE_SUBPIXEL;
    s.m.config.horizontal_only = c.horizontal;
    s.m.config.vertical_only = c.vertical;
    auto previous = smooth(96, 72, BC_RGB888), current = smooth(96, 72, BC_RGB888, c.dx, c.dy);
    s.scan.scan_frame(current.get(), previous.get());
    ASSERT_FALSE(s.scan.passes.empty());
    EXPECT_EQ(s.scan.passes.back(), c.horizontal || c.vertical ? 48 : 49);
    EXPECT_EQ(s.scan.dx_result, c.qx) << c.horizontal << c.vertical;
    EXPECT_EQ(s.scan.dy_result, c.qy) << c.horizontal << c.vertical;
  }
}

TEST_F(MotionZT, FewCandidatesGiveOnePassThenTheQuarterStageForSubpixelActions) {
  // 10 percent of 96 x 72 (9 and 7): 4 either side across, 3 down, 8 x 6
  // candidates, fewer than 256.
  struct Case {
    int mode1;
    std::vector<int> passes;
  } cases[] = {{0, {48, 49}}, {1, {48, 49}}, {4, {48, 49}}, {2, {48}}, {3, {48}}};
  for (const Case& c : cases) {
    Scans s;
    s.m.config.mode1 = c.mode1;
    s.m.config.global_range_w = s.m.config.global_range_h = 10;
    auto previous = smooth(96, 72, BC_RGB888), current = smooth(96, 72, BC_RGB888, 2, 1);
    s.scan.scan_frame(current.get(), previous.get());
    EXPECT_EQ(s.scan.passes, c.passes) << c.mode1;
    EXPECT_EQ(s.scan.dx_result, 8) << c.mode1;
    EXPECT_EQ(s.scan.dy_result, 4) << c.mode1;
  }
  // More candidates than positions: sampled passes narrow to a full one.
  Scans s;
  auto previous = smooth(96, 72, BC_RGB888), current = smooth(96, 72, BC_RGB888, 2, 1);
  s.scan.scan_frame(current.get(), previous.get());
  ASSERT_GE(s.scan.passes.size(), 3u);
  EXPECT_EQ(s.scan.passes[0], 256);
  EXPECT_EQ(s.scan.dx_result, 8);
  EXPECT_EQ(s.scan.dy_result, 4);
}

// After a pass the cache holds the difference of every position the pass
// measured, as a direct comparison gives it, for the passes after it (and the
// rotation's cache every angle of its passes).
TEST_F(MotionZT, ThePassesLeaveTheirDifferencesInTheCache) {
  Scans s;
  s.m.config.mode1 = ZT_TRACK_PIXEL;
  s.m.config.global_range_w = s.m.config.global_range_h = 10;
  auto previous = smooth(96, 72, BC_RGB888), current = smooth(96, 72, BC_RGB888, 2, 1);
  s.scan.scan_frame(current.get(), previous.get());
  ASSERT_EQ(s.scan.passes, std::vector<int>{48});
  const int w = s.scan.block_x2 - s.scan.block_x1, h = s.scan.block_y2 - s.scan.block_y1;
  const unsigned char* block = previous->get_row(s.scan.block_y1) + 3 * s.scan.block_x1;
  int found = 0;
  for (int y = s.scan.scan_y1; y < s.scan.scan_y2; y++)
    for (int x = s.scan.scan_x1; x < s.scan.scan_x2; x++, found++)
      ASSERT_EQ(s.scan.get_cache(x, y),
                MotionZTMain::abs_diff(current->get_row(y) + 3 * x, block, (int)previous->get_bytes_per_line(), w,
                                       h, BC_RGB888))
          << x << "," << y;
  EXPECT_EQ(found, 48);
  EXPECT_EQ(s.scan.get_cache(s.scan.scan_x2, s.scan.scan_y1), -1);
}

// A search gives what the pixel-by-pixel sums give at each tier, the
// whole-pixel packages in runs of four and the quarter-pixel ones in rows
// of seven: the passes, the result and every difference of the last pass,
// with both axes and with one fixed.
TEST_F(MotionZT, SearchesGiveTheSameDifferencesAtEveryTier) {
  struct Reset {
    ~Reset() { MotionZTMain::vector_paths = 1; }
  } reset;
  for (int model : {BC_RGB_FLOAT, BC_RGBA8888, BC_YUV888, BC_YUVA16161616})
    for (int axes : {0, 1, 2}) {
      auto previous = smooth(120, 90, model), current = smooth(120, 90, model, 2.75, -1.25);
      auto run = [&](int vector) {
        MotionZTMain::vector_paths = vector;
        Scans s;
        s.m.config.mode1 = ZT_STABILIZE_SUBPIXEL;
        s.m.config.horizontal_only = axes == 1;
        s.m.config.vertical_only = axes == 2;
        s.scan.scan_frame(current.get(), previous.get());
        std::vector<int64_t> d = {s.scan.dx_result, s.scan.dy_result};
        for (int p : s.scan.passes) d.push_back(p);
        for (int i = 0; i < s.scan.get_total_packages(); i++) {
          auto* p = static_cast<MotionZTScanPackage*>(s.scan.get_package(i));
          d.push_back(p->difference), d.push_back(p->difference2);
        }
        return d;
      };
      const std::vector<int64_t> plain = run(0);
      for (int vector : {1, 2})
        EXPECT_EQ(run(vector), plain) << KT_CModels::name(model) << ", axes " << axes << ", vector " << vector;
    }
}

TEST_F(MotionZT, ABlockNearTheLeftEdgeIsMeasuredWithItsOwnDifferences) {
  // Block centre at 20 percent of 96: the block starts at 4 and its search
  // at -8, so the edge moves the block's left side to 12; a later pass near
  // the edge moves it again, and the differences of the earlier passes,
  // measured with the other block, must not be taken for the new one.
  struct Case {
    double dx, dy;
    int mode1, qx, qy;
  } cases[] = {
      {-8, 0, ZT_TRACK_PIXEL, -32, 0},     {-9, 2, ZT_TRACK_PIXEL, -36, 8},
      {-7.25, 1.5, ZT_TRACK_SUBPIXEL, -29, 6}, {-10.5, -1, ZT_TRACK_SUBPIXEL, -42, -4},
  };
  for (const Case& c : cases) {
    Scans s;
    s.m.config.mode1 = c.mode1;
    s.m.config.block_x = 20;
    auto previous = smooth(96, 72, BC_RGB888), current = smooth(96, 72, BC_RGB888, c.dx, c.dy);
    s.scan.scan_frame(current.get(), previous.get());
    EXPECT_EQ(s.scan.dx_result, c.qx) << c.dx << " " << c.dy;
    EXPECT_EQ(s.scan.dy_result, c.qy) << c.dx << " " << c.dy;
  }
}

TEST_F(MotionZT, TiesGoToTheEarlierPackage) {
  // A flat picture: every difference is 0.  Block (33, 25) .. (63, 47)
  // (half sizes 15 and 11), candidates from 4 left and 3 above.
  double grey[3] = {77, 77, 77};
  struct Case {
    int mode1, qx, qy;
  } cases[] = {
      {ZT_TRACK_PIXEL, -16, -12},
      // Quarter stage about (-4, -3): its first offset is (1, 1) quarter.
      {ZT_TRACK_SUBPIXEL, -19, -15},
  };
  for (const Case& c : cases) {
    Scans s;
    s.m.config.mode1 = c.mode1;
    s.m.config.global_range_w = s.m.config.global_range_h = 10;
    auto a = solid_frame(96, 72, BC_RGB888, grey), b = solid_frame(96, 72, BC_RGB888, grey);
    s.scan.scan_frame(a.get(), b.get());
    EXPECT_EQ(s.scan.dx_result, c.qx) << c.mode1;
    EXPECT_EQ(s.scan.dy_result, c.qy) << c.mode1;
  }
}

TEST_F(MotionZT, DontCalculateAndLoadedLinesRunNoPackage) {
  auto a = smooth(96, 72, BC_RGB888), b = smooth(96, 72, BC_RGB888, 3, 3);
  Scans s;
  s.m.config.mode2 = ZT_NO_CALCULATE;
  s.scan.scan_frame(b.get(), a.get());
  EXPECT_TRUE(s.scan.passes.empty());
  EXPECT_EQ(s.scan.dx_result, 0);
  EXPECT_EQ(s.scan.skip, 1);
  EXPECT_EQ(s.rotation.scan_frame(a.get(), b.get(), 48, 36), 0.0f);
  EXPECT_TRUE(s.rotation.passes.empty());
  s.m.config.mode2 = ZT_SAVE;
  s.m.load_ok = 1;
  s.m.load_dx = 5, s.m.load_dy = -6, s.m.load_angle = 1.5f;
  s.scan.scan_frame(b.get(), a.get());
  EXPECT_TRUE(s.scan.passes.empty());
  EXPECT_EQ(s.scan.dx_result, 5);
  EXPECT_EQ(s.scan.dy_result, -6);
  EXPECT_EQ(s.rotation.scan_frame(a.get(), b.get(), 48, 36), 1.5f);
  EXPECT_EQ(s.m.save_angle, 1.5f);
}

TEST_F(MotionZT, ARotationBlockNearAnEdgeShrinks) {
  // 16 percent of 100 is 16; half is 8.
  struct Case {
    int pivot_x, x1, x2;
  } cases[] = {{50, 42, 58}, {5, 0, 10}, {96, 92, 100}, {0, 0, 0}};
  for (const Case& c : cases) {
    Scans s;
    auto a = smooth(100, 80, BC_RGB888);
    s.rotation.scan_frame(a.get(), a.get(), c.pivot_x, 40);
    EXPECT_EQ(s.rotation.block_x1, c.x1) << c.pivot_x;
    EXPECT_EQ(s.rotation.block_x2, c.x2) << c.pivot_x;
    EXPECT_EQ(s.rotation.block_y1, 34);
    EXPECT_EQ(s.rotation.block_y2, 46);
  }
}

TEST_F(MotionZT, AKnownTurnComesBack) {
  for (float turn : {3.0f, -2.0f}) {
    Scans s;
    s.m.config.rotation_block_w = s.m.config.rotation_block_h = 50;
    auto previous = smooth(96, 72, BC_RGB888);
    VFrame current(96, 72, BC_RGB888);
    AffineEngine engine(1, 1);
    engine.set_pivot(48, 36);
    engine.rotate(&current, previous.get(), turn);
    const float angle = s.rotation.scan_frame(previous.get(), &current, 48, 36);
    EXPECT_NEAR(angle, turn, 0.1) << turn;
    EXPECT_GT(s.rotation.passes.size(), 3u);
  }
}

TEST_F(MotionZT, HeldPositionsAndEmptyAreas) {
  auto a = smooth(96, 72, BC_RGB888), b = smooth(96, 72, BC_RGB888, 2, 1);
  // No positions: one a pass; a rotation needs two.
  Scans s;
  s.m.config.global_positions = 0;
  s.m.config.rotate_positions = -5;
  s.m.config.mode1 = ZT_TRACK_PIXEL;
  s.scan.scan_frame(b.get(), a.get());
  for (int n : s.scan.passes) EXPECT_EQ(n, 1);
  s.rotation.scan_frame(a.get(), a.get(), 48, 36);
  for (int n : s.rotation.passes) EXPECT_EQ(n, 2);
  EXPECT_FALSE(s.rotation.passes.empty());
  // A block far outside the frame: nothing measured.
  Scans far;
  far.m.config.block_x = 1e30;
  far.m.config.block_y = NAN;
  far.scan.scan_frame(b.get(), a.get());
  EXPECT_EQ(far.scan.dx_result, 0);
  EXPECT_EQ(far.scan.dy_result, 0);
  EXPECT_EQ(far.rotation.scan_frame(a.get(), b.get(), 1000000, 36), 0.0f);
  EXPECT_TRUE(far.rotation.passes.empty());
}

// Also: the turned block is cleared before each turn, so pixels without a
// source never show an earlier turn of whichever unit ran the angle.
TEST_F(MotionZT, ScansGiveTheSameWithOneAndNineClients) {
  auto previous = smooth(96, 72, BC_RGB888), current = smooth(96, 72, BC_RGB888, 1.5, -2.25);
  int dx[2], dy[2];
  float angle[2];
  int clients[2] = {1, 9};
  for (int i = 0; i < 2; i++) {
    MotionZTMain m(nullptr);
    m.config.mode2 = ZT_RECALCULATE;
    MotionZTScan scan(&m, clients[i], clients[i]);
    RotateZTScan rotation(&m, clients[i], clients[i]);
    scan.scan_frame(current.get(), previous.get());
    dx[i] = scan.dx_result, dy[i] = scan.dy_result;
    angle[i] = rotation.scan_frame(previous.get(), current.get(), 48, 36);
  }
  EXPECT_EQ(dx[0], dx[1]);
  EXPECT_EQ(dy[0], dy[1]);
  EXPECT_EQ(angle[0], angle[1]);
  EXPECT_EQ(dx[0], 6);
  EXPECT_EQ(dy[0], -9);
}

// Where no point of the turned block's edges qualifies, the comparison
// rectangle reaches past the rotation block, where a turn writes nothing:
// there a unit's frame holds what it held when made, never a turn of an
// earlier call, so every angle's difference is the same whatever the units
// did before (when they did different things, the angle found depended on
// which unit ran which angle).
TEST_F(MotionZT, ARectanglePastTheRotationBlockMeetsNoEarlierTurn) {
  auto previous = smooth(100, 80, BC_RGB888), current = smooth(100, 80, BC_RGB888, 1, 0.5);
  auto other = smooth(100, 80, BC_RGB888, 7, 3);
  struct Case {
    int pivot_x, pivot_y;
  } cases[] = {{60, 1}, {40, 1}, {80, 1}, {50, 79}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pivot " << c.pivot_x << ", " << c.pivot_y);
    Scans fresh, used;
    RotateZTScan one(&fresh.m, 1, 1), worn(&used.m, 1, 1);
    // The worn unit turned blocks about nearby pivots of another picture.
    for (int d : {-6, 3, 6}) worn.scan_frame(other.get(), current.get(), c.pivot_x + d, c.pivot_y + d);
    const float a = one.scan_frame(previous.get(), current.get(), c.pivot_x, c.pivot_y);
    EXPECT_TRUE(one.scan_x < one.block_x1 || one.scan_y < one.block_y1 || one.scan_x + one.scan_w > one.block_x2 ||
                one.scan_y + one.scan_h > one.block_y2);
    EXPECT_EQ(worn.scan_frame(previous.get(), current.get(), c.pivot_x, c.pivot_y), a);
    // The first pass: eight angles from -8 to 8 degrees.
    for (int i = 0; i < 8; i++) {
      const float angle = (float)i * 16.0f / 7.0f - 8.0f;
      EXPECT_GE(one.get_cache(angle), 0) << angle;
      EXPECT_EQ(worn.get_cache(angle), one.get_cache(angle)) << angle;
    }
  }
}

TEST_F(MotionZT, DifferencesAgainstAPlainSum) {
  // Two 3 x 3 RGB blocks, rows 9 bytes apart.
  const unsigned char a[27] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 11, 21, 31, 41, 51, 61,
                               71, 81, 91, 12, 22, 32, 42, 52, 62, 72, 82, 92};
  unsigned char b[27];
  for (int i = 0; i < 27; i++) b[i] = (unsigned char)(a[i] + (i % 3 == 0 ? 5 : -2));
  // |a - b| is 5 or 2 per component: 9 pixels x 9.
  EXPECT_EQ(MotionZTMain::abs_diff(a, b, 9, 3, 3, BC_RGB888), 81);
  // Half-way right (fx 2): s = (a[x] + a[x + 1]) / 2 over 2 x 2 pixels;
  // against a itself each component is off by 15 (half of 30 across).
  EXPECT_EQ(MotionZTMain::abs_diff_sub(a, a, 9, 3, 3, BC_RGB888, 2, 0), 2 * 2 * 3 * 15);
  EXPECT_EQ(MotionZTMain::abs_diff_sub(a, a, 9, 1, 3, BC_RGB888, 2, 0), 0);
  // No comparison for the one-component and planar models.
  EXPECT_EQ(MotionZTMain::abs_diff(a, b, 9, 3, 3, BC_A8), 0);
}

// The vector sums of the 8- and 16-bit models against the pixel-by-pixel
// ones, each tier the processor runs (1 the widest, 2 no wider than 256
// bits): every byte value in the first rows, widths around the vector steps and a 1080p
// row, every quarter-pixel offset (4 included), alpha that differs, the
// bytes past the pixels of a row set to show if they were read.
TEST_F(MotionZT, VectorDifferencesAreThePixelByPixelOnes) {
  struct Reset {
    ~Reset() { MotionZTMain::vector_paths = 1; }
  } reset;
  uint32_t seed = 3;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<int> widths;
  for (int w = 1; w <= 40; w++) widths.push_back(w);
  widths.insert(widths.end(), {64, 65, 100, 1920});
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB161616, BC_YUVA16161616}) {
    const int n = KT_CModels::components(model), size = KT_CModels::calculate_max(model) > 255 ? 2 : 1;
    for (int w : widths) {
      SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << " width " << w);
      const int h = 4;
      const int row_bytes = w * n * size + 8 - size;
      std::vector<unsigned char> a((size_t)row_bytes * h, 0xff), b((size_t)row_bytes * h, 0x11);
      for (int y = 0; y < h; y++)
        for (int i = 0; i < w * n * size; i++) {
          const long k = (long)y * w * n + i;
          a[(size_t)y * row_bytes + i] = (unsigned char)(y < 2 ? k % 256 : next());
          b[(size_t)y * row_bytes + i] = (unsigned char)(y < 2 ? (k * 97 + 131) % 256 : next());
        }
      MotionZTMain::vector_paths = 0;
      const int64_t plain = MotionZTMain::abs_diff(a.data(), b.data(), row_bytes, w, h, model);
      int64_t sub[5][5][2];
      for (int fy = 0; fy <= 4; fy++)
        for (int fx = 0; fx <= 4; fx++) {
          sub[fy][fx][0] = MotionZTMain::abs_diff_sub(a.data(), b.data(), row_bytes, w, h, model, fx, fy);
          sub[fy][fx][1] = MotionZTMain::abs_diff_sub(b.data(), a.data(), row_bytes, w, h, model, fx, fy);
        }
      for (int vector : {0, 1, 2}) {
        MotionZTMain::vector_paths = vector;
        for (int fy = 0; fy <= 4; fy++) {
          int64_t forward[4], reverse[4];
          MotionZTMain::abs_diff_sub_row4(a.data(), b.data(), row_bytes, w, h, model, fy, forward, reverse);
          for (int fx = 0; fx < 4; fx++) {
            EXPECT_EQ(forward[fx], sub[fy][fx][0]) << "row of four, vector " << vector << " sub " << fx << "," << fy;
            EXPECT_EQ(reverse[fx], sub[fy][fx][1]) << "row of four, vector " << vector << " sub " << fx << "," << fy;
          }
        }
        if (!vector) continue;
        EXPECT_EQ(MotionZTMain::abs_diff(a.data(), b.data(), row_bytes, w, h, model), plain) << "vector " << vector;
        for (int fy = 0; fy <= 4; fy++)
          for (int fx = 0; fx <= 4; fx++) {
            EXPECT_EQ(MotionZTMain::abs_diff_sub(a.data(), b.data(), row_bytes, w, h, model, fx, fy), sub[fy][fx][0])
                << "vector " << vector << " sub " << fx << "," << fy;
            EXPECT_EQ(MotionZTMain::abs_diff_sub(b.data(), a.data(), row_bytes, w, h, model, fx, fy), sub[fy][fx][1])
                << "vector " << vector << " sub " << fx << "," << fy << " reversed";
          }
      }
    }
  }
}

// The quarter-pixel float sums of a row of four offsets both ways, at each
// tier, against the pixel-by-pixel ones to the bit: random values of many
// sizes, signed zeros, an infinity and a value no number, widths around
// the stretches the 256-bit form turns to double at a time.
TEST_F(MotionZT, FloatRowsOfFourOffsetsAreThePixelByPixelSums) {
  struct Reset {
    ~Reset() { MotionZTMain::vector_paths = 1; }
  } reset;
  std::mt19937 random(17);
  auto unit = [&] { return (double)(random() >> 8) / 16777216.0; };
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (int w : {1, 2, 3, 8, 9, 33, 64, 65, 66, 130})
      for (int special : {0, 1}) {
        SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << " width " << w << " special " << special);
        const int n = KT_CModels::components(model), h = 3, row_bytes = (w * n + 3) * 4;
        std::vector<float> a((size_t)row_bytes / 4 * h), b(a.size());
        for (float& f : a) f = (float)((unit() - 0.3) * std::pow(10.0, (int)(unit() * 18) - 6));
        for (float& f : b) f = (float)((unit() - 0.6) * std::pow(10.0, (int)(unit() * 18) - 6));
        if (special) a[1] = -0.0f, b[1] = 0.0f, a[std::min<size_t>(5, a.size() - 1)] = INFINITY, b[0] = NAN;
        const auto* pa = (const unsigned char*)a.data();
        const auto* pb = (const unsigned char*)b.data();
        for (int fy = 0; fy <= 4; fy++) {
          MotionZTMain::vector_paths = 0;
          int64_t want[2][4];
          for (int fx = 0; fx < 4; fx++) {
            want[0][fx] = MotionZTMain::abs_diff_sub(pa, pb, row_bytes, w, h, model, fx, fy);
            want[1][fx] = MotionZTMain::abs_diff_sub(pb, pa, row_bytes, w, h, model, fx, fy);
          }
          for (int vector : {0, 1, 2}) {
            MotionZTMain::vector_paths = vector;
            int64_t forward[4], reverse[4];
            MotionZTMain::abs_diff_sub_row4(pa, pb, row_bytes, w, h, model, fy, forward, reverse);
            for (int fx = 0; fx < 4; fx++) {
              EXPECT_EQ(forward[fx], want[0][fx]) << "vector " << vector << " sub " << fx << "," << fy;
              EXPECT_EQ(reverse[fx], want[1][fx]) << "vector " << vector << " sub " << fx << "," << fy;
            }
          }
        }
      }
}

// The sums at many places against one block, as a run of whole-pixel
// packages takes them: each the place's own pixel-by-pixel abs_diff, for
// every count of places (groups of four and what is left), at each tier,
// float values of many sizes and the 8- and 16-bit models.
TEST_F(MotionZT, SumsAtManyPlacesAreEachPlacesOwn) {
  struct Reset {
    ~Reset() { MotionZTMain::vector_paths = 1; }
  } reset;
  std::mt19937 random(21);
  auto unit = [&] { return (double)(random() >> 8) / 16777216.0; };
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT, BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA16161616}) {
    const int n = KT_CModels::components(model);
    const int size = KT_CModels::is_float(model) ? 4 : KT_CModels::calculate_max(model) > 255 ? 2 : 1;
    for (int w : {1, 2, 7, 8, 9, 11, 16, 17, 33, 65}) {
      SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << " width " << w);
      const int h = 3, rows = h + 3;
      const int row_bytes = (w + 9) * n * size + 4;
      std::vector<unsigned char> picture((size_t)row_bytes * rows), block((size_t)row_bytes * h);
      for (auto* v : {&picture, &block}) {
        if (size == 4)
          for (size_t i = 0; i + 4 <= v->size(); i += 4) {
            const float f = (float)((unit() - 0.4) * std::pow(10.0, (int)(unit() * 12) - 6));
            memcpy(&(*v)[i], &f, 4);
          }
        else
          for (auto& c : *v) c = (unsigned char)(unit() * 256);
      }
      std::vector<const unsigned char*> at;
      for (int i = 0; i < 11; i++)
        at.push_back(picture.data() + (long)(i % 4) * row_bytes + (long)((i * 5) % 10) * n * size);
      MotionZTMain::vector_paths = 0;
      std::vector<int64_t> plain;
      for (auto* p : at) plain.push_back(MotionZTMain::abs_diff(p, block.data(), row_bytes, w, h, model));
      for (int vector : {0, 1, 2})
        for (int count = 0; count <= (int)at.size(); count++) {
          MotionZTMain::vector_paths = vector;
          std::vector<int64_t> out(count + 1, -7);
          MotionZTMain::abs_diff_many(at.data(), count, block.data(), row_bytes, w, h, model, out.data());
          for (int i = 0; i < count; i++) ASSERT_EQ(out[i], plain[i]) << "vector " << vector << ", count " << count;
          EXPECT_EQ(out[count], -7);
        }
    }
  }
}

// -- the vectors -------------------------------------------------------------------------------

TEST_F(MotionZT, AVerticalArrowHasItsHead) {
  MotionZTMain m(nullptr);
  VFrame f(100, 80, BC_RGB888);
  f.clear_frame();
  m.draw_arrow(&f, 50, 20, 50, 40);
  // The head's lines run up and out from (50, 40) to (45, 32) and (55, 32).
  auto lit = [&](int x1, int y1, int x2, int y2) {
    int n = 0;
    for (int y = y1; y <= y2; y++)
      for (int x = x1; x <= x2; x++) {
        double v[3];
        get_pixel(&f, x, y, v);
        n += v[0] == 255;
      }
    return n;
  };
  EXPECT_GT(lit(44, 31, 49, 39), 0);
  EXPECT_GT(lit(51, 31, 56, 39), 0);
  EXPECT_EQ(lit(40, 41, 60, 60), 0);
  // An arrow of no length is only its shaft.
  VFrame g(100, 80, BC_RGB888);
  g.clear_frame();
  m.draw_arrow(&g, 10, 10, 10, 10);
  double v[3];
  get_pixel(&g, 5, 2, v);
  EXPECT_EQ(v[0], 0);
}

TEST_F(MotionZT, ClampScanForms) {
  struct Case {
    int absolute;
    int in[8], out[8];  // block x1 y1 x2 y2, scan x1 y1 x2 y2
  } cases[] = {
      // Relative: left of 0 by 5 moves the block's left edge and the search's
      // right edge; the last candidate plus the width cut at 100.
      {0, {10, 10, 30, 30, -5, 0, 20, 10}, {15, 10, 30, 30, 0, 0, 25, 10}},
      {0, {10, 10, 30, 30, 70, 0, 90, 10}, {10, 10, 20, 30, 70, 0, 90, 10}},
      {0, {10, 10, 30, 30, 0, -3, 10, 5}, {10, 13, 30, 30, 0, 0, 10, 8}},
      // Absolute: both cut, the block moved with the search.
      {1, {5, 5, 25, 25, -5, -2, 35, 35}, {10, 7, 25, 25, 0, 0, 35, 35}},
      {1, {80, 10, 95, 30, 70, 0, 110, 40}, {80, 10, 85, 30, 70, 0, 100, 40}},
  };
  for (const Case& c : cases) {
    int v[8];
    std::copy(c.in, c.in + 8, v);
    MotionZTMain::clamp_scan(100, 60, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], c.absolute);
    EXPECT_EQ(std::vector<int>(v, v + 8), std::vector<int>(c.out, c.out + 8)) << c.absolute << " " << c.in[4];
  }
}

}  // namespace

// A frame that is not measured (here the single reference frame itself)
// passes the target through and reads nothing but it; the next measured
// frame comes out as it does with no skipped frame before it.
TEST_F(MotionZT, ASkippedFrameReadsOnlyItsTargetAndLeavesNoTrace) {
  const char* settings[] = {"GLOBAL=\"1\" ROTATE=\"0\"", "GLOBAL=\"1\" ROTATE=\"1\"", "GLOBAL=\"0\" ROTATE=\"1\""};
  for (const char* s : settings) {
    SCOPED_TRACE(s);
    expect_skipped_frame_leaves_no_trace<MotionZTMain>(
        new_plugin, zt(std::string("MODE2=\"5\" MODE3=\"9\" DRAW_VECTORS=\"0\" TRACK_FRAME=\"4\" ") + s),
        [] { return moving_square(8, 2, 1); }, 4, 6, [](const MotionZTMain& m, const MotionZTMain& n) {
          EXPECT_EQ(m.total_dx, n.total_dx);
          EXPECT_EQ(m.total_dy, n.total_dy);
          EXPECT_EQ(m.total_angle, n.total_angle);
        });
  }
}
