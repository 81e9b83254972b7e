// Sample-rate conversion: a band-limited converter that pulls its input
// from a subclass.
#pragma once

#include "nrv_api.h"
#include <vector>

class Samples;

// Converts a stream of input samples to another rate by the ratio
// output rate / input rate (only the ratio matters).  Each output sample is
// the input convolved with a windowed sinc (see host/README.md): the
// pass-band ends at `cutoff` of the lower of the two Nyquist frequencies, so
// a reduction filters out what the output cannot hold.
//
// Input comes from read_samples, in order: `start` counts input samples from
// 0 at the converter's creation or last reset, and every input sample is
// asked for exactly once.  Output positions: the first call after creation
// or reset (a call of 0 samples too) fixes the output position at which
// input sample 0 plays; later calls are placed by their output position
// (counted backwards when the direction is 1), so consecutive calls of any
// sizes give the output of one long call, and calls that overlap or leave
// gaps get the samples of their positions (up to max_jump away).  Input
// before sample 0, or
// already dropped because a call went back further than the one before it
// needed, counts as silence.  At ratio 1 the output is the input, bit for
// bit.
class NRV_API Resample {
 public:
  Resample();
  virtual ~Resample();
  Resample(const Resample&) = delete;
  Resample& operator=(const Resample&) = delete;

  // Fills buffer with `count` input samples from input sample `start` on,
  // read in `direction` (0 forward, 1 reverse: the caller's track reads
  // backwards).  Returns 0 or the host read's result.  Default: silence.
  virtual int read_samples(Samples* buffer, int64 start, int64 count, int direction);

  // Writes `count` output samples into output for output positions
  // out_position on, converting by out_rate / in_rate.  Returns 0; 1 when a
  // rate is not above 0 or the output is missing or too small (what can be
  // written is silence then).  The ratio is held to 1/max_ratio .. max_ratio.
  // A change of ratio continues the stream from the output position of the
  // call; a change of direction starts afresh.
  int resample(Samples* output, int64 count, int in_rate, int out_rate, int64 out_position,
               int direction);
  // Forgets the input history and the origin of the output positions; the
  // next input read is sample 0 again.
  void reset();

  // The kernel: sinc zero crossings on each side of the centre, the Kaiser
  // window's beta, and the cut-off as a fraction of the lower Nyquist
  // frequency.
  static constexpr int zero_crossings = 32;
  static constexpr double kaiser_beta = 8.6;
  static constexpr double cutoff = 0.9;
  static constexpr double max_ratio = 1000;
  // A call more output samples than this from the stream's origin, or whose
  // input starts more input samples than this past what was read, starts
  // the stream afresh at its position (so that no call pulls hours of
  // input or overflows a position).
  static constexpr int64 max_jump = (int64)1 << 26;

  // Input samples read since the last reset (for tests and callers).
  int64 get_input_read() const { return next_read; }

 private:
  // Input time (in input samples since sample 0) of output position p.
  void time_at(int64 p, int64& whole, double& frac) const;
  void fetch(int64 lo, int64 hi, int direction);
  double kernel(double x) const;

  int started = 0;
  int last_direction = 0;
  int64 in_rate = 1, out_rate = 1;  // reduced
  // The anchor: output position anchor_position plays input time
  // anchor_whole + anchor_frac.
  int64 anchor_position = 0;
  int64 anchor_whole = 0;
  double anchor_frac = 0;
  // Input held: samples history_start .. history_start + history.size() - 1.
  std::vector<double> history;
  int64 history_start = 0;
  int64 history_size = 0;
  int64 next_read = 0;
  Samples* scratch = nullptr;
  std::vector<double> table;  // kernel over |x| in zero-crossing units
  // The kernel's taps for each of the out_rate phases of a ratio whose
  // output rate is small enough (phases x taps within bank_limit), made when
  // the ratio changes: the same values the table gives tap by tap.
  static constexpr int64 bank_limit = 1 << 21;
  std::vector<double> bank;
  int64 bank_in = 0, bank_out = 0, bank_taps = 0;
};
