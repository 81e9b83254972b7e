// Motion: keyframes, the translation and rotation searches, the frame road,
// the tracking file as the plug-in uses it, the vectors, and whole clips of a
// moving and of a turning square.
#include "motion.h"
#include "motionscan.h"

#include "affine.h"
#include "mainerror.h"
#include "mwindow.h"
#include "overlayframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "trackfile.h"
#include "trackertest.h"

#include <gtest/gtest.h>
#include <array>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// A smooth picture, the same function everywhere, shifted by (dx, dy).
std::unique_ptr<VFrame> smooth(int w, int h, int model, double dx = 0, double dy = 0) {
  auto f = std::make_unique<VFrame>(w, h, model);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double u = x - dx, v = y - dy;
      const double g = 128 + 50 * std::sin(u / 5.3) + 40 * std::cos(v / 4.1) + 20 * std::sin((u + v) / 7.7);
      const double px[4] = {g, 255 - g, 0.5 * g + 60, 255};
      set_pixel(f.get(), x, y, px);
    }
  return f;
}

// A flat grey frame with a textured square of side s at (x0, y0).
std::unique_ptr<VFrame> square(int w, int h, int x0, int y0, int s) {
  auto f = std::make_unique<VFrame>(w, h, BC_RGB888);
  const double grey[3] = {90, 90, 90};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) set_pixel(f.get(), x, y, grey);
  for (int y = 0; y < s; y++)
    for (int x = 0; x < s; x++) {
      // Smooth inside, so that a coarse grid of positions still sees it.
      const double g = 150 + 60 * std::sin(x / 4.0) + 40 * std::cos(y / 5.0);
      const double px[3] = {g, 300 - g, 0.5 * g + 100};
      if (x0 + x >= 0 && x0 + x < w && y0 + y >= 0 && y0 + y < h) set_pixel(f.get(), x0 + x, y0 + y, px);
    }
  return f;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string motion_text(const std::string& attributes) {
  return "<MOTION " + attributes + "></MOTION>";
}

// Each test gets its own TMPDIR, so the tracking files are its own.
class Motion : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/motion_test.XXXXXX";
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
  std::string base, dir;
};

// The centroid of the pixels that are neither the grey background nor the
// black left where a moved picture no longer covers the frame.
void centroid(const VFrame* f, double* cx, double* cy) {
  double sx = 0, sy = 0, n = 0;
  for (int y = 0; y < f->get_h(); y++)
    for (int x = 0; x < f->get_w(); x++) {
      double v[4];
      get_pixel(f, x, y, v);
      if (v[0] + v[1] + v[2] == 0) continue;
      if (std::fabs(v[0] - 90) + std::fabs(v[1] - 90) + std::fabs(v[2] - 90) > 30) sx += x, sy += y, n++;
    }
  *cx = n ? sx / n : -1;
  *cy = n ? sy / n : -1;
}

}  // namespace

// -- keyframes -----------------------------------------------------------------------------

TEST_F(Motion, KeyframeTextInOrderWithoutNewline) {
  TestHost host;
  auto* m = static_cast<MotionMain*>(host.create(new_plugin));
  KeyFrame k;
  m->save_data(&k);
  const std::string text = k.get_data();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const char* order[] = {"BLOCK_COUNT", "GLOBAL_POSITIONS", "ROTATE_POSITIONS", "GLOBAL_BLOCK_W", "GLOBAL_BLOCK_H",
                         "BLOCK_X", "BLOCK_Y", "GLOBAL_RANGE_W", "GLOBAL_RANGE_H", "ROTATION_RANGE",
                         "ROTATION_CENTER", "MAGNITUDE", "RETURN_SPEED", "ROTATE_MAGNITUDE", "ROTATE_RETURN_SPEED",
                         "NOISE_LEVEL", "NOISE_ROTATION", "ACTION_TYPE", "GLOBAL", "ROTATE", "TWOPASS",
                         "ADDTRACKEDFRAMEOFFSET", "TRACKING_FILE", "TRACKING_TYPE", "DRAW_VECTORS",
                         "TRACKING_OBJECT", "TRACK_FRAME", "BOTTOM_IS_MASTER", "HORIZONTAL_ONLY", "VERTICAL_ONLY"};
  size_t at = 0;
  for (const char* name : order) {
    const size_t found = text.find(std::string(" ") + name + "=", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found + 1;
  }
  EXPECT_EQ(text.rfind("<MOTION ", 0), 0u);
  EXPECT_NE(text.find("TRACKING_FILE=\"/tmp/motion\""), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 9), "</MOTION>");
  // Read back: the same text.
  TestHost other;
  auto* n = static_cast<MotionMain*>(other.create(new_plugin));
  n->read_data(&k);
  KeyFrame again;
  n->save_data(&again);
  EXPECT_STREQ(again.get_data(), k.get_data());
}

TEST_F(Motion, ReadingHoldsSizesAndRanges) {
  TestHost host;
  auto* m = static_cast<MotionMain*>(host.create(new_plugin));
  KeyFrame k(0, motion_text("GLOBAL_RANGE_W=\"0\" GLOBAL_BLOCK_H=\"250\" ROTATION_CENTER=\"-40\" "
                            "ROTATION_RANGE=\"30\" GLOBAL_POSITIONS=\"-5\" RETURN_SPEED=\"400\"")
                    .c_str());
  m->read_data(&k);
  EXPECT_EQ(m->config.global_range_w, 1);
  EXPECT_EQ(m->config.global_block_h, 100);
  EXPECT_EQ(m->config.rotation_center, -25);
  EXPECT_EQ(m->config.rotation_range, 25);
  // Taken as stored; held only where used.
  EXPECT_EQ(m->config.global_positions, -5);
  EXPECT_EQ(m->config.return_speed, 400);
  // No MOTION tag: unchanged but held.
  m->config.global_block_w = 0;
  KeyFrame other(0, "<OTHER A=\"1\"></OTHER>");
  m->read_data(&other);
  EXPECT_EQ(m->config.global_block_w, 1);
  EXPECT_EQ(m->config.global_range_w, 1);
}

TEST_F(Motion, WhatCountsAsAChange) {
  struct Case {
    const char* attributes;
    int changed;
  } cases[] = {
      {"BLOCK_X=\"50.0005\"", 0},  {"BLOCK_X=\"50.002\"", 1},          {"NOISE_LEVEL=\"0.0000001\"", 1},
      {"TRACKING_TYPE=\"2\"", 0},  {"TRACKING_FILE=\"/tmp/other\"", 0}, {"TRACK_FRAME=\"3\"", 1},
      {"ROTATE_POSITIONS=\"9\"", 1},
  };
  for (const Case& c : cases) {
    TestHost host;
    auto* m = static_cast<MotionMain*>(host.create(new_plugin));
    host.add_keyframe(0, motion_text("").c_str());
    m->load_configuration();
    host.add_keyframe(0, motion_text(c.attributes).c_str());
    EXPECT_EQ(m->load_configuration(), c.changed) << c.attributes;
  }
  // The tracking file in force is the one read last: the next keyframe's.
  TestHost host;
  auto* m = static_cast<MotionMain*>(host.create(new_plugin));
  host.add_keyframe(0, motion_text("TRACKING_FILE=\"/tmp/a\" BLOCK_X=\"10\"").c_str());
  host.add_keyframe(10, motion_text("TRACKING_FILE=\"/tmp/b\" BLOCK_X=\"90\"").c_str());
  host.get_server()->source_position = 5;
  m->load_configuration();
  EXPECT_STREQ(m->config.tracking_file, "/tmp/b");
  EXPECT_EQ(m->config.block_x, 10);
}

// -- translation search -----------------------------------------------------------------

namespace {
struct ScanSetup {
  MotionMain plugin{nullptr};
  MotionScan scan;
  explicit ScanSetup(int clients = 2) : scan(&plugin, clients, clients) {}
  void run(VFrame* present, VFrame* reference, int action = TRACK_SUBPIXEL, int pass = 0, int range = 25,
           int positions = 256, int horizontal = 0) {
    scan.scan_frame(present, reference, range, range, 33, 33, 50, 50, TRACK_PREVIOUS, RECALCULATE, action,
                    horizontal, 0, 0, positions, 0, 0, 0, 0, pass, 0, 0, 0);
  }
};
}  // namespace

