/*
 * Checks the wave displacement effect against a slow second reckoning of its formulas. Picture
 * tests store a Setting as keyframe text, let WaveHost::render run the client on a generated
 * frame, and compare the result with reference_frame or with positions worked out by hand. The
 * WaveSines tests leave out the host and hold its banded, vector-capable drawing to the exact bits
 * of wave_render_rows. Later tests cover keyframe loading and text, the described parameters,
 * set_param and the window, whose fixture adds an open window to WaveHost. Calling make replaces
 * the shared client pointer, so a test that calls it goes on with the new client.
 */
#include "wave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "colormodels.h"
#include "testhost.h"
#include "testsupport.h"

// Declared here because make hands it to the test host as the factory, and then casts what it
// returns to WaveEffect.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// The tests that loop over models draw from this list. BC_A8 is absent because the effect only
// copies its input in that model, which OtherModelsShowTheInput checks.
const int kModels[] = {BC_RGB888,   BC_RGBA8888,  BC_RGB161616,    BC_RGBA16161616, BC_YUV888,
                       BC_YUVA8888, BC_YUV161616, BC_YUVA16161616, BC_RGB_FLOAT,    BC_RGBA_FLOAT};

// Field order matters, since the tests fill this by position: {0, 0, 1, 90, 50} is smear, not
// reflective, amplitude 1, phase 90 degrees, wavelength 50 percent of the frame's half extent.
struct Setting {
  int mode, reflective;
  float amplitude, phase, wavelength;
};

// Nine significant digits bring a float back exactly after it has been through text, so the client
// works with the same values as the reference. NaN and infinity are written as words and take the
// same route.
std::string keyframe(const Setting& s) {
  char text[300];
  snprintf(text, sizeof(text),
           "<WAVE MODE=\"%d\" REFLECTIVE=\"%d\" AMPLITUDE=\"%.9g\" PHASE=\"%.9g\" "
           "WAVELENGTH=\"%.9g\"></WAVE>",
           s.mode, s.reflective, s.amplitude, s.phase, s.wavelength);
  return text;
}

// The default seed makes repeated calls with one size and model give the same picture.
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

// Red is the column + 1, green the row + 1, blue 0.5: bilinear sampling
// inside the picture gives back the position sampled (plus one), and black
// shows apart from every pixel of the picture.
std::unique_ptr<VFrame> position_frame(int w, int h) {
  // Float components can hold numbers above 1, so column 199 is kept as 200. An integer model
  // could not carry the fractions that the edge tests read back.
  auto frame = std::make_unique<VFrame>(w, h, BC_RGB_FLOAT);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double v[3] = {x + 1.0, y + 1.0, 0.5};
      set_pixel(frame.get(), x, y, v);
    }
  return frame;
}

// Black, alpha 0, in a model's own units.
void outside_value(int model, double* out) {
  // Chroma is neutral at half the range, not at 0: a maximum of 255 gives (255 + 1) / 2 = 128.
  // Four values are written even for a model with three components, so the caller's array needs
  // room for four.
  const double max = KT_CModels::is_float(model) ? 1 : KT_CModels::calculate_max(model);
  out[0] = out[3] = 0;
  out[1] = out[2] = KT_CModels::is_yuv(model) ? (max + 1) / 2 : 0;
}

// -- the reckoning, written from the displacement's formulas -------------------------

void reference_source(int x, int y, int w, int h, const Setting& s, double* u, double* v) {
  // The centre lies between pixels when a side is even: 5 columns give 2, 200 columns give 99.5.
  // Only odd sizes have a pixel at distance 0.
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  // The shorter axis is stretched to match the longer, and R is half the longer side. 200 x 100
  // gives sy = 2 and R = 100; 4 x 8 gives sx = 2 and R = 4; a square leaves both scales at 1.
  double sx = 1, sy = 1, R = h / 2.0;
  if (h > w) sx = (double)h / w;
  if (w > h) sy = (double)w / h, R = w / 2.0;
  // The wavelength is a percentage of R: 50 on a 5 x 5 frame gives 0.5 x 2.5 = 1.25 pixels for one
  // full turn of the sine.
  const double L = (s.wavelength / 100.0f) * R;
  const double dx = (x - cx) * sx, dy = (y - cy) * sy;
  const double wave = std::sin(std::hypot(dx, dy) * 2 * M_PI / L + s.phase * M_PI / 180);
  // Without reflection the amplitude is a shift in stretched pixels, added equally to both axes,
  // so movement is diagonal. With reflection it is a factor on the offset from the centre, so the
  // source stays on the ray through the pixel and the centre never moves. Dividing by the scales
  // returns to frame pixels.
  if (!s.reflective) {
    *u = (dx + wave * s.amplitude) / sx + cx;
    *v = (dy + wave * s.amplitude) / sy + cy;
  } else {
    *u = dx * std::fabs(wave) * s.amplitude / sx + cx;
    *v = dy * std::fabs(wave) * s.amplitude / sy + cy;
  }
}

