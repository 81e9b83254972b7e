/*
 * Checks the rotate effect from outside, by running it in a test host on small patterned or plain
 * frames, and from inside, through its public config, engine pointer and window widgets. Most
 * picture tests go through RotateRun, which gives the effect one keyframe and one input and
 * returns the output. The expected picture is worked out separately, either by a bilinear
 * reckoning in doubles or by exact pixel moves and painted bars. The remaining tests cover the
 * engine's lifetime, odd keyframe values, band counts, keyframe text and the link between widgets
 * and config.
 */
#include "rotate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "vframe.h"

// Declared here because rotate.h does not have it; host.create takes it as the way to make the
// effect.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Nine significant digits are enough for a float to read back unchanged. The longest possible text
// is about 120 characters, well within the buffer.
std::string keyframe(double angle, double x, double y, int draw) {
  char text[200];
  snprintf(text, sizeof(text),
           "<ROTATE ANGLE=\"%.9g\" PIVOT_X=\"%.9g\" PIVOT_Y=\"%.9g\" DRAW_PIVOT=\"%d\"></ROTATE>",
           angle, x, y, draw);
  return text;
}

// One host with one effect in it. Tests that must not inherit an engine or config from an earlier
// run make a new one of these.
struct RotateRun {
  TestHost host;
  RotateEffect* client;
  explicit RotateRun(int processors = 1) {
    host.set_processors(processors);
    // The cast holds because new_plugin creates a RotateEffect; it gives the tests access to
    // config and engine.
    client = static_cast<RotateEffect*>(host.create(new_plugin));
  }
  // The output gets the input's size and model, which leads process_buffer to read the picture
  // into the output frame and turn it there. The result code is handed out only if a pointer is
  // passed.
  std::unique_ptr<VFrame> run(const VFrame& input, const std::string& text, int* result = nullptr) {
    host.add_keyframe(0, text.c_str());
    host.set_input(&input);
    auto out = std::make_unique<VFrame>(input.get_w(), input.get_h(), input.get_color_model());
    const int r = host.process(out.get());
    if (result) *result = r;
    return out;
  }
};

// The turned picture reckoned by itself: the output pixel centre, taken back
// about the pivot by the angle (the engine's sense: the input at (u, v) from
// the pivot lands at (u cos a - v sin a, u sin a + v cos a)), sampled
// bilinearly with the taps held to the frame.  Sources outside the frame
// leave the cleared pixel; sources within a hair of the edge are not
// compared (mask 0).
void reference(const VFrame& in, double degrees, double px, double py, VFrame* out,
               std::vector<char>* mask) {
  const int w = in.get_w(), h = in.get_h(), n = KT_CModels::components(in.get_color_model());
  const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  mask->assign((size_t)w * h, 1);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // Distances are measured from pixel centres, hence the added half, while the pivot is a
      // whole pixel position.
      const double dx = x + 0.5 - px, dy = y + 0.5 - py;
      // This is the inverse turn, from output back to input. At 90 degrees c is 0 and s is 1, so
      // with pivot (32, 24) output pixel (x, y) looks at (y + 8.5, 55.5 - x), the centre of input
      // pixel (y + 8, 55 - x).
      const double sx = px + dx * c + dy * s, sy = py - dx * s + dy * c;
      double v[4] = {0, 0, 0, 0};
      const double margin = 1e-3;
      // So close to an edge, rounding alone decides whether a source counts as inside, and the
      // effect may fairly decide otherwise than this code.
      if (std::fabs(sx) < margin || std::fabs(sy) < margin || std::fabs(sx - w) < margin ||
          std::fabs(sy - h) < margin) {
        (*mask)[(size_t)y * w + x] = 0;
      } else if (sx > 0 && sy > 0 && sx < w && sy < h) {
        // Back from centre positions to pixel indices. With sx = 0.2, fx is -0.3, i is -1 and tx
        // is 0.7; floor is needed because a plain cast would give 0 and a negative weight.
        const double fx = sx - 0.5, fy = sy - 0.5;
        const int i = (int)std::floor(fx), j = (int)std::floor(fy);
        const double tx = fx - i, ty = fy - j;
        // Holds a tap to the frame, so column -1 reads column 0 and the border blends with itself
        // instead of with black.
        auto at = [&](int xx, int yy, double* p) {
          get_pixel(&in, std::min(std::max(xx, 0), w - 1), std::min(std::max(yy, 0), h - 1), p);
        };
        double p00[4], p10[4], p01[4], p11[4];
        at(i, j, p00), at(i + 1, j, p10), at(i, j + 1, p01), at(i + 1, j + 1, p11);
        for (int k = 0; k < n; k++)
          v[k] = (p00[k] * (1 - tx) + p10[k] * tx) * (1 - ty) + (p01[k] * (1 - tx) + p11[k] * tx) * ty;
      }
      set_pixel(out, x, y, v);
    }
}

