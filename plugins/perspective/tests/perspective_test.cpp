/*
 * Renders small patterned frames through a TestHost and checks the pixels, the plugin's temp frame
 * and its configuration. Most tests set a keyframe text as the default, call run() and compare the
 * result with the input, with a cleared frame or with client->temp. The tests read and write the
 * client's members directly, and one client serves a whole test, so what one run leaves in temp,
 * engine or config is still there for the next run. Keyframe storage and the current-corner
 * accessors are tested on the configuration without looking at pixels.
 */
#include "perspective.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "affine.h"
#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "vframe.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Percent of the frame, X and Y alternating: even indexes are X, odd ones Y. The stored text
// groups the four X before the four Y, so keyframe() has to pick the values out of order.
struct Corners {
  float c[8];  // x1, y1 ... x4, y4
};
const Corners kDefault = {{0, 0, 100, 0, 100, 100, 0, 100}};
// Corner 1 goes to the bottom left and corner 2 to the top left, so the picture turns
// counterclockwise.
const Corners kTurned = {{0, 100, 0, 0, 100, 0, 100, 100}};  // a quarter turn
// Corners 1, 2 and 4 are moved and corner 3 stays, so the default shortcut does not apply and the
// frame is really resampled.
const Corners kWarp = {{5, 5, 95, 0, 100, 100, 0, 95}};

std::string keyframe(const Corners& k, int mode, int smoothing = 0, int forward = 1) {
  char text[400];
  // %g keeps six significant digits: 99.9995 survives as written, and 0.000005 becomes 5e-06, so
  // the reader must accept exponents. VIEW and WINDOW attributes are left out.
  snprintf(text, sizeof(text),
           "<PERSPECTIVE X1=\"%g\" X2=\"%g\" X3=\"%g\" X4=\"%g\" Y1=\"%g\" Y2=\"%g\" Y3=\"%g\" "
           "Y4=\"%g\" MODE=\"%d\" SMOOTHING=\"%d\" FORWARD=\"%d\"></PERSPECTIVE>",
           k.c[0], k.c[2], k.c[4], k.c[6], k.c[1], k.c[3], k.c[5], k.c[7], mode, smoothing, forward);
  return text;
}

// Exact comparison, without tolerance. Different sizes give false, but the color models are not
// compared: the channel count comes from a alone, so pass two frames of one model.
bool same_frames(const VFrame& a, const VFrame& b) {
  if (a.get_w() != b.get_w() || a.get_h() != b.get_h()) return false;
  double u[4], v[4];
  for (int y = 0; y < a.get_h(); y++)
    for (int x = 0; x < a.get_w(); x++) {
      get_pixel(&a, x, y, u);
      get_pixel(&b, x, y, v);
      for (int c = 0; c < KT_CModels::components(a.get_color_model()); c++)
        if (u[c] != v[c]) return false;
    }
  return true;
}

class PerspectiveHost : public ::testing::Test {
 protected:
  void SetUp() override {
    th.set_processors(2);
    client = static_cast<PerspectiveMain*>(th.create(new_plugin));
  }
  // The output takes the size and model of the input, which lets callers compare the two directly.
  // The input is handed over as a pointer and must live until process() has returned; result may
  // be null.
  std::unique_ptr<VFrame> run(const VFrame* input, int* result = nullptr, int64 position = 0) {
    th.set_input(input);
    auto out = std::make_unique<VFrame>(input->get_w(), input->get_h(), input->get_color_model());
    const int r = th.process(out.get(), position);
    if (result) *result = r;
    return out;
  }
  TestHost th;
  PerspectiveMain* client = nullptr;
};

// -- rendering ------------------------------------------------------------------

