// The host's audio: transforms, the overlap-add engine, levels and the
// frequency scale, the track reader, the meter-frame queue, rendered effects
// with their progress bar, settings files and the drawing area.
#include "audio.h"
#include "db.h"
#include "dialog.h"
#include "fft.h"
#include "hash.h"
#include "nrvconfig.h"
#include "pluginclient.h"
#include "pluginserver.h"
#include "progress.h"
#include "samples.h"
#include "subwindow.h"
#include "testhost.h"
#include "timer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The seed is fixed, so a given size and seed yield the same samples on each call, and a failing
// index can be reproduced. Values lie in [-1, 1), which the absolute tolerances below rely on.
std::vector<double> noise(size_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-1, 1);
  std::vector<double> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

// -- FFT -------------------------------------------------------------------------

TEST(FFT, ForwardIsUnscaledAndInverseUndoesIt) {
  // Eight whole cycles fit in 1024 samples, so the sine falls exactly on bin 8 (and its mirror,
  // 1016) with nothing leaking into bin 9. Unscaled, its magnitude is n / 2 = 512.
  const int n = 1024;
  std::vector<double> in(n), re(n), im(n), back_re(n), back_im(n);
  for (int i = 0; i < n; i++) in[i] = std::sin(2 * M_PI * 8 * i / n);
  FFT fft;
  // A null imaginary input stands for purely real samples.
  ASSERT_EQ(fft.do_fft(n, 0, in.data(), nullptr, re.data(), im.data()), 0);
  EXPECT_NEAR(std::hypot(re[8], im[8]), n / 2.0, 1e-9);
  EXPECT_NEAR(std::hypot(re[9], im[9]), 0.0, 1e-9);
  // As the forward pass doesn't scale, the round trip only matches if the inverse divides by n.
  ASSERT_EQ(fft.do_fft(n, 1, re.data(), im.data(), back_re.data(), back_im.data()), 0);
  for (int i = 0; i < n; i++) ASSERT_NEAR(back_re[i], in[i], 1e-12);

  // In place, with the inputs as outputs.
  auto x = noise(64);
  auto y = x;
  std::vector<double> yi(64, 0.0);
  fft.do_fft(64, 0, y.data(), yi.data(), y.data(), yi.data());
  fft.do_fft(64, 1, y.data(), yi.data(), y.data(), yi.data());
  for (int i = 0; i < 64; i++) ASSERT_NEAR(y[i], x[i], 1e-12);
}

// The passes eight butterflies at a time, and those four at a time (form 2,
// where the processor has AVX2), give what one at a time gives, bit for bit, at every size up to 2^16, both ways, in place and not, on noise
// with infinities, no-numbers and signed zeros among it.
TEST(FFT, VectorPassesMatchOneButterflyAtATime) {
  std::mt19937 rng(5);
  // The generator runs on through the loops, so each combination of size, direction and placement
  // gets fresh data, while the three forms within one combination share the same re and im.
  std::uniform_real_distribution<double> d(-1e3, 1e3);
  for (unsigned n = 2; n <= 65536; n *= 2)
    for (int inverse : {0, 1})
      for (bool in_place : {false, true}) {
        SCOPED_TRACE("size " + std::to_string(n) + (inverse ? " inverse" : " forward") +
                     (in_place ? " in place" : ""));
        std::vector<double> re(n), im(n);
        for (unsigned i = 0; i < n; i++) re[i] = d(rng), im[i] = d(rng);
        // From 64 up the four indices are distinct within their arrays (at 64: re[21], im[12],
        // re[9], im[32]). At small sizes they would overwrite one another, so those stay finite.
        if (n >= 64) re[n / 3] = INFINITY, im[n / 5] = NAN, re[n / 7] = -0.0, im[n / 2] = -INFINITY;
        std::vector<double> out[3][2];
        for (int form : {0, 1, 2}) {
          // vector_passes is static and so shared by every FFT in the program; it is set before
          // the transform it should govern.
          FFT::vector_passes = form;
          FFT fft;
          auto& o = out[form];
          o[0] = re, o[1] = im;
          if (in_place) {
            ASSERT_EQ(fft.do_fft(n, inverse, o[0].data(), o[1].data(), o[0].data(), o[1].data()), 0);
          } else {
            // Filling the outputs with 7.0 makes a value that one form leaves unwritten stand out
            // against the reference.
            o[0].assign(n, 7.0), o[1].assign(n, 7.0);
            ASSERT_EQ(fft.do_fft(n, inverse, re.data(), im.data(), o[0].data(), o[1].data()), 0);
          }
        }
        // Put back to 1 because the setting would otherwise carry over into the tests that run
        // later.
        FFT::vector_passes = 1;
        // Bit for bit, except that a no-number may come out as another one
        // (which of two no-numbers an operation passes on depends on the
        // order the compiler gives its operands).
        for (int form : {1, 2})
          for (int part : {0, 1})
            for (unsigned i = 0; i < n; i++) {
              // Form 0, one butterfly at a time, is the reference. memcmp is used because == takes
              // 0.0 and -0.0 as equal, and a lost sign of zero should count as a difference.
              const double a = out[0][part][i], b = out[form][part][i];
              if (std::isnan(a) && std::isnan(b)) continue;
              ASSERT_EQ(memcmp(&a, &b, sizeof a), 0)
                  << "form " << form << " part " << part << " value " << i << ": " << b << " for " << a;
            }
      }
}

