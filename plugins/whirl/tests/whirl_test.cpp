/*
 * Checks the whirl effect against a slow calculation of its own. keyframe text sets angle, pinch
 * and radius, WhirlHost runs a frame through process_realtime, and reference_frame works out the
 * same picture pixel by pixel from reference_source and reference_sample. Other tests compare the
 * table-driven renderer with whirl_render_pairs bit for bit, check how rows are shared between
 * workers, and cover keyframes, named parameters and the window. Tests built on WhirlHost each
 * start with a fresh host and effect.
 */
#include "whirl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "colormodels.h"
#include "testhost.h"
#include "testsupport.h"

// Declared here and defined by the plugin; the tests pass it to the test host, which builds the
// effect through it.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// The ten colour models the effect is expected to transform. Other models, such as BC_A8, should
// come out unchanged.
const int kModels[] = {BC_RGB888,   BC_RGBA8888,  BC_RGB161616,    BC_RGBA16161616, BC_YUV888,
                       BC_YUVA8888, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT,    BC_RGBA_FLOAT};

std::string keyframe(float angle, float pinch, float radius) {
  char text[200];
  // Nine significant digits carry a float through text and back without loss. Infinity and NaN are
  // printed as words, which the tests of extreme settings pass on through the same path.
  snprintf(text, sizeof(text), "<WHIRL ANGLE=\"%.9g\" PINCH=\"%.9g\" RADIUS=\"%.9g\"></WHIRL>",
           angle, pinch, radius);
  return text;
}

// The seed is fixed by default, so the pattern and any failure can be repeated.
std::unique_ptr<VFrame> pattern_frame(int w, int h, int model, uint32_t seed = 7) {
  auto frame = std::make_unique<VFrame>(w, h, model);
  fill_pattern(frame.get(), seed);
  return frame;
}

std::unique_ptr<VFrame> copy_of(const VFrame* frame) {
  auto copy = std::make_unique<VFrame>(frame->get_w(), frame->get_h(), frame->get_color_model());
  copy->copy_from(frame);
  return copy;
}

// An RGB float frame whose red is the column and green the row: bilinear
// sampling inside the picture gives back the position sampled.
std::unique_ptr<VFrame> position_frame(int w, int h) {
  auto frame = std::make_unique<VFrame>(w, h, BC_RGB_FLOAT);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // The constant third channel has no part in the position.
      const double v[3] = {(double)x, (double)y, 0.5};
      set_pixel(frame.get(), x, y, v);
    }
  return frame;
}

// -- the reckoning, written from the mapping's formulas ------------------------------

// The source of output pixel (x, y) or false when it lies outside the region.
bool reference_source(int x, int y, int w, int h, float angle, float pinch, float radius,
                      double* u, double* v) {
  const double pi = 3.141592653589793;
  const double cx = (w - 1) * 0.5, cy = (h - 1) * 0.5;
  const double T = angle * pi / 180;
  const double p = pinch / 100.0f, q = radius / 100.0f;
  // The longer side sets the scale of the region. For 5 x 5 and radius 100, R2 is 25, well beyond
  // the corners at d = 8, so the whole picture is mapped.
  const double R = w > h ? w : h;
  const double R2 = R * R * q;
  // The shorter axis is stretched to the length of the longer, which makes the region an ellipse
  // in the picture: 8 x 4 gives sy = 2, and a row 1.5 from the centre counts as 3.
  double sx = 1, sy = 1;
  if (w > h) sy = (double)w / h;
  if (w < h) sx = (double)h / w;
  const double dx = (x - cx) * sx, dy = (y - cy) * sy;
  const double d = dx * dx + dy * dy;
  // Written as a negation so that a NaN also counts as outside. A radius of 0 gives R2 = 0, which
  // is never greater than d, so the division by q below is reached with q above 0.
  if (!(R2 > d)) return false;
  // Runs from 0 at the centre to 1 at the edge of the region.
  const double r = std::sqrt(d / q) / R;
  // The centre is set apart because sin(0) raised to a positive pinch is 0, and its inverse times
  // a distance of 0 would be NaN.
  const double f = d == 0 ? 1 : 1 / std::pow(std::sin(r * pi / 2), p);
  // The full angle applies at the centre and fades to none at the edge, so the mapped region joins
  // the untouched part smoothly. At r = 0.2, 90 degrees become 90 * 0.64 = 57.6.
  const double t = T * (1 - r) * (1 - r);
  *u = (dx * f * std::cos(t) - dy * f * std::sin(t)) / sx + cx;
  *v = (dx * f * std::sin(t) + dy * f * std::cos(t)) / sy + cy;
  return true;
}

// Bilinear with every index clamped to the picture, values truncated into
// integer models.
void reference_sample(const VFrame* in, double u, double v, double* out) {
  const int w = in->get_w(), h = in->get_h();
  const int n = KT_CModels::components(in->get_color_model());
  auto clamp = [](int i, int hi) { return i < 0 ? 0 : (i > hi ? hi : i); };
  // floor, not a cast, so that positions left of or above the picture round the right way: -0.3
  // gives -1 and a fraction of 0.7.
  const int i = (int)std::floor(u), j = (int)std::floor(v);
  const double fx = u - i, fy = v - j;
  double tl[4], tr[4], bl[4], br[4];
  // Clamping comes after the fractions are taken. At -0.3 columns -1 and 0 both become 0, and the
  // blend of two equal values is the edge pixel.
  get_pixel(in, clamp(i, w - 1), clamp(j, h - 1), tl);
  get_pixel(in, clamp(i + 1, w - 1), clamp(j, h - 1), tr);
  get_pixel(in, clamp(i, w - 1), clamp(j + 1, h - 1), bl);
  get_pixel(in, clamp(i + 1, w - 1), clamp(j + 1, h - 1), br);
  for (int c = 0; c < n; c++) {
    const double top = tl[c] + (tr[c] - tl[c]) * fx;
    const double bottom = bl[c] + (br[c] - bl[c]) * fx;
    // Narrowed to float before truncation, so a value just short of a whole number may round up to
    // it here.
    const float value = (float)(top + (bottom - top) * fy);
    out[c] = KT_CModels::is_float(in->get_color_model()) ? value : std::trunc(value);
  }
}

