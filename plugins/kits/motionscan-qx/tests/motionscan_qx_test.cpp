// The QX scan engine: shortcuts, flatness, per-frame files, known shifts and
// turns, edges, and independence of the client count.
#include "motionscan-qx.h"

#include "affine.h"
#include "colormodels.h"
#include "motioncache-qx.h"
#include "vframe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A smooth texture that every scale still sees: a few waves of different
// directions, evaluated at real positions so that shifted and quarter-shifted
// copies are exact samples of the same picture.
double texture(double x, double y, int c) {
  return 128 + 45 * std::sin(x * 0.11 + c) + 40 * std::cos(y * 0.13 + 0.5 * c) + 30 * std::sin((x + 2 * y) * 0.05) +
         20 * std::cos((3 * x - y) * 0.07);
}

// The texture moved by (dx, dy) pixels: what lies at p in the unmoved frame
// lies at p + d here.
std::unique_ptr<VFrame> textured(int w, int h, int model, double dx = 0, double dy = 0) {
  auto f = std::make_unique<VFrame>(w, h, model, 0);
  const int n = f->get_pixel_size() / (ModelSet::RgbFloat.contains(model) ? 4 : 1);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < n; c++) {
        const double v = c == 3 ? 255 : texture(x - dx, y - dy, c);
        if (ModelSet::RgbFloat.contains(model)) ((float*)f->get_row(y))[x * n + c] = (float)(v / 255);
        else f->get_row(y)[x * n + c] = (unsigned char)std::lround(v);
      }
  return f;
}

struct Call {
  int area_w = 48, area_h = 48, block_w = 64, block_h = 64, block_x = 160, block_y = 120;
  int tracking_object = 0, tracking_type = 0, action_type = 0;
  int horizontal_only = 0, vertical_only = 0, frame_number = 7, total_dx = 0, total_dy = 0;
  int origin_x = 0, origin_y = 0, do_translation = 1, do_rotation = 0;
  double angle_center = 0, angle_range = 0;
  void run(MotionQXScan& e, VFrame* search, VFrame* block) const {
    e.scan_frame(search, block, area_w, area_h, block_w, block_h, block_x, block_y, tracking_object, tracking_type,
                 action_type, horizontal_only, vertical_only, frame_number, total_dx, total_dy, origin_x, origin_y,
                 do_translation, do_rotation, angle_center, angle_range);
  }
};

class MotionQXScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qxscan-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tmp = pattern;
    const char* old = getenv("TMPDIR");
    old_tmp = old ? old : "";
    had_tmp = old != nullptr;
    setenv("TMPDIR", tmp.c_str(), 1);
  }
  void TearDown() override {
    if (had_tmp) setenv("TMPDIR", old_tmp.c_str(), 1);
    else unsetenv("TMPDIR");
    std::string cmd = "rm -rf '" + tmp + "'";
    (void)system(cmd.c_str());
  }
  bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  std::string read(const std::string& path) {
    std::ifstream in(path);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return s;
  }
  void write(const std::string& path, const std::string& text) {
    mkdir(MotionQXScan::directory_path().c_str(), 0700);
    std::ofstream(path) << text;
  }
  std::string tmp, old_tmp;
  bool had_tmp = false;
};

TEST_F(MotionQXScanTest, IdenticalFramesAreSkippedAndNotSaved) {
  auto a = textured(320, 240, BC_RGB888), b = textured(320, 240, BC_RGB888);
  MotionQXScan e(3, 3);
  Call c;
  c.tracking_type = 1;
  c.angle_center = 2.5;
  testing::internal::CaptureStdout();
  c.run(e, a.get(), b.get());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("MotionQXScan::scan_frame: data matches. skipping.\n"), std::string::npos);
  EXPECT_EQ(e.result_dx, 0);
  EXPECT_EQ(e.result_dy, 0);
  EXPECT_FLOAT_EQ(e.result_angle, 2.5f);
  EXPECT_EQ(e.skipped, 1);
  EXPECT_FALSE(exists(e.frame_file_path('m', 7)));
}