TEST_F(Motion, SearchFindsAQuarterPixelMotion) {
  auto reference = smooth(160, 120, BC_RGB888);
  auto present = smooth(160, 120, BC_RGB888, 3.25, -1.5);
  ScanSetup s;
  s.run(present.get(), reference.get());
  EXPECT_EQ(s.scan.dx_result, 13);
  EXPECT_EQ(s.scan.dy_result, -6);
  // The first of two passes: whole pixels.
  s.run(present.get(), reference.get(), TRACK_SUBPIXEL, 1);
  EXPECT_EQ(s.scan.dx_result % 4, 0);
  EXPECT_EQ(s.scan.dy_result % 4, 0);
  EXPECT_EQ(s.scan.dx_result, 12);
  EXPECT_NEAR(s.scan.dy_result, -6, 2);
  // Horizontal only: one row of positions, no vertical result.
  s.run(present.get(), reference.get(), TRACK_PIXEL, 0, 25, 256, 1);
  EXPECT_EQ(s.scan.dy_result, 0);
  EXPECT_EQ(s.scan.dx_result, 12);
  // The same in float and 16-bit models (11 like 15).
  for (int model : {BC_RGB_FLOAT, BC_RGB161616, BC_YUVA16161616}) {
    auto r = smooth(160, 120, model), p = smooth(160, 120, model, 3.25, -1.5);
    s.run(p.get(), r.get());
    EXPECT_EQ(s.scan.dx_result, 13) << model;
    EXPECT_EQ(s.scan.dy_result, -6) << model;
  }
}

TEST_F(Motion, IdenticalFramesAreNotSearched) {
  auto a = smooth(64, 48, BC_RGBA8888), b = smooth(64, 48, BC_RGBA8888);
  ScanSetup s;
  s.scan.dx_result = 99;
  s.run(a.get(), b.get());
  EXPECT_EQ(s.scan.dx_result, 0);
  EXPECT_EQ(s.scan.dy_result, 0);
  EXPECT_EQ(s.scan.skip, 1);
  EXPECT_TRUE(s.scan.iterations.empty());
}

TEST_F(Motion, LargeAreasAreSampledThenNarrowed) {
  // A 400 x 400 frame at 25 %: 100 x 100 positions.
  auto reference = smooth(400, 400, BC_RGB888);
  auto present = smooth(400, 400, BC_RGB888, 7, 5);
  ScanSetup s;
  s.run(present.get(), reference.get(), TRACK_PIXEL);
  ASSERT_GE(s.scan.iterations.size(), 2u);
  EXPECT_EQ(s.scan.iterations[0], 16 * 16 + 1);
  for (size_t i = 1; i < s.scan.iterations.size(); i++) EXPECT_LE(s.scan.iterations[i], 257);
  EXPECT_EQ(s.scan.dx_result, 28);
  EXPECT_EQ(s.scan.dy_result, 20);
  // Positions held where used: 0 or less tests one position besides the best.
  s.run(present.get(), reference.get(), TRACK_PIXEL, 0, 25, -3);
  EXPECT_EQ(s.scan.iterations[0], 2);
}

TEST_F(Motion, TiesGoToTheLeastMotion) {
  // Flat where searched, different only in a far corner: every position ties.
  const double grey[3] = {100, 100, 100}, other[3] = {0, 0, 0};
  auto a = solid_frame(200, 200, BC_RGB888, grey), b = solid_frame(200, 200, BC_RGB888, grey);
  set_pixel(b.get(), 0, 0, other);
  ScanSetup s;
  s.run(a.get(), b.get(), TRACK_SUBPIXEL, 0, 10);
  EXPECT_EQ(s.scan.dx_result, 0);
  EXPECT_EQ(s.scan.dy_result, 0);
}

TEST_F(Motion, SearchAreasAtTheEdges) {
  struct Case {
    int block_x1, block_x2, scan_x1, scan_x2, want_x1, want_x2;
  } cases[] = {
      {5, 25, -10, 30, 0, 40},   // past the left edge: shifted, width kept
      {70, 90, 60, 95, 60, 80},  // past the right edge: cut to w minus the block
      {10, 30, 5, 20, 5, 20},    // inside: unchanged
  };
  for (const Case& c : cases) {
    int bx1 = c.block_x1, bx2 = c.block_x2, by1 = 10, by2 = 20, sx1 = c.scan_x1, sx2 = c.scan_x2, sy1 = 10,
        sy2 = 12;
    MotionScan::clamp_scan(100, 50, &bx1, &by1, &bx2, &by2, &sx1, &sy1, &sx2, &sy2, 0);
    EXPECT_EQ(sx1, c.want_x1);
    EXPECT_EQ(sx2, c.want_x2);
  }
  // The absolute form, for drawing, cuts.
  int bx1 = -5, bx2 = 120, by1 = -3, by2 = 60, sx1 = -50, sx2 = 200, sy1 = -9, sy2 = 99;
  MotionScan::clamp_scan(100, 50, &bx1, &by1, &bx2, &by2, &sx1, &sy1, &sx2, &sy2, 1);
  EXPECT_EQ(bx1, 0);
  EXPECT_EQ(bx2, 100);
  EXPECT_EQ(by2, 50);
  EXPECT_EQ(sx1, 0);
  EXPECT_EQ(sx2, 100);
  EXPECT_EQ(sy1, 0);
  EXPECT_EQ(sy2, 50);
}

TEST_F(Motion, DifferencesAgainstAPlainSum) {
  // abs_diff: absolute differences of three components, alpha skipped.
  auto a = smooth(9, 7, BC_RGBA8888, 0, 0), b = smooth(9, 7, BC_RGBA8888, 2, 1);
  const double alpha[4] = {1, 2, 3, 0};
  set_pixel(a.get(), 0, 0, alpha);
  long long want = 0, want_sub = 0;
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 9; x++) {
      double p[4], q[4];
      get_pixel(a.get(), x, y, p);
      get_pixel(b.get(), x, y, q);
      for (int c = 0; c < 3; c++) want += (long long)std::fabs(p[c] - q[c]);
      if (x < 8 && y < 6) {
        double r[4], s[4], t[4];
        get_pixel(a.get(), x + 1, y, r);
        get_pixel(a.get(), x, y + 1, s);
        get_pixel(a.get(), x + 1, y + 1, t);
        for (int c = 0; c < 3; c++) {
          // sub (1, 2): 64 and 128 of 256
          const long long v = ((long long)p[c] * 192 * 128 + (long long)r[c] * 64 * 128 + (long long)s[c] * 192 * 128 +
                               (long long)t[c] * 64 * 128) /
                              65536;
          want_sub += std::llabs(v - (long long)q[c]);
        }
      }
    }
  const int bpl = (int)a->get_bytes_per_line();
  EXPECT_EQ(MotionScan::abs_diff(a->get_data(), b->get_data(), bpl, 9, 7, BC_RGBA8888), want);
  EXPECT_EQ(MotionScan::abs_diff_sub(a->get_data(), b->get_data(), bpl, 9, 7, BC_RGBA8888, 1, 2), want_sub);
  EXPECT_EQ(MotionScan::abs_diff(a->get_data(), b->get_data(), bpl, 9, 7, BC_A8), 0);
  EXPECT_EQ(MotionScan::abs_diff_sub(a->get_data(), b->get_data(), bpl, 1, 7, BC_RGBA8888, 1, 1), 0);
}

