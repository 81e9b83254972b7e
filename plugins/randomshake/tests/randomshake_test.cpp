// Random shake against the C library's generator and an independent
// projective mapping of the frame.
#include "randomshake.h"
#include "testhost.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// The reference: the C library's own first value after srandom(s).
double libc_r(uint32_t s) {
  // Reseeding on every call makes the result independent of earlier calls, but it changes
  // process-wide state, so no other thread may use random() meanwhile.
  srandom(s);
  return (double)random() / 2147483648.0 - 0.5;
}

// Restates the formula on top of the C library, without the checks for non-finite values, so
// callers must pass finite arguments.
double libc_rumble(uint32_t seed, double t, double period, double amount) {
  if (period == 0 || amount == 0) return 0;
  const double n = std::trunc(t / period);
  const double f = (t - n * period) / period;
  // The step goes through int64_t because converting a double outside the range of uint32_t
  // directly is undefined; the narrowing that follows wraps modulo 2^32.
  const uint32_t s = seed + (uint32_t)(int64_t)n;
  return amount * ((1 - f) * libc_r(s) + f * libc_r(s + 1));
}

TEST(RandomShake, GeneratorIsTheLibrarysOnAStateOfItsOwn) {
  // The seeds cover the replaced 0, the 1 it must equal, the 2^24 stride between corner seeds, and
  // values with the top bit set, which start the state with a negative word.
  const uint32_t seeds[] = {0, 1, 2, 1u << 24, 1u << 31, 0xffffffffu};
  uint32_t expected[6];
  // The expected values are taken before the second thread starts, since from then on the
  // library's state changes between any two calls.
  for (int i = 0; i < 6; i++) {
    srandom(seeds[i]);
    expected[i] = (uint32_t)random();
  }
  std::atomic<bool> stop{false};
  // This thread keeps drawing from the shared generator; an implementation that used the shared
  // state would give differing values in the rounds below.
  std::thread other([&] {
    while (!stop) (void)random();
  });
  // EXPECT rather than ASSERT matters here: a failed ASSERT would return with the thread still
  // joinable, and destroying such a thread ends the program.
  for (int round = 0; round < 50; round++)
    for (int i = 0; i < 6; i++) EXPECT_EQ(randomshake_first_random(seeds[i]), expected[i]) << seeds[i];
  stop = true;
  other.join();
}

TEST(RandomShake, RumbleIsExactAtEveryStepAndLinearBetween) {
  struct Case {
    int64 seed;
    // The third seed is the largest 32-bit value and wraps to 0 at step 1; the fourth is negative
    // and passes zero, reaching 4 at step 9.
    double period, amount;
  } cases[] = {{0, 1, 10}, {7, 0.25, -3}, {4294967295LL, 2, 100}, {-5, 1.0 / 3, 1}};
  for (const Case& c : cases)
    for (int n : {0, 1, 2, 9}) {
      SCOPED_TRACE(testing::Message() << c.seed << " " << c.period << " " << n);
      const double t = n * c.period;
      const uint32_t s = (uint32_t)(c.seed + n);
      // Exact equality holds because t lies on a step: the fraction is 0 and the second target
      // drops out.
      EXPECT_EQ(RandomShake::rumble(c.seed, t, c.period, c.amount), c.amount * libc_r(s));
      const double a = c.amount * libc_r(s), b = c.amount * libc_r(s + 1);
      for (double f : {0.25, 0.5, 0.9}) {
        const double v = RandomShake::rumble(c.seed, t + f * c.period, c.period, c.amount);
        // Adding f * period to t rounds, so the blend is compared with a tolerance that scales
        // with the amount.
        EXPECT_NEAR(v, (1 - f) * a + f * b, 1e-9 * std::fabs(c.amount));
        // Both targets lie within half the amount of zero, so a blend of them cannot go beyond it.
        EXPECT_LE(std::fabs(v), std::fabs(c.amount) / 2);
      }
    }
  // Off: no period, no amount, or no finite setting.
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  for (auto [period, amount] : {std::pair{0.0, 5.0}, {1.0, 0.0}, {nan, 5.0}, {1.0, nan}, {1.0, inf}, {inf, 1.0}})
    EXPECT_EQ(RandomShake::rumble(3, 1.5, period, amount), 0);
  // A period so short that the step count saturates still gives a value in range.
  EXPECT_LE(std::fabs(RandomShake::rumble(3, 1e10, 1e-300, 2)), 1);
}