// Largest difference over the compared pixels; integer reference values
// are compared before rounding.
double masked_difference(const VFrame& a, const std::vector<double>& b, const std::vector<char>& mask) {
  // The expected values lie four to a pixel whatever the model, so the index uses 4 while only the
  // n components the model has are compared.
  const int w = a.get_w(), h = a.get_h(), n = KT_CModels::components(a.get_color_model());
  double worst = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      if (!mask[(size_t)y * w + x]) continue;
      double v[4];
      get_pixel(&a, x, y, v);
      for (int k = 0; k < n; k++)
        worst = std::max(worst, std::fabs(v[k] - b[((size_t)y * w + x) * 4 + k]));
    }
  return worst;
}

TEST(Rotate, TheTurnMatchesTheReckoning) {
  // The tolerance is in the model's own units: one step for 8 bits, 1e-5 for float. The cases
  // include negative angles, one beyond a full turn and pivots off the centre.
  struct Case {
    int model;
    double angle, pivot_x, pivot_y, tolerance;
  } cases[] = {
      {BC_RGBA8888, 30, 50, 50, 1},      {BC_RGBA8888, -45, 25, 70, 1},
      {BC_RGBA8888, 200, 10, 90, 1},     {BC_RGB_FLOAT, 30, 50, 50, 1e-5},
      {BC_RGB_FLOAT, -12.5, 80, 20, 1e-5}, {BC_RGB_FLOAT, 361, 50, 50, 1e-5},
  };
  for (const Case& c : cases) {
    VFrame input(64, 48, c.model);
    fill_pattern(&input, 3);
    RotateRun run;
    int result = -1;
    auto out = run.run(input, keyframe(c.angle, c.pivot_x, c.pivot_y, 0), &result);
    EXPECT_EQ(result, 0);
    // Repeats the effect's single-precision truncation, since a pivot off by a fraction would
    // shift the whole picture. Pivot 25, 70 on 64x48 gives 16 and 33, the latter from 33.6.
    const double px = std::trunc((float)64 * (float)c.pivot_x / 100.0f);
    const double py = std::trunc((float)48 * (float)c.pivot_y / 100.0f);
    // The reference in doubles: kept unrounded beside the frame.
    const int w = 64, h = 48, n = KT_CModels::components(c.model);
    std::vector<double> expected((size_t)w * h * 4, 0);
    std::vector<char> mask;
    // Reckon on the input's own values (model units) through a float frame.
    VFrame reference_frame(w, h, BC_RGBA_FLOAT);
    {
      // The input is copied as numbers into a float frame, so that the reference for 8-bit models
      // keeps its fractions and the tolerance does not have to cover a second rounding.
      VFrame in_units(w, h, BC_RGBA_FLOAT);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          double v[4] = {0, 0, 0, 0};
          get_pixel(&input, x, y, v);
          set_pixel(&in_units, x, y, v);
        }
      reference(in_units, c.angle, px, py, &reference_frame, &mask);
    }
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        double v[4];
        get_pixel(&reference_frame, x, y, v);
        for (int k = 0; k < n; k++) expected[((size_t)y * w + x) * 4 + k] = v[k];
      }
    EXPECT_LE(masked_difference(*out, expected, mask), c.tolerance)
        << KT_CModels::name(c.model) << " " << c.angle;
  }
}

