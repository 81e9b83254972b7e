/*
 * Runs the plugin in a test host and checks its drawing, its keyframes and its window. The drawing
 * tests put rectangles into a keyframe, process a patterned frame, then compare the recorded
 * overlay call or the output bytes with values worked out separately. The keyframe test reads the
 * configuration back after processing or loading. The window tests act as a user on the widgets
 * and watch both the configuration and the count of changes sent to the server.
 */
#include "aspectscale.h"
#include "aspectscalewin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "colormodels.h"
#include "keyframe.h"
#include "overlayframe.h"
#include "rescale.h"
#include "testhost.h"
#include "testsupport.h"

// Declared by hand because the tests pass this factory function to host.create(), which makes the
// client.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// One host with one client. The tests make a new one for each case, so configuration and temporary
// frames do not carry over. The processor count is set before the client is created.
struct AspectRun {
  TestHost host;
  AspectScaleMain* client;
  explicit AspectRun(int processors = 2) {
    host.set_processors(processors);
    client = static_cast<AspectScaleMain*>(host.create(new_plugin));
  }
};

const char* Rescale_name(int type) { return Rescale::scale_types[type]; }

// Compares row by row and only the bytes of the visible pixels, so anything a frame keeps between
// rows does not count. The pixel size comes from the first frame, so both must have the same
// colour model.
bool same_bytes(const VFrame& a, const VFrame& b) {
  if (a.get_w() != b.get_w() || a.get_h() != b.get_h()) return false;
  const long row = a.get_w() * KT_CModels::calculate_pixelsize(a.get_color_model());
  for (int y = 0; y < a.get_h(); y++)
    if (memcmp(a.get_row(y), b.get_row(y), row)) return false;
  return true;
}

// Writes only the rectangle fields; type and formats are absent and keep the client's values.
// Numbers have six significant digits, and NaN and infinity are written as words, which the
// empty-size test relies on.
std::string rect_key(float sx, float sy, float sw, float sh, float dx, float dy, float dw,
                     float dh) {
  char text[320];
  snprintf(text, sizeof text,
           "<ASPECTSCALE SRC_X=\"%g\" SRC_Y=\"%g\" SRC_W=\"%g\" SRC_H=\"%g\" DST_X=\"%g\" "
           "DST_Y=\"%g\" DST_W=\"%g\" DST_H=\"%g\"/>",
           sx, sy, sw, sh, dx, dy, dw, dh);
  return text;
}

// Each example: frame size, the eight fields, both rectangles centred and
// moved (worked out by hand), and the same after the source is clipped to
// the input with the destination moved by the scaled amount.
struct Example {
  // The fields in f are source x, y, width, height, then the same for the destination. The
  // rectangles below are left, top, right, bottom.
  int w, h;
  float f[8];
  float in[4], out[4];          // before the clip
  float in_clip[4], out_clip[4];  // as the compositor gets them
};
// A rectangle is centred in the frame, then moved by its offset. For a source 360 wide in 720 the
// left edge is (720 - 360) / 2 = 180, and an offset of 100 makes it 280 to 640.
const Example kExamples[] = {
    // Defaults on 640 × 480: 40 pixels past both sides, scale 1.
    {640, 480, {0, 0, 720, 480, 0, 0, 720, 480},
     {-40, 0, 680, 480}, {-40, 0, 680, 480}, {0, 0, 640, 480}, {0, 0, 640, 480}},
    {720, 480, {0, 0, 720, 480, 0, 0, 720, 480},
     {0, 0, 720, 480}, {0, 0, 720, 480}, {0, 0, 720, 480}, {0, 0, 720, 480}},
    {720, 480, {0, 0, 360, 240, 0, 0, 720, 480},
     {180, 120, 540, 360}, {0, 0, 720, 480}, {180, 120, 540, 360}, {0, 0, 720, 480}},
    {720, 480, {100, 0, 360, 240, 0, 0, 720, 480},
     {280, 120, 640, 360}, {0, 0, 720, 480}, {280, 120, 640, 360}, {0, 0, 720, 480}},
    {720, 480, {0, 0, 720, 480, 0, 0, 540, 480},
     {0, 0, 720, 480}, {90, 0, 630, 480}, {0, 0, 720, 480}, {90, 0, 630, 480}},
    // The source 200 past the right edge at scale 0.5: the destination's
    // right edge moves in by 100.
    {720, 480, {200, 0, 720, 480, 0, 0, 360, 240},
     {200, 0, 920, 480}, {180, 120, 540, 360}, {200, 0, 720, 480}, {180, 120, 440, 360}},
};

