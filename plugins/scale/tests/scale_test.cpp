/*
 * Checks the scale plugin end to end on a test host: settings go in as keyframe text or as
 * simulated widget actions, and results are read from the output frame, the client's config and
 * the compositor's last recorded call. scale_key writes the keyframe text, ScaleRun pairs a host
 * with a client, and same_bytes compares pictures. The client's overlayer tells which path a frame
 * took, since it stays null when the frame is passed through or goes to the OpenGL handler.
 * Keyframe and input have to be set before process is called.
 */
#include "scale.h"
#include "scalewin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "colormodels.h"
#include "keyframe.h"
#include "overlayframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "theme.h"

// Declared outside the unnamed namespace on purpose: inside it, the name would mean a different
// function, local to these tests, and the plugin's factory would not be linked.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// A fresh host and client for each case, so that no configuration or overlayer carries over. The
// client is a plain pointer to what the host created; nothing here deletes it.
struct ScaleRun {
  TestHost host;
  ScaleMain* client;
  explicit ScaleRun(int processors = 2) {
    // The processor count is set first, so that it is already in place when the client is created.
    host.set_processors(processors);
    client = static_cast<ScaleMain*>(host.create(new_plugin));
  }
};

std::string scale_key(int type, float xf, float yf, int w, int h) {
  char text[256];
  // %g writes six significant digits, enough to keep 1.0005 apart from 1, and it writes NAN and
  // INFINITY as words, which the reader then has to cope with. No constrain property is written.
  snprintf(text, sizeof text,
           "<SCALE TYPE=\"%d\" X_FACTOR=\"%g\" Y_FACTOR=\"%g\" WIDTH=\"%d\" HEIGHT=\"%d\"/>", type,
           xf, yf, w, h);
  return text;
}

// The colour models are not compared: both frames must have the same one, as the callers here
// arrange. Frames of different size are simply unequal.
bool same_bytes(const VFrame& a, const VFrame& b) {
  if (a.get_w() != b.get_w() || a.get_h() != b.get_h()) return false;
  // Only the bytes of the pixels count, 2560 for 640 pixels of 4 bytes. Comparing row by row keeps
  // any padding between rows out of the result.
  const long row = a.get_w() * KT_CModels::calculate_pixelsize(a.get_color_model());
  for (int y = 0; y < a.get_h(); y++)
    if (memcmp(a.get_row(y), b.get_row(y), row)) return false;
  return true;
}

// The picture scaled about the centre of 640 × 480, worked out by hand:
// half size lands in the middle quarter; double size takes the middle
// quarter onto the whole frame; a size is the same as its factors.
struct Example {
  // 0 scales by xf and yf, 1 by w and h. The pair not in use is still written to the keyframe and
  // must not change the result.
  int type;
  float xf, yf;
  int w, h;
  float in[4], out[4];  // x1, y1, x2, y2
};
// The fourth case has factors 1280 / 640 = 2 and 720 / 480 = 1.5, so it shows 320 x 320 source
// pixels, from 160, 80 to 480, 400. In the fifth, 640 / 1.5 = 426.67 source columns start at (640
// - 426.67) / 2 = 320 / 3, while the height shrinks to 240 rows starting at 120.
const Example kExamples[] = {
    {0, 0.5f, 0.5f, 1280, 720, {0, 0, 640, 480}, {160, 120, 480, 360}},
    {0, 2, 2, 1280, 720, {160, 120, 480, 360}, {0, 0, 640, 480}},
    {1, 1, 1, 320, 240, {0, 0, 640, 480}, {160, 120, 480, 360}},
    {1, 1, 1, 1280, 720, {160, 80, 480, 400}, {0, 0, 640, 480}},
    {0, 1.5f, 0.5f, 1280, 720, {320.0f / 3, 0, 640 - 320.0f / 3, 480}, {0, 120, 640, 360}},
};

