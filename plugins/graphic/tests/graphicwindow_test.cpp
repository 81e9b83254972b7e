/*
 * Opens the GraphicEQ window in a test host, plays mouse, keyboard and text input on it, and
 * checks the points, the active point and the recorded drawing operations. Window and client work
 * on the same configuration and active_point, so a case can add points on the client and watch the
 * window act on them. The canvas's drawing is read after update_canvas has redrawn it. A few cases
 * also process audio or queue a spectrum frame, to follow data between the render side and the
 * window.
 */
#include "graphic.h"

#include "db.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

class GraphicWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    client = static_cast<GraphicEQ*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = 48000;
    // Set before the window opens, so that its controls start from this size; the layout case
    // finds 4096 in the size box.
    host.set_default_keyframe("<GRAPHICEQ WINDOW_SIZE=\"4096\"></GRAPHICEQ>\n");
    window = static_cast<GraphicGUI*>(host.open_window());
    // A fatal failure here keeps the test body from running with a null window.
    ASSERT_NE(window, nullptr);
    canvas = window->canvas;
    // The size of the canvas, not of the window; rows and columns in the cases are reckoned from
    // it.
    w = canvas->get_w();
    h = canvas->get_h();
  }
  // Changes the configuration alone: nothing is redrawn and no point becomes active. The cases add
  // their points in rising frequency.
  void add_point(int freq, double value) { client->config.append_point(freq, value); }

  TestHost host;
  GraphicEQ* client = nullptr;
  PluginServer* server = nullptr;
  GraphicGUI* window = nullptr;
  GraphicCanvas* canvas = nullptr;
  int w = 0, h = 0;
};

TEST_F(GraphicWindow, LayoutFollowsTheFontAndBorders) {
  // Border 2, "-00" 30 pixels wide in font 1, 20 high; a text box 24 high.
  EXPECT_EQ(canvas->get_x(), 12 + 30 + 2);
  EXPECT_EQ(canvas->get_y(), 2);
  // 44 is the canvas's left edge from above (12 + 30 + 2), the last 2 the right border: 594
  // columns. The height comes to 416 rows.
  EXPECT_EQ(w, 640 - 44 - 2);
  EXPECT_EQ(h, 480 - 24 - 8 - 32);
  EXPECT_EQ(window->freq_title->get_y(), h + 32 + 4);
  EXPECT_STREQ(window->size->get_text(), "4096");
  EXPECT_EQ(window->size->total_items(), 8);
  // Seven level ticks and eight frequency ticks, each with its label, twice.
  int red_texts = 0;
  for (const auto& op : window->get_drawing())
    if (op.kind == KT_DrawOp::TEXT && op.color == 0xff0000) red_texts++;
  // 7 + 8 labels. Each is drawn twice, and the red one of the two is counted.
  EXPECT_EQ(red_texts, 15);
}

TEST_F(GraphicWindow, NoPointsDrawTheZeroLine) {
  window->update_canvas();
  int curve = 0;
  for (const auto& op : canvas->get_drawing(KT_DrawOp::LINE)) {
    if (op.color != 0xffffff) continue;
    // The middle row, 208 of 416, stands for 0 dB.
    EXPECT_EQ(op.y1, h / 2);
    EXPECT_EQ(op.y2, h / 2);
    EXPECT_EQ(op.line_width, 2);
    curve++;
  }
  // One segment between each pair of neighbouring columns, so one fewer than there are columns.
  EXPECT_EQ(curve, w - 1);
  // Six dashed green lines.
  int grid = 0;
  for (const auto& op : canvas->get_drawing(KT_DrawOp::LINE))
    if (op.color == 0x00ff00) {
      grid++;
      EXPECT_GT(op.dashes, 0);
    }
  EXPECT_EQ(grid, 6);
}