TEST(AspectScale, ExamplesDrawTheRectanglesWorkedOutByHand) {
  // Integer and float samples, with RGB and YUV colour, go through the same examples, so the
  // rectangles must not depend on the pixel format.
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUVA16161616}) {
    for (const Example& e : kExamples) {
      AspectRun run;
      const float* f = e.f;
      run.host.set_default_keyframe(rect_key(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]).c_str());
      VFrame in(e.w, e.h, model, 0), out(e.w, e.h, model, 0);
      fill_pattern(&in, 13);
      ASSERT_EQ(run.host.process_realtime(&in, &out), 0);
      // The overlayer records the arguments it was last given, so the rectangles can be checked
      // apart from the pixels.
      const OverlayFrame::Call& c = run.client->overlayer->last_call;
      const float got[8] = {c.in_x1, c.in_y1, c.in_x2, c.in_y2, c.out_x1, c.out_y1, c.out_x2, c.out_y2};
      for (int i = 0; i < 4; i++) {
        EXPECT_FLOAT_EQ(got[i], e.in_clip[i]) << e.w << " " << i;
        EXPECT_FLOAT_EQ(got[4 + i], e.out_clip[i]) << e.w << " " << i;
      }
      // The clip keeps the scale of the unclipped rectangles.
      const float scale = (e.out[2] - e.out[0]) / (e.in[2] - e.in[0]);
      EXPECT_FLOAT_EQ((got[6] - got[4]) / (got[2] - got[0]), scale);
      EXPECT_EQ(c.mode, TRANSFER_REPLACE);
      // The expected picture is drawn by a separate overlayer onto a cleared frame from the
      // hand-worked clipped rectangles. Comparing whole frames also shows that the area outside
      // the destination was cleared.
      VFrame expect(e.w, e.h, model, 0);
      expect.clear_frame();
      OverlayFrame own(1);
      own.overlay(&expect, &in, e.in_clip[0], e.in_clip[1], e.in_clip[2], e.in_clip[3],
                  e.out_clip[0], e.out_clip[1], e.out_clip[2], e.out_clip[3], 1.0f,
                  TRANSFER_REPLACE, INTERPOLATE_LINEAR);
      EXPECT_TRUE(same_bytes(out, expect)) << e.w << " " << f[0] << " " << f[6];
      // This picks out the example in which both rectangles cover the whole frame; there the
      // output must be the input unchanged.
      if (e.w == 720 && f[2] == 720 && f[6] == 720) { EXPECT_TRUE(same_bytes(out, in)); }
    }
  }
}

TEST(AspectScale, BeyondTheInputNothingIsDrawn) {
  // The source reaches 40 pixels past both sides of a 640-wide input: the
  // columns it would repeat stay cleared.
  AspectRun run;
  // The source is (640 - 720) / 2 = -40 to 680. Clipping takes 40 from each side of both
  // rectangles, which leaves 0 to 640 on 0 to 640.
  run.host.set_default_keyframe(rect_key(0, 0, 720, 480, 0, 0, 720, 480).c_str());
  VFrame in(640, 480, BC_RGB888, 0), out(640, 480, BC_RGB888, 0);
  fill_pattern(&in, 3);
  run.host.process_realtime(&in, &out);
  EXPECT_TRUE(same_bytes(out, in));  // scale 1, clipped back to the frame
}

TEST(AspectScale, EmptySizesGiveTheClearedFrameAndResultOne) {
  // The rows cover a width too small to draw, a zero, a negative, a NaN and an infinite size, a
  // source outside the frame, and huge values. For the 5000 offset the source begins at (72 - 720)
  // / 2 + 5000 = 4676, far beyond a frame 72 wide.
  const float cases[][8] = {{0, 0, 720, 480, 0, 0, 0.0005f, 480},
                            {0, 0, 0, 480, 0, 0, 720, 480},
                            {0, 0, 720, -1, 0, 0, 720, 480},
                            {0, 0, NAN, 480, 0, 0, 720, 480},
                            {0, 0, 720, 480, 0, 0, INFINITY, 480},
                            {5000, 0, 720, 480, 0, 0, 720, 480},  // wholly past the input
                            {1e30f, 0, 1e30f, 480, -1e30f, 0, 720, 480}};
  for (auto& f : cases) {
    AspectRun run;
    run.host.set_default_keyframe(rect_key(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]).c_str());
    VFrame in(72, 48, BC_RGBA8888, 0), out(72, 48, BC_RGBA8888, 0), cleared(72, 48, BC_RGBA8888, 0);
    fill_pattern(&in, 3);
    // The output starts with a pattern of its own, so a run that returned early without clearing
    // it would be noticed.
    fill_pattern(&out, 4);
    cleared.clear_frame();
    EXPECT_EQ(run.host.process_realtime(&in, &out), 1) << f[0] << " " << f[2] << " " << f[6];
    EXPECT_TRUE(same_bytes(out, cleared));
  }
}