// The vector sums of the integer models against the pixel-by-pixel ones, at
// each tier the processor runs (1 the widest, 2 no wider than 256 bits):
// every 8-bit value against values below and above it, 16-bit values over
// the whole range, widths around the vector steps, every quarter-pixel
// offset (4 included), alpha that differs, and rows of different lengths.
TEST_F(Motion, VectorDifferencesAreThePixelByPixelOnes) {
  struct Reset {
    ~Reset() { MotionScan::vector_paths = 1; }
  } reset;
  const int models[] = {BC_RGB888,    BC_RGBA8888,     BC_RGB161616, BC_RGBA16161616,
                        BC_YUV888,    BC_YUVA8888,     BC_YUV161616, BC_YUVA16161616};
  uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int model : models) {
    const bool wide = KT_CModels::calculate_max(model) > 255;
    const int n = KT_CModels::components(model), size = wide ? 2 : 1;
    for (int w : {1, 2, 7, 8, 9, 10, 11, 15, 16, 17, 21, 22, 23, 31, 32, 33, 65, 100, 1920}) {
      const int h = 4;
      // Rows of their own lengths, a few bytes past the pixels.
      const long a_bytes = (long)w * n * size + 8 * size, b_bytes = (long)w * n * size + 24 * size;
      std::vector<unsigned char> a(a_bytes * h), b(b_bytes * h);
      for (int y = 0; y < h; y++)
        for (long i = 0; i < (long)w * n; i++) {
          // The first rows walk every 8-bit value against one far below or
          // above it; the others and the 16-bit ones take random values.
          const long k = (long)y * w * n + i;
          uint32_t va = (uint32_t)(k % 256), vb = (uint32_t)((k * 97 + 131) % 256);
          if (wide || y >= 2) va = next(), vb = next();
          if (wide) {
            if (k % 13 == 0) va = 65535, vb = 0;
            ((uint16_t*)(a.data() + y * a_bytes))[i] = (uint16_t)va;
            ((uint16_t*)(b.data() + y * b_bytes))[i] = (uint16_t)vb;
          } else {
            a[y * a_bytes + i] = (unsigned char)va;
            b[y * b_bytes + i] = (unsigned char)vb;
          }
        }
      // Past the pixels: bytes that would show if they were read.
      for (int y = 0; y < h; y++) {
        for (long i = (long)w * n * size; i < a_bytes; i++) a[y * a_bytes + i] = 0xff;
        for (long i = (long)w * n * size; i < b_bytes; i++) b[y * b_bytes + i] = 0x11;
      }
      SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << " width " << w);
      auto both = [&](auto sum) {
        MotionScan::vector_paths = 0;
        const int64_t plain = sum();
        MotionScan::vector_paths = 2;
        EXPECT_EQ(sum(), plain) << "no wider than 256 bits";
        MotionScan::vector_paths = 1;
        return std::pair<int64_t, int64_t>(plain, sum());
      };
      auto d = both([&] { return MotionScan::abs_diff(a.data(), (int)a_bytes, b.data(), (int)b_bytes, w, h, model); });
      EXPECT_EQ(d.second, d.first);
      EXPECT_GT(d.first, 0);
      for (int sub_y = 0; sub_y <= 4; sub_y++)
        for (int sub_x = 0; sub_x <= 4; sub_x++) {
          auto e = both([&] {
            return MotionScan::abs_diff_sub(a.data(), (int)a_bytes, b.data(), (int)b_bytes, w, h, model, sub_x, sub_y);
          });
          EXPECT_EQ(e.second, e.first) << "sub " << sub_x << "," << sub_y;
          // The other way round: the block sampled.
          auto f = both([&] {
            return MotionScan::abs_diff_sub(b.data(), (int)b_bytes, a.data(), (int)a_bytes, w, h, model, sub_x, sub_y);
          });
          EXPECT_EQ(f.second, f.first) << "sub " << sub_x << "," << sub_y << " reversed";
        }
      // The four offsets of a row of quarter pixels at once, both ways.
      for (int sub_y = 0; sub_y <= 4; sub_y++)
        for (int vector : {0, 1, 2}) {
          MotionScan::vector_paths = vector;
          int64_t forward[4], reverse[4];
          MotionScan::abs_diff_sub_row4(a.data(), (int)a_bytes, b.data(), (int)b_bytes, w, h, model, sub_y, forward,
                                        reverse);
          MotionScan::vector_paths = 0;
          for (int sub_x = 0; sub_x < 4; sub_x++) {
            EXPECT_EQ(forward[sub_x],
                      MotionScan::abs_diff_sub(a.data(), (int)a_bytes, b.data(), (int)b_bytes, w, h, model, sub_x, sub_y))
                << "row of four, sub " << sub_x << "," << sub_y << " vector " << vector;
            EXPECT_EQ(reverse[sub_x],
                      MotionScan::abs_diff_sub(b.data(), (int)b_bytes, a.data(), (int)a_bytes, w, h, model, sub_x, sub_y))
                << "row of four reversed, sub " << sub_x << "," << sub_y << " vector " << vector;
          }
        }
      MotionScan::vector_paths = 1;
    }
  }
}

// The float sums likewise, to the bit: random values of many sizes, signed
// zeros, and values no number or infinite, at widths around eight pixels
// and around the stretches of 64 pixels the 256-bit quarter-pixel form
// turns to double at a time.
TEST_F(Motion, VectorFloatDifferencesAreThePixelByPixelOnes) {
  struct Reset {
    ~Reset() { MotionScan::vector_paths = 1; }
  } reset;
  uint32_t seed = 11;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (double)(seed >> 8) / 16777216.0;
  };
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT}) {
    const int n = KT_CModels::components(model);
    for (int w : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 33, 64, 65, 66, 130}) {
      for (int special : {0, 1}) {
        SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << " width " << w << " special " << special);
        const int h = 3;
        std::vector<float> a((size_t)w * n * h + 5), b((size_t)w * n * h + 9);
        for (size_t i = 0; i < a.size(); i++) a[i] = (float)((next() - 0.3) * std::pow(10.0, (int)(next() * 18) - 6));
        for (size_t i = 0; i < b.size(); i++) b[i] = (float)((next() - 0.6) * std::pow(10.0, (int)(next() * 18) - 6));
        if (special) {
          a[1] = -0.0f, b[1] = 0.0f;
          a[std::min<size_t>(5, a.size() - 1)] = INFINITY;
          b[std::min<size_t>(13, (size_t)w * n * h - 1)] = NAN;
        }
        const int a_bytes = w * n * 4, b_bytes = w * n * 4;
        MotionScan::vector_paths = 0;
        const int64_t plain = MotionScan::abs_diff((const unsigned char*)a.data(), a_bytes,
                                                   (const unsigned char*)b.data(), b_bytes, w, h, model);
        MotionScan::vector_paths = 1;
        EXPECT_EQ(MotionScan::abs_diff((const unsigned char*)a.data(), a_bytes, (const unsigned char*)b.data(),
                                       b_bytes, w, h, model),
                  plain);
        // Both quarter-pixel sums in one pass against the two pixel-by-pixel
        // ones, at every offset.
        const auto* pa = (const unsigned char*)a.data();
        const auto* pb = (const unsigned char*)b.data();
        for (int sub_y = 0; sub_y <= 4; sub_y++)
          for (int sub_x = 0; sub_x <= 4; sub_x++) {
            MotionScan::vector_paths = 0;
            const int64_t forward = MotionScan::abs_diff_sub(pa, a_bytes, pb, b_bytes, w, h, model, sub_x, sub_y);
            const int64_t reverse = MotionScan::abs_diff_sub(pb, b_bytes, pa, a_bytes, w, h, model, sub_x, sub_y);
            for (int vector : {0, 1, 2}) {
              MotionScan::vector_paths = vector;
              int64_t f = -7, r = -7;
              MotionScan::abs_diff_sub_both(pa, a_bytes, pb, b_bytes, w, h, model, sub_x, sub_y, &f, &r);
              EXPECT_EQ(f, forward) << "sub " << sub_x << "," << sub_y << " vector " << vector;
              EXPECT_EQ(r, reverse) << "sub " << sub_x << "," << sub_y << " vector " << vector;
            }
          }
        // The four offsets of a row of quarter pixels at once.
        for (int sub_y = 0; sub_y <= 4; sub_y++)
          for (int vector : {0, 1, 2}) {
            MotionScan::vector_paths = vector;
            int64_t forward[4], reverse[4];
            MotionScan::abs_diff_sub_row4(pa, a_bytes, pb, b_bytes, w, h, model, sub_y, forward, reverse);
            MotionScan::vector_paths = 0;
            for (int sub_x = 0; sub_x < 4; sub_x++) {
              EXPECT_EQ(forward[sub_x], MotionScan::abs_diff_sub(pa, a_bytes, pb, b_bytes, w, h, model, sub_x, sub_y))
                  << "row of four, sub " << sub_x << "," << sub_y << " vector " << vector;
              EXPECT_EQ(reverse[sub_x], MotionScan::abs_diff_sub(pb, b_bytes, pa, a_bytes, w, h, model, sub_x, sub_y))
                  << "row of four reversed, sub " << sub_x << "," << sub_y << " vector " << vector;
            }
          }
        MotionScan::vector_paths = 1;
      }
    }
  }
}

