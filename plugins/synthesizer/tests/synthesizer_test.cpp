#include "synthesizer.h"

#include "keyframe.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

const int kRate = 48000;

// A keyframe with the given attributes of "SYNTH" and one "OSCILLATOR" tag
// per entry of `oscillators` (its attribute text).
std::string synth_tag(const std::string& attributes, const std::vector<std::string>& oscillators) {
  std::string text = "<SYNTH " + attributes + ">\n";
  for (const auto& o : oscillators) text += "<OSCILLATOR " + o + "></OSCILLATOR>\n";
  return text;
}

class SynthHost : public ::testing::Test {
 protected:
  void SetUp() override {
    client = static_cast<Synth*>(host.create(new_plugin));
    host.get_server()->project.sample_rate = kRate;
    std::vector<double> track(20000);
    for (size_t i = 0; i < track.size(); i++) track[i] = 0.5 * std::sin(i * 0.01);
    host.get_server()->audio.set_channel(0, track);
  }
  std::vector<double> run(int64 position, int64 size, int direction = 0) {
    Samples buffer(size);
    Samples* buffers[] = {&buffer};
    EXPECT_EQ(host.get_server()->process_audio(buffers, 1, size, position, direction), 0);
    return std::vector<double>(buffer.get_data(), buffer.get_data() + size);
  }
  double input(int64 i) { return host.get_server()->audio.get_channel(0)[i]; }

  TestHost host;
  Synth* client = nullptr;
};

TEST_F(SynthHost, WithoutOscillatorsOrNotesTheInputIsScaledByTheWetness) {
  struct Case {
    std::string keyframe;
    double factor;
  } cases[] = {
      {"", 1.0},  // a new instance: a note at 440 Hz, no oscillators
      {synth_tag("WETNESS=\"0\" BASEFREQ_0=\"440\"", {}), 1.0},
      {synth_tag("WETNESS=\"-6\" BASEFREQ_0=\"440\" BASEFREQ_5=\"99\"", {}), std::pow(10.0, -0.3)},
      {synth_tag("WETNESS=\"-96\" BASEFREQ_0=\"440\"", {}), 0.0},
      // Oscillators but every slot empty.
      {synth_tag("WETNESS=\"-20\"", {"LEVEL=\"0\""}), 0.1},
  };
  for (const auto& c : cases) {
    host.set_default_keyframe(c.keyframe.c_str());
    auto out = run(1000, 256);
    for (int i = 0; i < 256; i++)
      ASSERT_NEAR(out[i], input(1000 + i) * c.factor, 1e-7) << c.keyframe << " sample " << i;
  }
}

TEST_F(SynthHost, ASineOscillatorFollowsTheTrackPositionWhateverTheBuffers) {
  const double f = 1000;
  // -96 dB mutes the input, the note still sounds.
  host.set_default_keyframe(
      synth_tag("WETNESS=\"-96\" BASEFREQ_0=\"1000\"", {"LEVEL=\"0\" PHASE=\"0\" FREQFACTOR=\"1\""})
          .c_str());
  auto whole = run(5000, 300);
  auto first = run(5000, 77);
  auto second = run(5077, 223);
  for (int i = 0; i < 300; i++) {
    const double expected = std::sin(2 * M_PI * (5000 + i) * f / kRate);
    ASSERT_NEAR(whole[i], expected, 1e-9) << i;
    ASSERT_NEAR(i < 77 ? first[i] : second[i - 77], expected, 1e-9) << i;
  }
  // In reverse the position runs down from the buffer's position.
  auto reverse = run(5000, 100, 1);
  for (int i = 0; i < 100; i++)
    ASSERT_NEAR(reverse[i], std::sin(2 * M_PI * (5000 - i) * f / kRate), 1e-9) << i;
}

TEST_F(SynthHost, SilentOscillatorsStillCountInTheNormaliser) {
  host.set_default_keyframe(
      synth_tag("WETNESS=\"-96\" BASEFREQ_0=\"500\"", {"LEVEL=\"0\"", "LEVEL=\"-96\""}).c_str());
  auto out = run(0, 200);
  const double silent = std::pow(10.0, -96 / 20.0);  // about 1.6e-5
  EXPECT_NEAR(client->get_total_power(), 1 + silent, 1e-9);
  for (int i = 0; i < 200; i++)
    ASSERT_NEAR(out[i], std::sin(2 * M_PI * i * 500.0 / kRate) / (1 + silent), 1e-9) << i;

  // DC: no normaliser; every note adds the levels above -96 dB.
  host.set_default_keyframe(synth_tag("WETNESS=\"-96\" WAVEFUNCTION=\"6\" BASEFREQ_0=\"500\" "
                                      "BASEFREQ_1=\"700\"",
                                      {"LEVEL=\"0\"", "LEVEL=\"-6\"", "LEVEL=\"-96\""})
                                  .c_str());
  out = run(0, 10);
  EXPECT_EQ(client->get_total_power(), 1);
  for (double v : out) EXPECT_NEAR(v, 2 * (1 + std::pow(10.0, -0.3)), 1e-6);
}

