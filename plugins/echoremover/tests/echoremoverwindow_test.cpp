/*
 * Checks the window side: how records become curves, how the canvas draws them, and how clicks and
 * controls write the configuration. The fixture opens a window through a test host and hands
 * records to render_gui, which turns each window of values into a frame in received_frames.
 * update_gui then moves the frames to shown_frames, trims them to the history size and draws them,
 * so a test must call it before it looks at curves or picks a delay.
 */
#include "echoremover.h"

#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// A frame record as the render side sends it.
std::vector<unsigned char> make_record(int window_size, int frames, int rate, float level_gain,
                                       const std::vector<float>& values) {
  // The values must number frames * window_size / 2. The third int is the reset flag, left at 0,
  // and the layout has to match what the render side packs.
  std::vector<unsigned char> record(20 + values.size() * 4);
  int fields[4] = {window_size, frames, 0, rate};
  memcpy(record.data(), fields, 16);
  memcpy(record.data() + 16, &level_gain, 4);
  memcpy(record.data() + 20, values.data(), values.size() * 4);
  return record;
}

class EchoWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    client = static_cast<EchoRemover*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = 48000;
    // Set before the window opens; the history limit of 4 is what the later curve counts rest on.
    host.set_default_keyframe("<ECHOREMOVER HISTORY_SIZE=\"4\"></ECHOREMOVER>");
    window = static_cast<EchoRemoverWindow*>(host.open_window());
    ASSERT_NE(window, nullptr);
    canvas = window->canvas;
  }
  void send(int window_size, int frames, const std::vector<float>& values, float gain = 1,
            int rate = 48000) {
    auto record = make_record(window_size, frames, rate, gain, values);
    client->render_gui(record.data(), (int)record.size());
  }

  TestHost host;
  EchoRemover* client = nullptr;
  PluginServer* server = nullptr;
  EchoRemoverWindow* window = nullptr;
  EchoRemoverCanvas* canvas = nullptr;
};

TEST_F(EchoWindow, LayoutStartsWithTheCanvasAndTheReadouts) {
  const int b = 2, k = KT_Pot::calculate_h();
  EXPECT_EQ(canvas->get_w(), window->get_w());
  // Two rows of controls and three borders lie outside the canvas.
  EXPECT_EQ(canvas->get_h(), window->get_h() - 3 * b - 2 * k);
  EXPECT_EQ(window->freq_title->label(), "0 Hz");
  EXPECT_EQ(window->gain_title->label(), "Gain: 0.000");
  EXPECT_EQ(window->offset_title->label(), "Offset: 0");
  EXPECT_STREQ(window->window_size->get_text(), "default");
  // The default entry and the nine powers of two from 1024 to 262144.
  EXPECT_EQ(window->window_size->total_items(), 10);
  EXPECT_STREQ(window->mode->get_text(), "OFF");
}

TEST_F(EchoWindow, ColumnsAreMeansOverTheirShareOfTheRecord) {
  // N 1024: 512 values; 1 below 256, 3 from there on.
  std::vector<float> values(512, 1.0f);
  for (int i = 256; i < 512; i++) values[i] = 3.0f;
  send(1024, 1, values);
  ASSERT_EQ(client->received_frames.size(), 1u);
  EchoRemoverFrame* frame = client->received_frames[0];
  const int c = canvas->get_w();
  ASSERT_EQ(frame->len, c);
  // data[0] holds the record's gain, so column j is at data[1 + j].
  EXPECT_EQ(frame->data[0], 1.0f);
  // f is the number of record values a column covers. With 5 columns it is 102.4: column 2 spans
  // 204.8 to 307.2, half on either side of the step at 256, and its mean is 2.
  const double f = 512.0 / c;
  for (int j = 0; j < c; j++) {
    const double lo = j * f, hi = (j + 1) * f;
    double expect = 1;
    if (lo >= 256) expect = 3;
    else if (hi > 256) expect = (1 * (256 - lo) + 3 * (hi - 256)) / (hi - lo);
    ASSERT_NEAR(frame->data[1 + j], expect, 1e-4) << j;
  }
  // The cutoff of 505 Hz is a delay of 48000 / 505, about 95 samples; at one value a column the
  // mark would be at column 95.
  EXPECT_EQ(frame->cutoff_column, (int)(48000.0f / 505 / (float)f));
}

TEST_F(EchoWindow, ARecordOfAnotherSizeClearsTheGraph) {
  send(1024, 2, std::vector<float>(1024, 0.1f));
  client->update_gui();
  EXPECT_EQ(client->shown_frames.size(), 2u);
  send(1024, 1, std::vector<float>(512, 0.1f));
  EXPECT_EQ(client->received_frames.size(), 1u);
  EXPECT_EQ(client->shown_frames.size(), 2u);
  // The curves of the old size go at once, both the shown ones and the one still waiting, without
  // an update_gui between. Their columns stand for other delays and could not share a graph with
  // the new one.
  send(2048, 1, std::vector<float>(1024, 0.2f));
  EXPECT_EQ(client->received_frames.size(), 1u);
  EXPECT_TRUE(client->shown_frames.empty());
  EXPECT_EQ(client->kept_half_window, 1024);
}