// The sums at many positions against one block, as the whole-pixel packages
// of a run take them: each the position's own abs_diff, for every count of
// positions (groups of four and what is left), widths around the vector
// steps and rows of different lengths.
TEST_F(Motion, SumsAtManyPositionsAreEachPositionsOwn) {
  struct Reset {
    ~Reset() { MotionScan::vector_paths = 1; }
  } reset;
  uint32_t seed = 5;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (double)(seed >> 8) / 16777216.0;
  };
  for (int model : {BC_RGB_FLOAT, BC_RGBA_FLOAT, BC_RGB888, BC_RGBA8888, BC_YUV888, BC_YUVA16161616}) {
    const int n = KT_CModels::components(model);
    const int size = KT_CModels::is_float(model) ? 4 : KT_CModels::calculate_max(model) > 255 ? 2 : 1;
    for (int w : {1, 7, 8, 9, 16, 17, 21, 22, 23}) {
      SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << " width " << w);
      const int h = 3, search_w = w + 9, search_h = h + 2;
      const int search_bytes = search_w * n * size + 12, block_bytes = w * n * size + 4;
      std::vector<unsigned char> a((size_t)search_bytes * search_h), b((size_t)block_bytes * h);
      auto fill = [&](std::vector<unsigned char>& v) {
        if (size == 4)
          for (size_t i = 0; i + 4 <= v.size(); i += 4) {
            const float f = (float)((next() - 0.4) * std::pow(10.0, (int)(next() * 12) - 6));
            memcpy(&v[i], &f, 4);
          }
        else
          for (auto& c : v) c = (unsigned char)(next() * 256);
      };
      fill(a), fill(b);
      std::vector<const unsigned char*> at;
      for (int i = 0; i < 11; i++)
        at.push_back(a.data() + (long)(i % search_h % 3) * search_bytes + (long)((i * 5) % 10) * n * size);
      MotionScan::vector_paths = 0;
      std::vector<int64_t> plain;
      for (auto* p : at) plain.push_back(MotionScan::abs_diff(p, search_bytes, b.data(), block_bytes, w, h, model));
      for (int vector : {0, 1, 2})
        for (int count = 0; count <= (int)at.size(); count++) {
          MotionScan::vector_paths = vector;
          std::vector<int64_t> out(count + 1, -7);
          MotionScan::abs_diff_many(at.data(), count, search_bytes, b.data(), block_bytes, w, h, model, out.data());
          for (int i = 0; i < count; i++) ASSERT_EQ(out[i], plain[i]) << "count " << count << ", " << i;
          EXPECT_EQ(out[count], -7);
        }
    }
  }
}

// A search finds what the pixel-by-pixel sums find, with every difference
// it met the same, on one client and on nine (runs of four packages in the
// float and 8-bit models).
TEST_F(Motion, SearchesGiveTheSameDifferencesEveryWay) {
  struct Reset {
    ~Reset() { MotionScan::vector_paths = 1; }
  } reset;
  for (int model : {BC_RGB_FLOAT, BC_RGBA8888, BC_YUV888, BC_YUVA16161616}) {
  auto reference = smooth(160, 120, model);
  auto present = smooth(160, 120, model, -2.75, 4.25);
  MotionScan::vector_paths = 0;
  ScanSetup plain(1), quarter(1);
  plain.run(present.get(), reference.get(), TRACK_PIXEL);
  quarter.run(present.get(), reference.get(), TRACK_SUBPIXEL);
  auto last_iteration = [](MotionScan& scan) {
    std::vector<int64_t> d;
    for (int i = 0; i < scan.get_total_packages(); i++) {
      auto* p = static_cast<MotionScanPackage*>(scan.get_package(i));
      d.push_back(p->difference1), d.push_back(p->difference2);
    }
    return d;
  };
  const std::vector<int64_t> quarter_differences = last_iteration(quarter.scan);
  for (int vector : {0, 1, 2})
    for (int clients : {1, 9}) {
      SCOPED_TRACE(testing::Message() << KT_CModels::name(model) << ", vector " << vector << ", clients " << clients);
      MotionScan::vector_paths = vector;
      ScanSetup s(clients);
      s.run(present.get(), reference.get(), TRACK_PIXEL);
      EXPECT_EQ(s.scan.dx_result, plain.scan.dx_result);
      EXPECT_EQ(s.scan.dy_result, plain.scan.dy_result);
      EXPECT_EQ(s.scan.iterations, plain.scan.iterations);
      int met = 0;
      for (int y = -5; y < 125; y++)
        for (int x = -5; x < 165; x++) {
          ASSERT_EQ(s.scan.get_cache(x, y), plain.scan.get_cache(x, y)) << x << "," << y;
          met += s.scan.get_cache(x, y) >= 0;
        }
      EXPECT_GT(met, 100);
      // And with the quarter-pixel stage: its packages' two sums each.
      ScanSetup q(clients);
      q.run(present.get(), reference.get(), TRACK_SUBPIXEL);
      EXPECT_EQ(q.scan.dx_result, quarter.scan.dx_result);
      EXPECT_EQ(q.scan.dy_result, quarter.scan.dy_result);
      EXPECT_EQ(q.scan.iterations, quarter.scan.iterations);
      EXPECT_EQ(last_iteration(q.scan), quarter_differences);
    }
  // The motion to the nearest whole pixel, and to the quarter pixel.
  EXPECT_EQ(quarter.scan.dx_result, -11) << KT_CModels::name(model);
  EXPECT_EQ(quarter.scan.dy_result, 17) << KT_CModels::name(model);
  EXPECT_EQ(plain.scan.dx_result, -12) << KT_CModels::name(model);
  EXPECT_EQ(plain.scan.dy_result, 16) << KT_CModels::name(model);
  }
}

// -- rotation search ---------------------------------------------------------------------

namespace {
struct RotateSetup {
  MotionMain plugin{nullptr};
  RotateScan scan;
  explicit RotateSetup(int clients = 2) : scan(&plugin, clients, clients) {}
};
}  // namespace

TEST_F(Motion, RotationSearchStartsAndNarrows) {
  // A 100 x 100 block (50 % of 200): 9 angles from -8 to 8 first.
  auto reference = smooth(200, 200, BC_RGB888);
  auto present = smooth(200, 200, BC_RGB888, 0.4, 0);
  RotateSetup s;
  s.plugin.config.global_block_w = s.plugin.config.global_block_h = 50;
  s.scan.scan_frame(present.get(), reference.get(), 100, 100, 0);
  ASSERT_FALSE(s.scan.iterations.empty());
  const std::vector<float> first = s.scan.iterations[0];
  ASSERT_EQ(first.size(), 9u);
  for (int i = 0; i < 9; i++) EXPECT_NEAR(first[i], -8 + 2 * i, 1e-5);
  for (size_t i = 1; i < s.scan.iterations.size(); i++) {
    const auto& it = s.scan.iterations[i];
    EXPECT_LE(it.back() - it.front(), (s.scan.iterations[i - 1].back() - s.scan.iterations[i - 1].front()) / 2 + 1e-4);
  }
  // The second pass of range 20: radius 5 about 0.
  s.plugin.config.rotation_range = 20;
  s.scan.scan_frame(present.get(), reference.get(), 100, 100, 2);
  EXPECT_EQ(s.scan.start_center, 0);
  EXPECT_EQ(s.scan.start_radius, 5);
  // Positions of 0 or less: one step.
  s.plugin.config.rotation_range = 8;
  s.plugin.config.rotate_positions = 0;
  s.scan.scan_frame(present.get(), reference.get(), 100, 100, 0);
  EXPECT_EQ(s.scan.iterations[0].size(), 2u);
}

