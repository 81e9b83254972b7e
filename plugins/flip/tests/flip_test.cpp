/*
 * Checks the flip through the whole plug-in in a test host, and the kernel alone in forms the
 * plug-in would not choose itself. Output pixels are compared with the input pixels that the
 * switches name, while marked padding after the rows shows writes past the width. Further tests
 * cover the keyframe text in both directions, the hold between keyframes, the OpenGL path and the
 * window. Each FlipRun brings its own host and plug-in, so no setting passes from one case to the
 * next.
 */
#include "flip.h"
#include "flipwindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "colormodels.h"
#include "keyframe.h"
#include "testhost.h"
#include "testsupport.h"
#include "vectorforms.h"
#include "yuvvector512.h"

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

const int kModels[] = {BC_RGB888,       BC_RGBA8888,      BC_RGB161616, BC_RGBA16161616,
                       BC_YUV888,       BC_YUVA8888,      BC_YUV161616, BC_YUVA16161616,
                       BC_RGB_FLOAT,    BC_RGBA_FLOAT};
// Widths around the pixels one 512-bit register holds (4 to 21 by the
// model), around those of the blocks of whole registers that rows are
// turned by (1 to 64 by the model and the registers' width), and their
// doubles, odd and even heights, and a row of a 1920-pixel frame.
const int kSizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {3, 3}, {10, 1}, {64, 48}, {5, 3}, {17, 4},
                         {21, 5}, {22, 2}, {31, 3}, {43, 4}, {85, 3}, {7, 2}, {8, 3}, {15, 2},
                         {16, 3}, {32, 2}, {33, 3}, {63, 2}, {65, 3}, {127, 2}, {128, 3}, {129, 2},
                         {2, 3},  {4, 2},  {6, 1},  {1920, 3}};
const unsigned char kPad = 0xa5;

// A frame with 16 bytes of padding after every row, all padding kPad.
std::unique_ptr<VFrame> padded_frame(int w, int h, int model) {
  const long pixel = KT_CModels::calculate_pixelsize(model);
  auto frame = std::make_unique<VFrame>(w, h, model, w * pixel + 16);
  // The line length counts the padding too, so one memset marks pixels and padding.
  for (int y = 0; y < h; y++) memset(frame->get_row(y), kPad, frame->get_bytes_per_line());
  return frame;
}

// With both arguments 0 the text is a bare pair of FLIP tags, which leaves both switches off.
std::string keyframe(int vertical, int horizontal) {
  std::string text = "<FLIP>";
  if (vertical) text += "<VERTICAL></VERTICAL>";
  if (horizontal) text += "<HORIZONTAL></HORIZONTAL>";
  return text + "</FLIP>";
}

// Every output pixel is the input pixel the exchange rules name, byte for
// byte; the padding after each row is left alone.
void expect_flipped(const VFrame& in, const VFrame& out, int vertical, int horizontal,
                    const std::string& what) {
  const int w = in.get_w(), h = in.get_h();
  const long pixel = KT_CModels::calculate_pixelsize(in.get_color_model());
  // Comparison stops after five failures, so one broken form does not report every pixel of a
  // large frame.
  int bad = 0;
  for (int y = 0; y < h && bad < 5; y++) {
    // The source row: with h 3 and vertical set, row 0 comes from row 2, row 1 from itself and row
    // 2 from row 0.
    const int sy = vertical ? h - 1 - y : y;
    for (int x = 0; x < w && bad < 5; x++) {
      const int sx = horizontal ? w - 1 - x : x;
      if (memcmp(out.get_row(y) + x * pixel, in.get_row(sy) + sx * pixel, pixel) != 0) {
        ADD_FAILURE() << what << ": pixel " << x << "," << y;
        bad++;
      }
    }
    const unsigned char* pad = out.get_row(y) + w * pixel;
    for (long i = 0; i < out.get_bytes_per_line() - w * pixel; i++)
      if (pad[i] != kPad) {
        ADD_FAILURE() << what << ": padding of row " << y << " written";
        bad++;
        // Leaves at the first changed byte, so a row gives at most one padding failure.
        break;
      }
  }
}

// client points at the plug-in that host.create made; FlipRun itself does not delete it.
struct FlipRun {
  TestHost host;
  FlipMain* client;
  FlipRun() { client = static_cast<FlipMain*>(host.create(new_plugin)); }
};

