// The host's box-blur engine: blurs the rows (hblur) or the columns (vblur)
// of one rectangle of a frame with a box filter repeated `power` times.
//
//   RegionBlur engine(cpus);
//   engine.hblur(dst, src, radius, power, -1, x, y, w, h);
//
// dst first takes src (copied when they are different frames, converted
// when their sizes or models differ), then the box (x, y, w, h), clipped to
// the frame in 64-bit arithmetic, is averaged along its rows (hblur) or its
// columns (vblur): each pass replaces every sample by the mean of the
// 2 x radius + 1 samples centred on it, the box's end pixels standing in for
// the samples beyond it.  The passes run on running sums, so their cost does
// not grow with the radius.  Pixels outside the box keep src.
//
// channel -1 blurs every component; 0 .. components - 1 only that one.
// Integer models are rounded to the nearest value once, after the last
// pass; their passes run on exact whole sums wherever those give the
// doubles' bits.  A src of dst's size and model is read where it lies,
// and only what lies outside the box is copied.  Models 9-16, 29 and 30; other models only take src.  A radius of 0
// or less only copies; the power is held to 1 .. 10 and the radius to
// 32767.  The rows (columns) of the box are shared among `cpus` clients of
// the engine's own worker pool; the result never depends on their number.
#pragma once

#include "nrv_api.h"

#include <memory>

class VFrame;
class RegionBlurServer;

class NRV_API RegionBlur {
 public:
  explicit RegionBlur(int cpus);
  ~RegionBlur();
  RegionBlur(const RegionBlur&) = delete;
  RegionBlur& operator=(const RegionBlur&) = delete;

  // 0 when the box was blurred (or there was nothing to blur), 1 when the
  // frames' model is not one the engine blurs or a frame is missing (dst
  // still takes src when both exist).
  int hblur(VFrame* dst, VFrame* src, int radius, int power, int channel, int x, int y, int w,
            int h);
  int vblur(VFrame* dst, VFrame* src, int radius, int power, int channel, int x, int y, int w,
            int h);
  // The clients of the worker pool (cpus held to 1 .. 256).
  int get_cpus() const { return cpus; }

  // For tests: whole_sums 0 keeps the integer models' passes in doubles
  // (the results are the same); use_vector 1 takes the widest forms the
  // processor has (AVX-512, else AVX2), 2 the AVX2 forms even where AVX-512
  // is there, 0 keeps to the processor's plain instructions.
  int whole_sums = 1;
  int use_vector = 1;

  static constexpr int max_radius = 32767;
  static constexpr int max_power = 10;

 private:
  int blur(int vertical, VFrame* dst, VFrame* src, int radius, int power, int channel, int x,
           int y, int w, int h);
  int cpus;
  std::unique_ptr<RegionBlurServer> server;
};
