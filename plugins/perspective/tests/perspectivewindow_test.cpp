// perspective's legacy window: the canvas's mouse actions, the zoom slider,
// the interpolation menu and hostile window and view values from keyframes.
// At scale 1 a window of 401 x 600 has a 381 x 310 canvas: the corners lie
// at (0, 0), (380, 0), (380, 309) and (0, 309) with the view at rest.
#include "perspective.h"

#include "subwindow.h"
#include "testhost.h"
#include "toolkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

class PerspectiveWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("NRV_PERSPECTIVE_LEGACY_WINDOW", "1", 1);
    client = static_cast<PerspectiveMain*>(host.create(new_plugin));
  }
  void TearDown() override {
    KT_WindowBase::set_modifiers(0);
    host.close_window();
    unsetenv("NRV_PERSPECTIVE_LEGACY_WINDOW");
  }
  PerspectiveWindow* open(const char* keyframe = "<PERSPECTIVE WINDOW_W=\"401\"></PERSPECTIVE>") {
    host.set_default_keyframe(keyframe);
    window = dynamic_cast<PerspectiveWindow*>(host.open_window());
    return window;
  }
  std::vector<float> corners() {
    const PerspectiveConfig& c = client->config;
    return {c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, c.x4, c.y4};
  }
  int changes() { return host.get_server()->configure_changes; }

  TestHost host;
  PerspectiveMain* client = nullptr;
  PerspectiveWindow* window = nullptr;
};

TEST_F(PerspectiveWindowTest, APressSelectsTheNearestCornerTiesToTheLower) {
  ASSERT_TRUE(open());
  EXPECT_EQ(window->canvas->get_w(), 381);
  struct Case {
    int mode, x, y, current;
  };
  const Case cases[] = {
      {0, 190, 0, 0},    // midway between corners 1 and 2
      {0, 380, 154, 1},  // 154 from corner 2, 155 from corner 3
      {0, 380, 155, 2},
      {0, 189, 309, 3},  // nearer corner 4 than corner 3
      {1, 300, 10, 0},   // sheer: corner 2 gives corner 1
      {1, 300, 300, 3},  // and corner 3 gives corner 4
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.mode << " " << k.x << "," << k.y);
    client->config.mode = k.mode;
    client->config.current_point = k.current == 0 ? 1 : 0;
    ASSERT_EQ(window->canvas->user_press(k.x, k.y), 1);
    EXPECT_EQ(client->config.current_point, k.current);
    EXPECT_EQ(window->point_title->get_text(), std::to_string(k.current + 1));
    window->canvas->user_release(k.x, k.y);
  }
  EXPECT_EQ(changes(), 0);  // a press alone changes nothing
}

TEST_F(PerspectiveWindowTest, APlainDragMovesTheCurrentCornerAltAllFour) {
  ASSERT_TRUE(open());
  // 38 canvas pixels across and 30.9 down are 10 % each way.
  window->canvas->user_press(380, 0);
  window->canvas->user_motion(342, 31);
  EXPECT_NEAR(client->config.x2, 90, 1e-4);
  EXPECT_NEAR(client->config.y2, 100 * 31 / 309.0, 1e-4);
  EXPECT_EQ(changes(), 1);
  window->canvas->user_release(342, 31);
  EXPECT_NEAR(window->x_box->get_value(), 90, 0.01);

  client->config.x2 = 100, client->config.y2 = 0;
  KT_WindowBase::set_modifiers(KT_ALT_MASK);
  window->canvas->user_press(100, 100);
  window->canvas->user_motion(138, 100);
  KT_WindowBase::set_modifiers(0);
  window->canvas->user_release(138, 100);
  const float expect[8] = {10, 0, 110, 0, 110, 100, 10, 100};
  const std::vector<float> got = corners();
  for (int i = 0; i < 8; i++) EXPECT_NEAR(got[i], expect[i], 1e-4) << i;
}