// Smear: the position held to the picture, neighbours past the last column
// or row are the last.  Blacken: neighbours outside the picture are black.
void reference_sample(const VFrame* in, int mode, double u, double v, double* out) {
  // Any mode other than 0 counts as blacken here; the setting with mode 7 in the first test holds
  // the effect to the same reading.
  const int w = in->get_w(), h = in->get_h(), model = in->get_color_model();
  const int n = KT_CModels::components(model);
  double black[4];
  outside_value(model, black);
  // Smear clamps before the fraction is taken. A position of -1.5 becomes exactly 0 with no blend,
  // and the lookup below then needs only an upper limit.
  if (mode == 0) {
    u = std::min(std::max(u, 0.0), w - 1.0);
    v = std::min(std::max(v, 0.0), h - 1.0);
  }
  // Rounding must go down, not towards zero: -0.25 gives column -1 with fx = 0.75, hence a quarter
  // of black and three quarters of column 0. A plain integer cast would give column 0 and a
  // negative weight.
  const double i = std::floor(u), j = std::floor(v);
  const double fx = u - i, fy = v - j;
  auto at = [&](double column, double row, double* p) {
    if (mode == 0) column = std::min(column, w - 1.0), row = std::min(row, h - 1.0);
    // The test is made on doubles before the cast to int, so a position far outside never reaches
    // a conversion that cannot hold it.
    if (column < 0 || column >= w || row < 0 || row >= h) {
      for (int c = 0; c < 4; c++) p[c] = black[c];
    } else {
      get_pixel(in, (int)column, (int)row, p);
    }
  };
  double a[4], b[4], c[4], d[4];
  at(i, j, a);
  at(i + 1, j, b);
  at(i, j + 1, c);
  at(i + 1, j + 1, d);
  for (int k = 0; k < n; k++) {
    // Integer models drop the fraction instead of rounding. Going through float first matters near
    // whole numbers: 2.99999999 becomes 3 as a float and stays 3, whereas truncating the double
    // would give 2.
    const float value =
        (float)((a[k] * (1 - fx) + b[k] * fx) * (1 - fy) + (c[k] * (1 - fx) + d[k] * fx) * fy);
    out[k] = KT_CModels::is_float(model) ? value : std::trunc(value);
  }
}

// The copy only supplies a frame of the right size and model, as the loops overwrite each pixel.
// Samples are read from the untouched input, never from the frame being written.
std::unique_ptr<VFrame> reference_frame(const VFrame* in, const Setting& s) {
  auto out = copy_of(in);
  for (int y = 0; y < in->get_h(); y++)
    for (int x = 0; x < in->get_w(); x++) {
      double u, v, value[4];
      reference_source(x, y, in->get_w(), in->get_h(), s, &u, &v);
      reference_sample(in, s.mode, u, v, value);
      set_pixel(out.get(), x, y, value);
    }
  return out;
}

// Holds one test host and the client under test. Settings reach the client through keyframes, as
// they would in use, and not by writing its config, except in tests of config itself.
class WaveHost : public ::testing::Test {
 protected:
  // The processor count is set before the client is created, and the client pointer then moves to
  // the new one. A test may call this again to go on with another worker count.
  WaveEffect* make(int processors = 1) {
    th.set_processors(processors);
    return client = static_cast<WaveEffect*>(th.create(new_plugin));
  }
  void SetUp() override { make(); }
  // Returns what load_configuration reports: 1 if the config changed since the last load, 0 if
  // not. The result therefore depends on the loads made before.
  int load_at(int64 position) {
    th.get_server()->source_position = position;
    return client->load_configuration();
  }
  std::unique_ptr<VFrame> render(const VFrame* input, const Setting& s) {
    th.set_default_keyframe(keyframe(s).c_str());
    auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
    // The output starts as a different pattern from the usual input, so a pixel that the effect
    // fails to write shows up as a difference instead of passing by chance.
    fill_pattern(out.get(), 99);
    client->process_realtime(const_cast<VFrame*>(input), out.get());
    return out;
  }
  TestHost th;
  WaveEffect* client = nullptr;
};

// -- the displacement ---------------------------------------------------------------------

TEST_F(WaveHost, EveryPixelAsReckonedInEveryModelAndSize) {
  // The sizes take in square, wide and tall frames, odd and even sides, and sides of one pixel, so
  // both stretch directions and frames with no second neighbour are covered.
  struct Size {
    int w, h;
  } sizes[] = {{5, 5}, {9, 9}, {8, 4}, {200, 100}, {37, 23}, {1, 1}, {1, 9}, {9, 1}, {4, 8}};
  const Setting settings[] = {
      {0, 0, 1, 90, 50},   {1, 0, 100, 90, 50}, {0, 0, 100, 90, 50}, {0, 1, 1.5f, 30, 20},
      {1, 1, 0.75f, 0, 10}, {1, 0, 3.5f, 200, 5}, {0, 1, 2, 45, 33},   {7, 1, 1.25f, 300, 50}};
  for (int model : kModels)
    for (const Size& size : sizes) {
      auto input = pattern_frame(size.w, size.h, model);
      for (const Setting& s : settings) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " " + std::to_string(size.w) + "x" +
                     std::to_string(size.h) + " " + keyframe(s));
        auto out = render(input.get(), s);
        auto expected = reference_frame(input.get(), s);
        // Integer models may differ by one step: a blend that lands next to a whole number can
        // truncate to either side of it when the arithmetic is ordered differently.
        const double tolerance = KT_CModels::is_float(model) ? 1e-5 : 1;
        EXPECT_LE(max_difference(out.get(), expected.get()), tolerance);
      }
    }
}