TEST_F(MotionQXScanTest, NoCalculationGivesTheCentreAngle) {
  auto a = textured(320, 240, BC_RGB888, 3, 1), b = textured(320, 240, BC_RGB888);
  MotionQXScan e(3, 3);
  Call c;
  c.tracking_type = 3;
  c.angle_center = -4;
  c.run(e, a.get(), b.get());
  EXPECT_EQ(e.result_dx, 0);
  EXPECT_EQ(e.result_dy, 0);
  EXPECT_FLOAT_EQ(e.result_angle, -4.0f);
  EXPECT_EQ(e.skipped, 1);
}

TEST_F(MotionQXScanTest, FlatBlocksAndUnsupportedModelsFail) {
  struct Case {
    int model;
    bool flat_block;
    const char* message;
  } cases[] = {
      {BC_RGB888, true, "MotionQXScan::pixel_search 535 range fail range1="},
      {BC_RGBA_FLOAT, true, "MotionQXScan::pixel_search 535 range fail range1="},
      {BC_RGB161616, false, "MotionQXScan::pixel_search 535 range fail range1=0.000000\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.model);
    std::unique_ptr<VFrame> block;
    if (k.flat_block) {
      block = std::make_unique<VFrame>(320, 240, k.model, 0);
      const int n = block->get_pixel_size();
      for (int y = 0; y < 240; y++) memset(block->get_row(y), 90, 320 * n);
      if (k.model == BC_RGBA_FLOAT)
        for (int y = 0; y < 240; y++)
          for (int i = 0; i < 320 * 4; i++) ((float*)block->get_row(y))[i] = 0.4f;
    } else {
      block = std::make_unique<VFrame>(320, 240, k.model, 0);
      for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320 * 3; x++) ((uint16_t*)block->get_row(y))[x] = (uint16_t)(x * 97 + y * 31);
    }
    auto search = textured(320, 240, k.model == BC_RGB161616 ? BC_RGB888 : k.model, 2, 2);
    std::unique_ptr<VFrame> search16;
    VFrame* s = search.get();
    if (k.model == BC_RGB161616) {
      search16 = std::make_unique<VFrame>(320, 240, BC_RGB161616, 0);
      search16->transfer_from(search.get());
      s = search16.get();
    }
    MotionQXScan e(2, 2);
    Call c;
    c.tracking_type = 1;
    testing::internal::CaptureStdout();
    c.run(e, s, block.get());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(k.message), std::string::npos) << out;
    EXPECT_EQ(e.failed, 1);
    EXPECT_EQ(e.result_dx, 0);
    EXPECT_EQ(e.result_dy, 0);
    EXPECT_EQ(e.result_angle, 0.0f);
    EXPECT_FALSE(exists(e.frame_file_path('m', 7)));
  }
}

TEST_F(MotionQXScanTest, KnownShiftsComeBackInQuarterPixels) {
  // (dx, dy) in quarter pixels, the action, and the answer expected.
  struct Case {
    int qx, qy, action, want_x, want_y;
  } cases[] = {
      {12, -8, 0, 12, -8}, {-20, 16, 1, -20, 16}, {5, -3, 0, 5, -3}, {-7, 10, 4, -7, 10},
      {9, 6, 2, 8, 4},     {-13, 2, 3, -12, 0},  {40, 28, 0, 40, 28},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.qx << "," << k.qy << " action " << k.action);
    auto block = textured(320, 240, BC_RGB888);
    auto search = textured(320, 240, BC_RGB888, k.qx / 4.0, k.qy / 4.0);
    MotionQXScan e(4, 4);
    Call c;
    c.action_type = k.action;
    c.run(e, search.get(), block.get());
    EXPECT_EQ(e.failed, 0);
    if (k.action == 2 || k.action == 3) {
      EXPECT_EQ(e.result_dx % 4, 0);
      EXPECT_EQ(e.result_dy % 4, 0);
      EXPECT_NEAR(e.result_dx, k.qx, 3);
      EXPECT_NEAR(e.result_dy, k.qy, 3);
    } else {
      EXPECT_NEAR(e.result_dx, k.want_x, 1);
      EXPECT_NEAR(e.result_dy, k.want_y, 1);
    }
  }
}

