/*
 * Drives the compressor plugin through a test host and checks its block processing, keyframes,
 * meters and window. The fixture creates one client over two channels of seeded noise at 48 kHz;
 * run() processes one block at a position and reads() hands over the log of what was read from the
 * source. Positions matter, because the plugin keeps samples and gain state from one block to the
 * next: a block that doesn't continue the last one is a seek. Later tests open the window, act on
 * its widgets and look at the config, or feed the meters and look at their levels.
 */
#include "compressor.h"

#include "db.h"
#include "keyframe.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

constexpr int rate = 48000;
// The default attack, 10 ms, is the look-ahead.
constexpr int lookahead = 480;

// The two seeds used by the fixture give the channels different samples, so a mix-up of channels
// would show. The range stops at ±0.9, short of full scale.
std::vector<double> noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-0.9, 0.9);
  std::vector<double> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

class CompressorHost : public ::testing::Test {
 protected:
  void SetUp() override {
    client = static_cast<CompressorEffect*>(host.create(new_plugin));
    server = host.get_server();
    // The rate and the audio go in after the client is created but before the first block. At this
    // rate the 0.01 s attack is 0.01 × 48000 = 480 samples, the look-ahead the tests count with.
    server->project.sample_rate = rate;
    server->audio.set_channel(0, noise(100000, 1));
    server->audio.set_channel(1, noise(100000, 2));
  }
  // One block of both channels; returns the output.
  std::vector<std::vector<double>> run(int64 position, int64 size, int direction = 0) {
    Samples a(size), b(size);
    Samples* buffers[] = {&a, &b};
    // EXPECT and not ASSERT: the fatal form returns without a value and doesn't compile in a
    // function that returns one.
    EXPECT_EQ(server->process_audio(buffers, 2, size, position, direction), 0);
    return {std::vector<double>(a.get_data(), a.get_data() + size),
            std::vector<double>(b.get_data(), b.get_data() + size)};
  }
  std::vector<AudioTrack::Read> reads() {
    // Copies the log and then empties it, so a call gives just the reads made since the last one.
    auto r = server->audio.reads;
    server->audio.reads.clear();
    return r;
  }

  TestHost host;
  CompressorEffect* client = nullptr;
  PluginServer* server = nullptr;
};

// The text lives in one static string, so the returned pointer holds good until the next call,
// which overwrites it. The attributes go inside the band's opening tag, the points between its
// tags.
const char* compressor_key(const char* band_attributes, const char* points = "") {
  static std::string text;
  text = std::string("<COMPRESSOR TRIGGER=\"0\" SMOOTHING_ONLY=\"0\" INPUT=\"0\" ATTACK_LEN=\"0.01\" "
                     "RELEASE_LEN=\"0.1\">\n<COMPRESSORBAND ") +
         band_attributes + ">\n" + points + "</COMPRESSORBAND>\n</COMPRESSOR>\n";
  return text.c_str();
}

TEST_F(CompressorHost, MeterIntervalFollowsTheRate) {
  run(0, 512);
  ASSERT_NE(client->engine, nullptr);
  EXPECT_EQ(client->engine->gui_frame_samples, 2001);
}

TEST_F(CompressorHost, PrimedWindowReadsOnlyTheNewSamples) {
  server->audio.log_reads = 1;
  run(0, 1024);
  auto r = reads();
  ASSERT_EQ(r.size(), 2u);
  for (int c = 0; c < 2; c++) {
    EXPECT_EQ(r[c].channel, c);
    EXPECT_EQ(r[c].start, 0);
    // The first block fills the window: 1024 + 480 = 1504 samples for each channel.
    EXPECT_EQ(r[c].len, 1024 + lookahead);
  }
  run(1024, 1024);
  r = reads();
  ASSERT_EQ(r.size(), 2u);
  for (int c = 0; c < 2; c++) {
    // The block at 1024 needs samples up to 2528, and those below 1504 are already in the window,
    // so the read starts there and takes the 1024 new ones.
    EXPECT_EQ(r[c].start, 1024 + lookahead);
    EXPECT_EQ(r[c].len, 1024);
  }
  // A shorter block reads nothing new beyond its own length.
  run(2048, 100);
  r = reads();
  ASSERT_EQ(r.size(), 2u);
  // The window now ends at 2048 + 480 = 2528; a block of 100 moves that end by 100.
  EXPECT_EQ(r[0].start, 2048 + lookahead);
  EXPECT_EQ(r[0].len, 100);
}