// A refusal returns 1 and leaves the outputs alone, hence the 5.0 that must survive. Size 1 is
// refused too, although it is 2^0.
TEST(FFT, RefusesSizesThatAreNoPowerOfTwo) {
  FFT fft;
  std::vector<double> a(600, 1.0), re(600, 5.0), im(600, 5.0);
  EXPECT_EQ(fft.do_fft(600, 0, a.data(), nullptr, re.data(), im.data()), 1);
  EXPECT_EQ(re[0], 5.0);
  EXPECT_EQ(fft.do_fft(1, 0, a.data(), nullptr, re.data(), im.data()), 1);
}

// For size 8, bins 5, 6 and 7 are taken from bins 3, 2 and 1 with the imaginary sign flipped, as
// the spectrum of a real signal requires. Bins 0 and 4 are their own mirrors and stay: re[4] keeps
// its 9, while the 9s above it are overwritten.
TEST(FFT, SymmetryMirrorsTheLowerHalf) {
  std::vector<double> re = {1, 2, 3, 4, 9, 9, 9, 9}, im = {0, 5, 6, 7, 0, 9, 9, 9};
  FFT::symmetry(8, re.data(), im.data());
  EXPECT_EQ(re, (std::vector<double>{1, 2, 3, 4, 9, 4, 3, 2}));
  EXPECT_EQ(im, (std::vector<double>{0, 5, 6, 7, 0, -7, -6, -5}));
}

// -- CrossfadeFFT ------------------------------------------------------------------

class TrackFFT : public CrossfadeFFT {
 public:
  // Only a reference is kept, so the vector must outlive this object.
  explicit TrackFFT(const std::vector<double>& track) : track(track) {}
  int read_samples(int64 output_sample, int samples, Samples* buffer) override {
    double* d = buffer->get_data();
    for (int i = 0; i < samples; i++) {
      // In reverse, output_sample is the end of the span and is itself excluded: reading at 19000
      // gives track[18999] first, then 18998.
      int64 p = reverse ? output_sample - 1 - i : output_sample + i;
      // Windows may reach before the start or past the end of the track; those samples read as
      // silence instead of indexing outside the vector.
      d[i] = p >= 0 && p < (int64)track.size() ? track[p] : 0.0;
    }
    return 0;
  }
  int signal_process() override {
    windows++;
    // Only bins 0 to window_size / 2 are edited. symmetry then rebuilds the upper half from them,
    // so the spectrum stays that of a real signal; without it the gain would reach one half only.
    for (int i = 0; i <= window_size / 2; i++) freq_real[i] *= gain, freq_imag[i] *= gain;
    FFT::symmetry(window_size, freq_real, freq_imag);
    return 0;
  }
  const std::vector<double>& track;
  double gain = 1.0;
  int reverse = 0;
  int windows = 0;
};