TEST_F(SynthHost, HarmonicAndPhaseShiftTheOscillator) {
  // x = phase * harmonic + p * f * harmonic / sr, sawtooth 1 - 2 frac(x).
  host.set_default_keyframe(synth_tag("WETNESS=\"-96\" WAVEFUNCTION=\"1\" BASEFREQ_0=\"480\"",
                                      {"LEVEL=\"0\" PHASE=\"0.25\" FREQFACTOR=\"2\""})
                                .c_str());
  auto out = run(30, 100);
  for (int i = 0; i < 100; i++) {
    const double x = 0.25 * 2 + (30 + i) * 480.0 * 2 / kRate;
    ASSERT_NEAR(out[i], 1 - 2 * (x - std::trunc(x)), 1e-9) << i;
  }
}

TEST(SynthFunctions, WaveShapes) {
  Synth synth(nullptr);
  struct Case {
    double x, sawtooth, square, triangle, pulse;
  } cases[] = {
      {0.0, 1, -1, 1, 0},     {0.25, 0.5, -1, 0, 0},  {0.1, 0.8, -1, 0.6, 0},
      {0.5, 0, 1, -1, 1},     {0.75, -0.5, 1, 0, 1},  {2.75, -0.5, 1, 0, 1},
      // Truncation toward zero: a negative x has a negative fraction.
      {-0.25, 1.5, -1, 2, 0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(synth.function_sawtooth(c.x), c.sawtooth, 1e-12) << c.x;
    EXPECT_EQ(synth.function_square(c.x), c.square) << c.x;
    EXPECT_NEAR(synth.function_triangle(c.x), c.triangle, 1e-12) << c.x;
    EXPECT_EQ(synth.function_pulse(c.x), c.pulse) << c.x;
  }
  for (int i = 0; i < 1000; i++) {
    const double v = synth.function_noise();
    ASSERT_GE(v, -1);
    ASSERT_LT(v, 1);
  }
}

TEST(SynthNotes, SlotsAndOscillatorList) {
  Synth synth(nullptr);
  EXPECT_EQ(synth.config.base_freq[0], 440);
  // Within 0.001 Hz of a note: nothing.
  synth.new_freq(440.0005);
  EXPECT_EQ(synth.config.base_freq[1], 0);
  for (int i = 1; i < 16; i++) synth.new_freq(100.0 * i);
  synth.new_freq(1234);  // a seventeenth note
  for (int i = 1; i < 16; i++) EXPECT_EQ(synth.config.base_freq[i], 100.0 * i);
  EXPECT_EQ(synth.freq_exists(1234), 0);
  EXPECT_EQ(synth.freq_exists(100.9), 1);
  // Removing slot 0 moves the later slots down.
  synth.delete_freq(440);
  EXPECT_EQ(synth.config.base_freq[0], 100);
  EXPECT_EQ(synth.config.base_freq[14], 1500);
  EXPECT_EQ(synth.config.base_freq[15], 0);
  // A run of one note goes at once.
  synth.delete_freqs();
  const double run[] = {220, 220, 330, 220, 220, 440};
  for (int i = 0; i < 6; i++) synth.config.base_freq[i] = run[i];
  synth.delete_freq(220);
  EXPECT_EQ(synth.config.base_freq[0], 330);
  EXPECT_EQ(synth.config.base_freq[1], 440);
  EXPECT_EQ(synth.config.base_freq[2], 0);
  // 0 matches the empty slots themselves: the call still ends, and packs
  // the notes towards slot 0.
  synth.delete_freqs();
  synth.config.base_freq[3] = 50;
  synth.delete_freq(0);
  EXPECT_EQ(synth.config.base_freq[0], 50);
  synth.delete_freq(0.0005);

  // The bank stops at 257 oscillators.
  for (int i = 0; i < 300; i++) synth.add_oscillator();
  EXPECT_EQ(synth.config.total_oscillators(), 257);
  synth.delete_oscillator();
  EXPECT_EQ(synth.config.total_oscillators(), 256);
  while (synth.config.total_oscillators()) synth.delete_oscillator();
  synth.delete_oscillator();
  EXPECT_EQ(synth.config.total_oscillators(), 0);
}

TEST_F(SynthHost, KeyframeText) {
  KeyFrame keyframe;
  keyframe.set_data(synth_tag("WETNESS=\"-3\" BASEFREQ_0=\"100\" BASEFREQ_3=\"300\"",
                              {"LEVEL=\"-1\"", "LEVEL=\"-2\"", "LEVEL=\"-3\""})
                        .c_str());
  client->read_data(&keyframe);
  ASSERT_EQ(client->config.total_oscillators(), 3);
  // "SYNTH" alone empties the bank, and a slot missing from the tag empties it.
  keyframe.set_data("<SYNTH BASEFREQ_0=\"100\">");
  client->read_data(&keyframe);
  EXPECT_EQ(client->config.total_oscillators(), 0);
  EXPECT_EQ(client->config.base_freq[3], 0);
  EXPECT_EQ(client->config.wetness, -3);

  // Three oscillators round-trip in order.
  for (int i = 0; i < 3; i++) {
    client->add_oscillator();
    client->config.oscillator_config[i]->level = -10.0f * i;
    client->config.oscillator_config[i]->phase = 0.125f * i;
    client->config.oscillator_config[i]->freq_factor = 1.0f + i;
  }
  client->config.wavefunction = SYNTH_TRIANGLE;
  client->config.momentary_notes = 1;
  client->save_data(&keyframe);
  const std::string text = keyframe.get_data();
  EXPECT_NE(text.find("OSCILLATORS=\"3\""), std::string::npos) << text;
  EXPECT_EQ(text.find("</SYNTH>"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("<SYNTH WETNESS=", 0), 0u) << text;
  Synth copy(nullptr);
  copy.read_data(&keyframe);
  EXPECT_TRUE(copy.config.equivalent(client->config));
  EXPECT_EQ(copy.config.wetness, -3);
  for (int i = 0; i < 3; i++) {
    EXPECT_FLOAT_EQ(copy.config.oscillator_config[i]->level, -10.0f * i);
    EXPECT_FLOAT_EQ(copy.config.oscillator_config[i]->phase, 0.125f * i);
  }

  // More "OSCILLATOR" tags than the bank holds: the first 257 count.
  std::vector<std::string> many(300, "LEVEL=\"-5\"");
  keyframe.set_data(synth_tag("", many).c_str());
  client->read_data(&keyframe);
  EXPECT_EQ(client->config.total_oscillators(), 257);

  // The window's size comes only from the defaults.
  const int w = client->window_w, h = client->window_h;
  keyframe.set_data("<SYNTH WINDOW_W=\"900\" WINDOW_H=\"700\">");
  client->read_data(&keyframe);
  EXPECT_EQ(client->window_w, w);
  EXPECT_EQ(client->window_h, h);
  host.get_server()->reading_defaults = 1;
  client->read_data(&keyframe);
  host.get_server()->reading_defaults = 0;
  EXPECT_EQ(client->window_w, 900);
  EXPECT_EQ(client->window_h, 700);
}

TEST_F(SynthHost, KeyframesInterpolateOnlyTheWetness) {
  host.add_keyframe(0, synth_tag("WETNESS=\"-10\" BASEFREQ_0=\"200\"", {"LEVEL=\"-1\""}).c_str());
  host.add_keyframe(30, synth_tag("WETNESS=\"-7\" BASEFREQ_0=\"300\"", {}).c_str());
  host.get_server()->source_position = 10;
  client->load_configuration();
  EXPECT_EQ(client->config.wetness, -9);  // -10 + 1, a third of the way
  EXPECT_EQ(client->config.base_freq[0], 200);
  EXPECT_EQ(client->config.total_oscillators(), 1);
  // Only the wetness changes from here to the next position: no change.
  host.get_server()->source_position = 20;
  EXPECT_EQ(client->load_configuration(), 0);
  EXPECT_EQ(client->config.wetness, -8);
  host.get_server()->source_position = 30;
  EXPECT_EQ(client->load_configuration(), 1);
  EXPECT_EQ(client->config.base_freq[0], 300);
}

TEST_F(SynthHost, HostileSettingsGiveFiniteSound) {
  const char* keyframes[] = {
      "<SYNTH WETNESS=\"1e300\" BASEFREQ_0=\"1e308\"><OSCILLATOR LEVEL=\"1e30\" PHASE=\"inf\" "
      "FREQFACTOR=\"nan\"></OSCILLATOR>",
      "<SYNTH WETNESS=\"nan\" BASEFREQ_0=\"-inf\" BASEFREQ_1=\"1e-300\"><OSCILLATOR "
      "LEVEL=\"nan\" FREQFACTOR=\"1e38\"></OSCILLATOR><OSCILLATOR LEVEL=\"inf\" "
      "FREQFACTOR=\"0\"></OSCILLATOR>",
      "<SYNTH WAVEFUNCTION=\"99\" BASEFREQ_0=\"440\"><OSCILLATOR/>",
  };
  for (const char* k : keyframes) {
    host.set_default_keyframe(k);
    for (double v : run(INT64_MAX - 100, 64)) ASSERT_TRUE(std::isfinite(v)) << k;
    for (double v : run(INT64_MIN + 100, 64, 1)) ASSERT_TRUE(std::isfinite(v)) << k;
  }
}

}  // namespace