TEST_F(EchoWindow, HistoryLimitsTheCurvesAndTheNewestIsWhite) {
  for (int r = 0; r < 3; r++) {
    std::vector<float> values(3 * 512);
    // Each curve is flat at its own level, 0 to 0.8 in steps of 0.1, so a level tells which of the
    // nine curves was kept.
    for (int i = 0; i < 3; i++)
      for (int k = 0; k < 512; k++) values[i * 512 + k] = 0.1f * (r * 3 + i);
    send(1024, 3, values);
    client->update_gui();
    EXPECT_LE(client->shown_frames.size(), 4u);
  }
  ASSERT_EQ(client->shown_frames.size(), 4u);
  // The newest of the last record: 0.1 * 8.
  EXPECT_NEAR(client->shown_frames.back()->data[1], 0.8f, 1e-6);
  std::vector<int> colours;
  // Neighbouring lines of one colour count once, which reduces the drawing to its order of curves.
  for (const auto& op : canvas->get_drawing(KT_DrawOp::LINE))
    if (colours.empty() || colours.back() != op.color) colours.push_back(op.color);
  // Three grey curves from dark to light, then the white one and the red mark.
  ASSERT_EQ(colours.size(), 5u);
  // The grey rises by 128 * i / 3 for the three older curves: 42, 85 and 128 above 0x40. Drawn
  // from oldest to newest, the white curve lies on top of them.
  EXPECT_EQ(colours[0], 0x404040 + (128 / 3) * 0x010101);
  EXPECT_EQ(colours[1], 0x404040 + (256 / 3) * 0x010101);
  EXPECT_EQ(colours[2], 0x404040 + 128 * 0x010101);
  EXPECT_EQ(colours[3], 0xffffff);
  EXPECT_EQ(colours[4], 0xff0000);
  // The white curve at its value times half the window's height above the
  // middle.
  const int half = client->window_h / 2;
  const float v = client->shown_frames.back()->data[1];
  for (const auto& op : canvas->get_drawing(KT_DrawOp::LINE))
    if (op.color == 0xffffff) {
      // y grows downwards, so a value of 0.8 lies at 0.2 of the half height from the top.
      EXPECT_EQ(op.y2, (int)(half - v * half));
    }
  EXPECT_NEAR(half - v * half, 0.2 * half, 1e-3);
}

TEST_F(EchoWindow, NormalizeScalesTheLargestValueRightOfTheCutoffToTheLevel) {
  client->config.normalize = 1;
  std::vector<float> values(512, 0.01f);
  // Were the 9 counted, the gain would have to fall below 1; the last check of this test rules
  // that out.
  values[5] = 9.0f;     // left of the red mark: not counted
  // A column holding all of this value needs a factor of 4 to reach 1, the level of 0 dB. The sign
  // is ignored when the largest is sought.
  values[300] = -0.25f;  // the largest magnitude right of it
  send(1024, 1, values);
  EchoRemoverFrame* frame = client->received_frames.back();
  ASSERT_GT(frame->cutoff_column, 0);
  float largest = 0;
  for (int j = frame->cutoff_column; j < frame->len; j++)
    largest = std::max(largest, std::fabs(frame->data[1 + j]));
  EXPECT_NEAR(largest, 1.0f, 1e-5);
  EXPECT_GT(frame->data[0], 1.0f);
}

TEST_F(EchoWindow, ClickHeightSetsTheGainAndItsColumnTheOffset) {
  const int h = canvas->get_h(), w = canvas->get_w();
  // Before any curve: only the gain.
  canvas->user_press(w / 2, 0);
  canvas->user_release(w / 2, 0);
  EXPECT_EQ(client->config.gain, 1.0);
  EXPECT_EQ(client->config.offset, 0);
  EXPECT_EQ(window->gain_title->label(), "Gain: 1.000");

  send(1024, 1, std::vector<float>(512, 0.1f));
  client->update_gui();
  canvas->user_press(w / 4, h / 2);
  EXPECT_EQ(client->config.gain, 0.0);
  // If w divides by 4, d is 128: 48000 / 128 = 375 Hz, and 1000 / 375 gives 2 ms in whole numbers.
  const double d = 512.0 * (w / 4) / w;
  EXPECT_EQ(client->config.offset, (int)d);
  EXPECT_EQ(window->offset_title->label(), "Offset: " + std::to_string((int)d));
  const int frequency = (int)(48000 / d);
  EXPECT_EQ(window->freq_title->label(), std::to_string(frequency) + " Hz, " +
                                             std::to_string(1000 / frequency) + " ms (" +
                                             std::to_string((int)d) + "))");
  canvas->user_motion(w / 4, h / 4);
  // A drag updates the gain as a press does; a quarter of the way down is about 0.5.
  EXPECT_NEAR(client->config.gain, (double)(h / 2 - h / 4) / (h / 2), 1e-12);
  canvas->user_release(w / 4, h / 4);
  EXPECT_EQ(canvas->pressed, 0);
}

