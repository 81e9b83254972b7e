#include "rampfill.h"

#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

struct Ramp {
  TestHost host;
  PluginServer* server;
  // A range of `length` at `start` over a track of 200 samples, the sample
  // before the range a and the range's last sample b.
  Ramp(int64 start, int64 length, double a, double b) {
    host.create(new_plugin);
    server = host.get_server();
    server->source_start = start;
    server->total_len = length;
    set_track(start, length, a, b);
  }
  void set_track(int64 start, int64 length, double a, double b) {
    std::vector<double> x(200);
    for (int64 i = 0; i < 200; i++) x[i] = 0.5 + 0.001 * (double)i;  // never a or b
    x[start - 1] = a;
    if (length > 0) x[start + length - 1] = b;
    server->audio.set_channel(0, x);
  }
  std::vector<double> run(int64 position, int64 size, int direction = 0) {
    Samples s(size);
    Samples* b = &s;
    EXPECT_EQ(server->process_audio(&b, 1, size, position, direction), 0);
    return std::vector<double>(s.get_data(), s.get_data() + size);
  }
};

double line(double a, double b, int64 k) { return a + (b - a) * (double)k / 8.0; }

TEST(RampFill, ForwardInOneBufferAndSplitDrawTheLineFromTheSampleBefore) {
  const double a = 0.2, b = -0.6;
  // The range starts at 100, so the entry read asks for negative positions.
  Ramp whole(100, 8, a, b);
  const auto out = whole.run(100, 8);
  for (int64 k = 0; k < 8; k++) EXPECT_NEAR(out[k], line(a, b, k), 1e-15) << k;
  EXPECT_NEAR(out[7], a + 7 * (b - a) / 8, 1e-15);
  Ramp split(100, 8, a, b);
  auto first = split.run(100, 3);
  auto rest = split.run(103, 5);
  first.insert(first.end(), rest.begin(), rest.end());
  for (int64 k = 0; k < 8; k++) EXPECT_NEAR(first[k], out[k], 1e-15) << k;
}

TEST(RampFill, ReverseDrawsTheSameLineSampleForSample) {
  const double a = 0.2, b = -0.6;
  Ramp r(100, 8, a, b);
  // In reverse from the range end the buffer plays 107 down to 100.
  const auto out = r.run(108, 8, 1);
  for (int64 k = 0; k < 8; k++) EXPECT_NEAR(out[k], line(a, b, 7 - k), 1e-15) << k;
}

TEST(RampFill, LatchesFromTheFirstBufferAndAgainAtEachEntry) {
  const double a = 0.2, b = -0.6;
  Ramp r(100, 8, a, b);
  // Playback starting inside the range: the boundaries are read at once.
  const auto inside = r.run(104, 4);
  for (int64 k = 0; k < 4; k++) EXPECT_NEAR(inside[k], line(a, b, 4 + k), 1e-15) << k;
  // The audio around the range changes: inside keeps the old points, a
  // new entry reads the new ones.
  r.set_track(100, 8, -1.0, 1.0);
  EXPECT_NEAR(r.run(104, 1)[0], line(a, b, 4), 1e-15);
  EXPECT_NEAR(r.run(100, 1)[0], -1.0, 1e-15);
  EXPECT_NEAR(r.run(104, 1)[0], line(-1.0, 1.0, 4), 1e-15);
}

TEST(RampFill, RangeOfNoLengthGivesTheEntrySample) {
  Ramp r(100, 0, 0.3, 0.0);
  for (double v : r.run(100, 4)) EXPECT_EQ(v, 0.3);
}

}  // namespace