TEST_F(MotionQXScanTest, FloatFramesAreSearchedToo) {
  auto block = textured(320, 240, BC_RGBA_FLOAT);
  auto search = textured(320, 240, BC_RGBA_FLOAT, 2.5, -1.25);
  MotionQXScan e(3, 3);
  Call c;
  c.run(e, search.get(), block.get());
  EXPECT_EQ(e.failed, 0);
  EXPECT_NEAR(e.result_dx, 10, 1);
  EXPECT_NEAR(e.result_dy, -5, 1);
}

TEST_F(MotionQXScanTest, SavedFilesHoldTheValueFoundBeforeTheDirectionFilter) {
  auto block = textured(320, 240, BC_RGB888);
  auto search = textured(320, 240, BC_RGB888, 3, -2);
  MotionQXScan e(3, 3);
  Call c;
  c.tracking_type = 1;
  c.action_type = 2;
  c.horizontal_only = 1;
  c.frame_number = 123;
  c.run(e, search.get(), block.get());
  EXPECT_EQ(e.result_dx, 12);
  EXPECT_EQ(e.result_dy, 0);
  const std::string path = e.frame_file_path('m', 123);
  EXPECT_EQ(path, MotionQXScan::directory_path() + "/m000123");
  EXPECT_EQ(read(path), "12 -8\n");
  // The private directory is the user's alone.
  struct stat st;
  ASSERT_EQ(stat(MotionQXScan::directory_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  // Nothing but the finished file is left behind.
  const std::string listing = tmp + "/list";
  (void)system(("ls -A '" + MotionQXScan::directory_path() + "' > '" + listing + "'").c_str());
  EXPECT_EQ(read(listing), "m000123\n");
}

TEST_F(MotionQXScanTest, LoadingTakesTheFileOrSearches) {
  auto block = textured(320, 240, BC_RGB888);
  auto search = textured(320, 240, BC_RGB888, 1, 1);
  MotionQXScan e(3, 3);
  write(e.frame_file_path('m', 5), "12 -8\n");
  Call c;
  c.tracking_type = 2;
  c.frame_number = 5;
  c.run(e, search.get(), block.get());
  EXPECT_EQ(e.skipped, 1);
  EXPECT_EQ(e.result_dx, 12);
  EXPECT_EQ(e.result_dy, -8);

  // With rotation the angle file is missing: the search runs.
  c.do_rotation = 1;
  c.angle_range = 3;
  c.run(e, search.get(), block.get());
  EXPECT_EQ(e.skipped, 0);
  EXPECT_NEAR(e.result_dx, 4, 1);
  EXPECT_NEAR(e.result_dy, 4, 1);

  // A short file is reported and its values used.
  write(e.frame_file_path('m', 6), "9\n");
  c.do_rotation = 0;
  c.frame_number = 6;
  testing::internal::CaptureStdout();
  c.run(e, search.get(), block.get());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("MotionQXScan::scan_frame 1054 " + e.frame_file_path('m', 6) + "\n"), std::string::npos);
  EXPECT_EQ(e.result_dx, 9);
  EXPECT_EQ(e.skipped, 1);
}

TEST_F(MotionQXScanTest, APrefixGivesFilesOfTheirOwn) {
  MotionQXScan e(1, 1);
  e.set_file_prefix("m1x", "r1x");
  EXPECT_EQ(e.frame_file_path('m', -5), MotionQXScan::directory_path() + "/m1x-00005");
  e.set_file_prefix("../x", "a/b");  // refused
  EXPECT_EQ(e.frame_file_path('r', 3), MotionQXScan::directory_path() + "/r1x000003");
}

TEST_F(MotionQXScanTest, PreviousFrameTotalsMoveTheBlock) {
  auto a = textured(320, 240, BC_RGB888, 1, 0), b = textured(320, 240, BC_RGB888);
  MotionQXScan e(2, 2);
  Call c;
  c.tracking_object = 1;
  c.total_dx = -7;
  c.total_dy = 9;
  c.action_type = 2;
  c.run(e, a.get(), b.get());
  EXPECT_EQ(e.block_left, 160 - 32 - 1);
  EXPECT_EQ(e.block_right, 160 + 32 - 1);
  EXPECT_EQ(e.block_top, 120 - 32 + 2);
}

TEST_F(MotionQXScanTest, ATurnIsFoundWithinOneAngleStep) {
  auto block = textured(320, 240, BC_RGB888);
  VFrame search(320, 240, BC_RGB888, 0);
  AffineEngine turn(2, 2);
  turn.set_pivot(160, 120);
  turn.rotate(&search, block.get(), 4.0f);
  MotionQXScan e(3, 3);
  Call c;
  c.block_w = 96;
  c.block_h = 96;
  c.do_rotation = 1;
  c.angle_range = 8;
  c.action_type = 2;
  c.run(e, &search, block.get());
  EXPECT_EQ(e.failed, 0);
  // Within the angle step of the level before the last (scale 2: a 160 x
  // 120 picture), the range that last level searches.
  const double hw = 80, hh = 60;
  const double step = std::fabs(std::atan2(hh - 1, hw) - std::atan2(hh, hw - 1)) * 180 / M_PI;
  EXPECT_NEAR(e.result_angle, 4.0, step) << "step " << step;
  EXPECT_NEAR(e.result_dx, 0, 4);
  EXPECT_NEAR(e.result_dy, 0, 4);
  // Each turned copy is the size of its box, not of the frame.
  for (VFrame* copy : e.rotated) EXPECT_LT((int64_t)copy->get_w() * copy->get_h(), 320 * 240 / 2);
}

TEST_F(MotionQXScanTest, BlocksAtTheEdgesStayInBounds) {
  // Blocks against each edge and corner, every model, quarter-pixel stage
  // included; the sanitizers watch the reads.
  struct Case {
    int x, y;
  } cases[] = {{316, 120}, {160, 236}, {318, 238}, {2, 2}, {319, 0}};
  for (int model : {BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA8888, BC_RGB_FLOAT, BC_RGBA_FLOAT})
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << model << " at " << k.x << "," << k.y);
      auto block = textured(320, 240, model);
      auto search = textured(320, 240, model, -1.5, -0.75);
      MotionQXScan e(3, 3);
      Call c;
      c.block_x = k.x;
      c.block_y = k.y;
      c.block_w = 40;
      c.block_h = 30;
      c.area_w = 30;
      c.area_h = 30;
      c.do_rotation = 1;
      c.angle_range = 2;
      c.run(e, search.get(), block.get());
      EXPECT_GE(e.block_left, 0);
      EXPECT_LE(e.block_right, 320);
    }
}