TEST_F(EchoWindow, ARightEdgeClickAtTheLargestWindowReadsTheDelay) {
  std::vector<float> values(131072, 0.01f);
  send(262144, 1, values);
  client->update_gui();
  const int w = canvas->get_w();
  canvas->user_press(w - 1, 10);
  // The delay is longer than a second: the frequency is 0 and the period
  // comes from the delay.
  const double d = 131072.0 * (w - 1) / w;
  EXPECT_EQ(window->freq_title->label(), "0 Hz, " + std::to_string((int)(1000 * d / 48000)) +
                                             " ms (" + std::to_string((int)d) + "))");
  EXPECT_EQ(client->config.offset, (int)d);
  // Released beyond the edge: held to the last column.
  canvas->user_release(w + 100, 10);
  EXPECT_EQ(client->config.offset, (int)d);
}

TEST_F(EchoWindow, TumblerAndMenusWriteTheirFields) {
  window->window_size_tumbler->user_up();
  EXPECT_EQ(client->config.window_size, 1024);
  window->window_size_tumbler->user_up();
  EXPECT_EQ(client->config.window_size, 2048);
  EXPECT_STREQ(window->window_size->get_text(), "2048");
  window->window_size_tumbler->user_down();
  window->window_size_tumbler->user_down();
  EXPECT_EQ(client->config.window_size, 0);
  EXPECT_STREQ(window->window_size->get_text(), "default");
  client->config.window_size = 262144;
  // At the largest size another step up changes nothing, just as the steps down above end at 0,
  // the default.
  window->window_size_tumbler->user_up();
  EXPECT_EQ(client->config.window_size, 262144);
  window->window_size->user_select("default");
  EXPECT_EQ(client->config.window_size, 0);
  window->mode->user_select("MAN");
  EXPECT_EQ(client->config.mode, EchoRemoverConfig::MAN);
  window->xzoom->user_turn(3);
  EXPECT_EQ(client->config.xzoom, 3);
  window->cutoff->user_turn(2000);
  // The control stops at its upper limit of 1000.
  EXPECT_EQ(client->config.cutoff, 1000);
}

TEST_F(EchoWindow, RecordsArriveWhileTheWindowRedraws) {
  std::atomic<int> done{0};
  std::thread render([&] {
    std::vector<float> values(3 * 512, 0.05f);
    auto record = make_record(1024, 3, 48000, 1, values);
    // The frame lists are filled on this thread while the main thread empties them. The main
    // thread reads them directly only after the join.
    for (int i = 0; i < 300; i++) client->render_gui(record.data(), (int)record.size());
    done = 1;
  });
  int rounds = 0;
  // At least ten redraws happen even if the other thread ends first.
  while (!done || rounds < 10) {
    client->update_gui();
    rounds++;
  }
  render.join();
  // Takes in records that came after the last redraw of the loop.
  client->update_gui();
  EXPECT_LE(client->shown_frames.size(), 4u);
  EXPECT_FALSE(client->shown_frames.empty());
}

TEST_F(EchoWindow, ProcessingDeliversRecordsToTheOpenWindow) {
  std::vector<double> track(8000);
  // A sine with a half-strength copy 40 samples later; the test keeps i - 40 from wrapping, as i
  // is unsigned.
  for (size_t i = 0; i < track.size(); i++) track[i] = std::sin(0.05 * i) + (i >= 40 ? 0.5 * std::sin(0.05 * (i - 40)) : 0);
  server->audio.set_channel(0, track);
  host.set_default_keyframe("<ECHOREMOVER WINDOW_SIZE=\"1024\" MODE=\"1\"></ECHOREMOVER>");
  Samples buffer(1000);
  Samples* buffers[] = {&buffer};
  for (int64 start = 0; start < 6000; start += 1000) {
    server->process_audio(buffers, 1, 1000, start);
    client->update_gui();
    for (int i = 0; i < 1000; i++) ASSERT_TRUE(std::isfinite(buffer.get_data()[i]));
  }
  EXPECT_FALSE(client->shown_frames.empty());
  // A resize drops every curve and the picked point.
  window->resize_event(900, 700);
  EXPECT_TRUE(client->shown_frames.empty());
  EXPECT_EQ(window->pick_x, -1);
  EXPECT_EQ(client->window_w, 900);
  EXPECT_EQ(canvas->get_w(), 900);
}

}  // namespace
