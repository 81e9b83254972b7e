/*
 * Feeds keyframe text and audio tracks to a GraphicEQ made in a test host and compares its
 * envelope, engine, output and saved text with values worked out here. A case usually calls set,
 * which loads the keyframe and reconfigures the client, then reads the envelope or passes a track
 * through run. The cases about interpolation and engine rebuilds leave set out and call
 * load_configuration or process_audio themselves. Expected gains are rounded to float and widened
 * again, because envelope entries are compared for exact equality.
 */
#include "graphic.h"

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

// The points are written in the order given, unsorted, so a case decides which of two equal
// frequencies comes later. The window size is text so that sizes such as "-5" can be passed on
// unchanged.
std::string keyframe(const std::string& window_size, const std::vector<std::pair<int, double>>& points) {
  std::string text = "<GRAPHICEQ WINDOW_SIZE=\"" + window_size + "\"></GRAPHICEQ>\n";
  for (auto& p : points)
    text += "<POINT X=\"" + std::to_string(p.first) + "\" Y=\"" + std::to_string(p.second) + "\"></POINT>\n";
  return text;
}

// The fixed seed gives the same track on each run, so a failure can be repeated. Samples lie in
// -0.5 .. 0.5.
std::vector<double> noise(size_t n, unsigned seed = 3) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-0.5, 0.5);
  std::vector<double> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

// The bin's frequency as the gain curve takes it: k * (rate / 2) / half,
// truncated.
int bin_freq(int k, int window_size, int rate = 48000) {
  // The product needs 64 bits: bin 131071 of the largest window gives 131071 * 24000 = 3145704000,
  // past the range of int. Dividing last keeps the fraction until the end: bin 9 of 4096 is 9 *
  // 24000 / 2048 = 105.
  return (int)((long long)k * (rate / 2) / (window_size / 2));
}

class GraphicHost : public ::testing::Test {
 protected:
  void SetUp() override {
    client = static_cast<GraphicEQ*>(host.create(new_plugin));
    server = host.get_server();
    // The default rate of bin_freq; the two must stay equal or the expected frequencies no longer
    // match the bins.
    server->project.sample_rate = 48000;
  }
  // Loads and reconfigures directly, whatever load_configuration reports, so that the envelope can
  // be read before any audio has been processed.
  void set(const std::string& text) {
    host.set_default_keyframe(text.c_str());
    client->load_configuration();
    client->reconfigure();
  }
  // Runs the track through in buffers of `size` and returns the output.
  std::vector<double> run(const std::vector<double>& track, int64 size) {
    server->audio.set_channel(0, track);
    std::vector<double> out;
    // One buffer serves every call, so its samples are copied out before the next call overwrites
    // them.
    Samples buffer(size);
    Samples* buffers[] = {&buffer};
    for (int64 start = 0; start < (int64)track.size(); start += size) {
      // The last buffer may be short: 20000 samples in buffers of 4096 end with one of 3616.
      const int64 n = std::min<int64>(size, (int64)track.size() - start);
      EXPECT_EQ(server->process_audio(buffers, 1, n, start), 0);
      out.insert(out.end(), buffer.get_data(), buffer.get_data() + n);
    }
    return out;
  }

  TestHost host;
  GraphicEQ* client = nullptr;
  PluginServer* server = nullptr;
};

TEST_F(GraphicHost, NoPointsPassTheSoundThrough) {
  set(keyframe("4096", {}));
  for (int k = 0; k < 2048; k++) ASSERT_EQ(client->envelope[k], 1.0) << k;
  auto track = noise(30000);
  auto out = run(track, 1000);
  // Sample i is compared with sample i, so this also requires that the output is not shifted
  // against the input.
  for (size_t i = 0; i < track.size(); i++) ASSERT_NEAR(out[i], track[i], 1e-9) << i;
  // One spectrum frame per window, its largest bin and sample noted.
  auto* frame = static_cast<GraphicGUIFrame*>(client->get_gui_frame(-1, 0));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->window_size, 4096);
  EXPECT_EQ(frame->data_size, 2048);
  double m = 0;
  for (int i = 0; i < 2048; i++) m = std::max(m, frame->data[i]);
  EXPECT_EQ(frame->freq_max, m);
  EXPECT_GT(frame->freq_max, 0);
  EXPECT_GE(frame->time_max, 0);
  // The frame was taken out by get_gui_frame and belongs to the test from then on.
  delete frame;
}