TEST(Scale, ExamplesDrawTheRectanglesWorkedOutByHand) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV888}) {
    for (const Example& e : kExamples) {
      ScaleRun run;
      run.host.set_default_keyframe(scale_key(e.type, e.xf, e.yf, e.w, e.h).c_str());
      VFrame in(640, 480, model, 0), frame(640, 480, model, 0);
      fill_pattern(&in, 11);
      run.host.set_input(&in);
      ASSERT_EQ(run.host.process(&frame), 0);
      // Stops the test here if nothing was composited, as the next line follows the pointer.
      ASSERT_NE(run.client->overlayer, nullptr);
      const OverlayFrame::Call& c = run.client->overlayer->last_call;
      EXPECT_FLOAT_EQ(c.in_x1, e.in[0]);
      EXPECT_FLOAT_EQ(c.in_y1, e.in[1]);
      EXPECT_FLOAT_EQ(c.in_x2, e.in[2]);
      EXPECT_FLOAT_EQ(c.in_y2, e.in[3]);
      EXPECT_FLOAT_EQ(c.out_x1, e.out[0]);
      EXPECT_FLOAT_EQ(c.out_y1, e.out[1]);
      EXPECT_FLOAT_EQ(c.out_x2, e.out[2]);
      EXPECT_FLOAT_EQ(c.out_y2, e.out[3]);
      EXPECT_EQ(c.mode, TRANSFER_REPLACE);
      EXPECT_FLOAT_EQ(c.alpha, 1.0f);
      EXPECT_EQ(c.interpolation, INTERPOLATE_LINEAR);
      VFrame expect(640, 480, model, 0);
      // The overlay writes only the output rectangle, so the border around a shrunk picture must
      // already hold the cleared value.
      expect.clear_frame();
      OverlayFrame own(1);
      // The source corners are taken from the recorded call, which was compared with the table
      // just above. A last-bit difference in a value like 320 / 3 then cannot upset the byte
      // comparison.
      own.overlay(&expect, &in, c.in_x1, c.in_y1, c.in_x2, c.in_y2, e.out[0], e.out[1], e.out[2],
                  e.out[3], 1.0f, TRANSFER_REPLACE, INTERPOLATE_LINEAR);
      EXPECT_TRUE(same_bytes(frame, expect)) << e.type << " " << e.xf;
    }
  }
}

TEST(Scale, TheProjectsInterpolationReachesTheCompositor) {
  ScaleRun run;
  // Differs from the linear setting that the examples see without setting anything, so a fixed
  // choice in the plugin would show.
  run.host.get_server()->project.interpolation_type = INTERPOLATE_NEAREST;
  run.host.set_default_keyframe(scale_key(0, 0.5f, 0.5f, 0, 0).c_str());
  VFrame in(64, 48, BC_RGB888, 0), frame(64, 48, BC_RGB888, 0);
  fill_pattern(&in, 2);
  run.host.set_input(&in);
  run.host.process(&frame);
  EXPECT_EQ(run.client->overlayer->last_call.interpolation, INTERPOLATE_NEAREST);
}

TEST(Scale, IdentityPassesTheFrameAsReadAndOnlyThen) {
  struct Case {
    std::string key;
    bool identity;
  } cases[] = {
      {"", true},  // defaults: factors 1
      {scale_key(1, 3, 3, 640, 480), true},
      {scale_key(0, 1.0005f, 1, 640, 480), false},
      {scale_key(1, 1, 1, 640, 481), false},
  };
  for (const Case& k : cases) {
    ScaleRun run;
    if (!k.key.empty()) run.host.set_default_keyframe(k.key.c_str());
    VFrame in(640, 480, BC_RGBA8888, 0), frame(640, 480, BC_RGBA8888, 0);
    fill_pattern(&in, 4);
    run.host.set_input(&in);
    EXPECT_EQ(run.host.process(&frame), 0);
    if (k.identity) {
      EXPECT_EQ(run.client->overlayer, nullptr) << k.key;
      EXPECT_TRUE(same_bytes(frame, in)) << k.key;
    } else {
      ASSERT_NE(run.client->overlayer, nullptr) << k.key;
      EXPECT_EQ(run.client->overlayer->calls, 1);
    }
  }
}