TEST_F(PerspectiveHost, DefaultCornersPassTheFrameAndMakeNothing) {
  EXPECT_STREQ(client->plugin_title(), "Perspective");
  EXPECT_EQ(client->is_realtime(), 1);
  VFrame in(12, 9, BC_RGBA8888);
  fill_pattern(&in, 3);
  // Starts at -1 so that the 0 expected below can only have come from process().
  int result = -1;
  auto out = run(&in, &result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(same_frames(*out, in));
  // The default corners must take a shortcut: an engine or a temp frame here would mean that the
  // warp ran, even if its pixels came out equal.
  EXPECT_EQ(client->engine, nullptr);
  EXPECT_EQ(client->temp, nullptr);
  // Within 0.001 of the corners counts as the default too.
  th.set_default_keyframe(keyframe({{0.0005f, 0, 100, 0, 99.9995f, 100, 0, 100}}, 0).c_str());
  out = run(&in, &result);
  EXPECT_TRUE(same_frames(*out, in));
  EXPECT_EQ(client->engine, nullptr);
}

// The quarter turn is a valid quadrilateral: input pixel (x, y) lands on
// (y, n - 1 - x).  Three corners on a line clear the frame in Perspective.
TEST_F(PerspectiveHost, TurnedCornersWarpAndCollinearOnesClear) {
  // The frame is square, so a quarter turn puts pixels exactly on pixels and the comparison needs
  // no tolerance. For example input (3, 2) is expected at (2, 6).
  const int n = 10;
  VFrame in(n, n, BC_RGB888);
  fill_pattern(&in, 5);
  th.set_default_keyframe(keyframe(kTurned, 0).c_str());
  int result = -1;
  auto out = run(&in, &result);
  EXPECT_EQ(result, 0);
  double a[4], b[4];
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) {
      get_pixel(&in, x, y, a);
      get_pixel(out.get(), y, n - 1 - x, b);
      for (int c = 0; c < 3; c++) ASSERT_EQ(a[c], b[c]) << x << "," << y;
    }

  // Three ways to be degenerate: corners 1, 2 and 3 on the diagonal, corners 2 and 3 only 0.000005
  // % apart, and corners 1 and 2 on the same point. The second one shows that nearly equal corners
  // count as collinear too.
  const Corners lines[] = {{{0, 0, 50, 50, 100, 100, 0, 100}},
                           {{0, 0, 100, 0, 100, 0.000005f, 0, 100}},
                           {{10, 10, 10, 10, 100, 100, 0, 100}}};
  for (const Corners& k : lines) {
    th.set_default_keyframe(keyframe(k, 0).c_str());
    out = run(&in, &result);
    EXPECT_EQ(result, 0);
    VFrame cleared(n, n, BC_RGB888);
    cleared.clear_frame();
    EXPECT_TRUE(same_frames(*out, cleared));
  }
}

// Stretch: every output sample is the mean of the four temp samples of its
// block, in every channel alike: truncated for integers, × 0.25 for floats.
TEST_F(PerspectiveHost, StretchAveragesTempInEveryChannel) {
  // Covers 8 and 16 bit integers and float, RGB and YUV, with and without alpha, because the
  // averaging has to treat alpha and chroma like the other channels.
  for (int model : {BC_RGBA8888, BC_YUVA8888, BC_YUV888, BC_RGBA16161616, BC_RGBA_FLOAT}) {
    SCOPED_TRACE(model);
    VFrame in(11, 7, model);
    fill_pattern(&in, 9);
    th.set_default_keyframe(keyframe(kWarp, 2).c_str());
    int result = -1;
    auto out = run(&in, &result);
    EXPECT_EQ(result, 0);
    // Stretch renders into a temp of twice the width and height, here 22 x 14 for 11 x 7. Temp
    // stays allocated after the run, which is what lets the test recompute the output from it.
    ASSERT_NE(client->temp, nullptr);
    const VFrame& t = *client->temp;
    ASSERT_EQ(t.get_w(), 22);
    ASSERT_EQ(t.get_h(), 14);
    ASSERT_EQ(t.get_color_model(), model);
    const int nc = KT_CModels::components(model);
    const bool is_float = model == BC_RGBA_FLOAT;
    bool some_nonzero = false;
    for (int y = 0; y < 7; y++)
      for (int x = 0; x < 11; x++) {
        // Room for four channels; only the first nc are compared, so models without alpha never
        // look at the fourth.
        double s[4][4], got[4];
        // Output pixel (3, 2) is made from temp pixels (6, 4), (7, 4), (6, 5) and (7, 5).
        get_pixel(&t, 2 * x, 2 * y, s[0]);
        get_pixel(&t, 2 * x + 1, 2 * y, s[1]);
        get_pixel(&t, 2 * x, 2 * y + 1, s[2]);
        get_pixel(&t, 2 * x + 1, 2 * y + 1, s[3]);
        get_pixel(out.get(), x, y, got);
        for (int c = 0; c < nc; c++) {
          if (is_float) {
            // Added in float and from left to right, since the comparison is exact and a sum in
            // double could round differently.
            const float want = ((float)s[0][c] + (float)s[1][c] + (float)s[2][c] + (float)s[3][c]) * 0.25f;
            EXPECT_EQ((float)got[c], want);
          } else {
            // Long holds four 16 bit samples, up to 262140. The division truncates: 10 + 11 + 11 +
            // 11 = 43 gives 10, not 11.
            const long sum = (long)s[0][c] + (long)s[1][c] + (long)s[2][c] + (long)s[3][c];
            EXPECT_EQ((long)got[c], sum / 4) << x << "," << y << " c" << c;
          }
          if (got[c] != 0) some_nonzero = true;
        }
      }
    // An all-zero temp and output would satisfy the averages above, so some picture must have come
    // through.
    EXPECT_TRUE(some_nonzero);
  }
}

