// Fourier transforms and the overlap-add spectral engine of the audio
// plug-ins.
#pragma once

#include "nrv_api.h"
#include <vector>

class Samples;

class NRV_API FFT {
 public:
  FFT();
  virtual ~FFT();
  FFT(const FFT&) = delete;
  FFT& operator=(const FFT&) = delete;

  // Transforms `samples` values (a power of two, at least 2).
  // Forward (inverse 0): X[k] = sum over n of x[n] e^(-2 pi i k n / N), not
  // scaled: a full-scale sine of a bin's frequency gives a magnitude of N / 2
  // there.  Inverse (1): x[n] = 1/N sum over k of X[k] e^(2 pi i k n / N), so
  // a forward and an inverse transform give back the input.  imag_in may be
  // null (all zero); the outputs may be the inputs.  Returns 0, or 1 (the
  // outputs untouched) for a size that is not a power of two.
  int do_fft(unsigned int samples, int inverse, double* real_in, double* imag_in,
             double* real_out, double* imag_out);
  // Rebuilds bins size/2 + 1 .. size - 1 as the complex conjugates of bins
  // size/2 - 1 .. 1, so that the inverse transform is real.
  static int symmetry(int size, double* freq_real, double* freq_imag);
  // Bits of the power of two a transform of `samples` values takes: the
  // smallest power of two that holds them (0 for 0 and 1 sample).
  static unsigned int samples_to_bits(unsigned int samples);

  virtual int update_progress(int current_position);

  // 1 (the default): passes of sixteen values and more run eight butterflies
  // at a time with AVX-512 where the processor has it, else passes of eight
  // values and more four at a time with AVX2 where it has that, with the
  // same products and sums; 2 keeps to the AVX2 passes (tests, measures);
  // 0 keeps to one at a time (tests).
  static int vector_passes;

 private:
  void make_table(unsigned int samples);
  std::vector<double> cos_table, sin_table;
  // Each pass's factors side by side (make_table).
  std::vector<double> stage_cos, stage_sin;
  // The place each value of the bit-reversed order comes from, and room for
  // a copy of the input (make_table).
  std::vector<unsigned int> reversed;
  std::vector<double> scratch_real, scratch_imag;
  unsigned int table_size = 0;
};

// Runs a stream of samples through overlapping transform windows and adds
// the inverse transforms back together.  Windows are window_size long and
// start every window_size / 2 samples; each is shaped by a sine window before
// the forward transform and again after the inverse one, and the two shapes
// of overlapping windows add up to exactly 1, so a window left as it is gives
// the input back unchanged and in time (the engine reads half a window ahead
// of and behind the samples it writes).
//
// A subclass supplies the input (read_samples) and edits each window's
// spectrum (signal_process, in freq_real and freq_imag, bins 0 .. size/2;
// call FFT::symmetry after editing).  Positions follow the direction:
// forward, the window at stream offset s starts at output position + s; in
// reverse at output position - s, and read_samples is asked for the samples
// that play from there on, which the host's reverse reads give.
class NRV_API CrossfadeFFT : public FFT {
 public:
  CrossfadeFFT();
  ~CrossfadeFFT() override;

  // Sets the window size (a power of two, at least 4) and the number of
  // bands (each band gets its own copy of the window's spectrum and its own
  // output).  Returns 0, 1 for a size that is not allowed.
  int initialize(int window_size, int bands = 1);

  // Fills buffer with `samples` input samples that play from output_sample
  // on.  Returns 0 or the host read's result.  Default: silence.
  virtual int read_samples(int64 output_sample, int samples, Samples* buffer);
  // Once per window after the forward transform.  Default: nothing.
  virtual int signal_process();
  // Once per window after the inverse transform and the window shape, with
  // the window's samples in output_real.  Default: nothing.
  virtual int post_process();
  // Per-band forms.  Defaults: the single forms.
  virtual int signal_process(int band);
  virtual int post_process(int band);

  // Writes `size` processed samples for positions output_sample on (in the
  // direction: 0 forward, 1 reverse).  A call that does not continue the
  // previous one starts the stream afresh there.  Returns 0, 1 when the
  // engine is not initialised.
  int process_buffer(int64 output_sample, int64 size, Samples* output, int direction);
  // Per-band form: output[b] receives band b; a null array runs the analysis
  // alone.
  int process_buffer(int64 output_sample, int64 size, Samples** output, int direction);
  // Forgets the stream (the next call starts afresh); the sizes stay.
  void delete_fft();

  int window_size = 0;
  int half_window = 0;
  int bands = 0;
  // The spectrum during signal_process (window_size values each).
  double* freq_real = nullptr;
  double* freq_imag = nullptr;
  // The window's output during post_process.
  double* output_real = nullptr;
  double* output_imag = nullptr;

 private:
  void process_window(Samples** output);
  std::vector<double> shape;
  std::vector<double> spectrum_real, spectrum_imag, saved_real, saved_imag, time_real, time_imag;
  std::vector<std::vector<double>> accum;
  Samples* input = nullptr;
  int primed = 0;
  int last_direction = 0;
  int64 origin = 0;      // output position of stream offset 0
  int64 next_offset = 0; // stream offset of the next sample expected
  int64 accum_start = 0; // stream offset of accum[b][0]
  int64 window_start = 0;
};

// The power of two from min_size to max_size (both powers of two) nearest
// to size; halfway between two goes to the smaller.  For window sizes read
// from keyframes.
NRV_API int fft_nearest_window_size(int size, int min_size, int max_size);
