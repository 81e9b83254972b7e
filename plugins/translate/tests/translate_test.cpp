#include "translate.h"
#include "translatewin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "colormodels.h"
#include "keyframe.h"
#include "overlayframe.h"
#include "testhost.h"
#include "testsupport.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct TranslateRun {
  TestHost host;
  TranslateMain* client;
  explicit TranslateRun(int processors = 2) {
    host.set_processors(processors);
    client = static_cast<TranslateMain*>(host.create(new_plugin));
  }
};

std::string key(const float v[8]) {
  char text[300];
  snprintf(text, sizeof text,
           "<TRANSLATE IN_X=\"%g\" IN_Y=\"%g\" IN_W=\"%g\" IN_H=\"%g\" OUT_X=\"%g\" OUT_Y=\"%g\" "
           "OUT_W=\"%g\" OUT_H=\"%g\"/>",
           v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
  return text;
}

bool same_bytes(const VFrame& a, const VFrame& b) {
  const long row = a.get_w() * KT_CModels::calculate_pixelsize(a.get_color_model());
  for (int y = 0; y < a.get_h(); y++)
    if (memcmp(a.get_row(y), b.get_row(y), row)) return false;
  return true;
}

// On 720 × 480; rectangles worked out by hand: a negative source edge shifts
// the destination unscaled, the far source edges are capped at the frame, the
// destination is clipped with the source moved by the scaled amount.
struct Example {
  float v[8];
  float in[4], out[4];
};
const Example kExamples[] = {
    {{0, 0, 720, 480, 0, 0, 720, 480}, {0, 0, 720, 480}, {0, 0, 720, 480}},
    {{0, 0, 720, 480, 0, 0, 360, 240}, {0, 0, 720, 480}, {0, 0, 360, 240}},
    {{-100, 0, 720, 480, 0, 0, 720, 480}, {0, 0, 620, 480}, {100, 0, 720, 480}},
    {{-100, 0, 720, 480, 0, 0, 360, 480}, {0, 0, 720, 480}, {100, 0, 460, 480}},
    {{0, 0, 720, 480, -100, 0, 360, 480}, {200, 0, 720, 480}, {0, 0, 260, 480}},
    {{100, 50, 200, 100, 400, 300, 400, 200}, {100, 50, 260, 140}, {400, 300, 720, 480}},
};

TEST(Translate, ExamplesDrawTheRectanglesWorkedOutByHand) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT}) {
    for (const Example& e : kExamples) {
      TranslateRun run;
      run.host.set_default_keyframe(key(e.v).c_str());
      VFrame in(720, 480, model, 0), out(720, 480, model, 0);
      fill_pattern(&in, 11);
      ASSERT_EQ(run.host.process_realtime(&in, &out), 0);
      const OverlayFrame::Call& c = run.client->overlayer->last_call;
      const float got[8] = {c.in_x1,  c.in_y1,  c.in_x2,  c.in_y2,
                            c.out_x1, c.out_y1, c.out_x2, c.out_y2};
      for (int i = 0; i < 4; i++) {
        EXPECT_FLOAT_EQ(got[i], e.in[i]) << e.v[0] << " " << i;
        EXPECT_FLOAT_EQ(got[4 + i], e.out[i]) << e.v[0] << " " << i;
      }
      EXPECT_EQ(c.mode, TRANSFER_REPLACE);
      VFrame expect(720, 480, model, 0);
      expect.clear_frame();
      OverlayFrame own(1);
      own.overlay(&expect, &in, e.in[0], e.in[1], e.in[2], e.in[3], e.out[0], e.out[1], e.out[2],
                  e.out[3], 1.0f, TRANSFER_REPLACE, INTERPOLATE_LINEAR);
      EXPECT_TRUE(same_bytes(out, expect));
    }
  }
  // The defaults copy the input exactly.
  TranslateRun run;
  VFrame in(720, 480, BC_YUVA8888, 0), out(720, 480, BC_YUVA8888, 0);
  fill_pattern(&in, 2);
  run.host.process_realtime(&in, &out);
  EXPECT_TRUE(same_bytes(in, out));
}

TEST(Translate, EmptySizesAndHostileValuesGiveTheClearedFrame) {
  const float cases[][8] = {{0, 0, 0, 480, 0, 0, 720, 480},     {0, 0, 720, 480, 0, 0, 720, 0.0005f},
                            {0, 0, 720, 480, 800, 0, 720, 480}, {NAN, 0, 720, 480, 0, 0, 720, 480},
                            {0, 0, NAN, 480, 0, 0, 720, 480},   {0, 0, 720, 480, 1e30f, 0, 720, 480},
                            {0, 0, 1e-30f, 480, 0, 0, 1e30f, 480}};
  for (auto& v : cases) {
    TranslateRun run;
    run.host.set_default_keyframe(key(v).c_str());
    VFrame in(72, 48, BC_RGB888, 0), out(72, 48, BC_RGB888, 0), cleared(72, 48, BC_RGB888, 0);
    fill_pattern(&in, 3);
    fill_pattern(&out, 4);
    cleared.clear_frame();
    const int result = run.host.process_realtime(&in, &out);
    EXPECT_EQ(result, 1) << v[0] << " " << v[2] << " " << v[4] << " " << v[6];
    EXPECT_TRUE(same_bytes(out, cleared));
  }
}