TEST_F(GraphicHost, OnePointSetsEveryBinAndMinus15IsSilence) {
  // At -15 the gain is exactly 0, not the 0.178 that the decibel formula gives; -14.99 shows that
  // the formula holds again just above it.
  struct Case {
    double level, gain;
  } cases[] = {
      {0.0, 1.0},
      {-15.0, 0.0},
      {-14.99, (double)(float)std::pow(10.0, -14.99 / 20)},
      {6.0, (double)(float)std::pow(10.0, 6.0 / 20)},
  };
  for (const auto& c : cases) {
    std::string text = "<GRAPHICEQ WINDOW_SIZE=\"4096\"></GRAPHICEQ>\n<POINT X=\"1000\" Y=\"" +
                       std::to_string(c.level) + "\"></POINT>\n";
    set(text);
    // A single point at 1000 Hz has no neighbour to interpolate with, so its level holds for the
    // bins on both sides of it.
    for (int k = 0; k < 2048; k++) ASSERT_EQ(client->envelope[k], c.gain) << c.level << " bin " << k;
  }
}

TEST_F(GraphicHost, LaterOfTwoPointsAtOneFrequencyIsInterpolatedFrom) {
  set(keyframe("4096", {{50, 0}, {100, 0}, {100, -6}, {1000, -6}}));
  const double minus6 = (double)(float)std::pow(10.0, -6.0 / 20);
  int checked = 0;
  for (int k = 0; k < 2048; k++) {
    const int f = bin_freq(k, 4096);
    // The bin range starts at 100 itself: from there on the second point at 100 Hz counts, and
    // both ends of the stretch are at -6 dB.
    if (f >= 100 && f <= 1000) {
      ASSERT_EQ(client->envelope[k], minus6) << f;
      checked++;
    }
    if (f <= 50) {
      ASSERT_EQ(client->envelope[k], 1.0) << f;
    }
  }
  // With bins about 11.7 Hz apart, bins 9 to 85 fall into the range, 77 in all. The count keeps
  // the loop from passing without having compared anything.
  EXPECT_GT(checked, 70);
}

TEST_F(GraphicHost, BetweenPointsTheLevelFollowsTheLogarithmicIndex) {
  set(keyframe("4096", {{100, 0}, {10000, -10}}));
  for (int k = 0; k < 2048; k++) {
    const int f = bin_freq(k, 4096);
    // Outside the two points the level is flat, at that of the nearer point.
    double v = f <= 100 ? 0 : f >= 10000 ? -10 : 0;
    if (f > 100 && f < 10000) {
      // Held as doubles so that the division below keeps its fraction. The level is linear in the
      // scale's index, not in hertz: halfway between the two indices it is -5 dB.
      const double a = Freq::fromfreq(100), b = Freq::fromfreq(10000);
      v = -10 * (Freq::fromfreq(f) - a) / (b - a);
    }
    ASSERT_EQ(client->envelope[k], (double)(float)std::pow(10.0, v / 20)) << f;
  }
}