std::unique_ptr<VFrame> reference_frame(const VFrame* in, float angle, float pinch, float radius) {
  // Starts as a copy, so pixels outside the region keep the input's value when the loop skips
  // them.
  auto out = copy_of(in);
  for (int y = 0; y < in->get_h(); y++)
    for (int x = 0; x < in->get_w(); x++) {
      double u, v, value[4];
      if (!reference_source(x, y, in->get_w(), in->get_h(), angle, pinch, radius, &u, &v)) continue;
      reference_sample(in, u, v, value);
      set_pixel(out.get(), x, y, value);
    }
  return out;
}

// Gives each test a host and an effect, with settings passed as keyframe text, so that rendering
// also goes through the effect's own loading of its configuration.
class WhirlHost : public ::testing::Test {
 protected:
  WhirlEffect* make(int processors = 1) {
    th.set_processors(processors);
    return client = static_cast<WhirlEffect*>(th.create(new_plugin));
  }
  void SetUp() override { make(); }
  // Returns what load_configuration reports: 1 when the settings changed and 0 when they did not.
  int load_at(int64 position) {
    th.get_server()->source_position = position;
    return client->load_configuration();
  }
  // Runs the frame through process_realtime with separate frames.
  std::unique_ptr<VFrame> render(const VFrame* input, float angle, float pinch, float radius) {
    th.set_default_keyframe(keyframe(angle, pinch, radius).c_str());
    auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
    // Filled with another pattern first, so a pixel the effect fails to write differs from the
    // expected picture instead of passing by chance.
    fill_pattern(out.get(), 99);
    client->process_realtime(const_cast<VFrame*>(input), out.get());
    return out;
  }
  TestHost th;
  WhirlEffect* client = nullptr;
};

// -- the mapping -------------------------------------------------------------------------

TEST_F(WhirlHost, EveryPixelAsReckonedInEveryModelAndSize) {
  // Covers odd and even sizes, both aspect ratios, and pictures one pixel wide or high, where the
  // centre lies on the only row or column.
  struct Size {
    int w, h;
  } sizes[] = {{5, 5}, {9, 9}, {8, 4}, {200, 100}, {37, 23}, {1, 1}, {1, 9}, {9, 1}};
  struct Setting {
    float angle, pinch, radius;
  } settings[] = {{90, 0, 100}, {90, 100, 100}, {180, 10, 50}, {45, 50, 25}, {360, 30, 80},
                  {12.5f, 75, 10}};
  for (int model : kModels)
    for (const Size& size : sizes) {
      auto input = pattern_frame(size.w, size.h, model);
      for (const Setting& s : settings) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " " + std::to_string(size.w) + "x" +
                     std::to_string(size.h) + " angle " + std::to_string(s.angle) + " pinch " +
                     std::to_string(s.pinch) + " radius " + std::to_string(s.radius));
        auto out = render(input.get(), s.angle, s.pinch, s.radius);
        auto expected = reference_frame(input.get(), s.angle, s.pinch, s.radius);
        // Integer models may differ by one step: a value that lands next to a whole number can be
        // truncated to either side of it, depending on the precision of the sums.
        const double tolerance = KT_CModels::is_float(model) ? 1e-5 : 1;
        EXPECT_LE(max_difference(out.get(), expected.get()), tolerance);
      }
    }
}

// The numbers are worked by hand. For (3, 2) with 90, 0, 100 the distance is 1 and r is 0.2, so
// the turn is 57.6 degrees and the source is (2 + 0.536, 2 + 0.844). A pinch of 100 multiplies the
// offset by 1 / sin(18 degrees) = 3.236.
TEST_F(WhirlHost, SamplesWhereTheMappingPoints) {
  struct Case {
    float angle, pinch, radius;
    int x, y;
    double u, v;  // the position read back (rows and columns held to the picture)
  } cases[] = {
      {90, 0, 100, 3, 2, 2.536, 2.844},
      {90, 0, 100, 1, 2, 1.464, 1.156},
      // (3.734, 4.732): both interpolation rows are row 4.
      {90, 100, 100, 3, 2, 3.734, 4.0},
  };
  auto input = position_frame(5, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    auto out = render(input.get(), c.angle, c.pinch, c.radius);
    double value[3];
    get_pixel(out.get(), c.x, c.y, value);
    EXPECT_NEAR(value[0], c.u, 1e-3);
    EXPECT_NEAR(value[1], c.v, 1e-3);
  }
  // The picture can only read back row 4 for that last case, so the unclamped row is checked on
  // the reference itself.
  double u, v;
  ASSERT_TRUE(reference_source(3, 2, 5, 5, 90, 100, 100, &u, &v));
  EXPECT_NEAR(v, 4.732, 1e-3);
}