TEST(Translate, OneFrameAsBothAndClientCounts) {
  const float v[8] = {10, 5, 50, 30, 3, 2, 70, 40};
  TranslateRun apart(0), inplace(8);
  apart.host.set_default_keyframe(key(v).c_str());
  inplace.host.set_default_keyframe(key(v).c_str());
  for (auto size : {std::pair{72, 48}, std::pair{1, 1}, std::pair{1, 9}}) {
    VFrame in(size.first, size.second, BC_RGBA16161616, 0);
    VFrame out(size.first, size.second, BC_RGBA16161616, 0);
    VFrame both(size.first, size.second, BC_RGBA16161616, 0);
    fill_pattern(&in, 8);
    both.copy_from(&in);
    apart.host.process_realtime(&in, &out);
    inplace.client->process_realtime(&both, &both);
    EXPECT_TRUE(same_bytes(out, both)) << size.first << "x" << size.second;
  }
}

TEST(Translate, KeyframesBlendAndKeepMissingFields) {
  TranslateRun run;
  KeyFrame partial;
  partial.set_data("<TRANSLATE OUT_W=\"100\"/>");
  run.client->config.in_x = 12.5f;
  run.client->read_data(&partial);
  EXPECT_FLOAT_EQ(run.client->config.out_w, 100);
  EXPECT_FLOAT_EQ(run.client->config.in_x, 12.5f);
  EXPECT_FLOAT_EQ(run.client->config.in_w, 720);

  TranslateRun blend;
  const float a[8] = {0, 0, 720, 480, 0, 0, 720, 480}, b[8] = {100, 0, 360, 480, 0, 0, 720, 480};
  blend.host.add_keyframe(0, key(a).c_str());
  blend.host.add_keyframe(4, key(b).c_str());
  VFrame in(72, 48, BC_RGB888, 0), out(72, 48, BC_RGB888, 0);
  blend.host.process_realtime(&in, &out, 1);
  EXPECT_FLOAT_EQ(blend.client->config.in_x, 25);
  EXPECT_FLOAT_EQ(blend.client->config.in_w, 630);
}

TEST(Translate, WindowResetShowsWholeNumbersUpdateGuiFloats) {
  TranslateRun run;
  run.host.set_default_keyframe("<TRANSLATE IN_X=\"12.5\"/>");
  run.client->load_configuration();
  auto* window = static_cast<TranslateWin*>(run.host.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), kt_xs(300));
  EXPECT_EQ(window->get_h(), kt_ys(250));
  // Created on 12.5: shows 12.
  EXPECT_STREQ(window->coords[0]->get_text(), "12");
  // Typed values are stored as read, unclamped.
  window->coords[5]->user_type("-30.25");
  EXPECT_FLOAT_EQ(run.client->config.out_y, -30.25f);
  window->coords[2]->user_type("20000");
  EXPECT_FLOAT_EQ(run.client->config.in_w, 20000);
  window->reset->user_click();
  EXPECT_FLOAT_EQ(run.client->config.in_x, 0);
  EXPECT_FLOAT_EQ(run.client->config.out_y, 0);
  EXPECT_STREQ(window->coords[2]->get_text(), "720");
  EXPECT_STREQ(window->coords[0]->get_text(), "0");
  // A keyframe of 12.5 reaches the window as a float.
  run.host.set_default_keyframe("<TRANSLATE IN_X=\"12.5\"/>");
  run.client->update_gui();
  EXPECT_FLOAT_EQ(window->coords[0]->get_value(), 12.5f);
  EXPECT_STRNE(window->coords[0]->get_text(), "12");
  // A whole-number field given a float that is no number, or too large,
  // shows a saturated value instead of an undefined conversion.
  window->coords[1]->update(NAN);
  EXPECT_STREQ(window->coords[1]->get_text(), "0");
  window->coords[1]->update(1e30f);
  EXPECT_STREQ(window->coords[1]->get_text(), "9223372036854775807");
  run.host.set_default_keyframe("<TRANSLATE IN_X=\"nan\" IN_Y=\"-1e30\"/>");
  run.client->update_gui();
}

}  // namespace
