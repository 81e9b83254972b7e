#include "crop.h"
#include "cropwin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "colormodels.h"
#include "keyframe.h"
#include "overlayframe.h"
#include "testhost.h"
#include "testsupport.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct CropRun {
  TestHost host;
  CropMain* client;
  explicit CropRun(int processors = 2) {
    host.set_processors(processors);
    client = static_cast<CropMain*>(host.create(new_plugin));
  }
};

std::string crop_key(float l, float t, float r, float b, float px, float py) {
  char text[256];
  snprintf(text, sizeof text,
           "<CROP LEFT=\"%g\" TOP=\"%g\" RIGHT=\"%g\" BOTTOM=\"%g\" POSITION_X=\"%g\" "
           "POSITION_Y=\"%g\"/>",
           l, t, r, b, px, py);
  return text;
}

bool same_bytes(const VFrame& a, const VFrame& b) {
  const long row = a.get_w() * KT_CModels::calculate_pixelsize(a.get_color_model());
  for (int y = 0; y < a.get_h(); y++)
    if (memcmp(a.get_row(y), b.get_row(y), row)) return false;
  return true;
}

// Each example: the six values, and the rectangles worked out by hand on
// 640 × 480 (percent of the frame, margins cut, offset added, the
// destination clipped with the source edge moved by as much).
struct Example {
  float l, t, r, b, px, py;
  float in[4], out[4];
};
const Example kExamples[] = {
    {10, 20, 30, 40, 5, -10, {64, 96, 448, 288}, {96, 48, 480, 240}},
    {0, 0, 0, 0, 50, 0, {0, 0, 320, 480}, {320, 0, 640, 480}},
    {25, 0, 0, 0, -50, 0, {320, 0, 640, 480}, {0, 0, 320, 480}},
    {0, 0, 0, 0, 0, 0, {0, 0, 640, 480}, {0, 0, 640, 480}},
    // A negative near margin acts as 0, a negative far one is capped.
    {-10, -5, -10, 0, 0, 0, {0, 0, 640, 480}, {0, 0, 640, 480}},
};

TEST(Crop, ExamplesDrawTheRectanglesWorkedOutByHand) {
  for (int model : {BC_RGBA8888, BC_RGB_FLOAT, BC_YUV161616}) {
    for (const Example& e : kExamples) {
      CropRun run;
      run.host.set_default_keyframe(crop_key(e.l, e.t, e.r, e.b, e.px, e.py).c_str());
      VFrame in(640, 480, model, 0), out(640, 480, model, 0);
      fill_pattern(&in, 7);
      ASSERT_EQ(run.host.process_realtime(&in, &out), 0);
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
      EXPECT_EQ(c.interpolation, INTERPOLATE_LINEAR);
      EXPECT_FLOAT_EQ(c.alpha, 1.0f);
      // The expected frame: a cleared frame with our own call.
      VFrame expect(640, 480, model, 0);
      expect.clear_frame();
      OverlayFrame own(1);
      own.overlay(&expect, &in, e.in[0], e.in[1], e.in[2], e.in[3], e.out[0], e.out[1], e.out[2],
                  e.out[3], 1.0f, TRANSFER_REPLACE, INTERPOLATE_LINEAR);
      EXPECT_TRUE(same_bytes(out, expect)) << e.l << " " << e.px;
      if (e.l <= 0 && e.px == 0) { EXPECT_TRUE(same_bytes(out, in)) << "the input exactly"; }
    }
  }
}

TEST(Crop, NothingLeftGivesTheClearedFrameAndResultOne) {
  const float cases[][6] = {{0, 0, 0, 0, 100, 0},  {0, 0, 0, 0, -100, 0}, {0, 0, 0, 0, 0, 100},
                            {60, 0, 40, 0, 0, 0},  {0, 70, 0, 30, 0, 0},  {NAN, 0, 0, 0, 0, 0},
                            {0, 0, 0, 0, 1e30f, 0}, {0, 0, INFINITY, 0, 0, 0}};
  for (auto& v : cases) {
    CropRun run;
    run.host.set_default_keyframe(crop_key(v[0], v[1], v[2], v[3], v[4], v[5]).c_str());
    VFrame in(64, 48, BC_RGBA8888, 0), out(64, 48, BC_RGBA8888, 0), cleared(64, 48, BC_RGBA8888, 0);
    fill_pattern(&in, 3);
    fill_pattern(&out, 4);
    cleared.clear_frame();
    EXPECT_EQ(run.host.process_realtime(&in, &out), 1) << v[0] << " " << v[2] << " " << v[4];
    EXPECT_TRUE(same_bytes(out, cleared));
  }
}