TEST_F(WhirlHost, RegionFollowsRadiusAndAspect) {
  // 5 x 5, radius 25: R2 = 6.25; the corner (d = 8) is copied, (1, 1) (d = 2)
  // is mapped.
  auto input = position_frame(5, 5);
  auto out = render(input.get(), 90, 0, 25);
  double corner[3], inner[3];
  get_pixel(out.get(), 0, 0, corner);
  get_pixel(out.get(), 1, 1, inner);
  // The corner reads back its own position, column 0 and row 0, so it was copied.
  EXPECT_EQ(corner[0], 0);
  EXPECT_EQ(corner[1], 0);
  double u, v;
  ASSERT_TRUE(reference_source(1, 1, 5, 5, 90, 0, 25, &u, &v));
  // Makes sure the mapping moves this pixel at all, to about (1.34, 0.75); otherwise a plain copy
  // would pass the two checks that follow.
  EXPECT_GT(std::fabs(u - 1) + std::fabs(v - 1), 0.1);
  EXPECT_NEAR(inner[0], u, 1e-5);
  EXPECT_NEAR(inner[1], v, 1e-5);

  // 8 x 4 (sx 1, sy 2), 180, 10, 50: the corner lies inside (d = 21.25 < 32).
  auto wide = position_frame(8, 4);
  out = render(wide.get(), 180, 10, 50);
  get_pixel(out.get(), 0, 0, corner);
  ASSERT_TRUE(reference_source(0, 0, 8, 4, 180, 10, 50, &u, &v));
  // The source is about (0.33, -0.19): the column can be read back exactly, while the row lies
  // above the picture and is clamped.
  EXPECT_NEAR(corner[0], u, 1e-5);
  EXPECT_GT(corner[0], 0.1);
  EXPECT_EQ(corner[1], 0);  // above the picture: row 0
}

TEST_F(WhirlHost, IntegerValuesAreTruncated) {
  // Red runs 251 + column: the value sampled at column u is 251 + u, stored
  // truncated (90, 0, 100 samples (3, 2) at u 2.536: 253.536 gives 253).
  VFrame input(5, 5, BC_RGB888);
  // The rows are alike, so the outcome depends on the sampled column alone and the vertical
  // position can be left out of the reckoning.
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 5; x++) {
      const double v[3] = {251.0 + x, 0, 0};
      set_pixel(&input, x, y, v);
    }
  auto out = render(&input, 90, 0, 100);
  double value[3];
  get_pixel(out.get(), 3, 2, value);
  EXPECT_EQ(value[0], 253);
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 5; x++) {
      double u, v;
      get_pixel(out.get(), x, y, value);
      if (reference_source(x, y, 5, 5, 90, 0, 100, &u, &v)) {
        // The clamp to 0 .. 4 stands for the held columns: a source left of the picture reads 251
        // and one right of it 255.
        EXPECT_EQ(value[0], std::trunc((float)(251 + std::clamp(u, 0.0, 4.0)))) << x << "," << y;
      }
    }

  // Columns 254 up to column 2 and 255 from column 3: (3, 2) reads 0.536 of
  // the way from 254 to 255 and stores 254, where rounding would give 255.
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 5; x++) {
      const double v[3] = {x <= 2 ? 254.0 : 255.0, 0, 0};
      set_pixel(&input, x, y, v);
    }
  out = render(&input, 90, 0, 100);
  get_pixel(out.get(), 3, 2, value);
  EXPECT_EQ(value[0], 254);
}

// With a radius of 0 the region is empty, so the engine should copy each pixel unchanged.
TEST_F(WhirlHost, RadiusZeroRunsTheEngineAndGivesTheInput) {
  for (int model : kModels) {
    SCOPED_TRACE(KT_CModels::name(model));
    auto input = pattern_frame(17, 9, model);
    // A pinch keeps the frame off the pass-through; no pixel lies inside.
    auto out = render(input.get(), 90, 50, 0);
    // A frame that was merely passed through would equal the input as well; the engine's existence
    // shows that the rendering path was taken.
    EXPECT_NE(client->engine, nullptr);
    EXPECT_TRUE(out->equals(input.get()));
  }
}

// Both sides are odd, so the centre of 9 x 7 falls exactly on pixel (4, 3). Its offset is zero,
// which no turn or pinch can move, and the value must match exactly, even in the integer models.
TEST_F(WhirlHost, CentreOfAnOddFrameKeepsItsPixelUnderPinch) {
  for (int model : kModels) {
    SCOPED_TRACE(KT_CModels::name(model));
    auto input = pattern_frame(9, 7, model);
    auto out = render(input.get(), 90, 50, 50);
    double a[4], b[4];
    get_pixel(out.get(), 4, 3, a);
    get_pixel(input.get(), 4, 3, b);
    for (int c = 0; c < KT_CModels::components(model); c++) EXPECT_EQ(a[c], b[c]);
  }
}

