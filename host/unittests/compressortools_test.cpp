// The compressor kit: curve, engine, band keyframe text, canvases and the
// meter.
#include "compressortools.h"
#include "db.h"
#include "filexml.h"
#include "meter.h"
#include "pot.h"
#include "samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Samples per second: 10 ms are 480 samples, and a signal of `rate` samples lasts one second.
constexpr int rate = 48000;

// Runs the engine over whole channels in blocks of `block`, feeding each
// call its look-ahead as the plug-ins do.
std::vector<std::vector<double>> run_engine(CompressorEngine& engine,
                                            const std::vector<std::vector<double>>& in, int block) {
  // Needs at least one channel, and the others at least as long as the first, whose length is used
  // for all.
  const int channels = (int)in.size();
  const int64 total = (int64)in[0].size();
  std::vector<std::vector<double>> out(channels, std::vector<double>(total));
  int attack, release, preview;
  // The look-ahead has to be known before the buffers are made: each input holds block + preview
  // samples, each output only the block.
  engine.calculate_ranges(&attack, &release, &preview, rate);
  std::vector<std::unique_ptr<Samples>> ins, outs;
  std::vector<Samples*> ip, op;
  for (int c = 0; c < channels; c++) {
    ins.push_back(std::make_unique<Samples>(block + preview));
    outs.push_back(std::make_unique<Samples>(block));
    ip.push_back(ins.back().get());
    op.push_back(outs.back().get());
  }
  for (int64 start = 0; start < total; start += block) {
    // The last block may be short: 48000 samples in blocks of 1024 leave 896 for it.
    const int n = (int)std::min<int64>(block, total - start);
    // Look-ahead reaching past the end of the signal reads as silence, and must overwrite what the
    // previous block left in the buffer.
    for (int c = 0; c < channels; c++)
      for (int i = 0; i < n + preview; i++)
        ip[c]->get_data()[i] = start + i < total ? in[c][start + i] : 0.0;
    // Blocks go in rising order with their start position, because the engine carries its state
    // from one call to the next.
    engine.process(op.data(), ip.data(), n, rate, channels, start);
    for (int c = 0; c < channels; c++)
      for (int i = 0; i < n; i++) out[c][start + i] = op[c]->get_data()[i];
  }
  return out;
}

std::vector<double> sine(double amplitude, double freq, int64 n) {
  std::vector<double> v(n);
  for (int64 i = 0; i < n; i++) v[i] = amplitude * std::sin(2 * M_PI * freq * i / rate);
  return v;
}

// Largest absolute sample in from .. to, with `to` itself left out; an empty range gives 0.
double peak(const std::vector<double>& v, int64 from, int64 to) {
  double m = 0;
  for (int64 i = from; i < to; i++) m = std::max(m, std::fabs(v[i]));
  return m;
}

TEST(CompressorCurve, PiecewiseWithUnitySlopeBelowAndLimitAbove) {
  CompressorConfigBase config(1);
  EXPECT_DOUBLE_EQ(config.calculate_output(0, -33), -33);  // empty: 1:1
  config.set_point(0, -40, -40);
  config.set_point(0, -10, -25);
  // One case for each part of the curve. -25 lies halfway between the points at -40 and -10, so
  // the output is halfway between -40 and -25, which is -32.5. Above the last point the output
  // stays at -25.
  struct Case {
    double in, out;
  } cases[] = {{-60, -60}, {-40, -40}, {-25, -32.5}, {-10, -25}, {-2, -25}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(config.calculate_output(0, c.in), c.out) << c.in;
}

TEST(CompressorEngine, UnityCurveAndBypassPassTheInput) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> d(-1, 1);
  std::vector<std::vector<double>> in(2, std::vector<double>(20000));
  for (auto& ch : in)
    for (auto& x : ch) x = d(rng);
  for (int bypass = 0; bypass < 2; bypass++) {
    CompressorConfigBase config(1);
    // A curve and makeup that would clearly change the sound, so that only the bypass can explain
    // an untouched output.
    if (bypass) {
      config.set_point(0, -30, -60);
      config.bands[0].mkup_gain = 5;
      config.bands[0].bypass = 1;
    }
    CompressorEngine engine(&config, 0);
    auto out = run_engine(engine, in, 1000);
    // Compared exactly, not nearly: the gain must be precisely 1, and the look-ahead must not
    // shift the output against the input.
    for (int c = 0; c < 2; c++)
      for (size_t i = 0; i < in[c].size(); i++) ASSERT_EQ(out[c][i], in[c][i]) << bypass << " " << i;
  }
}

