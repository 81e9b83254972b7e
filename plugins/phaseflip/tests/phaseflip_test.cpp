/*
 * Sends a short track with signed zeros, a tiny value and infinity through the effect. The first
 * pass, through the server, may change the sign bit alone; the second runs in place on that result
 * and must restore the track exactly.
 */
#include "phaseflip.h"

#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// Compares representations, since 0.0 == -0.0 holds for doubles and would hide a missing flip.
uint64_t bits(double x) {
  uint64_t b;
  memcpy(&b, &x, sizeof(b));
  return b;
}

TEST(PhaseFlip, FlipsTheSignBitAndTwiceRestores) {
  TestHost host;
  auto* client = static_cast<PhaseFlipEffect*>(host.create(new_plugin));
  EXPECT_STREQ(client->plugin_title(), "Invert Audio");
  EXPECT_EQ(client->is_realtime(), 1);
  const std::vector<double> track = {0.0, -0.0, 0.5, -1.0, 1e-300,
                                     std::numeric_limits<double>::infinity(), 3.0};
  host.get_server()->audio.set_channel(0, track);
  Samples buffer(track.size());
  Samples* buffers[] = {&buffer};
  ASSERT_EQ(host.get_server()->process_audio(buffers, 1, track.size(), 0), 0);
  for (size_t i = 0; i < track.size(); i++)
    EXPECT_EQ(bits(buffer.get_data()[i]), bits(track[i]) ^ 0x8000000000000000ull) << i;
  client->process_realtime(track.size(), &buffer, &buffer);
  for (size_t i = 0; i < track.size(); i++) EXPECT_EQ(bits(buffer.get_data()[i]), bits(track[i]));
}

}  // namespace