TEST_F(WaveHost, CentrePixelShiftsAlongTheDiagonalOrStays) {
  // 5 x 5, amplitude 1, phase 90, wavelength 50: distance 0, s = 1, d = 1.
  auto input = pattern_frame(5, 5, BC_RGB888);
  double expected[3], value[3];
  // The sine of 90 degrees is 1, so both axes shift by exactly 1 and pixel (2, 2) shows (3, 3). No
  // blending takes part, which is why the comparison can be exact.
  auto out = render(input.get(), {0, 0, 1, 90, 50});
  get_pixel(out.get(), 2, 2, value);
  get_pixel(input.get(), 3, 3, expected);
  for (int c = 0; c < 3; c++) EXPECT_EQ(value[c], expected[c]);
  // Reflection multiplies the offset from the centre, which is 0 here, so the same wave leaves the
  // pixel where it is.
  out = render(input.get(), {0, 1, 1, 90, 50});
  get_pixel(out.get(), 2, 2, value);
  get_pixel(input.get(), 2, 2, expected);
  for (int c = 0; c < 3; c++) EXPECT_EQ(value[c], expected[c]);
}

TEST_F(WaveHost, BlackenGivesTransparentBlackBeyondTheFrame) {
  for (int model : kModels) {
    SCOPED_TRACE(KT_CModels::name(model));
    auto input = pattern_frame(5, 5, model);
    // An amplitude of 100 throws the whole top row of a 5 x 5 frame outside. Even at the corners,
    // where the sine is only about -0.08, the shift is about 8 pixels.
    auto out = render(input.get(), {1, 0, 100, 90, 50});
    double black[4], value[4];
    outside_value(model, black);
    for (int x = 0; x < 5; x++) {
      get_pixel(out.get(), x, 0, value);
      for (int c = 0; c < KT_CModels::components(model); c++) EXPECT_EQ(value[c], black[c]) << x;
    }
  }
  double black[4];
  outside_value(BC_YUVA8888, black);
  EXPECT_EQ(black[1], 128);
  EXPECT_EQ(black[2], 128);
  EXPECT_EQ(black[3], 0);
}

TEST_F(WaveHost, EdgeRulesOfSmearAndBlacken) {
  // Reflective, 5 x 5, phase 234 and wavelength 50 (L 1.25): at distance 2
  // the sine is 1, so d is the amplitude and pixel (0, 2) samples row 2 at
  // u = 2 - 2 d; pixel (4, 2) at u = 2 + 2 d.
  auto input = position_frame(5, 5);
  // Distance 2 over L = 1.25 is 1.6 turns, or 576 degrees; adding the phase of 234 gives 810,
  // which is 90 after two full turns. Row 2 is the centre row, so its vertical offset is 0 and
  // green stays 3 unless black is mixed in: 0.75 x 3 = 2.25.
  struct Case {
    int mode;
    float amplitude;
    int x;
    double red, green;  // column + 1 and row + 1 (3) sampled; black is 0
  } cases[] = {
      // u = -1.5: smear holds it to column 0; blacken: both neighbours outside.
      {0, 1.75f, 0, 1, 3},
      {1, 1.75f, 0, 0, 0},
      // u = -0.25: smear column 0; blacken three quarters of column 0 and a
      // quarter of black.
      {0, 1.125f, 0, 1, 3},
      {1, 1.125f, 0, 0.75, 2.25},
      // u = 4, the last column, in both modes.
      {0, 1, 4, 5, 3},
      {1, 1, 4, 5, 3},
      // u = 5.5 beyond the last column: smear holds it there.
      {0, 1.75f, 4, 5, 3},
      {1, 1.75f, 4, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " amplitude " + std::to_string(c.amplitude) +
                 " x " + std::to_string(c.x));
    auto out = render(input.get(), {c.mode, 1, c.amplitude, 234, 50});
    double value[3];
    get_pixel(out.get(), c.x, 2, value);
    EXPECT_NEAR(value[0], c.red, 1e-5);
    EXPECT_NEAR(value[1], c.green, 1e-5);
  }
}

TEST_F(WaveHost, WideFrameScalesTheVerticalShiftByHalf) {
  // 200 x 100: sx 1, sy 2, R 100, so L = wavelength.
  auto input = position_frame(200, 100);
  auto out = render(input.get(), {0, 0, 3, 20, 25});
  int checked = 0;
  // The 10 pixel margin keeps the sampled positions inside the picture, since the shift is at most
  // 3 across and 1.5 down. Nearer the edge, smear would hold the position and the value read back
  // would no longer be the plain shift.
  for (int y = 10; y < 90; y += 7)
    for (int x = 10; x < 190; x += 11) {
      const double dx = x - 99.5, dy = (y - 49.5) * 2;
      const double d = 3 * std::sin(std::hypot(dx, dy) / 25 * 2 * M_PI + 20 * M_PI / 180);
      double value[3];
      get_pixel(out.get(), x, y, value);
      // Red holds the sampled column plus one, so taking off 1 and x leaves the horizontal shift
      // alone. The vertical shift is halved because it is divided by sy = 2.
      EXPECT_NEAR(value[0] - 1 - x, d, 1e-4) << x << "," << y;
      EXPECT_NEAR(value[1] - 1 - y, d / 2, 1e-4) << x << "," << y;
      checked++;
    }
  // Guards against loops that check nothing; the steps above visit 12 rows of 17 pixels, 204 in
  // all.
  EXPECT_GT(checked, 100);
}

