/*
 * Tests the gain plug-in through a test host: a fixture loads the plug-in and puts a 1000-sample
 * sine on channel 0, and each test then drives it by keyframes, by direct calls or by its window.
 * The audio tests compare processed samples with the same positions of the source track, scaled by
 * the expected factor. The window test checks that the text box, the slider and the configuration
 * stay in step.
 */
#include "gain.h"

#include "keyframe.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

class GainHost : public ::testing::Test {
 protected:
  void SetUp() override {
    client = static_cast<GainMain*>(host.create(new_plugin));
    std::vector<double> track(1000);
    // The sine repeats about every 126 samples, so output read from a wrong position would
    // generally not match.
    for (int i = 0; i < 1000; i++) track[i] = std::sin(i * 0.05) * 0.8;
    host.get_server()->audio.set_channel(0, track);
  }
  // Runs size samples at position and returns them.
  std::vector<double> run(int64 position, int64 size = 100) {
    Samples buffer(size);
    Samples* buffers[] = {&buffer};
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value.
    EXPECT_EQ(host.get_server()->process_audio(buffers, 1, size, position), 0);
    return std::vector<double>(buffer.get_data(), buffer.get_data() + size);
  }
  double input(int64 i) { return host.get_server()->audio.get_channel(0)[i]; }

  TestHost host;
  GainMain* client = nullptr;
};

TEST_F(GainHost, LevelsScaleTheSamples) {
  struct Case {
    const char* keyframe;
    double factor;
  } cases[] = {
      {"", 1.0},
      {"<GAIN LEVEL=\"0\"></GAIN>", 1.0},
      {"<GAIN LEVEL=\"6\"></GAIN>", std::pow(10.0, 6 / 20.0)},
      {"<GAIN LEVEL=\"-20\"></GAIN>", 0.1},
      {"<GAIN LEVEL=\"-96\"></GAIN>", 0.0},
      // Past the slider's -96..40 dB the level is held to its ends: 40 dB is 100 times.
      {"<GAIN LEVEL=\"1e30\"></GAIN>", 100.0},
      {"<GAIN LEVEL=\"inf\"></GAIN>", 100.0},
      {"<GAIN LEVEL=\"-inf\"></GAIN>", 0.0},
      {"<GAIN LEVEL=\"-1e30\"></GAIN>", 0.0},
      // The first tag is not the plug-in's: the level stays.
      {"<OTHER/><GAIN LEVEL=\"-20\"></GAIN>", 1.0},
  };
  for (const auto& c : cases) {
    // Without the reset, the cases that leave the level alone would see the one before them
    // instead of 0 dB.
    client->config.reset();
    host.set_default_keyframe(c.keyframe);
    auto out = run(200);
    for (int i = 0; i < 100; i++) ASSERT_NEAR(out[i], input(200 + i) * c.factor, 1e-12) << c.keyframe;
  }
}

TEST_F(GainHost, InterpolatesBetweenKeyframes) {
  host.add_keyframe(0, "<GAIN LEVEL=\"0\"></GAIN>");
  host.add_keyframe(1000, "<GAIN LEVEL=\"-20\"></GAIN>");
  // Halfway between 0 and -20 dB is -10 dB, a factor of 10^(-10/20), about 0.316.
  auto out = run(500, 1);
  EXPECT_NEAR(client->config.level, -10.0, 1e-9);
  EXPECT_NEAR(out[0], input(500) * std::pow(10.0, -0.5), 1e-7);
  // Two keyframes at one position: the earlier one's value.
  host.get_server()->clear_keyframes();
  host.add_keyframe(0, "<GAIN LEVEL=\"3\"></GAIN>");
  run(0, 1);
  EXPECT_NEAR(client->config.level, 3.0, 1e-12);
}

TEST_F(GainHost, KeyframeTextRoundTrips) {
  client->config.level = -12.5;
  KeyFrame keyframe;
  client->save_data(&keyframe);
  std::string text = keyframe.get_data();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("<GAIN LEVEL=", 0), 0u) << text;
  EXPECT_NE(text.find("</GAIN>\n"), std::string::npos) << text;
  // Clears the level so that the value checked below can only come from the keyframe text.
  client->config.reset();
  client->read_data(&keyframe);
  EXPECT_EQ(client->config.level, -12.5);
}

TEST_F(GainHost, WindowClampsTypedLevels) {
  auto* window = static_cast<GainWindow*>(host.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), 420);
  EXPECT_EQ(window->get_h(), 60);
  EXPECT_EQ(window->get_resizable(), 0);
  struct Case {
    const char* typed;
    double level;
  } cases[] = {{"100", 40}, {"-200", -96}, {"3.25", 3.25}, {"abc", 0}, {"nan", -96}};
  for (const auto& c : cases) {
    window->level_text->user_type(c.typed);
    EXPECT_EQ(client->config.level, c.level) << c.typed;
    EXPECT_EQ(window->level_slider->get_value(), (float)c.level);
  }
  window->level_slider->user_move(-30);
  EXPECT_EQ(client->config.level, -30);
  EXPECT_STREQ(window->level_text->get_text(), "-30.00");
  window->level_clr->user_click();
  EXPECT_EQ(client->config.level, 0);
  // Five typed levels, one slider move and one click make 7: each action notifies the host once,
  // and the controls' updates of one another add none.
  EXPECT_EQ(host.get_server()->configure_changes, 7);
  // The change reached the keyframe.
  EXPECT_NE(std::string(host.get_server()->get_default_keyframe()->get_data()).find("GAIN"),
            std::string::npos);
}

}  // namespace
