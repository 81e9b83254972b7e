// SampleRatio: the mapping of output to input positions, when the converter
// starts again, the bounds and what a tone becomes.
#include "sampleratio.h"

#include "keyframe.h"
#include "samples.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

NRV_PLUGIN_EXPORT PluginClient* new_plugin(PluginServer* server);

namespace {

constexpr int rate = 48000;

// Gives a test its own host and plugin, with a three-second 1000 Hz tone of amplitude 0.5 as the
// input.
class SampleRatioHost : public ::testing::Test {
 protected:
  void SetUp() override {
    client = static_cast<SampleRatio*>(host.create(new_plugin));
    server = host.get_server();
    server->project.sample_rate = rate;
    std::vector<double> x(rate * 3);
    for (size_t i = 0; i < x.size(); i++) x[i] = 0.5 * std::sin(2 * M_PI * 1000 * (double)i / rate);
    server->audio.set_channel(0, x);
    // The logged reads show which source positions the plugin asked for, which the output samples
    // alone would not tell.
    server->audio.log_reads = 1;
  }
  std::vector<double> run(int64 position, int64 size) {
    Samples b(size);
    Samples* buffers[1] = {&b};
    EXPECT_EQ(server->process_audio(buffers, 1, size, position), 0);
    return std::vector<double>(b.get_data(), b.get_data() + size);
  }
  TestHost host;
  SampleRatio* client = nullptr;
  PluginServer* server = nullptr;
};

TEST_F(SampleRatioHost, ASeekMapsFromTheKeyframe) {
  host.add_keyframe(5000, "<SAMPLERATIO SCALE=\"2\" DENOM=\"1\"></SAMPLERATIO>");
  run(6000, 1024);
  ASSERT_FALSE(server->audio.reads.empty());
  // The start lies 1000 samples past the keyframe, and two input samples go into one output
  // sample, hence 2000 past it in the source.
  EXPECT_EQ(server->audio.reads.front().start, 5000 + 2000);
  // The reads go on from there, one after the other.
  int64 next = 7000;
  for (auto& read : server->audio.reads) {
    EXPECT_EQ(read.start, next);
    next += read.len;
  }
  // Twice as much input as output, and the kernel's reach ahead.
  EXPECT_GE(next - 7000, 2048);
  EXPECT_LE(next - 7000, 2048 + 2 * 80);
}

TEST_F(SampleRatioHost, AfterRenderStopTheNextCallMapsAgain) {
  host.set_default_keyframe("<SAMPLERATIO SCALE=\"2\" DENOM=\"1\"></SAMPLERATIO>");
  run(0, 1024);
  run(1024, 1024);
  // Contiguous: the reads went on without a jump.
  for (size_t i = 1; i < server->audio.reads.size(); i++)
    EXPECT_EQ(server->audio.reads[i].start,
              server->audio.reads[i - 1].start + server->audio.reads[i - 1].len);
  // The log's length is also the index of the first read made by the next run.
  const size_t before = server->audio.reads.size();
  // Position 2048 continues the last buffer, so process_buffer() sees no jump; the flag set here
  // is what makes it map again.
  client->render_stop();
  run(2048, 1024);
  ASSERT_GT(server->audio.reads.size(), before);
  // Mapped again at 2048 * 2, and the converter started afresh.
  EXPECT_EQ(server->audio.reads[before].start, 4096);
  // One buffer takes about 2048 input samples. A count carried on over the three buffers would be
  // near 6144.
  EXPECT_LE(client->resample->get_input_read(), 2048 + 2 * 80);
}

TEST_F(SampleRatioHost, BoundsOfBoxesAndKeyframes) {
  auto* window = static_cast<SampleRatioWindow*>(host.open_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->get_w(), kt_xs(180));
  EXPECT_EQ(window->get_h(), kt_ys(110));
  EXPECT_NE(kt_find_widget(window, "Title", "Input samples:"), nullptr);
  EXPECT_NE(kt_find_widget(window, "Title", "Output samples:"), nullptr);
  // The window may belong to a separate GUI instance, and its boxes write into that instance's
  // config.
  auto* c = static_cast<SampleRatio*>(server->gui_client ? server->gui_client : server->client);
  window->num->user_type("0");
  EXPECT_EQ(c->config.num, 0.0001);
  window->denom->user_type("1e9");
  EXPECT_EQ(c->config.denom, 1000);
  const std::string text = server->get_default_keyframe()->get_data();
  // The held value must reach the keyframe, not the 0 that was typed.
  EXPECT_NE(text.find("SCALE=\"1e-04\""), std::string::npos) << text;
  host.close_window();

  struct Case {
    const char* attributes;
    double num, denom;
  };
  // These go through read_data(): numbers outside the range move to its nearer end, so -4 becomes
  // 0.0001, while nan becomes 1.
  for (const Case& k : {Case{"SCALE=\"0\" DENOM=\"1e30\"", 0.0001, 1000},
                        Case{"SCALE=\"nan\" DENOM=\"-4\"", 1, 0.0001},
                        Case{"SCALE=\"1e-300\" DENOM=\"nan\"", 0.0001, 1}}) {
    host.set_default_keyframe(
        (std::string("<SAMPLERATIO ") + k.attributes + "></SAMPLERATIO>").c_str());
    const auto out = run(0, 512);
    EXPECT_EQ(client->config.num, k.num) << k.attributes;
    EXPECT_EQ(client->config.denom, k.denom) << k.attributes;
    for (double v : out) ASSERT_TRUE(std::isfinite(v)) << k.attributes;
  }
}

TEST_F(SampleRatioHost, HalfSpeedPlaysAnOctaveLower) {
  host.set_default_keyframe("<SAMPLERATIO SCALE=\"1\" DENOM=\"2\"></SAMPLERATIO>");
  std::vector<double> out;
  for (int k = 0; k < 24; k++) {
    // The buffers follow one another without a gap, so the converter runs through and the joined
    // output is one unbroken tone.
    auto part = run(k * 1024, 1024);
    out.insert(out.end(), part.begin(), part.end());
  }
  int crossings = 0;
  // A sine changes sign twice a period, so half the crossings per second is its frequency.
  // Counting starts after 1000 samples to leave out the converter's start; the remaining 23576
  // samples last about 0.491 s and should hold about 491 crossings.
  for (size_t i = 1001; i < out.size(); i++) crossings += (out[i - 1] < 0) != (out[i] < 0);
  const double seconds = (double)(out.size() - 1000) / rate;
  EXPECT_NEAR(crossings / 2.0 / seconds, 500, 5) << crossings;
  // Its level is kept.
  double a = 0, b = 0;
  const int n = 96 * 200;  // whole periods of 500 Hz
  for (int i = 0; i < n; i++) {
    a += out[2000 + i] * std::cos(2 * M_PI * 500 * i / rate);
    b += out[2000 + i] * std::sin(2 * M_PI * 500 * i / rate);
  }
  // Correlating with both cosine and sine makes the result independent of phase. Over whole
  // periods a tone of amplitude A gives sqrt(a * a + b * b) = A * n / 2, so the factor 2 / n
  // brings back A.
  EXPECT_NEAR(2 * std::sqrt(a * a + b * b) / n, 0.5, 0.01);
}

TEST_F(SampleRatioHost, PlaysAtTheEndsOfThePositionRange) {
  for (const char* k : {"<SAMPLERATIO SCALE=\"1000\" DENOM=\"0.0001\"></SAMPLERATIO>",
                        "<SAMPLERATIO SCALE=\"0.0001\" DENOM=\"1000\"></SAMPLERATIO>"}) {
    host.set_default_keyframe(k);
    // A buffer of 512 from INT64_MAX - 100 runs past the range, while one from INT64_MAX - 600
    // ends just inside it. The two ratios stretch the distance from the keyframe by ten million or
    // shrink it by as much.
    for (int64 position : {INT64_MIN, (int64)-1, INT64_MAX - 100, INT64_MAX - 600})
      for (double v : run(position, 512)) ASSERT_TRUE(std::isfinite(v)) << k << " " << position;
  }
}

}  // namespace
