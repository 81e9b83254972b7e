// The time-stretch engine: changes the length of a mono stream without
// changing its pitch.  The input is cut into windows of window_time
// milliseconds; each window is placed at the output position that
// corresponds to it under the length ratio and cross-faded with the previous
// one over half a window.  The caller pushes input in blocks of any size and
// pulls finished output.
#pragma once

#include "nrv_api.h"

class Samples;

class LengthChangeEngine {
 public:
  LengthChangeEngine(double scale, int sample_rate, int window_time);
  ~LengthChangeEngine();
  LengthChangeEngine(const LengthChangeEngine&) = delete;
  LengthChangeEngine& operator=(const LengthChangeEngine&) = delete;

  // Stores the settings, recomputes the window and frees both buffers.  The
  // counters stay: callers reset() first.  A scale that is no number counts
  // as 1; scales are held to min_scale .. max_scale, so that a window always
  // moves the input position and the held input stays bounded.
  void update(double scale, int sample_rate, int window_time);
  // Drops the held input and output; the buffers stay allocated.
  void reset();
  // Appends count samples of input and makes every whole window the held
  // input allows.  Returns the finished samples available.
  int process(Samples* input, int count);
  // Moves the first count finished samples into output (count is held to
  // what is finished).
  void read_output(Samples* output, int count);
  int get_output_size();
  double* get_samples();
  // Writes one window of size samples cross-faded over skirt samples, and
  // its tail of skirt samples behind it.
  void overlay(double* out, double* in, int size, int skirt);

  static constexpr double min_scale = 0.001, max_scale = 1000;

  int window_time;
  int sample_rate;
  int window_size;
  int window_skirt;
  double* output = nullptr;
  int output_allocation = 0;
  int output_size = 0;
  int64 output_sample = 0;
  double* input = nullptr;
  int input_allocation = 0;
  int input_size = 0;
  int64 input_sample = 0;
  double scale;
};