TEST(Crop, OneFrameAsBothEqualsSeparateFramesAndTheCopyIsKept) {
  const std::string key = crop_key(10, 20, 30, 40, 5, -10);
  CropRun apart, inplace;
  apart.host.set_default_keyframe(key.c_str());
  inplace.host.set_default_keyframe(key.c_str());
  VFrame in(64, 48, BC_RGB888, 0), out(64, 48, BC_RGB888, 0), both(64, 48, BC_RGB888, 0);
  fill_pattern(&in, 5);
  both.copy_from(&in);
  apart.host.process_realtime(&in, &out);
  inplace.client->process_realtime(&both, &both);
  EXPECT_TRUE(same_bytes(out, both));
  VFrame* copy = inplace.client->temp_frame;
  ASSERT_NE(copy, nullptr);
  both.copy_from(&in);
  inplace.client->process_realtime(&both, &both);
  EXPECT_EQ(inplace.client->temp_frame, copy);
  EXPECT_TRUE(same_bytes(out, both));
  // A new size remakes the copy.
  VFrame small(32, 24, BC_RGB888, 0);
  fill_pattern(&small, 6);
  inplace.client->process_realtime(&small, &small);
  ASSERT_NE(inplace.client->temp_frame, nullptr);
  EXPECT_EQ(inplace.client->temp_frame->get_w(), 32);
  // Separate frames make no copy.
  EXPECT_EQ(apart.client->temp_frame, nullptr);
}

TEST(Crop, TinyFramesAndClientCounts) {
  const std::string key = crop_key(10.5f, 3, 20, 7.25f, 3, -2);
  for (auto size : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}, std::pair{200, 120}}) {
    VFrame in(size.first, size.second, BC_RGBA_FLOAT, 0);
    fill_pattern(&in, 9);
    VFrame a(size.first, size.second, BC_RGBA_FLOAT, 0), b(size.first, size.second, BC_RGBA_FLOAT, 0);
    CropRun one(0), nine(8);  // processors + 1 clients
    one.host.set_default_keyframe(key.c_str());
    nine.host.set_default_keyframe(key.c_str());
    one.host.process_realtime(&in, &a);
    nine.host.process_realtime(&in, &b);
    EXPECT_TRUE(same_bytes(a, b)) << size.first << "x" << size.second;
  }
}

TEST(Crop, KeyframesKeepMissingFieldsAndBlendHalfway) {
  CropRun run;
  run.client->config.top = 7;
  run.client->config.position_y = -3;
  KeyFrame key;
  key.set_data("<CROP LEFT=\"12\"/>");
  run.client->read_data(&key);
  EXPECT_FLOAT_EQ(run.client->config.left, 12);
  EXPECT_FLOAT_EQ(run.client->config.top, 7);
  EXPECT_FLOAT_EQ(run.client->config.position_y, -3);

  // Saved and read back, every field returns.
  run.client->config.right = 1.25f;
  KeyFrame saved;
  run.client->save_data(&saved);
  CropRun other;
  other.client->read_data(&saved);
  EXPECT_TRUE(other.client->config.equivalent(run.client->config));

  CropRun blend;
  blend.host.add_keyframe(0, crop_key(0, 0, 0, 0, 0, 0).c_str());
  blend.host.add_keyframe(10, crop_key(20, 0, 0, 0, -40, 0).c_str());
  VFrame in(64, 48, BC_RGB888, 0), out(64, 48, BC_RGB888, 0);
  fill_pattern(&in, 1);
  blend.host.process_realtime(&in, &out, 5);
  EXPECT_FLOAT_EQ(blend.client->config.left, 10);
  EXPECT_FLOAT_EQ(blend.client->config.position_x, -20);
}

TEST(Crop, ResetClearsOneFieldOrAll) {
  for (int which = 0; which <= 7; which++) {
    CropConfig c;
    float* f[6] = {&c.left, &c.top, &c.right, &c.bottom, &c.position_x, &c.position_y};
    for (int i = 0; i < 6; i++) *f[i] = i + 1.0f;
    c.reset(which);
    for (int i = 0; i < 6; i++)
      EXPECT_FLOAT_EQ(*f[i], (which == i + 1 || which < 1 || which > 6) ? 0 : i + 1.0f)
          << which << " " << i;
  }
}

TEST(Crop, WindowStoresTypedValuesUnclampedAndKeepsRowsInStep) {
  CropRun run;
  auto* window = static_cast<CropWin*>(run.host.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), kt_xs(420));
  EXPECT_EQ(window->get_h(), kt_ys(290));
  window->text[0]->user_type("150");
  EXPECT_FLOAT_EQ(run.client->config.left, 150);
  window->slider[4]->user_move(-25);
  EXPECT_FLOAT_EQ(run.client->config.position_x, -25);
  EXPECT_FLOAT_EQ(window->text[4]->get_value(), -25);
  window->clear[0]->user_click();
  EXPECT_FLOAT_EQ(run.client->config.left, 0);
  EXPECT_FLOAT_EQ(run.client->config.position_x, -25);
  window->text[1]->user_type("12.5");
  window->reset->user_click();
  EXPECT_FLOAT_EQ(run.client->config.top, 0);
  EXPECT_FLOAT_EQ(run.client->config.position_x, 0);
  EXPECT_FLOAT_EQ(window->slider[4]->get_value(), 0);
  // The change was stored in the keyframe.
  CropRun reader;
  reader.client->read_data(run.host.get_server()->get_default_keyframe());
  EXPECT_FLOAT_EQ(reader.client->config.top, 0);
}

}  // namespace