TEST(Scale, FactorsThatLeaveNoPictureGiveTheClearedFrame) {
  for (float f : {-1.0f, 0.0f, NAN, INFINITY, -INFINITY, 1e30f, -1e30f}) {
    ScaleRun run;
    run.host.set_default_keyframe(scale_key(0, f, f, 0, 0).c_str());
    // A float model, because integer pixels could not hold the NaN or infinity that the check
    // further down looks for.
    VFrame in(32, 24, BC_RGBA_FLOAT, 0), frame(32, 24, BC_RGBA_FLOAT, 0), cleared(32, 24, BC_RGBA_FLOAT, 0);
    fill_pattern(&in, 5);
    cleared.clear_frame();
    run.host.set_input(&in);
    EXPECT_EQ(run.host.process(&frame), 0);
    // NaN fails every ordered comparison, so f <= 0 misses it and f != f, true for NaN alone,
    // picks it up. INFINITY and 1e30 are left for the other branch.
    if (f <= 0 || f != f) {
      EXPECT_TRUE(same_bytes(frame, cleared)) << f;
    } else {
      // A vast factor shows the centre pixel's neighbourhood; all finite.
      for (int y = 0; y < 24; y++) {
        const float* row = (const float*)frame.get_row(y);
        for (int i = 0; i < 32 * 4; i++) EXPECT_TRUE(std::isfinite(row[i]));
      }
    }
  }
  // Sizes of 0 or below likewise.
  ScaleRun run;
  // The factors stay at 1, so a cleared frame can only come from the sizes.
  run.host.set_default_keyframe(scale_key(1, 1, 1, -640, 0).c_str());
  VFrame in(32, 24, BC_RGB888, 0), frame(32, 24, BC_RGB888, 0), cleared(32, 24, BC_RGB888, 0);
  fill_pattern(&in, 5);
  cleared.clear_frame();
  run.host.set_input(&in);
  run.host.process(&frame);
  EXPECT_TRUE(same_bytes(frame, cleared));
}

TEST(Scale, OpenGLPathRunsTheHandlerAndLeavesTheFrameAsRead) {
  ScaleRun run;
  run.host.set_opengl(1);
  // Half size, so that the software path, had it run, would have changed the frame and made the
  // overlayer.
  run.host.set_default_keyframe(scale_key(0, 0.5f, 0.5f, 0, 0).c_str());
  VFrame in(32, 24, BC_RGB888, 0), frame(32, 24, BC_RGB888, 0);
  fill_pattern(&in, 6);
  run.host.set_input(&in);
  run.host.process(&frame);
  EXPECT_EQ(run.host.opengl_runs(), 1);
  EXPECT_TRUE(same_bytes(frame, in));
  EXPECT_EQ(run.client->overlayer, nullptr);
}

TEST(Scale, TinyFramesAndClientCounts) {
  const std::string key = scale_key(0, 1.7f, 0.3f, 0, 0);
  // Frames of a single row or column leave fewer rows or columns than the 8 processors of the
  // second run. With a factor of 0.3, a one-row picture covers only 0.35 to 0.65 of its row.
  for (auto size : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}, std::pair{200, 120}}) {
    VFrame in(size.first, size.second, BC_RGBA8888, 0);
    fill_pattern(&in, 9);
    VFrame a(size.first, size.second, BC_RGBA8888, 0), b(size.first, size.second, BC_RGBA8888, 0);
    // The arguments are processor counts, 0 and 8. The way the work is divided must not show in
    // the picture.
    ScaleRun one(0), nine(8);
    for (ScaleRun* r : {&one, &nine}) {
      r->host.set_default_keyframe(key.c_str());
      r->host.set_input(&in);
    }
    one.host.process(&a);
    nine.host.process(&b);
    EXPECT_TRUE(same_bytes(a, b)) << size.first << "x" << size.second;
  }
}