TEST_F(GraphicHost, PointsOnOneStepOfTheScaleGiveFiniteGains) {
  // The lowest and the highest frequency of one step: no span to divide by.
  const int a = Freq::tofreq(579), b = Freq::tofreq(580) - 1;
  ASSERT_EQ(Freq::fromfreq(a), Freq::fromfreq(b));
  // Leaves at least one whole frequency strictly between the two points for the loop below to
  // find.
  ASSERT_GE(b - a, 2);
  set(keyframe("262144", {{a, 0}, {b, -6}, {5000, -3}}));
  // The largest window puts bins about 0.18 Hz apart, so each whole frequency between the points
  // has bins of its own.
  for (int k = 0; k < 131072; k++) ASSERT_TRUE(std::isfinite(client->envelope[k])) << k;
  int between = 0;
  for (int k = 0; k < 131072; k++) {
    const int f = bin_freq(k, 262144);
    if (f > a && f < b) {
      // With no span to interpolate over, the level of the first point, 0 dB, is expected up to
      // the second.
      ASSERT_EQ(client->envelope[k], 1.0) << f;
      between++;
    }
  }
  EXPECT_GT(between, 0);
  auto out = run(noise(20000), 4096);
  for (double v : out) ASSERT_TRUE(std::isfinite(v));
}

TEST_F(GraphicHost, LargestWindowGivesEveryBinItsOwnLevel) {
  set(keyframe("262144", {{100, 0}, {10000, -10}}));
  // The last bin lies just under 24000 Hz, above the last point.
  EXPECT_EQ(client->envelope[131071], (double)(float)std::pow(10.0, -0.5));
  EXPECT_EQ(client->envelope[0], 1.0);
}

TEST_F(GraphicHost, UncheckedWindowSizesAreHeldToTheOfferedOnes) {
  // A size between two offered ones goes down to the lower: 3000 to 2048, 100000 to 65536. Sizes
  // below the smallest are raised to 2048, those above the largest lowered to 262144.
  struct Case {
    const char* text;
    int size;
  } cases[] = {{"0", 2048}, {"-5", 2048}, {"3000", 2048}, {"1000000000", 262144},
               {"262144", 262144}, {"65536", 65536}, {"100000", 65536}};
  for (const auto& c : cases) {
    set(keyframe(c.text, {{200, -3}, {3000, 3}}));
    EXPECT_EQ(client->config.window_size, c.size) << c.text;
    EXPECT_EQ(client->fft->window_size, c.size) << c.text;
    auto out = run(noise(6000), 2000);
    for (double v : out) ASSERT_TRUE(std::isfinite(v)) << c.text;
  }
}

TEST_F(GraphicHost, KeyframesInterpolateTheShorterListsPoints) {
  host.add_keyframe(0, keyframe("8192", {{100, 0}, {1000, -6}, {5000, 6}}).c_str());
  host.add_keyframe(100, keyframe("2048", {{200, -10}, {2000, 0}, {6000, 0}, {8000, 1}, {9000, 2}}).c_str());
  // A quarter of the way from 0 to 100, so the earlier keyframe weighs 0.75 and the later 0.25.
  // The first point becomes 125 Hz at -2.5 dB.
  server->source_position = 25;
  client->load_configuration();
  // The later keyframe has five points; its last two have no partner and are left out. The window
  // size is not mixed but taken from the earlier keyframe.
  ASSERT_EQ(client->config.points.size(), 3u);
  EXPECT_EQ(client->config.window_size, 8192);
  struct Expect {
    int freq;
    double value;
  } expect[] = {{(int)(100 * 0.75 + 200 * 0.25), -2.5},
                {(int)(1000 * 0.75 + 2000 * 0.25), -4.5},
                {(int)(5000 * 0.75 + 6000 * 0.25), 4.5}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(client->config.points[i]->freq, expect[i].freq);
    EXPECT_NEAR(client->config.points[i]->value, expect[i].value, 1e-12);
  }
}