// The steps run in order on one client, and each starts with the temp left by the step before.
// Between neighbors only one thing changes: mode, width, color model, mode, mode. A temp that is
// reused without checking that property fails at its step. The last step also demands that the
// existing 5 x 6 temp is dropped.
TEST_F(PerspectiveHost, TempFollowsSizeModelAndMode) {
  struct Step {
    int w, h, model, mode;
    int temp_w, temp_h;  // 0: no temp
  } steps[] = {
      {8, 6, BC_RGB888, 0, 8, 6},      {8, 6, BC_RGB888, 2, 16, 12},   {5, 6, BC_RGB888, 2, 10, 12},
      {5, 6, BC_RGBA_FLOAT, 2, 10, 12}, {5, 6, BC_RGBA_FLOAT, 1, 5, 6}, {5, 6, BC_RGBA_FLOAT, 5, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " model " << s.model << " mode " << s.mode);
    VFrame in(s.w, s.h, s.model);
    fill_pattern(&in, 2);
    th.set_default_keyframe(keyframe(kWarp, s.mode).c_str());
    int result = -1;
    auto out = run(&in, &result);
    EXPECT_EQ(result, 0);
    if (!s.temp_w) {
      EXPECT_EQ(client->temp, nullptr);
      // An unknown mode leaves the frame as read.
      EXPECT_TRUE(same_frames(*out, in));
      continue;
    }
    ASSERT_NE(client->temp, nullptr);
    EXPECT_EQ(client->temp->get_w(), s.temp_w);
    EXPECT_EQ(client->temp->get_h(), s.temp_h);
    EXPECT_EQ(client->temp->get_color_model(), s.model);
  }
}

TEST_F(PerspectiveHost, OpenGlOnGivesWhatOffGives) {
  VFrame in(14, 10, BC_RGBA8888);
  fill_pattern(&in, 7);
  for (int mode : {0, 1}) {
    th.set_default_keyframe(keyframe(kWarp, mode).c_str());
    // Set again in each round, because the previous round left OpenGL on.
    th.set_opengl(0);
    auto off = run(&in);
    th.set_opengl(1);
    auto on = run(&in);
    EXPECT_TRUE(same_frames(*on, *off));
    // Without this, two frames that both skipped the warp would pass as equal.
    EXPECT_FALSE(same_frames(*on, in));
    // Even with OpenGL switched on the rendering has to stay in software, so the host must count
    // no OpenGL run.
    EXPECT_EQ(th.opengl_runs(), 0);
  }
}

// -- keyframes ------------------------------------------------------------------