TEST(Scale, KeyframesReadDefaultsAndBlend) {
  ScaleRun run;
  // Set to values that reading could not produce by chance, so that the two rules for absent
  // properties can be told apart.
  run.client->config.constrain = 1;
  run.client->config.width = 333;
  KeyFrame key;
  key.set_data("<SCALE TYPE=\"1\" X_FACTOR=\"2\"/>");
  run.client->read_data(&key);
  EXPECT_EQ(run.client->config.constrain, 0);  // absent: 0
  EXPECT_EQ(run.client->config.width, 333);    // absent: kept
  EXPECT_EQ(run.client->config.type, 1);
  // Sizes are read as numbers and truncated, held to int's range.
  const struct {
    const char* text;
    int width;
  } sizes[] = {{"960.9", 960}, {"-3.7", -3}, {"1e30", 2147483647}, {"nan", 0}};
  for (auto& s : sizes) {
    KeyFrame k;
    k.set_data((std::string("<SCALE WIDTH=\"") + s.text + "\"/>").c_str());
    run.client->read_data(&k);
    EXPECT_EQ(run.client->config.width, s.width) << s.text;
  }

  // Position 5 lies halfway between the keyframes at 0 and 10, so each number is the mean: width
  // (640 + 1280) / 2 = 960, height (480 + 960) / 2 = 720, factors (1 + 3) / 2 = 2 and (1 + 2) / 2
  // = 1.5. The mode cannot be blended and is taken over whole.
  ScaleRun blend;
  blend.host.add_keyframe(0, scale_key(0, 1, 1, 640, 480).c_str());
  blend.host.add_keyframe(10, scale_key(1, 3, 2, 1280, 960).c_str());
  VFrame in(64, 48, BC_RGB888, 0), frame(64, 48, BC_RGB888, 0);
  fill_pattern(&in, 1);
  blend.host.set_input(&in);
  blend.host.process(&frame, 5);
  EXPECT_EQ(blend.client->config.width, 960);
  EXPECT_EQ(blend.client->config.height, 720);
  EXPECT_FLOAT_EQ(blend.client->config.x_factor, 2);
  EXPECT_FLOAT_EQ(blend.client->config.y_factor, 1.5f);
  EXPECT_EQ(blend.client->config.type, 0);  // the earlier keyframe's
}

