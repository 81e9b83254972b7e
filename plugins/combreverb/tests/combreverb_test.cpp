/*
 * Checks the reverberator at two levels: the filters and the model on their own, and the whole
 * effect run by a test host. The host tests set keyframes, push computed noise or a constant
 * through the effect, then compare the output or read the engine's public fields. The engine
 * exists only after a first block, so a test that looks into it has to process one before. The
 * tests of freezing, of a single track and of extreme settings compare several runs with each
 * other instead of with stored numbers.
 */
#include "combreverb.h"

#include "keyframe.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// The plugin's header does not declare this factory, which the host needs to create an instance.
NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Everything at or below the -96 dB floor counts as silence, not as the tiny factor the formula
// would give. -6 dB is about 0.501.
float from_db(float db) { return db <= -96 ? 0.0f : (float)std::pow(10.0, db / 20.0); }

double noise(int c, int64 i) {
  // The value depends on nothing but c and i, so a test can compute the same sample again when
  // checking. The remainder 0..20000 becomes -1..1 in steps of 0.0001.
  uint64_t x = (uint64_t)(i + 1) * 6364136223846793005ull + (uint64_t)c * 1442695040888963407ull;
  x ^= x >> 29;
  return (double)(x % 20001) / 10000.0 - 1.0;
}

class CombHost : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin = static_cast<CombReverbEffect*>(host.create(new_plugin));
    server = host.get_server();
  }
  void keyframe(const std::string& attributes) {
    host.set_default_keyframe(("<COMBREVERB " + attributes + "></COMBREVERB>").c_str());
  }
  // In place, through the host's pull form.
  std::vector<std::vector<double>> run(int channels, int64 position, int64 size,
                                       double (*f)(int, int64) = noise) {
    std::vector<std::unique_ptr<Samples>> owned;
    std::vector<Samples*> buffers;
    for (int c = 0; c < channels; c++) {
      // The track starts at position 0 and reaches to the end of the block, so index i is the
      // absolute position, also when the block starts later.
      std::vector<double> x(position + size);
      for (int64 i = 0; i < position + size; i++) x[i] = f(c, i);
      server->audio.set_channel(c, x);
      owned.push_back(std::make_unique<Samples>(size));
      buffers.push_back(owned.back().get());
    }
    EXPECT_EQ(server->process_audio(buffers.data(), channels, size, position), 0);
    std::vector<std::vector<double>> out;
    for (auto* b : buffers) out.emplace_back(b->get_data(), b->get_data() + size);
    return out;
  }
  TestHost host;
  CombReverbEffect* plugin = nullptr;
  PluginServer* server = nullptr;
};

double half(int, int64) { return 0.5; }
double mono(int, int64 i) { return noise(0, i); }

TEST_F(CombHost, DefaultsGiveTheDocumentedSettings) {
  auto out = run(2, 0, 16, half);
  revmodel* m = plugin->engine;
  ASSERT_NE(m, nullptr);
  // -6 dB is about 0.501, so the feedback is about 0.7 + 0.28 * 0.501 = 0.84. The first left and
  // the last right comb are looked at.
  EXPECT_FLOAT_EQ(m->combL[0].getfeedback(), 0.7f + 0.28f * from_db(-6));
  EXPECT_FLOAT_EQ(m->combR[7].getfeedback(), 0.7f + 0.28f * from_db(-6));
  EXPECT_FLOAT_EQ(m->combL[3].getdamp(), 0.4f);
  EXPECT_FLOAT_EQ(m->wet, 3 * from_db(-6));
  // The default width of 0 dB is linear 1, so each side gets all of its own network and nothing of
  // the other.
  EXPECT_FLOAT_EQ(m->wet_direct, 3 * from_db(-6));
  EXPECT_EQ(m->wet_cross, 0.0f);
  EXPECT_FLOAT_EQ(m->dry, 2.0f);
  EXPECT_FLOAT_EQ(m->gain, 0.015f);
  // The first sample is dry only (the delay lines are empty): 0.5 x 2 x the
  // output gain.
  EXPECT_NEAR(out[0][0], 0.5 * 2 * from_db(-6), 1e-6);
  EXPECT_NEAR(out[1][0], 0.5 * 2 * from_db(-6), 1e-6);
  // Every all-pass feeds back by a half.
  EXPECT_EQ(m->allpassR[2].getfeedback(), 0.5f);
}