TEST(Rotate, QuarterTurnAboutTheCentreMovesPixelsExactly) {
  VFrame input(64, 48, BC_RGBA8888);
  fill_pattern(&input, 8);
  RotateRun run;
  auto out = run.run(input, keyframe(90, 50, 50, 0));
  // Pivot (32, 24): output (x, y) takes input (y + 8, 55 - x) where that
  // lies in the frame; the rest stays cleared.
  int bad = 0;
  // Since sy = 55 - x must lie in 0 to 47, only columns 8 to 55 receive picture; the eight columns
  // on each side must be zero in all four components. The comparison is exact, as a quarter turn
  // lands on pixel centres.
  for (int y = 0; y < 48; y++)
    for (int x = 0; x < 64; x++) {
      const int sx = y + 8, sy = 55 - x;
      unsigned char expected[4] = {0, 0, 0, 0};
      if (sx >= 0 && sx < 64 && sy >= 0 && sy < 48) memcpy(expected, input.get_row(sy) + 4 * sx, 4);
      // Counts each wrong pixel but reports only the first five, to keep a broken turn from
      // flooding the log.
      if (memcmp(out->get_row(y) + 4 * x, expected, 4) != 0 && bad++ < 5)
        ADD_FAILURE() << x << "," << y;
    }
}

