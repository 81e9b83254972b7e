/*
 * Runs the plugin inside a TestHost and compares its output sample by sample, then checks the
 * state kept between buffers and the way settings travel between keyframes, config and sliders.
 */
#include "spikeremover.h"

#include "keyframe.h"
#include "samples.h"
#include "testhost.h"
#include "toolkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

// in and out need the same length, because the whole buffer is compared. The comparison is exact,
// which works because the plugin only copies or repeats samples.
struct Case {
  const char* what;
  const char* keyframe;
  std::vector<double> in, out;
};

TEST(SpikeRemover, HoldsTheLastGoodSample) {
  // In the sign flip case, 0.005 to -0.005 is no rise, but the final -0.012 lies 0.012 above the
  // magnitude 0 before it, more than 0.01, so 0 is repeated.
  const Case cases[] = {
      {"defaults pass a signal within 1", "", {0.5, -0.9, 1.0, 0.2}, {0.5, -0.9, 1.0, 0.2}},
      {"too loud is held", "", {0.5, 1.5, -0.3}, {0.5, 0.5, -0.3}},
      // -40 dB: rises of more than 0.01 are held, for as long as they last.
      {"a step is held", "<SPIKEREMOVER LEVEL=\"0\" SLOPE=\"-40\"/>",
       {0.0, 0.5, 0.5, 0.5, 0.005}, {0.0, 0.0, 0.0, 0.0, 0.005}},
      {"falls and sign flips pass", "<SPIKEREMOVER LEVEL=\"0\" SLOPE=\"-40\"/>",
       {0.005, -0.005, 0.0, -0.012}, {0.005, -0.005, 0.0, 0.0}},
      {"the first sample compares against 0", "<SPIKEREMOVER LEVEL=\"0\" SLOPE=\"-40\"/>",
       {0.3, 0.001}, {0.0, 0.001}},
      {"a later tag is ignored", "<X/><SPIKEREMOVER LEVEL=\"-40\"/>", {0.5}, {0.5}},
  };
  for (const auto& c : cases) {
    // A new host for each case makes last_good start at 0 again.
    TestHost host;
    host.create(new_plugin);
    host.set_default_keyframe(c.keyframe);
    host.get_server()->audio.set_channel(0, c.in);
    Samples buffer(c.in.size());
    Samples* buffers[] = {&buffer};
    ASSERT_EQ(host.get_server()->process_audio(buffers, 1, c.in.size(), 0), 0);
    EXPECT_EQ(std::vector<double>(buffer.get_data(), buffer.get_data() + c.in.size()), c.out)
        << c.what;
  }
}

TEST(SpikeRemover, LastGoodSampleCarriesAcrossBuffers) {
  TestHost host;
  auto* client = static_cast<SpikeRemover*>(host.create(new_plugin));
  host.get_server()->audio.set_channel(0, std::vector<double>{0.4, 2.0, 3.0});
  Samples buffer(2);
  Samples* buffers[] = {&buffer};
  host.get_server()->process_audio(buffers, 1, 1, 0);
  // Starts at position 1 and refills the buffer from index 0: 2.0 and 3.0 both exceed the limit of
  // 1, so both become the 0.4 kept from the first call.
  host.get_server()->process_audio(buffers, 1, 2, 1);
  EXPECT_EQ(buffer.get_data()[0], 0.4);
  EXPECT_EQ(buffer.get_data()[1], 0.4);
  EXPECT_EQ(client->last_good, 0.4);
}

TEST(SpikeRemover, KeyframesInterpolateAndTheWindowWritesThem) {
  TestHost host;
  auto* client = static_cast<SpikeRemover*>(host.create(new_plugin));
  host.add_keyframe(0, "<SPIKEREMOVER LEVEL=\"-10\" SLOPE=\"-20\"></SPIKEREMOVER>");
  host.add_keyframe(100, "<SPIKEREMOVER LEVEL=\"-30\" SLOPE=\"0\"></SPIKEREMOVER>");
  // A quarter of the way, the weights are 0.75 and 0.25: the level is -7.5 - 7.5 and the slope -15
  // + 0, so both come to -15.
  host.get_server()->source_position = 25;
  EXPECT_EQ(client->load_configuration(), 1);
  EXPECT_DOUBLE_EQ(client->config.level, -15);
  EXPECT_DOUBLE_EQ(client->config.slope, -15);
  // A second load at the same position finds nothing changed.
  EXPECT_EQ(client->load_configuration(), 0);

  host.get_server()->clear_keyframes();
  auto* window = static_cast<SpikeRemoverWindow*>(host.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_NE(kt_find_widget(window, "Title", "Maximum rate of change:"), nullptr);
  window->level->user_move(-6);
  window->slope->user_move(-50);
  KeyFrame* stored = host.get_server()->get_default_keyframe();
  // Clearing config first proves that the values come from the stored text; read_data keeps
  // present values for missing attributes, so the checks could otherwise pass on leftovers.
  client->config = SpikeRemoverConfig();
  client->read_data(stored);
  EXPECT_DOUBLE_EQ(client->config.level, -6);
  EXPECT_DOUBLE_EQ(client->config.slope, -50);
}

}  // namespace