TEST_F(CompressorHost, SeekEmptiesTheWindowAndResetsTheEngine) {
  // A curve that compresses, so that the gain state matters.
  host.set_default_keyframe(compressor_key("", "<LEVEL X=\"-30\" Y=\"-40\"></LEVEL>\n"));
  run(0, 1024);
  run(1024, 1024);
  // Logging starts after the two warm-up blocks, so the log holds the reads of the seek alone.
  server->audio.log_reads = 1;
  auto seeked = run(50000, 1024);
  auto r = reads();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].start, 50000);
  // A full 1504 samples again: nothing left in the window from the first two blocks may be used at
  // the new position.
  EXPECT_EQ(r[0].len, 1024 + lookahead);
  // The same as a fresh instance starting there.
  TestHost fresh;
  fresh.create(new_plugin);
  fresh.get_server()->project.sample_rate = rate;
  fresh.set_default_keyframe(compressor_key("", "<LEVEL X=\"-30\" Y=\"-40\"></LEVEL>\n"));
  fresh.get_server()->audio.set_channel(0, server->audio.get_channel(0));
  fresh.get_server()->audio.set_channel(1, server->audio.get_channel(1));
  Samples a(1024), b(1024);
  Samples* buffers[] = {&a, &b};
  fresh.get_server()->process_audio(buffers, 2, 1024, 50000);
  for (int i = 0; i < 1024; i++) {
    // Compared exactly, since gain state carried over the seek could shift the output by very
    // little.
    ASSERT_EQ(seeked[0][i], a.get_data()[i]) << i;
    ASSERT_EQ(seeked[1][i], b.get_data()[i]) << i;
  }
  // The output is compressed at all (not a copy).
  EXPECT_NE(seeked[0][500], server->audio.get_channel(0)[50500]);
}

TEST_F(CompressorHost, ReverseReadsGoDownAndMetersCountBack) {
  server->audio.log_reads = 1;
  auto first = run(10000, 1024, 1);
  auto r = reads();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].start, 10000);
  // In reverse the read runs down from 10000 and ends at 10000 − 1504 = 8496, where the next one
  // has to begin.
  EXPECT_EQ(r[0].len, 1024 + lookahead);
  EXPECT_EQ(r[0].direction, 1);
  // Unity curve: the output is the input playing backwards from 10000.
  for (int i = 0; i < 1024; i++) ASSERT_EQ(first[0][i], server->audio.get_channel(0)[9999 - i]);
  run(10000 - 1024, 1024, 1);
  r = reads();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].start, 10000 - 1024 - lookahead);
  EXPECT_EQ(r[0].len, 1024);
  // One meter point after 2001 samples: sample 2000, offset 976 in the
  // second block.
  ASSERT_EQ(server->gui_frames.size(), 1);
  auto* frame = static_cast<CompressorGainFrame*>(client->get_gui_frame(-1, 0));
  ASSERT_NE(frame, nullptr);
  // Time falls in reverse: the second block starts at 8976, and 976 samples further back is 8000,
  // so the position is 8000 / 48000 s.
  EXPECT_DOUBLE_EQ(frame->position, (10000.0 - 1024) / rate - 976.0 / rate);
  EXPECT_DOUBLE_EQ(frame->gain, 1.0);
  // The frame taken from the client belongs to the caller, who has to delete it.
  delete frame;
}

