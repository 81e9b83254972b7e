// Time Stretch RT: bounds, the mapping of output to input positions, the
// engine's life across calls, and what it plays.
#include "stretchratio.h"

#include "keyframe.h"
#include "lengthchangeengine.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

constexpr int rate = 44100;

// Each test gets its own host and plugin, with a 1 kHz tone of four seconds, 176400 samples, on
// channel 0. A pure tone lets a test tell a change of speed from a change of pitch.
class StretchRatioHost : public ::testing::Test {
 protected:
  void SetUp() override {
    client = static_cast<StretchRatio*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = rate;
    std::vector<double> x(rate * 4);
    for (size_t i = 0; i < x.size(); i++) x[i] = 0.5 * std::sin(2 * M_PI * 1000 * (double)i / rate);
    server->audio.set_channel(0, x);
  }
  // Replaces the default keyframe, so a second call in one test acts as a change of settings in
  // the middle of playing.
  void keyframe(const std::string& attributes) {
    host.set_default_keyframe(("<STRETCHRATIO " + attributes + "></STRETCHRATIO>").c_str());
  }
  // Asks for one mono buffer. Consecutive calls count as contiguous only if position continues
  // where the last one ended.
  std::vector<double> run(int64 position, int64 size) {
    Samples b(size);
    Samples* buffers[1] = {&b};
    EXPECT_EQ(server->process_audio(buffers, 1, size, position), 0);
    return std::vector<double>(b.get_data(), b.get_data() + size);
  }
  TestHost host;
  StretchRatio* client = nullptr;
  PluginServer* server = nullptr;
};

TEST_F(StretchRatioHost, BoxesAndKeyframesAreHeldToTheirBounds) {
  auto* window = static_cast<StretchRatioWindow*>(host.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), kt_xs(180));
  EXPECT_EQ(window->get_h(), kt_ys(160));
  EXPECT_EQ(window->get_resizable(), 0);
  EXPECT_NE(kt_find_widget(window, "Title", "Input samples:"), nullptr);
  EXPECT_NE(kt_find_widget(window, "Title", "Output samples:"), nullptr);
  EXPECT_NE(kt_find_widget(window, "Title", "Window size (ms):"), nullptr);
  // The window may belong to a client of its own, separate from the one that plays, so the checks
  // look at the client the boxes edit.
  auto* c = static_cast<StretchRatio*>(server->gui_client ? server->gui_client : server->client);
  window->size->user_type("5");
  EXPECT_EQ(c->config.size, 10);
  window->size->user_type("2000");
  EXPECT_EQ(c->config.size, 1000);
  window->num->user_type("0");
  EXPECT_EQ(c->config.num, 0.0001);
  window->denom->user_type("5000");
  EXPECT_EQ(c->config.denom, 1000);
  // The stored keyframe carries the held values.
  const std::string text = server->get_default_keyframe()->get_data();
  // Shows that the box events reached the keyframe after the bounds were applied; the typed 2000
  // must not be stored.
  EXPECT_NE(text.find("SIZE=\"1000\""), std::string::npos) << text;
  host.close_window();

  struct Case {
    const char* attributes;
    double num, denom;
    int size;
  };
  // Covers both ends, NaN, infinity and a size too large for an int. Only NaN falls back to 1;
  // infinity is held to 1000 like other large values.
  for (const Case& k : {Case{"NUM=\"1e30\" DENOM=\"-5\" SIZE=\"-7\"", 1000, 0.0001, 10},
                        Case{"NUM=\"nan\" DENOM=\"inf\" SIZE=\"99999999999\"", 1, 1000, 1000},
                        Case{"NUM=\"3\" DENOM=\"4\" SIZE=\"40\"", 3, 4, 40}}) {
    keyframe(k.attributes);
    client->load_configuration();
    EXPECT_EQ(client->config.num, k.num) << k.attributes;
    EXPECT_EQ(client->config.denom, k.denom) << k.attributes;
    EXPECT_EQ(client->config.size, k.size) << k.attributes;
    // Each plays without a fault.
    run(0, 4096);
  }
}