// Rows are rendered in mirrored pairs, y together with h - 1 - y, so a package given rows row1 ..
// row2 is told which pairs to draw. Two packages writing the same row would race, and a row nobody
// owns would stay unwritten.
TEST(WhirlPairs, EveryRowBelongsToOnePackageAndTheMiddleRowToTheLast) {
  for (int h : {1, 2, 3, 4, 5, 9, 10, 37, 100})
    for (int n : {1, 2, 3, 9}) {
      SCOPED_TRACE(std::to_string(h) + " rows, " + std::to_string(n) + " packages");
      std::vector<int> owner(h, -1);
      for (int i = 0; i < n; i++) {
        // Splits the rows evenly: 5 rows in 2 packages give 0 .. 2 and 2 .. 5. With more packages
        // than rows some are empty, as for 1 row and 9 packages, where the first eight get 0 .. 0.
        const int row1 = h * i / n, row2 = h * (i + 1) / n;
        int first, end;
        whirl_package_pairs(row1, row2, h, &first, &end);
        for (int y = first; y < end; y++) {
          for (int row : {y, h - 1 - y}) {
            // Stops the test before a row outside the picture is used as an index into owner.
            ASSERT_GE(row, 0);
            ASSERT_LT(row, h);
            // The middle row of an odd height is its own mirror.
            if (row == h - 1 - y && row == y && owner[row] == i) continue;
            // Any owner already recorded means that two packages, or two pairs of one package,
            // claim the row.
            EXPECT_EQ(owner[row], -1) << "row " << row;
            owner[row] = i;
          }
        }
      }
      for (int y = 0; y < h; y++) EXPECT_NE(owner[y], -1) << "row " << y;
      if (h % 2) {
        // The middle row of an odd height has no partner, and the last package is the one expected
        // to take it.
        EXPECT_EQ(owner[h / 2], n - 1);
      }
    }
}

TEST(WhirlPairs, WorkerCountsGiveIdenticalOutput) {
  for (int model : {BC_RGBA8888, BC_YUV161616, BC_RGB_FLOAT}) {
    SCOPED_TRACE(KT_CModels::name(model));
    auto input = pattern_frame(37, 23, model);
    std::unique_ptr<VFrame> first;
    // The frame from 0 processors is the reference for the others. Each count gets a host of its
    // own, so no engine made for another count is reused.
    for (int processors : {0, 1, 8}) {
      TestHost th;
      th.set_processors(processors);
      auto* client = static_cast<WhirlEffect*>(th.create(new_plugin));
      th.set_default_keyframe(keyframe(120, 40, 60).c_str());
      auto out = std::make_unique<VFrame>(37, 23, model);
      client->process_realtime(input.get(), out.get());
      // The engine has one client more than the processors set, so a setting of 0 still leaves one
      // to do the work.
      EXPECT_EQ(client->engine->get_total_clients(), processors + 1);
      if (!first) first = std::move(out);
      else EXPECT_TRUE(out->equals(first.get())) << processors;
    }
  }
}

// -- the frame step ------------------------------------------------------------------------

TEST_F(WhirlHost, SmallAngleOrNoRegionPassesTheFrameThrough) {
  // A tiny angle is enough by itself, whatever the other two are. With a full angle of 90, pinch
  // and radius are both tiny here.
  struct Setting {
    float angle, pinch, radius;
  } settings[] = {{0.0005f, 50, 50}, {0, 50, 50}, {90, 0.0005f, 0.0005f}, {0, 0, 0}};
  for (const Setting& s : settings) {
    SCOPED_TRACE(keyframe(s.angle, s.pinch, s.radius));
    auto input = pattern_frame(13, 7, BC_RGBA8888);
    auto out = render(input.get(), s.angle, s.pinch, s.radius);
    EXPECT_TRUE(out->equals(input.get()));
    // In place nothing is touched.
    auto frame = copy_of(input.get());
    client->process_realtime(frame.get(), frame.get());
    EXPECT_TRUE(frame->equals(input.get()));
  }
  // Checked after all the settings: neither the engine nor the spare frame was ever made, so the
  // frames took the short way through.
  EXPECT_EQ(client->engine, nullptr);
  EXPECT_EQ(client->temp_frame, nullptr);
}

TEST_F(WhirlHost, InPlaceEqualsSeparateFramesAndFollowsTheFrameSize) {
  for (int model : kModels) {
    SCOPED_TRACE(KT_CModels::name(model));
    // The sizes grow and shrink in turn, so a spare frame kept from the last picture would have
    // the wrong size for the next.
    for (auto [w, h] : {std::pair{64, 48}, {32, 24}, {1, 1}, {1, 9}, {9, 1}, {40, 60}}) {
      auto input = pattern_frame(w, h, model);
      auto separate = render(input.get(), 200, 30, 70);
      auto frame = copy_of(input.get());
      // Input and output are one frame here, and the settings are still those render stored. The
      // effect reads pixels away from the one it writes, so it needs a copy of the input to match
      // the result of separate frames.
      client->process_realtime(frame.get(), frame.get());
      EXPECT_TRUE(frame->equals(separate.get())) << w << "x" << h;
      EXPECT_EQ(client->temp_frame->get_w(), w);
      EXPECT_EQ(client->temp_frame->get_h(), h);
    }
  }
}

// BC_A8 is outside the supported models; the output must equal the input both with separate frames
// and in place.
TEST_F(WhirlHost, OtherModelsShowTheInput) {
  auto input = pattern_frame(9, 5, BC_A8);
  auto out = render(input.get(), 90, 20, 50);
  EXPECT_TRUE(out->equals(input.get()));
  auto frame = copy_of(input.get());
  client->process_realtime(frame.get(), frame.get());
  EXPECT_TRUE(frame->equals(input.get()));
}