TEST_F(Motion, RotationFindsATurnAndNothingInFlatFrames) {
  auto reference = smooth(200, 200, BC_RGBA8888);
  auto present = std::make_unique<VFrame>(200, 200, BC_RGBA8888);
  AffineEngine turn(1, 1);
  turn.set_pivot(100, 100);
  turn.rotate(present.get(), reference.get(), 3);
  for (int clients : {1, 9}) {
    RotateSetup s(clients);
    const float angle = s.scan.scan_frame(present.get(), reference.get(), 100, 100, 0);
    EXPECT_NEAR(angle, 3, 0.15) << clients;
  }
  // Every angle ties in a flat block: the one nearest the centre, exactly 0.
  const double grey[3] = {100, 100, 100}, other[3] = {0, 0, 0};
  auto a = solid_frame(200, 200, BC_RGB888, grey), b = solid_frame(200, 200, BC_RGB888, grey);
  set_pixel(b.get(), 0, 0, other);
  RotateSetup s;
  EXPECT_EQ(s.scan.scan_frame(a.get(), b.get(), 100, 100, 0), 0.0f);
}

// Each angle's difference is that of its own turn alone, also where the
// narrowing goes past the range and the turned block has pixels with no
// source: those compare as zeros, never as what the client's previous turn
// left there (which client ran which angle would change the result).
TEST_F(Motion, EachAngleIsMeasuredOnItsOwn) {
  auto reference = smooth(160, 120, BC_RGB888);
  auto present = std::make_unique<VFrame>(160, 120, BC_RGB888);
  AffineEngine turn(1, 1);
  turn.set_pivot(80, 60);
  turn.rotate(present.get(), reference.get(), 9.5);  // past the range of 8
  RotateSetup s(1);
  s.scan.scan_frame(present.get(), reference.get(), 80, 60, 0);
  const auto& last = s.scan.iterations.back();
  ASSERT_LT(last.front(), -9.0f);
  int past_range = 0;
  for (size_t i = 0; i < last.size(); i++) {
    const float angle = last[i];
    bool seen = false;  // then the difference came from the cache
    for (size_t k = 0; k + 1 < s.scan.iterations.size(); k++)
      for (float a : s.scan.iterations[k]) seen |= std::fabs(a - angle) <= 0.003f;
    if (seen) continue;
    VFrame turned(160, 120, BC_RGB888);
    turned.zero_rect(0, 0, 160, 120);
    AffineEngine own(1, 1);
    own.set_in_viewport(s.scan.block_x1, s.scan.block_y1, s.scan.block_x2 - s.scan.block_x1,
                        s.scan.block_y2 - s.scan.block_y1);
    own.set_out_viewport(s.scan.scan_x, s.scan.scan_y, s.scan.scan_w, s.scan.scan_h);
    own.set_pivot(80, 60);
    own.rotate(&turned, present.get(), std::fabs(angle) < 0.0001f ? 0.0001f : angle);
    int64_t expected = 0;
    for (int y = s.scan.scan_y; y < s.scan.scan_y + s.scan.scan_h; y++)
      for (int x = 3 * s.scan.scan_x; x < 3 * (s.scan.scan_x + s.scan.scan_w); x++)
        expected += std::abs(turned.get_row(y)[x] - reference->get_row(y)[x]);
    EXPECT_EQ(static_cast<RotateScanPackage*>(s.scan.get_package((int)i))->difference, expected) << angle;
    past_range += angle < -8;
  }
  EXPECT_GT(past_range, 0);
}

TEST_F(Motion, RotationCacheSharesNearAngles) {
  RotateSetup s;
  s.scan.put_cache(1.0f, 55);
  EXPECT_EQ(s.scan.get_cache(1.001f), 55);
  EXPECT_EQ(s.scan.get_cache(0.998f), 55);
  EXPECT_EQ(s.scan.get_cache(1.01f), -1);
}

// The translation cache: the first difference of a position stays, every
// position keeps its own (negative and far-off ones, and more than the table
// first holds), and each search starts with none.
TEST_F(Motion, TranslationCacheKeepsTheFirstOfEachPosition) {
  ScanSetup s;
  EXPECT_EQ(s.scan.get_cache(0, 0), -1);
  auto value = [](int x, int y) { return ((int64_t)x + 20000) * 100003 + ((int64_t)y + 20000); };
  std::vector<std::pair<int, int>> at;
  for (int y = -40; y < 60; y++)
    for (int x = -30; x < 70; x++) at.push_back({x * 7, y * 3});
  at.push_back({2147483647, -2147483647 - 1});
  at.push_back({-2147483647 - 1, 2147483647});
  for (auto [x, y] : at) s.scan.put_cache(x, y, value(x, y));
  for (auto [x, y] : at) s.scan.put_cache(x, y, 1);  // later entries do not replace
  for (auto [x, y] : at) ASSERT_EQ(s.scan.get_cache(x, y), value(x, y)) << x << "," << y;
  EXPECT_EQ(s.scan.get_cache(1, 0), -1);
  EXPECT_EQ(s.scan.get_cache(0, 1), -1);
  EXPECT_EQ(s.scan.get_cache(2147483647, 2147483647), -1);
  auto a = smooth(64, 48, BC_RGBA8888), b = smooth(64, 48, BC_RGBA8888);
  s.run(a.get(), b.get());
  for (auto [x, y] : at) ASSERT_EQ(s.scan.get_cache(x, y), -1) << x << "," << y;
  s.scan.put_cache(7, 3, 5);
  EXPECT_EQ(s.scan.get_cache(7, 3), 5);
}

TEST_F(Motion, SearchesGiveTheSameWithOneAndNineClients) {
  auto reference = smooth(160, 120, BC_YUV888);
  auto present = smooth(160, 120, BC_YUV888, -2.75, 4.25);
  ScanSetup one(1), nine(9);
  one.run(present.get(), reference.get());
  nine.run(present.get(), reference.get());
  EXPECT_EQ(one.scan.dx_result, nine.scan.dx_result);
  EXPECT_EQ(one.scan.dy_result, nine.scan.dy_result);
  EXPECT_EQ(one.scan.dx_result, -11);
  EXPECT_EQ(one.scan.dy_result, 17);
  RotateSetup r1(1), r9(9);
  EXPECT_EQ(r1.scan.scan_frame(present.get(), reference.get(), 80, 60, 0),
            r9.scan.scan_frame(present.get(), reference.get(), 80, 60, 0));
}

// -- the frame road -------------------------------------------------------------------------

namespace {
std::vector<std::unique_ptr<VFrame>> moving_square(int frames, int w, int h, int step_x, int step_y) {
  std::vector<std::unique_ptr<VFrame>> clip;
  for (int i = 0; i < frames; i++) clip.push_back(square(w, h, 50 + step_x * i, 40 + step_y * i, 40));
  return clip;
}
}  // namespace

TEST_F(Motion, PlayingOnReadsTheReferenceOnce) {
  TestHost host;
  auto* m = static_cast<MotionMain*>(host.create(new_plugin));
  host.add_keyframe(0, motion_text("TRACKING_TYPE=\"0\" DRAW_VECTORS=\"0\" RETURN_SPEED=\"0\"").c_str());
  host.set_clip(moving_square(30, 160, 120, 1, 0), 30);
  VFrame out(160, 120, BC_RGB888);
  auto& read = host.get_server()->frames_read;
  for (int p : {10, 11, 12}) host.process(&out, p);
  EXPECT_EQ(std::count(read.begin(), read.end(), 9), 1);
  EXPECT_EQ(std::count(read.begin(), read.end(), 10), 2);  // the present frame: reference and target
  EXPECT_EQ(std::count(read.begin(), read.end(), 11), 2);
  EXPECT_EQ(m->total_dx, 12);
  read.clear();
  host.process(&out, 20);
  EXPECT_EQ(std::count(read.begin(), read.end(), 19), 1);
  EXPECT_EQ(m->total_dx, 4);  // restarted
}