TEST(CompressorEngine, PointBringsSteadySineToItsOutputLevel) {
  CompressorConfigBase config(1);
  config.set_point(0, -10, -20);
  CompressorEngine engine(&config, 0);
  // About 0.316, so the sine's peaks meet the curve right at its point.
  const double amplitude = std::pow(10.0, -10 / 20.0);
  auto out = run_engine(engine, {sine(amplitude, 1000, rate)}, 1024);
  // Settled after the attack (10 ms): the peaks lie at -20 dB.
  const double level = 20 * std::log10(peak(out[0], rate / 2, rate));
  EXPECT_NEAR(level, -20.0, 0.5);
  // Makeup raises the result by its amount.
  config.bands[0].mkup_gain = 6;
  // The engine is used again from position 0, so what it kept from the first run must go. The new
  // makeup is picked up through the config it points to: -20 + 6 = -14 dB.
  engine.reset();
  out = run_engine(engine, {sine(amplitude, 1000, rate)}, 1024);
  EXPECT_NEAR(20 * std::log10(peak(out[0], rate / 2, rate)), -14.0, 0.5);
}

// Makeup from keyframe text past the knobs' -10..10 dB acts as the knob's
// end: a huge value gives the +10 dB result, never infinite samples.
TEST(CompressorEngine, HugeMakeupActsAsTheKnobsEnd) {
  CompressorConfigBase config(1);
  config.set_point(0, -10, -20);
  const double amplitude = std::pow(10.0, -10 / 20.0);
  // 1e308 is still a finite double, but turning it from dB into a factor would overflow if it were
  // not limited first.
  for (double makeup : {1e30, -1e30, 1e308}) {
    config.bands[0].mkup_gain = makeup;
    CompressorEngine engine(&config, 0);
    auto out = run_engine(engine, {sine(amplitude, 1000, rate)}, 1024);
    for (double v : out[0]) ASSERT_TRUE(std::isfinite(v)) << makeup;
    // The curve gives -20 dB, and the limited makeup moves that by 10 either way: -10 or -30 dB.
    EXPECT_NEAR(20 * std::log10(peak(out[0], rate / 2, rate)), makeup > 0 ? -10.0 : -30.0, 0.5)
        << makeup;
  }
}

TEST(CompressorEngine, LookAheadLowersTheGainBeforeAStep) {
  CompressorConfigBase config(1);
  config.set_point(0, -20, -20);  // limit at -20 dB
  config.bands[0].attack_len = 0.01;
  config.bands[0].release_len = 0;
  CompressorEngine engine(&config, 0);
  int attack, release, preview;
  engine.calculate_ranges(&attack, &release, &preview, rate);
  // 0.01 s at 48000 samples per second; the look-ahead is as long as the attack, which lets the
  // gain finish falling before the loud sample comes.
  EXPECT_EQ(attack, 480);
  EXPECT_EQ(preview, 480);
  // Silence, then full scale from sample 4800 on.
  std::vector<double> in(9600, 0.0);
  for (int i = 4800; i < 9600; i++) in[i] = 1.0;
  // The block of 256 is shorter than the look-ahead of 480, so the step is seen more than one
  // block early.
  auto out = run_engine(engine, {in}, 256);
  // The gain is down to -20 dB when the step arrives: no overshoot.
  for (int i = 4800; i < 9600; i++) ASSERT_NEAR(out[0][i], 0.1, 1e-9) << i;
}

