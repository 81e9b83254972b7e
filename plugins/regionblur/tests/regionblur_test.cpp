// The region blur effect: its keyframes, the box it hands to the host's
// engine, the passes it runs and the outline while the box is edited.
// The engine itself is checked against a plain reckoning in the host's own
// tests; here it is the reference for what the effect should produce.
#include "regionblur.h"

#include "boxblur.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// The position is passed as text so that a case can write values such as "-10.7", "1e30" or "nan"
// exactly as they should stand in the keyframe.
std::string keyframe(int horz, int vert, int power, const char* x, const char* y, int w, int h) {
  return "<REGIONBLUR HORZ_RADIUS=\"" + std::to_string(horz) + "\" VERT_RADIUS=\"" +
         std::to_string(vert) + "\" POWER=\"" + std::to_string(power) + "\" BOX_X=\"" + x +
         "\" BOX_Y=\"" + y + "\" BOX_W=\"" + std::to_string(w) + "\" BOX_H=\"" +
         std::to_string(h) + "\"></REGIONBLUR>\n";
}

// The input and what the engine makes of it with both passes as given.
struct Expected {
  // The numbers the engine should receive, after the effect has dropped fractions and replaced a
  // size of 0 by the frame's.
  int horz, vert, power, x, y, w, h;
};

// Runs the passes in place on a copy, horizontal first and then vertical on its result, and skips
// a pass whose radius is 0. The effect is held to the same order.
std::unique_ptr<VFrame> engine_result(const VFrame& input, const Expected& e) {
  // One CPU here, so the effect's pixels must match whatever number of CPUs its own engine uses.
  RegionBlur engine(1);
  auto out = std::make_unique<VFrame>(input.get_w(), input.get_h(), input.get_color_model());
  out->copy_from(&input);
  if (e.horz) engine.hblur(out.get(), out.get(), e.horz, e.power, -1, e.x, e.y, e.w, e.h);
  if (e.vert) engine.vblur(out.get(), out.get(), e.vert, e.power, -1, e.x, e.y, e.w, e.h);
  return out;
}

class RegionBlurTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("NRV_REGIONBLUR_LEGACY_WINDOW", "", 1);
    effect = static_cast<RegionBlurEffect*>(host.create(new_plugin));
  }
  // Removes the variable so that tests run later in the same process do not inherit it.
  void TearDown() override { unsetenv("NRV_REGIONBLUR_LEGACY_WINDOW"); }
  TestHost host;
  RegionBlurEffect* effect = nullptr;
};

TEST_F(RegionBlurTest, DefaultKeyframeText) {
  KeyFrame k;
  effect->save_data(&k);
  EXPECT_STREQ(k.get_data(),
               "<REGIONBLUR HORZ_RADIUS=\"2\" VERT_RADIUS=\"2\" POWER=\"2\" BOX_X=\"0\" "
               "BOX_Y=\"0\" BOX_W=\"0\" BOX_H=\"0\"></REGIONBLUR>\n");
}

TEST_F(RegionBlurTest, KeyframesInterpolate) {
  host.add_keyframe(0, keyframe(4, 10, 3, "0", "-20", 100, 50).c_str());
  // POWER missing: the second keyframe inherits 3.
  host.add_keyframe(100,
                    "<REGIONBLUR HORZ_RADIUS=\"4\" VERT_RADIUS=\"0\" BOX_X=\"100\" BOX_Y=\"20\" "
                    "BOX_W=\"100\" BOX_H=\"51\"></REGIONBLUR>");
  // Expected values between the two keyframes. At position 30 the first weighs 0.7 and the second
  // 0.3: vert is 10 × 0.7 = 7, x is 30, and y is -20 × 0.7 + 20 × 0.3 = -8. The height runs from
  // 50 to 51, and the 50.5 halfway is expected as 50.
  struct Case {
    int64 position;
    int vert;
    float x, y;
    int h;
  } cases[] = {{0, 10, 0, -20, 50}, {50, 5, 50, 0, 50}, {30, 7, 30, -8, 50}, {100, 0, 100, 20, 51}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    // The position has to be set first, as load_configuration interpolates for the one the server
    // reports.
    host.get_server()->source_position = c.position;
    effect->load_configuration();
    EXPECT_EQ(effect->config.horz_radius, 4);
    EXPECT_EQ(effect->config.power, 3);
    EXPECT_EQ(effect->config.box_w, 100);
    EXPECT_EQ(effect->config.vert_radius, c.vert);
    EXPECT_EQ(effect->config.box_x, c.x);
    // Compared with a small tolerance, because the weights 0.3 and 0.7 are not exact in binary.
    EXPECT_FLOAT_EQ(effect->config.box_y, c.y);
    EXPECT_EQ(effect->config.box_h, c.h);
  }
}