TEST_F(CompressorHost, KeyframesStepWithoutBlending) {
  host.add_keyframe(0, compressor_key("MKUP_GAIN=\"0\""));
  host.add_keyframe(20000, compressor_key("MKUP_GAIN=\"6\""));
  // Halfway between the keyframes a linear blend would give 3 dB of makeup gain; an unchanged copy
  // of the input shows that the earlier keyframe still holds.
  auto before = run(10000, 512);
  for (int i = 0; i < 512; i++) ASSERT_EQ(before[0][i], server->audio.get_channel(0)[10000 + i]);
  // Bridges 10512 to 20000, so that the block at the second keyframe continues playback and isn't
  // a seek.
  run(10512, 9488);
  auto after = run(20000, 512);
  const double gain = DB::fromdb(6);
  for (int i = 0; i < 512; i++)
    ASSERT_NEAR(after[1][i], server->audio.get_channel(1)[20000 + i] * gain, 1e-12);
}

TEST_F(CompressorHost, KeyframeTextRoundTrip) {
  client->config.trigger = 3;
  client->config.input = CompressorConfigBase::SUM;
  client->config.smoothing_only = 1;
  client->config.bands[0].attack_len = 0.25;
  client->config.bands[0].release_len = 1.5;
  client->config.bands[0].mkup_gain = 2.5;
  client->config.set_point(0, -40, -50);
  client->config.set_point(0, -6, -12);
  KeyFrame keyframe;
  client->save_data(&keyframe);
  CompressorConfig saved;
  saved.copy_from(client->config);
  // Without these resets the comparison below would pass on values that never left the config; now
  // they have to come from the keyframe text.
  client->config.reset_bands();
  client->config.reset_base();
  client->read_data(&keyframe);
  EXPECT_TRUE(client->config.equivalent(saved)) << keyframe.xbuf->text;
  // A search backwards from position 0 can match at the start alone, so this tests the prefix.
  EXPECT_EQ(keyframe.xbuf->text.rfind("<COMPRESSOR TRIGGER=\"3\"", 0), 0u);
}

TEST_F(CompressorHost, RenderStopResetsTheMeters) {
  auto* window = static_cast<CompressorWindow*>(host.open_window());
  CompressorGainFrame frame;
  frame.gain = 0.25;
  frame.level = 0.5;
  // Moves the meters off their rest positions first, to about −12 dB and −6 dB, so that the reset
  // has something to undo.
  window->update_meter(&frame);
  EXPECT_NEAR(window->gain_change->get_level_db(), DB::todb(0.25), 1e-4);
  EXPECT_NEAR(window->in->get_level_db(), DB::todb(0.5), 1e-4);
  client->render_stop();
  EXPECT_EQ(window->gain_change->get_level_db(), 0.0);
  EXPECT_EQ(window->in->get_level_db(), window->in->get_min());
  // The title of the last lock shows that the meters were changed with the window locked by
  // render_stop.
  EXPECT_STREQ(window->get_last_lock_title(), "CompressorEffect::render_stop");
}

TEST_F(CompressorHost, UpdateGuiHandsTheDueFrameToTheMeters) {
  auto* window = static_cast<CompressorWindow*>(host.open_window());
  host.set_default_keyframe(compressor_key("", "<LEVEL X=\"-30\" Y=\"-40\"></LEVEL>\n"));
  // Eight blocks make 8192 samples, enough for four meter points at 2001 samples each.
  for (int64 p = 0; p < 8192; p += 1024) run(p, 1024);
  server->audio.tracking_position = 1.0;  // every frame is due
  client->update_gui();
  EXPECT_STREQ(window->get_last_lock_title(), "CompressorEffect::update_gui");
  EXPECT_LT(window->gain_change->get_level_db(), 0.0);
  EXPECT_EQ(server->gui_frames.size(), 0);
}

// -- the window ---------------------------------------------------------------------------

class CompressorWindowTest : public CompressorHost {
 protected:
  // The base SetUp has to run first, since the window opens on the client it creates.
  void SetUp() override {
    CompressorHost::SetUp();
    window = static_cast<CompressorWindow*>(host.open_window());
  }
  CompressorWindow* window = nullptr;
};