TEST(CompressorEngine, NegativeTimesCountAsZeroAndTriggerBeyondChannelsIsTheLast) {
  CompressorConfigBase config(1);
  config.bands[0].attack_len = -3;
  config.bands[0].release_len = -1;
  config.set_point(0, -20, -40);
  // Only two channels are run below, so index 7 has to fall back to channel 1.
  config.trigger = 7;
  CompressorEngine engine(&config, 0);
  int attack, release, preview;
  engine.calculate_ranges(&attack, &release, &preview, rate);
  EXPECT_EQ(attack, 0);
  EXPECT_EQ(release, 0);
  EXPECT_EQ(preview, 0);
  // An attack beyond the longest offered counts as the longest.
  {
    CompressorConfigBase long_config(1);
    // 1e12 s would be 4.8e16 samples, far past an int, so the limit of 10 s has to apply before
    // the conversion.
    long_config.bands[0].attack_len = 1e12;
    CompressorEngine long_engine(&long_config, 0);
    long_engine.calculate_ranges(&attack, &release, &preview, rate);
    EXPECT_EQ(attack, 10 * rate);
    EXPECT_EQ(preview, 10 * rate);
  }
  // Channel 0 loud, channel 1 (the last) at -20 dB: the last one triggers.
  std::vector<std::vector<double>> in = {std::vector<double>(100, 1.0),
                                         std::vector<double>(100, 0.1)};
  auto out = run_engine(engine, in, 50);
  // Channel 1 at -20 dB maps to -40 dB, a gain of 0.1 for both channels: 0.1 becomes 0.01 and 1.0
  // becomes 0.1. Had channel 0 triggered, the gain would be 0.01.
  EXPECT_NEAR(out[1][60], 0.01, 1e-9);
  EXPECT_NEAR(out[0][60], 0.1, 1e-9);
}

TEST(CompressorEngine, InputModesPickTheDetector) {
  // Limit at -20 dB with instant times: the gain shows the detector level.
  struct Case {
    int input;
    double expected_gain;  // 0.1 / detector
  } cases[] = {{CompressorConfigBase::TRIGGER, 0.1 / 0.2},
               {CompressorConfigBase::MAX, 0.1 / 0.5},
               {CompressorConfigBase::SUM, 0.1 / 0.7}};
  for (const auto& c : cases) {
    CompressorConfigBase config(1);
    config.bands[0].attack_len = 0;
    config.bands[0].release_len = 0;
    config.set_point(0, -20, -20);
    config.input = c.input;
    CompressorEngine engine(&config, 0);
    auto out = run_engine(engine, {std::vector<double>(64, 0.2), std::vector<double>(64, -0.5)}, 64);
    // Output over input on channel 0 is the gain itself, as both channels are constant.
    EXPECT_NEAR(out[0][10] / 0.2, c.expected_gain, 1e-9) << c.input;
  }
}

TEST(CompressorEngine, MeterPointsEveryInterval) {
  CompressorConfigBase config(1);
  CompressorEngine engine(&config, 0);
  engine.gui_frame_samples = 100;
  // The input holds 480 samples beyond the 260 processed, for the look-ahead of the default
  // attack.
  Samples in(260 + 480), out(260);
  for (int i = 0; i < 740; i++) in.get_data()[i] = 0.5;
  Samples* ip[] = {&in};
  Samples* op[] = {&out};
  engine.process(op, ip, 260, rate, 1, 0);
  ASSERT_EQ(engine.gain_offsets.size(), 2u);
  // A point falls on the last sample of each 100, so at indices 99 and 199, given in seconds from
  // the start of the call.
  EXPECT_DOUBLE_EQ(engine.gain_offsets[0], 99.0 / rate);
  EXPECT_DOUBLE_EQ(engine.gain_offsets[1], 199.0 / rate);
  EXPECT_DOUBLE_EQ(engine.level_values[1], 0.5);
  EXPECT_DOUBLE_EQ(engine.gain_values[1], 1.0);
  // The count goes on across calls: 60 left over, so the next point is at 39.
  engine.process(op, ip, 260, rate, 1, 260);
  ASSERT_GE(engine.gain_offsets.size(), 1u);
  // Index 0 already holds the new point, so each call starts its lists afresh while the sample
  // count runs on.
  EXPECT_DOUBLE_EQ(engine.gain_offsets[0], 39.0 / rate);
}