// A smooth picture, so that bilinear sampling of it is nearly exact.
std::unique_ptr<VFrame> ramp(int w, int h, int model) {
  auto frame = std::make_unique<VFrame>(w, h, model);
  // Float models hold full scale as 1.0, the others as 255.
  const double scale = KT_CModels::is_float(model) ? 1.0 : 255.0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // The first two channels run from 0 to full scale across width and height, so both sizes
      // must be at least 2. Alpha is full everywhere, which lets the warp test recognise cleared
      // pixels by alpha 0.
      const double v[4] = {scale * x / (w - 1), scale * y / (h - 1), scale * (x + y) / (w + h), scale};
      set_pixel(frame.get(), x, y, v);
    }
  return frame;
}

// Maps the unit square onto the quadrilateral p (in pixels) and back.
struct Projective {
  double m[3][3], inv[3][3];
  // The four points belong to the unit square's corners (0,0), (1,0), (1,1) and (0,1), in that
  // order. Points 1, 2 and 3 must not lie on one line, or det is 0.
  explicit Projective(const double p[4][2]) {
    const double x0 = p[0][0], y0 = p[0][1], x1 = p[1][0], y1 = p[1][1], x2 = p[2][0], y2 = p[2][1],
                 x3 = p[3][0], y3 = p[3][1];
    // The third differences measure how far the shape is from a parallelogram. For a parallelogram
    // they are 0, so g and h vanish and the mapping is affine.
    const double dx1 = x1 - x2, dx2 = x3 - x2, dx3 = x0 - x1 + x2 - x3;
    const double dy1 = y1 - y2, dy2 = y3 - y2, dy3 = y0 - y1 + y2 - y3;
    const double det = dx1 * dy2 - dx2 * dy1;
    const double g = (dx3 * dy2 - dx2 * dy3) / det, h = (dx1 * dy3 - dx3 * dy1) / det;
    const double a[3][3] = {{x1 - x0 + g * x1, x3 - x0 + h * x3, x0}, {y1 - y0 + g * y1, y3 - y0 + h * y3, y0},
                            {g, h, 1}};
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) m[i][j] = a[i][j];
    const double d = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) {
        // Each entry is a cofactor with row and column exchanged, divided by the determinant.
        // Taking the indices cyclically modulo 3 already supplies the alternating signs.
        const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
        inv[i][j] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / d;
      }
  }
  void unmap(double x, double y, double& u, double& v) const {
    // The third coordinate varies over the plane in a perspective mapping, so both results have to
    // be divided by it at each point.
    const double w = inv[2][0] * x + inv[2][1] * y + inv[2][2];
    u = (inv[0][0] * x + inv[0][1] * y + inv[0][2]) / w;
    v = (inv[1][0] * x + inv[1][1] * y + inv[1][2]) / w;
  }
};

// Bilinear sample at pixel coordinates (centres at +0.5), taps clamped.
void sample(const VFrame* f, double x, double y, double* out) {
  const int w = f->get_w(), h = f->get_h();
  x -= 0.5, y -= 0.5;
  // Floor is needed because x can be negative after the shift: 0.2 becomes -0.3, which gives ix =
  // -1 and fx = 0.7, where a plain cast would give 0.
  const int ix = (int)std::floor(x), iy = (int)std::floor(y);
  const double fx = x - ix, fy = y - iy;
  double p[4][4];
  const int xs[2] = {std::clamp(ix, 0, w - 1), std::clamp(ix + 1, 0, w - 1)};
  const int ys[2] = {std::clamp(iy, 0, h - 1), std::clamp(iy + 1, 0, h - 1)};
  get_pixel(f, xs[0], ys[0], p[0]);
  get_pixel(f, xs[1], ys[0], p[1]);
  get_pixel(f, xs[0], ys[1], p[2]);
  get_pixel(f, xs[1], ys[1], p[3]);
  for (int c = 0; c < 4; c++)
    out[c] = (1 - fy) * ((1 - fx) * p[0][c] + fx * p[1][c]) + fy * ((1 - fx) * p[2][c] + fx * p[3][c]);
}