// A null engine after the run shows that the picture took the direct read, which an equal output
// alone would not prove.
TEST(Rotate, IdentityReadsWithoutAnEngine) {
  VFrame input(32, 16, BC_RGBA8888);
  fill_pattern(&input, 1);
  RotateRun run;
  int result = -1;
  auto out = run.run(input, keyframe(0, 50, 50, 0), &result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(out->equals(&input));
  EXPECT_EQ(run.client->engine, nullptr);
  // With the cross it goes through the engine.
  RotateRun cross;
  // On 32x16 the cross has arm length and width 0, so it comes down to a white pixel at (16, 8)
  // and a black one at (17, 9), enough to make the frames differ.
  auto marked = cross.run(input, keyframe(0, 50, 50, 1), &result);
  EXPECT_EQ(result, 0);
  EXPECT_NE(cross.client->engine, nullptr);
  EXPECT_FALSE(marked->equals(&input));
}

// At angle 0 with the cross on, the picture still passes through the engine, so the plain grey
// around the bars also checks that a turn by nothing changes nothing.
TEST(Rotate, ThePivotCrossPixelByPixel) {
  const int w = 1920, h = 1080;
  const double grey[4] = {100, 100, 100, 255};
  auto input = solid_frame(w, h, BC_RGBA8888, grey);
  RotateRun run;
  auto out = run.run(*input, keyframe(0, 50, 50, 1));
  // cx 960, cy 540, r 24, t 4.
  VFrame expected(*input);
  auto paint = [&](int x, int y, unsigned char value) {
    unsigned char* p = expected.get_row(y) + 4 * x;
    p[0] = p[1] = p[2] = value;
    p[3] = 255;
  };
  // The four bars are painted in the effect's order, since the vertical ones cover the horizontal
  // ones where they meet.
  for (int k = 0; k <= 4; k++)
    for (int x = 960 - 24 - k; x <= 960 + 24 - k; x++) paint(x, 540 - k, 255);
  for (int k = 1; k <= 5; k++)
    for (int x = 960 - 24 + k; x <= 960 + 24 + k; x++) paint(x, 540 + k, 0);
  for (int k = 0; k <= 4; k++)
    for (int y = 540 - 24 - k; y <= 540 + 24 - k; y++) paint(960 - k, y, 255);
  for (int k = 1; k <= 5; k++)
    for (int y = 540 - 24 + k; y <= 540 + 24 + k; y++) paint(960 + k, y, 0);
  EXPECT_TRUE(out->equals(&expected));
  // White rows 540 ... 536 and black rows 541 ... 545 at the bar's left end.
  for (int y = 536; y <= 540; y++) EXPECT_EQ(out->get_row(y)[4 * (960 - 24 - (540 - y))], 255) << y;
  // For the black rows the column checked is the right end of each line: row 545 ends at 960 + 24
  // + 5 = 989.
  for (int y = 541; y <= 545; y++) EXPECT_EQ(out->get_row(y)[4 * (960 + 24 + (y - 540))], 0) << y;
}

// The last case has exactly 1000 rows and so pins the height limit as strict; the first is high
// enough but not wide enough.
TEST(Rotate, TheEngineIsDroppedAfterLargeFrames) {
  struct Case {
    int w, h;
    bool kept;
  } cases[] = {{1920, 1080, true}, {2048, 1080, false}, {2048, 1000, true}};
  for (const Case& c : cases) {
    VFrame input(c.w, c.h, BC_RGB888);
    RotateRun run;
    run.run(input, keyframe(30, 50, 50, 0));
    EXPECT_EQ(run.client->engine != nullptr, c.kept) << c.w << "x" << c.h;
  }
}

// Each pair runs with the cross on, so pivots far outside the frame go through the line drawing as
// well as the turn. 1e30 is finite and does reach the engine, unlike nan and inf.
TEST(Rotate, HostileKeyframesStayFinite) {
  const char* values[] = {"nan", "inf", "-inf", "1e30", "-1e30"};
  VFrame input(40, 30, BC_RGBA_FLOAT);
  fill_pattern(&input, 2);
  for (const char* angle : values)
    for (const char* pivot : values) {
      RotateRun run;
      std::string text = std::string("<ROTATE ANGLE=\"") + angle + "\" PIVOT_X=\"" + pivot +
                         "\" PIVOT_Y=\"" + pivot + "\" DRAW_PIVOT=\"1\"></ROTATE>";
      int result = -1;
      auto out = run.run(input, text, &result);
      EXPECT_EQ(result, 0);
      for (int y = 0; y < 30; y++)
        for (int i = 0; i < 40 * 4; i++)
          ASSERT_TRUE(std::isfinite(((float*)out->get_row(y))[i])) << angle << " " << pivot;
    }
  // An angle that is no number leaves the cleared output.
  RotateRun run;
  // The cross is off here because it would be drawn over the cleared frame and spoil the
  // comparison.
  auto out = run.run(input, "<ROTATE ANGLE=\"nan\" DRAW_PIVOT=\"0\"></ROTATE>");
  VFrame cleared(40, 30, BC_RGBA_FLOAT);
  cleared.clear_frame();
  EXPECT_TRUE(out->equals(&cleared));
}

TEST(Rotate, OneAndNineClientsAgree) {
  VFrame input(97, 61, BC_RGBA8888);
  fill_pattern(&input, 5);
  // process_buffer adds one to the processor count, hence 0 and 8 for one and nine. The 61 rows do
  // not divide evenly by nine, and the results must agree to the byte, whatever the split.
  RotateRun one(0), nine(8);
  auto a = one.run(input, keyframe(33, 40, 60, 1));
  auto b = nine.run(input, keyframe(33, 40, 60, 1));
  EXPECT_TRUE(a->equals(b.get()));
}

TEST(Rotate, KeyframesAndInterpolation) {
  RotateRun run;
  run.host.add_keyframe(0, keyframe(0, 50, 50, 1).c_str());
  run.host.add_keyframe(10, keyframe(90, 50, 50, 0).c_str());
  VFrame input(16, 16, BC_RGB888), out(16, 16, BC_RGB888);
  run.host.set_input(&input);
  // Position 5 is halfway: the angle is blended to 45, while draw_pivot must be the earlier
  // keyframe's 1 and not the later one's 0.
  run.host.process(&out, 5);
  EXPECT_FLOAT_EQ(run.client->config.angle, 45);
  EXPECT_EQ(run.client->config.draw_pivot, 1);
  // A tag without DRAW_PIVOT keeps it; a text written reads back.
  KeyFrame text;
  text.set_data("<ROTATE ANGLE=\"12\" PIVOT_X=\"7\"></ROTATE>");
  run.client->read_data(&text);
  // A new config has draw_pivot 0, so the 1 can only be the value kept from before the read.
  EXPECT_EQ(run.client->config.draw_pivot, 1);
  EXPECT_FLOAT_EQ(run.client->config.pivot_x, 7);
  run.client->save_data(&text);
  RotateRun other;
  other.client->read_data(&text);
  EXPECT_TRUE(other.client->config.equivalent(run.client->config));
  // Only pivot_x changed is a change.
  RotateConfig moved;
  moved.copy_from(run.client->config);
  // Ten times the tolerance of equivalent, so this small step has to count as a change.
  moved.pivot_x += 0.01f;
  EXPECT_FALSE(moved.equivalent(run.client->config));
}

TEST(Rotate, WindowPresetsBoxesAndClearButtons) {
  RotateRun run;
  auto* window = static_cast<RotateWindow*>(run.host.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), kt_xs(420));
  EXPECT_EQ(window->get_h(), kt_ys(260));
  // Preset 2 is 0 degrees, the angle of a new config.
  EXPECT_EQ(window->toggles[2]->get_value(), 1);
  window->toggles[3]->user_toggle();
  EXPECT_FLOAT_EQ(run.client->config.angle, 90);
  // Checks that the preset that was on has gone off, which happens only through the window update
  // in the handler.
  for (int i = 0; i < 5; i++) EXPECT_EQ(window->toggles[i]->get_value(), i == 3) << i;
  EXPECT_FLOAT_EQ(window->rotate_angle_slider->get_value(), 90);
  window->rotate_angle_text->user_type("-90");
  EXPECT_FLOAT_EQ(run.client->config.angle, -90);
  EXPECT_EQ(window->toggles[1]->get_value(), 1);
  // Text boxes take what strtod reads, unclamped.
  window->rotate_pivot_x_text->user_type("150");
  EXPECT_FLOAT_EQ(run.client->config.pivot_x, 150);
  window->rotate_pivot_x_clr->user_click();
  EXPECT_FLOAT_EQ(run.client->config.pivot_x, 50);
  // The clear button for x must not touch the angle typed in before; only Reset further down
  // brings back everything, the cross included.
  EXPECT_FLOAT_EQ(run.client->config.angle, -90);
  window->draw_pivot->user_toggle();
  EXPECT_EQ(run.client->config.draw_pivot, 1);
  window->reset->user_click();
  EXPECT_EQ(run.client->config.draw_pivot, 0);
  EXPECT_FLOAT_EQ(run.client->config.angle, 0);
  EXPECT_EQ(window->draw_pivot->get_value(), 0);
  // update_gui writes the widgets on every call, under the lock.
  run.host.add_keyframe(0, keyframe(180, 30, 40, 1).c_str());
  const int locks = window->get_lock_count();
  run.client->update_gui();
  EXPECT_GT(window->get_lock_count(), locks);
  EXPECT_EQ(window->toggles[4]->get_value(), 1);
  EXPECT_FLOAT_EQ(window->rotate_pivot_y_slider->get_value(), 40);
  EXPECT_EQ(window->draw_pivot->get_value(), 1);
}

}  // namespace