TEST(AspectScale, OneFrameAsBothTinyFramesAndClientCounts) {
  // Fractional and negative offsets with a scale of 500 / 300 make a wrong source pixel visible,
  // which a plain copy might hide.
  const std::string key = rect_key(3.5f, -2, 300, 200, 1, 4, 500, 333);
  AspectRun apart, inplace;
  apart.host.set_default_keyframe(key.c_str());
  inplace.host.set_default_keyframe(key.c_str());
  VFrame in(720, 480, BC_RGB888, 0), out(720, 480, BC_RGB888, 0), both(720, 480, BC_RGB888, 0);
  fill_pattern(&in, 5);
  both.copy_from(&in);
  apart.host.process_realtime(&in, &out);
  // The same frame is input and output here. Clearing or drawing it would destroy pixels still to
  // be read, so the result must match the run with separate frames.
  inplace.client->process_realtime(&both, &both);
  EXPECT_TRUE(same_bytes(out, both));
  // The temporary copy has to exist after the shared-frame run and must not be made when the
  // frames are separate.
  EXPECT_NE(inplace.client->temp_frame, nullptr);
  EXPECT_EQ(apart.client->temp_frame, nullptr);

  // Frames one pixel wide or high are far smaller than the rectangles, so nearly everything is
  // clipped and there are fewer rows than processors to share them. Both processor settings must
  // still give equal bytes.
  for (auto size : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}, std::pair{200, 120}}) {
    VFrame src(size.first, size.second, BC_RGBA_FLOAT, 0);
    fill_pattern(&src, 9);
    VFrame a(size.first, size.second, BC_RGBA_FLOAT, 0), b(size.first, size.second, BC_RGBA_FLOAT, 0);
    AspectRun one(0), nine(8);
    one.host.set_default_keyframe(key.c_str());
    nine.host.set_default_keyframe(key.c_str());
    one.host.process_realtime(&src, &a);
    nine.host.process_realtime(&src, &b);
    EXPECT_TRUE(same_bytes(a, b)) << size.first << "x" << size.second;
  }
}

TEST(AspectScale, OpenGLPathLeavesTheFrames) {
  AspectRun run;
  run.host.set_opengl(1);
  run.host.set_default_keyframe(rect_key(0, 0, 360, 240, 0, 0, 720, 480).c_str());
  VFrame in(72, 48, BC_RGB888, 0), out(72, 48, BC_RGB888, 0), before(72, 48, BC_RGB888, 0);
  fill_pattern(&in, 1);
  fill_pattern(&out, 2);
  // The copy is taken after the output got its pattern, so any write by the software path would
  // show as a difference.
  before.copy_from(&out);
  run.host.process_realtime(&in, &out);
  EXPECT_EQ(run.host.opengl_runs(), 1);
  EXPECT_TRUE(same_bytes(out, before));
}

TEST(AspectScale, KeyframesBlendRectanglesAndTakeTheLaterFormat) {
  AspectRun run;
  run.host.add_keyframe(0, "<ASPECTSCALE TYPE=\"1\" IN_W=\"720\" SRC_W=\"720\" DST_X=\"-10\"/>");
  run.host.add_keyframe(10, "<ASPECTSCALE TYPE=\"3\" IN_W=\"1920\" SRC_W=\"360\" DST_X=\"30\"/>");
  VFrame in(72, 48, BC_RGB888, 0), out(72, 48, BC_RGB888, 0);
  fill_pattern(&in, 1);
  // Position 5 is halfway between the keyframes: the source width is (720 + 360) / 2 = 540 and the
  // destination offset (-10 + 30) / 2 = 10. Type and input width are not blended and already come
  // from the keyframe at 10.
  run.host.process_realtime(&in, &out, 5);
  EXPECT_FLOAT_EQ(run.client->config.src_w, 540);
  EXPECT_FLOAT_EQ(run.client->config.dst_x, 10);
  EXPECT_EQ(run.client->config.type, 3);
  EXPECT_FLOAT_EQ(run.client->config.in_w, 1920);
  // Past the last keyframe its values hold.
  run.host.process_realtime(&in, &out, 20);
  EXPECT_FLOAT_EQ(run.client->config.src_w, 360);

  // Saved and read back, all fifteen fields return; absent ones are kept.
  AspectRun a, b;
  a.client->config.type = 4;
  a.client->config.out_aspect_ratio = 1.777f;
  a.client->config.src_y = -3.25f;
  KeyFrame saved;
  a.client->save_data(&saved);
  b.client->read_data(&saved);
  EXPECT_EQ(b.client->config.type, 4);
  EXPECT_FLOAT_EQ(b.client->config.out_aspect_ratio, 1.777f);
  EXPECT_FLOAT_EQ(b.client->config.src_y, -3.25f);
  KeyFrame partial;
  // A key with a single field must change that field alone; the type stays 4 from the read before
  // it.
  partial.set_data("<ASPECTSCALE DST_H=\"100\"/>");
  b.client->read_data(&partial);
  EXPECT_EQ(b.client->config.type, 4);
  EXPECT_FLOAT_EQ(b.client->config.dst_h, 100);
}