TEST_F(WhirlHost, HostileSettingsGiveFiniteOutput) {
  // These reach the effect as keyframe text, like any other settings.
  const float inf = INFINITY, nan = NAN;
  struct Setting {
    float angle, pinch, radius;
  } settings[] = {{90, inf, 50},   {90, 1e30f, 50}, {90, nan, 50},  {inf, 10, 50},
                  {nan, 10, 50},   {1e30f, 10, 50}, {90, 10, inf},  {90, 10, -1},
                  {90, -1e30f, 50}, {90, 10, nan},  {-90, -50, 1e30f}};
  // A float model is used because integer pixels cannot hold an infinity or a NaN and would hide
  // one.
  auto input = pattern_frame(9, 7, BC_RGBA_FLOAT);
  for (const Setting& s : settings) {
    SCOPED_TRACE(keyframe(s.angle, s.pinch, s.radius));
    auto out = render(input.get(), s.angle, s.pinch, s.radius);
    for (int y = 0; y < 7; y++)
      for (int x = 0; x < 9; x++) {
        double value[4];
        get_pixel(out.get(), x, y, value);
        // A fatal check, so the first bad pixel ends the test instead of reporting each of the
        // others.
        for (double c : value) ASSERT_TRUE(std::isfinite(c)) << x << "," << y;
      }
  }
}

// -- keyframes ------------------------------------------------------------------------------

// -- the kept tables ------------------------------------------------------------------------

// The tables, with the vector form and without, give whirl_render_pairs'
// bytes: every model, odd and even sizes (the middle row and column of an
// odd one), widths about the vectors' four and eight and a full 1920 row,
// padded rows, far and non-number float pixels and settings that send
// positions far or nowhere.
TEST(WhirlTablesTest, TablesGiveThePixelByPixelFormBitForBit) {
  const float inf = INFINITY, nan = NAN;
  // Pixel values that show differences in arithmetic order: NaN of both signs, infinities, very
  // large numbers, negative zero and a number below the normal float range.
  const float far[] = {nan, -nan, inf, -inf, 1e30f, -1e30f, -0.0f, 1e-40f};
  struct Size {
    int w, h;
    long padding;
  } sizes[] = {{1, 1, 0},  {2, 1, 0},  {1, 9, 0},  {9, 1, 0},  {7, 2, 0},   {15, 7, 0},
               {16, 9, 0}, {17, 4, 0}, {31, 5, 0}, {33, 8, 0}, {8, 33, 0},  {24, 13, 64},
               {19, 6, 40}, {48, 47, 0}, {1920, 3, 0}};
  struct Setting {
    float angle, pinch, radius;
  } settings[] = {{90, 20, 50},  {180, 10, 50}, {360, 100, 100}, {45, 0, 20},    {-200, 60, 80},
                  {30, 100, 5},  {10, 50, 0},   {nan, 10, 50},   {90, inf, 50},  {90, 20, inf},
                  {1e30f, 5, 90}, {90, -300, 70}};
  for (int model : kModels)
    for (const Size& size : sizes) {
      const int pixel = KT_CModels::calculate_pixelsize(model);
      // With padding, each row takes more bytes than its pixels: 24 RGB888 pixels and 64 bytes
      // give 136. A renderer that assumed packed rows would drift further with each row. -1 leaves
      // the row length to the frame.
      const long bpl = size.padding ? (long)size.w * pixel + size.padding : -1;
      VFrame input(size.w, size.h, model, bpl);
      fill_noise(&input, 13 + size.w, far, 8, 5);
      // Kept across all the settings for one size, so each prepare has to replace tables made for
      // other values.
      WhirlTables tables;
      // One pair for each row of the upper half, the middle row included: 9 rows give 5 pairs and
      // 8 rows give 4.
      const int pairs = (size.h - 1) / 2 + 1;
      for (const Setting& s : settings) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " " + std::to_string(size.w) + "x" +
                     std::to_string(size.h) + " " + keyframe(s.angle, s.pinch, s.radius));
        WhirlConfig config;
        config.angle = s.angle, config.pinch = s.pinch, config.radius = s.radius;
        VFrame expected(size.w, size.h, model, bpl);
        // The plain form is the reference and draws all the pairs in one call.
        whirl_render_pairs(&input, &expected, config, 0, pairs);
        for (VectorTier tier : {VectorTier::Avx512, VectorTier::Avx2, VectorTier::Base}) {
          // The 256-bit form on processors that would take the 512-bit one too.
          if (tier == VectorTier::Avx2 && !avx2_usable()) continue;
          tables.prepare(size.w, size.h, config);
          VFrame out(size.w, size.h, model, bpl);
          // Leaves known wrong content in the frame, so a pixel that is skipped shows up.
          fill_pattern(&out, 3);
          // Two packages' pairs; the second run draws from the tables made.
          for (int run = 0; run < 2; run++) {
            // With a single pair the first range is 0 .. 0 and draws nothing, which has to work as
            // well.
            tables.render_pairs(&input, &out, 0, pairs / 2, tier);
            tables.render_pairs(&input, &out, pairs / 2, pairs, tier);
            std::string where;
            // Compares bits, because a NaN never equals itself and -0 equals 0 under ordinary
            // comparison.
            EXPECT_TRUE(same_pixel_bits(&out, &expected, &where))
                << "tier " << (int)tier << " run " << run << " at " << where;
          }
        }
      }
    }
}