TEST_F(CompressorWindowTest, SizeAndLayout) {
  EXPECT_EQ(window->get_w(), 650);
  EXPECT_EQ(window->get_h(), 480);
  EXPECT_EQ(window->get_resizable(), 0);
  EXPECT_EQ(window->resize_event(700, 500), 1);
  EXPECT_EQ(window->gain_change->get_min(), -20);
  EXPECT_EQ(window->gain_change->get_max(), 20);
  EXPECT_TRUE(window->gain_change->is_gain_change());
  EXPECT_EQ(window->in->get_min(), server->project.min_meter_db);
  // The canvas ends where the control column begins, less 10 pixels.
  EXPECT_EQ(window->canvas->get_x() + window->canvas->get_w(), 650 - 130 - 10);
  EXPECT_EQ(window->canvas->get_y() + window->canvas->get_h(), 480 - 35);
  EXPECT_EQ(window->reaction->get_x(), 650 - 130);
}

TEST_F(CompressorWindowTest, InputModeEnablesTheTriggerBox) {
  struct Case {
    const char* item;
    int mode, enabled;
  } cases[] = {{"Maximum", 1, 0}, {"Trigger", 0, 1}, {"Total", 2, 0}, {"Trigger", 0, 1}};
  for (const auto& c : cases) {
    window->input->user_select(c.item);
    EXPECT_EQ(client->config.input, c.mode) << c.item;
    EXPECT_EQ(window->trigger->get_enabled(), c.enabled) << c.item;
    EXPECT_STREQ(window->input->get_text(), c.item);
  }
}

TEST_F(CompressorWindowTest, PointBoxesNeedACurrentPoint) {
  // With no current point, typed coordinates must neither create a point nor send a change.
  const int changes = server->configure_changes;
  window->x_text->user_type("-5");
  window->y_text->user_type("-7");
  EXPECT_TRUE(client->config.bands[0].levels.empty());
  EXPECT_EQ(server->configure_changes, changes);
  // A point made on the canvas is current: the boxes show it and move it.
  CompressorCanvas* canvas = window->canvas;
  canvas->user_press(canvas->x_to_pixel(-40), canvas->y_to_pixel(-50));
  canvas->user_release(canvas->x_to_pixel(-40), canvas->y_to_pixel(-50));
  ASSERT_EQ(client->config.bands[0].levels.size(), 1u);
  // The point was placed through whole pixels, so its x is read back from the config and not taken
  // to be exactly −40.
  const double px = client->config.bands[0].levels[0].x;
  EXPECT_NEAR(atof(window->x_text->get_text()), px, 0.006);
  window->y_text->user_type("-12.5");
  EXPECT_DOUBLE_EQ(client->config.bands[0].levels[0].y, -12.5);
  EXPECT_GT(server->configure_changes, changes);
}

TEST_F(CompressorWindowTest, ValueWithinToleranceIsNotRewritten) {
  window->reaction->user_type("0.1234");
  EXPECT_DOUBLE_EQ(client->config.bands[0].attack_len, 0.1234);
  // Written past the box, so that update() has to decide. 0.1238 is 0.0004 away from the shown
  // text and the text stays; 0.5 is far off and replaces it.
  client->config.bands[0].attack_len = 0.1238;
  window->update();
  EXPECT_STREQ(window->reaction->get_text(), "0.1234");
  client->config.bands[0].attack_len = 0.5;
  window->update();
  EXPECT_STREQ(window->reaction->get_text(), "0.50");
}

TEST_F(CompressorWindowTest, ClearAndResetEmptyTheCurve) {
  client->config.set_point(0, -20, -30);
  client->config.bands[0].mkup_gain = 4;
  window->clear->user_click();
  EXPECT_TRUE(client->config.bands[0].levels.empty());
  EXPECT_EQ(client->config.bands[0].mkup_gain, 0);
  // Clear is checked on the curve and makeup gain; reset also has to bring back the trigger and
  // input mode, and the text in the trigger box.
  client->config.trigger = 5;
  client->config.input = 2;
  window->reset->user_click();
  EXPECT_EQ(client->config.trigger, 0);
  EXPECT_EQ(client->config.input, 0);
  EXPECT_STREQ(window->trigger->get_text(), "0");
  // The makeup knob writes the band and redraws the curve.
  window->mkup_gain->user_turn(3.5f);
  EXPECT_DOUBLE_EQ(client->config.bands[0].mkup_gain, 3.5);
}

}  // namespace