TEST_F(GraphicWindow, ClickAtTheMiddleRowAddsAZeroDecibelPoint) {
  const int x = w / 3;
  const int changes = server->configure_changes;
  canvas->user_press(x, h / 2);
  ASSERT_EQ(client->config.points.size(), 1u);
  // The canvas width is spread over the 1024 steps of the frequency scale: column 198 of 594 gives
  // step 341.
  EXPECT_EQ(client->config.points[0]->freq, Freq::tofreq(x * 1024 / w));
  EXPECT_EQ(client->config.points[0]->value, 0.0);
  EXPECT_EQ(client->active_point, 0);
  EXPECT_EQ(canvas->state, 1);
  EXPECT_GT(server->configure_changes, changes);
  EXPECT_EQ(std::string(window->freq_text->get_text()), std::to_string(Freq::tofreq(x * 1024 / w)));
  EXPECT_STREQ(window->value_text->get_text(), "0.0000");
  canvas->user_release(x, h / 2);
  EXPECT_EQ(canvas->state, 0);
  // Releasing ends the drag but leaves the point active, so the text boxes and delete keys still
  // apply to it.
  EXPECT_EQ(client->active_point, 0);
  ASSERT_EQ(client->config.points.size(), 1u);
}

TEST_F(GraphicWindow, DraggingBeyondTheCanvasIsHeldToItsEdges) {
  canvas->user_press(w / 2, h / 2);
  canvas->user_motion(w / 2, -40);
  // Row -40 is held to the top edge, which is +15 dB.
  EXPECT_EQ(client->config.points[0]->value, 15.0);
  canvas->user_motion(-30, h / 4);
  EXPECT_EQ(client->config.points[0]->freq, Freq::tofreq(0));
  // Level is linear in the distance from the middle row: (208 - 104) * 15 / 208 = 7.5 dB.
  EXPECT_NEAR(client->config.points[0]->value, (h / 2 - h / 4) * 15.0 / (h / 2), 1e-12);
  canvas->user_motion(w + 50, h + 50);
  // The last of the scale's 1024 steps, however far right the pointer goes.
  EXPECT_EQ(client->config.points[0]->freq, Freq::tofreq(1023));
  EXPECT_EQ(client->config.points[0]->value, -15.0);
  canvas->user_release(w + 50, h + 50);
  EXPECT_EQ(client->config.points.size(), 1u);
}

TEST_F(GraphicWindow, PressOnAPointPicksItAndKeepsItsOffset) {
  add_point(100, 0);
  add_point(1000, 5);
  window->update_canvas();
  const int x = w * Freq::fromfreq(1000) / 1024;
  const int y = canvas->freq_to_y(1000, &client->config.points, client->envelope);
  // The curve passes through gains, so the expected level makes the same trip from decibels and
  // back before it is turned into a row, here about 138.
  EXPECT_EQ(y, (int)(h / 2 - (h / 2) * (float)DB::todb(DB::fromdb(5)) / 15));
  canvas->user_press(x + 2, y - 3);
  EXPECT_EQ(client->active_point, 1);
  // The offsets are the point's place less the pointer's: x - (x + 2) = -2 and y - (y - 3) = 3.
  EXPECT_EQ(canvas->x_diff, -2);
  EXPECT_EQ(canvas->y_diff, 3);
  EXPECT_EQ(client->config.points.size(), 2u);
  canvas->user_release(x + 2, y - 3);
  EXPECT_EQ(client->config.points.size(), 2u);
  // The frequency has to stay exactly 1000, which converting it to a column and back need not
  // give.
  EXPECT_EQ(client->config.points[1]->freq, 1000);
}

TEST_F(GraphicWindow, ReleasedPastOrOnItsNeighbourAPointIsDeleted) {
  for (int mode = 0; mode < 2; mode++) {
    // Both rounds use the same client, so the points and the active index are set up afresh.
    client->config.clear_points();
    add_point(100, 0);
    add_point(1000, 0);
    client->active_point = -1;
    window->update_canvas();
    // Press the first point and drag it to (or past) the second's column.
    const int x = w * Freq::fromfreq(100) / 1024;
    canvas->user_press(x, h / 2);
    ASSERT_EQ(client->active_point, 0);
    const int target = mode == 0 ? w * Freq::fromfreq(3000) / 1024 : -1;
    if (mode == 0) {
      canvas->user_motion(target, h / 2);
      EXPECT_GT(client->config.points[0]->freq, 1000);
    } else {
      // A motion in place starts this round's drag; the frequency is then written straight into
      // temp_points, and the release has to judge by that.
      canvas->user_motion(x, h / 2);
      // Exactly the neighbour's frequency, as the box would set it.
      canvas->temp_points[0]->freq = 1000;
    }
    // The place of the release must not move the point: at column 0 it would lie below its
    // neighbour again and be kept.
    canvas->user_release(0, 0);
    ASSERT_EQ(client->config.points.size(), 1u) << mode;
    EXPECT_EQ(client->config.points[0]->freq, 1000);
    EXPECT_EQ(client->active_point, -1);
    EXPECT_EQ(client->active_point_exists(), 0);
  }
}