TEST_F(CombHost, NarrowWidthSharesTheWetSignal) {
  // The bottom of the knob is linear 0, which splits the wet signal evenly between the two
  // networks.
  keyframe("WIDTH=\"-96\"");
  run(2, 0, 16);
  EXPECT_NEAR(plugin->engine->wet_direct, plugin->engine->wet / 2, 1e-6);
  EXPECT_NEAR(plugin->engine->wet_cross, plugin->engine->wet / 2, 1e-6);
}

TEST(CombReverbModel, DelayLinesHaveTheTableLengths) {
  // On the heap, since the model carries all its delay lines inside.
  auto m = std::make_unique<revmodel>();
  const int comb_left[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
  const int all_left[] = {556, 441, 341, 225};
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(m->combL[i].buffer_size, comb_left[i]);
    EXPECT_EQ(m->combR[i].buffer_size, comb_left[i] + 23);
  }
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(m->allpassL[i].buffer_size, all_left[i]);
    EXPECT_EQ(m->allpassR[i].buffer_size, all_left[i] + 23);
  }
  // The storage is the object's own.
  const char* begin = reinterpret_cast<const char*>(m.get());
  const char* storage = reinterpret_cast<const char*>(m->combR[5].buffer);
  EXPECT_TRUE(storage >= begin && storage < begin + sizeof(revmodel));
  // The constructor's settings.
  EXPECT_FLOAT_EQ(m->getwet(), 1.0f / 3);
  // The getters undo the scaling of the setters: 0.5 is stored as 0.84 and comes back as 0.5, give
  // or take rounding.
  EXPECT_FLOAT_EQ(m->getroomsize(), 0.5f);
  EXPECT_FLOAT_EQ(m->getdamp(), 0.5f);
  EXPECT_EQ(m->getdry(), 0.0f);
  EXPECT_EQ(m->getwidth(), 1.0f);
  EXPECT_EQ(m->getmode(), 0.0f);
}

TEST(CombReverbModel, CombAndAllPassMatchADirectComputation) {
  // Such short lines wrap many times within the 40 samples, 13 times for the comb and 20 for the
  // all-pass.
  const int L = 3, A = 2;
  const float fb = 0.5f, damp = 0.25f, afb = 0.5f;
  float cbuf[L] = {}, abuf[A] = {};
  comb c;
  allpass a;
  c.setbuffer(cbuf, L);
  c.setfeedback(fb);
  c.setdamp(damp);
  a.setbuffer(abuf, A);
  a.setfeedback(afb);
  const int N = 40;
  std::vector<float> x(N, 0.0f);
  x[0] = 1.0f;
  x[1] = 1e-40f;  // subnormal: read back as 0
  // Direct: linear delay lines, the feedback written L (or A) samples ahead.
  std::vector<float> w(N + L, 0.0f), v(N + A, 0.0f);
  float state = 0;
  // Written without comb_flush(), so the expected values do not depend on the function under test.
  auto flush = [](float f) { return std::fpclassify(f) == FP_SUBNORMAL ? 0.0f : f; };
  for (int n = 0; n < N; n++) {
    const float y = flush(w[n]);
    state = flush(y * (1 - damp) + state * damp);
    // Index n + L stays in range because the line has L entries more than there are samples.
    w[n + L] = x[n] + state * fb;
    const float b = flush(v[n]);
    const float expected = b - y;
    v[n + A] = y + b * afb;
    const float cy = c.process(x[n]);
    // Exact equality is asked for, which works because the reference does the same float
    // operations in the same order. The comb's output then feeds the all-pass, as in the model.
    ASSERT_EQ(cy, y) << n;
    ASSERT_EQ(a.process(cy), expected) << n;
  }
  // The subnormal never comes out: sample L + 1 read 1e-40 from the line.
  float again[L] = {};
  comb d;
  d.setbuffer(again, L);
  d.setfeedback(0);
  d.setdamp(0);
  d.process(1e-40f);
  // The first call and these two fill the three slots, so the fourth call is the one that reads
  // the subnormal back.
  for (int n = 1; n < L; n++) d.process(0);
  EXPECT_EQ(d.process(0), 0.0f);
  EXPECT_EQ(d.filter_state, 0.0f);
}