TEST_F(PerspectiveHost, KeyframesRoundTripAndMissingPartsKeepValues) {
  PerspectiveConfig& c = client->config;
  // All eight are exact in binary and short in decimal, so they can be compared with EXPECT_EQ
  // after the trip through text. Some lie outside 0 to 100, and 250 is beyond the 200 at which the
  // editor stops: storing and loading must not clamp.
  const float v[8] = {1.5f, -2.25f, 103, 4, 99.5f, 250, -100, 77};
  float* corners[8] = {&c.x1, &c.y1, &c.x2, &c.y2, &c.x3, &c.y3, &c.x4, &c.y4};
  for (int i = 0; i < 8; i++) *corners[i] = v[i];
  c.mode = 2, c.smoothing = 3, c.forward = 0, c.view_x = 12.5f, c.view_y = -3, c.view_zoom = 2.5f;
  c.window_w = 640, c.window_h = 480, c.current_point = 2;
  KeyFrame key;
  client->save_data(&key);
  const std::string text = key.get_data();
  // The attribute order of the stored text.
  const char* order[] = {"X1=", "X2=", "X3=", "X4=", "Y1=", "Y2=", "Y3=", "Y4=", "MODE=", "VIEW_X=",
                         "VIEW_Y=", "VIEW_ZOOM=", "SMOOTHING=", "FORWARD=", "WINDOW_W=", "WINDOW_H="};
  size_t at = text.find("<PERSPECTIVE ");
  ASSERT_NE(at, std::string::npos);
  for (const char* name : order) {
    // Each search starts at the previous hit, so a name that comes too early is not found. The
    // leading space makes the whole attribute name match.
    const size_t next = text.find(std::string(" ") + name, at);
    ASSERT_NE(next, std::string::npos) << name;
    at = next;
  }
  EXPECT_NE(text.find("</PERSPECTIVE>"), std::string::npos);
  EXPECT_EQ(text.find("CURRENT"), std::string::npos);

  PerspectiveMain* other = static_cast<PerspectiveMain*>(th.create(new_plugin));
  // Differs from the 2 held by the saving client, so a current corner that slipped into the text
  // would show after reading.
  other->config.current_point = 3;
  other->read_data(&key);
  const PerspectiveConfig& o = other->config;
  const float back[8] = {o.x1, o.y1, o.x2, o.y2, o.x3, o.y3, o.x4, o.y4};
  for (int i = 0; i < 8; i++) EXPECT_EQ(back[i], v[i]) << i;
  EXPECT_EQ(o.mode, 2);
  EXPECT_EQ(o.smoothing, 3);
  EXPECT_EQ(o.forward, 0);
  EXPECT_EQ(o.view_x, 12.5f);
  EXPECT_EQ(o.view_y, -3);
  EXPECT_EQ(o.view_zoom, 2.5f);
  EXPECT_EQ(o.window_w, 640);
  EXPECT_EQ(o.window_h, 480);
  EXPECT_EQ(o.current_point, 3);

  // No tag of ours, then a tag with one attribute: everything else stays.
  KeyFrame foreign, partial;
  // A foreign tag must not reset anything to defaults; the values from the first read have to
  // remain.
  foreign.set_data("<GAMMA MAX=\"3\"></GAMMA>");
  partial.set_data("<PERSPECTIVE X3=\"42\"></PERSPECTIVE>");
  other->read_data(&foreign);
  const float kept[8] = {o.x1, o.y1, o.x2, o.y2, o.x3, o.y3, o.x4, o.y4};
  for (int i = 0; i < 8; i++) EXPECT_EQ(kept[i], v[i]) << i;
  EXPECT_EQ(o.window_w, 640);
  other->read_data(&partial);
  EXPECT_EQ(o.x3, 42);
  EXPECT_EQ(o.x1, v[0]);
  EXPECT_EQ(o.y4, v[7]);
  EXPECT_EQ(o.mode, 2);
}

// Halfway between two keyframes each corner is the mean of the two; mode,
// interpolation and direction are the earlier keyframe's.
TEST_F(PerspectiveHost, HalfwayCornersMoveLinearlyAndChoicesStay) {
  th.add_keyframe(0, keyframe({{0, 0, 100, 0, 100, 100, 0, 100}}, 1, 2, 1).c_str());
  th.add_keyframe(10, keyframe({{20, 10, 80, -10, 60, 120, 40, 90}}, 2, 3, 0).c_str());
  VFrame in(8, 8, BC_RGB888);
  fill_pattern(&in, 1);
  // Position 5 of 0 to 10 gives, for corner 2, X (100 + 80) / 2 = 90 and Y (0 - 10) / 2 = -5.
  run(&in, nullptr, 5);
  const PerspectiveConfig& c = client->config;
  const float got[8] = {c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, c.x4, c.y4};
  const float want[8] = {10, 5, 90, -5, 80, 110, 20, 95};
  for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(got[i], want[i]) << i;
  EXPECT_EQ(c.mode, 1);
  EXPECT_EQ(c.smoothing, 2);
  EXPECT_EQ(c.forward, 1);
  // The current corner is no keyframe value: it survives the reload.
  client->config.current_point = 2;
  // Another position between the same keyframes, so the corners are worked out anew while
  // current_point must stay.
  run(&in, nullptr, 7);
  EXPECT_EQ(client->config.current_point, 2);
}

// The current corner counts from 0: index 2 writes x3 = 10 + 2 and index 3 writes y4 = 20 + 3.
TEST_F(PerspectiveHost, CurrentCornerAccessors) {
  PerspectiveConfig& c = client->config;
  for (int i = 0; i < 4; i++) {
    c.current_point = i;
    client->set_current_x(10.0f + i);
    client->set_current_y(20.0f + i);
    EXPECT_EQ(client->get_current_x(), 10.0f + i);
    EXPECT_EQ(client->get_current_y(), 20.0f + i);
  }
  EXPECT_EQ(c.x3, 12);
  EXPECT_EQ(c.y4, 23);
  // One past the last corner: the setter must store nothing and the getter return 0. That x1 is
  // still 10 shows that the index does not fall back to corner 1.
  c.current_point = 4;
  client->set_current_x(99);
  EXPECT_EQ(client->get_current_x(), 0);
  EXPECT_EQ(c.x1, 10);
}

}  // namespace