TEST_F(StretchRatioHost, ContiguousCallsKeepTheEngineASeekResetsIt) {
  keyframe("NUM=\"1\" DENOM=\"2\" SIZE=\"40\"");
  run(0, 4096);
  ASSERT_NE(client->engine, nullptr);
  // The pointer is kept to prove that later calls reuse this engine. Its output_sample grows from
  // 4096 to 8192 over contiguous calls and starts over after a reset, so it tells the two apart.
  LengthChangeEngine* engine = client->engine;
  EXPECT_EQ(engine->output_sample, 4096);
  run(4096, 4096);
  EXPECT_EQ(client->engine, engine);
  EXPECT_EQ(engine->output_sample, 8192);
  run(50000, 4096);  // a seek
  EXPECT_EQ(engine->output_sample, 4096);
  // A change of configuration restarts it too.
  run(54096, 4096);
  // The next call starts at 54096 + 4096 = 58192, exactly where the last one ended, so the new
  // ratio is the sole reason for the restart. The scale is denom / num = 3.
  keyframe("NUM=\"1\" DENOM=\"3\" SIZE=\"40\"");
  run(58192, 4096);
  EXPECT_EQ(engine->output_sample, 4096);
  EXPECT_EQ(engine->scale, 3);
}

TEST_F(StretchRatioHost, MapsFromThePreviousKeyframe) {
  server->audio.log_reads = 1;
  // A keyframe at 1000: output 3000 is input 1000 + 2000 * 2.
  host.add_keyframe(1000, "<STRETCHRATIO NUM=\"2\" DENOM=\"1\" SIZE=\"40\"></STRETCHRATIO>");
  run(3000, 1024);
  ASSERT_FALSE(server->audio.reads.empty());
  // The first read shows the mapping by itself, before the engine's own buffering plays a part.
  EXPECT_EQ(server->audio.reads.front().start, 5000);
  // At local 0 the mapping starts at the source start.
  TestHost other;
  // A second host, so that the source start and the keyframe do not mix with those above. Output
  // 2600 lies 2000 past the start at 600, and at half speed that is 1000 input samples.
  other.create(new_plugin);
  PluginServer* s = other.get_server();
  s->project.sample_rate = rate;
  s->source_start = 600;
  s->audio.log_reads = 1;
  other.add_keyframe(600, "<STRETCHRATIO NUM=\"1\" DENOM=\"2\" SIZE=\"40\"></STRETCHRATIO>");
  Samples b(1024);
  Samples* buffers[1] = {&b};
  s->process_audio(buffers, 1, 1024, 2600);
  ASSERT_FALSE(s->audio.reads.empty());
  EXPECT_EQ(s->audio.reads.front().start, 600 + 1000);
}

TEST_F(StretchRatioHost, HalfSpeedReadsHalfAsMuchAndKeepsThePitch) {
  keyframe("NUM=\"1\" DENOM=\"2\" SIZE=\"40\"");
  server->audio.log_reads = 1;
  std::vector<double> out;
  const int calls = 40;
  // The 40 calls ask for 40960 samples without a gap, which should consume about 20480 of input.
  for (int k = 0; k < calls; k++) {
    auto part = run((int64)k * 1024, 1024);
    out.insert(out.end(), part.begin(), part.end());
  }
  // Whole buffers, one after the other from 0.
  int64 next = 0;
  for (auto& read : server->audio.reads) {
    EXPECT_EQ(read.start, next);
    EXPECT_EQ(read.len, 1024);
    next += read.len;
  }
  // Input advances half as fast as the output, give or take what the
  // engine holds (a window and its skirt, and one buffer).
  EXPECT_NEAR((double)next, calls * 1024 / 2.0, 1764 + 882 + 1024);
  // The tone stays at 1 kHz: zero crossings over the output past the
  // first window.
  int crossings = 0;
  // A sine crosses zero twice per cycle, hence the division by 2 below. Plain resampling to half
  // speed would measure 500 Hz here, far outside the tolerance of 30.
  for (size_t i = 2000; i < out.size(); i++) crossings += (out[i - 1] < 0) != (out[i] < 0);
  const double seconds = (double)(out.size() - 2000) / rate;
  EXPECT_NEAR(crossings / 2.0 / seconds, 1000, 30) << crossings;
}

// INT64_MAX - 100 plus 512 samples runs past the end of int64, and 1000 to 1 carries the mapped
// input far beyond it from either side. Positions have to stick at the limits, since signed
// overflow is undefined. That ratio also needs about 512000 input samples per call, so the read
// loop turns about a thousand times.
TEST_F(StretchRatioHost, PlaysAtTheEndsOfThePositionRange) {
  for (const char* k : {"<STRETCHRATIO NUM=\"1000\" DENOM=\"1\" SIZE=\"10\"></STRETCHRATIO>",
                        "<STRETCHRATIO NUM=\"1\" DENOM=\"1000\" SIZE=\"10\"></STRETCHRATIO>"}) {
    keyframe(k);
    for (int64 position : {INT64_MIN, (int64)-1, INT64_MAX - 100, INT64_MAX - 600})
      for (double v : run(position, 512)) ASSERT_TRUE(std::isfinite(v)) << k << " " << position;
  }
}

}  // namespace