// Request sizes are deliberately unrelated to the window: 4096, 1 and 333 against a window of 1024
// force the engine to build several windows for one request and to keep leftover output for the
// next.
TEST(CrossfadeFFT, UneditedWindowsGiveTheInputBackInTime) {
  const auto track = noise(20000);
  struct Case {
    int window, direction;
    std::vector<int> sizes;
  } cases[] = {
      {1024, 0, {600}}, {1024, 0, {4096, 1, 333}}, {256, 1, {500, 129}}, {4096, 0, {100}},
  };
  for (const auto& c : cases) {
    TrackFFT fft(track);
    // The reader has its own direction flag, which has to agree with the direction passed to
    // process_buffer; otherwise the samples fetched would run the wrong way.
    fft.reverse = c.direction;
    ASSERT_EQ(fft.initialize(c.window), 0);
    // Both starts leave room for the run: forward ends below 14000 and backward stays above 6000,
    // so track[p] is inside the 20000 samples.
    int64 position = c.direction ? 19000 : 1000;
    Samples out(8192);
    size_t k = 0;
    for (int done = 0; done < 12000;) {
      int size = c.sizes[k++ % c.sizes.size()];
      ASSERT_EQ(fft.process_buffer(position, size, &out, c.direction), 0);
      for (int i = 0; i < size; i++) {
        int64 p = c.direction ? position - 1 - i : position + i;
        ASSERT_NEAR(out.get_data()[i], track[p], 1e-9)
            << "window " << c.window << " sample " << done + i;
      }
      // Each request starts where the last one ended, downwards in reverse. This keeps the stream
      // continuous; a jump would make the engine start over.
      position += c.direction ? -size : size;
      done += size;
    }
  }
}

// The transform is linear, so halving each bin halves each output sample.
TEST(CrossfadeFFT, ScalesTheSpectrumAndRestartsAfterASeek) {
  const auto track = noise(10000);
  TrackFFT fft(track);
  fft.gain = 0.5;
  fft.initialize(512);
  Samples out(1000);
  fft.process_buffer(0, 1000, &out, 0);
  for (int i = 0; i < 1000; i++) ASSERT_NEAR(out.get_data()[i], 0.5 * track[i], 1e-9);
  // A jump: the engine starts afresh at the new position.
  fft.process_buffer(5000, 1000, &out, 0);
  for (int i = 0; i < 1000; i++) ASSERT_NEAR(out.get_data()[i], 0.5 * track[5000 + i], 1e-9);
  // A window that is no power of two is refused with 1. The same result comes from process_buffer
  // on an engine that was not initialized.
  EXPECT_EQ(fft.initialize(600), 1);
  CrossfadeFFT idle;
  EXPECT_EQ(idle.process_buffer(0, 10, &out, 0), 1);
}

// -- levels and frequencies ----------------------------------------------------------

TEST(DB, SilenceAtAndBelowMinus96) {
  // The factor is 10^(db / 20), so 20 dB gives 10. At -96 that formula would give about 0.000016,
  // but the result is cut to exact zero; -95 still follows the formula.
  struct Case {
    double db, factor;
  } cases[] = {{0, 1}, {-96, 0}, {-200, 0}, {20, 10}, {-20, 0.1}, {-95, std::pow(10, -95 / 20.0)}};
  for (const auto& c : cases) EXPECT_NEAR(DB::fromdb(c.db), c.factor, 1e-12) << c.db;
  EXPECT_EQ(DB::todb(0), -96);
  EXPECT_EQ(DB::todb(-1), -96);
  // A no-number lands on the floor as well, as does 1e-9, which would be -180 dB by the formula.
  EXPECT_EQ(DB::todb(NAN), -96);
  EXPECT_EQ(DB::todb(1e-9), -96);
  EXPECT_NEAR(DB::todb(1), 0, 1e-12);
  EXPECT_NEAR(DB::todb(0.5), -6.0206, 1e-4);
}