TEST_F(Motion, SettlingSpeedAndLimits) {
  for (int speed : {0, 100}) {
    TestHost host;
    auto* m = static_cast<MotionMain*>(host.create(new_plugin));
    host.add_keyframe(0, motion_text("TRACKING_TYPE=\"0\" ROTATE=\"0\" DRAW_VECTORS=\"0\" RETURN_SPEED=\"" +
                                     std::to_string(speed) + "\"")
                             .c_str());
    host.set_clip(moving_square(6, 160, 120, 2, 1), 30);
    VFrame out(160, 120, BC_RGB888);
    for (int p = 0; p < 6; p++) {
      host.process(&out, p);
      const int frames = speed == 0 ? p : std::min(p, 1);
      EXPECT_EQ(m->total_dx, 8 * frames) << speed << " " << p;
      EXPECT_EQ(m->total_dy, 4 * frames) << speed << " " << p;
    }
  }
  // magnitude 50 with the block centre at 100 of 400: -200 .. 600.
  MotionMain m(nullptr);
  m.config.magnitude = 50;
  m.config.block_x = 25;
  m.prev_global_ref = new VFrame(400, 100, BC_RGB888);
  struct Case {
    int in, out;
  } cases[] = {{-5000, -200}, {-200, -200}, {599, 599}, {601, 600}, {INT32_MAX, 600}};
  for (const Case& c : cases) {
    m.total_dx = c.in;
    m.total_dy = 0;
    m.limit_translation();
    EXPECT_EQ(m.total_dx, c.out) << c.in;
  }
  m.config.magnitude = 100;
  m.total_dx = 100000;
  m.limit_translation();
  EXPECT_EQ(m.total_dx, 100000);
}

TEST_F(Motion, HostileSettingsAreHeldWhereUsed) {
  TestHost host;
  auto* m = static_cast<MotionMain*>(host.create(new_plugin));
  host.add_keyframe(0, motion_text("TRACKING_TYPE=\"0\" DRAW_VECTORS=\"1\" RETURN_SPEED=\"-2000000000\" "
                                   "ROTATE_RETURN_SPEED=\"2000000000\" GLOBAL_POSITIONS=\"0\" "
                                   "ROTATE_POSITIONS=\"-4\" BLOCK_X=\"1e300\" NOISE_LEVEL=\"nan\"")
                           .c_str());
  host.set_clip(moving_square(5, 160, 120, 2, 1), 30);
  VFrame out(160, 120, BC_RGB888);
  for (int p = 0; p < 5; p++) host.process(&out, p);
  EXPECT_EQ(m->config.return_speed, -2000000000);  // stored as read
  EXPECT_TRUE(std::isfinite(m->total_angle));
}

TEST_F(Motion, RotationLimitAndOtherActions) {
  auto clip = [] {
    std::vector<std::unique_ptr<VFrame>> frames;
    auto base = smooth(160, 160, BC_RGB888);
    for (int i = 0; i < 3; i++) {
      auto f = std::make_unique<VFrame>(160, 160, BC_RGB888);
      AffineEngine turn(1, 1);
      turn.set_pivot(80, 80);
      turn.rotate(f.get(), base.get(), 3.0f * i);
      frames.push_back(std::move(f));
    }
    return frames;
  };
  for (int limit : {89, 90}) {
    TestHost host;
    auto* m = static_cast<MotionMain*>(host.create(new_plugin));
    host.add_keyframe(0, motion_text("TRACKING_TYPE=\"0\" GLOBAL=\"0\" DRAW_VECTORS=\"0\" ROTATE_RETURN_SPEED=\"0\" "
                                     "ROTATE_MAGNITUDE=\"" +
                                     std::to_string(limit) + "\"")
                             .c_str());
    host.set_clip(clip(), 30);
    VFrame out(160, 160, BC_RGB888);
    host.process(&out, 0);
    host.process(&out, 1);
    EXPECT_NEAR(m->total_angle, 3, 0.2);
    m->total_angle = 200;
    host.process(&out, 2);
    if (limit == 89) EXPECT_EQ(m->total_angle, 89);
    else EXPECT_NEAR(m->total_angle, 203, 0.2);
  }
  // action 7: redrawn with offset 0 and angle 0, so the target passes as it was.
  TestHost host;
  host.add_keyframe(0, motion_text("TRACKING_TYPE=\"0\" DRAW_VECTORS=\"0\" ACTION_TYPE=\"7\"").c_str());
  host.create(new_plugin);
  auto frames = clip();
  auto second = std::make_unique<VFrame>(160, 160, BC_RGB888);
  second->copy_from(frames[1].get());
  host.set_clip(std::move(frames), 30);
  VFrame out(160, 160, BC_RGB888);
  host.process(&out, 0);
  host.process(&out, 1);
  EXPECT_TRUE(out.equals(second.get()));
}

TEST_F(Motion, SaveModeReusesAHeldLineAndKeepsTheRest) {
  make_dir();
  std::string planted;
  for (int k = 1; k <= 10; k++)
    if (k < 5 || k > 7) planted += std::to_string(k) + " 13 -6 1.500000\n";
  std::ofstream(dir + "/motion") << planted;
  TestHost host;
  auto* m = static_cast<MotionMain*>(host.create(new_plugin));
  host.add_keyframe(0, motion_text("DRAW_VECTORS=\"0\" RETURN_SPEED=\"0\"").c_str());
  host.set_clip(moving_square(12, 160, 120, 2, 1), 30);
  VFrame out(160, 120, BC_RGB888);
  for (int p = 3; p <= 8; p++) {
    host.process(&out, p);
    EXPECT_EQ(m->load_ok, p < 5 || p > 7) << p;
    if (m->load_ok) {
      EXPECT_EQ(m->current_dx, 13);
      EXPECT_EQ(m->current_angle, 1.5f);
    }
  }
  m->reset_cache_file();
  const std::string text = read_file(dir + "/motion");
  std::string expected;
  for (int k = 1; k <= 10; k++) {
    if (k >= 5 && k <= 7) expected += std::to_string(k) + " 8 4 0.000000\n";
    else expected += std::to_string(k) + " 13 -6 1.500000\n";
  }
  EXPECT_EQ(text, expected);
  struct stat st;
  EXPECT_NE(stat((dir + "/motion.bak").c_str(), &st), 0);
  // Going back ends the rewrite before the frame (and starts another there):
  // all lines stay.
  host.process(&out, 9);
  EXPECT_EQ(m->cache.cache_dst_key, 9);
  host.process(&out, 2);
  EXPECT_EQ(m->cache.cache_dst_key, 2);
  m->reset_cache_file();
  EXPECT_EQ(read_file(dir + "/motion"), expected);
}

TEST_F(Motion, TrackedFrameOffsetsComeFromTheFile) {
  make_dir();
  std::ofstream(dir + "/motion") << "2 40 -20 2.000000\n";
  TestHost host;
  auto* m = static_cast<MotionMain*>(host.create(new_plugin));
  host.add_keyframe(0, motion_text("TRACKING_TYPE=\"2\" ADDTRACKEDFRAMEOFFSET=\"1\" TRACK_FRAME=\"2\" "
                                   "DRAW_VECTORS=\"0\"")
                           .c_str());
  host.set_clip(moving_square(6, 160, 120, 2, 1), 30);
  VFrame out(160, 120, BC_RGB888);
  host.process(&out, 4);
  EXPECT_EQ(m->dx_offset, 40);
  EXPECT_EQ(m->dy_offset, -20);
  EXPECT_TRUE(MainError::messages().empty());
  host.add_keyframe(0, motion_text("TRACKING_TYPE=\"2\" ADDTRACKEDFRAMEOFFSET=\"1\" TRACK_FRAME=\"3\" "
                                   "DRAW_VECTORS=\"0\"")
                           .c_str());
  host.process(&out, 5);
  ASSERT_EQ(MainError::messages().size(), 1u);
  EXPECT_EQ(MainError::messages()[0],
            "virtual int MotionMain::process_buffer(VFrame**, int64_t, double):\nno offset data frame 3\n");
}

TEST_F(Motion, GeneratedNamesAndClearing) {
  TestHost host;
  auto* m = static_cast<MotionMain*>(host.create(new_plugin));
  host.set_source_path("/media/My clip (2).mov");
  m->config.tracking_type = SAVE;
  m->generate_tracking_file();
  EXPECT_STREQ(m->config.tracking_file, "/tmp/motion-My_clip__2__mov");
  EXPECT_EQ(m->config.tracking_type, NO_CALCULATE);
  host.set_source_path("");
  m->generate_tracking_file();
  EXPECT_STREQ(m->config.tracking_file, "/tmp/motion");

  make_dir();
  std::ofstream(dir + "/motion") << "1 2 3 4.000000\n";
  EXPECT_EQ(m->clear_tracking_file(), 0);
  struct stat st;
  EXPECT_NE(stat((dir + "/motion").c_str(), &st), 0);
  EXPECT_EQ(read_file(dir + "/motion.old"), "1 2 3 4.000000\n");
}