TEST_F(WaveHost, PackagesTakeTheirBandsAndWorkerCountsAgree) {
  for (int model : {BC_RGBA8888, BC_YUV161616, BC_RGB_FLOAT}) {
    SCOPED_TRACE(KT_CModels::name(model));
    auto picture = pattern_frame(37, 23, model);
    std::unique_ptr<VFrame> first;
    for (int processors : {0, 1, 8}) {
      make(processors);
      auto out = render(picture.get(), {1, 0, 4, 10, 20});
      // The engine has one client more than the processor count, so a count of 0 still leaves one
      // to do the work.
      EXPECT_EQ(client->engine->get_total_clients(), processors + 1);
      // The first worker count supplies the picture that the others must match exactly, so a band
      // that is missed, or split in the wrong place, shows up here.
      if (!first) first = std::move(out);
      else EXPECT_TRUE(out->equals(first.get())) << processors;
    }
  }
}

// -- the frame step ------------------------------------------------------------------------

TEST_F(WaveHost, SmallAmplitudeOrWavelengthPassesTheFrameThrough) {
  // Each setting has an amplitude or a wavelength within 0.001 of zero. The negative amplitude
  // shows that its size is what counts, and the reflective one with amplitude 0 shows that the
  // picture is passed on and not collapsed to its centre.
  const Setting settings[] = {
      {0, 0, 10, 0, 0.0005f}, {0, 0, 0.0005f, 0, 10}, {1, 1, 0, 90, 10}, {1, 0, -0.0005f, 90, 10}};
  for (const Setting& s : settings) {
    SCOPED_TRACE(keyframe(s));
    auto input = pattern_frame(13, 7, BC_RGBA16161616);
    auto out = render(input.get(), s);
    EXPECT_TRUE(out->equals(input.get()));
    auto frame = copy_of(input.get());
    client->process_realtime(frame.get(), frame.get());
    EXPECT_TRUE(frame->equals(input.get()));
  }
  // The shortcut is taken before any working state is made, even when input and output are the
  // same frame.
  EXPECT_EQ(client->engine, nullptr);
  EXPECT_EQ(client->temp_frame, nullptr);
}

TEST_F(WaveHost, InPlaceEqualsSeparateFramesAndFollowsTheFrameSize) {
  for (int model : kModels) {
    SCOPED_TRACE(KT_CModels::name(model));
    // The sizes shrink and grow in turn within one client, so a temporary frame left over from the
    // previous size would be caught.
    for (auto [w, h] : {std::pair{64, 48}, {32, 24}, {1, 1}, {1, 9}, {9, 1}, {40, 60}}) {
      auto input = pattern_frame(w, h, model);
      for (int mode : {0, 1}) {
        auto separate = render(input.get(), {mode, 0, 6, 45, 15});
        auto frame = copy_of(input.get());
        // Drawing in place needs a copy of the input, because a displaced pixel may read one that
        // has already been overwritten. The temporary frame must have the size of the current
        // picture.
        client->process_realtime(frame.get(), frame.get());
        EXPECT_TRUE(frame->equals(separate.get())) << w << "x" << h << " mode " << mode;
        EXPECT_EQ(client->temp_frame->get_w(), w);
        EXPECT_EQ(client->temp_frame->get_h(), h);
      }
    }
  }
}

TEST_F(WaveHost, OtherModelsShowTheInput) {
  auto input = pattern_frame(9, 5, BC_A8);
  // These settings would visibly displace the picture in a supported model, so equality shows that
  // the frame was copied unchanged.
  auto out = render(input.get(), {0, 0, 5, 5, 5});
  EXPECT_TRUE(out->equals(input.get()));
}

TEST_F(WaveHost, PositionsThatAreNoNumberShowBlack) {
  const float inf = INFINITY, nan = NAN;
  // Only finite output is asked of this list, because the settings do not all lead to black: an
  // infinite phase has no sine, but an infinite wavelength just makes every angle equal to the
  // phase. Values such as 1e30 are real numbers, yet too large to become a pixel index.
  const Setting settings[] = {{0, 0, nan, 0, 10},  {1, 0, nan, 0, 10},  {0, 1, inf, 0, 10},
                              {1, 1, inf, 0, 10},  {0, 0, 1e30f, 0, 10}, {1, 0, -1e30f, 0, 10},
                              {0, 0, 5, inf, 10},  {0, 0, 5, 0, inf},    {0, 0, 5, 0, nan},
                              {1, 1, 5, 1e30f, -1}};
  auto input = pattern_frame(9, 7, BC_RGBA_FLOAT);
  for (const Setting& s : settings) {
    SCOPED_TRACE(keyframe(s));
    auto out = render(input.get(), s);
    for (int y = 0; y < 7; y++)
      for (int x = 0; x < 9; x++) {
        double value[4];
        get_pixel(out.get(), x, y, value);
        for (double c : value) ASSERT_TRUE(std::isfinite(c)) << x << "," << y;
      }
  }
  // Amplitude NaN: every position is no number, the whole frame black.
  auto out = render(input.get(), {0, 0, nan, 0, 10});
  // This frame is never written to, so the comparison relies on a new VFrame starting out as
  // zeros.
  auto black = std::make_unique<VFrame>(9, 7, BC_RGBA_FLOAT);
  EXPECT_TRUE(out->equals(black.get()));
  // Reflective with an infinite amplitude: the centre row of an odd frame
  // has 0 x inf in one coordinate.
  out = render(input.get(), {0, 1, inf, 90, 10});
  // Pixel (4, 3) is the centre of a 9 x 7 frame, so both of its offsets are 0 and both coordinates
  // are lost.
  double value[4];
  get_pixel(out.get(), 4, 3, value);
  for (double c : value) EXPECT_EQ(c, 0);
}