TEST_F(GraphicWindow, WhileOutOfOrderThePointIsLeftOutOfTheCurve) {
  add_point(100, 0);
  add_point(1000, -10);
  add_point(5000, -10);
  client->active_point = 1;
  // 6000 lies past the next point's 5000, which puts the active point out of order.
  client->config.points[1]->freq = 6000;
  client->calculate_envelope(&client->config.points, client->envelope);
  // The curve is the one of the two others: 0 dB below 100 Hz, interpolated
  // on to 5000 Hz without the -10 dB point at 1000 Hz.
  GraphicConfig two;
  two.append_point(100, 0);
  two.append_point(5000, -10);
  std::vector<double> expect(GraphicEQ::envelope_size);
  // With index 1 still active, the reference curve could be affected by a rule meant for the other
  // list, so no point is active while it is made.
  client->active_point = -1;
  client->calculate_envelope(&two.points, expect.data());
  client->active_point = 1;
  for (int k = 0; k < 2048; k++) ASSERT_EQ(client->envelope[k], expect[k]) << k;
}

TEST_F(GraphicWindow, TypedNumbersGoToTheActivePointAsTyped) {
  add_point(100, 0);
  client->active_point = 0;
  EXPECT_EQ(window->freq_text->user_type("50000"), 1);
  // Typed values are stored unchanged, even 50000, which lies above the 24000 Hz that the sample
  // rate allows.
  EXPECT_EQ(client->config.points[0]->freq, 50000);
  EXPECT_EQ(window->value_text->user_type("-7.25"), 1);
  EXPECT_EQ(client->config.points[0]->value, -7.25);
  // The point lies beyond the scale; it is drawn inside the canvas.
  window->update_canvas();
  for (const auto& op : canvas->get_drawing(KT_DrawOp::BOX)) EXPECT_LT(op.x1, w);
  client->active_point = -1;
  // With no active point the box reports the text as not handled, and the stored frequency stays.
  EXPECT_EQ(window->freq_text->user_type("300"), 0);
  EXPECT_EQ(client->config.points[0]->freq, 50000);
}

TEST_F(GraphicWindow, DeleteKeysRemoveTheActivePointOtherKeysGoToHelp) {
  add_point(100, 0);
  add_point(1000, 0);
  client->active_point = 0;
  EXPECT_EQ(window->user_key(KT_KEY_DELETE), 1);
  ASSERT_EQ(client->config.points.size(), 1u);
  EXPECT_EQ(client->config.points[0]->freq, 1000);
  // The index stays 0 and now names the point that moved up, so the next delete key removes that
  // one.
  EXPECT_EQ(client->active_point, 0);
  EXPECT_EQ(window->user_key(KT_KEY_BACKSPACE), 1);
  EXPECT_TRUE(client->config.points.empty());
  EXPECT_EQ(client->active_point_exists(), 0);
  // With nothing left to delete the key is not taken.
  EXPECT_EQ(window->user_key(KT_KEY_DELETE), 0);
  EXPECT_EQ(window->user_key(KT_KEY_HELP), 1);
  EXPECT_EQ(window->get_context_help_shown(), 1);
}