TEST(RandomShake, ReadPositionCornersAndWarpFollowTheReckoning) {
  const int w = 64, h = 48;
  for (int model : {BC_RGBA8888, BC_RGBA_FLOAT}) {
    TestHost host;
    host.create(new_plugin);
    host.set_frame_rate(30);
    // Attributes left out keep their defaults, which is why the reference below uses period 1 and
    // amount 10.
    host.set_default_keyframe("<RANDOMSHAKE SEQUENCE=\"3\">");
    auto input = ramp(w, h, model);
    host.set_input(input.get());
    auto* shake = host.client_as<RandomShake>();
    // At 30 frames per second the step changes at position 30: 15 lies halfway between two
    // targets, 29 just before the change, 30 exactly on a target and 31 just after it.
    for (int64 position : {0, 15, 29, 30, 31}) {
      SCOPED_TRACE(testing::Message() << "model " << model << " position " << position);
      const double t = position / 30.0;
      const double dt = libc_rumble(3, t, 1, 10);
      VFrame out(w, h, model);
      // The log is emptied so that the checks below see the reads of this render alone.
      host.get_server()->frames_read.clear();
      ASSERT_EQ(host.process(&out, position), 0);
      ASSERT_EQ(host.get_server()->frames_read.size(), 1u);
      EXPECT_EQ(host.get_server()->frames_read[0], (int64)std::trunc(position + dt));
      float J[9];
      // The offsets are k * 2^24 above the sequence, the same seeds process_buffer forms for its
      // corners.
      for (int k = 1; k <= 8; k++) J[k] = (float)libc_rumble(3u + (uint32_t)k * 16777216u, t, 1, 10);
      const float corners[8] = {J[1], J[2], (float)(100 + (double)J[3]) , J[4], (float)(100 + (double)J[5]),
                                (float)(100 + (double)J[6]), J[7], (float)(100 + (double)J[8])};
      const float got[8] = {shake->x1, shake->y1, shake->x2, shake->y2, shake->x3, shake->y3, shake->x4, shake->y4};
      double quad[4][2];
      for (int i = 0; i < 4; i++) {
        // The reference rounds to float once before adding 100 and once after, so the corners may
        // differ in the last bits and are compared with that allowance.
        EXPECT_FLOAT_EQ(got[2 * i], corners[2 * i]);
        EXPECT_FLOAT_EQ(got[2 * i + 1], corners[2 * i + 1]);
        // Percent become pixels of the frame: an offset of 5 is 3.2 pixels across and 2.4 down at
        // 64x48.
        quad[i][0] = corners[2 * i] * w / 100.0;
        quad[i][1] = corners[2 * i + 1] * h / 100.0;
      }
      const Projective map(quad);
      // Eight-bit output is rounded to whole levels, so one level of difference is allowed; float
      // output has no such step.
      const double tolerance = model == BC_RGBA8888 ? 1.0 : 1e-5;
      int compared = 0;
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          double u, v;
          // The check runs backwards: the centre of each output pixel is mapped into the unit
          // square, then scaled to the source position it should show.
          map.unmap(x + 0.5, y + 0.5, u, v);
          const double sx = u * w, sy = v * h;
          double got_pixel[4], want[4];
          get_pixel(&out, x, y, got_pixel);
          // A band of one pixel on both sides of the picture's edge is not compared, so the test
          // does not fix how the edge itself is blended.
          if (sx < 1 || sy < 1 || sx > w - 1 || sy > h - 1) {
            // Far outside the picture the output stays cleared.
            if (sx < -1 || sy < -1 || sx > w + 1 || sy > h + 1) {
              EXPECT_EQ(got_pixel[3], 0) << x << "," << y;
            }
            continue;
          }
          sample(input.get(), sx, sy, want);
          for (int c = 0; c < 4; c++) ASSERT_NEAR(got_pixel[c], want[c], tolerance) << x << "," << y << " " << c;
          compared++;
        }
      // Without this the test could pass with almost nothing compared; of 3072 pixels more than
      // 1536 must have been checked.
      EXPECT_GT(compared, w * h / 2);
    }
  }
}