// -- the kept sines ------------------------------------------------------------------------

// The sines, with the vector form and without, give wave_render_rows' bytes:
// every model, both modes and reflections, widths about the vectors' four
// and eight and a full 1920 row, padded rows, far and non-number float
// pixels and settings that put positions beyond the frame or nowhere.
TEST(WaveSinesTest, SinesGiveThePixelByPixelFormBitForBit) {
  const float inf = INFINITY, nan = NAN;
  // NaN of both signs, infinities, huge values, negative zero and a denormal are included because
  // a vector blend could treat them differently from the plain one. This is why the results are
  // compared by bits: NaN never equals itself.
  const float far[] = {nan, -nan, inf, -inf, 1e30f, -1e30f, -0.0f, 1e-40f};
  struct Size {
    int w, h;
    long padding;
  } sizes[] = {{1, 1, 0},  {2, 1, 0},  {1, 9, 0},  {9, 1, 0},  {7, 2, 0},   {15, 7, 0},
               {16, 9, 0}, {17, 4, 0}, {31, 5, 0}, {33, 8, 0}, {8, 33, 0},  {24, 13, 64},
               {19, 6, 40}, {48, 48, 0}, {1920, 3, 0}};
  const Setting settings[] = {{0, 0, 10, 0, 20},   {1, 0, 10, 0, 20},     {0, 1, 3, 45, 30},
                              {1, 1, 2.5f, 90, 5}, {0, 0, 100, 300, 1},   {1, 0, 60, 10, 50},
                              {1, 1, 40, 200, 7},  {0, 0, nan, 0, 10},    {1, 1, inf, 90, 10},
                              {0, 1, 1e30f, 0, 3}, {1, 0, -7, -90, -10},  {0, 0, 5, 0, 1e-30f}};
  for (int model : kModels)
    for (const Size& size : sizes) {
      const int pixel = KT_CModels::calculate_pixelsize(model);
      // Padded rows are wider in memory than their pixels, which catches code that steps by width
      // instead of by bytes per line. The -1 is passed when no padding is wanted.
      const long bpl = size.padding ? (long)size.w * pixel + size.padding : -1;
      VFrame input(size.w, size.h, model, bpl);
      fill_noise(&input, 11 + size.w, far, 8, 5);
      // One object serves all the settings of a size, so prepare must replace sines that belong to
      // the setting before. It has to run before render_rows for each new config.
      WaveSines sines;
      for (const Setting& s : settings) {
        SCOPED_TRACE(std::string(KT_CModels::name(model)) + " " + std::to_string(size.w) + "x" +
                     std::to_string(size.h) + " " + keyframe(s));
        WaveConfig config;
        config.mode = s.mode, config.reflective = s.reflective;
        config.amplitude = s.amplitude, config.phase = s.phase, config.wavelength = s.wavelength;
        sines.prepare(size.w, size.h, config);
        VFrame expected(size.w, size.h, model, bpl);
        wave_render_rows(&input, &expected, config, 0, size.h);
        for (bool use_vector : {true, false}) {
          VFrame out(size.w, size.h, model, bpl);
          fill_pattern(&out, 3);
          // Two bands, as two packages draw them.
          sines.render_rows(&input, &out, config, 0, size.h / 2, use_vector);
          // The second band starts where the first ends, at h / 2 rounded down. With 9 rows the
          // bands hold 4 and 5; with a single row the first is empty and must draw nothing.
          sines.render_rows(&input, &out, config, size.h / 2, size.h, use_vector);
          std::string where;
          EXPECT_TRUE(same_pixel_bits(&out, &expected, &where)) << use_vector << " at " << where;
        }
        // Without AVX2 the explicit tier cannot be run, so only the two forms above are checked on
        // such a processor.
        if (!avx2_usable()) continue;
        // The 256-bit form, on processors that would take the 512-bit one too.
        VFrame out(size.w, size.h, model, bpl);
        fill_pattern(&out, 3);
        sines.render_rows(&input, &out, config, 0, size.h / 2, VectorTier::Avx2);
        sines.render_rows(&input, &out, config, size.h / 2, size.h, VectorTier::Avx2);
        std::string where;
        EXPECT_TRUE(same_pixel_bits(&out, &expected, &where)) << "avx2 at " << where;
      }
    }
}

TEST(WaveSinesTest, SinesAreMadeAgainForANewSizeWavelengthOrPhase) {
  WaveSines sines;
  WaveConfig config;
  config.reset(10);
  // Steps change the wavelength, then the phase, then the size, each alone, and the last returns
  // to the first settings. Sines kept by mistake from any step before would give a wrong picture.
  struct Step {
    int w, h;
    float wavelength, phase;
  } steps[] = {{20, 10, 10, 0}, {20, 10, 30, 0}, {20, 10, 30, 45}, {9, 31, 30, 45}, {20, 10, 10, 0}};
  for (const Step& step : steps) {
    config.wavelength = step.wavelength, config.phase = step.phase;
    sines.prepare(step.w, step.h, config);
    // Rows above and below the centre lie at equal distances, so only half of them are stored,
    // with the middle row counted for odd heights: 9 x 31 keeps 9 x 16 = 144 sines, 20 x 10 keeps
    // 100.
    EXPECT_EQ(sines.sines.size(), (size_t)(step.w * ((step.h + 1) / 2)));
    auto input = pattern_frame(step.w, step.h, BC_RGBA8888);
    VFrame out(step.w, step.h, BC_RGBA8888), expected(step.w, step.h, BC_RGBA8888);
    sines.render_rows(input.get(), &out, config, 0, step.h);
    wave_render_rows(input.get(), &expected, config, 0, step.h);
    EXPECT_TRUE(out.equals(&expected)) << step.w << "x" << step.h << " " << step.wavelength << " "
                                       << step.phase;
  }
}