TEST(Flip, EveryModelAndSizeFollowsTheExchange) {
  for (int model : kModels)
    for (auto& size : kSizes)
      for (int vertical = 0; vertical < 2; vertical++)
        for (int horizontal = 0; horizontal < 2; horizontal++) {
          // Names the case in a failure message, with the size as in 17x4 and the switches as in
          // v1 h0.
          const std::string what = std::string(KT_CModels::name(model)) + " " +
                                   std::to_string(size[0]) + "x" + std::to_string(size[1]) +
                                   " v" + std::to_string(vertical) + " h" +
                                   std::to_string(horizontal);
          auto input = padded_frame(size[0], size[1], model);
          fill_pattern(input.get(), 7);
          auto output = padded_frame(size[0], size[1], model);
          FlipRun run;
          // The single keyframe at 0 also rules position 3, which is the one processed.
          run.host.add_keyframe(0, keyframe(vertical, horizontal).c_str());
          run.host.set_input(input.get());
          EXPECT_EQ(run.host.process(output.get(), 3), 0) << what;
          expect_flipped(*input, *output, vertical, horizontal, what);
        }
}

// The kernel's other forms than the plug-in's own: a pixel at a time, and
// the 256-bit form where the 512-bit one runs (the plug-in's own form on
// other processors, which the test above takes).
TEST(Flip, EveryFormFollowsTheExchange) {
  std::vector<int> forms = {0};
#ifdef NRV_HAVE_AVX512_PATHS
  // The number is passed on as use_vector, where 2 stops at the 256-bit form.
  if (yuv_vector512_usable() && avx2_usable()) forms.push_back(2);
#endif
  for (int form : forms)
    for (int model : kModels)
      for (auto& size : kSizes)
        for (int vertical = 0; vertical < 2; vertical++)
          for (int horizontal = 0; horizontal < 2; horizontal++) {
            const std::string what = std::string(KT_CModels::name(model)) + " " + std::to_string(size[0]) + "x" +
                                     std::to_string(size[1]) + " v" + std::to_string(vertical) + " h" +
                                     std::to_string(horizontal) + " form " + std::to_string(form);
            auto input = padded_frame(size[0], size[1], model);
            fill_pattern(input.get(), 7);
            auto output = padded_frame(size[0], size[1], model);
            // flip_frame works in place, so the output must start as a copy of the input, which
            // itself stays unflipped for the comparison.
            output->copy_from(input.get());
            EXPECT_TRUE(flip_frame(output.get(), vertical != 0, horizontal != 0, form)) << what;
            expect_flipped(*input, *output, vertical, horizontal, what);
          }
}

TEST(Flip, BothIsTheHalfTurnAndTwiceGivesTheInput) {
  VFrame input(5, 4, BC_RGBA8888);
  fill_pattern(&input, 3);
  VFrame turned(input);
  // Two quarter turns make the half turn; the first gives a frame 4 wide and 5 high, the second
  // brings 5 by 4 back.
  turned.rotate90();
  turned.rotate90();
  VFrame once(5, 4, BC_RGBA8888);
  FlipRun run;
  run.host.add_keyframe(0, keyframe(1, 1).c_str());
  run.host.set_input(&input);
  run.host.process(&once);
  EXPECT_TRUE(once.equals(&turned));
  // The flipped frame flipped again.
  VFrame twice(5, 4, BC_RGBA8888);
  run.host.set_input(&once);
  run.host.process(&twice);
  EXPECT_TRUE(twice.equals(&input));
}

TEST(Flip, OtherModelsPassAsRead) {
  VFrame input(7, 5, BC_A8);
  fill_pattern(&input, 2);
  VFrame output(7, 5, BC_A8);
  FlipRun run;
  run.host.add_keyframe(0, keyframe(1, 1).c_str());
  run.host.set_input(&input);
  // flip_frame returns false for this model, and process_buffer still returns 0 with the frame as
  // it was read.
  EXPECT_EQ(run.host.process(&output), 0);
  EXPECT_TRUE(output.equals(&input));
}

TEST(Flip, KeyframeText) {
  struct Case {
    const char* text;
    int vertical, horizontal;
  } cases[] = {
      {"<FLIP></FLIP>", 0, 0},
      {"<FLIP><VERTICAL></VERTICAL></FLIP>", 1, 0},
      {"<FLIP></FLIP><HORIZONTAL></HORIZONTAL>", 0, 1},
      {"<OTHER><VERTICAL/></OTHER><FLIP><HORIZONTAL></HORIZONTAL></FLIP>", 1, 1},
  };
  // The third and fourth texts show that nesting does not matter: a HORIZONTAL after the FLIP pair
  // counts, and so does a self-closed VERTICAL inside another tag.
  for (const Case& c : cases) {
    FlipRun run;
    // Both on before the read: the read starts from both off.
    run.client->config.flip_vertical = run.client->config.flip_horizontal = 1;
    KeyFrame keyframe;
    keyframe.set_data(c.text);
    run.client->read_data(&keyframe);
    EXPECT_EQ(run.client->config.flip_vertical, c.vertical) << c.text;
    EXPECT_EQ(run.client->config.flip_horizontal, c.horizontal) << c.text;
  }
}