TEST(Freq, ScaleIsGuardedAtBothEnds) {
  EXPECT_EQ(Freq::tofreq(0), 20);
  EXPECT_EQ(Freq::tofreq(1024), 20000);
  EXPECT_EQ(Freq::tofreq(1025), 20000);
  EXPECT_EQ(Freq::tofreq(1 << 30), 20000);
  EXPECT_EQ(Freq::tofreq(-3), 20);
  // The scale must not fall, but neighbouring steps may share a frequency, so equality is allowed.
  for (int i = 1; i <= 1024; i++) ASSERT_GE(Freq::tofreq(i), Freq::tofreq(i - 1));
  for (int f : {20, 100, 440, 1000, 19999, 20000}) {
    // fromfreq rounds down: it answers the highest step whose frequency does not exceed f. Step
    // 1023 is exempt from the second check because it is the cap, and step 1024 gives 20000, which
    // is not above f = 20000.
    int step = Freq::fromfreq(f);
    EXPECT_LE(Freq::tofreq(step), f);
    if (step < 1023) {
      EXPECT_GT(Freq::tofreq(step + 1), f);
    }
  }
  EXPECT_EQ(Freq::fromfreq(5), 0);
  // Every integer answers a step of a 1024-column scale.
  for (int f : {0, -1, -2147483647 - 1, 20000, 20001, 50000, 2147483647})
    EXPECT_EQ(Freq::fromfreq(f), f >= 20000 ? 1023 : 0) << f;
  // The _f forms keep fractions, so a position between two steps survives the round trip.
  EXPECT_NEAR(Freq::fromfreq_f(Freq::tofreq_f(300.5)), 300.5, 1e-9);
}

// -- the track and the client's audio forms ------------------------------------------

class Meter : public PluginAClient {
 public:
  explicit Meter(PluginServer* s) : PluginAClient(s) {}
  int is_realtime() override { return 1; }
  int process_realtime(int64 size, Samples* in, Samples* out) override {
    for (int64 i = 0; i < size; i++) out->get_data()[i] = 2 * in->get_data()[i];
    return 0;
  }
};