TEST_F(RegionBlurTest, ThePassesTheEffectRuns) {
  // Each case pairs keyframe text with the box the engine should get on a 64 × 48 frame. Fractions
  // are cut towards zero, so -10.7 gives -10 and not -11; 1e30 is held to 32767, "nan" becomes 0,
  // and a width or height of 0 becomes 64 or 48.
  struct Case {
    const char* name;
    std::string keys;
    Expected expected;
  } cases[] = {
      {"only the vertical pass, from the input", keyframe(0, 5, 2, "0", "0", 0, 0),
       {0, 5, 2, 0, 0, 64, 48}},
      {"only the horizontal pass", keyframe(3, 0, 1, "4", "4", 20, 20), {3, 0, 1, 4, 4, 20, 20}},
      {"a full-width band", keyframe(2, 3, 2, "0", "10", 0, 50), {2, 3, 2, 0, 10, 64, 50}},
      {"x -10.7 is -10", keyframe(4, 4, 1, "-10.7", "3", 30, 30), {4, 4, 1, -10, 3, 30, 30}},
      {"x 10.7 is 10", keyframe(4, 4, 1, "10.7", "-3.9", 30, 30), {4, 4, 1, 10, -3, 30, 30}},
      {"a box partly outside", keyframe(5, 5, 2, "50", "40", 40, 40), {5, 5, 2, 50, 40, 40, 40}},
      {"a corner held to 32767", keyframe(5, 5, 2, "1e30", "nan", 0, 10),
       {5, 5, 2, 32767, 0, 64, 10}},
  };
  VFrame input(64, 48, BC_RGBA8888), output(64, 48, BC_RGBA8888);
  fill_pattern(&input, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.set_default_keyframe(c.keys.c_str());
    // Clears the result of the case before, so that a frame left unwritten cannot pass by chance.
    output.clear_frame();
    EXPECT_EQ(host.process_realtime(&input, &output), 0);
    auto want = engine_result(input, c.expected);
    EXPECT_TRUE(output.equals(want.get()));
  }
}

// With both radii 0 no pass writes the output, so the effect has to copy the input itself.
TEST_F(RegionBlurTest, NoPassGivesTheInput) {
  host.set_default_keyframe(keyframe(0, 0, 2, "0", "0", 0, 0).c_str());
  VFrame input(40, 30, BC_RGB888), output(40, 30, BC_RGB888);
  fill_pattern(&input, 2);
  fill_pattern(&output, 99);  // stale pixels of an earlier frame
  EXPECT_EQ(host.process_realtime(&input, &output), 0);
  EXPECT_TRUE(output.equals(&input));
  // Through the host's pull form as well (its own input frame).
  VFrame frame(40, 30, BC_RGB888);
  host.set_input(&input);
  EXPECT_EQ(host.process(&frame), 0);
  EXPECT_TRUE(frame.equals(&input));
}

// The outline: white, one pixel wide, on the box's edge pixels.
bool on_outline(int x, int y, int bx, int by, int bw, int bh) {
  // The ranges are half-open. A box at 5,4 with size 10 × 6 covers x 5 to 14 and y 4 to 9, so 14,9
  // is on the outline and 13,8 is not.
  const bool in_x = x >= bx && x < bx + bw, in_y = y >= by && y < by + bh;
  return (in_x && (y == by || y == by + bh - 1)) || (in_y && (x == bx || x == bx + bw - 1));
}

