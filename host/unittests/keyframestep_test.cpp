#include "keyframestep.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const int64 MIN = INT64_MIN;
const int64 MAX = INT64_MAX;

struct WeightCase {
  int64 prev, next, current;
  double want_prev, want_next;
};

// Expected weights worked out by hand from (next - current) / (next - prev)
// and (current - prev) / (next - prev); at the limits the span 2^64 - 1 is
// 2^64 as a double, and 2^63 - 1 is 2^63.
const WeightCase weight_cases[] = {
    {0, 10, 5, 0.5, 0.5},      {0, 10, 0, 1.0, 0.0},
    {0, 10, 10, 0.0, 1.0},     {0, 3, 1, 2.0 / 3.0, 1.0 / 3.0},
    {-5, 5, -4, 0.9, 0.1},     {100, 200, 250, -0.5, 1.5},  // past the next keyframe: extrapolated
    {7, 7, 7, 1.0, 0.0},                                    // one position: the previous one counts
    {7, 7, 3, 1.0, 0.0},       {MAX, MAX, MAX, 1.0, 0.0},
    {MIN, MIN, MIN, 1.0, 0.0}, {MIN, MAX, 0, 0.5, 0.5},
    {MIN, MAX, MIN, 1.0, 0.0}, {MIN, MAX, MAX, 0.0, 1.0},
    {MIN, 0, MAX, -1.0, 2.0},  {0, MAX, MIN, 2.0, -1.0},
};

TEST(KeyframeWeights, ConventionWeightsWithoutOverflow) {
  for (const WeightCase& c : weight_cases) {
    const KeyframeWeights w = keyframe_weights(c.prev, c.next, c.current);
    EXPECT_EQ(w.prev, c.want_prev) << c.prev << " " << c.next << " " << c.current;
    EXPECT_EQ(w.next, c.want_next) << c.prev << " " << c.next << " " << c.current;
  }
}

// Ordinary positions give exactly what the 64-bit differences give.
TEST(KeyframeWeights, OrdinaryPositionsExactlyAsSixtyFourBitDifferences) {
  const int64 cases[][3] = {
      {0, 30, 7}, {-1000, 37, 11}, {123456789, 987654321, 555555555}, {3, 1000003, 999}};
  for (const auto& c : cases) {
    const KeyframeWeights w = keyframe_weights(c[0], c[1], c[2]);
    const double span = (double)(c[1] - c[0]);
    EXPECT_EQ(w.prev, (double)(c[1] - c[2]) / span);
    EXPECT_EQ(w.next, (double)(c[2] - c[0]) / span);
  }
}

// A configuration that records what the step hands to interpolate.
struct StepConfig {
  double value = 0;
  static int64 seen_prev, seen_next, seen_current;
  void copy_from(StepConfig& that) { value = that.value; }
  int equivalent(StepConfig& that) { return value == that.value; }
  void interpolate(StepConfig& prev, StepConfig& next, int64 prev_position, int64 next_position,
                   int64 current_position) {
    seen_prev = prev_position, seen_next = next_position, seen_current = current_position;
    const KeyframeWeights w = keyframe_weights(prev_position, next_position, current_position);
    value = prev.value * w.prev + next.value * w.next;
  }
};
int64 StepConfig::seen_prev, StepConfig::seen_next, StepConfig::seen_current;

class StepClient : public PluginVClient {
 public:
  explicit StepClient(PluginServer* server) : PluginVClient(server) {}
  const char* plugin_title() override { return "Step"; }
  int is_realtime() override { return 1; }
  void read_data(KeyFrame* keyframe) override { config.value = atof(keyframe->get_data()); }
  void save_data(KeyFrame* keyframe) override {
    char text[64];
    snprintf(text, sizeof(text), "%.17g", config.value);
    keyframe->set_data(text);
  }
  int load_configuration() override { return load_interpolated_configuration(this, config); }
  StepConfig config;
};

PluginClient* new_step_client(PluginServer* server) { return new StepClient(server); }

TEST(KeyframeStep, KeyframesAtTheLimitsOfThePositionRange) {
  struct Case {
    int64 current;
    double want;
    bool interpolated;
  };
  // 0 at the first keyframe, 100 at the second; the step passes their own
  // positions on.  One step from either end the weights are 1 and 2^-64.
  const Case cases[] = {{0, 50, true},
                        {MIN, 0, true},
                        {MIN + 1, 100 * 0x1p-64, true},
                        {MAX - 1, 100, true},
                        {MAX, 100, false}};  // on the last keyframe: nothing to mix
  for (const Case& c : cases) {
    TestHost host;
    auto* client = static_cast<StepClient*>(host.create(new_step_client));
    host.add_keyframe(MIN, "0");
    host.add_keyframe(MAX, "100");
    host.get_server()->source_position = c.current;
    StepConfig::seen_prev = StepConfig::seen_next = StepConfig::seen_current = 1;
    client->load_configuration();
    EXPECT_EQ(client->config.value, c.want) << c.current;
    if (!c.interpolated) continue;
    EXPECT_EQ(StepConfig::seen_prev, MIN);
    EXPECT_EQ(StepConfig::seen_next, MAX);
    EXPECT_EQ(StepConfig::seen_current, c.current);
  }
}

// Before the first keyframe the default keyframe (at position 0) stands in:
// with a keyframe at 0 as well the two lie at one position, and the earlier
// one, the default, takes the whole weight.
TEST(KeyframeStep, TwoKeyframesAtOnePositionTakeTheEarlier) {
  TestHost host;
  auto* client = static_cast<StepClient*>(host.create(new_step_client));
  host.set_default_keyframe("20");
  host.add_keyframe(0, "100");
  host.get_server()->source_position = -5;
  client->load_configuration();
  EXPECT_EQ(StepConfig::seen_prev, StepConfig::seen_next);
  EXPECT_EQ(client->config.value, 20);
}

}  // namespace