// One table object serves all the steps. The early steps change angle, pinch and radius one at a
// time, then the size changes, and the last returns to the first settings, so a missed rebuild
// leaves an output that differs from the plain form.
TEST(WhirlTablesTest, TablesAreMadeAgainForANewSizeOrSetting) {
  WhirlTables tables;
  struct Step {
    int w, h;
    float angle, pinch, radius;
  } steps[] = {{20, 10, 90, 20, 50}, {20, 10, 100, 20, 50}, {20, 10, 100, 30, 50},
               {20, 10, 100, 30, 60}, {9, 31, 100, 30, 60}, {20, 10, 90, 20, 50}};
  for (const Step& step : steps) {
    WhirlConfig config;
    config.angle = step.angle, config.pinch = step.pinch, config.radius = step.radius;
    tables.prepare(step.w, step.h, config);
    // One entry for each pixel of the upper half with the middle row: 20 x 10 needs 100 and 9 x 31
    // needs 9 * 16 = 144.
    EXPECT_EQ(tables.pinch.size(), (size_t)(step.w * ((step.h + 1) / 2)));
    auto input = pattern_frame(step.w, step.h, BC_RGBA8888);
    VFrame out(step.w, step.h, BC_RGBA8888), expected(step.w, step.h, BC_RGBA8888);
    const int pairs = (step.h - 1) / 2 + 1;
    tables.render_pairs(input.get(), &out, 0, pairs);
    whirl_render_pairs(input.get(), &expected, config, 0, pairs);
    EXPECT_TRUE(out.equals(&expected)) << step.w << "x" << step.h << " " << step.angle;
  }
}

TEST_F(WhirlHost, KeyframesInterpolateAndReportChanges) {
  th.add_keyframe(0, keyframe(0, 10, 100).c_str());
  th.add_keyframe(100, keyframe(180, 30, 0).c_str());
  // Halfway between the keyframes each field is the mean of its two values: 0 and 180 give 90, 10
  // and 30 give 20, 100 and 0 give 50.
  EXPECT_EQ(load_at(50), 1);
  EXPECT_FLOAT_EQ(client->config.angle, 90);
  EXPECT_FLOAT_EQ(client->config.pinch, 20);
  EXPECT_FLOAT_EQ(client->config.radius, 50);
  // Loading the same position again changes nothing, so it reports 0.
  EXPECT_EQ(load_at(50), 0);
  // Past the last keyframe its values hold; nothing is extrapolated.
  load_at(500);
  EXPECT_EQ(client->config.angle, 180);

  // A change below 0.001 in every field is no change.
  th.add_keyframe(100, keyframe(180.0005f, 30.0005f, 0.0005f).c_str());
  EXPECT_EQ(load_at(500), 0);
}

// Its coarse conversion maps positions 10, 15 and 20 all to 0, so two separate keyframes end up
// with no distance between them.
class CoarseWhirl : public WhirlEffect {
 public:
  using WhirlEffect::WhirlEffect;
  int64 edl_to_local(int64 position) override { return position / 100; }
};

// Interpolation would divide by the distance between the keyframes, which is 0 here. The earlier
// keyframe's values are expected as they stand.
TEST_F(WhirlHost, KeyframesAtOnePositionGiveTheEarlierOne) {
  auto* coarse = static_cast<WhirlEffect*>(
      th.create([](PluginServer* s) -> PluginClient* { return new CoarseWhirl(s); }));
  th.add_keyframe(10, keyframe(20, 5, 7).c_str());
  th.add_keyframe(20, keyframe(40, 90, 1).c_str());
  th.get_server()->source_position = 15;
  coarse->load_configuration();
  EXPECT_EQ(coarse->config.angle, 20);
  EXPECT_EQ(coarse->config.pinch, 5);
  EXPECT_EQ(coarse->config.radius, 7);
}

TEST_F(WhirlHost, KeyframeTextRoundTripAndMissingAttributes) {
  // The three values are exact in binary, so the comparisons after the round trip can demand
  // equality.
  client->config.angle = 12.25f;
  client->config.pinch = 99.5f;
  client->config.radius = 0.125f;
  KeyFrame saved;
  client->save_data(&saved);
  const std::string text = saved.get_data();
  // A result of 0 from rfind with a start of 0 means that the text begins with this tag.
  EXPECT_EQ(text.rfind("<WHIRL ANGLE=", 0), 0u) << text;
  EXPECT_LT(text.find("PINCH="), text.find("RADIUS=")) << text;
  EXPECT_NE(text.find("></WHIRL>\n"), std::string::npos) << text;
  // Clears the fields first, so that the values seen afterwards can only have come from the saved
  // text.
  client->config.reset(0);
  client->read_data(&saved);
  EXPECT_EQ(client->config.angle, 12.25f);
  EXPECT_EQ(client->config.pinch, 99.5f);
  EXPECT_EQ(client->config.radius, 0.125f);

  // Missing attributes keep their values; the last tag wins; nothing clamped.
  KeyFrame partial;
  // The second tag has no ANGLE, so 400 from the first survives it. RADIUS stands in another tag
  // and must be ignored.
  partial.set_data("<WHIRL ANGLE=\"400\"></WHIRL><WHIRL PINCH=\"-3\"></WHIRL><OTHER RADIUS=\"1\">");
  client->read_data(&partial);
  EXPECT_EQ(client->config.angle, 400);
  EXPECT_EQ(client->config.pinch, -3);
  EXPECT_EQ(client->config.radius, 0.125f);
}