TEST(RandomShake, ZeroRumblesPassThePictureAndRateZeroTurnsAShakeOff) {
  const int w = 20, h = 12;
  // The flags tell which shake the attributes should turn off. The last case mixes a NaN rumble
  // with an infinite rate, whose period comes out as 0.
  struct Case {
    const char* keys;
    bool time_off, space_off;
  } cases[] = {
      {"<RANDOMSHAKE TIME_RUMBLE=\"0\" SPACE_RUMBLE=\"0\">", true, true},
      {"<RANDOMSHAKE TIME_RATE=\"0\" SPACE_RATE=\"0\">", true, true},
      {"<RANDOMSHAKE TIME_RATE=\"0\">", true, false},
      {"<RANDOMSHAKE SPACE_RATE=\"-2\">", false, true},
      {"<RANDOMSHAKE TIME_RUMBLE=\"nan\" SPACE_RATE=\"inf\">", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    TestHost host;
    host.create(new_plugin);
    host.set_default_keyframe(c.keys);
    VFrame input(w, h, BC_RGBA8888);
    fill_pattern(&input, 4);
    host.set_input(&input);
    VFrame out(w, h, BC_RGBA8888);
    ASSERT_EQ(host.process(&out, 47), 0);
    auto* s = host.client_as<RandomShake>();
    // The position uses 30 frames per second although the test sets no rate, so it depends on that
    // being the host's default. Here t is about 1.57, between the targets of seeds 1 and 2.
    const int64 shaken = (int64)std::trunc(47 + libc_rumble(0, 47 / 30.0, 1, 10));
    EXPECT_EQ(host.get_server()->frames_read.back(), c.time_off ? 47 : shaken);
    const float corners[8] = {s->x1, s->y1, s->x2, s->y2, s->x3, s->y3, s->x4, s->y4};
    const float square[8] = {0, 0, 100, 0, 100, 100, 0, 100};
    int same = 0;
    for (int i = 0; i < 8; i++) same += corners[i] == square[i];
    // With the space shake on, at least one coordinate must have moved; with it off, all eight
    // must rest exactly.
    EXPECT_EQ(same == 8, c.space_off);
    if (c.space_off) {
      // This holds even where the read position moved, because the host has just one input picture
      // to deliver.
      EXPECT_EQ(max_difference(&out, &input), 0);
    }
  }
}

TEST(RandomShake, RendersRepeatAndSequencesDiffer) {
  VFrame input(40, 30, BC_RGB_FLOAT);
  fill_pattern(&input, 9);
  // Each call builds a new host and client, so equal results cannot come from state carried over
  // from an earlier render.
  auto render = [&](const char* keys, int processors) {
    TestHost host;
    host.create(new_plugin);
    host.set_processors(processors);
    host.set_default_keyframe(keys);
    host.set_input(&input);
    auto out = std::make_unique<VFrame>(40, 30, BC_RGB_FLOAT);
    host.process(out.get(), 12);
    return out;
  };
  auto a = render("<RANDOMSHAKE SEQUENCE=\"0\">", 0), b = render("<RANDOMSHAKE SEQUENCE=\"0\">", 0);
  auto nine = render("<RANDOMSHAKE SEQUENCE=\"0\">", 8), other = render("<RANDOMSHAKE SEQUENCE=\"1\">", 0);
  EXPECT_EQ(max_difference(a.get(), b.get()), 0);
  // The number of bands the engine works in must not show in the picture.
  EXPECT_EQ(max_difference(a.get(), nine.get()), 0);
  EXPECT_GT(max_difference(a.get(), other.get()), 0);
}

TEST(RandomShake, KeyframesKeepTheEarlierSequenceAndBlendTheFloats) {
  TestHost host;
  host.create(new_plugin);
  host.add_keyframe(0, "<RANDOMSHAKE TIME_RUMBLE=\"10\" TIME_RATE=\"1\" SPACE_RUMBLE=\"0\" SPACE_RATE=\"2\" SEQUENCE=\"1\">");
  host.add_keyframe(10, "<RANDOMSHAKE TIME_RUMBLE=\"20\" TIME_RATE=\"3\" SPACE_RUMBLE=\"4\" SPACE_RATE=\"4\" SEQUENCE=\"2\">");
  VFrame input(8, 8, BC_RGBA8888), out(8, 8, BC_RGBA8888);
  fill_pattern(&input, 1);
  host.set_input(&input);
  // Position 5 is halfway between the keyframes, so each float is the mean of its two values, such
  // as 15 from 10 and 20, while the sequence stays 1.
  host.process(&out, 5);
  const RandomShakeConfig& c = host.client_as<RandomShake>()->config;
  EXPECT_EQ(c.sequence, 1);
  EXPECT_FLOAT_EQ(c.time_rumble, 15);
  EXPECT_FLOAT_EQ(c.time_rate, 2);
  EXPECT_FLOAT_EQ(c.space_rumble, 2);
  EXPECT_FLOAT_EQ(c.space_rate, 3);
}

TEST(RandomShake, OpenGlShakesTheReadOnly) {
  TestHost host;
  host.create(new_plugin);
  host.set_opengl(1);
  host.set_frame_rate(30);
  VFrame input(16, 16, BC_RGBA8888), out(16, 16, BC_RGBA8888);
  fill_pattern(&input, 2);
  host.set_input(&input);
  ASSERT_EQ(host.process(&out, 15), 0);
  EXPECT_EQ(host.opengl_runs(), 1);
  // Position 15 is t = 0.5, an equal blend of the targets of seeds 0 and 1.
  EXPECT_EQ(host.get_server()->frames_read.back(), (int64)std::trunc(15 + libc_rumble(0, 0.5, 1, 10)));
  EXPECT_EQ(host.get_server()->frames_read_opengl.back(), 0);
  // The corners are computed on this path too, yet the picture must come out unwarped.
  EXPECT_EQ(max_difference(&out, &input), 0);
}

TEST(RandomShake, HostileSettingsAndSizesAreSafe) {
  // 1e30 still fits a float, whereas 1e308 fits only a double, so the two take different ways
  // through the float settings.
  const char* values[] = {"nan", "1e30", "-1e30", "inf", "1e308"};
  const char* names[] = {"TIME_RUMBLE", "TIME_RATE", "SPACE_RUMBLE", "SPACE_RATE"};
  for (const char* name : names)
    for (const char* value : values) {
      SCOPED_TRACE(std::string(name) + "=" + value);
      TestHost host;
      host.create(new_plugin);
      // The largest sequence makes every added step and corner stride pass the range of int.
      const std::string keys = std::string("<RANDOMSHAKE ") + name + "=\"" + value + "\" SEQUENCE=\"2147483647\">";
      host.set_default_keyframe(keys.c_str());
      VFrame input(9, 7, BC_RGBA_FLOAT);
      fill_pattern(&input, 3);
      host.set_input(&input);
      // The extreme positions make the time in seconds huge and bring shaken_position to its
      // saturating branch.
      for (int64 position : {(int64)0, (int64)1000, INT64_MAX, INT64_MIN}) {
        VFrame out(9, 7, BC_RGBA_FLOAT);
        ASSERT_EQ(host.process(&out, position), 0);
        double v[4];
        for (int y = 0; y < 7; y++)
          for (int x = 0; x < 9; x++) {
            get_pixel(&out, x, y, v);
            for (double c : v) ASSERT_TRUE(std::isfinite(c));
          }
      }
    }
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}}) {
    TestHost host;
    host.create(new_plugin);
    VFrame input(w, h, BC_RGB888), out(w, h, BC_RGB888);
    fill_pattern(&input, 3);
    host.set_input(&input);
    EXPECT_EQ(host.process(&out, 3), 0);
  }
  EXPECT_EQ(RandomShake::shaken_position(INT64_MAX, 4.5), INT64_MAX);
  EXPECT_EQ(RandomShake::shaken_position(INT64_MIN, -4.5), INT64_MIN);
  // The sum 99.5 is truncated; truncating the offset alone would have given 100.
  EXPECT_EQ(RandomShake::shaken_position(100, -0.5), 99);
  EXPECT_EQ(RandomShake::shaken_position(100, 1e30), INT64_MAX);
}

TEST(RandomShake, WindowEditsAndResetsTheSettings) {
  TestHost host;
  host.create(new_plugin);
  auto* window = static_cast<RandomShakeWindow*>(host.open_window());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->get_w(), kt_xs(300));
  EXPECT_EQ(window->get_h(), kt_ys(150));
  auto* shake = host.client_as<RandomShake>();
  // Typing reaches the configuration at once through the box's handle_event, with no separate step
  // to apply it.
  window->time_rumble->user_type("3.5");
  window->sequence->user_type("42");
  EXPECT_FLOAT_EQ(shake->config.time_rumble, 3.5f);
  EXPECT_EQ(shake->config.sequence, 42);
  window->reset->user_click();
  EXPECT_FLOAT_EQ(shake->config.time_rumble, 10);
  EXPECT_EQ(shake->config.sequence, 0);
  // Checking the text as well shows that the reset refreshed the boxes and not just the
  // configuration.
  EXPECT_STREQ(window->sequence->get_text(), "0");
}

}  // namespace