// -- keyframes ------------------------------------------------------------------------------

TEST_F(WaveHost, ModeAndReflectiveComeFromTheEarlierKeyframe) {
  th.add_keyframe(0, keyframe({0, 0, 10, 0, 10}).c_str());
  th.add_keyframe(100, keyframe({1, 1, 30, 90, 50}).c_str());
  // Position 50 is halfway, so the floats are means: amplitude (10 + 30) / 2 = 20, phase 45,
  // wavelength 30. Mode and reflective cannot be blended and hold the earlier values right up to
  // position 99.
  EXPECT_EQ(load_at(50), 1);
  EXPECT_EQ(client->config.mode, 0);
  EXPECT_EQ(client->config.reflective, 0);
  EXPECT_FLOAT_EQ(client->config.amplitude, 20);
  EXPECT_FLOAT_EQ(client->config.phase, 45);
  EXPECT_FLOAT_EQ(client->config.wavelength, 30);
  load_at(99);
  EXPECT_EQ(client->config.mode, 0);
  EXPECT_FLOAT_EQ(client->config.amplitude, 29.8f);
  load_at(100);
  EXPECT_EQ(client->config.mode, 1);
  EXPECT_EQ(client->config.reflective, 1);
  // Nothing follows the keyframe at 100, so 150 gives the same values as the load just before it
  // and no change is reported.
  EXPECT_EQ(load_at(150), 0);
  // A change below 0.001 in the floats is no change; one in mode is.
  th.add_keyframe(100, keyframe({1, 1, 30.0005f, 90.0005f, 50.0005f}).c_str());
  EXPECT_EQ(load_at(150), 0);
  th.add_keyframe(100, keyframe({2, 1, 30, 90, 50}).c_str());
  EXPECT_EQ(load_at(150), 1);
}

// Squeezes positions by 100, so that distinct keyframes can land on one local position: 10 and 20
// both become 0.
class CoarseWave : public WaveEffect {
 public:
  using WaveEffect::WaveEffect;
  int64 edl_to_local(int64 position) override { return position / 100; }
};

TEST_F(WaveHost, KeyframesAtOnePositionGiveTheEarlierOne) {
  // The inherited client pointer still refers to the effect made in SetUp, so this test must work
  // through coarse alone.
  auto* coarse = static_cast<WaveEffect*>(
      th.create([](PluginServer* s) -> PluginClient* { return new CoarseWave(s); }));
  th.add_keyframe(10, keyframe({1, 0, 20, 5, 7}).c_str());
  th.add_keyframe(20, keyframe({0, 1, 40, 90, 1}).c_str());
  th.get_server()->source_position = 15;
  coarse->load_configuration();
  // With no distance between the keyframes there is no fraction to blend by, and dividing by it
  // would give NaN. The floats must therefore equal the earlier keyframe's exactly.
  EXPECT_EQ(coarse->config.mode, 1);
  EXPECT_EQ(coarse->config.reflective, 0);
  EXPECT_EQ(coarse->config.amplitude, 20);
  EXPECT_EQ(coarse->config.phase, 5);
  EXPECT_EQ(coarse->config.wavelength, 7);
}

TEST_F(WaveHost, KeyframeTextKeepsModeAndReflective) {
  KeyFrame in;
  in.set_data(keyframe({1, 1, 12.25f, 400, -3}).c_str());
  client->read_data(&in);
  KeyFrame saved;
  client->save_data(&saved);
  const std::string text = saved.get_data();
  // Searching backwards from position 0 can only match at the very start, so this asks whether the
  // text begins with the tag.
  EXPECT_EQ(text.rfind("<WAVE MODE=\"1\" REFLECTIVE=\"1\" AMPLITUDE=", 0), 0u) << text;
  EXPECT_LT(text.find("PHASE="), text.find("WAVELENGTH=")) << text;
  EXPECT_NE(text.find("></WAVE>\n"), std::string::npos) << text;
  // Zeroing the config first ensures that the values checked below come from the saved text and
  // are not left over.
  client->config.reset(0);
  client->read_data(&saved);
  EXPECT_EQ(client->config.mode, 1);
  EXPECT_EQ(client->config.reflective, 1);
  EXPECT_EQ(client->config.amplitude, 12.25f);
  EXPECT_EQ(client->config.phase, 400);  // nothing is clamped on reading
  EXPECT_EQ(client->config.wavelength, -3);

  // Attributes that are absent leave their fields alone, and the MODE of a foreign tag is not
  // taken for the effect's own.
  KeyFrame partial;
  partial.set_data("<WAVE PHASE=\"7\"></WAVE><OTHER MODE=\"0\">");
  client->read_data(&partial);
  EXPECT_EQ(client->config.mode, 1);
  EXPECT_EQ(client->config.phase, 7);

  // The actions clear both.
  std::string error;
  client->set_param("default_settings", "", error);
  EXPECT_EQ(client->config.mode, 0);
  EXPECT_EQ(client->config.reflective, 0);
  // Reading the saved text sets both fields to 1 again; otherwise the reset that follows would
  // have nothing to clear.
  client->read_data(&saved);
  client->set_param("reset", "", error);
  EXPECT_EQ(client->config.mode, 0);
  EXPECT_EQ(client->config.reflective, 0);
}