// -- vectors ---------------------------------------------------------------------------------

TEST_F(Motion, DashesHeadsAndCutRectangles) {
  VFrame wide(1920, 8, BC_RGB888), narrow(720, 8, BC_RGB888);
  EXPECT_EQ(MotionMain::dash_length(&wide), 8);
  EXPECT_EQ(MotionMain::dash_length(&narrow), 4);
  VFrame n5(4000, 8, BC_RGB888);  // n = 6
  EXPECT_EQ(MotionMain::dash_length(&n5), 16);
  MotionMain m(nullptr);
  // The dashes of the drawn line: 8 on, 8 off in a 1920 frame.
  m.draw_line(&wide, 0, 3, 40, 3);
  for (int x = 0; x <= 40; x++) {
    double v[3];
    get_pixel(&wide, x, 3, v);
    EXPECT_EQ(v[0], (x / 8) % 2 ? 0 : 255) << x;
  }
  // An arrow of no length: one point, no head.
  VFrame f(40, 40, BC_RGBA8888);
  m.draw_arrow(&f, 20, 20, 20, 20);
  int lit = 0;
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 40; x++) {
      double v[4];
      get_pixel(&f, x, y, v);
      lit += v[0] == 255;
    }
  EXPECT_EQ(lit, 1);
  // A block near the right edge: the search rectangle is cut at the frame.
  VFrame g(100, 60, BC_RGB888);
  m.config.block_x = 95;
  m.config.rotate = 0;
  m.draw_vectors(&g);
  // Block 95 ± 16, search ± 12 more: both reach past 100 and are cut; their
  // top and bottom lines run to the last column.
  int last_column = 0;
  for (int y = 0; y < 60; y++) {
    double v[3];
    get_pixel(&g, 99, y, v);
    last_column += v[0] == 255;
  }
  EXPECT_GE(last_column, 2);
}

// -- whole clips -------------------------------------------------------------------------------

// The square moves 2 right and 1 down a frame; stabilised it stays put, and
// the save mode writes dx 8, dy 4 for every frame.
TEST_F(Motion, AMovingSquareIsHeldStill) {
  for (int twopass : {0, 1}) {
  SCOPED_TRACE(twopass);
  ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
  TestHost host;
  host.set_processors(3);
  auto* m = static_cast<MotionMain*>(host.create(new_plugin));
  host.add_keyframe(0, motion_text("RETURN_SPEED=\"0\" TRACKING_OBJECT=\"1\" ACTION_TYPE=\"1\" DRAW_VECTORS=\"0\" "
                                   "TWOPASS=\"" + std::to_string(twopass) + "\"")
                           .c_str());
  auto frames = moving_square(12, 160, 120, 2, 1);
  double cx0, cy0;
  centroid(frames[0].get(), &cx0, &cy0);
  host.set_clip(std::move(frames), 30);
  VFrame out(160, 120, BC_RGB888);
  for (int p = 0; p < 12; p++) {
    host.process(&out, p);
    double cx, cy;
    centroid(&out, &cx, &cy);
    EXPECT_NEAR(cx, cx0, 1) << p;
    EXPECT_NEAR(cy, cy0, 1) << p;
  }
  m->reset_cache_file();
  std::istringstream lines(read_file(dir + "/motion"));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    long long frame;
    int dx, dy;
    float angle;
    ASSERT_EQ(sscanf(line.c_str(), "%lld %d %d %f", &frame, &dx, &dy, &angle), 4) << line;
    EXPECT_EQ(frame, count + 1);
    EXPECT_EQ(dx, 8) << line;
    EXPECT_EQ(dy, 4) << line;
    count++;
  }
  EXPECT_EQ(count, 11);
  }
}

TEST_F(Motion, ATurningSquareIsMeasuredAndHeldStill) {
  TestHost host;
  auto* m = static_cast<MotionMain*>(host.create(new_plugin));
  host.add_keyframe(0, motion_text("RETURN_SPEED=\"0\" ROTATE_RETURN_SPEED=\"0\" TRACKING_TYPE=\"0\" "
                                   "DRAW_VECTORS=\"0\"")
                           .c_str());
  std::vector<std::unique_ptr<VFrame>> frames;
  auto base = square(200, 200, 60, 60, 80);
  for (int i = 0; i < 8; i++) {
    auto f = std::make_unique<VFrame>(200, 200, BC_RGB888);
    const double grey[3] = {90, 90, 90};
    for (int y = 0; y < 200; y++)
      for (int x = 0; x < 200; x++) set_pixel(f.get(), x, y, grey);
    AffineEngine turn(1, 1);
    turn.set_pivot(100, 100);
    turn.rotate(f.get(), base.get(), (float)i);
    frames.push_back(std::move(f));
  }
  host.set_clip(std::move(frames), 30);
  VFrame out(200, 200, BC_RGB888);
  for (int p = 0; p < 8; p++) {
    host.process(&out, p);
    if (p == 0) continue;
    EXPECT_NEAR(m->current_angle, 1, 0.25) << p;
    EXPECT_NEAR(m->total_angle, p, 0.25 * p) << p;
    // Held still: the middle of the square as in the first frame.
    double diff = 0;
    for (int y = 80; y < 120; y++)
      for (int x = 80; x < 120; x++) {
        double a[3], b[3];
        get_pixel(&out, x, y, a);
        get_pixel(base.get(), x, y, b);
        diff += std::fabs(a[0] - b[0]);
      }
    EXPECT_LT(diff / 1600, 25) << p;
  }
}