// The selector 0 clears all three fields, 1 the radius, 2 the pinch and 3 the angle, and 10 sets
// 180, 10 and 50. Starting from 1, 2 and 3 shows that the fields not selected keep their values.
TEST(WhirlConfigReset, ClearsOneFieldOrAllOrSetsDefaults) {
  struct Case {
    int which;
    float angle, pinch, radius;
  } cases[] = {{0, 0, 0, 0}, {1, 1, 2, 0}, {2, 1, 0, 3}, {3, 0, 2, 3}, {10, 180, 10, 50}};
  for (const Case& c : cases) {
    WhirlConfig config;
    config.angle = 1, config.pinch = 2, config.radius = 3;
    config.reset(c.which);
    EXPECT_EQ(config.angle, c.angle) << c.which;
    EXPECT_EQ(config.pinch, c.pinch) << c.which;
    EXPECT_EQ(config.radius, c.radius) << c.which;
  }
}

// -- parameter surface --------------------------------------------------------------------

TEST(WhirlDescribe, ParametersAndControls) {
  // The arguments run radius, pinch, angle, the reverse of the order in the keyframe helper. Three
  // different values make a mix-up visible.
  PluginParamSet set = whirl_describe(10, 20, 30, nullptr);
  struct Param {
    const char *name, *label, *value;
    double max;
  } params[] = {{"radius", "Radius", "10", 100}, {"pinch", "Pinch", "20", 100},
                {"angle", "Angle", "30", 360}};
  ASSERT_EQ(set.params.size(), 3u);
  for (int i = 0; i < 3; i++) {
    const PluginParamDesc& p = set.params[i];
    SCOPED_TRACE(params[i].name);
    EXPECT_EQ(p.name, params[i].name);
    EXPECT_EQ(p.label, params[i].label);
    EXPECT_EQ(p.type, "float");
    EXPECT_EQ(p.value, params[i].value);
    EXPECT_EQ(p.default_value, "0");
    EXPECT_EQ(p.min, 0);
    EXPECT_EQ(p.max, params[i].max);
    EXPECT_TRUE(p.has_range);
  }
  struct Control {
    const char *kind, *label, *group, *param, *hints;
  } controls[] = {{"slider", "Radius", "Whirl", "radius", "decimals=2;step=0.1"},
                  {"slider", "Pinch", "Whirl", "pinch", "decimals=2;step=0.1"},
                  {"slider", "Angle", "Whirl", "angle", "decimals=2;step=0.1"},
                  {"action", "Reset", "", "reset", ""},
                  {"action", "Default", "", "default_settings", ""}};
  // Fatal, because the loop below indexes the controls; the same goes for the parameter count
  // above.
  ASSERT_EQ(set.controls.size(), 5u);
  for (int i = 0; i < 5; i++) {
    const PluginControlDesc& c = set.controls[i];
    SCOPED_TRACE(controls[i].label);
    EXPECT_EQ(c.kind, controls[i].kind);
    EXPECT_EQ(c.label, controls[i].label);
    EXPECT_EQ(c.group, controls[i].group);
    EXPECT_EQ(c.params, std::vector<std::string>{controls[i].param});
    EXPECT_EQ(c.hints, controls[i].hints);
  }
}

// A set that already holds an entry must come back with the effect's own three alone. Appending
// would give four, with the old one first.
TEST_F(WhirlHost, DescribeParamsReplacesTheSet) {
  client->config.angle = 30, client->config.pinch = 20, client->config.radius = 10;
  PluginParamSet set;
  set.params.push_back(PluginParamDesc::boolean("stale", "Stale", true, true));
  EXPECT_EQ(client->describe_params(set), 1);
  ASSERT_EQ(set.params.size(), 3u);
  EXPECT_EQ(set.params[0].name, "radius");
  EXPECT_EQ(set.params[0].value, "10");
  EXPECT_EQ(set.params[2].value, "30");
  EXPECT_EQ(set.controls.size(), 5u);
}