// The selector 0 clears all, 1 to 3 clear amplitude, phase or wavelength alone, and 10 sets the
// defaults. All five fields start nonzero, so both a missed clear and one too many are seen.
TEST(WaveConfigReset, ClearsOneFieldOrAllOrSetsDefaults) {
  struct Case {
    int which;
    Setting expected;
  } cases[] = {{0, {0, 0, 0, 0, 0}},   {1, {1, 1, 0, 2, 3}},   {2, {1, 1, 1, 0, 3}},
               {3, {1, 1, 1, 2, 0}},   {10, {0, 0, 10, 0, 10}}};
  for (const Case& c : cases) {
    WaveConfig config;
    config.mode = 1, config.reflective = 1, config.amplitude = 1, config.phase = 2,
    config.wavelength = 3;
    config.reset(c.which);
    EXPECT_EQ(config.mode, c.expected.mode) << c.which;
    EXPECT_EQ(config.reflective, c.expected.reflective) << c.which;
    EXPECT_EQ(config.amplitude, c.expected.amplitude) << c.which;
    EXPECT_EQ(config.phase, c.expected.phase) << c.which;
    EXPECT_EQ(config.wavelength, c.expected.wavelength) << c.which;
  }
}

// -- parameter surface --------------------------------------------------------------------

std::vector<std::string> translated;
// Returns its argument unchanged, so labels stay readable in the checks, and notes the order of
// calls in the list above. That list outlives a single test and must be cleared before use.
const char* recording_translator(const char* text) {
  translated.push_back(text);
  return text;
}

TEST(WaveDescribe, ParametersAndControls) {
  translated.clear();
  PluginParamSet set = wave_describe(5, 90, 20, recording_translator);
  // The parameter labels come first, then group and label for each slider, then the two actions.
  // The empty group of the actions is not sent for translation.
  EXPECT_EQ(translated,
            (std::vector<std::string>{"Amplitude", "Phase", "Wavelength", "Wave", "Amplitude",
                                      "Wave", "Phase", "Wave", "Wavelength", "Reset", "Default"}));
  struct Param {
    const char *name, *label, *value;
    double max;
  } params[] = {{"amplitude", "Amplitude", "5", 100}, {"phase", "Phase", "90", 360},
                {"wavelength", "Wavelength", "20", 50}};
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
  } controls[] = {{"slider", "Amplitude", "Wave", "amplitude", "decimals=2;step=0.01"},
                  {"slider", "Phase", "Wave", "phase", "decimals=2;step=0.01"},
                  {"slider", "Wavelength", "Wave", "wavelength", "decimals=2;step=0.01"},
                  {"action", "Reset", "", "reset", ""},
                  {"action", "Default", "", "default_settings", ""}};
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