std::string save_band(BandConfig& band, int number, int multiband) {
  XMLBuffer buffer;
  FileXML out;
  out.set_shared_output(&buffer);
  band.save_data(&out, number, multiband);
  // Ends the text before it is taken from the buffer.
  out.terminate_string();
  return buffer.text;
}

TEST(BandConfig, RoundTripWithAndWithoutNumber) {
  BandConfig band;
  // These fractions, such as -20.25 and 0.125, are exact in binary, so the values read back can be
  // compared with plain equality.
  band.levels = {{-50, -45}, {-12.5, -20.25}};
  band.solo = 1;
  band.bypass = 1;
  band.attack_len = 0.125;
  band.release_len = 2.5;
  band.mkup_gain = -3.5;
  band.freq = 1234;
  for (int multiband = 0; multiband < 2; multiband++) {
    std::string text = save_band(band, 2, multiband);
    FileXML in;
    in.set_shared_input(text.c_str());
    // The opening tag is read here first; read_data then works on the tag the reader is at. Its
    // multiband flag must match the one used for saving.
    ASSERT_EQ(in.read_tag(), 0);
    ASSERT_TRUE(in.tag.title_is("COMPRESSORBAND"));
    EXPECT_EQ(in.tag.has_property("NUMBER"), multiband) << text;
    if (multiband) {
      EXPECT_EQ(in.tag.get_property("NUMBER", -1), 2);
    }
    BandConfig read;
    read.levels = {{-1, -1}};  // replaced, not added to
    read.read_data(&in, multiband);
    EXPECT_TRUE(read.equivalent(&band)) << text;
    ASSERT_EQ(read.levels.size(), 2u);
    EXPECT_EQ(read.levels[1].y, -20.25);
    EXPECT_EQ(read.freq, 1234);
    // Nothing is left after the band.
    EXPECT_NE(in.read_tag(), 0);
  }
}

TEST(CompressorConfigBase, BoundariesHoldReadValues) {
  CompressorConfigBase config(3);
  config.current_band = 5;
  config.input = 9;
  config.trigger = -2;
  // Each value is held to -80 .. 0 and the points are then ordered by x: (10, -200) becomes (0,
  // -80) and moves last, (-90, 5) becomes (-80, 0) and comes first.
  config.bands[1].levels = {{10, -200}, {-90, 5}, {-30, -30}};
  config.boundaries();
  EXPECT_EQ(config.current_band, 2);
  EXPECT_EQ(config.input, 0);
  EXPECT_EQ(config.trigger, 0);
  ASSERT_EQ(config.bands[1].levels.size(), 3u);
  EXPECT_EQ(config.bands[1].levels[0].x, -80);
  EXPECT_EQ(config.bands[1].levels[0].y, 0);
  EXPECT_EQ(config.bands[1].levels[2].x, 0);
  EXPECT_EQ(config.bands[1].levels[2].y, -80);
}