TEST_F(GraphicWindow, ResetClearsPointsAndTheSizeMenuSetsTheWindow) {
  add_point(100, 0);
  client->active_point = 0;
  window->reset->user_click();
  EXPECT_TRUE(client->config.points.empty());
  EXPECT_EQ(client->active_point, -1);
  // Reset concerns the points; the window size stays.
  EXPECT_EQ(client->config.window_size, 4096);

  EXPECT_GE(window->size->user_select("65536"), 0);
  EXPECT_EQ(client->config.window_size, 65536);
  EXPECT_STREQ(window->size->get_text(), "65536");
  // The render side rebuilds its engine for the stored size.
  server->audio.set_channel(0, std::vector<double>(5000, 0.1));
  Samples buffer(1000);
  Samples* buffers[] = {&buffer};
  server->process_audio(buffers, 1, 1000, 0);
  EXPECT_EQ(client->fft->window_size, 65536);
}

TEST_F(GraphicWindow, HoverShowsWhetherAPointIsUnderThePointer) {
  add_point(1000, 0);
  window->update_canvas();
  const int x = w * Freq::fromfreq(1000) / 1024;
  canvas->user_motion(x, h / 2);
  EXPECT_EQ(canvas->get_cursor(), KT_HAND_CURSOR);
  // Far enough from the point in both directions that a press here would not be on it.
  canvas->user_motion(x + 40, h / 2 + 40);
  EXPECT_EQ(canvas->get_cursor(), KT_CROSS_CURSOR);
}

TEST_F(GraphicWindow, SpectrumOfSilenceIsDrawnAtTheBottom) {
  server->audio.set_channel(0, std::vector<double>(20000, 0.0));
  Samples buffer(4096);
  Samples* buffers[] = {&buffer};
  server->process_audio(buffers, 1, 4096, 0);
  // Two buffers of one window's length each, so that a spectrum frame is queued before the canvas
  // is redrawn.
  server->process_audio(buffers, 1, 4096, 4096);
  ASSERT_GT(server->gui_frames.size(), 0);
  window->update_canvas();
  int grey = 0;
  for (const auto& op : canvas->get_drawing(KT_DrawOp::LINE)) {
    if (op.color != 0xafafaf) continue;
    grey++;
    // Silence has no finite level in decibels; its line must still land on the last row inside the
    // canvas.
    EXPECT_EQ(op.y1, h - 1);
    EXPECT_EQ(op.y2, h - 1);
  }
  EXPECT_GT(grey, w / 2);
}

TEST_F(GraphicWindow, SpectrumRowsFollowTheLevelOfTheLoudestSample) {
  // A frame made by hand: one bin at the top, the window's peak sample 0.5.
  auto* frame = new GraphicGUIFrame(4096, 48000);
  // Every bin equals freq_max, so the row depends on time_max alone and is the same across the
  // whole spectrum.
  for (int i = 0; i < 2048; i++) frame->data[i] = 1.0;
  frame->freq_max = 1.0;
  frame->time_max = 0.5;
  // The frame is handed to the server's list and not deleted here.
  server->gui_frames.add(frame);
  window->update_canvas();
  // The canvas height spans 96 dB. A peak of 0.5 is about -6.02 dB, so with 416 rows the line lies
  // at 416 - 416 * 89.98 / 96, truncated to 26.
  const int row = (int)((float)h - (float)h * (float)(96 + DB::todb(0.5)) / 96.0f);
  int grey = 0;
  for (const auto& op : canvas->get_drawing(KT_DrawOp::LINE))
    if (op.color == 0xafafaf) {
      grey++;
      EXPECT_EQ(op.y2, row);
    }
  EXPECT_GT(grey, 0);
}

TEST_F(GraphicWindow, ResizeMovesTheControlsAndKeepsTheSize) {
  const int fy = window->freq_title->get_y();
  window->resize_event(800, 600);
  // The canvas takes up the whole growth of the window: 800 - 640 = 160 columns and 600 - 480 =
  // 120 rows.
  EXPECT_EQ(canvas->get_w(), w + 160);
  EXPECT_EQ(canvas->get_h(), h + 120);
  EXPECT_EQ(window->freq_title->get_y(), fy + 120);
  // The new size is also kept in the client, whose w and h are what save_data writes.
  EXPECT_EQ(client->w, 800);
  EXPECT_EQ(client->h, 600);
}

}  // namespace