TEST_F(WaveHost, SetParamValues) {
  // Each case starts from 1, 1, 1, 2, 3. Numbers are held to the parameter's range, so phase 400
  // becomes 360 and wavelength 75 becomes 50; text that is no number counts as 0. The actions
  // ignore their value.
  struct Case {
    const char *name, *value;
    Setting expected;
  } cases[] = {
      {"phase", "400", {1, 1, 1, 360, 3}},         {"amplitude", "-5", {1, 1, 0, 2, 3}},
      {"amplitude", "250", {1, 1, 100, 2, 3}},     {"wavelength", "abc", {1, 1, 1, 2, 0}},
      {"wavelength", "75", {1, 1, 1, 2, 50}},      {"phase", "12.5", {1, 1, 1, 12.5f, 3}},
      {"reset", "x", {0, 0, 0, 0, 0}},             {"default_settings", "", {0, 0, 10, 0, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    client->config.mode = 1, client->config.reflective = 1, client->config.amplitude = 1,
    client->config.phase = 2, client->config.wavelength = 3;
    std::string error;
    EXPECT_EQ(client->set_param(c.name, c.value, error), 0);
    EXPECT_EQ(client->config.mode, c.expected.mode);
    EXPECT_EQ(client->config.reflective, c.expected.reflective);
    EXPECT_EQ(client->config.amplitude, c.expected.amplitude);
    EXPECT_EQ(client->config.phase, c.expected.phase);
    EXPECT_EQ(client->config.wavelength, c.expected.wavelength);
  }
  // Names are matched with their case, so "Phase" is refused. Mode and reflective live in
  // keyframes but cannot be set as parameters. A refused name must leave the config as it was.
  for (const char* name : {"depth", "mode", "reflective", "Phase"}) {
    client->config.reset(10);
    std::string error;
    EXPECT_EQ(client->set_param(name, "1", error), -1);
    EXPECT_EQ(error, std::string("no_such_param: '") + name + "'");
    EXPECT_EQ(client->config.mode, 0);
    EXPECT_EQ(client->config.amplitude, 10);
  }
  // Calling set_param changes the config without telling the server; user actions in the window do
  // tell it, as the window tests count.
  EXPECT_EQ(th.get_server()->configure_changes, 0);
}

// -- window ------------------------------------------------------------------------------

class WaveWindowTest : public WaveHost {
 protected:
  // The base SetUp must run first, since the window is opened for the client that it makes.
  void SetUp() override {
    WaveHost::SetUp();
    window = static_cast<WaveWindow*>(th.open_window());
    ASSERT_NE(window, nullptr);
  }
  // Reads the settings back from the server's default keyframe through a separate effect. Checks
  // on it show what the window actually stored, which client->config alone would not prove.
  WaveConfig stored() {
    WaveEffect reader(nullptr);
    reader.read_data(th.get_server()->get_default_keyframe());
    return reader.config;
  }
  WaveWindow* window = nullptr;
};

TEST_F(WaveWindowTest, Layout) {
  EXPECT_EQ(window->get_w(), 420);
  EXPECT_EQ(window->get_h(), 160);
  EXPECT_EQ(window->get_resizable(), 0);
  for (const char* title : {"Amplitude:", "Phase:", "Wavelength:"})
    EXPECT_NE(kt_find_widget(window, "Title", title), nullptr) << title;
  EXPECT_EQ(kt_find_widgets(window, "FSlider").size(), 3u);
  EXPECT_EQ(kt_find_widgets(window, "TextBox").size(), 3u);
  // Mode and reflective have no control in the window, so the user can change them only through
  // Reset and Default, which zero both.
  EXPECT_EQ(kt_find_widgets(window, "CheckBox").size(), 0u);
  EXPECT_NE(kt_find_widget(window, "GenericButton", "Reset"), nullptr);
  EXPECT_NE(kt_find_widget(window, "GenericButton", "Default"), nullptr);
  EXPECT_EQ(window->amplitude_slider->get_x(), 200);
  EXPECT_EQ(window->amplitude_slider->get_w(), 180);
  EXPECT_EQ(window->phase_slider->get_y(), 50);
  EXPECT_EQ(window->wavelength_slider->get_y(), 80);
  EXPECT_EQ(window->wavelength_clr->get_x(), 200 + 180 + 10);
  EXPECT_EQ(window->reset->get_y(), 130);
  EXPECT_EQ(window->default_settings->get_x(), 310);
}

TEST_F(WaveWindowTest, TypedValuesAreHeldToTheRangeAndMoveTheSlider) {
  // The typed 75 is over the limit of 50, and the held value has to reach the config, the slider
  // and the stored keyframe alike.
  window->wavelength_text->user_type("75");
  EXPECT_EQ(client->config.wavelength, 50);
  EXPECT_EQ(window->wavelength_slider->get_value(), 50);
  EXPECT_EQ(stored().wavelength, 50);
  window->phase_slider->user_move(123);
  EXPECT_EQ(client->config.phase, 123);
  EXPECT_STREQ(window->phase_text->get_text(), "123.00");
  // Two user actions give two changes: moving the slider to follow the text, or the text to follow
  // the slider, must not report a further one.
  EXPECT_EQ(th.get_server()->configure_changes, 2);
}

TEST_F(WaveWindowTest, ClearResetAndDefaultZeroModeAndReflective) {
  th.set_default_keyframe(keyframe({1, 1, 5, 6, 7}).c_str());
  // Storing a keyframe does not alter the client's config by itself. Without this load the click
  // would store the old settings, and mode and reflective would not be 1 afterwards.
  client->load_configuration();
  window->phase_clr->user_click();
  WaveConfig s = stored();
  EXPECT_EQ(s.mode, 1);
  EXPECT_EQ(s.reflective, 1);
  EXPECT_EQ(s.amplitude, 5);
  EXPECT_EQ(s.phase, 0);
  EXPECT_EQ(s.wavelength, 7);
  EXPECT_EQ(window->phase_slider->get_value(), 0);

  window->default_settings->user_click();
  s = stored();
  EXPECT_EQ(s.mode, 0);
  EXPECT_EQ(s.reflective, 0);
  EXPECT_EQ(s.amplitude, 10);
  EXPECT_EQ(s.wavelength, 10);
  EXPECT_EQ(window->amplitude_slider->get_value(), 10);

  // The Default click overwrote the keyframe, so nonzero values are put back to give Reset
  // something to clear.
  th.set_default_keyframe(keyframe({1, 1, 5, 6, 7}).c_str());
  client->load_configuration();
  window->reset->user_click();
  s = stored();
  EXPECT_EQ(s.mode, 0);
  EXPECT_EQ(s.reflective, 0);
  EXPECT_EQ(s.amplitude, 0);
  EXPECT_EQ(s.wavelength, 0);
}

TEST_F(WaveWindowTest, UpdateGuiWritesEveryCallUnderItsLock) {
  th.add_keyframe(0, keyframe({0, 0, 45, 5, 25}).c_str());
  client->update_gui();
  EXPECT_STREQ(window->amplitude_text->get_text(), "45.00");
  EXPECT_STREQ(window->get_last_lock_title(), "WaveEffect::update_gui");
  const int locks = window->get_lock_count();
  // The config has not changed since the last update, so getting 45.00 back shows that the widgets
  // are written on each call and not just after a change.
  window->amplitude_text->update("untouched");
  client->update_gui();
  EXPECT_STREQ(window->amplitude_text->get_text(), "45.00");
  EXPECT_EQ(window->get_lock_count(), locks + 1);
  std::string error;
  client->set_param("wavelength", "12", error);
  EXPECT_EQ(window->wavelength_slider->get_value(), 12);
  // The slider has followed set_param, but the lock count has not moved: this path updates the
  // window without taking the lock itself.
  EXPECT_EQ(window->get_lock_count(), locks + 1);
}

}  // namespace