double energy(const std::vector<double>& v, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to; i++) e += v[i] * v[i];
  return e;
}

// A fresh instance that has reverberated noise for 8192 samples.
struct Filled {
  Filled() {
    plugin = static_cast<CombReverbEffect*>(host.create(new_plugin));
    server = host.get_server();
    feed(0, 8192, [](int c, int64 i) { return noise(c, i); });
  }
  std::vector<std::vector<double>> feed(int64 position, int64 size, const std::function<double(int, int64)>& f) {
    // The tracks are rebuilt from position 0, so a call that starts where the last one ended
    // carries on with the same reverberation.
    std::vector<double> x0(position + size), x1(position + size);
    for (int64 i = 0; i < position + size; i++) x0[i] = f(0, i), x1[i] = f(1, i);
    server->audio.set_channel(0, x0);
    server->audio.set_channel(1, x1);
    Samples a(size), b(size);
    Samples* buffers[] = {&a, &b};
    server->process_audio(buffers, 2, size, position);
    return {std::vector<double>(a.get_data(), a.get_data() + size),
            std::vector<double>(b.get_data(), b.get_data() + size)};
  }
  TestHost host;
  CombReverbEffect* plugin;
  PluginServer* server;
};

TEST(CombReverbFreeze, NewInputNoLongerEntersAndTheTailSustains) {
  // All three get the same noise first, so their delay lines agree at the start. Then a is frozen
  // and hears silence, b is frozen and hears new noise, and open hears silence without being
  // frozen.
  Filled a, b, open;
  for (Filled* f : {&a, &b}) f->host.set_default_keyframe("<COMBREVERB MODE=\"1\">");
  auto quiet = a.feed(8192, 48000, [](int, int64) { return 0.0; });
  // The offset of 5 picks noise streams other than those that filled the lines.
  auto loud = b.feed(8192, 48000, [](int c, int64 i) { return 0.3 * noise(c + 5, i); });
  auto decays = open.feed(8192, 48000, [](int, int64) { return 0.0; });
  EXPECT_EQ(a.plugin->engine->gain, 0.0f);
  for (int c = 0; c < 2; c++) {
    // Only the dry path differs: dry 2 times the output gain.
    for (int64 i = 0; i < 48000; i++)
      ASSERT_NEAR(loud[c][i] - quiet[c][i], 0.3 * noise(c + 5, 8192 + i) * 2 * from_db(-6), 1e-5) << i;
    // A second later the frozen tail is as strong as at first, the open one
    // has died away.
    const double early = energy(quiet[c], 0, 4800), late = energy(quiet[c], 43200, 48000);
    // Makes sure there is a tail at all; otherwise the ratio below would say little.
    EXPECT_GT(early, 1e-3);
    EXPECT_GT(late, 0.5 * early);
    EXPECT_LT(energy(decays[c], 43200, 48000), 0.05 * energy(decays[c], 0, 4800));
  }
}

