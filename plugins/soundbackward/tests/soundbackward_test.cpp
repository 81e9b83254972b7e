#include "soundbackward.h"

#include "samples.h"
#include "testhost.h"
#include "toolkit.h"

#include <gtest/gtest.h>

#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct Reverse {
  TestHost host;
  SoundBackward* plugin;
  PluginServer* server;
  // An effect over 0 .. 999 of a track of 2000 whose sample i is i.
  Reverse() {
    plugin = static_cast<SoundBackward*>(host.create(new_plugin));
    server = host.get_server();
    server->total_len = 1000;
    std::vector<double> x(2000);
    for (int64 i = 0; i < 2000; i++) x[i] = (double)i;
    server->audio.set_channel(0, x);
  }
  // The track position played at each timeline position of the buffer, in
  // the order the buffer plays them.
  std::vector<int64> run(int64 position, int64 size, int direction = 0) {
    Samples s(size);
    Samples* b = &s;
    EXPECT_EQ(server->process_audio(&b, 1, size, position, direction), 0);
    std::vector<int64> out;
    for (int64 k = 0; k < size; k++) out.push_back((int64)s.get_data()[k]);
    return out;
  }
};

// What position y plays with a keyframe at 500: each half mirrored, the
// track itself outside the effect.
int64 mirrored(int64 y) {
  if (y < 0 || y >= 1000) return y;
  return y < 500 ? 499 - y : 1499 - y;
}

TEST(SoundBackward, WithoutKeyframesTheStartPlaysTheEndBackwards) {
  Reverse r;
  const auto out = r.run(0, 100);
  for (int64 k = 0; k < 100; k++) ASSERT_EQ(out[k], 999 - k) << k;
}

TEST(SoundBackward, BuffersSplitAtKeyframesInBothDirectionsAndFinishPastTheEnd) {
  struct Case {
    int64 position, size;
    int direction;
  };
  const Case cases[] = {
      {450, 100, 0}, {550, 100, 1},
      {500, 10, 1},   // reverse from a keyframe plays the region before it
      {990, 20, 0},   // past the effect's end
      {1010, 30, 1},  // in reverse into the effect from past its end
      {1500, 8, 0},
  };
  for (const Case& c : cases) {
    Reverse r;
    r.host.add_keyframe(500, "<SOUNDBACKWARD ENABLED=\"1\"></SOUNDBACKWARD>");
    const auto out = r.run(c.position, c.size, c.direction);
    ASSERT_EQ((int64)out.size(), c.size);
    for (int64 k = 0; k < c.size; k++) {
      const int64 y = c.direction ? c.position - 1 - k : c.position + k;
      ASSERT_EQ(out[k], mirrored(y)) << c.position << (c.direction ? " reverse" : "") << " y " << y;
    }
  }
}

TEST(SoundBackward, EnabledClearPassesTheTrack) {
  Reverse r;
  r.host.set_default_keyframe("<SOUNDBACKWARD ENABLED=\"1\"></SOUNDBACKWARD>");
  r.host.add_keyframe(500, "<SOUNDBACKWARD ENABLED=\"0\"></SOUNDBACKWARD>");
  const auto out = r.run(450, 100);
  for (int64 k = 0; k < 100; k++) {
    const int64 y = 450 + k;
    ASSERT_EQ(out[k], y < 500 ? 499 - y : y) << y;
  }
  auto* window = static_cast<SoundBackwardWindow*>(r.host.open_window());
  ASSERT_TRUE(window);
  r.server->source_position = 600;
  r.plugin->update_gui();
  EXPECT_EQ(window->enabled->get_value(), 0);
  r.host.close_window();
}

}  // namespace