TEST_F(PerspectiveWindowTest, ShiftScalesAboutTheCentreAltShiftPansTheView) {
  ASSERT_TRUE(open());
  KT_WindowBase::set_modifiers(KT_SHIFT_MASK);
  window->canvas->user_press(50, 10);
  window->canvas->user_motion(50, 650);  // 640 down: twice the size
  window->canvas->user_release(50, 650);
  const float doubled[8] = {-50, -50, 150, -50, 150, 150, -50, 150};
  std::vector<float> got = corners();
  for (int i = 0; i < 8; i++) EXPECT_NEAR(got[i], doubled[i], 1e-4) << i;

  // Without movement the factor is 1 whatever the view.
  client->config.view_zoom = 3, client->config.view_x = 17, client->config.view_y = -4;
  window->canvas->user_press(60, 60);
  window->canvas->user_motion(60, 60);
  window->canvas->user_release(60, 60);
  got = corners();
  for (int i = 0; i < 8; i++) EXPECT_NEAR(got[i], doubled[i], 1e-4) << i;

  // Alt+Shift: the view follows the pointer, the corners stay.
  client->config.view_zoom = 1, client->config.view_x = 0, client->config.view_y = 0;
  KT_WindowBase::set_modifiers(KT_SHIFT_MASK | KT_ALT_MASK);
  window->canvas->user_press(100, 100);
  window->canvas->user_motion(120, 95);
  window->canvas->user_motion(130, 90);
  window->canvas->user_release(130, 90);
  KT_WindowBase::set_modifiers(0);
  EXPECT_FLOAT_EQ(client->config.view_x, 30);
  EXPECT_FLOAT_EQ(client->config.view_y, -10);
  got = corners();
  for (int i = 0; i < 8; i++) EXPECT_NEAR(got[i], doubled[i], 1e-4) << i;

  // The zoom slider rescales the pan: the picture point at the centre stays.
  window->zoom_view->user_move((float)std::log10(2.0));
  EXPECT_NEAR(client->config.view_zoom, 2, 1e-4);
  EXPECT_NEAR(client->config.view_x, 60, 1e-3);
  EXPECT_NEAR(client->config.view_y, -20, 1e-3);
}

TEST_F(PerspectiveWindowTest, ZoomCaptionsAndTheInterpolationMenu) {
  ASSERT_TRUE(open("<PERSPECTIVE SMOOTHING=\"7\"></PERSPECTIVE>"));
  struct Caption {
    float value;
    const char* text;
  };
  for (const Caption& c : {Caption{-2, "0.010"}, Caption{-0.5f, "0.32"}, Caption{0, "1.0"},
                           Caption{2, "100.0"}}) {
    window->zoom_view->user_move(c.value);
    EXPECT_STREQ(window->zoom_view->get_caption(), c.text);
  }
  EXPECT_STREQ(window->zoom_view->get_tooltip(), "Zoom");

  EXPECT_STREQ(window->affine->get_text(), "7");  // a value without an item shows its number
  EXPECT_EQ(window->affine->total_items(), 4);
  const int before = changes();
  window->affine->user_select("Cubic");
  EXPECT_EQ(client->config.smoothing, 3);
  EXPECT_STREQ(window->affine->get_text(), "Cubic");
  window->affine->user_select("Cubic");  // the same again: nothing
  EXPECT_EQ(changes(), before + 1);
}

TEST_F(PerspectiveWindowTest, TypedCoordinatesModesDirectionAndReset) {
  ASSERT_TRUE(open());
  client->config.current_point = 2;
  window->x_box->user_type("37.5");
  window->y_box->user_type("not a number");
  EXPECT_FLOAT_EQ(client->config.x3, 37.5);
  EXPECT_FLOAT_EQ(client->config.y3, 0);
  window->mode_stretch->user_toggle();
  EXPECT_EQ(client->config.mode, 2);
  EXPECT_EQ(window->mode_perspective->get_value(), 0);
  window->reverse->user_toggle();
  EXPECT_EQ(client->config.forward, 0);
  EXPECT_EQ(window->forward->get_value(), 0);
  client->config.view_zoom = 4, client->config.view_x = 9;
  window->reset->user_click();
  const float reset[8] = {0, 0, 100, 0, 100, 100, 0, 100};
  EXPECT_EQ(corners(), std::vector<float>(reset, reset + 8));
  EXPECT_EQ(client->config.view_zoom, 1);
  EXPECT_EQ(client->config.view_x, 0);
  EXPECT_EQ(client->config.mode, 2);
  EXPECT_EQ(client->config.forward, 0);

  // update_gui writes the window from the keyframe under the window lock.
  host.set_default_keyframe("<PERSPECTIVE X3=\"12\" MODE=\"1\"></PERSPECTIVE>");
  const int locks = window->get_lock_count();
  client->update_gui();
  EXPECT_EQ(window->get_lock_count(), locks + 1);
  EXPECT_NEAR(window->x_box->get_value(), 12, 1e-4);
  EXPECT_EQ(window->mode_sheer->get_value(), 1);
}