// Checks the whole frame, so a stray white pixel or a changed one inside the box fails as well.
// Edges outside the frame are not visited and so not expected.
void expect_outline(const VFrame& out, const VFrame& in, int bx, int by, int bw, int bh) {
  for (int y = 0; y < out.get_h(); y++)
    for (int x = 0; x < out.get_w(); x++) {
      double got[4], was[4];
      get_pixel(&out, x, y, got);
      get_pixel(&in, x, y, was);
      const bool edge = on_outline(x, y, bx, by, bw, bh);
      for (int k = 0; k < 4; k++)
        ASSERT_EQ(got[k], edge ? 255 : was[k]) << x << "," << y << " component " << k;
    }
}

TEST_F(RegionBlurTest, OneInstanceKeepsEditingAcrossFrames) {
  host.set_default_keyframe(keyframe(0, 0, 1, "5", "4", 10, 6).c_str());
  VFrame input(24, 16, BC_RGBA8888), output(24, 16, BC_RGBA8888);
  fill_pattern(&input, 8);
  ASSERT_NE(host.open_window(), nullptr);
  // Set after the window is open, because the classic window acts on a flag that is already on: it
  // tries to start the drag and clears the flag if that fails.
  effect->drag = 1;
  // Several frames, because rendering must not clear the flag when the same instance both renders
  // and owns the window.
  for (int frame = 0; frame < 3; frame++) {
    SCOPED_TRACE(frame);
    host.process_realtime(&input, &output, frame);
    expect_outline(output, input, 5, 4, 10, 6);
    EXPECT_EQ(effect->get_drag(), 1);
  }
  // Closed window: no outline.
  host.close_window();
  host.process_realtime(&input, &output);
  EXPECT_TRUE(output.equals(&input));
}

TEST_F(RegionBlurTest, TwoInstancesOutlineOnlyWhileTheWindowSideDrags) {
  // With this second instance present, effect is the rendering side and gui the one whose flag
  // decides.
  auto* gui = static_cast<RegionBlurEffect*>(host.create_gui_client(new_plugin));
  host.set_default_keyframe(keyframe(0, 0, 1, "-3", "2", 0, 9).c_str());
  VFrame input(20, 12, BC_RGBA8888), output(20, 12, BC_RGBA8888);
  fill_pattern(&input, 6);
  // The rendering instance's own flag counts for nothing.
  effect->drag = 1;
  host.process_realtime(&input, &output);
  EXPECT_TRUE(output.equals(&input));
  // Rendering replaced the instance's own 1 with the window side's 0.
  EXPECT_EQ(effect->drag, 0);
  // The window side drags, its window open: outline (the width is the frame's).
  ASSERT_NE(host.open_window(), nullptr);
  gui->drag = 1;
  host.process_realtime(&input, &output);
  // The width 0 becomes 20, so the box runs from x -3 to 16: its left edge is off the frame and
  // its right edge is drawn at 16.
  expect_outline(output, input, -3, 2, 20, 9);
  // It stops: no outline.
  gui->drag = 0;
  host.process_realtime(&input, &output);
  EXPECT_TRUE(output.equals(&input));
}

TEST_F(RegionBlurTest, EngineSizeAndKind) {
  VFrame input(1920, 1080, BC_RGB888), output(1920, 1080, BC_RGB888);
  // A single pass over one row is enough for the effect to have its engine, while the frame keeps
  // its full size.
  host.set_default_keyframe(keyframe(1, 0, 1, "0", "0", 0, 1).c_str());
  host.process_realtime(&input, &output);
  ASSERT_NE(effect->engine, nullptr);
  EXPECT_EQ(effect->engine->get_cpus(), 4);
  EXPECT_STREQ(effect->plugin_title(), "RegionBlur");
  EXPECT_EQ(effect->is_realtime(), 1);
  // Set, even empty: the classic window.
  EXPECT_EQ(effect->has_native_panel(), 0);
  // The same instance now answers differently, so the variable is read at the call and not kept
  // from creation.
  unsetenv("NRV_REGIONBLUR_LEGACY_WINDOW");
  EXPECT_EQ(effect->has_native_panel(), 1);
}

}  // namespace
