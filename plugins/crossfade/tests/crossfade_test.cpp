#include "crossfade.h"

#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct Fade {
  TestHost host;
  Fade() { host.create(new_plugin); }
  // The incoming buffer after one call with the samples given.
  std::vector<double> run(const std::vector<double>& outgoing, const std::vector<double>& incoming,
                          int64 position, int64 length) {
    const int64 n = (int64)outgoing.size();
    Samples a(n), b(n);
    for (int64 i = 0; i < n; i++) a.get_data()[i] = outgoing[i], b.get_data()[i] = incoming[i];
    EXPECT_EQ(host.process_audio_transition(&a, &b, n, position, length), 0);
    return std::vector<double>(b.get_data(), b.get_data() + n);
  }
};

TEST(Crossfade, GainsOfLengthFourInOneBufferAndInTwo) {
  // Outgoing 1, incoming 0: the result is the outgoing gain 1 - k/4.
  Fade one;
  const auto whole = one.run({1, 1, 1, 1}, {0, 0, 0, 0}, 0, 4);
  const double expected[] = {1, 0.75, 0.5, 0.25};
  for (int k = 0; k < 4; k++) EXPECT_DOUBLE_EQ(whole[k], expected[k]) << k;
  // Outgoing 0, incoming 1: the incoming gain k/4, in two buffers of two.
  Fade two;
  const auto first = two.run({0, 0}, {1, 1}, 0, 4);
  const auto second = two.run({0, 0}, {1, 1}, 2, 4);
  const double incoming[] = {0, 0.25, 0.5, 0.75};
  EXPECT_DOUBLE_EQ(first[0], incoming[0]);
  EXPECT_DOUBLE_EQ(first[1], incoming[1]);
  EXPECT_DOUBLE_EQ(second[0], incoming[2]);
  EXPECT_DOUBLE_EQ(second[1], incoming[3]);
}

TEST(Crossfade, SilentIncomingEndsAtOneOverLengthAndEqualSignalsPass) {
  Fade f;
  const int64 length = 10;
  std::vector<double> out(length, 0.8), silence(length, 0.0);
  const auto faded = f.run(out, silence, 0, length);
  EXPECT_DOUBLE_EQ(faded[0], 0.8);
  EXPECT_NEAR(faded[length - 1], 0.8 / length, 1e-15);
  std::vector<double> same = {0.3, -0.2, 0.9, -1.0, 0.5};
  const auto passed = f.run(same, same, 3, 8);
  for (size_t k = 0; k < same.size(); k++) EXPECT_NEAR(passed[k], same[k], 1e-15);
}

TEST(Crossfade, NoLengthLeavesTheIncomingAndGainStaysWithinTheTransition) {
  for (int64 length : {0, -5}) {
    Fade f;
    const auto r = f.run({1, 1, 1}, {0.25, 0.5, -0.5}, 0, length);
    EXPECT_EQ(r, (std::vector<double>{0.25, 0.5, -0.5})) << length;
  }
  // A buffer running past the transition's end: the incoming edit alone,
  // never a negative outgoing gain.
  Fade f;
  const auto r = f.run({1, 1, 1, 1}, {0, 0, 0, 0}, 2, 4);
  EXPECT_DOUBLE_EQ(r[0], 0.5);
  EXPECT_DOUBLE_EQ(r[1], 0.25);
  EXPECT_DOUBLE_EQ(r[2], 0.0);
  EXPECT_DOUBLE_EQ(r[3], 0.0);
}

}  // namespace