TEST_F(PerspectiveWindowTest, TheCanvasShowsOutlineGridAndHandles) {
  ASSERT_TRUE(open());
  client->config.current_point = 1;
  window->update_canvas();
  const std::vector<KT_DrawOp> discs = window->canvas->get_drawing(KT_DrawOp::DISC);
  const std::vector<KT_DrawOp> circles = window->canvas->get_drawing(KT_DrawOp::CIRCLE);
  ASSERT_EQ(discs.size(), 1u);
  EXPECT_EQ(discs[0].x1, 375);  // corner 2 at (380, 0)
  EXPECT_EQ(discs[0].y1, -5);
  EXPECT_EQ(circles.size(), 3u);
  EXPECT_EQ(window->canvas->get_drawing(KT_DrawOp::LINE).size(), 4u + 22u);
  EXPECT_EQ(window->canvas->get_drawing(KT_DrawOp::TEXT).size(), 4u);
  EXPECT_EQ(window->canvas->get_pixel(190, 0), 0xffffff);  // the top edge of the grid
  EXPECT_EQ(window->canvas->get_pixel(0, 200), 0xffffff);
}

// Window sizes and views from keyframes that no window can have: the window
// is held to a size it can be, the view's zoom to one it can divide by, and
// every mouse action stays finite.
TEST_F(PerspectiveWindowTest, HostileWindowAndViewValuesAreHeld) {
  struct Case {
    const char* keyframe;
    int w, h;
  };
  const Case cases[] = {
      {"<PERSPECTIVE WINDOW_W=\"0\" WINDOW_H=\"0\" VIEW_ZOOM=\"0\"></PERSPECTIVE>", 400, 600},
      {"<PERSPECTIVE WINDOW_W=\"-5\" VIEW_ZOOM=\"-3\"></PERSPECTIVE>", 400, 600},
      {"<PERSPECTIVE WINDOW_W=\"1e9\" VIEW_ZOOM=\"nan\"></PERSPECTIVE>", 400, 600},
      {"<PERSPECTIVE WINDOW_W=\"1000000000\" WINDOW_H=\"700\" VIEW_ZOOM=\"inf\" "
       "VIEW_X=\"1e30\"></PERSPECTIVE>",
       8192, 700},
      {"<PERSPECTIVE X1=\"1e30\" Y2=\"-inf\" X3=\"nan\" VIEW_ZOOM=\"1e-30\"></PERSPECTIVE>", 400,
       600},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keyframe);
    host.close_window();
    client->config = PerspectiveConfig();
    ASSERT_TRUE(open(k.keyframe));
    if (k.w == 8192) EXPECT_EQ(window->get_w(), 8192);
    else EXPECT_GE(window->get_w(), 400);
    EXPECT_LE(window->get_w(), 8192);
    EXPECT_EQ(window->get_h(), k.h);
    EXPECT_GT(window->canvas->get_w(), 0);
    EXPECT_GT(window->canvas->get_h(), 0);
    for (int modifiers : {0, (int)KT_ALT_MASK, (int)KT_SHIFT_MASK, KT_ALT_MASK | KT_SHIFT_MASK}) {
      KT_WindowBase::set_modifiers(modifiers);
      window->canvas->user_press(10, 10);
      window->canvas->user_motion(30, 40);
      window->canvas->user_release(30, 40);
    }
    KT_WindowBase::set_modifiers(0);
    window->zoom_view->user_move(1);
    EXPECT_TRUE(std::isfinite(client->config.view_zoom));
  }
}

}  // namespace