// Going backwards, start is an exclusive end: start 5 gives samples 4, 3, 2 (values 5, 4, 3), and
// start 7 gives two zeros before the 5.
TEST(AudioTrack, ReadsBothWaysWithSilenceOutside) {
  AudioTrack track;
  track.set_channel(0, std::vector<double>{1, 2, 3, 4, 5});
  double d[6];
  struct Case {
    int64 start, len;
    int direction;
    std::vector<double> want;
  } cases[] = {
      {0, 3, 0, {1, 2, 3}}, {3, 4, 0, {4, 5, 0, 0}}, {-2, 4, 0, {0, 0, 1, 2}},
      {5, 3, 1, {5, 4, 3}}, {2, 4, 1, {2, 1, 0, 0}}, {7, 3, 1, {0, 0, 5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(track.read(d, 0, c.start, c.len, c.direction), 0);
    EXPECT_EQ(std::vector<double>(d, d + c.len), c.want) << c.start << " " << c.direction;
  }
  // The 9 shows that reading a channel that does not exist still writes silence to the buffer,
  // besides returning 1.
  d[0] = 9;
  EXPECT_EQ(track.read(d, 3, 0, 1, 0), 1);
  EXPECT_EQ(d[0], 0);
}

TEST(PluginAClient, PullDefaultReadsThenRunsThePushForm) {
  TestHost host;
  auto* client = static_cast<PluginAClient*>(host.create([](PluginServer* s) -> PluginClient* {
    return new Meter(s);
  }));
  PluginServer* server = host.get_server();
  server->audio.set_channel(0, std::vector<double>{1, 2, 3, 4});
  server->project.sample_rate = 44100;
  Samples buffer(4);
  Samples* buffers[] = {&buffer};
  // One channel, two samples, starting at 1: the track holds 2 and 3 there, doubled to 4 and 6.
  ASSERT_EQ(server->process_audio(buffers, 1, 2, 1), 0);
  EXPECT_EQ(buffer.get_data()[0], 4);
  EXPECT_EQ(buffer.get_data()[1], 6);
  // Backwards from 4 the first sample is track[3] = 4, doubled to 8.
  ASSERT_EQ(server->process_audio(buffers, 1, 2, 4, 1), 0);
  EXPECT_EQ(buffer.get_data()[0], 8);
  EXPECT_EQ(client->get_direction(), 1);
  EXPECT_EQ(client->get_samplerate(), 44100);
  EXPECT_EQ(server->get_default_keyframe() != nullptr, true);
  // A read never runs past the buffer.
  Samples small(2);
  // The previous call left the direction at 1, so it is set forward again before reading directly.
  // This read bypasses the doubling: the second sample is 2, not 4.
  server->audio.direction = 0;
  EXPECT_EQ(client->read_samples(&small, 0, 0, 0, 10), 0);
  EXPECT_EQ(small.get_data()[1], 2);
}

// -- meter frames ------------------------------------------------------------------------

struct Counted : PluginClientFrame {
  explicit Counted(double p, int* alive) : alive(alive) {
    position = p;
    ++*alive;
  }
  ~Counted() override { --*alive; }
  int* alive;
};

TEST(GuiFrameQueue, TakesTheFrameOfThePositionAndOwnsTheRest) {
  int alive = 0;
  {
    GuiFrameQueue q;
    for (double p : {1.0, 2.0, 3.0, 4.0}) q.add(new Counted(p, &alive));
    EXPECT_FALSE(q.due(0.5, 1));
    EXPECT_TRUE(q.due(1.0, 1));
    // At 3.5 the frames of 1 and 2 are overtaken: the one of 3 is due.
    std::unique_ptr<PluginClientFrame> f(q.take(3.5, 1));
    EXPECT_EQ(f->position, 3.0);
    EXPECT_EQ(q.size(), 1);
    EXPECT_EQ(alive, 2);
    // With direction 0 the position is ignored and the next frame comes out; an empty queue gives
    // null.
    f.reset(q.take(-1, 0));
    EXPECT_EQ(f->position, 4.0);
    EXPECT_EQ(q.take(-1, 0), nullptr);
    // This frame is left in the queue on purpose: the count reaches 0 after the scope only if the
    // queue's destructor deletes it.
    q.add(new Counted(9, &alive));
    // Backwards, the frame of 9 is reached going down from 10.
    EXPECT_FALSE(q.due(10, -1));
    EXPECT_TRUE(q.due(8.5, -1));
  }
  EXPECT_EQ(alive, 0);
}

// -- rendered effects ----------------------------------------------------------------------

class Doubler : public PluginAClient {
 public:
  explicit Doubler(PluginServer* s) : PluginAClient(s) {}
  int is_multichannel() override { return 1; }
  int start_loop() override {
    position = get_source_start();
    progress = start_progress("Doubler...", get_total_len());
    return 0;
  }
  int stop_loop() override {
    progress->stop_progress();
    delete progress;
    progress = nullptr;
    return 0;
  }
  int process_loop(Samples** buffers, int64& write_length) override {
    int64 end = get_source_start() + get_total_len();
    // write_length comes in as the room offered and goes out as the samples written. The last
    // piece is shorter: 900 samples in fragments of 64 make 14 full ones and one of 4.
    int64 n = std::min<int64>(write_length, end - position);
    for (int c = 0; c < get_total_buffers(); c++) {
      read_samples(buffers[c], c, position, n);
      for (int64 i = 0; i < n; i++) buffers[c]->get_data()[i] *= 2;
    }
    // Advanced only after the channel loop, since each channel reads from the same position.
    position += n;
    write_length = n;
    int cancelled = progress->update(position - get_source_start());
    // Nonzero ends the loop, either at the end of the selection or when the progress bar reports a
    // cancel.
    return position >= end || cancelled;
  }
  int64 position = 0;
  MainProgressBar* progress = nullptr;
};

TEST(RenderAudio, LoopsOverTheSelectionAndCanBeCancelled) {
  for (int cancel_at : {0, 2}) {
    TestHost host;
    host.create([](PluginServer* s) -> PluginClient* { return new Doubler(s); });
    PluginServer* server = host.get_server();
    server->audio.set_channel(0, noise(1000, 1));
    // A different seed per channel, so that swapped channels would show in the comparison below.
    server->audio.set_channel(1, noise(1000, 2));
    server->audio.fragment_size = 64;
    int updates = 0;
    server->on_progress = [&](MainProgressBar* bar) {
      EXPECT_STREQ(bar->get_title(), "Doubler...");
      EXPECT_EQ(bar->get_length(), 900);
      // updates is at least 1 here, so cancel_at 0 never cancels, and 2 cancels at the second
      // update.
      return ++updates == cancel_at;
    };
    std::vector<std::vector<double>> out(2);
    int result = server->render_audio(2, 100, 1000, [&](Samples** b, int channels, int64 n) {
      EXPECT_EQ(channels, 2);
      for (int c = 0; c < channels; c++) out[c].insert(out[c].end(), b[c]->get_data(), b[c]->get_data() + n);
      return 0;
    });
    if (cancel_at) {
      EXPECT_EQ(result, 1);
      // The fragment during which the cancel arrives is still delivered: 2 * 64 = 128 samples.
      EXPECT_EQ(out[0].size(), 128u);
    } else {
      EXPECT_EQ(result, 0);
      ASSERT_EQ(out[1].size(), 900u);
      for (int i = 0; i < 900; i++) ASSERT_EQ(out[1][i], 2 * server->audio.get_channel(1)[100 + i]);
      EXPECT_EQ(updates, 15);
    }
  }
}

// -- settings files ---------------------------------------------------------------------------

// 100,000 lines with names given again: each name keeps its first place and
// its last value (read in linear time: a scan per line would take seconds).
TEST(SettingsFile, LongFilesAndRepeatedNames) {
  // mkdtemp writes the final name into this array, so it can't be a pointer to a string literal.
  char dir[] = "/tmp/nrv-hash-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string path = std::string(dir) + "/long.rc";
  const int n = 100000;
  {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    for (int i = 0; i < n; i++) fprintf(f, "K%d %d\n", i, i);
    // Every seventh name comes again with a space in its value and a carriage return at the end.
    // Loading must split at the first space only and drop the carriage return.
    for (int i = 0; i < n; i += 7) fprintf(f, "K%d again %d\r\n", i, i);
    fclose(f);
  }
  KT_Hash h(path.c_str());
  ASSERT_EQ(h.load(), 0);
  ASSERT_EQ(h.size(), n);
  for (int i = 0; i < n; i++) {
    ASSERT_EQ(std::string(h.get_key(i)), "K" + std::to_string(i));
    // K14 was given again and reads "again 14"; K15 keeps its plain "15".
    ASSERT_EQ(std::string(h.get_value(i)), (i % 7 ? "" : "again ") + std::to_string(i));
  }
  unlink(path.c_str());

  // Not a regular file: not read (a FIFO would block), the entries stay.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  KT_Hash fifo(path.c_str());
  fifo.update("A", 1);
  EXPECT_EQ(fifo.load(), 1);
  EXPECT_EQ(fifo.get("A", 0), 1);
  EXPECT_EQ(fifo.save(), 1);  // and not replaced
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  unlink(path.c_str());
  rmdir(dir);
}


TEST(SettingsFile, SavesLoadsAndFallsBackWithoutAFile) {
  char dir[] = "/tmp/nrv-hash-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string path = std::string(dir) + "/x.rc";
  {
    // The scope ends this object before a second one loads the path, so the values checked below
    // come from the file.
    KT_Hash h(path.c_str());
    EXPECT_EQ(h.load(), 1);  // no file yet
    h.update("DBOVER", 1.5);
    h.update("SEPERATE_TRACKS", 0);
    // An entry takes one line in the file, so the newline is saved as a space.
    h.update("TEXT", "two\nlines");
    EXPECT_EQ(h.save(), 0);
  }
  KT_Hash h(path.c_str());
  ASSERT_EQ(h.load(), 0);
  // The type of the default selects the form of get. The defaults differ from the stored values,
  // so falling back to them would be noticed.
  EXPECT_EQ(h.get("DBOVER", 0.0), 1.5);
  EXPECT_EQ(h.get("SEPERATE_TRACKS", 1), 0);
  EXPECT_STREQ(h.get("TEXT", ""), "two lines");
  EXPECT_EQ(h.get("MISSING", 7), 7);

  // With the parent directory missing, both load and save report 1, yet entries held in memory
  // remain readable.
  KT_Hash nowhere((std::string(dir) + "/no/such/dir/x.rc").c_str());
  nowhere.update("A", 1);
  EXPECT_EQ(nowhere.load(), 1);
  EXPECT_EQ(nowhere.get("A", 0), 1);
  EXPECT_EQ(nowhere.save(), 1);
  KT_Hash memory("");
  EXPECT_EQ(memory.save(), 1);
  unlink(path.c_str());
  rmdir(dir);

  const char* old = getenv("NRV_CONFIG");
  // Copied because the pointer from getenv may no longer be valid after setenv or unsetenv.
  std::string saved = old ? old : "";
  setenv("NRV_CONFIG", "/cfg", 1);
  EXPECT_EQ(nrv_config_path("normalize.rc"), "/cfg/normalize.rc");
  unsetenv("NRV_CONFIG");
  EXPECT_EQ(nrv_config_path("normalize.rc"), "");
  if (old) setenv("NRV_CONFIG", saved.c_str(), 1);
}

// -- the rest of the toolkit ---------------------------------------------------------------------

TEST(Timer, ReadsTheInjectedClock) {
  int64 now = 1000;
  Timer t;
  // The 250 below requires set_clock to take its starting mark from the new clock, at 1000. The
  // lambda holds now by reference, so raising it moves time on.
  t.set_clock([&] { return now; });
  now += 250;
  EXPECT_EQ(t.get_difference(), 250);
  t.subtract(100);
  EXPECT_EQ(t.get_difference(), 150);
  t.update();
  EXPECT_EQ(t.get_difference(), 0);
}

TEST(SubWindow, InverseDrawingUndoesItselfAndAreasScroll) {
  KT_SubWindow canvas(0, 0, 20, 10, 0);
  canvas.set_color(0x00ff00);
  // Inverse drawing combines the colour with what is there, so the same line drawn twice restores
  // the black background.
  canvas.set_inverse();
  canvas.draw_line(0, 5, 19, 5);
  EXPECT_EQ(canvas.get_pixel(7, 5), 0x00ff00);
  canvas.draw_line(0, 5, 19, 5);
  EXPECT_EQ(canvas.get_pixel(7, 5), 0);
  canvas.set_opaque();
  canvas.set_color(0xff0000);
  canvas.draw_pixel(15, 2);
  // Moves the 15 by 10 area at (5, 0) to (0, 0), so the pixel at 15 arrives at 10. Source and
  // target overlap, which the copy has to cope with.
  canvas.copy_area(5, 0, 0, 0, 15, 10);
  EXPECT_EQ(canvas.get_pixel(10, 2), 0xff0000);
  EXPECT_EQ(canvas.get_pixel(-1, 2), -1);
}

TEST(Dialog, HookPlaysTheUser) {
  KT_Window dialog("d", 0, 0, 100, 100);
  auto* ok = dialog.add_subwindow(new KT_OKButton(&dialog));
  auto* cancel = dialog.add_subwindow(new KT_CancelButton(&dialog));
  // Without a hook there is no user to wait for, and run_window returns 0, the same as for OK.
  EXPECT_EQ(dialog.run_window(), 0);
  kt_set_dialog_hook([&](KT_Window*) { cancel->user_click(); });
  EXPECT_EQ(dialog.run_window(), 1);
  kt_set_dialog_hook([&](KT_Window*) { ok->user_click(); });
  EXPECT_EQ(dialog.run_window(), 0);
  // The hook is global and its lambda refers to local variables, so it must be cleared before they
  // go out of scope.
  kt_set_dialog_hook(nullptr);
}

}  // namespace