TEST_F(GraphicHost, WindowSizeChangeRebuildsTheEnginePointChangeKeepsIt) {
  host.set_default_keyframe(keyframe("4096", {{1000, -3}}).c_str());
  auto track = noise(20000);
  server->audio.set_channel(0, track);
  Samples buffer(1024);
  Samples* buffers[] = {&buffer};
  // No set here: process_audio itself has to notice the keyframe, build the engine and clear
  // need_reconfigure.
  server->process_audio(buffers, 1, 1024, 0);
  GraphicFFT* first = client->fft;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(client->need_reconfigure, 0);

  host.set_default_keyframe(keyframe("4096", {{1000, -6}}).c_str());
  server->process_audio(buffers, 1, 1024, 1024);
  // The same engine object must survive a change of points while the envelope takes the new level.
  EXPECT_EQ(client->fft, first);
  EXPECT_EQ(client->envelope[0], (double)(float)std::pow(10.0, -6.0 / 20));

  host.set_default_keyframe(keyframe("16384", {{1000, -6}}).c_str());
  server->process_audio(buffers, 1, 1024, 2048);
  ASSERT_NE(client->fft, nullptr);
  // The size is compared rather than the pointer, since a new engine may be allocated at the
  // address of the old one.
  EXPECT_EQ(client->fft->window_size, 16384);
}

TEST_F(GraphicHost, KeyframeTextRoundTripsAndSizeOnlyFromTheDefaults) {
  client->config.append_point(120, -4.25);
  client->config.append_point(9000, 7.5);
  client->config.window_size = 32768;
  client->w = 700;
  client->h = 500;
  KeyFrame saved;
  client->save_data(&saved);
  const std::string text = saved.get_data();
  EXPECT_EQ(text.find("<GRAPHICEQ WINDOW_SIZE=\"32768\" W=\"700\" H=\"500\">"), 0u) << text;
  EXPECT_NE(text.find("<POINT X=\"120\""), std::string::npos) << text;
  EXPECT_LT(text.find("X=\"120\""), text.find("X=\"9000\""));

  // A second client on the same server, which starts from its own defaults; the test deletes it at
  // the end.
  auto* other = static_cast<GraphicEQ*>(new_plugin(server));
  other->read_data(&saved);
  ASSERT_EQ(other->config.points.size(), 2u);
  EXPECT_EQ(other->config.points[0]->freq, 120);
  // -4.25 and 7.5 have exact binary forms and short decimal ones, so the trip through text can be
  // compared for equality.
  EXPECT_EQ(other->config.points[0]->value, -4.25);
  EXPECT_EQ(other->config.points[1]->value, 7.5);
  EXPECT_EQ(other->config.window_size, 32768);
  // Still the default width: W and H are taken over once reading_defaults is set, as the next read
  // shows.
  EXPECT_EQ(other->w, 640);
  server->reading_defaults = 1;
  other->read_data(&saved);
  server->reading_defaults = 0;
  EXPECT_EQ(other->w, 700);
  EXPECT_EQ(other->h, 500);
  // A keyframe without its tag keeps the size and empties the points.
  KeyFrame bare;
  bare.set_data("<POINT X=\"5\"></POINT>");
  other->read_data(&bare);
  EXPECT_EQ(other->config.window_size, 32768);
  ASSERT_EQ(other->config.points.size(), 1u);
  // The missing Y is read as 0.
  EXPECT_EQ(other->config.points[0]->value, 0);
  delete other;
}

TEST_F(GraphicHost, EquivalenceComparesLevelsWithinAThousandth) {
  GraphicConfig a, b;
  a.append_point(100, 1.0);
  b.append_point(100, 1.0005);
  EXPECT_TRUE(a.equivalent(b));
  b.points[0]->value = 1.002;
  EXPECT_FALSE(a.equivalent(b));
  // Each field is put back before the next is changed, so that every mismatch has a single cause.
  // Frequencies and window sizes are compared without a tolerance.
  b.points[0]->value = 1.0;
  b.points[0]->freq = 101;
  EXPECT_FALSE(a.equivalent(b));
  b.points[0]->freq = 100;
  b.window_size = 8192;
  EXPECT_FALSE(a.equivalent(b));
}

}  // namespace