TEST(Flip, SavedTextReadsBack) {
  struct Case {
    int vertical, horizontal;
    const char* text;
  } cases[] = {
      {0, 0, "<FLIP></FLIP>\n"},
      {1, 0, "<FLIP><VERTICAL></VERTICAL></FLIP>\n"},
      {0, 1, "<FLIP><HORIZONTAL></HORIZONTAL></FLIP>\n"},
      {1, 1, "<FLIP><VERTICAL></VERTICAL><HORIZONTAL></HORIZONTAL></FLIP>\n"},
  };
  for (const Case& c : cases) {
    FlipRun run;
    run.client->config.flip_vertical = c.vertical;
    run.client->config.flip_horizontal = c.horizontal;
    KeyFrame keyframe;
    run.client->save_data(&keyframe);
    // Compared as a whole: vertical comes before horizontal, and the newline stands after the
    // closing tag.
    EXPECT_STREQ(keyframe.get_data(), c.text);
    // A second plug-in reads the text, so the result cannot be left over from the one that saved
    // it.
    FlipRun other;
    other.client->read_data(&keyframe);
    EXPECT_EQ(other.client->config.flip_vertical, c.vertical);
    EXPECT_EQ(other.client->config.flip_horizontal, c.horizontal);
  }
}

TEST(Flip, BetweenKeyframesTheEarlierRules) {
  FlipRun run;
  run.host.add_keyframe(0, keyframe(0, 1).c_str());
  run.host.add_keyframe(10, keyframe(1, 0).c_str());
  auto input = padded_frame(4, 3, BC_RGB888);
  fill_pattern(input.get(), 5);
  run.host.set_input(input.get());
  // 9 and 10 are the edge: the first keyframe holds through 9 and the second takes over at exactly
  // 10.
  for (int64 position : {0, 5, 9, 10, 20}) {
    auto output = padded_frame(4, 3, BC_RGB888);
    run.host.process(output.get(), position);
    // Each keyframe has just one switch on, and not the same one, so a mix of the two would fail
    // on either side.
    const int late = position >= 10;
    expect_flipped(*input, *output, late, !late, "position " + std::to_string(position));
  }
}

TEST(Flip, OpenGLRunsOnlyWithASwitchOn) {
  VFrame input(4, 3, BC_RGBA8888);
  fill_pattern(&input, 5);
  for (int on = 0; on < 2; on++) {
    FlipRun run;
    // on serves both as the vertical switch and as the number of OpenGL runs expected: with both
    // switches off process_buffer returns without calling run_opengl.
    run.host.add_keyframe(0, keyframe(on, 0).c_str());
    run.host.set_opengl(1);
    run.host.set_input(&input);
    VFrame output(4, 3, BC_RGBA8888);
    EXPECT_EQ(run.host.process(&output), 0);
    EXPECT_EQ(run.host.opengl_runs(), on);
    // No drawing on that path: the frame leaves as read.
    EXPECT_TRUE(output.equals(&input));
  }
}

TEST(Flip, WindowTogglesWriteAndFollowTheConfiguration) {
  FlipRun run;
  auto* window = static_cast<FlipWindow*>(run.host.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), kt_xs(250));
  EXPECT_EQ(window->get_h(), kt_ys(100));
  EXPECT_EQ(window->flip_vertical->label(), "Vertical");
  EXPECT_EQ(window->flip_horizontal->label(), "Horizontal");
  EXPECT_EQ(window->flip_horizontal->get_y(), kt_ys(10) + kt_ys(30));
  // The click goes through handle_event, which writes to the config field this box points at; the
  // other switch stays as it was.
  window->flip_horizontal->user_toggle();
  EXPECT_EQ(run.client->config.flip_horizontal, 1);
  EXPECT_EQ(run.client->config.flip_vertical, 0);
  // update_gui rewrites both toggles from the keyframe, under the lock.
  run.host.add_keyframe(0, keyframe(1, 0).c_str());
  // Taken before the call, so that the rise shows update_gui locked the window.
  const int locks = window->get_lock_count();
  run.client->update_gui();
  EXPECT_EQ(window->flip_vertical->get_value(), 1);
  EXPECT_EQ(window->flip_horizontal->get_value(), 0);
  EXPECT_GT(window->get_lock_count(), locks);
  // And on every call, even when nothing changed.
  window->flip_vertical->update(0, 1);
  // config already holds 1 here, so only an unconditional rewrite brings the box back from 0.
  run.client->update_gui();
  EXPECT_EQ(window->flip_vertical->get_value(), 1);
}

}  // namespace