// Numbers are held to each parameter's range and text that is no number reads as 0, all with a
// return of 0. The two actions ignore their value.
TEST_F(WhirlHost, SetParamValues) {
  struct Case {
    const char *name, *value;
    float angle, pinch, radius;
  } cases[] = {
      {"angle", "400", 360, 2, 3},     {"angle", "12.5", 12.5f, 2, 3},
      {"pinch", "-5", 1, 0, 3},        {"pinch", "1e9", 1, 100, 3},
      {"radius", "abc", 1, 2, 0},      {"radius", "150", 1, 2, 100},
      {"reset", "anything", 0, 0, 0},  {"default_settings", "", 180, 10, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    client->config.angle = 1, client->config.pinch = 2, client->config.radius = 3;
    std::string error;
    EXPECT_EQ(client->set_param(c.name, c.value, error), 0);
    EXPECT_EQ(client->config.angle, c.angle);
    EXPECT_EQ(client->config.pinch, c.pinch);
    EXPECT_EQ(client->config.radius, c.radius);
  }
  // Names are matched exactly, so the capital in "Angle" makes it unknown. An unknown name returns
  // -1 with a message and changes no field.
  for (const char* name : {"size", "Angle", ""}) {
    std::string error;
    client->config.angle = 1, client->config.pinch = 2, client->config.radius = 3;
    EXPECT_EQ(client->set_param(name, "5", error), -1);
    EXPECT_EQ(error, std::string("no_such_param: '") + name + "'");
    EXPECT_EQ(client->config.angle, 1);
    EXPECT_EQ(client->config.pinch, 2);
    EXPECT_EQ(client->config.radius, 3);
  }
  // Setting parameters by name does not notify the host, whether it succeeds or fails.
  EXPECT_EQ(th.get_server()->configure_changes, 0);
}

// -- window ------------------------------------------------------------------------------

class WhirlWindowTest : public WhirlHost {
 protected:
  void SetUp() override {
    // Runs first, since opening the window needs the effect it makes.
    WhirlHost::SetUp();
    window = static_cast<WhirlWindow*>(th.open_window());
    ASSERT_NE(window, nullptr);
  }
  // Reads the settings back from the host's keyframe through a second effect that has no server.
  // This shows that an edit was really saved, where client->config would show just the copy in
  // memory.
  WhirlConfig stored() {
    WhirlEffect reader(nullptr);
    reader.read_data(th.get_server()->get_default_keyframe());
    return reader.config;
  }
  WhirlWindow* window = nullptr;
};

TEST_F(WhirlWindowTest, Layout) {
  EXPECT_EQ(window->get_w(), 420);
  EXPECT_EQ(window->get_h(), 160);
  EXPECT_EQ(window->get_resizable(), 0);
  for (const char* title : {"Radius:", "Pinch:", "Angle:"})
    EXPECT_NE(kt_find_widget(window, "Title", title), nullptr) << title;
  EXPECT_EQ(kt_find_widgets(window, "FSlider").size(), 3u);
  EXPECT_EQ(kt_find_widgets(window, "TextBox").size(), 3u);
  EXPECT_NE(kt_find_widget(window, "GenericButton", "Reset"), nullptr);
  EXPECT_NE(kt_find_widget(window, "GenericButton", "Default"), nullptr);
  EXPECT_EQ(window->radius_slider->get_x(), 180);
  EXPECT_EQ(window->radius_slider->get_y(), 20);
  EXPECT_EQ(window->pinch_slider->get_y(), 50);
  EXPECT_EQ(window->angle_slider->get_y(), 80);
  // The clear button stands one margin of 10 to the right of a slider that is 200 wide.
  EXPECT_EQ(window->angle_clr->get_x(), 180 + 200 + 10);
  EXPECT_EQ(window->reset->get_y(), 130);
  EXPECT_EQ(window->default_settings->get_x(), 420 - 10 - 100);
  EXPECT_EQ(window->default_settings->get_w(), 100);
}

TEST_F(WhirlWindowTest, TypedValuesAreHeldToTheRangeAndMoveTheSlider) {
  // An entry of 150 must become 100 in the configuration, the slider and the stored keyframe
  // alike.
  window->radius_text->user_type("150");
  EXPECT_EQ(client->config.radius, 100);
  EXPECT_EQ(window->radius_slider->get_value(), 100);
  EXPECT_EQ(stored().radius, 100);
  window->angle_text->user_type("abc");
  EXPECT_EQ(client->config.angle, 0);
  window->pinch_slider->user_move(33);
  EXPECT_EQ(client->config.pinch, 33);
  // Moving the slider rewrites the text box with two decimals, so the link works in both
  // directions.
  EXPECT_STREQ(window->pinch_text->get_text(), "33.00");
  // Three edits, three notifications: the updates of the paired widgets must not send further
  // ones.
  EXPECT_EQ(th.get_server()->configure_changes, 3);
}

TEST_F(WhirlWindowTest, ClearResetAndDefault) {
  window->default_settings->user_click();
  WhirlConfig s = stored();
  EXPECT_EQ(s.angle, 180);
  EXPECT_EQ(s.pinch, 10);
  EXPECT_EQ(s.radius, 50);
  EXPECT_EQ(window->angle_slider->get_value(), 180);

  // Follows the default settings, so the two other fields hold values that a wrong clear would
  // visibly destroy.
  window->pinch_clr->user_click();
  s = stored();
  EXPECT_EQ(s.angle, 180);
  EXPECT_EQ(s.pinch, 0);
  EXPECT_EQ(s.radius, 50);
  EXPECT_EQ(window->pinch_slider->get_value(), 0);
  EXPECT_EQ(window->radius_slider->get_value(), 50);

  window->reset->user_click();
  s = stored();
  EXPECT_EQ(s.angle, 0);
  EXPECT_EQ(s.radius, 0);
  EXPECT_EQ(window->radius_slider->get_value(), 0);
}

TEST_F(WhirlWindowTest, UpdateGuiWritesEveryCallUnderItsLock) {
  th.add_keyframe(0, keyframe(45, 5, 25).c_str());
  client->update_gui();
  EXPECT_STREQ(window->angle_text->get_text(), "45.00");
  EXPECT_STREQ(window->get_last_lock_title(), "WhirlEffect::update_gui");
  const int locks = window->get_lock_count();
  // A marker no configuration could produce; seeing it replaced shows that the text was written
  // again.
  window->angle_text->update("untouched");
  client->update_gui();  // unchanged configuration: written all the same
  EXPECT_STREQ(window->angle_text->get_text(), "45.00");
  // Each update takes the lock exactly once.
  EXPECT_EQ(window->get_lock_count(), locks + 1);

  // set_param refreshes the window without taking the lock.
  std::string error;
  // Updates the slider directly, as the value below shows, while the lock count stays where it
  // was.
  client->set_param("radius", "75", error);
  EXPECT_EQ(window->radius_slider->get_value(), 75);
  EXPECT_EQ(window->get_lock_count(), locks + 1);
}

}  // namespace