TEST_F(CombHost, OneTrackKeepsTheRightNetwork) {
  // The reference is a second instance given the same signal on two tracks, whose right output the
  // single track must equal exactly.
  auto single = run(1, 0, 6000, mono);
  TestHost other;
  other.create(new_plugin);
  std::vector<double> x(6000);
  for (int i = 0; i < 6000; i++) x[i] = mono(0, i);
  other.get_server()->audio.set_channel(0, x);
  other.get_server()->audio.set_channel(1, x);
  Samples l(6000), r(6000);
  Samples* buffers[] = {&l, &r};
  other.get_server()->process_audio(buffers, 2, 6000, 0);
  int differs = 0;
  for (int i = 0; i < 6000; i++) {
    ASSERT_EQ(single[0][i], r.get_data()[i]) << i;
    differs += l.get_data()[i] != r.get_data()[i];
  }
  // Shows that left and right really differ, so that matching the right one means something. The
  // first 1116 samples are equal, as no comb has answered yet.
  EXPECT_GT(differs, 1000);
}

TEST_F(CombHost, OnlyTheFirstTwoTracksAreWritten) {
  const int64 size = 512;
  std::vector<std::unique_ptr<Samples>> in, out;
  std::vector<Samples*> ip, op;
  for (int c = 0; c < 4; c++) {
    in.push_back(std::make_unique<Samples>(size));
    out.push_back(std::make_unique<Samples>(size));
    // 7.0 marks samples that were not written. The first 512 outputs are dry signal only, at most
    // about 1.003 in size, so a written sample cannot equal the mark by chance.
    for (int64 i = 0; i < size; i++) in[c]->get_data()[i] = noise(c, i), out[c]->get_data()[i] = 7.0;
    ip.push_back(in[c].get());
    op.push_back(out[c].get());
  }
  // This test calls process_realtime() directly, with separate input and output, so it sets the
  // track count itself.
  server->audio.call_channels = 4;
  plugin->process_realtime(size, ip.data(), op.data());
  for (int64 i = 0; i < size; i++) {
    EXPECT_NE(op[0]->get_data()[i], 7.0);
    EXPECT_NE(op[1]->get_data()[i], 7.0);
    ASSERT_EQ(op[2]->get_data()[i], 7.0);
    ASSERT_EQ(op[3]->get_data()[i], 7.0);
  }
  // In place the third and fourth pass unchanged.
  auto passed = run(4, 0, size);
  for (int64 i = 0; i < size; i++) {
    ASSERT_EQ(passed[2][i], noise(2, i));
    ASSERT_EQ(passed[3][i], noise(3, i));
  }
}

TEST_F(CombHost, ModeFreezesFromAHalfAndTheCheckBoxTruncates) {
  host.open_window();
  auto* window = static_cast<CombReverbWindow*>(host.window());
  struct {
    const char* mode;
    float gain;
  } cases[] = {{"0.4", 0.015f}, {"0.5", 0.0f}, {"1", 0.0f}, {"0", 0.015f}};
  // The case 0.5 tells the two rules apart: the engine already freezes and its gain is 0, while
  // the box, which drops the fraction, stays unchecked.
  for (const auto& c : cases) {
    keyframe(std::string("MODE=\"") + c.mode + "\"");
    run(2, 0, 64);
    EXPECT_EQ(plugin->engine->gain, c.gain) << c.mode;
    plugin->update_gui();
    EXPECT_EQ(window->mode->get_value(), (int)std::stof(c.mode)) << c.mode;
  }
  host.close_window();
}

TEST_F(CombHost, WetIsInterpolatedInDecibels) {
  host.add_keyframe(0, "<COMBREVERB WET=\"0\"></COMBREVERB>");
  host.add_keyframe(100, "<COMBREVERB WET=\"-12\"></COMBREVERB>");
  run(2, 25, 1);
  // A quarter of the way from 0 to -12 dB is -3 dB, a factor of about 0.708. Mixing the linear
  // factors instead would give about 0.813.
  EXPECT_FLOAT_EQ(plugin->config.wet, -3.0f);
  EXPECT_NEAR(plugin->engine->wet, 3 * std::pow(10.0, -3.0 / 20), 1e-6);
}