TEST_F(MotionQXScanTest, TheClientCountDoesNotChangeTheResult) {
  auto block = textured(320, 240, BC_RGB888);
  auto search = textured(320, 240, BC_RGB888, 2.25, -3.5);
  Call c;
  c.do_rotation = 1;
  c.angle_range = 4;
  MotionQXScan one(1, 1), nine(9, 9);
  // Twice: the second frame finds the copies and packages of the first.
  for (int frame = 0; frame < 2; frame++) {
    SCOPED_TRACE(frame);
    c.run(one, search.get(), block.get());
    c.run(nine, search.get(), block.get());
    EXPECT_EQ(one.result_dx, nine.result_dx);
    EXPECT_EQ(one.result_dy, nine.result_dy);
    EXPECT_EQ(one.result_angle, nine.result_angle);
    // The downsampled images of the last coarse level (scale 2), filled in
    // bands on nine clients, are what the cache makes on its own.
    ASSERT_NE(nine.cache, nullptr);
    ASSERT_EQ(nine.cache->total(), 2);
    for (MotionQXCacheItem* item : nine.cache->items) {
      VFrame* from = item->is_search_frame ? search.get() : block.get();
      VFrame expect(320 / item->scale + 1, 240 / item->scale + 1, BC_RGB888, 0);
      MotionQXCache::downsample_frame(&expect, from, item->scale);
      EXPECT_EQ(item->scale, 2);
      EXPECT_TRUE(item->image->equals(&expect)) << "search frame " << item->is_search_frame;
    }
    // The turned copies of the last level, made side by side on nine
    // clients, are those one client makes in turn.
    ASSERT_GT(one.rotated.size(), 1u);
    ASSERT_EQ(one.rotated.size(), nine.rotated.size());
    for (size_t i = 0; i < one.rotated.size(); i++) {
      EXPECT_EQ(one.rotated_x[i], nine.rotated_x[i]) << i;
      EXPECT_EQ(one.rotated_y[i], nine.rotated_y[i]) << i;
      EXPECT_TRUE(one.rotated[i]->equals(nine.rotated[i])) << "copy " << i;
    }
  }
}

