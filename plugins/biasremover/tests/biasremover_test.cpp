/*
 * Runs the plugin through a test host on synthetic tracks and checks the stored offset, the logged
 * reads and the output samples. Each case gets a fresh host and client, processes one 512-sample
 * buffer in its direction, then another at 70000 to show the estimate is not repeated.
 */
#include "biasremover.h"

#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct Case {
  const char* what;
  int64 length;   // of the track
  int direction;  // of the first call
  int64 position;
  double offset;  // expected
};

TEST(BiasRemover, SubtractsTheMeanOfTheFirst65536Samples) {
  const Case cases[] = {
      // 0.25 over the first 65536 samples, 0.75 after them.
      {"forward at the start", 200000, 0, 0, 0.25},
      {"forward far in", 200000, 0, 150000, 0.25},
      {"reverse far in", 200000, 1, 150000, 0.25},
      // 1000 samples of 0.25, then silence: the sum still counts 65536.
      {"short track", 1000, 0, 0, 0.25 * 1000 / 65536},
  };
  for (const auto& c : cases) {
    TestHost host;
    auto* client = static_cast<BiasRemover*>(host.create(new_plugin));
    PluginServer* server = host.get_server();
    std::vector<double> track(c.length);
    for (int64 i = 0; i < c.length; i++) track[i] = i < 65536 ? 0.25 : 0.75;
    server->audio.set_channel(0, track);
    server->audio.log_reads = 1;
    Samples buffer(512);
    Samples* buffers[] = {&buffer};
    ASSERT_EQ(server->process_audio(buffers, 1, 512, c.position, c.direction), 0);
    EXPECT_DOUBLE_EQ(client->offset, c.offset) << c.what;
    // The estimate's read comes first, then the buffer's own.
    ASSERT_GE(server->audio.reads.size(), 2u);
    EXPECT_EQ(server->audio.reads[0].start, c.direction ? 65536 : 0) << c.what;
    EXPECT_EQ(server->audio.reads[0].len, 65536);
    for (int i = 0; i < 512; i++) {
      // A reverse buffer runs downward from just below its position: at 150000 its first sample is
      // track[149999].
      int64 p = c.direction ? c.position - 1 - i : c.position + i;
      double in = p >= 0 && p < c.length ? track[p] : 0.0;
      ASSERT_DOUBLE_EQ(buffer.get_data()[i], in - c.offset) << c.what;
    }
    // Estimated once per client, wherever playback goes next.
    server->audio.reads.clear();
    server->process_audio(buffers, 1, 512, 70000);
    EXPECT_EQ(server->audio.reads.size(), 1u);
    // Past sample 65536 the long tracks hold 0.75, so 0.5 remains; the short track has ended,
    // leaving minus its offset.
    EXPECT_DOUBLE_EQ(buffer.get_data()[0], (c.length > 70000 ? 0.75 : 0.0) - c.offset);
  }
}

}  // namespace