TEST(AspectScale, WindowComputesSizesAndSendsOnlyOnApply) {
  AspectRun run;
  auto* window = static_cast<AspectScaleWin*>(run.host.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), kt_xs(400));
  EXPECT_EQ(window->get_h(), kt_ys(320));
  EXPECT_STREQ(window->type_menu->get_text(), Rescale_name(0));
  PluginServer* server = run.host.get_server();
  // Changes are counted from here, so whatever opening the window sent does not matter.
  const int sent = server->configure_changes;

  // 720 × 480 at 1.5 onto 640 × 480 at 4:3, fitted.
  window->in_ratio->user_type("1.5");
  EXPECT_FLOAT_EQ(run.client->config.in_aspect_ratio, 1.5f);
  EXPECT_STREQ(window->in_ratio->numerator->get_text(), "3");
  EXPECT_STREQ(window->in_ratio->denominator->get_text(), "2");
  window->out_w->user_type("640");
  EXPECT_EQ(server->configure_changes, sent + 1);  // a number field sends at once
  // The numerator goes in first and is for a moment divided by the old denominator. The ratio is
  // checked after both are typed.
  window->out_ratio->numerator->user_type("4");
  window->out_ratio->denominator->user_type("3");
  EXPECT_FLOAT_EQ(run.client->config.out_aspect_ratio, 4.0f / 3);
  ASSERT_GE(window->type_menu->user_select(0), 0);  // the first entry: type 1
  EXPECT_EQ(run.client->config.type, 1);
  EXPECT_FLOAT_EQ(run.client->config.src_w, 720);
  EXPECT_FLOAT_EQ(run.client->config.src_h, 480);
  EXPECT_FLOAT_EQ(run.client->config.dst_w, 640);
  // Both formats have square pixels here, since 1.5 × 480 / 720 and 4/3 × 480 / 640 are both 1.
  // The scale is 640 / 720, and 480 times that is 1280 / 3.
  EXPECT_NEAR(run.client->config.dst_h, 1280.0f / 3, 1e-3);
  EXPECT_STREQ(window->dst_h->get_text(), "426.667");  // shown as the float it is
  EXPECT_EQ(server->configure_changes, sent + 1);  // ratio and type send nothing
  window->apply->user_click();
  EXPECT_EQ(server->configure_changes, sent + 2);
  // A second client reads the server's keyframe, which proves that the button stored the computed
  // sizes there and not just in the first client's configuration.
  AspectRun reader;
  reader.client->read_data(server->get_default_keyframe());
  EXPECT_FLOAT_EQ(reader.client->config.dst_w, 640);
  EXPECT_EQ(reader.client->config.type, 1);

  // A denominator of 0 gives the ratio 1.
  window->in_ratio->denominator->user_type("0");
  EXPECT_FLOAT_EQ(run.client->config.in_aspect_ratio, 1.0f);
  // A ratio typed as no number is 0, which the host takes as square pixels.
  window->in_ratio->user_type("nan");
  EXPECT_TRUE(std::isfinite(run.client->config.dst_w));
}

TEST(AspectScale, TypeMenuNamesOnlyKnownTypes) {
  AspectRun run;
  run.host.set_default_keyframe("<ASPECTSCALE TYPE=\"77\"/>");
  auto* window = static_cast<AspectScaleWin*>(run.host.open_window());
  EXPECT_STREQ(window->type_menu->get_text(), "77");
  // Five entries stand for types 1 to 5; neither type 0 nor the unknown 77 is added to the list.
  EXPECT_EQ(window->type_menu->total_items(), 5);
  run.host.set_default_keyframe("<ASPECTSCALE TYPE=\"2\" SRC_W=\"100\"/>");
  // The keyframe is replaced while the window is open, so the client has to load it again before
  // refreshing the menu. The lock title shows that the refresh held the window lock.
  run.client->update_gui();
  EXPECT_STREQ(window->type_menu->get_text(), Rescale_name(2));
  EXPECT_STREQ(window->get_last_lock_title(), "AspectScale::update_gui");
}

}  // namespace