TEST(CombReverbConfigTest, KeyframesAtTheEndsOfThePositionRangeWeighHalfAndHalfMidway) {
  CombReverbConfig prev, next, mid;
  prev.wet = 0;
  next.wet = -12;
  prev.gain = 4;
  next.gain = -8;
  // The distance between these positions is 2^64 - 1, too large for an int64, so a plain signed
  // subtraction would overflow.
  const int64 lo = std::numeric_limits<int64>::min(), hi = std::numeric_limits<int64>::max();
  // Midway between the two ends (0 lies half a unit before the true middle,
  // too little to show in a float).
  mid.interpolate(prev, next, lo, hi, 0);
  // Equal weights give (0 - 12) / 2 = -6 for wet and (4 - 8) / 2 = -2 for gain.
  EXPECT_FLOAT_EQ(mid.wet, -6.0f);
  EXPECT_FLOAT_EQ(mid.gain, -2.0f);
  mid.interpolate(prev, next, lo, hi, hi);
  EXPECT_FLOAT_EQ(mid.wet, -12.0f);
  mid.interpolate(prev, next, lo, hi, lo);
  EXPECT_FLOAT_EQ(mid.wet, 0.0f);
}

TEST_F(CombHost, KeyframeTextRoundTripsAndNotANumberTakesTheDefault) {
  plugin->config.roomsize = -3.5f;
  plugin->config.mode = 1;
  KeyFrame keyframe;
  plugin->save_data(&keyframe);
  const std::string text = keyframe.get_data();
  EXPECT_EQ(text.substr(0, 12), "<COMBREVERB ");
  EXPECT_NE(text.find("></COMBREVERB>\n"), std::string::npos);
  // Each search starts where the last name was found, which checks the order of the properties as
  // well as their presence.
  size_t at = 0;
  for (const char* name : {"GAIN=", "ROOMSIZE=", "DAMP=", "WET=", "DRY=", "WIDTH=", "MODE="}) {
    const size_t found = text.find(name, at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
  // Back to the defaults, so that the values checked next can only come from the text.
  plugin->config = CombReverbConfig();
  plugin->read_data(&keyframe);
  EXPECT_EQ(plugin->config.roomsize, -3.5f);
  EXPECT_EQ(plugin->config.mode, 1.0f);

  // WET is an ordinary number here, to show that only the NaN fields fall back to their defaults.
  keyframe.set_data("<COMBREVERB ROOMSIZE=\"nan\" DAMP=\"-nan\" WET=\"-20\">");
  plugin->read_data(&keyframe);
  EXPECT_EQ(plugin->config.roomsize, -6.0f);
  EXPECT_EQ(plugin->config.damp, 0.0f);
  EXPECT_EQ(plugin->config.wet, -20.0f);
  // No NaN reaches the filters.
  host.set_default_keyframe("<COMBREVERB ROOMSIZE=\"nan\" WIDTH=\"nan\" GAIN=\"nan\">");
  // 2048 samples are more than the shortest comb delays of 1116 and 1139, so filter output is part
  // of what is checked.
  auto out = run(2, 0, 2048);
  for (double v : out[0]) ASSERT_TRUE(std::isfinite(v));
}

TEST_F(CombHost, HostileSettingsActAsTheEndOfTheirKnob) {
  // A number of a thousand digits lies far beyond the range of a float.
  const std::string huge = std::string(1000, '9');
  struct {
    std::string hostile, equal;
  } cases[] = {
      {"GAIN=\"inf\"", "GAIN=\"6\""},         {"GAIN=\"-inf\"", "GAIN=\"-96\""},
      {"GAIN=\"1e30\"", "GAIN=\"6\""},        {"GAIN=\"" + huge + "\"", "GAIN=\"6\""},
      {"WET=\"inf\"", "WET=\"0\""},           {"WET=\"-1e30\"", "WET=\"-96\""},
      {"DRY=\"1e30\"", "DRY=\"0\""},          {"WIDTH=\"inf\"", "WIDTH=\"0\""},
      {"ROOMSIZE=\"inf\"", "ROOMSIZE=\"0\""}, {"DAMP=\"-inf\"", "DAMP=\"-96\""},
      {"MODE=\"inf\"", "MODE=\"1\""},         {"MODE=\"-1e30\"", "MODE=\"0\""},
  };
  // Each run from the default settings and empty delay lines (reading a
  // keyframe keeps the fields it does not name).
  auto fresh = [&](int64 position) {
    plugin->config = CombReverbConfig();
    // With the pointer set to null, the next block builds a new engine with empty delay lines;
    // otherwise the tail of the previous run would spoil the comparison.
    delete plugin->engine;
    plugin->engine = nullptr;
    return run(2, position, 2048);
  };
  for (const auto& c : cases) {
    keyframe(c.equal);
    const auto expected = fresh(0);
    keyframe(c.hostile);
    const auto got = fresh(0);
    for (int ch = 0; ch < 2; ch++)
      for (size_t i = 0; i < got[ch].size(); i++) ASSERT_EQ(got[ch][i], expected[ch][i]) << c.hostile << " " << i;
    // The stored value is left as it was read.
    KeyFrame saved;
    plugin->save_data(&saved);
    EXPECT_EQ(std::string(saved.get_data()).find(c.equal), std::string::npos) << c.hostile;
  }
  // inf to -inf has no number midway: the default stands in.
  keyframe("");
  // Taken before the two keyframes are added, so this run has the default levels. Position 50 is
  // midway between them, where both levels come out as NaN.
  const auto expected = fresh(50);
  host.add_keyframe(0, "<COMBREVERB WET=\"inf\" GAIN=\"-inf\"></COMBREVERB>");
  host.add_keyframe(100, "<COMBREVERB WET=\"-inf\" GAIN=\"inf\"></COMBREVERB>");
  const auto got = fresh(50);
  for (size_t i = 0; i < got[0].size(); i++) ASSERT_EQ(got[0][i], expected[0][i]) << i;
}

TEST_F(CombHost, AnInfiniteModeChecksTheBox) {
  for (const char* mode : {"inf", "1e30", "-inf"}) {
    keyframe(std::string("MODE=\"") + mode + "\"");
    // Loads the keyframe into config before the window opens, so the box is tested twice: once as
    // constructed and once after update_gui().
    run(2, 0, 1);
    host.open_window();
    auto* window = static_cast<CombReverbWindow*>(host.window());
    EXPECT_EQ(window->mode->get_value(), mode[0] == '-' ? 0 : 1) << mode;
    plugin->update_gui();
    EXPECT_EQ(window->mode->get_value(), mode[0] == '-' ? 0 : 1) << mode;
    host.close_window();
  }
}

TEST_F(CombHost, WindowPlacesSixPotsAndTheFreezeBox) {
  host.open_window();
  auto* window = static_cast<CombReverbWindow*>(host.window());
  EXPECT_EQ(window->get_w(), 180);
  EXPECT_EQ(window->get_h(), 250);
  KT_FPot* pots[] = {window->gain, window->roomsize, window->damp, window->wet, window->dry, window->width};
  for (int k = 0; k < 6; k++) {
    EXPECT_EQ(pots[k]->get_x(), k % 2 ? 100 : 135) << k;
    EXPECT_EQ(pots[k]->get_y(), 10 + 30 * k) << k;
  }
  EXPECT_EQ(window->gain->get_max(), 6.0f);
  EXPECT_FLOAT_EQ(window->gain->get_precision(), 0.1f);
  EXPECT_FLOAT_EQ(window->width->get_precision(), 0.01f);
  EXPECT_EQ(window->mode->get_y(), 200);
  // The count is taken before the two user actions, each of which must report exactly one change.
  const int changes = server->configure_changes;
  window->dry->user_turn(-10);
  EXPECT_EQ(plugin->config.dry, -10.0f);
  window->mode->user_toggle();
  EXPECT_EQ(plugin->config.mode, 1.0f);
  EXPECT_EQ(server->configure_changes, changes + 2);
  host.close_window();
}

}  // namespace
