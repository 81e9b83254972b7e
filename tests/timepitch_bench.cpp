// Speed of the time and pitch effects on ten minutes of stereo at 48 kHz,
// run as the editor runs them (buffers of 4096 samples, one instance per
// channel), beside a plain copy of the same samples: the host's converter
// from 44100 to 48000 Hz, lengthchange at 1.25 by both methods, stretchratio
// 4 : 5, pitch 1.5 at 2048 and sampleratio 2 : 1.  The plug-in files are
// loaded from the plug-in directory.
//
//   timepitch_bench [--benchmark_filter=...]
//
// The time reported per iteration is the time for the whole ten minutes.

#include "pluginclient.h"
#include "pluginserver.h"
#include "resample.h"
#include "samples.h"
#include "soundbench.h"
#include "testhost.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using soundbench::kBuffer;
using soundbench::kLength;
using soundbench::kRate;
using soundbench::set_processed;

const std::vector<std::vector<double>>& track() {
  static const std::vector<std::vector<double>> channels = [] {
    std::vector<std::vector<double>> c(2, std::vector<double>(kLength));
    for (int64 i = 0; i < kLength; i++) {
      c[0][i] = 0.5 * std::sin(i * 0.01);
      c[1][i] = 0.25 * std::sin(i * 0.013);
    }
    return c;
  }();
  return channels;
}

void BM_Copy(benchmark::State& state) {
  soundbench::plain_copy(state, track());
}

class TrackResample : public Resample {
 public:
  explicit TrackResample(const std::vector<double>& x) : x(x) {}
  int read_samples(Samples* buffer, int64 start, int64 count, int) override {
    double* d = buffer->get_data();
    for (int64 i = 0; i < count; i++) d[i] = start + i < (int64)x.size() ? x[start + i] : 0.0;
    return 0;
  }
  const std::vector<double>& x;
};

void BM_Resample44100To48000(benchmark::State& state) {
  const int64 total = kLength * 48000 / 44100;
  std::vector<double> out(kBuffer);
  Samples buffer(kBuffer);
  for (auto _ : state) {
    for (int c = 0; c < 2; c++) {
      TrackResample r(track()[c]);
      for (int64 start = 0; start < total; start += kBuffer) {
        const int64 n = std::min(kBuffer, total - start);
        r.resample(&buffer, n, 44100, 48000, start, 0);
        memcpy(out.data(), buffer.get_data(), n * sizeof(double));
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  set_processed(state);
}

// A real-time plug-in, one instance per channel, over the ten minutes.
void realtime(benchmark::State& state, const char* name, const char* keyframe) {
  TestHost hosts[2];
  for (int c = 0; c < 2; c++) {
    if (!hosts[c].load(name)) {
      state.SkipWithError((std::string("cannot load ") + name).c_str());
      return;
    }
    hosts[c].get_server()->project.sample_rate = kRate;
    hosts[c].get_server()->audio.set_channel(0, track()[c]);
    hosts[c].set_default_keyframe(keyframe);
  }
  std::vector<double> out(kBuffer);
  Samples buffer(kBuffer);
  Samples* buffers[] = {&buffer};
  for (auto _ : state) {
    for (int c = 0; c < 2; c++)
      for (int64 start = 0; start < kLength; start += kBuffer) {
        const int64 n = std::min(kBuffer, kLength - start);
        hosts[c].get_server()->process_audio(buffers, 1, n, start);
        memcpy(out.data(), buffer.get_data(), n * sizeof(double));
      }
    benchmark::DoNotOptimize(out.data());
  }
  set_processed(state);
}

// lengthchange over the ten minutes, one render per channel.
void lengthchange(benchmark::State& state, int use_fft) {
  TestHost host;
  if (!host.load("lengthchange")) {
    state.SkipWithError("cannot load lengthchange");
    return;
  }
  PluginServer* server = host.get_server();
  server->project.sample_rate = kRate;
  server->audio.fragment_size = kBuffer;
  PluginClient* client = server->client;
  // The settings from a file of a directory of its own: scale 1.25 (a
  // fraction of 0.8) by the chosen method.
  char dir[] = "/tmp/nrv-timepitch-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("cannot make a settings directory");
    return;
  }
  const std::string rc = std::string(dir) + "/lengthchange.rc";
  if (FILE* f = fopen(rc.c_str(), "w")) {
    fprintf(f, "SCALE 1.25\nUSE_FFT %d\n", use_fft);
    fclose(f);
  }
  setenv("NRV_CONFIG", dir, 1);
  client->load_defaults();
  unsetenv("NRV_CONFIG");
  unlink(rc.c_str());
  rmdir(dir);
  std::vector<double> out(kBuffer);
  for (auto _ : state) {
    for (int c = 0; c < 2; c++) {
      server->audio.set_channel(0, track()[c]);
      server->render_audio(1, 0, kLength, [&](Samples** b, int, int64 n) {
        memcpy(out.data(), b[0]->get_data(), n * sizeof(double));
        return 0;
      });
    }
    benchmark::DoNotOptimize(out.data());
  }
  set_processed(state);
}

void BM_LengthChangeWindows1_25(benchmark::State& state) { lengthchange(state, 0); }
void BM_LengthChangeSpectral1_25(benchmark::State& state) { lengthchange(state, 1); }

void BM_StretchRatio4To5(benchmark::State& state) {
  realtime(state, "stretchratio", "<STRETCHRATIO NUM=\"4\" DENOM=\"5\" SIZE=\"40\"></STRETCHRATIO>");
}
void BM_Pitch1_5At2048(benchmark::State& state) {
  realtime(state, "pitch", "<PITCH SCALE=\"1.5\" SIZE=\"2048\"></PITCH>");
}
void BM_SampleRatio2To1(benchmark::State& state) {
  realtime(state, "sampleratio", "<SAMPLERATIO SCALE=\"2\" DENOM=\"1\"></SAMPLERATIO>");
}

BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resample44100To48000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LengthChangeWindows1_25)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LengthChangeSpectral1_25)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StretchRatio4To5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pitch1_5At2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SampleRatio2To1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