// The working frames follow the frames handed in: another size or model is
// read anew, never through frames made for the old one.
// The output of a measured frame is the present target moved by the total
// translation over a cleared frame and then turned by the total angle over a
// cleared frame, reckoned here with the host's engines from the totals the
// plug-in found.  The output buffer holds other bytes before every call, so
// every pixel must be drawn; with two passes the turn takes the target as
// the second translation pass moved it.
TEST_F(Motion, TheOutputIsTheTargetMovedAndTurnedOverClearedFrames) {
  // turn: degrees a frame (0 gives angles of exactly 0); range: of the
  // rotation search.
  const struct {
    int global, rotate, twopass, action, object, model, turn, range = 8;
  } cases[] = {
      {1, 1, 0, STABILIZE_SUBPIXEL, TRACK_PREVIOUS, BC_RGB888, 1},
      {1, 1, 1, STABILIZE_SUBPIXEL, TRACK_PREVIOUS, BC_RGB888, 1},
      {1, 0, 0, TRACK_SUBPIXEL, TRACK_PREVIOUS, BC_YUV888, 1},
      {1, 0, 1, STABILIZE_PIXEL, TRACK_SINGLE, BC_RGBA_FLOAT, 1},
      {0, 1, 0, STABILIZE_SUBPIXEL, TRACK_PREVIOUS, BC_YUVA8888, 1},
      {1, 1, 0, TRACK_SUBPIXEL, TRACK_SINGLE, BC_YUV888, 1},
      {1, 1, 1, NOTHING, PREVIOUS_SAME_BLOCK, BC_RGBA8888, 1},
      {1, 1, 0, STABILIZE_SUBPIXEL, TRACK_PREVIOUS, BC_RGBA8888, 0},
      {1, 1, 0, TRACK_SUBPIXEL, TRACK_SINGLE, BC_RGB_FLOAT, 0},
      {1, 1, 1, STABILIZE_PIXEL, TRACK_PREVIOUS, BC_YUVA16161616, 0},
      {1, 1, 0, TRACK_SUBPIXEL, TRACK_SINGLE, BC_RGBA8888, 6, 20},
      {0, 1, 0, STABILIZE_SUBPIXEL, TRACK_SINGLE, BC_RGB_FLOAT, 6, 20},
  };
  const int w = 160, h = 120, frames = 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "global " << c.global << " rotate " << c.rotate << " twopass " << c.twopass
                                    << " action " << c.action << " object " << c.object << " model " << c.model
                                    << " turn " << c.turn);
    // A square moving 2 right and 1 down and turning a degree a frame.
    std::vector<std::unique_ptr<VFrame>> clip;
    for (int i = 0; i < frames; i++) {
      auto moved = square(w, h, 50 + 2 * i, 40 + i, 40);
      auto turned = square(w, h, -100, -100, 1);  // grey
      AffineEngine turn(1, 1);
      turn.set_pivot(72 + 2 * i, 62 + i);
      turn.rotate(turned.get(), moved.get(), (float)(c.turn * i));
      auto f = std::make_unique<VFrame>(w, h, c.model);
      f->transfer_from(turned.get());
      clip.push_back(std::move(f));
    }
    std::vector<std::unique_ptr<VFrame>> targets;
    for (auto& f : clip) targets.push_back(std::make_unique<VFrame>(*f));
    TestHost host;
    host.set_processors(3);
    auto* m = static_cast<MotionMain*>(host.create(new_plugin));
    const std::string settings = "TRACKING_TYPE=\"0\" DRAW_VECTORS=\"0\" RETURN_SPEED=\"0\" ROTATE_RETURN_SPEED=\"0\" "
                                 "TRACK_FRAME=\"0\" ROTATION_RANGE=\"" + std::to_string(c.range) + "\" GLOBAL=\"" +
                                 std::to_string(c.global) + "\" ROTATE=\"" +
                                 std::to_string(c.rotate) + "\" TWOPASS=\"" + std::to_string(c.twopass) +
                                 "\" ACTION_TYPE=\"" + std::to_string(c.action) + "\" TRACKING_OBJECT=\"" +
                                 std::to_string(c.object) + "\"";
    host.add_keyframe(0, motion_text(settings).c_str());
    host.set_clip(std::move(clip), 30);
    VFrame out(w, h, c.model);
    for (int p = 1; p < frames; p++) {
      SCOPED_TRACE(p);
      memset(out.get_data(), 0x5a, out.get_data_size());
      host.process(&out, p);
      const VFrame* target = targets[p].get();
      VFrame moved(w, h, c.model), turned(w, h, c.model);
      const bool track = c.action == TRACK_SUBPIXEL || c.action == TRACK_PIXEL;
      if (c.global) {
        float dx = (float)m->total_dx / 4, dy = (float)m->total_dy / 4;
        int interpolation = INTERPOLATE_CUBIC_LINEAR;
        if (c.action == TRACK_PIXEL || c.action == STABILIZE_PIXEL) {
          dx = std::nearbyint(dx), dy = std::nearbyint(dy);
          interpolation = INTERPOLATE_NEAREST;
        }
        if (!track) dx = -dx, dy = -dy;
        if (c.action == NOTHING) {
          moved.copy_from(target);
        } else {
          OverlayFrame overlay(1);
          overlay.overlay(&moved, const_cast<VFrame*>(target), 0, 0, w, h, dx, dy, dx + w, dy + h, 1.0f,
                          TRANSFER_REPLACE, interpolation);
        }
        target = &moved;
      }
      if (c.rotate) {
        double cx = w * 0.5, cy = h * 0.5;
        if (track && c.global) cx += (float)m->total_dx / 4, cy += (float)m->total_dy / 4;
        if (c.action == NOTHING) {
          turned.copy_from(target);
        } else {
          AffineEngine turn(1, 1);
          turn.set_in_pivot(std::nearbyint(cx), std::nearbyint(cy));
          turn.set_out_pivot(std::nearbyint(cx), std::nearbyint(cy));
          turn.rotate(&turned, const_cast<VFrame*>(target), track ? m->total_angle : -m->total_angle);
        }
        target = &turned;
      }
      EXPECT_TRUE(out.equals(target));
      if (c.rotate && !c.turn) {
        EXPECT_EQ(m->total_angle, 0);
      }
      // Something was measured (roughly: the turn is not about the block).
      if (c.rotate && c.turn) {
        EXPECT_GT(std::fabs(m->total_angle), 0.5);
      }
      if (c.global) {
        EXPECT_NEAR(c.object == TRACK_SINGLE ? m->total_dx : m->current_dx, c.object == TRACK_SINGLE ? 8 * p : 8,
                    2 + c.turn);
      }
    }
  }
}

TEST_F(Motion, FramesOfAnotherSizeOrModelAreMadeAnew) {
  TestHost host;
  auto* m = static_cast<MotionMain*>(host.create(new_plugin));
  host.add_keyframe(0, motion_text("TRACKING_TYPE=\"0\" RETURN_SPEED=\"0\" TWOPASS=\"1\"").c_str());
  host.set_clip(moving_square(8, 160, 120, 2, 1), 30);
  VFrame big(160, 120, BC_RGB888);
  for (int p = 0; p < 3; p++) host.process(&big, p);
  EXPECT_EQ(m->total_dx, 16);
  VFrame small(80, 60, BC_RGBA_FLOAT);
  host.process(&small, 3);
  EXPECT_EQ(m->prev_global_ref->get_w(), 80);
  EXPECT_EQ(m->prev_global_ref->get_color_model(), BC_RGBA_FLOAT);
  EXPECT_EQ(m->temp_frame->get_w(), 80);
  EXPECT_EQ(m->total_dx, 4);  // started again: the reference was read at the new size
  host.process(&big, 4);
  EXPECT_EQ(m->prev_rotate_ref->get_w(), 160);
  EXPECT_EQ(m->total_dx, 8);
}

TEST_F(Motion, FindsItsTrackInTheProject) {
  TestHost host;
  auto* m = static_cast<MotionMain*>(host.create(new_plugin));
  EXPECT_EQ(m->get_plugin_track(), nullptr);  // not placed
  MWindow mwindow;
  Track* track = mwindow.edl->tracks->add_track(30);
  mwindow.attach_plugin(host.get_server(), track, 0, 100);
  EXPECT_EQ(m->get_plugin_track(), track);
}

// Playing backwards the reference is the next frame; the end of the effect
// and a single frame's reference move with the direction.
TEST_F(Motion, PlayingBackwards) {
  TestHost host;
  auto* m = static_cast<MotionMain*>(host.create(new_plugin));
  host.add_keyframe(0, motion_text("TRACKING_TYPE=\"0\" DRAW_VECTORS=\"0\" RETURN_SPEED=\"0\" ROTATE=\"0\"").c_str());
  host.set_clip(moving_square(20, 160, 120, 1, 0), 30);
  host.set_direction(1);
  host.set_total_len(15);
  VFrame out(160, 120, BC_RGB888);
  auto& read = host.get_server()->frames_read;
  host.process(&out, 14);  // the last frame of the effect: nothing after it
  EXPECT_EQ(m->total_dx, 0);
  EXPECT_EQ(std::count(read.begin(), read.end(), 15), 0);
  for (int p : {12, 11, 10}) host.process(&out, p);
  EXPECT_EQ(std::count(read.begin(), read.end(), 13), 1);
  EXPECT_EQ(m->total_dx, -12);  // the square moves left as it plays back
  // A single reference frame: the one after track_frame.
  host.add_keyframe(0, motion_text("TRACKING_TYPE=\"0\" DRAW_VECTORS=\"0\" ROTATE=\"0\" TRACKING_OBJECT=\"0\" "
                                   "TRACK_FRAME=\"5\"").c_str());
  read.clear();
  host.process(&out, 9);
  EXPECT_EQ(std::count(read.begin(), read.end(), 6), 1);
  EXPECT_EQ(m->total_dx, 12);
}

// A frame that is not measured (here the single reference frame itself)
// passes the target through and reads nothing but it; the next measured
// frame comes out as it does with no skipped frame before it.
TEST_F(Motion, ASkippedFrameReadsOnlyItsTargetAndLeavesNoTrace) {
  const char* settings[] = {"GLOBAL=\"1\" ROTATE=\"0\"", "GLOBAL=\"1\" ROTATE=\"1\"", "GLOBAL=\"0\" ROTATE=\"1\""};
  for (const char* s : settings) {
    SCOPED_TRACE(s);
    expect_skipped_frame_leaves_no_trace<MotionMain>(
        new_plugin,
        motion_text(std::string("TRACKING_TYPE=\"0\" DRAW_VECTORS=\"0\" TRACKING_OBJECT=\"0\" TRACK_FRAME=\"4\" ") + s),
        [] { return moving_square(8, 160, 120, 2, 1); }, 4, 6, [](const MotionMain& m, const MotionMain& n) {
          EXPECT_EQ(m.total_dx, n.total_dx);
          EXPECT_EQ(m.total_dy, n.total_dy);
          EXPECT_EQ(m.total_angle, n.total_angle);
        });
  }
}