// One window is used from start to end, so the steps depend on their order: the constraint
// switched on first still holds when X is cleared, and the reset at the end has the earlier
// changes to undo.
TEST(Scale, ConstrainedFactorsTypedClampedAndCleared) {
  ScaleRun run;
  auto* window = static_cast<ScaleWin*>(run.host.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), kt_xs(420));
  EXPECT_EQ(window->get_h(), kt_ys(260));
  EXPECT_EQ(window->x_factor_clr->get_images(),
            run.client->get_theme()->get_image_set("reset_button", 1));
  // Outside a project there is no main window: the client's theme serves.
  EXPECT_EQ(run.host.get_server()->mwindow, nullptr);
  EXPECT_EQ(window->pulldown->get_theme(), run.client->get_theme());
  EXPECT_STREQ(window->use_scale->get_tooltip(), "Use fixed scale");
  EXPECT_STREQ(window->use_size->get_tooltip(), "Use fixed size");
  // Fixed scale: the size row is off and the pull-down hidden.
  EXPECT_FALSE(window->width_text->get_enabled());
  EXPECT_TRUE(window->pulldown->is_hidden());

  window->constrain->user_toggle();
  EXPECT_EQ(run.client->config.constrain, 1);
  EXPECT_FALSE(window->y_factor_text->get_enabled());
  const struct {
    const char* typed;
    float stored;
  } typed[] = {{"3", 3}, {"12", 10}, {"-2", 0}, {"x", 0}, {"0.25", 0.25f}};
  for (auto& t : typed) {
    // The second factor and both sliders are checked after each entry, as they must take the
    // limited value: after 12 they all stand at 10.
    window->x_factor_text->user_type(t.typed);
    EXPECT_FLOAT_EQ(run.client->config.x_factor, t.stored) << t.typed;
    EXPECT_FLOAT_EQ(run.client->config.y_factor, t.stored) << t.typed;
    EXPECT_FLOAT_EQ(window->y_factor_slider->get_value(), t.stored);
    EXPECT_FLOAT_EQ(window->x_factor_slider->get_value(), t.stored);
  }
  window->x_factor_text->user_type("4");
  window->x_factor_clr->user_click();
  EXPECT_FLOAT_EQ(run.client->config.x_factor, 1);
  EXPECT_FLOAT_EQ(run.client->config.y_factor, 1);
  EXPECT_FLOAT_EQ(window->y_factor_text->get_value(), 1);

  // A radio already on sends nothing; the other switches mode and sends.
  const int sent = run.host.get_server()->configure_changes;
  // The handler is called directly, without toggling, to give it an event while its own mode is
  // already chosen.
  window->use_scale->handle_event();
  EXPECT_EQ(run.host.get_server()->configure_changes, sent);
  window->use_size->user_toggle();
  EXPECT_EQ(run.client->config.type, 1);
  // Counted from the number before the switch, since earlier steps may have sent changes too.
  // Turning one radio on and the other off has to make one change, not two.
  EXPECT_EQ(run.host.get_server()->configure_changes, sent + 1);
  EXPECT_FALSE(window->use_scale->get_value());
  EXPECT_TRUE(window->width_text->get_enabled());
  EXPECT_FALSE(window->x_factor_text->get_enabled());
  EXPECT_FALSE(window->pulldown->is_hidden());

  // A size picked from the pull-down reaches both fields and is sent.
  ASSERT_GT(window->pulldown->user_select("720 x 576"), 0);
  EXPECT_EQ(run.client->config.width, 720);
  EXPECT_EQ(run.client->config.height, 576);
  EXPECT_EQ(window->height_slider->get_value(), 576);
  // Typed sizes are stored unclamped.
  window->width_text->user_type("20000");
  EXPECT_EQ(run.client->config.width, 20000);

  window->reset->user_click();
  EXPECT_EQ(run.client->config.type, 0);
  EXPECT_EQ(run.client->config.width, 1280);
  EXPECT_TRUE(window->use_scale->get_value());
  EXPECT_TRUE(window->pulldown->is_hidden());
  // A second client reads the first host's keyframe, which shows that the reset was stored there
  // and did not stay in the first client's configuration.
  ScaleRun reader;
  reader.client->read_data(run.host.get_server()->get_default_keyframe());
  EXPECT_EQ(reader.client->config.width, 1280);
  EXPECT_EQ(reader.client->config.type, 0);
}

TEST(Scale, UpdateGuiRewritesTheWindowOnEveryCall) {
  ScaleRun run;
  auto* window = static_cast<ScaleWin*>(run.host.open_window());
  // Changes the keyframe without going through the window, so update_gui has to load the
  // configuration before it writes the widgets.
  run.host.set_default_keyframe(scale_key(1, 2, 3, 800, 600).c_str());
  run.client->update_gui();
  EXPECT_EQ(window->width_text->get_value_int(), 800);
  EXPECT_TRUE(window->use_size->get_value());
  EXPECT_FALSE(window->x_factor_text->get_enabled());
  // Alters the widget alone while the configuration still says 800. If update_gui skipped the
  // widgets when nothing had changed, the field would go on showing 1.
  window->width_text->update((int64)1);
  run.client->update_gui();  // unchanged configuration: written again
  EXPECT_EQ(window->width_text->get_value_int(), 800);
}

}  // namespace