TEST(CompressorCanvasBase, AddDragSnapAndDelete) {
  CompressorConfigBase config(1);
  // 81 x 81 pixels over -80 .. 0 dB: one pixel per dB.
  CompressorCanvasBase canvas(&config, nullptr, nullptr, 0, 0, 81, 81);
  canvas.create_objects();
  EXPECT_EQ(canvas.current_operation, 0);
  // y counts down from 0 dB at the top, so pixel 60 is -60 dB, while x counts up from -80: -80 +
  // 40 = -40.
  canvas.user_press(40, 60);  // -40 in, -60 out
  ASSERT_EQ(config.bands[0].levels.size(), 1u);
  EXPECT_DOUBLE_EQ(config.bands[0].levels[0].x, -40);
  EXPECT_DOUBLE_EQ(config.bands[0].levels[0].y, -60);
  EXPECT_EQ(canvas.current_operation, 1);
  EXPECT_EQ(canvas.current_point, 0);
  EXPECT_TRUE(canvas.is_dragging());
  // Shift snaps the drag to the 6 dB grid: -33 -> -36 (in), -52 -> -54 (out).
  canvas.user_set_shift(1);
  canvas.user_motion(47, 52);
  canvas.user_set_shift(0);
  EXPECT_DOUBLE_EQ(config.bands[0].levels[0].x, -36);
  EXPECT_DOUBLE_EQ(config.bands[0].levels[0].y, -54);
  canvas.user_release(47, 52);
  EXPECT_FALSE(canvas.is_dragging());
  // Releasing ends the drag but leaves the operation at 1, so is_dragging is what tells whether
  // the button is held.
  EXPECT_EQ(canvas.current_operation, 1);
  // A press on the point takes it; the right button deletes it.
  canvas.user_press(44, 54, 3);
  // After the snap the point at (-36, -54) lies on pixel (44, 54), where the press lands.
  EXPECT_TRUE(config.bands[0].levels.empty());
  EXPECT_EQ(canvas.current_operation, 0);
}

TEST(EQCanvas, EnvelopeDrawnOverTheFrequencyScale) {
  KT_Window parent("t", 0, 0, 300, 200);
  // 97 rows over -96 .. 0 dB make one row per dB, so -48 dB is row 48.
  EQCanvas eq(&parent, 0, 0, 200, 97, -96, 0);
  eq.freq_divisions = 10;
  eq.initialize();
  ASSERT_NE(eq.canvas, nullptr);
  // Unity below 1 kHz, -48 dB above it, at 48 kHz with 1024 bins.
  std::vector<double> env(1024);
  // The division is in integers: bin 42 counts as 984 Hz and is still unity, bin 43 as 1007 Hz and
  // is the first at -48 dB.
  for (int i = 0; i < 1024; i++) env[i] = i * 24000 / 1024 < 1000 ? 1.0 : DB::fromdb(-48);
  eq.update_spectrogram(nullptr);
  eq.draw_envelope(env.data(), 48000, 2048, 1, 0);
  // Column 0 is 20 Hz (top row); the last column is near 20 kHz (the middle).
  EXPECT_EQ(eq.canvas->get_pixel(0, 0), EQCanvas::current_color);
  EXPECT_EQ(eq.canvas->get_pixel(199, 48), EQCanvas::current_color);
}

TEST(KT_Meter, LevelAndGainChange) {
  // 46 dB over 460 pixels, or 10 pixels per dB; 0.1 is -20 dB, which is 20 dB above the bottom.
  KT_Meter level(0, 0, 0, 460, -40, 6, METER_DB, 1);
  level.update(0.1f, 0);
  EXPECT_NEAR(level.get_level_db(), -20, 1e-5);
  EXPECT_EQ(level.get_bar_pixels(), 200);  // 20 dB of 46 over 460 pixels
  level.reset();
  EXPECT_EQ(level.get_level_db(), -40);
  // A gain meter measures its bar from 0 dB instead of the bottom, with 10 pixels per dB, so a
  // fall of 20 dB gives -200.
  KT_Meter gain(0, 0, 0, 400, -20, 20, METER_DB, 1, -1, 0, 1);
  gain.update(0.1f, 0);
  EXPECT_EQ(gain.get_bar_pixels(), -200);  // down from 0 dB
  gain.update(1.0f, 0);
  EXPECT_EQ(gain.get_bar_pixels(), 0);
  EXPECT_GT(KT_Meter::calculate_w(1), KT_Meter::calculate_w(0));
  EXPECT_EQ(level.get_w(), KT_Meter::calculate_w(1));
}

TEST(KT_QPot, HoldsTheFrequencyScale) {
  KT_QPot pot(0, 0, 440);
  EXPECT_EQ(pot.get_value(), 440);
  pot.user_turn(5);
  // Turns beyond either end stop at 20 or 20000.
  EXPECT_EQ(pot.get_value(), 20);
  pot.user_turn(99999);
  EXPECT_EQ(pot.get_value(), 20000);
}

}  // namespace