TEST(MotionQXScanGeometry, ClampScan) {
  struct Case {
    int in[8];
    int absolute;
    int out[8];  // block x1 y1 x2 y2, area x1 y1 x2 y2
  } cases[] = {
      // An area past the left and top edges is moved, keeping its size.
      {{10, 10, 30, 30, -5, -8, 15, 12}, 0, {10, 10, 30, 30, 0, 0, 20, 20}},
      // Past the right and bottom: lowered so that the block fits.
      {{80, 50, 100, 60, 70, 40, 95, 70}, 0, {80, 50, 100, 60, 70, 40, 80, 50}},
      // The block is clamped into the frame.
      {{-4, -2, 20, 65, 0, 0, 10, 10}, 0, {0, 0, 20, 60, 0, 0, 10, -7}},
      // Absolute: everything clamped.
      {{-4, -2, 120, 65, -10, 70, 130, 3}, 1, {0, 0, 100, 60, 0, 60, 100, 3}},
  };
  for (const auto& k : cases) {
    int v[8];
    memcpy(v, k.in, sizeof v);
    MotionQXScan::clamp_scan(100, 60, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], k.absolute);
    for (int i = 0; i < 8; i++) EXPECT_EQ(v[i], k.out[i]) << "coordinate " << i;
  }
}

TEST(MotionQXScanGeometry, StepToAngle) {
  MotionQXScan e(1, 1);
  e.angle_count = 5;
  e.angle_step = 0.5;
  const double want[] = {9, 9.5, 10, 10.5, 11};
  for (int i = 0; i < 5; i++) EXPECT_DOUBLE_EQ(e.step_to_angle(i, 10), want[i]);
}

TEST(MotionQXScanGeometry, ComparisonFamily) {
  // Two 3 x 2 RGBA8 patches; the fourth byte is ignored everywhere.
  const unsigned char a[2][12] = {{10, 20, 30, 99, 12, 20, 30, 0, 14, 20, 30, 7},
                                  {16, 20, 30, 1, 18, 20, 30, 2, 20, 20, 30, 3}};
  const unsigned char b[2][12] = {{11, 20, 30, 0, 12, 22, 30, 0, 14, 20, 27, 0},
                                  {16, 20, 30, 0, 18, 20, 30, 0, 20, 20, 30, 0}};
  EXPECT_DOUBLE_EQ(MotionQXScan::calculate_range(&a[0][0], 12, 3, 2, BC_RGBA8888), 10);
  EXPECT_DOUBLE_EQ(MotionQXScan::calculate_range(&a[0][0], 12, 0, 2, BC_RGBA8888), 0);
  // (10-11)² + (20-22)² + (30-27)² = 1 + 4 + 9.
  EXPECT_EQ(MotionQXScan::abs_diff(&a[0][0], 12, &b[0][0], 12, 3, 2, BC_RGBA8888), 14);
  // Half a pixel right of a's first pixel: (10·2 + 12·2) / 4 = 11 against 11
  // in the first channel; 2 by 1 pixels compared.
  // pixel 0: (10+12)/2 = 11 vs 11; pixel 1: (12+14)/2 = 13 vs 12 → 1;
  // channel 2: 20 vs 20, 20 vs 22 → 4; channel 3: 30 vs 30, 30 vs 30.
  // Vertical weight 0 (sub_y 0): the row below has no weight.
  EXPECT_EQ(MotionQXScan::abs_diff_sub(&a[0][0], 12, &b[0][0], 12, 3, 2, BC_RGBA8888, 2, 0), 1 + 4);
  EXPECT_EQ(MotionQXScan::abs_diff(&a[0][0], 12, &b[0][0], 12, 3, 2, BC_RGBA16161616), 0);
}

}  // namespace
